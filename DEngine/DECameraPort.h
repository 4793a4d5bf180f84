#pragma once

class DECamera;

// One view of the window: a rectangle in normalised window coordinates, the
// camera it shows and whether it is on.
class DECameraPort {
 public:
  DECameraPort() : fCamera(nullptr), fOn(false), fRect{0.0f, 0.0f, 1.0f, 1.0f} {}
  void SetPortPosition(float x0, float y0, float x1, float y1) {
    fRect[0] = x0;
    fRect[1] = y0;
    fRect[2] = x1;
    fRect[3] = y1;
  }
  const float* PortPosition() const { return fRect; }
  DECamera* Camera() const { return fCamera; }
  void SetCamera(DECamera* camera) { fCamera = camera; }
  bool IsOn() const { return fOn; }
  // Switching on a port that shows a figure-following camera re-attaches
  // that camera to the body part it follows.
  void SetOn(bool on);

 private:
  DECamera* fCamera;
  bool fOn;
  float fRect[4];
};
