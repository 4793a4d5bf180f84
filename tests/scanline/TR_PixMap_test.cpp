// Raster texture files, the texture table's names, pixel writing, summed-area
// tables, the shadow-map filter and shadow-mapped lights in the light loop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Threads.h"
#include "TR_World.h"
#include "TempFolder.h"

using scanlinetest::WorldTest;
using testsupport::TempFolder;

namespace {

// A map of width x height pixels of the given layout.
TR_pixMap MakeMap(uint32_t flags, int width, int height) {
  TR_pixMap map{};
  map.flags = flags;
  map.bounds = TR_Rect{0, 0, float(width), float(height)};
  EXPECT_EQ(TR_pixMap_createPixMap(nullptr, &map, 0), 0);
  for (int i = 0; i < 16; ++i) map.worldToLocal[i] = map.localToParam[i] = float(i);
  return map;
}

// A depth map whose texels all hold depth, except those listed.
TR_pixMap DepthMap(int size, float depth) {
  TR_pixMap map = MakeMap(TR_PIXMAP_DEPTH, size, size);
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) memcpy(map.data + size_t(map.rowBytes) * j + 4 * size_t(i), &depth, 4);
  return map;
}
void SetDepth(TR_pixMap& map, int i, int j, float depth) {
  memcpy(map.data + size_t(map.rowBytes) * j + 4 * size_t(i), &depth, 4);
}

std::string Header(char const* bounds, int chunk, int rowBytes) {
  char text[512];
  snprintf(text, sizeof(text),
           "Kesmire Raster Image Format\nany text\nVersion 1 1 0\n- - -\nImageBounds [%s]\nCompCount 4\n"
           "CompSize 1\nChunkSize %d\nRowBytes %d\nSourceGamma [ 2.2 ]\nPixelDataBegin\n",
           bounds, chunk, rowBytes);
  return text;
}

class PixMaps : public WorldTest {
 protected:
  void TearDown() override {
    for (TR_pixMap& m : maps) TR_pixMap_destroyPixMap(&m);
    WorldTest::TearDown();
  }
  TempFolder folder{"pixmaps"};
  std::vector<TR_pixMap> maps;
};

TEST_F(PixMaps, WrittenFileReadsBackWithGammaOne) {
  maps.push_back(MakeMap(TR_PIXMAP_COLOR8, 2, 2));
  TR_pixMap& map = maps[0];
  for (int i = 0; i < 16; ++i) map.data[i] = uint8_t(i * 7);
  map.gammaExponent = 2.2f;
  FILE* out = fopen(folder.File("map.ttx").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  TR_pixMap_write(&map, out);
  fclose(out);
  int id = -1;
  ASSERT_EQ(TR_pixMap_readTexture(world, folder.File("map").c_str(), &id, 0), 0);
  TR_pixMap* back = TR_pixMap_getTexturePixMap(world, id);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->bounds.right, 2.0f);
  EXPECT_EQ(back->bounds.bottom, 2.0f);
  EXPECT_EQ(back->pixelStride, 4);
  EXPECT_EQ(back->flags, uint32_t(TR_PIXMAP_COLOR8));
  EXPECT_EQ(back->gammaExponent, 1.0f);
  EXPECT_EQ(memcmp(back->data, map.data, 16), 0);
  EXPECT_EQ(back->localToParam[5], 5.0f);
  EXPECT_EQ(std::string(world->texturePaths[id]), folder.File("map.ttx"));
}

TEST_F(PixMaps, BadHeadersAreReadErrors) {
  const std::string pixels(64, '\x11');
  struct Case {
    char const* what;
    std::string file;
    int result;
  } cases[] = {
      {"sound", Header("0 0 2 2", 4, 8) + pixels, 0},
      {"not the title", "Some Other Format\n" + pixels, 1},
      {"chunk size 3", Header("0 0 2 2", 3, 6) + pixels, 1},
      {"row bytes not chunk x width", Header("0 0 2 2", 4, 4) + pixels, 1},
      {"negative bounds", Header("0 0 -2 2", 4, -8) + pixels, 1},
      {"bounds not a number", Header("0 0 nan 2", 4, 8) + pixels, 1},
      {"huge bounds", Header("0 0 100000000 2", 4, 400000000) + pixels, 1},
      {"more data than the file", Header("0 0 8 8", 4, 32) + pixels, 1},
      {"no data line", std::string("Kesmire Raster Image Format\nImageBounds [0 0 2 2]\n"), 1},
  };
  for (auto const& c : cases) {
    folder.WriteFile("case.ttx", c.file);
    FILE* in = fopen(folder.File("case.ttx").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    TR_pixMap map{};
    EXPECT_EQ(TR_pixMap_read(world, &map, in), c.result) << c.what;
    fclose(in);
    TR_pixMap_destroyPixMap(&map);
  }
  // Through the texture table a bad file is not kept.
  folder.WriteFile("bad.ttx", Header("0 0 8 8", 4, 32));
  int id = 5;
  EXPECT_EQ(TR_pixMap_readTexture(world, folder.File("bad").c_str(), &id, 1), -1);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(world->textureCount, 0);
}

TEST_F(PixMaps, NumberedNamesAndMissingTextures) {
  folder.WriteFile("shadow.00007", Header("0 0 2 2", 4, 8) + std::string(16, '\0'));
  int id = -1;
  ASSERT_EQ(TR_pixMap_readTexture(world, folder.File("shadow.7").c_str(), &id, 1), 0);
  ASSERT_GE(id, 0);
  EXPECT_EQ(std::string(world->texturePaths[id]), folder.File("shadow.00007"));
  ASSERT_NE(world->textures[id]->data, nullptr);

  // A missing numbered name keeps one empty slot under its name.
  int first = -1, second = -1;
  EXPECT_EQ(TR_pixMap_readTexture(world, folder.File("gone.3").c_str(), &first, 1), 0);
  EXPECT_EQ(TR_pixMap_readTexture(world, folder.File("gone.3").c_str(), &second, 1), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(world->textures[first]->data, nullptr);
  // Without a dot a missing name is simply not found.
  EXPECT_EQ(TR_pixMap_readTexture(world, folder.File("nothing").c_str(), &first, 1), 1);
}

// Texture and shadow-map names are used whole however long they are (a
// render description's paths run to 2047 characters): a name cut short was
// another file or none, so a map deep in a folder tree was not found, or
// the file whose name is the cut one was read in its place. Two maps of
// their own layouts and sizes, one under a numbered name.
TEST_F(PixMaps, LongNamesReadTheirOwnFile) {
  std::string deep = folder.Path();
  while (deep.size() < 1200) {
    deep += "/" + std::string(120, 'd');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  }
  maps.push_back(MakeMap(TR_PIXMAP_COLOR8, 2, 3));
  maps.push_back(MakeMap(TR_PIXMAP_COLOR_DEPTH, 3, 2));
  for (int i = 0; i < 24; ++i) maps[0].data[i] = uint8_t(10 + 7 * i);
  for (int i = 0; i < 48; ++i) maps[1].data[i] = uint8_t(250 - 5 * i);
  auto write = [&](TR_pixMap& map, std::string const& path) {
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    TR_pixMap_write(&map, out);
    fclose(out);
  };
  // A name one short of the old limit once ".ttx" is added: the cut name
  // ends ".tt", a file that is not the map.
  std::string near = folder.Path();
  while (near.size() < 900) {
    near += "/" + std::string(100, 'e');
    ASSERT_EQ(0, mkdir(near.c_str(), 0700));
  }
  const std::string cut = near + "/" + std::string(1036 - near.size() - 1, 'c');
  ASSERT_EQ(cut.size(), 1036u);
  write(maps[0], cut + ".ttx");
  {
    FILE* decoy = fopen((cut + ".tt").c_str(), "wb");
    ASSERT_NE(decoy, nullptr);
    const std::string bytes = Header("0 0 1 1", 4, 4) + std::string(4, '\x55');
    fwrite(bytes.data(), 1, bytes.size(), decoy);
    fclose(decoy);
  }
  write(maps[1], deep + "/depth.00007");
  write(maps[0], deep + "/colour.ttx");
  const struct {
    std::string name, opened;
    TR_pixMap const* map;
    size_t bytes;
  } cases[] = {{cut, cut + ".ttx", &maps[0], 24},
               {deep + "/depth.7", deep + "/depth.00007", &maps[1], 48},
               {deep + "/colour", deep + "/colour.ttx", &maps[0], 24},
               {deep + "/colour.ttx", deep + "/colour.ttx", &maps[0], 24}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.opened.substr(c.opened.find_last_of('/') + 1));
    int id = -1;
    ASSERT_EQ(TR_pixMap_readTexture(world, c.name.c_str(), &id, 0), 0);
    ASSERT_GE(id, 0);
    TR_pixMap const* back = TR_pixMap_getTexturePixMap(world, id);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->data, nullptr) << "found and read";
    EXPECT_EQ(std::string(world->texturePaths[id]), c.opened);
    EXPECT_EQ(back->bounds.right, c.map->bounds.right);
    EXPECT_EQ(back->bounds.bottom, c.map->bounds.bottom);
    EXPECT_EQ(back->pixelStride, c.map->pixelStride);
    EXPECT_EQ(0, memcmp(back->data, c.map->data, c.bytes));
  }
}

TEST_F(PixMaps, AFullTableRefusesNewTextures) {
  for (int i = world->textureCount; i < TR_MAX_TEXTURES; ++i) {
    world->textures[i] = nullptr;
    world->texturePaths[i] = nullptr;
  }
  world->textureCount = TR_MAX_TEXTURES;
  int id = 3;
  EXPECT_EQ(TR_pixMap_readTexture(world, folder.File("more.1").c_str(), &id, 1), 1);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(world->textureCount, TR_MAX_TEXTURES);
  world->textureCount = 0;
}

TEST_F(PixMaps, SetPixelStoresEightBitChannels) {
  maps.push_back(MakeMap(TR_PIXMAP_COLOR8, 3, 2));
  TR_pixMap& map = maps[0];
  EXPECT_EQ(TR_pixMap_setPixel(&map, TR_argbColor{1.0f, 0.5f, 0.0f, -1.0f}, 2, 1), 0);
  uint8_t const* p = map.data + map.rowBytes + 8;
  EXPECT_EQ(p[3], 255);  // alpha 1.0: 256 clamped
  EXPECT_EQ(p[2], 128);  // red 0.5
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(TR_pixMap_setPixel(&map, TR_argbColor{1, 1, 1, 1}, 3, 0), 3);
  EXPECT_EQ(TR_pixMap_setPixel(&map, TR_argbColor{1, 1, 1, 1}, -1, 0), 3);
  EXPECT_EQ(TR_pixMap_setPixel(nullptr, TR_argbColor{1, 1, 1, 1}, 0, 0), 3);
}

TEST_F(PixMaps, SummedAreaMeans) {
  maps.push_back(MakeMap(TR_PIXMAP_COLOR8, 8, 6));
  TR_pixMap& map = maps[0];
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) TR_pixMap_setPixel(&map, TR_argbColor{1, 200.0f / 256, 0, float(x) / 256}, x, y);
  ASSERT_EQ(TR_pixMap_convertToSummedAreaTable(world, &map), 0);
  const TR_Rect boxes[] = {{1, 1, 3, 3}, {0, 0, 8, 6}, {2, 3, 5, 5}};
  for (TR_Rect const& box : boxes) {
    const TR_argbColor c = TR_pixMap_getSummedAreaTableSample(&map, box);
    EXPECT_FLOAT_EQ(c.r, 200.0f / 256) << box.left;
    EXPECT_FLOAT_EQ(c.a, 1.0f);
  }
  // Blue runs 0..7 across; the box over columns 2..4 (right edge exclusive
  // of the table's left column) has the mean of 3 and 4.
  EXPECT_FLOAT_EQ(TR_pixMap_getSummedAreaTableSample(&map, TR_Rect{2, 1, 4, 3}).b, 3.5f / 256);
  EXPECT_EQ(TR_pixMap_convertToSummedAreaTable(world, &map), 3);
}

TEST_F(PixMaps, SummedAreaSumsDoNotOverflowOnLargeMaps) {
  // 3000 x 3000 white pixels: 255 x 9e6 exceeds a 32-bit sum.
  maps.push_back(MakeMap(TR_PIXMAP_COLOR8, 3000, 3000));
  TR_pixMap& map = maps[0];
  memset(map.data, 255, size_t(map.rowBytes) * 3000);
  ASSERT_EQ(TR_pixMap_convertToSummedAreaTable(world, &map), 0);
  const TR_argbColor c = TR_pixMap_getSummedAreaTableSample(&map, TR_Rect{0, 0, 3000, 3000});
  EXPECT_NEAR(c.g, 255.0f / 256, 1e-4f);
}

TEST_F(PixMaps, BilinearSamplesWithGamma) {
  maps.push_back(MakeMap(TR_PIXMAP_COLOR8, 2, 2));
  TR_pixMap& map = maps[0];
  // Texel words 0xAARRGGBB: red 255 on the left column, 0 on the right.
  TR_pixMap_setPixel(&map, TR_argbColor{0.5f, 1.0f, 0.5f, 0.0f}, 0, 0);
  TR_pixMap_setPixel(&map, TR_argbColor{0.5f, 1.0f, 0.5f, 0.0f}, 0, 1);
  TR_pixMap_setPixel(&map, TR_argbColor{0.5f, 0.0f, 0.5f, 0.0f}, 1, 0);
  TR_pixMap_setPixel(&map, TR_argbColor{0.5f, 0.0f, 0.5f, 0.0f}, 1, 1);
  map.gammaExponent = 2.2f;
  TR_rgbColor c{-1, -1, -1};
  float alpha = -1;
  TR_pixMap_samplePixel(&c, &alpha, 0, 0, 0.0f, 0.0f, 0, 0, &map);
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  EXPECT_NEAR(c.g, std::pow(128.0f / 255, 2.2f), 1e-6f);
  EXPECT_FLOAT_EQ(alpha, 128.0f / 255);  // alpha is not raised
  map.gammaExponent = 1.0f;
  TR_pixMap_samplePixel(&c, &alpha, 0, 0, 0.5f, 0.5f, 0, 0, &map);
  EXPECT_FLOAT_EQ(c.r, 0.5f);
  float colour[3];
  TR_pixMap_sampleRegion(colour, &alpha, 0.25f, 0.0f, 1, 1, &map);
  EXPECT_FLOAT_EQ(colour[0], 0.75f);
  // Layouts other than colour write nothing.
  maps.push_back(MakeMap(TR_PIXMAP_DEPTH, 2, 2));
  c = TR_rgbColor{-1, -1, -1};
  TR_pixMap_samplePixel(&c, &alpha, 0, 0, 0.0f, 0.0f, 0, 0, &maps[1]);
  EXPECT_EQ(c.r, -1.0f);
}

// A file may describe a raster with no whole texel (zero or fractional
// width or height); sampling it must read nothing outside its pixels and
// leave the colour as it was.
TEST_F(PixMaps, MapsWithoutAWholeTexelSampleNothing) {
  const std::string pixels(16, '\x7f');
  struct Case {
    char const* what;
    char const* bounds;
    int rowBytes;
  } cases[] = {
      {"no pixels", "0 0 0 0", 0},
      {"one column, no rows", "0 0 1 0", 4},
      {"no columns, one row", "0 0 0 1", 0},
      {"half a column", "0 0 0.5 1", 2},
      {"half a row", "0 0 1 0.5", 4},
  };
  for (auto const& c : cases) {
    folder.WriteFile("thin.ttx", Header(c.bounds, 4, c.rowBytes) + pixels);
    FILE* in = fopen(folder.File("thin.ttx").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    TR_pixMap map{};
    const int read = TR_pixMap_read(world, &map, in);
    fclose(in);
    if (read == 0) {
      for (float st : {0.0f, 0.5f, 1.0f}) {
        TR_rgbColor colour{-1, -1, -1};
        float alpha = -1;
        TR_pixMap_samplePixel(&colour, &alpha, 0, 0, st, st, int(st), int(st), &map);
        EXPECT_EQ(colour.r, -1.0f) << c.what << " at " << st;
        EXPECT_EQ(alpha, -1.0f) << c.what << " at " << st;
        float region[3] = {-1, -1, -1};
        TR_pixMap_sampleRegion(region, &alpha, st, st, 1, 1, &map);
        EXPECT_EQ(region[0], -1.0f) << c.what << " at " << st;
      }
    }
    TR_pixMap_destroyPixMap(&map);
  }
}

TEST_F(PixMaps, SphereMapOfAUniformImage) {
  maps.push_back(MakeMap(TR_PIXMAP_COLOR8, 4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) TR_pixMap_setPixel(&maps[0], TR_argbColor{1, 200.0f / 256, 0, 0}, x, y);
  maps.push_back(MakeMap(TR_PIXMAP_FLOAT_COLOR, 8, 8));
  ASSERT_EQ(TR_pixMap_convertToSphereMap(world, &maps[0], &maps[1]), 0);
  auto red = [&](int c, int r) {
    float v;
    memcpy(&v, maps[1].data + size_t(maps[1].rowBytes) * r + size_t(maps[1].pixelStride) * c, sizeof(v));
    return v;
  };
  EXPECT_FLOAT_EQ(red(4, 4), 200.0f / 255);  // inside the disc
  EXPECT_FLOAT_EQ(red(0, 0), 0.0f);          // outside it
  EXPECT_EQ(TR_pixMap_convertToSphereMap(world, &maps[1], &maps[0]), 3);
}

TEST_F(PixMaps, ShadowFilter) {
  TR_RandomLUT* random = world->randomTable;
  world->randomTable = nullptr;  // bias only, no jitter
  maps.push_back(DepthMap(16, 1.0f));
  TR_pixMap& map = maps[0];
  struct Case {
    char const* what;
    float z, bias, softness, want;
  } cases[] = {
      {"behind every texel", 2.0f, 0.0f, 2.0f, 1.0f},
      {"equal depth with bias 0 is lit", 1.0f, 0.0f, 2.0f, 0.0f},
      {"in front of every texel", 0.5f, 0.0f, 2.0f, 0.0f},
      {"within the bias", 1.05f, 0.1f, 2.0f, 0.0f},
      {"softness below one half", 2.0f, 0.0f, 0.4f, 0.0f},
  };
  for (auto const& c : cases) {
    world->textures[0] = &map;
    world->textureCount = 1;
    EXPECT_NEAR(float_shadow(world, 0, TR_point3f{0.5f, 0.5f, c.z}, c.bias, c.softness), c.want, 1e-6f) << c.what;
  }
  // Only the border is nearer: the outermost texels never occlude.
  TR_pixMap border = DepthMap(8, 5.0f);
  for (int k = 0; k < 8; ++k) SetDepth(border, k, 0, 0.0f), SetDepth(border, 0, k, 0.0f);
  EXPECT_EQ(float_shadow_getCornerCoverage(world, 1, 1, 0.0f, 2.0f, 1.0f, &border), 0.0f);
  // A window of 2r x 2r texels counts the missing ones past the edge too.
  EXPECT_FLOAT_EQ(float_shadow_getCornerCoverage(world, 2, 2, 0.0f, 1.0f, 9.0f, &border), 1.0f);
  TR_pixMap_destroyPixMap(&border);
  EXPECT_EQ(float_shadow(world, 7, TR_point3f{0.5f, 0.5f, 2.0f}, 0.0f, 2.0f), 0.0f);  // no such map

  // An occluder's edge between texel columns 7 and 8 (rows 7 and 8) of a
  // map made through the texels' centres, which lie at s = (i + 0.5) / 16
  // and t = (j + 0.5) / 16: the filter is half covered midway between those
  // samples, on the edge, and ramps over its window of 2r texels.
  for (bool across : {true, false}) {
    TR_pixMap edge = DepthMap(16, 10.0f);
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i)
        if ((across ? i : j) >= 8) SetDepth(edge, i, j, 1.0f);
    world->textures[0] = &edge;
    world->textureCount = 1;
    const float middle = 8.0f / 16;
    auto at = [&](float offset, float softness) {
      const float a = middle + offset / 16, other = 0.5f;
      return float_shadow(world, 0, across ? TR_point3f{a, other, 5.0f} : TR_point3f{other, a, 5.0f}, 0.0f,
                          softness);
    };
    EXPECT_NEAR(at(0, 1), 0.5f, 1e-6f) << across;
    EXPECT_NEAR(at(0, 2), 0.5f, 1e-6f) << across;
    EXPECT_NEAR(at(-0.5f, 2), 0.375f, 1e-6f) << across;  // a quarter texel of 2r = 4 in
    EXPECT_NEAR(at(2, 2), 1.0f, 1e-6f) << across;       // the window wholly behind the edge
    EXPECT_NEAR(at(-2, 2), 0.0f, 1e-6f) << across;
    TR_pixMap_destroyPixMap(&edge);
  }
  world->textures[0] = nullptr;
  world->textureCount = 0;
  world->randomTable = random;
}

// A window wider than the map counts all its (2r)^2 texels but can only be
// darkened by the map's inner 14 x 14; a huge softness ends at once with
// that share instead of walking a window of billions of texels.
TEST_F(PixMaps, ShadowFilterWiderThanTheMap) {
  TR_pixMap map = DepthMap(16, 1.0f);
  world->textures[0] = &map;
  world->textureCount = 1;
  struct Case {
    float softness, bias;
  } const cases[] = {{20.0f, 0.0f}, {20.0f, 0.5f}, {1e6f, 0.0f}, {3e9f, 0.0f}};
  for (auto const& c : cases) {
    const double side = 2.0 * c.softness;
    EXPECT_FLOAT_EQ(float_shadow(world, 0, TR_point3f{0.5f, 0.5f, 2.0f}, c.bias, c.softness),
                    float(196.0 / (side * side)))
        << c.softness << " bias " << c.bias;
  }
  EXPECT_EQ(float_shadow(world, 0, TR_point3f{0.5f, 0.5f, 2.0f}, 0.0f, std::nanf("")), 0.0f);
  world->textures[0] = nullptr;
  world->textureCount = 0;
  TR_pixMap_destroyPixMap(&map);
}

// Lookups at the map's edges and on maps made only of border texels, with
// every tested texel nearer than the point (bias 0, no jitter): a window
// reaching past the edge or over the outermost texels counts those as
// lit, so the edge fades instead of reading past the map.
TEST_F(PixMaps, ShadowFilterAtTheMapsEdgesAndOnBorderOnlyMaps) {
  TR_RandomLUT* random = world->randomTable;
  world->randomTable = nullptr;
  const float belowOne = std::nextafter(1.0f, 0.0f);
  struct Case {
    const char* what;
    int size;
    float s, t, softness, want;
  } const cases[] = {
      {"the first column: every window tests nothing left of column 1", 16, 0.0f, 0.5f, 1, 0.0f},
      {"column 1: its windows hold the untested column 0", 16, 1.0f / 16, 0.5f, 1, 0.5f},
      {"the last column, just inside the map", 16, belowOne, 0.5f, 1, 0.0f},
      {"the first row", 16, 0.5f, 0.0f, 1, 0.0f},
      {"the middle, for contrast", 16, 0.5f, 0.5f, 1, 1.0f},
      {"a 1 x 1 map", 1, 0.5f, 0.5f, 1, 0.0f},
      {"a 1 x 1 map with a huge softness", 1, 0.5f, 0.5f, 3e9f, 0.0f},
      {"a 2 x 2 map", 2, belowOne, belowOne, 2, 0.0f},
      {"a filter width of 0", 16, 0.5f, 0.5f, 0, 0.0f},
  };
  for (auto const& c : cases) {
    TR_pixMap map = DepthMap(c.size, 1.0f);
    world->textures[0] = &map;
    world->textureCount = 1;
    EXPECT_NEAR(float_shadow(world, 0, TR_point3f{c.s, c.t, 2.0f}, 0.0f, c.softness), c.want, 1e-5f) << c.what;
    world->textures[0] = nullptr;
    world->textureCount = 0;
    TR_pixMap_destroyPixMap(&map);
  }
  world->randomTable = random;
}

TEST_F(PixMaps, ShadowMappedLightInTheLoop) {
  // A depth map with identity matrices: map position s = 0.5 - 0.5x,
  // t = 0.5 + 0.5y and depth z of the point.
  TR_pixMap map = DepthMap(16, 1.0f);
  for (int i = 0; i < 16; ++i) map.worldToLocal[i] = map.localToParam[i] = i % 5 == 0 ? 1.0f : 0.0f;
  FILE* out = fopen(folder.File("depth.ttx").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  TR_pixMap_write(&map, out);
  fclose(out);
  TR_pixMap_destroyPixMap(&map);

  const std::string name = folder.File("depth");
  std::vector<char> shadow(name.begin(), name.end());
  shadow.push_back(0);
  float from[3] = {0, 0, -10}, white[3] = {1, 1, 1}, softness = 2, bias = 0;
  char omni[] = "omni";
  const int light = TR_RiLightSource(world, "uberlight", "from", from, "lightcolor", white, "lighttype", omni,
                                     "shadowmap", shadow.data(), "shadowsoftness", &softness, "shadowbias", &bias,
                                     nullptr);
  ASSERT_GE(world->lights->lights[light].shadowmap, 0);
  TR_RandomLUT* random = world->randomTable;
  world->randomTable = nullptr;
  struct Case {
    TR_point3f P;
    float visibility;
  } cases[] = {{{0, 0, 2}, 0.0f}, {{0, 0, 0.5f}, 1.0f}, {{3, 0, 2}, 1.0f}};  // behind, in front, off the map
  for (auto const& c : cases) {
    world->lightLoopRestart = 1;
    TR_Globals g{};
    ASSERT_TRUE(illuminance(world, &g, c.P, nullptr, 3.1415927f));
    EXPECT_FLOAT_EQ(g.lightVisibility[0], c.visibility) << c.P.x << " " << c.P.z;
    EXPECT_FALSE(illuminance(world, &g, c.P, nullptr, 3.1415927f));
  }
  world->randomTable = random;
}

}  // namespace
