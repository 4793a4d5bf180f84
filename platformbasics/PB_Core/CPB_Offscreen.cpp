/*
 * Creates bitmap drawing contexts, describes their memory in plain fields and a pixel bucket, and
 * draws rectangles of them into other contexts. The Alloc overloads that make a context go through
 * AllocSize, which frees the old one, creates and flips the new one, and has FillPBInformation
 * copy its layout. The member blits end in the Blit that takes a context and two rectangles, which
 * crops an image of the pixels and draws it through DrawUpright between a save and a restore of
 * the target's state. Constructors call Init before Alloc, because Alloc begins with Free, which
 * reads mValid and mContext.
 */
#include "CPB_Offscreen.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "HostBitmapContext.h"
#include "PB_Window.h"

// Shared by all offscreens and read when a context is created, so a change does not affect
// existing ones.
bool CPB_Offscreen::sMakeQuartzWithAlpha = false;

namespace {

// Interpolation quality "none".
const int kInterpolationNone = 1;

// Draws `image` into the rectangle (x, y, w, h) of a context set up for
// top-down coordinates, upright: mirrored about the rectangle's middle line
// so that the image's top row lands on y.
void DrawUpright(HostBitmapContext* ctx, const HostImage& image, double x, double y, double w,
                 double h) {
  // Together the two calls map a height v to 2 * y + h - v. With y 10 and h 20, 10 and 30 swap, so
  // the rectangle covers the same place upside down. The changed transform stays in the context,
  // so callers save and restore the state around this call.
  HostBitmapContext_Translate(ctx, 0, 2 * y + h);
  HostBitmapContext_Scale(ctx, 1, -1);
  HostBitmapContext_DrawImage(ctx, x, y, w, h, image);
}

unsigned char Grey(const PB_Pixel32& p) {
  // The weights sum to 1000 and the 500 rounds to nearest: pure red of 255 gives 76745 / 1000 =
  // 76.
  return static_cast<unsigned char>((p.red * 299 + p.green * 587 + p.blue * 114 + 500) / 1000);
}

}  // namespace

// ---- construction ----

void CPB_Offscreen::Init() {
  mValid = 0;
  std::memset(static_cast<void*>(&mBucket), 0, sizeof(mBucket));
  mContext = nullptr;
  mWidth = mHeight = mBitsPerPixel = mRowBytes = mBytesPerPixel = 0;
  mTopDown = 0;
  DefaultInitBegin();
}

CPB_Offscreen::CPB_Offscreen() { Init(); }

// A constructor cannot report failure, so callers check mValid afterwards.
CPB_Offscreen::CPB_Offscreen(unsigned int width, unsigned int height, unsigned int depth,
                             unsigned char a, unsigned char b) {
  Init();
  Alloc(width, height, depth, a, b);
}

CPB_Offscreen::CPB_Offscreen(HostUIObject* view, CPB_Rect* rect, unsigned int depth,
                             unsigned char a, unsigned char b, unsigned char c) {
  Init();
  Alloc(view, rect, depth, a, b, c);
}

CPB_Offscreen::CPB_Offscreen(HostBitmapContext* context, CPB_Rect* rect, unsigned int depth,
                             unsigned char a, unsigned char b) {
  Init();
  Alloc(context, rect, depth, a, b);
}

CPB_Offscreen::CPB_Offscreen(CPB_Offscreen* other) {
  Init();
  Alloc(other);
}

CPB_Offscreen::CPB_Offscreen(HostBundle* bundle, int a, int b, int c, unsigned char d,
                             unsigned char e, int (*load)(int, void**, unsigned char**),
                             int (*done)()) {
  Init();
  Alloc(bundle, a, b, c, d, e, load, done);
}

CPB_Offscreen::~CPB_Offscreen() { Free(); }

// Takes 64-bit sizes so that callers can pass rectangle differences that would overflow an int. On
// failure mValid stays 0, while the size fields may still hold the previous image's values.
bool CPB_Offscreen::AllocSize(int64_t width, int64_t height, unsigned int depth) {
  Free();
  // Must follow Free: it sets mContext to null without releasing it, so the other order would leak
  // the context.
  DefaultInitBegin();
  if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX) return false;
  HostPixelFormat format;
  int64_t rowBytes;
  switch (depth) {
    case 24:
      format = kHostPixelBGR24;
      rowBytes = width * 3;
      break;
    case 8:
      format = kHostPixelGrey8;
      rowBytes = width;
      break;
    case 1:
      // Grey pixels in rows sized as for 32 bits per pixel.
      format = kHostPixelGrey8;
      rowBytes = width * 4;
      break;
    default:
      format = sMakeQuartzWithAlpha ? kHostPixelBGRA32Pre : kHostPixelBGRX32;
      rowBytes = width * 4;
      break;
  }
  // At four bytes per pixel this limits the width to 536870911.
  if (rowBytes > INT_MAX) return false;
  mContext = HostBitmapContext_Create(static_cast<int>(width), static_cast<int>(height),
                                      static_cast<int>(rowBytes), format);
  if (!mContext) return false;
  // Top-down drawing coordinates.
  HostBitmapContext_Translate(mContext, 0, static_cast<double>(height));
  // A drawing height y now lands at height - y in the context's own bottom-up space, so y 0 is the
  // top edge.
  HostBitmapContext_Scale(mContext, 1, -1);
  FillPBInformation();
  mValid = 1;
  return true;
}

bool CPB_Offscreen::Alloc(unsigned int width, unsigned int height, unsigned int depth,
                          unsigned char, unsigned char) {
  // Widening from unsigned lets AllocSize refuse a size above INT_MAX, instead of it turning
  // negative.
  return AllocSize(width ? width : 1, height ? height : 1, depth);
}

bool CPB_Offscreen::Alloc(HostUIObject*, CPB_Rect* rect, unsigned int depth, unsigned char,
                          unsigned char, unsigned char) {
  // The old image is released even when there is no rectangle, as with every other failed Alloc.
  if (!rect) {
    Free();
    return false;
  }
  // The edges are widened before subtracting; an empty or inverted rectangle gives a size below 1,
  // which AllocSize refuses.
  return AllocSize(int64_t{rect->right} - rect->left, int64_t{rect->bottom} - rect->top, depth);
}

bool CPB_Offscreen::Alloc(HostBitmapContext* context, CPB_Rect* rect, unsigned int depth,
                          unsigned char, unsigned char) {
  if (!context || !rect) {
    Free();
    return false;
  }
  const CPB_Rect r = *rect;
  if (!AllocSize(int64_t{r.right} - r.left, int64_t{r.bottom} - r.top, depth)) return false;
  // The part of the rectangle that lies on the source lands where it sits
  // within the rectangle; the rest stays blank.
  const int l = std::max(r.left, 0), t = std::max(r.top, 0);
  // For a rectangle from -10 to 90 on a source 50 wide, l is 0 and rr is 50, so 50 columns are
  // drawn starting at x 10 of a 100-wide offscreen.
  const int rr = std::min(r.right, context->width), b = std::min(r.bottom, context->height);
  HostImage image;
  // Failing to get or crop the image does not fail the Alloc; the new offscreen just stays without
  // the copied pixels.
  if (rr > l && b > t && HostImage_FromContext(context, false, &image) &&
      HostImage_Crop(&image, l, t, rr - l, b - t)) {
    HostBitmapContext_SaveState(mContext);
    DrawUpright(mContext, image, l - r.left, t - r.top, rr - l, b - t);
    HostBitmapContext_RestoreState(mContext);
  }
  return true;
}

bool CPB_Offscreen::Alloc(CPB_Offscreen* other) {
  // Copying from itself has to stop here, because AllocSize would free the very pixels to be
  // copied.
  if (other == this) return mValid != 0;
  if (!other || !other->mValid) {
    Free();
    return false;
  }
  // For 32-bit images the alpha setting in force now picks the format, not the one the source was
  // made with.
  if (!AllocSize(other->mWidth, other->mHeight, static_cast<unsigned>(other->mBitsPerPixel)))
    return false;
  if (!other->Blit(this)) {
    Free();
    return false;
  }
  return true;
}

bool CPB_Offscreen::Alloc(HostBundle*, int, int, int, unsigned char, unsigned char,
                          int (*)(int, void**, unsigned char**), int (*)()) {
  Free();
  DefaultInitBegin();
  std::memset(static_cast<void*>(&mBucket), 0, sizeof(mBucket));
  mWidth = mHeight = mBitsPerPixel = mRowBytes = mBytesPerPixel = 0;
  // Valid here does not mean drawable: mContext and mPixels are null. Code that draws must
  // therefore test mContext as well as mValid, and the pixel accessors must not be used.
  mValid = 1;
  return true;
}

void CPB_Offscreen::Free() {
  // A context is released whenever one is held, also by an offscreen that a
  // failed copy left invalid.
  if (!mValid && !mContext) return;
  HostBitmapContext_Release(mContext);
  mContext = nullptr;
  mPixels = nullptr;
  mSkBitmap = nullptr;
  mDrawNesting = 0;
  // The bucket keeps its old address and sizes, so its users must check this flag before touching
  // the memory.
  mBucket.mValid = 0;
  mValid = 0;
}

bool CPB_Offscreen::DefaultInitBegin() {
  mBlitType = kBlitCopy;
  mSkBitmap = nullptr;
  mDrawNesting = 0;
  mPixels = nullptr;
  mContext = nullptr;
  return true;
}

void CPB_Offscreen::DefaultInitEnd() { FillPBInformation(); }

// mValid and the bucket are left as they were. The object can therefore still be marked valid
// without a context; blits and BeginPlatformDrawing test mContext and refuse.
void CPB_Offscreen::ClearAllPointers() {
  mSkBitmap = nullptr;
  mDrawNesting = 0;
  mPixels = nullptr;
  mContext = nullptr;
}

void CPB_Offscreen::FillPBInformation() {
  mTopDown = 1;
  // Without a context only mTopDown changes, and the bucket is not marked valid.
  if (!mContext) return;
  mPixels = mContext->pixels;
  mRowBytes = mContext->rowBytes;
  mWidth = mContext->width;
  mHeight = mContext->height;
  mBitsPerPixel = mContext->bitsPerPixel;
  // This is a byte count because components have 8 bits: 32 / 8 = 4 and 24 / 8 = 3.
  mBytesPerPixel = mContext->bitsPerPixel / mContext->bitsPerComponent;

  mBucket.mBaseAddr = mPixels;
  mBucket.mRowBytes = mRowBytes;
  mBucket.mWidth = std::abs(mWidth);
  mBucket.mHeight = std::abs(mHeight);
  mBucket.mDepth = static_cast<uint32_t>(mBitsPerPixel);
  mBucket.mPixelBits = mBitsPerPixel;
  mBucket.mBytesPerPixel = static_cast<uint32_t>(mBytesPerPixel);
  mBucket.mTopDown = 1;
  mBucket.mFormat = 0;
  mBucket.mValid = 1;
  // Called last so that it works from the complete new layout.
  mBucket.UpdateDerived();
}

// ---- queries and pixels ----

CPB_Rect CPB_Offscreen::GetRect() const { return CPB_Rect{0, 0, mWidth, mHeight}; }

bool CPB_Offscreen::GetRect(CPB_Rect* r) const {
  if (!r) return false;
  *r = GetRect();
  return true;
}

bool CPB_Offscreen::SetBlitType(EBlitType t) {
  mBlitType = t;
  return true;
}

void CPB_Offscreen::GetPixel(int x, int y, PB_Pixel32& p) const {
  const int row = mTopDown ? y : mHeight - 1 - y;
  // The offset is computed in pointer width: 30000 rows of 120000 bytes are 3.6 billion bytes, too
  // many for a 32-bit int.
  const unsigned char* a = mPixels + static_cast<intptr_t>(row) * mRowBytes +
                           static_cast<intptr_t>(x) * mBytesPerPixel;
  if (mBytesPerPixel < 3) {
    // A grey pixel has one byte; never read past it.
    p.blue = p.green = p.red = a[0];
    p.alpha = 255;
    return;
  }
  p.blue = a[0];
  p.green = a[1];
  p.red = a[2];
  p.alpha = mBytesPerPixel == 4 ? a[3] : 255;
}

void CPB_Offscreen::SetPixel(int x, int y, PB_Pixel32& p) {
  const int row = mTopDown ? y : mHeight - 1 - y;
  unsigned char* a = mPixels + static_cast<intptr_t>(row) * mRowBytes +
                     static_cast<intptr_t>(x) * mBytesPerPixel;
  // A grey offscreen stores only the luminance, so colour and alpha are lost and a later GetPixel
  // returns equal channels with alpha 255.
  if (mBytesPerPixel < 3) {
    a[0] = Grey(p);
    return;
  }
  a[0] = p.blue;
  a[1] = p.green;
  a[2] = p.red;
  if (mBytesPerPixel == 4) a[3] = p.alpha;
}

void CPB_Offscreen::GetPixel_(int x, int y, PB_Pixel32& p) const {
  // With a width of 100, x -5 reads column 0 and x 150 reads column 99. There must be at least one
  // pixel: a width of 0 would clamp to -1.
  GetPixel(std::min(std::max(x, 0), mWidth - 1), std::min(std::max(y, 0), mHeight - 1), p);
}

void CPB_Offscreen::SetPixel_(int x, int y, PB_Pixel32& p) {
  SetPixel(std::min(std::max(x, 0), mWidth - 1), std::min(std::max(y, 0), mHeight - 1), p);
}

// ---- blits ----

bool CPB_Offscreen::Blit(HostBitmapContext* target, CPB_Rect* dst, CPB_Rect* src, bool scaled) {
  if (!target || !mValid || !mContext || !dst || !src) return false;
  HostImage image;
  // The image is taken and cropped before the target's state is touched, so a failure here leaves
  // the target unchanged.
  if (!HostImage_FromContext(mContext, false, &image) ||
      !HostImage_CropEdges(&image, src->left, src->top, src->right, src->bottom))
    return false;
  HostBitmapContext_SaveState(target);
  double x = dst->left, y = dst->top, w = static_cast<double>(dst->right) - dst->left,
         h = static_cast<double>(dst->bottom) - dst->top;
  if (scaled) {
    // At a backing scale of 2, a destination from 200 to 600 is drawn at x 100 with width 200. The
    // test for s > 0 avoids dividing by zero.
    const double s = PB_GetDPIBackingScale(nullptr);
    if (s != 1.0 && s > 0) {
      x /= s;
      y /= s;
      w /= s;
      h /= s;
    }
  }
  // Set after the state was saved, so the restore below gives the target back its own setting.
  HostBitmapContext_SetInterpolation(target, kInterpolationNone);
  DrawUpright(target, image, x, y, w, h);
  HostBitmapContext_RestoreState(target);
  return true;
}

bool CPB_Offscreen::Blit(HostBitmapContext* target, bool scaled) {
  CPB_Rect r = GetRect();
  return Blit(target, &r, &r, scaled);
}

bool CPB_Offscreen::Blit(HostBitmapContext* target, CPB_Rect* dst, bool scaled) {
  CPB_Rect r = GetRect();
  return Blit(target, dst, &r, scaled);
}

namespace {

// Values beyond the int range take its nearest end, which a plain cast would not do.
int HeldInRange(int64_t v) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX)); }

// Placed in 64 bits: near the ends of the coordinate range the rectangle
// lies (partly) past them, where nothing can be drawn; its edges stay there
// rather than wrapping round to the other end.
CPB_Rect PlaceAt(const CPB_Point& pt, CPB_Rect::EPosition anchor, int w, int h) {
  int64_t x = pt.x, y = pt.y;
  switch (anchor) {
    case CPB_Rect::kTopLeft: break;
    case CPB_Rect::kTopCenter: x -= w / 2; break;
    case CPB_Rect::kTopRight: x -= w; break;
    case CPB_Rect::kMiddleLeft: y -= h / 2; break;
    // An odd size puts the extra pixel to the right or below: width 31 centred on x 100 covers 85
    // to 116.
    case CPB_Rect::kCenter: x -= w / 2; y -= h / 2; break;
    case CPB_Rect::kMiddleRight: x -= w; y -= h / 2; break;
    case CPB_Rect::kBottomLeft: y -= h; break;
    case CPB_Rect::kBottomCenter: x -= w / 2; y -= h; break;
    case CPB_Rect::kBottomRight: x -= w; y -= h; break;
    // An unknown anchor ignores the point and places the rectangle at the origin.
    default: x = 0; y = 0; break;
  }
  return CPB_Rect{HeldInRange(x), HeldInRange(y), HeldInRange(x + w), HeldInRange(y + h)};
}

}  // namespace

bool CPB_Offscreen::BlitAtPoint(HostBitmapContext* target, CPB_Point* point,
                                CPB_Rect::EPosition anchor, bool scaled) {
  if (!point) return false;
  CPB_Rect src = GetRect();
  // The destination has the source's size, so unless it is cut off at the coordinate limits or
  // divided by the backing scale, pixels are copied one to one.
  CPB_Rect dst = PlaceAt(*point, anchor, mWidth, mHeight);
  return Blit(target, &dst, &src, scaled);
}

bool CPB_Offscreen::Blit(CPB_Offscreen* target) {
  CPB_Rect r = GetRect();
  return Blit(target, &r, &r);
}

bool CPB_Offscreen::Blit(CPB_Offscreen* target, CPB_Rect* dst) {
  CPB_Rect r = GetRect();
  return Blit(target, dst, &r);
}

bool CPB_Offscreen::Blit(CPB_Offscreen* target, CPB_Rect* dst, CPB_Rect* src) {
  if (!target || !target->mContext) return false;
  HostBitmapContext* ctx = target->BeginPlatformDrawing();
  const bool ok = Blit(ctx, dst, src, false);
  // Runs whether or not the blit succeeded, so each Begin has its End and the target's saved
  // states stay balanced.
  target->EndPlatformDrawing();
  return ok;
}

bool CPB_Offscreen::BlitAtPoint(CPB_Offscreen* target, CPB_Point* point,
                                CPB_Rect::EPosition anchor) {
  if (!target || !target->mContext) return false;
  HostBitmapContext* ctx = target->BeginPlatformDrawing();
  const bool ok = BlitAtPoint(ctx, point, anchor, false);
  target->EndPlatformDrawing();
  return ok;
}

HostBitmapContext* CPB_Offscreen::BeginPlatformDrawing() {
  // Nothing is saved or counted in this case, so an End that follows has nothing to restore.
  if (!mContext) return nullptr;
  ++mDrawNesting;
  HostBitmapContext_SaveState(mContext);
  return mContext;
}

bool CPB_Offscreen::EndPlatformDrawing() {
  // An End without an open Begin is ignored, since restoring then would pop a state that some
  // other code had saved.
  if (mDrawNesting > 0) {
    --mDrawNesting;
    HostBitmapContext_RestoreState(mContext);
  }
  return true;
}

void CPB_Offscreen::BeginSkiaDrawing() {}
void CPB_Offscreen::EndSkiaDrawing() {}

bool CPB_Offscreen::GetMakeQuartzContextsWithAlpha() { return sMakeQuartzWithAlpha; }
void CPB_Offscreen::SetMakeQuartzContextsWithAlpha(bool on) { sMakeQuartzWithAlpha = on; }

// ---- plain functions ----

bool PB_DCBlit(HostBitmapContext* context, CPB_Rect& dst, CPB_Rect& src) {
  // The image is taken before drawing starts, so overlapping rectangles within one context are
  // allowed.
  return PB_DCBlit(context, context, dst, src);
}

bool PB_DCBlit(HostBitmapContext* target, HostBitmapContext* source, CPB_Rect& dst,
               CPB_Rect& src) {
  if (!target || !source) return false;
  HostImage image;
  if (!HostImage_FromContext(source, false, &image) ||
      !HostImage_CropEdges(&image, src.left, src.top, src.right, src.bottom))
    return false;
  // Unlike the member Blit, this leaves the interpolation setting alone, so a stretched copy uses
  // whatever the target has set.
  HostBitmapContext_SaveState(target);
  DrawUpright(target, image, dst.left, dst.top, static_cast<double>(dst.right) - dst.left,
              static_cast<double>(dst.bottom) - dst.top);
  HostBitmapContext_RestoreState(target);
  return true;
}

CPB_Rect PB_ConvertToOS(HostRect16 const& r) { return CPB_Rect{r.left, r.top, r.right, r.bottom}; }

CPB_Point PB_ConvertToOS(HostPoint16 const& p) { return CPB_Point{p.h, p.v}; }

namespace {

// Values outside the 16-bit range wrap: 70000 becomes 4464 and 40000 becomes -25536.
int16_t Low16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xffff)); }

}  // namespace

HostRect16 PB_ConvertToOS(CPB_Rect const& r) {
  // The 16-bit record starts with top, then left, while CPB_Rect starts with left, then top.
  return HostRect16{Low16(r.top), Low16(r.left), Low16(r.bottom), Low16(r.right)};
}

// The vertical coordinate comes first in the 16-bit point, so y is passed before x.
HostPoint16 PB_ConvertToOS(CPB_Point const& p) { return HostPoint16{Low16(p.y), Low16(p.x)}; }

bool PB_BucketBlit(HostBitmapContext*, CPB_PixelBucket*, CPB_Rect&, CPB_Rect&) { return false; }
