// The figure record and the actor tree: a new figure's defaults, names,
// colours, bendables, the single-skin bookkeeping, and moving actors between
// parents, figures and the scene's own actor list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEProp.h"
#include "DEScene.h"
#include "DESkinWeights.h"
#include "DEngineTestSupport.h"
#include "FigureTestSupport.h"
#include "BPixMap.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Normals.h"
#include "GEOM_OBJ.h"
#include "MAT.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEObject.h"

namespace {

using figtest::FigureScene;

// ---------------------------------------------------------------------------
// figure record

TEST(DEFigureRecord, NewFigureAfterIFigure) {
  FigureScene s;
  DEFigure* f = s.figure;
  EXPECT_EQ(f->GetCanon(), 1149) << "the code of eight heads";
  EXPECT_FLOAT_EQ(f->CanonType(), 8.0f);
  EXPECT_EQ(f->DisplayStyleCode(), 9);
  EXPECT_EQ(f->FigureFlags(), 0x41u);
  EXPECT_EQ(f->SkinType(), kSkinPerActor);
  EXPECT_TRUE(f->DisplayOn());
  EXPECT_EQ(f->ResFileID(), -1);
  EXPECT_TRUE(f->NeedsIKResolve());
  EXPECT_EQ(f->OrigFigureType(), 1078);
  EXPECT_FLOAT_EQ(f->BalanceWidth(), 1.0f);
  ASSERT_NE(f->MergedKeyActor(), nullptr);
  EXPECT_STREQ(f->MergedKeyActor()->GetInternalName(), "__mergedKeyActor__");
  EXPECT_EQ(f->MergedKeyActor()->Parent(), nullptr);
  EXPECT_EQ(f->NumInkyChains(), 0);
  float r, g, b;
  f->GetKd(&r, &g, &b);
  // Only the total is checked, so this passes for white, where each component is 1.
  EXPECT_FLOAT_EQ(r + g + b, 3.0f);
  EXPECT_FLOAT_EQ(f->GetNs(), 30.0f);
  EXPECT_FLOAT_EQ(f->GetBumpStrength(), 1.0f);
  // The display style 9 follows the scene.
  s.scene.fDisplayStyle = 5;
  // DisplayStyleCode() above gives the stored 9, while DisplayStyle() resolves it, so a change to
  // the scene's style shows at once without touching the figure.
  EXPECT_EQ(f->DisplayStyle(), 5);
}

// A figure without the thigh and shin under their internal names is looked
// up by the string table's names; names longer than 255 characters are read
// whole (they overran the copy before), and match no part.
TEST(DEFigureRecord, ThighLengthTakesLongPartNamesOfTheStringTableWhole) {
  FigureScene s;
  // Each name is over 2000 characters, far past the 255 mark. With no part to match, the length
  // comes back as 0 rather than as an error.
  detest::OwnStringTable table({{1024, 7, "thigh " + std::string(2000, 't')}, {1024, 8, "shin " + std::string(2000, 's')}});
  EXPECT_FLOAT_EQ(s.figure->CalcThighLength(), 0.0f);
}

TEST(DEFigureRecord, ColoursReturnTheComponentsSet) {
  FigureScene s;
  s.figure->SetKd(0.5f, 0.25f, 1.0f);
  float r, g, b;
  s.figure->GetKd(&r, &g, &b);
  EXPECT_FLOAT_EQ(r, 0.5f);
  EXPECT_FLOAT_EQ(g, 0.25f);
  EXPECT_FLOAT_EQ(b, 1.0f);
  s.figure->SetKs(0.1f, 0.2f, 0.3f);
  s.figure->GetKs(&r, &g, &b);
  EXPECT_FLOAT_EQ(g, 0.2f);
}

// Spaces and colons each become one underscore, while hyphens and dots stay, so the length of a
// name does not change: "left hand:2" gives "left_hand_2". Null is passed through as null.
TEST(DEFigureRecord, MakeLegalMTSName) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"left hand:2", "left_hand_2"}, {"", ""}, {"a-b.c", "a-b.c"}, {" :", "__"}};
  for (const auto& c : cases) {
    // The function takes a modifiable char pointer, so each literal is first copied into a
    // writable buffer.
    char buffer[64];
    strcpy(buffer, c.in);
    EXPECT_STREQ(DEFigure::MakeLegalMTSName(buffer), c.out) << c.in;
  }
  EXPECT_EQ(DEFigure::MakeLegalMTSName(nullptr), nullptr);
}

// The stored level is set once, before the loop, and type 3 comes last. The 2 read there shows
// that the other types only hide the level and do not reset it.
TEST(DEFigureRecord, CurSubdivLevelOnlyForSubdividedUnimesh) {
  FigureScene s;
  s.figure->SetSubdivLevels(2);
  for (int type : {0, 1, 2, 3}) {
    s.figure->SetSkinTypeValue(type);
    EXPECT_EQ(s.figure->CurSubdivLevel(), type == 3 ? 2 : 0) << type;
  }
}

TEST(DEFigureRecord, MaterialsAreFoundByName) {
  FigureScene s;
  MEMaterial* skin = DEFigure::AllocMaterial();
  skin->SetInternalName("skin");
  // The test does not delete the material after this call; it is left with the figure.
  s.figure->AdoptMaterial(skin);
  EXPECT_EQ(s.figure->FindMaterialByInternalName("skin"), skin);
  // The lookup is case sensitive, and a null name finds nothing instead of failing.
  EXPECT_EQ(s.figure->FindMaterialByInternalName("Skin"), nullptr);
  EXPECT_EQ(s.figure->FindMaterialByInternalName(nullptr), nullptr);
  // No layer with a bump gradient: no normal maps, and the answer is kept
  // until the materials change.
  EXPECT_FALSE(s.figure->UsesNormalMaps());
  s.figure->SetMtlModified(true);
  EXPECT_FALSE(s.figure->UsesNormalMaps());
}

TEST(DEFigureRecord, BendablesAreFoundByName) {
  FigureScene s;
  DEBendable* subdiv = new DEBendable(nullptr, nullptr);
  // The qualified call runs the DESceneObject version directly, whatever DEBendable itself
  // declares under that name.
  subdiv->DESceneObject::SetInternalName("SubdivBendable");
  DEBendable* linear = new DEBendable(nullptr, nullptr);
  linear->DESceneObject::SetInternalName("LinearBendable");
  // The linear one goes in first, so the lookups below can only succeed by name and not by
  // position.
  s.figure->Bendables().push_back(linear);
  s.figure->Bendables().push_back(subdiv);
  EXPECT_EQ(s.figure->FindBendable("SubdivBendable"), subdiv);
  EXPECT_EQ(s.figure->GetSubdivBendable(), subdiv);
  EXPECT_EQ(s.figure->GetLinearBendable(), linear);
  EXPECT_EQ(s.figure->FindBendable("subdivbendable"), nullptr);
  // The first call removes one of the two bendables and reports it; the second finds nothing left
  // to remove and returns false, which leaves a list of one.
  EXPECT_TRUE(s.figure->DeleteDravoUnimesh());
  EXPECT_FALSE(s.figure->DeleteDravoUnimesh());
  EXPECT_EQ(s.figure->Bendables().size(), 1u);
  // This object lives on the stack, so DeleteBendable must check that the figure's list holds it
  // before deleting; freeing it would corrupt the heap.
  DEBendable stranger(nullptr, nullptr);
  s.figure->DeleteBendable(&stranger);  // not the figure's: nothing happens
  EXPECT_EQ(s.figure->Bendables().size(), 1u);
}

// The simple skin may be the very same GEOM as the unimesh or a separate one. When shared, freeing
// the unimesh must also clear the skin pointer and the vertex maps cached for it, or both would
// dangle. When separate, the skin has to survive.
TEST(DEFigureRecord, FreeUniMeshDataWithSharedAndSeparateSkin) {
  for (bool shared : {true, false}) {
    FigureScene s;
    s.figure->SetSkinTypeValue(kSkinLinearBlend);
    ASSERT_TRUE(s.figure->CreateUnimeshStructuresIfNeeded(true));
    GEOM* unimesh = s.figure->UnimeshGeom();
    ASSERT_NE(unimesh, nullptr);
    EXPECT_EQ(s.figure->SimpleSkinGeom(), unimesh);
    GEOM* own = nullptr;
    if (!shared) {
      own = GEOM_Clone(unimesh);
      // The skin still points to the unimesh here, so it is dropped before the clone takes its
      // place.
      s.figure->DeleteSimpleSkin();
      s.figure->SetSimpleSkinGeom(own);
    }
    // Asking for one actor's mapping fills the cache with one entry, which the checks below
    // follow.
    s.figure->SimpleSkinActorVertMapping(s.figure->ActorAt(0));
    EXPECT_EQ(s.figure->NumCachedVertMaps(), 1u);
    // Setting the same geometry again keeps the cached maps.
    s.figure->SetSimpleSkinGeom(s.figure->SimpleSkinGeom());
    EXPECT_EQ(s.figure->NumCachedVertMaps(), 1u);
    s.figure->FreeUniMeshData();
    EXPECT_EQ(s.figure->UnimeshGeom(), nullptr);
    EXPECT_EQ(s.figure->UnimeshActorCount(), 0);
    EXPECT_EQ(s.figure->SimpleSkinEdgeList(), nullptr);
    if (shared) {
      EXPECT_EQ(s.figure->SimpleSkinGeom(), nullptr);
      EXPECT_EQ(s.figure->NumCachedVertMaps(), 0u);
    } else {
      EXPECT_EQ(s.figure->SimpleSkinGeom(), own);
      // The clone belongs to the test. It is detached from the figure before it is freed, so that
      // the figure is not destroyed while holding a freed pointer.
      s.figure->SetSimpleSkinGeom(nullptr);
      GEOM_Free(own);
    }
  }
}

TEST(DEFigureRecord, SkinWeightsPutAsideAndBack) {
  FigureScene s;
  Ostrand::SkinWeights* weights = new Ostrand::SkinWeights(s.figure);
  weights->Weights().resize(3);
  s.figure->SetSimpleSkinWeights(weights);
  s.figure->TempSaveSkinWeights();
  EXPECT_TRUE(s.figure->SkinWeightsPutAside());
  // Putting the weights aside leaves the figure with a different object of the same size, 3, so
  // edits go to that one while the originals wait.
  Ostrand::SkinWeights* working = s.figure->SimpleSkinWeights();
  EXPECT_NE(working, weights);
  EXPECT_EQ(working->Weights().size(), 3u);
  // If a second save replaced what was put aside, the restore below would bring back the working
  // set and the original weights would be lost.
  s.figure->TempSaveSkinWeights();  // twice: the first stay put aside
  EXPECT_EQ(s.figure->SimpleSkinWeights(), working);
  s.figure->TempRestoreSkinWeights();
  EXPECT_EQ(s.figure->SimpleSkinWeights(), weights);
  EXPECT_FALSE(s.figure->SkinWeightsPutAside());
}

TEST(DEFigureRecordDeathTest, FailMemErrorExitsWithAFailureStatus) {
  // The program runs library threads from its start (the image library's
  // logging pool): a forked child could not end, a fresh one can.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process; the exit status must be 1 and the child's error output
  // must match the text.
  EXPECT_EXIT(DEFigure::FailMemError(), ::testing::ExitedWithCode(1), "Out of memory");
}

TEST(DEFigureRecord, DestroyingTheFigureDeletesItsParts) {
  FigureScene s;
  DEFigure* f = s.figure;
  // The scene outlives the figure in this test, so the figure first leaves its list, and then the
  // current actor and the selection are cleared. Otherwise they would still point to the figure or
  // its parts after the delete.
  s.scene.FigureList()->Remove(f);
  if (DEScene::CurrentActor() && DEScene::CurrentActor()->Figure() == f) DEScene::SetCurrentActor(nullptr);
  s.scene.SelectFigure(nullptr, false);
  long index = 0;
  // The chain gives the figure one more part to take down with it.
  f->NewInkyChain(&index);
  delete f;
  // There is nothing left to compare: the test passes when the delete above returns without a
  // crash.
  SUCCEED();
}

// ---------------------------------------------------------------------------
// parenting

DEActor3D* AddProp(DEScene& scene, const char* internal) {
  DEActor3D* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
  prop->SetInternalName(internal, false, false);
  prop->SetName(internal, false, false);
  scene.AddActorToEnd(prop, false, false);
  return prop;
}

TEST(DEActorParenting, RefusedRequestsChangeNothing) {
  FigureScene s;
  DEActor3D* parent = s.chest->Parent();
  s.chest->SetParentByActor(s.chest);
  EXPECT_EQ(s.chest->Parent(), parent);
  // The hip is an ancestor of the head, so accepting this would close the parent chain into a
  // loop.
  s.hip->SetParentByActor(s.head);  // a cycle
  EXPECT_NE(s.hip->Parent(), s.head);
  DEActor3D* universe = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  universe->SetParentByActor(nullptr);
  // The name is what makes this prop refuse a parent; it is otherwise created just like the props
  // that accept one.
  universe->DESceneObject::SetInternalName("UNIVERSE");
  universe->SetParentByActor(s.hip);
  EXPECT_EQ(universe->Parent(), nullptr);
  // The prop was not added to the scene's list, so the test deletes it itself.
  delete universe;
}

// The chest already has one child, and a becomes the second. An index of 0 or 1 puts b at that
// place, while -1 and 9, which is past the end, both append it at position 2.
TEST(DEActorParenting, ChildIndexPlacesTheActor) {
  FigureScene s;
  DEActor3D* a = AddProp(s.scene, "a");
  DEActor3D* b = AddProp(s.scene, "b");
  const struct {
    long index;
    int position;
  } cases[] = {{-1, 2}, {0, 0}, {1, 1}, {9, 2}};
  for (const auto& c : cases) {
    // Each row starts from the same children: a attached, b detached. Without the detach at the
    // end of the row, a would keep its old place when b is tried again.
    a->SetParentByActor(s.chest);
    b->SetParentByActor(nullptr);
    b->SetParentByActor(s.chest, false, false, false, nullptr, false, false, false, c.index);
    EXPECT_EQ(s.chest->Children().GetAt(c.position), b) << c.index;
    a->SetParentByActor(nullptr);
  }
}

TEST(DEActorParenting, BodyPartMovedToAPropLeavesItsFigure) {
  FigureScene s;
  DEActor3D* prop = AddProp(s.scene, "box");
  s.head->SetParentByActor(prop, false, false, true, nullptr, false, false, false, -1);
  EXPECT_EQ(s.head->Figure(), nullptr);
  // Outside a figure the internal name carries no figure number, the reverse of what a prop gains
  // when it joins one.
  EXPECT_STREQ(s.head->GetInternalName(), "head");
  EXPECT_TRUE(s.scene.ActorList()->Includes(s.head));
  EXPECT_FALSE(s.figure->Actors()->Includes(s.head));
  EXPECT_TRUE(s.scene.CheckHierarchyChanged() || (s.scene.ChangeFlags() & DEScene::kNameChanged));
}

TEST(DEActorParenting, PropMovedToABodyPartTakesTheFigureNumber) {
  FigureScene s;
  DEActor3D* hat = AddProp(s.scene, "hat");
  hat->SetParentByActor(s.head, false, false, true, nullptr, false, false, false, -1);
  EXPECT_EQ(hat->Figure(), s.figure);
  EXPECT_STREQ(hat->GetInternalName(), "hat:1");
  EXPECT_FALSE(s.scene.ActorList()->Includes(hat));
  // A second hat: the scene's unique-name rule decides.
  DEActor3D* hat2 = AddProp(s.scene, "hat");
  hat2->SetParentByActor(s.head, false, false, true, nullptr, false, false, false, -1);
  EXPECT_EQ(hat2->Figure(), s.figure);
  // Only the clash is ruled out here; the exact name given to the second hat is left open.
  EXPECT_STRNE(hat2->GetInternalName(), "hat:1");
}

// A prop hung from a body part joins that part's figure, but a root keeps its own. What changes
// instead is the order of the figures: the one hung from another has to come after it in the
// scene's list.
TEST(DEActorParenting, RootUnderAnotherFigureMovesBehindIt) {
  FigureScene s;
  ASSERT_EQ(s.scene.NewFigure(), 1);
  DEFigure* second = s.scene.CurrentFigure();
  DEActor3D* root = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &s.scene, nullptr));
  root->SetInternalName("BODY:2", false, false);
  second->AppendActor(root);
  // Put the second figure first, then hang its root from the first one.
  s.scene.FigureList()->MoveToNth(second, 1);
  ASSERT_EQ(s.scene.FigureAt(0), second);
  root->SetParentByActor(s.head, false, false, true, nullptr, false, false, false, -1);
  EXPECT_EQ(root->Figure(), second) << "the root stays in its figure";
  EXPECT_EQ(s.scene.FigureAt(0), s.figure);
  EXPECT_EQ(s.scene.FigureAt(1), second);
}

TEST(DEFigureCanon, CodesHeadCountsAndProportions) {
  FigureScene s;
  DEFigure* f = s.figure;
  s.head->SetName("head", false, false);
  s.hip->SetName("hip", false, false);
  const struct {
    int64_t code;
    float heads;
    float headScale;
    float hipX;
  } kCases[] = {
      {1152, 4.0f, 1.75f, 1.387f}, {1148, 7.5f, 1.0f, 0.88f}, {1156, 9.0f, 1.0f, 1.0f},
      {1151, 9.0f, 1.0f, 1.0f},  // neutral proportions, the head count kept
      {1149, 8.0f, 1.0f, 1.0f},
  };
  for (const auto& c : kCases) {
    // The rows run on one figure without a reset, so they also show that proportions are replaced
    // and not multiplied: after 1.387 the next row expects a hip scale of 0.88, not 1.22.
    f->SetCanon(c.code);
    EXPECT_FLOAT_EQ(f->CanonType(), c.heads) << c.code;
    // 1151 gives the same nine heads and neutral scales as 1156, and reading the code back yields
    // 1156.
    EXPECT_EQ(f->GetCanon(), c.code == 1151 ? 1156 : c.code);
    float v = 0.0f;
    s.head->GetParmValue("scale", &v);
    EXPECT_FLOAT_EQ(v, c.headScale) << c.code;
    s.hip->GetParmValue("xScale", &v);
    EXPECT_FLOAT_EQ(v, c.hipX) << c.code;
    EXPECT_NE(f->HeadGuideGeom(), nullptr);
    EXPECT_NE(f->GuideBoxGeom(), nullptr);
  }
}

// Every figure has its frame from the start, and a canon set on one figure
// rebuilds that figure's guides only.
TEST(DEFigureCanon, NewFiguresHaveGuidesOfTheirOwn) {
  FigureScene s;
  ASSERT_EQ(s.scene.NewFigure(), 1);
  DEFigure* second = s.scene.CurrentFigure();
  // Vertex 2 lies on the top of the box. One head is 0.0875 high, so eight heads give 0.7.
  auto boxHeight = [](DEFigure* f) { return f->GuideBoxGeom()->verts[2].y; };
  for (DEFigure* f : {s.figure, second}) {
    ASSERT_NE(f->GuideBoxGeom(), nullptr);
    ASSERT_NE(f->GuideBoxEdges(), nullptr);
    ASSERT_NE(f->HeadGuideGeom(), nullptr);
    EXPECT_EQ(f->GuideBoxGeom()->numbElems, 12);
    EXPECT_FLOAT_EQ(boxHeight(f), 0.7f) << "eight heads";
    // Eight heads need nine rectangles, at 0 to 8, of four vertices each, so 36; nine heads below
    // need ten, so 40.
    EXPECT_EQ(f->HeadGuideGeom()->numbVerts, 4 * 9) << "a rectangle at 0 and at every head length";
  }
  EXPECT_NE(s.figure->GuideBoxGeom(), second->GuideBoxGeom());
  second->SetCanon(1156);  // nine heads
  EXPECT_FLOAT_EQ(boxHeight(second), 9.0f * 0.0875f);
  EXPECT_EQ(second->HeadGuideGeom()->numbVerts, 4 * 10);
  EXPECT_FLOAT_EQ(boxHeight(s.figure), 0.7f) << "the first figure keeps its frame";
  EXPECT_EQ(s.figure->HeadGuideGeom()->numbVerts, 4 * 9);
}

TEST(DEActorParenting, BodyPartBelongsToOneFigureAtATime) {
  FigureScene s;
  ASSERT_EQ(s.scene.NewFigure(), 1);
  DEFigure* second = s.scene.CurrentFigure();
  // Adding an actor to a figure also takes it out of the figure it was in.
  second->AppendActor(s.head);
  EXPECT_EQ(s.head->Figure(), second);
  EXPECT_FALSE(s.figure->Actors()->Includes(s.head)) << "the first figure would delete it too";
  s.figure->PrependActor(s.head);
  EXPECT_EQ(s.head->Figure(), s.figure);
  EXPECT_FALSE(second->Actors()->Includes(s.head));
  // The head was the only part of the second figure, so moving it away leaves no root.
  EXPECT_EQ(second->RootActor(), nullptr);
}

TEST(DEActorParenting, DefaultPickFallsBackToTheRoot) {
  FigureScene s;
  s.figure->SetSelectActor(s.head);
  // SetFigure returns the figure the actor belonged to before. The head was that figure's pick, so
  // the pick must move on to the root, the hip.
  EXPECT_EQ(s.head->SetFigure(nullptr), s.figure);
  EXPECT_EQ(s.figure->SelectActor(), s.hip);
  // The head goes back to its figure before the scene is destroyed.
  s.head->SetFigure(s.figure);
}

TEST(DEActorParenting, InheritBendingBakesThePlacementIntoTheParentsSpace) {
  FigureScene s;
  DEActor3D* prop = AddProp(s.scene, "plate");
  GEOM* g = GEOM_ReadWavefront(figtest::Fixture("prop_quad.obj").c_str(), nullptr);
  ASSERT_NE(g, nullptr);
  prop->SetGeom(g);
  prop->AddStandardParms(nullptr);
  prop->SetParmValue("xtran", 2.0f);
  s.chest->SetParmValue("ytran", 1.0f);
  s.Pose();
  prop->ApplyParms();
  // A copy by value, because InheritBending rewrites the vertices in place.
  const VERTEX before = prop->Geom()->verts[0];
  // Refusals return -1 and success returns 0. A null parent and an actor that is not a prop are
  // both refused.
  EXPECT_EQ(prop->InheritBending(nullptr), -1);
  EXPECT_EQ(s.chest->InheritBending(s.hip), -1) << "only props";
  EXPECT_EQ(prop->InheritBending(s.chest), 0);
  // world = local · prop placement; now expressed under the chest (ytran 1).
  EXPECT_NEAR(prop->Geom()->verts[0].x, before.x + 2.0f, 1e-5f);
  EXPECT_NEAR(prop->Geom()->verts[0].y, before.y - 1.0f, 1e-5f);
  float v;
  ASSERT_EQ(prop->GetParmValue("xtran", &v), 0);
  // The offset of 2 is now part of the vertices; left in the channel as well, it would move the
  // prop twice.
  EXPECT_FLOAT_EQ(v, 0.0f);
}

}  // namespace

namespace {

TEST(DEActorParenting, KeepingTheWorldPlacement) {
  FigureScene s;
  DEActor3D* box = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  box->SetInternalName("box", false, false);
  s.scene.AddActorToEnd(box, false, false);
  box->AddStandardParms(nullptr);
  box->SetParentByActor(nullptr);
  box->SetParmValue("xtran", 1.0f);
  box->SetParmValue("yrot", 30.0f);
  s.chest->SetParmValue("ytran", 2.0f);
  s.chest->SetParmValue("zrot", 45.0f);
  // The hip is above the chest, and both sides need current matrices before the move: the new
  // placement under the chest depends on the chest's world matrix as well as the box's.
  s.hip->ApplyParms();
  box->ApplyParms();
  float before[4][4];
  MAT_Copy(box->fWorldMat, before);
  // The second argument, true only in this test, asks for the world placement to be kept although
  // the chest is moved and turned.
  box->SetParentByActor(s.chest, true, false, false, nullptr, false, false, false, -1);
  EXPECT_EQ(box->Parent(), s.chest);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(box->fWorldMat[r][c], before[r][c], 1e-4f) << r << c;
  // The box leaves the chest's children and the scene's list before the delete, so neither keeps a
  // pointer to it.
  box->SetParentByActor(nullptr);
  s.scene.ActorList()->Remove(box);
  delete box;
}

}  // namespace

// ---------------------------------------------------------------------------
// closing the seams of the posed figure

namespace {

// Two body parts, each folded at a right angle along a line that runs
// through the seam vertex they share, so that the fold splits it in both.
struct FoldedFigure {
  FoldedFigure() : scene(nullptr, DEScene::NewMovie, nullptr) {
    scene.NewFigure();
    figure = scene.CurrentFigure();
    GEOM* full = GEOM_ReadWavefront(figtest::Fixture("figure_fold.obj").c_str(), nullptr);
    // Fatal assertions cannot be used in a constructor, so a failed read is only recorded here and
    // the code runs on.
    EXPECT_NE(full, nullptr);
    lower = Add("lower", "Lower", full, nullptr);
    upper = Add("upper", "Upper", full, lower);
    // The parts hold their own geometry cut from the full mesh, so it can be freed once both are
    // made.
    GEOM_Free(full);
    figure->SetRootActor(lower);
    // The weld goals sit on the upper part and name vertices of the lower one, so closing the seam
    // carries values from lower to upper.
    FigureScene::Weld(upper, lower);
    lower->ApplyParms();
    for (DEActor3D* a : {lower, upper}) a->ComputeWorldSpaceVerts(false);
    scene.ComputeSceneGeometries(false);
  }
  DEActor3D* Add(const char* base, const char* name, GEOM* full, DEActor3D* parent) {
    DEActor3D* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    part->SetInternalName((std::string(base) + ":1").c_str(), false, false);
    part->SetName(name, false, false);
    part->SetParentByActor(parent);
    figure->AppendActor(part);
    part->AddStandardParms(nullptr);
    // The group in the file has the bare base name, while the actor's internal name adds the
    // figure number.
    part->SetGeom(GEOM_GetGroup(full, base, 0));
    part->InitDList();
    return part;
  }
  DEScene scene;
  DEFigure* figure;
  DEActor3D* lower;
  DEActor3D* upper;
};

// Compares exactly, without a tolerance, because a copy has to hold the same values as its origin.
bool Same(const VERTEX& a, const VERTEX& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// A counted block of n entries, entry i being (base + i, 0, 0).
template <class T>
T* Marked(long n, float base) {
  T* b = static_cast<T*>(MEM_Calloc(n, sizeof(T), 0));
  // The cast relies on T starting with a VERTEX; for BUMP_SPACE that is u. With base 400, entry 2
  // gets x = 402, so a value tells both its array and its index.
  for (long i = 0; b && i < n; ++i) reinterpret_cast<VERTEX*>(&b[i])->x = base + static_cast<float>(i);
  return b;
}

}  // namespace

// The draw geometry of each part reads its crease-split copies behind the
// mesh's own vertices: after the seams are closed it shows the list's posed
// positions and normals, with room for every copy, and the copies of a
// welded seam vertex carry the welded normal.
TEST(FigureSeams, DrawGeometryTakesTheListsArraysWithItsCreaseCopies) {
  FoldedFigure f;
  f.figure->WeldActors(false);
  for (DEActor3D* a : {f.lower, f.upper}) {
    SCOPED_TRACE(a->GetName());
    MEGeom* g = a->MeObject()->Geom();
    EDGELIST* list = a->DList();
    const long nv = a->Geom()->numbVerts;
    // Without crease copies the loops below would have nothing to check and would pass.
    ASSERT_GT(g->mNumCreaseVerts, 0);
    // The pointers themselves are compared: the draw geometry uses the list's arrays and not
    // copies of them.
    EXPECT_EQ(g->mVertNormals, list->vnormals);
    EXPECT_EQ(g->mPolyNormals, list->pnormals);
    // NumVerts(true) counts the crease copies as well. Copy i sits at index nv + i, so a block of
    // only nv entries would be read past its end.
    ASSERT_EQ(MEM_NumbBlocks(list->verts), g->NumVerts(true));
    ASSERT_EQ(MEM_NumbBlocks(list->vnormals), g->NumVerts(true));
    for (long i = 0; i < g->mNumCreaseVerts; ++i) {
      const long o = g->mCreaseVertOrigins[i];
      EXPECT_TRUE(Same(list->verts[nv + i], list->verts[o])) << "copy " << i << " of " << o;
    }
  }
  // Copies that already have normals of their own: those of welded seam
  // vertices take the welded normal, the others keep theirs.
  EDGELIST* list = f.upper->DList();
  MEGeom* g = f.upper->MeObject()->Geom();
  const long nv = f.upper->Geom()->numbVerts;
  // This is not of unit length, so it cannot be mistaken for a computed normal.
  const VERTEX own = {9, 9, 9};
  for (long i = 0; i < g->mNumCreaseVerts; ++i) list->vnormals[nv + i] = own;
  f.figure->WeldActors(false);
  // The second weld must keep the same edge list, or the pointer taken before it would be stale.
  ASSERT_EQ(list, f.upper->DList());
  long carried = 0;
  for (long i = 0; i < g->mNumCreaseVerts; ++i) {
    const long o = g->mCreaseVertOrigins[i];
    const bool welded = f.upper->WeldGoal(0, o) != -1;
    carried += welded;
    EXPECT_TRUE(Same(list->vnormals[nv + i], welded ? list->vnormals[o] : own)) << "copy " << i << " of " << o;
  }
  // At least one copy must belong to a welded vertex, or the first half of the rule went untested.
  EXPECT_GT(carried, 0);
}

// Rendering carries the per-vertex render normals and bump spaces across the
// seam, and with custom rendering the tangents and binormals of the draw
// geometries.
TEST(FigureSeams, RenderArraysAndTangentsCrossTheSeam) {
  FoldedFigure f;
  const long nv = f.upper->Geom()->numbVerts;
  const long nl = f.lower->Geom()->numbVerts;
  MEGeom* gu = f.upper->MeObject()->Geom();
  MEGeom* gl = f.lower->MeObject()->Geom();
  // The slots give access to the actors' own array pointers, so the old blocks are freed before
  // new ones are put in.
  MEM_Free(f.upper->VertexNormalArraySlot());
  MEM_Free(f.lower->VertexNormalArraySlot());
  MEM_Free(f.upper->BumpSpaceArraySlot());
  MEM_Free(f.lower->BumpSpaceArraySlot());
  f.upper->VertexNormalArraySlot() = Marked<VERTEX>(nv, 100);
  f.lower->VertexNormalArraySlot() = Marked<VERTEX>(nl, 200);
  f.upper->BumpSpaceArraySlot() = Marked<BUMP_SPACE>(nv, 300);
  f.lower->BumpSpaceArraySlot() = Marked<BUMP_SPACE>(nl, 400);
  for (MEGeom* g : {gu, gl}) {
    MEM_Free(g->mVertTangents);
    MEM_Free(g->mVertBinormals);
  }
  // The draw geometry's arrays also need room for the crease copies, unlike the per-vertex arrays
  // above.
  gu->mVertTangents = Marked<VERTEX>(gu->NumVerts(true), 500);
  gl->mVertTangents = Marked<VERTEX>(gl->NumVerts(true), 600);
  gu->mVertBinormals = Marked<VERTEX>(gu->NumVerts(true), 700);
  gl->mVertBinormals = Marked<VERTEX>(gl->NumVerts(true), 800);
  const int32_t custom = gCustomRendered;
  // The switch is global, so its old value is put back right after the weld to keep other tests
  // unaffected.
  gCustomRendered = 1;
  f.figure->WeldActors(true);
  gCustomRendered = custom;
  long welded = 0;
  for (long v = 0; v < nv; ++v) {
    const long b = f.upper->WeldGoal(0, v);
    const float own = static_cast<float>(v);
    const float partner = static_cast<float>(b);
    const bool w = b != -1;
    welded += w;
    SCOPED_TRACE(testing::Message() << "vertex " << v << " welded to " << b);
    // If vertex 5 were welded to 2, its normal would read 202, from the lower part; unwelded it
    // would keep 105.
    EXPECT_EQ(f.upper->VertexNormalArraySlot()[v].x, w ? 200 + partner : 100 + own);
    EXPECT_EQ(f.upper->BumpSpaceArraySlot()[v].u.x, w ? 400 + partner : 300 + own);
    EXPECT_EQ(gu->mVertTangents[v].x, w ? 600 + partner : 500 + own);
    EXPECT_EQ(gu->mVertBinormals[v].x, w ? 800 + partner : 700 + own);
  }
  // The exact count shows that the welded branch of the checks above was really taken.
  EXPECT_EQ(welded, 3);
}
