/*
 * Writes both texts in one print, then flushes the stream.
 */
#include "HostPlainAlert.h"

#include <cstdio>

void HostShowPlainAlert(const char* header, const char* message) {
  std::fprintf(stderr, "%s\n%s\n", header ? header : "", message ? message : "");
  std::fflush(stderr);
}
