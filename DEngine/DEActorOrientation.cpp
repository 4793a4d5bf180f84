// An actor's orientation: a fixed (or animatable) turn of its local axes
// about its origin, and the origin and end point of a new prop.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DEActor3D.h"
#include "DEInterp.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Measure.h"
#include "MAT.h"
#include "MATAlign.h"
#include "MATGimbal.h"

namespace {

constexpr float kDegToRad = 0.017453292f;
// Row k belongs to fOrientationAngles[k]. The id goes to DEScene::CreateObject when a channel is
// made, while the code is what FindParmByCode finds it by afterwards.
const struct {
  int id;
  int code;
  const char* name;
} kOrientationParms[3] = {{162, 118, "OrientationX"}, {163, 119, "OrientationY"}, {164, 120, "OrientationZ"}};

void Rot(float m[4][4], int axis, float degrees) {
  MAT_Identity(m);
  MAT_Rotate(axis, m, degrees * kDegToRad);
}

// out = out · m
void Post(float out[4][4], const float m[4][4]) { MAT_Concat4x4(out, m, out); }

}  // namespace

// Vectors are rows here, so multiplying on the right applies the x turn first, then y, then z. The
// result is a pure rotation, whereas fOrientationMat also holds the shift that keeps the origin in
// place.
void DEActor3D::GetOrientationRotationMatrix(float out[4][4]) const {
  MAT_Identity(out);
  if (!OrientationInUse()) return;
  float r[4][4];
  Rot(r, 'x', fOrientationAngles[0]);
  Post(out, r);
  Rot(r, 'y', fOrientationAngles[1]);
  Post(out, r);
  Rot(r, 'z', fOrientationAngles[2]);
  Post(out, r);
}

// Writes neither matrix while OrientationInUse() is false. The inverse takes the negated angles in
// the opposite order, z, y, x, since undoing a chain of turns starts with the last one; the two
// halves must be changed together.
void DEActor3D::RecalcOrientation() {
  if (!OrientationInUse()) return;
  const float* o = fOrigin;
  float r[4][4];
  MAT_Translate(fInverseOrientationMat, -o[0], -o[1], -o[2]);
  Rot(r, 'z', -fOrientationAngles[2]);
  Post(fInverseOrientationMat, r);
  Rot(r, 'y', -fOrientationAngles[1]);
  Post(fInverseOrientationMat, r);
  Rot(r, 'x', -fOrientationAngles[0]);
  Post(fInverseOrientationMat, r);
  // Row 3 holds the translation, so adding the origin there equals a final shift by it. With
  // origin (0, 10, 0), the point (0, 10, 0) goes to zero, is unmoved by the turns and comes back
  // to (0, 10, 0).
  for (int k = 0; k < 3; ++k) fInverseOrientationMat[3][k] += o[k];
  MAT_Translate(fOrientationMat, -o[0], -o[1], -o[2]);
  Rot(r, 'x', fOrientationAngles[0]);
  Post(fOrientationMat, r);
  Rot(r, 'y', fOrientationAngles[1]);
  Post(fOrientationMat, r);
  Rot(r, 'z', fOrientationAngles[2]);
  Post(fOrientationMat, r);
  for (int k = 0; k < 3; ++k) fOrientationMat[3][k] += o[k];
}

// Takes degrees. A false result concerns the tracking box alone: angles, channels and matrices
// have been updated by then.
bool DEActor3D::SetOrientation(float x, float y, float z, bool rebuildTracking, bool keepEvaluated,
                               bool setInitial) {
  const float angles[3] = {x, y, z};
  for (int k = 0; k < 3; ++k) fOrientationAngles[k] = angles[k];
  for (int k = 0; k < 3; ++k) {
    DEParm* p = FindParmByCode(kOrientationParms[k].code);
    if (!p) continue;
    if (setInitial) p->SetInitValue(angles[k], true);
    if (!AnimatableOrientation()) {
      p->SetInitValue(angles[k], false);
      p->SetValueAllKeys(angles[k]);
    } else if (keepEvaluated) {
      // The first read includes the value ops if the channel has them on, the second skips them,
      // and the difference is what they contribute. Storing the angle less that amount makes the
      // channel evaluate to the angle: own 10, evaluated 15 and angle 40 store 35.
      const bool saved = p->SkipParmValueOps();
      float evaluated = 0.0f;
      p->GetValue(&evaluated);
      p->SetSkipParmValueOps(true);
      float own = 0.0f;
      p->GetValue(&own);
      p->SetSkipParmValueOps(saved);
      p->SetValue(angles[k] - (evaluated - own));
    }
  }
  if (x != 0.0f || y != 0.0f || z != 0.0f) {
    // The flag goes up first because RecalcOrientation returns early for an orientation not in
    // use.
    SetFlag(kFlagOrientation, true);
    RecalcOrientation();
  } else {
    SetFlag(kFlagOrientation, false);
    MAT_Identity(fOrientationMat);
    MAT_Identity(fInverseOrientationMat);
  }
  RecalcDependentDeforms();
  // Where the tracking geometry is the actor's own geometry, going on would write the box corners
  // over the actor's vertices.
  if (!fTrackingGeom || fTrackingGeom == fGeom) return true;
  // Zero angles rebuild the box only on request; other angles rebuild it whatever rebuildTracking
  // says.
  if (!rebuildTracking && (!fGeom || (x == 0.0f && y == 0.0f && z == 0.0f))) return true;
  if (!fGeom || fGeom->numbVerts <= 0) return true;
  // The tracking box of the geometry as seen in the oriented frame, turned
  // back into place.
  const long n = fGeom->numbVerts;
  VERTEX* copy = static_cast<VERTEX*>(malloc(static_cast<size_t>(n) * sizeof(VERTEX)));
  if (!copy) return false;
  MAT_VertTransform(fGeom->verts, copy, n, fInverseOrientationMat);
  float minX, minY, minZ, maxX, maxY, maxZ, cx, cy, cz;
  fGeom->mutex.Lock();
  VERTEX* own = fGeom->verts;
  // GEOM_Stats reads the vertices through the geometry, so the turned copy is swapped in while it
  // measures. The lock is held until the actor's own pointer is back, and the copy is freed after
  // that.
  fGeom->verts = copy;
  GEOM_Stats(fGeom, &minX, &minY, &minZ, &maxX, &maxY, &maxZ, &cx, &cy, &cz);
  fGeom->verts = own;
  fGeom->mutex.Unlock();
  free(copy);
  if (fTrackingGeom->numbVerts < 8) return false;
  const VERTEX corners[8] = {{minX, minY, maxZ}, {maxX, minY, maxZ}, {maxX, maxY, maxZ}, {minX, maxY, maxZ},
                             {minX, minY, minZ}, {maxX, minY, minZ}, {maxX, maxY, minZ}, {minX, maxY, minZ}};
  for (int i = 0; i < 8; ++i) MAT_VertTransform(&corners[i], &fTrackingGeom->verts[i], 1, fOrientationMat);
  return true;
}

void DEActor3D::SetAnimatableOrientation(bool on) {
  if (on) {
    SetFlag(kFlagAnimatableOrientation, true);
    // Counts down because new channels are prepended: Z goes in first and X ends up in front.
    for (int k = 2; k >= 0; --k) {
      DEParm* p = FindParmByCode(kOrientationParms[k].code);
      if (!p) {
        p = static_cast<DEParm*>(DEScene::CreateObject(kOrientationParms[k].id, fScene, nullptr));
        if (!p) continue;
        p->IParm(kOrientationParms[k].name, 1, kOrientationParms[k].code, this, 1);
        p->SetValueAllKeys(fOrientationAngles[k]);
        p->SetInitValue(fOrientationAngles[k], false);
        p->SetHidden(false);
        p->SetStatic(false);
        p->SetTrackingScale(0.1f);
        p->SetInitTrackingScale(0.1f);
        PrependParm(p);
      }
      if (p->Interp() && p->Interp()->GetStaticStatus()) {
        // Read without value ops, so that their contribution is not written into the keys below.
        float own = 0.0f;
        const bool saved = p->SkipParmValueOps();
        p->SetSkipParmValueOps(true);
        p->GetValue(&own);
        p->SetSkipParmValueOps(saved);
        p->SetHidden(false);
        p->SetStatic(false);
        if (p->Interp()->GetNumbKeys() < 2) p->SetValueAllKeys(own);
      }
    }
  } else {
    // The channels are hidden and made static, not deleted, so switching on again finds them by
    // code and revives them.
    SetFlag(kFlagAnimatableOrientation, false);
    for (int k = 0; k < 3; ++k) {
      DEParm* p = FindParmByCode(kOrientationParms[k].code);
      if (!p) continue;
      p->SetHidden(true);
      p->SetStatic(true);
      p->SetValue(fOrientationAngles[k]);
    }
  }
}

void DEActor3D::AlignOrientationToChild() {
  VERTEX d;
  // With no child or several there is no single bone direction, and the end point stands in.
  if (fChildren.GetCount() == 1) {
    const float* c = fChildren.GetAt(0)->Origin();
    d = VERTEX{c[0] - fOrigin[0], c[1] - fOrigin[1], c[2] - fOrigin[2]};
  } else {
    d = VERTEX{fEndPoint[0] - fOrigin[0], fEndPoint[1] - fOrigin[1], fEndPoint[2] - fOrigin[2]};
  }
  long gimbal[3];
  GetGimbal(gimbal);
  VERTEX a{gimbal[0] == 0 ? 1.0f : 0.0f, gimbal[0] == 1 ? 1.0f : 0.0f, gimbal[0] == 2 ? 1.0f : 0.0f};
  // Taking the axis end nearer the bone keeps the turn within 90 degrees. For the x axis and d =
  // (-2, 1, 0) the dot product is -2, so a becomes (-1, 0, 0) and turns about 27 degrees instead
  // of 153.
  if (a.x * d.x + a.y * d.y + a.z * d.z < 0) a = VERTEX{-a.x, -a.y, -a.z};
  float r[4][4];
  // A bone of no length (the end point, or the only child, on the origin)
  // points nowhere: there is nothing to align to, and no turn is taken.
  // Aligned to it the axis would be read as pointing away and turned by
  // half a turn.
  const float length2 = d.x * d.x + d.y * d.y + d.z * d.z;
  if (length2 > 0.0f && std::isfinite(length2))
    MAT_AlignVectors(&a, &d, r);
  else
    MAT_Identity(r);
  // The angles are taken in x, y, z order whatever the actor's gimbal order is, because
  // RecalcOrientation composes them that way.
  const long xyz[3] = {0, 1, 2};
  float angles[3];
  MAT_FindGimbalRots(r, angles, xyz);
  SetOrientation(angles[0], angles[1], angles[2], false, true, false);
}

void DEActor3D::AddOriginEndPoint() {
  if (!fGeom) return;
  float minX, minY, minZ, maxX, maxY, maxZ, cx, cy, cz;
  GEOM_Stats(fGeom, &minX, &minY, &minZ, &maxX, &maxY, &maxZ, &cx, &cy, &cz);
  VERTEX c{cx, cy, cz};
  AddOffset(&c);
  VERTEX e{cx, maxY, cz};
  // A shape flat in y has its top at the height of its centre, so the end point moves to the edge
  // of the longer side instead. A sheet 4 wide in x and 2 deep in z gets maxX; equal sides get
  // maxZ.
  if (maxY == minY) {
    if (maxX - minX > maxZ - minZ)
      e.x = maxX;
    else
      e.z = maxZ;
  }
  SetEndPoint(e.x, e.y, e.z);
  for (int k = 0; k < 3; ++k) fFileEndPoint[k] = (&e.x)[k];
}
