// A scene's general render settings and the renderer names.
#include "DERenderOptions.h"

#include <cstdint>

#include "DECamera.h"
#include "DEDisplayGlobals.h"

#include "MEScene.h"
#include "XMLStringRes.h"

int gOutputResX = 640;
int gOutputResY = 480;

void DERenderOptions::Init() { static_cast<DERenderOptionsFields&>(*this) = DERenderOptionsFields(); }

void DERenderOptions::CopyInternals(const DERenderOptions& other) {
  static_cast<DERenderOptionsFields&>(*this) = other;
}

DERenderOptions& DERenderOptions::operator=(const DERenderOptions& other) {
  if (this == &other) return *this;
  Init();
  CopyInternals(other);
  return *this;
}

// The render display settings remember whether the scanline engine is the
// chosen renderer: textures, summed-area tables and the shadow decision of
// the depth-map pass follow it.
void DERenderOptions::SetRenderer(int renderer) {
  fRenderer = renderer;
  if (auto* resolver = static_cast<DEHidLineResolver*>(gHidLineResolver))
    resolver->fScanlineRenderer = renderer == 1 ? 1 : 0;
}

int DERenderOptions::ScaledSize(int size, int scale) {
  // Summed in 64 bits: the largest sizes a scene file may give round up too
  // instead of wrapping round to a negative size.
  if (scale == kQuarterScale) return static_cast<int>((static_cast<int64_t>(size) + 3) / 4);
  if (scale == kHalfScale) return static_cast<int>((static_cast<int64_t>(size) + 1) / 2);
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
