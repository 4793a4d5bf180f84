// Cloth simulators and the face-room state: their scene-file blocks read,
// written and read back, and the simulator list's naming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include "BError.h"
#include "BFile.h"
#include "DEActor3D.h"
#include "DEClothSimulator.h"
#include "DEClothSimulatorManager.h"
#include "DEFaceRoomParm.h"
#include "DEFaceRoomStatus.h"
#include "DEFigure.h"
#include "DEFigureSubUnimesh.h"
#include "DEBendable.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "MEM.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {


// Collects the warnings shown while it lives.
struct WarningLog : BAlert {
  WarningLog() : saved(BError::SetAlertObject(this)) {}
  ~WarningLog() override {
    BError::msAlert = saved;
  }
  BError::RESPONSE Show(BError::TYPE, long, const char* text) override {
    texts.push_back(text ? text : "");
    return BError::kNoResponse;
  }
  BAlert* saved;
  std::vector<std::string> texts;
};

struct ClothScene : FileScene {
  DEClothSimulatorManager& Manager() { return *scene.ClothSimulatorManager(); }
};

std::string Block(const DEClothSimulator& s) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/block.txt";
  BFile* file = BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false);
  EXPECT_NE(file, nullptr);
  if (!file) return "";
  EXPECT_EQ(s.WriteBlock(file), 0);
  delete file;
  return testsupport::ReadBytes(path);
}

std::string FaceBlock(const DEFaceRoomStatus& s) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/face.txt";
  BFile* file = BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false);
  EXPECT_NE(file, nullptr);
  if (!file) return "";
  DEWriteFaceRoomBlock(file, s);
  delete file;
  return testsupport::ReadBytes(path);
}

}  // namespace

TEST(ClothSimulatorNames, UniqueNameCases) {
  ClothScene s;
  struct Case {
    const char* requested;
    const char* given;
  } cases[] = {{"", "Sim_1"}, {"Sim_1", "Sim_2"}, {"", "Sim_3"}, {"Drape", "Drape"}, {"Drape", "Drape_1"},
               {"Drape_1", "Drape_2"}, {"a_b_c", "a_b_c"}, {"a_b_c", "a_b_1"}};
  for (const Case& c : cases) {
    BString name = c.requested;
    s.Manager().GiveUniqueSimulatorName(name);
    EXPECT_STREQ(name.c_str(), c.given) << c.requested;
    s.Manager().AddSimulator(new DEClothSimulator(name.c_str()));
  }
}

TEST(ClothSimulatorBlock, ReadsTheFixture) {
  ClothScene s;
  WarningLog warnings;
  ASSERT_EQ(s.Read(s.Fixture("cloth_scene.dv3")), 0);
  ASSERT_EQ(s.Manager().Simulators().size(), 2u);
  DEClothSimulator& sim = *s.Manager().Simulators()[0];
  EXPECT_STREQ(sim.Name().c_str(), "Sim_1");
  EXPECT_STREQ(s.Manager().Simulators()[1]->Name().c_str(), "Sim_2");
  // A short frame range changes nothing.
  EXPECT_EQ(s.Manager().Simulators()[1]->startFrame, 0);
  EXPECT_EQ(sim.startFrame, 3);
  EXPECT_EQ(sim.endFrame, 40);
  EXPECT_FLOAT_EQ(sim.step, 0.5f);
  ASSERT_TRUE(sim.solver);
  EXPECT_FLOAT_EQ(sim.solver->userMaxStepSize, 0.25f);
  EXPECT_TRUE(sim.solver->clothCollision);
  EXPECT_EQ(sim.solver->clothClothMethod, 2);
  EXPECT_TRUE(sim.vertexFaceCollision);
  EXPECT_FALSE(sim.edgeEdgeCollision);
  EXPECT_TRUE(sim.useDefaultProperties);
  EXPECT_EQ(sim.transitionFrames, 12);
  // The absent "ghost" is skipped; the cape's repeated group is kept once and
  // the point groups Init adds follow the read ones.
  ASSERT_EQ(sim.ClothActors().size(), 1u);
  const DESimObject& cape = *sim.ClothActors()[0];
  EXPECT_STREQ(cape.Actor()->GetInternalName(), "cape");
  EXPECT_EQ(cape.fixOnBodyGroups, (std::vector<std::string>{"pinned", "top", "_constrained_"}));
  EXPECT_EQ(cape.choreographedGroups, (std::vector<std::string>{"chore", "_choreographed_"}));
  EXPECT_EQ(cape.dynamicGroups, (std::vector<std::string>{"flowing", "_default_"}));
  EXPECT_EQ(cape.transitionFrames, 12);
  ASSERT_EQ(sim.ClothFigures().size(), 1u);
  EXPECT_EQ(sim.ClothFigures()[0]->transformGroups, std::vector<std::string>{"arms"});
  ASSERT_EQ(sim.CollisionActors().size(), 1u);
  EXPECT_STREQ(sim.CollisionActors()[0]->GetInternalName(), "floor");
  ASSERT_EQ(sim.AddedFigures().size(), 1u);
  EXPECT_EQ(sim.AddedFigures()[0].ignoredBodyParts, (std::vector<std::string>{"lHand", "head", "hip:1"}));
  EXPECT_EQ(std::count(warnings.texts.begin(), warnings.texts.end(), "Cannot find cloth prop [ ghost ]"), 1);
  // The second simulator is initialised although it names nothing.
  EXPECT_TRUE(s.Manager().Simulators()[1]->ClothActors().empty());
}

TEST(ClothSimulatorBlock, WritesReadsAndWritesTheSame) {
  ClothScene s;
  ASSERT_EQ(s.Read(s.Fixture("cloth_scene.dv3")), 0);
  const std::string first = s.Save("first.dv3");
  const char* const expected[] = {
      "\nclothSimulator Sim_1\n\t{\n\tframeRange    3    40\n\tdravoStep     0.500000\n",
      "\n\tclothProp cape\n\t\t{\n\t\tfixOnBodyGroups\t\t pinned top _constrained_\n",
      "\t\tdynamicGroups\t\tflowing\n\t\tdynamicGroups\t\t_default_\n\t\ttransition\t\t12\n",
      "\n\tclothFigure Bender\n\t\t{\n",
      "\n\tbodyProp floor\n\t\t{\n\t\t}\n",
      "\n\taddFigure Bender\n\t\t{\n\t\tignorebodyparts\t\t lHand head hip:1\n\t\t}\n",
      "\nclothSimulator Sim_2\n"};
  for (const char* e : expected) EXPECT_NE(first.find(e), std::string::npos) << e;
  // Read back in a second folder holding the same geometry files.
  ClothScene again;
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;)
    moved.replace(at, s.folder.Path().size(), again.folder.Path());
  again.Fixture("cloth_scene.dv3");
  ASSERT_EQ(again.Read(moved, "again.dv3"), 0);
  const std::string second = again.Save("second.dv3");
  EXPECT_TRUE(second == moved) << second;
}

// Two simulators renamed with a line break and with a leading quote, over a
// figure named with a leading quote: the saved scene reads back with each
// simulator under its own name (a line break as a blank, the quote kept),
// the first still draping the figure and adding it, and saves the same
// again.
TEST(ClothSimulatorBlock, NamesWithLineBreaksOrLeadingQuotesReadBackWhole) {
  std::string first;
  ClothScene s;
  std::string text = s.Fixture("cloth_scene.dv3");
  for (const char* line : {"name Bender\n", "clothFigure Bender\n", "addFigure Bender\n"}) {
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    text.insert(text.find("Bender", at) + 6, "\"").insert(text.find("Bender", at), "\"\"");
  }
  ASSERT_EQ(s.Read(text), 0);
  ASSERT_EQ(s.Manager().Simulators().size(), 2u);
  ASSERT_NE(s.scene.GetFigureByName("\"Bender"), nullptr);
  ASSERT_EQ(s.Manager().Simulators()[0]->AddedFigures().size(), 1u);
  s.Manager().Simulators()[0]->SetName("Drape\nOne");
  s.Manager().Simulators()[1]->SetName("\"Drape Two");
  first = s.Save("first.dv3");
  ClothScene again;
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;)
    moved.replace(at, s.folder.Path().size(), again.folder.Path());
  again.Fixture("cloth_scene.dv3");
  WarningLog warnings;
  ASSERT_EQ(again.Read(moved, "again.dv3"), 0);
  EXPECT_TRUE(warnings.texts.empty()) << (warnings.texts.empty() ? "" : warnings.texts[0]);
  ASSERT_EQ(again.Manager().Simulators().size(), 2u);
  DEClothSimulator& one = *again.Manager().Simulators()[0];
  DEClothSimulator& two = *again.Manager().Simulators()[1];
  EXPECT_STREQ(one.Name().c_str(), "Drape One");
  EXPECT_STREQ(two.Name().c_str(), "\"Drape Two");
  EXPECT_EQ(one.startFrame, 3) << "the first keeps its own settings";
  ASSERT_EQ(one.ClothFigures().size(), 1u);
  EXPECT_STREQ(one.ClothFigures()[0]->Figure()->Name().c_str(), "\"Bender");
  ASSERT_EQ(one.AddedFigures().size(), 1u);
  EXPECT_STREQ(one.AddedFigures()[0].name.c_str(), "\"Bender");
  EXPECT_EQ(again.Save("second.dv3"), moved);
}

// Lists too long for one line of the file go over several lines of the same
// keyword, so every name comes back: each cloth list and the ignored parts.
TEST(ClothSimulatorBlock, LongNameListsComeBackWhole) {
  ClothScene s;
  ASSERT_EQ(s.Read(s.Fixture("cloth_scene.dv3")), 0);
  DEClothSimulator& sim = *s.Manager().Simulators()[0];
  DESimObject& cape = *sim.ClothActors()[0];
  DESimObject& bender = *sim.ClothFigures()[0];
  auto names = [](const char* stem, int count, size_t width) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      std::string n = stem + std::to_string(i);
      n.resize(width, 'x');
      out.push_back(n);
    }
    return out;
  };
  // Reading ends each list with the point group it always has.
  cape.fixOnBodyGroups = names("pin", 300, 17);
  cape.fixOnBodyGroups.push_back("_constrained_");
  cape.choreographedGroups = names("chore", 90, 40);
  cape.choreographedGroups.push_back("_choreographed_");
  bender.transformGroups = names("arm", 120, 9);
  sim.AddedFigures()[0].ignoredBodyParts = names("part", 900, 23);
  const std::string first = s.Save("first.dv3");
  ClothScene again;
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;)
    moved.replace(at, s.folder.Path().size(), again.folder.Path());
  again.Fixture("cloth_scene.dv3");
  ASSERT_EQ(again.Read(moved, "again.dv3"), 0);
  DEClothSimulator& back = *again.Manager().Simulators()[0];
  ASSERT_EQ(back.ClothActors().size(), 1u);
  ASSERT_EQ(back.ClothFigures().size(), 1u);
  ASSERT_EQ(back.AddedFigures().size(), 1u);
  EXPECT_EQ(back.ClothActors()[0]->fixOnBodyGroups, cape.fixOnBodyGroups);
  EXPECT_EQ(back.ClothActors()[0]->choreographedGroups, cape.choreographedGroups);
  EXPECT_EQ(back.ClothFigures()[0]->transformGroups, bender.transformGroups);
  EXPECT_EQ(back.AddedFigures()[0].ignoredBodyParts, sim.AddedFigures()[0].ignoredBodyParts);
}

// A step past the float range ("1e40") would be kept as infinite and saved
// as "inf", which reads back as no number: the line is refused with a
// warning and the step read before it stays. Two steps of the fixture's
// first simulator, each spoiled after a good value.
TEST(ClothSimulatorBlock, StepsPastTheFloatRangeAreRefusedAndTheStepBeforeStays) {
  struct Case {
    const char* line;  // of the fixture
    const char* bad;   // follows it
  };
  const Case cases[] = {
      {"dravoStep     0.500000", "dravoStep     1e40"},
      {"dravoStep     0.500000", "dravoStep     -3e39"},
      {"userMaxStepSize     0.250000", "userMaxStepSize     1e40"},
      {"userMaxStepSize     0.250000", "userMaxStepSize     -1e300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    ClothScene s;
    std::string text = s.Fixture("cloth_scene.dv3");
    const size_t at = text.find(c.line);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + strlen(c.line), std::string("\n\t") + c.bad);
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(text), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    const std::string keyword(c.bad, strchr(c.bad, ' '));
    EXPECT_NE(told.find("\"" + keyword + "\" has the value"), std::string::npos) << told;
    DEClothSimulator& sim = *s.Manager().Simulators()[0];
    EXPECT_FLOAT_EQ(sim.step, 0.5f);
    ASSERT_TRUE(sim.solver);
    EXPECT_FLOAT_EQ(sim.solver->userMaxStepSize, 0.25f);
    EXPECT_EQ(sim.solver->clothClothMethod, 2);  // the lines after are read as before
    const std::string first = s.Save("first.dv3");
    EXPECT_NE(first.find("\tdravoStep     0.500000\n"), std::string::npos);
    EXPECT_NE(first.find("\t\tuserMaxStepSize     0.250000\n"), std::string::npos);
  }
}

TEST(ClothSimulatorBlock, AbsentNamesAndDeletedActors) {
  ClothScene s;
  ASSERT_EQ(s.Read(s.Fixture("cloth_scene.dv3")), 0);
  DEClothSimulator& sim = *s.Manager().Simulators()[0];
  // Taking part twice gives no second cloth object; no geometry gives none.
  EXPECT_EQ(sim.AddClothActor(sim.ClothActors()[0]->Actor()), nullptr);
  EXPECT_EQ(sim.AddClothActor(s.universe), nullptr);
  // An entry whose actor left the scene is not written.
  s.Manager().ForgetActor(s.scene.GetActorByInternalName("floor"));
  EXPECT_EQ(Block(sim).find("bodyProp"), std::string::npos);
}

TEST(FaceRoomStatus, DefaultsAndInit) {
  DEFaceRoomStatus* s = DEFaceRoomStatus::Inst();
  EXPECT_EQ(s, DEFaceRoomStatus::Inst());
  DEFaceRoomStatus fresh;
  EXPECT_FLOAT_EQ(fresh.caricatureFactor, 1.0f);
  EXPECT_FLOAT_EQ(fresh.scaleX, 1.0f);
  EXPECT_FLOAT_EQ(fresh.scaleZ, 1.0f);
  EXPECT_EQ(fresh.textureType, 0);
  fresh.weights[2].weight = 0.5f;
  EXPECT_EQ(fresh.weights.Count(), 3);
  EXPECT_EQ(fresh.weights.Items()[0].first, -1);
  fresh.featurePoints[1][0].id = 7;
  fresh.textureFile = "t.png";
  fresh.Init();
  EXPECT_EQ(fresh.weights.Count(), 0);
  EXPECT_EQ(fresh.weights.Capacity(), 0);
  EXPECT_TRUE(fresh.textureFile.IsEmpty());
  EXPECT_EQ(fresh.featurePoints[1].Count(), 1);
}

TEST(FaceRoomBlock, ReadsWritesAndReadsBack) {
  const std::string block =
      "\nfaceRoom\n\t{\n\tmorphInfo\n\t\t{\n\t\tnumWeights 2\n\t\tweights\n\t\t\t{\n"
      "\t\t\tw 3 4 0.500000\n\t\t\tw 5 6 0.250000\n\t\t\tw 7 8 1.000000\n\t\t\t}\n"
      "\t\tcaricatureFactor 1.500000\n\t\tscaleX 2.000000\n\t\tscaleZ 0.500000\n\t\t}\n"
      "\ttextureInfo\n\t\t\t{\n\t\ttextureType 2\n\t\ttexturePhotoLineup\n\t\t\t{\n"
      "\t\t\tfrontImage\n\t\t\t\t{\n\t\t\t\tloaded 5\n\t\t\t\tfile \"/photos/front view.png\"\n"
      "\t\t\t\tflipped 0\n\t\t\t\tcropRect 1.000000 2.000000 3.000000 4.000000\n"
      "\t\t\t\tnumFeaturePoints 1\n\t\t\t\tfeaturePoints\n\t\t\t\t\t{\n\t\t\t\t\tfp 9 0.100000 0.200000\n"
      "\t\t\t\t\t}\n\t\t\t\trotations 10.000000 20.000000\n\t\t\t\trotationsOffset 1.000000 2.000000\n"
      "\t\t\t\t}\n\t\t\tsideImage\n\t\t\t\t{\n\t\t\t\tflipped 1\n\t\t\t\tnumFeaturePoints 99999999\n"
      "\t\t\t\t}\n\t\t\t}\n\t\ttextureFile\n\t\t\t{\n\t\t\tfile \"tex.png\"\n\t\t\twarped 1\n\t\t\t}\n"
      "\t\t\t}\n\t}\n";
  std::string written;
  {
    ClothScene s;
    DEFaceRoomStatus::Inst()->Init();
    ASSERT_EQ(s.Read("{\n" + block + "}\n"), 0);
    const DEFaceRoomStatus& f = *DEFaceRoomStatus::Inst();
    EXPECT_EQ(f.readFromFile, 1);
    ASSERT_EQ(f.weights.Count(), 2);  // the third "w" is past the count
    EXPECT_EQ(f.weights.Items()[1].second, 6);
    EXPECT_FLOAT_EQ(f.caricatureFactor, 1.5f);
    EXPECT_EQ(f.textureType, 2);
    EXPECT_EQ(f.loaded[0], 1);
    EXPECT_STREQ(f.file[0].c_str(), "/photos/front view.png");
    EXPECT_FLOAT_EQ(f.cropRect[0][3], 4.0f);
    ASSERT_EQ(f.featurePoints[0].Count(), 1);
    EXPECT_EQ(f.featurePoints[0].Items()[0].id, 9);
    // Two rotations are x and z; a short offset changes nothing.
    EXPECT_FLOAT_EQ(f.rotations[0][0], 10.0f);
    EXPECT_FLOAT_EQ(f.rotations[0][2], 20.0f);
    EXPECT_FLOAT_EQ(f.rotationsOffset[0][0], 0.0f);
    EXPECT_EQ(f.flipped[1], 1);
    EXPECT_EQ(f.featurePoints[1].Count(), 0);  // an absurd count is refused
    EXPECT_STREQ(f.textureFile.c_str(), "tex.png");
    EXPECT_EQ(f.warped, 1);
    written = s.Save("face.dv3");
    EXPECT_NE(written.find(FaceBlock(f)), std::string::npos);
  }
  const std::string first = FaceBlock(*DEFaceRoomStatus::Inst());
  EXPECT_NE(first.find("\t\t\tw 3 4 0.500000\n\t\t\tw 5 6 0.250000\n\t\t\t}\n"), std::string::npos);
  DEFaceRoomStatus::Inst()->Init();
  DEFaceRoomStatus::Inst()->featurePoints[0].SetCount(0);
  ClothScene again;
  ASSERT_EQ(again.Read(written, "again.dv3"), 0);
  EXPECT_EQ(FaceBlock(*DEFaceRoomStatus::Inst()), first);
  DEFaceRoomStatus::Inst()->Init();
  for (auto& fps : DEFaceRoomStatus::Inst()->featurePoints) fps.Free();
}

TEST(FaceRoomParm, BoundsValuesAndUndo) {
  ClothScene s;  // channel values need the scene's movie
  DEFaceRoomParm p;
  const EGI_MorphCoord deltas[] = {{0, 0, 0}, {0.000001f, 0, 0}, {1, 2, 2}};
  p.CalcBound(nullptr, deltas, 3);
  EXPECT_EQ(p.Used(), (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_DOUBLE_EQ(p.DeltaEnergy(), 9.0);
  p.CalcBound(nullptr, deltas, 0);
  EXPECT_TRUE(p.Used().empty());
  float v = -1;
  p.GetValue(&v);
  EXPECT_EQ(v, 0.0f);  // unbound
  EXPECT_TRUE(p.GetActive(0));

  float values[2] = {0, 0};
  int32_t flags[2] = {0, DEFaceRoomParm::kLocked};
  DEFaceRoomModule module{values, flags};
  DEFaceRoomOwner owner;
  float mirror = 0;
  p.Bind(&module, 1, &mirror, &owner);
  p.SetValue(0.75f);  // the entry is locked: only the mirror and the owner hear of it
  EXPECT_EQ(values[1], 0.0f);
  EXPECT_EQ(mirror, 0.75f);
  EXPECT_EQ(owner.changed, 1);
  flags[1] = 0;
  p.SetActive(true);
  EXPECT_TRUE(p.GetActive(0));
  EXPECT_EQ(flags[1], DEFaceRoomParm::kActive);
  p.SetValue(0.5f);
  EXPECT_EQ(values[1], 0.5f);
  DEParmUndoData* undo = p.CreateUndoData(false);
  p.SetValue(0.25f);
  undo->SwapValues();
  p.GetValue(&v);
  EXPECT_EQ(v, 0.5f);
  EXPECT_EQ(mirror, 0.5f);
  DEFaceRoomParm::DestroyUndoData(undo);
  std::unique_ptr<DESceneObject> made(DEScene::CreateObject(static_cast<DESceneObject::ID>(152), nullptr, nullptr));
  EXPECT_NE(dynamic_cast<DEFaceRoomParm*>(made.get()), nullptr);
}

// An actor the cloth forgets (it is being deleted) leaves the sub-meshes too:
// a refresh afterwards copies nothing of it.
TEST(FigureSubUnimesh, AForgottenActorIsNoLongerCopied) {
  ClothScene s;
  ASSERT_EQ(s.Read(s.Fixture("cloth_scene.dv3")), 0);
  DEFigure* figure = s.scene.GetFigureByName("Bender");
  ASSERT_NE(figure, nullptr);
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_TRUE(chest && chest->Geom());
  DEClothSimulatorManager& m = s.Manager();
  DEFigureSubUnimesh* whole = m.FindOrCreateSubUnimesh(figure, BArrayString(true));
  ASSERT_NE(whole->GetSubUnibodyGeom(), nullptr);
  figure->RootActor()->ApplyParms();
  ASSERT_EQ(whole->UpdateUniMeshData(), 0);
  const GEOM* mesh = whole->GetSubUnibodyGeom();
  const std::vector<VERTEX> before(mesh->verts, mesh->verts + mesh->numbVerts);

  m.ForgetActor(chest);
  EDGELIST* edges = chest->DList();
  ASSERT_TRUE(edges && edges->verts);
  for (long i = 0; i < chest->Geom()->numbVerts; ++i) edges->verts[i].x += 5.0f;
  ASSERT_EQ(whole->UpdateUniMeshData(), 0);
  long moved = 0;
  for (long i = 0; i < mesh->numbVerts; ++i) moved += mesh->verts[i].x != before[static_cast<size_t>(i)].x;
  EXPECT_EQ(moved, 0);
}

TEST(FigureSubUnimesh, BuildsMatchesAndSweeps) {
  ClothScene s;
  ASSERT_EQ(s.Read(s.Fixture("cloth_scene.dv3")), 0);
  DEFigure* figure = s.scene.GetFigureByName("Bender");
  ASSERT_NE(figure, nullptr);
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_TRUE(chest && chest->Geom());

  DEFigureSubUnimesh empty(figure);
  EXPECT_EQ(empty.UpdateUniMeshData(), -1);  // not built
  EXPECT_EQ(DEFigureSubUnimesh(nullptr).CreateUniMeshData(BArrayString(true), true), -1);

  DEClothSimulatorManager& m = s.Manager();
  DEFigureSubUnimesh* whole = m.FindOrCreateSubUnimesh(figure, BArrayString(true));
  ASSERT_NE(whole->GetSubUnibodyGeom(), nullptr);
  EXPECT_EQ(whole->ActorCount(), 2);
  BArrayString withoutChest(true);
  withoutChest.Add(BString("chest:1"));
  DEFigureSubUnimesh* part = m.FindOrCreateSubUnimesh(figure, withoutChest);
  ASSERT_NE(part, whole);
  ASSERT_NE(part->GetSubUnibodyGeom(), nullptr);
  EXPECT_EQ(part->ActorCount(), 1);
  EXPECT_LT(part->GetSubUnibodyGeom()->numbVerts, whole->GetSubUnibodyGeom()->numbVerts);
  EXPECT_EQ(m.FindOrCreateSubUnimesh(figure, withoutChest), part);
  // The figure's own unimesh data was handed over, not shared.
  EXPECT_EQ(figure->UnimeshGeom(), nullptr);

  // Posed: the sub-mesh takes the parts' current deformed positions.
  figure->RootActor()->ApplyParms();
  ASSERT_EQ(whole->UpdateUniMeshData(), 0);
  EDGELIST* edges = chest->DList();
  ASSERT_TRUE(edges && edges->verts);
  {
    const VERTEX* mesh = whole->GetSubUnibodyGeom()->verts;
    bool found = false;
    for (long at = 0; at + 4 <= whole->GetSubUnibodyGeom()->numbVerts && !found; ++at)
      found = std::memcmp(mesh + at, edges->verts, 4 * sizeof(VERTEX)) == 0;
    EXPECT_TRUE(found);
  }

  // Parts whose meshes grew after the build: their stored offsets are stale
  // and would carry the copies past the mesh's end. Every copy stops there.
  GEOM* mesh = whole->GetSubUnibodyGeom();
  const long count = mesh->numbVerts;
  for (const char* name : {"hip:1", "chest:1"}) {
    DEActor3D* a = figure->FindBodyPartByInternalName(name);
    ASSERT_NE(a, nullptr) << name;
    GEOM* grown = GEOM_Alloc();
    grown->numbVerts = count + 50;
    grown->numbSets = 4;
    grown->numbElems = 1;
    ASSERT_EQ(GEOM_AllocMembers(grown), 0);
    for (long i = 0; i < grown->numbVerts; ++i) grown->verts[i] = VERTEX{0.25f, 0.5f, static_cast<float>(i)};
    for (int k = 0; k < 4; ++k) grown->sets[k] = k;
    grown->ElemAt(0)->numbSets = 4;
    grown->ElemAt(0)->type = GEOM_ELEM_POLY;
    a->SetGeom(grown, nullptr, false, nullptr);
    a->InitDList();
    ASSERT_TRUE(a->DList() && a->DList()->verts) << name;
    ASSERT_GE(static_cast<long>(a->DList()->numbVerts), count + 50) << name;
  }
  // Room the vertex block keeps behind the mesh's last vertex is marked:
  // no copy may reach it.
  const long room = MEM_IsMemBlock(mesh->verts) ? MEM_GetTotalNumbBlocks(mesh->verts) : count;
  for (long i = count; i < room; ++i) mesh->verts[i] = VERTEX{-7, -7, -7};
  EXPECT_EQ(whole->UpdateUniMeshData(), 0);
  for (long i = count; i < room; ++i) ASSERT_EQ(mesh->verts[i].x, -7.0f) << "written past the mesh at " << i;
  EXPECT_EQ(whole->GetSubUnibodyGeom(), mesh);
  EXPECT_EQ(mesh->numbVerts, count);
  // The last part's copy fills the mesh up to its last vertex and no further.
  EXPECT_EQ(mesh->verts[count - 1].x, 0.25f);

  // The simulator's added figure names "lHand head hip:1": only that sub-mesh stays.
  m.SyncFigUnimeshes();
  ASSERT_EQ(m.SubUnimeshes().size(), 1u);
  EXPECT_EQ(m.SubUnimeshes()[0]->Names().GetSize(), 3u);
}

// A figure skinned as one subdivided mesh: the sub-mesh is a copy of the
// subdivided skin with the named parts' polygons hidden, refreshed from
// the skin's current deformed positions.
TEST(FigureSubUnimesh, SubdividedSkinCopiesAndHidesNamedGroups) {
  figtest::FigureScene s;
  s.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  {
    DEFigureSubUnimesh unbent(s.figure);
    EXPECT_EQ(unbent.GetSubUnibodyGeom(), nullptr) << "no subdivided skin yet";
    EXPECT_EQ(unbent.UpdateUniMeshData(), -1);
  }
  // The chest's polygons form the group "shirt", which the skin keeps.
  {
    GEOM* g = s.chest->Geom();
    long w = -1;
    BString cleaned;
    const unsigned long mask = static_cast<uint32_t>(g->AddGroupName("shirt", &w, cleaned));
    ASSERT_TRUE(mask != 0 && w >= 0 && w < g->GroupWords());
    for (long e = 0; e < g->numbElems; ++e) g->ElemAt(e)->groups[w] |= mask;
  }
  s.Pose();
  s.figure->BendUnimesh();
  DEBendable* skin = s.figure->GetSubdivBendable();
  ASSERT_TRUE(skin && skin->BendGeom() && skin->BendEdges());
  GEOM* source = skin->BendGeom();
  long word = 0;
  const unsigned long chestBit = GEOM_GetGroupBit(source, "shirt", &word);
  ASSERT_NE(chestBit, 0u) << "the skin keeps the parts' groups";
  auto inChest = [&](const GEOM* g, long e) { return (g->ElemAt(e)->groups[word] & chestBit) != 0; };

  // Asked for its mesh first, the sub-mesh copies the skin without a build.
  {
    DEFigureSubUnimesh first(s.figure);
    GEOM* copy = first.GetSubUnibodyGeom();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->numbVerts, source->numbVerts);
    EXPECT_EQ(copy->numbElems, source->numbElems);
    EXPECT_EQ(first.GetSubUnibodyGeom(), copy) << "made once";
  }

  // Which polygons a build hides, by the names left out and the flags the
  // copy's polygons carried before.
  struct Case {
    const char* what;
    std::vector<const char*> names;
    unsigned long preFlags;  // set on every chest polygon of the copy first
    bool chestHidden;
  } cases[] = {
      {"nothing left out", {}, 0, false},
      {"the chest left out", {"shirt"}, 0, true},
      {"a name that is no group", {"elbow"}, 0, false},
      {"polygons flagged 0x01 stay as they were", {"shirt"}, 0x01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DEFigureSubUnimesh sub(s.figure);
    GEOM* mesh = sub.GetSubUnibodyGeom();
    ASSERT_NE(mesh, nullptr);
    for (long e = 0; e < mesh->numbElems; ++e)
      if (inChest(mesh, e)) mesh->ElemAt(e)->flags |= c.preFlags;
    BArrayString names(true);
    for (const char* n : c.names) names.Add(BString(n));
    ASSERT_EQ(sub.CreateUniMeshData(names, true), 0);
    ASSERT_EQ(sub.GetSubUnibodyGeom(), mesh) << "the copy is kept, not made again";
    long chest = 0;
    for (long e = 0; e < mesh->numbElems; ++e) {
      const unsigned long flags = mesh->ElemAt(e)->flags;
      if (inChest(mesh, e)) {
        ++chest;
        EXPECT_EQ((flags & 0x20) != 0, c.chestHidden) << e;
        EXPECT_EQ(flags & 0x01, c.preFlags & 0x01) << e;
      } else {
        EXPECT_EQ(flags & 0x20, 0u) << e << " is no chest polygon";
      }
    }
    EXPECT_GT(chest, 0);
    // The skin itself is never marked.
    for (long e = 0; e < source->numbElems; ++e) EXPECT_EQ(source->ElemAt(e)->flags & 0x21, 0u) << e;
    EXPECT_EQ(sub.ActorCount(), 0) << "no actor list in this mode";
  }

  // The same names in another order match; another list or figure does not.
  DEFigureSubUnimesh sub(s.figure);
  BArrayString headChest(true);
  headChest.Add(BString("head"));
  headChest.Add(BString("chest"));
  ASSERT_EQ(sub.CreateUniMeshData(headChest, false), 0);
  struct MatchCase {
    DEFigure* figure;
    std::vector<const char*> names;
    bool match;
  } matches[] = {{s.figure, {"chest", "head"}, true},
                 {s.figure, {"head", "chest"}, true},
                 {s.figure, {"chest"}, false},
                 {s.figure, {}, false},
                 {nullptr, {"chest", "head"}, false}};
  for (const MatchCase& m : matches) {
    BArrayString names(false);
    for (const char* n : m.names) names.Add(BString(n));
    EXPECT_EQ(sub.Match(m.figure, names), m.match) << m.names.size() << (m.figure ? "" : " without figure");
  }

  // Posed anew, the sub-mesh takes the skin's deformed positions.
  s.chest->SetParmValue("xtran", 0.5f);
  s.Pose();
  s.figure->BendUnimesh();
  skin = s.figure->GetSubdivBendable();
  ASSERT_TRUE(skin && skin->BendEdges() && skin->BendEdges()->verts);
  ASSERT_EQ(sub.UpdateUniMeshData(), 0);
  GEOM* mesh = sub.GetSubUnibodyGeom();
  ASSERT_EQ(static_cast<long>(skin->BendEdges()->numbVerts), mesh->numbVerts);
  bool moved = false;
  for (long i = 0; i < mesh->numbVerts; ++i) {
    EXPECT_EQ(std::memcmp(&mesh->verts[i], &skin->BendEdges()->verts[i], sizeof(VERTEX)), 0) << i;
    moved = moved || mesh->verts[i].x > 1.25f;
  }
  EXPECT_TRUE(moved) << "the moved chest reached the sub-mesh";
}
