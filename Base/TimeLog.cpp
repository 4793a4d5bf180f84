#include "TimeLog.h"

#include <ctime>

namespace {

uint64_t ToCount(const UnsignedWide& w) {
  return (static_cast<uint64_t>(w.hi) << 32) | w.lo;
}

const char* LabelText(const char* label) {
  return label != nullptr ? label : "";
}

}  // namespace

double MicrosecondToDouble(const UnsignedWide* count) {
  if (count == nullptr) return 0.0;
  return static_cast<double>(count->lo) + static_cast<double>(count->hi) * 4294967296.0;
}

TimeLog::TimeLog(const char* path)
    : fFile(path != nullptr ? std::fopen(path, "a+") : nullptr), fStart{0, 0}, fNow{0, 0} {}

TimeLog::~TimeLog() {
  if (fFile != nullptr) std::fclose(fFile);
}

void TimeLog::Start(const char* label) {
  if (fFile != nullptr) {
    const time_t now = std::time(nullptr);
    tm local{};
    // asctime_r needs 26 bytes; it refuses (null) years that would not fit.
    char stamp[64] = "\n";
    if (localtime_r(&now, &local) == nullptr || asctime_r(&local, stamp) == nullptr) {
      stamp[0] = '\n';
      stamp[1] = '\0';
    }
    std::fprintf(fFile, "%s\t%s\n", LabelText(label), stamp);
  }
  BReadMicroseconds(&fStart);
}

void TimeLog::Now(const char* label) {
  BReadMicroseconds(&fNow);
  if (fFile != nullptr) std::fprintf(fFile, "%s\t%f    seconds\n\n\n", LabelText(label), Elapsed());
}

float TimeLog::SecondsElasped() {
  BReadMicroseconds(&fNow);
  return Elapsed();
}

float TimeLog::Elapsed() const {
  const uint64_t start = ToCount(fStart);
  const uint64_t now = ToCount(fNow);
  const double us = now >= start ? static_cast<double>(now - start) : 0.0;
  return static_cast<float>(us * 0.000001);
}
