// Morph targets from an actor's current state, from a mesh or a file, the
// renumbering of a target to the base mesh, names, and morphs in a figure's
// linear-blend skin.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <string>
#include <vector>

#include "BFileSearch.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEngineTestSupport.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Primitives.h"
#include "MEGeom.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using figtest::FigureScene;

using EventLog = detest::SceneEventLog;

// A copy of the part's mesh with every vertex moved by d.
GEOM* Moved(DEActor3D* part, VERTEX d) {
  GEOM* g = GEOM_Clone(part->Geom());
  for (long i = 0; i < g->numbVerts; ++i) g->verts[i] = VERTEX{g->verts[i].x + d.x, g->verts[i].y + d.y, g->verts[i].z + d.z};
  return g;
}

TEST(DEActorMorphs, MorphFromTheCurrentShape) {
  FigureScene s;
  GEOM* moved = Moved(s.chest, VERTEX{0, 0, 2});
  DEParm* bulge = s.chest->AddMorphTargetGeom(moved, "Bulge", false, false, 0, false);
  GEOM_Free(moved);
  ASSERT_NE(bulge, nullptr);
  EXPECT_TRUE(s.chest->HasTargetParm());
  bulge->SetValue(0.5f);
  DEParm* copy = s.chest->CreateMorphTargetFromCurrentState("Bulge");
  ASSERT_NE(copy, nullptr);
  EXPECT_STRNE(copy->GetInternalName(), "Bulge") << "a clashing name is made unique";
  const VERTEX* d = static_cast<DETargetParm*>(copy)->GetDelta(0, 0, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_NEAR(d->z, 1.0f, 1e-5f) << "half of the bulge";
  // The geometry itself is untouched.
  EXPECT_FLOAT_EQ(s.chest->Geom()->verts[0].z, 0.0f);
  GEOM* shape = s.chest->CreateMorphTargetGeomFromCurrentState(CreateMorphTargetFromCurrentState_IncludeParm);
  ASSERT_NE(shape, nullptr);
  EXPECT_NEAR(shape->verts[0].z, 1.0f, 1e-5f);
  GEOM_Free(shape);
}

TEST(DEActorMorphs, ATargetOfAnotherVertexCountIsRefused) {
  FigureScene s;
  detest::RecordingAlert alert;
  GEOM* same = GEOM_Clone(s.head->Geom());
  EXPECT_NE(s.chest->AddMorphTargetGeom(same, "Same", false, false, 0, false), nullptr) << "same count: taken";
  GEOM_Free(same);
  GEOM* small = GEOM_Clone(s.chest->Geom());
  small->numbVerts = 2;
  EXPECT_EQ(s.chest->AddMorphTargetGeom(small, "Small", false, false, 0, false), nullptr);
  small->numbVerts = 4;
  GEOM_Free(small);
  EXPECT_EQ(alert.warnings.size(), 1u);
}

TEST(DEActorMorphs, TargetFileEventsAndDefaultName) {
  FigureScene s;
  EventLog log;
  s.scene.SetHandler(&log);
  detest::RecordingAlert alert;
  const long root = BFileSearch::smRootPathStrList.GetCount();
  BFileSearch::AppendRootPathStr(BString((std::string(DRAVO_TEST_DATA_DIR) + "/dengine").c_str()));
  DEParm* shape = s.hip->AddMorphTargetFile("prop_quad.obj", nullptr, false, false);
  ASSERT_NE(shape, nullptr);
  EXPECT_STREQ(shape->GetInternalName(), "Shape1");
  EXPECT_EQ(s.hip->AddMorphTargetFile("no_such_file.obj", "X", false, false), nullptr);
  EXPECT_EQ(alert.warnings.size(), 1u);
  EXPECT_EQ(log.events, (std::vector<long>{1117, 1119, 1117, 1119})) << "busy is always closed";
  BFileSearch::RemoveRootPathStr(root);
  s.scene.SetHandler(nullptr);
}

TEST(DEActorMorphs, ReorderingFollowsTheBaseMesh) {
  VERTEX centre{0, 0, 0};
  GEOM* cube = GEOM_Cube(centre, 2.0f);
  ASSERT_NE(cube, nullptr);
  MEGeom base;
  base.SetGeom(cube, false);
  // The same closed shape raised by 1 in z, with vertices 0 and 1 swapped
  // in the array and in the corners.
  GEOM* target = GEOM_Clone(cube);
  for (long i = 0; i < target->numbVerts; ++i) target->verts[i].z += 1.0f;
  std::swap(target->verts[0], target->verts[1]);
  for (long c = 0; c < target->numbSets; ++c)
    if (target->sets[c] == 0)
      target->sets[c] = 1;
    else if (target->sets[c] == 1)
      target->sets[c] = 0;
  DEAutoReorderMorph(target, &base);
  for (long i = 0; i < cube->numbVerts; ++i) {
    EXPECT_FLOAT_EQ(target->verts[i].x, cube->verts[i].x) << i;
    EXPECT_FLOAT_EQ(target->verts[i].y, cube->verts[i].y) << i;
    EXPECT_FLOAT_EQ(target->verts[i].z, cube->verts[i].z + 1.0f) << i;
  }
  GEOM_Free(target);
  base.SetGeom(nullptr, false);
  GEOM_Free(cube);
}

// A target of many thousand vertices is renumbered as a small one is: the
// walk over the edges reaches as deep as the mesh has edges and must not
// run out of the call stack on the way. It runs on a thread with a small
// stack of its own, so a walk that leans on the call stack fails alike on
// every machine.
TEST(DEActorMorphs, ReorderingALargeMeshKeepsOffTheCallStack) {
  const int n = 150;  // quads a side: 22,801 vertices
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/grid.obj";
  std::string text;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int a = y * (n + 1) + x + 1;
      text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 2) + " " +
              std::to_string(a + n + 1) + "\n";
    }
  ASSERT_TRUE(testsupport::WriteBytes(path, text));
  GEOM* grid = GEOM_ReadWavefront(path.c_str(), nullptr);
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(grid->numbVerts, (n + 1) * (n + 1));
  MEGeom base;
  base.SetGeom(grid, false);
  // Raised by 1 in z, with two inner neighbours swapped in the array and in
  // the corners.
  GEOM* target = GEOM_Clone(grid);
  for (long i = 0; i < target->numbVerts; ++i) target->verts[i].z += 1.0f;
  const long a = n + 2, b = n + 3;
  std::swap(target->verts[a], target->verts[b]);
  for (long c = 0; c < target->numbSets; ++c)
    if (target->sets[c] == a)
      target->sets[c] = b;
    else if (target->sets[c] == b)
      target->sets[c] = a;

  struct Job {
    GEOM* target;
    MEGeom* base;
    static void* Run(void* data) {
      Job* job = static_cast<Job*>(data);
      DEAutoReorderMorph(job->target, job->base);
      return nullptr;
    }
  } job{target, &base};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, &Job::Run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);

  long wrong = 0;
  for (long i = 0; i < grid->numbVerts; ++i)
    if (target->verts[i].x != grid->verts[i].x || target->verts[i].y != grid->verts[i].y ||
        target->verts[i].z != grid->verts[i].z + 1.0f)
      ++wrong;
  EXPECT_EQ(wrong, 0);
  GEOM_Free(target);
  base.SetGeom(nullptr, false);
  GEOM_Free(grid);
}

TEST(DEActorMorphs, UniqueNames) {
  FigureScene s;
  DEParm* a = s.chest->AddMorphTargetGeom(nullptr, "x", false, false, 0, false);
  DEParm* b = s.chest->AddMorphTargetGeom(nullptr, "x:1", false, false, 0, false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(s.chest->MakeUniqueParmName("x").c_str(), "x:2");
  EXPECT_STREQ(s.chest->MakeUniqueParmName("free").c_str(), "free");
  BString out;
  EXPECT_TRUE(forceUniqueActorParmName(s.chest, "x", out, true));
  EXPECT_STRNE(out.c_str(), "x");
  EXPECT_FALSE(forceUniqueActorParmName(s.chest, "y", out, true));
}

TEST(DEActorMorphs, HiResTargets) {
  FigureScene s;
  EXPECT_TRUE(s.hip->NeedsHiResTargetGeoms()) << "the root";
  s.chest->SetSubdivideWithFigure(true);
  EXPECT_FALSE(s.chest->NeedsHiResTargetGeoms());
  s.chest->SetSubdivideWithFigure(false);
  EXPECT_TRUE(s.chest->NeedsHiResTargetGeoms());
}

TEST(DEActorMorphs, ConstantMorphsAreBakedIntoTheCombinedMesh) {
  FigureScene s;
  GEOM* moved = Moved(s.head, VERTEX{0, 0, 1});
  DEParm* m = s.head->AddMorphTargetGeom(moved, "Puff", false, false, 0, false);
  GEOM_Free(moved);
  m->SetValue(1.0f);
  m->AddKey(0);
  m->AddKey(10);
  const E_CreateUnibodyGeomOption option = eAbsorbConstantMorphs;
  GEOM* g = s.figure->CreateUnibodyGeom(true, true, true, option, nullptr, nullptr, nullptr, false, nullptr);
  ASSERT_NE(g, nullptr);
  // The head's top takes the morph; its seam snaps to the chest.
  const long first = s.head->UnimeshVertOffset();
  for (long i = 0; i < s.head->Geom()->numbVerts; ++i)
    EXPECT_NEAR(g->verts[first + i].z, s.head->Geom()->verts[i].y > 2.5f ? 1.0f : 0.0f, 1e-5f) << i;
  EXPECT_FLOAT_EQ(s.head->Geom()->verts[0].z, 0.0f) << "the part's own mesh is untouched";
  GEOM_Free(g);
}

TEST(DEActorMorphs, SkinTakesTheMorphOfTheFirstPartAtASeam) {
  FigureScene s;
  s.figure->SetSkinTypeValue(kSkinLinearBlend);
  ASSERT_TRUE(s.figure->CreateUnimeshStructuresIfNeeded(true));
  GEOM* hipUp = Moved(s.hip, VERTEX{0, 0, 1});
  GEOM* chestUp = Moved(s.chest, VERTEX{0, 0, 5});
  s.hip->AddMorphTargetGeom(hipUp, "a", false, false, 0, false)->SetValue(1.0f);
  s.chest->AddMorphTargetGeom(chestUp, "b", false, false, 0, false)->SetValue(1.0f);
  GEOM_Free(hipUp);
  GEOM_Free(chestUp);
  s.hip->ApplyParms();
  s.figure->BendUnimeshLinear();
  const VERTEX* bent = s.figure->SimpleSkinEdgeList()->verts;
  GEOM* skin = s.figure->SimpleSkinGeom();
  for (long i = 0; i < skin->numbVerts; ++i) {
    const VERTEX& rest = skin->verts[i];
    // Every skin vertex at the hip's places (the seam at y = 1 included)
    // takes the hip's morph; those at the chest's remaining places the
    // chest's; the head's top none.
    const float want = rest.y <= 1.0f ? 1.0f : rest.y <= 2.0f ? 5.0f : 0.0f;
    EXPECT_NEAR(bent[i].z, want, 1e-5f) << i << " at y " << rest.y;
  }
}

}  // namespace

