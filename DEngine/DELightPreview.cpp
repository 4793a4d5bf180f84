// How a light shows outside the renderers: its mirror in the mesh engine,
// its marker in the preview and its statement in a RIB-style description.
#include <algorithm>
#include <cmath>

#include "BPixMap.h"
#include "DECamera.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "MAT.h"
#include "MATH.h"
#include "MELight.h"
#include "MEScene.h"

namespace {

// The RIB light handle counter, shared by every light of the process.
long sRIBLightCount = 0;

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The fallback serves a missing channel and is also the starting value handed to GetValue.
float ChannelValue(DEParm* p, float fallback) {
  if (!p) return fallback;
  float v = fallback;
  p->GetValue(&v);
  return v;
}

template <class T>
void Update(T& field, T value, MELight* me, bool markChanged) {
  // The comparison must come before the write, since it needs the old value.
  if (field != value && markChanged) me->SetChanged(true);
  field = value;
}

}  // namespace

// Runs once per light; without a scene or mesh scene nothing is made, and a later call can still
// do it. Both callbacks receive this as a raw pointer, so the light must stay alive for as long as
// they can be called.
void DELight::SetUpMELight() {
  if (fMeLight || !fScene || !fScene->fMEScene) return;
  fMeLight = new MELight();
  fMeLight->fName = GetInternalName();
  fMeLight->SetPrepareProc(
      [](MELight* me, void* data) { return meEngineLightPrepareProc(me, static_cast<DELight*>(data)); }, this);
  fMeLight->fEndProc = meEngineLightEndProc;
  fMeLight->fEndData = this;
  fScene->fMEScene->AddLight(fMeLight);
}

// Refreshes the mesh light from the light's present state. Returns -1 without a mesh light, -2
// without a light, otherwise 0.
int meEngineLightPrepareProc(MELight* me, DELight* light) {
  if (!me) return -1;
  if (!light) return -2;
  me->SetOn(light->IsLightOn());
  me->fShadowMapSize = light->PreviewDepthMapSize();
  float r = 1.0f, g = 1.0f, b = 1.0f, intensity = 1.0f;
  light->GetLightColor(&r, &g, &b, &intensity);
  DEScene* scene = light->Scene();
  // Only the fourth colour component is dimmed, so 1.0 becomes 0.8 and the hue is unchanged.
  if (scene && (scene->ChangeFlags() & DEScene::kWritingThroughLayers)) intensity *= 0.8f;
  me->fColor = MEMaterialColor4(r, g, b, intensity);
  me->SetChanged(true);
  me->SetTransform(light->fWorldMat);
  me->fIncludeInPreview = light->IncludeInOpenGL();

  const int type = light->LightType();
  if (type >= 0 && type <= 4) {
    // The type change is flagged before the new type overwrites the old one. A type outside 0 to 4
    // leaves the mirror's type alone.
    if (me->fLightType != type) me->SetTypeChanged(true);
    me->fLightType = type;
  }
  switch (type) {
    case DELight::kInfinite:
      me->fAttenStart = me->fAttenEnd = 0.0f;
      me->fInnerCone = me->fOuterCone = 0.0f;
      break;
    case DELight::kSpot:
      Update(me->fAttenStart, light->AttenStart(), me, true);
      Update(me->fAttenEnd, light->AttenEnd(), me, true);
      Update(me->fInnerCone, light->ConeInnerCos(), me, true);
      Update(me->fOuterCone, light->ConeOuterCos(), me, true);
      break;
    case DELight::kPoint:
      me->fAttenStart = light->AttenStart();
      me->fAttenEnd = light->AttenEnd();
      me->fInnerCone = me->fOuterCone = 0.0f;
      break;
    case DELight::kImageBased: {
      me->fAttenStart = me->fAttenEnd = 0.0f;
      me->fInnerCone = me->fOuterCone = 0.0f;
      // The coefficients themselves are computed by the scanline front end.
      // The preview's draw options carry no gamma correction, so it gets the
      // set without gamma.
      me->SetIBLColors(const_cast<float(*)[3]>(light->NoGammaCoefficients()));
      break;
    }
    case DELight::kArea:
      // The start distance stays as it was.
      me->fAttenEnd = 0.0f;
      me->fInnerCone = me->fOuterCone = 0.0f;
      break;
    default:
      break;
  }
  const int kind = light->AttenType();
  // Kinds 1 and 2 are numbered the other way round in the mesh engine; any other kind becomes 0.
  me->fAttenuationKind = kind == 1 ? 2 : (kind == 2 ? 1 : 0);
  if (light->DoShadow()) {
    me->SetHWShadow(true);
    // Type 0 gets the hardware shadow switch but no light view from here.
    if (light->DepthCamera() && me->fLightType != 0) me->SetLightView(light->DepthCamera()->InvCamWorldMat());
  } else {
    me->SetHWShadow(false);
  }
  // Without this channel the mirror keeps the strength it had.
  if (DEParm* strength = light->FindParmByCode(41)) me->fShadowStrength = ChannelValue(strength, 1.0f);
  return 0;
}

int meEngineLightEndProc(MELight* me, void*) { return me ? 0 : -1; }

int DELight::UpdateDlist(float (*)[4]) {
  if (gCustomRendered) return 0;
  if (IsDistant()) SetDisplayStyleValue(2);
  return 0;
}

// The four globals are changed only around the base class draw. A return added between the change
// and the restore would leave the new values in force for later drawing.
int DELight::DrawDList() {
  if (gCustomRendered) return 0;
  if (!IsDistant()) return DEActor3D::DrawDList();
  // Distant lights draw at a fixed depth-cue range.
  const float zMin = gZMin, zMax = gZMax;
  const bool cue = gDepthCue, ground = gGroundShadows;
  gZMin = -1.55f;
  gZMax = -1.15f;
  gDepthCue = true;
  gGroundShadows = false;
  const int result = DEActor3D::DrawDList();
  gZMin = zMin;
  gZMax = zMax;
  gDepthCue = cue;
  gGroundShadows = ground;
  return result;
}

// Besides reporting depth bounds, this recolours the marker and moves distant lights. The range
// starts out empty, with the minimum above the maximum, and stays so whenever no vertex is
// measured, which includes every distant light.
bool DELight::CalcZBounds(float (*view)[4], float* zMin, float* zMax) {
  if (zMin) *zMin = 100000.0f;
  if (zMax) *zMax = -100000.0f;
  if (!fScene || fScene->fInteractionMode != 1 || !IsLightOn() || !Geom() || !DList() || gCustomRendered) return false;
  float r = 1.0f, g = 1.0f, b = 1.0f;
  GetLightColor(&r, &g, &b, nullptr);
  const float largest = std::max(r, std::max(g, b));
  // Scales the colour so that its largest part is full: 0.5, 0.25, 0 becomes 65535, 32767, 0. An
  // almost black light gets a grey marker, which also avoids dividing by zero.
  if (largest < 0.0001f)
    SetColor(30000, 30000, 30000);
  else
    SetColor(static_cast<uint16_t>(r * 65535.0f / largest), static_cast<uint16_t>(g * 65535.0f / largest),
             static_cast<uint16_t>(b * 65535.0f / largest));
  if (!IsDistant()) {
    VERTEX* verts = WorldSpaceVerts();
    for (long i = 0; verts && view && i < Geom()->numbVerts; ++i) {
      VERTEX v;
      MAT_VertTransform(&verts[i], &v, 1, view);
      if (zMin && v.z < *zMin) *zMin = v.z;
      if (zMax && v.z > *zMax) *zMax = v.z;
    }
    return true;
  }
  // Distant lights sit at a fixed point in front of the camera.
  DECamera* camera = fScene->fCurrentCamera;
  if (!camera) return true;
  // 1.1 units along the camera's negative z axis, carried into world space. The position goes in
  // through the light's own translation channels, so ApplyParms has to run afterwards.
  const VERTEX local = {0.0f, 0.0f, -1.1f};
  VERTEX world;
  MAT_VertTransform(&local, &world, 1, camera->CamWorldMat());
  const float at[3] = {world.x, world.y, world.z};
  const char* names[3] = {"xtran", "ytran", "ztran"};
  for (int i = 0; i < 3; ++i)
    if (DEParm* p = FindParmByInternalName(names[i])) p->SetValue(at[i]);
  ApplyParms();
  return true;
}

void DELight::WriteRIB(FILE* file) {
  if (!file || !IsLightOn()) return;
  // Lights that are off return before this and use up no handle. The same number must appear in
  // the Illuminate statement at the end.
  const long n = ++sRIBLightCount;
  // Intensity is written unclamped, while the colour parts are held to 0 to 1.
  const float intensity = ChannelValue(ColorChannel(3), 1.0f);
  const float r = Clamp01(ChannelValue(ColorChannel(0), 0.0f));
  const float g = Clamp01(ChannelValue(ColorChannel(1), 0.0f));
  const float b = Clamp01(ChannelValue(ColorChannel(2), 0.0f));
  // Transforming the origin and a point one unit along z and subtracting them cancels the
  // translation; the normalisation below cancels any scale.
  const VERTEX in[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  VERTEX out[2];
  MAT_VertTransform(in, out, 2, fWorldMat);
  float d[3] = {out[1].x - out[0].x, out[1].y - out[0].y, out[1].z - out[0].z};
  const float inv = MATH_FastSqrtInv(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (float& c : d) c *= inv;
  const bool shadows = WantsShadow();
  fprintf(file, shadows ? "Attribute \"light\" \"shadows\" \"on\"\n" : "Attribute \"light\" \"shadows\" \"off\"\n");
  const float position[3] = {fWorldMat[3][0], fWorldMat[3][1], fWorldMat[3][2]};
  if (IsDistant()) {
    // The light shines against d: for d = (0, 0, 1) it is written from 0 0 100 towards the origin.
    fprintf(file,
            "LightSource \"%s\"  %ld \"lightcolor\" [%f %f %f] \"intensity\" [%f] \"from\" [%f %f %f] \"to\"[0 0 0]\n",
            shadows ? "shadowdistant" : "distantlight", n, r, g, b, intensity, d[0] * 100.0f, d[1] * 100.0f,
            d[2] * 100.0f);
  } else if (fLightType == kSpot) {
    // fCone holds cosines, hence acosf, and both results are in radians. With fCone[1] = 0.5 and
    // fCone[0] = 0.866 the cone is 1.0472 and the delta 0.5236.
    const float cone = acosf(fCone[1]);
    const float delta = acosf(fCone[1]) - acosf(fCone[0]);
    fprintf(file,
            "LightSource \"%s\"  %ld \"coneangle\" [%f] \"conedeltaangle\" [%f] \"beamdistribution\" [5] "
            "\"lightcolor\" [%f %f %f] \"intensity\" [%f] ",
            shadows ? "shadowspot" : "spotlight", n, cone, delta, r, g, b, intensity);
    // The target lies one unit from the light against d, the same sense as for distant lights.
    fprintf(file, "\"from\" [%f %f %f] \"to\"[%f %f %f]\n", position[0], position[1], position[2],
            position[0] - d[0], position[1] - d[1], position[2] - d[2]);
  } else {
    // Every type that is neither distant nor a spot is written as a point light.
    fprintf(file, "LightSource \"%s\"  %ld \"lightcolor\" [%f %f %f] \"intensity\" [%f] ",
            shadows ? "shadowpoint" : "pointnofalloff", n, r, g, b, intensity);
    fprintf(file, "\"from\" [%f %f %f]\n", position[0], position[1], position[2]);
  }
  fprintf(file, "Illuminate %ld 1\n", n);
}
