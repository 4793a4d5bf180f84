// Undo of prop, light and camera deletion through undo files.
#include "DEActorDeletionUndoData.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEActorUndoData.h"
#include "DEControlProp.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEBaseProp.h"
#include "DEBulletConstraintParm.h"
#include "DEBulletSimulation.h"
#include "DEBulletSimulationManager.h"
#include "DEFittingSimulation.h"
#include "DEFittingSimulationManager.h"
#include "DECamera.h"
#include "DEClothSimulatorManager.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEFigureDeletionUndoData.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEInkyChain.h"
#include "DEMeasurement.h"
#include "DEMeasuringModeData.h"
#include "DELight.h"
#include "DEMiscParms.h"
#include "DEMorphReaderManager.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParmUndoData.h"
#include "DEPathPropManager.h"
#include "DEProp.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEUniverse.h"
#include "HostKnownFolders.h"
#include "MEMaterial.h"
#include "PB_Assert.h"
#include "SkinWeights.h"

bool gUndoingDelete = false;

namespace {

const char kSource[] = "DEActorUndoData";

bool IsPathProp(DEActor3D* a) { return a->ObjectID() >= 185 && a->ObjectID() <= 188; }
bool IsDeformerWithHelpers(DEActor3D* a) {
  return a->IsA(DESceneObject::kMagnetDeformerProp) || a->IsA(DESceneObject::kWaveDeformerProp);
}

std::vector<std::string> OwnMaterialNames(DEActor3D* actor) {
  std::vector<std::string> names;
  for (long i = 0; i < actor->NumOwnMaterials(); ++i)
    if (MEMaterial* m = actor->OwnMaterial(i)) names.emplace_back(m->InternalName().c_str());
  return names;
}

// Takes out the actor's own materials whose names are not among names: those
// a read gave it beyond the ones it had.
void KeepOwnMaterialsNamed(DEActor3D* actor, const std::vector<std::string>& names) {
  std::vector<MEMaterial*> extra;
  for (long i = 0; i < actor->NumOwnMaterials(); ++i)
    if (MEMaterial* m = actor->OwnMaterial(i))
      if (std::find(names.begin(), names.end(), m->InternalName().c_str()) == names.end()) extra.push_back(m);
  for (MEMaterial* m : extra) actor->RemoveOwnMaterial(m);
}

// A camera alone in a scene text of its own, with its keys over the whole
// timeline; the reader makes the camera again from it.
bool WriteCameraText(BFile* file, void* data) {
  DECamera* camera = static_cast<DECamera*>(data);
  if (!file->printf("{\n\n") || varnikDocCmd_writeVersionBlock(file) != 0) return false;
  gSaveDiskProblem = 0;
  camera->DoSave(file);
  if (gSaveDiskProblem) return false;
  return file->printf("}\n");
}

}  // namespace

DEUndoWriteSettings::DEUndoWriteSettings(DEScene* scene)
    : fScene(scene),
      fPreviews(scene->SetLibPreviewsEnabled(false)),
      fAsk(scene->SetSaveAsSmartPropAsk(false)),
      fAnswer(scene->SetSaveAsSmartPropResponse(1)),
      fCompress(BFile::CompressOutputFiles()),
      fText(DEMorphWriter::msForceAllMorphsText, false),
      fForUndo(DEMorphWriter::msSaveFigForUndo, true),
      fFlags(gIOFlags, 96) {}

DEUndoWriteSettings::~DEUndoWriteSettings() {
  fScene->SetSaveAsSmartPropResponse(fAnswer);
  fScene->SetSaveAsSmartPropAsk(fAsk);
  fScene->SetLibPreviewsEnabled(fPreviews);
  BFile::SetCompressOutputFiles(fCompress);
}

// ---------------------------------------------------------------------------
// Undo files

std::string UndoCacheDir() {
  const std::string base = HostUserTemporaryFolder();
  return base.empty() ? std::string() : HostPrivateFolder(base + "/undo");
}

std::string UndoCacheFilePath(const void* record, const char* extension, const char* tail) {
  const std::string dir = UndoCacheDir();
  if (dir.empty()) return std::string();
  char name[96];
  snprintf(name, sizeof name, "%p%s", record, tail ? tail : "");
  for (int counter = 0; counter < 1000; ++counter) {
    std::string path = dir + "/" + name;
    if (counter) path += "-" + std::to_string(counter);
    path += std::string(".") + extension;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Palettes referring to deleted objects

DEPaletteUndoData::DEPaletteUndoData(DEScene* scene) : fDialPalettes(8, 4), fGraphPalettes(8, 4), fScene(scene) {}

DEPaletteUndoData::~DEPaletteUndoData() {}

void DEPaletteUndoData::RememberPalettesOf(BDynamicArray<DEActor3D*>* actors) {
  if (!fScene) return;
  // A second remember replaces the copies instead of listing them twice.
  fGraphPalettes.Resize(0, false);
  fDialPalettes.Resize(0, false);
  fScene->GetGraphPaletteDataArray(fGraphPalettes, actors);
  fScene->GetDialPaletteDataArray(fDialPalettes, actors);
}

void DEPaletteUndoData::RememberActorPalettes(DEActor3D* actor) {
  BDynamicArray<DEActor3D*> actors;
  actors.Append(actor);
  RememberPalettesOf(&actors);
}

void DEPaletteUndoData::RememberFigurePalettes(DEFigure* figure) {
  if (!figure) return;
  BDynamicArray<DEActor3D*> actors;
  for (long i = 0; i < figure->NumActors(); ++i) actors.Append(figure->ActorAt(i));
  RememberPalettesOf(&actors);
}

void DEPaletteUndoData::RememberAddedPalettes(unsigned long firstDial, unsigned long firstGraph) {
  if (!fScene) return;
  for (long i = static_cast<long>(firstDial); i < fScene->NumCustomDialPalettes(); ++i) {
    CustomDialPaletteData data;
    if (fScene->GetCustomDialPaletteData(i, data)) fDialPalettes.Append(data);
  }
  for (long i = static_cast<long>(firstGraph); i < fScene->NumGraphPalettes(); ++i) {
    GraphPaletteIdAndData entry;
    int id = 0;
    if (fScene->GetGraphPaletteData(i, id, entry.fData)) {
      entry.fId = id;
      fGraphPalettes.Append(entry);
    }
  }
}

void DEPaletteUndoData::RemovePalettes() {
  if (!fScene) return;
  for (long i = 0; i < fDialPalettes.GetCount(); ++i) fScene->DeleteCustomDialPalette(fDialPalettes[i]);
  for (long i = 0; i < fGraphPalettes.GetCount(); ++i) fScene->DeleteGraphPalette(fGraphPalettes[i].fId);
}

void DEPaletteUndoData::AddPalettes() {
  if (!fScene) return;
  for (long i = 0; i < fDialPalettes.GetCount(); ++i) fScene->NewCustomDialPalette(fDialPalettes[i]);
  for (long i = 0; i < fGraphPalettes.GetCount(); ++i)
    fScene->NewGraphPalette(fGraphPalettes[i].fData, fGraphPalettes[i].fId);
}

// ---------------------------------------------------------------------------
// Constraint channels aiming at a deleted actor

DEConstraintParmInfo::DEConstraintParmInfo(DEConstraintParm* parm)
    : fScene(nullptr), fParmIndex(0), fRecords(8, 4) {
  if (!parm) return;
  fScene = parm->Scene();
  if (fScene) {
    fScene->FillOutSceneObjectNameTag(&fConstrained, parm->Actor());
    fScene->FillOutSceneObjectNameTag(&fTarget, parm->TargetActor());
    RememberValues(parm);
  }
  if (parm->Actor()) fParmIndex = parm->Actor()->GetParmList().FindIndex(parm);
  fName = parm->Name();
  fInternalName = parm->InternalName();
  fMinValue = parm->MinValue();
  fMaxValue = parm->MaxValue();
  fUseMin = parm->UsesMin() ? 1 : 0;
  fUseMax = parm->UsesMax() ? 1 : 0;
  fForceLimits = (parm->Flags() & kParmForceLimits) != 0;
}

void DEConstraintParmInfo::RememberValues(DEConstraintParm* parm) {
  for (long i = 0; i < fRecords.GetCount(); ++i) delete fRecords[i];
  fRecords.Resize(0, false);
  fRecords.Append(new DEParmUndoData(parm, false, nullptr, -1));
  if (DEAnimationLayerManager* layers = fScene->AnimationLayerManager())
    for (long i = 0; i < layers->NumLayers(); ++i)
      fRecords.Append(new DEParmUndoData(parm, false, layers->LayerAt(i), -1));
}

DEConstraintParmInfo::~DEConstraintParmInfo() {
  for (long i = 0; i < fRecords.GetCount(); ++i) delete fRecords[i];
}

DEActor3D* DEConstraintParmInfo::FindConstrainedActor() const {
  return fScene ? fScene->FindSceneObjectFromNameTag(const_cast<DEActorNameTag*>(&fConstrained)) : nullptr;
}

DEActor3D* DEConstraintParmInfo::FindTargetActor() const {
  return fScene ? fScene->FindSceneObjectFromNameTag(const_cast<DEActorNameTag*>(&fTarget)) : nullptr;
}

void DEConstraintParmInfo::AddConstraint() {
  DEActor3D* actor = FindConstrainedActor();
  DEActor3D* target = FindTargetActor();
  if (!actor || !target) return;
  DEParm* found = actor->FindParmByInternalName(fInternalName.c_str());
  DEConstraintParm* parm = nullptr;
  if (found && found->IsA(159)) {
    parm = static_cast<DEConstraintParm*>(found);
    parm->SetTargetActor(target);
  } else {
    parm = actor->AddConstraintTarget(target);
    if (!parm) return;
    parm->SetMinValue(fMinValue);
    parm->SetMaxValue(fMaxValue);
    parm->UseMinValue(fUseMin);
    parm->UseMaxValue(fUseMax);
    parm->SetFlags(fForceLimits ? (parm->Flags() | kParmForceLimits) : (parm->Flags() & ~kParmForceLimits));
  }
  parm->SetName(fName.c_str());
  parm->SetInternalName(fInternalName.c_str());
  BDynamicArray<DEParm*>& parms = actor->GetParmList();
  if (fParmIndex >= 1 && fParmIndex <= parms.GetCount()) parms.MoveToNth(parm, fParmIndex);
  for (long i = 0; i < fRecords.GetCount(); ++i)
    if (fRecords[i]) fRecords[i]->SwapValues();
  // A swap leaves the records holding the fresh channel's defaults; the
  // next restore (after a redo deleted the target again) must put back the
  // remembered values once more, so the records take them from the channel.
  RememberValues(parm);
}

// ---------------------------------------------------------------------------
// Deletion record

DEActorDeletionUndoData::DEActorDeletionUndoData()
    : DEPaletteUndoData(nullptr),
      fFileWritten(false),
      fHasSkinWeights(false),
      fChildren(8, 4),
      fFigures(8, 4),
      fConstraints(8, 4) {
  Init();
}

DEActorDeletionUndoData::DEActorDeletionUndoData(DEActor3D* actor) : DEActorDeletionUndoData() { SetFromActor(actor); }

DEActorDeletionUndoData::~DEActorDeletionUndoData() {
  Init();
  RemoveFile();
}

void DEActorDeletionUndoData::RemoveFile() {
  if (!fFilePath.empty()) unlink(fFilePath.c_str());
  fFilePath.clear();
  fFileWritten = false;
}

void DEActorDeletionUndoData::Init() {
  fScene = nullptr;
  fTag.Empty();
  fParentTag.Empty();
  fParentChild = fSceneActor = fFigureActor = static_cast<unsigned long>(-1);
  fObjectID = DESceneObject::kActor;
  EmptyChildrenDeletionUndoDataList();
  EmptyConstraintParmInfoList();
  fDeformerRecord.reset();
  fHasSkinWeights = false;
  fKeptChildren.clear();
}

void DEActorDeletionUndoData::EmptyChildrenDeletionUndoDataList() {
  for (long i = 0; i < fChildren.GetCount(); ++i) delete fChildren[i];
  fChildren.fCount = 0;
  for (long i = 0; i < fFigures.GetCount(); ++i) delete fFigures[i];
  fFigures.fCount = 0;
}

void DEActorDeletionUndoData::EmptyConstraintParmInfoList() {
  for (long i = 0; i < fConstraints.GetCount(); ++i) delete fConstraints[i];
  fConstraints.fCount = 0;
}

void DEActorDeletionUndoData::SetFromActor(DEActor3D* actor) {
  if (!actor) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  fObjectID = actor->ObjectID();
  fScene = actor->Scene();
  if (!fScene) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  RememberActorNameTagAndIndices(actor, &fTag, &fParentChild, &fSceneActor, &fFigureActor);
  fParentTag.Empty();
  if (actor->Parent()) fScene->FillOutSceneObjectNameTag(&fParentTag, actor->Parent());
}

DEActor3D* DEActorDeletionUndoData::FindActor() const {
  return fScene ? fScene->FindSceneObjectFromNameTag(const_cast<DEActorNameTag*>(&fTag)) : nullptr;
}

DEFigure* DEActorDeletionUndoData::FindActorsFigure() const {
  return fScene ? fScene->FindSceneObjectFromNameTag(const_cast<DEFigureNameTag*>(&fTag.fFigure)) : nullptr;
}

void DEActorDeletionUndoData::BuildRememberedFilePath() {
  DEActor3D* actor = FindActor();
  if (!actor) return;
  // A path of an earlier Remember is written anew.
  RemoveFile();
  const bool compressed = BFile::CompressOutputFiles();
  const char* extension = actor->IsA(DESceneObject::kCamera) ? (compressed ? "caz" : "ca2")
                                                              : FileExtension(actor->IsA(DESceneObject::kLight), compressed);
  fFilePath = UndoCacheFilePath(this, extension);
}

void DEActorDeletionUndoData::Remember(bool withChildren) {
  DEActor3D* actor = FindActor();
  if (!actor) return;
  fScene->NotifyHandler(1117, nullptr);
  if (withChildren) {
    RememberChildren();
    fKeptChildren.clear();
  } else {
    RememberKeptChildren(actor);
  }
  RememberChainRoles(actor);
  RememberGluedPoints(actor, withChildren);
  fSeams.Remember(fScene, actor, [actor, withChildren](DEActor3D* a) {
    return a == actor || (withChildren && a->IsDescendentOf(actor));
  });
  BuildRememberedFilePath();
  {
    DEUndoWriteSettings settings(fScene);
    const bool compressed = BFile::CompressOutputFiles();
    bool written = false;
    if (fFilePath.empty()) {
      // Nothing can be written: restoring will skip the read.
    } else if (actor->IsA(DESceneObject::kPropKind)) {
      if (IsDeformerWithHelpers(actor)) RememberMagnetDeformerInfo(static_cast<DEDeformerProp*>(actor));
      DEUndoRestore<DEActor3D*> selected(gSelectedActor, actor);
      DEProp* prop = static_cast<DEProp*>(actor);
      fWasSmartProp = prop->IsSmartProp();
      fOwnedMaterials = (prop->Flags() & DEActor3D::kFlagOwnMaterials) != 0;
      fOwnMaterialNames = OwnMaterialNames(prop);
      // The set writer marks every actor it writes as keeping its own
      // materials, so that the read gives the materials to the prop; the
      // live actors keep the mark they had.
      std::vector<std::pair<DEActor3D*, bool>> owned;
      if (std::unique_ptr<BDynamicArray<DEActor3D*>> all{fScene->CreateAllActorList()})
        for (long i = 0; i < all->GetCount(); ++i)
          if (DEActor3D* a = all->GetAt(static_cast<int>(i)))
            owned.emplace_back(a, (a->Flags() & DEActor3D::kFlagOwnMaterials) != 0);
      written = prop->WritePropSet(fFilePath.c_str(), nullptr, nullptr, PropFileType(compressed), false, true, false);
      prop->SetSmartProp(fWasSmartProp);
      for (const auto& [a, own] : owned) a->SetFlag(DEActor3D::kFlagOwnMaterials, own);
    } else if (actor->IsA(DESceneObject::kLight)) {
      fShadowCamera = DEActorDeletionUndoDataMagDefInfo::HelperInfo();
      if (DECamera* shadow = static_cast<DELight*>(actor)->DepthCamera())
        RememberActorNameTagAndIndices(shadow, &fShadowCamera.fTag, &fShadowCamera.fParentChild,
                                       &fShadowCamera.fSceneActor, &fShadowCamera.fFigureActor);
      DEUndoRestore<long> start(gIOStartFrame), end(gIOEndFrame);
      if (fScene->fMovie) {
        gIOStartFrame = 0;
        gIOEndFrame = fScene->fMovie->GetNumbFrames() - 1;
      }
      written = WriteLightSet(fScene, fFilePath.c_str(), nullptr, false, true, true, false);
    } else if (actor->IsA(DESceneObject::kCamera)) {
      // A deleted camera would otherwise be lost for good: it is written
      // alone, and the scene's camera slots it held are remembered.
      fCameraSlots.clear();
      for (int slot = 0; slot < DEScene::kNumStandardCams; ++slot)
        if (fScene->fStandardCams[slot] == static_cast<void*>(actor)) fCameraSlots.push_back(slot);
      fWasCurrentCamera = fScene->fCurrentCamera == static_cast<void*>(actor);
      DEUndoRestore<long> start(gIOStartFrame), end(gIOEndFrame);
      DEUndoRestore<int64_t> flags2(gIOFlags2, 0);
      // All its keys, not the pose of the current frame alone.
      gIOFlags = 33;
      if (fScene->fMovie) {
        gIOStartFrame = 0;
        gIOEndFrame = fScene->fMovie->GetNumbFrames() - 1;
      }
      std::string error;
      written = DESaveFileAtomically(fFilePath.c_str(), compressed, WriteCameraText, actor, &error);
    } else {
      PB_CallAssert_(kSource, __LINE__);
    }
    fFileWritten = written;
    if (!written && !fFilePath.empty())
      DravoLogMessage("Warning", ("The undo file " + fFilePath + " could not be written; the deletion cannot be undone.").c_str());
  }
  RememberConstrainedParms();
  // The file brings back the operations of the actor's channels (of every
  // light's, for a light set) without their names.
  {
    std::vector<DEActor3D*> written{actor};
    if (actor->IsA(DESceneObject::kLight)) {
      written.clear();
      for (long i = 0; i < fScene->NumLights(); ++i)
        if (DELight* light = fScene->GetLight(i)) written.push_back(light);
    }
    fOpNames.Remember(fScene, written);
  }
  // The actors this deletion takes: the actor and, with its children, its
  // descendants (path props stay) and the whole figure of a descendant part.
  fReadingOps.Remember(fScene, [actor, withChildren](DEActor3D* a) {
    auto taken = [actor](DEActor3D* d) { return d == actor || (d->IsDescendentOf(actor) && !IsPathProp(d)); };
    if (a == actor) return true;
    if (!withChildren) return false;
    if (taken(a)) return true;
    if (DEFigure* figure = a->Figure())
      for (long i = 0; i < figure->NumActors(); ++i)
        if (figure->ActorAt(i) && taken(figure->ActorAt(i))) return true;
    return false;
  });
  RememberZoneUsers(actor);
  RememberPointAtUsers(actor);
  RememberHandleLinks(actor);
  RememberParticipantPlaces(actor);
  RememberFittingLinks(actor);
  RememberClothLinks(actor);
  RememberPhysicsConstraints(actor);
  fDeformerRecord.reset();
  if (auto* base = dynamic_cast<DEBaseProp*>(actor))
    if (DEActor3D* deformer = base->DeformerProp())
      if (deformer != actor) {
        fDeformerRecord.reset(new DEActorDeletionUndoData(deformer));
        fDeformerRecord->Remember(false);
      }
  RememberFigureSkinWeights();
  RememberActorPalettes(actor);
  fScene->NotifyHandler(1119, nullptr);
}

void DEActorDeletionUndoData::RememberChildren() {
  DEActor3D* actor = FindActor();
  if (!actor) return;
  EmptyChildrenDeletionUndoDataList();
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = 0; i < children.GetCount(); ++i) {
    DEActor3D* child = children.GetAt(static_cast<int>(i));
    if (!child || child == actor || IsPathProp(child)) continue;
    if (child->Figure() && child->IsA(DESceneObject::kBodyPart)) {
      // A figure parented to the actor by two of its parts is remembered once.
      bool known = false;
      for (long f = 0; f < fFigures.GetCount() && !known; ++f)
        known = fFigures[f] && fFigures[f]->FindFigure() == child->Figure();
      if (known) continue;
      auto* record = new DEFigureDeletionUndoData(child->Figure());
      record->RememberFigure(true);
      fFigures.Append(record);
      continue;
    }
    // A light's cameras come back with the light.
    if (actor->IsA(DESceneObject::kLight) && child->IsA(DESceneObject::kCamera)) continue;
    auto* record = new DEActorDeletionUndoData(child);
    record->Remember(true);
    fChildren.Append(record);
  }
}

void DEActorDeletionUndoData::RememberKeptChildren(DEActor3D* actor) {
  fKeptChildren.clear();
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = 0; i < children.GetCount(); ++i) {
    DEActor3D* child = children.GetAt(static_cast<int>(i));
    if (!child || child == actor || IsPathProp(child)) continue;
    if (actor->IsA(DESceneObject::kLight) && child->IsA(DESceneObject::kCamera)) continue;
    KeptChild kept;
    fScene->FillOutSceneObjectNameTag(&kept.fChild, child);
    kept.fChildIndex = i + 1;
    kept.fValues.reset(new DEActorUndoData(child, false, false));
    fKeptChildren.push_back(kept);
  }
}

void DEActorDeletionUndoData::RestoreKeptChildren(DEActor3D* actor) {
  for (KeptChild& kept : fKeptChildren) {
    DEActor3D* child = fScene->FindSceneObjectFromNameTag(&kept.fChild);
    // Hung back as the deletion hung it away, without renaming it into the
    // actor's figure; its own values put its world placement back.
    if (!HangActorBackUnder(child, actor, static_cast<unsigned long>(kept.fChildIndex))) continue;
    // The values the deletion had given it go; the record takes the child as
    // it is now, for the next deletion (redo) and its undo.
    if (kept.fValues) kept.fValues->SwapValues();
    kept.fValues.reset(new DEActorUndoData(child, false, false));
  }
}

void DEActorDeletionUndoData::RememberConstrainedParms() {
  EmptyConstraintParmInfoList();
  DEActor3D* actor = FindActor();
  if (!actor || !actor->Dependents()) return;
  const BDependentProvider::List* dependents = actor->Dependents();
  for (long i = 0; i < dependents->GetCount(); ++i) {
    auto* parm = dynamic_cast<DEConstraintParm*>(dependents->GetAt(static_cast<int>(i)));
    if (parm) fConstraints.Append(new DEConstraintParmInfo(parm));
  }
  AppendOwnConstraints(actor, nullptr, fConstraints);
}

void DEActorDeletionUndoData::RememberZoneUsers(DEActor3D* actor) {
  fZoneUsers.clear();
  if (!dynamic_cast<DEZoneProp*>(actor) || !fScene) return;
  for (long i = 0; i < fScene->NumActors(); ++i) {
    auto* deformer = dynamic_cast<DEDeformerProp*>(fScene->ActorAt(i));
    if (!deformer || deformer == actor) continue;
    const std::vector<DEZoneProp*>& zones = deformer->Zones();
    if (std::find(zones.begin(), zones.end(), actor) == zones.end()) continue;
    DEActorNameTag tag;
    fScene->FillOutSceneObjectNameTag(&tag, deformer);
    fZoneUsers.push_back(tag);
  }
}

void DEActorDeletionUndoData::RestoreZoneUsers() {
  // The zone's file does not name the deformers that use it: they take the
  // zone back here.
  auto* zone = dynamic_cast<DEZoneProp*>(FindActor());
  if (!zone) return;
  for (DEActorNameTag& tag : fZoneUsers)
    if (auto* deformer = dynamic_cast<DEDeformerProp*>(fScene->FindSceneObjectFromNameTag(&tag)))
      deformer->AddZone(zone);
}

void DEActorDeletionUndoData::RememberHandleLinks(DEActor3D* actor) {
  fHandleUsers.clear();
  fControlledByHandle.Empty();
  if (!fScene || !actor) return;
  for (long i = 0; i < fScene->NumActors(); ++i) {
    auto* handle = dynamic_cast<DEControlHandleProp*>(fScene->ActorAt(i));
    if (!handle || handle == actor || handle->ActorToControl() != actor) continue;
    DEActorNameTag tag;
    fScene->FillOutSceneObjectNameTag(&tag, handle);
    fHandleUsers.push_back(tag);
  }
  if (auto* handle = dynamic_cast<DEControlHandleProp*>(actor))
    if (DEActor3D* controlled = handle->ActorToControl())
      fScene->FillOutSceneObjectNameTag(&fControlledByHandle, controlled);
}

void DEActorDeletionUndoData::RestoreHandleLinks(DEActor3D* actor) {
  if (!fScene || !actor) return;
  for (DEActorNameTag& tag : fHandleUsers)
    if (auto* handle = dynamic_cast<DEControlHandleProp*>(fScene->FindSceneObjectFromNameTag(&tag)))
      if (!handle->ActorToControl()) handle->SetActorToControl(actor);
  if (auto* handle = dynamic_cast<DEControlHandleProp*>(actor))
    if (!handle->ActorToControl() && !fControlledByHandle.fName.IsEmpty())
      if (DEActor3D* controlled = fScene->FindSceneObjectFromNameTag(&fControlledByHandle))
        if (controlled != actor) handle->SetActorToControl(controlled);
}

void DEActorDeletionUndoData::RememberParticipantPlaces(DEActor3D* actor) {
  fParticipantPlaces.clear();
  AppendParticipantPlaces(actor, fParticipantPlaces);
}

void DEActorDeletionUndoData::AppendParticipantPlaces(DEActor3D* actor, std::vector<ParticipantPlace>& out) {
  DEBulletSimulationManager* physics = fScene ? fScene->fBulletSimManager : nullptr;
  for (long s = 0; physics && s < physics->NumSimulations(); ++s) {
    DEBulletSimulation* sim = physics->SimulationAt(s);
    for (long i = 0; sim && i < sim->NumParticipants(); ++i)
      if (sim->ParticipantAt(i) && sim->ParticipantAt(i)->DravoActor() == actor) {
        ParticipantPlace place;
        place.fSimulation = sim->fInternalName.c_str();
        place.fIndex = i;
        place.fCopy.reset(new DEBulletParticipant(*sim->ParticipantAt(i)));
        out.push_back(std::move(place));
      }
  }
}

void DEActorDeletionUndoData::RememberFittingLinks(DEActor3D* actor) {
  fFittingLinks.clear();
  DEFittingSimulationManager* fitting = fScene ? fScene->fFittingSimManager : nullptr;
  for (long s = 0; fitting && s < fitting->NumSimulations(); ++s) {
    DEFittingSimulation* sim = fitting->SimulationAt(s);
    if (!sim) continue;
    if (sim->fSourceProp == actor) fFittingLinks.emplace_back(sim->fInternalName.c_str(), DEFittingSimulation::kSource);
    if (sim->fTargetProp == actor) fFittingLinks.emplace_back(sim->fInternalName.c_str(), DEFittingSimulation::kTarget);
  }
}

void DEActorDeletionUndoData::RememberChainRoles(DEActor3D* actor) {
  fChainRoles.clear();
  if (!fScene || !actor) return;
  for (long f = 0; f < fScene->NumFigures(); ++f) {
    DEFigure* figure = fScene->FigureAt(f);
    for (long c = 0; figure && c < figure->NumInkyChains(); ++c) {
      DEInkyChain* chain = figure->GetInkyChain(c);
      if (!chain || (chain->FindLinkByData(actor) < 0 && chain->GetGoalData() != actor)) continue;
      ChainRole role;
      fScene->FillOutSceneObjectNameTag(&role.fFigure, figure);
      role.fChain = chain->InternalName();
      for (long i = 0; i < chain->GetNumberLinks(); ++i) {
        ChainLinkRef link;
        DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i));
        link.fSelf = a == actor;
        if (a) fScene->FillOutSceneObjectNameTag(&link.fTag, a);
        if (const INKIN_LINK* record = chain->Link(i)) link.fWeight = record->weight;
        role.fLinks.push_back(link);
      }
      if (DEActor3D* goal = static_cast<DEActor3D*>(chain->GetGoalData())) {
        role.fSelfGoal = goal == actor;
        fScene->FillOutSceneObjectNameTag(&role.fGoal, goal);
        if (goal->IKParent()) fScene->FillOutSceneObjectNameTag(&role.fIKParent, goal->IKParent());
        if (goal->NonInkyParent()) fScene->FillOutSceneObjectNameTag(&role.fNonInkyParent, goal->NonInkyParent());
      }
      fChainRoles.push_back(role);
    }
  }
}

void DEActorDeletionUndoData::RememberGluedPoints(DEActor3D* actor, bool withChildren) {
  fGluedPoints.clear();
  DEMeasuringModeData* data = fScene && actor ? fScene->fMeasuringModeData : nullptr;
  for (long m = 0; data && m < data->NumMeasurements(); ++m) {
    DEMeasurement* measurement = data->Measurement(static_cast<int>(m));
    for (long i = 0; measurement && i < measurement->NumPoints(); ++i) {
      DEGluePoint* point = measurement->Point(static_cast<int>(i));
      DEActor3D* glued = point ? point->Actor() : nullptr;
      if (!glued || (glued != actor && !(withChildren && glued->IsDescendentOf(actor)))) continue;
      GluedPoint entry;
      entry.fMeasurement = measurement->GetInternalName();
      entry.fIndex = i;
      entry.fSelf = glued == actor;
      if (!entry.fSelf) fScene->FillOutSceneObjectNameTag(&entry.fTag, glued);
      fGluedPoints.push_back(std::move(entry));
    }
  }
}

void DEActorDeletionUndoData::RestoreGluedPoints(DEActor3D* actor) {
  DEMeasuringModeData* data = fScene && actor ? fScene->fMeasuringModeData : nullptr;
  if (!data) return;
  for (GluedPoint& entry : fGluedPoints) {
    DEMeasurement* measurement = data->MeasurementByInternalName(entry.fMeasurement.c_str());
    if (!measurement || entry.fIndex >= measurement->NumPoints()) continue;
    DEGluePoint* point = measurement->Point(static_cast<int>(entry.fIndex));
    // A point glued elsewhere since is left where it is.
    if (!point || point->Actor()) continue;
    DEActor3D* glued = entry.fSelf ? actor : fScene->FindSceneObjectFromNameTag(&entry.fTag);
    if (glued) point->SetActor(glued);
  }
}

void DEActorDeletionUndoData::RestoreChainRoles(DEActor3D* actor) {
  if (!fScene || !actor) return;
  auto find = [this, actor](const ChainLinkRef& ref) -> DEActor3D* {
    if (ref.fSelf) return actor;
    DEActorNameTag tag = ref.fTag;
    return tag.fName.IsEmpty() ? nullptr : fScene->FindSceneObjectFromNameTag(&tag);
  };
  auto findTag = [this](const DEActorNameTag& ref) -> DEActor3D* {
    DEActorNameTag tag = ref;
    return tag.fName.IsEmpty() ? nullptr : fScene->FindSceneObjectFromNameTag(&tag);
  };
  for (const ChainRole& role : fChainRoles) {
    DEFigureNameTag figureTag = role.fFigure;
    DEFigure* figure = fScene->FindSceneObjectFromNameTag(&figureTag);
    DEInkyChain* chain = figure ? figure->GetInkyChainByInternalName(role.fChain.c_str()) : nullptr;
    if (!chain) continue;
    // The chain as the deletion left it: the actor's links gone and, when
    // it was the goal, the last link left in the goal's place. A chain
    // changed since is left as it is.
    std::vector<DEActor3D*> links;
    for (const ChainLinkRef& ref : role.fLinks) links.push_back(find(ref));
    std::vector<DEActor3D*> left;
    for (size_t i = 0; i < links.size(); ++i)
      if (!role.fLinks[i].fSelf) left.push_back(links[i]);
    DEActor3D* promoted = nullptr;
    if (role.fSelfGoal && !left.empty()) {
      promoted = left.back();
      left.pop_back();
    }
    DEActor3D* goalNow = role.fSelfGoal ? promoted : findTag(role.fGoal);
    bool asLeft = static_cast<long>(left.size()) == chain->GetNumberLinks() && chain->GetGoalData() == goalNow;
    for (size_t i = 0; asLeft && i < left.size(); ++i) asLeft = chain->GetLinkData(static_cast<long>(i)) == left[i];
    if (!asLeft) continue;
    if (promoted) {
      // Back under its own parent, and a link again.
      if (chain->GetOnOff() && promoted->Parent() == promoted->IKParent() && promoted->NonInkyParent())
        promoted->SetParentByActor(promoted->NonInkyParent(), true, false, false, nullptr, false, false, false, -1);
      promoted->SetGoalChain(nullptr);
      promoted->SetNonInkyParent(nullptr);
      promoted->SetIKParent(nullptr);
      promoted->SetIKGoal(false);
      chain->SetGoalData(nullptr);
    }
    for (size_t i = 0; i < links.size(); ++i) {
      DEActor3D* a = links[i];
      if (!a || chain->GetLinkData(static_cast<long>(i)) == a) continue;
      const VERTEX origin{a->Origin()[0], a->Origin()[1], a->Origin()[2]};
      const VERTEX end{a->EndPoint()[0], a->EndPoint()[1], a->EndPoint()[2]};
      const long at = static_cast<long>(i);
      chain->InsertLink(role.fLinks[i].fWeight, &origin, &end, nullptr, 0, at);
      if (chain->GetNumberLinks() <= at) break;
      chain->SetLinkData(at, a);
      a->SetIKChain(chain);
    }
    const long n = chain->GetNumberLinks();
    for (long i = 0; i < n && i < static_cast<long>(role.fLinks.size()); ++i) {
      if (i > 0) chain->SetLinkParentStatus(i, i - 1, 1);
      chain->SetLinkWeight(i, role.fLinks[static_cast<size_t>(i)].fWeight);
    }
    if (role.fSelfGoal) {
      chain->SetGoalData(actor);
      actor->SetGoalChain(chain);
      actor->SetIKGoal(true);
      actor->SetIKParent(findTag(role.fIKParent));
      actor->SetNonInkyParent(findTag(role.fNonInkyParent));
    }
    // The links and the goal depend on one another as a read chain's do.
    DEActor3D* goal = static_cast<DEActor3D*>(chain->GetGoalData());
    for (long i = 1; i < n; ++i)
      for (long j = 0; j < i; ++j) {
        DEActor3D* later = static_cast<DEActor3D*>(chain->GetLinkData(i));
        DEActor3D* earlier = static_cast<DEActor3D*>(chain->GetLinkData(j));
        if (!earlier) continue;
        if (later && later != earlier) later->AddDependent(earlier);
        if (goal && goal != earlier) goal->AddDependent(earlier);
      }
    if (n >= 2 && goal)
      if (DEActor3D* last = static_cast<DEActor3D*>(chain->GetLinkData(n - 1)))
        if (last != goal) goal->AddDependent(last);
    figure->SetNeedsIKResolve(true);
  }
}

void DEActorDeletionUndoData::RememberClothLinks(DEActor3D* actor) {
  DEClothSimulatorManager* cloth = fScene ? fScene->fClothSimManager : nullptr;
  fClothLinks = cloth ? cloth->LinksOf(actor) : std::vector<DEClothActorLink>();
}

void DEActorDeletionUndoData::RestoreClothLinks(DEActor3D* actor) {
  DEClothSimulatorManager* cloth = fScene ? fScene->fClothSimManager : nullptr;
  if (cloth && actor) cloth->Relink(actor, fClothLinks);
}

void DEActorDeletionUndoData::RestoreFittingLinks(DEActor3D* actor) {
  DEFittingSimulationManager* fitting = fScene ? fScene->fFittingSimManager : nullptr;
  if (!fitting) return;
  for (const auto& link : fFittingLinks)
    if (DEFittingSimulation* sim = fitting->FindSimulationByInternalName(link.first.c_str())) {
      if (link.second == DEFittingSimulation::kSource && !sim->fSourceProp) sim->SetSourceFigure(actor);
      if (link.second == DEFittingSimulation::kTarget && !sim->fTargetProp) sim->SetTargetFigure(actor);
    }
}

namespace {

// Records of a channel's value and keys, on its own curve and on each layer.
std::vector<std::shared_ptr<DEParmUndoData>> ChannelRecords(DEScene* scene, DEParm* parm) {
  std::vector<std::shared_ptr<DEParmUndoData>> records;
  if (!parm) return records;
  records.emplace_back(new DEParmUndoData(parm, false, nullptr, -1));
  if (DEAnimationLayerManager* layers = scene ? scene->AnimationLayerManager() : nullptr)
    for (long i = 0; i < layers->NumLayers(); ++i)
      records.emplace_back(new DEParmUndoData(parm, false, layers->LayerAt(i), -1));
  return records;
}

}  // namespace

void DEActorDeletionUndoData::RememberPointAtUsers(DEActor3D* actor) {
  fPointAtUsers.clear();
  BDynamicArray<DEActor3D*>* actors = fScene ? fScene->ActorList() : nullptr;
  for (long i = 0; actors && i < actors->GetCount(); ++i) {
    DEActor3D* a = actors->GetAt(static_cast<int>(i));
    // The file of the actor carries the aim of its own descendants.
    if (!a || a == actor || a->IsDescendentOf(actor) || a->PointAtTarget() != actor) continue;
    PointAtUser user;
    fScene->FillOutSceneObjectNameTag(&user.fTag, a);
    user.fChannel = ChannelRecords(fScene, a->PointAtParm());
    fPointAtUsers.push_back(std::move(user));
  }
}

void DEActorDeletionUndoData::RestorePointAtUsers(DEActor3D* actor) {
  for (PointAtUser& user : fPointAtUsers) {
    DEActor3D* a = fScene->FindSceneObjectFromNameTag(&user.fTag);
    if (!a || a == actor || a->PointAtTarget()) continue;
    a->SetPointAtTarget(actor);
    // The channel is made anew: its value and keys go back into it, and the
    // records take the new channel's for a later undo.
    if (DEParm* channel = a->PointAtParm()) {
      for (const auto& record : user.fChannel)
        if (record) record->SwapValues();
      user.fChannel = ChannelRecords(fScene, channel);
    }
  }
}

void DEActorDeletionUndoData::RememberPhysicsConstraints(DEActor3D* actor) {
  fPhysicsConstraints.clear();
  DEBulletSimulationManager* physics = fScene ? fScene->fBulletSimManager : nullptr;
  for (long s = 0; physics && s < physics->NumSimulations(); ++s) {
    DEBulletSimulation* sim = physics->SimulationAt(s);
    for (long i = 0; sim && i < sim->NumParticipants(); ++i) {
      DEBulletParticipant* participant = sim->ParticipantAt(i);
      DEActor3D* owner = participant ? participant->DravoActor() : nullptr;
      DEBulletActor* body = participant ? participant->BulletActor() : nullptr;
      if (!owner || owner == actor || !body) continue;
      for (long k = 0; k < body->fConstraints.GetCount(); ++k) {
        DEBulletConstraint* c = body->fConstraints[k];
        if (!c || (c->fOtherActor != actor && c->fTransformActor != actor)) continue;
        PhysicsConstraintCopy entry;
        entry.fSimulation = sim->fInternalName.c_str();
        fScene->FillOutSceneObjectNameTag(&entry.fOwner, owner);
        entry.fIndex = k;
        entry.fCopy.reset(new DEBulletConstraint(*c));
        entry.fStrength = ChannelRecords(fScene, c->Parm());
        fPhysicsConstraints.push_back(std::move(entry));
      }
    }
  }
}

void DEActorDeletionUndoData::RelinkConstraint(DEBulletConstraint& c, DEBulletConstraint& copy) {
  auto find = [this](DEActorNameTag& tag) {
    return tag.fName.IsEmpty() ? nullptr : fScene->FindSceneObjectFromNameTag(&tag);
  };
  if (!c.fTransformActor)
    if (DEActor3D* a = find(copy.fTransformActorTag)) {
      c.SetTransformActor(a);
      c.fTransformActorName = BString();
    }
  if (!c.fOtherActor)
    if (DEActor3D* a = find(copy.fOtherActorTag)) {
      c.SetOtherActor(a);
      c.fOtherActorName = BString();
    }
}

void DEActorDeletionUndoData::RestorePhysicsConstraints() {
  DEBulletSimulationManager* physics = fScene ? fScene->fBulletSimManager : nullptr;
  if (!physics) return;
  for (PhysicsConstraintCopy& entry : fPhysicsConstraints) {
    DEBulletSimulation* sim = physics->FindSimulationByInternalName(entry.fSimulation.c_str());
    DEActor3D* owner = fScene->FindSceneObjectFromNameTag(&entry.fOwner);
    DEBulletParticipant* participant = sim && owner ? sim->FindParticipantByActor(owner) : nullptr;
    DEBulletActor* body = participant ? participant->BulletActor() : nullptr;
    if (!body) continue;
    DEBulletConstraint* present = nullptr;
    for (long k = 0; k < body->fConstraints.GetCount() && !present; ++k)
      if (body->fConstraints[k] && strcmp(body->fConstraints[k]->fInternalName.c_str(), entry.fCopy->fInternalName.c_str()) == 0)
        present = body->fConstraints[k];
    if (present) {
      // A constraint that came back with its body before this actor (a
      // child of the body, which returns after it) lacks it: it is linked
      // again now.
      RelinkConstraint(*present, *entry.fCopy);
      continue;
    }
    auto* c = new DEBulletConstraint(*entry.fCopy);
    if (!body->AddConstraint(c)) {
      delete c;
      continue;
    }
    c->AbsorbUndoData();
    // The constraint's channel is made anew at full strength: the value and
    // keys it had go back into it. The swap leaves the records with the new
    // channel's defaults, so they take the values again for a later undo.
    if (DEParm* strength = c->Parm()) {
      for (const auto& record : entry.fStrength)
        if (record) record->SwapValues();
      entry.fStrength = ChannelRecords(fScene, strength);
    }
    // Back to its place in the body's list.
    BArray<DEBulletConstraint*>& list = body->fConstraints;
    for (long k = list.GetCount() - 1; k > entry.fIndex && k > 0; --k) {
      list[k] = list[k - 1];
      list[k - 1] = c;
    }
  }
}

void DEActorDeletionUndoData::RestoreParticipantPlaces(DEActor3D* actor) {
  RestoreParticipantPlaces(actor, fParticipantPlaces);
}

void DEActorDeletionUndoData::RestoreParticipantPlaces(DEActor3D* actor, const std::vector<ParticipantPlace>& list) {
  DEBulletSimulationManager* physics = fScene ? fScene->fBulletSimManager : nullptr;
  if (!physics || !actor) return;
  for (const ParticipantPlace& place : list) {
    DEBulletSimulation* sim = physics->FindSimulationByInternalName(place.fSimulation.c_str());
    if (!sim) continue;
    DEBulletParticipant* participant = sim->FindParticipantByActor(actor);
    if (!participant && place.fCopy) {
      // A simulation the file did not carry takes the actor back from the
      // copy, which names the actor and its bodies' objects by tags.
      participant = new DEBulletParticipant(*place.fCopy);
      participant->SetBulletWorld(sim->fWorld);
      sim->AddParticipant(participant);
      participant->AbsorbUndoData();
      if (participant->DravoActor() != actor) {
        sim->RemoveParticipant(participant);
        delete participant;
        continue;
      }
    }
    if (participant) sim->MoveParticipant(participant, place.fIndex);
  }
}

void AppendOwnConstraints(DEActor3D* actor, DEFigure* figure, BArray<DEConstraintParmInfo*>& list) {
  if (!actor) return;
  for (long k = 0; k < actor->NumParms(); ++k) {
    auto* parm = dynamic_cast<DEConstraintParm*>(actor->GetParmList().GetAt(static_cast<int>(k)));
    DEActor3D* target = parm ? parm->TargetActor() : nullptr;
    // Targets deleted along with the actor are remembered by their own
    // records (the channel is among their dependents).
    if (!target || target == actor || target->IsDescendentOf(actor) || (figure && target->Figure() == figure)) continue;
    list.Append(new DEConstraintParmInfo(parm));
  }
}

void DEActorDeletionUndoData::RememberMagnetDeformerInfo(DEDeformerProp* deformer) { fHelpers.Remember(deformer); }

void DEActorDeletionUndoData::RememberFigureSkinWeights() {
  fHasSkinWeights = false;
  if (!fScene) return;
  DEFigure* figure = FindActorsFigure();
  if (!figure || !figure->SimpleSkinWeights()) return;
  // A second fill starts from an empty record, so bones are not listed twice.
  fSkinWeights.Clear();
  fSkinWeights.Set(figure);
  fHasSkinWeights = true;
}

namespace {

// Deletes the actor's children from the last one back, starting again after
// each deletion. A child that a deletion leaves in place stops the walk,
// which would otherwise never end. A child's deletion can take the actor
// with it (a deformer goes with its base), so the actor is looked up again
// after each one: the walk ends when it is gone.
template <class FindActor>
void DeleteChildrenRecursive(const FindActor& find, bool deleteFlag) {
  for (;;) {
    DEActor3D* actor = find();
    if (!actor || !actor->Scene()) return;
    DEScene* scene = actor->Scene();
    BDynamicArray<DEActor3D*>& children = actor->Children();
    DEActor3D* victim = nullptr;
    for (long i = children.GetCount() - 1; i >= 0 && !victim; --i) {
      DEActor3D* child = children.GetAt(static_cast<int>(i));
      if (!child || child == actor || IsPathProp(child)) continue;
      if (actor->IsA(DESceneObject::kLight) && child->IsA(DESceneObject::kCamera)) continue;
      victim = child;
    }
    if (!victim) return;
    if (victim->Figure() && victim->IsA(DESceneObject::kBodyPart)) {
      // A body part takes its whole figure, and the figures attached to it.
      DEFigure* figure = victim->Figure();
      DeleteAttachedFigures(scene, figure);
      scene->SelectFigure(figure, false);
      scene->DeleteFigure(1, 0, 1);
    } else {
      scene->SelectActor(victim, false, false);
      scene->DeleteProp(deleteFlag, false);
    }
    actor = find();
    if (!actor || actor->Children().Includes(victim)) return;
  }
}

}  // namespace

void DEActorDeletionUndoData::DeleteActor(bool deleteFlag, bool withChildren) {
  DEActor3D* actor = FindActor();
  if (!actor) return;
  if (withChildren) {
    DeleteChildrenRecursive([this] { return FindActor(); }, deleteFlag);
    // Gone with one of its children: only its palettes are left to take
    // out, which the undo puts back.
    actor = FindActor();
    if (!actor) {
      RemovePalettes();
      return;
    }
  }
  dePathPropManager.RemoveActor(dePathPropManager.Get(actor));
  fScene->SelectActor(actor, false, false);
  RemovePalettes();
  fScene->DeleteProp(deleteFlag, false);
}

namespace {

bool IsLightSetActor(DEScene* scene, DEActor3D* a) {
  if (a->IsA(DESceneObject::kLight)) return true;
  for (long i = 0; i < scene->NumLights(); ++i)
    if (DELight* light = scene->GetLight(i))
      if (static_cast<DEActor3D*>(light->DepthCamera()) == a) return true;
  return false;
}

// Whether a light set file holds the block of the light of that internal
// name ("light NAME" on a line of its own).
bool LightSetHoldsLight(const std::string& path, const char* name) {
  std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
  if (!file || !name || !*name) return false;
  const std::string wanted = std::string("light ") + name;
  BString line;
  while (file->getsBStr(line) > 0) {
    std::string text = line.c_str();
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    if (text.compare(first, last - first + 1, wanted) == 0) return true;
  }
  return false;
}

DELight* SceneLightNamed(DEScene* scene, const std::string& name) {
  for (long i = 0; i < scene->NumLights(); ++i)
    if (DELight* light = scene->GetLight(i))
      if (name == light->GetInternalName()) return light;
  return nullptr;
}

// The constraint channels keep their values and keys through the read;
// only their targets go.
void RememberLinksToLights(DEScene* scene, std::vector<std::pair<DEActor3D*, std::string>>& under,
                           std::vector<std::pair<DEActor3D*, std::string>>& aimed,
                           std::vector<std::pair<DEConstraintParm*, std::string>>& constraints) {
  for (long i = 0; i < scene->NumLights(); ++i) {
    DELight* light = scene->GetLight(i);
    if (!light) continue;
    BDynamicArray<DEActor3D*>& children = light->Children();
    for (long c = 0; c < children.GetCount(); ++c)
      if (DEActor3D* child = children.GetAt(static_cast<int>(c)))
        if (!IsLightSetActor(scene, child)) under.emplace_back(child, light->GetInternalName());
  }
  BDynamicArray<DEActor3D*>* actors = scene->ActorList();
  for (long i = 0; actors && i < actors->GetCount(); ++i) {
    DEActor3D* a = actors->GetAt(static_cast<int>(i));
    if (!a || IsLightSetActor(scene, a)) continue;
    if (DEActor3D* target = a->PointAtTarget())
      if (target->IsA(DESceneObject::kLight)) aimed.emplace_back(a, target->GetInternalName());
    for (long k = 0; k < a->NumParms(); ++k)
      if (auto* parm = dynamic_cast<DEConstraintParm*>(a->GetParmList().GetAt(static_cast<int>(k))))
        if (DEActor3D* target = parm->TargetActor())
          if (target->IsA(DESceneObject::kLight)) constraints.emplace_back(parm, target->GetInternalName());
  }
}

void RestoreLinksToLights(DEScene* scene, const std::vector<std::pair<DEActor3D*, std::string>>& under,
                          const std::vector<std::pair<DEActor3D*, std::string>>& aimed,
                          const std::vector<std::pair<DEConstraintParm*, std::string>>& constraints) {
  for (const auto& [child, name] : under)
    if (DELight* light = SceneLightNamed(scene, name))
      if (child->Parent() != light) child->SetParentByActor(light);
  for (const auto& [a, name] : aimed)
    if (DELight* light = SceneLightNamed(scene, name))
      if (!a->PointAtTarget()) a->SetPointAtTarget(light);
  for (const auto& [parm, name] : constraints)
    if (DELight* light = SceneLightNamed(scene, name))
      if (!parm->TargetActor()) parm->SetTargetActor(light);
}

}  // namespace

void DEActorDeletionUndoData::RestoreDeletedActor() {
  DEUndoRestore<bool> undoing(gUndoingDelete, true);
  if (!fScene) return;
  fScene->NotifyHandler(1117, nullptr);
  bool read = false;
  DEActorChildPlaces places;
  std::vector<std::pair<std::string, std::vector<ParticipantPlace>>> otherLights;
  // Actors outside the light set that hang under a light or point at one:
  // the set's read links only among its own actors, so these are linked to
  // the read lights of the same names again.
  std::vector<std::pair<DEActor3D*, std::string>> underLights, aimedAtLights;
  std::vector<std::pair<DEConstraintParm*, std::string>> constrainedToLights;
  // Operations of channels outside the set that read a light's channel: they
  // go with the replaced light.
  DEReadingValueOpsUndoData lightReaders;
  if (!fFileWritten) {
    DravoLogMessage("Warning", "No undo file was written; the deleted actor is not read back.");
  } else {
    DEUndoRestore<int64_t> flags(gIOFlags, 33);
    // The physics block of the file updates the simulation the actor took
    // part in instead of making a second one (as a figure's undo read does).
    DEUndoRestore<int64_t> flags2(gIOFlags2, gIOFlags2 | 0x100);
    DEUndoRestore<long> start(gIOStartFrame), end(gIOEndFrame);
    DEMovie* movie = fScene->fMovie;
    const int frame = movie ? static_cast<int>(movie->GetCurrentFrame()) : 0;
    if (movie) {
      gIOStartFrame = 0;
      gIOEndFrame = movie->GetNumbFrames() - 1;
      movie->SetCurrentFrame(0, false, false, true);
    }
    DEFigure* savedFigure = fScene->CurrentFigure();
    int64_t readFlags = 0x80000000LL;
    if (DEFigure* figure = FindActorsFigure()) {
      DEScene::SetCurrentFigure(figure);
      readFlags = 0x88000000LL;
    }
    places.Remember(fScene);
    {
      DEOwnCurvesScope ownCurves(fScene->AnimationLayerManager());
      // The undo file lies in the temporary folder; the meshes it names
      // beside the scene are read from the scene's folder, as they were.
      DEKeepSceneFolderForGeometry sceneFolder;
      if (fObjectID == DESceneObject::kLight) {
        // The light set replaces every light of the scene, and a light's
        // part in a physics simulation goes with it: the lights that stay
        // take theirs back from copies, found again by their names.
        for (long i = 0; i < fScene->NumLights(); ++i)
          if (DELight* light = fScene->GetLight(i)) {
            otherLights.emplace_back(light->InternalName().c_str(), std::vector<ParticipantPlace>());
            AppendParticipantPlaces(light, otherLights.back().second);
          }
        RememberLinksToLights(fScene, underLights, aimedAtLights, constrainedToLights);
        lightReaders.Remember(fScene, [this](DEActor3D* a) { return IsLightSetActor(fScene, a); });
        // The set takes the place of every light of the scene: a file that
        // does not hold the deleted light (damaged since it was written)
        // would take the lights that stayed with it.
        if (LightSetHoldsLight(fFilePath, fTag.fName.c_str()))
          read = ReadLightSet(fScene, fFilePath.c_str(), nullptr, true, 1) != 0;
        else
          DravoLogMessage("Warning", ("The undo file " + fFilePath +
                                      " does not hold the deleted light; the lights are left as they are.")
                                         .c_str());
      } else {
        gIOFlags |= readFlags;
        read = fScene->ReadScript(fFilePath.c_str(), 0, nullptr, 0, 0, 1) == 0;
      }
    }
    DEScene::SetCurrentFigure(savedFigure);
    if (movie) movie->SetCurrentFrame(static_cast<float>(frame), false, false, true);
  }
  if (read) {
    fOpNames.Restore();
    RestoreLinksToLights(fScene, underLights, aimedAtLights, constrainedToLights);
    lightReaders.Restore();
    places.Restore();
    if (DEActor3D* actor = FindReadBackActor()) {
      if (actor->IsA(DESceneObject::kPropKind)) {
        static_cast<DEProp*>(actor)->SetSmartProp(fWasSmartProp);
        // The file marks the prop as keeping its own materials; one that
        // showed its figure's (or none of its own) does so again.
        actor->SetFlag(DEActor3D::kFlagOwnMaterials, fOwnedMaterials);
        KeepOwnMaterialsNamed(actor, fOwnMaterialNames);
      }
      fScene->SelectActor(actor, true, false);
      DEActor3D* parent = fScene->FindSceneObjectFromNameTag(&fParentTag);
      if (parent && parent != actor && !parent->IsDescendentOf(actor)) {
        // A prop a figure had taken in (hair on its head) rejoins that
        // figure; the read leaves it among the scene's actors.
        DEFigure* figure = FindActorsFigure();
        const bool rejoin = figure && actor->Figure() != figure && parent->Figure() == figure;
        if (actor->Parent() != parent || rejoin)
          actor->SetParentByActor(parent, false, false, rejoin, nullptr, false, false, false, -1);
      }
      RestoreHandleLinks(actor);
      RestorePointAtUsers(actor);
      // The other lights first: their places were taken with this light
      // gone, its own with it still there.
      for (const auto& [name, list] : otherLights)
        if (DEActor3D* light = fScene->GetNonFigureActorByInternalName(name.c_str()))
          if (light != actor && light->IsA(DESceneObject::kLight)) RestoreParticipantPlaces(light, list);
      RestoreParticipantPlaces(actor);
      RestoreFittingLinks(actor);
      RestoreClothLinks(actor);
      RestoreChainRoles(actor);
      RestoreGluedPoints(actor);
      fSeams.Restore(actor);
      RestorePhysicsConstraints();
      if (IsDeformerWithHelpers(actor))
        fHelpers.Restore(fScene, actor, fParentChild, fSceneActor, fFigureActor);
      else
        RestoreActorIndices(actor, fParentChild, fSceneActor, fFigureActor);
      RestoreKeptChildren(actor);
      if (actor->IsA(DESceneObject::kCamera)) {
        auto* camera = static_cast<DECamera*>(actor);
        for (int slot : fCameraSlots)
          if (slot >= 0 && slot < DEScene::kNumStandardCams) fScene->fStandardCams[slot] = camera;
        if (fWasCurrentCamera) fScene->SetCurrentCamera(camera, false);
      }
      if (actor->IsA(DESceneObject::kLight) && !fShadowCamera.fTag.fName.IsEmpty())
        if (DEActor3D* shadow = fScene->FindSceneObjectFromNameTag(&fShadowCamera.fTag))
          RestoreActorIndices(shadow, fShadowCamera.fParentChild, fShadowCamera.fSceneActor,
                              fShadowCamera.fFigureActor);
    }
  }
  RestoreChildren();
  if (fDeformerRecord && !fDeformerRecord->FindActor()) fDeformerRecord->RestoreDeletedActor();
  RestoreConstrainedParms();
  fReadingOps.Restore();
  RestoreZoneUsers();
  RestoreFigureSkinWeights();
  AddPalettes();
  fScene->NotifyHandler(1119, nullptr);
  fScene->NotifyHandler(1072, nullptr);
}

DEActor3D* DEActorDeletionUndoData::FindReadBackActor() const {
  if (DEActor3D* actor = FindActor()) return actor;
  // A prop a figure had taken in (hair on its head) is read back among the
  // scene's actors, outside the figure its tag names: the latest of its name.
  if (!FindActorsFigure() || fObjectID == DESceneObject::kLight) return nullptr;
  for (long i = fScene->NumActors() - 1; i >= 0; --i)
    if (DEActor3D* a = fScene->ActorAt(i))
      if (!a->Figure() && strcmp(a->GetInternalName(), fTag.fName.c_str()) == 0) return a;
  return nullptr;
}

void DEActorDeletionUndoData::RestoreChildren() {
  for (long i = 0; i < fChildren.GetCount(); ++i)
    if (fChildren[i]) fChildren[i]->RestoreDeletedActor();
  for (long i = 0; i < fFigures.GetCount(); ++i)
    if (fFigures[i]) fFigures[i]->RestoreDeletedFigure();
}

void DEActorDeletionUndoData::RestoreConstrainedParms() {
  for (long i = 0; i < fConstraints.GetCount(); ++i)
    if (fConstraints[i]) fConstraints[i]->AddConstraint();
}

void DEActorDeletionUndoData::RestoreMagnetDeformerInfo(DEDeformerProp*) { fHelpers.Restore(fScene); }

void DEActorDeletionUndoData::RestoreFigureSkinWeights() {
  if (!fHasSkinWeights) return;
  if (DEFigure* figure = FindActorsFigure()) figure->SetSimpleSkinWeights(fSkinWeights.Get(figure));
}
