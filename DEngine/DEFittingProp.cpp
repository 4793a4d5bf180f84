/*
 * Makes the scene objects a fitting session works with and decides which of them a viewport draws.
 * A handle is bound to its choreo set, loads its mesh and then takes its placement from the set
 * whenever its local matrix is calculated. Working props are baked copies: the original is posed
 * if asked, its deformed mesh is taken, its state is put back, and the mesh becomes a new prop
 * whose materials are matched by name. CreateWorkingProp picks the figure or the prop path and
 * puts the result in the session's source or target slot. The viewport queries start from the
 * current scene's current simulation and yield null or false without one.
 */
#include "DEFittingProp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BFile.h"
#include "DEActorUndoData.h"
#include "DEFigure.h"
#include "DEFittingSimulation.h"
#include "DEFittingSimulationManager.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMaterialFile.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MAT.h"
#include "MATAlign.h"
#include "MEMaterial.h"
#include "PB_Assert.h"

const char* const kFittingPropGeometryPath = ":Runtime:geometries:props:fittingProp.obj";

namespace {

const char* const kAssertSource = "DEngine/DEFittingProp";

// Every material of the copy that has a name of the source's gets a copy of
// it.
void CopyMaterialsByName(DEActor3D* copy, MEMaterial* const* sources, size_t count) {
  if (!copy) return;
  for (long i = 0; i < copy->NumOwnMaterials(); ++i) {
    MEMaterial* target = copy->OwnMaterial(i);
    // The first source with the same name wins, so of two sources called "Skin" the second is not
    // read. The comparison is case-sensitive, and a target without a match keeps what it has.
    for (size_t s = 0; target && s < count; ++s)
      if (sources[s] && strcmp(sources[s]->InternalName().c_str(), target->InternalName().c_str()) == 0) {
        copyMaterial(sources[s], target);
        break;
      }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Handle prop

void DEFittingProp::IFittingProp() {
  IProp();
  // Set after IProp, so that these two values stand whatever the base initialisation does with the
  // flags.
  SetFlag(kFlagOwnMaterials, true);
  SetFlag(kFlagCastsShadows, false);
}

bool DEFittingProp::MakeTrackingGeom() { return TrackWithCopyOfGeom(); }

void DEFittingProp::BuildGeom() {
  // The old mesh goes first, so a failed read leaves the handle empty and not with outdated
  // geometry.
  SetGeom(nullptr, nullptr, false, nullptr);
  GEOM* mesh = DEReadContentGeometry(kFittingPropGeometryPath);
  if (!mesh) {
    DEShowMissingGeometryWarning(DEContentGeometryPath(kFittingPropGeometryPath).c_str());
    return;
  }
  SetGeom(mesh, nullptr, true, nullptr);
  if (!fGeom) return;
  // A vertex at 2.0 moves to 0.2. The factor goes into the vertices themselves, so this has to
  // come before the tracking copy, the bounds and the display list, which are taken from them.
  for (long i = 0; fGeom->verts && i < fGeom->numbVerts; ++i) {
    fGeom->verts[i].x *= 0.1f;
    fGeom->verts[i].y *= 0.1f;
    fGeom->verts[i].z *= 0.1f;
  }
  MakeTrackingGeom();
  SetLocalCenterOfMass(0.0f, 0.0f, 0.0f);
  CalcBounds();
  InitDList();
  SetStorageInfo(6, 0, nullptr, kFittingPropGeometryPath);
  SetEndPoint(0.0f, 0.1f, 0.0f);
  SetConformEndPoint(0.0f, 0.1f, 0.0f);
  // The prop's own materials for the mesh's names, so that there is a
  // "Preview" to colour.
  ValidateGeomMaterials();
  SetMaterial();
}

void DEFittingProp::SetMaterial() {
  if (MEMaterial* m = FindMaterial("Preview")) {
    m->fKdColor = {0.99f, 0.2f, 0.03f, 1.0f};
    m->fKsColor = {0.9f, 1.0f, 0.7f, 1.0f};
  }
}

// The placement is split in two: fLocalMat gets the turn and the position, fScaleMat the size.
// Both are reset first, so a handle without a set, a simulation or a source prop ends with two
// identity matrices.
void DEFittingProp::CalcLocalMat() {
  MAT_Identity(fLocalMat);
  MAT_Identity(fScaleMat);
  DEFittingChoreoSet* set = fChoreoSet;
  if (!set || !set->fSimulation || !set->fSimulation->fSourceProp) return;
  VERTEX up{0.0f, 1.0f, 0.0f};
  VERTEX dir{set->fDirVector[0], set->fDirVector[1], set->fDirVector[2]};
  float turn[4][4];
  MAT_Identity(turn);
  MAT_AlignVectorsPartial(&up, &dir, turn, 1.0f);
  const VERTEX at = set->InitPosForFittingProp();
  float move[4][4];
  MAT_Identity(move);
  MAT_Translate(move, at.x, at.y, at.z);
  float tmp[4][4];
  // The turn goes in before the move, so the arrow turns in place and is then carried to the
  // region's centre. tmp stands between the two steps so that no call reads and writes the same
  // matrix.
  MAT_Concat4x3(fLocalMat, turn, tmp);
  MAT_Concat4x3(tmp, move, fLocalMat);
  // A magnitude of 2 with fReverse gives -2. The same negative factor on the three axes mirrors
  // the arrow through its own origin, so it points the opposite way without a change to
  // fDirVector.
  const float s = set->fReverse ? -set->fDirMagnitude : set->fDirMagnitude;
  float scale[4][4];
  MAT_Identity(scale);
  MAT_Scale(scale, s, s, s);
  MAT_Concat4x4(fScaleMat, scale, tmp);
  MAT_Copy(tmp, fScaleMat);
}

bool DEFittingProp::DoSave(BFile* file) {
  if (!file) return false;
  // An unselected handle is skipped but counts as success, so that a save of the selection does
  // not take it for a failed write.
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  bool ok = file->printf("\nfittingProp %s\n\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  WriteActorBlock(file);
  // The print stands left of the &&, so the closing brace is attempted even when the header
  // failed. A failure of either raises gSaveDiskProblem.
  ok = file->printf("\t}\n") && ok;
  if (!ok) gSaveDiskProblem = 1;
  return ok;
}

DEActor3D* CreateFittingProp(const char* name, DEScene* scene, DEFittingChoreoSet* set, bool addToScene) {
  auto* prop = dynamic_cast<DEFittingProp*>(DEScene::CreateObject(DESceneObject::kFittingProp, scene, nullptr));
  if (!prop) return nullptr;
  // The set is bound before the mesh is built, because CalcLocalMat reads its placement from
  // there. A name of "Prefit_1" becomes "Prefit_1 1".
  prop->SetItsChoreoSet(set);
  prop->IFittingProp();
  const BString text = BString::Format("%s %s", name ? name : "", "1");
  prop->SetInternalName(text.c_str(), false, true);
  prop->BuildGeom();
  prop->SetName(text.c_str(), false, true);
  prop->ValidateGeomMaterials();
  // The set's destructor looks in the scene's actor list to choose how the handle is deleted, so
  // this step also decides the handle's end.
  if (addToScene && scene) {
    scene->AddActorToEnd(prop, true, false);
    scene->SelectActor(prop, false, false);
    scene->NotifyHandler(1094, nullptr);
  }
  return prop;
}

// The mean of the source's world-space vertices, weighted by the set's map. Two vertices at x = 1
// and x = 3 with weights 1 and 3 give (1 + 9) / 4 = 2.5. Without a simulation, a source mesh or
// the named map the result is the origin.
VERTEX DEFittingChoreoSet::InitPosForFittingProp() {
  VERTEX at{0.0f, 0.0f, 0.0f};
  DEFittingSimulation* sim = fSimulation;
  DEActor3D* source = sim ? sim->fSourceProp : nullptr;
  GEOM* g = source ? source->Geom() : nullptr;
  if (!g) return at;
  const VERTEX* p = sim->SourceWSVerts();
  DEWeightMap* map = fWeightMapName.IsEmpty() ? nullptr : source->GetWeightMapByName(fWeightMapName.c_str());
  if (!p || !map) return at;
  // The smaller of the two counts bounds the loop, since the cached array and the mesh need not be
  // of one length.
  const long n = std::min<long>(g->numbVerts, static_cast<long>(sim->fSourceWSVerts.size()));
  float sx = 0.0f, sy = 0.0f, sz = 0.0f, sum = 0.0f;
  for (long i = 0; i < n; ++i) {
    // Vertices past the end of the map weigh nothing.
    const float w = i < map->NumValues() ? map->Values()[i] : 0.0f;
    sx += w * p[i].x;
    sy += w * p[i].y;
    sz = static_cast<float>(static_cast<double>(sz) + static_cast<double>(w) * p[i].z);
    sum += w;
  }
  // Weights that sum to nothing give no centre: the handle stays at the
  // origin.
  if (sum == 0.0f || !std::isfinite(sum)) return at;
  return VERTEX{sx / sum, sy / sum, sz / sum};
}

// ---------------------------------------------------------------------------
// Working props

DEActor3D* CreatePropFromFigureGeom(DEFigure* figure, const E_CreateFigUnibodyOption& option) {
  DEScene* scene = DEScene::msCurrentScene;
  if (!figure || !scene) return nullptr;
  // The figure's pose is put back from its undo record afterwards; the IK
  // chains let go of their goals while the figure stands in its identity
  // pose.
  DEFigureUndoData pose(figure);
  // Both identity options pose the figure, and the same flag guards the restoring call below, so
  // that the two Temp calls stay paired.
  const bool identity = option != kFitCurrentPose;
  if (identity) {
    figure->TempSetNonInkyParents(0, 0, false, false, false);
    figure->SetIdentityPose(false, nullptr);
  }
  const E_CreateUnibodyGeomOption unibody =
      option == kFitIdentityPose ? eCurrentVerts : option == kFitIdentityKeepMorphs ? eMorphsAndDeformers : ePosedVerts;
  // The extra slot keeps the array from being empty for a figure without actors.
  std::vector<DEActor3D*> actors(static_cast<size_t>(figure->NumActors()) + 1, nullptr);
  int count = 0;
  // The weld below reads the parts' offsets in this mesh; the figure's own
  // combined mesh gets its offsets back afterwards.
  DEUnimeshOffsetsKeeper offsets(figure);
  GEOM* mesh = figure->CreateUnibodyGeom(true, false, true, unibody, &count, actors.data(), nullptr, false, nullptr);
  if (identity) figure->TempRestoreInkyParents(0, 0, false, false);
  // The figure is put back before the mesh is tested, so it gets its pose again even when no mesh
  // was made. The inky parents are restored first, then the pose values.
  pose.SwapValues();
  if (!mesh) return nullptr;
  // At least one entry, so that data() is a usable pointer for a mesh without vertices too.
  std::vector<long> weldMap(static_cast<size_t>(mesh->numbVerts > 0 ? mesh->numbVerts : 1));
  figure->WeldUnibodyGeom(mesh, weldMap.data(), count, actors.data());
  GEOM_DeleteUnusedVerts(mesh, true, true, nullptr);
  const BString name = BString::Format("_%s_", figure->GetName());
  DEActor3D* prop = scene->CreatePropFromGeom(mesh, name.c_str());
  if (!prop) {
    // No prop has taken the mesh over, so it is still this function's to free.
    GEOM_Free(mesh);
    return nullptr;
  }
  std::vector<MEMaterial*> materials;
  for (MEMaterial* m = figure->Materials(); m; m = m->fNext) materials.push_back(m);
  CopyMaterialsByName(prop, materials.data(), materials.size());
  return prop;
}

DEActor3D* CreatePropFromPropGeom(DEActor3D* prop, const char* name, bool setIdentity, bool keepMorphs) {
  DEScene* scene = DEScene::msCurrentScene;
  if (!prop || !scene) return nullptr;
  // Paired with the Undo below, which runs before the mesh is tested, so the original gets its
  // channel values back on failure too.
  prop->PrepareForUndo(false);
  if (setIdentity)
    for (long i = 0; i < prop->NumParms(); ++i) {
      DEParm* parm = prop->Parms().GetAt(static_cast<int>(i));
      if (!parm) continue;
      // With keepMorphs the channels of these two kinds hold their values while the others are
      // reset. Without it they are reset as well.
      if (keepMorphs && (parm->ObjectID() == 60 || parm->ObjectID() == 111)) continue;
      parm->SetToIdentity();
    }
  // The filter accepts each channel, so the shape of the copy depends only on the values left by
  // the loop above.
  GEOM* mesh = prop->CreateMorphTargetGeomFromCurrentState([](DEParm*) { return true; });
  prop->Undo(false);
  if (!mesh) return nullptr;
  const BString propName = name ? BString(name) : BString::Format("_%s_", prop->GetName());
  DEActor3D* copy = scene->CreatePropFromGeom(mesh, propName.c_str());
  if (!copy) {
    GEOM_Free(mesh);
    return nullptr;
  }
  // A copy in the current pose has the original's local matrix baked into its vertices, so it
  // stands where the original does. The matrix is read after Undo. Bounds and display list are
  // renewed because the vertices have moved.
  if (!setIdentity) {
    float local[4][4];
    prop->GetLocalMatrix(local);
    if (GEOM* g = copy->Geom(); g && g->verts && g->numbVerts > 0) {
      MAT_VertTransform(g->verts, g->verts, g->numbVerts, local);
      copy->CalcBounds();
      copy->InitDList();
    }
  }
  std::vector<MEMaterial*> materials;
  for (long i = 0; i < prop->NumOwnMaterials(); ++i) materials.push_back(prop->OwnMaterial(i));
  CopyMaterialsByName(copy, materials.data(), materials.size());
  return copy;
}

// Makes the baked copy of actor and installs it as one side of the session. A null actor changes
// nothing and returns the prop already there.
DEActor3D* DEFittingSimulation::CreateWorkingProp(int32_t which, DEActor3D* actor, const E_CreateFigUnibodyOption& option) {
  if (!actor) {
    PB_CallAssert_(kAssertSource, __LINE__);
    return Figure(which);
  }
  if (DEScene* scene = actor->Scene()) {
    // The tag records the original actor, not the copy. The session block later writes its name as
    // the reference actor.
    if (which == kSource) FillOutSourceActorNameTag(scene, actor);
    if (which == kTarget) FillOutTargetActorNameTag(scene, actor);
  }
  DEFigure* figure = actor->Figure();
  // Only the root actor stands for its whole figure. Another part of a figure takes the prop path.
  const bool fromFigure = figure && figure->RootActor() == actor;
  DEActor3D* prop = nullptr;
  if (fromFigure) {
    prop = CreatePropFromFigureGeom(figure, option);
  } else {
    if (!actor->IsA(DESceneObject::kPropKind)) PB_CallAssert_(kAssertSource, __LINE__);
    // The option maps to two flags: 0 gives identity without morphs, 1 identity with morphs, 2
    // neither.
    prop = CreatePropFromPropGeom(actor, nullptr, option != kFitCurrentPose, option == kFitIdentityKeepMorphs);
  }
  // A null prop is passed on as well and empties the slot. The prop it replaces is unlinked there,
  // not deleted.
  SetFigure(which, prop);
  if (which == kSource) fSourceFromFigure = fromFigure;
  if (which == kTarget) fTargetFromFigure = fromFigure;
  return Figure(which);
}

// ---------------------------------------------------------------------------
// Fitting mode

// The one instance of the process, alive from start-up to exit.
DEFittingModeData DEScene::smFittingModeData;

namespace {

DEFittingSimulation* CurrentFittingSimulation() {
  DEScene* scene = DEScene::msCurrentScene;
  DEFittingSimulationManager* manager = scene ? scene->FittingSimulationManager() : nullptr;
  return manager ? manager->CurSimulation() : nullptr;
}

}  // namespace

DEActor3D* DEFittingModeData::CurSimSourceFigure() {
  DEFittingSimulation* sim = CurrentFittingSimulation();
  return sim ? sim->fSourceProp : nullptr;
}

DEActor3D* DEFittingModeData::CurSimTargetFigure() {
  DEFittingSimulation* sim = CurrentFittingSimulation();
  return sim ? sim->fTargetProp : nullptr;
}

bool DEFittingModeData::ActorShownInPort(DEActor3D* actor, const E_Port& port) {
  DEFittingSimulation* sim = CurrentFittingSimulation();
  if (!sim || !actor) return false;
  // A handle is judged without regard to the port. It must belong to the current set of the
  // current session, and that set must be of the direction type, so the handle of a new set, which
  // starts as kSourceNormals, stays hidden.
  if (actor->ObjectID() == DESceneObject::kFittingProp) {
    // Handles are shown in the prefit stage only, which an editing host
    // names; without a host there is no stage.
    const DEFittingChoreoSet* set = static_cast<DEFittingProp*>(actor)->ItsChoreoSet();
    return set && set->fSimulation == sim && sim->fCurChoreoSet == set && set->fType == DEFittingChoreoSet::kDirection &&
           strcmp(sim->StageName().c_str(), "Choreo") == 0;
  }
  // A value outside the three ports, such as the -1 fCurPort starts with, shows nothing.
  switch (port) {
    case kSourcePort:
      return actor == sim->fSourceProp;
    case kTargetPort:
      return actor == sim->fTargetProp;
    case kBothPort:
      return actor == sim->fSourceProp || actor == sim->fTargetProp;
    default:
      return false;
  }
}
