// The queue's state file ("QueueState.xml"), read as at start: whole, or,
// when it does not parse, entry by entry (what a damaged file still holds).
// Every restored job has a frame range the queue accepts; the damaged file is
// kept aside (the copies are removed after each input).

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
    return std::string(QueueStateAndPrefsBasePath().GetFullPath());
  }();
  const std::string path = folder + "/QueueState.xml";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  {
    QUServer server;
    server.ReadState();
    for (QUEntry* e = server.FirstEntry(); e != nullptr; e = e->mNext)
      if (!QUFrameRange::FrameNumbersAcceptable(e->mFrameRange.mStartFrame, e->mFrameRange.mEndFrame)) std::abort();
  }
  fuzz::RemoveFilesStartingWith(folder, "QueueState-damaged");
  return 0;
}
