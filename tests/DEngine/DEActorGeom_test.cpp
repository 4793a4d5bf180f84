// Actor geometry: taking and giving back cached meshes, the order in which
// channels deform vertices, and world-space vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BFileSearch.h"
#include "BGeomMaterial.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEDisplayGlobals.h"
#include "CPB_Point3d.h"
#include "DEIOFlags.h"
#include "DEInkyChain.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_OBJ.h"
#include "GEOM_Primitives.h"
#include "MAT.h"
#include "MEM.h"
#include "FigureTestSupport.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MEScene.h"

extern bool gTrackingOn;
extern bool gFastTracking;

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine";

class ActorGeomTest : public ::testing::Test {
 protected:
  ActorGeomTest() : cs(30), scene(cs.scene) {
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
  DEActor3D* Add(const char* name, int id = 11) { return cs.Adopt(Loose(name, id), name); }
  // An actor the scene does not hold, so that a test may delete it.
  DEActor3D* Loose(const char* name, int id = 11) {
    DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &scene, nullptr));
    a->SetInternalName(name, false, false);
    return a;
  }
  GEOM* Quad() { return GEOM_ReadWavefront((kData + "/prop_quad.obj").c_str(), nullptr); }

  ChannelScene cs;
  DEScene& scene;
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
  EXPECT_FALSE(a->GetGeomFromResource(8));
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

TEST_F(ActorGeomTest, PolygonNormals) {
  GEOM* g = GEOM_ReadWavefront((kData + "/normals.obj").c_str(), nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->numbElems, 3);
  VERTEX* normals = GEOM_CopyVerts(g->verts, g->numbElems);
  unsigned char back[3] = {9, 9, 9};
  ComputePolygonNormals(g, true, normals, back);
  const VERTEX expected[3] = {{0, 0, 1}, {0, 0, 0}, {0, 0, 1}};  // square, degenerate, two-point line
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(normals[i].x, expected[i].x, 1e-6f) << i;
    EXPECT_NEAR(normals[i].y, expected[i].y, 1e-6f) << i;
    EXPECT_NEAR(normals[i].z, expected[i].z, 1e-6f) << i;
    EXPECT_EQ(back[i], 0) << i;
  }
  VERTEX raw;
  EXPECT_EQ(ComputePolyNormal(g, 0, false, &raw), 4);
  EXPECT_FLOAT_EQ(raw.z, 2.0f);  // Newell's sum, twice the area
  MEM_Free(normals);
  GEOM_Free(g);
}

TEST_F(ActorGeomTest, PosedVertexNormals) {
  DEActor3D* a = Add("quad");
  a->AddStandardParms(nullptr);
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->SetParmValue("xrot", 90.0f);
  a->ApplyParms();
  ASSERT_NE(a->WorldSpaceVerts(), nullptr);
  ASSERT_NE(a->DList()->vnormals, nullptr);
  const VERTEX& n = a->DList()->vnormals[0];
  EXPECT_NEAR(n.x, 0.0f, 1e-5f);
  EXPECT_NEAR(n.y, -1.0f, 1e-5f);
  EXPECT_NEAR(n.z, 0.0f, 1e-5f);
}

// A prop scaled far down and one scaled far up are still lit: their posed
// polygon and vertex normals are of unit length, each along its own prop's
// facing, never zero or NaN.
TEST_F(ActorGeomTest, PosedNormalsOfTinyAndHugeProps) {
  struct Case {
    const char* name;
    float scale;
    float xrot;
    VERTEX facing;
  };
  const Case cases[] = {{"speck", 1e-20f, 0.0f, {0, 0, 1}},
                        {"sliver", 1e-12f, -90.0f, {0, 1, 0}},
                        {"vast", 1e12f, 90.0f, {0, -1, 0}},
                        {"cosmos", 1e20f, 0.0f, {0, 0, 1}}};
  std::vector<DEActor3D*> props;
  for (const Case& c : cases) {
    DEActor3D* a = Add(c.name);
    a->AddStandardParms(nullptr);
    GEOM* g = Quad();
    ASSERT_NE(g, nullptr);
    for (long i = 0; i < g->numbVerts; ++i) {
      g->verts[i].x *= c.scale;
      g->verts[i].y *= c.scale;
    }
    a->SetGeom(g, nullptr, false, nullptr);
    a->SetParmValue("xrot", c.xrot);
    props.push_back(a);
  }
  for (DEActor3D* a : props) {
    a->ApplyParms();
    ASSERT_NE(a->WorldSpaceVerts(), nullptr);
  }
  for (size_t k = 0; k < props.size(); ++k) {
    const Case& c = cases[k];
    EDGELIST* list = props[k]->DList();
    ASSERT_NE(list, nullptr) << c.name;
    ASSERT_NE(list->pnormals, nullptr) << c.name;
    ASSERT_NE(list->vnormals, nullptr) << c.name;
    const VERTEX& p = list->pnormals[0];
    EXPECT_NEAR(p.x, c.facing.x, 1e-4f) << c.name;
    EXPECT_NEAR(p.y, c.facing.y, 1e-4f) << c.name;
    EXPECT_NEAR(p.z, c.facing.z, 1e-4f) << c.name;
    for (long v = 0; v < 4; ++v) {
      const VERTEX& n = list->vnormals[v];
      EXPECT_NEAR(n.x, c.facing.x, 1e-4f) << c.name << " " << v;
      EXPECT_NEAR(n.y, c.facing.y, 1e-4f) << c.name << " " << v;
      EXPECT_NEAR(n.z, c.facing.z, 1e-4f) << c.name << " " << v;
    }
  }
}

TEST_F(ActorGeomTest, MeshEngineObjectsAndTheirPrepareCall) {
  DEActor3D* a = Add("quad");
  a->AddStandardParms(nullptr);
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->SetParmValue("xtran", 2.0f);
  a->ApplyParms();
  MEObject* object = a->MeObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(a->MeTrackingObject(), object);  // one object when the tracking geometry is the geometry
  EXPECT_STREQ(object->fInternalName.c_str(), "quad");
  scene.fMEScene->SetCurrentObjectByInternalName("quad");
  EXPECT_EQ(scene.fMEScene->fCurrentObject, object);

  EXPECT_EQ(meEngineObjectPrepareProc(nullptr, a), -1);
  EXPECT_EQ(meEngineObjectPrepareProc(object, nullptr), -2);
  VERTEX* own = a->Geom()->verts;
  EXPECT_EQ(meEngineObjectPrepareProc(object, a), 0);
  EXPECT_EQ(a->Geom()->verts, a->DList()->verts);  // drawn from the posed list
  EXPECT_FLOAT_EQ(object->fWorldMatrix[3][0], 2.0f);
  EXPECT_TRUE(object->fFlags & MEObject::kVisible);
  EXPECT_TRUE(object->fFlags & MEObject::kCastsShadow);
  EXPECT_EQ(meEngineObjectEndProc(object, a), 0);
  EXPECT_EQ(a->Geom()->verts, own);
  EXPECT_EQ(meEngineObjectEndProc(nullptr, a), -1);
  // Fast tracking still draws the single object.
  gTrackingOn = gFastTracking = true;
  EXPECT_EQ(meEngineObjectPrepareProc(object, a), 0);
  meEngineObjectEndProc(object, a);
}

TEST(ActorNormalColours, NormalsBecomeColoursOfTheViewDirection) {
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float scaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  const float turned[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // 90 degrees about z
  const struct {
    const float* m;
    CPB_Point3d n, want;
  } cases[] = {
      {identity, {1, 0, 0}, {0, 0.5f, 0.5f}},   {identity, {0, 0, -1}, {0.5f, 0.5f, 1}},
      {scaled, {1, 0, 0}, {0, 0.5f, 0.5f}},     {turned, {0, 1, 0}, {0, 0.5f, 0.5f}},
      {turned, {1, 0, 0}, {0.5f, 1, 0.5f}},
  };
  for (const auto& c : cases) {
    CPB_Point3d out = {9, 9, 9};
    EXPECT_TRUE(TransformNormals(&out, &c.n, 1, c.m, false, 1.0f));
    EXPECT_NEAR(out.x, c.want.x, 1e-6);
    EXPECT_NEAR(out.y, c.want.y, 1e-6);
    EXPECT_NEAR(out.z, c.want.z, 1e-6);
  }
  // Blending mixes the new colour into what was there.
  CPB_Point3d normal = {1, 0, 0}, out = {1, 1, 1};
  TransformNormals(&out, &normal, 1, identity, true, 0.25f);
  EXPECT_NEAR(out.x, 0.75f, 1e-6);
  EXPECT_NEAR(out.y, 0.875f, 1e-6);
}

// The object's material draws in the mode of the actor's display style; an
// outline takes the actor's colour.
TEST_F(ActorGeomTest, PrepareChoosesTheDrawModeOfTheDisplayStyle) {
  DEActor3D* a = Add("quad");
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->ApplyParms();
  MEObject* object = a->MeObject();
  ASSERT_NE(object, nullptr);
  const struct {
    int style;
    void (MEMaterial::*mode)();
  } cases[] = {{1, &MEMaterial::SetWireMode}, {5, &MEMaterial::SetSmoothMode}, {3, &MEMaterial::SetSilhouetteMode},
               {15, &MEMaterial::SetFlatLinedMode}, {7, &MEMaterial::SetToonShadedOutlinedMode},
               {2, &MEMaterial::SetOutlineMode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    a->SetDisplayStyleValue(c.style);
    object->fDisplayMaterial.fFlags &= ~static_cast<uint64_t>(MEMaterial::kModeBits);
    ASSERT_EQ(meEngineObjectPrepareProc(object, a), 0);
    meEngineObjectEndProc(object, a);
    MEMaterial want;
    (want.*c.mode)();
    EXPECT_EQ(object->fDisplayMaterial.fFlags & MEMaterial::kModeBits, want.fFlags & MEMaterial::kModeBits);
  }
  a->SetColor(32768, 0, 65535);
  ASSERT_EQ(meEngineObjectPrepareProc(object, a), 0);
  meEngineObjectEndProc(object, a);
  EXPECT_FLOAT_EQ(object->fDisplayMaterial.fLineColor.r, 0.5f);
  EXPECT_FLOAT_EQ(object->fDisplayMaterial.fLineColor.b, 65535 / 65536.0f);
  EXPECT_TRUE(object->fFlags & 0x40);
}

// In the normals display the drawn mesh is coloured by its normals while the
// object is drawn, and the colours go with the end call.
TEST_F(ActorGeomTest, NormalsDisplayColoursTheMeshWhileDrawn) {
  DEActor3D* a = Add("quad");
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->ApplyParms();
  MEObject* object = a->MeObject();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(meEngineObjectPrepareProc(object, a), 0);
  EXPECT_EQ(object->Geom()->mVertColors, nullptr);
  meEngineObjectEndProc(object, a);
  scene.fDisplayStyle = 11;
  MAT_Identity(scene.fViewMatrix);
  ASSERT_EQ(meEngineObjectPrepareProc(object, a), 0);
  const float* colours = object->Geom()->mVertColors;
  const float blue = colours ? colours[2] : -1.0f;
  meEngineObjectEndProc(object, a);
  EXPECT_NE(colours, nullptr);
  EXPECT_NEAR(blue, 0.5f - 0.5f * a->DList()->vnormals[0].z, 1e-5);
  EXPECT_EQ(object->Geom()->mVertColors, nullptr);
  scene.fDisplayStyle = 1;
}

// A body part draws with its figure's materials of the names its mesh uses.
TEST(ActorFigureMaterials, PrepareBindsTheFiguresMaterials) {
  figtest::FigureScene s;
  MEMaterial* skin = DEFigure::AllocMaterial();
  skin->SetInternalName("skin");
  s.figure->AdoptMaterial(skin);
  GEOM* mesh = s.chest->Geom();
  long slot = -1;
  for (long i = 0; i < mesh->NumMaterials(); ++i)
    if (strcmp(mesh->Material(i)->Name(), "skin") == 0) slot = i;
  ASSERT_GE(slot, 0);
  mesh->SetMaterialMtl(slot, nullptr);
  ASSERT_NE(s.chest->MeObject(), nullptr);
  meEngineObjectPrepareProc(s.chest->MeObject(), s.chest);
  meEngineObjectEndProc(s.chest->MeObject(), s.chest);
  EXPECT_EQ(mesh->Material(slot)->fMtl, skin);
}

// Picking while weights are painted reaches plain props but not other prop
// kinds (here a curve prop); outside those tools, or when not picking, every object is drawn.
TEST_F(ActorGeomTest, PickingWhilePaintingWeightsLeavesOutOtherPropKinds) {
  const struct {
    int id;
    bool picking, painting;
    int result;
  } cases[] = {
      {13, true, true, -3}, {12, true, true, 0}, {13, false, true, 0}, {13, true, false, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    DEActor3D* a = Add(("quad" + std::to_string(n++)).c_str(), c.id);
    a->SetGeom(Quad(), nullptr, false, nullptr);
    a->ApplyParms();
    ASSERT_NE(a->MeObject(), nullptr);
    scene.fWeightPaintMode = c.painting;
    scene.fMEScene->SetPickMode(c.picking);
    const int got = meEngineObjectPrepareProc(a->MeObject(), a);
    if (got == 0) meEngineObjectEndProc(a->MeObject(), a);
    EXPECT_EQ(got, c.result);
    scene.fMEScene->SetPickMode(false);
    scene.fWeightPaintMode = false;
  }
}

TEST_F(ActorGeomTest, TrackingObjectDrawsOnlyInFastDisplay) {
  DEActor3D* a = Add("quad");
  a->SetGeom(Quad(), nullptr, true, nullptr);
  a->ApplyParms();
  MEObject* main = a->MeObject();
  MEObject* proxy = a->MeTrackingObject();
  ASSERT_NE(proxy, nullptr);
  ASSERT_NE(proxy, main);
  EXPECT_STREQ(proxy->fInternalName.c_str(), "quad_proxy");
  EXPECT_EQ(meEngineObjectPrepareProc(proxy, a), -1);
  EXPECT_EQ(meEngineObjectPrepareProc(main, a), 0);
  meEngineObjectEndProc(main, a);
  gTrackingOn = gFastTracking = true;
  EXPECT_EQ(meEngineObjectPrepareProc(main, a), -1);
  EXPECT_EQ(meEngineObjectPrepareProc(proxy, a), 0);
  EXPECT_TRUE(proxy->fFlags & MEObject::kVisible);
  meEngineObjectEndProc(proxy, a);
  // The ground casts no shadow; an actor that is off is not shown.
  gTrackingOn = gFastTracking = false;
  DEActor3D* ground = Add("GROUND");
  ground->SetGeom(Quad(), nullptr, false, nullptr);
  ground->SetOnOff(false, false, false);
  EXPECT_EQ(meEngineObjectPrepareProc(ground->MeObject(), ground), 0);
  EXPECT_FALSE(ground->MeObject()->fFlags & MEObject::kCastsShadow);
  EXPECT_FALSE(ground->MeObject()->fFlags & MEObject::kVisible);
  meEngineObjectEndProc(ground->MeObject(), ground);
}

TEST_F(ActorGeomTest, SkeletonBone) {
  DEActor3D* a = Add("forearm", 7);
  a->CreateSkeletonGeom();  // outside setup mode: nothing
  EXPECT_EQ(a->Geom(), nullptr);
  scene.SetChangeFlag(DEScene::kSetupMode);
  a->SetEndPoint(0, 0, 0);  // a bone of no length
  a->CreateSkeletonGeom();
  ASSERT_NE(a->Geom(), nullptr);
  EXPECT_EQ(a->Geom()->numbVerts, 5);
  EXPECT_EQ(a->Geom()->numbElems, 4);
  EXPECT_FLOAT_EQ(a->Geom()->verts[2].y, -0.05f);  // opened up downward
  EXPECT_TRUE(a->Flags() & DEActor3D::kFlagShowAsBone);
  // The fins are a tenth of the bone wide on each side, the turned pair too.
  DEActor3D* b = Add("shin", 7);
  b->SetEndPoint(0, -1, 0);
  b->CreateSkeletonGeom();
  ASSERT_NE(b->Geom(), nullptr);
  EXPECT_FLOAT_EQ(b->Geom()->verts[2].y, -1.0f);
  for (int i : {0, 1, 3, 4}) {
    const VERTEX& v = b->Geom()->verts[i];
    EXPECT_NEAR(v.y, 0.0f, 1e-6f) << i;
    EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 0.1f, 1e-5f) << i;
  }
  DEActor3D* body = Add("BODY", 7);
  body->CreateSkeletonGeom();
  EXPECT_EQ(body->Geom(), nullptr);
  scene.ClearChangeFlag(DEScene::kSetupMode);
}

TEST_F(ActorGeomTest, ConformingTarget) {
  DEActor3D* target = Add("shin:1", 7);
  target->AddStandardParms(nullptr);
  DEActor3D* a = Add("shin:2", 7);
  a->SetConformingTarget(target, true, false);
  EXPECT_EQ(a->ConformingTargetActor(), target);
  EXPECT_EQ(target->ConformingCount(), 1);
  EXPECT_EQ(a->TargetParmByName("XROT"), target->FindParmByCode(1));
  a->SetConformingTarget(a, true, false);  // itself: cleared
  EXPECT_EQ(a->ConformingTargetActor(), nullptr);
  EXPECT_EQ(target->ConformingCount(), 0);
  EXPECT_EQ(a->TargetParmByName("xrot"), nullptr);
}

TEST_F(ActorGeomTest, SubdivisionVerticesAndGeometryChannels) {
  DEActor3D* a = Add("quad");
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->ApplyParms();
  EXPECT_EQ(a->SubdivWorldSpaceVerts(0), a->WorldSpaceVerts());
  EXPECT_EQ(a->SubdivWorldSpaceVerts(2), nullptr);
  EXPECT_EQ(a->SubdivVertexNormals(0), a->DList()->vnormals);
  EXPECT_EQ(a->SubdivGeom(0, false), a->MeObject()->Geom());
  a->SetCreaseAngle(45.0f);
  EXPECT_FLOAT_EQ(a->CreaseAngle(), 45.0f);
  EXPECT_FLOAT_EQ(a->MeObject()->Geom()->mCreaseAngle, 45.0f);
  a->AddParm(static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(48), &scene, nullptr)), true);
  a->AddParm(static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(39), &scene, nullptr)), true);
  a->DeleteGeomChannels();
  ASSERT_EQ(a->NumParms(), 1);
  EXPECT_EQ(a->Parms().GetAt(0)->ObjectID(), 39);
}

TEST_F(ActorGeomTest, WorldSpaceIKObjectsAreMadeOnFirstUse) {
  DEActor3D* a = Add("quad");
  a->AddStandardParms(nullptr);
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->SetParmValue("ytran", 1.0f);
  a->ApplyParms();
  EXPECT_EQ(a->MeIkObject(), nullptr);
  a->SetFlag(DEActor3D::kFlagIKWorld, true);
  EXPECT_EQ(a->ComputeWorldSpaceVerts(false), 0);
  ASSERT_NE(a->MeIkObject(), nullptr);
  EXPECT_STREQ(a->MeIkObject()->fInternalName.c_str(), "quad_IK");
  ASSERT_NE(a->IkDList(), nullptr);
  // Not a dragged IK goal: the copy stays hidden.
  EXPECT_EQ(meEngineObjectPrepareProc(a->MeIkObject(), a), 0);
  EXPECT_FALSE(a->MeIkObject()->fFlags & MEObject::kVisible);
  meEngineObjectEndProc(a->MeIkObject(), a);
  a->SetFlag(DEActor3D::kFlagIKWorld, false);
  EXPECT_EQ(a->ComputeWorldSpaceVerts(true), 0);
  EXPECT_EQ(a->MeIkTrackingObject(), nullptr);
}

// After the world positions: a shown origin marker follows the actor, and the
// main object's level geometries are marked to be made again, with tangent
// bases when the actor uses tangents.
TEST_F(ActorGeomTest, WorldPositionsRefreshTheOriginMarkerAndTheMainObject) {
  DEActor3D* a = Add("quad");
  a->AddStandardParms(nullptr);
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->MakeOriginGeom();
  ASSERT_TRUE(a->InitDList());
  ASSERT_NE(a->OriginDList(), nullptr);
  a->SetAlwaysDisplayOrigin(true);
  a->SetParmValue("ytran", 2.0f);
  a->ApplyParms();
  for (bool tangents : {true, false}) {
    SCOPED_TRACE(tangents);
    a->SetUsesTangents(tangents);
    a->MeObject()->fFlags &= ~static_cast<uint64_t>(MEObject::kSubdivPending | MEObject::kLevelTangentBases);
    a->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
    EXPECT_EQ(a->ComputeWorldSpaceVerts(false), 0);
    EXPECT_EQ((a->MeObject()->fFlags & MEObject::kLevelTangentBases) != 0, tangents);
    EXPECT_TRUE(a->MeObject()->fFlags & MEObject::kSubdivPending);
  }
  GEOM* marker = a->OriginGeom();
  ASSERT_NE(marker, nullptr);
  EXPECT_NEAR(a->OriginDList()->worldVerts[0].y, marker->verts[0].y + 2.0f, 1e-5);
}

// An IK goal dragged beyond its chain's reach is computed a second time at
// the goal, which makes its world-space copy; the actor's own placement and
// state come back afterwards.
TEST_F(ActorGeomTest, OverextendedGoalIsComputedAgainAtTheGoal) {
  DEActor3D* a = Add("quad");
  a->AddStandardParms(nullptr);
  a->SetGeom(Quad(), nullptr, false, nullptr);
  a->ApplyParms();
  DEInkyChain chain;
  const VERTEX o = {0, 0, 0}, e = {0, 1, 0};
  chain.AddLink(1.0f, &o, &e, nullptr, 0);
  chain.SetOnOff(true);
  float goal[4][4];
  MAT_Identity(goal);
  goal[3][0] = 5.0f;
  chain.SetGoalWorldMat(goal);
  a->SetGoalChain(&chain);
  a->SetIKGoal(true);
  float before[4][4];
  a->GetWorldMatrix(before);
  for (bool tracking : {false, true}) {
    SCOPED_TRACE(tracking);
    gTrackingOn = tracking;
    a->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
    EXPECT_EQ(a->ComputeWorldSpaceVerts(false), 0);
    EXPECT_EQ(a->MeIkObject() != nullptr, tracking) << "made only while the goal is dragged";
  }
  float after[4][4];
  a->GetWorldMatrix(after);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(after[r][c], before[r][c]);
  EXPECT_FALSE(a->Flags() & DEActor3D::kFlagIKWorld);
  EXPECT_EQ(gHiliteActor, 0);
  a->SetGoalChain(nullptr);
  a->SetIKGoal(false);
}

TEST_F(ActorGeomTest, SingleSkinQueries) {
  DEFigure* figure = new DEFigure(&scene, nullptr);
  const struct {
    const char* label;
    long skin;
    int id;
    bool withFigure;
    bool fast;
    bool draws, acts;
    int effective;
  } cases[] = {
      {"own bending", 0, 7, true, false, false, false, 0},
      {"one skin", 3, 7, true, false, true, true, 2},
      {"other single-skin type", 2, 7, true, false, true, false, 0},
      {"prop", 3, 12, true, false, false, false, 1},
      {"fast tracking", 3, 7, true, true, false, false, 2},
      {"not with the figure", 3, 7, false, false, false, false, 1},
  };
  for (const auto& c : cases) {
    figure->SetSkinType(c.skin);
    figure->SetCurSubdivLevel(2);
    DEActor3D* a = Add(c.label, c.id);
    a->SetFigure(figure);
    a->SetSubdivLevel(1);
    a->SetSubdivideWithFigure(c.withFigure);
    gTrackingOn = gFastTracking = c.fast;
    EXPECT_EQ(a->DrawsAsSingleSkin(), c.draws) << c.label;
    EXPECT_EQ(a->ActsLikeSingleSkin(), c.acts) << c.label;
    EXPECT_EQ(a->EffectiveSubdivLevel(), c.effective) << c.label;
    a->SetFigure(nullptr);
  }
  gTrackingOn = gFastTracking = false;
  figure->SetSkinType(3);
  DEActor3D* part = Add("part", 7);
  part->SetGeom(Quad(), nullptr, false, nullptr);
  part->SetFigure(figure);
  part->ApplyParms();
  // Drawn through the skin, the part's own object stays hidden.
  EXPECT_EQ(meEngineObjectPrepareProc(part->MeObject(), part), 0);
  EXPECT_FALSE(part->MeObject()->fFlags & MEObject::kVisible);
  meEngineObjectEndProc(part->MeObject(), part);
  part->SetFigure(nullptr);
  delete figure;
}

namespace {

// A movie that is playing.
struct PlayingMovie : DEMovie {
  explicit PlayingMovie(DEScene* scene) : DEMovie(scene) { fPlaying = 1; }
};

}  // namespace

// The tracking box follows the deformed mesh, but not while the movie plays
// (it is refitted once playing stops).
TEST_F(ActorGeomTest, TrackingBoxIsNotRefitWhileTheMoviePlays) {
  DEActor3D* a = Add("box");
  VERTEX c = {0, 0, 0};
  a->SetGeom(GEOM_Cube(c, 2.0f), nullptr, true, nullptr);
  ASSERT_EQ(a->TrackingGeom()->numbVerts, 8);
  a->ApplyParms();
  PlayingMovie movie(&scene);
  DEMovie* saved = gMovie;
  gMovie = &movie;
  a->SetFlag(DEActor3D::kFlagVertsMoved, true);
  a->SetChanged(true);
  EXPECT_EQ(a->ComputeWorldSpaceVerts(false), 0);
  gMovie = saved;
  EXPECT_FLOAT_EQ(a->TrackingGeom()->verts[0].x, -1.0f) << "left as it was";
  EXPECT_TRUE(a->Flags() & DEActor3D::kFlagVertsMoved);
  a->SetChanged(true);
  EXPECT_EQ(a->ComputeWorldSpaceVerts(false), 0);
  EXPECT_FLOAT_EQ(a->TrackingGeom()->verts[0].x, -0.75f);
  EXPECT_FALSE(a->Flags() & DEActor3D::kFlagVertsMoved);
}

// An actor whose world vertices are handled elsewhere only has its main
// object's tangent setting refreshed: its positions stay as they are.
TEST_F(ActorGeomTest, WorldVerticesHandledElsewhereOnlyRefreshTheTangentSetting) {
  for (bool tangents : {false, true}) {
    DEActor3D* a = Add(tangents ? "with tangents" : "without tangents");
    a->AddStandardParms(nullptr);
    a->SetGeom(Quad(), nullptr, false, nullptr);
    a->ApplyParms();
    ASSERT_NE(a->WorldSpaceVerts(), nullptr);
    ASSERT_NE(a->MeObject(), nullptr);
    const float before = a->WorldSpaceVerts()[1].x;
    a->MeObject()->fFlags &= ~static_cast<uint64_t>(MEObject::kSubdivPending | MEObject::kLevelTangentBases);
    a->SetFlag(DEActor3D::kFlagWorldHandledElsewhere, true);
    a->SetParmValue("xtran", 5.0f);
    a->CalcLocalMat();
    a->CalcWorldMat();
    a->SetUsesTangents(tangents);  // (the channels set it while the matrices are made)
    a->SetChanged(true);
    EXPECT_EQ(a->ComputeWorldSpaceVerts(false), 0);
    EXPECT_EQ(a->WorldSpaceVerts()[1].x, before) << "not recomputed";
    EXPECT_TRUE(a->MeObject()->fFlags & MEObject::kSubdivPending);
    EXPECT_EQ((a->MeObject()->fFlags & MEObject::kLevelTangentBases) != 0, tangents);
    // Once the flag is cleared the positions are computed again.
    a->SetFlag(DEActor3D::kFlagWorldHandledElsewhere, false);
    a->SetChanged(true);
    EXPECT_NEAR(a->WorldSpaceVerts()[1].x, before + 5.0f, 1e-5f);
  }
}

// A subdivided body part that does not subdivide with its figure keeps
// level geometries of its own, which carry tangents.
TEST_F(ActorGeomTest, SubdividedPartOutsideItsFiguresSubdivisionUsesTangents) {
  DEFigure* figure = new DEFigure(&scene, nullptr);
  const struct {
    const char* label;
    int id;
    bool figure, withFigure;
    int level;
    bool tangents;
  } cases[] = {
      {"subdivided on its own", 7, true, false, 1, true},
      {"with its figure", 7, true, true, 1, false},
      {"not subdivided", 7, true, false, 0, false},
      {"without a figure", 7, false, false, 1, false},
      {"a prop of the figure", 11, true, false, 1, false},
  };
  for (const auto& c : cases) {
    DEActor3D* a = Add(c.label, c.id);
    a->SetGeom(Quad(), nullptr, false, nullptr);
    if (c.figure) a->SetFigure(figure);
    a->SetSubdivideWithFigure(c.withFigure);
    a->SetSubdivLevel(c.level);
    a->SetUsesTangents(false);
    a->SetChanged(true);
    EXPECT_EQ(a->ComputeWorldSpaceVerts(false), 0) << c.label;
    EXPECT_EQ(a->UsesTangents(), c.tangents) << c.label;
    a->SetFigure(nullptr);
  }
  delete figure;
}

// For an actor without a figure, the crease-split copies of its drawn mesh
// follow the world positions in the list's world array, when that array
// holds them.
TEST_F(ActorGeomTest, CreaseCopiesFollowTheWorldPositions) {
  DEActor3D* a = Add("cube");
  a->AddStandardParms(nullptr);
  VERTEX c = {0, 0, 0};
  a->SetGeom(GEOM_Cube(c, 1.0f), nullptr, false, nullptr);
  a->ApplyParms();
  ASSERT_NE(a->WorldSpaceVerts(), nullptr);
  MEGeom* me = a->MeObject() ? a->MeObject()->Geom() : nullptr;
  ASSERT_NE(me, nullptr);
  ASSERT_GT(me->mNumCreaseVerts, 0) << "a cube's corners split along its edges";
  EDGELIST* list = a->DList();
  const long n = a->Geom()->numbVerts;
  const long all = n + me->mNumCreaseVerts;
  void* grown = MEM_TotalSize(list->worldVerts, all);
  ASSERT_NE(grown, nullptr);
  list->worldVerts = static_cast<VERTEX*>(grown);
  a->SetParmValue("ytran", 3.0f);
  a->CalcLocalMat();
  a->CalcWorldMat();
  a->SetChanged(true);
  const VERTEX* ownNormals = me->mVertNormals;
  const uint64_t external = me->mFlags & MEGeom::kExternalNormals;
  ASSERT_EQ(a->ComputeWorldSpaceVerts(false), 0);
  // The refresh leaves the geometry's own normals and their setting alone.
  EXPECT_EQ(me->mVertNormals, ownNormals);
  EXPECT_EQ(me->mFlags & MEGeom::kExternalNormals, external);
  const VERTEX* world = a->WorldSpaceVerts();
  for (long i = 0; i < me->mNumCreaseVerts; ++i) {
    const long from = me->mCreaseVertOrigins[i];
    ASSERT_TRUE(from >= 0 && from < n);
    EXPECT_FLOAT_EQ(list->worldVerts[n + i].y, world[from].y) << "copy " << i;
    EXPECT_FLOAT_EQ(list->worldVerts[n + i].x, world[from].x) << "copy " << i;
  }
  EXPECT_EQ(a->Geom()->verts[0].y, -0.5f) << "the mesh keeps its own positions";
}

// A body part that subdivides with its figure draws through the figure's
// skin only in the ordinary interaction mode, and in weight painting and
// morph creation; morph creation picks the actor's own object at level 0.
TEST_F(ActorGeomTest, SingleSkinFollowsTheScenesModes) {
  DEFigure* figure = new DEFigure(&scene, nullptr);
  figure->SetSkinType(3);
  DEActor3D* part = Add("part", 7);
  part->SetGeom(Quad(), nullptr, false, nullptr);
  part->SetFigure(figure);
  part->SetSubdivideWithFigure(true);
  const struct {
    const char* label;
    int interaction;
    bool morphCreation, painting, picking;
    int level;
    bool draws, acts;
  } cases[] = {
      {"ordinary mode", 1, false, false, false, 0, true, true},
      {"ordinary mode, picking at level 0", 1, false, false, true, 0, true, true},
      {"another interaction mode", 4, false, false, false, 1, false, false},
      {"weight painting", 4, false, true, false, 1, true, true},
      {"morph creation", 4, true, false, false, 0, true, true},
      {"morph creation, picking at level 0", 1, true, false, true, 0, false, false},
      {"morph creation, picking at level 1", 1, true, false, true, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scene.fInteractionMode = c.interaction;
    scene.fMorphCreationMode = c.morphCreation;
    scene.fWeightPaintMode = c.painting;
    scene.fMEScene->SetPickMode(c.picking);
    figure->SetCurSubdivLevel(c.level);
    EXPECT_EQ(part->DrawsAsSingleSkin(), c.draws);
    EXPECT_EQ(part->ActsLikeSingleSkin(), c.acts);
  }
  scene.fMEScene->SetPickMode(false);
  scene.fInteractionMode = 1;
  scene.fMorphCreationMode = scene.fWeightPaintMode = false;
  part->SetFigure(nullptr);
  delete figure;
}

// The prepare call: a subdivided prop is drawn at its own vertices while
// weights are painted; an actor whose figure is not displayed stays hidden;
// a measurement's object is marked.
TEST_F(ActorGeomTest, PrepareFollowsPaintingVisibilityAndKind) {
  DEActor3D* prop = Add("prop", 12);
  prop->SetGeom(Quad(), nullptr, false, nullptr);
  prop->SetSubdivLevel(2);
  prop->ApplyParms();
  ASSERT_NE(prop->MeObject(), nullptr);
  for (bool painting : {false, true}) {
    scene.fWeightPaintMode = painting;
    ASSERT_EQ(meEngineObjectPrepareProc(prop->MeObject(), prop), 0);
    meEngineObjectEndProc(prop->MeObject(), prop);
    EXPECT_EQ(prop->MeObject()->CurSubDivLevel(), painting ? 0 : 2) << painting;
  }
  scene.fWeightPaintMode = false;

  DEFigure* figure = new DEFigure(&scene, nullptr);
  figure->SetSkinType(0);
  DEActor3D* part = Add("part", 7);
  part->SetGeom(Quad(), nullptr, false, nullptr);
  part->SetFigure(figure);
  part->ApplyParms();
  ASSERT_NE(part->MeObject(), nullptr);
  for (bool displayed : {true, false}) {
    figure->SetDisplay(displayed);
    ASSERT_EQ(meEngineObjectPrepareProc(part->MeObject(), part), 0);
    meEngineObjectEndProc(part->MeObject(), part);
    EXPECT_EQ((part->MeObject()->fFlags & MEObject::kVisible) != 0, displayed) << displayed;
  }
  part->SetFigure(nullptr);
  delete figure;

  for (int id : {34, 12}) {  // a line measurement, a plain prop
    DEActor3D* a = Add(id == 34 ? "ruler" : "plain", id);
    ASSERT_NE(a, nullptr);
    a->SetGeom(Quad(), nullptr, false, nullptr);
    a->ApplyParms();
    ASSERT_NE(a->MeObject(), nullptr);
    a->MeObject()->fFlags &= ~static_cast<uint64_t>(MEObject::kOutlineOffset);
    ASSERT_EQ(meEngineObjectPrepareProc(a->MeObject(), a), 0);
    meEngineObjectEndProc(a->MeObject(), a);
    EXPECT_EQ((a->MeObject()->fFlags & MEObject::kOutlineOffset) != 0, id == 34) << id;
  }
}

// The origin marker shows only while the actor asks for it, and is then
// drawn in small lines whatever the scene's display style; the scene's own
// working actor shows none of its objects, origin included, while an actor
// beside it with the same settings does.
TEST_F(ActorGeomTest, OriginMarkerAndTheScenesWorkingActor) {
  DEActor3D* shown = Add("shown_quad");
  DEActor3D* working = Add("working_quad");
  for (DEActor3D* a : {shown, working}) {
    a->AddStandardParms(nullptr);
    a->SetGeom(Quad(), nullptr, false, nullptr);
    a->MakeOriginGeom();
    ASSERT_TRUE(a->InitDList());
    a->ApplyParms();
    ASSERT_NE(a->MeOriginObject(), nullptr);
    // As if the scene's smooth display style had been taken over.
    MEMaterial& m = a->MeOriginObject()->fDisplayMaterial;
    m.fFlags = (m.fFlags & ~static_cast<uint64_t>(MEMaterial::kLines)) | MEMaterial::kSmooth | MEMaterial::kFollowsScene;
  }
  scene.fSpecialActor = working;
  auto visible = [](MEObject* o, DEActor3D* a) {
    EXPECT_EQ(meEngineObjectPrepareProc(o, a), 0);
    const bool on = (o->fFlags & MEObject::kVisible) != 0;
    meEngineObjectEndProc(o, a);
    return on;
  };
  EXPECT_FALSE(visible(shown->MeOriginObject(), shown)) << "no origin asked for";
  EXPECT_TRUE(shown->MeOriginObject()->fDisplayMaterial.fFlags & MEMaterial::kSmooth) << "left as it was";
  for (DEActor3D* a : {shown, working}) a->SetAlwaysDisplayOrigin(true);

  EXPECT_TRUE(visible(shown->MeOriginObject(), shown));
  const MEMaterial& marker = shown->MeOriginObject()->fDisplayMaterial;
  EXPECT_FLOAT_EQ(marker.fMarkerSizes[0], 1.0f / 128.0f);
  EXPECT_FLOAT_EQ(marker.fMarkerSizes[1], 1.0f / 128.0f);
  EXPECT_TRUE(marker.fFlags & MEMaterial::kLines);
  EXPECT_FALSE(marker.fFlags & (MEMaterial::kSmooth | MEMaterial::kFollowsScene));
  EXPECT_TRUE(marker.fFlags & MEMaterial::kCullBackfaces) << "other display bits stay";
  EXPECT_TRUE(visible(shown->MeObject(), shown));

  EXPECT_FALSE(visible(working->MeOriginObject(), working));
  EXPECT_FALSE(visible(working->MeObject(), working));
  scene.fSpecialActor = nullptr;
  EXPECT_TRUE(visible(working->MeObject(), working));
}
