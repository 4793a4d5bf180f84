// Depth maps of shadow-casting lights: allocation, the reduced map, the
// jittered percentage-closer lookup and the renders that fill the maps.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "BError.h"
#include "BPixMap.h"
#include "DECamera.h"
#include "DELight.h"
#include "DEParm.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "MAT.h"
#include "MEM.h"
#include "XMLStringRes.h"

// Set while a movie is written; no memory warning interrupts it.
unsigned char gWritingQuickTime = 0;

namespace {

// Jitter of the lookup. Each render thread draws from its own generator so
// that concurrent lookups share no state.
float Jitter() {
  // The seed is fixed, so each thread starts the same sequence. Draws lie in [0, 0.0025).
  thread_local std::minstd_rand generator(0x5eed);
  thread_local std::uniform_real_distribution<float> range(0.0f, 0.0025f);
  return range(generator);
}

// A stored depth hides the point only when it is larger, that is nearer the light, than the biased
// depth: against a bias of -4.9875, -5 is lit and -4 hides. 0 is the fill of a fresh map, so
// texels never drawn to count as lit.
bool Lit(float d, float bias) { return d == 0.0f || d == -10000.0f || d <= bias + Jitter(); }

// Gives the lit share of nine samples. Indices repeated at a border are counted again, so the
// divisor stays nine. Passing cols + 1 or rows + 1 shifts the window along a list of four.
float Window(const float* map, int n, const int cols[3], const int rows[3], float bias) {
  int lit = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (Lit(map[static_cast<long>(rows[r]) * n + cols[c]], bias)) ++lit;
  return static_cast<float>(lit) * 0.11111111f;
}

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Poses the scene again so that the depth camera's view gets drawn.
void RecomputeForDepth(DELight* light, DECamera* camera, DEScene* scene) {
  light->SetChanged(true);
  light->ApplyParms();
  camera->SetChanged(true);
  camera->ApplyParms();
  scene->ComputeSceneGeometries(gBoxesAlways || (gFastTracking && gTrackingOn));
}

}  // namespace

// Shadow cameras of distant lights look from far along the light; those of
// local lights from the light itself.
void DELight::PlaceDepthCamera() {
  // The focal channel is touched only for distant lights, but ztran is set in both cases, so a
  // light that turns local again loses the distance of 100.
  DECamera* camera = fDepthCamera;
  if (!camera) return;
  if (IsDistant())
    if (DEParm* focal = camera->FindParmByInternalName("focal")) focal->SetValueAllKeys(0.0f);
  if (DEParm* z = camera->FindParmByInternalName("ztran")) z->SetValueAllKeys(IsDistant() ? 100.0f : 0.0f);
}

// A size below the minimum keeps the present one; a size above the maximum becomes the maximum.
// The refused size is remembered, so applying the same value again gives no second warning, and a
// usable size clears that memory. An existing map is not resized: fDepthMapSide keeps its real
// side.
void DELight::SetDepthMapSize(int size) {
  int kept = size;
  if (size < kMinDepthMapSize)
    kept = fDepthMapSize;
  else if (size > kMaxDepthMapSize)
    kept = kMaxDepthMapSize;
  if (kept != size && size != fRefusedDepthMapSize) {
    char text[200];
    snprintf(text, sizeof text, "The depth map size %d of the light \"%s\" is not usable; %d is used.", size,
             GetInternalName() ? GetInternalName() : "", kept);
    bWarning(text);
  }
  fRefusedDepthMapSize = kept != size ? size : kNoRefusedDepthMapSize;
  fDepthMapSize = kept;
}

// A size of 1024 allocates 1025 x 1025 floats, while the lookup and the reduction step by
// fDepthMapSide, 1024, per row. The zero fill matters because Lit takes 0 as lit.
void DELight::AllocDepthMap() {
  FreeDepthMap();
  const unsigned char failedBefore = gMemAllocFailed;
  const long side = static_cast<long>(fDepthMapSize) + 1;
  fDepthMap = side > 1 ? static_cast<float*>(MEM_Calloc(side * side, sizeof(float), 0)) : nullptr;
  fDepthMapSide = fDepthMap ? fDepthMapSize : 0;
  if (!fDepthMap && !gWritingQuickTime) {
    bWarning(XMLStringResGetLocStr(1031, 32, "There is not enough memory for a shadow map.").c_str());
    // A failure the user has been told about is not left standing in the global flag.
    gMemAllocFailed = failedBefore;
  }
}

// Only the first fMipCount levels are freed, so the count must match the levels stored before this
// runs.
void DELight::FreeMips() {
  if (fShadowMips) {
    for (int i = 0; i < fMipCount; ++i) MEM_Free(fShadowMips[i]);
    MEM_Free(fShadowMips);
  }
  fShadowMips = nullptr;
  fMipCount = 0;
}

void DELight::FreeDepthMap() {
  if (fDepthMap) MEM_Free(fDepthMap);
  fDepthMap = nullptr;
  fDepthMapSide = 0;
  // The reduced map is derived from the full one and must not outlive it.
  FreeMips();
}

// Returns 0 on success and also when the side is below 4 and no level is made; -1 means no map or
// no memory.
int DELight::CalculateShadowMips() {
  FreeMips();
  if (!fDepthMap) return -1;
  int count = 0;
  for (int s = fDepthMapSide; s >= 4; s /= 2) {
    ++count;
    if (s <= 7) break;
  }
  // However many halvings the side would allow, one level is kept, the one GetShadowedStrength
  // blends in.
  if (count > 1) count = 1;
  if (count == 0) return 0;
  fShadowMips = static_cast<float**>(MEM_Calloc(count, sizeof(float*), 0));
  if (!fShadowMips) return -1;
  const float* previous = fDepthMap;
  int s = fDepthMapSide;
  for (int level = 0; level < count; ++level) {
    const int n = s / 2;
    float* mip = static_cast<float*>(MEM_Calloc(static_cast<long>(n) * n + 1, sizeof(float), 0));
    if (!mip) {
      // The levels before this one are complete, so this count makes FreeMips release exactly
      // those.
      fMipCount = level;
      FreeMips();
      return -1;
    }
    for (int l = 0; l < n; ++l)
      for (int k = 0; k < n; ++k) {
        // The largest of four depths is kept, so the occluder nearest the light survives: -5, -4,
        // -6 and -4.5 give -4. With an odd side the last row and column are dropped.
        const long r0 = static_cast<long>(2 * l) * s, r1 = static_cast<long>(2 * l + 1) * s;
        float m = previous[r0 + 2 * k];
        m = std::max(m, previous[r0 + 2 * k + 1]);
        m = std::max(m, previous[r1 + 2 * k]);
        m = std::max(m, previous[r1 + 2 * k + 1]);
        mip[static_cast<long>(l) * n + k] = m;
      }
    fShadowMips[level] = mip;
    fMipCount = level + 1;
    previous = mip;
    s = n;
  }
  return 0;
}

// Blends four overlapping 3 x 3 windows, so the shadow edge moves smoothly between texels. u and v
// are in texels, and a position outside the map is lit.
float DELight::DepthMapLookup(float* map, int n, float u, float v, float z) {
  if (!map || n < 2) return 1.0f;
  // The negated comparisons also turn away NaN, which would otherwise reach the integer casts.
  if (u < 0.0f || v < 0.0f || !(u < static_cast<float>(n)) || !(v < static_cast<float>(n))) return 1.0f;
  const int i = std::min(static_cast<int>(u), n - 1);
  const int j = std::min(static_cast<int>(v), n - 1);
  // Neighbours to the right and below stop at n - 2, so index n - 1 is read only when i or j is
  // itself n - 1. The test for n < 2 above keeps n - 2 from going negative.
  const int cols[4] = {std::max(i - 1, 0), i, std::min(i + 1, n - 2), std::min(i + 2, n - 2)};
  const int rows[4] = {std::max(j - 1, 0), j, std::min(j + 1, n - 2), std::min(j + 2, n - 2)};
  // The point is moved slightly towards the light so that a surface does not shadow itself through
  // rounding.
  const float bias = z + 0.0125f;
  const float a = Window(map, n, cols, rows, bias);
  const float b = Window(map, n, cols + 1, rows, bias);
  const float c = Window(map, n, cols, rows + 1, bias);
  const float d = Window(map, n, cols + 1, rows + 1, bias);
  // For u = 10.25, window a (columns 9 to 11) weighs about 0.75 and b (10 to 12) about 0.25. The
  // clamp is needed because the jitter can push a fraction past 1.
  const float fu = Clamp01(u - static_cast<float>(i) + Jitter());
  const float fv = Clamp01(v - static_cast<float>(j) + Jitter());
  return (b * fu + a * (1.0f - fu)) * (1.0f - fv) + (d * fu + c * (1.0f - fu)) * fv;
}

// Expects p in map texels. While the depth camera is the current one the answer is 1, so the map
// being drawn does not shadow its own render.
float DELight::GetShadowedStrength(VERTEX* p) {
  if (!fDepthMap || !p) return 1.0f;
  if (fScene && fDepthCamera && fScene->fCurrentCamera == fDepthCamera) return 1.0f;
  const float size = static_cast<float>(fDepthMapSide);
  if (p->x < 0.0f || p->y < 0.0f || !(p->x < size) || !(p->y < size)) return 1.0f;
  float f = DepthMapLookup(fDepthMap, fDepthMapSide, p->x, p->y, p->z);
  if (fMipCount > 0 && fShadowMips && fShadowMips[0])
    f = 0.5f * f + 0.5f * DepthMapLookup(fShadowMips[0], fDepthMapSide >> 1, p->x / 2.0f, p->y / 2.0f, p->z);
  // With a strength of 0.8 and a quarter of the light arriving, the result is 1 - 0.8 * 0.75 =
  // 0.4. The cap at 1 keeps the result from going below 0.
  const float strength = fShadowStrength < 1.0f ? fShadowStrength : 1.0f;
  return 1.0f - strength * (1.0f - f);
}

float DELight::GetWorldShadowedStrength(VERTEX* p) {
  if (!p || !WantsShadow() || gDoingDepthRender) return 1.0f;
  VERTEX t;
  float w = 1.0f;
  MAT_VertTransformHomo(p, &t, &w, 1, fShadowProjection);
  // A w of 1 comes from a parallel projection, and points before a local light have a negative w.
  // The rest, including w near 0, skip the division; their y of -10000 then fails the range test
  // in GetShadowedStrength.
  if (w == 1.0f || w < -0.01f) {
    t.x /= w;
    t.y /= w;
    if (!IsDistant()) t.z /= w;
  } else {
    // Behind the light: reported lit.
    t.y = -10000.0f;
  }
  return GetShadowedStrength(&t);
}

// With a hidden-line resolver this neither allocates nor reduces a map; it only poses the scene
// and notifies.
void DELight::RenderDepthMap() {
  if (!fDepthCamera || !WantsShadow() || !fScene) return;
  DEScene* scene = fScene;
  const bool resolver = gHidLineResolver != nullptr;
  if (resolver) {
    if (fShadow.rayTraced) return;
  } else {
    if (fDepthMap && scene->fRenderOptions && scene->fRenderOptions->fReuseShadowMaps) return;
    // The size channel decides the side before the map is made.
    ApplyParms();
    AllocDepthMap();
    if (!fDepthMap) return;
  }
  DECamera* camera = fDepthCamera;
  // No return may be added between here and the reset at the end, or later shadow queries would
  // all answer 1.
  gDoingDepthRender = 1;
  DECameraPort* port = scene->CurrentPort();
  DECamera* before = scene->fCurrentCamera;
  scene->TempFullPort();
  if (before) before->SetOnOff(false, true, true);
  camera->SetOnOff(true, true, true);
  PlaceDepthCamera();
  // Read after TempFullPort, so this is the camera of the temporary port. It is put back before
  // TempRestorePorts for the same reason.
  DECamera* portCamera = scene->CurrentPort() ? scene->CurrentPort()->Camera() : nullptr;
  scene->SetCurrentCamera(camera, true);
  if (resolver || fDepthMap) {
    RecomputeForDepth(this, camera, scene);
    scene->NotifyHandler(1072, nullptr);
  }
  if (before) before->SetOnOff(true, true, true);
  camera->SetOnOff(false, true, true);
  if (scene->CurrentPort()) scene->CurrentPort()->SetCamera(portCamera);
  scene->TempRestorePorts();
  scene->SetCurrentPort(port);
  scene->SetCurrentCamera(before, false);
  if (before) {
    before->SetChanged(true);
    before->ApplyParms();
  }
  gDoingDepthRender = 0;
  // The reduction reads the finished map, so it has to follow the render.
  if (!resolver) CalculateShadowMips();
}

void DELight::RenderPreviewDepthMap() {
  // An existing map makes this return early; otherwise the FreeDepthMap at the end would discard a
  // map that is still wanted.
  if (!fDepthCamera || !WantsShadow() || fDepthMap || !fScene) return;
  ApplyParms();
  AllocDepthMap();
  if (!fDepthMap) return;
  DEScene* scene = fScene;
  DECamera* camera = fDepthCamera;
  DECamera* before = scene->fCurrentCamera;
  gDoingDepthRender = 1;
  if (before) before->SetOnOff(false, true, true);
  camera->SetOnOff(true, true, true);
  PlaceDepthCamera();
  scene->SetCurrentCamera(camera, false);
  RecomputeForDepth(this, camera, scene);
  // The map lives only until the end of this call, so whatever handles the notification must use
  // it before returning.
  scene->NotifyHandler(1072, nullptr);
  if (before) before->SetOnOff(true, true, true);
  camera->SetOnOff(false, true, true);
  scene->SetCurrentCamera(before, false);
  if (before) {
    before->SetChanged(true);
    before->ApplyParms();
  }
  gDoingDepthRender = 0;
  FreeDepthMap();
}
