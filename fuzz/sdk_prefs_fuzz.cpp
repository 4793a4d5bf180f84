// An SDK preference file ("CONTENT_ROOT_PATH", "WRITE_FILE_SEARCH_LOG"
// lines) as the scene SDK reads it when a universe starts.

#include <cstdint>
#include <string>

#include "DvrPath.h"
#include "DvrUniverse.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratchFile("DravoSdk.prefs", data, size);
  DvrPath contentRoot;
  bool writeSearchLog = false;
  DvrReadOnePrefFile(path.c_str(), contentRoot, writeSearchLog);
  return 0;
}
