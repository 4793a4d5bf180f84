#include "DECamera.h"

void DECamera::ICamera(VersionChannelOrder order, VersionChannelSense sense) {
  SetChannelConventions(order, sense);
  fCameraModel = kModelStandard;
}

void DECamera::SetCameraModel(int model) { fCameraModel = model; }
