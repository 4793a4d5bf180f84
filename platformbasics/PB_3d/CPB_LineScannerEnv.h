#pragma once

// Environment-mapped lines: every pixel takes its colour from the
// environment map (the second texture) at interpolated environment
// coordinates, modulated by a texel of the line texture or by the line
// colour through the shared multiply tables. Anti-aliased lines cover two
// or three pixels across each step, blended by coverage; other lines write
// one pixel per step.

#include <cstdint>

#include "CPB_LineScanner.h"

// log2 of the largest power of two within one side of an environment map.
// A coordinate of 1.0 spans that many texels: a map of another size uses
// its first power-of-two columns (rows) and is never read past its end.
inline int PB_EnvMapBits(int side) {
  int k = 0;
  while (k < 30 && (2 << k) <= side) ++k;
  return k;
}

class CPB_LineScannerEnv : public CPB_LineScanner {
 public:
  CPB_LineScannerEnv();
  ~CPB_LineScannerEnv() override;

  using CPB_LineScanner::RealLineTo;
  using CPB_LineScanner::SetColor;
  // The line colour (red, green, blue, 1.0 full); null does nothing. The
  // multipliers follow the render-mode-12 flag as it is at the call.
  void SetColor(CPB_Point3d* colour) override;
  // From p0 to p1 with environment values e0, e1 (s, t, r in 0..1; s and t
  // address the map).
  void RealLineTo(CPB_Point3d& p0, CPB_Point3d& e0, CPB_Point3d& p1, CPB_Point3d& e1) override;
  // The same with texture points: drawn only with a 32-bit line texture,
  // whose texels modulate the environment.
  void RealLineTo(CPB_Point3d& p0, CPB_Point3d& e0, CPB_Point2d& t0, CPB_Point3d& p1, CPB_Point3d& e1,
                  CPB_Point2d& t1) override;

  // Per-step fills; arguments in 16.16: slope, start x, start y, end along
  // the major axis.
  void LowLevelHorizontalLineColor(int slope, int x0, int y0, int x1);
  void LowLevelVerticalLineColor(int slope, int x0, int y0, int y1);
  void LowLevelHorizontalLineColor16(int slope, int x0, int y0, int x1);
  void LowLevelVerticalLineColor16(int slope, int x0, int y0, int y1);

  uint8_t mMode12;  // the texel is scaled by the line colour
  int32_t mRowRed32, mRowGreen32, mRowBlue32;
  int32_t mRowRed16, mRowGreen16, mRowBlue16;
  int32_t mTexU, mTexV;    // texels, 17 fraction bits
  int32_t mTexDU, mTexDV;  // per step along the major axis
  uint32_t mMulRed, mMulGreen, mMulBlue;
  CPB_Point3d mLineColor;
  CPB_Point2d mTextureScale;

 private:
  void Fill(bool vertical, bool sixteen, int slope, int startMajor, int startMinor, int endMajor);
  // The colour of one step from the environment values and texel.
  uint32_t StepColor(bool sixteen, uint32_t s, uint32_t t, int32_t u, int32_t v) const;
  void Line(CPB_Point3d& p0, CPB_Point3d& e0, CPB_Point2d* t0, CPB_Point3d& p1, CPB_Point3d& e1, CPB_Point2d* t1);
  bool mTexturedLine = false;
};

class CPB_MipMap;
// The level of an environment line's texture from its own texture steps;
// RestoreTexture undoes it.
void SelectMIPLight(CPB_MipMap* map, CPB_LineScannerEnv* scanner);
