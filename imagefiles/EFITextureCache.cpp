#include "EFITextureCache.h"

#include <Imath/ImathBox.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "BCriticalSection.h"
#include "BMutex.h"
#include "EFIOpenEXR.h"
#include "HostMemorySize.h"

std::unordered_map<std::string, EFITextureCacheFile> EFITextureCache::msOpenFileTable;
std::list<std::string> EFITextureCache::mFileList;

namespace {

// Guards msOpenFileTable and mFileList.
BCriticalSection sFileMutex;
// Guards sNumCaches; the last cache closes the open files under it.
BCriticalSection sNumCachesMutex;
int32_t sNumCaches = 0;

constexpr size_t kMaxOpenFiles = 64;

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kMinimumBudget = 60 * kMiB;
constexpr uint64_t kLargeMachine = 2024 * kMiB;
constexpr uint64_t kMaximumBudget = uint64_t(2) << 30;

// Closes an open file once a tile read in progress on another thread is done
// with it; sFileMutex must be held, so no read can start meanwhile.
void CloseOpenFile(EFITextureCacheFile& entry) {
  entry.mutex->Lock();
  entry.mutex->Unlock();
  delete entry.mutex;
  delete entry.file;
}

}  // namespace

uint64_t EFITextureCache::AutomaticBudget(uint64_t memorySize) {
  uint64_t budget = kMinimumBudget;
  if (memorySize > kLargeMachine) {
    budget = memorySize / 32;
    if (budget > kMaximumBudget) budget = kMaximumBudget;
    if (budget < kMinimumBudget) budget = kMinimumBudget;
  }
  return budget;
}

EFITextureCache::EFITextureCache(unsigned long budget)
    : fNewest(nullptr),
      fOldest(nullptr),
      fBudget(budget != 0 ? budget : AutomaticBudget(HostMemorySize())),
      fBytesInUse(0),
      fBytesHandedOut(0),
      fLookups(0) {
  fTiles.max_load_factor(1.0f);
  fHandles.max_load_factor(1.0f);
  BCriticalSectionLocker lock(sNumCachesMutex);
  ++sNumCaches;
}

EFITextureCache::~EFITextureCache() {
  while (fOldest != nullptr) {
    EFITile* tile = fOldest;
    fOldest = tile->newer;
    std::free(tile->pixels);
    delete tile;
  }
  fNewest = nullptr;
  fTiles.clear();
  for (auto& entry : fHandles) delete entry.second;
  fHandles.clear();

  BCriticalSectionLocker lock(sNumCachesMutex);
  if (--sNumCaches > 0) return;
  BCriticalSectionLocker files(sFileMutex);
  for (const std::string& path : mFileList) {
    auto it = msOpenFileTable.find(path);
    if (it == msOpenFileTable.end()) continue;
    delete it->second.mutex;
    delete it->second.file;
    msOpenFileTable.erase(it);
  }
  mFileList.clear();
}

std::list<std::string> EFITextureCache::OpenFiles() {
  BCriticalSectionLocker lock(sFileMutex);
  return mFileList;
}

// ---- Lookups ----

void EFITextureCache::Lookup(char const* path, float& r, float& g, float& b, FilterType filter, float const& u,
                             float const& v, float const& du, float const& dv) {
  ++fLookups;
  if (path == nullptr) {
    r = g = b = 1.0f;
    return;
  }
  EFIMipMap* map = nullptr;
  bool stored = false;
  try {
    const std::string key(path);
    auto it = fHandles.find(key);
    if (it != fHandles.end()) {
      map = it->second;
      stored = true;
    } else {
      // Kept whether or not the file opened, so a bad file is tried once.
      map = new EFIMipMap(path);
      fHandles.emplace(key, map);
      stored = true;
    }
  } catch (...) {
    // Out of memory: nothing is kept and the file will be tried again.
    if (!stored) delete map;
    map = nullptr;
  }
  if (map == nullptr || !map->HasLevels()) {
    r = g = b = 1.0f;
    return;
  }
  const float flipped = 1.0f - v;
  const float width = (du + dv) / 2.0f;
  switch (filter) {
    case eFilterBilinear:
      map->Lookup(*this, r, g, b, u, flipped, 0);
      break;
    case eFilterEWA:
      map->LookupEWA(*this, r, g, b, u, flipped, du, dv);
      break;
    case eFilterTriLinear:
      map->LookupTriLinear(*this, r, g, b, u, flipped, width);
      break;
    case eFilterUnfilteredMIP:
      map->LookupUnfilteredMIP(*this, r, g, b, u, flipped, width);
      break;
    case eFilterDebug:
      map->LookupDebug(*this, r, g, b, u, flipped, width);
      break;
    default:
      break;
  }
  map->ClearCurrentTile();
}

// ---- Tiles ----

EFITile* EFITextureCache::FindTile(const TileID& key) const {
  auto it = fTiles.find(key);
  return it != fTiles.end() ? it->second : nullptr;
}

void EFITextureCache::Append(EFITile* tile) {
  tile->newer = nullptr;
  tile->older = fNewest;
  if (fNewest != nullptr) fNewest->newer = tile;
  fNewest = tile;
  if (fOldest == nullptr) fOldest = tile;
}

void EFITextureCache::Unlink(EFITile* tile) {
  if (tile->newer != nullptr)
    tile->newer->older = tile->older;
  else
    fNewest = tile->older;
  if (tile->older != nullptr)
    tile->older->newer = tile->newer;
  else
    fOldest = tile->newer;
  tile->newer = nullptr;
  tile->older = nullptr;
}

void EFITextureCache::FreeTile(EFITile* tile) {
  fBytesInUse -= tile->size;
  std::free(tile->pixels);
  delete tile;
}

void EFITextureCache::ForgetCurrentTiles() {
  for (auto& entry : fHandles)
    if (entry.second != nullptr) entry.second->ClearCurrentTile();
}

EFITile* EFITextureCache::FlushOneTile() {
  EFITile* tile = fOldest;
  if (tile == nullptr) return nullptr;
  Unlink(tile);
  auto it = fTiles.find(tile->key);
  if (it != fTiles.end() && it->second == tile) fTiles.erase(it);
  return tile;
}

uint32_t EFITextureCache::FlushTiles(unsigned long limit) {
  uint32_t freed = 0;
  while (fOldest != nullptr && (freed == 0 || fBytesInUse > limit)) {
    FreeTile(FlushOneTile());
    ++freed;
  }
  if (freed != 0) ForgetCurrentTiles();
  return freed;
}

EFITile* EFITextureCache::NewTile(unsigned long& size) {
  EFITile* tile = nullptr;
  if (fBytesInUse + size > fBudget && fOldest != nullptr) {
    // Recycle the oldest tile and its block.
    tile = FlushOneTile();
    // A block of another size must still fit the budget beside the tiles
    // kept: recycled one for one, small tiles grown into the large ones of
    // another texture would keep as many tiles as the small ones fitted and
    // carry the cache far past its budget.
    bool freed = false;
    while (fOldest != nullptr && fBytesInUse - tile->size + size > fBudget) {
      FreeTile(FlushOneTile());
      freed = true;
    }
    if (freed) ForgetCurrentTiles();
    if (tile->size != size) {
      // A block of another size is resized; the bytes in use follow it.
      void* block = std::realloc(tile->pixels, size);
      if (block == nullptr) {
        FreeTile(tile);
        ForgetCurrentTiles();
        tile = nullptr;
      } else {
        fBytesInUse = fBytesInUse - tile->size + size;
        tile->pixels = static_cast<float*>(block);
        tile->size = size;
      }
    }
    if (tile != nullptr) {
      tile->x = -1;
      tile->y = -1;
      tile->loaded = false;
    }
  }
  if (tile == nullptr) {
    tile = new (std::nothrow) EFITile();
    if (tile == nullptr) return nullptr;
    tile->x = -1;
    tile->y = -1;
    tile->size = size;
    tile->pixels = nullptr;
    tile->newer = nullptr;
    tile->older = nullptr;
    tile->key = TileID{-1, -1, -1, nullptr, 0};
    tile->loaded = false;
    tile->pixels = static_cast<float*>(std::malloc(size));
    if (tile->pixels == nullptr) {
      // Out of memory: give back half of the tiles' bytes and try once more.
      FlushTiles(static_cast<unsigned long>(fBytesInUse / 2));
      tile->pixels = static_cast<float*>(std::malloc(size));
      if (tile->pixels == nullptr) {
        delete tile;
        return nullptr;
      }
    }
    fBytesInUse += size;
  }
  Append(tile);
  fBytesHandedOut += size;
  return tile;
}

void EFITextureCache::SetNewCurrentFile(Imf::TiledInputFile* file, std::string const& path,
                                        std::string const& stamp) {
  if (mFileList.size() >= kMaxOpenFiles) {
    const std::string oldest = mFileList.front();
    mFileList.pop_front();
    auto it = msOpenFileTable.find(oldest);
    if (it != msOpenFileTable.end()) {
      CloseOpenFile(it->second);
      msOpenFileTable.erase(it);
    }
  }
  BMutex* mutex = new BMutex();
  try {
    msOpenFileTable[path] = EFITextureCacheFile{file, mutex, stamp};
    mFileList.push_back(path);
  } catch (...) {
    msOpenFileTable.erase(path);
    delete mutex;
    throw;
  }
}

int EFITextureCache::ReadTile(EFIMipMap const& map, int tileX, int tileY, int level, int tileWidth, int tileHeight,
                              EFITile** tile) {
  const TileID key{tileX, tileY, level, &map.FileNameString(), map.FileHash()};
  auto found = fTiles.find(key);
  if (found != fTiles.end()) {
    *tile = found->second;
    return 0;
  }
  if (tileWidth <= 0 || tileHeight <= 0) return 4;

  const std::string& path = map.FileNameString();
  sFileMutex.Enter();
  auto entry = msOpenFileTable.find(path);
  // The texture may have been converted again since another thread's cache
  // opened it: the open file then serves the old version's tiles, laid out
  // as the old version was. A handle that describes the file now on disk
  // has it opened anew, and so does a file on which a tile read failed.
  if (entry != msOpenFileTable.end() &&
      (entry->second.failed || (!map.OpenedStamp().empty() && entry->second.stamp != map.OpenedStamp() &&
                                EFIMipMap::FileStamp(path.c_str()) == map.OpenedStamp()))) {
    CloseOpenFile(entry->second);
    msOpenFileTable.erase(entry);
    mFileList.remove(path);
    entry = msOpenFileTable.end();
  }
  if (entry == msOpenFileTable.end()) {
    Imf::TiledInputFile* file = nullptr;
    // Taken before the file is opened, like the handle's.
    const std::string stamp = EFIMipMap::FileStamp(path.c_str());
    // The file may have changed since the handle read it.
    if (!EFIExrFitsFile(path.c_str(), true)) {
      sFileMutex.Leave();
      return 4;
    }
    try {
      file = new Imf::TiledInputFile(path.c_str(), 0);
    } catch (...) {
      sFileMutex.Leave();
      return 4;
    }
    try {
      SetNewCurrentFile(file, path, stamp);
    } catch (...) {
      delete file;
      sFileMutex.Leave();
      return 5;
    }
    entry = msOpenFileTable.find(path);
  }
  Imf::TiledInputFile* file = entry->second.file;
  BMutex* fileMutex = entry->second.mutex;
  bool complete = false;
  try {
    complete = file->isComplete();
  } catch (...) {
  }
  if (!complete) {
    sFileMutex.Leave();
    return 4;
  }
  fileMutex->Lock();
  sFileMutex.Leave();

  // The tile must fit the block that the handle's tile size gives, and its
  // level must be as large as the handle believes: the file on disk may
  // have changed since the handle read it (converted again while the file
  // was closed), and a level smaller than the handle's leaves the edge
  // texels it addresses unread, holding whatever the block held before,
  // another tile's or another texture's pixels.
  const EFIMipLevel* expected = level >= 0 ? map.Level(unsigned(level)) : nullptr;
  try {
    const Imath::Box2i dw = file->dataWindowForTile(tileX, tileY, level);
    if (int(file->tileXSize()) != tileWidth || int(file->tileYSize()) != tileHeight ||
        int64_t(dw.max.x) - dw.min.x + 1 > tileWidth || int64_t(dw.max.y) - dw.min.y + 1 > tileHeight ||
        expected == nullptr || file->levelWidth(level) != expected->width ||
        file->levelHeight(level) != expected->height) {
      fileMutex->Unlock();
      return 4;
    }
  } catch (...) {
    fileMutex->Unlock();
    return 4;
  }

  unsigned long size = static_cast<unsigned long>(tileWidth) * static_cast<unsigned long>(tileHeight) * 12;
  EFITile* t = NewTile(size);
  if (t == nullptr) {
    fileMutex->Unlock();
    return 5;
  }
  t->x = tileX;
  t->y = tileY;
  try {
    char* base = reinterpret_cast<char*>(t->pixels);
    const size_t yStride = size_t(tileWidth) * 12;
    Imf::FrameBuffer frameBuffer;
    frameBuffer.insert("R", Imf::Slice(Imf::FLOAT, base, 12, yStride, 1, 1, 0.0, true, true));
    frameBuffer.insert("G", Imf::Slice(Imf::FLOAT, base + 4, 12, yStride, 1, 1, 0.0, true, true));
    frameBuffer.insert("B", Imf::Slice(Imf::FLOAT, base + 8, 12, yStride, 1, 1, 0.0, true, true));
    file->setFrameBuffer(frameBuffer);
    file->readTile(tileX, tileY, level);
    t->loaded = true;
  } catch (...) {
    t->loaded = false;
    std::memset(t->pixels, 0, t->size);
  }
  t->key = key;
  try {
    fTiles.emplace(key, t);
  } catch (...) {
    Unlink(t);
    FreeTile(t);
    fileMutex->Unlock();
    return 5;
  }
  *tile = t;
  fileMutex->Unlock();
  if (!t->loaded) {
    // The file is looked up again: another thread may have closed it since.
    BCriticalSectionLocker lock(sFileMutex);
    auto open = msOpenFileTable.find(path);
    if (open != msOpenFileTable.end() && open->second.file == file) open->second.failed = true;
  }
  return t->loaded ? 0 : 4;
}
