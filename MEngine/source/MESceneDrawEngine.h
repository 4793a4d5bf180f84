#pragma once

#include "BDependentProvider.h"
#include "BSubject.h"

class MELight;
class MEScene;
class MEShaderEngine;

// The draw options that the scene model and the geometry code consult. The
// platform's draw engine owns the record and hands it out through
// MESceneDrawEngine::DrawOptions().
struct MESceneDrawOptions {
  MESceneDrawOptions() { SetDefaults(); }
  void SetDefaults() {
    fPreviewShaders = false;
    fShadersForUntextured = false;
    fShowBackfaces = false;
    fTarnlines = false;
    fTarnlinesWelded = true;
  }

  // Preview shaders may be used at all.
  bool fPreviewShaders;
  // Preview shaders are wanted for untextured materials too.
  bool fShadersForUntextured;
  // Back faces are drawn: the display modes then stop culling them.
  bool fShowBackfaces;
  // Edge lines are drawn along the polygon sets.
  bool fTarnlines;
  // Edge lines are drawn over welded normals.
  bool fTarnlinesWelded;
};

// The preview draw engine of a scene. A platform subclass draws; the scene
// hands it each frame and tells it about removed lights.
class MESceneDrawEngine : public BSubject, public BDependentProvider {
 public:
  MESceneDrawEngine() : fShaderEngine(nullptr) {}
  ~MESceneDrawEngine() override {}

  // Draws one frame of the scene seen through matrix.
  virtual int DrawScene(MEScene* scene, float (*matrix)[4]) = 0;
  // A light left the scene.
  virtual void LightRemoved(MELight*) {}
  // The two steps of a texture reload, in this order: the simple shaders
  // are readied for a frame, then the textures made from image files are
  // dropped, to be made again when next drawn. A platform engine overrides
  // them; here they do nothing.
  virtual void PrepareSimpleShaderFrame() {}
  virtual void ReloadTextures() {}
  // Never null.
  virtual MESceneDrawOptions* DrawOptions() = 0;

  // True when edge lines are drawn over welded normals.
  bool TarnlinesWelded() { return DrawOptions()->fTarnlinesWelded; }
  void SetTarnlinesWelded(bool on) { DrawOptions()->fTarnlinesWelded = on; }

  // Set by the platform; not owned.
  MEShaderEngine* fShaderEngine;
};
