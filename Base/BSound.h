#pragma once

#include <cstdint>

#include "BDravoPath.h"
#include "BMediaPlugin.h"
#include "BTimeCode.h"

// What a media file opened by a media plug-in offers for sound. A plug-in
// that opens sound clips returns media files of this kind; sample indices
// count from 0 and describe the file's default track.
class BMediaSoundFile : public BMediaFile {
 public:
  ~BMediaSoundFile() override;
  // Tracks in the file; a sound needs at least one.
  virtual long TrackCount() = 0;
  virtual int32_t TotalSampleFrames() = 0;
  virtual float SampleRate() = 0;  // samples per second
  virtual int16_t BytesPerSample() = 0;
  virtual int16_t Channels() = 0;
  virtual bool EightBitSamplesSigned() = 0;
  // The sample format as the file reports it.
  virtual long Format() = 0;
  // The largest sample value the caller works with (255 or 32768).
  virtual void SetMaxSampleValue(float value) = 0;
  // Starts playing samples first to last; returns at once.
  virtual void Play(int32_t first, int32_t last) = 0;
  virtual void Stop() = 0;
  // Reads samples first to last, interleaved by channel, into buffer
  // (capacity bytes); returns the bytes written, at most capacity.
  virtual long ReadSamples(int32_t first, int32_t last, void* buffer, long capacity) = 0;
};

// A sound clip placed on the time line of a scene (30 frames per second
// unless changed) and played or sampled frame by frame, for example for
// scrubbing. Used by one thread at a time. Sample loop positions count from
// 1; prepared-block positions from 0.
class BSound {
 public:
  // Nothing to prepare on this platform; returns 0.
  static int InitializeSystem();
  // A sound read through the media plug-ins; null when none opens the
  // file as a sound. The sound belongs to the caller.
  static BSound* CreateSound(const BDravoPath& path);

  virtual ~BSound();
  BSound(const BSound&) = delete;
  BSound& operator=(const BSound&) = delete;

  virtual bool IsValid();
  // Plays count samples from the loop start (0: up to the loop end).
  virtual void Play(int count) = 0;
  // Plays the sound of one time-line frame: seconds long, or one frame's
  // worth of samples when seconds is 0.
  virtual void PlayScrubBlip(int frame, float seconds);
  virtual void Stop() = 0;
  // Sets the loop from time-line frames.
  virtual void ChangeLoop(int startFrame, int endFrame);
  // The sample format; 0 here.
  virtual long Format();
  // Reads the samples of the frame range into the prepared block; returns
  // the number of sample frames prepared (0 here).
  virtual int PrepareSamples(int startFrame, int endFrame);

  // Resets the fields to their construction values, leaving the sample
  // buffer, the path and the time codes alone.
  void InitMemberVars();
  // The sample of channel at index within the prepared block (0 = first
  // prepared sample). Outside the prepared block, or for a channel the clip
  // lacks, the answer is silence: 0 for signed samples, 127 for unsigned
  // 8-bit samples.
  short Sample(unsigned index, short channel) const;

  // Sample buffer (owned) and the prepared block inside it.
  uint8_t* fSampleBuffer;
  int32_t fPreparedFirst;
  int32_t fPreparedLast;
  int32_t fPreparedCount;
  uint8_t* fPreparedData;  // null when nothing is prepared
  int32_t fTotalSampleFrames;
  int32_t fLoopStart;  // from 1
  int32_t fLoopEnd;
  int32_t fFrameOffset;      // of the clip on the time line
  int32_t fFramesPerSecond;  // of the time line
  float fSampleRate;
  float fMaxSampleValue;  // 255 for 8-bit samples, else 32768
  int32_t fSigned;        // non-zero when 8-bit samples are signed
  bool fMute;
  int16_t fBytesPerSample;
  int16_t fChannels;
  BTimeCode fStartTime;  // where the clip starts on the time line
  BTimeCode fEndTime;    // where it ends at the latest
  BDravoPath fPath;
  bool fValid;

 protected:
  BSound();
  // Frees the sample buffer and forgets the prepared block.
  void FreeSamples();
};

// A sound played and sampled through a media file opened by the media
// plug-ins.
class BSoundMP : public BSound {
 public:
  explicit BSoundMP(const BDravoPath& path);
  ~BSoundMP() override;

  void Play(int count) override;
  void Stop() override;
  long Format() override;
  int PrepareSamples(int startFrame, int endFrame) override;

  BMediaSoundFile* fMediaFile;  // owned; null when the clip did not open
};
