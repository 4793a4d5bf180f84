// Joint channels: angles, per-vertex weights and the bending of vertices.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DESmoothScaleParm.h"
#include "DEMiscParms.h"
#include "DEValueOperation.h"
#include "DEWeightMap.h"
#include "EulerAngles.h"
#include "GEOM.h"
#include "MAT.h"
#include "MATGimbal.h"
#include "MATH.h"
#include "PB_Assert.h"

// Turns a figure's joint channels into bent vertices. Angles or a twist range, measured about a
// centre, become one weight per vertex, and optional bulge sides and bulge weight maps add a push
// across the bend. DoVertMunge then reads the joint's current angle from the actors' matrices and
// rotates the vertices by weight, and joints of one actor share its accumulated matrix, so their
// order in its channel list matters. Weights depend on centre, angles, zones and mesh, so edits,
// copies and undo must recompute them after those are in place. Counterpart joints on neighbouring
// actors carry the same bend across the seam.
extern bool gBendParts;

namespace {

const char kSource[] = "DEngine/DEJointParm";
// The joint code turns degrees into radians by this factor and measures
// vertex angles with this value of pi; bent positions depend on both.
constexpr double kDegToRad = 0.017453292519655553;
constexpr double kPi = 3.141592653538;

// Serialises bending: the accumulated joint matrix and the after-bend
// deltas of an actor are touched only under it.
std::recursive_mutex sDoVertMungeCritSec;

float SmoothStep(double a, double b, double x) {
  if (x < a) return 0.0f;
  if (x >= b) return 1.0f;
  if (b - a < 1e-10) return 0.0f;
  const double t = (x - a) / (b - a);
  return static_cast<float>(t * t * (3.0 - 2.0 * t));
}

// Both ends count because legalizeAngle0_360 leaves 0 and 360 as they are instead of folding one
// into the other.
bool NearZeroOr360(float a) {
  const double d = a;
  return std::fabs(d) <= 1e-6 || std::fabs(d - 360.0) <= 1e-6;
}

// Codes 30 to 32 bend about x, y and z, and codes 33 to 35 twist about the same axes. The -1 for
// other codes must be checked before it is used as an index; DoVertMunge leaves its angle at 0 in
// that case.
int AxisIndex(long code) {
  switch (code) {
    case 30:
    case 33:
      return 0;
    case 31:
    case 34:
      return 1;
    case 32:
    case 35:
      return 2;
    default:
      return -1;
  }
}

float Component(const VERTEX& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
void SetComponent(VERTEX& v, int axis, float value) {
  if (axis == 0)
    v.x = value;
  else if (axis == 1)
    v.y = value;
  else
    v.z = value;
}

// The offset sits in the last row, so points act as row vectors and the left matrix of a product
// is applied first. That is why the matrices below read as move to the centre, rotate, move back.
void Translation(float m[4][4], float x, float y, float z) {
  MAT_Identity(m);
  m[3][0] = x;
  m[3][1] = y;
  m[3][2] = z;
}

// Callers here pass the same matrix as input and output, for example when growing U or
// fJointAccumMat, so the multiplication underneath has to tolerate out being a or b.
void Concat(const float a[4][4], const float b[4][4], float out[4][4]) { MAT_Concat4x4(a, b, out); }

// Pre · Rot(axis, radians) · Post.
void BendMatrix(const float pre[4][4], int axisLetter, double radians, const float post[4][4], float out[4][4]) {
  float r[4][4], t[4][4];
  MAT_Identity(r);
  MAT_Rotate(axisLetter, r, static_cast<float>(radians));
  Concat(pre, r, t);
  Concat(t, post, out);
}

bool IsCurveDeformer(DEParm* p) { return p && p->IsA(86); }

// Gives null for a null channel as well as for a channel of another kind, so callers can pass list
// entries and lookup results straight in and test the answer once.
DEJointParm* AsJoint(DEParm* p) { return (p && p->IsA(80)) ? dynamic_cast<DEJointParm*>(p) : nullptr; }

// A joint that takes part in the bending order of its actor.
bool Participates(DEParm* p) {
  if (IsCurveDeformer(p)) return true;
  DEJointParm* j = AsJoint(p);
  // A joint without another actor, or whose other actor is its own, is left out of the order.
  // DoVertMunge returns early for the same joints, so counting one here would give the role of
  // first or last joint to a channel that does no work.
  return j && j->FirstOtherActor() && j->FirstOtherActor() != j->Actor();
}

}  // namespace

// Brings an angle into 0 to 360 with both ends allowed: 370 becomes 10, -90 becomes 270, 720
// becomes 0, while 360 stays 360 and -360 becomes 360. Code that compares angles must therefore be
// ready for either form of the zero direction.
float legalizeAngle0_360(float a) {
  if (a >= 0.0f && a <= 360.0f) return a;
  if (a > 360.0f) return std::fmod(a, 360.0f);
  return 360.0f - std::fmod(-a, 360.0f);
}

// True for a flipped joint that sits on a descendant of its other actor, that is, a counterpart on
// the child's side of the seam. Missing actors give false.
bool DEJointIsFlippedChild(DEJointParm* j) {
  if (!j || !(j->Flags() & kParmFlipped)) return false;
  DEActor3D* other = j->FirstOtherActor();
  return other && j->Actor() && other->IsAncestorOf(j->Actor());
}

// Intersects the line from p0 through p1 with the unit sphere around the origin; other spheres
// must be moved and scaled first. Hits behind p0 are refused, but hits beyond p1 count. From
// (0,0,0) to (0,0,2), a = 4, b = 0 and k = -1, so q = -2, the first root is -0.5 and the second
// 0.5, which gives the hit (0,0,1).
bool JOINT_IntersectRaySphere(const VERTEX* p0, const VERTEX* p1, VERTEX* hit) {
  if (!p0 || !p1 || !hit) return false;
  const VERTEX d{p1->x - p0->x, p1->y - p0->y, p1->z - p0->z};
  const float a = d.x * d.x + d.y * d.y + d.z * d.z;
  const float b = 2.0f * (p0->x * d.x + p0->y * d.y + p0->z * d.z);
  const float k = p0->x * p0->x + p0->y * p0->y + p0->z * p0->z - 1.0f;
  const double disc = static_cast<double>(b) * b - 4.0 * static_cast<double>(a) * k;
  if (disc < 0.0) return false;
  // Adding the root with the sign of b avoids subtracting two nearly equal numbers. The other
  // solution then comes from k / q, and a zero divisor yields -1, which the tests below reject.
  const float q = static_cast<float>(-0.5 * (b + (b < 0.0f ? -1.0 : 1.0) * std::sqrt(disc)));
  const float t1 = a != 0.0f ? q / a : -1.0f;
  const float t2 = q != 0.0f ? k / q : -1.0f;
  float t;
  if (t1 >= 0.0f)
    t = t1;
  else if (t2 >= 0.0f)
    t = t2;
  else
    return false;
  *hit = VERTEX{p0->x + t * d.x, p0->y + t * d.y, p0->z + t * d.z};
  return true;
}

// ---------------------------------------------------------------------------
// initialisation and angles

constexpr int DEJointParm::kBulgeSlot[4];

// The joint holds a counted use on its actor for each bulge map it carries, and gives both back
// here.
DEJointParm::~DEJointParm() {
  ClearBulgeWeightMap(0);
  ClearBulgeWeightMap(1);
}

// Sets the joint up from scratch; the order matters. Old bulge maps are released before new state
// goes in, and angles and centre are stored before the weights, which are measured from them.
// Without a mesh the weight list stays empty. With a mesh but no centre the weights are sized but
// not computed, so the caller must set the centre and recompute, as DECloneDeformToOtherActor
// does.
void DEJointParm::IJoint(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags,
                         GEOM* geom, const VERTEX* centre, float a, float b, float c, float reference,
                         float twistStart, float twistEnd) {
  IParm(name, tag, code, owner, flags);
  AddOtherActor(other);
  fGeom = geom;
  fWeights.clear();
  fProcessBulges = 0;
  fAlgorithm = 0;
  fBulgeDir[0] = fBulgeDir[1] = VERTEX{0, 0, 0};
  fBulgeSides.clear();
  ClearBulgeWeightMap(0);
  ClearBulgeWeightMap(1);
  fUseBulgeMap[0] = fUseBulgeMap[1] = 0;
  fJointMult = 1.0f;
  for (float& v : fBulges) v = 0.0f;
  SetJointAngles(a, b, c, reference);
  if (!geom) return;
  SetWeightCount(geom->numbVerts);
  if (!centre) return;
  SetCenter(centre->x, centre->y, centre->z);
  if (code >= 30 && code <= 32)
    SetWeights(geom);
  else
    SetTwistStuff(code, geom, twistStart, twistEnd);
}

// Stores the angles relative to the reference direction, which becomes zero. With 300 and a
// reference of 30, the base is 330 and 630 wraps to the stored 270. The first angle is the upper
// end of the range, so a result of 0 is turned into 360; otherwise each theta would lie at or past
// it and get no weight.
void DEJointParm::SetJointAngles(float a0, float a1, float a2, float reference) {
  fAngleBase = 360.0f - reference;
  fAngles[0] = legalizeAngle0_360(a0 + fAngleBase);
  fAngles[1] = legalizeAngle0_360(a1 + fAngleBase);
  fAngles[2] = legalizeAngle0_360(a2 + fAngleBase);
  fAngles[3] = 0.0f;
  if (fAngles[0] == 0.0f) fAngles[0] = 360.0f;
}

// Undoes the shift of SetJointAngles, skipping null outputs. The stored reference is 0, so a base
// of 330 gives back 30. A base of 360 gives back 360 for a reference that was 0, which is the same
// direction and restores the same stored angles.
void DEJointParm::GetJointAngles(float* a0, float* a1, float* a2, float* reference) const {
  float* out[4] = {a0, a1, a2, reference};
  for (int k = 0; k < 4; ++k)
    if (out[k]) *out[k] = legalizeAngle0_360(fAngles[k] - fAngleBase);
}

// Puts the angles in the order first >= second >= third, as seen from the reference, because
// CalcJointWeight relies on that order. The value of keep names the angle that holds still while
// its neighbours move. With 90, 180, 45, reference 0 and keep 1, the second angle exceeds the
// first and drops to 89, giving 90, 89, 45. All four values are written back, and a null pointer
// leaves everything as it was.
void DEJointParm::ForceLegalAngles(float* a0, float* a1, float* a2, float* reference, int keep) {
  if (!a0 || !a1 || !a2 || !reference) return;
  float d = 360.0f - *reference;
  float L = legalizeAngle0_360(*a0 + d);
  float A1 = legalizeAngle0_360(*a1 + d);
  float A2 = legalizeAngle0_360(*a2 + d);
  if (L == 0.0f) L = 360.0f;
  if (A2 > L) {
    if (keep == 3 || keep == 1) {
      // Here the wrong order is cured by moving the reference instead of the angles. With 90, 60,
      // 200, reference 0 and keep 1, m is 91 and the new d is 269, so the three angles read 359,
      // 329 and 109 from the new zero. They are in order although none of them moved in the
      // caller's terms.
      const float m = keep == 3 ? legalizeAngle0_360(A2 - 1.0f) : legalizeAngle0_360(L + 1.0f);
      // Move the zero direction to m.
      const float fileL = legalizeAngle0_360(L - d), file1 = legalizeAngle0_360(A1 - d);
      const float file2 = legalizeAngle0_360(A2 - d), fileM = legalizeAngle0_360(m - d);
      d = 360.0f - fileM;
      L = fileL + d;
      if (L == 0.0f) L = 360.0f;
      L = legalizeAngle0_360(L);
      A1 = legalizeAngle0_360(file1 + d);
      A2 = legalizeAngle0_360(file2 + d);
    } else {
      // Distance to the zero direction the short way round, so 350 counts as 10. The angle farther
      // from zero stays, and the nearer one is set a degree beside zero: with 90 and 200 the
      // distances are 90 and 160, so the first angle becomes 359.
      auto distance = [](float x) {
        float v = std::fabs(x);
        return v > 180.0f ? 360.0f - v : v;
      };
      if (distance(L) > distance(A2))
        A2 = 1.0f;
      else
        L = 359.0f;
    }
  }
  if (A1 > L) {
    if (keep == 1) {
      A1 = legalizeAngle0_360(L - 1.0f);
    } else {
      L = legalizeAngle0_360(A1 + 1.0f);
      if (L == 0.0f) L = 360.0f;
    }
  }
  if (A2 > A1) {
    if (keep == 2)
      A2 = legalizeAngle0_360(A1 - 1.0f);
    else
      A1 = legalizeAngle0_360(A2 + 1.0f);
  }
  *a0 = legalizeAngle0_360(L - d);
  *a1 = legalizeAngle0_360(A1 - d);
  *a2 = legalizeAngle0_360(A2 - d);
  *reference = legalizeAngle0_360(0.0f - d);
}

// Switching on sizes the side array to the present weights and fills it with zeros, so SetWeights
// must run afterwards before computed bulges show. ChangeGeom calls this with the unchanged switch
// just to resize the array for a new mesh.
void DEJointParm::SetProcessBulges(unsigned char on) {
  fProcessBulges = on;
  if (on)
    fBulgeSides.assign(fWeights.size(), 0.0f);
  else
    fBulgeSides.clear();
}

// ---------------------------------------------------------------------------
// weights

DEActor3D* DEJointParm::FrameActor() const {
  // A flipped joint is measured in its other actor's axes. DoVertMunge picks the same actor for
  // the rotation, so the weights and the bend refer to the same frame.
  if (Flags() & kParmFlipped) return FirstOtherActor();
  return Actor();
}

// Returns either the mesh's own vertices or a pointer into copy, turned into the frame actor's
// axes. The caller must keep copy alive and unresized for as long as it uses the pointer. The
// centre is compared with these positions, so it is expected in the same axes.
const VERTEX* DEJointParm::FramePositions(GEOM* geom, std::vector<VERTEX>& copy) const {
  DEActor3D* frame = FrameActor();
  if (!frame || !frame->OrientationInUse()) return geom->verts;
  copy.resize(static_cast<size_t>(geom->numbVerts));
  MAT_VertTransform(geom->verts, copy.data(), geom->numbVerts, frame->fOrientationMat);
  return copy.data();
}

float DEJointParm::VertexAngle(const VERTEX& p) const {
  const float dx = p.x - fCentre[0], dy = p.y - fCentre[1], dz = p.z - fCentre[2];
  float phi = 0.0f;
  switch (Code()) {
    case 30:
      // Negating a dz of zero would give -0.0, and the standard atan2 tells that from 0.0: with dy
      // also zero it answers half a turn instead of 0.
      phi = static_cast<float>(MATH_atan2(dy, dz == 0.0f ? 0.0f : -dz));
      break;
    case 31:
      phi = static_cast<float>(MATH_atan2(dz, dx));
      break;
    default:
      phi = static_cast<float>(MATH_atan2(dy, dx));
      break;
  }
  // A negative angle gets a full turn added, so -90 becomes 270, and then the base is added. The
  // result is measured from the reference, as the stored angles are.
  double deg = static_cast<double>(phi * 180.0f) / kPi;
  if (phi < 0.0f) deg += 360.0;
  return legalizeAngle0_360(static_cast<float>(deg) + fAngleBase);
}

// Each zone receives the weight left by the one before it, so the order of the zones can matter.
float DEJointParm::ApplyZones(float w, const VERTEX* v, int i) {
  for (const auto& zone : fZones)
    if (zone) w = zone->ApplyZone(w, v, i, fAlgorithm == 1);
  // An unflipped joint that does not accumulate bends the complementary part: 0.25 becomes 0.75.
  // DoVertMunge negates the angles in that mode, so the two must change together.
  if (!fAccumulate && !(Flags() & kParmFlipped)) w = 1.0f - w;
  return w;
}

// The weight climbs from 0 at the reference to 1 at the third angle, stays 1 up to the second and
// falls back to 0 at the first. With 270, 180 and 90, theta 45 gives 0.5, 135 gives 1, 225 gives
// (270 - 225) / 90 = 0.5 and 300 gives 0. The zones are applied after that.
float DEJointParm::CalcJointWeight(float theta, const VERTEX* v, int i) {
  const float A0 = fAngles[0], A1 = fAngles[1], A2 = fAngles[2];
  float w;
  // When the three angles lie on the zero direction there is no range to ramp over, and the joint
  // takes hold of the whole part.
  if (NearZeroOr360(A0) && NearZeroOr360(A1) && NearZeroOr360(A2)) {
    w = 1.0f;
  } else if (theta >= A0) {
    w = 0.0f;
  } else if (A2 <= theta && theta <= A1) {
    w = 1.0f;
  } else if (theta < A2) {
    // Theta is not negative and lies below A2 here, so A2 is above zero and the division is sound.
    // In the falling ramp further down, A0 is above A1 for the same kind of reason.
    w = fAlgorithm == 1 ? SmoothStep(0.0, A2, theta) : theta / A2;
  } else if (theta > A1 && theta < A0) {
    w = fAlgorithm == 1 ? 1.0f - SmoothStep(A1, A0, theta) : (A0 - theta) / (A0 - A1);
  } else {
    w = 0.0f;  // unordered angles leave gaps no case above covers
  }
  return ApplyZones(w, v, i);
}

// Tells how strongly a vertex bulges and on which side. The rising ramp gives positive values for
// the right side, the falling ramp negative ones for the left, and where the weight is constant
// the result is 0. Twists and a vertex exactly on the centre also give 0.
float DEJointParm::CalcBulgeSide(float theta, const VERTEX* v) {
  const int axis = AxisIndex(Code());
  if (!v || Code() < 30 || Code() > 32) return 0.0f;
  VERTEX d{v->x - fCentre[0], v->y - fCentre[1], v->z - fCentre[2]};
  if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return 0.0f;
  const float k = MATH_FastSqrtInv(d.x * d.x + d.y * d.y + d.z * d.z);
  d = VERTEX{d.x * k, d.y * k, d.z * k};
  const float A0 = fAngles[0], A1 = fAngles[1], A2 = fAngles[2];
  if (theta >= A0 || (A2 <= theta && theta <= A1)) return 0.0f;
  // This is 1 for a vertex straight out from the axis and 0 for one along the axis from the
  // centre, so the bulge fades towards the ends of the part.
  const float s = std::max(0.0f, 1.0f - std::fabs(Component(d, axis)));
  float r;
  bool lower;
  if (theta < A2 && A2 != 0.0f) {
    r = theta / A2;
    lower = true;
  } else if (A1 < theta && theta < A0 && A0 != A1) {
    r = (A0 - theta) / (A0 - A1);
    lower = false;
  } else {
    return 0.0f;
  }
  float value;
  if (fAlgorithm == 0) {
    const float t = 2.0f * r;
    // A tent over the ramp: with a third angle of 90 and s = 1, theta 22.5 gives r = 0.25 and 0.5,
    // theta 45 gives the peak of 1, and theta 67.5 is back at 0.5.
    value = s * (t <= 1.0f ? t : 2.0f - t);
  } else if (fAlgorithm == 1) {
    const float t = 3.0f * r;
    // The smooth algorithm holds the full bulge over the middle third of the ramp and eases in and
    // out over the outer thirds: r = 1/6 gives t = 0.5 and a factor of 0.5, and r = 0.5 gives 1.
    const float f = t > 2.0f ? SmoothStep(0.0, 1.0, 3.0f - t) : t > 1.0f ? 1.0f : SmoothStep(0.0, 1.0, t);
    value = std::sqrt(s) * f;
  } else {
    return 0.0f;
  }
  return lower ? value : -value;
}

// Recomputes weights and, when bulges are processed, bulge sides for the given mesh. It does not
// resize the weights, so SetWeightCount must have run for that mesh; angles, centre and zones must
// be final as well. Twist codes are handed on with their stored range.
void DEJointParm::SetWeights(GEOM* geom) {
  const long code = Code();
  if (code >= 33 && code <= 35) {
    SetTwistStuff(static_cast<int>(code), geom, fTwist[0], fTwist[1]);
    return;
  }
  if (fWeights.empty() || !Actor() || !geom || geom->numbVerts <= 0 || !geom->verts) return;
  std::vector<VERTEX> copy;
  const VERTEX* P = FramePositions(geom, copy);
  PrepareZones();
  // The counts may disagree after an edit; never read past either array.
  const int n = static_cast<int>(std::min<long>(NumWeights(), geom->numbVerts));
  const bool sides = fProcessBulges && !fBulgeSides.empty();
  for (int i = 0; i < n; ++i) {
    const float a = VertexAngle(P[i]);
    fWeights[static_cast<size_t>(i)] = CalcJointWeight(a, &P[i], i);
    if (sides && static_cast<size_t>(i) < fBulgeSides.size()) fBulgeSides[static_cast<size_t>(i)] = CalcBulgeSide(a, &P[i]);
  }
}

// The range is stored before the mesh is looked at, so a joint without a mesh keeps it and
// ChangeGeom can compute the weights later. Code 33 measures positions along x, 34 along y and 35
// along z; another code leaves the weights sized but not computed.
void DEJointParm::SetTwistStuff(int code, GEOM* geom, float start, float end) {
  fTwist[0] = start;
  fTwist[1] = end;
  if (!geom) {
    fWeights.clear();
    return;
  }
  SetWeightCount(geom->numbVerts);
  if (geom->numbVerts <= 0 || !geom->verts) return;
  std::vector<VERTEX> copy;
  const VERTEX* P = FramePositions(geom, copy);
  PrepareZones();
  const int axis = code - 33;
  if (axis < 0 || axis > 2) return;
  for (int i = 0; i < NumWeights(); ++i)
    fWeights[static_cast<size_t>(i)] = CalcTwistWeight(Component(P[i], axis), &P[i], i);
}

float DEJointParm::CalcTwistWeight(float t, const VERTEX* v, int i) {
  const float S = fTwist[0], E = fTwist[1];
  float w;
  if (E > S && t < S)
    w = 0.0f;
  else if (E > S && t > E)
    w = 1.0f;
  else if (S >= E && t > S)
    w = 0.0f;
  else if (S >= E && t < E)
    w = 1.0f;
  else if (S == E)
    w = 0.0f;
  else
    w = (t - S) / (E - S);
  return ApplyZones(w, v, i);
}

// Rebinds the joint to a mesh and recomputes what depends on the vertex count. A null mesh empties
// the weights, which makes DoVertMunge leave the vertices alone.
void DEJointParm::ChangeGeom(GEOM* geom) {
  // A curve deformer on the same actor switches accumulation off for an unflipped joint. This has
  // to come before the weights are computed, since ApplyZones complements them by that setting.
  if (fAccumulate && !(Flags() & kParmFlipped) && Actor()) {
    BDynamicArray<DEParm*>& parms = Actor()->Parms();
    for (long i = 0; i < parms.GetCount(); ++i)
      if (IsCurveDeformer(parms.GetAt(static_cast<int>(i)))) {
        fAccumulate = 0;
        break;
      }
  }
  fGeom = geom;
  if (!geom) {
    fWeights.clear();
    return;
  }
  SetWeightCount(geom->numbVerts);
  const long code = Code();
  if (code >= 30 && code <= 32) {
    SetProcessBulges(fProcessBulges);
    SetWeights(geom);
    // The bone shown in setup mode is no mesh of the part: its bulge maps
    // keep the values of the part's own vertices, which the end of the mode
    // carries onto the part's mesh again. Cut to the bone's few vertices,
    // the rest of each map was lost.
    const bool bone = Actor() && (Actor()->Flags() & DEActor3D::kFlagShowAsBone);
    for (DEWeightMap* m : fBulgeMaps)
      if (m && !bone) m->Allocate(NumWeights(), 0.0f);
  } else if (code >= 33 && code <= 35) {
    SetTwistStuff(static_cast<int>(code), geom, fTwist[0], fTwist[1]);
  }
}

void DEJointParm::RecalcZones() {
  if (Actor()) ChangeGeom(Actor()->Geom());
}

void DEJointParm::DoFunction(float) {
  // The bend angle comes from the actor's rotation; evaluating only marks
  // that the actor's joints ran.
  if (Actor() && !(Flags() & kParmFlipped)) Actor()->SetJointsEvaluated();
}

// ---------------------------------------------------------------------------
// copying and undo

void DEJointParm::CopyDataFrom(DEParm* src) {
  // The code here copies the numbers and the switches for using bulge maps, but not the maps.
  // SetProcessBulges leaves the side array zeroed, so the weights must be recomputed before
  // computed bulges appear.
  DEDeformerParm::CopyDataFrom(src);
  DEJointParm* j = AsJoint(src);
  if (!j || j == this) return;
  memcpy(fAngles, j->fAngles, sizeof fAngles);
  fAngleBase = j->fAngleBase;
  memcpy(fBulges, j->fBulges, sizeof fBulges);
  fJointMult = j->fJointMult;
  fTwist[0] = j->fTwist[0];
  fTwist[1] = j->fTwist[1];
  SetProcessBulges(j->fProcessBulges);
  fUseBulgeMap[0] = j->fUseBulgeMap[0];
  fUseBulgeMap[1] = j->fUseBulgeMap[1];
}

// Takes over the values of the matching joint on the other side of the body. The base data goes
// first, then angles and twist range, then bulges and maps; the weights come last because
// SetProcessBulges has just zeroed the sides.
void DEJointParm::CopyDataFromOtherSide(DEDeformerParm* src, int mirrorAngles) {
  DEJointParm* j = AsJoint(src);
  if (!j || j == this) return;
  DEDeformerParm::CopyDataFromOtherSide(src, mirrorAngles);
  float a[4];
  j->GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
  if (mirrorAngles) {
    // Reflecting an angle turns it into 180 minus itself and reverses the order, so the first
    // angle trades places with the reference and the second with the third. From 270, 180, 90 and
    // reference 360 come -180, 90, 0 and -90. Seen from the new reference these are again 270, 180
    // and 90, as ForceLegalAngles wants them.
    const float m[4] = {180 - a[3], 180 - a[2], 180 - a[1], 180 - a[0]};
    memcpy(a, m, sizeof a);
    fTwist[0] = j->fTwist[0];
    fTwist[1] = j->fTwist[1];
  } else {
    fTwist[0] = -j->fTwist[0];
    fTwist[1] = -j->fTwist[1];
  }
  ForceLegalAngles(&a[0], &a[1], &a[2], &a[3], 1);
  SetJointAngles(a[0], a[1], a[2], a[3]);
  if (Code() == 30) {
    memcpy(fBulges, j->fBulges, sizeof fBulges);
    fUseBulgeMap[0] = j->fUseBulgeMap[0];
    fUseBulgeMap[1] = j->fUseBulgeMap[1];
  } else {
    // Mirrored, left and right and positive and negative change places.
    fBulges[2] = j->fBulges[1];
    fBulges[3] = j->fBulges[0];
    fBulges[0] = j->fBulges[3];
    fBulges[1] = j->fBulges[2];
    fUseBulgeMap[1] = j->fUseBulgeMap[0];
    fUseBulgeMap[0] = j->fUseBulgeMap[1];
  }
  CopyBulgeMaps(j, true);
  CopyCounterpartBulgeMaps(j, true);
  SetProcessBulges(j->fProcessBulges);
  if (Actor()) SetWeights(Actor()->Geom());
}

void DEJointParm::SynchronizeOtherActorsFromOtherSide(DEDeformerParm* src, bool) {
  SynchronizeJointOtherActors(src, true);
}

void DEJointParm::SynchronizeOtherActorsFromOtherFigure(DEDeformerParm* src, bool) {
  SynchronizeJointOtherActors(src, false);
}

// Makes the set of neighbouring actors match that of src, translating actors to their mirror
// partner or to the actor of the same name. The first pass adds missing counterparts, the second
// removes those src does not have. With a single neighbour on both sides nothing is changed.
void DEJointParm::SynchronizeJointOtherActors(DEDeformerParm* src, bool mirror) {
  if (!src || (src->OtherActors().size() == 1 && fOtherActors.size() == 1)) return;
  DEActor3D* owner = Actor();
  DEFigure* mine = owner ? owner->Figure() : nullptr;
  DEFigure* theirs = src->Actor() ? src->Actor()->Figure() : nullptr;
  // The loop runs over a copy, because making or removing counterparts changes the lists of other
  // actors.
  for (DEActor3D* a : std::vector<DEActor3D*>(src->OtherActors())) {
    if (!a) continue;
    DEActor3D* b = mirror ? DEFigureActorSymmetricActor(a) : DEFigureActorNamedLike(mine, a);
    // An actor without a mirror partner, such as one on the middle line, stands for itself.
    if (mirror && !b) b = a;
    if (!b) continue;
    if (NeedsOtherActor(b)) {
      if (!GetOtherDeformerParm(b)) PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    DECloneDeformToOtherActor(this, b, false);
    MatchJointsToGimbals(b);
    if (owner) MatchJointsToGimbals(owner);
  }
  // An actor without a partner on src's side stays.
  const std::vector<DEActor3D*> list(fOtherActors);
  for (size_t i = list.size(); i > 0; --i) {
    DEActor3D* x = list[i - 1];
    if (!x) continue;
    DEActor3D* y = mirror ? DEFigureActorSymmetricActor(x) : DEFigureActorNamedLike(theirs, x);
    if (!y || src->NeedsOtherActor(y)) continue;
    DERemoveDeformerFromOtherActor(this, x);
    MatchJointsToGimbals(x);
    if (owner) MatchJointsToGimbals(owner);
  }
}

void DEJointParm::CopyDataFromOtherFigure(DEDeformerParm* src) {
  DEJointParm* j = AsJoint(src);
  if (!j || j == this || !j->Actor()) return;
  DEDeformerParm::CopyDataFromOtherFigure(src);
  fTwist[0] = j->fTwist[0];
  fTwist[1] = j->fTwist[1];
  float a[4];
  j->GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
  ForceLegalAngles(&a[0], &a[1], &a[2], &a[3], 1);
  SetJointAngles(a[0], a[1], a[2], a[3]);
  memcpy(fBulges, j->fBulges, sizeof fBulges);
  fUseBulgeMap[0] = j->fUseBulgeMap[0];
  fUseBulgeMap[1] = j->fUseBulgeMap[1];
  CopyBulgeMaps(j, false);
  CopyCounterpartBulgeMaps(j, false);
  SetProcessBulges(j->fProcessBulges);
  if (Actor()) SetWeights(Actor()->Geom());
}

void DEJointParm::CopyCounterpartBulgeMaps(DEJointParm* src, bool mirror) {
  // The neighbours bulge as src's do: each counterpart of src carries its
  // maps onto this joint's counterpart on the matching actor (its mirror
  // actor, or the actor of the same name in this joint's figure).
  DEFigure* mine = Actor() ? Actor()->Figure() : nullptr;
  for (DEActor3D* a : std::vector<DEActor3D*>(src->OtherActors())) {
    if (!a) continue;
    DEJointParm* d = AsJoint(src->GetOtherDeformerParm(a));
    if (!d || d == src) continue;
    DEActor3D* b = mirror ? DEFigureActorSymmetricActor(a) : DEFigureActorNamedLike(mine, a);
    if (mirror && !b) b = a;
    DEJointParm* e = b ? AsJoint(GetOtherDeformerParm(b)) : nullptr;
    // Source and target must be different joints: CopyBulgeMaps replaces the target's maps one
    // after the other, while it still has to read the source's second map.
    if (e && e != this && e != d) e->CopyBulgeMaps(d, mirror);
  }
}

// Brings a counterpart in line with the joint it mirrors across the seam. The weights are
// recomputed at the end, once angles, twist range and the data of the base class are in, and that
// also refills the sides zeroed by SetProcessBulges.
void DEJointParm::CopyFlippedDataFrom(DEParm* src) {
  DEJointParm* j = AsJoint(src);
  if (!j || j == this) return;
  float a[4];
  j->GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
  SetJointAngles(a[0], a[1], a[2], a[3]);
  SetProcessBulges(j->fProcessBulges);
  for (int code : {115, 113, 114, 112}) SetBulgeValueByCode(j->fBulges[code - 112], code);
  fUseBulgeMap[0] = j->fUseBulgeMap[0];
  fUseBulgeMap[1] = j->fUseBulgeMap[1];
  fTwist[0] = j->fTwist[0];
  fTwist[1] = j->fTwist[1];
  fJointMult = j->fJointMult;
  DEDeformerParm::CopyFlippedDataFrom(src);
  // A counterpart animates the bulges its primary animates through
  // channels, by channels that follow the primary's (made once the two are
  // linked, so that they follow from the start).
  if (PrimaryDeformer() == j)
    for (int code : {112, 113, 114, 115}) CopyAnimatingBulge(j, code);
  RecalcZones();
}

namespace {

// After an undo has put the joint's angles, twist range, centre, zones and
// bulge switch back: the side array follows a switch that turned over, and
// the weights and bulge sides are worked out again from the actor's mesh,
// as the bend takes them. Otherwise the mesh went on bending by the weights
// of the undone edit, and a joint whose bulges came back on stayed flat,
// until the zones next changed or the scene was read back.
void RecalcAfterUndo(DEJointParm* j, unsigned char was) {
  if (j->ProcessBulges() != was) j->SetProcessBulges(j->ProcessBulges());
  if (j->Actor()) j->SetWeights(j->Actor()->Geom());
}

}  // namespace

// Saves the values Undo puts back and TempUndoSameAsMainData compares. Weights and bulge sides are
// not saved, as they follow from these values and are recomputed after an undo.
void DEJointParm::RememberForUndo() {
  DEDeformerParm::RememberForUndo();
  memcpy(fSavedAngles, fAngles, sizeof fAngles);
  fSavedBase = fAngleBase;
  memcpy(fSavedBulges, fBulges, sizeof fBulges);
  fSavedTwist[0] = fTwist[0];
  fSavedTwist[1] = fTwist[1];
  fSavedProcessBulges = fProcessBulges;
}

void DEJointParm::Undo(unsigned char swap) {
  // Taken before the exchange, so that RecalcAfterUndo can see whether the bulge switch turned
  // over and the side array must be created or dropped.
  const unsigned char was = fProcessBulges;
  if (swap) {
    // Exchanged, so that a second undo returns to the edited values.
    std::swap(fSavedAngles, fAngles);
    std::swap(fSavedBase, fAngleBase);
    std::swap(fSavedBulges, fBulges);
    std::swap(fSavedTwist, fTwist);
    std::swap(fSavedProcessBulges, fProcessBulges);
  } else {
    memcpy(fAngles, fSavedAngles, sizeof fAngles);
    fAngleBase = fSavedBase;
    memcpy(fBulges, fSavedBulges, sizeof fBulges);
    fTwist[0] = fSavedTwist[0];
    fTwist[1] = fSavedTwist[1];
    fProcessBulges = fSavedProcessBulges;
  }
  DEDeformerParm::Undo(swap);
  RecalcAfterUndo(this, was);
}

// Compares the bytes of the arrays, so 0.0 and -0.0 in an angle or bulge count as a change.
bool DEJointParm::TempUndoSameAsMainData() const {
  return memcmp(fSavedAngles, fAngles, sizeof fAngles) == 0 && fSavedBase == fAngleBase &&
         memcmp(fSavedBulges, fBulges, sizeof fBulges) == 0 && fSavedTwist[0] == fTwist[0] &&
         fSavedTwist[1] == fTwist[1] && fSavedProcessBulges == fProcessBulges && DeformerSameAsRemembered();
}

DEParmUndoData* DEJointParm::CreateUndoData(bool fromRemembered) {
  return new DEJointParmUndoData(this, fromRemembered);
}

DEParm* DEJointParm::Clone(DEActor3D* a) {
  DEParm* made = DEDeformerParm::Clone(a);
  DEJointParm* c = dynamic_cast<DEJointParm*>(made);
  if (!c) return made;
  // The stored angles go in with a reference of 0, so the clone stores the
  // same angles; the angle base follows with the copied data.
  const VERTEX centre{Center()[0], Center()[1], Center()[2]};
  c->IJoint(FirstOtherActor(), GetName(), tag, typeCode, a, static_cast<int>(flags), a ? a->Geom() : nullptr,
            &centre, fAngles[0], fAngles[1], fAngles[2], fAngles[3], fTwist[0], fTwist[1]);
  c->CopyDataFrom(this);
  return c;
}

DEJointParmUndoData::DEJointParmUndoData(DEJointParm* c, bool fromRemembered)
    : DEDeformerParmUndoData(c, fromRemembered) {
  if (!c) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  memcpy(fAngles, fromRemembered ? c->fSavedAngles : c->fAngles, sizeof fAngles);
  fBase = fromRemembered ? c->fSavedBase : c->fAngleBase;
  memcpy(fBulges, fromRemembered ? c->fSavedBulges : c->fBulges, sizeof fBulges);
  memcpy(fTwist, fromRemembered ? c->fSavedTwist : c->fTwist, sizeof fTwist);
  fProcessBulges = fromRemembered ? c->fSavedProcessBulges : c->fProcessBulges;
}

// Exchanges the record with the live joint, so the same record serves undo and then redo. If the
// joint can no longer be found, the record keeps its own values and the base class still gets its
// turn.
void DEJointParmUndoData::SwapValues() {
  DEJointParm* j = AsJoint(FindParm());
  unsigned char was = 0;
  if (j) {
    std::swap(fAngles, j->fAngles);
    std::swap(fBase, j->fAngleBase);
    std::swap(fBulges, j->fBulges);
    std::swap(fTwist, j->fTwist);
    was = j->fProcessBulges;
    j->fProcessBulges = fProcessBulges;
    fProcessBulges = was;
  }
  DEDeformerParmUndoData::SwapValues();
  // After the centre and zones are back, which the weights are taken from.
  if (j) RecalcAfterUndo(j, was);
}

// ---------------------------------------------------------------------------
// counterparts

namespace {

// The part of the owner's internal name before its last colon (the whole
// name when there is none, or nothing before it).
std::string CounterpartBase(DEActor3D* owner) {
  std::string base = owner->InternalName().c_str();
  const size_t colon = base.rfind(':');
  if (colon != std::string::npos && colon > 0) base.erase(colon);
  return base;
}

// A smooth-scaling or smooth-translation counterpart of d on r.
DEDeformerParm* CloneSmoothToOtherActor(DEDeformerParm* d, DEActor3D* r, bool opposite) {
  DEActor3D* owner = d->Actor();
  const std::string base = CounterpartBase(owner);
  DEDeformerParm* c = nullptr;
  if (DESmoothScaleParm* s = dynamic_cast<DESmoothScaleParm*>(d)) {
    const int axis = s->Axis() >= 0 && s->Axis() <= 2 ? s->Axis() : 0;
    static const char* const kSuffix[3] = {"_smooX", "_smooY", "_smooZ"};
    DESceneObject* made = DEScene::CreateObject(static_cast<DESceneObject::ID>(78), r->Scene(), nullptr);
    DESmoothScaleParm* scale = dynamic_cast<DESmoothScaleParm*>(made);
    if (!scale) {
      if (made) DESceneObjectDeleter(made);
      return nullptr;
    }
    // The counterpart blends on the far side of the seam.
    const float* z = s->Zones();
    const std::string name = base + kSuffix[axis];
    // The counterpart takes one pair of the source's zone values and fills the other with 99 to
    // 100 or -100 to -99. A fourth value other than 100 selects the upper pair: 20 and 40 there
    // give 20, 40, 99, 100. With exactly 100 the lower pair is used.
    if (z[3] != 100.0f)
      scale->ISmoothScale(owner, name.c_str(), 1, 36, r, kParmHidden, r->Geom(), nullptr, axis, z[2], z[3], 99, 100);
    else
      scale->ISmoothScale(owner, name.c_str(), 1, 36, r, kParmHidden, r->Geom(), nullptr, axis, -100, -99, z[0], z[1]);
    c = scale;
  } else {
    DESceneObject* made = DEScene::CreateObject(static_cast<DESceneObject::ID>(89), r->Scene(), nullptr);
    DESmoothTranParm* tran = dynamic_cast<DESmoothTranParm*>(made);
    if (!tran) {
      if (made) DESceneObjectDeleter(made);
      return nullptr;
    }
    tran->ISmoothTran(owner, (base + "_translate").c_str(), 1, 121, r, kParmHidden, r->Geom(), nullptr);
    c = tran;
  }
  const float* centre = d->Center();
  c->SetCenter(centre[0], centre[1], centre[2]);
  r->AddParm(c, false);
  c->SetOtherActor(owner);
  d->AddOtherActor(r);
  // With opposite set, the counterpart gets the reverse of d's flipped flag and no primary link.
  // Otherwise the side nearer the root leads: a counterpart on a descendant is flipped and follows
  // d, and if r is d's sole other actor and no descendant, d follows the counterpart.
  if (opposite) {
    c->SetFlags((d->Flags() & kParmFlipped) ? (c->Flags() & ~kParmFlipped) : (c->Flags() | kParmFlipped));
  } else if (r->IsDescendentOf(owner)) {
    c->SetFlags(c->Flags() | kParmFlipped);
    c->SetPrimaryDeformer(d);
  } else if (d->OtherActors().size() == 1) {
    d->SetPrimaryDeformer(c);
  }
  c->RecalcZones();
  c->CopyFlippedDataFrom(d);
  return c;
}

}  // namespace

DEParm* DECloneDeformToOtherActor(DEDeformerParm* d, DEActor3D* r, bool opposite) {
  if (!d || !r || !d->Actor()) return nullptr;
  if (d->IsA(77) || d->IsA(88)) return CloneSmoothToOtherActor(d, r, opposite);
  const long code = d->Code();
  // Joints and twists (codes 30 to 35) get a counterpart; other codes make nothing.
  if (!d->IsA(80) || code < 30 || code > 35) return nullptr;
  DEActor3D* owner = d->Actor();
  static const char* const kSuffix[6] = {"_jointx", "_jointy", "_jointz", "_twistx", "_twisty", "_twistz"};
  const std::string name = CounterpartBase(owner) + kSuffix[code - 30];
  DESceneObject* made = DEScene::CreateObject(static_cast<DESceneObject::ID>(81), r->Scene(), nullptr);
  DEJointParm* c = dynamic_cast<DEJointParm*>(made);
  if (!c) {
    if (made) DESceneObjectDeleter(made);
    return nullptr;
  }
  // The angles and twist range are placeholders that CopyFlippedDataFrom replaces below. No centre
  // is passed, so the weights are just sized here; they are computed once the owner's origin has
  // been set as the centre.
  c->IJoint(owner, name.c_str(), 1, static_cast<int>(code), r, kParmHidden | kParmFlipped, r->Geom(), nullptr, 270,
            180, 90, 0, 0, 0.1f);
  const float* o = owner->Origin();
  c->SetCenter(o[0], o[1], o[2]);
  r->PrependParm(c);
  // The joint keeps every actor it has a counterpart on.
  d->AddOtherActor(r);
  // The link must be in place before the copy, since CopyFlippedDataFrom makes following bulge
  // channels solely for a joint whose primary is the source.
  c->SetPrimaryDeformer(d);
  c->CopyFlippedDataFrom(d);
  return c;
}

void DERemoveDeformerFromOtherActor(DEDeformerParm* d, DEActor3D* a) {
  if (!d || !a) return;
  BDynamicArray<DEParm*>& parms = a->Parms();
  for (long k = 0; k < parms.GetCount();) {
    DEParm* p = parms.GetAt(static_cast<int>(k));
    DEDeformerParm* pd = dynamic_cast<DEDeformerParm*>(p);
    bool mine = false;
    if (pd && p->Code() == d->Code()) {
      // Smooth scaling channels are matched by the actor they point back to, because
      // CloneSmoothToOtherActor does not link each of them to a primary. Other deformers are
      // matched by their primary link.
      if (p->IsA(77)) {
        for (DEActor3D* x : pd->OtherActors())
          if (x == d->Actor()) mine = true;
      } else {
        mine = pd->PrimaryDeformer() == d;
      }
    }
    if (mine) {
      a->DeleteParm(p, true);
      // The list shrank: the same position now holds the next channel.
      if (k < parms.GetCount() && parms.GetAt(static_cast<int>(k)) == p) ++k;
    } else {
      ++k;
    }
  }
  d->RemoveOtherActor(a);
}

// ---------------------------------------------------------------------------
// bulge channels

DEBulgeParm* DEFindJointBulgeParm(DEJointParm* j, int code) {
  if (!j || !j->Actor()) return nullptr;
  BDynamicArray<DEParm*>& parms = j->Actor()->Parms();
  for (long k = 0; k < parms.GetCount(); ++k) {
    DEBulgeParm* b = dynamic_cast<DEBulgeParm*>(parms.GetAt(static_cast<int>(k)));
    // The code alone is not enough, as several joints of one actor can have a bulge channel of the
    // same kind.
    if (b && b->Code() == code && b->JointParm() == j) return b;
  }
  return nullptr;
}

// Makes a hidden animation channel for one bulge, codes 112 to 115 in the order of kNames. On a
// counterpart the channel follows the primary's through a value operation of strength 1, so the
// primary's channel must exist first; CopyAnimatingBulge sees to that. Without an actor or with
// another code the result is null.
DEBulgeParm* DEJointParm::SetupBulgeChannel(int code) {
  static const char* const kNames[4] = {"BulgeLeftPos", "BulgeRightPos", "BulgeLeftNeg", "BulgeRightNeg"};
  if (code < 112 || code > 115 || !Actor()) return nullptr;
  DEBulgeParm* b = dynamic_cast<DEBulgeParm*>(DEScene::CreateObject(160, Actor()->Scene(), nullptr));
  if (!b) return nullptr;
  const std::string name = std::string(GetName()) + "_" + kNames[code - 112];
  b->IParm(name.c_str(), 1, code, Actor(), 0);
  Actor()->PrependParm(b);
  b->SetJointParm(this);
  if (DEJointParm* primary = AsJoint(PrimaryDeformer())) {
    DEBulgeParm* theirs = DEFindJointBulgeParm(primary, code);
    DEValueOperation* op =
        theirs ? dynamic_cast<DEValueOperation*>(DEScene::CreateObject(174, Actor()->Scene(), nullptr)) : nullptr;
    if (op) {
      op->SetParm(b);
      op->SetOtherParm(theirs);
      b->AddValueOperation(op, false);
      op->SetStrength(1.0f);
    } else {
      PB_CallAssert_(kSource, __LINE__);
    }
  }
  b->SetHidden(true);
  return b;
}

// Leaves this joint with a bulge channel for the code exactly when src has one, creating or
// deleting its own as needed.
void DEJointParm::CopyAnimatingBulge(DEJointParm* src, int code) {
  DEBulgeParm* mine = DEFindJointBulgeParm(this, code);
  if (DEFindJointBulgeParm(src, code)) {
    if (!mine) SetupBulgeChannel(code);
  } else if (mine) {
    Actor()->DeleteParm(mine, true);
  }
}

// ---------------------------------------------------------------------------
// bulge weight maps

BString DEJointParm::BulgeWeightMapName(int side) const {
  BString name((side & 1) ? "bulgeRight_" : "bulgeLeft_");
  name += GetInternalName();
  return name;
}

// The early return for the map already held matters: releasing it first could drop its last use
// before it is taken again. Replacing a held map also turns that side's use switch off, through
// ClearBulgeWeightMap.
void DEJointParm::SetBulgeWeightMap(int side, DEWeightMap* map) {
  side &= 1;
  if (map == fBulgeMaps[side]) return;
  ClearBulgeWeightMap(side);
  fBulgeMaps[side] = map;
  if (!Actor()) PB_CallAssert_(kSource, __LINE__);
  if (map && Actor()) Actor()->WeightMapAddRef(map->Name().c_str());
}

void DEJointParm::ClearBulgeWeightMap(int side) {
  side &= 1;
  if (!fBulgeMaps[side]) return;
  // The use given back is the one taken on the map held, found by its own
  // name: a joint initialised again under another name would otherwise
  // release (and delete) an unrelated map named after the new name and keep
  // its use of the old map for good.
  if (Actor()) Actor()->WeightMapRelease(fBulgeMaps[side]->Name().c_str());
  fBulgeMaps[side] = nullptr;
  fUseBulgeMap[side] = 0;
}

// Keeps a map that already fits the vertex count; otherwise it makes a new one, starting from the
// computed bulge sides if there are any and from zeros if not. Counterparts are called with
// alsoCounterparts off, so two linked joints do not call each other without end.
void DEJointParm::CreateBulgeWeightMap(int side, bool alsoCounterparts) {
  side &= 1;
  if (fBulgeMaps[side] && fBulgeMaps[side]->NumValues() == NumWeights()) return;
  ClearBulgeWeightMap(side);
  if (!Actor() || NumWeights() == 0) return;
  DEWeightMap* m = Actor()->AddWeightMap(BulgeWeightMapName(side).c_str());
  if (m != fBulgeMaps[side]) SetBulgeWeightMap(side, m);
  if (!m) return;
  if (!fBulgeSides.empty()) {
    std::vector<float> v(static_cast<size_t>(NumWeights()), 0.0f);
    const size_t n = std::min(v.size(), fBulgeSides.size());
    for (size_t i = 0; i < n; ++i) {
      const float sd = fBulgeSides[i];
      // The signed sides are split into two maps of positive strengths: -0.4 becomes 0.4 on the
      // left and 0 on the right, and 0.7 becomes 0 on the left and 0.7 on the right.
      v[i] = side == 0 ? (sd < 0.0f ? -sd : 0.0f) : (sd > 0.0f ? sd : 0.0f);
    }
    m->SetValues(v.data(), NumWeights());
  } else {
    m->Allocate(NumWeights(), 0.0f);
  }
  if (!alsoCounterparts) return;
  for (DEActor3D* other : fOtherActors)
    if (DEJointParm* j = AsJoint(GetOtherDeformerParm(other)))
      if (j != this) j->CreateBulgeWeightMap(side, false);
}

// Carries the bulge maps of src onto this joint's mesh by position, so the two meshes may differ
// in vertex count. Mirroring swaps left and right except for code 30, whose axis runs across the
// body's mirror plane. src must be another joint, since the first transfer would replace a map the
// second still reads.
void DEJointParm::CopyBulgeMaps(DEJointParm* src, bool mirror) {
  DEActor3D* mine = Actor();
  DEActor3D* theirs = src ? src->Actor() : nullptr;
  GEOM* from = theirs ? theirs->Geom() : nullptr;
  GEOM* to = mine ? mine->Geom() : nullptr;
  if (!from || !to || !from->verts || !to->verts) return;
  auto transfer = [&](DEWeightMap* source, int side, bool flip) {
    if (!source) return;
    float* values = DEInterpolateWeightMapToWeights(from->verts, static_cast<unsigned long>(from->numbVerts), source,
                                                    to->verts, static_cast<unsigned long>(to->numbVerts), flip,
                                                    nullptr, nullptr);
    if (!values) return;
    DEWeightMap* target = mine->AddWeightMap(BulgeWeightMapName(side).c_str());
    SetBulgeWeightMap(side, target);
    if (target) target->SetValues(values, to->numbVerts);
    std::free(values);
  };
  if (mirror && src->Code() != 30) {
    transfer(src->fBulgeMaps[1], 0, true);
    transfer(src->fBulgeMaps[0], 1, true);
  } else {
    transfer(src->fBulgeMaps[1], 1, mirror);
    transfer(src->fBulgeMaps[0], 0, mirror);
  }
}

void DEJointParm::VerifyBulgeMapNames() {
  for (int side = 0; side < 2; ++side)
    if (fBulgeMaps[side] && strcmp(fBulgeMaps[side]->Name().c_str(), BulgeWeightMapName(side).c_str()) != 0)
      fBulgeMaps[side]->SetName(BulgeWeightMapName(side).c_str());
}

// ---------------------------------------------------------------------------
// bending

void DEJointParm::BulgeVertex(const VERTEX& centre, int i, const float* sides, VERTEX* verts, float theta,
                              bool flipped, bool flippedChild) {
  // The push grows with the share of a full turn: at 90 degrees, a side of 0.5 and a bulge of 0.2
  // move the vertex 0.25 * 0.1 = 0.025 along its direction.
  const float f = theta / 360.0f;
  if (f == 0.0f || !sides || !verts || (fAlgorithm != 0 && fAlgorithm != 1)) return;
  const bool inv = (flipped && !flippedChild) ? true : fAccumulate != 0;
  // Picks between the two pairs of bulge values while allowing for the negated angle. For an
  // unflipped joint turned by +30, accumulating mode has theta 30 and inv set, the other mode
  // theta -30 and inv clear; P is false in both, so slots 0 and 1 are read.
  const bool P = (theta > 0.0f) != inv;
  const float s = sides[i];
  const int axis = AxisIndex(Code());
  auto direction = [&](int side) {
    VERTEX d;
    if (fAlgorithm == 1) {
      d = fBulgeDir[side];
    } else {
      d = VERTEX{verts[i].x - centre.x, verts[i].y - centre.y, verts[i].z - centre.z};
      const float len2 = d.x * d.x + d.y * d.y + d.z * d.z;
      const float k = len2 > 0.0f ? MATH_FastSqrtInv(len2) : 0.0f;
      d = VERTEX{d.x * k, d.y * k, d.z * k};
    }
    // Taking out the part along the axis makes the vertex move across the joint and not along it.
    // The vector is not made unit length again, so the push weakens for vertices lying towards the
    // axis.
    SetComponent(d, axis, 0.0f);
    return d;
  };
  const float af = std::fabs(f);
  DEWeightMap* leftMap = fUseBulgeMap[0] ? fBulgeMaps[0] : nullptr;
  DEWeightMap* rightMap = fUseBulgeMap[1] ? fBulgeMaps[1] : nullptr;
  // A map in use replaces the computed side, so its value applies whatever the sign of s. With
  // maps on both sides a vertex can be moved twice, and the linear algorithm takes the second
  // direction from the position left by the first.
  if (leftMap || s < 0.0f) {
    const float a = (leftMap ? leftMap->Value(i) : -s) * (P ? fBulges[2] : fBulges[0]);
    const VERTEX d = direction(0);
    verts[i].x += af * a * d.x;
    verts[i].y += af * a * d.y;
    verts[i].z += af * a * d.z;
  }
  if (rightMap || s > 0.0f) {
    const float b = (rightMap ? rightMap->Value(i) : s) * (P ? fBulges[3] : fBulges[1]);
    const VERTEX d = direction(1);
    verts[i].x += af * b * d.x;
    verts[i].y += af * b * d.y;
    verts[i].z += af * b * d.z;
  }
}

void DEJointParm::DoVertMunge(VERTEX* verts, int count, VERTEX*) {
  DEActor3D* owner = Actor();
  DEActor3D* first = FirstOtherActor();
  // The vertex count must equal the weight count, as both arrays are walked together below; a mesh
  // changed without ChangeGeom is therefore left unbent.
  if (!first || !gBendParts || !verts || count != NumWeights() || fWeights.empty() || !owner || !owner->Figure() ||
      !owner->DoBends() || !IsA(80) || first == owner)
    return;
  const bool flipped = (Flags() & kParmFlipped) != 0;
  if (flipped && fOtherActors.size() != 1) PB_CallAssert_(kSource, __LINE__);
  // B is the actor whose rotation drives the bend: the owner for its own joint, the neighbour for
  // a flipped counterpart.
  DEActor3D* B = flipped ? first : owner;
  if (!B) return;
  const bool flippedChild = DEJointIsFlippedChild(this);

  // Where this joint stands among the bending channels of its actor.
  bool isFirst = false, firstStraight = false, lastFlippedChild = false, isLast = false;
  {
    // Finds this joint's role in one pass. With flipped joints F1 and F2 followed by unflipped J1
    // and J2, F1 is first, J1 is the first straight one and, in accumulating mode, J2 is last. If
    // F1 and F2 are flipped children with the same other actor, F2 is the last flipped child.
    bool seen = false, seenStraight = false, open = true;
    BDynamicArray<DEParm*>& parms = owner->Parms();
    for (long k = 0; k < parms.GetCount(); ++k) {
      DEParm* c = parms.GetAt(static_cast<int>(k));
      if (!Participates(c)) continue;
      DEJointParm* cj = AsJoint(c);
      if (cj) {
        if (fAccumulate) isLast = (cj == this);
        if (open && flippedChild && DEJointIsFlippedChild(cj) && cj->FirstOtherActor() == first) {
          if (cj == this) {
            lastFlippedChild = true;
          } else if (lastFlippedChild) {
            lastFlippedChild = false;
            open = false;
          }
        }
      }
      // The pass goes on to the end of the list instead of stopping here, because isLast is
      // settled by the final joint.
      if (seen && seenStraight) continue;
      if (c == this && !seen) isFirst = true;
      if (!seenStraight) {
        seen = true;
        if (!(c->Flags() & kParmFlipped)) {
          seenStraight = true;
          if (c == this) firstStraight = true;
        }
      } else {
        seen = true;
      }
    }
  }

  // The reference actor whose inverse takes B's world matrix to the
  // relative rotation of the joint.
  DEFigure* figure = owner->Figure();
  const bool scaleLogic = figure && figure->ScaleLogic() > 0;
  auto choice = [&](DEActor3D* a) -> const float(*)[4] { return scaleLogic ? a->fInverseMat : a->fInverseVertexWorldMat; };
  const float(*refInverse)[4] = nullptr;
  // The first case that fits decides the reference. A parent that differs from the plain one under
  // an IK chain goes first, then a conforming target, then an owner of class 12 with its other
  // actor, and then the ordinary parent.
  if (B->NonInkyParent() && B->NonInkyParent() != B->Parent() && B->IKChain()) {
    refInverse = choice(B->NonInkyParent());
  } else if (B->ConformingTargetActor()) {
    DEActor3D* parent = B->Parent();
    if (B->Figure() && parent && B->Figure()->RootActor() == parent) {
      DEActor3D* R = flipped ? owner : (first ? first : parent);
      refInverse = R ? R->fInverseVertexWorldMat : nullptr;
    } else if (parent) {
      refInverse = choice(parent);
    }
  } else if (!flipped && owner->IsA(12) && first) {
    refInverse = first->fInverseVertexWorldMat;
  } else if (B->Parent()) {
    refInverse = choice(B->Parent());
  }
  // Without a reference actor there is no relative rotation to bend by.
  if (!refInverse) return;

  std::lock_guard<std::recursive_mutex> lock(sDoVertMungeCritSec);
  float M[4][4], t[4][4];
  Concat(B->fWorldMat, refInverse, M);
  const bool oriented = B->OrientationInUse();
  // With its own orientation, B's rotation is rewritten in its turned axes, with the origin taken
  // out first, so the angles found below belong to the joint's axes and not to the world's.
  if (oriented) {
    float pre[4][4];
    MAT_Copy(B->fInverseOrientationMat, pre);
    const float* o = B->Origin();
    pre[3][0] -= o[0];
    pre[3][1] -= o[1];
    pre[3][2] -= o[2];
    Concat(pre, M, t);
    Concat(t, B->fOrientationMat, M);
  }
  long gimbal[3] = {0, 1, 2};
  DEParm *rx = nullptr, *ry = nullptr, *rz = nullptr;
  B->GetGimbal(gimbal, &rx, &ry, &rz);
  if (!flipped && Code() >= 33 && Code() <= 35 && !fAccumulate) std::swap(gimbal[0], gimbal[2]);
  if (DEActor3D* target = B->ConformingTargetActor()) {
    long targetGimbal[3];
    rx = ry = rz = nullptr;
    target->GetGimbal(targetGimbal, &rx, &ry, &rz);
  }
  float hint[3] = {0, 0, 0};
  // One rotation matrix fits many sets of angles; 10 and 370 degrees about one axis look the same.
  // The values of the rotation channels go along as hints, taken from the conforming target if
  // there is one.
  if (rx) rx->GetValue(&hint[0]);
  if (ry) ry->GetValue(&hint[1]);
  if (rz) rz->GetValue(&hint[2]);
  float g[3] = {0, 0, 0};
  MAT_FindGimbalRotsSmart(M, g, gimbal, hint[0], hint[1], hint[2]);
  if (!fAccumulate)
    for (float& v : g) v = -v;
  const int axisIndex = AxisIndex(Code());
  float theta = 0.0f;
  int axisLetter = 'x';
  if (axisIndex >= 0) {
    axisLetter = "xyz"[axisIndex];
    // The gimbal lists the axes in rotation order, so the joint's angle is found by its axis and
    // not by its position: for order 2, 0, 1 an x joint reads g[1].
    for (int k = 0; k < 3; ++k)
      if (gimbal[k] == axisIndex) theta = g[k];
  }
  // The reset must come before the return for a zero angle. Otherwise an unbent first joint would
  // leave the matrix of an earlier pass for the last joint to apply.
  if (isFirst) MAT_Identity(owner->fJointAccumMat);
  // Joints with a part in the accumulated matrix go on even without an angle of their own: some
  // have to add B's rotation to it, and the last one has to apply it to the vertices.
  if (!isLast && !firstStraight && !lastFlippedChild && std::fabs(static_cast<double>(theta)) <= 1e-6) return;

  const VERTEX c{fCentre[0], fCentre[1], fCentre[2]};
  // Adds the reverse of B's whole rotation about the centre to the accumulated matrix. For a
  // single x joint at 30 degrees, a vertex of weight 1 turns by 30 here and by -30 at the end, so
  // it stays put in B's frame, while weight 0 ends at -30 and weight 0.5 at -15.
  if ((firstStraight || lastFlippedChild) && fAccumulate) {
    float U[4][4], r[4][4];
    MAT_Identity(U);
    for (int k = 2; k >= 0; --k) {
      MAT_Identity(r);
      MAT_Rotate("xyz"[std::min<long>(std::max<long>(gimbal[k], 0), 2)], r, static_cast<float>(-g[k] * kDegToRad));
      Concat(U, r, U);
    }
    float pre[4][4], post[4][4], Up[4][4];
    if (oriented) {
      MAT_Copy(B->fOrientationMat, pre);
      pre[3][0] -= c.x;
      pre[3][1] -= c.y;
      pre[3][2] -= c.z;
      Translation(t, c.x, c.y, c.z);
      Concat(t, B->fInverseOrientationMat, post);
    } else {
      Translation(pre, -c.x, -c.y, -c.z);
      Translation(post, c.x, c.y, c.z);
    }
    Concat(pre, U, t);
    Concat(t, post, Up);
    Concat(Up, owner->fJointAccumMat, owner->fJointAccumMat);
  }

  VERTEX cp = c;
  const bool ownerAbove = owner->IsAncestorOf(B);
  // With scale logic on and the owner above B, the centre is scaled as the owner is, and bend and
  // bulge use this scaled centre.
  if (scaleLogic && ownerAbove) MAT_VertTransform(&c, &cp, 1, owner->fScaleMat);
  float pre[4][4], post[4][4];
  // Three ways to the same pair: pre takes the centre to the origin and turns into the joint's
  // axes, and post undoes that exactly.
  if (!oriented) {
    Translation(pre, -cp.x, -cp.y, -cp.z);
    Translation(post, cp.x, cp.y, cp.z);
  } else if (scaleLogic && ownerAbove) {
    const float* o = B->OrientationAngles();
    float r[4][4];
    Translation(pre, -cp.x, -cp.y, -cp.z);
    const int letters[3] = {'z', 'y', 'x'};
    // Negated angles in the order z, y, x undo the forward turns x, y, z that post applies, so pre
    // and post cancel when the bend is zero.
    const float angles[3] = {-o[2], -o[1], -o[0]};
    for (int k = 0; k < 3; ++k) {
      MAT_Identity(r);
      MAT_Rotate(letters[k], r, static_cast<float>(angles[k] * kDegToRad));
      Concat(pre, r, pre);
    }
    MAT_Identity(post);
    const int forward[3] = {'x', 'y', 'z'};
    for (int k = 0; k < 3; ++k) {
      MAT_Identity(r);
      MAT_Rotate(forward[k], r, static_cast<float>(o[k] * kDegToRad));
      Concat(post, r, post);
    }
    Translation(r, cp.x, cp.y, cp.z);
    Concat(post, r, post);
  } else {
    MAT_Copy(B->fOrientationMat, pre);
    pre[3][0] -= c.x;
    pre[3][1] -= c.y;
    pre[3][2] -= c.z;
    Translation(t, c.x, c.y, c.z);
    Concat(t, B->fInverseOrientationMat, post);
  }

  const long code = Code();
  const bool bulges = code >= 30 && code <= 32 && fProcessBulges && !fBulgeSides.empty();
  if (bulges && fAlgorithm == 1) {
    const float base = fAngleBase;
    const float sign = code == 31 ? -1.0f : 1.0f;
    // The smooth algorithm pushes a whole side in one direction, the middle of its ramp moved by
    // half the bend. For code 32 with angles 270, 180 and 90, base 360 and theta 30, the left side
    // gets 240 - 360 = -120 degrees and the right 60 - 360 = -300. Subtracting the base returns to
    // the axes in which VertexAngle measured.
    const double m1 = static_cast<double>(fAngles[0] + fAngles[1] + sign * theta) * 0.5 - base;
    const double m2 = static_cast<double>(fAngles[2] + sign * theta) * 0.5 - base;
    const double ms[2] = {m1 * kDegToRad, m2 * kDegToRad};
    for (int side = 0; side < 2; ++side) {
      const float sm = static_cast<float>(std::sin(ms[side])), cm = static_cast<float>(std::cos(ms[side]));
      VERTEX d = code == 30 ? VERTEX{0.0f, sm, -cm} : code == 31 ? VERTEX{cm, 0.0f, sm} : VERTEX{cm, sm, 0.0f};
      const float k = MATH_FastSqrtInv(d.x * d.x + d.y * d.y + d.z * d.z);
      fBulgeDir[side] = VERTEX{d.x * k, d.y * k, d.z * k};
    }
  }

  float F[4][4];
  BendMatrix(pre, axisLetter, theta * kDegToRad, post, F);
  // The after-bend deltas are added by the joint that finishes the bending, and solely if there is
  // one for each vertex. Setting the applied flag tells the actor that they are already in.
  VERTEX* deltas = ((lastFlippedChild || isLast) && owner->NumSmoothTranDeltas() >= count) ? owner->SmoothTranDeltas() : nullptr;
  for (int i = 0; i < count; ++i) {
    const float w = fWeights[static_cast<size_t>(i)];
    if (w == 1.0f) {
      MAT_VertTransform(&verts[i], &verts[i], 1, F);
    } else if (w != 0.0f) {
      float Fw[4][4];
      // The weight scales the angle and not the moved distance: weight 0.5 at 60 degrees is a true
      // turn of 30, which keeps the vertex's distance from the axis. Vertices of weight 1 share
      // the matrix F, so this costlier one is built just for the ramps.
      BendMatrix(pre, axisLetter, static_cast<float>(theta * kDegToRad * w), post, Fw);
      MAT_VertTransform(&verts[i], &verts[i], 1, Fw);
    }
    if (bulges) BulgeVertex(cp, i, fBulgeSides.data(), verts, theta, flipped, flippedChild);
    if (deltas) {
      verts[i].x += deltas[i].x;
      verts[i].y += deltas[i].y;
      verts[i].z += deltas[i].z;
    }
  }
  if (deltas) owner->SetSmoothTranApplied(true);
  // Comes after the loop because it acts on vertices that this joint has already bent, bulged and
  // shifted.
  if (isLast && fAccumulate) MAT_VertTransform(verts, verts, count, owner->fJointAccumMat);
}
