// Frame brackets, render threads and the hand-over of buckets to the host's
// thread, which writes the tile file.

#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <Imath/half.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "AddressSpaceCap.h"
#include "BThread.h"
#include "ConstantTree.h"
#include "EFIMemoryBitmap.h"
#include "EFITextureCache.h"
#include "EFITiledReader.h"
#include "SanitizedBuild.h"
#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Threads.h"
#include "TR_Xml.h"
#include "TempFolder.h"
#include "TestFiles.h"

using scanlinetest::WorldTest;

namespace {

// The address space the out-of-memory tests leave a render beyond what the
// process holds: room for its threads' stacks and heaps, and far less than
// the requests that are to fail. A fixed cap instead lets a process that
// already holds much of it (a whole run, its allocator handing out touched
// memory) fill the machine's memory before the request fails.
const rlim_t kAllocationRoom = rlim_t(4) << 30;

// Deliveries seen by the host, by bucket position; the host callbacks run
// on the host's thread only.
std::map<std::pair<int, int>, int>& Deliveries() {
  static std::map<std::pair<int, int>, int> deliveries;
  return deliveries;
}
std::atomic<int> sDelivered{0};

void CountBucket(TR_World* world) {
  ++Deliveries()[{world->bucketX, world->bucketY}];
  ++sDelivered;
}

int CancelAtOnce(TR_World*, float) { return 1; }

// Paints the delivered bucket of the frame buffer with bytes b 10, g 20,
// r 30, a 40 (memory order).
void PaintBucket(TR_World* world) {
  CountBucket(world);
  TR_pixMap& frame = world->frameBuffer;
  for (int y = world->bucketY; y < world->bucketY + 16; ++y)
    for (int x = world->bucketX; x < world->bucketX + 16; ++x) {
      uint8_t* pixel = frame.data + y * frame.rowBytes + x * frame.pixelStride;
      pixel[0] = 10;
      pixel[1] = 20;
      pixel[2] = 30;
      pixel[3] = 40;
    }
}

class Frame : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    Deliveries().clear();
    sDelivered = 0;
    world->hostFuncs.drawBucket = CountBucket;
  }

  // A 64 x 48 frame of 16-pixel buckets (4 x 3) into output, or to the
  // frame buffer when output is empty.
  void Describe(std::string const& output, int threads) {
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, 64, 48, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    if (!output.empty()) TR_RiDisplay(world, output.c_str(), "OpenEXR", "rgba", nullptr);
    world->numThreads = threads;
    TR_RiWorldBegin(world);
  }

  testsupport::TempFolder folder{"scanframe"};
};

int CoreCount() {
  const int cores = BThread::NumCPUs();
  return cores > TR_MAX_THREADS ? TR_MAX_THREADS : cores;
}

}  // namespace

TEST_F(Frame, WorldBeginLaysOutBucketsAndPasses) {
  struct Case {
    int width, height, bucket, hider, progressive, samples, across, down, passes;
  } const cases[] = {
      {64, 48, 16, 0, 0, 1, 4, 3, 12},
      {65, 48, 16, 0, 0, 1, 5, 3, 15},
      {320, 256, 32, 1, 1, 3, 10, 8, 960},  // progressive: 80 * (3 * 3 + 3)
      {320, 256, 32, 1, 0, 2, 10, 8, 80},  // the ray-traced hider samples powers of two
  };
  for (const Case& c : cases) {
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, c.width, c.height, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = float(c.bucket);
    world->hider = c.hider;
    world->progressive = uint8_t(c.progressive);
    TR_RiPixelSamples(world, float(c.samples), float(c.samples));
    TR_RiWorldBegin(world);
    EXPECT_EQ(world->bucketsAcross, c.across) << c.width;
    EXPECT_EQ(world->bucketsDown, c.down) << c.width;
    EXPECT_EQ(world->bucketsTotal, c.across * c.down);
    EXPECT_EQ(world->bucketPassCount, c.passes) << c.width;
    EXPECT_EQ(world->camera->rasterBounds.right, float(c.width));
    EXPECT_FLOAT_EQ(world->samplingRateStep[0], 1.0f / float(c.samples));
    EXPECT_FLOAT_EQ(world->samplingRateInset[0], 0.5f / float(c.samples));
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
  }
}

TEST_F(Frame, IndirectDepthAndSamplesPastTheLimitAreClampedWithAWarning) {
  struct Case {
    char const* what;  // the start of the warning
    int32_t TR_World::*field;
    int value, kept;
    bool warned;
  } const cases[] = {
      {"Indirect light depth exceeds 64", &TR_World::giMaxDepth, 7, 7, false},
      {"Indirect light depth exceeds 64", &TR_World::giMaxDepth, 64, 64, false},
      {"Indirect light depth exceeds 64", &TR_World::giMaxDepth, 65, 64, true},
      {"Indirect light depth exceeds 64", &TR_World::giMaxDepth, 1 << 30, 64, true},
      {"Indirect light samples exceed 4096", &TR_World::giSamples, 256, 256, false},
      {"Indirect light samples exceed 4096", &TR_World::giSamples, 4096, 4096, false},
      {"Indirect light samples exceed 4096", &TR_World::giSamples, 4097, 4096, true},
      {"Indirect light samples exceed 4096", &TR_World::giSamples, 2147483647, 4096, true},
  };
  // Through the frame driver and through the world's own end.
  for (bool frameDriven : {true, false})
    for (Case const& c : cases) {
      SCOPED_TRACE(frameDriven ? "frame end" : "world end");
      scanlinetest::Printed().clear();
      Describe("", 1);
      world->*c.field = c.value;
      if (frameDriven) {
        EXPECT_EQ(TR_RiFrameEnd(world), 0);
      } else {
        world->frameDriven = 0;
        EXPECT_EQ(TR_RiWorldEnd(world), 0);
        world->frameDriven = 1;
      }
      EXPECT_EQ(world->*c.field, c.kept) << c.what << " " << c.value;
      EXPECT_EQ(scanlinetest::Printed().find(c.what) != std::string::npos, c.warned) << c.what << " " << c.value;
    }
}

// A bucket past the tile file's largest tile (4096 x 4096) is cut to the
// picture, or to that limit on a larger picture, so the frame still writes
// its tiles; smaller buckets stay as they are.
TEST_F(Frame, BucketsPastThePictureOrTheLargestTileStillWriteTheTileFile) {
  struct Case {
    int width, height, bucket, hider;
    float keptX, keptY;
    int across;
    bool warned;
  } const cases[] = {
      {64, 48, 5000, 0, 64, 48, 1, false},
      {64, 48, 5000, 1, 64, 48, 1, false},
      {64, 48, 4097, 0, 64, 48, 1, false},
      {4100, 8, 5000, 0, 4096, 8, 2, true},
      {64, 48, 16, 0, 16, 16, 4, false},
      {64, 48, 100, 0, 100, 100, 1, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", bucket " + std::to_string(c.bucket) +
                 ", hider " + std::to_string(c.hider));
    scanlinetest::Printed().clear();
    const std::string tile = folder.File("big" + std::to_string(c.bucket) + "_" + std::to_string(c.width) + "_" +
                                         std::to_string(c.hider) + ".exr");
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, c.width, c.height, 1.0f);
    TR_RiPixelSamples(world, 1, 1);
    int bucket[2] = {c.bucket, c.bucket};
    TR_RiOption(world, "limits", "bucketsize", bucket, nullptr);
    TR_RiDisplay(world, tile.c_str(), "OpenEXR", "rgba", nullptr);
    world->hider = uint8_t(c.hider);
    world->numThreads = 1;
    TR_RiWorldBegin(world);
    EXPECT_EQ(world->bucketSize[0], c.keptX);
    EXPECT_EQ(world->bucketSize[1], c.keptY);
    EXPECT_EQ(world->bucketsAcross, c.across);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    EXPECT_EQ(scanlinetest::Printed().find("Maximum bucket size exceeded") != std::string::npos, c.warned);
    EFITiledReader* reader = EFITiledReader::CreateReader(tile.c_str(), "exr");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Width(), unsigned(c.width));
    EXPECT_EQ(reader->TileWidth(), unsigned(c.keptX));
    EXPECT_EQ(reader->TileHeight(), unsigned(c.keptY));
    delete reader;
  }
}

TEST_F(Frame, ProgressiveRayTracingHandsOutEveryPass) {
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 320, 256, 1.0f);
  world->bucketSize[0] = world->bucketSize[1] = 32.0f;
  world->hider = 1;
  world->progressive = 1;
  TR_RiPixelSamples(world, 3, 3);
  world->numThreads = 2;
  TR_RiWorldBegin(world);
  ASSERT_EQ(world->bucketPassCount, 960);
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  EXPECT_EQ(sDelivered.load(), 960);
  EXPECT_EQ(Deliveries().size(), 80u);
  for (auto const& entry : Deliveries()) EXPECT_EQ(entry.second, 12);
}

// Every bucket reaches the host exactly once, whatever the thread count,
// and the tile file holds the resolved frame buffer: an empty scene is the
// black background with alpha 0.
TEST_F(Frame, EveryBucketIsDeliveredOnceAndWrittenToTheTileFile) {
  for (int threads : {1, 2, CoreCount()}) {
    SCOPED_TRACE(threads);
    Deliveries().clear();
    sDelivered = 0;
    const std::string tile = folder.File("tile" + std::to_string(threads) + ".exr");
    Describe(tile, threads);
    TR_RiDisplay(world, "+Z", "", "", nullptr);
    TR_RiDisplay(world, "+N", "", "", nullptr);
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    EXPECT_EQ(world->numThreads, 1);
    EXPECT_EQ(sDelivered.load(), 12);
    ASSERT_EQ(Deliveries().size(), 12u);
    for (auto const& entry : Deliveries()) EXPECT_EQ(entry.second, 1);

    EFITiledReader* reader = EFITiledReader::CreateReader(tile.c_str(), "exr");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Width(), 64u);
    EXPECT_EQ(reader->Height(), 48u);
    EXPECT_EQ(reader->TileWidth(), 16u);
    EXPECT_EQ(reader->TileHeight(), 16u);
    EXPECT_FLOAT_EQ(reader->Gamma(), 1.0f);
    EFIMemoryBitmap128* bitmap = EFIMemoryBitmap128::Create(16, 16);
    ASSERT_NE(bitmap, nullptr);
    const float expected = 0.0f;
    for (unsigned ty = 0; ty < 3; ++ty)
      for (unsigned tx = 0; tx < 4; ++tx) {
        ASSERT_EQ(reader->ReadTile(tx, ty, *bitmap, nullptr, nullptr), 0);
        const float* pixels = static_cast<float*>(bitmap->RawData());
        for (int i = 0; i < 16 * 16 * 4; ++i) ASSERT_FLOAT_EQ(pixels[i], expected) << tx << "," << ty << " " << i;
      }
    delete bitmap;
    delete reader;

    Imf::TiledInputFile file(tile.c_str());
    const Imf::ChannelList& channels = file.header().channels();
    EXPECT_NE(channels.findChannel("Z"), nullptr);
    EXPECT_NE(channels.findChannel("N.R"), nullptr);
    EXPECT_EQ(channels.findChannel("P.R"), nullptr);
    ASSERT_NE(file.header().findTypedAttribute<Imf::FloatAttribute>("dravoGamma"), nullptr);
  }
}

namespace {

// Starts the frame's threads except those named: render threads by their
// world's thread index, and the timer, which may also be refused its memory.
struct RefusedThreads {
  std::vector<int> renderThreads;
  bool timer = false;
  bool timerUnmade = false;
};
RefusedThreads sRefused;

TR_TimerThread* MakeTimerUnlessRefused(TR_World* main) {
  if (sRefused.timerUnmade) throw std::bad_alloc();
  return new TR_TimerThread(main);
}

bool StartUnlessRefused(BThread* thread) {
  if (auto* render = dynamic_cast<TR_RenderThread*>(thread)) {
    for (int index : sRefused.renderThreads)
      if (render->world->threadIndex == index) return false;
  } else if (sRefused.timer) {
    return false;
  }
  thread->Run();
  return true;
}

std::string sThreadError;
void KeepThreadError(char const* text) { sThreadError = text; }

}  // namespace

// A thread the system cannot start leaves its buckets to those that did
// start; with none started the frame fails with the reason. The frame used
// to wait for the missing threads' farewell without end. A timer that
// cannot be made, once the render threads run, is one that cannot start;
// the exception used to end the process.
TEST_F(Frame, ThreadsThatCannotStartLeaveTheirBucketsToTheOthers) {
  struct Case {
    const char* what;
    int threads;
    std::vector<int> refused;
    bool timer;
    bool timerUnmade;
    bool editMode;
    int result;
  } const cases[] = {
      {"a clone", 3, {2}, false, false, false, 0},
      {"the main world's thread", 2, {0}, false, false, false, 0},
      {"the timer", 2, {}, true, false, false, 0},
      {"the timer without memory", 2, {}, false, true, false, 0},
      {"the timer in edit mode", 2, {}, true, false, true, TR_FRAME_STOPPED},
      {"every render thread", 2, {0, 1}, false, false, false, TR_FRAME_STOPPED},
      {"every thread", 1, {0}, true, false, false, TR_FRAME_STOPPED},
      {"every render thread, the timer without memory", 2, {0, 1}, false, true, false, TR_FRAME_STOPPED},
  };
  const TR_FrameResources saved = TR_frameResources;
  TR_frameResources.startThread = StartUnlessRefused;
  TR_frameResources.makeTimerThread = MakeTimerUnlessRefused;
  int number = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Deliveries().clear();
    sDelivered = 0;
    sThreadError.clear();
    sRefused.renderThreads = c.refused;
    sRefused.timer = c.timer;
    sRefused.timerUnmade = c.timerUnmade;
    const std::string tile = folder.File("refused" + std::to_string(++number) + ".exr");
    Describe(tile, c.threads);
    world->hostFuncs.threadError = KeepThreadError;
    world->editMode = uint8_t(c.editMode);
    std::thread stopper;
    if (c.editMode)
      stopper = std::thread([this] {
        while (sDelivered.load() < 12) TR_platform_sleep(1);
        TR_platform_stopThreads(world);
      });
    EXPECT_EQ(TR_RiFrameEnd(world), c.result);
    if (stopper.joinable()) stopper.join();
    world->editMode = 0;
    world->hostFuncs.threadError = nullptr;
    if (c.result == 0 || c.editMode) {
      EXPECT_EQ(sDelivered.load(), 12);
      for (auto const& entry : Deliveries()) EXPECT_EQ(entry.second, 1);
      EXPECT_EQ(sThreadError, "");
    } else {
      EXPECT_EQ(sDelivered.load(), 0);
      EXPECT_EQ(sThreadError, "cannot start a render thread: out of memory or threads");
    }
  }
  TR_frameResources = saved;
}

namespace {
// Copies the main world for the render threads but the second clone, for
// which memory runs out.
TR_World* CopyAllButTheSecondClone(TR_World* main, int index) {
  if (index == 2) throw std::bad_alloc();
  return new TR_World(main, index, TR_World::DeferThreadState{});
}
int NeverCancel(TR_World*, float) { return 0; }
}  // namespace

// Memory that runs out while the render threads' copies of the world are
// made fails the frame with the reason, and leaves the host as it was: the
// frame lock free for its other threads, its cancel callback in place, and
// its next frame rendered whole. The out-of-memory exception used to leave
// the frame's lock held (the host's next pause waited for it without end)
// and the engine's own cancel callback in the host's place.
TEST_F(Frame, ThreadCopiesOfTheWorldThatCannotBeMadeFailTheFrameAndFreeItsLocks) {
  const TR_FrameResources saved = TR_frameResources;
  TR_frameResources.makeThreadWorld = CopyAllButTheSecondClone;
  sThreadError.clear();
  Describe(folder.File("uncopied.exr"), 4);
  world->hostFuncs.threadError = KeepThreadError;
  world->hostFuncs.checkCancel = NeverCancel;
  int result = 0;
  ASSERT_NO_THROW(result = TR_RiFrameEnd(world));
  TR_frameResources = saved;
  EXPECT_EQ(result, TR_FRAME_STOPPED);
  EXPECT_EQ(sThreadError, "out of memory: the render threads' copies of the world could not be made");
  EXPECT_EQ(sDelivered.load(), 0);
  EXPECT_EQ(world->hostFuncs.checkCancel, &NeverCancel);
  // Another of the host's threads takes the frame lock.
  bool taken = false;
  std::thread([&] {
    world->frameLock->Lock();
    taken = true;
    world->frameLock->Unlock();
  }).join();
  EXPECT_TRUE(taken);
  sThreadError.clear();
  Describe(folder.File("copied.exr"), 4);
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  world->hostFuncs.threadError = nullptr;
  world->hostFuncs.checkCancel = nullptr;
  EXPECT_EQ(sDelivered.load(), 12);
  EXPECT_EQ(sThreadError, "");
}

namespace {
// Holds the first render thread that says farewell until the render is
// paused, so that its farewell reaches the host's thread after the pause.
std::atomic<bool> sFarewellHeld{false};
void HoldTheFirstFarewellUntilPaused(TR_World* world) {
  if (sFarewellHeld.exchange(true)) return;
  while (!TR_platform_threadIsPaused(world)) TR_platform_sleep(1);
}
}  // namespace

// A pause the host asks for as a render thread says farewell is answered:
// the leaving thread takes no more buckets, and the render resumes and ends
// whole. The host's thread used to wait in the pause for that thread to
// pause while the thread waited for the host's answer, without end.
TEST_F(Frame, PauseThatMeetsARenderThreadsFarewellIsAnswered) {
  Describe("", 2);
  sFarewellHeld = false;
  TR_beforeThreadFarewell = HoldTheFirstFarewellUntilPaused;
  uint8_t paused = 0;
  std::thread host([&] {
    while (!sFarewellHeld) TR_platform_sleep(1);
    paused = TR_platform_pauseThreads(world);
    TR_platform_resumeThreads(world);
  });
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  host.join();
  TR_beforeThreadFarewell = nullptr;
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(world->numThreads, 1);
}

// Without a host bucket callback the buckets are not handed over one by one,
// yet the tile file still receives every tile and the progress is counted
// to the end.
TEST_F(Frame, BucketsNoHostTakesStillReachTheTileFileAndTheProgress) {
  for (int threads : {1, 2, CoreCount()}) {
    for (bool toFile : {true, false}) {
      SCOPED_TRACE(std::to_string(threads) + (toFile ? " file" : " no file"));
      const std::string tile = folder.File("quiet" + std::to_string(threads) + ".exr");
      Describe(toFile ? tile : "", threads);
      world->hostFuncs.drawBucket = nullptr;
      EXPECT_EQ(TR_RiFrameEnd(world), 0);
      EXPECT_EQ(sDelivered.load(), 0);
      // The main world's own buckets set its progress; with one thread it
      // renders them all.
      if (threads == 1) {
        EXPECT_FLOAT_EQ(world->percentDone, 100.0f);
      }
      if (!toFile) continue;
      EFITiledReader* reader = EFITiledReader::CreateReader(tile.c_str(), "exr");
      ASSERT_NE(reader, nullptr);
      EFIMemoryBitmap128* bitmap = EFIMemoryBitmap128::Create(16, 16);
      ASSERT_NE(bitmap, nullptr);
      for (unsigned ty = 0; ty < 3; ++ty)
        for (unsigned tx = 0; tx < 4; ++tx) {
          EXPECT_EQ(reader->ReadTile(tx, ty, *bitmap, nullptr, nullptr), 0) << tx << "," << ty;
        }
      delete bitmap;
      delete reader;
    }
  }
}

// With outlines the output is written again from the frame buffer once the
// threads are done: red, green, blue and alpha each from their own byte.
TEST_F(Frame, OutlineRenderRewritesTheTileFileFromTheFrameBuffer) {
  const std::string tile = folder.File("outlined.exr");
  Describe(tile, 2);
  world->addOutlines = 1;
  world->hostFuncs.drawBucket = PaintBucket;
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  EXPECT_FALSE(testsupport::PathExists(tile + "_temp.exr"));
  EFITiledReader* reader = EFITiledReader::CreateReader(tile.c_str(), "exr");
  ASSERT_NE(reader, nullptr);
  EFIMemoryBitmap128* bitmap = EFIMemoryBitmap128::Create(16, 16);
  ASSERT_EQ(reader->ReadTile(3, 2, *bitmap, nullptr, nullptr), 0);
  const float* pixel = static_cast<float*>(bitmap->RawData()) + 4 * 17;
  EXPECT_FLOAT_EQ(pixel[0], float(half(30.0f / 255.0f)));
  EXPECT_FLOAT_EQ(pixel[1], float(half(20.0f / 255.0f)));
  EXPECT_FLOAT_EQ(pixel[2], float(half(10.0f / 255.0f)));
  EXPECT_FLOAT_EQ(pixel[3], float(half(40.0f / 255.0f)));
  delete bitmap;
  delete reader;
}

// The picture as the host saw it last, bucket by bucket (bytes b, g, r, a).
std::vector<uint8_t> sSeen;
void KeepBucket(TR_World* world) {
  CountBucket(world);
  TR_pixMap& frame = world->frameBuffer;
  for (int y = world->bucketY; y < world->bucketY + 16 && y < 48; ++y)
    for (int x = world->bucketX; x < world->bucketX + 16 && x < 64; ++x)
      memcpy(&sSeen[size_t(y * 64 + x) * 4], frame.data + y * frame.rowBytes + x * frame.pixelStride, 4);
}

// A progressive ray-traced render hands every bucket to the host once per
// pass, but the tile file takes each tile once, with the last pass's
// pixels: the file's library refuses a second write of a tile, and that
// refusal used to fail every such frame at its first bucket's second pass.
// With float output the tiles keep their linear float values, each its own,
// and the file the gamma they are to be shown with.
TEST_F(Frame, ProgressiveRayTracedRenderWritesEachTileOnceWithItsFinalPixels) {
  struct Case {
    int threads;
    bool floatOutput;
    float gamma;
  } const cases[] = {{1, false, 1.0f}, {3, false, 2.2f}, {1, true, 1.0f}, {3, true, 1.0f}, {2, true, 2.2f}};
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + (c.floatOutput ? " threads, float output" : " threads") + ", gamma " +
                 std::to_string(c.gamma));
    TearDown();
    SetUp();
    sSeen.assign(64 * 48 * 4, 0xEE);
    world->hostFuncs.drawBucket = KeepBucket;
    const std::string tile = folder.File("progressive" + std::to_string(c.threads) + (c.floatOutput ? "f" : "") +
                                         std::to_string(int(c.gamma * 10)) + ".exr");
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, 64, 48, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    TR_RiPixelSamples(world, 2, 2);
    TR_RiPixelFilter(world, 1, 1, 1);
    TR_RiExposure(world, 1.0f, c.gamma);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    uint8_t on = 1;
    TR_RiHider(world, "raytrace", "progressive", &on, nullptr);
    TR_RiDisplay(world, tile.c_str(), "OpenEXR", "rgba", nullptr);
    world->floatOutput = c.floatOutput ? 1 : 0;
    world->numThreads = c.threads;
    TR_RiWorldBegin(world);
    world->rayAccelerator = 2;
    scanlinetest::ConstantTree background(0.0f, 0.0f, 1.0f);
    TR_RiBackgroundShader(world, &background.tree);
    scanlinetest::ConstantTree red(1.0f, 0.0f, 0.0f);
    TR_RiSurfaceShader(world, &red.tree, 0);
    const float P[12] = {-2, -2, 5, 2, -2, 5, 2, 2, 5, -2, 2, 5};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    ASSERT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    // 4 x 3 buckets, each in 2 * 2 + 3 passes, then once more as the
    // output is written again from the frame buffer.
    EXPECT_EQ(sDelivered.load(), 12 * 7 + 12);
    EXPECT_FALSE(testsupport::PathExists(tile + "_temp.exr"));

    EFITiledReader* reader = EFITiledReader::CreateReader(tile.c_str(), "exr");
    ASSERT_NE(reader, nullptr);
    // Bytes are stored as the host sees them; floats as traced, to be
    // shown with the frame's gamma.
    const float shownWith = c.floatOutput ? c.gamma : 1.0f;
    EXPECT_FLOAT_EQ(reader->Gamma(), shownWith);
    EFIMemoryBitmap128* bitmap = EFIMemoryBitmap128::Create(16, 16);
    ASSERT_NE(bitmap, nullptr);
    for (unsigned ty = 0; ty < 3; ++ty)
      for (unsigned tx = 0; tx < 4; ++tx) {
        ASSERT_EQ(reader->ReadTile(tx, ty, *bitmap, nullptr, nullptr), 0) << tx << "," << ty;
        const float* pixels = static_cast<float*>(bitmap->RawData());
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) {
            const uint8_t* seen = &sSeen[size_t((ty * 16 + y) * 64 + tx * 16 + x) * 4];
            const float* got = pixels + (y * 16 + x) * 4;
            const float want[4] = {seen[2] / 255.0f, seen[1] / 255.0f, seen[0] / 255.0f, seen[3] / 255.0f};
            for (int k = 0; k < 4; ++k)
              ASSERT_NEAR(k < 3 ? std::pow(std::max(got[k], 0.0f), 1.0f / shownWith) : got[k], want[k], 2.0f / 255.0f)
                  << "pixel " << tx * 16 + x << "," << ty * 16 + y << " channel " << k;
          }
      }
    delete bitmap;
    delete reader;
    // The square is red and opaque in the middle, the background blue and
    // clear in the corner.
    EXPECT_EQ(sSeen[size_t(24 * 64 + 32) * 4 + 2], 255);
    EXPECT_EQ(sSeen[size_t(24 * 64 + 32) * 4 + 3], 255);
    EXPECT_EQ(sSeen[size_t(1 * 64 + 1) * 4 + 0], 255);
    EXPECT_EQ(sSeen[size_t(1 * 64 + 1) * 4 + 3], 0);
  }
}

// A host sets its error slot only for the frame it renders: a buffer that
// could not be made before (as the render node loads a description, whose
// world begins then) gives its reason once the host ends that frame. It
// used to be printed alone, and the node failed the frame without a reason.
// A world begun again with buffers it can make leaves no reason behind.
TEST_F(Frame, BufferThatFailedBeforeTheHostsSlotWasSetGivesItsReasonAtTheFrameEnd) {
  for (bool begunAgain : {false, true}) {
    SCOPED_TRACE(begunAgain ? "begun again" : "failed world");
    sThreadError.clear();
    ASSERT_EQ(world->hostFuncs.threadError, nullptr);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, 64, 48, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    // A filter wider than any A-buffer that could be made.
    const float filterWidth[2] = {world->filterWidth[0], world->filterWidth[1]};
    world->filterWidth[0] = world->filterWidth[1] = float(1 << 21);
    TR_RiWorldBegin(world);
    EXPECT_EQ(world->abortRender, 1);
    world->filterWidth[0] = filterWidth[0];
    world->filterWidth[1] = filterWidth[1];
    if (begunAgain) {
      TR_RiWorldBegin(world);
      EXPECT_EQ(world->abortRender, 0);
    }
    world->hostFuncs.threadError = KeepThreadError;
    TR_RiFrameEnd(world);
    world->hostFuncs.threadError = nullptr;
    EXPECT_EQ(sThreadError, begunAgain ? "" : "out of memory: a buffer of the frame could not be made");
  }
}

// The outline pass reads back and writes again only the tile file the
// frame wrote. A picture the engine does not write (a frame-buffer display,
// a TIFF the host writes) may be a file of the user's under that name: it
// used to be renamed aside, found no tile file, and deleted, while the frame
// counted as rendered.
TEST_F(Frame, OutlinePassLeavesAFileItDidNotWriteAlone) {
  struct Case {
    const char* what;
    const char* type;
  } const cases[] = {
      {"frame-buffer display", "framebuffer"},
      {"TIFF picture", "TIFF"},
  };
  int number = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    sDelivered = 0;
    const std::string name = "own" + std::to_string(++number) + ".tif";
    folder.WriteFile(name, "the user's own picture");
    Describe("", 2);
    TR_RiDisplay(world, folder.File(name).c_str(), c.type, "rgba", nullptr);
    world->addOutlines = 1;
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    world->addOutlines = 0;
    // The buckets still go to the host again, with their outlines.
    EXPECT_EQ(sDelivered.load(), 24);
    ASSERT_TRUE(testsupport::PathExists(folder.File(name)));
    EXPECT_EQ(folder.ReadFile(name), "the user's own picture");
    EXPECT_FALSE(testsupport::PathExists(folder.File(name + "_temp.exr")));
  }
}

namespace {
// The rewrite of the output (outlines, a progressive render) begins with the
// delivery after the render's own last one. There the picture the render
// wrote is kept as it is then, and the file size is limited to 512 bytes
// (short of the new file, whose tiles the rewrite compresses, as they are
// not in a progressive render's picture), as a disk that fills up while the
// new file is written.
int sRewriteBegins = 0;
std::string sWatched;
bool sSeenAtTheRewrite = false;
std::string sAtTheRewrite;
void LimitTheFileSizeAtTheRewrite(TR_World* world) {
  CountBucket(world);
  if (sDelivered.load() != sRewriteBegins) return;
  sSeenAtTheRewrite = testsupport::PathExists(sWatched);
  sAtTheRewrite = testsupport::ReadBytes(sWatched);
  struct rlimit small;
  getrlimit(RLIMIT_FSIZE, &small);
  small.rlim_cur = 512;
  setrlimit(RLIMIT_FSIZE, &small);
}

// While it lives a write past the file-size limit fails instead of ending
// the process; the limit and the signal are as they were after it, however
// the test ends.
struct FileSizeLimits {
  struct rlimit saved;
  FileSizeLimits() {
    getrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimits() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
  }
};

// Names in folder of files written beside their target.
std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> left;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {"(the folder cannot be read)"};
  for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir))
    if (std::strstr(e->d_name, ".part-") != nullptr) left.push_back(e->d_name);
  closedir(dir);
  return left;
}

// The mean of channel k of the picture's pixels in [x0, x1) x [y0, y1),
// read tile by tile; NaN when a tile cannot be read.
float RegionMean(const std::string& path, int x0, int y0, int x1, int y1, int k) {
  std::unique_ptr<EFITiledReader> reader(EFITiledReader::CreateReader(path.c_str(), "exr"));
  if (!reader) return NAN;
  std::unique_ptr<EFIMemoryBitmap128> bitmap(EFIMemoryBitmap128::Create(16, 16));
  double sum = 0;
  int count = 0;
  for (unsigned ty = 0; ty < 3; ++ty)
    for (unsigned tx = 0; tx < 4; ++tx) {
      if (reader->ReadTile(tx, ty, *bitmap, nullptr, nullptr) != 0) return NAN;
      const float* pixels = static_cast<float*>(bitmap->RawData());
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const int px = int(tx) * 16 + x, py = int(ty) * 16 + y;
          if (px < x0 || px >= x1 || py < y0 || py >= y1) continue;
          sum += pixels[(y * 16 + x) * 4 + k];
          ++count;
        }
    }
  return count ? float(sum / count) : NAN;
}
}  // namespace

// A rewrite of the output that cannot be written whole (here: the file size
// is limited once the render's own picture is written) fails the frame
// naming the file and the reason, and leaves that picture under its name,
// byte for byte: a red square on a clear background. The picture used to be
// renamed aside while the new one was written and deleted after it, so a
// failed rewrite left no file at all, and a file of the user's under the
// name it was set aside under was lost. The outline render's picture and the
// progressive render's lie side by side, each under a name of its own.
TEST_F(Frame, RewriteOfTheOutputThatFailsKeepsThePictureTheRenderWrote) {
  struct Case {
    const char* what;
    const char* name;
    bool progressive;
    int renderDeliveries;
  } const cases[] = {
      {"outline pass", "outlined_left.exr", false, 12},
      // 4 x 3 buckets, each in 2 * 2 + 3 passes.
      {"progressive render", "traced_right.exr", true, 12 * 7},
  };
  const FileSizeLimits unlimited;
  std::map<std::string, std::string> kept;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    sDelivered = 0;
    sThreadError.clear();
    sWatched = folder.File(c.name);
    sRewriteBegins = c.renderDeliveries + 1;
    sSeenAtTheRewrite = false;
    sAtTheRewrite.clear();
    // A file of the user's under the name the picture used to be set aside
    // under.
    const std::string aside = std::string(c.name) + "_temp.exr";
    folder.WriteFile(aside, "the user's own picture");
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, 64, 48, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    TR_RiPixelSamples(world, 2, 2);
    TR_RiPixelFilter(world, 1, 1, 1);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    uint8_t on = 1;
    if (c.progressive) TR_RiHider(world, "raytrace", "progressive", &on, nullptr);
    TR_RiDisplay(world, sWatched.c_str(), "OpenEXR", "rgba", nullptr);
    world->numThreads = 2;
    world->addOutlines = uint8_t(!c.progressive);
    TR_RiWorldBegin(world);
    if (c.progressive) world->rayAccelerator = 2;
    scanlinetest::ConstantTree red(1.0f, 0.0f, 0.0f);
    TR_RiSurfaceShader(world, &red.tree, 0);
    const float P[12] = {-2, -2, 5, 2, -2, 5, 2, 2, 5, -2, 2, 5};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    world->hostFuncs.drawBucket = LimitTheFileSizeAtTheRewrite;
    world->hostFuncs.threadError = KeepThreadError;
    const int result = TR_RiFrameEnd(world);
    setrlimit(RLIMIT_FSIZE, &unlimited.saved);
    world->hostFuncs.threadError = nullptr;
    world->addOutlines = 0;

    EXPECT_EQ(result, TR_FRAME_STOPPED);
    EXPECT_NE(sThreadError.find("cannot write " + sWatched + ": File too large"), std::string::npos) << sThreadError;
    EXPECT_EQ(sDelivered.load(), c.renderDeliveries + 12);
    EXPECT_TRUE(sSeenAtTheRewrite) << "the picture was not under its name while the new one was written";
    EXPECT_TRUE(testsupport::PathExists(sWatched)) << "the failed rewrite left no picture";
    EXPECT_TRUE(testsupport::ReadBytes(sWatched) == sAtTheRewrite) << "the picture was changed";
    EXPECT_EQ(std::vector<std::string>(), PartFiles(folder.Path()));
    EXPECT_EQ(folder.ReadFile(aside), "the user's own picture") << "a file beside the picture was taken";
    // The square covers the middle (x 22 to 42, y 14 to 34), red and
    // opaque; the corners are clear.
    EXPECT_NEAR(RegionMean(sWatched, 28, 20, 36, 28, 0), 1.0f, 0.01f);
    EXPECT_NEAR(RegionMean(sWatched, 28, 20, 36, 28, 1), 0.0f, 0.01f);
    EXPECT_NEAR(RegionMean(sWatched, 28, 20, 36, 28, 3), 1.0f, 0.01f);
    EXPECT_NEAR(RegionMean(sWatched, 0, 0, 12, 8, 3), 0.0f, 0.01f);
    EXPECT_NEAR(RegionMean(sWatched, 52, 40, 64, 48, 3), 0.0f, 0.01f);
    kept[sWatched] = sAtTheRewrite;
  }
  // Neither render touched the other's picture.
  for (auto const& picture : kept)
    EXPECT_TRUE(testsupport::ReadBytes(picture.first) == picture.second) << picture.first;
}

namespace {
// Makes tile bitmaps until the one numbered sRefusedBitmap (from 1), which
// it refuses as memory that ran out.
int sBitmapsAsked = 0;
int sRefusedBitmap = 0;
EFIMemoryBitmap128* MakeBitmapUnlessRefused(unsigned width, unsigned height) {
  return ++sBitmapsAsked == sRefusedBitmap ? nullptr : EFIMemoryBitmap128::Create(width, height);
}
}  // namespace

// Without the bitmap the tiles are written through the frame fails saying
// so, whether in the render or in the outline pass that writes the file
// again. The tile file used to be finished with no tile in it and the frame
// reported as rendered.
TEST_F(Frame, TileBitmapThatCannotBeMadeFailsTheFrame) {
  struct Case {
    const char* what;
    bool outlines;
    int refused;
  } const cases[] = {
      {"the render's", false, 1},
      {"the outline pass's", true, 2},
  };
  const TR_FrameResources saved = TR_frameResources;
  TR_frameResources.makeTileBitmap = MakeBitmapUnlessRefused;
  int number = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    sDelivered = 0;
    sThreadError.clear();
    sBitmapsAsked = 0;
    sRefusedBitmap = c.refused;
    Describe(folder.File("unbitmapped" + std::to_string(++number) + ".exr"), 2);
    world->addOutlines = uint8_t(c.outlines);
    world->hostFuncs.threadError = KeepThreadError;
    EXPECT_EQ(TR_RiFrameEnd(world), TR_FRAME_STOPPED);
    world->hostFuncs.threadError = nullptr;
    EXPECT_EQ(sBitmapsAsked, c.refused);
    EXPECT_EQ(sThreadError, "out of memory: the bitmap the tiles are written through could not be made");
    EXPECT_EQ(sDelivered.load(), c.outlines ? 12 : 0);
  }
  TR_frameResources = saved;
}

namespace {
// Makes texture caches until the one numbered sRefusedCache (from 1).
int sCachesAsked = 0;
int sRefusedCache = 0;
EFITextureCache* MakeCacheUnlessRefused(unsigned long budget) {
  return ++sCachesAsked == sRefusedCache ? nullptr : new EFITextureCache(budget);
}
}  // namespace

// A sliver far longer than the picture, diced whole under a grid budget it
// fits: its grid needs more memory than there is, and the frame fails saying
// so. The picture used to be called rendered with the sliver left out.
// Under the usual budget its grid is small and it renders.
TEST_F(Frame, ObjectWhoseDicingRunsOutOfMemoryFailsTheFrame) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address-space limit under a sanitizer";
  // Wherever the tests run, an allocation of this size fails.
  testsupport::ScopedAddressSpaceCap cap(testsupport::AddressSpaceHeld() + kAllocationRoom);
  ASSERT_TRUE(cap.Set());
  for (bool wholeGrid : {false, true}) {
    SCOPED_TRACE(wholeGrid ? "whole grid" : "usual budget");
    sDelivered = 0;
    sThreadError.clear();
    Describe(folder.File(wholeGrid ? "undiced.exr" : "diced.exr"), 2);
    if (wholeGrid) world->gridSize = 1 << 30;
    TR_RiShadingRate(world, 1.0f);
    // A sliver through the middle of the picture, thousands of pixels long
    // and a fraction of one wide: too small an area to be split.
    const float L = 1000.0f;
    float P[12] = {-L, -L, 5, 0, 0, 5, L, L + 0.01f, 5, 0, 0.01f, 5};
    float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    world->hostFuncs.threadError = KeepThreadError;
    EXPECT_EQ(TR_RiFrameEnd(world), wholeGrid ? TR_FRAME_STOPPED : 0);
    world->hostFuncs.threadError = nullptr;
    EXPECT_EQ(sThreadError.find("Out of memory while dicing an object") != std::string::npos, wholeGrid)
        << sThreadError;
  }
}

// A small card moving across the picture is diced in a render thread and
// given a coarser shading rate for its motion blur through a new attribute
// record, which the store, full and growing by far more than there is
// memory for, cannot take. Without the host's error slot the frame fails as
// stopped; it used to end that thread alone and call the frame rendered
// with its buckets missing.
TEST_F(Frame, AttributeStoreThatCannotGrowWhileRenderingFailsTheFrame) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address-space limit under a sanitizer";
  testsupport::ScopedAddressSpaceCap cap(testsupport::AddressSpaceHeld() + kAllocationRoom);
  ASSERT_TRUE(cap.Set());
  Describe(folder.File("unrelieved.exr"), 2);
  TR_RiShutter(world, 0.0f, 1.0f);
  float from[48], to[48];
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) {
      float* p = from + (v * 4 + u) * 3;
      p[0] = -0.9f + 0.2f * float(u) / 3.0f;
      p[1] = -0.1f + 0.2f * float(v) / 3.0f;
      p[2] = 5;
      float* q = to + (v * 4 + u) * 3;
      q[0] = p[0] + 1.6f;
      q[1] = p[1];
      q[2] = 5;
    }
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  TR_RiPatchMesh(world, "bicubic", 4, "nonperiodic", 4, "nonperiodic", "P", from, nullptr);
  TR_RiPatchMesh(world, "bicubic", 4, "nonperiodic", 4, "nonperiodic", "P", to, nullptr);
  TR_RiMotionEnd(world);
  world->attributes->capacity = world->attributes->count;
  world->objectGrowthStep = 1 << 28;
  ASSERT_EQ(world->hostFuncs.threadError, nullptr);
  EXPECT_EQ(TR_RiFrameEnd(world), TR_FRAME_STOPPED);
  world->objectGrowthStep = 32768;
}

// The frame's texture cache, and with more than one thread the main world's
// cache made anew with its share of the budget: when either cannot be made
// the frame fails saying so. It used to render on without a cache, leaving
// out every texture only the cache reads. One thread keeps its first cache.
TEST_F(Frame, TextureCacheThatCannotBeMadeFailsTheFrame) {
  struct Case {
    int threads, refused, asked, result;
  } const cases[] = {
      {1, 1, 1, 2},
      {2, 1, 1, 2},
      {2, 2, 2, TR_FRAME_STOPPED},
      {1, 2, 1, 0},
  };
  const TR_FrameResources saved = TR_frameResources;
  TR_frameResources.makeTextureCache = MakeCacheUnlessRefused;
  int number = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, cache " << c.refused << " refused");
    sDelivered = 0;
    sThreadError.clear();
    sCachesAsked = 0;
    sRefusedCache = c.refused;
    Describe(folder.File("uncached" + std::to_string(++number) + ".exr"), c.threads);
    world->hostFuncs.threadError = KeepThreadError;
    EXPECT_EQ(TR_RiFrameEnd(world), c.result);
    world->hostFuncs.threadError = nullptr;
    EXPECT_EQ(sCachesAsked, c.asked);
    EXPECT_EQ(sThreadError, c.result == 0 ? "" : "out of memory: the render's texture cache could not be made");
    EXPECT_EQ(sDelivered.load(), c.result == 0 ? 12 : 0);
  }
  TR_frameResources = saved;
}

namespace {
// Allocates the frame's buffers but the first, which it refuses as memory
// that ran out.
int sBuffersAsked = 0;
void* AllocateAllButTheFirst(size_t count, size_t size) { return ++sBuffersAsked == 1 ? nullptr : calloc(count, size); }
}  // namespace

// The outline buffer, a side output's buffer and the float bucket buffer:
// when the one a frame asks for cannot be made the frame fails before it
// renders. The picture used to come out without its outlines, with an
// empty side channel or in bytes only, and the frame was called rendered.
TEST_F(Frame, FrameBufferOfOutlinesSideOutputsOrFloatsThatCannotBeMadeFailsTheFrame) {
  struct Case {
    const char* what;
    bool outlines, depth, floats;
  } const cases[] = {
      {"outlines", true, false, false},
      {"depth channel", false, true, false},
      {"float picture", false, false, true},
  };
  const TR_FrameResources saved = TR_frameResources;
  TR_frameResources.allocateBuffer = AllocateAllButTheFirst;
  int number = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    sDelivered = 0;
    sBuffersAsked = 0;
    scanlinetest::Printed().clear();
    Describe(folder.File("unbuffered" + std::to_string(++number) + ".exr"), 2);
    if (c.depth) TR_RiDisplay(world, "+Z", "", "", nullptr);
    world->addOutlines = uint8_t(c.outlines);
    world->floatOutput = uint8_t(c.floats);
    // The host learns why through its error slot, as it does of a failure
    // in the render threads; it used to be told nothing.
    sThreadError.clear();
    world->hostFuncs.threadError = KeepThreadError;
    EXPECT_EQ(TR_RiFrameEnd(world), 2);
    world->hostFuncs.threadError = nullptr;
    EXPECT_GE(sBuffersAsked, 1);
    EXPECT_NE(scanlinetest::Printed().find("Could not allocate buffer"), std::string::npos);
    EXPECT_EQ(sThreadError, "out of memory: a buffer of the frame could not be made");
    EXPECT_EQ(sDelivered.load(), 0);
    world->addOutlines = 0;
    world->floatOutput = 0;
  }
  TR_frameResources = saved;
}

TEST_F(Frame, CropWindowSkipsBucketsOutsideIt) {
  Describe("", 2);
  TR_RiCropWindow(world, 0.0f, 0.4f, 0.0f, 1.0f);  // x up to 25.6 pixels
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  // Columns 0 and 1 (x 0 and 16) touch the crop; 32 and 48 lie right of it.
  EXPECT_EQ(sDelivered.load(), 6);
  for (auto const& entry : Deliveries()) EXPECT_LT(entry.first.first, 32);
}

TEST_F(Frame, HostCancelEndsTheRenderWithTheCancelResult) {
  Describe("", 1);
  world->hostFuncs.checkCancel = CancelAtOnce;
  EXPECT_EQ(TR_RiFrameEnd(world), TR_FRAME_CANCELLED);
  EXPECT_EQ(sDelivered.load(), 1);
  EXPECT_EQ(world->hostFuncs.checkCancel, &CancelAtOnce);  // given back after the render
  EXPECT_EQ(world->numThreads, 1);
}

TEST_F(Frame, StopEndsAnEditModeRenderWithTheStoppedResult) {
  Describe("", 2);
  world->editMode = 1;
  std::thread stopper([this] {
    while (sDelivered.load() < 12) TR_platform_sleep(1);
    TR_platform_stopThreads(world);
  });
  const int result = TR_RiFrameEnd(world);
  stopper.join();
  EXPECT_EQ(result, TR_FRAME_STOPPED);
  EXPECT_EQ(sDelivered.load(), 12);
}

// An edit-mode render pauses, resumes with the buckets handed out anew, and
// ends at a stop.
TEST_F(Frame, PauseAndResumeHandTheBucketsOutAgain) {
  Describe("", 2);
  world->editMode = 1;
  std::atomic<int> paused{-1};
  std::atomic<int> pausedFlag{-1};
  std::thread editor([&] {
    while (sDelivered.load() < 12) TR_platform_sleep(1);
    paused = TR_platform_pauseThreads(world);
    pausedFlag = TR_platform_threadIsPaused(world);
    TR_platform_resumeThreads(world);
    while (sDelivered.load() < 24) TR_platform_sleep(1);
    TR_platform_stopThreads(world);
  });
  const int result = TR_RiFrameEnd(world);
  editor.join();
  EXPECT_EQ(paused.load(), 1);
  EXPECT_EQ(pausedFlag.load(), 1);
  EXPECT_EQ(result, TR_FRAME_STOPPED);
  EXPECT_EQ(sDelivered.load(), 24);
  for (auto const& entry : Deliveries()) EXPECT_EQ(entry.second, 2);
}

namespace {
std::atomic<int> sInCallback{0};
std::atomic<int> sOverlaps{0};
std::atomic<int> sMoved{0};

// A host that takes a millisecond over each bucket and checks that the
// delivering world stays on its bucket meanwhile, and that no other
// delivery runs at the same time.
void SlowBucket(TR_World* world) {
  if (++sInCallback != 1) ++sOverlaps;
  const int x = world->bucketX, y = world->bucketY;
  TR_platform_sleep(1);
  if (world->bucketX != x || world->bucketY != y) ++sMoved;
  CountBucket(world);
  --sInCallback;
}
}  // namespace

// Threads that finish together queue for the host: each waits until the host
// is done with its own bucket, and the host takes one delivery at a time.
TEST_F(Frame, EachThreadWaitsUntilTheHostIsDoneWithItsBucket) {
  for (int threads : {2, CoreCount()}) {
    SCOPED_TRACE(threads);
    Deliveries().clear();
    sDelivered = 0;
    sOverlaps = 0;
    sMoved = 0;
    Describe("", threads);
    world->hostFuncs.drawBucket = SlowBucket;
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    EXPECT_EQ(sDelivered.load(), 12);
    EXPECT_EQ(Deliveries().size(), 12u);
    EXPECT_EQ(sOverlaps.load(), 0);
    EXPECT_EQ(sMoved.load(), 0);
  }
}

// A pause asked for while threads are delivering ends with every thread
// paused (deliveries queued before it are answered first), and the resumed
// render hands every bucket out once more.
TEST_F(Frame, PauseWhileBucketsAreDeliveredEndsWithAllThreadsPaused) {
  Describe("", CoreCount());
  world->editMode = 1;
  world->hostFuncs.drawBucket = SlowBucket;
  std::atomic<int> paused{-1};
  std::atomic<int> beforeResume{-1};
  std::thread editor([&] {
    while (sDelivered.load() < 2) TR_platform_sleep(1);
    paused = TR_platform_pauseThreads(world);
    beforeResume = sDelivered.load();
    TR_platform_resumeThreads(world);
    while (sDelivered.load() < beforeResume.load() + 12) TR_platform_sleep(1);
    TR_platform_stopThreads(world);
  });
  const int result = TR_RiFrameEnd(world);
  editor.join();
  EXPECT_EQ(paused.load(), 1);
  EXPECT_EQ(result, TR_FRAME_STOPPED);
  EXPECT_EQ(sDelivered.load(), beforeResume.load() + 12);
  EXPECT_EQ(Deliveries().size(), 12u);
  EXPECT_EQ(sOverlaps.load(), 0);
}

TEST_F(Frame, EditCallsWithoutARenderAnswerThatNoneRuns) {
  Describe("", 1);
  EXPECT_EQ(TR_platform_pauseThreads(world), 0);
  TR_platform_resumeThreads(world);
  EXPECT_EQ(TR_platform_threadIsPaused(world), 0);
  EXPECT_EQ(TR_ThreadCancelProc(world, 0.0f), 1);
  EXPECT_EQ(TR_ThreadCancelProc(nullptr, 0.0f), 1);
  // A stop without a render aborts the coming one.
  TR_platform_stopThreads(world);
  EXPECT_EQ(world->abortRender, 1);
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  EXPECT_EQ(sDelivered.load(), 0);
}

namespace {

// A world of its own to load a description into; ended when it goes away.
struct LoadingWorld {
  LoadingWorld() {
    TR_HostFuncs host{};
    host.print = scanlinetest::CollectPrint;
    TR_RiBegin(&world, &host);
  }
  ~LoadingWorld() { TR_RiEnd(world); }
  TR_World* world = nullptr;
};

// How the second of two props goes wrong while the world is described.
enum class Fault { kNone, kNoNormals, kFiveCorners, kNoMemory, kStopped };

// Two props of their own names; the second as the fault makes it.
void DescribeTwoProps(TR_World* world, Fault fault) {
  const float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float P5[15] = {2, 0, 0, 3, 0, 0, 3, 1, 0, 2.5f, 1.5f, 0, 2, 1, 0};
  const float N[15] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  for (const char* name : {"deskLamp", "floorRug"}) {
    const bool second = strcmp(name, "floorRug") == 0;
    // The attribute store full, and growing it asks for more than the
    // address space there is.
    if (second && fault == Fault::kNoMemory) {
      world->attributes->capacity = world->attributes->count;
      world->objectGrowthStep = 1 << 28;
    }
    TR_RiAttributeBegin(world);
    world->objectGrowthStep = 32768;
    TR_RiAttribute(world, "identifier", "name", name, nullptr);
    if (second && fault == Fault::kNoNormals)
      TR_RiPolygon(world, 4, "P", P, nullptr);
    else if (second && fault == Fault::kFiveCorners)
      TR_RiPolygon(world, 5, "P", P5, "N", N, nullptr);
    else
      TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    TR_RiAttributeEnd(world);
  }
  if (fault == Fault::kStopped) TR_platform_stopThreads(world);
}

}  // namespace

// A world that failed with a severe report as it was described (a prop
// given without its normals, or of a kind of polygon there is none of, or
// with no memory for its attributes) renders nothing: its frame end fails,
// and the host's slot, which the report did not reach before the render,
// learns why. Such a frame used to end as a success with no picture. A stop
// still ends with 0, and a world begun again after a failure renders whole:
// after one out of memory it used to render nothing, and end with 0 too.
TEST_F(Frame, AWorldThatFailedAsItWasDescribedFailsItsFrameSayingWhy) {
  struct Case {
    const char* what;
    Fault before;  // of a world begun before this one in the frame
    Fault fault;
    int result;
    const char* told;
    int buckets;
  } const cases[] = {
      {"two whole props", Fault::kNone, Fault::kNone, 0, "", 12},
      {"the second prop without normals", Fault::kNone, Fault::kNoNormals, TR_FRAME_WORLD_FAILED, "Parameter missing", 0},
      {"the second prop of five corners", Fault::kNone, Fault::kFiveCorners, TR_FRAME_WORLD_FAILED,
       "Unsupported polygon type", 0},
      {"no memory for the second prop", Fault::kNone, Fault::kNoMemory, TR_FRAME_WORLD_FAILED, "out of memory", 0},
      {"stopped before the render", Fault::kNone, Fault::kStopped, 0, "", 0},
      {"begun again after a prop without normals", Fault::kNoNormals, Fault::kNone, 0, "", 12},
      {"begun again after no memory", Fault::kNoMemory, Fault::kNone, 0, "", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool noMemory = c.fault == Fault::kNoMemory || c.before == Fault::kNoMemory;
    if (noMemory && testsupport::kSanitizedBuild) continue;  // no address-space limit there
    std::unique_ptr<testsupport::ScopedAddressSpaceCap> cap;
    if (noMemory) {
      cap.reset(new testsupport::ScopedAddressSpaceCap(testsupport::AddressSpaceHeld() + kAllocationRoom));
      ASSERT_TRUE(cap->Set());
    }
    Deliveries().clear();
    sDelivered = 0;
    sThreadError.clear();
    Describe("", 1);
    world->hostFuncs.threadError = KeepThreadError;
    if (c.before != Fault::kNone) {
      DescribeTwoProps(world, c.before);
      ASSERT_EQ(world->abortRender, 1);
      TR_RiWorldBegin(world);
    }
    DescribeTwoProps(world, c.fault);
    EXPECT_EQ(TR_RiFrameEnd(world), c.result);
    world->hostFuncs.threadError = nullptr;
    EXPECT_EQ(sThreadError, c.told);
    EXPECT_EQ(sDelivered.load(), c.buckets);
    EXPECT_EQ(world->objects->count, 0) << "the frame's data is freed";
  }
}

// The front end writes a frame's passes (a light's depth map, the indirect
// light's pre-pass, the frame itself) one world after the other, each
// begun afresh. A pass whose world failed used to be written as whole, so
// the frame rendered with a pass lacking props and ended as a success. It
// is now refused: its files are removed, its frame end fails, and its
// failure stays the one told for the frame after the passes that follow.
TEST_F(Frame, AWorldThatFailedIsNotWrittenAsARenderState) {
  struct Case {
    const char* name;
    Fault fault;
    bool stream;
    int result;
  } const cases[] = {
      {"Lamp indirectLightPrepass", Fault::kNoNormals, false, 1},
      {"Lamp subsurfacePrepass", Fault::kFiveCorners, true, 1},
      {"Lamp", Fault::kNone, true, 0},
      {"Rug", Fault::kNone, false, 0},
  };
  TR_XmlClearWriteFailure();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = folder.File(std::string(c.name) + ".xml");
    const std::string objs = folder.File(std::string(c.name) + ".objs");
    Describe("", 1);
    if (c.stream) {
      ASSERT_TRUE(TR_XmlBeginObjectsStream(world, xml.c_str()));
    }
    DescribeTwoProps(world, c.fault);
    TR_XmlInitTree(world, xml.c_str());
    EXPECT_EQ(TR_RiFrameEnd(world), c.result);
    TR_XmlFreeTree(world);
    EXPECT_EQ(testsupport::PathExists(xml), c.result == 0);
    EXPECT_EQ(testsupport::PathExists(objs), c.result == 0);
    EXPECT_EQ(TR_XmlWriteFailure(), "describing " + folder.File("Lamp indirectLightPrepass.xml") + ": Parameter missing");
  }
  TR_XmlClearWriteFailure();
  // Written whole, a pass loads with both props.
  LoadingWorld fresh;
  std::string error;
  ASSERT_EQ(TR_XmlLoadRenderState(fresh.world, folder.File("Lamp.xml").c_str(), folder.Path().c_str(),
                                  {folder.Path()}, &error),
            0)
      << error;
  EXPECT_EQ(fresh.world->objects->count, 2);
}

TEST_F(Frame, AbortedFrameRendersNothingAndFreesItsData) {
  Describe("", 1);
  float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  float N[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
  ASSERT_EQ(world->objects->count, 1);
  world->cannotContinue = 1;
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  EXPECT_EQ(sDelivered.load(), 0);
  EXPECT_EQ(world->objects->count, 0);
  EXPECT_EQ(world->attributes->count, 0);
  EXPECT_EQ(world->buckets, nullptr);
}

// A frame ended without its world block renders nothing: it fails saying
// so, instead of ending as a finished frame with no bucket rendered, and
// frees its data; the next frame of the world renders whole.
TEST_F(Frame, FrameEndedWithoutAWorldBlockFailsAndTheNextFrameRenders) {
  struct Case {
    char const* what;
    int hider;
    bool renderFirst;  // a whole frame first, then a second frame end
  } const cases[] = {
      {"scanline hider, no world begin", 0, false},
      {"ray-traced hider, no world begin", 1, false},
      {"second frame end after a rendered frame", 0, true},
  };
  const float P[12] = {0, 0, 5, 1, 0, 5, 1, 1, 5, 0, 1, 5};
  const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.renderFirst) {
      Describe("", 1);
      ASSERT_EQ(TR_RiFrameEnd(world), 0);
    } else {
      TR_RiFrameBegin(world, 1);
      TR_RiFormat(world, 64, 48, 1.0f);
      world->bucketSize[0] = world->bucketSize[1] = 16.0f;
      world->hider = c.hider;
      TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    }
    scanlinetest::Printed().clear();
    sDelivered = 0;
    EXPECT_EQ(TR_RiFrameEnd(world), 2);
    EXPECT_EQ(sDelivered.load(), 0);
    EXPECT_NE(scanlinetest::Printed().find("ERROR: The frame ends without a world block"), std::string::npos)
        << scanlinetest::Printed();
    EXPECT_EQ(world->objects->count, 0);
    EXPECT_EQ(world->buckets, nullptr);

    Describe("", 2);
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    sDelivered = 0;
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    EXPECT_EQ(sDelivered.load(), 12);
  }
}

TEST_F(Frame, FrameBufferThatCannotBeMadeStillFreesTheFrame) {
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 1500000, 1, 1.0f);
  TR_RiWorldBegin(world);
  float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  float N[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
  ASSERT_EQ(world->objects->count, 1);
  EXPECT_EQ(TR_RiFrameEnd(world), 2);
  EXPECT_NE(scanlinetest::Printed().find("Could not allocate frame buffer"), std::string::npos);
  EXPECT_EQ(sDelivered.load(), 0);
  EXPECT_EQ(world->objects->count, 0);
  EXPECT_EQ(world->attributes->count, 0);
  EXPECT_EQ(world->attributes->lock, nullptr);
  EXPECT_EQ(world->perFrameLock, nullptr);
  EXPECT_EQ(world->buckets, nullptr);
  EXPECT_EQ(world->textureCache, nullptr);
}

TEST_F(Frame, WorldEndRendersOnlyWhenNotFrameDriven) {
  Describe("", 1);
  EXPECT_EQ(TR_RiWorldEnd(world), 0);  // frame driven: nothing happens
  EXPECT_EQ(sDelivered.load(), 0);
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  EXPECT_EQ(sDelivered.load(), 12);
}

TEST_F(Frame, ColourFileOfTheWorldEndPathReportsThatNothingWasSaved) {
  Describe(folder.File("out.exr"), 1);
  world->frameDriven = 0;
  EXPECT_EQ(TR_RiWorldEnd(world), TR_FRAME_SAVE_FAILED);
}

// The host learns why through its error slot, as it does of a tile file
// that cannot be made: the render node renders a light's depth map as a
// frame of its own, and used to fail it without a reason.
TEST_F(Frame, DepthFileThatCannotBeWrittenGivesTheSaveResult) {
  folder.WriteFile("plain", "a file");
  struct Case {
    std::string path, why;
  } const cases[] = {
      {folder.File("missing/depth.z"), "No such file or directory"},
      {folder.File("plain/depth.z"), "Not a directory"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.path);
    scanlinetest::Printed().clear();
    sThreadError.clear();
    Describe(c.path, 1);
    world->displayMode = 2;
    world->hostFuncs.threadError = KeepThreadError;
    EXPECT_EQ(TR_RiFrameEnd(world), TR_FRAME_SAVE_FAILED);
    world->hostFuncs.threadError = nullptr;
    EXPECT_NE(scanlinetest::Printed().find("Could not save file"), std::string::npos);
    EXPECT_EQ(sThreadError, "cannot write the depth map " + c.path + ": " + c.why);
  }

  Describe(folder.File("depth.z"), 1);
  world->displayMode = 2;
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  const std::string written = folder.ReadFile("depth.z");
  EXPECT_EQ(written.rfind("Kesmire Raster Image Format\n", 0), 0u);
  EXPECT_NE(written.find("ImageBounds [0.000000 0.000000 64.000000 48.000000]"), std::string::npos);
}

// A shadow map written onto a full disk opens but is cut off: the frame
// says it was not saved, through both ends of a frame, instead of leaving
// a map that the light's reader refuses later without a word.
TEST_F(Frame, DepthFileCutOffByAFullDiskGivesTheSaveResult) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to stand for a full disk";
  for (bool frameDriven : {true, false}) {
    SCOPED_TRACE(frameDriven ? "frame end" : "world end");
    scanlinetest::Printed().clear();
    sThreadError.clear();
    Describe("/dev/full", 1);
    world->displayMode = 2;
    world->hostFuncs.threadError = KeepThreadError;
    if (frameDriven) {
      EXPECT_EQ(TR_RiFrameEnd(world), TR_FRAME_SAVE_FAILED);
    } else {
      world->frameDriven = 0;
      EXPECT_EQ(TR_RiWorldEnd(world), TR_FRAME_SAVE_FAILED);
    }
    world->hostFuncs.threadError = nullptr;
    EXPECT_NE(scanlinetest::Printed().find("Could not save file"), std::string::npos);
    EXPECT_EQ(sThreadError, "cannot write the depth map /dev/full: No space left on device");
  }
}

// A depth map whose write fails part-way (here: a file-size limit short of
// the map) fails the frame, and the map an earlier render wrote under that
// name stays as it was: it used to be cut off where the limit fell. Two
// lights' maps of names of their own, one of them with a tile file beside
// the map's writes: neither takes the other's bytes. Without the limit the
// same render replaces the map.
TEST_F(Frame, DepthFileThatCannotBeWrittenWholeKeepsTheEarlierMap) {
  struct Case {
    const char* name;
    const char* type;
  } const cases[] = {{"key_lamp.z", "OpenEXR"}, {"fill_lamp.z", "TIFF"}};
  const FileSizeLimits unlimited;
  // A square 5 or 9 units in front of the camera.
  auto render = [this](const std::string& path, const char* type, float depth) {
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, 64, 48, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    TR_RiDisplay(world, path.c_str(), type, "z", nullptr);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    world->numThreads = 2;
    TR_RiWorldBegin(world);
    const float P[12] = {-2, -2, depth, 2, -2, depth, 2, 2, depth, -2, 2, depth};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    world->hostFuncs.threadError = KeepThreadError;
    const int result = TR_RiFrameEnd(world);
    world->hostFuncs.threadError = nullptr;
    return result;
  };
  std::map<std::string, std::string> earlier;
  for (Case const& c : cases) {
    ASSERT_EQ(render(folder.File(c.name), c.type, 5.0f), 0) << c.name;
    earlier[c.name] = folder.ReadFile(c.name);
  }
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    sThreadError.clear();
    struct rlimit small = unlimited.saved;
    small.rlim_cur = 256;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const int result = render(folder.File(c.name), c.type, 9.0f);
    setrlimit(RLIMIT_FSIZE, &unlimited.saved);
    EXPECT_EQ(result, TR_FRAME_SAVE_FAILED);
    EXPECT_EQ(sThreadError, "cannot write the depth map " + folder.File(c.name) + ": File too large");
    EXPECT_TRUE(folder.ReadFile(c.name) == earlier[c.name]) << "the earlier map was damaged";
    EXPECT_EQ(std::vector<std::string>(), PartFiles(folder.Path()));
  }
  for (Case const& c : cases) EXPECT_TRUE(folder.ReadFile(c.name) == earlier[c.name]) << c.name;

  ASSERT_EQ(render(folder.File(cases[1].name), cases[1].type, 9.0f), 0);
  const std::string replaced = folder.ReadFile(cases[1].name);
  EXPECT_EQ(replaced.rfind("Kesmire Raster Image Format\n", 0), 0u);
  EXPECT_EQ(replaced.size(), earlier[cases[1].name].size());
  EXPECT_FALSE(replaced == earlier[cases[1].name]) << "the map of the farther square is the nearer one's";
  EXPECT_EQ(std::vector<std::string>(), PartFiles(folder.Path()));
}

TEST_F(Frame, ShadingPointPrepassWritesAnEmptyPointCloud) {
  Describe("", 1);
  world->isPrepass = 3;
  snprintf(world->pointCloudFile, sizeof(world->pointCloudFile), "%s", folder.File("points.ptc").c_str());
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  EXPECT_EQ(folder.ReadFile("points.ptc"), "TRPTC1.1");
}

// The shading-point pre-pass renders subsurface objects only: binning
// releases the others (vertices freed, no bucket entry) and keeps the
// subsurface ones; the main pass keeps both.
void BinPlainAndSubsurfaceSquares(TR_World* world, int prepass) {
  world->isPrepass = prepass;
  float P[12] = {0, 0, 5, 1, 0, 5, 1, 1, 5, 0, 1, 5};
  float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  TR_RiAttributeBegin(world);
  TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
  TR_RiAttributeEnd(world);
  TR_RiAttributeBegin(world);
  world->attributes->array[world->currentAttribute]->flags |= TR_ATTR_SUBSURFACE;
  TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
  TR_RiAttributeEnd(world);
  ASSERT_EQ(world->objects->count, 2);
  TR_Object* plain = world->objects->array[0];
  TR_Object* scattering = world->objects->array[1];
  ASSERT_NE(plain->primData, nullptr);
  ASSERT_EQ(TR_buckets_makeBuckets(world), 0);
  ASSERT_EQ(TR_objects_prepareFrame(world), 0);
  EXPECT_EQ((plain->flags & TR_OBJ_CULLED) != 0, prepass == 3);
  EXPECT_EQ(plain->primData == nullptr, prepass == 3);
  EXPECT_EQ(plain->refCount > 1, prepass != 3);  // the store's hold and a bucket's
  EXPECT_EQ(scattering->flags & TR_OBJ_CULLED, 0);
  EXPECT_NE(scattering->primData, nullptr);
  EXPECT_GT(scattering->refCount, 1);
  EXPECT_EQ(TR_buckets_dispose(world), 0);
}

TEST_F(Frame, ShadingPointPrepassBinsOnlySubsurfaceObjects) {
  Describe("", 1);
  BinPlainAndSubsurfaceSquares(world, 3);
}

TEST_F(Frame, MainPassBinsPlainAndSubsurfaceObjects) {
  Describe("", 1);
  BinPlainAndSubsurfaceSquares(world, 0);
}

TEST_F(Frame, StatisticsFollowTheHiderAndRayTracing) {
  struct Case {
    int rayAccelerator, displayMode;
    bool scanline, rays, any;
  } const cases[] = {
      {0, 1, true, false, true},
      {2, 1, true, true, true},
      {2, 3, false, false, false},  // no frame buffer: no statistics
  };
  for (const Case& c : cases) {
    scanlinetest::Printed().clear();
    Describe("", 1);
    world->rayAccelerator = c.rayAccelerator;
    world->displayMode = c.displayMode;
    EXPECT_EQ(TR_RiFrameEnd(world), 0);
    const std::string& printed = scanlinetest::Printed();
    EXPECT_EQ(printed.find("Number of REYES objects:            0") != std::string::npos, c.scanline);
    EXPECT_EQ(printed.find("Number of raytracing objects:       0") != std::string::npos, c.rays);
    EXPECT_EQ(printed.find("Number of rays traced:") != std::string::npos, c.rays);
    EXPECT_EQ(printed.find("Number of texture lookups:          0") != std::string::npos, c.any);
  }
}

// Each frame's statistics count that frame's work: the same scene rendered
// again in the same world reports the same counts, on one thread or more.
TEST_F(Frame, StatisticsOfASecondFrameCountOnlyThatFrame) {
  auto statisticLine = [](std::string const& printed, char const* label) {
    const size_t at = printed.find(label);
    return at == std::string::npos ? std::string() : printed.substr(at, printed.find('\n', at) - at);
  };
  for (int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::string first;
    for (int frame = 1; frame <= 3; ++frame) {
      scanlinetest::Printed().clear();
      Describe("", threads);
      scanlinetest::ConstantTree tree(0.5f, 0.25f, 1.0f);
      TR_RiSurfaceShader(world, &tree.tree, 0);
      const float P[12] = {-1, -1, 4, 1, -1, 4, 1, 1, 4, -1, 1, 4};
      const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
      TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
      ASSERT_EQ(TR_RiFrameEnd(world), 0);
      const std::string line = statisticLine(scanlinetest::Printed(), "Number of micropolygons created:");
      ASSERT_FALSE(line.empty());
      if (frame == 1) {
        ASSERT_NE(line, "Number of micropolygons created:    0");
        first = line;
      } else {
        EXPECT_EQ(line, first) << "frame " << frame;
      }
    }
  }
}

TEST(FramePixelMaps, CreatedMapsAreMidGrey) {
  TR_pixMap map{};
  map.bounds = TR_Rect{0, 0, 3, 2};
  map.flags = TR_PIXMAP_COLOR8;
  ASSERT_EQ(TR_pixMap_createPixMap(nullptr, &map, 0), 0);
  EXPECT_EQ(map.rowBytes, 12);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(map.data[i], 128);
  TR_pixMap_destroyPixMap(&map);

  TR_pixMap mip{};
  mip.bounds = TR_Rect{0, 0, 3, 2};
  mip.flags = TR_PIXMAP_MIPMAP_FILE;
  EXPECT_EQ(TR_pixMap_createPixMap(nullptr, &mip, 0), 0);
  EXPECT_EQ(mip.data, nullptr);
}
