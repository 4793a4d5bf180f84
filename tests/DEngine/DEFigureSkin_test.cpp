// A figure's combined meshes: building one mesh from the body parts with its
// seams closed, the single skin and its weights, linear-blend bending, the
// bendable, the draw hooks and the hand-over of posed geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEFigureDrawHooks.h"
#include "DEFigureSubUnimesh.h"
#include "DEParm.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DESkinWeights.h"
#include "DvrExportableActor.h"
#include "DvrGeometryEnumerator.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_OBJ.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "MEScene.h"
#include "TempFolder.h"

namespace {

using figtest::FigureScene;

bool Near(const VERTEX& a, const VERTEX& b, float eps = 1e-5f) {
  return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

std::set<long> UsedVerts(GEOM* g) {
  std::set<long> used;
  for (long s = 0; s < g->numbSets; ++s) used.insert(g->sets[s]);
  return used;
}

// ---------------------------------------------------------------------------
// combined mesh

TEST(DEFigureUnibody, PartsFiltersAndGroups) {
  const struct {
    const char* what;
    bool headOff;
    bool excludeChest;
    bool onlyVisible;
    int count;
    long verts;
  } cases[] = {
      {"all parts", false, false, true, 3, 12},
      {"switched-off head left out", true, false, true, 2, 8},
      {"switched-off head kept", true, false, false, 3, 12},
      {"excluded chest", false, true, true, 2, 8},
  };
  for (const auto& c : cases) {
    FigureScene s;
    s.head->SetOnOff(!c.headOff, false, false);
    BDynamicArray<DEActor3D*> excluded;
    if (c.excludeChest) excluded.Append(s.chest);
    DEActor3D* actors[8] = {};
    int count = -1;
    const E_CreateUnibodyGeomOption option = eCurrentVerts;
    GEOM* g = s.figure->CreateUnibodyGeom(true, false, c.onlyVisible, option, &count, actors, nullptr, c.headOff,
                                         &excluded);
    ASSERT_NE(g, nullptr) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_EQ(g->numbVerts, c.verts) << c.what;
    EXPECT_EQ(actors[0], s.hip) << c.what;
    EXPECT_EQ(s.hip->UnimeshVertOffset(), 0) << c.what;
    // One group per merged part, named without the figure number.
    for (long e = 0; e < g->numbElems; ++e) {
      const char* group = e == 0 ? "hip" : (e == 1 && !c.excludeChest) ? "chest" : "head";
      EXPECT_TRUE(GEOM_GroupIncludesElem(g, group, static_cast<int>(e))) << c.what << " " << e;
    }
    if (c.headOff && !c.onlyVisible) {
      EXPECT_TRUE(g->ElemAt(2)->flags & GEOM_ELEM_HIDDEN) << c.what;
    }
    GEOM_Free(g);
  }
}

TEST(DEFigureUnibody, SeamsSnapInTheCombinedMeshOnly) {
  FigureScene s;
  // Nudge the chest's seam vertices off the hip's.
  GEOM* chest = s.chest->Geom();
  for (long i = 0; i < chest->numbVerts; ++i)
    if (chest->verts[i].y == 1.0f) chest->verts[i].z = 0.25f;
  std::vector<VERTEX> nudged(chest->verts, chest->verts + chest->numbVerts);
  const E_CreateUnibodyGeomOption option = eCurrentVerts;
  GEOM* g = s.figure->CreateUnibodyGeom(true, true, true, option, nullptr, nullptr, nullptr, false, nullptr);
  ASSERT_NE(g, nullptr);
  for (long i = 0; i < chest->numbVerts; ++i) {
    EXPECT_FLOAT_EQ(chest->verts[i].z, nudged[static_cast<size_t>(i)].z) << "own mesh untouched " << i;
    EXPECT_FLOAT_EQ(g->verts[s.chest->UnimeshVertOffset() + i].z, 0.0f) << "snapped to the hip " << i;
  }
  GEOM_Free(g);
}

TEST(DEFigureUnibody, NothingToMergeGivesNull) {
  FigureScene s;
  for (DEActor3D* a : {s.hip, s.chest, s.head}) a->SetOnOff(false, false, false);
  int count = 7;
  DEActor3D* actors[8];
  const E_CreateUnibodyGeomOption option = eCurrentVerts;
  EXPECT_EQ(s.figure->CreateUnibodyGeom(false, false, true, option, &count, actors, nullptr, false, nullptr), nullptr);
  EXPECT_EQ(count, 0);
}

TEST(DEFigureUnibody, WeldingClosesTheSeams) {
  FigureScene s;
  DEActor3D* actors[8] = {};
  int count = 0;
  const E_CreateUnibodyGeomOption option = eCurrentVerts;
  GEOM* g = s.figure->CreateUnibodyGeom(true, true, true, option, &count, actors, nullptr, false, nullptr);
  ASSERT_NE(g, nullptr);
  std::vector<long> map(static_cast<size_t>(g->numbVerts), -7);
  s.figure->WeldUnibodyGeom(g, map.data(), count, actors);
  // 12 merged vertices, 4 welded away: 8 used.
  EXPECT_EQ(UsedVerts(g).size(), 8u);
  long welded = 0;
  for (long i = 0; i < g->numbVerts; ++i) {
    if (map[static_cast<size_t>(i)] == i) continue;
    ++welded;
    EXPECT_TRUE(Near(g->verts[i], g->verts[map[static_cast<size_t>(i)]])) << i;
  }
  EXPECT_EQ(welded, 4);
  GEOM_Free(g);
}

TEST(DEFigureUnibody, WeldingALargeBodyTouchesOnlyTheWeldedCorners) {
  // Two parts of a large grid lying exactly on one another, every vertex of
  // the chest welded to the hip's: welding must go by the corners of each
  // welded vertex, not by every corner of the body for every pair.
  const long side = 300;
  testsupport::TempFolder folder("unibody_weld");
  const std::string path = folder.File("grid.obj");
  {
    std::ofstream obj(path);
    for (long y = 0; y < side; ++y)
      for (long x = 0; x < side; ++x) obj << "v " << x << " " << y << " 0\n";
    for (const char* group : {"hip", "chest"}) {
      obj << "g " << group << "\n";
      for (long y = 0; y + 1 < side; ++y)
        for (long x = 0; x + 1 < side; ++x) {
          const long v = y * side + x + 1;
          obj << "f " << v << " " << v + 1 << " " << v + side + 1 << " " << v + side << "\n";
        }
    }
  }
  GEOM* full = GEOM_ReadWavefront(path.c_str(), nullptr);
  ASSERT_NE(full, nullptr);
  FigureScene s;
  s.hip->SetGeom(GEOM_GetGroup(full, "hip", 0));
  s.chest->SetGeom(GEOM_GetGroup(full, "chest", 0));
  GEOM_Free(full);
  const long n = s.hip->Geom()->numbVerts;
  ASSERT_EQ(n, side * side);
  ASSERT_EQ(s.chest->Geom()->numbVerts, n);
  std::map<long, long> pairs;
  for (long i = 0; i < n; ++i) pairs[i] = i;
  s.chest->SetWeldGoalPairs(s.hip, pairs);
  s.head->SetOnOff(false, false, false);

  DEActor3D* actors[8] = {};
  int count = 0;
  const E_CreateUnibodyGeomOption option = eCurrentVerts;
  GEOM* g = s.figure->CreateUnibodyGeom(true, true, true, option, &count, actors, nullptr, false, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(g->numbVerts, 2 * n);
  const long chestAt = s.chest->UnimeshVertOffset();
  ASSERT_EQ(chestAt, n);
  std::vector<long> map(static_cast<size_t>(g->numbVerts), -7);
  s.figure->WeldUnibodyGeom(g, map.data(), count, actors);
  for (long c = 0; c < g->numbSets; ++c) ASSERT_LT(g->sets[c], n) << "corner " << c << " still on the chest";
  for (long i = 0; i < n; ++i) {
    ASSERT_EQ(map[static_cast<size_t>(i)], i) << "hip vertex " << i;
    ASSERT_EQ(map[static_cast<size_t>(chestAt + i)], i) << "chest vertex " << i;
  }
  GEOM_Free(g);
}

TEST(DEFigureUnibody, SwitchedOffPartnerLeavesTheSeamOpen) {
  FigureScene s;
  s.chest->SetOnOff(false, false, false);
  DEActor3D* actors[8] = {};
  int count = 0;
  const E_CreateUnibodyGeomOption option = eCurrentVerts;
  GEOM* g = s.figure->CreateUnibodyGeom(true, true, false, option, &count, actors, nullptr, false, nullptr);
  ASSERT_NE(g, nullptr);
  std::vector<long> map(static_cast<size_t>(g->numbVerts));
  s.figure->WeldUnibodyGeom(g, map.data(), count, actors);
  // The head's seam with the chest stays open; the chest itself still welds
  // to the hip.
  EXPECT_EQ(UsedVerts(g).size(), 10u);
  GEOM_Free(g);
}

// ---------------------------------------------------------------------------
// single skin and linear-blend skinning

class LinearFigure : public ::testing::Test {
 protected:
  LinearFigure() {
    s.figure->SetSkinTypeValue(kSkinLinearBlend);
    EXPECT_TRUE(s.figure->CreateUnimeshStructuresIfNeeded(true));
  }
  GEOM* Skin() { return s.figure->SimpleSkinGeom(); }
  VERTEX* Bent() { return s.figure->SimpleSkinEdgeList()->verts; }
  FigureScene s;
};

TEST_F(LinearFigure, SingleSkinIsBuiltOnce) {
  ASSERT_NE(Skin(), nullptr);
  EXPECT_EQ(Skin(), s.figure->UnimeshGeom());
  EXPECT_NE(s.figure->SimpleSkinObject(), nullptr);
  EXPECT_EQ(s.figure->UnimeshActorCount(), 3);
  EXPECT_EQ(static_cast<long>(s.figure->SimpleSkinWeights()->Weights().size()), Skin()->numbVerts);
  EXPECT_FALSE(s.figure->CreateUnimeshStructuresIfNeeded(true));
}

TEST_F(LinearFigure, BlendWeightsWorkedValues) {
  const struct {
    const char* what;
    std::vector<std::pair<int32_t, float>> weights;
    VERTEX expected;
  } cases[] = {
      {"two halves of identity bones", {{0, 0.5f}, {1, 0.5f}}, {1, 1, 0}},
      {"a single half", {{0, 0.5f}}, {0.5f, 0.5f, 0}},
      {"no weights", {}, {0, 0, 0}},
      // Weights that are no finite number (a file may hold "nan") are left
      // out instead of making the vertex not a number.
      {"a weight that is not a number", {{0, std::nanf("")}, {1, 0.5f}}, {0.5f, 0.5f, 0}},
      {"an infinite weight", {{0, 0.5f}, {1, std::numeric_limits<float>::infinity()}}, {0.5f, 0.5f, 0}},
  };
  s.hip->ApplyParms();
  // Vertex 2 of the skin is the hip's (1, 1, 0).
  ASSERT_TRUE(Near(Skin()->verts[2], VERTEX{1, 1, 0}));
  for (const auto& c : cases) {
    s.figure->SimpleSkinWeights()->Weights()[2] = c.weights;
    s.figure->BendUnimeshLinear();
    EXPECT_TRUE(Near(Bent()[2], c.expected)) << c.what << ": " << Bent()[2].x << "," << Bent()[2].y;
  }
}

TEST_F(LinearFigure, PosedFigureClosesItsSeamsAtHandWorkedPositions) {
  s.hip->SetParmValue("xtran", 2.0f);
  s.chest->SetParmValue("ytran", 1.0f);
  s.head->SetParmValue("ztran", -1.0f);
  s.Pose();
  s.figure->BendUnimeshLinear();
  GEOM* g = Skin();
  // Each part's vertices follow the part (the chest and head inherit the
  // hip's move), at positions worked out by hand.
  const struct {
    DEActor3D* part;
    VERTEX offset;
  } parts[] = {{s.hip, {2, 0, 0}}, {s.chest, {2, 1, 0}}, {s.head, {2, 1, -1}}};
  for (const auto& p : parts) {
    const long first = p.part->UnimeshVertOffset();
    for (long i = 0; i < p.part->Geom()->numbVerts; ++i) {
      const VERTEX& rest = g->verts[first + i];
      const VERTEX want{rest.x + p.offset.x, rest.y + p.offset.y, rest.z + p.offset.z};
      EXPECT_TRUE(Near(Bent()[first + i], want)) << p.part->GetInternalName() << " " << i;
    }
  }
  // The chest's lower corners are the hip's upper vertices: no gap.
  const long chestElem = 1;
  ELEMENT* el = g->ElemAt(chestElem);
  long onHip = 0;
  for (long c = 0; c < el->numbSets; ++c)
    if (g->sets[el->start + c] < s.chest->UnimeshVertOffset()) ++onHip;
  EXPECT_EQ(onHip, 2);
  const VERTEX hipTop = Bent()[2];
  EXPECT_TRUE(Near(hipTop, VERTEX{3, 1, 0}));
}

TEST_F(LinearFigure, MismatchedWeightsSkipBending) {
  s.hip->ApplyParms();
  s.figure->BendUnimeshLinear();
  const VERTEX before = Bent()[0];
  s.figure->TempSaveSkinWeights();
  s.figure->SimpleSkinWeights()->Weights().resize(3);
  Bent()[0] = VERTEX{9, 9, 9};
  s.figure->BendUnimeshLinear();
  EXPECT_TRUE(Near(Bent()[0], VERTEX{9, 9, 9})) << "not bent while the weights do not fit";
  s.figure->TempRestoreSkinWeights();
  s.figure->BendUnimeshLinear();
  EXPECT_TRUE(Near(Bent()[0], before)) << "the next bend is not blocked";
}

TEST_F(LinearFigure, MismatchedWeightsRebuildTheSkin) {
  s.figure->SimpleSkinWeights()->Weights().resize(2);
  s.figure->CheckValidSkinWeights();
  ASSERT_NE(Skin(), nullptr);
  EXPECT_EQ(static_cast<long>(s.figure->SimpleSkinWeights()->Weights().size()), Skin()->numbVerts);
}

// A body part that leaves the figure (here taken over by a second figure of
// its own weights) leaves its skin weights too: the first figure's skin no
// longer follows it, and its other bones keep their own vertices.
TEST_F(LinearFigure, BodyPartTakenByAnotherFigureLeavesTheSkinWeights) {
  Ostrand::SkinWeights* weights = s.figure->SimpleSkinWeights();
  ASSERT_NE(weights, nullptr);
  ASSERT_GE(weights->FindBoneIndex(s.head), 0);
  ASSERT_GE(weights->FindBoneIndex(s.chest), 0);
  DEFigure* second = s.AddSecondFigure();
  second->SetSkinTypeValue(kSkinLinearBlend);
  ASSERT_TRUE(second->CreateUnimeshStructuresIfNeeded(true));
  second->AppendActor(s.head);
  for (long i = 0; i < s.figure->NumActors(); ++i) ASSERT_NE(s.figure->ActorAt(i), s.head);

  EXPECT_EQ(weights->FindBoneIndex(s.head), -1);
  EXPECT_GE(weights->FindBoneIndex(s.chest), 0);
  EXPECT_GE(weights->FindBoneIndex(s.hip), 0);
  for (const auto& list : weights->Weights())
    for (const auto& w : list) {
      ASSERT_GE(w.first, 0);
      ASSERT_LT(w.first, static_cast<int32_t>(weights->Bones().size()));
      EXPECT_NE(weights->GetBoneActor(w.first), s.head);
    }

  // The moved part is posed far away; the first figure's skin stays put.
  s.head->SetParmValue("xtran", 50.0f);
  s.Pose();
  s.figure->BendUnimeshLinear();
  ASSERT_NE(Skin(), nullptr);
  for (long i = 0; i < Skin()->numbVerts; ++i) EXPECT_LT(Bent()[i].x, Skin()->verts[i].x + 1.0f) << "vertex " << i;
}

// The skin of the parts that stay follows them at once: the vertices the
// leaving part brought are not left behind without weights (at the origin)
// until something else makes the skin again.
TEST_F(LinearFigure, SkinOfTheStayingPartsFollowsThemAfterAPartLeaves) {
  DEFigure* second = s.AddSecondFigure();
  second->AppendActor(s.head);
  ASSERT_NE(s.head->Figure(), s.figure);
  s.hip->SetParmValue("xtran", 2.0f);
  s.head->SetParmValue("xtran", 50.0f);
  s.Pose();
  s.figure->BendUnimeshLinear();
  GEOM* skin = Skin();
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->numbVerts, s.hip->Geom()->numbVerts + s.chest->Geom()->numbVerts) << "the hip and chest only";
  for (long i = 0; i < skin->numbVerts; ++i) {
    const VERTEX& rest = skin->verts[i];
    EXPECT_TRUE(Near(Bent()[i], VERTEX{rest.x + 2, rest.y, rest.z})) << "vertex " << i << " at " << Bent()[i].x << ","
                                                                       << Bent()[i].y << "," << Bent()[i].z;
  }
}

// A body part that comes into a figure from another one is in the
// figure's single skin at the next bend, bent by its own joints: the skin is
// all that is drawn of the figure.
TEST_F(LinearFigure, PartThatComesInFromAnotherFigureJoinsTheSkin) {
  DEFigure* second = s.AddSecondFigure();
  DEActor3D* head2 = FigureScene::PartNamed(second, "Head");
  ASSERT_NE(head2, nullptr);
  s.Pose();
  s.figure->BendUnimeshLinear();
  ASSERT_EQ(Skin()->numbVerts, 12);
  s.figure->AppendActor(head2);
  ASSERT_EQ(head2->Figure(), s.figure);
  head2->SetParmValue("xtran", 50.0f);
  s.Pose();
  second->RootActor()->ApplyParms();
  head2->ComputeWorldSpaceVerts(false);
  s.figure->BendUnimeshLinear();
  GEOM* skin = Skin();
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(skin->numbVerts, 16) << "both heads are in the skin";
  ASSERT_EQ(s.figure->SimpleSkinWeights()->Weights().size(), 16u);
  long far = 0;
  for (long v : UsedVerts(skin))
    if (Bent()[v].x > 40.0f) ++far;
  EXPECT_GT(far, 0) << "the new head is drawn where its joints put it";
  EXPECT_GE(s.figure->SimpleSkinWeights()->FindBoneIndex(head2), 0);
}

// A part that only changes parent inside its figure goes out of the figure's
// list and back in; its skin weights stay as they were.
TEST_F(LinearFigure, BodyPartReparentedInsideItsFigureKeepsItsWeights) {
  Ostrand::SkinWeights* weights = s.figure->SimpleSkinWeights();
  ASSERT_NE(weights, nullptr);
  const auto before = weights->Weights();
  const auto bones = weights->Bones();
  ASSERT_GE(weights->FindBoneIndex(s.head), 0);
  s.head->SetParentByActor(s.hip, false, false, true);
  ASSERT_EQ(s.head->Figure(), s.figure);
  EXPECT_EQ(s.figure->SimpleSkinWeights(), weights);
  EXPECT_EQ(weights->Bones(), bones);
  EXPECT_EQ(weights->Weights(), before);
}

TEST_F(LinearFigure, NoMotionArraysOutsideTheScreenSpacePass) {
  s.figure->BendUnimeshLinear();
  EXPECT_EQ(s.figure->MotionPts(), nullptr);
  s.scene.SetChangeFlag(DEScene::kComputingScreenVerts);
  s.figure->BendUnimeshLinear();
  EXPECT_NE(s.figure->MotionPts(), nullptr);
  EXPECT_EQ(s.figure->MotionPtCount(), Skin()->numbVerts);
  s.scene.ClearChangeFlag(DEScene::kComputingScreenVerts);
}

TEST_F(LinearFigure, HidingAPartsPolygons) {
  s.figure->SetSimpleSkinActorPolysHidden(s.chest, true);
  EXPECT_TRUE(Skin()->ElemAt(1)->flags & GEOM_ELEM_HIDDEN);
  EXPECT_FALSE(Skin()->ElemAt(0)->flags & GEOM_ELEM_HIDDEN);
  s.figure->SetSimpleSkinActorPolysHidden(s.chest, false);
  EXPECT_FALSE(Skin()->ElemAt(1)->flags & GEOM_ELEM_HIDDEN);
  DEActor3D* stranger = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  s.figure->SetSimpleSkinActorPolysHidden(stranger, true);  // no bone: nothing
  for (long e = 0; e < Skin()->numbElems; ++e) EXPECT_FALSE(Skin()->ElemAt(e)->flags & GEOM_ELEM_HIDDEN);
  delete stranger;
}

// The skin's draw geometry, sorted once as the draw engine sorts it before
// drawing, is sorted again after a part's polygons are hidden or shown: the
// quads the chest's bone holds leave the sorted quads and come back.
TEST_F(LinearFigure, HidingAPartsPolygonsReachesTheSortedDrawGeometry) {
  ASSERT_NE(s.figure->SimpleSkinObject(), nullptr);
  MEGeom* me = s.figure->SimpleSkinObject()->Geom();
  ASSERT_NE(me, nullptr);
  auto drawn = [&]() {
    if (!(me->mFlags & MEGeom::kSortedDataValid)) me->SortGeomData();  // as the draw engine does
    return me->mNumQuads;
  };
  auto shown = [&]() {
    long n = 0;
    for (long e = 0; e < Skin()->numbElems; ++e) n += (Skin()->ElemAt(e)->flags & GEOM_ELEM_HIDDEN) ? 0 : 1;
    return n;
  };
  ASSERT_EQ(drawn(), 3);
  s.figure->SetSimpleSkinActorPolysHidden(s.chest, true);
  ASSERT_LT(shown(), 3);
  EXPECT_EQ(drawn(), shown());
  s.figure->SetSimpleSkinActorPolysHidden(s.chest, false);
  EXPECT_EQ(drawn(), 3);
}

// A custom single skin made while parts were already switched off (as when
// a scene is read) shows or hides each part's polygons by the part's state
// once the figure's bounds are cleaned up.
TEST_F(LinearFigure, BoundsCleanUpMatchesTheCustomSkinToThePartsStates) {
  s.figure->SetFigureFlag(DEFigure::kCustomSimpleSkin, true);
  s.chest->SetOnOff(false, false, false);
  s.figure->SetSimpleSkinActorPolysHidden(s.chest, false);
  s.figure->SetSimpleSkinActorPolysHidden(s.head, true);
  s.figure->CleanupBounds(false);
  EXPECT_FALSE(Skin()->ElemAt(0)->flags & GEOM_ELEM_HIDDEN) << "hip";
  EXPECT_TRUE(Skin()->ElemAt(1)->flags & GEOM_ELEM_HIDDEN) << "chest, switched off";
  EXPECT_FALSE(Skin()->ElemAt(2)->flags & GEOM_ELEM_HIDDEN) << "head, switched on";
  // Without the custom skin flag the skin is left as it is.
  s.figure->SetFigureFlag(DEFigure::kCustomSimpleSkin, false);
  s.figure->SetSimpleSkinActorPolysHidden(s.chest, false);
  s.figure->CleanupBounds(false);
  EXPECT_FALSE(Skin()->ElemAt(1)->flags & GEOM_ELEM_HIDDEN);
}

// A mesh of the figure without some parts (as the cloth simulation asks for)
// is built in the figure's own unimesh slot, which is also its single skin:
// the skin's mesh-engine object must not stay in the drawn scene with the
// freed mesh, and the next bend makes the skin again, posed as before.
TEST_F(LinearFigure, MeshWithoutSomePartsLeavesNoSkinObjectOnAFreedMesh) {
  ASSERT_NE(s.figure->SimpleSkinObject(), nullptr);
  DEFigureSubUnimesh sub(s.figure);
  BArrayString names(true);
  names.Add(BString("head"));
  ASSERT_EQ(sub.CreateUniMeshData(names, true), 0);
  ASSERT_NE(sub.GetSubUnibodyGeom(), nullptr);
  EXPECT_EQ(sub.GetSubUnibodyGeom()->numbVerts, 8) << "hip and chest";
  EXPECT_TRUE(!s.figure->SimpleSkinObject() || Skin()) << "a skin object with no skin mesh behind it";
  // Every object still drawn reads a live mesh.
  for (long i = 0; s.scene.fMEScene && i < s.scene.fMEScene->NumObjects(); ++i) {
    MEObject* o = s.scene.fMEScene->Object(i);
    if (o && o->Geom()) {
      EXPECT_GE(o->Geom()->NumVerts(false), 0);
    }
  }

  s.hip->SetParmValue("xtran", 2.0f);
  s.Pose();
  s.figure->BendUnimeshLinear();
  ASSERT_NE(Skin(), nullptr);
  ASSERT_NE(s.figure->SimpleSkinObject(), nullptr);
  EXPECT_EQ(Skin()->numbVerts, 12);
  for (long v = 0; v < Skin()->numbVerts; ++v) {
    const VERTEX& rest = Skin()->verts[v];
    EXPECT_TRUE(Near(Bent()[v], VERTEX{rest.x + 2, rest.y, rest.z})) << v;
  }
}

// A part that has grown more vertices since the mesh was built refreshes no
// more than its own slice: the next part's slice is not written over.
TEST_F(LinearFigure, GrownPartStaysInItsSliceOfTheMeshWithoutSomeParts) {
  DEFigureSubUnimesh sub(s.figure);
  ASSERT_EQ(sub.CreateUniMeshData(BArrayString(true), true), 0);
  GEOM* mesh = sub.GetSubUnibodyGeom();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->numbVerts, 12);
  const long hipVerts = s.hip->Geom()->numbVerts;
  s.Pose();
  ASSERT_EQ(sub.UpdateUniMeshData(), 0);
  const std::vector<VERTEX> before(mesh->verts, mesh->verts + mesh->numbVerts);
  // The chest (the slice after the hip's) is left alone from now on, so a
  // change to its slice can only come from the hip.
  sub.ForgetActor(s.chest);
  GEOM* bigger = GEOM_ReadWavefront((std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.obj").c_str(), nullptr);
  ASSERT_NE(bigger, nullptr);
  ASSERT_GT(bigger->numbVerts, hipVerts);
  for (long i = 0; i < bigger->numbVerts; ++i) bigger->verts[i].x += 40.0f;
  s.hip->SetGeom(bigger);
  s.hip->InitDList();
  s.Pose();
  ASSERT_EQ(sub.UpdateUniMeshData(), 0);
  for (long v = hipVerts; v < mesh->numbVerts; ++v)
    EXPECT_TRUE(Near(mesh->verts[v], before[static_cast<size_t>(v)])) << "vertex " << v << " at " << mesh->verts[v].x;
  EXPECT_GT(mesh->verts[0].x, 30.0f) << "the hip's own slice follows it";
}

// ---------------------------------------------------------------------------
// skin types 2 and 3

TEST(DEFigureBending, ReservedSkinTypeChangesNothing) {
  FigureScene s;
  s.figure->SetSkinTypeValue(kSkinReserved2);
  s.figure->BendUnimesh();
  EXPECT_EQ(s.figure->SimpleSkinGeom(), nullptr);
  EXPECT_TRUE(s.figure->Bendables().empty());
}

TEST(DEFigureBending, SubdivBendableIsMadeOnceAndTakesTheWorldPositions) {
  FigureScene s;
  s.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  s.head->SetSubdivideWithFigure(false);
  s.chest->SetParmValue("xtran", 1.0f);
  s.Pose();
  s.figure->BendUnimesh();
  DEBendable* b = s.figure->GetSubdivBendable();
  ASSERT_NE(b, nullptr);
  s.figure->BendUnimesh();
  EXPECT_EQ(s.figure->GetSubdivBendable(), b);
  EXPECT_EQ(s.figure->Bendables().size(), 1u);
  EXPECT_EQ(b->BendGeom()->numbVerts, 8) << "the head does not subdivide with the figure";
  EXPECT_EQ(b->ActorOffset(s.head), -1);
  const long chest = b->ActorOffset(s.chest);
  ASSERT_GE(chest, 0);
  VERTEX* world = s.chest->WorldSpaceVerts();
  for (long i = 0; i < 4; ++i) EXPECT_TRUE(Near(b->BendEdges()->verts[chest + i], world[i])) << i;
  DEActor3D* part = nullptr;
  long vert = -1;
  EXPECT_TRUE(b->FindBodyPartAndVertIndex(chest + 4 - 1, &part, &vert));
  EXPECT_EQ(part, s.chest);
  EXPECT_EQ(vert, 3);
  EXPECT_FALSE(b->FindBodyPartAndVertIndex(8, &part, &vert));
  EXPECT_EQ(part, nullptr);
  // Switching a part off drops the bendable until the next bend.
  s.figure->ActorOnOffChanged(s.chest);
  EXPECT_EQ(s.figure->GetSubdivBendable(), nullptr);
}

// A part that goes to another figure leaves the first figure's subdivided
// skin and joins the second's at the next bend; neither skin keeps it where
// it last was.
TEST(DEFigureBending, SubdivBendablesFollowAPartThatChangesFigure) {
  FigureScene s;
  DEFigure* twin = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.AddSubdivUnimeshTwin(twin));
  s.Pose();
  for (DEFigure* f : {s.figure, twin}) f->BendUnimesh();
  ASSERT_EQ(s.figure->GetSubdivBendable()->BendGeom()->numbVerts, 12);
  ASSERT_EQ(twin->GetSubdivBendable()->BendGeom()->numbVerts, 12);

  twin->AppendActor(s.head);
  ASSERT_EQ(s.head->Figure(), twin);
  s.hip->SetParmValue("xtran", 2.0f);
  s.head->SetParmValue("xtran", 50.0f);
  s.Pose();
  for (DEFigure* f : {s.figure, twin}) f->BendUnimesh();

  DEBendable* first = s.figure->GetSubdivBendable();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ActorOffset(s.head), -1);
  ASSERT_EQ(first->BendGeom()->numbVerts, 8) << "the hip and chest only";
  for (long v : UsedVerts(first->BendGeom())) {
    const VERTEX& p = first->BendEdges()->verts[v];
    EXPECT_TRUE(p.x >= 2.0f - 1e-5f && p.x <= 3.0f + 1e-5f) << "vertex " << v << " at x " << p.x;
  }
  DEBendable* second = twin->GetSubdivBendable();
  ASSERT_NE(second, nullptr);
  const long head = second->ActorOffset(s.head);
  ASSERT_GE(head, 0);
  ASSERT_EQ(second->BendGeom()->numbVerts, 16);
  VERTEX* world = s.head->WorldSpaceVerts();
  for (long i = 0; i < s.head->Geom()->numbVerts; ++i)
    EXPECT_TRUE(Near(second->BendEdges()->verts[head + i], world[i])) << "head vertex " << i;
}

// A part whose mesh grew after the bendable was laid out (its weld map made
// anew for the bigger mesh) refreshes no welded vertex past the end of the
// bendable's vertices.
TEST(DEFigureBending, WeldedVertsOfAGrownLastPartStayInsideTheBendable) {
  FigureScene s;
  s.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  s.Pose();
  s.figure->BendUnimesh();
  DEBendable* b = s.figure->GetSubdivBendable();
  ASSERT_NE(b, nullptr);
  const long total = b->BendGeom()->numbVerts;
  ASSERT_EQ(total, 12);
  ASSERT_EQ(b->ActorOffset(s.head), 8) << "the head's slice is the last";
  GEOM* bigger = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
  ASSERT_NE(bigger, nullptr);
  s.head->SetGeom(bigger);
  s.head->InitDList();
  // Every vertex of the grown head welded to the chest's first vertex.
  std::map<long, long> pairs;
  for (long i = 0; i < bigger->numbVerts; ++i) pairs[i] = 0;
  s.head->SetWeldGoalPairs(s.chest, pairs);
  ASSERT_EQ(b->ActorOffset(s.head), 8);

  const VERTEX guard{-99.0f, -99.0f, -99.0f};
  std::vector<VERTEX> verts(static_cast<size_t>(total) + 8, guard);
  for (long i = 0; i < total; ++i) verts[static_cast<size_t>(i)] = VERTEX{static_cast<float>(i), 0.0f, 0.0f};
  s.figure->UpdateAbitraryWeldedVerts(b, verts.data());
  const long chest = b->ActorOffset(s.chest);
  for (long i = 8; i < total; ++i)
    EXPECT_TRUE(Near(verts[static_cast<size_t>(i)], verts[static_cast<size_t>(chest)])) << "head vertex " << i - 8;
  for (size_t i = static_cast<size_t>(total); i < verts.size(); ++i)
    EXPECT_TRUE(Near(verts[i], guard)) << "written past the bendable at " << i;
}

// ---------------------------------------------------------------------------
// unimesh from a name list, skin types

TEST(DEFigureUnimeshNames, ListedPartsAndTheirDescendantsAreLeftOut) {
  const struct {
    const char* what;
    std::vector<const char*> names;
    bool chestOff;
    int count;
  } cases[] = {
      {"nothing listed", {}, false, 3},
      {"head", {"head"}, false, 2},
      {"chest only, not its child", {"chest"}, false, 2},
      {"a hidden part not listed is merged", {}, true, 3},
      {"a listed part already off stays out", {"chest"}, true, 2},
  };
  for (const auto& c : cases) {
    FigureScene s;
    EXPECT_EQ(s.figure->UpdateUniMeshData(), -1) << "nothing built yet";
    s.chest->SetOnOff(!c.chestOff, false, false);
    BArrayString names;
    for (const char* n : c.names) names.Add(BString(n));
    ASSERT_EQ(s.figure->CreateUniMeshData(names, true, false), 0) << c.what;
    EXPECT_EQ(s.figure->UnimeshActorCount(), c.count) << c.what;
    EXPECT_EQ(s.chest->GetOnOff(), !c.chestOff) << c.what << ": the on/off state comes back";
    ASSERT_NE(s.figure->UnimeshWeldMap(), nullptr);
    EXPECT_EQ(s.figure->UpdateUniMeshData(), 0);
  }
}

TEST(DEFigureUnimeshNames, UpdateCopiesTheWorldPositions) {
  FigureScene s;
  ASSERT_EQ(s.figure->CreateUniMeshData(BArrayString(), true, false), 0);
  s.chest->SetParmValue("ztran", 3.0f);
  s.Pose();
  ASSERT_EQ(s.figure->UpdateUniMeshData(), 0);
  const long first = s.chest->UnimeshVertOffset();
  EXPECT_TRUE(Near(s.figure->UnimeshGeom()->verts[first], s.chest->WorldSpaceVerts()[0]));
  EXPECT_FLOAT_EQ(s.figure->UnimeshGeom()->verts[first].z, 3.0f);
}

TEST(DEFigureUnimeshNames, GrownPartFillsOnlyItsOwnSlice) {
  FigureScene s;
  ASSERT_EQ(s.figure->CreateUniMeshData(BArrayString(), true, false), 0);
  GEOM* mesh = s.figure->UnimeshGeom();
  ASSERT_EQ(mesh->numbVerts, 12);
  const long hipVerts = s.hip->Geom()->numbVerts;
  ASSERT_EQ(s.chest->UnimeshVertOffset(), hipVerts) << "the chest's slice follows the hip's";
  s.Pose();
  ASSERT_EQ(s.figure->UpdateUniMeshData(), 0);
  const std::vector<VERTEX> before(mesh->verts, mesh->verts + mesh->numbVerts);
  // The chest leaves the unimesh (as when it is deleted), so nothing but the
  // hip can change its slice from now on.
  s.figure->ForgetUnimeshActor(s.chest);
  // The hip now holds the whole figure's mesh, moved far to the side; it
  // still fits in the unimesh, but only its first vertices are its own.
  GEOM* bigger = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
  ASSERT_NE(bigger, nullptr);
  ASSERT_GT(bigger->numbVerts, hipVerts);
  ASSERT_LE(bigger->numbVerts, mesh->numbVerts);
  for (long i = 0; i < bigger->numbVerts; ++i) bigger->verts[i].x += 40.0f;
  s.hip->SetGeom(bigger);
  s.hip->InitDList();
  s.Pose();
  ASSERT_EQ(s.figure->UpdateUniMeshData(), 0);
  EXPECT_GT(mesh->verts[0].x, 30.0f) << "the hip's own slice follows it";
  for (long v = hipVerts; v < mesh->numbVerts; ++v)
    EXPECT_TRUE(Near(mesh->verts[v], before[static_cast<size_t>(v)])) << "vertex " << v << " at x " << mesh->verts[v].x;
}

TEST(DEFigureSkinTypes, Predicates) {
  FigureScene s;
  const struct {
    int type;
    bool dravo, unimesh, any;
  } cases[] = {{0, true, false, true}, {1, false, false, false}, {2, false, false, false}, {3, false, true, true}};
  for (const auto& c : cases) {
    s.figure->SetSkinType(c.type);
    EXPECT_EQ(s.figure->IsSkinTypeDravo(), c.dravo) << c.type;
    EXPECT_EQ(s.figure->IsSkinTypeUnimeshDravo(), c.unimesh) << c.type;
    EXPECT_EQ(s.figure->IsAnyDravoSkinType(), c.any) << c.type;
  }
  s.figure->SetSavedSkinType(3);
  EXPECT_EQ(s.figure->SavedSkinType(), 3);
}

TEST(DEFigureSkinTypes, SubdividedUnimeshSwitchesTheRootOn) {
  FigureScene s;
  s.hip->SetOnOff(false, false, false);
  s.scene.ClearChangeFlag(DEScene::kFigureDisplayChanged);
  s.figure->SetSkinType(kSkinSubdivUnimesh);
  EXPECT_TRUE(s.hip->GetOnOff());
  EXPECT_TRUE(s.scene.ChangeFlags() & DEScene::kFigureDisplayChanged);
  s.scene.ClearChangeFlag(DEScene::kFigureDisplayChanged);
  s.figure->SetSkinType(kSkinSubdivUnimesh);
  EXPECT_FALSE(s.scene.ChangeFlags() & DEScene::kFigureDisplayChanged) << "root already on: only the type";
}

TEST(DEFigureUnimeshNames, GroupsNotNamedAfterBodyPartsAreBlanked) {
  FigureScene s;
  const E_CreateUnibodyGeomOption option = eCurrentVerts;
  GEOM* g = s.figure->CreateUnibodyGeom(false, true, true, option, nullptr, nullptr, nullptr, false, nullptr);
  ASSERT_NE(g, nullptr);
  GEOM_GroupAddElem(g, "stray", 0, nullptr);
  RemoveNonInternalNamedGroups(g, s.figure);
  EXPECT_FALSE(GEOM_GroupIncludesElem(g, "stray", 0));
  EXPECT_TRUE(GEOM_GroupIncludesElem(g, "hip:1", 0));
  GEOM_Free(g);
}

// ---------------------------------------------------------------------------
// upkeep

TEST_F(LinearFigure, PreviousPositionsAreSavedAndCleared) {
  s.hip->SetParmValue("xtran", 1.0f);
  s.Pose();
  s.figure->BendUnimeshLinear();
  s.figure->SavePreviousWorldSpacePts();
  ASSERT_NE(s.figure->PrevMotionPts(), nullptr);
  EXPECT_EQ(s.figure->MotionPtCount(), Skin()->numbVerts);
  EXPECT_TRUE(Near(s.figure->PrevMotionPts()[0], Bent()[0]));
  s.figure->ClearPreviousWorldSpacePts();
  s.figure->ClearPreviousWorldSpacePts();
  EXPECT_EQ(s.figure->PrevMotionPts(), nullptr);
  EXPECT_EQ(s.figure->MotionPtCount(), 0);
}

TEST(DEFigureUpkeep, SubdividedSkinSavesTheRenderLevel) {
  FigureScene s;
  s.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  s.figure->SetSubdivLevels(1);
  s.figure->SetSubdivRenderLevels(2);
  s.Pose();
  s.figure->BendUnimesh();
  DEBendable* b = s.figure->GetSubdivBendable();
  ASSERT_NE(b, nullptr);
  s.figure->SavePreviousWorldSpacePts();
  EXPECT_EQ(s.figure->SubdivLevels(), 1) << "the display level comes back";
  EXPECT_NE(b->PrevMotionPts(), nullptr);
  EXPECT_GT(b->MotionPtCount(), b->BendGeom()->numbVerts) << "level-2 vertices";
  s.figure->Subdivide();
  s.figure->ClearPreviousWorldSpacePts();
  EXPECT_EQ(b->MotionPtCount(), 0);
  EXPECT_EQ(b->PrevMotionPts(), nullptr);
}

// Two subdivided-skin figures, one rendered at level 2 and one not
// subdivided, the second moved 5 along x: each bendable keeps the previous
// points of its own figure, of its own render level, and a render level
// changed between saves changes that figure's count alone.
TEST(DEFigureUpkeep, TwoFiguresKeepTheirOwnPreviousPoints) {
  FigureScene s;
  DEFigure* twin = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.AddSubdivUnimeshTwin(twin));
  s.figure->SetSubdivLevels(1);
  s.figure->SetSubdivRenderLevels(2);
  twin->SetSubdivLevels(0);
  twin->SetSubdivRenderLevels(0);
  twin->RootActor()->SetParmValue("xtran", 5.0f);
  s.Pose();
  twin->RootActor()->ApplyParms();
  for (long i = 0; i < twin->NumActors(); ++i) twin->ActorAt(i)->ComputeWorldSpaceVerts(false);
  s.figure->BendUnimesh();
  twin->BendUnimesh();
  DEBendable* a = s.figure->GetSubdivBendable();
  DEBendable* b = twin->GetSubdivBendable();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each figure's points lie where that figure stands: x in [0, 1] for the
  // first, [5, 6] for the second.
  const auto within = [](DEBendable* d, float lo, float hi) {
    for (long i = 0; i < d->MotionPtCount(); ++i)
      if (d->PrevMotionPts()[i].x < lo - 1e-4f || d->PrevMotionPts()[i].x > hi + 1e-4f) return false;
    return d->MotionPtCount() > 0;
  };
  const struct {
    int renderLevel;  // the first figure's, before its save
  } steps[] = {{2}, {1}, {0}};
  long previous = -1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.renderLevel);
    s.figure->SetSubdivRenderLevels(step.renderLevel);
    if (step.renderLevel == 0) {
      s.figure->SetSubdivLevels(0);
      s.figure->BendUnimesh();
    }
    s.figure->SavePreviousWorldSpacePts();
    twin->SavePreviousWorldSpacePts();
    const long count = a->MotionPtCount();
    if (step.renderLevel == 0) {
      EXPECT_EQ(count, a->BendGeom()->numbVerts);
    } else {
      EXPECT_GT(count, a->BendGeom()->numbVerts);
    }
    if (previous >= 0) {
      EXPECT_LT(count, previous) << "a coarser level keeps fewer points";
    }
    previous = count;
    EXPECT_TRUE(within(a, 0.0f, 1.0f));
    EXPECT_EQ(b->MotionPtCount(), b->BendGeom()->numbVerts) << "the other figure is not subdivided";
    EXPECT_TRUE(within(b, 5.0f, 6.0f));
    EXPECT_EQ(s.figure->SubdivLevels(), step.renderLevel == 0 ? 0 : 1);
  }
  s.figure->ClearPreviousWorldSpacePts();
  EXPECT_EQ(a->MotionPtCount(), 0);
  EXPECT_EQ(a->PrevMotionPts(), nullptr);
  EXPECT_TRUE(within(b, 5.0f, 6.0f)) << "clearing one figure leaves the other's";
  twin->ClearPreviousWorldSpacePts();
  EXPECT_EQ(b->PrevMotionPts(), nullptr);
}

TEST(DEFigureUpkeep, DeletingABodyPartDropsItsVertexTable) {
  FigureScene s;
  s.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  s.Pose();
  s.figure->BendUnimesh();
  DEBendable* b = s.figure->GetSubdivBendable();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->HasActorVerts(s.head));
  s.figure->RemoveActor(s.head);
  delete s.head;
  EXPECT_FALSE(b->HasActorVerts(s.head));
  EXPECT_TRUE(b->HasActorVerts(s.chest));
  EXPECT_EQ(b->ActorOffset(s.chest), 4);
}

// ---------------------------------------------------------------------------
// draw hooks

TEST(DEFigureDrawHooks, WhichMeshIsShownPerSkinType) {
  FigureScene s;
  s.figure->SetSkinTypeValue(kSkinLinearBlend);
  s.figure->CreateUnimeshStructuresIfNeeded(true);
  MEObject* skin = s.figure->SimpleSkinObject();
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(meEngineFigurePrepareProc(nullptr, s.figure), -1);
  EXPECT_EQ(meEngineFigurePrepareProc(skin, nullptr), -2);
  EXPECT_EQ(meEngineFigurePrepareProc(skin, s.figure), 0);
  EXPECT_TRUE(skin->fFlags & MEObject::kVisible);
  EXPECT_EQ(skin->Geom()->mGeom->verts, s.figure->SimpleSkinEdgeList()->verts) << "drawn from the bent positions";
  EXPECT_EQ(meEngineFigureEndProc(skin), 0);
  EXPECT_NE(skin->Geom()->mGeom->verts, s.figure->SimpleSkinEdgeList()->verts);
  const struct {
    int skinType;
    bool display;
    bool visible;
  } cases[] = {{0, true, false}, {3, true, false}, {1, false, false}, {1, true, true}};
  for (const auto& c : cases) {
    s.figure->SetSkinTypeValue(c.skinType);
    s.figure->SetDisplay(c.display);
    EXPECT_EQ(meEngineFigurePrepareProc(skin, s.figure), 0);
    EXPECT_EQ((skin->fFlags & MEObject::kVisible) != 0, c.visible) << c.skinType << c.display;
    meEngineFigureEndProc(skin);
  }
}

TEST(DEFigureDrawHooks, NormalStyleColoursTheVertices) {
  FigureScene s;
  s.figure->SetSkinTypeValue(kSkinLinearBlend);
  s.hip->ApplyParms();
  s.figure->BendUnimeshLinear();
  MEObject* skin = s.figure->SimpleSkinObject();
  ASSERT_NE(skin, nullptr);
  s.scene.fDisplayStyle = 5;
  meEngineFigurePrepareProc(skin, s.figure);
  EXPECT_EQ(skin->Geom()->mVertColors, nullptr);
  meEngineFigureEndProc(skin);
  s.scene.fDisplayStyle = 11;
  meEngineFigurePrepareProc(skin, s.figure);
  const float* colours = skin->Geom()->mVertColors;
  ASSERT_NE(colours, nullptr);
  // The quads face along z: their colour is 0.5 - 0.5 times the normal.
  const VERTEX n = s.figure->SimpleSkinEdgeList()->vnormals[0];
  EXPECT_NEAR(colours[2], 0.5f - 0.5f * n.z, 1e-4f);
  EXPECT_NEAR(colours[0], 0.5f, 1e-4f);
  meEngineFigureEndProc(skin);
  EXPECT_EQ(skin->Geom()->mVertColors, nullptr) << "not kept past the draw";
}

TEST(DEFigureDrawHooks, BendableProcsAndBackFaces) {
  FigureScene s;
  ASSERT_NE(s.scene.fMEScene, nullptr);
  MEScene& me = *s.scene.fMEScene;
  s.scene.fDisplayStyle = 5;
  s.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  s.Pose();
  s.figure->BendUnimesh();
  DEBendable* b = s.figure->GetSubdivBendable();
  ASSERT_NE(b, nullptr);
  MEObject* o = b->BendObject();
  EXPECT_EQ(meEngineBendablePrepareProc(o, nullptr), -2);
  DEBendable orphan(nullptr, nullptr);
  EXPECT_EQ(meEngineBendablePrepareProc(o, &orphan), -3);
  const struct {
    int behaviour;
    bool culled;
  } cases[] = {{2, true}, {1, false}};
  for (const auto& c : cases) {
    s.figure->SetBackfaceBehavior(c.behaviour);
    EXPECT_EQ(meEngineBendablePrepareProc(o, b), 0);
    EXPECT_EQ((me.fFlags & 0x10) != 0, c.culled) << c.behaviour;
    EXPECT_EQ(meEngineBendableEndProc(o, b), 0);
  }
  // Wire style leaves culling as it was.
  s.figure->SetBackfaceBehavior(2);
  s.scene.fDisplayStyle = 1;
  EXPECT_EQ(meEngineBendablePrepareProc(o, b), 0);
  EXPECT_FALSE(me.fFlags & 0x10);
  meEngineBendableEndProc(o, b);
  s.figure->SetDisplay(false);
  EXPECT_EQ(meEngineBendablePrepareProc(o, b), -1);
  EXPECT_FALSE(o->fFlags & MEObject::kVisible);
  meEngineBendableEndProc(o, b);
}

// Two figures drawn one after the other: a figure that follows the scene
// (behaviour 0) shows or culls back faces as the scene's real-time setting
// says, whatever the figure drawn before it chose. Before, such a figure
// kept the culling the other figure had left.
TEST(DEFigureDrawHooks, AFigureFollowingTheSceneTakesTheScenesBackFacesNotTheOtherFigures) {
  FigureScene s;
  ASSERT_NE(s.scene.fMEScene, nullptr);
  ASSERT_NE(s.scene.fRenderOptions, nullptr);
  MEScene& me = *s.scene.fMEScene;
  s.scene.fDisplayStyle = 5;
  DEFigure* twin = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.AddSubdivUnimeshTwin(twin));
  for (DEFigure* f : {s.figure, twin}) {
    f->RootActor()->ApplyParms();
    f->BendUnimesh();
    ASSERT_NE(f->GetSubdivBendable(), nullptr);
  }
  DEBendable* first = s.figure->GetSubdivBendable();
  DEBendable* second = twin->GetSubdivBendable();
  const struct {
    int firstBehaviour;
    bool sceneShows;
    int secondBehaviour;
    bool firstCulled, secondCulled;
  } cases[] = {
      {2, true, 0, true, false},
      {1, false, 0, false, true},
      {0, true, 2, false, true},
      {0, false, 1, true, false},
      {0, true, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first " << c.firstBehaviour << ", second " << c.secondBehaviour
                                      << ", scene shows " << c.sceneShows);
    s.scene.fRenderOptions->fRealtimeShowBackfaces = c.sceneShows;
    s.figure->SetBackfaceBehavior(c.firstBehaviour);
    twin->SetBackfaceBehavior(c.secondBehaviour);
    EXPECT_EQ(s.figure->RealtimeShowBackfaces(), !c.firstCulled);
    EXPECT_EQ(twin->RealtimeShowBackfaces(), !c.secondCulled);
    ASSERT_EQ(meEngineBendablePrepareProc(first->BendObject(), first), 0);
    EXPECT_EQ((me.fFlags & 0x10) != 0, c.firstCulled);
    EXPECT_EQ(meEngineBendableEndProc(first->BendObject(), first), 0);
    ASSERT_EQ(meEngineBendablePrepareProc(second->BendObject(), second), 0);
    EXPECT_EQ((me.fFlags & 0x10) != 0, c.secondCulled);
    EXPECT_EQ(meEngineBendableEndProc(second->BendObject(), second), 0);
  }
}

// ---------------------------------------------------------------------------
// hand-over to the enumerator

struct Received {
  std::string internalName, name, parentInternal, parentName, figureName;
  std::vector<VERTEX> verts;
  bool visible;
  bool hadNormals;
};

class RecordingEnumerator : public DvrGeometryEnumerator {
 public:
  explicit RecordingEnumerator(uint64_t flags) : DvrGeometryEnumerator(flags, 100.0f) {}
  int32_t Geometry(const char* internalName, const char* name, const char* parentInternal, const char* parentName,
                   const char* figureName, const DvrGeom* geom, const DvrVertex* normals1, const DvrVertex*) override {
    Received r;
    r.internalName = internalName;
    r.name = name;
    r.parentInternal = parentInternal;
    r.parentName = parentName;
    r.figureName = figureName ? figureName : "";
    for (long i = 0; i < geom->NumVerts(); ++i) r.verts.push_back(VERTEX{geom->Vert(i)->x, geom->Vert(i)->y, geom->Vert(i)->z});
    r.visible = (geom->Flags() & 1) != 0;
    r.hadNormals = normals1 != nullptr;
    received.push_back(r);
    return refuse ? 1 : 0;
  }
  std::vector<Received> received;
  bool refuse = false;
};

class HandOver : public ::testing::Test {
 protected:
  ~HandOver() override { s.scene.fCurrentEnumerator = nullptr; }
  void Draw(RecordingEnumerator& e, std::initializer_list<DEActor3D*> actors) {
    s.scene.fCurrentEnumerator = &e;
    for (DEActor3D* a : actors) results.push_back(a->DrawDList());
  }
  FigureScene s;
  std::vector<int> results;
};

TEST_F(HandOver, EachBodyPartHandsOverItsPosedGeometry) {
  s.chest->SetParmValue("xtran", 1.0f);
  s.Pose();
  const VERTEX rest0 = s.chest->Geom()->verts[0];
  RecordingEnumerator e(0);
  Draw(e, {s.hip, s.chest, s.head});
  ASSERT_EQ(e.received.size(), 3u);
  const Received& chest = e.received[1];
  EXPECT_EQ(chest.internalName, "chest:1");
  EXPECT_EQ(chest.name, "Chest");
  EXPECT_EQ(chest.parentInternal, "hip:1");
  EXPECT_EQ(chest.parentName, "Hip");
  EXPECT_EQ(chest.figureName, s.figure->GetInternalName());
  EXPECT_TRUE(chest.visible);
  EXPECT_TRUE(chest.hadNormals);
  ASSERT_EQ(chest.verts.size(), 4u);
  for (long i = 0; i < 4; ++i) {
    const VERTEX& rest = s.chest->Geom()->verts[i];
    EXPECT_TRUE(Near(chest.verts[static_cast<size_t>(i)], VERTEX{rest.x + 1, rest.y, rest.z})) << i;
  }
  // The root hands over its own names as parent names.
  EXPECT_EQ(e.received[0].parentInternal, s.hip->Parent() ? s.hip->Parent()->GetInternalName() : "hip:1");
  // The actor's own vertices are given back.
  EXPECT_TRUE(Near(s.chest->Geom()->verts[0], rest0));
  for (int r : results) EXPECT_EQ(r, 0);
}

TEST_F(HandOver, LinearBlendFigureHandsOverTheSkinFromTheRootOnly) {
  s.figure->SetSkinTypeValue(kSkinLinearBlend);
  s.hip->SetParmValue("ytran", 2.0f);
  s.Pose();
  s.figure->BendUnimeshLinear();
  RecordingEnumerator e(0);
  Draw(e, {s.hip, s.chest, s.head});
  ASSERT_EQ(e.received.size(), 1u);
  EXPECT_EQ(e.received[0].internalName, "hip:1");
  EXPECT_EQ(static_cast<long>(e.received[0].verts.size()), s.figure->SimpleSkinGeom()->numbVerts);
  EXPECT_TRUE(Near(e.received[0].verts[0], VERTEX{0, 2, 0}));
}

TEST_F(HandOver, GroundIsInvisibleUnlessAsked) {
  DEActor3D* ground = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  ground->SetInternalName("GROUND", false, false);
  ground->SetName("GROUND", false, false);
  s.scene.AddActorToEnd(ground, false, false);
  ground->SetGeom(GEOM_ReadWavefront(figtest::Fixture("prop_quad.obj").c_str(), nullptr));
  ground->InitDList();
  ground->ApplyParms();
  const struct {
    uint64_t flags;
    bool visible;
  } cases[] = {{0, false}, {DvrGeometryEnumerator::kGroundVisible, true}};
  for (const auto& c : cases) {
    RecordingEnumerator e(c.flags);
    Draw(e, {ground});
    ASSERT_EQ(e.received.size(), 1u) << c.flags;
    EXPECT_EQ(e.received[0].visible, c.visible) << c.flags;
    EXPECT_EQ(e.received[0].figureName, "");
  }
}

TEST_F(HandOver, RefusalsAndSkippedActors) {
  s.Pose();
  RecordingEnumerator e(0);
  e.refuse = true;
  Draw(e, {s.hip});
  EXPECT_EQ(results.back(), -1);
  // A switched-off part is not exportable.
  s.head->SetOnOff(false, false, false);
  EXPECT_FALSE(DvrExportableActor(s.head));
  Draw(e, {s.head});
  EXPECT_EQ(e.received.size(), 1u);
  EXPECT_EQ(results.back(), 0);
  // Without an enumerator nothing is handed over.
  s.scene.fCurrentEnumerator = nullptr;
  EXPECT_EQ(s.hip->DrawDList(), 0);
  EXPECT_TRUE(s.hip->IsRenderable());
}

TEST_F(HandOver, SubdividedSkinPartHandsOverItsSliceOfTheBendable) {
  s.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  s.chest->SetParmValue("ztran", 2.0f);
  s.Pose();
  s.figure->BendUnimesh();
  ASSERT_NE(s.figure->GetSubdivBendable(), nullptr);
  RecordingEnumerator e(0);
  Draw(e, {s.chest});
  ASSERT_EQ(e.received.size(), 1u);
  const VERTEX* world = s.chest->WorldSpaceVerts();
  ASSERT_EQ(e.received[0].verts.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(Near(e.received[0].verts[i], world[i])) << i;
  EXPECT_EQ(e.received[0].figureName, s.figure->GetInternalName());
}

TEST_F(HandOver, ClothPropInBoxModeHandsOverABoxAroundItsGeometry) {
  DEActor3D* cloth = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  cloth->SetInternalName("cloth", false, false);
  s.scene.AddActorToEnd(cloth, false, false);
  cloth->SetGeom(GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr), nullptr, true, nullptr);
  cloth->InitDList();
  if (!cloth->TrackingGeom() || cloth->TrackingGeom()->numbVerts != 8) GTEST_SKIP() << "no box tracking mesh";
  DEParm* dyn = static_cast<DEParm*>(DEScene::CreateObject(47, &s.scene, nullptr));
  dyn->IParm("clothDynamics", 1, 91, cloth, 1);
  cloth->AddParm(dyn, true);
  cloth->ApplyParms();
  gBoxesAlways = true;
  RecordingEnumerator e(0);
  Draw(e, {cloth});
  gBoxesAlways = false;
  ASSERT_EQ(e.received.size(), 1u);
  ASSERT_EQ(e.received[0].verts.size(), 8u);
  // The corners of the box around the 1 x 3 figure mesh, first (0, 0, 0)
  // with the far z.
  EXPECT_TRUE(Near(e.received[0].verts[0], VERTEX{0, 0, 0}));
  EXPECT_TRUE(Near(e.received[0].verts[2], VERTEX{1, 3, 0}));
}

}  // namespace

