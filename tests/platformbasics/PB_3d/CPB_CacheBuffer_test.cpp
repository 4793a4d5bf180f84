/*
 * Checks the set of working arrays that a cache buffer owns: how they are sized, trimmed and
 * passed from one buffer to another. Alloc creates the arrays and sets their counts, Compress cuts
 * the storage down to those counts, and CopyCache followed by Release moves the arrays without
 * copying their contents. Until Alloc has run, the array pointers are null.
 */
#include <gtest/gtest.h>

#include "CPB_CacheBuffer.h"

namespace {

TEST(CPB_CacheBuffer, AllocSizesEveryArrayWithZeroes) {
  CPB_CacheBuffer c;
  EXPECT_EQ(nullptr, c.transformed);
  EXPECT_FALSE(c.Compress()) << "no arrays yet";
  ASSERT_TRUE(c.Alloc(10, 20, 5));
  const struct {
    const char* name;
    int count;
    int got;
  } cases[] = {{"transformed", 10, c.transformed->mCount}, {"projected", 10, c.projected->mCount},
               {"envUV", 20, c.envUV->mCount},             {"litColors", 20, c.litColors->mCount},
               {"lightCache", 20, c.lightCache->mCount},   {"textureUV", 5, c.textureUV->mCount}};
  for (const auto& k : cases) EXPECT_EQ(k.count, k.got) << k.name;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0.0f, c.lightCache->mData[i]);
  EXPECT_EQ(0.0f, c.projected->mData[9].z);
  EXPECT_EQ(nullptr, c.spareArray);

  // More normals than vertices, fewer later: the arrays only grow in count
  // as asked and keep their storage.
  ASSERT_TRUE(c.Alloc(3, 1, 0));
  EXPECT_EQ(3, c.transformed->mCount);
  // Sized by the larger of the first two arguments: max(3, 1) is 3, just as max(10, 20) gave 20
  // above.
  EXPECT_EQ(3, c.litColors->mCount);
  EXPECT_EQ(10, c.transformed->mCapacity);
  EXPECT_FALSE(c.Alloc(0x80000000u, 0, 0)) << "beyond a signed count";
}

TEST(CPB_CacheBuffer, CompressTrimsToTheCounts) {
  CPB_CacheBuffer c;
  ASSERT_TRUE(c.Alloc(10, 20, 5));
  ASSERT_TRUE(c.Alloc(2, 3, 0));
  ASSERT_TRUE(c.Compress());
  EXPECT_EQ(2, c.transformed->mCapacity);
  EXPECT_EQ(3, c.envUV->mCapacity);
  EXPECT_EQ(0, c.textureUV->mCapacity);
  // A count of zero leaves no storage at all, while the array object itself stays.
  EXPECT_EQ(nullptr, c.textureUV->mData);
  float fixed[4];
  c.lightCache->SetExternal(fixed, 2, 4);
  EXPECT_FALSE(c.Compress()) << "external storage is never reallocated";
}

TEST(CPB_CacheBuffer, HandOverMovesTheArraysOnce) {
  // Run under the leak checker: the arrays are freed exactly once.
  CPB_CacheBuffer current;
  CPB_Point3d verts[3] = {};
  current.vertices = verts;
  current.vertexCount = 3;
  current.renderMode = 7;
  ASSERT_TRUE(current.Alloc(3, 3, 3));
  // Kept to prove by address that the same array object changes hands, not a copy of it.
  CPB_Array<CPB_Point3d>* arrays = current.transformed;

  CPB_CacheBuffer* saved = current.NewCache();
  ASSERT_NE(nullptr, saved);
  EXPECT_EQ(nullptr, saved->transformed);
  // Copy first, then release: Release clears the source's pointers and counts, so the other order
  // would hand over nothing. Without the Release both buffers would own the same arrays.
  saved->CopyCache(&current);
  current.Release();
  EXPECT_EQ(nullptr, current.transformed);
  EXPECT_EQ(0u, current.vertexCount);
  EXPECT_EQ(arrays, saved->transformed);
  EXPECT_EQ(verts, saved->vertices);
  EXPECT_EQ(7, saved->renderMode);

  // And back: the context's buffer owns them again.
  current.Free();
  current.CopyCache(saved);
  saved->Release();
  delete saved;  // frees nothing
  EXPECT_EQ(arrays, current.transformed);
  EXPECT_EQ(3, current.transformed->mCount);
}

}  // namespace
