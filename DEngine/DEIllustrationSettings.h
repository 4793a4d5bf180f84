#pragma once

#include <cstdint>

// One stroke block of the illustration settings.
struct DEStrokeParms {
  float lineLength;
  float density;
  float minRadius;
  float maxRadius;
  float lineRandomness;
  float strokeHeadLength;
  float strokeTailLength;
  int32_t colorRandom;
  int32_t crossHatch;
  float opacity;
  int32_t totalNormCutOff;
  int32_t colorSegCutOff;
  int32_t britenessSegCutOff;
  int32_t britenessLoSegCutOff;
  int32_t coloredLines;
  int32_t brushStyle;
};

// Settings of the illustration render style, written as the
// "illustrationParms" block.
class DEIllustrationSettings {
 public:
  DEIllustrationSettings()
      : fg{12, 0.12f, 0.01f, 0.4f, 0.0f, 0.3f, 0.3f, 0, 0, 1.0f, 70, 60, 170, 0, 0, 0},
        bg{20, 0.2f, 0.01f, 0.4f, 0.3f, 0.2f, 0.2f, 0, 0, 1.0f, 70, 60, 170, 0, 0, 1},
        edge{20, 0.15f, 0.01f, 0.4f, 0.0f, 0.25f, 0.25f, 0, 0, 1.0f, 70, 60, 170, 0, 0, 0} {}
  virtual ~DEIllustrationSettings() {}

  DEStrokeParms fg;    // "fgStrokeParms"
  DEStrokeParms bg;    // "bgStrokeParms"
  DEStrokeParms edge;  // "edgeStrokeParms"
  int32_t combineGradient = 0;
  int32_t thresholdGradient = 1;
  int32_t combineColor = 0;
  int32_t overBlack = 0;
  int32_t autoDensity = 0;
  int32_t useUVspace = 0;
  int32_t normalSegCutOff = 255;
  int32_t bgStyle = 8;
  int32_t autoSpacing = 0;
  int32_t colorBlend = 0;
  float liteFactor1 = 1.0f;
  float liteFactor2 = 1.0f;
  float liteFactor3 = 1.0f;
  int32_t unwritten = 1;
};
