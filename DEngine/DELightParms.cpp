/*
 * Carries channel values into the light that owns them. SetValue limits and stores a number where
 * a limit applies; DoFunction reads it back through ValueOf and passes it to the light found by
 * LightOf. Colour and intensity also flag the light as changed and send notification 5000 on each
 * set. Falloff and attenuation end after writing the light, while the other channels continue with
 * DEParm::DoFunction.
 */
#include "DELightParms.h"

#include <cmath>

#include "DELight.h"
#include "XMLStringRes.h"

namespace {

// Null covers both a channel without an actor and an actor of another kind, so callers test only
// the result.
DELight* LightOf(DEParm* parm) {
  DEActor3D* actor = parm->Actor();
  if (!actor || !actor->IsA(DESceneObject::kLight)) return nullptr;
  return dynamic_cast<DELight*>(actor);
}

float ValueOf(DEParm* parm) {
  float v = 0.0f;
  parm->GetValue(&v);
  return v;
}

BString LightGroupName() {
  BString out;
  if (gXMLStringRes) GetIndStringAsBString(&out, 85, 56);
  return out;
}

}  // namespace

void DEKdColorParm::DoFunction(float weight) {
  if (DELight* light = LightOf(this)) {
    light->SetColorComponent(fComponent, ValueOf(this));
    light->SetLightChanged(true);
  }
  DEParm::DoFunction(weight);
}

void DEKdColorParm::SetValue(float v) {
  DEParm::SetValue(v < 0.0f ? 0.0f : v);
  NotifyHandler(5000, nullptr);
}

void DEKdIntensityParm::DoFunction(float weight) {
  if (DELight* light = LightOf(this)) {
    // Slot 3 follows red, green and blue in slots 0 to 2.
    light->SetColorComponent(3, ValueOf(this));
    light->SetLightChanged(true);
  }
  DEParm::DoFunction(weight);
}

void DEKdIntensityParm::SetValue(float v) {
  DEParm::SetValue(v);
  NotifyHandler(5000, nullptr);
}

void DELightFalloffParm::DoFunction(float) {
  DELight* light = LightOf(this);
  if (!light) return;
  // The factor is pi / 360, which halves the angle and converts it to radians: 90 degrees stores
  // cos 45 = 0.7071. Beyond 180 degrees the cosine turns negative and its sign is dropped, so 200
  // stores 0.1736.
  const float c = static_cast<float>(cos(static_cast<double>(ValueOf(this)) * 0.008726646192371845));
  const float stored = c >= 0.0f ? c : -c;
  if (fOuter)
    light->SetConeOuterCos(stored);
  else
    light->SetConeInnerCos(stored);
}

BString DELightFalloffParm::DefaultGroupName() { return LightGroupName(); }

void DELightAttenParm::DoFunction(float) {
  DELight* light = LightOf(this);
  if (!light) return;
  if (fEnd)
    light->SetAttenEnd(ValueOf(this));
  else
    light->SetAttenStart(ValueOf(this));
}

BString DELightAttenParm::DefaultGroupName() { return LightGroupName(); }

void DEDepthMapLimitedParm::SetValue(float v) {
  // The lower limit is tested first, and each limit counts only while its own switch is on.
  if (UsesMin() && v < MinValue())
    DEParm::SetValue(MinValue());
  else if (UsesMax() && v > MaxValue())
    DEParm::SetValue(MaxValue());
  else
    DEParm::SetValue(v);
}

void DEDepthMapSizeParm::DoFunction(float weight) {
  if (DELight* light = LightOf(this)) light->SetDepthMapSize(static_cast<int>(ValueOf(this)));
  DEParm::DoFunction(weight);
}

void DEDepthMapStrengthParm::DoFunction(float weight) {
  if (DELight* light = LightOf(this)) light->SetShadowStrength(ValueOf(this));
  DEParm::DoFunction(weight);
}
