// Reading library files into an open scene: props, figures and hair, each
// with the reader flags, naming, selection and clean-up its kind needs; the
// pose file name rule and the trailing-number rule of names.
#include "DESceneLibraries.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "BDravoPath.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DECameraPort.h"
#include "DEClothSimulatorManager.h"
#include "DEChannelSnapshot.h"
#include "DEFigure.h"
#include "DEDisplayGlobals.h"
#include "DEIOFlags.h"
#include "BFile.h"
#include "BFileSearch.h"
#include "DEDocCommands.h"
#include "DEGlobals.h"
#include "DEInkyChain.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DERepose.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DESceneSetupMode.h"
#include "DEUniverse.h"
#include "MEM.h"
#include "XMLStringRes.h"

unsigned char gWarnPreDravo5 = 0;

namespace {

const int64_t kPropReadFlags = static_cast<int64_t>(static_cast<int32_t>(0x80000020));
const int64_t kHairReadFlags = static_cast<int64_t>(static_cast<int32_t>(0x80800020));
const int64_t kFigureReadFlags2 = 0x80;
const int64_t kRestingIOFlags = 33;

// The table's text is taken whole: it is copied without a bound.
std::string LocalString(short list, short entry) {
  BString text;
  GetIndStringAsBString(&text, list, entry);
  return text.c_str();
}

// The figure the read made, unless it is the one that was current before.
void DeleteFigureMadeByRead(DEScene* scene, DEFigure* before) {
  if (scene->CurrentFigure() && scene->CurrentFigure() != before) scene->DeleteFigure(0, 0, 0);
}

}  // namespace

BString RemoveStringNumber(const char* name) {
  if (!name) return BString("");
  const long length = static_cast<long>(strlen(name));
  for (long i = length - 2; i >= 1; --i) {
    if (name[i] != ' ' && name[i] != '_') continue;
    for (long j = i + 1; j < length; ++j)
      if (!isdigit(static_cast<unsigned char>(name[j]))) return BString(name);
    return BString(std::string(name, static_cast<size_t>(i)).c_str());
  }
  return BString(name);
}

BString BuildPoseSetName(const char* name, const char* folder, bool asIs) {
  if (!name || !name[0]) {
    const BPath temp = DEUniverse::DravoTempPath();
    return BString((std::string(temp.GetFullPath()) + "/_DRAVO_TMP_.dv2").c_str());
  }
  std::string file(name);
  const size_t dot = file.rfind('.');
  const std::string extension = dot == std::string::npos ? file : file.substr(dot + 1);
  if (strcasecmp(extension.c_str(), "dv2") != 0 && strcasecmp(extension.c_str(), "d2v") != 0) file += ".dv2";
  if (asIs) return BString(file.c_str());
  const std::string prefix = LocalString(1032, 47);
  if (folder) return BString((prefix + folder + ":" + file).c_str());
  return BString((prefix + file).c_str());
}

std::string DELibrarySetPath(const char* prefix, const char* folder, const char* name) {
  // Each part is joined as a folder of its own. Joined as one colon path, a
  // prefix in Windows spelling (or none at all) would make the folder a
  // volume name and put the set at the top of the file system.
  BDravoPath path(prefix ? prefix : "", BPath::kDetectPath);
  if (folder && *folder) path.AppendPath(folder, BPath::kPosixPath, false);
  path.AppendPath(name ? name : "", BPath::kPosixPath);
  return path.GetFullPath();
}

std::string DELibrarySetReadPath(const std::string& path, const std::string& earlier) {
  if (earlier.empty()) return path;
  // The earlier name goes to the script opener as that build gave it, so it
  // is looked at the way the opener takes a name.
  const BPath before(earlier.c_str(), BPath::kDetectPath);
  if (path == before.GetFullPath() || BPath(path.c_str(), BPath::kPosixPath).FileExists()) return path;
  return before.FileExists() ? earlier : path;
}

bool DELibraryFileReadWhole(int readResult, bool outermost, const char* kind, const char* path, const char* left) {
  const char* problem = outermost ? DELastScriptReadProblem() : "";
  if (readResult == 0 && !*problem) return true;
  if (!*problem) problem = "it cannot be read whole";
  DravoWarnUser(BString::Format("The %s %s cannot be read (%s); %s.", kind, path && *path ? path : "(no name)", problem,
                                left)
                    .c_str());
  return false;
}

void DEDeleteSceneActors(DEScene* scene, const std::vector<DEActor3D*>& doomed) {
  for (DEActor3D* actor : doomed) {
    if (BDynamicArray<DEActor3D*>* actors = scene->ActorList()) {
      const long at = actors->FindIndex(actor);
      if (at > 0) actors->DeleteItem(at);
    }
    if (actor->IsA(DESceneObject::kLight)) scene->RemoveLight(static_cast<DELight*>(actor));
    if (gSelectedActor == actor) gSelectedActor = nullptr;
    if (scene->fCurrentActor == actor) scene->fCurrentActor = nullptr;
    if (static_cast<DEActor3D*>(scene->fCurrentCamera) == actor) scene->fCurrentCamera = nullptr;
    for (DECamera*& slot : scene->fStandardCams)
      if (static_cast<DEActor3D*>(slot) == actor) slot = nullptr;
    for (int p = 0; p < DEScene::kNumPorts; ++p) {
      DECameraPort* port = p == 0 ? scene->MainPort() : scene->LayoutPort(p - 1);
      if (port && static_cast<DEActor3D*>(port->Camera()) == actor) port->SetCamera(nullptr);
    }
    scene->RemoveFromSelectedActorStack(actor);
    // A cloth simulator the read made or had may drape or collide with it.
    if (scene->fClothSimManager) scene->fClothSimManager->ForgetActor(actor);
  }
  for (DEActor3D* actor : doomed) delete actor;
  scene->ActorDeleted();
}

std::vector<DEActor3D*> DESceneActors(DEScene* scene) {
  std::vector<DEActor3D*> actors;
  for (long i = 0; scene && i < scene->NumActors(); ++i) actors.push_back(scene->ActorAt(i));
  return actors;
}

void DEDeleteSceneActorsAddedSince(DEScene* scene, const std::vector<DEActor3D*>& before) {
  if (!scene) return;
  std::vector<DEActor3D*> added;
  for (DEActor3D* actor : DESceneActors(scene))
    if (actor && std::find(before.begin(), before.end(), actor) == before.end()) added.push_back(actor);
  if (!added.empty()) DEDeleteSceneActors(scene, added);
}

bool simpleActor(void* object) {
  auto* actor = static_cast<DEActor3D*>(object);
  return actor && !actor->IsA(DESceneObject::kLight) && !actor->IsA(DESceneObject::kCamera);
}

void rememberLastCreatedProp(DESceneObject* object, void* data) {
  auto* record = static_cast<DECreatedPropsRecord*>(data);
  if (!record) return;
  if (object && object->IsA(DESceneObject::kPropKind) && !object->IsA(DESceneObject::kControlProp))
    record->fCreated.push_back(object);
  if (record->fPreviousHook) record->fPreviousHook(object, record->fPreviousData);
}

int DEScene::ReadPropLibraryFile(char* path, unsigned char option) {
  gIOFlags = kPropReadFlags;
  const long before = NumActors();
  const std::vector<DEActor3D*> actorsBefore = DESceneActors(this);
  const bool outermost = DEOpenScriptDepth() == 0;
  const int read = ReadScript(path, false, nullptr, option, true, true);
  // A damaged or cut-short file is read as far as it goes: the props it gave
  // before the damage are no part of the file to keep, and go again.
  if (!DELibraryFileReadWhole(read, outermost, "prop file", path, "no prop of it is added")) {
    if (read == 0) {
      DEDeleteSceneActorsAddedSince(this, actorsBefore);
      ResetActorMenu();
    }
    return 1;
  }
  const long after = NumActors();
  long last = 0;
  for (long i = 0; i < after; ++i)
    if (simpleActor(ActorAt(i))) last = i + 1;
  std::string separator = "_";
  if (gXMLStringRes) {
    BString text;
    gXMLStringRes->GetStringRes(1026, 12, text, true, true);
    if (!text.IsEmpty()) separator = text.c_str();
  }
  for (long position = std::max(1L, before + last - after + 1); position <= last; ++position) {
    DEActor3D* prop = ActorAt(position - 1);
    if (!prop || !prop->IsA(kPropKind)) continue;
    const BString base = RemoveStringNumber(prop->GetName());
    prop->SetName(base.c_str(), false, true);
    char name[1024];
    snprintf(name, sizeof name, "%s%s%ld", base.c_str(), separator.c_str(), 1L);
    prop->SetName(name, false, true);
    // A prop of the same name read before keeps its name; the new one is
    // numbered on past it.
    ForceUniqueActorName(prop, false);
    prop->ApplyParms();
    prop->SetFlag(DEActor3D::kFlagOwnMaterials, true);
    NotifyHandler(1038, nullptr);
    SelectActor(prop, false, false);
  }
  ResetActorMenu();
  return 0;
}

int DEScene::ReadFigureLibraryFile(char* path, bool setup, unsigned char option, unsigned char setOptions, bool,
                                   DESetupReadFigureOptions*) {
  gWarnPreDravo5 = 1;
  const bool redraw = gReDrawOff;
  gReDrawOff = true;
  const float frame = fMovie ? fMovie->GetCurrentFrame() : 0.0f;
  if (fMovie) fMovie->GoToFrame(0);
  if (setOptions) gIOFlags = (setup ? 0x10000000 : 0) + 0x60;
  gIOFlags2 |= kFigureReadFlags2;
  DEFigure* before = fCurrentFigure;
  const std::vector<DEActor3D*> actorsBefore = DESceneActors(this);
  const bool outermost = DEOpenScriptDepth() == 0;
  const int read = ReadScript(path, false, nullptr, option, true, true);
  // A damaged or cut-short file is read as far as it goes: the figure it
  // began is no figure read whole, and goes as one made by a failed read.
  const bool cutShort =
      !DELibraryFileReadWhole(read, outermost, "figure file", path, "no figure of it is added") && read == 0;
  const int result = cutShort ? 1 : read;
  gIOFlags2 &= ~kFigureReadFlags2;
  if (result != 0) {
    ResetFigureMenu();
    gReDrawOff = redraw;
    NotifyHandler(1072, nullptr);
    gWarnPreDravo5 = 0;
    if (gMemAllocFailed || cutShort) {
      DeleteFigureMadeByRead(this, before);
      // Parts read before the damage that no figure took.
      if (cutShort) DEDeleteSceneActorsAddedSince(this, actorsBefore);
    }
    if (fMovie) fMovie->GoToFrame(static_cast<int>(frame));
    gIOFlags = kRestingIOFlags;
    return 1;
  }
  if (gMemAllocFailed) {
    DeleteFigureMadeByRead(this, before);
    gMemAllocFailed = 0;
  }
  DEFigure* figure = fCurrentFigure;
  if (figure && setup) {
    for (long i = 0; i < figure->NumActors(); ++i) {
      DEActor3D* actor = figure->ActorAt(i);
      if (actor && !(actor->Flags() & 0x2)) actor->CreateSkeletonGeom();
    }
    SetSetupFigure(figure);
    figure->DeactivateAllInkyChains();
  } else if (figure && gDravoPrefs.legIKOnNewFigures) {
    for (const char* name : {"leftLeg", "rightLeg", "LeftLeg", "RightLeg"})
      if (DEInkyChain* chain = figure->GetInkyChainByInternalName(name)) figure->ActivateInkyChain(chain, false);
  }
  if (fMovie) fMovie->GoToFrame(static_cast<int>(frame));
  gIOFlags = kRestingIOFlags;
  NotifyHandler(1094, nullptr);

  if (setup && figure && fSetupActor) {
    figure->IncludeActorMaterials(fSetupActor);
    CopyActorToFigMaterials(fSetupActor, figure);
    if (DEActor3D* root = figure->RootActor())
      fSetupActor->SetParentByActor(root, false, false, true, nullptr, false, false, false, -1);
    fSetupActor->SetFigure(figure);
    figure->Actors()->Remove(fSetupActor);
    figure->PrependActor(fSetupActor);
    if (ActorList()) ActorList()->Remove(fSetupActor);
    fSetupActor->SetFlag(DEActor3D::kFlagOwnMaterials, false);
    SelectActor(fSetupActor, false, false);
  } else if (gCurMode == 14) {
    DEActor3D* chest = GetActorByInternalName("chest");
    if (chest) SelectActor(chest, false, false);
  }
  ResetFigureMenu();
  gReDrawOff = redraw;
  NotifyHandler(1072, nullptr);
  if (figure) figure->DoPythonStartupScript();
  gWarnPreDravo5 = 0;
  NotifyHandler(1072, nullptr);
  return 0;
}

int DEScene::ChangeCurrentFigureViaLibraryFile(const char*, bool, bool, bool, bool, bool) { return -1; }

int DEScene::ReadHairSet(char* name, char* folder, unsigned char fullPath) {
  std::string path;
  if (fullPath) {
    path = name ? name : "";
  } else {
    const std::string prefix = LocalString(1032, 59);
    std::string earlier = prefix + (folder ? std::string(folder) + ":" : "") + (name ? name : "");
    // An earlier build read the prefix, the folder and the name joined as
    // they were; a set it found below the working folder is still read
    // while there is none in the library. A joined name that reads as a
    // volume path named the top of the file system: nothing is read there.
    if (!BPath(earlier.c_str(), BPath::kDetectPath).IsRelative()) earlier.clear();
    path = DELibrarySetReadPath(DELibrarySetPath(prefix.c_str(), folder, name), earlier);
  }
  DEActor3D* previousHair = fCurrentFigure ? fCurrentFigure->FindReplaceableHairActor() : nullptr;
  const std::vector<DEActor3D*> actorsBefore = DESceneActors(this);
  gIOFlags = kHairReadFlags;
  DECreatedPropsRecord record;
  record.fPreviousHook = DESceneObject::msObjectCreatedFunc;
  record.fPreviousData = DESceneObject::msObjectCreatedFuncCustomData;
  DESceneObject::msObjectCreatedFunc = rememberLastCreatedProp;
  DESceneObject::msObjectCreatedFuncCustomData = &record;
  const bool outermost = DEOpenScriptDepth() == 0;
  const int read = ReadScript(path.c_str(), false, nullptr, true, true, true);
  DESceneObject::msObjectCreatedFunc = record.fPreviousHook;
  DESceneObject::msObjectCreatedFuncCustomData = record.fPreviousData;
  // A file cut short or with damaged compressed data gave a prop of part of
  // its hair at most: it takes the place of no hair of the figure's, and
  // the props it gave go again, as a failed prop file's do.
  if (!DELibraryFileReadWhole(read, outermost, "hair file", path.c_str(), "the figure keeps its hair")) {
    DEDeleteSceneActorsAddedSince(this, actorsBefore);
    ResetActorMenu();
    return 0;
  }

  // The last prop the read made that is still in the scene.
  DEActor3D* hair = nullptr;
  for (auto it = record.fCreated.rbegin(); it != record.fCreated.rend(); ++it) {
    auto* actor = static_cast<DEActor3D*>(*it);
    // A prop the read made and deleted again is not looked at.
    if (!actor || !ActorIsInScene(actor) || strcmp(actor->GetInternalName(), "__mergedKeyActor__") == 0) continue;
    hair = actor;
    break;
  }
  if (!hair || !hair->IsA(kPropKind)) return 1;

  const bool redraw = gReDrawOff;
  gReDrawOff = true;
  DEActor3D* head = GetActorByInternalName("head");
  if (head && (!fCurrentFigure || head->Figure() != fCurrentFigure)) head = nullptr;
  bool keepNames = false;
  if (hair->IsA(kHairProp) && hair->Parent() && hair->Parent()->IsA(kPropKind)) {
    if (!hair->Parent()->Figure()) {
      hair = hair->Parent();
      keepNames = true;
    }
  }
  if (!hair->IsA(kHairProp)) {
    if (!keepNames) {
      hair->SetInternalName("tempHairName", false, false);
      // The figure's hair of before goes; a hair of another figure, or one
      // the read itself removed, stays as it is.
      if (previousHair && previousHair != hair && ActorIsInScene(previousHair) && fCurrentFigure &&
          previousHair->Figure() == fCurrentFigure) {
        SelectActor(previousHair, false, false);
        DeleteProp(false, false);
      }
      const BString base = RemoveStringNumber(hair->GetName());
      hair->SetName(base.c_str(), false, true);
      hair->SetInternalName("figureHair", false, false);
      hair->ApplyParms();
    }
    if (head) hair->SetParentByActor(head, false, false, true, nullptr, false, false, false, -1);
  }
  hair->ApplyParms();
  NotifyHandler(1038, nullptr);
  ResetActorMenu();
  SelectActor(hair, false, false);
  gReDrawOff = redraw;
  NotifyHandler(1072, nullptr);
  return 1;
}

DEActor3D* DEFigure::FindReplaceableHairActor() {
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* actor = ActorAt(i))
      if (strstr(actor->GetInternalName(), "figureHair")) return actor;
  return nullptr;
}

namespace {

// The pose file's folder is searched for the files the pose names while
// it is read, and for every kind of file afterwards.
class PoseFolderSearch {
 public:
  explicit PoseFolderSearch(const std::string& file) {
    const size_t cut = file.find_last_of('/');
    const std::string folder = cut == std::string::npos ? std::string(".") : file.substr(0, cut);
    fFolder = BPath(folder.c_str(), BPath::kPosixPath, DravoContentRootPath());
    BFileSearch::AddSearchPath(fFolder, BFileSearch::kFileTypeSpecial, true, false);
  }
  // Leaves the folder searched for all file types (a finished read).
  void KeepForAllTypes() {
    BFileSearch::RemoveSearchPath(fFolder, BFileSearch::kFileTypeSpecial, false);
    BFileSearch::AddSearchPath(fFolder, BFileSearch::kFileTypeAll, true, false);
  }
  // Takes the folder out again (a read that did not happen).
  void Drop() { BFileSearch::RemoveSearchPath(fFolder, BFileSearch::kFileTypeSpecial, false); }

 private:
  BPath fFolder;
};

// Whether the current figure's geometry file names another figure type
// than the one the pose was made for.
bool MadeForAnotherFigure(DEFigure* figure, const DEPoseFileInfo& info) {
  if (!info.hasFigureType) return false;
  const std::string mine = DEFigureTypeOfResFile(figure->ResFileName());
  return strcasecmp(mine.c_str(), info.figureType.c_str()) != 0;
}

}  // namespace

int DEScene::ReadPoseLibraryFile(const char* name) {
  const std::string file = BuildPoseSetName(name, nullptr, true).c_str();
  BFile* opened = OpenScript(file.c_str(), 0, nullptr, true, false);
  if (!opened) return 255;
  PoseFolderSearch search(file);
  DEFigure* figure = fCurrentFigure;
  if (!figure) {
    // Nothing is read: the file and the search folder are given back.
    opened->Close();
    delete opened;
    search.Drop();
    return 254;
  }
  // Every read of the pose below that fails (the file cut short or its
  // compressed data damaged) ends the whole read, which leaves the scene as
  // it was: the reference figure's cleared keys and the passes before too.
  DEChannelSnapshot before(this);
  gThighLength = 0.0f;
  const float thigh = figure->CalcThighLength();
  const DEPoseFileInfo info = DEReadPoseFileInfo(file.c_str());

  DERepose* repose = DERepose::Inst();
  bool reposing = false;
  if (MadeForAnotherFigure(figure, info) && repose->Enabled()) {
    if (!repose->LoadDefaultFig(this)) {
      repose->SetEnabled(false);
    } else {
      reposing = true;
      repose->SetRefFig(repose->DefaultFig());
      repose->SetTargetFig(figure);
    }
  }
  DEFigure* reference = reposing ? repose->RefFig() : nullptr;

  SetChangeFlag(kWritingThroughLayers);
  const bool redraw = gReDrawOff;
  gReDrawOff = true;
  gWarnPreDravo5 = 1;
  const int frame = fMovie ? static_cast<int>(fMovie->GetCurrentFrame()) : 0;
  auto backToFrame = [this, frame]() {
    if (fMovie) fMovie->GoToFrame(frame);
  };
  bool whole = true;

  if (reposing) {
    fCurrentFigure = reference;
    ClearFigureKeysAllLayers(reference);
    gIOFlags2 = kIO2WriteReposing;
    whole = reference->ReadPoseSet(file.c_str(), nullptr, false, false, 0, true, 0);
    gIOFlags2 = 0;
    fCurrentFigure = figure;
    backToFrame();
  }
  if (whole) {
    whole = figure->ReadPoseSet(file.c_str(), nullptr, false, true, 0, true, 0);
    backToFrame();
  }
  gWarnPreDravo5 = 0;

  if (!whole) {
    before.PutBack();
    backToFrame();
  } else if (reposing) {
    // The reference figure takes the whole pose, IK channels included, and
    // hands it on to the current figure.
    fCurrentFigure = reference;
    gIOFlags2 = kIO2ReposeSecondPass;
    whole = reference->ReadPoseSet(file.c_str(), nullptr, false, false, kIOIKChannels, true, 0);
    gIOFlags2 = 0;
    fCurrentFigure = figure;
    backToFrame();
    if (whole) {
      repose->SetFrameRange(frame, info.frames > 0 ? frame + info.frames - 1 : frame);
      repose->Apply();
    } else {
      before.PutBack();
    }
    backToFrame();
  } else {
    const float made = gThighLength;
    if (made == 0.0f || (thigh * 1.4f > made && made * 1.4f > thigh)) {
      whole = figure->ReadPoseSet(file.c_str(), nullptr, false, false, kIOIKChannels, true, 0);
      if (!whole) before.PutBack();
      backToFrame();
    }
  }

  ClearChangeFlag(kWritingThroughLayers);
  gReDrawOff = redraw;
  opened->Close();
  delete opened;
  // A pose that could not be read names no folder to look in.
  if (whole)
    search.KeepForAllTypes();
  else
    search.Drop();
  return whole ? 0 : 1;
}
