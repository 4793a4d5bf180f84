// Two figures, Wren and Tarn, whose body parts carry the same names (hip,
// chest, lForeArm), each drawn as one linear-blend skin: posing one figure
// moves only its own skin; where a vertex follows one bone whole, the skin
// lands where the part bent on its own puts it, through full turns, scaling
// and a prop the second figure rides on.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESkinWeights.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "TestFiles.h"

namespace {

struct SkinPair : ::testing::Test {
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Load(fs->Fixture("skin_pair_two.dv3"))); }
  // Reads text (its mesh file named through "@FOLDER@") into the scene.
  void Load(const std::string& text) {
    const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
    ASSERT_TRUE(testsupport::WriteBytes(fs->folder.Path() + "/skin_pair.obj", testsupport::ReadBytes(data + "skin_pair.obj")));
    std::string named = text;
    for (size_t at; (at = named.find("@FOLDER@")) != std::string::npos;) named.replace(at, 8, fs->folder.Path());
    ASSERT_EQ(fs->Read(named), 0);
    for (const char* n : {"1", "2"}) {
      DEActor3D* hip = Part("hip", n);
      ASSERT_NE(hip, nullptr);
      ASSERT_NE(hip->Figure(), nullptr);
      ASSERT_EQ(hip->Figure()->SkinType(), kSkinLinearBlend);
    }
    ASSERT_NE(Part("hip", "1")->Figure(), Part("hip", "2")->Figure());
    cart = fs->scene.GetActorByExtactInternalName("cart");
    ASSERT_NE(cart, nullptr);
    ASSERT_EQ(Part("hip", "2")->Parent(), cart) << "Tarn rides on the cart";
  }
  DEActor3D* Part(const char* name, const char* figure) {
    return fs->scene.GetActorByExtactInternalName((std::string(name) + ":" + figure).c_str());
  }
  DEFigure* Figure(const char* n) { return Part("hip", n)->Figure(); }
  void Set(const char* part, const char* figure, const char* channel, float v) {
    DEParm* p = Part(part, figure)->FindParmByInternalName(channel);
    ASSERT_NE(p, nullptr) << part << ":" << figure << " " << channel;
    p->SetValue(v);
  }
  // Poses both figures part by part and bends their skins.
  void Pose() {
    if (cart) cart->ApplyParms();
    for (const char* n : {"1", "2"}) {
      DEFigure* f = Figure(n);
      f->RootActor()->ApplyParms();
      for (long i = 0; i < f->NumActors(); ++i) f->ActorAt(i)->ComputeWorldSpaceVerts(false);
    }
    for (const char* n : {"1", "2"}) Figure(n)->BendUnimeshLinear();
  }
  const VERTEX* Bent(const char* n) {
    EDGELIST* e = Figure(n)->SimpleSkinEdgeList();
    return e ? e->verts : nullptr;
  }
  // The skin vertices of a part, in the part's own order.
  std::vector<VERTEX> SkinOf(const char* part, const char* n) {
    DEActor3D* a = Part(part, n);
    std::vector<VERTEX> out;
    const VERTEX* b = Bent(n);
    if (!b || a->UnimeshVertOffset() < 0) return out;
    for (long i = 0; i < a->Geom()->numbVerts; ++i) out.push_back(b[a->UnimeshVertOffset() + i]);
    return out;
  }
  std::unique_ptr<FileScene> fs{new FileScene};
  DEActor3D* cart = nullptr;
};

::testing::AssertionResult Near(const VERTEX& a, const VERTEX& b, double eps = 1e-4) {
  if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                       << b.y << ", " << b.z << ")";
}

// Where the chest's joint weight is 1 (vertices 0 and 3) or 0 (vertex 1) the
// skin follows one bone whole and so agrees with the part bent on its own;
// the hip and the rigid forearm agree everywhere.
void ExpectSkinAgreesWithParts(SkinPair& t, const char* n) {
  SCOPED_TRACE(std::string("figure ") + n);
  const struct {
    const char* part;
    std::vector<int> verts;
  } parts[] = {{"hip", {0, 1, 2}}, {"chest", {0, 1, 3}}, {"lForeArm", {0, 1, 2}}};
  for (const auto& p : parts) {
    const VERTEX* world = t.Part(p.part, n)->WorldSpaceVerts();
    ASSERT_NE(world, nullptr);
    const std::vector<VERTEX> skin = t.SkinOf(p.part, n);
    ASSERT_EQ(skin.size(), 3u + (std::string(p.part) == "chest"));
    for (int v : p.verts) EXPECT_TRUE(Near(skin[v], world[v])) << p.part << " vertex " << v;
  }
}

TEST_F(SkinPair, EachFigureBendsOnlyItsOwnSkin) {
  Pose();
  const std::vector<VERTEX> tarnRest = SkinOf("chest", "2");
  ASSERT_EQ(tarnRest.size(), 4u);
  // The chest's joint weights at its vertices (0, 2, 0), (0, 0.5, 0),
  // (0, 1.5, -0.5) and (0, 1, 1) are 1, 0, 0.5 and 1: the skin gives the
  // whole vertex to the chest or to the hip at the border and shares the
  // middle one, in each figure to its own bones.
  for (const char* n : {"1", "2"}) {
    Ostrand::SkinWeights* w = Figure(n)->SimpleSkinWeights();
    ASSERT_NE(w, nullptr);
    const long chest = w->FindBoneIndex(Part("chest", n)), hip = w->FindBoneIndex(Part("hip", n));
    ASSERT_GE(chest, 0);
    ASSERT_GE(hip, 0);
    const long first = Part("chest", n)->UnimeshVertOffset();
    using List = Ostrand::ISkinWeights::VertexWeights;
    const List want[4] = {{{chest, 1.0f}}, {{hip, 1.0f}}, {{chest, 0.5f}, {hip, 0.5f}}, {{chest, 1.0f}}};
    for (int v = 0; v < 4; ++v) EXPECT_EQ(w->Weights()[static_cast<size_t>(first + v)], want[v]) << n << " vertex " << v;
  }
  Set("chest", "1", "xRotate", 30);
  Pose();
  const double c30 = std::cos(M_PI / 6);
  // The shared vertex lands half-way between where the chest and the hip
  // would put it: (0, 1.5, -0.5) turned 30 degrees about (0, 1, 0) is
  // (0, 1 + 0.5 c30 + 0.25, 0.25 - 0.5 c30), averaged with (0, 1.5, -0.5).
  EXPECT_TRUE(Near(SkinOf("chest", "1")[2], VERTEX{0, static_cast<float>((2.75 + 0.5 * c30) / 2),
                                                   static_cast<float>((-0.25 - 0.5 * c30) / 2)}));
  // Wren's chest top (0, 2, 0), weight 1, turns 30 degrees about (0, 1, 0);
  // its vertex (0, 0.5, 0), weight 0, stays with the hip.
  EXPECT_TRUE(Near(SkinOf("chest", "1")[0], VERTEX{0, static_cast<float>(1 + c30), 0.5f}));
  EXPECT_TRUE(Near(SkinOf("chest", "1")[1], VERTEX{0, 0.5f, 0}));
  // The forearm rides on the chest: its vertex (1, 2.5, 0) turns with it.
  EXPECT_TRUE(Near(SkinOf("lForeArm", "1")[2], VERTEX{1, static_cast<float>(1 + 1.5 * c30), 0.75f}));
  ExpectSkinAgreesWithParts(*this, "1");
  const std::vector<VERTEX> tarn = SkinOf("chest", "2");
  for (int v = 0; v < 4; ++v) EXPECT_TRUE(Near(tarn[v], tarnRest[v])) << "Tarn's chest vertex " << v;
}

// A whole turn of the joint puts the skin back at rest, and a turn and a half
// of 30 degrees more where 30 degrees does.
TEST_F(SkinPair, FullTurnsOfAJoint) {
  const struct {
    float angle;
    float sameAs;
  } cases[] = {{360, 0}, {390, 30}, {-330, 30}, {720, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    Set("chest", "1", "xRotate", c.sameAs);
    Set("chest", "2", "xRotate", c.angle);
    Pose();
    const std::vector<VERTEX> want = SkinOf("chest", "1"), got = SkinOf("chest", "2");
    ASSERT_EQ(got.size(), 4u);
    for (int v = 0; v < 4; ++v) EXPECT_TRUE(Near(got[v], want[v])) << "vertex " << v;
    ExpectSkinAgreesWithParts(*this, "2");
  }
}

// A scaled figure, posed and unposed, and a figure whose hip rides on a prop
// that moves: the skin is where the parts are.
TEST_F(SkinPair, ScaledAndCarriedFiguresKeepTheirSkinOnTheParts) {
  const struct {
    const char* what;
    float scale, xTran, zRotate, chestAngle, cartZ;
  } cases[] = {
      {"scaled up", 2, 0, 0, 0, 0},
      {"scaled and bent", 1.5f, 0.5f, 20, 40, 0},
      {"scaled down and carried", 0.5f, 0, 0, 30, 3},
      {"carried", 1, 1, 0, 0, -2},
  };
  // The figure's scale logic (the joint's reference with or without the
  // scale) makes no difference where a vertex follows one bone.
  for (long logic : {1L, 0L}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + std::string(logic ? "" : " without scale logic"));
      for (const char* n : {"1", "2"}) {
        Figure(n)->SetScaleLogic(logic);
        Set("hip", n, "scale", c.scale);
        Set("hip", n, "xTran", c.xTran);
        Set("hip", n, "zRotate", c.zRotate);
        Set("chest", n, "xRotate", c.chestAngle);
      }
      if (cart) {
        DEParm* z = cart->FindParmByInternalName("zTran");
        ASSERT_NE(z, nullptr);
        z->SetValue(c.cartZ);
      }
      Pose();
      ExpectSkinAgreesWithParts(*this, "1");
      ExpectSkinAgreesWithParts(*this, "2");
    }
  }
}

// The subdivided skin takes every part's bent vertices as they are: both
// figures' skins lie on their own parts, the joint's shared vertices too.
TEST_F(SkinPair, SubdividedSkinsLieOnTheirOwnParts) {
  for (const char* n : {"1", "2"}) Figure(n)->SetSkinTypeValue(kSkinSubdivUnimesh);
  Set("chest", "1", "xRotate", 30);
  Set("chest", "2", "xRotate", -390);
  Set("hip", "2", "scale", 1.5f);
  cart->FindParmByInternalName("zTran")->SetValue(2);
  Pose();
  for (const char* n : {"1", "2"}) {
    SCOPED_TRACE(std::string("figure ") + n);
    DEFigure* f = Figure(n);
    f->BendUnimesh();
    DEBendable* b = f->GetSubdivBendable();
    ASSERT_NE(b, nullptr);
    for (const char* part : {"hip", "chest", "lForeArm"}) {
      DEActor3D* a = Part(part, n);
      const long first = b->ActorOffset(a);
      ASSERT_GE(first, 0) << part;
      for (long i = 0; i < a->Geom()->numbVerts; ++i)
        EXPECT_TRUE(Near(b->BendEdges()->verts[first + i], a->WorldSpaceVerts()[i])) << part << " vertex " << i;
    }
  }
}

// Saved and read back into a fresh scene, each figure's skin weights name
// its own bones: bent, each figure's skin still lies on its own parts.
TEST_F(SkinPair, SavedSkinWeightsComeBackOnTheirOwnFigures) {
  Pose();
  // Each figure's shared chest vertex is given a share of its own, so that
  // what comes back is what was saved, not weights made again from the rig.
  const float chestShare[2] = {0.75f, 0.25f};
  for (int f = 0; f < 2; ++f) {
    const char* n = f ? "2" : "1";
    Ostrand::SkinWeights* w = Figure(n)->SimpleSkinWeights();
    ASSERT_NE(w, nullptr);
    w->Weights()[static_cast<size_t>(Part("chest", n)->UnimeshVertOffset() + 2)] = {
        {static_cast<int32_t>(w->FindBoneIndex(Part("chest", n))), chestShare[f]},
        {static_cast<int32_t>(w->FindBoneIndex(Part("hip", n))), 1 - chestShare[f]}};
  }
  Pose();
  std::string text = fs->Save("saved.dv3");
  ASSERT_NE(text.find("boneIndexMap"), std::string::npos);
  for (size_t at; (at = text.find(fs->folder.Path())) != std::string::npos;)
    text.replace(at, fs->folder.Path().size(), "@FOLDER@");
  cart = nullptr;
  fs.reset();
  fs.reset(new FileScene);
  ASSERT_NO_FATAL_FAILURE(Load(text));
  for (const char* n : {"1", "2"}) {
    Ostrand::SkinWeights* w = Figure(n)->SimpleSkinWeights();
    ASSERT_NE(w, nullptr);
    for (const auto& list : w->Weights())
      for (const auto& e : list) {
        ASSERT_NE(w->GetBoneActor(e.first), nullptr) << n;
        EXPECT_EQ(w->GetBoneActor(e.first)->Figure(), Figure(n)) << n;
      }
  }
  for (int f = 0; f < 2; ++f) {
    const char* n = f ? "2" : "1";
    Ostrand::SkinWeights* w = Figure(n)->SimpleSkinWeights();
    const Ostrand::ISkinWeights::VertexWeights want = {
        {static_cast<int32_t>(w->FindBoneIndex(Part("chest", n))), chestShare[f]},
        {static_cast<int32_t>(w->FindBoneIndex(Part("hip", n))), 1 - chestShare[f]}};
    EXPECT_EQ(w->Weights()[static_cast<size_t>(Part("chest", n)->UnimeshVertOffset() + 2)], want) << n;
  }
  Set("chest", "1", "xRotate", 30);
  Set("chest", "2", "xRotate", -60);
  Pose();
  ExpectSkinAgreesWithParts(*this, "1");
  ExpectSkinAgreesWithParts(*this, "2");
}

// A weight of great size (a hand edit, or a file that held one) is written
// so that it reads back as one word: every later entry of both figures' skins
// comes back as it was saved, in step, on its own figure's bones.
TEST_F(SkinPair, WeightsOfGreatSizeDoNotPutTheSavedWeightsOutOfStep) {
  Pose();
  const float huge[] = {-3e38f, 1e30f, 123456789e20f};
  std::vector<std::vector<Ostrand::ISkinWeights::VertexWeights>> saved(2);
  for (int f = 0; f < 2; ++f) {
    const char* n = f ? "2" : "1";
    Ostrand::SkinWeights* w = Figure(n)->SimpleSkinWeights();
    ASSERT_NE(w, nullptr);
    const int32_t hip = static_cast<int32_t>(w->FindBoneIndex(Part("hip", n)));
    const int32_t chest = static_cast<int32_t>(w->FindBoneIndex(Part("chest", n)));
    auto& lists = w->Weights();
    ASSERT_GE(lists.size(), 4u);
    lists[0] = {{hip, huge[f]}, {chest, 0.5f}};
    lists[1] = {{chest, huge[2]}};
    lists[2] = {{hip, 0.25f}, {chest, 0.75f}};
    saved[static_cast<size_t>(f)] = lists;
  }
  std::string text = fs->Save("saved.dv3");
  for (size_t at; (at = text.find(fs->folder.Path())) != std::string::npos;)
    text.replace(at, fs->folder.Path().size(), "@FOLDER@");
  cart = nullptr;
  fs.reset();
  fs.reset(new FileScene);
  ASSERT_NO_FATAL_FAILURE(Load(text));
  for (int f = 0; f < 2; ++f) {
    const char* n = f ? "2" : "1";
    SCOPED_TRACE(std::string("figure ") + n);
    Ostrand::SkinWeights* w = Figure(n)->SimpleSkinWeights();
    ASSERT_NE(w, nullptr);
    const auto& want = saved[static_cast<size_t>(f)];
    ASSERT_EQ(w->Weights().size(), want.size());
    for (size_t v = 0; v < want.size(); ++v) {
      const auto& got = w->Weights()[v];
      ASSERT_EQ(got.size(), want[v].size()) << "vertex " << v;
      for (size_t e = 0; e < got.size(); ++e) {
        ASSERT_NE(w->GetBoneActor(got[e].first), nullptr) << "vertex " << v;
        EXPECT_EQ(w->GetBoneActor(got[e].first)->Figure(), Figure(n)) << "vertex " << v;
        EXPECT_EQ(got[e].first, want[v][e].first) << "vertex " << v;
        EXPECT_NEAR(got[e].second / want[v][e].second, 1.0f, 1e-6) << "vertex " << v;
      }
    }
  }
}

}  // namespace
