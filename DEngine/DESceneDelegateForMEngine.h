#pragma once

#include <cstdint>

#include "BArray.h"
#include "BString.h"
#include "MESceneDelegate.h"

class DEKesmireShaderTree;
class DEScene;
class MEMaterial;
class MEScene;

// The scene document's answers to the mesh engine's questions. Everything is
// answered from the process's current scene (DEScene::msCurrentScene) and
// process-wide settings, not from the scene that made the delegate.
class DESceneDelegateForMEngine : public MESceneDelegate {
 public:
  explicit DESceneDelegateForMEngine(DEScene* scene) : fScene(scene), fRememberedType(1) {}
  ~DESceneDelegateForMEngine() override {}
  DEScene* Scene() const { return fScene; }

  MELight* GetCurrentLight() override;
  bool SetRedrawOff(bool off) override;
  bool RedrawOff() override;
  bool WantsShaderLog() override;
  void GetClientNameFromObjectName(const char* name, BString& out) override;
  int GetTextureBucketByID(int id, CPB_PixelBucket** out) override;
  bool CheckValidTexturePath(int id) override;
  int AddHostMapFile(BString& path) override;
  void SetBusyCursor(bool busy) override;
  bool WantsShaderDebugging() override;
  BString RuntimeShaderFolder() override { return BString("Runtime/Cg/"); }
  void PrintDebugString(BString&) override {}
  float GammaForTexture(const BString& path) override;
  void NotifyForFailedSubdivision(MEObject* object) override;
  bool PickDrawCheckPrepareBeforeVisible() override;
  int FrameNumber() override;
  float SceneGeometricEdgeDistance() override;
  BRenderEngines::E_Renderer CurrentPreviewRootRenderType() override;
  void SetCurrentPreviewRootRenderType(BRenderEngines::E_Renderer type) override;
  void MaterialTreeChanged(MEMaterial* material, BShaderTree* tree) override;
  void ComputeShaderHash(MEMaterial* material, bool force) override;
  bool AllowCreaseVertsForSubdiv() override;

  int RememberedType() const { return fRememberedType; }

 private:
  DEScene* fScene;
  int fRememberedType;
};

// The text a layer's shader tree is hashed from: the names, values and links
// of the preview root node and every node it depends on, inner trees of
// compounds first. Empty without a current mesh-engine scene or root node.
BString ComputeShaderHash_Tree(DEKesmireShaderTree* tree);
// The tree hash key of a text: the decimal values of the SHA-1 digest bytes,
// up to the first zero byte.
BString DEShaderHashString(const BString& text);

// Prepare procedure of a scene's mesh-engine scene; data is the scene
// document. Pushes the document's state into the mesh-engine scene and
// leaves the process's current scene as it found it. -1 for null arguments.
long meScenePrepareProc(MEScene* meScene, void* data);

// Background colour of a scene as fractions of 65535 (outputs may be null);
// returns the colour packed 0xRRGGBB from each component's high byte, 0 for
// a null scene.
long DE_GetBackgroundColor(DEScene* scene, float* r, float* g, float* b);
// The process-wide foreground colour as fractions (component / 65536).
void DE_GetForegroundColor(DEScene* scene, float* r, float* g, float* b);
// Every material of the scene's figures (not those being reposed) and of
// their visible actors with materials of their own, then of the scene's
// visible actors, in chain order; duplicates are kept.
void collectAllMaterials(DEScene* scene, BArray<MEMaterial*>& list);

// Name of the light last current, so it stays the mesh engine's current
// light while another actor is selected.
extern BString gCurrentLightInternalName;

// Questions a draw engine asks while it draws, answered from the process's
// current scene and the painting modes.
class MEObject;
// Whether the element of the object collides in the current scene's running
// detection; false without a scene, an active detector or an owning actor.
bool DravoCheckElemCollide(MEObject* object, long element);
// Whether morph creation has an actor to edit.
bool DravoMCMDHasActor();
// Whether the object is the one morph creation edits: the object's owner (a
// single skin or a figure counts as the figure's root part) is the mode's
// actor or a part of its figure. A null object answers whether there is no
// such actor; an object owned by nothing is never it.
bool DravoIsSameMorphEditingObj(MEObject* object);
// Whether weight painting paints a zone: the mode is on and the selected
// actor is a sphere zone prop that scales by a weight map.
bool DoingZoneWeightPaint();
