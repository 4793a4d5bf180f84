// The doc block: what it sets, what importing leaves alone, and its text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BSFile.h"
#include "DEAnimSet.h"
#include "DECamera.h"
#include "ChannelScene.h"
#include "DEDocBlock.h"
#include "DEGlobals.h"
#include "DEParser.h"
#include "FileScene.h"

namespace {

void ReadDoc(DEScene& scene, const std::string& body) {
  BSFile f;
  f.Open("w", 0);
  f.printf("{\ndoc\n\t{\n%s\t}\n}\n", body.c_str());
  f.rewind();
  DEParser parser;
  scene.InitParser(&parser);
  parser.ParseAsciiStream(&f);
}

std::string DocText(DEScene& scene) {
  BSFile f;
  f.Open("w", 0);
  EXPECT_EQ(scene.WriteDocBlock(&f), 0);
  return MemoryFileText(f);
}

}  // namespace

TEST(DocBlock, ProductionFrameWordsMapBothWays) {
  const struct {
    int read, setting;
  } cases[] = {{2, 1}, {1, 2}, {0, 3}};
  for (const auto& c : cases) {
    ChannelScene s;
    ReadDoc(s.scene, "\tproductionFrame " + std::to_string(c.read) + "\n");
    EXPECT_EQ(s.scene.fProductionFrame, c.setting);
    EXPECT_NE(DocText(s.scene).find("\tproductionFrame " + std::to_string(c.read) + "\n"), std::string::npos);
  }
  ChannelScene other;
  ReadDoc(other.scene, "\tproductionFrame 7\n");
  EXPECT_EQ(other.scene.fProductionFrame, 0);
  EXPECT_EQ(DocText(other.scene).find("productionFrame"), std::string::npos);
}

TEST(DocBlock, ImportingKeepsTheDisplaySettings) {
  ChannelScene s;
  s.scene.fDisplayStyle = 5;
  gImportingFile = 1;
  ReadDoc(s.scene, "\tdisplayMode WIREFRAME\n\tdimensions 100 50\n\thorizon 1\n\tbackgroundFile back.png\n");
  gImportingFile = 0;
  EXPECT_EQ(s.scene.fDisplayStyle, 5);
  EXPECT_EQ(gHorizon, 0);
  EXPECT_STREQ(s.scene.fBackgroundFileName.c_str(), "back.png");  // not a display setting
  ReadDoc(s.scene, "\tdisplayMode SHADED\n\tdimensions 100 50\n");
  EXPECT_EQ(s.scene.fDisplayStyle, static_cast<double>(gFileVersion) >= 3.0 ? 5 : 8);
  EXPECT_FLOAT_EQ(s.scene.Aspect(), 2.0f);
}

TEST(DocBlock, StartupScriptsAreKeptAndWrittenBackNotRun) {
  ChannelScene s;
  ReadDoc(s.scene, "\tpythonStartupScript 0 0 :Runtime:Python:start.py\n");
  EXPECT_STREQ(s.scene.fStartupScriptPath.c_str(), ":Runtime:Python:start.py");
  ReadDoc(s.scene, "\tpythonStartupScriptEx \"scripts/my start.py\" -a -b\n");
  EXPECT_STREQ(s.scene.fStartupScriptPath.c_str(), "scripts/my start.py");
  EXPECT_STREQ(s.scene.fStartupScriptArgs.c_str(), "-a -b");
  EXPECT_NE(DocText(s.scene).find("\tpythonStartupScriptEx \"scripts/my start.py\" -a -b\n\t}\n"), std::string::npos);
  ChannelScene t;
  ReadDoc(t.scene, "\tpythonStartupScriptEx \"\"\n");
  EXPECT_FALSE(t.scene.fHasStartupScript);
  ReadDoc(t.scene, "\tpythonStartupScriptEx \"unclosed.py -x\n");
  EXPECT_FALSE(t.scene.fHasStartupScript);
}

TEST(DocBlock, CategoriesAndColoursReadBack) {
  ChannelScene s;
  ReadDoc(s.scene, "\tcategory 9820 \"Hand pose\" 1 2 3\n\tcategory 0 \"skipped\" 1 2 3\n\tshadowColor 0 0 1\n");
  ASSERT_EQ(s.scene.NumCategories(), 1);
  EXPECT_EQ(s.scene.CategoryAt(0).id, 9820);
  EXPECT_EQ(gShadowColor[2], 65535);
  const std::string text = DocText(s.scene);
  EXPECT_NE(text.find("\tcategories\t\t1 \n\tcategory\t\t9820 \"Hand pose\" 1 2 3 \n"), std::string::npos);
  EXPECT_NE(text.find("\tshadowColor\t\t0 0 1 \n"), std::string::npos);
  gShadowColor[2] = 0;
}

namespace {

DECamera* SceneCamera(ChannelScene& s, const char* internal) {
  auto* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  cam->SetInternalName(internal, false, false);
  cam->SetName(internal, false, false);
  s.scene.AddActorToEnd(cam, false, false);
  return cam;
}

}  // namespace

// Two cameras of their own fill the slots they are named for; a name that
// resolves to nothing leaves a slot as it was, and the face and hand slots
// never take the posing camera but the scene's own following cameras.
TEST(DocBlock, CameraSlotsTakeTheCamerasNamed) {
  ChannelScene s;
  DECamera* studio = SceneCamera(s, "STUDIO_CAM");
  DECamera* crane = SceneCamera(s, "CRANE_CAM");
  DECamera* face = SceneCamera(s, "FACE_CAMERA");
  DECamera* lhand = SceneCamera(s, "LHAND_CAMERA");
  ReadDoc(s.scene,
          "\tmainCamera STUDIO_CAM\n\tauxCamera CRANE_CAM\n\tmainCamera NO_SUCH_CAM\n"
          "\tposingCamera CRANE_CAM\n\tfaceCamera CRANE_CAM\n\tlHandCamera CRANE_CAM\n"
          "\trHandCamera CRANE_CAM\n\tdollyCamera STUDIO_CAM\n\tuseCamera CRANE_CAM\n");
  const struct {
    int slot;
    DECamera* expected;
  } cases[] = {{DEScene::kCamMain, studio},     {DEScene::kCamAux, crane},   {DEScene::kCamPosing, crane},
               {DEScene::kCamFace, face},       {DEScene::kCamLeftHand, lhand},
               {DEScene::kCamRightHand, nullptr},  // the scene has no right-hand camera
               {DEScene::kCamDolly, studio}};
  for (const auto& c : cases) EXPECT_EQ(s.scene.fStandardCams[c.slot], c.expected) << "slot " << c.slot;
  EXPECT_EQ(s.scene.fCurrentCamera, crane);
  EXPECT_EQ(s.scene.MainPort()->Camera(), crane);
  // A camera that is not the posing camera goes into the face slot as named.
  ReadDoc(s.scene, "\tfaceCamera STUDIO_CAM\n");
  EXPECT_EQ(s.scene.fStandardCams[DEScene::kCamFace], studio);
  const std::string text = DocText(s.scene);
  EXPECT_NE(text.find("\tmainCamera STUDIO_CAM\n\tauxCamera CRANE_CAM\n\tuseCamera CRANE_CAM\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\tposingCamera CRANE_CAM\n\tfaceCamera STUDIO_CAM\n\tlHandCamera LHAND_CAMERA\n"),
            std::string::npos)
      << text;
}

// A document that never set its ambient-occlusion preview saves the
// settings a new document starts with, and a read file's own settings win.
TEST(DocBlock, AmbientOcclusionSettingsStartAtTheirDefaults) {
  ChannelScene s;
  EXPECT_NE(DocText(s.scene).find("\taoSamples 3\n\taoDist 0.058135\n\taoBias 0.000900\n\taoAndIDL 0\n"),
            std::string::npos)
      << DocText(s.scene);
  ReadDoc(s.scene, "\taoSamples 12\n\taoDist 0.5\n\taoBias 0.02\n\taoAndIDL 1\n");
  EXPECT_NE(DocText(s.scene).find("\taoSamples 12\n\taoDist 0.500000\n\taoBias 0.020000\n\taoAndIDL 1\n"),
            std::string::npos);
}

// An occlusion distance or bias that is no finite number is refused with a
// warning and the scene keeps its setting: it was saved as "inf", which
// reads back as no number.
TEST(DocBlock, AmbientOcclusionValuesThatAreNoFiniteNumbersAreRefused) {
  ChannelScene s;
  ReadDoc(s.scene, "\taoDist 0.5\n\taoBias 0.02\n");
  testing::internal::CaptureStdout();
  ReadDoc(s.scene, "\taoDist 1e400\n\taoBias -1e39\n");
  const std::string told = testing::internal::GetCapturedStdout();
  EXPECT_NE(DocText(s.scene).find("\taoDist 0.500000\n\taoBias 0.020000\n"), std::string::npos)
      << DocText(s.scene);
  for (const char* keyword : {"aoDist", "aoBias"})
    EXPECT_NE(told.find("\"" + std::string(keyword) + "\" has the value"), std::string::npos) << keyword << told;
}

// Two actors whose names differ only in the figure number (as the parts of
// two figures of one kind do) keep animation set entries of their own, both
// when the file read defines them and when the scene already holds them.
TEST(DocBlock, AnimationSetEntriesBindTheActorOfTheirOwnName) {
  const std::string sets =
      "animSets\n{\nanimSet Walk\n{\nparm 0 10 lamp:2\nlift\nparm 5 8 lamp:1\nlift\n}\n}\n";
  FileScene s;
  std::string text = "{\nversion\n{\nnumber 4.5\n}\nmovieInfo\n{\nnumFrames 20\n}\n"
                     "actor UNIVERSE\n{\nname UNIVERSE\non\n}\n";
  for (const char* n : {"lamp:1", "lamp:2"})
    text += std::string("prop ") + n + "\n{\nname " + n +
            "\non\nparent UNIVERSE\nchannels\n{\nvalueParm lift\n{\nname lift\nkeys\n{\nk 0 0\n}\n}\n}\n}\n";
  ASSERT_EQ(s.Read(text + "doc\n{\nrootActor UNIVERSE\n" + sets + "}\n}\n"), 0);
  ASSERT_NE(s.scene.AnimSetAt(0), nullptr);
  EXPECT_EQ(s.scene.AnimSetAt(0)->NumEntries(), 2);
  const std::string saved = s.Save("walk.dv3");
  EXPECT_NE(saved.find("\t\t\tparm 0 10 lamp:2\n\t\t\t\t\tlift\n\t\t\tparm 5 8 lamp:1\n\t\t\t\t\tlift\n"),
            std::string::npos)
      << saved;

  ChannelScene c;
  DEParm* first = c.AddParm(c.AddActor("lamp:1"), 111, "lift", 65);
  DEParm* second = c.AddParm(c.AddActor("lamp:2"), 111, "lift", 65);
  ReadDoc(c.scene, sets);
  DEAnimSet* set = c.scene.AnimSetAt(0);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->NumEntries(), 2);
  for (long i = 0; i < set->NumEntries(); ++i) {
    const DEAnimSetEntry* e = set->NthEntry(static_cast<int>(i + 1));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Object(), e->First() == 0 ? static_cast<DESceneObject*>(second) : first) << e->First();
  }
}

namespace {

// The actor of a kind under a name, or none (the read makes the internal
// names unique; the names stay as written).
DEActor3D* OfKind(DEScene& scene, DESceneObject::ID kind, const char* name) {
  for (long i = 0; i < scene.NumActors(); ++i) {
    DEActor3D* a = scene.ActorAt(i);
    if (a && a->IsA(kind) && strcmp(a->GetName(), name) == 0) return a;
  }
  return nullptr;
}

// A prop, a light and a camera all named TELE_TWO beside a camera WIDE_ONE,
// the blocks in the order given.
std::string ClashingNames(bool camerasFirst) {
  const std::string prop =
      "prop TELE_TWO\n\t{\n\tgeomCustom\n\t\t{\n\t\tv 0 0 0\n\t\tv 1 0 0\n\t\tv 1 1 0\n\t\tf 1 2 3\n\t\t}\n"
      "\tname Tele Prop\n\ton\n\t}\n"
      "light TELE_TWO\n\t{\n\tlightType 0\n\tname Tele Lamp\n\ton\n\tlightOn 1\n\t}\n";
  const std::string cameras =
      "camera WIDE_ONE\n\t{\n\tname Wide One\n\ton\n\t}\ncamera TELE_TWO\n\t{\n\tname Tele Two\n\ton\n\t}\n";
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + (camerasFirst ? cameras + prop : prop + cameras) +
         "doc\n\t{\n\taddActor TELE_TWO\n\taddLight TELE_TWO\n\taddCamera WIDE_ONE\n\taddCamera TELE_TWO\n"
         "\tmainCamera WIDE_ONE\n\tauxCamera TELE_TWO\n\tuseCamera TELE_TWO\n\t}\n}\n";
}

}  // namespace

// A camera named as a prop and a light are: the doc block's camera lines
// take the camera, its light line the light, before a save and after it.
// Before, the prop (found first) was no camera, so the render went through
// the main camera instead of the one asked for.
TEST(DocBlock, CameraLinesTakeTheCameraOfANameAPropAndALightShare) {
  for (const bool camerasFirst : {false, true}) {
    SCOPED_TRACE(camerasFirst ? "cameras first" : "prop and light first");
    FileScene first;
    ASSERT_EQ(first.Read(ClashingNames(camerasFirst)), 0);
    std::string saved;
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "as read" : "after a save and read");
      FileScene second;
      if (pass == 1) {
        ASSERT_EQ(second.Read(saved, "saved.dv3"), 0);
      }
      DEScene& scene = pass == 0 ? first.scene : second.scene;
      DEActor3D* tele = OfKind(scene, DESceneObject::kCamera, "Tele Two");
      DEActor3D* wide = OfKind(scene, DESceneObject::kCamera, "Wide One");
      ASSERT_NE(tele, nullptr);
      ASSERT_NE(wide, nullptr);
      EXPECT_EQ(scene.fCurrentCamera, tele);
      EXPECT_EQ(scene.MainPort()->Camera(), tele);
      EXPECT_EQ(scene.fStandardCams[DEScene::kCamMain], wide);
      EXPECT_EQ(scene.fStandardCams[DEScene::kCamAux], tele);
      EXPECT_EQ(scene.NumLights(), 1);
      EXPECT_NE(OfKind(scene, DESceneObject::kLight, "Tele Lamp"), nullptr);
      EXPECT_NE(OfKind(scene, DESceneObject::kPropKind, "Tele Prop"), nullptr);
      if (pass == 0) {
        saved = first.Save("saved.dv3");
        ASSERT_NE(saved.find("\tuseCamera "), std::string::npos) << saved;
      }
    }
  }
}
