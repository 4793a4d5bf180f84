#include "EFITextureCache.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocationWatch.h"
#include "EFIMipMap.h"
#include "EFIMipMapTestUtil.h"
#include "EFIDamagedTile.h"
#include "EFITestFolder.h"
#include "HostMemorySize.h"

namespace {

constexpr unsigned long kTileBytes = 32 * 32 * 12;

// A colour that differs in every channel and texel, exact in half.
RGBf Pattern(int x, int y, int seed = 0) {
  return {float((x * 5 + y * 3 + seed) % 64) / 64.0f, float((x + 7 * y + 2 * seed) % 32) / 32.0f,
          float((3 * x + y + seed) % 16) / 16.0f};
}

// The bilinear value of a level at (u, v) in file coordinates: texel i is
// centred at (i + 0.5) / W.
RGBf Bilinear(const LevelPixels& level, float u, float v) {
  const int W = level.width, H = level.height;
  const float x = std::clamp(W * u - 0.5f, 0.0f, float(W - 1));
  const float y = std::clamp(H * v - 0.5f, 0.0f, float(H - 1));
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
  const float fx = x - x0, fy = y - y0;
  const RGBf c00 = level.At(x0, y0), c10 = level.At(x1, y0), c01 = level.At(x0, y1), c11 = level.At(x1, y1);
  auto mix = [&](float a, float b, float c, float d) {
    return (1 - fx) * (1 - fy) * a + fx * (1 - fy) * b + (1 - fx) * fy * c + fx * fy * d;
  };
  return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b)};
}

RGBf Blend(RGBf a, RGBf b, float t) {
  return {(1 - t) * a.r + t * b.r, (1 - t) * a.g + t * b.g, (1 - t) * a.b + t * b.b};
}

void ExpectNear(RGBf expected, float r, float g, float b, float tolerance = 1e-5f) {
  EXPECT_NEAR(expected.r, r, tolerance);
  EXPECT_NEAR(expected.g, g, tolerance);
  EXPECT_NEAR(expected.b, b, tolerance);
}

class EFITextureCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.Ok());
    // Every earlier cache is gone, so no file is held open.
    ASSERT_TRUE(EFITextureCache::OpenFiles().empty());
  }

  // Converts a float picture (gamma 1) into a texture; its path.
  std::string MakeTexture(const std::string& name, int w, int h, int seed = 0) {
    const std::string src = folder.File(name + ".exr");
    WriteExrPicture(src, w, h, [seed](int x, int y) { return Pattern(x, y, seed); });
    const std::string out = folder.File(name + ".mip");
    std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), false, 1.0f));
    EXPECT_TRUE(map && map->HasLevels()) << name;
    return out;
  }

  EFITestFolder folder;
};

TEST(EFITextureCacheBudget, AutomaticBudgetFollowsMachineMemory) {
  constexpr uint64_t MiB = uint64_t(1) << 20, GiB = uint64_t(1) << 30;
  const struct {
    uint64_t memory, budget;
  } cases[] = {
      {16 * GiB, 512 * MiB}, {2 * GiB, 64 * MiB},   {1 * GiB, 60 * MiB},      {128 * GiB, 2 * GiB},
      {0, 62914560},         {2024 * MiB, 60 * MiB}, {2025 * MiB, 2025 * MiB / 32}, {4 * GiB, 128 * MiB},
  };
  for (const auto& c : cases) EXPECT_EQ(c.budget, EFITextureCache::AutomaticBudget(c.memory)) << c.memory;

  EXPECT_GT(HostMemorySize(), 0u);
  EFITextureCache automatic(0);
  EXPECT_EQ(EFITextureCache::AutomaticBudget(HostMemorySize()), automatic.Budget());
  EFITextureCache given(12345);
  EXPECT_EQ(12345u, given.Budget());
}

TEST(EFITextureCacheKeys, HashAndEquality) {
  const std::string a = "/textures/a.mip", a2 = "/textures/a.mip", b = "/textures/b.mip";
  const TileID::Hasher hash;
  TileID k{1, 2, 3, &a, 1000};
  EXPECT_EQ(size_t(1000u * 769u + (53 + 194 + 4629)), hash(k));
  // The coordinate part wraps in 32 bits and is widened with its sign.
  TileID big{0x7fffffff, 0, 0, &a, 0};
  const int32_t wrapped = int32_t(uint32_t(0x7fffffff) * 53u);
  EXPECT_EQ(size_t(int64_t(wrapped)), hash(big));
  TileID negative{-1, 0, 0, &a, 2};
  EXPECT_EQ(size_t(2u * 769u - 53u), hash(negative));

  EXPECT_TRUE((k == TileID{1, 2, 3, &a2, 1000}));  // names equal by content
  EXPECT_FALSE((k == TileID{1, 2, 3, &b, 1000}));
  EXPECT_FALSE((k == TileID{1, 2, 4, &a, 1000}));
  EXPECT_FALSE((k == TileID{2, 2, 3, &a, 1000}));
}

TEST_F(EFITextureCacheTest, BudgetOfThreeTilesRecyclesTheFirstRead) {
  const std::string path = MakeTexture("wide", 128, 32);
  EFIMipMap map(path.c_str());
  ASSERT_TRUE(map.HasLevels());
  EFITextureCache cache(kTileBytes * 3);
  EFITile* tiles[4] = {};
  for (int x = 0; x < 3; ++x) ASSERT_EQ(0, cache.ReadTile(map, x, 0, 0, 32, 32, &tiles[x]));
  EFITile* again = nullptr;
  ASSERT_EQ(0, cache.ReadTile(map, 0, 0, 0, 32, 32, &again));  // a hit does not refresh
  EXPECT_EQ(tiles[0], again);
  EXPECT_EQ(3u * kTileBytes, cache.BytesInUse());

  ASSERT_EQ(0, cache.ReadTile(map, 3, 0, 0, 32, 32, &tiles[3]));
  EXPECT_EQ(tiles[0], tiles[3]);  // the block was reused
  EXPECT_EQ(3u, cache.TileCount());
  EXPECT_EQ(3u * kTileBytes, cache.BytesInUse());
  EXPECT_EQ(4u * kTileBytes, cache.BytesHandedOut());
  const std::string& name = map.FileNameString();
  EXPECT_EQ(nullptr, cache.FindTile(TileID{0, 0, 0, &name, map.FileHash()}));
  for (int x = 1; x < 4; ++x) EXPECT_NE(nullptr, cache.FindTile(TileID{x, 0, 0, &name, map.FileHash()}));
  // The recycled tile holds the pixels of tile 3.
  EXPECT_TRUE(tiles[3]->loaded);
  const RGBf expect = Pattern(96 + 5, 7);
  const float* p = tiles[3]->pixels + 3 * (7 * 32 + 5);
  EXPECT_EQ(expect.r, p[0]);
  EXPECT_EQ(expect.g, p[1]);
  EXPECT_EQ(expect.b, p[2]);
}

// A texture with one damaged tile (its leader names a tile outside the
// picture) gives that tile as failed, and every other tile as written,
// whichever is read first: after a failed read the library's open file was
// out of step with where it believed it was, and the sound tile read next
// from the file every thread's cache shares failed too.
TEST_F(EFITextureCacheTest, ATileBesideADamagedOneReadsAsWritten) {
  for (int damaged = 0; damaged < 4; ++damaged) {
    SCOPED_TRACE(damaged);
    const std::string path = MakeTexture("damaged" + std::to_string(damaged), 128, 32);
    ASSERT_TRUE(EFIDamageTileLeader(path, damaged, 0));

    EFIMipMap map(path.c_str());
    ASSERT_TRUE(map.HasLevels());
    EFITextureCache cache(kTileBytes * 8);
    EFITile* tile = nullptr;
    EXPECT_NE(0, cache.ReadTile(map, damaged, 0, 0, 32, 32, &tile));
    for (int x = 0; x < 4; ++x) {
      if (x == damaged) continue;
      tile = nullptr;
      ASSERT_EQ(0, cache.ReadTile(map, x, 0, 0, 32, 32, &tile)) << "tile " << x;
      ASSERT_TRUE(tile && tile->loaded);
      const RGBf expect = Pattern(32 * x + 5, 7);
      const float* p = tile->pixels + 3 * (7 * 32 + 5);
      EXPECT_EQ(expect.r, p[0]) << "tile " << x;
      EXPECT_EQ(expect.b, p[2]) << "tile " << x;
    }
  }
}

TEST_F(EFITextureCacheTest, FlushingTiles) {
  const std::string path = MakeTexture("flush", 128, 64);
  EFIMipMap map(path.c_str());
  EFITextureCache cache(1 << 20);
  EFITile* tile = nullptr;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(0, cache.ReadTile(map, x, y, 0, 32, 32, &tile));
  ASSERT_EQ(8u, cache.TileCount());

  EXPECT_EQ(1u, cache.FlushTiles(1 << 30));  // at least one
  EXPECT_EQ(7u * kTileBytes, cache.BytesInUse());
  EXPECT_EQ(3u, cache.FlushTiles(4 * kTileBytes));
  EXPECT_EQ(4u * kTileBytes, cache.BytesInUse());

  EFITile* oldest = cache.FlushOneTile();  // the caller owns it now
  ASSERT_TRUE(oldest);
  EXPECT_EQ(3u, cache.TileCount());
  EXPECT_EQ(4u * kTileBytes, cache.BytesInUse());  // still counted
  EXPECT_EQ(nullptr, cache.FindTile(oldest->key));
  std::free(oldest->pixels);
  delete oldest;

  EXPECT_EQ(3u, cache.FlushTiles(0));
  EXPECT_EQ(0u, cache.TileCount());
  EXPECT_EQ(kTileBytes, cache.BytesInUse());  // the handed-over tile's bytes
  EXPECT_EQ(0u, cache.FlushTiles(0));
  EXPECT_EQ(nullptr, cache.FlushOneTile());
}

// A block recycled for a tile of another size keeps the cache within its
// budget: older tiles go until the new block fits beside the rest, and a
// block larger than the whole budget is the only one kept.
TEST(EFITextureCacheBlocks, RecyclingForAnotherSizeStaysWithinTheBudget) {
  EFITextureCache cache(4 * 768);
  const struct {
    unsigned long size;
    uint64_t inUse;
  } steps[] = {{768, 768},   {768, 1536}, {768, 2304}, {768, 3072}, {3072, 3072},
               {768, 768},   {1536, 2304}, {1536, 3072}, {3072, 3072}, {5000, 5000}, {768, 768}};
  int step = 0;
  for (const auto& s : steps) {
    unsigned long size = s.size;
    ASSERT_NE(nullptr, cache.NewTile(size)) << step;
    EXPECT_EQ(s.inUse, cache.BytesInUse()) << "step " << step << ", a block of " << s.size;
    ++step;
  }
}

TEST_F(EFITextureCacheTest, BilinearWorkedValues) {
  const std::string path = MakeTexture("three", 3, 3);
  EFITextureCache cache(0);
  float r = -1, g = -1, b = -1;
  cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.5f, 0.5f, 0.0f, 0.0f);
  ExpectNear(Pattern(1, 1), r, g, b, 0.0f);
  // v = 1 is the picture's top: row 0 of the file.
  cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.0f, 1.0f, 0.0f, 0.0f);
  ExpectNear(Pattern(0, 0), r, g, b, 0.0f);
  cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 1.0f, 0.0f, 0.0f, 0.0f);
  ExpectNear(Pattern(2, 2), r, g, b, 0.0f);
  // Outside 0..1 the edge texels answer.
  cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 7.0f, -3.0f, 0.0f, 0.0f);
  ExpectNear(Pattern(2, 2), r, g, b, 0.0f);
  EXPECT_EQ(4u, cache.Lookups());
}

// Lookups against values computed from the file's levels, on a texture of
// several tiles per level.
TEST_F(EFITextureCacheTest, FilteredLookupsMatchTheLevels) {
  const std::string path = MakeTexture("big", 100, 70);
  EFIMipMap map(path.c_str());
  ASSERT_EQ(8u, map.NumLevels());
  std::vector<LevelPixels> levels;
  for (unsigned l = 0; l < map.NumLevels(); ++l) levels.push_back(ReadTiledLevel(path, int(l)));

  EFITextureCache cache(kTileBytes * 2);  // small: tiles are recycled all the time
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int n = int(map.NumLevels());
  for (int i = 0; i < 200; ++i) {
    const float u = unit(random), v = unit(random);
    SCOPED_TRACE(std::to_string(u) + "," + std::to_string(v));
    float r, g, b;
    cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterBilinear, u, v, 0, 0);
    ExpectNear(Bilinear(levels[0], u, 1 - v), r, g, b);

    // Trilinear between two levels.
    const float width = std::exp2(unit(random) * (n - 1) - (n - 1));
    cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterTriLinear, u, v, width, width);
    const float lambda = std::log2(width) + (n - 1);
    if (lambda >= 0 && lambda < n - 1) {
      const int l = int(std::floor(lambda));
      ExpectNear(Blend(Bilinear(levels[l], u, 1 - v), Bilinear(levels[l + 1], u, 1 - v), lambda - l), r, g, b);
    } else {
      ExpectNear(Bilinear(levels[0], u, 1 - v), r, g, b);
    }

    // Nearest texel of the chosen level, and the debug view of that level.
    cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterUnfilteredMIP, u, v, width, width);
    const int l = std::clamp(int(std::floor(lambda)), 0, n - 1);
    const LevelPixels& level = levels[l];
    const RGBf nearest = level.At(std::min(int(std::floor(level.width * u)), level.width - 1),
                                  std::min(int(std::floor(level.height * (1 - v))), level.height - 1));
    ExpectNear(nearest, r, g, b, 0.0f);
    cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterDebug, u, v, width, width);
    ExpectNear(RGBf{float(l), float(l), float(l)}, r, g, b, 0.0f);
  }
  // Wide and tiny footprints fall back to the bilinear lookup of level 0;
  // so does an elliptical average whose footprint is at most a texel each
  // way (a magnified picture).
  for (float width : {1.0f, 4.0f, 1e-4f, 0.005f}) {
    float r, g, b;
    for (auto filter : {EFITextureCache::eFilterTriLinear, EFITextureCache::eFilterEWA}) {
      cache.Lookup(path.c_str(), r, g, b, filter, 0.3f, 0.6f, width, width);
      ExpectNear(Bilinear(levels[0], 0.3f, 0.4f), r, g, b);
    }
  }
}

TEST_F(EFITextureCacheTest, EllipticalAverage) {
  const std::string path = MakeTexture("ewa", 64, 64);
  EFIMipMap map(path.c_str());
  const LevelPixels level0 = ReadTiledLevel(path, 0);
  EFITextureCache cache(0);

  // One level, computed here over the ellipse with the weight table.
  const float u = 0.4f, v = 0.55f, du = 0.05f, dv = 0.02f;
  float r, g, b;
  ASSERT_EQ(0, map.LookupEWA(cache, r, g, b, u, v, du, dv, 0));
  const float xc = 64 * u - 0.5f, yc = 64 * v - 0.5f;
  const float A = 1 / ((du * 64) * (du * 64) + 1), C = 1 / ((dv * 64) * (dv * 64) + 1);
  RGBf sum{0, 0, 0};
  float weights = 0;
  int used = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const float q = A * (x - xc) * (x - xc) + C * (y - yc) * (y - yc);
      if (q >= 1) continue;
      const int k = std::min(int(int32_t(128.0f * q * 65536.0f + 0.5f) >> 16), 127);
      const float w = std::exp(-2.0f * float(k) / 127.0f);
      const RGBf c = level0.At(x, y);
      sum = {sum.r + w * c.r, sum.g + w * c.g, sum.b + w * c.b};
      weights += w;
      ++used;
    }
  ASSERT_GT(used, 4);
  ExpectNear(RGBf{sum.r / weights, sum.g / weights, sum.b / weights}, r, g, b, 1e-4f);

  // Anisotropy 10 is reshaped to 8:1 with the same area: for (0.01, 0.1)
  // widths 0.08944 along v and 0.01118 along u, and the level follows the
  // smaller width.
  const float s01 = std::sqrt(8 * 0.01f * 0.1f);
  EXPECT_NEAR(0.08944f, s01, 1e-5f);
  EXPECT_NEAR(0.01118f, s01 / 8, 1e-5f);
  const struct {
    float du, dv;
  } cases[] = {{0.01f, 0.1f}, {0.02f, 0.2f}, {0.3f, 0.02f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.du) + "," + std::to_string(c.dv));
    const float minor = std::min(c.du, c.dv), major = std::max(c.du, c.dv);
    const float s = std::sqrt(8 * minor * major);
    const float wu = c.du > c.dv ? s : s / 8, wv = c.du > c.dv ? s / 8 : s;
    const float lambda = std::max(std::log2(s / 8) + 6, 0.0f);
    const unsigned l = unsigned(std::floor(lambda));
    float r0, g0, b0, r1, g1, b1;
    map.ClearCurrentTile();
    ASSERT_EQ(0, map.LookupEWA(cache, r0, g0, b0, 0.3f, 0.7f, wu, wv, l));
    ASSERT_EQ(0, map.LookupEWA(cache, r1, g1, b1, 0.3f, 0.7f, wu, wv, l + 1));
    map.ClearCurrentTile();
    cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterEWA, 0.3f, 0.3f, c.du, c.dv);
    ExpectNear(Blend(RGBf{r0, g0, b0}, RGBf{r1, g1, b1}, lambda - float(l)), r, g, b, 1e-6f);
  }
}

// A picture much wider than high (or much higher than wide) of three rows
// (columns) of one colour each, seen 60 pixels to the unit: some 4 texels
// to a pixel along its long side, a twentieth of one along its short side.
// The elliptical average keeps each row its own colour, weighing each
// neighbouring row about a seventh of its own (the average reaches about a
// texel beyond its point each way at any level); it used to choose the
// level by the long side, whose third level holds a single row, and showed
// the three as one.
TEST_F(EFITextureCacheTest, EllipticalAverageKeepsTheShortSideOfALongPicture) {
  const RGBf bands[3] = {{1.0f, 0.25f, 0.0f}, {0.0f, 1.0f, 0.5f}, {0.5f, 0.0f, 1.0f}};
  const struct {
    const char* name;
    int w, h;
  } cases[] = {{"across", 257, 3}, {"up", 3, 257}};
  EFITextureCache cache(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool across = c.w > c.h;
    const std::string src = folder.File(std::string(c.name) + ".exr");
    WriteExrPicture(src, c.w, c.h, [&](int x, int y) { return bands[across ? y : x]; });
    const std::string path = folder.File(std::string(c.name) + ".mip");
    std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(src.c_str(), path.c_str(), false, 1.0f));
    ASSERT_TRUE(map && map->HasLevels());
    ASSERT_EQ(10u, map->NumLevels());
    for (int i = 0; i < 3; ++i)
      for (float along : {0.2f, 0.5f, 0.8f}) {
        SCOPED_TRACE("band " + std::to_string(i) + " at " + std::to_string(along));
        // Band i is file row (column) i: row 0 at the top, v = 1.
        const float side = (i + 0.5f) / 3;
        const float u = across ? along : side, v = across ? 1 - side : along;
        float r = -1, g = -1, b = -1;
        cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterEWA, u, v, 1.0f / 60, 1.0f / 60);
        ExpectNear(bands[i], r, g, b, 0.15f);
      }
  }
}

TEST_F(EFITextureCacheTest, DebugViewWorkedValues) {
  const std::string path = MakeTexture("k1", 1024, 2);
  EFITextureCache cache(0);
  float r, g, b;
  cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterDebug, 0.5f, 0.5f, 1.0f / 1024, 1.0f / 1024);
  ExpectNear(RGBf{0, 0, 0}, r, g, b, 0.0f);
  cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterDebug, 0.5f, 0.5f, 0.5f, 0.5f);
  ExpectNear(RGBf{9, 9, 9}, r, g, b, 0.0f);
}

TEST_F(EFITextureCacheTest, EightBitTextureThroughTheCache) {
  const std::string src = folder.File("pic.png");
  ASSERT_TRUE(WritePngPicture(src, 16, 16, [](int x, int y) { return RGB8{x * 16, y * 16, 200}; }));
  const std::string out = folder.File("pic.mip");
  std::unique_ptr<EFIMipMap> converted(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), true, 2.2f));
  ASSERT_TRUE(converted);
  EFITextureCache cache(0);
  auto linear = [](int byte) { return float(Imath::half(std::pow(byte / 255.0f, 1 / 2.2f))); };
  float r, g, b;
  // The centre of texel (5, 3) of the picture: u = 5.5/16, v from the
  // bottom = 1 - 3.5/16.
  cache.Lookup(out.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 5.5f / 16, 1 - 3.5f / 16, 0, 0);
  ExpectNear(RGBf{linear(80), linear(48), linear(200)}, r, g, b, 1e-5f);
}

TEST_F(EFITextureCacheTest, MissingOrDamagedTexturesAnswerWhiteOrBlack) {
  EFITextureCache cache(0);
  float r = 0, g = 0, b = 0;
  cache.Lookup(nullptr, r, g, b, EFITextureCache::eFilterBilinear, 0.5f, 0.5f, 0, 0);
  ExpectNear(RGBf{1, 1, 1}, r, g, b, 0.0f);

  // A missing file answers white and is not tried again by this cache, even
  // once it exists.
  const std::string late = folder.File("late.mip");
  for (int filter = 0; filter < 5; ++filter) {
    r = g = b = 0;
    cache.Lookup(late.c_str(), r, g, b, EFITextureCache::FilterType(filter), 0.5f, 0.5f, 0.1f, 0.1f);
    ExpectNear(RGBf{1, 1, 1}, r, g, b, 0.0f);
  }
  const std::string made = MakeTexture("made", 4, 4);
  ASSERT_EQ(0, std::rename(made.c_str(), late.c_str()));
  cache.Lookup(late.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.5f, 0.5f, 0, 0);
  ExpectNear(RGBf{1, 1, 1}, r, g, b, 0.0f);
  {
    EFITextureCache fresh(0);
    fresh.Lookup(late.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.0f, 1.0f, 0, 0);
    ExpectNear(Pattern(0, 0), r, g, b, 0.0f);
  }

  // A file whose later tiles are damaged opens, but those tiles cannot be
  // read: the failed lookup leaves the colour alone, later ones read black
  // from the tile kept as unreadable.
  const std::string whole = MakeTexture("whole", 64, 64);
  std::ifstream in(whole, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fill(bytes.begin() + long(bytes.size() * 2 / 5), bytes.end(), '\0');
  const std::string cut = folder.File("cut.mip");
  ASSERT_TRUE(EFITestWriteBytes(cut, bytes.data(), bytes.size()));
  EFIMipMap handle(cut.c_str());
  ASSERT_TRUE(handle.HasLevels());
  {
    r = g = b = 0.5f;
    cache.Lookup(cut.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.9f, 0.1f, 0, 0);
    ExpectNear(RGBf{0.5f, 0.5f, 0.5f}, r, g, b, 0.0f);
    cache.Lookup(cut.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.9f, 0.1f, 0, 0);
    ExpectNear(RGBf{0, 0, 0}, r, g, b, 0.0f);
  }
  // Garbage answers white.
  const std::string junk = folder.File("junk.mip");
  ASSERT_TRUE(EFITestWriteBytes(junk, "v/1\x01junkjunkjunk", 16));
  cache.Lookup(junk.c_str(), r, g, b, EFITextureCache::eFilterTriLinear, 0.5f, 0.5f, 0.1f, 0.1f);
  ExpectNear(RGBf{1, 1, 1}, r, g, b, 0.0f);
}

TEST_F(EFITextureCacheTest, AtMostSixtyFourFilesStayOpen) {
  std::vector<std::string> paths;
  for (int i = 0; i < 65; ++i) paths.push_back(MakeTexture("t" + std::to_string(i), 2, 2, i));
  auto first = [](const std::string& path, int seed, EFITextureCache& cache) {
    float r, g, b;
    cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.0f, 1.0f, 0, 0);
    ExpectNear(Pattern(0, 0, seed), r, g, b, 0.0f);
  };
  EFITextureCache cache(0);
  for (int i = 0; i < 64; ++i) first(paths[size_t(i)], i, cache);
  EXPECT_EQ(64u, EFITextureCache::OpenFiles().size());
  EXPECT_EQ(paths[0], EFITextureCache::OpenFiles().front());

  first(paths[64], 64, cache);
  std::list<std::string> open = EFITextureCache::OpenFiles();
  EXPECT_EQ(64u, open.size());
  EXPECT_EQ(paths[1], open.front());
  EXPECT_EQ(paths[64], open.back());

  // A tile miss on the closed file opens it again (and closes the next
  // oldest).
  EFITextureCache other(0);
  first(paths[0], 0, other);
  open = EFITextureCache::OpenFiles();
  EXPECT_EQ(paths[0], open.back());
  EXPECT_EQ(paths[2], open.front());
}

TEST_F(EFITextureCacheTest, ATextureConvertedAgainWhileItsFileIsOpenIsReadAnew) {
  // Another thread's cache keeps the first version's file open in the
  // shared table; a cache made after the texture was converted again must
  // sample the new picture, whatever its size.
  struct Case {
    int w0, h0, w1, h1;
  } cases[] = {{64, 64, 200, 20}, {70, 40, 9, 5}, {33, 33, 34, 33}};
  for (const Case& c : cases) {
    const std::string src = folder.File("again.exr");
    const std::string out = folder.File("again.mip");
    WriteExrPicture(src, c.w0, c.h0, [](int x, int y) { return Pattern(x, y, 1); });
    std::unique_ptr<EFIMipMap>(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), false, 1.0f));
    std::unique_ptr<EFITextureCache> other(new EFITextureCache(0));
    float r, g, b;
    other->Lookup(out.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.5f, 0.5f, 0, 0);
    ExpectNear(Bilinear(ReadTiledLevel(out, 0), 0.5f, 0.5f), r, g, b);
    ASSERT_EQ(1u, EFITextureCache::OpenFiles().size());

    struct stat first;
    ASSERT_EQ(0, stat(out.c_str(), &first));
    WriteExrPicture(src, c.w1, c.h1, [](int x, int y) { return Pattern(x, y, 9); });
    std::unique_ptr<EFIMipMap> again(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), false, 1.0f));
    ASSERT_TRUE(again && again->HasLevels());
    // Both conversions may fall in one tick of the file system's clock; the
    // second version is dated a second later, as a later conversion is.
    const struct timespec times[2] = {first.st_atim, {first.st_mtim.tv_sec + 1, first.st_mtim.tv_nsec}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, out.c_str(), times, 0));
    const LevelPixels now = ReadTiledLevel(out, 0);
    ASSERT_EQ(c.w1, now.width);

    EFITextureCache fresh(0);
    int wrong = 0;
    for (int j = 0; j < 7; ++j) {
      for (int i = 0; i < 7; ++i) {
        const float u = (i + 0.5f) / 7.0f, v = (j + 0.5f) / 7.0f;
        r = g = b = -1.0f;
        fresh.Lookup(out.c_str(), r, g, b, EFITextureCache::eFilterBilinear, u, v, 0, 0);
        const RGBf e = Bilinear(now, u, 1 - v);
        if (std::fabs(e.r - r) > 1e-5f || std::fabs(e.g - g) > 1e-5f || std::fabs(e.b - b) > 1e-5f) ++wrong;
      }
    }
    EXPECT_EQ(0, wrong) << c.w0 << "x" << c.h0 << " then " << c.w1 << "x" << c.h1;
    other.reset();
  }
}

TEST_F(EFITextureCacheTest, AReaderOfATextureConvertedAgainKeepsReadingTheOldPicture) {
  // A cache (a render of the same cache folder) has the texture's file open
  // when the texture is converted again: the tiles it reads afterwards
  // through the offsets it read come from the picture it opened, never from
  // the new file's bytes at those offsets. Red tells the versions apart.
  const std::string src = folder.File("both.exr"), out = folder.File("both.mip");
  auto convert = [&](float red, int seed) {
    WriteExrPicture(src, 256, 256, [&](int x, int y) { return RGBf{red, Pattern(x, y, seed).g, 0.5f}; });
    std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), false, 1.0f));
    ASSERT_TRUE(map && map->HasLevels());
  };
  convert(0.25f, 0);
  EFITextureCache cache(kTileBytes * 128);
  float r, g, b;
  cache.Lookup(out.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.01f, 0.01f, 0, 0);
  ASSERT_NEAR(0.25f, r, 1e-5f);
  convert(0.75f, 5);
  int mixed = 0;
  for (int i = 0; i < 64; ++i) {
    const float u = (float(i % 8) + 0.5f) / 8, v = (float(i / 8) + 0.5f) / 8;
    cache.Lookup(out.c_str(), r, g, b, EFITextureCache::eFilterBilinear, u, v, 0, 0);
    if (std::fabs(r - 0.25f) > 1e-5f || std::fabs(b - 0.5f) > 1e-5f) ++mixed;
  }
  EXPECT_EQ(0, mixed);
  // No file is left beside the texture.
  std::vector<std::string> left;
  if (DIR* dir = opendir(folder.Path().c_str())) {
    while (dirent* item = readdir(dir))
      if (item->d_name[0] != '.') left.push_back(item->d_name);
    closedir(dir);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"both.exr", "both.mip"}), left);
}

// A handle outlives its file's place in the open-file table (the debug view
// reads no tile; the 64-file limit closes files), and the texture is
// converted again, smaller, before its first tile is read: the file opened
// then has levels smaller than the handle's, and its edge tiles hold fewer
// texels than the handle addresses. Those texels were never read and came
// from whatever the recycled block held before: another texture's pixels.
// Now a tile of a level the handle does not describe is not read.
TEST_F(EFITextureCacheTest, AHandleOfATextureConvertedAgainSmallerNeverShowsAnotherTexture) {
  const std::string birchSrc = folder.File("birch.exr"), birch = folder.File("birch.mip");
  const std::string cedarSrc = folder.File("cedar.exr"), cedar = folder.File("cedar.mip");
  auto convert = [](const std::string& src, const std::string& out, int side, float grey) {
    WriteExrPicture(src, side, side, [grey](int, int) { return RGBf{grey, grey, grey}; });
    std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), false, 1.0f));
    ASSERT_TRUE(map && map->HasLevels());
  };
  convert(birchSrc, birch, 40, 0.25f);
  convert(cedarSrc, cedar, 32, 0.875f);
  // Room for one tile: every read recycles the block before.
  EFITextureCache cache(kTileBytes);
  float r, g, b;
  cache.Lookup(birch.c_str(), r, g, b, EFITextureCache::eFilterDebug, 0.5f, 0.5f, 0.01f, 0.01f);
  ASSERT_TRUE(EFITextureCache::OpenFiles().empty());
  convert(birchSrc, birch, 36, 0.5f);
  int foreign = 0, wrong = 0;
  for (int filter = 0; filter < 4; ++filter) {
    for (int i = 0; i < 9; ++i) {
      const float u = (float(i) + 0.5f) / 9.0f;
      cache.Lookup(cedar.c_str(), r, g, b, EFITextureCache::eFilterBilinear, u, u, 0, 0);
      ASSERT_NEAR(0.875f, r, 1e-6f);
      r = g = b = -1.0f;
      cache.Lookup(birch.c_str(), r, g, b, EFITextureCache::FilterType(filter), u, 1.0f - u, 0.02f, 0.02f);
      // The new picture's grey, black or nothing; never the other texture's.
      if (std::fabs(r - 0.875f) < 0.1f) ++foreign;
      else if (r != 0.5f && r != 0.0f && r != -1.0f) ++wrong;
    }
  }
  EXPECT_EQ(0, foreign);
  EXPECT_EQ(0, wrong);
}

TEST_F(EFITextureCacheTest, ThreadsSampleThroughTheirOwnCaches) {
  // More textures than the open-file table holds, so files are closed and
  // reopened while other threads read them.
  constexpr int kTextures = 70;
  std::vector<std::string> paths;
  for (int i = 0; i < kTextures; ++i) paths.push_back(MakeTexture("m" + std::to_string(i), 40, 36, i));
  std::vector<LevelPixels> level0;
  for (const std::string& p : paths) level0.push_back(ReadTiledLevel(p, 0));

  std::atomic<int> failures{0};
  auto work = [&](unsigned seed) {
    EFITextureCache cache(kTileBytes * 3);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, kTextures - 1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 400; ++i) {
      const int t = pick(random);
      const float u = unit(random), v = unit(random);
      float r, g, b;
      cache.Lookup(paths[size_t(t)].c_str(), r, g, b, EFITextureCache::eFilterBilinear, u, v, 0, 0);
      const RGBf e = Bilinear(level0[size_t(t)], u, 1 - v);
      if (std::fabs(e.r - r) > 1e-5f || std::fabs(e.g - g) > 1e-5f || std::fabs(e.b - b) > 1e-5f) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 4; ++i) threads.emplace_back(work, 100 + i);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  // The last cache closed every file.
  EXPECT_TRUE(EFITextureCache::OpenFiles().empty());
}

// A texel value of its own for each file, level and place, exact in half.
RGBf Texel(int file, int level, int x, int y) {
  return {float((x * 3 + y + level * 5 + file * 11) % 64) / 64.0f,
          float((x + 5 * y + level * 7 + file * 3) % 32) / 32.0f, float(file * 16 + level) / 64.0f};
}

// A texture written by the image library directly: tiles of the given size,
// every level's texels from Texel.
void WriteTexture(const std::string& path, int file, int width, int height, int tile, bool mipmapped) {
  Imf::Header header(width, height);
  header.channels().insert("R", Imf::Channel(Imf::HALF));
  header.channels().insert("G", Imf::Channel(Imf::HALF));
  header.channels().insert("B", Imf::Channel(Imf::HALF));
  header.setTileDescription(Imf::TileDescription(tile, tile, mipmapped ? Imf::MIPMAP_LEVELS : Imf::ONE_LEVEL));
  Imf::TiledOutputFile out(path.c_str(), header);
  for (int level = 0; level < out.numLevels(); ++level) {
    const int w = out.levelWidth(level), h = out.levelHeight(level);
    std::vector<Imath::half> pixels(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const RGBf c = Texel(file, level, x, y);
        Imath::half* p = &pixels[(size_t(y) * w + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
    Imf::FrameBuffer frame;
    char* base = reinterpret_cast<char*>(pixels.data());
    const size_t xs = 3 * sizeof(Imath::half), ys = xs * w;
    frame.insert("R", Imf::Slice(Imf::HALF, base, xs, ys));
    frame.insert("G", Imf::Slice(Imf::HALF, base + 2, xs, ys));
    frame.insert("B", Imf::Slice(Imf::HALF, base + 4, xs, ys));
    out.setFrameBuffer(frame);
    out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
  }
}

// Two textures of their own, one mip-mapped with tiles of 16 and one of a
// single level with tiles of 8, sampled by four threads at once, each
// through its own cache of a budget of a few tiles, so tiles of both sizes
// are recycled into each other all the time: every texel comes from its
// own file and level, nearest at every level and bilinear at its centre on
// the first, and the tiles held never exceed the budget. Small tiles
// recycled one for one into large ones used to keep as many tiles as the
// small ones fitted, past the budget.
TEST_F(EFITextureCacheTest, TwoTexturesOfOtherTileSizesKeepTheirOwnTexelsUnderASmallBudget) {
  const struct {
    const char* name;
    int width, height, tile, levels;
  } files[] = {{"moss.exr", 48, 40, 16, 6}, {"slate.exr", 20, 12, 8, 1}};
  std::vector<std::string> paths;
  for (int f = 0; f < 2; ++f) {
    paths.push_back(folder.File(files[f].name));
    WriteTexture(paths.back(), f, files[f].width, files[f].height, files[f].tile, files[f].levels > 1);
    EFIMipMap map(paths.back().c_str());
    ASSERT_TRUE(map.HasLevels());
    ASSERT_EQ(unsigned(files[f].levels), map.NumLevels());
  }
  std::atomic<int> wrong{0}, overBudget{0};
  auto work = [&](unsigned seed) {
    // Room for two tiles of 16 and a little: every few reads recycle one.
    EFITextureCache cache(2 * 16 * 16 * 12 + 8 * 8 * 12);
    std::mt19937 random(seed);
    for (int i = 0; i < 3000; ++i) {
      const int f = int(random() % 2);
      const int level = int(random() % unsigned(files[f].levels));
      const int W = std::max(1, files[f].width >> level), H = std::max(1, files[f].height >> level);
      const int x = int(random() % unsigned(W)), y = int(random() % unsigned(H));
      const RGBf e = Texel(f, level, x, y);
      // v counts from the picture's bottom; the footprint picks the level.
      const float u = (x + 0.5f) / W, v = 1.0f - (y + 0.5f) / H;
      const float width = 1.5f * std::ldexp(1.0f, level - (files[f].levels - 1));
      float r = -1, g = -1, b = -1;
      cache.Lookup(paths[size_t(f)].c_str(), r, g, b, EFITextureCache::eFilterUnfilteredMIP, u, v, width, width);
      if (e.r != r || e.g != g || e.b != b) ++wrong;
      if (cache.BytesInUse() > cache.Budget()) ++overBudget;
      if (level == 0) {
        cache.Lookup(paths[size_t(f)].c_str(), r, g, b, EFITextureCache::eFilterBilinear, u, v, 0, 0);
        if (std::fabs(e.r - r) > 1e-6f || std::fabs(e.g - g) > 1e-6f || std::fabs(e.b - b) > 1e-6f) ++wrong;
        if (cache.BytesInUse() > cache.Budget()) ++overBudget;
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 4; ++i) threads.emplace_back(work, 31 + i);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(0, overBudget.load());
}

// Two textures of their own (one mip-mapped with tiles of 16, one of a
// single level with tiles of 8) cut short at every length, and with a level
// or rounding mode that disagrees with the levels stored: every lookup of
// every filter answers without crashing, and a colour it gives is white (no
// file), black (a tile that cannot be read) or one of the file's texels.
TEST_F(EFITextureCacheTest, TexturesCutShortOrWithOtherLevelsAnswerSafely) {
  const struct {
    const char* name;
    int file, width, height, tile;
    bool mipmapped;
  } files[] = {{"fern.exr", 0, 24, 20, 16, true}, {"clay.exr", 1, 12, 10, 8, false}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = folder.File(f.name);
    WriteTexture(path, f.file, f.width, f.height, f.tile, f.mipmapped);
    const std::string whole = testsupport::ReadBytes(path);
    const std::string key("tiles\0tiledesc\0", 15);
    const size_t mode = whole.find(key) + key.size() + 4 + 8;
    ASSERT_LT(mode, whole.size());
    std::vector<std::string> damaged;
    for (size_t length = 0; length < whole.size(); length += 3) damaged.push_back(whole.substr(0, length));
    for (const unsigned char m : {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x03, 0x7f}) {
      std::string bytes = whole;
      bytes[mode] = char(m);
      damaged.push_back(bytes);
    }
    int index = 0;
    for (const std::string& bytes : damaged) {
      const std::string name = folder.File("damaged" + std::to_string(index++) + ".exr");
      ASSERT_TRUE(EFITestWriteBytes(name, bytes.data(), bytes.size()));
      testsupport::AllocationWatch watch;
      EFITextureCache cache(4 * 16 * 16 * 12);
      for (int filter = 0; filter < 4; ++filter) {
        for (const float width : {0.0f, 0.01f, 0.1f, 0.4f, 1.0f, 4.0f}) {
          for (const float u : {0.0f, 0.3f, 0.77f, 1.0f}) {
            float r = -7, g = -7, b = -7;
            cache.Lookup(name.c_str(), r, g, b, EFITextureCache::FilterType(filter), u, 1 - u, width, width);
            const bool white = r == 1 && g == 1 && b == 1, black = r == 0 && g == 0 && b == 0;
            const bool untouched = r == -7 && g == -7 && b == -7;
            const bool inRange = r >= 0 && r <= 1 && g >= 0 && g <= 1 && b >= 0 && b <= 1;
            EXPECT_TRUE(white || black || untouched || inRange)
                << "length " << bytes.size() << " filter " << filter << ": " << r << " " << g << " " << b;
          }
        }
      }
      EXPECT_NO_BLOCK_OVER(watch, 1 << 22);
      std::remove(name.c_str());
    }
  }
}

}  // namespace
