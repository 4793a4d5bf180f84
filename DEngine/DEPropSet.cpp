// Prop set files: one prop (or a marked set of actors) with its geometry,
// the deformers and zones that act on it, the weight maps they need and a
// document block that adds the actors to the scene that reads the file.

#include "DEPropSet.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BError.h"
#include "BFile.h"
#include "BFileNameUtils.h"
#include "BPath.h"
#include "BVoidPtrArray.h"
#include "DEBulletSimulation.h"
#include "DEBulletSimulationManager.h"
#include "DEDeformerProp.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMorphReaderManager.h"
#include "DEParm.h"
#include "DEProp.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DESceneWriter.h"
#include "DEWeightMap.h"

namespace {

constexpr unsigned kPropZip = 0x7072325A;   // "pr2Z"
constexpr unsigned kHairText = 0x68693254;  // "hi2T"
constexpr unsigned kHairZip = 0x6869325A;   // "hi2Z"
constexpr unsigned kCreator = 0x44563341;   // "DV3A"

void Include(DEActor3D* actor, bool include) {
  if (actor) actor->IncludeInSelection(include);
}

void IncludeDeformer(DEDeformerProp* deformer, bool include) {
  if (!deformer) return;
  Include(deformer, include);
  for (DEZoneProp* zone : deformer->Zones()) Include(zone, include);
  Include(deformer->Base(), include);
}

bool IsHelperKind(DEActor3D* a) {
  return a->IsA(DESceneObject::kDeformerPropKind) || a->IsA(DESceneObject::kBaseProp) ||
         a->IsA(DESceneObject::kZonePropKind);
}

bool PlainName(const char* text) { return DEPlainFileName(text); }

struct PropSetWrite {
  DEProp* prop = nullptr;
  bool markedSelection = false;
  std::string path;
  std::vector<DEActor3D*> all;  // the scene's actors, in list order
};

int Position(DEActor3D* parent, DEActor3D* child) {
  if (!parent) return -1;
  BDynamicArray<DEActor3D*>& kids = parent->Children();
  for (long i = 0; i < kids.GetCount(); ++i)
    if (kids.GetAt(static_cast<int>(i)) == child) return static_cast<int>(i);
  return -1;
}

bool WriteSet(BFile* file, void* data) {
  PropSetWrite& w = *static_cast<PropSetWrite*>(data);
  DEScene* scene = w.prop->Scene();
  if (!file->printf("{\n\n") || varnikDocCmd_writeVersionBlock(file) != 0) return false;
  gIOFlags |= kIOSelectedOnly;
  if (!w.markedSelection) {
    if (scene) {
      scene->MarkAllParmsIncludedInSelection(true);
      scene->MarkAllActorsIncludedInSelection(false);
    }
    w.prop->IncludeInSelection(true);
  }
  // Deformers that act on an included actor come along, with their zones
  // and base props.
  for (DEActor3D* a : w.all)
    if (a->InSelection()) IncludeAttachedDeformers(a, true);
  BArray<DEActor3D*> set(8, 4);
  for (DEActor3D* a : w.all) {
    if (!a->InSelection()) continue;
    set.Append(a);
    a->SetFlag(DEActor3D::kFlagOwnMaterials, true);
    DEProp* p = dynamic_cast<DEProp*>(a);
    if (p && ((a->IsA(DESceneObject::kPropKind) && a->Parent() && a->Parent()->InSelection()) || IsHelperKind(a)))
      p->SetSmartProp(true);
  }
  // The morph-data file beside the set. Channel writers mark morphs as
  // stored there only once the file was written.
  const bool builtinBefore = DEMorphWriter::msForceAllMorphsBuiltin;
  std::string morphReference;
  if (!DEMorphWriter::msSaveFigForUndo && !DEMorphWriter::msForceAllMorphsText) {
    std::filesystem::path dmd(w.path);
    dmd.replace_extension(".dmd");
    DEMorphWriter writer;
    const std::string absolute = std::filesystem::absolute(dmd).string();
    const long written =
        w.markedSelection ? writer.SaveFile(set, absolute.c_str()) : writer.SaveFile(w.prop, absolute.c_str());
    if (written > 0) {
      DEMorphWriter::msForceAllMorphsBuiltin = true;
      morphReference = BPath(absolute.c_str(), BPath::kPosixPath).GetMacPath();
    }
  }
  for (DEActor3D* a : w.all) {
    if (!a->InSelection()) continue;
    if (!morphReference.empty()) a->AddAttribute(("_morphDmdFile" + morphReference).c_str());
    actorDoWriteGeomBlock(a, file);
  }
  // Weight maps of actors outside the set that an included zone needs.
  for (DEActor3D* a : w.all) {
    if (!a->InSelection() || !a->IsA(DESceneObject::kZonePropKind)) continue;
    DEZoneProp* zone = dynamic_cast<DEZoneProp*>(a);
    if (!zone || !zone->UsesWeightMap()) continue;
    std::unique_ptr<std::vector<DEActor3D*>> targets(zone->MakeTargetActorList());
    if (!targets) continue;
    for (DEActor3D* t : *targets) {
      if (!t || t->InSelection()) continue;
      if (DEWeightMap* map = t->GetWeightMapByName(zone->WeightMapName().c_str())) map->WriteBlock(file, t);
    }
  }
  DEActor3D* universe = scene ? scene->GetActorByInternalName("UNIVERSE") : nullptr;
  for (DEActor3D* a : w.all) {
    if (!a->InSelection()) continue;
    DEActor3D* parent = a->Parent();
    const int at = Position(parent, a);
    DEProp* p = dynamic_cast<DEProp*>(a);
    const bool smart = p && p->IsSmartProp();
    const bool moved = !smart && !IsHelperKind(a) && parent != universe;
    if (moved) a->SetParentByActor(universe, false, false, false, nullptr, false, false, false, -1);
    actorDoWrite(a, file);
    if (moved) {
      if (parent && at >= 0)
        a->SetParentByActor(parent, false, false, false, nullptr, false, false, true, at);
      else
        a->SetParentByActor(parent, false, false, false, nullptr, false, false, false, -1);
    }
  }
  DEMorphWriter::msForceAllMorphsBuiltin = builtinBefore;
  if (gSaveDiskProblem) return false;
  // The growth groups of the set's hair props and of the props hair grows
  // on go with them: read back (as by an undo of a deletion) a hair prop
  // would lose its widths and shaping, a base prop the hair on it.
  WriteSelectedHairGrowthGroups(file, scene);
  if (gSaveDiskProblem) return false;
  file->printf("doc\n");
  file->printf("\t{\n");
  for (DEActor3D* a : w.all) {
    if (!a->InSelection()) continue;
    const int kind = static_cast<int>(a->ObjectID());
    if (kind >= 185 && kind <= 188) continue;
    file->printf("\taddActor %s\n", DEWriteSafeText(a->GetInternalName()).c_str());
  }
  file->printf("\t}\n");
  // The current simulation once, with the items of the set's actors only.
  DEBulletSimulationManager* physics =
      DEScene::msCurrentScene ? DEScene::msCurrentScene->BulletSimulationManager() : nullptr;
  if (DEBulletSimulation* sim = physics ? physics->CurSimulation() : nullptr)
    for (DEActor3D* a : w.all)
      if (a->InSelection() && sim->FindParticipantByActor(a)) {
        if (!sim->WriteBlock(file, true)) return false;
        break;
      }
  if ((gIOFlags2 & 0xA00) && DEScene::msCurrentScene) {
    BDynamicArray<DEActor3D*> included;
    for (DEActor3D* a : w.all)
      if (a->InSelection()) included.Append(a);
    if (gIOFlags2 & 0x200) DEScene::msCurrentScene->WriteCustomDialPaletteBlock(file, &included);
    if (gIOFlags2 & 0x800) DEScene::msCurrentScene->WriteGraphPaletteBlock(file, &included);
  }
  return file->printf("}\n");
}

}  // namespace

bool DEPlainFileName(const char* text) {
  if (!text || !*text) return false;
  if (strcmp(text, ".") == 0 || strcmp(text, "..") == 0) return false;
  return !strpbrk(text, "/\\:");
}

void IncludeAttachedDeformers(DEActor3D* actor, bool include) {
  if (!actor) return;
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* parm = actor->Parms().GetAt(static_cast<int>(i));
    if (!parm || !parm->IsA(static_cast<DESceneObject::ID>(91))) continue;
    if (DEDeformerPropParm* channel = dynamic_cast<DEDeformerPropParm*>(parm)) IncludeDeformer(channel->Deformer(), include);
  }
  if (actor->IsA(DESceneObject::kDeformerPropKind))
    if (DEDeformerProp* self = dynamic_cast<DEDeformerProp*>(actor)) {
      for (DEZoneProp* zone : self->Zones()) Include(zone, include);
      Include(self->Base(), include);
    }
}

bool DEProp::WritePropSet(const char* name, const char* subfolder, const char* folder, unsigned fileType,
                          bool markedSelection, bool nameIsPath, bool setIOFlags) {
  if (!markedSelection && !IsA(kPropKind)) return false;
  SetSmartProp(false);
  const bool hair = fileType == kHairText || fileType == kHairZip;
  DEScene* scene = Scene();
  if (!markedSelection) {
    if (IsHelperKind(this) || IsA(kHairProp)) {
      SetSmartProp(true);
    } else if (!hair && Parent() && strcmp(Parent()->GetInternalName(), "UNIVERSE") != 0) {
      int answer;
      if (scene && !scene->SetSaveAsSmartPropAsk(false)) {
        answer = scene->SetSaveAsSmartPropResponse(0);
        scene->SetSaveAsSmartPropResponse(answer);
      } else {
        if (scene) scene->SetSaveAsSmartPropAsk(true);
        answer = BError::Show(BError::kWarning, 138, 3014, 4);
        if (scene) scene->SetSaveAsSmartPropResponse(answer);
      }
      SetSmartProp(answer == 1);
    }
  }
  gSaveDiskProblem = 0;
  // The target path, every part of it a plain name where it is put
  // together here.
  std::string path;
  if (nameIsPath) {
    path = name ? name : "";
  } else {
    if (!PlainName(name) || (subfolder && !PlainName(subfolder)) || !folder) return false;
    std::filesystem::path joined(folder);
    if (subfolder) joined /= subfolder;
    joined /= name;
    path = joined.string();
  }
  if (path.empty()) return false;
  const char* extension = fileType == kPropZip ? "prz" : fileType == kHairText ? "hi2" : fileType == kHairZip ? "hiz" : "pr2";
  path = ForceExtensionBString(BString(path.c_str()), extension).c_str();
  if (setIOFlags) gIOFlags = 49;
  PropSetWrite w;
  w.prop = this;
  w.markedSelection = markedSelection;
  w.path = path;
  if (scene) {
    std::unique_ptr<BDynamicArray<DEActor3D*>> list(scene->CreateAllActorList());
    if (list)
      for (long i = 0; i < list->GetCount(); ++i)
        if (DEActor3D* a = list->GetAt(static_cast<int>(i))) w.all.push_back(a);
  } else {
    w.all.push_back(this);
  }
  const bool compress = fileType == kPropZip || fileType == kHairZip;
  std::string error;
  const bool ok = DESaveFileAtomically(path.c_str(), compress, WriteSet, &w, &error);
  gIOFlags = 33;
  if (!ok) return false;
  // The other compression's twin of the new file is out of date now.
  DeleteExistingVersions(path.c_str());
  BPath(path.c_str(), BPath::kPosixPath).SetMacTypeAndCreator(fileType, kCreator);
  return true;
}
