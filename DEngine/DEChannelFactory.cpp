/*
 * Turns a numeric object id into a channel object. One function goes through the scene's object
 * creation, checks that the result really is a channel and fills in its name, actor, values and
 * tracking scales. The other is a plain table from id to class that hands back a bare channel,
 * leaving that setup to its caller.
 */
#include "DEChannelFactory.h"

#include "DEActor3D.h"
#include "DECameraParms.h"
#include "DELightParms.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESimpleFloatParm.h"

DEParm* DEMakeChannel(int objectId, DEActor3D* actor, const char* internalName, int code, float value,
                      float tracking, int flags) {
  // The current scene wins over the actor's own. With neither, creation is asked with a null
  // scene.
  DEScene* scene = DEScene::msCurrentScene ? DEScene::msCurrentScene : (actor ? actor->Scene() : nullptr);
  DESceneObject* made = DEScene::CreateObject(static_cast<DESceneObject::ID>(objectId), scene, nullptr);
  DEParm* parm = dynamic_cast<DEParm*>(made);
  // The cast gives null both when nothing was made and when the id names an object that is not a
  // channel. The second kind is deleted here, as no pointer to it is returned.
  if (!parm) {
    if (made) DESceneObjectDeleter(made);
    return nullptr;
  }
  parm->IParm(internalName, 1, code, actor, flags);
  parm->SetValueAllKeys(value);
  parm->SetInitValue(value, false);
  parm->SetTrackingScale(tracking);
  parm->SetInitTrackingScale(tracking);
  return parm;
}

// The ids have gaps: 47 and 49 give a channel, but 48 gives null.
DEParm* DENewCameraLightParm(int id) {
  switch (id) {
    case 39: return new DEApertureParm();
    case 40: return new DEAspectParm();
    case 41: return new DECamAutoSceneCenterX();
    case 42: return new DECamAutoSceneCenterY();
    case 43: return new DECamAutoSceneScale();
    case 44: return new DECameraDoParm();
    case 45: return new DEDepthMapSizeParm();
    case 46: return new DEDepthMapStrengthParm();
    case 47: return new DEFocalParm();
    case 49: return new DEHitherParm();
    case 50: return new DEYonParm();
    case 51: return new DEKdBlueParm();
    case 52: return new DEKdGreenParm();
    case 53: return new DEKdRedParm();
    case 54: return new DEKdIntensityParm();
    case 104: return new DECamAutoFocal();
    case 105: return new DELightFalloffStartParm();
    case 106: return new DELightFalloffEndParm();
    case 107: return new DELightAttenStartParm();
    case 108: return new DELightAttenEndParm();
    case 139: return new DEPerspectiveParm();
    case 151: return new DESimpleFloatParm();
    case 153: return new DEFocusDistanceParm();
    case 154: return new DEFStopParm();
    case 155: return new DEShutterOpenParm();
    case 156: return new DEShutterCloseParm();
    default: return nullptr;
  }
}
