#pragma once

#include "BVertex.h"
#include "MEObject.h"

// The preview camera: an object whose transform holds its view transform,
// derived from a focus point, a focus distance and a rotation.
class MECamera : public MEObject {
 public:
  MECamera();
  ~MECamera() override {}

  // Stores f; a focal length of 0 selects the projection without one.
  void SetFocal(float f);
  // Field of view in degrees: 90 without focal length.
  float FOV() const;
  // Transform = translation (0, 0, ±focus distance) · rotation ·
  // translation by the focus point.
  void CalcViewTransform(bool negate);
  // A screen point back into the world; nothing when out is null.
  void ScreenToWorld(VERTEX* in, VERTEX* out);
  void GetFocalPoint(VERTEX& out) const;

  float fFocal;
  float fFocusPoint[3];
  float fFocusDistance;
  float fRotation[4][4];
  // True exactly when the focal length is 0.
  bool fNoFocalLength;
  // Filled by the host or the platform draw engine.
  float fProjection[4][4];
  float fHither;
  float fYon;
  // Camera-to-world matrix used without focal length.
  float fCameraMatrix[4][4];
};
