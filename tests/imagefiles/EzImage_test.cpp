// Saving 32-bit pixels by format name and the single-picture PSD file.

#include "EzImage.h"

#include <FreeImage.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BFreeImageLibrary.h"
#include "EFIImageFormats.h"
#include "EFIRgbe.h"
#include "EFImage.h"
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

// The bytes blue, green, red, alpha of the pixel at (x, y) of a saved file,
// y counted from the top, as the image library reads it.
std::vector<int> Bgra(const std::string& path, unsigned x, unsigned y) {
  FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
  if (loaded == nullptr) return {};
  FIBITMAP* b = FreeImage_ConvertTo32Bits(loaded);
  FreeImage_Unload(loaded);
  const BYTE* p = FreeImage_GetScanLine(b, static_cast<int>(FreeImage_GetHeight(b) - 1 - y)) + 4 * x;
  std::vector<int> out = {p[0], p[1], p[2], p[3]};
  FreeImage_Unload(b);
  return out;
}

TEST(EzImage, SaveFlagsFollowTheFormat) {
  const struct {
    const char* format;
    int in, out;
  } cases[] = {{"jpg", 5, 10 | 0x2000},   {"jpg", 150, 100 | 0x2000}, {"jpg", 75, 75 | 0x2000},
               {"bmp", 0, 1},             {"bmp", 77, 1},             {"png", -1, 0},
               {"hdr", 9, 0},             {"pgm", 9, 0},              {"gif", 9, 9}};
  for (const auto& c : cases) {
    int flags = c.in;
    EzImage::EnforceCompressionForFormat(c.format, flags);
    EXPECT_EQ(c.out, flags) << c.format << " " << c.in;
  }
  int flags = 33;
  EzImage::EnforceCompressionForFormat(nullptr, flags);
  EXPECT_EQ(33, flags);
  bool un = false;
  EzImage::EnforceUnpremultiplyForFormat("tif", un);
  EXPECT_FALSE(un);
  EzImage::EnforceUnpremultiplyForFormat("png", un);
  EXPECT_TRUE(un);
}

TEST(EzImage, ResolutionIsStoredInDotsPerMetre) {
  testsupport::TempFolder folder("dravo_ezimage");
  std::vector<unsigned char> pixels = Pixels();
  const struct {
    float dpi;
    unsigned dotsPerMetre;
  } cases[] = {{72, 2835}, {300, 11812}};
  for (const auto& c : cases) {
    const std::string path = folder.File("r.png");
    ASSERT_EQ(0, EzImage::SaveARGBAs(path.c_str(), "png", pixels.data(), 2, 2, 8, true, false, 0, true, c.dpi, c.dpi,
                                     true));
    FIBITMAP* b = FreeImage_Load(FIF_PNG, path.c_str(), 0);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(c.dotsPerMetre, FreeImage_GetDotsPerMeterX(b));
    EXPECT_EQ(c.dotsPerMetre, FreeImage_GetDotsPerMeterY(b));
    FreeImage_Unload(b);
  }
}

// PNG files are un-premultiplied against the colour of the fully transparent
// pixels; opaque and inverted alpha are applied after.
TEST(EzImage, PngAlphaRules) {
  testsupport::TempFolder folder("dravo_ezimage");
  const struct {
    const char* name;
    std::vector<unsigned char> pixels;  // one row, bytes blue, green, red, alpha
    bool opaque, invert;
    std::vector<int> first;             // bytes blue, green, red, alpha saved
  } cases[] = {
      {"half covered grey", {64, 64, 64, 128, 64, 64, 64, 255}, false, false, {127, 127, 127, 128}},
      {"opaque keeps colour", {64, 64, 64, 128, 64, 64, 64, 255}, true, false, {64, 64, 64, 255}},
      {"matte colour taken from the transparent pixel", {110, 60, 10, 128, 100, 50, 0, 0}, false, false,
       {119, 69, 19, 128}},
      {"two transparent colours: unchanged", {64, 64, 64, 128, 1, 2, 3, 0, 4, 5, 6, 0}, false, false,
       {64, 64, 64, 128}},
      // Un-premultiplied by the inverted alpha 225 against black.
      {"inverted alpha", {64, 64, 64, 30, 9, 9, 9, 255}, false, true, {72, 72, 72, 225}},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> three = c.pixels;
    const unsigned width = static_cast<unsigned>(three.size() / 4);
    const std::string path = folder.File("a.png");
    ASSERT_EQ(0, EzImage::SaveARGBAs(path.c_str(), "png", three.data(), width, 1, width * 4, true, c.invert, 0,
                                     c.opaque, 72, 72, false))
        << c.name;
    EXPECT_EQ(c.first, Bgra(path, 0, 0)) << c.name;
  }
}

TEST(EzImage, FormatsStoreWhatTheyCan) {
  testsupport::TempFolder folder("dravo_ezimage");
  const struct {
    const char* format;
    FREE_IMAGE_TYPE type;
    unsigned bits;
  } cases[] = {{"bmp", FIT_BITMAP, 24}, {"jpg", FIT_BITMAP, 24}, {"tga", FIT_BITMAP, 32},
               {"tif", FIT_BITMAP, 32}, {"hdr", FIT_RGBF, 96}};
  for (const auto& c : cases) {
    std::vector<unsigned char> pixels = Pixels();
    const std::string path = folder.File(std::string("f.") + c.format);
    ASSERT_EQ(0, EzImage::SaveARGBAs(path.c_str(), c.format, pixels.data(), 2, 2, 8, true, false, 75, false, 72, 72,
                                     true))
        << c.format;
    FIBITMAP* b = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
    ASSERT_NE(nullptr, b) << c.format;
    EXPECT_EQ(c.type, FreeImage_GetImageType(b)) << c.format;
    EXPECT_EQ(c.bits, FreeImage_GetBPP(b)) << c.format;
    FreeImage_Unload(b);
  }
}

// A Targa file keeps its width and height in 16 bits: a side longer than
// that is refused, to file and to memory alike, and leaves no file that
// says a wrong size; the longest side it holds still saves and reads back
// whole.
TEST(EzImage, TargaSidesBeyondWhatTheFileHoldsAreRefused) {
  testsupport::TempFolder folder("dravo_ezimage");
  const struct {
    unsigned width, height;
    bool saves;
  } cases[] = {{65535, 1, true}, {1, 65535, true}, {65536, 1, false}, {1, 65536, false}, {70000, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<unsigned char> pixels(size_t(c.width) * c.height * 4, 0);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = 40;       // blue
      pixels[i + 1] = 90;   // green
      pixels[i + 2] = 200;  // red
      pixels[i + 3] = 255;
    }
    const std::string path = folder.File("wide.tga");
    unlink(path.c_str());
    const int saved = EzImage::SaveARGBAs(path.c_str(), "tga", pixels.data(), c.width, c.height, c.width * 4, true,
                                          false, 0, false, 72, 72, true);
    unsigned char* data = nullptr;
    unsigned length = 0;
    const int buffered = EzImage::SaveARGBAsToBuffer(&data, &length, "tga", pixels.data(), c.width, c.height,
                                                     c.width * 4, true, false, 0, false, 72, 72, true);
    delete[] data;
    if (!c.saves) {
      EXPECT_NE(EzImage::kOk, saved);
      EXPECT_NE(EzImage::kOk, buffered);
      EXPECT_NE(0, access(path.c_str(), F_OK));
      continue;
    }
    ASSERT_EQ(EzImage::kOk, saved);
    EXPECT_EQ(EzImage::kOk, buffered);
    FIBITMAP* b = FreeImage_Load(FIF_TARGA, path.c_str(), 0);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(c.width, FreeImage_GetWidth(b));
    EXPECT_EQ(c.height, FreeImage_GetHeight(b));
    // The first, middle and last pixels of the picture.
    for (const unsigned at : {0u, c.width * c.height / 2, c.width * c.height - 1}) {
      const BYTE* p = FreeImage_GetScanLine(b, static_cast<int>(at / c.width)) + 4 * (at % c.width);
      EXPECT_EQ(200, p[FI_RGBA_RED]) << at;
      EXPECT_EQ(90, p[FI_RGBA_GREEN]) << at;
      EXPECT_EQ(40, p[FI_RGBA_BLUE]) << at;
    }
    FreeImage_Unload(b);
  }
}

TEST(EzImage, PsdChangesTheCallersAlpha) {
  testsupport::TempFolder folder("dravo_ezimage");
  std::vector<unsigned char> pixels = {1, 2, 3, 0, 4, 5, 6, 17};
  ASSERT_EQ(0, EzImage::SaveARGBAs(folder.File("o.psd").c_str(), "psd", pixels.data(), 2, 1, 8, false, false, 0, true,
                                   72, 72, true));
  EXPECT_EQ(255, pixels[3]);
  EXPECT_EQ(255, pixels[7]);
}

TEST(EzImage, SavesIntoMemory) {
  std::vector<unsigned char> pixels = Pixels();
  unsigned char* data = reinterpret_cast<unsigned char*>(0x1);
  unsigned length = 77;
  EXPECT_EQ(EzImage::kUnsupported, EzImage::SaveARGBAsToBuffer(&data, &length, "psd", pixels.data(), 2, 2, 8, true,
                                                               false, 0, false, 72, 72, true));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(0x1), data);
  EXPECT_EQ(77u, length);
  EXPECT_EQ(EzImage::kWriteFailed, EzImage::SaveARGBAsToBuffer(nullptr, &length, "png", pixels.data(), 2, 2, 8, true,
                                                               false, 0, false, 72, 72, true));
  EXPECT_EQ(EzImage::kFailed,
            EzImage::SaveARGBAsToBuffer(&data, &length, "png", nullptr, 2, 2, 8, true, false, 0, false, 72, 72, true));
  ASSERT_EQ(EzImage::kOk, EzImage::SaveARGBAsToBuffer(&data, &length, "png", pixels.data(), 2, 2, 8, true, false, 0,
                                                      true, 72, 72, true));
  FIMEMORY* stream = FreeImage_OpenMemory(data, length);
  FIBITMAP* b = FreeImage_LoadFromMemory(FIF_PNG, stream, 0);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(2u, FreeImage_GetWidth(b));
  RGBQUAD colour;
  ASSERT_TRUE(FreeImage_GetPixelColor(b, 0, 1, &colour));  // top left: red
  EXPECT_EQ(255, colour.rgbRed);
  EXPECT_EQ(0, colour.rgbBlue);
  FreeImage_Unload(b);
  FreeImage_CloseMemory(stream);
  delete[] data;
}

// A float picture as the float-reading adapters give it: rows of alpha,
// red, green, blue.
class FloatRows : public EFImage {
 public:
  FloatRows(unsigned width, std::vector<float> rows) : fRows(std::move(rows)) {
    fWidth = width;
    fHeight = static_cast<uint32_t>(fRows.size() / (4 * width));
  }
  float* ScanLineFloat(unsigned row) override { return fRows.data() + size_t(row) * 4 * fWidth; }

 private:
  std::vector<float> fRows;
};

TEST(EzImage, HdrFileOfTwoPixels) {
  testsupport::TempFolder folder("dravo_ezimage");
  FloatRows image(2, {1.0f, 1.0f, 0.5f, 0.25f, 1.0f, 3.0f, 0.0f, 0.0f});
  const std::string path = folder.File("two.hdr");
  ASSERT_EQ(0, EzImage::SaveHDR(path.c_str(), image));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
  ASSERT_EQ(header.size() + 8, bytes.size());
  EXPECT_EQ(header, bytes.substr(0, header.size()));
  const unsigned char flat[8] = {128, 64, 32, 129, 192, 0, 0, 130};
  EXPECT_EQ(0, std::memcmp(flat, bytes.data() + header.size(), 8));
  // An independent reader agrees.
  FIBITMAP* b = FreeImage_Load(FIF_HDR, path.c_str(), 0);
  ASSERT_NE(nullptr, b);
  const FIRGBF* row = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(b, 0));
  EXPECT_FLOAT_EQ(0.5f, row[0].green);
  EXPECT_FLOAT_EQ(3.0f, row[1].red);
  FreeImage_Unload(b);
  EXPECT_EQ(EzImage::kWriteFailed, EzImage::SaveHDR(folder.File("missing/x.hdr").c_str(), image));
  EXPECT_EQ(EzImage::kWriteFailed, EzImage::fpSaveHDR(nullptr, image));
}

// A disk that fills up while a picture is saved (here: a file size limit
// of 2 KiB, far below the picture): the library writes on regardless, so
// only the saver can tell. Every format fails with the write code, the
// file that was there before stays as it was, and no part file is left.
TEST(EzImage, ASaveThatRunsOutOfDiskFailsAndKeepsTheOldFile) {
  testsupport::TempFolder folder("dravo_ezimage");
  const unsigned size = 96;
  std::vector<unsigned char> noise(size_t(size) * size * 4);
  std::mt19937 random(7);
  for (unsigned char& byte : noise) byte = static_cast<unsigned char>(random());
  std::vector<float> floats(size_t(size) * size * 4);
  for (float& f : floats) f = static_cast<float>(random() % 1000) / 100.0f;
  FloatRows hdr(size, floats);

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 2048;
  signal(SIGXFSZ, SIG_IGN);
  for (const char* format : {"png", "tif", "bmp", "tga", "jpg", "psd", "hdr"}) {
    SCOPED_TRACE(format);
    const std::string path = folder.File(std::string("full.") + format);
    folder.WriteFile(std::string("full.") + format, "the picture of before");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<unsigned char> pixels = noise;
    const int result = std::string(format) == "hdr"
                           ? EzImage::SaveHDR(path.c_str(), hdr)
                           : EzImage::SaveARGBAs(path.c_str(), format, pixels.data(), size, size, size * 4, true,
                                                 false, 90, false, 72.0f, 72.0f, true);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(EzImage::kWriteFailed, result);
    EXPECT_TRUE(folder.ReadFile(std::string("full.") + format) == "the picture of before");
    // Without the limit the same save goes through.
    pixels = noise;
    EXPECT_EQ(EzImage::kOk, std::string(format) == "hdr"
                                ? EzImage::SaveHDR(path.c_str(), hdr)
                                : EzImage::SaveARGBAs(path.c_str(), format, pixels.data(), size, size, size * 4,
                                                      true, false, 90, false, 72.0f, 72.0f, true));
    EXPECT_GT(folder.ReadFile(std::string("full.") + format).size(), 2048u);
  }
  signal(SIGXFSZ, SIG_DFL);
  DIR* dir = opendir(folder.Path().c_str());
  ASSERT_NE(nullptr, dir);
  for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir))
    EXPECT_EQ(nullptr, std::strstr(e->d_name, ".part-")) << e->d_name;
  closedir(dir);
}

// A file name as long as the folder takes is saved like any other: the
// temporary file beside it must not need a longer name than the folder
// allows. Every format reads back, and no part file is left.
TEST(EzImage, SavesUnderTheLongestNameTheFolderTakes) {
  testsupport::TempFolder folder("dravo_ezimage");
  const long longest = pathconf(folder.Path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 20);
  std::vector<unsigned char> noise(size_t(5) * 3 * 4);
  std::mt19937 random(11);
  for (unsigned char& byte : noise) byte = static_cast<unsigned char>(random());
  for (size_t i = 3; i < noise.size(); i += 4) noise[i] = 255;
  FloatRows hdr(2, {1.0f, 1.0f, 0.5f, 0.25f, 1.0f, 3.0f, 0.0f, 0.0f});
  for (const char* format : {"png", "tif", "psd", "hdr"}) {
    for (size_t length : {size_t(longest) - 8, size_t(longest)}) {
      const std::string suffix = std::string(".") + format;
      const std::string name = std::string(length - suffix.size(), 'n') + suffix;
      SCOPED_TRACE(std::string(format) + " " + std::to_string(length));
      const std::string path = folder.File(name);
      std::vector<unsigned char> pixels = noise;
      const bool isHdr = std::string(format) == "hdr";
      const int result = isHdr ? EzImage::SaveHDR(path.c_str(), hdr)
                               : EzImage::SaveARGBAs(path.c_str(), format, pixels.data(), 5, 3, 5 * 4,
                                                     std::string(format) != "psd", false, 0, true, 72.0f, 72.0f,
                                                     false);
      ASSERT_EQ(EzImage::kOk, result);
      FIBITMAP* b = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
      ASSERT_NE(nullptr, b);
      EXPECT_EQ(isHdr ? 2u : 5u, FreeImage_GetWidth(b));
      FreeImage_Unload(b);
      if (!isHdr) {
        const std::vector<int> corner = Rgb(path, 4, 2);
        const unsigned char* p = &noise[(2 * 5 + 4) * 4];
        EXPECT_EQ((std::vector<int>{p[2], p[1], p[0]}), corner);
      }
    }
  }
  DIR* dir = opendir(folder.Path().c_str());
  ASSERT_NE(nullptr, dir);
  for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir))
    EXPECT_EQ(nullptr, std::strstr(e->d_name, ".part-")) << e->d_name;
  closedir(dir);
}

// A 16 x 16 picture of noise (and a grey HDR one) saved in a format, for
// the tests of what a save does to the name it is given.
struct NoisePicture {
  explicit NoisePicture(unsigned seed) : noise(size_t(16) * 16 * 4), hdr(16, std::vector<float>(16 * 16 * 4, 0.5f)) {
    std::mt19937 random(seed);
    for (unsigned char& byte : noise) byte = static_cast<unsigned char>(random());
  }
  int Save(const std::string& path, const char* format) {
    std::vector<unsigned char> pixels = noise;
    return std::strcmp(format, "hdr") == 0
               ? EzImage::SaveHDR(path.c_str(), hdr)
               : EzImage::SaveARGBAs(path.c_str(), format, pixels.data(), 16, 16, 64, true, false, 0, false, 72.0f,
                                     72.0f, true);
  }
  std::vector<unsigned char> noise;
  FloatRows hdr;
};

// The formats those tests save in, with the bytes each file starts with.
const struct SaveFormat {
  const char* format;
  std::string start;
} kSaveFormats[] = {{"png", "\x89PNG"}, {"psd", "8BPS"}, {"hdr", "#?RADIANCE"}};

// A picture saved to a device or a pipe (/dev/null, a pipe another program
// reads) goes into it: the device or pipe stays what it was, instead of a
// plain file renamed into its place, and a reader of the pipe gets the file.
TEST(EzImage, SavesIntoADeviceOrAPipeGoThroughIt) {
  testsupport::TempFolder folder("dravo_ezimage");
  NoisePicture picture(3);
  auto save = [&](const std::string& path, const char* format) { return picture.Save(path, format); };
  const auto& formats = kSaveFormats;
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    const std::string pipe = folder.File(std::string("pipe.") + f.format);
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    // Opened for reading first, so the save's opening for writing does not
    // wait; the file is small enough to stay in the pipe until it is read.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(EzImage::kOk, save(pipe, f.format));
    std::string received;
    char chunk[4096];
    for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;) received.append(chunk, size_t(n));
    close(reader);
    EXPECT_EQ(f.start, received.substr(0, f.start.size()));
    struct stat st;
    ASSERT_EQ(0, lstat(pipe.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  // The null device: only root may make one.
  const std::string null = folder.File("null");
  if (mknod(null.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "no device node can be made here";
  for (const char* format : {"png", "tif", "psd", "hdr"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(EzImage::kOk, save(null, format));
    struct stat st;
    ASSERT_EQ(0, lstat(null.c_str(), &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  DIR* dir = opendir(folder.Path().c_str());
  ASSERT_NE(nullptr, dir);
  for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir))
    EXPECT_EQ(nullptr, std::strstr(e->d_name, ".part-")) << e->d_name;
  closedir(dir);
}

// A save replaces what the file holds, not what the file is: a name that is
// a symbolic link (to a file beside it, through a second link, to a file
// not made yet) stays a link and the file it names gets the picture, and a
// file shared for its group to write keeps its permissions.
TEST(EzImage, SavesKeepLinksAndPermissions) {
  testsupport::TempFolder folder("dravo_ezimage");
  ASSERT_EQ(0, mkdir(folder.File("store").c_str(), 0755));
  NoisePicture picture(5);
  auto save = [&](const std::string& path, const char* format) { return picture.Save(path, format); };
  const auto& formats = kSaveFormats;
  auto isLink = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  const mode_t oldMask = umask(022);
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    const std::string ext = std::string(".") + f.format;
    // One link to a file of another folder, named relative to the link.
    folder.WriteFile("store/shot" + ext, "the picture of before");
    ASSERT_EQ(0, symlink(("store/shot" + ext).c_str(), folder.File("latest" + ext).c_str()));
    EXPECT_EQ(EzImage::kOk, save(folder.File("latest" + ext), f.format));
    EXPECT_TRUE(isLink(folder.File("latest" + ext)));
    EXPECT_EQ(f.start, folder.ReadFile("store/shot" + ext).substr(0, f.start.size()));
    // A link to that link, by its full name.
    folder.WriteFile("store/shot" + ext, "the picture of before");
    ASSERT_EQ(0, symlink(folder.File("latest" + ext).c_str(), folder.File("second" + ext).c_str()));
    EXPECT_EQ(EzImage::kOk, save(folder.File("second" + ext), f.format));
    EXPECT_TRUE(isLink(folder.File("second" + ext)));
    EXPECT_TRUE(isLink(folder.File("latest" + ext)));
    EXPECT_EQ(f.start, folder.ReadFile("store/shot" + ext).substr(0, f.start.size()));
    // A link to a file that is not there yet makes it.
    ASSERT_EQ(0, symlink(("store/new" + ext).c_str(), folder.File("ahead" + ext).c_str()));
    EXPECT_EQ(EzImage::kOk, save(folder.File("ahead" + ext), f.format));
    EXPECT_TRUE(isLink(folder.File("ahead" + ext)));
    EXPECT_EQ(f.start, folder.ReadFile("store/new" + ext).substr(0, f.start.size()));
    // A file the group may write stays so.
    folder.WriteFile("shared" + ext, "the picture of before");
    ASSERT_EQ(0, chmod(folder.File("shared" + ext).c_str(), 0664));
    EXPECT_EQ(EzImage::kOk, save(folder.File("shared" + ext), f.format));
    struct stat st;
    ASSERT_EQ(0, stat(folder.File("shared" + ext).c_str(), &st));
    EXPECT_EQ(0664u, st.st_mode & 07777);
    EXPECT_EQ(f.start, folder.ReadFile("shared" + ext).substr(0, f.start.size()));
  }
  // In a folder everyone writes to, a link someone else made is not
  // followed (as the system follows none there): it is replaced, and the
  // file it names is left alone.
  ASSERT_EQ(0, mkdir(folder.File("shared").c_str(), 0777));
  ASSERT_EQ(0, chmod(folder.File("shared").c_str(), 01777));
  folder.WriteFile("store/victim.png", "the picture of before");
  ASSERT_EQ(0, symlink(folder.File("store/victim.png").c_str(), folder.File("shared/planted.png").c_str()));
  if (lchown(folder.File("shared/planted.png").c_str(), geteuid() + 4321, getegid() + 4321) == 0) {
    EXPECT_EQ(EzImage::kOk, save(folder.File("shared/planted.png"), "png"));
    EXPECT_FALSE(isLink(folder.File("shared/planted.png")));
    EXPECT_EQ("\x89PNG", folder.ReadFile("shared/planted.png").substr(0, 4));
    EXPECT_EQ("the picture of before", folder.ReadFile("store/victim.png"));
  }
  umask(oldMask);
  for (const char* where : {"", "store", "shared"}) {
    DIR* dir = opendir(folder.File(where).c_str());
    ASSERT_NE(nullptr, dir);
    for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir))
      EXPECT_EQ(nullptr, std::strstr(e->d_name, ".part-")) << e->d_name;
    closedir(dir);
  }
}

TEST(EzImage, LoadsAndHoldsPixels) {
  testsupport::TempFolder folder("dravo_ezimage");
  std::vector<unsigned char> pixels = Pixels();
  const std::string png = folder.File("p.png"), text = folder.File("t.txt");
  ASSERT_EQ(0, EzImage::SaveARGBAs(png.c_str(), "png", pixels.data(), 2, 2, 8, true, false, 0, true, 72, 72, true));
  { std::ofstream(text) << "not a picture\n"; }
  EXPECT_EQ(0, EzImage::CanLoad(png.c_str()));
  EXPECT_EQ(1, EzImage::CanLoad(text.c_str()));

  EzImage held;
  EXPECT_EQ(EzImage::kFailed, held.Alloc(10, 10, 12));
  EXPECT_EQ(nullptr, held.Pixels());
  EXPECT_EQ(EzImage::kFailed, held.Load(text.c_str()));
  EXPECT_EQ(EzImage::kFailed, held.LoadFreeImage(text.c_str()));

  // Through the image library alone: bottom row first in the held block;
  // copied out top row first, or flipped.
  ASSERT_EQ(EzImage::kOk, held.LoadFreeImage(png.c_str()));
  EXPECT_EQ(2u, held.Width());
  EXPECT_EQ(32u, held.BitsPerPixel());
  EXPECT_EQ(8u, held.RowBytes());
  std::vector<unsigned char> out(16);
  ASSERT_EQ(0, held.CopyToARGB32(out.data(), 8, false));
  EXPECT_EQ(std::vector<unsigned char>(pixels.begin() + 8, pixels.end()),
            std::vector<unsigned char>(out.begin(), out.begin() + 8));
  ASSERT_EQ(0, held.CopyToARGB32(out.data(), 8, true));
  EXPECT_EQ(std::vector<unsigned char>(pixels.begin(), pixels.begin() + 8),
            std::vector<unsigned char>(out.begin(), out.begin() + 8));

  // Through the registry: top row first.
  EzImage loaded;
  ASSERT_EQ(EzImage::kOk, loaded.Load(png.c_str()));
  ASSERT_EQ(0, loaded.CopyToARGB32(out.data(), 8, false));
  EXPECT_EQ(pixels, out);

  // Permuting into the held block: bytes swapped red for blue.
  const unsigned char swap[4] = {2, 1, 0, 3};
  ASSERT_EQ(0, held.PermuteBlit(reinterpret_cast<const char*>(pixels.data()), 8, swap));
  EXPECT_EQ(255, static_cast<unsigned char>(held.Pixels()[0]));
  EXPECT_EQ(0, static_cast<unsigned char>(held.Pixels()[2]));
  ASSERT_EQ(0, held.Alloc(3, 1, 24));
  EXPECT_EQ(EzImage::kFailed, held.PermuteBlit(reinterpret_cast<const char*>(pixels.data()), 8, swap))
      << "a 24-bit block has no room for 4-byte pixels";
}

// A holder that loads one picture after another holds the last: whether a
// picture came through the registry or, for a path too long for the
// registry's image library member, through the library alone, the one
// loaded before it is neither copied out in its place nor written into
// under the new picture's size.
TEST(EzImage, ALoadReplacesThePictureHeldBefore) {
  testsupport::TempFolder folder("dravo_ezimage");
  std::string deep = folder.Path();
  while (deep.size() < 1100) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  }
  // Two pictures of their own sizes and colours: 2 x 5 blue-green, 3 x 2
  // red-grey.
  auto picture = [](unsigned width, unsigned height, std::vector<unsigned char> bgra) {
    std::vector<unsigned char> out;
    for (unsigned i = 0; i < width * height; ++i) out.insert(out.end(), bgra.begin(), bgra.end());
    return out;
  };
  const std::vector<unsigned char> tall = picture(2, 5, {200, 100, 0, 255});
  const std::vector<unsigned char> wide = picture(3, 2, {90, 90, 220, 255});
  const struct {
    std::string path;
    unsigned width, height;
    std::vector<unsigned char> pixels;
  } files[] = {{folder.File("tall.png"), 2, 5, tall}, {deep + "/wide.png", 3, 2, wide},
               {folder.File("wide.png"), 3, 2, wide}, {deep + "/tall.png", 2, 5, tall}};
  for (const auto& f : files) {
    std::vector<unsigned char> p = f.pixels;
    ASSERT_EQ(EzImage::kOk, EzImage::SaveARGBAs(f.path.c_str(), "png", p.data(), f.width, f.height, f.width * 4,
                                               true, false, 0, true, 72, 72, false));
  }
  for (const auto& order : {std::vector<int>{0, 1}, std::vector<int>{2, 3}, std::vector<int>{1, 0}}) {
    EzImage held;
    for (int i : order) {
      const auto& f = files[i];
      SCOPED_TRACE(f.path.size() > 1000 ? "long path" : f.path);
      ASSERT_EQ(EzImage::kOk, held.Load(f.path.c_str()));
      EXPECT_EQ(f.width, held.Width());
      EXPECT_EQ(f.height, held.Height());
      // Room for more rows than the picture has, so that a copy of too many
      // shows instead of writing past the buffer.
      std::vector<unsigned char> out(f.width * 4 * 8, 7);
      ASSERT_EQ(0, held.CopyToARGB32(out.data(), f.width * 4, false));
      EXPECT_EQ(f.pixels, std::vector<unsigned char>(out.begin(), out.begin() + f.pixels.size()));
      EXPECT_EQ(std::vector<unsigned char>(out.size() - f.pixels.size(), 7),
                std::vector<unsigned char>(out.begin() + f.pixels.size(), out.end()));
    }
  }
  // Pixels permuted into the holder after a load through the registry go
  // into a block of the picture's own size, or nowhere.
  EzImage held;
  ASSERT_EQ(EzImage::kOk, held.Load(files[1].path.c_str()));
  ASSERT_EQ(EzImage::kOk, held.Load(files[0].path.c_str()));
  const unsigned char swap[4] = {2, 1, 0, 3};
  if (held.PermuteBlit(reinterpret_cast<const char*>(tall.data()), 8, swap) == EzImage::kOk) {
    ASSERT_EQ(8u, held.RowBytes());
    EXPECT_EQ(0, static_cast<unsigned char>(held.Pixels()[0]));
  }
}

// A picture loaded is copied out the same way up whichever reader read it:
// a path too long for the registry's image library member is read by the
// library alone, which keeps the bottom row first, and those pictures came
// out upside down (flipped when asked not to be, and the other way round).
// Two pictures of their own, one with see-through pixels, in two formats.
TEST(EzImage, ALoadedPictureIsCopiedOutTheSameWayUpWhicheverReaderReadIt) {
  testsupport::TempFolder folder("dravo_ezimage");
  std::string deep = folder.Path();
  while (deep.size() < 1100) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  }
  // Every row and column of its own colour; alpha 0 or 255 only, which the
  // saves keep exactly.
  auto picture = [](unsigned width, unsigned height, bool seeThrough) {
    std::vector<unsigned char> out;
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        const unsigned char alpha = seeThrough && (x + y) % 3 == 0 ? 0 : 255;
        out.insert(out.end(), {static_cast<unsigned char>(20 + 50 * x), static_cast<unsigned char>(230 - 40 * y),
                               static_cast<unsigned char>(seeThrough ? 90 : 160), alpha});
      }
    return out;
  };
  const struct {
    const char* name;
    unsigned width, height;
    bool seeThrough;
  } pictures[] = {{"tall", 2, 5, false}, {"wide", 4, 3, true}};
  for (const char* format : {"png", "tga"})
    for (const auto& p : pictures)
      for (const std::string& folderPath : {folder.Path(), deep}) {
        const std::string path = folderPath + "/" + p.name + "." + format;
        SCOPED_TRACE(std::string(p.name) + "." + format + (folderPath == deep ? " (long path)" : ""));
        const std::vector<unsigned char> pixels = picture(p.width, p.height, p.seeThrough);
        std::vector<unsigned char> saved = pixels;
        ASSERT_EQ(EzImage::kOk, EzImage::SaveARGBAs(path.c_str(), format, saved.data(), p.width, p.height,
                                                   p.width * 4, true, false, 0, false, 72, 72, false));
        EzImage held;
        ASSERT_EQ(EzImage::kOk, held.Load(path.c_str()));
        ASSERT_EQ(p.width, held.Width());
        ASSERT_EQ(p.height, held.Height());
        const size_t rowBytes = p.width * 4;
        std::vector<unsigned char> out(pixels.size());
        ASSERT_EQ(0, held.CopyToARGB32(out.data(), unsigned(rowBytes), false));
        EXPECT_EQ(pixels, out) << "top row first";
        ASSERT_EQ(0, held.CopyToARGB32(out.data(), unsigned(rowBytes), true));
        std::vector<unsigned char> flipped;
        for (unsigned y = p.height; y-- > 0;)
          flipped.insert(flipped.end(), pixels.begin() + y * rowBytes, pixels.begin() + (y + 1) * rowBytes);
        EXPECT_EQ(flipped, out) << "bottom row first when flipped";
      }
}

// Loading falls back on the image library's own readers for files the
// registry refuses, so those readers must refuse the same headers: an
// OpenEXR file whose header claims lines of 16 million pixels in 523 bytes
// (the OpenEXR check refuses it, the library's reader took 4 GB and said
// it loaded), the damaged headers of the fuzzing corpus (its oversized
// tiled header kept the library's reader busy for minutes), and a file of a
// hostile header whose path is too long for the registry's image library
// member to keep.
TEST(EzImage, LoadingRefusesHeadersTheFileCannotHold) {
  testsupport::TempFolder folder("dravo_ezimage");
  const std::string wide = folder.File("wide.exr");
  {
    Imf::Header header(1, 8);
    header.compression() = Imf::RLE_COMPRESSION;
    Imf::RgbaOutputFile file(wide.c_str(), header, Imf::WRITE_RGBA);
    const std::vector<Imf::Rgba> pixels(8, Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f));
    file.setFrameBuffer(pixels.data(), 1, 1);
    file.writePixels(8);
  }
  {
    EzImage fine;
    ASSERT_EQ(EzImage::kOk, fine.LoadFreeImage(wide.c_str())) << "as written";
  }
  std::vector<char> bytes;
  {
    std::ifstream in(wide, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const char key[] = "dataWindow\0box2i";
  auto at = std::search(bytes.begin(), bytes.end(), key, key + sizeof(key));
  ASSERT_NE(bytes.end(), at);
  const int32_t last = 16000000 - 1;
  std::memcpy(&bytes[size_t(at - bytes.begin()) + sizeof(key) + 4 + 8], &last, 4);
  {
    std::ofstream out(wide, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  const std::string corpus = std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/image_registry/";
  std::string deep = folder.Path();
  while (deep.size() < 1100) {
    deep += "/" + std::string(100, 'd');
    mkdir(deep.c_str(), 0700);
  }
  const std::string longPath = deep + "/wide_row.bmp";
  {
    std::ifstream in(corpus + "bmp_wide_row_wraps_32_bits", std::ios::binary);
    std::ofstream out(longPath, std::ios::binary);
    out << in.rdbuf();
  }
  for (const std::string& path :
       {wide, corpus + "oversized_tiled_header.exr", corpus + "garbled_display_window.exr",
        corpus + "bmp_wide_row_wraps_32_bits", corpus + "huge_header.tga", corpus + "pbm_wrapped_width.pbm",
        corpus + "radiance_negative_height.hdr", longPath}) {
    SCOPED_TRACE(path.substr(path.find_last_of('/') + 1));
    struct rusage before, after;
    ASSERT_EQ(0, getrusage(RUSAGE_SELF, &before));
    EzImage image;
    EXPECT_EQ(EzImage::kFailed, image.Load(path.c_str()));
    EXPECT_EQ(EzImage::kFailed, image.LoadFreeImage(path.c_str()));
    ASSERT_EQ(0, getrusage(RUSAGE_SELF, &after));
    // Resident memory (in KiB) grew by far less than any claimed picture.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024);
    EXPECT_EQ(0u, image.Width());
  }
}

// Render nodes on one machine save the same file at once (the black stand-in
// texture of the shared temporary folder): every save must succeed and leave
// one writer's whole picture, never a mix or a leftover temporary file.
TEST(EzImage, SavesOfOneFileFromSeveralProcessesAtOnce) {
  testsupport::TempFolder folder("dravo_ezimage");
  constexpr unsigned kSide = 256;
  constexpr int kWriters = 6, kSaves = 30;
  for (const char* format : {"png", "psd"}) {
    const std::string path = folder.File(std::string("shared.") + format);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Each writer's picture is one grey of its own.
        std::vector<unsigned char> pixels(size_t(kSide) * kSide * 4, static_cast<unsigned char>(40 * w));
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
        int failures = 0;
        for (int k = 0; k < kSaves; ++k)
          if (EzImage::SaveARGBAs(path.c_str(), format, pixels.data(), kSide, kSide, kSide * 4, true, false, 0, true,
                                  72, 72, true) != EzImage::kOk)
            ++failures;
        _exit(failures > 0 ? 1 : 0);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << format << ": a writer's save failed";
    }
    const std::vector<int> first = Rgb(path, 0, 0), last = Rgb(path, kSide - 1, kSide - 1);
    ASSERT_EQ(3u, first.size()) << format << ": the file left is not a whole picture";
    EXPECT_EQ(first, last) << format << ": the file mixes two writers' pictures";
    EXPECT_EQ(0, first[0] % 40) << format;
  }
  DIR* dir = opendir(folder.Path().c_str());
  ASSERT_NE(dir, nullptr);
  int entries = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++entries;
  closedir(dir);
  EXPECT_EQ(2, entries) << "temporary files were left beside the pictures";
}

// Two pictures of their own sizes, one wide enough for run-length lines and
// one too narrow for them, saved and read back with the Radiance reader:
// every region keeps its own light in its own channels, above 1, black, too
// dim to store (black) and far beyond what a half float holds, each within
// the format's precision of a part in 128 of the pixel's brightest channel.
TEST(EzImage, HdrPicturesOfTheirOwnSizesReadBackRegionByRegion) {
  struct Light {
    float r, g, b;
  };
  const struct {
    unsigned width, height;
    Light (*at)(unsigned x, unsigned y, unsigned width);
  } pictures[] = {
      {40, 6,
       [](unsigned x, unsigned y, unsigned width) -> Light {
         if (y >= 4) return {1e30f, 2e29f, 0.0f};
         return x < width / 2 ? Light{5.0f, 0.25f, 0.0f} : Light{0.0f, 0.0f, 0.0f};
       }},
      {5, 3,
       [](unsigned x, unsigned y, unsigned) -> Light {
         if (y == 0) return {1e-35f, 1e-36f, 0.0f};
         return x < 2 ? Light{0.0f, 1.0f, 65504.0f} : Light{2.5f, 7.0f, 0.5f};
       }},
  };
  testsupport::TempFolder folder("dravo_ezimage");
  int index = 0;
  for (const auto& picture : pictures) {
    std::vector<float> rows;
    for (unsigned y = 0; y < picture.height; ++y)
      for (unsigned x = 0; x < picture.width; ++x) {
        const Light l = picture.at(x, y, picture.width);
        rows.insert(rows.end(), {1.0f, l.r, l.g, l.b});
      }
    FloatRows image(picture.width, rows);
    const std::string path = folder.File("picture" + std::to_string(index++) + ".hdr");
    ASSERT_EQ(EzImage::kOk, EzImage::SaveHDR(path.c_str(), image));
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    int width = 0, height = 0;
    ASSERT_EQ(0, RGBE_ReadHeader(file, &width, &height, nullptr));
    ASSERT_EQ(static_cast<int>(picture.width), width);
    ASSERT_EQ(static_cast<int>(picture.height), height);
    std::vector<float> back(size_t(width) * height * 3, -1.0f);
    ASSERT_EQ(0, RGBE_ReadPixels_RLE(file, back.data(), width, height));
    EXPECT_EQ(EOF, std::fgetc(file)) << "nothing after the last line";
    std::fclose(file);
    for (unsigned y = 0; y < picture.height; ++y)
      for (unsigned x = 0; x < picture.width; ++x) {
        const Light l = picture.at(x, y, picture.width);
        const float largest = std::max({l.r, l.g, l.b});
        const float* got = &back[(size_t(y) * picture.width + x) * 3];
        const float want[3] = {l.r, l.g, l.b};
        for (int k = 0; k < 3; ++k) {
          if (largest < 1e-32f) {
            EXPECT_EQ(0.0f, got[k]) << picture.width << " " << x << "," << y;
          } else {
            EXPECT_LE(got[k], want[k]) << picture.width << " " << x << "," << y << " channel " << k;
            EXPECT_GE(got[k], want[k] - largest / 128) << picture.width << " " << x << "," << y << " channel " << k;
          }
        }
      }
  }
}

// High dynamic range pictures are tone-mapped into 32-bit pixels.
TEST(EzImage, LoadsHighDynamicRangeThroughTheLibrary) {
  testsupport::TempFolder folder("dravo_ezimage");
  FloatRows image(2, {1.0f, 4.0f, 4.0f, 4.0f, 1.0f, 0.0f, 0.0f, 0.0f});
  const std::string path = folder.File("bright.hdr");
  ASSERT_EQ(0, EzImage::SaveHDR(path.c_str(), image));
  EzImage held;
  ASSERT_EQ(EzImage::kOk, held.LoadFreeImage(path.c_str()));
  EXPECT_EQ(32u, held.BitsPerPixel());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(held.Pixels());
  EXPECT_GT(p[2], p[6]) << "the bright pixel stays brighter than the black one";
}

}  // namespace

// In a fresh process whose image library cannot be loaded: every picture
// through it fails, once said why on the standard error; OpenEXR files and
// PSD saving, which do without it, still work.
TEST(EzImageDeathTest, WithoutTheImageLibraryItsPicturesFailWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BFreeImageLibrary::SetSharedLibraryNameForTesting("libfreeimage-absent.so.3");
        int failures = 0;
        {
          testsupport::TempFolder folder("dravo_ezimage");
          std::vector<unsigned char> pixels = Pixels();
          const std::string png = folder.File("a.png");
          const std::string psd = folder.File("a.psd");
          const std::string texture = std::string(DRAVO_TEST_DATA_DIR) + "/textures/wood.png";
          const std::string exr = std::string(DRAVO_TEST_DATA_DIR) + "/textures/wood.exr";
          if (EzImage::SaveARGBAs(png.c_str(), "png", pixels.data(), 2, 2, 8, true, false, 0, false, 72, 72, true) !=
                  EzImage::kFailed ||
              access(png.c_str(), F_OK) == 0)
            failures |= 1;
          unsigned char* data = nullptr;
          unsigned length = 0;
          if (EzImage::SaveARGBAsToBuffer(&data, &length, "png", pixels.data(), 2, 2, 8, true, false, 0, false, 72, 72,
                                          true) != EzImage::kFailed ||
              data != nullptr)
            failures |= 2;
          EzImage image;
          if (EzImage::CanLoad(texture.c_str()) != 1 || image.LoadFreeImage(texture.c_str()) != EzImage::kFailed ||
              image.Load(texture.c_str()) != EzImage::kFailed)
            failures |= 4;
          std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(exr.c_str()));
          if (source == nullptr) failures |= 8;
          if (EzImage::SaveARGBAs(psd.c_str(), "psd", pixels.data(), 2, 2, 8, false, false, 0, false, 72, 72, true) !=
              EzImage::kOk)
            failures |= 16;
        }
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0),
      "^the image library libfreeimage-absent.so.3 cannot be loaded: [^\n]*\n$");
}
