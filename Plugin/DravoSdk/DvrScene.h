#pragma once

#include <cstdio>

#include "BString.h"
#include "DvrCamera.h"

class DEScene;
class DvrUniverse;

// A scene of the scene SDK: it opens a scene file, moves between frames and
// names its camera and renderer. Created with Create and released with
// Dispose.
//
// Opening a file reads it into a new scene of the scene engine.
class DvrScene {
 public:
  static DvrScene* Create(DvrUniverse* universe);
  static void Dispose(DvrScene* scene);

  virtual ~DvrScene();

  // Opens a scene file into a new scene (its lights join it): 0 on success,
  // -1 without a universe, -2 when the file is missing, otherwise the scene
  // reader's result. The stream is not used.
  virtual long OpenFile(const char* path, FILE* stream, bool resetLights);
  // Moves the scene to a frame (counted from 0); negative frames go to 0.
  // Always 0.
  virtual long SetFrame(float frame);
  virtual float CurrentFrame() const { return fFrame; }

  // The renderer of the scene's render options when it lies in 0 to 4;
  // 5 without a scene or render options.
  int RenderEngine() const;
  DvrCamera CurrentCamera() const;

  bool IsOpen() const { return fOpen; }
  // The scene engine's scene; null before a file opened.
  DEScene* Scene() const { return mScene; }
  const char* FilePath() const { return fPath.c_str(); }

 protected:
  explicit DvrScene(DvrUniverse* universe) : fUniverse(universe) {}

 private:
  DvrScene(const DvrScene&) = delete;
  DvrScene& operator=(const DvrScene&) = delete;

  DvrUniverse* fUniverse;
  BString fPath;
  bool fOpen = false;
  float fFrame = 0.0f;
  DEScene* mScene = nullptr;
};
