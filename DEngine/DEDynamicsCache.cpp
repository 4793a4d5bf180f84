// Copies of the dynamics point caches next to a scene saved under a new
// name.
#include "DEDynamicsCache.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEUniverse.h"

namespace {

// "/a/b/scene" gives "/a/b", a bare "scene" gives "." and "/scene" gives "/", so the result can go
// straight to realpath.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The resolved folder of path (the item itself need not exist).
std::string RealFolderOf(const std::string& path) {
  // An empty result stands for a folder that cannot be resolved; Inside turns it into a refusal.
  char buf[PATH_MAX];
  return realpath(FolderOf(path).c_str(), buf) ? std::string(buf) : std::string();
}

// The folder must already be resolved, since only path is resolved here. The added slash keeps
// siblings out: with folder "/a/b", a file in "/a/b/c" passes and one in "/a/bc" does not.
bool Inside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string real = RealFolderOf(path);
  return !real.empty() && (real == folder || real.compare(0, folder.size() + 1, folder + "/") == 0);
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

template <class Fn>
void ForEveryChannel(DEScene* scene, Fn fn) {
  auto actor = [&fn](DEActor3D* a) {
    for (long i = 0; a && i < a->NumParms(); ++i)
      if (DEParm* p = a->Parms().GetAt(static_cast<int>(i))) fn(p);
  };
  for (long i = 0; i < scene->NumActors(); ++i) actor(scene->ActorAt(i));
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i) actor(figure->ActorAt(i));
}

}  // namespace

int DECopyDynamicsCacheFiles(DEScene* scene, const char* newScenePath, bool rename) {
  if (!scene || !newScenePath || !*newScenePath) return -1;
  // Stays empty when the scene has no document path or its folder does not resolve; Inside then
  // refuses the sources.
  std::string oldFolder;
  if (scene->fDocumentPath) {
    BString folder;
    scene->fDocumentPath->GetFolderFullPath(&folder);
    char buf[PATH_MAX];
    if (realpath(folder.c_str(), buf)) oldFolder = buf;
  }
  char buf[PATH_MAX];
  const std::string newFolder = realpath(FolderOf(newScenePath).c_str(), buf) ? std::string(buf) : std::string();
  int result = 0;
  ForEveryChannel(scene, [&](DEParm* p) {
    const int id = static_cast<int>(p->ObjectID());
    if (id < 136 || id > 138) return;
    // The cache interface is mixed into the channel and is no base of DEParm, so only a run-time
    // cast reaches it; a channel without it gives null.
    DEDynamicsCache* cache = dynamic_cast<DEDynamicsCache*>(p);
    if (!cache || cache->CachePath().empty()) return;
    std::string destination = cache->GetDesiredCacheFileName(newScenePath).c_str();
    std::string source = cache->CachePath().c_str();
    cache->CloseVertCacheFile();
    if (EndsWith(source, ".abc")) {
      // The dot counts only after the last slash: "/s/hair.dyn" becomes "/s/hair.abc", while
      // "/s.v2/hair" becomes "/s.v2/hair.abc".
      const size_t dot = destination.rfind('.');
      const size_t slash = destination.rfind('/');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) destination.resize(dot);
      destination += ".abc";
    }
    // Checked before the disk is touched. The return below ends this channel's turn only; the
    // remaining channels are still handled.
    if (!Inside(source, oldFolder) || !Inside(destination, newFolder)) {
      DravoLogMessage("Warning", (std::string("Dynamics cache not copied, it lies outside the scene folders: ") +
                                  source + " -> " + destination)
                                     .c_str());
      result = -1;
      return;
    }
    struct stat st;
    if (EndsWith(source, ".abc") && lstat(destination.c_str(), &st) == 0) unlink(destination.c_str());
    if (!copyFile(source.c_str(), destination.c_str())) result = -1;
    if (rename) cache->SetCacheFileName(newScenePath);
  });
  return result;
}
