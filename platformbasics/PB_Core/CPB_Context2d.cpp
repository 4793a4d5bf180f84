/*
 * Draws filled paths, wide strokes and hairlines into a pixel bucket in software. Setters store
 * the paint state and pass on what the scanners need. A render call takes the caller's points or
 * the current path, transforms them into the path's own array, cuts cubics into straight pieces
 * and feeds those to a scanner. Fills and wide strokes share mScanner, while thin lines go to
 * mLineScanner. A bucket must be attached, or an internal offscreen allocated, before anything can
 * appear. The scanners hold pointers to members of the context, so it must stay at one address.
 */
#include "CPB_Context2d.h"

#include <cmath>
#include <cstring>

#include "CPB_Offscreen.h"
#include "CPB_PixelFXInternal.h"
#include "HostBitmapContext.h"
#include "PB_Window.h"

namespace {

// A float colour component as a channel: trunc(c x 65536) >> 8, held to
// 0..255 (non-finite values give 0 or 255).
uint32_t PackComponent(float c) {
  // Written as a negated test so that NaN also lands here and gives 0. For ordinary values, 0.5
  // becomes 32768 and then 128.
  if (!(c > 0.0f)) return 0;
  if (!(c < 1.0f)) return 255;
  const int v = static_cast<int>(static_cast<double>(c) * 65536.0) >> 8;
  return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

uint32_t PackColour(const CPB_Point3d& c) {
  return (PackComponent(c.x) << 16) | (PackComponent(c.y) << 8) | PackComponent(c.z);
}

// x comes from bits 16 to 23, y from bits 8 to 15 and z from the low byte. PackColour undoes this
// exactly: 128 becomes about 0.50196, which times 65536 is 32896, and shifting right by 8 gives
// 128 again.
CPB_Point3d UnpackColour(uint32_t c) {
  const float k = 1.0f / 255.0f;
  return CPB_Point3d{static_cast<float>((c >> 16) & 0xff) * k, static_cast<float>((c >> 8) & 0xff) * k,
                     static_cast<float>(c & 0xff) * k};
}

inline bool SamePoint(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1]; }

// The kinds are single bits that may occur together in one type byte, and these tests fix the
// precedence: cubic first, then quadratic, then line. A byte with none of them is treated as a
// move.
inline bool IsCubic(unsigned char t) { return (t & kPB_PathCubic) != 0; }
inline bool IsQuad(unsigned char t) { return !IsCubic(t) && (t & kPB_PathQuad) != 0; }
inline bool IsLine(unsigned char t) { return !IsCubic(t) && !IsQuad(t) && (t & kPB_PathLine) != 0; }

// Points of one path element starting at point i: 3 for a cubic, 2 for a
// quadratic, 1 otherwise; an element cut short by the end of the path is a
// line to its last point.
struct Element {
  int first;
  int points;
  unsigned char kind;  // kPB_PathCubic, kPB_PathQuad, kPB_PathLine or kPB_PathMove
};

// Without type bytes the first point is a move and the rest are lines. Since i is below count, an
// element has at least one point, so loops that advance by e.points come to an end. A cubic
// starting two points before the end is cut to 2 points and becomes a line to the second.
Element NextElement(const unsigned char* types, unsigned int count, unsigned int i) {
  Element e{static_cast<int>(i), 1, kPB_PathMove};
  const unsigned char t = types ? types[i] : static_cast<unsigned char>(i == 0 ? kPB_PathMove : kPB_PathLine);
  if (IsCubic(t)) {
    e.kind = kPB_PathCubic;
    e.points = 3;
  } else if (IsQuad(t)) {
    e.kind = kPB_PathQuad;
    e.points = 2;
  } else if (IsLine(t)) {
    e.kind = kPB_PathLine;
  }
  if (i + static_cast<unsigned int>(e.points) > count) {
    e.points = static_cast<int>(count - i);
    e.kind = kPB_PathLine;
  }
  return e;
}

// Finds the curve point at t by repeated interpolation, using x and y only. For (0,0), (0,1),
// (1,1), (1,0) at t = 0.5, y goes through 0.5, 1, 0.5, then 0.75, 0.75, and the result is (0.5,
// 0.75).
void Casteljau(const float* c0, const float* c1, const float* c2, const float* c3, float t, float* out) {
  float a[2], b[2], c[2], ab[2], bc[2];
  for (int k = 0; k < 2; ++k) {
    a[k] = c0[k] + t * (c1[k] - c0[k]);
    b[k] = c1[k] + t * (c2[k] - c1[k]);
    c[k] = c2[k] + t * (c3[k] - c2[k]);
    ab[k] = a[k] + t * (b[k] - a[k]);
    bc[k] = b[k] + t * (c[k] - b[k]);
    out[k] = ab[k] + t * (bc[k] - ab[k]);
  }
}

}  // namespace

// Chooses how many straight pieces stand for a cubic. The cross products measure how far each end
// tangent leans away from the chord, scaled by the chord's length, and the fourth root of 8 times
// the larger one is the count. For (0,0), (0,50), (100,50), (100,0) both products are 5000, so
// 40000 gives 200, then 14.14, and 14 pieces. The result stays within 1..36, which fits the byte
// CountBeziers stores it in.
int ComputeCubicDepth(const float* c0, const float* c1, const float* c2, const float* c3, CPB_Rect*) {
  const float dx = c3[0] - c0[0], dy = c3[1] - c0[1];
  const float ax = c1[0] - c0[0], ay = c1[1] - c0[1];
  const float bx = c3[0] - c2[0], by = c3[1] - c2[1];
  const float da = std::fabs(dx * ay - dy * ax), db = std::fabs(dx * by - dy * bx);
  const double v = std::sqrt(std::sqrt(8.0 * (da > db ? da : db)));
  // The negated test sends NaN coordinates here too, so the conversion to int below sees only
  // ordinary values.
  if (!(v >= 1.0)) return 1;
  if (v >= 36.0) return 36;
  return static_cast<int>(v);
}

// ---- construction ----

CPB_Context2d::CPB_Context2d()
    : mValid(false),
      mRefCount(0),
      mBlitOffsetX(0),
      mBlitOffsetY(0),
      mOffscreen(nullptr),
      mClipRect{0, 0, 0, 0},
      mClearColor{0.3f, 0.3f, 0.3f},
      mAntiAlias(8),
      mAlpha(256),
      mForceNoAA(false),
      mGridFit(false),
      mFillRule(1),
      mFiltering(0),
      mFillColor(0),
      mFillColorF{0, 0, 0},
      mStrokeRadius(6.0f),
      mJoinType(0),
      mCapType(0),
      mStrokeColor(0),
      mStrokeColorF{0, 0, 0},
      mScaleStroke(true),
      mRenderNesting(0),
      mPlatformContext(nullptr),
      mPlatformNesting(0),
      mPath(1),
      mOpenCount(0),
      mChopProc(nullptr),
      m2dScale{1, 1, 1},
      m2dOrigin{0, 0, 0},
      mDoProject(false),
      mHasTexture(false) {
  // All-zero buckets have mValid clear and null addresses, which the drawing and mask code tests
  // before touching pixels.
  std::memset(static_cast<void*>(&mBucket), 0, sizeof(mBucket));
  std::memset(static_cast<void*>(&mTexture), 0, sizeof(mTexture));
  std::memset(static_cast<void*>(&mMask), 0, sizeof(mMask));
  std::memset(static_cast<void*>(&mLineWeightInfo), 0, sizeof(mLineWeightInfo));
  mMatrix.Identity();
  mTextureMatrix.Identity();
  mCombinedTextureMatrix.Identity();
  mTextureCoords[0] = CPB_Point3d{0, 0, 0};
  mTextureCoords[1] = CPB_Point3d{1, 0, 0};
  mTextureCoords[2] = CPB_Point3d{1, 1, 0};
  for (int i = 0; i < 3; ++i) mTextureCorners[i] = mTransformedCorners[i] = CPB_Point3d{0, 0, 0};
  mLineScanner.SetColor(0);
  // The stroker writes its outline into the same scanner that fills use, so a stroke is rendered
  // as a filled polygon.
  mStroke.mScanner = &mScanner;
  SetAntiAlias(8);
  SetClearColor(CPB_Point3d{0.3f, 0.3f, 0.3f});
  SetFillColor(0u);
  SetStrokeColor(0u);
  // The object counts as valid only if room for 16 curve counts could be reserved. The array then
  // grows 64 entries at a time.
  mValid = mCurveCounts.ArrayAlloc(0, 16, 64, 0);
}

// Platform drawing has to end before the offscreen goes, because the last EndPlatformDrawing still
// calls into mOffscreen.
CPB_Context2d::~CPB_Context2d() {
  while (mPlatformNesting > 0) EndPlatformDrawing();
  FreeInternalOffscreen();
}

bool CPB_Context2d::IsValid() { return mValid; }

int32_t CPB_Context2d::AddRef() { return ++mRefCount; }

// The count starts at 0, so a context that nobody called AddRef on is deleted by its first
// Release. After two AddRef calls the first Release returns 1 and the second deletes the object
// and returns 0, after which the pointer must not be used.
int32_t CPB_Context2d::Release() {
  if (mRefCount <= 0 || --mRefCount == 0) {
    delete this;
    return 0;
  }
  return mRefCount;
}

int32_t CPB_Context2d::CountRef() { return mRefCount; }

bool CPB_Context2d::BeginRender() {
  ++mRenderNesting;
  return true;
}

void CPB_Context2d::EndRender() { --mRenderNesting; }

// Only the outermost call opens the offscreen's drawing context; nested calls get the same pointer
// and raise the count. Without a context the count stays where it was, so a null result needs no
// matching end.
HostBitmapContext* CPB_Context2d::BeginPlatformDrawing() {
  if (mPlatformNesting == 0 && mOffscreen) mPlatformContext = mOffscreen->BeginPlatformDrawing();
  if (mPlatformContext) ++mPlatformNesting;
  return mPlatformContext;
}

void CPB_Context2d::EndPlatformDrawing() {
  --mPlatformNesting;
  if (mPlatformNesting <= 0) {
    // Resetting to 0 absorbs an unmatched end. A count left at -1 would keep the next
    // BeginPlatformDrawing from opening a context, since that tests for exactly 0.
    mPlatformNesting = 0;
    if (mPlatformContext) {
      if (mOffscreen) mOffscreen->EndPlatformDrawing();
      mPlatformContext = nullptr;
    }
  }
}

// ---- target ----

const CPB_Point3d* CPB_Context2d::GetClearColor() { return &mClearColor; }

// Caps each component at 255/256, which still packs to 255 because 0.99609375 x 65536 is 65280 and
// 65280 >> 8 is 255. GetClearColor returns the capped values. Negative components are stored as
// given and pack to 0.
void CPB_Context2d::SetClearColor(const CPB_Point3d& c) {
  const float top = 0.99609375f;
  mClearColor.x = c.x < top ? c.x : top;
  mClearColor.y = c.y < top ? c.y : top;
  mClearColor.z = c.z < top ? c.z : top;
}

void CPB_Context2d::ClearBucket(CPB_Rect* r) {
  if (!mBucket.mValid || !mBucket.mBaseAddr || !mBucket.mRow0) return;
  CPB_Rect a = r ? *r : CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight};
  if (a.left < mClipRect.left) a.left = mClipRect.left;
  if (a.top < mClipRect.top) a.top = mClipRect.top;
  if (a.right > mClipRect.right) a.right = mClipRect.right;
  if (a.bottom > mClipRect.bottom) a.bottom = mClipRect.bottom;
  // Held inside the bucket whatever the clip rectangle says.
  if (a.left < 0) a.left = 0;
  if (a.top < 0) a.top = 0;
  if (a.right > mBucket.mWidth) a.right = mBucket.mWidth;
  if (a.bottom > mBucket.mHeight) a.bottom = mBucket.mHeight;
  if (a.right <= a.left || a.bottom <= a.top) return;
  const uint32_t c = PackColour(mClearColor);
  const int depth = mBucket.mPixelBits;
  for (int y = a.top; y < a.bottom; ++y) {
    // Widening y before the multiplication keeps the row offset from overflowing int in large
    // buckets.
    unsigned char* row = mBucket.mRow0 + static_cast<intptr_t>(y) * mBucket.mRowStep;
    if (depth == 32) {
      for (int x = a.left; x < a.right; ++x) std::memcpy(row + 4 * static_cast<intptr_t>(x), &c, 4);
    } else if (depth == 16) {
      // Each channel keeps its top five bits. The default clear colour of 0.3 packs to 76 per
      // channel, 76 >> 3 is 9, and the pixel becomes 9513.
      const uint16_t v = static_cast<uint16_t>(((((c >> 16) & 0xff) >> 3) << 10) | ((((c >> 8) & 0xff) >> 3) << 5) |
                                               ((c & 0xff) >> 3));
      for (int x = a.left; x < a.right; ++x) std::memcpy(row + 2 * static_cast<intptr_t>(x), &v, 2);
    } else if (depth > 0) {
      // Other depths are filled with zero bytes, so the clear colour has no effect on an 8-bit
      // bucket.
      const int bpp = depth / 8;
      std::memset(row + static_cast<intptr_t>(a.left) * bpp, 0, static_cast<size_t>(a.right - a.left) * bpp);
    }
  }
}

// Makes a bucket the drawing target. Only the description is copied, so its pixels must outlive
// their use here. The member has to be set first, because the mask check and SetClipRect below
// read it.
bool CPB_Context2d::AttachBucket(CPB_PixelBucket bucket) {
  mBucket = bucket;
  // The per-pixel line callback works from its own copy of the bucket, so that copy must change
  // together with mBucket.
  mLineWeightInfo.bucket = bucket;
  mScanner.mDest = &mBucket;
  mLineScanner.bucket = &mBucket;
  // A mask of another size would be refused by the scanner now.
  if (mMask.mValid && (mMask.mWidth != mBucket.mWidth || mMask.mHeight != mBucket.mHeight)) SetMask(nullptr);
  // A new target starts with the clip open to its full size, and the clip set for the previous one
  // is lost. For an invalid bucket SetClipRect keeps the old rectangle.
  SetClipRect(CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight});
  if (mBucket.mPixelBits == 16) {
    PB_Set16BitShiftsForFormat(mBucket.mFormat);
  }
  return true;
}

bool CPB_Context2d::AllocInternalOffscreen(unsigned int width, unsigned int height, unsigned int depth, HostUIObject*,
                                           int) {
  if (depth == 0) depth = static_cast<unsigned int>(PB_GetScreenDepth());
  if (width < 2) width = 2;
  if (height < 2) height = 2;
  const int screen = PB_GetScreenDepth();
  // A request for 16 bits is compared at the screen's depth when that is known; other requests are
  // compared at 32.
  const unsigned int wanted = depth == 16 && screen > 0 ? static_cast<unsigned int>(screen) : 32u;
  // A matching offscreen is kept as it is, with its pixels, clip rectangle and mask, so callers
  // that need a blank surface must clear it.
  if (mOffscreen && mBucket.mWidth == static_cast<int>(width) && mBucket.mHeight == static_cast<int>(height) &&
      mBucket.mPixelBits == static_cast<int>(wanted) && !HWAccelerated())
    return true;
  FreeInternalOffscreen();
  mOffscreen = new CPB_Offscreen(width, height, 32, 0, 0);
  if (!mOffscreen) return false;
  if (!mOffscreen->mValid) {
    FreeInternalOffscreen();
    return false;
  }
  return AttachBucket(mOffscreen->mBucket);
}

void CPB_Context2d::FreeInternalOffscreen() {
  if (!mOffscreen) return;
  // This has to be settled before the delete, which takes the address being compared with it. The
  // bucket is cleared only if it still points at the offscreen's pixels, so a bucket attached
  // later from elsewhere survives.
  const bool attached = mBucket.mBaseAddr && mBucket.mBaseAddr == mOffscreen->mBucket.mBaseAddr;
  delete mOffscreen;
  mOffscreen = nullptr;
  if (attached) {
    std::memset(static_cast<void*>(&mBucket), 0, sizeof(mBucket));
    std::memset(static_cast<void*>(&mLineWeightInfo.bucket), 0, sizeof(mLineWeightInfo.bucket));
  }
}

CPB_PixelBucket* CPB_Context2d::GetBucket() { return &mBucket; }
CPB_Offscreen* CPB_Context2d::GetInternalOffscreen() { return mOffscreen; }
bool CPB_Context2d::HWAccelerated() { return false; }
int CPB_Context2d::Width() { return mBucket.mWidth; }
int CPB_Context2d::Height() { return mBucket.mHeight; }
int CPB_Context2d::Depth() { return mBucket.mPixelBits; }
CPB_Rect CPB_Context2d::Rect() { return CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight}; }

bool CPB_Context2d::GetDitherBlit() { return mOffscreen && mOffscreen->mBlitType == CPB_Offscreen::kBlitOther; }

// Fails without an offscreen. At depth 16 the call succeeds but leaves the blit type alone, and
// BlitDC sets plain copying there itself.
bool CPB_Context2d::SetDitherBlit(unsigned char on) {
  if (!mOffscreen) return false;
  if (Depth() == 16) return true;
  mOffscreen->SetBlitType(on ? CPB_Offscreen::kBlitOther : CPB_Offscreen::kBlitCopy);
  return true;
}

void CPB_Context2d::SetBlitOffset(int x, int y) {
  mBlitOffsetX = x;
  mBlitOffsetY = y;
}

// Copies the clipped part of the offscreen, shifted by the blit offset: a clip of 0..100 with an
// offset of 10 lands on 10..110. An empty clip draws nothing and still returns true; false means
// only that there is no offscreen.
bool CPB_Context2d::BlitDC(HostBitmapContext* target) {
  if (!mOffscreen) return false;
  CPB_Rect src = mClipRect;
  CPB_Rect dst{src.left + mBlitOffsetX, src.top + mBlitOffsetY, src.right + mBlitOffsetX, src.bottom + mBlitOffsetY};
  if (src.right > src.left && src.bottom > src.top && dst.right > dst.left && dst.bottom > dst.top) {
    if (Depth() == 16) mOffscreen->SetBlitType(CPB_Offscreen::kBlitCopy);
    mOffscreen->Blit(target, &dst, &src, true);
  }
  return true;
}

bool CPB_Context2d::Blit(HostUIObject* window, unsigned char centre) {
  if (!mOffscreen) return false;
  CPB_Rect src = mClipRect;
  CPB_Rect dst = src;
  int ox = mBlitOffsetX, oy = mBlitOffsetY;
  if (centre) {
    CPB_Rect w{0, 0, 0, 0};
    PB_WindowRect(window, false, &w);
    // Halves towards minus infinity, so -5 gives -3 where plain division gives -2. A bucket 301
    // wide in a window spanning 0 to 800 gets the offset 400 - 151 = 249.
    const auto floorDiv2 = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    ox = floorDiv2(w.left + w.right) + floorDiv2(-mBucket.mWidth);
    oy = floorDiv2(w.top + w.bottom) + floorDiv2(-mBucket.mHeight);
  }
  dst.left += ox;
  dst.right += ox;
  dst.top += oy;
  dst.bottom += oy;
  // A window's drawing surface is not reachable here: nothing is drawn.
  (void)dst;
  return true;
}

void CPB_Context2d::UpdateScanners() {}

// ---- state ----

void CPB_Context2d::SetFiltering(unsigned int f) {
  mFiltering = f;
  mScanner.mCoverage.SetFilter(f);
}

// Accepts 0, 2, 4 and 8; another value, such as 3 or 16, becomes 4. The level is remembered even
// while mForceNoAA holds the scanners at no antialiasing, which is how SetForceNoAA(false) can
// bring it back.
void CPB_Context2d::SetAntiAlias(unsigned int level) {
  if (level != 0 && level != 2 && level != 8) level = 4;
  mAntiAlias = level;
  mScanner.mOversample = level == 0 || mForceNoAA ? 1.0f : static_cast<float>(level);
  mLineScanner.SetAntiAlias(level != 0 && !mForceNoAA ? 1 : 0);
  UpdateScanners();
}

// Opacity runs from 0 to 256, with 256 fully opaque. Both scanners get the clamped value, and at 0
// the render calls return before doing any work.
void CPB_Context2d::SetAlpha(unsigned int a) {
  if (a > 256) a = 256;
  mLineScanner.SetAlpha(a);
  mScanner.SetAlpha(a);
  mAlpha = a;
}

// Installs a procedure that combines source and destination pixels, or removes it with null. The
// fill scanner and its coverage take it directly, while hairlines reach it through LineWeightProc.
void CPB_Context2d::SetChopProc(PB_ChopProc proc) {
  mChopProc = proc;
  mScanner.mChopProc = proc;
  mScanner.mCoverage.mChopProc = proc;
  if (proc) {
    mLineWeightInfo.context = this;
    // These are copies taken now. AttachBucket renews the bucket and RenderLine renews the colour
    // before it draws, so later changes to either still reach the callback.
    mLineWeightInfo.bucket = mBucket;
    mLineWeightInfo.color = mStrokeColor;
    mLineWeightInfo.proc = proc;
    mLineScanner.pixelProc = &CPB_Context2d::LineWeightProc;
    mLineScanner.pixelProcData = &mLineWeightInfo;
  } else {
    mLineScanner.pixelProc = nullptr;
    mLineScanner.pixelProcData = nullptr;
    mLineWeightInfo.proc = nullptr;
  }
}

void CPB_Context2d::SetGridFit(bool on) { mGridFit = on; }
void CPB_Context2d::SetForceNoAA(bool on) {
  mForceNoAA = on;
  // Applies the remembered level again, since the scanners' settings depend on both values.
  SetAntiAlias(mAntiAlias);
}
void CPB_Context2d::SetScaleStroke(bool on) { mScaleStroke = on; }
unsigned int CPB_Context2d::GetAntiAlias() { return mAntiAlias; }
unsigned int CPB_Context2d::GetFiltering() { return mFiltering; }
unsigned int CPB_Context2d::GetAlpha() { return mAlpha; }
PB_ChopProc CPB_Context2d::GetChopProc() { return mChopProc; }
bool CPB_Context2d::GetGridFit() { return mGridFit; }
bool CPB_Context2d::GetForceNoAA() { return mForceNoAA; }
bool CPB_Context2d::GetScaleStroke() { return mScaleStroke; }

void CPB_Context2d::SetStrokeRadius(float r) { mStrokeRadius = r; }
void CPB_Context2d::SetJoinType(unsigned int t) { mJoinType = t; }
void CPB_Context2d::SetCapType(unsigned int t) { mCapType = t; }
void CPB_Context2d::SetFillRule(unsigned int r) { mFillRule = r; }
// The packed colour and the float colour are kept in step. Drawing uses the packed one and
// GetFillColor returns the float one.
void CPB_Context2d::SetFillColor(unsigned int c) {
  mFillColor = c;
  mFillColorF = UnpackColour(c);
}
void CPB_Context2d::SetStrokeColor(unsigned int c) {
  mStrokeColor = c;
  mStrokeColorF = UnpackColour(c);
}
// Keeps the caller's exact floats for the getter, even outside 0..1; only the packed form is
// clamped.
void CPB_Context2d::SetFillColor(CPB_Point3d c) {
  mFillColorF = c;
  mFillColor = PackColour(c);
}
void CPB_Context2d::SetStrokeColor(CPB_Point3d c) {
  mStrokeColorF = c;
  mStrokeColor = PackColour(c);
}
float CPB_Context2d::GetStrokeRadius() { return mStrokeRadius; }
unsigned int CPB_Context2d::GetJoinType() { return mJoinType; }
unsigned int CPB_Context2d::GetCapType() { return mCapType; }
unsigned int CPB_Context2d::GetFillRule() { return mFillRule; }
const CPB_Point3d* CPB_Context2d::GetFillColor() { return &mFillColorF; }
const CPB_Point3d* CPB_Context2d::GetStrokeColor() { return &mStrokeColorF; }

void CPB_Context2d::SetClipRect(CPB_Rect* r) {
  SetClipRect(r ? *r : CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight});
}

// Cuts the rectangle to the bucket: -5..150 on a bucket 100 wide becomes 0..100. A rectangle
// wholly outside ends up with right below left, for example 120..100, and users of the clip must
// read that as empty. Both scanners hold their own copy, so mClipRect must not be changed without
// them.
void CPB_Context2d::SetClipRect(CPB_Rect r) {
  if (mBucket.mValid) {
    mClipRect.left = r.left > 0 ? r.left : 0;
    mClipRect.top = r.top > 0 ? r.top : 0;
    mClipRect.right = r.right < mBucket.mWidth ? r.right : mBucket.mWidth;
    mClipRect.bottom = r.bottom < mBucket.mHeight ? r.bottom : mBucket.mHeight;
  }
  mScanner.mClipRect = mClipRect;
  mLineScanner.clip = mClipRect;
}

// Stores a description of the mask and not its pixels, which the caller must keep alive until the
// mask is replaced or removed. Null removes the mask. A bucket that is invalid, has no pixels or
// is refused by the scanner gives false, and mMask then keeps its earlier value.
bool CPB_Context2d::SetMask(CPB_PixelBucket* m) {
  if (!m) {
    std::memset(static_cast<void*>(&mMask), 0, sizeof(mMask));
    mScanner.SetMask(nullptr);
    return true;
  }
  CPB_PixelBucket copy;
  std::memset(static_cast<void*>(&copy), 0, sizeof(copy));
  if (m->mValid) {
    copy.mBaseAddr = m->mBaseAddr;
    copy.mRowBytes = m->mRowBytes;
    copy.mWidth = m->mWidth;
    // The height is stored as a positive number, since AttachBucket compares it with the target's
    // height.
    copy.mHeight = m->mHeight < 0 ? -m->mHeight : m->mHeight;
    copy.mDepth = m->mDepth;
    copy.mPixelBits = m->mPixelBits;
    copy.mBytesPerPixel = m->mBytesPerPixel;
    copy.mTopDown = m->mTopDown;
    copy.mFormat = m->mFormat;
    copy.mValid = 1;
    copy.UpdateDerived();
  }
  // Only a mask the scanner accepts is kept, so fills and hairlines agree.
  if (!copy.mValid || !copy.mBaseAddr || !mScanner.SetMask(&copy)) return false;
  mMask = copy;
  // The scanner was tried with the local copy, which ends with this call, so it has to be pointed
  // at the member instead.
  mScanner.SetMask(&mMask);
  return true;
}

CPB_Rect CPB_Context2d::GetClipRect() { return mClipRect; }
CPB_PixelBucket* CPB_Context2d::GetMask() { return mMask.mValid ? &mMask : nullptr; }

// ---- path ----

bool CPB_Context2d::AddPoint(CPB_Point3d p, unsigned int type) { return mPath.AddPoint(p, type); }
bool CPB_Context2d::AddPoint_(const CPB_Point3d& p, unsigned int type) { return mPath.AddPoint_(p, type); }
int CPB_Context2d::GetPointCount() { return mPath.GetPointCount(); }
bool CPB_Context2d::SetPointCount(unsigned int n) { return mPath.SetPointCount(n); }
void CPB_Context2d::GetPoints(CPB_Point2d* out) { mPath.GetPoints(out); }
void CPB_Context2d::GetPoints(CPB_Point3d* out) { mPath.GetPoints(out); }
void CPB_Context2d::GetTypes(unsigned char* out) { mPath.GetTypes(out); }
float* CPB_Context2d::GetPointsArray() { return mPath.GetPointsArray(); }
unsigned char* CPB_Context2d::GetTypesArray() { return mPath.GetTypesArray(); }
bool CPB_Context2d::NewPath() { return mPath.NewPath(); }
bool CPB_Context2d::MoveTo(float x, float y) { return mPath.MoveTo(x, y); }
bool CPB_Context2d::LineTo(float x, float y) { return mPath.LineTo(x, y); }
bool CPB_Context2d::CurveTo(float cx, float cy, float x, float y) { return mPath.CurveTo(cx, cy, x, y); }
bool CPB_Context2d::CurveTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  return mPath.CurveTo(c1x, c1y, c2x, c2y, x, y);
}
bool CPB_Context2d::ClosePath() { return mPath.ClosePath(); }
bool CPB_Context2d::SetLocalRadius(float r) { return mPath.SetLocalRadius(r); }
bool CPB_Context2d::MoveTo(const CPB_Point2d& p) { return mPath.MoveTo(p); }
bool CPB_Context2d::LineTo(const CPB_Point2d& p) { return mPath.LineTo(p); }
bool CPB_Context2d::CurveTo(const CPB_Point2d& c, const CPB_Point2d& e) { return mPath.CurveTo(c, e); }
bool CPB_Context2d::CurveTo(const CPB_Point2d& c1, const CPB_Point2d& c2, const CPB_Point2d& e) {
  return mPath.CurveTo(c1, c2, e);
}
bool CPB_Context2d::MoveTo(const CPB_Point3d& p) { return mPath.MoveTo(p); }
bool CPB_Context2d::LineTo(const CPB_Point3d& p) { return mPath.LineTo(p); }
bool CPB_Context2d::CurveTo(const CPB_Point3d& c, const CPB_Point3d& e) { return mPath.CurveTo(c, e); }
bool CPB_Context2d::CurveTo(const CPB_Point3d& c1, const CPB_Point3d& c2, const CPB_Point3d& e) {
  return mPath.CurveTo(c1, c2, e);
}

// Keeps the caller's pointer, so the array must stay alive until it is replaced. The entries are
// half widths, read one per path element by RenderStroke. A null array or a count of 0 or less
// makes RenderStroke fall back to the path's local radii or the stroke radius.
void CPB_Context2d::SetStrokeWidths(float* widths, int count) {
  mPath.mStrokeWidths = widths;
  mPath.mStrokeWidthCount = count > 0 ? static_cast<uint32_t>(count) : 0u;
}

// ---- shapes ----

bool CPB_Context2d::RenderVerb(unsigned int verb) {
  // The null point arrays mean the current path, and their casts are needed to choose between the
  // 2-D and 3-D overloads. The build-only verb leaves the path as it stands, and an unknown verb
  // draws nothing and returns false.
  switch (verb) {
    case kPB_RenderFill:
      RenderFill(0, static_cast<CPB_Point3d*>(nullptr), nullptr);
      return true;
    case kPB_RenderStroke:
      RenderStroke(0, static_cast<CPB_Point3d*>(nullptr), nullptr);
      return true;
    case kPB_RenderLine:
      RenderLine(0, static_cast<CPB_Point3d*>(nullptr), nullptr);
      return true;
    case kPB_RenderBuildOnly:
      return true;
    default:
      return false;
  }
}

bool CPB_Context2d::Rectangle(float x0, float y0, float x1, float y1, unsigned int verb) {
  // With the build-only verb the shape is added to the current path, so several shapes can be
  // collected and rendered together. The other verbs start a fresh path and lose what was there.
  if (verb != kPB_RenderBuildOnly) NewPath();
  MoveTo(x0, y0);
  LineTo(x1, y0);
  LineTo(x1, y1);
  LineTo(x0, y1);
  ClosePath();
  return RenderVerb(verb);
}

bool CPB_Context2d::RoundedRectangle(float x0, float y0, float x1, float y1, float r, unsigned int verb) {
  if (verb != kPB_RenderBuildOnly) NewPath();
  // Control points at 0.5523 of the radius make a cubic follow a quarter circle closely. With r =
  // 10, k is 5.523, so the first corner leaves (x1 - 10, y0) with its controls 4.477 from the
  // corner point.
  const float k = 0.5523f * r;
  MoveTo(x1 - r, y0);
  CurveTo(x1 - r + k, y0, x1, y0 + r - k, x1, y0 + r);
  LineTo(x1, y1 - r);
  CurveTo(x1, y1 - r + k, x1 - r + k, y1, x1 - r, y1);
  LineTo(x0 + r, y1);
  CurveTo(x0 + r - k, y1, x0, y1 - r + k, x0, y1 - r);
  LineTo(x0, y0 + r);
  CurveTo(x0, y0 + r - k, x0 + r - k, y0, x0 + r, y0);
  LineTo(x1 - r, y0);
  ClosePath();
  return RenderVerb(verb);
}

bool CPB_Context2d::Ellipse(float x0, float y0, float x1, float y1, unsigned int verb) {
  if (verb != kPB_RenderBuildOnly) NewPath();
  // The outline is four quarter curves starting at (cx, cy - ry). A box from 0 to 20 gives a
  // centre of 10, a radius of 10 and control offsets of 5.523, and each quarter ends exactly where
  // the next begins.
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const float rx = cx - x0, ry = cy - y0;
  const float kx = 0.5523f * rx, ky = 0.5523f * ry;
  MoveTo(cx, cy - ry);
  CurveTo(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  CurveTo(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  CurveTo(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  CurveTo(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  ClosePath();
  return RenderVerb(verb);
}

bool CPB_Context2d::EllipseRadius(float cx, float cy, float rx, float ry, unsigned int verb) {
  return Ellipse(cx - rx, cy - ry, cx + rx, cy + ry, verb);
}

bool CPB_Context2d::Rectangle(CPB_Rect* r, unsigned int verb) {
  if (!r) return false;
  return Rectangle(static_cast<float>(r->left), static_cast<float>(r->top), static_cast<float>(r->right),
                   static_cast<float>(r->bottom), verb);
}

bool CPB_Context2d::RoundedRectangle(CPB_Rect* r, float radius, unsigned int verb) {
  if (!r) return false;
  return RoundedRectangle(static_cast<float>(r->left), static_cast<float>(r->top), static_cast<float>(r->right),
                          static_cast<float>(r->bottom), radius, verb);
}

bool CPB_Context2d::Ellipse(CPB_Rect* r, unsigned int verb) {
  if (!r) return false;
  return Ellipse(static_cast<float>(r->left), static_cast<float>(r->top), static_cast<float>(r->right),
                 static_cast<float>(r->bottom), verb);
}

// ---- rendering ----

bool CPB_Context2d::TransformIfNecessary(unsigned int count, float*& points, unsigned int& stride, bool halfPixel) {
  // An empty path succeeds with points left as passed, possibly null, so the render methods test
  // the count again before reading any.
  if (count == 0) return true;
  if (!points || stride < 2 || count > 0x7fffffffu) return false;
  // The path's own arrays are the output; a source inside them must not move.
  float* own = mPath.GetPointsArray();
  if (own && points == own && count > static_cast<unsigned int>(mPath.GetPointCount())) return false;
  if (!mPath.SetPointCount(count)) return false;
  float* out = mPath.GetPointsArray();
  if (!out) return false;
  // Transforming in place works only if source and output points lie at the same spacing, and the
  // path stores three floats per point.
  if (points == out && stride != 3) return false;
  // The path now holds the transformed points. A path rendered from its own array loses its
  // original coordinates, and one being built is overwritten when a caller's array is rendered.
  mMatrix.TransformVertices(out, 3, points, stride, count, 1);
  // Perspective divides x and y by z, then scales and shifts them. With x = 10, z = 2, a scale of
  // 100 and an origin of 50 the result is 10 x 100 x 0.5 + 50 = 550. Points at or behind z = 0 get
  // a factor of 0 and fall on the origin, which avoids dividing by zero. Afterwards z holds the
  // factor.
  if (mDoProject) {
    for (unsigned int i = 0; i < count; ++i) {
      float* p = out + 3 * static_cast<size_t>(i);
      const float w = p[2] > 0.0f ? 1.0f / p[2] : 0.0f;
      p[0] = p[0] * m2dScale.x * w + m2dOrigin.x;
      p[1] = p[1] * m2dScale.y * w + m2dOrigin.y;
      p[2] = w;
    }
  }
  if (mGridFit) {
    // The points form one ring; each is compared with the one before it by
    // the coordinates before any snapping. Only the last point can be
    // snapped before its own turn, so its original is kept aside.
    const float h = halfPixel ? 0.5f : 0.0f;
    const auto snap = [h](float v) { return std::trunc(v + 0.5f) + h; };
    const size_t last = count - 1;
    const float lastX = out[3 * last], lastY = out[3 * last + 1];
    float prevX = lastX, prevY = lastY;
    for (size_t i = 0; i < count; ++i) {
      const size_t j = i == 0 ? last : i - 1;
      const float x = i == last ? lastX : out[3 * i], y = i == last ? lastY : out[3 * i + 1];
      // Only the x of a nearly vertical edge, and below the y of a nearly horizontal one, is
      // moved. Slanted edges keep their shape unless they share a point with a snapped one.
      if (std::fabs(x - prevX) < 0.001f) {
        out[3 * i] = snap(x);
        out[3 * j] = snap(prevX);
      }
      if (std::fabs(y - prevY) < 0.001f) {
        out[3 * i + 1] = snap(y);
        out[3 * j + 1] = snap(prevY);
      }
      prevX = x;
      prevY = y;
    }
  }
  // Both arguments are references, so the caller goes on with the path's array and its stride of
  // 3.
  points = out;
  stride = 3;
  return true;
}

int CPB_Context2d::CountBeziers(unsigned int count, const float* points, unsigned int stride,
                                const unsigned char* types) {
  // Records one piece count per cubic, in path order, and returns the total of those pieces plus
  // one per quadratic. The render methods walk the path with the same NextElement and take the
  // counts by a running index, so the two walks must agree. Cubics of 14 and 3 pieces and one
  // quadratic return 18. Without type bytes there are no curves and the answer is 0.
  mCurveCounts.SetCount(0);
  if (!types) return 0;
  // Summed wide: a path of many cubics could pass the int range.
  int64_t sum = 0;
  // A path that opens with a curve instead of a move is measured from (0, 0), the same starting
  // point the fill and hairline walks use.
  const float origin[2] = {0, 0};
  const float* cur = origin;
  for (unsigned int i = 0; i < count;) {
    const Element e = NextElement(types, count, i);
    const float* last = points + static_cast<size_t>(e.first + e.points - 1) * stride;
    if (e.kind == kPB_PathCubic) {
      const float* c1 = points + static_cast<size_t>(e.first) * stride;
      const int n = ComputeCubicDepth(cur, c1, c1 + stride, c1 + 2 * stride, nullptr);
      mCurveCounts.Append(static_cast<unsigned char>(n));
      sum += n;
    } else if (e.kind == kPB_PathQuad) {
      sum += 1;
    }
    cur = last;
    i += static_cast<unsigned int>(e.points);
  }
  // The cap keeps the result within int and is still large enough to push RenderStroke's budget
  // over its limit.
  return sum < 0x20000000 ? static_cast<int>(sum) : 0x20000000;
}

bool CPB_Context2d::AddCubic(const float* p0, const float* p1, const float* p2, const float* p3, int pieces,
                             unsigned char mode) {
  // The mode chooses the receiver: 0 adds polygon edges, 1 adds stroke segments and anything else
  // draws hairlines.
  const auto emit = [&](const float* a, const float* b) {
    if (mode == 0)
      mScanner.AddEdge(a[0], a[1], b[0], b[1]);
    else if (mode == 1)
      mStroke.Segment(a[0], a[1], b[0], b[1]);
    else
      mLineScanner.RealLineTo(a[0], a[1], b[0], b[1]);
  };
  if (pieces < 2) {
    emit(p0, p3);
    return true;
  }
  const float inv = 1.0f / static_cast<float>(pieces);
  float prev[2] = {p0[0], p0[1]};
  float t = inv;
  for (int k = 1; k < pieces; ++k, t += inv) {
    float pt[2];
    Casteljau(p0, p1, p2, p3, t, pt);
    emit(prev, pt);
    prev[0] = pt[0];
    prev[1] = pt[1];
  }
  // The last piece goes to the end point itself and not to a computed one, so rounding in t cannot
  // leave a gap before the next element. With 4 pieces t takes 0.25, 0.5 and 0.75, and this line
  // adds the fourth.
  emit(prev, p3);
  return true;
}

// The point-array forms: a null array renders the current path.
void CPB_Context2d::RenderPoints(Worker worker, unsigned int count, float* points, unsigned int stride,
                                 unsigned char* types) {
  // For the current path, its own count and type bytes replace the ones passed in, which are
  // ignored.
  if (!points)
    (this->*worker)(static_cast<unsigned int>(mPath.GetPointCount()), mPath.GetPointsArray(), 3, mPath.GetTypesArray());
  else
    (this->*worker)(count, points, stride, types);
}

// Nothing is drawn at opacity 0, nor from type bytes the path's own array
// cannot hold for the count.
bool CPB_Context2d::Drawable(unsigned int count, const unsigned char* types) {
  if (mAlpha == 0) return false;
  // Setting a larger point count could move the path's type array while the caller's pointer still
  // refers to the old one.
  return !(types && types == mPath.GetTypesArray() && count > static_cast<unsigned int>(mPath.GetPointCount()));
}

void CPB_Context2d::RenderFill(unsigned int count, CPB_Point2d* points, unsigned char* types) {
  // The worker reads plain floats, two per point here and three for 3-D points, so the point
  // structs must stay bare runs of floats.
  RenderPoints(&CPB_Context2d::RenderFill, count, points ? &points[0].x : nullptr, 2, types);
}

void CPB_Context2d::RenderFill(unsigned int count, CPB_Point3d* points, unsigned char* types) {
  RenderPoints(&CPB_Context2d::RenderFill, count, points ? &points[0].x : nullptr, 3, types);
}

// Fills the path. The points are transformed, cubics counted, and BeginPoly, the edges and EndPoly
// follow in that order. Contours are closed here even if the path does not ask for it, except
// around marked moves.
void CPB_Context2d::RenderFill(unsigned int count, float* points, unsigned int stride, unsigned char* types) {
  if (!Drawable(count, types) || !TransformIfNecessary(count, points, stride, false)) return;
  if (count == 0) return;
  const int n = CountBeziers(count, points, stride, types);
  mOpenCount = 0;
  // Lines need one edge each and the edge that closes a contour is covered by its move, so a
  // triangle of 3 points needs 3; cubic pieces come on top. The 64-bit sum is checked before it is
  // narrowed for BeginPoly.
  const int64_t budget = static_cast<int64_t>(count) + n;
  if (budget >= 0x40000000 || !mScanner.BeginPoly(static_cast<int>(budget))) return;
  mScanner.mFillColor = mFillColor;
  // Fill rule 0 turns mNonZero on and any other value turns it off, which includes the
  // constructor's default of 1.
  mScanner.mNonZero = mFillRule == 0 ? 1 : 0;
  const float origin[2] = {0, 0};
  float cur[2] = {origin[0], origin[1]}, start[2] = {origin[0], origin[1]};
  bool lastMoveMarked = false;
  int cubic = 0;
  const auto edge = [&](const float* to) {
    mScanner.AddEdge(cur[0], cur[1], to[0], to[1]);
    cur[0] = to[0];
    cur[1] = to[1];
  };
  for (unsigned int i = 0; i < count;) {
    const Element e = NextElement(types, count, i);
    const float* p = points + static_cast<size_t>(e.first) * stride;
    const float* last = points + static_cast<size_t>(e.first + e.points - 1) * stride;
    if (e.kind == kPB_PathCubic) {
      // If a count could not be stored, the curve is drawn as one straight piece.
      const int pieces = cubic < mCurveCounts.mCount ? mCurveCounts.mData[cubic] : 1;
      ++cubic;
      AddCubic(cur, p, p + stride, p + 2 * stride, pieces, 0);
      cur[0] = last[0];
      cur[1] = last[1];
      ++mOpenCount;
    } else if (e.kind == kPB_PathQuad || e.kind == kPB_PathLine) {
      edge(last);
      ++mOpenCount;
    } else {
      // mOpenCount is the number of elements in the open contour, with the move counted as 1, so 2
      // or more means there is something to close. A marked move leaves the contour before it
      // open, and also keeps the end of the path from closing its own.
      const bool marked = types && (types[e.first] & kPB_PathMark);
      if (!marked && mOpenCount >= 2) edge(start);
      start[0] = cur[0] = p[0];
      start[1] = cur[1] = p[1];
      mOpenCount = 1;
      lastMoveMarked = marked;
    }
    // The close flag sits on an element's last point. In a triangle the move and two lines bring
    // the count to 3, the edge back to the start is added, and the count of 0 stops the next move
    // from closing the contour again.
    if (types && (types[e.first + e.points - 1] & kPB_PathClose) && mOpenCount >= 3) {
      edge(start);
      mOpenCount = 0;
    }
    i += static_cast<unsigned int>(e.points);
  }
  if (!lastMoveMarked && mOpenCount >= 2) edge(start);
  if (mHasTexture && mScanner.EdgeCount() >= 1) {
    mCombinedTextureMatrix = mTextureMatrix.ConcatAfter(mMatrix);
    for (int k = 0; k < 3; ++k) {
      // TransformPoint changes the point it is given, so it works on copies and the original
      // corners stay usable for the next fill under another matrix.
      mTransformedCorners[k] = mTextureCorners[k];
      mCombinedTextureMatrix.TransformPoint(mTransformedCorners[k], 1);
    }
    mScanner.SetTexture(&mTexture);
    mScanner.SetTextureMapping(&mTransformedCorners[0], &mTransformedCorners[1], &mTransformedCorners[2],
                               &mTextureCoords[0], &mTextureCoords[1], &mTextureCoords[2]);
  }
  mScanner.EndPoly();
  // Strokes use the same scanner, so the texture is taken off to keep it out of whatever is drawn
  // next.
  mScanner.SetTexture(nullptr);
}

void CPB_Context2d::CapEnds(const float* start, const float* second, float startWidth, const float* prev,
                            const float* cur, float endWidth) {
  // The stroker reads its current half width when it makes a cap, so the width is set before each
  // one. The start cap takes its direction from the first two distinct points and the end cap from
  // the last two. The stroker is left at the end width.
  mStroke.mHalfWidth = startWidth;
  mStroke.StartCap(start[0], start[1], second[0], second[1]);
  mStroke.mHalfWidth = endWidth;
  mStroke.EndCap(prev[0], prev[1], cur[0], cur[1]);
}

void CPB_Context2d::RenderStroke(unsigned int count, CPB_Point2d* points, unsigned char* types) {
  RenderPoints(&CPB_Context2d::RenderStroke, count, points ? &points[0].x : nullptr, 2, types);
}

void CPB_Context2d::RenderStroke(unsigned int count, CPB_Point3d* points, unsigned char* types) {
  RenderPoints(&CPB_Context2d::RenderStroke, count, points ? &points[0].x : nullptr, 3, types);
}

// Strokes the path either as faded hairlines, when it is at most a pixel wide, or as a polygon
// built by mStroke from segments, joins and caps. The width may change along the path if a table
// of widths is present.
void CPB_Context2d::RenderStroke(unsigned int count, float* points, unsigned int stride, unsigned char* types) {
  if (!Drawable(count, types)) return;
  const float* table = nullptr;
  int tableLength = 0;
  // Widths set by SetStrokeWidths win over the path's local radii, and without either the stroke
  // has a single radius.
  if (mPath.mStrokeWidths && mPath.mStrokeWidthCount > 0) {
    table = mPath.mStrokeWidths;
    tableLength = static_cast<int>(mPath.mStrokeWidthCount);
  } else if (mPath.mLocalRadii.mCount > 0) {
    table = mPath.mLocalRadii.mData;
    tableLength = mPath.mLocalRadii.mCount;
  }
  float s = 1.0f;
  if (mScaleStroke) {
    // The scale is the length of the first two entries of the matrix's first row, so a uniform
    // scale of 2 turns a radius of 6 into 12. One number serves the whole stroke, even under a
    // matrix that scales x and y differently.
    const float q = mMatrix.m[0][0] * mMatrix.m[0][0] + mMatrix.m[0][1] * mMatrix.m[0][1];
    s = q < 1e-38f ? 0.0f : std::sqrt(q);
  }
  const float hw = mStrokeRadius * s;
  bool thin = hw <= 0.5f;
  // One table entry above half a pixel is enough to need the polygon path.
  for (int i = 0; thin && i < tableLength; ++i)
    if (!(table[i] * s <= 0.5f)) thin = false;
  // The mask and depth tests also prevent endless recursion, because RenderLine hands exactly
  // those cases back to this method.
  if (thin && !mMask.mValid && mBucket.mPixelBits != 8) {
    const unsigned int previous = mLineScanner.opacity;
    if (hw > 0.0f) {
      // A line thinner than a pixel is drawn as a hairline with its opacity lowered in proportion:
      // a half width of 0.25 at alpha 256 gives 0.25 x 256 x 2 = 128. A half width of 0 keeps the
      // full opacity.
      const float o = hw * static_cast<float>(mAlpha) * 2.0f;
      mLineScanner.SetAlpha(o > 0.0f ? static_cast<unsigned int>(o) : 0u);
    }
    RenderLine(count, points, stride, types);
    mLineScanner.SetAlpha(previous);
    return;
  }
  if (!TransformIfNecessary(count, points, stride, true)) return;
  if (count == 0) return;
  const int n = CountBeziers(count, points, stride, types);
  mOpenCount = 0;
  const unsigned char savedNonZero = mScanner.mNonZero;
  unsigned int join = mJoinType, cap = mCapType;
  int64_t extra = 0;
  // Join type 0 needs many edges, so narrow strokes use type 2 instead: up to a half width of 1
  // for joins and caps alike, up to 2.5 for joins only. Beyond that 30 edges per point are
  // reserved.
  if (join == 0) {
    if (hw <= 1.0f) {
      join = cap = 2;
    } else if (hw <= 2.5f) {
      join = 2;
    } else {
      extra = 30LL * count;
    }
  }
  mScanner.mFillColor = mStrokeColor;
  // Outline pieces can overlap at joins and caps. The fill rule chosen for fills could leave holes
  // there, so strokes use the non-zero rule and put the scanner's setting back at the end.
  mScanner.mNonZero = 1;
  // Four points without curves at join type 0 and half width 6 reserve 120 + 0 + 8 + 64 = 192
  // edges.
  const int64_t budget = extra + 4LL * n + 2LL * count + 64;
  if (budget < 0x40000000 && mScanner.BeginPoly(static_cast<int>(budget))) {
    // The table is indexed by path element, so a cubic uses one entry for its three points. Past
    // the end the last entry repeats: with 2 entries, element 5 uses entry 1.
    const auto width = [&](int k) { return table ? table[k < tableLength ? k : tableLength - 1] * s : hw; };
    mStroke.mHalfWidth = width(0);
    mStroke.mJoinType = static_cast<int>(join);
    mStroke.mCapType = static_cast<int>(cap);
    mStroke.BeginStroke();
    float cur[2] = {0, 0}, prev[2] = {0, 0}, start[2] = {0, 0}, second[2] = {0, 0};
    float startWidth = width(0);
    float prevW = width(0);
    int cubic = 0;
    const auto set = [](float* d, const float* v) {
      d[0] = v[0];
      d[1] = v[1];
    };
    // i counts points and k counts elements; they drift apart as soon as the path has a curve.
    for (unsigned int i = 0, k = 0; i < count; ++k) {
      const Element e = NextElement(types, count, i);
      const float* p = points + static_cast<size_t>(e.first) * stride;
      const float* last = points + static_cast<size_t>(e.first + e.points - 1) * stride;
      const float curW = width(static_cast<int>(k));
      // prevW is the half width at the current point, where the next join is made; curW is the one
      // at the end of this element.
      mStroke.mHalfWidth = prevW;
      const int pieces = e.kind == kPB_PathCubic ? (cubic < mCurveCounts.mCount ? mCurveCounts.mData[cubic] : 1) : 0;
      if (e.kind == kPB_PathCubic) ++cubic;
      if (e.kind == kPB_PathMove) {
        // Contours are not closed by a move here, unlike in RenderFill; the old one gets its two
        // caps while start, second, prev and cur still describe it.
        if (mOpenCount >= 2) CapEnds(start, second, startWidth, prev, cur, prevW);
        set(prev, cur);
        set(start, p);
        set(second, p);
        set(cur, p);
        startWidth = curW;
        mOpenCount = 1;
      } else if (e.kind != kPB_PathCubic || pieces < 2) {
        // A repeated point has no direction to build a segment or join from, so it is skipped.
        if (!(mOpenCount > 0 && SamePoint(last, cur))) {
          // The first distinct point after the start is remembered, since the start cap and the
          // closing join need the direction the contour sets out in.
          if (mOpenCount == 1) set(second, last);
          if (mOpenCount >= 2) mStroke.Join(prev[0], prev[1], cur[0], cur[1], last[0], last[1]);
          mStroke.Segment(cur[0], cur[1], last[0], last[1], prevW, curW);
          ++mOpenCount;
          set(prev, cur);
          set(cur, last);
        }
      } else {
        // The loop moves cur along the curve, while every evaluation needs the original start
        // point.
        const float c0[2] = {cur[0], cur[1]};
        const float step = 1.0f / static_cast<float>(pieces);
        // Half a step of slack makes sure that rounding does not drop the last piece. With 4
        // pieces the limit is 1.125, so t = 1 is taken and 1.25 is not, and t is clamped to 1 for
        // the end point.
        const float limit = 1.0f + 0.5f / static_cast<float>(pieces);
        float lastW = prevW;
        bool firstSub = true;
        for (float t = step; t <= limit; t += step) {
          float sub[2];
          Casteljau(c0, p, p + stride, p + 2 * stride, t > 1.0f ? 1.0f : t, sub);
          // The width changes evenly with t, so between 2 and 4 it is 3 at t = 0.5.
          const float w = prevW + (t < 1.0f ? t : 1.0f) * (curW - prevW);
          mStroke.mHalfWidth = w;
          if (mOpenCount == 0) {
            set(cur, sub);
            mOpenCount = 1;
            lastW = w;
            firstSub = false;
            continue;
          }
          if (SamePoint(sub, cur)) {
            firstSub = false;
            continue;
          }
          // Only the place where the curve meets the element before it gets a join; the short
          // pieces inside the curve follow each other directly.
          if (firstSub && mOpenCount >= 2) mStroke.Join(prev[0], prev[1], cur[0], cur[1], sub[0], sub[1]);
          if (mOpenCount == 1) set(second, sub);
          firstSub = false;
          mStroke.Segment(cur[0], cur[1], sub[0], sub[1], lastW, w);
          ++mOpenCount;
          set(prev, cur);
          set(cur, sub);
          lastW = w;
        }
      }
      mStroke.mHalfWidth = curW;
      // Contours with a width table are not closed here and end in caps instead.
      if (types && (types[e.first + e.points - 1] & kPB_PathClose) && !table && mOpenCount >= 3) {
        // If the path stops short of its start, a closing segment is added with a join at each of
        // its ends. If it is already back at the start, one join there is enough.
        if (!SamePoint(cur, start)) {
          mStroke.Join(prev[0], prev[1], cur[0], cur[1], start[0], start[1]);
          mStroke.Segment(cur[0], cur[1], start[0], start[1], curW, startWidth);
          mStroke.mHalfWidth = startWidth;
          mStroke.Join(cur[0], cur[1], start[0], start[1], second[0], second[1]);
        } else if (curW == startWidth) {
          mStroke.Join(prev[0], prev[1], cur[0], cur[1], second[0], second[1]);
        } else {
          CapEnds(start, second, startWidth, prev, cur, curW);
        }
        // The cleared count keeps the next move and the end of the path from capping a closed
        // contour.
        mOpenCount = 0;
      }
      prevW = curW;
      i += static_cast<unsigned int>(e.points);
    }
    // The last contour has no move after it to cap it. EndStroke comes before EndPoly because the
    // stroker delivers its outline to the scanner.
    if (mOpenCount >= 2) CapEnds(start, second, startWidth, prev, cur, prevW);
    mStroke.EndStroke();
    mScanner.EndPoly();
  }
  mScanner.mNonZero = savedNonZero;
}

void CPB_Context2d::RenderLine(unsigned int count, CPB_Point2d* points, unsigned char* types) {
  RenderPoints(&CPB_Context2d::RenderLine, count, points ? &points[0].x : nullptr, 2, types);
}

void CPB_Context2d::RenderLine(unsigned int count, CPB_Point3d* points, unsigned char* types) {
  RenderPoints(&CPB_Context2d::RenderLine, count, points ? &points[0].x : nullptr, 3, types);
}

void CPB_Context2d::RenderLine(unsigned int count, float* points, unsigned int stride, unsigned char* types) {
  if (mAlpha == 0) return;
  if (mMask.mValid || mBucket.mPixelBits == 8) {
    // With a mask or an 8-bit bucket the line is drawn as a stroke with a radius of 0.5. The
    // radius is changed only for this call and then restored.
    const float saved = mStrokeRadius;
    mStrokeRadius = 0.5f;
    RenderStroke(count, points, stride, types);
    mStrokeRadius = saved;
    return;
  }
  if (!Drawable(count, types) || !TransformIfNecessary(count, points, stride, true)) return;
  if (count == 0) return;
  mOpenCount = 0;
  // SetStrokeColor does not inform the line scanner, so the colour is handed over before each
  // drawing.
  mLineScanner.SetColor(mStrokeColor);
  if (mChopProc) {
    const uint32_t c = mStrokeColor;
    // LineWeightProc passes this colour to the procedure beside a raw destination pixel, so it has
    // to be in the bucket's own format.
    mLineWeightInfo.color = mBucket.mPixelBits == 16 ? pbfx::Pack555(c) : c;
  }
  // Without type bytes the points form one open line: 4 points give 3 segments and a single point
  // draws nothing.
  if (!types) {
    for (unsigned int i = 1; i < count; ++i) {
      const float* a = points + static_cast<size_t>(i - 1) * stride;
      const float* b = a + stride;
      mLineScanner.RealLineTo(a[0], a[1], b[0], b[1]);
    }
    return;
  }
  // The returned total is not needed, as hairlines reserve no edges; the call fills in the piece
  // counts read below.
  CountBeziers(count, points, stride, types);
  float cur[2] = {0, 0}, start[2] = {0, 0};
  int cubic = 0;
  for (unsigned int i = 0; i < count;) {
    const Element e = NextElement(types, count, i);
    const float* p = points + static_cast<size_t>(e.first) * stride;
    const float* last = points + static_cast<size_t>(e.first + e.points - 1) * stride;
    if (e.kind == kPB_PathCubic) {
      const int pieces = cubic < mCurveCounts.mCount ? mCurveCounts.mData[cubic] : 1;
      ++cubic;
      AddCubic(cur, p, p + stride, p + 2 * stride, pieces, 2);
      ++mOpenCount;
    } else if (e.kind == kPB_PathQuad || e.kind == kPB_PathLine) {
      mLineScanner.RealLineTo(cur[0], cur[1], last[0], last[1]);
      ++mOpenCount;
    } else {
      // A move only sets the new start. An open contour stays open, as a hairline has neither
      // automatic closing nor caps.
      start[0] = p[0];
      start[1] = p[1];
      mOpenCount = 1;
    }
    cur[0] = last[0];
    cur[1] = last[1];
    if ((types[e.first + e.points - 1] & kPB_PathClose) && mOpenCount >= 3) {
      mLineScanner.RealLineTo(cur[0], cur[1], start[0], start[1]);
      mOpenCount = 0;
    }
    i += static_cast<unsigned int>(e.points);
  }
}

// Called by the line scanner for a pixel and its coverage, with mLineWeightInfo as data. It lets
// the chop procedure combine the line colour with the destination pixel and then mixes the result
// in by weight.
void CPB_Context2d::LineWeightProc(int x, int y, unsigned char weight, void* data) {
  CPB_LineWeightInfo* info = static_cast<CPB_LineWeightInfo*>(data);
  if (!info || !info->proc) return;
  const CPB_PixelBucket& b = info->bucket;
  // The unsigned comparison rejects negative coordinates as well, since -1 turns into a very large
  // number.
  if (!b.mValid || !b.mRow0 || static_cast<unsigned int>(x) >= static_cast<unsigned int>(b.mWidth) ||
      static_cast<unsigned int>(y) >= static_cast<unsigned int>(b.mHeight))
    return;
  unsigned char* p = b.mRow0 + static_cast<intptr_t>(y) * b.mRowStep + static_cast<intptr_t>(x) * (b.mPixelBits / 8);
  const uint32_t w = weight;
  if (b.mPixelBits == 32) {
    uint32_t d;
    std::memcpy(&d, p, 4);
    const uint32_t c = info->proc(info->color, d);
    const uint32_t out = w == 255 ? c : pbfx::Mix32(d, c, w);
    std::memcpy(p, &out, 4);
  } else if (b.mPixelBits == 8) {
    const int d = p[0];
    const int c = static_cast<int>(info->proc(info->color, static_cast<uint32_t>(d)) & 0xffu);
    // With destination 100, result 200 and weight 128 the pixel becomes 100 + (12800 >> 8) = 150.
    // Weight 255 is handled apart because the shift would fall just short: from 0 to 200 it would
    // give 199.
    p[0] = static_cast<unsigned char>(w == 255 ? c : d + (((c - d) * static_cast<int>(w)) >> 8));
  } else if (b.mPixelBits == 16) {
    uint16_t d;
    std::memcpy(&d, p, 2);
    const uint32_t c = info->proc(info->color, d) & 0xffffu;
    // The weight is cut from 0..255 to 0..31 for the 16-bit mix, so 128 becomes 16.
    const uint16_t o = static_cast<uint16_t>(w == 255 ? c : pbfx::Mix16(d, c, w >> 3));
    std::memcpy(p, &o, 2);
  }
}

// ---- texture and hints ----

void CPB_Context2d::SetTexture(CPB_PixelBucket* t) {
  // Null only switches texturing off. The stored description stays, and GetTexture still returns
  // its address.
  if (!t) {
    mHasTexture = false;
    return;
  }
  mTexture = *t;
  // The corners span the texture's size in pixels and map to coordinates 0 to 1, so with identity
  // matrices one texture pixel covers one unit. Only the description is copied, so the pixels must
  // stay alive while the texture is in use.
  const float w = static_cast<float>(t->mWidth), h = static_cast<float>(t->mHeight);
  mTextureCorners[0] = CPB_Point3d{0, 0, 0};
  mTextureCorners[1] = CPB_Point3d{w, 0, 0};
  mTextureCorners[2] = CPB_Point3d{w, h, 0};
  mTextureCoords[0] = CPB_Point3d{0, 0, 0};
  mTextureCoords[1] = CPB_Point3d{1, 0, 0};
  mTextureCoords[2] = CPB_Point3d{1, 1, 0};
  mHasTexture = true;
}

CPB_PixelBucket* CPB_Context2d::GetTexture() { return &mTexture; }
// Does nothing and leaves the current texture as it was.
void CPB_Context2d::SetTexture(unsigned char*, unsigned int, unsigned char, unsigned int) {}
void CPB_Context2d::ResetTexture() { SetTexture(static_cast<CPB_PixelBucket*>(nullptr)); }

// Render hints are accepted and dropped, and the getters answer zero whatever was set.
void CPB_Context2d::SetRenderHint(unsigned int, unsigned int) {}
unsigned int CPB_Context2d::GetRenderHint(unsigned int) { return 0; }
void CPB_Context2d::SetRenderHintf(unsigned int, float) {}
float CPB_Context2d::GetRenderHintf(unsigned int) { return 0.0f; }
void CPB_Context2d::SetRenderHint2f(unsigned int, const CPB_Point2d&) {}
CPB_Point2d CPB_Context2d::GetRenderHint2f(unsigned int) { return CPB_Point2d{0, 0}; }
void CPB_Context2d::SetRenderHint3f(unsigned int, const CPB_Point3d&) {}
CPB_Point3d CPB_Context2d::GetRenderHint3f(unsigned int) { return CPB_Point3d{0, 0, 0}; }

// ---- matrices ----

#define PB_MATRIX_OPS(PREFIX, M)                                                                          \
  void CPB_Context2d::PREFIX##Identity() { M.Identity(); }                                                \
  void CPB_Context2d::PREFIX##Scale(const CPB_Point3d& s) { M.Scale(s); }                                 \
  void CPB_Context2d::PREFIX##Rotate(const CPB_Point3d& r) {                                              \
    M.RotateXZ(r.x);                                                                                      \
    M.RotateZY(r.y);                                                                                      \
    M.RotateXY(r.z);                                                                                      \
  }                                                                                                       \
  void CPB_Context2d::PREFIX##Skew(const CPB_Point3d&) {}                                                 \
  void CPB_Context2d::PREFIX##Translate(const CPB_Point3d& t) { M.Translate(t); }                         \
  void CPB_Context2d::PREFIX##Scale(const CPB_Point2d& s) { M.Scale(CPB_Point3d{s.x, s.y, 1.0f}); }       \
  void CPB_Context2d::PREFIX##Skew(const CPB_Point2d&) {}                                                 \
  void CPB_Context2d::PREFIX##Translate(const CPB_Point2d& t) { M.Translate(CPB_Point3d{t.x, t.y, 0.0f}); } \
  void CPB_Context2d::PREFIX##Scale(float x, float y) { M.Scale(CPB_Point3d{x, y, 1.0f}); }                \
  void CPB_Context2d::PREFIX##Scale(float s) { M.Scale(CPB_Point3d{s, s, 1.0f}); }                         \
  void CPB_Context2d::PREFIX##Rotate(float a) { M.RotateXY(a); }                                          \
  void CPB_Context2d::PREFIX##Skew(float, float) {}                                                       \
  void CPB_Context2d::PREFIX##Translate(float x, float y) { M.Translate(CPB_Point3d{x, y, 0.0f}); }         \
  void CPB_Context2d::PREFIX##ConcatAfter(CPB_Matrix3d& m) { M = M.ConcatAfter(m); }                       \
  void CPB_Context2d::PREFIX##ConcatBefore(CPB_Matrix3d& m) { M = M.ConcatBefore(m); }                     \
  void CPB_Context2d::PREFIX##GetMatrix(CPB_Matrix3d* m) {                                                \
    if (m) *m = M;                                                                                        \
  }                                                                                                       \
  void CPB_Context2d::PREFIX##SetMatrix(CPB_Matrix3d* m) {                                                \
    if (m) M = *m;                                                                                        \
  }

// The same operations are generated twice: without a prefix for the shape matrix and with T for
// the texture matrix. The 3-D Rotate applies its x, y and z angles in that order through RotateXZ,
// RotateZY and RotateXY, and another order would give another rotation. The 2-D and single-number
// scales leave z at a factor of 1. Skew has no effect, and null matrix pointers are ignored.
PB_MATRIX_OPS(, mMatrix)
PB_MATRIX_OPS(T, mTextureMatrix)

#undef PB_MATRIX_OPS

void CPB_Context2d::SetDoProject(unsigned char on) { mDoProject = on != 0; }
void CPB_Context2d::Set2dOrigin(const CPB_Point3d& o) { m2dOrigin = o; }
// Changes x and y and keeps z; the overload for a single float does the opposite. The projection
// in TransformIfNecessary reads only x and y.
void CPB_Context2d::Set2dOrigin(const CPB_Point2d& o) {
  m2dOrigin.x = o.x;
  m2dOrigin.y = o.y;
}
void CPB_Context2d::Set2dOrigin(float z) { m2dOrigin.z = z; }
void CPB_Context2d::Set2dScale(const CPB_Point3d& s) { m2dScale = s; }
void CPB_Context2d::Set2dScale(const CPB_Point2d& s) {
  m2dScale.x = s.x;
  m2dScale.y = s.y;
}
// Sets x and y to the same factor and leaves z alone.
void CPB_Context2d::Set2dScale(float s) { m2dScale.x = m2dScale.y = s; }
bool CPB_Context2d::GetDoProject() { return mDoProject; }
const CPB_Point3d* CPB_Context2d::Get2dScale() { return &m2dScale; }
const CPB_Point3d* CPB_Context2d::Get2dOrigin() { return &m2dOrigin; }

// ---- paint properties ----

CPB_PCProps::CPB_PCProps()
    : mRead(false),
      mFillRule(0),
      mFillColor{0, 0, 0},
      mStrokeRadius(0),
      mJoinType(0),
      mCapType(0),
      mStrokeColor{0, 0, 0} {}

// Copies the paint state out of a context so that Write can put it back or give it to another one.
// The getters return pointers into the context, so the colours are copied by value and stay as
// they were when the context changes.
void CPB_PCProps::Read(IPB_Context2d* c) {
  if (!c) return;
  mRead = true;
  mStrokeRadius = c->GetStrokeRadius();
  mJoinType = c->GetJoinType();
  mCapType = c->GetCapType();
  mFillRule = c->GetFillRule();
  mFillColor = *c->GetFillColor();
  mStrokeColor = *c->GetStrokeColor();
}

void CPB_PCProps::Write(IPB_Context2d* c) {
  // Before the first successful Read the members hold only zeros, so writing is refused and the
  // context keeps its paint.
  if (!c || !mRead) return;
  c->SetStrokeRadius(mStrokeRadius);
  c->SetJoinType(mJoinType);
  c->SetCapType(mCapType);
  c->SetFillRule(mFillRule);
  // Colours travel as floats and are packed again by the setter. The three channel bytes come back
  // unchanged, but bits above the low 24 of a colour set as an integer are lost.
  c->SetFillColor(mFillColor);
  c->SetStrokeColor(mStrokeColor);
}
