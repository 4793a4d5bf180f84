#pragma once

#include "BString.h"

class DEScene;

// What the scene writer needs of a dynamics channel that keeps a point
// cache file beside its scene (hair, cloth and soft-body dynamics): the
// channels mix this in.
class DEDynamicsCache {
 public:
  virtual ~DEDynamicsCache() {}
  // The cache file the channel wants beside a scene saved at scenePath.
  virtual BString GetDesiredCacheFileName(const char* scenePath) = 0;
  // The current cache file; empty without a cache.
  virtual BString CachePath() = 0;
  virtual void CloseVertCacheFile() = 0;
  // The channel uses the cache beside the scene at scenePath from now on.
  virtual void SetCacheFileName(const char* scenePath) = 0;
};

// Copies the dynamics caches of the scene next to a scene saved under a new
// name (with rename the channels then use the copies). Sources must lie in
// the folder of the scene's current file and destinations in the folder of
// newScenePath; anything else is refused and counted as a failure, with a
// log message. 0, or -1 when a copy failed or was refused.
int DECopyDynamicsCacheFiles(DEScene* scene, const char* newScenePath, bool rename);
