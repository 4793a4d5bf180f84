#include "DETextureCache.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BFileNameUtils.h"
#include "DEUniverse.h"
#include "EFIMipMap.h"
#include "PB_Services.h"

namespace {

const char kCacheFolderName[] = "DravoTextureCache";
const int64_t kMiB = 1048576;
// A file whose status cannot be read counts as this large.
const int64_t kUnknownSize = 20 * kMiB;

// Modification time in whole seconds; false when it cannot be read.
bool ModifiedSeconds(const char* path, int64_t* seconds) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool EndsWith(const char* name, const char* suffix) {
  const size_t n = strlen(name), k = strlen(suffix);
  return n >= k && strcmp(name + n - k, suffix) == 0;
}

}  // namespace

int DETExtureCacheFileSorter::Compare(const DETExtureCacheFileSorter& a, const DETExtureCacheFileSorter& b) {
  if (a.fTime != b.fTime) return a.fTime > b.fTime ? -1 : 1;
  if (a.fSize != b.fSize) return a.fSize < b.fSize ? -1 : 1;
  return 0;
}

DETextureCache::DETextureCache() : fPending(8, 3) {}

DETextureCache& DETextureCache::TheCache() {
  // Made on first use and kept until the process ends, so a worker thread
  // that is still converting never outlives it.
  static DETextureCache* cache = new DETextureCache();
  return *cache;
}

BPath DETextureCache::CacheFolder() {
  // A node given a temporary folder of its own keeps the cache there: the
  // render queue gives both modes of the render node its temporary folder
  // (parse mode as its output folder), so a job's converted textures lie in
  // one place that the descriptions name and the render reads. Any other
  // node uses the shared temporary folder.
  if (!DEUniverse::DravoTempPathIsCustom()) return BPath::TempPath(kCacheFolderName);
  BPath folder = DEUniverse::DravoTempPath();
  folder.AppendPath(kCacheFolderName, BPath::kPosixPath);
  return folder;
}

std::string DETextureCache::SourceTag(const char* path) {
  char real[PATH_MAX];
  const char* key = path && realpath(path, real) ? real : (path ? path : "");
  uint32_t hash = 2166136261u;  // 32-bit FNV-1a
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(key); *c; ++c) hash = (hash ^ *c) * 16777619u;
  char tag[16];
  snprintf(tag, sizeof tag, "%08x-", hash);
  return tag;
}

BPath DETextureCache::GetCachePathForTexture(const BPath& texture) {
  BPath folder = CacheFolder();
  // The cache holds converted copies of scene content: only this user may
  // read or change them.
  if (!folder.DirExists()) mkdir(folder.GetFullPath(), 0700);
  BString file;
  texture.GetFileName(&file, true);
  // Pictures of one file name in different folders are different textures:
  // each gets a cache file of its own, told apart by the file it was made
  // from, so that neither is rendered with (or overwrites) the other's.
  const std::string tag = SourceTag(texture.GetFullPath());
  // A picture's name may use all the room a folder gives a name: the tag
  // and ".exr" would then make a name no folder takes, and the picture
  // could never be converted. Such a name is cut (never inside a
  // character); the tag still tells the picture apart.
  const std::string base = CutFileNameToFit(file.c_str(), tag.size() + 4);
  BString name((tag + base + ".exr").c_str());
  BPath path = folder;
  path.AppendPath(name.c_str(), BPath::kPosixPath);
  return path;
}

bool DETextureCache::AddPending(const BString& path, float gamma) {
  if (path.empty()) return false;
  BCriticalSectionLocker lock(fPendingLock);
  for (long i = 0; i < fPending.GetCount(); ++i) {
    DEMipMapCacheEntry& entry = fPending[i];
    if (strcasecmp(entry.fPath.c_str(), path.c_str()) != 0) continue;
    if (entry.fGamma != gamma || std::isnan(entry.fGamma) || std::isnan(gamma)) {
      entry.fGamma = gamma;
      return true;
    }
    return false;
  }
  DEMipMapCacheEntry entry;
  entry.fPath = path;
  entry.fGamma = gamma;
  return fPending.Append(entry);
}

void DETextureCache::ClearPending() {
  BCriticalSectionLocker lock(fPendingLock);
  fPending.Resize(0, false);
}

bool DETextureCache::HasWork() {
  BCriticalSectionLocker lock(fPendingLock);
  return fPending.GetCount() > 0;
}

long DETextureCache::NumPending() {
  BCriticalSectionLocker lock(fPendingLock);
  return fPending.GetCount();
}

bool DETextureCache::Busy() {
  BCriticalSectionLocker lock(fPendingLock);
  return fBusy != nullptr;
}

EFIMipMap* DETextureCache::FilterTextureSync(const char* path, float gamma) {
  if (!path) return nullptr;
  ClearPending();
  BCriticalSectionLocker lock(fPendingLock);
  fRunning = false;
  return DoFilterTexture(path, gamma);
}

EFIMipMap* DETextureCache::DoFilterTexture(const char* path, float gamma) {
  if (!path) return nullptr;
  BCriticalSectionLocker lock(fFilterLock);
  const BPath source(path, BPath::kPosixPath);
  const BPath cache = GetCachePathForTexture(source);
  const char* cachePath = cache.GetFullPath();
  int64_t sourceTime = 0, cacheTime = 0;
  if (cache.FileExists() && ModifiedSeconds(source.GetFullPath(), &sourceTime) &&
      ModifiedSeconds(cachePath, &cacheTime) && sourceTime < cacheTime) {
    EFIMipMap* reused = new EFIMipMap(cachePath);
    // Two sources may share a tag by chance: the file is only reused when it
    // was made from this very source. A source put back to another version
    // (a copy that keeps its time, a restored backup) may well be older than
    // the cache file: the stamp the file records of its source must match.
    const char* stamp = reused->SourceStamp();
    if (reused->HasLevels() && std::fabs(reused->Gamma() - gamma) <= 0.0001f &&
        strcmp(reused->TexturePath(), source.GetFullPath()) == 0 &&
        (stamp[0] == '\0' || EFIMipMap::FileStamp(source.GetFullPath()) == stamp))
      return reused;
    delete reused;
  }
  printf("DETextureCache::DoFilterTexture(%s, %f)\n", path, static_cast<double>(gamma));
  const uint32_t start = PB_Milliseconds();
  EFIMipMap* made = EFIMipMap::ConvertFromImage(source.GetFullPath(), cachePath, false, gamma);
  printf("filtered in %d milliseconds\n", static_cast<int>(PB_Milliseconds() - start));
  fflush(stdout);
  // A failed conversion leaves no partial file to be taken for a good one.
  if (!made) unlink(cachePath);
  return made;
}

long DETextureCache::FilterPendingTextureASync() {
  {
    BCriticalSectionLocker lock(fPendingLock);
    if (fBusy || fPending.GetCount() == 0) return fPending.GetCount();
    fRunning = true;
    DECreateMipMapThread* worker = new DECreateMipMapThread();
    fBusy = worker;
    if (worker->Run()) return fPending.GetCount();
  }
  // No worker could be made (its object is gone already): the texture is
  // converted here instead. fBusy stays set until the pass ends, so no
  // worker starts beside it; left set for good it would stop every later
  // conversion, and the texture would wait for a worker that never was.
  WorkerPass();
  return NumPending();
}

void DETextureCache::WorkerPass() {
  DEMipMapCacheEntry entry;
  bool have = false;
  {
    BCriticalSectionLocker lock(fPendingLock);
    if (fRunning && fPending.GetCount() > 0) {
      entry = fPending[0];
      fPending.Remove(0);
      if (fPending.GetCount() <= fPending.GetCapacity() / 2) fPending.Resize(fPending.GetCount(), true);
      have = true;
    }
  }
  if (have) delete DoFilterTexture(entry.fPath.c_str(), entry.fGamma);
  BCriticalSectionLocker lock(fPendingLock);
  fBusy = nullptr;
}

void DETextureCache::Clear(int limitMB) {
  BCriticalSectionLocker lock(fPendingLock);
  const BPath folderPath = CacheFolder();
  const std::string folder = folderPath.GetFullPath();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<DETExtureCacheFileSorter> files;
  std::vector<std::string> names[2];
  while (dirent* item = readdir(dir)) {
    const char* name = item->d_name;
    if (EndsWith(name, ".exr")) names[0].push_back(name);
    else if (EndsWith(name, ".png")) names[1].push_back(name);
  }
  closedir(dir);
  for (const std::vector<std::string>& kind : names) {
    for (const std::string& name : kind) {
      DETExtureCacheFileSorter file;
      file.fPath = (folder + "/" + name).c_str();
      struct stat st;
      if (lstat(file.fPath.c_str(), &st) == 0) {
        // Only plain files of the folder itself are the cache's to delete.
        if (!S_ISREG(st.st_mode)) continue;
        file.fSize = static_cast<int64_t>(st.st_size);
        file.fTime = static_cast<int64_t>(st.st_mtime);
      } else {
        file.fSize = kUnknownSize;
        file.fTime = 0;
      }
      files.push_back(file);
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const DETExtureCacheFileSorter& a, const DETExtureCacheFileSorter& b) {
    return DETExtureCacheFileSorter::Compare(a, b) < 0;
  });
  // The limit is compared without sign: a negative one keeps everything.
  const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(limitMB));
  uint64_t total = 0;
  size_t keep = 0;
  while (keep < files.size() && total / kMiB < limit) total += static_cast<uint64_t>(files[keep++].fSize);
  if (total / kMiB > limit && keep > 0) --keep;
  for (size_t i = keep; i < files.size(); ++i) {
    struct stat st;
    if (lstat(files[i].fPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
    unlink(files[i].fPath.c_str());
  }
}

DECreateMipMapThread::DECreateMipMapThread() : BThread(true, 262144, false) {}

DECreateMipMapThread::~DECreateMipMapThread() {}

bool DECreateMipMapThread::DoRepeatedly() {
  DETextureCache::TheCache().WorkerPass();
  return false;
}
