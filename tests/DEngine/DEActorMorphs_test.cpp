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
#include "DEHairProp.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEngineTestSupport.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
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

// The delta of vertex i of a morph channel; none stored reads as zero.
VERTEX DeltaOf(DEParm* parm, long i) {
  const VERTEX* d = static_cast<DETargetParm*>(parm)->GetDelta(static_cast<int>(i), 0, true);
  return d ? *d : VERTEX{0, 0, 0};
}

// Two figures whose parts bear the same names: a morph made from the chest
// of the first, with a morph of its own dialled, a scale set and a bend on
// its hip, goes onto that chest alone, holds the dialled morph's share and
// nothing of the scale or the bend, and gives that shape back dialled alone.
TEST(DEActorMorphs, AMorphFromTheCurrentStateGoesOntoItsOwnActorOnly) {
  FigureScene s;
  DEFigure* twin = s.AddSecondFigure();
  DEActor3D* chest2 = FigureScene::PartNamed(twin, "Chest");
  ASSERT_NE(chest2, nullptr);
  ASSERT_NE(chest2, s.chest);
  // Each vertex of the first chest lifted by a height of its own, so a
  // vertex that took another's delta shows.
  GEOM* lifted = GEOM_Clone(s.chest->Geom());
  for (long i = 0; i < lifted->numbVerts; ++i) lifted->verts[i].z += 0.5f + 0.25f * static_cast<float>(i);
  DEParm* lift = s.chest->AddMorphTargetGeom(lifted, "Lift", false, false, 0, false);
  GEOM_Free(lifted);
  ASSERT_NE(lift, nullptr);
  GEOM* widened = Moved(chest2, VERTEX{3, 0, 0});
  DEParm* widen = chest2->AddMorphTargetGeom(widened, "Widen", false, false, 0, false);
  GEOM_Free(widened);
  ASSERT_NE(widen, nullptr);
  lift->SetValue(0.5f);
  widen->SetValue(1.0f);
  DEParm* scale = s.chest->FindParmByInternalName("scale");
  ASSERT_NE(scale, nullptr);
  scale->SetValue(2.0f);
  if (DEParm* bend = s.hip->FindParmByInternalName("xrot")) bend->SetValue(30.0f);
  s.Pose();

  const long parms2 = chest2->NumParms();
  DEParm* slouch = s.chest->CreateMorphTargetFromCurrentState("Slouch");
  ASSERT_NE(slouch, nullptr);
  EXPECT_STREQ(slouch->GetInternalName(), "Slouch");
  EXPECT_EQ(s.chest->FindParmByInternalName("Slouch"), slouch);
  EXPECT_EQ(chest2->FindParmByInternalName("Slouch"), nullptr) << "the twin's chest takes nothing";
  EXPECT_EQ(chest2->NumParms(), parms2);
  EXPECT_EQ(s.head->FindParmByInternalName("Slouch"), nullptr);
  const GEOM* base = s.chest->Geom();
  for (long i = 0; i < base->numbVerts; ++i) {
    const VERTEX d = DeltaOf(slouch, i);
    EXPECT_NEAR(d.x, 0.0f, 1e-5f) << i;
    EXPECT_NEAR(d.y, 0.0f, 1e-5f) << i;
    EXPECT_NEAR(d.z, 0.5f * (0.5f + 0.25f * static_cast<float>(i)), 1e-5f) << i;
  }
  EXPECT_FLOAT_EQ(lift->Value(), 0.5f) << "the dialled morph is left as it was";

  // Dialled alone, the new morph gives the shape it was made from; the
  // twin's chest keeps only its own morph.
  lift->SetValue(0.0f);
  slouch->SetValue(1.0f);
  scale->SetValue(1.0f);
  GEOM* shape = s.chest->CreateMorphTargetGeomFromCurrentState(CreateMorphTargetFromCurrentState_IncludeParm);
  ASSERT_NE(shape, nullptr);
  for (long i = 0; i < base->numbVerts; ++i) {
    EXPECT_NEAR(shape->verts[i].x, base->verts[i].x, 1e-5f) << i;
    EXPECT_NEAR(shape->verts[i].z, base->verts[i].z + 0.5f * (0.5f + 0.25f * static_cast<float>(i)), 1e-5f) << i;
  }
  GEOM_Free(shape);
  GEOM* other = chest2->CreateMorphTargetGeomFromCurrentState(CreateMorphTargetFromCurrentState_IncludeParm);
  ASSERT_NE(other, nullptr);
  for (long i = 0; i < chest2->Geom()->numbVerts; ++i) {
    EXPECT_NEAR(other->verts[i].x, chest2->Geom()->verts[i].x + 3.0f, 1e-5f) << i;
    EXPECT_NEAR(other->verts[i].z, chest2->Geom()->verts[i].z, 1e-5f) << i;
  }
  GEOM_Free(other);

  // A second morph of the same name is made under a name of its own; the
  // first keeps its deltas.
  DEParm* again = s.chest->CreateMorphTargetFromCurrentState("Slouch");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, slouch);
  EXPECT_STRNE(again->GetInternalName(), "Slouch");
  EXPECT_EQ(s.chest->FindParmByInternalName("Slouch"), slouch);
  EXPECT_NEAR(DeltaOf(slouch, 1).z, 0.5f * 0.75f, 1e-5f);
  EXPECT_NEAR(DeltaOf(again, 1).z, 0.5f * 0.75f, 1e-5f) << "made from the shape the first one gives";
  EXPECT_EQ(chest2->FindParmByInternalName(again->GetInternalName()), nullptr);
}

// Two props with a morph of their own each: the morph made from the first
// one's current shape is saved with it and read back with its deltas and
// value, the second prop keeps only its own, and what was read back saves
// again to the same text.
TEST(DEActorMorphs, AMorphFromTheCurrentStateIsSavedAndReadBack) {
  const std::string triangle = "geomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\n";
  auto prop = [&](const char* name, const char* morph, const char* target) {
    return std::string("prop ") + name + "\n{\n" + triangle + "channels\n{\ntargetGeom " + morph +
           "\n{\ndestGeom\n{\n" + target + "f 1 2 3\n}\n}\n}\n}\n";
  };
  const std::string text = "{\n" + prop("pebble", "lift", "v 0 0 0\nv 1 0 2\nv 0 1 4\n") +
                           prop("stone", "tilt", "v 0 0 0\nv 3 0 0\nv 0 1 0\n") + "}\n";
  FileScene s;
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* pebble = s.scene.GetActorByInternalName("pebble");
  DEActor3D* stone = s.scene.GetActorByInternalName("stone");
  ASSERT_NE(pebble, nullptr);
  ASSERT_NE(stone, nullptr);
  DEParm* lift = pebble->FindParmByInternalName("lift");
  DEParm* tilt = stone->FindParmByInternalName("tilt");
  ASSERT_NE(lift, nullptr);
  ASSERT_NE(tilt, nullptr);
  lift->SetValue(0.5f);
  tilt->SetValue(1.0f);
  DEParm* made = pebble->CreateMorphTargetFromCurrentState("tilt");
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetInternalName(), "tilt") << "the other prop's name is free on this one";
  made->SetValue(0.25f);
  EXPECT_EQ(stone->FindParmByInternalName("tilt"), tilt);

  const std::string first = s.Save("first.dv3");
  FileScene back;
  ASSERT_EQ(back.Read(first, "first.dv3"), 0);
  DEActor3D* pebble2 = back.scene.GetActorByInternalName("pebble");
  DEActor3D* stone2 = back.scene.GetActorByInternalName("stone");
  ASSERT_NE(pebble2, nullptr);
  ASSERT_NE(stone2, nullptr);
  DEParm* made2 = pebble2->FindParmByInternalName("tilt");
  ASSERT_NE(made2, nullptr);
  EXPECT_TRUE(made2->IsA(DESceneObject::kTargetParm));
  EXPECT_FLOAT_EQ(made2->Value(), 0.25f);
  const float want[3] = {0.0f, 1.0f, 2.0f};
  for (long i = 0; i < 3; ++i) {
    const VERTEX d = DeltaOf(made2, i);
    EXPECT_NEAR(d.x, 0.0f, 1e-5f) << i;
    EXPECT_NEAR(d.z, want[i], 1e-5f) << i;
  }
  ASSERT_NE(pebble2->FindParmByInternalName("lift"), nullptr);
  EXPECT_FLOAT_EQ(pebble2->FindParmByInternalName("lift")->Value(), 0.5f);
  DEParm* tilt2 = stone2->FindParmByInternalName("tilt");
  ASSERT_NE(tilt2, nullptr);
  EXPECT_FLOAT_EQ(tilt2->Value(), 1.0f);
  EXPECT_NEAR(DeltaOf(tilt2, 1).x, 2.0f, 1e-5f) << "the stone's own morph, not the pebble's";
  EXPECT_EQ(stone2->NumParms(), stone->NumParms());
  // What was read back saves to a text that reads back and saves alike.
  const std::string second = back.Save("second.dv3");
  FileScene again;
  ASSERT_EQ(again.Read(second, "second.dv3"), 0);
  EXPECT_EQ(FirstDifference(second, again.Save("second.dv3")), "");
}

// A morph made from a hair prop's current shape drops the hairs grown on
// the old shape, which no longer sit where they were grown; a second hair
// prop keeps its own.
TEST(DEActorMorphs, AMorphFromAHairPropsStateDropsItsGrownHair) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEHairProp* hairs[2] = {};
  for (int k = 0; k < 2; ++k) {
    hairs[k] = static_cast<DEHairProp*>(DEScene::CreateObject(DESceneObject::kHairProp, &scene, nullptr));
    ASSERT_NE(hairs[k], nullptr);
    hairs[k]->SetInternalName(k == 0 ? "fringe" : "braid", false, false);
    scene.AddActorToEnd(hairs[k], false, false);
    VERTEX centre{static_cast<float>(5 * k), 0, 0};
    hairs[k]->SetGeom(GEOM_Cube(centre, 1.0f));
    hairs[k]->InitDList();
    for (int i = 0; i < 3; ++i) hairs[k]->PerHairData().Append(DEPerHairData{});
  }
  ASSERT_NE(hairs[0]->CreateMorphTargetFromCurrentState("Frizz"), nullptr);
  EXPECT_EQ(hairs[0]->PerHairData().GetCount(), 0);
  EXPECT_EQ(hairs[1]->PerHairData().GetCount(), 3);
  EXPECT_EQ(hairs[1]->FindParmByInternalName("Frizz"), nullptr);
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


namespace {

// A follower looks up its conforming target's channels by name, without
// regard to case. A channel the target deletes is found no more, the
// target's other channels still are, and a second follower of the same
// target keeps its own lookups. Before, the lookup kept the deleted
// channel and handed it out after it was freed.
TEST(DEActorMorphs, AConformingTargetsDeletedChannelIsFoundNoMore) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEActor3D* torso = detest::AddPlainProp(scene, "torso", {0, 1, 0});
  DEActor3D* jacket = detest::AddPlainProp(scene, "jacket", {0, 1, 0});
  DEActor3D* scarf = detest::AddPlainProp(scene, "scarf", {0, 1.5f, 0});
  DEParm* bulk = torso->AddMorphTargetGeom(nullptr, "Bulk", false, false, 0, false);
  DEParm* slim = torso->AddMorphTargetGeom(nullptr, "Slim", false, false, 0, false);
  ASSERT_NE(bulk, nullptr);
  ASSERT_NE(slim, nullptr);
  jacket->SetConformingTarget(torso, false, false);
  scarf->SetConformingTarget(torso, false, false);
  ASSERT_EQ(jacket->FindConformingTargetParm("bulk"), bulk);
  ASSERT_EQ(scarf->FindConformingTargetParm("BULK"), bulk);
  torso->DeleteParm(bulk, true);
  EXPECT_EQ(jacket->FindConformingTargetParm("bulk"), nullptr);
  EXPECT_EQ(scarf->FindConformingTargetParm("Bulk"), nullptr);
  EXPECT_EQ(jacket->FindConformingTargetParm("slim"), slim);
  EXPECT_EQ(scarf->FindConformingTargetParm("Slim"), slim);
  // Deleting the target itself empties the lookups.
  gSelectedActor = torso;
  scene.DeleteProp(0, false);
  EXPECT_EQ(jacket->ConformingTargetActor(), nullptr);
  EXPECT_EQ(jacket->FindConformingTargetParm("slim"), nullptr);
  EXPECT_EQ(scarf->FindConformingTargetParm("slim"), nullptr);
}

}  // namespace
