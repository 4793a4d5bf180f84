#pragma once

#include "CPB_Scanner3d.h"

class CPB_MipMap;

// Gouraud-shaded polygons: z and three colour planes interpolated across the
// polygon, filled by an instance of the edge-scanner template.
class CPB_ScannerGouraud : public CPB_Scanner {
 public:
  CPB_ScannerGouraud();
  // The factory of the destination depth; nothing for other depths.
  void UpdateScanner() override;
  using CPB_Scanner::ScanPlane;
  // Colours as floats (1.0 = 256 steps); vertex k takes the colour at
  // colourIndices[k] (null: indices[k]).
  virtual void ScanPlane(CPB_Point3d* points, CPB_Point3d* colours, unsigned const* indices,
                         unsigned const* colourIndices, unsigned count);
  // Polygons that need not be planar, as a fan of triangles.
  virtual void ScanPlane_NP(CPB_Point3d* points, CPB_Point3d* colours, unsigned const* indices,
                            unsigned const* colourIndices, unsigned count);
  // Packed 0x00RRGGBB colours.
  virtual void ScanPlane(CPB_Point3d* points, unsigned* colours, unsigned const* indices, unsigned count);

  void ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* c0, CPB_Point3d* c1,
                             CPB_Point3d* c2);
  void ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, unsigned c0, unsigned c1,
                             unsigned c2);

  // which 0: the colour texture, else the bump map; then the texel masks
  // and texel scale follow the texture (or the bump map without one).
  void SetTexture(CPB_PixelBucket* bucket, unsigned int which);
  void UpdateTextureScale();
  // Bump offset of slope code i: ((i - 7) x trunc(strength x 1024)) >> 8.
  void SetBumpStrength(float strength);

  // Texture state shared with the textured scanners.
  uint8_t mPerspective;
  uint8_t mFiltering;
  uint8_t mClamping;
  CPB_PixelBucket* mTexture;
  CPB_PixelBucket* mBumpTexture;
  CPB_MipMap* mTextureMipMap;
  CPB_MipMap* mBumpMipMap;
  int8_t mBumpOffsets[16];
  int32_t mUMask, mUMask0, mVMask, mVMask0;
  float mTextureScale[2];
  float mTexelScale[2];
  float mTextureOffset[2];
  uint8_t mUseEnvColor;
  uint32_t mEnvColor[11];
  CPB_PixelBucket mEnvBucket;
  CPB_PixelBucket mSourceBucket;
  uint8_t mLightMapMode;

 private:
  void WalkWithProc(unsigned n);
};
