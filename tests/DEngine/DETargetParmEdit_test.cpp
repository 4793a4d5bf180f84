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
#include "DEFigure.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "FigureTestSupport.h"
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
