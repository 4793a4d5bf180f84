#pragma once

#include "BDependentProvider.h"

class DECamera;

// One view of the window: a rectangle (left, right, top, bottom), the
// camera it shows (the port is a dependent of it) and whether it is on.
class DECameraPort : public BDependentProvider {
 public:
  DECameraPort() {}
  ~DECameraPort() override {}

  // left <= x <= right and top <= y <= bottom.
  bool PtInPort(float x, float y) const { return !(x < fLeft || x > fRight || y < fTop || y > fBottom); }
  // Keeps the size only: the rectangle becomes (0, x1 - x0, 0, y1 - y0).
  void SetPortPosition(float x0, float y0, float x1, float y1);
  float Left() const { return fLeft; }
  float Right() const { return fRight; }
  float Top() const { return fTop; }
  float Bottom() const { return fBottom; }
  DECamera* Camera() const { return fCamera; }
  // Shows the camera: the port hands it its rectangle and follows it.
  void SetCamera(DECamera* camera);
  bool IsOn() const { return fOn; }
  // On with a camera switches the camera on.
  void SetOn(bool on);
  void DeletingProvider(BDependentProvider* provider) override;

 private:
  float fLeft = 0.0f;
  float fRight = 1.0f;
  float fTop = 0.0f;
  float fBottom = 1.0f;
  bool fOn = false;
  DECamera* fCamera = nullptr;
};
