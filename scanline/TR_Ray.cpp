/*
 * Finds where rays meet boxes, triangles, mesh triangles and ribbons, works out surface data at
 * the hit, and keeps ray structures in a least-recently-used cache. A ray enters a hit record
 * through reset, which opens the search range tMin to t; each primitive's rayIntersect then lowers
 * t through update, so the record ends with the nearest hit found so far. postIntersect fills the
 * derivatives from the primitive, and calcDifferentials afterwards rescales them to the ray's
 * footprint. Normal and texture queries go back through the record's ray and primitive pointers,
 * so both objects must outlive the record's use.
 */
#include "TR_Ray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TR_Platform.h"
#include "TR_World.h"

FILE* TR_fopen(char const* path, char const* mode) {
  // A missing path or mode reads as a failed open, so callers have one null result to check.
  if (!path || !mode) return nullptr;
  return fopen(path, mode);
}

namespace {

inline TRAX_Vector3 V(float x, float y, float z) { return TRAX_Vector3{x, y, z}; }
inline TRAX_Vector3 V(float const* a) { return TRAX_Vector3{a[0], a[1], a[2]}; }
inline TRAX_Vector3 operator+(TRAX_Vector3 a, TRAX_Vector3 b) { return V(a.x + b.x, a.y + b.y, a.z + b.z); }
inline TRAX_Vector3 operator-(TRAX_Vector3 a, TRAX_Vector3 b) { return V(a.x - b.x, a.y - b.y, a.z - b.z); }
inline TRAX_Vector3 operator*(TRAX_Vector3 a, float k) { return V(a.x * k, a.y * k, a.z * k); }
inline float dot(TRAX_Vector3 a, TRAX_Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline TRAX_Vector3 cross(TRAX_Vector3 a, TRAX_Vector3 b) {
  return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float length(TRAX_Vector3 a) { return std::sqrt(dot(a, a)); }
// Unit vector; a zero vector stays zero.
inline TRAX_Vector3 unit(TRAX_Vector3 a) {
  const float l = length(a);
  return l > 0.0f ? a * (1.0f / l) : a;
}
// Any index other than 0 or 1 yields z; callers keep i within 0 to 2.
inline float comp(TRAX_Vector3 const& a, int i) { return i == 0 ? a.x : i == 1 ? a.y : a.z; }

}  // namespace

// ---- Rays and hit records ----

void TRAX_Ray::set(float const o[3], float const d[3]) {
  // Field by field: a block clear of the whole record costs more than the
  // rest of a library query's set-up.
  for (int i = 0; i < 3; ++i) {
    origin[i] = o[i];
    direction[i] = d[i];
    // Components within 1e-6 of zero get a large finite inverse instead of an infinite one, so
    // that later products with a zero distance do not turn into a non-number. A component of 0.5
    // gives 2, one of 0 gives 1e6.
    invDirection[i] = (d[i] >= -1e-6f && d[i] <= 1e-6f) ? 1e6f : 1.0f / d[i];
    dOdx[i] = dOdy[i] = dDdx[i] = dDdy[i] = 0.0f;
  }
  hasDifferentials = 0;
}

// Must run before each new search: it drops the last hit and widens the range to everything in
// front of the origin. A caller wanting a shorter range sets tMin and t after this call, since
// both are overwritten here.
void TRAX_RayIntersection::reset(TRAX_Ray* r, TRAX_Intersectable const* origin, int32_t skipId) {
  ray = r;
  originPrimitive = origin;
  tMin = 0.0f;
  t = float(TRAX_RI_INF);
  uv[0] = uv[1] = 0.0f;
  // A small non-zero step, because the primitives' default derivative queries compare the surface
  // at uv with the surface at uv plus duv; a step of 0 would give zero vectors.
  duv[0] = duv[1] = 1e-5f;
  dst[0] = dst[1] = 1e-5f;
  dPdu[0] = 1, dPdu[1] = 0, dPdu[2] = 0;
  dPdv[0] = 0, dPdv[1] = 1, dPdv[2] = 0;
  for (int i = 0; i < 3; ++i) dNdu[i] = dNdv[i] = 0.0f;
  primitive = nullptr;
  skipObject(skipId);
}

// Records the hit but leaves the derivative fields as they were; postIntersect fills those. p is
// dereferenced for its object id, so it must not be null.
void TRAX_RayIntersection::update(float tHit, TRAX_Primitive const* p, TRAX_Vector2 const& hitUV) {
  t = tHit;
  primitive = p;
  uv[0] = hitUV.x;
  uv[1] = hitUV.y;
  objectId = p->getObjectId();
}

// t counts in lengths of the direction vector, which need not be a unit vector: direction (0,0,2)
// with t = 3 lands 6 units from the origin.
TRAX_Vector3 TRAX_RayIntersection::P() const { return V(ray->origin) + V(ray->direction) * t; }
TRAX_Vector3 TRAX_RayIntersection::N() const { return primitive->getShadingNormal(*this); }
TRAX_Vector3 TRAX_RayIntersection::Ng() const { return primitive->getSurfaceNormal(*this); }
TRAX_Vector2 TRAX_RayIntersection::st() const { return primitive->getst(*this); }
TRAX_Vector3 TRAX_RayIntersection::PRef() const { return primitive->getPRef(*this); }
TRAX_Vector3 TRAX_RayIntersection::I() const { return V(ray->direction); }
TRAX_Vector3 TRAX_RayIntersection::E() const { return V(ray->origin); }

void TRAX_RayIntersection::calcDifferentials() {
  if (!ray || !ray->hasDifferentials || !primitive || !primitive->isPoly()) return;
  // The cast rests on isPoly alone, so a class may answer true there only if it derives from
  // TRAX_Polygon.
  TRAX_Polygon const* poly = static_cast<TRAX_Polygon const*>(primitive);
  const TRAX_Vector3 Ng = primitive->getSurfaceNormal(*this), D = V(ray->direction);
  const float k = 1.0f / dot(Ng, D);
  // Offset of the neighbouring pixel's ray after the same distance t, before it is brought back
  // onto the surface.
  const TRAX_Vector3 ox = V(ray->dOdx) + V(ray->dDdx) * t, oy = V(ray->dOdy) + V(ray->dDdy) * t;
  // Slides each offset along the ray direction until it lies in the surface plane. With Ng =
  // (0,0,1), D = (0.6,0,-0.8) and ox = (0.08,0,0.06), k is -1.25, the slide is D times -0.075, and
  // dPdx becomes (0.125,0,0).
  TRAX_Vector3 dPdx = ox - D * (k * dot(Ng, ox)), dPdy = oy - D * (k * dot(Ng, oy));
  // A ray grazing the surface makes k huge or infinite, so the offsets are bounded here. The limit
  // stands first in std::max, which therefore returns -1e8 for a value that is not a number, and
  // nothing unbounded reaches the lengths below.
  auto clampV = [](TRAX_Vector3& v) {
    v.x = std::min(1e8f, std::max(-1e8f, v.x));
    v.y = std::min(1e8f, std::max(-1e8f, v.y));
    v.z = std::min(1e8f, std::max(-1e8f, v.z));
  };
  clampV(dPdx);
  clampV(dPdy);
  // Keeps the directions found by postIntersect and takes only the lengths from the footprint.
  // Running postIntersect after this would overwrite the scaled vectors.
  const TRAX_Vector3 u = unit(V(dPdu)) * length(dPdx), v = unit(V(dPdv)) * length(dPdy);
  dPdu[0] = u.x, dPdu[1] = u.y, dPdu[2] = u.z;
  dPdv[0] = v.x, dPdv[1] = v.y, dPdv[2] = v.z;
  // The footprint size now sits in the lengths of dPdu and dPdv, so the step that goes with them
  // becomes 1.
  duv[0] = duv[1] = 1.0f;
  const TRAX_Vector3 c0 = poly->getCoord(0), c1 = poly->getCoord(1), c2 = poly->getCoord(2);
  const TRAX_Vector2 t0 = poly->getTexCoord(0), t1 = poly->getTexCoord(1), t2 = poly->getTexCoord(2);
  const TRAX_Vector3 e1 = c0 - c2, e2 = c1 - c2, n = cross(e1, e2);
  const float ln = length(n);
  // A triangle without area has no texture gradient. dst then keeps its earlier value, while dPdu,
  // dPdv and duv have already been replaced.
  if (!(ln > 0.0f)) return;
  const TRAX_Vector3 nh = n * (1.0f / ln);
  // Gradients of the weights of corners 0 and 1 over the plane: A gives 1 along e1 and 0 along e2,
  // B the reverse. The weight of corner 2 is one minus the others, hence the minus sums below. For
  // corners (1,0,0), (0,1,0) and the origin, A is the x axis and B the y axis, so dPdx =
  // (0.01,0,0) changes the weight of corner 0 by 0.01.
  const TRAX_Vector3 A = cross(e2, nh) * (1.0f / ln), B = cross(nh, e1) * (1.0f / ln);
  const float dadx = dot(A, dPdx), dady = dot(A, dPdy), dbdx = dot(B, dPdx), dbdy = dot(B, dPdy);
  const float dsdx = t0.x * dadx + t1.x * dbdx - t2.x * (dadx + dbdx);
  const float dsdy = t0.x * dady + t1.x * dbdy - t2.x * (dady + dbdy);
  const float dtdx = t0.y * dadx + t1.y * dbdx - t2.y * (dadx + dbdx);
  const float dtdy = t0.y * dady + t1.y * dbdy - t2.y * (dady + dbdy);
  // The wider of the two pixel directions decides the filter width for each texture axis.
  dst[0] = std::max(std::fabs(dsdx), std::fabs(dsdy));
  dst[1] = std::max(std::fabs(dtdx), std::fabs(dtdy));
}

// ---- Boxes ----

TRAX_AABox::TRAX_AABox() : halfSize{0, 0, 0}, centre{0, 0, 0}, empty(true) {}

TRAX_AABox::TRAX_AABox(float const minimum[3], float const maximum[3]) {
  init(minimum[0], maximum[0], minimum[1], maximum[1], minimum[2], maximum[2]);
}

TRAX_AABox::TRAX_AABox(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax) {
  init(xmin, xmax, ymin, ymax, zmin, zmax);
}

void TRAX_AABox::init(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax) {
  const float lo[3] = {xmin, ymin, zmin}, hi[3] = {xmax, ymax, zmax};
  for (int i = 0; i < 3; ++i) {
    // Taken through double, which gives the float results bit for bit,
    // save that a box wider than the float range (corners near 3e38 of
    // either sign) keeps a finite half size instead of an infinite one.
    centre[i] = float((double(lo[i]) + double(hi[i])) / 2.0);
    halfSize[i] = float((double(hi[i]) - double(lo[i])) / 2.0);
  }
  updateEmpty();
}

// One thin axis is enough: a box with a full width of at most 1e-9 on any axis counts as empty, so
// the box of a triangle lying in the plane z = 0 is empty although it has width in x and y. centre
// and halfSize stay valid in that case.
void TRAX_AABox::updateEmpty() {
  empty = false;
  for (int i = 0; i < 3; ++i)
    if (double(2.0f * halfSize[i]) <= 1e-9) empty = true;
}

bool TRAX_AABox::inside(TRAX_Vector3 const& p) const {
  if (empty) return false;
  for (int i = 0; i < 3; ++i) {
    const float v = comp(p, i);
    if (double(minimum(i) - v) > 1e-9 || double(v - maximum(i)) > 1e-9) return false;
  }
  return true;
}

void TRAX_AABox::unify(TRAX_AABox const& other) {
  // An empty box takes the other one over whole, so a default-made box can start a running union
  // without pulling in the origin.
  if (empty) {
    *this = other;
    return;
  }
  float lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::min(minimum(i), other.minimum(i));
    hi[i] = std::max(maximum(i), other.maximum(i));
  }
  init(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
}

bool TRAX_AABox::boxIntersect(TRAX_AABox const& other) const {
  if (empty || other.empty) return false;
  // Measures the gap between the two intervals on each axis; touching boxes and gaps up to 1e-6
  // still count as meeting. Intervals 0 to 1 and 1.5 to 2 leave a gap of 0.5 and settle the answer
  // at once.
  for (int i = 0; i < 3; ++i)
    if (std::max(minimum(i), other.minimum(i)) - std::min(maximum(i), other.maximum(i)) > 1e-6f) return false;
  return true;
}

namespace {

// Whether the face crossing at distance d is accepted: beyond eps, nearer
// than t by more than eps, and strictly inside the face rectangle.
bool faceAccepted(TRAX_AABox const& box, TRAX_Ray const& ray, int a, double d, double t) {
  const double eps = 1e-9;
  // Written as negated comparisons so that a distance that is not a number is rejected too.
  if (!(d > eps) || !(t - d > eps)) return false;
  for (int b = 0; b < 3; ++b) {
    // The crossing lies on the face's own plane by construction, so only the two other axes need a
    // check.
    if (b == a) continue;
    const double off = (double(box.centre[b]) - ray.origin[b]) - double(ray.direction[b]) * d;
    if (!(box.halfSize[b] - std::fabs(off) > eps)) return false;
  }
  return true;
}

}  // namespace

// Answers whether the ray crosses a face before hit.t and leaves the record unchanged. Both faces
// of each axis are tried, so a ray starting inside is found through the face where it leaves; one
// that starts and ends inside crosses no face and gives false.
bool TRAX_AABox::testRayIntersect(TRAX_RayIntersection const& hit) const {
  if (empty || !hit.ray) return false;
  TRAX_Ray const& ray = *hit.ray;
  for (int a = 0; a < 3; ++a) {
    // A ray running parallel to this pair of faces cannot cross them, and the test also keeps the
    // division in rayIntersect away from zero.
    if (!(std::fabs(double(ray.direction[a])) > 1e-9)) continue;
    const float faces[2] = {centre[a] + halfSize[a], centre[a] - halfSize[a]};
    for (float face : faces) {
      const double d = (double(face) - ray.origin[a]) * double(ray.invDirection[a]);
      if (faceAccepted(*this, ray, a, d, hit.t)) return true;
    }
  }
  return false;
}

// Makes the same face tests as testRayIntersect but moves hit.t to the nearest crossing. No
// primitive is recorded, so the primitive field says nothing about a box hit.
bool TRAX_AABox::rayIntersect(TRAX_RayIntersection& hit) const {
  if (empty || !hit.ray) return false;
  TRAX_Ray const& ray = *hit.ray;
  bool any = false;
  for (int a = 0; a < 3; ++a) {
    if (!(std::fabs(double(ray.direction[a])) > 1e-9)) continue;
    const float faces[2] = {centre[a] + halfSize[a], centre[a] - halfSize[a]};
    for (float face : faces) {
      const double d = (double(face) - ray.origin[a]) * (1.0 / double(ray.direction[a]));
      if (faceAccepted(*this, ray, a, d, hit.t)) {
        // Lowering t at once makes each later face compete with the nearest so far, so the order
        // of the faces does not matter.
        hit.t = float(d);
        any = true;
      }
    }
  }
  return any;
}

// ---- All hits along a ray ----

void TRAX_RayAccelerator::allRayIntersectInit(TRAX_RayIntersection* hit) {
  allHit = hit;
  allTravelled = 0;
  allRemaining = hit ? double(hit->t) : 0.0;
  allLastPrimitive = hit ? hit->originPrimitive : nullptr;
  // The walk advances its own copy of the origin, so the caller's ray stays as it was and
  // distances can be reported from its start.
  if (hit && hit->ray) memcpy(allOrigin, hit->ray->origin, sizeof(allOrigin));
  allReported.clear();
}

bool TRAX_RayAccelerator::next() {
  if (!allHit || !allHit->ray) return false;
  // A fresh ray from the last hit on, without differentials, that may not
  // hit the primitive it leaves.
  TRAX_Ray ray;
  ray.set(allOrigin, allHit->ray->direction);
  TRAX_RayIntersection hit;
  // Only the primitive left last is skipped, so of two surfaces lying one
  // on the other (a decal on a wall) each is met again from the other at a
  // distance of rounding, and the walk would step between them without
  // end. A primitive already reported is passed over instead: the search
  // goes on strictly beyond it, and ends, as a line crosses each primitive
  // once at most.
  float beyond = 0.0f;
  for (;;) {
    // reset puts tMin back to 0 and t to the far limit, so both have to be set after it on each
    // pass.
    hit.reset(&ray, allLastPrimitive, allHit->skipObjectId);
    hit.tMin = beyond;
    hit.t = float(allRemaining);
    if (!rayIntersect(hit) || !hit.primitive) return false;
    if (std::find(allReported.begin(), allReported.end(), hit.primitive) == allReported.end()) break;
    // tMin is an exclusive bound in the primitives, so the next pass cannot return the same
    // distance and the loop moves forward.
    beyond = hit.t;
  }
  allReported.push_back(hit.primitive);
  // Distances found here start at the moved origin, while the caller's record needs them from the
  // ray's start. With a limit of 10 and surfaces at 2 and 5, the first call finds 2 and leaves 8;
  // the second finds 3, reports 2 + 3 = 5 and leaves 5.
  allTravelled += double(hit.t);
  for (int i = 0; i < 3; ++i) allOrigin[i] += hit.t * ray.direction[i];
  allRemaining -= double(hit.t);
  allLastPrimitive = hit.primitive;
  // Only distance, primitive, uv and object id reach the caller's record; its derivative fields
  // still need postIntersect for each reported hit.
  allHit->update(float(allTravelled), hit.primitive, TRAX_Vector2{hit.uv[0], hit.uv[1]});
  return true;
}

// ---- Intersectable and primitive defaults ----

bool TRAX_Intersectable::boxIntersect(TRAX_AABox const& box) const { return boundingBox().boxIntersect(box); }

// For an axis above 2, out is left untouched, so the caller has to fill it beforehand if it may
// pass one.
void TRAX_Intersectable::boundingInterval(unsigned axis, TRAX_Vector2& out) const {
  const TRAX_AABox box = boundingBox();
  if (axis > 2) return;
  out.x = box.centre[axis] - box.halfSize[axis];
  out.y = box.centre[axis] + box.halfSize[axis];
}

namespace {
inline TRAX_Vector2 hitUV(TRAX_RayIntersection const& hit) { return TRAX_Vector2{hit.uv[0], hit.uv[1]}; }
}  // namespace

TRAX_Vector3 TRAX_Primitive::getSurfaceNormal(TRAX_RayIntersection const& hit) const {
  return surfaceNormal(hitUV(hit));
}
TRAX_Vector3 TRAX_Primitive::getShadingNormal(TRAX_RayIntersection const& hit) const {
  return shadingNormal(hitUV(hit));
}
TRAX_Vector2 TRAX_Primitive::getst(TRAX_RayIntersection const& hit) const { return st(hitUV(hit)); }
TRAX_Vector2 TRAX_Primitive::getdst(TRAX_RayIntersection const& hit) const {
  return TRAX_Vector2{hit.duv[0], hit.duv[1]};
}
// Finite difference for primitives without a formula of their own: reference position here minus
// the one a step of duv along u. It is not divided by the step, so the result scales with duv. The
// three functions after it work alike, on v or on the shading normal.
TRAX_Vector3 TRAX_Primitive::getdPdu(TRAX_RayIntersection const& hit) const {
  const TRAX_Vector2 uv = hitUV(hit);
  return PRef(uv) - PRef(TRAX_Vector2{uv.x + hit.duv[0], uv.y});
}
TRAX_Vector3 TRAX_Primitive::getdPdv(TRAX_RayIntersection const& hit) const {
  const TRAX_Vector2 uv = hitUV(hit);
  return PRef(uv) - PRef(TRAX_Vector2{uv.x, uv.y + hit.duv[1]});
}
TRAX_Vector3 TRAX_Primitive::getdNdu(TRAX_RayIntersection const& hit) const {
  const TRAX_Vector2 uv = hitUV(hit);
  return shadingNormal(uv) - shadingNormal(TRAX_Vector2{uv.x + hit.duv[0], uv.y});
}
TRAX_Vector3 TRAX_Primitive::getdNdv(TRAX_RayIntersection const& hit) const {
  const TRAX_Vector2 uv = hitUV(hit);
  return shadingNormal(uv) - shadingNormal(TRAX_Vector2{uv.x, uv.y + hit.duv[1]});
}
TRAX_Vector3 TRAX_Primitive::getPRef(TRAX_RayIntersection const& hit) const { return PRef(hitUV(hit)); }

// ---- Triangles ----

TRAX_Triangle::TRAX_Triangle(TRAX_Vector3 const& p0, TRAX_Vector3 const& p1, TRAX_Vector3 const& p2,
                             TRAX_Vector2 const& s0, TRAX_Vector2 const& s1, TRAX_Vector2 const& s2,
                             TRAX_Vector3 const& n0, TRAX_Vector3 const& n1, TRAX_Vector3 const& n2,
                             TRAX_Vector3 const& ref0, TRAX_Vector3 const& ref1, TRAX_Vector3 const& ref2,
                             int attribute, int object)
    : TRAX_Polygon(attribute, object),
      vertex0(p0),
      edge1(p1 - p0),
      edge2(p2 - p0),
      st0(s0),
      stEdge1{s1.x - s0.x, s1.y - s0.y},
      stEdge2{s2.x - s0.x, s2.y - s0.y},
      pRef0(ref0),
      pRefEdge1(ref1 - ref0),
      pRefEdge2(ref2 - ref0),
      normal0(n0),
      normal1(n1),
      normal2(n2) {}

TRAX_AABox TRAX_Triangle::boundingBox() const {
  // Corners are rebuilt from vertex0 and the edges, the same values the hit test works with, so
  // the box encloses the triangle as rays see it.
  const TRAX_Vector3 a = vertex0, b = vertex0 + edge1, c = vertex0 + edge2;
  return TRAX_AABox(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}),
                    std::max({a.y, b.y, c.y}), std::min({a.z, b.z, c.z}), std::max({a.z, b.z, c.z}));
}

bool TRAX_Triangle::rayIntersect(TRAX_RayIntersection& hit) const {
  if (excluded(hit)) return false;
  const TRAX_Vector3 D = V(hit.ray->direction), O = V(hit.ray->origin);
  // Solves for distance and barycentric coordinates through the determinant det. u, v and the
  // distance all carry det as a common factor, and the division waits until the inside tests have
  // passed, so most misses cost no division.
  const TRAX_Vector3 p = cross(D, edge2);
  const float det = dot(edge1, p);
  // A ray counts as running in the triangle's plane when det is within
  // 1e-6 of zero. det grows with the lengths of the direction and of both
  // edges, so that bound alone would take every ray through a triangle of
  // a thousandth of a unit (a finely diced mesh), or along a short shadow
  // ray's direction, for one in its plane and never hit it: below unit
  // lengths the bound shrinks with them.
  float flat = 1e-6f;
  if (std::fabs(det) <= flat) {
    auto length2 = [](TRAX_Vector3 const& a) { return double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z; };
    // Worked out only when det is already small, as it is rarely needed, and in double because the
    // product of three squared lengths can underflow a float. A unit direction and edges of 0.001
    // give a scale of 1e-12 and a bound of 1e-12, so a head-on det of 1e-6 now counts as a hit.
    const double scale = length2(D) * length2(edge1) * length2(edge2);
    if (scale < 1.0) flat = float(1e-6 * std::sqrt(scale));
  }
  const TRAX_Vector3 s = O - vertex0;
  TRAX_Vector3 q;
  float u, v;
  // The sign of det tells which side the ray comes from, and both sides can be hit. Comparisons
  // are strict, so a triangle with a zero edge, where det and the bound are both 0, falls through
  // to the last branch and is never divided by.
  if (det > flat) {
    u = dot(s, p);
    if (u < 0.0f || u > det) return false;
    q = cross(s, edge1);
    v = dot(D, q);
    if (v < 0.0f || u + v > det) return false;
  } else if (det < -flat) {
    u = dot(s, p);
    if (u > 0.0f || u < det) return false;
    q = cross(s, edge1);
    v = dot(D, q);
    if (v > 0.0f || u + v < det) return false;
  } else {
    return false;
  }
  const float tHit = dot(edge2, q) / det;
  // Both ends are excluded: a surface at exactly the distance already held does not replace the
  // earlier one, and next relies on the lower end to get past a reported primitive.
  if (!(hit.tMin < tHit && tHit < hit.t)) return false;
  // The record is touched only here, after every test, so a miss leaves an earlier hit intact.
  hit.update(tHit, this, TRAX_Vector2{u / det, v / det});
  return true;
}

namespace {

// Separating-axis triangle/box overlap on the box centred at the origin.
bool planeBoxOverlap(TRAX_Vector3 n, TRAX_Vector3 v, float const h[3]) {
  float vmin[3], vmax[3];
  for (int i = 0; i < 3; ++i) {
    const float ni = comp(n, i), vi = comp(v, i);
    if (ni > 0.0f) {
      vmin[i] = -h[i] - vi;
      vmax[i] = h[i] - vi;
    } else {
      vmin[i] = h[i] - vi;
      vmax[i] = -h[i] - vi;
    }
  }
  if (dot(n, V(vmin)) > 0.0f) return false;
  return dot(n, V(vmax)) >= 0.0f;
}

// Looks for an axis on which the projections of triangle and box are apart; finding one proves
// they do not meet. The three box axes come first because they are cheapest, then the nine
// products of triangle edges with box axes, then the triangle's normal. Touching counts as
// overlap.
bool triangleBoxOverlap(TRAX_AABox const& box, TRAX_Vector3 a, TRAX_Vector3 b, TRAX_Vector3 c) {
  const TRAX_Vector3 centre = V(box.centre);
  const float* h = box.halfSize;
  const TRAX_Vector3 v[3] = {a - centre, b - centre, c - centre};
  for (int i = 0; i < 3; ++i) {
    const float lo = std::min({comp(v[0], i), comp(v[1], i), comp(v[2], i)});
    const float hi = std::max({comp(v[0], i), comp(v[1], i), comp(v[2], i)});
    if (lo > h[i] || hi < -h[i]) return false;
  }
  const TRAX_Vector3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
  const TRAX_Vector3 axes[3] = {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)};
  for (TRAX_Vector3 const& edge : e) {
    for (TRAX_Vector3 const& axis : axes) {
      // An edge parallel to the axis gives a zero vector here; all projections and r are then 0,
      // the strict comparisons fail, and the axis separates nothing.
      const TRAX_Vector3 l = cross(edge, axis);
      const float p0 = dot(l, v[0]), p1 = dot(l, v[1]), p2 = dot(l, v[2]);
      const float r = h[0] * std::fabs(l.x) + h[1] * std::fabs(l.y) + h[2] * std::fabs(l.z);
      if (std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r) return false;
    }
  }
  // Two edges give the plane's normal, and any corner serves as the point on it.
  return planeBoxOverlap(cross(e[0], e[1]), v[0], h);
}

}  // namespace

bool TRAX_Triangle::boxIntersect(TRAX_AABox const& box) const {
  // This includes boxes that are merely flat, as updateEmpty marks those empty too.
  if (box.empty) return false;
  return triangleBoxOverlap(box, vertex0, vertex0 + edge1, vertex0 + edge2);
}

void TRAX_Triangle::boundingInterval(unsigned axis, TRAX_Vector2& out) const {
  if (axis > 2) return;
  const float a = comp(vertex0, int(axis)), b = a + comp(edge1, int(axis)), c = a + comp(edge2, int(axis));
  out.x = std::min({a, b, c});
  out.y = std::max({a, b, c});
}

TRAX_Vector3 TRAX_Triangle::surfacePoint(TRAX_Vector2 const& uv) const {
  return vertex0 + edge1 * uv.x + edge2 * uv.y;
}
TRAX_Vector3 TRAX_Triangle::surfaceNormal(TRAX_Vector2 const&) const { return unit(cross(edge1, edge2)); }
TRAX_Vector3 TRAX_Triangle::shadingNormal(TRAX_Vector2 const& uv) const {
  // uv.x belongs to corner 1, uv.y to corner 2 and the remainder to corner 0, the same weights
  // rayIntersect stores. The blend of unit normals is shorter than one, hence the rescaling.
  return unit(normal0 * (1.0f - uv.x - uv.y) + normal1 * uv.x + normal2 * uv.y);
}
TRAX_Vector2 TRAX_Triangle::st(TRAX_Vector2 const& uv) const {
  return TRAX_Vector2{st0.x + uv.x * stEdge1.x + uv.y * stEdge2.x, st0.y + uv.x * stEdge1.y + uv.y * stEdge2.y};
}
TRAX_Vector3 TRAX_Triangle::dPdu(TRAX_Vector2 const&) const { return unit(edge1); }
TRAX_Vector3 TRAX_Triangle::dPdv(TRAX_Vector2 const&) const { return unit(edge2); }
TRAX_Vector3 TRAX_Triangle::PRef(TRAX_Vector2 const& uv) const {
  return pRef0 + pRefEdge1 * uv.x + pRefEdge2 * uv.y;
}

bool TRAX_Triangle::checkInside(TRAX_Vector2 const& p) const {
  const TRAX_Vector2 c[3] = {getTexCoord(0), getTexCoord(1), getTexCoord(2)};
  for (int i = 0; i < 3; ++i) {
    TRAX_Vector2 const& a = c[i];
    TRAX_Vector2 const& b = c[(i + 1) % 3];
    const float e = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (std::trunc(e) < 0.0f) return false;
  }
  return true;
}

// Turns the edges, which are steps in barycentric coordinates, into derivatives along the texture
// axes by inverting the 2 by 2 matrix of texture edges. Rays without differentials skip this and
// keep the defaults set by reset.
void TRAX_Triangle::postIntersect(TRAX_RayIntersection& hit) const {
  if (!hit.ray || !hit.ray->hasDifferentials) return;
  const float ds1 = stEdge1.x, dt1 = stEdge1.y, ds2 = stEdge2.x, dt2 = stEdge2.y;
  const float det = ds1 * dt2 - dt1 * ds2;
  const TRAX_Vector3 dn1 = normal1 - normal0, dn2 = normal2 - normal0;
  TRAX_Vector3 pu, pv, nu, nv;
  if (det != 0.0f) {
    const float k = 1.0f / det;
    // Edges (2,0,0) and (0,3,0) with texture edges (0.5,0) and (0,1) give det 0.5 and pu =
    // (4,0,0): two units of length over half a unit of s.
    pu = (edge1 * dt2 - edge2 * dt1) * k;
    pv = (edge2 * ds1 - edge1 * ds2) * k;
    nu = (dn1 * dt2 - dn2 * dt1) * k;
    nv = (dn2 * ds1 - dn1 * ds2) * k;
  } else {
    // Texture coordinates that coincide or lie on a line cannot be inverted, so the raw edges
    // stand in, which are the derivatives along the barycentric axes.
    pu = edge1, pv = edge2, nu = dn1, nv = dn2;
  }
  // The copies rely on TRAX_Vector3 being three floats in a row, the layout of the record's
  // arrays.
  memcpy(hit.dPdu, &pu, sizeof(hit.dPdu));
  memcpy(hit.dPdv, &pv, sizeof(hit.dPdv));
  memcpy(hit.dNdu, &nu, sizeof(hit.dNdu));
  memcpy(hit.dNdv, &nv, sizeof(hit.dNdv));
}

TRAX_Vector3 TRAX_Triangle::getCoord(int i) const {
  // Any index besides 1 and 2 means corner 0; getTexCoord and getNormal follow the same rule.
  return i == 1 ? vertex0 + edge1 : i == 2 ? vertex0 + edge2 : vertex0;
}
TRAX_Vector2 TRAX_Triangle::getTexCoord(int i) const {
  const TRAX_Vector2 e = i == 1 ? stEdge1 : i == 2 ? stEdge2 : TRAX_Vector2{0, 0};
  return TRAX_Vector2{st0.x + e.x, st0.y + e.y};
}
TRAX_Vector3 TRAX_Triangle::getNormal(int i) const { return i == 1 ? normal1 : i == 2 ? normal2 : normal0; }

// Packs a direction into two bytes: the angle around z in the high byte and the angle from z in
// the low byte, both in steps of pi/128, about 1.4 degrees. (1,0,0) gives 128 and 64. The vector
// need not have unit length, but a zero vector has no angle from z and must not be passed.
short TRAX_Triangle::compressNormal(TRAX_Vector3 const& n) {
  const float pi = float(M_PI);
  const float phi = std::atan2(n.y, n.x);
  const float theta = std::acos(n.z / length(n));
  int high = int(float((double(phi) + pi) / pi * 128.0) + 0.5f);
  // A full turn rounds up to 256, which does not fit the byte; step 0 stands for the same
  // direction.
  if (high >= 256) high = 0;
  const int low = int(float(double(theta) / pi * 128.0) + 0.5f) & 0xFF;
  return short(uint16_t((high << 8) | low));
}

TRAX_Vector3 TRAX_Triangle::uncompressNormal(short c) {
  const double pi = M_PI;
  // The short is signed, so a high byte of 192 comes back as -64. That gives -192 steps instead of
  // 64, which is 256 steps or one full turn less, and so the same sine and cosine.
  const double phi = double((c >> 8) - 128) * 0.0078125 * pi;
  const double theta = double(c & 0xFF) * 0.0078125 * pi;
  // Cuts to four decimals towards zero, which removes residues such as the 6e-17 that cos gives
  // for a right angle. The result is therefore only nearly of unit length.
  auto cut = [](double x) { return float(std::copysign(std::trunc(std::fabs(x) * 10000.0) / 10000.0, x)); };
  return V(cut(std::sin(theta) * std::cos(phi)), cut(std::sin(theta) * std::sin(phi)), cut(std::cos(theta)));
}

// ---- Mesh triangles ----

TRAX_MeshTriangle::TRAX_MeshTriangle(TRAX_MeshCorner const* corners, uint32_t a, uint32_t b, uint32_t c,
                                     int attribute, int object)
    : TRAX_Polygon(attribute, object), table(corners), corner{a, b, c} {}

// Builds a full triangle on the stack for a single query, so a mesh triangle itself stores only
// three indices and a pointer to the shared corner table. The table is not copied: it must outlive
// the triangle, and the indices must lie within it. Attribute and object id go along so that the
// temporary acts for the same object.
TRAX_Triangle TRAX_MeshTriangle::whole() const {
  TRAX_MeshCorner const& a = table[corner[0]];
  TRAX_MeshCorner const& b = table[corner[1]];
  TRAX_MeshCorner const& c = table[corner[2]];
  auto v = [](float const* p) { return TRAX_Vector3{p[0], p[1], p[2]}; };
  return TRAX_Triangle(v(a.P), v(b.P), v(c.P), TRAX_Vector2{a.s, a.t}, TRAX_Vector2{b.s, b.t}, TRAX_Vector2{c.s, c.t},
                       v(a.N), v(b.N), v(c.N), v(a.PRef), v(b.PRef), v(c.PRef), attributeStackIndex, objectId);
}

TRAX_AABox TRAX_MeshTriangle::boundingBox() const { return whole().boundingBox(); }

bool TRAX_MeshTriangle::rayIntersect(TRAX_RayIntersection& hit) const {
  // Asked on this object before the temporary is made, because the temporary has an address of its
  // own and can never equal the origin primitive a record points to.
  if (excluded(hit)) return false;
  if (!whole().rayIntersect(hit)) return false;
  // The temporary has stored its own address in the record and is already gone, so the pointer
  // must be replaced before anyone follows it.
  hit.primitive = this;
  return true;
}

bool TRAX_MeshTriangle::boxIntersect(TRAX_AABox const& box) const { return whole().boxIntersect(box); }
void TRAX_MeshTriangle::boundingInterval(unsigned axis, TRAX_Vector2& out) const {
  whole().boundingInterval(axis, out);
}
TRAX_Vector3 TRAX_MeshTriangle::surfacePoint(TRAX_Vector2 const& uv) const { return whole().surfacePoint(uv); }
TRAX_Vector3 TRAX_MeshTriangle::surfaceNormal(TRAX_Vector2 const& uv) const { return whole().surfaceNormal(uv); }
TRAX_Vector3 TRAX_MeshTriangle::shadingNormal(TRAX_Vector2 const& uv) const { return whole().shadingNormal(uv); }
TRAX_Vector2 TRAX_MeshTriangle::st(TRAX_Vector2 const& uv) const { return whole().st(uv); }
TRAX_Vector3 TRAX_MeshTriangle::dPdu(TRAX_Vector2 const& uv) const { return whole().dPdu(uv); }
TRAX_Vector3 TRAX_MeshTriangle::dPdv(TRAX_Vector2 const& uv) const { return whole().dPdv(uv); }
TRAX_Vector3 TRAX_MeshTriangle::PRef(TRAX_Vector2 const& uv) const { return whole().PRef(uv); }
bool TRAX_MeshTriangle::checkInside(TRAX_Vector2 const& p) const { return whole().checkInside(p); }
void TRAX_MeshTriangle::postIntersect(TRAX_RayIntersection& hit) const { whole().postIntersect(hit); }
TRAX_Vector3 TRAX_MeshTriangle::getCoord(int i) const { return whole().getCoord(i); }
TRAX_Vector2 TRAX_MeshTriangle::getTexCoord(int i) const { return whole().getTexCoord(i); }
TRAX_Vector3 TRAX_MeshTriangle::getNormal(int i) const { return whole().getNormal(i); }

// ---- Ribbons ----

TRAX_Ribbon::TRAX_Ribbon(TRAX_Vector3 const& a, TRAX_Vector3 const& b, float r0, float r1, float v0, float v1,
                         TRAX_Vector3 const& ref, TRAX_Vector3 const& nref, float s, float t, int attribute,
                         int object)
    : TRAX_Primitive(attribute, object),
      p0(a),
      p1(b),
      radius1(r1),
      radius0(r0),
      vStart(v0),
      vEnd(v1),
      pRef(ref),
      nRef(nref),
      sRef(s),
      tRef(t) {}

TRAX_AABox TRAX_Ribbon::boundingBox() const {
  float lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    // Each end is widened by its own radius, which also covers the taper between them, as the
    // radius runs linearly.
    lo[i] = std::min(comp(p0, i) - radius0, comp(p1, i) - radius1);
    hi[i] = std::max(comp(p0, i) + radius0, comp(p1, i) + radius1);
  }
  return TRAX_AABox(lo, hi);
}

bool TRAX_Ribbon::rayIntersect(TRAX_RayIntersection& hit) const {
  if (excluded(hit)) return false;
  // A width of no number or an infinite one (hair widths gone wrong) gives
  // a strip of no size to speak of: an infinite end disc would take every
  // ray that meets its plane, through the structures that happen to reach
  // its box and not through the others. Such a hair is hit by nothing.
  if (!std::isfinite(radius0) || !std::isfinite(radius1)) return false;
  const TRAX_Vector3 D = V(hit.ray->direction), O = V(hit.ray->origin);
  const TRAX_Vector3 A = p1 - p0;
  // The strip has no fixed orientation: its plane contains the axis and turns about it to face the
  // ray as squarely as it can. The double product gives the normal, at right angles to the axis
  // and in the plane of axis and ray.
  const TRAX_Vector3 n = unit(cross(cross(D, A), A));
  const float nd = dot(n, D);
  // Reached when the ray runs along the axis or the ribbon has no length: the products vanish,
  // unit keeps the zero vector, and there is no plane to hit.
  if (nd == 0.0f) return false;
  const float tHit = (dot(n, p0) - dot(n, O)) / nd;
  if (!(tHit > hit.tMin) || tHit > hit.t) return false;
  const TRAX_Vector3 X = O + D * tHit;
  const float aa = dot(A, A);
  float s = aa > 0.0f ? dot(X - p0, A) / aa : 0.0f;
  auto dist2 = [](TRAX_Vector3 a, TRAX_Vector3 b) { return dot(a - b, a - b); };
  // s is the position along the axis, 0 at p0 and 1 at p1. Beyond either end only a round cap with
  // that end's radius can be hit, and s is clamped so that uv stays in range.
  if (s <= 0.0f) {
    if (!(dist2(p0, X) < radius0 * radius0)) return false;
    s = 0.0f;
  } else if (s >= 1.0f) {
    if (!(dist2(p1, X) < radius1 * radius1)) return false;
    s = 1.0f;
  } else {
    // The half width tapers linearly: radii 0.2 and 0.1 give 0.15 at s = 0.5. The comparison is
    // strict, so a ribbon of zero width is never hit.
    const float r = radius0 + s * (radius1 - radius0);
    if (!(dist2(p0 + A * s, X) < r * r)) return false;
  }
  // Only the position along the ribbon is kept; the position across is fixed at the middle.
  hit.update(tHit, this, TRAX_Vector2{0.5f, s});
  return true;
}

// Conservative: the box grown by the larger radius against the half-line
// from p0 along the segment (a slab test stands in for the ray-slope test;
// both answer whether the half-line meets the grown box).
bool TRAX_Ribbon::boxIntersect(TRAX_AABox const& box) const {
  if (box.empty) return false;
  const float r = std::max(radius0, radius1);
  // For a ribbon of zero length d stays zero, and the loop then just asks whether p0 lies within
  // the grown box.
  const TRAX_Vector3 d = unit(p1 - p0);
  double tNear = 0.0, tFar = 1e30;
  for (int i = 0; i < 3; ++i) {
    const double lo = double(box.minimum(i)) - r, hi = double(box.maximum(i)) + r;
    const double o = comp(p0, i), di = comp(d, i);
    // No movement on this axis means the start must already lie between the slabs; dividing would
    // give infinities, or no number at all when the start lies exactly on a bound.
    if (di == 0.0) {
      if (o < lo || o > hi) return false;
      continue;
    }
    double t0 = (lo - o) / di, t1 = (hi - o) / di;
    if (t0 > t1) std::swap(t0, t1);
    tNear = std::max(tNear, t0);
    tFar = std::min(tFar, t1);
    if (tNear > tFar) return false;
  }
  return true;
}

TRAX_Vector3 TRAX_Ribbon::surfacePoint(TRAX_Vector2 const& uv) const { return p0 + (p1 - p0) * uv.y; }
TRAX_Vector3 TRAX_Ribbon::surfaceNormal(TRAX_Vector2 const&) const { return V(1, 0, 0); }
TRAX_Vector2 TRAX_Ribbon::st(TRAX_Vector2 const& uv) const {
  return TRAX_Vector2{float(double(vStart) * (1.0 - double(uv.y)) + double(vEnd) * double(uv.y)), uv.x};
}
TRAX_Vector3 TRAX_Ribbon::dPdu(TRAX_Vector2 const&) const { return V(1, 0, 0); }
TRAX_Vector3 TRAX_Ribbon::dPdv(TRAX_Vector2 const&) const { return unit(p1 - p0); }
TRAX_Vector3 TRAX_Ribbon::PRef(TRAX_Vector2 const&) const { return pRef; }

// Sets one vector across the strip, at right angles to axis and ray, and one over its whole
// length. Unlike the triangle's version it runs for rays without differentials too, and it reads
// the ray unchecked, so hit.ray must be set.
void TRAX_Ribbon::postIntersect(TRAX_RayIntersection& hit) const {
  const TRAX_Vector3 A = p1 - p0, u = cross(A, V(hit.ray->direction));
  memcpy(hit.dPdu, &u, sizeof(hit.dPdu));
  memcpy(hit.dPdv, &A, sizeof(hit.dPdv));
  // dPdv spans the full run of uv.y from 0 to 1, so the matching step is 1.
  hit.duv[0] = hit.duv[1] = 1.0f;
}

// ---- Ray-structure cache ----

void TRAX_Cache::deleteEntry(TRAX_CacheEntry* entry) {
  if (!entry) return;
  // The structure goes before the items, so that its destructor still finds them alive should it
  // look at them.
  delete entry->structure;
  if (entry->items) {
    for (int32_t i = 0; i < entry->itemCount; ++i) delete entry->items[i];
    delete[] entry->items;
  }
  delete entry;
}

TRAX_Cache::~TRAX_Cache() {
  // The map alone holds the entries; the recency list carries only keys and needs no clean-up of
  // its own.
  for (auto& kv : entryMap) deleteEntry(kv.second.first);
}

// The returned entry stays owned by the cache, and a later addCacheEntry may delete it, so the
// pointer should not be held across such a call.
TRAX_CacheEntry* TRAX_Cache::cacheLookup(int key) {
  auto it = entryMap.find(key);
  if (it == entryMap.end()) {
    ++cacheMisses;
    return nullptr;
  }
  ++cacheHits;
  // Moves the key to the back as the most recently used. splice relinks the node without copying
  // it, so the iterator stored in the map stays valid.
  recencyList.splice(recencyList.end(), recencyList, it->second.second);
  return it->second.first;
}

// Takes ownership of the entry. The front of the list is the least recently used key and the first
// to go; map and list must always hold the same keys.
void TRAX_Cache::addCacheEntry(TRAX_CacheEntry* entry, int key) {
  auto held = entryMap.find(key);
  if (held != entryMap.end()) {
    // Replacing keeps the earlier entry from becoming unreachable.
    if (held->second.first != entry) deleteEntry(held->second.first);
    held->second.first = entry;
    recencyList.splice(recencyList.end(), recencyList, held->second.second);
    return;
  }
  // Room is made before the new key is added, so the newcomer cannot be the one dropped. With a
  // capacity of 3 and 3 entries held, the count goes to 4, is set back to 3, and the front entry
  // is deleted.
  if (++entryCount > cacheCapacity) {
    entryCount = cacheCapacity;
    if (!recencyList.empty()) {
      const int32_t oldest = recencyList.front();
      recencyList.pop_front();
      auto it = entryMap.find(oldest);
      if (it != entryMap.end()) {
        deleteEntry(it->second.first);
        entryMap.erase(it);
      }
    }
  }
  // The key has to be in the list first, because the map stores an iterator to that node for later
  // moves.
  recencyList.push_back(key);
  entryMap[key] = std::make_pair(entry, std::prev(recencyList.end()));
}
