// Setup mode on the figure: the body parts' meshes merged onto a setup prop
// and cut apart again by group, the question about unclaimed polygons, and
// the saved storage details put back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "BError.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_GroupEdit.h"

namespace {

struct Answer : BAlert {
  BError::RESPONSE SimpleYesNo(long, long) override {
    ++asked;
    return response;
  }
  BError::RESPONSE response = BError::kNoResponse;
  int asked = 0;
};

// An installed alert object cannot be taken out again, so one object lives
// for the whole run; it answers as nobody would once a test is done.
struct Installed {
  explicit Installed(BError::RESPONSE r) : answer(Shared()) {
    answer.response = r;
    answer.asked = 0;
    BError::SetAlertObject(&answer);
  }
  ~Installed() { answer.response = BError::kNoResponse; }
  static Answer& Shared() {
    static Answer* a = new Answer();
    return *a;
  }
  Answer& answer;
};

float MaxY(DEActor3D* a) {
  float y = -1e9f;
  for (long i = 0; i < a->Geom()->numbVerts; ++i) y = a->Geom()->verts[i].y > y ? a->Geom()->verts[i].y : y;
  return y;
}

}  // namespace

TEST(FigureSetupMode, BeginMergesAndEndCutsApart) {
  figtest::FigureScene s;
  DEFigure* f = s.figure;
  s.scene.SetCurrentFigure(f);
  f->SetSkinTypeValue(kSkinLinearBlend);
  DEActor3D* parts[] = {s.hip, s.chest, s.head};
  float tops[3];
  for (int i = 0; i < 3; ++i) tops[i] = MaxY(parts[i]);

  EXPECT_FALSE(f->BeginSetupMode());
  EXPECT_EQ(f->SkinType(), kSkinPerActor);
  EXPECT_EQ(f->SavedSkinType(), kSkinLinearBlend);
  DEActor3D* prop = s.scene.fSetupActor;
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(f->ActorAt(0), prop);
  EXPECT_TRUE(strInternalNameMatch(prop->InternalName().c_str(), (std::string(f->Name().c_str()) + "_SETUP").c_str()));
  EXPECT_EQ(prop->Parent(), s.hip);
  ASSERT_NE(prop->Geom(), nullptr);
  EXPECT_EQ(prop->Geom()->numbElems, 3);
  for (DEActor3D* a : parts) {
    ALTERNATE_ACTOR_GEOM* ref = a->FindAltGeomByInternalName("__setup_Reference__");
    ASSERT_NE(ref, nullptr);
    ASSERT_NE(ref->geom, nullptr);
    EXPECT_EQ(ref->geom->numbElems, 1);
  }

  // Every polygon is claimed: no question, each part gets its polygon back in
  // place, the references and the setup prop go, the skin type comes back.
  Installed alert(BError::kResponseNoCancel);
  Answer& no = alert.answer;
  EXPECT_EQ(f->EndSetupMode(false), 0);
  EXPECT_EQ(no.asked, 0);
  EXPECT_EQ(s.scene.fSetupActor, nullptr);
  EXPECT_EQ(f->NumActors(), 3);
  EXPECT_EQ(f->SkinType(), kSkinLinearBlend);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(parts[i]->Geom(), nullptr);
    EXPECT_EQ(parts[i]->Geom()->numbElems, 1);
    EXPECT_FLOAT_EQ(MaxY(parts[i]), tops[i]);
    EXPECT_EQ(parts[i]->FindAltGeomByInternalName("__setup_Reference__"), nullptr);
  }
}

TEST(FigureSetupMode, UnclaimedPolygonsAskAndStayOnTheProp) {
  struct Case {
    BError::RESPONSE answer;
    bool force;
    int result, asked;
  } cases[] = {
      {BError::kResponseNoCancel, false, 2, 1},
      {BError::kResponseYesOk, false, 0, 1},
      {BError::kResponseNoCancel, true, 0, 0},
  };
  for (const Case& c : cases) {
    figtest::FigureScene s;
    DEFigure* f = s.figure;
    s.scene.SetCurrentFigure(f);
    f->BeginSetupMode();
    DEActor3D* prop = s.scene.fSetupActor;
    ASSERT_NE(prop, nullptr);
    GEOM_GroupRemoveAll(prop->Geom(), "head");  // the head's polygon is nobody's
    Installed alert(c.answer);
    Answer& a = alert.answer;
    EXPECT_EQ(f->EndSetupMode(c.force), c.result) << c.answer << c.force;
    EXPECT_EQ(a.asked, c.asked);
    if (c.result == 2) {
      // Still in setup: the mesh and the references stay.
      EXPECT_EQ(s.scene.fSetupActor, prop);
      EXPECT_EQ(prop->Geom()->numbElems, 3);
      EXPECT_NE(s.head->FindAltGeomByInternalName("__setup_Reference__"), nullptr);
      EXPECT_EQ(f->EndSetupMode(true), 0);
      continue;
    }
    EXPECT_EQ(s.head->Geom(), nullptr);
    ASSERT_NE(s.chest->Geom(), nullptr);
    EXPECT_EQ(f->ActorAt(0), prop);
    ASSERT_NE(prop->Geom(), nullptr);
    EXPECT_EQ(prop->Geom()->numbElems, 1);
    EXPECT_TRUE(strInternalNameMatch(prop->InternalName().c_str(), (std::string(f->InternalName().c_str()) + "_SETUP").c_str()));
  }
}

TEST(FigureSetupMode, RestoreGeomInfoPutsBackTheSavedName) {
  figtest::FigureScene s;
  s.scene.SetCurrentFigure(s.figure);
  s.figure->SetResFileName("figure.dvf");
  s.figure->BeginSetupMode();
  s.figure->SetResFileName("other.dvf");
  DERestoreFigureGeomInfo(s.figure);
  EXPECT_STREQ(s.figure->ResFileName(), "figure.dvf");
  DERestoreFigureGeomInfo(nullptr);
  s.figure->EndSetupMode(true);
}

// A figure that already bends per actor keeps the skin type it saved
// earlier, and gets it back on leaving; a setup prop already in the scene
// is taken again instead of making a second one.
TEST(FigureSetupMode, PerActorSkinKeepsItsSavedTypeAndAnExistingPropIsReused) {
  figtest::FigureScene s;
  DEFigure* f = s.figure;
  s.scene.SetCurrentFigure(f);
  f->SetSavedSkinType(kSkinLinearBlend);
  f->SetSkinTypeValue(kSkinPerActor);
  auto* existing = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  const std::string name = std::string(f->Name().c_str()) + "_SETUP";
  existing->SetInternalName(name.c_str(), false, false);
  s.scene.AddActorToEnd(existing, false, false);
  const long partsBefore = f->NumActors();

  f->BeginSetupMode();
  EXPECT_EQ(f->SavedSkinType(), kSkinLinearBlend) << "per-actor bending is not saved over the older type";
  EXPECT_EQ(s.scene.fSetupActor, existing);
  EXPECT_EQ(f->NumActors(), partsBefore + 1) << "no second setup prop";
  EXPECT_EQ(f->ActorAt(0), existing);
  ASSERT_NE(existing->Geom(), nullptr);
  EXPECT_EQ(existing->Geom()->numbElems, 3);

  Installed alert(BError::kResponseNoCancel);
  EXPECT_EQ(f->EndSetupMode(false), 0);
  EXPECT_EQ(f->SkinType(), kSkinLinearBlend);
}

// Weights painted on a body part survive the cut: the part's new mesh takes
// them from the reference mesh kept when setup began, vertex by position.
TEST(FigureSetupMode, WeightMapsFollowThePartsNewMesh) {
  figtest::FigureScene s;
  DEFigure* f = s.figure;
  s.scene.SetCurrentFigure(f);
  GEOM* before = s.chest->Geom();
  ASSERT_NE(before, nullptr);
  std::vector<VERTEX> where(before->verts, before->verts + before->numbVerts);
  DEWeightMap* map = s.chest->AddWeightMap("lift");
  ASSERT_NE(map, nullptr);
  std::vector<float> painted;
  for (long i = 0; i < before->numbVerts; ++i) painted.push_back(0.1f + 0.2f * static_cast<float>(i));
  map->SetValues(painted.data(), static_cast<long>(painted.size()));
  DEWeightMap* empty = s.chest->AddWeightMap("none");
  ASSERT_NE(empty, nullptr);

  f->BeginSetupMode();
  // Edited in setup: the chest's two lower corners trade places, so its new
  // mesh no longer lists its points in the old order.
  GEOM* setupMesh = s.scene.fSetupActor ? s.scene.fSetupActor->Geom() : nullptr;
  ASSERT_NE(setupMesh, nullptr);
  long left = -1, right = -1;
  for (long i = 0; i < setupMesh->numbVerts; ++i) {
    const VERTEX& p = setupMesh->verts[i];
    if (std::fabs(p.y - 1.0f) < 1e-6f && std::fabs(p.x) < 1e-6f) left = i;
    if (std::fabs(p.y - 1.0f) < 1e-6f && std::fabs(p.x - 1.0f) < 1e-6f) right = i;
  }
  ASSERT_GE(left, 0);
  ASSERT_GE(right, 0);
  std::swap(setupMesh->verts[left], setupMesh->verts[right]);
  Installed alert(BError::kResponseNoCancel);
  ASSERT_EQ(f->EndSetupMode(true), 0);
  GEOM* after = s.chest->Geom();
  ASSERT_NE(after, nullptr);
  ASSERT_EQ(map->NumValues(), after->numbVerts);
  for (long i = 0; i < after->numbVerts; ++i) {
    SCOPED_TRACE(i);
    long old = -1;
    for (size_t k = 0; k < where.size(); ++k)
      if (std::fabs(where[k].x - after->verts[i].x) < 1e-5f && std::fabs(where[k].y - after->verts[i].y) < 1e-5f &&
          std::fabs(where[k].z - after->verts[i].z) < 1e-5f)
        old = static_cast<long>(k);
    ASSERT_GE(old, 0);
    EXPECT_NEAR(map->Values()[i], painted[static_cast<size_t>(old)], 1e-4f);
  }
  EXPECT_EQ(empty->NumValues(), 0) << "a map without values is left so";
}

// A body part deleted in setup mode leaves the figure's unimesh data: a
// refresh afterwards passes over it and moves the other parts' vertices.
TEST(FigureSetupMode, ADeletedBodyPartLeavesTheUnimeshData) {
  figtest::FigureScene s;
  DEFigure* f = s.figure;
  s.scene.SetCurrentFigure(f);
  BArrayString none(true);
  ASSERT_EQ(f->CreateUniMeshData(none, false, false), 0);
  ASSERT_EQ(f->UnimeshActorCount(), 3);
  ASSERT_EQ(f->UnimeshActor(2), s.head);
  f->BeginSetupMode();
  s.scene.SetChangeFlag(DEScene::kSetupMode);
  DEActor3D* selected = gSelectedActor;
  gSelectedActor = s.head;
  s.scene.DeleteProp(0, false);
  s.scene.ClearChangeFlag(DEScene::kSetupMode);
  gSelectedActor = selected;
  EXPECT_EQ(f->EndSetupMode(true), 0);
  EXPECT_EQ(f->UnimeshActor(0), s.hip);
  EXPECT_EQ(f->UnimeshActor(1), s.chest);
  EXPECT_EQ(f->UnimeshActor(2), nullptr);
  s.chest->SetParmValue("xtran", 1.0f);
  s.scene.RecomputeSceneTransforms();
  s.scene.ComputeSceneGeometries(false);
  EXPECT_EQ(f->UpdateUniMeshData(), 0);
  VERTEX* world = s.chest->WorldSpaceVerts();
  ASSERT_NE(world, nullptr);
  const long at = s.chest->UnimeshVertOffset();
  ASSERT_GE(at, 0);
  EXPECT_FLOAT_EQ(f->UnimeshGeom()->verts[at].x, world[0].x);
}

// The setup prop's mesh takes in every part, also one the figure's own
// combined mesh left out: the parts after it keep their offsets in the
// figure's mesh, and a refresh after setup mode still puts their positions
// at their own place.
TEST(FigureSetupMode, TheSetupMeshLeavesTheFiguresCombinedMeshOffsets) {
  figtest::FigureScene s;
  DEFigure* f = s.figure;
  s.scene.SetCurrentFigure(f);
  BArrayString chest(true);
  chest.Add(BString("chest"));
  ASSERT_EQ(f->CreateUniMeshData(chest, true, false), 0);
  ASSERT_EQ(f->UnimeshActorCount(), 2);
  const long head = s.head->UnimeshVertOffset();
  ASSERT_EQ(head, s.hip->Geom()->numbVerts);
  f->BeginSetupMode();
  EXPECT_EQ(s.head->UnimeshVertOffset(), head);
  s.scene.SetChangeFlag(DEScene::kSetupMode);
  s.scene.ClearChangeFlag(DEScene::kSetupMode);
  Installed alert(BError::kResponseNoCancel);
  ASSERT_EQ(f->EndSetupMode(true), 0);
  ASSERT_EQ(f->UnimeshActor(1), s.head);
  EXPECT_EQ(s.head->UnimeshVertOffset(), head);
  s.head->SetParmValue("ztran", 3.0f);
  s.Pose();
  ASSERT_EQ(f->UpdateUniMeshData(), 0);
  const VERTEX* world = s.head->WorldSpaceVerts();
  ASSERT_NE(world, nullptr);
  for (long i = 0; i < s.head->Geom()->numbVerts; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(f->UnimeshGeom()->verts[head + i].z, world[i].z);
  }
}
