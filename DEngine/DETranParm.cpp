#include "DETranParm.h"

#include "DEActor3D.h"
#include "DEFigure.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

uint32_t gParmColorTrans = 0xffffc07fu;
uint32_t gParmColorRot = 0xffffff90u;
uint32_t gParmColorScale = 0xffa0ffa0u;

uint32_t ParmGetUIColorFunc_Trans() { return gParmColorTrans; }
uint32_t ParmGetUIColorFunc_Rot() { return gParmColorRot; }
uint32_t ParmGetUIColorFunc_Scale() { return gParmColorScale; }

// The group name the transform channels share; empty without string tables.
BString TransformGroupName() {
  BString out;
  if (!gXMLStringRes) return out;
  GetIndStringAsBString(&out, 85, 50);
  if (BResError() != 0) PB_CallAssert_("DEngine/DETranParm", __LINE__);
  return out;
}

DETranParm::DETranParm(ID id, int axis) : DEParm(id, nullptr), fAxis(axis), fTrackingScaleMultiplier(1.0f) {
  uiColorFunc = ParmGetUIColorFunc_Trans;
}

BString DETranParm::DefaultGroupName() { return TransformGroupName(); }

void DETranParm::GetValue(float* out) {
  if (!out) return;
  if (actor && actor->GoalChain() && !actor->GoalChain()->GetOnOff() && actor->IKGoal()) {
    *out = 0.0f;
    return;
  }
  DEParm::GetValue(out);
}

void DETranParm::DoFunction(float weight) {
  if (!actor) return;
  float v = 0.0f;
  GetValue(&v);
  const float t = weight * v;
  actor->SetTranslationValue(fAxis, t);
  // With an orientation in use the actor applies the stored translation
  // itself, after its orientation.
  if (t == 0.0f || actor->OrientationInUse()) return;
  for (int r = 0; r < 4; ++r) actor->fLocalMat[r][fAxis] += actor->fLocalMat[r][3] * t;
  DEParm::DoFunction(1.0f);
}
