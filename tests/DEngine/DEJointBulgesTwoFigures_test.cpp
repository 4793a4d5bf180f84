// Two figures whose chests share every name, each bulging at its chest
// joint through a bulge channel of its own keyed apart, the first also by a
// right bulge map: at a frame between the keys each figure's vertices bulge
// by its own channel's value; a save read back saves alike; a figure
// deleted and brought back by its undo bulges as before; and hostile bulge
// lines and maps are refused without harm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEFigureDeletionUndoData.h"
#include "DEMiscParms.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "FileScene.h"
#include "GEOM.h"
#include "TestFiles.h"

namespace {

DEJointParm* JointOf(DEScene& scene, const char* actor) {
  DEActor3D* a = scene.GetActorByExtactInternalName(actor);
  return a ? dynamic_cast<DEJointParm*>(a->FindParmByInternalName("jointx")) : nullptr;
}

// The chest's vertices in world space, posed at the current frame.
std::vector<VERTEX> PosedChest(DEScene& scene, const char* name) {
  DEActor3D* chest = scene.GetActorByExtactInternalName(name);
  if (!chest || !chest->Figure() || !chest->Geom()) return {};
  chest->Figure()->RootActor()->ApplyParms();
  for (long i = 0; i < chest->Figure()->NumActors(); ++i) chest->Figure()->ActorAt(i)->ComputeWorldSpaceVerts(false);
  const VERTEX* w = chest->WorldSpaceVerts();
  return w ? std::vector<VERTEX>(w, w + chest->Geom()->numbVerts) : std::vector<VERTEX>();
}

// Where the chests' four vertices land at frame 5. Each chest turns about x
// through (0, 1, 0); (0, 2, 0) and (0, 1, 1) turn whole, (0, 0.5, 0) stays
// and (0, 1.5, -0.5) turns by half the angle (Each figure bends by its own
// joint). A bulging vertex then moves out from the centre along its bent
// direction by |angle| / 360 of the bulge amount times its side (or map
// value).
//  - chest:1 turns by 30 and bulges by posBulgeRight, which its channel
//    keys from 0 at frame 0 to 2 at frame 10: 1 at frame 5. Its right map
//    gives vertex 0 the value 0.25 and vertex 2 the value 0.5.
//  - chest:2 turns by -60 and bulges by negBulgeRight, which its channel
//    keys from 6 to 2: 4 at frame 5; vertex 2 has bulge side 1.
struct Expected {
  const char* chest;
  float posRight, negRight;
  double world[4][3];
};
std::vector<Expected> ExpectedAtFrame5() {
  const double c30 = std::cos(M_PI / 6), s30 = 0.5, c15 = std::cos(M_PI / 12), s15 = std::sin(M_PI / 12);
  const double half = std::sqrt(0.5);  // the distance of (0, 1.5, -0.5) from the centre
  const double y15 = 0.5 * c15 + 0.5 * s15, z15 = 0.5 * s15 - 0.5 * c15;
  const double out0 = 1.0 / 12.0 * 0.25 * 1.0, out2 = 1.0 / 12.0 * 0.5 * 1.0 / half;
  const double y30 = 0.5 * c30 - 0.25, z30 = -0.25 - 0.5 * c30;
  const double out2b = 60.0 / 360.0 * 4.0 / half;
  return {
      {"chest:1",
       1.0f,
       4.0f,
       {{0, 1 + c30 * (1 + out0), s30 * (1 + out0)},
        {0, 0.5, 0},
        {0, 1 + y15 * (1 + out2), z15 * (1 + out2)},
        {0, 1 - s30, c30}}},
      {"chest:2",
       3.0f,
       4.0f,
       {{0, 1 + s30, -c30}, {0, 0.5, 0}, {0, 1 + y30 * (1 + out2b), z30 * (1 + out2b)}, {0, 1 + c30, s30}}},
  };
}

void ExpectPosedAtFrame5(DEScene& scene) {
  for (const Expected& e : ExpectedAtFrame5()) {
    SCOPED_TRACE(e.chest);
    const std::vector<VERTEX> w = PosedChest(scene, e.chest);
    ASSERT_EQ(w.size(), 4u);
    DEJointParm* j = JointOf(scene, e.chest);
    ASSERT_NE(j, nullptr);
    EXPECT_FLOAT_EQ(j->BulgeValue(1), e.posRight);
    EXPECT_FLOAT_EQ(j->BulgeValue(3), e.negRight);
    EXPECT_FLOAT_EQ(j->BulgeValue(0), 0.0f);
    EXPECT_FLOAT_EQ(j->BulgeValue(2), 0.0f);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(w[i].x, e.world[i][0], 1e-4) << "vertex " << i;
      EXPECT_NEAR(w[i].y, e.world[i][1], 1e-4) << "vertex " << i;
      EXPECT_NEAR(w[i].z, e.world[i][2], 1e-4) << "vertex " << i;
    }
  }
}

}  // namespace

TEST(JointBulgesTwoFigures, EachFigureBulgesByItsOwnKeyedChannelBetweenTheKeys) {
  FileScene s;
  ASSERT_EQ(s.Read(s.Fixture("bulges_keyed_two.dv3")), 0);
  ASSERT_EQ(s.scene.fMovie->GetCurrentFrame(), 5);
  DEJointParm* first = JointOf(s.scene, "chest:1");
  DEJointParm* second = JointOf(s.scene, "chest:2");
  ASSERT_TRUE(first && second);
  ASSERT_NE(DEFindJointBulgeParm(first, 113), nullptr);
  ASSERT_NE(DEFindJointBulgeParm(second, 115), nullptr);
  EXPECT_EQ(DEFindJointBulgeParm(first, 115), nullptr);
  EXPECT_EQ(DEFindJointBulgeParm(second, 113), nullptr);
  ASSERT_NE(first->BulgeWeightMap(1), nullptr);
  EXPECT_EQ(second->BulgeWeightMap(1), nullptr);
  ExpectPosedAtFrame5(s.scene);
}

TEST(JointBulgesTwoFigures, ASavedSceneReadBackBulgesAlikeAndSavesAlike) {
  std::string saved, firstFolder;
  {
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("bulges_keyed_two.dv3")), 0);
    saved = s.Save("saved.dv3");
    firstFolder = s.folder.Path();
  }
  FileScene s;
  s.Fixture("bulges_keyed_two.dv3");
  for (size_t at; (at = saved.find(firstFolder)) != std::string::npos;)
    saved.replace(at, firstFolder.size(), s.folder.Path());
  ASSERT_EQ(s.Read(saved, "saved.dv3"), 0);
  ExpectPosedAtFrame5(s.scene);
  const std::string again = s.Save("again.dv3");
  EXPECT_EQ(FirstDifference(saved, again), "");
}

TEST(JointBulgesTwoFigures, AFigureDeletedAndBroughtBackBulgesAsBefore) {
  for (const char* doomed : {"Bender", "Bender2"}) {
    SCOPED_TRACE(doomed);
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("bulges_keyed_two.dv3")), 0);
    DEFigure* figure = nullptr;
    for (long k = 0; k < s.scene.NumFigures(); ++k)
      if (s.scene.FigureAt(k) && strcmp(s.scene.FigureAt(k)->GetName(), doomed) == 0) figure = s.scene.FigureAt(k);
    ASSERT_NE(figure, nullptr);
    const char* kept = strcmp(doomed, "Bender") == 0 ? "chest:2" : "chest:1";
    const std::vector<VERTEX> keptBefore = PosedChest(s.scene, kept);
    DEFigureDeletionUndoData record(figure);
    record.RememberFigure(true);
    ASSERT_TRUE(record.FileWritten());
    record.DeleteFigure(true);
    EXPECT_EQ(s.scene.NumFigures(), 1);
    const std::vector<VERTEX> keptAlone = PosedChest(s.scene, kept);
    ASSERT_EQ(keptAlone.size(), keptBefore.size());
    for (size_t i = 0; i < keptAlone.size(); ++i) {
      EXPECT_FLOAT_EQ(keptAlone[i].y, keptBefore[i].y) << "vertex " << i;
      EXPECT_FLOAT_EQ(keptAlone[i].z, keptBefore[i].z) << "vertex " << i;
    }
    record.RestoreDeletedFigure();
    ASSERT_EQ(s.scene.NumFigures(), 2);
    ExpectPosedAtFrame5(s.scene);
  }
}

namespace {

// The fixture with one text replaced (which must be there).
std::string Edited(FileScene& s, const std::string& from, const std::string& to) {
  std::string text = s.Fixture("bulges_keyed_two.dv3");
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(JointBulgesTwoFigures, HostileBulgeLinesAndMapsAreRefused) {
  const struct {
    const char* what;
    const char* from;
    const char* to;
    int untouched;  // the figure the text is not in
  } cases[] = {
      {"a bulge of no number", "\t\t\tposBulgeRight 3\n", "\t\t\tposBulgeRight many\n", 0},
      {"a bulge past the float range", "\t\t\tposBulgeRight 3\n", "\t\t\tposBulgeRight 1e999\n", 0},
      {"a map weight of no number", "\t\tv 2 0.5\n", "\t\tv 2 half\n", 1},
      {"a map weight missing", "\t\tv 2 0.5\n", "\t\tv 2\n", 1},
      {"a map vertex past the mesh", "\t\tv 2 0.5\n", "\t\tv 4 0.5\n\t\tv 400000 0.5\n\t\tv -1 0.5\n", 1},
      {"a map shorter than the mesh", "\t\tnumbVerts 4\n", "\t\tnumbVerts 1\n", 1},
      {"a map longer than the mesh", "\t\tnumbVerts 4\n", "\t\tnumbVerts 9\n", 1},
      {"a map of an impossible count", "\t\tnumbVerts 4\n", "\t\tnumbVerts 99999999999\n", 1},
      {"a bulge switch of no number", "\t\t\tdoBulge 1\n", "\t\t\tdoBulge on\n", 1},
      {"a bulge channel naming no joint", "\t\t\tjointParm jointx\n\t\t\t}\n\t\tjointX jointx\n\t\t\t{\n\t\t\totherActor hip:2",
       "\t\t\tjointParm nothing\n\t\t\t}\n\t\tjointX jointx\n\t\t\t{\n\t\t\totherActor hip:2", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileScene s;
    s.Read(Edited(s, c.from, c.to));
    for (const char* chest : {"chest:1", "chest:2"}) {
      DEJointParm* j = JointOf(s.scene, chest);
      ASSERT_NE(j, nullptr) << chest;
      for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(j->BulgeValue(k))) << chest << " bulge " << k;
      for (int side = 0; side < 2; ++side)
        if (const DEWeightMap* m = j->BulgeWeightMap(side)) {
          EXPECT_GE(m->NumValues(), 4) << chest;
          for (long i = 0; i < m->NumValues(); ++i) EXPECT_TRUE(std::isfinite(m->Value(i))) << chest << " " << i;
        }
      const std::vector<VERTEX> w = PosedChest(s.scene, chest);
      ASSERT_EQ(w.size(), 4u) << chest;
      for (const VERTEX& v : w) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << chest;
    }
    // The figure the hostile line is not in bulges as before.
    const Expected e = ExpectedAtFrame5()[static_cast<size_t>(c.untouched)];
    const std::vector<VERTEX> w = PosedChest(s.scene, e.chest);
    ASSERT_EQ(w.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(w[i].y, e.world[i][1], 1e-4) << e.chest << " vertex " << i;
      EXPECT_NEAR(w[i].z, e.world[i][2], 1e-4) << e.chest << " vertex " << i;
    }
    // A save of what was read reads back and saves alike.
    const std::string saved = s.Save("saved.dv3");
    FileScene again;
    again.Fixture("bulges_keyed_two.dv3");
    std::string text = saved;
    for (size_t at; (at = text.find(s.folder.Path())) != std::string::npos;)
      text.replace(at, s.folder.Path().size(), again.folder.Path());
    again.Read(text, "saved.dv3");
    std::string back = again.Save("saved.dv3");
    for (size_t at; (at = back.find(again.folder.Path())) != std::string::npos;)
      back.replace(at, again.folder.Path().size(), s.folder.Path());
    EXPECT_EQ(FirstDifference(saved, back), "");
  }
}

TEST(JointBulgesTwoFigures, AFileCutShortInsideABulgeMapOrChannelReadsWithoutHarm) {
  const char* const cuts[] = {"\t\tv 2 0.5\n", "\t\tv 2", "\t\t\t\tk 10 2\n", "\t\t\tjointParm jointx\n",
                              "\t\t\tuseBulgeMapRight"};
  for (const char* cut : cuts) {
    SCOPED_TRACE(cut);
    FileScene s;
    std::string text = s.Fixture("bulges_keyed_two.dv3");
    const size_t at = text.find(cut);
    ASSERT_NE(at, std::string::npos);
    text.erase(at + strlen(cut));
    s.Read(text);
    if (DEJointParm* j = JointOf(s.scene, "chest:1")) {
      for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(j->BulgeValue(k)));
      const std::vector<VERTEX> w = PosedChest(s.scene, "chest:1");
      for (const VERTEX& v : w) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
      s.Save("saved.dv3");
    }
  }
}

// The bulge switch of each figure's joint turned off, then back on by an
// undo, both by the joint's undo record and by the state the joint
// remembered for undo: the
// undone joint bulges exactly as before the edit (its bulge sides come back
// with the switch), the other figure is not touched, and a redo turns the
// bulges off again.
TEST(JointBulgesTwoFigures, AnUndoneBulgeSwitchBulgesAsBefore) {
  for (const char* edited : {"chest:1", "chest:2"})
    for (const bool remembered : {false, true}) {
      SCOPED_TRACE(std::string(edited) + (remembered ? " by the remembered state" : " by the undo record"));
      FileScene s;
      ASSERT_EQ(s.Read(s.Fixture("bulges_keyed_two.dv3")), 0);
      DEJointParm* j = JointOf(s.scene, edited);
      ASSERT_NE(j, nullptr);
      ASSERT_EQ(j->ProcessBulges(), 1);
      DEJointParmUndoData record(j, false);
      j->RememberForUndo();
      j->SetProcessBulges(0);
      j->RecalcZones();
      const std::vector<VERTEX> off = PosedChest(s.scene, edited);
      ASSERT_EQ(off.size(), 4u);
      const Expected bulging = ExpectedAtFrame5()[edited[6] == '1' ? 0 : 1];
      EXPECT_GT(std::fabs(off[2].z - bulging.world[2][2]), 1e-3) << "switched off, the vertex does not bulge";
      auto undo = [&] {
        if (remembered)
          j->Undo(1);
        else
          record.SwapValues();
      };
      undo();
      EXPECT_EQ(j->ProcessBulges(), 1);
      ExpectPosedAtFrame5(s.scene);
      undo();  // redo
      EXPECT_EQ(j->ProcessBulges(), 0);
      const std::vector<VERTEX> redone = PosedChest(s.scene, edited);
      ASSERT_EQ(redone.size(), 4u);
      for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(redone[i].y, off[i].y) << "vertex " << i;
        EXPECT_FLOAT_EQ(redone[i].z, off[i].z) << "vertex " << i;
      }
    }
}

// Each figure's chest joint given other angles (its weights worked out
// again, as an edit does), then undone by its undo record and by the state
// it remembered: the joint's weights are those of its angles again, both
// chests bend and bulge where they did, and a redo gives the edited
// weights back.
TEST(JointBulgesTwoFigures, AnUndoneAngleEditBendsByTheAnglesItRestores) {
  for (const char* edited : {"chest:1", "chest:2"})
    for (const bool remembered : {false, true}) {
      SCOPED_TRACE(std::string(edited) + (remembered ? " by the remembered state" : " by the undo record"));
      FileScene s;
      ASSERT_EQ(s.Read(s.Fixture("bulges_keyed_two.dv3")), 0);
      DEJointParm* j = JointOf(s.scene, edited);
      ASSERT_NE(j, nullptr);
      const std::vector<float> before(j->Weights(), j->Weights() + j->NumWeights());
      DEJointParmUndoData record(j, false);
      j->RememberForUndo();
      j->SetJointAngles(300, 200, 120, 0);
      j->RecalcZones();
      const std::vector<float> edit(j->Weights(), j->Weights() + j->NumWeights());
      ASSERT_EQ(edit.size(), 4u);
      ASSERT_NE(edit, before) << "the edit changes the weights";
      auto undo = [&] {
        if (remembered)
          j->Undo(1);
        else
          record.SwapValues();
      };
      undo();
      EXPECT_EQ(std::vector<float>(j->Weights(), j->Weights() + j->NumWeights()), before);
      ExpectPosedAtFrame5(s.scene);
      undo();  // redo
      EXPECT_EQ(std::vector<float>(j->Weights(), j->Weights() + j->NumWeights()), edit);
    }
}

// The whole actor's undo (the scene's remembered state) goes through each of
// its channels: a joint's angles and bulge switch come back with its
// weights, and the other figure's joint of the same name is left alone.
TEST(JointBulgesTwoFigures, AnActorsUndoTakesBackItsJointsEdit) {
  for (const char* edited : {"chest:1", "chest:2"}) {
    SCOPED_TRACE(edited);
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("bulges_keyed_two.dv3")), 0);
    DEJointParm* j = JointOf(s.scene, edited);
    DEJointParm* other = JointOf(s.scene, std::string(edited) == "chest:1" ? "chest:2" : "chest:1");
    ASSERT_NE(j, nullptr);
    ASSERT_NE(other, nullptr);
    DEActor3D* actor = j->Actor();
    ASSERT_NE(actor, nullptr);
    const std::vector<float> before(j->Weights(), j->Weights() + j->NumWeights());
    const std::vector<float> otherBefore(other->Weights(), other->Weights() + other->NumWeights());
    const unsigned char bulging = j->ProcessBulges();
    actor->PrepareForUndo(false);
    j->SetJointAngles(300, 200, 120, 0);
    j->SetProcessBulges(!bulging);
    j->RecalcZones();
    ASSERT_NE(std::vector<float>(j->Weights(), j->Weights() + j->NumWeights()), before) << "the edit changes the weights";
    actor->Undo(false);
    EXPECT_EQ(j->ProcessBulges(), bulging);
    EXPECT_EQ(std::vector<float>(j->Weights(), j->Weights() + j->NumWeights()), before);
    EXPECT_EQ(std::vector<float>(other->Weights(), other->Weights() + other->NumWeights()), otherBefore);
    ExpectPosedAtFrame5(s.scene);
  }
}
