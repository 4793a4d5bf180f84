// Two props of a scene file, each with two alternate geometries of its own
// chosen by a keyed geometry channel: each shows its own choice at every
// frame, keyed or between keys, and a save and a second read give back the
// same alternates, names and choices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"
#include "GEOM.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// Each mesh of the fixture has a vertex count of its own.
constexpr long kKettleOwn = 5, kKettleTall = 3, kKettleSquat = 6;
constexpr long kStoolOwn = 8, kStoolLow = 7, kStoolHigh = 9;

struct AltScene : FileScene {
  AltScene() {
    for (const char* obj : {"beside_kettle_mesh.obj", "beside_stool_mesh.obj", "altgeom_kettle_tall.obj",
                            "altgeom_kettle_squat.obj", "altgeom_stool_low.obj", "altgeom_stool_high.obj"})
      testsupport::WriteBytes(folder.Path() + "/" + obj, testsupport::ReadBytes(kData + obj));
  }
  std::string Text() {
    std::string text = testsupport::ReadBytes(kData + "altgeom_two_props.dv3");
    for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, folder.Path());
    return text;
  }
  DEActor3D* Prop(const char* name) { return scene.GetActorByInternalName(name); }
  // Goes to the frame and applies both props' channels.
  void GoTo(int frame) {
    gMovie = scene.fMovie;
    scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
    for (const char* name : {"kettle", "stool"})
      if (DEActor3D* a = Prop(name)) a->ApplyParms();
  }
  static long Verts(DEActor3D* a) { return a && a->Geom() ? a->Geom()->numbVerts : -1; }
};

struct FrameCase {
  int frame;
  long kettle, stool;
};

// The channel's value truncated picks the mesh: between keys the value
// lies between the two keys, so both frames either side of a key are seen.
void ExpectShapes(AltScene& s, const char* when) {
  const std::vector<long> kettleMeshes = {kKettleOwn, kKettleTall, kKettleSquat};
  const std::vector<long> stoolMeshes = {kStoolOwn, kStoolLow, kStoolHigh};
  for (int frame : {0, 4, 10, 13, 20, 7, 0}) {
    SCOPED_TRACE(std::string(when) + ", frame " + std::to_string(frame));
    s.GoTo(frame);
    for (const char* name : {"kettle", "stool"}) {
      DEActor3D* a = s.Prop(name);
      ASSERT_NE(a, nullptr) << name;
      DEParm* channel = a->FindParmByCode(43);
      ASSERT_NE(channel, nullptr) << name;
      channel->SetUseCache(false);
      float v = 0.0f;
      channel->GetValue(&v);
      const int chosen = static_cast<int>(v);
      ASSERT_GE(chosen, 0) << name;
      ASSERT_LE(chosen, 2) << name;
      EXPECT_EQ(a->CurrentAltGeom(), chosen) << name << " value " << v;
      const std::vector<long>& meshes = std::string(name) == "kettle" ? kettleMeshes : stoolMeshes;
      EXPECT_EQ(AltScene::Verts(a), meshes[static_cast<size_t>(chosen)]) << name << " value " << v;
    }
  }
}

// The text with every mention of one scratch folder standing for another.
std::string Moved(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> Records(AltScene& s) {
  std::vector<std::string> rows;
  for (const char* name : {"kettle", "stool"}) {
    DEActor3D* a = s.Prop(name);
    if (!a) continue;
    for (long i = 1; i <= a->NumAltGeoms(); ++i) {
      const ALTERNATE_ACTOR_GEOM* r = a->AltGeomAt(i);
      rows.push_back(std::string(name) + ": " + r->internalName + " / " + r->name + " / " + r->objFile + " " +
                     std::to_string(r->objFileNumber));
    }
  }
  return rows;
}

TEST(AltGeomScene, EachPropShowsItsOwnChoiceAtEveryFrame) {
  AltScene s;
  ASSERT_EQ(s.Read(s.Text(), "two_props.dv3"), 0);
  ASSERT_EQ(s.Prop("kettle")->NumAltGeoms(), 2);
  ASSERT_EQ(s.Prop("stool")->NumAltGeoms(), 2);
  ExpectShapes(s, "as read");
}

TEST(AltGeomScene, SavedAndReadBackKeepsAlternatesAndChoices) {
  AltScene first;
  ASSERT_EQ(first.Read(first.Text(), "two_props.dv3"), 0);
  first.GoTo(13);  // an alternate shown on each prop while saving
  const std::vector<std::string> records = Records(first);
  ASSERT_EQ(records.size(), 4u);
  const std::string saved = first.Save("saved.dv3");

  // The second scene reads its own copies of the meshes.
  AltScene second;
  const std::string from = first.folder.Path(), to = second.folder.Path();
  ASSERT_EQ(second.Read(Moved(saved, from, to), "saved.dv3"), 0);
  std::vector<std::string> moved;
  for (const std::string& row : records) moved.push_back(Moved(row, from, to));
  EXPECT_EQ(Records(second), moved);
  ExpectShapes(second, "read back");
  second.GoTo(13);
  const std::string again = second.Save("again.dv3");
  EXPECT_EQ(FirstDifference(Moved(saved, from, to), again), "");
}

// An alternate deleted while it or one before it is shown, and one whose
// file has gone: the prop shows a mesh of the records it still has (or its
// own), and the other prop keeps its choice.
TEST(AltGeomScene, DeletedOrMissingAlternatesLeaveTheOtherPropAlone) {
  struct Case {
    const char* what;
    int frame;           // kettle shows: 10 tall (1), 0 squat (2)
    const char* remove;  // the kettle record deleted
    long kettleAfter;    // the mesh the kettle shows at that frame afterwards
  };
  const Case cases[] = {
      {"the shown one deleted", 10, "kettle_tall", kKettleSquat},  // value 1 now names the squat record
      {"one before the shown one deleted", 0, "kettle_tall", kKettleSquat},
      {"one after the shown one deleted", 10, "kettle_squat", kKettleTall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AltScene s;
    ASSERT_EQ(s.Read(s.Text(), "two_props.dv3"), 0);
    s.GoTo(c.frame);
    const long stoolBefore = AltScene::Verts(s.Prop("stool"));
    DEActor3D* kettle = s.Prop("kettle");
    kettle->DeleteAltGeomByInternalName(c.remove);
    ASSERT_EQ(kettle->NumAltGeoms(), 1);
    s.GoTo(c.frame);
    EXPECT_LE(kettle->CurrentAltGeom(), 1);
    EXPECT_EQ(AltScene::Verts(kettle), c.kettleAfter);
    EXPECT_EQ(AltScene::Verts(s.Prop("stool")), stoolBefore);
    s.GoTo(20);
    EXPECT_EQ(AltScene::Verts(kettle), kKettleOwn);
  }
  {
    SCOPED_TRACE("a file gone");
    AltScene s;
    ASSERT_EQ(remove((s.folder.Path() + "/altgeom_kettle_squat.obj").c_str()), 0);
    ASSERT_EQ(s.Read(s.Text(), "two_props.dv3"), 0);
    for (int frame : {0, 10, 20}) {
      s.GoTo(frame);
      const long stool = frame == 0 ? kStoolOwn : frame == 10 ? kStoolHigh : kStoolLow;
      EXPECT_EQ(AltScene::Verts(s.Prop("stool")), stool) << frame;
    }
    EXPECT_EQ(AltScene::Verts(s.Prop("kettle")), kKettleOwn) << "back to its own mesh";
  }
}

}  // namespace
