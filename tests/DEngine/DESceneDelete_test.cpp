// Deleting the selected actor and the current figure.
#include <gtest/gtest.h>

#include "DEActor3D.h"
#include "DEBaseProp.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DELight.h"
#include "DEScene.h"
#include "DESceneDelete.h"

namespace {

// Checks what DeleteProp and DeleteFigure leave behind in a scene. The fixture builds a universe
// with a ground below it, and the tests hang props and figure parts from these. DeleteProp takes
// its target from gSelectedActor, while DeleteFigure works on the scene's current figure, so a
// test sets one of these globals or selections before the call. Afterwards it looks at the actor
// counts, the parents of what was attached, and the selection, camera or figure that pointed at a
// deleted object. The scene is a subclass that counts the calls to ResetActorMenu.
class CountingScene : public DEScene {
 public:
  CountingScene() : DEScene(nullptr, DEScene::NewMovie, nullptr) {}
  void ResetActorMenu() override { ++menuResets; }
  int menuResets = 0;
};

class DeleteScene : public ::testing::Test {
 protected:
  // The universe has to exist before the first Add, because the ground takes it as its parent.
  DeleteScene() {
    DEScene::msCurrentScene = &scene;
    universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    scene.fUniverseActor = universe;
    ground = Add(12, "GROUND", universe);
  }
  // The destructor body runs before the members are destroyed, so msCurrentScene no longer points
  // at the scene while it is torn down.
  ~DeleteScene() override { DEScene::msCurrentScene = nullptr; }
  // The cast is unchecked, so id must create some kind of DEActor3D. Tests that pass 8, 9 or 16
  // cast the result down once more.
  DEActor3D* Add(int id, const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(id, &scene, nullptr));
    a->SetInternalName(name, false, false);
    scene.AddActorToEnd(a, false, false);
    a->SetParentByActor(parent);
    return a;
  }
  // The new figure becomes the current one, and the first part appended serves as its root. EXPECT
  // is used because the ASSERT macros need a function returning void.
  DEFigure* Figure(const char* rootName, DEActor3D* parent) {
    EXPECT_EQ(scene.NewFigure(), 1);
    DEFigure* f = scene.CurrentFigure();
    Part(f, rootName, parent);
    return f;
  }
  // The part goes into the figure's own list through AppendActor, not through AddActorToEnd as the
  // props do.
  DEActor3D* Part(DEFigure* f, const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(name, false, false);
    f->AppendActor(a);
    a->SetParentByActor(parent);
    return a;
  }
  CountingScene scene;
  DEActor3D* universe;
  DEActor3D* ground;
};

TEST_F(DeleteScene, PropChildrenMoveToItsParent) {
  DEActor3D* box = Add(12, "box", universe);
  DEActor3D* ball = Add(12, "ball", box);
  DESetLastNonCamera(box);
  EXPECT_EQ(DELastNonCamera(), box);
  gSelectedActor = box;
  const long before = scene.NumActors();
  scene.DeleteProp(0, false);
  EXPECT_EQ(scene.NumActors(), before - 1);
  EXPECT_EQ(ball->Parent(), universe);
  EXPECT_EQ(scene.GetActorByInternalName("box"), nullptr);
  EXPECT_TRUE(scene.ChangeFlags() & DEScene::kActorDeleted);
  // The memory falls back to the ground.
  EXPECT_EQ(DELastNonCamera(), nullptr);
  DESetLastNonCamera(nullptr);
  EXPECT_EQ(DELastNonCamera(), nullptr);
}

TEST_F(DeleteScene, BodyPartsOnlyInSetupMode) {
  DEFigure* figure = Figure("hip:1", universe);
  DEActor3D* hip = figure->RootActor();
  DEActor3D* chest = Part(figure, "chest:1", hip);
  DEActor3D* neck = Part(figure, "neck:1", chest);
  gSelectedActor = chest;
  scene.DeleteProp(0, false);
  EXPECT_EQ(figure->NumActors(), 3);
  scene.SetChangeFlag(DEScene::kSetupMode);
  // Selected again, so the second call has the same target whatever the first one did to the
  // selection.
  gSelectedActor = chest;
  scene.DeleteProp(0, false);
  EXPECT_EQ(figure->NumActors(), 2);
  EXPECT_EQ(neck->Parent(), hip);
  scene.ClearChangeFlag(DEScene::kSetupMode);
}

TEST_F(DeleteScene, BasePropTakesItsDeformerAlong) {
  auto* base = static_cast<DEBaseProp*>(Add(16, "Magnet Base 1", universe));
  DEActor3D* magnet = Add(18, "Magnet 1", base);
  base->SetDeformerProp(magnet);
  const long before = scene.NumActors();
  gSelectedActor = base;
  scene.DeleteProp(0, false);
  EXPECT_EQ(scene.NumActors(), before - 2);
  // And the other way round.
  auto* base2 = static_cast<DEBaseProp*>(Add(16, "Magnet Base 2", universe));
  DEActor3D* magnet2 = Add(18, "Magnet 2", base2);
  base2->SetDeformerProp(magnet2);
  gSelectedActor = magnet2;
  scene.DeleteProp(0, false);
  // The second pair brought the count from before - 2 back to before, and deleting the magnet
  // takes both of its actors away again.
  EXPECT_EQ(scene.NumActors(), before - 2);
}

TEST_F(DeleteScene, LightWithItsShadowCamera) {
  auto* main = static_cast<DECamera*>(Add(8, "MAIN_CAMERA", universe));
  scene.fStandardCams[DEScene::kCamMain] = main;
  auto* light = static_cast<DELight*>(Add(9, "light", universe));
  auto* shadow = static_cast<DECamera*>(Add(8, "shadowCam", universe));
  light->SetDepthCamera(shadow);
  // The shadow camera goes with its light, so the scene may not keep it as the current camera and
  // has to change to the main one set above.
  scene.fCurrentCamera = shadow;
  const long before = scene.NumActors();
  gSelectedActor = light;
  scene.DeleteProp(0, false);
  EXPECT_EQ(scene.fCurrentCamera, main);
  EXPECT_EQ(scene.NumActors(), before - 2);
  EXPECT_EQ(scene.GetActorByInternalName("shadowCam"), nullptr);
}

TEST_F(DeleteScene, DeletingTheLastFigure) {
  DEFigure* figure = Figure("hip:1", universe);
  DEActor3D* hand = Part(figure, "rHand:1", figure->RootActor());
  DEActor3D* sword = Add(12, "sword", hand);
  gSelectedActor = hand;
  scene.DeleteFigure(0, 0, 0);
  EXPECT_EQ(scene.CurrentFigure(), nullptr);
  EXPECT_EQ(scene.NumFigures(), 0);
  EXPECT_EQ(gSelectedActor, nullptr);
  EXPECT_EQ(scene.menuResets, 1);
  // The sword is a scene prop and outlives the figure, but it gets no new parent, unlike the ball
  // that hung from a deleted prop.
  EXPECT_EQ(sword->Parent(), nullptr);
  EXPECT_EQ(sword->Figure(), nullptr);
  scene.DeleteFigure(0, 0, 0);  // no figure: nothing
}

TEST_F(DeleteScene, AttachedFiguresGoToTheUniverse) {
  DEFigure* horse = Figure("hip:1", universe);
  DEActor3D* saddle = Part(horse, "saddle:1", horse->RootActor());
  DEFigure* rider = Figure("hip:2", saddle);
  ASSERT_EQ(rider->RootActor()->Parent(), saddle);
  // Making the rider made it current, so the horse must be selected before the delete.
  scene.SelectFigure(horse, false);
  scene.DeleteFigure(0, 0, 0);
  EXPECT_EQ(scene.NumFigures(), 1);
  EXPECT_EQ(scene.CurrentFigure(), rider);
  EXPECT_EQ(rider->RootActor()->Parent(), universe);
}

}  // namespace
