// Force fields: uniform and cone fields and the scene's manager of them.
#include "DEForceField.h"

#include <cmath>
#include <cstring>

#include "DEActor3D.h"
#include "DEForceProp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "PB_Assert.h"
#include "TR_Noise.h"

namespace {

constexpr VERTEX kZero = {0.0f, 0.0f, 0.0f};

float Length(const VERTEX& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

VERTEX Normalised(const VERTEX& v) {
  const float n = Length(v);
  if (!(n > 0.0f)) return kZero;
  return VERTEX{v.x / n, v.y / n, v.z / n};
}

// Row vector times matrix.
VERTEX Apply(const float m[4][4], float x, float y, float z) {
  return VERTEX{x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0], x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1],
                x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2]};
}

constexpr float kDegreesToRadians = 0.0174533f;

// A range that is no positive number reaches no point. Squaring alone
// would give a negative range the reach of its size and a range of no
// value (NaN) a reach without end.
float SquaredReach(float range) {
  if (!(range > 0.0f) || !std::isfinite(range)) return -1.0f;
  return range * range;
}

bool Finite(const VERTEX& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// --- uniform field ---

void DEUniformField::SetField(const VERTEX* f) {
  if (!f) return;
  fMagnitude = Length(*f);
  if (fMagnitude > 0.0f) fDirection = VERTEX{f->x / fMagnitude, f->y / fMagnitude, f->z / fMagnitude};
}

VERTEX DEUniformField::Force(float, const VERTEX*, const VERTEX*) {
  const VERTEX force = {fMagnitude * fDirection.x, fMagnitude * fDirection.y, fMagnitude * fDirection.z};
  // An amplitude read with its limits off may be an infinity or no number:
  // that would reach every simulation that sums the fields as a NaN.
  if (!Finite(force)) return kZero;
  return force;
}

// --- cone field ---

DEConeForceField::DEConeForceField()
    : DEIForceField(kCone),
      fLastUpdate(-1.0f),
      fCosSpread(0.65f),
      fAmplitude(1.0f),
      fTurbulence(0.0f),
      fRangeSquared(0.01f),
      fAxis{0.0f, 0.0f, -1.0f},
      fApex(kZero) {
  memset(fMatrix, 0, sizeof fMatrix);
  for (int i = 0; i < 4; ++i) fMatrix[i][i] = 1.0f;
}

void DEConeForceField::Set(const VERTEX& apex, const VERTEX& axis, float spreadDegrees, float amplitude, float range,
                           float turbulence, float time) {
  fApex = apex;
  fAxis = Normalised(axis);
  fCosSpread = std::cos(spreadDegrees * kDegreesToRadians);
  fAmplitude = amplitude;
  fRangeSquared = SquaredReach(range);
  fTurbulence = turbulence;
  fLastUpdate = time;
}

void DEConeForceField::Refresh(float time) {
  DEActor3D* prop = fOwnerProp;
  DEScene* scene = prop->Scene();
  DEMovie* movie = scene ? scene->fMovie : nullptr;
  // The prop is placed at the asked frame; the timeline and the prop's
  // matrices are put back afterwards, since hair and cloth call this in the
  // middle of their own frame.
  const float found = movie ? movie->GetCurrentFrame() : time;
  if (movie) movie->SetCurrentFrame(time, false, false, false);
  prop->CalcLocalMat();
  prop->CalcWorldMat();
  memcpy(fMatrix, prop->fWorldMat, sizeof fMatrix);
  if (DEConeForceFieldProp* cone = dynamic_cast<DEConeForceFieldProp*>(prop)) {
    if (DEParm* p = cone->SpreadAngleParm()) fCosSpread = std::cos(p->GetValueFrame(time) * kDegreesToRadians);
    if (DEParm* p = cone->AmplitudeParm()) fAmplitude = p->GetValueFrame(time);
    if (DEParm* p = cone->TurbulenceParm()) fTurbulence = p->GetValueFrame(time);
    if (DEParm* p = cone->RangeParm()) fRangeSquared = SquaredReach(p->GetValueFrame(time));
  }
  fApex = Apply(fMatrix, 0.0f, 0.0f, 0.0f);
  const VERTEX tip = Apply(fMatrix, 0.0f, 0.0f, -1.0f);
  fAxis = Normalised(VERTEX{tip.x - fApex.x, tip.y - fApex.y, tip.z - fApex.z});
  fLastUpdate = time;
  if (movie && found != time) {
    movie->SetCurrentFrame(found, false, false, false);
    prop->CalcLocalMat();
    prop->CalcWorldMat();
  }
}

VERTEX DEConeForceField::Force(float time, const VERTEX* position, const VERTEX*) {
  if (!position) return kZero;
  if (std::fabs(time - fLastUpdate) > 0.000001f) {
    if (!fOwnerProp) {
      PB_CallAssert_(__FILE__, __LINE__);
      return kZero;
    }
    Refresh(time);
  }
  const VERTEX d = {position->x - fApex.x, position->y - fApex.y, position->z - fApex.z};
  const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
  if (d2 > fRangeSquared) return kZero;
  // At the apex there is no direction: no force.
  if (!(d2 > 0.0f)) return kZero;
  const float n = std::sqrt(d2);
  const float c = (d.x * fAxis.x + d.y * fAxis.y + d.z * fAxis.z) / n;
  if (c < fCosSpread) return kZero;
  float strength = 0.0f;
  // The share of the amplitude is taken first: it lies within 0 and 1, so a
  // large amplitude with a wide cone cannot overflow on the way.
  if (std::fabs(1.0f - fCosSpread) > 0.000001f) strength = fAmplitude * ((c - fCosSpread) / (1.0f - fCosSpread));
  if (fTurbulence > 0.0f) {
    TR_point3f at;
    at.x = position->x * fTurbulence;
    at.y = position->y * fTurbulence;
    at.z = position->z * fTurbulence;
    const float noise = TR_noise_noise3(at);
    strength *= 1.0f + fTurbulence * ((0.5f * noise + 0.5f) - 1.0f);
  }
  const VERTEX force = {strength * fAxis.x, strength * fAxis.y, strength * fAxis.z};
  // Channels read from a file may have had their limits switched off: an
  // infinite amplitude or a huge turbulence would otherwise hand an infinity
  // or a NaN to every simulation that sums the fields.
  if (!Finite(force)) return kZero;
  return force;
}

// --- manager ---

bool DEForceFieldManager::AddForceField(DEIForceField* field) {
  if (!field) {
    PB_CallAssert_(__FILE__, __LINE__);
    return false;
  }
  fFields.Append(field);
  return true;
}

void DEForceFieldManager::RemoveForceField(DEIForceField* field) {
  if (!field) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  const long at = fFields.FindIndex(field);
  if (at > 0) fFields.DeleteItem(at);
}

VERTEX DEForceFieldManager::Force(float time, const VERTEX* position, const VERTEX* velocity) {
  VERTEX sum = kZero;
  for (long i = 0; i < fFields.GetCount(); ++i) {
    DEIForceField* field = fFields.GetAt(static_cast<int>(i));
    if (!field) continue;
    const VERTEX f = field->Force(time, position, velocity);
    sum.x += f.x;
    sum.y += f.y;
    sum.z += f.z;
  }
  return sum;
}
