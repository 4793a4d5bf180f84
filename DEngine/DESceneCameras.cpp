// The scene's cameras and camera ports: user cameras, the current camera,
// the standard port layouts, the temporary full-window port and the cameras
// that follow a figure.
#include <cstring>

#include "DEActor3D.h"
#include "DEAnimationLayerManager.h"
#include "DECamera.h"
#include "DECameraPort.h"
#include "DEChannelFactory.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DEngine/DESceneCameras";

// Display names of the standard cameras in the shared name table; the
// internal names stand in when the table has none.
const char* CameraName(int index, const char* fallback) {
  // An index outside the table and an empty entry both give the fallback.
  return index >= 0 && index < kStrArrayEntries && gStrArray[index][0] ? gStrArray[index] : fallback;
}

// One port's rectangle, as fractions of the window, and its default camera. The slot in
// fStandardCams is tried first; byName picks a display name to search for when that slot is empty.
// Row 0 must stay the full-window port, because TempFullPort switches to it by index.
struct PortRow {
  float x0, y0, x1, y1;
  int slot;
  int byName;  // 0 main, 1 front, 2 top, 3 right
};
// The full-window port, then the twenty ports of the layouts.
const PortRow kPorts[DEScene::kNumPorts] = {
    {0, 0, 1, 1, DEScene::kCamMain, 0},
    {0, 0, 0.5f, 0.5f, DEScene::kCamFront, 1},       {0.5f, 0, 1, 0.5f, DEScene::kCamTop, 2},
    {0.5f, 0.5f, 1, 1, DEScene::kCamMain, 0},        {0, 0.5f, 0.5f, 1, DEScene::kCamRight, 3},
    {0, 0, 0.5f, 1, DEScene::kCamRight, 3},          {0.5f, 0, 1, 0.5f, DEScene::kCamTop, 2},
    {0.5f, 0.5f, 1, 1, DEScene::kCamMain, 0},        {0, 0, 0.5f, 0.5f, DEScene::kCamTop, 2},
    {0.5f, 0, 1, 1, DEScene::kCamMain, 0},           {0, 0.5f, 0.5f, 1, DEScene::kCamFront, 1},
    {0, 0, 1, 0.5f, DEScene::kCamFace, 0},           {0.5f, 0.5f, 1, 1, DEScene::kCamRightHand, 1},
    {0, 0.5f, 0.5f, 1, DEScene::kCamLeftHand, 3},    {0, 0, 0.5f, 0.5f, DEScene::kCamFace, 1},
    {0.5f, 0, 1, 0.5f, DEScene::kCamDolly, 2},       {0, 0.5f, 1, 1, DEScene::kCamMain, 0},
    {0, 0, 0.5f, 1, DEScene::kCamFace, 3},           {0.5f, 0, 1, 1, DEScene::kCamMain, 0},
    {0, 0, 1, 0.5f, DEScene::kCamTop, 2},            {0, 0.5f, 1, 1, DEScene::kCamMain, 0},
};

// The standard display names of the main, front, top and right cameras.
const char* DefaultCameraName(int byName) {
  switch (byName) {
    case 1: return CameraName(64, "Front Camera");
    case 2: return CameraName(65, "Top Camera");
    case 3: return CameraName(66, "Right Camera");
    default: return CameraName(63, "Main Camera");
  }
}

// A follower's offset channel: value, initial value, key and every key.
void SetFollowChannel(DEActor3D* camera, const char* name, float v) {
  DEParm* p = camera->FindParmByInternalName(name);
  if (!p) return;
  p->SetValue(v);
  p->SaveInit();
  // Without a movie the key goes to frame 0. The call after it gives the other keys the same
  // value, so the offset stays constant over the animation.
  p->AddKey(gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0);
  p->SetValueAllKeys(v);
}

void SetOffsets(DEActor3D* camera, float x, float y, float z) {
  SetFollowChannel(camera, "xOffset", x);
  SetFollowChannel(camera, "yOffset", y);
  SetFollowChannel(camera, "zOffset", z);
}

// Accepts null, so the result of an actor lookup can be passed straight in.
DECamera* AsCamera(DEActor3D* actor) {
  return actor && actor->IsA(DESceneObject::kCamera) ? dynamic_cast<DECamera*>(actor) : nullptr;
}

// Parent and follow target are changed together. Without a target the camera goes to the fallback
// parent and its follow target is cleared, so it doesn't keep following an earlier part.
void Follow(DECamera* camera, DEActor3D* target, DEActor3D* fallbackParent) {
  if (target) {
    camera->SetParentByActor(target, false, false, false, nullptr, true, false, false, -1);
    camera->SetFollowTarget(target);
  } else {
    camera->SetParentByActor(fallbackParent, false, false, false, nullptr, true, false, false, -1);
    camera->SetFollowTarget(nullptr);
  }
}

}  // namespace

void DECameraPort::SetOn(bool on) {
  fOn = on;
  // Switching a port off leaves its camera's own state alone, as several ports can show the same
  // camera. TempFullPort therefore calls AllCamsOff separately.
  if (!on || !fCamera) return;
  fCamera->SetOnOff(true, true, true);
  DEScene* scene = fCamera->Scene();
  if (!scene) return;
  const char* name = fCamera->GetInternalName();
  // Cameras that follow a body part are attached anew each time their port is switched on, so they
  // pick up the part the lookup finds now.
  if (strcmp(name, "FACE_CAMERA") == 0)
    scene->ValidateFaceCam();
  else if (strcmp(name, "LHAND_CAMERA") == 0)
    scene->ValidateLHandCam();
  else if (strcmp(name, "RHAND_CAMERA") == 0)
    scene->ValidateRHandCam();
  else if (fCamera == scene->fStandardCams[DEScene::kCamPosing])
    scene->ValidatePosingCam();
}

DECamera* DEScene::AddUserCamera(char* name, int kind) {
  DECamera* camera = dynamic_cast<DECamera*>(CreateObject(kCamera, this, fHandler));
  if (!camera) return nullptr;
  camera->ICamera(2, 2);
  struct Row {
    int id;
    const char* name;
    int code;
    float value, tracking;
    int nameIndex;
  };
  const Row rows[6] = {{75, "ztran", 6, 1.5f, 0.002f, 46}, {74, "ytran", 5, 0.375f, 0.002f, 45},
                       {73, "xtran", 4, 0.0f, 0.002f, 44}, {69, "zrot", 3, 0.0f, 1.0f, 43},
                       {67, "xrot", 1, 0.0f, 1.0f, 41},    {68, "yrot", 2, 0.0f, 1.0f, 42}};
  static const int kTranslationsFirst[6] = {0, 1, 2, 3, 4, 5};
  static const int kRotationsFirst[6] = {3, 4, 5, 0, 1, 2};
  camera->SetCameraModel(kind == 1 ? 17 : 18);
  // Decides the order in which the channels are added. Kind 1 gives ztran, ytran, xtran, zrot,
  // xrot, yrot; any other kind gives zrot, xrot, yrot, ztran, ytran, xtran.
  const int* order = kind == 1 ? kTranslationsFirst : kRotationsFirst;
  for (int i = 0; i < 6; ++i) {
    const Row& row = rows[order[i]];
    DEParm* p = DEMakeChannel(row.id, camera, row.name, row.code, row.value, row.tracking, 0);
    if (!p) continue;
    p->SetName(CameraName(row.nameIndex, row.name));
    camera->AddParm(p, false);
  }
  camera->SetInternalName(name ? name : "", false, true);
  camera->SetName(name ? name : "", false, true);
  AddActorToEnd(camera, true, false);
  camera->ApplyParms();
  ActorAdded();
  SelectActor(camera, false, false);
  // Also puts the new camera into the current port, so a current port is expected here; without
  // one SetCurrentCamera asserts.
  SetCurrentCamera(camera, true);
  NotifyHandler(1094, nullptr);
  return camera;
}

void DEScene::SetCurrentCamera(DECamera* camera, bool showInPort) {
  fCurrentCamera = camera;
  if (camera) camera->SetOnOff(true, true, true);
  // SetCurrentPort passes false because its camera comes from the port itself and needs no writing
  // back.
  if (!showInPort) return;
  if (!fCurrentPort) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  fCurrentPort->SetCamera(camera);
}

long DEScene::GetCurrentCameraCmd() {
  DECamera* c = fCurrentCamera;
  DECamera** slots = fStandardCams;
  // No current camera counts as the main one. From here on c is not null, so an empty slot can't
  // match it.
  if (!c || c == slots[kCamMain]) return 1024;
  if (c == slots[kCamRight]) return 1029;
  if (c == slots[kCamLeft]) return 1374;
  if (c == slots[kCamDolly]) return 1375;
  if (c == slots[kCamPosing]) return 1376;
  if (c == slots[kCamTop]) return 1028;
  if (c == slots[kCamFront]) return 1027;
  const char* name = c->GetInternalName();
  // Face and hand cameras are also recognised by internal name, which covers those not held in a
  // slot. The auxiliary, back and bottom cameras are matched by name alone, and any other camera
  // gives -1.
  if (c == slots[kCamFace] || strcmp(name, "FACE_CAMERA") == 0) return 1398;
  if (c == slots[kCamLeftHand] || strcmp(name, "LHAND_CAMERA") == 0) return 1396;
  if (c == slots[kCamRightHand] || strcmp(name, "RHAND_CAMERA") == 0) return 1397;
  if (strcmp(name, "AUX_CAMERA") == 0) return 1480;
  if (strcmp(name, "BACK_CAMERA") == 0) return 1482;
  if (strcmp(name, "BOTTOM_CAMERA") == 0) return 1481;
  return -1;
}

void DEScene::UpdateDefaultPorts() {
  for (int i = 0; i < kNumPorts; ++i) {
    const PortRow& row = kPorts[i];
    fPorts[i].SetPortPosition(row.x0, row.y0, row.x1, row.y1);
  }
  for (int i = 0; i < kNumPorts; ++i) {
    // Positions are reset on every call, but a port that already has a camera keeps it. Port 12,
    // for example, takes the right hand camera, or else the actor displayed as "Front Camera"; if
    // neither exists it stays empty until a later call.
    if (fPorts[i].Camera()) continue;
    DECamera* camera = fStandardCams[kPorts[i].slot];
    if (!camera) camera = AsCamera(GetActorByName(DefaultCameraName(kPorts[i].byName)));
    if (camera) fPorts[i].SetCamera(camera);
  }
}

void DEScene::SetCurrentPort(DECameraPort* port) {
  fCurrentPort = port;
  // A null port leaves the current camera unchanged.
  if (port) SetCurrentCamera(port->Camera(), false);
}

void DEScene::AllPortsOff() {
  for (DECameraPort& port : fPorts) port.SetOn(false);
}

void DEScene::TempFullPort() {
  // Only the outermost call saves the state. A nested call would otherwise record the temporary
  // full-window state over the real one.
  if (fFullPortNesting++ > 0) return;
  fSavedPort = fCurrentPort;
  // The flags must be read before AllPortsOff clears them. Port 0 is switched on after AllCamsOff
  // because SetOn also turns its camera on.
  for (int i = 0; i < kNumPorts; ++i) fSavedPortOn[i] = fPorts[i].IsOn();
  AllPortsOff();
  AllCamsOff();
  fPorts[0].SetOn(true);
  SetCurrentPort(&fPorts[0]);
}

void DEScene::TempRestorePorts() {
  // With two calls open the count is 2: the first restore lowers it to 1 and returns, the second
  // lowers it to 0 and restores.
  if (fFullPortNesting-- > 1) return;
  // Left at -1, the count would let the next nested TempFullPort save a second time.
  if (fFullPortNesting < 0) fFullPortNesting = 0;
  for (int i = 0; i < kNumPorts; ++i) fPorts[i].SetOn(fSavedPortOn[i]);
  SetCurrentPort(fSavedPort);
  // The port that was current ends up on even if its saved flag was off.
  if (fSavedPort) fSavedPort->SetOn(true);
}

void DEScene::ValidateFaceCam() {
  DECamera* camera = AsCamera(GetActorByInternalName("FACE_CAMERA"));
  if (!camera) return;
  Follow(camera, GetActorByInternalName("head"), GetActorByInternalName("UNIVERSE"));
  // The face camera's offsets are set outside the animation layers.
  DEOwnCurvesScope ownCurves(fAnimLayerManager);
  // ownCurves must be declared before this call, as it lasts until the function returns and so
  // covers the channel writes.
  SetOffsets(camera, 0.0f, 0.028f, 0.0f);
}

void DEScene::ValidateLHandCam() {
  DECamera* camera = AsCamera(GetActorByInternalName("LHAND_CAMERA"));
  if (!camera) return;
  // Unlike the face camera, a hand camera gets no fallback parent when the hand isn't found.
  Follow(camera, GetActorByInternalName("lHand"), nullptr);
  SetOffsets(camera, 0.018f, -0.006f, 0.0f);
}

void DEScene::ValidateRHandCam() {
  DECamera* camera = AsCamera(GetActorByInternalName("RHAND_CAMERA"));
  if (!camera) return;
  Follow(camera, GetActorByInternalName("rHand"), nullptr);
  // The x offset mirrors the left hand's 0.018; y and z are the same.
  SetOffsets(camera, -0.018f, -0.006f, 0.0f);
}

void DEScene::ValidatePosingCam() {
  DECamera* camera = fStandardCams[kCamPosing];
  if (!camera) return;
  DEActor3D* target = nullptr;
  if (fCurrentFigure) {
    // Without a part named hip the figure's root actor is followed, and without a current figure
    // the camera is parented to UNIVERSE.
    target = GetActorByInternalName("hip");
    if (!target) target = fCurrentFigure->RootActor();
  }
  Follow(camera, target, target ? nullptr : GetActorByInternalName("UNIVERSE"));
  SetOffsets(camera, 0.0f, -0.088f, 0.0f);
}
