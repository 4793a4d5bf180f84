#pragma once

// The textured and environment-mapped polygon scanners as the context
// embeds them: their settings are held and handed on, and until their span
// procedures exist they choose the procedure that draws nothing.

#include "CPB_LineScanner.h"
#include "CPB_ScannerGouraud.h"

// Texture modulated by the lit colour.
class CPB_ScannerTextureRGB : public CPB_ScannerGouraud {
 public:
  CPB_ScannerTextureRGB();
  void UpdateScanner() override;
  using CPB_ScannerGouraud::ScanPlane;
  // Polygons with lit colours and texture coordinates (a triangle, or any
  // convex polygon for the _NP form). Nothing is drawn until the textured
  // spans exist.
  virtual void ScanPlaneUV(CPB_Point3d* points, CPB_Point3d* colours, CPB_Point2d* uv, unsigned const* indices,
                           unsigned const* colourIndices, unsigned const* uvIndices, unsigned count);
  virtual void ScanPlaneUV_NP(CPB_Point3d* points, CPB_Point3d* colours, CPB_Point2d* uv, unsigned const* indices,
                              unsigned const* colourIndices, unsigned const* uvIndices, unsigned count);
  uint8_t mTextureAlpha;  // texel alpha blends (render hint 6)
};

// Texture alone.
class CPB_ScannerTexture : public CPB_ScannerTextureRGB {
 public:
  CPB_ScannerTexture();
  void UpdateScanner() override;
  using CPB_ScannerTextureRGB::ScanPlaneUV;
  using CPB_ScannerTextureRGB::ScanPlaneUV_NP;
  // Polygons with texture coordinates alone.
  virtual void ScanPlaneUV(CPB_Point3d* points, CPB_Point2d* uv, unsigned const* indices, unsigned const* uvIndices,
                           unsigned count);
  virtual void ScanPlaneUV_NP(CPB_Point3d* points, CPB_Point2d* uv, unsigned const* indices,
                              unsigned const* uvIndices, unsigned count);
  uint8_t mWholePolygons;  // scan polygons whole, not as fans (hint 5)
  uint32_t mFlatColor;     // colour word of the 8-bit texel spans (hint 7)
  CPB_PixelBucket mBlendSource;
};

// Environment map, optionally over a texture or bump map.
class CPB_ScannerEnv : public CPB_ScannerTexture {
 public:
  CPB_ScannerEnv();
  void UpdateScanner() override;
  // The colour the environment combines with (null ignored): channel bytes
  // trunc(c x 65536) >> 8 held to 0..255, with their 5-5-5 form.
  void SetColor(CPB_Point3d* colour);
  // Polygons with environment coordinates (and texture coordinates).
  void ScanPlaneEnv(CPB_Point3d* points, CPB_Point2d* env, unsigned const* indices, unsigned const* envIndices,
                    unsigned count);
  void ScanPlaneEnv_NP(CPB_Point3d* points, CPB_Point2d* env, unsigned const* indices, unsigned const* envIndices,
                       unsigned count);
  void ScanPlaneEnvUV(CPB_Point3d* points, CPB_Point2d* env, CPB_Point2d* uv, unsigned const* indices,
                      unsigned const* envIndices, unsigned const* uvIndices, unsigned count);
  void ScanPlaneEnvUV_NP(CPB_Point3d* points, CPB_Point2d* env, CPB_Point2d* uv, unsigned const* indices,
                         unsigned const* envIndices, unsigned const* uvIndices, unsigned count);
  uint8_t mMode12;  // environment multiplied by the colour
};

// Environment-mapped lines.
class CPB_LineScannerEnv : public CPB_LineScanner {
 public:
  CPB_LineScannerEnv();
  ~CPB_LineScannerEnv() override;
  uint8_t mMode12;
  CPB_Point3d mLineColor;
  CPB_Point2d mTextureScale;
};
