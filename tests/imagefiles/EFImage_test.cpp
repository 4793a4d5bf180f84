/*
 * Checks the in-memory bitmaps with 32, 96 and 128 bits per pixel: how they are created, how rows
 * are addressed, and how pixels are copied between them. Each test builds its own small images,
 * either through Create, which allocates the pixels, or around a buffer the test supplies, so no
 * state passes from one test to another. The copy tests write known values through RawData, call
 * BlitTo or PermuteBlit, and compare the destination element by element. Refused requests show up
 * as a null pointer or as untouched pixels.
 */
#include "EFImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "EFIMemoryBitmap.h"

namespace {

// Fills a 32-bit bitmap so that byte k of pixel (x, y) is y * 64 + x * 4 + k.
void FillPattern(EFIMemoryBitmap32& bitmap) {
  // The 64 step keeps bytes distinct for up to four rows of at most 16 pixels; beyond that the
  // cast to unsigned char wraps and values repeat. Rows are filled in memory order through
  // RawData, not through ScanLine.
  for (unsigned y = 0; y < bitmap.Height(); ++y) {
    unsigned char* row = static_cast<unsigned char*>(bitmap.RawData()) + size_t(y) * bitmap.RowBytes();
    for (unsigned i = 0; i < bitmap.Width() * 4; ++i) row[i] = static_cast<unsigned char>(y * 64 + i);
  }
}

}  // namespace

TEST(EFImageTest, MemoryBitmapSettings) {
  std::unique_ptr<EFIMemoryBitmap32> b32(EFIMemoryBitmap32::Create(5, 3));
  std::unique_ptr<EFIMemoryBitmap96> b96(EFIMemoryBitmap96::Create(5, 3));
  std::unique_ptr<EFIMemoryBitmap128> b128(EFIMemoryBitmap128::Create(3, 2));
  ASSERT_TRUE(b32 && b96 && b128);

  // Rows are expected to be packed: 5 pixels of 4 bytes give 20, 5 of 12 give 60, and 3 of 16 give
  // 48.
  struct Expect {
    EFImage* image;
    uint32_t bpp, rowBytes, channels, order, pixelType;
  } cases[] = {
      {b32.get(), 32, 20, 4, EFImage::eOrderBGRA, 0},
      {b96.get(), 96, 60, 3, EFImage::eOrderBGR, 4},
      {b128.get(), 128, 48, 4, EFImage::eOrderRGBA, 4},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.bpp);
    EXPECT_EQ(e.bpp, e.image->BPP());
    EXPECT_EQ(e.rowBytes, e.image->RowBytes());
    EXPECT_EQ(e.channels, e.image->Channels());
    EXPECT_EQ(e.order, e.image->Order());
    EXPECT_EQ(e.pixelType, e.image->PixelType());
    EXPECT_EQ(0u, e.image->DpiX());
    EXPECT_EQ(0u, e.image->DpiY());
    EXPECT_FALSE(e.image->UpsideDown());
    EXPECT_NE(nullptr, e.image->RawData());
  }
  // The 128-bit block is zero-filled: 3 x 2 pixels of 4 floats.
  const float* f = static_cast<const float*>(b128->RawData());
  for (int i = 0; i < 24; ++i) EXPECT_EQ(0.0f, f[i]);

  // A default-constructed bitmap has an order but no pixels, so even row 0 must come back null.
  // The 128-bit type reports pixel type 2 here, against 4 when it comes from Create.
  EFIMemoryBitmap32 empty32;
  EXPECT_EQ(EFImage::eOrderBGRA, empty32.Order());
  EXPECT_EQ(0u, empty32.PixelType());
  EXPECT_EQ(nullptr, empty32.RawData());
  EXPECT_EQ(nullptr, empty32.ScanLine(0));
  EFIMemoryBitmap128 empty128;
  EXPECT_EQ(EFImage::eOrderRGBA, empty128.Order());
  EXPECT_EQ(2u, empty128.PixelType());
}

TEST(EFImageTest, CreateRefusesSizesThatCannotBeHeld) {
  // Row bytes past 32 bits, and blocks past the address space.
  EXPECT_EQ(nullptr, EFIMemoryBitmap32::Create(0x40000000u, 1));
  // 0x10000000 pixels of 16 bytes make exactly 2^32 row bytes, which would wrap to 0 in 32 bits.
  EXPECT_EQ(nullptr, EFIMemoryBitmap128::Create(0x10000000u, 1));
  // 0x15555556 * 12 is 2^32 + 8, so a wrapped result would be a plausible-looking 8 bytes per row.
  EXPECT_EQ(nullptr, EFIMemoryBitmap96::Create(0x15555556u, 1));
  // Here the row size, 0xfffffff0, still fits 32 bits; it is the product with the height that no
  // allocation can satisfy.
  EXPECT_EQ(nullptr, EFIMemoryBitmap128::Create(0x0fffffffu, 0xffffffffu));
}

TEST(EFImageTest, CallerMemoryIsDescribedNotOwned) {
  std::vector<char> pixels(4 * 4 * 4, 7);
  {
    // The inner scope ends the bitmap's life before the vector is read again. RGBA order gives
    // pixel type 2, where the BGRA bitmap from Create gives 0.
    EFIMemoryBitmap32 b(4, 4, pixels.data(), 16, true, EFImage::eOrderRGBA);
    EXPECT_EQ(2u, b.PixelType());
    EXPECT_EQ(EFImage::eOrderRGBA, b.Order());
    EXPECT_TRUE(b.UpsideDown());
    EXPECT_EQ(pixels.data(), b.RawData());
  }
  // Deleting the bitmap left the vector's block alone (ASan would report a
  // double free at the vector's destruction otherwise).
  EXPECT_EQ(7, pixels[0]);
}

TEST(EFImageTest, UpsideDownRowsCountFromTheBottom) {
  std::vector<char> pixels(2 * 4 * 4);
  EFIMemoryBitmap32 b(2, 4, pixels.data(), 8, true, EFImage::eOrderBGRA);
  // With the flag set, row y starts at (height - 1 - y) * row bytes, so row 0 of 4 is at 3 * 8 =
  // 24. A row index equal to the height gives null.
  EXPECT_EQ(pixels.data() + 3 * 8, b.ScanLine(0));
  EXPECT_EQ(pixels.data(), b.ScanLine(3));
  EXPECT_EQ(nullptr, b.ScanLine(4));
  EFIMemoryBitmap32 upright(2, 4, pixels.data(), 8, false, EFImage::eOrderBGRA);
  EXPECT_EQ(pixels.data() + 8, upright.ScanLine(1));
  EXPECT_EQ(upright.ScanLine(1), upright.ScanLine32(1));
}

TEST(EFImageTest, ScanLineFloatDividesBytesBy255) {
  std::unique_ptr<EFIMemoryBitmap32> b(EFIMemoryBitmap32::Create(2, 1));
  unsigned char* p = static_cast<unsigned char*>(b->RawData());
  const unsigned char bytes[8] = {0, 128, 255, 64, 1, 2, 3, 4};
  std::memcpy(p, bytes, 8);
  // Channels keep their stored order and the fourth is scaled like the rest: byte 64 becomes 64 /
  // 255 = 0.25098.
  const float* f = b->ScanLineFloat(0);
  ASSERT_NE(nullptr, f);
  EXPECT_FLOAT_EQ(0.0f, f[0]);
  EXPECT_NEAR(0.50196f, f[1], 1e-5);
  EXPECT_FLOAT_EQ(1.0f, f[2]);
  EXPECT_NEAR(0.25098f, f[3], 1e-5);
  EXPECT_NEAR(4 / 255.0f, f[7], 1e-6);
  EXPECT_EQ(nullptr, b->ScanLineFloat(1));
}

TEST(EFImageTest, PermuteBlit) {
  const char bgra[8] = {10, 20, 30, 40, 1, 2, 3, 4};
  char rgba[8] = {};
  // Destination comes before source in both the pointers and the orders, and the count is in
  // pixels, not bytes. Red sits at byte 2 in BGRA and byte 0 in RGBA, so 30 moves to the front.
  EFImage::PermuteBlit(rgba, bgra, EFImage::eOrderRGBA, EFImage::eOrderBGRA, 2);
  const char expect[8] = {30, 20, 10, 40, 3, 2, 1, 4};
  EXPECT_EQ(0, std::memcmp(expect, rgba, 8));

  const float fbgra[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  float frgba[4] = {};
  EFImage::PermuteBlit(frgba, fbgra, EFImage::eOrderRGBA, EFImage::eOrderBGRA, 1);
  EXPECT_FLOAT_EQ(0.3f, frgba[0]);
  EXPECT_FLOAT_EQ(0.1f, frgba[2]);
  EXPECT_FLOAT_EQ(0.4f, frgba[3]);

  // An order without alpha (255) neither reads nor writes outside the pixel:
  // the destination's alpha is left alone.
  char out[4] = {0, 0, 0, 99};
  EFImage::PermuteBlit(out, bgra, EFImage::eOrderRGBA, EFImage::eOrderBGR, 1);
  const char expectNoAlpha[4] = {30, 20, 10, 99};
  EXPECT_EQ(0, std::memcmp(expectNoAlpha, out, 4));
}

TEST(EFImageTest, BlitCopiesExactlyTheRectangle) {
  std::unique_ptr<EFIMemoryBitmap32> src(EFIMemoryBitmap32::Create(4, 3));
  std::unique_ptr<EFIMemoryBitmap32> dst(EFIMemoryBitmap32::Create(5, 4));
  FillPattern(*src);
  // The pattern in a 4 x 3 source peaks at 2 * 64 + 15 = 143, so 0xEE (238) can't be mistaken for
  // a copied byte.
  std::memset(dst->RawData(), 0xEE, size_t(dst->RowBytes()) * dst->Height());
  // Bottom and right are exclusive, so this covers rows 1 and 2, columns 1 and 2. The same
  // rectangle applies to both images, whose row sizes differ (16 and 20 bytes); pixel (1, 1) must
  // start with 64 + 4 = 68.
  EFIRect r = {1, 1, 3, 3};
  src->BlitTo(dst.get(), r);
  for (unsigned y = 0; y < 4; ++y) {
    const unsigned char* d = reinterpret_cast<unsigned char*>(dst->ScanLine(y));
    for (unsigned x = 0; x < 5; ++x) {
      for (unsigned k = 0; k < 4; ++k) {
        const bool inside = y >= 1 && y < 3 && x >= 1 && x < 3;
        const unsigned expect = inside ? (y * 64 + x * 4 + k) & 0xff : 0xEE;
        EXPECT_EQ(expect, d[x * 4 + k]) << x << "," << y << "," << k;
      }
    }
  }
}

TEST(EFImageTest, BlitPermutesBetweenOrders) {
  std::unique_ptr<EFIMemoryBitmap32> src(EFIMemoryBitmap32::Create(2, 1));  // BGRA
  const char bytes[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  std::memcpy(src->RawData(), bytes, 8);
  std::vector<char> out(8, 0);
  EFIMemoryBitmap32 dst(2, 1, out.data(), 8, false, EFImage::eOrderRGBA);
  // Without a rectangle the whole image is copied.
  src->BlitTo(&dst);
  const char expect[8] = {30, 20, 10, 40, 70, 60, 50, 80};
  EXPECT_EQ(0, std::memcmp(expect, out.data(), 8));

  // 128-bit images permute floats, not bytes.
  std::unique_ptr<EFIMemoryBitmap128> f(EFIMemoryBitmap128::Create(1, 1));  // RGBA
  float* fp = static_cast<float*>(f->RawData());
  fp[0] = 0.25f, fp[1] = 0.5f, fp[2] = 0.75f, fp[3] = 1.0f;
  float fout[4] = {};
  EFIMemoryBitmap128 fdst(1, 1, fout, 16, false, EFImage::eOrderBGRA);
  f->BlitTo(&fdst);
  EXPECT_FLOAT_EQ(0.75f, fout[0]);
  EXPECT_FLOAT_EQ(0.5f, fout[1]);
  EXPECT_FLOAT_EQ(0.25f, fout[2]);
  EXPECT_FLOAT_EQ(1.0f, fout[3]);
}

TEST(EFImageTest, BlitRefusals) {
  std::unique_ptr<EFIMemoryBitmap32> src(EFIMemoryBitmap32::Create(4, 4));
  std::unique_ptr<EFIMemoryBitmap32> dst(EFIMemoryBitmap32::Create(3, 3));
  std::unique_ptr<EFIMemoryBitmap128> deep(EFIMemoryBitmap128::Create(4, 4));
  FillPattern(*src);
  std::memset(dst->RawData(), 0, size_t(dst->RowBytes()) * dst->Height());
  EFIMemoryBitmap32 noData(3, 3, nullptr, 12, false, EFImage::eOrderBGRA);
  // Rectangles are listed as top, left, bottom, right. A bad one is refused whole, not clipped:
  // {0, 0, 2, 4} asks for 4 columns of a 3-column destination, and even the part that would fit
  // must stay unwritten.
  struct Case {
    const char* name;
    EFImage* to;
    EFIRect rect;
  } cases[] = {
      {"past destination width", dst.get(), {0, 0, 2, 4}},
      {"past destination height", dst.get(), {0, 0, 4, 2}},
      {"past source", dst.get(), {0, 0, 5, 1}},
      {"top equals bottom", dst.get(), {1, 0, 1, 2}},
      {"left equals right", dst.get(), {0, 2, 2, 2}},
      {"different depth", deep.get(), {0, 0, 2, 2}},
      {"no raw data", &noData, {0, 0, 2, 2}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusal is judged only by the destinations, which start at zero and are checked after all
    // cases have run. The source pattern is nonzero beyond its first byte, so any copied pixel
    // would show.
    src->BlitTo(c.to, c.rect);
  }
  const unsigned char* d = static_cast<const unsigned char*>(dst->RawData());
  for (size_t i = 0; i < size_t(dst->RowBytes()) * dst->Height(); ++i) ASSERT_EQ(0, d[i]) << i;
  const float* f = static_cast<const float*>(deep->RawData());
  // 4 x 4 pixels of 4 floats, zeroed by Create.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(0.0f, f[i]) << i;
}
