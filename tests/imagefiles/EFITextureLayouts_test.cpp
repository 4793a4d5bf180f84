// Textures of odd sizes and tiled files laid out otherwise than the
// converter writes them, read through the tile cache.

#include <gtest/gtest.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EFIMipMap.h"
#include "EFIMipMapTestUtil.h"
#include "EFITestFolder.h"
#include "EFITextureCache.h"

namespace {

constexpr float kBlue = 0.25f;

// Red ramps across, green ramps down, blue is constant: every level of a
// reduction that keeps the picture in place has the same means, and the
// last 1 x 1 level is the mean of the whole picture.
TEST(EFITextureOddSizes, EveryLevelKeepsThePictureMean) {
  EFITestFolder folder;
  ASSERT_TRUE(folder.Ok());
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {2, 1}, {1, 2}, {1, 7}, {7, 1}, {5, 3}, {33, 65}, {1, 100}, {3000, 2}, {4097, 1}, {1, 4097}};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float odd[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 0.5f, 1.0f};
  for (const Size s : sizes) {
    const std::string src = folder.File("ramp.exr"), out = folder.File("ramp.mip");
    WriteExrPicture(src, s.w, s.h, [&](int x, int y) {
      return RGBf{s.w > 1 ? float(x) / float(s.w - 1) : 0.5f, s.h > 1 ? float(y) / float(s.h - 1) : 0.5f, kBlue};
    });
    std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), false, 1.0f));
    ASSERT_TRUE(map && map->HasLevels()) << s.w << "x" << s.h;
    const int levels = int(map->NumLevels());
    for (int l = 0; l < levels; ++l) {
      const LevelPixels level = ReadTiledLevel(out, l);
      double red = 0, green = 0;
      for (size_t i = 0; i < level.r.size(); ++i) {
        red += level.r[i];
        green += level.g[i];
        ASSERT_EQ(kBlue, level.b[i]) << s.w << "x" << s.h << " level " << l;
      }
      EXPECT_NEAR(0.5, red / double(level.r.size()), 2e-3) << s.w << "x" << s.h << " level " << l;
      EXPECT_NEAR(0.5, green / double(level.g.size()), 2e-3) << s.w << "x" << s.h << " level " << l;
      if (l == levels - 1) {
        EXPECT_EQ(1u, level.r.size()) << s.w << "x" << s.h;
      }
    }
    // Coordinates and footprints that are not numbers or lie far outside
    // answer the picture's blue (or leave it as it was), through a cache
    // too small for a single tile; an elliptical footprint around a point
    // outside the picture covers no texel of it and averages to black.
    EFITextureCache cache(1);
    for (int filter = 0; filter < 4; ++filter)
      for (float u : odd)
        for (float v : odd)
          for (float d : odd) {
            float r = -1, g = -1, b = -1;
            cache.Lookup(out.c_str(), r, g, b, EFITextureCache::FilterType(filter), u, v, d, d);
            const bool outside = !(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f);
            const bool empty = filter == EFITextureCache::eFilterEWA && outside && b == 0.0f;
            EXPECT_TRUE(empty || b == -1.0f || std::fabs(b - kBlue) < 1e-3f)
                << s.w << "x" << s.h << " filter " << filter << " at " << u << ", " << v << " width " << d << ": " << b;
          }
  }
}

// A constant picture in a tiled file of the given layout, written by the
// library alone (no attributes of ours).
void WriteTiledFile(const std::string& path, int x0, int y0, int w, int h, int tw, int th, Imf::LevelMode mode,
                    Imf::LevelRoundingMode rounding) {
  const Imath::Box2i window(Imath::V2i(x0, y0), Imath::V2i(x0 + w - 1, y0 + h - 1));
  Imf::Header header(window, window);
  for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(Imf::HALF));
  header.setTileDescription(Imf::TileDescription(tw, th, mode, rounding));
  Imf::TiledOutputFile file(path.c_str(), header);
  for (int lx = 0; lx < file.numXLevels(); ++lx)
    for (int ly = 0; ly < file.numYLevels(); ++ly) {
      if (mode != Imf::RIPMAP_LEVELS && lx != ly) continue;
      const Imath::Box2i level = file.dataWindowForLevel(lx, ly);
      const size_t lw = size_t(level.max.x - level.min.x + 1), lh = size_t(level.max.y - level.min.y + 1);
      std::vector<Imath::half> pixels(lw * lh, Imath::half(kBlue));
      // The slices address the level's window from its minimum corner.
      char* base = reinterpret_cast<char*>(pixels.data()) -
                   (std::ptrdiff_t(level.min.y) * std::ptrdiff_t(lw) + level.min.x) * std::ptrdiff_t(sizeof(Imath::half));
      Imf::FrameBuffer frameBuffer;
      for (const char* name : {"R", "G", "B"})
        frameBuffer.insert(name, Imf::Slice(Imf::HALF, base, sizeof(Imath::half), sizeof(Imath::half) * lw));
      file.setFrameBuffer(frameBuffer);
      file.writeTiles(0, file.numXTiles(lx) - 1, 0, file.numYTiles(ly) - 1, lx, ly);
    }
}

void LookEverywhere(const std::string& path, unsigned long budget) {
  EFITextureCache cache(budget);
  const float points[][4] = {{0.5f, 0.5f, 0, 0},      {0, 1, 0.01f, 0.02f},      {0.99f, 0.01f, 0.3f, 0.1f},
                             {1, 0, 1, 1},            {0.3f, 0.7f, 0.001f, 0.2f}, {0.2f, 0.2f, 0.05f, 0.05f}};
  float r, g, b;
  for (int filter = 0; filter < 5; ++filter)
    for (const auto& p : points)
      cache.Lookup(path.c_str(), r, g, b, EFITextureCache::FilterType(filter), p[0], p[1], p[2], p[3]);
}

TEST(EFITextureLayouts, OtherTiledLayoutsAreReadOrAnswerWhite) {
  EFITestFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("layout.exr");
  struct Layout {
    const char* what;
    int x0, y0, w, h, tw, th;
    Imf::LevelMode mode;
    Imf::LevelRoundingMode rounding;
    bool usable;
  } layouts[] = {
      {"one-pixel tiles", 0, 0, 37, 5, 1, 1, Imf::MIPMAP_LEVELS, Imf::ROUND_UP, true},
      {"window below the origin, rounding down", -5, -9, 37, 5, 4, 2, Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN, true},
      {"window away from the origin", 100, 100, 9, 9, 8, 8, Imf::MIPMAP_LEVELS, Imf::ROUND_UP, true},
      {"a single level", 0, 0, 40, 30, 32, 32, Imf::ONE_LEVEL, Imf::ROUND_UP, true},
      {"one column of tall levels", 0, 0, 1, 3000, 64, 1, Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN, true},
      {"rip-map levels", 3, 7, 64, 64, 16, 64, Imf::RIPMAP_LEVELS, Imf::ROUND_UP, false},
      {"tiles of no power of two", 0, 0, 40, 30, 3, 5, Imf::MIPMAP_LEVELS, Imf::ROUND_UP, false},
  };
  for (const Layout& c : layouts) {
    WriteTiledFile(path, c.x0, c.y0, c.w, c.h, c.tw, c.th, c.mode, c.rounding);
    {
      EFITextureCache cache(1);
      for (int filter = 0; filter < 4; ++filter)
        for (float u : {0.0f, 0.31f, 0.77f, 1.0f})
          for (float d : {0.0f, 0.001f, 0.05f, 0.3f, 2.0f}) {
            float r = -1, g = -1, b = -1;
            cache.Lookup(path.c_str(), r, g, b, EFITextureCache::FilterType(filter), u, 1 - u, d, d / 2);
            EXPECT_NEAR(c.usable ? kBlue : 1.0f, b, 1e-3f) << c.what << ", filter " << filter << " at " << u;
          }
    }
    // The same file cut short at every length and with bytes changed: the
    // lookups end (read under the sanitizers, they touch nothing outside
    // what they own).
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t step = std::max<size_t>(1, bytes.size() / 60);
    for (size_t cut = 0; cut < bytes.size(); cut += step) {
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(cut));
      LookEverywhere(path, 1);
    }
    std::mt19937 random(7);
    for (int k = 0; k < 150; ++k) {
      std::string damaged = bytes;
      for (int j = 0; j < 3; ++j) damaged[random() % damaged.size()] = char(random());
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(damaged.data(), std::streamsize(damaged.size()));
      LookEverywhere(path, k % 2 ? 1 : 1 << 20);
    }
  }
}

}  // namespace
