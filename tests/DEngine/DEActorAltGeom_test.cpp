// Alternate geometries of an actor: records, and switching between them and
// the actor's own geometry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BFileSearch.h"
#include "BSFile.h"
#include "BVertGroupProperty.h"
#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEParm.h"
#include "ChannelScene.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEWeightMap.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine";

ALTERNATE_ACTOR_GEOM* Record(const char* internal, const char* file) {
  ALTERNATE_ACTOR_GEOM* r = static_cast<ALTERNATE_ACTOR_GEOM*>(calloc(1, sizeof(ALTERNATE_ACTOR_GEOM)));
  strcpy(r->name, internal);
  strcpy(r->internalName, internal);
  strcpy(r->objFile, file);
  return r;
}

class AltGeomTest : public ::testing::Test {
 protected:
  AltGeomTest() : scene(nullptr, DEScene::NewMovie, nullptr) {
    saved = gGeomHandler;
    gGeomHandler = &cache;
    rootIndex = BFileSearch::smRootPathStrList.GetCount();
    BFileSearch::AppendRootPathStr(BString(kData.c_str()));
    actor = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
    actor->SetInternalName("box", false, false);
    scene.AddActorToEnd(actor, false, false);
  }
  ~AltGeomTest() override {
    BFileSearch::RemoveRootPathStr(rootIndex);
    scene.ActorList()->Remove(actor);
    delete actor;
    gGeomHandler = saved;
  }
  DEScene scene;
  DEGeomHandler cache;
  DEGeomHandler* saved;
  long rootIndex;
  DEActor3D* actor;
};

TEST_F(AltGeomTest, SwitchingAndBackGivesTheOwnGeometry) {
  for (bool managed : {true, false}) {
    GEOM* own = GEOM_ReadWavefront((kData + "/prop_quad.obj").c_str(), nullptr);
    if (managed) cache.AddGeom(own, "own", 0, 0, 0);
    actor->SetGeom(own);
    actor->SetStorageInfo(2, 7, "own.obj", nullptr);
    actor->AddAltGeom(Record("first", "prop_quad.obj"));
    actor->AddAltGeom(Record("second", "figure_hcb.obj"));
    actor->UseAlternateGeom(2);
    EXPECT_EQ(actor->CurrentAltGeom(), 2);
    ASSERT_NE(actor->Geom(), nullptr);
    EXPECT_EQ(actor->Geom()->numbVerts, 8) << "the figure file's mesh";
    GEOM* shown = actor->Geom();
    actor->UseAlternateGeom(2);  // the current one: nothing reloads
    EXPECT_EQ(actor->Geom(), shown);
    actor->UseAlternateGeom(0);
    EXPECT_EQ(actor->CurrentAltGeom(), 0);
    ASSERT_NE(actor->Geom(), nullptr);
    EXPECT_EQ(actor->Geom()->numbVerts, 4);
    if (managed) {
      EXPECT_EQ(actor->Geom(), own) << "the very mesh the cache holds";
    }
    EXPECT_EQ(actor->StorageKind(), 2);
    EXPECT_STREQ(actor->StorageName().c_str(), "own.obj");
    actor->DeleteAltGeomByInternalName("first");
    actor->DeleteAltGeomByInternalName("second");
    EXPECT_EQ(actor->NumAltGeoms(), 0);
    actor->SetGeom(nullptr);
  }
}

TEST_F(AltGeomTest, RecordsAreFoundAddedAndDeleted) {
  DEParm* sw = static_cast<DEParm*>(DEScene::CreateObject(47, &scene, nullptr));
  ASSERT_NE(sw, nullptr);
  sw->IParm("GeomSwitch", 1, 43, actor, 1);
  actor->AddParm(sw, true);
  actor->AddAltGeom(Record("hat", "a.obj"));
  actor->AddAltGeom(Record("cap", "b.obj"));
  actor->AddAltGeom(Record("hat", "c.obj"));
  EXPECT_FLOAT_EQ(sw->MaxValue(), 3.0f);
  EXPECT_STREQ(actor->FindAltGeomByInternalName("cap")->objFile, "b.obj");
  EXPECT_EQ(actor->FindAltGeomByInternalName("Cap"), nullptr);
  actor->DeleteAltGeomByInternalName("hat");
  ASSERT_EQ(actor->NumAltGeoms(), 1);
  EXPECT_STREQ(actor->AltGeomAt(1)->internalName, "cap");
  // A missing record or an empty file name changes nothing.
  actor->UseAlternateGeom(5);
  EXPECT_EQ(actor->CurrentAltGeom(), 0);
  strcpy(actor->AltGeomAt(1)->objFile, "");
  actor->UseAlternateGeom(1);
  EXPECT_EQ(actor->CurrentAltGeom(), 0);
}

}  // namespace

// A body part welded to its neighbours is shown with an alternate mesh that
// lists the same corners in another order: the weld pairs (its own to the
// part below, and the part above's to it) follow the mesh shown, so that
// welding closes the seam with the vertices that lie on it.
TEST(AltGeomWelds, WeldPairsFollowTheMeshShown) {
  DEGeomHandler cache;
  DEGeomHandler* saved = gGeomHandler;
  gGeomHandler = &cache;
  const long rootIndex = BFileSearch::smRootPathStrList.GetCount();
  BFileSearch::AppendRootPathStr(BString(kData.c_str()));
  {
    figtest::FigureScene s;
    for (DEActor3D* part : {s.chest, s.head}) {
      part->RemoveWeldGoalActor(part == s.chest ? s.hip : s.chest);
      SetActorWeldGoals(part, part == s.chest ? s.hip : s.chest);
    }
    s.chest->AddAltGeom(Record("turned", "figure_chest_turned.obj"));
    auto pairsLieOnTheSeam = [](DEActor3D* part, DEActor3D* below, const char* what) {
      const long j = part->WeldGoalActorIndex(below);
      ASSERT_GE(j, 0) << what;
      const std::map<long, long>* map = part->WeldGoalMap(j);
      ASSERT_NE(map, nullptr) << what;
      EXPECT_EQ(map->size(), 2u) << what;
      for (const auto& [a, b] : *map) {
        ASSERT_LT(a, part->Geom()->numbVerts) << what;
        ASSERT_LT(b, below->Geom()->numbVerts) << what;
        const VERTEX& p = part->Geom()->verts[a];
        const VERTEX& q = below->Geom()->verts[b];
        EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << what << ": " << a << " -> " << b;
      }
    };
    for (int shown : {1, 0, 1}) {
      SCOPED_TRACE(shown ? "turned chest" : "own chest");
      s.chest->UseAlternateGeom(shown);
      ASSERT_NE(s.chest->Geom(), nullptr);
      pairsLieOnTheSeam(s.chest, s.hip, "chest to hip");
      pairsLieOnTheSeam(s.head, s.chest, "head to chest");
    }
    s.chest->UseAlternateGeom(0);
  }
  BFileSearch::RemoveRootPathStr(rootIndex);
  gGeomHandler = saved;
}

// A record naming the file of the mesh already shown (another record's, or
// the actor's own cached mesh) shows that mesh with the actor's one use of
// it: while shown it is not marked shared, and once the actor is back on its
// own geometry, or its records are dropped while one is shown, only the uses
// of those still holding it are left.
TEST_F(AltGeomTest, ARecordNamingTheShownMeshesFileTakesNoSecondUse) {
  struct Case {
    const char* what;
    bool ownFromTheFile;
    int first, second;
  };
  const Case cases[] = {
      {"two records of one file", false, 1, 2},
      {"a record of the own mesh's file", true, 1, 0},
      {"a record of the own mesh's file, dropped while shown", true, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GEOM* own = nullptr;
    if (c.ownFromTheFile) {
      ASSERT_EQ(cache.LoadOneGeomFromObjFile("prop_quad.obj", false), 1);
      own = cache.FindGeomByNameAndType("prop_quad.obj", 0, 0, true, true, "prop_quad.obj", 0, 0);
    } else {
      own = GEOM_ReadWavefront((kData + "/figure_hcb.obj").c_str(), nullptr);
    }
    ASSERT_NE(own, nullptr);
    actor->SetGeom(own);
    const char* file = "prop_quad.obj";
    actor->AddAltGeom(Record("first", file));
    actor->AddAltGeom(Record("second", file));
    actor->UseAlternateGeom(c.first);
    GEOM* shown = actor->Geom();
    ASSERT_NE(shown, nullptr);
    DEGeomItem* item = cache.FindItemByGeom(shown);
    ASSERT_NE(item, nullptr);
    if (c.second >= 0) actor->UseAlternateGeom(c.second);
    if (c.second > 0) {
      EXPECT_EQ(actor->Geom(), shown);
      EXPECT_EQ(item->useCount, 1);
      EXPECT_FALSE(shown->flags & GEOM_SHARED);
      actor->UseAlternateGeom(0);
      EXPECT_EQ(cache.FindItemByGeom(shown), nullptr) << "no one holds the file's mesh any more";
    } else if (c.second < 0) {
      actor->FreeAltGeoms();
      EXPECT_EQ(actor->Geom(), own);
      EXPECT_EQ(item->useCount, 1) << "the shown use alone";
    } else {
      EXPECT_EQ(actor->Geom(), own);
      EXPECT_EQ(item->useCount, 1) << "the actor's own use alone";
      EXPECT_FALSE(own->flags & GEOM_SHARED);
    }
    actor->DeleteAltGeomByInternalName("first");
    actor->DeleteAltGeomByInternalName("second");
    actor->SetGeom(nullptr);
    cache.PurgeUnused();
    EXPECT_FALSE(cache.FileLoaded(0, 0, "prop_quad.obj"));
  }
}

// A polygon group deleted while an alternate mesh is shown changes that mesh
// alone: the weight maps, vertex groups and morphs keep numbering the
// vertices of the actor's own mesh, and work on it again once it is back.
TEST_F(AltGeomTest, DeletingAPolygonGroupOfTheShownMeshKeepsTheOwnMeshsData) {
  GEOM* own = GEOM_ReadWavefront((kData + "/two_groups.obj").c_str(), nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(own->numbVerts, 6);
  actor->SetGeom(own);
  BVertGroupProperty* pins = actor->AddVertsGroupByName("pins");
  pins->fVertBits.SetBit(1);
  pins->fVertBits.SetBit(5);
  DEWeightMap* map = actor->AddWeightMap("fade");
  map->Allocate(6, 0.0f);
  map->Values()[5] = 0.5f;
  struct Morph {
    const char* name;
    int vertex;
    VERTEX move;
    DETargetParm* t;
  } morphs[] = {{"lift", 5, {0, 2, 0}, nullptr}, {"push", 1, {3, 0, 0}, nullptr}};
  for (Morph& m : morphs) {
    GEOM* moved = GEOM_Clone(actor->Geom());
    moved->verts[m.vertex].x += m.move.x;
    moved->verts[m.vertex].y += m.move.y;
    moved->verts[m.vertex].z += m.move.z;
    m.t = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &scene, nullptr));
    actor->AddParm(m.t, false);
    m.t->ITargetParm(m.name, 1, 42, actor, 0, moved);
    GEOM_Free(moved);
    m.t->SetValue(1.0f);
  }
  actor->AddAltGeom(Record("fan", "altgeom_cut_fan.obj"));
  actor->UseAlternateGeom(1);
  ASSERT_EQ(actor->CurrentAltGeom(), 1);
  ASSERT_EQ(actor->Geom()->numbVerts, 5);
  actor->DeletePolygonGroup("cut");
  ASSERT_EQ(actor->Geom()->numbVerts, 3) << "the shown mesh lost its group";

  actor->UseAlternateGeom(0);
  ASSERT_EQ(actor->Geom()->numbVerts, 6);
  ASSERT_EQ(pins->fVertBits.GetSize(), 6);
  EXPECT_TRUE(pins->fVertBits.GetBit(1) && pins->fVertBits.GetBit(5));
  ASSERT_EQ(map->NumValues(), 6);
  EXPECT_FLOAT_EQ(map->Value(5), 0.5f);
  for (const Morph& m : morphs) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.t->TargetVertCount(), 6);
    std::vector<VERTEX> v(actor->Geom()->verts, actor->Geom()->verts + 6);
    const std::vector<VERTEX> rest = v;
    m.t->DoVertMunge(v.data(), 6, nullptr);
    for (int i = 0; i < 6; ++i) {
      const VERTEX want = i == m.vertex ? m.move : VERTEX{0, 0, 0};
      EXPECT_FLOAT_EQ(v[i].x - rest[i].x, want.x) << "vertex " << i;
      EXPECT_FLOAT_EQ(v[i].y - rest[i].y, want.y) << "vertex " << i;
      EXPECT_FLOAT_EQ(v[i].z - rest[i].z, want.z) << "vertex " << i;
    }
  }
  actor->DeleteAltGeomByInternalName("fan");
}

// An actor whose own mesh is kept in the scene file is saved while an
// alternate mesh is shown: the file keeps the own mesh (the shown one comes
// from its record's file again), so that the read scene has both.
TEST_F(AltGeomTest, AnOwnMeshKeptInTheSceneIsSavedWhileAnAlternateIsShown) {
  GEOM* own = GEOM_ReadWavefront((kData + "/two_groups.obj").c_str(), nullptr);
  ASSERT_NE(own, nullptr);
  actor->SetGeom(own);
  actor->SetStorageInfo(5, 0, nullptr, nullptr);
  actor->AddAltGeom(Record("fan", "altgeom_cut_fan.obj"));
  auto written = [this]() {
    BSFile f;
    f.Open("w", 0);
    actor->WriteGeomInfoBlock(&f);
    const std::string text = MemoryFileText(f);
    int verts = 0;
    for (size_t at = text.find("\tv "); at != std::string::npos; at = text.find("\tv ", at + 1)) ++verts;
    return std::make_pair(verts, text);
  };
  const auto before = written();
  EXPECT_EQ(before.first, 6) << before.second;
  actor->UseAlternateGeom(1);
  ASSERT_EQ(actor->Geom()->numbVerts, 5);
  const auto shown = written();
  EXPECT_EQ(shown.first, 6) << shown.second;
  EXPECT_EQ(shown.second, before.second) << "the own mesh, as it was";
  EXPECT_EQ(actor->Geom()->numbVerts, 5) << "the shown mesh stays shown";
  actor->UseAlternateGeom(0);
  EXPECT_EQ(actor->Geom()->numbVerts, 6);
  actor->DeleteAltGeomByInternalName("fan");
}
