// Camera operations that write its transform channels directly: the
// trackball and the conversion of cameras from older scene files.
#include <cmath>

#include "DECamera.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"
#include "MATGimbal.h"
#include "MATH.h"

namespace {

VERTEX Unit(VERTEX v) {
  const float inv = MATH_FastSqrtInv(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x * inv, v.y * inv, v.z * inv};
}

void Translation(float m[4][4], float x, float y, float z) {
  MAT_Identity(m);
  m[3][0] = x;
  m[3][1] = y;
  m[3][2] = z;
}

bool IsAnyOf(DEParm* p, std::initializer_list<int> ids) {
  for (int id : ids)
    if (p->IsA(static_cast<DESceneObject::ID>(id))) return true;
  return false;
}

}  // namespace

// Turns a drag into a rotation: both points are projected onto a sphere, the angle and axis
// between them give a matrix, and that is split back into the camera's rotation channels.
void DECamera::DoTrackBallRotate(VERTEX* current, VERTEX* start) {
  if (!current || !start || !fScene) return;
  BRect frame;
  fScene->GetViewFrame(&frame);
  const float W = static_cast<float>(frame.right - frame.left), H = static_cast<float>(frame.bottom - frame.top);
  if (W == 0.0f || H == 0.0f) return;
  // The start is mapped to a range of 500 with x mirrored, while the drag is added in plain
  // pixels. In a frame 1000 wide, a start at x = 250 gives 375, and a drag of 10 to the right
  // gives 365.
  const VERTEX p0 = {500.0f - 500.0f * start->x / W, 500.0f * start->y / H, 0.0f};
  const VERTEX p1 = {p0.x - (current->x - start->x), p0.y + (current->y - start->y), 0.0f};
  VERTEX centre = {250.0f, 250.0f, 0.0f};
  const VERTEX above = {250.0f, 250.0f, 250.0f};
  VERTEX q0 = p0, q1 = p1;
  MATH_IntersectRaySphere(&p0, &above, &centre, &q0, 500.0f);
  MATH_IntersectRaySphere(&p1, &above, &centre, &q1, 500.0f);

  float frameMat[4][4];
  if (IsDravoCameraModel()) {
    float t[4][4];
    Translation(t, 0.0f, 0.0f, -1.1f);
    MAT_Concat4x4(t, fLocalMat, frameMat);
  } else {
    MAT_Copy(fLocalMat, frameMat);
  }
  VERTEX pts[3] = {q0, q1, centre};
  MAT_VertTransform(pts, pts, 3, frameMat);
  const VERTEX e0 = Unit({pts[0].x - pts[2].x, pts[0].y - pts[2].y, pts[0].z - pts[2].z});
  const VERTEX e1 = Unit({pts[1].x - pts[2].x, pts[1].y - pts[2].y, pts[1].z - pts[2].z});
  const VERTEX axis =
      Unit({e0.y * e1.z - e0.z * e1.y, e0.z * e1.x - e0.x * e1.z, e0.x * e1.y - e0.y * e1.x});
  float dot = e0.x * e1.x + e0.y * e1.y + e0.z * e1.z;
  // A drag of (nearly) no length may round the dot product past 1.
  dot = dot > 1.0f ? 1.0f : (dot < -1.0f ? -1.0f : dot);
  const float theta = acosf(dot);

  float a[4][4], r[4][4];
  MAT_AxisRot(&axis, a, -2.0f * gRotateToolTracking * theta * 57.2957764f);
  if (MAT_Inverse(4, a, r) != 0) MAT_Identity(r);

  long order[3] = {0, 1, 2};
  DEParm* rx = nullptr;
  DEParm* ry = nullptr;
  DEParm* rz = nullptr;
  GetGimbal(order, &rx, &ry, &rz);
  const bool free = IsDravoCameraModel() && (!fParent || !fParent->Figure());
  if (free) {
    // Turns about the point 0.375 up the y axis instead of the origin: move it down, rotate, move
    // it back.
    float down[4][4], up[4][4], tmp[4][4];
    Translation(down, 0.0f, -0.375f, 0.0f);
    Translation(up, 0.0f, 0.375f, 0.0f);
    MAT_Concat4x4(down, r, tmp);
    MAT_Concat4x4(tmp, up, r);
  }
  float lr[4][4], m[4][4];
  MAT_Concat4x4(frameMat, r, lr);
  // If the matrix cannot be inverted, the method leaves before any channel has been written.
  if (MAT_Inverse(4, lr, m) != 0) return;

  // The inverse of a product has its factors in reverse order with opposite angles, so the gimbal
  // order is swapped here and each angle is negated when it is stored.
  const long swapped[3] = {order[2], order[1], order[0]};
  float angles[3] = {0.0f, 0.0f, 0.0f};
  MAT_FindGimbalRotsSmart(m, angles, swapped, fLastRotAngles[0], fLastRotAngles[1], fLastRotAngles[2]);
  DEParm* byAxis[3] = {rx, ry, rz};
  for (int i = 0; i < 3; ++i) {
    if (fabsf(angles[i]) < 0.00001f) angles[i] = 0.0f;
    const long ax = swapped[i];
    if (ax >= 0 && ax < 3 && byAxis[ax]) byAxis[ax]->SetValue(-angles[i]);
  }
  if (free) {
    // The new rotations have to enter the local matrix before the translations that go with them
    // are written.
    CalcLocalMat();
    for (int k = 0; k < 3; ++k)
      if (DEParm* t = FindParmByCode(4 + k)) t->SetValue(-m[3][k]);
  }
  ApplyParmsAsNeccessary();
}

bool DECamera::parmNeedsInvert(DEParm* parm) {
  return parm && IsAnyOf(parm, {67, 68, 69, 73, 74, 75, 61, 62, 63, 55, 56, 64, 65, 66, 70, 71, 72, 41, 42});
}

// Brings older cameras to the current sense and order of the transform channels, once: both marks
// are set to 2 at the end and a later call returns at once. The result tells only whether channels
// were moved, not whether values were converted.
bool DECamera::EnforceChannelOrder(bool alsoInitValues) {
  if (fChannelSense >= 2 && fChannelOrder >= 2) return false;
  bool moved = false;
  const long count = fParms.GetCount();
  // Runs from the back because a moved channel shifts just the ones after it, so the positions
  // still to come stay valid. The moved channels end up in reverse: with A and C to be moved, A B
  // C becomes B C A.
  for (long position = count; position >= 1; --position) {
    DEParm* ch = fParms.NthItem(position);
    if (!ch || !parmNeedsInvert(ch)) continue;
    if (fChannelSense <= 1 && ch->Interp()) {
      DEInterp* curve = ch->Interp();
      // This group changes sign and the next one becomes its reciprocal, so 30 turns into -30 and
      // 4 into 0.25. Ids 41 and 42 are in neither group and are only moved.
      if (IsAnyOf(ch, {67, 68, 69, 73, 74, 75, 61, 62, 63})) {
        if (alsoInitValues) ch->SetInitValue(-ch->InitialValue(), false);
        for (int k = 0; k < curve->GetNumbKeys(); ++k)
          if (curve->GetKey(k).value != 0.0f) curve->GetKey(k).value = -curve->GetKey(k).value;
        ch->SetStaticValue(-ch->StaticValue());
      } else if (IsAnyOf(ch, {55, 56, 64, 65, 66, 70, 71, 72})) {
        if (alsoInitValues && ch->InitialValue() != 0.0f) ch->SetInitValue(1.0f / ch->InitialValue(), false);
        // A key of 0 has no reciprocal and is kept as it is.
        for (int k = 0; k < curve->GetNumbKeys(); ++k)
          if (curve->GetKey(k).value != 0.0f) curve->GetKey(k).value = 1.0f / curve->GetKey(k).value;
        if (ch->StaticValue() != 0.0f) ch->SetStaticValue(1.0f / ch->StaticValue());
      }
      // The keys were edited in place, so values and splines computed from the old ones have to be
      // dropped.
      curve->ClearCachedValues();
      curve->MarkSplinesDirty();
    }
    if (fChannelOrder <= 1) {
      fParms.MoveToNth(ch, count);
      moved = true;
    }
  }
  fChannelOrder = 2;
  fChannelSense = 2;
  return moved;
}
