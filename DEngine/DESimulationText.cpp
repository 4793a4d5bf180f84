/*
 * Reads values from a text file into the caller's variables, going through a temporary so that a
 * failed read warns with the keyword and leaves the old value in place.
 */
#include "DESimulationText.h"

#include <cmath>
#include <cstring>

#include "BError.h"
#include "BFile.h"
#include "DEParser.h"

namespace desim {

void WarnUnreadable(const char* keyword) {
  bWarning(BString::Format("The value after \"%s\" could not be used; the value stays.", keyword).c_str());
}

bool ReadInt(BFile* f, const char* keyword, int* out) {
  int v = 0;
  if (!f->getint(&v)) {
    WarnUnreadable(keyword);
    return false;
  }
  *out = v;
  return true;
}

bool ReadFloat(BFile* f, const char* keyword, float* out) {
  double read = 0.0;
  // The check is made after narrowing: 1e300 is finite as a double but infinite as a float, so it
  // is refused.
  if (!DEReadNumber(f, &read) || !std::isfinite(static_cast<float>(read))) {
    WarnUnreadable(keyword);
    return false;
  }
  *out = static_cast<float>(read);
  return true;
}

bool ReadFlag(BFile* f, const char* keyword, bool* out) {
  int v = 0;
  if (!ReadInt(f, keyword, &v)) return false;
  *out = v != 0;
  return true;
}

bool ReadFloats(BFile* f, const char* keyword, float* out, int n) {
  float v[16];
  if (n < 0 || n > 16) return false;
  for (int i = 0; i < n; ++i)
    if (!ReadFloat(f, keyword, &v[i])) return false;
  // Copying last keeps the caller's array whole when a later number fails, though the numbers
  // already read stay consumed.
  memcpy(out, v, sizeof(float) * n);
  return true;
}

BString RestOfLine(BFile* f) {
  BString text;
  f->readUntilEOLBStr(text, false);
  return text;
}

}  // namespace desim
