#pragma once

#include <cstdint>
#include <string>

#include "DEHaloriftOptions.h"

// Owned by the scene: the render settings a scene document carries.
class DERenderOptions {
 public:
  DERenderOptions() {}
  virtual ~DERenderOptions() {}
  // Size of the rendered image in pixels.
  int32_t fWidth = 640;
  int32_t fHeight = 480;
  // 0 preview, 1 scanline, 3 sketch, 4 path tracer.
  int32_t fRenderer = 4;
  int32_t fResScale = 0;
  int32_t fAutoScaleToView = 2;
  // Preview and real-time settings.
  bool fReuseShadowMaps = false;
  bool fRealtimeAO = true;
  bool fPreviewMultisample = true;
  bool fRealtimeShowBackfaces = false;
  int32_t fRealtimeAOBlurRadius = 4;
  float fRealtimeAORes = 1.0f;
  float fRealtimeAOStrength = 0.4f;
  std::string fPostFilter;
  float fPostFilterParm1 = 0.9f;
  float fSilhouetteOutlineWidth = 0.5f;
  float fWireframeLineWidth = 0.5f;
  float fToonEdgeLineWidth = 1.5f;
  bool fHardwareShading = true;
  bool fHardwareShadingOptimization = false;
  bool fHardwareShadows = true;
  int32_t fPreviewTextureSize = 512;
  int32_t fPreviewAASamples = 8;
  bool fPreviewTransLimitOn = false;
  int32_t fTransparencySort = 0;  // 0..2
  float fPreviewTransLimit = 90.0f;
  float fPreviewDepthBufferOffset = 4.0f;
  bool fPreviewMipMaps = true;
  bool fGeometricEdgeLinesOn = false;
  bool fGeometricEdgeLinesWelded = true;
  float fGeometricEdgeDistance = 1.0f;
  // The path tracer's options.
  DEHaloriftOptions fHalorift;
};
