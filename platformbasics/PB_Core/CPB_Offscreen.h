#pragma once

#include <cstdint>

#include "CPB_BaseObject.h"
#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"
#include "HostRect16.h"

struct HostBitmapContext;
struct HostBundle;
struct HostUIObject;

// An image in memory: a bitmap drawing context whose pixels the embedded
// bucket describes, so the same pixels can be drawn by the context, by the
// layer's pixel routines and by the rasterisers, and blitted elsewhere.
//
// Pixel layouts by requested depth (8 bits per component, rows of
// (width x bits per pixel + 7) / 8 bytes, top row first):
//   24: blue, green, red;  8: grey;  1: grey, rows of 4 x width bytes;
//   any other (32): blue, green, red and an alpha byte, premultiplied when
//   GetMakeQuartzContextsWithAlpha() is set, else unused.
// Drawing coordinates have their origin at the top-left with y downwards.
class CPB_Offscreen : public CPB_BaseObject {
 public:
  enum EBlitType { kBlitCopy = 0, kBlitOther = 1 };

  // Empty and invalid.
  CPB_Offscreen();
  // A width or height of 0 counts as 1; the byte arguments have no effect.
  CPB_Offscreen(unsigned int width, unsigned int height, unsigned int depth, unsigned char,
                unsigned char);
  // Size from `rect`; the view and the byte arguments are not used.
  CPB_Offscreen(HostUIObject* view, CPB_Rect* rect, unsigned int depth, unsigned char,
                unsigned char, unsigned char);
  // Size from `rect`, filled with that rectangle of `context`.
  CPB_Offscreen(HostBitmapContext* context, CPB_Rect* rect, unsigned int depth, unsigned char,
                unsigned char);
  // A copy of another valid offscreen.
  explicit CPB_Offscreen(CPB_Offscreen* other);
  // Resource images are not loaded here: valid, but with no context, no
  // pixels and an invalid bucket; the procedures are not called.
  CPB_Offscreen(HostBundle*, int, int, int, unsigned char, unsigned char,
                int (*)(int, void**, unsigned char**), int (*)());
  ~CPB_Offscreen() override;

  // Each Alloc first frees what the offscreen held; false leaves it invalid.
  bool Alloc(unsigned int width, unsigned int height, unsigned int depth, unsigned char,
             unsigned char);
  bool Alloc(HostUIObject* view, CPB_Rect* rect, unsigned int depth, unsigned char,
             unsigned char, unsigned char);
  bool Alloc(HostBitmapContext* context, CPB_Rect* rect, unsigned int depth, unsigned char,
             unsigned char);
  bool Alloc(CPB_Offscreen* other);
  bool Alloc(HostBundle*, int, int, int, unsigned char, unsigned char,
             int (*)(int, void**, unsigned char**), int (*)());

  // Releases the context; invalid afterwards. Nothing when already invalid.
  void Free();

  // Clears the blit type and the pointers without releasing anything.
  bool DefaultInitBegin();
  void DefaultInitEnd();
  // Forgets context and pixels without releasing them (for a caller that
  // took them over).
  void ClearAllPointers();
  // Reads the context's layout into the fields and the bucket.
  void FillPBInformation();

  CPB_Rect GetRect() const;
  bool GetRect(CPB_Rect* r) const;
  bool SetBlitType(EBlitType t);

  // No range check: the caller keeps 0 <= x < width, 0 <= y < height. Meant
  // for 24- and 32-bit offscreens; with 3 bytes per pixel alpha reads 255.
  void GetPixel(int x, int y, PB_Pixel32& p) const;
  void SetPixel(int x, int y, PB_Pixel32& p);
  // The same with x and y clamped into the offscreen first.
  void GetPixel_(int x, int y, PB_Pixel32& p) const;
  void SetPixel_(int x, int y, PB_Pixel32& p);

  // Draw the `src` rectangle of this offscreen into the `dst` rectangle of a
  // context, scaled to fit with no smoothing. With `scaled`, `dst` is divided
  // by the display backing scale. False for a null target, an invalid
  // offscreen or a source rectangle outside the image.
  bool Blit(HostBitmapContext* target, CPB_Rect* dst, CPB_Rect* src, bool scaled);
  bool Blit(HostBitmapContext* target, bool scaled);
  bool Blit(HostBitmapContext* target, CPB_Rect* dst, bool scaled);
  bool BlitAtPoint(HostBitmapContext* target, CPB_Point* point, CPB_Rect::EPosition anchor,
                   bool scaled);
  // The same into another offscreen (never scaled); false when it has no
  // context.
  bool Blit(CPB_Offscreen* target);
  bool Blit(CPB_Offscreen* target, CPB_Rect* dst);
  bool Blit(CPB_Offscreen* target, CPB_Rect* dst, CPB_Rect* src);
  bool BlitAtPoint(CPB_Offscreen* target, CPB_Point* point, CPB_Rect::EPosition anchor);

  // Brackets around drawing into the context: Begin saves the drawing state
  // and returns the context, End restores it once per open Begin.
  HostBitmapContext* BeginPlatformDrawing();
  bool EndPlatformDrawing();

  // No vector-drawing bitmap is provided on this platform.
  void BeginSkiaDrawing();
  void EndSkiaDrawing();

  static bool GetMakeQuartzContextsWithAlpha();
  static void SetMakeQuartzContextsWithAlpha(bool on);

  unsigned char mValid;
  EBlitType mBlitType;
  CPB_PixelBucket mBucket;
  HostBitmapContext* mContext;  // owned
  unsigned char* mPixels;       // the context's memory
  int32_t mDrawNesting;
  int32_t mWidth;
  int32_t mHeight;
  int32_t mBitsPerPixel;
  int32_t mRowBytes;
  int32_t mBytesPerPixel;
  unsigned char mTopDown;
  void* mSkBitmap;  // always null here

  static bool sMakeQuartzWithAlpha;

 private:
  void Init();
  bool AllocSize(int64_t width, int64_t height, unsigned int depth);
};

// Copies the `src` rectangle of a context into its `dst` rectangle (the
// source is read as it was before the copy), or into another context.
bool PB_DCBlit(HostBitmapContext* context, CPB_Rect& dst, CPB_Rect& src);
bool PB_DCBlit(HostBitmapContext* target, HostBitmapContext* source, CPB_Rect& dst,
               CPB_Rect& src);

// 16-bit records to the layer's (sign-extended) and back (low 16 bits kept).
CPB_Rect PB_ConvertToOS(HostRect16 const& r);
CPB_Point PB_ConvertToOS(HostPoint16 const& p);
HostRect16 PB_ConvertToOS(CPB_Rect const& r);
HostPoint16 PB_ConvertToOS(CPB_Point const& p);

// Draws nothing; false.
bool PB_BucketBlit(HostBitmapContext*, CPB_PixelBucket*, CPB_Rect&, CPB_Rect&);
