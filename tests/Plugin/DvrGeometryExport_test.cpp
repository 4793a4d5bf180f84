// The scene's geometry walk as an SDK client sees it, straight and through
// the export options (copies, tessellation, combined figure meshes).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DvrActor.h"
#include "DvrFigure.h"
#include "DvrGeom.h"
#include "DvrGeometryEnumerator.h"
#include "GEOM.h"
#include "MEM.h"
#include "SdkTestSupport.h"

namespace {

// Writes down what it is handed and checks that each mesh is one a client
// may copy: every array a counted block of the mesh's own size.
class Recorder : public DvrGeometryEnumerator {
 public:
  int32_t Geometry(const char* internalName, const char*, const char*, const char*, const char*, const DvrGeom* geom,
                   const DvrVertex*, const DvrVertex*) override {
    const std::string name = internalName ? internalName : "";
    if (!geom || !geom->PrivateGeom()) {
      ADD_FAILURE() << name << " came without a mesh";
      return 0;
    }
    const long verts = geom->NumVerts();
    EXPECT_EQ(MEM_NumbBlocks(geom->Verts()), verts) << name;
    GEOM* copy = GEOM_Copy(geom->PrivateGeom(), 3);
    EXPECT_NE(copy, nullptr) << name;
    if (copy) {
      EXPECT_EQ(copy->numbVerts, verts) << name;
      for (long v = 0; v < verts && v < copy->numbVerts; ++v) {
        EXPECT_EQ(copy->verts[v].x, geom->Verts()[v].x) << name << " vertex " << v;
        EXPECT_EQ(copy->verts[v].y, geom->Verts()[v].y) << name << " vertex " << v;
      }
      GEOM_Free(copy);
    }
    handed[name] = verts;
    return 0;
  }
  std::map<std::string, long> handed;
};

class GeometryExportTest : public sdktest::UniverseTest {
 protected:
  void TearDown() override {
    sdkQueryMode = 0;
    UniverseTest::TearDown();
  }
};

TEST_F(GeometryExportTest, EveryMeshHandedOnIsACopyableMesh) {
  ASSERT_EQ(Open("two_walkers.dv3"), 0);
  struct Case {
    const char* what;
    long flags;
    std::map<std::string, long> handed;  // internal name, vertices
  };
  const std::map<std::string, long> parts = {{"crate_A", 8}, {"lamp_B", 8}, {"hip:1", 4}, {"chest:1", 4},
                                             {"head:1", 4},  {"hip:2", 4},  {"chest:2", 4}, {"head:2", 4}};
  const std::map<std::string, long> combined = {{"crate_A", 8}, {"lamp_B", 8}, {"hip:1", 12}, {"hip:2", 12}};
  for (const Case& c : {Case{"straight", 0, parts}, Case{"drawn as they are", 0x100, parts},
                        Case{"tessellated", 0x1, parts}, Case{"combined figures", 0x4, combined},
                        Case{"combined and welded", 0x6, combined}}) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    EXPECT_EQ(fScene->EnumerateGeometries(&recorder, c.flags, 1), 0);
    EXPECT_EQ(recorder.handed, c.handed);
  }
}

TEST_F(GeometryExportTest, CombinedFigureMeshesNumberTheVerticesOfEachFiguresOwnParts) {
  // Two figures of one file name their parts alike but for the number after
  // the colon; the second's hip is off, so its combined mesh starts at its
  // chest.
  ASSERT_EQ(Open("two_walkers.dv3"), 0);
  DEScene* scene = fScene->Scene();
  ASSERT_EQ(scene->NumFigures(), 2);
  DEFigure* marta = scene->FigureAt(0);
  DEFigure* ivo = scene->FigureAt(1);
  ivo->FindBodyPartByInternalName("hip:2")->SetOnOff(false, false, false);

  Recorder recorder;
  EXPECT_EQ(fScene->EnumerateGeometries(&recorder, 0x4, 0), 0);
  EXPECT_EQ(recorder.handed["hip:1"], 12);
  EXPECT_EQ(recorder.handed["hip:2"], 8) << "handed on under the figure's root";
  struct Offset {
    DEFigure* figure;
    const char* part;
    long offset;
  };
  for (const Offset o : {Offset{marta, "hip:1", 0}, Offset{marta, "chest:1", 4}, Offset{marta, "head:1", 8},
                         Offset{ivo, "hip:2", -1}, Offset{ivo, "chest:2", 0}, Offset{ivo, "head:2", 4}}) {
    DEActor3D* part = o.figure->FindBodyPartByInternalName(o.part);
    ASSERT_NE(part, nullptr) << o.part;
    EXPECT_EQ(part->UnimeshVertOffset(), o.offset) << o.part;
  }

  // The client reads them through each figure's own part objects.
  fScene->QuerySceneHierarchy();
  ASSERT_EQ(fScene->CachedFigures().size(), 2u);
  const long expected[2][3] = {{0, 4, 8}, {-1, 0, 4}};
  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(fScene->CachedFigures()[f]->BodyParts().size(), 3u);
    for (int p = 0; p < 3; ++p) {
      DvrActor* part = fScene->CachedFigures()[f]->BodyParts()[p];
      EXPECT_EQ(part->GetUnimeshVertsOffset(), expected[f][p]) << part->InternalName();
    }
  }
}


// A client that grows the vertex array of each mesh it is handed, as a mesh
// it was given may be resized, and writes into the new vertex.
class Grower : public DvrGeometryEnumerator {
 public:
  int32_t Geometry(const char* internalName, const char*, const char*, const char*, const char*, const DvrGeom* geom,
                   const DvrVertex*, const DvrVertex*) override {
    GEOM* mesh = geom ? geom->PrivateGeom() : nullptr;
    if (!mesh) return 0;
    const long before = mesh->numbVerts;
    mesh->numbVerts = before + 64;
    EXPECT_EQ(mesh->AllocMembers(false), 0) << internalName;
    for (long v = before; v < mesh->numbVerts; ++v) mesh->verts[v] = VERTEX{9.0f, 9.0f, 9.0f};
    grown[internalName ? internalName : ""] = before;
    return 0;
  }
  std::map<std::string, long> grown;
};

// The walk hands posed positions in a block of its own; a client that grows
// that block gets a new one, and the walk must give back the actor's own
// positions without freeing the client's replaced block twice or keeping it.
TEST_F(GeometryExportTest, AClientThatGrowsTheHandedVerticesLeavesTheActorsMeshAsItWas) {
  ASSERT_EQ(Open("two_walkers.dv3"), 0);
  DEScene* scene = fScene->Scene();
  ASSERT_NE(scene, nullptr);
  DEActor3D* crate = scene->GetActorByInternalName("crate_A");
  DEActor3D* lamp = scene->GetActorByInternalName("lamp_B");
  ASSERT_TRUE(crate && lamp && crate->Geom() && lamp->Geom());
  const long crateVerts = crate->Geom()->numbVerts;
  const VERTEX* crateOwn = crate->Geom()->verts;
  // Twice each with posed and with object-space positions.
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(pass);
    Grower grower;
    grower.fObjectSpace = static_cast<int16_t>(pass / 2);
    EXPECT_EQ(fScene->EnumerateGeometries(&grower, 0, 1), 0);
    EXPECT_EQ(grower.grown["crate_A"], crateVerts);
    EXPECT_EQ(grower.grown["lamp_B"], lamp->Geom()->numbVerts);
    EXPECT_EQ(crate->Geom()->verts, crateOwn) << "the actor keeps its own positions";
    EXPECT_EQ(crate->Geom()->numbVerts, crateVerts) << "the actor's count matches its own positions";
  }
  Recorder recorder;
  EXPECT_EQ(fScene->EnumerateGeometries(&recorder, 0, 1), 0);
  EXPECT_EQ(recorder.handed["crate_A"], crateVerts);
}

}  // namespace
