#pragma once

// The textured and environment-mapped polygon scanners as the context
// embeds them: they choose their span procedures from their settings and
// fill their texture and environment planes.

#include "CPB_LineScannerEnv.h"
#include "CPB_ScannerGouraud.h"

// One span procedure chosen by a selection: the instance mask (0: the
// procedure that draws nothing; 0x4 / 0xC: the depth-only ones) and the
// texel traits it is instantiated with.
struct CPB_EnvSlot {
  enum ETraits : uint8_t { kPlain = 0, kBilerp = 1, kBilerpA = 2, kClampBilerp = 3, kTexel8 = 4 };
  uint32_t mask;
  uint8_t traits;
  bool operator==(const CPB_EnvSlot& o) const { return mask == o.mask && traits == o.traits; }
};

// The environment scanner's main (environment only), affine and
// perspective (with texture coordinates) procedures.
struct CPB_EnvSlots {
  CPB_EnvSlot main, affine, persp;
};

// The lit-texture scanner's affine and perspective procedures; `gouraud`
// when no texture is bound and the polygons are drawn Gouraud-shaded.
struct CPB_TextureSlots {
  CPB_EnvSlot affine, persp;
  bool gouraud;
};

// The span procedure of a chosen slot: the instance of its family, the
// depth-only instances, or the procedure that draws nothing (mask 0 and the
// masks of no family).
PB_ScanProc PB_TextureSpanProc(const CPB_EnvSlot& slot);

class CPB_ScannerTextureRGB;
class CPB_ScannerTexture;
// The texture scanner's choice: 8-bit texels whatever the settings; for
// 32-bit texels texel alpha (with or without filtering) before clamping.
CPB_TextureSlots PB_SelectTextureSlots(const CPB_ScannerTexture* scanner);
// Chosen from the texture depth (32-bit texels only), filtering, clamping,
// texel alpha, destination depth, mode word, z buffer and alpha.
CPB_TextureSlots PB_SelectTextureRGBSlots(const CPB_ScannerTextureRGB* scanner);

// Texture modulated by the lit colour.
class CPB_ScannerTextureRGB : public CPB_ScannerGouraud {
 public:
  CPB_ScannerTextureRGB();
  // Refreshes the shared multiply tables and chooses both procedures; the
  // main one follows the perspective flag.
  void UpdateScanner() override;
  int ScanTwoEdges(unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd) override;
  using CPB_ScannerGouraud::ComputePlaneGradients;
  using CPB_ScannerGouraud::ScanPlane;
  // Depth, colour and texture planes of a triangle; u and v (plus the
  // texture offset, times z when perspective-correct) are stepped in
  // texels (times the texel scale). Chooses the mip level when the texture
  // has levels.
  void ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* c0, CPB_Point3d* c1,
                             CPB_Point3d* c2, CPB_Point2d* t0, CPB_Point2d* t1, CPB_Point2d* t2);
  // A convex polygon with lit colours and texture coordinates (null index
  // lists: the position indices); the _NP form draws a fan of triangles.
  virtual void ScanPlaneUV(CPB_Point3d* points, CPB_Point3d* colours, CPB_Point2d* uv, unsigned const* indices,
                           unsigned const* colourIndices, unsigned const* uvIndices, unsigned count);
  virtual void ScanPlaneUV_NP(CPB_Point3d* points, CPB_Point3d* colours, CPB_Point2d* uv, unsigned const* indices,
                              unsigned const* colourIndices, unsigned const* uvIndices, unsigned count);
  uint8_t mTextureAlpha;  // texel alpha blends (render hint 6)

 protected:
  // The u and v planes (after the z plane and origin are set), and the mip
  // level when the texture has levels.
  void ComputeUVPlanes(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point2d* t0, CPB_Point2d* t1,
                       CPB_Point2d* t2);

 public:
  // Procedures of polygons with texture coordinates, affine and
  // perspective-correct (the environment scanner's pass procedures).
  PB_ScanProc mAffineProc;
  PB_ScanProc mPerspProc;
  CPB_TextureSlots mTextureSlots;  // the last selection
};

// Texture alone.
class CPB_ScannerTexture : public CPB_ScannerTextureRGB {
 public:
  CPB_ScannerTexture();
  // Without a texture the flat procedures; otherwise both textured
  // procedures (the main one follows the perspective flag).
  void UpdateScanner() override;
  using CPB_ScannerTextureRGB::ComputePlaneGradients;
  // The z, u and v planes (the colour planes are left as they are).
  void ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point2d* t0, CPB_Point2d* t1,
                             CPB_Point2d* t2);
  using CPB_ScannerTextureRGB::ScanPlaneUV;
  using CPB_ScannerTextureRGB::ScanPlaneUV_NP;
  // Polygons with texture coordinates alone; the _NP form draws the polygon
  // whole (hint 5) or as a fan of triangles.
  virtual void ScanPlaneUV(CPB_Point3d* points, CPB_Point2d* uv, unsigned const* indices, unsigned const* uvIndices,
                           unsigned count);
  virtual void ScanPlaneUV_NP(CPB_Point3d* points, CPB_Point2d* uv, unsigned const* indices,
                              unsigned const* uvIndices, unsigned count);
  // Height silhouette over the edges SetUpScanner made: bands walked
  // upward from the bottom vertex, each column cleared to 0 from the lowest
  // row reached so far (per column, kept across calls) up to the clip top.
  // 32-bit destinations only, the first 1024 columns.
  void ScanEdgesHeight(int yTop, int yBottom, unsigned unused, unsigned bottomVertex, unsigned count);
  virtual int ScanTwoEdgesHeight(unsigned edgeA, unsigned edgeB, int yTop, int yBottom);
  // Nothing.
  virtual void ScanPlaneUV_Height(CPB_Point3d* points, CPB_Point2d* uv, unsigned const* indices,
                                  unsigned const* uvIndices, unsigned count);
  uint8_t mWholePolygons;  // scan polygons whole, not as fans (hint 5)
  uint32_t mFlatColor;     // colour word of the 8-bit texel spans (hint 7)
  CPB_PixelBucket mBlendSource;
};

class CPB_ScannerEnv;
// The selection as a function of the scanner's state: destination depth,
// mode word, z buffer, alpha, texture filtering, bump map, texel alpha and
// light map (in that precedence).
CPB_EnvSlots PB_SelectEnvSlots(const CPB_ScannerEnv* scanner);

// Environment map, optionally over a texture or bump map.
class CPB_ScannerEnv : public CPB_ScannerTexture {
 public:
  CPB_ScannerEnv();
  // Refreshes the shared multiply tables and chooses the three procedures.
  void UpdateScanner() override;
  int ScanTwoEdges(unsigned int edgeA, unsigned int edgeB, int yStart, int yEnd) override;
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
  CPB_EnvSlots mSlots;  // the last selection
};

