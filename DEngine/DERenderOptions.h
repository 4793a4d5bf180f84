#pragma once

#include <cstdint>
#include <string>

#include "BString.h"
#include "DEHaloriftOptions.h"

// The renderer numbers of a scene's render options.
namespace DERenderEngineOptions {
enum E_Renderer { kPreview = 0, kScanline = 1, kLegacy = 2, kSketch = 3, kPathTracer = 4 };
}


// The effective output size: the output size reduced by the resolution
// scale of the options that last set it.
extern int gOutputResX;
extern int gOutputResY;

// The values of the render options with their defaults, plain data so that
// the options reset and copy whole.
struct DERenderOptionsFields {
  // Size of the rendered image in pixels.
  int32_t fWidth = 640;
  int32_t fHeight = 480;
  // 0 preview, 1 scanline, 2 legacy, 3 sketch, 4 path tracer.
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

// The general render settings of a scene: its renderer, output size and
// resolution scale, and the settings of the preview, the realtime ambient
// occlusion, the post filter and the outline widths.
class DERenderOptions : public DERenderOptionsFields {
 public:
  enum E_ResScale { kFullScale = 0, kHalfScale = 1, kQuarterScale = 2 };

  DERenderOptions() = default;
  DERenderOptions(const DERenderOptions& other) = default;
  // Resets to the defaults, then copies; nothing for the same record.
  DERenderOptions& operator=(const DERenderOptions& other);
  virtual ~DERenderOptions() {}

  // Every field to its default.
  void Init();
  void CopyInternals(const DERenderOptions& other);

  int Renderer() const { return fRenderer; }
  void SetRenderer(int renderer);
  // The output width or height; the effective size follows.
  void SetOutputResX(int width);
  void SetOutputResY(int height);
  // The resolution scale; the effective size follows the current output size.
  void SetResScale(E_ResScale scale);
  int RenderResolutionX() const { return Scaled(fWidth); }
  int RenderResolutionY() const { return Scaled(fHeight); }
  // The preview root type of the current mesh-engine scene's draw engine;
  // 1 without one.
  static int CurrentPreviewRootType();
  // A size reduced by the scale: quarter (s + 3) / 4, half (s + 1) / 2,
  // anything else unchanged.
  static int ScaledSize(int size, int scale);


 private:
  int Scaled(int size) const { return ScaledSize(size, fResScale); }
};

// The display name of a renderer number; empty for numbers outside 0 to 4.
BString RendererStrFromEnum(DERenderEngineOptions::E_Renderer renderer);
