#pragma once

#include "BRenderEngines.h"
#include "BString.h"

class BShaderTree;
class CPB_PixelBucket;
class MELight;
class MEMaterial;
class MEObject;

// The host's side of the mesh engine: the host derives from it and installs
// it on the scene. Every body here is a harmless default, and every caller
// tolerates a scene without a delegate.
class MESceneDelegate {
 public:
  MESceneDelegate() {}
  MESceneDelegate(const MESceneDelegate&) = delete;
  MESceneDelegate& operator=(const MESceneDelegate&) = delete;

  // The light the user is working on.
  virtual MELight* GetCurrentLight() { return nullptr; }
  // Suppresses redraws; returns the previous setting.
  virtual bool SetRedrawOff(bool) { return false; }
  // MEScene::Draw returns at once while this is true.
  virtual bool RedrawOff() { return false; }
  virtual bool WantsShaderLog() { return false; }
  // The host's name of an object; the default is the name itself.
  virtual void GetClientNameFromObjectName(const char* name, BString& out) { out = name; }
  // Pixels of a host texture for the preview; -1 and out untouched here.
  virtual int GetTextureBucketByID(int, CPB_PixelBucket**) { return -1; }
  virtual bool CheckValidTexturePath(int) { return true; }
  // Registers a texture file with the host.
  virtual int AddHostMapFile(BString&) { return 0; }
  // Bracketing of long work: true before, false after.
  virtual void SetBusyCursor(bool) {}
  virtual bool WantsShaderDebugging() { return false; }
  // Folder of the preview shader sources.
  virtual BString RuntimeShaderFolder() { return BString("Runtime/Cg/"); }
  virtual void PrintDebugString(BString&) {}
  virtual ~MESceneDelegate() {}
  // Gamma of a texture file; 0 leaves the choice to the caller.
  virtual float GammaForTexture(const BString&) { return 0.0f; }
  // Rebuilding an object's subdivision levels failed.
  virtual void NotifyForFailedSubdivision(MEObject*) {}
  virtual bool AbortOnBadSubdivSourceData() { return false; }
  // Picking prepares an object before testing its visibility when true.
  virtual bool PickDrawCheckPrepareBeforeVisible() { return false; }
  virtual int FrameNumber() { return 1; }
  // Scale of a material's edge-line offset.
  virtual float SceneGeometricEdgeDistance() { return 0.0f; }
  // Which renderer's root node the preview shaders follow.
  virtual BRenderEngines::E_Renderer CurrentPreviewRootRenderType() { return BRenderEngines::kScanline; }
  virtual void SetCurrentPreviewRootRenderType(BRenderEngines::E_Renderer) {}
  // A layer's shader tree changed.
  virtual void MaterialTreeChanged(MEMaterial*, BShaderTree*) {}
  // Computes the tree hashes of the material's layers.
  virtual void ComputeShaderHash(MEMaterial*, bool) {}
  // Whether subdivision results may keep crease vertices.
  virtual bool AllowCreaseVertsForSubdiv() { return false; }
};
