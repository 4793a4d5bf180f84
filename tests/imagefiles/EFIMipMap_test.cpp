#include "EFIMipMap.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTileDescriptionAttribute.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AllocationWatch.h"
#include "EFIDamagedTile.h"
#include "EFIImageFormats.h"
#include "EFIMipMapTestUtil.h"
#include "EFITextureCache.h"
#include "EFITestFolder.h"

namespace {

class EFIMipMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.Ok()); }

  // A float texture converted with gamma 1; the handle.
  std::unique_ptr<EFIMipMap> ConvertExr(const std::string& name, int w, int h,
                                        const std::function<RGBf(int, int)>& colour, bool compress = false) {
    const std::string src = folder.File(name + ".exr");
    WriteExrPicture(src, w, h, colour);
    return std::unique_ptr<EFIMipMap>(
        EFIMipMap::ConvertFromImage(src.c_str(), folder.File(name + ".mip").c_str(), compress, 1.0f));
  }

  EFITestFolder folder;
};

TEST_F(EFIMipMapTest, LevelLayoutFollowsRoundingUp) {
  struct Case {
    int w, h;
    std::vector<std::pair<int, int>> levels;
  } cases[] = {
      {512, 256, {{512, 256}, {256, 128}, {128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}}},
      {5, 3, {{5, 3}, {3, 2}, {2, 1}, {1, 1}}},
      {1, 1, {{1, 1}}},
      {70, 33, {{70, 33}, {35, 17}, {18, 9}, {9, 5}, {5, 3}, {3, 2}, {2, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto map = ConvertExr("t" + std::to_string(c.w) + "_" + std::to_string(c.h), c.w, c.h,
                          [](int x, int y) { return RGBf{x * 0.01f, y * 0.01f, 0.5f}; });
    ASSERT_TRUE(map);
    ASSERT_TRUE(map->HasLevels());
    EXPECT_EQ(c.w, map->Width());
    EXPECT_EQ(c.h, map->Height());
    EXPECT_EQ(32, map->TileWidth());
    EXPECT_EQ(32, map->TileHeight());
    ASSERT_EQ(c.levels.size(), map->NumLevels());
    int tiles = 0;
    for (unsigned l = 0; l < map->NumLevels(); ++l) {
      const EFIMipLevel* level = map->Level(l);
      ASSERT_TRUE(level);
      EXPECT_EQ(c.levels[l].first, level->width) << "level " << l;
      EXPECT_EQ(c.levels[l].second, level->height) << "level " << l;
      const int across = (level->width + 31) / 32;
      EXPECT_EQ(across, level->tilesAcross);
      EXPECT_EQ(tiles, level->firstTile);
      tiles += across * ((level->height + 31) / 32);
    }
    EXPECT_EQ(tiles, map->NumTiles());
    EXPECT_EQ(nullptr, map->Level(map->NumLevels()));
  }
}

TEST_F(EFIMipMapTest, HeaderCarriesSourceGammaAndLayout) {
  const std::string src = folder.File("pic.png");
  ASSERT_TRUE(WritePngPicture(src, 40, 20, [](int x, int y) { return RGB8{x, y, 7}; }));
  const struct {
    bool compress;
    float gamma;
    Imf::Compression expect;
  } cases[] = {{false, 2.2f, Imf::RLE_COMPRESSION}, {true, 1.8f, Imf::ZIP_COMPRESSION}};
  for (const auto& c : cases) {
    const std::string out = folder.File(c.compress ? "zip.exr" : "rle.exr");
    std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), c.compress, c.gamma));
    ASSERT_TRUE(map);
    EXPECT_STREQ(out.c_str(), map->FileName());
    EXPECT_EQ(c.gamma, map->Gamma());
    EXPECT_EQ(src, map->TexturePath());

    Imf::TiledInputFile file(out.c_str());
    const Imf::Header& h = file.header();
    EXPECT_EQ(c.expect, h.compression());
    EXPECT_EQ(Imf::INCREASING_Y, h.lineOrder());
    EXPECT_EQ(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(39, 19)), h.dataWindow());
    EXPECT_EQ(h.dataWindow(), h.displayWindow());
    EXPECT_EQ(1.0f, h.pixelAspectRatio());
    EXPECT_EQ(1.0f, h.screenWindowWidth());
    const Imf::TileDescription& td = h.tileDescription();
    EXPECT_EQ(32u, td.xSize);
    EXPECT_EQ(32u, td.ySize);
    EXPECT_EQ(Imf::MIPMAP_LEVELS, td.mode);
    EXPECT_EQ(Imf::ROUND_UP, td.roundingMode);
    ASSERT_TRUE(Imf::hasWrapmodes(h));
    EXPECT_EQ("clamp,clamp", Imf::wrapmodesAttribute(h).value());
    EXPECT_EQ(c.gamma, h.typedAttribute<Imf::FloatAttribute>("dravoGamma").value());
    EXPECT_EQ(src, h.typedAttribute<Imf::StringAttribute>("dravoTexturePath").value());
    int n = 0;
    for (Imf::ChannelList::ConstIterator it = h.channels().begin(); it != h.channels().end(); ++it, ++n) {
      EXPECT_EQ(Imf::HALF, it.channel().type);
      EXPECT_FALSE(it.channel().pLinear);
    }
    EXPECT_EQ(3, n);
    ASSERT_TRUE(h.channels().findChannel("R") && h.channels().findChannel("G") && h.channels().findChannel("B"));
  }
}

// Level 0 of an 8-bit picture: every byte through the gamma table, colours
// in their places.
TEST_F(EFIMipMapTest, EightBitLevelZeroIsGammaLinearised) {
  const std::string src = folder.File("bytes.png");
  // Pixel x has red x, green 255 - x, blue 128.
  ASSERT_TRUE(WritePngPicture(src, 256, 2, [](int x, int) { return RGB8{x, 255 - x, 128}; }));
  for (float gamma : {2.2f, 1.0f}) {
    SCOPED_TRACE(gamma);
    const std::string out = folder.File("bytes.mip");
    std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), false, gamma));
    ASSERT_TRUE(map);
    const LevelPixels level = ReadTiledLevel(out, 0);
    auto expected = [&](int byte) { return float(Imath::half(std::pow(byte / 255.0f, 1.0f / gamma))); };
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 256; ++x) {
        const RGBf c = level.At(x, y);
        ASSERT_EQ(expected(x), c.r) << x;
        ASSERT_EQ(expected(255 - x), c.g) << x;
        ASSERT_EQ(expected(128), c.b) << x;
      }
    if (gamma == 2.2f) {
      EXPECT_NEAR(0.7310f, level.At(128, 0).r, 5e-4f);  // (128/255)^(1/2.2) as half
    } else {
      EXPECT_EQ(float(Imath::half(128 / 255.0f)), level.At(0, 0).b);
    }
  }
}

// A float picture with gamma 1 is stored unchanged apart from half rounding,
// values above 1 included; every coarser level is the two-pass reduction.
TEST_F(EFIMipMapTest, FloatPictureLevelsMatchTheReduction) {
  auto colour = [](int x, int y) { return RGBf{x * 0.37f + 0.01f * y, 4.0f - 0.2f * y, (x * 7 + y * 3) % 11 / 10.0f}; };
  auto map = ConvertExr("float", 11, 7, colour, true);
  ASSERT_TRUE(map);
  const std::string out = map->FileName();
  LevelPixels expected = ReadTiledLevel(out, 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 11; ++x) {
      const RGBf c = colour(x, y);
      const RGBf got = expected.At(x, y);
      EXPECT_EQ(float(Imath::half(c.r)), got.r);
      EXPECT_EQ(float(Imath::half(c.g)), got.g);
      EXPECT_EQ(float(Imath::half(c.b)), got.b);
    }
  for (unsigned l = 1; l < map->NumLevels(); ++l) {
    SCOPED_TRACE(l);
    expected = ReduceLevel(expected);
    const LevelPixels got = ReadTiledLevel(out, int(l));
    ASSERT_EQ(expected.width, got.width);
    ASSERT_EQ(expected.height, got.height);
    EXPECT_EQ(expected.r, got.r);
    EXPECT_EQ(expected.g, got.g);
    EXPECT_EQ(expected.b, got.b);
  }
}

TEST_F(EFIMipMapTest, ReductionWorkedValues) {
  // 512 -> 256: pixel j averages pixels 2j and 2j + 1, the last one the
  // picture's last two (510 and 511). The picture is constant down each
  // column.
  auto map = ConvertExr("wide", 512, 256, [](int x, int) { return RGBf{x / 512.0f, 1.0f - x / 512.0f, 0.25f}; });
  ASSERT_TRUE(map);
  const LevelPixels l1 = ReadTiledLevel(map->FileName(), 1);
  ASSERT_EQ(256, l1.width);
  EXPECT_EQ(510.5f / 512.0f, l1.At(255, 0).r);
  EXPECT_EQ(510.5f / 512.0f, l1.At(255, 127).r);
  EXPECT_EQ(200.5f / 512.0f, l1.At(100, 3).r);
  EXPECT_EQ(0.5f / 512.0f, l1.At(0, 64).r);
  EXPECT_EQ(0.25f, l1.At(100, 100).b);
  // 2 -> 1 averages both pixels; 1 -> 1 keeps the pixel.
  const LevelPixels l8 = ReadTiledLevel(map->FileName(), 8);
  const LevelPixels l9 = ReadTiledLevel(map->FileName(), 9);
  ASSERT_EQ(2, l8.width);
  ASSERT_EQ(1, l8.height);
  EXPECT_EQ(float(Imath::half(0.5f * l8.At(0, 0).r + 0.5f * l8.At(1, 0).r)), l9.At(0, 0).r);
  EXPECT_EQ(l8.At(0, 0).b, l9.At(0, 0).b);
}

// A grey TIFF of float samples is a texture of linear values: level 0 holds
// each quarter's value in all three colours, not decoded by the gamma and
// not clamped at 1. One of double samples, which reads as nothing, makes no
// texture rather than a black one.
TEST_F(EFIMipMapTest, GreyFloatTiffBecomesATextureOfItsValues) {
  const std::string src = std::string(DRAVO_TEST_DATA_DIR) + "/pictures/grey_float.tif";
  const std::string out = folder.File("grey.mip");
  std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), false, 2.2f));
  ASSERT_TRUE(map);
  const LevelPixels level = ReadTiledLevel(out, 0);
  ASSERT_EQ(16, level.width);
  ASSERT_EQ(16, level.height);
  const float quarters[4] = {0.75f, 0.25f, 1.5f, 0.0625f};
  unsigned wrong = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const float v = quarters[(x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0)];
      const RGBf c = level.At(x, y);
      if (c.r != v || c.g != v || c.b != v) ++wrong;
    }
  EXPECT_EQ(0u, wrong);

  FIBITMAP* dib = FreeImage_AllocateT(FIT_DOUBLE, 4, 4);
  ASSERT_TRUE(dib);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) reinterpret_cast<double*>(FreeImage_GetScanLine(dib, y))[x] = 0.5;
  const std::string doubles = folder.File("doubles.tif");
  ASSERT_TRUE(FreeImage_Save(FIF_TIFF, dib, doubles.c_str(), 0));
  FreeImage_Unload(dib);
  EXPECT_EQ(nullptr, EFIMipMap::ConvertFromImage(doubles.c_str(), folder.File("doubles.mip").c_str(), false, 2.2f));
}

TEST_F(EFIMipMapTest, UnreadableSourceOrTargetGivesNull) {
  const std::string garbage = folder.File("garbage.png");
  const char bytes[] = "\x89PNG\r\n\x1a\n this is no picture";
  ASSERT_TRUE(EFITestWriteBytes(garbage, bytes, sizeof(bytes)));
  const std::string good = folder.File("good.png");
  ASSERT_TRUE(WritePngPicture(good, 4, 4, [](int x, int y) { return RGB8{x, y, 0}; }));
  const struct {
    std::string src, out;
  } cases[] = {
      {folder.File("missing.png"), folder.File("a.mip")},
      {garbage, folder.File("b.mip")},
      {good, folder.File("no/such/folder/c.mip")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src + " -> " + c.out);
    EXPECT_EQ(nullptr, EFIMipMap::ConvertFromImage(c.src.c_str(), c.out.c_str(), false, 2.2f));
  }
  EXPECT_EQ(nullptr, EFIMipMap::ConvertFromImage(nullptr, folder.File("d.mip").c_str(), false, 1.0f));
  EXPECT_THROW(EFIMipMap::ConvertFromEFImageHalf("x", nullptr, folder.File("e.mip").c_str(), false, 1.0f),
               std::exception);
}

// A disk that fills up while a texture is written (here: a file size limit
// just short of the whole file, so that only the end of the file, written
// as it is closed, is lost) fails the conversion: the texture conversion
// cache takes any handle it gets back for a finished texture.
TEST_F(EFIMipMapTest, ADiskThatFillsUpAtTheEndFailsTheConversion) {
  const std::string source = folder.File("noise.png");
  std::mt19937 random(11);
  ASSERT_TRUE(WritePngPicture(source, 300, 200, [&](int, int) {
    return RGB8{int(random() & 255), int(random() & 255), int(random() & 255)};
  }));
  const std::string whole = folder.File("whole.mip");
  std::unique_ptr<EFIMipMap> reference(EFIMipMap::ConvertFromImage(source.c_str(), whole.c_str(), false, 2.2f));
  ASSERT_TRUE(reference && reference->HasLevels());
  struct stat st;
  ASSERT_EQ(0, stat(whole.c_str(), &st));
  const rlim_t size = rlim_t(st.st_size);

  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  signal(SIGXFSZ, SIG_IGN);
  for (rlim_t shortBy : {rlim_t(1), rlim_t(100), rlim_t(1000), rlim_t(size / 2)}) {
    SCOPED_TRACE("short by " + std::to_string(shortBy));
    const std::string out = folder.File("short" + std::to_string(shortBy) + ".mip");
    struct rlimit small = old;
    small.rlim_cur = size - shortBy;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    EFIMipMap* made = EFIMipMap::ConvertFromImage(source.c_str(), out.c_str(), false, 2.2f);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(nullptr, made);
    delete made;
  }
  signal(SIGXFSZ, SIG_DFL);
  // With room enough the same conversion goes through.
  std::unique_ptr<EFIMipMap> again(
      EFIMipMap::ConvertFromImage(source.c_str(), folder.File("again.mip").c_str(), false, 2.2f));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->HasLevels());
}

// A float source cut short (a copy that broke off) still opens, but its last
// rows cannot be read: they become black in the texture, and every row that
// reads is kept, instead of the rows taking whatever memory the level image
// was given (made visible here by having the allocator fill new blocks with
// a pattern).
TEST_F(EFIMipMapTest, RowsADamagedSourceCannotGiveAreBlack) {
  const std::string whole = folder.File("whole.exr");
  WriteExrPicture(whole, 64, 64, [](int x, int y) { return RGBf{x / 64.0f, y / 64.0f, 0.5f}; });
  std::ifstream in(whole, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string cut = folder.File("cut.exr");
  ASSERT_TRUE(EFITestWriteBytes(cut, bytes.data(), bytes.size() * 6 / 10));

  std::vector<bool> readable;
  {
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(cut.c_str()));
    ASSERT_TRUE(source);
    std::unique_ptr<EFImage> image(source->Image(0));
    ASSERT_TRUE(image);
    for (unsigned y = 0; y < 64; ++y) readable.push_back(image->ScanLineFloat(y) != nullptr);
  }
  ASSERT_TRUE(readable.front());
  ASSERT_FALSE(readable.back());

  mallopt(M_PERTURB, 0x55);
  std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(cut.c_str(), folder.File("cut.mip").c_str(), false, 1.0f));
  mallopt(M_PERTURB, 0);
  ASSERT_TRUE(map && map->HasLevels());
  const LevelPixels level = ReadTiledLevel(map->FileName(), 0);
  for (int y = 0; y < 64; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    for (int x = 0; x < 64; ++x) {
      const RGBf expected = readable[size_t(y)] ? RGBf{x / 64.0f, y / 64.0f, 0.5f} : RGBf{0, 0, 0};
      const RGBf texel = level.At(x, y);
      ASSERT_EQ(expected.r, texel.r) << x;
      ASSERT_EQ(expected.g, texel.g) << x;
      ASSERT_EQ(expected.b, texel.b) << x;
    }
  }
}

// Two float pictures of their own whose first block of lines is damaged
// (its leader names a line outside the picture): the lines it holds become
// black, and every other line keeps its linear values, brighter than white
// as well. A first line that did not read sent the whole picture through
// its 8-bit rows: the display gamma applied, the light clamped to white, and
// the conversion's gamma applied once more.
TEST_F(EFIMipMapTest, AFloatPictureWhoseFirstLinesAreDamagedKeepsItsLinearValues) {
  const struct {
    const char* name;
    Imf::Compression compression;
    int width, height, badLines;
    float gamma;
  } cases[] = {{"lantern", Imf::NO_COMPRESSION, 12, 9, 1, 1.0f}, {"glacier", Imf::ZIP_COMPRESSION, 7, 20, 16, 2.2f}};
  auto colour = [](int x, int y) { return RGBf{2.0f + float(x) / 8.0f, float(y) / 32.0f, 0.0625f}; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = folder.File(std::string(c.name) + ".exr");
    {
      std::vector<Imf::Rgba> pixels(size_t(c.width) * c.height);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          const RGBf e = colour(x, y);
          pixels[size_t(y) * c.width + x] = Imf::Rgba(e.r, e.g, e.b, 1.0f);
        }
      Imf::Header header(c.width, c.height);
      header.compression() = c.compression;
      Imf::RgbaOutputFile out(src.c_str(), header, Imf::WRITE_RGBA);
      out.setFrameBuffer(pixels.data(), 1, size_t(c.width));
      out.writePixels(c.height);
    }
    ASSERT_TRUE(EFIDamageLineLeader(src, 0));
    const std::string out = folder.File(std::string(c.name) + ".mip");
    std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromImage(src.c_str(), out.c_str(), false, c.gamma));
    ASSERT_TRUE(map && map->HasLevels());
    const LevelPixels level = ReadTiledLevel(out, 0);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const RGBf e = y < c.badLines ? RGBf{0, 0, 0} : colour(x, y);
        const RGBf t = level.At(x, y);
        if (t.r != e.r || t.g != e.g || t.b != e.b) ++wrong;
      }
    EXPECT_EQ(0, wrong);
  }
}

TEST_F(EFIMipMapTest, HandlesOnUnusableFilesHaveNoLevels) {
  auto map = ConvertExr("ok", 64, 64, [](int x, int y) { return RGBf{x * 0.1f, y * 0.1f, 0}; });
  ASSERT_TRUE(map);
  std::ifstream in(map->FileName(), std::ios::binary);
  const std::vector<char> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string truncated = folder.File("truncated.exr");
  // Cut inside the header; a file cut among its tiles opens and fails per
  // tile (the cache's business).
  ASSERT_TRUE(EFITestWriteBytes(truncated, whole.data(), 200));
  const std::string headerOnly = folder.File("header.exr");
  ASSERT_TRUE(EFITestWriteBytes(headerOnly, whole.data(), 40));
  const std::string scanLines = folder.File("scan.exr");
  WriteExrPicture(scanLines, 4, 4, [](int, int) { return RGBf{1, 1, 1}; });

  for (const std::string& path : {folder.File("missing.exr"), truncated, headerOnly, scanLines, std::string()}) {
    SCOPED_TRACE(path);
    EFIMipMap handle(path.c_str());
    EXPECT_FALSE(handle.HasLevels());
    EXPECT_EQ(0u, handle.NumLevels());
    EXPECT_EQ(1.0f, handle.Gamma());
    EXPECT_STREQ("", handle.TexturePath());
    EXPECT_STREQ(path.c_str(), handle.FileName());
  }
  EFIMipMap none(nullptr);
  EXPECT_FALSE(none.HasLevels());
}

// A header whose tiles are far larger than the file (35,872 x 8,192 pixels in
// 1 KB), or that names its tiles twice (32 x 32, then 32 x 10,485,792), is
// refused before the library sizes its buffers by it, both by the handle and
// by a cache that is asked to read the file.
TEST_F(EFIMipMapTest, HeadersAskingForMoreThanTheFileHoldsAreRefused) {
  for (const char* name : {"huge_tiles.exr", "duplicate_tiles.exr"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/mipmap/" + name;
    testsupport::AllocationWatch watch;
    EFIMipMap handle(path.c_str());
    EXPECT_FALSE(handle.HasLevels());
    EFITextureCache cache(1 << 20);
    float r = 0, g = 0, b = 0;
    cache.Lookup(path.c_str(), r, g, b, EFITextureCache::eFilterBilinear, 0.5f, 0.5f, 0.0f, 0.0f);
    EXPECT_EQ(1.0f, r);  // white, as for any file that cannot be read
    EXPECT_NO_BLOCK_OVER(watch, 1 << 24);
  }
}

TEST_F(EFIMipMapTest, FileWithoutDravoAttributesAndSharedHash) {
  const std::string path = folder.File("plain.exr");
  {
    Imf::Header header(8, 8);
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    header.setTileDescription(Imf::TileDescription(32, 32, Imf::MIPMAP_LEVELS, Imf::ROUND_UP));
    std::vector<Imath::half> px(64, Imath::half(0.5f));
    Imf::TiledOutputFile file(path.c_str(), header);
    for (int l = 0; l < file.numLevels(); ++l) {
      Imf::FrameBuffer fb;
      fb.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(px.data()), 2, 2 * 8));
      file.setFrameBuffer(fb);
      file.writeTile(0, 0, l);
    }
  }
  EFIMipMap a(path.c_str());
  EFIMipMap b(path.c_str());
  ASSERT_TRUE(a.HasLevels());
  EXPECT_EQ(4u, a.NumLevels());
  EXPECT_EQ(1.0f, a.Gamma());
  EXPECT_STREQ("", a.TexturePath());
  EXPECT_EQ(a.FileHash(), b.FileHash());
  EXPECT_EQ(std::hash<std::string>()(path), a.FileHash());
  a.Destroy();
  EXPECT_FALSE(a.HasLevels());
}

TEST(EFIMipMapWeights, TableFallsFromOneToEMinusTwo) {
  EXPECT_EQ(0, EFIMipMap::CalcWeights());
  EXPECT_FLOAT_EQ(1.0f, EFIMipMap::sWeights[0]);
  EXPECT_FLOAT_EQ(std::exp(-2.0f), EFIMipMap::sWeights[127]);
  for (int k = 1; k < 128; ++k) EXPECT_LT(EFIMipMap::sWeights[k], EFIMipMap::sWeights[k - 1]);
}

}  // namespace
