// Origins and end points of body parts through a save and a read, in a scene
// of two figures whose parts share names ("lFoot:1", "lFoot:2"): one foot's
// origin moved as setup mode and the joint editor move it, the other
// figure's foot given a new end point. The fixture is written in the form
// the scene writer has always given these blocks (channels, then
// "endPoint", "conformEndPoint", "origin", "orientation").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TestFiles.h"

namespace {

std::string FeetText() {
  return testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/feet_origins_two.dv3");
}

// Parts are looked up by their whole name: a lookup that ignores the
// figure's number would find the same-named part of the other figure.
DEActor3D* Part(DEScene& scene, const char* name) { return scene.GetActorByExtactInternalName(name); }

std::string Text(const char* what, const float* p) {
  char text[160];
  snprintf(text, sizeof text, "%s %g %g %g", what, static_cast<double>(p[0]), static_cast<double>(p[1]),
           static_cast<double>(p[2]));
  return text;
}
std::string Text(const char* what, const VERTEX& v) {
  const float p[3] = {v.x, v.y, v.z};
  return Text(what, p);
}

struct PartPoints {
  const char* name;
  VERTEX origin;
  VERTEX end;
  VERTEX orientation;
};

// Each part as the fixture gives it.
const PartPoints kAsRead[] = {
    {"hip:1", {0, 1, 0}, {0, 1.2f, 0}, {0, 0, 0}},
    {"lShin:1", {0.2f, 0.5f, 0}, {0.2f, 0, 0}, {0, 0, 0}},
    {"lFoot:1", {0.2f, 0, 0}, {0.2f, -0.05f, 0.25f}, {10, -20, 5}},
    {"rShin:1", {-0.2f, 0.5f, 0}, {-0.2f, 0, 0}, {0, 0, 0}},
    {"rFoot:1", {-0.2f, 0, 0}, {-0.2f, -0.05f, 0.25f}, {0, 0, 0}},
    {"hip:2", {3, 1, 0}, {3, 1.2f, 0}, {0, 0, 0}},
    {"lShin:2", {3.2f, 0.5f, 0}, {3.2f, 0, 0}, {0, 0, 0}},
    {"lFoot:2", {3.2f, 0, 0}, {3.2f, -0.05f, 0.25f}, {-15, 0, 30}},
    {"rShin:2", {2.8f, 0.5f, 0}, {2.8f, 0, 0}, {0, 0, 0}},
    {"rFoot:2", {2.8f, 0, 0}, {2.8f, -0.05f, 0.25f}, {0, 0, 0}},
};

const VERTEX kFootOrigin = {0.3f, 0.1f, -0.05f};  // the first figure's left foot
const VERTEX kFootEnd = {3.25f, -0.1f, 0.4f};     // the second figure's left foot

// Each part once the saved scene is read again. The moved foot keeps its
// new origin (its original origin with it), its end point and its
// orientation; the other figure's foot its new end point. The shin above
// the moved foot is the one change the read makes: a bone with one body
// part below it ends at that part's origin.
const PartPoints kAfter[] = {
    {"hip:1", {0, 1, 0}, {0, 1.2f, 0}, {0, 0, 0}},
    {"lShin:1", {0.2f, 0.5f, 0}, kFootOrigin, {0, 0, 0}},
    {"lFoot:1", kFootOrigin, {0.2f, -0.05f, 0.25f}, {10, -20, 5}},
    {"rShin:1", {-0.2f, 0.5f, 0}, {-0.2f, 0, 0}, {0, 0, 0}},
    {"rFoot:1", {-0.2f, 0, 0}, {-0.2f, -0.05f, 0.25f}, {0, 0, 0}},
    {"hip:2", {3, 1, 0}, {3, 1.2f, 0}, {0, 0, 0}},
    {"lShin:2", {3.2f, 0.5f, 0}, {3.2f, 0, 0}, {0, 0, 0}},
    {"lFoot:2", {3.2f, 0, 0}, kFootEnd, {-15, 0, 30}},
    {"rShin:2", {2.8f, 0.5f, 0}, {2.8f, 0, 0}, {0, 0, 0}},
    {"rFoot:2", {2.8f, 0, 0}, {2.8f, -0.05f, 0.25f}, {0, 0, 0}},
};

void ExpectPoints(DEScene& scene, const PartPoints* parts, size_t count, const char* when) {
  for (size_t i = 0; i < count; ++i) {
    const PartPoints& want = parts[i];
    DEActor3D* a = Part(scene, want.name);
    ASSERT_NE(a, nullptr) << want.name;
    ASSERT_STREQ(a->GetInternalName(), want.name);
    SCOPED_TRACE(std::string(when) + " " + want.name);
    EXPECT_EQ(Text("origin", a->Origin()), Text("origin", want.origin));
    EXPECT_EQ(Text("origin", a->OriginalOrigin()), Text("origin", want.origin));
    EXPECT_EQ(Text("end", a->EndPoint()), Text("end", want.end));
    EXPECT_EQ(Text("orientation", a->OrientationAngles()), Text("orientation", want.orientation));
  }
}

// The lines of two texts that differ, as "line N: <a> | <b>".
std::vector<std::string> Differences(const std::string& a, const std::string& b) {
  std::vector<std::string> out;
  size_t ia = 0, ib = 0;
  for (int line = 1; ia < a.size() || ib < b.size(); ++line) {
    size_t ea = a.find('\n', ia), eb = b.find('\n', ib);
    if (ea == std::string::npos) ea = a.size();
    if (eb == std::string::npos) eb = b.size();
    const std::string la = ia < a.size() ? a.substr(ia, ea - ia) : "", lb = ib < b.size() ? b.substr(ib, eb - ib) : "";
    if (la != lb) out.push_back("line " + std::to_string(line) + ": " + la + " | " + lb);
    ia = ea + 1, ib = eb + 1;
  }
  return out;
}

// Moves the first figure's left foot and the second's left foot end point,
// with every channel applied afterwards, as the scene does before it draws.
void MoveFeet(DEScene& scene) {
  DEActor3D* first = Part(scene, "lFoot:1");
  DEActor3D* second = Part(scene, "lFoot:2");
  ASSERT_TRUE(first && second);
  first->SetOffset(&kFootOrigin, true, true, false);
  second->SetEndPoint(&kFootEnd);
  for (const PartPoints& p : kAsRead) Part(scene, p.name)->ApplyParms();
}

TEST(ActorOriginEndPoint, TwoFiguresKeepTheirFeetThroughASaveAndARead) {
  FileScene s;
  ASSERT_EQ(s.Read(FeetText()), 0);
  ExpectPoints(s.scene, kAsRead, std::size(kAsRead), "first read");
  MoveFeet(s.scene);
  const std::string first = s.Save("first.dv3");

  FileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, again.folder, first, "first.dv3"), 0);
  ExpectPoints(again.scene, kAfter, std::size(kAfter), "read of the save");
  for (const PartPoints& p : kAfter) Part(again.scene, p.name)->ApplyParms();
  ExpectPoints(again.scene, kAfter, std::size(kAfter), "applied after the read");
  const std::string second = again.Save("second.dv3");
  // The second save says what the first did, but for the shin's end point.
  const std::vector<std::string> changed = Differences(first, second);
  ASSERT_EQ(changed.size(), 1u) << ::testing::PrintToString(changed);
  EXPECT_NE(changed[0].find("\tendPoint 0.2 0 0 | \tendPoint 0.3 0.1 -0.05"), std::string::npos) << changed[0];
  EXPECT_NE(first.find("actor lShin:1"), std::string::npos);

  // From there on a save and a read change nothing.
  FileScene third;
  ASSERT_EQ(ReadSceneText(third.scene, third.folder, second, "second.dv3"), 0);
  ExpectPoints(third.scene, kAfter, std::size(kAfter), "read of the second save");
  EXPECT_EQ(FirstDifference(second, third.Save("third.dv3")), "");
}

// A figure that uses conforming end points writes one only where it differs
// from the end point: a part without one reads its end point as its
// conforming end point, and one written reads as written. Before, the
// parts without a line read the default point (0, 0, -0.1), which the next
// save wrote out as though it were theirs.
TEST(ActorOriginEndPoint, ConformingEndPointsOfAFigureThatUsesThemReadBack) {
  struct Conform {
    const char* name;
    VERTEX end;
  };
  // The second figure uses them; lShin:2 has a line of its own, and lFoot:2
  // keeps the point it had when its end point moved.
  const Conform kConform[] = {{"hip:2", {3, 1.2f, 0}},           {"lShin:2", {3.25f, 0.05f, 0.1f}},
                              {"lFoot:2", {3.2f, -0.05f, 0.25f}}, {"rShin:2", {2.8f, 0, 0}},
                              {"rFoot:2", {2.8f, -0.05f, 0.25f}}};
  FileScene s;
  ASSERT_EQ(s.Read(FeetText()), 0);
  ASSERT_TRUE(Part(s.scene, "hip:2")->Figure()->FigureFlags() & DEFigure::kUseConformPoints);
  ASSERT_FALSE(Part(s.scene, "hip:1")->Figure()->FigureFlags() & DEFigure::kUseConformPoints);
  for (const Conform& c : kConform) {
    if (std::string(c.name) != "lFoot:2") {
      EXPECT_EQ(Text("conform", Part(s.scene, c.name)->ConformEndPoint()), Text("conform", c.end)) << c.name;
    }
  }
  MoveFeet(s.scene);
  const std::string first = s.Save("first.dv3");
  // Only the parts whose conforming end point is not their end point.
  size_t lines = 0;
  for (size_t at = first.find("conformEndPoint"); at != std::string::npos; at = first.find("conformEndPoint", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(first.find("\tconformEndPoint 3.25 0.05 0.1\n"), std::string::npos);
  EXPECT_NE(first.find("\tconformEndPoint 3.2 -0.05 0.25\n"), std::string::npos);

  FileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, again.folder, first, "first.dv3"), 0);
  for (const Conform& c : kConform)
    EXPECT_EQ(Text("conform", Part(again.scene, c.name)->ConformEndPoint()), Text("conform", c.end)) << c.name;
  // The first figure's parts, which use none, are their end points.
  for (const char* name : {"hip:1", "lFoot:1", "rFoot:1"}) {
    DEActor3D* a = Part(again.scene, name);
    EXPECT_EQ(Text("p", a->ConformEndPoint()), Text("p", a->EndPoint())) << name;
  }
  const std::string second = again.Save("second.dv3");
  const std::vector<std::string> changed = Differences(first, second);
  EXPECT_EQ(changed.size(), 1u) << ::testing::PrintToString(changed);
}

// Hostile "origin" and "endPoint" lines in the moved foot's block, before
// its own points: each is refused with a warning naming its keyword, and
// the line after it (the foot's end point) is read as it stands. Before, a
// line one coordinate short took the next line's "endPoint" for a number
// (its "e" for an exponent), so the foot lost its end point.
TEST(ActorOriginEndPoint, PointLinesThatAreShortOrNoNumbersAreRefused) {
  struct Case {
    const char* line;
    const char* keyword;
  };
  const Case kCases[] = {
      {"\torigin 1 2\n", "origin"},
      {"\tendPoint 1 2\n", "endPoint"},
      {"\tendPoint\n", "endPoint"},
      {"\torigin nan nan nan\n", "origin"},
      {"\tendPoint -nan 0 0\n", "endPoint"},
      {"\torigin 0 inf 0\n", "origin"},
      {"\torigin 1e400 0 0\n", "origin"},
      {"\tendPoint 0 -1e39 0\n", "endPoint"},
  };
  const std::string fixture = FeetText();
  const std::string at = "\tendPoint 0.2 -0.05 0.25\n";
  ASSERT_NE(fixture.find(at), std::string::npos);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    std::string text = fixture;
    text.insert(text.find(at), c.line);
    FileScene s;
    testing::internal::CaptureStdout();
    const int read = s.Read(text);
    const std::string told = testing::internal::GetCapturedStdout();
    ASSERT_EQ(read, 0);
    ExpectPoints(s.scene, kAsRead, std::size(kAsRead), "hostile read");
    EXPECT_NE(told.find("\"" + std::string(c.keyword) + "\""), std::string::npos) << told;
    EXPECT_NE(told.find("the point is not taken"), std::string::npos) << told;
  }
}

// A huge point that is still a number is the actor's, and is written and
// read back as it stands.
TEST(ActorOriginEndPoint, HugeFinitePointsReadBackAsWritten) {
  std::string text = FeetText();
  const std::string at = "\tendPoint 3.2 -0.05 0.25\n";
  ASSERT_NE(text.find(at), std::string::npos);
  text.replace(text.find(at), at.size(), "\tendPoint 3.4e+38 -3.4e+38 0.25\n");
  FileScene s;
  ASSERT_EQ(s.Read(text), 0);
  EXPECT_EQ(Text("end", Part(s.scene, "lFoot:2")->EndPoint()), "end 3.4e+38 -3.4e+38 0.25");
  EXPECT_EQ(Text("end", Part(s.scene, "lFoot:1")->EndPoint()), "end 0.2 -0.05 0.25");
  const std::string first = s.Save("first.dv3");
  FileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, again.folder, first, "first.dv3"), 0);
  EXPECT_EQ(Text("end", Part(again.scene, "lFoot:2")->EndPoint()), "end 3.4e+38 -3.4e+38 0.25");
  EXPECT_EQ(FirstDifference(first, again.Save("second.dv3")), "");
}

}  // namespace

// A saved scene whose origin line was edited by hand, so that it no longer
// says what the foot's static origin channels say: the line, read after the
// channels, is the foot's origin, and its end point stays where the file
// puts it. Before, the channels took the origin back when they applied and
// the end point moved off by the difference; the same-named foot of the
// other figure was never touched.
TEST(ActorOriginEndPoint, AnOriginLineTheStaticChannelsDisagreeWithIsTheOrigin) {
  FileScene s;
  ASSERT_EQ(s.Read(FeetText()), 0);
  MoveFeet(s.scene);
  std::string text = s.Save("first.dv3");
  const std::string was = "\torigin 0.3 0.1 -0.05\n";
  ASSERT_EQ(text.find(was), text.rfind(was));
  ASSERT_NE(text.find(was), std::string::npos);
  ASSERT_NE(text.find("\t\t\tstaticValue 0.3\n"), std::string::npos);
  text.replace(text.find(was), was.size(), "\torigin 0.35 0.15 -0.1\n");

  FileScene edited;
  ASSERT_EQ(ReadSceneText(edited.scene, edited.folder, text, "edited.dv3"), 0);
  PartPoints want[std::size(kAfter)];
  std::copy(std::begin(kAfter), std::end(kAfter), want);
  want[2].origin = VERTEX{0.35f, 0.15f, -0.1f};
  ASSERT_STREQ(want[2].name, "lFoot:1");
  want[1].end = want[2].origin;  // the shin ends at its one child's origin
  ExpectPoints(edited.scene, want, std::size(want), "read of the edited file");
  for (const PartPoints& p : want) Part(edited.scene, p.name)->ApplyParms();
  ExpectPoints(edited.scene, want, std::size(want), "applied after the read");
  const std::string saved = edited.Save("saved.dv3");
  EXPECT_NE(saved.find("\t\t\tstaticValue 0.35\n"), std::string::npos);
  FileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, again.folder, saved, "saved.dv3"), 0);
  ExpectPoints(again.scene, want, std::size(want), "read of its save");
  EXPECT_EQ(FirstDifference(saved, again.Save("again.dv3")), "");
}
