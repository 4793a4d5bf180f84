#pragma once

#include <cstdint>
#include <string>

#include "BString.h"
#include "DEHaloriftOptions.h"

// The renderer numbers of a scene's render options.
namespace DERenderEngineOptions {
enum E_Renderer { kPreview = 0, kScanline = 1, kLegacy = 2, kSketch = 3, kPathTracer = 4 };
}

// The switches of the hidden-line resolver that rendering reads.
struct DEHidLineResolver {
  bool newWindow = false;       // render into a new window of the output size
  bool active = false;
  bool scanlineEngine = false;  // the scene renders with the scanline engine
  bool hostShadows = false;     // lights take their shadows from the host
  bool bucketHalving = false;   // oversized buckets are halved, not divided
};
extern DEHidLineResolver* gHidLineResolver;

// The effective output size: the output size reduced by the resolution
// scale of the options that last set it.
extern int gOutputResX;
extern int gOutputResY;

// The general render settings of a scene: its renderer, output size and
// resolution scale, and the settings of the preview, the realtime ambient
// occlusion, the post filter and the outline widths.
class DERenderOptions {
 public:
  enum E_ResScale { kFullScale = 0, kHalfScale = 1, kQuarterScale = 2 };

  DERenderOptions() { Init(); }
  DERenderOptions(const DERenderOptions& other) { CopyInternals(other); }
  // Resets to the defaults, then copies; nothing for the same record.
  DERenderOptions& operator=(const DERenderOptions& other);
  virtual ~DERenderOptions() {}

  // Every field to its default.
  void Init();
  void CopyInternals(const DERenderOptions& other);

  int Renderer() const { return fRenderer; }
  // Also tells the hidden-line resolver whether the scanline engine renders.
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

  // Size of the rendered image in pixels.
  int32_t fWidth;
  int32_t fHeight;
  // 0 preview, 1 scanline, 2 legacy, 3 sketch, 4 path tracer.
  int32_t fRenderer;
  int32_t fResScale;
  int32_t fAutoScaleToView;
  // Preview and real-time settings.
  bool fReuseShadowMaps;
  bool fRealtimeAO;
  bool fPreviewMultisample;
  bool fRealtimeShowBackfaces;
  int32_t fRealtimeAOBlurRadius;
  float fRealtimeAORes;
  float fRealtimeAOStrength;
  std::string fPostFilter;
  float fPostFilterParm1;
  float fSilhouetteOutlineWidth;
  float fWireframeLineWidth;
  float fToonEdgeLineWidth;
  bool fHardwareShading;
  bool fHardwareShadingOptimization;
  bool fHardwareShadows;
  int32_t fPreviewTextureSize;
  int32_t fPreviewAASamples;
  bool fPreviewTransLimitOn;
  int32_t fTransparencySort;  // 0..2
  float fPreviewTransLimit;
  float fPreviewDepthBufferOffset;
  bool fPreviewMipMaps;
  bool fGeometricEdgeLinesOn;
  bool fGeometricEdgeLinesWelded;
  float fGeometricEdgeDistance;
  // The path tracer's options.
  DEHaloriftOptions fHalorift;

 private:
  int Scaled(int size) const { return ScaledSize(size, fResScale); }
};

// The display name of a renderer number; empty for numbers outside 0 to 4.
BString RendererStrFromEnum(DERenderEngineOptions::E_Renderer renderer);
