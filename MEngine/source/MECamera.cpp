#include "MECamera.h"

#include "EulerAngles.h"
#include "MAT.h"

MECamera::MECamera()
    : fFocal(1.0f),
      fFocusPoint{0.0f, 0.0f, 0.0f},
      fFocusDistance(1.0f),
      fNoFocalLength(false),
      fHither(0.0156f),
      fYon(100.0f) {
  MAT_Identity(fRotation);
  // Filled by the host before they are read; identity until then.
  MAT_Identity(fProjection);
  MAT_Identity(fCameraMatrix);
}

void MECamera::SetFocal(float f) {
  fFocal = f;
  fNoFocalLength = f == 0.0f;
}

float MECamera::FOV() const {
  if (fFocal == 0.0f) return 90.0f;
  // 360 / pi in single precision.
  return static_cast<float>(MATH_atan2(1.0, 2.0 * fFocal) * 114.591552734375);
}

void MECamera::CalcViewTransform(bool negate) {
  float a[4][4];
  float b[4][4];
  MAT_Translate(a, 0.0f, 0.0f, negate ? -fFocusDistance : fFocusDistance);
  MAT_Concat4x4(a, fRotation, a);
  MAT_Translate(b, fFocusPoint[0], fFocusPoint[1], fFocusPoint[2]);
  MAT_Concat4x4(a, b, a);
  MAT_Copy(a, fTransform);
}

void MECamera::ScreenToWorld(VERTEX* in, VERTEX* out) {
  if (!out) return;
  if (fFocal != 0.0f) {
    if (!in) return;
    float inverse[4][4];
    // A singular projection has no way back; out is left as it was.
    if (MAT_Inverse(4, fProjection, inverse) != 0) return;
    MAT_VertTransform(in, out, 1, inverse);
    return;
  }
  const VERTEX origin = {0.0f, 0.0f, 0.0f};
  MAT_VertTransform(&origin, out, 1, fCameraMatrix);
}

void MECamera::GetFocalPoint(VERTEX& out) const {
  out.x = fFocusPoint[0];
  out.y = fFocusPoint[1];
  out.z = fFocusPoint[2];
}
