// PSD files: the single-picture layout byte by byte, PackBits rows, and
// layered files parsed back record by record, their channel data decoded.

#include "EFIPsdWriter.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EFIMemoryBitmap.h"
#include "EFITestFolder.h"
#include "FullFolder.h"

namespace {

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {});
}

// A big-endian reader over a file's bytes; reading past the end fails the
// test through vector::at.
struct Reader {
  const std::vector<unsigned char>& d;
  size_t at = 0;
  unsigned U8() { return d.at(at++); }
  unsigned U16() {
    const unsigned hi = U8();
    return hi << 8 | U8();
  }
  uint32_t U32() {
    const uint32_t hi = U16();
    return hi << 16 | U16();
  }
  std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(U8());
    return s;
  }
};

// Decodes one channel's data (compression word, then raw or PackBits rows).
std::vector<unsigned char> Channel(Reader& r, unsigned width, unsigned height) {
  std::vector<unsigned char> out;
  const unsigned compression = r.U16();
  if (compression == 0) {
    for (size_t i = 0; i < size_t(width) * height; ++i) out.push_back(static_cast<unsigned char>(r.U8()));
    return out;
  }
  EXPECT_EQ(1u, compression);
  std::vector<unsigned> counts;
  for (unsigned y = 0; y < height; ++y) counts.push_back(r.U16());
  for (unsigned y = 0; y < height; ++y) {
    const size_t end = r.at + counts[y];
    while (r.at < end) {
      const int n = static_cast<signed char>(r.U8());
      if (n >= 0) {
        for (int i = 0; i <= n; ++i) out.push_back(static_cast<unsigned char>(r.U8()));
      } else {
        const unsigned char v = static_cast<unsigned char>(r.U8());
        for (int i = 0; i < 1 - n; ++i) out.push_back(v);
      }
    }
    EXPECT_EQ(size_t(width) * (y + 1), out.size()) << "row " << y;
  }
  return out;
}

// A 32-bit picture (bytes blue, green, red, alpha) filled by a function.
template <typename F>
std::unique_ptr<EFIMemoryBitmap32> Picture(unsigned width, unsigned height, F pixel) {
  std::unique_ptr<EFIMemoryBitmap32> image(EFIMemoryBitmap32::Create(width, height));
  for (unsigned y = 0; y < height; ++y) {
    unsigned char* row = reinterpret_cast<unsigned char*>(image->ScanLine32(y));
    for (unsigned x = 0; x < width; ++x) {
      const std::vector<unsigned char> rgba = pixel(x, y);
      row[4 * x] = rgba[2];
      row[4 * x + 1] = rgba[1];
      row[4 * x + 2] = rgba[0];
      row[4 * x + 3] = rgba[3];
    }
  }
  return image;
}

TEST(EFIPsdWriter, PackBitsRows) {
  const std::vector<unsigned char> equal(130, 9);
  const struct {
    std::vector<unsigned char> row;
    std::vector<unsigned char> packed;
  } cases[] = {{equal, {0x81, 9, 0xFF, 9}},
               {{1, 2, 3}, {0x01, 1, 2, 0x00, 3}},
               {{1, 2, 2}, {0x00, 1, 0xFF, 2}},
               {{5}, {0x00, 5}},
               {{}, {}}};
  for (const auto& c : cases) {
    std::vector<unsigned char> out(2 * c.row.size() + 2);
    out.resize(EFIPackBitsRow(c.row.data(), c.row.size(), out.data()));
    EXPECT_EQ(c.packed, out) << c.row.size();
  }
}

TEST(EFIPsdWriter, SinglePictureLayout) {
  EFITestFolder folder("dravo_psd");
  auto image = Picture(2, 2, [](unsigned x, unsigned y) {
    return std::vector<unsigned char>{static_cast<unsigned char>(10 + x), static_cast<unsigned char>(20 + y), 30,
                                      static_cast<unsigned char>(200 + x + 2 * y)};
  });
  EFIPsdWriter writer;
  writer.mImage = image.get();
  const std::string path = folder.File("flat.psd");
  ASSERT_TRUE(writer.WriteFile(path.c_str()));
  const std::vector<unsigned char> d = ReadAll(path);
  Reader r{d};
  EXPECT_EQ("8BPS", r.Text(4));
  EXPECT_EQ(1u, r.U16());
  EXPECT_EQ(0u, r.U32());
  EXPECT_EQ(0u, r.U16());
  EXPECT_EQ(4u, r.U16());
  EXPECT_EQ(2u, r.U32());
  EXPECT_EQ(2u, r.U32());
  EXPECT_EQ(8u, r.U16());
  EXPECT_EQ(3u, r.U16());
  EXPECT_EQ(0u, r.U32());
  EXPECT_EQ(46u, r.U32());
  EXPECT_EQ("8BIM", r.Text(4));
  EXPECT_EQ(1006u, r.U16());
  r.at = 46;
  EXPECT_EQ(5u, r.U8());
  EXPECT_EQ("Alpha", r.Text(5));
  EXPECT_EQ("8BIM", r.Text(4));
  EXPECT_EQ(1005u, r.U16());
  r.at = 64;
  EXPECT_EQ(72u * 65536, r.U32());
  r.at = 72;
  EXPECT_EQ(72u * 65536, r.U32());
  r.at = 80;
  EXPECT_EQ(0u, r.U32()) << "no layers";
  // 2 x 2 planes never pack smaller: raw planes red, green, blue, alpha.
  EXPECT_EQ(0u, r.U16());
  EXPECT_EQ((std::vector<unsigned char>{10, 11, 10, 11}), std::vector<unsigned char>(d.begin() + 86, d.begin() + 90));
  EXPECT_EQ((std::vector<unsigned char>{20, 20, 21, 21}), std::vector<unsigned char>(d.begin() + 90, d.begin() + 94));
  EXPECT_EQ((std::vector<unsigned char>{200, 201, 202, 203}),
            std::vector<unsigned char>(d.begin() + 98, d.begin() + 102));
  EXPECT_EQ(102u, d.size());
}

TEST(EFIPsdWriter, LayeredFileParsesBack) {
  EFITestFolder folder("dravo_psd");
  // A picture with long runs (packed) and one of noise (raw), of different
  // sizes, both fully transparent in places.
  auto background = Picture(40, 6, [](unsigned x, unsigned y) {
    return std::vector<unsigned char>{static_cast<unsigned char>(x < 20 ? 255 : 0), 0, static_cast<unsigned char>(y),
                                      0};
  });
  auto pass = Picture(7, 9, [](unsigned x, unsigned y) {
    const unsigned v = (x * 37 + y * 101) * 2654435761u >> 24;
    return std::vector<unsigned char>{static_cast<unsigned char>(v), static_cast<unsigned char>(v * 3),
                                      static_cast<unsigned char>(v * 7), static_cast<unsigned char>(v * 11)};
  });
  EFIPsdWriter writer;
  writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(background.get(), "Background", true));
  writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(pass.get(), "Pass", false));
  writer.SetResolution(300, 150);
  const EFIRect enclosure = writer.GetEnclosure();
  EXPECT_EQ(9u, enclosure.bottom);
  EXPECT_EQ(40u, enclosure.right);
  const std::string path = folder.File("layers.psd");
  ASSERT_TRUE(writer.WriteFile(path.c_str()));

  const std::vector<unsigned char> d = ReadAll(path);
  Reader r{d};
  r.at = 12;
  EXPECT_EQ(4u, r.U16());
  EXPECT_EQ(9u, r.U32());
  EXPECT_EQ(40u, r.U32());
  r.at = 64;
  EXPECT_EQ(300u * 65536, r.U32());
  r.at = 72;
  EXPECT_EQ(150u * 65536, r.U32());
  r.at = 80;
  const uint32_t sectionLength = r.U32();
  const size_t sectionEnd = r.at + sectionLength;
  const uint32_t infoLength = r.U32();
  EXPECT_EQ(sectionEnd, r.at + infoLength);
  EXPECT_EQ(0u, infoLength % 2);
  ASSERT_EQ(2u, r.U16());

  const struct {
    const char* name;
    unsigned flags, width, height, nameBytes;
    const EFIMemoryBitmap32* image;
  } expect[] = {{"Background", 0, 40, 6, 12, background.get()}, {"Pass", 2, 7, 9, 8, pass.get()}};
  std::vector<std::vector<uint32_t>> lengths(2);
  for (int i = 0; i < 2; ++i) {
    const auto& e = expect[i];
    EXPECT_EQ(0u, r.U32());
    EXPECT_EQ(0u, r.U32());
    EXPECT_EQ(e.height, r.U32());
    EXPECT_EQ(e.width, r.U32());
    ASSERT_EQ(4u, r.U16());
    const unsigned ids[4] = {0, 1, 2, 0xFFFF};
    for (unsigned id : ids) {
      EXPECT_EQ(id, r.U16()) << e.name;
      lengths[i].push_back(r.U32());
    }
    EXPECT_EQ("8BIMnorm", r.Text(8));
    EXPECT_EQ(255u, r.U8());
    EXPECT_EQ(0u, r.U8());
    EXPECT_EQ(e.flags, r.U8()) << e.name;
    EXPECT_EQ(0u, r.U8());
    EXPECT_EQ(8u + e.nameBytes, r.U32());
    EXPECT_EQ(0u, r.U32());
    EXPECT_EQ(0u, r.U32());
    const size_t nameAt = r.at;
    EXPECT_EQ(std::string(e.name).size(), r.U8());
    EXPECT_EQ(e.name, r.Text(std::string(e.name).size()));
    r.at = nameAt + e.nameBytes;
  }
  bool packedSome = false, rawSome = false;
  for (int i = 0; i < 2; ++i) {
    const auto& e = expect[i];
    EFIMemoryBitmap32* image = const_cast<EFIMemoryBitmap32*>(e.image);
    const int byteOf[4] = {2, 1, 0, 3};  // red, green, blue, alpha in blue-green-red-alpha pixels
    for (int c = 0; c < 4; ++c) {
      const size_t start = r.at;
      (d.at(r.at + 1) == 1 ? packedSome : rawSome) = true;
      const std::vector<unsigned char> plane = Channel(r, e.width, e.height);
      EXPECT_EQ(lengths[i][c], r.at - start) << e.name << " channel " << c << ": the record's length";
      for (unsigned y = 0; y < e.height; ++y)
        for (unsigned x = 0; x < e.width; ++x)
          ASSERT_EQ(reinterpret_cast<unsigned char*>(image->ScanLine32(y))[4 * x + byteOf[c]],
                    plane.at(y * e.width + x))
              << e.name << " channel " << c << " at " << x << "," << y;
    }
  }
  EXPECT_TRUE(packedSome);
  EXPECT_TRUE(rawSome);
  r.at = sectionEnd;
  // The merged picture: black, opaque, the enclosure's size.
  const unsigned compression = r.U16();
  ASSERT_EQ(1u, compression);
  std::vector<unsigned> counts;
  for (int i = 0; i < 4 * 9; ++i) counts.push_back(r.U16());
  for (int c = 0; c < 4; ++c) {
    std::vector<unsigned char> plane;
    for (int y = 0; y < 9; ++y) {
      const size_t end = r.at + counts[c * 9 + y];
      while (r.at < end) {
        const int n = static_cast<signed char>(r.U8());
        const unsigned char v = static_cast<unsigned char>(r.U8());
        ASSERT_LT(n, 0) << "a constant row is one run";
        plane.insert(plane.end(), 1 - n, v);
      }
    }
    EXPECT_EQ(std::vector<unsigned char>(40 * 9, c == 3 ? 255 : 0), plane) << "channel " << c;
  }
  EXPECT_EQ(d.size(), r.at);

  // An independent reader takes the file: its composite is the black canvas.
  FIBITMAP* loaded = FreeImage_Load(FIF_PSD, path.c_str(), 0);
  ASSERT_NE(nullptr, loaded);
  EXPECT_EQ(40u, FreeImage_GetWidth(loaded));
  EXPECT_EQ(9u, FreeImage_GetHeight(loaded));
  RGBQUAD colour;
  ASSERT_TRUE(FreeImage_GetPixelColor(loaded, 3, 3, &colour));
  EXPECT_EQ(0, colour.rgbRed + colour.rgbGreen + colour.rgbBlue);
  FreeImage_Unload(loaded);
}

// A layer name longer than the file's 255 bytes is cut at a character's
// start, so a name in UTF-8 never ends inside a character; shorter names and
// names cut between characters are kept byte for byte. A name set on the
// record directly is cut the same way when written.
TEST(EFIPsdWriter, LongLayerNamesAreCutBetweenCharacters) {
  EFITestFolder folder("dravo_psd");
  auto image = Picture(2, 2, [](unsigned, unsigned) { return std::vector<unsigned char>{9, 8, 7, 255}; });
  const std::string e2 = "\xc3\xa9";        // a two-byte character
  const std::string e3 = "\xe2\x82\xac";    // a three-byte one
  const std::string e4 = "\xf0\x9f\x8e\xa8";  // a four-byte one
  const struct {
    const char* what;
    std::string name;
    size_t kept;
  } cases[] = {
      {"two bytes across the cut", std::string(254, 'a') + e2 + "tail", 254},
      {"three bytes across the cut", std::string(253, 'b') + e3 + "tail", 253},
      {"four bytes across the cut", std::string(253, 'c') + e4 + "tail", 253},
      {"a character ending at the cut", std::string(253, 'd') + e2 + "tail", 255},
      {"exactly 255 bytes", std::string(252, 'e') + e3, 255},
      {"short", "Pass " + e2, 7},
  };
  for (const auto& c : cases) {
    for (bool direct : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (direct ? ", set directly" : ""));
      EFIPsdWriter writer;
      EFIPsdWriter::OffscreenLayer layer(image.get(), direct ? "" : c.name.c_str(), true);
      if (direct) layer.mName = c.name;
      writer.mLayers.Append(layer);
      const std::string path = folder.File("names.psd");
      ASSERT_TRUE(writer.WriteFile(path.c_str()));
      const std::vector<unsigned char> d = ReadAll(path);
      // Header, resources, section and information lengths, layer count,
      // rectangle, channel count and four channel entries, blend record,
      // then the extra, mask and blending-range lengths.
      Reader r{d};
      r.at = 80 + 4 + 4 + 2 + 16 + 2 + 4 * 6 + 12 + 4 + 4 + 4;
      ASSERT_EQ(c.kept, r.U8());
      EXPECT_EQ(c.name.substr(0, c.kept), r.Text(c.kept));
    }
  }
}

TEST(EFIPsdWriter, RefusesWhatItCannotWrite) {
  EFITestFolder folder("dravo_psd");
  EFIPsdWriter empty;
  EXPECT_FALSE(empty.WriteFile(folder.File("none.psd").c_str())) << "nothing to write";
  auto image = Picture(1, 1, [](unsigned, unsigned) { return std::vector<unsigned char>{1, 2, 3, 4}; });
  EFIPsdWriter writer;
  writer.mImage = image.get();
  EXPECT_FALSE(writer.WriteFile(nullptr));
  EXPECT_FALSE(writer.WriteFile(folder.File("missing/x.psd").c_str()));
  EXPECT_FALSE(PathExists(folder.File("missing")));
}

// The layer count is a signed 16-bit number in the file: 32,767 layers are
// written and read back as that many; one more is refused and nothing is
// written (it would read as a negative count, and 65,536 as none).
TEST(EFIPsdWriter, LayerCountsBeyondTheFormatAreRefused) {
  EFITestFolder folder("dravo_psd");
  auto dot = Picture(1, 1, [](unsigned, unsigned) { return std::vector<unsigned char>{9, 8, 7, 255}; });
  for (const size_t count : {size_t(32767), size_t(32768), size_t(65536)}) {
    SCOPED_TRACE(count);
    EFIPsdWriter writer;
    // Filled in place: appending one by one copies the list at every growth.
    ASSERT_TRUE(writer.mLayers.Resize(static_cast<long>(count), false));
    for (size_t i = 0; i < count; ++i) writer.mLayers.fItems[i] = EFIPsdWriter::OffscreenLayer(dot.get(), "L", true);
    writer.mLayers.fCount = static_cast<long>(count);
    const std::string path = folder.File("many.psd");
    const bool fits = count <= kEFIPsdMaxLayers;
    EXPECT_EQ(fits, writer.WriteFile(path.c_str()));
    EXPECT_EQ(fits, PathExists(path));
    if (!fits) continue;
    const std::vector<unsigned char> d = ReadAll(path);
    Reader r{d};
    r.at = 88;  // past the header, the resources and both section lengths
    EXPECT_EQ(count, r.U16());
    std::remove(path.c_str());
  }
}

// The layer section's length is a 32-bit field: a section longer than it
// holds (past 4 GB, here a lowered limit) is refused and nothing is written,
// where its length would otherwise wrap and leave a file no reader follows;
// a section of just the limit is written.
TEST(EFIPsdWriter, LayerSectionsPastTheirLengthFieldAreRefused) {
  EFITestFolder folder("dravo_psd");
  // Noise packs no smaller than it is, so the section is the planes' size.
  auto noise = [](unsigned x, unsigned y) {
    const unsigned v = (x * 2654435761u) ^ (y * 40503u);
    return std::vector<unsigned char>{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                      static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  };
  auto ink = Picture(40, 30, noise);
  auto glow = Picture(30, 40, noise);
  auto write = [&](const std::string& path) {
    EFIPsdWriter writer;
    writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(ink.get(), "Ink", true));
    writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(glow.get(), "Glow", false));
    return writer.WriteFile(path.c_str());
  };
  const std::string whole = folder.File("whole.psd");
  ASSERT_TRUE(write(whole));
  const std::vector<unsigned char> d = ReadAll(whole);
  Reader r{d};
  r.at = 80;
  const uint32_t section = r.U32();
  EXPECT_GT(section, 2u * 4 * 40 * 30);

  const uint64_t saved = EFIPsdWriter::smMaxSectionBytes;
  for (const uint64_t limit : {uint64_t(section) - 1, uint64_t(section)}) {
    SCOPED_TRACE(limit);
    EFIPsdWriter::smMaxSectionBytes = limit;
    const std::string path = folder.File("limit.psd");
    std::remove(path.c_str());
    const bool fits = limit >= section;
    EXPECT_EQ(fits, write(path));
    EXPECT_EQ(fits, PathExists(path));
    if (fits) {
      EXPECT_EQ(d, ReadAll(path));
    }
  }
  EFIPsdWriter::smMaxSectionBytes = saved;
}

// The format holds pictures of at most 30,000 pixels each way (readers refuse
// a larger header): a larger single picture, or a layer that makes the
// canvas larger, is refused and nothing is written; 30,000 itself is a file
// that reads back.
TEST(EFIPsdWriter, PicturesBeyondTheFormatsSizeAreRefused) {
  EFITestFolder folder("dravo_psd");
  auto grey = [](unsigned x, unsigned) {
    return std::vector<unsigned char>{static_cast<unsigned char>(x), 50, 60, 255};
  };
  const struct {
    unsigned width, height;
    bool layered, written;
  } cases[] = {
      {30000, 2, false, true}, {30001, 2, false, false}, {2, 30001, false, false},
      {30000, 2, true, true},  {30001, 2, true, false},  {2, 30001, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.layered ? " layered" : ""));
    auto image = Picture(c.width, c.height, grey);
    auto small = Picture(3, 3, grey);
    EFIPsdWriter writer;
    if (c.layered) {
      writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(small.get(), "Background", true));
      writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(image.get(), "Pass", false));
    } else {
      writer.mImage = image.get();
    }
    const std::string path = folder.File("big.psd");
    std::remove(path.c_str());
    EXPECT_EQ(c.written, writer.WriteFile(path.c_str()));
    EXPECT_EQ(c.written, PathExists(path));
    if (!c.written) continue;
    FIBITMAP* loaded = FreeImage_Load(FIF_PSD, path.c_str(), 0);
    ASSERT_NE(nullptr, loaded);
    // A layered canvas encloses the 3 x 3 layer too.
    EXPECT_EQ(c.layered ? std::max(c.width, 3u) : c.width, FreeImage_GetWidth(loaded));
    EXPECT_EQ(c.layered ? std::max(c.height, 3u) : c.height, FreeImage_GetHeight(loaded));
    FreeImage_Unload(loaded);
  }
}

// What a reader finds in a layered file, taken apart without the writer's
// help: the header, every layer record, every layer's planes and the merged
// picture's planes.
struct ParsedLayer {
  uint32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<unsigned> ids;
  std::vector<uint32_t> lengths;
  std::string blend;
  unsigned opacity = 0, clipping = 0, flags = 0;
  std::string name;
  std::vector<std::vector<unsigned char>> planes;
};

struct ParsedPsd {
  unsigned channels = 0;
  uint32_t width = 0, height = 0;
  std::vector<ParsedLayer> layers;
  std::vector<std::vector<unsigned char>> merged;
};

ParsedPsd ParsePsd(const std::vector<unsigned char>& d) {
  ParsedPsd psd;
  Reader r{d};
  EXPECT_EQ("8BPS", r.Text(4));
  EXPECT_EQ(1u, r.U16());
  r.at += 6;
  psd.channels = r.U16();
  psd.height = r.U32();
  psd.width = r.U32();
  EXPECT_EQ(8u, r.U16());
  EXPECT_EQ(3u, r.U16());
  for (const char* skipped : {"colour mode data", "image resources"}) {
    const uint32_t length = r.U32();
    EXPECT_LE(r.at + length, d.size()) << skipped;
    r.at += length;
  }
  const uint32_t section = r.U32();
  const size_t sectionEnd = r.at + section;
  if (section > 0) {
    const uint32_t info = r.U32();
    const size_t infoEnd = r.at + info;
    const int count = static_cast<int16_t>(r.U16());
    for (int i = 0; i < (count < 0 ? -count : count); ++i) {
      ParsedLayer layer;
      layer.top = r.U32();
      layer.left = r.U32();
      layer.bottom = r.U32();
      layer.right = r.U32();
      const unsigned n = r.U16();
      for (unsigned k = 0; k < n; ++k) {
        layer.ids.push_back(r.U16());
        layer.lengths.push_back(r.U32());
      }
      layer.blend = r.Text(8);
      layer.opacity = r.U8();
      layer.clipping = r.U8();
      layer.flags = r.U8();
      r.U8();
      const uint32_t extra = r.U32();
      const size_t extraEnd = r.at + extra;
      for (const char* skipped : {"layer mask", "blending ranges"}) {
        const uint32_t length = r.U32();
        EXPECT_EQ(0u, length) << skipped;
        r.at += length;
      }
      const unsigned nameLength = r.U8();
      layer.name = r.Text(nameLength);
      r.at = extraEnd;
      psd.layers.push_back(layer);
    }
    for (ParsedLayer& layer : psd.layers) {
      for (uint32_t length : layer.lengths) {
        const size_t start = r.at;
        layer.planes.push_back(Channel(r, layer.right - layer.left, layer.bottom - layer.top));
        EXPECT_EQ(length, r.at - start) << layer.name << ": the record's channel length";
        r.at = start + length;
      }
    }
    EXPECT_LE(r.at, infoEnd);
    r.at = sectionEnd;
  }
  // Merged planes: one compression word for all of them.
  const unsigned compression = r.U16();
  const size_t n = size_t(psd.width) * psd.height;
  if (compression == 0) {
    for (unsigned c = 0; c < psd.channels; ++c) {
      psd.merged.emplace_back(d.begin() + r.at, d.begin() + r.at + n);
      r.at += n;
    }
  } else {
    EXPECT_EQ(1u, compression);
    std::vector<unsigned> counts;
    for (size_t i = 0; i < size_t(psd.channels) * psd.height; ++i) counts.push_back(r.U16());
    for (unsigned c = 0; c < psd.channels; ++c) {
      std::vector<unsigned char> plane;
      for (uint32_t y = 0; y < psd.height; ++y) {
        const size_t end = r.at + counts[c * psd.height + y];
        while (r.at < end) {
          const int k = static_cast<signed char>(r.U8());
          if (k >= 0) {
            for (int i = 0; i <= k; ++i) plane.push_back(static_cast<unsigned char>(r.U8()));
          } else {
            plane.insert(plane.end(), 1 - k, static_cast<unsigned char>(r.U8()));
          }
        }
      }
      psd.merged.push_back(plane);
    }
  }
  EXPECT_EQ(d.size(), r.at) << "nothing after the merged picture";
  return psd;
}

// Two layers of their own names and odd sizes, one with varying alpha and
// one opaque, taken apart by a reader of the test's own: each layer's
// bounds, name, blend record and planes are its own, and the merged picture
// is the opaque black canvas enclosing both.
TEST(EFIPsdWriter, TwoLayersOfOddSizesReadBackEachInItsPlace) {
  EFITestFolder folder("dravo_psd");
  auto shade = [](unsigned seed, bool alpha) {
    return [seed, alpha](unsigned x, unsigned y) {
      const unsigned v = (x * 131 + y * 71 + seed) * 2654435761u >> 20;
      return std::vector<unsigned char>{static_cast<unsigned char>(v), static_cast<unsigned char>(y + seed),
                                        static_cast<unsigned char>(x * 3 + seed),
                                        static_cast<unsigned char>(alpha ? v >> 4 : 255)};
    };
  };
  const struct {
    unsigned inkW, inkH, glowW, glowH;
  } cases[] = {{1, 1, 3, 1000}, {3, 1000, 1, 1}, {1000, 3, 3, 1000}, {1, 1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.inkW) + "x" + std::to_string(c.inkH) + " and " + std::to_string(c.glowW) + "x" +
                 std::to_string(c.glowH));
    auto ink = Picture(c.inkW, c.inkH, shade(7, true));
    auto glow = Picture(c.glowW, c.glowH, shade(90, false));
    const std::string inkName = "Ink \xc3\xa9t\xc3\xa9";  // outside ASCII
    EFIPsdWriter writer;
    writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(ink.get(), inkName.c_str(), false));
    writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(glow.get(), "Glow", true));
    const std::string path = folder.File("two.psd");
    ASSERT_TRUE(writer.WriteFile(path.c_str()));
    const ParsedPsd psd = ParsePsd(ReadAll(path));
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(4u, psd.channels);
    EXPECT_EQ(std::max(c.inkW, c.glowW), psd.width);
    EXPECT_EQ(std::max(c.inkH, c.glowH), psd.height);
    ASSERT_EQ(2u, psd.layers.size());
    const struct {
      const EFIMemoryBitmap32* image;
      std::string name;
      unsigned flags;
    } expect[] = {{ink.get(), inkName, 2}, {glow.get(), "Glow", 0}};
    for (int i = 0; i < 2; ++i) {
      const ParsedLayer& layer = psd.layers[i];
      EFIMemoryBitmap32* image = const_cast<EFIMemoryBitmap32*>(expect[i].image);
      SCOPED_TRACE(expect[i].name);
      EXPECT_EQ(expect[i].name, layer.name);
      EXPECT_EQ(0u, layer.top);
      EXPECT_EQ(0u, layer.left);
      EXPECT_EQ(image->Height(), layer.bottom);
      EXPECT_EQ(image->Width(), layer.right);
      EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 0xFFFF}), layer.ids);
      EXPECT_EQ("8BIMnorm", layer.blend);
      EXPECT_EQ(255u, layer.opacity);
      EXPECT_EQ(0u, layer.clipping);
      EXPECT_EQ(expect[i].flags, layer.flags);
      ASSERT_EQ(4u, layer.planes.size());
      const int byteOf[4] = {2, 1, 0, 3};  // red, green, blue, alpha in blue-green-red-alpha pixels
      for (int k = 0; k < 4; ++k) {
        std::vector<unsigned char> want;
        for (unsigned y = 0; y < image->Height(); ++y)
          for (unsigned x = 0; x < image->Width(); ++x)
            want.push_back(reinterpret_cast<unsigned char*>(image->ScanLine32(y))[4 * x + byteOf[k]]);
        EXPECT_EQ(want, layer.planes[k]) << "channel " << k;
      }
    }
    ASSERT_EQ(4u, psd.merged.size());
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(std::vector<unsigned char>(size_t(psd.width) * psd.height, k == 3 ? 255 : 0), psd.merged[k])
          << "merged channel " << k;
  }
}

// A disk that fills while the file is written: the write is a failure, the
// file that was there before is kept as it was and nothing half written is
// left beside it. Single pictures and layered files alike.
TEST(EFIPsdWriter, ADiskThatFillsIsAFailureAndKeepsTheOldFile) {
  EFITestFolder folder("dravo_psd");
  const std::string disk = folder.File("disk");
  testsupport::FullFolder full(disk, "64k", false);
  if (!full.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << full.Why();
  auto noise = [](unsigned x, unsigned y) {
    const unsigned v = (x * 2654435761u) ^ (y * 40503u);
    return std::vector<unsigned char>{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                      static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  };
  auto small = Picture(4, 4, noise);
  auto large = Picture(200, 150, noise);  // some 120 KB of planes on a disk of 64 KB
  const std::string path = disk + "/picture.psd";
  for (bool layered : {false, true}) {
    SCOPED_TRACE(layered ? "layered" : "single");
    EFIPsdWriter first;
    first.mImage = small.get();
    ASSERT_TRUE(first.WriteFile(path.c_str()));
    const std::vector<unsigned char> before = ReadAll(path);
    EFIPsdWriter writer;
    if (layered) {
      writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(large.get(), "Ink", true));
      writer.mLayers.Append(EFIPsdWriter::OffscreenLayer(large.get(), "Glow", true));
    } else {
      writer.mImage = large.get();
    }
    EXPECT_FALSE(writer.WriteFile(path.c_str()));
    EXPECT_EQ(before, ReadAll(path));
    std::vector<std::string> names;
    if (DIR* dir = opendir(disk.c_str())) {
      while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
      closedir(dir);
    }
    EXPECT_EQ(std::vector<std::string>{"picture.psd"}, names) << "nothing half written beside it";
  }
}

}  // namespace
