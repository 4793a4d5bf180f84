// Two props of their own, the Tarn Grid (a strip of 2 x 0.25 on the floor)
// and the Quill Box (a box moved 5 along x), bent by two magnets and two
// waves of their own: Heron and Egret pull only the grid, each within a
// sphere zone of its own, Heron up by a keyed lift and Egret sideways;
// Ripple waves both props, Swell only the box, its phase keyed. The frames
// looked at lie between the keys. The effects of the deformers on one prop
// add up; each change made to one deformer leaves the others' alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEDeformerProp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"
#include "GEOM.h"
#include "MAT.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const double kNear = 1e-4;

// The sinusoidal profile of a wave at wave coordinate t, from -1 to 1: even
// cells rise, odd cells fall.
double Profile(double t) {
  const int n = static_cast<int>(t < 0 ? t - 1 : t);
  const double f = t - n;
  const double u = n % 2 != 0 ? 1 - f : f;
  return 2 * ((3 - 2 * u) * u * u - 0.5);
}

// A linear falloff from 1 at the centre to 0 at the radius.
double Linear(double distance, double radius) { return std::max(0.0, 1 - distance / radius); }

// What the deformers of the fixture do at a frame between its keys (0 to 4).
struct Expected {
  double frame;
  // Heron lifts from 0.2 to 0.6 over frames 0 to 4, Egret pushes 0.3 along z.
  double HeronLift() const { return 0.2 + 0.1 * frame; }
  // Ripple stands at x = -0.5, 2 long, its amplitude 0.1 to 0.3.
  double Ripple(double worldX) const { return (0.1 + 0.05 * frame) * Profile(std::fabs(worldX + 0.5)); }
  // Swell stands at x = 5.2, 0.5 long and 0.1 high, its phase 0 to 0.5 of
  // a period.
  double Swell(double worldX) const { return 0.1 * Profile(4 * std::fabs(worldX - 5.2) - 0.25 * frame); }
  // Heron's zone is a ball of radius 0.5 about the origin, Egret's one of
  // radius 1 about (1, 0, 0).
  VERTEX Tarn(const VERTEX& rest, double heronX = 0) const {
    const double heron = Linear(std::hypot(rest.x - heronX, rest.z), 0.5);
    const double egret = Linear(std::hypot(rest.x - 1, rest.z), 1.0);
    return VERTEX{rest.x, static_cast<float>(rest.y + HeronLift() * heron + Ripple(rest.x)),
                  static_cast<float>(rest.z + 0.3 * egret)};
  }
  VERTEX Quill(const VERTEX& rest) const {
    const double x = rest.x + 5;
    return VERTEX{static_cast<float>(x), static_cast<float>(rest.y + Ripple(x) + Swell(x)), rest.z};
  }
};

struct TwoPropScene : FileScene {
  std::string Text() { return testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/deformers_two_props.dv3"); }
  DEActor3D* Find(const char* name) { return scene.GetActorByInternalName(name); }
  // The prop's vertices where the frame puts them in the world.
  std::vector<VERTEX> Posed(const char* name, int frame) {
    gMovie = scene.fMovie;
    scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
    scene.RecomputeSceneTransforms();
    DEActor3D* prop = Find(name);
    EXPECT_NE(prop, nullptr) << name;
    if (!prop || !prop->Geom()) return {};
    prop->ApplyParms();
    prop->ComputeWorldSpaceVerts(false);
    const VERTEX* world = prop->WorldSpaceVerts();
    EXPECT_NE(world, nullptr) << name;
    return world ? std::vector<VERTEX>(world, world + prop->Geom()->numbVerts) : std::vector<VERTEX>();
  }
  std::vector<VERTEX> Rest(const char* name) {
    DEActor3D* prop = Find(name);
    return prop && prop->Geom() ? std::vector<VERTEX>(prop->Geom()->verts, prop->Geom()->verts + prop->Geom()->numbVerts)
                                : std::vector<VERTEX>();
  }
  // The deformer-prop channel that the deformer put on the prop.
  DEDeformerPropParm* Channel(const char* deformer, const char* prop) {
    auto* d = dynamic_cast<DEDeformerProp*>(Find(deformer));
    return d ? d->ParmForAttachedToActor(Find(prop)) : nullptr;
  }
};

void ExpectAt(const std::vector<VERTEX>& got, const std::vector<VERTEX>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, kNear) << what << ", vertex " << i;
    EXPECT_NEAR(got[i].y, want[i].y, kNear) << what << ", vertex " << i;
    EXPECT_NEAR(got[i].z, want[i].z, kNear) << what << ", vertex " << i;
  }
}

// Every vertex of both props where the deformers of the fixture put it.
void ExpectBothProps(TwoPropScene& s, int frame, const std::string& what, double heronX = 0) {
  const Expected e{static_cast<double>(frame)};
  std::vector<VERTEX> tarn, quill;
  for (const VERTEX& v : s.Rest("tarn")) tarn.push_back(e.Tarn(v, heronX));
  for (const VERTEX& v : s.Rest("quill")) quill.push_back(e.Quill(v));
  ASSERT_EQ(tarn.size(), 18u) << what;
  ASSERT_EQ(quill.size(), 8u) << what;
  ExpectAt(s.Posed("tarn", frame), tarn, what + ", Tarn Grid at frame " + std::to_string(frame));
  ExpectAt(s.Posed("quill", frame), quill, what + ", Quill Box at frame " + std::to_string(frame));
}

}  // namespace

// Worked by hand: inside, at the edge of and outside each zone, the two
// magnets and Ripple summed on the grid, the two waves on the box.
TEST(DeformerTwoProps, EachVertexWhereItsOwnDeformersPutIt) {
  TwoPropScene s;
  ASSERT_EQ(s.Read(s.Text()), 0);
  const struct {
    int frame;
    const char* prop;
    int vertex;
    VERTEX want;
    const char* where;
  } rows[] = {
      {2, "tarn", 0, {0, 0.4f, 0}, "Heron's centre, Egret's edge, Ripple level"},
      {2, "tarn", 1, {0.25f, 0.3375f, 0.075f}, "inside both zones, Ripple rising"},
      {2, "tarn", 2, {0.5f, 0.2f, 0.15f}, "Heron's edge, inside Egret's, Ripple's crest"},
      {2, "tarn", 4, {1, 0, 0.3f}, "outside Heron's, Egret's centre"},
      {2, "tarn", 8, {2, 0, 0}, "Egret's edge, Ripple level"},
      {2, "tarn", 9, {0, 0.2f, 0.25f}, "inside Heron's, outside Egret's"},
      {3, "tarn", 0, {0, 0.5f, 0}, "Heron lifted further"},
      {3, "tarn", 1, {0.25f, 0.421875f, 0.075f}, "Heron and Ripple both grown"},
      {2, "quill", 0, {4.5f, 0.1432f, -0.25f}, "Ripple's crest, Swell falling"},
      {2, "quill", 1, {5.5f, -0.1432f, -0.25f}, "Ripple's trough, Swell rising"},
      {3, "quill", 0, {4.5f, 0.15145f, -0.25f}, "Ripple grown, Swell's phase moved on"},
  };
  for (const auto& r : rows) {
    const std::vector<VERTEX> posed = s.Posed(r.prop, r.frame);
    ASSERT_GT(posed.size(), static_cast<size_t>(r.vertex));
    const VERTEX& v = posed[static_cast<size_t>(r.vertex)];
    EXPECT_NEAR(v.x, r.want.x, kNear) << r.prop << " " << r.vertex << " at frame " << r.frame << ": " << r.where;
    EXPECT_NEAR(v.y, r.want.y, kNear) << r.prop << " " << r.vertex << " at frame " << r.frame << ": " << r.where;
    EXPECT_NEAR(v.z, r.want.z, kNear) << r.prop << " " << r.vertex << " at frame " << r.frame << ": " << r.where;
  }
  for (int frame : {2, 3}) ExpectBothProps(s, frame, "as read");
}

// Changes to one deformer or zone: the deformers not changed keep their
// effect.
TEST(DeformerTwoProps, ChangingOneDeformerLeavesTheOthers) {
  {
    SCOPED_TRACE("Heron's strength on the grid switched to 0");
    TwoPropScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    DEDeformerPropParm* heron = s.Channel("heron", "tarn");
    ASSERT_NE(heron, nullptr);
    heron->SetValueAllKeys(0.0f);
    const Expected e{2};
    const std::vector<VERTEX> posed = s.Posed("tarn", 2);
    const std::vector<VERTEX> rest = s.Rest("tarn");
    ASSERT_EQ(posed.size(), rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
      const VERTEX want = e.Tarn(rest[i]);
      EXPECT_NEAR(posed[i].y, rest[i].y + e.Ripple(rest[i].x), kNear) << i;
      EXPECT_NEAR(posed[i].z, want.z, kNear) << i;
    }
  }
  {
    SCOPED_TRACE("Heron's zone moved 0.25 along x");
    TwoPropScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    DEActor3D* zone = s.Find("heronzone");
    ASSERT_NE(zone, nullptr);
    ASSERT_NE(zone->FindParmByCode(4), nullptr);
    zone->FindParmByCode(4)->SetValueAllKeys(0.25f);
    ExpectBothProps(s, 2, "Heron's zone moved", 0.25);
  }
  {
    SCOPED_TRACE("Heron hidden");
    TwoPropScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    DEActor3D* heron = s.Find("heron");
    ASSERT_NE(heron, nullptr);
    heron->SetOnOff(false, true, false);
    s.Find("heronzone")->SetOnOff(false, true, false);
    ExpectBothProps(s, 2, "Heron and its zone hidden");
  }
}

TEST(DeformerTwoProps, DeletedDeformerOrPropLeavesTheOthers) {
  testsupport::TempFolderAsTmpdir temp;
  {
    SCOPED_TRACE("Egret deleted and the deletion undone");
    TwoPropScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    const Expected e{2};
    const std::vector<VERTEX> rest = s.Rest("tarn");
    DEActor3D* egret = s.Find("egret");
    ASSERT_NE(egret, nullptr);
    DEActorDeletionUndoData record(egret);
    record.Remember(true);
    record.DeleteActor(true, true);
    EXPECT_EQ(s.Find("egret"), nullptr);
    const std::vector<VERTEX> posed = s.Posed("tarn", 2);
    ASSERT_EQ(posed.size(), rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
      EXPECT_NEAR(posed[i].y, e.Tarn(rest[i]).y, kNear) << i;
      EXPECT_NEAR(posed[i].z, rest[i].z, kNear) << i;
    }
    ExpectAt(s.Posed("quill", 2), [&] {
      std::vector<VERTEX> q;
      for (const VERTEX& v : s.Rest("quill")) q.push_back(e.Quill(v));
      return q;
    }(), "Quill Box with Egret gone");
    record.RestoreDeletedActor();
    ASSERT_NE(s.Find("egret"), nullptr);
    ExpectBothProps(s, 2, "Egret back");
  }
  for (const char* deleted : {"quill", "tarn", "heronbase", "heronzone", "egretzone", "heron", "ripple", "swell"}) {
    SCOPED_TRACE(std::string(deleted) + " deleted and the deletion undone");
    TwoPropScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    DEActor3D* a = s.Find(deleted);
    ASSERT_NE(a, nullptr);
    DEActorDeletionUndoData record(a);
    record.Remember(true);
    record.DeleteActor(true, true);
    EXPECT_EQ(s.Find(deleted), nullptr);
    for (const char* other : {"quill", "tarn"})
      if (s.Find(other)) s.Posed(other, 2);
    s.Save("deleted.dv3");
    record.RestoreDeletedActor();
    ExpectBothProps(s, 2, std::string(deleted) + " back");
    const std::string back = s.Save("back.dv3");
    TwoPropScene again;
    ASSERT_EQ(again.Read(back), 0);
    ExpectBothProps(again, 2, std::string(deleted) + " back, saved and read");
  }
  {
    SCOPED_TRACE("the Quill Box deleted under Ripple and Swell");
    TwoPropScene s;
    ASSERT_EQ(s.Read(s.Text()), 0);
    s.scene.SelectActor(s.Find("quill"), false, false);
    s.scene.DeleteProp(0, false);
    ASSERT_EQ(s.Find("quill"), nullptr);
    const Expected e{3};
    std::vector<VERTEX> tarn;
    for (const VERTEX& v : s.Rest("tarn")) tarn.push_back(e.Tarn(v));
    ExpectAt(s.Posed("tarn", 3), tarn, "Tarn Grid with the box gone");
    const std::string text = s.Save("saved.dv3");
    EXPECT_EQ(text.find("deformTarget quill"), std::string::npos);
    EXPECT_NE(text.find("waveDeformerProp swell"), std::string::npos);
  }
}

TEST(DeformerTwoProps, SavedReadAndSavedAgainIsTheSame) {
  TwoPropScene first;
  ASSERT_EQ(first.Read(first.Text()), 0);
  std::vector<VERTEX> tarn = first.Posed("tarn", 3), quill = first.Posed("quill", 3);
  const std::string once = first.Save("once.dv3");
  TwoPropScene second;
  ASSERT_EQ(second.Read(once), 0);
  ExpectAt(second.Posed("tarn", 3), tarn, "Tarn Grid read back");
  ExpectAt(second.Posed("quill", 3), quill, "Quill Box read back");
  const std::string twice = second.Save("twice.dv3");
  EXPECT_EQ(FirstDifference(once, twice), "");
  ExpectBothProps(second, 2, "read back");
}

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(DeformerTwoProps, HostileBlocks) {
  const std::string text = TwoPropScene().Text();
  const size_t heronZone = text.find("sphereZoneProp heronzone");
  const std::string zoneScale = "\t\t\t\tk 0 0.5\n";
  const size_t scaleAt = text.find(zoneScale, heronZone);
  ASSERT_NE(scaleAt, std::string::npos);
  // Heron's zone is moved off every vertex, to (0.125, 0, 0), and given a
  // scale of no size, a negative one or one that is no number: the first
  // ones are raised to the channel's floor, too small to reach a vertex;
  // a key that is no number is not taken, and the scale stays 1.
  const std::string centreKey = "\t\t\t\tk 0 0\n";
  const size_t centreAt = text.find(centreKey, text.find("translateX xTran", heronZone));
  ASSERT_NE(centreAt, std::string::npos);
  ASSERT_LT(scaleAt, centreAt);
  const struct {
    const char* scale;
    double radius;  // 0: the zone reaches no vertex
  } zones[] = {{"0", 0}, {"0.0000001", 0}, {"nan", 1}, {"inf", 1}, {"-0.5", 0}};
  for (const auto& z : zones) {
    SCOPED_TRACE(std::string("Heron's zone of scale ") + z.scale);
    TwoPropScene s;
    std::string t = text;
    t.replace(centreAt, centreKey.size(), "\t\t\t\tk 0 0.125\n");
    t.replace(scaleAt, zoneScale.size(), std::string("\t\t\t\tk 0 ") + z.scale + "\n");
    s.Read(t);
    const Expected e{2};
    const std::vector<VERTEX> rest = s.Rest("tarn");
    const std::vector<VERTEX> posed = s.Posed("tarn", 2);
    ASSERT_EQ(posed.size(), rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
      const double heron = z.radius > 0 ? e.HeronLift() * Linear(std::hypot(rest[i].x - 0.125, rest[i].z), z.radius) : 0;
      EXPECT_NEAR(posed[i].y, rest[i].y + heron + e.Ripple(rest[i].x), kNear) << i;
      EXPECT_NEAR(posed[i].z, e.Tarn(rest[i]).z, kNear) << i;
    }
  }
  {
    SCOPED_TRACE("names of what is not there or not a zone");
    TwoPropScene s;
    std::string t = Replaced(text, "\tdeformTarget quill\n\twaveType", "\tdeformTarget nosuch\n\twaveType");
    t = Replaced(t, "\taddZone heronzone\n", "\taddZone quill\n\taddZone heronbase\n\taddZone ripple\n");
    EXPECT_EQ(s.Read(t), 0);
    auto* heron = dynamic_cast<DEDeformerProp*>(s.Find("heron"));
    ASSERT_NE(heron, nullptr);
    EXPECT_TRUE(heron->Zones().empty());
    const Expected e{2};
    const std::vector<VERTEX> rest = s.Rest("tarn");
    const std::vector<VERTEX> posed = s.Posed("tarn", 2);
    ASSERT_EQ(posed.size(), rest.size());
    for (size_t i = 0; i < rest.size(); ++i)
      EXPECT_NEAR(posed[i].y, rest[i].y + e.HeronLift() + e.Ripple(rest[i].x), kNear) << i;
    const std::vector<VERTEX> qrest = s.Rest("quill");
    const std::vector<VERTEX> qposed = s.Posed("quill", 2);
    ASSERT_EQ(qposed.size(), qrest.size());
    for (size_t i = 0; i < qrest.size(); ++i) EXPECT_NEAR(qposed[i].y, qrest[i].y + e.Swell(qrest[i].x + 5), kNear) << i;
  }
  {
    SCOPED_TRACE("Heron named as its own base");
    TwoPropScene s;
    EXPECT_EQ(s.Read(Replaced(text, "\tbaseProp heronbase\n", "\tbaseProp heron\n")), 0);
    const Expected e{2};
    const std::vector<VERTEX> rest = s.Rest("tarn");
    const std::vector<VERTEX> posed = s.Posed("tarn", 2);
    ASSERT_EQ(posed.size(), rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
      EXPECT_NEAR(posed[i].y, rest[i].y + e.Ripple(rest[i].x), kNear) << i;
      EXPECT_NEAR(posed[i].z, e.Tarn(rest[i]).z, kNear) << i;
    }
    EXPECT_NE(s.Save("own_base.dv3").find("magnetDeformerProp heron"), std::string::npos);
  }
  // Files cut short: what was read before the cut deforms as it did, and
  // nothing of what came after reaches either prop.
  const struct {
    const char* cut;
    bool heron, egret, ripple;
  } cuts[] = {{"\tdeformTarget tarn\n\tbaseProp egretbase", true, false, false},
              {"waveDeformerProp swell", true, true, true},
              {"\tfalloffCpt 1 0\n\tendFalloffCurve", false, false, false}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(std::string("cut short before ") + c.cut);
    TwoPropScene s;
    const size_t at = text.rfind(c.cut);
    ASSERT_NE(at, std::string::npos);
    s.Read(text.substr(0, at));
    const Expected e{2};
    std::vector<VERTEX> tarn, quill;
    for (const VERTEX& v : s.Rest("tarn")) {
      const double heron = c.heron ? e.HeronLift() * Linear(std::hypot(v.x, v.z), 0.5) : 0;
      const double egret = c.egret ? 0.3 * Linear(std::hypot(v.x - 1, v.z), 1.0) : 0;
      tarn.push_back(VERTEX{v.x, static_cast<float>(v.y + heron + (c.ripple ? e.Ripple(v.x) : 0)),
                            static_cast<float>(v.z + egret)});
    }
    for (const VERTEX& v : s.Rest("quill"))
      quill.push_back(VERTEX{v.x + 5, static_cast<float>(v.y + (c.ripple ? e.Ripple(v.x + 5) : 0)), v.z});
    ExpectAt(s.Posed("tarn", 2), tarn, "Tarn Grid");
    ExpectAt(s.Posed("quill", 2), quill, "Quill Box");
  }
}

// Heron's falloff curve of three points, read from blocks that do not end
// with its end line: cut short before it, or with a point after it. Each
// weighs as the same curve read whole does, and saved and read again it
// weighs alike.
TEST(DeformerTwoProps, AZoneCurveWithoutItsEndLastIsTheCurveThroughItsPoints) {
  const std::string text = TwoPropScene().Text();
  const std::string curve = "\tfalloffCpt 0 1\n\tfalloffCpt 1 0\n\tendFalloffCurve\n";
  ASSERT_NE(text.find(curve), std::string::npos);
  TwoPropScene whole;
  ASSERT_EQ(whole.Read(Replaced(text, curve,
                                "\tfalloffCpt 0 1\n\tfalloffCpt 0.5 0.2\n\tfalloffCpt 1 0\n\tendFalloffCurve\n")),
            0);
  const std::vector<VERTEX> want = whole.Posed("tarn", 2);
  ASSERT_EQ(want.size(), 18u);
  // Off the curve's points the curve bends: vertex 10 lies 0.707 of the
  // way out of Heron's ball, where a straight line through the points
  // would not give what the curve gives.
  const Expected e{2};
  const double straight = 0.2 * (1 - 0.7071) / 0.5;
  EXPECT_GT(std::fabs(want[10].y - (e.HeronLift() * straight + e.Ripple(0.25))), 0.001);
  const struct {
    const char* what;
    const char* lines;
  } cases[] = {
      {"no end", "\tfalloffCpt 0 1\n\tfalloffCpt 0.5 0.2\n\tfalloffCpt 1 0\n"},
      {"a point after the end", "\tfalloffCpt 0 1\n\tfalloffCpt 1 0\n\tendFalloffCurve\n\tfalloffCpt 0.5 0.2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoPropScene s;
    ASSERT_EQ(s.Read(Replaced(text, curve, c.lines)), 0);
    ExpectAt(s.Posed("tarn", 2), want, "as read");
    TwoPropScene again;
    ASSERT_EQ(again.Read(s.Save("saved.dv3")), 0);
    ExpectAt(again.Posed("tarn", 2), want, "saved and read again");
  }
}

// Ripple given a wave type of no measure of its own: it moves neither prop
// while Swell and the magnets go on, and the type comes back from a save
// and read as it was, a negative one from its unsigned written form.
TEST(DeformerTwoProps, AWaveTypeOfNoMeasureComesBackAsItWas) {
  const std::string text = TwoPropScene().Text();
  const std::string line = "\tdeformTarget quill\n\twaveType 2\n";
  ASSERT_NE(text.find(line), std::string::npos);
  const struct {
    const char* read;
    int32_t type;
    const char* written;
  } types[] = {{"-1", -1, "4294967295"},
               {"-2147483648", INT32_MIN, "2147483648"},
               {"4294967294", -2, "4294967294"},
               {"7", 7, "7"}};
  for (const auto& t : types) {
    SCOPED_TRACE(std::string("wave type ") + t.read);
    TwoPropScene first;
    ASSERT_EQ(first.Read(Replaced(text, line, std::string("\tdeformTarget quill\n\twaveType ") + t.read + "\n")), 0);
    const std::string once = first.Save("once.dv3");
    EXPECT_NE(once.find(std::string("\twaveType ") + t.written + "\n"), std::string::npos);
    TwoPropScene second;
    ASSERT_EQ(second.Read(once), 0);
    auto* ripple = dynamic_cast<DEWaveDeformerProp*>(second.Find("ripple"));
    ASSERT_NE(ripple, nullptr);
    EXPECT_EQ(ripple->WaveType(), t.type);
    EXPECT_EQ(FirstDifference(once, second.Save("twice.dv3")), "");
    const Expected e{2};
    std::vector<VERTEX> tarn, quill;
    for (const VERTEX& v : second.Rest("tarn")) {
      const VERTEX all = e.Tarn(v);
      tarn.push_back(VERTEX{all.x, static_cast<float>(all.y - e.Ripple(v.x)), all.z});
    }
    for (const VERTEX& v : second.Rest("quill"))
      quill.push_back(VERTEX{v.x + 5, static_cast<float>(v.y + e.Swell(v.x + 5)), v.z});
    ExpectAt(second.Posed("tarn", 2), tarn, "Tarn Grid");
    ExpectAt(second.Posed("quill", 2), quill, "Quill Box");
  }
}

// The Tarn Grid stretched by a scale of its own, which its children do not
// take: the zones, bases and magnets standing on it keep their size, and
// their places are carried out with the grid's. Each zone weighs the grid's
// vertices where the stretched grid shows them, as the waves and magnets
// move them; the magnets move them alike whether they blend their
// transform vertex by vertex or move each vertex by the whole of it.
TEST(DeformerTwoProps, ZonesAndMagnetsTakeAStretchedPropAsItIsShown) {
  const struct {
    const char* kind;
    const char* name;
    double sx, sy, sz;
  } scales[] = {{"scale", "scale", 2, 2, 2}, {"scaleX", "xScale", 2, 1, 1}, {"scaleZ", "zScale", 1, 1, 3}};
  for (const auto& c : scales)
    for (const char* perVertex : {"1", "0"}) {
    SCOPED_TRACE(std::string("the grid's ") + c.name + ", the magnets' transform per vertex " + perVertex);
    TwoPropScene s;
    std::string t = s.Text();
    for (size_t at = 0; (at = t.find("\ttransformPerVertex 1\n", at)) != std::string::npos; ++at)
      t.replace(at, 22, std::string("\ttransformPerVertex ") + perVertex + "\n");
    const std::string tarnTran = "\t\ttranslateX xTran\n";
    t.insert(t.find(tarnTran), std::string("\t\t") + c.kind + " " + c.name + "\n\t\t\t{\n\t\t\tname " + c.name +
                                   "\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 " + std::to_string(c.sx == 1 && c.sz != 1 ? c.sz : c.sx) +
                                   "\n\t\t\t\t}\n\t\t\t}\n");
    ASSERT_EQ(s.Read(t), 0);
    const Expected e{2};
    std::vector<VERTEX> want;
    for (const VERTEX& v : s.Rest("tarn")) {
      const double x = v.x * c.sx, y = v.y * c.sy, z = v.z * c.sz;
      // Heron's ball about the origin; Egret's about its place of 1 along
      // x carried out with the grid.
      const double heron = Linear(std::hypot(x, z), 0.5);
      const double egret = Linear(std::hypot(x - c.sx, z), 1.0);
      want.push_back(VERTEX{static_cast<float>(x), static_cast<float>(y + e.HeronLift() * heron + e.Ripple(x)),
                            static_cast<float>(z + 0.3 * egret)});
    }
    ExpectAt(s.Posed("tarn", 2), want, "Tarn Grid");
  }
}

// Ripple set to push along the vertex normals as the file is read: the
// flat grid's normals are its Y axis, so the grid bends as before; the
// box's corners go out along their own normals, (+-1, +-1, +-1) / sqrt(3),
// from the first frame posed on, and Swell still pushes the box along Y.
TEST(DeformerTwoProps, AlongTheNormalsFromTheFirstFramePosed) {
  TwoPropScene s;
  std::string t = s.Text();
  const size_t at = t.find("\talongNormals 0\n", t.find("waveDeformerProp ripple"));
  ASSERT_LT(at, t.find("waveDeformerProp swell"));
  t.replace(at, 15, "\talongNormals 1\n");
  ASSERT_EQ(s.Read(t), 0);
  const struct {
    int frame;
    VERTEX corner0;  // the box's corner at (-0.5, 0, -0.25), worked by hand
  } frames[] = {{3, {4.355662f, -0.242888f, -0.394338f}}, {2, {4.384530f, -0.172270f, -0.365470f}},
                {3, {4.355662f, -0.242888f, -0.394338f}}};
  for (const auto& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    const Expected e{static_cast<double>(f.frame)};
    const double side = 1 / std::sqrt(3.0);
    std::vector<VERTEX> want;
    for (const VERTEX& v : s.Rest("quill")) {
      const double x = v.x + 5, ripple = e.Ripple(x) * side;
      want.push_back(VERTEX{static_cast<float>(x + (v.x > 0 ? ripple : -ripple)),
                            static_cast<float>(v.y + (v.y > 0 ? ripple : -ripple) + e.Swell(x)),
                            static_cast<float>(v.z + (v.z > 0 ? ripple : -ripple))});
    }
    const std::vector<VERTEX> quill = s.Posed("quill", f.frame);
    ASSERT_EQ(quill.size(), 8u);
    EXPECT_NEAR(quill[0].x, f.corner0.x, kNear);
    EXPECT_NEAR(quill[0].y, f.corner0.y, kNear);
    EXPECT_NEAR(quill[0].z, f.corner0.z, kNear);
    ExpectAt(quill, want, "Quill Box");
    std::vector<VERTEX> tarn;
    for (const VERTEX& v : s.Rest("tarn")) tarn.push_back(e.Tarn(v));
    ExpectAt(s.Posed("tarn", f.frame), tarn, "Tarn Grid");
  }
}

// Egret bends the Quill Box as well, the box turned a quarter about Y, and
// Egret's zone grown to cover it: Egret pushes the box's vertices 0.3 along
// the world's Z times their weight, as it pushes the grid's, whether it
// blends its transform vertex by vertex or moves each vertex by the whole.
TEST(DeformerTwoProps, AMagnetOnTwoPropsPushesEachAlongItsOwnWay) {
  for (const char* perVertex : {"1", "0"}) {
    SCOPED_TRACE(std::string("transform per vertex ") + perVertex);
    TwoPropScene s;
    std::string t = s.Text();
    const size_t egret = t.find("magnetDeformerProp egret");
    t.replace(t.find("\ttransformPerVertex 1\n", egret), 22, std::string("\ttransformPerVertex ") + perVertex + "\n");
    t.insert(t.find("\tbaseProp egretbase\n", egret), "\tdeformTarget quill\n");
    const size_t zone = t.find("sphereZoneProp egretzone");
    t.replace(t.find("\t\t\t\tk 0 1\n", zone), 12, "\t\t\t\tk 0 10\n");
    const size_t quill = t.find("\tname Quill Box");
    t.insert(t.find("\t\ttranslateX xTran\n", quill),
             "\t\trotateY yRot\n\t\t\t{\n\t\t\tname yRot\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 90\n\t\t\t\t}\n\t\t\t}\n");
    ASSERT_EQ(s.Read(t), 0);
    for (const char* name : {"tarn", "quill"}) {
      SCOPED_TRACE(name);
      const std::vector<VERTEX> with = s.Posed(name, 2);
      DEDeformerPropParm* channel = s.Channel("egret", name);
      ASSERT_NE(channel, nullptr);
      channel->SetValueAllKeys(0.0f);
      const std::vector<VERTEX> without = s.Posed(name, 2);
      channel->SetValueAllKeys(1.0f);
      std::vector<VERTEX> rest = s.Rest(name);
      ASSERT_EQ(with.size(), rest.size());
      ASSERT_EQ(without.size(), rest.size());
      MAT_VertTransform(rest.data(), rest.data(), static_cast<long>(rest.size()), s.Find(name)->fVertexWorldMat);
      for (size_t i = 0; i < rest.size(); ++i) {
        const double w = Linear(std::hypot(rest[i].x - 1, rest[i].y, rest[i].z), 10);
        EXPECT_NEAR(with[i].x - without[i].x, 0, kNear) << i;
        EXPECT_NEAR(with[i].y - without[i].y, 0, kNear) << i;
        EXPECT_NEAR(with[i].z - without[i].z, 0.3 * w, kNear) << i;
      }
    }
  }
}

// Heron's zone, grown to cover both props, scales its factors by a weight
// map of one name that each prop paints with values of its own: Heron lifts
// each prop by the falloff times that prop's own painted weight.
TEST(DeformerTwoProps, EachPropsOwnPaintedWeights) {
  TwoPropScene s;
  std::string t = s.Text();
  const auto map = [](int count, double base) {
    std::string m = "\tweightMap\tpaint\n\t\t{\n\t\t\tnumbVerts " + std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) m += "\t\t\tv " + std::to_string(i) + " " + std::to_string(base + 0.01 * i) + "\n";
    return m + "\t\t}\n";
  };
  t.insert(t.find("\tmaterial TarnPaint"), map(18, 0.5));
  t.insert(t.find("\tmaterial QuillPaint"), map(8, 0.2));
  const size_t zone = t.find("sphereZoneProp heronzone");
  t.replace(t.find("\t\t\t\tk 0 0.5\n", zone), 14, "\t\t\t\tk 0 10\n");
  t.replace(t.find("\tusesWeightMap 0\n", zone), 17, "\tusesWeightMap 1\n\tzoneMap paint\n");
  const size_t heron = t.find("magnetDeformerProp heron");
  t.insert(t.find("\tbaseProp heronbase\n", heron), "\tdeformTarget quill\n");
  const auto check = [](TwoPropScene& scene, const char* when) {
    SCOPED_TRACE(when);
    const Expected e{2};
    for (const char* name : {"tarn", "quill"}) {
      SCOPED_TRACE(name);
      const bool isTarn = std::string(name) == "tarn";
      const std::vector<VERTEX> with = scene.Posed(name, 2);
      DEDeformerPropParm* channel = scene.Channel("heron", name);
      ASSERT_NE(channel, nullptr);
      channel->SetValueAllKeys(0.0f);
      const std::vector<VERTEX> without = scene.Posed(name, 2);
      channel->SetValueAllKeys(1.0f);
      std::vector<VERTEX> rest = scene.Rest(name);
      ASSERT_EQ(with.size(), rest.size());
      ASSERT_EQ(without.size(), rest.size());
      MAT_VertTransform(rest.data(), rest.data(), static_cast<long>(rest.size()), scene.Find(name)->fVertexWorldMat);
      for (size_t i = 0; i < rest.size(); ++i) {
        const double painted = (isTarn ? 0.5 : 0.2) + 0.01 * static_cast<double>(i);
        const double w = Linear(std::sqrt(rest[i].x * rest[i].x + rest[i].y * rest[i].y + rest[i].z * rest[i].z), 10);
        EXPECT_NEAR(with[i].y - without[i].y, e.HeronLift() * w * painted, kNear) << i;
      }
    }
  };
  ASSERT_EQ(s.Read(t), 0);
  check(s, "as read");
  TwoPropScene again;
  ASSERT_EQ(again.Read(s.Save("painted.dv3")), 0);
  check(again, "saved and read back");
}

// Heron's zone, grown to cover both props, is kept to the polygons of the
// group "keel": the grid's first two cells and the box's bottom face hold
// it, so only their vertices are lifted; a group name neither prop holds
// changes nothing.
TEST(DeformerTwoProps, ZoneGroupsOfEachProp) {
  TwoPropScene s;
  std::string t = s.Text();
  t.replace(t.find("\t\tusemtl TarnPaint\n"), 19, "\t\tusemtl TarnPaint\n\t\tg keel\n");
  const size_t tarnThird = t.find("\t\tf 3 12 13 4\n");
  t.insert(tarnThird, "\t\tg deck\n");
  t.replace(t.find("\t\tusemtl QuillPaint\n"), 20, "\t\tusemtl QuillPaint\n\t\tg keel\n");
  t.insert(t.find("\t\tf 5 7 8 6\n"), "\t\tg side\n");
  const size_t zone = t.find("sphereZoneProp heronzone");
  t.replace(t.find("\t\t\t\tk 0 0.5\n", zone), 14, "\t\t\t\tk 0 10\n");
  t.replace(t.find("\tusingGroups 0\n", zone), 15, "\tzoneGroups\t keel\t stern\n\tusingGroups 1\n");
  const size_t heron = t.find("magnetDeformerProp heron");
  t.insert(t.find("\tbaseProp heronbase\n", heron), "\tdeformTarget quill\n");
  ASSERT_EQ(s.Read(t), 0);
  const auto check = [](TwoPropScene& scene, const char* when) {
    SCOPED_TRACE(when);
    const Expected e{2};
    for (const char* name : {"tarn", "quill"}) {
      SCOPED_TRACE(name);
      const bool isTarn = std::string(name) == "tarn";
      const std::vector<VERTEX> with = scene.Posed(name, 2);
      DEDeformerPropParm* channel = scene.Channel("heron", name);
      ASSERT_NE(channel, nullptr);
      channel->SetValueAllKeys(0.0f);
      const std::vector<VERTEX> without = scene.Posed(name, 2);
      channel->SetValueAllKeys(1.0f);
      std::vector<VERTEX> rest = scene.Rest(name);
      ASSERT_EQ(with.size(), rest.size());
      ASSERT_EQ(without.size(), rest.size());
      MAT_VertTransform(rest.data(), rest.data(), static_cast<long>(rest.size()), scene.Find(name)->fVertexWorldMat);
      for (size_t i = 0; i < rest.size(); ++i) {
        // The grid's keel: its first two cells (x up to 0.5); the box's: its
        // bottom (y = 0).
        const bool inKeel = isTarn ? rest[i].x < 0.5f + 1e-4f : rest[i].y < 1e-4f;
        const double w = inKeel ? Linear(std::sqrt(rest[i].x * rest[i].x + rest[i].y * rest[i].y + rest[i].z * rest[i].z), 10) : 0;
        EXPECT_NEAR(with[i].y - without[i].y, e.HeronLift() * w, kNear) << i;
      }
    }
  };
  check(s, "as read");
  TwoPropScene again;
  const std::string once = s.Save("groups.dv3");
  ASSERT_EQ(again.Read(once), 0);
  check(again, "saved and read back");
  EXPECT_EQ(FirstDifference(once, again.Save("groups_again.dv3")), "");
}

// Egret given Heron's zone as a second zone of its own, Heron and its zone
// untouched: Egret now pushes within either ball, by the sum of the two
// zones' weights up to the full push, and nowhere outside both; as read,
// and after a save and a second read.
TEST(DeformerTwoProps, AMagnetWithTwoZonesPushesWithinEither) {
  TwoPropScene s;
  std::string t = s.Text();
  const size_t egret = t.find("magnetDeformerProp egret");
  t.insert(t.find("\ttransformPerVertex", egret), "\taddZone heronzone\n");
  // The zones reach the grid's far end no more: Egret's shrunk to 0.75.
  const size_t zone = t.find("sphereZoneProp egretzone");
  t.replace(t.find("\t\t\t\tk 0 1\n", zone), 12, "\t\t\t\tk 0 0.75\n");
  ASSERT_EQ(s.Read(t), 0);
  const auto check = [](TwoPropScene& scene, const char* when) {
    SCOPED_TRACE(when);
    const Expected e{2};
    std::vector<VERTEX> want;
    for (const VERTEX& v : scene.Rest("tarn")) {
      const double heron = Linear(std::hypot(v.x, v.z), 0.5);
      const double egret = std::min(1.0, Linear(std::hypot(v.x - 1, v.z), 0.75) + heron);
      want.push_back(VERTEX{v.x, static_cast<float>(v.y + e.HeronLift() * heron + e.Ripple(v.x)),
                            static_cast<float>(v.z + 0.3 * egret)});
    }
    ExpectAt(scene.Posed("tarn", 2), want, "Tarn Grid");
    const std::vector<VERTEX> posed = scene.Posed("tarn", 2);
    ASSERT_EQ(posed.size(), 18u);
    EXPECT_NEAR(posed[8].z, 0.0f, kNear) << "the grid's far end, outside both balls";
    EXPECT_NEAR(posed[0].z, 0.3f, kNear) << "Heron's centre";
    EXPECT_NEAR(posed[4].z, 0.3f, kNear) << "Egret's centre";
  };
  check(s, "as read");
  TwoPropScene again;
  const std::string once = s.Save("two_zones.dv3");
  ASSERT_EQ(again.Read(once), 0);
  check(again, "saved and read back");
  EXPECT_EQ(FirstDifference(once, again.Save("two_zones_again.dv3")), "");
}

// A magnet and a wave, each with a zone, added to the Quill Box, which
// stands 5 along x and has been posed: base, magnet, zones and wave are
// placed over the box where it stands, sized to it, not twice as far out.
// The new magnet, lifted, then lifts the box within its zone; the grid is
// left as it was.
TEST(DeformerTwoProps, DeformersAddedToAMovedPropArePlacedOverIt) {
  TwoPropScene s;
  ASSERT_EQ(s.Read(s.Text()), 0);
  DEActor3D* quill = s.Find("quill");
  ASSERT_NE(quill, nullptr);
  const std::vector<VERTEX> before = s.Posed("quill", 2);
  char kite[] = "Kite";
  char gust[] = "Gust";
  s.scene.AddDeformer(quill, kite, DESceneObject::kMagnetDeformerProp, DESceneObject::kSphereZoneProp);
  s.scene.AddDeformer(quill, gust, DESceneObject::kWaveDeformerProp, DESceneObject::kSphereZoneProp);
  auto* magnet = dynamic_cast<DEDeformerProp*>(s.Find("Kite 1"));
  auto* wave = dynamic_cast<DEDeformerProp*>(s.Find("Gust 1"));
  ASSERT_TRUE(magnet && wave);
  // The box's own mesh spans 1 along x, 0.5 along y and z, about (0, 0.25, 0).
  const struct {
    const char* name;
    VERTEX at;
    float scale;
  } placed[] = {{"Kite Base 1", {5, 0, 0}, 1.6f},     {"Kite 1", {5, 0, 0}, 1.6f},
                {"Kite Zone 1", {5, 0.25f, 0}, 0.8f}, {"Gust 1", {4.3f, 0.25f, 0}, 1.25f},
                {"Gust Zone 1", {5, 0.25f, 0}, 0.8f}};
  s.Posed("quill", 2);
  for (const auto& p : placed) {
    DEActor3D* a = s.Find(p.name);
    ASSERT_NE(a, nullptr) << p.name;
    EXPECT_NEAR(a->fWorldMat[3][0], p.at.x, kNear) << p.name;
    EXPECT_NEAR(a->fWorldMat[3][1], p.at.y, kNear) << p.name;
    EXPECT_NEAR(a->fWorldMat[3][2], p.at.z, kNear) << p.name;
    EXPECT_NEAR(a->fWorldMat[0][0], p.scale, kNear) << p.name;
  }
  // The new wave is switched off; the new magnet lifted.
  DEDeformerPropParm* gustOnQuill = wave->ParmForAttachedToActor(quill);
  ASSERT_NE(gustOnQuill, nullptr);
  gustOnQuill->SetValueAllKeys(0.0f);
  ASSERT_NE(magnet->FindParmByCode(5), nullptr);
  magnet->FindParmByCode(5)->SetValueAllKeys(0.1f);
  auto* zone = dynamic_cast<DEZoneProp*>(s.Find("Kite Zone 1"));
  ASSERT_NE(zone, nullptr);
  const std::vector<VERTEX> after = s.Posed("quill", 2);
  const std::vector<VERTEX> rest = s.Rest("quill");
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const double d = std::sqrt(rest[i].x * rest[i].x + (rest[i].y - 0.25) * (rest[i].y - 0.25) + rest[i].z * rest[i].z);
    // 0.1 in its base's frame, which the base's size of 1.6 makes 0.16.
    const double lift = 0.16 * zone->GetFalloffValue(static_cast<float>(d / 0.8));
    EXPECT_GT(lift, 0.01) << i;
    EXPECT_NEAR(after[i].y - before[i].y, lift, kNear) << i;
    EXPECT_NEAR(after[i].x, before[i].x, kNear) << i;
    EXPECT_NEAR(after[i].z, before[i].z, kNear) << i;
  }
  const Expected e{3};
  std::vector<VERTEX> tarn;
  for (const VERTEX& v : s.Rest("tarn")) tarn.push_back(e.Tarn(v));
  ExpectAt(s.Posed("tarn", 3), tarn, "the grid beside the box's new deformers");
}
