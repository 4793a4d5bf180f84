#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include <OpenEXR/ImfForward.h>

#include "EFIMipMap.h"

class BMutex;

// Key of a cached tile: tile column and row, level, and the file.
struct TileID {
  int32_t x;
  int32_t y;
  int32_t level;
  const std::string* fileName;  // the handle's file name
  uint64_t fileHash;            // the handle's file hash

  bool operator==(const TileID& other) const {
    return x == other.x && y == other.y && level == other.level && *fileName == *other.fileName;
  }

  struct Hasher {
    size_t operator()(const TileID& id) const {
      // The coordinate part wraps in 32 bits and is widened with its sign.
      const uint32_t mixed = uint32_t(id.x) * 53u + uint32_t(id.y) * 97u + uint32_t(id.level) * 1543u;
      const int64_t wide = int32_t(mixed);
      return size_t(id.fileHash * 769u + uint64_t(wide));
    }
  };
};

// One cached tile: tile width x tile height pixels of red, green, blue
// floats, row-major.
struct EFITile {
  int32_t x;
  int32_t y;
  uint64_t size;   // bytes of the pixel block
  float* pixels;   // C allocator
  EFITile* newer;  // towards the newest end of the list
  EFITile* older;  // towards the oldest end
  TileID key;
  bool loaded;     // the pixels were read; otherwise they are all 0
};

// An open texture file shared by every cache of the process, with the lock
// held while one of its tiles is read.
struct EFITextureCacheFile {
  Imf::TiledInputFile* file;
  BMutex* mutex;
  std::string stamp;  // EFIMipMap::FileStamp of the file as it was opened
  // A tile read failed on it: the library's file is then out of step with
  // where it believes it is, and the next read opens the file anew.
  bool failed = false;
};

// Samples mip-mapped texture files (EFIMipMap) tile by tile, keeping decoded
// tiles up to a byte budget. One cache belongs to one thread and locks
// nothing of its own; the files it reads are opened once for the whole
// process (at most 64 at a time) in a table shared by all caches.
class EFITextureCache {
 public:
  enum FilterType {
    eFilterBilinear = 0,
    eFilterEWA = 1,
    eFilterTriLinear = 2,
    eFilterUnfilteredMIP = 3,
    eFilterDebug = 4,
  };

  // Automatic budget when budget is 0 (see AutomaticBudget).
  explicit EFITextureCache(unsigned long budget);
  virtual ~EFITextureCache();

  // Bytes of tiles a cache may hold on a machine with memorySize bytes of
  // memory (0 when unknown): 60 MiB, or memory / 32 on machines above
  // 2,024 MiB, at most 2 GiB.
  static uint64_t AutomaticBudget(uint64_t memorySize);

  // The colour of the texture file at path at (u, v) (v from the bottom of
  // the picture) with footprint (du, dv). A null path, or a file that cannot
  // be read, answers white.
  void Lookup(char const* path, float& r, float& g, float& b, FilterType filter, float const& u, float const& v,
              float const& du, float const& dv);

  // Finds or reads one tile: 0 (found or read), 4 (file or tile unreadable)
  // or 5 (no memory). *tile is set on 0 and when a read failed after a tile
  // was obtained. The tile's key refers to map's file name, so map must
  // outlive the cache (the cache's own handles do).
  int ReadTile(EFIMipMap const& map, int tileX, int tileY, int level, int tileWidth, int tileHeight, EFITile** tile);
  // A tile record with a pixel block of size bytes, or null. Over the
  // budget the oldest tile's block is reused, and older tiles are freed
  // until the block fits the budget beside the rest.
  EFITile* NewTile(unsigned long& size);
  // Frees tiles from the oldest end until at most limit bytes are in use,
  // at least one when any is held; the number freed.
  uint32_t FlushTiles(unsigned long limit);
  // Unlinks the oldest tile and hands it to the caller (its bytes stay
  // counted); null when empty.
  EFITile* FlushOneTile();
  // Registers a newly opened file; sFileMutex must be held. stamp is the
  // file's EFIMipMap::FileStamp as it was opened.
  void SetNewCurrentFile(Imf::TiledInputFile* file, std::string const& path, std::string const& stamp = std::string());

  uint64_t Budget() const { return fBudget; }
  uint64_t BytesInUse() const { return fBytesInUse; }
  uint64_t BytesHandedOut() const { return fBytesHandedOut; }
  uint64_t Lookups() const { return fLookups; }
  size_t TileCount() const { return fTiles.size(); }
  // The cached tile under key, or null.
  EFITile* FindTile(const TileID& key) const;

  // Files open in the process, oldest first (a copy).
  static std::list<std::string> OpenFiles();

  EFITextureCache(const EFITextureCache&) = delete;
  EFITextureCache& operator=(const EFITextureCache&) = delete;

 private:
  void Append(EFITile* tile);
  void Unlink(EFITile* tile);
  void FreeTile(EFITile* tile);
  // Tiles may have been freed: no handle may keep one as its current tile.
  void ForgetCurrentTiles();

  EFITile* fNewest;
  EFITile* fOldest;
  std::unordered_map<TileID, EFITile*, TileID::Hasher> fTiles;
  std::unordered_map<std::string, EFIMipMap*> fHandles;
  uint64_t fBudget;
  uint64_t fBytesInUse;
  uint64_t fBytesHandedOut;
  uint64_t fLookups;

  static std::unordered_map<std::string, EFITextureCacheFile> msOpenFileTable;
  static std::list<std::string> mFileList;
};
