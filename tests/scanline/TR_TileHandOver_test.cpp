// A bucket handed over to the tile file: whatever way the tile writer
// fails, the frame fails with the writer's reason instead of going on with a
// hole in its picture.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EFIMemoryBitmap.h"
#include "EFITiledWriter.h"
#include "TR_Threads.h"
#include "TR_World.h"

namespace {

// A writer that fails as told: by throwing, or by reporting a failure.
class FailingWriter : public EFITiledWriter {
 public:
  enum Way { kWrites, kThrowsLibraryError, kThrowsOther, kReportsFailure };
  explicit FailingWriter(Way way) : EFITiledWriter("exr", 8, 8, 4, 4), fWay(way) {}
  void WriteTile(unsigned, unsigned, EFImage&, std::vector<void*>*) override {
    ++fTiles;
    if (fWay == kThrowsLibraryError) throw std::runtime_error("tile refused by the library");
    if (fWay == kThrowsOther) throw 7;
  }
  std::string Failure() const override {
    return fWay == kReportsFailure ? "cannot write /frames/t.exr: No space left on device" : "";
  }
  int fTiles = 0;

 private:
  Way fWay;
};

TEST(TileHandOver, AFailingTileWriterFailsTheFrameWithItsReason) {
  const struct {
    FailingWriter::Way way;
    int result;
    const char* reason;
  } cases[] = {
      {FailingWriter::kWrites, 0, ""},
      {FailingWriter::kThrowsLibraryError, 1, "cannot write a tile of the tile file: tile refused by the library"},
      {FailingWriter::kThrowsOther, 1, "cannot write a tile of the tile file: unknown error"},
      {FailingWriter::kReportsFailure, 1, "cannot write /frames/t.exr: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::unique_ptr<TR_World> world(new TR_World);
    world->displayType = 2;  // a file
    world->displayFormat = 1;  // OpenEXR
    world->displayMode = 1;  // colour: the tile file is the picture
    world->bucketSize[0] = world->bucketSize[1] = 4;
    world->bucketX = 4;
    world->bucketY = 0;
    std::vector<float> bucket(4 * 4 * 4, 0.5f);
    world->floatBucketBuffer = bucket.data();
    TR_ThreadControl control;
    std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(4, 4));
    FailingWriter writer(c.way);
    control.tileWriter = &writer;
    control.tileBitmap = tile.get();
    control.running = 1;
    world->threadControl = &control;

    EXPECT_EQ(c.result, TR_platform_sendBucket_private(world.get()));
    EXPECT_EQ(1, writer.fTiles);
    EXPECT_EQ(c.result != 0, control.threadFailed != 0);
    EXPECT_EQ(std::string(c.reason), control.errorText);
    world->floatBucketBuffer = nullptr;
    world->threadControl = nullptr;
  }
}

}  // namespace
