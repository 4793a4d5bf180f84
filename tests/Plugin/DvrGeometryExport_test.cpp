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

}  // namespace
