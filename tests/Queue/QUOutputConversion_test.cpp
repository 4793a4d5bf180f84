// Turning rendered OpenEXR frames into the job's output files: 8-bit images
// with pass siblings, layered PSD files, HDR and EXR outputs, and the names
// of a frame's output files.

#include <FreeImage.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <XmlRpc.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AllocationWatch.h"
#include "BPath.h"
#include "ExrFixture.h"
#include "QUFrameTaskRun.h"
#include "QUOutputConversion.h"
#include "TempFolder.h"

namespace {

using Pixel = std::array<int, 4>;  // blue, green, red, alpha

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The pixel of an 8-bit image file at (x, y), rows counted from the top.
Pixel PixelAt(const std::string& path, unsigned x, unsigned y) {
  FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
  EXPECT_NE(nullptr, loaded) << path;
  if (loaded == nullptr) return {-1, -1, -1, -1};
  FIBITMAP* bitmap = FreeImage_ConvertTo32Bits(loaded);
  FreeImage_Unload(loaded);
  const unsigned height = FreeImage_GetHeight(bitmap);
  const BYTE* p = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y)) + 4 * x;
  const Pixel out = {p[FI_RGBA_BLUE], p[FI_RGBA_GREEN], p[FI_RGBA_RED], p[FI_RGBA_ALPHA]};
  FreeImage_Unload(bitmap);
  return out;
}

std::vector<float> Fill(size_t n, float v) { return std::vector<float>(n, v); }

// The layers of a PSD file as stored: name and visibility, in file order.
struct PsdLayer {
  std::string name;
  bool visible;
};
std::vector<PsdLayer> PsdLayers(const std::string& path, unsigned* width = nullptr, unsigned* height = nullptr) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), {});
  size_t at = 0;
  auto u16 = [&] {
    const unsigned v = (d.at(at) << 8) | d.at(at + 1);
    at += 2;
    return v;
  };
  auto u32 = [&] {
    const uint32_t v = (uint32_t(u16()) << 16);
    return v | u16();
  };
  std::vector<PsdLayer> layers;
  if (d.size() < 26 || std::string(d.begin(), d.begin() + 4) != "8BPS") return layers;
  at = 14;
  const unsigned h = u32(), w = u32();
  if (width) *width = w;
  if (height) *height = h;
  at = 26;
  const uint32_t modeLength = u32();
  at += modeLength;
  const uint32_t resourcesLength = u32();
  at += resourcesLength;
  const uint32_t sectionLength = u32();
  if (sectionLength == 0) return layers;
  u32();  // layer info length
  const int count = static_cast<int16_t>(u16());
  for (int i = 0; i < std::abs(count); ++i) {
    at += 16;
    const unsigned channels = u16();
    at += channels * 6;
    at += 8;  // blend signature and key
    at += 2;  // opacity, clipping
    const unsigned flags = d.at(at);
    at += 2;
    const uint32_t extra = u32();
    const size_t extraEnd = at + extra;
    at += u32();  // mask
    at += u32();  // blending ranges
    const unsigned nameLength = d.at(at);
    layers.push_back({std::string(d.begin() + at + 1, d.begin() + at + 1 + nameLength), (flags & 2) == 0});
    at = extraEnd;
  }
  return layers;
}

class QUOutputConversionTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return fHome.File(name); }
  testsupport::TempFolder fHome{"dravo_queue_conv"};
};

TEST(QUByteFromFloat, RoundsHalvesUpAndClamps) {
  const struct {
    float in;
    int out;
  } cases[] = {{-3.0f, 0},   {0.0f, 0},     {0.49f, 0},    {0.5f, 1},      {127.5f, 128},
               {254.4f, 254}, {254.5f, 255}, {300.0f, 255}, {std::nanf(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(c.out, QUByteFromFloat(c.in)) << c.in;
}

TEST(QUFrameOutputPath, InsertsTheFrameNumberBeforeTheExtension) {
  const struct {
    const char* output;
    int frame;
    const char* expected;
  } cases[] = {{"/out/shot.png", 7, "/out/shot_0007.png"},
               {"/out/shot.png", 1, "/out/shot_0001.png"},
               {"/out/shot.png", 12345, "/out/shot_12345.png"},
               {"/out/render.final.PSD", 3, "/out/render.final_0003.PSD"},
               {"/out.d/noext", 2, "/out.d/noext_0002"}};
  for (const auto& c : cases) {
    const BPath out = QUFrameOutputPath(BPath(c.output, BPath::kPosixPath), c.frame);
    EXPECT_STREQ(c.expected, out.GetFullPath()) << c.output;
  }
}

// The worked values: normals, positions, ids, depth and texture coordinates
// each land in their sibling file with the mapping of their pass.
TEST_F(QUOutputConversionTest, PassesBecomeSiblingImages) {
  qutest::ExrFixture exr;
  exr.width = 3;
  exr.height = 1;
  exr.r = {1.0f, 0.0f, 0.25f};
  exr.g = {0.0f, 1.0f, 0.25f};
  exr.b = {0.0f, 0.0f, 0.25f};
  exr.a = {1.0f, 1.0f, 0.0f};
  exr.floats["N.R"] = {-1.0f, 0.0f, 0.0f};
  exr.floats["N.G"] = {0.0f, 0.0f, 0.0f};
  exr.floats["N.B"] = {1.0f, 0.0f, 0.0f};
  // Positions: red spans 0..10 over the covered pixels (the uncovered third
  // pixel lies outside and clamps), green is constant, blue all negative.
  exr.floats["P.R"] = {0.0f, 10.0f, 20.0f};
  exr.floats["P.G"] = Fill(3, 4.0f);
  exr.floats["P.B"] = {-2.0f, -12.0f, -7.0f};
  exr.floats["Z"] = {5.0f, 15.0f, 1.0f};
  exr.floats["UV.X"] = Fill(3, 0.5f);
  exr.floats["UV.Y"] = Fill(3, 1.0f);
  exr.ids = {0x01020304u, 0xFF000001u, 0u};
  const std::string source = File("frame.exr");
  exr.Write(source);

  const std::string out = File("shot_0001.png");
  ASSERT_EQ(0, EFImageConvertEXR2Images(source.c_str(), out.c_str(), "png", -1, 72, 72));
  EXPECT_EQ((Pixel{0, 0, 255, 255}), PixelAt(out, 0, 0));
  EXPECT_EQ((Pixel{255, 128, 0, 255}), PixelAt(File("shot_0001 N.png"), 0, 0));
  // Positions: blue (all negative) and red span their covered range; green
  // has none and is 0.
  EXPECT_EQ((Pixel{255, 0, 0, 255}), PixelAt(File("shot_0001 P.png"), 0, 0));
  EXPECT_EQ((Pixel{0, 0, 255, 255}), PixelAt(File("shot_0001 P.png"), 1, 0));
  EXPECT_EQ((Pixel{4, 3, 2, 255}), PixelAt(File("shot_0001 objectID.png"), 0, 0));
  EXPECT_EQ((Pixel{1, 0, 0, 255}), PixelAt(File("shot_0001 objectID.png"), 1, 0));
  // The nearest covered depth is white, the farthest black.
  EXPECT_EQ((Pixel{255, 255, 255, 255}), PixelAt(File("shot_0001 Z.png"), 0, 0));
  EXPECT_EQ((Pixel{0, 0, 0, 255}), PixelAt(File("shot_0001 Z.png"), 1, 0));
  EXPECT_EQ((Pixel{128, 255, 0, 255}), PixelAt(File("shot_0001 UV.png"), 0, 0));
  EXPECT_FALSE(Exists(File("shot_0001 Custom 1.png")));
}

TEST_F(QUOutputConversionTest, PositionsMapOverTheCoveredRange) {
  qutest::ExrFixture exr;
  exr.width = 3;
  exr.height = 1;
  exr.a = {1.0f, 1.0f, 0.0f};
  exr.floats["P.R"] = {-12.0f, -2.0f, -50.0f};  // all negative
  exr.floats["P.G"] = Fill(3, 4.0f);             // no range
  exr.floats["P.B"] = {0.0f, 10.0f, 5.0f};
  const std::string source = File("p.exr");
  exr.Write(source);
  const std::string out = File("p.png");
  ASSERT_EQ(0, EFImageConvertEXR2Images(source.c_str(), out.c_str(), "png", -1, 72, 72));
  // Blue, green, red bytes.
  EXPECT_EQ((Pixel{0, 0, 0, 255}), PixelAt(File("p P.png"), 0, 0));
  EXPECT_EQ((Pixel{255, 0, 255, 255}), PixelAt(File("p P.png"), 1, 0));
  // The uncovered pixel is mapped with the covered range and clamped.
  EXPECT_EQ((Pixel{128, 0, 0, 0}), PixelAt(File("p P.png"), 2, 0));
}

// A pass that cannot be written (its file name is taken by a folder, as a
// full disk would refuse it) fails the conversion although the picture
// itself was written: a frame is only converted with all it carries.
TEST_F(QUOutputConversionTest, APassThatCannotBeWrittenFailsTheConversion) {
  qutest::ExrFixture exr;
  exr.a = {1.0f, 1.0f, 0.0f, 0.0f};
  exr.floats["Z"] = {3.0f, 3.0f, 9.0f, 1.0f};
  const std::string source = File("pass.exr");
  exr.Write(source);
  ASSERT_EQ(0, mkdir(File("pass Z.png").c_str(), 0700));
  EXPECT_EQ(-1, EFImageConvertEXR2Images(source.c_str(), File("pass.png").c_str(), "png", -1, 72, 72));
  rmdir(File("pass Z.png").c_str());
  EXPECT_EQ(0, EFImageConvertEXR2Images(source.c_str(), File("pass.png").c_str(), "png", -1, 72, 72));
}

TEST_F(QUOutputConversionTest, DepthOfOneValueIsBlack) {
  qutest::ExrFixture exr;
  exr.a = {1.0f, 1.0f, 0.0f, 0.0f};
  exr.floats["Z"] = {3.0f, 3.0f, 9.0f, 1.0f};
  const std::string source = File("z.exr");
  exr.Write(source);
  ASSERT_EQ(0, EFImageConvertEXR2Images(source.c_str(), File("z.png").c_str(), "png", -1, 72, 72));
  for (unsigned x = 0; x < 2; ++x)
    for (unsigned y = 0; y < 2; ++y) EXPECT_EQ(0, PixelAt(File("z Z.png"), x, y)[0]) << x << "," << y;
}

TEST_F(QUOutputConversionTest, BeautyIsGammaCorrectedButAlphaIsNot) {
  qutest::ExrFixture exr;
  exr.r = Fill(4, 0.5f);
  exr.g = Fill(4, 0.25f);
  exr.b = Fill(4, 0.0f);
  exr.a = Fill(4, 0.5f);
  exr.gamma = 2.2f;
  const std::string source = File("g.exr");
  exr.Write(source);
  const std::string out = File("g.tif");
  ASSERT_EQ(0, EFImageConvertEXR2Images(source.c_str(), out.c_str(), "tif", -1, 72, 72));
  const Pixel p = PixelAt(out, 1, 1);
  EXPECT_EQ(0, p[0]);
  EXPECT_EQ(static_cast<int>(std::floor(std::pow(0.25f, 1.0f / 2.2f) * 255.0f + 0.5f)), p[1]);
  EXPECT_EQ(static_cast<int>(std::floor(std::pow(0.5f, 1.0f / 2.2f) * 255.0f + 0.5f)), p[2]);
  EXPECT_EQ(128, p[3]);
}

TEST_F(QUOutputConversionTest, ABeautyOnlyFrameGivesOneFileOrOneLayer) {
  qutest::ExrFixture exr;
  const std::string source = File("b.exr");
  exr.Write(source);
  ASSERT_EQ(0, EFImageConvertEXR2Images(source.c_str(), File("b.png").c_str(), "png", -1, 72, 72));
  EXPECT_TRUE(Exists(File("b.png")));
  for (const char* pass : {"N", "P", "objectID", "Z", "UV", "Custom 1"})
    EXPECT_FALSE(Exists(File(std::string("b ") + pass + ".png"))) << pass;
  ASSERT_EQ(0, EFImageConvertEXR2PSD(source.c_str(), File("b.psd").c_str(), 72, 72));
  const std::vector<PsdLayer> layers = PsdLayers(File("b.psd"));
  ASSERT_EQ(1u, layers.size());
  EXPECT_EQ("Background", layers[0].name);
  EXPECT_TRUE(layers[0].visible);
}

TEST_F(QUOutputConversionTest, LayeredPsdShowsOnlyTheBackground) {
  qutest::ExrFixture exr;
  exr.width = 3;
  exr.height = 2;
  for (const char* c : {"N.R", "N.G", "N.B", "P.R", "P.G", "P.B", "custom2.R", "custom2.G", "custom2.B", "Z",
                        "UV.X", "UV.Y"})
    exr.floats[c] = Fill(6, 0.5f);
  exr.ids = std::vector<unsigned>(6, 7u);
  const std::string source = File("l.exr");
  exr.Write(source);
  const std::string out = File("l.psd");
  ASSERT_EQ(0, EFImageConvertEXR2PSD(source.c_str(), out.c_str(), 72, 72));
  unsigned width = 0, height = 0;
  const std::vector<PsdLayer> layers = PsdLayers(out, &width, &height);
  EXPECT_EQ(3u, width);
  EXPECT_EQ(2u, height);
  std::vector<std::string> names;
  for (const PsdLayer& l : layers) {
    names.push_back(l.name);
    EXPECT_EQ(l.name == "Background", l.visible) << l.name;
  }
  EXPECT_EQ((std::vector<std::string>{"Background", "N", "P", "ID", "Z", "UV", "Custom 2"}), names);
  // An independent reader takes the file.
  FIBITMAP* loaded = FreeImage_Load(FIF_PSD, out.c_str(), 0);
  ASSERT_NE(nullptr, loaded);
  EXPECT_EQ(3u, FreeImage_GetWidth(loaded));
  FreeImage_Unload(loaded);
}

TEST_F(QUOutputConversionTest, ConvertFileChoosesByExtension) {
  qutest::ExrFixture exr;
  exr.r = {1.0f, 0.0f, 0.0f, 0.0f};
  exr.g = Fill(4, 0.0f);
  exr.b = Fill(4, 0.0f);
  const std::string source = File("c.exr");
  exr.Write(source);
  const BPath src(source.c_str(), BPath::kPosixPath);

  // A capital EXR extension is a plain copy.
  ASSERT_EQ(0, ConvertFile(src, BPath(File("copy.EXR").c_str(), BPath::kPosixPath), -1));
  std::ifstream a(source, std::ios::binary), b(File("copy.EXR"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
  // Copied again over it (a frame rendered again), it is replaced whole.
  qutest::ExrFixture other;
  other.r = Fill(4, 0.25f);
  other.Write(File("other.exr"));
  ASSERT_EQ(0, ConvertFile(BPath(File("other.exr").c_str(), BPath::kPosixPath),
                           BPath(File("copy.EXR").c_str(), BPath::kPosixPath), -1));
  std::ifstream c(File("other.exr"), std::ios::binary), d(File("copy.EXR"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(c), {}), std::string(std::istreambuf_iterator<char>(d), {}));

  ASSERT_EQ(0, ConvertFile(src, BPath(File("c.hdr").c_str(), BPath::kPosixPath), -1));
  FIBITMAP* hdr = FreeImage_Load(FIF_HDR, File("c.hdr").c_str(), 0);
  ASSERT_NE(nullptr, hdr);
  const FIRGBF* top = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(hdr, 1));
  EXPECT_NEAR(1.0f, top[0].red, 0.01f);
  EXPECT_NEAR(0.0f, top[1].red, 0.01f);
  FreeImage_Unload(hdr);

  ASSERT_EQ(0, ConvertFile(src, BPath(File("c.psd").c_str(), BPath::kPosixPath), -1));
  EXPECT_EQ(1u, PsdLayers(File("c.psd")).size());
  ASSERT_EQ(0, ConvertFile(src, BPath(File("c.PNG").c_str(), BPath::kPosixPath), -1));
  EXPECT_EQ((Pixel{0, 0, 255, 255}), PixelAt(File("c.PNG"), 0, 0));
}

// A frame is an OpenEXR file. One that is not (a damaged frame from another
// queue that another format's reader would recognise) converts into no
// output of any format.
TEST_F(QUOutputConversionTest, AFrameThatIsNoOpenExrFileConvertsIntoNothing) {
  // A well-formed picture of another format under the frame's name.
  FIBITMAP* picture = FreeImage_Allocate(4, 4, 24);
  ASSERT_NE(nullptr, picture);
  const std::string source = File("frame.exr");
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, picture, source.c_str(), 0));
  FreeImage_Unload(picture);
  const BPath src(source.c_str(), BPath::kPosixPath);
  for (const char* output : {"out.hdr", "out.psd", "out.png", "out.tif"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(-1, ConvertFile(src, BPath(File(output).c_str(), BPath::kPosixPath), -1));
    struct stat info;
    EXPECT_NE(0, stat(File(output).c_str(), &info));
  }
}

// A failed conversion is reported, and writes nothing.
// A white, uncompressed tiled frame with square tiles of the given side.
void WriteWhiteTiles(const std::string& path, int width, int height, int tile) {
  Imf::Header header(width, height);
  header.compression() = Imf::NO_COMPRESSION;
  Imf::TiledRgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA, tile, tile, Imf::ONE_LEVEL);
  const Imf::Rgba white(half(1.0f), half(1.0f), half(1.0f), half(1.0f));
  std::vector<Imf::Rgba> pixels(size_t(width) * size_t(height), white);
  out.setFrameBuffer(pixels.data(), 1, width);
  out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
}

// A tiled frame cut short: the rows of the tiles that are missing come out
// black and clear, every row of them, and the rows before them as rendered.
TEST_F(QUOutputConversionTest, RowsOfMissingTilesComeOutClear) {
  const int width = 4, height = 12, tile = 4;
  const std::string whole = File("tiled.exr");
  WriteWhiteTiles(whole, width, height, tile);
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The tiles follow one another in row order; the last one and most of
  // the one before it are cut off, so the last two rows of tiles fail.
  const size_t tileBytes = size_t(tile) * tile * 4 * 2 + 20;
  const std::string cut = File("cut.exr");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - tileBytes - tileBytes / 2);
  const std::string out = File("cut.tif");
  ASSERT_EQ(0, EFImageConvertEXR2Images(cut.c_str(), out.c_str(), "tif", -1, 72, 72));
  for (unsigned y = 0; y < unsigned(height); ++y) {
    SCOPED_TRACE(y);
    const Pixel p = PixelAt(out, 2, y);
    if (y < 4)
      EXPECT_EQ((Pixel{255, 255, 255, 255}), p);
    else
      EXPECT_EQ((Pixel{0, 0, 0, 0}), p);
  }
}

// A frame (another queue's, say) whose header asks for tiles larger than a
// block may hold fails before the library sizes its buffers by them (here
// 2 GB for a row of tiles).
TEST_F(QUOutputConversionTest, FramesWhoseTilesCannotBeHeldFail) {
  const std::string tiled = File("tall_tiles.exr");
  WriteWhiteTiles(tiled, 4, 4, 4);
  std::ifstream in(tiled, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The tile description: x size, y size, mode. Tiles 4 x 16.8 million.
  const std::string key("tiles\0tiledesc\0", 15);
  const size_t at = bytes.find(key);
  ASSERT_NE(std::string::npos, at);
  const uint32_t tall = 1u << 24;
  std::memcpy(&bytes[at + key.size() + 4 + 4], &tall, 4);
  std::ofstream(tiled, std::ios::binary | std::ios::trunc) << bytes;
  const BPath src(tiled.c_str(), BPath::kPosixPath);
  for (const char* out : {"t.png", "t.psd"}) {
    testsupport::AllocationWatch watch;
    EXPECT_EQ(-1, ConvertFile(src, BPath(File(out).c_str(), BPath::kPosixPath), -1)) << out;
    EXPECT_NO_BLOCK_OVER(watch, 1 << 28);
    EXPECT_FALSE(Exists(File(out))) << out;
  }
}

TEST_F(QUOutputConversionTest, UnreadableFramesAndUnknownFormatsFail) {
  const std::string junk = File("junk.exr");
  std::ofstream(junk) << "not an image";
  const BPath src(junk.c_str(), BPath::kPosixPath);
  for (const char* out : {"j.png", "j.psd", "j.hdr"}) {
    EXPECT_EQ(-1, ConvertFile(src, BPath(File(out).c_str(), BPath::kPosixPath), -1)) << out;
    EXPECT_FALSE(Exists(File(out))) << out;
  }
  EXPECT_EQ(-1, ConvertFile(BPath(File("none.exr").c_str(), BPath::kPosixPath),
                            BPath(File("none_out.exr").c_str(), BPath::kPosixPath), -1));
  qutest::ExrFixture exr;
  exr.Write(File("ok.exr"));
  EXPECT_EQ(-1, ConvertFile(BPath(File("ok.exr").c_str(), BPath::kPosixPath),
                            BPath(File("ok.xyz").c_str(), BPath::kPosixPath), -1));
  EXPECT_FALSE(Exists(File("ok.xyz")));
  EXPECT_FALSE(QUOutputFormatSupported(BPath("/out/x.xyz", BPath::kPosixPath)));
  EXPECT_FALSE(QUOutputFormatSupported(BPath("/out/noextension", BPath::kPosixPath)));
  for (const char* ok : {"/o/a.png", "/o/a.PSD", "/o/a.hdr", "/o/a.exr", "/o/a.tif", "/o/a.jpg"})
    EXPECT_TRUE(QUOutputFormatSupported(BPath(ok, BPath::kPosixPath))) << ok;
}

}  // namespace

// A damaged frame (as fuzzing found one) whose reading throws part-way
// through its rows fails the conversion and leaves no bitmap behind: the
// sanitizer build's leak check at the end of the test program sees any.
TEST_F(QUOutputConversionTest, AFrameWhoseRowsThrowFailsWithoutKeepingItsPicture) {
  std::ifstream in(std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/queue_exr/throws_while_rows_are_read.bin",
                   std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(bytes.size(), 1u);
  const std::string frame = File("damaged.exr");
  std::ofstream(frame, std::ios::binary) << bytes.substr(1);
  for (const char* output : {"damaged.tif", "damaged.png"}) {
    SCOPED_TRACE(output);
    EXPECT_NE(0, ConvertFile(BPath(frame.c_str(), BPath::kPosixPath), BPath(File(output).c_str(), BPath::kPosixPath), 0));
  }
}

// A highlight too bright for the half floats of a rendered frame is stored
// there as infinity: every output shows it as the brightest it holds, the
// Radiance HDR file as well as the 8-bit ones, never as black; the ordinary
// pixels beside it keep their colours.
TEST_F(QUOutputConversionTest, AHighlightBeyondHalfFloatsStaysBrightInEveryFormat) {
  qutest::ExrFixture exr;
  exr.width = 4;
  exr.height = 2;
  // Columns 0 and 1: the highlight; columns 2 and 3: ordinary light.
  exr.r = {1e6f, 1e6f, 0.5f, 0.5f, 1e6f, 1e6f, 0.5f, 0.5f};
  exr.g = Fill(8, 0.25f);
  exr.b = {0.25f, 0.25f, 0.125f, 0.125f, 0.25f, 0.25f, 0.125f, 0.125f};
  const std::string source = File("highlight.exr");
  exr.Write(source);
  const BPath src(source.c_str(), BPath::kPosixPath);
  for (const char* name : {"highlight.hdr", "highlight.png", "highlight.tif"}) {
    SCOPED_TRACE(name);
    const std::string out = File(name);
    ASSERT_EQ(0, ConvertFile(src, BPath(out.c_str(), BPath::kPosixPath), -1));
    if (std::string(name).find(".hdr") != std::string::npos) {
      FIBITMAP* hdr = FreeImage_Load(FIF_HDR, out.c_str(), 0);
      ASSERT_NE(nullptr, hdr);
      for (unsigned y = 0; y < 2; ++y) {
        const FIRGBF* row = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(hdr, static_cast<int>(y)));
        for (unsigned x = 0; x < 2; ++x) EXPECT_GT(row[x].red, 1e30f) << x << "," << y;
        for (unsigned x = 2; x < 4; ++x) {
          EXPECT_NEAR(0.5f, row[x].red, 0.01f) << x << "," << y;
          EXPECT_NEAR(0.25f, row[x].green, 0.01f) << x << "," << y;
          EXPECT_NEAR(0.125f, row[x].blue, 0.01f) << x << "," << y;
        }
      }
      FreeImage_Unload(hdr);
      continue;
    }
    for (unsigned y = 0; y < 2; ++y) {
      for (unsigned x = 0; x < 2; ++x) EXPECT_EQ((Pixel{64, 64, 255, 255}), PixelAt(out, x, y)) << x << "," << y;
      for (unsigned x = 2; x < 4; ++x) EXPECT_EQ((Pixel{32, 64, 128, 255}), PixelAt(out, x, y)) << x << "," << y;
    }
  }
}

// Pixels a renderer left undefined (NaN) in the passes come out black in
// every pass, and stay out of the range that positions and depth are mapped
// over: the defined pixels beside them keep their worked values.
TEST_F(QUOutputConversionTest, UndefinedPassPixelsAreBlackAndLeftOutOfTheRanges) {
  const float nan = std::nanf("");
  qutest::ExrFixture exr;
  // Column 0 undefined in every pass; column 1 defined, rows 0 and 1.
  auto column1 = [&](float top, float bottom) { return std::vector<float>{nan, top, nan, bottom}; };
  for (const char* c : {".B", ".G", ".R"}) {
    exr.floats[std::string("N") + c] = column1(0.0f, 0.0f);
    exr.floats[std::string("custom2") + c] = column1(0.5f, 0.5f);
    exr.floats[std::string("P") + c] = column1(-3.0f, 7.0f);
  }
  exr.floats["Z"] = column1(2.0f, 4.0f);
  exr.floats["UV.X"] = column1(0.5f, 0.5f);
  exr.floats["UV.Y"] = column1(1.0f, 1.0f);
  const std::string source = File("undefined.exr");
  exr.Write(source);
  ASSERT_EQ(0, EFImageConvertEXR2Images(source.c_str(), File("undefined.png").c_str(), "png", -1, 72, 72));
  struct Case {
    const char* file;
    Pixel top, bottom;  // column 1
  } const cases[] = {
      {"undefined N.png", {128, 128, 128, 255}, {128, 128, 128, 255}},
      {"undefined Custom 2.png", {128, 128, 128, 255}, {128, 128, 128, 255}},
      {"undefined P.png", {0, 0, 0, 255}, {255, 255, 255, 255}},
      {"undefined Z.png", {255, 255, 255, 255}, {0, 0, 0, 255}},
      {"undefined UV.png", {128, 255, 0, 255}, {128, 255, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (unsigned y = 0; y < 2; ++y) EXPECT_EQ((Pixel{0, 0, 0, 255}), PixelAt(File(c.file), 0, y)) << y;
    EXPECT_EQ(c.top, PixelAt(File(c.file), 1, 0));
    EXPECT_EQ(c.bottom, PixelAt(File(c.file), 1, 1));
  }
}

// A frame wider than a Targa file can say (one from another queue: the
// queue's own jobs are narrower) fails its conversion to that format, and
// leaves no file of a wrong size; the other formats still take it.
TEST_F(QUOutputConversionTest, AFrameWiderThanTargaHoldsFailsThatFormatOnly) {
  qutest::ExrFixture exr;
  exr.width = 65536;
  exr.height = 1;
  const std::string source = File("wide.exr");
  exr.Write(source);
  const BPath src(source.c_str(), BPath::kPosixPath);
  EXPECT_EQ(-1, ConvertFile(src, BPath(File("wide.tga").c_str(), BPath::kPosixPath), -1));
  EXPECT_FALSE(Exists(File("wide.tga")));
  ASSERT_EQ(0, ConvertFile(src, BPath(File("wide.png").c_str(), BPath::kPosixPath), -1));
  for (const unsigned x : {0u, 32768u, 65535u}) EXPECT_EQ((Pixel{128, 128, 128, 255}), PixelAt(File("wide.png"), x, 0));
}

// A tiled frame of which only the left column of tiles was written, as a
// render with a crop window over the left half leaves it: a beauty of two
// colours (one per row of tiles), depths growing downwards and two object
// ids.
void WriteLeftTilesOnly(const std::string& path, int width, int height, int tile) {
  Imf::Header header(width, height);
  header.compression() = Imf::NO_COMPRESSION;
  header.setTileDescription(Imf::TileDescription(tile, tile, Imf::ONE_LEVEL));
  // Tiles in the order they are written, as the render node writes its buckets.
  header.lineOrder() = Imf::RANDOM_Y;
  for (const char* c : {"R", "G", "B", "A"}) header.channels().insert(c, Imf::Channel(Imf::HALF));
  header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
  header.channels().insert("objectID", Imf::Channel(Imf::UINT));
  const size_t n = size_t(width) * size_t(height);
  std::vector<half> r(n), g(n), b(n), a(n, half(1.0f));
  std::vector<float> z(n);
  std::vector<uint32_t> id(n);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + x;
      const bool top = y < tile;
      r[i] = half(top ? 1.0f : 0.0f);
      g[i] = half(0.0f);
      b[i] = half(top ? 0.0f : 1.0f);
      z[i] = 1.0f + float(y);
      id[i] = top ? 0x010203u : 0x040506u;
    }
  Imf::FrameBuffer buffer;
  auto slice = [&](const char* name, Imf::PixelType type, void* data, size_t bytes) {
    buffer.insert(name, Imf::Slice(type, static_cast<char*>(data), bytes, bytes * width));
  };
  slice("R", Imf::HALF, r.data(), sizeof(half));
  slice("G", Imf::HALF, g.data(), sizeof(half));
  slice("B", Imf::HALF, b.data(), sizeof(half));
  slice("A", Imf::HALF, a.data(), sizeof(half));
  slice("Z", Imf::FLOAT, z.data(), sizeof(float));
  slice("objectID", Imf::UINT, id.data(), sizeof(uint32_t));
  Imf::TiledOutputFile out(path.c_str(), header);
  out.setFrameBuffer(buffer);
  out.writeTiles(0, 0, 0, out.numYTiles() - 1);
}

// A frame rendered through a crop window keeps the tiles inside it: the
// library reads no row whose tiles are not all there, so every row came out
// clear before. Now the tiles that are there keep their pixels, in the
// picture and in the passes, and only the unwritten ones are clear.
TEST_F(QUOutputConversionTest, AFrameCroppedToSomeTilesKeepsThePixelsOfThoseTiles) {
  const int width = 8, height = 8, tile = 4;
  const std::string source = File("cropped.exr");
  WriteLeftTilesOnly(source, width, height, tile);
  const std::string out = File("cropped.tif");
  ASSERT_EQ(0, EFImageConvertEXR2Images(source.c_str(), out.c_str(), "tif", -1, 72, 72));
  const Pixel clear{0, 0, 0, 0};
  struct Case {
    unsigned x, y;
    Pixel beauty, depth, id;
  } cases[] = {
      {0, 0, {0, 0, 255, 255}, {255, 255, 255, 255}, {3, 2, 1, 255}},
      {3, 3, {0, 0, 255, 255}, {146, 146, 146, 255}, {3, 2, 1, 255}},
      {1, 4, {255, 0, 0, 255}, {109, 109, 109, 255}, {6, 5, 4, 255}},
      {3, 7, {255, 0, 0, 255}, {0, 0, 0, 255}, {6, 5, 4, 255}},
      {4, 0, clear, clear, clear},
      {7, 5, clear, clear, clear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(c.beauty, PixelAt(out, c.x, c.y));
    EXPECT_EQ(c.depth, PixelAt(File("cropped Z.tif"), c.x, c.y));
    EXPECT_EQ(c.id, PixelAt(File("cropped objectID.tif"), c.x, c.y));
  }
  // The layered file reads the same tiles.
  const std::string psd = File("cropped.psd");
  ASSERT_EQ(0, EFImageConvertEXR2PSD(source.c_str(), psd.c_str(), 72, 72));
  EXPECT_EQ(3u, PsdLayers(psd).size());
}

// The render node renders a description whose crop window covers the left
// half of the picture (a description handed over by another program; the
// node's own scenes set none), and the queue converts what it wrote. The
// left half comes out as the same description renders without the crop,
// pixel for pixel; the right half, never rendered, is clear.
TEST_F(QUOutputConversionTest, ACropWindowRenderedByTheNodeKeepsItsHalfOfThePicture) {
  std::ifstream in(std::string(DRAVO_TEST_DATA_DIR) + "/scanline/quad.xml", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  const std::string uncropped = "<cropWindow left=\"0\" right=\"1\"";
  const size_t at = whole.find(uncropped);
  ASSERT_NE(std::string::npos, at);
  std::string cropped = whole;
  cropped.replace(at, uncropped.size(), "<cropWindow left=\"0\" right=\"0.5\"");
  std::ifstream objects(std::string(DRAVO_TEST_DATA_DIR) + "/scanline/quad.objs", std::ios::binary);
  const std::string objectBytes((std::istreambuf_iterator<char>(objects)), {});
  mkdir(File("node").c_str(), 0700);
  auto ReadText = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  };

  // One render through the real node: its description (and the objects file
  // beside it, which it names), then its release over the render port.
  auto render = [&](const std::string& name, const std::string& description) {
    std::ofstream(File(name + ".xml"), std::ios::binary) << description;
    std::ofstream(File("quad.objs"), std::ios::binary) << objectBytes;
    std::ofstream(File(name + ".objs"), std::ios::binary) << objectBytes;
    const std::string xml = File(name + ".xml"), exr = File(name + ".exr"), log = File(name + ".log");
    const pid_t node = fork();
    if (node == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
      setenv("XDG_DATA_HOME", File("node").c_str(), 1);
      execl(DRAVO_TDRENDER_EXE, DRAVO_TDRENDER_EXE, "4415", xml.c_str(), exr.c_str(), File("node").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (node < 0) return false;
    // The node waits for its release once it listens.
    bool released = false;
    for (int tries = 0; tries < 600 && !released; ++tries) {
      XmlRpc::XmlRpcClient client("127.0.0.1", 4415);
      XmlRpc::XmlRpcValue none, answer;
      released = client.execute("GoForIt", none, answer, 5.0) && !client.isFault();
      client.close();
      if (!released && waitpid(node, nullptr, WNOHANG) == node) return false;
      if (!released) usleep(50000);
    }
    int status = 0;
    if (!released) {
      kill(node, SIGKILL);
      waitpid(node, &status, 0);
      return false;
    }
    // It ends once its owner has seen the render done, as the queue does.
    for (int polls = 0; polls < 1200 && waitpid(node, &status, WNOHANG) == 0; ++polls) {
      XmlRpc::XmlRpcClient client("127.0.0.1", 4415);
      XmlRpc::XmlRpcValue none, answer;
      client.execute("PercentDone", none, answer, 5.0);
      client.close();
      usleep(50000);
    }
    if (waitpid(node, &status, WNOHANG) == 0) {
      kill(node, SIGKILL);
      waitpid(node, &status, 0);
    }
    return released && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  ASSERT_TRUE(render("whole", whole)) << ReadText(File("whole.log"));
  ASSERT_TRUE(render("cropped", cropped)) << ReadText(File("cropped.log"));
  ASSERT_EQ(0, EFImageConvertEXR2Images(File("whole.exr").c_str(), File("whole.tif").c_str(), "tif", -1, 72, 72));
  ASSERT_EQ(0, EFImageConvertEXR2Images(File("cropped.exr").c_str(), File("cropped.tif").c_str(), "tif", -1, 72, 72));
  // Rows and columns on both sides of the crop's edge and of the tiles'.
  for (unsigned y : {0u, 15u, 16u, 31u, 47u}) {
    for (unsigned x : {0u, 15u, 16u, 31u, 32u, 47u, 63u}) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const Pixel rendered = PixelAt(File("whole.tif"), x, y);
      ASSERT_EQ(255, rendered[3]);
      const Pixel clear{0, 0, 0, 0};
      EXPECT_EQ(x < 32 ? rendered : clear, PixelAt(File("cropped.tif"), x, y));
    }
  }
}
