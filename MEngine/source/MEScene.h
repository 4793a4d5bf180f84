#pragma once

#include <cstdint>

#include "BArray.h"

class MEObject;
class MESceneDelegate;
class MESceneDrawEngine;

// The mesh engine's scene. One scene is current for the whole process; the
// geometry code reaches it through CurrentScene() to report changes.
class MEScene {
 public:
  // Scene flag bits.
  enum : uint64_t {
    kChanged = 0x1,
    kNeedsShadowRedraw = 0x1000
  };

  // Makes the new scene current.
  MEScene();
  // Deletes the scene's objects; no longer current when it was.
  virtual ~MEScene();
  MEScene(const MEScene&) = delete;
  MEScene& operator=(const MEScene&) = delete;

  static MEScene* CurrentScene();
  static void SetCurrentScene(MEScene* scene);

  // Appends an object the scene then owns and marks the scene changed; -1
  // for null, else 0.
  int AddObject(MEObject* object);
  long NumObjects() const { return fObjects.fCount; }
  MEObject* Object(long i) const { return i >= 0 && i < fObjects.fCount ? fObjects.fItems[i] : nullptr; }

  // true sets kNeedsShadowRedraw, false clears it.
  void SetNeedsShadowRedraw(bool on);

  // Reads an OBJ file into a new geometry (creasing enabled as asked) and
  // adds it to the scene as a new object. 0.
  int AddWavefront(const char* path, bool creasing);

  BArray<MEObject*> fObjects;  // owned
  MESceneDrawEngine* fDrawEngine;  // not owned, may be null
  uint64_t fFlags;
  MESceneDelegate* fDelegate;  // not owned, may be null

 private:
  static MEScene* mCurrentScene;
};
