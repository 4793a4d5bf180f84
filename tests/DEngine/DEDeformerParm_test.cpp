// Deformer channels: cloning, zone copies between channels, primary repair,
// counterparts of smooth translations, and undo records.
#include "DEDeformerParm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BSFile.h"
#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEDeformerZone.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "DEngineTestSupport.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MAT.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using figtest::FigureScene;

template <class T>
T* NewOn(DEActor3D* a, int id) {
  T* p = dynamic_cast<T*>(DEScene::CreateObject(id, a->Scene(), nullptr));
  return p;
}

// A bend joint (code 30) on owner, bending against other.
DEJointParm* AddJoint(DEActor3D* owner, DEActor3D* other, const char* name, int code = 30, int flags = 0) {
  DEJointParm* j = NewOn<DEJointParm>(owner, 81);
  const VERTEX centre{0.5f, 1.0f, 0.0f};
  j->IJoint(other, name, 1, code, owner, flags, owner->Geom(), &centre, 270, 180, 90, 0, 0, 0.1f);
  j->SetInternalName(name);
  owner->AddParm(j, false);
  return j;
}

// A weight-map zone of j named name, its map on j's actor holding values.
DEDeformerZone* AddMapZone(DEDeformerParm* j, const char* name, std::vector<float> values) {
  DEDeformerZone* z = j->AddZone("weightmapzone");
  z->mapName = name;
  DEWeightMap* m = j->Actor()->AddWeightMap(name);
  m->SetValues(values.data(), static_cast<long>(values.size()));
  z->map = m;
  return z;
}

TEST(DeformerClone, JointCloneKeepsAnglesCentreAndZones) {
  FigureScene f;
  DEJointParm* j = AddJoint(f.chest, f.hip, "jointx");
  j->SetJointAngles(250, 170, 80, 45);
  j->SetTwistRange(0.2f, 0.7f);
  j->SetBulgeValue(1, 0.4f);
  j->AddSphereZone();
  DEJointParm* c = dynamic_cast<DEJointParm*>(j->Clone(f.head));
  ASSERT_NE(c, nullptr);
  float a[4], b[4];
  j->GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
  c->GetJointAngles(&b[0], &b[1], &b[2], &b[3]);
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(b[k], a[k]) << k;
  EXPECT_FLOAT_EQ(c->AngleBase(), j->AngleBase());
  EXPECT_EQ(c->Actor(), f.head);
  EXPECT_EQ(c->Code(), 30);
  EXPECT_EQ(c->FirstOtherActor(), f.hip);
  EXPECT_FLOAT_EQ(c->Center()[1], 1.0f);
  EXPECT_FLOAT_EQ(c->TwistRange()[1], 0.7f);
  EXPECT_FLOAT_EQ(c->BulgeValue(1), 0.4f);
  EXPECT_EQ(c->NumZoneRecords(), 1);
  EXPECT_EQ(c->NumWeights(), f.head->Geom()->numbVerts);
  delete c;
}

TEST(DeformerUndo, JointRecordsSwapAnglesCentreAndZones) {
  DEJointParm j;
  j.IJoint(nullptr, "j", 1, 30, nullptr, 0, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
  j.SetCenter(1, 2, 3);
  j.AddZone("spherezone")->inner[3][0] = 5;
  j.SetBulgeValue(2, 0.5f);
  std::unique_ptr<DEParmUndoData> record(j.CreateUndoData(false));
  j.SetJointAngles(200, 100, 50, 10);
  j.SetCenter(4, 5, 6);
  j.ZoneAt(0)->inner[3][0] = 7;
  j.SetBulgeValue(2, 0.9f);
  record->SwapValues();
  float a[4];
  j.GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
  EXPECT_FLOAT_EQ(a[0], 270);
  EXPECT_FLOAT_EQ(a[3], 360);
  EXPECT_FLOAT_EQ(j.Center()[0], 1);
  EXPECT_FLOAT_EQ(j.ZoneAt(0)->inner[3][0], 5);
  EXPECT_FLOAT_EQ(j.BulgeValue(2), 0.5f);
  // The same record redoes.
  record->SwapValues();
  j.GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
  EXPECT_FLOAT_EQ(a[0], 200);
  EXPECT_FLOAT_EQ(a[3], 10);
  EXPECT_FLOAT_EQ(j.Center()[0], 4);
  EXPECT_FLOAT_EQ(j.ZoneAt(0)->inner[3][0], 7);
  // A record of the remembered state, and the comparison with it.
  j.RememberForUndo();
  EXPECT_TRUE(j.TempUndoSameAsMainData());
  j.SetTwistRange(0.3f, 0.4f);
  EXPECT_FALSE(j.TempUndoSameAsMainData());
  std::unique_ptr<DEParmUndoData> remembered(j.CreateUndoData(true));
  remembered->SwapValues();
  EXPECT_FLOAT_EQ(j.TwistRange()[0], 0.0f);
  // A record whose channel went away does nothing.
  DEParmUndoData* orphan = nullptr;
  {
    DEJointParm gone;
    orphan = gone.CreateUndoData(false);
  }
  EXPECT_EQ(orphan->FindParm(), nullptr);
  orphan->SwapValues();
  DEDeformerParm::DestroyUndoData(orphan);
}

TEST(DeformerZonesCopy, LastOnlyAndWeightMapNames) {
  FigureScene f;
  DEJointParm* from = AddJoint(f.chest, f.hip, "a");
  DEJointParm* to = AddJoint(f.head, f.chest, "b");
  from->AddSphereZone();
  AddMapZone(from, "paint", {0.1f, 0.2f, 0.3f, 0.4f});
  to->AddZone("nullzone");
  to->AddZone("nullzone");
  struct Case {
    bool ownValues;
    bool lastOnly;
    int zones;
    bool sameName;
  };
  const Case cases[] = {{false, true, 1, true}, {false, false, 2, true}, {true, false, 2, false}};
  for (const Case& k : cases) {
    from->CopyZonesTo(to, false, false, k.ownValues, k.lastOnly);
    ASSERT_EQ(to->NumZoneRecords(), k.zones);
    DEDeformerZone* z = to->ZoneAt(k.zones - 1);
    ASSERT_TRUE(z->IsKind("weightmapzone"));
    EXPECT_EQ(z->mapName == "paint", k.sameName) << z->mapName;
    // The copy's map lives on the head: the painted values with ownValues,
    // else the head channel's own weights.
    DEWeightMap* m = f.head->GetWeightMapByName(z->mapName.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->NumValues(), 4);
    EXPECT_FLOAT_EQ(m->Values()[3], k.ownValues ? 0.4f : to->Weights()[3]);
  }
  EXPECT_FLOAT_EQ(f.chest->GetWeightMapByName("paint")->Values()[3], 0.4f);
}

TEST(DeformerZonesCopy, AcrossFiguresTheMapIsCarriedOver) {
  FigureScene f;
  DEFigure* second = f.AddSecondFigure();
  DEActor3D* chest2 = FigureScene::PartNamed(second, "Chest");
  DEActor3D* hip2 = FigureScene::PartNamed(second, "Hip");
  DEJointParm* src = AddJoint(f.chest, f.hip, "jointx");
  DEJointParm* dst = AddJoint(chest2, hip2, "jointx");
  AddMapZone(src, "paint", {0.1f, 0.2f, 0.3f, 0.4f});
  src->SetCenter(0.25f, 1, 0);
  dst->CopyDataFromOtherFigure(src);
  EXPECT_FLOAT_EQ(dst->Center()[0], 0.25f);
  ASSERT_EQ(dst->NumZoneRecords(), 1);
  DEWeightMap* m = chest2->GetWeightMapByName(dst->ZoneAt(0)->mapName.c_str());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->NumValues(), 4);
  // The same mesh: every value lands on its own vertex.
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(m->Values()[i], 0.1f * (i + 1)) << i;
  EXPECT_NE(m, f.chest->GetWeightMapByName("paint"));
}

TEST(DeformerPrimaryRepair, FlippedChannelIsRelinkedToThePrimaryOfItsCode) {
  FigureScene f;
  DEJointParm* y = AddJoint(f.chest, f.hip, "jointy", 31);
  DEJointParm* x = AddJoint(f.chest, f.hip, "jointx", 30);
  AddMapZone(x, "first", {0, 0, 0, 0});
  AddMapZone(x, "last", {1, 1, 1, 1});
  // The hip's half names the wrong primary: a channel of another code.
  DEJointParm* half = AddJoint(f.hip, f.head, "chest_jointx", 30, kParmFlipped | kParmHidden);
  half->SetPrimaryDeformer(y);
  AddMapZone(half, "h1", {0, 0, 0, 0});
  AddMapZone(half, "h2", {0, 0, 0, 0});
  EXPECT_EQ(DEFindAndFixBadPrimaryParm(half, y), x);
  EXPECT_EQ(half->PrimaryDeformer(), x);
  EXPECT_EQ(half->PrimaryName(), "jointx");
  EXPECT_TRUE(x->NeedsOtherActor(f.hip));
  // Paired from the last zone down.
  EXPECT_EQ(half->ZoneAt(1)->mapName, "last");
  EXPECT_EQ(half->ZoneAt(0)->mapName, "first");
  EXPECT_EQ(DEFindAndFixBadPrimaryParm(nullptr, y), nullptr);
  EXPECT_EQ(DEFindAndFixBadPrimaryParm(half, nullptr), nullptr);
}

TEST(SmoothTranCounterparts, FoundByOtherActorOrInternalName) {
  FigureScene f;
  DESmoothTranParm* mine = NewOn<DESmoothTranParm>(f.chest, 89);
  mine->ISmoothTran(f.hip, "chest_translate", 1, 121, f.chest, kParmHidden, f.chest->Geom(), nullptr);
  mine->SetInternalName("chest_translate");
  f.chest->AddParm(mine, false);
  struct Case {
    const char* name;
    bool listsChest;
    bool found;
  };
  const Case cases[] = {{"chest_translate", false, true},
                        {"other", true, true},
                        {"other", false, false},
                        {"chesttranslate", false, false}};
  for (const Case& k : cases) {
    DESmoothTranParm* theirs = NewOn<DESmoothTranParm>(f.head, 89);
    theirs->ISmoothTran(k.listsChest ? f.chest : f.hip, k.name, 1, 121, f.head, kParmHidden, f.head->Geom(),
                        nullptr);
    theirs->SetInternalName(k.name);
    f.head->AddParm(theirs, false);
    EXPECT_EQ(mine->GetOtherDeformerParm(f.head) == theirs, k.found) << k.name;
    f.head->DeleteParm(theirs, true);
  }
  EXPECT_EQ(mine->GetOtherDeformerParm(nullptr), nullptr);
}

TEST(SmoothTranCounterparts, CopiesCloneAndUndo) {
  FigureScene f;
  DEFigure* second = f.AddSecondFigure();
  DEActor3D* chest2 = FigureScene::PartNamed(second, "Chest");
  DEActor3D* hip2 = FigureScene::PartNamed(second, "Hip");
  DEActor3D* head2 = FigureScene::PartNamed(second, "Head");
  DESmoothTranParm* src = NewOn<DESmoothTranParm>(f.chest, 89);
  src->ISmoothTran(f.hip, "t", 1, 121, f.chest, kParmFlipped, f.chest->Geom(), nullptr);
  f.chest->AddParm(src, false);
  src->AddOtherActor(f.head);
  src->SetCenter(3, 0, 0);
  float inner[4][4], outer[4][4];
  MAT_Translate(inner, 2, 0, 0);
  MAT_Translate(outer, 2, 0, 0);
  src->AddZone("spherezone")->SetMatrices(inner, outer);
  DESmoothTranParm* dst = NewOn<DESmoothTranParm>(chest2, 89);
  dst->ISmoothTran(hip2, "t", 1, 121, chest2, 0, chest2->Geom(), nullptr);
  chest2->AddParm(dst, false);

  dst->CopyDataFromOtherFigure(src);
  EXPECT_TRUE(dst->Flags() & kParmFlipped);
  EXPECT_FLOAT_EQ(dst->Center()[0], 0.0f);  // the centre stays
  ASSERT_EQ(dst->NumZoneRecords(), 1);
  EXPECT_FLOAT_EQ(dst->ZoneAt(0)->inner[3][0], 2.0f);
  // The other actors follow by name: the second figure's head was added.
  EXPECT_TRUE(dst->NeedsOtherActor(head2));
  EXPECT_TRUE(dst->NeedsOtherActor(hip2));

  dst->CopyDataFromOtherSide(src, 0);
  EXPECT_FLOAT_EQ(dst->ZoneAt(0)->inner[3][0], -2.0f);

  dst->RememberForUndo();
  dst->ZoneAt(0)->inner[3][0] = 9;
  dst->Undo(1);
  EXPECT_FLOAT_EQ(dst->ZoneAt(0)->inner[3][0], -2.0f);
  std::unique_ptr<DEParmUndoData> record(dst->CreateUndoData(false));
  dst->ZoneAt(0)->inner[3][0] = 9;
  record->SwapValues();
  EXPECT_FLOAT_EQ(dst->ZoneAt(0)->inner[3][0], -2.0f);

  DESmoothTranParm* c = dynamic_cast<DESmoothTranParm*>(src->Clone(f.head));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Actor(), f.head);
  EXPECT_EQ(c->FirstOtherActor(), f.hip);
  EXPECT_FLOAT_EQ(c->Center()[0], 3.0f);
  EXPECT_EQ(c->NumZoneRecords(), 1);
  EXPECT_EQ(c->NumWeights(), f.head->Geom()->numbVerts);
  delete c;
}

}  // namespace

namespace {

TEST(WeightMapZone, NamesValuesAndInversion) {
  FigureScene f;
  DEJointParm* j = AddJoint(f.chest, f.hip, "jointx");
  DEDeformerZone* z = j->AddZone("weightmapzone");
  EXPECT_TRUE(z->mapName.empty());
  EXPECT_EQ(z->GetIndexedName(3), "WeightMap_3");
  const std::string name = z->mapName;
  ASSERT_FALSE(name.empty());
  EXPECT_NE(name.find('_'), std::string::npos);  // seconds_counter
  EXPECT_EQ(z->EnsureUniqueName(), name);
  const float values[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  z->SetFromWeights(f.chest, 4, values);
  ASSERT_NE(z->map, nullptr);
  EXPECT_EQ(f.chest->GetWeightMapByName(name.c_str()), z->map);
  z->InvertWeights();
  EXPECT_FLOAT_EQ(z->map->Values()[0], 0.75f);
  EXPECT_FLOAT_EQ(z->map->Values()[3], 0.0f);
  z->SetName("renamed");
  EXPECT_STREQ(z->map->Name().c_str(), "renamed");
  z->SetFromWeights(nullptr, 4, values);  // no actor: nothing
  EXPECT_EQ(f.chest->GetWeightMapByName("renamed"), z->map);
}

// A copy onto a channel with fewer weights than the source map has values
// reads no further than the channel's weights go.
TEST(DeformerZonesCopy, ShortDestinationWeightsAreNotOverrun) {
  FigureScene f;
  DEJointParm* from = AddJoint(f.chest, f.hip, "a");
  DEJointParm* to = AddJoint(f.head, f.chest, "b");
  AddMapZone(from, "paint", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
  f.head->AddWeightMap("paint");
  from->CopyZonesTo(to, false, false, false, false);
  DEWeightMap* m = f.head->GetWeightMapByName("paint");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->NumValues(), to->NumWeights());
}

}  // namespace

namespace {

// A chest joint that also deforms two mirror arms: symmetrifying from the
// right copies the right arm's map, mirrored, onto the left arm's. The arms
// are named in each way a figure pairs its sides, each pair its own.
TEST(DeformerSymmetry, MirrorActorsTradeTheirMaps) {
  const struct {
    const char* left;
    const char* right;
  } names[] = {{"lArm", "rArm"}, {"LArm", "RArm"}, {"leftArm", "rightArm"}, {"LeftArm", "RightArm"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.left);
    FigureScene f;
    // The fixture's two arms, their groups named as the parts are.
    std::string obj = testsupport::ReadBytes(figtest::Fixture("arms_lr.obj"));
    obj.replace(obj.find("g lArm"), 6, std::string("g ") + n.left);
    obj.replace(obj.find("g rArm"), 6, std::string("g ") + n.right);
    testsupport::TempFolder folder;
    ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/arms.obj", obj));
    GEOM* arms = GEOM_ReadWavefront((folder.Path() + "/arms.obj").c_str(), nullptr);
    ASSERT_NE(arms, nullptr);
    DEActor3D* left = f.AddPart(n.left, "Left Arm", arms, f.chest);
    DEActor3D* right = f.AddPart(n.right, "Right Arm", arms, f.chest);
    GEOM_Free(arms);
    DEJointParm* joint = AddJoint(f.chest, f.hip, "jointx");
    AddMapZone(joint, "W", {1, 1, 1, 1});
    DEJointParm* l = dynamic_cast<DEJointParm*>(DECloneDeformToOtherActor(joint, left, false));
    DEJointParm* r = dynamic_cast<DEJointParm*>(DECloneDeformToOtherActor(joint, right, false));
    ASSERT_TRUE(l && r);
    joint->AddOtherActor(left);
    joint->AddOtherActor(right);
    l->DeleteZones();
    r->DeleteZones();
    AddMapZone(l, "W", {0, 0, 0, 0});
    const GEOM* rg = right->Geom();
    std::vector<float> byX;
    for (long i = 0; i < rg->numbVerts; ++i) byX.push_back(-rg->verts[i].x / 10 + rg->verts[i].y / 100);
    AddMapZone(r, "W", byX);
    EXPECT_EQ(DEFigureActorSymmetricActor(left), right);
    EXPECT_EQ(DEFigureActorSymmetricActor(right), left);
    EXPECT_EQ(DEFigureActorSymmetricActor(f.chest), nullptr);

    joint->Symmetrify(-1);
    const GEOM* lg = left->Geom();
    DEWeightMap* lm = left->GetWeightMapByName("W");
    ASSERT_NE(lm, nullptr);
    ASSERT_EQ(lm->NumValues(), lg->numbVerts);
    for (long i = 0; i < lg->numbVerts; ++i)
      EXPECT_NEAR(lm->Values()[i], lg->verts[i].x / 10 + lg->verts[i].y / 100, 1e-5) << i;
    // The right arm was the source and stays.
    DEWeightMap* rm = right->GetWeightMapByName("W");
    ASSERT_NE(rm, nullptr);
    for (long i = 0; i < rg->numbVerts; ++i) EXPECT_FLOAT_EQ(rm->Values()[i], byX[static_cast<size_t>(i)]) << i;
  }
}

}  // namespace

namespace {

// Two counterparts of their own names follow a chest joint whose only
// other actor is a prop: the hip's one, which the joint does not list (a
// file links a half so by its primary's name), and the prop's. Deleting the
// prop takes the joint with it, as its only other actor goes; the hip's
// half stays, follows no freed channel and keeps its primary's name, and
// its counterpart search and its block read nothing freed.
TEST(DeformerPrimaryLink, AHalfWhosePrimaryIsDeletedFollowsItNoLonger) {
  testsupport::TempFolderAsTmpdir privateTemp;
  FigureScene f;
  DEActor3D* rod = detest::AddPlainProp(f.scene, "rod", VERTEX{0, 1, 0});
  DEJointParm* joint = AddJoint(f.chest, rod, "jointx");
  DEJointParm* hipHalf = AddJoint(f.hip, f.chest, "chest_jointx", 30, kParmFlipped | kParmHidden);
  DEJointParm* rodHalf = AddJoint(rod, f.chest, "rod_jointx", 30, kParmFlipped | kParmHidden);
  hipHalf->SetPrimaryDeformer(joint);
  rodHalf->SetPrimaryDeformer(joint);
  ASSERT_EQ(hipHalf->GetOtherDeformerParm(f.chest), joint);
  DEActorDeletionUndoData record(rod);
  record.Remember(false);
  record.DeleteActor(true, false);
  ASSERT_EQ(f.chest->FindParmByInternalName("jointx"), nullptr);
  ASSERT_EQ(f.hip->FindParmByInternalName("chest_jointx"), hipHalf);
  EXPECT_EQ(hipHalf->PrimaryDeformer(), nullptr);
  EXPECT_EQ(hipHalf->PrimaryName(), "jointx");
  EXPECT_EQ(hipHalf->GetOtherDeformerParm(f.chest), nullptr);
  BSFile written;
  written.Open("w", 0);
  f.hip->DoSave(&written);
}

}  // namespace
