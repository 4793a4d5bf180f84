// Saving 32-bit pixels by format name and the single-picture PSD file.

#include "EzImage.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TempFolder.h"

namespace {

// 2 x 2 pixels, bytes blue, green, red, alpha; the first row is red over
// green, the second blue over white.
std::vector<unsigned char> Pixels() {
  return {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
}

// Red, green, blue of the pixel at (x, y), y counted from the top.
std::vector<int> Rgb(const std::string& path, unsigned x, unsigned y) {
  FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
  if (loaded == nullptr) return {};
  FIBITMAP* b = FreeImage_ConvertTo32Bits(loaded);
  FreeImage_Unload(loaded);
  const BYTE* p = FreeImage_GetScanLine(b, static_cast<int>(FreeImage_GetHeight(b) - 1 - y)) + 4 * x;
  std::vector<int> out = {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]};
  FreeImage_Unload(b);
  return out;
}

TEST(EzImage, ResultCodes) {
  testsupport::TempFolder folder("dravo_ezimage");
  std::vector<unsigned char> pixels = Pixels();
  const struct {
    const char* name;
    const char* format;
    bool withPixels;
    int result;
  } cases[] = {{"a.exr", "exr", true, EzImage::kUnsupported},
               {"a.gif", "gif", true, EzImage::kUnsupported},
               {"a.xyz", "xyz", true, EzImage::kUnsupported},
               {"a.png", "png", false, EzImage::kFailed},
               {"missing/a.png", "png", true, EzImage::kWriteFailed},
               {"a.png", "PNG", true, EzImage::kOk}};
  for (const auto& c : cases) {
    const std::string path = folder.File(c.name);
    EXPECT_EQ(c.result, EzImage::SaveARGBAs(path.c_str(), c.format, c.withPixels ? pixels.data() : nullptr, 2, 2, 8,
                                            true, false, 0, false, 72.0f, 72.0f, true))
        << c.name << " " << c.format;
    EXPECT_EQ(c.result == EzImage::kOk, access(path.c_str(), F_OK) == 0) << c.name;
  }
  EXPECT_TRUE(EzImage::CanSaveARGBAs("TIF"));
  EXPECT_TRUE(EzImage::CanSaveARGBAs("psd"));
  EXPECT_FALSE(EzImage::CanSaveARGBAs("exr"));
}

// The top-down flag says which buffer row is the picture's top.
TEST(EzImage, RowOrderFollowsTheTopDownFlag) {
  testsupport::TempFolder folder("dravo_ezimage");
  std::vector<unsigned char> pixels = Pixels();
  const std::string top = folder.File("top.png"), bottom = folder.File("bottom.tif");
  ASSERT_EQ(0, EzImage::SaveARGBAs(top.c_str(), "png", pixels.data(), 2, 2, 8, true, false, 0, true, 72, 72, true));
  ASSERT_EQ(0,
            EzImage::SaveARGBAs(bottom.c_str(), "tif", pixels.data(), 2, 2, 8, false, false, 0, true, 72, 72, true));
  EXPECT_EQ((std::vector<int>{255, 0, 0}), Rgb(top, 0, 0));
  EXPECT_EQ((std::vector<int>{0, 0, 255}), Rgb(top, 0, 1));
  EXPECT_EQ((std::vector<int>{0, 0, 255}), Rgb(bottom, 0, 0));
}

TEST(EzImage, SinglePicturePsd) {
  testsupport::TempFolder folder("dravo_ezimage");
  std::vector<unsigned char> pixels = Pixels();
  const std::string path = folder.File("flat.psd");
  // For PSD files the flag reads the other way round: false, top row first.
  ASSERT_EQ(0, EzImage::SaveARGBAs(path.c_str(), "psd", pixels.data(), 2, 2, 8, false, false, 0, false, 72, 72, true));
  EXPECT_EQ((std::vector<int>{255, 0, 0}), Rgb(path, 0, 0));
  EXPECT_EQ((std::vector<int>{0, 255, 0}), Rgb(path, 1, 0));
  EXPECT_EQ((std::vector<int>{255, 255, 255}), Rgb(path, 1, 1));
}

}  // namespace
