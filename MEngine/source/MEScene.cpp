/*
 * Holds the scene's lists and shared display style, and hands both to the draw engine. Edits go
 * through MarkChanged, which raises the flags for a redraw and, when asked, makes the lights'
 * shadows dirty; Draw lets the objects prepare, lowers the change flag and calls the engine. The
 * scene deletes its objects, lights, 2D items and cameras, but only points to its materials and
 * engine. Lists may contain null entries, so loops test an item before using it. Display modes and
 * picking both work by changing the flags of fDefaultMaterial.
 */
#include "MEScene.h"

#include <cfloat>

#include "BThread.h"
#include "MAT.h"
#include "MECamera.h"
#include "MEGeom.h"
#include "MELight.h"
#include "MEObject.h"
#include "MEObject2D.h"
#include "MESceneDelegate.h"
#include "MESceneDrawEngine.h"
#include "XMLStringRes.h"

// One pointer for the whole process, not an owner: the newest scene takes it over on construction,
// and SetCurrentScene can move it.
MEScene* MEScene::mCurrentScene = nullptr;

namespace {

// Compares addresses, not contents, and answers the first position, or -1 when the item is not in
// the list.
template <class T>
long IndexOf(const BArray<T*>& list, const T* item) {
  for (long i = 0; i < list.fCount; ++i) {
    if (list.fItems[i] == item) return i;
  }
  return -1;
}

// Each entry is set to null right after its deletion, so a destructor that walks the list meets
// null rather than a dead pointer. The count drops to 0 only at the end.
template <class T>
void DeleteAll(BArray<T*>& list) {
  for (long i = 0; i < list.fCount; ++i) {
    delete list.fItems[i];
    list.fItems[i] = nullptr;
  }
  list.fCount = 0;
}

}  // namespace

MEScene::MEScene()
    : fDrawEngine(nullptr),
      fDefaultMaterial(0, nullptr),
      fWireMaterial(0, nullptr),
      fGroundObject(nullptr),
      fFlags(kInitialFlags),
      fReserved{-1, -1, -1, -1},
      fCurrentCameraIndex(0),
      fReserved2(0),
      fUserData(nullptr),
      fReservedPtr(nullptr),
      fPrepareProc(nullptr),
      fEndProc(nullptr),
      fEditGroupObject(nullptr),
      fCurrentObject(nullptr),
      fMouseoverObject(nullptr),
      fSoloObject(nullptr),
      fDepthCueNear(0.0f),
      fDepthCueFar(0.0f),
      fToonTones(3),
      fEditGroupPass(false),
      fShowFrameAspect(false),
      fFrameAspect(1.33f),
      fDisplaySwitches{true, true},
      fDelegate(nullptr),
      fPreviewParameter(4.0f),
      fOnlyThread(nullptr) {
  mCurrentScene = this;
  // The modes are set while the scene colours are still (0, 0, 0, 1) and no
  // draw engine is set, so both materials start black and culling.
  fDefaultMaterial.SetSmoothMode();
  fWireMaterial.SetWireMode();
  fForegroundColor = MEMaterialColor4(0.8f, 0.3f, 0.3f, 1.0f);
  fLineColor = MEMaterialColor4(1.0f, 1.0f, 1.0f, 1.0f);
  fShadowColor = MEMaterialColor4(0.6f, 0.6f, 0.6f, 1.0f);
}

// Materials are dropped from the list without being deleted, and the engine pointer is merely
// forgotten. The current scene is cleared only if it is this one, so destroying an older scene
// leaves a newer current scene in place.
MEScene::~MEScene() {
  DeleteAll(fObjects);
  DeleteAll(fLights);
  DeleteAll(fObjects2D);
  DeleteAll(fCameras);
  fMaterials.fCount = 0;
  fDrawEngine = nullptr;
  if (mCurrentScene == this) mCurrentScene = nullptr;
}

MEScene* MEScene::CurrentScene() { return mCurrentScene; }

void MEScene::SetCurrentScene(MEScene* scene) { mCurrentScene = scene; }

void MEScene::MarkLightShadowsDirty() {
  for (long i = 0; i < fLights.fCount; ++i) {
    if (fLights.fItems[i]) fLights.fItems[i]->SetHWShadowDirty(true);
  }
}

// The shadow redraw flag is raised even when lights is false; the argument only decides whether
// the lights' own shadow state is marked too. Draw lowers kChanged alone, so the shadow flag stays
// up until SetNeedsShadowRedraw(false).
void MEScene::MarkChanged(bool lights) {
  fFlags |= kChanged | kNeedsShadowRedraw;
  if (lights) MarkLightShadowsDirty();
}

// Marks the objects but leaves the scene's own fFlags alone; callers that need those raised also
// call MarkChanged.
void MEScene::ObjectsChanged() {
  for (long i = 0; i < fObjects.fCount; ++i) {
    if (fObjects.fItems[i]) fObjects.fItems[i]->SetChanged(true);
  }
}

// ---------------------------------------------------------------------------
// Lists

int MEScene::AddObject(const MEObject* object) {
  if (!object) return -1;
  // From here the scene owns the object, despite the const parameter. Duplicates are not looked
  // for, so an object must be added once only: DeleteAll would delete a second entry again.
  fObjects.Append(const_cast<MEObject*>(object));
  MarkChanged(true);
  return 0;
}

// Takes the object off the list without deleting it, so ownership goes back to the caller. Null
// and an object that is not listed both answer -1 and leave the flags unchanged.
int MEScene::RemoveObject(const MEObject* object) {
  const long i = object ? IndexOf(fObjects, object) : -1;
  if (i < 0) return -1;
  fObjects.Remove(i);
  MarkChanged(true);
  return 0;
}

int MEScene::AddLight(const MELight* light) {
  if (!light) return -1;
  fLights.Append(const_cast<MELight*>(light));
  MarkChanged(true);
  return 0;
}

int MEScene::RemoveLight(const MELight* light) {
  const long i = light ? IndexOf(fLights, light) : -1;
  if (i < 0) return -1;
  fLights.Remove(i);
  MarkChanged(true);
  // The engine hears of the removal while the light still exists, since the scene does not delete
  // it here. The caller should delete it only after this returns.
  if (fDrawEngine) fDrawEngine->LightRemoved(const_cast<MELight*>(light));
  return 0;
}

int MEScene::AddObject2D(const MEObject2D* object) {
  if (!object) return -1;
  fObjects2D.Append(const_cast<MEObject2D*>(object));
  MarkChanged(true);
  return 0;
}

int MEScene::RemoveObject2D(const MEObject2D* object) {
  const long i = object ? IndexOf(fObjects2D, object) : -1;
  if (i < 0) return -1;
  fObjects2D.Remove(i);
  MarkChanged(true);
  return 0;
}

// Unlike objects and lights, a new camera or material raises no change flag.
int MEScene::AddCamera(const MECamera* camera) {
  if (!camera) return -1;
  fCameras.Append(const_cast<MECamera*>(camera));
  return 0;
}

int MEScene::AddMaterial(MEMaterial* material) {
  if (!material) return -1;
  fMaterials.Append(material);
  return 0;
}

void MEScene::RemoveMaterial(MEMaterial* material) {
  const long i = material ? IndexOf(fMaterials, material) : -1;
  if (i < 0) return;
  fMaterials.Remove(i);
  MarkChanged(true);
}

// A null or empty name gives null even with create set, so unnamed materials are never found or
// made here. Otherwise the first match wins, and a material made on demand joins the list, so a
// later call with the same name finds it again.
MEMaterial* MEScene::FindMaterial(const char* name, bool create) {
  if (!name || !*name) return nullptr;
  for (long i = 0; i < fMaterials.fCount; ++i) {
    MEMaterial* m = fMaterials.fItems[i];
    if (m && m->fInternalName.Cmp(name) == 0) return m;
  }
  if (!create) return nullptr;
  MEMaterial* m = new MEMaterial(0, nullptr);
  m->SetInternalName(name);
  m->SetExternalName(name);
  AddMaterial(m);
  return m;
}

void MEScene::ClearObjects() {
  DeleteAll(fObjects);
  MarkChanged(true);
}

void MEScene::ClearLights() {
  DeleteAll(fLights);
  // No lights are left to mark at this point, so false is enough.
  MarkChanged(false);
}

void MEScene::ClearObject2Ds() {
  DeleteAll(fObjects2D);
  MarkChanged(true);
}

void MEScene::ClearMaterials() {
  fMaterials.fCount = 0;
  MarkChanged(true);
}

// Cameras are kept, so a view survives emptying the scene.
void MEScene::ClearScene() {
  ClearObjects();
  ClearLights();
  ClearObject2Ds();
  ClearMaterials();
}

int MEScene::AddWavefront(const char* path, bool creasing) {
  MEGeom* geom = new MEGeom();
  // The flag is set or cleared explicitly before the file is read, so the reader sees the caller's
  // choice and not the default of a new MEGeom.
  if (creasing) {
    geom->mFlags |= MEGeom::kCreasingEnabled;
  } else {
    geom->mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
  }
  geom->ReadWavefront(path, nullptr);
  MEObject* object = new MEObject();
  // The geometry was made here for the object alone, so the object owns it.
  object->AdoptGeom(geom);
  // Has to follow AdoptGeom: the rebuild works on the object's geometry, and the fallback version
  // answers -2 when there is none.
  object->RebuildSubDiv();
  AddObject(object);
  MarkChanged(true);
  return 0;
}

// Appends without looking at the list, so each call adds another camera. The internal name is a
// fixed string, while the external one comes from the string resources.
void MEScene::InitDefaultCameras() {
  MECamera* camera = new MECamera();
  camera->SetFocal(1.0f);
  camera->fInternalName = "Perspective Camera";
  camera->fExternalName = XMLStringResGetLocStr(82, 561, "Perspective Camera");
  fCameras.Append(camera);
}

// ---------------------------------------------------------------------------
// Selection and lookup

MEObject* MEScene::FindObject(const char* name) const {
  if (!name) return nullptr;
  for (long i = 0; i < fObjects.fCount; ++i) {
    MEObject* o = fObjects.fItems[i];
    if (o && o->fInternalName.Cmp(name) == 0) return o;
  }
  return nullptr;
}

MEObject* MEScene::ObjectByInternalName(const char* name) const { return FindObject(name); }

// A null or unknown name clears the selection, because FindObject then answers null.
// SetEditGroupObject behaves alike.
void MEScene::SetCurrentObjectByInternalName(const char* name) { fCurrentObject = FindObject(name); }

void MEScene::SetEditGroupObject(const char* name) { fEditGroupObject = FindObject(name); }

// ---------------------------------------------------------------------------
// Drawing

bool MEScene::PrepareForDrawing() {
  // A scene without a prepare procedure counts as ready.
  if (!fPrepareProc) return true;
  return fPrepareProc(this, fUserData) != 0;
}

// The early returns come before the prepare procedure, so a skipped draw calls neither procedure
// and a completed one calls both. The matrix is used for the silhouettes and again by the engine.
void MEScene::Draw(float (*matrix)[4]) {
  if (fDelegate && fDelegate->RedrawOff()) return;
  if (ThreadLockedOut() || !fDrawEngine) return;
  if (fPrepareProc) fPrepareProc(this, fUserData);
  for (long i = 0; i < fLights.fCount; ++i) {
    if (fLights.fItems[i]) fLights.fItems[i]->SetChanged(false);
  }
  for (long i = 0; i < fObjects.fCount; ++i) {
    MEObject* o = fObjects.fItems[i];
    if (!o) continue;
    // Silhouettes are computed between an object's prepare and end calls, so they see the geometry
    // as the host posed it. A non-zero prepare result skips the silhouette, yet EndDrawing still
    // follows to keep the pair balanced.
    if (o->PrepareForDrawing() == 0 && o->Visible()) {
      // Objects that follow the scene outline with its default material.
      const MEMaterial& style =
          (o->fDisplayMaterial.fFlags & MEMaterial::kFollowsScene) ? fDefaultMaterial : o->fDisplayMaterial;
      if (style.fFlags & MEMaterial::kOutline) o->ComputeSilhouette(matrix);
    }
    o->EndDrawing();
  }
  // Lowered before the engine runs, so a change marked while drawing stays set for the next draw.
  fFlags &= ~static_cast<uint64_t>(kChanged);
  fDrawEngine->DrawScene(this, matrix);
  if (fEndProc) fEndProc(this, fUserData);
}

// Covers hidden objects and those without an outline style as well, and does not bracket them with
// prepare and end calls as Draw does.
void MEScene::ComputeBackfacing(float (*matrix)[4]) {
  for (long i = 0; i < fObjects.fCount; ++i) {
    if (fObjects.fItems[i]) fObjects.fItems[i]->ComputeSilhouette(matrix);
  }
}

// Draws with pick flags in the default material and puts the saved flags back afterwards, so the
// display mode survives. Bits 0x204 are set either way; bit 0x10 is set only when
// kPickCullsBackfaces stands without kPickKeepsBackfaces. Saved flags of 0x11 become 0x215 in the
// first case and 0x205 in the second.
void MEScene::PickPolygonsAndMore(float (*matrix)[4]) {
  if (!fDrawEngine) return;
  const uint64_t saved = fDefaultMaterial.fFlags;
  if ((fFlags & (kPickCullsBackfaces | kPickKeepsBackfaces)) == kPickCullsBackfaces) {
    fDefaultMaterial.fFlags = saved | 0x214;
  } else {
    fDefaultMaterial.fFlags = (saved & ~static_cast<uint64_t>(0x214)) | 0x204;
  }
  fDrawEngine->DrawScene(this, matrix);
  fDefaultMaterial.fFlags = saved;
}

// Unlike PickPolygonsAndMore, this changes the flags until it is called again and saves nothing.
// Switching off works the culling out afresh from the draw options, so a cull setting made before
// picking is not brought back.
void MEScene::SetPickMode(bool on) {
  uint64_t& flags = fDefaultMaterial.fFlags;
  const uint64_t cull = MEMaterial::kCullBackfaces;
  if (on) {
    flags |= MEMaterial::kPickPass | MEMaterial::kFilled;
    if ((fFlags & (kPickCullsBackfaces | kPickKeepsBackfaces)) == kPickCullsBackfaces) {
      flags |= cull;
    } else {
      flags &= ~cull;
    }
    return;
  }
  // Without an engine there are no draw options to ask, so culling is switched on.
  if (!fDrawEngine) {
    flags = (flags & ~static_cast<uint64_t>(MEMaterial::kPickPass | MEMaterial::kFilled)) |
            MEMaterial::kFilled | cull;
    return;
  }
  flags = (flags & ~static_cast<uint64_t>(MEMaterial::kPickPass)) | MEMaterial::kFilled;
  if (fDrawEngine->DrawOptions()->fShowBackfaces) {
    flags &= ~cull;
  } else {
    flags |= cull;
  }
}

// Shaders need an engine, the preview option and a default material that is filled, smooth and not
// toon. An untextured material passes only with fShadersForUntextured also set.
bool MEScene::WantShader() const {
  if (!fDrawEngine) return false;
  const MESceneDrawOptions* options = fDrawEngine->DrawOptions();
  if (!options->fPreviewShaders) return false;
  const uint64_t f = fDefaultMaterial.fFlags;
  if (!(f & MEMaterial::kFilled) || (f & MEMaterial::kToon) || !(f & MEMaterial::kSmooth)) return false;
  return (f & MEMaterial::kTextured) || options->fShadersForUntextured;
}

void MEScene::SetNeedsShadowRedraw(bool on) {
  if (on) {
    fFlags |= kNeedsShadowRedraw;
    MarkLightShadowsDirty();
  } else {
    // Lowers only the scene's flag; lights already marked dirty stay so.
    fFlags &= ~static_cast<uint64_t>(kNeedsShadowRedraw);
  }
}

void MEScene::ResetDisplayLists() { ObjectsChanged(); }

// The mode setters from here on share one pattern: change the default material, then mark the
// objects changed, whether they follow the scene style or not. fWireMaterial and objects' own
// display materials are not touched.
void MEScene::SetSilhouetteMode() { fDefaultMaterial.SetSilhouetteMode(); ObjectsChanged(); }
void MEScene::SetOutlineMode() { fDefaultMaterial.SetOutlineMode(); ObjectsChanged(); }
void MEScene::SetWireMode() { fDefaultMaterial.SetWireMode(); ObjectsChanged(); }
void MEScene::SetHidLineMode() { fDefaultMaterial.SetHidLineMode(); ObjectsChanged(); }
void MEScene::SetLitWireMode() { fDefaultMaterial.SetLitWireMode(); ObjectsChanged(); }
void MEScene::SetFlatMode() { fDefaultMaterial.SetFlatMode(); ObjectsChanged(); }
void MEScene::SetFlatLinedMode() { fDefaultMaterial.SetFlatLinedMode(); ObjectsChanged(); }
void MEScene::SetSmoothMode() { fDefaultMaterial.SetSmoothMode(); ObjectsChanged(); }
void MEScene::SetSmoothLinedMode() { fDefaultMaterial.SetSmoothLinedMode(); ObjectsChanged(); }
void MEScene::SetSmoothOutlinedMode() { fDefaultMaterial.SetSmoothOutlinedMode(); ObjectsChanged(); }
void MEScene::SetSmoothTexturedMode() { fDefaultMaterial.SetSmoothTexturedMode(); ObjectsChanged(); }
void MEScene::SetTexturedLinedMode() { fDefaultMaterial.SetTexturedLinedMode(); ObjectsChanged(); }
void MEScene::SetToonShadedMode() { fDefaultMaterial.SetToonShadedMode(); ObjectsChanged(); }
void MEScene::SetDepthMode() { fDefaultMaterial.SetDepthMode(); ObjectsChanged(); }
void MEScene::SetNormalsMode() { fDefaultMaterial.SetNormalsMode(); ObjectsChanged(); }
void MEScene::SetToonShadedOutlinedMode() { fDefaultMaterial.SetToonShadedOutlinedMode(); ObjectsChanged(); }

void MEScene::WeldAll() {
  for (long i = 0; i < fObjects.fCount; ++i) {
    MEObject* o = fObjects.fItems[i];
    if (!o) continue;
    o->Weld(1e-5f);
    o->SetChanged(true);
  }
  MarkChanged(true);
}

namespace {

// Passing true makes a missing material on the spot, so two geometries that use the same name end
// up sharing one material. Entries without a name keep the pointer they have.
void AttachGeomMaterials(MEScene* scene, MEGeom* geom) {
  if (!geom) return;
  const long n = geom->NumGeomMaterials();
  for (long i = 0; i < n; ++i) {
    const char* name = geom->MaterialName(static_cast<int>(i));
    if (!name || !*name) continue;
    geom->SetMaterialPointer(static_cast<int>(i), scene->FindMaterial(name, true));
  }
}

}  // namespace

// Handles both the base geometry and the current subdivided one, since each holds its own material
// pointers.
void MEScene::AttachAllMaterials() {
  for (long i = 0; i < fObjects.fCount; ++i) {
    MEObject* o = fObjects.fItems[i];
    if (!o) continue;
    AttachGeomMaterials(this, o->Geom());
    AttachGeomMaterials(this, o->CurSubdivGeom(false));
  }
}

// Places the camera in front of the visible objects along z, at 1.75 times their largest extent. A
// box from (0, 0, 0) to (4, 2, 1) has its centre at (2, 1, 0.5) and a largest extent of 4, so the
// distance is 7 and MAT_Translate gets (2, 1, 7.5). A bad index or an empty object list changes
// nothing.
void MEScene::AutoScaleCamera(int index) {
  if (index < 0 || index >= fCameras.fCount || fObjects.fCount == 0) return;
  // The bounds start inside out, so the first usable box replaces them on each axis.
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (long i = 0; i < fObjects.fCount; ++i) {
    MEObject* o = fObjects.fItems[i];
    if (!o || !o->Visible()) continue;
    // A mesh without vertices leaves the bounds unwritten, and one without
    // polygons (only points or lines) writes the empty box whose minimum
    // lies above its maximum: neither has anything to frame.
    float b[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    float c[3];
    if (!o->GetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &c[0], &c[1], &c[2])) continue;
    if (b[0] > b[3] || b[1] > b[4] || b[2] > b[5]) continue;
    for (int k = 0; k < 3; ++k) {
      if (b[k] < lo[k]) lo[k] = b[k];
      if (b[k + 3] > hi[k]) hi[k] = b[k + 3];
    }
  }
  // Still untouched bounds mean that no object had anything to frame, for example because they are
  // all hidden. A cube from -1 to 1 stands in, which gives a distance of 3.5 from the origin.
  if (lo[0] == FLT_MAX || lo[1] == FLT_MAX || lo[2] == FLT_MAX) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = -1.0f;
      hi[k] = 1.0f;
    }
  }
  float centre[3];
  float largest = 0.0f;
  for (int k = 0; k < 3; ++k) {
    centre[k] = (lo[k] + hi[k]) / 2.0f;
    const float extent = hi[k] - lo[k];
    // The first axis always sets the value; the other two replace it only when larger.
    if (k == 0 || extent > largest) largest = extent;
  }
  const float size = 1.75f * largest;
  MECamera* camera = fCameras.fItems[index];
  if (!camera) return;
  MAT_Translate(camera->fTransform, centre[0], centre[1], centre[2] + size);
  camera->fFocusPoint[0] = centre[0];
  camera->fFocusPoint[1] = centre[1];
  camera->fFocusPoint[2] = centre[2];
  camera->fFocusDistance = size;
  MarkChanged(true);
}

// ---------------------------------------------------------------------------
// Threads

void MEScene::SetOnlyThread(BThread* thread) {
  // Passing null lifts the restriction. The scene only points to the thread and does not own it.
  fLock.Lock();
  fOnlyThread = thread;
  fLock.Unlock();
}

// With no thread set nobody is locked out; otherwise every thread but the chosen one is, and Draw
// returns at once for them.
bool MEScene::ThreadLockedOut() const { return fOnlyThread && !fOnlyThread->IsCurrentThread(); }
