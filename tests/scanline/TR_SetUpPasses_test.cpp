// The frame's set-up passes that run on many threads: the numbering of
// repeated corners, and naming shared corners and
// binning a scene, which must give what one thread gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "BMutex.h"
#include "ScanlineTestWorld.h"
#include "TR_Numbering.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Stores.h"
#include "TR_Threads.h"

using scanlinetest::WorldTest;

namespace {

// The numbering a table of `slots` slots gives when it looks each item up
// among the distinct items of its window, one item after the other.
std::vector<uint32_t> windowedNumbers(std::vector<int> const& items, size_t slots, std::vector<uint32_t>* firsts) {
  std::map<int, uint32_t> window;
  std::vector<uint32_t> numbers;
  uint32_t used = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (2 * (window.size() + 1) > slots) window.clear();
    auto found = window.find(items[i]);
    if (found == window.end()) {
      found = window.emplace(items[i], used++).first;
      firsts->push_back(uint32_t(i));
    }
    numbers.push_back(found->second);
  }
  return numbers;
}

TEST(SetUpPasses, RepeatedItemsAreNumberedAsTheWindowedTableNumbersThemOnAnyThreadCount) {
  // Items that repeat soon after (as a mesh's corners do), long after (past
  // a window), runs of one item, and values far apart.
  std::vector<int> items;
  for (int i = 0; i < 30000; ++i) {
    items.push_back(i / 3);
    items.push_back(i / 3 + 1);
    if (i % 97 == 0) items.push_back(i % 11);       // met again long after
    if (i % 1000 == 0) items.insert(items.end(), 50, -7);  // a run of one item
    if (i % 13 == 0) items.push_back(i * 7919);
  }
  struct Case {
    size_t slots;
    bool poorHash;  // every item in one of three hashes: long probes, equal hashes of unequal items
    int threads;
    size_t block;  // items whose hashes are made together
  } const cases[] = {
      {16, false, 1, 1 << 20}, {16, false, 5, 1000},   {1 << 16, false, 1, 1 << 20}, {1 << 16, false, 16, 4099},
      {64, true, 1, 1 << 20},  {64, true, 7, 1 << 20}, {1 << 12, true, 32, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots, " << (c.poorHash ? "poor" : "good") << " hash, "
                                    << c.threads << " threads, blocks of " << c.block);
    std::vector<uint32_t> wantFirsts;
    const std::vector<uint32_t> want = windowedNumbers(items, c.slots, &wantFirsts);
    std::vector<uint32_t> got(items.size(), 12345u);
    std::vector<int> kept;  // each number's item, as the caller keeps it
    std::vector<uint32_t> firsts;
    const uint32_t distinct = TR_numberInWindows(
        items.size(), c.slots, c.threads,
        [&](size_t i) { return c.poorHash ? uint32_t(items[i] % 3 + 3) : uint32_t(items[i]) * 2654435761u; },
        [&](size_t i, uint32_t n) { return items[i] == kept[n]; },
        [&](size_t i, uint32_t n) {
          EXPECT_EQ(n, kept.size());
          kept.push_back(items[i]);
          firsts.push_back(uint32_t(i));
        },
        [&](size_t i) { EXPECT_EQ(got[i], want[i]) << "item " << i << " is followed once it is numbered"; },
        got.data(), c.block);
    EXPECT_EQ(got, want);
    EXPECT_EQ(distinct, uint32_t(wantFirsts.size()));
    EXPECT_EQ(firsts, wantFirsts);
  }
}

// The camera of the pipeline tests: raster x, y are the object's, depth its
// z; 20 x 15 buckets of 16 pixels from the raster's origin.
class SetUpScene : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    TR_Camera* camera = world->camera;
    camera->projection = 2;
    camera->rasterScale = 1;
    camera->xOffset = 0;
    camera->yOffset = -0.5f;
    camera->rasterBounds = TR_Rect{-1000, -1000, 1000, 1000};
    world->gridSize = 256;
    world->sides = 2;
    world->bucketSize[0] = world->bucketSize[1] = 16;
    world->filterWidth[0] = world->filterWidth[1] = 2;
    world->bucketsAcross = 20;
    world->bucketsDown = 15;
    world->bucketsTotal = 300;
    world->buckets = static_cast<TR_Bucket**>(calloc(300, sizeof(TR_Bucket*)));
    world->bucketLock = new BMutex;
  }
  void TearDown() override {
    for (int i = 0; i < world->bucketsTotal; ++i)
      if (world->buckets[i]) TR_buckets_endBucket(world, world->buckets[i]);
    free(world->buckets);
    world->buckets = nullptr;
    delete world->bucketLock;
    world->bucketLock = nullptr;
    WorldTest::TearDown();
  }

  // A polygon of the attribute, corners in grid order, at depth z0 on the
  // left and z1 on the right.
  void Quad(int attribute, float x0, float y0, float x1, float y1, float z0, float z1) {
    TR_Object* object = nullptr;
    ASSERT_EQ(TR_objects_add(world, &object), 0);
    TR_polyCV* cvs = static_cast<TR_polyCV*>(calloc(4, sizeof(TR_polyCV)));
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1}, zs[4] = {z0, z1, z0, z1};
    for (int i = 0; i < 4; ++i) {
      cvs[i].P[0] = xs[i];
      cvs[i].P[1] = ys[i];
      cvs[i].P[2] = zs[i];
      cvs[i].N[2] = -1;
      cvs[i].s = xs[i] * 0.01f;
      cvs[i].t = ys[i] * 0.01f;
    }
    object->primData = cvs;
    object->motionSamples = 1;
    object->flags = TR_OBJ_POLY_DATA | TR_OBJ_KEEP_SMOOTH_NORMAL | TR_OBJ_ALREADY_BEZIER;
    object->boundFunc = TR_polygon_bound;
    object->areaFunc = TR_polygon_area;
    object->splitFunc = TR_polygon_split;
    object->diceFunc = TR_polygon_dice;
    object->attributeIndex = uint32_t(attribute);
  }

  // What the set-up leaves: the corner table, each bucket's objects by
  // their places in the store, and each object's record.
  struct Made {
    std::vector<uint32_t> cornerNumbers;
    std::vector<float> corners;
    std::vector<std::vector<int>> buckets;
    std::vector<float> records;  // bound, depth, references, flags, sampling buckets
    std::vector<size_t> bucketSizes;
    int given = 0, objects = 0;
  };

  // A mesh of small quads of one material, a corner shared by up to four;
  // among them, big quads of a second material of a finer shading rate,
  // which are split to the grid budget, and one out of sight.
  Made SetUpOn(int threads) {
    Current()->shadingRate = 1;
    const int fine = TR_objects_newAttribute(world, world->currentAttribute, nullptr);
    TR_objects_attribute(world, fine)->shadingRate = 0.25f;
    Current()->flags &= ~uint32_t(TR_ATTR_CAN_BE_TRANSPARENT);
    TR_objects_attribute(world, fine)->flags |= TR_ATTR_CAN_BE_TRANSPARENT;
    const int across = 160, down = 80;
    auto depth = [](int column) { return 5 + 0.01f * float(column % 7); };
    for (int row = 0; row < down; ++row)
      for (int column = 0; column < across; ++column) {
        const float x = float(column) * 2 - 160, y = float(row) * 2.5f - 10;
        Quad(world->currentAttribute, x, y, x + 2, y + 2.5f, depth(column), depth(column + 1));
        if ((row * across + column) % 613 == 0) Quad(fine, x, y, x + 30, y + 20, 4.5f, 4.5f);
      }
    // A cluster of specks over a few pixels, more than a bucket sorts in
    // one run, at a few depths: many of equal depth, ordered by address.
    for (int k = 0; k < 70000; ++k) {
      const float x = float(k % 100) * 0.03f + 1, y = float(k / 100) * 0.004f + 1, z = 6 + 0.25f * float(k % 3);
      Quad(k % 5 ? world->currentAttribute : fine, x, y, x + 0.02f, y + 0.003f, z, z);
    }
    Quad(world->currentAttribute, 5000, 5000, 5002, 5002, 5, 5);  // beyond the raster: culled
    world->numThreads = threads;
    const int given = world->objects->count;
    TR_objects_shareCorners(world);
    EXPECT_EQ(TR_objects_prepareFrame(world), 0);
    Made made;
    TR_ObjectStore* store = world->objects;
    made.given = given;
    made.objects = store->count;
    made.cornerNumbers.assign(store->cornerIndices, store->cornerIndices + 4 * store->cornerIndexCount);
    uint32_t highest = 0;
    for (uint32_t n : made.cornerNumbers) highest = std::max(highest, n);
    for (uint32_t n = 0; n <= highest && !made.cornerNumbers.empty(); ++n) {
      float c[11];
      static_assert(sizeof(c) == sizeof(TR_SharedCorner), "a corner is eleven numbers");
      memcpy(c, &store->cornerTable[n], sizeof(c));
      made.corners.insert(made.corners.end(), c, c + 11);
    }
    std::map<TR_Object const*, int> places;
    for (int i = 0; i < store->count; ++i) {
      TR_Object const* o = store->array[i];
      places[o] = i;
      TR_SampleHolders const* h = store->array.Holders(o);
      made.records.insert(made.records.end(),
                          {o->screenRect.left, o->screenRect.top, o->screenRect.right, o->screenRect.bottom,
                           o->sortDepth, float(o->refCount), float(o->flags), float(h->remaining), float(h->c0),
                           float(h->c1), float(h->r0), float(h->r1)});
    }
    for (int b = 0; b < world->bucketsTotal; ++b) {
      made.buckets.emplace_back();
      TR_Bucket const* bucket = world->buckets[b];
      if (!bucket) continue;
      for (int k = 0; k < bucket->count; ++k) made.buckets.back().push_back(places[bucket->objects[k]]);
      made.bucketSizes.push_back(size_t(bucket->count));
      // Each list is already in the order the bucket's render takes.
      std::vector<TR_Object*> order(bucket->objects, bucket->objects + bucket->count);
      std::sort(order.begin(), order.end(),
                [this](TR_Object const* a, TR_Object const* c) { return TR_ObjectCompare(world, a, c); });
      EXPECT_TRUE(std::equal(order.begin(), order.end(), bucket->objects)) << "bucket " << b;
      EXPECT_EQ(bucket->ordered, bucket->count >= 2 ? 1 : 0) << "bucket " << b;
    }
    return made;
  }
};

TEST_F(SetUpScene, NamingSharedCornersAndBinningGiveOnManyThreadsWhatOneGives) {
  const Made one = SetUpOn(1);
  // The scene is what it is meant to be: its corners shared, big quads
  // split, buckets holding the mesh and the halves side by side.
  EXPECT_LT(one.corners.size() / 11, one.cornerNumbers.size());
  ASSERT_GT(one.cornerNumbers.size(), 12u);
  EXPECT_EQ(one.cornerNumbers[4 * 2 + 0], one.cornerNumbers[4 * 0 + 1]);  // the mesh's first two quads meet
  EXPECT_GT(one.objects, one.given);
  size_t entered = 0, split = 0;
  for (auto const& bucket : one.buckets) {
    entered += bucket.size();
    for (int place : bucket) split += place >= one.given ? 1 : 0;
  }
  EXPECT_GT(entered, size_t(160 * 80 / 4));
  EXPECT_GT(split, 100u);
  EXPECT_GT(*std::max_element(one.bucketSizes.begin(), one.bucketSizes.end()), size_t(70000));
  TearDown();
  SetUp();
  const Made many = SetUpOn(8);
  EXPECT_EQ(many.given, one.given);
  EXPECT_EQ(many.objects, one.objects);
  EXPECT_EQ(many.cornerNumbers, one.cornerNumbers);
  ASSERT_EQ(many.corners.size(), one.corners.size());
  EXPECT_EQ(memcmp(many.corners.data(), one.corners.data(), one.corners.size() * sizeof(float)), 0);
  EXPECT_EQ(many.buckets, one.buckets);
  ASSERT_EQ(many.records.size(), one.records.size());
  EXPECT_EQ(memcmp(many.records.data(), one.records.data(), one.records.size() * sizeof(float)), 0);
}

}  // namespace
