// Deformers whose actor is given another mesh (an alternate geometry with
// more vertices): they deform the new mesh as they did the old one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "FileScene.h"
#include "GEOM.h"
#include "MAT.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// An n x n grid of 1 x 1 in the x-z plane, facing up.
std::string GridObj(int n) {
  std::string obj;
  // Both ends of each side are included, so n vertices span n - 1 steps and n must be at least 2:
  // n = 5 gives 0.25, n = 9 gives 0.125.
  const double step = 1.0 / (n - 1);
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) obj += "v " + std::to_string(x * step) + " 0 " + std::to_string(z * step) + "\n";
  obj += "g plane\nusemtl Preview\n";
  for (int z = 0; z + 1 < n; ++z)
    for (int x = 0; x + 1 < n; ++x) {
      // OBJ counts vertices from 1 and the loop above writes them row by row in z. With n = 5, x =
      // 1, z = 1 the corner is 7 and the face is 7 12 13 8: first along +z, then along +x, which
      // makes the normal point up +y.
      const int a = z * n + x + 1;
      obj += "f " + std::to_string(a) + " " + std::to_string(a + n) + " " + std::to_string(a + n + 1) + " " +
             std::to_string(a + 1) + "\n";
    }
  return obj;
}

// Makes the record of an alternate mesh, the same text serving as both of its names. It comes from
// calloc and is handed to AddAltGeom; the tests do not free it themselves.
ALTERNATE_ACTOR_GEOM* Record(const char* internal, const std::string& file) {
  auto* r = static_cast<ALTERNATE_ACTOR_GEOM*>(calloc(1, sizeof(ALTERNATE_ACTOR_GEOM)));
  strcpy(r->name, internal);
  strcpy(r->internalName, internal);
  // A longer path is cut at one byte less than the field, whose last byte is still zero from
  // calloc and so ends the string.
  strncpy(r->objFile, file.c_str(), sizeof r->objFile - 1);
  return r;
}

// Poses the prop and returns a copy of its world vertices, so a later pose cannot change a result
// already taken. The parameters are applied before the vertices are computed from them. With no
// world vertices it records a failure and returns an empty vector, on which the callers' size
// assertions stop the test.
std::vector<VERTEX> PosedWorld(DEScene& scene, DEActor3D* plane) {
  scene.RecomputeSceneTransforms();
  plane->ApplyParms();
  plane->ComputeWorldSpaceVerts(false);
  const VERTEX* world = plane->WorldSpaceVerts();
  EXPECT_NE(world, nullptr);
  return world ? std::vector<VERTEX>(world, world + plane->Geom()->numbVerts) : std::vector<VERTEX>();
}

// A wave that moves a flat plane along its normals moves every vertex
// straight up or down, on the coarse mesh and then on a finer one.
TEST(DeformerGeomChange, WaveAlongNormalsFollowsAnAlternateMesh) {
  // Declared before the scene, so the folder with its mesh files is destroyed after it.
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/coarse.obj", GridObj(5));
  testsupport::WriteBytes(folder.Path() + "/fine.obj", GridObj(9));
  const std::string source = folder.Path() + "/source.dv3";
  testsupport::WriteBytes(source, "{\nprop plane\n{\nobjFileGeom 0 0 " + folder.Path() + "/coarse.obj\nbend 1\n}\n}\n");
  detest::ReadingScene s;
  ASSERT_EQ(s.scene.ReadScript(source.c_str(), 0, nullptr, 0, 0, 1), 0);
  DEActor3D* plane = s.scene.GetActorByInternalName("plane");
  ASSERT_NE(plane, nullptr);
  char waveName[] = "Wave";
  s.scene.AddDeformer(plane, waveName, DESceneObject::kWaveDeformerProp, DESceneObject::kPlainObject);
  // The deformer is found under the given name with a number added. The cast yields null both for
  // a missing actor and for one of another type, so one assertion covers both.
  auto* wave = dynamic_cast<DEWaveDeformerProp*>(s.scene.GetActorByInternalName("Wave 1"));
  ASSERT_NE(wave, nullptr);
  wave->SetAlongNormals(1);
  // Added only once the wave is attached, so the deformer was set up on 25 vertices and must cope
  // with 81 later.
  plane->AddAltGeom(Record("fine", folder.Path() + "/fine.obj"));

  // Index 0 is the mesh the prop was read with, 1 the added record. The coarse mesh is posed
  // first, so that anything the wave keeps per vertex has been used at the smaller size before the
  // switch.
  for (int shown : {0, 1}) {
    SCOPED_TRACE(shown ? "fine mesh" : "coarse mesh");
    plane->UseAlternateGeom(shown);
    ASSERT_NE(plane->Geom(), nullptr);
    ASSERT_EQ(plane->Geom()->numbVerts, shown ? 81 : 25);
    const std::vector<VERTEX> rest(plane->Geom()->verts, plane->Geom()->verts + plane->Geom()->numbVerts);
    const std::vector<VERTEX> posed = PosedWorld(s.scene, plane);
    ASSERT_EQ(posed.size(), rest.size());
    // The rest plane lies at y = 0, so the largest |y| is the largest displacement. Without this
    // check a wave that did nothing would pass the x and z comparisons.
    float moved = 0.0f;
    for (size_t i = 0; i < posed.size(); ++i) {
      EXPECT_NEAR(posed[i].x, rest[i].x, 1e-5) << "vertex " << i;
      EXPECT_NEAR(posed[i].z, rest[i].z, 1e-5) << "vertex " << i;
      moved = std::max(moved, std::fabs(posed[i].y));
    }
    EXPECT_GT(moved, 0.01f) << "the wave moves the plane";
  }
}

// A wave along the normals of a wall (a grid in the x-y plane, facing z) on a
// prop then shown as a cloud of more points and no polygons: the cloud has no
// normals, so no vertex is moved along the wall's, read past their end.
TEST(DeformerGeomChange, WaveAlongNormalsOnAMeshWithoutPolygons) {
  testsupport::TempFolder folder;
  std::string wall, cloud;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) wall += "v " + std::to_string(x * 0.5) + " " + std::to_string(y * 0.5) + " 0\n";
  wall += "g wall\nusemtl Preview\n";
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // Three vertices to a row: x = 1, y = 1 gives corner 5 and the face 5 6 9 8, along +x and
      // then +y, so the normal points along +z.
      const int a = y * 3 + x + 1;
      wall += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 4) + " " +
              std::to_string(a + 3) + "\n";
    }
  // Forty points against the wall's nine, so indices 9 to 39 have no counterpart among the wall's
  // normals. There are no "f" lines.
  for (int i = 0; i < 40; ++i) cloud += "v " + std::to_string(i * 0.05) + " 0.25 " + std::to_string(i * 0.01) + "\n";
  testsupport::WriteBytes(folder.Path() + "/wall.obj", wall);
  testsupport::WriteBytes(folder.Path() + "/cloud.obj", cloud);
  const std::string source = folder.Path() + "/source.dv3";
  testsupport::WriteBytes(source, "{\nprop slab\n{\nobjFileGeom 0 0 " + folder.Path() + "/wall.obj\nbend 1\n}\n}\n");
  detest::ReadingScene s;
  ASSERT_EQ(s.scene.ReadScript(source.c_str(), 0, nullptr, 0, 0, 1), 0);
  DEActor3D* slab = s.scene.GetActorByInternalName("slab");
  ASSERT_NE(slab, nullptr);
  char waveName[] = "Swell";
  s.scene.AddDeformer(slab, waveName, DESceneObject::kWaveDeformerProp, DESceneObject::kPlainObject);
  auto* wave = dynamic_cast<DEWaveDeformerProp*>(s.scene.GetActorByInternalName("Swell 1"));
  ASSERT_NE(wave, nullptr);
  wave->SetAlongNormals(1);
  slab->AddAltGeom(Record("cloud", folder.Path() + "/cloud.obj"));
  {
    SCOPED_TRACE("the wall, along its normals");
    const std::vector<VERTEX> rest(slab->Geom()->verts, slab->Geom()->verts + slab->Geom()->numbVerts);
    const std::vector<VERTEX> posed = PosedWorld(s.scene, slab);
    ASSERT_EQ(posed.size(), 9u);
    float moved = 0.0f;
    for (size_t i = 0; i < posed.size(); ++i) {
      EXPECT_NEAR(posed[i].x, rest[i].x, 1e-5) << "vertex " << i;
      EXPECT_NEAR(posed[i].y, rest[i].y, 1e-5) << "vertex " << i;
      moved = std::max(moved, std::fabs(posed[i].z));
    }
    EXPECT_GT(moved, 0.01f) << "the wave moves the wall";
  }
  slab->UseAlternateGeom(1);
  ASSERT_NE(slab->Geom(), nullptr);
  ASSERT_EQ(slab->Geom()->numbVerts, 40);
  auto* channel = wave->ParmForAttachedToActor(slab);
  ASSERT_NE(channel, nullptr);
  // Checked before the cloud is posed: the switch of mesh alone must already have dropped the
  // wall's normals.
  EXPECT_EQ(channel->Normals(), nullptr);
  {
    SCOPED_TRACE("the cloud, which has no normals");
    const std::vector<VERTEX> rest(slab->Geom()->verts, slab->Geom()->verts + slab->Geom()->numbVerts);
    const std::vector<VERTEX> posed = PosedWorld(s.scene, slab);
    ASSERT_EQ(posed.size(), rest.size());
    // The wall's normals point along z, so a stale one would show as a shift in z. The y
    // coordinate is left unchecked.
    for (size_t i = 0; i < posed.size(); ++i) {
      EXPECT_NEAR(posed[i].x, rest[i].x, 1e-5) << "vertex " << i;
      EXPECT_NEAR(posed[i].z, rest[i].z, 1e-5) << "vertex " << i;
    }
  }
}

// A body part carrying a curve deformer is shown with an alternate mesh of
// its own vertex count: the curve bends the new mesh as a curve set up on it
// does.
TEST(DeformerGeomChange, CurveFollowsAnAlternateMesh) {
  FileScene s;
  ASSERT_EQ(s.Read(s.Fixture("curve_prop_child.dv3")), 0);
  DEActor3D* chest = s.scene.GetActorByExtactInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  DECurveParm* curve = dynamic_cast<DECurveParm*>(chest->FindParmByCode(45));
  ASSERT_NE(curve, nullptr);
  testsupport::WriteBytes(s.folder.Path() + "/chest_alt.obj",
                          "v 0.1 1.2 0\nv 0.1 1.6 0\nv 0.1 1.95 0\nv 0.1 2.3 0\nv 0 2.4 0.1\ng chest\nf 1 2 3 4 5\n");
  chest->AddAltGeom(Record("alt", s.folder.Path() + "/chest_alt.obj"));
  chest->UseAlternateGeom(1);
  ASSERT_NE(chest->Geom(), nullptr);
  ASSERT_EQ(chest->Geom()->numbVerts, 5);
  // Poses the whole figure, not just the chest, because the curve depends on the neighbouring
  // joints. The vertex count is read at each call, from the mesh then shown.
  auto pose = [&](float angle) {
    chest->SetParmValue("xRotate", angle);
    chest->Figure()->RootActor()->ApplyParms();
    for (long i = 0; i < chest->Figure()->NumActors(); ++i) chest->Figure()->ActorAt(i)->ComputeWorldSpaceVerts(false);
    const VERTEX* w = chest->WorldSpaceVerts();
    EXPECT_NE(w, nullptr);
    return w ? std::vector<VERTEX>(w, w + chest->Geom()->numbVerts) : std::vector<VERTEX>();
  };
  // Must be taken before RecalcZones, or the test would compare the fresh set-up with itself.
  const std::vector<VERTEX> bent = pose(30.0f);
  // The curve set up anew on the mesh now shown.
  curve->RecalcZones();
  // Passing through 0 makes the second 30 degrees a real change of the channel's value.
  pose(0.0f);
  const std::vector<VERTEX> want = pose(30.0f);
  ASSERT_EQ(bent.size(), 5u);
  ASSERT_EQ(want.size(), 5u);
  float curved = 0.0f;
  for (size_t i = 0; i < bent.size(); ++i) {
    EXPECT_NEAR(bent[i].x, want[i].x, 1e-5) << "vertex " << i;
    EXPECT_NEAR(bent[i].y, want[i].y, 1e-5) << "vertex " << i;
    EXPECT_NEAR(bent[i].z, want[i].z, 1e-5) << "vertex " << i;
    // Where the vertex would go if the chest's matrix alone moved it. Two equally unbent results
    // would match each other, so the distance from this position shows that the curve had an
    // effect.
    VERTEX rigid;
    MAT_VertTransform(&chest->Geom()->verts[i], &rigid, 1, chest->fVertexWorldMat);
    curved = std::max(curved, std::fabs(want[i].x - rigid.x) + std::fabs(want[i].y - rigid.y) + std::fabs(want[i].z - rigid.z));
  }
  EXPECT_GT(curved, 0.01f) << "the curve bends the mesh";
}

}  // namespace
