#pragma once

#include "MESceneDelegate.h"

class DEScene;
class MEScene;

// The scene document's answers to the mesh engine's questions. Until the
// preview pieces land every question gets the interface's default answer.
class DESceneDelegateForMEngine : public MESceneDelegate {
 public:
  explicit DESceneDelegateForMEngine(DEScene* scene) : fScene(scene), fRememberedType(1) {}
  ~DESceneDelegateForMEngine() override {}
  DEScene* Scene() const { return fScene; }

 private:
  DEScene* fScene;
  int fRememberedType;
};

// Prepare procedure of a scene's mesh-engine scene; data is the scene
// document. Pushes the document's state into the mesh-engine scene and
// leaves the process's current scene as it found it. -1 for null arguments.
long meScenePrepareProc(MEScene* meScene, void* data);
