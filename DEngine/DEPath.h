#pragma once

// Motion paths: chains of nodes that an actor follows over a range of
// frames. Each path turns its nodes into cubic Hermite curves (one per
// neighbouring pair), samples them evenly for display and into tables of
// straight segments for arc-length lookups, and precomputes one node per
// frame (the preview frames) from which posing reads the actor's place.
//
// Numbers are Z values (division by zero gives 0) and arrays are ZIndexed
// (an index outside an array reads and writes its fallback element): the
// path code checks indexes only where it matters.

#include <initializer_list>
#include <string>

#include "BString.h"
#include "DEZIndexed.h"
#include "DEZValues.h"

class DEPathCurve;

// Whether every value is a number that a double holds. A path value of no
// number, or an infinity, is written to the scene file as a word that no
// reader takes as a number: the node line would be lost, or read half and
// the rest as zeros. Edits and drags that would leave one are not taken.
bool DEPathValuesFinite(std::initializer_list<double> values);

// One side's tangent handle of a node: angles in degrees; yaw 0 points
// along +z, 90 along +x.
struct DEPathCurveHandleVector {
  Zdouble spare;  // kept in the scene file, read by nothing
  Zdouble yaw;
  Zdouble pitch;
  Zdouble length = 1.0;

  // length * (cos(pitch) sin(yaw), -sin(pitch), cos(pitch) cos(yaw)).
  void Tangent(double out[3]) const;
  // The same handle seen from the other side: it points the opposite way.
  void TurnAround();
  // Points the handle along v, with v's length.
  void SetDirection(const double v[3]);
  // The length becomes the distance between the two points.
  void fromLine(double x1, double y1, double z1, double x2, double y2, double z2);
};

struct DEPathCurveVertex {
  Zdouble x, y, z;
};

// One node of a path. Plain data: a whole-node copy goes through CopyWhole,
// which leaves the curve links null.
struct DEPathNode {
  Zdouble position[3];
  DEPathCurveHandleVector inHandle;
  DEPathCurveHandleVector outHandle;
  Zdouble rotation[3];  // degrees
  Zdouble scale[3] = {1.0, 1.0, 1.0};
  Zdouble offset[3];
  DEPathCurve* curveBefore = nullptr;  // not owned
  DEPathCurve* curveAfter = nullptr;   // not owned
  Zbyte unset;
  Zbyte inUse;
  Zbyte jumpStart;
  Zbyte absolute;

  // Everything but the curve links, which become null.
  void CopyWhole(const DEPathNode& src);
  // Rotation, scale and offset between a and b (equal values stay exact);
  // t >= 1 copies b whole. False for t < 0 or of no number.
  bool SetLerp(const DEPathNode* a, const DEPathNode* b, double t);
};

class DEPathCurves;

class DEPathNodes : public ZIndexed<DEPathNode> {
 public:
  // Opens a place at index (nodes from there move up one) and selects it;
  // the node returned still holds the values of the one that was there.
  // Null for an index outside the list.
  DEPathNode* Insert(int index);
  void Copy(const DEPathNodes* src);
  // One curve per neighbouring pair, sampled with sampleCount points, the
  // nodes linked to their curves and the segment tables built.
  void toCurves(DEPathCurves* curves, int steps, int sampleCount);

  Zint selectedNode = -1;
};

struct DEPathCurveBounds {
  double centre[3] = {0.0, 0.0, 0.0};
  Zdouble size[3];
  Zdouble minimum[3];
  Zdouble maximum[3];

  // Grows the box to take v in; true when it changed.
  bool ExpandBy(const DEPathCurveVertex* v);
  void Clear();
};

class DEPathCurveVertices : public ZIndexed<DEPathCurveVertex> {
 public:
  // n points of the curve at evenly spaced parameters; the curve's box
  // becomes theirs.
  void Calculate(DEPathCurve* curve, int n);
};

struct DEPathSegment {
  Zdouble start[3];
  Zdouble end[3];
  double length = 0.0;
  Zdouble curveShare;

  // The point at fraction h of the segment; false for h outside [0, 1] or
  // no output.
  bool PointOn(double h, DEPathCurveVertex* out) const;
  // Recomputes and stores length.
  double ComputeLength();
};

class DEPathSegments : public ZIndexed<DEPathSegment> {
 public:
  // The arc-length table of a curve from n samples; false when n < 2.
  bool fromCurve(DEPathCurve* curve, int n);
  DEPathSegment* FindSegment(double fraction, double* within);
  bool PointOn(double fraction, DEPathCurveVertex* out);

  Zdouble totalLength;
};

class DEPathCurve {
 public:
  DEPathCurve() = default;
  DEPathCurve(const DEPathCurve& other) { *this = other; }
  // Copies the control data and samples again; the segment table is not
  // copied (it is rebuilt with the path).
  DEPathCurve& operator=(const DEPathCurve& other);

  // The cubic Hermite point at t.
  void Evaluate(double t, DEPathCurveVertex* out) const;
  void MoveBy(double dx, double dy, double dz);

  double start[3] = {0.0, 0.0, 0.0};
  double end[3] = {0.0, 0.0, 0.0};
  double startTangent[3] = {0.0, 0.0, 0.0};
  double endTangent[3] = {0.0, 0.0, 0.0};
  int sampleCount = 0;
  DEPathCurveVertices samples;
  DEPathSegments segments;
  double pathShare = 0.0;
  DEPathCurveBounds bounds;
};

// The Hermite form shared by the curves and the interpolation's fallback.
void DEPathHermite(const double start[3], const double startTangent[3], const double end[3],
                   const double endTangent[3], double t, DEPathCurveVertex* out);

class DEPathCurves : public ZIndexed<DEPathCurve> {
 public:
  void CreatePathSegments(int steps);
  // The point at a fraction of the whole path's length; the segment that
  // holds it, or null (out is then unchanged).
  DEPathSegment* PointOn(double fraction, DEPathCurveVertex* out);
};

class DEPath {
 public:
  DEPath();
  DEPath(const DEPath& other);
  ~DEPath() = default;
  // Element assignment of path lists.
  DEPath& operator=(const DEPath& other);

  void Init();
  // Copies another path (name, range, flags, colour, nodes, move offset)
  // and rebuilds.
  void Set(const DEPath* src);
  // firstNode/lastNode, the curves and the preview frames.
  void Rebuild();
  void RefreshEnds();
  void MoveBy(double dx, double dy, double dz);
  // Whether moving the path by back and then by d, as MoveBy adds them,
  // keeps its move offset and every node's place numbers.
  bool MoveKeepsNumbers(const double back[3], const double d[3]) const;
  // The nodes in the opposite order, each with its handles swapped and
  // turned round: the same track, travelled the other way.
  void ReverseDirection();
  // A node where the fraction falls, one equal share per curve, on the curve
  // and with handles that keep the track; nothing when it falls on a node.
  // False for a fraction outside [0, 1] (or of no number) or fewer than two
  // nodes. The caller
  // rebuilds.
  bool Split(double fraction);
  DEPathNode* SplitAfter(int index);
  void CalculatePreviewFrames();
  DEPathNode* GetPreviewFrame(int frame);
  // Sets startframe..endframe (in either order), the frame count and the
  // preview frames.
  void SetRange(int a, int b);
  // A name never carries a double quote or a line break: each becomes a
  // blank, so that the scene file's quoted name line stays one word.
  void SetName(const char* text);
  int NodeCount() const { return static_cast<int>(nodes.Count()); }

  BString name;
  int color[4] = {96, 196, 255, 255};
  DEPathNodes nodes;
  DEPathNode* firstNode = nullptr;
  DEPathNode* lastNode = nullptr;
  DEPathCurves curves;
  int steps = 30;
  Zint startframe;
  Zint endframe;
  Zint frameCount;
  ZIndexed<DEPathNode> previewFrames;
  Zbyte absolute;
  Zbyte active;
  Zbyte jumpStart;
  Zdouble moveBy[3];
};

class DEPaths : public ZIndexed<DEPath> {
 public:
  int PathCount() const { return static_cast<int>(Count()); }
  bool Valid(int index) const { return index >= 0 && index < PathCount(); }

  DEPath* Insert(int index);
  bool Delete(int index);
  bool CopyToPathClipboard(int index);
  int PasteAddFromPathClipboard(int unused);
  bool PasteOverFromPathClipboard(int index);
  bool ReversePath(int index);
  bool SplitPath(int index, double fraction);
  bool SplitPath(int index, int nodeIndex);
  // The scene file's path blocks, one per path, from the first header to
  // the last close; empty for an empty list.
  std::string Save() const;
  // Where the paths put their actor at a timeline frame (counted from 0):
  // position, rotation, scale and offset in out. x, y, z is the base
  // position; the six further numbers are not read.
  void GetCompoundInterpolation(double x, double y, double z, double, double, double, double, double, double,
                                int frame, DEPathNode* out);
  // Rebuilds every path (after reading).
  void RebuildAll();

  int selectedPath = -1;
};

// The program-wide path clipboard.
DEPath& DEPathClipboard();
bool DEPathClipboardHolds();
void DEPathClipboardClear();  // for tests: back to its state at start

class BFile;
class DEParser;
class DEActor3D;
// The scene reader's handlers of the path section of an actor block:
// "path3DData" (in the actor block), "path" (in the section) and the nine
// keywords of a path block.
void* DEPathSectionCmd(BFile* file, DEParser* parser, char* keyword, char* item, void* data);
void* DEPathBlockCmd(BFile* file, DEParser* parser, char* keyword, char* item, void* data);
void* DEPathKeywordCmd(BFile* file, DEParser* parser, char* keyword, char* item, void* data);
// Starts the memory that the paths of one scene read may take afresh; the
// reader calls it when it opens the outermost file of a read.
void DEPathReadBudgetReset();
// The "path3DData" section of an actor block; nothing without paths.
void DEWritePathSection(BFile* file, DEActor3D* actor);
// The scale, and the turn followed by the move, that an actor's motion
// paths give it at the scene's current frame; false (matrices untouched)
// when the actor has no path.
bool DEPathPlacement(DEActor3D* actor, float scale[4][4], float rotateMove[4][4]);
