// Measurements: values and their unit texts, the point list, the placed
// dimension parts of lines and angles (with the directions their inputs
// leave undefined), circles and polylines, generated geometry, the
// measuring-mode list and the measurement blocks of scene files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BSFile.h"
#include "BPixMap.h"
#include "ChannelScene.h"
#include "DECamera.h"
#include "DEGluePoint.h"
#include "DEIOFlags.h"
#include "DEMeasurement.h"
#include "DEMeasuringModeData.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "FreeTypeScope.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MAT.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEObject.h"

namespace {

// Sets the length unit for one test.
struct Units {
  // The initialisers copy the old unit and scale before the body overwrites the globals, so a test
  // may change units without touching the tests that run after it.
  Units(int unit, float scale) : savedUnit(gDravoPrefs.lengthUnit), savedScale(gDravoPrefs.unitScale) {
    gDravoPrefs.lengthUnit = unit;
    gDravoPrefs.unitScale = scale;
  }
  // Runs on early returns from a failed ASSERT too. Two Units alive in one scope are undone in
  // reverse order, so the first one's saved values end up in the globals.
  ~Units() {
    gDravoPrefs.lengthUnit = savedUnit;
    gDravoPrefs.unitScale = savedScale;
  }
  int savedUnit;
  float savedScale;
};

// A prop with one small triangle per wanted point, the point at corner 0
// and the triangle lying flat in the xz plane (its normal along y).
DEActor3D* PointsProp(ChannelScene& s, const char* name, const std::vector<VERTEX>& points) {
  // Triangles share no vertices: point i owns vertices 3i to 3i+2 and element i, which is what
  // lets Glued address a point by its element number. The corner order gives +y as the normal,
  // since (0.1, 0, 0) x (0, 0, -0.1) = (0, 0.01, 0).
  DEActor3D* a = s.AddActor(name);
  GEOM* g = GEOM_Alloc();
  const long n = static_cast<long>(points.size());
  g->numbVerts = 3 * n;
  g->numbSets = 3 * n;
  g->numbElems = n;
  // The three counts are set first because the allocation takes nothing but g. The check is an
  // EXPECT because gtest's fatal assertions can't be used in a function that returns a value.
  EXPECT_EQ(GEOM_AllocMembers(g), 0);
  for (long i = 0; i < n; ++i) {
    const VERTEX& p = points[i];
    g->verts[3 * i] = p;
    g->verts[3 * i + 1] = VERTEX{p.x + 0.1f, p.y, p.z};
    g->verts[3 * i + 2] = VERTEX{p.x, p.y, p.z - 0.1f};
    for (int k = 0; k < 3; ++k) g->sets[3 * i + k] = 3 * i + k;
    ELEMENT* el = g->ElemAt(i);
    el->start = 3 * i;
    el->numbSets = 3;
    el->type = GEOM_ELEM_POLY;
  }
  a->SetGeom(g, nullptr, false, nullptr);
  return a;
}

// Weights 1, 0, 0 put the whole weight on corner 0, so the glued position is exactly points[i] of
// PointsProp and not somewhere inside the triangle.
DEGluePoint Glued(DEActor3D* a, int i) {
  int corners[3] = {0, 1, 2};
  return DEGluePoint(a, i, corners, VERTEX{1.0f, 0.0f, 0.0f});
}

// Builds a measurement through the scene's object factory, as its users do. The id must fit T: 34
// is a line, 35 an angle, 36 a circle and 37 a polyline; with a mismatch the dynamic_cast yields
// null and the expectation fails. The name given to Adopt is the one that shows up in display
// texts, as in "m (Polyline)".
template <class T>
T* Make(ChannelScene& s, int id, const char* name) {
  T* m = dynamic_cast<T*>(static_cast<DESceneObject*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &s.scene, nullptr)));
  EXPECT_NE(m, nullptr);
  DEInitMeasurement(m);
  s.Adopt(m, name);
  return m;
}

// Point i of the measurement is glued to element i of the prop, so list order equals the order in
// points. Tests rely on both fixed names: "m" in display texts and "surface" to look the prop up
// again.
template <class T>
T* WithPoints(ChannelScene& s, int id, const std::vector<VERTEX>& points) {
  DEActor3D* prop = PointsProp(s, "surface", points);
  T* m = Make<T>(s, id, "m");
  for (int i = 0; i < static_cast<int>(points.size()); ++i) m->AddPoint(Glued(prop, i));
  return m;
}

// The default tolerance leaves room for float rounding and for expected values written with four
// decimals, such as 1.4243 for 1 + 0.3 * sqrt(2).
void ExpectNear(const VERTEX& v, double x, double y, double z, double tolerance = 1e-4) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

// Checks the placed vertices and the text matrix together, because a direction that can't be
// normalised may spoil one while the other still looks right.
bool AllFinite(const std::vector<std::vector<VERTEX>>& parts, const float m[4][4]) {
  for (const auto& part : parts)
    for (const VERTEX& v : part)
      if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m[r][c])) return false;
  return true;
}

// A missing mesh passes, so a test that needs a mesh to exist has to assert that separately.
bool MeshFinite(GEOM* g) {
  if (!g) return true;
  for (long i = 0; i < g->numbVerts; ++i)
    if (!std::isfinite(g->verts[i].x) || !std::isfinite(g->verts[i].y) || !std::isfinite(g->verts[i].z)) return false;
  return true;
}

// Saves through a memory file, so the block tests can compare the exact text, tabs and line breaks
// included.
std::string Saved(DEActor3D* a) {
  BSFile f;
  f.Open("w", 0);
  a->DoSave(&f);
  return MemoryFileText(f);
}

}  // namespace

// --- value texts ---

TEST(DEMeasurementUnits, TextOfEachUnit) {
  struct Case {
    int unit;
    float scale, value;
    const char* withUnits;
    const char* without;
  };
  // The number is value times scale, and the unit picks the decimals and suffix: 1.26 * 10 = 12.6
  // prints as "13 mm", 3 * 0.5 as "1.50 ft". 2.25 and 0.125 are exact ties in binary and go to the
  // even digit, giving 2.2 and 0.12. Units 7 and -1 have no suffix and get three decimals, yet 7
  // still applies the scale: 2.540.
  const Case cases[] = {{0, 1.0f, 1.0f, "1.000", "1.000"},   {1, 1.0f, 2.25f, "2.2 in", "2.2"},
                        {2, 0.5f, 3.0f, "1.50 ft", "1.50"},  {3, 10.0f, 1.26f, "13 mm", "13"},
                        {4, 2.54f, 1.0f, "2.5 cm", "2.5"},   {5, 1.0f, 0.125f, "0.12 m", "0.12"},
                        {7, 2.54f, 1.0f, "2.540", "2.540"},  {-1, 1.0f, 1.0f, "1.000", "1.000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Units units(c.unit, c.scale);
    EXPECT_STREQ(DravoDistInCurrentUnitsStr(c.value, true).c_str(), c.withUnits);
    EXPECT_STREQ(DravoDistInCurrentUnitsStr(c.value, false).c_str(), c.without);
  }
}

// --- base value and point list ---

TEST(DEMeasurement, ValueFollowsAlignment) {
  struct Case {
    int alignment;
    float expect;
  };
  // The segment runs one unit along x. Alignment 0 measures its full length, while 1, 2 and 3
  // measure its extent along x, y and z, so the last two read 0.
  const Case cases[] = {{0, 1.0f}, {1, 1.0f}, {2, 0.0f}, {3, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    ChannelScene s;
    auto* m = WithPoints<DEMeasurementPolyline>(s, 37, {{0, 0, 0}, {1, 0, 0}});
    m->SetAlignment(c.alignment);
    EXPECT_FLOAT_EQ(m->Value(), c.expect);
  }
}

TEST(DEMeasurement, PointOnDeletedActorDropsBothSegments) {
  ChannelScene s;
  DEActor3D* a = PointsProp(s, "a", {{0, 0, 0}, {3, 0, 0}});
  // Not handed to s.Adopt, because the test deletes this actor itself further down.
  DEActor3D* b = static_cast<DEActor3D*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(11), &s.scene, nullptr));
  b->SetGeom(GEOM_Alloc(), nullptr, false, nullptr);
  auto* m = Make<DEMeasurementPolyline>(s, 37, "m");
  m->AddPoint(Glued(a, 0));
  m->AddPoint(Glued(b, 0));
  m->AddPoint(Glued(a, 1));
  // Point 1 sits on an actor with an empty mesh, so neither segment 0-1 nor segment 1-2 can be
  // measured, even before the actor is deleted.
  EXPECT_FLOAT_EQ(m->Value(), 0.0f);
  delete b;
  // Deleting the actor clears the glue point's pointer but leaves the point in the list. Only
  // RemovePoint makes points 0 and 2 neighbours, and then the length is 3.
  EXPECT_EQ(m->Point(1)->Actor(), nullptr);
  EXPECT_FLOAT_EQ(m->Value(), 0.0f);
  m->RemovePoint(1);
  EXPECT_FLOAT_EQ(m->Value(), 3.0f);
}

TEST(DEMeasurement, RemovingPointsShrinksCapacityAtHalf) {
  ChannelScene s;
  auto* m = Make<DEMeasurementPolyline>(s, 37, "m");
  for (int i = 0; i < 9; ++i) m->AddPoint(DEGluePoint());
  EXPECT_EQ(m->PointCapacity(), 13);
  EXPECT_TRUE(m->RemovePoint(0));
  EXPECT_EQ(m->PointCapacity(), 13) << "13 / 2 = 6 is less than 8 + 1";
  while (m->NumPoints() > 5) m->RemovePoint(0);
  // Capacity is cut once half of it is no longer less than the count plus one. With 6 points left
  // 6 < 7 still holds and 13 stays; with 5 left 6 < 6 fails and the list shrinks to exactly 5.
  EXPECT_EQ(m->PointCapacity(), 5);
  // Both ends of the index range are tried: with five points, valid indices are 0 to 4. A bad
  // index is refused by RemovePoint and gives null from Point.
  EXPECT_FALSE(m->RemovePoint(-1));
  EXPECT_FALSE(m->RemovePoint(5));
  EXPECT_EQ(m->Point(5), nullptr);
}

TEST(DEMeasurement, PointLimitsOfEachKind) {
  ChannelScene s;
  auto* line = Make<DEMeasurementLine>(s, 34, "line");
  auto* angle = Make<DEMeasurementAngle>(s, 35, "angle");
  auto* circle = Make<DEMeasurementCircle>(s, 36, "circle");
  struct Case {
    DEMeasurement* m;
    int limit;
  };
  for (const Case& c : {Case{line, 2}, Case{angle, 3}, Case{circle, 3}}) {
    // AddPoint returns the index of the new point, or -1 once the kind's limit is reached; the
    // refused point must not change the count.
    for (int i = 0; i < c.limit; ++i) EXPECT_EQ(c.m->AddPoint(DEGluePoint()), i);
    EXPECT_EQ(c.m->AddPoint(DEGluePoint()), -1);
    EXPECT_EQ(c.m->NumPoints(), c.limit);
  }
  EXPECT_EQ(line->AdjustmentPoint(2).x, 0.0f);
  // The three points are glued to no actor, so validity here comes from the number of points and
  // not from whether they can be located.
  EXPECT_TRUE(circle->ValidMeasurement());
}

TEST(DEMeasurement, ClickToAddPointsWhileMeasuring) {
  ChannelScene s;
  s.scene.SetMeasuringMode(2);
  auto* line = Make<DEMeasurementLine>(s, 34, "L");
  auto* angle = Make<DEMeasurementAngle>(s, 35, "A");
  // Two of the three points an angle takes, so it is still incomplete, as is the line with no
  // points. Both must end their text with the hint.
  angle->AddPoint(DEGluePoint());
  angle->AddPoint(DEGluePoint());
  for (DEMeasurement* m : {static_cast<DEMeasurement*>(line), static_cast<DEMeasurement*>(angle)}) {
    const std::string text = m->DisplayInfoString(true).c_str();
    // 20 is the length of the hint; only the tail is compared, because the text before it differs
    // by kind.
    EXPECT_EQ(text.substr(text.size() - 20), "Click to add points.") << text;
  }
  s.scene.SetMeasuringMode(0);
}

// --- extension-line channel ---

TEST(DEMeasurement, DraggingTheHandleLengthensByTrackingScale) {
  testsupport::FreeTypeScope text;
  ChannelScene s;
  auto* m = Make<DEMeasurementLine>(s, 34, "m");
  // Without the channel the scale reads 0; adding the channel starts it at 0.3.
  EXPECT_EQ(m->ExtVectScale(), 0.0f);
  DEParm* p = m->AddExtLineScaleParm();
  ASSERT_NE(p, nullptr);
  EXPECT_FLOAT_EQ(m->ExtVectScale(), 0.3f);
  EXPECT_STREQ(p->GetInternalName(), "ExtensionLineScale");
  m->OnDragAdjustmentPoint(0, 10, 99);
  // The drag's 10 adds 0.01 to 0.3, so one step is worth 0.001. The 99 leaves no trace in the
  // result.
  EXPECT_NEAR(m->ExtVectScale(), 0.31f, 1e-6);
  EXPECT_FALSE(m->SkipParmValueOps());
  auto* circle = Make<DEMeasurementCircle>(s, 36, "c");
  // A circle has no extension lines, so asking for the channel returns null and callers have to
  // expect that.
  EXPECT_EQ(circle->AddExtLineScaleParm(), nullptr);
}

TEST(DEMeasurement, SecondAnglePointSetsTheRadius) {
  testsupport::FreeTypeScope text;
  ChannelScene s;
  DEActor3D* prop = PointsProp(s, "p", {{0, 0, 0}, {0.5f, 0, 0}});
  auto* angle = Make<DEMeasurementAngle>(s, 35, "a");
  angle->AddExtLineScaleParm();
  angle->AddPoint(Glued(prop, 0));
  angle->AddPoint(Glued(prop, 1));
  // The radius lives in the same channel that holds a line's extension scale. Adding the second
  // point, 0.5 away from the first, leaves 1.0 in it.
  EXPECT_FLOAT_EQ(angle->ExtVectScale(), 1.0f);
}

// --- line ---

TEST(DEMeasurementLine, PlacesTheDimension) {
  // The offset is scale times segment length along the normal, 0.3 * 2 = 0.6. Extension lines run
  // a fifth beyond it, 0.6 * 1.2 = 0.72. Parts 0 and 1 are the extension lines, 3 and 4 the
  // arrowheads. K coincides with A1 when there is no alignment.
  const auto l = DEMeasurementLine::Place({0, 0, 0}, {2, 0, 0}, {0, 1, 0}, 0, 0.3f, 1.0f);
  ExpectNear(l.A0, 0, 0.6, 0);
  ExpectNear(l.A1, 2, 0.6, 0);
  ExpectNear(l.K, 2, 0.6, 0);
  ExpectNear(l.parts[0][1], 0, 0.72, 0);
  ExpectNear(l.parts[1][1], 2, 0.72, 0);
  // Arrowheads a tenth of the dimension line long, a tenth wide.
  ExpectNear(l.parts[3][1], 0.2, 0.7, 0);
  ExpectNear(l.parts[3][2], 0.2, 0.5, 0);
  ExpectNear(l.parts[4][1], 1.8, 0.7, 0);
  // Flipping the normal mirrors the dimension to the other side of the segment with the same
  // distances.
  const auto below = DEMeasurementLine::Place({0, 0, 0}, {2, 0, 0}, {0, -1, 0}, 0, 0.3f, 1.0f);
  ExpectNear(below.A0, 0, -0.6, 0);
  ExpectNear(below.parts[0][1], 0, -0.72, 0);
  // Along y: the nearer extension grows so both ends share the far x.
  const auto along = DEMeasurementLine::Place({0, 0, 0}, {1, 1, 0}, {1, 0, 0}, 2, 0.3f, 1.0f);
  // The segment is sqrt(2) long, so the plain offset is 0.3 * 1.4142 = 0.4243. Point 1 at x = 1
  // reaches 1.4243, and point 0 at x = 0 is stretched to match, which leaves a dimension line
  // running purely along y.
  ExpectNear(along.A0, 1.4243, 0, 0);
  ExpectNear(along.A1, 1.4243, 1, 0);
  ExpectNear(along.K, 1.4243, 1, 0);
  // Along x and along z the offset is in y; the knee closes the axis part.
  const auto alongX = DEMeasurementLine::Place({0, 0, 0}, {1, 1, 0}, {0, 1, 0}, 1, 0.3f, 1.0f);
  // The same 1.4243 now appears as a height: point 1 at y = 1 plus 0.4243. A0 is lifted to that
  // height, so A0 to K spans only the x distance.
  ExpectNear(alongX.A0, 0, 1.4243, 0);
  ExpectNear(alongX.K, 1, 1.4243, 0);
  const auto alongZ = DEMeasurementLine::Place({0, 0, 0}, {0, 1, 1}, {0, 1, 0}, 3, 0.3f, 1.0f);
  ExpectNear(alongZ.A0, 0, 1.4243, 0);
  ExpectNear(alongZ.K, 0, 1.4243, 1);
  // The overshoot follows the shorter (unlengthened) extension.
  ExpectNear(along.parts[0][1], 1.4243 + 0.2 * 0.4243, 0, 0);
}

TEST(DEMeasurementLine, UndefinedDirectionsStayNumbers) {
  struct Case {
    const char* what;
    VERTEX p0, p1, n;
    int alignment;
    float scale;
  };
  // Each row takes away one thing the placement divides by or normalises: the normal, its part
  // across the segment, the offset, the segment length or the extent along the chosen axis. The
  // last row passes an alignment outside 0 to 3.
  const Case cases[] = {
      {"no normal", {0, 0, 0}, {2, 0, 0}, {0, 0, 0}, 0, 0.3f},
      {"normal along the segment", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, 0, 0.3f},
      {"no channel value", {0, 0, 0}, {2, 0, 0}, {0, 1, 0}, 0, 0.0f},
      {"one point twice", {1, 1, 1}, {1, 1, 1}, {0, 1, 0}, 0, 0.3f},
      {"along x, same x", {0, 0, 0}, {0, 1, 0}, {0, 1, 0}, 1, 0.3f},
      {"unknown alignment", {0, 0, 0}, {2, 0, 0}, {0, 1, 0}, 9, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second pass gives a text width of 0, as for a text without glyphs, which must not lead
    // to a division by zero in the text matrix.
    for (float width : {1.0f, 0.0f}) {
      const auto l = DEMeasurementLine::Place(c.p0, c.p1, c.n, c.alignment, c.scale, width);
      EXPECT_TRUE(AllFinite(l.parts, l.text));
    }
  }
  // Without a normal the offset falls back to an axis across the segment.
  const auto l = DEMeasurementLine::Place({0, 0, 0}, {2, 0, 0}, {0, 0, 0}, 0, 0.3f, 1.0f);
  // The axis chosen is y, so the result equals the one with an explicit normal of (0, 1, 0): 0.3 *
  // 2 = 0.6.
  ExpectNear(l.A0, 0, 0.6, 0);
}

// --- angle ---

TEST(DEMeasurementAngle, RightAngleTextsAndParts) {
  ChannelScene s;
  // The middle point is the corner; points 0 and 2 lie on the two rays.
  auto* m = WithPoints<DEMeasurementAngle>(s, 35, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}});
  EXPECT_NEAR(m->Angle(), 1.5708f, 1e-4);
  // The two escaped bytes are the degree sign in UTF-8. The drawn text has two decimals, while the
  // info string below has six and spells the unit out.
  EXPECT_STREQ(m->BuildGlyphString().c_str(), "90.00 \xC2\xB0");
  const std::string info = m->DisplayInfoString(false).c_str();
  EXPECT_EQ(info.substr(info.size() - 17), "90.000000 degrees");
  const auto l = DEMeasurementAngle::Place({1, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0.3f, 1.0f);
  // Here the scale is the radius itself and isn't multiplied by a ray length. The rays overshoot
  // the arc by a fifth: 0.3 * 1.2 = 0.36.
  ExpectNear(l.parts[0][1], 0.36, 0, 0);
  ExpectNear(l.parts[1][1], 0, 0.36, 0);
  ExpectNear(l.parts[2][0], 0.3, 0, 0);
  // Arc sample i lies at i / 360 of the angle, so sample 180 of a right angle is at 45 degrees.
  ExpectNear(l.parts[2][180], 0.3 * std::cos(M_PI / 4), 0.3 * std::sin(M_PI / 4), 0);
  // Sample 359 is at 90 * 359 / 360 = 89.75 degrees, one step short of the second ray.
  const double last = 89.75 * M_PI / 180;
  ExpectNear(l.parts[2][359], 0.3 * std::cos(last), 0.3 * std::sin(last), 0);
  ExpectNear(l.adjust[1], 0, 0.3, 0);
}

TEST(DEMeasurementAngle, StraightAndFoldedAnglesAreNumbers) {
  struct Case {
    const char* what;
    VERTEX p0, p1, p2;
    double expect;
  };
  // Opposite or coinciding rays have a zero cross product and so define no plane for the arc. In
  // the third row the rays are (0.6, 0, 0.2) and four times that; rounding can push their cosine
  // just past 1, where acos gives NaN. A ray of no length counts as angle 0.
  const Case cases[] = {
      {"straight", {1, 0, 0}, {0, 0, 0}, {-3, 0, 0}, M_PI},
      {"folded onto itself", {0.1f, 0.2f, 0.3f}, {0, 0, 0}, {0.3f, 0.6f, 0.9f}, 0.0},
      {"folded, rounding past one", {0.7f, 0.1f, 0.3f}, {0.1f, 0.1f, 0.1f}, {2.5f, 0.1f, 0.9f}, 0.0},
      {"one ray of no length", {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelScene s;
    auto* m = WithPoints<DEMeasurementAngle>(s, 35, {c.p0, c.p1, c.p2});
    const float a = m->Angle();
    EXPECT_TRUE(std::isfinite(a));
    // The tolerance is wider than elsewhere because acos is steep near 1: a cosine that is off by
    // 6e-8 already gives about 3.5e-4 radians.
    EXPECT_NEAR(a, c.expect, 1e-3);
    for (float r : {0.3f, 0.0f}) {
      const auto l = DEMeasurementAngle::Place(c.p0, c.p1, c.p2, r, 1.0f);
      EXPECT_TRUE(AllFinite(l.parts, l.text));
    }
  }
}

// --- circle ---

TEST(DEMeasurementCircle, CircleThroughThreePoints) {
  ChannelScene s;
  // The three points form a right triangle, so the side from (2, 0, 0) to (0, 2, 0) is a diameter:
  // centre (1, 1, 0), radius sqrt(2). Value is the circumference, 2 * pi * 1.4142 = 8.8858.
  auto* m = WithPoints<DEMeasurementCircle>(s, 36, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
  EXPECT_NEAR(m->Value(), 8.8858f, 1e-3);
  ExpectNear(m->fCentre, 1, 1, 0);
  EXPECT_NEAR(m->fRadius, 1.4142f, 1e-4);
  ExpectNear(m->fNormal, 0, 0, 1);
  m->ResetDisplayVertIter();
  VERTEX first;
  ASSERT_TRUE(m->IterDisplayVert(first));
  // The displayed circle starts at the first measured point and not at some fixed angle.
  ExpectNear(first, 0, 0, 0);
  m->UpdateGeomFromPoints(false);
  ASSERT_NE(m->Geom(), nullptr);
  EXPECT_EQ(m->Geom()->numbVerts, 360);
  // One index more than there are vertices: the last entry points back to vertex 0 and closes the
  // loop without a duplicate vertex.
  EXPECT_EQ(m->Geom()->ElemAt(0)->numbSets, 361);
  EXPECT_EQ(m->Geom()->sets[360], 0);
}

TEST(DEMeasurementCircle, CollinearPointsKeepThePreviousCircle) {
  ChannelScene s;
  auto* fresh = WithPoints<DEMeasurementCircle>(s, 36, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  // With no earlier circle to keep, the result is length 0 and no display vertices.
  EXPECT_EQ(fresh->Value(), 0.0f);
  fresh->ResetDisplayVertIter();
  VERTEX v;
  EXPECT_FALSE(fresh->IterDisplayVert(v));
  // Recognisable start values, to show that a failed call leaves its output arguments as they
  // were.
  VERTEX centre = {9, 9, 9}, normal = {9, 9, 9};
  float radius = 5.0f;
  EXPECT_FALSE(DEMeasurementCircle::CircleFrom3Points({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, centre, radius, normal));
  EXPECT_EQ(radius, 5.0f);
  EXPECT_EQ(centre.x, 9.0f);
}

// --- polyline ---

TEST(DEMeasurementPolyline, StraightOpenAndClosed) {
  Units units(0, 1.0f);
  ChannelScene s;
  auto* m = WithPoints<DEMeasurementPolyline>(s, 37, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}});
  // Open, the sides add up to 3 + 4 = 7; closing adds the side back to the first point, 5, which
  // makes 12.
  EXPECT_FLOAT_EQ(m->Value(), 7.0f);
  EXPECT_EQ(m->fSamples, 40);
  m->fClosed = true;
  EXPECT_FLOAT_EQ(m->Value(), 12.0f);
  EXPECT_STREQ(m->DisplayInfoString(true).c_str(), "m (Polyline): 3.000 + 4.000 + 5.000 = 12.000");
  m->UpdateGeomFromPoints(false);
  GEOM* g = m->Geom();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->numbVerts, 3);
  ASSERT_EQ(g->numbElems, 1);
  // The closed loop is a single element that repeats index 0 at its end, so three vertices need
  // four entries.
  ASSERT_EQ(g->ElemAt(0)->numbSets, 4);
  const long expect[4] = {0, 1, 2, 0};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g->sets[k], expect[k]);
  ExpectNear(g->verts[2], 3, 4, 0);
  // Looked up by the name the mesh carries in slot 0, which also proves that mesh and object agree
  // on the material.
  MEMaterial* green = m->FindMaterial(g->Material(0)->Name());
  ASSERT_NE(green, nullptr);
  EXPECT_EQ(green->fKdColor.g, 1.0f);
  EXPECT_EQ(green->fKsColor.a, 0.0f);
}

TEST(DEMeasurementPolyline, SplineNeedsAClosedTriangleOrMore) {
  ChannelScene s;
  auto* m = WithPoints<DEMeasurementPolyline>(s, 37, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  m->fSplineType = 1;
  m->RebuildSpline();
  EXPECT_FALSE(m->HasSpline());
  // A spline type without enough points yields 0; it doesn't fall back to the straight length,
  // which would be 2.
  EXPECT_EQ(m->Value(), 0.0f);
  m->fClosed = true;
  m->RebuildSpline();
  EXPECT_TRUE(m->HasSpline());
  // A loose lower bound: the straight closed triangle measures 1 + 1 + 1.4142 = 3.4142.
  EXPECT_GT(m->Value(), 3.0f);
  EXPECT_FALSE(m->HasSpline()) << "measuring lets go of the spline";
  // The spline was just released by Value, so this text and the mesh update below also show that
  // both work without a RebuildSpline call from outside.
  const std::string info = m->DisplayInfoString(false).c_str();
  EXPECT_NE(info.find("(Polyline): spline length = "), std::string::npos);
  m->UpdateGeomFromPoints(false);
  EXPECT_TRUE(MeshFinite(m->Geom()));
}

// Two points of a spline polyline so close that their key times round to one
// float would give the spline a segment of no time; at the end of the curve
// it is evaluated and divides by that zero step. The length, its text and
// the drawn curve stay numbers, and a straight polyline measures its length.
TEST(DEMeasurementPolyline, SplineThroughPointsAHairApartStaysANumber) {
  struct Case {
    const char* name;
    std::vector<VERTEX> points;
    bool closed;
    float length;  // 0: only finite
  };
  // Near 1 neighbouring floats are about 1.2e-7 apart, and near 3 about 2.4e-7, so adding a step
  // of 1e-8 to a running sum of that size changes nothing. The close pair is tried at the end,
  // across the closing segment and in the middle.
  const Case cases[] = {
      {"the last two a hair apart", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1e-8f, 0}}, false, 3.0f},
      {"the last a hair before the first, closed", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1e-8f, 0, 0}}, true, 0.0f},
      {"two inner ones a hair apart", {{0, 0, 0}, {1, 0, 0}, {1, 1e-8f, 0}, {2, 0, 0}, {3, 0, 0}}, false, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelScene s;
    auto* m = WithPoints<DEMeasurementPolyline>(s, 37, c.points);
    m->fSplineType = 1;
    m->fClosed = c.closed;
    const float length = m->Value();
    ASSERT_TRUE(std::isfinite(length)) << length;
    if (c.length > 0.0f)
      EXPECT_NEAR(length, c.length, 1e-3);
    else
      EXPECT_GT(length, 8.0f);
    const std::string info = m->DisplayInfoString(false).c_str();
    EXPECT_EQ(info.find("nan"), std::string::npos) << info;
    m->UpdateGeomFromPoints(false);
    EXPECT_TRUE(MeshFinite(m->Geom()));
  }
}

TEST(DEMeasurementPolyline, SlackIsLimited) {
  struct Case {
    float in, out;
  };
  ChannelScene s;
  auto* m = Make<DEMeasurementPolyline>(s, 37, "m");
  // Values outside -1 to 1 are clamped to the nearer end. NaN needs its own row because it
  // compares false with both bounds and would slip through a plain clamp; it has to become 0.
  for (const Case& c : {Case{1.5f, 1.0f}, Case{-3.0f, -1.0f}, Case{0.25f, 0.25f}, Case{NAN, 0.0f}}) {
    m->SetSlack(c.in);
    EXPECT_EQ(m->Slack(), c.out);
  }
}

// --- generated geometry ---

TEST(DEMeasurementLine, GeometryFollowsPointsAndRebuildsForNewText) {
  testsupport::FreeTypeScope text;
  Units units(0, 1.0f);
  ChannelScene s;
  auto* m = WithPoints<DEMeasurementLine>(s, 34, {{0, 0, 0}, {2, 0, 0}});
  m->AddExtLineScaleParm();
  m->UpdateGeomFromPoints(false);
  GEOM* first = m->Geom();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(MeshFinite(first));
  EXPECT_STREQ(m->GlyphText().c_str(), "2.000");
  // Two extension lines, the dimension line and two arrowheads make five components. The text adds
  // two more, but only when glyphs could be built, hence the condition further down.
  ASSERT_GE(m->NumComponents(), 5u);
  EXPECT_EQ(m->Component(2)->count, 3);
  // The extension line of point 0 ends beyond the dimension line.
  EXPECT_NEAR(std::fabs(first->verts[1].y), 0.72, 1e-4);
  if (m->NumComponents() == 7) {
    EXPECT_GT(m->TextWidth(), 0.0f);
    // Without text the parts hold 2 + 2 + 3 + 3 + 3 = 13 vertices, so more than that means glyph
    // outlines were added.
    EXPECT_GT(first->numbVerts, 13);
  }
  m->UpdateGeomFromPoints(false);
  EXPECT_EQ(m->Geom(), first) << "the same text keeps the mesh";
  // Overrides the units set at the top until the test ends. Now 2 * 2.54 = 5.08 reads "5.1 cm",
  // and the changed text calls for new glyphs. From here on the mesh is fetched again through
  // Geom(), because the pointer in first may no longer be the current one.
  Units cm(4, 2.54f);
  m->UpdateGeomFromPoints(false);
  EXPECT_STREQ(m->GlyphText().c_str(), "5.1 cm");
  EXPECT_TRUE(MeshFinite(m->Geom()));
  MEMaterial* lines = m->FindMaterial("ExtensionLines");
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->fKdColor.g, 1.0f);
  MEMaterial* handles = m->FindMaterial("AdjustPoints");
  ASSERT_NE(handles, nullptr);
  EXPECT_EQ(handles->fKdColor.g, 0.5f);
}

// Built for a renderer, the measurement's solid form has its back faces
// marked as seen from the scene's current camera: turning the camera round
// turns every clearly front face into a back face and the reverse.
TEST(DEMeasurement, RenderedSolidFacesAwayFromTheCurrentCameraAreBackFaces) {
  ChannelScene s;
  auto* m = WithPoints<DEMeasurementPolyline>(s, 37, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}});
  auto* camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  s.Adopt(camera, "CAM");
  s.scene.fCurrentCamera = camera;
  MAT_Identity(camera->CamWorldMat());  // looking down -z
  // Switches the custom-rendered state on for one rebuild and puts the old value back when the
  // lambda returns.
  struct Custom {
    Custom() : saved(gCustomRendered) { gCustomRendered = 1; }
    ~Custom() { gCustomRendered = saved; }
    int32_t saved;
  };
  // Rebuilds the solid and returns the back-face flag of each element. facing gets 1 for a normal
  // towards +z, -1 for one towards -z and 0 for elements not compared. If the mesh or its normals
  // are missing the result is empty, which the size checks of the callers catch.
  auto flags = [&](std::vector<int>* facing) {
    Custom custom;
    m->UpdateGeomFromPoints(false);
    GEOM* g = m->Geom();
    EXPECT_TRUE(g && m->DList() && m->DList()->pnormals);
    std::vector<bool> back;
    facing->clear();
    if (!g || !m->DList() || !m->DList()->pnormals) return back;
    const VERTEX* n = m->DList()->pnormals;
    for (long i = 0; i < g->numbElems; ++i) {
      const ELEMENT* e = g->ElemAt(i);
      back.push_back((e->flags & GEOM_ELEM_BACKFACING) != 0);
      // Only faces clearly turned towards +z or -z are compared.
      const bool polygon = e->type != GEOM_ELEM_LINE && e->numbSets >= 3;
      // A z part above 0.5 means the unit normal is within 60 degrees of the axis. Faces seen
      // nearly edge-on are skipped, since perspective can decide their side.
      facing->push_back(!polygon ? 0 : n[i].z > 0.5f ? 1 : n[i].z < -0.5f ? -1 : 0);
    }
    return back;
  };
  std::vector<int> facing;
  const std::vector<bool> front = flags(&facing);
  ASSERT_FALSE(front.empty());
  int towards = 0, away = 0;
  for (size_t i = 0; i < front.size(); ++i) {
    if (facing[i] == 1) {
      ++towards;
      EXPECT_FALSE(front[i]) << i << " faces the camera";
    } else if (facing[i] == -1) {
      ++away;
      EXPECT_TRUE(front[i]) << i << " faces away";
    }
  }
  // Without these two counts the loop would also pass on a mesh with no comparable faces.
  EXPECT_GT(towards, 0);
  EXPECT_GT(away, 0);
  // The camera turned half round about y looks down +z.
  float (*w)[4] = camera->CamWorldMat();
  MAT_Identity(w);
  // Negating x and z together is a true half turn about y. Negating z alone would mirror the view
  // and change the handedness.
  w[0][0] = -1;
  w[2][2] = -1;
  std::vector<int> facing2;
  const std::vector<bool> turned = flags(&facing2);
  // The flags are compared by element index, so both rebuilds must give the same number of
  // elements.
  ASSERT_EQ(turned.size(), front.size());
  for (size_t i = 0; i < turned.size(); ++i) {
    if (facing2[i] == 1) {
      EXPECT_TRUE(turned[i]) << i;
    } else if (facing2[i] == -1) {
      EXPECT_FALSE(turned[i]) << i;
    }
  }
  // Lines are never back faces.
  for (long i = 0; i < m->Geom()->numbElems; ++i) {
    if (m->Geom()->ElemAt(i)->type == GEOM_ELEM_LINE) {
      EXPECT_FALSE(m->Geom()->ElemAt(i)->flags & GEOM_ELEM_BACKFACING);
    }
  }
  // The scene must not keep pointing at this test's camera while s is being torn down.
  s.scene.fCurrentCamera = nullptr;
}

TEST(DEMeasurement, OnePointDrawsNothing) {
  ChannelScene s;
  auto* m = WithPoints<DEMeasurementPolyline>(s, 37, {{0, 0, 0}});
  EXPECT_FALSE(m->ValidMeasurement());
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // One point makes no segment, so the update reports 0 and builds no mesh at all.
  EXPECT_EQ(m->UpdateDlist(view), 0);
  EXPECT_EQ(m->Geom(), nullptr);
}

TEST(DEMeasurement, SeenOnlyInMeasuringMode) {
  ChannelScene s;
  auto* m = Make<DEMeasurementLine>(s, 34, "m");
  EXPECT_FALSE(m->IsActuallyVisible());
  s.scene.SetMeasuringMode(1);
  // The line has no points yet, so visibility follows the measuring mode and not whether there is
  // something to draw.
  EXPECT_TRUE(m->IsActuallyVisible());
  s.scene.SetMeasuringMode(0);
}

// --- measuring-mode list ---

TEST(DEMeasuringModeData, RemovalKeepsTheCurrentIndexRight) {
  struct Case {
    int current, removed;
    long expect;
  };
  // Removing the current entry leaves none current, -1. Removing an earlier one moves the index
  // down with its entry, 2 to 1, and removing a later one leaves it alone.
  const Case cases[] = {{1, 1, -1}, {2, 0, 1}, {0, 2, 0}};
  for (const Case& c : cases) {
    ChannelScene s;
    DEMeasuringModeData data(&s.scene);
    std::vector<DEMeasurement*> ms;
    for (const char* name : {"a", "b", "c"}) {
      ms.push_back(Make<DEMeasurementLine>(s, 34, name));
      data.AddMeasurement(ms.back());
    }
    data.SetCurrentMeasurement(c.current);
    EXPECT_TRUE(data.RemoveMeasurement(c.removed));
    EXPECT_EQ(data.CurrentMeasurement(), c.expect);
    EXPECT_FALSE(data.RemoveMeasurement(-1));
    // Two entries remain after the removal, so 2 is the first index past the end.
    EXPECT_FALSE(data.RemoveMeasurement(2));
    EXPECT_EQ(data.NumMeasurements(), 2);
  }
}

TEST(DEMeasuringModeData, CreatingAndDeleting) {
  testsupport::FreeTypeScope text;
  ChannelScene s;
  DEMeasuringModeData* data = s.scene.MeasuringModeData();
  // An unknown type and a missing internal name are both refused, and neither may leave an entry
  // in the list.
  EXPECT_EQ(data->CreateNewMeasurement(static_cast<E_MeasurementType>(4), "x", nullptr), nullptr);
  EXPECT_EQ(data->CreateNewMeasurement(kMeasureLine, nullptr, nullptr), nullptr);
  EXPECT_EQ(data->NumMeasurements(), 0);
  DEMeasurement* line = data->CreateNewMeasurement(kMeasureLine, "Line1", nullptr);
  ASSERT_NE(line, nullptr);
  // With no display name given, the internal name is shown; the circle below passes one and shows
  // "Round" instead.
  EXPECT_STREQ(line->GetName(), "Line1");
  EXPECT_NE(line->ExtLineScaleParm(), nullptr);
  EXPECT_EQ(data->MeasurementByInternalName("Line1"), line);
  DEMeasurement* circle = data->CreateNewMeasurement(kMeasureCircle, "Circle1", "Round");
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->ExtLineScaleParm(), nullptr);
  EXPECT_STREQ(circle->GetName(), "Round");
  // Selecting and cloning run with this scene as the current one; the global is cleared again
  // below so it can't outlive s.
  DEScene::msCurrentScene = &s.scene;
  line->Select();
  EXPECT_EQ(data->CurrentMeasurement(), 0);
  DEMeasurement* copy = line->Clone();
  ASSERT_NE(copy, nullptr);
  // Clone enters the copy in the scene's list too, which makes line, circle and copy.
  EXPECT_EQ(data->NumMeasurements(), 3);
  EXPECT_NE(copy, line);
  // The copy is named after its source, made unique beside it.
  EXPECT_STRNE(copy->GetName(), "Line1");
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(std::string(copy->GetName()).rfind("Line1", 0), 0u) << copy->GetName();
  DEScene::msCurrentScene = nullptr;
  // A measurement outside the scene's actors, deleted while listed.
  DEMeasurement* loose = DENewMeasurementObject(36, &s.scene, nullptr);
  data->AddMeasurement(loose);
  EXPECT_EQ(data->NumMeasurements(), 4);
  delete loose;
  EXPECT_EQ(data->NumMeasurements(), 3) << "a deleted measurement leaves the list by itself";
}

TEST(DEMeasuringModeData, SwitchedOffPointsAreNotPickedButHandlesAre) {
  testsupport::FreeTypeScope text;
  ChannelScene s;
  DEMeasuringModeData data(&s.scene);
  auto* m = WithPoints<DEMeasurementLine>(s, 34, {{0, 0, 0}, {2, 0, 0}});
  m->AddExtLineScaleParm();
  data.AddMeasurement(m);
  // World units become pixels at 100 to 1, so the point at x = 2 is picked at screen x 200.
  s.scene.fWorldToScreen[0][0] = s.scene.fWorldToScreen[1][1] = 100.0f;
  m->UpdateGeomFromPoints(false);
  // Picking compares against stored screen positions, so these must be refreshed after the matrix
  // and the geometry are set.
  data.UpdateScreenVerts();
  long mi = 0, pi = 0;
  EXPECT_TRUE(data.MeasurementPointForScreenPos(200, 0, mi, pi));
  EXPECT_EQ(pi, 1);
  const VERTEX handle = m->AdjustmentPoint(1);
  m->SetOnOff(false, true, true);
  EXPECT_FALSE(data.MeasurementPointForScreenPos(200, 0, mi, pi));
  // A missed pick overwrites the measurement index with -1, so callers can't go on using the
  // earlier hit.
  EXPECT_EQ(mi, -1);
  // The same measurement still answers through its handle, so switching points off does not make
  // it impossible to adjust.
  EXPECT_TRUE(data.MeasurementAdjustmentPointForScreenPos(static_cast<int>(handle.x * 100),
                                                          static_cast<int>(handle.y * 100), mi, pi));
  EXPECT_EQ(pi, 1);
}

// --- blocks ---

TEST(DEMeasurement, BlocksOfEachKind) {
  ChannelScene s;
  auto* line = Make<DEMeasurementLine>(s, 34, "L");
  line->SetCalloutStyle(1);
  line->AddExtLineScaleParm();
  auto* poly = Make<DEMeasurementPolyline>(s, 37, "P");
  poly->fSplineType = 1;
  poly->fClosed = true;
  poly->SetSlack(0.5f);
  // A point glued to nothing is still written, with an empty actor name after the keyword.
  poly->AddPoint(DEGluePoint());
  const std::string l = Saved(line), p = Saved(poly);
  // Searching backwards from position 0 checks that the block starts with this header, including
  // its leading line break.
  EXPECT_EQ(l.rfind("\nmeasurementLine L\n\t{\n", 0), 0u);
  EXPECT_NE(l.find("\textLineScaleParm ExtensionLineScale\n\talignment 0\n\tpoints\n\t\t{\n\t\t}\n\tcalloutStyle 1\n\t}\n"),
            std::string::npos);
  EXPECT_NE(p.find("\tpoints\n\t\t{\n\t\tgluePoint\n\t\t\t{\n\t\t\tactor \n"), std::string::npos);
  EXPECT_NE(p.find("\tsplineType 1\n\tclosed 1\n\tslack 0.500000\n\t}\n"), std::string::npos);
  // The figure data is left out while unset. Naming a figure is enough to write both lines, the
  // second one with its unset values of -1.
  EXPECT_EQ(p.find("anthroInfo"), std::string::npos);
  poly->AnthroInfo().figureName = "Jo";
  EXPECT_NE(Saved(poly).find("\tanthroInfo_fig Jo\n\tanthroInfo_dbMeasurement -1 -1\n"), std::string::npos);
  // The line was not selected, so this flag must suppress the whole block. It is a global and is
  // set back to 0 for the tests that follow.
  gIOFlags = kIOSelectedOnly;
  EXPECT_EQ(Saved(line), "") << "not even the header";
  gIOFlags = 0;
}

// A measurement is drawn in the scene's display but left out while the mesh
// engine picks objects for an export; a plain prop beside it is picked.
TEST(DEMeasurement, PickingForAnExportLeavesMeasurementsOut) {
  ChannelScene s;
  auto* m = WithPoints<DEMeasurementPolyline>(s, 37, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}});
  // Builds the mesh first; the checks below need an engine object on both actors before the
  // prepare calls can use it.
  m->UpdateGeomFromPoints(false);
  DEActor3D* prop = s.scene.GetActorByInternalName("surface");
  ASSERT_NE(prop, nullptr);
  ASSERT_NE(m->MeObject(), nullptr);
  ASSERT_NE(prop->MeObject(), nullptr);
  // Ties the global picking flag to one pass of the loop, so a failed ASSERT inside can't leave it
  // switched on.
  struct Picking {
    explicit Picking(bool on) { gPickingForExport = on; }
    ~Picking() { gPickingForExport = false; }
  };
  // Measurements are seen in measuring mode.
  s.scene.SetMeasuringMode(1);
  for (bool picking : {false, true}) {
    SCOPED_TRACE(picking ? "picking for export" : "drawing");
    Picking scope(picking);
    ASSERT_EQ(meEngineObjectPrepareProc(m->MeObject(), m), 0);
    // Preparing sets the visible flag afresh on each pass, so the same object is seen when drawing
    // and hidden when picking. The outline offset has to be there in both cases.
    EXPECT_EQ((m->MeObject()->fFlags & MEObject::kVisible) != 0, !picking);
    EXPECT_TRUE(m->MeObject()->fFlags & MEObject::kOutlineOffset);
    // Each successful prepare is matched by an end call before the object is prepared again in the
    // next pass.
    meEngineObjectEndProc(m->MeObject(), m);
    ASSERT_EQ(meEngineObjectPrepareProc(prop->MeObject(), prop), 0);
    EXPECT_TRUE(prop->MeObject()->fFlags & MEObject::kVisible);
    meEngineObjectEndProc(prop->MeObject(), prop);
  }
  s.scene.SetMeasuringMode(0);
}
