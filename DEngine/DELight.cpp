// The light: its fields, the channels and display geometry of each light
// type, colour and intensity, direction and the scene-wide ambient-occlusion
// settings.
#include "DELight.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DECamera.h"
#include "DEChannelFactory.h"
#include "DEGeomHandler.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "GEOM.h"
#include "GEOM_GroupEdit.h"
#include "MAT.h"
#include "MATAlign.h"
#include "MATGimbal.h"
#include "MATH.h"
#include "MELight.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEScene.h"
#include "XMLStringRes.h"

namespace {

// Null-tolerant lookup: a missing actor and a missing channel both give null, and Hide and SetAll
// accept null, so the calls can be nested without a check at each step.
DEParm* Code(DEActor3D* a, int code) { return a ? a->FindParmByCode(code) : nullptr; }

// Writes the value to every key and also makes it the initial value, so any animation on the
// channel is flattened to one constant. Use it only where a type change is meant to reset the
// channel.
void SetAll(DEParm* p, float v) {
  if (!p) return;
  p->SetValueAllKeys(v);
  p->SetInitValue(v, false);
}

void Hide(DEParm* p, bool hidden) {
  if (p) p->SetHidden(hidden);
}

// Null for a type without a lamp file, which LoadTypeGeometry takes as nothing to load; the
// infinite light gets its shape from GetGeomFromResource in SetLightType instead.
const char* TypeGeometry(int type) {
  switch (type) {
    case DELight::kSpot: return ":Runtime:geometries:lights:spotLite.obj";
    case DELight::kPoint: return ":Runtime:geometries:lights:pointLite.obj";
    case DELight::kArea: return ":Runtime:geometries:lights:areaLite.obj";
    default: return nullptr;
  }
}

// A light's own channel of a kind, made when missing: put first in the list.
DEParm* EnsureFirst(DELight* light, int code, int id, const char* name, const char* display, float value,
                    float tracking, int flags) {
  // An existing channel is returned untouched: value, tracking and display name apply only to a
  // new one, so repeated type changes don't overwrite what the user set.
  if (DEParm* p = light->FindParmByCode(code)) return p;
  DEParm* p = DEMakeChannel(id, light, name, code, value, tracking, flags);
  if (!p) return nullptr;
  if (display) p->SetName(display);
  light->PrependParm(p);
  return p;
}

}  // namespace

// Only gives the fields their starting values. The colour, type, display style and "Preview"
// material steps that work on channels and geometry run in ILight, which sets most of these fields
// again; a default changed here has to be changed there too.
DELight::DELight(ID id, DEScene* scene, DESceneObjectHandler* handler)
    : DEActor3D(id, scene, handler),
      fColor{1.0f, 1.0f, 1.0f, 1.0f},
      fCone{1.0f, 0.8660254f},
      fAttenType(0),
      fAtten{0.0f, 0.0f},
      fLightVector{0.0f, 0.0f, 1.0f},
      fLightPosition{0.0f, 0.0f, 0.0f},
      fScaledColor{65535.0f, 65535.0f, 65535.0f},
      fLightChanged(1),
      fDepthMap(nullptr),
      fShadowMips(nullptr),
      fMipCount(0),
      fShadowStrength(1.0f),
      fDepthCamera(nullptr),
      fDepthMapSize(256),
      fPreviewDepthMapSize(512),
      fLightType(kInfinite),
      fKeepDistance(1),
      fAtmosphereStrength(0.01f),
      fDoShadow(0),
      fLightOn(1),
      fDoAmbientOc(0),
      fIncludeInOpenGL(1),
      fAmbientOcStrength(0.7f),
      fMeLight(nullptr),
      fPendingLightRef(nullptr) {
  MAT_Identity(fShadowProjection);
  for (int i = 0; i < 9; ++i)
    for (int c = 0; c < 3; ++c) fImageCoefficients[i][c] = fNoGammaCoefficients[i][c] = 0.1f;
}

DELight::~DELight() {
  // The light owns fMeLight, so it is taken out of the scene's MEScene list before it is deleted;
  // the other order would leave that list pointing at freed memory.
  if (fMeLight) {
    if (fScene && fScene->fMEScene) fScene->fMEScene->RemoveLight(fMeLight);
    delete fMeLight;
    fMeLight = nullptr;
  }
  FreeDepthMap();
  // The depth camera is not deleted here, only the dependency on it is dropped.
  if (fDepthCamera) RemoveProvider(fDepthCamera);
  fDepthCamera = nullptr;
}

// Brings the light to its default state, as an infinite light. The base actor is set up first,
// because the later steps look up and change channels, geometry and materials on it.
void DELight::ILight() {
  IActor3D();
  fColor[0] = fColor[1] = fColor[2] = fColor[3] = 1.0f;
  fCone[0] = 1.0f;
  fCone[1] = 0.8660254f;
  fAttenType = 0;
  fAtten[0] = fAtten[1] = 0.0f;
  fLightVector[0] = fLightVector[1] = 0.0f;
  fLightVector[2] = 1.0f;
  fLightPosition[0] = fLightPosition[1] = fLightPosition[2] = 0.0f;
  fLightChanged = 1;
  fShadowStrength = 1.0f;
  fDepthMapSize = 256;
  fPreviewDepthMapSize = 512;
  fKeepDistance = 1;
  fAtmosphereStrength = 0.01f;
  for (int i = 0; i < 9; ++i)
    for (int c = 0; c < 3; ++c) fImageCoefficients[i][c] = fNoGammaCoefficients[i][c] = 0.1f;
  fDoShadow = 0;
  fLightOn = 1;
  fDoAmbientOc = 0;
  fIncludeInOpenGL = 1;
  fAmbientOcStrength = 0.7f;
  fPendingLightRef = nullptr;
  // Set before the call so that SetLightType sees no change of type: an existing scale channel
  // then keeps its value instead of being reset to 0.55.
  fLightType = kInfinite;
  SetLightType(kInfinite);
  SetDisplayStyleValue(2);
  // A light keeps its own materials, so its block stores them.
  SetFlag(kFlagOwnMaterials, true);
  // The lookup keeps a second ILight from adding a duplicate "Preview".
  if (!FindMaterial("Preview")) AddMaterial("Preview");
}

// Passes the event to the handler with this light as its subject; without a handler the answer is
// 0.
long DELight::NotifyHandler(long event, float (*matrix)[4]) {
  return fHandler ? fHandler->HandleEvent(this, event, matrix) : 0;
}

// Any changed value marks the light as changed, whichever channel it came from, after the base
// class has done its own work.
void DELight::ValuesChanged() {
  DEActor3D::ValuesChanged();
  fLightChanged = 1;
}

void DELight::InitParms() {
  DEActor3D::InitParms();
  fLightChanged = 1;
}

// Called when something this light depends on is going away. If it is the depth camera, the
// pointer is cleared before the base class handles the event, so that fDepthCamera can't dangle.
void DELight::DeletingProvider(BDependentProvider* p) {
  if (fDepthCamera && p == static_cast<BDependentProvider*>(fDepthCamera)) SetDepthCamera(nullptr);
  DEActor3D::DeletingProvider(p);
}

// Swaps the dependency along with the pointer: the old camera is released, the new one registers
// this light as a dependent and is marked as a light camera. Setting the same camera again returns
// early, which keeps the light from being registered twice. Null just detaches.
void DELight::SetDepthCamera(DECamera* camera) {
  if (camera == fDepthCamera) return;
  if (fDepthCamera) RemoveProvider(fDepthCamera);
  if (camera) {
    camera->AddDependent(this);
    camera->SetLightCamera(true);
  }
  fDepthCamera = camera;
}

void DELight::SetShadowProjection(const float m[4][4]) { MAT_Copy(m, fShadowProjection); }

// ---------------------------------------------------------------------------
// type

void DELight::LoadTypeGeometry(int type) {
  const char* path = TypeGeometry(type);
  if (!path) return;
  // The lamp shapes are installation content; without them the light keeps
  // the geometry it has.
  BString found;
  GEOM* geom = Dravo_FindAndReadWavefront(path, nullptr, &found);
  if (!geom) return;
  // The function hands back the geometry to use, so its result must replace the pointer.
  if (type == kArea) geom = GEOM_RemoveTexturesAndNormals(geom);
  VERTEX zero = {0.0f, 0.0f, 0.0f};
  SetGeom(geom, &zero, true, nullptr);
  // Records the resource path as the source of the geometry; reached only when the file was really
  // read, so a failed load leaves the former storage information in place.
  SetStorageInfo(6, 0, nullptr, path);
}

// Changes the type and brings channels, geometry and depth camera into line with it. Channels are
// hidden rather than removed when a type doesn't use them, so their values survive a switch away
// and back unless the code resets them. Several channels are made only when a depth camera is set,
// so the camera should be attached before this call.
void DELight::SetLightType(int type) {
  const int oldType = fLightType;
  fLightType = type;
  DECamera* camera = fDepthCamera;
  if (camera) {
    // Made with the values the light holds, so that sizes read before the
    // channels existed are kept.
    EnsureFirst(this, 40, 45, "depthMapSize", XMLStringResGetLocStr(1028, 29, "Depth Map Size").c_str(),
                static_cast<float>(fDepthMapSize), 1.0f, 0);
    // Put first after depthMapSize was, so when both are new the shadow channel ends up ahead of
    // the map size.
    EnsureFirst(this, 41, 46, "shadowStrength", XMLStringResGetLocStr(1028, 28, "Shadow").c_str(), fShadowStrength,
                0.01f, 0);
  }

  // The branches below work on the effective type: image-based counts as infinite, point and area
  // count as spot. Tests on the real type inside them pick out what differs, such as the angle
  // channels.
  int effective = type;
  if (type == kImageBased) {
    SetDoShadow(0);
    effective = kInfinite;
  } else if (type == kPoint || type == kArea) {
    fShadow.rayTraced = 1;
    effective = kSpot;
  }

  // The uniform scale: made when missing (with a depth camera), else shown
  // and reset when the type changed.
  auto scaleChannel = [&](float value) {
    // With no scale channel and no depth camera this does nothing. A new channel goes right after
    // channel 3, or first in the list when there is none; an existing one is left alone while the
    // type stays the same, so a user's scale survives a repeated call.
    DEParm* scale = Code(this, 10);
    if (!scale && camera) {
      scale = DEMakeChannel(56, this, "scale", 10, value, 0.004f, 0);
      if (scale) {
        scale->SetMinValue(0.001f);
        if (DEParm* after = Code(this, 3))
          AddParmAfterParm(scale, after);
        else
          PrependParm(scale);
        SetParmHierarchy(nullptr);
        if (fScene) fScene->SetChangeFlag(DEScene::kParmListChanged);
      }
    } else if (scale && type != oldType) {
      Hide(scale, false);
      SetAll(scale, value);
    }
  };

  if (type <= kArea && effective == kInfinite) {
    fKeepDistance = 1;
    // An infinite light has no position of its own to edit, so channels 4 to 6 are hidden and
    // fixed at one spot on all keys.
    const float at[3] = {0.0f, 0.375f, -100.0f};
    for (int axis = 0; axis < 3; ++axis) {
      DEParm* t = Code(this, 4 + axis);
      Hide(t, true);
      SetAll(t, at[axis]);
    }
    for (int code : {67, 61, 59, 60}) Hide(Code(this, code), true);
    scaleChannel(0.55f);
    if (camera) {
      // Looked up by internal name first; code 12 is the fallback for a camera whose channel lacks
      // that name.
      DEParm* focal = camera->FindParmByInternalName("focal");
      if (!focal) focal = Code(camera, 12);
      Hide(focal, true);
      SetAll(focal, 0.0f);
      for (int code : {105, 106, 107, 108, 123, 122, 124}) Hide(Code(camera, code), true);
    }
    GetGeomFromResource(7);
  } else if (type <= kArea && effective == kSpot) {
    if (fScene) fScene->CalculateGlobalBBox();
    float identity[4][4];
    MAT_Identity(identity);
    // Must run before the position channels are written: it refreshes fLightVector from the
    // present world matrix, and that direction places the light below.
    CalcLightVector(identity);
    float r = 1.0f;
    // An empty box fails this test and r stays 1. Otherwise r is 1.2 times the largest absolute
    // coordinate: a box reaching from -50 to 80 gives 96, and a light pointing along z lands at
    // (0, 0.3, 96).
    if (fScene && fScene->fBBox.xmin < fScene->fBBox.xmax) {
      const BOUNDING_BOX& b = fScene->fBBox;
      float m = 0.0f;
      for (float v : {b.xmin, b.ymin, b.zmin, b.xmax, b.ymax, b.zmax}) m = std::max(m, fabsf(v));
      r = 1.2f * m;
    }
    LoadTypeGeometry(type);
    if (type == kPoint || type == kArea) fKeepDistance = 1;
    for (int axis = 0; axis < 3; ++axis) Hide(Code(this, 4 + axis), false);
    // Only a light coming from a type without a usable position is placed; switching between spot,
    // point and area keeps it where it stands.
    if (oldType == kInfinite || oldType == kImageBased) {
      // On its former direction, outside the scene.
      SetAll(Code(this, 4), fLightVector[0] * r);
      SetAll(Code(this, 5), fLightVector[1] * r + 0.3f);
      SetAll(Code(this, 6), fLightVector[2] * r);
    }
    scaleChannel(1.0f);
    struct Made {
      int code, id, nameIndex;
      const char* name;
      float value, max, tracking;
    };
    // Listed end before start because each new one is put first in the list, which leaves Dist
    // Start ahead of Dist End.
    const Made dist[2] = {{67, 108, 7, "Dist End", 0.0f, 1000000.0f, 0.01f},
                          {61, 107, 8, "Dist Start", 0.0f, 1000000.0f, 0.01f}};
    for (const Made& m : dist) {
      if (DEParm* p = Code(this, m.code)) {
        Hide(p, false);
        continue;
      }
      DEParm* p = DEMakeChannel(m.id, this, m.name, m.code, m.value, m.tracking, kParmForceLimits);
      if (!p) continue;
      p->SetName(XMLStringResGetLocStr(3015, m.nameIndex, m.name).c_str());
      p->SetMinValue(0.0f);
      p->SetMaxValue(m.max);
      PrependParm(p);
    }
    const Made angles[2] = {{60, 106, 9, "Angle End", 70.0f, 160.0f, 0.25f},
                            {59, 105, 10, "Angle Start", 0.0f, 160.0f, 0.25f}};
    // Only a spot has a cone. For point and area an existing angle channel is hidden and a missing
    // one is not made.
    for (const Made& m : angles) {
      DEParm* p = Code(this, m.code);
      if (type != kSpot) {
        Hide(p, true);
        continue;
      }
      if (p) {
        Hide(p, false);
        continue;
      }
      p = DEMakeChannel(m.id, this, m.name, m.code, m.value, m.tracking, 0);
      if (!p) continue;
      p->SetName(XMLStringResGetLocStr(3015, m.nameIndex, m.name).c_str());
      p->SetMinValue(0.0f);
      p->SetMaxValue(m.max);
      AddParm(p, false);
    }
    if (camera) {
      camera->SetFlag(kFlagHidden, false);
      // Made once and kept hidden; a later call finds it by its code and adds no second one.
      if (!Code(camera, 58)) {
        if (DEParm* autoFocal = DEMakeChannel(104, camera, "AutoFocal", 58, 0.0f, 0.004f, 0)) {
          autoFocal->SetName(XMLStringResGetLocStr(3015, 11, "AutoFocal").c_str());
          autoFocal->SetHidden(true);
          camera->AddParm(autoFocal, false);
        }
      }
      for (int code : {12, 105, 106, 107, 108}) Hide(Code(camera, code), true);
      SetAll(Code(camera, 10), 1.0f);
      SetAll(Code(camera, 4), 0.0f);
      SetAll(Code(camera, 5), 0.0f);
      DEParm* z = Code(camera, 6);
      Hide(z, true);
      SetAll(z, 0.0f);
    }
    if (type == kSpot) UpdateSpotLiteMaterials();
    fLightChanged = 1;
  }

  // Area lights stretch along x and y.
  DEParm* xs = Code(this, 7);
  DEParm* ys = Code(this, 8);
  if (type == kArea && (!xs || !ys)) {
    const struct {
      int id, code;
      const char* name;
    } rows[2] = {{71, 8, "yScale"}, {70, 7, "xScale"}};
    // yScale comes first because both are inserted directly after the scale channel: adding xScale
    // second leaves the order scale, xScale, yScale.
    for (const auto& row : rows) {
      if (Code(this, row.code)) continue;
      DEParm* p = DEMakeChannel(row.id, this, row.name, row.code, 1.0f, 0.004f, 0);
      if (!p) continue;
      p->SetMinValue(0.001f);
      if (DEParm* scale = Code(this, 10))
        AddParmAfterParm(p, scale);
      else
        AddParm(p, true);
    }
    if (fScene) fScene->SetChangeFlag(DEScene::kParmListChanged);
  }
  // Runs for every type, so leaving the area type hides the stretch channels again; Hide ignores
  // the ones that were never made.
  Hide(Code(this, 7), type != kArea);
  Hide(Code(this, 8), type != kArea);
  SetChanged(true);
  ApplyParms();
}

// ---------------------------------------------------------------------------
// colour

DEParm* DELight::ColorChannel(int component) {
  static const char* const kInternal[4] = {"RED", "GREEN", "BLUE", "INTENSITY"};
  static const char* const kCreated[4] = {"KdRed", "KdGreen", "KdBlue", "KdIntensity"};
  static const int kCodes[4] = {23, 24, 25, 29};
  if (component < 0 || component > 3) return nullptr;
  DEParm* p = FindParmByName(kInternal[component]);
  if (!p) p = FindParmByInternalName(kInternal[component]);
  if (!p) p = FindParmByInternalName(kCreated[component]);
  if (!p) p = FindParmByCode(kCodes[component]);
  return p;
}

void DELight::GetLightColor(float* r, float* g, float* b, float* intensity) {
  float* out[4] = {r, g, b, intensity};
  for (int i = 0; i < 4; ++i) {
    // A caller passes null for the parts it doesn't want. A missing channel reports 1, so a light
    // without colour channels reads as full white.
    if (!out[i]) continue;
    *out[i] = 1.0f;
    if (DEParm* p = ColorChannel(i)) p->GetValue(out[i]);
  }
}

// With allKeys the values replace those at every key and no key is added; otherwise the current
// value is set and a key is made. With keepIntensity the intensity argument is ignored. fColor is
// updated only for channels that exist, so it stays in step with them.
void DELight::SetLightColor(float r, float g, float b, float intensity, bool keepIntensity, bool allKeys) {
  auto set = [allKeys](DEParm* p, float v) {
    if (allKeys)
      p->SetValueAllKeys(v);
    else
      p->SetValue(v);
  };
  if (!keepIntensity)
    if (DEParm* p = ColorChannel(3)) {
      fColor[3] = intensity;
      set(p, intensity);
    }
  const float rgb[3] = {r, g, b};
  for (int i = 0; i < 3; ++i)
    if (DEParm* p = ColorChannel(i)) {
      fColor[i] = rgb[i];
      set(p, rgb[i]);
    }
  // After the loops, since the lamp's material takes its colour from fColor.
  if (fLightType == kSpot) UpdateSpotLiteMaterials();
  fLightChanged = 1;
  if (!allKeys) AddActorKey();
  Interpolate();
}

void DELight::SetBriteness(float intensity) {
  if (DEParm* p = ColorChannel(3)) p->SetValue(intensity);
  fLightChanged = 1;
}

float DELight::GetBriteness() {
  DEParm* p = ColorChannel(3);
  if (!p) return 1.0f;
  float v = 1.0f;
  p->GetValue(&v);
  return v;
}

// Tints the spot lamp's base with the light's colour, leaving intensity out, and makes the flaps
// black with a faint highlight. A material that isn't found is skipped, so this is harmless when
// the lamp shape could not be loaded.
void DELight::UpdateSpotLiteMaterials() {
  if (fLightType != kSpot) return;
  if (MEMaterial* base = FindMaterial("lampBase")) {
    base->fKdColor.r = fColor[0];
    base->fKdColor.g = fColor[1];
    base->fKdColor.b = fColor[2];
    base->fKsColor.r = base->fKsColor.g = base->fKsColor.b = 1.0f;
    base->fKaColor.r = base->fKaColor.g = base->fKaColor.b = 0.0f;
    base->fNsExponent = 10.0f;
  }
  if (MEMaterial* flaps = FindMaterial("lampFlaps")) {
    flaps->fKdColor.r = flaps->fKdColor.g = flaps->fKdColor.b = 0.0f;
    flaps->fKsColor.r = flaps->fKsColor.g = flaps->fKsColor.b = 0.2f;
    flaps->fKaColor.r = flaps->fKaColor.g = flaps->fKaColor.b = 0.0f;
    flaps->fNsExponent = 10.0f;
  }
}

// ---------------------------------------------------------------------------
// direction

void DELight::CalcLightVector(float (*view)[4]) {
  fLightVector[0] = fLightVector[1] = 0.0f;
  fLightVector[2] = 1.0f;
  fLightPosition[0] = fLightPosition[1] = fLightPosition[2] = 0.0f;
  float m[4][4];
  if (view)
    MAT_Concat4x4(fWorldMat, view, m);
  else
    MAT_Copy(fWorldMat, m);
  const VERTEX in[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  VERTEX out[2];
  MAT_VertTransform(in, out, 2, m);
  float d[3] = {out[1].x - out[0].x, out[1].y - out[0].y, out[1].z - out[0].z};
  const float inv = MATH_FastSqrtInv(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (int i = 0; i < 3; ++i) fLightVector[i] = d[i] * inv;
  fLightPosition[0] = out[0].x;
  fLightPosition[1] = out[0].y;
  fLightPosition[2] = out[0].z;
  // Seen from a light's own depth camera the light points the other way.
  DECamera* current = fScene ? fScene->fCurrentCamera : nullptr;
  if (current && current->OwningLight())
    for (float& c : fLightVector) c = -c;
  // Colour times intensity on a 0 to 65535 scale: a component of 0.5 at intensity 0.8 gives 26214.
  // A light that is off gives zeros.
  for (int i = 0; i < 3; ++i) fScaledColor[i] = fLightOn ? fColor[i] * 65535.0f * fColor[3] : 0.0f;
}

// Computes the direction afresh without touching fLightVector, and without the reversal
// CalcLightVector makes for a light's depth camera. Asked for camera space with no current camera,
// it answers (0, 1, 0).
void DELight::GetLightDirection(float* x, float* y, float* z, int inCamera) {
  DECamera* camera = fScene ? fScene->fCurrentCamera : nullptr;
  if (inCamera && !camera) {
    if (x) *x = 0.0f;
    if (y) *y = 1.0f;
    if (z) *z = 0.0f;
    return;
  }
  float rot[4][4];
  MAT_Copy(fWorldMat, rot);
  rot[3][0] = rot[3][1] = rot[3][2] = 0.0f;
  if (inCamera) {
    float tmp[4][4];
    MAT_Concat4x4(rot, camera->InvCamWorldMat(), tmp);
    MAT_Copy(tmp, rot);
  }
  const VERTEX in[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  VERTEX out[2];
  MAT_VertTransform(in, out, 2, rot);
  float d[3] = {out[1].x - out[0].x, out[1].y - out[0].y, out[1].z - out[0].z};
  const float inv = MATH_FastSqrtInv(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (x) *x = d[0] * inv;
  if (y) *y = d[1] * inv;
  if (z) *z = d[2] * inv;
}

// Turns the light so that its z axis points along the given direction, which is in camera space
// when inCamera is set and a current camera exists, else in world space. Besides the rotation, it
// may move the light to keep its distance from a target.
void DELight::SetLightDirection(float x, float y, float z, int inCamera) {
  VERTEX from = {0.0f, 0.0f, 1.0f}, to = {x, y, z};
  float rot[4][4];
  MAT_AlignVectors(&from, &to, rot);
  DECamera* camera = fScene ? fScene->fCurrentCamera : nullptr;
  VERTEX dir = to;
  if (inCamera && camera) {
    float tmp[4][4];
    MAT_Concat4x4(rot, camera->CamWorldMat(), tmp);
    MAT_Copy(tmp, rot);
    // The direction alone is taken to world space, so the camera's translation is cleared first;
    // otherwise the camera's position would be added to it.
    float dirOnly[4][4];
    MAT_Copy(camera->CamWorldMat(), dirOnly);
    dirOnly[3][0] = dirOnly[3][1] = dirOnly[3][2] = 0.0f;
    MAT_VertTransform(&to, &dir, 1, dirOnly);
  }
  rot[3][0] = rot[3][1] = rot[3][2] = 0.0f;

  // The light swings round the target at its present distance. With nothing selected, a light at
  // (0, 0.375, 10) turned to (1, 0, 0) moves to (10, 0.375, 0). A selected camera or light is not
  // used as target, which also rules out this light itself.
  if (fKeepDistance == 1 && !IsDistant()) {
    VERTEX target = {0.0f, 0.375f, 0.0f};
    DEActor3D* last = gSelectedActor;
    if (last && !last->IsA(kCamera) && !last->IsA(kLight)) {
      VERTEX o = {last->Origin()[0], last->Origin()[1], last->Origin()[2]};
      MAT_VertTransform(&o, &target, 1, last->fWorldMat);
    }
    const float px = fWorldMat[3][0] - target.x, py = fWorldMat[3][1] - target.y, pz = fWorldMat[3][2] - target.z;
    const float distance = sqrtf(px * px + py * py + pz * pz);
    const float inv = MATH_FastSqrtInv(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    VERTEX position = {target.x + dir.x * inv * distance, target.y + dir.y * inv * distance,
                       target.z + dir.z * inv * distance};
    // The position was worked out in world space, but the channels hold it relative to the parent.
    if (fParent) MAT_VertTransform(&position, &position, 1, fParent->fInverseMat);
    const float at[3] = {position.x, position.y, position.z};
    for (int axis = 0; axis < 3; ++axis)
      if (DEParm* t = Code(this, 4 + axis)) t->SetValue(at[axis]);
  }

  long gimbal[3] = {0, 1, 2};
  DEParm* rx = nullptr;
  DEParm* ry = nullptr;
  DEParm* rz = nullptr;
  GetGimbal(gimbal, &rx, &ry, &rz);
  float previous[3] = {0.0f, 0.0f, 0.0f};
  DEParm* byAxis[3] = {rx, ry, rz};
  // The present angles are handed to the solver along with the matrix, so they have to be read
  // before the loop below overwrites the channels.
  for (int i = 0; i < 3; ++i)
    if (byAxis[i]) byAxis[i]->GetValue(&previous[i]);
  float angles[3] = {0.0f, 0.0f, 0.0f};
  MAT_FindGimbalRotsSmart(rot, angles, gimbal, previous[0], previous[1], previous[2]);
  for (int i = 0; i < 3; ++i) {
    if (angles[i] > -0.00001f && angles[i] < 0.00001f) angles[i] = 0.0f;
    // Angles come in gimbal order while byAxis is in x, y, z order: with a gimbal of 2, 0, 1 the
    // first angle goes to the z channel.
    const long axis = gimbal[i];
    if (axis >= 0 && axis < 3 && byAxis[axis]) byAxis[axis]->SetValue(angles[i]);
  }
  if (fScene) fScene->SetChangeFlag(DEScene::kLightDirectionChanged);
  // The key is added only after position and rotation are both set, so that it holds the new pose.
  AddKey(1);
  ApplyParms();
  SetChanged(true);
}

// ---------------------------------------------------------------------------
// image-based light and ambient occlusion

void DELight::SetImageCoefficients(float (*c)[3]) {
  if (c) memcpy(fImageCoefficients, c, sizeof fImageCoefficients);
}

void DELight::SetNoGammaCoefficients(float (*c)[3]) {
  if (c) memcpy(fNoGammaCoefficients, c, sizeof fNoGammaCoefficients);
}

// These settings live on the scene, so a change made through one light shows on all lights of that
// scene. Without a scene the getters return fixed defaults and the setters do nothing.
float DELight::AoDist() const { return fScene ? fScene->fAoDist : 0.35f; }
float DELight::AoBias() const { return fScene ? fScene->fAoBias : 0.0035f; }
int DELight::AoSamples() const { return fScene ? fScene->fAoSamples : 3; }
bool DELight::AoAndIDL() const { return fScene ? fScene->fAoAndIDL : false; }
void DELight::SetAoDist(float v) {
  if (fScene) fScene->fAoDist = v;
}
void DELight::SetAoBias(float v) {
  if (fScene) fScene->fAoBias = v;
}
void DELight::SetAoSamples(int v) {
  if (fScene) fScene->fAoSamples = v;
}
void DELight::SetAoAndIDL(bool v) {
  if (fScene) fScene->fAoAndIDL = v;
}

// Returns true as soon as one light passes both on-tests, and also when there is no scene or no
// light list to judge. A list that exists but is empty does lead to the warning and false.
bool DEWarnWhenSceneIsUnlit(DEScene* scene) {
  if (!scene || !scene->fLights) return true;
  for (long i = 0; i < scene->fLights->GetCount(); ++i) {
    DELight* light = scene->fLights->GetAt(static_cast<int>(i));
    if (light && light->GetOnOff() && light->IsLightOn()) return true;
  }
  // Once a run: the scanline engine sets up the lights for each of its
  // passes.
  DEWarnUserOnce("The scene has no light that is on: only the background and glowing surfaces will show.");
  return false;
}
