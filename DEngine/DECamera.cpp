// The camera: its fields and lens channels, its local and world matrices and
// the projection chain every drawing and export of a camera view goes
// through.
#include "DECamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BPixMap.h"
#include "DEChannelFactory.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEPath.h"
#include "DEScene.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

// When this and gCustomRendered are both set, ComputePerspectiveMatrices and DrawCameraView serve
// only the scene's current camera and work with the full port.
void* gHidLineResolver = nullptr;
float gRotateToolTracking = 1.0f;

namespace {

const char kSource[] = "DEngine/DECamera";

// Frame sizes and viewport of the last projection; shared by every camera,
// so two projections must not run at the same time.
int sOldWidth = 0;
int sOldHeight = 0;
// ComputeScenePerspectiveMat keeps a size pair of its own, so a size change seen by one kind of
// projection is still noticed by the other.
int sSceneOldWidth = 0;
int sSceneOldHeight = 0;
// Rewritten by each ComputePerspectiveMatrices that gets past its early exits;
// ComputeScenePerspectiveMat builds its viewport in a local matrix and leaves this one alone.
float sViewportMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

// The lens channels, in the order the camera creates them.
struct LensRow {
  // The code is what FindParmByCode looks a channel up by elsewhere in this file: 12 for focal, 15
  // for yon, 93 for Perspective. Changing one here breaks those lookups. nameIndex picks the
  // display name from string resource 83.
  int id;
  const char* name;
  int code;
  int nameIndex;
  const char* display;
  float value;
  float tracking;
  bool useMin, useMax;
  float min, max;
};
// Limits count only where the matching flag is true: "apertureBlades" has an upper limit of 100,
// while its 0 in the min column is never applied. The start values repeat the caches set in the
// constructor and in ICamera, so both must change together.
const LensRow kLens[] = {
    {40, "aspect", 11, 27, "Aspect", 1.0f, 0.01f, false, false, 0, 0},
    {47, "focal", 12, 28, "Focal", 25.4f, 0.1f, false, false, 0, 0},
    {139, "Perspective", 93, 29, "Perspective", 25.4f, 0.1f, false, false, 0, 0},
    {153, "focusDistance", 105, 39, "Focus Distance", 2.0f, 0.01f, false, false, 0, 0},
    {154, "fStop", 106, 40, "fStop", 2.8f, 0.01f, false, false, 0, 0},
    {155, "shutterOpen", 107, 41, "Shutter Open", 0.0f, 0.01f, true, true, 0, 1},
    {156, "shutterClose", 108, 42, "Shutter Close", 0.5f, 0.01f, true, true, 0, 1},
    {165, "apertureRatio", 122, 53, "Aperture Ratio", 1.0f, 0.01f, true, true, 0.01f, 1000},
    {166, "apertureBlades", 123, 54, "Aperture Blades", 0.0f, 0.01f, false, true, 0, 100},
    {167, "apertureBladesRotation", 124, 55, "Aperture Blades Rotation", 0.0f, 0.1f, false, true, 0, 360},
    {39, "aperture", 13, 30, "Aperture", 1.0f, 0.025f, false, false, 0, 0},
    {49, "hither", 14, 31, "Hither", 0.093f, 0.005f, false, false, 0, 0},
    {50, "yon", 15, 32, "Yon", 100.0f, 0.1f, false, false, 0, 0},
};

// The offset goes in the fourth row, since points are row vectors here: in a product the left
// matrix acts first.
void Translation(float m[4][4], float x, float y, float z) {
  MAT_Identity(m);
  m[3][0] = x;
  m[3][1] = y;
  m[3][2] = z;
}

// A matrix that cannot be inverted gives the identity, so callers always get a filled matrix and
// no sign of the failure.
void Invert(const float in[4][4], float out[4][4]) {
  if (MAT_Inverse(4, in, out) != 0) MAT_Identity(out);
}

DEParm* FocalChannel(DECamera* camera) {
  DEParm* p = camera->FindParmByInternalName("focal");
  return p ? p : camera->FindParmByCode(12);
}

// Light types 0 and 3 are the ones whose depth camera follows only the light's turn, loses its
// focal length and has its yon distance widened.
bool InfiniteType(int type) { return type == 0 || type == 3; }

}  // namespace

// Only sets fields to their start values. The channels, the marker geometry and the ready flag
// come with ICamera, so until then the channel lookups for lens values find nothing made by this
// class.
DECamera::DECamera(ID id, DEScene* scene, DESceneObjectHandler* handler)
    : DEActor3D(id, scene, handler),
      fFollowTarget(nullptr),
      fAperture(1.0f),
      fAspectRatio(1.0f),
      fPerspectiveThird(1.0f),
      fHitherCache(0.093f),
      fYonCache(100.0f),
      fPort{0.0f, 1.0f, 0.0f, 1.0f},
      fCameraModel(kModelStandard),
      fCameraTrackingScale(0.005f),
      fCentreActor(nullptr),
      fChannelOrder(2),
      fChannelSense(2),
      fFocusCache(2.0f),
      fFStopCache(2.8f),
      fShutterOpen(0.0f),
      fShutterClose(0.5f),
      fCameraReady(0),
      fLightCamera(false),
      fApertureFactor(1.0f) {
  MAT_Identity(fPerspectiveMatrix);
  MAT_Identity(fInverseProjectionMatrix);
  MAT_Identity(fInverseParentMatrix);
  MAT_Identity(fInverseCamWorldMatrix);
  memset(fFrustumPlanes, 0, sizeof fFrustumPlanes);
}

// The base part is set up first, then the fields get their start values again, and last the
// channels are made, because SetCameraModel needs them.
void DECamera::ICamera(VersionChannelOrder order, VersionChannelSense sense) {
  IActor3D();
  fAperture = 1.0f;
  fAspectRatio = 1.0f;
  fPerspectiveThird = 1.0f;
  fHitherCache = 0.093f;
  fYonCache = 100.0f;
  SetPort(0.0f, 1.0f, 0.0f, 1.0f);
  MAT_Identity(fInverseProjectionMatrix);
  MAT_Identity(fInverseParentMatrix);
  MAT_Identity(fInverseCamWorldMatrix);
  fCameraModel = kModelStandard;
  fCameraTrackingScale = 0.005f;
  fCentreActor = nullptr;
  fChannelOrder = order;
  fChannelSense = sense;
  fFocusCache = 2.0f;
  fFStopCache = 2.8f;
  fCameraReady = 1;

  // The marker geometry is content of the installation; without it the
  // camera simply has none.
  BString found;
  if (GEOM* geom = Dravo_FindAndReadWavefront(":Runtime:geometries:Camera:Camera.obj", nullptr, &found)) {
    VERTEX zero = {0.0f, 0.0f, 0.0f};
    SetGeom(geom, &zero, true, nullptr);
    SetStorageInfo(6, 0, nullptr, ":Runtime:geometries:Camera:Camera.obj");
  }
  SetDisplayStyleValue(1);
  // The marker is drawn in colours of its own.
  if (MEMaterial* first = OwnMaterial(0)) RandomizeMtl(first);
  IncludeInDepthCalc(false);

  for (const LensRow& row : kLens) {
    const BString display = XMLStringResGetLocStr(83, row.nameIndex, row.display);
    DEParm* p = DEMakeChannel(row.id, this, row.name, row.code, row.value, row.tracking, 0);
    if (!p) continue;
    p->SetName(display.c_str());
    if (row.useMin) {
      p->SetMinValue(row.min);
      p->UseMinValue(1);
    }
    if (row.useMax) {
      p->SetMaxValue(row.max);
      p->UseMaxValue(1);
    }
    AddParm(p, true);
  }
  // Called again with the model already set: the Perspective channel exists only now, and this
  // call hides or shows it to suit the model.
  SetCameraModel(fCameraModel);
  SetChanged(true);
}

void DECamera::SetCameraModel(int model) {
  fCameraModel = model;
  // The Perspective channel is shown for the Dravo model only. Before the channels are made the
  // lookup finds nothing and just the model is stored.
  if (DEParm* p = FindParmByCode(93)) p->SetHidden(!IsDravoCameraModel());
}

DELight* DECamera::OwningLight() const {
  DEActor3D* parent = fParent;
  return parent && parent->IsA(kLight) ? dynamic_cast<DELight*>(parent) : nullptr;
}

// True only for a depth camera whose parent is a light of an infinite type; a depth camera without
// a light, or under another type of light, gives false.
bool DECamera::WantsAutoPlacement() const {
  if (!IsDepthCameraModel()) return false;
  DELight* light = OwningLight();
  return light && InfiniteType(light->LightType());
}

// Gives the length in inches from a channel in millimetres: the default 25.4 becomes 1.0. Without
// a focal channel the result is 1.0 too, and a null pointer is ignored.
void DECamera::GetFocalLength(float* out) {
  if (!out) return;
  DEParm* focal = FindParmByInternalName("focal");
  if (!focal) {
    *out = 1.0f;
    return;
  }
  float mm = 0.0f;
  focal->GetValue(&mm);
  // Anything under 0.01 mm, negative values included, becomes exactly 0, which GetFieldOfView
  // tests for with a plain comparison.
  if (mm < 0.01f) mm = 0.0f;
  *out = mm / 25.4f;
}

// The full angle in degrees, from half the aperture over the focal length. With aperture 1 and
// focal 25.4 mm it is 2 * atan(1 / 2), about 53.1 degrees. A zero focal length gives a fixed 90.
float DECamera::GetFieldOfView() {
  float f = 0.0f;
  GetFocalLength(&f);
  if (f == 0.0f) return 90.0f;
  return static_cast<float>(2.0 * atan2(fAperture, 2.0 * f) * 180.0 / M_PI);
}

void DECamera::SetPort(float x, float width, float y, float height) {
  fPort[0] = x;
  fPort[1] = width;
  fPort[2] = y;
  fPort[3] = height;
}

long DECamera::NotifyHandler(long event, float (*matrix)[4]) {
  return fHandler ? fHandler->HandleEvent(this, event, matrix) : 0;
}

// Searches the scene's standard cameras only, by exact, case-sensitive name; empty slots in the
// list are skipped.
DECamera* DECamera::FindSceneCamera(DEScene* scene, const char* name) {
  if (!scene || !name) return nullptr;
  for (DECamera* camera : scene->fStandardCams)
    if (camera && strcmp(camera->GetName(), name) == 0) return camera;
  return nullptr;
}

void DECamera::DravoCameraTracking(const char* cameraName, int dx, int dy) {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene || !cameraName) return;
  // The visible name is tried before the internal one, so an actor that carries the text as its
  // name wins. If that actor is no camera, nothing happens, and the internal name is not tried.
  DEActor3D* actor = scene->GetActorByName(cameraName);
  if (!actor) actor = scene->GetActorByInternalName(cameraName);
  if (!actor || !actor->IsA(kCamera)) return;
  float v = 0.0f;
  // Vertical movement lowers channel 1 and horizontal movement lowers channel 2, one unit for each
  // pixel: dy = 5 takes a value of 30 to 25. The channels are applied once, after all of them are
  // set.
  if (DEParm* p = actor->FindParmByCode(1)) {
    p->GetValue(&v);
    p->SetValue(v - static_cast<float>(dy));
  }
  if (DEParm* p = actor->FindParmByCode(2)) {
    p->GetValue(&v);
    p->SetValue(v - static_cast<float>(dx));
  }
  if (DEParm* p = actor->FindParmByCode(3)) {
    p->GetValue(&v);
    p->SetValue(v);
  }
  actor->ApplyParmsAsNeccessary();
}

// ---------------------------------------------------------------------------
// matrices

void DECamera::CalcLocalMat() {
  DEActor3D::CalcLocalMat();
  if (!IsDravoCameraModel()) return;
  // The eye sits 1.1 units along +z of the frame the channels build.
  float t[4][4], out[4][4];
  // The offset is on the left, so it acts before the turn and move of the channels: with an
  // identity local matrix the eye lands at (0, 0, 1.1), and otherwise it swings round with the
  // camera. The base class must have built fLocalMat first.
  Translation(t, 0.0f, 0.0f, 1.1f);
  MAT_Concat4x4(t, fLocalMat, out);
  MAT_Copy(out, fLocalMat);
}

void DECamera::GetCameraLocalMatrix(float out[4][4]) {
  if (!fCentreActor) {
    MAT_Copy(fLocalMat, out);
    return;
  }
  // The centre actor's origin is taken through its world matrix, and the camera's local matrix is
  // then shifted by that point. The centre's turn and scale do not reach the camera.
  VERTEX o = {fCentreActor->Origin()[0], fCentreActor->Origin()[1], fCentreActor->Origin()[2]}, w;
  MAT_VertTransform(&o, &w, 1, fCentreActor->fWorldMat);
  float t[4][4];
  Translation(t, w.x, w.y, w.z);
  MAT_Concat4x4(fLocalMat, t, out);
}

// One of three bases is used: a centre actor comes before a parent, and with neither the local
// matrix stands alone. The actors involved need current world matrices beforehand.
// fInverseParentMatrix is the identity unless the parent branch ran.
void DECamera::CalcWorldMat() {
  // A camera on motion paths (with or without a parent) takes their scale
  // next to its local matrix and their turn and move after the rest.
  float pathScale[4][4], pathAfter[4][4], scaledLocal[4][4];
  const bool onPath = DEPathPlacement(this, pathScale, pathAfter);
  if (onPath) MAT_Concat4x4(pathScale, fLocalMat, scaledLocal);
  const float(*local)[4] = onPath ? scaledLocal : fLocalMat;
  if (fCentreActor) {
    VERTEX o = {fCentreActor->Origin()[0], fCentreActor->Origin()[1], fCentreActor->Origin()[2]}, w;
    MAT_VertTransform(&o, &w, 1, fCentreActor->fWorldMat);
    float t[4][4], tmp[4][4];
    Translation(t, w.x, w.y, w.z);
    DEActor3D* universe = fScene ? fScene->fUniverseActor : nullptr;
    if (universe)
      MAT_Concat4x4(local, universe->fWorldMat, tmp);
    else
      MAT_Copy(local, tmp);
    MAT_Concat4x4(tmp, t, fWorldMat);
    MAT_Identity(fInverseParentMatrix);
  } else if (fParent) {
    float p[4][4];
    // Worked on as a copy, because the position may be cleared below and the parent's own matrix
    // must stay as it is. The inverse is taken after that, so it undoes exactly what was applied
    // to the camera.
    MAT_Copy(fParent->fWorldMat, p);
    // A camera of an infinite light follows the light's turn only.
    if (fParent->IsA(kLight)) {
      DELight* light = dynamic_cast<DELight*>(fParent);
      if (light && InfiniteType(light->LightType())) p[3][0] = p[3][1] = p[3][2] = 0.0f;
    }
    Invert(p, fInverseParentMatrix);
    MAT_Concat4x4(local, p, fWorldMat);
  } else {
    MAT_Copy(local, fWorldMat);
    MAT_Identity(fInverseParentMatrix);
  }
  if (onPath) MAT_Concat4x4(fWorldMat, pathAfter, fWorldMat);
  // A camera's placement applies the scale after the world matrix.
  MAT_Concat4x4(fWorldMat, fScaleMat, fVertexWorldMat);
}

void DECamera::ApplyParms() {
  if (fScene) fScene->MarkChanged();
  DEActor3D::ApplyParms();
}

// Computed anew on each call from fVertexWorldMat, but returned as a pointer to the camera's own
// field: the next call or projection overwrites it, so a caller that needs it longer must copy it.
float (*DECamera::InvCamWorldMat())[4] {
  Invert(fVertexWorldMat, fInverseCamWorldMatrix);
  return fInverseCamWorldMatrix;
}

void DECamera::GetCamWorldPos(VERTEX* out) const {
  if (!out) return;
  out->x = fVertexWorldMat[3][0];
  out->y = fVertexWorldMat[3][1];
  out->z = fVertexWorldMat[3][2];
}

float DECamera::DistanceToCamera(VERTEX* p) const {
  if (!p) return 0.0f;
  const float dx = p->x - fVertexWorldMat[3][0], dy = p->y - fVertexWorldMat[3][1], dz = p->z - fVertexWorldMat[3][2];
  return sqrtf(dx * dx + dy * dy + dz * dz);
}

// ---------------------------------------------------------------------------
// projection

void DECamera::FixInifiniteLiteCam(DECamera* camera) {
  if (!camera || !camera->IsDepthCameraModel()) return;
  DELight* light = camera->OwningLight();
  if (!light) return;
  // The work is split over calls. The first one for an infinite light clears the focal channel and
  // fPerspectiveThird and returns; yon is looked at only from the next call on, when
  // fPerspectiveThird is already 0.
  if (camera->fPerspectiveThird != 0.0f) {
    if (!InfiniteType(light->LightType())) return;
    if (DEParm* focal = FocalChannel(camera)) {
      focal->SetHidden(true);
      focal->SetValueAllKeys(0.0f);
      focal->SetInitValue(0.0f, false);
    }
    camera->fPerspectiveThird = 0.0f;
    return;
  }
  DEParm* yon = camera->FindParmByInternalName("yon");
  if (!yon) yon = camera->FindParmByCode(15);
  DEScene* scene = camera->Scene();
  if (!yon || !scene) return;
  const BOUNDING_BOX& box = scene->fBBox;
  // Written as a negated comparison so that a NaN is turned away along with boxes that are too
  // large.
  if (!(box.xmax < 10000000.0f)) return;
  float e = box.xmax - box.xmin;
  e = std::max(e, box.ymax - box.ymin);
  e = std::max(e, box.zmax - box.zmin);
  // The longest side of the scene's box sets the distance: 400 gives 2500, 3000 gives 3100. Since
  // it is compared with fYonCache, yon only grows here and does not shrink with the scene.
  const float wanted = e < 2500.0f ? 2500.0f : e + 100.0f;
  if (wanted > camera->fYonCache) {
    yon->SetValueAllKeys(wanted);
    yon->SetInitValue(wanted, false);
    camera->fYonCache = wanted;
  }
}

float (*DECamera::InverseViewMat(DECamera* camera))[4] {
  if (!camera) {
    PB_CallAssert_(kSource, 530);
    return nullptr;
  }
  // This is the inverse of the whole chain of view, perspective and viewport from the last
  // StoreProjection, not of the view alone. Until a projection has run it is the identity.
  return camera->fInverseProjectionMatrix;
}

void DECamera::ClipToPort(int* width, int* height, float* left, float* right, float* bottom, float* top) {
  DELight* light = OwningLight();
  // While depth is rendered, a camera under a light covers the light's square map, from 0 to its
  // size, instead of the view frame. Each output pointer may be null.
  if (gDoingDepthRender && light) {
    const int s = light->DepthMapSize();
    if (width) *width = s;
    if (height) *height = s;
    if (left) *left = 0.0f;
    if (top) *top = 0.0f;
    if (right) *right = static_cast<float>(s);
    if (bottom) *bottom = static_cast<float>(s);
    return;
  }
  BRect frame = {0, 0, 0, 0};
  if (fScene) fScene->GetViewFrame(&frame);
  if (width) *width = frame.right - frame.left;
  if (height) *height = frame.bottom - frame.top;
  if (left) *left = static_cast<float>(frame.left);
  if (right) *right = static_cast<float>(frame.right);
  if (bottom) *bottom = static_cast<float>(frame.bottom);
  if (top) *top = static_cast<float>(frame.top);
}

// Returns 0 when the matrices were stored and -1 when the camera is off, has no scene, memory ran
// out, or a custom render belongs to another camera. The -1 exits come before the port or current
// camera is touched, so nothing needs restoring there.
int DECamera::ComputePerspectiveMatrices() {
  if (!GetOnOff() || !fScene || gMemAllocFailed) return -1;
  DEScene* scene = fScene;
  float savedPort[4];
  memcpy(savedPort, fPort, sizeof savedPort);
  DECamera* previous = scene->fCurrentCamera;
  if (gCustomRendered && gHidLineResolver) {
    if (this != previous) return -1;
    SetPort(0.0f, 1.0f, 0.0f, 1.0f);
  }
  if (this != previous) scene->SetCurrentCamera(this, false);
  FixInifiniteLiteCam(this);

  int width = 0, height = 0;
  float left = 0, right = 0, bottom = 0, top = 0;
  ClipToPort(&width, &height, &left, &right, &bottom, &top);
  const bool depthWithParent = IsDepthCameraModel() && fParent;
  Invert(fVertexWorldMat, fInverseCamWorldMatrix);
  if (depthWithParent) {
    scene->CalculateGlobalBBox();
    Invert(fVertexWorldMat, fInverseCamWorldMatrix);
  }
  // The last size is shared by all cameras, so switching between a depth map and a view frame of
  // another size counts as a change each time and marks the camera changed.
  if (width != sOldWidth || height != sOldHeight) {
    sOldWidth = width;
    sOldHeight = height;
    SetChanged(true);
    Invert(fVertexWorldMat, fInverseCamWorldMatrix);
  }

  BRect frame;
  scene->GetViewFrame(&frame);
  const int W = frame.right - frame.left, H = frame.bottom - frame.top;
  float e = H != 0 ? static_cast<float>(W) / static_cast<float>(H) : 1.0f;
  bool fitting = true;
  float g = 1.3333f;
  if (gDoingDepthRender) {
    e = 1.0f;
    g = 1.0f;
    fitting = false;
  }
  if (IsDepthCameraModel()) g = 1.0f;
  // Frames wider than 4:3 get a larger aperture: 1920 by 1080 has e = 1.778, so k is about 1.333.
  // Narrower frames keep 1. The branches below put k back to 1 for depth cameras and depth
  // renders.
  float k = e > g ? e / g : 1.0f;
  float s;
  if (!fitting) {
    fAspectRatio = 1.0f;
    k = 1.0f;
    s = 1.0f;
  } else if (IsDepthCameraModel()) {
    fAspectRatio = 1.0f;
    k = 1.0f;
    s = e;
  } else {
    fAspectRatio = e;
    s = e;
  }
  fApertureFactor = k;
  MAT_Viewport(sViewportMatrix, left, right, bottom, top, s);
  MAT_Perspective(fPerspectiveMatrix, k * fAperture, fAspectRatio, fPerspectiveThird);

  StoreProjection(sViewportMatrix, frame);
  // Without a previous camera there is nothing to go back to, and this one stays current.
  if (previous) scene->SetCurrentCamera(previous, false);
  memcpy(fPort, savedPort, sizeof savedPort);
  return 0;
}

// Both projection methods end here. The matrices go into the scene and stay there after the
// previous camera is made current again, so the scene holds those of the last camera projected.
void DECamera::StoreProjection(const float viewport[4][4], const BRect& frame) {
  DEScene* scene = fScene;
  float placement[4][4], view[4][4], tmp[4][4], projection[4][4];
  MAT_Concat4x4(fWorldMat, fScaleMat, placement);
  Invert(placement, view);
  // Row vectors pass from left to right: world to view, then perspective, then viewport. Another
  // order would give a different mapping.
  MAT_Concat4x4(view, fPerspectiveMatrix, tmp);
  MAT_Concat4x4(tmp, viewport, projection);
  MAT_Copy(view, scene->fViewMatrix);
  MAT_Copy(projection, scene->fProjectionMatrix);
  // A light's depth camera hands its projection to the light while the
  // shadow map renders, so lookups map world points the same way.
  if (gDoingDepthRender && IsDepthCameraModel() && fParent)
    if (DELight* light = OwningLight()) light->SetShadowProjection(projection);
  Invert(projection, fInverseProjectionMatrix);
  CalcTrackingScale(frame);
}

void DECamera::ComputeScenePerspectiveMat() {
  if (!GetOnOff() || !fScene || gMemAllocFailed) return;
  DEScene* scene = fScene;
  DECamera* previous = scene->fCurrentCamera;
  if (this != previous) scene->SetCurrentCamera(this, false);
  FixInifiniteLiteCam(this);

  int width = 0, height = 0;
  float left = 0, right = 0, bottom = 0, top = 0;
  ClipToPort(&width, &height, &left, &right, &bottom, &top);
  const bool depthWithParent = IsDepthCameraModel() && fParent;
  Invert(fVertexWorldMat, fInverseCamWorldMatrix);
  if (depthWithParent) {
    // A depth camera under a parent has the scene marked, the box recalculated and its channels
    // applied before the inverse is taken again, so the inverse matches the placement after those
    // steps.
    scene->MarkChanged();
    scene->CalculateGlobalBBox();
    ApplyParms();
    Invert(fVertexWorldMat, fInverseCamWorldMatrix);
  }
  if (width != sSceneOldWidth || height != sSceneOldHeight) {
    sSceneOldWidth = width;
    sSceneOldHeight = height;
    // A new size recomputes the transforms of the whole scene here, where
    // ComputePerspectiveMatrices only marks the camera.
    scene->RecomputeSceneTransforms();
  }

  BRect frame;
  scene->GetViewFrame(&frame);
  const int W = frame.right - frame.left, H = frame.bottom - frame.top;
  float e = 1.0f;
  if (H == 0)
    PB_CallAssert_(kSource, 876);
  else
    e = static_cast<float>(W) / static_cast<float>(H);
  const float s = gDoingDepthRender ? 1.0f : e;
  fAspectRatio = (IsDepthCameraModel() || gDoingDepthRender) ? 1.0f : e;
  // No fitting: the plain aperture spans the frame, and the screen mapping
  // and the frustum that follow this projection must know it.
  fApertureFactor = 1.0f;
  float viewport[4][4];
  MAT_Viewport(viewport, left, right, bottom, top, s);
  MAT_Perspective(fPerspectiveMatrix, fAperture, fAspectRatio, fPerspectiveThird);

  StoreProjection(viewport, frame);
  if (previous) scene->SetCurrentCamera(previous, false);
}

// Builds a matrix from world space to a unit square instead of pixels, with the plain aperture and
// no fitting. The scene's matrices and the stored inverse stay untouched, but fPerspectiveMatrix
// is overwritten and keeps these values until the next projection.
void DECamera::GetViewUVMat(float out[4][4]) {
  float a = 1.0f;
  if (!IsDepthCameraModel() && fScene) {
    BRect frame;
    fScene->GetViewFrame(&frame);
    const int H = frame.bottom - frame.top;
    if (H != 0) a = static_cast<float>(frame.right - frame.left) / static_cast<float>(H);
  }
  FixInifiniteLiteCam(this);
  float w[4][4];
  MAT_Viewport(w, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f);
  MAT_Perspective(fPerspectiveMatrix, fAperture, a, fPerspectiveThird);
  float placement[4][4], view[4][4], tmp[4][4];
  MAT_Concat4x4(fWorldMat, fScaleMat, placement);
  Invert(placement, view);
  MAT_Concat4x4(view, fPerspectiveMatrix, tmp);
  MAT_Concat4x4(tmp, w, out);
}

void DECamera::DrawCameraView(bool) {
  // The projection must succeed first: the depth cue below reads the projection matrix it leaves
  // in the scene.
  if (ComputePerspectiveMatrices() != 0 || !fScene) return;
  DEScene* scene = fScene;
  float savedPort[4];
  memcpy(savedPort, fPort, sizeof savedPort);
  DECamera* previous = scene->fCurrentCamera;
  if (gCustomRendered && gHidLineResolver) {
    if (this != previous) return;
    SetPort(0.0f, 1.0f, 0.0f, 1.0f);
  }
  // ComputePerspectiveMatrices has already put the earlier camera back, so this one is made
  // current again for the depth cue and released afterwards.
  scene->SetCurrentCamera(this, false);
  if (gDepthCue) scene->CalculateDepthCue(scene->fProjectionMatrix);
  // The scanline interface draws the depth view through its own hooks when
  // a renderer drives this pass.
  if (previous) scene->SetCurrentCamera(previous, false);
  memcpy(fPort, savedPort, sizeof savedPort);
}
