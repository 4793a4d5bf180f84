#pragma once

#include <cstdint>

// One moment of an animation held in three consistent forms at a frame rate:
// hours/minutes/seconds/frames, an absolute frame number, and seconds. Every
// setter fills all three forms.
//
// A usable frame rate lies in 1 .. kMaxFrameRate (so that frames per hour fits
// in 32 bits). With any other rate nothing is divided by it: the time is kept,
// while the frame number, the components and the per-minute/per-hour counts
// are left at 0.
class BTimeCode {
 public:
  static constexpr int kMaxFrameRate = 596523;  // 3600 * rate <= INT32_MAX
  // AsString never writes more than this, the terminating zero included.
  static constexpr int kMaxStringSize = 48;

  BTimeCode(int h, int m, int s, int f, int rate);
  BTimeCode(double seconds, int rate);
  BTimeCode(const BTimeCode&) = default;
  BTimeCode& operator=(const BTimeCode&) = default;

  void SetByTimeCode(int h, int m, int s, int f, int rate);
  void SetByRealTimeAndFrameRate(double seconds, int rate);
  void SetByFrameNumber(int n, int rate);
  void ResetFrameNumber(int n);
  void ResetRealTime(double seconds);
  void ResetFrameRate(int rate);

  // These combine times only; the other code's rate plays no part.
  BTimeCode& operator+=(const BTimeCode& t);
  BTimeCode& operator-=(const BTimeCode& t);
  BTimeCode& operator*=(double k);
  BTimeCode& operator/=(double k);

  void TimeCode(int& h, int& m, int& s, int& f) const;

  // Writes "hh:mm:ss:ff", "mm:ss:ff" or "ss:ff", dropping leading zero
  // hours and then zero minutes. The buffer must hold kMaxStringSize bytes.
  // Returns the number of characters written.
  int AsString(char* buffer) const;

  static bool RateIsUsable(int rate) { return rate > 0 && rate <= kMaxFrameRate; }

  // Fields in stored order; other code reads them directly.
  int32_t fHours;
  int32_t fMinutes;
  int32_t fSeconds;
  int32_t fFrames;           // frame within the second
  int32_t fFramesPerMinute;  // rate * 60
  int32_t fFramesPerHour;    // rate * 3600
  int32_t fFrameRate;        // frames per second
  int64_t fFrameNumber;
  double fTime;              // seconds
  double fSecondsPerFrame;   // 1 / rate; only SetByTimeCode depends on it

 private:
  void SetPerMinuteAndHour();
  void DeriveFromTime();
  void DeriveComponents(int32_t n);
};

BTimeCode operator-(const BTimeCode& a);
BTimeCode operator+(const BTimeCode& a, const BTimeCode& b);
BTimeCode operator-(const BTimeCode& a, const BTimeCode& b);
BTimeCode operator*(const BTimeCode& a, const BTimeCode& b);
BTimeCode operator*(const BTimeCode& a, double k);
BTimeCode operator*(double k, const BTimeCode& a);
BTimeCode operator/(const BTimeCode& a, double k);

// Compare the times alone, exactly.
bool operator==(const BTimeCode& a, const BTimeCode& b);
bool operator!=(const BTimeCode& a, const BTimeCode& b);

// Equal times give a copy of b.
BTimeCode Minimum(const BTimeCode& a, const BTimeCode& b);
BTimeCode Maximum(const BTimeCode& a, const BTimeCode& b);
