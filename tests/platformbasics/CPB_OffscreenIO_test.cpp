/*
 * Saves small offscreens as PNG files and decodes them with FreeImage, comparing each pixel with a
 * computed pattern, because the layer's own LoadFromFile returns null. Further cases cover saves
 * that must fail without touching the folder, and clipboard calls made with no clipboard behind
 * them. Whether a 32-bit offscreen has alpha depends on a static flag of CPB_Offscreen, so the
 * fixture puts the old value back after each run.
 */
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cstring>
#include <string>

#include "CPB_ClipboardIO.h"
#include "CPB_FileSpec.h"
#include "CPB_Offscreen.h"
#include "CPB_OffscreenIO.h"
#include "PB_Memory.h"
#include "TempFolder.h"

namespace {

// The colour the file should hold at (x, y): a pattern that differs in
// every channel, row and column.
void Pattern(int x, int y, unsigned char* r, unsigned char* g, unsigned char* b) {
  *r = static_cast<unsigned char>(x * 37 + y * 3);
  *g = static_cast<unsigned char>(y * 41 + 7);
  *b = static_cast<unsigned char>(200 - x * 11 - y * 5);
}

// One run of the round trip. `name` ends up in the test's name, so it must be unique and made of
// letters and digits: "32a" gives "d32a".
struct DepthCase {
  unsigned depth;
  bool withAlpha;  // 32-bit offscreens with premultiplied alpha
  const char* name;
};

class OffscreenPngTest : public ::testing::TestWithParam<DepthCase> {
 protected:
  void SetUp() override {
    mOldAlpha = CPB_Offscreen::GetMakeQuartzContextsWithAlpha();
    ASSERT_TRUE(mFolder.Ok());
  }
  void TearDown() override { CPB_Offscreen::SetMakeQuartzContextsWithAlpha(mOldAlpha); }

  bool mOldAlpha = false;
  testsupport::TempFolder mFolder{"pbpng"};
};

TEST_P(OffscreenPngTest, SavedFileReadsBackWithEqualPixels) {
  const DepthCase& c = GetParam();
  // The flag takes effect when an offscreen is made, so it has to be set before `off` is
  // constructed.
  CPB_Offscreen::SetMakeQuartzContextsWithAlpha(c.withAlpha);
  const int w = 7, h = 5;
  CPB_Offscreen off(w, h, c.depth, 0, 0);
  ASSERT_TRUE(off.mValid);
  const int bpp = off.mBitsPerPixel / 8;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = off.mPixels + y * off.mRowBytes + x * bpp;
      unsigned char r, g, b;
      Pattern(x, y, &r, &g, &b);
      // A grey offscreen stores just the pattern's red value; the check below sets green and blue
      // to the same value for this depth.
      if (bpp == 1) {
        p[0] = r;
        continue;
      }
      p[0] = b;
      p[1] = g;
      p[2] = r;
      if (bpp == 4) p[3] = 255;
    }
  if (c.withAlpha) {
    // Premultiplied half-transparent red and a fully transparent pixel.
    unsigned char* p = off.mPixels;
    p[0] = 0, p[1] = 0, p[2] = 64, p[3] = 128;
    std::memset(off.mPixels + 4, 0, 4);
  }

  const std::string path = mFolder.File("out.png");
  CPB_FileSpec spec(path.c_str(), true);
  ASSERT_TRUE(spec.mValid);
  ASSERT_TRUE(CPB_OffscreenIO::SaveToFile(&spec, &off));

  FIBITMAP* dib = FreeImage_Load(FIF_PNG, path.c_str(), PNG_DEFAULT);
  ASSERT_NE(nullptr, dib);
  EXPECT_EQ(unsigned(w), FreeImage_GetWidth(dib));
  EXPECT_EQ(unsigned(h), FreeImage_GetHeight(dib));
  const unsigned fileBpp = FreeImage_GetBPP(dib);
  // An offscreen of 32 bits without alpha is written as 24 bits, so its fourth byte never reaches
  // the file.
  EXPECT_EQ(c.depth == 8 ? 8u : c.withAlpha ? 32u : 24u, fileBpp);
  // Widening gives the four file kinds one layout to compare. Files without alpha come out with
  // 255 there, which matches the default of `a` below.
  FIBITMAP* rgba = FreeImage_ConvertTo32Bits(dib);
  FreeImage_Unload(dib);
  ASSERT_NE(nullptr, rgba);
  for (int y = 0; y < h; ++y) {
    const BYTE* row = FreeImage_GetScanLine(rgba, h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const BYTE* q = row + 4 * x;
      unsigned char r, g, b, a = 255;
      Pattern(x, y, &r, &g, &b);
      if (bpp == 1) g = b = r;
      // PNG stores colour that is not multiplied by alpha, so the saver has to divide: 64 x 255 /
      // 128 = 127.5, rounded to 128. For the fully transparent pixel that division would be by
      // zero; it must read back as all zeros.
      if (c.withAlpha && y == 0 && x == 0) r = 128, g = 0, b = 0, a = 128;
      if (c.withAlpha && y == 0 && x == 1) r = g = b = 0, a = 0;
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(r, q[FI_RGBA_RED]);
      EXPECT_EQ(g, q[FI_RGBA_GREEN]);
      EXPECT_EQ(b, q[FI_RGBA_BLUE]);
      EXPECT_EQ(a, q[FI_RGBA_ALPHA]);
    }
  }
  FreeImage_Unload(rgba);
}

INSTANTIATE_TEST_SUITE_P(Depths, OffscreenPngTest,
                         ::testing::Values(DepthCase{32, false, "32"}, DepthCase{32, true, "32a"},
                                           DepthCase{24, false, "24"}, DepthCase{8, false, "8"}),
                         [](const auto& info) { return std::string("d") + info.param.name + ""; });

TEST(OffscreenIO, RefusedSavesLeaveFilesAlone) {
  testsupport::TempFolder folder("pbpng");
  ASSERT_TRUE(folder.Ok());
  folder.WriteFile("keep.png", "old");
  CPB_FileSpec keep(folder.File("keep.png").c_str(), false);
  CPB_Offscreen invalid;
  EXPECT_FALSE(CPB_OffscreenIO::SaveToFile(&keep, &invalid));
  EXPECT_FALSE(CPB_OffscreenIO::SaveToFile(&keep, nullptr));
  // The refusal has to come before the file is opened for writing, otherwise the old contents
  // would already be gone.
  EXPECT_EQ("old", folder.ReadFile("keep.png"));

  CPB_Offscreen off(4, 4, 32, 0, 0);
  EXPECT_FALSE(CPB_OffscreenIO::SaveToFile(nullptr, &off));
  // A file in a folder that does not exist cannot be named, let alone saved.
  CPB_FileSpec missing(folder.File("no/such/dir/x.png").c_str(), true);
  EXPECT_FALSE(CPB_OffscreenIO::SaveToFile(&missing, &off));
  // Still just keep.png: the failed save made neither the missing folders nor a stray file.
  EXPECT_EQ(1, folder.CountEntries());

  // An existing file is replaced by the image.
  ASSERT_TRUE(CPB_OffscreenIO::SaveToFile(&keep, &off));
  const std::string data = folder.ReadFile("keep.png");
  ASSERT_GT(data.size(), 8u);
  EXPECT_EQ(std::string("\x89PNG", 4), data.substr(0, 4));

  // Reading back into an offscreen is not supported.
  EXPECT_EQ(nullptr, CPB_OffscreenIO::LoadFromFile(&keep));
  EXPECT_EQ(nullptr, CPB_OffscreenIO::LoadFromFile(&keep, 1));
  EXPECT_EQ(nullptr, CPB_OffscreenIO::LoadFromFile(nullptr));
  CPB_EnableGDIPlus(true);
}

TEST(ClipboardIO, NoClipboardFailsCleanlyAndLeavesPixelsAlone) {
  CPB_ClipboardIO clip(nullptr);
  EXPECT_FALSE(clip.TextSet(const_cast<char*>("abc")));
  EXPECT_FALSE(clip.TextSet(nullptr));
  EXPECT_FALSE(clip.TextAvailable());
  EXPECT_EQ(nullptr, clip.TextLoad());

  CPB_Offscreen off(3, 2, 32, 0, 0);
  ASSERT_TRUE(off.mValid);
  for (int i = 0; i < off.mRowBytes * 2; ++i) off.mPixels[i] = static_cast<unsigned char>(i * 7);
  // The snapshot takes whole rows, so a change to any byte of the two rows during the failed copy
  // would show.
  const std::string before(reinterpret_cast<char*>(off.mPixels), off.mRowBytes * 2);
  EXPECT_FALSE(clip.OffscreenSet(&off));
  EXPECT_EQ(before, std::string(reinterpret_cast<char*>(off.mPixels), off.mRowBytes * 2));
  EXPECT_FALSE(clip.OffscreenSet(nullptr));
  EXPECT_FALSE(clip.OffscreenAvailable());
  EXPECT_EQ(nullptr, clip.OffscreenLoad());

  EXPECT_FALSE(clip.TextDelete(nullptr));
  EXPECT_FALSE(clip.OffscreenDelete(nullptr));
  // The delete calls release what they are given (checked by the leak
  // checker).
  char* block = static_cast<char*>(PB_PtrAlloc(3, 1));
  // The block comes from PB_PtrAlloc because TextDelete takes ownership of it; it must not be used
  // or freed here afterwards.
  ASSERT_NE(nullptr, block);
  EXPECT_TRUE(clip.TextDelete(block));
  EXPECT_TRUE(clip.OffscreenDelete(new CPB_Offscreen(2, 2, 32, 0, 0)));
}

}  // namespace
