// The scene's light list and its default spot light.
#include "DECamera.h"
#include "DEChannelFactory.h"
#include "DEGlobals.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MATH_Random.h"
#include "XMLStringRes.h"

namespace {

// Falls back when the index lies outside the string table or the entry there is empty. StdName(37,
// "Scale") gives gStrArray[37] when it holds text and "Scale" otherwise, so a channel is never
// labelled with an empty string.
const char* StdName(int index, const char* fallback) {
  return index >= 0 && index < kStrArrayEntries && gStrArray[index][0] ? gStrArray[index] : fallback;
}

// Returns null when the factory makes no channel, so a caller that goes on to use the result tests
// it first. With a null display name, SetName is not called on the channel. A c_str() of a
// temporary may be passed as display, because the temporary lives until the call has returned.
DEParm* Add(DEActor3D* actor, int id, const char* name, int code, float value, float tracking, int flags,
            const char* display) {
  DEParm* p = DEMakeChannel(id, actor, name, code, value, tracking, flags);
  if (!p) return nullptr;
  if (display) p->SetName(display);
  actor->AddParm(p, false);
  return p;
}

}  // namespace

// A null scene is accepted: the camera is then created without a handler and entered in no actor
// list, and the caller has to keep track of it. Null comes back when no camera could be created.
DECamera* DENewDepthCamera(DEScene* scene, DELight* light, const char* internalName, int channelFlags) {
  DECamera* camera =
      dynamic_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, scene, scene ? scene->Handler() : nullptr));
  if (!camera) return nullptr;
  camera->ICamera(2, 2);
  camera->SetLightCamera(true);
  camera->SetInternalName(internalName, false, false);
  camera->SetName(XMLStringResGetLocStr(1025, 18, "Shadow Cam Lite 5").c_str(), false, false);
  camera->SetEndPoint(0.0f, 1.0f, 0.0f);
  camera->SetOnOff(false, true, true);
  camera->IncludeInDepthCalc(false);
  camera->SetParentByActor(light, false, false, false, nullptr, true, false, false, -1);
  camera->SetPort(0.0f, 1.0f, 0.0f, 1.0f);
  // Rows without a display name (autoScale, autoX, autoY) keep the name the factory gave them. The
  // hidden column is applied after the channel has been added.
  const struct {
    int id;
    const char* name;
    int code;
    float value;
    bool hidden;
    const char* display;
  } rows[7] = {{43, "autoScale", 39, 1.0f, true, nullptr},
               {56, "scale", 10, 1.0f, false, StdName(37, "Scale")},
               {75, "ztran", 6, -100.0f, true, StdName(46, "zTran")},
               {41, "autoX", 37, 0.0f, true, nullptr},
               {42, "autoY", 38, 0.0f, true, nullptr},
               {73, "xtran", 4, 0.0f, false, StdName(44, "xTran")},
               {74, "ytran", 5, 0.0f, false, StdName(45, "yTran")}};
  for (const auto& row : rows)
    if (DEParm* p = Add(camera, row.id, row.name, row.code, row.value, 0.004f, channelFlags, row.display))
      if (row.hidden) p->SetHidden(true);
  camera->SetCameraModel(DECamera::kModelDepth);
  // The last argument keeps the camera out of the current figure: it goes to the end of the
  // scene's own list, even while a figure is current.
  if (scene) scene->AddActorToEnd(camera, true, false);
  return camera;
}

// Takes the light out of the light list only. The actor list is untouched and the light is not
// deleted.
void DEScene::RemoveLight(DELight* light) {
  if (!fLights || !light) return;
  for (long i = 0; i < fLights->GetCount(); ++i)
    if (fLights->GetAt(static_cast<int>(i)) == light) {
      // The entries behind the removed one move up, so the loop ends here instead of going on with
      // an outdated index.
      fLights->RemoveAt(static_cast<int>(i), 1);
      return;
    }
}

DELight* DEScene::CreateSpotLight() {
  DELight* light = dynamic_cast<DELight*>(CreateObject(kLight, this, fHandler));
  if (!light) return nullptr;
  light->ILight();
  // This places the light ahead of the cameras that end the actor list and enters it in the light
  // list too. It does not call ActorAdded, which is done at the end, once the light is complete.
  AddLightActor(light, false);
  light->SetInternalName("spotLight 1", false, false);
  light->SetName(XMLStringResGetLocStr(1025, 17, "Spot Light 1").c_str(), false, false);
  light->SetEndPoint(0.0f, 0.0f, 0.07f);
  light->SetOnOff(true, true, true);
  light->IncludeInDepthCalc(true);

  Add(light, 46, "shadowStrength", 41, 1.0f, 0.01f, 0, XMLStringResGetLocStr(1028, 28, "Shadow").c_str());
  Add(light, 45, "depthMapSize", 40, 256.0f, 1.0f, 0, XMLStringResGetLocStr(1028, 29, "Map Size").c_str());
  light->AddStandardParms4("xyz", StdName(37, "Scale"), StdName(41, "xRotate"), StdName(42, "yRotate"),
                           StdName(43, "zRotate"));
  // The minimum keeps the scale above zero.
  if (DEParm* scale = Add(light, 56, "scale", 10, 1.0f, 0.004f, 0, StdName(37, "Scale"))) scale->SetMinValue(0.001f);
  light->SetParentByName("UNIVERSE");
  light->SetRotCodes(1, 2);
  Add(light, 53, "KdRed", 23, 1.0f, 0.004f, 0, "Red");
  Add(light, 52, "KdGreen", 24, 1.0f, 0.004f, 0, "Green");
  Add(light, 51, "KdBlue", 25, 1.0f, 0.004f, 0, "Blue");
  Add(light, 54, "KdIntensity", 29, 1.0f, 0.004f, 0, "Intensity");
  // Every new spot light stands at a slightly different place.
  Add(light, 73, "xtran", 4, static_cast<float>(MATH_Random2(-0.35, -0.1)), 0.004f, 1, StdName(44, "xTran"));
  Add(light, 74, "ytran", 5, static_cast<float>(MATH_Random2(0.2, 0.5)), 0.004f, 1, StdName(45, "yTran"));
  Add(light, 75, "ztran", 6, static_cast<float>(MATH_Random2(-0.2, 0.2)), 0.004f, 1, StdName(46, "zTran"));

  const struct {
    int nameIndex;
    const char* internal;
    float value;
  } rotations[3] = {{41, "xrot", -42.0f}, {42, "yrot", static_cast<float>(MATH_Random2(-60.0, -120.0))},
                    {43, "zrot", 0.0f}};
  for (const auto& r : rotations) {
    // An empty table entry is not searched for, as it names no channel. The internal name then
    // finds the channel, whatever the language of the string table.
    DEParm* p = gStrArray[r.nameIndex][0] ? light->FindParmByName(gStrArray[r.nameIndex]) : nullptr;
    if (!p) p = light->FindParmByInternalName(r.internal);
    if (!p) continue;
    p->SetValueAllKeys(r.value);
    // The same angle is stored as the initial value, so the start position and the recorded
    // initial state agree.
    p->SetInitValue(r.value, false);
  }
  // The channel values take effect here, before the shadow camera is made as a child of this
  // light.
  light->ApplyParms();
  light->SetDoShadow(true);

  DECamera* camera = DENewDepthCamera(this, light, "SHADOW_CAM_LITE 4", 1);
  if (!camera) return light;
  camera->SetFlag(DEActor3D::kFlagHidden, true);
  light->SetDepthCamera(camera);
  light->SetLightType(DELight::kSpot);
  camera->ApplyParms();
  ActorAdded();
  return light;
}
