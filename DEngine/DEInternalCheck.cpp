/*
 * Counts checks and remembers the latest one in file-local statics until a reset.
 */
#include "DEInternalCheck.h"

#include <cstdio>

namespace {
long sCheckCount = 0;
const char* sLastSource = "";
int sLastLine = 0;
}  // namespace

void DEInternalCheck(const char* source, int line) {
  ++sCheckCount;
  // Only the pointer is kept, so the text must outlive this call, as a string literal does.
  sLastSource = source ? source : "";
  sLastLine = line;
  std::fprintf(stderr, "internal check: %s:%d\n", sLastSource, line);
}

long DEInternalCheckCount() { return sCheckCount; }
const char* DEInternalCheckLastSource() { return sLastSource; }
int DEInternalCheckLastLine() { return sLastLine; }

void DEInternalCheckReset() {
  sCheckCount = 0;
  sLastSource = "";
  sLastLine = 0;
}
