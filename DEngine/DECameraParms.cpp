/*
 * Passes channel values on to the camera they belong to and computes placement and focal length
 * for the depth cameras of lights. The plain lens and shutter channels read themselves through
 * ValueOf, which uses the virtual GetValue, so a floor applied there also holds for what the
 * camera receives; the base DoFunction runs after that. The Perspective dial works through the
 * focal channel (code 12) and adjusts scale and translation along with it. The focus distance
 * channel also moves a control object that belongs to the scene. The automatic channels compute
 * their own value and then change the camera's local matrix or its focal channels directly.
 */
#include "DECameraParms.h"

#include <cmath>

#include "DECamera.h"
#include "DEGlobals.h"
#include "DELight.h"
#include "DEScene.h"
#include "GEOM_Measure.h"
#include "MAT.h"

namespace {

// Null when the channel has no actor or the actor is not a camera, so callers can use the result
// as their only test.
DECamera* CameraOf(DEParm* parm) {
  DEActor3D* actor = parm->Actor();
  if (!actor || !actor->IsA(DESceneObject::kCamera)) return nullptr;
  return dynamic_cast<DECamera*>(actor);
}

float ValueOf(DEParm* parm) {
  float v = 0.0f;
  parm->GetValue(&v);
  return v;
}

// A camera channel by its standard display name, then its internal name,
// then its code.
DEParm* StandardChannel(DEActor3D* actor, int nameIndex, const char* internalName, int code) {
  // An empty entry in gStrArray skips the lookup by name, so a blank string is never searched for.
  DEParm* p = nullptr;
  if (nameIndex >= 0 && gStrArray[nameIndex][0]) p = actor->FindParmByName(gStrArray[nameIndex]);
  if (!p) p = actor->FindParmByInternalName(internalName);
  if (!p) p = actor->FindParmByCode(code);
  return p;
}
DEParm* ScaleChannel(DEActor3D* a) { return StandardChannel(a, 37, "scale", 10); }
DEParm* TranChannel(DEActor3D* a, int axis) {
  static const char* const kNames[3] = {"xtran", "ytran", "ztran"};
  return StandardChannel(a, 44 + axis, kNames[axis], 4 + axis);
}

// Re-entry guard of the Perspective dial; cleared on every return.
unsigned char focalScaleInProcess = 0;
// Declared after the flag is set, so it clears the flag on the early returns too, while a nested
// call that is turned away by the flag leaves it set for the outer one.
struct GuardReset {
  ~GuardReset() { focalScaleInProcess = 0; }
};

}  // namespace

void DEFocalParm::DoFunction(float weight) {
  // The value is in millimetres and the camera takes inches: 50.8 becomes 2.
  if (DECamera* camera = CameraOf(this)) camera->SetPerspectiveThird(ValueOf(this) / 25.4f);
  DEParm::DoFunction(weight);
}

void DEFocalParm::GetValue(float* out) {
  DEParm::GetValue(out);
  if (out && *out < 0.01f) *out = 0.0f;
}

void DEPerspectiveParm::GetValue(float* out) {
  DECamera* camera = CameraOf(this);
  DEParm* focal = camera ? camera->FindParmByCode(12) : nullptr;
  if (focal) focal->GetValue(out);
}

// Sets the focal length and changes the scale in proportion. From focal 50 and scale 1 to focal
// 100, r is 0.5, the scale becomes 2, and the x and y translations are multiplied by 1/2. The flag
// is shared by all Perspective dials, so a SetValue reached from inside this one does nothing.
void DEPerspectiveParm::SetValue(float v) {
  if (focalScaleInProcess) return;
  focalScaleInProcess = 1;
  GuardReset reset;
  DECamera* camera = CameraOf(this);
  DEParm* focal = camera ? camera->FindParmByCode(12) : nullptr;
  if (!focal) return;
  const float f0 = ValueOf(focal);
  DEParm* scale = ScaleChannel(camera);
  // Below 0.01 counts as 0, which sets the focal length but leaves scale and translation alone;
  // the upper limit is 1000.
  const float e = v < 0.01f ? 0.0f : (v > 1000.0f ? 1000.0f : v);
  if (scale && e != 0.0f && camera->IsDravoCameraModel()) {
    float k0 = ValueOf(scale);
    if (k0 == 0.0f) k0 = 1.0f;
    // With no usable old focal length there is no ratio to keep, so the scale is taken straight
    // from the new one in inches.
    if (f0 < 0.001f) {
      scale->SetValue(e / 25.4f);
    } else {
      const float r = static_cast<float>((f0 / 25.4 / k0) / (e / 25.4));
      if (r != 0.0f) scale->SetValue(1.0f / r);
    }
    // Read back from the channel rather than computed, so the translation follows the scale that
    // was really stored.
    const float k1 = ValueOf(scale);
    for (int axis = 0; axis < 2; ++axis)
      if (DEParm* t = TranChannel(camera, axis)) t->SetValue(ValueOf(t) * k0 / k1);
  }
  // Written last, because the ratio above needs the old focal value.
  focal->SetValue(e);
}

void DEPerspectiveParm::InitValue() {
  DECamera* camera = CameraOf(this);
  DEParm* focal = camera ? camera->FindParmByCode(12) : nullptr;
  // The initial value is borrowed from the focal channel before the base class resets to it.
  if (focal) initValue = focal->InitialValue();
  DEParm::InitValue();
  if (!camera || !camera->IsDravoCameraModel() || initValue == 0.0f) return;
  DEParm* scale = ScaleChannel(camera);
  if (!scale) return;
  // The old scale has to be read before the reset; afterwards only the new one is left and the
  // ratio for the translation would be lost.
  const float k0 = ValueOf(scale);
  scale->InitValue();
  const float k1 = ValueOf(scale);
  if (focal) focal->InitValue();
  if (k0 == 0.0f) return;
  for (int axis = 0; axis < 3; ++axis)
    if (DEParm* t = TranChannel(camera, axis)) t->SetValue(ValueOf(t) * k1 / k0);
}

// Keys the channels that the dial changes instead of the dial itself, so that focal length, scale
// and position stay matched at the frame. The base AddKey is not called.
void DEPerspectiveParm::AddKey(int frame) {
  DECamera* camera = CameraOf(this);
  if (!camera || !camera->IsDravoCameraModel()) return;
  DEParm* focal = camera->FindParmByCode(12);
  if (!focal) return;
  focal->AddKey(frame);
  if (DEParm* scale = ScaleChannel(camera)) scale->AddKey(frame);
  for (int axis = 0; axis < 3; ++axis)
    if (DEParm* t = TranChannel(camera, axis)) t->AddKey(frame);
}

void DEHitherParm::DoFunction(float weight) {
  if (DECamera* camera = CameraOf(this)) {
    const float v = ValueOf(this);
    // Only an exact 0 is replaced; negative and very small values pass through unchanged.
    camera->SetHither(v == 0.0f ? 1e-6f : v);
  }
  DEParm::DoFunction(weight);
}

void DEYonParm::DoFunction(float weight) {
  if (DECamera* camera = CameraOf(this)) {
    const float v = ValueOf(this);
    camera->SetYon(v == 0.0f ? 1e-6f : v);
  }
  DEParm::DoFunction(weight);
}

void DEApertureParm::DoFunction(float weight) {
  if (DECamera* camera = CameraOf(this)) camera->SetAperture(ValueOf(this));
  DEParm::DoFunction(weight);
}

void DECameraDoParm::DoFunction(float weight) {
  if (CameraOf(this)) (void)ValueOf(this);
  DEParm::DoFunction(weight);
}

void DEFStopParm::DoFunction(float weight) {
  if (DECamera* camera = CameraOf(this)) camera->SetFStop(ValueOf(this));
  DEParm::DoFunction(weight);
}

void DEFStopParm::GetValue(float* out) {
  DEParm::GetValue(out);
  if (out && *out < 0.01f) *out = 0.01f;
}

void DEShutterOpenParm::DoFunction(float weight) {
  if (DECamera* camera = CameraOf(this)) camera->SetShutterOpen(ValueOf(this));
  DEParm::DoFunction(weight);
}

void DEShutterOpenParm::GetValue(float* out) {
  DEParm::GetValue(out);
  if (out && *out < 0.0f) *out = 0.0f;
}

void DEShutterCloseParm::DoFunction(float weight) {
  if (DECamera* camera = CameraOf(this)) camera->SetShutterClose(ValueOf(this));
  DEParm::DoFunction(weight);
}

void DEShutterCloseParm::GetValue(float* out) {
  DEParm::GetValue(out);
  if (out && *out < 0.0f) *out = 0.0f;
}

// ---------------------------------------------------------------------------
// focus distance

namespace {

DEActor3D* FocusControl(DECamera* camera) {
  DEScene* scene = camera ? camera->Scene() : nullptr;
  return scene ? scene->fFocusDistanceControl : nullptr;
}

// Puts the focus control at depth d in front of the camera.
void PlaceControl(DECamera* camera, DEActor3D* control, float d, bool always) {
  // The parent comes first, because the z channel written below is a distance in the camera's own
  // frame.
  if (control->Parent() != camera) control->SetParentByActor(camera, false, false, true, nullptr, false);
  DEParm* z = control->FindParmByCode(6);
  if (!z) return;
  float current = 0.0f;
  const bool skip = control->SkipParmValueOps();
  // The skip flag is raised just for this read and then put back to what it was.
  control->SetSkipParmValueOps(true);
  z->GetValue(&current);
  control->SetSkipParmValueOps(skip);
  // The camera looks along negative z, so depth 5 means z = -5 and current + d is 0 when the
  // control is already in place. Nothing is written then unless the caller insists.
  if (!always && !(fabsf(current + d) > 1e-6f)) return;
  z->SetValue(-d);
  // Marked as changed while the channels are applied and the world vertices computed, then
  // unmarked, so the move is complete when this returns.
  control->SetChanged(true);
  control->ApplyParms();
  control->ComputeWorldSpaceVerts(false);
  control->SetChanged(false);
}

}  // namespace

void DEFocusDistanceParm::GetValue(float* out) {
  DEParm::GetValue(out);
  if (out && *out < 0.0001f) *out = 0.0f;
}

void DEFocusDistanceParm::DoFunction(float weight) {
  float d = 0.0f;
  GetValue(&d);
  if (!actor || !actor->IsA(kCamera)) return;
  DECamera* camera = CameraOf(this);
  if (!camera) return;
  camera->SetFocusDistance(d);
  DEScene* scene = camera->Scene();
  DEActor3D* control = FocusControl(camera);
  if (scene && control && scene->fCurrentCamera == camera) {
    // Moving the control does not mark the document changed.
    const bool nameFlag = (scene->ChangeFlags() & DEScene::kNameChanged) != 0;
    PlaceControl(camera, control, d, false);
    if (!nameFlag) scene->ClearChangeFlag(DEScene::kNameChanged);
  }
  DEParm::DoFunction(weight);
}

// Shows the control for the length of a drag and places it even if it already seems to be there.
// The former on/off state is kept for EndParmTracking, so the two calls have to come in pairs.
void DEFocusDistanceParm::BeginParmTracking() {
  DECamera* camera = CameraOf(this);
  if (DEActor3D* control = FocusControl(camera)) {
    fSavedControlOn = control->GetOnOff() ? 1 : 0;
    control->SetOnOff(true, true, true);
    PlaceControl(camera, control, Value(), true);
  }
  DEParm::BeginParmTracking();
}

void DEFocusDistanceParm::EndParmTracking() {
  if (DEActor3D* control = FocusControl(CameraOf(this))) control->SetOnOff(fSavedControlOn != 0, true, true);
  DEParm::EndParmTracking();
}

// ---------------------------------------------------------------------------
// automatic placement of depth cameras

bool DECamAutoSceneBox(DECamera* camera, int axis, BOUNDING_BOX* out) {
  if (!camera || !camera->Scene() || !camera->WantsAutoPlacement()) return false;
  BOUNDING_BOX box = camera->Scene()->fBBox;
  const float lo = axis == 0 ? box.xmin : box.ymin;
  const float hi = axis == 0 ? box.xmax : box.ymax;
  // Only the requested axis is tested for an inverted, and so empty, range; out is left untouched
  // on every false return.
  if (lo > hi) return false;
  VERTEX corners[8];
  GEOM_Build8VertsFromBBox(corners, &box);
  // Into the frame of the light the camera hangs from.
  MAT_VertTransform(corners, corners, 8, camera->InverseParentMatrix());
  GEOM_InitBBox(out);
  GEOM_IncludeVertsInBBox(corners, 8, out);
  return true;
}

// Adds the centre as a translation applied after the local matrix. With 0, 0, 0, 1 in the last
// column only row 3 changes, by c. A centre of 0 is stored but ends here, without the base
// DoFunction.
void DECamAutoSceneCenter::DoFunction(float weight) {
  DECamera* camera = CameraOf(this);
  BOUNDING_BOX seen;
  if (!DECamAutoSceneBox(camera, fAxis, &seen)) return;
  const float c = fAxis == 0 ? (seen.xmin + seen.xmax) * 0.5f : (seen.ymin + seen.ymax) * 0.5f;
  DEParm::SetValue(c);
  if (c == 0.0f) return;
  for (int r = 0; r < 4; ++r) camera->fLocalMat[r][fAxis] += camera->fLocalMat[r][3] * c;
  DEParm::DoFunction(weight);
}

// Scales by the larger side of the box plus 2.5 percent: a box 10 by 8 gives 10.25. Row 3 is
// scaled too, so the result depends on whether the centre channels have already added their
// translation.
void DECamAutoSceneScale::DoFunction(float weight) {
  DECamera* camera = CameraOf(this);
  BOUNDING_BOX seen;
  if (!DECamAutoSceneBox(camera, 0, &seen)) return;
  const double w = static_cast<double>(seen.xmax) - seen.xmin, h = static_cast<double>(seen.ymax) - seen.ymin;
  const float g = static_cast<float>((w > h ? w : h) * 1.025);
  DEParm::SetValue(g);
  if (g == 1.0f) return;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) camera->fLocalMat[r][c] *= g;
  DEParm::DoFunction(weight);
}

// For a spot light the half angle is the outer cone angle plus five degrees, and the focal length
// is what makes half the film width fit it. A 45 degree outer angle with aspect 1 gives 25.4 / (2
// * tan 50°), about 10.66. A distant light has no cone and gets 0, the value for a parallel view.
void DECamAutoFocal::DoFunction(float weight) {
  DECamera* camera = CameraOf(this);
  if (!camera || !camera->IsDepthCameraModel()) return;
  DELight* light = camera->OwningLight();
  if (!light) return;
  if (light->IsDistant()) {
    SetValueAllKeys(0.0f);
    DEParm::DoFunction(weight);
    return;
  }
  const float alpha = acosf(light->ConeOuterCos());
  const float t = tanf(alpha + 0.0872664626f);
  const float f = t == 0.0f ? 0.0f : camera->Aspect() * 25.4f / (2.0f * t);
  DEParm* byName = gStrArray[47][0] ? camera->FindParmByName(gStrArray[47]) : nullptr;
  if (byName) byName->SetValueAllKeys(f);
  DEParm* focal = camera->FindParmByInternalName("focal");
  // Both lookups can find the same channel, which is then written only once.
  if (focal && focal != byName) focal->SetValueAllKeys(f);
  camera->SetFlag(DEActor3D::kFlagHidden, false);
  SetValueAllKeys(f);
  // Given to the camera directly as well, so it does not depend on the focal channel being applied
  // afterwards.
  camera->SetPerspectiveThird(f / 25.4f);
  DEParm::DoFunction(weight);
}
