#pragma once

#include <cstdint>
#include <string>

#include "BArray.h"
#include "BCriticalSection.h"
#include "BPath.h"
#include "BString.h"
#include "BThread.h"

class EFIMipMap;

// One texture waiting to be converted: the source's full path and the
// decode exponent its converted file is to carry.
struct DEMipMapCacheEntry {
  BString fPath;
  float fGamma = 1.0f;
};

// One file of a cache listing, for trimming the cache folder.
struct DETExtureCacheFileSorter {
  BString fPath;
  int64_t fSize = 0;
  int64_t fTime = 0;
  // Newest first; equal times: smaller first.
  static int Compare(const DETExtureCacheFileSorter& a, const DETExtureCacheFileSorter& b);
};

// The converted, mip-mapped copies of textures ("<file.ext>.exr" in the
// folder "DravoTextureCache" of the node's own temporary folder when it was
// given one (parse mode: its output folder), else of the shared temporary
// folder). A converted
// file is reused while it is newer than its source, was made from the same
// source file and for the same decode exponent; otherwise it is rebuilt.
//
// Two locks, always taken in this order: the pending lock (queue, busy
// marker, running flag) and the filter lock (one conversion at a time).
class DETextureCache {
 public:
  static DETextureCache& TheCache();

  // The cache file of a texture: its file name and ".exr", after a tag of
  // the file it names, so that pictures of one file name in different
  // folders never share one. The cache folder is made (0700) when missing.
  static BPath GetCachePathForTexture(const BPath& texture);
  // A short tag of the file a path names, "xxxxxxxx-": every spelling of
  // one file (links, dots) gives one tag when the file is there, else the
  // path as given is tagged. Copies of pictures are named after it.
  static std::string SourceTag(const char* path);
  // The cache folder itself (not created).
  static BPath CacheFolder();

  // Queues a texture for conversion; true when the queue changed. A path
  // already queued (compared without case) only takes the new exponent.
  bool AddPending(const BString& path, float gamma);
  void ClearPending();
  bool HasWork();
  long NumPending();
  // Empties the queue and converts (or reuses) this texture on the calling
  // thread. The mip-map belongs to the caller; null when it failed.
  EFIMipMap* FilterTextureSync(const char* path, float gamma);
  // A mip-map for the texture, reused or freshly converted; null on failure.
  EFIMipMap* DoFilterTexture(const char* path, float gamma);
  // Starts one worker for the first queued texture when none is busy; the
  // number of entries still queued.
  long FilterPendingTextureASync();
  // Whether a worker is converting now.
  bool Busy();
  // Trims the cache folder to about limitMB mebibytes, newest files kept;
  // Clear(0) empties it. Only regular "*.exr" and "*.png" files directly in
  // the folder are deleted.
  void Clear(int limitMB);

  DETextureCache(const DETextureCache&) = delete;
  DETextureCache& operator=(const DETextureCache&) = delete;

 private:
  friend class DECreateMipMapThread;
  DETextureCache();
  // The worker's single pass.
  void WorkerPass();

  BArray<DEMipMapCacheEntry> fPending;
  BCriticalSection fPendingLock;
  BCriticalSection fFilterLock;
  BThread* fBusy = nullptr;  // never dereferenced
  bool fRunning = false;
};

// Converts the first queued texture once, then ends and deletes itself.
class DECreateMipMapThread : public BThread {
 public:
  DECreateMipMapThread();
  ~DECreateMipMapThread() override;
  bool DoRepeatedly() override;
};
