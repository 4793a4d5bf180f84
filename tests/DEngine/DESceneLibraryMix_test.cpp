// Library figures, props and poses read into a scene that already holds
// things: two figures whose parts share names, two props, a pose for one
// of the figures, and the scene written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DESceneWriter.h"
#include "DEngineTestSupport.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct MixScene : ::testing::Test {
  MixScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 33;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    gSelectedActor = nullptr;
    Write("figure_hcb.obj", testsupport::ReadBytes(kData + "figure_hcb.obj"));
  }
  ~MixScene() override {
    owned.reset();
    gIOFlags = 33;
    gIOFlags2 = 0;
    gGeomHandler = saved;
    gSelectedActor = nullptr;
  }
  std::string Write(const char* name, const std::string& text) {
    const std::string path = folder.Path() + "/" + name;
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return path;
  }
  // The three-part figure under a name of its own, with its own colour of
  // the skin material and its own value of the hip's morph.
  std::string FigureFile(const char* file, const char* name, float red, float lift) {
    std::string text = testsupport::ReadBytes(kData + "figure_hcb.dv3");
    text = Replace(text, "\tname Trio\n", std::string("\tname ") + name + "\n\tmaterial skin\n\t\t{\n\t\tKdColor " +
                                              std::to_string(red) + " 0 0 1\n\t\t}\n");
    text = Replace(text, "keys\n\t\t\t\t{\n\t\t\t\tk 0 1\n", "keys\n\t\t\t\t{\n\t\t\t\tk 0 " + std::to_string(lift) + "\n");
    return Write(file, text);
  }
  static DEActor3D* Part(DEFigure* figure, const char* name) {
    for (long i = 0; figure && i < figure->NumActors(); ++i)
      if (strInternalNameMatch(figure->ActorAt(i)->GetInternalName(), name)) return figure->ActorAt(i);
    return nullptr;
  }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  testsupport::TempFolder folder;
};

// The display and internal name of every actor of the scene, in list order.
std::vector<std::pair<std::string, std::string>> Names(DEScene& scene) {
  std::vector<std::pair<std::string, std::string>> names;
  for (long i = 0; i < scene.NumActors(); ++i)
    names.emplace_back(scene.ActorAt(i)->GetInternalName(), scene.ActorAt(i)->GetName());
  return names;
}

TEST_F(MixScene, PropsReadAgainAreNumberedPastTheOnesThere) {
  Write("box.obj", testsupport::ReadBytes(kData + "figure_hcb.obj"));
  std::string props = Write("props.dv3",
                            "{\nversion\n{\nnumber 4.0\n}\nprop box\n{\nobjFileGeom 0 0 box.obj\nname Box 2\n}\n"
                            "prop ball\n{\nobjFileGeom 0 0 box.obj\nname Ball\n}\n}\n");
  ASSERT_EQ(scene.ReadPropLibraryFile(&props[0], 0), 0);
  DEActor3D* box = scene.GetActorByInternalName("box");
  DEActor3D* ball = scene.GetActorByInternalName("ball");
  ASSERT_TRUE(box && ball);
  ASSERT_EQ(scene.ReadPropLibraryFile(&props[0], 0), 0);
  ASSERT_EQ(scene.NumActors(), 4);
  // The props of the first read keep their names; the second pair is
  // numbered on, not given the same names again.
  EXPECT_STREQ(box->GetName(), "Box_1");
  EXPECT_STREQ(ball->GetName(), "Ball_1");
  std::vector<std::string> shown;
  for (const auto& n : Names(scene)) shown.push_back(n.second);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"Ball_1", "Ball_2", "Box_1", "Box_2"}));
  // Written and read back, every prop keeps the name it had.
  const std::string saved = folder.Path() + "/saved.dv3";
  ASSERT_TRUE(DESaveSceneFile(&scene, saved.c_str(), false, nullptr));
  DEScene back(nullptr, DEScene::NewMovie, nullptr);
  gIOFlags = 0x20;
  ASSERT_EQ(back.ReadScript(saved.c_str(), false, nullptr, 0, true, true), 0);
  EXPECT_EQ(Names(back), Names(scene));
}

TEST_F(MixScene, TwoFiguresOfTheSameShapeKeepTheirOwnPartsMaterialsMorphsAndPoses) {
  std::string ann = FigureFile("ann.dv3", "Ann", 0.25f, 0.5f);
  std::string bo = FigureFile("bo.dv3", "Bo", 0.75f, 0.125f);
  ASSERT_EQ(scene.ReadFigureLibraryFile(&ann[0], false, 0, 1, false, nullptr), 0);
  DEFigure* a = scene.CurrentFigure();
  ASSERT_EQ(scene.ReadFigureLibraryFile(&bo[0], false, 0, 1, false, nullptr), 0);
  DEFigure* b = scene.CurrentFigure();
  ASSERT_TRUE(a && b && a != b);
  ASSERT_EQ(scene.NumFigures(), 2);
  EXPECT_NE(b->FindBodyPartByInternalName("hip:2"), nullptr);
  EXPECT_EQ(Part(a, "hip")->Figure(), a);
  // A pose named after the first figure's parts goes to the current figure.
  std::string pose = Write("turn.dv2",
                           "{\nversion\n{\nnumber 4.0\n}\nactor hip:1\n{\nchannels\n{\nrotateY yRotate\n"
                           "{\nkeys\n{\nk 0 45\n}\n}\n}\n}\n}\n");
  EXPECT_EQ(scene.ReadPoseLibraryFile(pose.c_str()), 0);
  ASSERT_EQ(scene.NumFigures(), 2);

  const std::string saved = folder.Path() + "/saved.dv3";
  ASSERT_TRUE(DESaveSceneFile(&scene, saved.c_str(), false, nullptr));
  DEScene back(nullptr, DEScene::NewMovie, nullptr);
  gIOFlags = 0x20;
  ASSERT_EQ(back.ReadScript(saved.c_str(), false, nullptr, 0, true, true), 0);
  ASSERT_EQ(back.NumFigures(), 2);
  const struct {
    const char* name;
    float red, lift, turn;
  } expected[] = {{"Ann", 0.25f, 0.5f, 90.0f}, {"Bo", 0.75f, 0.125f, 45.0f}};
  for (DEScene* s : {&scene, &back})
    for (long i = 0; i < 2; ++i) {
      DEFigure* f = s->FigureAt(i);
      const auto& e = expected[i];
      SCOPED_TRACE(std::string(e.name) + (s == &back ? " read back" : ""));
      ASSERT_NE(f, nullptr);
      EXPECT_STREQ(f->GetName(), e.name);
      MEMaterial* skin = f->FindMaterialByInternalName("skin");
      ASSERT_NE(skin, nullptr);
      EXPECT_FLOAT_EQ(skin->fKdColor.r, e.red);
      DEActor3D* hip = Part(f, "hip");
      ASSERT_NE(hip, nullptr);
      ASSERT_NE(hip->FindParmByInternalName("Lift"), nullptr);
      EXPECT_FLOAT_EQ(hip->FindParmByInternalName("Lift")->GetValueFrame(0), e.lift);
      EXPECT_FLOAT_EQ(hip->FindParmByCode(2)->GetValueFrame(0), e.turn);
    }
}

// Files that are no figure at all fail their read and leave the scene's
// figure current and whole; none of them hangs or overflows the reader.
TEST_F(MixScene, HostileFigureFilesLeaveTheSceneUsable) {
  std::string deepFigures = "{\nversion\n{\nnumber 4.0\n}\n";
  for (int i = 0; i < 100000; ++i) deepFigures += "figure\n{\n";
  std::string deepChannels = "{\nactor hip:1\n{\n";
  for (int i = 0; i < 100000; ++i) deepChannels += "channels\n{\n";
  const struct {
    const char* file;
    std::string text;
    int result;
  } cases[] = {{"empty.dv3", "", 1},
               {"deepfigures.dv3", deepFigures, 1},
               {"deepchannels.dv3", deepChannels, 1},
               {"garbage.dv3", "}}}}{{{{ \x01\x02", 1}};
  std::string ann = FigureFile("ann.dv3", "Ann", 0.25f, 0.5f);
  ASSERT_EQ(scene.ReadFigureLibraryFile(&ann[0], false, 0, 1, false, nullptr), 0);
  DEFigure* a = scene.CurrentFigure();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = Write(c.file, c.text);
    EXPECT_EQ(scene.ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr), c.result);
    EXPECT_EQ(gIOFlags, 33);
    EXPECT_EQ(gIOFlags2 & 0x80, 0);
    EXPECT_EQ(gWarnPreDravo5, 0);
    EXPECT_EQ(a->NumActors(), 3);
    EXPECT_FLOAT_EQ(a->FindMaterialByInternalName("skin")->fKdColor.r, 0.25f);
  }
}

}  // namespace
namespace {

// Hair read for the second figure replaces that figure's hair only; the
// first figure's hair stays on the first figure's head.
TEST_F(MixScene, HairOfOneFigureLeavesTheOthersHairAlone) {
  std::string ann = FigureFile("ann.dv3", "Ann", 0.25f, 0.5f);
  std::string bo = FigureFile("bo.dv3", "Bo", 0.75f, 0.125f);
  ASSERT_EQ(scene.ReadFigureLibraryFile(&ann[0], false, 0, 1, false, nullptr), 0);
  DEFigure* a = scene.CurrentFigure();
  ASSERT_EQ(scene.ReadFigureLibraryFile(&bo[0], false, 0, 1, false, nullptr), 0);
  DEFigure* b = scene.CurrentFigure();
  Write("box.obj", testsupport::ReadBytes(kData + "figure_hcb.obj"));
  std::string bob = Write("bob.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop bob\n{\nobjFileGeom 0 0 box.obj\nname Bob 3\n}\n}\n");
  std::string curls =
      Write("curls.dv3", "{\nversion\n{\nnumber 4.0\n}\nprop curls\n{\nobjFileGeom 0 0 box.obj\nname Curls\n}\n}\n");
  scene.SelectFigure(a, false);
  EXPECT_EQ(scene.ReadHairSet(&bob[0], nullptr, 1), 1);
  DEActor3D* annHair = a->FindReplaceableHairActor();
  ASSERT_NE(annHair, nullptr);
  scene.SelectFigure(b, false);
  EXPECT_EQ(scene.ReadHairSet(&bob[0], nullptr, 1), 1);
  EXPECT_EQ(scene.ReadHairSet(&curls[0], nullptr, 1), 1);
  EXPECT_TRUE(scene.ActorIsInScene(annHair));
  EXPECT_EQ(a->FindReplaceableHairActor(), annHair);
  EXPECT_EQ(annHair->Parent(), Part(a, "head"));
  DEActor3D* boHair = b->FindReplaceableHairActor();
  ASSERT_NE(boHair, nullptr);
  EXPECT_STREQ(boHair->GetName(), "Curls");
  EXPECT_EQ(boHair->Parent(), Part(b, "head"));
  // Bo's first hair went; only the two figures' own hair are left.
  long hair = 0;
  for (DEFigure* f : {a, b})
    for (long i = 0; i < f->NumActors(); ++i)
      if (strstr(f->ActorAt(i)->GetInternalName(), "figureHair")) ++hair;
  EXPECT_EQ(hair, 2);
}

}  // namespace
