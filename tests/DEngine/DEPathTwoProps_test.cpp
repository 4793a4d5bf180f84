// Two props, each on a motion path of its own, in one scene: where each is
// put on and between its nodes, what a save and a read keep, edits and
// deletions of one that leave the other alone, and damaged path sections.
//
// The kite goes once round a closed square of side 2 (five nodes, the last
// back on the first, frames 1 to 41, jump start) and turns about y from 0
// to 360 degrees; its own yTran is keyed at frames 0, 20 and 40. The sled
// climbs 1 and then runs 3 along z (three nodes, frames 11 to 31, a
// displacement from its first node), turns about x to 30 and then 90
// degrees and is scaled 2 at its middle node; its own xTran is keyed from
// 4 at frame 0 to 6 at frame 40. Every handle lies along its side with the
// side's length, so each curve is the straight side itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEMovie.h"
#include "DEPath.h"
#include "DEPathPropManager.h"
#include "DEPathProps.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "FileScene.h"
#include "TempFolder.h"

namespace {

// Where a prop stands and how it is turned and scaled at a timeline frame:
// its world translation, the angle of its turn about the one axis its path
// turns it about, and its scale.
struct Placement {
  double x, y, z;
  double angle;  // degrees
  double scale;
};

// A scene of its own, which is also the program's current one (the
// path-prop manager deletes display props through it), with the fixture
// read into it unless it is to read another text.
struct TwoPropScene : FileScene {
  explicit TwoPropScene(bool readFixture = true) : previous(DEScene::msCurrentScene) {
    DEScene::msCurrentScene = &scene;
    gMovie = scene.fMovie;
    if (!readFixture) return;
    EXPECT_EQ(Read(Fixture("path_two_props.dv3")), 0);
    Find();
  }
  ~TwoPropScene() {
    if (dePathPropManager.scene == &scene) {
      dePathPropManager.Clear(false);
      DEPathPropManager::SetScene(nullptr, false, false);
      dePathPropManager.selectedEntry = 0;
    }
    DEScene::msCurrentScene = previous;
  }
  void Find() {
    kite = scene.GetActorByInternalName("kite");
    sled = scene.GetActorByInternalName("sled");
  }
  // The manager takes the scene, as a host does once the scene is open.
  void Track() { DEPathPropManager::SetScene(&scene, false, false); }
  int EntryOf(DEActor3D* a) { return dePathPropManager.Get(a); }
  DEPath& PathOf(DEActor3D* a) { return (*a->PathsIfAny())[0]; }

  // The kite turns about y, the sled about x.
  Placement At(DEActor3D* a, int frame) {
    gMovie = scene.fMovie;  // the channels read the current movie's frame
    scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, true, false);
    a->ApplyParms();
    const auto& m = a->fWorldMat;
    Placement p{m[3][0], m[3][1], m[3][2], 0.0, 0.0};
    if (a == kite) {
      p.scale = std::sqrt(m[0][0] * m[0][0] + m[0][2] * m[0][2]);
      p.angle = std::atan2(-m[0][2], m[0][0]) / 0.017453292519943295;
    } else {
      p.scale = std::sqrt(m[1][1] * m[1][1] + m[1][2] * m[1][2]);
      p.angle = std::atan2(m[1][2], m[1][1]) / 0.017453292519943295;
    }
    return p;
  }

  DEScene* previous;
  DEActor3D* kite = nullptr;
  DEActor3D* sled = nullptr;
};

// Turns are compared modulo a whole turn (360 comes back as 0).
void ExpectPlacement(const Placement& got, const Placement& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-4) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4) << what;
  EXPECT_NEAR(got.z, want.z, 1e-4) << what;
  const double turn = std::remainder(got.angle - want.angle, 360.0);
  EXPECT_NEAR(turn, 0.0, 1e-3) << what << ": turned " << got.angle << ", not " << want.angle;
  EXPECT_NEAR(got.scale, want.scale, 1e-4) << what;
}

struct Expected {
  int frame;
  Placement kite, sled;
};

// Worked from the nodes: the kite covers 8 units in 40 frames and reaches
// node k in turn at frame 10k; the sled covers 4 units in 20 frames from
// frame 10 and reaches node k in turn, scale and place at frame 10 + 10k.
const Expected kExpected[] = {
    {0, {0, 0, 0, 0, 1}, {4.0, 0, 0, 0, 1}},      // before the sled's range: its own channels only
    {5, {1, 0.25, 0, 45, 1}, {4.25, 0, 0, 0, 1}},  // halfway along the kite's first side
    {10, {2, 0.5, 0, 90, 1}, {4.5, 0, 0, 0, 1}},   // the kite on its second node; the sled starts
    {15, {2, 0.75, 1, 135, 1}, {4.75, 1, 0, 15, 1.5}},
    {20, {2, 1, 2, 180, 1}, {5.0, 1, 1, 30, 2}},  // the sled's turn and scale at its middle node
    {25, {1, 1, 2, 225, 1}, {5.25, 1, 2, 60, 1.5}},
    {30, {0, 1, 2, 270, 1}, {5.5, 1, 3, 90, 1}},  // the sled's last node
    {40, {0, 1, 0, 360, 1}, {6.0, 1, 3, 90, 1}},  // the kite back where it began
    {60, {0, 1, 0, 360, 1}, {6.0, 1, 3, 90, 1}},  // both hold their last nodes
};

void ExpectBothAsWorked(TwoPropScene& s, const std::string& what) {
  for (const Expected& e : kExpected) {
    ExpectPlacement(s.At(s.kite, e.frame), e.kite, what + ": kite at frame " + std::to_string(e.frame));
    ExpectPlacement(s.At(s.sled, e.frame), e.sled, what + ": sled at frame " + std::to_string(e.frame));
  }
}

// A scene text read into another scene's folder: the geometry paths it
// names are moved there.
std::string MovedTo(std::string text, const FileScene& from, FileScene& to) {
  for (size_t at; (at = text.find(from.folder.Path())) != std::string::npos;)
    text.replace(at, from.folder.Path().size(), to.folder.Path());
  to.Fixture("path_two_props.dv3");  // the geometry beside the copy
  return text;
}

// A drag of a path's display prop or of a node handle by a delta.
template <typename Prop>
bool Drag(Prop* prop, double dx, double dy, double dz) {
  if (!prop) return false;
  DE3DUIPropMouse mouse;
  mouse.dx = dx, mouse.dy = dy, mouse.dz = dz;
  prop->OnMouseMoved(&mouse);
  return true;
}

}  // namespace

TEST(PathTwoProps, EachPropFollowsItsOwnPath) {
  TwoPropScene s;
  ASSERT_TRUE(s.kite && s.sled);
  ASSERT_EQ(s.kite->PathsIfAny()->PathCount(), 1);
  ASSERT_EQ(s.sled->PathsIfAny()->PathCount(), 1);
  EXPECT_EQ(s.PathOf(s.kite).NodeCount(), 5);
  EXPECT_EQ(s.PathOf(s.sled).NodeCount(), 3);
  ExpectBothAsWorked(s, "as read");
  // The display props the manager gives each path change nothing of it.
  s.Track();
  ASSERT_EQ(dePathPropManager.EntryCount(), 2);
  for (DEActor3D* a : {s.kite, s.sled}) {
    DEActorPaths* e = dePathPropManager.Get(s.EntryOf(a));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->props.Slots(), 1) << a->GetInternalName();
    ASSERT_NE(e->PropOf(0), nullptr);
    EXPECT_EQ(e->PropOf(0)->Parent(), a);
  }
  ExpectBothAsWorked(s, "tracked");
}

TEST(PathTwoProps, SavedAndReadBackTheSame) {
  TwoPropScene s;
  s.Track();
  const std::string kitePaths = s.kite->PathsIfAny()->Save();
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  ASSERT_NE(kitePaths, sledPaths);
  const std::string first = s.Save("first.dv3");
  EXPECT_EQ(first.find("PATH3D"), std::string::npos) << "display props are not written";
  TwoPropScene t(false);
  ASSERT_EQ(t.Read(MovedTo(first, s, t), "first.dv3"), 0);
  t.Find();
  ASSERT_TRUE(t.kite && t.sled && t.kite->HasPaths() && t.sled->HasPaths());
  EXPECT_EQ(t.kite->PathsIfAny()->Save(), kitePaths);
  EXPECT_EQ(t.sled->PathsIfAny()->Save(), sledPaths);
  ExpectBothAsWorked(t, "read back");
  t.Track();
  t.scene.fMovie->SetCurrentFrame(15, false, true, false);
  const std::string second = t.Save("second.dv3");
  EXPECT_EQ(FirstDifference(second, MovedTo(first, s, t)), "");
}

// A node moved, added or split in on one path changes where that path's
// prop goes and nothing of the other; undone (moved back, or the path put
// back from a copy), it goes as before.
TEST(PathTwoProps, ANodeEditMovesOnlyItsOwnPathsProp) {
  TwoPropScene s;
  s.Track();
  const int kite = s.EntryOf(s.kite), sled = s.EntryOf(s.sled);
  ASSERT_TRUE(kite >= 0 && sled >= 0 && kite != sled);
  const std::string kitePaths = s.kite->PathsIfAny()->Save();
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  struct Edit {
    const char* what;
    DEActor3D* TwoPropScene::*prop;
    int frame;  // a frame the edit moves the prop at
    std::function<bool()> edit, undo;
  };
  DEPathClipboardClear();
  const Edit edits[] = {
      {"the kite's third node raised", &TwoPropScene::kite, 15,
       [&] { return dePathPropManager.PathNodeMoveBy(kite, 0, 2, 0, 1, 0); },
       [&] { return dePathPropManager.PathNodeMoveBy(kite, 0, 2, 0, -1, 0); }},
      {"the sled's middle node moved to x 7", &TwoPropScene::sled, 20,
       [&] { return dePathPropManager.PathNodeMoveTo(sled, 0, 1, 7, 1, 0); },
       [&] { return dePathPropManager.PathNodeMoveTo(sled, 0, 1, 5, 1, 0); }},
      {"a node added after the sled's last", &TwoPropScene::sled, 25,
       [&] {
         return dePathPropManager.CopyToPathClipboard(sled, 0) && dePathPropManager.CreatePathNode(sled, 0);
       },
       [&] { return dePathPropManager.PasteOverFromPathClipboard(sled, 0); }},
      {"the kite's path dragged by its display prop", &TwoPropScene::kite, 15,
       [&] { return Drag(dePathPropManager.Get(kite)->PropOf(0), 0.5, 0, -0.25); },
       [&] { return Drag(dePathPropManager.Get(kite)->PropOf(0), -0.5, 0, 0.25); }},
      {"the sled's first node dragged by its handle", &TwoPropScene::sled, 15,
       [&] { return Drag(dePathPropManager.Get(sled)->PropOf(0)->nodeProps.HandleOf(0), 0, 0, 0.5); },
       [&] { return Drag(dePathPropManager.Get(sled)->PropOf(0)->nodeProps.HandleOf(0), 0, 0, -0.5); }},
      {"the kite's first side split", &TwoPropScene::kite, 15,
       [&] { return dePathPropManager.CopyToPathClipboard(kite, 0) && dePathPropManager.SplitPath(kite, 0, 0); },
       [&] { return dePathPropManager.PasteOverFromPathClipboard(kite, 0); }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    DEActor3D* edited = s.*e.prop;
    DEActor3D* other = edited == s.kite ? s.sled : s.kite;
    const Placement before = s.At(edited, e.frame);
    ASSERT_TRUE(e.edit());
    const Placement after = s.At(edited, e.frame);
    EXPECT_GT(std::fabs(after.x - before.x) + std::fabs(after.y - before.y) + std::fabs(after.z - before.z) +
                  std::fabs(after.angle - before.angle),
              1e-3)
        << "the edited prop moves";
    EXPECT_EQ(other->PathsIfAny()->Save(), other == s.kite ? kitePaths : sledPaths);
    for (const Expected& x : kExpected)
      ExpectPlacement(s.At(other, x.frame), other == s.kite ? x.kite : x.sled,
                      std::string("the other prop at frame ") + std::to_string(x.frame));
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(s.kite->PathsIfAny()->Save(), kitePaths);
    EXPECT_EQ(s.sled->PathsIfAny()->Save(), sledPaths);
    ExpectBothAsWorked(s, "undone");
  }
  DEPathClipboardClear();
}

namespace {

// The display props of an entry: one per path, each showing the path at its
// slot.
void ExpectDisplayPropsOf(TwoPropScene& s, DEActor3D* a, const std::string& what) {
  DEActorPaths* e = dePathPropManager.Get(s.EntryOf(a));
  ASSERT_NE(e, nullptr) << what << ": " << a->GetInternalName() << " has no entry";
  const int paths = a->PathsIfAny() ? a->PathsIfAny()->PathCount() : 0;
  ASSERT_EQ(e->props.Slots(), paths) << what << ": " << a->GetInternalName();
  for (int i = 0; i < paths; ++i) {
    DEPathProp* p = e->PropOf(i);
    ASSERT_NE(p, nullptr) << what << ": slot " << i;
    EXPECT_EQ(int(p->pathIndex), i) << what;
    EXPECT_EQ(p->Parent(), a) << what;
    EXPECT_TRUE(s.scene.ActorIsInScene(p)) << what;
  }
}

}  // namespace

// The sled deleted while it follows its path takes its entry and display
// prop with it and leaves the kite as it was, in the scene and in the file;
// the deletion undone brings the sled back on its path, shown again.
TEST(PathTwoProps, APropDeletedOnItsPathAndTheDeletionUndone) {
  testsupport::TempFolderAsTmpdir temp;  // the undo file's folder
  TwoPropScene s;
  s.Track();
  const std::string kitePaths = s.kite->PathsIfAny()->Save();
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  DEActorDeletionUndoData record(s.sled);
  record.Remember(false);
  ASSERT_TRUE(record.FileWritten());
  record.DeleteActor(true, false);
  s.Find();
  ASSERT_EQ(s.sled, nullptr);
  ASSERT_EQ(dePathPropManager.EntryCount(), 1);
  ExpectDisplayPropsOf(s, s.kite, "the sled deleted");
  EXPECT_EQ(s.kite->PathsIfAny()->Save(), kitePaths);
  for (const Expected& e : kExpected)
    ExpectPlacement(s.At(s.kite, e.frame), e.kite, "the kite at frame " + std::to_string(e.frame));
  const std::string without = s.Save("without.dv3");
  record.RestoreDeletedActor();
  s.Find();
  ASSERT_TRUE(s.kite && s.sled);
  ASSERT_TRUE(s.sled->HasPaths());
  EXPECT_EQ(s.sled->PathsIfAny()->Save(), sledPaths);
  EXPECT_EQ(s.kite->PathsIfAny()->Save(), kitePaths);
  ExpectBothAsWorked(s, "undone");
  // The scene hands itself to the manager at its next inventory, not as the
  // undo adds the sled: the sled's path is shown from then on.
  s.Track();
  ASSERT_EQ(dePathPropManager.EntryCount(), 2);
  ExpectDisplayPropsOf(s, s.kite, "undone");
  ExpectDisplayPropsOf(s, s.sled, "undone");
  const std::string text = s.Save("undone.dv3");
  TwoPropScene t(false);
  ASSERT_EQ(t.Read(MovedTo(text, s, t), "undone.dv3"), 0);
  t.Find();
  ASSERT_TRUE(t.kite && t.sled);
  EXPECT_EQ(t.kite->PathsIfAny()->Save(), kitePaths);
  EXPECT_EQ(t.sled->PathsIfAny()->Save(), sledPaths);
  ExpectBothAsWorked(t, "undone, saved and read");
  // Read after the undo: a read sets the folder the scene's geometry is
  // read from, which the undo read takes too.
  TwoPropScene u(false);
  ASSERT_EQ(u.Read(MovedTo(without, s, u), "without.dv3"), 0);
  u.Find();
  ASSERT_NE(u.kite, nullptr);
  EXPECT_EQ(u.sled, nullptr);
  EXPECT_EQ(u.kite->PathsIfAny()->Save(), kitePaths);
}

// The kite's path deleted while the kite follows it takes the path's display
// prop and leaves the kite to its own channels, and the sled as it was;
// the path put back (a new path set from a copy) puts the kite back on it.
TEST(PathTwoProps, APathDeletedWhileItsPropFollowsItAndPutBack) {
  TwoPropScene s;
  s.Track();
  const int kite = s.EntryOf(s.kite);
  const std::string kitePaths = s.kite->PathsIfAny()->Save();
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  DEPathProp* shown = dePathPropManager.Get(kite)->PropOf(0);
  ASSERT_NE(shown, nullptr);
  DEPathClipboardClear();
  ASSERT_TRUE(dePathPropManager.CopyToPathClipboard(kite, 0));
  ASSERT_TRUE(dePathPropManager.DeletePath(kite, 0));
  EXPECT_FALSE(s.kite->HasPaths());
  EXPECT_FALSE(s.scene.ActorIsInScene(shown));
  ExpectDisplayPropsOf(s, s.kite, "deleted");
  ExpectDisplayPropsOf(s, s.sled, "deleted");
  for (const Expected& e : kExpected) {
    ExpectPlacement(s.At(s.kite, e.frame), {0, e.kite.y, 0, 0, 1}, "the kite off its path at " + std::to_string(e.frame));
    ExpectPlacement(s.At(s.sled, e.frame), e.sled, "the sled at frame " + std::to_string(e.frame));
  }
  {
    const std::string text = s.Save("without.dv3");
    EXPECT_EQ(PropActorBlock(text, "kite").find("path3DData"), std::string::npos);
    TwoPropScene t(false);
    ASSERT_EQ(t.Read(MovedTo(text, s, t), "without.dv3"), 0);
    t.Find();
    ASSERT_TRUE(t.kite && t.sled);
    EXPECT_FALSE(t.kite->HasPaths());
    EXPECT_EQ(t.sled->PathsIfAny()->Save(), sledPaths);
  }
  ASSERT_TRUE(dePathPropManager.CreatePath(kite, -1));
  ASSERT_TRUE(dePathPropManager.PasteOverFromPathClipboard(kite, 0));
  DEPathClipboardClear();
  EXPECT_EQ(s.kite->PathsIfAny()->Save(), kitePaths);
  ExpectDisplayPropsOf(s, s.kite, "put back");
  ExpectBothAsWorked(s, "put back");
  const std::string text = s.Save("back.dv3");
  TwoPropScene t(false);
  ASSERT_EQ(t.Read(MovedTo(text, s, t), "back.dv3"), 0);
  t.Find();
  ASSERT_TRUE(t.kite && t.sled);
  EXPECT_EQ(t.kite->PathsIfAny()->Save(), kitePaths);
  EXPECT_EQ(t.sled->PathsIfAny()->Save(), sledPaths);
  ExpectBothAsWorked(t, "put back, saved and read");
}

// Path sections that are hostile, after the two props: each scene reads as
// far as it can, says so when the file is cut short or a prop has nothing
// to show, and keeps the kite's and the sled's paths exactly as written.
TEST(PathTwoProps, DamagedPathSectionsTakeNothingOfTheOtherPaths) {
  std::string kitePaths, sledPaths;
  {
    TwoPropScene s;
    kitePaths = s.kite->PathsIfAny()->Save();
    sledPaths = s.sled->PathsIfAny()->Save();
  }
  const struct Case {
    const char* what;
    const char* text;  // after the fixture's last prop, before its final brace
    bool cut;          // the file ends inside a block
    const char* told;  // a warning printed for the user, or ""
    const char* holder;  // the actor that reads the path, and its paths
    int paths;
    int nodesOfLast;
  } cases[] = {
      {"a path of an actor the scene does not have",
       "prop ghost\n\t{\n\tpath3DData\n\t{\n\tpath : 0\n\t{\n\tname \"lost\"\n\tnode 9 9 9\n\tnode 8 8 8\n\tnode 7 7 7\n\t}\n\t}\n\t}\n",
       false, "Prop ghost has no geometry and is left out", "ghost", 1, 3},
      {"a second path of the kite under the name of its first",
       "prop kite\n\t{\n\tpath3DData\n\t{\n\tpath : 0\n\t{\n\tname \"round\"\n\tnode 9 9 9\n\tnode 8 8 8\n\tnode 7 7 7\n\t}\n\t}\n\t}\n",
       false, "", "kite", 2, 3},
      {"a path index the sled does not have",
       "prop sled\n\t{\n\tpath3DData\n\t{\n\tpath : 7\n\t{\n\tname \"far\"\n\tnode 1 2 3\n\tnode 4 5 6\n\t}\n\t}\n\t}\n",
       false, "", "sled", 2, 2},
      {"a path of one node", "prop sled\n\t{\n\tpath3DData\n\t{\n\tpath : 1\n\t{\n\tname \"one\"\n\tnode 1 2 3\n\t}\n\t}\n\t}\n",
       false, "", "sled", 2, 2},
      {"a path of no node", "prop sled\n\t{\n\tpath3DData\n\t{\n\tpath : 1\n\t{\n\tname \"none\"\n\t}\n\t}\n\t}\n", false, "",
       "sled", 2, 2},
      {"a path without a name after one with more nodes",
       "prop sled\n\t{\n\tpath3DData\n\t{\n\tpath : 1\n\t{\n\tname \"a\"\n\tnode 1 0 0\n\tnode 2 0 0\n\tnode 3 0 0\n\tnode 4 0 0\n\t}\n"
       "\tpath : 2\n\t{\n\tnode 5 0 0\n\tnode 6 0 0\n\t}\n\t}\n\t}\n",
       false, "", "sled", 3, 2},
      {"a file cut short inside a node line",
       "prop kite\n\t{\n\tpath3DData\n\t{\n\tpath : 1\n\t{\n\tname \"cut\"\n\tnode 1 2 3\n\tnode 4 5", true, "", "kite", 2, 2},
      {"a file cut short after a path opens", "prop sled\n\t{\n\tpath3DData\n\t{\n\tpath : 1\n\t{\n", true, "", "sled", 2, 2},
      {"a file cut short inside the path header", "prop sled\n\t{\n\tpath3DData\n\t{\n\tpath :", true, "", "sled", 2, 2},
      {"a path block whose braces close too often",
       "prop kite\n\t{\n\tpath3DData\n\t{\n\tpath : 1\n\t{\n\tname \"shut\"\n\t}\n\t}\n\t}\n\t}\n\t}\n", false, "", "kite", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoPropScene s(false);
    std::string text = s.Fixture("path_two_props.dv3");
    ASSERT_EQ(text.substr(text.size() - 2), "}\n");
    text = text.substr(0, text.size() - 2) + c.text + (c.cut ? "" : "}\n");
    testing::internal::CaptureStdout();
    const int read = s.Read(text);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read, 0);
    EXPECT_EQ(std::string(DELastScriptReadProblem()).find("cut short") != std::string::npos, c.cut)
        << DELastScriptReadProblem();
    if (*c.told) {
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
    }
    s.Find();
    ASSERT_TRUE(s.kite && s.sled);
    ASSERT_TRUE(s.kite->HasPaths() && s.sled->HasPaths());
    EXPECT_EQ((*s.kite->PathsIfAny())[0].NodeCount(), 5);
    EXPECT_EQ((*s.sled->PathsIfAny())[0].NodeCount(), 3);
    DEActor3D* holder = s.scene.GetActorByInternalName(c.holder);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(holder->HasPaths());
    const DEPaths& held = *holder->PathsIfAny();
    ASSERT_EQ(held.PathCount(), c.paths);
    EXPECT_EQ(held[c.paths - 1].NodeCount(), c.nodesOfLast);
    // The paths the fixture gave stay as written, first in their lists.
    for (DEActor3D* a : {s.kite, s.sled}) {
      const std::string own = a == s.kite ? kitePaths : sledPaths;
      EXPECT_EQ(a->PathsIfAny()->Save().substr(0, own.size()), own) << a->GetInternalName();
    }
    if (holder != s.kite) {
      EXPECT_EQ(s.kite->PathsIfAny()->Save(), kitePaths);
    }
    if (holder != s.sled) {
      EXPECT_EQ(s.sled->PathsIfAny()->Save(), sledPaths);
    }
    // What was read saves and reads again to the same paths.
    const std::string saved = s.Save("again.dv3");
    TwoPropScene t(false);
    ASSERT_EQ(t.Read(MovedTo(saved, s, t), "again.dv3"), 0);
    t.Find();
    ASSERT_TRUE(t.kite && t.sled);
    EXPECT_EQ(t.kite->PathsIfAny()->Save(), s.kite->PathsIfAny()->Save());
    EXPECT_EQ(t.sled->PathsIfAny()->Save(), s.sled->PathsIfAny()->Save());
  }
}

// The kite's path reversed sends the kite round the same square the other
// way: at each frame it is where it was at the mirrored frame, turned as it
// was there (its own yTran still follows its keys); the sled is left alone.
// Reversed again, the path is as it was written.
TEST(PathTwoProps, AReversedPathRunsTheSameTrackBackwards) {
  TwoPropScene s;
  s.Track();
  const int kite = s.EntryOf(s.kite);
  const std::string kitePaths = s.kite->PathsIfAny()->Save();
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  ASSERT_TRUE(dePathPropManager.ReversePath(kite, 0));
  const DEPath& p = s.PathOf(s.kite);
  ASSERT_EQ(p.NodeCount(), 5);
  EXPECT_DOUBLE_EQ(p.nodes[1].position[2], 2.0) << "the square's last corner comes first";
  for (const Expected& e : kExpected) {
    if (e.frame > 40) continue;
    const Expected* mirror = nullptr;
    for (const Expected& m : kExpected)
      if (m.frame == 40 - e.frame) mirror = &m;
    if (!mirror) continue;
    Placement want = mirror->kite;
    want.y = e.kite.y;
    ExpectPlacement(s.At(s.kite, e.frame), want, "the kite reversed at frame " + std::to_string(e.frame));
    ExpectPlacement(s.At(s.sled, e.frame), e.sled, "the sled at frame " + std::to_string(e.frame));
  }
  EXPECT_EQ(s.sled->PathsIfAny()->Save(), sledPaths);
  ASSERT_TRUE(dePathPropManager.ReversePath(kite, 0));
  EXPECT_EQ(FirstDifference(s.kite->PathsIfAny()->Save(), kitePaths), "");
  ExpectBothAsWorked(s, "reversed twice");
}

// The kite's path split at a fraction of its sides gets a node on its track
// where the split falls, and the kite keeps to the same track; the sled is
// left alone.
TEST(PathTwoProps, APathSplitAtAFractionKeepsItsTrack) {
  TwoPropScene s;
  s.Track();
  const int kite = s.EntryOf(s.kite);
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  ASSERT_TRUE(dePathPropManager.SplitPath(kite, 0, 0.375));  // halfway along the second of four sides
  const DEPath& p = s.PathOf(s.kite);
  ASSERT_EQ(p.NodeCount(), 6);
  EXPECT_NEAR(p.nodes[2].position[0], 2.0, 1e-9);
  EXPECT_NEAR(p.nodes[2].position[1], 0.0, 1e-9);
  EXPECT_NEAR(p.nodes[2].position[2], 1.0, 1e-9);
  for (const Expected& e : kExpected) {
    const Placement got = s.At(s.kite, e.frame);
    EXPECT_NEAR(got.x, e.kite.x, 1e-3) << e.frame;
    EXPECT_NEAR(got.y, e.kite.y, 1e-3) << e.frame;
    EXPECT_NEAR(got.z, e.kite.z, 1e-3) << e.frame;
    ExpectPlacement(s.At(s.sled, e.frame), e.sled, "the sled at frame " + std::to_string(e.frame));
  }
  EXPECT_EQ(s.sled->PathsIfAny()->Save(), sledPaths);
}

namespace {

// The path helper props the scene holds (display props, node handles and
// tangent handles), by internal name.
std::vector<std::string> PathHelpers(DEScene& scene) {
  std::vector<std::string> names;
  for (long i = 0; i < scene.NumActors(); ++i) {
    DEActor3D* a = scene.ActorList()->GetAt(static_cast<int>(i));
    if (a && a->ObjectID() >= 185 && a->ObjectID() <= 188) names.emplace_back(a->GetInternalName());
  }
  return names;
}

}  // namespace

// However a prop on a path is deleted, its path's display prop and handles
// go with it: none stays in the scene showing a path of a prop that is gone.
// The other prop keeps its own, and its path, through a save and a read.
TEST(PathTwoProps, ADeletedPropLeavesNoDisplayOfItsPathBehind) {
  const struct Case {
    const char* what;
    bool record;        // through the deletion's undo record, else the scene's own deletion
    bool currentScene;  // the scene is the program's current one
    bool kiteOnSled;    // the kite rides on the sled and goes with it
  } cases[] = {
      {"the scene deletes the selected sled", false, true, false},
      {"the undo record deletes the sled, no scene current", true, false, false},
      {"the undo record deletes the sled and the kite riding on it", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolderAsTmpdir temp;
    TwoPropScene s;
    if (c.kiteOnSled) s.kite->SetParentByActor(s.sled);
    s.Track();
    ASSERT_EQ(dePathPropManager.EntryCount(), 2);
    const std::string kitePaths = s.kite->PathsIfAny()->Save();
    if (!c.currentScene) DEScene::msCurrentScene = nullptr;
    if (c.record) {
      DEActorDeletionUndoData record(s.sled);
      record.Remember(c.kiteOnSled);
      record.DeleteActor(true, c.kiteOnSled);
    } else {
      s.scene.SelectActor(s.sled, false, false);
      s.scene.DeleteProp(true, false);
    }
    DEScene::msCurrentScene = &s.scene;
    s.Find();
    ASSERT_EQ(s.sled, nullptr);
    for (const std::string& name : PathHelpers(s.scene))
      EXPECT_TRUE(!c.kiteOnSled && (name.rfind("PATH3D:Kite>", 0) == 0 || name.rfind("PATH3D:NODE.Kite>", 0) == 0))
          << name << " is left in the scene";
    for (long i = 0; i < s.scene.NumActors(); ++i) {
      DEActor3D* a = s.scene.ActorList()->GetAt(static_cast<int>(i));
      if (a->ObjectID() == DESceneObject::kPathProp) {
        EXPECT_TRUE(s.scene.ActorIsInScene(static_cast<DEPathProp*>(a)->actor)) << a->GetInternalName();
      }
    }
    if (c.kiteOnSled) {
      EXPECT_EQ(s.kite, nullptr);
      EXPECT_EQ(dePathPropManager.EntryCount(), 0);
      continue;
    }
    ASSERT_NE(s.kite, nullptr);
    ASSERT_EQ(dePathPropManager.EntryCount(), 1);
    ExpectDisplayPropsOf(s, s.kite, "after the deletion");
    const std::string text = s.Save("kite.dv3");
    TwoPropScene t(false);
    ASSERT_EQ(t.Read(MovedTo(text, s, t), "kite.dv3"), 0);
    t.Find();
    ASSERT_NE(t.kite, nullptr);
    EXPECT_EQ(t.sled, nullptr);
    EXPECT_EQ(t.kite->PathsIfAny()->Save(), kitePaths);
    for (const Expected& e : kExpected)
      ExpectPlacement(t.At(t.kite, e.frame), e.kite, "the kite read back at frame " + std::to_string(e.frame));
  }
}

// The kite riding on the sled, each on its own path: the sled deleted with
// the kite and the deletion undone brings both back on their paths, each
// placed at every frame as before, and the scene saves as before.
TEST(PathTwoProps, APropDeletedWithAChildOnItsOwnPathAndTheDeletionUndone) {
  testsupport::TempFolderAsTmpdir temp;
  TwoPropScene s;
  s.kite->SetParentByActor(s.sled);
  s.Track();
  const std::string kitePaths = s.kite->PathsIfAny()->Save();
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  std::vector<Placement> before;
  for (const Expected& e : kExpected) {
    s.At(s.sled, e.frame);
    before.push_back(s.At(s.kite, e.frame));
    before.push_back(s.At(s.sled, e.frame));
  }
  s.scene.fMovie->SetCurrentFrame(15, false, true, false);
  gSelectedActor = nullptr;
  const std::string saved = s.Save("before.dv3");
  DEActorDeletionUndoData record(s.sled);
  record.Remember(true);
  ASSERT_TRUE(record.FileWritten());
  record.DeleteActor(true, true);
  s.Find();
  ASSERT_TRUE(!s.kite && !s.sled);
  record.RestoreDeletedActor();
  s.Find();
  ASSERT_TRUE(s.kite && s.sled);
  EXPECT_EQ(s.kite->Parent(), s.sled);
  ASSERT_TRUE(s.kite->HasPaths() && s.sled->HasPaths());
  EXPECT_EQ(s.kite->PathsIfAny()->Save(), kitePaths);
  EXPECT_EQ(s.sled->PathsIfAny()->Save(), sledPaths);
  size_t at = 0;
  for (const Expected& e : kExpected) {
    s.At(s.sled, e.frame);
    ExpectPlacement(s.At(s.kite, e.frame), before[at++], "the kite back at frame " + std::to_string(e.frame));
    ExpectPlacement(s.At(s.sled, e.frame), before[at++], "the sled back at frame " + std::to_string(e.frame));
  }
  s.Track();
  ExpectDisplayPropsOf(s, s.kite, "undone");
  ExpectDisplayPropsOf(s, s.sled, "undone");
  s.scene.fMovie->SetCurrentFrame(15, false, true, false);
  gSelectedActor = nullptr;  // the undo selects what it brought back
  EXPECT_EQ(FirstDifference(s.Save("after.dv3"), saved), "");
}

// Paths moved as a whole (the kite's to an offset, a new path inserted
// before the sled's and moved by one) save with their move offsets and read
// back to the same paths, each prop placed as before at every frame.
TEST(PathTwoProps, MovedPathsReadBackWhereTheyWere) {
  TwoPropScene s;
  s.Track();
  ASSERT_TRUE(dePathPropManager.PathMoveTo(s.EntryOf(s.kite), 0, 0, 1, 0.5, -2));
  ASSERT_TRUE(dePathPropManager.CreatePath(s.EntryOf(s.sled), 0));
  ASSERT_TRUE(dePathPropManager.PathMoveBy(s.EntryOf(s.sled), 0, 0, 3, 0, 0));
  ASSERT_EQ(s.sled->PathsIfAny()->PathCount(), 2);
  const std::string text = s.Save("moved.dv3");
  TwoPropScene t(false);
  ASSERT_EQ(t.Read(MovedTo(text, s, t), "moved.dv3"), 0);
  t.Find();
  ASSERT_TRUE(t.kite && t.sled && t.kite->HasPaths() && t.sled->HasPaths());
  EXPECT_EQ(FirstDifference(t.kite->PathsIfAny()->Save(), s.kite->PathsIfAny()->Save()), "");
  EXPECT_EQ(FirstDifference(t.sled->PathsIfAny()->Save(), s.sled->PathsIfAny()->Save()), "");
  EXPECT_DOUBLE_EQ(t.PathOf(t.kite).moveBy[2], -2.0);
  EXPECT_DOUBLE_EQ(t.PathOf(t.sled).moveBy[0], 3.0);
  for (int f : {0, 12, 15, 33}) {
    for (DEActor3D* a : {s.kite, s.sled}) {
      const Placement was = s.At(a, f);
      ExpectPlacement(t.At(a == s.kite ? t.kite : t.sled, f), was,
                      std::string(a->GetInternalName()) + " read back at frame " + std::to_string(f));
    }
  }
}

namespace {

// The actor whose path a path helper prop shows; null for other actors.
DEActor3D* PathActorOf(DEActor3D* a) {
  switch (a ? static_cast<int>(a->ObjectID()) : 0) {
    case 185:
      return static_cast<DEPathProp*>(a)->actor;
    case 186:
      return static_cast<DEPathNodeProp*>(a)->actor;
    case 187:
    case 188:
      return static_cast<DEPathNodeCurveHandleBase*>(a)->pathActor;
    default:
      return nullptr;
  }
}

// The path helpers in the scene that show a path of the actor.
std::vector<DEActor3D*> HelpersOf(DEScene& scene, DEActor3D* a) {
  std::vector<DEActor3D*> found;
  for (long i = 0; i < scene.NumActors(); ++i) {
    DEActor3D* h = scene.ActorList()->GetAt(static_cast<int>(i));
    if (h && h->ObjectID() >= 185 && h->ObjectID() <= 188 && PathActorOf(h) == a) found.push_back(h);
  }
  return found;
}

}  // namespace

// One helper of the kite's path, picked and deleted by the scene on its own
// (as a host deletes the selected actor): the helpers it keeps go with it,
// those that keep it forget it, and the kite's remaining helpers rebuild,
// drag and go with the kite without reaching it. The sled's helpers stay as
// they were. The kite's five nodes show 1 display prop, 5 node handles and
// 16 tangent handles (an in and out pair on each middle node, one pair on
// each end); the sled's three nodes 1, 3 and 8.
TEST(PathTwoProps, AHelperDeletedByTheSceneLeavesNoneOfItsOwnBehind) {
  const struct Case {
    const char* what;
    std::function<DEActor3D*(DEPathProp*)> pick;
    size_t left;  // kite helpers after the deletion
  } cases[] = {
      {"the display prop", [](DEPathProp* p) -> DEActor3D* { return p; }, 0},
      {"a middle node's handle", [](DEPathProp* p) -> DEActor3D* { return p->nodeProps.HandleOf(2); }, 22 - 5},
      {"the last node's handle", [](DEPathProp* p) -> DEActor3D* { return p->nodeProps.HandleOf(4); }, 22 - 3},
      {"an in-tangent marker",
       [](DEPathProp* p) -> DEActor3D* { return p->nodeProps.HandleOf(2)->inHandleProp; }, 22 - 1},
      {"an out-tangent line",
       [](DEPathProp* p) -> DEActor3D* { return p->nodeProps.HandleOf(2)->outLineProp; }, 22 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoPropScene s;
    s.Track();
    DEPathProp* kiteProp = dePathPropManager.Get(s.EntryOf(s.kite))->PropOf(0);
    ASSERT_NE(kiteProp, nullptr);
    ASSERT_EQ(HelpersOf(s.scene, s.kite).size(), 22u);
    ASSERT_EQ(HelpersOf(s.scene, s.sled).size(), 12u);
    DEActor3D* victim = c.pick(kiteProp);
    ASSERT_NE(victim, nullptr);
    s.scene.SelectActor(victim, false, false);
    s.scene.DeleteProp(false, false);
    EXPECT_EQ(HelpersOf(s.scene, s.kite).size(), c.left);
    EXPECT_EQ(HelpersOf(s.scene, s.sled).size(), 12u);
    // Whatever is left of the kite's helpers still works on its path.
    if (DEPathProp* left = dePathPropManager.Get(s.EntryOf(s.kite))->PropOf(0)) {
      for (int i = 0; i < left->nodeProps.Count(); ++i)
        if (DEPathNodeProp* h = left->nodeProps.handles[i]) h->UpdateRelatedGeometries();
      EXPECT_TRUE(Drag(left->nodeProps.HandleOf(1), 0.0, 0.25, 0.0));
      left->RebuildGeometry(false);
      EXPECT_EQ(HelpersOf(s.scene, s.kite).size(), 22u) << "rebuilt";
    }
    s.scene.SelectActor(s.kite, false, false);
    s.scene.DeleteProp(true, false);
    s.Find();
    ASSERT_EQ(s.kite, nullptr);
    EXPECT_TRUE(PathHelpers(s.scene).size() == 12u) << "the kite's helpers went with it";
    EXPECT_EQ(HelpersOf(s.scene, s.sled).size(), 12u);
  }
}

// A node handle that is no longer in the scene's list is destroyed directly
// (the scene cannot delete it); its tangent handles, still in the scene,
// forget it, so deleting one of them afterwards reaches nothing freed.
TEST(PathTwoProps, TangentHandlesOfADirectlyDestroyedNodeHandleForgetIt) {
  TwoPropScene s;
  s.Track();
  DEPathProp* kiteProp = dePathPropManager.Get(s.EntryOf(s.kite))->PropOf(0);
  ASSERT_NE(kiteProp, nullptr);
  DEPathNodeProp* h = kiteProp->nodeProps.HandleOf(2);
  ASSERT_NE(h, nullptr);
  DEPathNodeCurveHandleProp* marker = h->inHandleProp;
  DEPathNodeCurveHandleLineProp* line = h->outLineProp;
  ASSERT_TRUE(marker && line);
  for (int i = 0; i < kiteProp->nodeProps.Count(); ++i)
    if (kiteProp->nodeProps.handles[i] == h) kiteProp->nodeProps.handles[i] = nullptr;
  s.scene.ActorList()->Remove(h);
  EXPECT_FALSE(DEPathNodeProps::DestroyFromScene(&s.scene, h));
  EXPECT_EQ(marker->nodeProp, nullptr);
  EXPECT_EQ(line->nodeProp, nullptr);
  for (DEActor3D* tangent : std::vector<DEActor3D*>{marker, line}) {
    s.scene.SelectActor(tangent, false, false);
    s.scene.DeleteProp(false, false);
  }
  EXPECT_EQ(HelpersOf(s.scene, s.kite).size(), 22u - 3u);
  kiteProp->RebuildGeometry(false);
  EXPECT_GE(HelpersOf(s.scene, s.kite).size(), 22u) << "the rebuild makes a full set";
}

// Saves s as name and reads it into t: both props have their paths back as
// kitePaths and sledPaths give them.
void ExpectPathsReadBack(TwoPropScene& s, TwoPropScene& t, const char* name, const std::string& kitePaths,
                         const std::string& sledPaths) {
  const std::string saved = s.Save(name);
  ASSERT_EQ(t.Read(MovedTo(saved, s, t), name), 0);
  t.Find();
  ASSERT_TRUE(t.kite && t.sled && t.kite->HasPaths() && t.sled->HasPaths());
  EXPECT_EQ(FirstDifference(t.kite->PathsIfAny()->Save(), kitePaths), "");
  EXPECT_EQ(t.sled->PathsIfAny()->Save(), sledPaths);
}

// An edit of the kite's path with a value of no number, or one beyond what a
// double holds (given, or made by the move), is refused: the path, its
// prop's placement and what a save and a read give back stay as they were,
// and the sled is left alone. A value that is a number is still taken.
TEST(PathTwoProps, EditsOfNoNumberAreNotTaken) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  TwoPropScene s;
  s.Track();
  const int kite = s.EntryOf(s.kite);
  const std::string kitePaths = s.kite->PathsIfAny()->Save();
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  // The move tried with node 1 at x 1.7e308, which a move of as much again
  // takes past what a double holds; node 1 is then put back at x 2.
  const auto NearTheEdge = [&](const std::function<bool()>& move) {
    EXPECT_TRUE(dePathPropManager.UpdatePathNodeX(kite, 0, 1, 1.7e308));
    const bool moved = move();
    EXPECT_TRUE(dePathPropManager.UpdatePathNodeX(kite, 0, 1, 2.0));
    return moved;
  };
  const struct Edit {
    const char* what;
    std::function<bool()> edit;
  } edits[] = {
      {"a node's x of no number", [&] { return dePathPropManager.UpdatePathNodeX(kite, 0, 1, nan); }},
      {"a node's offset z of infinity", [&] { return dePathPropManager.UpdatePathNodeTranslationZ(kite, 0, 2, inf); }},
      {"a node's rotation y of minus infinity",
       [&] { return dePathPropManager.UpdatePathNodeRotationY(kite, 0, 3, -inf); }},
      {"a node's scale x of no number", [&] { return dePathPropManager.UpdatePathNodeScaleX(kite, 0, 4, nan); }},
      {"an in-handle of no number length",
       [&] { return dePathPropManager.UpdatePathNodeTanIn(kite, 0, 1, 0, 90, 0, nan); }},
      {"an out-handle of infinite yaw", [&] { return dePathPropManager.UpdatePathNodeTanOut(kite, 0, 1, 0, inf, 0, 2); }},
      {"a node moved to no number", [&] { return dePathPropManager.PathNodeMoveTo(kite, 0, 2, 1, nan, 1); }},
      {"a node moved by infinity", [&] { return dePathPropManager.PathNodeMoveBy(kite, 0, 2, inf, 0, 0); }},
      {"a node moved beyond what a double holds", [&] { return NearTheEdge([&] {
         return dePathPropManager.PathNodeMoveBy(kite, 0, 1, 1.7e308, 0, 0);
       }); }},
      {"the path moved to no number", [&] { return dePathPropManager.PathMoveTo(kite, 0, 0, 0, nan, 0); }},
      {"the path moved by minus infinity", [&] { return dePathPropManager.PathMoveBy(kite, 0, 0, 0, 0, -inf); }},
      {"the path moved beyond what a double holds", [&] { return NearTheEdge([&] {
         return dePathPropManager.PathMoveBy(kite, 0, 0, 1.7e308, 0, 0);
       }); }},
      {"the path moved to beyond what a double holds", [&] { return NearTheEdge([&] {
         return dePathPropManager.PathMoveTo(kite, 0, 0, 1.7e308, 0, 0);
       }); }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    EXPECT_FALSE(e.edit());
    const DEPaths& paths = *s.kite->PathsIfAny();
    for (int i = 0; i < paths[0].NodeCount(); ++i)
      for (int k = 0; k < 3; ++k) {
        const DEPathNode& n = paths[0].nodes[i];
        ASSERT_TRUE(std::isfinite(double(n.position[k])) && std::isfinite(double(n.offset[k])) &&
                    std::isfinite(double(n.rotation[k])) && std::isfinite(double(n.scale[k])))
            << "node " << i;
      }
    EXPECT_EQ(FirstDifference(s.kite->PathsIfAny()->Save(), kitePaths), "");
    EXPECT_EQ(s.sled->PathsIfAny()->Save(), sledPaths);
  }
  ExpectBothAsWorked(s, "after the refused edits");
  // Saved and read back, both paths are as the fixture wrote them.
  TwoPropScene t(false);
  ExpectPathsReadBack(s, t, "refused.dv3", kitePaths, sledPaths);
  if (HasFatalFailure()) return;
  ExpectBothAsWorked(t, "read back");
  // A number is taken as before.
  EXPECT_TRUE(dePathPropManager.UpdatePathNodeY(kite, 0, 2, 0.5));
  EXPECT_DOUBLE_EQ(double(s.PathOf(s.kite).nodes[2].position[1]), 0.5);
}

namespace {

// The fixture's two props and, beside them, a figure whose root (the hip)
// runs 3 along x on its own straight path (frames 1 to 21, a displacement
// from its first node); the chest rides on the hip.
std::string WithAFigureOnItsPath(FileScene& s) {
  std::string text = s.Fixture("path_two_props.dv3");
  std::string figure = s.Fixture("figure_bend.dv3");
  figure = figure.substr(figure.find("figureResFile"));
  const std::string section =
      "\tpath3DData\n\t{\n\tpath : 0\n\t{\n\tname \"stroll\"\n\tstartframe 1\n\tendframe 21\n\tjumpStart 0\n"
      "\tnode 0 0 0 0 0 0 0 0 0 1 1 1 0 90 0 3 0 90 0 3\n\tnode 3 0 0 0 0 0 0 0 0 1 1 1 0 90 0 3 0 90 0 3\n\t}\n\t}\n";
  figure.insert(figure.find("\tgeomHandlerGeom 13 hip\n"), section);
  return text.substr(0, text.size() - 2) + figure;
}

}  // namespace

// A figure on a path of its own beside the two props: the hip, and the chest
// with it, go along the figure's path and the props along theirs; the
// figure's one entry stands for every body part, and a save and a read give
// the three paths back where they were written, the figure's in the hip.
TEST(PathTwoProps, AFigureOnItsOwnPathBesideThePropsOnTheirs) {
  auto ExpectFigure = [](TwoPropScene& s, const std::string& what) {
    DEActor3D* hip = s.scene.GetActorByInternalName("hip:1");
    DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
    ASSERT_TRUE(hip && chest) << what;
    ASSERT_TRUE(hip->HasPaths()) << what;
    EXPECT_FALSE(chest->HasPaths()) << what;
    for (int frame : {0, 5, 10, 20, 30}) {
      s.scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, true, false);
      hip->ApplyParms();
      chest->ApplyParms();
      const double x = 3.0 * std::min(frame, 20) / 20.0;
      EXPECT_NEAR(hip->fWorldMat[3][0], x, 1e-4) << what << ": the hip at frame " << frame;
      EXPECT_NEAR(hip->fWorldMat[3][2], 0.0, 1e-4) << what << ": the hip at frame " << frame;
      EXPECT_NEAR(chest->fWorldMat[3][0], x, 1e-4) << what << ": the chest at frame " << frame;
    }
  };
  TwoPropScene s(false);
  ASSERT_EQ(s.Read(WithAFigureOnItsPath(s)), 0);
  s.Find();
  ASSERT_TRUE(s.kite && s.sled);
  ExpectFigure(s, "as read");
  ExpectBothAsWorked(s, "beside the figure");
  s.Track();
  ASSERT_EQ(dePathPropManager.EntryCount(), 3);
  DEActor3D* hip = s.scene.GetActorByInternalName("hip:1");
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  const int figure = s.EntryOf(hip);
  ASSERT_GE(figure, 0);
  EXPECT_EQ(s.EntryOf(chest), figure);
  EXPECT_NE(s.EntryOf(s.kite), figure);
  EXPECT_NE(s.EntryOf(s.sled), figure);
  ASSERT_NE(dePathPropManager.Get(figure)->PropOf(0), nullptr);
  EXPECT_EQ(dePathPropManager.Get(figure)->PropOf(0)->Parent(), hip);
  const std::string hipPaths = hip->PathsIfAny()->Save();
  const std::string kitePaths = s.kite->PathsIfAny()->Save();
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  const std::string saved = s.Save("figure.dv3");
  TwoPropScene t(false);
  ASSERT_EQ(t.Read(MovedTo(saved, s, t), "figure.dv3"), 0);
  t.Find();
  ASSERT_TRUE(t.kite && t.sled);
  DEActor3D* hip2 = t.scene.GetActorByInternalName("hip:1");
  ASSERT_TRUE(hip2 && hip2->HasPaths());
  EXPECT_EQ(hip2->PathsIfAny()->Save(), hipPaths);
  EXPECT_EQ(t.kite->PathsIfAny()->Save(), kitePaths);
  EXPECT_EQ(t.sled->PathsIfAny()->Save(), sledPaths);
  ExpectFigure(t, "read back");
  ExpectBothAsWorked(t, "read back beside the figure");
}

// A drag whose delta is no number or an infinity (a drag seen edge-on) moves
// nothing: not the kite's path by its display prop, not a node by its
// handle, not a tangent by its marker or its line; the sled is left alone
// and a save and a read give both paths back as written.
TEST(PathTwoProps, DragsOfNoNumberMoveNothing) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  TwoPropScene s;
  s.Track();
  const int kite = s.EntryOf(s.kite);
  const std::string kitePaths = s.kite->PathsIfAny()->Save();
  const std::string sledPaths = s.sled->PathsIfAny()->Save();
  const auto Prop = [&] { return dePathPropManager.Get(kite)->PropOf(0); };
  const auto Handle = [&] { return Prop()->nodeProps.HandleOf(2); };
  const struct Case {
    const char* what;
    std::function<bool()> drag;
  } cases[] = {
      {"the path by no number", [&] { return Drag(Prop(), nan, 0, 0); }},
      {"the path by an infinity", [&] { return Drag(Prop(), 0, inf, 0); }},
      {"a node by no number", [&] { return Drag(Handle(), 0, 0, nan); }},
      {"a node by minus infinity", [&] { return Drag(Handle(), -inf, 0, 0); }},
      {"a tangent by its marker, by no number", [&] { return Drag(Handle()->inHandleProp, nan, 0, 0); }},
      {"a tangent by its line, by no number", [&] {
         DEPathNodeCurveHandleLineProp* line = Handle()->outLineProp;
         if (!line) return false;
         DE3DUIPropMouse mouse;
         mouse.dx = 1.0, mouse.a = nan;
         line->OnMouseMoved(&mouse);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.drag());
    EXPECT_EQ(FirstDifference(s.kite->PathsIfAny()->Save(), kitePaths), "");
    EXPECT_EQ(s.sled->PathsIfAny()->Save(), sledPaths);
  }
  ExpectBothAsWorked(s, "after the drags");
  TwoPropScene t(false);
  ExpectPathsReadBack(s, t, "dragged.dv3", kitePaths, sledPaths);
}
