#include "BSound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BLibraryModule.h"
#include "BMediaPluginManager.h"

namespace {

// What the fake sound file reports and what it was asked.
struct FakeSoundState {
  long tracks = 1;
  int32_t frames = 1000;
  float rate = 60.0f;
  int16_t bytesPerSample = 1;
  int16_t channels = 2;
  bool eightBitSigned = false;
  long format = 42;
  long shortRead = 0;  // bytes fewer than asked to report
  long overReport = 0;  // bytes more than the buffer holds to report

  float maxValue = 0.0f;
  std::vector<std::pair<int32_t, int32_t>> plays;
  std::vector<std::pair<int32_t, int32_t>> reads;
  int stops = 0;
  int deleted = 0;
};

FakeSoundState gState;

// Byte k of a sample frame's interleaved data: a pattern the tests can
// recompute.
uint8_t PatternByte(long k) { return static_cast<uint8_t>(k * 7 + 3); }

class FakeSoundFile : public BMediaSoundFile {
 public:
  ~FakeSoundFile() override { ++gState.deleted; }
  long TrackCount() override { return gState.tracks; }
  int32_t TotalSampleFrames() override { return gState.frames; }
  float SampleRate() override { return gState.rate; }
  int16_t BytesPerSample() override { return gState.bytesPerSample; }
  int16_t Channels() override { return gState.channels; }
  bool EightBitSamplesSigned() override { return gState.eightBitSigned; }
  long Format() override { return gState.format; }
  void SetMaxSampleValue(float value) override { gState.maxValue = value; }
  void Play(int32_t first, int32_t last) override { gState.plays.emplace_back(first, last); }
  void Stop() override { ++gState.stops; }
  long ReadSamples(int32_t first, int32_t last, void* buffer, long capacity) override {
    gState.reads.emplace_back(first, last);
    const long frameBytes = gState.bytesPerSample * gState.channels;
    const long wanted = (last - first + 1) * frameBytes;
    const long n = std::min(wanted - gState.shortRead, capacity);
    for (long k = 0; k < n; ++k) static_cast<uint8_t*>(buffer)[k] = PatternByte(first * frameBytes + k);
    return n + gState.overReport;
  }
};

// A media file that is no sound.
class FakeMovieFile : public BMediaFile {
 public:
  ~FakeMovieFile() override { ++gState.deleted; }
};

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Opens "*.snd" as a sound and "*.mov" as a movie.
class FakeMediaPlugin : public BMediaPlugin {
 public:
  FakeMediaPlugin() : BMediaPlugin(kPluginDeletedByModule) { fOffer = 1; }
  BMediaFile* OpenFile(const char* path, E_OPENMODE, uint64_t, void*) override {
    if (EndsWith(path, ".snd")) return new FakeSoundFile;
    if (EndsWith(path, ".mov")) return new FakeMovieFile;
    return nullptr;
  }
  long PresetCount() override { return 0; }
  BMediaPreset* PresetAt(long) override { return nullptr; }
  bool LoadPresetFile(const char*) override { return false; }
  void SetLocalizationProc(LocalizationProc, XMLStringRes*) override {}
};

// The fake plug-in registered with the media plug-in manager for the test.
class BSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gState = FakeSoundState();
    module_ = new BLibraryModule("");
    module_->fLoaded = 1;
    module_->AddPlugin(new FakeMediaPlugin);
    BMediaPluginManager::smMediaLibModules.Append(module_);
  }
  void TearDown() override {
    BArray<BLibraryModule*>& modules = BMediaPluginManager::smMediaLibModules;
    for (long i = 0; i < modules.fCount; ++i)
      if (modules.fItems[i] == module_) modules.Remove(i);
    delete module_;
  }

  static BSound* Open(const char* name) { return BSound::CreateSound(BDravoPath(name, BPath::kPosixPath)); }

  BLibraryModule* module_ = nullptr;
};

TEST_F(BSoundTest, CreateSoundNeedsASoundWithTracks) {
  EXPECT_EQ(Open("/clips/unknown.wav"), nullptr);
  EXPECT_EQ(Open("/clips/picture.mov"), nullptr);
  EXPECT_EQ(gState.deleted, 1);  // the movie was released again
  gState.tracks = 0;
  EXPECT_EQ(Open("/clips/empty.snd"), nullptr);
  EXPECT_EQ(gState.deleted, 2);
}

TEST_F(BSoundTest, OpeningTakesTheDefaultTrack) {
  struct Case {
    int16_t bytes;
    bool eightBitSigned;
    float maxValue;
    int32_t signedFlag;
  } cases[] = {{1, false, 255.0f, 0}, {1, true, 255.0f, 1}, {2, false, 32768.0f, 0}};
  for (const Case& c : cases) {
    gState = FakeSoundState();
    gState.bytesPerSample = c.bytes;
    gState.eightBitSigned = c.eightBitSigned;
    gState.frames = 44100;
    gState.rate = 22050.0f;
    gState.channels = 1;
    BSound* sound = Open("/clips/a.snd");
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(sound->IsValid());
    EXPECT_EQ(sound->fTotalSampleFrames, 44100);
    EXPECT_EQ(sound->fSampleRate, 22050.0f);
    EXPECT_EQ(sound->fBytesPerSample, c.bytes);
    EXPECT_EQ(sound->fChannels, 1);
    EXPECT_EQ(sound->fSigned, c.signedFlag);
    EXPECT_EQ(sound->fMaxSampleValue, c.maxValue);
    EXPECT_EQ(gState.maxValue, c.maxValue);
    EXPECT_STREQ(sound->fPath.GetFullPath(), "/clips/a.snd");
    EXPECT_EQ(sound->fLoopStart, 1);
    EXPECT_EQ(sound->fLoopEnd, 0);
    EXPECT_EQ(sound->fFramesPerSecond, 30);
    EXPECT_EQ(sound->Format(), 42);
    delete sound;
    EXPECT_EQ(gState.deleted, 1);
  }
}

// A sound without a media file, for the arithmetic on the time line.
class BareSound : public BSound {
 public:
  void Play(int count) override { plays.push_back(count); }
  void Stop() override {}
  std::vector<int> plays;
};

TEST(BSoundLoopTest, ChangeLoopTurnsFramesIntoSamples) {
  struct Case {
    int32_t offset;
    int32_t total;
    int start, end;
    int32_t loopStart, loopEnd;
  } cases[] = {
      {0, 1000000, 1, 2, 1, 2941},
      {0, 1000000, 2, 1, 1, 1470},   // end before start: one frame from the beginning
      {0, 1000000, 3, 4, 2941, 5881},
      {5, 1000000, 6, 7, 1, 2941},   // the clip starts at frame 5 of the time line
      {5, 1000000, 1, 7, 1, 2941},   // a start before the clip begins at its first sample
      {0, 2000, 1, 2, 1, 2000},      // the end is held to the clip's length
  };
  for (const Case& c : cases) {
    BareSound sound;
    sound.fSampleRate = 44100.0f;
    sound.fFrameOffset = c.offset;
    sound.fTotalSampleFrames = c.total;
    sound.ChangeLoop(c.start, c.end);
    EXPECT_EQ(sound.fLoopStart, c.loopStart) << c.start << ".." << c.end;
    EXPECT_EQ(sound.fLoopEnd, c.loopEnd) << c.start << ".." << c.end;
  }
}

TEST(BSoundLoopTest, ChangeLoopWithoutFrameRateKeepsTheLoop) {
  BareSound sound;
  sound.fSampleRate = 44100.0f;
  sound.fTotalSampleFrames = 100000;
  sound.fFramesPerSecond = 0;
  sound.ChangeLoop(1, 2);
  EXPECT_EQ(sound.fLoopStart, 1);
  EXPECT_EQ(sound.fLoopEnd, 0);
}

TEST(BSoundLoopTest, SilenceWithoutPreparedSamples) {
  struct Case {
    int16_t bytes;
    int32_t signedFlag;
    float maxValue;
    short silence;
  } cases[] = {{1, 0, 255.0f, 127}, {1, 1, 255.0f, 0}, {2, 0, 32768.0f, 0}};
  for (const Case& c : cases) {
    BareSound sound;
    sound.fBytesPerSample = c.bytes;
    sound.fChannels = 1;
    sound.fSigned = c.signedFlag;
    sound.fMaxSampleValue = c.maxValue;
    EXPECT_EQ(sound.Sample(0, 0), c.silence);
    EXPECT_EQ(sound.Sample(12345, 0), c.silence);
  }
}

TEST(BSoundLoopTest, InitMemberVarsKeepsBufferPathAndTimes) {
  BareSound sound;
  sound.fSampleRate = 100.0f;
  sound.fLoopStart = 9;
  sound.fMute = true;
  sound.fValid = true;
  sound.fStartTime.SetByFrameNumber(40, 30);
  sound.fPath.SetPath("/x/y.snd", BPath::kPosixPath);
  sound.InitMemberVars();
  EXPECT_EQ(sound.fSampleRate, 0.0f);
  EXPECT_EQ(sound.fLoopStart, 1);
  EXPECT_EQ(sound.fLoopEnd, 0);
  EXPECT_EQ(sound.fFramesPerSecond, 30);
  EXPECT_EQ(sound.fMaxSampleValue, 255.0f);
  EXPECT_FALSE(sound.fMute);
  EXPECT_FALSE(sound.IsValid());
  EXPECT_EQ(sound.fStartTime.fFrameNumber, 40);
  EXPECT_STREQ(sound.fPath.GetFullPath(), "/x/y.snd");
  EXPECT_EQ(sound.Format(), 0);
  EXPECT_EQ(sound.PrepareSamples(0, 10), 0);
}

// 60 samples per second at 30 frames per second: two samples a frame.
TEST_F(BSoundTest, PrepareSamplesReadsFrameRanges) {
  gState.frames = 100;
  std::unique_ptr<BSound> sound(Open("/clips/a.snd"));
  ASSERT_NE(sound, nullptr);

  EXPECT_EQ(sound->PrepareSamples(1, 2), 4);  // samples 2 to 5
  ASSERT_EQ(gState.reads.size(), 1u);
  EXPECT_EQ(gState.reads[0], std::make_pair(2, 5));
  EXPECT_EQ(sound->fPreparedFirst, 2);
  EXPECT_EQ(sound->fPreparedLast, 5);

  EXPECT_EQ(sound->PrepareSamples(1, 1), 2);  // inside the prepared block: no read
  EXPECT_EQ(gState.reads.size(), 1u);
  EXPECT_EQ(sound->PrepareSamples(1, 3), 6);  // reaches further: read again
  EXPECT_EQ(gState.reads.back(), std::make_pair(2, 7));

  EXPECT_EQ(sound->PrepareSamples(45, 80), 10);  // held to the clip's last sample
  EXPECT_EQ(gState.reads.back(), std::make_pair(90, 99));

  const size_t reads = gState.reads.size();
  EXPECT_EQ(sound->PrepareSamples(50, 60), 0);  // starts past the end
  EXPECT_EQ(sound->fPreparedData, nullptr);
  EXPECT_EQ(sound->PrepareSamples(5, 2), 0);  // ends before it starts
  EXPECT_EQ(gState.reads.size(), reads);
  EXPECT_EQ(sound->Sample(0, 0), 127);
}

TEST_F(BSoundTest, SamplesComeFromThePreparedBlock) {
  struct Case {
    int16_t bytes;
    bool eightBitSigned;
  } cases[] = {{1, false}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    gState = FakeSoundState();
    gState.bytesPerSample = c.bytes;
    gState.eightBitSigned = c.eightBitSigned;
    std::unique_ptr<BSound> sound(Open("/clips/a.snd"));
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->PrepareSamples(2, 3), 4);  // samples 4 to 7, two channels
    const long frameBytes = c.bytes * 2;
    for (unsigned i = 0; i < 4; ++i) {
      for (short ch = 0; ch < 2; ++ch) {
        const long k = (4 + i) * frameBytes + ch * c.bytes;
        short expected;
        if (c.bytes == 2) {
          const uint8_t raw[2] = {PatternByte(k), PatternByte(k + 1)};
          int16_t v;
          memcpy(&v, raw, 2);
          expected = v;
        } else {
          expected = c.eightBitSigned ? static_cast<int8_t>(PatternByte(k)) : PatternByte(k);
        }
        EXPECT_EQ(sound->Sample(i, ch), expected) << i << " " << ch;
      }
    }
    const short silence = (c.bytes == 1 && !c.eightBitSigned) ? 127 : 0;
    EXPECT_EQ(sound->Sample(4, 0), silence);   // past the block
    EXPECT_EQ(sound->Sample(0, 2), silence);   // no third channel
    EXPECT_EQ(sound->Sample(0, -1), silence);
  }
}

TEST_F(BSoundTest, PreparedCountFollowsTheBytesRead) {
  gState.shortRead = 3;  // one whole frame and a part of another missing
  std::unique_ptr<BSound> sound(Open("/clips/a.snd"));
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->PrepareSamples(0, 1), 2);  // 4 asked, 8 bytes less 3
  EXPECT_EQ(sound->fPreparedLast, 1);
  EXPECT_EQ(sound->PrepareSamples(0, 1), 2);  // the short block does not count as covering
  EXPECT_EQ(gState.reads.size(), 2u);

  gState.shortRead = 0;
  gState.overReport = 100;  // more than the buffer holds is not believed
  EXPECT_EQ(sound->PrepareSamples(0, 1), 4);
}

TEST_F(BSoundTest, PlayAndStopGoToTheMediaFile) {
  std::unique_ptr<BSound> sound(Open("/clips/a.snd"));
  ASSERT_NE(sound, nullptr);
  sound->fLoopStart = 11;
  sound->fLoopEnd = 40;
  sound->Play(5);
  sound->Play(0);
  sound->fMute = true;
  sound->Play(5);
  sound->Stop();
  const std::vector<std::pair<int32_t, int32_t>> expected = {{10, 15}, {10, 39}};
  EXPECT_EQ(gState.plays, expected);
  EXPECT_EQ(gState.stops, 1);
}

TEST_F(BSoundTest, ScrubBlipPlaysOneTimeLineFrame) {
  gState.rate = 44100.0f;
  gState.frames = 441000;  // ten seconds: 300 frames
  std::unique_ptr<BSound> sound(Open("/clips/a.snd"));
  ASSERT_NE(sound, nullptr);
  sound->fStartTime.SetByFrameNumber(10, 30);
  sound->fEndTime.SetByFrameNumber(1000, 30);
  sound->fFrameOffset = 7;

  sound->PlayScrubBlip(12, 0.0f);  // the clip's third frame, one frame long
  sound->PlayScrubBlip(10, 0.5f);  // its first frame, half a second long
  sound->PlayScrubBlip(9, 0.0f);   // before the clip
  sound->PlayScrubBlip(311, 0.0f);  // after its end
  const std::vector<std::pair<int32_t, int32_t>> expected = {{2940, 2940 + 1470}, {0, 22050}};
  EXPECT_EQ(gState.plays, expected);
  EXPECT_EQ(sound->fFrameOffset, 7);

  sound->fEndTime.SetByFrameNumber(20, 30);  // an earlier end on the time line
  sound->PlayScrubBlip(21, 0.0f);
  sound->fMute = true;
  sound->PlayScrubBlip(12, 0.0f);
  EXPECT_EQ(gState.plays.size(), 2u);
}

}  // namespace
