#pragma once

#include <cstdint>

#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"

class CPB_Context3d;
class CPB_Offscreen;
struct HostBitmapContext;

// A 32-bit image in an offscreen buffer, optionally with a software 3D
// context of its own. Drawing is bracketed by BeginDrawing/EndDrawing (which
// may nest); in between, the map's 3D context is the current one in
// gSreeDContext. Direct pixel access is bracketed by BeginReading/EndReading
// (not counted). Owns its offscreen and context, so it cannot be copied.
class BPixMap {
 public:
  BPixMap();
  ~BPixMap();

  BPixMap(const BPixMap&) = delete;
  BPixMap& operator=(const BPixMap&) = delete;

  // Makes a width x height offscreen (none when either is 0) and, when
  // `depth` is -1, a 3D context for drawing display lists into it. Whatever
  // the map held before is released.
  void IPixMap(short width, short height, bool, short depth);
  // Reallocates the pixels at the new size (contents lost); the 3D context
  // stays. 0, or -1 without an offscreen or when the memory cannot be had.
  int ChangeSize(short width, short height);

  bool Valid() const;
  void GetBounds(CPB_Rect* r) const;
  // False without pixels, for a null `p` or a point outside the image.
  bool GetPixel(int x, int y, PB_Pixel32* p) const;
  unsigned char* Bits() const;
  int RowBytes() const;
  int GetDepth() const { return 32; }
  int CheckDepth() const { return 0; }
  bool UseHardware() const;

  void BeginDrawing();
  void EndDrawing();
  void BeginReading();
  void EndReading();

  // Copies the `from` rectangle of this map into the `to` rectangle of
  // `target`, scaled to fit.
  void CopyTo(BPixMap* target, CPB_Rect* from, CPB_Rect* to, char);
  // The same into a drawing context; with `scaleForBacking` the target
  // rectangle is divided by the display's backing scale.
  void BlitToDC(HostBitmapContext* context, CPB_Rect* from, CPB_Rect* to, char, char,
                bool scaleForBacking);

  CPB_Offscreen* mOffscreen;  // owned (block of PB_PtrAlloc); null without pixels asked for
  int16_t mWidth;
  int16_t mHeight;
  CPB_Context3d* m3DContext;         // one reference held; null unless asked for
  CPB_PixelBucket* mReadingBucket;   // borrowed; null when not reading
  int64_t mDrawingDepth;             // BeginDrawing calls not yet ended
  bool mHardware;                    // never set

 private:
  void Release();
  // Points the 3D context at the offscreen's pixels and makes it current.
  void AttachContext();
};

// The current software 3D context, or null. Set by BPixMap::BeginDrawing,
// cleared when that map ends drawing or is destroyed. One thread only.
extern CPB_Context3d* gSreeDContext;
// While either is non-zero, BeginDrawing leaves the 3D context and
// gSreeDContext alone (set by the path-tracer front end while it prepares a
// scene, and by the scene engine while it renders depth maps).
extern int32_t gCustomRendered;
extern unsigned char gDoingDepthRender;
