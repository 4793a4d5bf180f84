// Custom dial and graph palette blocks, the physics block under its
// "simulation" spelling, and a scene with force-field props, palettes and a
// simulation read, written and read again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "BDravoPath.h"
#include "DEActor3D.h"
#include "DEBulletSimulation.h"
#include "DEBulletSimulationManager.h"
#include "DEFittingSimulation.h"
#include "DEFittingSimulationManager.h"
#include "DEForceField.h"
#include "DEForceProp.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEPaletteBlocks.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// One call to NewGraphPalette as it arrived. The channel belongs to its actor and is valid only as
// long as the scene.
struct GraphRecord {
  DEParm* channel;
  bool sync;
  std::string perspective;
  long identifier;
};

// A host-like scene that keeps what the reader hands over.
class RecordingScene : public DEScene {
 public:
  RecordingScene() : DEScene(nullptr, DEScene::NewMovie, nullptr) {}
  using DEScene::NewCustomDialPalette;
  using DEScene::NewGraphPalette;
  // An override hides the base class's other overloads of the same name, which the using lines
  // above bring back. Everything needed is copied into strings, so nothing refers to data after
  // the call.
  void NewCustomDialPalette(CustomDialPaletteData* data) override {
    dialNames.push_back(data->PaletteName().c_str());
    perspectives.push_back(data->Perspective().c_str());
    for (long i = 0; i < data->ParmTagList().GetCount(); ++i) {
      const DEParmNameTag& tag = data->ParmTagList()[i];
      // Each entry is flattened to "actor/channel", for example "hip:1/xRotate", which lets a test
      // compare the whole list at once, order included.
      tags.push_back(std::string(tag.fActor.fName.c_str()) + "/" + tag.fName.c_str());
    }
  }
  void NewGraphPalette(DEParm* channel, bool sync, const char* perspective, long identifier) override {
    // A null perspective becomes an empty string, as a std::string must not be built from a null
    // pointer.
    graphs.push_back({channel, sync, perspective ? perspective : "", identifier});
  }
  std::vector<std::string> dialNames, perspectives, tags;
  std::vector<GraphRecord> graphs;
};

// The install folder with the force-field meshes and a scratch folder with
// the fixture's meshes; the scene reads and writes there.
struct PaletteScene {
  // The old root is copied before the body sets a new one. The destructor needs it to put the
  // global path back.
  PaletteScene() : savedRoot(BDravoPath::DravoRootPathStr().c_str()), scene(new RecordingScene) {
    // The flags are globals and may hold values from an earlier test, so they are cleared on entry
    // as well as on exit.
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    BDravoPath::SetAppFolder(app.Path().c_str());
    // The call to mkdir makes one level at a time, so parents are listed before their children.
    for (const char* sub : {"/Runtime", "/Runtime/geometries", "/Runtime/geometries/props"})
      mkdir((app.Path() + sub).c_str(), 0755);
    for (const char* mesh : {"cone.obj", "coneforcefield.obj", "constraint.obj"})
      testsupport::WriteBytes(app.Path() + "/Runtime/geometries/props/" + mesh,
                              testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                     "/../../resources/Runtime/geometries/props/" + mesh));
    for (const char* mesh : {"prop_quad.obj", "figure_bend.obj"})
      testsupport::WriteBytes(folder.Path() + "/" + mesh, testsupport::ReadBytes(kData + mesh));
  }
  ~PaletteScene() {
    // The selection may point to an actor of this scene, so it is dropped before the scene is
    // deleted.
    gSelectedActor = nullptr;
    // The scene goes first, while the handler it worked with is still installed. Left to the
    // member destructors, it would be deleted after gGeomHandler had been switched back.
    scene.reset();
    gGeomHandler = saved;
    BDravoPath::SetAppFolder(savedRoot.c_str());
    gIOFlags = 0;
    gIOFlags2 = 0;
  }
  std::string Fixture(const std::string& text) {
    std::string out = text;
    // Replaces each "@FOLDER@", eight characters long, with the scratch folder. The search starts
    // from the front every time and ends because the folder's path does not contain the marker.
    for (size_t at; (at = out.find("@FOLDER@")) != std::string::npos;) out.replace(at, 8, folder.Path());
    return out;
  }
  // Writes the text to a file and reads that as a scene. The tests take 0 as success.
  int Read(const std::string& text) {
    const std::string path = folder.Path() + "/scene.dv3";
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return scene->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
  }
  // Saves the scene and returns the bytes of the file, so two saves can be compared as text.
  std::string Save(const char* name) {
    const std::string path = folder.Path() + "/" + name;
    std::string error;
    EXPECT_TRUE(DESaveSceneFile(scene.get(), path.c_str(), false, &error)) << error;
    return testsupport::ReadBytes(path);
  }
  // A scene of one prop, "box", followed by the blocks.
  int ReadBlocks(const std::string& blocks) {
    // The blocks go before the brace that closes the scene. That brace follows them directly, so
    // each caller's text has to end in a newline.
    return Read(Fixture("{\nmovieInfo\n\t{\n\tnumFrames 31\n\t}\nprop box\n\t{\n\tobjFileGeom 0 0 @FOLDER@/prop_quad.obj\n"
                        "\tname box\n\t}\n" +
                        blocks + "}\n"));
  }
  // Members are destroyed in reverse order, so the folders outlast the handler and the scene that
  // use the files in them.
  testsupport::TempFolder app{"app"};
  testsupport::TempFolder folder;
  std::string savedRoot;
  DEGeomHandler handler;
  DEGeomHandler* saved;
  std::unique_ptr<RecordingScene> scene;
};

}  // namespace

TEST(DEPaletteBlocks, DialPaletteFollowsGroupsAndSkipsWhatItCannotFind) {
  PaletteScene s;
  ASSERT_EQ(s.Read(s.Fixture(testsupport::ReadBytes(kData + "force_palettes.dv3"))), 0);
  // ASSERT is used because the lists below mean little if the palette was not read exactly once.
  ASSERT_EQ(s.scene->dialNames, std::vector<std::string>{"My Dials"});
  EXPECT_EQ(s.scene->perspectives, std::vector<std::string>{"front view"});
  // The unknown figure group falls back to the last figure; a missing
  // channel adds nothing; a missing child group is skipped whole and the
  // entries after it still count.
  EXPECT_EQ(s.scene->tags, (std::vector<std::string>{"hip:1/xRotate", "chest:1/yRotate"}));
}

TEST(DEPaletteBlocks, GraphPaletteTakesItsChannelOnlyAfterItsActor) {
  PaletteScene s;
  ASSERT_EQ(s.Read(s.Fixture(testsupport::ReadBytes(kData + "force_palettes.dv3"))), 0);
  ASSERT_EQ(s.scene->graphs.size(), 2u);
  // An actor named after the channel does not help any more: the palette is still handed over, but
  // without a channel.
  EXPECT_EQ(s.scene->graphs[0].channel, nullptr) << "parm before actor";
  EXPECT_TRUE(s.scene->graphs[0].sync);
  EXPECT_EQ(s.scene->graphs[0].perspective, "side");
  EXPECT_EQ(s.scene->graphs[0].identifier, -1);
  ASSERT_NE(s.scene->graphs[1].channel, nullptr);
  EXPECT_STREQ(s.scene->graphs[1].channel->InternalName().c_str(), "Range");
  EXPECT_FALSE(s.scene->graphs[1].sync);
}

TEST(DEPaletteBlocks, PaletteDataCopiesAndFillsTags) {
  PaletteScene s;
  ASSERT_EQ(s.ReadBlocks(""), 0);
  DEActor3D* box = s.scene->GetActorByInternalName("box");
  ASSERT_NE(box, nullptr);
  DEParm* made = static_cast<DEParm*>(DEScene::CreateObject(73, s.scene.get(), nullptr));
  made->IParm("xTran", 1, 4, box, 0);
  box->AddParm(made, false);
  // The same channel is listed twice on purpose. Both entries are kept, so the list does not
  // filter duplicates.
  DEParm* channels[] = {made, made};
  CustomDialPaletteData a, b;
  a.SetParmList(channels, 2);
  ASSERT_EQ(a.ParmTagList().GetCount(), 2);
  EXPECT_STREQ(a.ParmTagList()[1].fActor.fName.c_str(), "box");
  a.AddParmTag(made);
  // Copies the two tags from the list and the one added singly, three in total and in order.
  b.SetParmTagList(a.ParmTagList());
  EXPECT_EQ(b.ParmTagList().GetCount(), 3);
  EXPECT_STREQ(b.ParmTagList()[2].fName.c_str(), "xTran");
  // The list is handed to its own owner. Emptying the target before copying would lose the
  // entries, so the count must still be 3.
  b.SetParmTagList(b.ParmTagList());
  EXPECT_EQ(b.ParmTagList().GetCount(), 3);
  GraphPaletteData g;
  EXPECT_FALSE(g.AnimSync());
  g.SetParm(made);
  EXPECT_STREQ(g.ParmTag().fName.c_str(), "xTran");
}

// The physics block's cases, read under the "simulation" spelling.
TEST(DEPaletteBlocks, SimulationSpellingReadsThePhysicsCases) {
  {
    PaletteScene s;
    ASSERT_EQ(s.ReadBlocks("simulation Sim_1\n\t{\n\tstepsPerSec 20000\n\titem\n\t\t{\n\t\ttype 2\n\t\t}\n\t}\n"), 0);
    DEBulletSimulationManager* m = s.scene->BulletSimulationManager();
    ASSERT_EQ(m->NumSimulations(), 1);
    // The file asks for 20000 steps and the setting ends up at the upper limit of 10000.
    EXPECT_EQ(m->SimulationAt(0)->fSettings.stepsPerSec, 10000);
    EXPECT_EQ(m->SimulationAt(0)->NumParticipants(), 0) << "an item without an actor is dropped";
  }
  // Two spellings set the same margin: softCollisionMargin 1 gives 2.6212802, while softMargin is
  // taken as written. With both present the later line wins, so the last two rows differ only in
  // their order.
  const struct {
    const char* lines;
    float margin;
  } margins[] = {{"\tsoftCollisionMargin 1\n", 2.6212802f},
                 {"\tsoftMargin 2.6212802\n", 2.6212802f},
                 {"\tsoftCollisionMargin 1\n\tsoftMargin 0.5\n", 0.5f},
                 {"\tsoftMargin 0.5\n\tsoftCollisionMargin 1\n", 2.6212802f}};
  for (const auto& c : margins) {
    // Adds the row's text to any failure, since the checks below are the same for each row.
    SCOPED_TRACE(c.lines);
    PaletteScene s;
    ASSERT_EQ(s.ReadBlocks(std::string("simulation Sim_1\n\t{\n") + c.lines + "\t}\n"), 0);
    ASSERT_EQ(s.scene->BulletSimulationManager()->NumSimulations(), 1);
    EXPECT_NEAR(s.scene->BulletSimulationManager()->SimulationAt(0)->fSettings.softCollisionMargin, c.margin, 1e-5);
  }
  {
    PaletteScene s;
    // The constraint names the actor "pin", which the scene does not have. The last row of
    // baseTransform, 1 2 3, is the position expected of the object made in its place.
    ASSERT_EQ(s.ReadBlocks("simulation Sim_1\n\t{\n\titem\n\t\t{\n\t\tactor box\n\t\ttype 2\n"
                           "\t\tconstraint c1\n\t\t\t{\n\t\t\ttransformActor pin\n\t\t\tbaseTransform\n"
                           "\t\t\t\t1 0 0 0\n\t\t\t\t0 1 0 0\n\t\t\t\t0 0 1 0\n\t\t\t\t1 2 3 1\n"
                           "\t\t\t}\n\t\t}\n\t}\n"),
              0);
    DEActor3D* pin = s.scene->GetActorByInternalName("pin 1");
    ASSERT_NE(pin, nullptr) << "the scene's grouping object for the missing name appears";
    EXPECT_EQ(pin->ObjectID(), DESceneObject::kGroupingObject);
    EXPECT_STREQ(pin->GetName(), "pin 1") << "shown under its internal name";
    EXPECT_EQ(pin->DisplayStyleValue(), 15);
    // The local matrix is brought up to date first because the world matrix is built from it.
    pin->CalcLocalMat();
    pin->CalcWorldMat();
    EXPECT_NEAR(pin->fWorldMat[3][0], 1.0f, 1e-4);
    EXPECT_NEAR(pin->fWorldMat[3][2], 3.0f, 1e-4);
  }
  {
    PaletteScene s;
    ASSERT_EQ(s.ReadBlocks("fitSession Fit_1\n\t{\n\tprefitSet a\n\t\t{\n\t\tname first\n\t\t}\n"
                           "\tprefitSet b\n\t\t{\n\t\tname second\n\t\t}\n\t}\n"),
              0);
    DEFittingSimulationManager* m = s.scene->FittingSimulationManager();
    ASSERT_EQ(m->NumSimulations(), 1);
    DEFittingSimulation* fit = m->SimulationAt(0);
    ASSERT_EQ(fit->NumChoreoSets(), 2);
    // With two sets read, the current one is the first and not the one read last.
    EXPECT_EQ(fit->fCurChoreoSet, fit->ChoreoSetAt(0));
  }
}

// A scene with a cone force-field prop, both palettes and a physics block
// reads; the props write and read back to the same text.
TEST(DEPaletteBlocks, ForceFieldSceneReadsAndRoundTrips) {
  PaletteScene s;
  ASSERT_EQ(s.Read(s.Fixture(testsupport::ReadBytes(kData + "force_palettes.dv3"))), 0);
  // The cast gives null for a wrong class as well as for an unknown name, so the next check covers
  // both.
  auto* wind = dynamic_cast<DEConeForceFieldProp*>(s.scene->GetActorByInternalName("wind"));
  ASSERT_NE(wind, nullptr);
  EXPECT_STREQ(wind->GetName(), "Wind");
  EXPECT_EQ(wind->NumParms(), 11) << "no channel is made twice";
  float range = 0;
  wind->RangeParm()->GetValue(&range);
  EXPECT_FLOAT_EQ(range, 4.0f);
  ASSERT_NE(dynamic_cast<DEUniformFieldProp*>(s.scene->GetActorByInternalName("breeze")), nullptr);
  EXPECT_EQ(s.scene->ForceFieldManager()->NumFields(), 2);
  // Carries the channel values over to the field. The amplitude and the force are read only after
  // this step.
  wind->ApplyParms();
  EXPECT_FLOAT_EQ(wind->AmplitudeValue(), 2.5f);
  // A point on the cone's axis, 2 units out and within the range of 4. It receives the full
  // amplitude of 2.5 towards negative z.
  const VERTEX onAxis = {0, 0, -2};
  EXPECT_NEAR(wind->ConeField()->Force(0, &onAxis, nullptr).z, -2.5f, 1e-4);
  ASSERT_EQ(s.scene->BulletSimulationManager()->NumSimulations(), 1);
  EXPECT_EQ(s.scene->BulletSimulationManager()->SimulationAt(0)->NumParticipants(), 1);

  const std::string first = s.Save("first.dv3");
  // These searches pin down the exact text of the block headings and the channel line. The round
  // trip alone would also pass if writer and reader agreed on another spelling.
  EXPECT_NE(first.find("\nconeForceFieldProp wind\n\t{\n"), std::string::npos);
  EXPECT_NE(first.find("\nuniformForceFieldProp breeze\n\t{\n"), std::string::npos);
  EXPECT_NE(first.find("\t\tforceAmplitude Amplitude\n"), std::string::npos);
  PaletteScene t;
  // The saved text names meshes in the first scene's folder. The paths are switched to the second
  // folder, which has its own copies, and the second save can then be compared directly.
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;)
    moved.replace(at, s.folder.Path().size(), t.folder.Path());
  ASSERT_EQ(t.Read(moved), 0);
  EXPECT_EQ(t.scene->ForceFieldManager()->NumFields(), 2);
  auto* again = dynamic_cast<DEConeForceFieldProp*>(t.scene->GetActorByInternalName("wind"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->NumParms(), 11);
  // Compares the whole file, so a lost, added or reordered line fails as well.
  EXPECT_EQ(t.Save("second.dv3"), moved);
}

// Two figures whose body parts carry channels of the same names: each figure
// group of a dial palette names its figure by the name the figure block gave
// it, and its entries are bound to that figure's channels, not the last
// figure's.
TEST(DEPaletteBlocks, FigureGroupsFindTheirOwnFigureAmongTwo) {
  PaletteScene s;
  std::string text = "{\nversion\n\t{\n\tnumber 4.0\n\t}\n";
  // Writes the same figure twice, with "hip:1" and "chest:1" for the first and "hip:2" and
  // "chest:2" for the second. The channels are called xRotate and yRotate in both, so only the
  // owner tells them apart.
  for (const char* n : {"1", "2"}) {
    const std::string hip = std::string("hip:") + n, chest = std::string("chest:") + n;
    text += "figureResFile @FOLDER@/figure_bend.obj\n";
    text += "actor " + hip + "\n\t{\n\tname Hip\n\ton\n\torigin 0 0 0\n\tendPoint 0 1 0\n\tgeomHandlerGeom 13 hip\n" +
            "\tchannels\n\t\t{\n\t\trotateX xRotate\n\t\t\t{\n\t\t\tname xRotate\n\t\t\tkeys\n\t\t\t\t{\n"
            "\t\t\t\tk 0 0\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n";
    // The chest names the hip as its parent, so the hip's block is written before it.
    text += "actor " + chest + "\n\t{\n\tname Chest\n\ton\n\torigin 0 1 0\n\tendPoint 0 2 0\n" +
            "\tgeomHandlerGeom 13 chest\n\tparent " + hip + "\n\tchannels\n\t\t{\n\t\trotateY yRotate\n\t\t\t{\n"
            "\t\t\tname yRotate\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n";
    // Each figure gets two names, such as "Bender 1" and "Figure 1". The palette's groups below
    // use the second, the parsedName.
    text += "figure\n\t{\n\tname Bender " + std::string(n) + "\n\tparsedName Figure " + n + "\n\troot " + hip +
            "\n\taddChild " + chest + "\n\t" + hip + "\n\t}\n";
  }
  // The first figure is named first in the palette, then the second; an
  // entry of each names the other figure's part and finds nothing.
  text +=
      "customDialPalette Pair\n\t{\n"
      "\tfiguregroup Figure 1\n\t\t{\n\t\tactorgroup hip:1\n\t\t\t{\n\t\t\tparm xRotate\n\t\t\t}\n"
      "\t\tactorgroup chest:2\n\t\t\t{\n\t\t\tparm yRotate\n\t\t\t}\n\t\t}\n"
      "\tfiguregroup Figure 2\n\t\t{\n\t\tactorgroup chest:2\n\t\t\t{\n\t\t\tparm yRotate\n\t\t\t}\n"
      "\t\tactorgroup hip:1\n\t\t\t{\n\t\t\tparm xRotate\n\t\t\t}\n\t\tactorgroup hip:2\n\t\t\t{\n"
      "\t\t\tparm xRotate\n\t\t\t}\n\t\t}\n"
      "\t}\n"
      // Graph palettes of the second figure's channel, then the first's.
      "graphPalette a\n\t{\n\tactor hip:2\n\tparm xRotate\n\t}\n"
      "graphPalette b\n\t{\n\tactor hip:1\n\tparm xRotate\n\t}\n}\n";
  ASSERT_EQ(s.Read(s.Fixture(text)), 0);
  ASSERT_EQ(s.scene->NumFigures(), 2);
  // Five entries give three tags. "chest:2" under Figure 1 and "hip:1" under Figure 2 belong to
  // the other figure and drop out, and the rest keep the palette's order.
  EXPECT_EQ(s.scene->tags, (std::vector<std::string>{"hip:1/xRotate", "chest:2/yRotate", "hip:2/xRotate"}));
  ASSERT_EQ(s.scene->graphs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_NE(s.scene->graphs[i].channel, nullptr);
    ASSERT_NE(s.scene->graphs[i].channel->Actor(), nullptr);
    // Both channels are called xRotate, so the owning actor is checked. The palettes name the
    // second figure's hip first, hence "hip:2" at index 0.
    EXPECT_STREQ(s.scene->graphs[i].channel->Actor()->GetInternalName(), i == 0 ? "hip:2" : "hip:1");
  }
}

// A "parm" entry has no block of its own: one that names nothing, or names
// a channel where there is nothing to look in, must not take the block of
// the entry after it, nor read past the palette's end into the blocks that
// follow it.
TEST(DEPaletteBlocks, ParmEntryOfNothingLeavesTheFollowingBlocksAlone) {
  // Each entry is placed ahead of a valid actorgroup. If the entry took the next block as its own,
  // that group's tag would be lost.
  static const struct {
    const char* what;
    const char* entry;
  } kCases[] = {
      {"no figure and no actor of the name", "\tparm nothingNamedSo\n"},
      {"empty name at the top", "\tparm\n"},
      {"empty name in a group", "\tactorgroup lamp\n\t\t{\n\t\tparm\n\t\t}\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    PaletteScene s;
    const std::string lamp =
        "prop lamp\n\t{\n\tobjFileGeom 0 0 @FOLDER@/prop_quad.obj\n\tname lamp\n\tchannels\n\t\t{\n"
        "\t\trotateX xRotate\n\t\t\t{\n\t\t\tname xRotate\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0\n\t\t\t\t}\n"
        "\t\t\t}\n\t\t}\n\t}\n";
    // The order of the blocks matters: a good group behind the entry, then a graph palette, then
    // another prop. Each shows whether reading was still in step at that point.
    ASSERT_EQ(s.ReadBlocks(lamp + "customDialPalette Lamp Dials\n\t{\n" + c.entry +
                           "\tactorgroup lamp\n\t\t{\n\t\tparm xRotate\n\t\t}\n\t}\n"
                           "graphPalette g\n\t{\n\tactor lamp\n\tparm xRotate\n\tperspective after\n\t}\n"
                           "prop ball\n\t{\n\tobjFileGeom 0 0 @FOLDER@/prop_quad.obj\n\tname ball\n\t}\n"),
              0);
    // Without any figure there is no last figure to fall back on, which is what the first case
    // needs.
    EXPECT_EQ(s.scene->NumFigures(), 0);
    EXPECT_EQ(s.scene->dialNames, std::vector<std::string>{"Lamp Dials"});
    // Exactly one tag: the odd entry adds nothing and the group after it is read in full.
    EXPECT_EQ(s.scene->tags, std::vector<std::string>{"lamp/xRotate"});
    ASSERT_EQ(s.scene->graphs.size(), 1u);
    // The word comes from inside the graph palette's block, which shows that the block was read by
    // its own reader and not swallowed by the dial palette.
    EXPECT_EQ(s.scene->graphs[0].perspective, "after");
    EXPECT_NE(s.scene->graphs[0].channel, nullptr);
    EXPECT_NE(s.scene->GetActorByInternalName("ball"), nullptr) << "the prop after the palettes";
  }
}
