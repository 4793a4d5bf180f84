// A scene's general render settings and the renderer names.
#include "DERenderOptions.h"

#include "MEScene.h"
#include "XMLStringRes.h"

namespace {
DEHidLineResolver sHidLineResolver;
}

DEHidLineResolver* gHidLineResolver = &sHidLineResolver;
int gOutputResX = 640;
int gOutputResY = 480;

void DERenderOptions::Init() {
  fReuseShadowMaps = false;
  fRenderer = DERenderEngineOptions::kPathTracer;
  fResScale = kFullScale;
  fWidth = 640;
  fHeight = 480;
  fAutoScaleToView = 2;
  fPostFilter.clear();
  fPostFilterParm1 = 0.9f;
  fRealtimeAORes = 1.0f;
  fRealtimeAOBlurRadius = 4;
  fRealtimeAOStrength = 0.4f;
  fRealtimeAO = true;
  fRealtimeShowBackfaces = false;
  fPreviewMultisample = true;
  fHardwareShading = true;
  fHardwareShadingOptimization = false;
  fHardwareShadows = true;
  fPreviewTransLimitOn = false;
  fPreviewMipMaps = true;
  fPreviewDepthBufferOffset = 4.0f;
  fPreviewTextureSize = 512;
  fPreviewTransLimit = 90.0f;
  fTransparencySort = 0;
  fSilhouetteOutlineWidth = 0.5f;
  fWireframeLineWidth = 0.5f;
  fToonEdgeLineWidth = 1.5f;
  fGeometricEdgeLinesOn = false;
  fGeometricEdgeLinesWelded = true;
  fGeometricEdgeDistance = 1.0f;
  fPreviewAASamples = 8;
  fHalorift = DEHaloriftOptions();
}

void DERenderOptions::CopyInternals(const DERenderOptions& o) {
  fReuseShadowMaps = o.fReuseShadowMaps;
  fRenderer = o.fRenderer;
  fResScale = o.fResScale;
  fWidth = o.fWidth;
  fHeight = o.fHeight;
  fAutoScaleToView = o.fAutoScaleToView;
  fPostFilter = o.fPostFilter;
  fPostFilterParm1 = o.fPostFilterParm1;
  fRealtimeAORes = o.fRealtimeAORes;
  fRealtimeAOBlurRadius = o.fRealtimeAOBlurRadius;
  fRealtimeAOStrength = o.fRealtimeAOStrength;
  fRealtimeAO = o.fRealtimeAO;
  fRealtimeShowBackfaces = o.fRealtimeShowBackfaces;
  fPreviewMultisample = o.fPreviewMultisample;
  fHardwareShading = o.fHardwareShading;
  fHardwareShadingOptimization = o.fHardwareShadingOptimization;
  fHardwareShadows = o.fHardwareShadows;
  fPreviewTransLimitOn = o.fPreviewTransLimitOn;
  fPreviewMipMaps = o.fPreviewMipMaps;
  fPreviewDepthBufferOffset = o.fPreviewDepthBufferOffset;
  fPreviewTextureSize = o.fPreviewTextureSize;
  fPreviewTransLimit = o.fPreviewTransLimit;
  fTransparencySort = o.fTransparencySort;
  fSilhouetteOutlineWidth = o.fSilhouetteOutlineWidth;
  fWireframeLineWidth = o.fWireframeLineWidth;
  fToonEdgeLineWidth = o.fToonEdgeLineWidth;
  fGeometricEdgeLinesOn = o.fGeometricEdgeLinesOn;
  fGeometricEdgeLinesWelded = o.fGeometricEdgeLinesWelded;
  fGeometricEdgeDistance = o.fGeometricEdgeDistance;
  fPreviewAASamples = o.fPreviewAASamples;
  fHalorift = o.fHalorift;
}

DERenderOptions& DERenderOptions::operator=(const DERenderOptions& other) {
  if (this == &other) return *this;
  Init();
  CopyInternals(other);
  return *this;
}

void DERenderOptions::SetRenderer(int renderer) {
  fRenderer = renderer;
  if (gHidLineResolver) gHidLineResolver->scanlineEngine = renderer == DERenderEngineOptions::kScanline;
}

int DERenderOptions::ScaledSize(int size, int scale) {
  if (scale == kQuarterScale) return (size + 3) / 4;
  if (scale == kHalfScale) return (size + 1) / 2;
  return size;
}

void DERenderOptions::SetOutputResX(int width) {
  fWidth = width;
  gOutputResX = Scaled(width);
}

void DERenderOptions::SetOutputResY(int height) {
  fHeight = height;
  gOutputResY = Scaled(height);
}

void DERenderOptions::SetResScale(E_ResScale scale) {
  fResScale = scale;
  gOutputResX = Scaled(fWidth);
  gOutputResY = Scaled(fHeight);
}

int DERenderOptions::CurrentPreviewRootType() {
  // No draw engine reports a preview root type in this program.
  MEScene* scene = MEScene::CurrentScene();
  if (!scene || !scene->fDrawEngine) return 1;
  return 1;
}

BString RendererStrFromEnum(DERenderEngineOptions::E_Renderer renderer) {
  static const struct {
    int minor;
    const char* fallback;
  } kNames[] = {{3, "Preview"}, {0, "Tindrel"}, {-1, "Dravo 4"}, {2, "Sketch"}, {1, "Halorift"}};
  const int n = static_cast<int>(renderer);
  if (n < 0 || n > 4) return BString();
  BString name;
  if (kNames[n].minor >= 0 && gXMLStringRes && gXMLStringRes->GetStringResNoAssert(143, kNames[n].minor, name, false, false))
    return name;
  return BString(kNames[n].fallback);
}
