/*
 * Ties a view of the window to the camera it shows; the camera receives the rectangle only in
 * SetCamera, so SetPortPosition has to come first for a new size to reach it.
 */
#include "DECameraPort.h"

#include "DECamera.h"

void DECameraPort::SetPortPosition(float x0, float y0, float x1, float y1) {
  fRect[0] = x0;
  fRect[1] = y0;
  fRect[2] = x1;
  fRect[3] = y1;
  fLeft = 0.0f;
  fTop = 0.0f;
  fRight = x1 - x0;
  fBottom = y1 - y0;
}

void DECameraPort::SetCamera(DECamera* camera) {
  if (fCamera) fCamera->RemoveDependent(this);
  fCamera = camera;
  if (!camera) return;
  camera->SetPort(fLeft, fRight, fBottom, fTop);
  camera->AddDependent(this);
}

void DECameraPort::DeletingProvider(BDependentProvider* provider) {
  // Forgets a dying camera, so that SetCamera does not call into it later.
  if (provider && provider == static_cast<BDependentProvider*>(fCamera)) fCamera = nullptr;
  RemoveProvider(provider);
}
