#pragma once

#include <cstdint>

#include "CPB_PixelBucket.h"
#include "CPB_Point3d.h"
#include "CPB_Rect.h"

// Pixel procedure that takes over every pixel write of a line:
// (x, y, blend weight 0..255, data).
typedef void (*PB_LinePixelProc)(int x, int y, unsigned char alpha, void* data);

// Draws flat-coloured straight lines into a 16- or 32-bit bucket, clipped to
// a clip rectangle, optionally anti-aliased (a band half a pixel to either
// side of the line, sampled twice per column), with an opacity, a dash
// pattern, or handing every pixel to a pixel procedure instead of writing.
//
// Owners set `clip`, `bucket` and `color` before drawing. The clip rectangle
// is held inside the bucket at every line, so no setting leads to a write
// outside it; lines with non-finite ends draw nothing.
class CPB_MipMap;

// gDivTable[i] = 16 / (i - 1023.5): reciprocals of line lengths below 64
// pixels in 1/16 steps, filled once by the first line scanner.
extern float gDivTable[2048];
// Set: the next depth clip keeps no margin inside the bucket; that clip
// clears it. Process-wide: lines must not be drawn from two threads.
extern bool gClipOutsideHack;
void PB_SetupDivTable();
// 1/d from the table for |d| < 64, else divided exactly.
float PB_FastReciprocal(float d);
// The number of significant bits of v (0 for 0).
int LLameCountBits(unsigned int v);

class CPB_LineScanner {
 public:
  CPB_LineScanner();
  virtual ~CPB_LineScanner();

  // Opacity min(opacity, 256); rebuilds the coverage tables when it changes.
  void SetAlpha(unsigned int opacity);
  // A caller's 256-entry opacity ramp (the opacity becomes its last entry).
  void SetAlpha(unsigned char* ramp);
  // Channel 0: the line texture (and the base one RestoreTexture returns
  // to); channel 2: the second texture. Only 32-bit power-of-two images
  // are taken; anything else leaves no texture.
  void SetTexture(CPB_PixelBucket* texture, unsigned int channel);
  void RestoreTexture();
  // texStep = texScale / 256.
  virtual void UpdateTextureScale();
  void SetAntiAlias(unsigned char on) { antiAlias = on; }
  virtual void SetColor(unsigned int c) { color = c; }
  // Red, green, blue (1.0 full) to 0x00RRGGBB.
  virtual void SetColor(CPB_Point3d* rgb);
  // A literal 0 (or any int) is a pixel word, not a null colour.
  void SetColor(int c) { SetColor(static_cast<unsigned int>(c)); }
  // A flat line without depth from (x0, y0) to (x1, y1).
  virtual void RealLineTo(float x0, float y0, float x1, float y1);
  // A flat line with depth (z at 2^27 per unit, larger nearer): pixels pass
  // where the stored depth is not larger. Without a z buffer the line is
  // drawn without depth.
  virtual void RealLineTo(CPB_Point3d& p0, CPB_Point3d& p1);
  virtual void RealLineTo(CPB_Point3d* v, unsigned int i, unsigned int j) { RealLineTo(v[i], v[j]); }
  // A line whose colour (red, green, blue of a0 .. a1, 1.0 full) is
  // interpolated; with a z buffer depth-tested per pixel.
  virtual void RealLineTo(CPB_Point3d& p0, CPB_Point3d& a0, CPB_Point3d& p1, CPB_Point3d& a1);
  virtual void RealLineTo(CPB_Point3d* v, CPB_Point3d* n, unsigned int i, unsigned int j) {
    RealLineTo(v[i], n[i], v[j], n[j]);
  }
  virtual void RealLineTo(CPB_Point3d* v, CPB_Point3d* n, unsigned int* vi, unsigned int* ni) {
    RealLineTo(v[vi[0]], n[ni[0]], v[vi[1]], n[ni[1]]);
  }
  // Texture coordinates as the attribute (with a texture bound the line
  // shows its texels).
  virtual void RealLineTo(CPB_Point3d* v, CPB_Point2d* t, unsigned int i, unsigned int j) {
    CPB_Point3d a{t[i].x, t[i].y, 0.0f}, b{t[j].x, t[j].y, 0.0f};
    RealLineTo(v[i], a, v[j], b);
  }
  virtual void RealLineTo(CPB_Point3d* v, CPB_Point2d* t, unsigned int* vi, unsigned int* ti) {
    CPB_Point3d a{t[ti[0]].x, t[ti[0]].y, 0.0f}, b{t[ti[1]].x, t[ti[1]].y, 0.0f};
    RealLineTo(v[vi[0]], a, v[vi[1]], b);
  }
  // Point, normal and texture coordinate at each end: drawn only by the
  // environment-mapped line scanner.
  virtual void RealLineTo(CPB_Point3d&, CPB_Point3d&, CPB_Point2d&, CPB_Point3d&, CPB_Point3d&, CPB_Point2d&) {}
  virtual void RealLineTo(CPB_Point3d* v, CPB_Point3d* n, CPB_Point2d* t, unsigned int i, unsigned int j) {
    RealLineTo(v[i], n[i], t[i], v[j], n[j], t[j]);
  }
  virtual void RealLineTo(CPB_Point3d* v, CPB_Point3d* n, CPB_Point2d* t, unsigned int* vi, unsigned int* ni,
                          unsigned int* ti) {
    RealLineTo(v[vi[0]], n[ni[0]], t[ti[0]], v[vi[1]], n[ni[1]], t[ti[1]]);
  }
  // A point: a 3 x 3 block and four arm pixels two away, drawn only when
  // the block lies two pixels inside the clip rectangle. With a z buffer the
  // point is hidden when all nine block depths are nearer, else the block
  // takes its depth (+600). In pick mode the point is reported instead.
  void PlotPoint(float x, float y, float z);
  // Depth 0 without depth test.
  virtual void PlotPoint(float x, float y);
  virtual void PlotPoint(CPB_Point3d* points, unsigned int i) { PlotPoint(points[i]); }
  virtual void PlotPoint(CPB_Point3d& p) { PlotPoint(p.x, p.y, p.z); }
  // The same without the quick acceptance and with an exact division.
  void RealLineTo(float x0, float y0, float z0, float x1, float y1, float z1);
  // Against the clip rectangle shrunk by one pixel and kept one pixel inside
  // the bucket, z interpolated; true when a part remains.
  bool ClipRealLine(float& x0, float& y0, float& z0, float& x1, float& y1, float& z1);
  // Pick mode: clips against the clip rectangle (depth interpolated) and
  // reports one hit, the first end or the point the last clipping step
  // made, to pickProc. Draws nothing; returns 0.
  int PickClipRealLine(float x0, float y0, float z0, float x1, float y1, float z1);
  // Cohen-Sutherland against the clip rectangle (limits inclusive); true
  // when a part remains, with the ends moved onto it.
  bool ClipRealLine(float& x0, float& y0, float& x1, float& y1);
  // The same with depth and up to two attribute vectors per end (a pair
  // takes part when both its vectors exist), moved with the ends; the ends
  // and their vectors may come back exchanged. Against the clip rectangle
  // with gClipOutsideHack set, else also kept one pixel inside the bucket;
  // the flag is used up. In pick mode the line is reported, not drawn.
  bool ClipRealLine(float& x0, float& y0, float& z0, float& x1, float& y1, float& z1, CPB_Point3d** a0,
                    CPB_Point3d** a1, CPB_Point3d** b0, CPB_Point3d** b1);
  // Pick mode of a point: reports it when it lies near the clip rectangle.
  // Draws nothing; returns 0.
  int PickClipRealPoint(float x, float y, float z);

  // Per-column loops. Arguments in 16.16: slope, start x, start y, end
  // coordinate along the major axis (x for the horizontal forms, y for the
  // vertical ones).
  void LowLevelHorizontalLine(int slope, int startX, int startY, int endMajor);
  void LowLevelVerticalLine(int slope, int startX, int startY, int endMajor);
  void LowLevelHorizontalLine16(int slope, int startX, int startY, int endMajor);
  void LowLevelVerticalLine16(int slope, int startX, int startY, int endMajor);
  // Depth forms: then the depth slope and start depth (without zOffset).
  void LowLevelHorizontalLine(int slope, int startX, int startY, int endMajor, int zSlope, int startZ);
  void LowLevelVerticalLine(int slope, int startX, int startY, int endMajor, int zSlope, int startZ);
  void LowLevelHorizontalLine16(int slope, int startX, int startY, int endMajor, int zSlope, int startZ);
  void LowLevelVerticalLine16(int slope, int startX, int startY, int endMajor, int zSlope, int startZ);

  unsigned char antiAlias;
  uint32_t pattern;
  uint32_t color;
  uint8_t coverage[257];
  uint8_t coverage5[33];
  int32_t halfWidth;
  int32_t firstMinor;
  CPB_Rect clip;
  CPB_PixelBucket* bucket;
  int32_t* zBuffer;  // rows of bucket width; null: no depth test
  uint8_t zWrite;    // passing pixels also store their depth
  int32_t zOffset;   // added to every depth (the owner's line bias)
  uint32_t opacity;
  int32_t attrStart[3];  // first-pixel colour channels, 2^25 per unit
  int32_t attrStep[3];   // per major-axis step
  int32_t zStart;        // first-pixel depth of an attribute line (with zOffset)
  int32_t zStep;
  CPB_PixelBucket* texture;   // current line texture, or null
  CPB_PixelBucket* texture2;  // second texture (derived scanners)
  uint32_t texMask[2];        // texel masks u, v of the current texture
  float texStep[2];           // texScale / 256
  float texScale[2];
  float texOffset[2];
  CPB_MipMap* mipMap;  // mip levels of the line texture, when chosen per line
  uint32_t savedTexMask[2];
  CPB_PixelBucket* savedTexture;
  PB_LinePixelProc pixelProc;
  void* pixelProcData;
  uint8_t pickMode;  // points report hits to pickProc and draw nothing
  uint64_t pickID;
  void (*pickProc)(int z, unsigned long long id, int x, int y, void* data);
  void* pickProcData;

 private:
  void Walk(bool vertical, bool sixteen, int slope, int startMajor, int startMinor, int endMajor);
  void Plot(bool vertical, bool sixteen, int major, int minor, int cov);
  void WalkZ(bool vertical, bool sixteen, int slope, int startMajor, int startMinor, int endMajor, int zSlope,
             int startZ);
  // Depth-tested pixel: cov < 0 writes the colour unblended.
  void PlotZ(bool vertical, bool sixteen, int major, int minor, int cov, int32_t z);
  // exact: divide by the major length; else the table's reciprocal.
  void DepthLine(float x0, float y0, float z0, float x1, float y1, float z1, bool exact);
  CPB_Rect mLimits;  // clip held inside the bucket, per line
  void AttrColumn(int k, bool sixteen);
  bool mAttrLine = false;  // the walk draws an attribute line
  bool mTextured = false;  // ... showing texels
  int32_t mColumnZ = 0;
  uint32_t mColor16 = 0;
};
