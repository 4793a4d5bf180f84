#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EFImage.h"

#include <OpenEXR/ImfForward.h>

// One extra render channel of a tile file (depth, normals...), written and
// read beside red, green, blue and alpha. Per tile the caller hands one
// buffer of tile width x tile height elements, rows tile width elements
// apart; the kind says what one element is and which file channels it
// fills:
//   kFloat   one float                      -> name            (FLOAT)
//   kColor   three floats red, green, blue  -> name.R .G .B    (FLOAT)
//   kUInt    one unsigned 32-bit integer    -> name            (UINT)
//   kVector2 two floats x, y                -> name.X .Y       (FLOAT)
// A channel of any other kind is kept in lists but never declared, written
// or read.
struct EFIChannel {
  enum eKind : int32_t { kFloat = 0, kColor = 1, kUInt = 2, kVector2 = 3 };

  EFIChannel() : kind(kFloat) {}
  EFIChannel(char const* channelName, int32_t channelKind)
      : name(channelName != nullptr ? channelName : ""), kind(channelKind) {}

  std::string name;  // base name of the channel in the file
  int32_t kind;
};

// How one extra channel lies in its per-tile buffer and in the file.
struct EFIChannelLayout {
  unsigned components;    // file channels, 1 to 3
  char const* suffix[3];  // appended to the channel name ("" for one channel)
  unsigned offset[3];     // byte offset of each component inside an element
  unsigned elementBytes;  // bytes of one buffer element
  bool isUInt;            // UINT in the file rather than FLOAT
};

// The layout of kind; false for kinds that have no file channels.
bool EFIChannelLayoutOf(int32_t kind, EFIChannelLayout& layout);

// Largest tile (in pixels) a tile file may have. Render tiles are a few
// hundred pixels across at most; a larger tile size is a damaged file or a
// wrong argument, and it would size the per-tile buffers.
constexpr uint64_t kEFIMaxTilePixels = uint64_t(1) << 24;

// Writes a picture tile by tile, in any order, into one tiled file. Deleting
// the writer completes the file. The file takes its name only once it was
// written whole (a device excepted, which is written straight into): until
// then, and after a write that failed, the name holds what it held before.
class EFITiledWriter {
 public:
  // A new writer owned by the caller for the format "exr" (exactly), or null
  // for any other format or when the file cannot be created. channels may be
  // null; a crop window (left, top, right, bottom; inclusive) is written as
  // the display window when right > left and bottom > top.
  // When the file cannot be created and why is given, *why receives a text
  // naming the file and the reason.
  static EFITiledWriter* CreateWriter(char const* format, char const* fileName, unsigned width, unsigned height,
                                      unsigned tileWidth, unsigned tileHeight, bool compress, float gamma,
                                      std::vector<EFIChannel>* channels, unsigned left, unsigned top,
                                      unsigned right, unsigned bottom, std::string* why = nullptr);

  // Writes a copy of source into destination with an 8-bit preview of
  // previewWidth pixels across (truncated) in its header; true on success.
  static bool MakePreview(char const* source, char const* destination, float previewWidth);

  virtual ~EFITiledWriter() = 0;

  // Writes tile (tileX, tileY) of the grid from an image of exactly one
  // tile's size; buffers holds one buffer per extra channel, in the order of
  // the channel list given at creation.
  virtual void WriteTile(unsigned tileX, unsigned tileY, EFImage& tile, std::vector<void*>* buffers) = 0;
  virtual int64_t NumXTiles() const { return fTilesAcross; }
  virtual int64_t NumYTiles() const { return fTilesDown; }
  // The first failure to write the file ("cannot write <file>: <reason>",
  // or "cannot write tile (x, y) of <file>: <reason>" when the library
  // refused a tile), empty while every write went through. A writer that
  // failed once drops the tiles that follow.
  virtual std::string Failure() const { return std::string(); }
  // Completes the file (as deleting the writer would); false, with Failure()
  // set, when the file could not be written whole.
  virtual bool Finish() { return true; }

  EFITiledWriter(const EFITiledWriter&) = delete;
  EFITiledWriter& operator=(const EFITiledWriter&) = delete;

 protected:
  EFITiledWriter(char const* name, unsigned width, unsigned height, unsigned tileWidth, unsigned tileHeight);

  uint32_t fTileWidth;
  uint32_t fTileHeight;
  int64_t fTilesAcross;
  int64_t fTilesDown;
};

// The tiled OpenEXR render output: half-float "R", "G", "B", "A", the extra
// channels, the viewing gamma in "dravoGamma", single level, random tile
// order. Pixels are stored linear: 8-bit values are divided by 255, floats
// are stored as given.
class EFITiledEXRWriter : public EFITiledWriter {
 public:
  EFITiledEXRWriter(char const* fileName, unsigned width, unsigned height, unsigned tileWidth, unsigned tileHeight,
                    bool compress, float gamma, std::vector<EFIChannel>* channels, unsigned left, unsigned top,
                    unsigned right, unsigned bottom);
  ~EFITiledEXRWriter() override;

  // False when the file could not be created; such a writer ignores tiles.
  bool IsOpen() const { return fFile != nullptr; }
  std::string Failure() const override { return fFailure; }
  bool Finish() override;

  // Tiles of another size, tiles outside the grid and library failures are
  // dropped: that tile is missing from the file. The extra channels are
  // written only when buffers has one entry per channel.
  void WriteTile(unsigned tileX, unsigned tileY, EFImage& tile, std::vector<void*>* buffers) override;

  static bool MakePreview(char const* source, char const* destination, int previewWidth);

 private:
  void Close();
  // Records why the file could not be made and lets it go.
  void Fail(char const* fileName, char const* reason);
  // Records why tile (tileX, tileY) did not reach the file.
  void TileFailed(unsigned tileX, unsigned tileY, char const* reason);

  // The file's bytes go through this stream, which keeps the first write
  // error also where the library would not report it (closing the file).
  class FileStream;
  FileStream* fStream;              // owned; null when opening failed
  Imf::TiledOutputFile* fFile;      // owned; null when opening failed
  std::string fFailure;
  unsigned char* fTileBuffer;       // owned; tile pixels of 4 halves
  std::vector<EFIChannel> fChannels;
};
