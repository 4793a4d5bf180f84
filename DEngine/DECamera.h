#pragma once

#include "DEActor3D.h"

// A camera actor; the document keeps its follow target.
class DECamera : public DEActor3D {
 public:
  // Channel order and value sense of the file version a camera was made
  // for: 1 or less the older conventions, 2 or more the current ones.
  typedef int32_t VersionChannelOrder;
  typedef int32_t VersionChannelSense;

  // Model codes: the low four bits; 1 in bits 4 to 7 marks a camera the
  // user made.
  enum { kModelStandard = 1, kModelRealLens = 2, kModelDepth = 3 };

  DECamera(ID id, DEScene* scene, DESceneObjectHandler* handler)
      : DEActor3D(id, scene, handler), fFollowTarget(nullptr) {}
  ~DECamera() override {}

  // The starting values for the given channel conventions.
  void ICamera(VersionChannelOrder order, VersionChannelSense sense);

  DEActor3D* FollowTarget() const { return fFollowTarget; }
  void SetFollowTarget(DEActor3D* target) { fFollowTarget = target; }

  int CameraModel() const { return fCameraModel; }
  void SetCameraModel(int model);
  bool IsDravoCameraModel() const { return (fCameraModel & 0xF) == kModelStandard; }
  bool IsRealCameraModel() const { return fCameraModel == kModelRealLens; }
  bool IsDepthCameraModel() const { return (fCameraModel & 0xF) == kModelDepth; }
  bool IsUserCamera() const { return ((fCameraModel >> 4) & 0xF) == 1; }
  VersionChannelOrder ChannelOrder() const { return fChannelOrder; }
  VersionChannelSense ChannelSense() const { return fChannelSense; }
  void SetChannelConventions(VersionChannelOrder order, VersionChannelSense sense) {
    fChannelOrder = order;
    fChannelSense = sense;
  }

  // The rectangle of the port that shows the camera.
  void SetPort(float a, float b, float c, float d) {
    fPort[0] = a;
    fPort[1] = b;
    fPort[2] = c;
    fPort[3] = d;
  }
  const float* Port() const { return fPort; }

  // ---- camera blocks --------------------------------------------------------------
  // The actor block, then the model, user-created and remember-undo lines.
  void WriteActorBlock(BFile* file) override;
  bool DoSave(BFile* file) override;
  bool RememberUndo() const { return fRememberUndo; }
  void SetRememberUndo(bool on) { fRememberUndo = on; }
  // Set when the camera's block is to be read even while importing (the
  // depth camera of a light).
  bool ForceRead() const { return fForceRead; }
  void SetForceRead(bool on) { fForceRead = on; }

 protected:
  DEActor3D* fFollowTarget;
  int32_t fCameraModel = kModelStandard;
  VersionChannelOrder fChannelOrder = 2;
  VersionChannelSense fChannelSense = 2;
  bool fRememberUndo = false;
  bool fForceRead = false;
  float fPort[4] = {0.0f, 1.0f, 1.0f, 0.0f};
};
