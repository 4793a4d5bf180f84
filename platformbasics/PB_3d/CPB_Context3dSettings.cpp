// Render modes and their decoders, settings handed to the scanners, float
// hints, index lists and the shared texture table of the software context.

#include <cstring>

#include <initializer_list>

#include "CPB_Context3d.h"
#include "CPB_MipMap.h"

namespace {

// A power of two has one set bit, so clearing the lowest one leaves 0: 64 & 63 is 0, while 96 & 95
// is 64. The v > 0 test is needed because 0 would pass the bit test as well.
bool PowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

// A negative mode stands for the current render mode. Modes without a case of their own, 0 and 5
// among them, get mDecoderG. The result points at a member of the context, so the caller must not
// delete it.
Decoder_Base* CPB_Context3d::GetDecoder(int mode) {
  switch (mode < 0 ? mRenderMode : mode) {
    case 1: return &mDecoderI;
    case 2: return &mDecoderS;
    case 3: return &mDecoderF;
    case 7: return &mDecoderW;
    case 8: return &mDecoderP;
    case 9:
    case 13: return &mDecoderPick;
    case 4:
    case 6: return &mDecoderT;
    case 10: return &mDecoderE;
    case 11:
    case 12: return &mDecoderET;
    default: return &mDecoderG;
  }
}

// The cases must stay grouped as in GetDecoder, because GetDecoderBase swaps one function for the
// other on mZClipped alone.
Decoder_Base* CPB_Context3d::GetDecoderClipped(int mode) {
  switch (mode < 0 ? mRenderMode : mode) {
    case 1: return &mDecoderIC;
    case 2: return &mDecoderSC;
    case 3: return &mDecoderFC;
    case 7: return &mDecoderWC;
    case 8: return &mDecoderPC;
    case 9:
    case 13: return &mDecoderPickC;
    case 4:
    case 6: return &mDecoderTC;
    case 10: return &mDecoderEC;
    case 11:
    case 12: return &mDecoderETC;
    default: return &mDecoderGC;
  }
}

// TransformVertices sets mZClipped, so the answer fits the current vertices only once they have
// been transformed.
Decoder_Base* CPB_Context3d::GetDecoderBase(int mode) {
  return mZClipped ? GetDecoderClipped(mode) : GetDecoder(mode);
}

// Runs from SetRenderMode and from BindColorTexture, so a new mode and a new texture both reach
// the scanners here.
void CPB_Context3d::SetTextureMode() {
  const int m = mRenderMode;
  mScannerEnv.mMode12 = mLineScannerEnv.mMode12 = m == 12 ? 1 : 0;
  // Mode 12 scales the texel by the surface colour in the spans.
  mScannerEnv.mUseEnvColor = mScannerEnv.mMode12;
  const bool textured = mTextureBucket.mValid && mTextureBucket.mBaseAddr;
  if (m != 5 || !textured) mScannerGouraud.SetTexture(nullptr, 0);
  const bool linesTextured = m == 4 || m == 5 || m == 6 || m == 10 || m == 11 || m == 12;
  for (CPB_LineScanner* ls : {&mLineScanner, static_cast<CPB_LineScanner*>(&mLineScannerEnv)}) {
    // mTexture is null while no colour texture is bound, so a textured mode can still hand over
    // null.
    ls->SetTexture(linesTextured ? mTexture : nullptr, 0);
    if (linesTextured) ls->UpdateTextureScale();
  }
}

// Lowers the mode to one the inputs can feed. The order of the tests matters, as a later one may
// lower the result again: mode 11 with neither texture nor environment map becomes 10, then 3. The
// return value is 1 even when the mode has changed.
unsigned char CPB_Context3d::ValidateSettings() {
  int m = mRenderMode;
  // An image without texture coordinates does not count as a texture, nor does one such as 256 by
  // 100 with a side that is not a power of two.
  const bool texture = mInputTexCoords && mTextureBucket.mValid && PowerOfTwo(mTextureBucket.mWidth) &&
                       PowerOfTwo(mTextureBucket.mHeight);
  const CPB_PixelBucket& env = mScannerEnv.mEnvBucket;
  const bool envMap = env.mValid && env.mWidth == 256 && env.mHeight == 256;
  if (!texture && (m == 4 || m == 6 || m == 11 || m == 12)) m = 10;
  if (!envMap && (m == 10 || m == 11 || m == 12)) m = texture ? 4 : 3;
  if (!mInputNormals) {
    if (m == 6 || m == 11 || m == 12) m = texture ? 4 : 3;
    // Mode 10 can also come from the first test: mode 12 with an environment map but no texture
    // and no normals turns into 10 there and into 3 here.
    if (m == 0 || m == 10) m = 3;
  }
  SetRenderMode(m);
  return 1;
}

void CPB_Context3d::SetRenderHintf(unsigned int hint, float value) {
  switch (hint) {
    case 8:
      // Setting the same amount again skips the refresh of the decoders.
      if (value != mEnvAmount) {
        mEnvAmount = value;
        UpdateDecoders(mDecoderOffset, 2);
      }
      break;
    case 10:
      mBumpStrength = value;
      mScannerEnv.SetBumpStrength(value);
      break;
    case 11:
      // The factor is kept in the bound mip map, not in the context: without a map the value is
      // dropped, and GetRenderHintf then answers 0.
      if (mTextureMipMap) mTextureMipMap->SetLevelFactor(value);
      break;
    default:
      break;
  }
}

float CPB_Context3d::GetRenderHintf(unsigned int hint) {
  switch (hint) {
    case 8: return mEnvAmount;
    case 10: return mBumpStrength;
    case 11: return mTextureMipMap ? mTextureMipMap->mGradFactor : 0.0f;
    default: return 0.0f;
  }
}

void CPB_Context3d::SetRenderHint2f(unsigned int, CPB_Point2d) {}
CPB_Point2d CPB_Context3d::GetRenderHint2f(unsigned int) { return CPB_Point2d{0, 0}; }
void CPB_Context3d::SetRenderHint3f(unsigned int, CPB_Point3d) {}
CPB_Point3d CPB_Context3d::GetRenderHint3f(unsigned int) { return CPB_Point3d{0, 0, 0}; }

void CPB_Context3d::SetPerspectiveCorrect(unsigned char on) {
  // The three flags change together, which is why the getter can read just one of them.
  mScannerTexture.mPerspective = mScannerTextureRGB.mPerspective = mScannerEnv.mPerspective = on;
}

unsigned char CPB_Context3d::GetPerspectiveCorrect() { return mScannerTexture.mPerspective; }

void CPB_Context3d::SetBlendSource(CPB_PixelBucket* bucket) {
  // The record itself is copied, so the caller may reuse its bucket afterwards; null clears the
  // copy.
  if (bucket)
    mBlendSource = *bucket;
  else
    std::memset(static_cast<void*>(&mBlendSource), 0, sizeof(mBlendSource));
}

void CPB_Context3d::SetNormalIndices(const unsigned int* indices) { mNormalIndices = indices; }

void CPB_Context3d::SetTextureIndices(const unsigned int* indices) { mTextureIndices = indices; }

void CPB_Context3d::SetPolyNormals(CPB_Point3d* normals) {
  // Only the decoder for the current mode and clip state gets the normals, so both must be settled
  // before this call.
  if (Decoder_Base* d = GetDecoderBase(-1)) d->mPolyNormals = d->mPolyNormal = normals;
}

// The three-list forms: normal and texture index lists for one call.
#define PB_RENDER_WITH_LISTS(Name)                                                                        \
  void CPB_Context3d::Name(const unsigned int* v, const unsigned int* n, const unsigned int* t,            \
                           unsigned int count, CPB_Point3d* color) {                                      \
    SetNormalIndices(n);                                                                                  \
    SetTextureIndices(t);                                                                                 \
    Name(v, count, color);                                                                                \
    SetNormalIndices(nullptr);                                                                            \
    SetTextureIndices(nullptr);                                                                           \
  }
// The inner call has three arguments and so picks the plain overload. Clearing the lists
// afterwards also drops any list set earlier through SetNormalIndices or SetTextureIndices.
PB_RENDER_WITH_LISTS(RenderPolygon)
PB_RENDER_WITH_LISTS(RenderTriangles)
PB_RENDER_WITH_LISTS(RenderQuads)
PB_RENDER_WITH_LISTS(RenderTriStrip)
PB_RENDER_WITH_LISTS(RenderQuadStrip)
PB_RENDER_WITH_LISTS(RenderTriFan)
PB_RENDER_WITH_LISTS(RenderPointCloud)
PB_RENDER_WITH_LISTS(RenderLineStrip)
PB_RENDER_WITH_LISTS(RenderLines)
#undef PB_RENDER_WITH_LISTS

void CPB_Context3d::RenderPoint(float x, float y, CPB_Point3d* color, float alpha) {
  RenderPoint(x, y, PB_TranslateColor(32, color ? *color : mDiffuseColor), alpha);
}

void CPB_Context3d::RenderPoint(float x, float y, unsigned int color, float alpha) {
  mLineScanner.SetColor(color);
  // The range is limited before the cast, since converting a negative or too large float to
  // unsigned is undefined. Thus 300 becomes 256 and -5 becomes 0.
  const float a = alpha > 0.0f ? (alpha < 256.0f ? alpha : 256.0f) : 0.0f;  // NaN gives 0
  mLineScanner.SetAlpha(static_cast<unsigned>(a));
  mLineScanner.PlotPoint(x, y);
}

// ---- textures and environment maps ----

void CPB_Context3d::SetTextureClamping(unsigned char on) {
  mScannerTexture.mClamping = mScannerEnv.mClamping = mScannerTextureRGB.mClamping = on;
  // The procedures are chosen anew once all three flags are set.
  UpdateScannerProcs();
}

unsigned char CPB_Context3d::GetTextureClamping() { return mScannerTexture.mClamping; }

void CPB_Context3d::SetTextureFiltering(unsigned char on) {
  mScannerTexture.mFiltering = mScannerEnv.mFiltering = mScannerTextureRGB.mFiltering = on;
  UpdateScannerProcs();
}

unsigned char CPB_Context3d::GetTextureFiltering() { return mScannerTexture.mFiltering; }

