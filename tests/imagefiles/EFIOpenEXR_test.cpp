#include "EFIOpenEXR.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <OpenEXR/openexr.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AllocationWatch.h"
#include "EFIDamagedTile.h"
#include "EFIImageFormats.h"
#include "EFIMemoryBitmap.h"
#include "EFITestFolder.h"
#include "EFITiledReader.h"
#include "EzImage.h"

namespace {

// Exceptions made since the program started, anywhere (the image library's
// failures are exceptions): a count of how often the library was asked for
// what it cannot give.
std::atomic<long> gExceptionsMade{0};

}  // namespace

extern "C" void* __cxa_allocate_exception(size_t size) noexcept {
  using Allocate = void* (*)(size_t);
  static const Allocate next = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  gExceptionsMade.fetch_add(1, std::memory_order_relaxed);
  return next(size);
}

namespace {

enum class Gamma { kNone, k22, k1 };

// Writes a one-row RGBA half file of the given pixels.
void WriteRow(const std::string& path, const std::vector<Imf::Rgba>& pixels, Gamma gamma) {
  Imf::Header header(int(pixels.size()), 1);
  if (gamma == Gamma::k22) header.insert("dravoGamma", Imf::FloatAttribute(2.2f));
  if (gamma == Gamma::k1) header.insert("dravoGamma", Imf::FloatAttribute(1.0f));
  Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA);
  file.setFrameBuffer(pixels.data(), 1, 0);
  file.writePixels(1);
}

std::unique_ptr<EFImage> Open(const std::string& path) {
  std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
  if (!source) return nullptr;
  EXPECT_STREQ("exr", source->Type());
  return std::unique_ptr<EFImage>(source->Image(0));
}

class EFIOpenEXRTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.Ok()); }
  EFITestFolder folder;
};

TEST_F(EFIOpenEXRTest, EightBitRowsApplyTheFileGamma) {
  // red values, expected bytes per gamma (2.2 given, absent = 2.2, 1).
  struct Case {
    float red;
    int with22, linear;
  } cases[] = {
      {0.5f, 186, 127}, {0.25f, 135, 63}, {0.75f, 223, 191}, {1.0f, 255, 255},
      {4.0f, 255, 255}, {-0.5f, 0, 0},    {0.0f, 0, 0},
  };
  std::vector<Imf::Rgba> pixels;
  for (const Case& c : cases) pixels.push_back(Imf::Rgba(c.red, c.red, c.red, 0.5f));
  const Gamma gammas[] = {Gamma::k22, Gamma::kNone, Gamma::k1};
  for (Gamma g : gammas) {
    SCOPED_TRACE(int(g));
    const std::string path = folder.File("g" + std::to_string(int(g)) + ".exr");
    WriteRow(path, pixels, g);
    std::unique_ptr<EFImage> image = Open(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(EFImage::eOrderRGBA, image->Order());
    EXPECT_EQ(4u, image->PixelType());
    EXPECT_EQ(nullptr, image->RawData());
    const unsigned char* row = reinterpret_cast<unsigned char*>(image->ScanLine32(0));
    ASSERT_TRUE(row);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const int expect = g == Gamma::k1 ? cases[i].linear : cases[i].with22;
      EXPECT_EQ(expect, row[4 * i]) << "red " << cases[i].red;
      EXPECT_EQ(expect, row[4 * i + 2]);
      EXPECT_EQ(127, row[4 * i + 3]);  // alpha 0.5, never gamma-corrected
    }
    // Float rows stay linear and unclamped.
    const float* f = image->ScanLineFloat(0);
    ASSERT_TRUE(f);
    for (size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_FLOAT_EQ(0.5f, f[4 * i]);
      EXPECT_FLOAT_EQ(cases[i].red, f[4 * i + 1]);
    }
    EXPECT_EQ(nullptr, image->ScanLine(1));
    EXPECT_EQ(nullptr, image->ScanLineFloat(1));
  }
}

TEST_F(EFIOpenEXRTest, FloatRowsAreAlphaRedGreenBlue) {
  const std::string path = folder.File("argb.exr");
  WriteRow(path, {Imf::Rgba(0.25f, 0.5f, 1.0f, 0.75f)}, Gamma::kNone);
  std::unique_ptr<EFImage> image = Open(path);
  ASSERT_TRUE(image);
  const float* f = image->ScanLineFloat(0);
  ASSERT_TRUE(f);
  EXPECT_FLOAT_EQ(0.75f, f[0]);
  EXPECT_FLOAT_EQ(0.25f, f[1]);
  EXPECT_FLOAT_EQ(0.5f, f[2]);
  EXPECT_FLOAT_EQ(1.0f, f[3]);
}

TEST_F(EFIOpenEXRTest, ChannelBitsAndCounts) {
  struct Channel {
    const char* name;
    Imf::PixelType type;
  };
  struct Case {
    const char* file;
    std::vector<Channel> channels;
    unsigned bits, count;
  } cases[] = {
      {"rgba.exr", {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}}, 64, 4},
      {"rgbf.exr", {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}}, 96, 3},
      {"rgbaz.exr",
       {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}, {"Z", Imf::FLOAT}},
       96,
       5},
  };
  const int w = 3, h = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = folder.File(c.file);
    {
      Imf::Header header(w, h);
      for (const Channel& ch : c.channels) header.channels().insert(ch.name, Imf::Channel(ch.type));
      Imf::FrameBuffer fb;
      std::vector<std::vector<float>> planes(c.channels.size(), std::vector<float>(w * h, 0.5f));
      std::vector<std::vector<Imath::half>> halves(c.channels.size(), std::vector<Imath::half>(w * h, 0.5f));
      for (size_t k = 0; k < c.channels.size(); ++k) {
        if (c.channels[k].type == Imf::FLOAT)
          fb.insert(c.channels[k].name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[k].data()),
                                                   sizeof(float), sizeof(float) * w));
        else
          fb.insert(c.channels[k].name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves[k].data()),
                                                   sizeof(Imath::half), sizeof(Imath::half) * w));
      }
      Imf::OutputFile out(path.c_str(), header);
      out.setFrameBuffer(fb);
      out.writePixels(h);
    }
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
    ASSERT_TRUE(source);
    unsigned sw = 0, sh = 0, bits = 0;
    EXPECT_EQ(0, source->ImageSize(0, sw, sh, bits));
    EXPECT_EQ(unsigned(w), sw);
    EXPECT_EQ(unsigned(h), sh);
    EXPECT_EQ(c.bits, bits);
    std::unique_ptr<EFImage> image(source->Image(0));
    ASSERT_TRUE(image);
    EXPECT_EQ(c.bits, image->BPP());
    EXPECT_EQ(c.count, image->Channels());
    // A file without alpha reads as opaque.
    ASSERT_TRUE(image->ScanLineFloat(1));
    EXPECT_FLOAT_EQ(c.count == 3 ? 1.0f : 0.5f, image->ScanLineFloat(1)[0]);
  }
}

TEST_F(EFIOpenEXRTest, DataWindowOffsetsCountFromItsCorner) {
  const std::string path = folder.File("window.exr");
  const Imath::Box2i data(Imath::V2i(10, 20), Imath::V2i(109, 69));
  {
    std::vector<Imf::Rgba> pixels(100 * 50);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 100; ++x) pixels[y * 100 + x] = Imf::Rgba(x / 128.0f, y / 64.0f, 0.0f, 1.0f);
    Imf::RgbaOutputFile out(path.c_str(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(199, 99)), data,
                            Imf::WRITE_RGBA);
    out.setFrameBuffer(pixels.data() - 10 - 20 * 100, 1, 100);
    out.writePixels(50);
  }
  std::unique_ptr<EFImage> image = Open(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(100u, image->Width());
  EXPECT_EQ(50u, image->Height());
  for (unsigned row : {0u, 49u}) {
    const float* f = image->ScanLineFloat(row);
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(0.0f, f[1]);
    EXPECT_FLOAT_EQ(99 / 128.0f, f[4 * 99 + 1]);
    EXPECT_FLOAT_EQ(row / 64.0f, f[4 * 99 + 2]);
  }
}

TEST_F(EFIOpenEXRTest, Blits) {
  const std::string path = folder.File("blit.exr");
  WriteRow(path, {Imf::Rgba(0.5f, 0.25f, 1.0f, 0.5f), Imf::Rgba(1.0f, 1.0f, 1.0f, 1.0f)}, Gamma::k1);
  std::unique_ptr<EFImage> image = Open(path);
  ASSERT_TRUE(image);

  // Into three floats: colour times alpha, linear.
  std::unique_ptr<EFIMemoryBitmap96> flat(EFIMemoryBitmap96::Create(2, 1));
  image->BlitTo(flat.get());
  const float* f = static_cast<const float*>(flat->RawData());
  EXPECT_FLOAT_EQ(0.25f, f[0]);
  EXPECT_FLOAT_EQ(0.125f, f[1]);
  EXPECT_FLOAT_EQ(0.5f, f[2]);
  EXPECT_FLOAT_EQ(1.0f, f[3]);

  // Into 8 bits, blue, green, red, alpha; only the rectangle.
  std::unique_ptr<EFIMemoryBitmap32> bytes(EFIMemoryBitmap32::Create(3, 1));
  std::memset(bytes->RawData(), 9, 12);
  EFIRect first = {0, 0, 1, 1};
  image->BlitTo(bytes.get(), first);
  const unsigned char* b = static_cast<const unsigned char*>(bytes->RawData());
  const unsigned char expect[8] = {255, 63, 127, 127, 9, 9, 9, 9};
  EXPECT_EQ(0, std::memcmp(expect, b, 8));

  // A rectangle past the picture, or a 128-bit destination, gets nothing.
  std::memset(bytes->RawData(), 9, 12);
  EFIRect wide = {0, 0, 1, 3};
  image->BlitTo(bytes.get(), wide);
  std::unique_ptr<EFIMemoryBitmap128> deep(EFIMemoryBitmap128::Create(2, 1));
  image->BlitTo(deep.get());
  EXPECT_EQ(9, b[0]);
  EXPECT_EQ(0.0f, static_cast<const float*>(deep->RawData())[0]);
}

TEST_F(EFIOpenEXRTest, RecognitionAndSources) {
  const std::string exr = folder.File("ok.exr");
  WriteRow(exr, {Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f)}, Gamma::k22);
  EFIOpenEXRFormat format;
  std::unique_ptr<EFImageSource> source(format.SourceFromFile(exr.c_str()));
  ASSERT_TRUE(source);
  EXPECT_EQ(1u, source->Count());

  // Images have files of their own: they outlive the source, and any index
  // gives the same picture.
  std::unique_ptr<EFImage> zero(source->Image(0));
  std::unique_ptr<EFImage> three(source->Image(3));
  source.reset();
  ASSERT_TRUE(zero && three);
  EXPECT_EQ(0, std::memcmp(zero->ScanLine(0), three->ScanLine(0), 4));

  // The registry hands OpenEXR files to this adapter, not to FreeImage.
  std::unique_ptr<EFImageSource> viaWorld(EFImageWorld::World()->SourceFromFile(exr.c_str()));
  ASSERT_TRUE(viaWorld);
  EXPECT_STREQ("exr", viaWorld->Type());

  const std::string shortFile = folder.File("short.exr");
  ASSERT_TRUE(EFITestWriteBytes(shortFile, "\x76\x2f\x31", 3));
  EXPECT_EQ(nullptr, format.SourceFromFile(shortFile.c_str()));
  const std::string png = folder.File("p.png");
  FIBITMAP* dib = FreeImage_Allocate(2, 2, 24);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, dib, png.c_str(), 0));
  FreeImage_Unload(dib);
  EXPECT_EQ(nullptr, format.SourceFromFile(png.c_str()));
  // Magic number followed by rubbish: refused, nothing thrown.
  const std::string junk = folder.File("junk.exr");
  ASSERT_TRUE(EFITestWriteBytes(junk, "\x76\x2f\x31\x01\x02\x00\x00\x00garbage", 15));
  EXPECT_EQ(nullptr, format.SourceFromFile(junk.c_str()));
  EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(junk.c_str()));

  EFIOpenEXRSource empty(nullptr);
  unsigned w = 7, h = 7, bits = 7;
  EXPECT_EQ(0u, empty.Count());
  // Callers take any answer but 0 as failure and must find their sizes
  // untouched.
  EXPECT_NE(0, empty.ImageSize(0, w, h, bits));
  EXPECT_EQ(7u, w);
  EXPECT_EQ(7u, h);
  EXPECT_EQ(7u, bits);
  EXPECT_EQ(nullptr, empty.Image(0));

  std::unique_ptr<EFImageDestination> destination(format.DestinationFromFile(folder.File("out.exr").c_str()));
  ASSERT_TRUE(destination);
  std::unique_ptr<EFIMemoryBitmap32> frame(EFIMemoryBitmap32::Create(1, 1));
  // Frames are saved by the tiled writer only: this destination refuses
  // each one and writes no file.
  EXPECT_NE(0, destination->AppendFrame(*frame));
  EXPECT_FALSE(PathExists(folder.File("out.exr")));
}

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(EFIOpenEXRTest, AbsurdDataWindowIsRefused) {
  const std::string path = folder.File("huge.exr");
  WriteRow(path, {Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f)}, Gamma::kNone);
  std::vector<char> bytes = ReadAll(path);
  // dataWindow attribute: name, type "box2i", size 16, then min x, min y,
  // max x, max y. Make it 2^30 pixels wide.
  const char key[] = "dataWindow\0box2i";
  auto at = std::search(bytes.begin(), bytes.end(), key, key + sizeof(key));
  ASSERT_NE(bytes.end(), at);
  const size_t maxX = size_t(at - bytes.begin()) + sizeof(key) + 4 + 8;
  const int32_t wide = 1 << 30;
  std::memcpy(&bytes[maxX], &wide, 4);
  ASSERT_TRUE(EFITestWriteBytes(path, bytes.data(), bytes.size()));
  EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(path.c_str()));
}

// A picture far larger than any compression could pack into its file (its
// lines are simply not there) is refused, or every reader would convert
// billions of black pixels; a file of one colour, packed as tightly as the
// library packs it, still opens, scan lines or tiles.
TEST_F(EFIOpenEXRTest, PicturesFarLargerThanTheirFileAreRefused) {
  const std::string wide = folder.File("wide.exr");
  {
    Imf::Header header(1, 8);
    header.compression() = Imf::RLE_COMPRESSION;  // a line per block
    Imf::RgbaOutputFile file(wide.c_str(), header, Imf::WRITE_RGBA);
    const std::vector<Imf::Rgba> pixels(8, Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f));
    file.setFrameBuffer(pixels.data(), 1, 1);
    file.writePixels(8);
  }
  ASSERT_NE(nullptr, Open(wide)) << "as written";
  std::vector<char> bytes = ReadAll(wide);
  // Eight lines of 16 million pixels: each line's block is within what a
  // block may hold, the whole far beyond the file.
  const char key[] = "dataWindow\0box2i";
  auto at = std::search(bytes.begin(), bytes.end(), key, key + sizeof(key));
  ASSERT_NE(bytes.end(), at);
  const size_t maxX = size_t(at - bytes.begin()) + sizeof(key) + 4 + 8;
  const int32_t last = 16000000 - 1;
  std::memcpy(&bytes[maxX], &last, 4);
  ASSERT_TRUE(EFITestWriteBytes(wide, bytes.data(), bytes.size()));
  EXPECT_FALSE(EFIExrFitsFile(wide.c_str(), false));
  EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(wide.c_str()));

  const std::string flat = folder.File("flat.exr");
  {
    const int side = 2048;
    Imf::Header header(side, side);
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::RgbaOutputFile file(flat.c_str(), header, Imf::WRITE_RGBA);
    const std::vector<Imf::Rgba> pixels(size_t(side) * side, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
    file.setFrameBuffer(pixels.data(), 1, side);
    file.writePixels(side);
  }
  std::unique_ptr<EFImage> image = Open(flat);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(2048u, image->Width());

  const std::string tiled = folder.File("flat_tiles.exr");
  {
    const int side = 2048;
    Imf::Header header(side, side);
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::TiledRgbaOutputFile file(tiled.c_str(), header, Imf::WRITE_RGBA, 64, 64, Imf::ONE_LEVEL);
    const std::vector<Imf::Rgba> pixels(size_t(side) * side, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
    file.setFrameBuffer(pixels.data(), 1, side);
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  }
  EXPECT_TRUE(EFIExrFitsFile(tiled.c_str(), true));
}

// Headers whose numbers ask for far more memory than the file holds are
// refused before the library sizes anything by them: an attribute longer
// than the file, a preview larger than its attribute, a picture of more line
// blocks than the file has offsets for, and a float whose size field hides
// the next attribute (the library reads 4 bytes whatever the field says, so
// it reads the hidden 2 GB string that a walk by size fields skips).
TEST_F(EFIOpenEXRTest, HeadersAskingForMoreThanTheFileHoldsAreRefused) {
  struct Edit {
    std::string key;  // name, NUL, type, NUL of the attribute to change
    size_t offset;    // of the 32-bit value after the key
    int32_t value;
  };
  const Edit hugeNote = {std::string("note\0string\0", 12), 0, 0x7FFFFFF0};
  const struct {
    const char* what;
    std::vector<Edit> edits;
  } cases[] = {
      {"string of 2 GB", {hugeNote}},
      {"preview of 30,000 x 30,000",
       {{std::string("preview\0preview\0", 16), 4, 30000}, {std::string("preview\0preview\0", 16), 8, 30000}}},
      {"16 million line blocks", {{std::string("dataWindow\0box2i\0", 17), 16, (1 << 24) - 1}}},
      {"float hiding a string of 2 GB", {{std::string("nota\0float\0", 11), 0, 4 + 21}, hugeNote}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("patched.exr");
    {
      Imf::Header header(2, 2);
      header.insert("nota", Imf::FloatAttribute(1.0f));
      header.insert("note", Imf::StringAttribute("hello"));
      header.setPreviewImage(Imf::PreviewImage(2, 2));
      Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA);
      const std::vector<Imf::Rgba> pixels(4, Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f));
      file.setFrameBuffer(pixels.data(), 1, 2);
      file.writePixels(2);
    }
    ASSERT_TRUE(EFIExrFitsFile(path.c_str(), false)) << "as written";
    std::vector<char> bytes = ReadAll(path);
    for (const Edit& e : c.edits) {
      auto at = std::search(bytes.begin(), bytes.end(), e.key.begin(), e.key.end());
      ASSERT_NE(bytes.end(), at);
      const size_t value = size_t(at - bytes.begin()) + e.key.size() + e.offset;
      ASSERT_LE(value + 4, bytes.size());
      std::memcpy(&bytes[value], &e.value, 4);
    }
    ASSERT_TRUE(EFITestWriteBytes(path, bytes.data(), bytes.size()));

    testsupport::AllocationWatch watch;
    EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(path.c_str()));
    EXPECT_FALSE(EFIExrFitsFile(path.c_str(), false));
    EXPECT_NO_BLOCK_OVER(watch, 1 << 24);
  }
}

// The library reads a row of a tiled file only when every tile across it
// reads, and goes through the whole row of tiles again for each row asked:
// a header claiming tiles 589,832 rows high over a 292-byte file (the fuzz
// input) took seconds to read as black. A row of tiles that failed once is
// not asked again for its other rows; they read black and transparent, and
// a file of tiles 4,096 rows high with none written reads the same way.
TEST_F(EFIOpenEXRTest, ARowOfTilesThatFailsIsNotReadAgainForEachOfItsRows) {
  // Without worker threads, whose tile buffers (tens of MB each for the
  // fuzz input's tiles) may not be there under a memory limit.
  struct ThreadCount {
    const int saved = Imf::globalThreadCount();
    ThreadCount() { Imf::setGlobalThreadCount(0); }
    ~ThreadCount() { Imf::setGlobalThreadCount(saved); }
  } noThreads;
  const std::string unwritten = folder.File("unwritten.exr");
  {
    Imf::Header header(8, 4096);
    Imf::TiledRgbaOutputFile file(unwritten.c_str(), header, Imf::WRITE_RGBA, 8, 4096, Imf::ONE_LEVEL);
  }
  for (const std::string& path :
       {unwritten, std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/image_registry/tile_row_of_589832_lines_missing.exr"}) {
    SCOPED_TRACE(path.substr(path.find_last_of('/') + 1));
    std::unique_ptr<EFImage> image = Open(path);
    ASSERT_TRUE(image);
    ASSERT_EQ(8u, image->Width());
    const long before = gExceptionsMade.load();
    unsigned clear = 0;
    for (unsigned y = 0; y < image->Height(); ++y) {
      const char* row = image->ScanLine(y);
      ASSERT_TRUE(row);
      if (std::all_of(row, row + 32, [](char c) { return c == 0; })) ++clear;
      EXPECT_EQ(nullptr, image->ScanLineFloat(y));
    }
    EXPECT_EQ(image->Height(), clear);
    // A few failures for the one row of tiles, not a few for every row.
    EXPECT_LT(gExceptionsMade.load() - before, 100);
  }
}

// A damaged header that the library's two readers make different pictures of
// (here 64 x 64 against 16,646,150 x 4 pixels) is refused: the sizes checked
// must be the ones the library then reads by.
TEST_F(EFIOpenEXRTest, HeadersTheLibraryReadsTwoWaysAreRefused) {
  const std::string path = std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/image_registry/garbled_display_window.exr";
  EXPECT_FALSE(EFIExrFitsFile(path.c_str(), false));
  EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(path.c_str()));
}

// A tile larger than its whole picture is held whole by every reader, so
// its size is bounded by the picture's or by the largest tile the system's
// own writer makes (4096 x 4096), whichever is more: a tiled picture written
// with small tiles, or with tiles larger than a small picture (as textures
// of a few pixels are), fits, and so do 4096 x 4096 tiles over it; the same
// file whose header claims tiles of 2,097,152 x 16 pixels (256 MB of halves
// for a 64 x 64 picture, in a file of a few hundred bytes) is refused before
// any reader sizes a buffer by them.
TEST_F(EFIOpenEXRTest, TilesLargerThanTheirPictureAreBoundedByIt) {
  const struct {
    const char* what;
    int side, tile;
    int32_t claimedWidth, claimedHeight;  // 0: as written
    bool fits;
  } cases[] = {
      {"tiles smaller than the picture", 64, 32, 0, 0, true},
      {"tiles larger than a small picture", 16, 64, 0, 0, true},
      {"4096 x 4096 tiles claimed over 64 x 64", 64, 32, 4096, 4096, true},
      {"2,097,152 x 16 tiles claimed over 64 x 64", 64, 32, 2097152, 16, false},
  };
  const std::string key("tiles\0tiledesc\0", 15);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("tiles.exr");
    {
      Imf::Header header(c.side, c.side);
      Imf::TiledRgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA, c.tile, c.tile, Imf::MIPMAP_LEVELS,
                                    Imf::ROUND_UP);
      const std::vector<Imf::Rgba> pixels(size_t(c.side) * c.side, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
      file.setFrameBuffer(pixels.data(), 1, c.side);
      for (int level = 0; level < file.numLevels(); ++level)
        file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
    }
    if (c.claimedWidth != 0) {
      std::vector<char> bytes = ReadAll(path);
      auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
      ASSERT_NE(bytes.end(), at);
      const size_t value = size_t(at - bytes.begin()) + key.size() + 4;
      std::memcpy(&bytes[value], &c.claimedWidth, 4);
      std::memcpy(&bytes[value + 4], &c.claimedHeight, 4);
      ASSERT_TRUE(EFITestWriteBytes(path, bytes.data(), bytes.size()));
    }
    testsupport::AllocationWatch watch;
    EXPECT_EQ(c.fits, EFIExrFitsFile(path.c_str(), true));
    std::unique_ptr<EFITiledReader> reader(EFITiledReader::CreateReader(path.c_str(), nullptr));
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(c.fits, reader->FileName() != nullptr);
    if (!c.fits) EXPECT_NO_BLOCK_OVER(watch, 1 << 24);
  }
}

// Files the system writes itself pass the check, tiled or not.
TEST_F(EFIOpenEXRTest, OrdinaryFilesFitTheirHeaders) {
  const std::string scan = folder.File("scan.exr");
  WriteRow(scan, {Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f)}, Gamma::k22);
  EXPECT_TRUE(EFIExrFitsFile(scan.c_str(), false));
  EXPECT_FALSE(EFIExrFitsFile(scan.c_str(), true));
  EXPECT_FALSE(EFIExrFitsFile(folder.File("missing.exr").c_str(), false));
  EXPECT_FALSE(EFIExrFitsFile(nullptr, false));
}

// An uncompressed file whose chunk (a line or a tile, of any level) is
// stored shorter than its pixels is refused; as written, the same files
// read. The library copied the whole chunk's pixels out of its chunk buffer
// after reading only the bytes stored, so the pixels past them came from
// whatever the buffer held before: memory never written, or the pixels of
// the chunk read before (the fuzz input held a tile 144 bytes short).
TEST_F(EFIOpenEXRTest, UncompressedChunksStoredShortAreRefused) {
  const int W = 13, H = 11;
  std::vector<Imf::Rgba> pixels(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) pixels[size_t(y) * W + x] = Imf::Rgba(x / 16.0f, y / 16.0f, 0.25f, 1.0f);
  enum Kind { kLines, kTiles, kLevels };
  const struct {
    const char* what;
    const char* name;
    Kind kind;
    int x, y, level;  // of the chunk stored short: a tile, or the line y
    bool nothing;     // the chunk says it stores nothing, else 8 bytes short
  } cases[] = {
      {"a line", "lines.exr", kLines, 0, 5, 0, false},
      {"the last line, storing nothing", "last-line.exr", kLines, 0, H - 1, 0, true},
      {"a tile", "tiles.exr", kTiles, 1, 0, 0, false},
      {"a tile storing nothing", "empty-tile.exr", kTiles, 0, 1, 0, true},
      {"a tile of a smaller level", "level.exr", kLevels, 0, 0, 2, false},
      {"the tile of the smallest level, storing nothing", "levels.exr", kLevels, 0, 0, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File(c.name);
    Imf::Header header(W, H);
    header.compression() = Imf::NO_COMPRESSION;
    if (c.kind == kLines) {
      Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA);
      file.setFrameBuffer(pixels.data(), 1, W);
      file.writePixels(H);
    } else {
      Imf::TiledRgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA, 8, 8,
                                    c.kind == kTiles ? Imf::ONE_LEVEL : Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN);
      for (int level = 0; level < file.numLevels(); ++level) {
        file.setFrameBuffer(pixels.data(), 1, W);
        file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
      }
    }
    ASSERT_TRUE(EFIExrFitsFile(path.c_str(), false)) << "as written";
    {
      std::unique_ptr<EFImage> image = Open(path);
      ASSERT_TRUE(image) << "as written";
      // The corners and the middle of the picture, as written.
      const int spots[][2] = {{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {W / 2, H / 2}};
      for (const auto& spot : spots) {
        const float* row = image->ScanLineFloat(unsigned(spot[1]));
        ASSERT_TRUE(row);
        const float* p = row + 4 * spot[0];  // alpha, red, green, blue
        EXPECT_FLOAT_EQ(spot[0] / 16.0f, p[1]) << spot[0] << "," << spot[1];
        EXPECT_FLOAT_EQ(spot[1] / 16.0f, p[2]) << spot[0] << "," << spot[1];
        EXPECT_FLOAT_EQ(0.25f, p[3]) << spot[0] << "," << spot[1];
      }
    }
    // The chunk's stored size (the word before its bytes) made 8 bytes less,
    // or nothing.
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    exr_context_t context = nullptr;
    ASSERT_EQ(EXR_ERR_SUCCESS, exr_start_read(&context, path.c_str(), &init));
    exr_chunk_info_t info;
    const exr_result_t found = c.kind == kLines
                                   ? exr_read_scanline_chunk_info(context, 0, c.y, &info)
                                   : exr_read_tile_chunk_info(context, 0, c.x, c.y, c.level, c.level, &info);
    exr_finish(&context);
    ASSERT_EQ(EXR_ERR_SUCCESS, found);
    ASSERT_EQ(info.unpacked_size, info.packed_size);
    std::vector<char> bytes = ReadAll(path);
    const uint32_t shorter = c.nothing ? 0 : uint32_t(info.packed_size - 8);
    ASSERT_LE(info.data_offset, bytes.size());
    std::memcpy(&bytes[info.data_offset - 4], &shorter, 4);
    ASSERT_TRUE(EFITestWriteBytes(path, bytes.data(), bytes.size()));

    EXPECT_FALSE(EFIExrFitsFile(path.c_str(), false));
    EXPECT_EQ(nullptr, EFImageWorld::World()->SourceFromFile(path.c_str()));
    if (c.kind != kLines) {
      std::unique_ptr<EFITiledReader> reader(EFITiledReader::CreateReader(path.c_str(), "exr"));
      ASSERT_TRUE(reader);
      EXPECT_EQ(nullptr, reader->FileName());
    }
  }
}

TEST_F(EFIOpenEXRTest, TruncatedPixelsDoNotThrow) {
  const std::string path = folder.File("cut.exr");
  {
    const int w = 64, h = 64;
    std::vector<Imf::Rgba> pixels(w * h, Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f));
    Imf::Header header(w, h);
    header.compression() = Imf::NO_COMPRESSION;
    Imf::RgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA);
    out.setFrameBuffer(pixels.data(), 1, w);
    out.writePixels(h);
  }
  std::vector<char> bytes = ReadAll(path);
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(EFITestWriteBytes(path, bytes.data(), bytes.size()));
  std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
  ASSERT_TRUE(source);
  std::unique_ptr<EFImage> image(source->Image(0));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->ScanLineFloat(0));
  EXPECT_EQ(nullptr, image->ScanLineFloat(63));
  const unsigned char* row = reinterpret_cast<unsigned char*>(image->ScanLine(63));
  ASSERT_TRUE(row);
  EXPECT_EQ(0, row[0]);
  EXPECT_EQ(0, row[3]);
  // A copy stops at the first row that cannot be read.
  std::unique_ptr<EFImage> fresh(source->Image(0));
  ASSERT_TRUE(fresh);
  std::unique_ptr<EFIMemoryBitmap96> flat(EFIMemoryBitmap96::Create(64, 64));
  std::vector<float> sentinel(64 * 64 * 3, -1.0f);
  std::memcpy(flat->RawData(), sentinel.data(), sentinel.size() * sizeof(float));
  fresh->BlitTo(flat.get());
  const float* f = static_cast<const float*>(flat->RawData());
  EXPECT_FLOAT_EQ(0.5f, f[0]);
  EXPECT_FLOAT_EQ(-1.0f, f[63 * 64 * 3]);
}


// Two pictures of their own, scan lines or tiles, with one block of lines
// or one tile damaged (its leader names a place outside the picture): the
// rows that hold it cannot be read, and every other row reads as written,
// the one after it as well, whichever order the rows are asked in. A failed
// read left the library's file out of step with where it believed it was,
// and the line it believed came next, though sound, failed too (its float
// row missing, its 8-bit row black and clear).
TEST_F(EFIOpenEXRTest, ARowBesideADamagedOneReadsAsWritten) {
  constexpr int kSize = 24;
  struct Case {
    const char* name;
    Imf::Compression compression;
    bool tiled;
    int origin;
    int damaged;     // a row of the picture in the damaged block or tile
    int firstBad;    // the rows that cannot be read
    int lastBad;
  } cases[] = {
      {"stone.exr", Imf::NO_COMPRESSION, false, 0, 0, 0, 0},
      {"water.exr", Imf::ZIP_COMPRESSION, false, -7, 0, 0, 15},
      {"ember.exr", Imf::ZIPS_COMPRESSION, false, 5, 9, 9, 9},
      {"frost.exr", Imf::NO_COMPRESSION, true, 3, 0, 0, 7},
  };
  auto colour = [](int x, int y) { return Imf::Rgba(float(y + 1) / 32.0f, float(x) / 32.0f, 0.5f, 1.0f); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(c.name);
    const Imath::Box2i window(Imath::V2i(c.origin, c.origin), Imath::V2i(c.origin + kSize - 1, c.origin + kSize - 1));
    Imf::Header header(window, window);
    header.compression() = c.compression;
    std::vector<Imf::Rgba> pixels(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) pixels[size_t(y * kSize + x)] = colour(x, y);
    const Imf::Rgba* base = pixels.data() - c.origin - ptrdiff_t(c.origin) * kSize;
    if (c.tiled) {
      Imf::TiledRgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA, 8, 8, Imf::ONE_LEVEL);
      out.setFrameBuffer(base, 1, kSize);
      out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
    } else {
      Imf::RgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA);
      out.setFrameBuffer(base, 1, kSize);
      out.writePixels(kSize);
    }
    ASSERT_TRUE(c.tiled ? EFIDamageTileLeader(path, 0, c.damaged / 8) : EFIDamageLineLeader(path, c.origin + c.damaged));

    const bool upward[] = {false, true};
    for (bool up : upward) {
      std::unique_ptr<EFImage> image(Open(path));
      ASSERT_TRUE(image);
      int wrong = 0, missing = 0;
      for (int i = 0; i < kSize; ++i) {
        // Upward, a damaged row is asked for twice before the row after it.
        const int y = up ? kSize - 1 - i : i;
        const bool bad = y >= c.firstBad && y <= c.lastBad;
        if (up && bad) image->ScanLineFloat(unsigned(y));
        const float* row = image->ScanLineFloat(unsigned(y));
        if (bad) {
          EXPECT_EQ(nullptr, row) << "row " << y;
          continue;
        }
        if (row == nullptr) {
          ++missing;
          continue;
        }
        for (int x = 0; x < kSize; ++x) {
          const Imf::Rgba e = colour(x, y);
          if (row[4 * x] != 1.0f || row[4 * x + 1] != float(e.r) || row[4 * x + 2] != float(e.g) ||
              row[4 * x + 3] != float(e.b))
            ++wrong;
        }
      }
      EXPECT_EQ(0, missing) << (up ? "upward" : "downward");
      EXPECT_EQ(0, wrong) << (up ? "upward" : "downward");
    }
    // 8-bit rows: the row after the damaged block is opaque, not clear.
    std::unique_ptr<EFImage> image(Open(path));
    ASSERT_TRUE(image);
    for (int y = 0; y < kSize; ++y) {
      const unsigned char* row = reinterpret_cast<const unsigned char*>(image->ScanLine(unsigned(y)));
      ASSERT_TRUE(row);
      const bool bad = y >= c.firstBad && y <= c.lastBad;
      EXPECT_EQ(bad ? 0 : 255, row[3]) << "row " << y;
    }
  }
}

// A tiled picture of 8 x 8 pixels in tiles of 4 x 4 of which only the tiles
// `written` says were written, as a render through a crop window leaves it;
// each tile's colour tells its place (red by column, green by row). The
// picture's corner is at (origin, origin).
void WriteSomeTiles(const std::string& path, const std::vector<std::pair<int, int>>& written, int origin = 0) {
  const int size = 8, tile = 4;
  const Imath::Box2i window(Imath::V2i(origin, origin), Imath::V2i(origin + size - 1, origin + size - 1));
  Imf::Header header(window, window);
  header.compression() = Imf::NO_COMPRESSION;
  header.lineOrder() = Imf::RANDOM_Y;
  Imf::TiledRgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA, tile, tile, Imf::ONE_LEVEL);
  std::vector<Imf::Rgba> pixels(size * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) pixels[y * size + x] = Imf::Rgba(0.25f * (1 + x / tile), 0.25f * (1 + y / tile), 0.5f, 1.0f);
  out.setFrameBuffer(pixels.data() - origin - ptrdiff_t(origin) * size, 1, size);
  for (const auto& t : written) out.writeTile(t.first, t.second);
}

// A render through a crop window lacks the tiles outside it, and the library
// reads no row whose tiles are not all there: every float row failed (an HDR
// output failed the frame) and every 8-bit row came out clear. Now each row
// keeps the pixels of its tiles that are there and only the others are
// clear, a row without any tile as well.
TEST_F(EFIOpenEXRTest, ARenderThatLeftTilesUnwrittenKeepsTheTilesItWrote) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> written;
    int origin;
  } cases[] = {{"left.exr", {{0, 0}, {0, 1}}, 0}, {"top.exr", {{0, 0}, {1, 0}}, -3}, {"corner.exr", {{1, 1}}, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(c.name);
    WriteSomeTiles(path, c.written, c.origin);
    std::unique_ptr<EFImage> image = Open(path);
    ASSERT_TRUE(image);
    for (unsigned y = 0; y < 8; ++y) {
      const float* row = image->ScanLineFloat(y);
      ASSERT_TRUE(row) << y;
      for (unsigned x = 0; x < 8; ++x) {
        const bool there = std::find(c.written.begin(), c.written.end(), std::make_pair(int(x / 4), int(y / 4))) !=
                           c.written.end();
        const float expected[4] = {there ? 1.0f : 0.0f, there ? 0.25f * (1 + x / 4) : 0.0f,
                                   there ? 0.25f * (1 + y / 4) : 0.0f, there ? 0.5f : 0.0f};
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(expected[k], row[4 * x + k]) << x << "," << y << " " << k;
      }
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(image->ScanLine(y));
      ASSERT_TRUE(bytes);
      const bool firstThere =
          std::find(c.written.begin(), c.written.end(), std::make_pair(0, int(y / 4))) != c.written.end();
      EXPECT_EQ(firstThere ? 255 : 0, bytes[3]) << y;
    }
    // The picture's HDR output is written.
    EXPECT_EQ(EzImage::kOk, EzImage::SaveHDR(folder.File(std::string(c.name) + ".hdr").c_str(), *image));
  }
  // A tiled file cut short still has every tile's place: its rows past the
  // cut are damage, not tiles left unwritten, and still fail.
  const std::string whole = folder.File("whole.exr");
  WriteSomeTiles(whole, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  std::vector<char> bytes = ReadAll(whole);
  bytes.resize(bytes.size() - 40);
  const std::string cut = folder.File("cut.exr");
  ASSERT_TRUE(EFITestWriteBytes(cut, bytes.data(), bytes.size()));
  std::unique_ptr<EFImage> image = Open(cut);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->ScanLineFloat(0));
  EXPECT_EQ(nullptr, image->ScanLineFloat(7));
}

}  // namespace
