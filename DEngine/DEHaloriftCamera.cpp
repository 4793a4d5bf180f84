// The scene's camera as the path tracer's camera: image size, field of
// view, projection, clipping, depth of field, aperture shape, placement and
// shutter time.
#include <algorithm>
#include <cmath>

#include "DECamera.h"
#include "DEHaloriftInterface.h"
#include "DEParm.h"
#include "MAT.h"
#include "scene/camera.h"

namespace {

// Channel codes of the aperture shape.
const int kApertureRatioCode = 122;
const int kApertureBladesCode = 123;
const int kApertureBladesRotationCode = 124;

bool ReadCode(DECamera* camera, int code, float* value) {
  DEParm* parm = camera->FindParmByCode(code);
  if (!parm) return false;
  parm->GetValue(value);
  return true;
}

}  // namespace

void DEHaloriftInterface::SetupCamera(DECamera* camera, int width, int height, const DEHaloriftOptions& options) {
  if (!mRenderState || !mRenderState->scene || !mRenderState->scene->camera) return;
  zav::Camera& C = *mRenderState->scene->camera;
  // The image has the asked size, camera or not.
  C.width = width;
  C.height = height;
  if (!camera) {
    C.compute_auto_viewplane();
    return;
  }
  const bool motionBlur = options.Flag(DEHaloriftOptions::kMotionBlur);
  const bool depthOfField = options.Flag(DEHaloriftOptions::kDepthOfField);

  C.width = width;
  C.height = height;
  C.compute_auto_viewplane();
  C.fov = static_cast<float>(static_cast<double>(camera->GetFieldOfView()) * M_PI / 180.0);
  float focalLength = 1.0f;
  camera->GetFocalLength(&focalLength);
  const float a = width != 0 ? static_cast<float>(height) / static_cast<float>(width) : 1.0f;
  // The scene's field of view spans the image width, the path tracer's the
  // shorter side.
  if (a < 1.0f) C.fov = 2.0f * std::atan(camera->GetAperture() * 0.5f / focalLength * a);

  float value = 0.0f;
  if (ReadCode(camera, kApertureRatioCode, &value)) C.aperture_ratio = value;
  value = 0.0f;
  if (ReadCode(camera, kApertureBladesCode, &value)) C.blades = static_cast<unsigned>(std::max(0, static_cast<int>(value)));
  value = 0.0f;
  if (ReadCode(camera, kApertureBladesRotationCode, &value)) C.bladesrotation = value;

  float s = 1.0f;
  const float focal = camera->PerspectiveThird();
  const bool orthographic = focal == 0.0f;
  if (!orthographic) {
    C.type = 0;
    // A near clip at the eye or behind it gives no projection, and the
    // picture would hold nothing but the background (the scanline engine
    // clips by its own planes and shows it): the path tracer's own stays.
    const float nearclip = camera->Hither() * kSceneUnitScale;
    if (nearclip > 0.0f) C.nearclip = nearclip;
    C.farclip = camera->Yon() * kSceneUnitScale;
  } else {
    C.type = 1;
    if (a < 1.0f) s = a;
  }

  // A focus distance of 0 (the channel keeps nothing smaller) focuses on
  // the lens itself: every ray would leave sideways and the picture come
  // out empty. Such a camera renders sharp, as in the scanline engine.
  if (depthOfField && camera->FocusDistance() > 0.0f) {
    C.aperturesize = focalLength * (kSceneUnitScale * 0.01f) / camera->FStop();
    C.focaldistance = camera->FocusDistance() * kSceneUnitScale;
  }

  float S[4][4], world[4][4], scale[4][4], M[4][4], T[4][4];
  const float half = kSceneUnitScale * 0.5f * s;
  if (orthographic)
    MAT_Scale(S, half, -half, -half);
  else
    MAT_Scale(S, 1.0f, -1.0f, -1.0f);
  camera->GetWorldMatrix(world);
  camera->GetScaleMatrix(scale);
  MAT_Concat4x4(S, world, M);
  MAT_Concat4x4(M, scale, M);
  for (int k = 0; k < 3; ++k) M[3][k] *= kSceneUnitScale;
  MAT_Transpose(M, T);
  for (int r = 0; r < 4; ++r) C.matrix[r] = zav::make_float4(T[r][0], T[r][1], T[r][2], T[r][3]);

  C.shuttertime = motionBlur
                      ? std::min(std::max(camera->ShutterClose() - camera->ShutterOpen(), 0.0f), 1.0f)
                      : 0.0f;
  C.tag_update();
}
