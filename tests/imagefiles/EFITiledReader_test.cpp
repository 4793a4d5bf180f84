/*
 * Writes tiled picture files into a folder of the test's own, opens them again and compares the
 * sizes, tiles, extra channels and previews the reader hands out with what went in. Colour is the
 * shared reference: WriteFile fills tiles from it and the tests work out the expected pixels with
 * it again. A writer has to be destroyed before its file is opened, which is why writers live in
 * helpers or in blocks of their own. A reader can exist without a file; FileName() is then null
 * and ReadTile answers kNoFile. The tests on damaged files start from known bytes or from a valid
 * file, patch or cut it, and check that refusals stay limited to what was damaged.
 */
#include "EFITiledReader.h"

#include <gtest/gtest.h>

#include <Imath/half.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "EFIMemoryBitmap.h"
#include "AllocationWatch.h"
#include "EFIDamagedTile.h"
#include "EFITestFolder.h"
#include "EFITiledWriter.h"

namespace {

// Half floats carry ten stored mantissa bits, so rounding moves a normal value by less than 1/1024
// of itself. The constant covers values at and near zero, where the relative part vanishes. For
// 12.0 the allowance is about 0.0118.
float Tolerance(float v) { return std::fabs(v) / 1024.0f + 1e-4f; }

// Picture colour at (x, y): red, green, blue, alpha.
void Colour(unsigned x, unsigned y, float out[4]) {
  // Red and green climb past 1 and blue is zero or below, so clamping in the float path would show
  // up. At (99, 59) the colour is 12.375, 14.75, -9.875, 0.599. The preview test has bytes worked
  // out from these formulas, so a change here has to be carried over there.
  out[0] = x / 8.0f;
  out[1] = y / 4.0f;
  out[2] = -float(x + y) / 16.0f;
  out[3] = 0.5f + x / 1000.0f;
}

// An 8-bit image that keeps its pixels to itself: rows only through
// ScanLine32, no raw data.
class RowOnlyImage : public EFImage {
 public:
  // Fills in the base class's description of the image by hand; rows are packed without padding,
  // so fRowBytes is exactly width * 4. The 0xAB filling differs from the colour bytes the tests
  // expect, so a pixel that was not written is noticed.
  RowOnlyImage(unsigned width, unsigned height, eChannelOrder order) : fPixels(size_t(width) * height * 4, 0xAB) {
    fWidth = width;
    fHeight = height;
    fBPP = 32;
    fRowBytes = width * 4;
    fChannels = 4;
    fOrder = order;
  }
  // Gives null for a row past the end instead of an address outside fPixels. The product is
  // widened to size_t before it indexes.
  char* ScanLine(unsigned row) override {
    return row < fHeight ? reinterpret_cast<char*>(&fPixels[size_t(row) * fRowBytes]) : nullptr;
  }
  // Public so that a test can look at the stored bytes without going through ScanLine. Pixel (x,
  // y) starts at y * fRowBytes + 4 * x, which is 12 for (1, 1) in a 2 x 2 image.
  std::vector<unsigned char> fPixels;
};

// The caller owns the reader. When CreateReader declines the file the pointer is empty, so tests
// check it before use.
std::unique_ptr<EFITiledReader> Open(const std::string& path) {
  return std::unique_ptr<EFITiledReader>(EFITiledReader::CreateReader(path.c_str(), "exr"));
}

// GoogleTest builds a new fixture for each test, so files written by one test are not met by
// another, and names such as damaged.exr can be used again.
class EFITiledReaderTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the folder without
  // checking it again.
  void SetUp() override { ASSERT_TRUE(folder.Ok()); }

  // A W x H tile file with every tile written (in random order) from the
  // picture colours, and the extra channels when given.
  void WriteFile(const std::string& path, unsigned W, unsigned H, unsigned T, float gamma,
                 std::vector<EFIChannel>* channels = nullptr, unsigned left = 0, unsigned top = 0,
                 unsigned right = 0, unsigned bottom = 0) {
    // T serves as both tile width and tile height. The four window values are handed on as they
    // are; all zeros stand for the picture's own window, as ReportsTheFileWrittenByTheTiledWriter
    // checks.
    std::unique_ptr<EFITiledWriter> w(EFITiledWriter::CreateWriter("exr", path.c_str(), W, H, T, T, true, gamma,
                                                                   channels, left, top, right, bottom));
    ASSERT_TRUE(w);
    std::vector<std::pair<unsigned, unsigned>> order;
    for (unsigned ty = 0; ty < w->NumYTiles(); ++ty)
      for (unsigned tx = 0; tx < w->NumXTiles(); ++tx) order.emplace_back(tx, ty);
    // The fixed seed gives the same order on each run, so a failure that depends on the order can
    // be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(777));
    std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(T, T));
    for (const auto& t : order) {
      for (unsigned y = 0; y < T; ++y) {
        float* row = reinterpret_cast<float*>(tile->ScanLine(y));
        // Tiles at the right and bottom edge are filled completely, also where they reach past the
        // picture. With W = 100 and T = 32, tile column 3 covers x = 96 to 127, of which 96 to 99
        // belong to the picture.
        for (unsigned x = 0; x < T; ++x) Colour(t.first * T + x, t.second * T + y, row + 4 * x);
      }
      // One bitmap is used for all tiles and refilled before each call. The file is complete when
      // w is destroyed at the end of this function, so callers can open it right after the return.
      w->WriteTile(t.first, t.second, *tile, nullptr);
    }
  }

  EFITestFolder folder;
};

// The contents decide, not the name: two files ending in .exr are turned down because they hold
// fewer than the four bytes of the magic number. With those four bytes present a reader is made
// even though no usable header follows.
TEST_F(EFITiledReaderTest, OnlyFilesWithTheMagicNumberGetAReader) {
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const unsigned char magic[] = {0x76, 0x2f, 0x31, 0x01, 0, 0, 0, 0};
  struct Case {
    const char* name;
    const unsigned char* bytes;
    size_t size;
    bool exr;
  } cases[] = {{"a.png", png, sizeof(png), false},
               {"short.exr", magic, 3, false},
               {"empty.exr", magic, 0, false},
               {"damaged.exr", magic, sizeof(magic), true}};
  for (const Case& c : cases) {
    const std::string path = folder.File(c.name);
    // A size of 0 leaves an existing but empty file, a different case from the path that does not
    // exist at all, which is checked after the loop.
    ASSERT_TRUE(EFITestWriteBytes(path, c.bytes, c.size));
    EXPECT_EQ(c.exr, isOpenExrFile(path.c_str())) << c.name;
    std::unique_ptr<EFITiledReader> reader = Open(path);
    EXPECT_EQ(c.exr, bool(reader)) << c.name;
  }
  EXPECT_FALSE(isOpenExrFile(folder.File("none.exr").c_str()));
  EXPECT_FALSE(Open(folder.File("none.exr")));
  EXPECT_FALSE(isOpenExrFile(nullptr));
}

// Being an OpenEXR file is enough to get a reader, but a scan-line file or a broken header leaves
// that reader without a file. It then has to answer every call made here with its defaults or a
// refusal.
TEST_F(EFITiledReaderTest, FilesTheLibraryCannotReadAsTiledGiveAReaderWithoutFile) {
  const std::string scan = folder.File("scan.exr");
  {
    // The block ends the output object's life, so the scan-line file is closed before the reader
    // opens it.
    Imf::RgbaOutputFile out(scan.c_str(), 8, 8);
    std::vector<Imf::Rgba> pixels(64, Imf::Rgba(1.0f, 1.0f, 1.0f, 1.0f));
    out.setFrameBuffer(pixels.data(), 1, 8);
    out.writePixels(8);
  }
  // Magic number, version 2 with no flags set, then an attribute name that starts with x and
  // breaks off before its terminating zero.
  const unsigned char damaged[] = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0, 'x'};
  ASSERT_TRUE(EFITestWriteBytes(folder.File("damaged.exr"), damaged, sizeof(damaged)));
  for (const std::string& path : {scan, folder.File("damaged.exr")}) {
    SCOPED_TRACE(path);
    std::unique_ptr<EFITiledReader> reader = Open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(0u, reader->Width());
    EXPECT_EQ(0u, reader->Height());
    EXPECT_EQ(32u, reader->TileWidth());
    EXPECT_EQ(32u, reader->TileHeight());
    EXPECT_EQ(nullptr, reader->FileName());
    EXPECT_FLOAT_EQ(1.0f, reader->Gamma());
    // The image matches the 32 x 32 that the reader reports, so a wrong size cannot be the reason
    // for the refusal.
    std::unique_ptr<EFIMemoryBitmap32> tile(EFIMemoryBitmap32::Create(32, 32));
    EXPECT_EQ(EFITiledEXRReader::kNoFile, reader->ReadTile(0, 0, *tile, nullptr, nullptr));
    // The values 5 and 6 are markers: a refused call must not touch its outputs, which the check
    // on w relies on.
    unsigned w = 5, h = 6, l = 0, t = 0, r = 0, b = 0;
    EXPECT_FALSE(reader->GetPreviewDimensions(w, h));
    EXPECT_EQ(5u, w);
    // Only four bytes stand behind the claimed 100 x 100 pixels, so the refusal has to come before
    // anything is written.
    unsigned char pixel[4];
    EXPECT_FALSE(reader->GetPreview(pixel, 100, 100));
    EXPECT_FALSE(reader->GetDisplayWindow(&l, &t, &r, &b));
  }
}

// A header's tile size and picture size are checked against the file before
// the library sizes its tile buffers and offset table by them: a file that
// asks for more than it holds gets a reader without a file.
TEST_F(EFITiledReaderTest, HeadersAskingForMoreThanTheFileHoldsGiveAReaderWithoutFile) {
  // Tiles of 35,872 x 8,192 pixels in a 1 KB file.
  const std::string hugeTiles = std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/mipmap/huge_tiles.exr";
  // A valid 8 x 8 file whose data window then claims 100,000 x 100,000
  // pixels: over 600 million tile offsets.
  const std::string small = folder.File("small.exr");
  WriteFile(small, 8, 8, 4, 1.0f);
  std::string bytes = testsupport::ReadBytes(small);
  // The explicit length of 17 keeps the zeros inside the key: ten letters and a zero, then five
  // and a zero. Built from the literal alone, the string would end after dataWindow.
  const std::string key("dataWindow\0box2i\0", 17);
  const size_t at = bytes.find(key);
  ASSERT_NE(std::string::npos, at);
  const int32_t window[4] = {0, 0, 99999, 99999};
  // The + 4 steps over the attribute's byte count. The box is four 32-bit integers, least x and y
  // first, then greatest. Sixteen bytes replace sixteen, so nothing behind them moves. They are
  // copied in the machine's byte order, which has to be little-endian like the file's.
  bytes.replace(at + key.size() + 4, sizeof window, reinterpret_cast<const char*>(window), sizeof window);
  const std::string hugeWindow = folder.File("huge_window.exr");
  ASSERT_TRUE(EFITestWriteBytes(hugeWindow, bytes.data(), bytes.size()));

  for (const std::string& path : {hugeTiles, hugeWindow}) {
    SCOPED_TRACE(path);
    // Set up before Open, because the large requests in question would come while the header is
    // being read.
    testsupport::AllocationWatch watch;
    std::unique_ptr<EFITiledReader> reader = Open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(0u, reader->Width());
    std::unique_ptr<EFIMemoryBitmap32> tile(EFIMemoryBitmap32::Create(32, 32));
    EXPECT_EQ(EFITiledEXRReader::kNoFile, reader->ReadTile(0, 0, *tile, nullptr, nullptr));
    // The limit is 16 MiB. The claimed window has 25,000 x 25,000 tiles, and at 8 bytes an offset
    // its table alone would take 5 GB; a single huge tile would have nearly 294 million pixels.
    EXPECT_NO_BLOCK_OVER(watch, 1 << 24);
  }
}

TEST_F(EFITiledReaderTest, ReportsTheFileWrittenByTheTiledWriter) {
  // The first case leaves the display window at zeros and expects the picture's own, with
  // inclusive corners: 100 x 60 ends at (99, 59). The second sets a window reaching past the
  // picture, which must come back unchanged.
  struct Case {
    unsigned left, top, right, bottom;
    unsigned expect[4];
  } cases[] = {{0, 0, 0, 0, {0, 0, 99, 59}}, {10, 20, 110, 220, {10, 20, 110, 220}}};
  for (const Case& c : cases) {
    const std::string path = folder.File("info.exr");
    WriteFile(path, 100, 60, 32, 2.2f, nullptr, c.left, c.top, c.right, c.bottom);
    std::unique_ptr<EFITiledReader> reader = Open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(100u, reader->Width());
    EXPECT_EQ(60u, reader->Height());
    EXPECT_EQ(32u, reader->TileWidth());
    EXPECT_EQ(32u, reader->TileHeight());
    // Partial tiles count: 100 / 32 rounds up to 4 columns and 60 / 32 to 2 rows.
    EXPECT_EQ(4u, reader->NumXTiles());
    EXPECT_EQ(2u, reader->NumYTiles());
    EXPECT_FLOAT_EQ(2.2f, reader->Gamma());
    EXPECT_STREQ(path.c_str(), reader->FileName());
    unsigned box[4] = {};
    EXPECT_TRUE(reader->GetDisplayWindow(&box[0], &box[1], &box[2], &box[3]));
    EXPECT_EQ(std::vector<unsigned>(c.expect, c.expect + 4), std::vector<unsigned>(box, box + 4));
    // One missing output pointer is enough for the call to be refused, even though the file has a
    // window to report.
    EXPECT_FALSE(reader->GetDisplayWindow(&box[0], &box[1], &box[2], nullptr));
  }
}

TEST_F(EFITiledReaderTest, TilesReadBackInAnyOrderWithinHalfPrecision) {
  const unsigned W = 100, H = 60, T = 32;
  const std::string path = folder.File("round.exr");
  WriteFile(path, W, H, T, 2.2f);
  std::unique_ptr<EFITiledReader> reader = Open(path);
  ASSERT_TRUE(reader);
  std::vector<std::pair<unsigned, unsigned>> order;
  for (unsigned ty = 0; ty < 2; ++ty)
    for (unsigned tx = 0; tx < 4; ++tx) order.emplace_back(tx, ty);
  // The seed differs from the one in WriteFile, so the read order does not simply follow the write
  // order.
  std::shuffle(order.begin(), order.end(), std::mt19937(4242));
  order.push_back(order.front());  // a tile read twice
  for (const auto& t : order) {
    std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(T, T));
    ASSERT_EQ(0, reader->ReadTile(t.first, t.second, *tile, nullptr, nullptr));
    for (unsigned y = 0; y < T; ++y) {
      const float* row = reinterpret_cast<const float*>(tile->ScanLine(y));
      for (unsigned x = 0; x < T; ++x) {
        const unsigned px = t.first * T + x, py = t.second * T + y;
        if (px >= W || py >= H) continue;  // past the picture's edge: undefined
        float expect[4];
        Colour(px, py, expect);  // float images get linear values, no gamma
        for (unsigned k = 0; k < 4; ++k)
          ASSERT_NEAR(expect[k], row[4 * x + k], Tolerance(expect[k])) << px << "," << py << " k" << k;
      }
    }
  }
}

// A tile whose read failed fails again however often it is asked for, in
// 8-bit and float images alike, and the tiles around it still read. The
// library, asked again for a tile it failed to read, answered from its tile
// buffer as if it had read it: the fuzz input's second read of a tile whose
// leader named another tile gave memory never written as the tile.
TEST_F(EFITiledReaderTest, ATileThatFailedFailsAgain) {
  // This gives 4 x 2 tiles, so (3, 1) is the last one and (2, 1) has neighbours on both sides.
  const unsigned W = 64, H = 32, T = 16;
  const struct {
    const char* what;
    unsigned x, y;  // the tile whose leader names another
  } cases[] = {{"the first tile", 0, 0}, {"a tile inside", 2, 1}, {"the last tile", 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("damaged.exr");
    WriteFile(path, W, H, T, 1.0f);
    ASSERT_TRUE(EFIDamageTileLeader(path, int(c.x), int(c.y)));

    std::unique_ptr<EFITiledReader> reader = Open(path);
    ASSERT_TRUE(reader);
    // The damage sits in front of one tile's data, not in the header, so the file still opens and
    // the fault appears only when that tile is asked for.
    ASSERT_NE(nullptr, reader->FileName());
    std::unique_ptr<EFIMemoryBitmap32> bytesTile(EFIMemoryBitmap32::Create(T, T));
    std::unique_ptr<EFIMemoryBitmap128> floatTile(EFIMemoryBitmap128::Create(T, T));
    // Byte and float reads alternate, so a failure through one kind of image cannot prepare a
    // success through the other.
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(EFITiledEXRReader::kReadFailed, reader->ReadTile(c.x, c.y, *bytesTile, nullptr, nullptr)) << attempt;
      EXPECT_EQ(EFITiledEXRReader::kReadFailed, reader->ReadTile(c.x, c.y, *floatTile, nullptr, nullptr)) << attempt;
    }
    // Every other tile reads as written, its corners and middle.
    for (unsigned ty = 0; ty < H / T; ++ty) {
      for (unsigned tx = 0; tx < W / T; ++tx) {
        if (tx == c.x && ty == c.y) continue;
        // The same float image is used for all tiles. If a read reported success without writing,
        // the pixels of the tile before would still be there and would not match this tile's
        // colours.
        EXPECT_EQ(0, reader->ReadTile(tx, ty, *floatTile, nullptr, nullptr)) << tx << "," << ty;
        const unsigned spots[][2] = {{0, 0}, {T - 1, 0}, {0, T - 1}, {T - 1, T - 1}, {T / 2, T / 2}};
        for (const auto& spot : spots) {
          const float* row = reinterpret_cast<const float*>(floatTile->ScanLine(spot[1]));
          float expect[4];
          Colour(tx * T + spot[0], ty * T + spot[1], expect);
          for (unsigned k = 0; k < 4; ++k)
            EXPECT_NEAR(expect[k], row[4 * spot[0] + k], Tolerance(expect[k])) << tx << "," << ty << " k" << k;
        }
      }
    }
    // Still refused after the others were read.
    EXPECT_EQ(EFITiledEXRReader::kReadFailed, reader->ReadTile(c.x, c.y, *floatTile, nullptr, nullptr));
  }
  // The fuzz input: a 6 x 4 picture of two tiles, the first one's leader
  // naming a tile that is not there; asked twice, the library answered the
  // second time.
  const std::string fuzzed = std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/tiled_exr/tile_naming_another_read_twice.exr";
  std::unique_ptr<EFITiledReader> reader = Open(fuzzed);
  ASSERT_TRUE(reader);
  ASSERT_NE(nullptr, reader->FileName());
  ASSERT_EQ(4u, reader->TileWidth());
  // The images have to match the file's 4 x 4 tiles; otherwise the answer would be about their
  // size and not about the damaged tile.
  std::unique_ptr<EFIMemoryBitmap32> bytesTile(EFIMemoryBitmap32::Create(4, 4));
  std::unique_ptr<EFIMemoryBitmap128> floatTile(EFIMemoryBitmap128::Create(4, 4));
  EXPECT_EQ(EFITiledEXRReader::kReadFailed, reader->ReadTile(0, 0, *bytesTile, nullptr, nullptr));
  EXPECT_EQ(EFITiledEXRReader::kReadFailed, reader->ReadTile(0, 0, *floatTile, nullptr, nullptr));
}

TEST_F(EFITiledReaderTest, ExtraChannelsReadBackAsWritten) {
  // Channels and buffers are paired by position, so both lists must keep the same order. The last
  // entry has a kind the reader does not know; its buffer still needs its place in the list.
  std::vector<EFIChannel> channels = {EFIChannel("depth", EFIChannel::kFloat), EFIChannel("N", EFIChannel::kColor),
                                      EFIChannel("id", EFIChannel::kUInt), EFIChannel("uv", EFIChannel::kVector2),
                                      EFIChannel("odd", 9)};
  const unsigned T = 4;
  // The element counts follow the kinds: one float a pixel for depth, three for a colour, two for
  // a vector.
  std::vector<float> depth(T * T), colour(T * T * 3), uv(T * T * 2), odd(T * T, 5.0f);
  std::vector<uint32_t> ids(T * T);
  for (unsigned i = 0; i < T * T; ++i) {
    depth[i] = 10.0f + i;
    colour[3 * i] = 1.0f;
    colour[3 * i + 1] = 2.0f;
    colour[3 * i + 2] = 3.0f + i;
    // Values such as 0xFFFF0001 need all 32 bits, more than the 24 a float can hold exactly, so
    // ids that took a detour through float would come back changed.
    ids[i] = 0xFFFF0000u + i;
    uv[2 * i] = 0.25f * i;
    uv[2 * i + 1] = -0.5f * i;
  }
  const std::string path = folder.File("extra.exr");
  {
    std::unique_ptr<EFITiledWriter> w(
        EFITiledWriter::CreateWriter("exr", path.c_str(), 6, 4, T, T, false, 1.0f, &channels, 0, 0, 0, 0));
    ASSERT_TRUE(w);
    std::vector<void*> buffers = {depth.data(), colour.data(), ids.data(), uv.data(), odd.data()};
    std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(T, T));
    // The right tile goes in before the left one, and both get the same buffers. The picture is 6
    // wide, so only the first two columns of tile 1 lie inside it.
    w->WriteTile(1, 0, *tile, &buffers);
    w->WriteTile(0, 0, *tile, &buffers);
  }
  std::unique_ptr<EFITiledReader> reader = Open(path);
  ASSERT_TRUE(reader);
  // Each buffer starts with filler, so data left over from writing cannot pass for data read.
  std::vector<float> d(T * T, -1), c(T * T * 3, -1), u(T * T * 2, -1), o(T * T, -1);
  std::vector<uint32_t> id(T * T, 7);
  std::vector<void*> buffers = {d.data(), c.data(), id.data(), u.data(), o.data()};
  std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(T, T));
  ASSERT_EQ(0, reader->ReadTile(0, 0, *tile, &channels, &buffers));
  // Compared without a tolerance: the float values used here are small multiples of 0.25, which
  // both half and float hold exactly.
  EXPECT_EQ(depth, d);
  EXPECT_EQ(colour, c);  // 1, 2, 3 come back as 1, 2, 3
  EXPECT_EQ(ids, id);
  EXPECT_EQ(uv, u);
  EXPECT_EQ(std::vector<float>(T * T, -1.0f), o);  // unknown kind: not read

  // More buffers than channels: the extra buffers are left alone.
  std::vector<EFIChannel> first = {channels[0]};
  // Put back to filler, because the first read filled these buffers and the next checks ask what
  // the second read leaves alone.
  std::fill(d.begin(), d.end(), -1.0f);
  std::fill(c.begin(), c.end(), -1.0f);
  ASSERT_EQ(0, reader->ReadTile(1, 0, *tile, &first, &buffers));
  EXPECT_FLOAT_EQ(10.0f, d[0]);
  EXPECT_FLOAT_EQ(11.0f, d[1]);
  EXPECT_FLOAT_EQ(-1.0f, d[2]);  // past the picture's edge (6 wide)
  EXPECT_EQ(std::vector<float>(T * T * 3, -1.0f), c);
}

// An image of the wrong size, a tile outside the grid and a tile missing from the file each have
// their own case, and the image must keep its bytes in all of them.
TEST_F(EFITiledReaderTest, RefusedReadsLeaveTheImageAlone) {
  const std::string path = folder.File("partial.exr");
  {
    std::unique_ptr<EFITiledWriter> w(
        EFITiledWriter::CreateWriter("exr", path.c_str(), 100, 60, 32, 32, false, 1.0f, nullptr, 0, 0, 0, 0));
    ASSERT_TRUE(w);
    std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(32, 32));
    w->WriteTile(0, 0, *tile, nullptr);  // every other tile is missing
  }
  std::unique_ptr<EFITiledReader> reader = Open(path);
  ASSERT_TRUE(reader);
  // The grid has 4 columns and 2 rows, so (4, 0) and (0, 2) are the first tiles outside it. The
  // wrong sizes are tried on tile (0, 0), which exists, so that the size is the sole reason for
  // refusal. The final row shows that the same tile reads with a fitting image.
  struct Case {
    unsigned tx, ty, width, height;
    int result;
  } cases[] = {{0, 0, 16, 32, EFITiledEXRReader::kWrongTileSize},
               {0, 0, 32, 33, EFITiledEXRReader::kWrongTileSize},
               {4, 0, 32, 32, EFITiledEXRReader::kReadFailed},
               {0, 2, 32, 32, EFITiledEXRReader::kReadFailed},
               {1, 1, 32, 32, EFITiledEXRReader::kReadFailed},  // never written
               {0, 0, 32, 32, EFITiledEXRReader::kRead}};
  for (const Case& c : cases) {
    // The trace joins column and row into one number: 11 is tile (1, 1), 40 is tile (4, 0).
    SCOPED_TRACE(c.tx * 10 + c.ty);
    std::unique_ptr<EFIMemoryBitmap32> tile(EFIMemoryBitmap32::Create(c.width, c.height));
    // The marker 0x5A differs from the 0 expected after a successful read, so the first byte tells
    // whether the image was written.
    std::memset(tile->RawData(), 0x5A, size_t(c.width) * c.height * 4);
    EXPECT_EQ(c.result, reader->ReadTile(c.tx, c.ty, *tile, nullptr, nullptr));
    const unsigned char* bytes = static_cast<unsigned char*>(tile->RawData());
    EXPECT_EQ(c.result == 0 ? 0 : 0x5A, bytes[0]);
  }
}

// Bytes for red 0.5, green 1.0, blue 0.25, alpha 0.5 under gamma 2.2 and 1.
TEST_F(EFITiledReaderTest, EightBitTilesGetGammaOnColourAndKeepTheirOrder) {
  // Colour is raised to 1 / gamma, scaled by 255 and rounded; alpha is scaled only. With gamma
  // 2.2, red 0.5 gives 0.7297 * 255 = 186 and blue 0.25 gives 136, while alpha 0.5 gives 127.5,
  // rounded to 128. With gamma 1, blue gives 63.75, rounded to 64.
  struct Case {
    float gamma;
    int red, green, blue, alpha;
  } cases[] = {{2.2f, 186, 255, 136, 128}, {1.0f, 128, 255, 64, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gamma);
    const std::string path = folder.File("bytes.exr");
    {
      // The gamma is stored in the file through the writer; ReadTile gets no gamma argument and
      // has to use the one the reader found there.
      std::unique_ptr<EFITiledWriter> w(
          EFITiledWriter::CreateWriter("exr", path.c_str(), 2, 2, 2, 2, false, c.gamma, nullptr, 0, 0, 0, 0));
      ASSERT_TRUE(w);
      std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(2, 2));
      for (unsigned y = 0; y < 2; ++y) {
        float* row = reinterpret_cast<float*>(tile->ScanLine(y));
        for (unsigned x = 0; x < 2; ++x) {
          const float px[4] = {0.5f, 1.0f, 0.25f, 0.5f};
          std::memcpy(row + 4 * x, px, sizeof(px));
        }
      }
      w->WriteTile(0, 0, *tile, nullptr);
    }
    std::unique_ptr<EFITiledReader> reader = Open(path);
    ASSERT_TRUE(reader);

    // In memory, default order (blue, green, red, alpha).
    std::unique_ptr<EFIMemoryBitmap32> bgra(EFIMemoryBitmap32::Create(2, 2));
    ASSERT_EQ(0, reader->ReadTile(0, 0, *bgra, nullptr, nullptr));
    // The second pixel of the second row, so a mistake in row or pixel stepping shows, which the
    // first pixel would hide.
    const unsigned char* p = reinterpret_cast<unsigned char*>(bgra->ScanLine(1)) + 4;
    EXPECT_EQ(c.blue, p[0]);
    EXPECT_EQ(c.green, p[1]);
    EXPECT_EQ(c.red, p[2]);
    EXPECT_EQ(c.alpha, p[3]);

    // In memory, red first.
    std::vector<unsigned char> block(16, 0);
    // The bitmap is laid over block with 8 bytes a row, so block must outlive it. Pixel (1, 1)
    // starts at 1 * 8 + 4 = 12.
    EFIMemoryBitmap32 rgba(2, 2, reinterpret_cast<char*>(block.data()), 8, false, EFImage::eOrderRGBA);
    ASSERT_EQ(0, reader->ReadTile(0, 0, rgba, nullptr, nullptr));
    EXPECT_EQ(c.red, block[12]);
    EXPECT_EQ(c.green, block[13]);
    EXPECT_EQ(c.blue, block[14]);
    EXPECT_EQ(c.alpha, block[15]);

    // Rows only, no raw data.
    RowOnlyImage rows(2, 2, EFImage::eOrderRGBA);
    // The same bytes are expected when rows can be reached through ScanLine alone, so the two ways
    // of writing must agree on channel order and gamma.
    ASSERT_EQ(0, reader->ReadTile(0, 0, rows, nullptr, nullptr));
    EXPECT_EQ(c.red, rows.fPixels[12]);
    EXPECT_EQ(c.green, rows.fPixels[13]);
    EXPECT_EQ(c.blue, rows.fPixels[14]);
    EXPECT_EQ(c.alpha, rows.fPixels[15]);
  }
}

TEST_F(EFITiledReaderTest, ThreeFloatImagesReceiveColourOnly) {
  const std::string path = folder.File("rgb.exr");
  WriteFile(path, 4, 4, 4, 2.2f);
  std::unique_ptr<EFITiledReader> reader = Open(path);
  ASSERT_TRUE(reader);
  std::unique_ptr<EFIMemoryBitmap96> tile(EFIMemoryBitmap96::Create(4, 4));
  ASSERT_EQ(0, reader->ReadTile(0, 0, *tile, nullptr, nullptr));
  // Three floats a pixel put pixel 2 at index 6. For (2, 3) the expected values are blue -0.3125,
  // green 0.75 and red 0.25; the file's gamma of 2.2 leaves them linear. The order is the reverse
  // of the four-float images, which start with red.
  const float* row = reinterpret_cast<const float*>(tile->ScanLine(3));
  float expect[4];
  Colour(2, 3, expect);
  EXPECT_NEAR(expect[2], row[6], Tolerance(expect[2]));  // blue first
  EXPECT_NEAR(expect[1], row[7], Tolerance(expect[1]));
  EXPECT_NEAR(expect[0], row[8], Tolerance(expect[0]));
}

TEST_F(EFITiledReaderTest, PreviewIsCopiedOnlyWhenItFits) {
  const std::string source = folder.File("src.exr"), withPreview = folder.File("prev.exr");
  WriteFile(source, 200, 100, 50, 1.0f);
  {
    std::unique_ptr<EFITiledReader> reader = Open(source);
    ASSERT_TRUE(reader);
    unsigned w = 0, h = 0;
    EXPECT_FALSE(reader->GetPreviewDimensions(w, h));
  }
  // The picture is 200 x 100 and the preview comes out as 100 x 50, keeping its proportions. It
  // goes to a second file; the source stays without one.
  ASSERT_TRUE(EFITiledWriter::MakePreview(source.c_str(), withPreview.c_str(), 100.0f));
  std::unique_ptr<EFITiledReader> reader = Open(withPreview);
  ASSERT_TRUE(reader);
  unsigned w = 0, h = 0;
  ASSERT_TRUE(reader->GetPreviewDimensions(w, h));
  EXPECT_EQ(100u, w);
  EXPECT_EQ(50u, h);

  std::vector<unsigned char> pixels(size_t(w) * h * 4, 0x11);
  // One pixel too few in either direction is refused as a whole, not cropped. The 0x11 filling
  // proves afterwards that none of the refused calls wrote anything.
  EXPECT_FALSE(reader->GetPreview(pixels.data(), w - 1, h));
  EXPECT_FALSE(reader->GetPreview(pixels.data(), w, h - 1));
  EXPECT_FALSE(reader->GetPreview(nullptr, w, h));
  EXPECT_EQ(std::vector<unsigned char>(pixels.size(), 0x11), pixels);

  ASSERT_TRUE(reader->GetPreview(pixels.data(), w, h));
  // Corner pixels sample the picture's corners (nearest, gamma 1).
  const unsigned char* first = &pixels[0];
  EXPECT_EQ(0, first[0]);
  EXPECT_EQ(0, first[1]);
  EXPECT_EQ(0, first[2]);
  EXPECT_EQ(128, first[3]);  // alpha 0.5
  // The index is (50 * 100 - 1) * 4 = 19996, the start of the bottom right pixel. It samples the
  // source at x = 199, where alpha is 0.699 and 0.699 * 255 rounds to 178.
  const unsigned char* last = &pixels[(size_t(h) * w - 1) * 4];
  EXPECT_EQ(255, last[0]);  // past white
  EXPECT_EQ(255, last[1]);
  EXPECT_EQ(0, last[2]);     // below black
  EXPECT_EQ(178, last[3]);  // alpha 0.699
}

}  // namespace

namespace {

// A tile file whose tile description claims tiles of the given size.
bool WriteWithTileSize(const std::string& path, uint32_t tileWidth, uint32_t tileHeight) {
  {
    // No tile is written: the header is all that matters here, and leaving the block closes the
    // file before it is read back and patched.
    std::unique_ptr<EFITiledWriter> w(
        EFITiledWriter::CreateWriter("exr", path.c_str(), 8, 8, 4, 4, false, 1.0f, nullptr, 0, 0, 0, 0));
    if (!w) return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length of 15 counts both inner zeros. Type name and attribute name together make a chance
  // match elsewhere in the header unlikely.
  const std::string key("tiles\0tiledesc\0", 15);
  const size_t at = bytes.find(key);
  if (at == std::string::npos) return false;
  const size_t sizes = at + key.size() + 4;  // past the attribute's byte count
  // Writes both sizes with the lowest byte first, width before height. 8192 is 0x2000 and becomes
  // the bytes 00 20 00 00.
  for (int i = 0; i < 4; ++i) {
    bytes[sizes + i] = char((tileWidth >> (8 * i)) & 0xff);
    bytes[sizes + 4 + i] = char((tileHeight >> (8 * i)) & 0xff);
  }
  return EFITestWriteBytes(path, bytes.data(), bytes.size());
}

TEST_F(EFITiledReaderTest, AbsurdTileSizesFromTheFileAreRefused) {
  // In turn: over 67 million pixels a tile for an 8 x 8 picture, the largest signed 32-bit width,
  // and a width of zero. Each must be refused when the file is opened, which shows as the 32 x 32
  // default tile size and a null file name.
  const uint32_t sizes[][2] = {{1u << 13, 1u << 13}, {0x7fffffffu, 4}, {0, 4}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size[0]);
    const std::string path = folder.File("absurd.exr");
    ASSERT_TRUE(WriteWithTileSize(path, size[0], size[1]));
    std::unique_ptr<EFITiledReader> reader = Open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(nullptr, reader->FileName());
    EXPECT_EQ(32u, reader->TileWidth());
    std::unique_ptr<EFIMemoryBitmap32> tile(EFIMemoryBitmap32::Create(32, 32));
    EXPECT_EQ(EFITiledEXRReader::kNoFile, reader->ReadTile(0, 0, *tile, nullptr, nullptr));
  }
}

// Two tile files of their own (tiles of 8 and of 4, one with an extra depth
// channel) cut short at every length, with one tile's offset sent past the
// end of the file, and with a level mode that asks for levels the file does
// not hold: the reader either has no file, or each tile reads as written or
// is refused; nothing crashes, hangs or asks for a large block.
TEST_F(EFITiledReaderTest, FilesCutShortOrPointingPastTheirEndAreRefusedTileByTile) {
  // Neither picture is a whole number of tiles in both directions: 20 x 12 in tiles of 8 gives 3 x
  // 2, and 13 x 9 in tiles of 4 gives 4 x 3. Partial edge tiles are therefore part of each run.
  struct Case {
    const char* name;
    unsigned W, H, T;
    bool depth;
  } const cases[] = {{"sky.exr", 20, 12, 8, false}, {"rock.exr", 13, 9, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(c.name);
    std::vector<EFIChannel> channels = {EFIChannel("depth", EFIChannel::kFloat)};
    if (c.depth) {
      std::unique_ptr<EFITiledWriter> w(EFITiledWriter::CreateWriter("exr", path.c_str(), c.W, c.H, c.T, c.T, true,
                                                                     1.0f, &channels, 0, 0, 0, 0));
      ASSERT_TRUE(w);
      std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(c.T, c.T));
      std::vector<float> depth(c.T * c.T);
      for (unsigned ty = 0; ty < w->NumYTiles(); ++ty)
        for (unsigned tx = 0; tx < w->NumXTiles(); ++tx) {
          for (unsigned y = 0; y < c.T; ++y) {
            float* row = reinterpret_cast<float*>(tile->ScanLine(y));
            for (unsigned x = 0; x < c.T; ++x) {
              Colour(tx * c.T + x, ty * c.T + y, row + 4 * x);
              // Encodes the picture position in the value: (5, 2) gives 100 + 5 + 2000 = 2105. A
              // tile read from the wrong place cannot match, and the whole numbers are exact in
              // float.
              depth[y * c.T + x] = float(100 + tx * c.T + x + 1000 * (ty * c.T + y));
            }
          }
          std::vector<void*> buffers = {depth.data()};
          w->WriteTile(tx, ty, *tile, &buffers);
        }
    } else {
      WriteFile(path, c.W, c.H, c.T, 1.0f);
    }
    const std::string whole = testsupport::ReadBytes(path);
    ASSERT_GT(whole.size(), 100u);

    // Reads every tile; a tile read as a success must hold its own pixels.
    auto readAll = [&](const std::string& file, size_t length) {
      testsupport::AllocationWatch watch;
      std::unique_ptr<EFITiledReader> reader = Open(file);
      // Fewer than four bytes cannot hold the magic number, so no reader is made. From four bytes
      // on there must be one, with or without a file.
      if (length < 4) {
        EXPECT_FALSE(reader) << length;
        return 0u;
      }
      if (!reader) {
        ADD_FAILURE() << "a file with the magic number gets a reader: " << length;
        return 0u;
      }
      unsigned read = 0;
      if (reader->FileName() == nullptr) {
        std::unique_ptr<EFIMemoryBitmap32> tile(EFIMemoryBitmap32::Create(32, 32));
        EXPECT_EQ(EFITiledEXRReader::kNoFile, reader->ReadTile(0, 0, *tile, nullptr, nullptr)) << length;
        return 0u;
      }
      // Cutting or patching elsewhere leaves the tile size and data window as they were, so a
      // reader that did open the file must report them unchanged.
      EXPECT_EQ(c.T, reader->TileWidth()) << length;
      EXPECT_EQ(c.W, reader->Width()) << length;
      std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(c.T, c.T));
      std::vector<float> depth(c.T * c.T, -1.0f);
      std::vector<void*> buffers = {depth.data()};
      for (unsigned ty = 0; ty < reader->NumYTiles(); ++ty)
        for (unsigned tx = 0; tx < reader->NumXTiles(); ++tx) {
          const int result =
              reader->ReadTile(tx, ty, *tile, c.depth ? &channels : nullptr, c.depth ? &buffers : nullptr);
          if (result != 0) {
            EXPECT_EQ(EFITiledEXRReader::kReadFailed, result) << length;
            continue;
          }
          ++read;
          // The limits stop at the picture's edge as well as the tile's, since pixels past the
          // edge are undefined. In the 13-wide picture, tile column 3 is checked at x = 12 alone.
          for (unsigned y = 0; y < c.T && ty * c.T + y < c.H; ++y) {
            const float* row = reinterpret_cast<const float*>(tile->ScanLine(y));
            for (unsigned x = 0; x < c.T && tx * c.T + x < c.W; ++x) {
              float expect[4];
              Colour(tx * c.T + x, ty * c.T + y, expect);
              for (unsigned k = 0; k < 4; ++k)
                if (std::fabs(expect[k] - row[4 * x + k]) > Tolerance(expect[k])) {
                  ADD_FAILURE() << "cut at " << length << ": tile " << tx << "," << ty << " read another picture";
                  return read;
                }
              // Compared exactly, unlike the colours: the channel is stored as full floats.
              if (c.depth && depth[y * c.T + x] != float(100 + tx * c.T + x + 1000 * (ty * c.T + y))) {
                ADD_FAILURE() << "cut at " << length << ": tile " << tx << "," << ty << " depth " << depth[y * c.T + x];
                return read;
              }
            }
          }
        }
      // No single block above 4 MiB is accepted, far more than these small pictures need, whatever
      // sizes a damaged file suggests.
      EXPECT_NO_BLOCK_OVER(watch, 1 << 22);
      return read;
    };

    // Shortened copies go under another name, so the intact file stays available for the full read
    // after the loop.
    const std::string cut = folder.File(std::string("cut_") + c.name);
    for (size_t length = 0; length < whole.size(); ++length) {
      ASSERT_TRUE(EFITestWriteBytes(cut, whole.data(), length));
      readAll(cut, length);
      if (HasFatalFailure()) return;
    }
    // Both divisions round up, giving 6 and 12 tiles. The number also fixes the length of the
    // offset table below, at 8 bytes a tile.
    const unsigned tiles = ((c.W + c.T - 1) / c.T) * ((c.H + c.T - 1) / c.T);
    EXPECT_EQ(tiles, readAll(path, whole.size()));

    // The offset table is the first run of offsets that all lie in the file
    // past it; each entry in turn is sent past the end, and to a negative
    // offset.
    const std::string key("tiles\0tiledesc\0", 15);
    ASSERT_NE(std::string::npos, whole.find(key));
    size_t table = whole.size();
    // Moves on one byte at a time, because header attributes have varying lengths and the table
    // need not be aligned. The loop condition keeps all 8 * tiles bytes inside the file.
    for (size_t at = whole.find(key); at + 8 * tiles < whole.size(); ++at) {
      bool plausible = true;
      for (unsigned i = 0; i < tiles && plausible; ++i) {
        uint64_t offset = 0;
        // Copied instead of read through a pointer, since the position may not be aligned for a
        // 64-bit integer.
        std::memcpy(&offset, whole.data() + at + 8 * i, 8);
        // A real entry points behind the table itself and in front of the end of the file. One
        // entry that does not rules out the position.
        plausible = offset >= at + 8 * tiles && offset < whole.size();
      }
      if (plausible) {
        table = at;
        break;
      }
    }
    ASSERT_LT(table, whole.size());
    // The values are the first offset past the data, one a little further, a very large one, and
    // all bits set, which is -1 when read as signed.
    for (const uint64_t bad : {uint64_t(whole.size()), uint64_t(whole.size()) + 12345, uint64_t(1) << 62,
                               ~uint64_t(0)}) {
      for (unsigned i = 0; i < tiles; ++i) {
        SCOPED_TRACE(std::to_string(i) + " to " + std::to_string(bad));
        // Each round starts from the intact bytes, so exactly one entry is wrong at a time and
        // exactly one tile may be lost.
        std::string bytes = whole;
        std::memcpy(&bytes[table + 8 * i], &bad, 8);
        const std::string moved = folder.File(std::string("moved_") + c.name);
        ASSERT_TRUE(EFITestWriteBytes(moved, bytes.data(), bytes.size()));
        const unsigned read = readAll(moved, bytes.size());
        EXPECT_EQ(tiles - 1, read) << "the other tiles still read";
      }
    }

    // Levels the file does not hold: a level mode (mip-mapped, rip-mapped,
    // past the known ones) whose offset table would be longer than the one
    // stored, read as offsets from the tiles' bytes.
    for (const char mode : {char(1), char(2), char(3), char(0x7f)}) {
      SCOPED_TRACE("level mode " + std::to_string(int(mode)));
      std::string bytes = whole;
      // Past the key come the 4-byte count and two 4-byte tile sizes; the mode is the single byte
      // after them.
      bytes[whole.find(key) + key.size() + 4 + 8] = mode;
      const std::string levels = folder.File(std::string("levels_") + c.name);
      ASSERT_TRUE(EFITestWriteBytes(levels, bytes.data(), bytes.size()));
      // The number of tiles read is not checked, since refusing the whole file or single tiles are
      // both acceptable. readAll still fails the test if a tile reported as read holds other
      // pixels.
      readAll(levels, bytes.size());
    }
  }
}

}  // namespace
