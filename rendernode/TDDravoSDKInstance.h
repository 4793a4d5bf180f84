#pragma once

#include "BString.h"

class DvrScene;
class DvrUniverse;

// The scene SDK as parse mode uses it: one universe and the one scene opened
// in it. The instance owns both and disposes of the scene, then the universe.
// The scene operations are virtual so that another scene source can stand in.
class TDDravoSDKInstance {
 public:
  TDDravoSDKInstance() = default;
  virtual ~TDDravoSDKInstance();
  TDDravoSDKInstance(const TDDravoSDKInstance&) = delete;
  TDDravoSDKInstance& operator=(const TDDravoSDKInstance&) = delete;

  // Starts the SDK for the application folder and opens the scene file:
  // 0, -1 (no universe), -2 (the universe did not start) or -3 (no scene).
  // A scene file that does not open also gives 0, and leaves no scene.
  virtual int BeginDravoSDK(const char* appFolder, const char* sceneFile);

  virtual bool HasScene() const { return scene != nullptr; }
  // Why the scene file did not open ("it is empty", "it is not a scene text
  // file ..."), when no scene resulted; may be empty.
  virtual BString OpenProblem() const { return openProblem; }
  // The scene's renderer: 4 the path tracer, 1 the scanline engine with
  // pre-passes, 0 to 5 in all.
  virtual int RenderEngine() const;
  virtual void SetFrame(float frame);
  // The internal name of the scene's current camera.
  virtual BString CurrentCameraName() const;
  // Exports the current frame as a path-tracer scene (and its ".objs").
  virtual int ExportPathTracerScene(int width, int height, const char* path);
  // Disposes of the scene, then of the universe.
  void End();

  DvrUniverse* universe = nullptr;
  DvrScene* scene = nullptr;
  BString openProblem;
};
