// Two figures of the same three parts (their parts share names but for the
// figure suffix), each with seams of its own, and the first figure's head
// welded to the second figure's chest as well: the welds come back from a
// saved scene and from the undo of either figure's deletion, and every seam
// stays closed as the chests and heads bend between keyed frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEFigureDeletionUndoData.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "TempFolder.h"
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

namespace {

// The posed points of a part as it is drawn.
const VERTEX* Posed(DEActor3D* a) { return a && a->DList() ? a->DList()->verts : nullptr; }

float Distance(const VERTEX& a, const VERTEX& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Each welded vertex of the four bending parts lies on its partner's vertex
// as posed; with two partners the later one holds it.
void ExpectSeamsClosed(WeldScene& s) {
  for (const char* name : {"chest:1", "head:1", "chest:2", "head:2"}) {
    DEActor3D* a = s.Part(name);
    ASSERT_NE(a, nullptr) << name;
    const VERTEX* mine = Posed(a);
    ASSERT_NE(mine, nullptr) << name;
    // The holder of each welded vertex: the last goal that maps it.
    std::vector<long> holder(static_cast<size_t>(a->Geom()->numbVerts), -1);
    for (long j = 0; j < a->NumWeldGoalActors(); ++j)
      for (const auto& pair : a->WeldGoalsForActor(a->WeldGoalActor(j))) holder[static_cast<size_t>(pair.first)] = j;
    for (long v = 0; v < a->Geom()->numbVerts; ++v) {
      const long j = holder[static_cast<size_t>(v)];
      if (j < 0) continue;
      DEActor3D* goal = a->WeldGoalActor(j);
      const VERTEX* theirs = Posed(goal);
      ASSERT_NE(theirs, nullptr);
      const long w = a->WeldGoal(j, v);
      EXPECT_LT(Distance(mine[v], theirs[w]), 1e-5f)
          << name << " vertex " << v << " on " << goal->GetInternalName() << " vertex " << w << ": (" << mine[v].x
          << " " << mine[v].y << ") against (" << theirs[w].x << " " << theirs[w].y << ")";
    }
  }
}

}  // namespace

// At the keys and between them, visited forwards and back, every seam is
// closed on its partner as posed at that frame. The seams do move: the bent
// chests' upper edges leave their rest places.
TEST(WeldTwoFigures, SeamsStayClosedAtAndBetweenKeyedFrames) {
  WeldScene s;
  ASSERT_EQ(s.ReadFixture(), 0);
  ASSERT_EQ(s.Goals("head:1"), "chest:1/2 chest:2/2 ");
  std::vector<VERTEX> chestTops[2];
  for (float frame : {0.0f, 5.0f, 10.0f, 5.0f, 0.0f}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    s.GoTo(frame);
    ExpectSeamsClosed(s);
    // The chests' upper edges (vertices 2 and 3) as bent at this frame.
    for (int f = 0; f < 2; ++f) {
      const VERTEX* top = Posed(s.Part(f == 0 ? "chest:1" : "chest:2"));
      ASSERT_NE(top, nullptr);
      chestTops[f].push_back(top[2]);
      chestTops[f].push_back(top[3]);
    }
  }
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE("figure " + std::to_string(f + 1));
    const std::vector<VERTEX>& t = chestTops[f];
    // Frames 0, 5, 10, 5, 0: two vertices each.
    EXPECT_LT(Distance(t[0], VERTEX{0, 2, 0}), 1e-5f) << "at rest at frame 0";
    EXPECT_GT(Distance(t[2], t[0]), 0.1f) << "bent at frame 5";
    EXPECT_GT(Distance(t[4], t[2]), 0.1f) << "bent further at frame 10";
    EXPECT_LT(Distance(t[6], t[2]), 1e-5f) << "frame 5 again";
    EXPECT_LT(Distance(t[8], t[0]), 1e-5f) << "frame 0 again";
  }
}

// Either figure deleted and the deletion undone, twice: the seams between
// the two figures (the first head on the second chest, and the second head,
// welded here, on the first chest) come back with the figure's own, and
// close again between keyed frames.
TEST(WeldTwoFigures, UndoingAFiguresDeletionWeldsItsSeamsWithTheOtherFigureAgain) {
  for (const int deleted : {1, 0}) {
    SCOPED_TRACE("figure " + std::to_string(deleted + 1) + " deleted");
    testsupport::TempFolderAsTmpdir temp;
    WeldScene s;
    ASSERT_EQ(s.ReadFixture(), 0);
    SetActorWeldGoals(s.Part("head:2"), s.Part("chest:1"));
    std::vector<std::string> before;
    for (const GoalCase& c : kGoals) before.push_back(s.Goals(c.part));
    ASSERT_EQ(before[5], "chest:2/2 chest:1/2 ");
    DEFigureDeletionUndoData record(s.scene.FigureAt(deleted));
    record.RememberFigure(true);
    ASSERT_TRUE(record.FileWritten());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      record.DeleteFigure(true);
      ASSERT_EQ(s.scene.NumFigures(), 1);
      record.RestoreDeletedFigure();
      ASSERT_EQ(s.scene.NumFigures(), 2);
      for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(s.Goals(kGoals[i].part), before[i]) << kGoals[i].part;
      for (float frame : {5.0f, 10.0f}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        s.GoTo(frame);
        ExpectSeamsClosed(s);
      }
      s.GoTo(0.0f);
      record.RememberFigure(true);  // a redo deletes again from fresh links
    }
  }
}

namespace {

// The deformer channels of the six parts, each with its weight count and the
// actors it names, one part a line.
std::string JointChannels(WeldScene& s) {
  std::string out;
  for (const GoalCase& c : kGoals) {
    DEActor3D* a = s.Part(c.part);
    out += std::string(c.part) + ":";
    for (long i = 0; a && i < a->NumParms(); ++i)
      if (auto* d = dynamic_cast<DEDeformerParm*>(a->Parms().GetAt(static_cast<int>(i)))) {
        out += std::string(" ") + d->InternalName().c_str() + "(" + std::to_string(d->NumWeights()) + ")";
        for (DEActor3D* o : d->OtherActors()) out += std::string("/") + (o ? o->GetInternalName() : "none");
      }
    out += "\n";
  }
  return out;
}

}  // namespace

// Smooth-translation pairs between the first figure's chest and hip and its
// head and chest, and between the second figure's chest and hip: each pair
// names the parts of its own figure, comes back from a saved scene, and a
// copy of the first chest's joints onto the second chest names the second
// figure's head.
TEST(WeldTwoFigures, SmoothTranslationPairsOfBothFiguresNameTheirOwnParts) {
  WeldScene s;
  ASSERT_EQ(s.ReadFixture(), 0);
  for (const char* name : {"chest:1", "head:1", "chest:2"}) s.Part(name)->CreateSmoothTranChannels();
  const std::string expected =
      "hip:1: chest_translate(4)/chest:1\n"
      "chest:1: jointz(4)/hip:1 hip_translate(4)/hip:1 head_translate(4)/head:1\n"
      "head:1: jointz(4)/chest:1 chest_translate(4)/chest:1\n"
      "hip:2: chest_translate(4)/chest:2\n"
      "chest:2: jointz(4)/hip:2 hip_translate(4)/hip:2\n"
      "head:2: jointz(4)/chest:2\n";
  EXPECT_EQ(JointChannels(s), expected);
  const std::string first = s.Save("first.dv3");
  WeldScene t;
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;)
    moved.replace(at, s.folder.Path().size(), t.folder.Path());
  ASSERT_EQ(t.Read(moved, "first.dv3"), 0);
  EXPECT_EQ(JointChannels(t), expected);
  EXPECT_EQ(FirstDifference(moved, t.Save("second.dv3")), "");
  t.Part("chest:2")->CopyJointZonesFrom(t.Part("chest:1"), false, false, true);
  std::string copied = expected;
  const std::string chest2 = "chest:2: jointz(4)/hip:2 hip_translate(4)/hip:2";
  copied.replace(copied.find(chest2), chest2.size(), chest2 + " head_translate(4)/head:2");
  EXPECT_EQ(JointChannels(t), copied);
}
