// Actor geometry: taking and giving back cached meshes, the order in which
// channels deform vertices, and world-space vertices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BFileSearch.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_OBJ.h"
#include "GEOM_Primitives.h"

extern bool gTrackingOn;
extern bool gFastTracking;

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine";

class ActorGeomTest : public ::testing::Test {
 protected:
  ActorGeomTest() : scene(nullptr, DEScene::NewMovie, nullptr) {
    scene.fMovie->SetNumbFrames(30);
    gIOFlags = 0;
    saved = gGeomHandler;
    gGeomHandler = &cache;
    rootIndex = BFileSearch::smRootPathStrList.GetCount();
    BFileSearch::AppendRootPathStr(BString(kData.c_str()));
  }
  ~ActorGeomTest() override {
    BFileSearch::RemoveRootPathStr(rootIndex);
    gGeomHandler = saved;
    gTrackingOn = false;
    gFastTracking = false;
  }
  DEActor3D* Add(const char* name, int id = 11) {
    DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &scene, nullptr));
    a->SetName(name, false, false);
    a->SetInternalName(name, false, false);
    scene.AddActorToEnd(a, false, false);
    return a;
  }
  // An actor the scene does not hold, so that a test may delete it.
  DEActor3D* Loose(const char* name, int id = 11) {
    DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &scene, nullptr));
    a->SetInternalName(name, false, false);
    return a;
  }
  GEOM* Quad() { return GEOM_ReadWavefront((kData + "/prop_quad.obj").c_str(), nullptr); }

  DEScene scene;
  DEGeomHandler cache;
  DEGeomHandler* saved;
  long rootIndex;
};

// A channel that records when it deforms and moves every vertex by dx.
class RecordingParm : public DEDeformerParm {
 public:
  RecordingParm(int id, const char* name, long code, std::vector<std::string>* log, float dx = 0.0f)
      : DEDeformerParm(static_cast<ID>(id)), fLog(log), fDx(dx) {
    IParm(name, 1, static_cast<int>(code), nullptr, 0);
  }
  void DoVertMunge(VERTEX* verts, int count, VERTEX*) override {
    fLog->push_back(InternalName().c_str());
    lastCount = count;
    if (IsA(static_cast<ID>(88)) && actor && actor->SmoothTranDeltas()) {
      for (int i = 0; i < count; ++i) actor->SmoothTranDeltas()[i].x += fDx;
      return;
    }
    for (int i = 0; i < count; ++i) verts[i].x += fDx;
  }
  int lastCount = 0;

 private:
  std::vector<std::string>* fLog;
  float fDx;
};

}  // namespace

TEST_F(ActorGeomTest, CachedMeshUseFollowsTheActor) {
  const std::string file = kData + "/figure_parts.obj";
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(file.c_str(), false), 1);
  GEOM* hip = cache.FindGeomByNameAndType("hip", 0, 0, true, true, file.c_str(), 0, 0);
  ASSERT_NE(hip, nullptr);
  DEActor3D* a = Loose("hip", 7);
  EXPECT_EQ(a->SetGeom(hip, nullptr, false, nullptr), 0);
  EXPECT_EQ(a->SetGeom(hip, nullptr, false, nullptr), 0);  // the same mesh keeps its use
  EXPECT_EQ(cache.FindItemByGeom(hip)->useCount, 1);
  EXPECT_EQ(a->TrackingGeom(), hip);
  EXPECT_NE(a->DList(), nullptr);
  EXPECT_EQ(a->TrackingDList(), a->DList());
  EXPECT_FLOAT_EQ(a->GeomOffset().y, gGeomHandlerOffset[1]);
  // A second actor shares it; deleting the first gives back one use.
  DEActor3D* b = Add("hip2", 7);
  cache.IncrementUseOfGeom(hip);
  b->SetGeom(hip, nullptr, false, nullptr);
  EXPECT_TRUE(hip->flags & GEOM_SHARED);
  delete a;
  EXPECT_EQ(cache.FindItemByGeom(hip)->useCount, 1);
  EXPECT_EQ(b->SetGeom(nullptr, nullptr, false, nullptr), 1);
  EXPECT_EQ(cache.FindItemByGeom(hip), nullptr);
  EXPECT_EQ(b->DList(), nullptr);
}

TEST_F(ActorGeomTest, UnsharingCopiesTheCachedMesh) {
  const std::string file = kData + "/prop_quad.obj";
  ASSERT_EQ(cache.LoadOneGeomFromObjFile(file.c_str(), true), 1);
  GEOM* quad = cache.FindGeomByNameAndType(file.c_str(), 0, 0, false, false, file.c_str(), 0, 0);
  DEActor3D* a = Add("quad");
  a->SetGeom(quad, nullptr, false, nullptr);
  a->UnshareGeom();
  EXPECT_NE(a->Geom(), quad);
  EXPECT_EQ(a->StorageKind(), 5);
  EXPECT_EQ(cache.FindItemByGeom(quad), nullptr);  // its only use was given back
  EXPECT_EQ(a->Geom()->numbVerts, 4);
}

TEST_F(ActorGeomTest, UnreadableResourceKeepsTheGeometry) {
  DEActor3D* a = Add("ball");
  GEOM* quad = Quad();
  a->SetGeom(quad, nullptr, false, nullptr);
  EXPECT_FALSE(a->GetGeomFromResource(4));
  EXPECT_EQ(a->Geom(), quad);
}

TEST_F(ActorGeomTest, PropWorldVerticesByHand) {
  DEActor3D* a = Add("quad");
  a->AddStandardParms(nullptr);
  VERTEX zero = {0, 0, 0};
  a->SetGeom(Quad(), &zero, false, nullptr);
  a->SetParmValue("zrot", 90.0f);
  a->SetParmValue("yScale", 2.0f);
  a->SetParmValue("xtran", 3.0f);
  a->SetParmValue("ztran", -1.0f);
  a->ApplyParms();
  VERTEX* w = a->WorldSpaceVerts();
  ASSERT_NE(w, nullptr);
  // scaled along y about the origin, turned 90 degrees about z, moved
  const VERTEX expected[4] = {{3, 0, -1}, {3, 1, -1}, {1, 1, -1}, {1, 0, -1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(w[i].x, expected[i].x, 1e-5f) << i;
    EXPECT_NEAR(w[i].y, expected[i].y, 1e-5f) << i;
    EXPECT_NEAR(w[i].z, expected[i].z, 1e-5f) << i;
  }
  EXPECT_TRUE(a->Flags() & DEActor3D::kFlagWorldVertsValid);
  EXPECT_FALSE(a->Flags() & DEActor3D::kFlagWorldVertsStale);
  EXPECT_NEAR(a->Bounds()[0], 1.0f, 1e-5f);
  EXPECT_NEAR(a->Bounds()[3], 3.0f, 1e-5f);
  // The rest positions are untouched.
  EXPECT_EQ(a->Geom()->verts[2].x, 1.0f);
  EXPECT_EQ(a->Geom()->verts[2].y, 1.0f);
}

TEST_F(ActorGeomTest, WorldVerticesEdgeCases) {
  DEActor3D* empty = Add("empty");
  EXPECT_EQ(empty->WorldSpaceVerts(), nullptr);
  DEActor3D* a = Add("quad");
  a->AddStandardParms(nullptr);
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->ApplyParms();
  ASSERT_NE(a->WorldSpaceVerts(), nullptr);
  const float before = a->WorldSpaceVerts()[1].x;
  // Not stale: nothing is recomputed.
  a->SetParmValue("xtran", 5.0f);
  a->CalcLocalMat();
  a->CalcWorldMat();
  EXPECT_EQ(a->ComputeWorldSpaceVerts(false), 0);
  EXPECT_EQ(a->WorldSpaceVerts()[1].x, before);
  // An actor that is off keeps its old positions and is not valid.
  a->SetOnOff(false, false, false);
  a->SetChanged(true);
  EXPECT_EQ(a->ComputeWorldSpaceVerts(false), 0);
  EXPECT_FALSE(a->Flags() & DEActor3D::kFlagWorldVertsValid);
  a->SetOnOff(true, false, false);
  EXPECT_NEAR(a->WorldSpaceVerts()[1].x, 6.0f, 1e-5f);
}

TEST_F(ActorGeomTest, TemporaryWorldSwap) {
  DEActor3D* a = Add("quad");
  a->AddStandardParms(nullptr);
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->SetParmValue("ytran", 2.0f);
  a->ApplyParms();
  a->GeomRestoreToLocal();  // without a swap: nothing
  VERTEX* local = a->Geom()->verts;
  a->GeomTempraryLocalToWorld();
  EXPECT_NE(a->Geom()->verts, local);
  EXPECT_FLOAT_EQ(a->Geom()->verts[0].y, 2.0f);
  a->GeomRestoreToLocal();
  EXPECT_EQ(a->Geom()->verts, local);
  EXPECT_FLOAT_EQ(a->Geom()->verts[0].y, 0.0f);
}

TEST_F(ActorGeomTest, TrackingBoxRefit) {
  DEActor3D* a = Add("box");
  VERTEX c = {0, 0, 0};
  GEOM* cube = GEOM_Cube(c, 2.0f);  // spans -1..1
  a->SetGeom(cube, nullptr, true, nullptr);
  ASSERT_NE(a->TrackingGeom(), cube);
  ASSERT_EQ(a->TrackingGeom()->numbVerts, 8);
  a->ApplyParms();
  a->SetFlag(DEActor3D::kFlagVertsMoved, true);
  ASSERT_NE(a->WorldSpaceVerts(), nullptr);
  const VERTEX& v0 = a->TrackingGeom()->verts[0];
  EXPECT_FLOAT_EQ(v0.x, -0.75f);
  EXPECT_FLOAT_EQ(v0.y, -0.75f);
  EXPECT_FLOAT_EQ(v0.z, 0.75f);
  EXPECT_FLOAT_EQ(a->TrackingGeom()->verts[6].x, 0.75f);
  EXPECT_FALSE(a->Flags() & DEActor3D::kFlagVertsMoved);
}

TEST_F(ActorGeomTest, MungeOrder) {
  struct P {
    int id;
    const char* name;
    long code;
  };
  const struct {
    const char* label;
    std::vector<P> parms;
    std::vector<std::string> order;
  } cases[] = {
      {"simple: list order", {{60, "morph", 42}, {39, "a", 0}, {81, "joint", 30}}, {"morph", "a", "joint"}},
      {"smooth translation: up to the first joint, then the rest",
       {{39, "a", 0}, {81, "joint", 30}, {39, "b", 0}, {89, "st", 121}},
       {"a", "joint", "b", "st"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    DEActor3D* a = Add(c.label);
    a->SetGeom(Quad(), nullptr, false, nullptr);
    for (const P& p : c.parms) a->AddParm(new RecordingParm(p.id, p.name, p.code, &log), true);
    a->ApplyParms();
    ASSERT_NE(a->WorldSpaceVerts(), nullptr);
    EXPECT_EQ(log, c.order) << c.label;
  }
}

TEST_F(ActorGeomTest, SmoothTranslationsAddOnceAfterAllChannels) {
  std::vector<std::string> log;
  DEActor3D* a = Add("a");
  a->SetGeom(Quad(), nullptr, false, nullptr);
  // Smooth translations deform from the first joint on.
  a->AddParm(new RecordingParm(81, "joint", 30, &log), false);
  a->AddParm(new RecordingParm(89, "st1", 121, &log, 0.5f), false);
  a->AddParm(new RecordingParm(89, "st2", 121, &log, 0.25f), false);
  EXPECT_TRUE(a->HasSmoothTranChannels());
  a->ApplyParms();
  VERTEX* w = a->WorldSpaceVerts();
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w[0].x, 0.75f);
  EXPECT_FLOAT_EQ(w[1].x, 1.75f);
  EXPECT_EQ(log, (std::vector<std::string>{"joint", "st1", "st2"}));
}

TEST_F(ActorGeomTest, FastTrackingDeformsTheTrackingVertices) {
  std::vector<std::string> log;
  DEActor3D* a = Add("a");
  a->SetGeom(Quad(), nullptr, true, nullptr);
  RecordingParm* morph = new RecordingParm(60, "morph", 42, &log);
  RecordingParm* full = new RecordingParm(39, "full", 90, &log);
  a->AddParm(morph, true);
  a->AddParm(full, true);
  gTrackingOn = true;
  gFastTracking = true;
  a->ApplyParms();
  ASSERT_NE(a->WorldSpaceVerts(), nullptr);
  EXPECT_EQ(morph->lastCount, 8);                     // the box
  EXPECT_EQ(full->lastCount, 4);                      // full-array codes always the mesh
}
