/*
 * Solves a chain of joints by turning each link in small steps until the last link's end point
 * comes near a goal point. A caller loads world and parent matrices into the link records, calls
 * PrimeTree to derive weights, cached world points and parent offsets, then sets the goal and root
 * matrices and runs DoInverseKinematicsFrame. The solve works directly on the links' world
 * matrices, which are read back as world matrices, local matrices or decomposed angles. The free
 * functions at the top build the single rotations, in radians for ball joints and in degrees for
 * hinges.
 */
#include "DEInkyChain.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "MAT.h"
#include "MATGimbal.h"

namespace {

constexpr float kRadToDeg = 57.295776f;
// acos(-0.999995) is about 3.1384, some 0.003 short of pi, so an angle from SafeAngle never
// reaches the half-turn case of INKIN_vectRotate. Directions that are exactly opposite are caught
// there by their zero cross product instead.
constexpr float kMinDot = -0.999995f;

inline VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VERTEX Add(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VERTEX Mul(const VERTEX& a, float s) { return VERTEX{a.x * s, a.y * s, a.z * s}; }
inline float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Len(const VERTEX& a) { return std::sqrt(Dot(a, a)); }
inline VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return VERTEX{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero-length vector stays zero.
inline VERTEX Unit(const VERTEX& a) {
  const float l = Len(a);
  return l > 0.0f ? Mul(a, 1.0f / l) : VERTEX{0, 0, 0};
}
// Points are row vectors: the translation sits in row 3, and in a product of matrices the left one
// acts first. Each concatenation here depends on that order.
inline VERTEX XForm(const VERTEX& p, const float m[4][4]) {
  return VERTEX{p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
}
// Adding to row 3 equals a concatenation with a translation on the right, so the move is in world
// space and leaves the rotation alone.
inline void PostTranslate(float m[4][4], const VERTEX& d) {
  m[3][0] += d.x;
  m[3][1] += d.y;
  m[3][2] += d.z;
}
// A matrix that can't be inverted yields the identity, so callers go on with a usable matrix and
// need no error path.
inline void Invert(const float m[4][4], float out[4][4]) {
  if (MAT_Inverse(4, m, out) != 0) MAT_Identity(out);
}
// Rotation R about the point o: T(-o) R T(o).
void AboutPoint(const float r[4][4], const VERTEX& o, float out[4][4]) {
  float t[4][4], back[4][4];
  MAT_Translate(t, -o.x, -o.y, -o.z);
  MAT_Translate(back, o.x, o.y, o.z);
  MAT_Concat4x4(t, r, out);
  MAT_Concat4x4(out, back, out);
}
// acos with the dot kept away from -1.
inline float SafeAngle(float dot) {
  if (dot < kMinDot) dot = kMinDot;
  if (dot > 1.0f) dot = 1.0f;
  return std::acos(dot);
}

}  // namespace

void StuffLinkDefaults(INKIN_LINK* link) {
  if (!link) return;
  // Clearing the raw bytes works only while the record holds plain data; a member with a
  // constructor or virtual functions would be destroyed by it. The same holds for the realloc in
  // Grow.
  memset(link, 0, sizeof(*link));
  MAT_Identity(link->worldMat);
  MAT_Identity(link->parentMat);
  MAT_Identity(link->parentBaseMat);
  link->minAngle = -FLT_MAX;
  link->maxAngle = FLT_MAX;
  link->weight = 1.0f;
  link->jointType = 0;
  link->parent = -1;
}

int INKIN_vectRotate(const VERTEX* a, const VERTEX* b, float angle, float out[4][4]) {
  if (std::fabs(angle) < 1e-5f) {
    MAT_Identity(out);
    return 0;
  }
  VERTEX axis;
  // At a half turn the cross product vanishes or is mostly rounding noise, so the axis is built
  // from b alone. (0, b.z, -b.y) is at right angles to b, as its dot product with b is b.y*b.z -
  // b.z*b.y = 0. It shrinks to nothing when b lies along x, and then z serves.
  if (std::fabs(3.1415927f - angle) <= 1e-6f) {
    if (std::fabs(b->y) < 1e-5f && std::fabs(b->z) < 1e-5f)
      axis = VERTEX{0, 0, 1};
    else
      axis = VERTEX{0, b->z, -b->y};
  } else {
    axis = Cross(*b, *a);
    if (Dot(axis, axis) == 0.0f) {
      // No direction to turn from or to: nothing turns.
      if (Dot(*a, *a) == 0.0f || Dot(*b, *b) == 0.0f) {
        MAT_Identity(out);
        return 0;
      }
      // Opposite directions have no common plane: the turn is about an
      // axis across b, as for a half turn. A zero axis would give a
      // scaling, not a turn.
      if (std::fabs(b->y) < 1e-5f && std::fabs(b->z) < 1e-5f)
        axis = VERTEX{0, 0, 1};
      else
        axis = VERTEX{0, b->z, -b->y};
    }
  }
  axis = Unit(axis);
  MAT_AxisRot(&axis, out, angle * kRadToDeg);
  return 1;
}

// Both directions must have unit length, since their dot product is taken as the cosine of the
// angle. A near-zero fraction gives the identity but still returns true, unlike parallel
// directions.
bool INKIN_VectRotateAdjustable(const VERTEX* a, const VERTEX* b, float fraction, float out[4][4]) {
  if (std::fabs(fraction) < 1e-5f) {
    MAT_Identity(out);
    return true;
  }
  const float dot = Dot(*a, *b);
  if (std::fabs(1.0f - dot) <= 5e-7f) {
    MAT_Identity(out);
    return false;
  }
  return INKIN_vectRotate(a, b, fraction * SafeAngle(dot), out) != 0;
}

int INKIN_VectRotateAxisCloseApproach(const VERTEX* goalDir, const VERTEX* endDir, const VERTEX* axis,
                                      float fraction, float minAngle, float maxAngle, float out[4][4],
                                      float* accumulated) {
  MAT_Identity(out);
  if (std::fabs(fraction) < 1e-5f) return 0;
  const float d = Dot(*axis, *goalDir);
  // With the goal direction along the axis, every turn about the axis scores the same, so there is
  // no best angle to look for.
  if (std::fabs(1.0f - d) <= 1e-6f || std::fabs(1.0f + d) <= 1e-6f) return 0;
  auto score = [&](float angle) {
    float r[4][4];
    MAT_AxisRot(axis, r, angle);
    const VERTEX turned = XForm(*endDir, r);
    // Directions turn without the translation row, which is zero here.
    return Dot(*goalDir, turned);
  };
  // A hill climb in degrees: h moves by s towards the better neighbour, and s halves once h beats
  // both sides. If the best angle is 30, h goes 0, 45, 22.5, 33.75 and closes in from there. It
  // ends at a peak with s at about 0.35, or after 51 rounds.
  float h = 0.0f, s = 45.0f;
  for (int it = 0; it < 51; ++it) {
    const float lo = score(h - s), mid = score(h), hi = score(h + s);
    if (mid > hi && mid > lo) {
      if (s < 0.5f) break;
      s *= 0.5f;
    } else if (mid < lo) {
      h = hi < lo ? h - s : h + s;
    } else {
      h += s;
    }
  }
  // The limits apply to the sum of all turns so far, not to this one alone. With 80 accumulated, a
  // wanted turn of 20 and a maximum of 90, delta becomes 10 and the stored sum 90. Without an
  // accumulator the sum starts at 0.
  float delta = h * fraction;
  float acc = accumulated ? *accumulated : 0.0f;
  if (acc + delta > maxAngle)
    delta = maxAngle - acc;
  else if (acc + delta < minAngle)
    delta = minAngle - acc;
  if (accumulated) *accumulated = acc + delta;
  MAT_AxisRot(axis, out, delta);
  return 0;
}

// A null array with zero capacity is a valid start, because realloc on null allocates the first
// block.
DEInkyChain::DEInkyChain()
    : fFlags(0),
      fReach(0),
      fGoalPos{0, 0, 0},
      fResidual{0, 0, 0},
      fLinks(nullptr),
      fCapacity(0),
      fCount(0),
      fGoalVert{0, 0, 0},
      fAbsoluteWeight(0),
      fMaxIters(100),
      fGoalData(nullptr),
      fLastPasses(0) {
  MAT_Identity(fGoalWorldMat);
  MAT_Identity(fPrevGoalMat);
  MAT_Identity(fRootWorldMat);
  MAT_Identity(fPrevRootMat);
}

// The array comes from realloc and so goes back through free. The actors behind the data pointers
// do not belong to the chain.
DEInkyChain::~DEInkyChain() { free(fLinks); }

bool DEInkyChain::Grow(long count) {
  if (count <= fCapacity) return true;
  const long capacity = count + 2;  // three records at a time
  // The result goes into p first, so a failed call leaves the old array and its count intact. A
  // successful one may move the array, which makes earlier pointers from Link() invalid.
  void* p = realloc(fLinks, static_cast<size_t>(capacity) * sizeof(INKIN_LINK));
  if (!p) return false;
  fLinks = static_cast<INKIN_LINK*>(p);
  fCapacity = capacity;
  return true;
}

long DEInkyChain::NewLink() {
  if (!Grow(fCount + 1)) return fCount - 1;
  StuffLinkDefaults(&fLinks[fCount]);
  return fCount++;
}

long DEInkyChain::AddLink(float weight, const VERTEX* origin, const VERTEX* endPoint, const VERTEX* hingePoint,
                          int jointType) {
  const long before = fCount;
  const long i = NewLink();
  // When memory runs out, NewLink returns the index of the existing last link. Only the unchanged
  // count shows this, and without the test that link would be overwritten.
  if (fCount == before) return i;
  INKIN_LINK& l = fLinks[i];
  l.weight = weight;
  if (origin) l.origin = *origin;
  if (endPoint) l.endPoint = *endPoint;
  if (hingePoint) l.hingePoint = *hingePoint;
  l.jointType = jointType;
  return i;
}

void DEInkyChain::ConvertLinkToHinge(long i, const VERTEX* hingePoint) {
  if (!Valid(i)) return;
  if (hingePoint) fLinks[i].hingePoint = *hingePoint;
  fLinks[i].jointType = 1;
}

void DEInkyChain::SetLinkHingeAngles(long i, float minAngle, float maxAngle) {
  if (!Valid(i)) return;
  fLinks[i].minAngle = minAngle;
  fLinks[i].maxAngle = maxAngle;
}

void DEInkyChain::InsertLink(float weight, const VERTEX* origin, const VERTEX* endPoint, const VERTEX* hingePoint,
                             int jointType, long index) {
  if (index < 0 || index > fCount) return;
  if (index == fCount) {
    AddLink(weight, origin, endPoint, hingePoint, jointType);
    return;
  }
  if (!Grow(fCount + 1)) return;
  // Copying from the end downwards keeps each record from being overwritten before it has moved.
  for (long k = fCount; k > index; --k) fLinks[k] = fLinks[k - 1];
  ++fCount;
  for (long k = 0; k < fCount; ++k)
    if (k != index && fLinks[k].parent > index) ++fLinks[k].parent;
  INKIN_LINK& l = fLinks[index];
  l.weight = weight;
  l.origin = origin ? *origin : VERTEX{0, 0, 0};
  l.endPoint = endPoint ? *endPoint : VERTEX{0, 0, 0};
  l.hingePoint = hingePoint ? *hingePoint : VERTEX{0, 0, 0};
  l.jointType = jointType;
  l.parent = -1;
}

int DEInkyChain::DeleteLink(long i) {
  if (i < 0 || i >= fCount) return -1;
  for (long k = i; k + 1 < fCount; ++k) fLinks[k] = fLinks[k + 1];
  --fCount;
  // Parent indexes follow the records that moved down. After deleting link 2, a parent of 3
  // becomes 2 and a parent of 1 stays. Links that hung on link 2 itself now name link 1, and after
  // deleting link 0 its children have no parent (-1).
  for (long k = 0; k < fCount; ++k)
    if (fLinks[k].parent >= i) --fLinks[k].parent;
  return 0;
}

// The world points are cached copies and go stale whenever worldMat or a local point changes, so
// the solver calls this after each move of a link.
void DEInkyChain::PlaceOriginEndpoint(long i) {
  if (!Valid(i)) return;
  INKIN_LINK& l = fLinks[i];
  l.worldOrigin = XForm(l.origin, l.worldMat);
  l.worldEndPoint = XForm(l.endPoint, l.worldMat);
  l.worldHingePoint = XForm(l.hingePoint, l.worldMat);
}

void DEInkyChain::ComputeRelWeights(bool placePoints) {
  float sum = 0.0f;
  for (long i = 0; i < fCount; ++i) sum += fLinks[i].weight;
  for (long i = 0; i < fCount; ++i) {
    INKIN_LINK& l = fLinks[i];
    // The floor of 1e-6 keeps every share above zero and avoids dividing by an empty sum.
    float rel = sum > 1e-6f ? l.weight / sum : 1e-6f;
    if (rel <= 1e-6f) rel = 1e-6f;
    l.relWeight = rel;
    // In this mode each link's share is taken from what the links before it left over. Weights 1,
    // 1, 2 give 1/4, 1/3 and 1, where the normal mode gives 0.25, 0.25 and 0.5.
    if (fAbsoluteWeight) sum -= l.weight;
    if (placePoints) PlaceOriginEndpoint(i);
  }
}

void DEInkyChain::KeepPrevious() {
  MAT_Copy(fGoalWorldMat, fPrevGoalMat);
  MAT_Copy(fRootWorldMat, fPrevRootMat);
}

// The world and parent matrices of all links must be loaded first, as the offsets are measured
// between them. For a parent link with status 0, parentBaseMat holds the real parent's matrix
// relative to that link, so the parent can later be carried along as the link moves. Without a
// parent link it holds the plain inverse of parentMat.
void DEInkyChain::PrimeTree() {
  ComputeRelWeights(true);
  for (long i = 0; i < fCount; ++i) {
    INKIN_LINK& l = fLinks[i];
    if (l.parent < 0) {
      Invert(l.parentMat, l.parentBaseMat);
    } else if (l.parent < fCount && l.parentStatus == 0) {
      float inv[4][4];
      Invert(fLinks[l.parent].worldMat, inv);
      MAT_Concat4x4(l.parentMat, inv, l.parentBaseMat);
    }
  }
  if (fCount > 0) MAT_Copy(fLinks[0].worldMat, fRootWorldMat);
  KeepPrevious();
}

void DEInkyChain::ReadyNewFrame() { KeepPrevious(); }

void DEInkyChain::SetGoalWorldMat(const float m[4][4]) { MAT_Copy(m, fGoalWorldMat); }
void DEInkyChain::SetGoalVert(const VERTEX* p) {
  if (p) fGoalVert = *p;
}
// The parent index is stored unchecked; PrimeTree and GetLinkLocalMat test it against the count
// when they use it.
void DEInkyChain::SetLinkParent(long i, long parent) {
  if (Valid(i)) fLinks[i].parent = static_cast<int32_t>(parent);
}
void DEInkyChain::SetLinkParentStatus(long i, long parent, unsigned char status) {
  if (!Valid(i)) return;
  fLinks[i].parent = static_cast<int32_t>(parent);
  fLinks[i].parentStatus = status;
}
void DEInkyChain::SetLinkParentMat(long i, const float m[4][4]) {
  if (Valid(i)) MAT_Copy(m, fLinks[i].parentMat);
}
void DEInkyChain::SetLinkOrigin(long i, const VERTEX* p) {
  if (Valid(i) && p) fLinks[i].origin = *p;
}
void DEInkyChain::SetLinkEndPoint(long i, const VERTEX* p) {
  if (Valid(i) && p) fLinks[i].endPoint = *p;
}
void DEInkyChain::SetLinkHingePoint(long i, const VERTEX* p) {
  if (Valid(i) && p) fLinks[i].hingePoint = *p;
}
void DEInkyChain::SetLinkJointType(long i, int type) {
  if (Valid(i)) fLinks[i].jointType = type;
}

void DEInkyChain::SetLinkWeight(long i, float w) {
  if (!Valid(i)) return;
  fLinks[i].weight = std::fabs(w);
  ComputeRelWeights(false);
  MAT_Copy(fGoalWorldMat, fPrevGoalMat);
  // This replaces a matrix given earlier through SetRootWorldMat, so set the root after the
  // weights.
  MAT_Copy(fLinks[0].worldMat, fRootWorldMat);
  MAT_Copy(fRootWorldMat, fPrevRootMat);
}

void DEInkyChain::SetRootWorldMat(const float m[4][4]) { MAT_Copy(m, fRootWorldMat); }
// The cached world points are not refreshed here. Call PlaceOriginEndpoint or PrimeTree before a
// solve, which measures from link 0's cached origin.
void DEInkyChain::SetLinkWorldMat(long i, const float m[4][4]) {
  if (Valid(i)) MAT_Copy(m, fLinks[i].worldMat);
}
void DEInkyChain::GetLinkWorldMat(long i, float out[4][4]) const {
  if (Valid(i)) MAT_Copy(fLinks[i].worldMat, out);
}

void DEInkyChain::GetLinkLocalMat(long i, float out[4][4]) const {
  if (!Valid(i)) return;
  const INKIN_LINK& l = fLinks[i];
  float inv[4][4];
  if (l.parent < 0 || l.parent >= fCount) {
    // parentBaseMat is already an inverse in this case, so it is applied directly.
    MAT_Concat4x4(l.worldMat, l.parentBaseMat, out);
  } else if (l.parentStatus == 1) {
    Invert(fLinks[l.parent].worldMat, inv);
    MAT_Concat4x4(l.worldMat, inv, out);
  } else {
    float carried[4][4];
    // Rebuilds where the real parent is now: its primed offset moved along with the parent link.
    // Until the links move, this gives back parentMat.
    MAT_Concat4x4(l.parentBaseMat, fLinks[l.parent].worldMat, carried);
    Invert(carried, inv);
    MAT_Concat4x4(l.worldMat, inv, out);
  }
}

int DEInkyChain::Decompose(long i, float* xRot, float* yRot, float* zRot, float* xTran, float* yTran,
                           float* zTran, const long order[3]) {
  if (!Valid(i)) return 0;
  float local[4][4];
  GetLinkLocalMat(i, local);
  const long gimbal[3] = {order ? order[0] : 0, order ? order[1] : 1, order ? order[2] : 2};
  float sx, sy, sz, tx, ty, tz;
  // r goes into the call holding the angles stored by SetLinkRots and comes back holding the
  // result, so those should be set beforehand.
  float r[3] = {fLinks[i].refRots[0], fLinks[i].refRots[1], fLinks[i].refRots[2]};
  MAT_DecomposeGimbalSmart(gimbal, local, &sx, &sy, &sz, &r[0], &r[1], &r[2], &tx, &ty, &tz);
  if (xRot) *xRot = r[0];
  if (yRot) *yRot = r[1];
  if (zRot) *zRot = r[2];
  const VERTEX t = XForm(VERTEX{0, 0, 0}, local);
  if (xTran) *xTran = t.x;
  if (yTran) *yTran = t.y;
  if (zTran) *zTran = t.z;
  return 0;
}

void DEInkyChain::DoInverseKinematicsFrame(int, float tolerance, float missTolerance) {
  fLastPasses = 0;
  if (fCount < 1) return;
  const long n = fCount;
  // Hinge limits therefore count from the pose at the start of each solve.
  for (long i = 0; i < n; ++i) fLinks[i].hingeAngle = 0.0f;
  fGoalPos = XForm(fGoalVert, fGoalWorldMat);

  // Anchor the chain on the root and join every link to the one before.
  const VERTEX d = Sub(XForm(fLinks[0].origin, fRootWorldMat), fLinks[0].worldOrigin);
  PostTranslate(fLinks[0].worldMat, d);
  PlaceOriginEndpoint(0);
  for (long k = 1; k < n; ++k) {
    PostTranslate(fLinks[k].worldMat, d);
    PlaceOriginEndpoint(k);
    PostTranslate(fLinks[k].worldMat, Sub(fLinks[k - 1].worldEndPoint, fLinks[k].worldOrigin));
    PlaceOriginEndpoint(k);
  }

  fReach = 0.0f;
  // The reach is the length of the chain when stretched straight. With links of 3 and 2, a goal 6
  // away from the root is flagged as missed, but the solve still runs and points the chain at it.
  for (long i = 0; i < n; ++i) fReach += Len(Sub(fLinks[i].worldEndPoint, fLinks[i].worldOrigin));
  SetFlag(kGoalMissed, Len(Sub(fLinks[0].worldOrigin, fGoalPos)) > fReach);

  INKIN_LINK& last = fLinks[n - 1];
  float e = Len(Sub(last.worldEndPoint, fGoalPos));
  bool exhausted = false;
  for (int k = 0;; ++k) {
    // This stops the loop before any pass only for a negative limit. Otherwise the test after the
    // pass ends it, so a limit of 100 allows 101 passes and a limit of 0 allows one.
    if (k > fMaxIters) {
      exhausted = true;
      break;
    }
    if (e <= tolerance) break;
    // Early passes turn each link by little more than its share, which spreads the bend by weight;
    // later ones approach the full turn. With a share of 0.2 and a limit of 100, pass 25 has a
    // ramp of 0.5 and f = 0.2 + 0.8 * 0.5 = 0.6.
    const float ramp = fMaxIters > 0 ? static_cast<float>(std::sqrt(static_cast<double>(k) / fMaxIters)) : 1.0f;
    VERTEX rootPoint = fLinks[0].worldOrigin;
    for (long v = 0; v < n; ++v) {
      INKIN_LINK& l = fLinks[v];
      // The end point is read anew for each link, because the links before it in this pass have
      // already moved it.
      const VERTEX E = last.worldEndPoint;
      const VERTEX O = l.worldOrigin;
      VERTEX ed = Unit(Sub(E, O));
      VERTEX gd = Unit(Sub(fGoalPos, O));
      const float f = static_cast<float>(l.relWeight + (1.0 - l.relWeight) * ramp);
      float r[4][4];
      MAT_Identity(r);
      if (l.jointType == 1) {
        const VERTEX axis = Unit(Sub(l.worldHingePoint, l.worldOrigin));
        INKIN_VectRotateAxisCloseApproach(&gd, &ed, &axis, f, l.minAngle, l.maxAngle, r, &l.hingeAngle);
      } else if (l.jointType == 0) {
        const float m = Len(Sub(fGoalPos, E));
        const float len = Len(Sub(l.worldEndPoint, O));
        const float q = len != 0.0f ? m / len : 0.0f;
        // Close to the goal, the aim shifts from the whole chain to the link itself: it turns as
        // if its own end point had to cover the remaining miss. The blend grows as the miss
        // shrinks: a miss of 0.15 link lengths gives t = 0.5. A link of zero length has q = 0 and
        // skips this.
        if (q > 0.0f && q < 0.3f) {
          const float t = 1.0f - q / 0.3f;
          const VERTEX a = Unit(Sub(l.worldEndPoint, O));
          const VERTEX b = Unit(Sub(Add(l.worldEndPoint, Sub(fGoalPos, E)), O));
          ed = Unit(Add(ed, Mul(Sub(a, ed), t)));
          gd = Unit(Add(gd, Mul(Sub(b, gd), t)));
        }
        if (std::fabs(f) >= 1e-5f) {
          const float dot = Dot(gd, ed);
          // For directions that are already parallel, r stays the identity, but the link still
          // goes through the joining steps below.
          if (std::fabs(1.0f - dot) > 5e-7f) INKIN_vectRotate(&gd, &ed, f * SafeAngle(dot), r);
        }
      }
      float about[4][4];
      AboutPoint(r, O, about);
      MAT_Concat4x4(l.worldMat, about, l.worldMat);
      l.worldOrigin = XForm(l.origin, l.worldMat);
      // The turn is about the link's own origin and should leave it in place; moving it back onto
      // its joint keeps rounding errors from building up over many passes.
      PostTranslate(l.worldMat, Sub(v == 0 ? rootPoint : fLinks[v - 1].worldEndPoint, l.worldOrigin));
      PlaceOriginEndpoint(v);
      // All later links turn rigidly with this one, each rejoined to the end of the link before
      // it. The order must run outwards, since each step uses the end point just placed.
      for (long m = v + 1; m < n; ++m) {
        INKIN_LINK& c = fLinks[m];
        MAT_Concat4x4(c.worldMat, about, c.worldMat);
        c.worldOrigin = XForm(c.origin, c.worldMat);
        PostTranslate(c.worldMat, Sub(fLinks[m - 1].worldEndPoint, c.worldOrigin));
        PlaceOriginEndpoint(m);
      }
    }
    ++fLastPasses;
    e = Len(Sub(last.worldEndPoint, fGoalPos));
    if (k >= fMaxIters) {
      exhausted = true;
      break;
    }
    if (e < tolerance) break;
  }
  // Running out of passes counts as a miss only beyond missTolerance, so a solve may stop short of
  // tolerance and still count as having reached the goal.
  if (exhausted && e > missTolerance) SetFlag(kGoalMissed, true);
  fResidual = Sub(fGoalPos, last.worldEndPoint);
}

int DEInkyChain::CopyLinkInfo(long to, long from) {
  if (!Valid(to) || !Valid(from) || to == from) return 0;
  // The record is assigned as a whole, so the parent index has to be saved around it. The data
  // pointer is copied too, after which FindLinkByData finds the lower of the two indexes.
  const int32_t parent = fLinks[to].parent;
  fLinks[to] = fLinks[from];
  fLinks[to].parent = parent;
  return 0;
}

void* DEInkyChain::GetLinkData(long i) const { return Valid(i) ? fLinks[i].data : nullptr; }
void DEInkyChain::SetLinkData(long i, void* p) {
  if (Valid(i)) fLinks[i].data = p;
}

// A null p matches the first link that has no data set.
long DEInkyChain::FindLinkByData(const void* p) const {
  for (long i = 0; i < fCount; ++i)
    if (fLinks[i].data == p) return i;
  return -1;
}

void DEInkyChain::SetLinkRots(long i, float x, float y, float z) {
  if (!Valid(i)) return;
  fLinks[i].refRots[0] = x;
  fLinks[i].refRots[1] = y;
  fLinks[i].refRots[2] = z;
}

void DEInkyChain::AddKeys(int first, int last) {
  if (last < 0) return;
  // The void pointers are cast back unchecked, so goal and link data must have been stored as
  // DEActor3D pointers. The goal, or else the first link with an actor, supplies the scene; with
  // no actor at all nothing is keyed.
  DEActor3D* any = static_cast<DEActor3D*>(fGoalData);
  for (long i = 0; !any && i < fCount; ++i) any = static_cast<DEActor3D*>(fLinks[i].data);
  DEScene* scene = any ? any->Scene() : nullptr;
  if (!scene || !scene->fMovie) return;
  // The flag is put back to its former value rather than to false, so a caller that had already
  // turned redrawing off keeps it off.
  const bool savedRedraw = gReDrawOff;
  gReDrawOff = true;
  for (int f = first < 0 ? 0 : first; f <= last; ++f) {
    // The movie has to be on the frame before the actors add their keys. A negative first starts
    // at frame 0, and a first beyond last keys nothing.
    scene->fMovie->SetCurrentFrame(static_cast<float>(f), false, false, false);
    for (long i = 0; i < fCount; ++i)
      if (DEActor3D* a = static_cast<DEActor3D*>(fLinks[i].data)) a->AddActorKey();
    if (DEActor3D* goal = static_cast<DEActor3D*>(fGoalData)) goal->AddActorKey();
  }
  gReDrawOff = savedRedraw;
}
