#include "MEGlyphOutline.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "BTriangulate.h"
#include "GEOM.h"
#include "GEOM_Elements.h"

namespace {

using Point = MEGlyphOutline::Point;

// Pieces per curve: enough for the tolerance, and never so many that one
// crafted curve floods the point list.
constexpr double kMaxPiecesPerCurve = 1024;

struct Walker {
  std::vector<std::vector<Point>>* contours;
  double tolerance;
  size_t total = 0;
  Point last{0, 0};

  bool Add(double x, double y) {
    if (total >= MEGlyphOutline::kMaxPoints) return false;
    contours->back().push_back(Point{x, y});
    ++total;
    last = Point{x, y};
    return true;
  }
  int Pieces(double bound) const {
    // A chord of a curve with second derivative at most bound, over a
    // parameter step h, stays within bound h^2 / 8 of the curve.
    const double n = std::ceil(std::sqrt(bound / (8.0 * tolerance)));
    if (!(n >= 1)) return 1;
    return static_cast<int>(std::min(n, kMaxPiecesPerCurve));
  }
};

int MoveTo(const FT_Vector* to, void* user) {
  Walker* w = static_cast<Walker*>(user);
  w->contours->emplace_back();
  return w->Add(to->x, to->y) ? 0 : 1;
}

int LineTo(const FT_Vector* to, void* user) {
  Walker* w = static_cast<Walker*>(user);
  if (w->contours->empty()) w->contours->emplace_back();
  return w->Add(to->x, to->y) ? 0 : 1;
}

int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  Walker* w = static_cast<Walker*>(user);
  if (w->contours->empty()) w->contours->emplace_back();
  const Point p0 = w->last, p1{double(control->x), double(control->y)}, p2{double(to->x), double(to->y)};
  // B'' = 2 (p0 - 2 p1 + p2) everywhere.
  const double bound = 2.0 * std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
  const int n = w->Pieces(bound);
  for (int k = 1; k <= n; ++k) {
    const double t = double(k) / n, s = 1 - t;
    if (!w->Add(s * s * p0.x + 2 * s * t * p1.x + t * t * p2.x,
                s * s * p0.y + 2 * s * t * p1.y + t * t * p2.y))
      return 1;
  }
  return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  Walker* w = static_cast<Walker*>(user);
  if (w->contours->empty()) w->contours->emplace_back();
  const Point p0 = w->last, p1{double(c1->x), double(c1->y)}, p2{double(c2->x), double(c2->y)},
              p3{double(to->x), double(to->y)};
  // B'' is linear between 6 (p0 - 2 p1 + p2) and 6 (p1 - 2 p2 + p3).
  const double bound = 6.0 * std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                       std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
  const int n = w->Pieces(bound);
  for (int k = 1; k <= n; ++k) {
    const double t = double(k) / n, s = 1 - t;
    const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    if (!w->Add(a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y))
      return 1;
  }
  return 0;
}

double Cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Twice the signed area of a ring of point indices (> 0 counter-clockwise).
double Area2(const std::vector<Point>& pts, const std::vector<long>& ring) {
  double a = 0;
  for (size_t i = 0, n = ring.size(); i < n; ++i) {
    const Point& p = pts[ring[i]];
    const Point& q = pts[ring[(i + 1) % n]];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

bool Inside(const std::vector<Point>& pts, const std::vector<long>& ring, const Point& p) {
  bool in = false;
  for (size_t i = 0, n = ring.size(), j = n - 1; i < n; j = i++) {
    const Point& a = pts[ring[i]];
    const Point& b = pts[ring[j]];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Whether the direction from ring corner k towards p lies inside the ring at
// that corner (the ring runs counter-clockwise, its inside on the left).
bool LocallyInside(const std::vector<Point>& pts, const std::vector<long>& ring, size_t k, const Point& p) {
  const size_t n = ring.size();
  const Point& v = pts[ring[k]];
  const Point& prev = pts[ring[(k + n - 1) % n]];
  const Point& next = pts[ring[(k + 1) % n]];
  if (Cross(prev, v, next) > 0) return Cross(v, next, p) > 0 && Cross(v, p, prev) > 0;
  return !(Cross(v, prev, p) >= 0 && Cross(v, p, next) >= 0);
}

size_t Rightmost(const std::vector<Point>& pts, const std::vector<long>& hole) {
  size_t m = 0;
  for (size_t i = 1; i < hole.size(); ++i)
    if (pts[hole[i]].x > pts[hole[m]].x) m = i;
  return m;
}

// Puts the hole, from its corner m round to m again, into the ring after
// its corner p, and then corner p again.
void Splice(std::vector<long>& ring, size_t p, const std::vector<long>& hole, size_t m) {
  std::vector<long> out;
  out.reserve(ring.size() + hole.size() + 2);
  out.insert(out.end(), ring.begin(), ring.begin() + static_cast<long>(p) + 1);
  for (size_t k = 0; k <= hole.size(); ++k) out.push_back(hole[(m + k) % hole.size()]);
  out.push_back(ring[p]);
  out.insert(out.end(), ring.begin() + static_cast<long>(p) + 1, ring.end());
  ring.swap(out);
}

enum class Joined { kBridged, kNoEdge, kTouches };

// Splices a clockwise hole into a counter-clockwise ring through a bridge
// from the hole's rightmost point to a ring point it can see. kNoEdge when
// no ring edge lies to its right (the hole is left out). When that point is
// on the ring itself and leaveTouching is set, nothing is spliced and the
// result is kTouches.
Joined Bridge(const std::vector<Point>& pts, std::vector<long>& ring, const std::vector<long>& hole,
              bool leaveTouching) {
  const size_t m = Rightmost(pts, hole);
  const Point M = pts[hole[m]];

  // The nearest ring edge crossed by the ray from M towards +x, among the
  // edges running upwards (the ring's inside lies to their left).
  const size_t n = ring.size();
  double bestX = HUGE_VAL;
  size_t edge = n;
  for (size_t i = 0; i < n; ++i) {
    const Point& a = pts[ring[i]];
    const Point& b = pts[ring[(i + 1) % n]];
    if (!(a.y <= M.y && M.y <= b.y) || a.y == b.y) continue;
    const double x = a.x + (M.y - a.y) / (b.y - a.y) * (b.x - a.x);
    if (x < M.x || x >= bestX) continue;
    bestX = x;
    edge = i;
  }
  if (edge == n) return Joined::kNoEdge;
  const size_t ia = edge, ib = (edge + 1) % n;
  const Point I{bestX, M.y};
  size_t p = pts[ring[ia]].x > pts[ring[ib]].x ? ia : ib;
  if (pts[ring[ia]].y == M.y && pts[ring[ia]].x == bestX) p = ia;
  if (pts[ring[ib]].y == M.y && pts[ring[ib]].x == bestX) p = ib;
  const Point P = pts[ring[p]];

  // A reflex ring point inside the triangle M, I, P would hide P from M: take
  // the one seen at the smallest angle from the ray instead.
  if (!(P.x == I.x && P.y == I.y)) {
    const bool up = P.y > M.y;
    size_t best = n;
    for (size_t r = 0; r < n; ++r) {
      if (r == p) continue;
      const Point& R = pts[ring[r]];
      const Point& prev = pts[ring[(r + n - 1) % n]];
      const Point& next = pts[ring[(r + 1) % n]];
      if (Cross(prev, R, next) >= 0) continue;  // convex or flat
      const double s1 = Cross(M, I, R), s2 = Cross(I, P, R), s3 = Cross(P, M, R);
      const bool in = up ? (s1 > 0 && s2 > 0 && s3 > 0) : (s1 < 0 && s2 < 0 && s3 < 0);
      if (!in) continue;
      if (R.x == M.x && R.y == M.y) continue;
      if (best == n) {
        best = r;
        continue;
      }
      // The smaller angle from the ray, and of two points in line with M the
      // nearer: the farther one would bridge through it. Compared by the
      // turn from one to the other, which is exact for points on the font's
      // grid, where cosines of equal angles can differ in the last bit.
      const Point& B = pts[ring[best]];
      const double turn = up ? Cross(M, R, B) : -Cross(M, R, B);
      const bool nearer = std::fabs(R.x - M.x) + std::fabs(R.y - M.y) < std::fabs(B.x - M.x) + std::fabs(B.y - M.y);
      if (turn > 0 || (turn == 0 && nearer)) best = r;
    }
    if (best != n) p = best;
  }

  // The ring may pass through the chosen point more than once (an earlier
  // bridge ends there too, or the outline touches itself there): the bridge
  // must leave from the passage whose inside faces M, or it cuts through
  // the corner of another passage and the ring is no longer simple.
  if (!LocallyInside(pts, ring, p, M)) {
    const Point& chosen = pts[ring[p]];
    for (size_t k = 0; k < n; ++k) {
      if (k == p || pts[ring[k]].x != chosen.x || pts[ring[k]].y != chosen.y) continue;
      if (LocallyInside(pts, ring, k, M)) {
        p = k;
        break;
      }
    }
  }

  if (leaveTouching && pts[ring[p]].x == M.x && pts[ring[p]].y == M.y) return Joined::kTouches;
  Splice(ring, p, hole, m);
  return Joined::kBridged;
}

// Whether the direction from ring corner k towards p lies inside the ring at
// that corner, as LocallyInside, with the corner's neighbours taken as the
// nearest ones along the ring that lie elsewhere (where the ring passes a
// point more than once, corners there follow one another).
bool InsideAtPassage(const std::vector<Point>& pts, const std::vector<long>& ring, size_t k, const Point& p) {
  const size_t n = ring.size();
  const Point& v = pts[ring[k]];
  auto same = [&](size_t i) { return pts[ring[i]].x == v.x && pts[ring[i]].y == v.y; };
  size_t before = (k + n - 1) % n, after = (k + 1) % n;
  for (size_t s = 0; s < n && same(before); ++s) before = (before + n - 1) % n;
  for (size_t s = 0; s < n && same(after); ++s) after = (after + 1) % n;
  if (same(before) || same(after)) return false;
  const Point& prev = pts[ring[before]];
  const Point& next = pts[ring[after]];
  if (Cross(prev, v, next) > 0) return Cross(v, next, p) > 0 && Cross(v, p, prev) > 0;
  return !(Cross(v, prev, p) >= 0 && Cross(v, p, next) >= 0);
}

// Joins a hole whose rightmost point lies on the ring (holes meeting at one
// point, as in a pinwheel) at that point, with no bridge: into the passage
// through it whose inside holds both sides of the hole there. Another
// passage would overlap this one, and the ring would no longer be simple.
// false when no passage holds it.
bool JoinAtTouch(const std::vector<Point>& pts, std::vector<long>& ring, const std::vector<long>& hole) {
  const size_t m = Rightmost(pts, hole);
  const Point& M = pts[hole[m]];
  const Point& sideA = pts[hole[(m + 1) % hole.size()]];
  const Point& sideB = pts[hole[(m + hole.size() - 1) % hole.size()]];
  for (size_t k = 0; k < ring.size(); ++k) {
    if (pts[ring[k]].x != M.x || pts[ring[k]].y != M.y) continue;
    if (InsideAtPassage(pts, ring, k, sideA) && InsideAtPassage(pts, ring, k, sideB)) {
      Splice(ring, k, hole, m);
      return true;
    }
  }
  return false;
}

// Cuts a ring that passes through one position more than once (an outline
// touching itself, or a hole touching its outline as in an outlined star)
// into rings that each wind counter-clockwise. Left whole, the triangulation
// sees one corner of such a place and not the other passage through it, and
// cuts ears that reach across it. A bridge also passes through its ends
// twice, but cutting there would leave the hole on its own, winding
// clockwise: only cuts that leave two counter-clockwise rings are made.
void CutAtTouchingPoints(const std::vector<Point>& pts, std::vector<long> ring,
                         std::vector<std::vector<long>>& out) {
  std::vector<std::vector<long>> work;
  work.push_back(std::move(ring));
  while (!work.empty()) {
    std::vector<long> r = std::move(work.back());
    work.pop_back();
    const size_t n = r.size();
    // sums[k]: twice the signed area swept by the sides before corner k, so
    // that the ring from corner i up to a corner j at the same position
    // encloses sums[j] - sums[i].
    std::vector<double> sums(n + 1, 0.0);
    for (size_t k = 0; k < n; ++k) {
      const Point& p = pts[r[k]];
      const Point& q = pts[r[(k + 1) % n]];
      sums[k + 1] = sums[k] + (p.x * q.y - q.x * p.y);
    }
    const double total = sums[n];
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const Point& p = pts[r[a]];
      const Point& q = pts[r[b]];
      return p.x < q.x || (p.x == q.x && (p.y < q.y || (p.y == q.y && a < b)));
    });
    bool cut = false;
    for (size_t k = 0; k + 1 < n && !cut; ++k) {
      const size_t i = order[k], j = order[k + 1];
      const Point& p = pts[r[i]];
      const Point& q = pts[r[j]];
      if (p.x != q.x || p.y != q.y) continue;
      const double inner = sums[j] - sums[i];
      if (!(inner > 0 && total - inner > 0)) continue;
      std::vector<long> a(r.begin() + static_cast<long>(i), r.begin() + static_cast<long>(j));
      std::vector<long> b(r.begin() + static_cast<long>(j), r.end());
      b.insert(b.end(), r.begin(), r.begin() + static_cast<long>(i));
      work.push_back(std::move(a));
      work.push_back(std::move(b));
      cut = true;
    }
    if (!cut) out.push_back(std::move(r));
  }
}

// The box of a ring's corners.
struct Box {
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
};

Box BoxOf(const std::vector<Point>& pts, const std::vector<long>& ring) {
  Box box;
  for (long i : ring) {
    box.lo[0] = std::min(box.lo[0], pts[i].x);
    box.hi[0] = std::max(box.hi[0], pts[i].x);
    box.lo[1] = std::min(box.lo[1], pts[i].y);
    box.hi[1] = std::max(box.hi[1], pts[i].y);
  }
  return box;
}

// Whether two boxes share any place. A ring holds none of the sides of a hole
// whose box its own misses: every middle of a side lies in the hole's box.
bool Meet(const Box& a, const Box& b) {
  return !(a.hi[0] < b.lo[0] || b.hi[0] < a.lo[0] || a.hi[1] < b.lo[1] || b.hi[1] < a.lo[1]);
}

// The sides of a ring sorted into horizontal bands, so that Inside asks only
// the sides whose height spans a point's instead of every side: a glyph
// whose outline crosses itself may split into one loop of thousands of
// corners with a thousand small loops in its box, each of whose sides'
// middles is tested against it. A side lies in every band its height meets;
// the answer is Inside's own, the same sides tested the same way. Rings with
// a coordinate that is not a finite number, or whose sides would fill the
// bands many times over, keep the plain test.
class RingBands {
 public:
  RingBands(const std::vector<Point>& pts, const std::vector<long>& ring) : mPts(pts), mRing(ring) {
    const size_t n = ring.size();
    if (n < 16) return;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (long i : ring) {
      if (!std::isfinite(pts[i].x) || !std::isfinite(pts[i].y)) return;
      lo = std::min(lo, pts[i].y);
      hi = std::max(hi, pts[i].y);
    }
    if (!(hi > lo)) return;
    mLo = lo;
    mHi = hi;
    for (size_t count = n; count >= 1; count /= 8) {
      mCount = count;
      mScale = static_cast<double>(count) / (hi - lo);
      if (!std::isfinite(mScale)) mScale = 0;
      size_t entries = 0;
      for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double a = pts[ring[i]].y, b = pts[ring[j]].y;
        if (a != b) entries += BandOf(std::max(a, b)) - BandOf(std::min(a, b)) + 1;
      }
      if (entries <= 8 * n) break;
      if (count == 1) return;
    }
    mFirst.assign(mCount + 1, 0);
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
      const double a = pts[ring[i]].y, b = pts[ring[j]].y;
      if (a == b) continue;
      for (size_t k = BandOf(std::min(a, b)), e = BandOf(std::max(a, b)); k <= e; ++k) ++mFirst[k + 1];
    }
    for (size_t k = 0; k < mCount; ++k) mFirst[k + 1] += mFirst[k];
    mSides.resize(mFirst[mCount]);
    std::vector<size_t> fill(mFirst.begin(), mFirst.end() - 1);
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
      const double a = pts[ring[i]].y, b = pts[ring[j]].y;
      if (a == b) continue;
      for (size_t k = BandOf(std::min(a, b)), e = BandOf(std::max(a, b)); k <= e; ++k) mSides[fill[k]++] = i;
    }
    mBanded = true;
  }

  bool Inside(const Point& p) const {
    if (!mBanded) return ::Inside(mPts, mRing, p);
    // Outside the ring's height no side spans the point's (nor for a point
    // that is no number).
    if (!(p.y >= mLo && p.y < mHi)) return false;
    const size_t n = mRing.size();
    bool in = false;
    for (size_t k = BandOf(p.y), s = mFirst[k]; s < mFirst[k + 1]; ++s) {
      const size_t i = mSides[s], j = i == 0 ? n - 1 : i - 1;
      const Point& a = mPts[mRing[i]];
      const Point& b = mPts[mRing[j]];
      if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
  }

 private:
  // Never decreasing in y, so a side's bands run from its low end's to its
  // high end's and hold every height between.
  size_t BandOf(double y) const {
    double t = (y - mLo) * mScale;
    if (!(t > 0)) t = 0;
    if (t > static_cast<double>(mCount - 1)) t = static_cast<double>(mCount - 1);
    return static_cast<size_t>(t);
  }

  const std::vector<Point>& mPts;
  const std::vector<long>& mRing;
  bool mBanded = false;
  double mLo = 0, mHi = 0, mScale = 0;
  size_t mCount = 1;
  std::vector<size_t> mFirst;  // per band, its first side in mSides
  std::vector<size_t> mSides;  // the ring positions of the sides (from i to i - 1)
};

// The across positions of a ring's side middles, in order, to count how many
// of them a box's width holds without going through them all: a small ring
// asked whether it holds a large one would otherwise go through half the
// large one's sides before it could say no.
std::vector<double> MiddlesAcross(const std::vector<Point>& pts, const std::vector<long>& ring) {
  std::vector<double> across;
  across.reserve(ring.size());
  for (size_t k = 0, n = ring.size(); k < n; ++k) {
    const double x = (pts[ring[k]].x + pts[ring[(k + 1) % n]].x) / 2;
    // A middle that is no number lies inside no ring.
    if (!std::isnan(x)) across.push_back(x);
  }
  std::sort(across.begin(), across.end());
  return across;
}

// Whether more than half of a hole's side middles (across positions given)
// could lie in a ring's box: when not, the ring holds too few of them.
bool MayHold(const Box& box, const std::vector<double>& holeAcross, size_t holeSides) {
  const auto lo = std::lower_bound(holeAcross.begin(), holeAcross.end(), box.lo[0]);
  const auto hi = std::upper_bound(lo, holeAcross.end(), box.hi[0]);
  return 2 * static_cast<size_t>(hi - lo) > holeSides;
}

// Whether ring (whose box is given) holds most of the sides of hole, judged
// by their middles: a hole may touch its ring at its corners. Every ring is
// asked about every other: a middle outside the ring's box is outside it,
// the ring's sides are found by the middle's height, and the count stops
// once the answer is known, so that the many loops a glyph whose outline
// crosses itself splits into are not each walked once a side of every
// other.
bool Holds(const std::vector<Point>& pts, const RingBands& ring, const Box& box, const std::vector<long>& hole) {
  const size_t n = hole.size();
  size_t in = 0;
  for (size_t k = 0; k < n; ++k) {
    if (2 * in > n) return true;
    if (2 * (in + (n - k)) <= n) return false;
    const Point& a = pts[hole[k]];
    const Point& b = pts[hole[(k + 1) % n]];
    const Point m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    if (m.x < box.lo[0] || m.x > box.hi[0] || m.y < box.lo[1] || m.y > box.hi[1]) continue;
    in += ring.Inside(m) ? 1 : 0;
  }
  return 2 * in > n;
}

// Whether contour c runs through the points of ring in the same order, from
// whichever of them it starts.
bool SameContour(const std::vector<Point>& pts, const std::vector<long>& ring, const std::vector<Point>& c) {
  const size_t n = ring.size();
  if (c.size() != n || n == 0) return false;
  auto at = [&](size_t k, const Point& p) { return pts[ring[k]].x == p.x && pts[ring[k]].y == p.y; };
  for (size_t s = 0; s < n; ++s) {
    if (!at(s, c[0])) continue;
    size_t k = 1;
    while (k < n && at((s + k) % n, c[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

// Splits contours that cross themselves or one another into contours that
// do not: each crossing becomes a point of both sides, and there the two
// passages swap their continuations, so that each comes in along one side
// and leaves along the other. The loops so made touch at the crossings
// instead of crossing, and every side keeps its direction, so the turns
// around every place (and with them the ink of the non-zero rule) stay what
// they were. Left crossing, the triangulation takes a contour for a simple
// one and cuts ears reaching out of the ink, and overlapping components are
// covered twice. false when the crossings would take the points past `room`
// (less what they take of it).
bool SplitAtCrossings(const std::vector<std::vector<Point>>& contours, size_t& room,
                      std::vector<std::vector<Point>>& out) {
  // Every side of every contour, numbered in one run: side g starts at
  // point g of the run and ends at the next point of its own contour.
  std::vector<Point> run;
  std::vector<size_t> after;  // the point (and side) that follows in its contour
  for (const auto& c : contours) {
    const size_t base = run.size();
    for (size_t i = 0; i < c.size(); ++i) {
      run.push_back(c[i]);
      after.push_back(base + (i + 1) % c.size());
    }
  }
  const size_t n = run.size();
  struct Crossing {
    size_t side;
    double t;
    Point at;
    size_t id;
  };
  std::vector<Crossing> crossings;
  {
    // Sides by the smaller end of their range along one axis, so that each
    // is compared only with those whose range there overlaps its own; the
    // axis along which the sides' ranges add up to less, relative to the
    // contours', overlaps less (a comb of long sides across is swept
    // down, not across).
    struct Side {
      double lo[2], hi[2];
    };
    std::vector<Side> sides(n);
    double spread[2] = {0, 0}, low[2] = {HUGE_VAL, HUGE_VAL}, high[2] = {-HUGE_VAL, -HUGE_VAL};
    for (size_t i = 0; i < n; ++i) {
      const Point& p = run[i];
      const Point& q = run[after[i]];
      const double a[2] = {p.x, p.y}, b[2] = {q.x, q.y};
      for (int k = 0; k < 2; ++k) {
        sides[i].lo[k] = std::min(a[k], b[k]);
        sides[i].hi[k] = std::max(a[k], b[k]);
        spread[k] += sides[i].hi[k] - sides[i].lo[k];
        low[k] = std::min(low[k], sides[i].lo[k]);
        high[k] = std::max(high[k], sides[i].hi[k]);
      }
    }
    const int axis = spread[0] * (high[1] - low[1]) <= spread[1] * (high[0] - low[0]) ? 0 : 1, other = 1 - axis;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sides[a].lo[axis] < sides[b].lo[axis]; });
    size_t id = 0;
    for (size_t a = 0; a < n; ++a) {
      const size_t i = order[a];
      const Point& p = run[i];
      const Point& q = run[after[i]];
      const Side& si = sides[i];
      for (size_t b = a + 1; b < n && sides[order[b]].lo[axis] <= si.hi[axis]; ++b) {
        const Side& sj = sides[order[b]];
        if (sj.hi[other] < si.lo[other] || si.hi[other] < sj.lo[other]) continue;
        const size_t j = order[b];
        if (after[i] == j || after[j] == i) continue;  // neighbours meet at their corner
        const Point& r = run[j];
        const Point& s = run[after[j]];
        // Only sides that cross each other strictly: sides that meet at a
        // corner or run along each other touch, which the rings below
        // handle as such.
        const double d1 = Cross(p, q, r), d2 = Cross(p, q, s), d3 = Cross(r, s, p), d4 = Cross(r, s, q);
        if (!((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) || !((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) continue;
        const double ti = d3 / (d3 - d4), tj = d1 / (d1 - d2);
        const Point at{p.x + ti * (q.x - p.x), p.y + ti * (q.y - p.y)};
        if (room < crossings.size() + 2) return false;
        crossings.push_back(Crossing{i, ti, at, id});
        crossings.push_back(Crossing{j, tj, at, id});
        ++id;
      }
    }
  }
  if (crossings.empty()) {
    out.insert(out.end(), contours.begin(), contours.end());
    return true;
  }
  room -= crossings.size();
  std::sort(crossings.begin(), crossings.end(),
            [](const Crossing& a, const Crossing& b) { return a.side < b.side || (a.side == b.side && a.t < b.t); });
  // The contours with the crossings in place, each point followed by the
  // next of its own contour, and where each crossing's two passages stand.
  std::vector<Point> walk;
  walk.reserve(n + crossings.size());
  std::vector<size_t> next;
  next.reserve(n + crossings.size());
  std::vector<size_t> first(crossings.size() / 2, SIZE_MAX), second(crossings.size() / 2, SIZE_MAX);
  for (size_t i = 0, k = 0, start = 0; i < n; ++i) {
    walk.push_back(run[i]);
    next.push_back(walk.size());
    for (; k < crossings.size() && crossings[k].side == i; ++k) {
      const size_t id = crossings[k].id;
      (first[id] == SIZE_MAX ? first[id] : second[id]) = walk.size();
      walk.push_back(crossings[k].at);
      next.push_back(walk.size());
    }
    if (after[i] <= i) {  // the contour's last side closes it
      next.back() = start;
      start = walk.size();
    }
  }
  for (size_t id = 0; id < first.size(); ++id) std::swap(next[first[id]], next[second[id]]);
  std::vector<char> seen(walk.size(), 0);
  for (size_t start = 0; start < walk.size(); ++start) {
    if (seen[start]) continue;
    std::vector<Point> loop;
    for (size_t k = start; !seen[k]; k = next[k]) {
      seen[k] = 1;
      loop.push_back(walk[k]);
    }
    out.push_back(std::move(loop));
  }
  return true;
}
}  // namespace

bool MEGlyphOutline::Build(const FT_Outline_* outline, double tolerance) {
  contours.clear();
  points.clear();
  triangles.clear();
  if (!outline || !(tolerance > 0)) return false;

  FT_Outline_Funcs funcs{};
  funcs.move_to = MoveTo;
  funcs.line_to = LineTo;
  funcs.conic_to = ConicTo;
  funcs.cubic_to = CubicTo;
  Walker walker;
  walker.contours = &contours;
  walker.tolerance = tolerance;
  FT_Outline* ol = const_cast<FT_Outline*>(outline);
  if (FT_Outline_Decompose(ol, &funcs, &walker) != 0) {
    contours.clear();
    return false;
  }

  // Closing points repeat the start; repeated neighbours add nothing.
  for (auto& c : contours) {
    std::vector<Point> clean;
    for (const Point& p : c)
      if (clean.empty() || p.x != clean.back().x || p.y != clean.back().y) clean.push_back(p);
    while (clean.size() > 1 && clean.back().x == clean.front().x && clean.back().y == clean.front().y)
      clean.pop_back();
    c.swap(clean);
  }

  // The outline's own orientation says which way filled contours wind.
  const FT_Orientation orientation = FT_Outline_Get_Orientation(ol);
  struct Ring {
    std::vector<long> idx;
    double area2 = 0;  // counter-clockwise after the turn below
    bool filled = false;
    int copies = 1;  // how often the outline repeats it
    bool bounds = true;  // ink lies on one side of it only
  };
  std::vector<Ring> rings;
  double total = 0;
  std::vector<std::vector<Point>> simple, whole;
  size_t room = kMaxPoints - std::min(kMaxPoints, walker.total);
  for (const auto& c : contours)
    if (c.size() >= 3) whole.push_back(c);
  if (!SplitAtCrossings(whole, room, simple)) {
    contours.clear();
    points.clear();
    return false;
  }
  for (const auto& c : simple) {
    if (c.size() < 3) continue;
    // A font may place one component twice over itself: its outline and its
    // holes each come twice, the same points turning the same way. The
    // copies ink the same ground as one; taken apart, one copy of the
    // outline could take both holes and the other, none, filled over them.
    // Each counts once, with the number of its copies.
    auto same = std::find_if(rings.begin(), rings.end(), [&](const Ring& r) { return SameContour(points, r.idx, c); });
    if (same != rings.end()) {
      ++same->copies;
      continue;
    }
    Ring r;
    for (const Point& p : c) {
      r.idx.push_back(static_cast<long>(points.size()));
      points.push_back(p);
    }
    r.area2 = Area2(points, r.idx);
    if (r.area2 == 0) {
      points.resize(points.size() - c.size());
      continue;
    }
    total += r.area2;
    rings.push_back(std::move(r));
  }
  // Without an orientation from the outline, the contours' total decides.
  const bool filledCCW = orientation == FT_ORIENTATION_POSTSCRIPT ||
                         (orientation != FT_ORIENTATION_TRUETYPE && total > 0);
  for (Ring& r : rings) {
    r.filled = (r.area2 > 0) == filledCCW;
    // Filled rings go counter-clockwise, holes clockwise.
    if ((r.area2 > 0) != r.filled) {
      std::reverse(r.idx.begin(), r.idx.end());
      r.area2 = -r.area2;
    }
  }

  // A contour wound the wrong way inside a hole (a letter in a ring whose
  // outline and counter the font winds backwards) bounds ink all the same:
  // the non-zero rule counts the turns of the contours around each place.
  // Where the turns around a contour leave no ink outside it and some
  // inside, it is an outline; where they leave ink outside and none inside,
  // a hole. A contour with ink on both sides (one where components overlap,
  // once the crossings are split) or on neither bounds no ink: it is left
  // out, so that the overlap is covered once.
  {
    std::vector<int> inside(rings.size()), outside(rings.size());
    std::vector<Box> boxes;
    std::vector<RingBands> bands;
    std::vector<std::vector<double>> across;
    bands.reserve(rings.size());
    for (const Ring& r : rings) {
      boxes.push_back(BoxOf(points, r.idx));
      bands.emplace_back(points, r.idx);
      across.push_back(MiddlesAcross(points, r.idx));
    }
    for (size_t a = 0; a < rings.size(); ++a) {
      int around = 0;
      for (size_t b = 0; b < rings.size(); ++b)
        if (b != a && Meet(boxes[b], boxes[a]) && MayHold(boxes[b], across[a], rings[a].idx.size()) &&
            Holds(points, bands[b], boxes[b], rings[a].idx))
          around += (rings[b].filled ? 1 : -1) * rings[b].copies;
      outside[a] = around;
      inside[a] = around + (rings[a].filled ? 1 : -1) * rings[a].copies;
    }
    for (size_t a = 0; a < rings.size(); ++a) {
      const bool outline = inside[a] != 0 && outside[a] == 0, hole = inside[a] == 0 && outside[a] != 0;
      rings[a].bounds = outline || hole;
      if ((outline && !rings[a].filled) || (hole && rings[a].filled)) {
        std::reverse(rings[a].idx.begin(), rings[a].idx.end());
        rings[a].area2 = -rings[a].area2;
        rings[a].filled = !rings[a].filled;
      }
    }
  }

  // Each hole joins the smallest filled ring that holds most of its sides,
  // judged by their middles: a hole may touch its ring at its corners. A
  // contour of the hole turn that no filled ring holds is ink all the same
  // (the non-zero rule fills it): some fonts alternate the turn of shapes
  // that lie side by side, as in checkerboard shades.
  std::vector<std::vector<size_t>> holesOf(rings.size());
  std::vector<size_t> unheld;
  std::vector<Box> boxes;
  std::vector<RingBands> bands;
  bands.reserve(rings.size());
  for (const Ring& r : rings) {
    boxes.push_back(BoxOf(points, r.idx));
    bands.emplace_back(points, r.idx);
  }
  for (size_t h = 0; h < rings.size(); ++h) {
    if (rings[h].filled || !rings[h].bounds) continue;
    size_t owner = rings.size();
    const std::vector<long>& hole = rings[h].idx;
    const std::vector<double> holeAcross = MiddlesAcross(points, hole);
    for (size_t f = 0; f < rings.size(); ++f) {
      if (!rings[f].filled || !rings[f].bounds || !Meet(boxes[f], boxes[h]) ||
          !MayHold(boxes[f], holeAcross, hole.size()) || !Holds(points, bands[f], boxes[f], hole))
        continue;
      if (owner == rings.size() || rings[f].area2 < rings[owner].area2) owner = f;
    }
    if (owner != rings.size()) {
      // Repeated more or less often than its outline, the hole does not
      // cancel it (the non-zero rule): the ground stays ink.
      if (rings[h].copies == rings[owner].copies) holesOf[owner].push_back(h);
    } else {
      unheld.push_back(h);
    }
  }
  // Turned into filled rings only now, so that none of them is taken for a
  // ring holding another.
  for (size_t h : unheld) {
    std::reverse(rings[h].idx.begin(), rings[h].idx.end());
    rings[h].area2 = -rings[h].area2;
    rings[h].filled = true;
  }

  std::unique_ptr<GEOM, void (*)(GEOM*)> mesh(new GEOM(32), GEOM_Free);
  mesh->numbVerts = static_cast<long>(points.size());
  if (mesh->AllocMembers(true) != 0) return false;
  for (size_t i = 0; i < points.size(); ++i)
    mesh->verts[i] = VERTEX{static_cast<float>(points[i].x), static_cast<float>(points[i].y), 0.0f};
  for (size_t f = 0; f < rings.size(); ++f) {
    if (!rings[f].filled || !rings[f].bounds) continue;
    std::vector<size_t>& holes = holesOf[f];
    auto maxX = [&](size_t h) {
      double x = -HUGE_VAL;
      for (long i : rings[h].idx) x = std::max(x, points[i].x);
      return x;
    };
    std::sort(holes.begin(), holes.end(), [&](size_t a, size_t b) { return maxX(a) > maxX(b); });
    std::vector<long> ring = rings[f].idx;
    // Holes touching the ring at their rightmost point join it last, once
    // the ring is cut where it touches itself: before, several passages
    // through that point may each seem to hold the hole.
    std::vector<size_t> touching;
    for (size_t h : holes)
      if (Bridge(points, ring, rings[h].idx, true) == Joined::kTouches) touching.push_back(h);
    std::vector<std::vector<long>> pieces;
    CutAtTouchingPoints(points, std::move(ring), pieces);
    std::vector<char> joined(pieces.size(), 0);
    for (size_t h : touching) {
      // The piece holding most of the hole's sides (by their middles), the
      // smallest of several.
      const std::vector<long>& hole = rings[h].idx;
      size_t owner = pieces.size(), ownerIn = 0;
      double ownerArea = HUGE_VAL;
      for (size_t q = 0; q < pieces.size(); ++q) {
        if (pieces[q].size() < 3) continue;
        size_t in = 0;
        for (size_t k = 0; k < hole.size(); ++k) {
          const Point& a = points[hole[k]];
          const Point& b = points[hole[(k + 1) % hole.size()]];
          in += Inside(points, pieces[q], Point{(a.x + b.x) / 2, (a.y + b.y) / 2}) ? 1 : 0;
        }
        const double area = Area2(points, pieces[q]);
        if (in > ownerIn || (in == ownerIn && in > 0 && area < ownerArea)) {
          owner = q;
          ownerIn = in;
          ownerArea = area;
        }
      }
      if (owner == pieces.size()) continue;
      if (!JoinAtTouch(points, pieces[owner], hole)) Bridge(points, pieces[owner], hole, false);
      joined[owner] = 1;
    }
    // The pieces that took holes are cut again where they touch themselves.
    for (size_t q = 0, count = pieces.size(); q < count; ++q) {
      if (!joined[q]) continue;
      std::vector<std::vector<long>> cut;
      CutAtTouchingPoints(points, std::move(pieces[q]), cut);
      pieces[q] = std::move(cut.front());
      for (size_t c = 1; c < cut.size(); ++c) pieces.push_back(std::move(cut[c]));
    }
    for (std::vector<long>& piece : pieces) {
      if (piece.size() < 3) continue;
      if (GEOM_AddElemAsSets(mesh.get(), piece.data(), static_cast<long>(piece.size()), nullptr, 0,
                             GEOM_ELEM_POLY, nullptr, 0, nullptr, 0) != 1)
        return false;
    }
  }

  BTri* tris = nullptr;
  long count = 0;
  BTriangulate(mesh.get()).Triangulate(&tris, &count);
  for (long t = 0; t < count; ++t) triangles.push_back(Triangle{{tris[t].v[0], tris[t].v[1], tris[t].v[2]}});
  delete[] tris;
  return true;
}
