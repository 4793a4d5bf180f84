// Image-based light coefficients, the contrast curve, auto exposure, the
// background image's placement, and the preview of a node rendered into an
// offscreen that the coefficients are taken from.

#include "DEKesmireIBL.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BAcmSpline.h"
#include "CPB_Offscreen.h"
#include "CPB_PixelBucket.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "EFITextureCache.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "PB_Assert.h"
#include "TR_Builtins.h"
#include "TR_HDRI.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_Threads.h"
#include "TR_World.h"

namespace {

const char kSourceFile[] = "DEKesmireIBL.cpp";
// Callers pass their own __LINE__ so the report names the failing check. Each of them still
// handles the bad case itself afterwards, by returning or by skipping the work.
void Assert(unsigned line) { PB_CallAssert_(kSourceFile, line); }

// The gain that keeps a light image's contrast-adjusted values in range.
const float kIBLGain = 0.11111111f;

// Null only when the scene or its front end is missing. With a front end, KesmireOptionsPtr falls
// back to the built-in record, so an invalid selection still yields settings.
DEKesmireOptions* SelectedSettings(DEScene* scene) {
  return scene && scene->fKesmire ? scene->fKesmire->KesmireOptionsPtr() : nullptr;
}

// Settings the computation switches off, given back on every path when it
// goes out of scope.
class SettingsRestorer {
 public:
  // Must be built before any setting is changed, because it saves what it finds. Both pointers may
  // name the same record when the light lives in the current scene; that works because the two
  // halves save different fields.
  SettingsRestorer(DEKesmireOptions* lightSettings, DEKesmireOptions* currentSettings)
      : fLight(lightSettings), fCurrent(currentSettings) {
    if (fLight) fUseTextureCache = fLight->useTextureCache;
    if (fCurrent) {
      fGamma = fCurrent->gamma;
      fUseGamma = fCurrent->useGamma;
    }
  }
  ~SettingsRestorer() {
    RestoreGamma();
    if (fLight) fLight->useTextureCache = fUseTextureCache;
  }
  SettingsRestorer(const SettingsRestorer&) = delete;
  SettingsRestorer& operator=(const SettingsRestorer&) = delete;

  // Writes the saved values without consuming them, so it can run early for the second render and
  // again from the destructor.
  void RestoreGamma() {
    if (!fCurrent) return;
    fCurrent->gamma = fGamma;
    fCurrent->useGamma = fUseGamma;
  }
  // The value saved at construction, not the live one, which is off during the first pass. With no
  // current settings it stays false.
  bool UseGamma() const { return fUseGamma; }

 private:
  DEKesmireOptions* fLight;
  DEKesmireOptions* fCurrent;
  bool fUseTextureCache = true;
  float fGamma = 2.2f;
  bool fUseGamma = false;
};

// The fallback covers a null node as well as a missing input, so callers need no checks of their
// own.
float NodeInputValue(DEKesmireShaderNode* node, const char* name, float fallback) {
  DEKesmireInput* input = node ? node->InputByInternalName(name) : nullptr;
  return input ? input->fValues[0] : fallback;
}

// Renders the light image, adjusts it and prefilters it into set.
bool RenderLightImage(DEKesmireShaderNode* node, CPB_Offscreen* offscreen, long frame, int n, float p, float* image,
                      float (*set)[3]) {
  if (node->RenderPreviewOffscreen(offscreen, frame, false, true, image) != 0) return false;
  ApplyContrastToFloatArray(image, p, kIBLGain, n, n);
  TR_HDRI_prefilter(n, image, set);
  return true;
}

}  // namespace

// Only the HSV value is bent, and the two halves meet at 0.5. With p = 4 and g = 1, v = 0.25 gives
// 0.5 * 0.5^4 = 0.03125 and v = 0.75 gives 0.5 + 0.5 * 0.5^0.25, about 0.92, so darks sink and
// lights rise. Values above 1 are not clamped.
void DEApplyContrastCurve(float* rgb, float p, float g) {
  TR_hsvColor hsv = rgb2hsv(TR_rgbColor{rgb[0], rgb[1], rgb[2]});
  const double v = hsv.v;
  double out;
  if (v < 0.5)
    out = 0.5 * std::pow(2.0 * v, static_cast<double>(p));
  else
    out = 0.5 + 0.5 * std::pow(2.0 * (v - 0.5), 1.0 / static_cast<double>(p));
  hsv.v = static_cast<float>(out * g);
  const TR_rgbColor c = hsv2rgb(hsv);
  rgb[0] = c.r;
  rgb[1] = c.g;
  rgb[2] = c.b;
}

void ApplyContrastToFloatArray(float* rgb, float p, float g, int a, int b) {
  if (!rgb || a <= 0 || b <= 0) return;
  // Widened before multiplying so that large sides don't overflow int.
  const size_t count = static_cast<size_t>(a) * static_cast<size_t>(b);
  for (size_t i = 0; i < count; ++i) DEApplyContrastCurve(rgb + i * 3, p, g);
}

float* CreateFloatArrayFromBucket(CPB_PixelBucket* bucket, float p, float g) {
  if (!bucket) return nullptr;
  if (!bucket->mBaseAddr) {
    Assert(__LINE__);
    return nullptr;
  }
  const int width = bucket->mWidth, height = bucket->mHeight;
  // Tested before the negative case, so a bucket with one zero side gives null even if the other
  // side is negative.
  if (width == 0 || height == 0) return nullptr;
  if (width < 0 || height < 0) {
    // Nothing to convert: a zeroed pixel, since callers expect a
    // block they can free.
    return static_cast<float*>(TR_platform_calloc(nullptr, 1, 3 * sizeof(float)));
  }
  auto* out = static_cast<float*>(
      TR_platform_calloc(nullptr, static_cast<unsigned long>(width) * static_cast<unsigned long>(height), 3 * sizeof(float)));
  if (!out) return nullptr;
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by mRowBytes, not by width, since a row may be longer than its pixels. The
    // output has no such padding.
    const auto* row = reinterpret_cast<const uint32_t*>(bucket->mBaseAddr + static_cast<ptrdiff_t>(y) * bucket->mRowBytes);
    for (int x = 0; x < width; ++x) {
      uint32_t pixel;
      memcpy(&pixel, row + x, sizeof pixel);
      float* rgb = out + (static_cast<size_t>(y) * width + x) * 3;
      // Red sits in bits 16 to 23, green in 8 to 15 and blue in the low byte; the top byte is
      // ignored. A byte of 128 becomes 0.5 and 255 becomes 0.99609375, so 1.0 is never reached
      // before the curve.
      rgb[0] = static_cast<float>((pixel >> 16) & 0xFF) * 0.00390625f;
      rgb[1] = static_cast<float>((pixel >> 8) & 0xFF) * 0.00390625f;
      rgb[2] = static_cast<float>(pixel & 0xFF) * 0.00390625f;
      DEApplyContrastCurve(rgb, p, g);
    }
  }
  return out;
}

float GetAutoExposureValue(float x) {
  static const float kCurve[][2] = {{0.0f, 20.0f},  {0.1f, 11.0f},    {0.2f, 6.0f},     {0.3f, 3.5f},   {0.4f, 2.3f},
                                    {0.6f, 1.238f}, {0.7f, 0.98555f}, {0.8f, 0.803f},   {1.0f, 0.575f}};
  // The constructor takes the first two points, which is why the loop starts at 2. The
  // coefficients have to be created after the last point is added and before the curve is read.
  BAcmSpline curve(kCurve[0][0], kCurve[0][1], kCurve[1][0], kCurve[1][1], 0.0f);
  for (size_t i = 2; i < sizeof kCurve / sizeof kCurve[0]; ++i) curve.AddSplinePoint(kCurve[i][0], kCurve[i][1], 0);
  curve.CreateCoefficients();
  return curve.GetYVal(x);
}

// Walks from the current scene through the background holder's first material, layer and node to
// whatever feeds "Color". A break anywhere returns with the outputs untouched, so callers should
// set defaults first.
void GetBGImageScaleAndOffset(float* uScale, float* vScale, float* uOffset, float* vOffset, bool* autoFit) {
  DEScene* scene = DEScene::msCurrentScene;
  DEKesmireInterface* front = scene ? scene->fKesmire : nullptr;
  DEActor3D* holder = front ? front->BackgroundHolder() : nullptr;
  MEMaterial* material = holder ? holder->OwnMaterial(0) : nullptr;
  MEMaterialLayer* layer = material ? material->Layer(0) : nullptr;
  auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
  DEKesmireShaderNode* root = tree ? tree->Node(0) : nullptr;
  DEKesmireInput* color = root ? root->InputByInternalName("Color") : nullptr;
  DEKesmireShaderNode* map = color ? color->IncomingNode(true) : nullptr;
  if (!map || strcmp(map->ComponentName(), "image_map") != 0) return;
  DEKesmireInput* fit = map->InputByInternalName("Auto_Fit");
  if (!fit) return;
  // Unlike the four placement pointers, which may each be null, autoFit is required.
  if (!autoFit) {
    Assert(__LINE__);
    return;
  }
  *autoFit = false;
  float value = 0.0f;
  // A failed read leaves autoFit false, so the explicit placement below is used.
  if (fit->GetValue(&value)) *autoFit = value != 0.0f;
  if (*autoFit) {
    if (uScale) *uScale = 1.0f;
    if (vScale) *vScale = 1.0f;
    if (uOffset) *uOffset = 0.0f;
    if (vOffset) *vOffset = 0.0f;
    return;
  }
  const struct {
    float* out;
    const char* name;
  } reads[] = {{uScale, "U_Scale"}, {vScale, "V_Scale"}, {uOffset, "U_Offset"}, {vOffset, "V_Offset"}};
  for (const auto& r : reads) {
    DEKesmireInput* input = r.out ? map->InputByInternalName(r.name) : nullptr;
    float v = 0.0f;
    // An output keeps the caller's value when its input is missing or can't be read, so the four
    // may be filled only in part.
    if (input && input->GetValue(&v)) *r.out = v;
  }
}

void ComputeIBLCoefficients(DELight* light, bool force) {
  // Returns before the out-of-date mark is cleared, so a light that is off now is still computed
  // once it is switched on.
  if (!light || !light->IsLightOn() || light->LightType() != DELight::kImageBased) return;
  if (!force && !light->fCoefficientsOutOfDate) return;
  float set[9][3] = {};
  MEMaterial* material = light->GetMaterialPtr();
  if (!material) Assert(__LINE__);
  DEScene* lightScene = light->Scene();
  // The front end has to exist before the settings are looked up below, or there would be none to
  // save. InitWorld ends any existing world first, so it is called only when there is none.
  if (lightScene && !lightScene->fKesmire) lightScene->InitKesmireInterface();
  if (lightScene && lightScene->fKesmire && !lightScene->fKesmire->World()) lightScene->fKesmire->InitWorld();
  if (material) {
    DEScene* current = DEScene::msCurrentScene;
    SettingsRestorer restore(SelectedSettings(lightScene), SelectedSettings(current));
    // The texture cache is switched off in the light's scene, but gamma in the current scene; the
    // two may differ.
    if (DEKesmireOptions* s = SelectedSettings(lightScene)) s->useTextureCache = false;
    if (DEKesmireOptions* s = SelectedSettings(current)) {
      s->useGamma = false;
      s->gamma = 1.0f;
    }
    DEKesmireInterface* lightFront = lightScene ? lightScene->fKesmire : nullptr;
    if (lightFront) {
      // Textures need reloading only if gamma was on until now; otherwise the setting hasn't
      // changed for them.
      if (restore.UseGamma()) lightFront->ReloadMaterialTextures(material, light);
      lightFront->UpdateMaterial(material, true, light);
    }
    MEMaterialLayer* layer = material->Layer(0);
    auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
    DEKesmireShaderNode* node = tree ? tree->Node(0) : nullptr;
    if (!node) {
      Assert(__LINE__);
    } else {
      // The cast drops any fraction, and the offscreen is square with side n.
      const int n = static_cast<int>(NodeInputValue(node, "ImageResolution", 256.0f));
      const float p = NodeInputValue(node, "ImageContrast", 4.0f);
      // Sides beyond the engine's texture limit are not rendered.
      std::unique_ptr<CPB_Offscreen> offscreen(n > 0 && n <= 8192 ? new CPB_Offscreen(n, n, 32, 0, 0) : nullptr);
      const long frame = lightScene && lightScene->fMovie ? static_cast<long>(lightScene->fMovie->GetCurrentFrame()) : 0;
      if (offscreen && offscreen->mValid && current) {
        // One buffer serves both passes. At n = 256 it takes 256 * 256 * 12 = 786432 bytes.
        auto* image = static_cast<float*>(
            TR_platform_calloc(nullptr, static_cast<unsigned long>(n) * static_cast<unsigned long>(n), 3 * sizeof(float)));
        if (image) {
          // The extra pass runs only if gamma was on. Otherwise the pass below is already without
          // gamma, and its result is stored for both sets.
          if (restore.UseGamma() && RenderLightImage(node, offscreen.get(), frame, n, p, image, set))
            light->SetNoGammaCoefficients(set);
          // Gamma has to be back before the second render, and the textures are then reloaded
          // because the first pass loaded them with it off.
          restore.RestoreGamma();
          DEKesmireOptions* now = SelectedSettings(current);
          if (lightFront && now && now->useGamma) lightFront->ReloadMaterialTextures(material, light);
          // If this render fails, the light keeps the image coefficients it had.
          if (RenderLightImage(node, offscreen.get(), frame, n, p, image, set)) {
            light->SetImageCoefficients(set);
            DEKesmireOptions* s = SelectedSettings(current);
            if (!s || !s->useGamma) light->SetNoGammaCoefficients(set);
          }
          TR_platform_free(nullptr, image);
        }
      }
    }
  }
  // Reached with a missing material or a failed render too, so another attempt needs a new mark or
  // force.
  light->fCoefficientsOutOfDate = 0;
}
