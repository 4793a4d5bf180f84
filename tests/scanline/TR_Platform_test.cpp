// Platform layer: memory, heaps, lines, printing and the random generator.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ScanlineTestWorld.h"
#include "TR_Platform.h"
#include "TempFolder.h"

using scanlinetest::Printed;
using scanlinetest::WorldTest;

namespace {

class PlatformTest : public WorldTest {};

TEST_F(PlatformTest, ZeroSizedRequestsGiveNullWithoutAMessage) {
  EXPECT_EQ(TR_platform_malloc(world, 0), nullptr);
  EXPECT_EQ(TR_platform_calloc(world, 0, 16), nullptr);
  EXPECT_EQ(TR_platform_calloc(world, 16, 0), nullptr);
  EXPECT_EQ(Printed(), "");
  EXPECT_EQ(world->errorIndex, 0);
  TR_platform_free(world, nullptr);
  void* block = TR_platform_calloc(world, 4, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0);
  TR_platform_free(world, block);
}

TEST(PlatformHeap, DestroyingAHeapFreesWhatIsLeftInIt) {
  TR_PlatformHeap* heap = TR_PlatformHeapCreate();
  ASSERT_NE(heap, nullptr);
  void* a = TR_HeapAlloc(heap, 100);
  void* b = TR_HeapAlloc(heap, 28);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  memset(a, 1, 100);
  EXPECT_EQ(TR_PlatformHeapBytesInUse(heap), 128u);
  TR_HeapFree(heap, a);
  EXPECT_EQ(TR_PlatformHeapBytesInUse(heap), 28u);
  TR_HeapAlloc(heap, 64);
  // The sanitizer build reports a leak if b and the last block survive.
  TR_PlatformHeapDestroy(heap);
  TR_PlatformHeapDestroy(nullptr);
}

TEST(PlatformMemory, AvailableMemoryStaysWithinThe32BitRange) {
  const int32_t available = TR_platform_getAvailableVirtualMemory();
  EXPECT_GE(available, 0);
  EXPECT_LE(int64_t(available), int64_t(INT32_MAX));
}

TEST(PlatformFiles, FgetsSplitsLinesAtEitherLineEnd) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"abc\ndef\n", {"abc", "def"}},
      // A last line without a line end is kept.
      {"abc", {"abc"}},
      {"one\ntwo", {"one", "two"}},
      // A carriage return and line feed give an empty next line.
      {"a\r\nb\n", {"a", "", "b"}},
      {"x\ry\r", {"x", "y"}},
      {"", {}},
  };
  testsupport::TempFolder folder("scanline_fgets");
  for (Case const& c : cases) {
    const std::string path = folder.Path() + "/lines.txt";
    std::ofstream(path, std::ios::binary) << c.content;
    FILE* file = TR_platform_fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<std::string> got;
    char buffer[64];
    while (TR_platform_fgets(buffer, sizeof(buffer), file)) got.push_back(buffer);
    fclose(file);
    EXPECT_EQ(got, c.lines) << c.content;
  }
}

TEST(PlatformFiles, FgetsStopsAtTheBufferLength) {
  testsupport::TempFolder folder("scanline_fgets");
  const std::string path = folder.Path() + "/long.txt";
  std::ofstream(path, std::ios::binary) << "abcdefgh\n";
  FILE* file = TR_platform_fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char buffer[4];
  ASSERT_NE(TR_platform_fgets(buffer, sizeof(buffer), file), nullptr);
  EXPECT_STREQ(buffer, "abc");
  ASSERT_NE(TR_platform_fgets(buffer, sizeof(buffer), file), nullptr);
  EXPECT_STREQ(buffer, "def");
  fclose(file);
}

TEST(PlatformFiles, OpenNeedsAModeAndDeleteRemovesOnlyTheLink) {
  testsupport::TempFolder folder("scanline_files");
  const std::string target = folder.Path() + "/target.txt";
  const std::string link = folder.Path() + "/link.txt";
  std::ofstream(target) << "x";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(TR_platform_fopen(target.c_str(), nullptr), nullptr);
  EXPECT_EQ(TR_platform_deleteFile(link.c_str()), 1);
  EXPECT_EQ(access(target.c_str(), F_OK), 0);
  EXPECT_EQ(TR_platform_deleteFile(link.c_str()), 0);
  EXPECT_EQ(TR_platform_deleteFile(target.c_str()), 1);
}

TEST(PlatformPaths, ColonsBecomeSlashesInPlace) {
  char path[] = "Volumes:Disk:Folder:file.txt";
  TR_platformLib_pathToUniversalPath(path);
  EXPECT_STREQ(path, "Volumes/Disk/Folder/file.txt");
  char platform[] = "a:b";
  EXPECT_EQ(TR_platform_pathToPlatformPath(platform), platform);
  EXPECT_STREQ(platform, "a:b");
}

// What the engine's callers take from the platform layer of this system,
// which has no image service and nothing to yield to: the texture and
// shader-file readers take any answer but 0 from the image service as "not
// loaded" and go on to their own readers, so even a readable picture must
// come back refused, with no image; the parser's yield and the frame
// driver's save report success, so a render goes on.
TEST(PlatformStubs, FixedAnswers) {
  testsupport::TempFolder folder("platformstubs");
  const std::string picture = folder.File("picture.ppm");
  {
    std::ofstream out(picture, std::ios::binary);
    out << "P6\n1 1\n255\n" << std::string(3, '\x7f');
  }
  std::vector<char> path(picture.begin(), picture.end());
  path.push_back(0);
  void* image = nullptr;
  EXPECT_NE(TR_platform_loadQTImage(&image, path.data()), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(TR_platform_multiTask(nullptr), 0);
  EXPECT_EQ(TR_platform_saveFrame(nullptr), 0);
  EXPECT_EQ(TR_platform_isKesmireDone(), 0);
  // The shader folder is process-wide: the streams other tests read name
  // their shaders in the one they started with.
  const std::string home = TR_platform_getHomeDir();
  TR_platform_setHomeDir("/apps/home");
  EXPECT_STREQ(TR_platform_getHomeDir(), "/apps/home");
  TR_platform_setHomeDir(home.c_str());
  TR_rgbColor black = SMP_shadernode_null(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(black.r + black.g + black.b, 0.0f);
}

TEST_F(PlatformTest, PrintGoesToTheHostSlotOrStandardOutput) {
  TR_platform_print("to host\n");
  EXPECT_EQ(Printed(), "to host\n");

  world->hostFuncs.print = nullptr;
  testing::internal::CaptureStdout();
  TR_platform_print("to stdout\n");
  world->previewMode = 1;
  TR_platform_print("silent in preview\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");

  TR_platform_setWorldPtr(nullptr);
  testing::internal::CaptureStdout();
  TR_platform_print("no world\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  TR_platform_setWorldPtr(world);
}

// ---- Random numbers ----

TEST(PlatformRandom, GeneratorMatchesThePublishedFirstOutput) {
  sfmt_uninitialize();
  init_gen_rand(1234);
  EXPECT_EQ(gen_rand32(), 3440181298u);
  EXPECT_EQ(gen_rand32(), 1564997079u);
  EXPECT_STREQ(get_idstring(), "SFMT-19937:122-18-1-11-1:dfffffef-ddfecb7f-bffaffff-bffffff6");
  EXPECT_EQ(get_min_array_size32(), 624);
  EXPECT_EQ(get_min_array_size64(), 312);
}

TEST(PlatformRandom, OutputsRepeatEvery624Values) {
  TR_platform_srandom(1);
  const float first = TR_platform_random();
  for (int i = 1; i < 624; ++i) TR_platform_random();
  EXPECT_EQ(TR_platform_random(), first);

  TR_platform_srandom(1);
  std::vector<uint32_t> values;
  for (int i = 0; i < 624; ++i) values.push_back(gen_rand32());
  for (int i = 0; i < 624; ++i) ASSERT_EQ(gen_rand32(), values[size_t(i)]);
}

// The path tracer's one-dimensional noise table is this sequence, drawn from
// a private generator; its test checks the same values.
TEST(PlatformRandom, SeedOneSequence) {
  TR_platform_srandom(1);
  std::vector<uint32_t> words;
  for (int i = 0; i < 65536; ++i) words.push_back(gen_rand32());
  EXPECT_EQ(words[0], 1453390500u);
  EXPECT_EQ(words[623], 2630913419u);
  EXPECT_EQ(words[624], words[0]);
  EXPECT_EQ(words[65535], 2674746170u);
  TR_platform_srandom(1);
  EXPECT_EQ(TR_platform_random(), float(1453390500.0 / 4294967295.0));
}

TEST(PlatformRandom, ReseedingRestartsOrRecomputesTheSequence) {
  TR_platform_srandom(7);
  const uint32_t a = gen_rand32(), b = gen_rand32();
  // The same seed only restarts the block.
  TR_platform_srandom(7);
  EXPECT_EQ(gen_rand32(), a);
  EXPECT_EQ(gen_rand32(), b);
  TR_platform_srandom(8);
  EXPECT_NE(gen_rand32(), a);
  TR_platform_srandom(7);
  EXPECT_EQ(gen_rand32(), a);
  EXPECT_EQ(gen_rand32(), b);
}

TEST(PlatformRandom, RandomFloatsLieInTheClosedUnitInterval) {
  TR_platform_srandom(1);
  for (int i = 0; i < 624; ++i) {
    const float f = TR_platform_random();
    ASSERT_GE(f, 0.0f);
    ASSERT_LE(f, 1.0f);
  }
}

TEST(PlatformRandom, SixtyFourBitOutputsPairTheThirtyTwoBitWords) {
  TR_platform_srandom(3);
  const uint32_t low = gen_rand32(), high = gen_rand32();
  sfmt_uninitialize();
  EXPECT_EQ(gen_rand64(), uint64_t(low) | (uint64_t(high) << 32));
}

TEST(PlatformRandom, FillArrayAdvancesTheStateAndRestartsTheBlock) {
  TR_platform_srandom(5);
  const uint32_t before = gen_rand32();
  std::vector<uint32_t> array(624);
  fill_array32(array.data(), 624);
  // The state moved on: the next block differs from the seeded one.
  const uint32_t after = gen_rand32();
  EXPECT_NE(after, before);
  EXPECT_EQ(after, array[0]);
  // Too short an array is refused rather than overrun.
  std::vector<uint32_t> small(8, 0);
  fill_array32(small.data(), 8);
  EXPECT_EQ(small[0], 0u);
}

// An array of 128-bit words shorter than the state is refused: nothing
// around it is touched and the state does not move. One of the state's
// size is filled as the 32-bit fill fills it.
TEST(PlatformRandom, GenRandArrayRefusesAnArrayShorterThanTheState) {
  const int words = get_min_array_size32();
  for (int size128 : {0, 1, 2, words / 4 - 1}) {
    SCOPED_TRACE(testing::Message() << size128 << " words of 128 bits");
    TR_platform_srandom(7);
    const uint32_t first = gen_rand32();
    sfmt_uninitialize();
    // The array sits in the middle of a fenced buffer.
    std::vector<uint32_t> fenced(size_t(words) * 3, 0xA5A5A5A5u);
    gen_rand_array(&fenced[size_t(words)], size128);
    for (size_t i = 0; i < fenced.size(); ++i) ASSERT_EQ(fenced[i], 0xA5A5A5A5u) << "word " << i;
    EXPECT_EQ(gen_rand32(), first);
  }
  TR_platform_srandom(7);
  std::vector<uint32_t> viaFill(static_cast<size_t>(words)), direct(static_cast<size_t>(words));
  fill_array32(viaFill.data(), words);
  TR_platform_srandom(8);
  TR_platform_srandom(7);
  gen_rand_array(direct.data(), words / 4);
  EXPECT_EQ(direct, viaFill);
}

TEST(PlatformRandom, InitByArrayIsDeterministicAndKeyed) {
  const uint32_t key[4] = {0x1234, 0x5678, 0x9abc, 0xdef0};
  const uint32_t other[4] = {0x1234, 0x5678, 0x9abc, 0xdef1};
  std::vector<uint32_t> a(624), b(624), c(624);
  init_by_array(key, 4);
  fill_array32(a.data(), 624);
  init_by_array(key, 4);
  fill_array32(b.data(), 624);
  init_by_array(other, 4);
  fill_array32(c.data(), 624);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Seeding with the last seed afterwards reseeds: the state is no longer
  // the one that seed made.
  TR_platform_srandom(1234);
  EXPECT_EQ(gen_rand32(), 3440181298u);
  init_by_array(key, 4);
  TR_platform_srandom(1234);
  EXPECT_EQ(gen_rand32(), 3440181298u);
  fill_array32(a.data(), 624);
  TR_platform_srandom(1234);
  EXPECT_EQ(gen_rand32(), 3440181298u);
}

}  // namespace

namespace {
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(PlatformFiles, MoveFileReplacesTheDestinationAndReportsAMissingSource) {
  testsupport::TempFolder folder("scanline_move");
  const std::string source = folder.Path() + "/frame.exr";
  const std::string stale = folder.Path() + "/frame.exr_temp.exr";
  std::ofstream(source, std::ios::binary) << "new frame";
  std::ofstream(stale, std::ios::binary) << "a stale file from an earlier run";
  EXPECT_TRUE(TR_platform_moveFile(source.c_str(), stale.c_str()));
  EXPECT_EQ(ReadAll(stale), "new frame");
  EXPECT_NE(access(source.c_str(), F_OK), 0);
  EXPECT_FALSE(TR_platform_moveFile(source.c_str(), stale.c_str())) << "the source is gone";
  EXPECT_EQ(ReadAll(stale), "new frame");
  EXPECT_FALSE(TR_platform_moveFile(nullptr, stale.c_str()));
  EXPECT_FALSE(TR_platform_moveFile(stale.c_str(), ""));
  EXPECT_FALSE(TR_platform_moveFile(stale.c_str(), (folder.Path() + "/no/such/folder/x").c_str()));
  EXPECT_EQ(ReadAll(stale), "new frame") << "a refused move keeps the source";
}

TEST(PlatformFiles, MoveFileCopiesAcrossFileSystems) {
  // /dev/shm is a separate file system on most machines; elsewhere the
  // move is a plain rename and the result is the same.
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  testsupport::TempFolder folder("scanline_move");
  char pattern[] = "/dev/shm/dravo_move_XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  const std::string payload(200000, 'x');
  ASSERT_EQ(write(fd, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
  close(fd);
  const std::string destination = folder.Path() + "/moved.exr";
  std::ofstream(destination, std::ios::binary) << "old";
  EXPECT_TRUE(TR_platform_moveFile(pattern, destination.c_str()));
  EXPECT_EQ(ReadAll(destination), payload);
  EXPECT_NE(access(pattern, F_OK), 0);
  unlink(pattern);
}
