// Morphs rewritten as a whole: converted across the deformers, split into a
// left and a right half, transferred onto another mesh; with offsets the
// mesh does not have, halves whose names are taken and offsets that are not
// numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "BString.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"

namespace {

std::vector<VERTEX> Posed(DEActor3D* root, DEActor3D* a) {
  root->ApplyParms();
  a->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
  const VERTEX* w = a->WorldSpaceVerts();
  return std::vector<VERTEX>(w, w + a->Geom()->numbVerts);
}

void ExpectSameShape(const std::vector<VERTEX>& a, const std::vector<VERTEX>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].x, b[i].x, 1e-4) << what << " " << i;
    EXPECT_NEAR(a[i].y, b[i].y, 1e-4) << what << " " << i;
    EXPECT_NEAR(a[i].z, b[i].z, 1e-4) << what << " " << i;
  }
}

// The strip fixture: x = -1, -0.004, 0, 0.004, 1 on the rows y = 0
// (vertices 0-4) and y = 1 (vertices 5-9).
struct Strip {
  Strip() {
    actor = s.AddActor("strip");
    actor->SetGeom(GEOM_ReadWavefront(figtest::Fixture("channels_strip.obj").c_str(), nullptr));
  }
  DETargetParm* Morph(const char* name, std::initializer_list<std::pair<int, VERTEX>> moves) {
    auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    actor->AddParm(m, false);
    GEOM* g = GEOM_Clone(actor->Geom());
    for (auto& mv : moves) {
      g->verts[mv.first].x += mv.second.x;
      g->verts[mv.first].y += mv.second.y;
      g->verts[mv.first].z += mv.second.z;
    }
    m->ITargetParm(name, 1, 42, actor, 0, g);
    GEOM_Free(g);
    return m;
  }
  ChannelScene s;
  DEActor3D* actor;
};

// A deformer that pins one vertex of its actor to a fixed point, whatever
// moved it before: the vertex's response to its offset is nothing at all.
class PinParm : public DEDeformerParm {
 public:
  PinParm(int vertex, const VERTEX& at) : DEDeformerParm(static_cast<ID>(81)), fVertex(vertex), fAt(at) {
    IParm("pin", 1, 30, nullptr, 0);
  }
  void DoVertMunge(VERTEX* verts, int count, VERTEX*) override {
    if (fVertex < count) verts[fVertex] = fAt;
  }

 private:
  int fVertex;
  VERTEX fAt;
};

// A deformer that doubles one vertex's x and y and puts it on the plane
// z = 0: the vertex answers an offset twice over across the plane and not
// at all along z, a response that has no inverse.
class FlattenParm : public DEDeformerParm {
 public:
  explicit FlattenParm(int vertex) : DEDeformerParm(static_cast<ID>(81)), fVertex(vertex) {
    IParm("flatten", 1, 30, nullptr, 0);
  }
  void DoVertMunge(VERTEX* verts, int count, VERTEX*) override {
    if (fVertex >= count) return;
    verts[fVertex].x *= 2.0f;
    verts[fVertex].y *= 2.0f;
    verts[fVertex].z = 0.0f;
  }

 private:
  int fVertex;
};

}  // namespace

// An entry naming a vertex past the end of the mesh moves nothing when the
// morph is posed; converting the morph across the deformers must neither
// read past the posed vertices for it nor rewrite it from what lies there.
TEST(DETargetParmEdit, ConversionLeavesEntriesPastTheMeshAlone) {
  figtest::BendScene s;  // the chest bends 30 degrees about x at the hip
  ASSERT_EQ(s.owned->ReadScript(figtest::Fixture("figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.owned->CurrentFigure();
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_TRUE(hip && chest && chest->Geom());
  GEOM* target = GEOM_Clone(chest->Geom());
  target->verts[0].z += 0.2f;
  target->verts[2].z += 0.2f;
  target->verts[3].y += 0.1f;
  auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, s.owned.get(), nullptr));
  m->ITargetParm("Push", 1, 42, chest, 0, target);
  GEOM_Free(target);
  chest->PrependParm(m);
  const int past[] = {4, 40000};
  const VERTEX stray{0.3f, -0.2f, 0.1f};
  for (int v : past) m->AddDelta(v, &stray, 0, false);
  m->SetValue(0.5f);
  const std::vector<VERTEX> before = Posed(hip, chest);

  struct Step {
    const char* what;
    bool post;
  } steps[] = {{"after the deformers", true}, {"back before them", false}};
  for (const Step& step : steps) {
    EXPECT_EQ(step.post ? m->SetPostTransform(true) : m->SetPreTransform(true), 0);
    EXPECT_EQ(m->IsPostTransform(), step.post) << step.what;
    ExpectSameShape(Posed(hip, chest), before, step.what);
    for (int v : past) {
      const VERTEX* d = m->GetDelta(v, 0, false);
      ASSERT_NE(d, nullptr) << step.what << " " << v;
      EXPECT_EQ(d->x, stray.x) << step.what << " " << v;
      EXPECT_EQ(d->y, stray.y) << step.what << " " << v;
      EXPECT_EQ(d->z, stray.z) << step.what << " " << v;
    }
  }
}

// Splitting gives halves named after the source; when those names are taken
// (the morph was split before) the new halves get names of their own, so
// that each half can still be told apart by its name.
TEST(DETargetParmEdit, SplitHalvesGetNamesNoOtherChannelHas) {
  Strip t;
  DETargetParm* smile = t.Morph("Smile", {{0, {0, 0, 1}}, {2, {0, 0.5f, 0}}, {4, {0, 0, -1}}});
  DETargetParm* wink = t.Morph("Wink", {{3, {0, 0, 0.25f}}, {4, {0.5f, 0, 0}}});
  ASSERT_EQ(smile->SplitMorphLeftRight(BString(), BString()), 0);
  ASSERT_EQ(smile->SplitMorphLeftRight(BString(), BString()), 0);
  ASSERT_EQ(wink->SplitMorphLeftRight(BString(), BString()), 0);
  EXPECT_EQ(t.actor->NumParms(), 8);
  std::set<std::string> names;
  for (long i = 0; i < t.actor->NumParms(); ++i)
    EXPECT_TRUE(names.insert(t.actor->Parms().GetAt(static_cast<int>(i))->GetInternalName()).second)
        << t.actor->Parms().GetAt(static_cast<int>(i))->GetInternalName();
  // Each split's halves follow their source in the list, right half first,
  // and add up to it vertex by vertex.
  for (DETargetParm* source : {smile, wink}) {
    const long at = t.actor->ParmPosition(source);
    auto* right = static_cast<DETargetParm*>(t.actor->Parms().GetAt(static_cast<int>(at)));
    auto* left = static_cast<DETargetParm*>(t.actor->Parms().GetAt(static_cast<int>(at + 1)));
    ASSERT_TRUE(left->IsA(DESceneObject::kTargetParm) && right->IsA(DESceneObject::kTargetParm));
    for (int v = 0; v < 10; ++v) {
      const VERTEX* s = source->GetDelta(v, 0, false);
      const VERTEX* l = left->GetDelta(v, 0, false);
      const VERTEX* r = right->GetDelta(v, 0, false);
      const VERTEX zero{0, 0, 0};
      if (!s) s = &zero;
      if (!l) l = &zero;
      if (!r) r = &zero;
      EXPECT_EQ(l->x + r->x, s->x) << source->GetInternalName() << " " << v;
      EXPECT_EQ(l->y + r->y, s->y) << source->GetInternalName() << " " << v;
      EXPECT_EQ(l->z + r->z, s->z) << source->GetInternalName() << " " << v;
    }
  }
}

// An offset that is not a number moves nothing sensible; taken over onto a
// mesh whose vertices lie between the reference ones, it must not wipe out
// the offsets its neighbours give the same target vertex.
TEST(DETargetParmEdit, TransferIgnoresOffsetsThatAreNotNumbers) {
  Strip t;
  DETargetParm* m = t.Morph("Brow", {{1, {0, 0, 0.5f}}, {2, {0, 0, 0.5f}}, {3, {0, 0, 0.5f}}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const VERTEX bad{nan, 0, nan};
  ASSERT_TRUE(m->ChangeDelta(1, &bad, 0, true));
  GEOM* shifted = GEOM_Clone(t.actor->Geom());
  for (long i = 0; i < shifted->numbVerts; ++i) shifted->verts[i].z += 0.01f;
  m->TransferFromReferenceGeom(t.actor->Geom(), shifted);
  GEOM_Free(shifted);
  DETargetParm::SubdivLevelMorphInfo* l0 = m->Level(0);
  for (int64_t k = 0; k < l0->numDeltas; ++k) {
    EXPECT_TRUE(std::isfinite(l0->Delta(k)->x) && std::isfinite(l0->Delta(k)->y) && std::isfinite(l0->Delta(k)->z))
        << l0->indexes[static_cast<size_t>(k)];
  }
  for (int v : {2, 3}) {
    const VERTEX* d = m->GetDelta(v, 0, true);
    ASSERT_NE(d, nullptr) << v;
    EXPECT_GT(d->z, 0.1f) << v;
    EXPECT_LT(d->z, 0.5f + 1e-6f) << v;
  }
}

// Splitting a full-body morph of one of two figures whose parts share their
// names: the morph it drives on the chest is split into halves that keep its
// dial's sensitivity and add up to it, and nothing of the other figure
// changes.
TEST(DETargetParmEdit, FullBodySplitKeepsTheDrivenMorphsDialAndLeavesTheOtherFigure) {
  figtest::FigureScene s;
  DEFigure* second = s.AddSecondFigure();
  DEActor3D* hip2 = second->RootActor();
  DEActor3D* chest2 = figtest::FigureScene::PartNamed(second, "Chest");
  ASSERT_TRUE(hip2 && chest2);
  // x of the chest's vertices: 0 and 1; the second morph moves one side only.
  auto morph = [&](DEActor3D* a, const char* name, float dz, bool oneSide, float tracking) {
    auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    a->AddParm(m, false);
    GEOM* target = GEOM_Clone(a->Geom());
    for (long i = 0; i < target->numbVerts; ++i)
      if (!oneSide || target->verts[i].x > 0.5f) target->verts[i].z += dz * static_cast<float>(i + 1);
    m->ITargetParm(name, 1, 42, a, 0, target);
    GEOM_Free(target);
    m->SetTrackingScale(tracking);
    m->SetInitTrackingScale(tracking);
    return m;
  };
  auto drive = [&](DETargetParm* driven, DETargetParm* dial) {
    auto* op = new DEValueOpDeltaAdd(&s.scene, nullptr);
    op->SetParm(driven);
    op->SetOtherParm(dial);
    op->SetStrength(1.0f);
    driven->AddValueOperation(op, true);
  };
  DETargetParm* full = morph(s.hip, "Full", 0.1f, false, 0.02f);
  DETargetParm* belly = morph(s.chest, "Belly", 0.25f, false, 0.5f);
  DETargetParm* wink = morph(s.chest, "Wink", -0.125f, true, 0.25f);
  drive(belly, full);
  drive(wink, full);
  DETargetParm* full2 = morph(hip2, "Full", 0.3f, false, 0.02f);
  DETargetParm* belly2 = morph(chest2, "Belly", 0.75f, false, 0.5f);
  drive(belly2, full2);
  const long before2[2] = {hip2->NumParms(), chest2->NumParms()};
  std::vector<float> saved2;
  for (DETargetParm* m : {full2, belly2})
    saved2.insert(saved2.end(), m->Level(0)->deltas.begin(), m->Level(0)->deltas.end());

  ASSERT_EQ(full->SplitMorphLeftRight(BString(), BString()), 0);
  struct Driven {
    DETargetParm* source;
    float tracking;
  } driven[] = {{belly, 0.5f}, {wink, 0.25f}};
  for (const Driven& d : driven) {
    // The halves follow their source, right half first.
    const long at = s.chest->ParmPosition(d.source);
    auto* right = static_cast<DETargetParm*>(s.chest->Parms().GetAt(static_cast<int>(at)));
    auto* left = static_cast<DETargetParm*>(s.chest->Parms().GetAt(static_cast<int>(at + 1)));
    ASSERT_TRUE(right->IsA(DESceneObject::kTargetParm) && left->IsA(DESceneObject::kTargetParm));
    for (DETargetParm* h : {left, right}) {
      EXPECT_EQ(h->Actor(), s.chest) << h->GetInternalName();
      EXPECT_FLOAT_EQ(h->GetTrackingScale(nullptr), d.tracking) << h->GetInternalName();
      EXPECT_FLOAT_EQ(h->GetInitTrackingScale(nullptr), d.tracking) << h->GetInternalName();
    }
    for (int v = 0; v < static_cast<int>(s.chest->Geom()->numbVerts); ++v) {
      const VERTEX zero{0, 0, 0};
      const VERTEX* src = d.source->GetDelta(v, 0, false);
      const VERTEX* l = left->GetDelta(v, 0, false);
      const VERTEX* r = right->GetDelta(v, 0, false);
      EXPECT_EQ((l ? l : &zero)->z + (r ? r : &zero)->z, (src ? src : &zero)->z)
          << d.source->GetInternalName() << " " << v;
    }
  }
  EXPECT_EQ(hip2->NumParms(), before2[0]);
  EXPECT_EQ(chest2->NumParms(), before2[1]);
  std::vector<float> now2;
  for (DETargetParm* m : {full2, belly2}) now2.insert(now2.end(), m->Level(0)->deltas.begin(), m->Level(0)->deltas.end());
  EXPECT_EQ(now2, saved2) << "the other figure's morphs";
}

// Transfer onto the strip with its vertices in reverse order, and onto the
// strip with an extra vertex on the row's middle line; then taken back as it
// was by restoring the levels kept before.
TEST(DETargetParmEdit, TransferOntoAnotherOrderAndCountAndBack) {
  Strip t;
  DETargetParm* m = t.Morph("Brow", {{0, {0, 0, 0.5f}}, {2, {0, 0.25f, 0}}, {7, {-0.125f, 0, 0}}});
  DETargetParm* other = t.Morph("Chin", {{9, {0, 0, 2}}});
  std::vector<DETargetParm::SubdivLevelMorphInfo> kept;
  m->GetAllSubdivLevels(kept, false);
  GEOM* rest = t.actor->Geom();
  auto offsetAt = [&](const VERTEX& p) {
    for (int v = 0; v < 10; ++v)
      if (rest->verts[v].x == p.x && rest->verts[v].y == p.y && rest->verts[v].z == p.z) {
        const VERTEX* d = kept[0].GetDelta(v, false);
        return d ? *d : VERTEX{0, 0, 0};
      }
    return VERTEX{0, 0, 0};
  };

  GEOM* reversed = GEOM_Clone(rest);
  for (int v = 0; v < 10; ++v) reversed->verts[v] = rest->verts[9 - v];
  m->TransferFromReferenceGeom(rest, reversed);
  ASSERT_EQ(m->Level(0)->numVerts, 10);
  for (int v = 0; v < 10; ++v) {
    const VERTEX want = offsetAt(reversed->verts[v]);
    const VERTEX* d = m->GetDelta(v, 0, true);
    const VERTEX got = d ? *d : VERTEX{0, 0, 0};
    EXPECT_EQ(got.x, want.x) << v;
    EXPECT_EQ(got.y, want.y) << v;
    EXPECT_EQ(got.z, want.z) << v;
  }
  GEOM_Free(reversed);

  // Eleven vertices: the strip's ten and one halfway between vertices 0
  // and 5, which takes a mean of its neighbours' offsets.
  m->SetAllSubdivLevels(kept, false);
  std::vector<VERTEX> eleven(rest->verts, rest->verts + 10);
  eleven.push_back(VERTEX{-1, 0.5f, 0});
  GEOM* more = GEOM_Clone(rest);
  VERTEX* own = more->verts;
  more->verts = eleven.data();
  more->numbVerts = 11;
  m->TransferFromReferenceGeom(rest, more);
  more->verts = own;
  more->numbVerts = 10;
  GEOM_Free(more);
  ASSERT_EQ(m->Level(0)->numVerts, 11);
  for (int v = 0; v < 10; ++v) {
    const VERTEX want = offsetAt(eleven[static_cast<size_t>(v)]);
    const VERTEX* d = m->GetDelta(v, 0, true);
    const VERTEX got = d ? *d : VERTEX{0, 0, 0};
    EXPECT_EQ(got.z, want.z) << v;
    EXPECT_EQ(got.x, want.x) << v;
  }
  const VERTEX* mid = m->GetDelta(10, 0, true);
  ASSERT_NE(mid, nullptr);
  EXPECT_GT(mid->z, 0.0f);
  EXPECT_LT(mid->z, 0.5f);

  // Undone: the kept levels back, the morph poses the strip as before; the
  // other morph never changed.
  m->SetAllSubdivLevels(kept, false);
  m->SetValue(1.0f);
  std::vector<VERTEX> v(rest->verts, rest->verts + 10);
  m->DoVertMunge(v.data(), 10, nullptr);
  EXPECT_FLOAT_EQ(v[0].z, 0.5f);
  EXPECT_FLOAT_EQ(v[2].y, 0.25f);
  EXPECT_FLOAT_EQ(v[7].x, -0.125f);
  ASSERT_EQ(other->Level(0)->numDeltas, 1);
  EXPECT_EQ(other->Level(0)->Delta(0)->z, 2.0f);
}

// Splits of morphs that are odd in one way each: the halves still add up to
// the source wherever the source moves a vertex of the mesh, and nothing
// else is made up.
TEST(DETargetParmEdit, SplitOfOddMorphs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::pair<int, VERTEX>> moves;  // offsets made from a target
    std::vector<std::pair<int, VERTEX>> added;  // entries added as they are
    bool noOffsets;                             // a morph never given a target
  } cases[] = {
      {"no offsets at all", {}, {}, true},
      {"an identical target", {}, {}, false},
      {"left side only", {{3, {0, 0, 1}}, {4, {0, 1, 0}}, {9, {1, 0, 0}}}, {}, false},
      {"right side only", {{0, {0, 0, 1}}, {1, {0, 1, 0}}, {5, {1, 0, 0}}}, {}, false},
      {"entries past the mesh", {{2, {0, 0, 1}}}, {{10, {0, 0, 1}}, {4000, {1, 1, 1}}}, false},
      {"an offset that is not a number", {{2, {0, 0, 1}}, {4, {0, 0, 1}}}, {{6, {nan, 0, 0}}}, false},
  };
  for (const Case& c : cases) {
    Strip t;
    DETargetParm* m = nullptr;
    if (c.noOffsets) {
      m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &t.s.scene, nullptr));
      t.actor->AddParm(m, false);
      m->ITargetParm("Odd", 1, 42, t.actor, 0, nullptr);
    } else {
      m = t.Morph("Odd", {});
      for (const auto& mv : c.moves) m->AddDelta(mv.first, &mv.second, 0, false);
      for (const auto& mv : c.added) m->AddDelta(mv.first, &mv.second, 0, false);
    }
    ASSERT_EQ(m->SplitMorphLeftRight(BString(), BString()), 0) << c.what;
    auto* left = static_cast<DETargetParm*>(t.actor->FindParmByInternalName("Odd_l"));
    auto* right = static_cast<DETargetParm*>(t.actor->FindParmByInternalName("Odd_r"));
    ASSERT_TRUE(left && right) << c.what;
    EXPECT_EQ(t.actor->NumParms(), 3) << c.what;
    for (int v = 0; v < 10; ++v) {
      const VERTEX zero{0, 0, 0};
      const VERTEX* s = m->GetDelta(v, 0, false);
      const VERTEX* l = left->GetDelta(v, 0, false);
      const VERTEX* r = right->GetDelta(v, 0, false);
      if (s && !(std::isfinite(s->x) && std::isfinite(s->y) && std::isfinite(s->z))) continue;
      if (!s) s = &zero;
      if (!l) l = &zero;
      if (!r) r = &zero;
      EXPECT_EQ(l->x + r->x, s->x) << c.what << " " << v;
      EXPECT_EQ(l->y + r->y, s->y) << c.what << " " << v;
      EXPECT_EQ(l->z + r->z, s->z) << c.what << " " << v;
    }
    for (DETargetParm* h : {left, right}) {
      DETargetParm::SubdivLevelMorphInfo* l0 = h->Level(0);
      for (int64_t k = 0; l0 && k < l0->numDeltas; ++k)
        EXPECT_LT(l0->indexes[static_cast<size_t>(k)], 10) << c.what << " " << h->GetInternalName();
    }
    // Both halves at full value pose the strip as the source does.
    for (DETargetParm* p : {m, left, right}) p->SetValue(1.0f);
    std::vector<VERTEX> whole(t.actor->Geom()->verts, t.actor->Geom()->verts + 10), halves = whole;
    m->DoVertMunge(whole.data(), 10, nullptr);
    left->DoVertMunge(halves.data(), 10, nullptr);
    right->DoVertMunge(halves.data(), 10, nullptr);
    for (int v = 0; v < 10; ++v) {
      if (!std::isfinite(whole[v].x)) continue;
      EXPECT_EQ(halves[v].x, whole[v].x) << c.what << " " << v;
      EXPECT_EQ(halves[v].y, whole[v].y) << c.what << " " << v;
      EXPECT_EQ(halves[v].z, whole[v].z) << c.what << " " << v;
    }
  }
}

// A split morph, one of whose halves stands behind the joint, saved, read
// back and saved again: the two files are alike and the halves come back
// with their offsets and their places against the joint.
TEST(DETargetParmEdit, SplitHalvesSurviveSaveReadSave) {
  testsupport::TempFolder folder;
  std::string first;
  std::vector<std::vector<float>> offsets;
  {
    figtest::BendScene s;
    ASSERT_EQ(s.owned->ReadScript(figtest::Fixture("figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    DEActor3D* chest = s.owned->CurrentFigure()->FindBodyPartByInternalName("chest:1");
    ASSERT_TRUE(chest && chest->Geom());
    GEOM* target = GEOM_Clone(chest->Geom());
    target->verts[0].z += 0.2f;
    target->verts[2].x += 0.1f;
    auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, s.owned.get(), nullptr));
    m->ITargetParm("Push", 1, 42, chest, 0, target);
    GEOM_Free(target);
    chest->PrependParm(m);
    ASSERT_EQ(m->SplitMorphLeftRight(BString(), BString()), 0);
    auto* left = static_cast<DETargetParm*>(chest->FindParmByInternalName("Push_l"));
    auto* right = static_cast<DETargetParm*>(chest->FindParmByInternalName("Push_r"));
    ASSERT_TRUE(left && right);
    left->SetPostTransform(false);
    ASSERT_TRUE(left->IsPostTransform());
    for (DETargetParm* p : {m, left, right}) offsets.push_back(p->Level(0)->deltas);
    first = SaveSceneText(*s.owned, folder, "first.dv3");
  }
  // Read from the scratch folder, the figure's mesh beside the file.
  const std::string mesh = figtest::Fixture("figure_bend.obj");
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/figure_bend.obj", testsupport::ReadBytes(mesh)));
  std::string text = first;
  for (size_t at = text.find(mesh); at != std::string::npos; at = text.find(mesh, at))
    text.replace(at, mesh.size(), folder.Path() + "/figure_bend.obj");
  figtest::BendScene s;
  DESetSceneFolderForGeometry(folder.Path().c_str());
  ASSERT_EQ(ReadSceneText(*s.owned, folder, text, "read.dv3"), 0);
  DESetSceneFolderForGeometry(nullptr);
  DEActor3D* chest = s.owned->CurrentFigure() ? s.owned->CurrentFigure()->FindBodyPartByInternalName("chest:1") : nullptr;
  ASSERT_NE(chest, nullptr);
  ASSERT_NE(chest->Geom(), nullptr);
  EXPECT_EQ(chest->Geom()->numbVerts, 4);
  const char* names[] = {"Push", "Push_l", "Push_r"};
  for (int i = 0; i < 3; ++i) {
    auto* p = dynamic_cast<DETargetParm*>(chest->FindParmByInternalName(names[i]));
    ASSERT_NE(p, nullptr) << names[i];
    EXPECT_EQ(p->Level(0)->deltas, offsets[static_cast<size_t>(i)]) << names[i];
    EXPECT_EQ(p->IsPostTransform(), i == 1) << names[i];
  }
  const std::string second = SaveSceneText(*s.owned, folder, "second.dv3");
  // Each morph's entry is written alike (the rest of the file is the
  // figure's and the scene's).
  for (const char* name : names) {
    const auto entry = [&](const std::string& text) {
      const size_t at = text.find(std::string("targetGeom ") + name + "\n");
      return at == std::string::npos ? std::string() : text.substr(at, text.find("\n\t\t\t}\n", at) - at);
    };
    EXPECT_FALSE(entry(first).empty()) << name;
    EXPECT_EQ(FirstDifference(entry(first), entry(second)), "") << name;
  }
}

// A vertex a deformer pins to a point does not answer its offset at all: its
// response cannot be inverted. Moving the morph before the deformer leaves
// that offset as it was (no value that is not a number, nothing blown up),
// and the other vertices keep their posed places.
TEST(DETargetParmEdit, ConversionPastAVertexPinnedToAPoint) {
  figtest::FigureScene s;
  DEActor3D* chest = s.chest;
  const VERTEX point{0.5f, 1.5f, 0.25f};
  chest->AddParm(new PinParm(0, point), false);
  GEOM* target = GEOM_Clone(chest->Geom());
  target->verts[0].z += 0.25f;
  target->verts[2].x += 0.125f;
  target->verts[3].y -= 0.5f;
  auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
  m->ITargetParm("Push", 1, 42, chest, 0, target);
  GEOM_Free(target);
  chest->AddParm(m, true);
  m->SetValue(1.0f);
  ASSERT_TRUE(m->IsPostTransform());
  const std::vector<VERTEX> before = Posed(s.hip, chest);
  const VERTEX pinned = *m->GetDelta(0, 0, false);

  EXPECT_EQ(m->SetPreTransform(true), 0);
  EXPECT_FALSE(m->IsPostTransform());
  const std::vector<VERTEX> after = Posed(s.hip, chest);
  for (size_t i = 1; i < after.size(); ++i) {
    EXPECT_NEAR(after[i].x, before[i].x, 1e-4) << i;
    EXPECT_NEAR(after[i].y, before[i].y, 1e-4) << i;
    EXPECT_NEAR(after[i].z, before[i].z, 1e-4) << i;
  }
  const VERTEX* d = m->GetDelta(0, 0, false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->x, pinned.x);
  EXPECT_EQ(d->y, pinned.y);
  EXPECT_EQ(d->z, pinned.z);
  EXPECT_EQ(after[0].x, point.x) << "pinned whatever the morph does";

  // Back behind the deformer: the pinned vertex gets the offset that puts it
  // where it was, the others keep theirs.
  EXPECT_EQ(m->SetPostTransform(true), 0);
  ExpectSameShape(Posed(s.hip, chest), after, "back behind the deformer");
}

// A morph that is switched off is moved behind the joint with conversion:
// switched on again it must pose the chest as it did before the move, not
// with its offsets taken twice.
TEST(DETargetParmEdit, ConvertingASwitchedOffMorphBehindTheJoint) {
  figtest::BendScene s;  // the chest bends 30 degrees about x at the hip
  ASSERT_EQ(s.owned->ReadScript(figtest::Fixture("figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.owned->CurrentFigure();
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_TRUE(hip && chest && chest->Geom());
  GEOM* target = GEOM_Clone(chest->Geom());
  target->verts[0].z += 0.2f;
  target->verts[2].z += 0.2f;
  target->verts[3].y += 0.1f;
  auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, s.owned.get(), nullptr));
  m->ITargetParm("Push", 1, 42, chest, 0, target);
  GEOM_Free(target);
  chest->PrependParm(m);
  struct Case {
    const char* what;
    float value;
  } cases[] = {{"at a value", 0.5f}, {"at a value of almost nothing", 0.005f}};
  for (const Case& c : cases) {
    if (m->IsPostTransform()) m->SetPreTransform(true);
    m->SetValue(c.value);
    const std::vector<VERTEX> before = Posed(hip, chest);
    m->SetFlags(m->Flags() | kParmDisabled);
    EXPECT_EQ(m->SetPostTransform(true), 0);
    ASSERT_TRUE(m->IsPostTransform()) << c.what;
    EXPECT_NE(m->Flags() & kParmDisabled, 0u) << c.what << ": still switched off";
    m->SetFlags(m->Flags() & ~kParmDisabled);
    ExpectSameShape(Posed(hip, chest), before, c.what);
  }
}

// A vertex a deformer flattens and stretches has no inverse response. Moving
// the morph before the deformer must not throw that vertex off: across the
// plane it still reaches where it was, along the plane it cannot move.
TEST(DETargetParmEdit, ConversionPastAVertexFlattenedOntoAPlane) {
  figtest::FigureScene s;
  DEActor3D* chest = s.chest;
  chest->AddParm(new FlattenParm(1), false);
  GEOM* target = GEOM_Clone(chest->Geom());
  target->verts[1].x += 0.1f;
  target->verts[1].y += 0.1f;
  target->verts[1].z += 0.1f;
  target->verts[2].z += 0.25f;
  auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
  m->ITargetParm("Push", 1, 42, chest, 0, target);
  GEOM_Free(target);
  chest->AddParm(m, true);
  m->SetValue(1.0f);
  ASSERT_TRUE(m->IsPostTransform());
  const std::vector<VERTEX> before = Posed(s.hip, chest);

  EXPECT_EQ(m->SetPreTransform(true), 0);
  EXPECT_FALSE(m->IsPostTransform());
  const std::vector<VERTEX> after = Posed(s.hip, chest);
  EXPECT_NEAR(after[1].x, before[1].x, 1e-4);
  EXPECT_NEAR(after[1].y, before[1].y, 1e-4);
  EXPECT_EQ(after[1].z, 0.0f) << "on the plane whatever the offset";
  for (size_t i : {0u, 2u, 3u}) {
    EXPECT_NEAR(after[i].x, before[i].x, 1e-4) << i;
    EXPECT_NEAR(after[i].y, before[i].y, 1e-4) << i;
    EXPECT_NEAR(after[i].z, before[i].z, 1e-4) << i;
  }
  const VERTEX* d = m->GetDelta(1, 0, false);
  ASSERT_NE(d, nullptr);
  EXPECT_NEAR(d->x, 0.05f, 1e-4);
  EXPECT_NEAR(d->y, 0.05f, 1e-4);
  EXPECT_EQ(d->z, 0.1f) << "what no response can tell stays as it was";
}
