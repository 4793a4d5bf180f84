// Morph targets given in a scene file as whole meshes ("sourceGeom",
// "destGeom"): the deltas come from the meshes.
#include <gtest/gtest.h>

#include <string>

#include "DEActor3D.h"
#include "DETargetParm.h"
#include "FileScene.h"
#include "GEOM.h"

namespace {

// The base mesh that the target meshes are compared with. It is a braced block without a keyword,
// so it can follow "geomCustom", "sourceGeom" or "destGeom". Face indices count from 1, while
// delta indices count from 0.
const char* const kTriangle = "{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\n";

// "hidden 1" stands after the channels on purpose: the actor's hidden flag is set only if the
// reader leaves the channel block at the right brace.
std::string Prop(const std::string& geometry, const std::string& channel) {
  return "{\nprop p\n{\n" + geometry + "channels\n{\n" + channel + "}\nhidden 1\n}\n}\n";
}

// A delta is made only for a vertex that differs between the two meshes. In the first case vertex
// 2 goes from (0,1,0) to (0,1,2), which gives one delta with index 2 and z 2. A target with two
// vertices against the actor's three gives none, and the read still succeeds.
TEST(MorphGeomBlocks, TargetMeshGivesTheLevelZeroDeltas) {
  struct Case {
    const char* what;
    std::string geometry;  // the actor's own mesh block, or empty
    std::string body;      // the morph channel's lines
    long deltas;           // level-0 deltas made
    long vertexCount;      // the actor's vertices afterwards
  } cases[] = {
      {"a target mesh with one moved vertex", std::string("geomCustom\n") + kTriangle,
       "destGeom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 2\nf 1 2 3\n}\n", 1, 3},
      {"a source mesh for the actor, then the target", "",
       std::string("sourceGeom\n") + kTriangle + "destGeom\n{\nv 0 0 3\nv 1 0 0\nv 0 1 2\nf 1 2 3\n}\n", 2, 3},
      {"a target of another vertex count", std::string("geomCustom\n") + kTriangle,
       "destGeom\n{\nv 0 0 0\nv 1 0 0\nf 1 2\n}\n", 0, 3},
      {"file names are not read", std::string("geomCustom\n") + kTriangle,
       "sourceObjFile :a:b.obj\ndestObjFile :a:c.obj\n", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileScene s;
    ASSERT_EQ(s.Read(Prop(c.geometry, "targetGeom lift\n{\n" + c.body + "}\n")), 0);
    DEActor3D* p = s.scene.GetActorByInternalName("p");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->Geom(), nullptr);
    EXPECT_EQ(p->Geom()->numbVerts, c.vertexCount);
    EXPECT_TRUE(p->Flags() & DEActor3D::kFlagHidden) << "reading goes on after the channel";
    DETargetParm* lift = static_cast<DETargetParm*>(p->FindParmByInternalName("lift"));
    ASSERT_NE(lift, nullptr);
    const DETargetParm::SubdivLevelMorphInfo* l0 = lift->Level(0);
    // A channel without deltas may have no level 0 at all, so a null level counts as zero deltas.
    EXPECT_EQ(l0 ? l0->numDeltas : 0, c.deltas);
    if (c.deltas == 1) {
      ASSERT_EQ(l0->indexes.size(), 1u);
      EXPECT_EQ(l0->indexes[0], 2);
      EXPECT_FLOAT_EQ(l0->Delta(0)->z, 2.0f);
      // numVerts is the size of the whole mesh, 3, not the number of deltas.
      EXPECT_EQ(l0->numVerts, 3);
    }
    if (c.deltas == 2) {
      // Vertices 0 and 2 both move here, and the deltas come in vertex order, so the first is
      // vertex 0 with z 3.
      EXPECT_EQ(l0->indexes[0], 0);
      EXPECT_FLOAT_EQ(l0->Delta(0)->z, 3.0f);
    }
  }
}

// The source mesh has a single vertex, so an actor that wrongly took it would no longer have 3.
// The "min" line checks that the nested braces were skipped evenly.
TEST(MorphGeomBlocks, MeshesOnAChannelThatIsNoMorphAreReadPast) {
  FileScene s;
  ASSERT_EQ(s.Read(Prop(std::string("geomCustom\n") + kTriangle,
                        std::string("valueParm dial\n{\nsourceGeom\n{\nv 5 5 5\n}\ndestGeom\n") + kTriangle +
                            "min -3\n}\n")),
            0);
  DEActor3D* p = s.scene.GetActorByInternalName("p");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->Geom(), nullptr);
  EXPECT_EQ(p->Geom()->numbVerts, 3) << "the actor keeps its mesh";
  DEParm* dial = p->FindParmByInternalName("dial");
  ASSERT_NE(dial, nullptr);
  EXPECT_FLOAT_EQ(dial->MinValue(), -3.0f) << "the lines after the meshes are read";
  EXPECT_TRUE(p->Flags() & DEActor3D::kFlagHidden);
}

}  // namespace
