// Lookups, unique naming, selection, actor lists and the scene's managers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DEActor3D.h"
#include "DEAnimationLayerManager.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DELight.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"

namespace {

// A limit of -1 leaves the result whole. With a limit of 5, "Box 9" comes out as the four
// characters "Box ", so neither the old nor the new number survives.
struct NameCase {
  const char* given;
  int maxLength;
  const char* expected;
};

class FixSameNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FixSameNameTest, GivesTheNextNameOfTheSequence) {
  BString out;
  FixSameName(GetParam().given, out, GetParam().maxLength);
  EXPECT_STREQ(out.c_str(), GetParam().expected);
}

// A trailing number counts as one only after a space or an underscore, and it is raised: "Box_9"
// gives "Box_10". Without one, " 1" is added, or "_1" when the name has an underscore inside it,
// as "my_box" has; "Box_", which ends in one, still gets " 1". Whatever follows the last colon is
// set aside and put back, so "a:b:7" gives "a:b 1:7". A run of digits too long to count up is
// treated as plain text and gets " 1" behind it, and an empty name becomes " 1".
INSTANTIATE_TEST_SUITE_P(
    Names, FixSameNameTest,
    ::testing::Values(NameCase{"Box", -1, "Box 1"}, NameCase{"Box 1", -1, "Box 2"}, NameCase{"Box_9", -1, "Box_10"},
                      NameCase{"my_box", -1, "my_box_1"}, NameCase{"Box 2a", -1, "Box 2a 1"},
                      NameCase{"Box_", -1, "Box_ 1"}, NameCase{"hip 3:2", -1, "hip 4:2"}, NameCase{"B", -1, "B 1"},
                      NameCase{"", -1, " 1"}, NameCase{"hip:3", -1, "hip 1:3"}, NameCase{"a:b:7", -1, "a:b 1:7"},
                      NameCase{"Box 9", 5, "Box "}, NameCase{"Box 99999999999999999999999", -1,
                                                             "Box 99999999999999999999999 1"}));

// Either side may carry the suffix, and two different suffixes still match. A null on one side is
// a mismatch, not a crash.
TEST(DESceneNames, InternalNameMatchIgnoresTheFigureSuffix) {
  EXPECT_TRUE(strInternalNameMatch("hip:2", "hip"));
  EXPECT_TRUE(strInternalNameMatch("hip:2", "hip:1"));
  EXPECT_TRUE(strInternalNameMatch("hip", "hip:3"));
  EXPECT_FALSE(strInternalNameMatch("hip", "hips"));
  EXPECT_FALSE(strInternalNameMatch("hip", nullptr));
  EXPECT_FALSE(actorInternalNameMatch(nullptr, "hip"));
  const std::string longName(400, 'n');
  // 400 characters against 401: the names differ only in the last one, past the stretch that is
  // compared, so they count as equal.
  EXPECT_TRUE(strInternalNameMatch(longName.c_str(), (longName + "x").c_str()));
}

// A scene with a figure of body parts hip:1, chest:1, lHand:1 and props.
class SceneWithFigure : public ::testing::Test {
 protected:
  // NewFigure returns 1 on success and makes the new figure current, which is how the fixture gets
  // hold of it. The parts form the chain hip, chest, hand; the hip is left without a parent, and
  // the tests of IsFigurePart and of the children list depend on that.
  SceneWithFigure() : scene(nullptr, DEScene::NewMovie, nullptr) {
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    hip = AddPart(figure, "hip:1", "Hip");
    chest = AddPart(figure, "chest:1", "Chest");
    hand = AddPart(figure, "lHand:1", "Left Hand");
    chest->SetParentByActor(hip);
    hand->SetParentByActor(chest);
  }
  // Puts the part into the figure's own list, not the scene's, so NumActors of the scene does not
  // count it. The cast relies on id 7 creating an actor.
  DEActor3D* AddPart(DEFigure* f, const char* internal, const char* name) {
    DEActor3D* part = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    part->SetInternalName(internal, false, false);
    part->SetName(name, false, false);
    f->AppendActor(part);
    return part;
  }
  // The names are stored as given even when another actor already holds them. The tests need this
  // to set up a clash first and then watch ForceUniqueActorName or FixDuplicateNames resolve it.
  // The ids used here are 11 for a prop, 8 for a camera and 9 for a light.
  DEActor3D* AddSceneActor(int id, const char* internal, const char* name) {
    DEActor3D* actor = static_cast<DEActor3D*>(DEScene::CreateObject(id, &scene, nullptr));
    actor->SetInternalName(internal, false, false);
    actor->SetName(name, false, false);
    scene.AddActorToEnd(actor, false, false);
    return actor;
  }
  DEScene scene;
  // These pointers are borrowed: the fixture deletes neither the figure nor its parts.
  DEFigure* figure;
  DEActor3D* hip;
  DEActor3D* chest;
  DEActor3D* hand;
};

TEST_F(SceneWithFigure, SceneActorsAreFoundBeforeFigureActors) {
  // The prop takes the very internal name of the figure's hip, so the search order alone decides
  // which of the two is returned.
  DEActor3D* prop = AddSceneActor(11, "hip:1", "Prop Hip");
  EXPECT_EQ(scene.GetActorByInternalName("hip"), prop);
  EXPECT_EQ(scene.GetActorByInternalName("chest"), chest);
  EXPECT_EQ(scene.GetActorByInternalName(nullptr), nullptr);
  // The exact look-up wants the suffix too: "hip" finds nothing although two actors are called
  // "hip:1".
  EXPECT_EQ(scene.GetActorByExtactInternalName("hip"), nullptr);
  EXPECT_EQ(scene.GetActorByExtactInternalName("chest:1"), chest);
  EXPECT_EQ(scene.GetNonFigureActorByInternalName("chest:1"), nullptr);
  EXPECT_EQ(scene.GetActorByName("Left Hand"), hand);
  EXPECT_EQ(scene.GetActorByName("nobody"), nullptr);
  EXPECT_TRUE(scene.ActorIsInScene(hand));
  // Built with this scene but never put into a list, so the check has to go by membership and not
  // by the scene the actor was given.
  DEActor3D stray(DESceneObject::kBodyPart, &scene);
  EXPECT_FALSE(scene.ActorIsInScene(&stray));
}

TEST_F(SceneWithFigure, OtherFiguresAndTheConformingTargetAreSearchedToo) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* second = scene.CurrentFigure();
  EXPECT_NE(second, figure);
  DEActor3D* secondHip = AddPart(second, "hip:2", "Hip");
  DEActor3D* shirt = AddPart(second, "shirt:2", "Shirt");
  // Both figures have a hip; the second is current after NewFigure, so its part wins. The chest
  // exists only in the first figure and is found there as a fallback.
  EXPECT_EQ(scene.GetActorByInternalName("hip"), secondHip);
  EXPECT_EQ(scene.GetActorByInternalName("chest"), chest);  // from the other figure
  second->SetConformingTarget(figure);
  EXPECT_EQ(scene.GetActorByInternalName("lHand"), hand);
  scene.SelectFigure(figure, false);
  EXPECT_EQ(scene.GetActorByInternalName("shirt"), shirt);
  EXPECT_EQ(scene.GetFigureByInternalName("Figure 2"), second);
  EXPECT_EQ(scene.GetFigureByName("nobody"), nullptr);
  // The caller owns the returned lists, hence the unique_ptr. The first figure is current again,
  // so the first list has its 3 parts, and the second adds the 2 parts of the other figure.
  std::unique_ptr<BDynamicArray<DEActor3D*>> current(scene.CreateActorList());
  std::unique_ptr<BDynamicArray<DEActor3D*>> all(scene.CreateAllActorList());
  EXPECT_EQ(current->GetCount(), 3);
  EXPECT_EQ(all->GetCount(), 5);
}

TEST_F(SceneWithFigure, NewFigureNamesAndNumbersFigures) {
  detest::StringTableScope strings;
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* second = scene.CurrentFigure();
  EXPECT_STREQ(second->GetName(), "Figure 2");
  EXPECT_STREQ(second->GetInternalName(), "Figure 2");
  EXPECT_EQ(second->FigureNumber(), 2);
  EXPECT_EQ(second->RootType(), 1136);
  EXPECT_EQ(scene.NumFigures(), 2);
  char buffer[128];
  DEScene::BuildFigureName(buffer, 12);
  EXPECT_STREQ(buffer, "Figure 12");
  // A null buffer has to be tolerated; the call passes simply by returning.
  DEScene::BuildFigureName(nullptr, 12);
}

TEST_F(SceneWithFigure, BodyPartsOfDifferentFiguresNeverClash) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEActor3D* otherHip = AddPart(scene.CurrentFigure(), "hip:1", "Hip");
  // Both figures now have a part "hip:1" named "Hip". Parts of different figures may share names,
  // so nothing is renamed.
  DEScene::ForceUniqueActorName(otherHip, false);
  EXPECT_STREQ(otherHip->GetInternalName(), "hip:1");
  EXPECT_STREQ(otherHip->GetName(), "Hip");
  DEActor3D* prop = AddSceneActor(11, "hip:1", "Hip");
  detest::RecordingAlert alert;
  // A prop does clash with a body part. The number goes in front of the suffix, "hip:1" to "hip
  // 1:1", and the prop moves while the part keeps its names. Passing true reports the change, with
  // one warning for the internal name and one for the external name.
  DEScene::ForceUniqueActorName(prop, true);
  EXPECT_STREQ(prop->GetInternalName(), "hip 1:1");
  EXPECT_STREQ(prop->GetName(), "Hip 1");
  EXPECT_STREQ(hip->GetInternalName(), "hip:1");
  EXPECT_EQ(alert.warnings.size(), 2u);
}

TEST_F(SceneWithFigure, OnlyTheClashingNameOfTheSubjectChanges) {
  DEActor3D* first = AddSceneActor(11, "box_a", "Box");
  DEActor3D* second = AddSceneActor(11, "box_b", "Box");
  AddSceneActor(11, "box_c", "Box 1");
  // "Box" is held by the first prop and "Box 1" by the third, so the second ends at "Box 2". Its
  // internal name is free and stays, because the two names are checked separately.
  DEScene::ForceUniqueActorName(second, false);
  EXPECT_STREQ(second->GetName(), "Box 2");
  EXPECT_STREQ(second->GetInternalName(), "box_b");
  EXPECT_STREQ(first->GetName(), "Box");
  // Empty external names never clash.
  DEActor3D* quiet1 = AddSceneActor(11, "q", "");
  DEActor3D* quiet2 = AddSceneActor(11, "r", "");
  DEScene::ForceUniqueActorName(quiet2, false);
  EXPECT_STREQ(quiet2->GetName(), "");
  EXPECT_STREQ(quiet1->GetName(), "");
}

TEST_F(SceneWithFigure, FixDuplicateNamesOnACleanSceneChangesNothing) {
  AddSceneActor(11, "box", "Box");
  AddSceneActor(8, "cam", "Camera");
  detest::RecordingAlert alert;
  // Clears the change flags left by adding the actors, so that kNameChanged would have to come
  // from the call below.
  scene.SetClean();
  DEScene::FixDuplicateNames();
  EXPECT_TRUE(alert.warnings.empty());
  EXPECT_EQ(scene.ChangeFlags() & DEScene::kNameChanged, 0u);
  // The list is now box, camera, box, which is why the pair is looked up at indexes 0 and 2. The
  // renaming is silent: no warning is recorded.
  AddSceneActor(11, "box", "Box");
  DEScene::FixDuplicateNames();
  // Each actor in list order is the subject: the first of the pair moves on.
  EXPECT_STREQ(scene.ActorAt(0)->GetInternalName(), "box 1");
  EXPECT_STREQ(scene.ActorAt(0)->GetName(), "Box 1");
  EXPECT_STREQ(scene.ActorAt(2)->GetInternalName(), "box");
  EXPECT_TRUE(alert.warnings.empty());
}

TEST_F(SceneWithFigure, MakeUniqueActorNameLeavesNoPropBehind) {
  AddSceneActor(11, "box", "Box");
  BString name("Box");
  BString internal("box");
  // Both strings are rewritten in place. The actor count afterwards shows that working out the
  // names adds nothing to the scene.
  DEScene::MakeUniqueActorName(name, internal);
  EXPECT_STREQ(name.c_str(), "Box 1");
  EXPECT_STREQ(internal.c_str(), "box 1");
  EXPECT_EQ(scene.NumActors(), 1);
}

TEST_F(SceneWithFigure, FigureNamesAreMadeUniqueAgainstFiguresAndActors) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* second = scene.CurrentFigure();
  // The plain setters: the figure's own ones make the names unique at once.
  second->DESceneObject::SetName("Hip");
  second->DESceneObject::SetInternalName(figure->GetInternalName());
  detest::RecordingAlert alert;
  // The external name clashes with a body part, "Hip", and becomes "Hip 1". The internal name
  // taken from the first figure moves on to "Figure 2", which is free because the second figure
  // has just given it up. Two names change but one warning is given, unlike for actors, where each
  // changed name has its own.
  DEScene::ForceUniqueFigureName(second, true);
  EXPECT_STREQ(second->GetName(), "Hip 1");
  EXPECT_STREQ(second->GetInternalName(), "Figure 2");
  EXPECT_EQ(alert.warnings.size(), 1u);
}

TEST_F(SceneWithFigure, SelectingABodyPartMakesItsFigureCurrent) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* second = scene.CurrentFigure();
  scene.SetClean();
  // NewFigure left the second figure current, so choosing a part of the first has to switch
  // figures and raise kFiguresChanged.
  scene.SelectActor(chest, false, true);
  EXPECT_EQ(gSelectedActor, chest);
  EXPECT_EQ(scene.ItsCurrentActor(), chest);
  EXPECT_EQ(DEScene::CurrentActor(), chest);
  EXPECT_EQ(scene.CurrentFigure(), figure);
  EXPECT_TRUE(scene.ChangeFlags() & DEScene::kFiguresChanged);
  EXPECT_EQ(scene.SelectedActorStackPosition(), 0);
  scene.SetClean();
  scene.SelectActor(chest, false, true);  // already selected: nothing
  EXPECT_EQ(scene.ChangeFlags() & DEScene::kFiguresChanged, 0u);
  scene.SelectActor(hand, false, true);
  // Choosing the chest again moves it back to position 0 instead of adding a third entry, so the
  // stack holds chest, hand. Stepping on by 1 from there reaches the hand.
  scene.SelectActor(chest, false, true);
  EXPECT_EQ(scene.SelectedActorStackCount(), 2);
  EXPECT_EQ(scene.SelectedActorStackPosition(), 0);
  scene.SelectNextActor(1);
  EXPECT_EQ(gSelectedActor, hand);
  scene.SelectFigure(second, true);
  EXPECT_EQ(scene.CurrentFigure(), second);
  EXPECT_EQ(gSelectedActor, nullptr);  // an empty figure selects nothing
  scene.SelectFigure(figure, true);
  EXPECT_EQ(gSelectedActor, hip);
  scene.SelectActor(nullptr, false, true);
  EXPECT_EQ(gSelectedActor, nullptr);
}

TEST_F(SceneWithFigure, FollowingCamerasTrackTheCurrentFigure) {
  DECamera* face = static_cast<DECamera*>(AddSceneActor(8, "FACE_CAMERA", "Face Camera"));
  DECamera* main = static_cast<DECamera*>(AddSceneActor(8, "MAIN_CAMERA", "Main Camera"));
  scene.fStandardCams[DEScene::kCamFace] = face;
  scene.fStandardCams[DEScene::kCamMain] = main;
  scene.fCurrentCamera = main;
  // With the main camera current, the reset gives it no parent. The face camera is made current
  // before the next reset, and that one attaches it to the head.
  scene.ResetCamsForCurFigure();
  EXPECT_EQ(main->Parent(), nullptr);
  scene.fCurrentCamera = face;
  DEActor3D* head = AddPart(figure, "head:1", "Head");
  // The figure's own lookup is exact; the scene-wide fallback ignores the
  // figure suffix and finds the head.
  scene.ResetCamsForCurFigure();
  EXPECT_EQ(face->FollowTarget(), head);
  EXPECT_EQ(face->Parent(), head);
  // Dropping the figure must also detach the camera; otherwise it would go on hanging from the
  // head of a figure that is no longer current.
  scene.SelectFigure(nullptr, false);
  EXPECT_EQ(face->FollowTarget(), nullptr);
  EXPECT_EQ(face->Parent(), nullptr);
}

TEST_F(SceneWithFigure, AddingActorsKeepsLightsAndCamerasLast) {
  DEActor3D* camera = AddSceneActor(8, "cam", "Camera");
  DEActor3D* light = AddSceneActor(9, "light", "Light");
  DEActor3D* box = static_cast<DEActor3D*>(DEScene::CreateObject(11, &scene, nullptr));
  scene.AddActorToFront(box, false, false);
  EXPECT_EQ(scene.ActorAt(0), box);
  DEActor3D* ball = static_cast<DEActor3D*>(DEScene::CreateObject(11, &scene, nullptr));
  // "Front" does not mean index 0 here: the second prop lands behind the first, still ahead of the
  // camera and the light.
  scene.AddActorToFront(ball, false, false);
  EXPECT_EQ(scene.ActorAt(1), ball);
  // Adding an actor that is already listed makes no second entry, and the count stays at 4. The
  // order box, ball, camera, light then gives the indexes checked below: camera at 2 and the new
  // light at 4.
  scene.AddActorToEnd(box, false, false);
  EXPECT_EQ(scene.NumActors(), 4);
  EXPECT_EQ(scene.NumLights(), 1);
  EXPECT_EQ(scene.GetLight(0), light);
  scene.AddActorToEnd(light, false, false);
  EXPECT_EQ(scene.NumLights(), 1);
  DEActor3D* light2 = static_cast<DEActor3D*>(DEScene::CreateObject(9, &scene, nullptr));
  scene.AddLightActor(light2, false);
  EXPECT_EQ(scene.ActorAt(4), light2) << "after the last actor that is not a camera";
  EXPECT_EQ(scene.ActorAt(2), camera);
  EXPECT_EQ(scene.NumLights(), 2);
  // A prop handed to the current figure leaves the scene list.
  scene.AddActorToEnd(box, false, true);
  EXPECT_EQ(box->Figure(), figure);
  EXPECT_FALSE(scene.ActorList()->Includes(box));
  EXPECT_TRUE(scene.IsFigurePart(chest));
  // Belonging to a figure is not enough: the hip has no parent and the box is a prop, and both
  // give false.
  EXPECT_FALSE(scene.IsFigurePart(hip));
  EXPECT_FALSE(scene.IsFigurePart(box));
  EXPECT_FALSE(scene.IsFigurePart(nullptr));
}

// --- managers and accessors ---------------------------------------------------------

TEST_F(SceneWithFigure, ManagersAreMadeOnFirstUse) {
  EXPECT_EQ(scene.fClothSimManager, nullptr);
  auto* cloth = scene.ClothSimulatorManager();
  EXPECT_NE(cloth, nullptr);
  EXPECT_EQ(scene.ClothSimulatorManager(), cloth);
  EXPECT_EQ(scene.BulletSimulationManager(), scene.BulletSimulationManager());
  EXPECT_EQ(scene.FittingSimulationManager(), scene.FittingSimulationManager());
  // Only an address to compare: the scene's own pointer stands in for a layer, so the manager may
  // store it but must not read through it.
  DEAnimationLayer* layer = reinterpret_cast<DEAnimationLayer*>(&scene);
  scene.AnimationLayerManager()->SetCurrentLayer(layer);
  EXPECT_EQ(scene.CurrentLayer(), layer);
}

TEST_F(SceneWithFigure, GroupNameAndAspect) {
  scene.SetCurGroupName("lips");
  EXPECT_STREQ(scene.CurGroupName().c_str(), "lips");
  // Null clears the name to an empty string instead of leaving "lips" in place.
  scene.SetCurGroupName(nullptr);
  EXPECT_STREQ(scene.CurGroupName().c_str(), "");
  scene.SetCurGroupName("");
  EXPECT_EQ(scene.CurVertexGroup(), nullptr);
  scene.SetAspect(640, 480);
  EXPECT_FLOAT_EQ(scene.Aspect(), 640.0f / 480.0f);
  // A height of 0 gives an aspect of 1 and is never divided by.
  scene.SetAspect(640, 0);
  EXPECT_FLOAT_EQ(scene.Aspect(), 1.0f);
  scene.ClearBG(true);
}

TEST_F(SceneWithFigure, ChildrenListIsDepthFirst) {
  DEActor3D* prop = AddSceneActor(11, "ring", "Ring");
  prop->SetParentByActor(chest);
  BDynamicArray<DEActor3D*> list(8);
  // The starting actor is not part of its own list. The chest's branch is followed down in the
  // order the children were attached, so the hand comes before the ring.
  CreateChildrenList(hip, list);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetAt(0), chest);
  EXPECT_EQ(list.GetAt(1), hand);
  EXPECT_EQ(list.GetAt(2), prop);
  BDynamicArray<DEActor3D*> none(8);
  CreateChildrenList(hand, none);
  CreateChildrenList(nullptr, none);
  EXPECT_EQ(none.GetCount(), 0);
  // The true flag carries the setting down to descendants: the ring hangs two levels below the hip
  // and is switched on as well. Removal spreads the same way, down to the hand.
  EXPECT_TRUE(scene.AddCollisionActor(hip, true));
  EXPECT_EQ(prop->fCollisionDetection, 1);
  EXPECT_FALSE(scene.AddCollisionActor(nullptr, true));
  EXPECT_TRUE(scene.RemoveCollisionActor(hip, true));
  EXPECT_EQ(hand->fCollisionDetection, 0);
}

TEST_F(SceneWithFigure, DollarCurrentIsTheSelectedActorOrTheMaterialOwner) {
  scene.SelectActor(hand, false, false);
  // gIOFlags is global, so it is put back at the end for later tests. The checks between are
  // EXPECTs, which do not leave the test early and skip that step.
  const int64_t saved = gIOFlags;
  gIOFlags = 0x21;
  EXPECT_EQ(scene.ParsingDollarCurrentActor(), hand);
  // While a material is read its owner decides, but none is set yet, so the selected actor is
  // still the answer. Further down, a figure as owner stands for its hip, and an actor as owner
  // stands for itself.
  gIOFlags = kIOMaterialRead | 0x21;
  EXPECT_EQ(scene.ParsingDollarCurrentActor(), hand);
  scene.fSelectedMaterialOwner = figure;
  EXPECT_EQ(scene.ParsingDollarCurrentActor(), hip);
  scene.fSelectedMaterialOwner = chest;
  EXPECT_EQ(scene.ParsingDollarCurrentActor(), chest);
  gIOFlags = saved;
}

}  // namespace

// However the second of two props came by its names, the check finds its
// clash with the first and renames it alone; names that no other actor holds
// (or that only an actor of another scene, or one deleted, held) are kept.
TEST_F(SceneWithFigure, EveryWayOfNamingAnActorIsSeenByTheCheck) {
  // Four routes to the stored names. A check that relied on bookkeeping done in just one setter
  // would miss the others.
  enum How { kActorSetters, kBaseSetters, kRenamedBack, kCopiedFromAProp };
  const struct {
    How how;
    const char* internal;
    const char* name;
    const char* wantInternal;
    const char* wantName;
  } cases[] = {
      {kActorSetters, "lamp", "Lamp", "lamp 1", "Lamp 1"},
      {kBaseSetters, "lamp", "Lamp", "lamp 1", "Lamp 1"},
      {kRenamedBack, "lamp", "Lamp", "lamp 1", "Lamp 1"},
      {kCopiedFromAProp, "lamp", "Lamp", "lamp 1", "Lamp 1"},
      {kActorSetters, "vase", "Lamp", "vase", "Lamp 1"},
      {kBaseSetters, "lamp", "Vase", "lamp 1", "Vase"},
      {kActorSetters, "vase", "Vase", "vase", "Vase"},
  };
  // Stays at index 0 throughout the loop: it is the actor the others clash with, and its names are
  // the ones copied.
  AddSceneActor(11, "lamp", "Lamp");
  for (const auto& c : cases) {
    DEActor3D* second = AddSceneActor(11, "blank", "Blank");
    switch (c.how) {
      case kActorSetters:
        second->SetInternalName(c.internal, false, false);
        second->SetName(c.name, false, false);
        break;
      case kBaseSetters:
        // The qualified call goes straight to the base class and bypasses the actor's own setter.
        second->DESceneObject::SetInternalName(c.internal);
        second->DESceneObject::SetName(c.name);
        break;
      case kRenamedBack:
        // Going away and coming back must neither leave "elsewhere" registered in place of the
        // final name nor lose the clash.
        second->SetInternalName("elsewhere", false, false);
        second->SetName("Elsewhere", false, false);
        second->SetInternalName(c.internal, false, false);
        second->SetName(c.name, false, false);
        break;
      case kCopiedFromAProp:
        second->SetInternalName(scene.ActorAt(0)->GetInternalName(), false, false);
        second->SetName(scene.ActorAt(0)->GetName(), false, false);
        break;
    }
    DEScene::ForceUniqueActorName(second, false);
    EXPECT_STREQ(second->GetInternalName(), c.wantInternal) << c.how << " " << c.internal << " " << c.name;
    EXPECT_STREQ(second->GetName(), c.wantName) << c.how << " " << c.internal << " " << c.name;
    // The actor has to leave the list before it is deleted, or the list would keep a dangling
    // pointer. If it stayed, its "lamp 1" would push the next case on to "lamp 2".
    scene.ActorList()->Remove(second);
    delete second;
  }
  EXPECT_STREQ(scene.ActorAt(0)->GetInternalName(), "lamp");

  // An actor of another scene, and an actor deleted, hold no name here.
  DEScene other(nullptr, DEScene::NewMovie, nullptr);
  // Makes the fixture's scene current again after a second one was built, since the static naming
  // calls below are given no scene.
  DEScene::msCurrentScene = &scene;
  DEActor3D* elsewhere = static_cast<DEActor3D*>(DEScene::CreateObject(11, &other, nullptr));
  elsewhere->SetInternalName("chair", false, false);
  elsewhere->SetName("Chair", false, false);
  other.AddActorToEnd(elsewhere, false, false);
  DEActor3D* gone = AddSceneActor(11, "table", "Table");
  scene.ActorList()->Remove(gone);
  delete gone;
  DEActor3D* chair = AddSceneActor(11, "chair", "Chair");
  DEActor3D* table = AddSceneActor(11, "table", "Table");
  DEScene::ForceUniqueActorName(chair, false);
  DEScene::ForceUniqueActorName(table, false);
  EXPECT_STREQ(chair->GetInternalName(), "chair");
  EXPECT_STREQ(table->GetName(), "Table");
}

// Look-ups by internal name find an actor under the name it holds now, by
// whichever setter it was given, and never one deleted; names are compared
// on their first 255 characters, cut at the last colon among them.
TEST_F(SceneWithFigure, LookUpsFollowRenamesAndDeletions) {
  DEActor3D* lamp = AddSceneActor(11, "lamp", "Lamp");
  DEActor3D* vase = AddSceneActor(11, "vase", "Vase");
  // After this the old name must find nothing. The inexact look-up accepts a different suffix,
  // ":7" for ":3", while the exact and the non-figure look-ups want ":3" itself.
  lamp->DESceneObject::SetInternalName("lantern:3");
  EXPECT_EQ(scene.GetActorByInternalName("lamp"), nullptr);
  EXPECT_EQ(scene.GetActorByInternalName("lantern:7"), lamp);
  EXPECT_EQ(scene.GetActorByExtactInternalName("lantern:3"), lamp);
  EXPECT_EQ(scene.GetNonFigureActorByInternalName("lantern:3"), lamp);
  EXPECT_EQ(scene.GetNonFigureActorByInternalName("lantern"), nullptr);
  EXPECT_EQ(scene.GetActorByExtactInternalName("vase"), vase);
  scene.ActorList()->Remove(vase);
  delete vase;
  EXPECT_EQ(scene.GetActorByInternalName("vase"), nullptr);
  EXPECT_EQ(scene.GetActorByExtactInternalName("vase"), nullptr);

  // The colon sits behind 260 letters, outside the compared stretch, so it cuts nothing. A query
  // that differs from the 256th character on still matches, one of 254 letters is too short, and
  // the exact look-up takes the full name.
  const std::string longName = std::string(260, 'a') + ":1";
  DEActor3D* lengthy = AddSceneActor(11, longName.c_str(), "Lengthy");
  EXPECT_EQ(scene.GetActorByInternalName((std::string(255, 'a') + "b").c_str()), lengthy);
  EXPECT_EQ(scene.GetActorByInternalName(std::string(254, 'a').c_str()), nullptr);
  EXPECT_EQ(scene.GetActorByExtactInternalName(longName.c_str()), lengthy);
  // A body part that is still only in the making is found once named.
  DEActor3D* foot = AddPart(figure, "lFoot:1", "Left Foot");
  EXPECT_EQ(scene.GetActorByInternalName("lFoot"), foot);
}

// Names that collide with one another's suffixed forms: each subject moves
// along its own sequence to the first name no other actor holds, under
// either name, and no other actor is renamed.
TEST_F(SceneWithFigure, ClashingNamesMoveOnToTheFirstFreeOfTheirSequence) {
  const std::string longName(255, 'x');
  const std::string longInternal(255, 'y');
  const std::string longNameNext = longName + " 1";
  const std::string longInternalNext = longInternal + " 1";
  const struct {
    const char* internal;
    const char* name;
  } held[] = {{"box", "Box"},      {"box 1", "Box 1"},         {"box_1", "Box_1"},
              {"box 3", "Box 2"},  {"Light9", "Light9"},       {"kiste \xC3\xA4", "Kiste \xC3\xA4"},
              {"hip 1:1", "Hip 1"}, {longInternal.c_str(), longName.c_str()}};
  // Stored without a uniqueness pass, so the gaps are deliberate: "box 2" is free as an internal
  // name while "Box 2" is taken as an external one.
  for (const auto& h : held) AddSceneActor(11, h.internal, h.name);
  const struct {
    int id;
    const char* internal;
    const char* name;
    const char* wantInternal;
    const char* wantName;
  } cases[] = {
      {11, "box", "Box", "box 2", "Box 3"},
      {11, "box_1", "Box_1", "box_2", "Box_2"},
      {8, "box 1", "Box", "box 2", "Box 3"},
      {8, "Light9", "Light9", "Light9 1", "Light9 1"},
      {11, "kiste \xC3\xA4", "Kiste \xC3\xA4", "kiste \xC3\xA4 1", "Kiste \xC3\xA4 1"},
      {11, "box", "", "box 2", ""},
      {11, "", "Box", "", "Box"},
      {11, "hip:1", "Hip", "hip 2:1", "Hip 2"},
      {11, longInternal.c_str(), longName.c_str(), longInternalNext.c_str(), longNameNext.c_str()},
  };
  // The two names advance separately: "box" passes "box 1" and stops at "box 2", while "Box"
  // passes "Box 1" and "Box 2" and stops at "Box 3". An empty name stays empty. The 9 of "Light9"
  // has no separator before it, so the result is "Light9 1". The 255-letter names grow by " 1"
  // without being cut.
  for (const auto& c : cases) {
    DEActor3D* subject = AddSceneActor(c.id, c.internal, c.name);
    DEScene::ForceUniqueActorName(subject, false);
    EXPECT_STREQ(subject->GetInternalName(), c.wantInternal) << c.internal << " / " << c.name;
    EXPECT_STREQ(subject->GetName(), c.wantName) << c.internal << " / " << c.name;
    scene.ActorList()->Remove(subject);
    delete subject;
  }
  // An ASSERT because the loop below uses the actor's index to read the held table; extra actors
  // would run it past the end.
  ASSERT_EQ(scene.NumActors(), static_cast<long>(sizeof(held) / sizeof(held[0])));
  for (long i = 0; i < scene.NumActors(); ++i) {
    EXPECT_STREQ(scene.ActorAt(i)->GetInternalName(), held[i].internal);
    EXPECT_STREQ(scene.ActorAt(i)->GetName(), held[i].name);
  }
  EXPECT_STREQ(hip->GetInternalName(), "hip:1");
}

// A long run of new actors all asking for one name (a motion path's handles)
// gets "Handle", "Handle 1", "Handle 2" ... in order, and each is held up
// against the actors already there once, not once for every suffix tried.
TEST_F(SceneWithFigure, ManyActorsAskingForOneNameCostOneLookEach) {
  const long kHandles = 150;
  // The counter keeps running across calls, so the cost is measured as a difference.
  const unsigned long long before = DEScene::UniqueNameComparisons();
  for (long k = 0; k < kHandles; ++k) {
    BString name("Handle");
    BString internal("handle:1");
    DEScene::MakeUniqueActorName(name, internal);
    const std::string wantName = k == 0 ? "Handle" : "Handle " + std::to_string(k);
    const std::string wantInternal = k == 0 ? "handle:1" : "handle " + std::to_string(k) + ":1";
    ASSERT_STREQ(name.c_str(), wantName.c_str());
    ASSERT_STREQ(internal.c_str(), wantInternal.c_str());
    // The actor must really be added, or the next round would find "Handle" free again.
    AddSceneActor(11, internal.c_str(), name.c_str());
  }
  const unsigned long long work = DEScene::UniqueNameComparisons() - before;
  const unsigned long long actors = static_cast<unsigned long long>(kHandles + figure->NumActors() + 2);
  // With 150 handles, 3 parts and 2 more, the limit is 2 * 155 * 155 = 48050. One pass over the
  // existing actors for each of the two names needs about 23000 comparisons in total, whereas a
  // fresh pass for each suffix tried would run past a million.
  EXPECT_LE(work, 2 * actors * actors);
}

// Two figures whose parts share names, and two props named like those parts:
// every look-up finds its own figure's part, and a pass over the whole
// scene renames only the props.
TEST_F(SceneWithFigure, TwoFiguresWithTheSamePartNamesEachKeepTheirOwn) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* second = scene.CurrentFigure();
  DEActor3D* secondHip = AddPart(second, "hip:2", "Hip");
  // Deliberately the same internal name as the first figure's chest, suffix included, so that the
  // current figure alone can settle which one a scene-wide look-up returns.
  DEActor3D* secondChest = AddPart(second, "chest:1", "Chest");
  DEActor3D* hipProp = AddSceneActor(11, "hip:1", "Hip");

  EXPECT_EQ(scene.GetActorByName("Hip"), hipProp);
  EXPECT_EQ(scene.GetActorByName("Chest"), secondChest);
  EXPECT_EQ(scene.GetActorByExtactInternalName("hip:2"), secondHip);
  EXPECT_EQ(scene.GetActorByExtactInternalName("chest:1"), secondChest);
  scene.SelectFigure(figure, false);
  EXPECT_EQ(scene.GetActorByName("Chest"), chest);
  EXPECT_EQ(scene.GetActorByExtactInternalName("chest:1"), chest);
  // Making the first figure current does not hide the second: a name that the first lacks is still
  // found there.
  EXPECT_EQ(scene.GetActorByExtactInternalName("hip:2"), secondHip);
  EXPECT_EQ(scene.GetActorByInternalName("lHand:9"), hand);
  EXPECT_EQ(figure->FindBodyPartByInternalName("chest:1"), chest);
  EXPECT_EQ(second->FindBodyPartByInternalName("chest:1"), secondChest);

  DEActor3D* chestProp = AddSceneActor(11, "chest", "Chest");
  // "chest" and "chest:1" are different names to this check, which compares the suffix as well, so
  // the chest prop keeps its internal name and changes only "Chest" to "Chest 1". The hip prop
  // clashes on both names and changes both.
  DEScene::FixDuplicateNames();
  EXPECT_STREQ(hipProp->GetInternalName(), "hip 1:1");
  EXPECT_STREQ(hipProp->GetName(), "Hip 1");
  EXPECT_STREQ(chestProp->GetInternalName(), "chest");
  EXPECT_STREQ(chestProp->GetName(), "Chest 1");
  const DEActor3D* parts[] = {hip, chest, secondHip, secondChest};
  const char* internals[] = {"hip:1", "chest:1", "hip:2", "chest:1"};
  const char* names[] = {"Hip", "Chest", "Hip", "Chest"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(parts[i]->GetInternalName(), internals[i]);
    EXPECT_STREQ(parts[i]->GetName(), names[i]);
  }
  // The renamed prop must be reachable under its new name at once.
  EXPECT_EQ(scene.GetActorByExtactInternalName("hip 1:1"), hipProp);
}
