#pragma once

#include <cstdint>
#include <string>

class EFImage;
class EFITextureCache;
struct EFITile;

// One mip level of an opened texture file.
struct EFIMipLevel {
  int32_t firstTile;    // tiles in all finer levels
  int32_t width;
  int32_t height;
  int32_t tilesAcross;
};

// A mip-mapped texture file: a tiled OpenEXR file of half-float "R", "G",
// "B" at full resolution and every halved resolution down to 1 by 1 (sizes
// rounded up), gamma-linearised, with the source path in "dravoTexturePath",
// the gamma in "dravoGamma" and the source file's modification time and size
// at conversion in "dravoTextureStamp".
//
// The static operations convert an image into such a file. An object
// describes an existing file for lookups through a texture cache: the
// constructor reads the header and level layout and closes the file again.
// A handle whose file could not be read has no level table; lookups through
// the cache answer white for it.
//
// A handle belongs to one thread (its cache's).
class EFIMipMap {
 public:
  explicit EFIMipMap(char const* path);
  virtual ~EFIMipMap();

  // Reads image 0 of sourcePath through the format registry and writes the
  // texture file at outPath. A new handle for the written file (owned by the
  // caller), or null when the source cannot be read or writing fails; a
  // failed write may leave a partial file behind.
  static EFIMipMap* ConvertFromImage(char const* sourcePath, char const* outPath, bool compress, float gamma);
  // Writes image as the texture file at outPath (ZIP compression when
  // compress, else RLE), linearising colour with 1 / gamma. sourcePath is
  // only recorded in the header. Library failures propagate as exceptions
  // after every worker thread has ended.
  // sourceStamp is recorded as the source's stamp; when null the stamp of
  // sourcePath is taken now.
  static EFIMipMap* ConvertFromEFImageHalf(char const* sourcePath, EFImage* image, char const* outPath, bool compress,
                                           float gamma, char const* sourceStamp = nullptr);

  // The modification time (to the nanosecond) and size of the file at path,
  // as text; empty when its status cannot be read. A file replaced by
  // another version, even an older one, has another stamp.
  static std::string FileStamp(char const* path);

  // Fills sWeights when still empty; 0.
  static int CalcWeights();
  // Entry k = e^(-2k / 127): the footprint weights of elliptical lookups.
  static float sWeights[128];

  char const* FileName() const { return fFileName.c_str(); }
  // The file name object itself: tile keys point to it.
  std::string const& FileNameString() const { return fFileName; }
  // Frees the level table.
  void Destroy();

  bool HasLevels() const { return fLevels != nullptr && fNumLevels > 0; }
  EFIMipLevel const* Level(unsigned level) const { return level < fNumLevels && fLevels ? &fLevels[level] : nullptr; }
  int32_t TileWidth() const { return fTileWidth; }
  int32_t TileHeight() const { return fTileHeight; }
  uint32_t NumLevels() const { return fNumLevels; }
  int32_t NumTiles() const { return fNumTiles; }
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  float Gamma() const { return fGamma; }
  char const* TexturePath() const { return fTexturePath.c_str(); }
  // The source's stamp at conversion; empty for files written without one.
  char const* SourceStamp() const { return fSourceStamp.c_str(); }
  uint64_t FileHash() const { return fFileHash; }
  // The stamp (FileStamp) of the file this handle describes, taken as it was
  // opened; empty when its status could not be read.
  std::string const& OpenedStamp() const { return fOpenedStamp; }

  // Lookups through cache; they fill r, g, b and return 0 or the code of the
  // tile read that failed (which ends the lookup). Coordinates are in 0..1
  // of the level, v counted from the file's first row; points outside are
  // clamped to the edge texels. A handle without levels answers nothing.

  // Bilinear at one level (the coarsest when level is past it).
  int Lookup(EFITextureCache& cache, float& r, float& g, float& b, float const& u, float const& v, unsigned level);
  // Elliptical weighted average over two levels chosen from the footprint.
  int LookupEWA(EFITextureCache& cache, float& r, float& g, float& b, float const& u, float const& v, float const& du,
                float const& dv);
  // Elliptical weighted average at one level.
  int LookupEWA(EFITextureCache& cache, float& r, float& g, float& b, float u, float v, float du, float dv,
                unsigned level);
  int LookupTriLinear(EFITextureCache& cache, float& r, float& g, float& b, float const& u, float const& v,
                      float const& width);
  // The nearest texel of the level that width selects; always 0.
  int LookupUnfilteredMIP(EFITextureCache& cache, float& r, float& g, float& b, float const& u, float const& v,
                          float const& width);
  // The level that width selects, as grey; reads no tile.
  int LookupDebug(EFITextureCache& cache, float& r, float& g, float& b, float const& u, float const& v,
                  float const& width);
  // Texel (x, y) of level; coordinates are not range-checked.
  int LookupTexel(EFITextureCache& cache, float& r, float& g, float& b, unsigned x, unsigned y, int const& level);

  // Forgets the tile the last fetch used.
  void ClearCurrentTile() { fCurrentTile = nullptr; }

  EFIMipMap(const EFIMipMap&) = delete;
  EFIMipMap& operator=(const EFIMipMap&) = delete;

 private:
  int FetchTexel(EFITextureCache& cache, unsigned x, unsigned y, int level, float& r, float& g, float& b);
  // The level that width selects for the nearest-texel and debug views.
  unsigned NearestLevel(float width) const;

  EFIMipLevel* fLevels;
  int32_t fTileWidth;
  int32_t fTileHeight;
  uint32_t fNumLevels;
  int32_t fNumTiles;
  int32_t fWidth;
  int32_t fHeight;
  int16_t fTileWidthShift;
  int16_t fTileHeightShift;
  float fGamma;
  std::string fFileName;
  std::string fTexturePath;
  std::string fSourceStamp;
  std::string fOpenedStamp;
  uint64_t fFileHash;
  int32_t fCurrentTileX;
  int32_t fCurrentTileY;
  int32_t fCurrentLevel;
  EFITile* fCurrentTile;
};
