#pragma once

// Helpers the physics and fitting blocks share: numbers read with a warning
// when unreadable, and the unique names of simulations and their sets.

#include <string>

#include "BString.h"

class BFile;

namespace desim {

// An unreadable (or non-finite) number leaves *out as it was and warns.
bool ReadInt(BFile* f, const char* keyword, int* out);
bool ReadFloat(BFile* f, const char* keyword, float* out);
// Non-zero is true.
bool ReadFlag(BFile* f, const char* keyword, bool* out);
// All n floats (n at most 16) or none.
bool ReadFloats(BFile* f, const char* keyword, float* out, int n);
// The rest of the line.
BString RestOfLine(BFile* f);
void WarnUnreadable(const char* keyword);

// An empty name becomes emptyName; a name that taken() reports becomes the
// text before its last "_", "_" and the first free number. Without a "_" (or
// with nothing before it) the base is the whole name when wholeNameAsBase,
// else empty.
template <class Taken>
void MakeUniqueName(BString& name, const char* emptyName, bool wholeNameAsBase, Taken taken) {
  if (name.IsEmpty()) name = emptyName;
  if (!taken(name.c_str())) return;
  const std::string text = name.c_str();
  const size_t underscore = text.rfind('_');
  std::string base;
  if (underscore != std::string::npos && underscore > 0)
    base = text.substr(0, underscore);
  else if (wholeNameAsBase)
    base = text;
  for (long n = 1;; ++n) {
    const BString candidate = BString::Format("%s_%ld", base.c_str(), n);
    if (!taken(candidate.c_str())) {
      name = candidate;
      return;
    }
  }
}

}  // namespace desim
