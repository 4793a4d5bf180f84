// Handle props of choreo sets, working props, fitting mode and the list and
// weight-map bookkeeping of fitting simulations.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "BDravoPath.h"
#include "BSFile.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEFittingProp.h"
#include "DEFittingSimulation.h"
#include "DEFittingSimulationManager.h"
#include "DEWeightMap.h"
#include "DEngineTestSupport.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// An application folder holding the handle geometry (or not) for one test.
class AppFolder {
 public:
  explicit AppFolder(bool withHandle) : fSaved(BDravoPath::DravoRootPathStr().c_str()) {
    BDravoPath::SetAppFolder(fApp.Path().c_str());
    if (!withHandle) return;
    for (const char* sub : {"/Runtime", "/Runtime/geometries", "/Runtime/geometries/props"})
      mkdir((fApp.Path() + sub).c_str(), 0755);
    testsupport::WriteBytes(fApp.Path() + "/Runtime/geometries/props/fittingProp.obj",
                            testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                   "/../../resources/Runtime/geometries/props/fittingProp.obj"));
  }
  ~AppFolder() { BDravoPath::SetAppFolder(fSaved.c_str()); }

 private:
  testsupport::TempFolder fApp{"app"};
  std::string fSaved;
};

// A garment quad and a body quad with a fitting simulation over them.
class FittingPropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    garment = s.AddActor("garment");
    garment->SetGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr));
    body = s.AddActor("body");
    body->SetGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr));
    manager = s.scene.FittingSimulationManager();
    sim = manager->CreateNewSimulation("Fit");
    sim->SetSourceFigure(garment);
    sim->SetTargetFigure(body);
  }

  ChannelScene s;
  DEActor3D* garment = nullptr;
  DEActor3D* body = nullptr;
  DEFittingSimulationManager* manager = nullptr;
  DEFittingSimulation* sim = nullptr;
};

// ---------------------------------------------------------------------------
// Handle props

TEST_F(FittingPropTest, ChoreoSetsMakeTheirHandlePropOutsideTheScene) {
  AppFolder app(true);
  DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
  DEFittingProp* handle = set->fHandleProp;
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->ObjectID(), DESceneObject::kFittingProp);
  EXPECT_STREQ(handle->GetInternalName(), "Fit_Prefit_1 1");
  EXPECT_STREQ(handle->GetName(), "Fit_Prefit_1 1");
  EXPECT_EQ(handle->ItsChoreoSet(), set);
  EXPECT_FALSE(s.scene.ActorList()->Includes(handle)) << "no editing host asks for it";
  ASSERT_NE(handle->Geom(), nullptr);
  float top = -1e9f;
  for (long i = 0; i < handle->Geom()->numbVerts; ++i) top = std::max(top, handle->Geom()->verts[i].y);
  EXPECT_FLOAT_EQ(top, 0.1f) << "the unit arrow is scaled by 0.1";
  MEMaterial* preview = handle->FindMaterial("Preview");
  ASSERT_NE(preview, nullptr);
  EXPECT_FLOAT_EQ(preview->fKdColor.r, 0.99f);
  EXPECT_FLOAT_EQ(preview->fKdColor.b, 0.03f);
  EXPECT_FLOAT_EQ(preview->fKsColor.g, 1.0f);
  EXPECT_EQ(sim->FindFittingPropIndex(handle), 0);
  EXPECT_EQ(sim->FindFittingPropIndex(nullptr), -1);

  // Removing and deleting the set deletes its handle.
  ASSERT_TRUE(sim->RemoveChoreoSet(set));
  delete set;
  EXPECT_EQ(sim->NumChoreoSets(), 0);
}

TEST_F(FittingPropTest, MissingHandleGeometryWarnsOnceAndLeavesNone) {
  AppFolder app(false);
  detest::RecordingAlert alert;
  DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
  ASSERT_NE(set->fHandleProp, nullptr);
  EXPECT_EQ(set->fHandleProp->Geom(), nullptr);
  ASSERT_EQ(alert.warnings.size(), 1u);
  EXPECT_NE(alert.warnings[0].find("fittingProp.obj"), std::string::npos) << alert.warnings[0];
}

TEST_F(FittingPropTest, DeletingTheHandleLeavesTheSetWithout) {
  AppFolder app(true);
  sim->CreateNewChoreoSet();
  DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
  DEFittingProp* handle = set->fHandleProp;
  EXPECT_EQ(sim->FindFittingPropIndex(handle), 1);
  DEFittingSimulation::DestroyProp(handle);
  EXPECT_EQ(set->fHandleProp, nullptr);
  EXPECT_EQ(sim->FindFittingPropIndex(handle), -1);
  EXPECT_FALSE(s.scene.ActorList()->Includes(handle));
  EXPECT_EQ(gSelectedActor, nullptr);
}

TEST_F(FittingPropTest, HandleStandsAtTheWeightedCentreTurnedAndScaled) {
  AppFolder app(true);
  DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
  // Without a map: the origin.
  VERTEX at = set->InitPosForFittingProp();
  EXPECT_FLOAT_EQ(at.x, 0.0f);
  EXPECT_FLOAT_EQ(at.y, 0.0f);
  DEWeightMap* map = set->AllocateWeightMap();
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->NumValues(), 4);
  // Weights that sum to 0: still the origin.
  at = set->InitPosForFittingProp();
  EXPECT_FLOAT_EQ(at.x, 0.0f);
  for (long i = 0; i < 4; ++i) map->Values()[i] = 1.0f;
  at = set->InitPosForFittingProp();
  EXPECT_FLOAT_EQ(at.x, 0.5f) << "the mean of the quad's corners";
  EXPECT_FLOAT_EQ(at.y, 0.5f);
  EXPECT_FLOAT_EQ(at.z, 0.0f);

  set->fDirVector[0] = 1.0f;
  set->fDirVector[1] = 0.0f;
  set->fDirMagnitude = 2.0f;
  set->fReverse = true;
  DEFittingProp* handle = set->fHandleProp;
  handle->CalcLocalMat();
  float local[4][4], scale[4][4];
  handle->GetLocalMatrix(local);
  handle->GetScaleMatrix(scale);
  VERTEX up{0, 1, 0}, turned{0, 0, 0};
  MAT_VertTransform(&up, &turned, 1, local);
  EXPECT_NEAR(turned.x, 1.5f, 1e-5f) << "the y axis turned to +x, then moved to the centre";
  EXPECT_NEAR(turned.y, 0.5f, 1e-5f);
  EXPECT_NEAR(scale[0][0], -2.0f, 1e-6f) << "magnitude, negated when reversed";
  EXPECT_NEAR(scale[1][1], -2.0f, 1e-6f);

  // Without a source the handle stays at the identity.
  sim->SetSourceFigure(nullptr);
  handle->CalcLocalMat();
  handle->GetLocalMatrix(local);
  EXPECT_FLOAT_EQ(local[3][0], 0.0f);
  EXPECT_FLOAT_EQ(local[1][1], 1.0f);
}

TEST_F(FittingPropTest, HandleWritesItsBlock) {
  AppFolder app(true);
  DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
  BSFile out;
  out.Open("w", 0);
  ASSERT_TRUE(set->fHandleProp->DoSave(&out));
  const std::string text = MemoryFileText(out);
  EXPECT_EQ(text.rfind("\nfittingProp Fit_Prefit_1 1\n\t{\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "\t}\n");
}

// A handle of a session named with a line break heads its block with a blank
// in its place, as other props do: the name's second line is not read as
// the scene's next entry.
TEST_F(FittingPropTest, HandleNamedWithALineBreakKeepsItsBlockHeaderOnOneLine) {
  AppFolder app(true);
  sim->fName = "Fit\n}";
  DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
  BSFile out;
  out.Open("w", 0);
  ASSERT_TRUE(set->fHandleProp->DoSave(&out));
  const std::string text = MemoryFileText(out);
  EXPECT_EQ(text.rfind("\nfittingProp Fit }_Prefit_1 1\n\t{\n", 0), 0u) << text;
}

// ---------------------------------------------------------------------------
// Fitting mode

TEST_F(FittingPropTest, FittingModeShowsEachPropInItsPort) {
  AppFolder app(true);
  DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
  set->fType = DEFittingChoreoSet::kDirection;
  sim->fCurChoreoSet = set;
  using P = DEFittingModeData;
  struct Row {
    DEActor3D* actor;
    P::E_Port port;
    bool shown;
  } rows[] = {{garment, P::kSourcePort, true},  {garment, P::kTargetPort, false}, {garment, P::kBothPort, true},
              {body, P::kSourcePort, false},    {body, P::kTargetPort, true},     {body, P::kBothPort, true},
              {garment, static_cast<P::E_Port>(3), false},
              // Handles only in the prefit stage, which only a host names.
              {set->fHandleProp, P::kSourcePort, false}, {set->fHandleProp, P::kBothPort, false}};
  for (const Row& r : rows) EXPECT_EQ(P::ActorShownInPort(r.actor, r.port), r.shown) << r.actor->GetName() << r.port;
  EXPECT_EQ(P::CurSimSourceFigure(), garment);
  EXPECT_EQ(P::CurSimTargetFigure(), body);
  EXPECT_EQ(DEScene::smFittingModeData.fCurPort, -1);

  // Without a current simulation nothing is shown.
  ASSERT_TRUE(manager->RemoveSimulation(sim));
  for (const Row& r : rows) EXPECT_FALSE(P::ActorShownInPort(r.actor, r.port));
  EXPECT_EQ(P::CurSimSourceFigure(), nullptr);
  delete sim;
}

// ---------------------------------------------------------------------------
// Working props

TEST_F(FittingPropTest, WorkingPropFromAPropCopiesItsGeometryInThePoseAsked) {
  DEParm* ytran = s.AddParm(garment, 74, "yTran", 5);
  ytran->SetValue(2.0f);
  garment->CalcLocalMat();
  // Each copy stays in the scene and takes its name as its internal name,
  // so later copies are named apart from it.
  struct Row {
    E_CreateFigUnibodyOption option;
    float y;  // of the first corner in the copy
    const char* name;
  } rows[] = {{kFitIdentityPose, 0.0f, "_garment_"},
              {kFitIdentityKeepMorphs, 0.0f, "_garment__1"},
              {kFitCurrentPose, 2.0f, "_garment__2"}};
  for (const Row& r : rows) {
    DEFittingSimulation* fresh = manager->CreateNewSimulation("Work");
    DEActor3D* copy = fresh->CreateWorkingProp(DEFittingSimulation::kSource, garment, r.option);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(fresh->fSourceProp, copy);
    EXPECT_FALSE(fresh->fSourceFromFigure);
    EXPECT_STREQ(copy->GetName(), r.name);
    EXPECT_STREQ(copy->GetInternalName(), r.name);
    EXPECT_STREQ(fresh->fSourceActorTag.fName.c_str(), "garment");
    ASSERT_NE(copy->Geom(), nullptr);
    EXPECT_EQ(copy->Geom()->numbVerts, 4);
    EXPECT_NEAR(copy->Geom()->verts[0].y, r.y, 1e-5f) << r.option;
    EXPECT_FLOAT_EQ(ChannelScene::Value(ytran), 2.0f) << "the prop's own channels are put back";
    EXPECT_TRUE(s.scene.ActorList()->Includes(copy));
  }
  // No actor: the side's prop stays.
  EXPECT_EQ(sim->CreateWorkingProp(DEFittingSimulation::kTarget, nullptr, kFitIdentityPose), body);
}

// ---------------------------------------------------------------------------
// Detail-set lists and weight-map uses

TEST_F(FittingPropTest, DetailSetsAreNamedFoundAndRemoved) {
  DEFittingDetailSet* a = sim->CreateNewDetailSet();
  DEFittingDetailSet* b = sim->CreateNewDetailSet();
  DEFittingDetailSet* c = sim->CreateNewDetailSet();
  EXPECT_STREQ(a->fName.c_str(), "Fit_Detail 1");
  EXPECT_STREQ(b->fName.c_str(), "Fit_Detail 2");
  EXPECT_STREQ(c->fName.c_str(), "Fit_Detail 3");
  EXPECT_EQ(sim->FindDetailSetByName("Fit_Detail 2"), 1);
  EXPECT_EQ(sim->FindDetailSetByName("Fit_Detail 9"), -1);
  // Removing the last makes the first current; the caller owns the set.
  ASSERT_TRUE(sim->RemoveDetailSet(c));
  EXPECT_EQ(sim->fCurDetailSet, a);
  EXPECT_FALSE(sim->RemoveDetailSet(c));
  delete c;
  // A name freed in the middle is not reused while a later count clashes.
  ASSERT_TRUE(sim->RemoveDetailSet(a));
  EXPECT_EQ(sim->fCurDetailSet, b);
  delete a;
  EXPECT_STREQ(sim->CreateNewDetailSet()->fName.c_str(), "Fit_Detail 3");
  sim->DeleteDetailSets();
  EXPECT_EQ(sim->NumDetailSets(), 0);
  EXPECT_EQ(sim->fCurDetailSet, nullptr);
}

TEST_F(FittingPropTest, SimulationAndSetsHoldOneUseOfTheirMaps) {
  AppFolder app(true);
  DEFittingSimulation* own = manager->CreateNewSimulation("Own");
  own->SetSourceFigure(garment);
  DEWeightMap* tighten = own->AllocateTightenWeightMap();
  ASSERT_NE(tighten, nullptr);
  EXPECT_EQ(tighten->UseCount(), 2) << "the prop's and the simulation's";
  own->AllocateTightenWeightMap();
  EXPECT_EQ(tighten->UseCount(), 2) << "one use however often it is allocated";
  DEFittingChoreoSet* set = own->CreateNewChoreoSet();
  DEWeightMap* pushed = set->AllocateWeightMap();
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(pushed->UseCount(), 2);
  const BString tightenName = tighten->Name();
  const BString pushedName = pushed->Name();
  ASSERT_TRUE(manager->RemoveSimulation(own));
  delete own;
  // The maps stay on the prop with its own use.
  ASSERT_EQ(garment->GetWeightMapByName(tightenName.c_str()), tighten);
  EXPECT_EQ(tighten->UseCount(), 1);
  ASSERT_EQ(garment->GetWeightMapByName(pushedName.c_str()), pushed);
  EXPECT_EQ(pushed->UseCount(), 1);
  // DestroyWeightMap gives back one use: the last one drops the map.
  sim->DestroyWeightMap(garment, tighten);
  EXPECT_EQ(garment->GetWeightMapByName(tightenName.c_str()), nullptr);
  sim->DestroyWeightMap(nullptr, pushed);
  sim->DestroyWeightMap(garment, nullptr);
  EXPECT_EQ(pushed->UseCount(), 1);
}

// The prop gives back only its own use of each map when it is deleted: the
// uses the simulation and its sets hold go back then too, so that no map
// outlives its prop (here a use of the test's own keeps them to be counted).
TEST_F(FittingPropTest, DeletingTheSourcePropGivesBackTheUsesOfItsMaps) {
  AppFolder app(true);
  DEWeightMap* tighten = sim->AllocateTightenWeightMap();
  DEWeightMap* pushed = sim->CreateNewChoreoSet()->AllocateWeightMap();
  ASSERT_TRUE(tighten && pushed);
  for (DEWeightMap* map : {tighten, pushed}) {
    EXPECT_EQ(map->UseCount(), 2) << "the prop's and the simulation's";
    map->AddRef();
  }
  gSelectedActor = garment;
  s.scene.DeleteProp(0, false);
  gSelectedActor = nullptr;
  ASSERT_EQ(sim->fSourceProp, nullptr);
  for (DEWeightMap* map : {tighten, pushed}) {
    EXPECT_EQ(map->UseCount(), 1) << "only the test's own use is left";
    map->Release();
  }
}

}  // namespace

#include "FigureTestSupport.h"

namespace {

// A working prop from a figure's root body part holds the whole figure as
// one welded mesh; the figure's pose is the same afterwards.
TEST(FittingWorkingProp, FromAFigureTheWholeFigureAndThePoseKept) {
  const struct {
    E_CreateFigUnibodyOption option;
  } rows[] = {{kFitIdentityPose}, {kFitCurrentPose}};
  for (const auto& r : rows) {
    figtest::FigureScene s;
    DEParm* bend = s.chest->FindParmByCode(1);
    ASSERT_NE(bend, nullptr);
    bend->SetValue(40.0f);
    s.figure->SetName("Runner", false);
    // An IK chain holding the head as its goal lets go of it while the
    // figure stands in its identity pose, and takes it back afterwards.
    long index = -1;
    DEInkyChain* chain = s.figure->NewInkyChain(&index);
    ASSERT_NE(chain, nullptr);
    s.figure->AddInkyLink(index, s.chest);
    s.figure->SetInkyChainGoal(index, s.head);
    s.figure->ActivateInkyChain(chain, false);
    ASSERT_TRUE(chain->GetOnOff());
    DEActor3D* goalParent = s.head->Parent();
    DEFittingSimulation* sim = s.scene.FittingSimulationManager()->CreateNewSimulation("Fit");
    DEActor3D* copy = sim->CreateWorkingProp(DEFittingSimulation::kTarget, s.hip, r.option);
    ASSERT_NE(copy, nullptr) << r.option;
    EXPECT_EQ(sim->fTargetProp, copy);
    EXPECT_TRUE(sim->fTargetFromFigure);
    EXPECT_STREQ(copy->GetName(), "_Runner_");
    EXPECT_STREQ(copy->GetInternalName(), "_Runner_") << "named in its session's lines by it";
    ASSERT_NE(copy->Geom(), nullptr);
    EXPECT_GT(copy->Geom()->numbVerts, 0);
    EXPECT_LE(copy->Geom()->numbVerts, 12) << "seams welded, unused vertices gone";
    EXPECT_FLOAT_EQ(ChannelScene::Value(bend), 40.0f) << "the figure's pose comes back";
    EXPECT_TRUE(chain->GetOnOff()) << "the chain is on again";
    EXPECT_EQ(s.head->Parent(), goalParent);
    EXPECT_STREQ(sim->fTargetActorTag.fName.c_str(), s.hip->GetInternalName());
  }
}

// A working prop made from a figure merges every visible part; the figure's
// own combined mesh, made without the chest here, keeps its offsets, so that
// refreshing it still puts each part's positions at its own place.
TEST(FittingWorkingProp, FigureCopyLeavesTheFiguresCombinedMeshOffsets) {
  figtest::FigureScene s;
  BArrayString chest(true);
  chest.Add(BString("chest"));
  ASSERT_EQ(s.figure->CreateUniMeshData(chest, true, false), 0);
  ASSERT_EQ(s.figure->UnimeshActorCount(), 2);
  const long head = s.head->UnimeshVertOffset();
  ASSERT_EQ(head, s.hip->Geom()->numbVerts);
  DEFittingSimulation* sim = s.scene.FittingSimulationManager()->CreateNewSimulation("Fit");
  ASSERT_NE(sim->CreateWorkingProp(DEFittingSimulation::kTarget, s.hip, kFitCurrentPose), nullptr);
  EXPECT_EQ(s.hip->UnimeshVertOffset(), 0);
  EXPECT_EQ(s.head->UnimeshVertOffset(), head);

  s.head->SetParmValue("ztran", 3.0f);
  s.Pose();
  ASSERT_EQ(s.figure->UpdateUniMeshData(), 0);
  const VERTEX* world = s.head->WorldSpaceVerts();
  ASSERT_NE(world, nullptr);
  for (long i = 0; i < s.head->Geom()->numbVerts; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(s.figure->UnimeshGeom()->verts[head + i].z, world[i].z);
  }
}


}  // namespace
