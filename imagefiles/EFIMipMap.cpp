#include "EFIMipMap.h"

#include <Iex.h>
#include <Imath/ImathBox.h>
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTileDescriptionAttribute.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "BThread.h"
#include "EFIImageFormats.h"
#include "EFIOpenEXR.h"
#include "EFIPixelPermute.h"
#include "EFISaveReplacing.h"
#include "EFImage.h"

float EFIMipMap::sWeights[128];

namespace {

// Tiles of the files the converter writes.
constexpr int kTileSize = 32;

// Largest source side the converter accepts: keeps level coordinates within
// the library's int range and level images within what one allocation holds.
constexpr uint32_t kMaxSourceSide = uint32_t(1) << 20;
constexpr uint64_t kMaxSourcePixels = uint64_t(1) << 32;

// Largest tile side accepted from a texture file; tiles are held whole in
// memory (12 bytes per pixel).
constexpr int kMaxTileSide = 4096;

std::once_flag gWeightsOnce;

// ---- Level images ----

class Image;

// One channel of a level image.
class ImageChannel {
 public:
  explicit ImageChannel(Image& image) : fImage(image) {}
  virtual ~ImageChannel() {}
  virtual Imf::Slice slice() const = 0;
  virtual void resize(int width, int height) = 0;

  Image& image() { return fImage; }
  const Image& image() const { return fImage; }

 private:
  Image& fImage;
};

class Image {
 public:
  // An empty data window: no pixels.
  Image() : fDataWindow(Imath::V2i(0, 0), Imath::V2i(-1, -1)) {}
  explicit Image(const Imath::Box2i& dataWindow) : fDataWindow(dataWindow) {}
  ~Image() {
    for (auto& entry : fChannels) delete entry.second;
  }

  const Imath::Box2i& dataWindow() const { return fDataWindow; }
  int width() const { return Extent(fDataWindow.min.x, fDataWindow.max.x); }
  int height() const { return Extent(fDataWindow.min.y, fDataWindow.max.y); }

  void resize(const Imath::Box2i& dataWindow) {
    fDataWindow = dataWindow;
    for (auto& entry : fChannels) entry.second->resize(width(), height());
  }
  void addChannel(const std::string& name, Imf::PixelType type);
  ImageChannel& channel(const std::string& name) { return *fChannels.at(name); }
  const ImageChannel& channel(const std::string& name) const { return *fChannels.at(name); }

  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

 private:
  static int Extent(int min, int max) {
    const int64_t n = int64_t(max) - min + 1;
    if (n < 0) return 0;
    if (n > std::numeric_limits<int>::max()) throw IEX_NAMESPACE::ArgExc("Bad data window.");
    return int(n);
  }

  Imath::Box2i fDataWindow;
  std::map<std::string, ImageChannel*> fChannels;
};

template <class T>
struct PixelTypeOf;
template <>
struct PixelTypeOf<Imath::half> {
  static constexpr Imf::PixelType value = Imf::HALF;
};
template <>
struct PixelTypeOf<float> {
  static constexpr Imf::PixelType value = Imf::FLOAT;
};
template <>
struct PixelTypeOf<unsigned int> {
  static constexpr Imf::PixelType value = Imf::UINT;
};

template <class T>
class TypedImageChannel : public ImageChannel {
 public:
  TypedImageChannel(Image& image, int width, int height)
      : ImageChannel(image), fHeight(0), fWidth(0), fPixels(nullptr) {
    resize(width, height);
  }
  ~TypedImageChannel() override { delete[] fPixels; }

  Imf::Slice slice() const override {
    const Imath::Box2i& dw = image().dataWindow();
    // Element 0 sits at the data window's minimum corner; the origin is
    // computed on addresses so that no out-of-range pointer is formed.
    const intptr_t shift = (intptr_t(dw.min.y) * intptr_t(fWidth) + dw.min.x) * intptr_t(sizeof(T));
    char* base = reinterpret_cast<char*>(uintptr_t(fPixels) - uintptr_t(shift));
    return Imf::Slice(PixelTypeOf<T>::value, base, sizeof(T), sizeof(T) * size_t(fWidth), 1, 1, 0.0, false, false);
  }

  void resize(int width, int height) override {
    delete[] fPixels;
    fPixels = nullptr;
    fHeight = 0;
    fWidth = 0;
    if (width < 0 || height < 0) throw IEX_NAMESPACE::ArgExc("Bad channel size.");
    fPixels = new T[size_t(width) * size_t(height)];
    fHeight = height;
    fWidth = width;
  }

  int width() const { return int(fWidth); }
  int height() const { return fHeight; }
  T* pixels() { return fPixels; }
  const T* pixels() const { return fPixels; }
  T& at(int x, int y) { return fPixels[size_t(y) * size_t(fWidth) + size_t(x)]; }
  const T& at(int x, int y) const { return fPixels[size_t(y) * size_t(fWidth) + size_t(x)]; }

 private:
  int32_t fHeight;
  int64_t fWidth;
  T* fPixels;
};

void Image::addChannel(const std::string& name, Imf::PixelType type) {
  ImageChannel* channel = nullptr;
  switch (type) {
    case Imf::UINT:
      channel = new TypedImageChannel<unsigned int>(*this, width(), height());
      break;
    case Imf::HALF:
      channel = new TypedImageChannel<Imath::half>(*this, width(), height());
      break;
    case Imf::FLOAT:
      channel = new TypedImageChannel<float>(*this, width(), height());
      break;
    default:
      throw IEX_NAMESPACE::ArgExc("Unknown channel type.");
  }
  ImageChannel*& slot = fChannels[name];
  delete slot;
  slot = channel;
}

using HalfChannel = TypedImageChannel<Imath::half>;

HalfChannel& Half(Image& image, const std::string& name) { return static_cast<HalfChannel&>(image.channel(name)); }

// ---- Worker threads ----

// Runs body on a thread of its own; Wait joins it. When no thread can be
// started the body runs on the caller's thread, so the work is never lost.
// An exception raised by the body is kept and raised again by Wait.
class EFIWorker : public BThread {
 public:
  EFIWorker() : BThread(false, 0, false), fJoined(false) {}
  ~EFIWorker() override { Join(); }

  // Joins and raises the body's exception, if any.
  void Wait() {
    Join();
    if (fError) {
      std::exception_ptr error = fError;
      fError = nullptr;
      std::rethrow_exception(error);
    }
  }

 protected:
  // Called by the most derived constructor, once the object is complete.
  void Start() {
    Run();
    if (GetID() == nullptr) Body();
  }
  virtual void run() = 0;

 private:
  void DoBegin() override { Body(); }
  void Body() {
    try {
      run();
    } catch (...) {
      fError = std::current_exception();
    }
  }
  void Join() {
    if (fJoined) return;
    fJoined = true;
    BThread::Join();
  }

  bool fJoined;
  std::exception_ptr fError;
};

// Filters one half channel along x or y into another (the average of two
// linear interpolations one source pixel apart).
class EFIMipFilterThread : public EFIWorker {
 public:
  EFIMipFilterThread(const HalfChannel& source, HalfChannel& destination, bool alongX)
      : fSource(source), fDestination(destination), fAlongX(alongX) {
    Start();
  }

 protected:
  void run() override {
    const int S = fAlongX ? fSource.width() : fSource.height();
    const int D = fAlongX ? fDestination.width() : fDestination.height();
    const int lines = fAlongX ? fDestination.height() : fDestination.width();
    if (D <= 0 || S <= 0) return;
    // The value is the mean of the source around x + 0.5 (the average of
    // the source interpolated at x and at x + 1). Destination texel j is
    // centred where it covers the source, at (j + 0.5) S / D - 0.5 in
    // source texels, so every level keeps the picture in place and reads
    // the source up to its last texel.
    const float k = float(S) / float(D);
    for (int line = 0; line < lines; ++line) {
      for (int j = 0; j < D; ++j) {
        const float x = (float(j) + 0.5f) * k - 1.0f;
        const float fb = std::floor(x);
        const float f = x - fb;
        const int b = int(fb);
        const float s0 = Sample(line, b, S);
        const float s1 = Sample(line, b + 1, S);
        const float s2 = Sample(line, b + 2, S);
        const float value = 0.5f * ((1.0f - f) * s0 + f * s1) + 0.5f * ((1.0f - f) * s1 + f * s2);
        if (fAlongX)
          fDestination.at(j, line) = Imath::half(value);
        else
          fDestination.at(line, j) = Imath::half(value);
      }
    }
  }

 private:
  float Sample(int line, int i, int S) const {
    if (i < 0) i = 0;
    if (i > S - 1) i = S - 1;
    return fAlongX ? float(fSource.at(i, line)) : float(fSource.at(line, i));
  }

  const HalfChannel& fSource;
  HalfChannel& fDestination;
  bool fAlongX;
};

// Writes every tile of level from image.
void storeLevel(Imf::TiledOutputFile& file, const Imf::ChannelList& channels, int level, const Image& image) {
  Imf::FrameBuffer frameBuffer;
  for (Imf::ChannelList::ConstIterator it = channels.begin(); it != channels.end(); ++it)
    frameBuffer.insert(it.name(), image.channel(it.name()).slice());
  file.setFrameBuffer(frameBuffer);
  file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
}

// Writes one level of the file while the next is being filtered.
class EFIStoreLevelThread : public EFIWorker {
 public:
  EFIStoreLevelThread(Imf::TiledOutputFile& file, const Imf::ChannelList& channels, int level, const Image* image)
      : fFile(file), fChannels(channels), fLevel(level), fImage(image) {
    Start();
  }

 protected:
  void run() override { storeLevel(fFile, fChannels, fLevel, *fImage); }

 private:
  Imf::TiledOutputFile& fFile;
  const Imf::ChannelList& fChannels;
  int32_t fLevel;
  const Image* fImage;
};

const char* const kChannelNames[3] = {"R", "G", "B"};

// Filters every channel of source into destination along one axis, one
// thread per channel, and waits for all of them.
void FilterLevel(const Image& source, Image& destination, bool alongX) {
  std::unique_ptr<EFIMipFilterThread> threads[3];
  for (int c = 0; c < 3; ++c) {
    const HalfChannel& from = static_cast<const HalfChannel&>(source.channel(kChannelNames[c]));
    threads[c].reset(new EFIMipFilterThread(from, Half(destination, kChannelNames[c]), alongX));
  }
  for (auto& thread : threads) thread->Wait();
}

// Position of logical channel c of order inside a 4-byte pixel; a channel
// the pixel lacks reads byte 0.
unsigned BytePosition(EFImage::eChannelOrder order, unsigned c) {
  const unsigned p = EFIChannelPosition(order, c);
  return p < 4 ? p : 0;
}

// The pixel type of floating-point pictures (EFImage::PixelType).
const uint32_t kFloatPixels = 4;

// A row of level 0 the source could not give (a damaged file) is black: the
// level image is not cleared when it is made, and whatever memory it got
// would otherwise become the texture, and every coarser level with it.
void BlackRow(Image& level, unsigned y) {
  for (const char* name : kChannelNames) {
    HalfChannel& channel = Half(level, name);
    for (int x = 0; x < channel.width(); ++x) channel.at(x, int(y)) = Imath::half(0.0f);
  }
}

// Whether the picture gives its rows as floats. The first row that reads
// tells: a damaged file may not give its first row, and taking that for a
// picture without float rows sent the whole picture through its 8-bit rows,
// display gamma applied and light clamped to white.
bool GivesFloatRows(EFImage& source) {
  if (source.PixelType() == 0) return false;
  for (unsigned y = 0; y < source.Height(); ++y)
    if (source.ScanLineFloat(y) != nullptr) return true;
  return false;
}

// Level 0: the source's pixels as halves, colour raised to 1 / gamma unless
// the picture is floating point.
void FillLevelZero(EFImage& source, Image& level, float gamma) {
  HalfChannel& red = Half(level, "R");
  HalfChannel& green = Half(level, "G");
  HalfChannel& blue = Half(level, "B");
  const float power = 1.0f / gamma;
  const unsigned width = source.Width();
  const unsigned height = source.Height();

  if (!GivesFloatRows(source)) {
    Imath::half table[256];
    for (int i = 0; i < 256; ++i) table[i] = Imath::half(std::pow(float(i) / 255.0f, power));
    const unsigned pr = BytePosition(source.Order(), 1);
    const unsigned pg = BytePosition(source.Order(), 2);
    const unsigned pb = BytePosition(source.Order(), 3);
    for (unsigned y = 0; y < height; ++y) {
      const unsigned char* row = reinterpret_cast<const unsigned char*>(source.ScanLine32(y));
      if (row == nullptr) {
        BlackRow(level, y);
        continue;
      }
      for (unsigned x = 0; x < width; ++x) {
        const unsigned char* p = row + 4 * size_t(x);
        red.at(int(x), int(y)) = table[p[pr]];
        green.at(int(x), int(y)) = table[p[pg]];
        blue.at(int(x), int(y)) = table[p[pb]];
      }
    }
    return;
  }

  for (unsigned y = 0; y < height; ++y) {
    const float* row = source.ScanLineFloat(y);
    if (row == nullptr) {
      BlackRow(level, y);
      continue;
    }
    for (unsigned x = 0; x < width; ++x) {
      float c[3] = {row[4 * size_t(x) + 1], row[4 * size_t(x) + 2], row[4 * size_t(x) + 3]};
      // Floating-point pictures hold linear light already; integer ones
      // of more than 8 bits are display values like 8-bit ones.
      if (gamma != 1.0f && source.PixelType() != kFloatPixels)
        for (float& value : c) value = std::pow(value, power);
      red.at(int(x), int(y)) = Imath::half(c[0]);
      green.at(int(x), int(y)) = Imath::half(c[1]);
      blue.at(int(x), int(y)) = Imath::half(c[2]);
    }
  }
}

}  // namespace

// ---- Conversion ----

std::string EFIMipMap::FileStamp(char const* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return std::string();
  char text[80];
  snprintf(text, sizeof text, "%lld.%09ld %lld", static_cast<long long>(st.st_mtim.tv_sec),
           static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size));
  return text;
}

EFIMipMap* EFIMipMap::ConvertFromImage(char const* sourcePath, char const* outPath, bool compress, float gamma) {
  if (sourcePath == nullptr || outPath == nullptr) return nullptr;
  // Taken before the pixels are read: a source changed while it is being
  // converted leaves a stamp that no longer matches it.
  const std::string stamp = FileStamp(sourcePath);
  EFImageSource* source = EFImageWorld::World()->SourceFromFile(sourcePath);
  if (source == nullptr) return nullptr;
  EFImage* image = source->Image(0);
  delete source;
  if (image == nullptr) return nullptr;
  EFIMipMap* result = nullptr;
  try {
    result = ConvertFromEFImageHalf(sourcePath, image, outPath, compress, gamma, stamp.c_str());
  } catch (...) {
    result = nullptr;
  }
  delete image;
  return result;
}

EFIMipMap* EFIMipMap::ConvertFromEFImageHalf(char const* sourcePath, EFImage* image, char const* outPath,
                                             bool compress, float gamma, char const* sourceStamp) {
  if (image == nullptr || outPath == nullptr) throw IEX_NAMESPACE::ArgExc("No image to convert.");
  const uint32_t width = image->Width();
  const uint32_t height = image->Height();
  if (width < 1 || height < 1 || width > kMaxSourceSide || height > kMaxSourceSide ||
      uint64_t(width) * height > kMaxSourcePixels)
    throw IEX_NAMESPACE::ArgExc("Unsupported texture size.");

  const unsigned threads = EFImageWorld::World()->ProcessorCount();
  Imf::setGlobalThreadCount(int(threads));

  const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(int(width) - 1, int(height) - 1));
  Image level(window);
  Image scratch;
  for (const char* name : kChannelNames) {
    level.addChannel(name, Imf::HALF);
    scratch.addChannel(name, Imf::HALF);
  }

  Imf::Header header(window, window, 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f, Imf::INCREASING_Y,
                     compress ? Imf::ZIP_COMPRESSION : Imf::RLE_COMPRESSION);
  for (const char* name : kChannelNames) header.channels().insert(name, Imf::Channel(Imf::HALF, 1, 1, false));
  header.setTileDescription(Imf::TileDescription(kTileSize, kTileSize, Imf::MIPMAP_LEVELS, Imf::ROUND_UP));
  header.insert("dravoTexturePath", Imf::StringAttribute(sourcePath != nullptr ? sourcePath : ""));
  header.insert("dravoGamma", Imf::FloatAttribute(gamma));
  header.insert("dravoTextureStamp",
                Imf::StringAttribute(sourceStamp != nullptr ? std::string(sourceStamp) : FileStamp(sourcePath)));
  Imf::addWrapmodes(header, "clamp,clamp");

  // The texture is written under a name of its own beside the target and
  // put in the target's place once it is whole. A reader that has the old
  // file open (another render of the same cache folder) goes on reading
  // the old picture through the tile offsets it read, instead of reading
  // the new file's bytes at those offsets; and the name never shows a file
  // that is only partly written.
  std::string partPath;
  const int fd = EFICreateBeside(outPath, &partPath);
  if (fd < 0) throw IEX_NAMESPACE::IoExc(std::string("Cannot create texture file ") + outPath + ".");
  close(fd);
  struct PartFile {
    std::string path;
    bool placed = false;
    ~PartFile() {
      if (!placed) unlink(path.c_str());
    }
  } part{partPath};

  // The library checks each write as it goes, but the end of the file (the
  // last tiles and the tile offsets) goes out as the file is closed, where
  // it looks at nothing: the stream is ours, so that a disk that fills up
  // just then fails the conversion instead of leaving a file cut short.
  std::ofstream stream(partPath, std::ios_base::binary | std::ios_base::trunc);
  if (!stream) throw IEX_NAMESPACE::IoExc(std::string("Cannot create texture file ") + outPath + ".");
  {
    Imf::StdOFStream out(stream, outPath);
    Imf::TiledOutputFile file(out, header, int(threads));
    const Imf::ChannelList& channels = file.header().channels();

    FillLevelZero(*image, level, gamma);
    Imf::FrameBuffer frameBuffer;
    for (const char* name : kChannelNames) frameBuffer.insert(name, level.channel(name).slice());
    file.setFrameBuffer(frameBuffer);

    // Declared after the file and the images: on the way out the store
    // thread is joined before anything it uses goes away.
    std::unique_ptr<EFIStoreLevelThread> store(new EFIStoreLevelThread(file, channels, 0, &level));
    for (int l = 1; l < file.numLevels(); ++l) {
      scratch.resize(file.dataWindowForLevel(l, l - 1));
      FilterLevel(level, scratch, true);
      // Level l - 1 must be on disk before its image is replaced.
      store->Wait();
      store.reset();
      level.resize(file.dataWindowForLevel(l, l));
      FilterLevel(scratch, level, false);
      store.reset(new EFIStoreLevelThread(file, channels, l, &level));
    }
    store->Wait();
    store.reset();
  }
  stream.close();
  if (!stream) throw IEX_NAMESPACE::IoExc(std::string("Cannot write texture file ") + outPath + ".");
  if (rename(partPath.c_str(), outPath) != 0)
    throw IEX_NAMESPACE::IoExc(std::string("Cannot write texture file ") + outPath + ".");
  part.placed = true;
  return new EFIMipMap(outPath);
}

// ---- Handle ----

int EFIMipMap::CalcWeights() {
  std::call_once(gWeightsOnce, [] {
    for (int k = 0; k < 128; ++k) sWeights[k] = std::exp(-2.0f * float(k) / 127.0f);
  });
  return 0;
}

namespace {

// Index of the highest set bit; -1 (0xffff) for 0.
int16_t HighestBit(int32_t value) {
  if (value <= 0) return int16_t(-1);
  int16_t bit = 0;
  while ((uint32_t(value) >> (bit + 1)) != 0) ++bit;
  return bit;
}

bool PowerOfTwo(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

EFIMipMap::EFIMipMap(char const* path)
    : fLevels(nullptr),
      fTileWidth(0),
      fTileHeight(0),
      fNumLevels(0),
      fNumTiles(0),
      fWidth(0),
      fHeight(0),
      fTileWidthShift(0),
      fTileHeightShift(0),
      fGamma(1.0f),
      fFileHash(0),
      fCurrentTileX(0),
      fCurrentTileY(0),
      fCurrentLevel(0),
      fCurrentTile(nullptr) {
  CalcWeights();
  if (path == nullptr) path = "";
  fFileName = path;
  fFileHash = std::hash<std::string>()(fFileName);

  // Taken before the file is read: a file replaced meanwhile leaves a stamp
  // that no longer matches it.
  fOpenedStamp = FileStamp(path);
  // The header must not size the library's buffers beyond what the file holds.
  if (!EFIExrFitsFile(path, true)) return;
  try {
    Imf::TiledInputFile file(path, 0);
    if (!file.isComplete()) return;
    const Imf::Header& header = file.header();

    const int32_t tileWidth = int32_t(file.tileXSize());
    const int32_t tileHeight = int32_t(file.tileYSize());
    // Texels are addressed by shifts, so tiles must be powers of two; their
    // size bounds the memory of every cached tile.
    if (!PowerOfTwo(tileWidth) || !PowerOfTwo(tileHeight) || tileWidth > kMaxTileSide || tileHeight > kMaxTileSide)
      return;
    const int levels = file.numLevels();
    if (levels < 1) return;
    const Imath::Box2i& dw = header.dataWindow();
    const int64_t width = int64_t(dw.max.x) - dw.min.x + 1;
    const int64_t height = int64_t(dw.max.y) - dw.min.y + 1;
    if (width < 1 || height < 1 || width > std::numeric_limits<int32_t>::max() ||
        height > std::numeric_limits<int32_t>::max())
      return;

    std::unique_ptr<EFIMipLevel[]> table(new (std::nothrow) EFIMipLevel[size_t(levels)]);
    if (!table) return;
    int64_t tiles = 0;
    for (int l = 0; l < levels; ++l) {
      if (tiles > std::numeric_limits<int32_t>::max()) return;
      table[l].firstTile = int32_t(tiles);
      table[l].width = file.levelWidth(l);
      table[l].height = file.levelHeight(l);
      table[l].tilesAcross = file.numXTiles(l);
      tiles += int64_t(file.numXTiles(l)) * file.numYTiles(l);
    }
    if (tiles > std::numeric_limits<int32_t>::max()) return;

    const Imf::FloatAttribute* gamma = header.findTypedAttribute<Imf::FloatAttribute>("dravoGamma");
    const Imf::StringAttribute* source = header.findTypedAttribute<Imf::StringAttribute>("dravoTexturePath");
    const Imf::StringAttribute* stamp = header.findTypedAttribute<Imf::StringAttribute>("dravoTextureStamp");

    fTileWidth = tileWidth;
    fTileHeight = tileHeight;
    fTileWidthShift = HighestBit(tileWidth);
    fTileHeightShift = HighestBit(tileHeight);
    fNumLevels = uint32_t(levels);
    fNumTiles = int32_t(tiles);
    fWidth = int32_t(width);
    fHeight = int32_t(height);
    if (gamma != nullptr) fGamma = gamma->value();
    if (source != nullptr) fTexturePath = source->value();
    if (stamp != nullptr) fSourceStamp = stamp->value();
    fLevels = table.release();
  } catch (...) {
    // A missing, damaged or non-tiled file leaves the handle without levels.
  }
}

EFIMipMap::~EFIMipMap() { Destroy(); }

void EFIMipMap::Destroy() {
  delete[] fLevels;
  fLevels = nullptr;
}
