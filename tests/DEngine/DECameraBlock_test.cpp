// Camera blocks, camera set files and camera ports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "BDravoPath.h"
#include "BFile.h"
#include "BSFile.h"
#include "ChannelScene.h"
#include "DECamera.h"
#include "DECameraBlock.h"
#include "DECameraPort.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEKesmireInterface.h"
#include "DEngineTestSupport.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

void Parse(DEScene& scene, const std::string& text) {
  BSFile f;
  f.Open("w", 0);
  f.printf("%s", text.c_str());
  f.rewind();
  DEParser parser;
  scene.InitParser(&parser);
  parser.ParseAsciiStream(&f);
}

// A camera block whose focal length and distance are keyed at frame 0.
std::string CameraWith(const std::string& name, double focal, double z) {
  const auto channel = [](const char* kind, const char* parm, double v) {
    return std::string("\t\t") + kind + " " + parm + "\n\t\t\t{\n\t\t\tname " + parm +
           "\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 " + std::to_string(v) + "\n\t\t\t\t}\n\t\t\t}\n";
  };
  return "camera " + name + "\n\t{\n\tname " + name + "\n\ton\n\tchannels\n\t\t{\n" +
         channel("focal", "focal", focal) + channel("translateZ", "zTran", z) + "\t\t}\n\t}\n";
}

float ValueOf(DEScene& scene, const std::string& camera, const char* parm) {
  DEActor3D* a = scene.GetNonFigureActorByInternalName(camera.c_str());
  DEParm* p = a ? a->FindParmByInternalName(parm) : nullptr;
  float v = -1.0f;
  if (p) p->GetValue(&v);
  return v;
}

}  // namespace

TEST(CameraBlock, ModelWordsAndNames) {
  ChannelScene s;
  gFileVersion = 6.0f;
  Parse(s.scene,
        "{\ncamera \n\t{\n\tcameraModel depth\n\t}\ncamera Other\n\t{\n\tcameraModel Depth\n\trememberUndo 1\n\t}\n"
        "doc\n\t{\n\taddCamera camWithNoName\n\taddCamera Other\n\t}\n}\n");
  DECamera* unnamed = dynamic_cast<DECamera*>(s.scene.GetActorByInternalName("camWithNoName"));
  ASSERT_NE(unnamed, nullptr);
  EXPECT_TRUE(unnamed->IsDepthCameraModel());
  DECamera* other = dynamic_cast<DECamera*>(s.scene.GetActorByInternalName("Other"));
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->IsDravoCameraModel());  // the word is matched exactly
  EXPECT_TRUE(other->RememberUndo());
}

// A model word longer than its reader keeps is no model, and its tail is
// no keyword: the word ending in "rememberUndo" does not switch that on.
TEST(CameraBlock, TheTailOfAnOverlongModelWordIsNoKeyword) {
  ChannelScene s;
  gFileVersion = 6.0f;
  Parse(s.scene, "{\ncamera Long\n\t{\n\tcameraModel " + std::string(31, 'x') +
                     "rememberUndo 1\n\t}\ndoc\n\t{\n\taddCamera Long\n\t}\n}\n");
  DECamera* cam = dynamic_cast<DECamera*>(s.scene.GetActorByInternalName("Long"));
  ASSERT_NE(cam, nullptr);
  EXPECT_FALSE(cam->RememberUndo());
  EXPECT_TRUE(cam->IsDravoCameraModel());
}

TEST(CameraBlock, WrittenBlockEndsWithTheCameraLines) {
  ChannelScene s;
  DECamera* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  s.Adopt(cam, "CAM");
  cam->SetCameraModel(0x11);
  BSFile f;
  f.Open("w", 0);
  EXPECT_TRUE(cam->DoSave(&f));
  const std::string text = MemoryFileText(f);
  EXPECT_EQ(text.rfind("\ncamera CAM\n\t{\n", 0), 0u);
  const std::string tail = "\tcameraModel dravo\n\tuserCreated 1\n\trememberUndo 0\n\t}\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(CameraSet, CurrentOnlyWritesTheCurrentCameraAndNamesIt) {
  testsupport::TempFolder folder;
  ChannelScene s;
  DECamera* a = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  DECamera* b = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  s.Adopt(a, "A_CAM");
  s.Adopt(b, "B_CAM");
  s.scene.fCurrentCamera = b;
  const std::string path = folder.Path() + "/cams.cm2";
  ASSERT_TRUE(WriteCameraSet(&s.scene, path.c_str(), nullptr, true, false, false));
  const std::string text = testsupport::ReadBytes(path);
  EXPECT_EQ(text.find("camera A_CAM"), std::string::npos);
  EXPECT_NE(text.find("\ncamera B_CAM\n"), std::string::npos);
  EXPECT_NE(text.find("\ndoc\n\t{\n\tuseCamera B_CAM\n\t}\n}\n"), std::string::npos);
  EXPECT_EQ(gIOFlags, 33);
  gIOFlags = 0;

  ChannelScene t;
  EXPECT_EQ(ReadCameraSet(&t.scene, path.c_str(), nullptr), 1);
  EXPECT_NE(t.scene.GetActorByInternalName("B_CAM"), nullptr);
  EXPECT_EQ(gIOFlags, 33);
  gIOFlags = 0;
  // A set that cannot be written leaves no file.
  EXPECT_FALSE(WriteCameraSet(&s.scene, (folder.Path() + "/none/cams.cm2").c_str(), nullptr, true, false, false));
  gIOFlags = 0;
}

// A set named with a folder lives in that folder below the camera library,
// whichever spelling the library's name has and however long the
// application folder is; it is read from there and written there, never at
// the top of the file system.
TEST(CameraSet, ASetInAFolderLivesBelowTheCameraLibrary) {
  const struct {
    const char* prefix;  // string 1032/48; null: no string table
    const char* library;  // where that puts the library below the application
    const char* folder;
    const char* camera;
    size_t appLength;  // at least this long an application folder
  } cases[] = {
      {"Runtime\\libraries\\Camera", "Runtime/libraries/Camera", "sets", "SHELF_CAM", 0},
      {"Runtime\\libraries\\Camera", "Runtime/libraries/Camera", "My Sets", "ATTIC_CAM", 0},
      {":Runtime:libraries:Camera:", "Runtime/libraries/Camera", "sets", "CELLAR_CAM", 0},
      {nullptr, "", "My Sets", "PORCH_CAM", 0},
      {"Runtime\\libraries\\Camera", "Runtime/libraries/Camera", "sets", "TOWER_CAM", 1005},
      {":Runtime:libraries:Camera:", "Runtime/libraries/Camera", "sets", "CRYPT_CAM", 1005},
  };
  const detest::AppFolderBack appBack;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix ? c.prefix : "(none)") + " / " + c.folder + " / " +
                 std::to_string(c.appLength));
    testsupport::TempFolder top;
    std::string app = top.Path();
    while (app.size() < c.appLength) {
      app += "/" + std::string(200, 'd');
      mkdir(app.c_str(), 0755);
    }
    BDravoPath::SetAppFolder(app.c_str());
    std::unique_ptr<detest::OwnStringTable> table;
    if (c.prefix) table.reset(new detest::OwnStringTable({{1032, 48, c.prefix}}));
    std::string dir = app;
    for (const std::string& part : {std::string(c.library), std::string(c.folder)}) {
      if (part.empty()) continue;
      for (size_t from = 0;;) {
        const size_t slash = part.find('/', from);
        dir += "/" + part.substr(from, slash - from);
        mkdir(dir.c_str(), 0755);
        if (slash == std::string::npos) break;
        from = slash + 1;
      }
    }
    // Read first: before the set was found there, a write went to "/".
    ASSERT_TRUE(testsupport::WriteBytes(dir + "/placed.cm2", "{\n" + CameraWith(c.camera, 61.0, -4.0) + "}\n"));
    ChannelScene t;
    EXPECT_EQ(ReadCameraSet(&t.scene, "placed.cm2", c.folder), 1);
    gIOFlags = 0;
    ASSERT_NE(t.scene.GetActorByInternalName(c.camera), nullptr);

    ChannelScene s;
    DECamera* own = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
    s.Adopt(own, "OWN_CAM");
    s.scene.fCurrentCamera = own;
    ASSERT_TRUE(WriteCameraSet(&s.scene, "written.cm2", c.folder, true, false, true));
    gIOFlags = 0;
    const std::string text = testsupport::ReadBytes(dir + "/written.cm2");
    EXPECT_NE(text.find("\ncamera OWN_CAM\n"), std::string::npos);
  }
}

TEST(CameraPort, RectangleCameraAndSwitch) {
  DECameraPort port;
  EXPECT_TRUE(port.PtInPort(0.5f, 0.5f));
  EXPECT_FALSE(port.PtInPort(1.5f, 0.5f));
  port.SetPortPosition(10, 20, 110, 70);
  EXPECT_FLOAT_EQ(port.Left(), 0.0f);
  EXPECT_FLOAT_EQ(port.Right(), 100.0f);
  EXPECT_FLOAT_EQ(port.Top(), 0.0f);
  EXPECT_FLOAT_EQ(port.Bottom(), 50.0f);
  ChannelScene s;
  DECamera* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  s.Adopt(cam, "CAM");
  cam->SetOnOff(false, false, false);
  port.SetCamera(cam);
  EXPECT_FLOAT_EQ(cam->Port()[1], 100.0f);
  port.SetOn(true);
  EXPECT_TRUE(cam->GetOnOff());
  // The port forgets a camera that goes away.
  s.scene.ActorList()->Remove(cam);
  delete cam;
  EXPECT_EQ(port.Camera(), nullptr);
}

// Two cameras, each saved in a set file of its own under a name with a
// blank, an accent and quotes: read into one scene, each set gives its
// settings to its own camera only, makes its camera current, and reading a
// set again brings its camera back to what the set holds without adding a
// camera.
TEST(CameraSet, TwoSetsKeepTheirSettingsApart) {
  const std::string first = "Cam A", second = "C\xc3\xa4m \"B\"";
  FileScene s;
  ASSERT_EQ(s.Read("{\nversion\n\t{\n\tnumber 6\n\t}\n" + CameraWith(first, 30, 5) + CameraWith(second, 70, 9) +
                   "doc\n\t{\n\taddCamera " + first + "\n\taddCamera " + second + "\n\t}\n}\n"),
            0);
  const std::string pathA = s.folder.Path() + "/a.cm2", pathB = s.folder.Path() + "/b.cm2";
  for (const auto& [camera, path] : {std::pair{first, pathA}, std::pair{second, pathB}}) {
    s.scene.fCurrentCamera = dynamic_cast<DECamera*>(s.scene.GetActorByInternalName(camera.c_str()));
    ASSERT_NE(s.scene.fCurrentCamera, nullptr) << camera;
    ASSERT_TRUE(WriteCameraSet(&s.scene, path.c_str(), nullptr, true, false, true)) << camera;
  }

  FileScene t;
  EXPECT_EQ(ReadCameraSet(&t.scene, pathA.c_str(), nullptr), 1);
  EXPECT_EQ(ReadCameraSet(&t.scene, pathB.c_str(), nullptr), 1);
  const struct {
    const std::string& camera;
    float focal, z;
  } expected[] = {{first, 30, 5}, {second, 70, 9}};
  const auto expectAll = [&](const char* when) {
    for (const auto& e : expected) {
      SCOPED_TRACE(std::string(when) + ": " + e.camera);
      EXPECT_FLOAT_EQ(ValueOf(t.scene, e.camera, "focal"), e.focal);
      EXPECT_FLOAT_EQ(ValueOf(t.scene, e.camera, "zTran"), e.z);
    }
  };
  expectAll("both sets read");
  EXPECT_EQ(t.scene.fCurrentCamera, t.scene.GetActorByInternalName(second.c_str()));

  t.scene.GetActorByInternalName(first.c_str())->FindParmByInternalName("focal")->SetValue(44);
  EXPECT_EQ(ReadCameraSet(&t.scene, pathA.c_str(), nullptr), 1);
  expectAll("the first set read again");
  EXPECT_EQ(t.scene.fCurrentCamera, t.scene.GetActorByInternalName(first.c_str()));
  long cameras = 0;
  for (long i = 0; i < t.scene.NumActors(); ++i) cameras += t.scene.ActorAt(i)->IsA(DESceneObject::kCamera) ? 1 : 0;
  EXPECT_EQ(cameras, 2);
  gIOFlags = 0;
  gIOFlags2 = 0;
}

// A camera set that is missing or cannot be read whole (cut short, damaged
// compressed data, empty) is a failed read, plain or compressed; before,
// every read was a success.
TEST(CameraSet, ASetThatCannotBeReadWholeFails) {
  FileScene s;
  ASSERT_EQ(s.Read("{\nversion\n\t{\n\tnumber 6\n\t}\n" + CameraWith("Cam A", 30, 5) + CameraWith("Cam B", 70, 9) +
                   "doc\n\t{\n\taddCamera Cam A\n\taddCamera Cam B\n\t}\n}\n"),
            0);
  const std::string path = s.folder.Path() + "/set.cm2";
  ASSERT_TRUE(WriteCameraSet(&s.scene, path.c_str(), nullptr, false, false, true));
  std::vector<detest::LibraryFileForm> forms =
      detest::WriteLibraryFileForms(s.folder.Path() + "/set", ".cm2", testsupport::ReadBytes(path));
  forms.push_back({"missing", s.folder.Path() + "/none.cm2", false});
  for (const detest::LibraryFileForm& form : forms) {
    FileScene t;
    EXPECT_EQ(ReadCameraSet(&t.scene, form.path.c_str(), nullptr), form.whole ? 1 : 0) << form.what;
    EXPECT_EQ(gIOFlags, 33) << form.what;
    if (form.whole) {
      EXPECT_FLOAT_EQ(ValueOf(t.scene, "Cam B", "focal"), 70) << form.what;
    }
  }
  gIOFlags = 0;
  gIOFlags2 = 0;
}

// A camera set that is compressed and cut short or damaged, or plain and
// cut short, is a failed read told by the file's name that leaves the
// scene's two cameras as they were: their channels and keys, the current
// camera, and no camera of the set beside them. Before, the part before
// the damage changed the cameras (and a set whose check failed added its
// camera and made it current) while the read was only answered as failed.
TEST(CameraSet, ASetCutShortOrDamagedLeavesTheCameras) {
  const std::string cameras = "{\nversion\n\t{\n\tnumber 6\n\t}\n";
  std::string text;
  {
    FileScene s;
    std::string lines = cameras + CameraWith("Dolly West", 45, 6) + CameraWith("Crane East", 90, 12);
    for (int i = 0; i < 12; ++i) lines += CameraWith("Jib " + std::to_string(i), 20 + 3 * i, i);
    ASSERT_EQ(s.Read(lines + "doc\n\t{\n\taddCamera Dolly West\n\taddCamera Crane East\n\tuseCamera Jib 11\n\t}\n}\n"),
              0);
    const std::string path = s.folder.Path() + "/set.cm2";
    ASSERT_TRUE(WriteCameraSet(&s.scene, path.c_str(), nullptr, false, false, true));
    text = testsupport::ReadBytes(path);
  }
  ASSERT_NE(text.find("useCamera Jib 11"), std::string::npos);
  testsupport::TempFolder folder;
  std::string packed;
  {
    const std::string gz = folder.Path() + "/packed.cmz";
    std::unique_ptr<BFile> out(BFile::OpenFile(gz.c_str(), BFile::kOpenWrite, true));
    ASSERT_TRUE(out && out->printf("%s", text.c_str()) && out->Close());
    packed = testsupport::ReadBytes(gz);
  }
  std::vector<testsupport::GzipForm> forms = testsupport::GzipFormsOf(packed, text);
  forms.push_back({"cut at a quarter", packed.substr(0, packed.size() / 4), true});
  forms.push_back({"plain text cut short", text.substr(0, text.size() * 2 / 3), true});
  int n = 0;
  for (const testsupport::GzipForm& form : forms) {
    SCOPED_TRACE(form.what);
    FileScene s;
    ASSERT_EQ(s.Read(cameras + CameraWith("Dolly West", 30, 5) + CameraWith("Crane East", 70, 9) +
                     "doc\n\t{\n\taddCamera Dolly West\n\taddCamera Crane East\n\tuseCamera Crane East\n\t}\n}\n"),
              0);
    DEActor3D* own[2] = {s.scene.GetNonFigureActorByInternalName("Dolly West"),
                         s.scene.GetNonFigureActorByInternalName("Crane East")};
    ASSERT_TRUE(own[0] && own[1]);
    DECamera* current = s.scene.fCurrentCamera;
    ASSERT_EQ(static_cast<DEActor3D*>(current), own[1]);
    const long actors = s.scene.NumActors();
    const std::string path = folder.Path() + "/set" + std::to_string(n++) + ".cm2";
    ASSERT_TRUE(testsupport::WriteBytes(path, form.bytes));
    testing::internal::CaptureStdout();
    const int read = ReadCameraSet(&s.scene, path.c_str(), nullptr);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read, form.damaged ? 0 : 1);
    if (!form.damaged) {
      EXPECT_FLOAT_EQ(ValueOf(s.scene, "Dolly West", "focal"), 45);
      EXPECT_NE(s.scene.GetNonFigureActorByInternalName("Jib 11"), nullptr);
      EXPECT_EQ(told.find("cannot be read"), std::string::npos) << told;
      continue;
    }
    EXPECT_NE(told.find("Warning: The camera set " + path + " cannot be read ("), std::string::npos) << told;
    EXPECT_EQ(s.scene.NumActors(), actors) << "no camera of the set stays";
    EXPECT_EQ(s.scene.fCurrentCamera, current);
    EXPECT_EQ(s.scene.MainPort()->Camera(), current);
    const float values[2][2] = {{30, 5}, {70, 9}};
    for (int c = 0; c < 2; ++c) {
      const std::string name = own[c]->GetInternalName();
      EXPECT_FLOAT_EQ(ValueOf(s.scene, name, "focal"), values[c][0]) << name;
      EXPECT_FLOAT_EQ(ValueOf(s.scene, name, "zTran"), values[c][1]) << name;
      for (const char* parm : {"focal", "zTran"}) {
        EXPECT_EQ(own[c]->FindParmByInternalName(parm)->Interp()->GetNumbKeys(), 1) << name << " " << parm;
      }
    }
  }
  gIOFlags = 0;
  gIOFlags2 = 0;
}

// A camera set whose camera is named like a prop or a light of the scene
// brings a camera of a name of its own, which the set's "useCamera" line
// still makes current: the scene's prop or light keeps its internal name.
// A set camera named like a camera of the scene sets that camera.
TEST(CameraSet, ACameraNamedLikeAPropOrLightLeavesItsName) {
  FileScene s;
  ASSERT_EQ(s.Read("{\nversion\n\t{\n\tnumber 6\n\t}\nprop Shared\n\t{\n\tgeomCustom\n\t\t{\n\t\tv 0 0 0\n\t\tv 1 0 0\n"
                   "\t\tv 0 1 0\n\t\tf 1 2 3\n\t\t}\n\tname Shared\n\t}\nlight LIGHT\n\t{\n\tname LIGHT\n\t}\n" +
                   CameraWith("MAIN", 25, 3) +
                   "doc\n\t{\n\taddActor Shared\n\taddLight LIGHT\n\taddCamera MAIN\n\tuseCamera MAIN\n\t}\n}\n"),
            0);
  const struct {
    const char* name;
    DESceneObject::ID kind;  // of the scene's actor of that name
    bool newCamera;
  } cases[] = {{"Shared", DESceneObject::kProp, true},
               {"LIGHT", DESceneObject::kLight, true},
               {"MAIN", DESceneObject::kCamera, false}};
  const std::string path = s.folder.Path() + "/set.cm2";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DEActor3D* own = s.scene.GetActorByInternalName(c.name);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->IsA(c.kind));
    const long actors = s.scene.NumActors();
    ASSERT_TRUE(testsupport::WriteBytes(path, "{\nversion\n\t{\n\tnumber 6\n\t}\n" + CameraWith(c.name, 77, 4) +
                                                  "doc\n\t{\n\tuseCamera " + c.name + "\n\t}\n}\n"));
    EXPECT_EQ(ReadCameraSet(&s.scene, path.c_str(), nullptr), 1);
    EXPECT_EQ(s.scene.GetActorByInternalName(c.name), own);
    EXPECT_STREQ(own->GetInternalName(), c.name);
    EXPECT_EQ(s.scene.NumActors(), actors + (c.newCamera ? 1 : 0));
    DECamera* current = s.scene.fCurrentCamera;
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current == own, !c.newCamera) << current->GetInternalName();
    EXPECT_FLOAT_EQ(ValueOf(s.scene, current->GetInternalName(), "focal"), 77.0f);
  }
  gIOFlags = 0;
  gIOFlags2 = 0;
}

// Two cameras with every lens channel of their own: "Near Lens" keyed over
// two frames with its hither beyond its yon, "Flat Lens" orthographic (focal
// 0) with a hither of 0 and a yon at its largest. Read, then saved and read
// again, each camera keeps its own values at both frames and hands them to
// its fields when applied; the hither of 0 stands for the smallest distance.
TEST(CameraBlock, LensChannelsOfTwoCamerasSurviveASaveAndRead) {
  const auto keyed = [](const char* parm, double at0, double at10) {
    return std::string("\t\t") + parm + " " + parm + "\n\t\t\t{\n\t\t\tname " + parm + "\n\t\t\tkeys\n\t\t\t\t{\n" +
           "\t\t\t\tk 0 " + std::to_string(at0) + "\n\t\t\t\tk 10 " + std::to_string(at10) + "\n\t\t\t\t}\n\t\t\t}\n";
  };
  const struct Lens {
    const char* camera;
    double focal[2], hither[2], yon[2], focus[2], fStop[2], open[2], close[2];
  } lenses[] = {{"Near Lens", {35, 50}, {0.5, 0.7}, {0.25, 40}, {3, 1.5}, {5.6, 8}, {0.1, 0.2}, {0.9, 0.6}},
                {"Flat Lens", {0, 0}, {0, 0}, {100000, 100000}, {0.5, 12}, {1.4, 22}, {0, 0.4}, {0.5, 1}}};
  std::string text = "{\nversion\n\t{\n\tnumber 6\n\t}\nmovieInfo\n\t{\n\tnumFrames 30\n\t}\n";
  for (const Lens& l : lenses)
    text += std::string("camera ") + l.camera + "\n\t{\n\tname " + l.camera + "\n\ton\n\tchannels\n\t\t{\n" +
            keyed("focal", l.focal[0], l.focal[1]) + keyed("hither", l.hither[0], l.hither[1]) +
            keyed("yon", l.yon[0], l.yon[1]) + keyed("focusDistance", l.focus[0], l.focus[1]) +
            keyed("fStop", l.fStop[0], l.fStop[1]) + keyed("shutterOpen", l.open[0], l.open[1]) +
            keyed("shutterClose", l.close[0], l.close[1]) + "\t\t}\n\t}\n";
  text += "doc\n\t{\n\taddCamera Near Lens\n\taddCamera Flat Lens\n\tuseCamera Flat Lens\n\t}\n}\n";
  const auto expectLenses = [&](DEScene& scene, const char* when) {
    gMovie = scene.fMovie;
    for (const Lens& l : lenses)
      for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(std::string(when) + ", " + l.camera + " at frame " + std::to_string(10 * k));
        DECamera* camera = dynamic_cast<DECamera*>(scene.GetNonFigureActorByInternalName(l.camera));
        ASSERT_NE(camera, nullptr);
        scene.fMovie->SetCurrentFrame(10.0f * k, false, false, false);
        camera->SetChanged(true);
        camera->ApplyParms();
        EXPECT_FLOAT_EQ(ValueOf(scene, l.camera, "focal"), l.focal[k]);
        EXPECT_FLOAT_EQ(camera->PerspectiveThird(), static_cast<float>(l.focal[k] / 25.4));
        EXPECT_FLOAT_EQ(camera->Hither(), l.hither[k] == 0 ? 1e-6f : static_cast<float>(l.hither[k]));
        EXPECT_FLOAT_EQ(camera->Yon(), static_cast<float>(l.yon[k]));
        EXPECT_FLOAT_EQ(camera->FocusDistance(), static_cast<float>(l.focus[k]));
        EXPECT_FLOAT_EQ(camera->FStop(), static_cast<float>(l.fStop[k]));
        EXPECT_FLOAT_EQ(camera->ShutterOpen(), static_cast<float>(l.open[k]));
        EXPECT_FLOAT_EQ(camera->ShutterClose(), static_cast<float>(l.close[k]));
      }
    scene.fMovie->SetCurrentFrame(0.0f, false, false, false);
  };
  FileScene s;
  ASSERT_EQ(s.Read(text), 0);
  expectLenses(s.scene, "read");
  const std::string saved = s.Save("lenses.dv3");
  FileScene t;
  ASSERT_EQ(t.Read(saved), 0);
  expectLenses(t.scene, "saved and read");
}

// Two cameras of a file under names of their own (one a prefix of the other,
// differing in case or only in a ":n" suffix): each block sets its own camera,
// "useCamera" makes the named one current, and a save and read keeps each
// camera's settings with it.
TEST(CameraBlock, TwoCamerasOfCloseNamesStayApart) {
  const char* cases[][3] = {{"Cam", "Cam 2", "Cam"},     {"Cam", "Cam 2", "Cam 2"}, {"Cam 2", "Cam", "Cam"},
                            {"cam", "Cam", "Cam"},       {"CAM_1", "CAM", "CAM"},   {"Cam:1", "Cam:2", "Cam:1"},
                            {"Cam:1", "Cam:2", "Cam:2"}, {"Cam:2", "Cam", "Cam"}};
  for (const auto& c : cases) {
    const std::string first = c[0], second = c[1], used = c[2];
    SCOPED_TRACE(first + " | " + second + " | use " + used);
    FileScene s;
    ASSERT_EQ(s.Read("{\nversion\n\t{\n\tnumber 6\n\t}\n" + CameraWith(first, 30, 5) + CameraWith(second, 70, 9) +
                     "doc\n\t{\n\taddCamera " + first + "\n\taddCamera " + second + "\n\tuseCamera " + used +
                     "\n\t}\n}\n"),
              0);
    const auto expectBoth = [&](DEScene& scene, const char* when) {
      SCOPED_TRACE(when);
      long cameras = 0;
      for (long i = 0; i < scene.NumActors(); ++i) cameras += scene.ActorAt(i)->IsA(DESceneObject::kCamera) ? 1 : 0;
      EXPECT_EQ(cameras, 2);
      EXPECT_FLOAT_EQ(ValueOf(scene, first, "focal"), 30.0f);
      EXPECT_FLOAT_EQ(ValueOf(scene, first, "zTran"), 5.0f);
      EXPECT_FLOAT_EQ(ValueOf(scene, second, "focal"), 70.0f);
      EXPECT_FLOAT_EQ(ValueOf(scene, second, "zTran"), 9.0f);
      ASSERT_NE(scene.fCurrentCamera, nullptr);
      EXPECT_EQ(scene.fCurrentCamera, scene.GetNonFigureActorByInternalName(used.c_str()));
    };
    expectBoth(s.scene, "read");
    const std::string saved = s.Save("saved.dv3");
    FileScene t;
    ASSERT_EQ(t.Read(saved), 0);
    expectBoth(t.scene, "saved and read");
  }
}

// A camera set saved over a range of frames keeps every key of its camera,
// at its own frame (a camera set is no ranged key write): read at a frame,
// the keys land from that frame on. The scene read into has two cameras of
// names of their own; only the one the set names changes.
TEST(CameraSet, ASetSavedOverARangeKeepsAllTheKeysOfItsCamera) {
  const std::string keyed =
      "camera Cam A\n\t{\n\tname Cam A\n\ton\n\tchannels\n\t\t{\n\t\tfocal focal\n\t\t\t{\n\t\t\tname focal\n"
      "\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 30\n\t\t\t\tk 5 40\n\t\t\t\tk 15 50\n\t\t\t\tk 25 60\n\t\t\t\t}\n"
      "\t\t\t}\n\t\t}\n\t}\n";
  const std::string head = "{\nversion\n\t{\n\tnumber 6\n\t}\nmovieInfo\n\t{\n\tnumFrames 60\n\t}\n";
  const struct {
    int readAt;
  } cases[] = {{0}, {7}};
  for (const auto& c : cases) {
    SCOPED_TRACE("read at frame " + std::to_string(c.readAt));
    FileScene s;
    ASSERT_EQ(s.Read(head + keyed + "doc\n\t{\n\taddCamera Cam A\n\t}\n}\n"), 0);
    gMovie = s.scene.fMovie;
    s.scene.SetAniRangeToSave(10, 20);
    const std::string path = s.folder.Path() + "/range.cm2";
    ASSERT_TRUE(WriteCameraSet(&s.scene, path.c_str(), nullptr, false, false, false));
    const std::string text = testsupport::ReadBytes(path);
    EXPECT_NE(text.find("\nclearFigureKeys 11\n"), std::string::npos) << text;
    for (const char* line : {"\t\t\t\tk  5  40\n", "\t\t\t\tk  15  50\n", "\t\t\t\tk  25  60\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line << text;

    FileScene t;
    ASSERT_EQ(t.Read(head + CameraWith("Cam A", 35, 5) + CameraWith("Cam B", 70, 9) +
                     "doc\n\t{\n\taddCamera Cam A\n\taddCamera Cam B\n\t}\n}\n"),
              0);
    gMovie = t.scene.fMovie;
    t.scene.fMovie->SetCurrentFrame(static_cast<float>(c.readAt), false, false, false);
    EXPECT_EQ(ReadCameraSet(&t.scene, path.c_str(), nullptr), 1);
    DEParm* focalA = t.scene.GetNonFigureActorByInternalName("Cam A")->FindParmByInternalName("focal");
    DEParm* focalB = t.scene.GetNonFigureActorByInternalName("Cam B")->FindParmByInternalName("focal");
    for (const auto& [frame, value] : {std::pair{5, 40.0f}, {15, 50.0f}, {25, 60.0f}}) {
      EXPECT_GE(focalA->Interp()->FindKeyIndex(c.readAt + frame), 0) << frame;
      EXPECT_FLOAT_EQ(focalA->GetValueFrame(static_cast<float>(c.readAt + frame)), value) << frame;
    }
    for (float frame : {0.0f, 12.0f, 30.0f, 59.0f}) EXPECT_FLOAT_EQ(focalB->GetValueFrame(frame), 70.0f) << frame;
    gIOFlags = 0;
    gIOFlags2 = 0;
  }
}
