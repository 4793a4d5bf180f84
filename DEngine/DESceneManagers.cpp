// Managers made on first use and small accessors of the scene document.
#include <memory>

#include "DEActor3D.h"
#include "DEAnimationLayerManager.h"
#include "DEBulletSimulationManager.h"
#include "DEClothSimulatorManager.h"
#include "DECollide.h"
#include "DEFigure.h"
#include "DEFittingSimulationManager.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DEScene.h"
#include "BPixMap.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "XMLStringRes.h"

// The manager is made on the first call and its pointer kept in the scene, so later calls return
// the same object. It receives this scene as its constructor argument. The two accessors below
// follow the same pattern.
DEClothSimulatorManager* DEScene::ClothSimulatorManager() {
  if (!fClothSimManager) fClothSimManager = new DEClothSimulatorManager(this);
  return fClothSimManager;
}

DEBulletSimulationManager* DEScene::BulletSimulationManager() {
  if (!fBulletSimManager) fBulletSimManager = new DEBulletSimulationManager(this);
  return fBulletSimManager;
}

DEFittingSimulationManager* DEScene::FittingSimulationManager() {
  if (!fFittingSimManager) fFittingSimManager = new DEFittingSimulationManager(this);
  return fFittingSimManager;
}

// Unlike the accessors above, this makes no manager: before one exists there is no current layer
// and the answer is null.
DEAnimationLayer* DEScene::CurrentLayer() { return fAnimLayerManager ? fAnimLayerManager->CurrentLayer() : nullptr; }

void DEScene::SetCurGroupName(const char* name) {
  // Null and "" both store an empty name. The name is stored first because the group look-up below
  // reads fCurGroupName.
  fCurGroupName = name && *name ? name : "";
  if (fGroupEditing != 0 && fEditGroupActor)
    fCurVertexGroup = fEditGroupActor->FindVertsGroupByName(fCurGroupName.c_str());
  else
    fCurVertexGroup = nullptr;
}

namespace {

// The figure or actor of the scene whose material list holds the material.
DESceneObject* OwnerOfMaterial(DEScene* scene, const MEMaterial* material) {
  if (!material) return nullptr;
  // A supervisor that is a scene object settles the owner at once. A null supervisor or one of
  // another type makes the cast null, and the lists are searched instead, figures before actors.
  if (auto* owner = dynamic_cast<DESceneObject*>(material->fSupervisor)) return owner;
  for (long i = 0; i < scene->NumFigures(); ++i)
    if (DEFigure* figure = scene->FigureAt(i))
      for (const MEMaterial* m = figure->Materials(); m; m = m->fNext)
        if (m == material) return figure;
  // The list is made for this call, so the unique_ptr frees it on each return. The loop tests it
  // for null as well.
  std::unique_ptr<BDynamicArray<DEActor3D*>> all(scene->CreateAllActorList());
  for (long i = 0; all && i < all->GetCount(); ++i)
    if (DEActor3D* actor = all->GetAt(static_cast<int>(i)))
      for (long k = 0; k < actor->NumOwnMaterials(); ++k)
        if (actor->OwnMaterial(k) == material) return actor;
  return nullptr;
}

}  // namespace

DEActor3D* DEScene::ParsingDollarCurrentActor() {
  if ((gIOFlags & kIOMaterialRead) == 0) return gSelectedActor;
  // The material being read belongs to the owner of the selected layer's
  // material, whichever actor is selected: its channels go there.
  auto* layer = static_cast<MEMaterialLayer*>(fSelectedMaterialLayer);
  DESceneObject* owner = layer ? OwnerOfMaterial(this, layer->fMaterial) : nullptr;
  // Reached with no selected layer, a layer without a material, or a material for which no owner
  // was found.
  if (!owner) owner = fSelectedMaterialOwner;
  if (owner) {
    // Callers need an actor, so a figure is represented by its root actor. An owner of neither
    // kind falls through to the selected actor.
    if (owner->IsA(kFigureKind)) return static_cast<DEFigure*>(owner)->RootActor();
    if (owner->IsA(kActor)) return static_cast<DEActor3D*>(owner);
  }
  return gSelectedActor;
}

void DEScene::ClearBG(bool alsoRenderer) {
  // Without an image nothing else runs, so the renderer is left alone even when alsoRenderer is
  // set.
  if (!fBackgroundImage) return;
  delete fBackgroundImage;
  fBackgroundImage = nullptr;
  if (!alsoRenderer || !fKesmire) return;
  fKesmire->SetBackgroundPicture(nullptr, 0, 0, false);
  MEMaterial* material = fKesmire->BackgroundHolder() ? fKesmire->BackgroundHolder()->OwnMaterial(0) : nullptr;
  MEMaterialLayer* layer = material ? material->Layer(0) : nullptr;
  // The renderer rebuilds the background from the changed tree.
  if (auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr) tree->SetModified(true, 12);
}

void DEScene::SetAspect(long width, long height) {
  // The casts come before the division: 640 by 480 gives about 1.333, where long division would
  // give 1. A zero height yields 1 instead of dividing by zero.
  fAspect = height == 0 ? 1.0f : static_cast<float>(width) / static_cast<float>(height);
}

bool DEScene::AddCollisionActor(DEActor3D* actor, bool withChildren) {
  if (!actor) return false;
  actor->fCollisionDetection = 1;
  if (withChildren) {
    BDynamicArray<DEActor3D*> descendants(8);
    CreateChildrenList(actor, descendants);
    for (long i = 0; i < descendants.GetCount(); ++i) {
      DEActor3D* child = descendants.GetAt(static_cast<int>(i));
      // Hidden children are passed over here, while the actor itself is marked whatever its flags.
      if ((child->Flags() & DEActor3D::kFlagHidden) == 0) child->fCollisionDetection = 1;
    }
  }
  return true;
}

bool DEScene::RemoveCollisionActor(DEActor3D* actor, bool withChildren) {
  if (!actor) return true;
  actor->fCollisionDetection = 0;
  if (withChildren) {
    BDynamicArray<DEActor3D*> descendants(8);
    CreateChildrenList(actor, descendants);
    // No test for hidden here, so a child hidden after it was marked is cleared too.
    for (long i = 0; i < descendants.GetCount(); ++i) descendants.GetAt(static_cast<int>(i))->fCollisionDetection = 0;
  }
  return true;
}

int DEScene::ReadPropFile(int group, int index) {
  char path[1024] = "";
  BString text;
  if (gXMLStringRes) gXMLStringRes->GetStringRes(group + 40, index, text, true, true);
  // A path longer than 1023 characters is cut to fit the buffer and still ends in a null
  // character.
  snprintf(path, sizeof path, "%s", text.c_str());
  // Assigned, not or-ed in, so flags set earlier do not carry over into the ReadScript call.
  gIOFlags = 0x80000020LL;
  return ReadScript(path, 0, nullptr, 1, 1, 1);
}
