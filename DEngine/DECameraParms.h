#pragma once

#include "DEParm.h"

class DECamera;

// Lens and shutter channels of a camera. Each copies its value into a field
// of its camera when the camera's channels are applied; on an actor that is
// not a camera they change nothing.

// Focal length in millimetres; the camera keeps it in inches.
class DEFocalParm : public DEParm {
 public:
  DEFocalParm() : DEParm(static_cast<ID>(47)) {}
  void DoFunction(float weight) override;
  // Values below 0.01 read as 0.
  void GetValue(float* out) override;
};

// A dolly zoom: sets the focal length and scales the camera so that the
// framing stays the same. Its value is the focal channel's; it is never
// written to a file.
class DEPerspectiveParm : public DEParm {
 public:
  DEPerspectiveParm() : DEParm(static_cast<ID>(139)) {}
  void SetValue(float v) override;
  void GetValue(float* out) override;
  void InitValue() override;
  void AddKey(int frame) override;
};

// Near clipping distance; 0 is kept as 1e-6.
class DEHitherParm : public DEParm {
 public:
  DEHitherParm() : DEParm(static_cast<ID>(49)) {}
  void DoFunction(float weight) override;
};

// Far clipping distance; 0 is kept as 1e-6.
class DEYonParm : public DEParm {
 public:
  DEYonParm() : DEParm(static_cast<ID>(50)) {}
  void DoFunction(float weight) override;
};

// Film aperture in inches, used for the field of view.
class DEApertureParm : public DEParm {
 public:
  DEApertureParm() : DEParm(static_cast<ID>(39)) {}
  void DoFunction(float weight) override;
  float IdentityValue() override { return 1.0f; }
};

class DEAspectParm : public DEParm {
 public:
  DEAspectParm() : DEParm(static_cast<ID>(40)) {}
  float IdentityValue() override { return 1.0f; }
};

// Made only when its id is asked for (cloning); it has no effect.
class DECameraDoParm : public DEParm {
 public:
  DECameraDoParm() : DEParm(static_cast<ID>(44)) {}
  void DoFunction(float weight) override;
  bool CanDependencyRecord() override { return false; }
};

// Focus distance; moves the scene's focus control while its camera is the
// current one.
class DEFocusDistanceParm : public DEParm {
 public:
  DEFocusDistanceParm() : DEParm(static_cast<ID>(153)), fSavedControlOn(0) {}
  void DoFunction(float weight) override;
  // Values below 0.0001 read as 0.
  void GetValue(float* out) override;
  void BeginParmTracking() override;
  void EndParmTracking() override;

 private:
  unsigned char fSavedControlOn;
};

// f-stop; values below 0.01 read as 0.01.
class DEFStopParm : public DEParm {
 public:
  DEFStopParm() : DEParm(static_cast<ID>(154)) {}
  void DoFunction(float weight) override;
  void GetValue(float* out) override;
};

// Shutter open and close times; negative values read as 0.
class DEShutterOpenParm : public DEParm {
 public:
  DEShutterOpenParm() : DEParm(static_cast<ID>(155)) {}
  void DoFunction(float weight) override;
  void GetValue(float* out) override;
};
class DEShutterCloseParm : public DEParm {
 public:
  DEShutterCloseParm() : DEParm(static_cast<ID>(156)) {}
  void DoFunction(float weight) override;
  void GetValue(float* out) override;
};

// Automatic placement of an infinite light's depth camera: centre on the
// scene box along x (y) as the light sees it, and scale to its size.
class DECamAutoSceneCenter : public DEParm {
 public:
  DECamAutoSceneCenter(ID id, int axis) : DEParm(id), fAxis(axis) {}
  void DoFunction(float weight) override;
  bool CanDependencyRecord() override { return false; }

 private:
  int fAxis;
};
class DECamAutoSceneCenterX : public DECamAutoSceneCenter {
 public:
  DECamAutoSceneCenterX() : DECamAutoSceneCenter(static_cast<ID>(41), 0) {}
};
class DECamAutoSceneCenterY : public DECamAutoSceneCenter {
 public:
  DECamAutoSceneCenterY() : DECamAutoSceneCenter(static_cast<ID>(42), 1) {}
};
class DECamAutoSceneScale : public DEParm {
 public:
  DECamAutoSceneScale() : DEParm(static_cast<ID>(43)) {}
  void DoFunction(float weight) override;
  bool CanDependencyRecord() override { return false; }
};

// Focal length of a spot light's depth camera: the light's cone plus five
// degrees.
class DECamAutoFocal : public DEParm {
 public:
  DECamAutoFocal() : DEParm(static_cast<ID>(104)) {}
  void DoFunction(float weight) override;
  bool CanDependencyRecord() override { return false; }
};

// The bounding box of the scene's box corners seen from the camera's
// parent frame; false when the camera does not place itself automatically
// or the box is empty along the axis.
bool DECamAutoSceneBox(DECamera* camera, int axis, struct BOUNDING_BOX* out);
