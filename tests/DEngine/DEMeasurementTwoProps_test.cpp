// Two props of their own measured from one to the other: the Keel Plate (a
// unit square scaled 2, turned half about z and keyed 4 along x over ten
// frames) and the Mast Fin (a triangle on the keel, 1 above it in the keel's
// frame and keyed 1 along its x). The Span line, Bend angle, Hoop circle and
// Trail polyline are glued to corners and to points inside the faces of
// both. Every value below is worked by hand from those placements.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEGluePoint.h"
#include "DEMeasurement.h"
#include "DEMeasuringModeData.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DEUniverse.h"
#include "FileScene.h"
#include "FreeTypeScope.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const double kNear = 1e-3;

// Measurements build text meshes, which set FreeType up; it is put back as
// it was once the scene is gone.
struct TextScope {
  testsupport::FreeTypeScope text;
};

struct MeasuredScene : TextScope, FileScene {
  std::string Text() {
    return testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/measured_keel_mast.dv3");
  }
  DEActor3D* Find(const char* name) { return scene.GetActorByInternalName(name); }
  DEMeasurement* Measured(const char* name) {
    DEMeasuringModeData* data = scene.MeasuringModeData();
    return data ? data->MeasurementByInternalName(name) : nullptr;
  }
  // Poses both props at the frame, as a redraw does.
  void Frame(int frame) {
    gMovie = scene.fMovie;
    scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
    scene.RecomputeSceneTransforms();
    for (const char* name : {"keel", "mast"})
      if (DEActor3D* prop = Find(name)) {
        prop->ApplyParms();
        prop->ComputeWorldSpaceVerts(false);
      }
  }
};

// The four values, lengths in scene units and the angle in degrees.
struct Values {
  double span, bendDegrees, hoop, trail;
};

void ExpectValues(MeasuredScene& s, const Values& want, const std::string& what) {
  SCOPED_TRACE(what);
  DEMeasurement* span = s.Measured("span");
  DEMeasurement* bend = s.Measured("bend");
  DEMeasurement* hoop = s.Measured("hoop");
  DEMeasurement* trail = s.Measured("trail");
  ASSERT_NE(span, nullptr);
  ASSERT_NE(bend, nullptr);
  ASSERT_NE(hoop, nullptr);
  ASSERT_NE(trail, nullptr);
  EXPECT_NEAR(span->Value(), want.span, kNear);
  EXPECT_NEAR(bend->Value() * 180.0 / M_PI, want.bendDegrees, kNear);
  EXPECT_NEAR(hoop->Value(), want.hoop, kNear);
  EXPECT_NEAR(trail->Value(), want.trail, kNear);
}

// Frame 0: keel corner A (-2, 0, 0), keel face point B (-1.5, -1, 0), mast
// corner C (0, -2, 2), mast face point D (-0.5, -2, 0.5).
const Values kFrame0 = {3.464102, 125.543323, 17.909834, 5.391755};
// Frame 10: the keel 4 along x, the mast 1 along its own x (2 back in the
// world, the keel being turned and doubled): A (2, 0, 0), B (2.5, -1, 0),
// C (2, -2, 2), D (1.5, -2, 0.5).
const Values kFrame10 = {2.828427, 107.023866, 6.981849, 4.990461};

}  // namespace

TEST(DEMeasurementTwoProps, ValuesFollowBothPropsThroughTheFrames) {
  MeasuredScene s;
  ASSERT_EQ(s.Read(s.Text()), 0);
  ASSERT_EQ(s.scene.MeasuringModeData()->NumMeasurements(), 4);
  EXPECT_EQ(s.Find("mast")->Parent(), s.Find("keel"));
  s.Frame(0);
  ExpectValues(s, kFrame0, "frame 0");
  s.Frame(10);
  ExpectValues(s, kFrame10, "frame 10");
  s.Frame(0);
  ExpectValues(s, kFrame0, "frame 0 again");
}

// Written, read back and written again: the same text, the same values, and
// each point on its own prop.
TEST(DEMeasurementTwoProps, SavedAndReadBackGivesTheSameTextAndValues) {
  MeasuredScene s;
  ASSERT_EQ(s.Read(s.Text()), 0);
  s.Frame(10);
  const std::string first = s.Save("first.dv3");
  MeasuredScene t;
  ASSERT_EQ(t.Read(first), 0);
  t.Frame(10);
  ExpectValues(t, kFrame10, "read back at frame 10");
  t.Frame(0);
  ExpectValues(t, kFrame0, "read back at frame 0");
  t.Frame(10);
  const std::string second = t.Save("second.dv3");
  EXPECT_EQ(FirstDifference(first, second), "");
  DEMeasurement* trail = t.Measured("trail");
  ASSERT_NE(trail, nullptr);
  ASSERT_EQ(trail->NumPoints(), 4);
  EXPECT_EQ(trail->Point(1)->Actor(), t.Find("keel"));
  EXPECT_EQ(trail->Point(3)->Actor(), t.Find("mast"));
  EXPECT_FLOAT_EQ(trail->Point(3)->BaryCoords().y, 0.25f);
}

// The keel scaled 3 instead of 2: every length grows by half, the angle
// stays. The mast moved to the universe keeping its own channels: it stands
// at (1, 1, 0) plus its corners, unturned and unscaled.
TEST(DEMeasurementTwoProps, ScalingAndReparentingMoveThePoints) {
  {
    MeasuredScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    DEParm* scale = s.Find("keel")->FindParmByInternalName("scale");
    ASSERT_NE(scale, nullptr);
    scale->SetValueAllKeys(3.0f);
    s.Frame(10);
    ExpectValues(s, {4.242641, 107.023866, 10.472774, 7.485691}, "keel scaled 3");
  }
  {
    MeasuredScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    s.Find("mast")->SetParentByActor(s.scene.fUniverseActor, false);
    EXPECT_EQ(s.Find("mast")->Parent(), s.scene.fUniverseActor);
    s.Frame(10);
    // A (2, 0, 0), B (2.5, -1, 0), C (1, 1, 1), D (1.25, 1, 0.25).
    ExpectValues(s, {1.732051, 24.006363, 28.317933, 4.601186}, "mast in the universe");
  }
}

// Deleting a prop detaches the points glued to it: the measurements keep the
// other prop's points and measure what is left, and the file written then
// names only the prop that is left.
TEST(DEMeasurementTwoProps, DeletedPropLeavesTheOtherPropsPoints) {
  testsupport::TempFolderAsTmpdir temp;
  MeasuredScene s;
  ASSERT_EQ(s.Read(s.Text()), 0);
  DEActor3D* mast = s.Find("mast");
  DEActorDeletionUndoData record(mast);
  record.Remember(true);
  record.DeleteActor(true, true);
  ASSERT_EQ(s.Find("mast"), nullptr);
  s.Frame(10);
  DEMeasurement* span = s.Measured("span");
  DEMeasurement* trail = s.Measured("trail");
  ASSERT_NE(span, nullptr);
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(span->Point(1)->Actor(), nullptr);
  EXPECT_EQ(trail->Point(0)->Actor(), s.Find("keel"));
  EXPECT_FLOAT_EQ(span->Value(), 0.0f);
  // Only A to B is left of the trail: |(0.5, -1, 0)|.
  EXPECT_NEAR(trail->Value(), std::sqrt(1.25), kNear);
  const std::string without = s.Save("without.dv3");
  EXPECT_EQ(without.find("actor mast"), std::string::npos);
  EXPECT_NE(without.find("actor keel"), std::string::npos);
}

// The mast deleted alone, and the keel deleted with the mast its child:
// undone, every point is glued again to the prop it was on, each prop's to
// its own, and the four values are those of the scene never touched.
TEST(DEMeasurementTwoProps, UndoingADeletionGluesThePointsAgain) {
  const struct {
    const char* deleted;
    bool withChildren;
  } cases[] = {{"mast", false}, {"keel", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted);
    testsupport::TempFolderAsTmpdir temp;
    MeasuredScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    DEActorDeletionUndoData record(s.Find(c.deleted));
    record.Remember(c.withChildren);
    record.DeleteActor(c.withChildren, true);
    ASSERT_EQ(s.Find(c.deleted), nullptr);
    record.RestoreDeletedActor();
    DEActor3D* keel = s.Find("keel");
    DEActor3D* mast = s.Find("mast");
    ASSERT_NE(keel, nullptr);
    ASSERT_NE(mast, nullptr);
    EXPECT_EQ(s.Measured("span")->Point(1)->Actor(), mast);
    EXPECT_EQ(s.Measured("trail")->Point(0)->Actor(), keel);
    s.Frame(10);
    ExpectValues(s, kFrame10, "frame 10 after the undo");
    s.Frame(0);
    ExpectValues(s, kFrame0, "frame 0 after the undo");
  }
}

// A file with points glued to a prop that does not exist, to polygons and
// corners past either end of the props' lists, with weights that are no
// numbers, measurements of one point and of too many, and a last block cut
// short: the scene reads, no point is glued to a prop it did not name, and
// every value is a number.
TEST(DEMeasurementTwoProps, HostilePointsAndBlocks) {
  MeasuredScene s;
  s.Read(testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/measured_keel_mast_hostile.dv3"));
  DEActor3D* keel = s.Find("keel");
  DEActor3D* mast = s.Find("mast");
  ASSERT_NE(keel, nullptr);
  ASSERT_NE(mast, nullptr);
  s.Frame(10);
  // A (2, 0, 0) on the keel, C (2, -2, 2) on the mast. Weights that are no
  // numbers leave those read before them: the first two points of nanline
  // stand at A and C.
  struct Case {
    const char* name;
    int points;
    double value;
  };
  const Case cases[] = {
      {"ghostline", 2, 0.0},
      {"badindex", 6, 2.828427},
      {"nanline", 4, 3 * 2.828427},
      {"lonely", 1, 0.0},
      {"crowded", 3, 107.023866 * M_PI / 180},
      {"crowdedhoop", 3, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DEMeasurement* m = s.Measured(c.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->NumPoints(), c.points);
    EXPECT_TRUE(std::isfinite(m->Value()));
    EXPECT_NEAR(m->Value(), c.value, kNear);
    m->UpdateGeomFromPoints(true);
  }
  DEMeasurement* ghost = s.Measured("ghostline");
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->Point(0)->Actor(), nullptr);
  EXPECT_EQ(ghost->Point(1)->Actor(), mast);
  DEMeasurement* cut = s.Measured("cut");
  ASSERT_NE(cut, nullptr);
  // The cut block keeps what it read: the keel's point whole and the
  // mast's with no corners, which measures nothing.
  ASSERT_EQ(cut->NumPoints(), 2);
  EXPECT_EQ(cut->Point(0)->Actor(), keel);
  EXPECT_EQ(cut->Point(1)->Actor(), mast);
  EXPECT_FLOAT_EQ(cut->Value(), 0.0f);
  EXPECT_NE(std::string(DELastScriptReadProblem()).find("cut short"), std::string::npos) << DELastScriptReadProblem();
  s.scene.ComputeMeasurements();
  const std::string first = s.Save("first.dv3");
  MeasuredScene t;
  EXPECT_EQ(t.Read(first), 0);
  t.Frame(10);
  EXPECT_EQ(FirstDifference(first, t.Save("second.dv3")), "");
}

// A morph that lifts keel corner 1 by 1 along the keel's z at frame 10 (2 in
// the world, the keel being doubled): the points on that corner and on the
// face beside it rise with it. A (2, 0, 2), B (2.5, -1, 0.5).
TEST(DEMeasurementTwoProps, PointsRideAlongWithAMorph) {
  MeasuredScene s;
  std::string text = s.Text();
  const std::string channels = "\tchannels\n\t\t{\n\t\tpropagatingScale scale\n";
  const size_t at = text.find(channels);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + channels.size() - std::string("\t\tpropagatingScale scale\n").size(),
              "\t\ttargetGeom Bulge\n\t\t\t{\n\t\t\tname Bulge\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0\n\t\t\t\tk 10 1\n"
              "\t\t\t\t}\n\t\t\tindexes 1\n\t\t\tnumbDeltas 4\n\t\t\tdeltas\n\t\t\t\t{\n\t\t\t\td 1 0 0 1\n"
              "\t\t\t\t}\n\t\t\t}\n");
  ASSERT_EQ(s.Read(text), 0);
  s.Frame(0);
  ExpectValues(s, kFrame0, "morph at 0");
  s.Frame(10);
  ExpectValues(s, {2.0, 64.623066, 8.156497, 5.322796}, "morph at 1");
}

// The Trail's text at frame 10 in centimetres (100 to the scene unit): each
// segment from one prop to the other, then closed back to the keel corner
// (D to A, |(0.5, 2, -0.5)|), and the line's own without the unit.
TEST(DEMeasurementTwoProps, TextsInCentimetres) {
  struct Centimetres {
    Centimetres() : unit(gDravoPrefs.lengthUnit), scale(gDravoPrefs.unitScale) {
      gDravoPrefs.lengthUnit = 4;
      gDravoPrefs.unitScale = 100.0f;
    }
    ~Centimetres() {
      gDravoPrefs.lengthUnit = unit;
      gDravoPrefs.unitScale = scale;
    }
    int unit;
    float scale;
  } units;
  {
    MeasuredScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    s.Frame(10);
    auto* trail = dynamic_cast<DEMeasurementPolyline*>(s.Measured("trail"));
    ASSERT_NE(trail, nullptr);
    EXPECT_STREQ(trail->DisplayInfoString(true).c_str(),
                 "Trail (Polyline): 111.8 cm + 229.1 cm + 158.1 cm = 499.0 cm");
    trail->fClosed = true;
    EXPECT_STREQ(trail->DisplayInfoString(true).c_str(),
                 "Trail (Polyline): 111.8 cm + 229.1 cm + 158.1 cm + 212.1 cm = 711.2 cm");
    EXPECT_NEAR(trail->Value(), 7.111781, kNear);
    EXPECT_STREQ(s.Measured("span")->DisplayInfoString(false).c_str(), "Span (Line): 282.8");
  }
}
