/*
 * Keeps a light's state for the preview and turns its transform into a position and a direction on
 * request. The constructor starts both matrices at identity with the light on and its IBL
 * coefficients at zero. The host then fills the state through the setters or a prepare procedure,
 * which gets the light itself and the data pointer registered with it. The matrix setters leave
 * the flags alone, so a caller reports a change through SetChanged.
 */
#include "MELight.h"

#include <cstring>

#include "MAT.h"
#include "MATH.h"

MELight::MELight()
    : fReserved1(0),
      fReserved2(0),
      fReservedByte(false),
      fFlags(kOn),
      fPrepareProc(nullptr),
      fPrepareData(nullptr),
      fEndProc(nullptr),
      fEndData(nullptr),
      fColor(1.0f, 1.0f, 1.0f, 1.0f),
      fInnerCone(0.0f),
      fOuterCone(0.0f),
      fAttenStart(0.0f),
      fAttenEnd(0.0f),
      fShadowStrength(1.0f),
      fIncludeInPreview(true),
      fShadowMapSize(512),
      fAttenuationKind(0),
      fLightType(0) {
  MAT_Identity(fTransform);
  // Set by the host before a shadow pass reads it; identity until then.
  MAT_Identity(fLightView);
  std::memset(fIBLColors, 0, sizeof(fIBLColors));
}

MELight::~MELight() {}

void MELight::SetTransform(float (*m)[4]) {
  if (m) MAT_Copy(m, fTransform);
}

void MELight::GetTransform(float (*m)[4]) const {
  if (m) MAT_Copy(fTransform, m);
}

void MELight::SetLightView(float (*m)[4]) {
  if (m) MAT_Copy(m, fLightView);
}

VERTEX MELight::GetPosition() const {
  const VERTEX origin = {0.0f, 0.0f, 0.0f};
  VERTEX p;
  MAT_VertTransform(&origin, &p, 1, fTransform);
  return p;
}

VERTEX MELight::GetDirection() const {
  const VERTEX pts[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  VERTEX out[2];
  MAT_VertTransform(pts, out, 2, fTransform);
  // Subtracting the transformed origin cancels the translation: an origin landing at (5, 0, 0) and
  // a z point at (5, 0, 2) give (0, 0, 2), which is then scaled to (0, 0, 1).
  VERTEX d = {out[1].x - out[0].x, out[1].y - out[0].y, out[1].z - out[0].z};
  const float inv = MATH_FastSqrtInv(d.x * d.x + d.y * d.y + d.z * d.z);
  d.x *= inv;
  d.y *= inv;
  d.z *= inv;
  return d;
}

void MELight::SetPrepareProc(ProcPtr proc, void* data) {
  fPrepareProc = proc;
  fPrepareData = data;
}

int MELight::PrepareForDrawing() { return fPrepareProc ? fPrepareProc(this, fPrepareData) : 0; }

int MELight::EndDrawing() { return fEndProc ? fEndProc(this, fEndData) : 0; }

void MELight::SetIBLColors(float (*colors)[3]) {
  if (colors) std::memcpy(fIBLColors, colors, sizeof(fIBLColors));
}
