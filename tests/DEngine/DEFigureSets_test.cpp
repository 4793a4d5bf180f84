// Figure set files: face, hand, scale, pose and character files written and
// read back, their names kept inside their folders, and figure groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <climits>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DEActor3D.h"
#include "DEBulletSimulation.h"
#include "DEBulletSimulationManager.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "BFile.h"
#include "BFileSearch.h"
#include "BDravoPath.h"
#include "BPath.h"
#include "DEParm.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "DEngineTestSupport.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEChannelsBlock.h"
#include "DEInterp.h"
#include "DEKesmireInterface.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
#include "GEOM.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The folder made a content root for as long as this lives: morph files
// are read from the content folders only.
struct ContentRoot {
  explicit ContentRoot(const std::string& folder) : root(BFileSearch::smRootPathStrList.GetCount()) {
    BFileSearch::AppendRootPathStr(BString(folder.c_str()));
  }
  ~ContentRoot() { BFileSearch::RemoveRootPathStr(root); }
  ContentRoot(const ContentRoot&) = delete;
  ContentRoot& operator=(const ContentRoot&) = delete;
  long root;
};

struct SetScene : figtest::FigureScene {
  SetScene() {
    gIOFlags = 33;
    universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    scene.fUniverseActor = universe;
    hip->SetParentByActor(universe);
  }
  ~SetScene() { gIOFlags = 33; }
  std::string Path(const char* name) const { return folder.Path() + "/" + name; }
  DEParm* HeadX() { return head->FindParmByCode(1); }
  // A jaw ("jaw:1") under the head, on a timeline of 30 frames.
  DEActor3D* AddJaw() {
    DEActor3D* jaw = AddPart("head", "Jaw", nullptr, head);
    jaw->SetInternalName("jaw:1", false, false);
    scene.fMovie->SetNumbFrames(30);
    return jaw;
  }
  DEActor3D* universe;
  testsupport::TempFolder folder;
};

// The head's and the jaw's x rotation keyed at frames 0, 10 and 20.
void KeyHeadAndJaw(SetScene& s, DEParm* headX, DEParm* jawX) {
  for (const auto& [frame, h, j] : {std::tuple{0, 7.0f, -2.0f}, std::tuple{10, 3.0f, 4.0f}, std::tuple{20, 9.0f, 6.0f}}) {
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
    headX->SetValue(h);
    jawX->SetValue(j);
  }
}

// The block of an actor whose x rotation takes the lines of a keys block.
std::string XRotKeys(const char* actor, const std::string& keys) {
  return std::string("actor ") + actor + "\n{\nchannels\n{\nrotateX xrot\n{\nkeys\n{\n" + keys + "}\n}\n}\n}\n";
}

// Makes each folder of parts in turn below dir; the last one made.
std::string MakeFolders(std::string dir, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    dir += "/" + part;
    mkdir(dir.c_str(), 0755);
  }
  return dir;
}

// The jaw of a head with a face channel set, and a face set text that
// holds that value.
struct FaceScene : SetScene {
  FaceScene() {
    jaw = AddPart("head", "Jaw", nullptr, head);
    jaw->SetInternalName("jaw:1", false, false);
    jawX = jaw->FindParmByCode(1);
  }
  std::string FaceText(float value) {
    jawX->SetValue(value);
    EXPECT_TRUE(figure->WriteFaceSet(Path("text").c_str(), nullptr, head, 0, true, true));
    jawX->SetValue(0.0f);
    return testsupport::ReadBytes(Path("text.fa2"));
  }
  DEActor3D* jaw;
  DEParm* jawX;
};

}  // namespace

TEST(FigureSets, FaceSetWritesAndReadsTheHead) {
  SetScene s;
  // The head block carries its face channels only; the parts below it
  // carry their poses.
  DEActor3D* jaw = s.AddPart("head", "Jaw", nullptr, s.head);
  jaw->SetInternalName("jaw:1", false, false);
  DEParm* jawX = jaw->FindParmByCode(1);
  ASSERT_NE(jawX, nullptr);
  jawX->SetValue(25.0f);
  ASSERT_TRUE(s.figure->WriteFaceSet(s.Path("smile").c_str(), nullptr, s.head, 0, true, true));
  const std::string text = testsupport::ReadBytes(s.Path("smile.fa2"));
  EXPECT_EQ(text.rfind("{\n\nversion", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find("\nclearFigureKeys 1\n"), std::string::npos);
  EXPECT_NE(text.find("\nactor head:1\n"), std::string::npos);
  EXPECT_NE(text.find("\nactor jaw:1\n"), std::string::npos);
  EXPECT_EQ(text.find("chest:1"), std::string::npos);
  EXPECT_EQ(gIOFlags, 33);
  jawX->SetValue(0.0f);
  // The reader adds the extension the writer gave.
  ASSERT_TRUE(s.figure->ReadFaceSet(s.Path("smile").c_str(), nullptr, true));
  EXPECT_NEAR(jawX->GetValueFrame(0), 25.0f, 1e-4f);
  EXPECT_EQ(gIOFlags, 33);
  // A name with a face extension keeps it.
  ASSERT_TRUE(s.figure->WriteFaceSet(s.Path("grin.FAZ").c_str(), nullptr, s.head, 1, true, true));
  EXPECT_TRUE(testsupport::PathExists(s.Path("grin.FAZ")));
  // The same text read as a pose file.
  ASSERT_TRUE(testsupport::WriteBytes(s.Path("pose.dv2"), text));
  jawX->SetValue(0.0f);
  ASSERT_TRUE(s.figure->ReadPoseSet(s.Path("pose").c_str(), nullptr, false, true, 0, true, 1));
  EXPECT_NEAR(jawX->GetValueFrame(0), 25.0f, 1e-4f);
}

// Pose and face sets named with a folder live in that folder below their
// library, whichever spelling the library's name has; never at the top of
// the file system.
TEST(FigureSets, ASetInAFolderLivesBelowItsLibrary) {
  const struct {
    const char* pose;  // strings 1032/47 and 1032/58
    const char* face;
    const char* folder;
  } cases[] = {
      {"Runtime\\libraries\\Pose", "Runtime\\libraries\\Face", "sets"},
      {":Runtime:libraries:Pose:", ":Runtime:libraries:Face:", "My Sets"},
  };
  detest::AppFolderBack appBack;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pose) + " / " + c.folder);
    SetScene s;
    DEActor3D* jaw = s.AddPart("head", "Jaw", nullptr, s.head);
    jaw->SetInternalName("jaw:1", false, false);
    DEParm* jawX = jaw->FindParmByCode(1);
    ASSERT_NE(jawX, nullptr);
    jawX->SetValue(25.0f);
    ASSERT_TRUE(s.figure->WriteFaceSet(s.Path("smile").c_str(), nullptr, s.head, 0, true, true));
    const std::string text = testsupport::ReadBytes(s.Path("smile.fa2"));
    jawX->SetValue(0.0f);

    testsupport::TempFolder app;
    BDravoPath::SetAppFolder(app.Path().c_str());
    detest::OwnStringTable table({{1032, 47, c.pose}, {1032, 58, c.face}});
    const std::string poses = MakeFolders(app.Path(), {"Runtime", "libraries", "Pose", c.folder});
    const std::string faces = MakeFolders(app.Path(), {"Runtime", "libraries", "Face", c.folder});
    // Read first: before the set was found there, a write went to "/".
    ASSERT_TRUE(testsupport::WriteBytes(poses + "/placed.dv2", text));
    s.figure->ReadPoseSet("placed", c.folder, false, true, 0, false, 1);
    ASSERT_NEAR(jawX->GetValueFrame(0), 25.0f, 1e-4f);

    ASSERT_TRUE(s.figure->WriteFaceSet("grin", c.folder, s.head, 0, false, true));
    EXPECT_NE(testsupport::ReadBytes(faces + "/grin.fa2").find("\nactor jaw:1\n"), std::string::npos);
    EXPECT_EQ(gIOFlags, 33);
  }
}

// Sets named without a folder live in their library folder, whichever
// spelling the library's name has and however long the application folder
// is; never in a file of the application folder named after the library.
TEST(FigureSets, ASetWithoutAFolderLivesInItsLibrary) {
  const struct {
    bool windows;   // the library names in Windows spelling, else classic
    size_t appLength;  // at least this long an application folder
  } cases[] = {{true, 0}, {false, 0}, {true, 1005}, {false, 1005}};
  detest::AppFolderBack appBack;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.windows ? "windows" : "classic") + " " + std::to_string(c.appLength));
    FaceScene s;
    ASSERT_NE(s.jawX, nullptr);
    DEActor3D* hand = s.AddPart("chest", "Left Hand", nullptr, s.chest);
    hand->SetInternalName("lHand", false, false);
    const std::string text = s.FaceText(25.0f);

    testsupport::TempFolder top;
    detest::WorkingFolder here(top.Path());
    std::string app = top.Path();
    while (app.size() < c.appLength) app = MakeFolders(app, {std::string(200, 'd')});
    BDravoPath::SetAppFolder(app.c_str());
    const auto library = [&](const char* kind) {
      return c.windows ? std::string("Runtime\\libraries\\") + kind : std::string(":Runtime:libraries:") + kind + ":";
    };
    detest::OwnStringTable table({{1032, 47, library("Pose")},
                                  {1032, 50, library("Character")},
                                  {1032, 57, library("Hand")},
                                  {1032, 58, library("Face")}});
    const std::string libraries = MakeFolders(app, {"Runtime", "libraries"});
    for (const char* kind : {"Pose", "Character", "Hand", "Face"}) MakeFolders(libraries, {kind});

    ASSERT_TRUE(testsupport::WriteBytes(libraries + "/Face/smile.fa2", text));
    s.figure->ReadFaceSet("smile", nullptr, false);
    EXPECT_NEAR(s.jawX->GetValueFrame(0), 25.0f, 1e-4f);
    s.jawX->SetValue(0.0f);
    ASSERT_TRUE(testsupport::WriteBytes(libraries + "/Pose/placed.dv2", text));
    s.figure->ReadPoseSet("placed", nullptr, false, true, 0, false, 1);
    EXPECT_NEAR(s.jawX->GetValueFrame(0), 25.0f, 1e-4f);

    ASSERT_TRUE(s.figure->WriteFaceSet("grin", nullptr, s.head, 0, false, true));
    EXPECT_NE(testsupport::ReadBytes(libraries + "/Face/grin.fa2").find("\nactor jaw:1\n"), std::string::npos);
    ASSERT_TRUE(s.figure->WriteHandSet("wave", nullptr, true, false, true));
    EXPECT_NE(testsupport::ReadBytes(libraries + "/Hand/wave.hn2").find("\nactor rHand\n"), std::string::npos);
    ASSERT_TRUE(s.figure->WriteCharacterSet("hero.fg2", nullptr, false, false, true, true));
    EXPECT_NE(testsupport::ReadBytes(libraries + "/Character/hero.fg2").find("\nfigure"), std::string::npos);
    EXPECT_EQ(gIOFlags, 33);
  }
}

// A face or pose set where an earlier build read sets without a folder
// from (the library prefix and the name run together, below the working
// folder) is still read while there is none at its place; once there is,
// that one is read.
TEST(FigureSets, ASetAtTheEarlierNameIsReadUntilOneIsInItsLibrary) {
  detest::AppFolderBack appBack;
  FaceScene s;
  ASSERT_NE(s.jawX, nullptr);
  const std::string earlierText = s.FaceText(25.0f);
  const std::string placedText = s.FaceText(40.0f);
  testsupport::TempFolder app;
  detest::WorkingFolder here(app.Path());
  BDravoPath::SetAppFolder(app.Path().c_str());
  detest::OwnStringTable table({{1032, 47, "Runtime\\libraries\\Pose"}, {1032, 58, "Runtime\\libraries\\Face"}});
  const std::string libraries = MakeFolders(app.Path(), {"Runtime", "libraries"});
  MakeFolders(libraries, {"Face"});
  MakeFolders(libraries, {"Pose"});
  const struct {
    const char* earlier;  // the earlier file, in the working folder
    const char* placed;   // the file in the library
    std::function<void()> read;
  } cases[] = {
      {"Runtime/libraries/Facesmile.fa2", "Face/smile.fa2", [&] { s.figure->ReadFaceSet("smile", nullptr, false); }},
      {"Runtime/libraries/Poseplaced.dv2", "Pose/placed.dv2",
       [&] { s.figure->ReadPoseSet("placed", nullptr, false, true, 0, false, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placed);
    s.jawX->SetValue(0.0f);
    ASSERT_TRUE(testsupport::WriteBytes(app.File(c.earlier), earlierText));
    c.read();
    EXPECT_NEAR(s.jawX->GetValueFrame(0), 25.0f, 1e-4f);
    ASSERT_TRUE(testsupport::WriteBytes(libraries + "/" + c.placed, placedText));
    c.read();
    EXPECT_NEAR(s.jawX->GetValueFrame(0), 40.0f, 1e-4f);
  }
}

TEST(FigureSets, NamesStayInsideTheirFolders) {
  SetScene s;
  const struct {
    const char* name;
    const char* sub;
  } cases[] = {{"../escape", nullptr}, {"a/b", nullptr}, {"x", "../up"}, {"x", "a:b"}, {"..", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    EXPECT_FALSE(s.figure->WriteFaceSet(c.name, c.sub, s.head, 0, false, true)) << c.name;
    EXPECT_FALSE(s.figure->WriteCharacterSet(c.name, c.sub, false, false, true, true)) << c.name;
    EXPECT_FALSE(s.figure->ReadPoseSet(c.name[0] ? c.name : "a/b", c.sub, false, false, 0, false, 1)) << c.name;
  }
  EXPECT_EQ(gIOFlags, 33);
}

TEST(FigureSets, HandAndScaleSets) {
  SetScene s;
  // No "lHand" in the scene: no file, false.
  EXPECT_FALSE(s.figure->WriteHandSet(s.Path("left").c_str(), nullptr, true, true, true));
  EXPECT_FALSE(testsupport::PathExists(s.Path("left.hn2")));
  EXPECT_FALSE(s.figure->ReadHandSet(s.Path("left").c_str(), nullptr, true, true));
  s.scene.MarkAllFiguresIncludedInSelection(true);
  for (bool clearKeys : {false, true}) {
    const std::string path = s.Path(clearKeys ? "keys.sc" : "nokeys.sc");
    ASSERT_TRUE(s.figure->WriteScaleSet(path.c_str(), nullptr, true, 0, false, clearKeys));
    const std::string text = testsupport::ReadBytes(path);
    EXPECT_EQ(text.find("clearFigureKeys") != std::string::npos, clearKeys) << text;
    EXPECT_NE(text.find("figure"), std::string::npos);
    EXPECT_EQ(gIOFlags, 33);
  }
  // A hand of its own, with a finger: the set holds both.
  DEActor3D* hand = s.AddPart("chest", "Left Hand", nullptr, s.chest);
  hand->SetInternalName("lHand", false, false);
  DEActor3D* finger = s.AddPart("chest", "Finger", nullptr, hand);
  finger->SetInternalName("lIndex1", false, false);
  ASSERT_TRUE(s.figure->WriteHandSet(s.Path("left").c_str(), nullptr, true, true, true));
  // Hand sets hold right-hand names: a left hand is written mirrored.
  const std::string hands = testsupport::ReadBytes(s.Path("left.hn2"));
  EXPECT_NE(hands.find("\nactor rHand\n"), std::string::npos) << hands;
  EXPECT_NE(hands.find("\nactor rIndex1\n"), std::string::npos);
  EXPECT_EQ(hands.find("head:1"), std::string::npos);
  EXPECT_TRUE(s.figure->ReadHandSet(s.Path("left.hn2").c_str(), nullptr, true, true));
}

// A figure with both hands, each hand and finger bent its own way: a set
// saved from the left hand and read back into it gives the left hand its
// pose again (the file names the right hand's parts, mirrored), and leaves
// the right hand as it was; a right-hand set does the same for the right.
TEST(FigureSets, HandSetReadsBackIntoTheHandItWasSavedFrom) {
  SetScene s;
  struct Part {
    const char* base;
    DEActor3D* actor;
  };
  Part parts[] = {{"rHand", nullptr}, {"rIndex1", nullptr}, {"lHand", nullptr}, {"lIndex1", nullptr}};
  parts[0].actor = s.AddPart("rHand", "Right Hand", nullptr, s.chest);
  parts[1].actor = s.AddPart("rIndex1", "Right Index", nullptr, parts[0].actor);
  parts[2].actor = s.AddPart("lHand", "Left Hand", nullptr, s.chest);
  parts[3].actor = s.AddPart("lIndex1", "Left Index", nullptr, parts[2].actor);
  // Rotations of each part about each axis, none alike.
  auto angle = [](int part, int code) { return static_cast<float>((part + 1) * 7 + code * 3) * (code == 2 ? -1 : 1); };
  auto setAll = [&](int first, int last, bool zero) {
    for (int p = first; p <= last; ++p)
      for (int code : {1, 2, 3}) {
        DEParm* channel = parts[p].actor->FindParmByCode(code);
        ASSERT_NE(channel, nullptr) << parts[p].base << " " << code;
        channel->SetValue(zero ? 0.0f : angle(p, code));
      }
  };
  auto expectAll = [&](int first, int last, bool zero) {
    for (int p = first; p <= last; ++p)
      for (int code : {1, 2, 3})
        EXPECT_NEAR(parts[p].actor->FindParmByCode(code)->GetValueFrame(0), zero ? 0.0f : angle(p, code), 1e-3f)
            << parts[p].base << " code " << code;
  };
  setAll(0, 3, false);
  for (bool left : {true, false}) {
    SCOPED_TRACE(left ? "left hand" : "right hand");
    const int own = left ? 2 : 0, other = left ? 0 : 2;
    const std::string path = s.Path(left ? "left.hn2" : "right.hn2");
    ASSERT_TRUE(s.figure->WriteHandSet(path.c_str(), nullptr, left, true, true));
    setAll(own, own + 1, true);
    EXPECT_TRUE(s.figure->ReadHandSet(path.c_str(), nullptr, left, true));
    expectAll(own, own + 1, false);
    expectAll(other, other + 1, false);
  }
}

// Two figures with hands of their own, each bent its own way: a hand set
// written from either figure holds that figure's hand, and read back into it
// poses that figure's hand, whichever figure is current at the write and at
// the read, leaving the other's.
TEST(FigureSets, HandSetsTakeTheHandOfTheirOwnFigure) {
  SetScene s;
  DEFigure* first = s.figure;
  DEFigure* second = s.AddSecondFigure();
  DEFigure* figures[2] = {first, second};
  DEActor3D* hands[2];
  DEActor3D* fingers[2];
  for (int f = 0; f < 2; ++f) {
    DEActor3D* chest = figtest::FigureScene::PartNamed(figures[f], "Chest");
    ASSERT_NE(chest, nullptr);
    hands[f] = s.AddPart("lHand", f ? "Hand Two" : "Hand One", nullptr, chest, figures[f]);
    fingers[f] = s.AddPart("lIndex1", f ? "Finger Two" : "Finger One", nullptr, hands[f], figures[f]);
  }
  auto bend = [](int f, int part) { return 10.0f + 20.0f * f + 5.0f * part; };
  auto setAll = [&](bool zero) {
    for (int f = 0; f < 2; ++f) {
      hands[f]->FindParmByCode(1)->SetValue(zero ? 0.0f : bend(f, 0));
      fingers[f]->FindParmByCode(1)->SetValue(zero ? 0.0f : bend(f, 1));
    }
  };
  for (int own = 0; own < 2; ++own)
    for (int current = 0; current < 2; ++current) {
      SCOPED_TRACE("figure " + std::to_string(own + 1) + ", current " + std::to_string(current + 1));
      setAll(false);
      DEScene::SetCurrentFigure(figures[current]);
      const std::string path = s.Path(("hand" + std::to_string(own) + std::to_string(current) + ".hn2").c_str());
      ASSERT_TRUE(figures[own]->WriteHandSet(path.c_str(), nullptr, true, true, true));
      hands[own]->FindParmByCode(1)->SetValue(0.0f);
      fingers[own]->FindParmByCode(1)->SetValue(0.0f);
      DEScene::SetCurrentFigure(figures[1 - current]);
      EXPECT_TRUE(figures[own]->ReadHandSet(path.c_str(), nullptr, true, true));
      for (int f = 0; f < 2; ++f) {
        EXPECT_NEAR(hands[f]->FindParmByCode(1)->GetValueFrame(0), bend(f, 0), 1e-3f) << f;
        EXPECT_NEAR(fingers[f]->FindParmByCode(1)->GetValueFrame(0), bend(f, 1), 1e-3f) << f;
      }
    }
}

// Two figures, only the second with a left hand, keyed at frames 0 and 20:
// the first figure, current or not, makes no hand set (no file, false) and
// takes none, and the second's hand keeps its keys and its values.
TEST(FigureSets, AFigureWithoutTheHandLeavesTheOtherFiguresHandAlone) {
  SetScene s;
  DEFigure* figures[2] = {s.figure, s.AddSecondFigure()};
  DEActor3D* chest = figtest::FigureScene::PartNamed(figures[1], "Chest");
  ASSERT_NE(chest, nullptr);
  DEActor3D* hand = s.AddPart("lHand", "Hand Two", nullptr, chest, figures[1]);
  s.scene.fMovie->SetNumbFrames(30);
  DEParm* bend = hand->FindParmByCode(1);
  for (const auto& [frame, value] : {std::pair{0, 10.0f}, std::pair{20, 50.0f}}) {
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
    bend->SetValue(value);
  }
  ASSERT_EQ(bend->Interp()->GetNumbKeys(), 2);
  const float at12 = bend->GetValueFrame(12);
  // The second figure's own set, for the first figure to be offered.
  const std::string theirs = s.Path("theirs.hn2");
  ASSERT_TRUE(figures[1]->WriteHandSet(theirs.c_str(), nullptr, true, true, true));
  s.scene.fMovie->SetCurrentFrame(5, false, false, false);
  for (int current = 0; current < 2; ++current) {
    SCOPED_TRACE("current " + std::to_string(current + 1));
    DEScene::SetCurrentFigure(figures[current]);
    const std::string path = s.Path(("mine" + std::to_string(current) + ".hn2").c_str());
    EXPECT_FALSE(figures[0]->WriteHandSet(path.c_str(), nullptr, true, true, true));
    EXPECT_FALSE(testsupport::PathExists(path));
    EXPECT_FALSE(figures[0]->ReadHandSet(theirs.c_str(), nullptr, true, true));
    EXPECT_EQ(bend->Interp()->GetNumbKeys(), 2);
    EXPECT_FLOAT_EQ(bend->GetValueFrame(12), at12);
  }
}

// Two figures with faces of their own: a face set read into the figure that
// is not current poses that figure's head and jaw and leaves the other's.
TEST(FigureSets, FaceSetReadsIntoItsOwnFigure) {
  SetScene s;
  DEFigure* figures[2] = {s.figure, s.AddSecondFigure()};
  DEActor3D* heads[2];
  DEActor3D* jaws[2];
  for (int f = 0; f < 2; ++f) {
    heads[f] = figtest::FigureScene::PartNamed(figures[f], "Head");
    ASSERT_NE(heads[f], nullptr);
    jaws[f] = s.AddPart("jaw", f ? "Jaw Two" : "Jaw One", nullptr, heads[f], figures[f]);
  }
  auto bend = [](int f) { return 12.0f + 30.0f * f; };
  for (int own = 0; own < 2; ++own) {
    SCOPED_TRACE("figure " + std::to_string(own + 1));
    for (int f = 0; f < 2; ++f) jaws[f]->FindParmByCode(1)->SetValue(bend(f));
    DEScene::SetCurrentFigure(figures[own]);
    const std::string path = s.Path(("face" + std::to_string(own) + ".fa2").c_str());
    ASSERT_TRUE(figures[own]->WriteFaceSet(path.c_str(), nullptr, heads[own], 0, true, true));
    jaws[own]->FindParmByCode(1)->SetValue(0.0f);
    DEScene::SetCurrentFigure(figures[1 - own]);
    ASSERT_TRUE(figures[own]->ReadFaceSet(path.c_str(), nullptr, true));
    for (int f = 0; f < 2; ++f) EXPECT_NEAR(jaws[f]->FindParmByCode(1)->GetValueFrame(0), bend(f), 1e-3f) << f;
  }
}

// Two figures of the same parts, each chest scaled its own way: a scale set
// saved from either figure and read back into it, whichever figure is
// current, gives that figure's chest its scale again and leaves the other
// figure's chest of the same name as it was.
TEST(FigureSets, ScaleSetReadsIntoItsOwnFigure) {
  SetScene s;
  DEFigure* figures[2] = {s.figure, s.AddSecondFigure()};
  auto chestScale = [&](int f) {
    DEActor3D* chest = figtest::FigureScene::PartNamed(figures[f], "Chest");
    return chest ? chest->FindParmByInternalName("scale") : nullptr;
  };
  ASSERT_TRUE(chestScale(0) && chestScale(1));
  auto scale = [](int f) { return 1.25f - 0.5f * f; };
  for (int own = 0; own < 2; ++own)
    for (int current = 0; current < 2; ++current) {
      SCOPED_TRACE("figure " + std::to_string(own + 1) + ", current " + std::to_string(current + 1));
      for (int f = 0; f < 2; ++f) chestScale(f)->SetValue(scale(f));
      DEScene::SetCurrentFigure(figures[current]);
      const std::string path = s.Path(("scale" + std::to_string(own) + std::to_string(current) + ".sc").c_str());
      ASSERT_TRUE(figures[own]->WriteScaleSet(path.c_str(), nullptr, true, 0, false, false));
      chestScale(own)->SetValue(2.0f);
      EXPECT_TRUE(figures[own]->ReadScaleSet(path.c_str(), nullptr, true, true));
      for (int f = 0; f < 2; ++f) EXPECT_NEAR(chestScale(f)->GetValueFrame(0), scale(f), 1e-5f) << f;
      EXPECT_EQ(s.scene.CurrentFigure(), figures[current]);
    }
}

// Two figures, each wearing a hat of its own (the first's listed with its
// parts, the second's only parented to its head, as a scene file's
// "parent" line leaves a prop): a pose with a hat read into the second
// figure turns the second figure's hat and leaves the first's; read into a
// figure without a hat it turns no hat at all.
TEST(FigureSets, PoseMovesThePropsOfTheFigureItIsReadInto) {
  SetScene s;
  DEFigure* first = s.figure;
  DEFigure* second = s.AddSecondFigure();
  DEFigure* bare = s.AddSecondFigure();
  bare->SetFigureNumber(3);
  auto wear = [&](DEFigure* figure, bool listed) {
    DEActor3D* hat = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
    hat->SetInternalName("hat", false, false);
    s.scene.AddActorToEnd(hat, false, false);
    hat->AddStandardParms(nullptr);
    hat->SetParentByActor(figtest::FigureScene::PartNamed(figure, "Head"), false, false, listed);
    EXPECT_EQ(hat->Figure(), listed ? figure : nullptr);
    return hat;
  };
  DEActor3D* firstHat = wear(first, true);
  DEActor3D* secondHat = wear(second, false);
  const std::string pose = s.Path("tilt.dv2");
  ASSERT_TRUE(testsupport::WriteBytes(pose, "{\nprop hat\n{\nchannels\n{\nrotateX xRotate\n{\nkeys\n{\nk 0 33\n}\n"
                                            "}\n}\n}\n}\n"));
  auto tilt = [](DEActor3D* hat) { return hat->FindParmByCode(1)->GetValueFrame(0); };
  DEScene::SetCurrentFigure(bare);
  ASSERT_TRUE(bare->ReadPoseSet(pose.c_str(), nullptr, false, false, 0, true, 1));
  EXPECT_FLOAT_EQ(tilt(firstHat), 0.0f);
  EXPECT_FLOAT_EQ(tilt(secondHat), 0.0f);
  DEScene::SetCurrentFigure(second);
  ASSERT_TRUE(second->ReadPoseSet(pose.c_str(), nullptr, false, false, 0, true, 1));
  EXPECT_FLOAT_EQ(tilt(firstHat), 0.0f);
  EXPECT_FLOAT_EQ(tilt(secondHat), 33.0f);
}

// A pose read into the figure that is not current bends that figure's
// chest, whichever figure is current, and leaves the other's.
TEST(FigureSets, PoseBendsTheFigureItIsReadInto) {
  SetScene s;
  DEFigure* figures[2] = {s.figure, s.AddSecondFigure()};
  const std::string pose = s.Path("bend.dv2");
  ASSERT_TRUE(testsupport::WriteBytes(pose, "{\nactor chest:1\n{\nchannels\n{\nrotateX xRotate\n{\nkeys\n{\nk 0 "
                                            "21\n}\n}\n}\n}\n}\n"));
  auto bend = [&](int f) {
    return figtest::FigureScene::PartNamed(figures[f], "Chest")->FindParmByCode(1)->GetValueFrame(0);
  };
  for (int into = 0; into < 2; ++into) {
    SCOPED_TRACE("into figure " + std::to_string(into + 1));
    for (int f = 0; f < 2; ++f) figtest::FigureScene::PartNamed(figures[f], "Chest")->FindParmByCode(1)->SetValue(0.0f);
    DEScene::SetCurrentFigure(figures[1 - into]);
    ASSERT_TRUE(figures[into]->ReadPoseSet(pose.c_str(), nullptr, false, false, 0, true, 1));
    EXPECT_FLOAT_EQ(bend(into), 21.0f);
    EXPECT_FLOAT_EQ(bend(1 - into), 0.0f);
    EXPECT_EQ(s.scene.CurrentFigure(), figures[1 - into]);
  }
}

TEST(FigureSets, CharacterFileLeavesTheFigureAsItWas) {
  SetScene s;
  s.chest->SetStorageInfo(5, 0, nullptr, nullptr);
  ASSERT_TRUE(s.figure->HasCustomGeom());
  s.scene.RecomputeSceneTransforms();
  std::vector<VERTEX> before;
  for (DEActor3D* a : {s.hip, s.chest, s.head}) {
    a->ComputeWorldSpaceVerts(false);
    for (long i = 0; i < a->Geom()->numbVerts; ++i) before.push_back(a->WorldSpaceVerts()[i]);
  }
  ASSERT_TRUE(s.figure->WriteCharacterSet(s.Path("hero.fg2").c_str(), nullptr, false, true, true, false));
  EXPECT_EQ(gIOFlags, 33);
  const std::string text = testsupport::ReadBytes(s.Path("hero.fg2"));
  EXPECT_NE(text.find("\nfigure \n\t{\n"), std::string::npos);
  EXPECT_NE(text.find("\tsetGeomHandlerOffset 0 0.3487 0\n}\n"), std::string::npos);
  // Binary morph files are not written: no line names one.
  EXPECT_EQ(text.find("morphBinaryFile"), std::string::npos);
  s.scene.RecomputeSceneTransforms();
  size_t k = 0;
  for (DEActor3D* a : {s.hip, s.chest, s.head}) {
    a->ComputeWorldSpaceVerts(false);
    for (long i = 0; i < a->Geom()->numbVerts; ++i, ++k) {
      ASSERT_LT(k, before.size());
      EXPECT_NEAR(a->WorldSpaceVerts()[i].x, before[k].x, 1e-5f);
      EXPECT_NEAR(a->WorldSpaceVerts()[i].y, before[k].y, 1e-5f);
      EXPECT_NEAR(a->WorldSpaceVerts()[i].z, before[k].z, 1e-5f);
    }
  }
  EXPECT_EQ(k, before.size());
}

// A character file carries every simulation in which the figure takes
// part, with the figure's items only.
TEST(FigureSets, CharacterFileCarriesTheFiguresSimulations) {
  SetScene s;
  DEScene* previous = DEScene::msCurrentScene;
  DEScene::msCurrentScene = &s.scene;
  DEActor3D* ball = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  ball->SetInternalName("ball", false, false);
  s.scene.AddActorToEnd(ball, true, false);
  DEBulletSimulationManager* physics = s.scene.BulletSimulationManager();
  DEBulletSimulation* withFigure = physics->CreateNewSimulation("Sim_1");
  DEBulletSimulation* without = physics->CreateNewSimulation("Sim_2");
  (new DEBulletParticipant(s.chest, withFigure))->SetType(2);
  (new DEBulletParticipant(ball, withFigure))->SetType(2);
  (new DEBulletParticipant(ball, without))->SetType(2);
  ASSERT_TRUE(s.figure->WriteCharacterSet(s.Path("hero.fg2").c_str(), nullptr, false, true, true, false));
  const std::string text = testsupport::ReadBytes(s.Path("hero.fg2"));
  const size_t block = text.find("\nphysics Sim_1\n");
  ASSERT_NE(block, std::string::npos);
  EXPECT_NE(text.find("\t\tactor   chest:1\n", block), std::string::npos) << text.substr(block);
  EXPECT_EQ(text.find("actor   ball"), std::string::npos) << "an actor outside the figure is left out";
  EXPECT_EQ(text.find("\nphysics Sim_2\n"), std::string::npos) << "a simulation without the figure";
  EXPECT_LT(block, text.find("\tsetGeomHandlerOffset"));
  DEScene::msCurrentScene = previous;
}

TEST(FigureSets, CompoundFigures) {
  SetScene s;
  EXPECT_FALSE(s.figure->IsCompoundFigure());
  EXPECT_EQ(s.scene.NewFigure(), 1);
  DEFigure* second = s.scene.CurrentFigure();
  ASSERT_NE(second, s.figure);
  GEOM* none = nullptr;
  DEActor3D* root = s.AddPart("hip", "Hip", none, nullptr, second);
  second->SetRootActor(root);
  root->SetParentByActor(s.universe);
  EXPECT_FALSE(second->IsCompoundFigure());
  // Conforming to the first figure joins them.
  second->SetFigureFlag(DEFigure::kConforming, true);
  second->SetConformingTarget(s.figure);
  EXPECT_TRUE(second->IsCompoundFigure());
  EXPECT_EQ(second->CompoundBaseFigure(), s.figure);
  second->SetFigureFlag(DEFigure::kConforming, false);
  second->SetConformingTarget(nullptr);
  // Parented under the first figure's head.
  root->SetParentByActor(s.head);
  EXPECT_TRUE(second->IsCompoundFigure());
  EXPECT_EQ(second->CompoundBaseFigure(), s.figure);
  // A figure that conforms to itself ends the walk.
  root->SetParentByActor(s.universe);
  second->SetFigureFlag(DEFigure::kConforming, true);
  second->SetConformingTarget(second);
  EXPECT_EQ(second->CompoundBaseFigure(), second);
}

TEST(MorphInjection, WritesChannelsFullBodyMorphsAndConformLines) {
  SetScene s;
  s.figure->SetFigureFlag(DEFigure::kConformMorphs, true);
  DEParm* hipX = s.hip->FindParmByCode(1);
  DEParm* chestX = s.chest->FindParmByCode(1);
  ASSERT_TRUE(hipX && chestX);
  BArray<DEParm*> list;
  list.Append(hipX);
  list.Append(chestX);
  list.Append(hipX);  // listed twice: one full-body morph line
  for (int quiet = 0; quiet < 2; ++quiet) {
    gIOFlags2 = quiet ? int64_t(kIO2MorphInjection) : 0;
    const std::string path = s.Path(quiet ? "quiet.dv2" : "inject.dv2");
    ASSERT_TRUE(s.figure->WriteMorphInjection(path.c_str(), list));
    gIOFlags2 = 0;
    const std::string text = testsupport::ReadBytes(path);
    // No morph target listed: no morph file and no line naming one.
    EXPECT_EQ(text.find("injectDMDFileMorphs"), std::string::npos);
    EXPECT_FALSE(testsupport::PathExists(s.Path(quiet ? "quiet.dmd" : "inject.dmd")));
    const std::string line = std::string("createFullBodyMorph ") + hipX->GetInternalName() + "\n";
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos);
    // Only channels of the root body part are full-body morphs.
    EXPECT_EQ(text.find("createFullBodyMorph", first + 1), std::string::npos);
    EXPECT_NE(text.find("\nactor hip:1\n\t{\n"), std::string::npos);
    EXPECT_NE(text.find("\nactor chest:1\n\t{\n"), std::string::npos);
    EXPECT_EQ(text.find("\nactor head:1\n"), std::string::npos);
    EXPECT_EQ(text.find("animatableOrigin 0") != std::string::npos, quiet == 0);
    EXPECT_NE(text.find("\nfigure\n\t{\n\tconformScale 0\n\tconformMorphs 1\n\tconformForceEndPoint 0\n"
                        "\tconformFollowOrigin 0\n\tconformTranslations 0\n\t}\n\n}\n"),
              std::string::npos);
  }
  // The marks stay for the caller.
  EXPECT_TRUE(hipX->InSelection());
  EXPECT_TRUE(s.chest->InSelection());
  EXPECT_FALSE(s.head->InSelection());
  // A file that cannot be made leaves false.
  EXPECT_FALSE(s.figure->WriteMorphInjection(s.Path("missing/x.dv2").c_str(), list));
}

namespace {

// A morph file of the fixture's parts (those listed), every vertex raised.
std::string MorphObj(std::initializer_list<const char*> parts) {
  std::string text = "v 0 0.1 0\nv 1 0.1 0\nv 1 1.1 0\nv 0 1.1 0\nv 0 2.1 0\nv 1 2.1 0\nv 0 3.1 0\nv 1 3.1 0\n";
  for (const char* p : parts) {
    const std::string name = p;
    text += "g " + name + "\n";
    text += name == "hip" ? "f 1 2 3 4\n" : name == "chest" ? "f 4 3 6 5\n" : "f 5 6 8 7\n";
  }
  return text;
}

long CountDeltaAdds(DEParm* parm) {
  long n = 0;
  for (long i = 0; i < parm->NumValueOperations(); ++i)
    n += parm->ValueOperations()->GetAt(static_cast<int>(i))->IsA(static_cast<DESceneObject::ID>(174));
  return n;
}

}  // namespace

TEST(MorphInjection, FullBodyMorphLineLinksTheParts) {
  SetScene s;
  for (DEActor3D* part : {s.chest, s.head}) {
    auto* t = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    t->ITargetParm("Lift", 1, 42, part, 0, nullptr);
    t->SetInternalName("Lift");
    part->AddParm(t, false);
  }
  const std::string path = s.Path("lift.dv2");
  ASSERT_TRUE(testsupport::WriteBytes(path, "{\nversion\n\t{\n\tnumber 4\n\t}\ncreateFullBodyMorph Lift\n}\n"));
  ASSERT_TRUE(s.figure->ReadPoseSet(path.c_str(), nullptr, false, true, 0, true, 1));
  DEParm* dial = s.hip->FindParmByInternalName("Lift");
  ASSERT_NE(dial, nullptr);
  for (DEActor3D* part : {s.chest, s.head}) {
    DEParm* t = part->FindParmByInternalName("Lift");
    ASSERT_EQ(CountDeltaAdds(t), 1);
    EXPECT_EQ(t->ValueOperations()->GetAt(0)->OtherParm(), dial);
  }
}

TEST(FullBodyMorphs, DialLinksEveryPartOnce) {
  SetScene s;
  const ContentRoot root(s.folder.Path());
  const std::string path = s.Path("raise.obj");
  ASSERT_TRUE(testsupport::WriteBytes(path, MorphObj({"chest", "head", "nobody"})));
  BArray<DEParm*> made = s.figure->LoadMorphTargetFile(BPath(path.c_str(), BPath::kPosixPath), "Raise", false);
  ASSERT_EQ(made.GetCount(), 3);
  DEParm* chestT = s.chest->FindParmByInternalName("Raise");
  DEParm* headT = s.head->FindParmByInternalName("Raise");
  DEParm* dial = s.hip->FindParmByInternalName("Raise");
  ASSERT_TRUE(chestT && headT && dial);
  EXPECT_EQ(made[2], dial);
  EXPECT_EQ(s.hip->Parms().GetAt(0), dial);  // the dial comes first on the root
  EXPECT_EQ(CountDeltaAdds(chestT), 1);
  EXPECT_EQ(CountDeltaAdds(headT), 1);
  // Again: nothing is linked twice.
  BArray<DEValueOpDeltaAdd*> created;
  EXPECT_EQ(s.figure->CreateFullBodyMorph("Raise", "Raise", &created), 0);
  EXPECT_EQ(created.GetCount(), 0);
  EXPECT_EQ(CountDeltaAdds(chestT), 1);
  // The dial drives the parts' targets.
  dial->SetValue(0.5f);
  s.scene.RecomputeSceneTransforms();
  float v = 0.0f;
  chestT->GetValue(&v);
  EXPECT_NEAR(v, 0.5f, 1e-5f);

  // A file that names the root too makes no dial: each target is its own.
  ASSERT_TRUE(testsupport::WriteBytes(path, MorphObj({"hip", "chest"})));
  made = s.figure->LoadMorphTargetFile(BPath(path.c_str(), BPath::kPosixPath), "Lift", false);
  EXPECT_EQ(made.GetCount(), 2);
  EXPECT_EQ(CountDeltaAdds(s.chest->FindParmByInternalName("Lift")), 0);
  // A name in use on the root is made unique for every target.
  ASSERT_TRUE(testsupport::WriteBytes(path, MorphObj({"head"})));
  made = s.figure->LoadMorphTargetFile(BPath(path.c_str(), BPath::kPosixPath), "Raise", false);
  ASSERT_EQ(made.GetCount(), 2);
  EXPECT_STRNE(made[0]->GetInternalName(), "Raise");
  EXPECT_STREQ(made[0]->GetInternalName(), made[1]->GetInternalName());
  // An unreadable file: one warning, nothing made.
  detest::RecordingAlert alerts;
  made = s.figure->LoadMorphTargetFile(BPath(s.Path("none.obj").c_str(), BPath::kPosixPath), "X", false);
  EXPECT_EQ(made.GetCount(), 0);
  EXPECT_EQ(alerts.warnings.size(), 1u);
  EXPECT_EQ(s.hip->FindParmByInternalName("X"), nullptr);
}

// A name a body part other than the root already uses for a morph of its
// own: the file's targets and the dial take a name of their own, so the new
// dial drives the new targets and leaves the old morph alone.
TEST(FullBodyMorphs, ANameUsedBelowTheRootIsMadeUniqueForTheWholeFigure) {
  SetScene s;
  const ContentRoot root(s.folder.Path());
  auto* old = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
  old->ITargetParm("Grin", 1, 42, s.chest, 0, nullptr);
  old->SetInternalName("Grin");
  s.chest->AddParm(old, false);
  const std::string path = s.Path("grin.obj");
  ASSERT_TRUE(testsupport::WriteBytes(path, MorphObj({"chest", "head"})));
  BArray<DEParm*> made = s.figure->LoadMorphTargetFile(BPath(path.c_str(), BPath::kPosixPath), "Grin", false);
  ASSERT_EQ(made.GetCount(), 3);
  const std::string name = made[2]->GetInternalName();
  EXPECT_NE(name, "Grin");
  EXPECT_EQ(made[2], s.hip->FindParmByInternalName(name.c_str()));
  for (long i = 0; i < 2; ++i) {
    EXPECT_EQ(made[i]->GetInternalName(), name);
    ASSERT_EQ(CountDeltaAdds(made[i]), 1) << i;
    EXPECT_EQ(made[i]->ValueOperations()->GetAt(0)->OtherParm(), made[2]) << i;
  }
  EXPECT_EQ(s.chest->FindParmByInternalName("Grin"), old);
  EXPECT_EQ(CountDeltaAdds(old), 0) << "the old morph keeps its own dial";
}

// A morph target file with a vertex whose position is no finite number,
// loaded onto the second of two figures whose parts share names: that
// vertex keeps no offset, the others rise with the dial, and the first
// figure is left alone.
TEST(FullBodyMorphs, AVertexOfTheFileThatIsNoFiniteNumberKeepsNoOffset) {
  for (const char* bad : {"nan", "inf", "-inf", "1e39"}) {
    SCOPED_TRACE(bad);
    SetScene s;
    const ContentRoot root(s.folder.Path());
    DEFigure* second = s.AddSecondFigure("Hip2");
    DEActor3D* chest2 = figtest::FigureScene::PartNamed(second, "Chest");
    ASSERT_NE(chest2, nullptr);
    std::string text = MorphObj({"chest"});
    const std::string sixth = "v 1 2.1 0\n";
    ASSERT_NE(text.find(sixth), std::string::npos);
    text.replace(text.find(sixth), sixth.size(), std::string("v ") + bad + " 2.1 0\n");
    const std::string path = s.Path("raise.obj");
    ASSERT_TRUE(testsupport::WriteBytes(path, text));
    BArray<DEParm*> made = second->LoadMorphTargetFile(BPath(path.c_str(), BPath::kPosixPath), "Raise", false);
    ASSERT_EQ(made.GetCount(), 2);
    auto* target = dynamic_cast<DETargetParm*>(chest2->FindParmByInternalName("Raise"));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Level(0)->numDeltas, 3);
    for (long k = 0; k < target->Level(0)->numDeltas; ++k) {
      const VERTEX* d = target->Level(0)->Delta(k);
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(std::isfinite(d->x) && std::isfinite(d->y) && std::isfinite(d->z)) << k;
      EXPECT_NEAR(d->y, 0.1f, 1e-5f) << k;
    }
    EXPECT_EQ(s.chest->FindParmByInternalName("Raise"), nullptr) << "the first figure takes nothing";
    EXPECT_EQ(s.hip->FindParmByInternalName("Raise"), nullptr);

    // Driven, the posed part stays finite: three corners rise, the fourth
    // stays where it was.
    GEOM* mesh = chest2->Geom();
    ASSERT_EQ(mesh->numbVerts, 4);
    second->RootActor()->FindParmByInternalName("Raise")->SetValue(1.0f);
    s.scene.RecomputeSceneTransforms();
    second->RootActor()->ApplyParms();
    chest2->ComputeWorldSpaceVerts(false);
    long risen = 0;
    for (long i = 0; i < mesh->numbVerts; ++i) {
      const VERTEX& w = chest2->WorldSpaceVerts()[i];
      ASSERT_TRUE(std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.z)) << i;
      const bool rose = std::fabs(w.y - mesh->verts[i].y - 0.1f) < 1e-4f;
      risen += rose;
      if (!rose) {
        EXPECT_NEAR(w.y, mesh->verts[i].y, 1e-5f) << i;
      }
    }
    EXPECT_EQ(risen, 3);
  }
}

using EventLog = detest::SceneEventLog;

// Reading a morph target file marks the scene busy for the read and then
// not busy again, whether the file reads or not.
TEST(FullBodyMorphs, MorphFileReadsCloseTheBusyMark) {
  SetScene s;
  const ContentRoot root(s.folder.Path());
  struct Restore {
    DEScene& scene;
    ~Restore() { scene.SetHandler(nullptr); }
  } restore{s.scene};
  EventLog log;
  s.scene.SetHandler(&log);
  detest::RecordingAlert alerts;
  const std::string path = s.Path("raise.obj");
  ASSERT_TRUE(testsupport::WriteBytes(path, MorphObj({"chest", "head"})));
  const struct {
    std::string path;
    long made;
  } cases[] = {{path, 3}, {s.Path("none.obj"), 0}};
  for (const auto& c : cases) {
    log.events.clear();
    BArray<DEParm*> made = s.figure->LoadMorphTargetFile(BPath(c.path.c_str(), BPath::kPosixPath), "Raise", false);
    EXPECT_EQ(made.GetCount(), c.made) << c.path;
    const long opened = std::count(log.events.begin(), log.events.end(), 1117L);
    const long closed = std::count(log.events.begin(), log.events.end(), 1119L);
    EXPECT_EQ(opened, 1) << c.path;
    EXPECT_EQ(closed, 1) << c.path;
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back(), 1119L) << c.path;
  }
}

// A part's morph already driven by another dial still gets the link to the
// full-body dial of its name, once.
TEST(FullBodyMorphs, TargetsDrivenElsewhereAreLinkedToo) {
  SetScene s;
  auto* t = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
  t->ITargetParm("Raise", 1, 42, s.chest, 0, nullptr);
  t->SetInternalName("Raise");
  s.chest->AddParm(t, false);
  DEValueOperation* other = DENewValueOperation(174, nullptr, nullptr);
  other->SetOtherParmByName(s.figure->GetInternalName(), s.hip->GetInternalName(), "Elsewhere");
  ASSERT_TRUE(t->AddValueOperation(other, false));
  ASSERT_EQ(CountDeltaAdds(t), 1);
  BArray<DEValueOpDeltaAdd*> created;
  ASSERT_EQ(s.figure->CreateFullBodyMorph("Raise", "Raise", &created), 0);
  EXPECT_EQ(created.GetCount(), 1);
  EXPECT_EQ(CountDeltaAdds(t), 2);
  EXPECT_EQ(s.figure->CreateFullBodyMorph("Raise", "Raise", &created), 0);
  EXPECT_EQ(CountDeltaAdds(t), 2) << "not twice";
}

// A part's morph that already reads the full-body dial of its name through
// an operation of another kind (a key curve, a product) keeps that one
// operation: the delta-add it refuses is not handed back as made.
TEST(FullBodyMorphs, TargetsReadingTheDialOtherwiseKeepTheirOneOperation) {
  for (int kind : {175, 171}) {
    SetScene s;
    auto* t = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    t->ITargetParm("Raise", 1, 42, s.chest, 0, nullptr);
    t->SetInternalName("Raise");
    s.chest->AddParm(t, false);
    // The dial first, alone; then the part's morph reads it.
    ASSERT_EQ(s.figure->CreateFullBodyMorph("Raise", "Raise", nullptr), 0);
    DEParm* dial = s.hip->FindParmByInternalName("Raise");
    ASSERT_NE(dial, nullptr);
    ASSERT_EQ(t->NumValueOperations(), 1) << kind;
    DEValueOperation* link = t->ValueOperations()->GetAt(0);
    t->ValueOperations()->DeleteItem(1);
    link->RemoveDependent(t);
    delete link;
    DEValueOperation* reads = DENewValueOperation(kind, nullptr, nullptr);
    ASSERT_NE(reads, nullptr);
    reads->SetOtherParmByName(s.figure->GetInternalName(), s.hip->GetInternalName(), "Raise");
    reads->SetOtherParm(dial);
    ASSERT_TRUE(t->AddValueOperation(reads, false));

    BArray<DEValueOpDeltaAdd*> created;
    ASSERT_EQ(s.figure->CreateFullBodyMorph("Raise", "Raise", &created), 0);
    ASSERT_EQ(t->NumValueOperations(), 1) << kind;
    EXPECT_EQ(t->ValueOperations()->GetAt(0), reads) << kind;
    EXPECT_EQ(created.GetCount(), 0) << kind;
    for (long i = 0; i < created.GetCount(); ++i) EXPECT_NE(created[i]->Parm(), nullptr) << "handed back, on no channel";
  }
}

TEST(FullBodyMorphs, NoRootAndOtherOperations) {
  SetScene s;
  s.figure->SetRootActor(nullptr);
  EXPECT_EQ(s.figure->CreateFullBodyMorph("A", "A", nullptr), -1);
}

// A morph injection written from one figure and read onto a second figure
// whose parts bear the same names: the second figure's chest takes the
// morph with its offsets exactly and a dial of its own drives it; the first
// figure's morph, dial and link stay as they were.
TEST(MorphInjection, ReadOntoAnotherFigureLeavesTheWriterAlone) {
  SetScene s;
  DEFigure* second = s.AddSecondFigure("Hip2");
  DEActor3D* chest2 = figtest::FigureScene::PartNamed(second, "Chest");
  ASSERT_NE(chest2, nullptr);
  GEOM* moved = GEOM_Clone(s.chest->Geom());
  moved->verts[0].y += 0.25f;
  moved->verts[2].x -= 0.125f;
  DEParm* lift = s.chest->AddMorphTargetGeom(moved, "Lift", false, false, 0, false);
  GEOM_Free(moved);
  ASSERT_NE(lift, nullptr);
  ASSERT_EQ(s.figure->CreateFullBodyMorph("Lift", "Lift", nullptr), 0);
  DEParm* dial = s.hip->FindParmByInternalName("Lift");
  ASSERT_NE(dial, nullptr);
  const long firstChestParms = s.chest->NumParms();
  BArray<DEParm*> list;
  list.Append(dial);
  list.Append(lift);
  const std::string path = s.Path("lift.dv2");
  ASSERT_TRUE(s.figure->WriteMorphInjection(path.c_str(), list));
  s.scene.fCurrentFigure = second;
  ASSERT_TRUE(second->ReadPoseSet(path.c_str(), nullptr, false, true, 0, true, 1));

  auto* lift2 = dynamic_cast<DETargetParm*>(chest2->FindParmByInternalName("Lift"));
  ASSERT_NE(lift2, nullptr) << testsupport::ReadBytes(path);
  const VERTEX* d0 = lift2->GetDelta(0, 0, false);
  const VERTEX* d2 = lift2->GetDelta(2, 0, false);
  ASSERT_TRUE(d0 && d2);
  EXPECT_EQ(d0->y, 0.25f);
  EXPECT_EQ(d2->x, -0.125f);
  EXPECT_EQ(lift2->Level(0)->numDeltas, 2);
  DEParm* dial2 = second->RootActor()->FindParmByInternalName("Lift");
  ASSERT_NE(dial2, nullptr);
  EXPECT_NE(dial2, dial);
  ASSERT_EQ(CountDeltaAdds(lift2), 1);
  EXPECT_EQ(lift2->ValueOperations()->GetAt(0)->OtherParm(), dial2);
  // The writer's figure is as it was.
  EXPECT_EQ(s.chest->NumParms(), firstChestParms);
  EXPECT_EQ(s.hip->FindParmByInternalName("Lift"), dial);
  ASSERT_EQ(CountDeltaAdds(lift), 1);
  EXPECT_EQ(lift->ValueOperations()->GetAt(0)->OtherParm(), dial);
  EXPECT_EQ(static_cast<DETargetParm*>(lift)->Level(0)->numDeltas, 2);
}

namespace {

// How many channels of the actor bear that internal name.
long ChannelsNamed(DEActor3D* actor, const char* name) {
  long n = 0;
  for (long i = 0; i < actor->NumParms(); ++i) n += std::string(actor->Parms().GetAt(static_cast<int>(i))->GetInternalName()) == name;
  return n;
}

// A morph of the part, its first vertex raised by dy.
DEParm* RaisedMorph(DEActor3D* part, const char* name, float dy) {
  GEOM* moved = GEOM_Clone(part->Geom());
  moved->verts[0].y += dy;
  DEParm* morph = part->AddMorphTargetGeom(moved, name, false, false, 0, false);
  GEOM_Free(moved);
  return morph;
}

}  // namespace

// Two injection files of morphs under names of their own, read onto the
// second of two figures whose parts share names, the first of them twice:
// every morph and dial lands once on the second figure, linked to that
// figure's dial, and driving it moves that figure's morph alone.
TEST(MorphInjection, TwoFilesReadTwiceOntoTheSecondFigureMakeEachMorphOnce) {
  SetScene s;
  DEFigure* second = s.AddSecondFigure("Hip2");
  DEActor3D* chest2 = figtest::FigureScene::PartNamed(second, "Chest");
  DEActor3D* head2 = figtest::FigureScene::PartNamed(second, "Head");
  ASSERT_TRUE(chest2 && head2);
  DEParm* lift = RaisedMorph(s.chest, "Lift", 0.25f);
  DEParm* grow = RaisedMorph(s.head, "Grow", 0.5f);
  ASSERT_TRUE(lift && grow);
  ASSERT_EQ(s.figure->CreateFullBodyMorph("Lift", "Lift", nullptr), 0);
  ASSERT_EQ(s.figure->CreateFullBodyMorph("Grow", "Grow", nullptr), 0);
  DEParm* liftDial = s.hip->FindParmByInternalName("Lift");
  DEParm* growDial = s.hip->FindParmByInternalName("Grow");
  ASSERT_TRUE(liftDial && growDial);
  BArray<DEParm*> lifts, grows;
  lifts.Append(liftDial);
  lifts.Append(lift);
  grows.Append(growDial);
  grows.Append(grow);
  ASSERT_TRUE(s.figure->WriteMorphInjection(s.Path("lift.dv2").c_str(), lifts));
  ASSERT_TRUE(s.figure->WriteMorphInjection(s.Path("grow.dv2").c_str(), grows));
  const long firstParms[3] = {s.hip->NumParms(), s.chest->NumParms(), s.head->NumParms()};
  for (const char* file : {"lift.dv2", "lift.dv2", "grow.dv2"})
    ASSERT_TRUE(second->ReadPoseSet(s.Path(file).c_str(), nullptr, false, true, 0, true, 1)) << file;

  DEActor3D* hip2 = second->RootActor();
  const struct {
    DEActor3D* part;
    const char* name;
  } morphs[] = {{chest2, "Lift"}, {head2, "Grow"}};
  for (const auto& m : morphs) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(ChannelsNamed(hip2, m.name), 1);
    EXPECT_EQ(ChannelsNamed(m.part, m.name), 1);
    DEParm* dial = hip2->FindParmByInternalName(m.name);
    DEParm* morph = m.part->FindParmByInternalName(m.name);
    ASSERT_TRUE(dial && morph);
    ASSERT_EQ(CountDeltaAdds(morph), 1);
    EXPECT_EQ(morph->ValueOperations()->GetAt(0)->OtherParm(), dial);
  }
  EXPECT_EQ(chest2->FindParmByInternalName("Grow"), nullptr);
  EXPECT_EQ(head2->FindParmByInternalName("Lift"), nullptr);
  // The first figure is as it was.
  EXPECT_EQ(s.hip->NumParms(), firstParms[0]);
  EXPECT_EQ(s.chest->NumParms(), firstParms[1]);
  EXPECT_EQ(s.head->NumParms(), firstParms[2]);
  EXPECT_EQ(lift->ValueOperations()->GetAt(0)->OtherParm(), liftDial);
  EXPECT_EQ(grow->ValueOperations()->GetAt(0)->OtherParm(), growDial);

  hip2->FindParmByInternalName("Grow")->SetValue(0.7f);
  s.scene.RecomputeSceneTransforms();
  const struct {
    DEParm* morph;
    float value;
  } driven[] = {{head2->FindParmByInternalName("Grow"), 0.7f},
                {chest2->FindParmByInternalName("Lift"), 0.0f},
                {grow, 0.0f},
                {lift, 0.0f}};
  for (const auto& d : driven) {
    float v = -1.0f;
    d.morph->GetValue(&v);
    EXPECT_NEAR(v, d.value, 1e-5f) << d.morph->Actor()->GetInternalName() << " " << d.morph->GetInternalName();
  }
}

// Full-body morphs of the same name on two figures whose parts share names,
// and one the second figure alone has, each dial set apart: a saved scene
// reads back with every dial's value, every part's offsets and every link to
// its own figure's dial.
TEST(FullBodyMorphs, BothFiguresKeepTheirDialsAndLinksThroughSaveAndRead) {
  struct Morph {
    int figure;
    const char* part;
    const char* name;
    float dy, dial;
  };
  const Morph morphs[] = {{1, "chest:1", "Swell", 0.125f, 0.3f},
                          {2, "chest:2", "Swell", 0.375f, 0.8f},
                          {2, "chest:2", "Shrink", -0.25f, 0.45f}};
  std::string saved, folder;
  {
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("two_figures_dials.dv3")), 0);
    ASSERT_EQ(s.scene.NumFigures(), 2);
    for (const Morph& m : morphs) {
      DEActor3D* part = s.scene.GetActorByExtactInternalName(m.part);
      ASSERT_NE(part, nullptr) << m.part;
      ASSERT_NE(RaisedMorph(part, m.name, m.dy), nullptr);
      DEFigure* figure = part->Figure();
      ASSERT_EQ(figure->CreateFullBodyMorph(m.name, m.name, nullptr), 0);
      figure->RootActor()->FindParmByInternalName(m.name)->SetValue(m.dial);
    }
    saved = s.Save("saved.dv3");
    folder = s.folder.Path();
  }
  FileScene back;
  back.Fixture("two_figures_dials.dv3");
  for (size_t at; (at = saved.find(folder)) != std::string::npos;) saved.replace(at, folder.size(), back.folder.Path());
  ASSERT_EQ(back.Read(saved, "saved.dv3"), 0);
  ASSERT_EQ(back.scene.NumFigures(), 2);
  for (const Morph& m : morphs) {
    SCOPED_TRACE(std::string(m.part) + " " + m.name);
    DEActor3D* part = back.scene.GetActorByExtactInternalName(m.part);
    ASSERT_NE(part, nullptr);
    DEActor3D* root = part->Figure()->RootActor();
    EXPECT_EQ(ChannelsNamed(root, m.name), 1);
    EXPECT_EQ(ChannelsNamed(part, m.name), 1);
    DEParm* dial = root->FindParmByInternalName(m.name);
    auto* morph = dynamic_cast<DETargetParm*>(part->FindParmByInternalName(m.name));
    ASSERT_TRUE(dial && morph);
    EXPECT_EQ(std::string(root->GetInternalName()), "hip:" + std::to_string(m.figure));
    float v = -1.0f;
    dial->GetValue(&v);
    EXPECT_NEAR(v, m.dial, 1e-5f);
    morph->GetValue(&v);
    EXPECT_NEAR(v, m.dial, 1e-5f) << "driven by its own figure's dial";
    ASSERT_EQ(CountDeltaAdds(morph), 1);
    EXPECT_EQ(morph->ValueOperations()->GetAt(0)->OtherParm(), dial);
    ASSERT_EQ(morph->Level(0)->numDeltas, 1);
    EXPECT_EQ(morph->Level(0)->Delta(0)->y, m.dy);
  }
}

// A pose file holds its frames from 0 and is applied at the current frame:
// its keys land there and on the frames after, and the keys before stay.
// Before, a pose read at frame 10 keyed frame 0 instead, and the frame-10
// key the pose should have set was cleared.
TEST(FigureSets, APoseIsKeyedAtTheCurrentFrame) {
  SetScene s;
  DEActor3D* jaw = s.AddJaw();
  DEParm* headX = s.HeadX();
  DEParm* jawX = jaw->FindParmByCode(1);
  ASSERT_TRUE(headX && jawX);
  KeyHeadAndJaw(s, headX, jawX);
  const auto channel = [](const char* actor, const char* keys) { return XRotKeys(actor, std::string("static 0\n") + keys); };
  // One frame, and a range of two frames.
  ASSERT_TRUE(testsupport::WriteBytes(
      s.Path("nod.dv2"), "{\nversion\n{\nnumber 4.0\n}\nclearFigureKeys 1\n" + channel("head:1", "k 0 25\nsl 1\nspl\nsm\n") +
                             channel("jaw:1", "k 0 -15\nsl 1\nlin\nsm\n") + "}\n"));
  ASSERT_TRUE(testsupport::WriteBytes(
      s.Path("shake.dv2"), "{\nversion\n{\nnumber 4.0\n}\nclearFigureKeys 2\n" +
                               channel("head:1", "k 0 40\nsl 1\nspl\nsm\nk 1 45\nsl 1\nspl\nsm\n") + "}\n"));
  s.scene.fMovie->SetCurrentFrame(10, false, false, false);
  ASSERT_TRUE(s.figure->ReadPoseSet(s.Path("nod").c_str(), nullptr, false, false, 0, true, 1));
  EXPECT_EQ(s.scene.fMovie->GetCurrentFrame(), 10.0f);
  EXPECT_NEAR(headX->GetValueFrame(10), 25.0f, 1e-4f);
  EXPECT_NEAR(jawX->GetValueFrame(10), -15.0f, 1e-4f);
  EXPECT_TRUE(jawX->Interp()->IsLinearFrame(10));
  for (const auto& [frame, h, j] : {std::tuple{0, 7.0f, -2.0f}, std::tuple{20, 9.0f, 6.0f}}) {
    EXPECT_NEAR(headX->GetValueFrame(static_cast<float>(frame)), h, 1e-4f) << frame;
    EXPECT_NEAR(jawX->GetValueFrame(static_cast<float>(frame)), j, 1e-4f) << frame;
  }
  s.scene.fMovie->SetCurrentFrame(19, false, false, false);
  ASSERT_TRUE(s.figure->ReadPoseSet(s.Path("shake").c_str(), nullptr, false, false, 0, true, 1));
  EXPECT_NEAR(headX->GetValueFrame(19), 40.0f, 1e-4f);
  EXPECT_NEAR(headX->GetValueFrame(20), 45.0f, 1e-4f);
  EXPECT_NEAR(headX->GetValueFrame(10), 25.0f, 1e-4f);
  EXPECT_NEAR(headX->GetValueFrame(0), 7.0f, 1e-4f);
  EXPECT_NEAR(jawX->GetValueFrame(20), 6.0f, 1e-4f);
  // With a layer current, the key goes to the layer's curve at the current
  // frame counted from the layer's start.
  DEKeyFrameLayer* layer = s.scene.AnimationLayerManager()->CreateNewLayer();
  ASSERT_NE(layer, nullptr);
  layer->SetStartFrame(5);
  layer->SetLength(20);
  ASSERT_TRUE(s.scene.AnimationLayerManager()->SetCurrentLayer(layer));
  s.scene.fMovie->SetCurrentFrame(12, false, false, false);
  ASSERT_TRUE(s.figure->ReadPoseSet(s.Path("nod").c_str(), nullptr, false, false, 0, true, 1));
  DELayerInterp* curve = layer->FindInterp(jawX);
  ASSERT_NE(curve, nullptr);
  const int key = curve->FindKeyIndex(7);
  ASSERT_GE(key, 0);
  EXPECT_FLOAT_EQ(curve->GetKey(key).value, -15.0f);
  // The layer's own first key keeps what it had.
  const int first = curve->FindKeyIndex(0);
  if (first >= 0) {
    EXPECT_NE(curve->GetKey(first).value, -15.0f);
  }
  s.scene.AnimationLayerManager()->SetCurrentLayer(nullptr);
}

// With a layer current whose keys do not count from its start, a pose
// applied at the current frame keys the channel there, in that layer, and
// the read range takes in the frames the pose landed on. Before, the layer
// got no key at the current frame and the read range stayed at frame 0.
TEST(FigureSets, APoseInALayerOfAbsoluteFramesKeysTheCurrentFrame) {
  SetScene s;
  DEActor3D* jaw = s.AddJaw();
  DEParm* headX = s.HeadX();
  DEParm* jawX = jaw->FindParmByCode(1);
  ASSERT_TRUE(headX && jawX);
  const auto channel = [](const char* actor, const char* keys) { return XRotKeys(actor, std::string("static 0\n") + keys); };
  ASSERT_TRUE(testsupport::WriteBytes(
      s.Path("shake.dv2"), "{\nversion\n{\nnumber 4.0\n}\n" + channel("head:1", "k 0 40\nsl 1\nspl\nsm\nk 1 45\n") +
                               channel("jaw:1", "k 0 -15\nsl 1\nlin\nsm\n") + "}\n"));
  DEAnimationLayerManager* layers = s.scene.AnimationLayerManager();
  layers->SetLayerRelativePoseKeys(false);
  DEKeyFrameLayer* layer = layers->CreateNewLayer();
  ASSERT_NE(layer, nullptr);
  layer->SetStartFrame(3);
  layer->SetLength(20);
  ASSERT_TRUE(layers->SetCurrentLayer(layer));
  s.scene.fMovie->SetCurrentFrame(5, false, false, false);
  // Read as a pose is, without the keys the pose tool adds first.
  gIOFlags = 0x425;
  s.scene.ReadScript(s.Path("shake.dv2").c_str(), 1, nullptr, 1, 0, 1);
  gIOFlags = 33;
  EXPECT_EQ(gReadFrameMax, 6);
  for (const auto& [parm, frames] : {std::pair{headX, std::vector<int>{5, 6}}, std::pair{jawX, std::vector<int>{5}}}) {
    DELayerInterp* curve = layer->FindInterp(parm);
    ASSERT_NE(curve, nullptr) << parm->GetInternalName();
    for (int at : frames) EXPECT_GE(curve->FindKeyIndex(at - 3), 0) << parm->GetInternalName() << " " << at;
  }
  layers->SetCurrentLayer(nullptr);
  layers->SetLayerRelativePoseKeys(true);
}

// A read that sets every key of a channel to the value read does so on a
// static channel too, and with a layer current it is still the channel's own
// keys that take the value. Before, a static channel kept its keys and a
// current layer got a key of its own instead.
TEST(FigureSets, AReadToAllKeysSetsEveryKeyOfTheChannel) {
  SetScene s;
  DEActor3D* jaw = s.AddJaw();
  DEParm* headX = s.HeadX();
  DEParm* jawX = jaw->FindParmByCode(1);
  ASSERT_TRUE(headX && jawX);
  KeyHeadAndJaw(s, headX, jawX);
  const auto channel = [](const char* actor, const char* keys) { return XRotKeys(actor, keys); };
  ASSERT_TRUE(testsupport::WriteBytes(s.Path("hold.dv2"), "{\nversion\n{\nnumber 4.0\n}\n" +
                                                             channel("head:1", "k 0 12\n") +
                                                             channel("jaw:1", "k 0 -8\n") + "}\n"));
  // A static channel, no layer current.
  headX->Interp()->SetStatic(1);
  s.scene.fMovie->SetCurrentFrame(10, false, false, false);
  ASSERT_TRUE(s.figure->ReadPoseSet(s.Path("hold").c_str(), nullptr, false, false, 0x40, true, 1));
  EXPECT_TRUE(headX->Interp()->GetStaticStatus());
  // A layer current: the jaw's own keys take the value, its layer curve
  // none.
  DEAnimationLayerManager* layers = s.scene.AnimationLayerManager();
  DEKeyFrameLayer* layer = layers->CreateNewLayer();
  ASSERT_NE(layer, nullptr);
  layer->SetStartFrame(0);
  layer->SetLength(30);
  ASSERT_TRUE(layers->SetCurrentLayer(layer));
  ASSERT_TRUE(testsupport::WriteBytes(s.Path("hold.dv2"), "{\nversion\n{\nnumber 4.0\n}\n" +
                                                             channel("jaw:1", "k 0 -5\n") + "}\n"));
  ASSERT_TRUE(s.figure->ReadPoseSet(s.Path("hold").c_str(), nullptr, false, false, 0x40, true, 1));
  layers->SetCurrentLayer(nullptr);
  for (const auto& [parm, v] : {std::pair{headX, 12.0f}, std::pair{jawX, -5.0f}}) {
    DEInterp* own = parm->Interp();
    ASSERT_EQ(own->GetNumbKeys(), 3) << parm->GetInternalName();
    for (int i = 0; i < own->GetNumbKeys(); ++i)
      EXPECT_FLOAT_EQ(own->GetKey(i).value, v) << parm->GetInternalName() << " key " << own->GetKey(i).frame;
  }
  if (DELayerInterp* curve = layer->FindInterp(jawX)) {
    for (int i = 0; i < curve->GetNumbKeys(); ++i)
      EXPECT_NE(curve->GetKey(i).value, -5.0f) << "layer key " << curve->GetKey(i).frame;
  }
}

// A character file that keeps the current frame's pose holds, for the base
// curve and for a layer's curve, one key at 0 with the value at the current
// frame; a layer that does not reach that frame writes no key. Before, every
// key of both curves was written, and a library read took the last one.
TEST(FigureSets, ACharacterFileOfTheCurrentPoseHoldsOneKeyPerCurve) {
  SetScene s;
  s.scene.fMovie->SetNumbFrames(30);
  DEParm* headX = s.HeadX();
  ASSERT_NE(headX, nullptr);
  headX->Interp()->SetKeyFrame(0, 7.0f, nullptr);
  headX->Interp()->SetKeyFrame(20, 9.0f, nullptr);
  headX->Interp()->MarkSplinesDirty();
  DEAnimationLayerManager* layers = s.scene.AnimationLayerManager();
  DEKeyFrameLayer* layer = layers->CreateNewLayer();
  ASSERT_NE(layer, nullptr);
  layer->SetStartFrame(5);
  layer->SetLength(10);
  ASSERT_TRUE(layers->SetCurrentLayer(layer));
  DELayerInterp* inLayer = LayerFindOrCreateInterp(&s.scene, headX);
  ASSERT_NE(inLayer, nullptr);
  inLayer->SetKeyFrame(0, 1.0f, nullptr);
  inLayer->SetKeyFrame(8, 3.0f, nullptr);
  inLayer->MarkSplinesDirty();
  layers->SetCurrentLayer(nullptr);
  const struct {
    int frame;
    bool layerKey;
  } cases[] = {{9, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(c.frame), false, false, false);
    ASSERT_TRUE(s.figure->WriteCharacterSet(s.Path("pose.fg2").c_str(), nullptr, false, true, true, true));
    const std::string text = testsupport::ReadBytes(s.Path("pose.fg2"));
    const size_t at = text.find("rotateX xrot", text.rfind("actor head:1"));
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find("\t\t\t\t}\n", text.find("keys", at));
    const std::string keys = text.substr(at, end - at);
    char base[64], layered[64];
    snprintf(base, sizeof base, "\t\t\t\tk  0  %g\n", static_cast<double>(headX->Interp()->FrameValue(c.frame)));
    snprintf(layered, sizeof layered, "\t\t\t\tk  0  %g\n", static_cast<double>(inLayer->FrameValue(c.frame - 5)));
    const size_t layerLine = keys.find("\t\t\t\tlayer  kfrm  ");
    ASSERT_NE(layerLine, std::string::npos) << keys;
    EXPECT_EQ(keys.find(base), keys.find("\t\t\t\tk  ")) << keys;
    EXPECT_LT(keys.find(base), layerLine) << keys;
    size_t lines = 0;
    for (size_t k = keys.find("\t\t\t\tk  "); k != std::string::npos; k = keys.find("\t\t\t\tk  ", k + 1)) ++lines;
    EXPECT_EQ(lines, c.layerKey ? 2u : 1u) << keys;
    if (c.layerKey) {
      EXPECT_EQ(keys.find(layered, layerLine), keys.find("\t\t\t\tk  ", layerLine)) << keys;
      EXPECT_NE(keys.find("\t\t\t\tkfd ", layerLine), std::string::npos) << keys;
    }
  }
}

namespace {

// Two figures of names of their own, Ada (current) and Bram, each with a
// jaw under its head and a left hand under its chest, every part keyed at
// frames 0 and 12 with values of its own, on a timeline of 30 frames at
// frame 6.
struct TwoFigureSetScene : SetScene {
  TwoFigureSetScene() {
    figures[0] = figure;
    figures[1] = AddSecondFigure();
    figures[0]->SetName("Ada", false);
    figures[1]->SetName("Bram", false);
    for (int f = 0; f < 2; ++f) {
      DEActor3D* chest = figtest::FigureScene::PartNamed(figures[f], "Chest");
      DEActor3D* headPart = figtest::FigureScene::PartNamed(figures[f], "Head");
      AddPart("jaw", "Jaw", nullptr, headPart, figures[f]);
      AddPart("lHand", "Left Hand", nullptr, chest, figures[f]);
    }
    scene.fMovie->SetNumbFrames(30);
    for (int frame : {0, 12}) {
      scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
      for (int f = 0; f < 2; ++f)
        for (long i = 0; i < figures[f]->NumActors(); ++i)
          for (long code = 1; code <= 3; ++code)
            if (DEParm* p = figures[f]->ActorAt(i)->FindParmByCode(code))
              p->SetValue(static_cast<float>(3 * f + i + code) + 0.25f * static_cast<float>(frame));
    }
    scene.fMovie->SetCurrentFrame(6, false, false, false);
    DEScene::SetCurrentFigure(figures[0]);
  }
  // Every channel of the figure: its key frames and its values over the
  // timeline.
  std::vector<std::string> State(int f) {
    std::vector<std::string> state;
    for (long i = 0; i < figures[f]->NumActors(); ++i) {
      DEActor3D* part = figures[f]->ActorAt(i);
      for (long k = 0; k < part->NumParms(); ++k) {
        DEParm* p = part->Parms().GetAt(static_cast<int>(k));
        std::string line = std::string(part->GetInternalName()) + " " + p->InternalName().c_str() + " keys";
        for (int key = 0; p->Interp() && key < p->Interp()->GetNumbKeys(); ++key)
          line += " " + std::to_string(p->Interp()->GetKey(key).frame);
        line += " values";
        for (int frame = 0; frame < 30; ++frame) line += " " + std::to_string(p->GetValueFrame(static_cast<float>(frame)));
        state.push_back(line);
      }
    }
    return state;
  }
  DEFigure* figures[2];
};

// The first channel line of b that a does not hold as it is; empty when
// they are the same.
std::string FirstChange(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) return i < b.size() ? b[i] : "(a channel fewer)";
  return "";
}

// The pose of Bram's parts: three rotations keyed over four frames, with
// values none of the figures has.
std::string BramPoseText() {
  std::string text = "{\nversion\n{\nnumber 4.0\n}\nclearFigureKeys 4\n";
  const char* parts[] = {"hip:2", "chest:2", "head:2", "jaw:2", "lHand:2"};
  const char* channels[] = {"rotateX xRotate", "rotateY yRotate", "rotateZ zRotate"};
  for (int p = 0; p < 5; ++p) {
    text += std::string("actor ") + parts[p] + "\n{\nchannels\n{\n";
    for (int c = 0; c < 3; ++c) {
      text += std::string(channels[c]) + "\n{\nkeys\n{\nstatic 0\n";
      for (int frame = 0; frame < 4; ++frame)
        text += "k " + std::to_string(frame) + " " + std::to_string(40 + 7 * p + 3 * c + frame) + "\nsl 1\nspl\nsm\n";
      text += "}\n}\n";
    }
    text += "}\n}\n";
  }
  return text + "}\n";
}

std::string Compressed(const std::string& path, const std::string& text) {
  std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, true));
  EXPECT_TRUE(out && out->IsOpen() && out->printf("%s", text.c_str()) && out->Close());
  return testsupport::ReadBytes(path);
}

}  // namespace

// A figure set file (pose, face, hand, scale) that is compressed and cut
// short or damaged, or plain and cut short, is a failed read told by the
// file's name, and both figures keep their poses and keys: the parts read
// before the damage are undone, and so are the keys the reader made before
// the read. Before, the read answered success with the part before the cut
// applied (and the keys after it missing), and nothing was told.
TEST(FigureSets, ASetFileCutShortOrDamagedFailsAndLeavesBothFigures) {
  struct Kind {
    const char* what;
    const char* extension;
    // The set's text, as made from Bram's parts.
    std::function<std::string(TwoFigureSetScene&)> text;
    // Reads the set at the path into Bram; whether the read answered success.
    std::function<bool(TwoFigureSetScene&, const std::string&)> read;
  };
  const auto bendBram = [](TwoFigureSetScene& s, float by) {
    for (long i = 0; i < s.figures[1]->NumActors(); ++i)
      for (long code = 1; code <= 3; ++code)
        if (DEParm* p = s.figures[1]->ActorAt(i)->FindParmByCode(code)) p->SetValue(p->GetValueFrame(6) + by);
    if (DEParm* scale = figtest::FigureScene::PartNamed(s.figures[1], "Chest")->FindParmByInternalName("scale"))
      scale->SetValue(scale->GetValueFrame(6) + by / 100.0f);
  };
  // Writes a set of Bram bent away from his pose, then bends him back.
  const auto written = [&](auto write) {
    return [&, write](TwoFigureSetScene& s) {
      bendBram(s, 30.0f);
      const std::string path = s.Path("written");
      EXPECT_TRUE(write(s, path));
      bendBram(s, -30.0f);
      return testsupport::ReadBytes(path);
    };
  };
  const Kind kinds[] = {
      {"pose file", ".dv2", [](TwoFigureSetScene&) { return BramPoseText(); },
       [](TwoFigureSetScene& s, const std::string& path) {
         return s.figures[1]->ReadPoseSet(path.c_str(), nullptr, false, true, 0, true, 1);
       }},
      {"pose file", ".d2v", [](TwoFigureSetScene&) { return BramPoseText(); },
       [](TwoFigureSetScene& s, const std::string& path) {
         DEScene::SetCurrentFigure(s.figures[1]);
         const int read = s.scene.ReadPoseLibraryFile(path.c_str());
         DEScene::SetCurrentFigure(s.figures[0]);
         return read == 0;
       }},
      {"face set", ".fa2", written([](TwoFigureSetScene& s, const std::string& path) {
         return s.figures[1]->WriteFaceSet(path.c_str(), nullptr,
                                           figtest::FigureScene::PartNamed(s.figures[1], "Head"), 0, true, true) &&
                0 == rename((path + ".fa2").c_str(), path.c_str());
       }),
       [](TwoFigureSetScene& s, const std::string& path) { return s.figures[1]->ReadFaceSet(path.c_str(), nullptr, true); }},
      {"hand set", ".hn2", written([](TwoFigureSetScene& s, const std::string& path) {
         return s.figures[1]->WriteHandSet(path.c_str(), nullptr, true, true, true) &&
                0 == rename((path + ".hn2").c_str(), path.c_str());
       }),
       [](TwoFigureSetScene& s, const std::string& path) {
         return s.figures[1]->ReadHandSet(path.c_str(), nullptr, true, true);
       }},
      {"scale set", ".sc", written([](TwoFigureSetScene& s, const std::string& path) {
         return s.figures[1]->WriteScaleSet(path.c_str(), nullptr, true, 0, false, false);
       }),
       [](TwoFigureSetScene& s, const std::string& path) {
         return s.figures[1]->ReadScaleSet(path.c_str(), nullptr, true, true);
       }},
  };
  int n = 0;
  for (const Kind& kind : kinds) {
    std::string text, packed;
    {
      TwoFigureSetScene s;
      text = kind.text(s);
      packed = Compressed(s.Path("packed.gz"), text);
    }
    ASSERT_GT(packed.size(), 200u) << kind.what << ": text enough that each cut leaves entries before it";
    std::vector<testsupport::GzipForm> forms = testsupport::GzipFormsOf(packed, text);
    forms.push_back({"cut after its header", packed.substr(0, 10), true});
    forms.push_back({"cut at a quarter", packed.substr(0, packed.size() / 4), true});
    forms.push_back({"cut at three quarters", packed.substr(0, packed.size() * 3 / 4), true});
    forms.push_back({"plain text cut short", text.substr(0, text.size() * 2 / 3), true});
    for (const testsupport::GzipForm& form : forms) {
      SCOPED_TRACE(std::string(kind.what) + " " + kind.extension + ", " + form.what);
      TwoFigureSetScene s;
      const std::vector<std::string> before[2] = {s.State(0), s.State(1)};
      // A name of its own for each file, so that no message of an earlier
      // read stands for this one.
      const std::string path = s.Path(("set" + std::to_string(n++) + kind.extension).c_str());
      ASSERT_TRUE(testsupport::WriteBytes(path, form.bytes));
      testing::internal::CaptureStdout();
      const bool read = kind.read(s, path);
      const std::string told = testing::internal::GetCapturedStdout();
      EXPECT_EQ(read, !form.damaged);
      EXPECT_EQ(gIOFlags, 33);
      EXPECT_EQ(s.scene.CurrentFigure(), s.figures[0]);
      EXPECT_EQ(FirstChange(s.State(0), before[0]), "") << "Ada is left as she was";
      EXPECT_EQ(s.scene.fMovie->GetCurrentFrame(), 6.0f);
      const std::string tale = std::string("Warning: The ") + kind.what + " " + path + " cannot be read (";
      if (!form.damaged) {
        EXPECT_EQ(told.find("cannot be read"), std::string::npos) << told;
        EXPECT_NE(FirstChange(s.State(1), before[1]), "") << "Bram takes the set";
        continue;
      }
      EXPECT_NE(told.find(tale), std::string::npos) << told;
      const bool compressed = form.bytes.compare(0, 2, "\x1f\x8b") == 0;
      EXPECT_NE(told.find(compressed ? "its compressed data is damaged" : "the file is cut short"), std::string::npos)
          << told;
      EXPECT_EQ(FirstChange(s.State(1), before[1]), "") << "Bram is left as he was";
    }
  }
}

// A character file of the second of two figures with parts and morphs of
// the same names, read twice: two new figures under names of their own,
// each with parts of its own and the second figure's morph and pose; the
// two figures there before are left as they were.
TEST(FigureSets, ACharacterFileReadTwiceMakesTwoFiguresOfTheirOwn) {
  TwoFigureSetScene s;
  const float kDy[2] = {0.25f, 0.5f}, kDial[2] = {0.3f, 0.7f};
  for (int f = 0; f < 2; ++f) {
    DEActor3D* chest = figtest::FigureScene::PartNamed(s.figures[f], "Chest");
    auto* t = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    t->ITargetParm("Swell", 1, 42, chest, 0, nullptr);
    t->SetInternalName("Swell");
    chest->AddParm(t, false);
    const VERTEX d = {0, kDy[f], 0};
    t->AddDelta(1, &d, 0, false);
    t->BuildMapFromTargetIndexToVertexIndex(0);
    t->SetValue(kDial[f]);
  }
  const std::vector<std::string> before[2] = {s.State(0), s.State(1)};
  std::string path = s.Path("bram.fg2");
  ASSERT_TRUE(s.figures[1]->WriteCharacterSet(path.c_str(), nullptr, false, true, true, false));
  for (int k = 0; k < 2; ++k) ASSERT_EQ(s.scene.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), 0);
  ASSERT_EQ(s.scene.NumFigures(), 4);
  EXPECT_EQ(FirstChange(s.State(0), before[0]), "");
  EXPECT_EQ(FirstChange(s.State(1), before[1]), "");
  std::set<std::string> names;
  for (long f = 0; f < 4; ++f) names.insert(s.scene.FigureAt(f)->GetInternalName());
  EXPECT_EQ(names.size(), 4u) << "each figure under a name of its own";
  std::set<DEActor3D*> parts;
  for (long f = 2; f < 4; ++f) {
    DEFigure* read = s.scene.FigureAt(f);
    SCOPED_TRACE(read->GetInternalName());
    ASSERT_EQ(read->NumActors(), s.figures[1]->NumActors());
    for (long i = 0; i < read->NumActors(); ++i) {
      DEActor3D* part = read->ActorAt(i);
      EXPECT_TRUE(parts.insert(part).second) << "no part shared";
      EXPECT_EQ(part->Figure(), read);
      EXPECT_EQ(std::string(part->GetName()), s.figures[1]->ActorAt(i)->GetName());
      // The pose it was written in: Bram's values at the current frame.
      for (long code = 1; code <= 3; ++code)
        if (DEParm* p = part->FindParmByCode(code)) {
          EXPECT_NEAR(p->GetValueFrame(20), s.figures[1]->ActorAt(i)->FindParmByCode(code)->GetValueFrame(6), 1e-4f);
        }
      if (part != read->RootActor()) {
        ASSERT_NE(part->Parent(), nullptr);
        EXPECT_EQ(part->Parent()->Figure(), read);
      }
    }
    auto* swell = dynamic_cast<DETargetParm*>(figtest::FigureScene::PartNamed(read, "Chest")->FindParmByInternalName("Swell"));
    ASSERT_NE(swell, nullptr);
    float v = -1.0f;
    swell->GetValue(&v);
    EXPECT_NEAR(v, kDial[1], 1e-6f);
    ASSERT_NE(swell->GetDelta(1, 0, true), nullptr);
    EXPECT_EQ(swell->GetDelta(1, 0, true)->y, kDy[1]);
  }
}
