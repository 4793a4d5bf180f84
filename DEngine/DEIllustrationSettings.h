#pragma once

#include <cstdint>

class BFile;
class DEParser;

// One kind of pen stroke of the illustration settings.
struct DEStrokeParms {
  float density;
  int64_t lineLength;
  float minRadius;
  float maxRadius;
  float lineRandomness;
  float strokeHeadLength;
  float strokeTailLength;
  float colorRandom;
  float crossHatch;
  float opacity;
  int64_t britenessSegCutOff;
  int64_t britenessLoSegCutOff;
  int64_t totalNormCutOff;
  int64_t colorSegCutOff;
  uint8_t coloredLines;
  int32_t brushStyle;
};

// Settings of the illustration render style (pen strokes laid over the
// image), owned by the scene and kept in its "illustrationParms" block.
class DEIllustrationSettings {
 public:
  DEIllustrationSettings()
      : bgStrokeParms{0.2f, 20, 0.01f, 0.4f, 0.3f, 0.2f, 0.2f, 0.0f, 0.0f, 1.0f, 170, 0, 70, 60, 0, 1},
        fgStrokeParms{0.12f, 12, 0.01f, 0.4f, 0.0f, 0.3f, 0.3f, 0.0f, 0.0f, 1.0f, 170, 0, 70, 60, 0, 0},
        edgeStrokeParms{0.15f, 20, 0.01f, 0.4f, 0.0f, 0.25f, 0.25f, 0.0f, 0.0f, 1.0f, 170, 0, 70, 60, 0, 0} {}

  // Writes the block; print results are not checked (the scene writer
  // checks the file as a whole).
  void WriteIllustrationParms(BFile* file) const;

  DEStrokeParms bgStrokeParms;
  DEStrokeParms fgStrokeParms;
  DEStrokeParms edgeStrokeParms;
  int32_t reserved = 1;  // neither read nor written
  uint8_t combineGradient = 0;
  uint8_t thresholdGradient = 1;
  uint8_t combineColor = 0;
  uint8_t overBlack = 0;
  uint8_t autoDensity = 0;
  uint8_t useUVspace = 0;
  int64_t normalSegCutOff = 255;
  int32_t bgStyle = 8;
  float autoSpacing = 0.0f;
  float colorBlend = 0.0f;
  float liteFactor1 = 1.0f;
  float liteFactor2 = 1.0f;
  float liteFactor3 = 1.0f;
};

// Handler of the document keyword "illustrationParms": reads the block into
// the scene's settings (skipped while a file is imported into a scene).
void* varnikDocCmd_illustrationBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
