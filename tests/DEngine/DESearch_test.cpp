// Scene search: criteria, the reference tree it builds, the walks over that
// tree and the enumerators that mark and count selections.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneRef.h"
#include "DESearch.h"

namespace {

// Records every callback with the referent's internal name.
class Recorder : public DESceneRefEnumerator {
 public:
  // Opening and closing callbacks leave paired entries such as "scene" and "/scene". Nothing
  // recorded here closes an actor, so the list shows the order of actors but not which hangs below
  // which.
  long BeginScene(DESceneRef*) override { return Note("scene"); }
  long EndScene(DESceneRef*) override { return Note("/scene"); }
  long BeginFigure(DEFigureRef* r) override { return Note("fig " + std::string(r->GetName())); }
  long EndFigure(DEFigureRef*) override { return Note("/fig"); }
  // The walks expect a figure's root actor, the hip, to arrive as a body and the actors below it
  // as parts, so the prefix tells which callback the enumerator chose.
  long BeginBody(DEActorRef* r) override { return Note("body " + Name(r)); }
  long BeginBodyPart(DEActorRef* r) override { return Note("part " + Name(r)); }
  long BeginProp(DEActorRef* r) override { return Note("prop " + Name(r)); }
  long BeginLight(DEActorRef* r) override { return Note("light " + Name(r)); }
  long BeginCamera(DEActorRef* r) override { return Note("camera " + Name(r)); }
  long Parm(DEParmRef* r) override { return Note("parm " + std::string(r->GetInternalName())); }
  long BeginIkChains(DEIkChainsRootRef*) override { return Note("ik"); }
  long BeginIkChain(DEIkChainRef* r) override { return Note("chain " + std::string(r->GetName())); }
  long IkNode(DEIkNodeRef* r) override { return Note("node " + std::string(r->GetInternalName())); }
  long EndIkChains(DEIkChainsRootRef*) override { return Note("/ik"); }
  std::vector<std::string> calls;
  // Entry at which Note asks the enumerator to stop.
  std::string stopAt;

 private:
  static std::string Name(DEActorRef* r) { return r->ActorReferent()->GetInternalName(); }
  // The entry is stored before the return value is chosen, so the one that stops the walk is still
  // the last in calls. 0 lets the walk go on; 7 is an arbitrary nonzero value that the tests
  // expect back from EnumerateSceneRef.
  long Note(const std::string& s) {
    calls.push_back(s);
    return s == stopAt ? 7 : 0;
  }
};

// Universe; a figure hip > chest > (lHand, rHand) with a ball prop held in
// the left hand; a box, a hidden box, a light and a camera under the
// universe. The hip has rotation, translation and a plain channel; the box
// a hidden rotation channel.
class SearchScene : public ::testing::Test {
 protected:
  SearchScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    // The universe has to come first: its member is still null during this call, so Add gives it
    // no parent. From then on, Add falls back to it whenever no parent is passed.
    universe = Add(DESceneObject::kActor, "UNIVERSE");
    scene.fUniverseActor = universe;
    // Part appends to the figure member, so the figure has to exist and be fetched before the
    // first part is made.
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    hip = Part("hip:1", universe);
    chest = Part("chest:1", hip);
    lHand = Part("lHand:1", chest);
    rHand = Part("rHand:1", chest);
    // The ball joins the scene's own actor list like the box, but its parent is a hand. The tests
    // use this to show that the tree follows parents: the ball is listed within the figure. Ids
    // 11, 9 and 8 come back from the walks as prop, light and camera.
    ball = Add(11, "ball", lHand);
    box = Add(11, "box");
    hiddenBox = Add(11, "hiddenBox");
    hiddenBox->SetFlag(DEActor3D::kFlagHidden, true);
    light = Add(9, "light");
    camera = Add(8, "camera");
    // Ids 67 and 73 count as motion channels in the criteria cases, while 39 does not. The order
    // of these calls is also the order in which the walk reports the channels.
    Channel(hip, 67, "xrot");
    Channel(hip, 73, "xtran");
    Channel(hip, 39, "plain");
    Channel(box, 68, "yrot")->SetHidden(true);
  }
  // The universe is constructed directly and other ids go through the scene's factory. The cast is
  // unchecked, so the id must be that of an actor class.
  DEActor3D* Add(int id, const char* name, DEActor3D* parent = nullptr) {
    auto* a = id == DESceneObject::kActor ? new DEActor3D(DESceneObject::kActor, &scene, nullptr)
                                          : static_cast<DEActor3D*>(DEScene::CreateObject(id, &scene, nullptr));
    a->SetInternalName(name, false, false);
    a->SetName(name, false, false);
    scene.AddActorToEnd(a, false, false);
    // An explicit parent wins, then the universe; null is left only for the universe itself.
    a->SetParentByActor(parent ? parent : (universe ? universe : nullptr));
    return a;
  }
  // Unlike Add, this appends to the figure and not to the scene's list. The parent may lie outside
  // the figure, as the universe does for the hip.
  DEActor3D* Part(const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(name, false, false);
    a->SetName(name, false, false);
    figure->AppendActor(a);
    a->SetParentByActor(parent);
    return a;
  }
  // Returns the new channel so that a caller can adjust it further, as the constructor does to
  // hide yrot.
  DEParm* Channel(DEActor3D* actor, int id, const char* name) {
    auto* p = static_cast<DEParm*>(DEScene::CreateObject(id, &scene, nullptr));
    p->IParm(name, 1, 0, actor, 0);
    actor->AddParm(p, false);
    return p;
  }
  // A fresh Recorder per call keeps the entries of separate walks apart. The return value of the
  // enumeration goes to last, since the function itself returns the entries.
  std::vector<std::string> Walk(DESceneRef* ref, const char* stopAt = "") {
    Recorder r;
    r.stopAt = stopAt;
    last = r.EnumerateSceneRef(ref);
    return r.calls;
  }
  DEScene scene;
  DEActor3D* universe = nullptr;
  DEFigure* figure;
  DEActor3D *hip, *chest, *lHand, *rHand, *ball, *box, *hiddenBox, *light, *camera;
  // Outcome of the latest Walk: 0 after a full walk, 7 when stopped at a chosen entry, -1 for a
  // null reference.
  long last = 0;
};

using V = std::vector<std::string>;

// The low bits 0xE36 hold 0x2 and 0x4 but neither 0x1 nor 0x40. The light therefore appears and
// the camera does not, and hiddenBox stays out. With 0x100000 set and 0x400000 clear, the hip's
// three channels are listed but the box's hidden yrot is not.
TEST_F(SearchScene, SdkCriteriaFindAllButCamerasAndHiddenUniverseProps) {
  DESearch search(0x10100E36, 0);
  DESceneRef* made = search.PerformSceneSearch(&scene, nullptr);
  EXPECT_EQ(search.Result(), made);
  // Until TakeResult is called the search still holds the tree. Taking it makes the unique_ptr the
  // only owner.
  std::unique_ptr<DESceneRef> tree(search.TakeResult());
  ASSERT_NE(tree, nullptr);
  // The expected order is depth first: an actor, its channels, then its children. The ball follows
  // lHand and precedes rHand, and figures come before the actors directly under the universe.
  EXPECT_EQ(Walk(tree.get()), (V{"scene", "fig " + std::string(figure->GetName()), "body hip:1", "parm xrot", "parm xtran",
                          "parm plain", "part chest:1", "part lHand:1", "prop ball", "part rHand:1", "/fig",
                          "prop box", "light light", "/scene"}));
  EXPECT_EQ(last, 0);
  ASSERT_NE(tree->FigureRefs(), nullptr);
  // The lists are flat although the walk is nested: the figure's list counts its descendants at
  // all depths, and the scene's list holds just box and light.
  EXPECT_EQ(tree->FigureRefs()->GetCount(), 1);
  EXPECT_EQ(tree->FigureRefs()->GetAt(0)->ActorRefs()->GetCount(), 5);  // four parts and the ball
  EXPECT_EQ(tree->ActorRefs()->GetCount(), 2);
}

// One set of criteria bits with the entries its tree should give. A plain "fig" stands for the
// figure entry, because the figure's name is known only once the fixture has made it.
struct CriteriaCase {
  long criteria;
  std::vector<std::string> walk;
};

// SearchScene already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SearchCriteria : public SearchScene, public ::testing::WithParamInterface<CriteriaCase> {};

TEST_P(SearchCriteria, WalkOfTheTree) {
  DESearch search(GetParam().criteria, 0);
  std::unique_ptr<DESceneRef> tree(search.PerformSceneSearch(&scene, nullptr));
  // The returned pointer is already in the unique_ptr, so the result is dropped here. Without this
  // call the search would keep hold of the same tree and it would be freed twice.
  search.TakeResult();
  V expected = GetParam().walk;
  // Only an entry equal to "fig" is completed with the name; "/fig" has none and stays as it is.
  for (std::string& s : expected)
    if (s == "fig") s = "fig " + std::string(figure->GetName());
  EXPECT_EQ(Walk(tree.get()), expected);
}

// Bits work together, so the cases are best read against each other. 0x4 without 0x200 leaves the
// box out of the figure case, while 0x4 | 0x200 lists it. 0x10 without 0x800 stops at the hip, and
// with 0x800 the parts below it follow. In the 0x1000 case the actors appear although no figure
// entry encloses them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchCriteria,
    ::testing::Values(
        // Nothing asked for: an empty root.
        CriteriaCase{0, {"scene", "/scene"}},
        // Figures without body parts: only the root actor.
        CriteriaCase{0x10000000 | 0x400 | 0x4, {"scene", "fig", "body hip:1", "/fig", "/scene"}},
        // The hidden prop under the universe needs 0x20, 0x40 and 0x200.
        CriteriaCase{0x4 | 0x200, {"scene", "prop box", "/scene"}},
        CriteriaCase{0x4 | 0x200 | 0x20, {"scene", "prop box", "/scene"}},
        CriteriaCase{0x4 | 0x200 | 0x20 | 0x40, {"scene", "prop box", "prop hiddenBox", "/scene"}},
        // Cameras and lights only.
        CriteriaCase{0x1 | 0x2 | 0x200, {"scene", "light light", "camera camera", "/scene"}},
        // Motion channels: rotation and translation, not the plain one nor
        // the hidden one.
        CriteriaCase{0x10000000 | 0x10 | 0x200 | 0x4 | 0x200000,
                     {"scene", "fig", "body hip:1", "parm xrot", "parm xtran", "/fig", "prop box", "/scene"}},
        // Descending through the unmatched figure root: its reference is
        // made as the parent of the parts found below it.
        CriteriaCase{0x1000 | 0x800 | 0x10, {"scene", "body hip:1", "part chest:1", "part lHand:1", "part rHand:1", "/scene"}},
        // Hidden channels too with 0x400000.
        CriteriaCase{0x200 | 0x4 | 0x100000 | 0x400000, {"scene", "prop box", "parm yrot", "/scene"}}));

TEST_F(SearchScene, IkChainsOfEveryFigure) {
  // Nodes are expected in the order in which the actors are added here, and the last argument
  // makes rHand the goal, checked at index 3.
  DEInkyChain* chain = figure->NewInkyChain(nullptr);
  figure->AddActorToInkyChain(chain, hip, false);
  figure->AddActorToInkyChain(chain, chest, false);
  figure->AddActorToInkyChain(chain, lHand, false);
  figure->AddActorToInkyChain(chain, rHand, true);
  // 0x1000000 asks for the chains. With 0x10 but not 0x800 the chest and hands are not matched as
  // parts, yet they still appear as nodes of the chain.
  DESearch search(0x10000000 | 0x1000000 | 0x10, 0);
  std::unique_ptr<DESceneRef> tree(search.PerformSceneSearch(&scene, nullptr));
  search.TakeResult();
  const V walk = Walk(tree.get());
  ASSERT_GE(walk.size(), 8u);
  DEFigureRef* figureRef = tree->FigureRefs()->GetAt(0);
  ASSERT_NE(figureRef->IkChainsRoot(), nullptr);
  ASSERT_EQ(figureRef->IkChainsRoot()->Chains()->GetCount(), 1);
  BDynamicArray<DEIkNodeRef*>* nodes = figureRef->IkChainsRoot()->Chains()->GetAt(0)->Nodes();
  ASSERT_EQ(nodes->GetCount(), 4);
  EXPECT_TRUE(nodes->GetAt(3)->IsGoal());
  EXPECT_STREQ(nodes->GetAt(3)->GetInternalName(), "rHand:1");
  // The chains close the figure, after its actors.
  const V tail(walk.end() - 9, walk.end());
  // Chain nodes are reported by name through their own callback, so the hip is seen twice in the
  // whole walk: as a body and as a node.
  EXPECT_EQ(tail, (V{"ik", "chain " + std::string(chain->Name()), "node hip:1", "node chest:1", "node lHand:1",
                     "node rHand:1", "/ik", "/fig", "/scene"}));
}

TEST_F(SearchScene, AStopValueEndsTheWalkAtOnce) {
  DESearch search(0x10100E36, 0);
  std::unique_ptr<DESceneRef> tree(search.PerformSceneSearch(&scene, nullptr));
  search.TakeResult();
  // The ball lies inside the figure, so this stop has to pass up through several levels. Neither
  // "/fig" nor "/scene" may follow it.
  const V walk = Walk(tree.get(), "prop ball");
  EXPECT_EQ(last, 7);
  EXPECT_EQ(walk.back(), "prop ball");
  // A null reference is turned away before the first callback, and its -1 differs from the 0 of a
  // completed walk.
  EXPECT_EQ(Walk(nullptr).size(), 0u);
  EXPECT_EQ(last, -1);
}

TEST_F(SearchScene, MarksAndSelectionEnumerators) {
  // The second argument is the mark the search puts on its references. The enumerators below read
  // that mark from the tree, not the selection state of the actors.
  DESearch search(0x10100E36, 0x2);
  std::unique_ptr<DESceneRef> tree(search.PerformSceneSearch(&scene, nullptr));
  search.TakeResult();
  DECountSelectedActorRefsEnumerator count;
  EXPECT_EQ(count.EnumerateSceneRef(tree.get()), 0);
  // The hidden box and the camera were never put in the tree, so they do not count.
  EXPECT_EQ(count.fCount, 7);  // four parts, ball, box and light
  DEFindFirstSelectedActorEnumerator first;
  // Here -1 means found: the enumerator ends the walk at the first marked actor, which is the hip
  // in walk order. The unmarked tree at the end of the test gives 0 instead.
  EXPECT_EQ(first.EnumerateSceneRef(tree.get()), -1);
  EXPECT_EQ(first.fFound, hip);
  DEMarkSelectedParmsEnumerator parms;
  EXPECT_EQ(parms.EnumerateSceneRef(tree.get()), 0);
  // This enumerator changes the scene itself: the flag is set on the channel, not just on its
  // reference.
  EXPECT_TRUE(hip->Parms().GetAt(0)->InSelection());

  // Without the mark nothing is selected.
  DESearch plain(0x10100E36, 0);
  tree.reset(plain.PerformSceneSearch(&scene, nullptr));
  plain.TakeResult();
  EXPECT_EQ(parms.EnumerateSceneRef(tree.get()), 0);
  // The same channel was selected a moment ago, so the pass over an unmarked tree has to leave it
  // deselected. Callers cannot use this enumerator to add to a selection.
  EXPECT_FALSE(hip->Parms().GetAt(0)->InSelection());
  EXPECT_EQ(first.EnumerateSceneRef(tree.get()), 0);
}

TEST_F(SearchScene, ASecondSearchFreesTheFirstTree) {
  DESearch search(0x10100E36, 0);
  search.PerformSceneSearch(&scene, nullptr);
  // The first result is not kept or compared, since it is freed during this call and the new tree
  // may even get the same address.
  DESceneRef* second = search.PerformSceneSearch(&scene, nullptr);
  EXPECT_EQ(search.Result(), second);
  EXPECT_EQ(search.PerformSceneSearch(nullptr, nullptr), nullptr);
  // The test does not fix whether the null scene dropped the second tree. Deleting what TakeResult
  // returns is right either way, as deleting null does nothing.
  delete search.TakeResult();
}

TEST_F(SearchScene, HiddenActorsAndFiguresCarryTheHiddenMark) {
  // kFlagOff differs from kFlagHidden: an actor that is off is still found by criteria that skip
  // hiddenBox, and only its reference is marked as hidden. That is why exactly one actor is
  // expected.
  box->SetFlag(DEActor3D::kFlagOff, true);
  DESearch search(0x4 | 0x200, 0);
  std::unique_ptr<DESceneRef> tree(search.PerformSceneSearch(&scene, nullptr));
  search.TakeResult();
  ASSERT_EQ(tree->ActorRefs()->GetCount(), 1);
  EXPECT_TRUE(tree->ActorRefs()->GetAt(0)->HasMark(DESceneObjectRef::kMarkHidden));
}

// Two figures whose parts share their names, the rider's hip riding on the
// horse (on its hip, before the horse's own chest, or on a seat prop fixed
// to a cart prop); two props and two lights of names of their own.
class RidingScene : public ::testing::TestWithParam<const char*> {
 protected:
  RidingScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    scene.fUniverseActor = universe;
    // The figures are made in this order so that the horse is the first figure reference and the
    // rider the second, as the test's index 1 relies on.
    horse = Figure("Horse");
    rider = Figure("Rider");
    horseHip = Part(horse, "hip", universe);
    cart = Add(11, "Cart", universe);
    seat = Add(11, "Seat", cart);
    // The parameter picks the actor the rider sits on. The horse's chest is made only afterwards,
    // so in the "hip" case the rider's hip is the earlier child of the horse's hip and its figure
    // is walked first.
    riderHip = Part(rider, "hip", std::string(GetParam()) == "hip" ? horseHip : seat);
    Part(rider, "chest", riderHip);
    // The inner call makes the horse's chest and returns it as the saddle's parent, so the saddle
    // belongs to the horse's branch although it is a scene prop.
    Add(11, "Saddle", Part(horse, "chest", horseHip));
    Add(9, "Key", universe);
    Add(9, "Rim", universe);
  }
  DEFigure* Figure(const char* name) {
    EXPECT_EQ(scene.NewFigure(), 1);
    DEFigure* f = scene.CurrentFigure();
    // A fixed name replaces the one NewFigure gave, so the expected walks can be written as
    // literals.
    f->SetName(name, false);
    return f;
  }
  // The figure is passed in because the rider is the current figure by the time the horse gets its
  // parts.
  DEActor3D* Part(DEFigure* f, const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(name, false, false);
    a->SetName(name, false, false);
    f->AppendActor(a);
    a->SetParentByActor(parent);
    return a;
  }
  DEActor3D* Add(int id, const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(id, &scene, nullptr));
    a->SetInternalName(name, false, false);
    a->SetName(name, false, false);
    scene.AddActorToEnd(a, false, false);
    a->SetParentByActor(parent);
    return a;
  }
  DEScene scene;
  DEActor3D* universe;
  DEFigure *horse, *rider;
  DEActor3D *horseHip, *riderHip, *cart, *seat;
};

// The walk, each actor named with its figure.
class FigureWalk : public DESceneRefEnumerator {
 public:
  long BeginFigure(DEFigureRef* r) override { return Note("fig " + std::string(r->GetName())); }
  long EndFigure(DEFigureRef*) override { return Note("/fig"); }
  long BeginBody(DEActorRef* r) override { return Note("body " + Name(r)); }
  long BeginBodyPart(DEActorRef* r) override { return Note("part " + Name(r)); }
  long BeginProp(DEActorRef* r) override { return Note("prop " + Name(r)); }
  long BeginLight(DEActorRef* r) override { return Note("light " + Name(r)); }
  V calls;

 private:
  // Both figures have a "hip" and a "chest", so the name alone would not show whose part was
  // reached. Props and lights belong to no figure and get no suffix.
  static std::string Name(DEActorRef* r) {
    DEActor3D* a = r->ActorReferent();
    return std::string(a->GetInternalName()) + (a->Figure() ? std::string("@") + a->Figure()->GetName() : "");
  }
  long Note(const std::string& s) {
    calls.push_back(s);
    return 0;
  }
};

// Every reference the tree lists (and so frees).
void Listed(BDynamicArray<DEActorRef*>* list, std::set<DEActorRef*>& all) {
  // insert reports whether the reference is new, and only a new one is descended into, so shared
  // lists are gone through once and a loop among them would still end. A null list counts as
  // empty.
  for (long i = 0; list && i < list->GetCount(); ++i)
    if (all.insert(list->GetAt(static_cast<int>(i))).second) Listed(list->GetAt(static_cast<int>(i))->ChildRefs(), all);
}

TEST_P(RidingScene, AFigureRidingOnAnotherActorKeepsItsWholeTree) {
  const bool onHip = std::string(GetParam()) == "hip";
  DESearch search(0x10100E36, 0);
  // The first tree is freed by the second search, the second with the
  // pointer: each reference and list once.
  search.PerformSceneSearch(&scene, nullptr);
  std::unique_ptr<DESceneRef> tree(search.PerformSceneSearch(&scene, nullptr));
  search.TakeResult();
  ASSERT_NE(tree, nullptr);
  FigureWalk walk;
  EXPECT_EQ(walk.EnumerateSceneRef(tree.get()), 0);
  // The rider's entries form one unbroken block that moves with the parameter: within the horse
  // after its hip, or after the seat once the horse is closed.
  const V rider = {"fig Rider", "body hip@Rider", "part chest@Rider", "/fig"};
  V expected = {"fig Horse", "body hip@Horse"};
  if (onHip) expected.insert(expected.end(), rider.begin(), rider.end());
  expected.insert(expected.end(), {"part chest@Horse", "prop Saddle", "/fig", "prop Cart", "prop Seat"});
  if (!onHip) expected.insert(expected.end(), rider.begin(), rider.end());
  expected.insert(expected.end(), {"light Key", "light Rim"});
  EXPECT_EQ(walk.calls, expected);

  // The rider's hip hangs below a reference the tree holds.
  std::set<DEActorRef*> all;
  // Listed adds only what it finds in lists, so the root reference has to be put in by hand.
  all.insert(tree->RootActorRef());
  Listed(tree->RootActorRef()->ChildRefs(), all);
  Listed(tree->ActorRefs(), all);
  ASSERT_EQ(tree->FigureRefs()->GetCount(), 2);
  for (long f = 0; f < 2; ++f) Listed(tree->FigureRefs()->GetAt(static_cast<int>(f))->ActorRefs(), all);
  DEFigureRef* riderRef = tree->FigureRefs()->GetAt(1);
  EXPECT_STREQ(riderRef->GetName(), "Rider");
  ASSERT_NE(riderRef->RootActorRef(), nullptr);
  DEActorRef* parent = riderRef->RootActorRef()->ParentRef();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->ActorReferent(), onHip ? horseHip : seat);
  // The check above compares actors, which a second, unlisted reference to the same actor would
  // also pass. Comparing the pointer itself rules that out.
  EXPECT_TRUE(all.count(parent)) << "the parent reference is one the tree frees";
}

INSTANTIATE_TEST_SUITE_P(Parents, RidingScene, ::testing::Values("hip", "seat"));

}  // namespace
