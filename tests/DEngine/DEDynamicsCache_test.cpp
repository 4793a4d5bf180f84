// Copying dynamics caches next to a scene saved under a new name.
#include <gtest/gtest.h>

#include <string>

#include "BPath.h"
#include "ChannelScene.h"
#include "DEDynamicsCache.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// A channel that is also a cache owner, with its path held in a plain string so tests can place
// the cache file anywhere.
class CacheChannel : public DEParm, public DEDynamicsCache {
 public:
  CacheChannel() : DEParm(static_cast<ID>(137)) {}
  BString GetDesiredCacheFileName(const char* scenePath) override {
    // Swaps the scene's extension for a fixed ending: "/a/new.dv3" gives "/a/new_cloth.cache".
    std::string s = scenePath;
    return (s.substr(0, s.rfind('.')) + "_cloth.cache").c_str();
  }
  BString CachePath() override { return path.c_str(); }
  void CloseVertCacheFile() override { ++closed; }
  void SetCacheFileName(const char* scenePath) override { path = GetDesiredCacheFileName(scenePath).c_str(); }
  std::string path;
  int closed = 0;
};

// The document path puts the open scene in oldFolder, which makes that folder one of the places a
// cache may be copied from.
struct CacheScene : ChannelScene {
  CacheScene() {
    actor = AddActor("cloth");
    channel = new CacheChannel();
    actor->AddParm(channel, false);
    channel->IParm("dyn", 1, 0, actor, 0);
    scene.fDocumentPath = new BPath((oldFolder.Path() + "/old.dv3").c_str(), BPath::kPosixPath, nullptr);
  }
  testsupport::TempFolder oldFolder;
  testsupport::TempFolder newFolder;
  DEActor3D* actor;
  CacheChannel* channel;
};

}  // namespace

TEST(DynamicsCache, CopiesBesideTheNewSceneAndAdoptsIt) {
  CacheScene s;
  s.channel->path = s.oldFolder.Path() + "/old_cloth.cache";
  testsupport::WriteBytes(s.channel->path, "points");
  const std::string scene = s.newFolder.Path() + "/new.dv3";
  // With true as the last argument the channel takes over the copy's path; the Alembic test passes
  // false and its channel stays on the old file.
  EXPECT_EQ(DECopyDynamicsCacheFiles(&s.scene, scene.c_str(), true), 0);
  EXPECT_EQ(testsupport::ReadBytes(s.newFolder.Path() + "/new_cloth.cache"), "points");
  EXPECT_EQ(s.channel->path, s.newFolder.Path() + "/new_cloth.cache");
  EXPECT_EQ(s.channel->closed, 1);
}

// The channel asks for "new_cloth.cache", but the source ends in ".abc", so the copy becomes
// "new_cloth.abc" and overwrites the bytes already there.
TEST(DynamicsCache, AlembicCachesKeepTheirExtensionAndReplaceAnOldCopy) {
  CacheScene s;
  s.channel->path = s.oldFolder.Path() + "/sim.abc";
  testsupport::WriteBytes(s.channel->path, "new");
  testsupport::WriteBytes(s.newFolder.Path() + "/new_cloth.abc", "older");
  EXPECT_EQ(DECopyDynamicsCacheFiles(&s.scene, (s.newFolder.Path() + "/new.dv3").c_str(), false), 0);
  EXPECT_EQ(testsupport::ReadBytes(s.newFolder.Path() + "/new_cloth.abc"), "new");
  EXPECT_EQ(s.channel->path, s.oldFolder.Path() + "/sim.abc");
}

// The cache lies in a third folder, neither the old scene's nor the new one's. The call returns -1
// and leaves no file at the target.
TEST(DynamicsCache, CachesOutsideTheSceneFoldersAreRefused) {
  CacheScene s;
  testsupport::TempFolder elsewhere;
  s.channel->path = elsewhere.Path() + "/secret.cache";
  testsupport::WriteBytes(s.channel->path, "x");
  EXPECT_EQ(DECopyDynamicsCacheFiles(&s.scene, (s.newFolder.Path() + "/new.dv3").c_str(), false), -1);
  EXPECT_FALSE(testsupport::PathExists(s.newFolder.Path() + "/new_cloth.cache"));
}
