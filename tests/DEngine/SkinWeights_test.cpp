// Skin weights of a figure's single skin: the table and its bones, vertex
// ownership, the weights drawn from the rig and the other rules, the
// corrections, transfer, rigid bodies, import and the debug dumps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BFile.h"
#include "BMap.h"
#include "ChannelScene.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInkyChain.h"
#include "BoneFigureSupport.h"
#include "DESkinWeights.h"
#include "DEngineTestSupport.h"
#include "GEOM.h"
#include "SkinWeights.h"
#include "TempFolder.h"
#include "TestFiles.h"

#include <memory>
#include <unistd.h>

namespace {

using bonetest::BoneFigure;
using Ostrand::SkinWeights;
typedef SkinWeights::VertexWeights List;

// hip (root) - chest - head, one quad each, stacked along y.
struct Trio : BoneFigure {
  Trio() : BoneFigure("figure_hcb.obj") {
    hip = Part("hip", nullptr, {0.5f, 0, 0}, {0.5f, 1, 0});
    chest = Part("chest", hip, {0.5f, 1, 0}, {0.5f, 2, 0});
    head = Part("head", chest, {0.5f, 2, 0}, {0.5f, 3, 0});
  }
  long Uni(DEActor3D* a, long local) { return a->UnimeshVertOffset() + local; }
  DEActor3D* hip;
  DEActor3D* chest;
  DEActor3D* head;
};

void ExpectList(const List& got, const List& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << what << " entry " << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-5) << what << " entry " << i;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}


// The three-part figure fixture read from its scene file, its weights written
// with the figure block and read back into a fresh scene.
class BendFigureFile {
 public:
  BendFigureFile() {
    testsupport::WriteBytes(folder.Path() + "/figure_hcb.obj", testsupport::ReadBytes(bonetest::Fixture("figure_hcb.obj")));
    text = testsupport::ReadBytes(bonetest::Fixture("figure_hcb.dv3"));
  }
  ~BendFigureFile() {
    scene.reset();
    gIOFlags = 0;
    gGeomHandler = saved;
  }
  bool Read() { return ReadText(text); }
  DEFigure* Figure() { return scene ? scene->CurrentFigure() : nullptr; }
  bool WriteAndReadBack() {
    BSFile f;
    f.Open("w", 0);
    if (Figure()->WriteFigureBlocks(&f) != 0) return false;
    const std::string written = MemoryFileText(f);
    const size_t from = written.find("\n\tboneIndexMap");
    const size_t weights = written.find("\n\tskinWeights");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(weights, std::string::npos);
    if (from == std::string::npos || weights == std::string::npos) return false;
    // Both blocks end with a line "\t\t}".
    const size_t end = written.find("\t\t}\n", written.find("\t\t\t}\n", weights)) + 4;
    std::string again = text;
    again.insert(again.rfind("\t}\n}"), written.substr(from, end - from) + "\n");
    return ReadText(again);
  }

 private:
  bool ReadText(const std::string& t) {
    scene.reset();
    gIOFlags = 0;
    gIOFlags2 = 0;
    scene.reset(new DEScene(nullptr, DEScene::NewMovie, nullptr));
    const std::string path = folder.Path() + "/scene.dv3";
    testsupport::WriteBytes(path, t);
    return scene->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1) == 0;
  }
  testsupport::TempFolder folder;
  DEGeomHandler handler;
  DEGeomHandler* saved = SwapHandler(&handler);
  std::unique_ptr<DEScene> scene;
  std::string text;
  static DEGeomHandler* SwapHandler(DEGeomHandler* h) {
    DEGeomHandler* old = gGeomHandler;
    gGeomHandler = h;
    return old;
  }
};

// ---------------------------------------------------------------------------
// table, bones and ownership

TEST(SkinWeightsTable, EmptyBoneListAndNames) {
  Trio f;
  SkinWeights w(f.figure);
  EXPECT_EQ(w.FindBoneIndex(f.hip), -1);
  EXPECT_EQ(w.GetBoneActor(0), nullptr);
  EXPECT_TRUE(w.JointNames().empty());
  w.GenerateFigureBones();
  ASSERT_EQ(w.Bones().size(), 3u);
  f.figure->SetInternalName("Fig");
  EXPECT_EQ(w.JointNames()[1], "Figchest");
  // A bone outside any figure gives only its own name.
  DEActor3D* loose = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &f.scene, nullptr));
  loose->SetInternalName("box", false, false);
  w.AddBoneActor(loose);
  EXPECT_EQ(w.JointNames().back(), "box");
  delete loose;
  EXPECT_EQ(SkinWeights::SkinVertIndexFromActorVert(nullptr, 7), 0);
}

TEST(SkinWeightsTable, OwnerOfUnimeshVertices) {
  Trio f;
  SkinWeights none(f.figure);
  EXPECT_EQ(none.QueryActorFromVertId(0), nullptr) << "no unimesh actors";
  f.BuildSkin();
  SkinWeights w(f.figure);
  const long c = f.chest->UnimeshVertOffset();
  ASSERT_GT(c, 0);
  EXPECT_EQ(w.QueryActorFromVertId(c), f.chest) << "the first vertex of a part";
  EXPECT_EQ(w.QueryActorFromVertId(c - 1), f.hip) << "the vertex before it";
  EXPECT_EQ(w.QueryActorFromVertId(100000), f.head) << "beyond the last offset";
  EXPECT_EQ(SkinWeights::SkinVertIndexFromActorVert(f.chest, 2), c + 2);
  // Copies drop the cache and still answer.
  SkinWeights copy(w);
  EXPECT_EQ(copy.QueryActorFromVertId(c), f.chest);
}

TEST(SkinWeightsTable, RemoveActorRenumbersAndRenormalises) {
  BoneFigure f;
  DEActor3D* b[5];
  for (int i = 0; i < 5; ++i) b[i] = f.Part(("p" + std::to_string(i)).c_str(), i ? b[i - 1] : nullptr, {}, {});
  SkinWeights w(f.figure);
  w.GenerateFigureBones();
  w.Weights() = {{{4, 0.3f}, {1, 0.7f}}, {{2, 0.5f}, {1, 0.25f}, {3, 0.25f}}, {{2, 1.0f}}};
  w.RemoveActor(f.scene.GetActorByInternalName("nobody"));
  EXPECT_EQ(w.Bones().size(), 5u) << "an actor that is no bone changes nothing";
  w.RemoveActor(b[2]);
  ExpectList(w.Weights()[0], {{3, 0.3f}, {1, 0.7f}}, "untouched weights, renumbered");
  ExpectList(w.Weights()[1], {{1, 0.5f}, {2, 0.5f}}, "renormalised");
  EXPECT_TRUE(w.Weights()[2].empty()) << "only the removed bone";
  ASSERT_EQ(w.Bones().size(), 4u);
  EXPECT_EQ(w.Bones()[2], b[3]);
}

TEST(SkinWeightsTable, PruneKeepsNegativeAndOrder) {
  SkinWeights w(nullptr);
  w.Weights() = {{{0, 0.0f}, {1, 1.0f}, {2, -0.0f}, {3, -0.5f}}};
  w.PruneZeroWeights();
  ExpectList(w.Weights()[0], {{1, 1.0f}, {3, -0.5f}}, "pruned");
  EXPECT_EQ(w.TotalNumWeights(), 2);
}

TEST(SkinWeightsTable, BonesLeaveOutControlAndDeformerProps) {
  Trio f;
  DEActor3D* marker = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kControlProp, &f.scene, nullptr));
  f.figure->AppendActor(marker);
  SkinWeights w(f.figure);
  w.GenerateFigureBones();
  EXPECT_EQ(w.FindBoneIndex(marker), -1);
  EXPECT_EQ(w.Bones().size(), 3u);
  // The rigid-body rule takes every actor but control props.
  f.BuildSkin();
  w.WeightsForRigidBody();
  ASSERT_EQ(static_cast<long>(w.Weights().size()), f.figure->UnimeshGeom()->numbVerts);
  ExpectList(w.Weights()[static_cast<size_t>(f.Uni(f.chest, 1))], {{1, 1.0f}}, "rigid");
}

TEST(SkinWeightsTable, WeightingParentFollowsActiveChainsNonInkyParent) {
  Trio f;
  SkinWeights w(f.figure);
  w.GenerateFigureBones();
  EXPECT_EQ(w.GetBoneActorParentIndex(f.head), 1);
  EXPECT_EQ(w.GetBoneActorParentIndex(f.hip), -1);
  // In an active chain the non-IK parent decides, without walking further.
  DEActor3D* outside = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &f.scene, nullptr));
  DEInkyChain chain;
  chain.SetOnOff(true);
  chain.NewLink();
  f.head->SetIKChain(&chain);
  f.head->SetIKGoal(true);
  f.head->SetNonInkyParent(outside);
  EXPECT_EQ(w.GetBoneActorParentIndex(f.head), -1);
  f.head->SetNonInkyParent(f.hip);
  EXPECT_EQ(w.GetBoneActorParentIndex(f.head), 0);
  f.head->SetIKChain(nullptr);
  f.head->SetNonInkyParent(nullptr);
  delete outside;
}

// ---------------------------------------------------------------------------
// weights from the rig

TEST(SkinWeightsRig, WorkedValues) {
  const struct {
    const char* what;
    bool bends;
    std::vector<float> own;     // chest's own joint weights (empty: none)
    std::vector<float> sideA;   // chest's flipped joint naming head
    std::vector<float> sideB;   // a second flipped joint naming a prop bone
    List want;                  // at chest's local vertex 0
  } cases[] = {
      {"not bending", false, {0.3f, 0.3f, 0.3f, 0.3f}, {}, {}, {{1, 1.0f}}},
      {"own joint only", true, {0.3f, 0.3f, 0.3f, 0.3f}, {}, {}, {{1, 0.3f}, {0, 0.7f}}},
      {"own and side", true, {0.9f, 0.9f, 0.9f, 0.9f}, {0.4f, 0.4f, 0.4f, 0.4f}, {}, {{1, 0.5f}, {2, 0.4f}, {0, 0.1f}}},
      {"clamped own", true, {1, 1, 1, 1}, {0.8f, 0.8f, 0.8f, 0.8f}, {0.6f, 0.6f, 0.6f, 0.6f},
       {{2, 0.8f / 1.4f}, {3, 0.6f / 1.4f}}},
      {"own 0 is pruned", true, {0, 0, 0, 0}, {}, {}, {{0, 1.0f}}},
      {"short array counts 0", true, {}, {0.25f}, {}, {{1, 0.75f}, {2, 0.25f}}},
  };
  for (const auto& c : cases) {
    Trio f;
    DEActor3D* prop = f.Part("extra", f.head, {}, {});
    if (!c.bends) f.chest->SetFlag(DEActor3D::kFlagBends, false);
    if (!c.own.empty()) f.Joint(f.chest, 30, false, nullptr, c.own);
    // Side joints are kept from the last channel to the first.
    if (!c.sideB.empty()) f.Joint(f.chest, 31, true, prop, c.sideB);
    if (!c.sideA.empty()) f.Joint(f.chest, 32, true, f.head, c.sideA);
    f.BuildSkin();
    SkinWeights w(f.figure);
    w.ComputeVertexWeights();
    ASSERT_EQ(w.Bones().size(), 4u) << c.what;
    List want = c.want;
    if (std::string(c.what) == "short array counts 0") {
      // Vertex 0 reads 0.25 from the one-entry side array; vertex 1 reads 0.
      ExpectList(w.Weights()[static_cast<size_t>(f.Uni(f.chest, 0))], want, c.what);
      ExpectList(w.Weights()[static_cast<size_t>(f.Uni(f.chest, 1))], {{1, 1.0f}}, c.what);
      continue;
    }
    ExpectList(w.Weights()[static_cast<size_t>(f.Uni(f.chest, 0))], want, c.what);
    // Parts without joints keep all their weight.
    ExpectList(w.Weights()[static_cast<size_t>(f.Uni(f.hip, 0))], {{0, 1.0f}}, c.what);
  }
}

TEST(SkinWeightsRig, TwoFlippedJointsNamingOneActorCountOnce) {
  Trio f;
  DEActor3D* extra = f.Part("extra", f.hip, {}, {});
  f.Joint(f.head, 30, false, nullptr, {0.5f, 0.5f, 0.5f, 0.5f});
  f.Joint(f.head, 31, true, extra, {0.1f, 0.1f, 0.1f, 0.1f});
  f.Joint(f.head, 32, true, extra, {0.2f, 0.2f, 0.2f, 0.2f});
  f.BuildSkin();
  SkinWeights w(f.figure);
  w.ComputeVertexWeights();
  // Only the later joint counts: own = 0.5 - 0.2, side 0.2, chest the rest.
  ExpectList(w.Weights()[static_cast<size_t>(f.Uni(f.head, 0))], {{2, 0.3f}, {3, 0.2f}, {1, 0.5f}}, "head");
}

TEST(SkinWeightsRig, FlippedJointNamingAnAncestorIsNoSideJoint) {
  // chest's flipped joint names hip, an ancestor: it is no side joint and
  // does not count at all.
  Trio f;
  f.Joint(f.chest, 30, false, nullptr, {0.9f, 0.9f, 0.9f, 0.9f});
  f.Joint(f.chest, 31, true, f.hip, {0.4f, 0.4f, 0.4f, 0.4f});
  f.BuildSkin();
  SkinWeights w(f.figure);
  w.ComputeVertexWeights();
  ExpectList(w.Weights()[static_cast<size_t>(f.Uni(f.chest, 0))], {{1, 0.9f}, {0, 0.1f}}, "ancestor");
}

TEST(SkinWeightsRig, FixtureFigureWeightsSurviveWriteAndRead) {
  BendFigureFile file;
  ASSERT_TRUE(file.Read());
  DEFigure* figure = file.Figure();
  ASSERT_NE(figure, nullptr);
  figure->SetSkinTypeValue(kSkinLinearBlend);
  figure->CreateUnimeshStructuresIfNeeded(true);
  Ostrand::SkinWeights* skin = figure->SimpleSkinWeights();
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(static_cast<long>(skin->Weights().size()), figure->UnimeshGeom()->numbVerts);
  // The fixture's joints give their parts' vertices joint weight 0, so the
  // rig hands chest's and head's vertices wholly to their parents.
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  ASSERT_TRUE(chest && hip);
  ExpectList(skin->Weights()[static_cast<size_t>(chest->UnimeshVertOffset())],
             {{static_cast<int>(skin->FindBoneIndex(hip)), 1.0f}}, "chest vertex");
  const std::vector<List> before = skin->Weights();
  std::vector<std::string> bonesBefore;
  for (DEActor3D* b : skin->Bones()) bonesBefore.push_back(b->GetInternalName());

  ASSERT_TRUE(file.WriteAndReadBack());
  DEFigure* again = file.Figure();
  ASSERT_NE(again, nullptr);
  Ostrand::SkinWeights* read = again->SimpleSkinWeights();
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->Weights().size(), before.size());
  for (size_t v = 0; v < before.size(); ++v) {
    ASSERT_EQ(read->Weights()[v].size(), before[v].size()) << v;
    for (size_t e = 0; e < before[v].size(); ++e) {
      EXPECT_EQ(read->GetBoneActor(read->Weights()[v][e].first)->GetInternalName(),
                bonesBefore[static_cast<size_t>(before[v][e].first)])
          << v;
      EXPECT_NEAR(read->Weights()[v][e].second, before[v][e].second, 1e-5) << v;
    }
  }
}

// ---------------------------------------------------------------------------
// corrections

struct Limbs : BoneFigure {
  Limbs() : BoneFigure("figure_limbs.obj") {
    hip = Part("hip", nullptr, {0, 100, 0}, {0, 110, 0});
    lb = Part("lButtock", hip, {0, 100, 0}, {0, 90, 0});
    lt = Part("lThigh", hip, {0, 90, 0}, {0, 50, 0});
    rb = Part("rButtock", hip, {-2, 100, 0}, {-2, 90, 0});
    rt = Part("rThigh", hip, {-2, 90, 0}, {-2, 50, 0});
    shldr = Part("rShldr", hip, {10, 120, 0}, {14, 120, 0});
    fore = Part("rForeArm", shldr, {14, 120, 0}, {18, 120, 0});
    BuildSkin();
    w = std::make_unique<SkinWeights>(figure);
    w->GenerateFigureBones();
    w->Weights().assign(static_cast<size_t>(figure->UnimeshGeom()->numbVerts), List());
  }
  List& At(DEActor3D* a, long local) { return w->Weights()[static_cast<size_t>(a->UnimeshVertOffset() + local)]; }
  long B(DEActor3D* a) { return w->FindBoneIndex(a); }
  DEActor3D *hip, *lb, *lt, *rb, *rt, *shldr, *fore;
  std::unique_ptr<SkinWeights> w;
};

TEST(SkinWeightsCorrections, HipRule) {
  Limbs f;
  for (DEActor3D* a : {f.lb, f.lt, f.rb, f.rt}) a->IncludeInSelection(true);
  // lButtock's vertices lie at y 95, 90, 101 and 100.
  for (long j = 0; j < 4; ++j) f.At(f.lb, j) = {{static_cast<int>(f.B(f.lb)), 0.6f}, {static_cast<int>(f.B(f.lt)), 0.4f}};
  f.At(f.rb, 0) = {{static_cast<int>(f.B(f.rb)), 0.6f}, {static_cast<int>(f.B(f.rt)), 0.4f}};
  f.rt->IncludeInSelection(false);
  f.w->DravoSpecialRedistribution();
  const int b = static_cast<int>(f.B(f.lb)), t = static_cast<int>(f.B(f.lt));
  // Parent compensation runs afterwards only for parts whose parent is not
  // the root: these all hang from the root.
  ExpectList(f.At(f.lb, 0), {{b, 0.3f}, {t, 0.7f}}, "y 95");
  ExpectList(f.At(f.lb, 1), {{b, 0.0f}, {t, 1.0f}}, "y 90");
  ExpectList(f.At(f.lb, 2), {{b, 0.6f}, {t, 0.4f}}, "y 101");
  ExpectList(f.At(f.rb, 0), {{static_cast<int>(f.B(f.rb)), 0.6f}, {static_cast<int>(f.B(f.rt)), 0.4f}},
             "a side not in the selection");
}

// Parts read from a scene carry their figure's number: the corrections find
// lButtock:1, or lButtock:2 in a second figure, by their standard names, and
// only among their own figure's parts (a second figure with the same names,
// all selected, lends none of its parts).
TEST(SkinWeightsCorrections, PartsCarryingTheirFiguresNumber) {
  for (const char* number : {":1", ":2"}) {
    SCOPED_TRACE(number);
    Limbs f;
    f.scene.NewFigure();
    DEFigure* other = f.scene.CurrentFigure();
    ASSERT_NE(other, f.figure);
    for (const auto& named : f.parts) {
      named.second->SetInternalName((named.first + number).c_str(), false, false);
      auto* twin = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &f.scene, nullptr));
      twin->SetInternalName((named.first + (std::string(number) == ":1" ? ":2" : ":1")).c_str(), false, false);
      twin->IncludeInSelection(true);
      other->AppendActor(twin);
    }
    for (DEActor3D* a : {f.lb, f.lt, f.rb, f.rt}) a->IncludeInSelection(true);
    const int b = static_cast<int>(f.B(f.lb)), t = static_cast<int>(f.B(f.lt));
    const int s = static_cast<int>(f.B(f.shldr)), o = static_cast<int>(f.B(f.fore));
    for (long j = 0; j < 4; ++j) f.At(f.lb, j) = {{b, 0.6f}, {t, 0.4f}};
    for (long j = 0; j < 4; ++j) f.At(f.shldr, j) = {{s, 0.8f}, {o, 0.2f}};
    f.w->DravoSpecialRedistribution();
    ExpectList(f.At(f.lb, 0), {{b, 0.3f}, {t, 0.7f}}, "hip rule, y 95");
    ExpectList(f.At(f.lb, 1), {{b, 0.0f}, {t, 1.0f}}, "hip rule, y 90");
    ExpectList(f.At(f.lb, 2), {{b, 0.6f}, {t, 0.4f}}, "hip rule, y 101");
    f.w->DravoCompensateElbow();
    ExpectList(f.At(f.shldr, 0), {{s, 0.4f}, {o, 0.6f}}, "elbow rule, x 10");
    ExpectList(f.At(f.shldr, 1), {{s, 0.8f}, {o, 0.2f}}, "elbow rule, x 14");
  }
}

TEST(SkinWeightsCorrections, ParentCompensation) {
  Limbs f;
  const int own = static_cast<int>(f.B(f.fore)), parent = static_cast<int>(f.B(f.shldr));
  // The forearm runs from x 14 to 18; its vertices lie at x 14 and 18.
  for (long j = 0; j < 4; ++j) f.At(f.fore, j) = {{own, 1.0f}};
  f.fore->SetOrigin(14.8f, 120, 0);  // vertices at x 14 lie on the parent side
  f.w->DravoCompensateParent(f.fore);
  ExpectList(f.At(f.fore, 0), {{own, 1.0f / 1.7f}, {parent, 0.7f / 1.7f}}, "parent side");
  ExpectList(f.At(f.fore, 1), {{own, 1.0f}}, "far end");
  // At 20 % of the bone h = 1/3.
  Limbs g;
  for (long j = 0; j < 4; ++j) g.At(g.fore, j) = {{own, 1.0f}};
  g.fore->SetOrigin(13.0f, 120, 0);
  g.fore->SetEndPoint(18.0f, 120, 0);  // x 14 lies at 20 % of the length 5
  g.w->DravoCompensateParent(g.fore);
  const float l = 0.7f / 3.0f, m = 1.0f + l;
  ExpectList(g.At(g.fore, 0), {{own, 1.0f / m}, {parent, l / m}}, "20 percent");
  // A flipped joint naming the parent stops it.
  Limbs h;
  for (long j = 0; j < 4; ++j) h.At(h.fore, j) = {{own, 1.0f}};
  h.fore->SetOrigin(14.8f, 120, 0);
  h.Joint(h.fore, 30, true, h.shldr, {});
  h.w->DravoCompensateParent(h.fore);
  ExpectList(h.At(h.fore, 0), {{own, 1.0f}}, "flipped joint on the parent");
  // A bone of no length has no direction to measure along: its vertices keep
  // their weights, finite, on both sides of its origin.
  Limbs z;
  for (long j = 0; j < 4; ++j) z.At(z.fore, j) = {{own, 1.0f}};
  z.fore->SetOrigin(16.0f, 120, 0);
  z.fore->SetEndPoint(16.0f, 120, 0);
  z.w->DravoCompensateParent(z.fore);
  for (long j = 0; j < 4; ++j) ExpectList(z.At(z.fore, j), {{own, 1.0f}}, "no length, vertex " + std::to_string(j));
}

TEST(SkinWeightsCorrections, ElbowRule) {
  Limbs f;
  const int s = static_cast<int>(f.B(f.shldr)), o = static_cast<int>(f.B(f.fore));
  for (long j = 0; j < 4; ++j) f.At(f.shldr, j) = {{s, 0.8f}, {o, 0.2f}};
  f.w->DravoCompensateElbow();
  ExpectList(f.At(f.shldr, 0), {{s, 0.4f}, {o, 0.6f}}, "x 10: half moves");
  ExpectList(f.At(f.shldr, 1), {{s, 0.8f}, {o, 0.2f}}, "x 14: nothing moves");
  // With the elbow at the smallest x nothing is divided by zero.
  Limbs g;
  for (long j = 0; j < 4; ++j) g.At(g.shldr, j) = {{s, 0.8f}, {o, 0.2f}};
  g.fore->SetOrigin(10, 120, 0);
  g.w->DravoCompensateElbow();
  ExpectList(g.At(g.shldr, 0), {{s, 0.8f}, {o, 0.2f}}, "e = x_min");
}

// A body part left out of the single skin (switched off when the skin was
// made again) keeps the vertex offset of the skin it was last part of; that
// offset now lies on another part's vertices, which the corrections must not
// rework in its name.
TEST(SkinWeightsCorrections, PartsLeftOutOfTheSkinTouchNoOtherPartsVertices) {
  const struct {
    const char* what;
    const char* leftOut;    // switched off before the skin is made again
    const char* landsOn;    // the part whose vertices now sit at its offset
    const char* shareWith;  // the other bone of those vertices' lists
  } cases[] = {
      {"elbow rule, shoulder left out", "rShldr", "rForeArm", "rForeArm"},
      {"hip rule, buttock left out", "lButtock", "lThigh", "lThigh"},
      {"parent compensation of the left-out shoulder", "rShldr", "rForeArm", "rForeArm"},
  };
  for (const auto& c : cases) {
    Limbs f;
    for (DEActor3D* a : {f.lb, f.lt, f.rb, f.rt}) a->IncludeInSelection(true);
    DEActor3D* out = f[c.leftOut];
    DEActor3D* on = f[c.landsOn];
    const long stale = on->UnimeshVertOffset() - out->Geom()->numbVerts;
    out->SetOnOff(false, false, false);
    f.figure->DeleteSimpleSkin();
    f.figure->FreeUniMeshData();
    f.figure->CreateUnimeshStructuresIfNeeded(false);
    ASSERT_NE(f.figure->UnimeshGeom(), nullptr) << c.what;
    ASSERT_EQ(out->UnimeshVertOffset(), on->UnimeshVertOffset()) << c.what << ": the left-out part's offset is stale";
    ASSERT_EQ(on->UnimeshVertOffset(), stale) << c.what;
    f.w->FreeUnimeshVertOffsets();
    f.w->Weights().assign(static_cast<size_t>(f.figure->UnimeshGeom()->numbVerts), List());
    const int a = static_cast<int>(f.B(out)), b = static_cast<int>(f.B(f[c.shareWith]));
    for (long j = 0; j < on->Geom()->numbVerts; ++j) f.At(on, j) = {{a, 0.6f}, {b, 0.4f}};
    const std::vector<List> before = f.w->Weights();
    const std::string what = c.what;
    if (what.rfind("elbow", 0) == 0) {
      // The elbow past the forearm's first vertices (x 14), so they would move.
      f.fore->SetOrigin(16, 120, 0);
      f.w->DravoCompensateElbow();
    } else if (what.rfind("hip", 0) == 0) {
      f.w->DravoSpecialRedistribution();
    } else {
      // The shoulder's joint beyond the forearm (x 14 to 18): every vertex
      // there lies on the parent side.
      f.shldr->SetOrigin(20, 120, 0);
      f.shldr->SetEndPoint(24, 120, 0);
      f.w->DravoCompensateParent(out);
    }
    for (long j = 0; j < on->Geom()->numbVerts; ++j)
      ExpectList(f.At(on, j), before[static_cast<size_t>(on->UnimeshVertOffset() + j)],
                 std::string(c.what) + ", " + c.landsOn + " vertex " + std::to_string(j));
  }
}

TEST(SkinWeightsCorrections, ChangeVertWeightByBone) {
  const struct {
    const char* what;
    List start;
    float weight;
    int target;
    List want;
  } cases[] = {
      {"lower into target", {{3, 0.6f}, {5, 0.1f}, {1, 0.3f}}, 0.2f, 5, {{3, 0.2f}, {5, 0.5f}, {1, 0.3f}}},
      {"lower into absent target", {{3, 0.6f}, {1, 0.4f}}, 0.2f, 5, {{3, 0.2f}, {1, 0.4f}, {5, 0.4f}}},
      {"raise", {{3, 0.2f}, {1, 0.5f}, {2, 0.3f}}, 0.6f, -1, {{3, 0.6f}, {1, 0.25f}, {2, 0.15f}}},
      {"above 1 acts as 1", {{3, 0.2f}, {1, 0.8f}}, 1.5f, -1, {{3, 1.0f}, {1, 0.0f}}},
      {"raise without entry appends", {{1, 0.5f}, {2, 0.5f}}, 0.2f, -1, {{1, 0.4f}, {2, 0.4f}, {3, 0.2f}}},
      {"lower into the weighting parent", {{3, 0.6f}, {1, 0.4f}}, 0.1f, -1, {{3, 0.1f}, {1, 0.4f}, {2, 0.5f}}},
  };
  for (const auto& c : cases) {
    BoneFigure f;
    DEActor3D* p[6];
    for (int i = 0; i < 6; ++i) p[i] = f.Part(("b" + std::to_string(i)).c_str(), i ? p[i == 3 ? 2 : 0] : nullptr, {}, {});
    SkinWeights w(f.figure);
    w.GenerateFigureBones();
    w.Weights() = {c.start, {}};
    w.ChangeVertWeightByBone(0, 3, c.weight, c.target);
    ExpectList(w.Weights()[0], c.want, c.what);
    w.ChangeVertWeightByBone(1, 3, 0.5f, -1);
    EXPECT_TRUE(w.Weights()[1].empty()) << c.what;
  }
}

// An edit naming a bone, or a target, that the figure does not have leaves
// the vertex as it was: it neither gains an entry that no bone bends nor
// hands weight to nothing (either would pull the vertex towards the origin).
// So does a weight that is no number: it would make every entry one.
TEST(SkinWeightsCorrections, ChangeVertWeightByBoneNamingNoBone) {
  const struct {
    const char* what;
    int bone;
    float weight;
    int target;
  } cases[] = {
      {"raise a bone past the list", 6, 0.5f, -1}, {"raise a negative bone", -3, 0.5f, -1},
      {"lower into a target past the list", 3, 0.2f, 6}, {"lower into a negative target", 3, 0.2f, -2},
      {"a weight of no number", 3, std::nanf(""), -1}, {"a weight of no number into a target", 3, std::nanf(""), 1},
      {"minus infinity", 3, -INFINITY, -1}, {"minus infinity into a target", 3, -INFINITY, 1},
  };
  for (const auto& c : cases) {
    BoneFigure f;
    DEActor3D* p[6];
    for (int i = 0; i < 6; ++i) p[i] = f.Part(("b" + std::to_string(i)).c_str(), i ? p[i == 3 ? 2 : 0] : nullptr, {}, {});
    SkinWeights w(f.figure);
    w.GenerateFigureBones();
    ASSERT_EQ(w.Bones().size(), 6u);
    const List start = {{3, 0.6f}, {1, 0.4f}};
    w.Weights() = {start};
    w.ChangeVertWeightByBone(0, c.bone, c.weight, c.target);
    ExpectList(w.Weights()[0], start, c.what);
  }
}

// ---------------------------------------------------------------------------
// other rules

TEST(SkinWeightsRules, DistToSeg) {
  const struct {
    VERTEX p, s, e;
    float want;
  } cases[] = {
      {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, 1.0f},  {{2, 0, 0}, {0, 0, 0}, {1, 0, 0}, 1.0f},
      {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, 1.0f}, {{0.5f, 0, 2}, {0, 0, 0}, {1, 0, 0}, 2.0f},
      {{0, 3, 4}, {0, 0, 0}, {0, 0, 0}, 5.0f},  // a bone of no length: the distance to its origin
  };
  for (const auto& c : cases)
    EXPECT_NEAR(Ostrand::distToSeg(&c.p.x, &c.s.x, &c.e.x), c.want, 1e-3) << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST(SkinWeightsRules, Quib) {
  const struct {
    const char* what;
    std::vector<std::vector<float>> joints;  // non-flipped joints of chest
    bool parentIsRoot;
    List want;
  } cases[] = {
      {"0.8", {{0.8f}}, false, {{2, 0.8f}, {1, 0.2f}}},
      {"0.3", {{0.3f}}, false, {{2, 0.7f}, {1, 0.3f}}},
      {"0", {{0.0f}}, false, {{1, 1.0f}}},
      {"0 under the root", {{0.0f}}, true, {{1, 1.0f}}},
      {"0.7 and 0.6", {{0.7f}, {0.6f}}, false, {{2, 1.0f}, {1, 0.0f}}},
      {"1.5, 0.8, 0.9", {{1.5f}, {0.8f}, {0.9f}}, false, {{2, 1.0f}, {1, 0.0f}}},
  };
  for (const auto& c : cases) {
    Trio f;
    // An extra bone above the chest so its parent is not the root.
    DEActor3D* top = f.hip;
    DEActor3D* mid = f.Part("mid", top, {}, {});
    if (!c.parentIsRoot) f.chest->SetParentByActor(mid);
    int code = 30;
    for (const auto& j : c.joints) f.Joint(f.chest, code++, false, nullptr, std::vector<float>(4, j[0]));
    f.BuildSkin();
    SkinWeights w(f.figure);
    w.WeightsFromDravoQuib();
    // Bones: hip 0, chest 1, head 2, mid 3. The chest's sources are itself
    // and mid (or none under the root).
    List want;
    for (auto e : c.want) want.push_back({e.first == 2 ? 1 : (c.parentIsRoot ? 1 : 3), e.second});
    if (c.parentIsRoot) want = {{1, 1.0f}};
    ExpectList(w.Weights()[static_cast<size_t>(f.Uni(f.chest, 0))], want, c.what);
  }
}

// A flipped joint whose other actor is no bone (a control prop) counts towards
// the total but shares its weight with no source: a total of 1 or more from
// it alone leaves nothing to divide, and the vertex stays with its own bone
// instead of being left with all-zero weights (posed at the world origin).
TEST(SkinWeightsRules, QuibTotalFromNoBoneStaysWithTheOwnBone) {
  Trio f;
  DEActor3D* mid = f.Part("mid", f.hip, {}, {});
  f.chest->SetParentByActor(mid);
  DEActor3D* marker = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kControlProp, &f.scene, nullptr));
  f.figure->AppendActor(marker);
  f.Joint(f.chest, 30, true, marker, std::vector<float>(4, 1.2f));
  f.BuildSkin();
  SkinWeights w(f.figure);
  w.WeightsFromDravoQuib();
  // Bones: hip 0, chest 1, head 2, mid 3; the chest's sources are itself and mid.
  ExpectList(w.Weights()[static_cast<size_t>(f.Uni(f.chest, 0))], {{1, 1.0f}, {3, 0.0f}}, "chest vertex");
}

// A total that names no second bone (the root has no parent bone; a part
// right under the root has only itself as source) leaves the vertex on its
// own bone, fully: before, such vertices were left without weights or short
// of 1, and the skin there was pulled towards the world origin.
TEST(SkinWeightsRules, QuibWithoutASecondBoneStaysWithTheOwnBone) {
  const struct {
    const char* what;
    bool onRoot;  // the joint is the hip's (the root) rather than the chest's
    float weight;
  } cases[] = {
      {"root, no joint total", true, 0.0f},
      {"root, partial total", true, 0.3f},
      {"under the root, partial total", false, 0.4f},
      {"under the root, partial total above a half", false, 0.6f},
  };
  for (const auto& c : cases) {
    Trio f;
    f.Joint(c.onRoot ? f.hip : f.chest, 30, false, nullptr, std::vector<float>(4, c.weight));
    f.BuildSkin();
    SkinWeights w(f.figure);
    w.WeightsFromDravoQuib();
    // Bones: hip 0, chest 1, head 2.
    const long bone = c.onRoot ? 0 : 1;
    for (long k = 0; k < 4; ++k)
      ExpectList(w.Weights()[static_cast<size_t>(f.Uni(c.onRoot ? f.hip : f.chest, k))], {{static_cast<int32_t>(bone), 1.0f}},
                 std::string(c.what) + " vertex " + std::to_string(k));
  }
}

TEST(SkinWeightsRules, Distance) {
  Trio f;
  f.BuildSkin();
  SkinWeights w(f.figure);
  w.WeightsFromDistance();
  // chest's candidates: chest, hip, head; each vertex sums to 1.
  const List& l = w.Weights()[static_cast<size_t>(f.Uni(f.chest, 0))];
  ASSERT_EQ(l.size(), 3u);
  float sum = 0;
  for (const auto& e : l) sum += e.second;
  EXPECT_NEAR(sum, 1.0f, 1e-5);
  // A vertex on every candidate bone: all raw weights 0, the owner takes all.
  Trio g;
  for (DEActor3D* a : {g.hip, g.chest, g.head}) a->SetOrigin(0, 0, 0), a->SetEndPoint(0, 0, 0);
  GEOM* skin = nullptr;
  g.BuildSkin();
  skin = g.figure->UnimeshGeom();
  const long v = g.Uni(g.chest, 0);
  skin->verts[v] = VERTEX{0, 0, 0};
  SkinWeights h(g.figure);
  h.WeightsFromDistance();
  ExpectList(h.Weights()[static_cast<size_t>(v)], {{1, 1.0f}, {0, 0.0f}, {2, 0.0f}}, "all zero");
}

// ---------------------------------------------------------------------------
// transfer, import and dumps

TEST(SkinWeightsTransfer, ByPositionAndByActor) {
  Trio f;
  f.BuildSkin();
  SkinWeights source(f.figure);
  source.GenerateFigureBones();  // hip, chest, head
  GEOM* from = GEOM_Copy(f.hip->Geom(), 0);
  GEOM* to = GEOM_Copy(f.hip->Geom(), 0);
  // to's vertex 3 lies far from every vertex of from but nearest to from's 3.
  to->verts[3].y += 50;
  source.Weights().assign(4, List());
  for (int i = 0; i < 4; ++i) source.Weights()[static_cast<size_t>(i)] = {{0, 0.5f}, {2, 0.25f}, {1, 0.25f * i}};
  SkinWeights target(f.figure);
  target.Bones() = {f.head, f.chest};
  target.TransferFrom(&source, from, to);
  ASSERT_EQ(target.Weights().size(), 4u);
  // hip is dropped and the rest renormalised; indices name target's bones.
  ExpectList(target.Weights()[1], {{0, 0.25f / 0.5f}, {1, 0.25f / 0.5f}}, "coincident");
  ExpectList(target.Weights()[3], {{0, 0.25f / 1.0f}, {1, 0.75f / 1.0f}}, "nearest");
  ExpectList(target.Weights()[0], {{0, 1.0f}, {1, 0.0f}}, "vertex 0");
  // Same mesh: nothing changes.
  target.Weights() = {{{0, 1.0f}}};
  target.TransferFrom(&source, from, from);
  EXPECT_EQ(target.Weights().size(), 1u);
  GEOM_Free(from);
  GEOM_Free(to);
}

struct ExternalWeights : Ostrand::ISkinWeights {
  std::vector<std::string> names;
  std::vector<VertexWeights> table;
  std::vector<std::string> JointNames() const override { return names; }
  int64_t TotalNumWeights() const override { return 0; }
  std::vector<VertexWeights>& Weights() override { return table; }
};

struct ExternalSkin : Ostrand::ISkin {
  ExternalWeights weights;
  BindMatrixMap matrices;
  Ostrand::ISkinWeights* VertexWeights() override { return &weights; }
  const BindMatrixMap& BindMatrices() override { return matrices; }
};

TEST(SkinWeightsImport, WeightsByJointName) {
  Trio f;
  f.BuildSkin();
  f.figure->SetSimpleSkinGeom(f.figure->UnimeshGeom());
  ExternalWeights src;
  src.names = {"root", "ghost", "neck"};
  const size_t n = static_cast<size_t>(f.figure->UnimeshGeom()->numbVerts);
  src.table.assign(n, {{0, 0.5f}, {1, 0.2f}, {2, 0.3f}});
  BMapStringToPtr byName;
  byName["root"] = f.hip;
  byName["neck"] = f.head;
  SkinWeights w(f.figure);
  w.ImportVertexWeights(&src, false, &byName);
  ASSERT_EQ(w.Bones().size(), 1u) << "the root may not be a bone; ghost is unknown";
  EXPECT_EQ(w.Bones()[0], f.head);
  ExpectList(w.Weights()[0], {{0, 0.3f}}, "mapped by name");
  // Too few source lists: the missing vertices stay empty.
  SkinWeights x(f.figure);
  src.table.resize(2);
  x.ImportVertexWeights(&src, true, &byName);
  ASSERT_EQ(x.Weights().size(), n);
  EXPECT_TRUE(x.Weights()[2].empty());
  ExpectList(x.Weights()[1], {{0, 0.5f}, {1, 0.3f}}, "root allowed");
  f.figure->SetSimpleSkinGeom(nullptr);
}

TEST(SkinWeightsImport, BindMatricesAndEndPoints) {
  Trio f;
  ExternalSkin skin;
  skin.weights.names = {"neck"};
  std::vector<float> identity(16, 0.0f);
  identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
  skin.matrices[{Ostrand::ISkin::kBindingInverse, "neck"}] = identity;
  BMapStringToPtr byName;
  byName["neck"] = f.head;
  SkinWeights w(f.figure);
  w.ImportJointBindMatrixs(&skin, &byName);
  // Identity inverse bind: T = 0, end = 2T - O of the parent (chest).
  EXPECT_NEAR(f.head->EndPoint()[1], -1.0f, 1e-5);
  // The end-point pass then puts chest's end point at head's origin.
  EXPECT_NEAR(f.chest->EndPoint()[0], f.head->Origin()[0], 1e-5);
  EXPECT_NEAR(f.chest->EndPoint()[1], f.head->Origin()[1], 1e-5);

  float m[4][4];
  std::vector<float> cols(16);
  for (int i = 0; i < 16; ++i) cols[static_cast<size_t>(i)] = static_cast<float>(i);
  Ostrand::ColumnMatrixToRowMatrix(cols, m);
  EXPECT_EQ(m[3][0], 3.0f);
  EXPECT_EQ(m[0][3], 12.0f);
}

// Two figures whose parts share names: a joint name that the caller's map
// resolves to the other figure's part ("chest" found in the wrong figure)
// names no joint of this figure. The skin takes no bone of the other figure
// (which would make it follow that figure's pose), and the bind matrices move
// none of the other figure's parts; this figure's own joints still import.
TEST(SkinWeightsImport, JointsResolvedToAnotherFiguresPartsAreLeftOut) {
  Trio wren, tarn;
  wren.BuildSkin();
  wren.figure->SetSimpleSkinGeom(wren.figure->UnimeshGeom());
  const size_t n = static_cast<size_t>(wren.figure->UnimeshGeom()->numbVerts);
  ExternalSkin skin;
  skin.weights.names = {"chest", "head"};
  skin.weights.table.assign(n, {{0, 0.4f}, {1, 0.6f}});
  std::vector<float> moved(16, 0.0f);
  moved[0] = moved[5] = moved[10] = moved[15] = 1.0f;
  moved[3] = 5.0f;  // the inverse bind of a joint at x = -5
  for (const char* name : {"chest", "head"}) {
    skin.matrices[{Ostrand::ISkin::kBindingInverse, name}] = moved;
    skin.matrices[{Ostrand::ISkin::kBindingJoint, name}] = moved;
  }
  BMapStringToPtr byName;
  byName["chest"] = tarn.chest;
  byName["head"] = wren.head;
  const VERTEX tarnOrigin{tarn.chest->Origin()[0], tarn.chest->Origin()[1], tarn.chest->Origin()[2]};
  const VERTEX tarnEnd{tarn.chest->EndPoint()[0], tarn.chest->EndPoint()[1], tarn.chest->EndPoint()[2]};

  SkinWeights w(wren.figure);
  w.ImportVertexWeights(&skin.weights, true, &byName);
  EXPECT_EQ(w.Bones().size(), 1u) << "only Wren's own head is a bone";
  ASSERT_FALSE(w.Bones().empty());
  EXPECT_EQ(w.Bones()[0], wren.head);
  for (size_t v = 0; v < n; ++v) ExpectList(w.Weights()[v], {{0, 0.6f}}, "vertex " + std::to_string(v));

  w.ImportJointBindMatrixs(&skin, &byName);
  EXPECT_EQ(tarn.chest->Origin()[0], tarnOrigin.x) << "Tarn's chest is not moved";
  EXPECT_EQ(tarn.chest->Origin()[1], tarnOrigin.y);
  EXPECT_EQ(tarn.chest->EndPoint()[0], tarnEnd.x);
  EXPECT_EQ(tarn.chest->EndPoint()[1], tarnEnd.y);
  EXPECT_EQ(tarn.chest->OrientationAngles()[2], 0.0f);
  EXPECT_NE(wren.head->Origin()[0], 0.5f) << "Wren's head is placed by its bind matrix";
  wren.figure->SetSimpleSkinGeom(nullptr);
}

// Weights imported onto a skin that has its bones already list those bones
// twice. A part leaving the figure (as before it is deleted) is no bone of
// the skin afterwards, in neither place, nor of the weights put aside to come
// back: the skin would otherwise go on following a part that is gone. The
// weights it had move to the bones that stay.
TEST(SkinWeightsImport, PartLeavingTheFigureIsNoBoneWhereverItWasListed) {
  for (bool putAside : {false, true}) {
    SCOPED_TRACE(putAside ? "weights put aside" : "weights in use");
    Trio f;
    f.BuildSkin();
    f.figure->SetSimpleSkinGeom(f.figure->UnimeshGeom());
    auto* skin = new SkinWeights(f.figure);
    f.figure->SetSimpleSkinWeights(skin);
    skin->GenerateFigureBones();  // hip, chest, head
    ExternalWeights src;
    src.names = {"torso", "neck"};
    const size_t n = static_cast<size_t>(f.figure->UnimeshGeom()->numbVerts);
    src.table.assign(n, {{0, 0.25f}, {1, 0.75f}});
    BMapStringToPtr byName;
    byName["torso"] = f.chest;
    byName["neck"] = f.head;
    skin->ImportVertexWeights(&src, true, &byName);
    ASSERT_EQ(skin->Bones().size(), 5u);
    ASSERT_EQ(skin->Bones()[4], f.head);
    if (putAside) f.figure->TempSaveSkinWeights();
    f.figure->RemoveActor(f.head);
    if (putAside) {
      for (const auto& e : f.figure->SimpleSkinWeights()->Weights()[0])
        EXPECT_NE(f.figure->SimpleSkinWeights()->GetBoneActor(e.first), f.head) << "the working copy";
      f.figure->TempRestoreSkinWeights();
    }
    SkinWeights* w = f.figure->SimpleSkinWeights();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->FindBoneIndex(f.head), -1);
    const std::vector<DEActor3D*> bones = {f.hip, f.chest, f.chest};
    EXPECT_EQ(w->Bones(), bones);
    ASSERT_EQ(w->Weights().size(), n);
    for (size_t v = 0; v < n; ++v) ExpectList(w->Weights()[v], {{2, 1.0f}}, "vertex " + std::to_string(v));
    f.figure->SetSimpleSkinGeom(nullptr);
    delete f.head;
  }
}

// A bind matrix cut short, holding a value of no number, or (as an inverse
// bind) with no inverse places nothing: the joint keeps its place, its end
// point and its orientation, all finite, where it would otherwise be moved to
// the origin or turned by angles of no number. The skin's other joint, with
// a sound matrix, is still placed.
TEST(SkinWeightsImport, BindMatricesThatAreNoneLeaveTheirJointsAlone) {
  std::vector<float> moved(16, 0.0f);
  moved[0] = moved[5] = moved[10] = moved[15] = 1.0f;
  moved[3] = 5.0f;  // a joint at x = -5
  std::vector<float> withNaN = moved;
  withNaN[0] = std::nanf("");
  std::vector<float> withInf = moved;
  withInf[7] = INFINITY;
  const struct {
    const char* what;
    std::vector<float> matrix;
  } cases[] = {
      {"no numbers", {}},
      {"cut short", std::vector<float>(moved.begin(), moved.begin() + 12)},
      {"a value of no number", withNaN},
      {"an infinite value", withInf},
      {"no inverse", std::vector<float>(16, 0.0f)},
  };
  for (const auto& c : cases)
    for (Ostrand::ISkin::MatrixBinding binding : {Ostrand::ISkin::kBindingJoint, Ostrand::ISkin::kBindingInverse}) {
      if (std::string(c.what) == "no inverse" && binding != Ostrand::ISkin::kBindingInverse) continue;
      SCOPED_TRACE(std::string(c.what) + (binding == Ostrand::ISkin::kBindingJoint ? ", joint" : ", inverse"));
      Trio f;
      ExternalSkin skin;
      skin.weights.names = {"torso", "neck"};
      skin.matrices[{binding, "torso"}] = moved;
      skin.matrices[{binding, "neck"}] = c.matrix;
      BMapStringToPtr byName;
      byName["torso"] = f.chest;
      byName["neck"] = f.head;
      const std::vector<float> origin(f.head->Origin(), f.head->Origin() + 3);
      const std::vector<float> end(f.head->EndPoint(), f.head->EndPoint() + 3);
      const std::vector<float> angles(f.head->OrientationAngles(), f.head->OrientationAngles() + 3);
      SkinWeights w(f.figure);
      w.ImportJointBindMatrixs(&skin, &byName);
      EXPECT_EQ(std::vector<float>(f.head->Origin(), f.head->Origin() + 3), origin);
      EXPECT_EQ(std::vector<float>(f.head->EndPoint(), f.head->EndPoint() + 3), end);
      EXPECT_EQ(std::vector<float>(f.head->OrientationAngles(), f.head->OrientationAngles() + 3), angles);
      EXPECT_NEAR(f.chest->Origin()[0], -5.0f, 1e-5) << "the sound joint is placed";
    }
}

// A skin may import its own weights under its own joint names (to list its
// bones again): every vertex then holds its old entries followed by the same
// weights on the bones appended, read from the table as it was before.
TEST(SkinWeightsImport, OwnWeightsImportedIntoThemselves) {
  Trio f;
  f.BuildSkin();
  f.figure->SetSimpleSkinGeom(f.figure->UnimeshGeom());
  SkinWeights w(f.figure);
  w.GenerateFigureBones();  // hip, chest, head
  const size_t n = static_cast<size_t>(f.figure->UnimeshGeom()->numbVerts);
  w.Weights().assign(n, {{1, 0.25f}, {2, 0.5f}, {1, 0.125f}, {2, 0.125f}});
  for (auto& list : w.Weights()) list.shrink_to_fit();
  const std::vector<std::string> names = w.JointNames();
  BMapStringToPtr byName;
  byName[names[1].c_str()] = f.chest;
  byName[names[2].c_str()] = f.head;
  w.ImportVertexWeights(&w, true, &byName);
  const std::vector<DEActor3D*> bones = {f.hip, f.chest, f.head, f.chest, f.head};
  EXPECT_EQ(w.Bones(), bones);
  ASSERT_EQ(w.Weights().size(), n);
  for (size_t v = 0; v < n; ++v)
    ExpectList(w.Weights()[v], {{1, 0.25f}, {2, 0.5f}, {1, 0.125f}, {2, 0.125f}, {3, 0.25f}, {4, 0.5f}, {3, 0.125f}, {4, 0.125f}},
               "vertex " + std::to_string(v));
  f.figure->SetSimpleSkinGeom(nullptr);
}

TEST(SkinWeightsImport, EndPointsOnlyForOnlyChildren) {
  Trio f;
  DEActor3D* second = f.Part("second", f.hip, {9, 9, 9}, {9, 9, 9});
  (void)second;
  f.hip->SetEndPoint(7, 7, 7);
  SkinWeights w(f.figure);
  w.UpdateEndpoints(nullptr, nullptr);
  EXPECT_EQ(f.hip->EndPoint()[0], 7.0f) << "two children";
  EXPECT_EQ(f.chest->EndPoint()[1], f.head->Origin()[1]);
}

// A figure carried by a part of another figure (Tarn riding on Wren's head,
// its only child). Tarn's end-point passes set the end points of Tarn's own
// parts only: Wren's head keeps the end point its own figure gave it, both
// after the plain pass and after Tarn's root is placed by an inverse bind.
TEST(SkinWeightsImport, EndPointsStayWithinTheFigure) {
  Trio wren, tarn;
  tarn.hip->SetParentByActor(wren.head);
  ASSERT_EQ(wren.head->Children().GetCount(), 1);
  wren.head->SetEndPoint(0.5f, 3.0f, 0.0f);
  SkinWeights w(tarn.figure);
  w.UpdateEndpoints(nullptr, nullptr);
  EXPECT_EQ(wren.head->EndPoint()[0], 0.5f);
  EXPECT_EQ(wren.head->EndPoint()[1], 3.0f);
  EXPECT_EQ(wren.head->EndPoint()[2], 0.0f);
  EXPECT_EQ(tarn.chest->EndPoint()[1], tarn.head->Origin()[1]) << "Tarn's own parts still follow their children";

  ExternalSkin skin;
  skin.weights.names = {"hip"};
  std::vector<float> moved(16, 0.0f);
  moved[0] = moved[5] = moved[10] = moved[15] = 1.0f;
  moved[3] = -4.0f;  // the inverse bind of a joint at x = 4
  skin.matrices[{Ostrand::ISkin::kBindingInverse, "hip"}] = moved;
  BMapStringToPtr byName;
  byName["hip"] = tarn.hip;
  w.ImportJointBindMatrixs(&skin, &byName);
  EXPECT_EQ(wren.head->EndPoint()[0], 0.5f);
  EXPECT_EQ(wren.head->EndPoint()[1], 3.0f);
  EXPECT_EQ(wren.head->EndPoint()[2], 0.0f);
  EXPECT_NE(tarn.hip->Origin()[0], 0.5f) << "Tarn's hip is placed by its bind matrix";
}

TEST(SkinWeightsDump, WritesOnlyIntoItsFolderAndReplacesOldFiles) {
  testsupport::TempFolder folder;
  SkinWeights::DumpFolder() = folder.Path();
  Trio f;
  f.BuildSkin();
  SkinWeights w(f.figure);
  w.WeightsForRigidBody();
  const std::string path = folder.Path() + "/skinweights.txt";
  // A link left in the folder is replaced, not followed.
  const std::string victim = folder.Path() + "/victim.txt";
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  w.DumpActor(f.chest);
  EXPECT_EQ(ReadFile(victim), "keep");
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("\r\n=== actor chest #verts 4 offset 4\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tBone chest   w 1.000000\r\n"), std::string::npos) << text;
  w.DumpWeights();
  EXPECT_NE(ReadFile(path).find("=== figure"), std::string::npos);
  f.Joint(f.chest, 30, false, nullptr, {0.5f, 0.5f, 0.5f, 0.5f});
  Ostrand::DumpActorDravoWeights(f.chest);
  EXPECT_NE(ReadFile(folder.Path() + "/dravoweights.txt").find("parm joint\t0.500000\n"), std::string::npos) << ReadFile(folder.Path() + "/dravoweights.txt");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  SkinWeights::DumpFolder().clear();
}

}  // namespace
