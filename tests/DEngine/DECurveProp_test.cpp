// Curve props read from scene text, saved and read back: two paths of their
// own names and points apart, and curves emptied or cut to fewer points
// than make a curve.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CatmullRomSpline.h"
#include "DEActorDeletionUndoData.h"
#include "DECurveProp.h"
#include "DEDeformerParm.h"
#include "FileScene.h"
#include "GEOM.h"

namespace {

struct CurveScene : FileScene {
  DECurveProp* Curve(const char* name) {
    return dynamic_cast<DECurveProp*>(scene.GetActorByInternalName(name));
  }
};

// The key points of a curve prop, in order.
std::vector<VERTEX> Keys(DECurveProp* c) {
  std::vector<VERTEX> keys;
  for (long i = 0; c && i < c->NumCtlPoints(); ++i) {
    VERTEX v{0, 0, 0};
    c->GetCtlPoint(static_cast<int>(i), &v);
    keys.push_back(v);
  }
  return keys;
}

const char* const kTwoPaths =
    "{\n"
    "curveProp alley\n{\nnumControlPts 5\npt 0 0 0\npt 1 0 0\npt 2 0 1\npt 3 0 1\npt 4 0 0\ncalcCurve\n}\n"
    "curveProp brook\n{\nnumControlPts 4\npt 10 1 -5\npt 10 1 -4\npt 11 1 -3\npt 11 1 -2\ncalcCurve\n}\n"
    "}\n";

}  // namespace

// Each path keeps its own points and geometry through a save and a read:
// the second save is the first, point for point.
TEST(CurvePropFile, TwoPathsKeepTheirOwnPointsThroughSaves) {
  CurveScene first;
  ASSERT_EQ(first.Read(kTwoPaths), 0);
  DECurveProp* alley = first.Curve("alley");
  DECurveProp* brook = first.Curve("brook");
  ASSERT_TRUE(alley && brook);
  ASSERT_EQ(alley->NumCtlPoints(), 5);
  ASSERT_EQ(brook->NumCtlPoints(), 4);
  ASSERT_TRUE(alley->Geom() && brook->Geom());
  EXPECT_EQ(alley->Geom()->numbVerts, DECurveProp::kSamples + 5);
  EXPECT_EQ(brook->Geom()->numbVerts, DECurveProp::kSamples + 4);
  // The brook runs from (10,1,-4) to (11,1,-3); the alley from (1,0,0) to
  // (3,0,1). Neither takes a sample of the other.
  const GEOM* b = brook->Geom();
  for (long i = 0; i < DECurveProp::kSamples; ++i) {
    ASSERT_NEAR(b->verts[i].y, 1.0f, 1e-5) << i;
    ASSERT_GE(b->verts[i].x, 10.0f - 1e-4f) << i;
  }
  const GEOM* a = alley->Geom();
  EXPECT_NEAR(a->verts[0].x, 1.0f, 1e-5);
  EXPECT_NEAR(a->verts[DECurveProp::kSamples - 1].x, 3.0f, 1e-5);
  EXPECT_NEAR(a->verts[DECurveProp::kSamples - 1].z, 1.0f, 1e-5);

  const std::string saved = first.Save("first.dv3");
  CurveScene again;
  ASSERT_EQ(again.Read(saved, "first.dv3"), 0);
  const std::string resaved = again.Save("again.dv3");
  EXPECT_EQ(FirstDifference(saved, resaved), "");
  const std::vector<VERTEX> before = Keys(alley), after = Keys(again.Curve("alley"));
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].z, before[i].z) << i;
  ASSERT_NE(again.Curve("brook"), nullptr);
  EXPECT_EQ(Keys(again.Curve("brook")).size(), 4u);
}

// A curve emptied by its file, and one cut to a single point, stay so once
// saved and read back; they do not come back as the default path of six
// points, and the text saved the second time is the first.
TEST(CurvePropFile, EmptiedAndSinglePointCurvesStayAsRead) {
  CurveScene first;
  ASSERT_EQ(first.Read("{\n"
                       "curveProp empty\n{\nnumControlPts 0\ncalcCurve\n}\n"
                       "curveProp single\n{\nnumControlPts 1\npt 7 0 7\ncalcCurve\n}\n"
                       "}\n"),
            0);
  ASSERT_NE(first.Curve("empty"), nullptr);
  ASSERT_NE(first.Curve("single"), nullptr);
  EXPECT_EQ(first.Curve("empty")->NumCtlPoints(), 0);
  EXPECT_EQ(first.Curve("single")->NumCtlPoints(), 1);
  EXPECT_EQ(first.Curve("empty")->Geom(), nullptr);
  EXPECT_EQ(first.Curve("single")->Geom(), nullptr);

  const std::string saved = first.Save("first.dv3");
  CurveScene again;
  ASSERT_EQ(again.Read(saved, "first.dv3"), 0);
  DECurveProp* empty = again.Curve("empty");
  DECurveProp* single = again.Curve("single");
  ASSERT_TRUE(empty && single);
  EXPECT_EQ(empty->NumCtlPoints(), 0);
  EXPECT_EQ(empty->Geom(), nullptr);
  ASSERT_EQ(single->NumCtlPoints(), 1);
  EXPECT_EQ(Keys(single)[0].x, 7.0f);
  EXPECT_EQ(FirstDifference(saved, again.Save("again.dv3")), "");
}

// Deleting a path and undoing it brings it back with its own points and
// geometry, the other path untouched; an emptied path comes back empty.
TEST(CurvePropFile, DeletedPathComesBackWithItsOwnCurve) {
  CurveScene s;
  std::string text = kTwoPaths;
  text.insert(text.rfind('}'), "curveProp hollow\n{\nnumControlPts 0\ncalcCurve\n}\n");
  ASSERT_EQ(s.Read(text), 0);
  const std::vector<VERTEX> alleyKeys = Keys(s.Curve("alley")), brookKeys = Keys(s.Curve("brook"));
  for (const char* name : {"brook", "hollow"}) {
    SCOPED_TRACE(name);
    DEActorDeletionUndoData record(s.Curve(name));
    record.Remember(true);
    ASSERT_TRUE(record.FileWritten());
    record.DeleteActor(true, true);
    ASSERT_EQ(s.Curve(name), nullptr);
    record.RestoreDeletedActor();
    DECurveProp* back = s.Curve(name);
    ASSERT_NE(back, nullptr);
    const std::vector<VERTEX> keys = Keys(back);
    if (std::string(name) == "hollow") {
      EXPECT_EQ(keys.size(), 0u);
      EXPECT_EQ(back->Geom(), nullptr);
      continue;
    }
    ASSERT_EQ(keys.size(), brookKeys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].x, brookKeys[i].x) << i;
      EXPECT_EQ(keys[i].z, brookKeys[i].z) << i;
    }
    ASSERT_NE(back->Geom(), nullptr);
    EXPECT_EQ(back->Geom()->numbVerts, DECurveProp::kSamples + 4);
  }
  const std::vector<VERTEX> alley = Keys(s.Curve("alley"));
  ASSERT_EQ(alley.size(), alleyKeys.size());
  for (size_t i = 0; i < alley.size(); ++i) EXPECT_EQ(alley[i].x, alleyKeys[i].x) << i;
}

// The world-space copy of a path follows its curve when the curve is cut to
// a single point: no key points, samples or length of the path before are
// left in it, and the other path's copy keeps its own.
TEST(CurvePropFile, TransformedCurveOfACurveCutShortIsEmpty) {
  CurveScene s;
  ASSERT_EQ(s.Read(kTwoPaths), 0);
  DECurveProp* alley = s.Curve("alley");
  DECurveProp* brook = s.Curve("brook");
  ASSERT_TRUE(alley && brook);
  CatmullRomSpline* world = alley->GetTransformedSpline();
  ASSERT_NE(world, nullptr);
  ASSERT_EQ(world->keyPoints->fCount, 5);
  ASSERT_EQ(world->samples->fCount, DECurveProp::kSamples);
  ASSERT_GT(world->totalLength, 2.0);
  CatmullRomSpline* other = brook->GetTransformedSpline();
  ASSERT_NE(other, nullptr);
  const double otherLength = other->totalLength;

  alley->EmptyCurve();
  const VERTEX lone{7, 0, 7};
  alley->AddPoint(&lone);
  alley->BuildGeomFromSpline();
  EXPECT_EQ(alley->Geom(), nullptr);
  ASSERT_EQ(alley->GetTransformedSpline(), world) << "the prop keeps its one copy";
  EXPECT_EQ(world->keyPoints->fCount, 0);
  EXPECT_EQ(world->samples->fCount, 0);
  EXPECT_EQ(world->totalLength, 0.0);

  // Points again: the copy runs along them.
  for (const VERTEX& p : {VERTEX{7, 0, 8}, VERTEX{7, 0, 9}, VERTEX{7, 0, 10}}) alley->AddPoint(&p);
  ASSERT_EQ(alley->GetTransformedSpline(), world);
  EXPECT_EQ(world->keyPoints->fCount, 4);
  EXPECT_EQ(world->samples->fCount, DECurveProp::kSamples);
  EXPECT_NEAR(world->totalLength, 1.0, 1e-6);
  EXPECT_NEAR(world->samples->fItems[0].z, 8.0, 1e-6);

  EXPECT_EQ(brook->GetTransformedSpline(), other);
  EXPECT_EQ(other->keyPoints->fCount, 4);
  EXPECT_DOUBLE_EQ(other->totalLength, otherLength);
}

// Hostile points, read with a warning and never drawn as vertices of no
// number: a curve through points near the end of the number range, which
// overshoots it between them, has no geometry and a warning naming the
// line; coincident points make a path standing at one place; a curve of two
// points too few for samples has none. Each keeps its points through a save.
TEST(CurvePropFile, HostilePointsGiveNoVerticesOfNoNumber) {
  struct Case {
    const char* name;
    const char* points;
    bool geometry;
    bool warned;
  };
  const Case cases[] = {
      {"edge", "pt -3.4e38 0 0\npt 3.3e38 0 0\npt 3.4e38 0 0\npt -3.4e38 0 0\npt 0 0 0\n", false, true},
      {"huddle", "pt 1 2 3\npt 1 2 3\npt 1 2 3\npt 1 2 3\npt 1 2 3\n", true, false},
      {"pair", "pt 0 0 0\npt 1 1 1\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurveScene s;
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(std::string("{\ncurveProp ") + c.name + "\n{\nnumControlPts 5\n" + c.points +
                     "calcCurve\n}\ncurveProp plain\n{\nnumControlPts 4\npt 0 0 0\npt 0 0 1\npt 0 0 2\n"
                     "pt 0 0 3\ncalcCurve\n}\n}\n"),
              0);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(told.find("\"calcCurve\"") != std::string::npos, c.warned) << told;
    DECurveProp* curve = s.Curve(c.name);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->Geom() != nullptr, c.geometry);
    for (DECurveProp* p : {curve, s.Curve("plain")}) {
      ASSERT_NE(p, nullptr);
      const GEOM* g = p->Geom();
      for (long i = 0; g && i < g->numbVerts; ++i)
        ASSERT_TRUE(std::isfinite(g->verts[i].x) && std::isfinite(g->verts[i].y) && std::isfinite(g->verts[i].z))
            << p->GetInternalName() << " vertex " << i;
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(p->GeomCentre()[k])) << p->GetInternalName();
    }
    ASSERT_NE(s.Curve("plain")->Geom(), nullptr);
    EXPECT_FLOAT_EQ(s.Curve("plain")->GeomCentre()[2], 1.5f) << "the other path is its own";
    const std::string saved = s.Save("saved.dv3");
    CurveScene again;
    ASSERT_EQ(again.Read(saved, "saved.dv3"), 0);
    EXPECT_EQ(Keys(again.Curve(c.name)).size(), Keys(curve).size());
    EXPECT_EQ(FirstDifference(saved, again.Save("again.dv3")), "");
  }
}

// Blocks cut short: a point short of a coordinate is not taken, with a
// warning; a block ending before "calcCurve" draws no path it no longer has,
// only its own curve once drawn. The path read after each is read whole.
TEST(CurvePropFile, BlocksCutShortKeepNoPathOfBefore) {
  struct Case {
    const char* name;
    const char* lines;
    long points;
    bool warned;
  };
  const Case cases[] = {
      {"point short", "numControlPts 4\npt 0 0 0\npt 0 0 1\npt 0 0 2\npt 0 0\n", 3, true},
      {"point bare", "numControlPts 2\npt\n", 0, true},
      {"no calcCurve", "numControlPts 4\npt 0 0 0\npt 0 0 1\npt 0 0 2\npt 0 0 3\n", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurveScene s;
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(std::string("{\ncurveProp cut\n{\n") + c.lines +
                     "}\ncurveProp brook\n{\nnumControlPts 4\npt 10 1 -5\npt 10 1 -4\npt 11 1 -3\n"
                     "pt 11 1 -2\ncalcCurve\n}\n}\n"),
              0);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(told.find("\"pt\"") != std::string::npos, c.warned) << told;
    DECurveProp* cut = s.Curve("cut");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->NumCtlPoints(), c.points);
    // Whatever geometry there is runs along the prop's own points, on x = 0.
    if (cut->Geom() == nullptr) cut->BuildGeomFromSpline();
    if (const GEOM* g = cut->Geom()) {
      EXPECT_EQ(g->numbVerts, DECurveProp::kSamples + c.points);
      long off = 0;
      for (long i = 0; i < g->numbVerts; ++i) off += std::fabs(g->verts[i].x) > 1e-6f;
      EXPECT_EQ(off, 0) << "vertices off the prop's own points";
    }
    DECurveProp* brook = s.Curve("brook");
    ASSERT_NE(brook, nullptr);
    EXPECT_EQ(brook->NumCtlPoints(), 4);
    ASSERT_NE(brook->Geom(), nullptr);
    EXPECT_EQ(brook->Geom()->numbVerts, DECurveProp::kSamples + 4);
  }
}


// Three paths, one inside the other, each bent by a curve channel of its own
// name and value, of five points, one point and none: each channel keeps its
// own value through a save and a read, a drawn path's channel has a
// parameter per vertex of that path, and the paths drawn nothing for
// (too few points) stay undrawn. The second save is the first.
TEST(CurvePropFile, CurveChannelsOfThreePathsKeepTheirOwnValues) {
  const char* const text =
      "{\n"
      "curveProp alley\n{\nchannels\n{\ncurve bendA\n{\nname bendA\nkeys\n{\nk 0 1\n}\n}\n}\n"
      "numControlPts 5\npt 0 0 0\npt 1 0 0\npt 2 0 1\npt 3 0 1\npt 4 0 0\ncalcCurve\n}\n"
      "curveProp brook\n{\nparent alley\nchannels\n{\ncurve bendB\n{\nname bendB\nkeys\n{\nk 0 0.5\n}\n}\n}\n"
      "numControlPts 1\npt 10 1 -5\ncalcCurve\n}\n"
      "curveProp creek\n{\nparent brook\nchannels\n{\ncurve bendC\n{\nname bendC\nkeys\n{\nk 0 0.25\n}\n}\n}\n"
      "numControlPts 0\ncalcCurve\n}\n"
      "}\n";
  struct Want {
    const char* path;
    const char* channel;
    float value;
    long points;
  };
  const Want wants[] = {{"alley", "bendA", 1.0f, 5}, {"brook", "bendB", 0.5f, 1}, {"creek", "bendC", 0.25f, 0}};
  CurveScene first, again;
  ASSERT_EQ(first.Read(text), 0);
  const std::string saved = first.Save("first.dv3");
  ASSERT_EQ(again.Read(saved, "first.dv3"), 0);
  EXPECT_EQ(FirstDifference(saved, again.Save("again.dv3")), "");
  for (CurveScene* s : {&first, &again}) {
    for (const Want& w : wants) {
      SCOPED_TRACE(std::string(s == &first ? "read " : "read back ") + w.path);
      DECurveProp* c = s->Curve(w.path);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->NumCtlPoints(), w.points);
      DECurveParm* bend = dynamic_cast<DECurveParm*>(c->FindParmByInternalName(w.channel));
      ASSERT_NE(bend, nullptr);
      float value = -1.0f;
      bend->GetValue(&value);
      EXPECT_FLOAT_EQ(value, w.value);
      if (w.points >= 3) {
        ASSERT_NE(c->Geom(), nullptr);
        EXPECT_EQ(bend->NumWeights(), c->Geom()->numbVerts);
      } else {
        EXPECT_EQ(c->Geom(), nullptr);
      }
      c->ApplyParms();
      c->ComputeWorldSpaceVerts(false);
    }
  }
}
