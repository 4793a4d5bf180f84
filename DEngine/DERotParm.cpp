/*
 * Evaluates one rotation channel at the movie's current frame and multiplies the turn into its
 * actor's local matrix. GetValue takes the angle from a cache, the static value or the key curve;
 * on the longer paths, layers, value operations and limits then act on it. DoFunction weights the
 * angle, converts it to radians and mixes two columns of fLocalMat, building on what earlier
 * channels left there.
 */
#include "DERotParm.h"

#include "DEActor3D.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DETranParm.h"
#include "MATH.h"

BString TransformGroupName();

DERotParm::DERotParm(ID id, int axis) : DEParm(id, nullptr), fAxis(axis) { uiColorFunc = ParmGetUIColorFunc_Rot; }

BString DERotParm::DefaultGroupName() { return TransformGroupName(); }

// Quaternion curves are not interpolated channel by channel; GetValue reads their angles from
// quatCache, which it has the actor fill on demand.
void DERotParm::Interpolate() {
  if (interp && (interp->GetInterpFlags() & kInterpQuaternion)) return;
  DEParm::Interpolate();
}

void DERotParm::InterpolateAllFrames() {
  if (interp && (interp->GetInterpFlags() & kInterpQuaternion)) return;
  DEParm::InterpolateAllFrames();
}

void DERotParm::GetValue(float* out) {
  if (!out) return;
  const float f = gMovie ? gMovie->GetCurrentFrame() : 0.0f;
  if (useCache) {
    int i = static_cast<int>(f);
    *out = (cacheArray && i >= 0 && i < cacheCount) ? cacheArray[i] : cachedValue;
    return;
  }
  if (actor && actor->IsA(kLight)) {
    DEParm::GetValue(out);
    return;
  }
  if (!interp) {
    *out = 0.0f;
    return;
  }
  float a;
  const int fi = static_cast<int>(f);
  if (interp->GetStaticStatus()) {
    a = staticValue;
  } else if (quatCache && quatCacheFirst >= 0 && quatCacheFirst <= fi && fi <= quatCacheLast) {
    a = quatCache[fi - quatCacheFirst];
  } else if (interp->GetInterpFlags() & kInterpQuaternion) {
    if (interp->GetNumbKeys() <= 1) {
      *out = interp->GetNumbKeys() == 1 ? interp->GetKey(0).value : 0.0f;
      return;
    }
    if (!actor) return;
    // The window is tested again before indexing, because fi must lie inside what the actor
    // cached; otherwise the angle is 0.
    if (actor->QuaternioncacheInterpolation(fi, quatCacheSize) && quatCache && quatCacheFirst <= fi &&
        fi <= quatCacheLast)
      a = quatCache[fi - quatCacheFirst];
    else
      a = 0.0f;
  } else {
    a = interp->FrameValue(f);
  }
  *out = a;
  if (!interp->GetStaticStatus()) CompositeLayers(out);
  if (valueOps) ProcessValueOperations(out);
  if (UsingLimits()) {
    if (useMin && *out < minValue) *out = minValue;
    if (useMax && *out > maxValue) *out = maxValue;
  }
}

void DERotParm::DoFunction(float weight) {
  if (!actor) return;
  float v = 0.0f;
  GetValue(&v);
  const float a = weight * v;
  if (fScene && fScene->fRecordRotations) actor->SetAppliedRotation(fAxis, a);
  if (a == 0.0f) return;
  const float theta = a * 0.017453292f;
  const float c = static_cast<float>(MATH_Cos(static_cast<double>(theta)));
  const float s = static_cast<float>(MATH_Sin(static_cast<double>(theta)));
  float(*L)[4] = actor->fLocalMat;
  // The old columns are read first because both results need them. For z at 90 degrees c is 0 and
  // s is 1, so a row starting (1, 0, 0) becomes (0, 1, 0).
  for (int r = 0; r < 4; ++r) {
    const float l0 = L[r][0], l1 = L[r][1], l2 = L[r][2];
    switch (fAxis) {
      case 0:
        L[r][1] = c * l1 - s * l2;
        L[r][2] = s * l1 + c * l2;
        break;
      case 1:
        L[r][0] = c * l0 + s * l2;
        L[r][2] = c * l2 - s * l0;
        break;
      default:
        L[r][0] = c * l0 - s * l1;
        L[r][1] = s * l0 + c * l1;
        break;
    }
  }
  DEParm::DoFunction(1.0f);
}
