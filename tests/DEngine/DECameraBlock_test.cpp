// Camera blocks, camera set files and camera ports.
#include <gtest/gtest.h>

#include <string>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DECamera.h"
#include "DECameraBlock.h"
#include "DECameraPort.h"
#include "DEGlobals.h"
#include "DEParser.h"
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
