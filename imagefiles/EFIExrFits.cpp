#include "EFIExrFits.h"

#include <OpenEXR/openexr.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

namespace {

// One NUL-terminated name of at most limit bytes; false at the end of the
// file or for a longer name.
bool ReadName(FILE* file, std::string& name, size_t limit) {
  name.clear();
  for (;;) {
    const int c = std::fgetc(file);
    if (c == EOF) return false;
    if (c == 0) return true;
    if (name.size() >= limit) return false;
    name.push_back(char(c));
  }
}

uint32_t LittleEndian(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The value size of the attribute types whose reader takes a fixed number
// of bytes whatever the size field says; 0 for the others.
int32_t FixedValueSize(const std::string& type) {
  static const struct {
    const char* type;
    int32_t size;
  } kSizes[] = {{"box2i", 16},      {"box2f", 16},   {"chromaticities", 32}, {"compression", 1},
                {"deepImageState", 1}, {"double", 8}, {"envmap", 1},          {"float", 4},
                {"int", 4},         {"keycode", 28}, {"lineOrder", 1},       {"m33f", 36},
                {"m33d", 72},       {"m44f", 64},    {"m44d", 128},          {"rational", 8},
                {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},             {"v2f", 8},
                {"v2d", 16},        {"v3i", 12},     {"v3f", 12},            {"v3d", 24}};
  for (const auto& entry : kSizes)
    if (type == entry.type) return entry.size;
  return 0;
}

// Whether the library's reader of a variable-length value takes exactly the
// value's bytes: a channel list ends with its terminating empty name, a
// preview's pixels fill it, a string vector's strings fill it, and a float
// vector holds whole floats. A reader that stopped short or ran on would
// read the rest of the header differently from this walk.
bool VariableValueIsWhole(const std::string& type, const std::string& value, size_t nameLimit) {
  const size_t size = value.size();
  if (type == "chlist") {
    size_t at = 0;
    for (;;) {
      const size_t end = value.find('\0', at);
      if (end == std::string::npos || end - at > nameLimit) return false;
      if (end == at) return end + 1 == size;
      at = end + 1 + 16;  // pixel type, linear flag, reserved, sampling
      if (at > size) return false;
    }
  }
  if (type == "preview") {
    if (size < 8) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    return uint64_t(LittleEndian(bytes)) * LittleEndian(bytes + 4) * 4 == size - 8;
  }
  if (type == "stringvector") {
    size_t at = 0;
    while (at < size) {
      if (size - at < 4) return false;
      const int32_t length = int32_t(LittleEndian(reinterpret_cast<const unsigned char*>(value.data()) + at));
      if (length < 0 || size_t(length) > size - at - 4) return false;
      at += 4 + size_t(length);
    }
    return true;
  }
  if (type == "floatvector") return size % 4 == 0;
  return true;
}

// What the walk saw of the first header's layout, to be compared with what
// the library's header-only reader makes of it.
struct ExrLayout {
  bool hasWindow = false;
  int32_t window[4] = {};  // min x, min y, max x, max y
  bool hasTiles = false;
  uint32_t tileSize[2] = {};
  unsigned tileMode = 0;  // level mode in the low four bits, rounding above
  int channels = -1;
  int compression = -1;
  long tableAt = -1;  // where the chunk offsets start, past the headers
  bool multiPart = false;
};

int32_t LittleEndianInt(const char* p) { return int32_t(LittleEndian(reinterpret_cast<const unsigned char*>(p))); }

// Notes what the first header says about the layout.
void NoteLayout(const std::string& name, const std::string& type, const std::string& value, ExrLayout& layout) {
  if (name == "dataWindow" && type == "box2i" && value.size() == 16) {
    layout.hasWindow = true;
    for (int i = 0; i < 4; ++i) layout.window[i] = LittleEndianInt(value.data() + 4 * i);
  } else if (name == "tiles" && type == "tiledesc" && value.size() == 9) {
    layout.hasTiles = true;
    layout.tileSize[0] = uint32_t(LittleEndianInt(value.data()));
    layout.tileSize[1] = uint32_t(LittleEndianInt(value.data() + 4));
    layout.tileMode = static_cast<unsigned char>(value[8]);
  } else if (name == "compression" && type == "compression" && value.size() == 1) {
    layout.compression = static_cast<unsigned char>(value[0]);
  } else if (name == "channels" && type == "chlist") {
    layout.channels = 0;
    for (size_t at = 0; at < value.size() && value[at] != '\0'; at = value.find('\0', at) + 1 + 16)
      ++layout.channels;
  }
}

// Walks the headers (name, type, size, value) as the library reads them and
// checks that each value lies inside the file and is read whole. A name may
// stand once in a header: readers differ on which copy of a repeated one
// holds.
bool AttributesFitFile(const char* fileName, uint64_t fileSize, ExrLayout& layout) {
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return false;
  bool fits = false;
  unsigned char word[8];
  if (std::fread(word, 1, 8, file) == 8) {
    const uint32_t flags = LittleEndian(word + 4);
    const size_t nameLimit = (flags & 0x400) ? 255 : 31;  // long names
    const bool multiPart = (flags & 0x1000) != 0;
    std::string name, type, value;
    std::set<std::string> names;
    bool headerEmpty = true;
    bool firstHeader = true;
    for (;;) {
      if (!ReadName(file, name, nameLimit)) break;
      if (name.empty()) {
        // The end of one header; a multi-part file ends its headers with an
        // empty one.
        if (!multiPart || headerEmpty) {
          fits = true;
          layout.tableAt = std::ftell(file);
          layout.multiPart = multiPart;
          break;
        }
        headerEmpty = true;
        firstHeader = false;
        names.clear();
        continue;
      }
      headerEmpty = false;
      if (!names.insert(name).second) break;
      unsigned char size[4];
      if (!ReadName(file, type, nameLimit) || std::fread(size, 1, 4, file) != 4) break;
      const int32_t length = int32_t(LittleEndian(size));
      const long at = std::ftell(file);
      if (length < 0 || at < 0 || uint64_t(at) + uint64_t(length) > fileSize) break;
      const int32_t fixed = FixedValueSize(type);
      if (fixed != 0 && length != fixed) break;
      const bool layoutValue = firstHeader && (type == "box2i" || type == "tiledesc" || type == "compression");
      if (layoutValue || type == "chlist" || type == "preview" || type == "stringvector" || type == "floatvector") {
        value.resize(size_t(length));
        if (length > 0 && std::fread(&value[0], 1, value.size(), file) != value.size()) break;
        if (!VariableValueIsWhole(type, value, nameLimit)) break;
        if (firstHeader) NoteLayout(name, type, value, layout);
      } else if (std::fseek(file, at + length, SEEK_SET) != 0) {
        break;
      }
    }
  }
  std::fclose(file);
  return fits;
}

// Whether the header-only reader saw the layout the walk saw (the readers
// part ways on damaged headers; the sizes checked must be the ones the
// library will use).
bool SameLayout(exr_const_context_t context, exr_storage_t storage, const exr_attr_box2i_t& window,
                const exr_attr_chlist_t* channels, const ExrLayout& layout) {
  exr_compression_t compression;
  if (!layout.hasWindow || window.min.x != layout.window[0] || window.min.y != layout.window[1] ||
      window.max.x != layout.window[2] || window.max.y != layout.window[3] ||
      channels->num_channels != layout.channels ||
      exr_get_compression(context, 0, &compression) != EXR_ERR_SUCCESS || int(compression) != layout.compression)
    return false;
  if (storage != EXR_STORAGE_TILED) return true;
  uint32_t tileWidth = 0, tileHeight = 0;
  exr_tile_level_mode_t levels;
  exr_tile_round_mode_t rounding;
  return layout.hasTiles &&
         exr_get_tile_descriptor(context, 0, &tileWidth, &tileHeight, &levels, &rounding) == EXR_ERR_SUCCESS &&
         tileWidth == layout.tileSize[0] && tileHeight == layout.tileSize[1] &&
         unsigned(levels) == (layout.tileMode & 0xF) && unsigned(rounding) == (layout.tileMode >> 4);
}

// x / d rounded down, for d >= 1.
int64_t FloorDivide(int64_t x, int64_t d) { return x >= 0 ? x / d : -((-x + d - 1) / d); }

// The numbers from first to last (inclusive) that sampling divides.
int64_t Sampled(int64_t first, int64_t last, int32_t sampling) {
  if (sampling < 1 || last < first) return 0;
  return FloorDivide(last, sampling) - FloorDivide(first - 1, sampling);
}

// Whether every chunk of an uncompressed first part stores at least the
// bytes of its pixels. The library reads the bytes a chunk's leader says it
// stores into its chunk buffer and then copies a whole chunk's pixels out of
// it, so a chunk stored short gave the pixels past its end from whatever the
// buffer held before: memory never written, or another chunk's pixels. Each
// chunk's leader is read through the offset table, as the library reads it;
// a chunk that is missing, lies outside the file or whose leader names
// another chunk the library refuses when it is read. At most chunks leaders
// are read.
bool UncompressedChunksAreWhole(const char* fileName, exr_const_context_t context, exr_storage_t storage,
                                const exr_attr_box2i_t& window, const exr_attr_chlist_t& channels, int32_t chunks,
                                const ExrLayout& layout) {
  if (layout.tableAt < 0) return false;
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return false;
  // Whether chunk index, when its leader (after a part number in a
  // multi-part file) is the given words, stores fewer than bytes.
  auto storedShort = [&](int64_t index, const int32_t* words, int count, uint64_t bytes) {
    unsigned char at[8], leader[24];
    const int skip = layout.multiPart ? 4 : 0;
    const size_t length = size_t(skip + 4 * (count + 1));
    if (std::fseek(file, layout.tableAt + long(8 * index), SEEK_SET) != 0 || std::fread(at, 1, 8, file) != 8)
      return false;
    const uint64_t offset = uint64_t(LittleEndian(at)) | uint64_t(LittleEndian(at + 4)) << 32;
    if (offset == 0 || offset > uint64_t(std::numeric_limits<long>::max()) ||
        std::fseek(file, long(offset), SEEK_SET) != 0 || std::fread(leader, 1, length, file) != length)
      return false;
    const char* fields = reinterpret_cast<const char*>(leader) + skip;
    for (int k = 0; k < count; ++k)
      if (LittleEndianInt(fields + 4 * k) != words[k]) return false;
    const int32_t stored = LittleEndianInt(fields + 4 * count);
    return stored >= 0 && uint64_t(stored) < bytes;
  };
  bool sound = true;
  int64_t index = 0;
  if (storage != EXR_STORAGE_TILED) {
    int32_t lines = 0;
    if (exr_get_scanlines_per_chunk(context, 0, &lines) == EXR_ERR_SUCCESS && lines >= 1) {
      for (int64_t y = window.min.y; y <= window.max.y && index < chunks && sound; y += lines, ++index) {
        const int64_t last = std::min<int64_t>(y + lines - 1, window.max.y);
        uint64_t bytes = 0;
        for (int i = 0; i < channels.num_channels; ++i) {
          const exr_attr_chlist_entry_t& c = channels.entries[i];
          bytes += uint64_t(Sampled(window.min.x, window.max.x, c.x_sampling)) *
                   uint64_t(Sampled(y, last, c.y_sampling)) * (c.pixel_type == EXR_PIXEL_HALF ? 2 : 4);
        }
        const int32_t words[1] = {int32_t(y)};
        sound = !storedShort(index, words, 1, bytes);
      }
    }
    std::fclose(file);
    return sound;
  }
  uint64_t pixelBytes = 0;
  for (int i = 0; i < channels.num_channels; ++i)
    pixelBytes += channels.entries[i].pixel_type == EXR_PIXEL_HALF ? 2 : 4;
  uint32_t tileWidth = 0, tileHeight = 0;
  exr_tile_level_mode_t mode;
  exr_tile_round_mode_t rounding;
  int32_t levelsX = 0, levelsY = 0;
  if (exr_get_tile_descriptor(context, 0, &tileWidth, &tileHeight, &mode, &rounding) != EXR_ERR_SUCCESS ||
      exr_get_tile_levels(context, 0, &levelsX, &levelsY) != EXR_ERR_SUCCESS) {
    std::fclose(file);
    return true;
  }
  // The offset table lists the levels in this order, each level's tiles row
  // by row.
  for (int32_t ly = 0; ly < levelsY && index < chunks && sound; ++ly) {
    for (int32_t lx = 0; lx < levelsX && index < chunks && sound; ++lx) {
      if (mode == EXR_TILE_ONE_LEVEL ? lx + ly > 0 : mode == EXR_TILE_MIPMAP_LEVELS && lx != ly) continue;
      int32_t width = 0, height = 0, levelTileWidth = 0, levelTileHeight = 0;
      if (exr_get_level_sizes(context, 0, lx, ly, &width, &height) != EXR_ERR_SUCCESS ||
          exr_get_tile_sizes(context, 0, lx, ly, &levelTileWidth, &levelTileHeight) != EXR_ERR_SUCCESS ||
          levelTileWidth < 1 || levelTileHeight < 1) {
        // The table's order is lost with the level.
        std::fclose(file);
        return sound;
      }
      const int64_t across = (int64_t(width) + levelTileWidth - 1) / levelTileWidth;
      const int64_t down = (int64_t(height) + levelTileHeight - 1) / levelTileHeight;
      for (int64_t ty = 0; ty < down && index < chunks && sound; ++ty) {
        for (int64_t tx = 0; tx < across && index < chunks && sound; ++tx, ++index) {
          // A tile at the level's edge holds only the part inside it.
          const uint64_t w = uint64_t(std::min<int64_t>(levelTileWidth, width - tx * levelTileWidth));
          const uint64_t h = uint64_t(std::min<int64_t>(levelTileHeight, height - ty * levelTileHeight));
          const int32_t words[4] = {int32_t(tx), int32_t(ty), lx, ly};
          sound = !storedShort(index, words, 4, w * h * pixelBytes);
        }
      }
    }
  }
  std::fclose(file);
  return sound;
}

}  // namespace

bool EFIExrFitsFile(char const* fileName, bool tilesOnly) {
  struct stat info;
  if (fileName == nullptr || stat(fileName, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const uint64_t fileSize = uint64_t(info.st_size);
  ExrLayout layout;
  if (!AttributesFitFile(fileName, fileSize, layout)) return false;

  // The library's header-only reader allocates nothing by what it reads.
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = [](exr_const_context_t, exr_result_t, const char*) {};
  exr_context_t context = nullptr;
  if (exr_start_read(&context, fileName, &init) != EXR_ERR_SUCCESS) {
    exr_finish(&context);
    return false;
  }
  bool fits = false;
  exr_storage_t storage;
  const exr_attr_chlist_t* channels = nullptr;
  exr_attr_box2i_t window;
  int32_t chunks = 0;
  if (exr_get_storage(context, 0, &storage) == EXR_ERR_SUCCESS &&
      (storage == EXR_STORAGE_TILED || (!tilesOnly && storage == EXR_STORAGE_SCANLINE)) &&
      exr_get_channels(context, 0, &channels) == EXR_ERR_SUCCESS && channels != nullptr &&
      exr_get_data_window(context, 0, &window) == EXR_ERR_SUCCESS &&
      exr_get_chunk_count(context, 0, &chunks) == EXR_ERR_SUCCESS && chunks >= 0 &&
      uint64_t(chunks) * 8 <= fileSize && SameLayout(context, storage, window, channels, layout)) {
    uint64_t pixelBytes = 0;
    for (int i = 0; i < channels->num_channels; ++i)
      pixelBytes += channels->entries[i].pixel_type == EXR_PIXEL_HALF ? 2 : 4;
    const int64_t width = int64_t(window.max.x) - window.min.x + 1, height = int64_t(window.max.y) - window.min.y + 1;
    uint64_t chunkPixels = 0;
    bool tileFits = true;
    if (storage == EXR_STORAGE_TILED) {
      // SameLayout found the library's tile size to be the walk's.
      chunkPixels = uint64_t(layout.tileSize[0]) * layout.tileSize[1];
      // The picture's first level is its largest; the product saturates.
      uint64_t picturePixels = 0;
      if (width >= 1 && height >= 1)
        picturePixels = uint64_t(width) > std::numeric_limits<uint64_t>::max() / uint64_t(height)
                            ? std::numeric_limits<uint64_t>::max()
                            : uint64_t(width) * uint64_t(height);
      tileFits = chunkPixels <= kEFIMaxExrSpareTilePixels || chunkPixels <= picturePixels;
    } else {
      int32_t lines = 0;
      if (exr_get_scanlines_per_chunk(context, 0, &lines) == EXR_ERR_SUCCESS && lines > 0)
        chunkPixels = uint64_t(width) * uint64_t(lines);
    }
    fits = tileFits && chunkPixels >= 1 && chunkPixels <= kEFIMaxExrChunkBytes &&
           chunkPixels * pixelBytes <= kEFIMaxExrChunkBytes;
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    const uint64_t limit =
        fileSize > most / kEFIMaxPixelBytesPerFileByte ? most : fileSize * kEFIMaxPixelBytesPerFileByte;
    fits = fits && width >= 1 && height >= 1 && uint64_t(width) <= limit / uint64_t(height) &&
           uint64_t(width) * uint64_t(height) <= limit / (pixelBytes > 0 ? pixelBytes : 1);
    fits = fits && (layout.compression != EXR_COMPRESSION_NONE ||
                    UncompressedChunksAreWhole(fileName, context, storage, window, *channels, chunks, layout));
  }
  exr_finish(&context);
  return fits;
}

bool isOpenExrFile(char const* fileName) {
  if (fileName == nullptr) return false;
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return false;
  unsigned char magic[4] = {};
  const size_t n = std::fread(magic, 1, sizeof(magic), file);
  std::fclose(file);
  return n == sizeof(magic) && LittleEndian(magic) == 20000630u;
}
