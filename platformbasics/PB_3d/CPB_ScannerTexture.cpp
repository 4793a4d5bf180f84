/*
 * Picks span procedures for textured and environment-mapped polygons and prepares the planes those
 * procedures step along. The selection functions turn texture format, destination depth, draw mode
 * and alpha into stage masks, and UpdateScanner fetches the matching procedures. The scan methods
 * then set up the edges, compute the depth, colour and texture planes and walk the bands, so
 * UpdateScanner has to run after a state change and before the polygons that depend on it. Texture
 * coordinates occupy channels 3 and 4, behind the colour channels. The height silhouette at the
 * end is separate: it climbs edge pairs from the bottom up against a per-thread table of columns.
 */
#include "CPB_ScannerTexture.h"

#include <cstring>

#include <cmath>

#include "CPB_EdgeScanner.h"
#include "CPB_MipMap.h"
#include "CPB_TextureMulTable.h"
#include "CPB_TextureSpans.h"

namespace {

// The mode word with the depth bits dropped when there is no z buffer.
uint32_t EffectiveMode(const CPB_Scanner* s) {
  uint32_t m = s->mMode;
  // With the depth bits removed here, no mask chosen later can ask for a depth stage without a
  // buffer.
  if (!s->mZBuffer) m &= ~(kPB_DrawZRead | kPB_DrawZWrite);
  return m;
}

// Depth bits of a colour case, or the depth-only mask; false for a mode
// that draws nothing.
bool ColourCase(uint32_t m, uint32_t& depth, uint32_t& depthOnly) {
  // With the dither bit set aside, 2, 6, 10 and 14 draw colour. 8 and 12 touch depth alone, and
  // every other value returns false with an empty mask.
  const uint32_t c = m & ~kPB_DrawAlphaDither;
  depth = ((c & kPB_DrawZRead) ? kPB_StageZTest : 0u) | ((c & kPB_DrawZWrite) ? kPB_StageZWrite : 0u);
  depthOnly = 0;
  if (c == 2 || c == 6 || c == 10 || c == 14) return true;
  if (c == 8) depthOnly = kPB_StageZWrite;
  if (c == 12) depthOnly = kPB_StageZWrite | kPB_StageZTest;
  return false;
}

// Scan-factory rule: translucent (alpha at most 255) adds 0x40 with
// dithered translucency, 0x20 without.
CPB_EnvSlot ScanRule(const CPB_Scanner* s, uint32_t base, uint8_t traits) {
  const uint32_t m = EffectiveMode(s);
  uint32_t depth, depthOnly;
  // A mode without colour ignores the base mask and returns the depth-only mask, which may be 0.
  if (!ColourCase(m, depth, depthOnly)) return CPB_EnvSlot{depthOnly, traits};
  uint32_t mask = base | depth;
  // The unsigned cast makes a negative alpha a huge number, so -1 counts as opaque just as 256
  // does, while 0 to 255 are translucent.
  if (static_cast<uint32_t>(s->mAlpha) <= 255u) mask |= (m & kPB_DrawAlphaDither) ? kPB_StageDither : kPB_StageBlend;
  return CPB_EnvSlot{mask, traits};
}

// Environment-factory rule (bases that already blend): 0x40 only for
// dithered translucency.
CPB_EnvSlots EnvRule(const CPB_Scanner* s, uint32_t base, uint32_t affine, uint32_t persp, uint8_t traits) {
  const uint32_t m = EffectiveMode(s);
  uint32_t depth, depthOnly;
  // Without colour there is nothing to tell the three variants apart, so all of them get the same
  // depth mask.
  if (!ColourCase(m, depth, depthOnly)) {
    const CPB_EnvSlot one{depthOnly, traits};
    return CPB_EnvSlots{one, one, one};
  }
  // Translucency without dithering adds no bit here, because the base masks passed in already
  // blend.
  const bool dithered =
      static_cast<uint32_t>(s->mAlpha) <= 255u && (m & kPB_DrawColor) && (m & kPB_DrawAlphaDither);
  const uint32_t add = depth | (dithered ? kPB_StageDither : 0u);
  return CPB_EnvSlots{{base | add, traits}, {affine | add, traits}, {persp | add, traits}};
}

}  // namespace

// Chooses the affine and perspective masks for a coloured, textured polygon. No texture asks for
// the untextured fallback through the last field; an unsupported texel or destination depth gives
// empty masks without that fallback.
CPB_TextureSlots PB_SelectTextureRGBSlots(const CPB_ScannerTextureRGB* s) {
  const CPB_EnvSlot none{0, CPB_EnvSlot::kPlain};
  if (!s->mTexture) return CPB_TextureSlots{none, none, true};
  // An invalid bucket is treated as 0 bits deep, which fails the depth test below.
  const int bits = s->mBucket.mValid ? s->mBucket.mPixelBits : 0;
  if (s->mTexture->mPixelBits != 32 || (bits != 16 && bits != 32)) return CPB_TextureSlots{none, none, false};
  const uint32_t d16 = bits == 16 ? kPB_Stage16 : 0u;
  // This path takes filtered, unclamped textures with alpha; every other combination falls through
  // to the scan rule. Only the affine and perspective results are used, so the first mask passed
  // to EnvRule merely fills its place.
  if (s->mFiltering && !s->mClamping && s->mTextureAlpha) {
    const CPB_EnvSlots e =
        EnvRule(s, 0x21ed21u | d16, 0x216d21u | d16, 0x21ed21u | d16, CPB_EnvSlot::kBilerpA);
    return CPB_TextureSlots{e.affine, e.persp, false};
  }
  // Clamping makes a difference only together with filtering; an unfiltered texture gets the plain
  // trait either way.
  const uint8_t traits =
      !s->mFiltering ? CPB_EnvSlot::kPlain : (s->mClamping ? CPB_EnvSlot::kClampBilerp : CPB_EnvSlot::kBilerp);
  // The affine and perspective masks differ in the single bit 0x8000. The same holds for the other
  // pairs in these selectors, so a change to one mask of a pair normally belongs in both.
  return CPB_TextureSlots{ScanRule(s, 0x16d01u | d16, traits), ScanRule(s, 0x1ed01u | d16, traits), false};
}

CPB_TextureSlots PB_SelectTextureSlots(const CPB_ScannerTexture* s) {
  const CPB_EnvSlot none{0, CPB_EnvSlot::kPlain};
  if (!s->mTexture) return CPB_TextureSlots{none, none, true};
  const int bits = s->mBucket.mValid ? s->mBucket.mPixelBits : 0;
  const int texel = s->mTexture->mPixelBits;
  if ((texel != 8 && texel != 32) || (bits != 16 && bits != 32)) return CPB_TextureSlots{none, none, false};
  const uint32_t d16 = bits == 16 ? kPB_Stage16 : 0u;
  // The order matters: 8-bit texels are handled before the alpha flag is looked at, so that flag,
  // filtering and clamping have no influence on them.
  if (texel == 8) {
    const CPB_EnvSlots e = EnvRule(s, 0x199f20u | d16, 0x191f20u | d16, 0x199f20u | d16, CPB_EnvSlot::kTexel8);
    return CPB_TextureSlots{e.affine, e.persp, false};
  }
  if (s->mTextureAlpha) {
    // With texture alpha the clamping flag is not consulted; filtering alone decides the trait.
    const uint8_t traits = s->mFiltering ? CPB_EnvSlot::kBilerpA : CPB_EnvSlot::kPlain;
    const CPB_EnvSlots e = EnvRule(s, 0x219d20u | d16, 0x211d20u | d16, 0x219d20u | d16, traits);
    return CPB_TextureSlots{e.affine, e.persp, false};
  }
  const uint8_t traits =
      !s->mFiltering ? CPB_EnvSlot::kPlain : (s->mClamping ? CPB_EnvSlot::kClampBilerp : CPB_EnvSlot::kBilerp);
  return CPB_TextureSlots{ScanRule(s, 0x11d00u | d16, traits), ScanRule(s, 0x19d00u | d16, traits), false};
}

// Returns three masks: one for polygons with environment coordinates alone, and an affine and a
// perspective one for polygons that also carry texture coordinates.
CPB_EnvSlots PB_SelectEnvSlots(const CPB_ScannerEnv* s) {
  const CPB_EnvSlot none{0, CPB_EnvSlot::kPlain};
  const int bits = s->mBucket.mValid ? s->mBucket.mPixelBits : 0;
  if (bits != 16 && bits != 32) return CPB_EnvSlots{none, none, none};
  const uint32_t d16 = bits == 16 ? kPB_Stage16 : 0u;
  const bool filter = s->mFiltering != 0;
  // A bump texture outranks texture alpha, which in turn outranks the light map mode. The main
  // mask keeps the plain trait here even when filtering is on, since filtering applies to the two
  // textured passes.
  if (s->mBumpTexture) {
    const uint8_t pass = filter ? CPB_EnvSlot::kBilerp : CPB_EnvSlot::kPlain;
    return CPB_EnvSlots{ScanRule(s, 0x414001u | d16, CPB_EnvSlot::kPlain),
                        ScanRule(s, (filter ? 0x474d01u : 0x434d01u) | d16, pass),
                        ScanRule(s, (filter ? 0x47cd01u : 0x43cd01u) | d16, pass)};
  }
  const uint8_t blendTraits = filter ? CPB_EnvSlot::kBilerpA : CPB_EnvSlot::kPlain;
  if (s->mTextureAlpha) return EnvRule(s, 0x614021u | d16, 0x614d21u | d16, 0x61cd21u | d16, blendTraits);
  if (s->mLightMapMode) return EnvRule(s, 0x1414021u | d16, 0x1414d21u | d16, 0x141cd21u | d16, blendTraits);
  const uint8_t traits = filter ? CPB_EnvSlot::kBilerp : CPB_EnvSlot::kPlain;
  return CPB_EnvSlots{ScanRule(s, 0x414001u | d16, traits), ScanRule(s, 0x414d01u | d16, traits),
                      ScanRule(s, 0x41cd01u | d16, traits)};
}

// The procedures start as the null scan rather than as null pointers, so they can be called before
// the first UpdateScanner.
CPB_ScannerTextureRGB::CPB_ScannerTextureRGB()
    : mTextureAlpha(0),
      mAffineProc(&CPB_Scanner::ScanTwoEdgesNULL),
      mPerspProc(&CPB_Scanner::ScanTwoEdgesNULL),
      mTextureSlots{} {}

void CPB_ScannerTextureRGB::UpdateScanner() {
  // This runs ahead of the hook, so it also happens when the hook replaces the rest of the
  // selection.
  InitMultiplyTables(1);
  if (mUpdateHook && mUpdateHook(this)) return;
  mTextureSlots = PB_SelectTextureRGBSlots(this);
  if (mTextureSlots.gouraud) {
    CPB_ScannerGouraud::UpdateScanner();
    // ScanPlaneUV overwrites mScanProc with one of these two, so both must hold the fallback
    // procedure or it would be lost at the first polygon.
    mAffineProc = mPerspProc = mScanProc;
    return;
  }
  mAffineProc = PB_TextureSpanProc(mTextureSlots.affine);
  mPerspProc = PB_TextureSpanProc(mTextureSlots.persp);
  // Both variants stay stored, and ScanPlaneUV chooses between them again for each polygon, so a
  // change of mPerspective needs no new selection there.
  mScanProc = mPerspective ? mPerspProc : mAffineProc;
}

// Reports the band as done without drawing or moving the edges; the textured spans are reached
// through mScanProc instead.
int CPB_ScannerTextureRGB::ScanTwoEdges(unsigned int, unsigned int, int, int yEnd) { return yEnd; }

void CPB_ScannerTextureRGB::ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2,
                                                  CPB_Point3d* c0, CPB_Point3d* c1, CPB_Point3d* c2,
                                                  CPB_Point2d* t0, CPB_Point2d* t1, CPB_Point2d* t2) {
  // This has to come first, because ComputeUVPlanes reads the origin pixel and the depth
  // gradients.
  CPB_ScannerGouraud::ComputePlaneGradients(p0, p1, p2, c0, c1, c2);
  ComputeUVPlanes(p0, p1, p2, t0, t1, t2);
}

// Fits a plane to u and one to v over the triangle, scaled to texels, and stores each as float and
// as fixed point for the spans.
void CPB_ScannerTextureRGB::ComputeUVPlanes(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point2d* t0,
                                            CPB_Point2d* t1, CPB_Point2d* t2) {
  const float ax = p0->x - p2->x, ay = p0->y - p2->y;
  const float bx = p1->x - p2->x, by = p1->y - p2->y;
  const float det = bx * ay - ax * by;
  // A triangle without area gets zero slopes instead of a division by zero.
  const float inv = det != 0.0f ? 1.0f / det : 0.0f;
  const CPB_Point3d* p[3] = {p0, p1, p2};
  const CPB_Point2d* t[3] = {t0, t1, t2};
  float f[2][3];
  for (int k = 0; k < 3; ++k) {
    // In perspective, u times z is linear across the screen where u itself is not, so the product
    // is interpolated and later divided by z. For u = 0.25 and z = 0.5 the plane holds 0.125, and
    // 0.125 / 0.5 gives back 0.25.
    const float q = mPerspective ? p[k]->z : 1.0f;
    // The offset is added before the multiplication by q; added afterwards, it would be distorted
    // by the later division.
    f[0][k] = (t[k]->x + mTextureOffset[0]) * q;
    f[1][k] = (t[k]->y + mTextureOffset[1]) * q;
  }
  // Distance from the first vertex to the centre of the origin pixel, the point at which all the
  // plane origins are evaluated.
  const float fx = (static_cast<float>(mOriginX) + 0.5f) - p0->x;
  const float fy = (static_cast<float>(mOriginY) + 0.5f) - p0->y;
  // The same conversion as the spans' quotients, so a plane value that does
  // not fit reads the same -2^31 whichever stage produced it.
  auto fixed = [](float v) { return pb_spans::PB_FloatToFixed25(v); };
  // Element 0 is the depth plane, the divisor for the two texture planes stored after it.
  mPerspOrigin[0] = p0->z + fx * mDZDXf + fy * mDZDYf;
  for (int i = 0; i < 2; ++i) {
    float dx = (ay * (f[i][1] - f[i][2]) - by * (f[i][0] - f[i][2])) * inv * mTexelScale[i];
    float dy = (bx * (f[i][0] - f[i][2]) - ax * (f[i][1] - f[i][2])) * inv * mTexelScale[i];
    // A nearly flat triangle can overflow the slopes. Both are cleared together, and before the
    // origin is computed, as an infinite slope would spoil that too.
    if (!std::isfinite(dx) || !std::isfinite(dy)) dx = dy = 0.0f;
    const float origin = mTexelScale[i] * f[i][0] + fx * dx + fy * dy;
    mChannelDXf[3 + i] = dx;
    mChannelDYf[3 + i] = dy;
    mChannelDX[3 + i] = fixed(dx);
    mChannelDY[3 + i] = fixed(dy);
    mChannelOrigin[3 + i] = fixed(origin);
    mPerspOrigin[1 + i] = origin;
  }
  // In perspective mode these are the slopes of u and v multiplied by z, not of u and v
  // themselves.
  mDUDX = mChannelDXf[3];
  mDUDY = mChannelDYf[3];
  mDVDX = mChannelDXf[4];
  mDVDY = mChannelDYf[4];
  // Comes last so that the slopes of this polygon are in place when the mip level is chosen.
  if (mTextureMipMap) SelectMIP(this);
}

CPB_ScannerTexture::CPB_ScannerTexture() : mWholePolygons(0), mFlatColor(0), mBlendSource{} {}

void CPB_ScannerTexture::UpdateScanner() {
  if (mUpdateHook && mUpdateHook(this)) return;
  mTextureSlots = PB_SelectTextureSlots(this);
  if (mTextureSlots.gouraud) {
    CPB_Scanner::UpdateScanner();
    return;
  }
  mAffineProc = PB_TextureSpanProc(mTextureSlots.affine);
  mPerspProc = PB_TextureSpanProc(mTextureSlots.persp);
  // A provisional choice for the current mPerspective; ScanPlaneUV makes it again for each
  // polygon.
  mScanProc = mPerspective ? mPerspProc : mAffineProc;
}

void CPB_ScannerTexture::ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point2d* t0,
                                               CPB_Point2d* t1, CPB_Point2d* t2) {
  // The base version supplies depth gradients without colour planes, and it must precede the
  // texture planes that use them.
  CPB_Scanner::ComputePlaneGradients(p0, p1, p2);
  ComputeUVPlanes(p0, p1, p2, t0, t1, t2);
}

CPB_ScannerEnv::CPB_ScannerEnv() : mMode12(0), mSlots{} {
  // SetColor turns this into the bytes 255, 128 and 204, so the packed 32-bit colour starts as
  // 0xff80cc.
  CPB_Point3d c{1.0f, 0.5f, 0.8f};
  SetColor(&c);
}

void CPB_ScannerEnv::UpdateScanner() {
  InitMultiplyTables(1);
  if (mUpdateHook && mUpdateHook(this)) return;
  mSlots = PB_SelectEnvSlots(this);
  // Without a map nothing is drawn (the spans would read no texels).
  if (!mEnvBucket.mRow0) {
    // All three are replaced, since ScanPlaneEnvUV takes its procedure from the other two and not
    // from mScanProc.
    mScanProc = mAffineProc = mPerspProc = &CPB_Scanner::ScanTwoEdgesNULL;
    return;
  }
  // The main procedure serves polygons without texture coordinates and stays in mScanProc between
  // calls.
  mScanProc = PB_TextureSpanProc(mSlots.main);
  mAffineProc = PB_TextureSpanProc(mSlots.affine);
  mPerspProc = PB_TextureSpanProc(mSlots.persp);
}

int CPB_ScannerEnv::ScanTwoEdges(unsigned int, unsigned int, int, int yEnd) { return yEnd; }

// Stores the colour in every form the spans may need: packed for both depths, as scaled 5-bit
// levels, as bytes and as halved levels. The entries depend on each other, so change them
// together. A null colour keeps the previous one.
void CPB_ScannerEnv::SetColor(CPB_Point3d* colour) {
  if (!colour) return;
  auto byte = [](float c) -> uint32_t {
    const double v = static_cast<double>(c) * 65536.0;
    // Written as a negated test so that NaN gives 0 along with zero and negative values.
    if (!(v > 0.0)) return 0;
    // Large values are caught before the cast, because converting them to int32 would be
    // undefined.
    if (v >= 2147483647.0) return 255;
    // The scale is 256 per unit after the shift: 0.5 gives 32768 >> 8 = 128, while 1.0 gives 256
    // and is held at 255.
    const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(v)) >> 8;
    return b > 255 ? 255 : b;
  };
  const uint32_t r = byte(colour->x), g = byte(colour->y), b = byte(colour->z);
  mEnvColor[0] = r << 16 | g << 8 | b;
  mEnvColor[1] = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
  // The integer division drops the low three bits and leaves a 5-bit level times 256: a byte of
  // 255 gives 31 * 256 = 7936, and its halved entry further down is 3968.
  mEnvColor[2] = r / 8 * 256;
  mEnvColor[3] = g / 8 * 256;
  mEnvColor[4] = b / 8 * 256;
  mEnvColor[5] = r;
  mEnvColor[6] = g;
  mEnvColor[7] = b;
  mEnvColor[8] = mEnvColor[2] / 2;
  mEnvColor[9] = mEnvColor[3] / 2;
  mEnvColor[10] = mEnvColor[4] / 2;
}


// Environment coordinates travel as the first two colour planes.
void CPB_ScannerEnv::ScanPlaneEnv(CPB_Point3d* points, CPB_Point2d* env, unsigned const* indices,
                                  unsigned const* envIndices, unsigned count) {
  if (count < 3 || !points || !env || !indices) return;
  const unsigned n = SetUpScanner(points, indices, count);
  if (n < 2) return;
  const unsigned* ei = envIndices ? envIndices : indices;
  CPB_Point3d c[3];
  // The third component is 0 at all three vertices, which keeps the unused colour plane flat.
  for (int k = 0; k < 3; ++k) c[k] = CPB_Point3d{env[ei[k]].x, env[ei[k]].y, 0.0f};
  ComputePlaneGradients(&points[indices[0]], &points[indices[1]], &points[indices[2]], &c[0], &c[1], &c[2]);
  // Uses mScanProc as UpdateScanner left it, so no procedure is chosen here.
  WalkWithProc(n);
}

void CPB_ScannerEnv::ScanPlaneEnv_NP(CPB_Point3d* points, CPB_Point2d* env, unsigned const* indices,
                                     unsigned const* envIndices, unsigned count) {
  PB_ScanFan(indices, envIndices, count, [&](unsigned const* tri, unsigned const* second) {
    ScanPlaneEnv(points, env, tri, second, 3);
  });
}

void CPB_ScannerTextureRGB::ScanPlaneUV(CPB_Point3d* points, CPB_Point3d* colours, CPB_Point2d* uv,
                                        unsigned const* indices, unsigned const* colourIndices,
                                        unsigned const* uvIndices, unsigned count) {
  // Cleared before anything can return, because SelectMIP runs only with a mip map bound and a
  // shift from an earlier polygon must not carry over.
  mMipShift = 0;
  if (count < 3 || !points || !colours || !uv || !indices) return;
  const unsigned n = SetUpScanner(points, indices, count);
  if (n < 2) return;
  mScanProc = mPerspective ? mPerspProc : mAffineProc;
  // A missing index list means that the attribute shares the position indices; the same rule
  // applies to uv.
  const unsigned* ci = colourIndices ? colourIndices : indices;
  const unsigned* ti = uvIndices ? uvIndices : indices;
  // The first three vertices define the planes for the whole polygon. Later vertices shape the
  // outline, but their colours and coordinates are not read.
  ComputePlaneGradients(&points[indices[0]], &points[indices[1]], &points[indices[2]], &colours[ci[0]],
                        &colours[ci[1]], &colours[ci[2]], &uv[ti[0]], &uv[ti[1]], &uv[ti[2]]);
  WalkWithProc(n);
}

void CPB_ScannerTextureRGB::ScanPlaneUV_NP(CPB_Point3d* points, CPB_Point3d* colours, CPB_Point2d* uv,
                                           unsigned const* indices, unsigned const* colourIndices,
                                           unsigned const* uvIndices, unsigned count) {
  if (count < 3 || !indices) return;
  // Every triangle shares vertex 0: five indices give 0-1-2, 0-2-3 and 0-3-4. Each one has its own
  // planes, so the polygon need not be flat in any attribute.
  for (unsigned i = 2; i < count; ++i) {
    const unsigned a[3] = {indices[0], indices[i - 1], indices[i]};
    // These stay uninitialised when their list is absent, which is why a null pointer is passed on
    // in that case.
    unsigned c[3], t[3];
    if (colourIndices) c[0] = colourIndices[0], c[1] = colourIndices[i - 1], c[2] = colourIndices[i];
    if (uvIndices) t[0] = uvIndices[0], t[1] = uvIndices[i - 1], t[2] = uvIndices[i];
    ScanPlaneUV(points, colours, uv, a, colourIndices ? c : nullptr, uvIndices ? t : nullptr, 3);
  }
}

void CPB_ScannerTexture::ScanPlaneUV(CPB_Point3d* points, CPB_Point2d* uv, unsigned const* indices,
                                     unsigned const* uvIndices, unsigned count) {
  mMipShift = 0;
  if (count < 3 || !points || !uv || !indices) return;
  const unsigned n = SetUpScanner(points, indices, count);
  if (n < 2) return;
  mScanProc = mPerspective ? mPerspProc : mAffineProc;
  const unsigned* ti = uvIndices ? uvIndices : indices;
  ComputePlaneGradients(&points[indices[0]], &points[indices[1]], &points[indices[2]], &uv[ti[0]], &uv[ti[1]],
                        &uv[ti[2]]);
  WalkWithProc(n);
}

void CPB_ScannerTexture::ScanPlaneUV_NP(CPB_Point3d* points, CPB_Point2d* uv, unsigned const* indices,
                                        unsigned const* uvIndices, unsigned count) {
  if (count < 3 || !indices) return;
  // Whole polygons are faster to set up but take their planes from the first three vertices, so
  // they suit polygons whose depth and coordinates are linear throughout.
  if (mWholePolygons) {
    ScanPlaneUV(points, uv, indices, uvIndices, count);
    return;
  }
  PB_ScanFan(indices, uvIndices, count,
             [&](unsigned const* tri, unsigned const* second) { ScanPlaneUV(points, uv, tri, second, 3); });
}

// The pass procedure stands in for the main one for this polygon only.
void CPB_ScannerEnv::ScanPlaneEnvUV(CPB_Point3d* points, CPB_Point2d* env, CPB_Point2d* uv, unsigned const* indices,
                                    unsigned const* envIndices, unsigned const* uvIndices, unsigned count) {
  mMipShift = 0;
  if (count < 3 || !points || !env || !uv || !indices) return;
  const unsigned n = SetUpScanner(points, indices, count);
  if (n < 2) return;
  // The swap happens after the early returns and is undone after the walk, so no path leaves the
  // pass procedure in place for a later ScanPlaneEnv.
  const PB_ScanProc main = mScanProc;
  mScanProc = mPerspective ? mPerspProc : mAffineProc;
  const unsigned* ei = envIndices ? envIndices : indices;
  const unsigned* ti = uvIndices ? uvIndices : indices;
  CPB_Point3d c[3];
  for (int k = 0; k < 3; ++k) c[k] = CPB_Point3d{env[ei[k]].x, env[ei[k]].y, 0.0f};
  CPB_ScannerTextureRGB::ComputePlaneGradients(&points[indices[0]], &points[indices[1]], &points[indices[2]], &c[0],
                                               &c[1], &c[2], &uv[ti[0]], &uv[ti[1]], &uv[ti[2]]);
  WalkWithProc(n);
  mScanProc = main;
}

void CPB_ScannerEnv::ScanPlaneEnvUV_NP(CPB_Point3d* points, CPB_Point2d* env, CPB_Point2d* uv,
                                       unsigned const* indices, unsigned const* envIndices,
                                       unsigned const* uvIndices, unsigned count) {
  if (count < 3 || !indices) return;
  // If one list is given, the other falls back to the position indices. From here on both are set
  // or both are null, so the loop can test envIndices alone.
  if (envIndices || uvIndices) {
    if (!envIndices) envIndices = indices;
    if (!uvIndices) uvIndices = indices;
  }
  for (unsigned i = 2; i < count; ++i) {
    const unsigned a[3] = {indices[0], indices[i - 1], indices[i]};
    if (envIndices) {
      const unsigned e[3] = {envIndices[0], envIndices[i - 1], envIndices[i]};
      const unsigned t[3] = {uvIndices[0], uvIndices[i - 1], uvIndices[i]};
      ScanPlaneEnvUV(points, env, uv, a, e, t, 3);
    } else {
      ScanPlaneEnvUV(points, env, uv, a, nullptr, nullptr, 3);
    }
  }
}

// ---- height silhouette ----

namespace {
// The lowest row reached per destination column; one table per drawing
// thread.
thread_local int32_t gmax_height[1024];
}  // namespace

// Climbs from row yBottom - 1 to yTop and blackens the pixels that are not hidden behind columns
// already covered. On entry mEdgeX must hold the positions for row yBottom - 1; on return it holds
// those for the row above yTop, ready for the next band up.
int CPB_ScannerTexture::ScanTwoEdgesHeight(unsigned a, unsigned b, int yTop, int yBottom) {
  if (a >= kMaxEdges || b >= kMaxEdges) return yTop;
  int32_t xa = mEdgeX[a], xb = mEdgeX[b];
  // The trip through float rounds steps to 24 significant bits, so 16777217 becomes 16777216.
  const int32_t da = static_cast<int32_t>(static_cast<float>(mEdgeDX[a]));
  const int32_t db = static_cast<int32_t>(static_cast<float>(mEdgeDX[b]));
  // The right edge is the one further right a scanline up; on a tie the
  // one with the smaller step.
  const int64_t upA = static_cast<int64_t>(xa) - da, upB = static_cast<int64_t>(xb) - db;
  const bool aRight = upA > upB || (upA == upB && da < db);
  // These are references, so stepping xL and xR in the loop changes xa and xb directly.
  int32_t& xL = aRight ? xb : xa;
  int32_t& xR = aRight ? xa : xb;
  const int32_t dL = aRight ? db : da, dR = aRight ? da : db;
  // Without a usable 32-bit bucket the pixels and the column table are left alone, but the edges
  // still move.
  const bool draw = mBucket.mValid && mBucket.mRow0 && mBucket.mPixelBits == 32;
  const int top = mClipRect.top;
  float yf = static_cast<float>(yBottom);
  while (yf > static_cast<float>(yTop)) {
    yf -= 1.0f;
    const int yi = static_cast<int>(yf);
    int from = static_cast<int>((static_cast<int64_t>(xL) + 2048) >> 12);
    int to = static_cast<int>((static_cast<int64_t>(xR) + 2048) >> 12);
    if (from < mClipRect.left) from = mClipRect.left;
    if (to > mClipRect.right) to = mClipRect.right;
    // The column table has 1024 entries, so the span is held to that range whatever the clip
    // rectangle allows.
    if (from < 0) from = 0;
    if (to > 1024) to = 1024;
    for (int x = from; draw && x < to; ++x) {
      // A smaller y is higher on the screen. With 100 in the table, row 99 is drawn and the entry
      // becomes 99; row 120 of a later polygon is then hidden.
      if (top <= yi && yi <= gmax_height[x] && yi < mBucket.mHeight && x < mBucket.mWidth) {
        const uint32_t zero = 0;
        std::memcpy(mBucket.mRow0 + static_cast<intptr_t>(yi) * mBucket.mRowStep + 4 * static_cast<intptr_t>(x), &zero, 4);
      }
      // Rows above the clip top count as the top row, so the table does not fall below it.
      const int32_t lowest = top > yi ? top : yi;
      if (lowest < gmax_height[x]) gmax_height[x] = lowest;
    }
    xL = static_cast<int32_t>(static_cast<uint32_t>(xL) - static_cast<uint32_t>(dL));
    xR = static_cast<int32_t>(static_cast<uint32_t>(xR) - static_cast<uint32_t>(dR));
  }
  mEdgeX[a] = aRight ? xR : xL;
  mEdgeX[b] = aRight ? xL : xR;
  return yTop;
}

// Walks a closed outline upward from edge b, which must end at yBottom. It pairs b with the
// neighbour that ends there too, then replaces whichever edge runs out first, moving the two in
// opposite directions round the outline.
void CPB_ScannerTexture::ScanEdgesHeight(int yTop, int yBottom, unsigned, unsigned b, unsigned count) {
  if (count < 2 || count > kMaxEdges || b >= count) return;
  if (count == 2) {
    ScanTwoEdgesHeight(0, 1, yTop, yBottom);
    return;
  }
  const unsigned last = count - 1;
  unsigned n = b == last ? 0 : b + 1;
  int dir = 1;
  // If the following edge does not end at the bottom row, the preceding one is taken as the
  // partner and the walking direction is reversed.
  if (mEdgeYEnd[n] != yBottom) {
    n = b == 0 ? last : b - 1;
    dir = -1;
  }
  const auto next = [&](unsigned i, int d) { return d > 0 ? (i == last ? 0 : i + 1) : (i == 0 ? last : i - 1); };
  // The band can reach up only to the nearer of the two edge starts, which is the larger y.
  int top = mEdgeYStart[b] > mEdgeYStart[n] ? mEdgeYStart[b] : mEdgeYStart[n];
  ScanTwoEdgesHeight(b, n, top, yBottom);
  // Each step moves one edge on; a polygon has no more bands than edges.
  for (unsigned guard = 0; guard < count; ++guard) {
    // The edge with the larger start is used up first. If both start at row 50, n moves on, the
    // next band runs from 50 to 50 and draws nothing, and the following pass moves b.
    if (mEdgeYStart[b] > mEdgeYStart[n])
      b = next(b, -dir);
    else
      n = next(n, dir);
    const int newTop = mEdgeYStart[b] > mEdgeYStart[n] ? mEdgeYStart[b] : mEdgeYStart[n];
    ScanTwoEdgesHeight(b, n, newTop, top);
    if (static_cast<unsigned>(newTop) <= static_cast<unsigned>(yTop)) return;
    top = newTop;
  }
}

void CPB_ScannerTexture::ScanPlaneUV_Height(CPB_Point3d*, CPB_Point2d*, unsigned const*, unsigned const*, unsigned) {}
