#include "EFIFreeImage.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AllocationWatch.h"
#include "EFIImageFormats.h"
#include "EFIMemoryBitmap.h"
#include "EFIPsdWriter.h"
#include "EzImage.h"
#include "EFITestFolder.h"

namespace {

struct RGBA8 {
  int r, g, b, a;
};

// A smooth test picture (so that lossy formats stay close), top row y = 0.
RGBA8 Expected(unsigned x, unsigned y, bool alpha) {
  return {int(20 + 9 * x + 3 * y), int(200 - 6 * x + 2 * y), int(40 + 8 * y + x),
          alpha ? int(255 - 5 * x - 4 * y) : 255};
}

// A FreeImage bitmap of the test picture, 24 or 32 bits.
FIBITMAP* MakePicture(unsigned w, unsigned h, unsigned bpp) {
  FIBITMAP* dib = FreeImage_Allocate(int(w), int(h), int(bpp));
  for (unsigned y = 0; y < h; ++y) {
    BYTE* line = FreeImage_GetScanLine(dib, int(h - 1 - y));
    for (unsigned x = 0; x < w; ++x) {
      const RGBA8 c = Expected(x, y, bpp == 32);
      BYTE* p = line + x * (bpp / 8);
      p[FI_RGBA_RED] = BYTE(c.r), p[FI_RGBA_GREEN] = BYTE(c.g), p[FI_RGBA_BLUE] = BYTE(c.b);
      if (bpp == 32) p[FI_RGBA_ALPHA] = BYTE(c.a);
    }
  }
  return dib;
}

std::unique_ptr<EFImage> LoadImage(const std::string& path) {
  std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
  if (!source) return nullptr;
  return std::unique_ptr<EFImage>(source->Image(0));
}

// Writes bytes to path and reads it through the registry, which must know
// the file: its size query and its image both succeed when it reads, both
// fail when it is refused. The image, or null.
std::unique_ptr<EFImage> ReadOrRefused(const std::string& path, const std::string& bytes, bool reads) {
  if (!EFITestWriteBytes(path, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "cannot write " << path;
    return nullptr;
  }
  std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
  if (!source) {
    ADD_FAILURE() << "the library does not know the file";
    return nullptr;
  }
  unsigned w = 0, h = 0, bpp = 0;
  EXPECT_EQ(reads, source->ImageSize(0, w, h, bpp) == 0);
  std::unique_ptr<EFImage> image(source->Image(0));
  EXPECT_EQ(reads, image != nullptr);
  return image;
}

class EFIFreeImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.Ok()); }
  // Saves dib (and frees it); the path of the file.
  std::string Save(FIBITMAP* dib, FREE_IMAGE_FORMAT format, const char* name, int flags = 0) {
    const std::string path = folder.File(name);
    EXPECT_TRUE(FreeImage_Save(format, dib, path.c_str(), flags)) << name;
    FreeImage_Unload(dib);
    return path;
  }
  EFITestFolder folder;
};

TEST_F(EFIFreeImageTest, RoundTripThroughTheRegistry) {
  struct Case {
    const char* name;
    FREE_IMAGE_FORMAT format;
    unsigned bpp;
    int flags;
    int tolerance;
  } cases[] = {
      {"a.png", FIF_PNG, 32, 0, 0},
      {"b.png", FIF_PNG, 24, 0, 0},
      {"c.tif", FIF_TIFF, 32, 0, 0},
      {"d.tif", FIF_TIFF, 24, 0, 0},
      {"e.bmp", FIF_BMP, 24, 0, 0},
      {"f.tga", FIF_TARGA, 32, 0, 0},
      {"g.jpg", FIF_JPEG, 24, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444, 6},
  };
  const unsigned w = 16, h = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Save(MakePicture(w, h, c.bpp), c.format, c.name, c.flags);
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
    ASSERT_TRUE(source);
    EXPECT_EQ(1u, source->Count());
    EXPECT_STREQ("", source->Type());
    unsigned sw = 0, sh = 0, sbpp = 0;
    EXPECT_EQ(0, source->ImageSize(0, sw, sh, sbpp));
    EXPECT_EQ(w, sw);
    EXPECT_EQ(h, sh);
    EXPECT_EQ(c.bpp, sbpp);
    std::unique_ptr<EFImage> image(source->Image(0));
    ASSERT_TRUE(image);
    EXPECT_EQ(w, image->Width());
    EXPECT_EQ(h, image->Height());
    EXPECT_EQ(72u, image->DpiX());
    EXPECT_EQ(0u, image->PixelType());
    EXPECT_EQ(EFImage::eOrderBGRA, image->Order());

    // Copy into a red, green, blue, alpha bitmap and compare every pixel.
    std::vector<unsigned char> out(size_t(w) * h * 4, 0);
    EFIMemoryBitmap32 dst(w, h, reinterpret_cast<char*>(out.data()), w * 4, false, EFImage::eOrderRGBA);
    image->BlitTo(&dst);
    int worst = 0;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const RGBA8 e = Expected(x, y, c.bpp == 32);
        const unsigned char* p = &out[(size_t(y) * w + x) * 4];
        const int d[4] = {std::abs(p[0] - e.r), std::abs(p[1] - e.g), std::abs(p[2] - e.b), std::abs(p[3] - e.a)};
        for (int k : d) worst = k > worst ? k : worst;
      }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST_F(EFIFreeImageTest, TrueColourRowsStartAtTheTop) {
  const std::string path = Save(MakePicture(3, 2, 24), FIF_PNG, "rows.png");
  std::unique_ptr<EFImage> image = LoadImage(path);
  ASSERT_TRUE(image);
  ASSERT_EQ(24u, image->BPP());
  const unsigned char* raw = reinterpret_cast<unsigned char*>(image->ScanLine(0));
  const unsigned char* row32 = reinterpret_cast<unsigned char*>(image->ScanLine32(0));
  ASSERT_TRUE(raw && row32);
  for (unsigned x = 0; x < 3; ++x) {
    const RGBA8 e = Expected(x, 0, false);
    EXPECT_EQ(e.b, raw[3 * x]);
    EXPECT_EQ(e.r, raw[3 * x + 2]);
    EXPECT_EQ(e.b, row32[4 * x]);
    EXPECT_EQ(e.g, row32[4 * x + 1]);
    EXPECT_EQ(e.r, row32[4 * x + 2]);
    EXPECT_EQ(255, row32[4 * x + 3]);
  }
  EXPECT_EQ(nullptr, image->ScanLine(2));
  EXPECT_EQ(nullptr, image->ScanLine32(2));
}

TEST_F(EFIFreeImageTest, PaletteImagesConvertThroughThePalette) {
  FIBITMAP* dib = FreeImage_Allocate(4, 1, 8);
  RGBQUAD* pal = FreeImage_GetPalette(dib);
  for (int i = 0; i < 256; ++i) pal[i].rgbRed = BYTE(i), pal[i].rgbGreen = BYTE(255 - i), pal[i].rgbBlue = 7;
  const BYTE idx[4] = {0, 10, 200, 255};
  std::memcpy(FreeImage_GetScanLine(dib, 0), idx, 4);
  std::unique_ptr<EFImage> image = LoadImage(Save(dib, FIF_BMP, "pal.bmp"));
  ASSERT_TRUE(image);
  ASSERT_EQ(8u, image->BPP());
  const unsigned char* row = reinterpret_cast<unsigned char*>(image->ScanLine32(0));
  ASSERT_TRUE(row);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(7, row[4 * x]);
    EXPECT_EQ(255 - idx[x], row[4 * x + 1]);
    EXPECT_EQ(idx[x], row[4 * x + 2]);
    EXPECT_EQ(255, row[4 * x + 3]);
  }
  // Palette images come back from a rescale as true colour: rows must follow.
  auto* fi = dynamic_cast<EFIFreeImage*>(image.get());
  ASSERT_TRUE(fi);
  ASSERT_TRUE(fi->Resize(8, 2, FILTER_BOX));
  EXPECT_EQ(8u, fi->Width());
  EXPECT_EQ(2u, fi->Height());
  const unsigned char* big = reinterpret_cast<unsigned char*>(fi->ScanLine32(1));
  ASSERT_TRUE(big);
  EXPECT_EQ(7, big[0]);
  EXPECT_EQ(255, big[4 * 7 + 2]);
  ASSERT_TRUE(fi->ScanLineFloat(1));
  EXPECT_FLOAT_EQ(1.0f, fi->ScanLineFloat(1)[4 * 7 + 2]);
}

// The pictures of tests/data/pictures (made by make_pictures.py there): 16 x
// 16 pixels in four 8 x 8 quarters of a colour and alpha each, so that rows
// read in the wrong order, mirrored columns, exchanged channels or lost
// alpha give another quarter's value.
TEST(EFIFreeImagePictures, EveryQuarterReadsAsWritten) {
  struct Quarters {
    int rgba[4][4];  // top left, top right, bottom left, bottom right
  };
  const Quarters written = {{{200, 30, 40, 255}, {20, 180, 60, 170}, {50, 70, 220, 85}, {240, 240, 10, 0}}};
  const Quarters opaque = {{{200, 30, 40, 255}, {20, 180, 60, 255}, {50, 70, 220, 255}, {240, 240, 10, 255}}};
  const Quarters grey = {{{60, 60, 60, 255}, {200, 200, 200, 255}, {120, 120, 120, 255}, {250, 250, 250, 255}}};
  // Cyan, magenta, yellow and black ink.
  const Quarters inks = {{{0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {0, 0, 0, 255}}};
  // The sixteen-colour GIF's bottom-right quarter is see-through; the
  // two-colour one has an opaque left half and a see-through right half.
  const Quarters keyed = {{{200, 30, 40, 255}, {20, 180, 60, 255}, {50, 70, 220, 255}, {240, 240, 10, 0}}};
  const Quarters halves = {{{200, 30, 40, 255}, {20, 180, 60, 0}, {200, 30, 40, 255}, {20, 180, 60, 0}}};
  // The 16-bit Targa files' five-bit colours as FreeImage widens them; the
  // attribute bit is alpha where the descriptor gives the picture alpha
  // bits, and means nothing where it gives none.
  const Quarters bitAlpha = {{{205, 32, 41, 255}, {16, 180, 57, 0}, {49, 74, 222, 0}, {246, 246, 8, 255}}};
  const Quarters bitIgnored = {{{205, 32, 41, 255}, {16, 180, 57, 255}, {49, 74, 222, 255}, {246, 246, 8, 255}}};
  // The grey and alpha TIFF files' high bytes, grey in all three colours;
  // the second sample is alpha only where the file says so.
  const Quarters greyAlpha = {{{200, 200, 200, 255}, {20, 20, 20, 170}, {50, 50, 50, 85}, {240, 240, 240, 0}}};
  const Quarters greyOpaque = {{{200, 200, 200, 255}, {20, 20, 20, 255}, {50, 50, 50, 255}, {240, 240, 240, 255}}};
  // The float grey 0.75, 0.25, 1.5 and 0.0625 as bytes, clamped.
  const Quarters floatGrey = {{{191, 191, 191, 255}, {63, 63, 63, 255}, {255, 255, 255, 255}, {15, 15, 15, 255}}};
  // The 16-bit files' samples; their float rows must keep the low bytes.
  const unsigned wide[4][4] = {{0xC812, 0x1E34, 0x2856, 0xFFFF},
                               {0x1478, 0xB49A, 0x3CBC, 0xAADE},
                               {0x3201, 0x4623, 0xDC45, 0x5567},
                               {0xF089, 0xF0AB, 0x0ACD, 0x0000}};
  const struct Case {
    const char* name;
    const Quarters& expected;
    int tolerance;
    bool sixteenBits;
  } cases[] = {
      {"rgba8.png", written, 0, false},         {"rgba16.png", written, 0, true},
      {"palette_alpha.png", written, 0, false}, {"palette4_alpha.png", written, 0, false},
      {"rgba8.tif", written, 0, false},         {"rgba16.tif", written, 0, true},
      {"palette.tif", opaque, 0, false},        {"bottom_up.bmp", opaque, 0, false},
      {"top_down.bmp", opaque, 0, false},       {"bottom_left.tga", written, 0, false},
      {"bottom_right.tga", written, 0, false},  {"top_left_rle.tga", written, 0, false},
      {"top_right_rle.tga", written, 0, false}, {"grey.jpg", grey, 1, false},
      {"cmyk.jpg", inks, 1, false},             {"sixteen_colours.gif", keyed, 0, false},
      {"two_colours.gif", halves, 0, false},    {"alpha_bit.tga", bitAlpha, 1, false},
      {"alpha_bit_top_rle.tga", bitAlpha, 1, false}, {"alpha_bit_right_rle.tga", bitAlpha, 1, false},
      {"attribute_bit.tga", bitIgnored, 1, false},   {"grey_alpha16.tif", greyAlpha, 0, false},
      {"grey_alpha16_big.tif", greyAlpha, 0, false}, {"grey_alpha16_planes.tif", greyAlpha, 0, false},
      {"white_alpha16.tif", greyAlpha, 0, false},    {"grey_extra16.tif", greyOpaque, 0, false},
      {"grey_float.tif", floatGrey, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<EFImage> image = LoadImage(std::string(DRAVO_TEST_DATA_DIR) + "/pictures/" + c.name);
    ASSERT_TRUE(image);
    ASSERT_EQ(16u, image->Width());
    ASSERT_EQ(16u, image->Height());
    // Each file's wrong pixels are counted and the first one named.
    unsigned wrong = 0;
    std::string first;
    for (unsigned y = 0; y < 16; ++y) {
      const unsigned char* row = reinterpret_cast<const unsigned char*>(image->ScanLine32(y));
      ASSERT_TRUE(row);
      for (unsigned x = 0; x < 16; ++x) {
        const int* e = c.expected.rgba[(x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0)];
        const unsigned char* p = row + 4 * x;
        const int got[4] = {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]};
        bool same = true;
        for (int k = 0; k < 4; ++k) same = same && std::abs(e[k] - got[k]) <= c.tolerance;
        if (same) continue;
        if (wrong++ == 0)
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(got[0]) + " " +
                  std::to_string(got[1]) + " " + std::to_string(got[2]) + " " + std::to_string(got[3]);
      }
    }
    EXPECT_EQ(0u, wrong) << "first wrong pixel " << first;
    if (!c.sixteenBits) continue;
    for (unsigned y = 0; y < 16; y += 15) {
      const float* row = image->ScanLineFloat(y);
      ASSERT_TRUE(row);
      for (unsigned x = 0; x < 16; x += 15) {
        const unsigned* e = wide[(x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0)];
        // Alpha, red, green, blue.
        EXPECT_FLOAT_EQ(float(e[3]) / 65535.0f, row[4 * x]);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(float(e[k]) / 65535.0f, row[4 * x + 1 + k]);
      }
    }
  }
}

TEST_F(EFIFreeImageTest, SixteenBitGreyScalesBy65535) {
  FIBITMAP* dib = FreeImage_AllocateT(FIT_UINT16, 3, 1);
  const WORD v[3] = {65535, 32768, 0};
  std::memcpy(FreeImage_GetScanLine(dib, 0), v, sizeof(v));
  std::unique_ptr<EFImage> image = LoadImage(Save(dib, FIF_PNG, "grey16.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(1u, image->PixelType());
  const float* f = image->ScanLineFloat(0);
  ASSERT_TRUE(f);
  for (int x = 0; x < 3; ++x) {
    EXPECT_FLOAT_EQ(1.0f, f[4 * x]);
    for (int k = 1; k < 4; ++k) EXPECT_FLOAT_EQ(v[x] / 65535.0f, f[4 * x + k]);
  }
  EXPECT_FLOAT_EQ(1.0f, f[1]);
  const unsigned char* b = reinterpret_cast<unsigned char*>(image->ScanLine32(0));
  ASSERT_TRUE(b);
  const unsigned char expect[12] = {255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 255};
  EXPECT_EQ(0, std::memcmp(expect, b, 12));
}

TEST_F(EFIFreeImageTest, SixteenBitColourRowsKeepTheirChannels) {
  // 2 x 2, top row: (red 65535, green 0, blue 32768, alpha 16384), then grey.
  FIBITMAP* dib = FreeImage_AllocateT(FIT_RGBA16, 2, 2);
  for (int y = 0; y < 2; ++y) {
    FIRGBA16* line = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(dib, 1 - y));
    for (int x = 0; x < 2; ++x)
      line[x] = y == 0 ? FIRGBA16{65535, 0, 32768, 16384} : FIRGBA16{1000, 1000, 1000, 65535};
  }
  std::unique_ptr<EFImage> image = LoadImage(Save(dib, FIF_PNG, "rgba16.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(64u, image->BPP());
  EXPECT_EQ(1u, image->PixelType());

  const unsigned char* b = reinterpret_cast<unsigned char*>(image->ScanLine32(0));
  ASSERT_TRUE(b);
  EXPECT_EQ(128, b[0]);  // blue
  EXPECT_EQ(0, b[1]);    // green
  EXPECT_EQ(255, b[2]);  // red
  EXPECT_EQ(64, b[3]);   // alpha

  const float* f = image->ScanLineFloat(0);
  ASSERT_TRUE(f);
  EXPECT_FLOAT_EQ(16384 / 65535.0f, f[0]);  // alpha, red, green, blue
  EXPECT_FLOAT_EQ(1.0f, f[1]);
  EXPECT_FLOAT_EQ(0.0f, f[2]);
  EXPECT_FLOAT_EQ(32768 / 65535.0f, f[3]);

  std::unique_ptr<EFIMemoryBitmap128> deep(EFIMemoryBitmap128::Create(2, 2));
  image->BlitTo(deep.get());
  const float* d = static_cast<const float*>(deep->RawData());
  EXPECT_FLOAT_EQ(1.0f, d[0]);
  EXPECT_FLOAT_EQ(0.0f, d[1]);
  EXPECT_FLOAT_EQ(32768 / 65535.0f, d[2]);
  EXPECT_FLOAT_EQ(16384 / 65535.0f, d[3]);
  EXPECT_FLOAT_EQ(1.0f, d[8 + 3]);  // bottom row alpha

  // Into three floats per pixel, with the picture's top row first.
  std::vector<float> rgb(2 * 2 * 3, -1.0f);
  EFIMemoryBitmap96 flat(2, 2, reinterpret_cast<char*>(rgb.data()), 24, false, EFImage::eOrderBGRA);
  image->BlitTo(&flat);
  EXPECT_FLOAT_EQ(1.0f, rgb[0]);
  EXPECT_FLOAT_EQ(0.0f, rgb[1]);
  EXPECT_FLOAT_EQ(32768 / 65535.0f, rgb[2]);
  EXPECT_FLOAT_EQ(1.0f, rgb[3]);
  EXPECT_FLOAT_EQ(1000 / 65535.0f, rgb[6]);
}

TEST_F(EFIFreeImageTest, FloatImages) {
  // Radiance HDR (three floats) and TIFF (four floats).
  FIBITMAP* hdr = FreeImage_AllocateT(FIT_RGBF, 2, 1);
  FIRGBF* h = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(hdr, 0));
  h[0] = {0.5f, 0.25f, 2.0f};
  h[1] = {0.0f, 1.0f, 0.125f};
  std::unique_ptr<EFImage> image = LoadImage(Save(hdr, FIF_HDR, "f.hdr"));
  ASSERT_TRUE(image);
  EXPECT_EQ(4u, image->PixelType());
  const float* f = image->ScanLineFloat(0);
  ASSERT_TRUE(f);
  EXPECT_FLOAT_EQ(1.0f, f[0]);
  EXPECT_NEAR(0.5f, f[1], 0.01f);
  EXPECT_NEAR(0.25f, f[2], 0.01f);
  EXPECT_NEAR(2.0f, f[3], 0.02f);
  const unsigned char* b = reinterpret_cast<unsigned char*>(image->ScanLine32(0));
  ASSERT_TRUE(b);
  EXPECT_EQ(255, b[0]);  // blue 2.0 clamps
  EXPECT_NEAR(63, b[1], 1);
  EXPECT_NEAR(127, b[2], 1);
  EXPECT_EQ(255, b[3]);
  std::vector<float> rgb(6, -1.0f);
  EFIMemoryBitmap96 flat(2, 1, reinterpret_cast<char*>(rgb.data()), 24, false, EFImage::eOrderBGRA);
  image->BlitTo(&flat);
  EXPECT_NEAR(0.5f, rgb[0], 0.01f);
  EXPECT_NEAR(2.0f, rgb[2], 0.02f);
  EXPECT_NEAR(1.0f, rgb[4], 0.01f);

  FIBITMAP* tif = FreeImage_AllocateT(FIT_RGBAF, 1, 1);
  *reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(tif, 0)) = {0.25f, 0.5f, 1.5f, 0.75f};
  image = LoadImage(Save(tif, FIF_TIFF, "f.tif"));
  ASSERT_TRUE(image);
  EXPECT_EQ(128u, image->BPP());
  f = image->ScanLineFloat(0);
  ASSERT_TRUE(f);
  EXPECT_FLOAT_EQ(0.75f, f[0]);
  EXPECT_FLOAT_EQ(0.25f, f[1]);
  EXPECT_FLOAT_EQ(0.5f, f[2]);
  EXPECT_FLOAT_EQ(1.5f, f[3]);
  b = reinterpret_cast<unsigned char*>(image->ScanLine32(0));
  ASSERT_TRUE(b);
  const unsigned char expect[4] = {255, 127, 63, 191};
  EXPECT_EQ(0, std::memcmp(expect, b, 4));
  std::unique_ptr<EFIMemoryBitmap128> deep(EFIMemoryBitmap128::Create(1, 1));
  image->BlitTo(deep.get());
  const float* d = static_cast<const float*>(deep->RawData());
  EXPECT_FLOAT_EQ(0.25f, d[0]);
  EXPECT_FLOAT_EQ(0.5f, d[1]);
  EXPECT_FLOAT_EQ(1.5f, d[2]);
  EXPECT_FLOAT_EQ(0.75f, d[3]);
}

// A TIFF file of one float sample a pixel is a grey picture of linear
// values: its float rows give the value in all three colours and pass 1,
// and it says it holds floats, so that texture loaders take it unencoded.
// Files of sample types no row converts (double, signed 16-bit, 32-bit
// integer) are refused rather than read as a picture of missing rows.
TEST_F(EFIFreeImageTest, GreyFloatPicturesReadAndUnconvertibleOnesAreRefused) {
  // The library's own float file beside the hand-made one.
  FIBITMAP* dib = FreeImage_AllocateT(FIT_FLOAT, 4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<float*>(FreeImage_GetScanLine(dib, 1 - y))[x] = y == 0 ? 2.5f : 0.125f * float(x);
  const std::string written = Save(dib, FIF_TIFF, "ramp.tif");
  struct Picture {
    std::string path;
    unsigned width, height;
    float (*value)(unsigned x, unsigned y);
  } pictures[] = {
      {std::string(DRAVO_TEST_DATA_DIR) + "/pictures/grey_float.tif", 16, 16,
       [](unsigned x, unsigned y) {
         const float quarters[4] = {0.75f, 0.25f, 1.5f, 0.0625f};
         return quarters[(x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0)];
       }},
      {written, 4, 2, [](unsigned x, unsigned y) { return y == 0 ? 2.5f : 0.125f * float(x); }},
  };
  for (const Picture& picture : pictures) {
    SCOPED_TRACE(picture.path);
    const std::unique_ptr<EFImage> image = LoadImage(picture.path);
    ASSERT_TRUE(image);
    ASSERT_EQ(picture.width, image->Width());
    ASSERT_EQ(picture.height, image->Height());
    EXPECT_EQ(4u, image->PixelType());
    unsigned wrong = 0;
    for (unsigned y = 0; y < picture.height; ++y) {
      const float* row = image->ScanLineFloat(y);
      ASSERT_TRUE(row);
      for (unsigned x = 0; x < picture.width; ++x) {
        const float v = picture.value(x, y);
        const float* p = row + 4 * x;
        if (p[0] != 1.0f || p[1] != v || p[2] != v || p[3] != v) ++wrong;
      }
    }
    EXPECT_EQ(0u, wrong);
    // As the material maps take a float picture: three floats a pixel.
    std::vector<float> rgb(size_t(picture.width) * picture.height * 3, -1.0f);
    EFIMemoryBitmap96 flat(picture.width, picture.height, reinterpret_cast<char*>(rgb.data()), picture.width * 12,
                           false, EFImage::eOrderBGRA);
    image->BlitTo(&flat);
    wrong = 0;
    for (unsigned y = 0; y < picture.height; ++y)
      for (unsigned x = 0; x < picture.width; ++x)
        for (int k = 0; k < 3; ++k)
          if (rgb[(size_t(y) * picture.width + x) * 3 + k] != picture.value(x, y)) ++wrong;
    EXPECT_EQ(0u, wrong);
  }

  const struct Refused {
    const char* name;
    FREE_IMAGE_TYPE type;
  } refused[] = {{"double.tif", FIT_DOUBLE}, {"signed.tif", FIT_INT16}, {"long.tif", FIT_UINT32}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    FIBITMAP* other = FreeImage_AllocateT(r.type, 4, 2);
    ASSERT_TRUE(other);
    std::memset(FreeImage_GetBits(other), 0x11, size_t(FreeImage_GetPitch(other)) * 2);
    const std::string path = Save(other, FIF_TIFF, r.name);
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
    ASSERT_TRUE(source);
    unsigned w = 0, h = 0, bpp = 0;
    EXPECT_NE(0, source->ImageSize(0, w, h, bpp));
    EXPECT_EQ(nullptr, std::unique_ptr<EFImage>(source->Image(0)));
  }
}

TEST_F(EFIFreeImageTest, SizeQueryKeepsTheLoadedBitmapForImage) {
  const std::string path = Save(MakePicture(5, 3, 32), FIF_PNG, "held.png");
  std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
  ASSERT_TRUE(source);
  unsigned w = 0, h = 0, bpp = 0;
  ASSERT_EQ(0, source->ImageSize(0, w, h, bpp));
  // The file is gone: the second answer and the image come from the bitmap
  // that the first query loaded.
  ASSERT_EQ(0, std::remove(path.c_str()));
  w = h = bpp = 0;
  ASSERT_EQ(0, source->ImageSize(0, w, h, bpp));
  EXPECT_EQ(5u, w);
  EXPECT_EQ(3u, h);
  EXPECT_EQ(32u, bpp);
  std::unique_ptr<EFImage> image(source->Image(0));
  ASSERT_TRUE(image);
  EXPECT_EQ(5u, image->Width());
  // Handed over: a second image needs the file again.
  EXPECT_EQ(nullptr, source->Image(0));
  EXPECT_EQ(1, source->ImageSize(0, w, h, bpp));
}

TEST_F(EFIFreeImageTest, FilesNobodyReads) {
  const std::string text = folder.File("notes.txt");
  ASSERT_TRUE(EFITestWriteBytes(text, "just some words\n", 16));
  EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(text.c_str()));
  EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(folder.File("missing.png").c_str()));
  EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(nullptr));

  // A path too long to keep whole is refused rather than cut short.
  const std::string png = Save(MakePicture(2, 2, 24), FIF_PNG, "p.png");
  std::string longPath = png;
  while (longPath.size() < kEFIFreeImagePathSize) longPath.insert(0, "/");
  ASSERT_TRUE(PathExists(longPath));
  EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(longPath.c_str()));
}

// A header may claim any size; the pixel block it asks for is only made when
// the file could hold that much. A real picture that packs very well still
// reads.
TEST_F(EFIFreeImageTest, HeaderSizesAreBoundByTheFile) {
  // A 46-byte Targa header claiming 32,108 x 36,477 pixels of 32 bits.
  const unsigned char hostile[] = {0x00, 0x00, 0x5b, 0x6c, 0x7d, 0x8e, 0x9f, 0xb0, 0x83, 0x94, 0xa5, 0xb6,
                                   0xc7, 0xd8, 0xe9, 0xfa, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 'T',  'R',  'U',  'E',  'V',  'I',  'S',  'I',
                                   'O',  'N',  '-',  'X',  'F',  'I',  'L',  'E',  '.',  0x00};
  const std::string path = folder.File("huge.tga");
  ASSERT_TRUE(EFITestWriteBytes(path, hostile, sizeof hostile));
  testsupport::AllocationWatch watch;
  std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
  if (source) {
    unsigned w = 0, h = 0, bpp = 0;
    EXPECT_NE(0, source->ImageSize(0, w, h, bpp));
    EXPECT_EQ(nullptr, source->Image(0));
  }
  EXPECT_NO_BLOCK_OVER(watch, 1 << 20);

  FIBITMAP* flat = FreeImage_Allocate(2048, 2048, 24);
  const std::string png = Save(flat, FIF_PNG, "flat.png");
  std::unique_ptr<EFImage> image = LoadImage(png);
  ASSERT_TRUE(image);
  EXPECT_EQ(2048u, image->Width());
  EXPECT_EQ(2048u, image->Height());
}

// A Windows bitmap: the file header, a 40-byte info header of width x
// height at bpp bits (colours: palette entries, 0 for none) and pixels
// bytes after it.
std::string Bitmap(int32_t width, int32_t height, uint16_t bpp, uint32_t colours, size_t pixels) {
  auto le = [](uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out;
  };
  const uint32_t offset = 14 + 40 + 4 * colours;
  std::string b = "BM" + le(offset + pixels, 4) + le(0, 4) + le(offset, 4);
  b += le(40, 4) + le(uint32_t(width), 4) + le(uint32_t(height), 4) + le(1, 2) + le(bpp, 2) + le(0, 4) + le(0, 4) +
       le(2835, 4) + le(2835, 4) + le(colours, 4) + le(0, 4);
  for (uint32_t i = 0; i < colours; ++i) b += le(i * 0x010101u, 4);
  return b + std::string(pixels, '\x55');
}

// A header's pixel block is sized in 64 bits from its own width, height and
// depth: the library's header-only row length wraps in 32 bits, so a
// 75-byte bitmap 536,870,917 pixels wide at 24 bits (1.6 GB a row) passed
// as 16 bytes a row and took 4.6 GB. Such headers and those larger than a
// render takes are refused before any block is made; small true pictures of
// the same kinds read.
TEST_F(EFIFreeImageTest, WideHeadersAreSizedInSixtyFourBits) {
  struct Case {
    const char* name;
    std::string bytes;
    bool reads;
  } cases[] = {
      // The fuzzer's find: 75 bytes.
      {"wide24.bmp", Bitmap(536870917, 3, 24, 0, 21), false},
      {"wide32.bmp", Bitmap(134217729, 3, 32, 0, 21), false},
      {"wide8.bmp", Bitmap(536870913, 2, 8, 256, 21), false},
      {"wide4.bmp", Bitmap(1073741825, 2, 4, 16, 21), false},
      // Small blocks, but wider or larger than any picture a render takes.
      {"side.bmp", Bitmap(40000, 1, 1, 2, 5000), false},
      {"area.bmp", Bitmap(20000, 20000, 1, 2, 64), false},
      {"true24.bmp", Bitmap(4, 3, 24, 0, 36), true},
      {"true8.bmp", Bitmap(5, 2, 8, 256, 16), true},
  };
  ASSERT_EQ(75u, cases[0].bytes.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(c.name);
    ASSERT_TRUE(EFITestWriteBytes(path, c.bytes.data(), c.bytes.size()));
    testsupport::AllocationWatch watch;
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
    ASSERT_TRUE(source) << "a bitmap is the image library's to read";
    unsigned w = 0, h = 0, bpp = 0;
    EXPECT_EQ(c.reads ? 0 : 1, source->ImageSize(0, w, h, bpp));
    std::unique_ptr<EFImage> image(source->Image(0));
    EXPECT_EQ(c.reads, image != nullptr);
    EXPECT_NO_BLOCK_OVER(watch, 1 << 20);
  }
}

// FreeImage's Radiance reader writes rows before its pixel block for a size
// line with a negative height; such files are refused, while the same file
// with a positive height reads.
TEST_F(EFIFreeImageTest, RadianceSizeLineMustBePositive) {
  FIBITMAP* bytes24 = MakePicture(6, 3, 24);
  FIBITMAP* picture = FreeImage_ConvertToRGBF(bytes24);
  FreeImage_Unload(bytes24);
  const std::string good = Save(picture, FIF_HDR, "good.hdr");
  std::unique_ptr<EFImage> image = LoadImage(good);
  ASSERT_TRUE(image);
  EXPECT_EQ(3u, image->Height());

  std::string bytes = testsupport::ReadBytes(good);
  for (const char* size : {"-Y-3 +X 6", "-Y 3 +X-6", "-Y 0 +X 6"}) {
    SCOPED_TRACE(size);
    std::string damaged = bytes;
    const size_t at = damaged.find("-Y 3 +X 6\n");
    ASSERT_NE(std::string::npos, at);
    damaged.replace(at, 9, size);
    const std::string path = folder.File("damaged.hdr");
    ASSERT_TRUE(EFITestWriteBytes(path, damaged.data(), damaged.size()));
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
    if (source) {
      unsigned w = 0, h = 0, bpp = 0;
      EXPECT_NE(0, source->ImageSize(0, w, h, bpp));
      EXPECT_EQ(nullptr, source->Image(0));
    }
  }
}

// FreeImage's Radiance reader makes the whole pixel block before it reads a
// row and gives no picture when the file ends before its last row. A row
// of 8 to 32767 pixels takes at least 4 bytes and two for every 127 pixels
// of each of its four byte planes, so a file too short for the rows its
// size line declares is refused before any block is made: a 30 kB file
// declaring 4096 x 4096 pixels made 200 MB. Whole files read.
TEST_F(EFIFreeImageTest, RadianceFilesMustHoldTheirRows) {
  // Rows of 4096 pixels, each plane in 33 runs: 268 bytes a row.
  auto rows = [](int count) {
    std::string row("\x02\x02\x10\x00", 4);
    for (int plane = 0; plane < 4; ++plane)
      for (int run = 0; run < 33; ++run) row += run < 32 ? std::string("\xff\x80", 2) : std::string("\xa0\x80", 2);
    std::string out;
    for (int r = 0; r < count; ++r) out += row;
    return out;
  };
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool reads;
  };
  const Case cases[] = {{"4096 x 4096 in 30 kB", header + "-Y 4096 +X 4096\n" + rows(112), false},
                        {"one row short", header + "-Y 3 +X 4096\n" + rows(2), false},
                        {"whole", header + "-Y 3 +X 4096\n" + rows(3), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("rows.hdr");
    ASSERT_TRUE(EFITestWriteBytes(path, c.bytes.data(), c.bytes.size()));
    testsupport::AllocationWatch watch;
    struct rusage before, after;
    ASSERT_EQ(0, getrusage(RUSAGE_SELF, &before));
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
    ASSERT_TRUE(source);
    unsigned w = 0, h = 0, bpp = 0;
    EXPECT_EQ(c.reads, source->ImageSize(0, w, h, bpp) == 0);
    std::unique_ptr<EFImage> image(source->Image(0));
    EXPECT_EQ(c.reads, image != nullptr);
    ASSERT_EQ(0, getrusage(RUSAGE_SELF, &after));
    if (image) {
      EXPECT_EQ(4096u, image->Width());
      EXPECT_EQ(3u, image->Height());
    } else {
      EXPECT_NO_BLOCK_OVER(watch, 1 << 20);
      // Resident memory (in KiB) grew by far less than the declared picture.
      EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32L * 1024);
    }
  }
}

// FreeImage's TGA reader trusts its header even for the header alone: kinds
// and depths outside the format and colour maps or extension areas the file
// does not hold send it outside its blocks. Such files are refused; a
// picture it wrote itself, with or without a footer, reads.
TEST_F(EFIFreeImageTest, TargaHeadersOutsideTheFormatAreRefused) {
  const std::string good = Save(MakePicture(16, 12, 32), FIF_TARGA, "good.tga");
  const std::string bytes = testsupport::ReadBytes(good);
  ASSERT_GT(bytes.size(), 18u + 16 * 12 * 4);
  // The footer that names an extension area at a given place.
  auto footer = [](uint32_t extensionAt, uint32_t developerAt) {
    std::string f(8, '\0');
    for (int i = 0; i < 4; ++i) {
      f[i] = char(extensionAt >> (8 * i));
      f[4 + i] = char(developerAt >> (8 * i));
    }
    return f + std::string("TRUEVISION-XFILE.", 17) + std::string(1, '\0');
  };
  // The picture as the header alone and its pixels, without any footer.
  const std::string plain = bytes.substr(0, 18 + 16 * 12 * 4);
  std::string extended = plain;
  const uint32_t extensionAt = uint32_t(extended.size());
  extended += std::string("\xef\x01", 2) + std::string(493, '\0');
  extended += footer(extensionAt, 0);
  auto with = [](std::string b, size_t at, std::initializer_list<unsigned char> values) {
    for (unsigned char v : values) b[at++] = char(v);
    return b;
  };
  // The 50 bytes the fuzzer found: a kind of 0x5b, a colour map of 14-byte
  // entries the file does not hold.
  const unsigned char found[] = {0x00, 0x00, 0x5b, 0x62, 0x6f, 0x78, 0x32, 0x69, 0x83, 0x94, 0xa5, 0xb6, 0xc7,
                                 0xd8, 0xe9, 0xfa, 0x08, 0x00, 0x00, 0x00, 0x00, 0x4d, 0x4d, 0x4d, 0x4d, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'T',  'R',  'U',  'E',  'V',  'I',  'S',
                                 'I',  'O',  'N',  '-',  'X',  'F',  'I',  'L',  'E',  '.',  0x00};
  struct Case {
    const char* what;
    std::string file;
    bool reads;
  } cases[] = {
      {"as written", bytes, true},
      {"without a footer", plain, true},
      {"with an extension area", extended, true},
      {"found by the fuzzer", std::string(reinterpret_cast<const char*>(found), sizeof found), false},
      {"a kind outside the format", with(plain, 2, {0x5b}), false},
      {"a colour map kind of 2", with(plain, 1, {2}), false},
      {"a colour map past the end", with(plain, 1, {1, 2, 0, 0, 0xff, 0xff, 24}), false},
      {"colour map entries of 105 bits", with(plain, 1, {1, 2, 0, 0, 1, 0, 105}), false},
      {"a depth of 7", with(plain, 16, {7}), false},
      {"no width", with(plain, 12, {0, 0}), false},
      {"an extension area past the end", plain + footer(uint32_t(plain.size()) + 100, 0), false},
      {"an extension area of the wrong size", with(extended, extensionAt, {0x10, 0x00}), false},
      {"a developer area past the end", plain + footer(0, 0x7fffffff), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("case.tga");
    ASSERT_TRUE(EFITestWriteBytes(path, c.file.data(), c.file.size()));
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
    unsigned w = 0, h = 0, bpp = 0;
    const bool sized = source && source->ImageSize(0, w, h, bpp) == 0;
    std::unique_ptr<EFImage> image(source ? source->Image(0) : nullptr);
    EXPECT_EQ(c.reads, sized);
    EXPECT_EQ(c.reads, image != nullptr);
    if (c.reads && image) {
      EXPECT_EQ(16u, image->Width());
      EXPECT_EQ(12u, image->Height());
    }
  }
}

// The attribute bit of a 16-bit Targa picture is alpha only where the file
// says so: the descriptor must give the picture alpha bits, and an
// extension area may still say that they mean nothing (attribute types 0
// to 2) or that they are alpha (3, 4).
TEST_F(EFIFreeImageTest, TargaAttributeBitsAreAlphaWhereTheFileSaysSo) {
  const std::string bytes = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/pictures/alpha_bit.tga");
  ASSERT_EQ(18u + 16 * 16 * 2, bytes.size());
  auto extended = [](std::string b, unsigned char attributeType) {
    const uint32_t at = uint32_t(b.size());
    std::string area = std::string("\xef\x01", 2) + std::string(493, '\0');
    area[494] = char(attributeType);
    b += area;
    std::string footer(8, '\0');
    for (int i = 0; i < 4; ++i) footer[i] = char(at >> (8 * i));
    return b + footer + std::string("TRUEVISION-XFILE.", 17) + std::string(1, '\0');
  };
  auto descriptor = [](std::string b, unsigned char value) {
    b[17] = char(value);
    return b;
  };
  struct Case {
    const char* what;
    std::string file;
    int cutOut;  // alpha of the top-right and bottom-left quarters
  } cases[] = {
      {"one alpha bit", bytes, 0},
      {"no alpha bits", descriptor(bytes, 0x00), 255},
      {"an extension area saying no alpha", extended(bytes, 0), 255},
      {"an extension area saying ignore the bits", extended(bytes, 1), 255},
      {"an extension area saying keep the bits", extended(bytes, 2), 255},
      {"an extension area saying alpha", extended(bytes, 3), 0},
      {"an extension area saying premultiplied alpha", extended(bytes, 4), 0},
      {"no alpha bits, whatever the extension area says", extended(descriptor(bytes, 0x00), 3), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("bits.tga");
    ASSERT_TRUE(EFITestWriteBytes(path, c.file.data(), c.file.size()));
    const std::unique_ptr<EFImage> image = LoadImage(path);
    ASSERT_TRUE(image);
    ASSERT_EQ(16u, image->Width());
    ASSERT_EQ(16u, image->Height());
    // Every pixel of each quarter; the top-left and bottom-right quarters'
    // bits are set and stay opaque.
    const int expected[4] = {255, c.cutOut, c.cutOut, 255};
    unsigned wrong = 0;
    for (unsigned y = 0; y < 16; ++y) {
      const unsigned char* row = reinterpret_cast<const unsigned char*>(image->ScanLine32(y));
      ASSERT_TRUE(row);
      for (unsigned x = 0; x < 16; ++x)
        if (row[4 * x + FI_RGBA_ALPHA] != expected[(x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0)]) ++wrong;
    }
    EXPECT_EQ(0u, wrong);
  }
}

// FreeImage's PNM reader wraps a header number too long for 32 bits (an
// 80-digit width comes out as -1) and then writes past its rows; such files
// are refused, while the same pictures with their true sizes read, and
// digits in a comment count for nothing.
TEST_F(EFIFreeImageTest, PnmHeaderNumbersMustFitAnInt) {
  struct Case {
    const char* name;
    std::string header;  // the pixel bytes follow: enough for 3 x 2
    bool reads;
  };
  const std::string digits80 = "6" + std::string(79, '9');
  const Case cases[] = {
      {"bitmap", "P4\n3 2\n", true},
      {"grey", "P5\n3 2\n255\n", true},
      {"colour", "P6\n3 2\n255\n", true},
      {"comment with long digits", "P6\n# 99999999999999999999\n3 2\n255\n", true},
      {"comment after a space", "P5\n3 #4294967295\n2\n255\n", true},
      {"ascii grey", "P2\n3 2\n255\n", true},
      {"80-digit width, bitmap", "P4" + digits80 + "\xd4\xd4m2\n", false},
      {"width wraps to -1", "P5\n4294967295 2\n255\n", false},
      {"width wraps to 1", "P6\n4294967297 2\n255\n", false},
      {"height wraps", "P4\n3 4294967298\n", false},
      {"largest value wraps", "P5\n3 2\n4294967551\n", false},
      {"ascii width wraps", "P2\n4294967299 2\n255\n", false},
      // A '#' that ends a number starts no comment for the reader.
      {"height after a '#' that ends the width", "P5\n3#4294967295\n2\n255\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.header;
    if (c.header[1] == '2')
      bytes += "1 2 3\n4 5 6\n";
    else
      bytes += std::string(18, '\x40');
    const std::string path = folder.File("picture.pnm");
    ASSERT_TRUE(EFITestWriteBytes(path, bytes.data(), bytes.size()));
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
    if (c.reads) {
      ASSERT_TRUE(source);
      unsigned w = 0, h = 0, bpp = 0;
      ASSERT_EQ(0, source->ImageSize(0, w, h, bpp));
      EXPECT_EQ(3u, w);
      EXPECT_EQ(2u, h);
      std::unique_ptr<EFImage> image(source->Image(0));
      ASSERT_TRUE(image);
      EXPECT_EQ(3u, image->Width());
    } else if (source) {
      unsigned w = 0, h = 0, bpp = 0;
      EXPECT_NE(0, source->ImageSize(0, w, h, bpp));
      EXPECT_EQ(nullptr, source->Image(0));
    }
  }
}

// A Photoshop file of width x height pixels at depth bits, channels
// channels, whose merged picture follows as compression (0 raw, 1 packed
// rows) and data (for packed rows: the byte counts, then the rows).
std::string Photoshop(uint32_t width, uint32_t height, uint16_t depth, uint16_t channels, uint16_t compression,
                      const std::string& data) {
  auto be = [](uint64_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
    return out;
  };
  return "8BPS" + be(1, 2) + std::string(6, '\0') + be(channels, 2) + be(height, 4) + be(width, 4) + be(depth, 2) +
         be(3, 2) + be(0, 4) + be(0, 4) + be(0, 4) + be(compression, 2) + data;
}

// Packed rows: counts (2 bytes each, one per row of every channel), then the
// rows themselves.
std::string PackedRows(const std::vector<uint16_t>& counts, const std::string& rows) {
  std::string out;
  for (uint16_t c : counts) out += std::string{char(c >> 8), char(c & 0xFF)};
  return out + rows;
}

// The image library's Photoshop reader unpacks a packed row as its codes
// say, past the row's byte count and past the row's end, and writes outside
// its blocks (a crash); of a file that ends early it gives the missing rows
// as if read. Such files are refused before the library sees them; sound
// ones of either kind, and the system's own layered files, read.
TEST_F(EFIFreeImageTest, PhotoshopRowsMustLieInTheFileAndFillTheirRow) {
  // Eight pixels as one literal run: a row of the 8 x 8 pictures below.
  const std::string row8 = '\x07' + std::string(8, '\x01');
  const std::vector<uint16_t> nine(24, 9);
  std::vector<uint16_t> oneLong = nine;
  oneLong[5] = 200;
  std::string rows;
  for (int i = 0; i < 24; ++i) rows += row8;
  std::string runOver;  // a repeat of 128 bytes in each 8-byte row
  for (int i = 0; i < 24; ++i) runOver += std::string{'\x81', '\x05'};
  std::string literalOver;  // each row's last code asks for bytes beyond its count
  for (int i = 0; i < 24; ++i) literalOver += std::string{'\x03', '\x01', '\x01', '\x01', '\x01', '\x7f', '\x02'};
  std::string halfRows;  // each row unpacks to 4 of its 8 bytes
  for (int i = 0; i < 24; ++i) halfRows += '\x03' + std::string(4, '\x01');
  const struct {
    const char* what;
    std::string file;
  } refused[] = {
      {"a row's count beyond its codes", Photoshop(8, 8, 8, 3, 1, PackedRows(oneLong, rows + std::string(400, '\0')))},
      {"a run beyond the row", Photoshop(8, 8, 8, 3, 1, PackedRows(std::vector<uint16_t>(24, 2), runOver))},
      {"a literal beyond the count", Photoshop(8, 8, 8, 3, 1, PackedRows(std::vector<uint16_t>(24, 7), literalOver))},
      {"rows short of their width", Photoshop(8, 8, 8, 3, 1, PackedRows(std::vector<uint16_t>(24, 5), halfRows))},
      {"packed rows past the end", Photoshop(8, 8, 8, 3, 1, PackedRows(nine, rows.substr(0, 3 * row8.size())))},
      {"counts past the end", Photoshop(2000, 2000, 8, 3, 1, std::string(100, '\x01'))},
      {"raw rows past the end", Photoshop(64, 64, 8, 3, 0, std::string(100, '\x66'))},
      {"raw 16-bit rows past the end", Photoshop(8, 8, 16, 3, 0, std::string(383, '\x12'))},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("forged.psd");
    ASSERT_TRUE(EFITestWriteBytes(path, c.file.data(), c.file.size()));
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
    if (!source) continue;
    unsigned w = 0, h = 0, bpp = 0;
    EXPECT_NE(0, source->ImageSize(0, w, h, bpp));
    EXPECT_EQ(nullptr, source->Image(0));
  }

  // Two sound pictures of different sizes and kinds read in turn.
  const struct {
    const char* name;
    std::string file;
    unsigned width, height, bpp;
  } sound[] = {
      {"packed.psd", Photoshop(8, 8, 8, 3, 1, PackedRows(nine, rows)), 8, 8, 24},
      {"raw16.psd", Photoshop(5, 3, 16, 3, 0, std::string(5 * 3 * 3 * 2, '\x12')), 5, 3, 48},
  };
  for (const auto& c : sound) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(c.name);
    ASSERT_TRUE(EFITestWriteBytes(path, c.file.data(), c.file.size()));
    std::unique_ptr<EFImage> image = LoadImage(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(c.width, image->Width());
    EXPECT_EQ(c.height, image->Height());
    EXPECT_EQ(c.bpp, image->BPP());
  }

  // The system's own layered file, its merged picture packed.
  std::unique_ptr<EFIMemoryBitmap32> first(EFIMemoryBitmap32::Create(40, 30));
  std::unique_ptr<EFIMemoryBitmap32> second(EFIMemoryBitmap32::Create(300, 20));
  for (unsigned y = 0; y < 30; ++y)
    for (unsigned x = 0; x < 40; ++x) std::memcpy(first->ScanLine32(y) + 4 * x, "\x10\x20\x30\xff", 4);
  for (unsigned y = 0; y < 20; ++y)
    for (unsigned x = 0; x < 300; ++x) {
      const char p[4] = {char(x), char(y * 7), char(x ^ y), char(255)};
      std::memcpy(second->ScanLine32(y) + 4 * x, p, 4);
    }
  EFIPsdWriter writer;
  writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(first.get(), "Ground", true));
  writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(second.get(), "Glow", true));
  const std::string layered = folder.File("layered.psd");
  ASSERT_TRUE(writer.WriteFile(layered.c_str()));
  std::unique_ptr<EFImage> image = LoadImage(layered);
  ASSERT_TRUE(image);
  EXPECT_EQ(300u, image->Width());
  EXPECT_EQ(30u, image->Height());
}

// The image library's X bitmap reader takes the picture's bytes from the
// lines after the one that opens the array and, at the end of a file that
// holds fewer, reads on forever: such files are refused, whole ones read.
TEST_F(EFIFreeImageTest, XBitmapsMustHoldEveryByteOfTheirPicture) {
  auto xbm = [](unsigned width, unsigned height, const std::string& array) {
    return "#define t_width " + std::to_string(width) + "\n#define t_height " + std::to_string(height) +
           "\nstatic char t_bits[] = {" + array + "};\n";
  };
  const struct {
    const char* what;
    std::string file;
    bool reads;
    unsigned width, height;
  } cases[] = {
      {"bytes short of the picture", xbm(16, 2, "\n   0x00, 0x01 "), false, 0, 0},
      {"bytes only on the line that opens the array", xbm(8, 2, " 0x00, 0x01 "), false, 0, 0},
      {"a huge picture of two bytes", xbm(65000, 65000, "\n0x00, 0x01"), false, 0, 0},
      {"a whole picture", xbm(8, 2, "\n   0x00, 0x01 "), true, 8, 2},
      {"another, of its own size", xbm(16, 3, "\n 0x01, 0x02, 0x03,\n 0x04, 0x05, 0x06 "), true, 16, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("picture.xbm");
    ASSERT_TRUE(EFITestWriteBytes(path, c.file.data(), c.file.size()));
    std::unique_ptr<EFImage> image = LoadImage(path);
    EXPECT_EQ(c.reads, image != nullptr);
    if (!image) continue;
    EXPECT_EQ(c.width, image->Width());
    EXPECT_EQ(c.height, image->Height());
  }
}

// Bitmaps, Targa files and binary pixel maps the library wrote, cut short
// (a copy that broke off): the library's readers gave the rows the file no
// longer holds as if read, a partial picture passing for a whole one. They
// are refused; the whole files, raw and packed, of two sizes read in turn.
TEST_F(EFIFreeImageTest, PicturesCutShortAreRefused) {
  const struct {
    const char* name;
    FREE_IMAGE_FORMAT format;
    int flags;
    unsigned width, height, bpp;
  } kinds[] = {
      {"raw.bmp", FIF_BMP, 0, 40, 30, 24},         {"alpha.bmp", FIF_BMP, 0, 17, 9, 32},
      {"raw.tga", FIF_TARGA, 0, 40, 30, 24},       {"packed.tga", FIF_TARGA, TARGA_SAVE_RLE, 33, 21, 32},
      {"raw.ppm", FIF_PPMRAW, 0, 40, 30, 24},      {"other.ppm", FIF_PPMRAW, 0, 21, 33, 24},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string path = Save(MakePicture(k.width, k.height, k.bpp), k.format, k.name, k.flags);
    std::unique_ptr<EFImage> whole = LoadImage(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(k.width, whole->Width());
    EXPECT_EQ(k.height, whole->Height());

    std::vector<char> bytes;
    {
      FILE* in = std::fopen(path.c_str(), "rb");
      ASSERT_NE(nullptr, in);
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
      std::fclose(in);
    }
    // A Targa file ends with a footer that a cut takes away too.
    for (size_t keep : {bytes.size() * 6 / 10, bytes.size() - 200}) {
      SCOPED_TRACE(keep);
      const std::string cut = folder.File(std::string("cut_") + k.name);
      ASSERT_TRUE(EFITestWriteBytes(cut, bytes.data(), keep));
      EXPECT_EQ(nullptr, LoadImage(cut));
    }
  }
}

// JPEG files the library wrote, baseline and progressive, colour and grey,
// cut short: the decoder filled what the file no longer held with grey and
// the reader let it pass, a broken texture rendering with a grey band.
// Those whose coded data ran out (inside it, or between the scans of a
// progressive file) are refused; a file that lost only its end marker, or
// half of it, or that has bytes after it, holds every pixel and reads as
// the whole one does.
TEST_F(EFIFreeImageTest, JpegFilesCutInsideTheirDataAreRefused) {
  const struct {
    const char* name;
    bool grey;
    int flags;
    unsigned width, height;
  } kinds[] = {
      {"base.jpg", false, JPEG_QUALITYSUPERB, 45, 31},
      {"grey.jpg", true, JPEG_QUALITYGOOD, 38, 27},
      {"prog.jpg", false, JPEG_QUALITYSUPERB | JPEG_PROGRESSIVE, 41, 35},
      {"greyprog.jpg", true, JPEG_QUALITYGOOD | JPEG_PROGRESSIVE, 52, 23},
  };
  auto pixels = [](EFImage& image) {
    std::vector<char> all;
    for (unsigned y = 0; y < image.Height(); ++y) {
      const char* row = image.ScanLine32(y);
      if (row == nullptr) return std::vector<char>();
      all.insert(all.end(), row, row + size_t(image.Width()) * 4);
    }
    return all;
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    FIBITMAP* colour = MakePicture(k.width, k.height, 24);
    FIBITMAP* picture = colour;
    if (k.grey) {
      picture = FreeImage_ConvertToGreyscale(colour);
      FreeImage_Unload(colour);
    }
    const std::string path = Save(picture, FIF_JPEG, k.name, k.flags);
    std::unique_ptr<EFImage> whole = LoadImage(path);
    ASSERT_TRUE(whole);
    const std::vector<char> wholePixels = pixels(*whole);
    ASSERT_FALSE(wholePixels.empty());

    std::vector<unsigned char> bytes;
    {
      FILE* in = std::fopen(path.c_str(), "rb");
      ASSERT_NE(nullptr, in);
      unsigned char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
      std::fclose(in);
    }
    ASSERT_GT(bytes.size(), 100u);
    ASSERT_EQ(0xff, bytes[bytes.size() - 2]);
    ASSERT_EQ(0xd9, bytes[bytes.size() - 1]);
    // The start of the last scan: a progressive file cut there has every
    // block, but only the coarser scans before it.
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
      if (bytes[i] == 0xff && bytes[i + 1] == 0xda) lastScan = i;
    ASSERT_GT(lastScan, 0u);

    std::vector<unsigned char> trailing(bytes);
    trailing.insert(trailing.end(), 16, 0x20);
    const struct {
      const char* what;
      std::vector<unsigned char> file;
      bool reads;
    } cuts[] = {
        {"no end marker", {bytes.begin(), bytes.end() - 2}, true},
        {"half an end marker", {bytes.begin(), bytes.end() - 1}, true},
        {"bytes after the end marker", trailing, true},
        {"five bytes short", {bytes.begin(), bytes.end() - 5}, false},
        {"a quarter short", {bytes.begin(), bytes.begin() + long(bytes.size() * 3 / 4)}, false},
        {"half short", {bytes.begin(), bytes.begin() + long(bytes.size() / 2)}, false},
        {"before its last scan", {bytes.begin(), bytes.begin() + long(lastScan)}, !(k.flags & JPEG_PROGRESSIVE)},
    };
    for (const auto& c : cuts) {
      SCOPED_TRACE(c.what);
      // A baseline file has one scan: cut before it, nothing is left to read.
      if (!(k.flags & JPEG_PROGRESSIVE) && c.file.size() == lastScan) continue;
      const std::string cut = folder.File(std::string("cut_") + k.name);
      ASSERT_TRUE(EFITestWriteBytes(cut, c.file.data(), c.file.size()));
      std::unique_ptr<EFImage> image = LoadImage(cut);
      if (!c.reads) {
        EXPECT_EQ(nullptr, image);
        continue;
      }
      ASSERT_TRUE(image);
      EXPECT_EQ(k.width, image->Width());
      EXPECT_EQ(k.height, image->Height());
      EXPECT_TRUE(pixels(*image) == wholePixels);
    }
  }
}

// Files on which the library's readers go outside their blocks are refused
// before it reads them; the same pictures made sound read. A run-length
// Targa file whose last packet runs on past the picture made its reader
// write past the pixel block (the fuzzer found the heap damaged); a TIFF
// file of 8-bit samples without its samples-per-pixel tag is read as grey
// and alpha, the last alpha from past the strip; a Koala file is a fixed
// 10,003 bytes and one cut short gave the rest of its picture from memory
// never written.
TEST_F(EFIFreeImageTest, FilesTheLibraryWouldReadPastAreRefused) {
  auto bytes = [](std::initializer_list<int> values) {
    std::string b;
    for (int v : values) b += char(v);
    return b;
  };
  // A 5 x 3 Targa header, run-length, 16 bits; the pixels follow.
  const std::string targa = bytes({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 16, 0});
  const std::string red = bytes({0x00, 0x7c});
  std::string raw16 = bytes({0x8f}) + red;  // a raw packet of 16 pixels
  raw16[0] = 0x0f;
  for (int i = 0; i < 16; ++i) raw16 += red;
  // A 5 x 3 TIFF file: width, height, bits, photometric (0 white is zero, 1
  // black is zero, 5 CMYK), strip offset, then a samples-per-pixel tag
  // unless samples is 0, and a sample format tag unless format is 0. One
  // sample of 8 or 16 bits holds a ramp, grey 10 to 150.
  auto tiff = [](unsigned bits, unsigned samples, unsigned photometric, unsigned format = 0) {
    struct Entry {
      uint16_t tag, type;
      uint32_t value;
    };
    std::vector<Entry> entries = {{256, 3, 5}, {257, 3, 3}, {258, 3, bits}, {262, 3, photometric}, {273, 4, 0}};
    if (samples != 0) entries.push_back({277, 3, samples});
    if (format != 0) entries.push_back({339, 3, format});
    std::string b("II*\0\x08\0\0\0", 8);
    auto put = [&b](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b += char(v >> (8 * i));
    };
    put(uint32_t(entries.size()), 2);
    const uint32_t pixelsAt = uint32_t(8 + 2 + 12 * entries.size() + 4);
    for (const Entry& e : entries) {
      put(e.tag, 2), put(e.type, 2), put(1, 4);
      put(e.tag == 273 ? pixelsAt : e.value, 4);
    }
    put(0, 4);
    const unsigned rowBytes = (5 * std::max(samples, 1u) * bits + 7) / 8;
    for (unsigned i = 0; i < 3 * rowBytes; ++i)
      b += char(samples > 1 ? 0x5a : bits == 8 ? 10 * (i + 1) : i % 2 ? 10 * (i / 2 + 1) : 0);
    return b;
  };
  // A Koala picture: the load address, then its 10,001 bytes.
  auto koala = [](size_t size) {
    std::string b = std::string("\x00\x60", 2);
    while (b.size() < size) b += char(b.size() * 7);
    return b.substr(0, size);
  };
  const struct {
    const char* what;
    const char* name;
    std::string file;
    unsigned width, height;  // 0 for refused
  } cases[] = {
      {"a run a row", "run5.tga", targa + bytes({0x84}) + red + bytes({0x84}) + red + bytes({0x84}) + red, 5, 3},
      {"runs of 10 and 5 pixels", "runs.tga", targa + bytes({0x89}) + red + bytes({0x84}) + red, 5, 3},
      {"a run of 16 pixels", "run16.tga", targa + bytes({0x8f}) + red, 0, 0},
      {"runs of 10 and 128 pixels", "run138.tga", targa + bytes({0x89}) + red + bytes({0xff}) + red, 0, 0},
      {"a raw packet of 16 pixels", "raw16.tga", targa + raw16, 0, 0},
      {"grey with its samples tag", "grey.tif", tiff(8, 1, 1), 5, 3},
      {"grey without its samples tag", "grey-untold.tif", tiff(8, 0, 1), 0, 0},
      {"white-is-zero grey without its samples tag", "white-untold.tif", tiff(8, 0, 0), 0, 0},
      {"16-bit grey without its samples tag", "grey16-untold.tif", tiff(16, 0, 1), 5, 3},
      {"eight 1-bit samples a pixel", "bits8x1.tif", tiff(1, 8, 1), 0, 0},
      {"sixteen 1-bit samples a pixel", "bits16x1.tif", tiff(1, 16, 1), 0, 0},
      {"CMYK floats", "cmyk-float.tif", tiff(32, 4, 5, 3), 0, 0},
      {"a whole Koala picture", "whole.koa", koala(10003), 320, 200},
      {"a Koala picture a byte short", "short.koa", koala(10002), 0, 0},
      {"a Koala picture of ten bytes", "tiny.koa", koala(10), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<EFImage> image = ReadOrRefused(folder.File(c.name), c.file, c.width != 0);
    if (!image || c.width == 0) continue;
    EXPECT_EQ(c.width, image->Width());
    EXPECT_EQ(c.height, image->Height());
    // The sound files' pixels: the Targa files all red, the grey ones the
    // ramp they hold, each opaque.
    if (c.width != 5) continue;
    unsigned wrong = 0;
    for (unsigned y = 0; y < 3; ++y) {
      const unsigned char* row = reinterpret_cast<const unsigned char*>(image->ScanLine32(y));
      ASSERT_TRUE(row);
      for (unsigned x = 0; x < 5; ++x) {
        const unsigned char* p = row + 4 * x;
        const bool grey = std::string(c.name).find(".tif") != std::string::npos;
        const int v = grey ? int(10 * (5 * y + x + 1)) : -1;
        const bool right = grey ? p[FI_RGBA_RED] == v && p[FI_RGBA_GREEN] == v && p[FI_RGBA_BLUE] == v
                                : p[FI_RGBA_RED] == 255 && p[FI_RGBA_GREEN] == 0 && p[FI_RGBA_BLUE] == 0;
        if (!right || p[FI_RGBA_ALPHA] != 255) ++wrong;
      }
    }
    EXPECT_EQ(0u, wrong);
  }
}

// A run-length Targa picture reads as the same picture does uncompressed,
// through the registry and through the image library alone, however few
// bytes its packets take: the library's reader gave a narrow picture of
// long runs (a flat 64 x 64 swatch) wrong, reading its packets from past its
// buffer. Two colours under names of their own, so a swap shows; the file
// with an extension area and footer keeps what they say.
TEST_F(EFIFreeImageTest, RunLengthTargaPicturesReadAsTheirUnpackedForm) {
  struct Case {
    const char* name;
    unsigned width, height, depth;
    bool extension;
  } cases[] = {
      {"swatch24.tga", 64, 64, 24, false}, {"swatch32.tga", 64, 64, 32, false}, {"swatch16.tga", 64, 64, 16, false},
      {"strip24.tga", 16, 256, 24, false}, {"tiny24.tga", 5, 3, 24, false},   {"wide24.tga", 300, 20, 24, false},
      {"footed32.tga", 64, 64, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned bytes = c.depth / 8;
    const int head[18] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, int(c.width & 255), int(c.width >> 8),
                          int(c.height & 255), int(c.height >> 8), int(c.depth), bytes == 4 ? 0x28 : 0x20};
    std::string header;
    for (int v : head) header += char(v);
    // The top half "Slate", the bottom half "Amber", each in runs of up to
    // 128 pixels that run on from row to row.
    auto colour = [&](bool top) {
      const unsigned char slate[4] = {0x90, 0x60, 0x30, 0xff}, amber[4] = {0x10, 0xa0, 0xf0, 0x80};
      if (bytes == 2) return top ? std::string("\x0c\x19", 2) : std::string("\xe2\x7e", 2);
      return std::string(reinterpret_cast<const char*>(top ? slate : amber), bytes);
    };
    const unsigned pixels = c.width * c.height, half = c.width * (c.height / 2);
    std::string packed = header, plain = header;
    plain[2] = 2;
    for (unsigned done = 0; done < pixels;) {
      const bool top = done < half;
      const unsigned count = std::min(128u, (top ? half : pixels) - done);
      packed += char(0x80 | (count - 1)) + colour(top);
      for (unsigned i = 0; i < count; ++i) plain += colour(top);
      done += count;
    }
    if (c.extension) {
      // An extension area saying the alpha is straight alpha, and the
      // footer that places it.
      auto footed = [](std::string file) {
        const uint32_t at = uint32_t(file.size());
        std::string area = std::string("\xef\x01", 2) + std::string(492, '\0') + "\x03";
        file += area;
        std::string footer(8, '\0');
        for (int i = 0; i < 4; ++i) footer[i] = char(at >> (8 * i));
        return file + footer + std::string("TRUEVISION-XFILE.", 18);
      };
      packed = footed(packed);
      plain = footed(plain);
    }
    const std::string packedPath = folder.File(std::string("packed-") + c.name);
    const std::string plainPath = folder.File(std::string("plain-") + c.name);
    ASSERT_TRUE(EFITestWriteBytes(packedPath, packed.data(), packed.size()));
    ASSERT_TRUE(EFITestWriteBytes(plainPath, plain.data(), plain.size()));
    const std::unique_ptr<EFImage> read = LoadImage(packedPath), unpacked = LoadImage(plainPath);
    ASSERT_TRUE(read && unpacked);
    ASSERT_EQ(c.width, read->Width());
    ASSERT_EQ(c.height, read->Height());
    unsigned rowsDiffering = 0;
    for (unsigned y = 0; y < c.height; ++y)
      if (std::memcmp(read->ScanLine32(y), unpacked->ScanLine32(y), c.width * 4) != 0) ++rowsDiffering;
    EXPECT_EQ(0u, rowsDiffering);
    // The two halves as their own colours: the top one blue-grey, the
    // bottom one orange.
    const unsigned char* top = reinterpret_cast<const unsigned char*>(read->ScanLine32(0));
    EXPECT_GT(top[FI_RGBA_BLUE], top[FI_RGBA_RED]);
    const unsigned char* bottom = reinterpret_cast<const unsigned char*>(read->ScanLine32(c.height - 1));
    EXPECT_GT(bottom[FI_RGBA_RED], bottom[FI_RGBA_BLUE]);
    // Through the image library alone, as the block readers take pictures.
    EzImage held, heldPlain;
    ASSERT_EQ(EzImage::kOk, held.LoadFreeImage(packedPath.c_str()));
    ASSERT_EQ(EzImage::kOk, heldPlain.LoadFreeImage(plainPath.c_str()));
    ASSERT_EQ(c.width, held.Width());
    EXPECT_EQ(0, std::memcmp(held.Pixels(), heldPlain.Pixels(), size_t(c.width) * c.height * 4));
  }
}

// Icon files whose directory or first picture the file does not hold, or
// whose picture the library would read at one depth into a block made for
// another, are refused before it reads them; sound icons of 8 and 24 bits
// read. A picture of a depth outside the format got a block made for 8 bits
// a pixel and its rows read into it at the header's depth, past its end; a
// directory cut short had the reader seek by memory never written.
TEST_F(EFIFreeImageTest, IconFilesTheLibraryWouldReadPastAreRefused) {
  auto put = [](std::string& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b += char(v >> (8 * i));
  };
  // An icon of one w x h picture at bits a pixel: its directory, bitmap
  // header (of the given size field and height, twice the rows for the
  // colour and mask rows), palette and rows of the colour bits, bottom row
  // first, red in the top row and blue below; then the mask rows.
  auto icon = [&put](int32_t w, int32_t h, unsigned bits, uint32_t headerSize = 40, int32_t storedHeight = 0) {
    std::string b;
    put(b, 0, 2), put(b, 1, 2), put(b, 1, 2);
    put(b, uint32_t(w) & 0xff, 1), put(b, uint32_t(h) & 0xff, 1), put(b, 0, 2), put(b, 1, 2), put(b, bits, 2);
    const uint32_t rowBytes = (uint32_t(std::abs(w)) * bits + 31) / 32 * 4;
    const uint32_t palette = bits <= 8 ? (1u << bits) * 4 : 0;
    const uint32_t maskRow = (uint32_t(std::abs(w)) + 31) / 32 * 4;
    put(b, 40 + palette + uint32_t(std::abs(h)) * (rowBytes + maskRow), 4);
    put(b, 22, 4);
    put(b, headerSize, 4), put(b, uint32_t(w), 4), put(b, uint32_t(storedHeight != 0 ? storedHeight : 2 * h), 4);
    put(b, 1, 2), put(b, bits, 2);
    for (int i = 0; i < 6; ++i) put(b, 0, 4);
    // Palette: 1 red, 2 blue (blue, green, red, reserved).
    for (uint32_t i = 0; i < palette / 4; ++i) put(b, i == 1 ? 0xff0000u : i == 2 ? 0x0000ffu : 0, 4);
    for (int32_t y = 0; y < std::abs(h); ++y) {
      const bool top = y == std::abs(h) - 1;
      std::string row;
      for (int32_t x = 0; x < std::abs(w); ++x) {
        if (bits == 8) row += char(top ? 1 : 2);
        if (bits == 24) row += top ? std::string("\0\0\xff", 3) : std::string("\xff\0\0", 3);
      }
      if (bits != 8 && bits != 24) row.assign(std::abs(w) * bits / 8, '\x11');
      row.resize(rowBytes, '\0');
      b += row;
    }
    b.append(size_t(std::abs(h)) * maskRow, '\0');
    return b;
  };
  const std::string sound8 = icon(4, 2, 8);
  const struct {
    const char* what;
    const char* name;
    std::string file;
    unsigned width, height;  // 0 for refused
  } cases[] = {
      {"8 bits a pixel", "eight.ico", sound8, 4, 2},
      {"24 bits a pixel", "twentyfour.ico", icon(3, 2, 24), 3, 2},
      {"12 bits a pixel, its rows all there", "twelve.ico", icon(4, 2, 12), 0, 0},
      {"2 bits a pixel", "two.ico", icon(4, 2, 2), 0, 0},
      {"a negative height", "upside.ico", icon(4, 2, 8, 40, -4), 0, 0},
      {"a negative width", "mirror.ico", icon(-4, 2, 8), 0, 0},
      {"a bitmap header of another size", "header12.ico", icon(4, 2, 8, 12), 0, 0},
      {"its colour rows cut short", "rows-short.ico", sound8.substr(0, 22 + 40 + 1024 + 4), 0, 0},
      {"its bitmap header cut short", "header-short.ico", sound8.substr(0, 22 + 20), 0, 0},
      {"a directory of 18,756 pictures in 6 bytes", "directory.ico", std::string("\0\0\1\0\x44\x49", 6), 0, 0},
      {"a picture at the file's start, cut short", "at-start.ico",
       std::string("\0\0\1\0\x44\0\0\0\x2e\x0a\0\0\0\1\0\x44\0\0\0\0\0\0\4\x23\0", 25), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<EFImage> image = ReadOrRefused(folder.File(c.name), c.file, c.width != 0);
    if (!image || c.width == 0) continue;
    ASSERT_EQ(c.width, image->Width());
    ASSERT_EQ(c.height, image->Height());
    // The top row red, the row below blue, each pixel opaque.
    unsigned wrong = 0;
    for (unsigned y = 0; y < c.height; ++y) {
      const unsigned char* row = reinterpret_cast<const unsigned char*>(image->ScanLine32(y));
      ASSERT_TRUE(row);
      for (unsigned x = 0; x < c.width; ++x) {
        const unsigned char* p = row + 4 * x;
        const bool right = y == 0 ? p[FI_RGBA_RED] == 255 && p[FI_RGBA_GREEN] == 0 && p[FI_RGBA_BLUE] == 0
                                  : p[FI_RGBA_RED] == 0 && p[FI_RGBA_GREEN] == 0 && p[FI_RGBA_BLUE] == 255;
        if (!right || p[FI_RGBA_ALPHA] != 255) ++wrong;
      }
    }
    EXPECT_EQ(0u, wrong);
  }
}

TEST_F(EFIFreeImageTest, DestinationsWriteNothing) {
  const std::string path = folder.File("out.png");
  std::unique_ptr<EFImageDestination> destination(EFImageWorld::World()->DestinationFromFile(path.c_str()));
  ASSERT_TRUE(destination);
  std::unique_ptr<EFIMemoryBitmap32> frame(EFIMemoryBitmap32::Create(2, 2));
  EXPECT_EQ(-1, destination->AppendFrame(*frame));
  EXPECT_FALSE(destination->CanSaveTiled());
  EXPECT_EQ(nullptr, destination->Types());
  EXPECT_FALSE(PathExists(path));
}

TEST_F(EFIFreeImageTest, RotateAndPaste) {
  std::unique_ptr<EFImage> image = LoadImage(Save(MakePicture(4, 2, 32), FIF_PNG, "rot.png"));
  auto* fi = dynamic_cast<EFIFreeImage*>(image.get());
  ASSERT_TRUE(fi);
  ASSERT_TRUE(fi->ScanLine32(0));
  ASSERT_TRUE(fi->Rotate(90));
  EXPECT_EQ(2u, fi->Width());
  EXPECT_EQ(4u, fi->Height());
  ASSERT_TRUE(fi->ScanLine32(3));

  EFIFreeImage copy(*fi);
  EFIFreeImage small(*fi, 1, 1);
  EXPECT_EQ(1u, small.Width());
  ASSERT_TRUE(copy.PasteImage(small, 1, 3));
  const unsigned char* pasted = reinterpret_cast<unsigned char*>(copy.ScanLine32(3));
  const unsigned char* from = reinterpret_cast<unsigned char*>(small.ScanLine32(0));
  ASSERT_TRUE(pasted && from);
  EXPECT_EQ(0, std::memcmp(from, pasted + 4, 4));
}

TEST(EFImageWorldTest, KnowsTheProcessors) { EXPECT_GE(EFImageWorld::World()->ProcessorCount(), 1u); }

}  // namespace
