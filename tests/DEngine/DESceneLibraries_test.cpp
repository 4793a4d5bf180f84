// Library files read into an open scene: prop naming and selection, figure
// reads with their flags and failures, hair attached to the head; the name
// rules of poses and trailing numbers.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "BDravoPath.h"
#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEDocCommands.h"
#include "DEInkyChain.h"
#include "DEInterp.h"
#include "DEKesmireInterface.h"
#include "DERepose.h"
#include "DEUniverse.h"
#include "DEParm.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DEngineTestSupport.h"
#include "MEM.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

TEST(LibraryNames, TrailingNumbersAreRemoved) {
  struct Case {
    const char* name;
    const char* stripped;
  } cases[] = {{"Box_2", "Box"},    {"Box 12", "Box"}, {"Box_2a", "Box_2a"}, {"_5", "_5"},
               {"Box_", "Box_"},    {"Box", "Box"},    {"a_b_3", "a_b"},     {"Chair 3", "Chair"},
               {"x 1 y", "x 1 y"}, {"", ""}};
  for (const Case& c : cases) EXPECT_STREQ(RemoveStringNumber(c.name).c_str(), c.stripped) << c.name;
  EXPECT_STREQ(RemoveStringNumber(nullptr).c_str(), "");
}

TEST(LibraryNames, PoseFileNames) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"Walk", "Walk.dv2"}, {"Walk.d2v", "Walk.d2v"}, {"Walk.DV2", "Walk.DV2"}, {"Walk.txt", "Walk.txt.dv2"}};
  for (const Case& c : cases) EXPECT_STREQ(BuildPoseSetName(c.name, nullptr, true).c_str(), c.file) << c.name;
  // Without string resources the library prefix is empty.
  EXPECT_STREQ(BuildPoseSetName("Run", "Moves", false).c_str(), "Moves:Run.dv2");
  EXPECT_STREQ(BuildPoseSetName("Run", nullptr, false).c_str(), "Run.dv2");
  const std::string temp = BuildPoseSetName(nullptr, nullptr, true).c_str();
  EXPECT_NE(temp.find("/_DRAVO_TMP_.dv2"), std::string::npos);
}

// A pose library prefix of the string table longer than 1,023 characters is
// taken whole (it overran the copy before).
TEST(LibraryNames, ALongLibraryPrefixIsTakenWhole) {
  const std::string prefix = ":Runtime:" + std::string(2000, 'p') + ":";
  detest::OwnStringTable table({{1032, 47, prefix}});
  EXPECT_EQ(std::string(BuildPoseSetName("Run", "Moves", false).c_str()), prefix + "Moves:Run.dv2");
}

// A scene with its own geometry cache and a folder for library files.
struct LibraryScene : ::testing::Test {
  LibraryScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    gSelectedActor = nullptr;
  }
  ~LibraryScene() override {
    owned.reset();
    gIOFlags = 0;
    gIOFlags2 = 0;
    gGeomHandler = saved;
    gSelectedActor = nullptr;
  }
  std::string Write(const char* name, const std::string& text) {
    const std::string path = folder.Path() + "/" + name;
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return path;
  }
  std::string FigureFile() {
    Write("figure_hcb.obj", testsupport::ReadBytes(kData + "figure_hcb.obj"));
    return Write("figure.dv3", testsupport::ReadBytes(kData + "figure_hcb.dv3"));
  }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  testsupport::TempFolder folder;
};

TEST_F(LibraryScene, PropsArriveNumberedOneAndSelected) {
  std::string path = Write("props.dv3",
                           "{\nversion\n{\nnumber 4.0\n}\nprop chair\n{\nname Chair 3\n}\n"
                           "prop lamp\n{\nname Lamp\n}\n}\n");
  EXPECT_EQ(scene.ReadPropLibraryFile(&path[0], 0), 0);
  DEActor3D* chair = scene.GetActorByInternalName("chair");
  DEActor3D* lamp = scene.GetActorByInternalName("lamp");
  ASSERT_TRUE(chair && lamp);
  EXPECT_STREQ(chair->GetName(), "Chair_1");
  EXPECT_STREQ(lamp->GetName(), "Lamp_1");
  EXPECT_TRUE(lamp->Flags() & DEActor3D::kFlagOwnMaterials);
  EXPECT_EQ(scene.ItsCurrentActor(), lamp);
  EXPECT_EQ(gIOFlags, static_cast<int64_t>(0xFFFFFFFF80000020ULL));
  // Props that were there before keep their names.
  path = Write("more.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop stool\n{\nname Stool 7\n}\n}\n");
  EXPECT_EQ(scene.ReadPropLibraryFile(&path[0], 0), 0);
  EXPECT_STREQ(chair->GetName(), "Chair_1");
  EXPECT_STREQ(scene.GetActorByInternalName("stool")->GetName(), "Stool_1");
  std::string missing = folder.Path() + "/missing.dv3";
  EXPECT_EQ(scene.ReadPropLibraryFile(&missing[0], 0), 1);
}

// A prop library file that cannot be read whole (cut short, damaged
// compressed data, empty) is a failed read told by the file's name, plain
// or compressed; before, a cut-short or damaged file read as a success,
// and later failed without a word. No prop read before the damage stays;
// before, they stayed, named and selected as any.
TEST_F(LibraryScene, AFileThatCannotBeReadWholeFails) {
  std::string text = "{\nversion\n{\nnumber 4.0\n}\n";
  for (int i = 0; i < 40; ++i)
    text += "prop chair" + std::to_string(i) + "\n{\nname Chair " + std::to_string(i) + "\n}\n";
  text += "prop lamp\n{\nname Lamp\n}\n}\n";
  for (const detest::LibraryFileForm& form : detest::WriteLibraryFileForms(folder.Path() + "/props", ".dv3", text)) {
    DEScene fresh(nullptr, DEScene::NewMovie, nullptr);
    std::string path = form.path;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fresh.ReadPropLibraryFile(&path[0], 0), form.whole ? 0 : 1) << form.what;
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(told.find("Warning: The prop file " + form.path + " cannot be read (") != std::string::npos, !form.whole)
        << form.what << ": " << told;
    EXPECT_EQ(fresh.GetActorByInternalName("lamp") != nullptr, form.whole) << form.what;
    DEActor3D* chair = fresh.GetActorByInternalName("chair0");
    EXPECT_EQ(chair != nullptr, form.whole) << form.what;
    if (chair) {
      EXPECT_STREQ(chair->GetName(), "Chair_1") << form.what;
    }
    if (!form.whole) {
      EXPECT_EQ(gSelectedActor, nullptr) << form.what;
      EXPECT_EQ(fresh.NumActors(), 0) << form.what;
    }
    gSelectedActor = nullptr;
  }
}

TEST_F(LibraryScene, FigureReadRestoresFrameAndFlags) {
  scene.fMovie->SetNumbFrames(30);
  scene.fMovie->GoToFrame(12);
  std::string path = FigureFile();
  EXPECT_EQ(scene.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), 0);
  ASSERT_NE(scene.CurrentFigure(), nullptr);
  EXPECT_NE(scene.CurrentFigure()->FindBodyPartByInternalName("head:1"), nullptr);
  EXPECT_EQ(gIOFlags, 33);
  EXPECT_EQ(gIOFlags2 & 0x80, 0);
  EXPECT_EQ(gWarnPreDravo5, 0);
  EXPECT_FLOAT_EQ(scene.fMovie->GetCurrentFrame(), 12.0f);
  EXPECT_EQ(scene.fSetupFigure, nullptr);
}

// A figure file that cannot be read whole (cut short, damaged compressed
// data, empty) is a failed read, told by the file's name, that leaves the
// scene's figure current and no part-read figure beside it; before, a
// cut-short or damaged file read as a success and the figure it began
// stayed, and later the failure was not told.
TEST_F(LibraryScene, AFigureFileThatCannotBeReadWholeFails) {
  const std::string text = testsupport::ReadBytes(FigureFile());
  for (const detest::LibraryFileForm& form : detest::WriteLibraryFileForms(folder.Path() + "/fig", ".dv3", text)) {
    DEScene fresh(nullptr, DEScene::NewMovie, nullptr);
    ASSERT_EQ(fresh.NewFigure(), 1);
    DEFigure* own = fresh.CurrentFigure();
    const long actors = fresh.NumActors();
    std::string path = form.path;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fresh.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), form.whole ? 0 : 1) << form.what;
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(told.find("Warning: The figure file " + form.path + " cannot be read (") != std::string::npos, !form.whole)
        << form.what << ": " << told;
    EXPECT_EQ(fresh.NumFigures(), form.whole ? 2 : 1) << form.what;
    if (!form.whole) {
      EXPECT_EQ(fresh.CurrentFigure(), own) << form.what;
      EXPECT_EQ(fresh.NumActors(), actors) << form.what << ": no part read before the damage stays";
    }
    EXPECT_EQ(gIOFlags, 33) << form.what;
    gSelectedActor = nullptr;
  }
}

TEST_F(LibraryScene, SetupFigureReadBecomesTheSetupFigure) {
  std::string path = FigureFile();
  EXPECT_EQ(scene.ReadFigureLibraryFile(&path[0], true, 0, 1, false, nullptr), 0);
  ASSERT_NE(scene.CurrentFigure(), nullptr);
  EXPECT_EQ(scene.fSetupFigure, scene.CurrentFigure());
}

TEST_F(LibraryScene, FailedFigureReadKeepsTheFigureThatWasCurrent) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* before = scene.CurrentFigure();
  std::string missing = folder.Path() + "/nothing.dv3";
  gMemAllocFailed = 1;
  EXPECT_EQ(scene.ReadFigureLibraryFile(&missing[0], false, 0, 1, false, nullptr), 1);
  gMemAllocFailed = 0;
  EXPECT_EQ(scene.CurrentFigure(), before);
  EXPECT_EQ(scene.NumFigures(), 1);
  EXPECT_EQ(gWarnPreDravo5, 0);
  EXPECT_EQ(scene.ChangeCurrentFigureViaLibraryFile("x", true, true, true, true, true), -1);
  // A read that ran out of memory without making a figure deletes none.
  std::string props = Write("props.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop chair\n{\nname Chair\n}\n}\n");
  gMemAllocFailed = 1;
  scene.ReadFigureLibraryFile(&props[0], false, 0, 1, false, nullptr);
  gMemAllocFailed = 0;
  EXPECT_EQ(scene.CurrentFigure(), before);
  EXPECT_EQ(scene.NumFigures(), 1);
}

TEST_F(LibraryScene, HairPropGoesOnTheHead) {
  std::string path = FigureFile();
  ASSERT_EQ(scene.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), 0);
  DEActor3D* head = scene.GetActorByInternalName("head");
  ASSERT_NE(head, nullptr);
  Write("hair.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop longHair\n{\nname Long Hair 2\n}\n}\n");
  std::string file = "hair.dv3";
  std::string where = folder.Path();
  EXPECT_EQ(scene.ReadHairSet(&(where + "/" + file)[0], nullptr, 1), 1);
  DEActor3D* hair = scene.GetActorByInternalName("figureHair");
  ASSERT_NE(hair, nullptr);
  EXPECT_STREQ(hair->GetName(), "Long Hair");
  EXPECT_EQ(hair->Parent(), head);
  EXPECT_EQ(scene.ItsCurrentActor(), hair);
  EXPECT_EQ(DESceneObject::msObjectCreatedFunc, nullptr);
  // A file without props makes nothing to attach.
  Write("empty.dv3", "{\nversion\n{\nnumber 4.0\n}\n}\n");
  EXPECT_EQ(scene.ReadHairSet(&(where + "/empty.dv3")[0], nullptr, 1), 1);
}

// The application folder and the working folder are the test's own while
// this lives. The shader node rows keep the string table that is current
// when they are made: they are made first, so that they never keep a table
// of a test's own.
struct OwnFolders {
  OwnFolders() {
    DEKesmireInterface::AddStdShaderNodes();
    char here[PATH_MAX];
    if (getcwd(here, sizeof here)) previous = here;
    BDravoPath::SetAppFolder(app.Path().c_str());
    EXPECT_EQ(chdir(working.Path().c_str()), 0);
  }
  ~OwnFolders() {
    if (!previous.empty()) {
      EXPECT_EQ(chdir(previous.c_str()), 0);
    }
    BDravoPath::SetAppFolder(saved.c_str());
    if (had) return;
    delete[] BDravoPath::mAppFolder;
    BDravoPath::mAppFolder = nullptr;
  }
  // Writes text to the slash path below folder, making its folders.
  static void Place(const std::string& folder, const std::string& path, const std::string& text) {
    std::string dir = folder;
    for (size_t from = 0, slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
      dir += "/" + path.substr(from, slash - from);
      mkdir(dir.c_str(), 0755);
    }
    EXPECT_TRUE(testsupport::WriteBytes(folder + "/" + path, text));
  }
  bool had = BDravoPath::mAppFolder != nullptr;
  std::string saved = had ? BDravoPath::mAppFolder : "";
  std::string previous;
  testsupport::TempFolder app, working;
};

// A hair set of the library is read from its folder below the hair library
// below the application folder, whichever spelling the library's name has.
// A set where an earlier build read it (the prefix, the folder and the name
// joined, below the working folder) is still read while there is none in
// the library.
TEST(HairSet, ASetOfTheLibraryIsReadFromTheHairLibrary) {
  const struct {
    const char* prefix;   // string 1032/59; null: no string table
    const char* folder;   // null: none
    const char* placed;   // the set below the application folder; null: none
    const char* earlier;  // the set below the working folder; null: none
  } cases[] = {
      {"Runtime\\libraries\\Hair", "sets", "Runtime/libraries/Hair/sets/bob.hr2", nullptr},
      {"Runtime\\libraries\\Hair", nullptr, "Runtime/libraries/Hair/bob.hr2", nullptr},
      {":Runtime:libraries:Hair:", "My Sets", "Runtime/libraries/Hair/My Sets/bob.hr2", nullptr},
      {nullptr, "sets", "sets/bob.hr2", nullptr},
      {":Runtime:libraries:Hair:", "sets", nullptr, "Runtime/libraries/Hair/sets/bob.hr2"},
      {":Runtime:libraries:Hair:", "sets", "Runtime/libraries/Hair/sets/bob.hr2",
       "Runtime/libraries/Hair/sets/bob.hr2"},
  };
  const auto hair = [](const char* name) {
    return std::string("{\nversion\n{\nnumber 4.0\n}\nprop bobHair\n{\nname ") + name + "\n}\n}\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix ? c.prefix : "(none)") + " / " + (c.folder ? c.folder : "(none)") + " / " +
                 (c.placed ? c.placed : "-") + " / " + (c.earlier ? c.earlier : "-"));
    OwnFolders own;
    std::unique_ptr<detest::OwnStringTable> table;
    if (c.prefix) table.reset(new detest::OwnStringTable({{1032, 59, c.prefix}}));
    if (c.placed) OwnFolders::Place(own.app.Path(), c.placed, hair("Placed Hair 2"));
    if (c.earlier) OwnFolders::Place(own.working.Path(), c.earlier, hair("Earlier Hair 2"));
    detest::ReadingScene s;
    char name[] = "bob.hr2";
    std::string folder = c.folder ? c.folder : "";
    EXPECT_EQ(s.scene.ReadHairSet(name, c.folder ? &folder[0] : nullptr, 0), 1);
    DEActor3D* read = s.scene.GetActorByInternalName("figureHair");
    EXPECT_NE(read, nullptr);
    if (read) {
      EXPECT_STREQ(read->GetName(), c.placed ? "Placed Hair" : "Earlier Hair");
    }
  }
}

TEST(LibraryHooks, CreatedPropsAreCollectedAndHooksChain) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  static int chained = 0;
  chained = 0;
  DECreatedPropsRecord record;
  record.fPreviousHook = [](DESceneObject*, void* data) { chained += *static_cast<int*>(data); };
  int step = 2;
  record.fPreviousData = &step;
  std::unique_ptr<DESceneObject> prop(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
  std::unique_ptr<DESceneObject> control(DEScene::CreateObject(DESceneObject::kControlProp, &scene, nullptr));
  std::unique_ptr<DESceneObject> camera(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
  rememberLastCreatedProp(prop.get(), &record);
  rememberLastCreatedProp(control.get(), &record);
  rememberLastCreatedProp(camera.get(), &record);
  rememberLastCreatedProp(prop.get(), nullptr);
  ASSERT_EQ(record.fCreated.size(), 1u);
  EXPECT_EQ(record.fCreated[0], prop.get());
  EXPECT_EQ(chained, 6);
  EXPECT_TRUE(simpleActor(prop.get()));
  EXPECT_FALSE(simpleActor(camera.get()));
  EXPECT_FALSE(simpleActor(nullptr));
}


// A pose of the three-part figure: plain channels, and IK channels that
// only a read for IK chains (or the repose tool's reference read) takes.
std::string PoseText(const char* head, float plain, float ik) {
  char text[1024];
  snprintf(text, sizeof text,
           "{\nversion\n{\nnumber 4.0\n}\n%s"
           "actor hip:1\n{\nchannels\n{\nrotateY yRotate\n{\nkeys\n{\nk 0 %g\n}\n}\n}\n"
           "ikchannels\n{\nrotateY yRotate\n{\nkeys\n{\nk 0 %g\n}\n}\n}\n}\n"
           "actor chest:1\n{\nchannels\n{\nrotateX xRotate\n{\nkeys\n{\nk 0 %g\n}\n}\n}\n"
           "ikchannels\n{\nrotateX xRotate\n{\nkeys\n{\nk 0 %g\n}\n}\n}\n}\n}\n",
           head, plain, ik, plain, ik);
  return text;
}

struct PoseScene : LibraryScene {
  PoseScene() {
    DERepose::Inst()->SetEnabled(true);
    DERepose::Inst()->SetDefaultFigPath("");
  }
  ~PoseScene() override {
    DERepose::Inst()->SetEnabled(true);
    DERepose::Inst()->SetDefaultFigPath("");
  }
  // The figure, with a left thigh and shin one unit apart.
  DEFigure* ReadFigure() { return ReadFigureInto(scene); }
  DEFigure* ReadFigureInto(DEScene& into) {
    std::string path = FigureFile();
    EXPECT_EQ(into.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), 0);
    DEFigure* figure = into.CurrentFigure();
    if (!figure) return nullptr;
    Part(figure, "chest")->SetInternalName("lThigh:1", false, false);
    Part(figure, "head")->SetInternalName("lShin:1", false, false);
    return figure;
  }
  // The figure's part of that name, whatever its figure number.
  static DEActor3D* Part(DEFigure* figure, const char* name) {
    for (long i = 0; figure && i < figure->NumActors(); ++i)
      if (strInternalNameMatch(figure->ActorAt(i)->GetInternalName(), name)) return figure->ActorAt(i);
    return nullptr;
  }
  float HipY(DEFigure* figure) { return Part(figure, "hip")->FindParmByCode(2)->GetValueFrame(0); }
};

TEST_F(PoseScene, FileAndFigureAreNeeded) {
  EXPECT_EQ(scene.ReadPoseLibraryFile((folder.Path() + "/absent").c_str()), 255);
  const std::string pose = Write("walk.dv2", PoseText("", 10, 33));
  EXPECT_EQ(scene.ReadPoseLibraryFile(pose.c_str()), 254);
  EXPECT_EQ(scene.ChangeFlags() & DEScene::kWritingThroughLayers, 0u);
}

TEST_F(PoseScene, LegsOfAboutTheSameLengthAlsoTakeTheIKChannels) {
  DEFigure* figure = ReadFigure();
  ASSERT_NE(figure, nullptr);
  ASSERT_FLOAT_EQ(figure->CalcThighLength(), 1.0f);
  // The pose's thigh length against the figure's (1): within a factor of
  // 1.4 either way, or unrecorded, the IK channels are read as well.
  const struct {
    const char* head;
    float hipY;
  } cases[] = {{"", 33}, {"thighLength 1.3\n", 33}, {"thighLength 0.8\n", 33}, {"thighLength 1.5\n", 10},
               {"thighLength 0.7\n", 10}};
  for (const auto& c : cases) {
    const std::string pose = Write("walk.dv2", PoseText(c.head, 10, 33));
    // The name may leave out the extension.
    EXPECT_EQ(scene.ReadPoseLibraryFile((folder.Path() + "/walk").c_str()), 0) << c.head;
    EXPECT_FLOAT_EQ(HipY(figure), c.hipY) << c.head;
    EXPECT_EQ(scene.ChangeFlags() & DEScene::kWritingThroughLayers, 0u);
    EXPECT_EQ(gWarnPreDravo5, 0);
    EXPECT_EQ(gIOFlags, 33);
  }
  // A pose made for this very figure type is read as it is.
  const std::string own = Write("own.dv2", PoseText("figureResFile figure_hcb.obj\n", 12, 12));
  EXPECT_EQ(scene.ReadPoseLibraryFile(own.c_str()), 0);
  EXPECT_EQ(scene.NumFigures(), 1);
  EXPECT_FLOAT_EQ(HipY(figure), 12.0f);
}

TEST_F(PoseScene, PoseOfAnotherFigureTypeIsReposedThroughTheDefaultFigure) {
  DEFigure* figure = ReadFigure();
  ASSERT_NE(figure, nullptr);
  scene.fMovie->SetNumbFrames(5);
  scene.fMovie->GoToFrame(2);
  DERepose::Inst()->SetDefaultFigPath(FigureFile().c_str());
  const std::string pose = Write("other.dv2", PoseText("figureResFile :Runtime:Other:Other.obj\nthighLength 9\n", 10, 33));
  EXPECT_EQ(scene.ReadPoseLibraryFile(pose.c_str()), 0);
  // The reference figure stays, hidden and marked; the current figure is the
  // one of before, and the frame too.
  ASSERT_EQ(scene.NumFigures(), 2);
  DEFigure* reference = DERepose::Inst()->DefaultFig();
  ASSERT_NE(reference, nullptr);
  EXPECT_TRUE(reference->IsReposingFigure());
  EXPECT_FALSE(reference->DisplayOn());
  EXPECT_EQ(scene.CurrentFigure(), figure);
  EXPECT_FLOAT_EQ(scene.fMovie->GetCurrentFrame(), 2.0f);
  // The reference figure read the whole pose, IK channels included; the
  // target's root took the pose's plain values only: both at the frame the
  // pose was applied at.
  EXPECT_FLOAT_EQ(Part(reference, "chest")->FindParmByCode(1)->GetValueFrame(2), 33.0f);
  EXPECT_FLOAT_EQ(Part(figure, "hip")->FindParmByCode(2)->GetValueFrame(2), 10.0f);
  // A second pose of that type reuses the reference figure.
  EXPECT_EQ(scene.ReadPoseLibraryFile(pose.c_str()), 0);
  EXPECT_EQ(scene.NumFigures(), 2);
  EXPECT_EQ(gIOFlags2, 0);
}

TEST_F(PoseScene, RepositionedPartsTakeTheReferenceRotations) {
  DEFigure* figure = ReadFigure();
  ASSERT_NE(figure, nullptr);
  // Same-named parts this time: the target's chest follows the reference.
  Part(figure, "lThigh")->SetInternalName("chest:1", false, false);
  DERepose::Inst()->SetDefaultFigPath(FigureFile().c_str());
  const std::string pose = Write("other.dv2", PoseText("figureResFile Other.obj\n", 10, 33));
  EXPECT_EQ(scene.ReadPoseLibraryFile(pose.c_str()), 0);
  EXPECT_FLOAT_EQ(Part(figure, "chest")->FindParmByCode(1)->GetValueFrame(0), 33.0f);
}

TEST_F(PoseScene, MissingDefaultFigureSwitchesTheReposeToolOff) {
  DEFigure* figure = ReadFigure();
  ASSERT_NE(figure, nullptr);
  DERepose::Inst()->SetDefaultFigPath((folder.Path() + "/none.dv3").c_str());
  const std::string pose = Write("other.dv2", PoseText("figureResFile Other.obj\nthighLength 1\n", 10, 33));
  EXPECT_EQ(scene.ReadPoseLibraryFile(pose.c_str()), 0);
  EXPECT_FALSE(DERepose::Inst()->Enabled());
  EXPECT_EQ(scene.NumFigures(), 1);
  // Read directly, and a second time for the IK channels.
  EXPECT_FLOAT_EQ(HipY(figure), 33.0f);
}

namespace {

// A file's text compressed, in the forms of testsupport::GzipFormsOf and
// two more: cut at a quarter, and the plain text cut short.
std::vector<testsupport::GzipForm> CompressedForms(const std::string& folder, const std::string& text) {
  const std::string gz = folder + "/packed.gz";
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(gz.c_str(), BFile::kOpenWrite, true));
    EXPECT_TRUE(out && out->printf("%s", text.c_str()) && out->Close());
  }
  const std::string packed = testsupport::ReadBytes(gz);
  std::vector<testsupport::GzipForm> forms = testsupport::GzipFormsOf(packed, text);
  forms.push_back({"cut at a quarter", packed.substr(0, packed.size() / 4), true});
  forms.push_back({"plain text cut short", text.substr(0, text.size() * 2 / 3), true});
  return forms;
}

}  // namespace

// A pose made for another figure type that is cut short or damaged fails
// (1), told by its name, and the figure it was read for keeps its keys and
// values; before, the reference figure's reading of the part before the
// damage was handed on to the figure and the read answered 0.
TEST_F(PoseScene, AReposedPoseCutShortOrDamagedLeavesTheFigure) {
  std::string text = "{\nversion\n{\nnumber 4.0\n}\nfigureResFile :Runtime:Other:Other.obj\nthighLength 9\n"
                     "clearFigureKeys 24\n";
  for (const char* part : {"hip:1", "chest:1"}) {
    text += std::string("actor ") + part + "\n{\nchannels\n{\n";
    for (const char* channel : {"rotateX xRotate", "rotateY yRotate"}) {
      text += std::string(channel) + "\n{\nkeys\n{\n";
      for (int k = 0; k < 24; ++k) text += "k " + std::to_string(k) + " " + std::to_string(30 + 7 * k % 11) + "\n";
      text += "}\n}\n";
    }
    text += "}\n}\n";
  }
  text += "}\n";
  int n = 0;
  for (const testsupport::GzipForm& form : CompressedForms(folder.Path(), text)) {
    SCOPED_TRACE(form.what);
    // A scene of its own for each form: the reference figure goes with it.
    DEScene fresh(nullptr, DEScene::NewMovie, nullptr);
    DERepose::Inst()->SetEnabled(true);
    DEFigure* figure = ReadFigureInto(fresh);
    ASSERT_NE(figure, nullptr);
    fresh.fMovie->SetNumbFrames(30);
    DEParm* hipY = Part(figure, "hip")->FindParmByCode(2);
    for (int frame : {0, 20}) {
      fresh.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
      hipY->SetValue(frame ? -8.0f : 4.0f);
    }
    fresh.fMovie->GoToFrame(3);
    DERepose::Inst()->SetDefaultFigPath(FigureFile().c_str());
    const std::string pose = Write(("other" + std::to_string(n++) + ".dv2").c_str(), form.bytes);
    testing::internal::CaptureStdout();
    const int read = fresh.ReadPoseLibraryFile(pose.c_str());
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read, form.damaged ? 1 : 0);
    EXPECT_EQ(fresh.CurrentFigure(), figure);
    EXPECT_FLOAT_EQ(fresh.fMovie->GetCurrentFrame(), 3.0f);
    EXPECT_EQ(gIOFlags2, 0);
    if (!form.damaged) {
      EXPECT_EQ(told.find("cannot be read"), std::string::npos) << told;
      continue;
    }
    EXPECT_NE(told.find("Warning: The pose file " + pose + " cannot be read ("), std::string::npos) << told;
    EXPECT_EQ(hipY->Interp()->GetNumbKeys(), 2);
    EXPECT_FLOAT_EQ(hipY->GetValueFrame(0), 4.0f);
    EXPECT_FLOAT_EQ(hipY->GetValueFrame(20), -8.0f);
    EXPECT_FLOAT_EQ(Part(figure, "lThigh")->FindParmByCode(1)->GetValueFrame(3), 0.0f);
  }
}

// A reference figure file that is cut short or damaged is told by its name
// and is no reference figure: the pose made for another figure type is read
// as it is, and no part of the reference figure stays in the scene; before,
// the figure begun before the damage became the reference figure.
TEST_F(PoseScene, AReferenceFigureFileCutShortOrDamagedIsNotUsed) {
  const std::string figureText = testsupport::ReadBytes(FigureFile());
  int n = 0;
  for (const testsupport::GzipForm& form : CompressedForms(folder.Path(), figureText)) {
    SCOPED_TRACE(form.what);
    // A scene of its own for each form: the reference figure goes with it.
    DEScene fresh(nullptr, DEScene::NewMovie, nullptr);
    DERepose::Inst()->SetEnabled(true);
    DEFigure* figure = ReadFigureInto(fresh);
    ASSERT_NE(figure, nullptr);
    // The pose names the figure's own hip, whatever number the figure read
    // here was given.
    std::string text = PoseText("figureResFile Other.obj\nthighLength 1\n", 10, 33);
    text.replace(text.find("hip:1"), 5, Part(figure, "hip")->GetInternalName());
    const std::string pose = Write(("other" + std::to_string(n) + ".dv2").c_str(), text);
    const std::string reference = Write(("reference" + std::to_string(n++) + ".dv3").c_str(), form.bytes);
    const long actors = fresh.NumActors();
    DERepose::Inst()->SetDefaultFigPath(reference.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(fresh.ReadPoseLibraryFile(pose.c_str()), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fresh.CurrentFigure(), figure);
    if (!form.damaged) {
      EXPECT_EQ(fresh.NumFigures(), 2) << "the reference figure stays, hidden";
      continue;
    }
    EXPECT_NE(told.find("Warning: The reference figure file " + reference + " cannot be read ("), std::string::npos)
        << told;
    EXPECT_FALSE(DERepose::Inst()->Enabled());
    EXPECT_EQ(fresh.NumFigures(), 1);
    EXPECT_EQ(fresh.NumActors(), actors) << "no part of the reference figure stays";
    EXPECT_FLOAT_EQ(HipY(figure), 33.0f) << "read directly, IK channels included";
  }
}

TEST(PoseFiles, HeadInformation) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/p.dv2";
  ASSERT_TRUE(testsupport::WriteBytes(path, "{\nversion\n{\nnumber 4\n}\n\tfigureResFile C:\\Figures\\Ann.v2.obj\r\n"
                                            "clearFigureKeys 30\n}\n"));
  const DEPoseFileInfo info = DEReadPoseFileInfo(path.c_str());
  EXPECT_EQ(info.frames, 30);
  EXPECT_TRUE(info.hasFigureType);
  EXPECT_EQ(info.figureType, "Ann.v2");
  const DEPoseFileInfo none = DEReadPoseFileInfo((folder.Path() + "/absent.dv2").c_str());
  EXPECT_EQ(none.frames, 0);
  EXPECT_FALSE(none.hasFigureType);
  EXPECT_EQ(DEFigureTypeOfResFile(":Runtime:Geometries:Bo:bo.obz"), "bo");
  EXPECT_EQ(DEFigureTypeOfResFile("plain"), "plain");
}

TEST_F(LibraryScene, LegChainsSwitchOnWhenThePreferenceSaysSo) {
  std::string text = testsupport::ReadBytes(kData + "figure_hcb.dv3");
  const std::string chain = "inkyChain Reach\n\t\t{\n\t\ton\n";
  const size_t at = text.find(chain);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, chain.size(), "inkyChain leftLeg\n\t\t{\n");
  Write("figure_hcb.obj", testsupport::ReadBytes(kData + "figure_hcb.obj"));
  std::string path = Write("legs.dv3", text);
  for (unsigned char on : {0, 1}) {
    gDravoPrefs.legIKOnNewFigures = on;
    ASSERT_EQ(scene.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), 0);
    DEInkyChain* leg = scene.CurrentFigure()->GetInkyChainByInternalName("leftLeg");
    ASSERT_NE(leg, nullptr);
    EXPECT_EQ(leg->GetOnOff(), on != 0);
  }
  gDravoPrefs.legIKOnNewFigures = 0;
}

TEST_F(LibraryScene, NewHairReplacesTheFiguresHair) {
  std::string path = FigureFile();
  ASSERT_EQ(scene.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), 0);
  const std::string first = Write("short.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop shortHair\n{\nname Short\n}\n}\n");
  const std::string second = Write("long.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop longHair\n{\nname Long\n}\n}\n");
  EXPECT_EQ(scene.ReadHairSet(const_cast<char*>(first.c_str()), nullptr, 1), 1);
  DEActor3D* shortHair = scene.CurrentFigure()->FindReplaceableHairActor();
  ASSERT_NE(shortHair, nullptr);
  EXPECT_STREQ(shortHair->GetName(), "Short");
  EXPECT_EQ(scene.ReadHairSet(const_cast<char*>(second.c_str()), nullptr, 1), 1);
  EXPECT_FALSE(scene.ActorIsInScene(shortHair));
  DEActor3D* longHair = scene.CurrentFigure()->FindReplaceableHairActor();
  ASSERT_NE(longHair, nullptr);
  EXPECT_STREQ(longHair->GetName(), "Long");
}


// A hair file that is compressed and cut short or damaged, or plain and cut
// short, is a failed read told by the file's name, and the figure keeps the
// hair it wore, on its head and under its name, and no braid of the file
// stays; before, the prop begun before the damage took the hair's place,
// the figure's hair was deleted and the read answered as any, and later
// the braids read before the damage stayed beside the figure's hair.
TEST_F(LibraryScene, AHairFileCutShortOrDamagedLeavesTheFiguresHair) {
  std::string text = "{\nversion\n{\nnumber 4.0\n}\n";
  for (int i = 0; i < 30; ++i) text += "prop braid" + std::to_string(i) + "\n{\nname Braid " + std::to_string(i) + "\n}\n";
  text += "}\n";
  const std::vector<testsupport::GzipForm> forms = CompressedForms(folder.Path(), text);
  const std::string own = Write("own.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop pigtails\n{\nname Pigtails\n}\n}\n");
  int n = 0;
  for (const testsupport::GzipForm& form : forms) {
    SCOPED_TRACE(form.what);
    DEScene fresh(nullptr, DEScene::NewMovie, nullptr);
    std::string figure = FigureFile();
    ASSERT_EQ(fresh.ReadFigureLibraryFile(&figure[0], false, 0, 1, false, nullptr), 0);
    ASSERT_EQ(fresh.ReadHairSet(const_cast<char*>(own.c_str()), nullptr, 1), 1);
    DEActor3D* worn = fresh.CurrentFigure()->FindReplaceableHairActor();
    ASSERT_NE(worn, nullptr);
    DEActor3D* head = worn->Parent();
    ASSERT_NE(head, nullptr);
    const long actors = fresh.NumActors();
    const std::string path = Write(("hair" + std::to_string(n++) + ".hr2").c_str(), form.bytes);
    testing::internal::CaptureStdout();
    const int read = fresh.ReadHairSet(const_cast<char*>(path.c_str()), nullptr, 1);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read, form.damaged ? 0 : 1);
    EXPECT_EQ(told.find("Warning: The hair file " + path + " cannot be read (") != std::string::npos, form.damaged)
        << told;
    if (!form.damaged) {
      EXPECT_FALSE(fresh.ActorIsInScene(worn)) << "the whole file's hair takes its place";
      gSelectedActor = nullptr;
      continue;
    }
    gSelectedActor = nullptr;
    EXPECT_TRUE(fresh.ActorIsInScene(worn));
    if (!fresh.ActorIsInScene(worn)) continue;
    EXPECT_EQ(fresh.CurrentFigure()->FindReplaceableHairActor(), worn);
    EXPECT_STREQ(worn->GetName(), "Pigtails");
    EXPECT_EQ(worn->Parent(), head);
    EXPECT_EQ(fresh.NumActors(), actors) << "no braid stays";
    EXPECT_EQ(fresh.GetActorByInternalName("braid0"), nullptr);
  }
}

// Two figures, each with its chest keyed at frames 1 and 20 under values of
// its own, saved to character files at frame 1 and read into another scene.
// A file that keeps the saved frame's pose brings that pose back on every
// frame, however it is read (it brought the last key's before); a file with
// all the keys brings them back unless read as a library figure, whose key
// lines set every key of the new figure.
TEST_F(LibraryScene, CharacterFilesBringBackTheirFiguresPosesAndKeys) {
  const auto chestX = [](DEFigure* figure) -> DEParm* {
    for (long i = 0; figure && i < figure->NumActors(); ++i)
      if (strInternalNameMatch(figure->ActorAt(i)->GetInternalName(), "chest"))
        return figure->ActorAt(i)->FindParmByCode(1);
    return nullptr;
  };
  const float keys[2][2] = {{-40.0f, -70.0f}, {15.0f, 25.0f}};
  const struct {
    bool savedPose, asLibraryFigure;
    float atFrame1[2], atFrame20[2];
    bool flat;
  } cases[] = {{true, true, {-40, 15}, {-40, 15}, true},
               {true, false, {-40, 15}, {-40, 15}, true},
               {false, false, {-40, 15}, {-70, 25}, false},
               {false, true, {-70, 25}, {-70, 25}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.savedPose ? "saved pose" : "all keys") + (c.asLibraryFigure ? ", library read" : ""));
    std::string written[2];
    {
      DEScene source(nullptr, DEScene::NewMovie, nullptr);
      source.fMovie->SetNumbFrames(30);
      std::string path = FigureFile();
      DEFigure* figures[2] = {};
      for (DEFigure*& figure : figures) {
        ASSERT_EQ(source.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), 0);
        figure = source.CurrentFigure();
      }
      ASSERT_NE(figures[0], figures[1]);
      source.fMovie->GoToFrame(1);
      for (int f = 0; f < 2; ++f) {
        DEParm* x = chestX(figures[f]);
        ASSERT_NE(x, nullptr);
        x->Interp()->SetKeyFrame(1, keys[f][0], nullptr);
        x->Interp()->SetKeyFrame(20, keys[f][1], nullptr);
        x->Interp()->MarkSplinesDirty();
        written[f] = folder.Path() + "/figure" + std::to_string(f) + ".fg2";
        gIOFlags = 33;
        ASSERT_TRUE(figures[f]->WriteCharacterSet(written[f].c_str(), nullptr, false, true, c.savedPose, true));
      }
    }
    // Read otherwise than as a library figure, the read merges into the
    // figure a scene holds: each file then has a scene of its own.
    std::unique_ptr<DEScene> targets[2];
    DEFigure* read[2] = {};
    for (int f = 0; f < 2; ++f) {
      std::unique_ptr<DEScene>& target = targets[c.asLibraryFigure ? 0 : f];
      if (!target) target.reset(new DEScene(nullptr, DEScene::NewMovie, nullptr));
      target->fMovie->SetNumbFrames(30);
      gIOFlags = 33;
      ASSERT_EQ(target->ReadFigureLibraryFile(&written[f][0], false, 0, c.asLibraryFigure, false, nullptr), 0);
      read[f] = target->CurrentFigure();
    }
    ASSERT_NE(read[0], read[1]);
    if (c.asLibraryFigure) {
      ASSERT_EQ(targets[0]->NumFigures(), 2);
    }
    for (int f = 0; f < 2; ++f) {
      SCOPED_TRACE("figure " + std::to_string(f + 1));
      DEParm* x = chestX(read[f]);
      ASSERT_NE(x, nullptr);
      EXPECT_FLOAT_EQ(x->GetValueFrame(1), c.atFrame1[f]);
      EXPECT_FLOAT_EQ(x->GetValueFrame(20), c.atFrame20[f]);
      if (c.flat) {
        for (float frame : {0.0f, 10.0f, 29.0f}) EXPECT_FLOAT_EQ(x->GetValueFrame(frame), c.atFrame1[f]) << frame;
      }
    }
  }
}
}  // namespace
