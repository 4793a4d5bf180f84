// Undo of figure deletion through undo files.
#include "DEFigureDeletionUndoData.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEActorDeletionHelpers.h"
#include "DEActorUndoData.h"
#include "DEClothSimulatorManager.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEMiscParms.h"
#include "DEParser.h"
#include "DEPathPropManager.h"
#include "DEReparentActorUndoData.h"
#include "DEScene.h"
#include "DEDeformerProp.h"
#include "DESceneReader.h"
#include "DEUniverse.h"

void DeleteAttachedFigures(DEScene* scene, DEFigure* figure) {
  if (!scene || !figure) return;
  // From the last figure back: each deletion shortens the list behind the
  // walk only. A deletion may take further figures along, so the index is
  // kept within the list.
  for (long i = scene->NumFigures() - 1; i >= 0; --i) {
    if (i >= scene->NumFigures()) continue;
    DEFigure* other = scene->FigureAt(i);
    if (!other || other == figure || !other->IsAttachedTo(figure)) continue;
    scene->SelectFigure(other, false);
    scene->DeleteFigure(1, 0, 1);
  }
}

DEFigureDeletionUndoData::DEFigureDeletionUndoData()
    : DEPaletteUndoData(DEScene::msCurrentScene),
      fReparent(nullptr),
      fAttached(8, 4),
      fConformees(8, 4),
      fConstraints(8, 4),
      fFileWritten(false),
      fResFileID(-1),
      fFigureIndex(-1) {
  Init();
}

DEFigureDeletionUndoData::DEFigureDeletionUndoData(DEFigure* figure) : DEFigureDeletionUndoData() {
  SetFromFigure(figure);
}

DEFigureDeletionUndoData::~DEFigureDeletionUndoData() {
  Init();
  EmptyConstraintParmInfoList();
  RemoveFile();
}

void DEFigureDeletionUndoData::RemoveFile() {
  if (!fFilePath.empty()) unlink(fFilePath.c_str());
  fFilePath.clear();
  fFileWritten = false;
}

void DEFigureDeletionUndoData::Init() {
  fScene = nullptr;
  fTag.Empty();
  RemoveFile();
  fResFileName = "";
  fResFileID = -1;
  fFigureIndex = -1;
  EmptyAttachedDeletionUndoDataList();
  EmptyConformeeUndoDataList();
  EmptyAttachedPropList();
  delete fReparent;
  fReparent = nullptr;
}

void DEFigureDeletionUndoData::EmptyAttachedPropList() { fAttachedProps.clear(); }

void DEFigureDeletionUndoData::RememberAttachedProps(DEFigure* figure) {
  EmptyAttachedPropList();
  BDynamicArray<DEActor3D*>* actors = fScene && figure ? fScene->ActorList() : nullptr;
  for (long i = 0; actors && i < actors->GetCount(); ++i) {
    DEActor3D* actor = actors->GetAt(static_cast<int>(i));
    DEActor3D* parent = actor ? actor->Parent() : nullptr;
    if (!parent || actor->Figure() == figure || parent->Figure() != figure) continue;
    AttachedProp entry;
    fScene->FillOutSceneObjectNameTag(&entry.fProp, actor);
    fScene->FillOutSceneObjectNameTag(&entry.fParent, parent);
    entry.fChildIndex = parent->Children().FindIndex(actor);
    fAttachedProps.push_back(entry);
  }
}

void DEFigureDeletionUndoData::RememberAttachedRoots(DEFigure* figure, bool withAttached) {
  for (long i = 0; fScene && figure && i < fScene->NumFigures(); ++i) {
    DEFigure* other = fScene->FigureAt(i);
    DEActor3D* root = other && other != figure ? other->RootActor() : nullptr;
    DEActor3D* parent = root ? root->Parent() : nullptr;
    if (!parent || parent->Figure() != figure || (withAttached && other->IsAttachedTo(figure))) continue;
    AttachedProp entry;
    fScene->FillOutSceneObjectNameTag(&entry.fProp, root);
    fScene->FillOutSceneObjectNameTag(&entry.fParent, parent);
    entry.fChildIndex = parent->Children().FindIndex(root);
    entry.fValues.reset(new DEActorUndoData(root, false, false));
    fAttachedProps.push_back(entry);
  }
}

void DEFigureDeletionUndoData::RestoreAttachedProps() {
  for (AttachedProp& entry : fAttachedProps) {
    DEActor3D* prop = fScene->FindSceneObjectFromNameTag(&entry.fProp);
    DEActor3D* parent = fScene->FindSceneObjectFromNameTag(&entry.fParent);
    // The prop kept its local transform while it had no parent; it stays a
    // scene prop, not a part of the figure. Another figure's root stays in
    // its own figure and takes back its own values.
    if (!HangActorBackUnder(prop, parent, static_cast<unsigned long>(entry.fChildIndex))) continue;
    if (entry.fValues) entry.fValues->SwapValues();
  }
}

template <class Deleted>
void DEFigureDeletionUndoData::RememberDeformerTargets(Deleted deleted) {
  fDeformerTargets.clear();
  BDynamicArray<DEActor3D*>* actors = fScene ? fScene->ActorList() : nullptr;
  for (long i = 0; actors && i < actors->GetCount(); ++i) {
    auto* deformer = dynamic_cast<DEDeformerProp*>(actors->GetAt(static_cast<int>(i)));
    if (!deformer || deleted(deformer)) continue;
    for (DEDeformerPropParm* c : deformer->Channels())
      if (c && c->Actor() && deleted(c->Actor())) {
        DEActorNameTag tag;
        fScene->FillOutSceneObjectNameTag(&tag, deformer);
        fDeformerTargets.push_back(tag);
        break;
      }
  }
}

void DEFigureDeletionUndoData::RestoreDeformerTargets(const std::vector<DEFigure*>& read) {
  std::vector<DEDeformerProp*> deformers;
  for (DEActorNameTag& tag : fDeformerTargets)
    if (auto* d = dynamic_cast<DEDeformerProp*>(fScene->FindSceneObjectFromNameTag(&tag))) deformers.push_back(d);
  if (deformers.empty()) return;
  for (DEFigure* owner : read)
    for (long i = 0; owner && i < owner->NumActors(); ++i) {
      DEActor3D* part = owner->ActorAt(i);
      // The part's own channel, read with its keys, is bound again to the
      // deformer it is named after.
      for (long k = 0; part && k < part->NumParms(); ++k) {
        auto* c = dynamic_cast<DEDeformerPropParm*>(part->Parms().GetAt(static_cast<int>(k)));
        if (!c || c->Deformer()) continue;
        for (DEDeformerProp* d : deformers)
          if (strcmp(c->GetInternalName(), d->GetInternalName()) == 0 && !d->ParmForAttachedToActor(part)) {
            c->SetDeformer(d);
            d->LinkZonesToParm(c, false);
            part->AddDependent(d);
            break;
          }
      }
    }
}

void DEFigureDeletionUndoData::EmptyAttachedDeletionUndoDataList() {
  for (long i = 0; i < fAttached.GetCount(); ++i) delete fAttached[i];
  fAttached.fCount = 0;
}

void DEFigureDeletionUndoData::EmptyConformeeUndoDataList() {
  for (long i = 0; i < fConformees.GetCount(); ++i) delete fConformees[i];
  fConformees.fCount = 0;
}

void DEFigureDeletionUndoData::EmptyConstraintParmInfoList() {
  for (long i = 0; i < fConstraints.GetCount(); ++i) delete fConstraints[i];
  fConstraints.fCount = 0;
}

void DEFigureDeletionUndoData::SetFromFigure(DEFigure* figure) {
  fScene = nullptr;
  if (!figure) return;
  fScene = figure->Scene();
  if (fScene) fScene->FillOutSceneObjectNameTag(&fTag, figure);
}

DEFigure* DEFigureDeletionUndoData::FindFigure() const {
  return fScene ? fScene->FindSceneObjectFromNameTag(const_cast<DEFigureNameTag*>(&fTag)) : nullptr;
}

bool DEFigureDeletionUndoData::Remembers(DEFigure* figure) const {
  if (!figure) return false;
  for (long i = 0; i < fAttached.GetCount(); ++i) {
    const DEFigureDeletionUndoData* r = fAttached[i];
    if (r && (r->FindFigure() == figure || r->Remembers(figure))) return true;
  }
  return false;
}

void DEFigureDeletionUndoData::RememberResFileInfo() {
  DEFigure* figure = FindFigure();
  if (!figure) return;
  fResFileName = figure->ResFileName();
  fResFileID = figure->ResFileID();
}

void DEFigureDeletionUndoData::RememberConforming(bool withAttached) {
  DEFigure* figure = FindFigure();
  if (!figure) return;
  // Named anew each time, so that a record remembered again after the
  // figure stopped conforming does not make it conform to its old target.
  fScene->FillOutSceneObjectNameTag(&fConformTargetTag, figure->ConformingTarget());
  EmptyAttachedDeletionUndoDataList();
  EmptyConformeeUndoDataList();
  for (long i = 0; i < fScene->NumFigures(); ++i) {
    DEFigure* other = fScene->FigureAt(i);
    if (!other || other == figure) continue;
    // A figure attached by two routes (to this figure and to a figure
    // attached to it) is remembered once, else it would be read back twice.
    if (withAttached && other->IsAttachedTo(figure) && !Remembers(other)) {
      auto* record = new DEFigureDeletionUndoData(other);
      record->RememberFigure(true);
      // Figures remembered earlier here that the new record also holds
      // leave this list.
      for (long j = fAttached.GetCount() - 1; j >= 0; --j)
        if (fAttached[j] && record->Remembers(fAttached[j]->FindFigure())) {
          delete fAttached[j];
          fAttached.Remove(j);
        }
      fAttached.Append(record);
    }
    if (other->ConformingTarget() == figure) fConformees.Append(new DEFigureUndoData(other));
  }
}

void DEFigureDeletionUndoData::RememberConstrainedParms() {
  EmptyConstraintParmInfoList();
  DEFigure* figure = FindFigure();
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* actor = figure->ActorAt(i);
    AppendOwnConstraints(actor, figure, fConstraints);
    const BDependentProvider::List* dependents = actor ? actor->Dependents() : nullptr;
    if (!dependents) continue;
    for (long d = 0; d < dependents->GetCount(); ++d)
      if (auto* parm = dynamic_cast<DEConstraintParm*>(dependents->GetAt(static_cast<int>(d))))
        fConstraints.Append(new DEConstraintParmInfo(parm));
  }
}

void DEFigureDeletionUndoData::BuildRememberedFilePath() {
  // A path of an earlier remember is written anew.
  RemoveFile();
  fFilePath = UndoCacheFilePath(this, FileExtension(BFile::CompressOutputFiles()));
}

void DEFigureDeletionUndoData::RememberFigure(bool withAttached) {
  DEFigure* figure = FindFigure();
  if (!figure) return;
  fName = figure->Name();
  fInternalName = figure->InternalName();
  RememberResFileInfo();
  RememberConforming(withAttached);
  RememberConstrainedParms();
  // The figure goes, and with its attached figures those as well.
  const auto deleted = [figure, withAttached](DEActor3D* a) {
    DEFigure* owner = a->Figure();
    return owner && (owner == figure || (withAttached && owner->IsAttachedTo(figure)));
  };
  fReadingOps.Remember(fScene, deleted);
  RememberDeformerTargets(deleted);
  {
    std::vector<DEActor3D*> parts;
    for (long i = 0; i < figure->NumActors(); ++i)
      if (DEActor3D* a = figure->ActorAt(i)) parts.push_back(a);
    fOpNames.Remember(fScene, parts);
  }
  RememberRootPlace(figure->RootActor());
  RememberAttachedProps(figure);
  RememberAttachedRoots(figure, withAttached);
  fClothLinks = fScene && fScene->fClothSimManager ? fScene->fClothSimManager->LinksOfFigure(figure)
                                                   : std::vector<DEClothActorLink>();
  fSeams.Remember(fScene, nullptr, [figure](DEActor3D* a) { return a->Figure() == figure; });
  BuildRememberedFilePath();
  if (BDynamicArray<DEFigure*>* figures = fScene->FigureList()) fFigureIndex = figures->FindIndex(figure);
  {
    DEUndoWriteSettings settings(fScene);
    fFileWritten = !fFilePath.empty() && figure->WriteCharacterSet(fFilePath.c_str(), nullptr, false, true, false, false);
  }
  if (!fFileWritten)
    DravoLogMessage("Warning",
                    ("The undo file " + fFilePath + " could not be written; the deletion cannot be undone.").c_str());
  RememberFigurePalettes(figure);
}

void DEFigureDeletionUndoData::DeleteFigure(bool withAttached) {
  DEFigure* figure = FindFigure();
  if (!figure) return;
  if (withAttached) DeleteAttachedFigures(fScene, figure);
  RemovePalettes();
  const int entry = dePathPropManager.Get(figure);
  if (DEActorPaths* paths = entry >= 0 ? dePathPropManager.Get(entry) : nullptr)
    dePathPropManager.RemoveActor(dePathPropManager.Get(paths->actor));
  fScene->SelectFigure(figure, false);
  fScene->DeleteFigure(1, 0, 1);
}

void DEFigureDeletionUndoData::RestoreDeletedFigure() {
  if (!fScene) return;
  DEScene* scene = fScene;
  scene->NotifyHandler(1117, nullptr);
  DEFigure* figure = nullptr;
  if (!fFileWritten) {
    DravoLogMessage("Warning", "No undo file was written; the deleted figure is not read back.");
  } else {
    DEUndoRestore<int64_t> flags(gIOFlags, 32), flags2(gIOFlags2, 256);
    // The figure's geometry file was taken when the figure was read; it is
    // taken again for this read although it may lie outside the folders a
    // read trusts.
    DEScopedTrustedFile geometry(fResFileName.c_str());
    bool read = false;
    std::vector<DEFigure*> before, readFigures;
    for (long i = 0; i < scene->NumFigures(); ++i) before.push_back(scene->FigureAt(i));
    {
      DEOwnCurvesScope ownCurves(scene->AnimationLayerManager());
      // The undo file lies in the temporary folder; the meshes its props
      // name beside the scene are read from the scene's folder, as they were.
      DEKeepSceneFolderForGeometry sceneFolder;
      read = scene->ReadScript(fFilePath.c_str(), 0, nullptr, 0, 0, 1) == 0;
    }
    for (long i = 0; read && i < scene->NumFigures(); ++i)
      if (std::find(before.begin(), before.end(), scene->FigureAt(i)) == before.end())
        readFigures.push_back(scene->FigureAt(i));
    // Only a figure the read brought in is the one restored: a file that
    // holds none would otherwise hand the figure last in the list, another
    // figure of the scene, the deleted one's names and number.
    if (!readFigures.empty()) {
      figure = readFigures.back();
    } else if (read) {
      DravoLogMessage("Warning",
                      ("The undo file " + fFilePath + " holds no figure; the deleted figure is not read back.").c_str());
    }
    if (figure) {
      // Names come back whole.
      figure->SetName(fName.c_str(), false);
      figure->SetInternalName(fInternalName.c_str(), false);
      figure->SetFigureNumber(fTag.fFigureID);
      validateFigureActorNames(figure);
      fScene = figure->Scene();
      fScene->FillOutSceneObjectNameTag(&fTag, figure);
      RestoreResFileInfo();
      BDynamicArray<DEFigure*>* figures = fScene->FigureList();
      if (figures && fFigureIndex > 0 && fFigureIndex <= figures->GetCount())
        figures->MoveToNth(figure, static_cast<int>(fFigureIndex));
      // The root goes back to its place first: the attached figures read
      // next are placed among the same children and must not find the
      // figure's root still at the end where the read left it.
      if (fReparent) {
        fReparent->Reparent();
        // The record keeps naming the parent and place the root came back
        // to, so that a later restore from the same record (redo, then undo
        // again) puts it there again rather than where the read left it.
        if (DEActor3D* root = fReparent->FindActor()) RememberRootPlace(root);
      }
      RestoreConforming();
      RestoreAttachedProps();
      fSeams.Restore(nullptr);
      RestoreConstrainedParms();
      if (fScene->fClothSimManager) fScene->fClothSimManager->RelinkFigure(figure, fClothLinks);
      fOpNames.Restore();
      fReadingOps.Restore();
      RestoreDeformerTargets(readFigures);
      AddPalettes();
      scene->SelectFigure(figure, true);
    }
  }
  scene->NotifyHandler(1119, nullptr);
}

void DEFigureDeletionUndoData::RememberRootPlace(DEActor3D* root) {
  delete fReparent;
  fReparent = nullptr;
  if (!root) return;
  // The root goes back to its place among its parent's children, not to the
  // end, so the order of the parent's children survives the undo.
  const long childIndex = root->Parent() ? root->Parent()->Children().FindIndex(root) - 1 : -1;
  fReparent = new DEReparentActorUndoData(root, root->Parent(), childIndex, false, nullptr);
  fReparent->SetAdjustTransform(false);
}

void DEFigureDeletionUndoData::RestoreResFileInfo() {
  DEFigure* figure = FindFigure();
  if (!figure) return;
  if (fResFileID == -1 && fResFileName.IsEmpty()) return;
  figure->SetResFileName(fResFileName.c_str());
  figure->SetResFileID(fResFileID);
}

void DEFigureDeletionUndoData::RestoreConforming() {
  if (!fScene) return;
  for (long i = 0; i < fAttached.GetCount(); ++i)
    if (fAttached[i]) fAttached[i]->RestoreDeletedFigure();
  DEFigure* figure = FindFigure();
  if (!figure) return;
  if (DEFigure* target = fScene->FindSceneObjectFromNameTag(&fConformTargetTag))
    if (target != figure) {
      // Conforming again resets the figure's channels; they keep the values
      // the file gave back, as the conformees' records do below.
      DEFigureUndoData values(figure);
      figure->SetFigureToConformTo(target, false);
      values.SwapValues();
    }
  for (long i = 0; i < fConformees.GetCount(); ++i) {
    DEFigureUndoData* record = fConformees[i];
    DEFigure* conformee = record ? record->FindFigure() : nullptr;
    if (!conformee || conformee == figure) continue;
    conformee->SetFigureToConformTo(figure, false);
    record->SwapValues();
  }
}

void DEFigureDeletionUndoData::RestoreConstrainedParms() {
  for (long i = 0; i < fConstraints.GetCount(); ++i)
    if (fConstraints[i]) fConstraints[i]->AddConstraint();
}
