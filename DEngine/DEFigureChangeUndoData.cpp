// Undo of figure replacement and of conforming changes.
#include "DEFigureChangeUndoData.h"

#include <unistd.h>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DERepose.h"
#include "DEScene.h"
#include "DESceneListProcs.h"
#include "PB_Assert.h"

namespace {
const char kSource[] = "DEFigureUndoData";

// The repose tool switched off for the life of the scope.
class ReposeOff {
 public:
  ReposeOff() : fWasOn(DERepose::Inst()->Enabled()) { DERepose::Inst()->SetEnabled(false); }
  ~ReposeOff() { DERepose::Inst()->SetEnabled(fWasOn); }
  ReposeOff(const ReposeOff&) = delete;
  ReposeOff& operator=(const ReposeOff&) = delete;

 private:
  bool fWasOn;
};
}  // namespace

// ---------------------------------------------------------------------------
// Replacing the current figure

DELibraryFigureChangeUndoData::DELibraryFigureChangeUndoData() : fScene(nullptr), fChanged(false) {
  fReplaced.Init();
  SetDefaults();
}

DELibraryFigureChangeUndoData::DELibraryFigureChangeUndoData(DEScene* scene, const char* path, bool o1, bool o2,
                                                             bool o3, bool o4, bool o5)
    : DELibraryFigureChangeUndoData() {
  Set(scene, path, o1, o2, o3, o4, o5);
}

DELibraryFigureChangeUndoData::~DELibraryFigureChangeUndoData() { Init(); }

void DELibraryFigureChangeUndoData::SetDefaults() {
  const bool defaults[5] = {false, false, false, true, false};
  for (int i = 0; i < 5; ++i) fOptions[i] = defaults[i];
}

void DELibraryFigureChangeUndoData::Set(DEScene* scene, const char* path, bool o1, bool o2, bool o3, bool o4,
                                        bool o5) {
  fScene = scene;
  fPath = path ? path : "";
  if (scene) fReplaced.SetFromFigure(scene->CurrentFigure());
  const bool options[5] = {o1, o2, o3, o4, o5};
  for (int i = 0; i < 5; ++i) fOptions[i] = options[i];
  fChanged = false;
}

void DELibraryFigureChangeUndoData::Init() {
  fScene = nullptr;
  fPath.clear();
  fReplaced.Init();
  SetDefaults();
  fChanged = false;
}

DEFigure* DELibraryFigureChangeUndoData::FindFigureChanged() const { return fReplaced.FindFigure(); }

int DELibraryFigureChangeUndoData::ChangeFigure() {
  fChanged = false;
  fReplaced.RememberFigure(!fOptions[3]);
  if (!fScene) return -1;
  const int result =
      fScene->ChangeCurrentFigureViaLibraryFile(fPath.c_str(), fOptions[0], fOptions[1], fOptions[2], fOptions[3],
                                                fOptions[4]);
  fChanged = result == 0;
  return result;
}

void DELibraryFigureChangeUndoData::RevertFigure() {
  // After a change the scene refused, deleting the figure would lose it.
  if (!fChanged || !fScene) return;
  DEFigure* figure = fReplaced.FindFigure();
  if (!figure) return;
  fScene->SelectFigure(figure, false);
  fScene->DeleteFigure(1, 1, 0);
  fReplaced.RestoreDeletedFigure();
  fChanged = false;
}

// ---------------------------------------------------------------------------
// Conforming

DEConformFigureUndoData::DEConformFigureUndoData(DEFigure* figure, DEFigure* target)
    : fScene(figure ? figure->Scene() : nullptr), fPoseWritten(false), fScalesWritten(false) {
  if (fScene) {
    fScene->FillOutSceneObjectNameTag(&fFigureTag, figure);
    fScene->FillOutSceneObjectNameTag(&fTargetTag, target);
  }
  BuildRememberedFilePath();
}

DEConformFigureUndoData::~DEConformFigureUndoData() { RemoveFiles(); }

void DEConformFigureUndoData::RemoveFiles() {
  if (!fPosePath.empty()) unlink(fPosePath.c_str());
  if (!fScalePath.empty()) unlink(fScalePath.c_str());
  fPoseWritten = fScalesWritten = false;
}

void DEConformFigureUndoData::BuildRememberedFilePath() {
  RemoveFiles();
  const char* extension = BFile::CompressOutputFiles() ? "d2v" : "dv2";
  fPosePath = UndoCacheFilePath(this, extension);
  fScalePath = UndoCacheFilePath(this, extension, "SS");
}

DEFigure* DEConformFigureUndoData::FindFigure() const {
  return fScene ? fScene->FindSceneObjectFromNameTag(const_cast<DEFigureNameTag*>(&fFigureTag)) : nullptr;
}

void DEConformFigureUndoData::SwapConformTo() {
  if (!fScene) return;
  DEFigure* figure = FindFigure();
  DEFigure* target = fScene->FindSceneObjectFromNameTag(&fTargetTag);
  if (!figure) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  fScene->FillOutSceneObjectNameTag(&fTargetTag, figure->ConformingTarget());
  figure->SetFigureToConformTo(target, false);
  fScene->NotifyHandler(1072, nullptr);
}

void DEConformFigureUndoData::RememberSelectedFigurePose() {
  DEFigure* figure = FindFigure();
  if (!figure) return;
  fScene->SelectFigure(figure, false);
  for (long i = 0; i < figure->NumActors(); ++i)
    if (figure->ActorAt(i)) actorRememberForUndo(figure->ActorAt(i));
  {
    DEUndoRestore<int64_t> flags(gIOFlags);
    const bool previews = fScene->SetLibPreviewsEnabled(false);
    // The files hold this figure's own pose and scales: the repose tool stays
    // out of the writes and gets its setting back after them.
    ReposeOff repose;
    // Poses are not written by this program's figure writer: the pose file
    // stays unwritten and is not read back.
    fPoseWritten = !fPosePath.empty() && figure->WritePoseSet() != 0;
    fScalesWritten = !fScalePath.empty() && figure->WriteScaleSet(fScalePath.c_str(), nullptr, true, 0, true, false);
    fScene->SetLibPreviewsEnabled(previews);
  }
  for (long i = 0; i < figure->NumActors(); ++i)
    if (figure->ActorAt(i)) actorUndo(figure->ActorAt(i));
}

void DEConformFigureUndoData::RestoreSelectedFigurePose() {
  DEFigure* figure = FindFigure();
  if (!figure) return;
  fScene->SelectFigure(figure, false);
  DEMovie* movie = fScene->fMovie;
  const float frame = movie ? movie->GetCurrentFrame() : 0.0f;
  if (movie) movie->SetCurrentFrame(0, false, false, true);
  {
    DEUndoRestore<int64_t> flags(gIOFlags);
    // The files hold the figure's own keys: read in the layer the user works
    // in, they would land there and leave the figure's own curves as they are.
    DEOwnCurvesScope ownCurves(fScene->AnimationLayerManager());
    // The scene's pose read, as for a pose from the library; the result is
    // not looked at.
    if (fPoseWritten) fScene->ReadPoseLibraryFile(fPosePath.c_str());
    if (fScalesWritten) figure->ReadScaleSet(fScalePath.c_str(), nullptr, true, true);
  }
  if (movie) movie->SetCurrentFrame(frame, false, false, true);
}
