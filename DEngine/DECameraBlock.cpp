// The "camera" block and camera set files.
#include "DECameraBlock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "BFile.h"
#include "BFileNameUtils.h"
#include "DEActorBlock.h"
#include "DECamera.h"
#include "DECameraPort.h"
#include "DEChannelSnapshot.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParmHierarchy.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DESceneLibraries.h"
#include "DESceneWriter.h"

namespace {

DECamera* Camera(DEParser* parser) { return static_cast<DECamera*>(parser->Data()); }

void* Cam_port(BFile* f, DEParser*, char*, char*, void*) {
  // The port rectangle of older files is read and not used.
  float v[4];
  for (float& x : v) f->getfloat(&x);
  return nullptr;
}

void* Cam_model(BFile* f, DEParser* parser, char*, char*, void*) {
  char word[32];
  if (!DEReadWordInto(f, word, sizeof word)) return nullptr;
  DECamera* c = Camera(parser);
  if (!c) return nullptr;
  if (strcmp(word, "dravo") == 0)
    c->SetCameraModel(DECamera::kModelStandard);
  else if (strcmp(word, "real") == 0)
    c->SetCameraModel(DECamera::kModelRealLens);
  else if (strcmp(word, "depth") == 0)
    c->SetCameraModel(DECamera::kModelDepth);
  return nullptr;
}

void* Cam_userCreated(BFile* f, DEParser* parser, char*, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  DECamera* c = Camera(parser);
  if (c && v == 1) c->SetCameraModel(c->IsDravoCameraModel() ? 0x11 : 0x12);
  return nullptr;
}

void* Cam_rememberUndo(BFile* f, DEParser* parser, char*, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  if (DECamera* c = Camera(parser)) c->SetRememberUndo(v != 0);
  return nullptr;
}

void FixLensChannel(DECamera* camera, int code, float maximum) {
  DEParm* p = camera->FindParmByCode(code);
  if (!p) return;
  p->SetHidden(false);
  p->SetMinValue(0.0f);
  p->SetMaxValue(maximum);
  p->SetFlags(p->Flags() | 0x4);
  if (code != 14 || !(static_cast<double>(gFileVersion) < 4.009)) return;
  // Older files kept a hither of 0 for "unset".
  float v = 0.0f;
  p->GetValue(&v);
  const float value = v == 0.0f ? 1.1f : 0.093f;
  p->SetValueAllKeys(value);
  p->SetInitValue(value, false);
  if (v == 0.0f) p->SetHidden(true);
}

// Where a camera set lives: the name, or the name in a folder below the
// camera library.
std::string SetPath(const char* name, const char* folder) {
  if (!folder || !*folder) return name ? name : "";
  BString prefix;
  DEParser::GetMacOrWinIndBString(prefix, 1032, 48);
  return DELibrarySetPath(prefix.c_str(), folder, name);
}

}  // namespace

void* varnikDocCmd_cameraBlock(BFile* file, DEParser* parser, char*, char* name, void* existing) {
  DEScene* scene = parser->Scene();
  const char* itemName = name && *name ? name : "camWithNoName";
  DEParser sub;
  sub.SetScene(scene);
  sub.SetItemName(itemName);
  DECamera* camera = dynamic_cast<DECamera*>(static_cast<DESceneObject*>(existing));
  const bool older = static_cast<double>(gFileVersion) < 3.8;
  bool created = false;
  if (!camera || camera->IsDepthCameraModel()) {
    DECamera* found = scene ? dynamic_cast<DECamera*>(scene->GetActorByInternalName(itemName)) : nullptr;
    if (found && !(gIOFlags2 & kIO2NewChannelsInPose) && found->IsDepthCameraModel() && found->Parent())
      found = nullptr;
    // The lookup ignores a ":n" suffix, so "Cam:2" finds "Cam:1". When that
    // camera came from an earlier block of this same file it is another
    // camera: taking it would fold the two blocks into one camera and lose
    // the first one's settings.
    if (found && strcmp(found->GetInternalName(), itemName) != 0 &&
        parser->GetNamedItem("camera", found->GetInternalName()) == found)
      found = nullptr;
    if (!camera) camera = found;
  }
  if (!camera && scene) {
    camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, scene, scene->Handler()));
    if (camera) {
      camera->ICamera(older ? 1 : 2, older ? 1 : 2);
      camera->SetInternalName(itemName, false, true);
      camera->SetName(itemName, false, true);
      // A prop or light of the scene may have the name already: the new
      // camera takes another, so that the scene's own actor keeps its name
      // when the names are made unique after the read.
      DEScene::ForceUniqueActorName(camera, false);
      sub.SetItemName(camera->GetName());
      created = true;
    }
  }
  if (!camera) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  camera->SetChannelConventions(older ? 1 : 2, camera->ChannelSense());
  sub.SetData(camera);
  DERegisterActorBlockKeywords(sub);
  sub.AddCommand("port", Cam_port, false);
  sub.AddCommand("cameraModel", Cam_model, false);
  sub.AddCommand("userCreated", Cam_userCreated, false);
  sub.AddCommand("rememberUndo", Cam_rememberUndo, false);
  const bool skip = !created && gImportingFile && !camera->IsDepthCameraModel() && !(gIOFlags2 & 0x8) &&
                    !camera->ForceRead();
  if (skip)
    DEParser::IgnoreNextBlock(file);
  else
    sub.ParseAsciiStream(file);
  camera->SetForceRead(false);
  // As after a channels block: the channels are grouped for presentation.
  if (!camera->ParmHierarchy()) DEBuildBasicParmHierarchy(camera);
  FixLensChannel(camera, 14, 1000000.0f);
  FixLensChannel(camera, 15, 100000.0f);
  if (((gIOFlags2 & kIO2NewChannelsInPose) || (gIOFlags & kIOAddLights)) && scene &&
      !scene->GetActorByInternalName(camera->GetInternalName())) {
    scene->AddActorToEnd(camera, true, false);
    if (!camera->Parent()) camera->SetParentByName("UNIVERSE");
    camera->ApplyParms();
  } else if (created && scene && !scene->ActorIsInScene(camera)) {
    // A camera this block made belongs to the scene from now on, so that
    // nothing is left unowned when no "addCamera" line follows.
    scene->AddActorToEnd(camera, true, false);
  }
  return camera;
}

void DECamera::WriteActorBlock(BFile* file) {
  DEActor3D::WriteActorBlock(file);
  if (!file) return;
  switch (fCameraModel & 0xF) {
    case kModelStandard: file->printf("\tcameraModel dravo\n"); break;
    case kModelRealLens: file->printf("\tcameraModel real\n"); break;
    case kModelDepth: file->printf("\tcameraModel depth\n"); break;
    default: break;
  }
  file->printf("\tuserCreated %d\n", IsUserCamera() ? 1 : 0);
  file->printf("\trememberUndo %d\n", fRememberUndo ? 1 : 0);
}

bool DECamera::DoSave(BFile* file) {
  if (!file) return false;
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  bool ok = file->printf("\ncamera %s\n\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  WriteActorBlock(file);
  ok = file->printf("\t}\n") && ok;
  if (!ok) gSaveDiskProblem = 1;
  return ok;
}

namespace {

// What a camera set's read changes besides the cameras' channels: which
// camera is current and what each port shows, each camera's switch, and
// the cameras the scene holds, so that a read that fails leaves the scene
// as it was.
class CameraViewKept {
 public:
  explicit CameraViewKept(DEScene* scene)
      : fScene(scene),
        fCurrentCamera(scene->fCurrentCamera),
        fCurrentActor(scene->fCurrentActor),
        fSelected(gSelectedActor),
        fCurrentPort(scene->CurrentPort()) {
    for (long i = 0; i < scene->NumActors(); ++i)
      if (DEActor3D* a = scene->ActorAt(i)) fActors.emplace_back(a, a->GetOnOff());
    for (int p = 0; p < DEScene::kNumPorts; ++p)
      if (DECameraPort* port = Port(p)) fPorts.push_back({port, port->Camera(), port->IsOn()});
  }
  // Deletes the cameras the read added and puts the rest back; what is no
  // longer in the scene is not put anywhere.
  void PutBack() {
    std::vector<DEActor3D*> added;
    for (long i = 0; i < fScene->NumActors(); ++i) {
      DEActor3D* a = fScene->ActorAt(i);
      if (!a || !a->IsA(DESceneObject::kCamera)) continue;
      const auto kept = Kept(a);
      if (kept == fActors.end())
        added.push_back(a);
      else if (a->GetOnOff() != kept->second)
        a->SetOnOff(kept->second, true, true);
    }
    // An undo record watching the read is told of their deletion.
    if (!added.empty()) DEDeleteSceneActors(fScene, added);
    const auto present = [this](DEActor3D* a) { return a == nullptr || fScene->ActorIsInScene(a); };
    for (const PortKept& kept : fPorts) {
      if (present(kept.camera)) kept.port->SetCamera(kept.camera);
      kept.port->SetOn(kept.on);
    }
    if (fCurrentPort) fScene->SetCurrentPort(fCurrentPort);
    if (present(fCurrentCamera)) fScene->fCurrentCamera = fCurrentCamera;
    if (present(fCurrentActor)) fScene->fCurrentActor = fCurrentActor;
    if (present(fSelected)) gSelectedActor = fSelected;
  }

 private:
  struct PortKept {
    DECameraPort* port;
    DECamera* camera;
    bool on;
  };
  DECameraPort* Port(int p) const { return p == 0 ? fScene->MainPort() : fScene->LayoutPort(p - 1); }
  std::vector<std::pair<DEActor3D*, bool>>::const_iterator Kept(DEActor3D* a) const {
    return std::find_if(fActors.begin(), fActors.end(), [a](const auto& kept) { return kept.first == a; });
  }
  DEScene* fScene;
  DECamera* fCurrentCamera;
  DEActor3D* fCurrentActor;
  DEActor3D* fSelected;
  DECameraPort* fCurrentPort;
  std::vector<std::pair<DEActor3D*, bool>> fActors;
  std::vector<PortKept> fPorts;
};

}  // namespace

int ReadCameraSet(DEScene* scene, const char* name, const char* folder) {
  if (!scene) return 1;
  // A set that is missing, damaged or cut short (read as far as it goes) is
  // a failed read that leaves the cameras as they were, the keys made here
  // for the read included.
  DEChannelSnapshot channels(scene);
  CameraViewKept view(scene);
  for (long i = 0; i < scene->NumActors(); ++i) {
    DEActor3D* a = scene->ActorAt(i);
    if (!a || !a->IsA(DESceneObject::kCamera)) continue;
    for (long k = 0; k < a->NumParms(); ++k)
      if (DEParm* p = a->Parms().GetAt(static_cast<int>(k))) p->AddKey(-1);
  }
  gIOFlags = 1061;
  gIOFlags2 = 4;
  const std::string path = SetPath(name, folder);
  const bool outermost = DEOpenScriptDepth() == 0;
  const int result = scene->ReadScript(path.c_str(), 0, nullptr, 1, 0, 1);
  gIOFlags = 33;
  gIOFlags2 = 0;
  const bool whole =
      DELibraryFileReadWhole(result, outermost, "camera set", path.c_str(), "the cameras are left as they were");
  if (!whole) {
    view.PutBack();
    channels.PutBack();
  }
  scene->NotifyHandler(1072, nullptr);
  return whole ? 1 : 0;
}

namespace {

struct CameraSetWrite {
  DEScene* scene;
};

bool WriteCameraSetText(BFile* file, void* data) {
  DEScene* scene = static_cast<CameraSetWrite*>(data)->scene;
  if (!file->printf("{\n\n") || varnikDocCmd_writeVersionBlock(file) != 0) return false;
  if (!(gIOFlags & 0x10) && !file->printf("\nclearFigureKeys %ld\n", gIOEndFrame - gIOStartFrame + 1)) return false;
  for (long i = 0; i < scene->NumActors(); ++i) {
    DEActor3D* a = scene->ActorAt(i);
    if (!a || !a->IsA(DESceneObject::kCamera)) continue;
    if ((gIOFlags & 0x200) && a != scene->fCurrentCamera) continue;
    a->DoSave(file);
  }
  if (gSaveDiskProblem) return false;
  bool ok = file->printf("\ndoc\n\t{\n");
  if (scene->fCurrentCamera)
    ok = file->printf("\tuseCamera %s\n", DEWriteSafeText(scene->fCurrentCamera->GetInternalName()).c_str()) && ok;
  ok = file->printf("\t}\n") && ok;
  if (gIOFlags2 & (kIO2WriteDialPalettes | kIO2WriteGraphPalettes)) {
    BDynamicArray<DEActor3D*> cameras;
    for (long i = 0; i < scene->NumActors(); ++i)
      if (scene->ActorAt(i) && scene->ActorAt(i)->IsA(DESceneObject::kCamera)) cameras.Append(scene->ActorAt(i));
    for (long f = 0; f < scene->NumFigures(); ++f)
      if (DEFigure* fig = scene->FigureAt(f))
        for (long k = 0; k < fig->NumActors(); ++k)
          if (fig->ActorAt(k) && fig->ActorAt(k)->IsA(DESceneObject::kCamera)) cameras.Append(fig->ActorAt(k));
    if (gIOFlags2 & kIO2WriteDialPalettes) scene->WriteCustomDialPaletteBlock(file, &cameras);
    if (gIOFlags2 & kIO2WriteGraphPalettes) scene->WriteGraphPaletteBlock(file, &cameras);
  }
  return file->printf("}\n") && ok;
}

}  // namespace

bool WriteCameraSet(DEScene* scene, const char* name, const char* folder, bool currentOnly, bool withKeys,
                    bool noRange) {
  if (!scene) return false;
  gSaveDiskProblem = 0;
  const std::string path = SetPath(name, folder);
  gIOFlags = withKeys ? 0x200025 : 0x25;
  if (!currentOnly && !noRange && gMovie && gMovie->GetNumbFrames() > 1 &&
      scene->GetAniRangeToSave(&gIOStartFrame, &gIOEndFrame) != 0) {
    gIOFlags = 33;
    return false;
  }
  if (currentOnly) gIOFlags |= 0x200;
  CameraSetWrite data = {scene};
  std::string error;
  const bool ok = DESaveFileAtomically(path.c_str(), BFile::CompressOutputFiles(), WriteCameraSetText, &data, &error);
  gIOFlags = 33;
  // The other compression's twin of the file would shadow the new one.
  if (ok) DeleteExistingVersions(path.c_str());
  return ok;
}
