// The starting content of a new scene.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BDravoPath.h"
#include "DEActor3D.h"
#include "DEIOFlags.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "DEngineTestSupport.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The tests append file names directly, so the trailing slash is needed.
const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

TEST(DESceneSetup, EnvironmentGetsOneFocusDistanceControl) {
  detest::StringTableScope strings;
  detest::RecordingAlert alert;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  std::string path = kData + "environment.dv3";
  // The function takes a writable character pointer, hence the non-const string and the address of
  // its first character.
  EXPECT_EQ(scene.SetupBasic3DEnviron(&path[0]), 0);
  EXPECT_TRUE(gIOFlags & 0x2);
  DEActor3D* control = scene.fFocusDistanceControl;
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->ObjectID(), DESceneObject::kControlProp);
  EXPECT_STREQ(control->GetInternalName(), "FocusDistanceControl");
  // The spaced name comes from the string table. Without one the actor keeps
  // "FocusDistanceControl", as the test of the failed read shows.
  EXPECT_STREQ(control->GetName(), "Focus Distance Control");
  EXPECT_FALSE(control->GetOnOff());
  EXPECT_FALSE(control->InDepthCalc());
  EXPECT_TRUE(control->Locked());
  EXPECT_TRUE(control->UseZBuffer());
  EXPECT_TRUE(control->Flags() & 0x2);
  EXPECT_TRUE(control->Flags() & 0x20);
  EXPECT_EQ(scene.NumActors(), 1);
  // A second set-up finds the control and lists it only once.
  EXPECT_EQ(scene.SetupBasic3DEnviron(&path[0]), 0);
  EXPECT_EQ(scene.fFocusDistanceControl, control);
  EXPECT_EQ(scene.NumActors(), 1);
  EXPECT_TRUE(alert.warnings.empty());
}

// The start scene of the program's flavour, below an application folder so
// deep that its path passes 1,023 characters, with another scene at the
// path's first 1,023 characters: the scene of the whole path is read.
TEST(DESceneSetup, TheStartSceneBelowALongApplicationFolderIsReadFromItsOwnPath) {
  testsupport::TempFolder folder;
  std::string app = folder.Path();
  while (app.size() < 800) app += "/" + std::string(150, 'a');
  // Brings the folder to exactly 995 characters. The loop stops between 800 and 950, so this last
  // name has 44 to 194 letters. "/Runtime/scripts" adds 16 and the file name with its slash 22, in
  // all 1033; the first 1023 therefore end in "camerasAndL".
  app += "/" + std::string(995 - app.size() - 1, 'b');  // the cut falls in the file's name
  const std::string scripts = app + "/Runtime/scripts";
  std::filesystem::create_directories(scripts);
  const std::string file = scripts + "/camerasAndLightsAltis";
  ASSERT_GT(file.size(), 1023u);
  // The last slash of the cut path is the one before the file name, so both files lie in the same
  // folder and the second can be written.
  ASSERT_EQ(file.substr(0, 1023).rfind('/'), scripts.size());
  ASSERT_TRUE(testsupport::WriteBytes(file, "{\ncamera NAMED_CAM\n\t{\n\t}\n}\n"));
  ASSERT_TRUE(testsupport::WriteBytes(file.substr(0, 1023), "{\ncamera CUT_CAM\n\t{\n\t}\n}\n"));
  // Kept as a string of its own, because SetAppFolder changes the root path before it is put back.
  const std::string savedApp = BDravoPath::DravoRootPathStr().c_str();
  const BString savedFlavor = DEUniverse::mDravoFlavorString;
  BDravoPath::SetAppFolder(app.c_str());
  // With a null path the flavour picks the start scene, here camerasAndLightsAltis.
  DEUniverse::mDravoFlavorString = "Dravo Altis";
  detest::RecordingAlert alert;
  {
    // The inner block destroys the scene before the flavour and the application folder are
    // restored.
    DEScene scene(nullptr, DEScene::NewMovie, nullptr);
    scene.SetupBasic3DEnviron(nullptr);
    EXPECT_NE(scene.GetActorByInternalName("NAMED_CAM"), nullptr);
    EXPECT_EQ(scene.GetActorByInternalName("CUT_CAM"), nullptr);
  }
  DEUniverse::mDravoFlavorString = savedFlavor;
  BDravoPath::SetAppFolder(savedApp.c_str());
  gIOFlags = 0;
}

TEST(DESceneSetup, AFailedReadStillMakesTheControl) {
  detest::RecordingAlert alert;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  std::string path = kData + "nothing.dv3";
  // The failure is returned and warned about once, yet the control is still made, so callers can
  // count on it.
  EXPECT_NE(scene.SetupBasic3DEnviron(&path[0]), 0);
  ASSERT_NE(scene.fFocusDistanceControl, nullptr);
  EXPECT_STREQ(scene.fFocusDistanceControl->GetName(), "FocusDistanceControl");  // no string table
  EXPECT_EQ(alert.warnings.size(), 1u);
}

TEST(DESceneSetup, DefaultFigureReadsWithItsOwnFlags) {
  detest::RecordingAlert alert;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  BPath path((kData + "included.dv3").c_str(), BPath::kPosixPath);
  // Cleared first, so that the 33 below, 0x21, comes from this call and not from flags an earlier
  // read left in the global.
  gIOFlags = 0;
  EXPECT_EQ(scene.SetupDefaultFigure(0, &path), 0);
  EXPECT_EQ(gIOFlags, 33);
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* current = scene.CurrentFigure();
  BPath missing((kData + "nothing.dv3").c_str(), BPath::kPosixPath);
  // A read that fails must not change the current figure, which is why one is made and remembered
  // first.
  EXPECT_NE(scene.SetupDefaultFigure(0, &missing), 0);
  EXPECT_EQ(scene.CurrentFigure(), current);
}

}  // namespace
