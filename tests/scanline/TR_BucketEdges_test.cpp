// Whole renders whose pictures do not depend on how the frame is cut into
// buckets or shared out over threads: a flat card over half the picture
// keeps its colour block by block for every pixel filter, filter width and
// sample count, in pictures no multiple of the bucket size, with buckets
// that are not square or larger than the picture; a card moving over the
// shutter covers each column for its worked share of the open time; and
// the depth pyramid skips nothing that shows through motion blur or depth
// of field.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConstantTree.h"
#include "FrameCapture.h"
#include "ScanlineTestWorld.h"
#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_Shading.h"

using scanlinetest::WorldTest;

namespace {

const float kFacing[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};

// How a frame is rendered: picture size, bucket size, samples and filter
// across and down, and threads.
struct Cut {
  int width, height;
  float bucketX, bucketY;
  int samplesX, samplesY;
  int filter;
  float filterX, filterY;
  int threads;
};

std::string Describe(const Cut& c) {
  char text[200];
  snprintf(text, sizeof text, "%d x %d, buckets %g x %g, samples %d x %d, filter %d of %g x %g, %d threads", c.width,
           c.height, c.bucketX, c.bucketY, c.samplesX, c.samplesY, c.filter, c.filterX, c.filterY, c.threads);
  return text;
}

class BucketEdges : public WorldTest {
 protected:
  // Begins a frame cut as asked, with a 90 degree camera looking down +z.
  void Begin(const Cut& c) {
    TearDown();
    SetUp();
    world->hostFuncs.drawBucket = FrameCapture::Collect;
    FrameCapture::Start(c.width, c.height);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, c.width, c.height, 1.0f);
    world->bucketSize[0] = c.bucketX;
    world->bucketSize[1] = c.bucketY;
    TR_RiPixelSamples(world, float(c.samplesX), float(c.samplesY));
    TR_RiPixelFilter(world, c.filter, c.filterX, c.filterY);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    world->numThreads = c.threads;
    TR_RiWorldBegin(world);
  }

  // A card of colour (0.5, 0.25, 1) over the left half of the picture, or
  // over its upper half; seen through a lens of f-stop, focal length and
  // focal distance when one is given.
  std::vector<uint8_t> HalfCard(const Cut& c, bool upper, const float* lens = nullptr) {
    Begin(c);
    if (lens) TR_RiDepthOfField(world, lens[0], lens[1], lens[2]);
    scanlinetest::ConstantTree tree(0.5f, 0.25f, 1.0f);
    TR_RiSurfaceShader(world, &tree.tree, 0);
    const float left[12] = {-40, -40, 5, 0, -40, 5, 0, 40, 5, -40, 40, 5};
    const float above[12] = {-40, 0, 5, 40, 0, 5, 40, 40, 5, -40, 40, 5};
    TR_RiPolygon(world, 4, "P", upper ? above : left, "N", kFacing, nullptr);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << Describe(c) << scanlinetest::Printed();
    return FrameCapture::Image();
  }
};

// Every pixel of the card's side, a filter's reach and a pixel away from
// its edge, is the card's colour, and every pixel of the other side is
// empty; the same bytes come with buckets larger than the picture and with
// several threads.
TEST_F(BucketEdges, AFlatCardOverHalfThePictureKeepsItsColourWhateverTheCut) {
  const Cut cuts[] = {
      {37, 23, 16, 16, 1, 1, 1, 1, 1, 1},  {37, 23, 16, 16, 3, 3, 1, 0, 0, 1},  {37, 23, 16, 16, 3, 3, 2, 3, 3, 1},
      {37, 23, 16, 16, 2, 2, 3, 7, 7, 1},  {37, 23, 16, 16, 3, 3, 4, 2, 2, 1},  {37, 23, 16, 16, 2, 2, 5, 3, 3, 1},
      {37, 23, 16, 5, 3, 2, 4, 0, 3, 1},   {37, 23, 5, 16, 2, 3, 5, 3, 0, 1},   {37, 23, 7, 3, 5, 7, 3, 2, 1, 1},
      {37, 23, 1, 32, 2, 2, 2, 1, 5, 1},   {37, 23, 16, 16, 16, 1, 3, 3, 3, 1}, {37, 23, 8, 8, 16, 16, 2, 1, 1, 1},
      {17, 100, 3, 3, 1, 4, 1, 1, 1, 1},   {64, 48, 16, 16, 8, 8, 1, 2, 2, 1},
  };
  for (const Cut& cut : cuts)
    for (bool upper : {false, true}) {
      SCOPED_TRACE(Describe(cut) + (upper ? ", card above" : ", card left"));
      const std::vector<uint8_t> picture = HalfCard(cut, upper);
      const double middle = (upper ? cut.height : cut.width) / 2.0;
      const double reach = std::max(cut.filterX, cut.filterY) + 1;
      int wrong = 0;
      for (int y = 0; y < cut.height; ++y)
        for (int x = 0; x < cut.width; ++x) {
          const int along = upper ? y : x;
          if (std::abs(along + 0.5 - middle) < reach + 0.5) continue;
          const bool card = along + 0.5 < middle;
          const int want[4] = {card ? 255 : 0, card ? 64 : 0, card ? 128 : 0, card ? 255 : 0};
          uint8_t const* p = &picture[size_t(y * cut.width + x) * 4];
          for (int k = 0; k < 4; ++k)
            if (std::abs(p[k] - want[k]) > 1) {
              if (++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << ", " << y << " is " << int(p[0]) << " " << int(p[1]) << " "
                              << int(p[2]) << " " << int(p[3]);
              break;
            }
        }
      EXPECT_EQ(wrong, 0);
      Cut whole = cut;
      whole.bucketX = whole.bucketY = 256;
      EXPECT_TRUE(HalfCard(whole, upper) == picture) << "in one bucket larger than the picture";
      Cut shared = cut;
      shared.threads = 5;
      EXPECT_TRUE(HalfCard(shared, upper) == picture) << "on five threads";
    }
}

// A picture of one pixel, one column or one row, in buckets of one pixel
// or of many, is the same whatever the cut.
TEST_F(BucketEdges, PicturesOfOnePixelAcrossOrDownAreTheSameInAnyBuckets) {
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}};
  for (auto const& size : sizes)
    for (int samples : {1, 3}) {
      const Cut one{size[0], size[1], 1, 1, samples, samples, 2, 2, 2, 1};
      SCOPED_TRACE(Describe(one));
      const std::vector<uint8_t> picture = HalfCard(one, false);
      for (float bucket : {3.0f, 16.0f, 256.0f}) {
        Cut other = one;
        other.bucketX = other.bucketY = bucket;
        EXPECT_TRUE(HalfCard(other, false) == picture) << "buckets of " << bucket;
      }
    }
}

// Whether two pictures of the frame have the same bytes in each block of
// 8 x 8 pixels, reporting the first blocks that differ.
bool SameBlocks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
  int differ = 0;
  for (int by = 0; by < height; by += 8)
    for (int bx = 0; bx < width; bx += 8) {
      bool same = true;
      for (int y = by; y < std::min(by + 8, height); ++y)
        same = same && std::memcmp(&a[size_t(y * width + bx) * 4], &b[size_t(y * width + bx) * 4],
                                   size_t(std::min(8, width - bx)) * 4) == 0;
      if (!same && ++differ <= 3) ADD_FAILURE() << "block at " << bx << ", " << by << " differs";
    }
  return differ == 0;
}

// A lens no render can draw through (no opening, a negative one or one of
// no number, focused at its own focal length, an opening too small for
// floats) renders each card as the pinhole camera does.
TEST_F(BucketEdges, ALensNoRenderCanDrawThroughGivesThePinholePicture) {
  const float lenses[][3] = {{0, 1, 3}, {-2, 1, 3}, {NAN, 1, 3}, {2, 1, 1}, {1e-45f, 1, 3}};
  const Cut cut{40, 24, 16, 16, 2, 2, 2, 1, 1, 2};
  for (bool upper : {false, true}) {
    const std::vector<uint8_t> pinhole = HalfCard(cut, upper);
    for (auto const& lens : lenses) {
      SCOPED_TRACE(testing::Message() << (upper ? "card above" : "card left") << ", f-stop " << lens[0]
                                      << ", focal length " << lens[1] << ", focal distance " << lens[2]);
      EXPECT_TRUE(SameBlocks(HalfCard(cut, upper, lens), pinhole, cut.width, cut.height));
    }
  }
  // A lens that can blur does blur the card's edge.
  const float blurring[3] = {1, 1, 3};
  EXPECT_FALSE(HalfCard(cut, false, blurring) == HalfCard(cut, false));
}

// A crop window of no width or no height, or one given the wrong way
// round, crops nothing: every bucket of the frame is rendered and handed
// to the host (none keeps the capture's 0xEE bytes) and the picture of two
// cards of their own colours is, block by block, the uncropped one.
TEST_F(BucketEdges, ACropWindowOfNoWidthOrHeightRendersTheWholePicture) {
  auto twoCards = [&](const Cut& cut, const float* crop) {
    Begin(cut);
    if (crop) TR_RiCropWindow(world, crop[0], crop[1], crop[2], crop[3]);
    scanlinetest::ConstantTree red(1.0f, 0.0f, 0.0f), blue(0.0f, 0.25f, 1.0f);
    const float left[12] = {-40, -40, 5, 0, -40, 5, 0, 40, 5, -40, 40, 5};
    const float corner[12] = {1, 1, 4, 3, 1, 4, 3, 3, 4, 1, 3, 4};
    TR_RiSurfaceShader(world, &red.tree, 0);
    TR_RiPolygon(world, 4, "P", left, "N", kFacing, nullptr);
    TR_RiSurfaceShader(world, &blue.tree, 0);
    TR_RiPolygon(world, 4, "P", corner, "N", kFacing, nullptr);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    return FrameCapture::Image();
  };
  // x min, x max, y min, y max as fractions of the picture.
  const float crops[][4] = {{0, 0, 0, 1},    {0.5f, 0.5f, 0, 1}, {1, 1, 0, 1},        {0, 1, 0.3f, 0.3f},
                            {0, 1, 1, 1},    {0, 0, 0, 0},       {0.75f, 0.25f, 0, 1}, {0, 1, 0.8f, 0.2f}};
  for (const Cut& cut : {Cut{40, 24, 16, 16, 2, 2, 2, 1, 1, 1}, Cut{40, 24, 8, 8, 1, 1, 1, 1, 1, 3}}) {
    SCOPED_TRACE(Describe(cut));
    const std::vector<uint8_t> whole = twoCards(cut, nullptr);
    ASSERT_EQ(std::count(whole.begin(), whole.end(), uint8_t(0xEE)), 0);
    for (auto const& crop : crops) {
      SCOPED_TRACE(testing::Message() << "crop " << crop[0] << " to " << crop[1] << " across, " << crop[2] << " to "
                                      << crop[3] << " down");
      const std::vector<uint8_t> picture = twoCards(cut, crop);
      EXPECT_TRUE(SameBlocks(picture, whole, cut.width, cut.height));
    }
  }
}

class MovingCard : public BucketEdges {
 protected:
  // A tall white card 4 units wide at depth 5 moving 2 units to the right
  // over the motion block, seen through a shutter from open to close;
  // with depth of field when fStop is below 100000.
  std::vector<uint8_t> Render(int samples, int threads, float open, float close, float fStop = 100000.0f) {
    Begin(Cut{64, 48, 16, 16, samples, samples, 1, 1, 1, threads});
    TR_RiShutter(world, open, close);
    if (fStop < 100000.0f) TR_RiDepthOfField(world, fStop, 1.0f, 3.0f);
    scanlinetest::ConstantTree tree(1, 1, 1);
    TR_RiSurfaceShader(world, &tree.tree, 0);
    const float start[12] = {-2, -20, 5, 2, -20, 5, 2, 20, 5, -2, 20, 5};
    const float end[12] = {0, -20, 5, 4, -20, 5, 4, 20, 5, 0, 20, 5};
    TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
    TR_RiPolygon(world, 4, "P", start, "N", kFacing, nullptr);
    TR_RiPolygon(world, 4, "P", end, "N", kFacing, nullptr);
    TR_RiMotionEnd(world);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    return FrameCapture::Image();
  }
  static double ColumnAlpha(const std::vector<uint8_t>& picture, int x) {
    double sum = 0;
    for (int y = 0; y < 48; ++y) sum += picture[size_t(y * 64 + x) * 4 + 3] / 255.0;
    return sum / 48;
  }
};

// A point of the card's path is covered for the share of the open shutter
// during which the card lies over it: a ramp up from the card's first left
// edge, full between its edges' paths, a ramp down to its last right edge.
TEST_F(MovingCard, CoversEachColumnForItsShareOfTheOpenShutter) {
  struct Shutter {
    float open, close;
  } const shutters[] = {{0, 1}, {0.5f, 1}};
  for (const Shutter& s : shutters)
    for (int samples : {2, 4, 6})
      for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "shutter " << s.open << " to " << s.close << ", " << samples
                                        << " samples, " << threads << " threads");
        const std::vector<uint8_t> picture = Render(samples, threads, s.open, s.close);
        // The card's left edge runs from l0 to l1 while the shutter is open.
        const double l0 = -2 + 2 * s.open, l1 = -2 + 2 * s.close;
        for (int x = 0; x < 64; ++x) {
          const double X = (x + 0.5 - 32) * 5.0 / 32.0;  // the column's middle at depth 5
          const double fromLeft = std::clamp((X - l0) / (l1 - l0), 0.0, 1.0);
          const double fromRight = std::clamp((l1 + 4 - X) / (l1 - l0), 0.0, 1.0);
          const double want = std::min(fromLeft, fromRight);
          EXPECT_NEAR(ColumnAlpha(picture, x), want, 0.12) << "column " << x;
        }
      }
}

// A shutter that opens and closes at one time shows the card where that
// time puts it, sharp; one given closing first spans the same times as the
// other way round and smears the card over the same columns.
TEST_F(MovingCard, AShutterOfNoLengthOrGivenBackwardsShowsTheTimesItSpans) {
  struct Shutter {
    float open, close;
  } const shutters[] = {{0.5f, 0.5f}, {0, 0}, {1, 1}, {1, 0.5f}, {0.75f, 0.25f}};
  for (const Shutter& s : shutters)
    for (int samples : {2, 3}) {
      SCOPED_TRACE(testing::Message() << "shutter " << s.open << " to " << s.close << ", " << samples << " samples");
      const std::vector<uint8_t> picture = Render(samples, 2, s.open, s.close);
      const double first = std::min(s.open, s.close), last = std::max(s.open, s.close);
      const double l0 = -2 + 2 * first, l1 = -2 + 2 * last;
      for (int x = 0; x < 64; ++x) {
        const double X = (x + 0.5 - 32) * 5.0 / 32.0;  // the column's middle at depth 5
        double want;
        if (l1 == l0) {
          // Sharp: a column more than a pixel from an edge is full or empty.
          if (std::fabs(X - l0) < 0.3 || std::fabs(X - l0 - 4) < 0.3) continue;
          want = X > l0 && X < l0 + 4 ? 1.0 : 0.0;
          EXPECT_NEAR(ColumnAlpha(picture, x), want, 0.01) << "column " << x;
        } else {
          want = std::min(std::clamp((X - l0) / (l1 - l0), 0.0, 1.0), std::clamp((l1 + 4 - X) / (l1 - l0), 0.0, 1.0));
          EXPECT_NEAR(ColumnAlpha(picture, x), want, 0.12) << "column " << x;
        }
      }
    }
}

// Depth of field spreads the moving card but keeps its coverage: each row
// adds up to the card's width, 25.6 pixels, and the bytes do not depend on
// the thread count.
TEST_F(MovingCard, KeepsItsCoverageThroughDepthOfFieldOnAnyThreads) {
  for (int samples : {2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << samples << " samples");
    const std::vector<uint8_t> picture = Render(samples, 1, 0, 1, 1.0f);
    for (int y : {5, 24, 40}) {
      double sum = 0;
      for (int x = 0; x < 64; ++x) sum += picture[size_t(y * 64 + x) * 4 + 3] / 255.0;
      EXPECT_NEAR(sum, 25.6, 1.5) << "row " << y;
    }
    EXPECT_TRUE(Render(samples, 3, 0, 1, 1.0f) == picture) << "on three threads";
  }
}

// Blue strips behind a red card, still or moving, sharp or blurred by depth
// of field: the depth pyramid leaves the picture byte for byte as it is
// without one.
TEST_F(BucketEdges, OcclusionCullingKeepsWhatShowsThroughMotionBlurAndDepthOfField) {
  auto render = [&](bool cull, bool moving, float fStop, int samples) {
    Begin(Cut{64, 48, 16, 16, samples, samples, 1, 1, 1, 1});
    if (fStop < 100000.0f) TR_RiDepthOfField(world, fStop, 1.0f, 3.0f);
    world->occlusionCulling = cull ? 1 : 0;
    scanlinetest::ConstantTree red(1, 0, 0), blue(0, 0, 1);
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &red.tree, 0);
    const float card[12] = {-1.5f, -1.5f, 3, 1.5f, -1.5f, 3, 1.5f, 1.5f, 3, -1.5f, 1.5f, 3};
    TR_RiPolygon(world, 4, "P", card, "N", kFacing, nullptr);
    TR_RiAttributeEnd(world);
    TR_RiAttributeBegin(world);
    TR_RiSurfaceShader(world, &blue.tree, 0);
    for (int k = 0; k < 6; ++k) {
      const float x = -4 + 1.3f * float(k);
      const float start[12] = {x, -1, 6, x + 1, -1, 6, x + 1, 1, 6, x, 1, 6};
      const float end[12] = {x + 1.5f, -1, 6, x + 2.5f, -1, 6, x + 2.5f, 1, 6, x + 1.5f, 1, 6};
      if (moving) {
        TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
        TR_RiPolygon(world, 4, "P", start, "N", kFacing, nullptr);
        TR_RiPolygon(world, 4, "P", end, "N", kFacing, nullptr);
        TR_RiMotionEnd(world);
      } else {
        TR_RiPolygon(world, 4, "P", start, "N", kFacing, nullptr);
      }
    }
    TR_RiAttributeEnd(world);
    EXPECT_EQ(TR_RiFrameEnd(world), 0) << scanlinetest::Printed();
    return FrameCapture::Image();
  };
  for (bool moving : {false, true})
    for (float fStop : {100000.0f, 1.0f})
      for (int samples : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "moving " << moving << ", f-stop " << fStop << ", " << samples
                                        << " samples");
        const std::vector<uint8_t> plain = render(false, moving, fStop, samples);
        int blue = 0;
        for (size_t i = 0; i < plain.size(); i += 4) blue += plain[i] > 60;
        EXPECT_GT(blue, 20) << "the strips show beside the card";
        EXPECT_TRUE(render(true, moving, fStop, samples) == plain);
      }
}

}  // namespace
