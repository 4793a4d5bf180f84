// Writing whole scene documents, and saving them so that a failed save never
// costs the old file.
#include "DESceneWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BError.h"
#include "BFile.h"
#include "CXPString.h"
#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEBulletSimulationManager.h"
#include "DEClothSimulatorManager.h"
#include "DEFaceRoomStatus.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEFittingSimulationManager.h"
#include "DEHairGrowthGroup.h"
#include "DEIllustrationSettings.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneSetupMode.h"
#include "HostFork.h"

long gIOStartFrame = 0;
long gIOEndFrame = 0;

namespace {

bool Problem() { return gSaveDiskProblem != 0; }

// Actors of the scene's list, taken before writing: writers do not change
// the list, but a copy keeps the walk safe all the same.
std::vector<DEActor3D*> SceneActors(DEScene* scene) {
  std::vector<DEActor3D*> out;
  for (long i = 0; i < scene->NumActors(); ++i)
    if (DEActor3D* a = scene->ActorAt(i)) out.push_back(a);
  return out;
}

std::vector<DEFigure*> SceneFigures(DEScene* scene) {
  std::vector<DEFigure*> out;
  for (long i = 0; i < scene->NumFigures(); ++i)
    if (DEFigure* f = scene->FigureAt(i)) out.push_back(f);
  return out;
}

// Steps every document starts with: bulge names, the layer manager's
// saving state; then the head and the version block.
bool PrepareAndWriteHead(DEScene* scene, BFile* file) {
  DEVerifyBulgeMapNames(scene);
  if (DEAnimationLayerManager* m = scene->AnimationLayerManager()) m->PrepareForSave();
  gSaveDiskProblem = 0;
  if (!file->printf("{\n\n")) return false;
  return varnikDocCmd_writeVersionBlock(file) == 0;
}

bool WriteMovieAndLayers(DEScene* scene, BFile* file, bool leaveOutLayers) {
  if (scene->fMovie) scene->fMovie->WriteMovieData(file);
  if (Problem()) return false;
  if (leaveOutLayers)
    gIOFlags |= kIONoClearFigureKeys;
  else
    WriteLayers(file, scene);
  return !Problem();
}

// The actors whose blocks a document holds: the scene's, and the lights a
// read kept without placing them. Cameras and other actors may still aim at
// or ride on such a light, and the file it came from held it; left out, the
// light and every reference to it would be gone after the next read. They
// go where placed lights go, before the cameras, and get no "addLight" line,
// so that they read back as they were.
std::vector<DEActor3D*> WrittenActors(DEScene* scene) {
  std::vector<DEActor3D*> out = SceneActors(scene);
  size_t at = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (!out[i]->IsA(DESceneObject::kCamera)) at = i + 1;
  for (long i = 0; i < scene->NumUnplacedActors(); ++i)
    if (DEActor3D* a = scene->UnplacedActorAt(i))
      if (std::find(out.begin(), out.end(), a) == out.end()) out.insert(out.begin() + static_cast<long>(at++), a);
  return out;
}

bool WriteGeometryAndActors(DEScene* scene, BFile* file, bool withFitting) {
  const std::vector<DEActor3D*> actors = WrittenActors(scene);
  const std::vector<DEFigure*> figures = SceneFigures(scene);
  for (DEActor3D* a : actors) actorDoWriteGeomBlock(a, file);
  if (Problem()) return false;
  if (withFitting && scene->fFittingSimManager) {
    if (scene->fFittingSimManager->WriteActorGeomBlocks(file) != 0) gSaveDiskProblem = 1;
    if (Problem()) return false;
  }
  for (DEFigure* f : figures) figureDoWriteGeomBlocks(f, file);
  if (Problem()) return false;
  for (DEActor3D* a : actors) actorDoWrite(a, file);
  if (Problem()) return false;
  if (withFitting && scene->fFittingSimManager) {
    if (scene->fFittingSimManager->WriteActors(file) != 0) gSaveDiskProblem = 1;
    if (Problem()) return false;
  }
  for (DEFigure* f : figures) figureDoWriteActors(f, file);
  return !Problem();
}

bool WriteTailAndClose(BFile* file) {
  bool ok = file->printf("setGeomHandlerOffset 0 0.3487 0\n") && file->printf("}\n");
  ok = ok && !Problem();
  if (!file->Close()) {
    BError::Show(BError::TYPE(2), 156, 148, 0);
    return false;
  }
  return ok;
}

std::string ErrnoText(const char* what, const char* path) {
  return std::string(what) + " " + (path ? path : "") + ": " + strerror(errno);
}

}  // namespace

std::string DEWriteSafeText(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string DEWriteSafeWord(const char* text) {
  std::string out = DEWriteSafeText(text);
  if (out.empty() || out[0] == '"' || out.find_first_of(" \t\v\f") != std::string::npos) out = '"' + out + '"';
  return out;
}

std::string DEWriteSafeLineName(const char* text) {
  std::string out = DEWriteSafeText(text);
  if (!out.empty() && out[0] == '"') out = '"' + out + '"';
  return out;
}

std::string DEWriteFloatText(float v, const char* usual) {
  char text[64];
  // In the file's own notation, as the file's prints and reads are.
  CXPCLocaleScope cLocale;
  std::snprintf(text, sizeof text, usual, static_cast<double>(v));
  if (std::strtof(text, nullptr) != v && std::isfinite(v)) std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

int varnikDocCmd_writeVersionBlock(BFile* file) {
  if (!file) return -1;
  // The build number is the text after the last "." of the build string.
  const char* build = strrchr(".818", '.');
  const int buildNumber = static_cast<int>(strtol(build + 1, nullptr, 10));
  if (!file->printf("version\n\t{\n")) return -1;
  if (!file->printf("\tnumber %g\n", 11.0)) return -1;
  if (!file->printf("\tbuild %d\n", buildNumber)) return -1;
  if (!file->printf("\t}\n")) return -1;
  return 0;
}

bool WriteLayers(BFile* file, DEScene* scene) {
  if (gIOFlags & kIOPoseWrite) return true;
  DEAnimationLayerManager* m = scene ? scene->AnimationLayerManager() : nullptr;
  if (!m) return true;
  for (long i = 0; i < m->NumLayers(); ++i)
    if (DEAnimationLayer* layer = m->LayerAt(i)) layer->DoSave(file);
  return true;
}

void actorVerifyBulgeMapNames(DEActor3D* actor) {
  if (!actor) return;
  for (long i = 0; i < actor->NumParms(); ++i)
    if (DEJointParm* joint = dynamic_cast<DEJointParm*>(actor->Parms().GetAt(static_cast<int>(i))))
      joint->VerifyBulgeMapNames();
}

void DEVerifyBulgeMapNames(DEScene* scene) {
  if (!scene) return;
  for (DEActor3D* a : SceneActors(scene)) actorVerifyBulgeMapNames(a);
  for (DEFigure* f : SceneFigures(scene))
    for (long i = 0; i < f->NumActors(); ++i) actorVerifyBulgeMapNames(f->ActorAt(i));
}

int DEScene::WriteAddonBlock(BFile*) { return 0; }
int DEScene::WriteCustomDialPaletteBlock(BFile*, void*) { return 0; }
int DEScene::WriteGraphPaletteBlock(BFile*, void*) { return 0; }
int DEScene::WriteFaceRoomBlock(BFile* file) {
  DEWriteFaceRoomBlock(file, *DEFaceRoomStatus::Inst());
  return 0;
}

namespace {

// A scene in setup mode is written as it stands outside the mode: its
// animation, its figures' pose and its hidden actors, not the frozen, zeroed
// and hidden stand-ins of the mode. The mode is taken up again afterwards,
// whatever the outcome of the save.
class SetupModePause {
 public:
  explicit SetupModePause(DEScene* scene) : fScene(scene), fLeft(false) {
    if (!(fScene->ChangeFlags() & DEScene::kSetupMode)) return;
    fFigure = fScene->fSetupFigure;
    fProp = fScene->fSetupActor;
    fBoneParent = fScene->fNewBoneParent;
    fScene->EndSetupMode(1);
    fLeft = !(fScene->ChangeFlags() & DEScene::kSetupMode);
  }
  ~SetupModePause() {
    if (fLeft) DEResumeSetupMode(fScene, fFigure, fProp, fBoneParent);
  }
  SetupModePause(const SetupModePause&) = delete;
  SetupModePause& operator=(const SetupModePause&) = delete;

 private:
  DEScene* fScene;
  bool fLeft;
  // What was set up, so that the same is set up again.
  DEFigure* fFigure = nullptr;
  DEActor3D* fProp = nullptr;
  DEActor3D* fBoneParent = nullptr;
};

}  // namespace

bool DEScene::DoSaveV2(BFile* file, bool leaveOutLayers) {
  if (!file) return false;
  SetupModePause pause(this);
  if (!(gIOFlags & kIOSelectedOnly)) MarkAllFiguresIncludedInSelection(true);
  if (!PrepareAndWriteHead(this, file)) return false;
  if (!WriteMovieAndLayers(this, file, leaveOutLayers)) return false;
  if (!WriteGeometryAndActors(this, file, true)) return false;
  WriteDocBlock(file);
  if (fIllustration) fIllustration->WriteIllustrationParms(file);
  if (fClothSimManager && fClothSimManager->WriteSimulators(file) != 0) gSaveDiskProblem = 1;
  WriteHairGrowthGroups(file, this, nullptr);
  NotifyHandler(1540, nullptr);
  if (fFittingSimManager && fFittingSimManager->WriteSimulations(file) != 0) gSaveDiskProblem = 1;
  // Simulations name the actors written above, so they follow them.
  if (fBulletSimManager && fBulletSimManager->WriteSimulations(file) != 0) gSaveDiskProblem = 1;
  WriteFaceRoomBlock(file);
  WriteAddonBlock(file);
  WriteCustomDialPaletteBlock(file, ActorList());
  WriteGraphPaletteBlock(file, ActorList());
  return WriteTailAndClose(file);
}

bool DEScene::DoSaveFiguresAndActors(BFile* file, bool leaveOutLayers) {
  if (!file) return false;
  SetupModePause pause(this);
  if (!PrepareAndWriteHead(this, file)) return false;
  if (!WriteMovieAndLayers(this, file, leaveOutLayers)) return false;
  if (!WriteGeometryAndActors(this, file, false)) return false;
  WriteDocBlock(file);
  return WriteTailAndClose(file);
}

bool DESaveFileAtomically(const char* linkOrPath, bool compress, bool (*write)(BFile* file, void* data),
                          void* data, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!linkOrPath || !*linkOrPath || !write) return fail("no file to save to");
  // The new text goes to a temporary file of our own beside the target,
  // which replaces the target only once it is written whole. A name that
  // is a link saves into the file the link names, and the link stays.
  const std::string replaced = HostFork_LinkedFile(linkOrPath);
  const char* path = replaced.c_str();
  int32_t fork = 0;
  std::string temp;
  if (!HostFork_BeginReplace(path, &fork, &temp, true))
    return fail(ErrnoText("cannot create a temporary file beside", path));
  BFile* file =
      BFile::OpenDescriptor(fcntl(HostFork_Descriptor(fork), F_DUPFD_CLOEXEC, 0), BFile::kOpenWrite, compress);
  if (!file) {
    HostFork_AbandonReplace(fork, temp);
    return fail(ErrnoText("cannot write the temporary file for", path));
  }
  const unsigned char previousProblem = gSaveDiskProblem;
  gSaveDiskProblem = 0;
  bool ok = write(file, data);
  if (file->IsOpen() && !file->Close()) ok = false;
  if (gSaveDiskProblem) ok = false;
  delete file;
  if (!gSaveDiskProblem) gSaveDiskProblem = previousProblem;
  if (!ok) {
    HostFork_AbandonReplace(fork, temp);
    return fail(std::string("writing ") + path + " failed; the file was left as it was");
  }
  if (!HostFork_CommitReplace(fork, temp, path)) return fail(ErrnoText("cannot replace", path));
  return true;
}

namespace {

struct SceneSave {
  DEScene* scene;
  bool shortened;
};

bool WriteScene(BFile* file, void* data) {
  SceneSave* s = static_cast<SceneSave*>(data);
  return s->shortened ? s->scene->DoSaveFiguresAndActors(file, false) : s->scene->DoSaveV2(file, false);
}

std::string& WritingSceneFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

const std::string& DEWritingSceneFolder() { return WritingSceneFolder(); }

bool DESaveSceneFile(DEScene* scene, const char* path, bool compress, std::string* error, bool figuresAndActorsOnly) {
  if (!scene) {
    if (error) *error = "no scene to save";
    return false;
  }
  SceneSave s = {scene, figuresAndActorsOnly};
  // The folder the saved scene lies in, for the names written relative to it.
  const std::string previous = WritingSceneFolder();
  std::string target = path && *path ? HostFork_LinkedFile(path) : std::string();
  const size_t slash = target.rfind('/');
  target = slash == std::string::npos ? std::string(".") : target.substr(0, slash ? slash : 1);
  char* real = realpath(target.c_str(), nullptr);
  WritingSceneFolder() = real ? real : "";
  free(real);
  const bool ok = DESaveFileAtomically(path, compress, WriteScene, &s, error);
  WritingSceneFolder() = previous;
  return ok;
}

void RescueDravoDoc(const char* path) {
  if (!DEScene::msCurrentScene) return;
  DESaveSceneFile(DEScene::msCurrentScene, path, false, nullptr);
}
