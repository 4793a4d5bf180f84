// Two figures of the same three parts (their parts share names but for the
// figure suffix), each with seams of its own, and the first figure's head
// welded to the second figure's chest as well: the welds come back from a
// saved scene.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

struct WeldScene : FileScene {
  WeldScene() {
    testsupport::WriteBytes(folder.Path() + "/figure_hcb.obj", testsupport::ReadBytes(kData + "figure_hcb.obj"));
  }
  int ReadFixture() { return Read(testsupport::ReadBytes(kData + "weld_two_figures.dv3")); }
  DEActor3D* Part(const char* name) { return scene.GetActorByExtactInternalName(name); }
  // Every figure's channels at the frame, posed and welded as for a picture.
  void GoTo(float frame) {
    gMovie = scene.fMovie;
    scene.fMovie->SetCurrentFrame(frame, false, false, false);
    for (long f = 0; f < scene.NumFigures(); ++f) scene.FigureAt(f)->RootActor()->ApplyParms();
    scene.ComputeSceneGeometries(false);
  }
  // The goals of the part by internal name, in goal order, each with the
  // size of its map.
  std::string Goals(const char* name) {
    DEActor3D* a = Part(name);
    if (!a) return "missing";
    std::string s;
    for (long j = 0; j < a->NumWeldGoalActors(); ++j)
      s += std::string(a->WeldGoalActor(j) ? a->WeldGoalActor(j)->GetInternalName() : "none") + "/" +
           std::to_string(a->NumWeldGoalsForActor(j)) + " ";
    return s;
  }
};

const struct GoalCase {
  const char* part;
  const char* goals;
} kGoals[] = {{"hip:1", ""},
              {"chest:1", "hip:1/2 "},
              {"head:1", "chest:1/2 chest:2/2 "},
              {"hip:2", ""},
              {"chest:2", "hip:2/2 "},
              {"head:2", "chest:2/2 "}};

}  // namespace

// The first figure's weld to the second figure's chest is written in the
// first figure's block, before the second figure's parts: it is welded once
// the file is read, and written back the same.
TEST(WeldTwoFigures, WeldsToALaterFiguresPartComeBackFromASavedScene) {
  WeldScene s;
  ASSERT_EQ(s.ReadFixture(), 0);
  for (const GoalCase& c : kGoals) EXPECT_EQ(s.Goals(c.part), c.goals) << c.part;
  const std::string first = s.Save("first.dv3");
  EXPECT_NE(first.find("\tweld    head:1  \n\t\t\t chest:2\n"), std::string::npos);
  // Read back in a folder of its own, its geometry named there.
  WeldScene t;
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;)
    moved.replace(at, s.folder.Path().size(), t.folder.Path());
  ASSERT_EQ(t.Read(moved, "first.dv3"), 0);
  for (const GoalCase& c : kGoals) EXPECT_EQ(t.Goals(c.part), c.goals) << c.part << " read back";
  EXPECT_EQ(FirstDifference(moved, t.Save("second.dv3")), "");
}

// A weld line naming an actor the file never gives, or a part welded to
// itself, welds nothing and leaves the other welds as they are.
TEST(WeldTwoFigures, WeldLinesNamingNoActorWeldNothing) {
  WeldScene s;
  std::string text = testsupport::ReadBytes(kData + "weld_two_figures.dv3");
  const std::string anchor = "\tallowsBending 1\n\t}\n";
  const size_t at = text.find(anchor);
  ASSERT_NE(at, std::string::npos);
  text.insert(at, "\tweld head:1\n\tnobody:9\n\tweld nobody:9\n\tchest:1\n\tweld chest:1\n\tchest:1\n");
  ASSERT_EQ(s.Read(text), 0);
  for (const GoalCase& c : kGoals) EXPECT_EQ(s.Goals(c.part), c.goals) << c.part;
}
