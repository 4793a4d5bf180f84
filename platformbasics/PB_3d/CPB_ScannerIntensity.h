#pragma once

#include "CPB_Scanner3d.h"

// Polygons shaded by one light intensity per vertex: the intensity (and z)
// are interpolated across the polygon and every pixel takes its colour
// from a 512-entry colour ramp (index = intensity x 512).
class CPB_ScannerIntensity : public CPB_Scanner {
 public:
  CPB_ScannerIntensity();
  // By destination depth and z buffer (the mode word and alpha are not
  // consulted).
  void UpdateScanner() override;
  // The span walk of the current depth and z buffer.
  int ScanTwoEdges(unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd) override;
  using CPB_Scanner::ScanPlane;
  // Vertex k takes the intensity at intensityIndices[k] (null: indices[k]).
  virtual void ScanPlane(CPB_Point3d* points, float* intensities, unsigned const* indices,
                         unsigned const* intensityIndices, unsigned count);
  // A fan of triangles, each with its own plane.
  virtual void ScanPlane_NP(CPB_Point3d* points, float* intensities, unsigned const* indices,
                            unsigned const* intensityIndices, unsigned count);

  const uint32_t* mColorTable32;
  const uint16_t* mColorTable16;
  float mDIDXf, mDIDYf;
  int32_t mDIDX, mDIDY;
  int32_t mIntensityOrigin;
};

// Intensity polygons drawn in three tones by intensity band (below 0.25,
// below 0.5, above) with white from 0.78125; only with a z buffer.
class CPB_ScannerSketch : public CPB_ScannerIntensity {
 public:
  CPB_ScannerSketch();
  ~CPB_ScannerSketch() override;
  void UpdateScanner() override;
  int ScanTwoEdges(unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd) override;

  // Pixel values of the current polygon (16-bit values in the low half).
  uint32_t mDarkColor, mMidColor, mLightColor;
};

// 32 - log2(size) for a power of two 2..4096, else 32.
int ShiftDiff(unsigned int size);
// The red byte moved into the alpha byte, all else 0.
unsigned int Lame_ChopRedToAlpha(unsigned int pixel, unsigned int);
// Sketch tiles: nothing loads them, so the sketch always draws its tones.
void LoadSketchTiles();
void UnloadSketchTiles();
