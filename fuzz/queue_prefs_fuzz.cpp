// The queue program's preferences file ("QueuePrefs.xml"), read as at start:
// window place, launch flags, language and the farm key. The key the queue
// ends up with is none or exactly 32 bytes; a damaged file is kept aside
// (the copies are removed after each input).

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/init.h>

#include "FuzzSupport.h"
#include "QUServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wxInitializer* toolkit = new wxInitializer;
  (void)toolkit;
  static const std::string folder = [] {
    setenv("XDG_DATA_HOME", fuzz::ScratchFolder().c_str(), 1);
    mkdir((fuzz::ScratchFolder() + "/Quorvel").c_str(), 0700);
    mkdir((fuzz::ScratchFolder() + "/Quorvel/11").c_str(), 0700);
    return std::string(QueuePrefsPath().GetFullPath());
  }();
  FILE* f = fopen(folder.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  MyQUServer server;
  server.InitPrefs();
  server.ReadPrefs();
  const size_t key = server.FarmKeyBytes().size();
  if (key != 0 && key != 32) std::abort();
  static const std::string stateFolder = std::string(QueueStateAndPrefsBasePath().GetFullPath());
  fuzz::RemoveFilesStartingWith(stateFolder, "QueuePrefs-damaged");
  return 0;
}
