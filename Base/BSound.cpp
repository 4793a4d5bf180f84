/*
 * Places a sound clip on a time line of frames and converts frames to samples at fSampleRate /
 * fFramesPerSecond samples a frame. CreateSound builds a BSoundMP, which opens the media file and
 * copies its properties into the shared fields. To play, ChangeLoop or PlayScrubBlip sets the loop
 * and Play passes its range to the media file. To sample, PrepareSamples reads a block in which
 * Sample then looks up values.
 */
#include "BSound.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "BMediaPluginManager.h"

namespace {

// trunc(v) as a 32-bit integer, held to the range of one (NaN gives 0), so
// that odd rates or frames cannot make the conversion undefined.
int32_t TruncToInt32(double v) {
  // NaN fails both comparisons below, so without this test it would reach the cast.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(std::trunc(v));
}

int32_t ClampToInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

}  // namespace

BMediaSoundFile::~BMediaSoundFile() {}

int BSound::InitializeSystem() { return 0; }

BSound* BSound::CreateSound(const BDravoPath& path) {
  BSoundMP* sound = new BSoundMP(path);
  if (sound->IsValid()) return sound;
  delete sound;
  return nullptr;
}

BSound::BSound() : fSampleBuffer(nullptr), fStartTime(0, 0, 0, 0, 30), fEndTime(0, 0, 0, 0, 30) { InitMemberVars(); }

BSound::~BSound() { FreeSamples(); }

void BSound::InitMemberVars() {
  fPreparedFirst = 0;
  fPreparedLast = 0;
  fPreparedCount = 0;
  fPreparedData = nullptr;
  fTotalSampleFrames = 0;
  fLoopStart = 1;
  fLoopEnd = 0;
  fFrameOffset = 0;
  fFramesPerSecond = 30;
  fSampleRate = 0.0f;
  fMaxSampleValue = 255.0f;
  fSigned = 0;
  fMute = false;
  fBytesPerSample = 0;
  fChannels = 0;
  fValid = false;
}

void BSound::FreeSamples() {
  delete[] fSampleBuffer;
  fSampleBuffer = nullptr;
  fPreparedData = nullptr;
  fPreparedFirst = 0;
  fPreparedLast = 0;
  fPreparedCount = 0;
}

bool BSound::IsValid() { return fValid; }

long BSound::Format() { return 0; }

int BSound::PrepareSamples(int, int) { return 0; }

// Frames count from 1 here. At 48000 Hz, 30 frames per second and offset 0, frames 2 to 3 give
// start 1600 + 1 = 1601 and end 4800 + 1 = 4801. The end is capped at the clip's length, and the
// INT32_MAX tests keep the + 1 from overflowing.
void BSound::ChangeLoop(int startFrame, int endFrame) {
  if (fFramesPerSecond <= 0) return;  // no time line to measure frames on
  const double f = fFramesPerSecond;
  const double r = fSampleRate;
  const double o = fFrameOffset;
  int32_t start = TruncToInt32((startFrame - o - 1) / f * r);
  start = start < 1 ? 1 : start == INT32_MAX ? INT32_MAX : start + 1;
  int32_t end = TruncToInt32((endFrame - o) * r / f);
  if (end != INT32_MAX) ++end;
  if (end > fTotalSampleFrames) end = fTotalSampleFrames;
  // An empty or reversed range falls back to one frame's worth from the clip's start, samples 1 to
  // 1600 at those rates.
  if (start >= end) {
    start = 1;
    end = TruncToInt32(r / f);
  }
  fLoopStart = start;
  fLoopEnd = end;
}

void BSound::PlayScrubBlip(int frame, float seconds) {
  if (fMute || fSampleRate <= 0.0f || fFramesPerSecond <= 0) return;
  const double r = fSampleRate;
  const double f = fFramesPerSecond;
  const int64_t first = fStartTime.fFrameNumber;
  int64_t last = first + TruncToInt32(fTotalSampleFrames / r * f);
  if (fEndTime.fFrameNumber < last) last = fEndTime.fFrameNumber;
  if (frame < first || frame > last) return;

  const int32_t savedOffset = fFrameOffset;
  // local is already relative to the clip, so the offset has to be 0 while ChangeLoop runs, or it
  // would be subtracted as well. A clip that starts at frame 10 and a blip at frame 12 give
  // ChangeLoop(3, 4). Only the offset is restored; the loop keeps the blip's range.
  fFrameOffset = 0;
  const int32_t local = ClampToInt32(frame - first);
  ChangeLoop(local + 1, local == INT32_MAX ? INT32_MAX : local + 2);
  fFrameOffset = savedOffset;
  Play(seconds != 0.0f ? TruncToInt32(r * seconds) : TruncToInt32(r / f));
}

short BSound::Sample(unsigned index, short channel) const {
  // Two-byte samples are signed whatever the flag for 8-bit samples says.
  const short silence =
      (fSigned || fBytesPerSample == 2) ? 0 : static_cast<short>(TruncToInt32(fMaxSampleValue / 2.0f));
  if (!fPreparedData || channel < 0 || channel >= fChannels || fPreparedCount <= 0 ||
      index >= static_cast<unsigned>(fPreparedCount))
    return silence;
  // Channels are interleaved: in 16-bit stereo, index 3 of channel 1 lies at byte (3 · 2 + 1) · 2
  // = 14.
  const size_t offset = (static_cast<size_t>(index) * fChannels + channel) * fBytesPerSample;
  const uint8_t* at = fPreparedData + offset;
  if (fBytesPerSample == 2) {
    int16_t v;
    memcpy(&v, at, sizeof v);
    return v;
  }
  if (fBytesPerSample == 1) return fSigned ? static_cast<short>(static_cast<int8_t>(*at)) : static_cast<short>(*at);
  return 0;
}

BSoundMP::BSoundMP(const BDravoPath& path) : fMediaFile(nullptr) {
  fPath = path;
  BMediaFile* file = BMediaPluginManager::OpenMediaFile(path.GetFullPath(), BMediaPlugin::eOpenForReading, 0);
  // A null file and one of another kind both cast to null. fValid then stays false, which makes
  // CreateSound return null.
  BMediaSoundFile* sound = dynamic_cast<BMediaSoundFile*>(file);
  if (!sound || sound->TrackCount() < 1) {
    delete file;  // not a sound: nothing to play
    return;
  }
  fMediaFile = sound;
  fValid = true;
  fTotalSampleFrames = sound->TotalSampleFrames();
  fSampleRate = sound->SampleRate();
  fBytesPerSample = sound->BytesPerSample();
  fChannels = sound->Channels();
  fSigned = sound->EightBitSamplesSigned() ? 1 : 0;
  fMaxSampleValue = fBytesPerSample == 1 ? 255.0f : 32768.0f;
  sound->SetMaxSampleValue(fMaxSampleValue);
}

BSoundMP::~BSoundMP() { delete fMediaFile; }

void BSoundMP::Play(int count) {
  if (fMute || !fMediaFile) return;
  // Turns loop positions counted from 1 into the media file's, counted from 0. The sums are made
  // in 64 bits so they cannot overflow before the clamp.
  const int64_t first = static_cast<int64_t>(fLoopStart) - 1;
  const int64_t last = count != 0 ? first + count : static_cast<int64_t>(fLoopEnd) - 1;
  fMediaFile->Play(ClampToInt32(first), ClampToInt32(last));
}

void BSoundMP::Stop() {
  if (fMediaFile) fMediaFile->Stop();
}

long BSoundMP::Format() { return fMediaFile ? fMediaFile->Format() : 0; }

int BSoundMP::PrepareSamples(int startFrame, int endFrame) {
  const int64_t frameBytes = static_cast<int64_t>(fBytesPerSample) * fChannels;
  if (!fMediaFile || fSampleRate <= 0.0f || fFramesPerSecond <= 0 || frameBytes <= 0) {
    FreeSamples();
    return 0;
  }
  const double r = fSampleRate;
  const double f = fFramesPerSecond;
  const int32_t a = TruncToInt32(startFrame * r / f);
  if (a >= fTotalSampleFrames) {
    FreeSamples();
    return 0;
  }
  // The last sample before the frame after endFrame: at 48000 Hz and 30 frames per second, frame 2
  // alone covers 3200 to 4799, which is 1600 samples.
  int32_t b = TruncToInt32((endFrame + 1.0) * r / f);
  if (b != INT32_MIN) --b;
  if (b > fTotalSampleFrames - 1) b = fTotalSampleFrames - 1;
  const int64_t count = static_cast<int64_t>(b) - a + 1;
  if (count <= 0) {  // the range ends before it starts: nothing to read
    FreeSamples();
    return 0;
  }
  // A block that starts at a and reaches b or beyond is reused, so count may be smaller than
  // fPreparedCount.
  if (fPreparedData && fPreparedFirst == a && fPreparedLast >= b) return static_cast<int>(count);

  FreeSamples();
  const int64_t capacity = frameBytes * count;
  fSampleBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
  if (!fSampleBuffer) return 0;
  long got = fMediaFile->ReadSamples(a, b, fSampleBuffer, static_cast<long>(capacity));
  if (got < 0) got = 0;
  if (got > capacity) got = static_cast<long>(capacity);  // never trust more than the buffer holds
  fPreparedData = fSampleBuffer;
  // Only whole sample frames count; a partial one at the end is dropped. After a short read
  // fPreparedLast stays below b, so the same request reads again.
  fPreparedCount = static_cast<int32_t>(got / frameBytes);
  fPreparedFirst = a;
  fPreparedLast = a + fPreparedCount - 1;
  return fPreparedCount;
}
