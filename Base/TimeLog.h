#pragma once

#include <cstdint>
#include <cstdio>

#include "HostClock.h"

// low half + high half * 2^32.
double MicrosecondToDouble(const UnsignedWide* count);

// Small stopwatch that appends time-stamped lines to a text file at the path
// the caller gives. When the file cannot be opened the stopwatch still runs;
// Start and Now then only record their counts and write nothing.
class TimeLog {
 public:
  explicit TimeLog(const char* path);
  ~TimeLog();
  TimeLog(const TimeLog&) = delete;
  TimeLog& operator=(const TimeLog&) = delete;

  // Writes "<label>\t<local date and time>\n" (the date in asctime form, with
  // its own newline), then starts the stopwatch.
  void Start(const char* label);
  // Writes "<label>\t<seconds since Start>    seconds\n\n\n".
  void Now(const char* label);
  // Seconds since Start (before the first Start, since the clock's origin).
  float SecondsElasped();

 private:
  float Elapsed() const;

  FILE* fFile;
  UnsignedWide fStart;
  UnsignedWide fNow;
};
