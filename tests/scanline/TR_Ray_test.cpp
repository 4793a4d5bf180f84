// Ray-traceable object base defaults and the world's ray structures.

#include <gtest/gtest.h>

#include "ScanlineTestWorld.h"
#include "TR_Ray.h"

using scanlinetest::WorldTest;

namespace {

// A primitive that overrides only what every primitive must.
class BoxOnly : public TRAX_Intersectable {
 public:
  BoxOnly(float const minimum[3], float const maximum[3]) : fBox(minimum, maximum) {}
  TRAX_AABox boundingBox() const override { return fBox; }
  // Never reports a hit: the tests below reach the base class's defaults through boundingBox()
  // alone.
  bool rayIntersect(TRAX_RayIntersection&) const override { return false; }

 private:
  TRAX_AABox fBox;
};

TEST(Intersectable, BaseDefaultsComeFromTheBoundingBox) {
  const float minimum[3] = {-1, 2, 0}, maximum[3] = {1, 5, 4};
  BoxOnly object(minimum, maximum);
  TRAX_Vector2 extent{0, 0};
  // Axis 1 is y, so the interval is the box's 2 to 5: the low end lands in extent.x, the high end
  // in extent.y.
  object.boundingInterval(1, extent);
  EXPECT_FLOAT_EQ(extent.x, 2.0f);
  EXPECT_FLOAT_EQ(extent.y, 5.0f);
  object.boundingInterval(2, extent);
  EXPECT_FLOAT_EQ(extent.y, 4.0f);
  EXPECT_FALSE(object.isTriangle());
  EXPECT_FALSE(object.isPipe());
  EXPECT_FALSE(object.isSphere());
  EXPECT_FALSE(object.isQuad());
  EXPECT_FALSE(object.isPoly());

  // Each case is held against the object's box, (-1, 2, 0) to (1, 5, 4). The third misses on x
  // alone, 1.001 against 1, while its y and z ranges overlap.
  struct Case {
    float minimum[3], maximum[3];
    bool overlaps;
  } cases[] = {
      {{0, 0, 0}, {1, 3, 1}, true},
      {{1, 5, 4}, {2, 6, 5}, true},  // touching corners
      {{1.001f, 0, 0}, {2, 3, 1}, false},
      {{-5, -5, -5}, {5, 5, 5}, true},
  };
  for (Case const& c : cases) EXPECT_EQ(object.boxIntersect(TRAX_AABox(c.minimum, c.maximum)), c.overlaps);
  // A default-made box is empty and overlaps nothing, not even a box with volume.
  EXPECT_FALSE(object.boxIntersect(TRAX_AABox()));
}

TEST(AABox, KeepsHalfSizesThenTheCentre) {
  const float minimum[3] = {0, 0, 0}, maximum[3] = {2, 4, 6};
  TRAX_AABox box(minimum, maximum);
  // Half of 4 - 0 along y; the centre's z below is halfway from 0 to 6.
  EXPECT_FLOAT_EQ(box.halfSize[1], 2.0f);
  EXPECT_FLOAT_EQ(box.centre[2], 3.0f);
  EXPECT_FALSE(box.empty);
  EXPECT_FALSE(TRAX_AABox().boxIntersect(TRAX_AABox()));
}

class RayWorld : public WorldTest {};

TEST_F(RayWorld, AWorldHasARayCacheAndNoPrimitivesYet) {
  // Asserted, not expected, because the next line dereferences the cache.
  ASSERT_NE(world->rayCache, nullptr);
  EXPECT_EQ(world->rayCache->Capacity(), 1000u);
  // Inside out, low ends above high ones: the first point merged in would replace both.
  float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
  TR_TRAX_createTriangles(world, bounds);
  EXPECT_EQ(world->numRayPrimitives, 0u);
  TR_TRAX_clearTriangles(world);
  EXPECT_EQ(world->rayPrimitives, nullptr);
  EXPECT_EQ(TR_fopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(TR_fopen("/nonexistent/file", "rb"), nullptr);
}

}  // namespace
