// A string-resource file (XML in UTF-8, or UTF-16 that is repaired and
// converted first) opened into a table, then looked up.

#include <cstdint>

#include "BString.h"
#include "FuzzSupport.h"
#include "XMLStringRes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratchFile("strings.xml", data, size);
  XMLStringRes table;
  if (!table.OpenResFile(path.c_str(), false)) return 0;
  BString out;
  for (int major = 0; major < 4; ++major) {
    for (int minor = 0; minor < 4; ++minor) table.GetStringResNoAssert(major, minor, out, true, true);
  }
  return 0;
}
