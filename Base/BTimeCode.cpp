/*
 * Converts between clock components, a frame number and seconds at one frame rate. Setters that
 * start from seconds go through DeriveFromTime, which picks a whole frame and splits it;
 * ResetFrameNumber splits the given number and computes the seconds from it. SetByTimeCode keeps
 * its components as given, so 75 seconds are not carried into minutes. Binary and compound
 * arithmetic works on fTime and derives the rest again, while unary minus starts from the
 * components.
 */
#include "BTimeCode.h"

#include <cmath>
#include <cstdio>

#include "PB_Assert.h"

namespace {

// r * t + 0.5 truncated toward zero, held to the 32-bit range (NaN gives 0)
// so that huge or undefined times cannot make the conversion undefined.
int32_t FrameFromTime(double frames) {
  if (std::isnan(frames)) return 0;
  if (frames >= 2147483647.0) return INT32_MAX;
  if (frames <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(frames);
}

// Negation that wraps for INT32_MIN instead of overflowing.
int32_t Negate(int32_t v) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(v));
}

int64_t TotalSeconds(int h, int m, int s) {
  return static_cast<int64_t>(s) + 60 * static_cast<int64_t>(m) + 3600 * static_cast<int64_t>(h);
}

}  // namespace

// No initialiser list is needed: SetByTimeCode assigns every field, whether or not the rate is
// usable.
BTimeCode::BTimeCode(int h, int m, int s, int f, int rate) {
  SetByTimeCode(h, m, s, f, rate);
}

// fSecondsPerFrame stays 0.0 on this path, because setting by real time does not fill it.
BTimeCode::BTimeCode(double seconds, int rate)
    : fHours(0), fMinutes(0), fSeconds(0), fFrames(0), fFramesPerMinute(0), fFramesPerHour(0),
      fFrameRate(rate), fFrameNumber(0), fTime(seconds), fSecondsPerFrame(0.0) {
  SetByRealTimeAndFrameRate(seconds, rate);
}

void BTimeCode::SetPerMinuteAndHour() {
  // The test also keeps the hour product in 32 bits: at the top rate, 596523 * 3600 = 2147482800.
  if (RateIsUsable(fFrameRate)) {
    fFramesPerMinute = fFrameRate * 60;
    fFramesPerHour = fFrameRate * 3600;
  } else {
    fFramesPerMinute = 0;
    fFramesPerHour = 0;
  }
}

// Divides by the counts from SetPerMinuteAndHour, so that must have run for the current rate. At
// rate 24, n = 1500 gives 0 hours, 1 minute (1440 frames), then 60 frames left: 2 seconds and 12
// frames.
void BTimeCode::DeriveComponents(int32_t n) {
  if (!RateIsUsable(fFrameRate)) {
    fHours = fMinutes = fSeconds = fFrames = 0;
    return;
  }
  fHours = n / fFramesPerHour;
  int32_t rest = n % fFramesPerHour;
  fMinutes = rest / fFramesPerMinute;
  rest %= fFramesPerMinute;
  fSeconds = rest / fFrameRate;
  fFrames = rest % fFrameRate;
}

void BTimeCode::DeriveFromTime() {
  SetPerMinuteAndHour();
  if (!RateIsUsable(fFrameRate)) {
    PB_CallAssert_(__FILE__, __LINE__);
    fFrameNumber = 0;
    DeriveComponents(0);
    return;
  }
  // fTime itself is not rounded: 1.49 s at rate 24 gives 36.26, hence frame 36, and stays 1.49.
  const int32_t n = FrameFromTime(static_cast<double>(fFrameRate) * fTime + 0.5);
  fFrameNumber = n;
  DeriveComponents(n);
}

void BTimeCode::SetByTimeCode(int h, int m, int s, int f, int rate) {
  fHours = h;
  fMinutes = m;
  fSeconds = s;
  fFrames = f;
  fFrameRate = rate;
  SetPerMinuteAndHour();
  const int64_t total = TotalSeconds(h, m, s);
  if (RateIsUsable(rate)) {
    fSecondsPerFrame = 1.0 / rate;
    // Widened before multiplying, since total may exceed 32 bits. 0:01:02:12 at rate 24 has total
    // 62, so frame 12 + 1488 = 1500 and time 62.5.
    fFrameNumber = f + static_cast<int64_t>(rate) * total;
  } else {
    PB_CallAssert_(__FILE__, __LINE__);
    fSecondsPerFrame = 0.0;
    fFrameNumber = 0;
  }
  fTime = f * fSecondsPerFrame + static_cast<double>(total);
}

void BTimeCode::SetByRealTimeAndFrameRate(double seconds, int rate) {
  fFrameRate = rate;
  fTime = seconds;
  DeriveFromTime();
}

void BTimeCode::SetByFrameNumber(int n, int rate) {
  fFrameRate = rate;
  // ResetFrameNumber reads fFrameRate, so the rate is stored first.
  ResetFrameNumber(n);
}

void BTimeCode::ResetFrameNumber(int n) {
  SetPerMinuteAndHour();
  fFrameNumber = n;
  if (!RateIsUsable(fFrameRate)) {
    PB_CallAssert_(__FILE__, __LINE__);
    fTime = 0.0;
    DeriveComponents(0);
    return;
  }
  DeriveComponents(n);
  fTime = static_cast<double>(n) / fFrameRate;
}

void BTimeCode::ResetRealTime(double seconds) {
  fTime = seconds;
  DeriveFromTime();
}

// Holds the time and moves the frame: 1.5 s is frame 36 at rate 24 and frame 45 at rate 30.
void BTimeCode::ResetFrameRate(int rate) {
  fFrameRate = rate;
  DeriveFromTime();
}

BTimeCode& BTimeCode::operator+=(const BTimeCode& t) {
  ResetRealTime(fTime + t.fTime);
  return *this;
}

BTimeCode& BTimeCode::operator-=(const BTimeCode& t) {
  ResetRealTime(fTime - t.fTime);
  return *this;
}

BTimeCode& BTimeCode::operator*=(double k) {
  ResetRealTime(fTime * k);
  return *this;
}

// With k zero the time becomes infinite or NaN; at a usable rate FrameFromTime then pins the frame
// number to a 32-bit limit or 0.
BTimeCode& BTimeCode::operator/=(double k) {
  ResetRealTime(fTime / k);
  return *this;
}

void BTimeCode::TimeCode(int& h, int& m, int& s, int& f) const {
  h = fHours;
  m = fMinutes;
  s = fSeconds;
  f = fFrames;
}

int BTimeCode::AsString(char* buffer) const {
  if (buffer == nullptr) {
    PB_CallAssert_(__FILE__, __LINE__);
    return 0;
  }
  // The longest text fills kMaxStringSize exactly: four numbers of 11 characters, three colons and
  // the terminator make 48.
  if (fHours != 0)
    return std::snprintf(buffer, kMaxStringSize, "%02d:%02d:%02d:%02d", fHours, fMinutes, fSeconds,
                         fFrames);
  if (fMinutes != 0)
    return std::snprintf(buffer, kMaxStringSize, "%02d:%02d:%02d", fMinutes, fSeconds, fFrames);
  return std::snprintf(buffer, kMaxStringSize, "%02d:%02d", fSeconds, fFrames);
}

BTimeCode operator-(const BTimeCode& a) {
  BTimeCode r(a);
  r.fHours = Negate(a.fHours);
  r.fMinutes = Negate(a.fMinutes);
  r.fSeconds = Negate(a.fSeconds);
  r.fFrames = Negate(a.fFrames);
  r.fFrameNumber = -(static_cast<int64_t>(a.fHours) * a.fFramesPerHour +
                     static_cast<int64_t>(a.fMinutes) * a.fFramesPerMinute +
                     static_cast<int64_t>(a.fSeconds) * a.fFrameRate + a.fFrames);
  r.fSecondsPerFrame = BTimeCode::RateIsUsable(a.fFrameRate) ? 1.0 / a.fFrameRate : 0.0;
  // Rebuilt from whole frames, so a part of a frame in a.fTime is not carried over.
  r.fTime = r.fFrames * r.fSecondsPerFrame +
            static_cast<double>(TotalSeconds(r.fHours, r.fMinutes, r.fSeconds));
  return r;
}

// The result takes the left operand's rate: 1 s at rate 24 plus 1 s at rate 30 is frame 48 at rate
// 24.
BTimeCode operator+(const BTimeCode& a, const BTimeCode& b) {
  return BTimeCode(a.fTime + b.fTime, a.fFrameRate);
}

BTimeCode operator-(const BTimeCode& a, const BTimeCode& b) {
  return BTimeCode(a.fTime - b.fTime, a.fFrameRate);
}

BTimeCode operator*(const BTimeCode& a, const BTimeCode& b) {
  return BTimeCode(a.fTime * b.fTime, a.fFrameRate);
}

BTimeCode operator*(const BTimeCode& a, double k) {
  return BTimeCode(a.fTime * k, a.fFrameRate);
}

BTimeCode operator*(double k, const BTimeCode& a) {
  return BTimeCode(a.fTime * k, a.fFrameRate);
}

BTimeCode operator/(const BTimeCode& a, double k) {
  return BTimeCode(a.fTime / k, a.fFrameRate);
}

bool operator==(const BTimeCode& a, const BTimeCode& b) {
  return a.fTime == b.fTime;
}

bool operator!=(const BTimeCode& a, const BTimeCode& b) {
  return !(a == b);
}

// A NaN time on either side fails the comparison and gives b; Maximum does the same.
BTimeCode Minimum(const BTimeCode& a, const BTimeCode& b) {
  return a.fTime < b.fTime ? a : b;
}

BTimeCode Maximum(const BTimeCode& a, const BTimeCode& b) {
  return a.fTime > b.fTime ? a : b;
}
