// Deleting the selected actor and the current figure, with everything that
// points at them detached first, and the memory of the last selected actor
// that is not a camera.
#include <cstring>
#include <memory>

#include "DEActor3D.h"
#include "DEBaseProp.h"
#include "DEClothSimulatorManager.h"
#include "DECamera.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEInkyChain.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEPathProps.h"
#include "DEScene.h"
#include "DESceneDelete.h"
#include "DESceneWriter.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "MEScene.h"

namespace {

BString sLastNonCameraName;
DEActor3D* sLastNonCamera = nullptr;
bool sAlreadyDeleting = false;

bool InFigure(DEActor3D* actor, DEFigure* figure) { return actor && figure && actor->Figure() == figure; }

// Deletes victim through DeleteProp and gives the selection back to actor.
void DeleteAlso(DEScene* scene, DEActor3D* victim, DEActor3D* actor) {
  if (!victim || victim == actor || !scene->ActorIsInScene(victim)) return;
  gSelectedActor = victim;
  scene->DeleteProp(0, false);
  gSelectedActor = actor;
}

void RememberFallback() {
  sLastNonCameraName = "GROUND";
  sLastNonCamera = nullptr;
}

// The material layer being edited, and the owner kept beside it, go with
// the actor's own materials and a figure's materials.
void ForgetEditedMaterialOf(DEScene* scene, DEActor3D* actor, DEFigure* figure) {
  if (!scene) return;
  if (scene->fSelectedMaterialOwner &&
      (scene->fSelectedMaterialOwner == static_cast<DESceneObject*>(actor) ||
       scene->fSelectedMaterialOwner == static_cast<DESceneObject*>(figure)))
    scene->fSelectedMaterialOwner = nullptr;
  auto* layer = static_cast<MEMaterialLayer*>(scene->fSelectedMaterialLayer);
  if (!layer) return;
  bool gone = false;
  auto ownedBy = [&](DEActor3D* a) {
    for (long k = 0; a && !gone && k < a->NumOwnMaterials(); ++k)
      if (MEMaterial* m = a->OwnMaterial(k)) gone = m->FindLayerIndex(layer) >= 0;
  };
  ownedBy(actor);
  if (figure) {
    for (MEMaterial* m = figure->Materials(); m && !gone; m = m->fNext) gone = m->FindLayerIndex(layer) >= 0;
    for (long i = 0; i < figure->NumActors() && !gone; ++i) ownedBy(figure->ActorAt(i));
  }
  if (gone) scene->fSelectedMaterialLayer = nullptr;
}

}  // namespace

DEActor3D* DELastNonCamera() {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene) return nullptr;
  DEActor3D* found = scene->GetActorByInternalName(sLastNonCameraName.c_str());
  if (!found) {
    found = scene->GetActorByInternalName("GROUND");
    sLastNonCameraName = "GROUND";
  }
  if (found && found == sLastNonCamera) return found;
  sLastNonCamera = nullptr;
  return nullptr;
}

void DESetLastNonCamera(DEActor3D* actor) {
  if (!actor) {
    RememberFallback();
    return;
  }
  sLastNonCameraName = actor->InternalName();
  DEScene* scene = DEScene::msCurrentScene;
  sLastNonCamera =
      scene && scene->GetActorByInternalName(sLastNonCameraName.c_str()) == actor ? actor : nullptr;
}

// --- list procedures of a figure deletion ------------------------------------------

void removeLightFromFigure(void* item, void* data) {
  auto* actor = static_cast<DEActor3D*>(item);
  auto* figure = static_cast<DEFigure*>(data);
  if (!actor || !figure || !actor->IsA(DESceneObject::kLight)) return;
  if (actor->Figure() == figure) actor->SetFigure(nullptr);
  if (InFigure(actor->Parent(), figure)) {
    for (long i = 0; i < actor->Children().GetCount(); ++i) {
      DEActor3D* child = actor->Children().GetAt(static_cast<int>(i));
      if (child && child->IsA(DESceneObject::kCamera) && InFigure(static_cast<DECamera*>(child)->FollowTarget(), figure))
        static_cast<DECamera*>(child)->SetFollowTarget(nullptr);
    }
    DEScene* scene = actor->Scene();
    DEActor3D* universe = scene ? scene->GetActorByInternalName("UNIVERSE") : nullptr;
    actor->SetParentByActor(universe, false, false, true, nullptr, false, false, false, -1);
  }
  figure->RemoveActor(actor);
}

void removeActorFromFigure(void* item, void* data) {
  auto* actor = static_cast<DEActor3D*>(item);
  auto* figure = static_cast<DEFigure*>(data);
  if (!actor || !figure) return;
  if (actor->Figure() == figure) actor->SetFigure(nullptr);
  if (InFigure(actor->Parent(), figure))
    actor->SetParentByActor(nullptr, false, false, false, nullptr, false, false, false, -1);
  if (actor->IsA(DESceneObject::kCamera) && InFigure(static_cast<DECamera*>(actor)->FollowTarget(), figure))
    static_cast<DECamera*>(actor)->SetFollowTarget(nullptr);
  // A file may name a body part as any actor's IK or non-IK parent.
  if (InFigure(actor->IKParent(), figure)) actor->SetIKParent(nullptr);
  if (InFigure(actor->NonInkyParent(), figure)) actor->SetNonInkyParent(nullptr);
  figure->RemoveActor(actor);
}

void removeFromFig(void* item, void* data) {
  auto* actor = static_cast<DEActor3D*>(item);
  auto* figure = static_cast<DEFigure*>(data);
  if (!actor || !figure) return;
  DEFigure* own = actor->Figure();
  if (InFigure(actor->Parent(), figure))
    actor->SetParentByActor(own ? own->RootActor() : nullptr, true, false, false, nullptr, false, false, false, -1);
  if (InFigure(actor->IKParent(), figure)) actor->SetIKParent(own ? own->RootActor() : nullptr);
  if (InFigure(actor->NonInkyParent(), figure)) actor->SetNonInkyParent(own ? own->RootActor() : nullptr);
}

// A file may make a chain of one figure out of another figure's parts, as
// links or as the goal. The chains that stay let go of the parts of the
// figure that goes (the links first, so that a goal that goes hands over to a
// link that stays), and the actors that stay let go of its chains.
void forgetFigureInOtherChains(DEScene* scene, DEFigure* figure) {
  BVoidPtrArray* doomed = figure->Actors();
  for (long f = 0; f < scene->NumFigures(); ++f) {
    DEFigure* other = scene->FigureAt(f);
    if (!other || other == figure) continue;
    for (long c = 0; c < other->NumInkyChains(); ++c) {
      DEInkyChain* chain = other->GetInkyChain(c);
      if (!chain) continue;
      for (long i = chain->GetNumberLinks() - 1; i >= 0; --i) {
        auto* link = static_cast<DEActor3D*>(chain->GetLinkData(i));
        if (link && doomed->Includes(link)) other->DeleteActorFromInkyChain(chain, link);
      }
      auto* goal = static_cast<DEActor3D*>(chain->GetGoalData());
      if (goal && doomed->Includes(goal)) other->DeleteActorFromInkyChain(chain, goal);
    }
  }
  if (figure->NumInkyChains() == 0) return;
  auto ownChain = [figure](DEInkyChain* chain) {
    for (long c = 0; chain && c < figure->NumInkyChains(); ++c)
      if (figure->GetInkyChain(c) == chain) return true;
    return false;
  };
  std::unique_ptr<BDynamicArray<DEActor3D*>> all(scene->CreateAllActorList());
  for (long i = 0; all && i < all->GetCount(); ++i) {
    DEActor3D* a = all->GetAt(static_cast<int>(i));
    if (!a || doomed->Includes(a)) continue;
    if (ownChain(a->IKChain())) a->SetIKChain(nullptr);
    if (DEInkyChain* chain = a->GoalChain(); ownChain(chain)) {
      if (chain->GetOnOff() && a->Parent() == a->IKParent() && a->NonInkyParent())
        a->SetParentByActor(a->NonInkyParent(), true, false, false, nullptr, false, false, false, -1);
      a->SetIKGoal(false);
      a->SetGoalChain(nullptr);
      a->SetNonInkyParent(nullptr);
      a->SetIKParent(nullptr);
      chain->SetGoalData(nullptr);
    }
  }
}

void removeOtherFigureActors(void* item, void* data) {
  auto* other = static_cast<DEFigure*>(item);
  if (!other || !data || other == data) return;
  other->Actors()->DoForEach1(removeFromFig, data);
}

unsigned char detatchOtherFigure(void* item, void* data) {
  auto* actor = static_cast<DEActor3D*>(item);
  return actor && actor->Figure() && actor->Figure() != static_cast<DEFigure*>(data) ? 1 : 0;
}

void removeAttachedFigures(void* item, void* data) {
  auto* actor = static_cast<DEActor3D*>(item);
  auto* figure = static_cast<DEFigure*>(data);
  if (!actor || !figure) return;
  DEFigure* own = actor->Figure();
  if (own && own->RootActor() != actor && (!actor->Parent() || actor->Parent()->Figure() != own))
    actor->SetParentByActor(nullptr, false, false, false, nullptr, false, false, false, -1);
  DEScene* scene = actor->Scene();
  DEActor3D* universe = scene ? scene->GetActorByInternalName("UNIVERSE") : nullptr;
  // Each attached figure is handled once: detaching a root that is not the
  // child itself leaves the child in place.
  BDynamicArray<DEFigure*> handled;
  for (;;) {
    DEActor3D* attached = nullptr;
    for (long i = 0; i < actor->Children().GetCount() && !attached; ++i) {
      DEActor3D* child = actor->Children().GetAt(static_cast<int>(i));
      if (detatchOtherFigure(child, own ? own : figure) && !handled.Includes(child->Figure())) attached = child;
    }
    if (!attached) break;
    handled.Append(attached->Figure());
    if (DEActor3D* root = attached->Figure()->RootActor())
      root->SetParentByActor(universe, true, false, false, nullptr, false, false, false, -1);
  }
}

// --- deleting an actor ---------------------------------------------------------------

void DEScene::DeleteProp(unsigned char, bool) {
  DEActor3D* actor = gSelectedActor;
  if (!actor) return;
  const bool setup = (ChangeFlags() & kSetupMode) != 0;
  const bool deletable = actor->IsA(kPropKind) || (actor->ObjectID() >= 185 && actor->ObjectID() <= 188) ||
                         actor->IsA(kLight) || actor->IsA(kCamera) || (setup && actor->IsA(kBodyPart));
  if (!deletable) return;
  if (actor == fSetupActor) fSetupActor = nullptr;
  // Path helpers deleted one by one take the helpers they keep with them,
  // and leave no pointer to themselves behind.
  if (actor->ObjectID() >= 185 && actor->ObjectID() <= 188) {
    DEPathHelperPropDeleting(actor);
    gSelectedActor = actor;
  }

  if (actor->IsA(kLight)) {
    DELight* light = static_cast<DELight*>(actor);
    if (DECamera* shadow = light->DepthCamera()) {
      const bool redraw = gReDrawOff;
      gReDrawOff = true;
      if (fCurrentCamera == shadow) SetCurrentCamera(fStandardCams[kCamMain], true);
      light->SetDepthCamera(nullptr);
      DeleteAlso(this, shadow, actor);
      gReDrawOff = redraw;
    }
  }

  if (!sAlreadyDeleting) {
    sAlreadyDeleting = true;
    const bool redraw = gReDrawOff;
    gReDrawOff = true;
    if (actor->IsA(kBaseProp)) {
      DeleteAlso(this, static_cast<DEBaseProp*>(actor)->DeformerProp(), actor);
    } else if (actor->IsA(kDeformerPropKind)) {
      RemoveFromChangedOriginList(actor);
      // The linked base prop is the one that names this deformer.
      std::unique_ptr<BDynamicArray<DEActor3D*>> all(CreateAllActorList());
      for (long i = 0; all && i < all->GetCount(); ++i) {
        DEActor3D* other = all->GetAt(static_cast<int>(i));
        if (other && other->IsA(kBaseProp) && static_cast<DEBaseProp*>(other)->DeformerProp() == actor) {
          static_cast<DEBaseProp*>(other)->SetDeformerProp(nullptr);
          DeleteAlso(this, other, actor);
          break;
        }
      }
    }
    gReDrawOff = redraw;
    sAlreadyDeleting = false;
  }

  gSelectedActor = nullptr;
  DELastNonCamera();
  if (actor == sLastNonCamera || strcmp(sLastNonCameraName.c_str(), actor->GetInternalName()) == 0) RememberFallback();
  if (fMEScene) {
    fMEScene->SetCurrentObject(nullptr);
    fMEScene->SetMouseoverObject(nullptr);
  }

  // A replacement selection.
  if (DEActor3D* chest = GetActorByInternalName("chest"))
    if (chest != actor) SelectActor(chest, false, false);
  if (gSelectedActor == actor) gSelectedActor = nullptr;
  DECamera* fallbacks[3] = {fCurrentCamera, fStandardCams[kCamMain], fStandardCams[kCamAux]};
  for (DECamera* camera : fallbacks) {
    if (gSelectedActor && gSelectedActor != actor) break;
    if (camera && camera != static_cast<void*>(actor)) SelectActor(camera, false, false);
  }
  if (gSelectedActor == actor) gSelectedActor = nullptr;
  if (fCurrentActor == actor) fCurrentActor = gSelectedActor;

  // No chain may keep pulling on (or pointing at) the deleted actor: it leaves
  // every chain that holds it, as a link or as the goal; nor may a figure's
  // unimesh data keep it among its parts.
  for (long f = 0; f < NumFigures(); ++f)
    if (DEFigure* figure = FigureAt(f)) {
      figure->ForgetUnimeshActor(actor);
      for (long c = 0; c < figure->NumInkyChains(); ++c) {
        DEInkyChain* chain = figure->GetInkyChain(c);
        // A file may make the actor both a link and the goal of one chain:
        // it leaves as the link first, then as the goal.
        for (int role = 0; role < 2 && chain && (chain->FindLinkByData(actor) >= 0 || chain->GetGoalData() == actor);
             ++role)
          figure->DeleteActorFromInkyChain(chain, actor);
      }
    }
  if (DEFigure* figure = actor->Figure()) {
    figure->RemoveActor(actor);
    actor->SetFigure(nullptr);
  }
  DEActor3D* parent = actor->Parent();
  for (long i = actor->Children().GetCount() - 1; i >= 0; --i) {
    DEActor3D* child = actor->Children().GetAt(static_cast<int>(i));
    if (!child) continue;
    if (child->IKParent() == actor) child->SetIKParent(parent);
    if (child->NonInkyParent() == actor) child->SetNonInkyParent(parent);
    const bool bone = setup && child->IsA(kBodyPart);
    if (bone) DESetSkipTransformBone(true);
    child->SetParentByActor(parent, true, false, false, nullptr, false, bone, false, -1);
    if (bone) DESetSkipTransformBone(false);
  }
  actor->SetParentByActor(nullptr, false, false, false, nullptr, true, false, false, -1);
  if (ActorList()) ActorList()->Remove(actor);
  if (actor->IsA(kLight)) RemoveLight(static_cast<DELight*>(actor));

  std::unique_ptr<BDynamicArray<DEActor3D*>> all(CreateAllActorList());
  for (long i = 0; all && i < all->GetCount(); ++i) {
    DEActor3D* other = all->GetAt(static_cast<int>(i));
    if (!other || other == actor) continue;
    for (long p = other->NumParms() - 1; p >= 0; --p) {
      DEParm* parm = other->Parms().GetAt(static_cast<int>(p));
      if (!parm) continue;
      if (parm->IsA(kDeformerParmKind)) {
        auto* deformer = static_cast<DEDeformerParm*>(parm);
        if (!deformer->NeedsActor(static_cast<const DEActor3D*>(actor))) continue;
        deformer->RemoveOtherActor(actor);
        if (deformer->OtherActors().size() <= 1) other->DeleteParm(parm, true);
      } else if (parm->NeedsActor(actor)) {
        other->DeleteParm(parm, true);
      }
    }
    other->DeleteAttachment(actor);
    // Seams welded to the actor open: closing them would read it.
    other->RemoveWeldGoalActor(actor);
    if (other->IKParent() == actor) other->SetIKParent(other->Figure() ? other->Figure()->RootActor() : nullptr);
    // A file may name any actor as an IK or non-IK parent: none of them may
    // keep pointing at the deleted actor.
    if (other->NonInkyParent() == actor) other->SetNonInkyParent(parent);
    if (other->IsA(kCamera) && static_cast<DECamera*>(other)->FollowTarget() == actor)
      static_cast<DECamera*>(other)->SetFollowTarget(nullptr);
  }
  // The channels that stay must not go on pointing at the actor.
  DEForgetDeletedActorInDeformers(this, actor);
  if (actor == fSetupActor) fSetupActor = nullptr;
  if (fFocusDistanceControl && fFocusDistanceControl->Parent() == actor)
    fFocusDistanceControl->SetParentByActor(nullptr, false, false, false, nullptr, true, false, false, -1);
  if (fCurrentCamera == static_cast<void*>(actor)) fCurrentCamera = nullptr;
  for (DECamera*& slot : fStandardCams)
    if (slot == static_cast<void*>(actor)) slot = nullptr;
  RemoveFromSelectedActorStack(actor);
  ForgetEditedMaterialOf(this, actor, nullptr);
  // Cloth simulators keep no reference to a deleted actor.
  if (fClothSimManager) fClothSimManager->ForgetActor(actor);

  delete actor;
  ActorDeleted();

  DEActor3D* remembered = GetActorByInternalName("chest");
  if (remembered)
    DESetLastNonCamera(remembered);
  else
    RememberFallback();
  NotifyHandler(1094, nullptr);
}

// --- deleting a figure -------------------------------------------------------------------

void DEScene::DeleteFigure(unsigned char, unsigned char, unsigned char) {
  DEFigure* figure = fCurrentFigure;
  if (figure) {
    BString remembered("Figure");
    if (gSelectedActor && !gSelectedActor->IsA(kLight) && !gSelectedActor->IsA(kCamera))
      remembered = gSelectedActor->Name();
    if (figure == fSetupFigure) fSetupFigure = nullptr;
    ActorDeleted();
    if (DEActor3D* last = DELastNonCamera())
      if (last->Figure() == figure) RememberFallback();
    if (fLights) fLights->DoForEach1(removeLightFromFigure, figure);
    if (ActorList()) ActorList()->DoForEach1(removeActorFromFigure, figure);
    if (FigureList()) FigureList()->DoForEach1(removeOtherFigureActors, figure);
    figure->Actors()->DoForEach1(removeAttachedFigures, figure);
    if (DEActor3D* root = figure->RootActor()) {
      root->SetParentByName("UNIVERSE");
      if (fUniverseActor) fUniverseActor->Children().Remove(root);
    }
    FigureList()->Remove(figure);
    // A channel of another figure or of a prop may name the figure's body
    // parts, which go with it.
    for (long i = 0; i < figure->NumActors(); ++i) DEForgetDeletedActorInDeformers(this, figure->ActorAt(i));
    // Nor may an actor outside the figure stay welded to its body parts, or
    // keep one among its attachments (a part welded to it is one), which it
    // marks changed whenever it changes.
    {
      std::unique_ptr<BDynamicArray<DEActor3D*>> all(CreateAllActorList());
      for (long i = 0; all && i < all->GetCount(); ++i) {
        DEActor3D* other = all->GetAt(static_cast<int>(i));
        if (!other || other->Figure() == figure) continue;
        for (long k = 0; k < figure->NumActors(); ++k) {
          other->DeleteAttachment(figure->ActorAt(k));
          if (other->NumWeldGoalActors() > 0) other->RemoveWeldGoalActor(figure->ActorAt(k));
        }
      }
    }
    forgetFigureInOtherChains(this, figure);
    gSelectedActor = nullptr;
    fCurrentActor = nullptr;
    for (long i = fSelectedActorStack.GetCount() - 1; i >= 0; --i)
      if (fSelectedActorStack[i] && fSelectedActorStack[i]->Figure() == figure) fSelectedActorStack.Remove(i);
    if (fClothSimManager) fClothSimManager->ForgetFigure(figure);
    ForgetEditedMaterialOf(this, nullptr, figure);
    delete figure;
    fCurrentFigure = nullptr;
    SetChangeFlag(kFiguresChanged);
    if (fMEScene) {
      fMEScene->SetCurrentObject(nullptr);
      fMEScene->SetMouseoverObject(nullptr);
    }

    DEFigure* next = nullptr;
    for (long i = 0; i < NumFigures() && !next; ++i) {
      DEFigure* f = FigureAt(i);
      if (f && f->DisplayOn() && !f->IsReposingFigure() && !f->IsClonedSetupFigure()) next = f;
    }
    if (!next && NumFigures() > 0) {
      DEFigure* first = FigureAt(0);
      if (!first->IsReposingFigure() && !first->IsClonedSetupFigure()) {
        first->SetDisplay(true);
        next = first;
      }
    }
    SelectFigure(next, false);
    if (next) {
      DEActor3D* chest = GetActorByInternalName("chest");
      if (chest) SelectActor(chest, false, false);
    }

    DEActor3D* keep = nullptr;
    if (!strInternalNameMatch(remembered.c_str(), "BODY")) keep = GetActorByInternalName(remembered.c_str());
    if (keep)
      DESetLastNonCamera(keep);
    else if (!DELastNonCamera())
      RememberFallback();
    gSelectedActor = nullptr;
    fCurrentActor = nullptr;
    if (DEActor3D* last = DELastNonCamera()) SelectActor(last, false, false);
    if (!fCurrentFigure) ResetActorMenu();
  }
  if (gGeomHandler) gGeomHandler->PurgeUnused();
}
