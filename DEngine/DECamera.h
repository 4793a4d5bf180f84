#pragma once

#include "BCStringHelpers.h"
#include "DEActor3D.h"

class DELight;

// A camera actor: the view the scene is seen and rendered through, a user
// camera, or the hidden camera a light renders its shadow depth map from.
// Its lens channels copy their values into the fields below when applied;
// the renderers read the fields and the projection matrices.
class DECamera : public DEActor3D {
 public:
  // Channel order and value sense of the file version a camera was made
  // for: 1 or less the older conventions, 2 or more the current ones.
  typedef int32_t VersionChannelOrder;
  typedef int32_t VersionChannelSense;

  // Model codes: the low four bits.
  enum { kModelStandard = 1, kModelRealLens = 2, kModelDepth = 3 };

  DECamera(ID id, DEScene* scene, DESceneObjectHandler* handler);
  ~DECamera() override {}

  // Fields to their starting values, then the lens channels in their fixed
  // order.
  void ICamera(VersionChannelOrder order, VersionChannelSense sense);

  DEActor3D* FollowTarget() const { return fFollowTarget; }
  void SetFollowTarget(DEActor3D* target) { fFollowTarget = target; }

  // ---- model ---------------------------------------------------------------------
  int CameraModel() const { return fCameraModel; }
  // Stores the code; the "Perspective" channel shows only for the standard
  // model.
  void SetCameraModel(int model);
  bool IsDravoCameraModel() const { return (fCameraModel & 0xF) == kModelStandard; }
  bool IsRealCameraModel() const { return fCameraModel == kModelRealLens; }
  bool IsDepthCameraModel() const { return (fCameraModel & 0xF) == kModelDepth; }
  bool IsUserCamera() const { return ((fCameraModel >> 4) & 0xF) == 1; }
  // The light whose depth camera this is (its parent), or null.
  DELight* OwningLight() const;
  // A depth camera of an infinite or image-based light.
  bool WantsAutoPlacement() const;
  // Set by a light that takes the camera as its depth camera.
  bool IsLightCamera() const { return fLightCamera; }
  void SetLightCamera(bool on) { fLightCamera = on; }

  // ---- lens ------------------------------------------------------------------------
  float GetAperture(...) const { return fAperture; }
  void SetAperture(float a) { fAperture = a; }
  float Aspect() const { return fAspectRatio; }
  // Focal length in inches as the projection uses it; 0 is orthographic.
  float PerspectiveThird() const { return fPerspectiveThird; }
  void SetPerspectiveThird(float inches) { fPerspectiveThird = inches; }
  // The "focal" channel in inches (millimetres / 25.4); below 0.01 mm counts
  // as 0; 1 without the channel.
  void GetFocalLength(float* out);
  // Horizontal field of view in degrees; 90 for focal length 0.
  float GetFieldOfView();
  float Hither() const { return fHitherCache; }
  void SetHither(float v) { fHitherCache = v; }
  float Yon() const { return fYonCache; }
  void SetYon(float v) { fYonCache = v; }
  float FocusDistance() const { return fFocusCache; }
  void SetFocusDistance(float v) { fFocusCache = v; }
  float FStop() const { return fFStopCache; }
  void SetFStop(float v) { fFStopCache = v; }
  float ShutterOpen() const { return fShutterOpen; }
  void SetShutterOpen(float v) { fShutterOpen = v; }
  float ShutterClose() const { return fShutterClose; }
  void SetShutterClose(float v) { fShutterClose = v; }
  float TrackingScale() const { return fCameraTrackingScale; }
  DEActor3D* CentreActor() const { return fCentreActor; }
  void SetCentreActor(DEActor3D* actor) { fCentreActor = actor; }
  void SetPort(float x, float width, float y, float height);
  const float* Port() const { return fPort; }
  VersionChannelOrder ChannelOrder() const { return fChannelOrder; }
  VersionChannelSense ChannelSense() const { return fChannelSense; }
  void SetChannelConventions(VersionChannelOrder order, VersionChannelSense sense) {
    fChannelOrder = order;
    fChannelSense = sense;
  }

  // ---- matrices ----------------------------------------------------------------------
  void CalcLocalMat() override;
  void CalcWorldMat() override;
  void ApplyParms() override;
  // The local matrix, moved to the centre actor's world origin when there
  // is one.
  void GetCameraLocalMatrix(float out[4][4]);
  float (*CamWorldMat())[4] { return fVertexWorldMat; }
  float (*InvCamWorldMat())[4];
  float (*PerspectiveMatrix())[4] { return fPerspectiveMatrix; }
  float (*InverseProjectionMatrix())[4] { return fInverseProjectionMatrix; }
  const float (*InverseParentMatrix() const)[4] { return fInverseParentMatrix; }
  void GetCamWorldPos(VERTEX* out) const;
  float DistanceToCamera(VERTEX* p) const;

  // ---- projection --------------------------------------------------------------------
  // The projection that drawing and export use: 0, or -1 when the camera is
  // off, has no scene, memory ran out, or it is not the current camera of a
  // hidden-line render.
  int ComputePerspectiveMatrices();
  // The variant of the scene's screen-space pass (no aperture fitting).
  void ComputeScenePerspectiveMat();
  // World to texture coordinates of the camera's image, v downward.
  void GetViewUVMat(float out[4][4]);
  void DrawCameraView(bool);
  void ClipToPort(int* width, int* height, float* left, float* right, float* bottom, float* top);
  void ClipToWindow() {}
  // An infinite light's depth camera becomes orthographic and its yon
  // stretches over the scene.
  static void FixInifiniteLiteCam(DECamera* camera);
  static float (*InverseViewMat(DECamera* camera))[4];
  // The aperture factor of the last projection (1 when unfitted).
  float ApertureFactor() const { return fApertureFactor; }

  // ---- screen mapping ----------------------------------------------------------------
  // screen = (x, y, depth) in pixels of the view frame.
  void ScreenToWorld(VERTEX* screen, VERTEX* out);
  void GetWorldPointAtDistance(float depth, VERTEX& out);
  bool ScreenToGround(VERTEX* screen, VERTEX* out);
  float DistanceToCameraPlane(VERTEX* point);
  void CalcTrackingScale(BRect frame);
  void SetupFrustum();
  bool IsBoxOutSideFrustum(VERTEX& low, VERTEX& high);
  const float (*FrustumPlanes() const)[4] { return fFrustumPlanes; }

  // ---- trackball and older files -------------------------------------------------------
  void DoTrackBallRotate(VERTEX* current, VERTEX* start);
  // Converts the transform channels of a camera from an older file to the
  // current sign and order; true when a channel was moved.
  bool EnforceChannelOrder(bool alsoInitValues);
  static bool parmNeedsInvert(DEParm* parm);

  long NotifyHandler(long event, float (*matrix)[4]) override;

  // ---- camera blocks ------------------------------------------------------------
  // The actor block, then the model, user-created and remember-undo lines.
  void WriteActorBlock(BFile* file) override;
  bool DoSave(BFile* file) override;
  bool RememberUndo() const { return fRememberUndo; }
  void SetRememberUndo(bool on) { fRememberUndo = on; }
  // Set when the camera's block is to be read even while importing (the
  // depth camera of a light).
  bool ForceRead() const { return fForceRead; }
  void SetForceRead(bool on) { fForceRead = on; }

  // Looks a name up among the display names of the scene's camera slots.
  static DECamera* FindSceneCamera(DEScene* scene, const char* name);
  // Turns the named camera by the pixel deltas of a drag.
  static void DravoCameraTracking(const char* cameraName, int dx, int dy);

 protected:
  // The scene's view and projection (world to pixels) through viewport, the
  // inverse the camera keeps and its tracking scale.
  void StoreProjection(const float viewport[4][4], const BRect& frame);

  DEActor3D* fFollowTarget;
  float fAperture;
  float fAspectRatio;
  float fPerspectiveThird;
  float fHitherCache;
  float fYonCache;
  float fPort[4];
  float fPerspectiveMatrix[4][4];
  float fInverseProjectionMatrix[4][4];
  float fInverseParentMatrix[4][4];
  float fInverseCamWorldMatrix[4][4];
  int32_t fCameraModel;
  float fCameraTrackingScale;
  DEActor3D* fCentreActor;
  VersionChannelOrder fChannelOrder;
  VersionChannelSense fChannelSense;
  float fFocusCache;
  float fFStopCache;
  float fShutterOpen;
  float fShutterClose;
  unsigned char fCameraReady;
  bool fLightCamera;
  float fApertureFactor;
  float fFrustumPlanes[4][4];
  bool fRememberUndo = false;
  bool fForceRead = false;
};

// Set while a hidden-line custom render resolves the image (not owned).
extern void* gHidLineResolver;
// Factor of the trackball angle.
extern float gRotateToolTracking;
