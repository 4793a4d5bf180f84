#pragma once

#include "BDependentProvider.h"

class DECamera;

// One view of the window: where it sits in the window (normalised window
// coordinates), its own rectangle (left, right, top, bottom; the size of
// the view), the camera it shows (the port is a dependent of it) and
// whether it is on.
class DECameraPort : public BDependentProvider {
 public:
  DECameraPort() {}
  ~DECameraPort() override {}

  // left <= x <= right and top <= y <= bottom.
  bool PtInPort(float x, float y) const { return !(x < fLeft || x > fRight || y < fTop || y > fBottom); }
  // The place in the window; the port's own rectangle keeps the size only:
  // (0, x1 - x0, 0, y1 - y0).
  void SetPortPosition(float x0, float y0, float x1, float y1);
  const float* PortPosition() const { return fRect; }
  float Left() const { return fLeft; }
  float Right() const { return fRight; }
  float Top() const { return fTop; }
  float Bottom() const { return fBottom; }
  DECamera* Camera() const { return fCamera; }
  // Shows the camera: the port hands it its rectangle and follows it.
  void SetCamera(DECamera* camera);
  bool IsOn() const { return fOn; }
  // On with a camera switches the camera on and lets the scene check the
  // special camera the port shows (face, hands, posing).
  void SetOn(bool on);
  void DeletingProvider(BDependentProvider* provider) override;

 private:
  float fLeft = 0.0f;
  float fRight = 1.0f;
  float fTop = 0.0f;
  float fBottom = 1.0f;
  bool fOn = false;
  DECamera* fCamera = nullptr;
  float fRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
};
