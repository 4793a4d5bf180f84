// Motion paths: nodes and their edits, curves and segment tables, preview
// frames and the compound interpolation, the path blocks of the scene file
// and an actor posed by its paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DEPath.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "MAT.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

void SetPos(DEPathNode& n, double x, double y, double z) {
  n.position[0] = x, n.position[1] = y, n.position[2] = z;
}

// A path with nodes at the given positions (handles along +z, length 1).
void MakePath(DEPath& p, std::initializer_list<std::array<double, 3>> points) {
  p.nodes.Size(points.size());
  int i = 0;
  for (const auto& q : points) {
    p.nodes[i] = DEPathNode();
    SetPos(p.nodes[i++], q[0], q[1], q[2]);
  }
  p.Rebuild();
}

// Straight handles: tangents along the line between neighbours make a
// straight segment when their length equals the segment's length.
void Straighten(DEPath& p) {
  for (int i = 0; i < p.NodeCount(); ++i) {
    for (DEPathCurveHandleVector* h : {&p.nodes[i].inHandle, &p.nodes[i].outHandle}) {
      const int a = std::max(0, i - (h == &p.nodes[i].inHandle ? 1 : 0));
      const int b = std::min(p.NodeCount() - 1, a + 1);
      const double dx = double(p.nodes[b].position[0]) - double(p.nodes[a].position[0]);
      const double dz = double(p.nodes[b].position[2]) - double(p.nodes[a].position[2]);
      const double dy = double(p.nodes[b].position[1]) - double(p.nodes[a].position[1]);
      h->length = std::sqrt(dx * dx + dy * dy + dz * dz);
      h->yaw = std::atan2(dx, dz) / 0.017453292519943295;
      h->pitch = -std::asin(h->length > 0 ? dy / double(h->length) : 0.0) / 0.017453292519943295;
    }
  }
  p.Rebuild();
}

}  // namespace

// ---------------------------------------------------------------------------
// Nodes and paths

TEST(PathModel, NewPathHasTheDefaults) {
  DEPath p;
  ASSERT_EQ(p.NodeCount(), 2);
  EXPECT_DOUBLE_EQ(p.nodes[1].position[2], 1.0);
  EXPECT_DOUBLE_EQ(p.nodes[0].position[2], 0.0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(p.nodes[i].inHandle.length, 1.0);
    EXPECT_DOUBLE_EQ(p.nodes[i].outHandle.yaw, 0.0);
    EXPECT_DOUBLE_EQ(p.nodes[i].scale[1], 1.0);
  }
  EXPECT_EQ(int(p.startframe), 1);
  EXPECT_EQ(int(p.endframe), 30);
  EXPECT_EQ(int(p.frameCount), 30);
  EXPECT_EQ(p.previewFrames.Count(), 30u);
  EXPECT_EQ(p.color[0], 96);
  EXPECT_EQ(p.color[1], 196);
  EXPECT_EQ(p.color[2], 255);
  EXPECT_EQ(p.color[3], 255);
  EXPECT_TRUE(p.active);
  EXPECT_TRUE(p.jumpStart);
  EXPECT_FALSE(p.absolute);
  EXPECT_EQ(p.firstNode, &p.nodes[0]);
  EXPECT_EQ(p.lastNode, &p.nodes[1]);
  EXPECT_EQ(p.nodes[0].curveAfter, &p.curves[0]);
  EXPECT_EQ(p.nodes[1].curveBefore, &p.curves[0]);
  EXPECT_EQ(p.nodes[0].curveBefore, nullptr);
  // The tangent of a default handle points along +z.
  double t[3];
  p.nodes[0].outHandle.Tangent(t);
  EXPECT_NEAR(t[0], 0.0, 1e-12);
  EXPECT_NEAR(t[1], 0.0, 1e-12);
  EXPECT_NEAR(t[2], 1.0, 1e-12);
}

TEST(PathModel, SetLerpCases) {
  DEPathNode a, b;
  a.scale[0] = 2.0, b.scale[0] = 2.0;
  a.rotation[1] = 10.0, b.rotation[1] = 30.0;
  SetPos(b, 5, 5, 5);
  b.jumpStart = uint8_t(1);
  struct Case {
    double t;
    bool ok;
    double rotY;
    double posX;
    int jump;
  } cases[] = {
      {-0.1, false, 7.0, 0.0, 0},  // unchanged
      {0.5, true, 20.0, 0.0, 0},   // position and flags stay
      {2.0, true, 30.0, 5.0, 1},   // counts as 1: a whole copy of b
      {std::nan(""), false, 7.0, 0.0, 0},  // no number: unchanged, as below 0
  };
  for (const Case& c : cases) {
    DEPathNode n;
    n.rotation[1] = 7.0;
    EXPECT_EQ(n.SetLerp(&a, &b, c.t), c.ok) << c.t;
    EXPECT_DOUBLE_EQ(n.rotation[1], c.rotY) << c.t;
    EXPECT_DOUBLE_EQ(n.position[0], c.posX) << c.t;
    EXPECT_EQ(int(n.jumpStart), c.jump) << c.t;
    if (c.ok) {
      EXPECT_EQ(double(n.scale[0]), 2.0) << "equal values stay exact";
    }
    EXPECT_EQ(n.curveBefore, nullptr);
  }
}

TEST(PathModel, NodeInsertReverseAndSplitAfter) {
  DEPath p;
  MakePath(p, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(p.nodes.Insert(3), nullptr);
  EXPECT_EQ(p.nodes.Insert(-1), nullptr);
  DEPathNode* n = p.nodes.Insert(0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(p.NodeCount(), 4);
  EXPECT_DOUBLE_EQ(n->position[0], 0.0) << "the node still holds the old values";
  EXPECT_DOUBLE_EQ(p.nodes[1].position[0], 0.0);
  EXPECT_DOUBLE_EQ(p.nodes[3].position[0], 2.0);
  EXPECT_EQ(int(p.nodes.selectedNode), 0);

  DEPath r;
  MakePath(r, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  r.nodes.selectedNode = 0;
  r.ReverseDirection();
  EXPECT_EQ(int(r.nodes.selectedNode), 2);
  EXPECT_DOUBLE_EQ(r.nodes[0].position[0], 2.0);
  r.nodes.selectedNode = -1;
  r.ReverseDirection();
  EXPECT_EQ(int(r.nodes.selectedNode), -1);

  DEPath s;
  MakePath(s, {{0, 0, 0}, {1, 2, 3}});
  DEPathNode* added = s.SplitAfter(1);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(s.NodeCount(), 3);
  EXPECT_DOUBLE_EQ(s.nodes[2].position[0], 1.0);
  EXPECT_DOUBLE_EQ(s.nodes[2].position[2], 4.0);
  s.nodes[0].scale[0] = 3.0;
  DEPathNode* mid = s.SplitAfter(0);
  ASSERT_NE(mid, nullptr);
  EXPECT_DOUBLE_EQ(s.nodes[1].position[1], 1.0) << "halfway";
  EXPECT_DOUBLE_EQ(s.nodes[1].scale[0], 2.0);
  EXPECT_EQ(s.SplitAfter(7), nullptr);
  EXPECT_TRUE(s.Split(0.1));
  EXPECT_FALSE(s.Split(1.5));
}

TEST(PathModel, ListDeleteSelectsTheRightPath) {
  struct Case {
    int count, index;
    bool ok;
    int left, selected;
  } cases[] = {
      {3, 2, true, 2, 0}, {3, 1, true, 2, 1}, {1, 0, true, 0, -1}, {2, 2, false, 2, -1}, {2, -1, false, 2, -1},
  };
  for (const Case& c : cases) {
    DEPaths list;
    for (int i = 0; i < c.count; ++i) list.Insert(-1)->SetName(std::to_string(i).c_str());
    list.selectedPath = -1;
    EXPECT_EQ(list.Delete(c.index), c.ok);
    EXPECT_EQ(list.PathCount(), c.left);
    EXPECT_EQ(list.selectedPath, c.selected) << c.count << " " << c.index;
  }
  DEPaths list;
  for (int i = 0; i < 3; ++i) list.Insert(-1)->SetName(std::to_string(i).c_str());
  list.Delete(1);
  EXPECT_STREQ(list[1].name.c_str(), "2");
  // Inserting in the middle moves the later paths up.
  DEPath* mid = list.Insert(1);
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(list.PathCount(), 3);
  EXPECT_STREQ(list[2].name.c_str(), "2");
  EXPECT_EQ(list.selectedPath, 1);
}

TEST(PathModel, ClipboardCopyAndPaste) {
  DEPathClipboardClear();
  DEPaths list;
  list.Insert(-1)->SetName("walk");
  EXPECT_EQ(list.PasteAddFromPathClipboard(0), -1);
  EXPECT_FALSE(list.PasteOverFromPathClipboard(0));
  EXPECT_EQ(list.PathCount(), 1);
  list[0].MoveBy(2, 0, 0);
  list[0].Rebuild();
  ASSERT_TRUE(list.CopyToPathClipboard(0));
  EXPECT_FALSE(list.CopyToPathClipboard(4));
  EXPECT_EQ(list.PasteAddFromPathClipboard(0), 1);
  EXPECT_EQ(list.PasteAddFromPathClipboard(0), 2);
  EXPECT_STREQ(list[1].name.c_str(), "walk_Copy");
  EXPECT_STREQ(list[2].name.c_str(), "walk_Copy");
  EXPECT_DOUBLE_EQ(list[2].moveBy[0], 2.0) << "the move offset goes with the copy";
  EXPECT_DOUBLE_EQ(list[0].moveBy[0], 2.0) << "and survives the list's growth";
  EXPECT_TRUE(list.PasteOverFromPathClipboard(2));
  EXPECT_STREQ(list[2].name.c_str(), "walk");
  DEPathClipboardClear();
}

TEST(PathModel, NamesNeverCarryQuotesOrLineBreaks) {
  DEPath p;
  p.SetName("a\"b\nc\rd");
  EXPECT_STREQ(p.name.c_str(), "a b c d");
}

// ---------------------------------------------------------------------------
// Curves and segments

TEST(PathCurves, DefaultPathSamplesLieOnTheZAxis) {
  DEPath p;
  ASSERT_EQ(p.curves.Count(), 1u);
  const DEPathCurve& c = p.curves[0];
  ASSERT_EQ(c.samples.Count(), 30u);
  for (int i = 0; i < 30; ++i) {
    const double t = i / 29.0;
    EXPECT_NEAR(c.samples[i].x, 0.0, 1e-12);
    EXPECT_NEAR(c.samples[i].y, 0.0, 1e-12);
    EXPECT_NEAR(c.samples[i].z, t, 1e-12);
  }
  EXPECT_EQ(double(c.samples[29].z), 1.0);
  EXPECT_EQ(c.segments.Count(), 59u) << "60 segment samples with 30 steps";
  EXPECT_NEAR(c.segments.totalLength, 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(c.pathShare, 1.0);
  EXPECT_NEAR(c.bounds.size[2], 1.0, 1e-12);
  EXPECT_NEAR(c.bounds.centre[2], 0.5, 1e-12);
}

TEST(PathCurves, TableDensityFollowsThePreviousLength) {
  DEPath p;
  MakePath(p, {{0, 0, 0}, {0, 0, 35}});
  Straighten(p);  // the second build sees a length of 35
  EXPECT_NEAR(p.curves[0].segments.totalLength, 35.0, 1e-6);
  p.Rebuild();
  EXPECT_EQ(p.curves[0].segments.Count(), 179u) << "180 samples: three whole tens";
}

TEST(PathCurves, SharesAndPointLookup) {
  DEPath p;
  MakePath(p, {{0, 0, 0}, {0, 0, 1}, {0, 0, 4}});
  Straighten(p);
  ASSERT_EQ(p.curves.Count(), 2u);
  EXPECT_NEAR(p.curves[0].pathShare, 0.25, 1e-9);
  EXPECT_NEAR(p.curves[1].pathShare, 0.75, 1e-9);
  DEPathCurveVertex v;
  ASSERT_NE(p.curves.PointOn(0.5, &v), nullptr);
  EXPECT_NEAR(v.z, 2.0, 1e-6) << "one third along the second curve";
  DEPathSegment* first = p.curves.PointOn(0.0, &v);
  EXPECT_EQ(first, &p.curves[0].segments[0]);
  EXPECT_EQ(double(v.z), 0.0);
  v.z = 9.0;
  EXPECT_EQ(p.curves.PointOn(-0.01, &v), nullptr);
  EXPECT_EQ(p.curves.PointOn(1.01, &v), nullptr);
  EXPECT_EQ(double(v.z), 9.0) << "out is left unchanged";
  DEPath one;
  EXPECT_EQ(one.curves.PointOn(1.0, &v), nullptr);
}

TEST(PathCurves, SegmentsAndBoundsEdges) {
  DEPathCurve c;
  c.sampleCount = 5;
  c.samples.Calculate(&c, 5);  // a curve whose samples are all equal
  EXPECT_TRUE(c.segments.fromCurve(&c, 4));
  EXPECT_EQ(double(c.segments.totalLength), 0.0);
  EXPECT_EQ(double(c.segments[0].curveShare), 0.0);
  EXPECT_EQ(double(c.bounds.size[0]), 0.0);
  EXPECT_FALSE(c.segments.fromCurve(&c, 1));
  EXPECT_EQ(c.segments.Count(), 3u) << "the old table stays";
  DEPathSegment s;
  s.end[0] = 2.0;
  DEPathCurveVertex v;
  EXPECT_FALSE(s.PointOn(1.5, &v));
  EXPECT_FALSE(s.PointOn(0.5, nullptr));
  ASSERT_TRUE(s.PointOn(0.25, &v));
  EXPECT_DOUBLE_EQ(v.x, 0.5);
  EXPECT_DOUBLE_EQ(s.ComputeLength(), 2.0);
  DEPathCurveHandleVector h;
  h.fromLine(0, 0, 0, 3, 4, 0);
  EXPECT_DOUBLE_EQ(h.length, 5.0);
}

// ---------------------------------------------------------------------------
// Preview frames and the compound interpolation

TEST(PathPreview, DefaultPathFramesAndLookups) {
  DEPath p;
  ASSERT_EQ(p.previewFrames.Count(), 30u);
  for (int f = 1; f <= 30; ++f) {
    DEPathNode* n = p.GetPreviewFrame(f);
    ASSERT_NE(n, nullptr);
    EXPECT_NEAR(n->position[2], (f - 1) / 29.0, 1e-9) << f;
  }
  EXPECT_EQ(double(p.GetPreviewFrame(30)->position[2]), 1.0);
  p.SetRange(5, 10);
  EXPECT_EQ(p.GetPreviewFrame(4), nullptr);
  EXPECT_EQ(p.GetPreviewFrame(5), &p.previewFrames[0]);
  EXPECT_EQ(p.GetPreviewFrame(10), &p.previewFrames[5]);
  EXPECT_EQ(p.GetPreviewFrame(50), &p.previewFrames[5]);
  p.active = uint8_t(0);
  p.CalculatePreviewFrames();
  EXPECT_EQ(p.previewFrames.Count(), 0u);
  EXPECT_EQ(p.GetPreviewFrame(6), nullptr);
  DEPath single;
  single.nodes.Size(1, true);
  single.Rebuild();
  EXPECT_EQ(single.previewFrames.Count(), 0u);
}

TEST(PathPreview, FourNodesShareTheFramesEvenly) {
  DEPath p;
  MakePath(p, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}});
  for (int i = 0; i < 4; ++i) p.nodes[i].rotation[0] = 10.0 * i;
  p.nodes[1].scale[0] = 4.0;
  p.nodes[1].offset[2] = 7.0;
  Straighten(p);
  p.SetRange(1, 31);
  DEPathNode* n = p.GetPreviewFrame(11);  // h = 10/30
  ASSERT_NE(n, nullptr);
  EXPECT_NEAR(n->rotation[0], 10.0, 1e-9);
  EXPECT_NEAR(n->scale[0], 4.0, 1e-9);
  EXPECT_NEAR(n->offset[2], 7.0, 1e-9);
  EXPECT_NEAR(n->position[2], 1.0, 1e-6) << "a third of the length";
}

// Each node pair takes an equal share of the frames, so rotation, scale
// and offset at every frame follow the frame's place among the nodes: a
// frame that falls on node k has node k's values exactly, whatever the
// rounding of the shares (a tenth, a ninth) would make of it, and no frame
// jumps to a neighbour's values.
TEST(PathPreview, FramesOnANodeTakeThatNodesValues) {
  const struct Case {
    int nodes, start, end;
  } cases[] = {{11, 1, 31}, {10, 1, 10}, {10, 5, 23}, {4, 1, 31}, {7, 1, 61}};
  for (const Case& c : cases) {
    DEPath p;
    std::vector<std::array<double, 3>> points;
    p.nodes.Size(static_cast<uint64_t>(c.nodes));
    for (int i = 0; i < c.nodes; ++i) {
      p.nodes[i] = DEPathNode();
      SetPos(p.nodes[i], 0, 0, i);
      p.nodes[i].rotation[1] = 36.0 * i;
      p.nodes[i].scale[0] = 1.0 + i;
      p.nodes[i].offset[2] = -2.0 * i;
    }
    Straighten(p);
    p.SetRange(c.start, c.end);
    p.Rebuild();
    const int frames = c.end - c.start + 1;
    for (int i = 0; i < frames; ++i) {
      const DEPathNode* n = p.GetPreviewFrame(c.start + i);
      ASSERT_NE(n, nullptr);
      // Where the frame falls among the nodes, counted in nodes.
      const double at = static_cast<double>(i) * (c.nodes - 1) / (frames - 1);
      const std::string what = std::to_string(c.nodes) + " nodes, frames " + std::to_string(c.start) + "-" +
                               std::to_string(c.end) + ", frame " + std::to_string(c.start + i);
      EXPECT_NEAR(double(n->rotation[1]), 36.0 * at, 1e-9) << what;
      EXPECT_NEAR(double(n->scale[0]), 1.0 + at, 1e-9) << what;
      EXPECT_NEAR(double(n->offset[2]), -2.0 * at, 1e-9) << what;
      if (at == std::floor(at)) {
        EXPECT_EQ(double(n->rotation[1]), 36.0 * at) << what << ": on a node";
      }
    }
  }
}

TEST(PathPreview, CompoundInterpolationCases) {
  DEPathNode out;
  // No path reaching the frame: the base position.
  DEPaths none;
  none.Insert(-1)->SetRange(10, 20);
  none.GetCompoundInterpolation(4, 5, 6, 0, 0, 0, 0, 0, 0, 0, &out);
  EXPECT_DOUBLE_EQ(out.position[0], 4.0);
  EXPECT_DOUBLE_EQ(out.scale[0], 1.0);
  EXPECT_DOUBLE_EQ(out.rotation[0], 0.0);
  EXPECT_DOUBLE_EQ(out.inHandle.length, 1.0);

  // One path from (1,0,0) to (5,0,0): its node at frame 15 is at x = 3.
  struct Case {
    bool jump, absolute;
    double x;
  } cases[] = {{false, false, 2.0}, {false, true, 3.0}, {true, false, 3.0}};
  for (const Case& c : cases) {
    DEPaths list;
    DEPath& p = *list.Insert(-1);
    MakePath(p, {{1, 0, 0}, {5, 0, 0}});
    Straighten(p);
    p.SetRange(1, 29);
    p.jumpStart = uint8_t(c.jump);
    p.absolute = uint8_t(c.absolute);
    list.GetCompoundInterpolation(0, 0, 0, 0, 0, 0, 0, 0, 0, 14, &out);
    EXPECT_NEAR(out.position[0], c.x, 1e-6) << c.jump << c.absolute;
    EXPECT_EQ(int(out.jumpStart), 0);
    EXPECT_EQ(int(out.inUse), 0);
  }

  // Two relative paths: the scale is averaged, rotations and offsets add.
  DEPaths two;
  for (double s : {1.0, 3.0}) {
    DEPath& p = *two.Insert(-1);
    p.jumpStart = uint8_t(0);
    for (int i = 0; i < 2; ++i) {
      p.nodes[i].scale[0] = s;
      p.nodes[i].rotation[2] = 5.0;
      p.nodes[i].offset[1] = 1.0;
    }
    p.Rebuild();
  }
  two.GetCompoundInterpolation(0, 0, 0, 0, 0, 0, 0, 0, 0, 3, &out);
  EXPECT_DOUBLE_EQ(out.scale[0], 2.0);
  EXPECT_DOUBLE_EQ(out.rotation[2], 10.0);
  EXPECT_DOUBLE_EQ(out.offset[1], 2.0);

  // Two jump paths 1-30 and 10-20 and a relative one after them.
  DEPaths jumps;
  DEPath& a = *jumps.Insert(-1);
  MakePath(a, {{1, 0, 0}, {1, 0, 1}});
  DEPath& b = *jumps.Insert(-1);
  MakePath(b, {{2, 0, 0}, {2, 0, 1}});
  b.SetRange(10, 20);
  DEPath& c = *jumps.Insert(-1);
  c.jumpStart = uint8_t(0);
  for (int i = 0; i < 2; ++i) c.nodes[i].rotation[0] = 30.0;
  c.Rebuild();
  jumps.GetCompoundInterpolation(0, 0, 0, 0, 0, 0, 0, 0, 0, 14, &out);
  EXPECT_DOUBLE_EQ(out.position[0], 2.0) << "the later start is taken";
  EXPECT_DOUBLE_EQ(out.rotation[0], 30.0) << "the relative path adds its rotation";
  EXPECT_DOUBLE_EQ(out.scale[0], 1.0) << "two unit scales average to 1";
  jumps.GetCompoundInterpolation(0, 0, 0, 0, 0, 0, 0, 0, 0, 24, &out);
  EXPECT_DOUBLE_EQ(out.position[0], 1.0) << "past its end frame the second is not taken";

  // A path that has ended holds its last node.
  DEPaths ended;
  ended.Insert(-1)->SetRange(1, 5);
  ended.GetCompoundInterpolation(0, 0, 0, 0, 0, 0, 0, 0, 0, 40, &out);
  EXPECT_DOUBLE_EQ(out.position[2], 1.0);
}

// ---------------------------------------------------------------------------
// Scene file blocks

namespace {

typedef FileScene PathScene;

const char kDefaultBlock[] =
    "\t\tpath : 0\n"
    "\t\t\t{ \n"
    "\t\t\tname \"\" \n"
    "\t\t\tstartframe 1 \n"
    "\t\t\tendframe 30 \n"
    "\t\t\tcolor 96 196 255 255 \n"
    "\t\t\tabsolute 0 \n"
    "\t\t\tjumpStart 1 \n"
    "\t\t\tactive 1 \n"
    "\t\t\tmoveBy 0.000000 0.000000 0.000000 \n"
    "\t\t\tnode 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 1.000000 "
    "1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 \n"
    "\t\t\tnode 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 1.000000 "
    "1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 \n"
    "\t\t\t} \n";

std::string Section(const std::string& paths) { return "\tpath3DData\t\n\t\t{ \n" + paths + "\t\t} \n"; }

std::string PropWith(const std::string& section) { return "{\nprop a\n{\n" + section + "}\n}\n"; }

}  // namespace

TEST(PathBlocks, DefaultPathWritesExactlyAndReadsBackEqual) {
  DEPaths list;
  list.Insert(-1);
  EXPECT_EQ(list.Save(), kDefaultBlock);
  EXPECT_EQ(DEPaths().Save(), "");
  PathScene s;
  ASSERT_EQ(s.Read(PropWith(Section(kDefaultBlock))), 0);
  DEActor3D* a = s.scene.GetActorByInternalName("a");
  ASSERT_TRUE(a && a->HasPaths());
  EXPECT_EQ(a->PathsIfAny()->PathCount(), 1);
  EXPECT_EQ(a->PathsIfAny()->Save(), kDefaultBlock);
}

TEST(PathBlocks, LineMeanings) {
  struct Case {
    const char* lines;
    int start, end;
    int nodes;
  } cases[] = {
      {"startframe 10\nendframe 3\n", 3, 10, 2},
      {"startframe 5\nendframe 5\n", 5, 6, 2},
      {"startframe 1\nendframe 30\n", 1, 30, 2},
      {"startframe x\nendframe 7\n", 1, 7, 2},                                 // an unreadable line is skipped
      {"endframe 2000000\n", 1, 30, 2},                                        // no path that long
      {"name n\nnode 0 0 0\nnode 0 0 1\nnode 0 0 2\n", 1, 30, 3},              // two overwrite, one appends
      {"node 0 0 0\nnode 0 0 1\nnode 0 0 2\nnode 0 0 3\n", 1, 30, 4},          // the count starts per block
  };
  for (const Case& c : cases) {
    PathScene s;
    ASSERT_EQ(s.Read(PropWith("path3DData\n{\npath : 0\n{\n" + std::string(c.lines) + "}\n}\n")), 0);
    DEActor3D* a = s.scene.GetActorByInternalName("a");
    ASSERT_TRUE(a && a->HasPaths()) << c.lines;
    DEPath& p = (*a->PathsIfAny())[0];
    EXPECT_EQ(int(p.startframe), c.start) << c.lines;
    EXPECT_EQ(int(p.endframe), c.end) << c.lines;
    EXPECT_EQ(int(p.frameCount), c.end - c.start + 1) << c.lines;
    EXPECT_EQ(p.NodeCount(), c.nodes) << c.lines;
    EXPECT_EQ(p.previewFrames.Count(), static_cast<uint64_t>(c.end - c.start + 1)) << c.lines;
  }
}

TEST(PathBlocks, NodeColourNameAndMoveLines) {
  PathScene s;
  ASSERT_EQ(s.Read(PropWith("path3DData\n{\npath : 0\n{\nname \"with blanks in it\"\ncolor 300 -1 0 255\n"
                            "moveBy 0 2 0\nnode 1 2 3\n}\n"
                            "path : 1\n{\nname \"\"\nmoveBy 1 0 0\n}\n}\n")),
            0);
  DEActor3D* a = s.scene.GetActorByInternalName("a");
  ASSERT_TRUE(a && a->HasPaths());
  DEPaths& list = *a->PathsIfAny();
  ASSERT_EQ(list.PathCount(), 2);
  DEPath& p = list[0];
  EXPECT_STREQ(p.name.c_str(), "with blanks in it");
  EXPECT_EQ(p.color[0], 300);
  EXPECT_EQ(p.color[1], -1);
  const DEPathNode& n = p.nodes[0];
  EXPECT_DOUBLE_EQ(n.position[0], 1.0);
  EXPECT_DOUBLE_EQ(n.position[1], 2.0);
  EXPECT_DOUBLE_EQ(n.position[2], 3.0);
  double rest = 0.0;
  for (int k = 0; k < 3; ++k) rest += std::fabs(n.offset[k]) + std::fabs(n.rotation[k]) + std::fabs(n.scale[k]);
  for (const DEPathCurveHandleVector* h : {&n.inHandle, &n.outHandle})
    rest += std::fabs(h->spare) + std::fabs(h->yaw) + std::fabs(h->pitch) + std::fabs(h->length);
  EXPECT_EQ(rest, 0.0) << "the other 17 values are 0";
  EXPECT_DOUBLE_EQ(p.nodes[1].position[1], 2.0) << "the default second node follows the move";
  EXPECT_DOUBLE_EQ(p.nodes[1].position[2], 1.0);
  EXPECT_DOUBLE_EQ(p.moveBy[1], 2.0) << "kept when the next path is read";
  EXPECT_STREQ(list[1].name.c_str(), "");
  EXPECT_DOUBLE_EQ(list[1].moveBy[0], 1.0);
  // Names are kept whole.
  const std::string longName(80, 'n');
  PathScene t;
  ASSERT_EQ(t.Read(PropWith("path3DData\n{\npath : 0\n{\nname \"" + longName + "\"\n}\n}\n")), 0);
  EXPECT_EQ(std::string((*t.scene.GetActorByInternalName("a")->PathsIfAny())[0].name.c_str()), longName);
}

TEST(PathBlocks, ReadingAppendsToExistingPaths) {
  PathScene s;
  ASSERT_EQ(s.Read(PropWith(Section(kDefaultBlock) + Section(kDefaultBlock))), 0);
  DEActor3D* a = s.scene.GetActorByInternalName("a");
  ASSERT_TRUE(a && a->HasPaths());
  EXPECT_EQ(a->PathsIfAny()->PathCount(), 2);
  // A section outside an actor is skipped.
  PathScene t;
  EXPECT_EQ(t.Read("{\npath3DData\n{\npath : 0\n{\nname x\n}\n}\n}\n"), 0);
}

TEST(PathBlocks, ReadingIsBounded) {
  // Paths beyond what one actor may hold are skipped whole.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "path : " + std::to_string(i) + "\n{\nname p" + std::to_string(i) + "\n}\n";
  PathScene s;
  ASSERT_EQ(s.Read(PropWith("path3DData\n{\n" + many + "}\n")), 0);
  DEActor3D* a = s.scene.GetActorByInternalName("a");
  ASSERT_TRUE(a && a->HasPaths());
  EXPECT_EQ(a->PathsIfAny()->PathCount(), 256);
  EXPECT_STREQ((*a->PathsIfAny())[255].name.c_str(), "p255");
  // A skipped path is skipped whole whatever its name, and so is a section
  // outside an actor: the prop after them is read.
  PathScene named;
  std::string braces = many;
  braces += "path : 300\n{\nname \"}\"\n}\npath : 301\n{\nname \"{\"\n}\n";
  ASSERT_EQ(named.Read("{\npath3DData\n{\npath : 0\n{\nname \"{\"\n}\n}\nprop a\n{\npath3DData\n{\n" + braces +
                       "}\n}\nprop b\n{\npath3DData\n{\npath : 0\n{\nname \"}\"\n}\n}\n}\n}\n"),
            0);
  ASSERT_TRUE(named.scene.GetActorByInternalName("a") && named.scene.GetActorByInternalName("b"));
  DEActor3D* b = named.scene.GetActorByInternalName("b");
  ASSERT_TRUE(b->HasPaths());
  EXPECT_STREQ((*b->PathsIfAny())[0].name.c_str(), "}");
  // A range that, times its curves, would make millions of samples is
  // refused; a long range with few curves is read.
  PathScene t;
  ASSERT_EQ(t.Read(PropWith("path3DData\n{\npath : 0\n{\nstartframe 1\nendframe 60000\nnode 0 0 0\nnode 0 0 1\n"
                            "node 0 0 2\nnode 0 0 3\nnode 0 0 4\n}\n}\n")),
            0);
  DEPath& p = (*t.scene.GetActorByInternalName("a")->PathsIfAny())[0];
  EXPECT_EQ(int(p.endframe), 60000);
  EXPECT_EQ(p.NodeCount(), 4) << "the fifth node would pass the budget";
  EXPECT_EQ(p.previewFrames.Count(), 60000u);
}

TEST(PathBlocks, AWholeReadIsBounded) {
  // Each actor alone stays within its own budget, but forty of them asking
  // for 200,000 frames each (forty bytes of text an actor) would make
  // gigabytes of preview frames and samples; so would thousands of node
  // lines along a two-frame path, through their arc-length tables. The read
  // as a whole takes only so much, and the next read starts afresh.
  std::string actors = "{\n";
  for (int i = 0; i < 40; ++i)
    actors += "prop a" + std::to_string(i) + "\n{\npath3DData\n{\npath : 0\n{\nendframe 200000\n}\n}\n}\n";
  actors += "}\n";
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read);
    PathScene s;
    ASSERT_EQ(s.Read(actors), 0);
    uint64_t frames = 0;
    for (int i = 0; i < 40; ++i) {
      DEActor3D* a = s.scene.GetActorByInternalName(("a" + std::to_string(i)).c_str());
      ASSERT_TRUE(a && a->HasPaths()) << i;
      const DEPath& p = (*a->PathsIfAny())[0];
      frames += p.previewFrames.Count();
      EXPECT_TRUE(int(p.endframe) == 200000 || int(p.endframe) == 30) << i;
    }
    EXPECT_EQ((*s.scene.GetActorByInternalName("a0")->PathsIfAny())[0].previewFrames.Count(), 200000u);
    EXPECT_LT(frames, 10u * 200000u);
  }
  std::string nodes = "startframe 1\nendframe 2\n";
  for (int i = 0; i < 40000; ++i) nodes += "node 0 0 " + std::to_string(i * 100) + "\n";
  PathScene t;
  ASSERT_EQ(t.Read(PropWith("path3DData\n{\npath : 0\n{\n" + nodes + "}\n}\n")), 0);
  DEPaths& list = *t.scene.GetActorByInternalName("a")->PathsIfAny();
  EXPECT_GT(list[0].NodeCount(), 1000);
  EXPECT_LT(list[0].NodeCount(), 20000);
}

TEST(PathBlocks, WrittenNumbersReadBackAsTheyWere) {
  // Each scene is read, written, read again and written again: the two
  // texts agree and the value stands in the path as the file gave it (or,
  // for a number no double holds, the line is not taken).
  const struct Case {
    const char* lines;
    double x0, moveX;  // node 0's x and the path's x move after the read
  } cases[] = {
      {"name n\nnode 1e200 0 0 0 0 0 0 0 0 1 1 1 0 0 0 1 0 0 0 1\n", 1e200, 0},
      {"name n\nnode -3e150 0 0 0 0 0 0 0 0 1 1 1 0 0 0 1 0 0 0 -2e130\n", -3e150, 0},
      {"name n\nmoveBy 4e140 0 0\n", 4e140, 4e140},
      {"name n\nnode 1e400 0 0 0 0 0 0 0 0 1 1 1 0 0 0 1 0 0 0 1\n", 0, 0},
      {"name n\nnode 2 0 0 0 0 0 0 0 0 1 1 -1e400 0 0 0 1 0 0 0 1\n", 0, 0},
      {"name n\nmoveBy -1e400 0 0\n", 0, 0},
      // A move after the nodes that would take one beyond what a double holds.
      {"name n\nnode 1e308 0 0 0 0 0 0 0 0 1 1 1 0 0 0 1 0 0 0 1\nnode 0 0 1\nmoveBy 1e308 0 0\n", 1e308, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    PathScene s;
    ASSERT_EQ(s.Read(PropWith("path3DData\n{\npath : 0\n{\n" + std::string(c.lines) + "}\n}\n")), 0);
    DEActor3D* a = s.scene.GetActorByInternalName("a");
    ASSERT_TRUE(a && a->HasPaths());
    const std::string first = a->PathsIfAny()->Save();
    PathScene t;
    ASSERT_EQ(t.Read(PropWith(Section(first))), 0);
    DEActor3D* b = t.scene.GetActorByInternalName("a");
    ASSERT_TRUE(b && b->HasPaths());
    EXPECT_EQ(b->PathsIfAny()->Save(), first);
    const DEPath& p = (*b->PathsIfAny())[0];
    ASSERT_EQ(p.NodeCount(), 2);
    EXPECT_EQ(double(p.nodes[0].position[0]), c.x0);
    EXPECT_EQ(double(p.moveBy[0]), c.moveX);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isfinite(double(p.nodes[0].scale[k])));
      EXPECT_TRUE(std::isfinite(double(p.nodes[1].position[k])));
    }
  }
}

TEST(PathBlocks, ActorWithoutPathsWritesNoSection) {
  PathScene s;
  ASSERT_EQ(s.Read(s.Fixture("path_prop.dv3")), 0);
  DEActor3D* a = s.scene.GetActorByInternalName("mover");
  ASSERT_TRUE(a && a->HasPaths());
  a->PathsIfAny()->Size(0);
  EXPECT_EQ(s.Save("none.dv3").find("path3DData"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Posing

TEST(PathPosing, PropFollowsItsPathAndTheSceneReadsBackUnchanged) {
  PathScene s;
  ASSERT_EQ(s.Read(s.Fixture("path_prop.dv3")), 0);
  DEActor3D* a = s.scene.GetActorByInternalName("mover");
  ASSERT_TRUE(a && a->HasPaths());
  ASSERT_NE(a->Parent(), nullptr);
  ASSERT_EQ(a->Parent(), s.universe);
  DEPaths& list = *a->PathsIfAny();
  ASSERT_EQ(list.PathCount(), 2);
  EXPECT_EQ(list[1].color[0], 300);
  EXPECT_EQ(list[1].NodeCount(), 3);
  EXPECT_DOUBLE_EQ(list[1].moveBy[0], 1.0);
  gMovie = s.scene.fMovie;
  s.scene.fMovie->SetNumbFrames(90);
  struct Case {
    int frame;
    double z;
  } cases[] = {{0, 0.0}, {29, 1.0}, {60, 1.0}};
  for (const Case& c : cases) {
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(c.frame), false, false, false);
    a->ApplyParms();
    EXPECT_NEAR(a->fWorldMat[3][2], c.z, 1e-5) << c.frame;
    EXPECT_NEAR(a->fWorldMat[3][0], 0.0, 1e-5) << c.frame;
  }
  const std::string first = s.Save("first.dv3");
  EXPECT_NE(first.find("\tpath3DData\t\n\t\t{ \n\t\tpath : 0\n\t\t\t{ \n\t\t\tname \"along z\" \n"),
            std::string::npos);
  PathScene t;
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;) moved.replace(at, s.folder.Path().size(), t.folder.Path());
  t.Fixture("path_prop.dv3");  // its geometry beside the copy
  ASSERT_EQ(t.Read(moved, "first.dv3"), 0);
  DEActor3D* b = t.scene.GetActorByInternalName("mover");
  ASSERT_TRUE(b && b->HasPaths());
  EXPECT_EQ(b->PathsIfAny()->Save(), list.Save());
  EXPECT_EQ(t.Save("second.dv3"), moved);
}

TEST(PathPosing, CameraFollowsItsPathWithoutAParent) {
  PathScene s;
  DECamera* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  ASSERT_NE(cam, nullptr);
  cam->ICamera(2, 2);
  cam->SetInternalName("cam", false, false);
  s.scene.AddActorToEnd(cam, true, false);
  cam->SetParentByActor(nullptr, false, false, false, nullptr, true, false, false, -1);
  ASSERT_EQ(cam->Parent(), nullptr);
  cam->ApplyParms();
  float before[4][4];
  MAT_Copy(cam->fWorldMat, before);
  DEPath& p = *cam->Paths().Insert(-1);
  p.jumpStart = uint8_t(0);
  p.absolute = uint8_t(1);
  MakePath(p, {{3, 0, 0}, {3, 0, 1}});
  gMovie = s.scene.fMovie;
  s.scene.fMovie->SetCurrentFrame(0, false, false, false);
  cam->ApplyParms();
  EXPECT_NEAR(cam->fWorldMat[3][0], before[3][0] + 3.0f, 1e-4);
}

// A curved path split at a fraction keeps its track: the two curves the
// split makes run through the points of the one they replace.
TEST(PathModel, SplitAtAFractionKeepsACurvedTrack) {
  DEPath p;
  MakePath(p, {{0, 0, 0}, {2, 1, 0}, {3, 0, 2}});
  p.nodes[0].outHandle.yaw = 90.0, p.nodes[0].outHandle.length = 3.0;
  p.nodes[1].inHandle.pitch = -40.0;
  p.nodes[1].outHandle.yaw = 30.0, p.nodes[1].outHandle.length = 2.5;
  p.Rebuild();
  const DEPathCurve before = p.curves[1];
  ASSERT_TRUE(p.Split(0.8));  // 0.6 of the way along the second curve
  p.Rebuild();
  ASSERT_EQ(p.NodeCount(), 4);
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    DEPathCurveVertex want, left, right;
    before.Evaluate(0.6 * t, &want);
    p.curves[1].Evaluate(t, &left);
    EXPECT_NEAR(left.x, want.x, 1e-9) << t;
    EXPECT_NEAR(left.y, want.y, 1e-9) << t;
    EXPECT_NEAR(left.z, want.z, 1e-9) << t;
    before.Evaluate(0.6 + 0.4 * t, &want);
    p.curves[2].Evaluate(t, &right);
    EXPECT_NEAR(right.x, want.x, 1e-9) << t;
    EXPECT_NEAR(right.y, want.y, 1e-9) << t;
    EXPECT_NEAR(right.z, want.z, 1e-9) << t;
  }
  // On a node, nothing to split.
  EXPECT_TRUE(p.Split(1.0 / 3.0));
  EXPECT_EQ(p.NodeCount(), 4);
  // A fraction of no number, or outside [0, 1], splits nothing and says so.
  for (double f : {std::nan(""), -std::nan(""), -0.25, 1.5, HUGE_VAL}) {
    EXPECT_FALSE(p.Split(f)) << f;
    EXPECT_EQ(p.NodeCount(), 4) << f;
  }
}

// A range that begins at frame 0 or before it (a file may say so) gives each
// frame the node of its own place in the range, as a range from frame 1
// does: the actor is where the range puts it at that frame, neither held
// back nor late.
TEST(PathPreview, RangesFromFrameZeroOrBeforeKeepTheirFrames) {
  const struct Case {
    int start, end;
  } cases[] = {{1, 21}, {0, 20}, {-5, 15}, {-30, -10}};
  for (const Case& c : cases) {
    DEPaths list;
    DEPath& p = *list.Insert(-1);
    MakePath(p, {{0, 0, 0}, {0, 0, 20}});
    Straighten(p);
    p.SetRange(c.start, c.end);
    for (int frame : {0, 4, 9, 14, 19, 25}) {
      const int F = frame + 1;
      DEPathNode out;
      list.GetCompoundInterpolation(0, 0, 0, 0, 0, 0, 0, 0, 0, frame, &out);
      const double z = F < c.start ? 0.0 : F >= c.end ? 20.0 : 20.0 * (F - c.start) / (c.end - c.start);
      EXPECT_NEAR(out.position[2], z, 1e-6) << c.start << "-" << c.end << " at frame " << frame;
      if (F >= c.start && F <= c.end) {
        ASSERT_NE(p.GetPreviewFrame(F), nullptr);
        EXPECT_NEAR(p.GetPreviewFrame(F)->position[2], z, 1e-6) << c.start << "-" << c.end << " at " << F;
      }
    }
  }
}

// A jump path that has ended does not take over from one that still runs,
// whether that one begins at frame 1 or at frame 0.
TEST(PathPreview, AnEndedJumpPathYieldsToARunningOneFromFrameZero) {
  for (int first : {1, 0}) {
    DEPaths list;
    DEPath& a = *list.Insert(-1);
    MakePath(a, {{1, 0, 0}, {1, 0, 1}});
    a.SetRange(first, 30);
    DEPath& b = *list.Insert(-1);
    MakePath(b, {{2, 0, 0}, {2, 0, 1}});
    b.SetRange(10, 20);
    DEPathNode out;
    list.GetCompoundInterpolation(0, 0, 0, 0, 0, 0, 0, 0, 0, 14, &out);
    EXPECT_DOUBLE_EQ(out.position[0], 2.0) << first << ": the later start runs";
    list.GetCompoundInterpolation(0, 0, 0, 0, 0, 0, 0, 0, 0, 24, &out);
    EXPECT_DOUBLE_EQ(out.position[0], 1.0) << first << ": the ended one yields";
  }
}
