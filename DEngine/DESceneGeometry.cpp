// The geometry pass of a posed scene: world-space vertices of changed actors,
// the figures, the lights and their mesh-engine mirrors, scene-wide
// deformers and the normals they disturb, unimesh bending, subdivision, the
// scene box and the previous-frame points of motion blur; also the preview
// display-list and depth-cue passes and the dynamic-parent replays.
#include <cstring>
#include <vector>

#include "BPixMap.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDynamicParentsManager.h"
#include "DEFigure.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Measure.h"
#include "MAT.h"
#include "MEGeom.h"
#include "MELight.h"
#include "MEM.h"
#include "MEObject.h"
#include "MEScene.h"

bool gCameraOnlyUpdate = false;
bool gDoBalance = false;
float gZMin = 100000.0f;
float gZMax = -100000.0f;
bool gDepthCue = false;
bool gGroundShadows = false;

namespace {

constexpr int kOutOfMemory = -666;

template <class Fn>
void ForEachFigure(DEScene* scene, Fn fn) {
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f)) fn(figure);
}

// gDatabaseType follows the figure being processed and comes back after.
struct DatabaseTypeScope {
  explicit DatabaseTypeScope(DEFigure* figure) : fSaved(gDatabaseType) { gDatabaseType = figure->DatabaseType(); }
  ~DatabaseTypeScope() { gDatabaseType = fSaved; }
  long fSaved;
};

// The figure's actors as a list the passes take (the entries are not owned).
struct FigureActors {
  explicit FigureActors(DEFigure* figure) : list(8) {
    for (long i = 0; i < figure->NumActors(); ++i) list.Append(figure->ActorAt(i));
  }
  BDynamicArray<DEActor3D*> list;
};

// A figure some part of which is welded to a part of another figure (a
// scene file may weld any two actors).
bool WeldsAcrossFigures(DEFigure* figure) {
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i))
      for (long j = 0; j < a->NumWeldGoalActors(); ++j)
        if (DEActor3D* goal = a->WeldGoalActor(j))
          if (goal->Figure() != figure) return true;
  return false;
}

// Each figure is welded as soon as its own parts are posed, before the
// figures after it are: the seams welded to another figure's parts are
// closed again once every figure is posed, so that they meet those parts
// as posed at this frame rather than as they were before.
void ReweldAcrossFigures(DEScene* scene) {
  ForEachFigure(scene, [](DEFigure* figure) {
    if (!figure->DisplayOn() || !WeldsAcrossFigures(figure)) return;
    DatabaseTypeScope scope(figure);
    figure->WeldActors(false);
  });
}

bool LightOrCamera(DEActor3D* a) { return a->IsA(DESceneObject::kLight) || a->IsA(DESceneObject::kCamera); }

bool HasVerts(DEActor3D* a) { return a->Geom() && a->Geom()->numbVerts > 0; }

// Body parts of figures with a skin the per-actor pass cannot pose compute
// their quick tracking geometry.
bool TrackingFor(DEActor3D* actor, bool wasTracking) {
  if (wasTracking) return true;
  DEFigure* figure = actor->Figure();
  if (!figure || actor->IsA(DESceneObject::kPropKind)) return false;
  return !figure->IsAnyDravoSkinType() && figure->SkinType() != kSkinLinearBlend;
}

void AddCameraChildren(DEActor3D* actor, BDynamicArray<DEActor3D*>& list) {
  list.Append(actor);
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = 0; i < children.GetCount(); ++i)
    if (DEActor3D* child = children.GetAt(static_cast<int>(i))) AddCameraChildren(child, list);
  if (const BDependentProvider::List* deps = actor->Dependents())
    for (long i = 0; i < deps->GetCount(); ++i) {
      DESceneObject* so = dynamic_cast<DESceneObject*>(deps->GetAt(static_cast<int>(i)));
      if (!so || !so->IsA(static_cast<DESceneObject::ID>(112))) continue;
      if (DEParm* pointAt = dynamic_cast<DEParm*>(so))
        if (pointAt->Actor()) list.Append(pointAt->Actor());
    }
}

int ComputeLights(BDynamicArray<DEActor3D*>* list, bool wasTracking) {
  if (gMemAllocFailed) return kOutOfMemory;
  for (long i = 0; i < list->GetCount(); ++i) {
    DEActor3D* actor = list->GetAt(static_cast<int>(i));
    if (!actor || !actor->IsA(DESceneObject::kLight)) continue;
    DELight* light = static_cast<DELight*>(actor);
    const int result = light->ComputeWorldSpaceVerts(wasTracking);
    light->SetChanged(false);
    if (result != 0) return result;
    light->SetUpMELight();
  }
  return 0;
}

BDynamicArray<DEActor3D*>* CopyLights(DEScene* scene) {
  BDynamicArray<DEActor3D*>* copy = new BDynamicArray<DEActor3D*>(8);
  for (long i = 0; i < scene->NumLights(); ++i) copy->Append(scene->GetLight(i));
  return copy;
}

// Depth range of an actor's posed points seen through matrix.
void ActorZBounds(DEActor3D* actor, float (*matrix)[4], float* zMin, float* zMax) {
  if (!actor->GetOnOff() || !actor->InDepthCalc()) return;
  VERTEX* verts = actor->WorldSpaceVerts();
  const long n = actor->Geom() ? actor->Geom()->numbVerts : 0;
  if (!verts || n <= 0) return;
  for (long i = 0; i < n; ++i) {
    VERTEX v;
    MAT_VertTransform(&verts[i], &v, 1, matrix);
    if (v.z < *zMin) *zMin = v.z;
    if (v.z > *zMax) *zMax = v.z;
  }
}

void CopyInto(std::vector<VERTEX>& buffer, const VERTEX* source, long count) {
  buffer.assign(source, source + count);
}

}  // namespace

// ---------------------------------------------------------------------------
// the pass

int DEScene::ComputeSceneGeometries(bool wasTracking) {
  static bool sLastWasTracking = false;
  if (gCameraOnlyUpdate && fCurrentCamera) {
    BDynamicArray<DEActor3D*> list(8);
    AddCameraChildren(fCurrentCamera, list);
    if (list.GetCount() > 0) ComputeActorsLinear(&list, wasTracking);
    return 0;
  }
  if (!sLastWasTracking && wasTracking) MarkChanged();
  sLastWasTracking = wasTracking;

  if (ActorList()) {
    const int result = ComputeActors(ActorList(), wasTracking);
    if (result != 0) return result;
  }
  const int figures = ComputeFigures(wasTracking);
  if (figures != 0) return figures;

  BDynamicArray<DEActor3D*>* lights = CopyLights(this);
  ComputeLights(lights, wasTracking);
  delete lights;

  ComputeWorldSpaceDeforms(wasTracking);
  ComputeMeasurements();
  ProcessPythonWorldspaceCallback();
  for (long f = 0; f < NumFigures() && !gMemAllocFailed; ++f)
    if (DEFigure* figure = FigureAt(f))
      if (figure->DisplayOn()) figure->BendUnimesh();
  SubdivideAll();
  CalculateGlobalBBox();
  if (fDynamicParents) fDynamicParents->ClearSolved();
  if (fChangeFlags & kMotionBlurCapture) SavePreviousWorldSpacePts(this);
  return 0;
}

int DEScene::ComputeActors(BDynamicArray<DEActor3D*>* actors, bool wasTracking) {
  if (gMemAllocFailed) return kOutOfMemory;
  // The parallel mode is off in this program; the linear pass is the
  // behaviour.
  return ComputeActorsLinear(actors, wasTracking);
}

int DEScene::ComputeActorsLinear(BDynamicArray<DEActor3D*>* actors, bool wasTracking) {
  if (gMemAllocFailed) return kOutOfMemory;
  if (!actors) return 0;
  for (long i = 0; i < actors->GetCount(); ++i) {
    DEActor3D* actor = actors->GetAt(static_cast<int>(i));
    if (!actor || actor->IsA(kLight) || !actor->Changed()) continue;
    const int result = actor->ComputeWorldSpaceVerts(TrackingFor(actor, wasTracking));
    actor->SetChanged(false);
    // The scene box holds the posed points: it is out of date once one moved.
    SetChangeFlag(kBBoxOutOfDate);
    if (result != 0) return result;
  }
  return 0;
}

int DEScene::ComputeFigures(bool wasTracking) {
  for (long f = 0; f < NumFigures(); ++f) {
    if (gMemAllocFailed) return kOutOfMemory;
    DEFigure* figure = FigureAt(f);
    if (!figure || !figure->DisplayOn()) continue;
    DatabaseTypeScope scope(figure);
    const bool balance = gDoBalance && !figure->ConformingTarget() && gCustomRendered == 0;
    for (const char* marker : {"CenterOfMass", "GoalCenterOfMass"})
      if (DEActor3D* m = figure->FindBodyPartByInternalName(marker)) m->SetOnOff(balance, true, true);
    FigureActors list(figure);
    const int result = ComputeActors(&list.list, wasTracking);
    if (result != 0) return result;
    if (gMemAllocFailed) return kOutOfMemory;
    figure->WeldActors(false);
  }
  ReweldAcrossFigures(this);
  return 0;
}

int DEScene::ComputeWorldSpaceDeforms(bool wasTracking) {
  ClearChangeFlag(kWorldNormalsDirty);
  int r = 0;
  bool failed = false;
  bool welded = false;
  for (long f = 0; f < NumFigures() && !failed; ++f) {
    DEFigure* figure = FigureAt(f);
    if (!figure || !figure->DisplayOn()) continue;
    FigureActors actors(figure);
    r = ComputeActorsWorldSpaceDeforms(&actors.list, wasTracking);
    if (r > 1) {
      failed = true;
      break;
    }
    if (r == 1) {
      figure->WeldActors(false);
      welded = true;
    }
    if (gMemAllocFailed) {
      r = kOutOfMemory;
      failed = true;
    }
  }
  if (!failed && welded) ReweldAcrossFigures(this);
  // The scene's own actors (hair props among them) are deformed whatever
  // the last figure answered.
  if (!failed) {
    ComputeActorsWorldSpaceDeforms(ActorList(), wasTracking);
    r = 0;
  }
  if (fChangeFlags & kWorldNormalsDirty) {
    ForEachFigure(this, [&](DEFigure* figure) {
      if (!figure->DisplayOn()) return;
      FigureActors actors(figure);
      ComputeDirtyWorldNormals(&actors.list, wasTracking);
    });
    ComputeDirtyWorldNormals(ActorList(), wasTracking);
    ClearChangeFlag(kWorldNormalsDirty);
  }
  return gMemAllocFailed ? kOutOfMemory : r;
}

int DEScene::ComputeActorsWorldSpaceDeforms(BDynamicArray<DEActor3D*>* actors, bool wasTracking) {
  if (gMemAllocFailed) return 666;
  if (wasTracking || !actors) return 0;
  int moved = 0;
  for (long i = 0; i < actors->GetCount(); ++i) {
    DEActor3D* actor = actors->GetAt(static_cast<int>(i));
    if (!actor || LightOrCamera(actor) || !HasVerts(actor)) continue;
    BDynamicArray<DEParm*>& parms = actor->Parms();
    for (long p = 0; p < parms.GetCount(); ++p) {
      DEParm* parm = parms.GetAt(static_cast<int>(p));
      if (!parm) continue;
      VERTEX* verts = actor->WorldSpaceVerts();
      if (verts && parm->DoWorldVertMungeSceneWide(verts, static_cast<int>(actor->Geom()->numbVerts))) moved = 1;
      if (gMemAllocFailed) return 666;
    }
  }
  return moved;
}

int DEScene::ComputeDirtyWorldNormals(BDynamicArray<DEActor3D*>* actors, bool wasTracking) {
  if (gMemAllocFailed) return kOutOfMemory;
  if (wasTracking || !actors) return 0;
  for (long i = 0; i < actors->GetCount(); ++i) {
    DEActor3D* actor = actors->GetAt(static_cast<int>(i));
    if (!actor || LightOrCamera(actor) || !HasVerts(actor)) continue;
    EDGELIST* list = actor->DList();
    VERTEX* world = actor->WorldSpaceVerts();
    if (!list || !world) continue;
    VERTEX* own = list->verts;
    list->verts = world;
    actor->RecalcVertexNormals(actor->Geom(), list, false);
    list->verts = own;
    actor->SetFlag(DEActor3D::kFlagWorldNormalsStale, false);
  }
  return 0;
}

int DEScene::BendUnimeshes() {
  for (long f = 0; f < NumFigures(); ++f) {
    if (gMemAllocFailed) return kOutOfMemory;
    if (DEFigure* figure = FigureAt(f))
      if (figure->DisplayOn()) figure->BendUnimesh();
  }
  return 0;
}

void DEScene::SubdivideAll() {
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* actor = ActorAt(i);
    if (!actor || LightOrCamera(actor)) continue;
    MEObject* object = actor->MeObject();
    if (!object || !(object->fFlags & MEObject::kSubdivPending)) continue;
    if (object->PrepareForDrawing() == 0) object->Subdivide();
    object->EndDrawing();
  }
  ForEachFigure(this, [](DEFigure* figure) { figure->Subdivide(); });
}

void DEScene::CalculateGlobalBBox() {
  if (!(fChangeFlags & kBBoxOutOfDate)) return;
  GEOM_InitBBox(&fBBox);
  const BOUNDING_BOX initial = fBBox;
  ForEachFigure(this, [&](DEFigure* figure) {
    if (figure->DisplayOn())
      for (long i = 0; i < figure->NumActors(); ++i)
        if (DEActor3D* a = figure->ActorAt(i)) a->AddToBBox(&fBBox);
    GEOM* skin = figure->SimpleSkinGeom();
    EDGELIST* edges = figure->SimpleSkinEdgeList();
    if (figure->SkinType() != 0 && skin && edges && edges->verts) {
      skin->mutex.Lock();
      VERTEX* own = skin->verts;
      skin->verts = edges->verts;
      GEOM_IncludeGeomInBBox(skin, &fBBox);
      skin->verts = own;
      skin->mutex.Unlock();
    }
  });
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* a = ActorAt(i)) a->AddToBBox(&fBBox);
  if (memcmp(&initial, &fBBox, sizeof initial) == 0) {
    fBBox.xmin = fBBox.ymin = fBBox.zmin = -100.0f;
    fBBox.xmax = fBBox.ymax = fBBox.zmax = 100.0f;
  }
  ClearChangeFlag(kBBoxOutOfDate);
}

// ---------------------------------------------------------------------------
// previous-frame points for motion blur

void SavePreviousWorldSpacePts(DEScene* scene) {
  if (!scene) return;
  BDynamicArray<DEActor3D*>* list = scene->CreateAllActorList();
  if (gMemAllocFailed) {
    delete list;
    return;
  }
  const bool fast = gBoxesAlways || (gTrackingOn && gFastTracking);
  for (long i = 0; i < list->GetCount(); ++i) {
    DEActor3D* actor = list->GetAt(static_cast<int>(i));
    if (!actor) continue;
    std::vector<VERTEX>& buffer = actor->PreviousWorldPoints();
    // An actor with no points at the neighbouring frame (switched off
    // there) keeps none: points left from an earlier capture belong to
    // another frame, and the actor would be blurred toward where that
    // frame put it.
    if (!actor->GetOnOff()) {
      std::vector<VERTEX>().swap(buffer);
      continue;
    }
    if (fast && actor->TrackingGeom()) {
      VERTEX* world = actor->TrackingDList() ? actor->WorldSpaceTrackingVerts() : nullptr;
      if (world)
        CopyInto(buffer, world, actor->TrackingGeom()->numbVerts);
      else
        std::vector<VERTEX>().swap(buffer);
      continue;
    }
    GEOM* geom = actor->Geom();
    EDGELIST* edges = actor->DList();
    VERTEX* world = geom && edges ? actor->WorldSpaceVerts() : nullptr;
    if (!world) {
      std::vector<VERTEX>().swap(buffer);
      continue;
    }
    MEObject* object = actor->MeObject();
    // A prop subdivided further for rendering than for display is rendered
    // at its render level: its points of the neighbouring frame must be
    // those of that level too, or they cover other vertices than the ones
    // rendered and the prop shows no motion at all. A body part that is
    // subdivided with its figure is rendered at the figure's level, not at
    // its own render level, and hair is rendered from its own points.
    if (object && object->Geom() && actor->SubdivRenderLevel() >= 1 && !actor->SubdivideWithFigure() &&
        !actor->IsA(DESceneObject::kHairProp)) {
      MEGeom* base = object->Geom();
      const int level = actor->CurSubdivLevel();
      actor->SetCurSubdivLevel(actor->SubdivRenderLevel());
      if (object->PrepareForDrawing() == 0) {
        base->FillRefPoints(geom->verts, static_cast<int>(geom->numbVerts));
        object->SetCurSubDivLevel(actor->SubdivRenderLevel());
        object->ClearSubdivStructures();
        object->RebuildSubDiv();
      }
      object->EndDrawing();
      base->mRefPoints.fCount = 0;
      actor->SetCurSubdivLevel(level);
    }
    // One subdivided for display alone is rendered from its own points,
    // which its points of the neighbouring frame must then be too.
    if (object && actor->SubdivRenderLevel() >= 1 && object->CurSubDivLevel() > 0) {
      MEGeom* sub = object->CurSubdivGeom(false);
      if (sub && sub->mGeom) {
        CopyInto(buffer, sub->mGeom->verts, sub->mGeom->numbVerts);
        continue;
      }
    }
    CopyInto(buffer, world, geom->numbVerts);
    // Crease-split copies follow the points they were split from.
    MEGeom* meGeom = object ? object->Geom() : nullptr;
    if (meGeom && !buffer.empty()) {
      VERTEX* block = static_cast<VERTEX*>(MEM_Alloc(static_cast<long>(buffer.size()), sizeof(VERTEX), 0));
      if (!block) continue;
      memcpy(block, buffer.data(), buffer.size() * sizeof(VERTEX));
      VERTEX* grown = meGeom->UpdateArbVertArrayForCreases(block);
      if (grown) {
        const long n = MEM_NumbBlocks(grown);
        CopyInto(buffer, grown, n);
        MEM_Free(grown);
      } else {
        MEM_Free(block);
      }
    }
  }
  delete list;
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f)) figure->SavePreviousWorldSpacePts();
}

void ClearPreviousWorldSpacePts(DEScene* scene) {
  if (!scene) return;
  BDynamicArray<DEActor3D*>* list = scene->CreateAllActorList();
  for (long i = 0; i < list->GetCount(); ++i)
    if (DEActor3D* actor = list->GetAt(static_cast<int>(i))) {
      std::vector<VERTEX>().swap(actor->PreviousWorldPoints());
    }
  delete list;
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f)) figure->ClearPreviousWorldSpacePts();
}

// ---------------------------------------------------------------------------
// screen-space positions

void DEScene::ComputeScreenSpaceVerts() {
  RecomputeSceneTransforms();
  ComputeSceneGeometries(false);
  SetChangeFlag(kComputingScreenVerts);
  if (fCurrentCamera) fCurrentCamera->ComputeScenePerspectiveMat();
  BDynamicArray<DEActor3D*>* list = CreateAllActorList();
  for (long i = 0; i < list->GetCount(); ++i)
    if (DEActor3D* actor = list->GetAt(static_cast<int>(i)))
      if (actor->GetOnOff() || actor->Figure()) actor->ReMakeDisplayList(fProjectionMatrix);
  delete list;
  for (long f = 0; f < NumFigures(); ++f)
    if (DEFigure* figure = FigureAt(f)) {
      figure->BendBendables();
      figure->BendUnimeshLinear();
    }
  ClearChangeFlag(kComputingScreenVerts);
}

void DEScene::FreeScreenSpaceVerts() {
  BDynamicArray<DEActor3D*>* list = CreateAllActorList();
  for (long i = 0; i < list->GetCount(); ++i)
    if (DEActor3D* actor = list->GetAt(static_cast<int>(i))) actor->FreeScreenSpaceVerts();
  delete list;
  for (long f = 0; f < NumFigures(); ++f)
    if (DEFigure* figure = FigureAt(f)) figure->ClearPreviousWorldSpacePts();
}

// ---------------------------------------------------------------------------
// preview display lists and depth cue

int DEScene::UpdateDlist(float (*matrix)[4], int withLights) {
  int result = UpdateActorsDlist(ActorList(), matrix);
  if (result != 0) return result;
  result = UpdateFiguresDlist(matrix);
  if (result != 0) return result;
  if (!withLights) return 0;
  BDynamicArray<DEActor3D*>* lights = CopyLights(this);
  ComputeLights(lights, false);
  for (long i = 0; i < lights->GetCount() && result == 0; ++i)
    if (DELight* light = static_cast<DELight*>(lights->GetAt(static_cast<int>(i)))) result = light->UpdateDlist(matrix);
  delete lights;
  return result;
}

int DEScene::UpdateActorsDlist(BDynamicArray<DEActor3D*>* actors, float (*matrix)[4]) {
  // Actors keep no preview display lists of their own in this program: their
  // posed points are the display. Generated helpers (measurements, handle
  // props) bring their meshes up to date here.
  if (!actors) return 0;
  for (long i = 0; i < actors->GetCount(); ++i) {
    DEActor3D* actor = actors->GetAt(static_cast<int>(i));
    // Lights are brought up to date with the scene's lights, when asked.
    if (!actor || actor->IsA(kLight)) continue;
    const int result = actor->UpdateDlist(matrix);
    if (result != 0) return result;
  }
  return 0;
}

int DEScene::UpdateFiguresDlist(float (*matrix)[4]) {
  for (long f = 0; f < NumFigures(); ++f) {
    if (gMemAllocFailed) return kOutOfMemory;
    DEFigure* figure = FigureAt(f);
    if (!figure || !figure->DisplayOn()) continue;
    DatabaseTypeScope scope(figure);
    FigureActors actors(figure);
    const int result = UpdateActorsDlist(&actors.list, matrix);
    if (result != 0) return result;
    if (gMemAllocFailed) return kOutOfMemory;
  }
  return 0;
}

void DEScene::DrawDList(int withLights) {
  auto draw = [](DEActor3D* actor) {
    if (!actor || actor->IsA(kLight)) return;
    if (gCustomRendered && actor->IsA(kCurveProp)) return;
    actor->DrawDList();
  };
  for (long i = 0; i < NumActors(); ++i) draw(ActorAt(i));
  ForEachFigure(this, [&](DEFigure* figure) {
    DatabaseTypeScope scope(figure);
    if (!figure->DisplayOn()) return;
    if (gCustomRendered) figure->WeldActors(true);
    for (long i = 0; i < figure->NumActors(); ++i) draw(figure->ActorAt(i));
  });
  if (withLights)
    for (long i = 0; i < NumLights(); ++i)
      if (DELight* light = GetLight(i)) light->DrawDList();
}

void DEScene::CalculateDepthCue(float (*matrix)[4]) {
  gZMin = 100000.0f;
  gZMax = -100000.0f;
  auto include = [&](DEActor3D* actor) {
    if (!actor || actor == fCurrentCamera) return;
    float zNear = 100000.0f, zFar = -100000.0f;
    if (actor->IsA(kLight))
      static_cast<DELight*>(actor)->CalcZBounds(matrix, &zNear, &zFar);
    else
      ActorZBounds(actor, matrix, &zNear, &zFar);
    if (zNear < gZMin) gZMin = zNear;
    if (zFar > gZMax) gZMax = zFar;
  };
  ForEachFigure(this, [&](DEFigure* figure) {
    if (!figure->DisplayOn()) return;
    DatabaseTypeScope scope(figure);
    for (long i = 0; i < figure->NumActors(); ++i) include(figure->ActorAt(i));
  });
  for (long i = 0; i < NumActors(); ++i) include(ActorAt(i));
}

// ---------------------------------------------------------------------------
// dynamic-parent replays

namespace {

void ReplayAllFrames(DEScene* scene) {
  DEMovie* movie = scene->fMovie;
  if (!movie) return;
  for (int i = 0; i < movie->GetNumbFrames(); ++i) {
    movie->SetCurrentFrame(static_cast<float>(i), false, false, false);
    scene->NotifyHandler(1072, nullptr);
  }
}

}  // namespace

void DEScene::CaptureDynamicParentDynamics(DEActor3D* actor) {
  if (!fDynamicParents || !fMovie || !fDynamicParents->Includes(actor)) return;
  const float was = fMovie->GetCurrentFrame();
  // While capturing, the positions handed to the actor on each frame go
  // into keys of its translation channels instead of the dynamic parent.
  actor->BeginDynamicParentCapture();
  ReplayAllFrames(this);
  actor->EndDynamicParentCapture();
  fMovie->SetCurrentFrame(was, false, false, false);
  NotifyHandler(1072, nullptr);
}

void DEScene::RecalculateDynamicParentDynamics(DEActor3D* actor) {
  if (!fDynamicParents || !fMovie || !fDynamicParents->Includes(actor)) return;
  const float was = fMovie->GetCurrentFrame();
  // The dynamic parent's own move is left out while the frames are solved
  // again, so that it does not add to the positions being worked out.
  actor->BeginDynamicParentRecalculation();
  ReplayAllFrames(this);
  actor->EndDynamicParentRecalculation();
  fMovie->SetCurrentFrame(was, false, false, false);
  NotifyHandler(1072, nullptr);
}
