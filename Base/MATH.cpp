/*
 * Computes sine and cosine from one large shared table and answers geometric questions about
 * lines, planes, polygons, spheres and triangles that the caller passes in. Both trigonometric
 * calls end in one lookup, which builds the table under a mutex on first need and computes the
 * value directly if there is no table. The geometry functions build on one another: line against
 * polygon runs the plane intersection, then the segment test, then the inside test. Apart from the
 * tables and their guards, only a per-thread buffer of projected corners outlives a call.
 */
#include "MATH.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "MEM.h"

namespace {

// ---- Sine table ----

const long kSinEntries = 3686400;  // 10,240 per degree over one turn
const double kTurn = 6.283185307;
const double kTurnAsFloat = 6.2831854820251465;  // 2π rounded to single precision
// Table entries per radian, kSinEntries / kTurn; it has to change together with either of them.
const double kIndexPerRadian = 586708.7822307323;
// Rounded slightly up from π/2, so that truncation in SinLookup turns a cosine of 0 into index
// 921600, the entry for exactly a quarter turn, and not the one before it.
const double kQuarterTurn = 1.570796327;

// Null until a table is completely filled. Writers hold gSinTableMutex; readers load it without
// the lock.
std::atomic<float*> gSinTable{nullptr};
std::mutex gSinTableMutex;

// Shared by the table build and the fallback in SinLookup, which is why both give the same value.
inline float SinEntry(long i) {
  return static_cast<float>(std::sin(static_cast<double>(i) * kTurn / static_cast<double>(kSinEntries)));
}

// Caller holds gSinTableMutex.
float* BuildSinTableLocked() {
  // Second check, now under the mutex: another thread may have built the table while this one
  // waited. The mutex already orders this load, so relaxed is enough.
  float* table = gSinTable.load(std::memory_order_relaxed);
  if (table) return table;
  table = static_cast<float*>(MEM_Alloc(kSinEntries + 1, sizeof(float), 0));
  if (!table) return nullptr;
  for (long i = 0; i < kSinEntries; ++i) table[i] = SinEntry(i);
  table[kSinEntries] = static_cast<float>(std::sin(kTurn));  // guard entry
  // The release store comes after the last entry is written and pairs with the acquire load in
  // SinTable, so a reader that sees the pointer also sees the filled entries.
  gSinTable.store(table, std::memory_order_release);
  return table;
}

// Takes the lock only while no table exists. Returns null when the allocation fails, and the next
// lookup then tries again.
float* SinTable() {
  float* table = gSinTable.load(std::memory_order_acquire);
  if (table) return table;
  std::lock_guard<std::mutex> lock(gSinTableMutex);
  return BuildSinTableLocked();
}

float SinLookup(double x) {
  // fmod keeps the sign of x, so the result lies strictly between -kTurn and kTurn and one
  // addition below is enough to make it non-negative.
  if (x > kTurn || x < -kTurn) x = std::fmod(x, kTurn);
  // The float-rounded turn is a little more than a full one: x = -1e-9 gives an f of about
  // 3686400.1, which the clamp below brings back to the last index, 3686399.
  if (x < 0) x += kTurnAsFloat;
  // Clamped before the conversion so that NaN and huge values stay in range.
  const double f = x * kIndexPerRadian;
  long index = 0;
  // Truncates to the entry below: x = 1.0 gives f = 586708.78 and index 586708. NaN fails the
  // first comparison and keeps index 0.
  if (f >= 0) index = f < static_cast<double>(kSinEntries - 1) ? static_cast<long>(f) : kSinEntries - 1;
  const float* table = SinTable();
  // Without a table (memory exhausted) the entry is computed on the spot:
  // the same value, only slower.
  return table ? table[index] : SinEntry(index);
}

// ---- Square-root table (kept for callers that build it; nothing reads it) ----

float* gSqrtTable = nullptr;
std::once_flag gSqrtTableOnce;

// ---- Projection scratch of MATH_InsidePoly3D, one per thread ----

struct PolyScratch {
  float* points = nullptr;  // counted block of (capacity + 1) two-float points
  // Largest corner count the block serves, one less than its number of points. It changes only
  // after an allocation has succeeded.
  int capacity = 0;
  ~PolyScratch() { MEM_Free(points); }

  // Room for n + 1 points; false when memory is short.
  bool Reserve(int n) {
    if (n <= capacity && points) return true;
    if (!points) {
      points = static_cast<float*>(MEM_Alloc(static_cast<long>(n) + 1, 2 * sizeof(float), 0));
      if (!points) return false;
    } else {
      float* grown = static_cast<float*>(MEM_TotalSize(points, static_cast<long>(n) + 1));
      if (!grown) return false;  // refused: the old block is still ours
      points = grown;
      // When growth fails, MEM_TotalSize hands back the old block with its old count, not null.
      // With capacity 4 and n = 9 the block still counts 5 points, below the 10 needed, so this
      // reports failure and capacity stays right for the old block.
      if (MEM_NumbBlocks(points) < static_cast<long>(n) + 1) return false;
    }
    capacity = n;
    return true;
  }
};
thread_local PolyScratch tPolyScratch;

inline float Comp(const VERTEX& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

inline float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }

inline VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return VERTEX{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The line through p0 and p1 against the plane; false when nearly parallel.
bool PlaneLine(const VECT4D& plane, const VERTEX& p0, const VERTEX& p1, VERTEX* out) {
  const VERTEX n{plane.a, plane.b, plane.c};
  const VERTEX dir = Sub(p1, p0);
  const float den = Dot(n, dir);
  // The limit applies to the unnormalized product, so it scales with the length of the normal and
  // the distance from p0 to p1. On false, out is left untouched.
  if (std::fabs(static_cast<double>(den)) < 1e-5) return false;
  // Solves n·(p0 + t·dir) + d = 0. For the plane z = 2 (d = -2) and a line from z = 0 to z = 4,
  // den is 4 and t is 0.5. t is not limited to 0..1, so the line is unbounded.
  const float t = -(Dot(n, p0) + plane.d) / den;
  *out = VERTEX{p0.x + t * dir.x, p0.y + t * dir.y, p0.z + t * dir.z};
  return true;
}

// Heron's formula in double, in the order of its terms that keeps a thin
// triangle's area (the longest side against the sum of the others): in
// float the product of a sliver cancels to 0 (or below) although the
// triangle has an area, and every weight divided by it had no number.
double HeronArea(double a, double b, double c) {
  // The three swaps leave a >= b >= c, which the bracketing of the product below depends on.
  if (a < b) std::swap(a, b);
  if (a < c) std::swap(a, c);
  if (b < c) std::swap(b, c);
  // The brackets must stay as written, since regrouping brings the cancellation back. Sides 5, 4,
  // 3 give 12 * 2 * 4 * 6 = 576, and a quarter of its root is 6.
  const double p = (a + (b + c)) * (c - (a - b)) * (c + (a - b)) * (a + (b - c));
  return 0.25 * std::sqrt(p < 0.0 ? 0.0 : p);
}

double Dist2D(float x1, float y1, float x2, float y2) {
  const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

extern "C" {

// ---- Trigonometry ----

void MATH_BuildSinTable(void) {
  std::lock_guard<std::mutex> lock(gSinTableMutex);
  BuildSinTableLocked();
}

float MATH_Sin(double x) { return SinLookup(x); }

float MATH_Cos(double x) { return SinLookup(x + kQuarterTurn); }

// Detaches the table before freeing it, so a later lookup finds null and builds a new one. A
// second call in a row frees nothing.
void MATH_Dispose(void) {
  std::lock_guard<std::mutex> lock(gSinTableMutex);
  MEM_Free(gSinTable.exchange(nullptr));
}

// ---- Square roots ----

float MATH_FastSqrtInv(float x) {
  const float s = std::sqrt(x);
  return s == 0.0f ? 0.0f : 1.0f / s;
}

float MATH_FastSqrtI(float x) { return std::sqrt(x); }

void MATH_buildSqrtTable(void) {
  std::call_once(gSqrtTableOnce, [] {
    float* table = static_cast<float*>(std::malloc(4097 * sizeof(float)));
    if (!table) std::exit(-1);
    table[0] = 0.0f;
    for (int i = 1; i <= 4096; ++i) table[i] = std::sqrt(8192.0f / static_cast<float>(i));
    gSqrtTable = table;
  });
}

// ---- Intersections and point tests ----

int MATH_IntersectLine2d(float* outX, float* outY, float x1, float y1, float x2, float y2,
                         float x3, float y3, float x4, float y4) {
  const float d1x = x2 - x1, d1y = y2 - y1;
  const float d2x = x4 - x3, d2y = y4 - y3;
  const float den = d1y * d2x - d1x * d2y;
  // Parallel or nearly parallel lines leave outX and outY unwritten.
  if (std::fabs(static_cast<double>(den)) < 1e-4) return 0;
  // Position along the first line, not limited to 0..1, so both lines are unbounded. For
  // (0,0)-(2,2) and (0,2)-(2,0), den is 8 and t is 4 / 8 = 0.5, which gives (1,1).
  const float t = ((y3 - y1) * d2x - (x3 - x1) * d2y) / den;
  *outX = x1 + d1x * t;
  *outY = y1 + d1y * t;
  return 1;
}

int MATH_IntersectPlaneLine(const VECT4D* plane, const VERTEX* p0, const VERTEX* p1, VERTEX* out) {
  return PlaneLine(*plane, *p0, *p1, out) ? 1 : 0;
}

// Computes on each axis how far along the segment p lies, and accepts p when the axes agree. The
// tolerance is therefore a fraction of the segment, not a distance.
int MATH_PointOnSeg3D(const VERTEX* a, const VERTEX* b, const VERTEX* p, float tolerance) {
  float t[3];
  for (int k = 0; k < 3; ++k) {
    const float span = Comp(*b, k) - Comp(*a, k);
    const float off = Comp(*p, k) - Comp(*a, k);
    if (std::fabs(static_cast<double>(span)) > 1e-5) {
      t[k] = off / span;
      if (t[k] < 0.0f || t[k] > 1.0f) return 0;
    } else {
      if (std::fabs(static_cast<double>(off)) > 1e-5) return 0;
      t[k] = -1.0f;  // no parameter on this axis
    }
  }
  // An axis marked -1 can borrow a positive parameter from another, so that it does not count as a
  // disagreement: t = (0.5, -1, -1) makes r, ty and tz all 0.5.
  const float r = t[0] >= 0.0f ? t[0] : (t[1] > 0.0f ? t[1] : t[2]);
  const float ty = t[1] >= 0.0f ? t[1] : (r > 0.0f ? r : t[2]);
  const float tz = t[2] >= 0.0f ? t[2] : (r > 0.0f ? r : ty);
  return (std::fabs(r - ty) < tolerance && std::fabs(r - tz) < tolerance) ? 1 : 0;
}

// Projects the polygon to two coordinates with p at the origin and counts the edges that cross the
// positive u axis; an odd count means inside. p is taken to lie on the plane already, which is not
// checked here.
int MATH_InsidePoly3D(const VERTEX* corners, int n, const VECT4D* plane, const VERTEX* p) {
  if (n <= 0) return 0;
  PolyScratch& scratch = tPolyScratch;
  // Too little memory gives the same 0 as a point outside.
  if (!scratch.Reserve(n)) return 0;

  const float a = std::fabs(plane->a), b = std::fabs(plane->b), c = std::fabs(plane->c);
  int ku, kw;  // the two coordinates kept
  // Drops the coordinate where the normal is largest, so the projected polygon cannot collapse
  // into a line. A normal of (0, 0.6, 0.8) keeps x and y.
  if (c >= a && c >= b) {
    ku = 0, kw = 1;
  } else if (a <= b && c <= b) {
    ku = 0, kw = 2;
  } else {
    ku = 1, kw = 2;
  }
  const float pu = Comp(*p, ku), pw = Comp(*p, kw);
  float* pts = scratch.points;
  // Corner 0 is stored again at the end, so edge i can read points i and i + 1 without wrapping;
  // this is the extra point Reserve makes room for.
  for (int i = 0; i <= n; ++i) {
    const VERTEX& v = corners[i < n ? i : 0];
    pts[2 * i] = Comp(v, ku) - pu;
    pts[2 * i + 1] = Comp(v, kw) - pw;
  }

  int crossings = 0;
  for (int i = 0; i < n; ++i) {
    const float u0 = pts[2 * i], w0 = pts[2 * i + 1];
    const float u1 = pts[2 * i + 2], w1 = pts[2 * i + 3];
    // An end with w = 0 counts as the upper side. An outline that passes through the axis at a
    // corner is thus counted for one of its two edges, and edges along the axis are skipped.
    if ((w0 < 0.0f) == (w1 < 0.0f)) continue;
    if (u0 > 0.0f && u1 > 0.0f) {
      ++crossings;
    } else if ((u0 > 0.0f) != (u1 > 0.0f)) {
      const float dw = w1 - w0;
      // Where the edge meets the axis: from (3,-1) to (-1,1), dw is 2 and x is 3 - 2 = 1, a
      // crossing. A nearly flat edge gets 0 and is not counted.
      const float x = std::fabs(static_cast<double>(dw)) <= 1e-5 ? 0.0f : u0 - w0 * (u1 - u0) / dw;
      if (x > 1e-5) ++crossings;
    }
  }
  return crossings & 1;
}

int MATH_IntersectLinePoly3D(const VERTEX* p0, const VERTEX* p1, const VERTEX* corners, int n,
                             const VECT4D* plane, VERTEX* out) {
  if (!PlaneLine(*plane, *p0, *p1, out)) return 0;
  // PlaneLine treats the line as unbounded, so the segment test is what limits the hit to p0..p1.
  // By now out holds the plane point, even if the result is 0.
  return (MATH_PointOnSeg3D(p0, p1, out, 0.025f) && MATH_InsidePoly3D(corners, n, plane, out)) ? 1 : 0;
}

int MATH_IntersectRaySphere(const VERTEX* origin, const VERTEX* through, const VERTEX* center,
                            VERTEX* out, float radius) {
  VERTEX u = Sub(*center, *origin);
  VERTEX w = Sub(*through, *origin);
  const float su = MATH_FastSqrtInv(Dot(u, u));
  const float sw = MATH_FastSqrtInv(Dot(w, w));
  u = VERTEX{u.x * su, u.y * su, u.z * su};
  w = VERTEX{w.x * sw, w.y * sw, w.z * sw};
  const float c = Dot(u, w);
  const float q = radius * radius - (Dot(u, u) - c * c);
  if (q < 0.0f) return 0;
  const float t = c - std::sqrt(q);
  *out = VERTEX{origin->x + t * w.x, origin->y + t * w.y, origin->z + t * w.z};
  return 1;
}

// ---- Areas and distances ----

float MATH_AreaOfPolygon(int n, const VERTEX* corners, VERTEX normal) {
  if (n < 1) return 0.0f;
  const float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  int drop;
  if (ax > ay)
    drop = ax > az ? 0 : 2;
  else
    drop = ay > az ? 1 : 2;
  const int ku = drop == 0 ? 1 : 0;
  const int kw = drop == 2 ? 1 : 2;
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) {
    const int i = (k + 1) % n, j = (k + 2) % n;
    // Adds up twice the signed area of the projection. The unit square in the xy plane gives 2,
    // and the sign follows the winding in the two kept coordinates.
    sum += Comp(corners[i], ku) * (Comp(corners[j], kw) - Comp(corners[k], kw));
  }
  const float dropped = drop == 0 ? ax : (drop == 1 ? ay : az);
  // Undoes the shrinking caused by the projection. The normal may have any length except zero,
  // because its largest component is the divisor.
  return sum * std::sqrt(ax * ax + ay * ay + az * az) / (2.0f * dropped);
}

float MATH_TriangleArea(const VERTEX* a, const VERTEX* b, const VERTEX* c) {
  const VERTEX n = Cross(Sub(*b, *a), Sub(*c, *a));
  return 0.5f * std::sqrt(Dot(n, n));
}

float MATH_TriangleAreaFromLengths(float a, float b, float c) {
  const float s = (a + b + c) * 0.5f;
  const float p = s * (s - a) * (s - b) * (s - c);
  // Rounding can push a degenerate triangle's product just below zero.
  return std::sqrt(p < 0.0f ? 0.0f : p);
}

float MATH_Dist2D(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1, dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

// ---- Barycentric coordinates ----

void MATH_Barycentric(float* u, float* v, float* w, float x0, float y0, float x1, float y1,
                      float x2, float y2, float px, float py) {
  const double d01 = Dist2D(x0, y0, x1, y1);
  const double d12 = Dist2D(x1, y1, x2, y2);
  const double d20 = Dist2D(x2, y2, x0, y0);
  const double dp0 = Dist2D(px, py, x0, y0);
  const double dp1 = Dist2D(px, py, x1, y1);
  const double dp2 = Dist2D(px, py, x2, y2);
  // Each weight is the area p spans with the edge opposite a corner, divided by this one, so the
  // triangle must not be degenerate. Areas carry no sign: a point outside gets weights that add up
  // to more than 1, not a negative one.
  const double whole = HeronArea(d01, d12, d20);
  *u = static_cast<float>(HeronArea(dp1, d12, dp2) / whole);
  *v = static_cast<float>(HeronArea(dp0, d20, dp2) / whole);
  *w = static_cast<float>(HeronArea(dp0, d01, dp1) / whole);
}

int MATH_GetBarycentricCoords2D(const VERTEX* triangle, const float* point, VERTEX* out) {
  const VERTEX& p0 = triangle[0];
  const float ex = triangle[1].x - p0.x, ey = triangle[1].y - p0.y;
  const float mx = triangle[2].x - p0.x, my = triangle[2].y - p0.y;
  const float hx = point[0] - p0.x, hy = point[1] - p0.y;
  float s = 1.0f, t = 0.0f;
  bool candidate = false;  // parameters in range so far
  if (std::fabs(static_cast<double>(ex)) > 1e-6) {
    const float den = ex * my - ey * mx;
    if (std::fabs(static_cast<double>(den)) > 1e-6) {
      // Solves h = s·e + t·m, with e and m the edges from corner 0 to corners 1 and 2; the cross
      // product with e removes s. The upper limits just above 1 keep points on the border inside
      // despite rounding.
      t = (ex * hy - ey * hx) / den;
      if (t >= 0.0f && t < 1.000001) {
        s = (hx - mx * t) / ex;
        candidate = s >= 0.0f;
      }
    }
  } else if (std::fabs(static_cast<double>(ey)) > 1e-6 && std::fabs(static_cast<double>(mx)) > 1e-6) {
    // Edge e has no x extent here, so the x equation alone gives t, and s follows from y.
    t = hx / mx;
    if (t >= 0.0f && t < 1.000001) {
      s = (hy - my * t) / ey;
      candidate = s >= 0.0f;
    }
  }
  if (candidate && s + t < 1.000001) {
    MATH_Barycentric(&out->x, &out->y, &out->z, p0.x, p0.y, triangle[1].x, triangle[1].y,
                     triangle[2].x, triangle[2].y, point[0], point[1]);
    return 1;
  }
  *out = VERTEX{s + t, t, 1.0f - s - 2.0f * t};
  return 0;
}

void MATH_BarycentricToCartesian(const VERTEX* weights, const VERTEX* triangle, VERTEX* out) {
  // Built completely before it is stored, so out may be the same vertex as weights or a corner of
  // the triangle.
  const VERTEX r{
      weights->x * triangle[0].x + weights->y * triangle[1].x + weights->z * triangle[2].x,
      weights->x * triangle[0].y + weights->y * triangle[1].y + weights->z * triangle[2].y,
      weights->x * triangle[0].z + weights->y * triangle[1].z + weights->z * triangle[2].z};
  *out = r;
}

// ---- Vectors and planes ----

void MATH_GetPerpendicularVector(const VERTEX* a, const VERTEX* b, VERTEX* out, float scale) {
  const VERTEX d = Sub(*b, *a);
  const float len = std::sqrt(Dot(d, d));
  VERTEX n{0.0f, 0.0f, 0.0f};
  if (len != 0.0f) n = VERTEX{d.x / len, d.y / len, d.z / len};
  const float dx = std::fabs(d.x), dy = std::fabs(d.y), dz = std::fabs(d.z);
  VERTEX e;
  // Picks the axis on which d has its smallest component. It is never parallel to a nonzero d, so
  // the cross product below cannot vanish.
  if (dx >= dz && dz <= dy)
    e = VERTEX{0.0f, 0.0f, 1.0f};
  else if (dx >= dy && dz >= dy)
    e = VERTEX{0.0f, 1.0f, 0.0f};
  else
    e = VERTEX{1.0f, 0.0f, 0.0f};
  const VERTEX c = Cross(n, e);
  // The result has length len * scale times the sine of the angle between d and e, and is zero
  // when a equals b. For d = (3,0,4) and scale 1, e is the y axis and the result is (-4,0,3).
  const float f = len * scale;
  *out = VERTEX{f * c.x, f * c.y, f * c.z};
}

void MATH_GetPleq(const VERTEX* points, int n, VECT4D* plane) {
  if (n <= 0) return;
  float nx = 0.0f, ny = 0.0f, nz = 0.0f;
  for (int i = 0; i < n; ++i) {
    const VERTEX& prev = points[i == 0 ? n - 1 : i - 1];
    const VERTEX& cur = points[i];
    // Sums over all edges, so collinear neighbours or slightly non-planar corners do not spoil the
    // normal. It points to the side from which the corners run counterclockwise.
    nx += (prev.y - cur.y) * (prev.z + cur.z);
    ny += (prev.z - cur.z) * (prev.x + cur.x);
    nz += (prev.x - cur.x) * (prev.y + cur.y);
  }
  const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
  // Corners without area keep a zero normal, and PlaneLine then rejects the plane as parallel to
  // every line.
  if (len != 0.0f) {
    nx /= len;
    ny /= len;
    nz /= len;
  }
  const VERTEX normal{nx, ny, nz};
  float sum = 0.0f;
  // Averaging over the points puts the plane through their centroid instead of favouring one
  // corner.
  for (int i = 0; i < n; ++i) sum += Dot(normal, points[i]);
  *plane = VECT4D{nx, ny, nz, -sum / static_cast<float>(n)};
}

}  // extern "C"
