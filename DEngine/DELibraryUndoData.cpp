// Undo of props and figures added from library files.
#include "DELibraryUndoData.h"

#include "DERepose.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BFile.h"
#include "DECamera.h"
#include "DECameraBlock.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEUniverse.h"

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEPathPropManager.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "DESceneObject.h"

namespace {

// A path that cannot be opened is refused before a reader sees it.
bool Openable(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    DravoLogMessage("Warning", ("The library file " + path + " cannot be opened.").c_str());
    return false;
  }
  std::fclose(f);
  return true;
}

}  // namespace

DELibraryActorUndoData::DELibraryActorUndoData()
    : DEPaletteUndoData(nullptr), fActorTags(8, 4), fAddedActors(8, 4), fFigureTags(8, 4), fAddedFigures(8, 4) {
  Init();
}

DELibraryActorUndoData::DELibraryActorUndoData(DEScene* scene, const char* path) : DELibraryActorUndoData() {
  Set(scene, path);
}

DELibraryActorUndoData::~DELibraryActorUndoData() { Init(); }

// fFirstTime goes back to true, so the next AddActors watches its read and collects new tags.
// Scene objects are not owned and stay untouched.
void DELibraryActorUndoData::Init() {
  fScene = nullptr;
  fLibraryFile.clear();
  fActorTags.fCount = 0;
  fFigureTags.fCount = 0;
  fFirstTime = true;
}

void DELibraryActorUndoData::Set(DEScene* scene, const char* path) {
  fScene = scene;
  fLibraryFile = path ? path : "";
}

// Sets the count, growing the storage first when it is too small. If growing fails the old count
// stands, which is why AddActors bounds its filling loops by both lists: five new actors and a
// failed growth from zero tags fill none.
void DELibraryActorUndoData::SetNumActorNameTags(int n) {
  if (n < 0) return;
  if (fActorTags.GetCapacity() < n && !fActorTags.Resize(n, true)) return;
  fActorTags.fCount = n;
}

void DELibraryActorUndoData::SetNumFigureNameTags(int n) {
  if (n < 0) return;
  if (fFigureTags.GetCapacity() < n && !fFigureTags.Resize(n, true)) return;
  fFigureTags.fCount = n;
}

void DELibraryActorUndoData::SetActorNameTag(int index, const DEActorNameTag& tag) {
  if (index >= 0 && index < fActorTags.GetCount()) fActorTags[index] = tag;
}

void DELibraryActorUndoData::SetFigureNameTag(int index, const DEFigureNameTag& tag) {
  if (index >= 0 && index < fFigureTags.GetCount()) fFigureTags[index] = tag;
}

DEActor3D* DELibraryActorUndoData::FindActorAdded(int index) {
  if (!fScene || index < 0 || index >= fActorTags.GetCount()) return nullptr;
  return fScene->FindSceneObjectFromNameTag(&fActorTags[index]);
}

DEFigure* DELibraryActorUndoData::FindFigureAdded(int index) {
  if (!fScene || index < 0 || index >= fFigureTags.GetCount()) return nullptr;
  return fScene->FindSceneObjectFromNameTag(&fFigureTags[index]);
}

// Body parts are passed over because they come with their figure, which is recorded itself. Each
// pointer is stored twice at the same index: typed for use, and as DESceneObject for the deletion
// hook, which must compare addresses without casting an object under destruction.
void DELibraryActorUndoData::ObjectCreatedFunc(DESceneObject* object, void* data) {
  auto* record = static_cast<DELibraryActorUndoData*>(data);
  if (!record || !object) return;
  if (object->IsA(DESceneObject::kActor) && !object->IsA(DESceneObject::kBodyPart)) {
    record->fAddedActors.Append(static_cast<DEActor3D*>(object));
    record->fAddedActorObjects.push_back(object);
  } else if (object->IsA(DESceneObject::kFigureKind)) {
    record->fAddedFigures.Append(static_cast<DEFigure*>(object));
    record->fAddedFigureObjects.push_back(object);
  }
}

namespace {

// Takes every entry of the object out of the list and of its twin.
template <class T>
void ForgetObject(BArray<T*>& list, std::vector<DESceneObject*>& objects, DESceneObject* object) {
  // Both lists shrink at the same index, so they stay in step. Running from the end means an erase
  // only moves entries already looked at, and testing before the decrement stops the unsigned
  // index at zero.
  for (size_t i = objects.size(); i-- > 0;) {
    if (objects[i] != object) continue;
    objects.erase(objects.begin() + static_cast<long>(i));
    list.Remove(static_cast<long>(i));
  }
}

}  // namespace

void DELibraryActorUndoData::ObjectDeletedFunc(DESceneObject* object, void* data) {
  auto* record = static_cast<DELibraryActorUndoData*>(data);
  if (!record) return;
  // Called from the object's destructor: only its address is compared.
  if (object) {
    ForgetObject(record->fAddedActors, record->fAddedActorObjects, object);
    ForgetObject(record->fAddedFigures, record->fAddedFigureObjects, object);
  }
  // The hook that was installed before still gets its call, so watching a read does not silence
  // another watcher.
  if (record->fPreviousDeletedFunc) record->fPreviousDeletedFunc(object, record->fPreviousDeletedData);
}

// Works from fLibraryFile, not from the argument. Returns -1 without calling the reader when there
// is no scene or the file does not open.
int DELibraryActorUndoData::ReadLibraryFile(const char*) {
  if (!fScene || !Openable(fLibraryFile)) return -1;
  std::vector<char> path(fLibraryFile.begin(), fLibraryFile.end());
  path.push_back('\0');
  const int64_t flags = gIOFlags;
  const int result = fScene->ReadPropLibraryFile(path.data(), fFirstTime);
  gIOFlags = flags;
  return result;
}

// Only the first run is watched and fills the tags. A redo keeps those tags and counts on the file
// producing objects with the same names, which is why undo gives figure numbers back.
// ReadLibraryFile is the step where the derived records put in their own reader.
void DELibraryActorUndoData::AddActors() {
  if (!fScene) return;
  fScene->NotifyHandler(1117, nullptr);
  DESceneObject::ObjectHookFunc savedHook = nullptr;
  void* savedData = nullptr;
  const bool watching = fFirstTime;
  if (watching) {
    savedHook = DESceneObject::msObjectCreatedFunc;
    savedData = DESceneObject::msObjectCreatedFuncCustomData;
    DESceneObject::msObjectCreatedFunc = ObjectCreatedFunc;
    DESceneObject::msObjectCreatedFuncCustomData = this;
    // What the read makes and deletes again goes from the lists as it
    // goes, so that no tag is filled from an object that is gone.
    fPreviousDeletedFunc = DESceneObject::msObjectDeletedFunc;
    fPreviousDeletedData = DESceneObject::msObjectDeletedFuncCustomData;
    DESceneObject::msObjectDeletedFunc = ObjectDeletedFunc;
    DESceneObject::msObjectDeletedFuncCustomData = this;
  }
  if (!fLibraryFile.empty()) ReadLibraryFile(fLibraryFile.c_str());
  if (watching) {
    SetNumActorNameTags(static_cast<int>(fAddedActors.GetCount()));
    SetNumFigureNameTags(static_cast<int>(fAddedFigures.GetCount()));
    for (long i = 0; i < fAddedActors.GetCount() && i < fActorTags.GetCount(); ++i)
      fScene->FillOutSceneObjectNameTag(&fActorTags[i], fAddedActors[i]);
    for (long i = 0; i < fAddedFigures.GetCount() && i < fFigureTags.GetCount(); ++i)
      fScene->FillOutSceneObjectNameTag(&fFigureTags[i], fAddedFigures[i]);
    fAddedActors.fCount = 0;
    fAddedFigures.fCount = 0;
    fAddedActorObjects.clear();
    fAddedFigureObjects.clear();
    DESceneObject::msObjectDeletedFunc = fPreviousDeletedFunc;
    DESceneObject::msObjectDeletedFuncCustomData = fPreviousDeletedData;
    fPreviousDeletedFunc = nullptr;
    fPreviousDeletedData = nullptr;
  }
  DESceneObject::msObjectCreatedFunc = savedHook;
  DESceneObject::msObjectCreatedFuncCustomData = savedData;
  // Cleared only after the read, since the light and camera records look at it inside
  // ReadLibraryFile to tell a first load from a redo.
  fFirstTime = false;
  fScene->NotifyHandler(1072, nullptr);
  fScene->NotifyHandler(1119, nullptr);
}

// Figures go before the loose actors, each list from its end. A tag that finds nothing is skipped,
// so an object already gone from the scene does not stop the rest.
void DELibraryActorUndoData::RemoveAddedActors() {
  if (!fScene) return;
  fScene->NotifyHandler(1117, nullptr);
  for (long i = fFigureTags.GetCount() - 1; i >= 0; --i) {
    DEFigure* figure = fScene->FindSceneObjectFromNameTag(&fFigureTags[i]);
    if (!figure) continue;
    // The path prop entry is looked up and removed while the figure still exists, since the figure
    // pointer is the key to it. A negative index means there is no entry.
    const int entry = dePathPropManager.Get(figure);
    if (entry >= 0) dePathPropManager.RemoveActor(entry);
    const long number = figure->FigureNumber();
    fScene->SelectFigure(figure, false);
    fScene->NotifyHandler(1117, nullptr);
    fScene->DeleteFigure(1, 0, 1);
    fScene->NotifyHandler(1119, nullptr);
    // The next read names its figure as this one was named.
    GiveBackFigureNumber(fScene, number);
  }
  for (long i = fActorTags.GetCount() - 1; i >= 0; --i) {
    DEActor3D* actor = fScene->FindSceneObjectFromNameTag(&fActorTags[i]);
    if (!actor) continue;
    dePathPropManager.RemoveActor(dePathPropManager.Get(actor));
    fScene->SelectActor(actor, false, false);
    fScene->DeleteProp(false, false);
  }
  fScene->NotifyHandler(1119, nullptr);
}

// With the counter at 7, giving back 7 leaves 6, so the next figure is numbered 7 again, while
// giving back 5 changes nothing. A null scene is ignored.
void GiveBackFigureNumber(DEScene* scene, long number) {
  // Only the number given last goes back: a figure added after the undone
  // one (undone out of turn) still holds the numbers above it, and the next
  // new figure would take one of theirs.
  if (scene && number == scene->fNewFigureCounter) --scene->fNewFigureCounter;
}

// ---------------------------------------------------------------------------
// Hair files


DELibraryHairAddUndoData::DELibraryHairAddUndoData() : fHairReplaced(false) {}

DELibraryHairAddUndoData::DELibraryHairAddUndoData(DEScene* scene, DEFigure* figure, const char* path)
    : DELibraryActorUndoData(scene, path), fHairReplaced(false) {
  RememberFigure(figure);
}

DELibraryHairAddUndoData::~DELibraryHairAddUndoData() {}

void DELibraryHairAddUndoData::Set(DEScene* scene, DEFigure* figure, const char* path) {
  DELibraryActorUndoData::Set(scene, path);
  RememberFigure(figure);
}

void DELibraryHairAddUndoData::RememberFigure(DEFigure* figure) {
  if (fScene) fScene->FillOutSceneObjectNameTag(&fFigureTag, figure);
}

DEFigure* DELibraryHairAddUndoData::FindFigure() {
  return fScene ? fScene->FindSceneObjectFromNameTag(&fFigureTag) : nullptr;
}

int DELibraryHairAddUndoData::ReadLibraryFile(const char*) {
  if (!fScene || !Openable(fLibraryFile)) return -1;
  std::vector<char> path(fLibraryFile.begin(), fLibraryFile.end());
  path.push_back('\0');
  DEUndoRestore<int64_t> flags(gIOFlags);
  return static_cast<unsigned char>(fScene->ReadHairSet(path.data(), nullptr, 1));
}

// Makes the remembered figure current before the read, as ReadLibraryFile passes none to the
// reader. If that figure has replaceable hair, the hair is remembered first, since the read may
// delete it; otherwise this is a plain add with no old hair to restore.
void DELibraryHairAddUndoData::AddActors() {
  fHairReplaced = false;
  DEFigure* figure = fScene ? FindFigure() : nullptr;
  if (fScene) DEScene::SetCurrentFigure(figure);
  DEActor3D* hair = figure ? figure->FindReplaceableHairActor() : nullptr;
  if (!hair) {
    DELibraryActorUndoData::AddActors();
    return;
  }
  fReplacedHair.SetFromActor(hair);
  fReplacedHair.Remember(false);
  DELibraryActorUndoData::AddActors();
  // The old hair is only compared with the scene's actors, never used.
  fHairReplaced = !fScene->ActorIsInScene(hair);
}

void DELibraryHairAddUndoData::RemoveAddedActors() {
  DELibraryActorUndoData::RemoveAddedActors();
  if (fHairReplaced) fReplacedHair.RestoreDeletedActor();
}

// ---------------------------------------------------------------------------
// Light and camera sets


long GetDravoFileFrameCount(const char* path, char*, char*, BArrayString*) {
  return DEReadPoseFileInfo(path).frames;
}

namespace {

// Settings of the scene's clear-figure-keys question, put back on leaving.
class ClearKeysQuestion {
 public:
  // The setters return the former value, so the current settings are read by setting something and
  // putting the old value straight back. On a first load the scene's own settings then stand; on a
  // redo the question is turned off and the stored answer used, so that the redo does what the
  // load did.
  ClearKeysQuestion(DEScene* scene, bool firstTime, int answer)
      : fScene(scene), fAsk(scene->SetClearFigKeysAsk(true)), fAnswer(scene->SetClearFigKeysResponse(0)) {
    fScene->SetClearFigKeysAsk(fAsk);
    fScene->SetClearFigKeysResponse(fAnswer);
    if (!firstTime) {
      fScene->SetClearFigKeysAsk(false);
      fScene->SetClearFigKeysResponse(answer);
    }
  }
  // The answer the scene holds now.
  int Current() {
    const int a = fScene->SetClearFigKeysResponse(0);
    fScene->SetClearFigKeysResponse(a);
    return a;
  }
  ~ClearKeysQuestion() {
    fScene->SetClearFigKeysAsk(fAsk);
    fScene->SetClearFigKeysResponse(fAnswer);
  }

 private:
  DEScene* fScene;
  bool fAsk;
  int fAnswer;
};

}  // namespace

DELibraryLightsAndCamerasUndoData::DELibraryLightsAndCamerasUndoData()
    : fFrame(0.0f), fFrameCount(0), fAnimated(false), fLastFrameKeys(8, 4), fClearKeysAnswer(2) {}

DELibraryLightsAndCamerasUndoData::DELibraryLightsAndCamerasUndoData(DEScene* scene, float frame, const char* path)
    : DELibraryLightsAndCamerasUndoData() {
  Set(scene, frame, path);
}

DELibraryLightsAndCamerasUndoData::~DELibraryLightsAndCamerasUndoData() {
  if (!fRememberedFile.empty()) unlink(fRememberedFile.c_str());
}

// Takes the timeline's length now, before the load can change it, since undo returns to that
// length. A file of one frame counts as still, one of two or more as animated.
void DELibraryLightsAndCamerasUndoData::Set(DEScene* scene, float frame, const char* path) {
  DELibraryActorUndoData::Set(scene, path);
  fFrame = frame;
  fFrameCount = scene && scene->fMovie ? scene->fMovie->GetNumbFrames() : 0;
  fAnimated = path && GetDravoFileFrameCount(path) > 1;
}

void DELibraryLightsAndCamerasUndoData::BuildRememberedFilePath() {
  // A file from an earlier load is deleted first, else its name would be lost and it would stay on
  // disk.
  if (!fRememberedFile.empty()) unlink(fRememberedFile.c_str());
  fRememberedFile = UndoCacheFilePath(this, FileSuffix());
}

void DELibraryLightsAndCamerasUndoData::GoToFrame(float frame) {
  if (fScene && fScene->fMovie) fScene->fMovie->SetCurrentFrame(frame, false, false, true);
}

void DELibraryLightsAndCamerasUndoData::TimelineBack() {
  if (!fScene || !fScene->fMovie) return;
  fScene->fMovie->SetNumbFrames(fFrameCount, true, false);
  GoToFrame(fAnimated ? 0.0f : fFrame);
}

// An empty file name means the earlier state could not be written, and then only the timeline is
// put back. The read happens at frame 0, so the callers go to fFrame themselves afterwards.
void DELibraryLightsAndCamerasUndoData::PutRememberedBack() {
  TimelineBack();
  if (fRememberedFile.empty()) return;
  GoToFrame(0.0f);
  const int64_t flags = gIOFlags;
  {
    DEOwnCurvesScope ownCurves(fScene->AnimationLayerManager());
    ReadRemembered();
  }
  gIOFlags = flags;
}

template <class Fn>
void DELibraryLightsAndCamerasUndoData::ForEachChannel(Fn fn) {
  if (!fScene) return;
  // Actors are gathered before any is visited, the scene's own first and then each figure's, so fn
  // never runs while a scene list is being walked. ActorIsMyType keeps a light record off the
  // cameras and the other way round.
  std::vector<DEActor3D*> actors;
  for (long i = 0; i < fScene->NumActors(); ++i) actors.push_back(fScene->ActorAt(i));
  for (long f = 0; f < fScene->NumFigures(); ++f)
    if (DEFigure* figure = fScene->FigureList()->GetAt(static_cast<int>(f)))
      for (long i = 0; i < figure->NumActors(); ++i)
        actors.push_back(static_cast<DEActor3D*>(figure->Actors()->GetAt(static_cast<int>(i))));
  for (DEActor3D* a : actors) {
    if (!a || !ActorIsMyType(a)) continue;
    for (long i = 0; i < a->NumParms(); ++i)
      if (DEParm* p = a->Parms().GetAt(static_cast<int>(i))) fn(p);
  }
}

// Compares by tag rather than by pointer, because undo can replace the actors with copies read
// from the file, and their parameters with them.
bool DELibraryLightsAndCamerasUndoData::ParmHadKeyLastFrame(DEParm* parm) {
  DEParmNameTag tag;
  if (fScene) fScene->FillOutSceneObjectNameTag(&tag, parm);
  for (long i = 0; i < fLastFrameKeys.GetCount(); ++i)
    if (tag.Matches(fLastFrameKeys[i])) return true;
  return false;
}

void DELibraryLightsAndCamerasUndoData::AddParmWithKeyLastFrame(DEParm* parm) {
  if (!fScene) return;
  DEParmNameTag tag;
  fScene->FillOutSceneObjectNameTag(&tag, parm);
  fLastFrameKeys.Append(tag);
}

void DELibraryLightsAndCamerasUndoData::RecordParmsWithKeyLastFrame() {
  const float last = static_cast<float>(fFrameCount - 1);
  ForEachChannel([&](DEParm* p) {
    if (p->HasKeyAtFrame(last, false)) AddParmWithKeyLastFrame(p);
  });
}

// Takes out keys that the load left on the last frame. Each curve is first given the old length;
// then, in a movie of 30 frames, a key at 29 is deleted unless its parameter was recorded as
// having one there before the load.
void DELibraryLightsAndCamerasUndoData::RemoveLastFrameKeys() {
  const int last = fFrameCount - 1;
  ForEachChannel([&](DEParm* p) {
    if (p->Interp()) p->Interp()->TotalFrames(fFrameCount);
    if (p->HasKeyAtFrame(static_cast<float>(last), false) && !ParmHadKeyLastFrame(p)) p->DeleteKey(last);
  });
}

// Writes the present lights or cameras to the undo file before the base class reads the new ones.
// This happens on the first run only; a redo follows an undo that read that same file, so it still
// describes the state to return to.
void DELibraryLightsAndCamerasUndoData::AddActors() {
  if (!fScene) return;
  GoToFrame(fFrame);
  if (fFirstTime) {
    BuildRememberedFilePath();
    const long start = gIOStartFrame, end = gIOEndFrame;
    const bool range = fScene->fMovie && fAnimated;
    if (range) {
      // An animated load can change any frame, so the whole timeline is written: 30 frames give
      // the range 0 to 29. The former range is put back after the write.
      gIOStartFrame = 0;
      gIOEndFrame = fScene->fMovie->GetNumbFrames() - 1;
    }
    const bool previews = fScene->SetLibPreviewsEnabled(false);
    if (!fRememberedFile.empty() && !WriteRemembered()) {
      DravoLogMessage("Warning", ("The undo file " + fRememberedFile + " could not be written.").c_str());
      unlink(fRememberedFile.c_str());
      // Dropping the name as well as the file tells PutRememberedBack that there is nothing to
      // read.
      fRememberedFile.clear();
    }
    fScene->SetLibPreviewsEnabled(previews);
    if (range) {
      gIOStartFrame = start;
      gIOEndFrame = end;
    }
    // Must run before the load, so that keys the load adds are not taken for ones that were there
    // already.
    if (fScene->fMovie) RecordParmsWithKeyLastFrame();
  }
  DELibraryActorUndoData::AddActors();
}

// Light sets.

const char* DELibraryLightUndoData::FileSuffix() const { return BFile::CompressOutputFiles() ? "liz" : "li2"; }

bool DELibraryLightUndoData::ActorIsMyType(DEActor3D* actor) const { return actor && actor->IsA(DESceneObject::kLight); }

bool DELibraryLightUndoData::WriteRemembered() {
  const int64_t flags = gIOFlags;
  const bool ok = WriteLightSet(fScene, fRememberedFile.c_str(), nullptr, false, true, true, true);
  gIOFlags = flags;
  return ok;
}

void DELibraryLightUndoData::ReadRemembered() { ReadLightSet(fScene, fRememberedFile.c_str(), nullptr, true, 1); }

int DELibraryLightUndoData::ReadLibraryFile(const char*) {
  if (!fScene) return -1;
  // A selected light is not kept, since the read may replace the lights and leave the pointer
  // stale; null stands in its place.
  DEActor3D* selected = gSelectedActor && !gSelectedActor->IsA(DESceneObject::kLight) ? gSelectedActor : nullptr;
  fScene->NotifyHandler(1117, nullptr);
  int result = -1;
  {
    // The inner block ends the question's life before the selection and the notice below, so the
    // scene has its own settings back by then.
    ClearKeysQuestion question(fScene, fFirstTime, fClearKeysAnswer);
    const int64_t flags = gIOFlags;
    const int read = ReadLightSet(fScene, fLibraryFile.c_str(), nullptr, true, fMode);
    gIOFlags = flags;
    // A first load may have asked the user; the answer the scene now holds is kept for each redo.
    if (fFirstTime) fClearKeysAnswer = question.Current();
    result = read ? 0 : -1;
  }
  // A set that failed left the lights, and the light selected among them,
  // as they were.
  fReadFailed = result != 0;
  if (!fReadFailed) fScene->SelectActor(selected, true, false);
  fScene->NotifyHandler(1072, nullptr);
  return result;
}

void DELibraryLightUndoData::RemoveAddedActors() {
  if (!fScene) return;
  // A load that failed changed nothing, so there is nothing to take back:
  // reading the remembered lights would put copies in place of the scene's
  // own, which the user did not ask for.
  if (fReadFailed) return;
  // Putting the set back comes first, because it restores the timeline's length and may bring keys
  // on the last frame with it, which RemoveLastFrameKeys then checks.
  PutRememberedBack();
  if (fAnimated) RemoveLastFrameKeys();
  GoToFrame(fFrame);
  fScene->NotifyHandler(1072, nullptr);
}

// Camera sets.

const char* DELibraryCameraUndoData::FileSuffix() const { return BFile::CompressOutputFiles() ? "caz" : "ca2"; }

bool DELibraryCameraUndoData::ActorIsMyType(DEActor3D* actor) const { return actor && actor->IsA(DESceneObject::kCamera); }

bool DELibraryCameraUndoData::WriteRemembered() {
  const int64_t flags = gIOFlags;
  const bool ok = WriteCameraSet(fScene, fRememberedFile.c_str(), nullptr, false, false, true);
  gIOFlags = flags;
  return ok;
}

void DELibraryCameraUndoData::ReadRemembered() { ReadCameraSet(fScene, fRememberedFile.c_str(), nullptr); }

int DELibraryCameraUndoData::ReadLibraryFile(const char*) {
  if (!fScene) return -1;
  DEActor3D* selected = gSelectedActor;
  fScene->NotifyHandler(1117, nullptr);
  {
    ClearKeysQuestion question(fScene, fFirstTime, fClearKeysAnswer);
    const int64_t flags = gIOFlags;
    const int read = ReadCameraSet(fScene, fLibraryFile.c_str(), nullptr);
    gIOFlags = flags;
    // A set that failed left the cameras, and which is current, shown and
    // selected, as they were.
    fReadFailed = !read;
    if (!read) return -1;
    if (fFirstTime) fClearKeysAnswer = question.Current();
  }
  fScene->SelectActor(selected, true, false);
  if (gSelectedActor == selected) fScene->NotifyHandler(1032, nullptr);
  return 0;
}

void DELibraryCameraUndoData::RemoveAddedActors() {
  if (!fScene) return;
  // A load that failed changed nothing, so there is nothing to take back:
  // reading the remembered cameras would key them again and make the
  // cameras they name current and selected.
  if (fReadFailed) return;
  // The remembered cameras name the camera that was current, which their
  // read makes selected too; the user's selection is kept as the load
  // keeps it.
  DEActor3D* selected = gSelectedActor;
  PutRememberedBack();
  // The remembered file covers the cameras that were there before; those the load created are
  // still in the scene and are deleted here by their tags.
  DELibraryActorUndoData::RemoveAddedActors();
  if (fAnimated) RemoveLastFrameKeys();
  // A still set keyed the cameras at the frame of the load too.
  RestoreRememberedCurves();
  // The selected camera may have been one of those just deleted, so its address is checked against
  // the scene before it is used.
  if (selected && fScene->ActorIsInScene(selected)) fScene->SelectActor(selected, true, false);
  GoToFrame(fFrame);
}

// Reached through AddActors before the first load. Besides the last-frame keys it copies each
// camera curve as pairs of frame and value, since a still load can add or change keys at a frame
// other than the last. Channels without a curve are not recorded.
void DELibraryCameraUndoData::RecordParmsWithKeyLastFrame() {
  DELibraryLightsAndCamerasUndoData::RecordParmsWithKeyLastFrame();
  fCurves.clear();
  if (!fScene) return;
  ForEachChannel([&](DEParm* p) {
    DEInterp* curve = p->Interp();
    if (!curve) return;
    RememberedCurve remembered;
    fScene->FillOutSceneObjectNameTag(&remembered.tag, p);
    for (int i = 0; i < curve->GetNumbKeys(); ++i)
      remembered.keys.emplace_back(curve->GetKey(i).frame, curve->GetKey(i).value);
    fCurves.push_back(std::move(remembered));
  });
}

// Brings each camera curve back to its copied keys. With 0 and 10 remembered and 0, 5 and 10
// present, 5 is deleted, then 0 and 10 get their old values; a remembered key that has gone
// missing is set again. A channel whose tag matches no copy is left alone.
void DELibraryCameraUndoData::RestoreRememberedCurves() {
  if (!fScene) return;
  ForEachChannel([&](DEParm* p) {
    DEInterp* curve = p->Interp();
    if (!curve) return;
    DEParmNameTag tag;
    fScene->FillOutSceneObjectNameTag(&tag, p);
    for (const RememberedCurve& remembered : fCurves) {
      if (!tag.Matches(remembered.tag)) continue;
      const auto had = [&](int frame) {
        for (const auto& key : remembered.keys)
          if (key.first == frame) return true;
        return false;
      };
      // Backwards, because deleting a key shifts those after it.
      for (int i = curve->GetNumbKeys() - 1; i >= 0; --i)
        if (!had(curve->GetKey(i).frame)) curve->DeleteKey(curve->GetKey(i).frame);
      for (const auto& key : remembered.keys) curve->SetKeyFrame(key.first, key.second, nullptr);
      return;
    }
  });
}
