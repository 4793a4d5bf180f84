/*
 * Turns lists of nodes into smooth curves, measures those curves and works out the position,
 * rotation, scale and offset that belong to a given frame. The nodes are the input: Hermite
 * curves, samples and length-measured segments are derived from them, and the preview frames, one
 * node per frame, are derived from the curves in turn. That derived data and the links from nodes
 * to curves go stale when nodes are added or replaced, and Rebuild renews them in the order they
 * depend on each other. Path lists shift, paste and save whole paths, sharing one clipboard. For
 * playback, GetCompoundInterpolation mixes the preview frames of the active paths into a single
 * node.
 */
#include "DEPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

constexpr double kDegToRad = 0.017453292519943295;

double Dist(const Zdouble a[3], const Zdouble b[3]) {
  const double dx = double(b[0]) - double(a[0]);
  const double dy = double(b[1]) - double(a[1]);
  const double dz = double(b[2]) - double(a[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// b t + (1 - t) a, and a itself when the two are equal so that equal values
// stay exact.
double Lerp(double a, double b, double t) { return a == b ? a : b * t + (1.0 - t) * a; }

}  // namespace

// CopyWhole relies on plain assignment, so a member that owns memory must not be added to the
// node; the build stops if one is.
static_assert(std::is_trivially_copyable<DEPathNode>::value, "a path node is plain data");

// An empty list counts as finite.
bool DEPathValuesFinite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Handles and nodes

void DEPathCurveHandleVector::Tangent(double out[3]) const {
  // Pitch is shifted by 90 degrees to serve as the angle from the +y axis, so a positive pitch
  // points down: pitch 90 gives y = -length. With yaw 0 and pitch 0 the tangent runs along +z, and
  // yaw 90 turns it to +x. SetDirection must keep the same convention.
  const double l = length;
  const double p = (double(pitch) + 90.0) * kDegToRad;
  const double y = double(yaw) * kDegToRad;
  out[0] = l * std::sin(p) * std::sin(y);
  out[1] = l * std::cos(p);
  out[2] = l * std::sin(p) * std::cos(y);
}

void DEPathCurveHandleVector::TurnAround() {
  // Half a turn of yaw, kept within (-180, 180] for values in it, so that
  // turning twice gives the same numbers back.
  yaw = double(yaw) > 0.0 ? double(yaw) - 180.0 : double(yaw) + 180.0;
  // Subtracting from 0.0 instead of negating keeps a pitch of 0 from becoming -0, which "%f" would
  // write as "-0.000000".
  pitch = 0.0 - double(pitch);
}

// The inverse of Tangent: splits a vector into length, yaw and pitch.
void DEPathCurveHandleVector::SetDirection(const double v[3]) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  length = l;
  // A zero vector has no direction, so yaw and pitch keep their earlier values and only the length
  // becomes 0.
  if (!(l > 0.0)) return;
  yaw = std::atan2(v[0], v[2]) / kDegToRad;
  // Rounding can push v[1] / l just past 1, where asin gives no number, hence the clamp. The sign
  // follows Tangent: the vector (0, -1, 0) yields pitch 90.
  pitch = -std::asin(std::max(-1.0, std::min(1.0, v[1] / l))) / kDegToRad;
}

// Takes only the length from the line; yaw and pitch are left as they are.
void DEPathCurveHandleVector::fromLine(double x1, double y1, double z1, double x2, double y2, double z2) {
  const double dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
  length = std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The curve links point into the curve array of the path the source node belongs to, so a copy
// must not carry them. They stay null until toCurves sets them again, and copying a node onto
// itself clears them too.
void DEPathNode::CopyWhole(const DEPathNode& src) {
  if (this == &src) {
    curveBefore = curveAfter = nullptr;
    return;
  }
  *this = src;
  curveBefore = curveAfter = nullptr;
}

// Mixes rotation, scale and offset only; below t = 1 the position and handles stay as they were,
// and the caller sets them. From t = 1 on, the node becomes a full copy of b, position and handles
// included. Angles are mixed as plain numbers: halfway from 350 to 10 is 180, not 0.
bool DEPathNode::SetLerp(const DEPathNode* a, const DEPathNode* b, double t) {
  // A fraction of no number is refused as one below 0: it would make every
  // value it mixes no number too.
  if (!a || !b || !(t >= 0.0)) return false;
  if (t >= 1.0) {
    CopyWhole(*b);
    return true;
  }
  for (int k = 0; k < 3; ++k) {
    rotation[k] = Lerp(a->rotation[k], b->rotation[k], t);
    scale[k] = Lerp(a->scale[k], b->scale[k], t);
    offset[k] = Lerp(a->offset[k], b->offset[k], t);
  }
  return true;
}

// Makes room before an existing node; an index equal to the count is refused, so this cannot
// append. The returned slot still holds the values of the node that stood there, and the caller
// must overwrite it.
DEPathNode* DEPathNodes::Insert(int index) {
  const int count = static_cast<int>(Count());
  if (index < 0 || index >= count) return nullptr;
  Size(Count() + 1, true);
  // Runs from the end down, so that each node is copied on before its own slot is overwritten.
  for (int i = count; i > index; --i) (*this)[i].CopyWhole((*this)[i - 1]);
  selectedNode = index;
  return &(*this)[index];
}

// The copied nodes have no curve links; the owner has to run toCurves afterwards.
void DEPathNodes::Copy(const DEPathNodes* src) {
  if (!src || src == this) return;
  Size(src->Count());
  for (int i = 0; i < static_cast<int>(Count()); ++i) (*this)[i].CopyWhole((*src)[i]);
  selectedNode = src->selectedNode;
}

// Builds one curve between each pair of neighbouring nodes, so n nodes give n - 1 curves. The
// start tangent comes from the first node's outgoing handle and the end tangent from the second
// node's incoming handle. With fewer than two nodes the curves are emptied and the links cleared,
// as there would be nothing left for them to point to.
void DEPathNodes::toCurves(DEPathCurves* curves, int steps, int sampleCount) {
  if (!curves) return;
  const int count = static_cast<int>(Count());
  if (count < 2) {
    curves->Size(0);
    for (int i = 0; i < count; ++i) (*this)[i].curveBefore = (*this)[i].curveAfter = nullptr;
    return;
  }
  curves->Size(static_cast<uint64_t>(count - 1), false);
  for (int i = 0; i + 1 < count; ++i) {
    DEPathCurve& c = (*curves)[i];
    const DEPathNode& a = (*this)[i];
    const DEPathNode& b = (*this)[i + 1];
    for (int k = 0; k < 3; ++k) {
      c.start[k] = a.position[k];
      c.end[k] = b.position[k];
    }
    a.outHandle.Tangent(c.startTangent);
    b.inHandle.Tangent(c.endTangent);
    c.sampleCount = sampleCount;
    // Samples are evaluated from the ends and tangents, which must therefore be filled in first.
    c.samples.Calculate(&c, sampleCount);
  }
  for (int i = 0; i < count; ++i) {
    DEPathNode& n = (*this)[i];
    // Node i lies between curve i - 1 and curve i; the first node has no curve before it and the
    // last none after it.
    n.curveBefore = i > 0 ? &(*curves)[i - 1] : nullptr;
    n.curveAfter = i + 1 < count ? &(*curves)[i] : nullptr;
  }
  curves->CreatePathSegments(steps);
}

// ---------------------------------------------------------------------------
// Curves, samples and segments

void DEPathHermite(const double s[3], const double st[3], const double e[3], const double et[3], double t,
                   DEPathCurveVertex* out) {
  // The four weights belong to the start, the start tangent, the end and the end tangent. At t = 0
  // only the start counts and at t = 1 only the end; at t = 0.5 they are 0.5, 0.125, 0.5 and
  // -0.125.
  if (!out) return;
  const double t2 = t * t, t3 = t2 * t;
  const double h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
  const double h10 = t3 - 2.0 * t2 + t;
  const double h01 = -2.0 * t3 + 3.0 * t2;
  const double h11 = t3 - t2;
  out->x = h00 * s[0] + h10 * st[0] + h01 * e[0] + h11 * et[0];
  out->y = h00 * s[1] + h10 * st[1] + h01 * e[1] + h11 * et[1];
  out->z = h00 * s[2] + h10 * st[2] + h01 * e[2] + h11 * et[2];
}

void DEPathCurve::Evaluate(double t, DEPathCurveVertex* out) const {
  DEPathHermite(start, startTangent, end, endTangent, t, out);
}

// Copies what defines the curve and computes samples and bounds anew. The segment table and
// pathShare are not taken over; CreatePathSegments supplies them.
DEPathCurve& DEPathCurve::operator=(const DEPathCurve& other) {
  if (this == &other) return *this;
  for (int k = 0; k < 3; ++k) {
    start[k] = other.start[k];
    end[k] = other.end[k];
    startTangent[k] = other.startTangent[k];
    endTangent[k] = other.endTangent[k];
  }
  sampleCount = other.sampleCount;
  samples.Calculate(this, sampleCount);
  return *this;
}

// Tangents and the size of the bounds are differences between points, so a shift leaves them
// unchanged.
void DEPathCurve::MoveBy(double dx, double dy, double dz) {
  const double d[3] = {dx, dy, dz};
  for (int k = 0; k < 3; ++k) {
    start[k] += d[k];
    end[k] += d[k];
    bounds.centre[k] += d[k];
    bounds.minimum[k] = double(bounds.minimum[k]) + d[k];
    bounds.maximum[k] = double(bounds.maximum[k]) + d[k];
  }
  for (int i = 0; i < static_cast<int>(samples.Count()); ++i) {
    samples[i].x = double(samples[i].x) + dx;
    samples[i].y = double(samples[i].y) + dy;
    samples[i].z = double(samples[i].z) + dz;
  }
}

void DEPathCurveBounds::Clear() {
  for (int k = 0; k < 3; ++k) {
    centre[k] = 0.0;
    size[k] = minimum[k] = maximum[k] = 0.0;
  }
}

// Grows the box to take in one point and tells whether it grew. The box must already hold a real
// point: straight after Clear it would stretch from the origin. A box from 2 to 6 on one axis gets
// size 4 and centre 4.
bool DEPathCurveBounds::ExpandBy(const DEPathCurveVertex* v) {
  if (!v) return false;
  const double p[3] = {v->x, v->y, v->z};
  bool changed = false;
  for (int k = 0; k < 3; ++k) {
    if (p[k] < double(minimum[k])) {
      minimum[k] = p[k];
      changed = true;
    }
    if (p[k] > double(maximum[k])) {
      maximum[k] = p[k];
      changed = true;
    }
  }
  if (changed)
    for (int k = 0; k < 3; ++k) {
      size[k] = double(maximum[k]) - double(minimum[k]);
      centre[k] = double(minimum[k]) + double(size[k]) / 2.0;
    }
  return changed;
}

// Spreads n samples evenly over the curve's parameter, both ends included: five samples lie at 0,
// 0.25, 0.5, 0.75 and 1. This also replaces the curve's bounds; with n of 0 or below the samples
// are emptied and the bounds are left cleared.
void DEPathCurveVertices::Calculate(DEPathCurve* curve, int n) {
  if (!curve) return;
  Size(n > 0 ? static_cast<uint64_t>(n) : 0);
  curve->bounds.Clear();
  if (n <= 0 || Count() != static_cast<uint64_t>(n)) return;
  for (int i = 0; i < n; ++i) {
    // One sample is the start itself.
    const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
    curve->Evaluate(t, &(*this)[i]);
  }
  const DEPathCurveVertex& first = (*this)[0];
  const double p[3] = {first.x, first.y, first.z};
  // The first sample seeds the box, so that the zeros from Clear do not count as a point of the
  // curve.
  for (int k = 0; k < 3; ++k) {
    curve->bounds.minimum[k] = p[k];
    curve->bounds.maximum[k] = p[k];
    curve->bounds.centre[k] = p[k];
  }
  for (int i = 1; i < n; ++i) curve->bounds.ExpandBy(&(*this)[i]);
}

bool DEPathSegment::PointOn(double h, DEPathCurveVertex* out) const {
  // Written as a negated range test so that a fraction that is no number is refused as well.
  if (!out || !(h >= 0.0 && h <= 1.0)) return false;
  // At the two ends the stored points are handed out unchanged, free of rounding, so that
  // neighbouring segments meet exactly.
  if (h == 1.0) {
    out->x = end[0], out->y = end[1], out->z = end[2];
  } else if (h == 0.0) {
    out->x = start[0], out->y = start[1], out->z = start[2];
  } else {
    out->x = (1.0 - h) * double(start[0]) + h * double(end[0]);
    out->y = (1.0 - h) * double(start[1]) + h * double(end[1]);
    out->z = (1.0 - h) * double(start[2]) + h * double(end[2]);
  }
  return true;
}

double DEPathSegment::ComputeLength() {
  length = Dist(start, end);
  return length;
}

// Approximates the curve by n - 1 straight segments between n points and notes what part of the
// whole length each one has. Lengths 1 and 3 give shares 0.25 and 0.75. With n below 2 the earlier
// table stays untouched.
bool DEPathSegments::fromCurve(DEPathCurve* curve, int n) {
  if (!curve || n < 2) return false;
  DEPathCurveVertices scratch;
  // Calculate writes to the curve as well: its bounds are from here on the box around these n
  // points.
  scratch.Calculate(curve, n);
  if (scratch.Count() != static_cast<uint64_t>(n)) return false;
  Size(static_cast<uint64_t>(n - 1));
  if (Count() != static_cast<uint64_t>(n - 1)) return false;
  double total = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    DEPathSegment& s = (*this)[i];
    const DEPathCurveVertex& a = scratch[i];
    const DEPathCurveVertex& b = scratch[i + 1];
    s.start[0] = a.x, s.start[1] = a.y, s.start[2] = a.z;
    s.end[0] = b.x, s.end[1] = b.y, s.end[2] = b.z;
    total += s.ComputeLength();
  }
  totalLength = total;
  for (int i = 0; i + 1 < n; ++i) {
    DEPathSegment& s = (*this)[i];
    s.curveShare = Zdouble(s.length) / totalLength;
  }
  return true;
}

// Walks the segments, taking off each share until the rest falls inside one. With shares 0.25 and
// 0.75, fraction 0.4 leaves 0.15, which is 0.2 of the way along the second segment. A fraction of
// 1 normally uses up the shares and finds nothing, so callers must cope with null.
DEPathSegment* DEPathSegments::FindSegment(double fraction, double* within) {
  if (!(fraction >= 0.0 && fraction <= 1.0)) return nullptr;
  double g = fraction;
  for (int i = 0; i < static_cast<int>(Count()); ++i) {
    DEPathSegment& s = (*this)[i];
    // The rest is never negative here, so a segment passing this test has a share above 0 and the
    // division below has a divisor. Segments of no length are stepped over.
    if (g - double(s.curveShare) < 0.0) {
      if (within) *within = Zdouble(g) / s.curveShare;
      return &s;
    }
    g -= double(s.curveShare);
  }
  return nullptr;
}

bool DEPathSegments::PointOn(double fraction, DEPathCurveVertex* out) {
  double h = 0.0;
  DEPathSegment* s = FindSegment(fraction, &h);
  return s && s->PointOn(h, out);
}

// Measures each curve through its segment table, then gives it its part of the path's length:
// curves of length 10 and 30 get 0.25 and 0.75. When the sum is 0 the shares are left alone.
void DEPathCurves::CreatePathSegments(int steps) {
  double sum = 0.0;
  for (int i = 0; i < static_cast<int>(Count()); ++i) {
    DEPathCurve& c = (*this)[i];
    // The table's density follows the length the curve had at the last
    // build: one to ten tens of it.
    double d = double(c.segments.totalLength) / 10.0;
    // The negated test also sends a length that is no number to the lower limit.
    if (!(d >= 1.0)) d = 1.0;
    if (d > 10.0) d = 10.0;
    // The fraction is dropped before multiplying: with 30 steps a length of 35 gives 3 * 2 * 30 =
    // 180 points, and a curve with no length yet gets 60.
    const int n = static_cast<int>(d) * 2 * steps;
    c.segments.fromCurve(&c, n);
    sum += double(c.segments.totalLength);
  }
  if (sum > 0.0)
    for (int i = 0; i < static_cast<int>(Count()); ++i)
      (*this)[i].pathShare = double((*this)[i].segments.totalLength) / sum;
}

// Finds a point by its distance along the whole path, first choosing the curve by pathShare and
// then the segment within it. As in FindSegment, a fraction of 1 usually ends in null.
DEPathSegment* DEPathCurves::PointOn(double fraction, DEPathCurveVertex* out) {
  if (!(fraction >= 0.0 && fraction <= 1.0)) return nullptr;
  double f = fraction;
  DEPathCurve* curve = nullptr;
  for (int i = 0; i < static_cast<int>(Count()); ++i) {
    DEPathCurve& c = (*this)[i];
    if (f - c.pathShare < 0.0) {
      curve = &c;
      break;
    }
    f -= c.pathShare;
  }
  if (!curve) return nullptr;
  const double g = Zdouble(f) / Zdouble(curve->pathShare);
  double h = 0.0;
  DEPathSegment* s = curve->segments.FindSegment(g, &h);
  if (!s) {
    // FindSegment refuses fractions outside [0, 1]; walk as the lookup does.
    return nullptr;
  }
  return s->PointOn(h, out) ? s : nullptr;
}

// ---------------------------------------------------------------------------
// Paths

DEPath::DEPath() {
  Init();
  // Init leaves both nodes at the same place. Moving the second gives the path a length, and the
  // curves built in Init must then be built again.
  nodes[1].position[2] = 1.0;
  Rebuild();
}

// Running the default constructor first gives Set a complete path to overwrite.
DEPath::DEPath(const DEPath& other) : DEPath() { Set(&other); }

DEPath& DEPath::operator=(const DEPath& other) {
  Set(&other);
  return *this;
}

void DEPath::Init() {
  name = "";
  steps = 30;
  color[0] = 96, color[1] = 196, color[2] = 255, color[3] = 255;
  nodes.Size(2);
  nodes[0] = DEPathNode();
  nodes[1] = DEPathNode();
  nodes.selectedNode = -1;
  active = uint8_t(1);
  jumpStart = uint8_t(1);
  RefreshEnds();
  nodes.toCurves(&curves, steps, frameCount);
  if (!(startframe == 1 && endframe == 30)) {
    startframe = 1;
    endframe = 30;
    frameCount = 30;
    CalculatePreviewFrames();
  }
}

// Both pointers lead into the node storage, so they must be taken again after the nodes are
// resized.
void DEPath::RefreshEnds() {
  const int n = NodeCount();
  firstNode = n > 0 ? &nodes[0] : nullptr;
  lastNode = n > 0 ? &nodes[n - 1] : nullptr;
}

// The order matters: preview frames look up their positions on the curves, and the curves are
// built from the nodes. Call this after adding, removing or changing nodes.
void DEPath::Rebuild() {
  RefreshEnds();
  nodes.toCurves(&curves, steps, frameCount);
  CalculatePreviewFrames();
}

void DEPath::Set(const DEPath* src) {
  if (!src || src == this) return;
  name = src->name;
  steps = src->steps;
  frameCount = src->frameCount;
  active = src->active;
  absolute = src->absolute;
  jumpStart = src->jumpStart;
  for (int k = 0; k < 4; ++k) color[k] = src->color[k];
  // The move offset goes with the path, so that a path copied through a
  // list's growth or the clipboard still knows how far it was moved.
  for (int k = 0; k < 3; ++k) moveBy[k] = src->moveBy[k];
  nodes.Copy(&src->nodes);
  // The range is assigned directly instead of through SetRange, which would compute preview frames
  // from curves not yet rebuilt.
  startframe = src->startframe;
  endframe = src->endframe;
  // A copied path is whole at once: its curves and preview frames are
  // rebuilt, whatever range it had before.
  Rebuild();
}

// Accepts the two frames in either order and counts both: 10 and 5 become the range 5 to 10 with 6
// frames. The curves are not rebuilt, as their shape comes from the nodes alone.
void DEPath::SetRange(int a, int b) {
  const int lo = std::min(a, b), hi = std::max(a, b);
  startframe = lo;
  endframe = hi;
  frameCount = Zint(hi) - Zint(lo) + 1;
  CalculatePreviewFrames();
}

// Save writes the name between quotes on a single line, so quotes and line breaks become blanks.
// Null gives an empty name.
void DEPath::SetName(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '"' || c == '\n' || c == '\r') c = ' ';
  name = s.c_str();
}

void DEPath::MoveBy(double dx, double dy, double dz) {
  const double d[3] = {dx, dy, dz};
  // The offset is a running total: moves of 2 and then 3 along one axis add 5 to it.
  for (int k = 0; k < 3; ++k) moveBy[k] = double(moveBy[k]) + d[k];
  for (int i = 0; i < NodeCount(); ++i)
    for (int k = 0; k < 3; ++k) nodes[i].position[k] = double(nodes[i].position[k]) + d[k];
  for (int i = 0; i < static_cast<int>(curves.Count()); ++i) curves[i].MoveBy(dx, dy, dz);
}

// A check to run before a move, changing nothing itself: false if adding back and then d would
// take the total offset or a node position beyond what a double can hold.
bool DEPath::MoveKeepsNumbers(const double back[3], const double d[3]) const {
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(double(moveBy[k]) + back[k] + d[k])) return false;
  for (int i = 0; i < NodeCount(); ++i)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(double(nodes[i].position[k]) + back[k] + d[k])) return false;
  return true;
}

void DEPath::ReverseDirection() {
  const int n = NodeCount();
  // Swaps the nodes from both ends inwards; with an odd count the middle one stays in place.
  // CopyWhole drops the curve links, which Rebuild restores at the end.
  for (int i = 0; i < n / 2; ++i) {
    DEPathNode tmp;
    tmp.CopyWhole(nodes[i]);
    nodes[i].CopyWhole(nodes[n - 1 - i]);
    nodes[n - 1 - i].CopyWhole(tmp);
  }
  // Travelled the other way, the curve that left a node now arrives at it:
  // each node's two handles change sides and turn round, so that every
  // curve keeps its shape and the actor runs the same track backwards.
  for (int i = 0; i < n; ++i) {
    DEPathNode& node = nodes[i];
    const DEPathCurveHandleVector in = node.inHandle;
    node.inHandle = node.outHandle;
    node.outHandle = in;
    node.inHandle.TurnAround();
    node.outHandle.TurnAround();
  }
  const int sel = nodes.selectedNode;
  // The selection follows its node: in a path of five, node 1 becomes node 3. An index outside the
  // path becomes -1.
  nodes.selectedNode = (sel >= 0 && sel < n) ? n - 1 - sel : -1;
  Rebuild();
}

// True means that the fraction was valid, not that a node was added. With 5 nodes there are 4
// shares, so 0.3 gives 1.2: curve 1, at 0.2 of its parameter.
bool DEPath::Split(double fraction) {
  const int n = NodeCount();
  // A fraction of no number lies in no share: it names no curve to split.
  if (!(fraction >= 0.0 && fraction <= 1.0) || n < 2) return false;
  // [0, 1] cut into one equal share per curve: the share the fraction falls
  // in names the curve that is split, the rest the place on it. A fraction
  // that falls on a node leaves the path as it is.
  const double s = fraction * (n - 1);
  int i = static_cast<int>(s);
  // A fraction of 1 would name a curve past the last one; held to the last curve it gives a local
  // value of 1, which leaves the path as it is.
  if (i > n - 2) i = n - 2;
  const double local = s - i;
  if (!(local > 0.0 && local < 1.0)) return true;
  DEPathNode& a = nodes[i];
  DEPathNode& b = nodes[i + 1];
  double p0[3], p1[3], m0[3], m1[3];
  for (int k = 0; k < 3; ++k) {
    p0[k] = a.position[k];
    p1[k] = b.position[k];
  }
  a.outHandle.Tangent(m0);
  b.inHandle.Tangent(m1);
  // The new node lies on the curve, and the two curves it makes of it keep
  // its track: each is the old curve over its part of the parameter, so
  // the tangents at its ends shrink with that part.
  DEPathCurveVertex at;
  DEPathHermite(p0, m0, p1, m1, local, &at);
  const double t = local, t2 = t * t;
  double d[3];
  // The derivative of the Hermite formula at the split, which is the direction the new node's
  // handles must take for the track to stay smooth.
  for (int k = 0; k < 3; ++k)
    d[k] = (6 * t2 - 6 * t) * p0[k] + (3 * t2 - 4 * t + 1) * m0[k] + (6 * t - 6 * t2) * p1[k] + (3 * t2 - 2 * t) * m1[k];
  DEPathNode fresh;
  fresh.SetLerp(&a, &b, local);
  fresh.position[0] = at.x, fresh.position[1] = at.y, fresh.position[2] = at.z;
  double in[3], out[3];
  for (int k = 0; k < 3; ++k) {
    // A split at 0.25 leaves the first curve a quarter of the parameter and the second three
    // quarters, so the tangent shrinks to 0.25 and 0.75 of its length.
    in[k] = d[k] * local;
    out[k] = d[k] * (1.0 - local);
  }
  fresh.inHandle.SetDirection(in);
  fresh.outHandle.SetDirection(out);
  // The outer handles must be shortened before Insert: a and b refer to places in the node array,
  // and Insert moves the nodes on. The old tangents were read above for the same reason.
  a.outHandle.length = double(a.outHandle.length) * local;
  b.inHandle.length = double(b.inHandle.length) * (1.0 - local);
  // Only the nodes change here; the curves, end pointers and preview frames match them again after
  // Rebuild.
  DEPathNode* slot = nodes.Insert(i + 1);
  if (slot) slot->CopyWhole(fresh);
  return true;
}

// After the last node a new one is appended one unit further along z, and the path is rebuilt.
// Elsewhere the new node goes halfway along the straight line between its neighbours, not onto the
// curve, and their handles keep their length, so the track may change, unlike with Split. That
// branch does not rebuild.
DEPathNode* DEPath::SplitAfter(int index) {
  const int n = NodeCount();
  if (index < 0 || index >= n) return nullptr;
  if (index == n - 1) {
    DEPathNode fresh;
    for (int k = 0; k < 3; ++k) fresh.position[k] = nodes[index].position[k];
    fresh.position[2] = double(fresh.position[2]) + 1.0;
    nodes.Size(static_cast<uint64_t>(n + 1), true);
    if (NodeCount() != n + 1) return nullptr;
    nodes[n].CopyWhole(fresh);
    Rebuild();
    return &nodes[n];
  }
  DEPathNode fresh;
  fresh.SetLerp(&nodes[index], &nodes[index + 1], 0.5);
  for (int k = 0; k < 3; ++k)
    fresh.position[k] = Lerp(nodes[index].position[k], nodes[index + 1].position[k], 0.5);
  DEPathNode* slot = nodes.Insert(index + 1);
  if (!slot) return nullptr;
  slot->CopyWhole(fresh);
  return slot;
}

// Fills one node for each frame of the range, or none when the path is inactive, has no frames or
// has fewer than two nodes. The curves must be up to date.
void DEPath::CalculatePreviewFrames() {
  const int n = NodeCount();
  if (int(frameCount) <= 0 || !active || n < 2) {
    previewFrames.Size(0);
    return;
  }
  previewFrames.Size(static_cast<uint64_t>(int(frameCount)));
  const int count = static_cast<int>(previewFrames.Count());
  if (count == 0) return;
  for (int i = 0; i < count; ++i) {
    DEPathNode& e = previewFrames[i];
    // Runs from 0 at the first frame to 1 at the last; a single frame takes 1 and so shows the
    // last node.
    const double h = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 1.0;
    if (h >= 1.0) {
      e.CopyWhole(nodes[n - 1]);
      continue;
    }
    int j = 0;
    double t = h;
    if (n > 2) {
      // The frame's place among the nodes, counted in node pairs, from the
      // whole numbers: summed shares of 1 / (n - 1) (a tenth, a ninth) and
      // the remainder of h by one share are rounded, and put a frame that
      // falls on node k into the pair before it with node k - 1's values,
      // or into its own pair with node k + 1's.
      const double at = static_cast<double>(i) * static_cast<double>(n - 1) / static_cast<double>(count - 1);
      // With 4 nodes and 31 frames, frame 10 gives 10 * 3 / 30 = 1 exactly: pair 1 with t = 0.
      j = static_cast<int>(std::floor(at));
      if (!(j >= 0 && j < n)) {
        e.unset = uint8_t(1);
        continue;
      }
      if (j + 1 >= n) {
        e.CopyWhole(nodes[j]);
        continue;
      }
      t = at - j;
    }
    DEPathCurveVertex p;
    // Position goes by length, the other values by node pairs. On three nodes with curves of
    // length 10 and 30, the frame at h = 0.5 lies a third of the way into the second curve, while
    // its rotation is that of the middle node.
    const bool on = curves.PointOn(h, &p) != nullptr;
    e.SetLerp(&nodes[j], &nodes[j + 1], t);
    // The lookup by length can find nothing, for instance on a path of no length, so the point is
    // then computed directly on the pair's curve.
    if (!on) {
      double s[3], st[3], en[3], et[3];
      for (int k = 0; k < 3; ++k) {
        s[k] = nodes[j].position[k];
        en[k] = nodes[j + 1].position[k];
      }
      nodes[j].outHandle.Tangent(st);
      nodes[j + 1].inHandle.Tangent(et);
      DEPathHermite(s, st, en, et, t, &p);
    }
    e.position[0] = p.x, e.position[1] = p.y, e.position[2] = p.z;
  }
}

// Frames from the end on get the last preview frame, and frames before the start get null. For the
// range 10 to 20, frame 12 is element 2, frame 25 is element 10 and frame 9 is null. The
// difference is taken in 64 bits so that extreme frame numbers cannot overflow it.
DEPathNode* DEPath::GetPreviewFrame(int frame) {
  const int64_t count = static_cast<int64_t>(previewFrames.Count());
  // Element i belongs to frame startframe + i, a start frame of 0 or below
  // included: counted from its size, a range from frame -5 would reach
  // frame 1 ten frames late.
  const int64_t rel = static_cast<int64_t>(frame) - static_cast<int64_t>(int(startframe));
  if (int(endframe) < 0 || rel >= count - 1 || frame >= int(endframe))
    return count > 0 ? &previewFrames[static_cast<int32_t>(count - 1)] : nullptr;
  if (rel < 0) return nullptr;
  return &previewFrames[static_cast<int32_t>(rel)];
}

// ---------------------------------------------------------------------------
// Path lists

namespace {
// A path has nodes even when freshly made, so whether something was copied needs a flag of its
// own.
struct Clipboard {
  DEPath path;
  bool holds = false;
};
// Built on first use, so it does not depend on the order in which other static objects are
// constructed.
Clipboard& TheClipboard() {
  static Clipboard clipboard;
  return clipboard;
}
}  // namespace

DEPath& DEPathClipboard() { return TheClipboard().path; }
bool DEPathClipboardHolds() { return TheClipboard().holds; }
// Overwrites the path in place, so references handed out by DEPathClipboard stay valid.
void DEPathClipboardClear() {
  DEPath fresh;
  TheClipboard().path.Set(&fresh);
  TheClipboard().holds = false;
}

// An index outside the list appends. Inside the list the later paths move up by one, and the
// returned slot still holds the path that stood there until the caller replaces it. Null when the
// list could not grow.
DEPath* DEPaths::Insert(int index) {
  const int count = PathCount();
  const bool inside = index >= 0 && index < count;
  Size(static_cast<uint64_t>(count + 1), true);
  if (PathCount() != count + 1) return nullptr;
  if (inside) {
    // Set rebuilds each shifted path in its new slot, so its node links point to its own curves.
    for (int i = count; i > index; --i) (*this)[i].Set(&(*this)[i - 1]);
    selectedPath = index;
    return &(*this)[index];
  }
  selectedPath = count;
  return &(*this)[count];
}

// Moves the later paths down and selects the one that took the deleted place. With three paths,
// deleting 1 selects the former path 2, deleting the last one selects path 0, and emptying the
// list gives -1.
bool DEPaths::Delete(int index) {
  const int count = PathCount();
  if (index < 0 || index >= count) return false;
  if (count == 1) {
    Size(0);
  } else {
    for (int i = index; i + 1 < count; ++i) (*this)[i].Set(&(*this)[i + 1]);
    Size(static_cast<uint64_t>(count - 1), true);
  }
  if (index < PathCount())
    selectedPath = index;
  else
    selectedPath = PathCount() > 0 ? 0 : -1;
  return true;
}

bool DEPaths::CopyToPathClipboard(int index) {
  if (!Valid(index)) return false;
  TheClipboard().path.Set(&(*this)[index]);
  TheClipboard().holds = true;
  return true;
}

// Appends a copy, selects it and returns its index, or -1 when nothing was copied or the list
// could not grow. The suffix goes on the pasted path only, so pasting "A" twice gives "A_Copy"
// both times.
int DEPaths::PasteAddFromPathClipboard(int) {
  if (!TheClipboard().holds) return -1;
  const int count = PathCount();
  Size(static_cast<uint64_t>(count + 1), true);
  if (PathCount() != count + 1) return -1;
  selectedPath = count;
  DEPath& p = (*this)[count];
  p.Set(&TheClipboard().path);
  std::string n = p.name.c_str();
  n += "_Copy";
  p.name = n.c_str();
  p.Rebuild();
  return count;
}

// The target takes over the copied path's name without a suffix, and the selection does not move.
bool DEPaths::PasteOverFromPathClipboard(int index) {
  if (!TheClipboard().holds || !Valid(index)) return false;
  (*this)[index].Set(&TheClipboard().path);
  (*this)[index].Rebuild();
  return true;
}

bool DEPaths::ReversePath(int index) {
  if (!Valid(index)) return false;
  (*this)[index].ReverseDirection();
  return true;
}

// The type of the second argument picks the overload: a double is a place along the path, an int a
// node, so 1 and 1.0 mean different things. In both, the result only tells whether the path
// exists.
bool DEPaths::SplitPath(int index, double fraction) {
  if (!Valid(index)) return false;
  (*this)[index].Split(fraction);
  return true;
}

bool DEPaths::SplitPath(int index, int nodeIndex) {
  if (!Valid(index)) return false;
  (*this)[index].SplitAfter(nodeIndex);
  return true;
}

void DEPaths::RebuildAll() {
  for (int i = 0; i < PathCount(); ++i) (*this)[i].Rebuild();
}

// Writes the paths as blocks of the scene text. Curves, segments and preview frames are left out,
// since they can be derived from the nodes. Numbers have six decimals, so 0.0000001 is written as
// 0.000000.
std::string DEPaths::Save() const {
  std::string out;
  char buf[128];
  // "%f" writes every digit before the point: a large value runs to over
  // three hundred characters, and each must reach the file with the blank
  // that parts it from the next.
  auto num = [&](double v) {
    // snprintf returns the full length even when the buffer cut the text, which tells both that a
    // second pass is needed and how much room it takes, with one byte more for the closing zero.
    const int n = snprintf(buf, sizeof buf, "%f ", v);
    if (n >= static_cast<int>(sizeof buf)) {
      std::string wide(static_cast<size_t>(n) + 1, '\0');
      snprintf(&wide[0], wide.size(), "%f ", v);
      wide.resize(static_cast<size_t>(n));
      out += wide;
    } else if (n > 0) {
      out += buf;
    }
  };
  for (int i = 0; i < PathCount(); ++i) {
    const DEPath& p = (*this)[i];
    snprintf(buf, sizeof buf, "\t\tpath : %d\n\t\t\t{ \n", i);
    out += buf;
    std::string name = p.name.c_str();
    // The name can also be assigned without SetName, so it is cleaned again before it goes between
    // quotes.
    for (char& c : name)
      if (c == '"' || c == '\n' || c == '\r') c = ' ';
    out += "\t\t\tname \"" + name + "\" \n";
    snprintf(buf, sizeof buf, "\t\t\tstartframe %d \n\t\t\tendframe %d \n", int(p.startframe), int(p.endframe));
    out += buf;
    snprintf(buf, sizeof buf, "\t\t\tcolor %d %d %d %d \n", p.color[0], p.color[1], p.color[2], p.color[3]);
    out += buf;
    snprintf(buf, sizeof buf, "\t\t\tabsolute %d \n\t\t\tjumpStart %d \n\t\t\tactive %d \n", p.absolute ? 1 : 0,
             p.jumpStart ? 1 : 0, p.active ? 1 : 0);
    out += buf;
    out += "\t\t\tmoveBy ";
    for (int k = 0; k < 3; ++k) num(p.moveBy[k]);
    out += "\n";
    for (int j = 0; j < p.NodeCount(); ++j) {
      // A node line holds 20 numbers in fixed order: position, offset, rotation and scale, then
      // spare, yaw, pitch and length of the incoming and of the outgoing handle. They carry no
      // labels, so their order is the format.
      const DEPathNode& n = p.nodes[j];
      out += "\t\t\tnode ";
      for (int k = 0; k < 3; ++k) num(n.position[k]);
      for (int k = 0; k < 3; ++k) num(n.offset[k]);
      for (int k = 0; k < 3; ++k) num(n.rotation[k]);
      for (int k = 0; k < 3; ++k) num(n.scale[k]);
      for (const DEPathCurveHandleVector* h : {&n.inHandle, &n.outHandle}) {
        num(h->spare);
        num(h->yaw);
        num(h->pitch);
        num(h->length);
      }
      out += "\n";
    }
    out += "\t\t\t} \n";
  }
  return out;
}

// Works in two passes: the first takes from each active path that has started its node for this
// frame, the second adds these nodes up, with jumpStart paths replacing what was gathered before
// them. The point x, y, z is the base that the sums are added to. A null out does nothing.
void DEPaths::GetCompoundInterpolation(double x, double y, double z, double, double, double, double, double,
                                       double, int frame, DEPathNode* out) {
  if (!out) return;
  // The frame passed in counts from 0 while a path's default range starts at 1, so frame 0 looks
  // up frame 1. The 64-bit type keeps the addition from overflowing.
  const int64_t F = static_cast<int64_t>(frame) + 1;
  const int count = PathCount();
  ZIndexed<DEPathNode> scratch;
  scratch.Size(static_cast<uint64_t>(count > 0 ? count : 0));
  for (int i = 0; i < count && i < static_cast<int>(scratch.Count()); ++i) {
    DEPath& p = (*this)[i];
    if (!p.active || F < int(p.startframe)) continue;
    if (int(p.frameCount) > 0 && p.previewFrames.Count() == 0) p.CalculatePreviewFrames();
    DEPathNode& s = scratch[i];
    s = DEPathNode();
    DEPathNode* chosen = nullptr;
    // A path that has ended keeps contributing its last preview frame.
    if (F >= int(p.endframe)) {
      const int n = static_cast<int>(p.previewFrames.Count());
      if (n == 0) continue;
      chosen = &p.previewFrames[n - 1];
    } else {
      chosen = p.GetPreviewFrame(static_cast<int>(F));
      if (!chosen) continue;
    }
    // The position is changed below, so the work is done on a copy and the path's preview frames
    // stay intact.
    s.CopyWhole(*chosen);
    s.inUse = uint8_t(1);
    s.jumpStart = uint8_t(0);
    s.absolute = uint8_t(0);
    if (p.jumpStart) {
      s.jumpStart = uint8_t(1);
    } else if (p.absolute) {
      s.absolute = uint8_t(1);
    } else {
      // Without either flag only the movement since the first node counts: a path starting at x =
      // 10 and now at 14 adds 4. When both flags are set, jumpStart wins.
      for (int k = 0; k < 3; ++k) s.position[k] = double(s.position[k]) - double(p.nodes[0].position[k]);
    }
  }

  double pos[3] = {0, 0, 0}, rot[3] = {0, 0, 0}, scl[3] = {0, 0, 0}, off[3] = {0, 0, 0}, jumpPos[3] = {0, 0, 0};
  // The start frame of the jump path taken; whether one is taken is kept
  // apart, as a path may start at frame 0.
  int64_t D = 0;
  bool taken = false;
  int k = 0, jumps = 0, entered = 0;
  for (int i = 0; i < count && i < static_cast<int>(scratch.Count()); ++i) {
    const DEPathNode& s = scratch[i];
    if (!s.inUse) continue;
    const DEPath& p = (*this)[i];
    ++k;
    if (s.jumpStart) {
      // The first jump path is taken as it comes; a later one replaces it only if it starts later
      // and has not ended. With ranges 1 to 30 and 10 to 20, frame 12 uses the second and frame 25
      // the first, if listed in that order.
      if (!taken || (int(p.startframe) > D && F <= int(p.endframe))) {
        taken = true;
        D = int(p.startframe);
        for (int c = 0; c < 3; ++c) {
          jumpPos[c] = s.position[c];
          rot[c] = s.rotation[c];
          scl[c] = s.scale[c];
          off[c] = s.offset[c];
        }
        // Rotation, scale and offset gathered so far were just overwritten, so the count for the
        // scale mean starts again at one. Paths listed later still add to them.
        entered = 1;
        ++jumps;
      }
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      pos[c] += double(s.position[c]);
      rot[c] += double(s.rotation[c]);
      scl[c] += double(s.scale[c]);
      off[c] += double(s.offset[c]);
    }
    ++entered;
  }

  DEPathNode result;
  const double base[3] = {x, y, z};
  // With no path contributing, the base position is returned with scale 1, as a sum of nothing
  // would shrink the object to 0.
  if (k == 0) {
    for (int c = 0; c < 3; ++c) {
      result.position[c] = base[c];
      result.rotation[c] = 0.0;
      result.scale[c] = 1.0;
      result.offset[c] = 0.0;
    }
  } else {
    for (int c = 0; c < 3; ++c) {
      // Once a jump path is taken, its position stands alone: neither the base nor the other
      // paths' movement is added.
      result.position[c] = jumps > 0 ? jumpPos[c] : pos[c] + base[c];
      result.rotation[c] = rot[c];
      result.offset[c] = off[c];
      // The scale is the mean of the nodes that entered the sums, with or
      // without a jump path taken.
      result.scale[c] = entered >= 2 ? scl[c] / entered : scl[c];
    }
  }
  // Handles {0, 0, 0, 1}, flags 0, no curve links: a default node's.
  out->CopyWhole(result);
}
