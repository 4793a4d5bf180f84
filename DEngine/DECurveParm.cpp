// The curve deformer: a Catmull-Rom curve through six joint points of the
// parent, own and child bones carries each vertex from its straight bone.
#include <cmath>

#include "CatmullRomSpline.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "GEOM.h"
#include "MAT.h"
#include "MATAlign.h"

extern bool gBendParts;

namespace {

VERTEX V(const float* p) { return VERTEX{p[0], p[1], p[2]}; }
VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }
VERTEX Add(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x + b.x, a.y + b.y, a.z + b.z}; }
VERTEX Scale(const VERTEX& a, float s) { return VERTEX{a.x * s, a.y * s, a.z * s}; }
float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const VERTEX& a) { return std::sqrt(Dot(a, a)); }
// 2a - b: the point beyond a, away from b.
VERTEX Beyond(const VERTEX& a, const VERTEX& b) { return Sub(Scale(a, 2.0f), b); }

// Whichever of the actor's origin and end point lies farther from p (the
// origin on a tie).
VERTEX FartherJoint(DEActor3D* a, const VERTEX& p) {
  const VERTEX o = V(a->Origin()), e = V(a->EndPoint());
  return Length(Sub(e, p)) > Length(Sub(o, p)) ? e : o;
}

// Carries a rest-position point to where the actor's current world matrix puts it.
VERTEX Transformed(const VERTEX& p, DEActor3D* a) {
  VERTEX out;
  MAT_VertTransform(&p, &out, 1, a->fWorldMat);
  return out;
}

// Accepts null, so the grandchild can be looked up through a child that may not exist. Only the
// first child counts; other branches have no influence on the curve.
DEActor3D* FirstChild(DEActor3D* a) {
  if (!a || a->Children().GetCount() == 0) return nullptr;
  return a->Children().GetAt(0);
}

}  // namespace

// IParm comes first because the neighbour search and the weights both work from Actor(). The old
// weights and segments are emptied before ChangeGeom fills them for the new geometry.
void DECurveParm::ICurveParm(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags,
                             GEOM* geom) {
  IParm(name, tag, code, owner, flags);
  AddOtherActor(other);
  FindNeighbors();
  fWeights.clear();
  fSegments.clear();
  ChangeGeom(geom);
}

// The figure's root actor is not used as a parent bone, and neither is a parent that has no parent
// itself. Afterwards fParentActor and fGrandparent are either both set or both null, which
// CalcOrigPoints relies on when it reads the parent's origin for the grandparent's joint.
void DECurveParm::FindNeighbors() {
  DEActor3D* owner = Actor();
  fParentActor = owner ? owner->Parent() : nullptr;
  fGrandparent = nullptr;
  if (fParentActor && fParentActor->Figure() && fParentActor->Figure()->RootActor() == fParentActor) {
    fParentActor = nullptr;
  } else if (fParentActor) {
    fGrandparent = fParentActor->Parent();
    if (!fGrandparent) fParentActor = nullptr;
  }
  fChild = FirstChild(owner);
  fGrandchild = FirstChild(fChild);
}

// Fills the rest joints from the middle outwards, since a missing neighbour's point is
// extrapolated from points already set. With no parent, J[2] = (0, 0, 0) and J[3] = (0, 1, 0) give
// J[1] = (0, -1, 0) and then J[0] = (0, -2, 0).
void DECurveParm::CalcOrigPoints() {
  DEActor3D* owner = Actor();
  if (!owner) return;
  VERTEX* J = fRest;
  J[2] = V(owner->Origin());
  J[3] = V(owner->EndPoint());
  J[1] = fParentActor ? FartherJoint(fParentActor, J[2]) : Beyond(J[2], J[3]);
  J[4] = fChild ? V(fChild->EndPoint()) : Beyond(J[3], J[2]);
  J[0] = fGrandparent ? FartherJoint(fGrandparent, V(fParentActor->Origin())) : Beyond(J[1], J[2]);
  J[5] = fGrandchild ? V(fGrandchild->EndPoint()) : Beyond(J[4], J[3]);
}

// Moves each rest joint with the bone it belongs to. A point extrapolated for a missing neighbour
// follows the nearest bone that exists, so the curve runs straight on past that end.
void DECurveParm::CalcCurPoints() {
  DEActor3D* owner = Actor();
  if (!owner) return;
  DEActor3D* k0 = fGrandparent ? fGrandparent : fParentActor ? fParentActor : owner;
  DEActor3D* k5 = fGrandchild ? fGrandchild : fChild ? fChild : owner;
  fPosed[0] = Transformed(fRest[0], k0);
  fPosed[1] = Transformed(fRest[1], fParentActor ? fParentActor : owner);
  fPosed[2] = Transformed(fRest[2], owner);
  fPosed[3] = Transformed(fRest[3], owner);
  fPosed[4] = Transformed(fRest[4], fChild ? fChild : owner);
  fPosed[5] = Transformed(fRest[5], k5);
}

// Gives the position of p along the bone that starts at a. d is the whole bone vector and not a
// unit vector, hence the division by len squared: with d = (0, 2, 0) and p one unit up, s is 2 and
// the result 2 / 4 = 0.5. At or behind a the plain dot product comes back; RecalcZones uses its
// sign to tell on which side of the joint the vertex lies.
float DECurveParm::CalcCurveFactor(const VERTEX* p, const VERTEX* a, const VERTEX* d, float len) {
  if (len == 0.0f) return 0.0f;
  const VERTEX v = Sub(*p, *a);
  const float s = Dot(v, *d);
  if (s <= 0.0f) return s;
  if (Length(v) == 0.0f) return 0.0f;
  return s / (len * len);
}

void DECurveParm::ChangeGeom(GEOM* geom) {
  if (!geom) {
    fWeights.clear();
    fSegments.clear();
    return;
  }
  SetWeightCount(geom->numbVerts);
  fSegments.resize(fWeights.size(), 2);
  RecalcZones();
}

// Assigns each vertex a segment (1 parent, 2 own, 3 child) and a position along it, measured on
// the rest joints. It must run again after the geometry or the bone chain changes, as DoVertMunge
// only reads the stored results.
void DECurveParm::RecalcZones() {
  DEActor3D* owner = Actor();
  GEOM* geom = owner ? owner->Geom() : nullptr;
  if (!geom || !geom->verts) return;
  // ChangeGeom sizes the weights for the owner's geometry and calls back here; the counts then
  // agree, which ends the recursion.
  if (NumWeights() != geom->numbVerts) {
    ChangeGeom(geom);
    return;
  }
  fSegments.resize(fWeights.size(), 2);
  FindNeighbors();
  CalcOrigPoints();
  const VERTEX* J = fRest;
  const VERTEX dParent = Sub(J[2], J[1]), dOwn = Sub(J[3], J[2]), dChild = Sub(J[4], J[3]);
  const float lenParent = Length(dParent), lenOwn = Length(dOwn), lenChild = Length(dChild);
  for (int i = 0; i < NumWeights(); ++i) {
    const VERTEX& v = geom->verts[i];
    int segment = 2;
    float w = 0.0f;
    if (lenOwn != 0.0f) {
      // With joints at y = 0, 2 and 4 for own start, own end and child end, a vertex at y = 3 has
      // t = 6 / 4 = 1.5. It moves to segment 3, where its position is 2 / 4 = 0.5.
      const float t = CalcCurveFactor(&v, &J[2], &dOwn, lenOwn);
      w = t;
      if (t < 0.0f) {
        segment = 1;
        if (lenParent == 0.0f) {
          w = 0.0f;
        } else {
          const float s = CalcCurveFactor(&v, &J[1], &dParent, lenParent);
          w = s;
          // At a bent joint a vertex can lie before the own bone's start and yet past the parent's
          // end. It belongs to neither stretch and is pinned to the joint, as position 0 of the
          // own segment.
          if (s > 1.0f) {
            w = 0.0f;
            segment = 2;
          }
        }
      } else if (t > 1.0f) {
        segment = 3;
        if (lenChild == 0.0f) {
          w = 0.0f;
        } else {
          const float s = CalcCurveFactor(&v, &J[3], &dChild, lenChild);
          w = s;
          // The same gap at the other joint: past the own end but before the child's start, so the
          // vertex is pinned to position 1 of the own segment.
          if (s < 0.0f) {
            w = 1.0f;
            segment = 2;
          }
        }
      }
    }
    fWeights[static_cast<size_t>(i)] = w;
    fSegments[static_cast<size_t>(i)] = segment;
  }
}

// Moves each vertex from its place beside the straight bone to the same place beside the curve,
// then blends by the channel's value. The size checks come first because weights and segments are
// indexed by vertex; if they don't match, the vertices are left alone.
void DECurveParm::DoVertMunge(VERTEX* verts, int count, VERTEX*) {
  DEActor3D* owner = Actor();
  if (!gBendParts || !verts || count != NumWeights() || fWeights.empty() || fSegments.size() != fWeights.size() ||
      !owner || !owner->DoBends())
    return;
  float value = 0.0f;
  GetValue(&value);
  // Written as a negated test so that NaN also leaves the vertices unchanged. There is no upper
  // limit: a value above 1 carries them beyond the curve position.
  if (!(value > 0.0f)) return;
  CalcCurPoints();
  const VERTEX* K = fPosed;
  BArray<Point3Struct> keys;
  for (int k = 0; k < 6; ++k) keys.Append(Point3Struct{K[k].x, K[k].y, K[k].z});
  // A seventh key, extrapolated past the last joint, extends the chain. The branches below use
  // curve segments 0 to 2, for the stretches K[1] to K[2], K[2] to K[3] and K[3] to K[4].
  const VERTEX last = Beyond(K[5], K[4]);
  keys.Append(Point3Struct{last.x, last.y, last.z});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  // Where the outer joints would be if parent and child moved rigidly with the owner. They supply
  // the unbent direction F for segments 1 and 3.
  const VERTEX H1 = Transformed(fRest[1], owner), H4 = Transformed(fRest[4], owner);
  for (int i = 0; i < count; ++i) {
    const int c = fSegments[static_cast<size_t>(i)];
    const float t = fWeights[static_cast<size_t>(i)];
    VERTEX S, F;
    int segment;
    DEActor3D* bone;
    if (c == 1) {
      S = Add(K[1], Scale(Sub(K[2], K[1]), t));
      F = Sub(K[2], H1);
      segment = 0;
      bone = fParentActor ? fParentActor : owner;
    } else if (c == 2) {
      S = Add(K[2], Scale(Sub(K[3], K[2]), t));
      F = Sub(K[3], K[2]);
      segment = 1;
      bone = owner;
    } else {
      S = Add(K[3], Scale(Sub(K[4], K[3]), t));
      F = Sub(H4, K[3]);
      segment = 2;
      bone = fChild ? fChild : owner;
    }
    // The position along the segment goes in through the fourth component; the point and the
    // tangent come back in the first three.
    Point4Struct q{0, 0, 0, t}, d{0, 0, 0, t};
    curve.CurvePoint(segment, q);
    curve.CurveTangent(segment, d);
    VERTEX T{static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)};
    float M[4][4], step[4][4];
    // Builds one matrix in order of application: into world space, the straight point S to the
    // origin, F turned onto the tangent T, out to the curve point q, and back through the bone's
    // inverse. Turning before moving S to the origin would swing the vertex around the wrong
    // centre.
    MAT_Copy(bone->fWorldMat, M);
    MAT_Translate(step, -S.x, -S.y, -S.z);
    MAT_Concat4x4(M, step, M);
    MAT_AlignVectors(&F, &T, step);
    MAT_Concat4x4(M, step, M);
    MAT_Translate(step, static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z));
    MAT_Concat4x4(M, step, M);
    MAT_Concat4x4(M, bone->fInverseMat, M);
    VERTEX p;
    MAT_VertTransform(&verts[i], &p, 1, M);
    // Moves by a fraction of the difference: x = 2 with a curve position of 4 and value 0.5
    // becomes 3.
    verts[i].x = static_cast<float>(verts[i].x + (static_cast<double>(p.x) - verts[i].x) * value);
    verts[i].y = static_cast<float>(verts[i].y + (static_cast<double>(p.y) - verts[i].y) * value);
    verts[i].z = static_cast<float>(verts[i].z + (static_cast<double>(p.z) - verts[i].z) * value);
  }
}

// The base data is copied for any source, the curve data only from another curve channel. The
// neighbour pointers still name the source's bones until FindNeighbors runs again for this
// channel's own actor.
void DECurveParm::CopyDataFrom(DEParm* src) {
  DEParm::CopyDataFrom(src);
  DECurveParm* c = (src && src->IsA(86)) ? dynamic_cast<DECurveParm*>(src) : nullptr;
  if (!c || c == this) return;
  fParentActor = c->fParentActor;
  fGrandparent = c->fGrandparent;
  fChild = c->fChild;
  fGrandchild = c->fGrandchild;
  for (int k = 0; k < 6; ++k) {
    fRest[k] = c->fRest[k];
    fPosed[k] = c->fPosed[k];
  }
}
