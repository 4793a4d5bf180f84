// Texts of the queue (file names from jobs and peers among them) as the
// window shows them: any bytes give valid UTF-8, and valid UTF-8 stays as it
// is.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/string.h>

#include "QUAppSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL, as the queue's texts end
  const std::string shown = QUWindowText(text.c_str()).utf8_string();
  if (!QUIsUtf8(shown.c_str())) abort();
  if (QUIsUtf8(text.c_str()) && shown != text) abort();
  return 0;
}
