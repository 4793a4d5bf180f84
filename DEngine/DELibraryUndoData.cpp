// Undo of props and figures added from library files.
#include "DELibraryUndoData.h"

#include <cstdio>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEPathPropManager.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "DESceneObject.h"

DELibraryActorUndoData::DELibraryActorUndoData()
    : DEPaletteUndoData(nullptr), fActorTags(8, 4), fAddedActors(8, 4), fFigureTags(8, 4), fAddedFigures(8, 4) {
  Init();
}

DELibraryActorUndoData::DELibraryActorUndoData(DEScene* scene, const char* path) : DELibraryActorUndoData() {
  Set(scene, path);
}

DELibraryActorUndoData::~DELibraryActorUndoData() { Init(); }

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

void DELibraryActorUndoData::ObjectCreatedFunc(DESceneObject* object, void* data) {
  auto* record = static_cast<DELibraryActorUndoData*>(data);
  if (!record || !object) return;
  if (object->IsA(DESceneObject::kActor) && !object->IsA(DESceneObject::kBodyPart))
    record->fAddedActors.Append(static_cast<DEActor3D*>(object));
  else if (object->IsA(DESceneObject::kFigureKind))
    record->fAddedFigures.Append(static_cast<DEFigure*>(object));
}

int DELibraryActorUndoData::ReadLibraryFile(const char*) {
  if (!fScene) return -1;
  // A path that cannot be opened is refused before the reader sees it.
  std::FILE* f = std::fopen(fLibraryFile.c_str(), "rb");
  if (!f) {
    DravoLogMessage("Warning", ("The library file " + fLibraryFile + " cannot be opened.").c_str());
    return -1;
  }
  std::fclose(f);
  std::vector<char> path(fLibraryFile.begin(), fLibraryFile.end());
  path.push_back('\0');
  const int64_t flags = gIOFlags;
  const int result = fScene->ReadPropLibraryFile(path.data(), fFirstTime);
  gIOFlags = flags;
  return result;
}

void DELibraryActorUndoData::AddActors() {
  if (!fScene) return;
  fScene->NotifyHandler(1117, nullptr);
  DESceneObject::ObjectHookFunc savedHook = nullptr;
  void* savedData = nullptr;
  if (fFirstTime) {
    savedHook = DESceneObject::msObjectCreatedFunc;
    savedData = DESceneObject::msObjectCreatedFuncCustomData;
    DESceneObject::msObjectCreatedFunc = ObjectCreatedFunc;
    DESceneObject::msObjectCreatedFuncCustomData = this;
  }
  if (!fLibraryFile.empty()) ReadLibraryFile(fLibraryFile.c_str());
  if (fFirstTime) {
    SetNumActorNameTags(static_cast<int>(fAddedActors.GetCount()));
    SetNumFigureNameTags(static_cast<int>(fAddedFigures.GetCount()));
    for (long i = 0; i < fAddedActors.GetCount() && i < fActorTags.GetCount(); ++i)
      fScene->FillOutSceneObjectNameTag(&fActorTags[i], fAddedActors[i]);
    for (long i = 0; i < fAddedFigures.GetCount() && i < fFigureTags.GetCount(); ++i)
      fScene->FillOutSceneObjectNameTag(&fFigureTags[i], fAddedFigures[i]);
    fAddedActors.fCount = 0;
    fAddedFigures.fCount = 0;
  }
  DESceneObject::msObjectCreatedFunc = savedHook;
  DESceneObject::msObjectCreatedFuncCustomData = savedData;
  fFirstTime = false;
  fScene->NotifyHandler(1072, nullptr);
  fScene->NotifyHandler(1119, nullptr);
}

void DELibraryActorUndoData::RemoveAddedActors() {
  if (!fScene) return;
  fScene->NotifyHandler(1117, nullptr);
  for (long i = fFigureTags.GetCount() - 1; i >= 0; --i) {
    DEFigure* figure = fScene->FindSceneObjectFromNameTag(&fFigureTags[i]);
    if (!figure) continue;
    const int entry = dePathPropManager.Get(figure);
    if (entry >= 0) dePathPropManager.RemoveActor(entry);
    fScene->SelectFigure(figure, false);
    fScene->NotifyHandler(1117, nullptr);
    fScene->DeleteFigure(1, 0, 1);
    fScene->NotifyHandler(1119, nullptr);
    // The next read names its figure as this one was named.
    --fScene->fNewFigureCounter;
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
