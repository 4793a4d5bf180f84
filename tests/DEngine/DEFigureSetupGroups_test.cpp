// Automatic grouping of a mesh by bones, the figure's storage questions, the
// smooth-translation pair of a body part, joint set-ups copied by name, and
// texture coordinates projected from a camera onto a group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "MAT.h"

namespace {

// A prop holding the whole fixture mesh (groups hip, chest and head).
DEActor3D* MeshProp(DEScene& scene) {
  auto* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
  prop->SetInternalName("setup", false, false);
  prop->SetGeom(GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr));
  prop->InitDList();
  scene.AddActorToEnd(prop, false, false);
  return prop;
}

bool InGroup(GEOM* g, long element, const char* group) {
  long word = 0;
  const unsigned long bit = GEOM_GetGroupBit(g, group, &word);
  return bit && word < g->GroupWords() && (g->ElemAt(element)->groups[word] & bit) != 0;
}

void Bone(DEActor3D* a, float y0, float y1) {
  const VERTEX origin = {0.5f, y0, 0};
  a->SetOriginalOrigin(&origin);
  const float end[3] = {0.5f, y1, 0};
  a->PutOriginalEndPointOnly(end);
}

}  // namespace

TEST(AutoGroup, PolygonsGoToTheNearestBone) {
  for (bool references : {false, true}) {
    figtest::FigureScene s;
    Bone(s.hip, 0, 1);
    Bone(s.chest, 1, 2);
    Bone(s.head, 2, 3);
    DEActor3D* prop = MeshProp(s.scene);
    GEOM* g = prop->Geom();
    ASSERT_EQ(g->numbElems, 3);
    EXPECT_EQ(s.figure->AutoGroupActor(prop, references), 0);
    const char* want[] = {"hip", "chest", "head"};
    for (long e = 0; e < 3; ++e)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(InGroup(g, e, want[k]), k == e) << references << " " << e << want[k];
    EXPECT_FLOAT_EQ(g->verts[7].y, 3.0f);  // vertices back in place
  }
  // Hidden bones (flag 2) receive nothing; no actor or mesh fails.
  figtest::FigureScene s;
  Bone(s.hip, 0, 1);
  Bone(s.chest, 1, 2);
  Bone(s.head, 5, 6);
  s.chest->SetFlag(0x2, true);
  DEActor3D* prop = MeshProp(s.scene);
  EXPECT_EQ(s.figure->AutoGroupActor(prop, false), 0);
  // The mesh's own chest group is left as it was; nothing joins it.
  EXPECT_TRUE(InGroup(prop->Geom(), 1, "hip"));
  EXPECT_FALSE(InGroup(prop->Geom(), 0, "chest"));
  EXPECT_FALSE(InGroup(prop->Geom(), 2, "chest"));
  EXPECT_EQ(s.figure->AutoGroupActor(nullptr, false), -1);
  // Bone order: ascending larger x.
  struct R {
    float s[3], e[3], x;
    DEActor3D* a;
  } a{{0, 0, 0}, {0, 0, 0}, 1.0f, nullptr}, b{{0, 0, 0}, {0, 0, 0}, 2.0f, nullptr};
  EXPECT_EQ(compareBonesXMax(&a, &b), -1);
  EXPECT_EQ(compareBonesXMax(&b, &a), 1);
  EXPECT_EQ(compareBonesXMax(&a, &a), 0);
}

// Polygons exactly as near to two bones go to the one first in ascending
// order of the bones' larger x, whatever the list order; a body part named
// "BODY" never takes a polygon, however near its bone.
TEST(AutoGroup, TiesGoToTheFirstBoneByXAndBodyTakesNothing) {
  const struct {
    const char* what;
    float hipX, chestX, headX;
    bool hipIsBody;
    const char* winner;
  } cases[] = {
      {"chest first by x", 10.0f, 0.25f, 0.75f, false, "chest"},
      {"head first by x, though listed last", 10.0f, 0.75f, 0.25f, false, "head"},
      {"BODY passed over", 0.5f, 0.25f, 0.75f, true, "chest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    figtest::FigureScene s;
    const auto bone = [](DEActor3D* a, float x) {
      const VERTEX origin = {x, 0, 0};
      a->SetOriginalOrigin(&origin);
      const float end[3] = {x, 3, 0};
      a->PutOriginalEndPointOnly(end);
    };
    bone(s.hip, c.hipX);
    bone(s.chest, c.chestX);
    bone(s.head, c.headX);
    if (c.hipIsBody) s.hip->SetInternalName("BODY", false, false);
    DEActor3D* prop = MeshProp(s.scene);
    GEOM* g = prop->Geom();
    ASSERT_EQ(s.figure->AutoGroupActor(prop, false), 0);
    for (long e = 0; e < g->numbElems; ++e) {
      EXPECT_TRUE(InGroup(g, e, c.winner)) << e;
      EXPECT_FALSE(InGroup(g, e, "BODY")) << e;
    }
  }
}

TEST(FigureStorage, HasBeenSavedAndExtraGroups) {
  figtest::FigureScene s;
  EXPECT_FALSE(s.figure->HasBeenSaved());
  s.chest->SetStorageInfo(2, 0, "chest", "");
  EXPECT_FALSE(s.figure->HasBeenSaved());
  s.chest->SetStorageInfo(2, 0, "chest", "figure.obj");
  EXPECT_TRUE(s.figure->HasBeenSaved());
  s.chest->SetStorageInfo(5, 0, nullptr, nullptr);
  s.figure->SetResFileName("figure.cr2");
  EXPECT_TRUE(s.figure->HasBeenSaved());

  // Only groups that are some body part's storage group stay.
  s.hip->SetStorageInfo(2, 0, "hip", "figure.obj");
  GEOM* g = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
  ASSERT_NE(g, nullptr);
  RemoveExtraGroups(g, s.figure);
  EXPECT_TRUE(InGroup(g, 0, "hip"));
  EXPECT_EQ(g->FindGroupByName("chest"), -1);
  EXPECT_EQ(g->FindGroupByName("head"), -1);
  EXPECT_FALSE(InGroup(g, 1, "chest"));
  GEOM_Free(g);
}

TEST(SmoothTranslation, PairWithTheParent) {
  figtest::FigureScene s;
  const long propParms = [&] {
    DEActor3D* prop = MeshProp(s.scene);
    const long before = prop->NumParms();
    prop->CreateSmoothTranChannels();
    return prop->NumParms() - before;
  }();
  EXPECT_EQ(propParms, 0);
  // The root has no parent: translations only.
  const long hipBefore = s.hip->NumParms();
  s.hip->CreateSmoothTranChannels();
  for (int code : {4, 5, 6}) EXPECT_NE(s.hip->FindParmByCode(code), nullptr) << code;
  EXPECT_EQ(s.hip->FindParmByInternalName("chest_translate"), nullptr);
  const long hipAfter = s.hip->NumParms();
  EXPECT_GE(hipAfter, hipBefore);
  // A body part with a parent: both channels, named without the suffix.
  s.chest->CreateSmoothTranChannels();
  DEParm* mine = s.chest->FindParmByInternalName("hip_translate");
  DEParm* theirs = s.hip->FindParmByInternalName("chest_translate");
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_TRUE(mine->IsA(static_cast<DESceneObject::ID>(89)));
  EXPECT_TRUE(theirs->IsA(static_cast<DESceneObject::ID>(89)));
}

// The channels between a body part and its parent are named after the
// whole names, however long: a chest of a 10,000-character name (with its
// figure number) gives its parent "<name>_translate", "<name>_smooX" and,
// from its display name, "<name>_jointx" and "<name>_twisty", and the
// chest keeps "hip_translate". Before, the names were cut at 511
// characters, so the parent's channels lost what tells them apart: its
// joint halves of two axes took one name, and a saved scene read back gave
// one channel's block to the other.
TEST(SmoothTranslation, ChannelsOfALongNameKeepTheWholeName) {
  figtest::FigureScene s;
  const std::string base(10000, 'c');
  const std::string shown(10000, 'C');
  s.chest->SetInternalName((base + ":1").c_str(), false, false);
  s.chest->SetName(shown.c_str(), false, false);
  s.chest->CreateSmoothTranChannels();
  s.chest->CreateSmoothScale(0, s.hip);
  s.chest->CreateJoint(0);
  s.chest->CreateTwist(1);
  EXPECT_NE(s.chest->FindParmByInternalName("hip_translate"), nullptr);
  for (const std::string& name :
       {base + "_translate", base + "_smooX", shown + "_jointx", shown + "_twisty"}) {
    DEParm* p = s.hip->FindParmByInternalName(name.c_str());
    ASSERT_NE(p, nullptr) << name.substr(name.size() - 12);
    EXPECT_EQ(p->InternalName().length(), name.length());
  }
}

TEST(JointZones, CopiedByInternalName) {
  figtest::FigureScene s;
  DEFigure* second = s.AddSecondFigure();
  DEActor3D* chest2 = figtest::FigureScene::PartNamed(second, "Chest");
  ASSERT_NE(chest2, nullptr);
  s.chest->SetEndPoint(0.25f, 1.75f, 0.5f);
  chest2->CopyJointZonesFrom(nullptr, true, true, true);
  EXPECT_NE(chest2->EndPoint()[1], 1.75f);
  chest2->CopyJointZonesFrom(s.chest, false, false, true);
  EXPECT_FLOAT_EQ(chest2->EndPoint()[0], 0.25f);
  EXPECT_FLOAT_EQ(chest2->EndPoint()[1], 1.75f);
  EXPECT_FLOAT_EQ(chest2->EndPoint()[2], 0.5f);
}

// Vertices in the plane of the camera's eye, where its projection divides
// by zero, have no place in its picture: their corners get (0, 0), as a
// corner without a vertex does, not infinities or no numbers.
TEST(PerspectiveTexture, VerticesInTheCamerasPlaneGetFiniteCoordinates) {
  figtest::FigureScene s;
  auto* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  cam->ICamera(2, 2);
  cam->SetInternalName("cam", false, false);
  s.scene.AddActorToEnd(cam, true, false);
  cam->ApplyParms();
  ASSERT_EQ(cam->ComputePerspectiveMatrices(), 0);
  DEActor3D* prop = MeshProp(s.scene);
  GEOM* g = prop->Geom();
  // The mesh moved into the plane where the projection's divisor is 0.
  float view[4][4];
  cam->GetViewUVMat(view);
  ASSERT_EQ(view[0][3], 0.0f);
  ASSERT_EQ(view[1][3], 0.0f);
  ASSERT_NE(view[2][3], 0.0f);
  for (long i = 0; i < g->numbVerts; ++i) g->verts[i].z = -view[3][3] / view[2][3];
  ASSERT_EQ(prop->GroupPerspectiveTex(cam, "chest"), 0);
  ASSERT_NE(g->texture, nullptr);
  const ELEMENT* el = g->ElemAt(1);
  ASSERT_EQ(g->texture->tranges[1].count, el->numbSets);
  for (long k = 0; k < el->numbSets; ++k) {
    const T_VERTEX& uv = g->texture->tverts[g->texture->tsets[g->texture->tranges[1].start + k]];
    EXPECT_EQ(uv.u, 0.0f) << k;
    EXPECT_EQ(uv.v, 0.0f) << k;
  }
}

TEST(PerspectiveTexture, GroupGetsProjectedCoordinates) {
  figtest::FigureScene s;
  auto* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  cam->ICamera(2, 2);
  cam->SetInternalName("cam", false, false);
  s.scene.AddActorToEnd(cam, true, false);
  cam->SetParmValue("ztran", 5.0f);
  cam->ApplyParms();
  ASSERT_EQ(cam->ComputePerspectiveMatrices(), 0);
  DEActor3D* prop = MeshProp(s.scene);
  GEOM* g = prop->Geom();
  EXPECT_EQ(prop->GroupPerspectiveTex(nullptr, "chest"), -1);
  EXPECT_EQ(prop->GroupPerspectiveTex(cam, "nobody"), -1);
  ASSERT_EQ(prop->GroupPerspectiveTex(cam, "chest"), 0);
  ASSERT_NE(g->texture, nullptr);
  EXPECT_EQ(prop->StorageKind(), 5);
  // Where the camera sees the chest's corners.
  float view[4][4], world[4][4];
  cam->GetViewUVMat(view);
  prop->GetVertexWorldMat(world);
  auto expectProjected = [&](long first) {
    const ELEMENT* el = g->ElemAt(1);
    ASSERT_EQ(g->texture->tranges[1].start, first);
    ASSERT_EQ(g->texture->tranges[1].count, el->numbSets);
    for (long k = 0; k < el->numbSets; ++k) {
      VERTEX p = g->verts[g->sets[el->start + k]], q;
      MAT_VertTransform(&p, &q, 1, world);
      MAT_VertTransform(&q, &p, 1, view);
      const long t = g->texture->tsets[first + k];
      EXPECT_EQ(t, first + k);
      EXPECT_NEAR(g->texture->tverts[t].u, p.x, 1e-5f) << k;
      EXPECT_NEAR(g->texture->tverts[t].v, 1.0f - p.y, 1e-5f) << k;
    }
  };
  expectProjected(0);
  EXPECT_EQ(g->texture->tranges[0].count, 0);  // other groups keep none
  EXPECT_EQ(g->texture->tranges[2].count, 0);
  // Again: the group's polygons point at a new set; the clean-up that
  // follows drops the texture vertices no polygon uses any more.
  ASSERT_EQ(prop->GroupPerspectiveTex(cam, "chest"), 0);
  EXPECT_EQ(g->texture->numbTVerts, 4);
  expectProjected(0);
}

// A prop mesh of two connected pieces grouped by either of two figures
// whose parts share their names: each polygon goes to the nearest bone of
// the grouping figure only. Polygon centres (0.5, 0.5), (0.5, 1.5),
// (1.5, 1.5) and (2.5, 1.5). With figure 1's bones the third centre is 1
// from the chest and 1 from the head (a tie, the chest first by x) and the
// fourth lies exactly on the head's joint; figure 2's bones lie elsewhere.
TEST(AutoGroup, TwoPiecesByEitherOfTwoFiguresWithTheSameNames) {
  struct BoneAt {
    float x0, y0, x1, y1;
  };
  const struct {
    int figure;
    BoneAt hip, chest, head;
    const char* want[4];
  } cases[] = {
      {1, {0.5f, 0, 0.5f, 1}, {0.5f, 1, 0.5f, 2}, {2.5f, 1.5f, 3.5f, 1.5f}, {"hip", "chest", "chest", "head"}},
      {2, {3, 0, 3, 3}, {0, 0, 0, 0.4f}, {1.5f, 2, 1.5f, 3}, {"chest", "head", "head", "hip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.figure);
    figtest::FigureScene s;
    DEFigure* second = s.AddSecondFigure();
    DEFigure* grouping = c.figure == 1 ? s.figure : second;
    DEFigure* idle = c.figure == 1 ? second : s.figure;
    const auto bone = [](DEActor3D* a, const BoneAt& b) {
      const VERTEX origin = {b.x0, b.y0, 0};
      a->SetOriginalOrigin(&origin);
      const float end[3] = {b.x1, b.y1, 0};
      a->PutOriginalEndPointOnly(end);
    };
    // The idle figure's bones sit right on the first polygon: were they
    // taken, the hip's group would get it in both cases.
    for (long i = 0; i < idle->NumActors(); ++i) bone(idle->ActorAt(i), {0.5f, 0.5f, 0.5f, 0.5f});
    bone(grouping->ActorAt(0), c.hip);
    bone(grouping->ActorAt(1), c.chest);
    bone(grouping->ActorAt(2), c.head);
    auto* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
    prop->SetInternalName("pieces", false, false);
    prop->SetGeom(GEOM_ReadWavefront(figtest::Fixture("autogroup_two_pieces.obj").c_str(), nullptr));
    prop->InitDList();
    s.scene.AddActorToEnd(prop, false, false);
    GEOM* g = prop->Geom();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->numbElems, 4);
    ASSERT_EQ(grouping->AutoGroupActor(prop, false), 0);
    for (long e = 0; e < 4; ++e)
      for (const char* group : {"hip", "chest", "head"})
        EXPECT_EQ(InGroup(g, e, group), strcmp(group, c.want[e]) == 0) << "polygon " << e << " " << group;
    EXPECT_FLOAT_EQ(g->verts[9].x, 3.0f);  // vertices back in place
    for (long i = 0; i < idle->NumActors(); ++i) {
      ASSERT_NE(idle->ActorAt(i)->Geom(), nullptr);
      EXPECT_EQ(idle->ActorAt(i)->Geom()->numbElems, 1) << "the idle figure's meshes stay";
    }
  }
}

// A mesh without vertices or polygons is grouped to nothing, for either
// method, without a fault.
TEST(AutoGroup, EmptyMeshGroupsNothing) {
  for (bool references : {false, true}) {
    figtest::FigureScene s;
    Bone(s.hip, 0, 1);
    Bone(s.chest, 1, 2);
    Bone(s.head, 2, 3);
    auto* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
    prop->SetInternalName("empty", false, false);
    prop->SetGeom(GEOM_Alloc());
    s.scene.AddActorToEnd(prop, false, false);
    ASSERT_NE(prop->Geom(), nullptr);
    EXPECT_EQ(s.figure->AutoGroupActor(prop, references), 0) << references;
    EXPECT_EQ(prop->Geom()->numbElems, 0);
  }
}

// Two groups projected through two cameras of their own: each group's
// corners take where its own camera sees them, a group projected by neither
// keeps the coordinates it was read with, and projecting the first group
// again leaves the second group's projection as it was.
TEST(PerspectiveTexture, TwoGroupsThroughTwoCamerasKeepTheirOwnCoordinates) {
  figtest::FigureScene s;
  DECamera* cams[2];
  const char* names[2] = {"hip_cam", "head_cam"};
  for (int i = 0; i < 2; ++i) {
    cams[i] = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
    cams[i]->ICamera(2, 2);
    cams[i]->SetInternalName(names[i], false, false);
    cams[i]->AddStandardParms(nullptr);
    s.scene.AddActorToEnd(cams[i], true, false);
    cams[i]->SetParmValue("xtran", 0.5f * static_cast<float>(i));
    cams[i]->SetParmValue("ztran", 5.0f + 3.0f * static_cast<float>(i));
    cams[i]->ApplyParms();
    ASSERT_EQ(cams[i]->ComputePerspectiveMatrices(), 0);
  }
  auto* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  prop->SetInternalName("textured", false, false);
  prop->SetGeom(GEOM_ReadWavefront(figtest::Fixture("figure_hcb_uv.obj").c_str(), nullptr));
  prop->InitDList();
  s.scene.AddActorToEnd(prop, false, false);
  GEOM* g = prop->Geom();
  ASSERT_NE(g->texture, nullptr);
  ASSERT_EQ(g->numbElems, 3);
  float view[2][4][4], world[4][4];
  for (int i = 0; i < 2; ++i) cams[i]->GetViewUVMat(view[i]);
  prop->GetVertexWorldMat(world);
  // The two cameras see the mesh differently, or the test shows nothing.
  {
    VERTEX p = {1, 3, 0}, q, r[2];
    MAT_VertTransform(&p, &q, 1, world);
    for (int i = 0; i < 2; ++i) MAT_VertTransform(&q, &r[i], 1, view[i]);
    ASSERT_GT(std::fabs(r[0].x - r[1].x), 0.05f);
  }
  auto corner = [&](long e, long k) {
    const GEOM_TEXTURE* t = g->texture;
    return t->tverts[t->tsets[t->tranges[e].start + k]];
  };
  auto expectSeenBy = [&](long e, int cam) {
    const ELEMENT* el = g->ElemAt(e);
    ASSERT_EQ(g->texture->tranges[e].count, el->numbSets);
    for (long k = 0; k < el->numbSets; ++k) {
      VERTEX p = g->verts[g->sets[el->start + k]], q;
      MAT_VertTransform(&p, &q, 1, world);
      MAT_VertTransform(&q, &p, 1, view[cam]);
      EXPECT_NEAR(corner(e, k).u, p.x, 1e-5f) << e << " " << k;
      EXPECT_NEAR(corner(e, k).v, 1.0f - p.y, 1e-5f) << e << " " << k;
    }
  };
  // The chest's own coordinates, corner by corner as the file gives them.
  const T_VERTEX chest[4] = {{0.1f, 0.2f}, {0.2f, 0.2f}, {0.7f, 0.6f}, {0.6f, 0.6f}};
  auto expectChestKept = [&] {
    ASSERT_EQ(g->texture->tranges[1].count, 4);
    for (long k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(corner(1, k).u, chest[k].u) << k;
      EXPECT_FLOAT_EQ(corner(1, k).v, chest[k].v) << k;
    }
  };
  ASSERT_EQ(prop->GroupPerspectiveTex(cams[0], "hip"), 0);
  ASSERT_EQ(prop->GroupPerspectiveTex(cams[1], "head"), 0);
  expectSeenBy(0, 0);
  expectSeenBy(2, 1);
  expectChestKept();
  ASSERT_EQ(prop->GroupPerspectiveTex(cams[0], "hip"), 0);
  expectSeenBy(0, 0);
  expectSeenBy(2, 1);
  expectChestKept();
  // A group the mesh lacks changes no coordinate.
  EXPECT_EQ(prop->GroupPerspectiveTex(cams[1], "tail"), -1);
  expectSeenBy(0, 0);
  expectChestKept();
}
