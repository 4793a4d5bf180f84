/*
 * Keeps a scene's background colour, ground colour and background picture. Loading a picture first
 * sets the shared aspect and resolution values; adjustBgBounds and adjustOutputRes then turn them
 * into a centred rectangle and an output size for the current view frame, and the picture is
 * scaled into a bitmap of that rectangle's size. Background colours go into both the scene and the
 * preferences, while the ground colour lives in the first material of the GROUND actor.
 */
#include "DESceneBackground.h"

#include <cmath>

#include "BCStringHelpers.h"
#include "BPixMap.h"
#include "DEActor3D.h"
#include "DEKesmireInterface.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "EzImage.h"
#include "GEOM.h"
#include "MEMaterial.h"

float gBgAspect = 0.0f;
DEBgBounds gBgBounds = {0, 0, 0, 0};
// gOutputResX and gOutputResY live with the render options.
int32_t gOrigOutputResX = 640;
// adjustOutputRes starts from the original width alone; the output height is derived from the new
// width and the frame's aspect.
int32_t gOrigOutputResY = 480;

void adjustBgBounds(BRect* frame) {
  if (!frame) return;
  const int w = frame->right - frame->left;
  int h = frame->bottom - frame->top;
  if (h < 1) h = 1;
  // A frame wider than the picture gives it the full height and bars left and right: aspect 4:3 in
  // an 800 by 450 frame gives bw 600 and left 100. Otherwise the width is filled and the bars lie
  // above and below.
  if (static_cast<float>(w) / static_cast<float>(h) > gBgAspect) {
    const int bw = static_cast<int>(gBgAspect * h + 0.49f);
    const int left = frame->left + static_cast<int>((w - bw) * 0.5);
    gBgBounds = {static_cast<int16_t>(frame->top), static_cast<int16_t>(left), static_cast<int16_t>(frame->top + h),
                 static_cast<int16_t>(left + bw)};
  } else {
    if (gBgAspect == 0.0f) gBgAspect = 1.0f;
    const int bh = static_cast<int>(w / gBgAspect + 0.49f);
    const int top = frame->top + static_cast<int>((h - bh) * 0.5);
    gBgBounds = {static_cast<int16_t>(top), static_cast<int16_t>(frame->left), static_cast<int16_t>(top + bh),
                 static_cast<int16_t>(frame->right)};
  }
}

void adjustOutputRes(BRect* frame) {
  if (!frame) return;
  float a = 1.0f;
  if (frame->bottom != frame->top)
    a = static_cast<float>(frame->right - frame->left) / static_cast<float>(frame->bottom - frame->top);
  if (a == 0.0f) a = 1.0f;
  if (gBgAspect == 0.0f) gBgAspect = 1.0f;
  // A wider frame widens the output so that the picture part keeps its own width. A 500 by 500
  // picture in a 2:1 frame gives 1000 by 500; in a 1:2 frame the width stays 500 and the height
  // becomes 1000.
  if (a > gBgAspect)
    gOutputResX = static_cast<int32_t>(a / gBgAspect * gOrigOutputResX);
  else
    gOutputResX = gOrigOutputResX;
  gOutputResY = static_cast<int32_t>(gOutputResX / a + 0.49f);
}

void TDAlphaBPixMap(BPixMap* map) {
  if (!map || !map->Valid()) return;
  map->BeginReading();
  unsigned char* bits = map->Bits();
  const int rowBytes = map->RowBytes();
  if (bits)
    for (int y = 0; y < map->mHeight; ++y) {
      // Rows are stepped by the map's stride, which need not equal four bytes times the width.
      unsigned char* p = bits + static_cast<size_t>(y) * rowBytes;
      for (int x = 0; x < map->mWidth; ++x) p[4 * x + 3] = 255;
    }
  map->EndReading();
}

// --- background colour ------------------------------------------------------------

namespace {

void StoreBackground(DEScene* scene, uint16_t r, uint16_t g, uint16_t b) {
  scene->fBackgroundColor[0] = gDravoPrefs.backgroundColor[0] = r;
  scene->fBackgroundColor[1] = gDravoPrefs.backgroundColor[1] = g;
  scene->fBackgroundColor[2] = gDravoPrefs.backgroundColor[2] = b;
  DE_UpdateKesmireBackgroundColor(nullptr);
}

long Packed(uint16_t r, uint16_t g, uint16_t b) {
  // Keeps the high byte of each component: 0xFFFF, 0x8000, 0 gives 0xFF8000.
  return (static_cast<long>(r >> 8) << 16) | (static_cast<long>(g >> 8) << 8) | (b >> 8);
}

}  // namespace

void DE_SetBackgroundColor(DEScene* scene, RGBColor* colour) {
  if (scene && colour) StoreBackground(scene, colour->red, colour->green, colour->blue);
}

void DE_SetBackgroundColor(DEScene* scene, DravoPrefRGBColor* colour) {
  if (scene && colour) StoreBackground(scene, colour->red, colour->green, colour->blue);
}

void DE_SetBackgroundColor(DEScene* scene, float red, float green, float blue) {
  if (!scene) return;
  // The fraction is cut off, not rounded, so 0.5 is stored as 32767. Nothing is clamped here;
  // components must already lie within 0 to 1.
  StoreBackground(scene, static_cast<uint16_t>(static_cast<int>(red * 65535.0f)),
                  static_cast<uint16_t>(static_cast<int>(green * 65535.0f)),
                  static_cast<uint16_t>(static_cast<int>(blue * 65535.0f)));
}

long DE_GetBackgroundColor(DEScene* scene, RGBColor* colour) {
  if (!scene) return 0;
  const uint16_t* c = scene->fBackgroundColor;
  if (colour) *colour = {c[0], c[1], c[2]};
  return Packed(c[0], c[1], c[2]);
}

long DE_GetBackgroundColor(DEScene* scene, DravoPrefRGBColor* colour) {
  if (!scene) return 0;
  const uint16_t* c = scene->fBackgroundColor;
  if (colour) *colour = {c[0], c[1], c[2]};
  return Packed(c[0], c[1], c[2]);
}

// The renderer's background shader belongs to the scanline front end; until
// it has one there is nothing to update.
void DE_UpdateKesmireBackgroundColor(float, float, float) {}
void DE_UpdateKesmireBackgroundColor(RGBColor*) {}

// --- ground colour ------------------------------------------------------------------

namespace {

MEMaterial* GroundMaterial(DEScene* scene) {
  DEActor3D* ground = scene->GetActorByInternalName("GROUND");
  GEOM* geom = ground ? ground->Geom() : nullptr;
  if (!geom || geom->materials.GetCount() < 1) return nullptr;
  return static_cast<MEMaterial*>(geom->materials[0].fMtl);
}

}  // namespace

long DEScene::GetGroundColor(RGBColor* colour) {
  // Stands in when the scene has no ground material: 0.4 becomes 26214, so the packed result is
  // 0x006600.
  MEMaterialColor4 c(0.0f, 0.4f, 0.0f, 1.0f);
  if (MEMaterial* m = GroundMaterial(this)) c = m->fKdColor;
  const long r = static_cast<long>(c.r * c.a * 65535.0f + 0.5f);
  const long g = static_cast<long>(c.g * c.a * 65535.0f + 0.5f);
  const long b = static_cast<long>(c.b * c.a * 65535.0f + 0.5f);
  if (colour) *colour = {static_cast<uint16_t>(r), static_cast<uint16_t>(g), static_cast<uint16_t>(b)};
  return ((r >> 8) << 16) | ((g >> 8) << 8) | (b >> 8);
}

void DEScene::SetGroundColor(RGBColor* colour) {
  MEMaterial* m = colour ? GroundMaterial(this) : nullptr;
  if (!m) return;
  // Alpha is set to 1 because GetGroundColor multiplies each component by it.
  m->fKdColor = MEMaterialColor4(colour->red / 65536.0f, colour->green / 65536.0f, colour->blue / 65536.0f, 1.0f);
}

// --- background picture -----------------------------------------------------------------

long DEScene::LoadBackgroundImage(const char* path, int, bool tellRenderer, bool rendererFlag) {
  EzImage image;
  if (image.Load(path) != 0) return -1;
  const unsigned width = image.Width(), height = image.Height();
  // The upper limit keeps both sizes within the 16-bit casts below. Up to here nothing has been
  // changed, so a refused file leaves the previous picture and resolution in place.
  if (width < 6 || height < 6 || width > 32767 || height > 32767) return -1;
  if (tellRenderer && fKesmire)
    fKesmire->SetBackgroundPicture(path, static_cast<int>(width), static_cast<int>(height), rendererFlag);
  BPixMap temporary;
  temporary.IPixMap(static_cast<short>(width), static_cast<short>(height), true, -1);

  // These values must be set before the two adjust calls, which read the aspect and the original
  // width.
  gBgAspect = static_cast<float>(width) / static_cast<float>(height);
  gBgBounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  gOutputResX = gOrigOutputResX = static_cast<int32_t>(width);
  gOutputResY = gOrigOutputResY = static_cast<int32_t>(height);
  BRect frame;
  GetViewFrame(&frame);
  adjustBgBounds(&frame);
  adjustOutputRes(&frame);

  const short copyWidth = static_cast<short>(gBgBounds.right - gBgBounds.left);
  const short copyHeight = static_cast<short>(gBgBounds.bottom - gBgBounds.top);
  if (fBackgroundImage) {
    fBackgroundImage->ChangeSize(copyWidth, copyHeight);
  } else {
    fBackgroundImage = new BPixMap();
    fBackgroundImage->IPixMap(copyWidth, copyHeight, true, -1);
  }
  if (!fBackgroundImage->Valid()) {
    delete fBackgroundImage;
    fBackgroundImage = nullptr;
    return -2;
  }
  // The aspect now follows the whole-pixel size: a 1000 by 333 picture in a 500 by 400 frame
  // becomes 500 by 166, so 3.003 turns into about 3.012.
  gBgAspect = copyHeight > 0 ? static_cast<float>(copyWidth) / static_cast<float>(copyHeight) : 1.0f;

  if (!temporary.Bits() || image.CopyToARGB32(temporary.Bits(), static_cast<unsigned>(temporary.RowBytes()), true) != 0) {
    delete fBackgroundImage;
    fBackgroundImage = nullptr;
    return 0;
  }
  // These rectangles take the width before the height, unlike DEBgBounds, which starts with top.
  CPB_Rect from = {0, 0, static_cast<int>(width), static_cast<int>(height)};
  CPB_Rect to = {0, 0, copyWidth, copyHeight};
  temporary.CopyTo(fBackgroundImage, &from, &to, 0);
  // Runs after the scaled copy, which would otherwise overwrite the opaque alpha.
  TDAlphaBPixMap(fBackgroundImage);
  return 0;
}
