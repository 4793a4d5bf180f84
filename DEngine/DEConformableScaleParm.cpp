/*
 * Computes an actor's scale value and multiplies it into the actor's matrices. When the actor's
 * figure conforms to another with scaling on, the value is the product of its own scale and the
 * target's matching parameter. GetValue passes that result through a guard against zero, and
 * DoFunction turns the guarded value into a weighted factor for one matrix column or three.
 */
#include "DEConformableScaleParm.h"

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DERotParm.h"
#include "DETranParm.h"
#include "PB_Assert.h"

BString TransformGroupName();

DEConformableScaleParm::DEConformableScaleParm(ID id, bool propagating, int column)
    : DEParm(id, nullptr), fPropagating(propagating), fColumn(column) {
  uiColorFunc = ParmGetUIColorFunc_Scale;
}

BString DEConformableScaleParm::DefaultGroupName() { return TransformGroupName(); }

float DEConformableScaleParm::GuardZero(float v) const {
  if (fPropagating) return (v >= -1e-6f && v <= 1e-6f) ? 0.001f : v;
  return v == 0.0f ? 0.001f : v;
}

void DEConformableScaleParm::GetConformedValue(float* out) {
  DEFigure* fig = actor ? actor->Figure() : nullptr;
  DEActor3D* target = actor ? actor->ConformingTargetActor() : nullptr;
  const uint32_t need = DEFigure::kConforming | DEFigure::kConformScale;
  if (!fig || !target || (fig->FigureFlags() & need) != need) {
    DEParm::GetValue(out);
    return;
  }
  if (target->Figure() == fig) {
    GetValueInternal(out);
    return;
  }
  DEParm* tp = target->FindParmByCode(typeCode);
  if (tp == this) {
    PB_CallAssert_("DEngine/DEConformableScaleParm", __LINE__);
    GetValueInternal(out);
    return;
  }
  if (!tp) {
    DEParm::GetValue(out);
    return;
  }
  // The earlier mark is saved and put back before the target's parameter is read, so that read
  // runs under the target's usual state. Own 1.5 and target 2 give 3.
  const bool was = target->SkipParmValueOps();
  useCache = 0;
  target->SetSkipParmValueOps(true);
  GetValueInternal(out);
  target->SetSkipParmValueOps(was);
  float g = 0.0f;
  tp->GetValue(&g);
  *out = g * *out;
}

void DEConformableScaleParm::GetValue(float* out) {
  if (!out) return;
  GetConformedValue(out);
  *out = GuardZero(*out);
}

void DEConformableScaleParm::SetValue(float v) {
  if (v >= -1e-6f && v <= 1e-6f) v = 0.001f;
  DEParm::SetValue(v);
}

void DEConformableScaleParm::DoFunction(float weight) {
  if (!actor) return;
  float v = 0.0f;
  GetValue(&v);
  // The weight blends from no change to full scale: value 3 at weight 0.5 gives 2, and weight 0
  // gives 1, which leaves the matrix alone.
  const float s = static_cast<float>(static_cast<double>(weight) * (static_cast<double>(v) - 1.0) + 1.0);
  if (s == 1.0f) return;
  float(*m)[4] = fPropagating ? actor->fLocalMat : actor->fScaleMat;
  for (int r = 0; r < 4; ++r) {
    // A negative column means uniform scaling of columns 0 to 2; column 3 is left as it is.
    if (fColumn < 0) {
      for (int c = 0; c < 3; ++c) m[r][c] *= s;
    } else {
      m[r][fColumn] *= s;
    }
  }
  DEParm::DoFunction(1.0f);
}

// Unknown codes give null, so test the result; the new object belongs to the caller.
DEParm* DENewTransformParm(int id) {
  switch (id) {
    case 55: return new DEPropagatingScaleParm();
    case 56: return new DEScaleParm();
    case 64: return new DEXPropagatingScaleParm();
    case 65: return new DEYPropagatingScaleParm();
    case 66: return new DEZPropagatingScaleParm();
    case 67: return new DEXRotParm();
    case 68: return new DEYRotParm();
    case 69: return new DEZRotParm();
    case 70: return new DEXScaleParm();
    case 71: return new DEYScaleParm();
    case 72: return new DEZScaleParm();
    case 73: return new DEXTranParm();
    case 74: return new DEYTranParm();
    case 75: return new DEZTranParm();
    default: return nullptr;
  }
}
