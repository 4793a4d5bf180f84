/*
 * Keeps the state of a software 3D context and turns drawing calls into work for its member
 * decoders and scanners. The attached colour and z buckets, clip rectangle, draw flags, opacity
 * and z offset live in the context, and a changed value reaches the scanners only through the
 * matching push: UpdateScanners, UpdateScannerProcs or UpdateZTranslate. Indexed Render calls
 * choose a decoder for the current state and hand it the indices. A bucket has to be attached
 * before there are pixels to draw into. Picking collects hit records, which GetPickArray returns,
 * sorted on request.
 */
#include "CPB_Context3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "CPB_Offscreen.h"
#include "PB_Assert.h"
#include "PB_Memory.h"
#include "PB_Window.h"

namespace {

// Disjoint inputs give an inverted rectangle, not a zero one: x from 0 to 10 against x from 20 to
// 30 yields left 20, right 10. Test the result with IsEmpty before using it as a fill range.
CPB_Rect Intersect(const CPB_Rect& a, const CPB_Rect& b) {
  return CPB_Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const CPB_Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool SameRect(const CPB_Rect& a, const CPB_Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Float product truncated toward zero, held inside the int range.
int32_t ScaleCoord(int32_t v, float s) {
  // With s 1.5, 7 becomes 10.5 and then 10, and -7 becomes -10. The product is widened to double
  // so that both int limits can be compared exactly.
  const double p = static_cast<double>(static_cast<float>(v) * s);
  // Written as a negated test so that NaN also ends here: casting NaN or an out-of-range value to
  // an integer is undefined.
  if (!(p > -2147483648.0)) return INT32_MIN;
  if (p >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(p);
}

}  // namespace

// Decoders and scanners are members wired together by address, and the line scanner keeps this as
// its callback data, so a context must stay where it was built. Each decoder is given its scanners
// before its Update runs, and the finished state is pushed to the scanners at the end.
CPB_Context3d::CPB_Context3d()
    : mRefCount(0),
      mBlitOffset{0, 0},
      mClearCount(0),
      mRenderHint14(12),
      mZBuffer(nullptr),
      mZTranslation(0),
      mLineZBias(0),
      mClipRect{0, 0, 0, 0},
      mClearColor{0.75f, 0.75f, 0.75f},
      mZStep(0x08000000),
      mZLimit(0x40000000),
      mExplicitZClear(0),
      mAlphaTableInvert(1),
      mPickRecordsXY(0),
      mInternalOffscreen(nullptr),
      mInternalZBuffer(nullptr),
      mClipArea(0),
      mInternalZCapacity(0),
      mLineBias(0.0f),
      mRenderNesting(0),
      mPlatformContext(nullptr),
      mPlatformNesting(0),
      mPortScale(1.0f),
      mActiveCache(&mCacheBuffer),
      mZClipped(0),
      mRenderMode(0),
      mSoftware(0),
      mAccumOffset{0, 0, 0},
      mVertexCount(0),
      mNormalCount(0),
      mColorCount(0),
      mTexCoordCount(0),
      mVertexStride(3),
      mNormalStride(3),
      mColorStride(3),
      mTexCoordStride(3),
      mInputVertices(nullptr),
      mInputNormals(nullptr),
      mInputColors(nullptr),
      mInputTexCoords(nullptr),
      mTransformed(nullptr),
      mProjected(nullptr),
      mLitColors(nullptr),
      mTextureUV(nullptr),
      mEnvUV(nullptr),
      mLightMarks(nullptr),
      mVPScale{1, 1, 1},
      mVPTranslate{0, 0, 0},
      mNearPlane(0.125f),
      mInvNearPlane(8.0f),
      mFarPlane(16.0f),
      mClipZ(1.0f),
      mOrthographic(0),
      mInvTranslate{0, 0, 0},
      mInvScale{1, 1, 1},
      mEyePoint{0, 0, 0},
      mOriginValid(0),
      mViewDirection{0, 0, 1},
      mDecoderOffset{0, 0, 0},
      mAxisLength{1, 1, 1},
      mInvAxisLength{1, 1, 1},
      mNonUniformScale(0),
      mTextureScale{1, 1},
      mTextureTranslate{0, 0},
      mDrawFlags(14),
      mOpacity(1.0f),
      mZBufferActive(1),
      mAntiAlias(1),
      mBackFaceDirection(1),
      mDrawBackFaces(0),
      mDiffuseColor{0.5f, 0.5f, 0.5f},
      mTextureIndices(nullptr),
      mNormalIndices(nullptr),
      mAmbientLight{0.1f, 0.1f, 0.1f},
      mSpecularColor{1.8f, 1.8f, 1.8f},
      mEmissiveColor{0, 0, 0},
      mAmbientColor{1, 1, 1},
      mBaseColor{0.1f, 0.1f, 0.1f},
      mSpecularExponent(10.0f),
      mSpecularStrength(1.0f),
      mTwoSidedLighting(0),
      mLightCache(0),
      mLightProc(nullptr),
      mIntensityProc(nullptr),
      mFogEnabled(0),
      mFogColor{0, 0, 0},
      mFogScatter{0, 0, 0},
      mFogAmount(2.0f),
      mFogStart(0.25f),
      mFogRangeInv(0.0f),
      mFogType(2),
      mBlendSource{},
      mBumpStrength(1.0f),
      mEnvAmount(0.0f),
      mEnvMap(nullptr),
      mTextureManager(nullptr),
      mTexture(nullptr),
      mTextureID(0),
      mTextureMipMap(nullptr),
      mTextureDepth(-2),
      mBumpMipMap(nullptr),
      mBumpBucket{},
      mEnvTexture(nullptr),
      mOwnedTextureMipMap(nullptr),
      mOwnedBumpMipMap(nullptr),
      mFreedMapsSeen(0),
      mLineZOffset(0),
      mPickID(0),
      mBackFaceOffset(0),
      mBackFaceInfo{},
      mBBoxWork{},
      mShadowBucket(nullptr),
      mAccumOffscreen(nullptr),
      mAccumWeight(0.0f),
      mAccumType(0) {
  // One default light, switched on; without room for it the context is not
  // valid (IsValid reports it).
  if (SetLightCount(1)) {
    DefaultLight(0);
    mLights.mData[0].mWorkDirection = mLights.mData[0].mDirection;
  }
  ComputeBaseColor();
  SetLightCache(0);
  SetFogRange(0.25f, 16.0f);
  SetFogScatter(CPB_Point3d{0.0f, 0.5f, 0.99609375f});
  SetFogAmount(2.0f);
  for (Decoder_Base* d : {static_cast<Decoder_Base*>(&mDecoderF), static_cast<Decoder_Base*>(&mDecoderG),
                          static_cast<Decoder_Base*>(&mDecoderW), static_cast<Decoder_Base*>(&mDecoderFC),
                          static_cast<Decoder_Base*>(&mDecoderGC), static_cast<Decoder_Base*>(&mDecoderWC),
                          static_cast<Decoder_Base*>(&mDecoderI), static_cast<Decoder_Base*>(&mDecoderS),
                          static_cast<Decoder_Base*>(&mDecoderIC), static_cast<Decoder_Base*>(&mDecoderSC),
                          static_cast<Decoder_Base*>(&mDecoderP), static_cast<Decoder_Base*>(&mDecoderPC),
                          static_cast<Decoder_Base*>(&mDecoderPick), static_cast<Decoder_Base*>(&mDecoderPickC)})
    d->mLineScanner = &mLineScanner;
  mDecoderF.mScanner = &mScannerFlat;
  mDecoderF.Update(this, 0);
  mDecoderG.mScanner = &mScannerGouraud;
  mDecoderG.Update(this, 0);
  mDecoderW.mLineScanner = &mLineScanner;
  mDecoderW.Update(this, 0);
  mDecoderFC.mScanner = &mScannerFlat;
  mDecoderFC.Update(this, 0);
  mDecoderGC.mScanner = &mScannerGouraud;
  mDecoderGC.Update(this, 0);
  mDecoderI.mScanner = &mScannerIntensity;
  mDecoderIC.mScanner = &mScannerIntensity;
  mDecoderS.mScanner = &mScannerSketch;
  mDecoderSC.mScanner = &mScannerSketch;
  mDecoderT.mScanner = mDecoderTC.mScanner = &mScannerTexture;
  mDecoderT.mScannerRGB = mDecoderTC.mScannerRGB = &mScannerTextureRGB;
  mDecoderE.mScanner = mDecoderET.mScanner = mDecoderEC.mScanner = mDecoderETC.mScanner = &mScannerEnv;
  mDecoderT.mLineScanner = mDecoderTC.mLineScanner = &mLineScanner;
  for (Decoder_Base* d : {static_cast<Decoder_Base*>(&mDecoderE), static_cast<Decoder_Base*>(&mDecoderET),
                          static_cast<Decoder_Base*>(&mDecoderEC), static_cast<Decoder_Base*>(&mDecoderETC)})
    d->mLineScanner = &mLineScannerEnv;
  for (Decoder_Base* d : {static_cast<Decoder_Base*>(&mDecoderI), static_cast<Decoder_Base*>(&mDecoderS),
                          static_cast<Decoder_Base*>(&mDecoderIC), static_cast<Decoder_Base*>(&mDecoderSC),
                          static_cast<Decoder_Base*>(&mDecoderT), static_cast<Decoder_Base*>(&mDecoderE),
                          static_cast<Decoder_Base*>(&mDecoderET), static_cast<Decoder_Base*>(&mDecoderTC),
                          static_cast<Decoder_Base*>(&mDecoderEC), static_cast<Decoder_Base*>(&mDecoderETC)})
    d->Update(this, 0);
  mDecoderWC.mLineScanner = &mLineScanner;
  mDecoderWC.Update(this, 0);
  mDecoderP.mLineScanner = &mLineScanner;
  mDecoderP.Update(this, 0);
  mDecoderPC.mLineScanner = &mLineScanner;
  mDecoderPC.Update(this, 0);
  mDecoderPick.mScanner = &mScannerPick;
  mDecoderPick.mUseFixedColor = true;
  mDecoderPick.Update(this, 0);
  mDecoderPickC.mScanner = &mScannerPick;
  mDecoderPickC.mUseFixedColor = true;
  mDecoderPickC.Update(this, 0);
  EmptyBucket(mBucket);
  EmptyBucket(mZBucket);
  EmptyBucket(mTextureBucket);
  // The environment dither is process-wide; every new context starts it
  // at amount 0.
  if (gEnvDitherAmt != 0) PB_SetEnvDitherAmount(0);
  // SetRenderHint passes this setting on only when the value changes. The field starts at 1, so it
  // is lowered to 0 here; otherwise the call below would find nothing to do and the scanners would
  // not be told.
  mAlphaTableInvert = 0;
  SetRenderHint(12, 1);
  mLineScanner.pickProc = &PB_C3D_AddPickProc;
  mLineScanner.pickProcData = this;
  mTextureManager = new (std::nothrow) CPB_TextureManager();
  if (mTextureManager) ++mTextureManager->mRefCount;
  mTransform.Identity();
  SetPerspectiveCorrect(1);
  SetNearPlane(0.125f);
  SetFarPlane(16.0f);
  SetRenderMode(0);
  SetLineBias(0.0f);
  SetClearColor(CPB_Point3d{0.75f, 0.75f, 0.75f});
  NV_BuildInvSqrtTable();
  for (unsigned i = 0; i < kScannerGroups; ++i) UpdateScanners(i);
  // The creator's reference: the count goes from 0 to 1, and the matching RemoveRef destroys the
  // context.
  AddRef();
  // Comes after SetLineBias because it adds the line bias to the z translation for the line
  // scanners.
  UpdateZTranslate();
}

CPB_Context3d::~CPB_Context3d() {
  // Textures not bound since the last clear go first. A manager other
  // contexts hold keeps them: they may be bound there.
  if (mTextureManager && mTextureManager->mRefCount == 1 && mTextureManager->Count() > 0) PurgeTextures(0);
  // Textures are freed with the last holder of the manager (they stay for
  // the others).
  DetachTextureManager();
  // An unmatched BeginPlatformDrawing must not keep the loop going forever:
  // EndPlatformDrawing lowers the count by one each time.
  while (mPlatformNesting > 0) EndPlatformDrawing();
  // Frees the arrays, not the buffer object. Free also nulls the pointers, so when the active
  // cache is mCacheBuffer its own destructor later finds nothing left to delete.
  if (mActiveCache) mActiveCache->Free();
  FreeEnvMap();
  // Has to follow the loop above, because EndPlatformDrawing still calls into the offscreen
  // deleted here.
  FreeInternalOffscreen();
  FreeInternalZBuffer();
  FreeAccum();
  FreeShadowBuffer();
  mBackFaceBits.mBytes.Release();
  // The context's own mip-maps go with it.
  BindColorTexture(nullptr, nullptr);
  ClearBump();
}

void CPB_Context3d::EmptyBucket(CPB_PixelBucket& b) { std::memset(static_cast<void*>(&b), 0, sizeof(b)); }

// ---- reference counting and identity ----

void CPB_Context3d::AddRef() { ++mRefCount; }

// A count of 0 is left alone. Dropping the last reference deletes the context inside this call, so
// the caller must not touch it afterwards.
void CPB_Context3d::RemoveRef() {
  if (mRefCount == 0) return;
  if (--mRefCount == 0) delete this;
}

void CPB_Context3d::Release() { RemoveRef(); }

int CPB_Context3d::CountRef() { return mRefCount; }

unsigned char CPB_Context3d::IsValid() { return mLights.mCount == 1 || mLights.mCount > 1; }

unsigned int CPB_Context3d::Type() { return kPB_ContextSoft; }

// ---- frames and platform drawing ----

unsigned char CPB_Context3d::BeginRender() {
  ++mRenderNesting;
  return 1;
}

void CPB_Context3d::EndRender() { --mRenderNesting; }

unsigned char CPB_Context3d::BeginBucket() { return BeginRender(); }

void CPB_Context3d::EndBucket() { EndRender(); }

// Only the outermost call asks the offscreen for a context; nested calls return the same one and
// raise the count. A null result is not counted, so it needs no matching EndPlatformDrawing.
HostBitmapContext* CPB_Context3d::BeginPlatformDrawing() {
  if (mPlatformNesting == 0)
    mPlatformContext = mInternalOffscreen ? mInternalOffscreen->BeginPlatformDrawing() : nullptr;
  if (mPlatformContext) ++mPlatformNesting;
  return mPlatformContext;
}

// The offscreen's drawing ends when the count returns to 0. A surplus call takes the count to -1,
// which is reset to 0, and with no context held nothing else happens.
void CPB_Context3d::EndPlatformDrawing() {
  --mPlatformNesting;
  if (mPlatformNesting <= 0) {
    mPlatformNesting = 0;
    if (mPlatformContext) {
      if (mInternalOffscreen) mInternalOffscreen->EndPlatformDrawing();
      mPlatformContext = nullptr;
    }
  }
}

// ---- port scale ----

void CPB_Context3d::SetPortScale(float s) {
  if (mBucket.mBaseAddr) mPortScale = s;
}

float CPB_Context3d::GetPortScale() { return mPortScale; }

// ---- clear colour and z translation ----

void CPB_Context3d::SetClearColor(CPB_Point3d c) {
  const float top = 0.99609375f;  // 255/256: full channels clear to byte 255
  mClearColor.x = std::min(c.x, top);
  mClearColor.y = std::min(c.y, top);
  mClearColor.z = std::min(c.z, top);
}

CPB_Point3d CPB_Context3d::GetClearColor() { return mClearColor; }

void CPB_Context3d::SetZTranslation(int z) { mZTranslation = z; }

int CPB_Context3d::GetZTranslation() { return mZTranslation; }

void CPB_Context3d::UpdateZTranslate() {
  mScannerFlat.mZOffset = mZTranslation;
  mScannerGouraud.mZOffset = mZTranslation;
  mScannerIntensity.mZOffset = mZTranslation;
  mScannerSketch.mZOffset = mZTranslation;
  mScannerTextureRGB.mZOffset = mZTranslation;
  mScannerTexture.mZOffset = mZTranslation;
  mScannerEnv.mZOffset = mZTranslation;
  mScannerPick.mZOffset = mZTranslation;
  // Wrapping sum: a bias near the limits must not overflow a signed add.
  mLineZOffset = static_cast<int32_t>(static_cast<uint32_t>(mZTranslation) + static_cast<uint32_t>(mLineZBias));
  mLineScanner.zOffset = mLineZOffset;
  mLineScannerEnv.zOffset = mLineZOffset;
}

// A null rectangle means the whole bucket. A given one is in port units, and only its x
// coordinates are scaled: at scale 2, x from 10 to 30 becomes 20 to 60 while y stays.
void CPB_Context3d::ClearBucket(CPB_Rect* r) {
  // Counted before the early return, so a clear without pixels still advances the count.
  ++mClearCount;
  if (!mBucket.mBaseAddr || !mBucket.mValid) return;
  CPB_Rect area = r ? *r : CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight};
  if (r && mPortScale != 1.0f) {
    area.left = ScaleCoord(area.left, mPortScale);
    area.right = ScaleCoord(area.right, mPortScale);
  }
  area = Intersect(area, mClipRect);
  area = Intersect(area, CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight});
  if (IsEmpty(area)) return;

  const uint32_t rgb = PB_TranslateColor(32, mClearColor);
  const unsigned red = rgb >> 16, green = (rgb >> 8) & 0xff, blue = rgb & 0xff;
  const intptr_t bpp = mBucket.mBytesPerPixel;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    unsigned char* row = mBucket.mRow0 + static_cast<intptr_t>(y) * mBucket.mRowStep;
    if (mBucket.mPixelBits == 32) {
      // Byte-wise stores: the bucket's rows need not start on a multiple of
      // the pixel size.
      const uint32_t v = 0xFF000000u | red << 16 | green << 8 | blue;
      for (int32_t x = area.left; x < area.right; ++x) std::memcpy(row + 4 * static_cast<intptr_t>(x), &v, 4);
    } else if (mBucket.mPixelBits == 16) {
      // Always 5-5-5: the clear ignores the bucket's declared layout.
      const uint16_t v = static_cast<uint16_t>((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
      // Red 255, green 128 and blue 0 make v 31 << 10 | 16 << 5 | 0, which is 0x7E00.
      for (int32_t x = area.left; x < area.right; ++x) std::memcpy(row + 2 * static_cast<intptr_t>(x), &v, 2);
    } else {
      // Any other depth is zeroed, whatever the clear colour.
      std::memset(row + area.left * bpp, 0, static_cast<size_t>((area.right - area.left) * bpp));
    }
  }
}

// By default the z memory is mostly left alone: raising mZTranslation by mZStep puts the z values
// drawn next above those left from before. With explicit clears on, the area is filled with the
// current translation instead, except that a rectangle covering the whole bucket still takes the
// lazy way.
void CPB_Context3d::ClearZBuffer(CPB_Rect* r) {
  if (!mZBuffer) return;
  const CPB_Rect clip = GetClipRect();
  bool lazy = true;
  CPB_Rect area = clip;
  if (mExplicitZClear) {
    if (!r) {
      lazy = false;
    } else {
      area = Intersect(*r, clip);
      if (IsEmpty(area)) return;
      lazy = SameRect(area, Rect());
    }
  }
  // Z memory is addressed by the z bucket's own size, whatever the colour
  // bucket says.
  const int32_t zw = mZBucket.mWidth, zh = mZBucket.mHeight;
  if (lazy) {
    // With the constructor's step 0x08000000 and limit 0x40000000, seven clears raise the
    // translation from 0 to 0x38000000 without writing memory; the eighth reaches the limit,
    // zeroes the buffer and starts again at 0.
    mZTranslation = static_cast<int32_t>(static_cast<uint32_t>(mZTranslation) + static_cast<uint32_t>(mZStep));
    // The negative test catches a sum that wrapped past the int range.
    if (mZTranslation >= mZLimit || mZTranslation < 0) {
      if (zw > 0 && zh > 0)
        std::memset(mZBuffer, 0, static_cast<size_t>(zw) * static_cast<size_t>(zh) * sizeof(int32_t));
      mZTranslation = 0;
    }
  } else {
    area = Intersect(area, CPB_Rect{0, 0, zw, zh});
    // A rectangle wholly right of or below smaller z memory leaves left past
    // right: filling that span would run on past the memory.
    if (IsEmpty(area)) area = CPB_Rect{0, 0, 0, 0};
    for (int32_t y = area.top; y < area.bottom; ++y) {
      int32_t* row = mZBuffer + static_cast<intptr_t>(y) * zw;
      std::fill(row + area.left, row + area.right, mZTranslation);
    }
  }
  // Both paths end here, since the scanners hold their own copies of the offset.
  UpdateZTranslate();
}

void CPB_Context3d::ClearColorAndZ(CPB_Rect* r) {
  ClearZBuffer(r);
  ClearBucket(r);
}

// ---- colour bucket and z buffer ----

unsigned char CPB_Context3d::AttachBucket(CPB_PixelBucket& bucket) {
  // Only the description is copied, so the pixels must stay alive while attached. The clip
  // rectangle starts over at the full bucket, and one set earlier is lost. An invalid bucket
  // detaches the current one.
  if (bucket.mValid) {
    mBucket = bucket;
    SetClipRect(CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight});
  } else {
    EmptyBucket(mBucket);
    SetClipRect(CPB_Rect{0, 0, 0, 0});
  }
  // The layout comes first: refreshing the scanners rebuilds the 16-bit
  // multiply tables for the layout in force, and nothing else rebuilds them
  // before the next drawing.
  if (mBucket.mValid && mBucket.mPixelBits == 16) {
    PB_Set16BitShiftsForFormat(mBucket.mFormat);
  }
  for (unsigned i = 0; i < kScannerGroups; ++i) UpdateScanners(i);
  // Computed in 64 bits, as a large clip rectangle can exceed the int range; such an area, like an
  // empty one, is stored as 0.
  const int64_t area = static_cast<int64_t>(mClipRect.right - static_cast<int64_t>(mClipRect.left)) *
                       (mClipRect.bottom - static_cast<int64_t>(mClipRect.top));
  mClipArea = IsEmpty(mClipRect) || area > INT32_MAX ? 0 : static_cast<int32_t>(area);
  // An internal z buffer for 640 by 480 holds 307200 entries; a new clip area of 800 by 600 needs
  // 480000, so the buffer is made anew. This happens only while a z buffer is attached.
  if (mInternalZBuffer && mInternalZCapacity < static_cast<uint32_t>(mClipArea) && mZBuffer)
    return AllocInternalZBuffer();
  return 1;
}

unsigned char CPB_Context3d::AttachZBuffer(CPB_PixelBucket& bucket) {
  mZBucket = bucket;
  // Row bytes come from the width, not from the caller: z rows are taken as packed 32-bit entries,
  // so a buffer with padded rows does not fit.
  mZBucket.mRowBytes = mZBucket.mWidth * 4;
  if (mZBucket.mValid) {
    mZBucket.mBytesPerPixel = 4;
    mZBucket.UpdateDerived();
  }
  // The memory is borrowed. FreeInternalZBuffer frees only what the context allocated, so an
  // outside buffer must outlive its attachment.
  mZBuffer = reinterpret_cast<int32_t*>(bucket.mBaseAddr);
  UpdateScanners(1);
  return 1;
}

unsigned char CPB_Context3d::AttachZBuffer(CPB_PixelBucket* bucket) {
  if (bucket) return AttachZBuffer(*bucket);
  EmptyBucket(mZBucket);
  mZBuffer = nullptr;
  // Scanners must not go on writing into memory that is no longer attached.
  UpdateScanners(1);
  return 1;
}

unsigned char CPB_Context3d::AllocInternalOffscreen(unsigned int width, unsigned int height, unsigned int depth,
                                                    objc_object*, int) {
  // Depth 0 takes the screen's depth; after that 16 stays 16 and everything else becomes 32.
  // Widths and heights of 0 or 1 are raised to 2.
  if (depth == 0) depth = static_cast<unsigned>(PB_GetScreenDepth());
  if (width < 3) width = 2;
  if (height < 3) height = 2;
  const int wantDepth = depth == 16 ? 16 : 32;
  // An offscreen that already has the wanted size and depth is kept with its pixels. The size is
  // compared after the adjustment above, so asking for 1 by 1 twice reuses the 2 by 2 one.
  if (static_cast<int64_t>(width) == Width() && static_cast<int64_t>(height) == Height() && Depth() == wantDepth &&
      !HWAccelerated() && mInternalOffscreen)
    return 1;
  FreeInternalOffscreen();
  mInternalOffscreen = new CPB_Offscreen(width, height, depth == 16 ? 0 : 32, 0, 1);
  if (mInternalOffscreen->mValid) return AttachBucket(mInternalOffscreen->mBucket);
  return 0;
}

unsigned char CPB_Context3d::AllocInternalZBuffer() {
  // A negative height is accepted and its absolute value used; a zero size or an invalid bucket
  // frees the internal buffer and fails.
  if (!mBucket.mValid || Width() < 1 || Height() == 0) {
    FreeInternalZBuffer();
    return 0;
  }
  const uint64_t entries = static_cast<uint64_t>(Width()) * static_cast<uint64_t>(std::abs(Height()));
  // Sized by the bucket, not by the clip area: every row the scanners may
  // address must exist.
  if (!mInternalZBuffer || mInternalZCapacity != entries) {
    FreeInternalZBuffer();
    // The byte size must fit 32 bits, which allows 1073741823 entries. Counting in 64 bits keeps
    // the product from wrapping into a small allocation.
    if (entries > 0xFFFFFFFFu / sizeof(int32_t)) return 0;
    mInternalZCapacity = static_cast<uint32_t>(entries);
    mInternalZBuffer = static_cast<int32_t*>(PB_PtrAlloc(static_cast<unsigned long>(entries * sizeof(int32_t)), 1));
    if (!mInternalZBuffer) return 0;
  }
  // Describes the memory afresh even when it was reused: 640 by 480 and 480 by 640 both need
  // 307200 entries, but the width that addresses the rows differs.
  CPB_PixelBucket z;
  EmptyBucket(z);
  z.mBaseAddr = reinterpret_cast<unsigned char*>(mInternalZBuffer);
  z.mWidth = Width();
  z.mHeight = std::abs(Height());
  z.mDepth = 32;
  z.mPixelBits = 32;
  z.mBytesPerPixel = 4;
  z.mTopDown = 1;
  z.mRowBytes = z.mWidth * 4;
  z.mValid = 1;
  z.UpdateDerived();
  return AttachZBuffer(z);
}

// Also detaches the colour bucket, so Width, Height and Depth report 0 afterwards.
void CPB_Context3d::FreeInternalOffscreen() {
  delete mInternalOffscreen;
  mInternalOffscreen = nullptr;
  EmptyBucket(mBucket);
  // The scanners hold copies of the bucket: they must not draw into the
  // pixels just released.
  UpdateScanners(0);
}

void CPB_Context3d::FreeInternalZBuffer() {
  // The internal buffer is detached, and the scanners told, before its memory is freed. An outside
  // z buffer attached in its place stays attached. The test also holds when both pointers are
  // null, and attached then saves a needless refresh.
  if (mInternalZBuffer == mZBuffer) {
    const bool attached = mZBuffer != nullptr;
    EmptyBucket(mZBucket);
    mZBuffer = nullptr;
    if (attached) UpdateScanners(1);
  }
  if (mInternalZBuffer) PB_PtrFree(mInternalZBuffer);
  mInternalZBuffer = nullptr;
}

CPB_PixelBucket* CPB_Context3d::GetBucket() { return &mBucket; }

CPB_PixelBucket* CPB_Context3d::GetZBuffer() { return mZBuffer ? &mZBucket : nullptr; }

unsigned char CPB_Context3d::HWAccelerated() { return 0; }

int CPB_Context3d::Width() { return mBucket.mWidth; }

int CPB_Context3d::Height() { return mBucket.mHeight; }

int CPB_Context3d::Depth() { return mBucket.mPixelBits; }

CPB_Rect CPB_Context3d::Rect() { return CPB_Rect{0, 0, Width(), Height()}; }

CPB_Offscreen* CPB_Context3d::GetInternalOffscreen() { return mInternalOffscreen; }

int32_t* CPB_Context3d::GetInternalZBuffer() { return mInternalZBuffer; }

CPB_LineScanner* CPB_Context3d::GetScannerLines() { return &mLineScanner; }

// ---- blitting ----

unsigned char CPB_Context3d::GetDitherBlit() {
  return mInternalOffscreen && mInternalOffscreen->mBlitType == CPB_Offscreen::kBlitOther;
}

unsigned char CPB_Context3d::SetDitherBlit(unsigned char on) {
  if (!mInternalOffscreen) return 0;
  mInternalOffscreen->SetBlitType(on ? CPB_Offscreen::kBlitOther : CPB_Offscreen::kBlitCopy);
  return 1;
}

void CPB_Context3d::SetBlitOffset(int x, int y) {
  mBlitOffset[0] = x;
  mBlitOffset[1] = y;
}

unsigned char CPB_Context3d::BlitDC(HostBitmapContext* ctx) {
  if (!mInternalOffscreen && !HWAccelerated()) return 0;
  // The clip rectangle is the source, and the same rectangle moved by the blit offset is the
  // destination: 0,0 to 100,50 with offset 10,20 lands at 10,20 to 110,70.
  CPB_Rect src = mClipRect;
  CPB_Rect dst{src.left + mBlitOffset[0], src.top + mBlitOffset[1], src.right + mBlitOffset[0],
               src.bottom + mBlitOffset[1]};
  if (IsEmpty(src) || IsEmpty(dst)) return 1;
  if (!mInternalOffscreen) return 0;
  // At 16 bits the copy blit is forced and stays set, so it overrides an earlier SetDitherBlit.
  if (Depth() == 16) mInternalOffscreen->SetBlitType(CPB_Offscreen::kBlitCopy);
  mInternalOffscreen->Blit(ctx, &dst, &src, true);
  return 1;
}

// ---- render hints ----

void CPB_Context3d::SetRenderHint(unsigned int hint, unsigned int value) {
  switch (hint) {
    case kPB_RenderHintExplicitZClear:
      mExplicitZClear = static_cast<unsigned char>(value);
      break;
    case 2:
      SetPerspectiveCorrect(static_cast<unsigned char>(value));
      break;
    case 3:
      SetTextureClamping(static_cast<unsigned char>(value));
      break;
    case 4:
      SetTextureFiltering(static_cast<unsigned char>(value));
      break;
    case 5:
      mScannerTexture.mWholePolygons = static_cast<uint8_t>(value);
      break;
    case 6:
      // The three scanners are set to the same value together, so one comparison decides whether
      // the refresh can be skipped.
      if (value != mScannerTexture.mTextureAlpha) {
        mScannerTextureRGB.mTextureAlpha = mScannerTexture.mTextureAlpha = mScannerEnv.mTextureAlpha =
            static_cast<uint8_t>(value);
        UpdateScanners(3);
      }
      break;
    case 7:
      mScannerTexture.mFlatColor = value;
      break;
    case 9:
      PB_SetEnvDitherAmount(static_cast<int32_t>(value));
      break;
    case kPB_RenderHintAlphaTableInvert:
      if (value != mAlphaTableInvert) {
        mAlphaTableInvert = static_cast<unsigned char>(value);
        for (CPB_Scanner* sc : PolygonScanners()) sc->SetAlphaTableInvert(mAlphaTableInvert);
      }
      break;
    case 13:
      if (value != mScannerEnv.mLightMapMode) {
        mScannerEnv.mLightMapMode = static_cast<uint8_t>(value);
        UpdateScanners(3);
      }
      break;
    case kPB_RenderHintIntOption:
      mRenderHint14 = static_cast<int32_t>(value);
      break;
    case kPB_RenderHintPickXY:
      // The flag, the pick scanner and the line callback change together, so polygon and line hits
      // go to the same list. Hits already in the other list stay there until ClearPickArray.
      mPickRecordsXY = value != 0;
      mScannerPick.mPositional = mPickRecordsXY;
      mLineScanner.pickProc = mPickRecordsXY ? &PB_C3D_AddPickProcXY : &PB_C3D_AddPickProc;
      break;
    case kPB_RenderHintPickRecord:
      // Records a hit without drawing, with the current pick ID at the depth of mClipZ. Depth 1.0
      // becomes 134217728 and 0.5 becomes 67108864; NaN or a value outside the int range becomes
      // 0. In positional mode nothing is recorded.
      if (!mScannerPick.mPositional) {
        CPB_ScannerPick::sZID r{};
        r.id = mPickID;
        const double z = std::trunc(static_cast<double>(mClipZ) * 134217728.0);
        r.z = z > -2147483648.0 && z < 2147483647.0 ? static_cast<int32_t>(z) : 0;
        mScannerPick.mHits.Append(r);
      }
      break;
    case kPB_RenderHintPushLineZ:
      UpdateZTranslate();
      break;
    default:
      break;
  }
}

unsigned int CPB_Context3d::GetRenderHint(unsigned int hint) {
  switch (hint) {
    case kPB_RenderHintExplicitZClear:
      return mExplicitZClear;
    case 2:
      return GetPerspectiveCorrect();
    case 3:
      return mScannerTexture.mClamping;
    case 4:
      return mScannerTexture.mFiltering;
    case 5:
      return mScannerTexture.mWholePolygons;
    case 6:
      return mScannerTexture.mTextureAlpha;
    case 7:
      return mScannerTexture.mFlatColor;
    case 9:
      return static_cast<unsigned int>(gEnvDitherAmt);
    case kPB_RenderHintAlphaTableInvert:
      return mAlphaTableInvert;
    case 13:
      return mScannerEnv.mLightMapMode;
    case kPB_RenderHintIntOption:
      return static_cast<unsigned int>(mRenderHint14);
    case kPB_RenderHintOne:
      return 1;
    case kPB_RenderHintPickXY:
      return mPickRecordsXY;
    default:
      return 0;
  }
}

void CPB_Context3d::SetLineBias(float bias) {
  mLineBias = bias;
  // The unit is mZStep over 4096, 32768 with the constructor's step, so a bias of 0.5 gives 16384.
  // NaN or an out-of-range product gives 0. UpdateZTranslate has to run before the line scanners
  // see it.
  const float v = static_cast<float>(mZStep >> 12) * bias;
  mLineZBias = v > -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : 0;
}

float CPB_Context3d::GetLineBias() { return mLineBias; }

// ---- clip rectangle ----

void CPB_Context3d::SetClipRect(CPB_Rect r) {
  // The rectangle comes in port units and is stored in pixels; only x is scaled.
  if (mPortScale != 1.0f) {
    r.left = ScaleCoord(r.left, mPortScale);
    r.right = ScaleCoord(r.right, mPortScale);
  }
  // Nothing may draw outside the attached pixels.
  if (mBucket.mValid) r = Intersect(r, CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight});
  mClipRect = r;
  if (mBucket.mValid) UpdateScanners(2);
}

void CPB_Context3d::SetClipRect(CPB_Rect* r) {
  SetClipRect(r ? *r : CPB_Rect{0, 0, mBucket.mWidth, mBucket.mHeight});
}

// Turns the stored pixels back into port units. Both conversions truncate, so a coordinate can
// come back smaller: at scale 1.5, 7 is stored as 10 and read as 6.
CPB_Rect CPB_Context3d::GetClipRect() {
  if (mPortScale == 1.0f) return mClipRect;
  CPB_Rect r = mClipRect;
  r.left = ScaleCoord(r.left, 1.0f / mPortScale);
  r.right = ScaleCoord(r.right, 1.0f / mPortScale);
  return r;
}

// ---- scanners ----

std::array<CPB_Scanner*, 8> CPB_Context3d::PolygonScanners() {
  return {&mScannerFlat, &mScannerGouraud, &mScannerIntensity, &mScannerSketch,
          &mScannerTextureRGB, &mScannerTexture, &mScannerEnv, &mScannerPick};
}

// Each group pushes one kind of state: 0 the bucket with the clip, 1 the z memory, 2 the clip
// alone, 3 the draw mode, 4 antialiasing. A setter refreshes just the group it touched. The result
// is the bucket's depth, even for an unknown group.
int CPB_Context3d::UpdateScanners(unsigned int which) {
  switch (which) {
    case 0:
      for (CPB_Scanner* sc : PolygonScanners()) {
        sc->SetBucket(&mBucket);
        sc->SetClipRect(mClipRect);
      }
      // Without a valid blend source of its own, the texture scanner blends from the bucket it
      // draws to.
      mScannerTexture.mBlendSource = mBlendSource.mValid ? mBlendSource : mBucket;
      mLineScanner.bucket = mBucket.mValid ? &mBucket : nullptr;
      mLineScannerEnv.bucket = mLineScanner.bucket;
      break;
    case 1: {
      // The scanners address z rows by the colour bucket's width: a z buffer
      // of another shape is not handed on.
      const bool fits = mZBuffer && mZBucket.mWidth == mBucket.mWidth && mZBucket.mHeight >= mBucket.mHeight;
      // A 640 by 600 z buffer serves a 640 by 480 bucket, since the extra rows just go unused; one
      // 800 wide does not, as its rows start elsewhere.
      int32_t* z = fits ? mZBuffer : nullptr;
      int32_t* active = mZBufferActive ? z : nullptr;
      for (CPB_Scanner* sc : PolygonScanners()) sc->mZBuffer = active;
      // Picking keeps the z memory even when z buffering is switched off for drawing.
      mScannerPick.mZBuffer = z;
      mLineScanner.zBuffer = active;
      mLineScannerEnv.zBuffer = active;
      // Comes after the pointers are stored, so that UpdateScanner runs with the new z memory in
      // place.
      UpdateScannerProcs();
      break;
    }
    case 2:
      for (CPB_Scanner* sc : PolygonScanners()) sc->SetClipRect(mClipRect);
      mLineScanner.clip = mClipRect;
      mLineScannerEnv.clip = mClipRect;
      break;
    case 3:
      UpdateScannerProcs();
      break;
    case 4:
      mLineScanner.SetAntiAlias(mAntiAlias);
      mLineScannerEnv.SetAntiAlias(mAntiAlias);
      break;
    default:
      break;
  }
  return mBucket.mPixelBits;
}

void CPB_Context3d::UpdateScannerProcs() {
  // The pick scanner is left out, so its mode does not follow the draw flags.
  for (CPB_Scanner* sc : PolygonScanners())
    if (sc != &mScannerPick) sc->mMode = mDrawFlags;
  mLineScanner.zWrite = (mDrawFlags & kPB_DrawZWrite) ? 1 : 0;
  mLineScannerEnv.zWrite = mLineScanner.zWrite;
  // The modes above are stored even without pixels, while UpdateScanner waits for a valid bucket;
  // AttachBucket refreshes the scanners then.
  if (!mBucket.mValid) return;
  for (CPB_Scanner* sc : {static_cast<CPB_Scanner*>(&mScannerFlat), static_cast<CPB_Scanner*>(&mScannerGouraud),
                          static_cast<CPB_Scanner*>(&mScannerIntensity), static_cast<CPB_Scanner*>(&mScannerSketch),
                          static_cast<CPB_Scanner*>(&mScannerTexture), static_cast<CPB_Scanner*>(&mScannerEnv),
                          static_cast<CPB_Scanner*>(&mScannerPick), static_cast<CPB_Scanner*>(&mScannerTextureRGB)})
    sc->UpdateScanner();
}

// ---- draw flags and per-scanner settings ----

void CPB_Context3d::SetDrawFlags(uint32_t flags) {
  mDrawFlags = flags;
  UpdateScannerProcs();
}

uint32_t CPB_Context3d::GetDrawFlags() { return mDrawFlags; }

void CPB_Context3d::SetDrawFlag(uint32_t flag, unsigned char on) {
  // From the initial flags 14, turning 4 off leaves 10 and turning 1 on gives 15. The argument may
  // carry several bits; GetDrawFlag then answers 1 if any of them is set.
  SetDrawFlags(on ? mDrawFlags | flag : mDrawFlags & ~flag);
}

unsigned char CPB_Context3d::GetDrawFlag(uint32_t flag) { return (mDrawFlags & flag) != 0; }

void CPB_Context3d::SetOpacity(float opacity) {
  if (opacity == mOpacity) return;
  // The field keeps the value as given, so GetAlpha may return one outside 0 to 1; only the
  // scanners get the limited one.
  mOpacity = opacity;
  const float o = opacity > 0.0f ? (opacity < 1.0f ? opacity : 1.0f) : 0.0f;  // NaN gives 0
  // Alpha runs from 0 to 256, not 255: opacity 0.5 gives 128 and 1.0 gives 256.
  const int a = static_cast<int>(o * 256.0f);
  for (CPB_Scanner* sc : {static_cast<CPB_Scanner*>(&mScannerFlat), static_cast<CPB_Scanner*>(&mScannerGouraud),
                          static_cast<CPB_Scanner*>(&mScannerEnv), static_cast<CPB_Scanner*>(&mScannerTexture),
                          static_cast<CPB_Scanner*>(&mScannerTextureRGB)})
    sc->mAlpha = a;
  mLineScanner.SetAlpha(static_cast<unsigned>(a));
  mLineScannerEnv.SetAlpha(static_cast<unsigned>(a));
  UpdateScannerProcs();
}

float CPB_Context3d::GetAlpha() { return mOpacity; }

void CPB_Context3d::SetZBufferActive(unsigned char on) {
  mZBufferActive = on;
  UpdateScanners(1);
}

unsigned char CPB_Context3d::GetZBufferActive() { return mZBufferActive; }

void CPB_Context3d::SetBackFaceDirection(unsigned char direction) {
  mBackFaceDirection = direction;
  UpdateDecoders(mDecoderOffset, 1);
}

void CPB_Context3d::SetBackFaceCulling(unsigned char on) {
  // Stored the other way round: culling on means back faces are not drawn.
  mDrawBackFaces = on ? 0 : 1;
  UpdateDecoders(mDecoderOffset, 1);
}

void CPB_Context3d::SetDiffuseColor(CPB_Point3d c) { mDiffuseColor = c; }

// ---- drawing entry points ----

Decoder_Base* CPB_Context3d::CurrentDecoder() {
  // Must come before the choice of decoder. The texture manager can be shared, so a texture bound
  // here may have been freed through another holder.
  DropTexturesFreedElsewhere();
  return GetDecoderBase(-1);
}

// The indexed drawing calls all take this route: choose the decoder anew, then let it walk the
// indices. With no decoder for the state, nothing is drawn and nothing is reported.
void CPB_Context3d::RenderPolygon(const unsigned int* indices, unsigned int count, CPB_Point3d* color) {
  if (Decoder_Base* d = CurrentDecoder()) d->DecodePolygon(indices, count, color);
}

void CPB_Context3d::RenderTriangles(const unsigned int* indices, unsigned int count, CPB_Point3d* color) {
  if (Decoder_Base* d = CurrentDecoder()) d->DecodeTriangles(indices, count, color);
}

void CPB_Context3d::RenderQuads(const unsigned int* indices, unsigned int count, CPB_Point3d* color) {
  if (Decoder_Base* d = CurrentDecoder()) d->DecodeQuads(indices, count, color);
}

void CPB_Context3d::RenderTriStrip(const unsigned int* indices, unsigned int count, CPB_Point3d* color) {
  if (Decoder_Base* d = CurrentDecoder()) d->DecodeTriStrip(indices, count, color);
}

void CPB_Context3d::RenderQuadStrip(const unsigned int* indices, unsigned int count, CPB_Point3d* color) {
  if (Decoder_Base* d = CurrentDecoder()) d->DecodeQuadStrip(indices, count, color);
}

void CPB_Context3d::RenderTriFan(const unsigned int* indices, unsigned int count, CPB_Point3d* color) {
  if (Decoder_Base* d = CurrentDecoder()) d->DecodeTriFan(indices, count, color);
}

void CPB_Context3d::RenderPointCloud(const unsigned int* indices, unsigned int count, CPB_Point3d* color) {
  if (Decoder_Base* d = CurrentDecoder()) d->DecodePointCloud(indices, count, color);
}

void CPB_Context3d::RenderLineStrip(const unsigned int* indices, unsigned int count, CPB_Point3d* color) {
  if (Decoder_Base* d = CurrentDecoder()) d->DecodeLineStrip(indices, count, color, 1);
}

// Shares DecodeLineStrip with RenderLineStrip; the last argument, 0 here and 1 there, tells
// separate lines from a connected strip.
void CPB_Context3d::RenderLines(const unsigned int* indices, unsigned int count, CPB_Point3d* color) {
  if (Decoder_Base* d = CurrentDecoder()) d->DecodeLineStrip(indices, count, color, 0);
}

// A null colour falls back to the diffuse colour. The endpoints go straight to the line scanner,
// with no decoder in between.
void CPB_Context3d::RenderLine(float x0, float y0, float x1, float y1, CPB_Point3d* color, float alpha) {
  RenderLine(x0, y0, x1, y1, PB_TranslateColor(32, color ? *color : mDiffuseColor), alpha);
}

void CPB_Context3d::RenderLine(float x0, float y0, float x1, float y1, unsigned int color, float alpha) {
  mLineScanner.SetColor(color);
  // This alpha is on the scanner's scale of 0 to 256, not the 0 to 1 of SetOpacity: 128 is half,
  // and 1.0 reaches the scanner as 1.
  const float a = alpha > 0.0f ? (alpha < 256.0f ? alpha : 256.0f) : 0.0f;  // NaN gives 0
  mLineScanner.SetAlpha(static_cast<unsigned>(a));
  mLineScanner.RealLineTo(x0, y0, x1, y1);
}

void CPB_Context3d::SetAntiAlias(unsigned char on) {
  mAntiAlias = on;
  UpdateScanners(4);
}

unsigned char CPB_Context3d::GetAntiAlias() { return mAntiAlias; }

// ---- picking ----

namespace {

int CompareZID(CPB_ScannerPick::sZID& a, CPB_ScannerPick::sZID& b, void*) {
  return static_cast<int32_t>(static_cast<uint32_t>(b.z) - static_cast<uint32_t>(a.z));
}

int CompareZIDXY(CPB_ScannerPick::sZIDXY& a, CPB_ScannerPick::sZIDXY& b, void*) {
  return static_cast<int32_t>(static_cast<uint32_t>(b.z) - static_cast<uint32_t>(a.z));
}

// Returns the list's own storage, sorted in place on request, or null when the list is empty. The
// pointer is good only until the list next changes.
template <class T>
void* SortedRecords(CPB_Array<T>& list, unsigned char sort, int (*compare)(T&, T&, void*)) {
  const int n = list.mCount;
  if (n <= 0 || !list.mData) return nullptr;
  if (sort && n == 2) {
    // Two records need one comparison and no sorter; the smaller z goes first, so z 9 and 4 come
    // out as 4 and 9.
    if (list.mData[1].z < list.mData[0].z) {
      const T t = list.mData[0];
      list.mData[0] = list.mData[1];
      list.mData[1] = t;
    }
  } else if (sort && n > 2) {
    CPB_ArraySorter<T> sorter(&list);
    sorter.compare = compare;
    // When the sorter is not ready the sort is skipped, and the records come back in their present
    // order.
    if (sorter.ready) sorter.FastQuickSortElems(&list, 0, static_cast<unsigned>(n - 1), nullptr);
  }
  return list.mData;
}

}  // namespace

// The ID is copied to both recorders, the pick scanner and the line scanner, so it applies to hits
// made from now on.
void CPB_Context3d::SetPickID(unsigned long long id) {
  mPickID = id;
  mScannerPick.mPickID = id;
  mLineScanner.pickID = id;
}

// Callback for the line scanner; context is the pointer the constructor stored in pickProcData.
// Line hits join the polygon hits in mHits, so they are counted and sorted together.
void PB_C3D_AddPickProc(int z, unsigned long long id, int x, int y, void* context) {
  if (!context) return;
  CPB_ScannerPick::sZID r{id, z, x, y};
  static_cast<CPB_Context3d*>(context)->mScannerPick.mHits.Append(r);
}

void PB_C3D_AddPickProcXY(int z, unsigned long long id, int x, int y, void* context) {
  if (!context) return;
  CPB_ScannerPick::sZIDXY r{id, z, x, y};
  static_cast<CPB_Context3d*>(context)->mScannerPick.mHitsXY.Append(r);
}

unsigned long long CPB_Context3d::GetPickID() { return mPickID; }

void CPB_Context3d::ClearPickArray() {
  // A list with fixed storage is left as it is. Otherwise both lists are emptied, whichever mode
  // is on.
  if (!(mScannerPick.mHits.mFlags & CPB_Array<CPB_ScannerPick::sZID>::kFixed)) mScannerPick.mHits.SetCount(0);
  if (!(mScannerPick.mHitsXY.mFlags & CPB_Array<CPB_ScannerPick::sZIDXY>::kFixed)) mScannerPick.mHitsXY.SetCount(0);
}

unsigned int CPB_Context3d::GetPickCount() {
  // Counts the list of the current mode only; a negative count reads as 0.
  const int n = mScannerPick.mPositional ? mScannerPick.mHitsXY.mCount : mScannerPick.mHits.mCount;
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

// The record type depends on the mode: sZIDXY when positions are recorded, sZID otherwise. A
// caller has to read the pointer as the matching type, and GetPickCount gives the length of the
// same list.
void* CPB_Context3d::GetPickArray(unsigned char sort) {
  if (mScannerPick.mPositional) return SortedRecords(mScannerPick.mHitsXY, sort, &CompareZIDXY);
  return SortedRecords(mScannerPick.mHits, sort, &CompareZID);
}
