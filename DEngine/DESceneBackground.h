#pragma once

#include <cstdint>

#include "DERenderOptions.h"  // gOutputResX, gOutputResY

struct BRect;
class BPixMap;
class DEScene;

// Colours of three 16-bit components.
struct RGBColor {
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};
struct DravoPrefRGBColor {
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};

// Where the background picture lies inside the view frame, in view pixels.
struct DEBgBounds {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// Picture aspect (width / height; 0 counts as 1), its bounds in the view and
// the output resolution that follows it.
extern float gBgAspect;
extern DEBgBounds gBgBounds;
extern int32_t gOrigOutputResX;
extern int32_t gOrigOutputResY;

// Fits the picture into the frame without distortion, centred.
void adjustBgBounds(BRect* frame);
// Output resolution of the frame's aspect, at least as wide as the picture.
void adjustOutputRes(BRect* frame);
// Makes every pixel of the map opaque.
void TDAlphaBPixMap(BPixMap* map);

void DE_SetBackgroundColor(DEScene* scene, RGBColor* colour);
void DE_SetBackgroundColor(DEScene* scene, DravoPrefRGBColor* colour);
// Components 0 to 1, each stored as int(value * 65535).
void DE_SetBackgroundColor(DEScene* scene, float red, float green, float blue);
// 0 for a null scene; else fills colour (when given) and returns 0xRRGGBB
// from each component's high byte.
long DE_GetBackgroundColor(DEScene* scene, RGBColor* colour);
long DE_GetBackgroundColor(DEScene* scene, DravoPrefRGBColor* colour);
// Pushes the current scene's background colour to the renderer's background.
void DE_UpdateKesmireBackgroundColor(float, float, float);
void DE_UpdateKesmireBackgroundColor(RGBColor*);
