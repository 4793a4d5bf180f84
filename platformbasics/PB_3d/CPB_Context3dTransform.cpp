// Vertex arrays, transformation, projection and the working-array exchange
// of the software 3D context.

#include <cmath>

#include "CPB_Context3d.h"

namespace {

// 1/sqrt(x) refined by one Newton step, as the hardware estimate would be.
float InvSqrtRefined(float x) {
  // The step computes r0 * (3 - x * r0 * r0) / 2. For x = 4, r0 is 0.5 and the result stays 0.5.
  // For x = 0, r0 is infinite and the product with 0 gives NaN, so the argument must be positive.
  const float r0 = 1.0f / std::sqrt(x);
  return (3.0f - r0 * r0 * x) * 0.5f * r0;
}

}  // namespace

// ---- render mode and decoders ----

int CPB_Context3d::GetRenderMode() { return mRenderMode; }

void CPB_Context3d::SetRenderMode(int mode) {
  // The pick scanner records hits in the pick mode and keeps depth pairs
  // in the shadow mode.
  if (mode != mRenderMode && (mode == 9 || mode == 13)) {
    // The scan mode has to be in place before UpdateScanner runs. Leaving modes 9 and 13 does not
    // touch the pick scanner.
    mScannerPick.mScanMode = mode == 9 ? CPB_ScannerPick::kPickRecords : CPB_ScannerPick::kShadowPairs;
    mScannerPick.UpdateScanner();
  }
  mRenderMode = mode;
  // Done even when the mode is unchanged, so setting the same mode again still refreshes the
  // texture state of the scanners.
  SetTextureMode();
}

unsigned char CPB_Context3d::ZClipped() { return mZClipped; }

// Holds until the next TransformVertices, which overwrites it with its own clip result.
void CPB_Context3d::SetZClipped(unsigned char on) { mZClipped = on; }

// Refreshes the decoders of all modes, clipped and unclipped, so a later switch of mode or clip
// state needs no update of its own. A new decoder must be added to this list. Callers here pass
// kind 0 when array pointers have changed and kind 2 after a transformation or a change of values.
void CPB_Context3d::UpdateDecoders(CPB_Point3d offset, unsigned int kind) {
  mDecoderOffset = offset;
  mDecoderF.Update(this, kind);
  mDecoderG.Update(this, kind);
  mDecoderW.Update(this, kind);
  mDecoderFC.Update(this, kind);
  mDecoderGC.Update(this, kind);
  mDecoderI.Update(this, kind);
  mDecoderS.Update(this, kind);
  mDecoderIC.Update(this, kind);
  mDecoderSC.Update(this, kind);
  mDecoderT.Update(this, kind);
  mDecoderE.Update(this, kind);
  mDecoderET.Update(this, kind);
  mDecoderTC.Update(this, kind);
  mDecoderEC.Update(this, kind);
  mDecoderETC.Update(this, kind);
  mDecoderWC.Update(this, kind);
  mDecoderP.Update(this, kind);
  mDecoderPC.Update(this, kind);
  mDecoderPick.Update(this, kind);
  mDecoderPickC.Update(this, kind);
}

// ---- planes and projection ----

float CPB_Context3d::GetNearPlane() { return mNearPlane; }

float CPB_Context3d::GetFarPlane() { return mFarPlane; }

void CPB_Context3d::SetNearPlane(float n) {
  // The lower limit keeps the reciprocal finite, at about 500. TransformVertices reads that
  // reciprocal, so a new near plane shows only after the next transformation.
  mNearPlane = n > 0.002f ? n : 0.002f;  // also for NaN
  mInvNearPlane = 1.0f / mNearPlane;
}

void CPB_Context3d::SetFarPlane(float f) { mFarPlane = f; }

float CPB_Context3d::GetClipZ() { return mClipZ; }

// Both branches leave the reciprocal of the depth in z: (2, 4, 2) gives (1, 2, 0.5) in perspective
// and (2, 4, 0.5) in orthographic mode. The perspective branch needs a depth other than 0. The
// inputs are read before they are overwritten, so in and out may be the same point.
void CPB_Context3d::Project(CPB_Point3d* in, CPB_Point3d* out) {
  if (mOrthographic) {
    const float x = in->x, y = in->y, z = in->z;
    out->x = x;
    out->y = y;
    out->z = z == 0.0f ? 0.0f : 1.0f / z;
  } else {
    const float w = 1.0f / in->z;
    out->x = in->x * w;
    out->y = in->y * w;
    out->z = w;
  }
}

void CPB_Context3d::ProjectTranslate(CPB_Point3d* in, float dx, float dy, CPB_Point3d* out) {
  Project(in, out);
  // Added after the division, so the shift is in projected units and does not shrink with depth.
  out->x += dx;
  out->y += dy;
}

unsigned char CPB_Context3d::GetOrthographic() { return mOrthographic; }

// Steers Project and MatrixTo16, but TransformVertices sets the flag again from the matrix it is
// given.
void CPB_Context3d::SetOrthographic(unsigned char on) { mOrthographic = on; }

void CPB_Context3d::SetVPScale(CPB_Point3d s) { mVPScale = s; }

void CPB_Context3d::SetVPTranslate(CPB_Point3d t) { mVPTranslate = t; }

CPB_Point3d CPB_Context3d::GetVPScale() { return mVPScale; }

CPB_Point3d CPB_Context3d::GetVPTranslate() { return mVPTranslate; }

// ---- transformation ----

void CPB_Context3d::MatrixTo16(const CPB_Matrix3d& m, float* f) {
  // Points are row vectors, so row 3 of the matrix holds the translation.
  for (int r = 0; r < 4; ++r) {
    if (mOrthographic) {
      // Depth stays in column 2 and the last column is 0, 0, 0, 1. Those zeros are what
      // TransformVertices later recognises as orthographic.
      f[4 * r + 0] = m.m[r][0];
      f[4 * r + 1] = m.m[r][1];
      f[4 * r + 2] = m.m[r][2];
      f[4 * r + 3] = r == 3 ? 1.0f : 0.0f;
    } else {
      // Depth moves to the last column, where it serves as the divisor w, and column 2 becomes 0,
      // 0, 0, 1.
      f[4 * r + 0] = m.m[r][0];
      f[4 * r + 1] = m.m[r][1];
      f[4 * r + 2] = r == 3 ? 1.0f : 0.0f;
      f[4 * r + 3] = m.m[r][2];
    }
  }
}

unsigned char CPB_Context3d::TransformVertices(const CPB_Matrix3d& m, CPB_Point3d scale, CPB_Point3d translate,
                                               unsigned char shared) {
  float f[16];
  MatrixTo16(m, f);
  // The shared flag passes only in orthographic mode; in perspective each vertex keeps its own
  // transformed entry.
  return TransformVertices(f, scale, translate, mOrthographic ? shared : 0);
}

// Transforms and projects the vertices named by SetVerticesArray, so the arrays and their counts
// must be set first. It returns 0 for a null matrix or when the working arrays cannot be
// allocated.
unsigned char CPB_Context3d::TransformVertices(float* f, CPB_Point3d scale, CPB_Point3d translate,
                                               unsigned char shared) {
  mSoftware = Type() == kPB_ContextSoft ? 1 : 0;
  // The eye point belongs to the old matrix, so ComputeOrigin has to work it out again.
  mOriginValid = 0;
  if (!f || !SetArraySpace(mVertexCount, mNormalCount, mColorCount, mTexCoordCount)) return 0;
  CPB_Point3d S{scale.x * mVPScale.x * mPortScale, scale.y * mVPScale.y, scale.z * mVPScale.z};
  const CPB_Point3d T{(translate.x + mVPTranslate.x + mAccumOffset.x) * mPortScale,
                      translate.y + mVPTranslate.y + mAccumOffset.y, translate.z + mVPTranslate.z + mAccumOffset.z};
  // Both inverses are taken before the near plane is multiplied into S below, so they undo the
  // scale without that factor.
  mInvTranslate = CPB_Point3d{-T.x, -T.y, -T.z};
  mInvScale = CPB_Point3d{1.0f / S.x, 1.0f / S.y, 1.0f / S.z};
  // NaN counts as not 0.
  const bool perspective = !(f[3] == 0.0f) || !(f[7] == 0.0f) || !(f[11] == 0.0f);
  const int depthColumn = perspective ? 3 : 2;
  if (perspective) {
    // x, y and w get the same factor, so the quotient X / w does not change, while the depth is
    // now counted in near-plane distances: with near plane 2 and a depth scale of 1, depth 6 gives
    // w = 3.
    S.x *= mInvNearPlane;
    S.y *= mInvNearPlane;
    S.z *= mInvNearPlane;
    mOrthographic = 0;
  } else {
    // Nothing is divided by w here, so only the depth may take the factor; x and y would change
    // size.
    S.z *= mInvNearPlane;
    mOrthographic = 1;
  }
  // Keeps the unscaled matrix, with the depth taken from the column that holds it, for
  // ComputeOrigin to invert.
  for (int r = 0; r < 4; ++r) {
    mTransform.m[r][0] = f[4 * r + 0];
    mTransform.m[r][1] = f[4 * r + 1];
    mTransform.m[r][2] = f[4 * r + depthColumn];
  }
  const unsigned char inside =
      MatrixTransform(f, S, T, mInputVertices, mTransformed, mProjected, mLightMarks, mVertexCount, shared);
  // MatrixTransform resets one mark per vertex. When there are more normals, the rest is reset
  // here: with 8 vertices and 24 normals, marks 8 to 23.
  for (uint32_t i = mVertexCount; i < mNormalCount; ++i) mLightMarks[i] = -88.0f;
  mZClipped = inside ? 0 : 1;
  UpdateDecoders(CPB_Point3d{0, 0, 0}, 2);
  return 1;
}

unsigned char CPB_Context3d::MatrixTransform(float* f, const CPB_Point3d& S, const CPB_Point3d& T,
                                             CPB_Point3d* input, CPB_Point3d* transformed, CPB_Point3d* projected,
                                             float* marks, unsigned int count, unsigned char shared) {
  const float c = GetClipZ();
  float k[16];
  for (int r = 0; r < 4; ++r) {
    k[4 * r + 0] = f[4 * r + 0] * S.x;
    k[4 * r + 1] = f[4 * r + 1] * S.y;
    k[4 * r + 2] = f[4 * r + 2];
    k[4 * r + 3] = f[4 * r + 3] * S.z;
  }
  const bool perspective = !(k[3] == 0.0f) || !(k[7] == 0.0f) || !(k[11] == 0.0f);
  // Orthographic depth is in column 2, so the depth scale has to go there; the last column is not
  // read in that case.
  if (!perspective)
    for (int r = 0; r < 4; ++r) k[4 * r + 2] *= S.z;
  // With no vertices the arrays may be null. A missing array otherwise ends the call with nothing
  // written and the answer "inside".
  if (count && (!input || !transformed || !projected || !marks)) return 1;
  const float* src = reinterpret_cast<const float*>(input);
  bool inside = true;
  for (unsigned int i = 0; i < count; ++i) {
    // The stride counts floats, not bytes, so tightly packed points have a stride of 3.
    const float* p = src + static_cast<size_t>(i) * mVertexStride;
    const float x = p[0], y = p[1], z = p[2];
    // In shared mode each vertex overwrites entry 0, so only the projected points remain for all
    // vertices.
    CPB_Point3d& t = transformed[shared ? 0 : i];
    if (perspective) {
      const float w = x * k[3] + y * k[7] + z * k[11] + k[15];
      // The translation is multiplied by w because the division below takes it out again: with a
      // sum of 6, w = 2 and T.x = 100, (6 + 200) / 2 is 103, which is 6 / 2 plus the full 100.
      const float X = x * k[0] + y * k[4] + z * k[8] + k[12] + T.x * w;
      const float Y = x * k[1] + y * k[5] + z * k[9] + k[13] + T.y * w;
      t = CPB_Point3d{X, Y, w};
      const float q = 1.0f / w;
      projected[i] = CPB_Point3d{X * q, Y * q, q};
      // Written as a negated comparison so that a NaN depth also counts as outside. One such
      // vertex is enough to select the clipped decoders for the whole set.
      if (!(w >= c)) inside = false;
    } else {
      const float X = x * k[0] + y * k[4] + z * k[8] + k[12] + T.x;
      const float Y = x * k[1] + y * k[5] + z * k[9] + k[13] + T.y;
      // The small addend turns a depth of exactly 0 into 0.000001, so the reciprocal below stays
      // finite.
      const float Z = x * k[2] + y * k[6] + z * k[10] + k[14] + 0.000001f;
      t = CPB_Point3d{X, Y, Z};
      projected[i] = CPB_Point3d{X, Y, 1.0f / Z};
      if (!(Z >= c)) inside = false;
    }
    marks[i] = -88.0f;
  }
  return inside ? 1 : 0;
}

CPB_Point3d* CPB_Context3d::TransformedVertices() { return mTransformed; }

CPB_Point3d* CPB_Context3d::ProjectedVertices() { return mProjected; }

void CPB_Context3d::TransformView(CPB_Matrix3d* m, unsigned char negate) {
  if (!m) return;
  // The image of the z axis is the view direction. It is brought back to unit length because the
  // matrix may scale, so the matrix must not map the axis to zero.
  CPB_Point3d v{0, 0, 1};
  m->TransformPoint(v, 0);
  const float r = InvSqrtRefined(v.x * v.x + v.y * v.y + v.z * v.z);
  v = CPB_Point3d{v.x * r, v.y * r, v.z * r};
  if (negate) v = CPB_Point3d{-v.x, -v.y, -v.z};
  SetViewDirection(v);
}

void CPB_Context3d::TransformView(float* f, unsigned char negate) {
  if (!f) return;
  CPB_Matrix3d m;
  m.Identity();
  // Only the z row matters for the direction; the other rows stay identity.
  m.m[2][0] = f[8];
  m.m[2][1] = f[9];
  m.m[2][2] = f[10];
  TransformView(&m, negate);
}

// Divides each of the three axis rows by its length and keeps the lengths and their inverses in
// the context. The result is not a success code: it is 1 when the lengths differ by more than
// 0.001, so 2, 2, 2 gives 0 and 2, 2, 3 gives 1. No row may have length 0.
unsigned char CPB_Context3d::PB_NormalizeMatrix(CPB_Matrix3d* src, CPB_Matrix3d* dst) {
  float len[3];
  for (int r = 0; r < 3; ++r)
    len[r] = std::sqrt(src->m[r][0] * src->m[r][0] + src->m[r][1] * src->m[r][1] + src->m[r][2] * src->m[r][2]);
  mNonUniformScale = std::fabs(static_cast<double>(len[1]) - len[0]) > 0.001 ||
                     std::fabs(static_cast<double>(len[2]) - len[0]) > 0.001;
  for (int i = 0; i < 3; ++i) {
    mAxisLength[i] = len[i];
    mInvAxisLength[i] = 1.0f / len[i];
  }
  // Built in a local matrix, so src and dst may be the same.
  CPB_Matrix3d out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.m[r][c] = src->m[r][c] * mInvAxisLength[r];
  for (int j = 0; j < 3; ++j) out.m[3][j] = src->m[3][j] * mInvAxisLength[j];
  *dst = out;
  return mNonUniformScale;
}

// Unlike the CPB_Matrix3d form, this one measures columns, and it divides all four rows by them.
// Elements 3, 7, 11 and 15 of dst are not written, so the caller must fill them unless it works in
// place.
unsigned char CPB_Context3d::PB_NormalizeMatrix(float* src, float* dst) {
  float len[3];
  for (int c = 0; c < 3; ++c) len[c] = std::sqrt(src[c] * src[c] + src[4 + c] * src[4 + c] + src[8 + c] * src[8 + c]);
  mNonUniformScale = std::fabs(static_cast<double>(len[1]) - len[0]) > 0.001 ||
                     std::fabs(static_cast<double>(len[2]) - len[0]) > 0.001;
  for (int i = 0; i < 3; ++i) {
    mAxisLength[i] = len[i];
    mInvAxisLength[i] = 1.0f / len[i];
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) dst[4 * r + c] = src[4 * r + c] * mInvAxisLength[c];
  return mNonUniformScale;
}

void CPB_Context3d::ComputeOrigin() {
  // The result is kept until TransformVertices clears the flag.
  if (mOriginValid) return;
  // e A + t = 0: e = -t adj(A) / det(A); a singular A gives the origin.
  const CPB_Matrix3d inv = mTransform.Inverse();
  CPB_Point3d e{-mTransform.m[3][0], -mTransform.m[3][1], -mTransform.m[3][2]};
  inv.TransformPoint(e, 0);
  mEyePoint = e;
  mOriginValid = 1;
}

// ---- arrays ----

unsigned char CPB_Context3d::SetArraySpace(unsigned int v, unsigned int n, unsigned int, unsigned int t) {
  CPB_CacheBuffer* c = mActiveCache;
  // Each array has room for four entries beyond its count. The colour count plays no part.
  if (!c->Alloc(v + 4u, n + 4u, t + 4u)) {
    // Storage may have moved part-way: nothing may go on naming it.
    mTransformed = mProjected = mLitColors = nullptr;
    mTextureUV = mEnvUV = nullptr;
    mLightMarks = nullptr;
    return 0;
  }
  // If no array has moved, the decoders still hold the right addresses and need no update.
  if (mLitColors == c->litColors->mData && mLightMarks == c->lightCache->mData &&
      mProjected == c->projected->mData && mTextureUV == c->textureUV->mData && mEnvUV == c->envUV->mData &&
      mTransformed == c->transformed->mData)
    return 1;
  mLitColors = c->litColors->mData;
  mLightMarks = c->lightCache->mData;
  mProjected = c->projected->mData;
  mTextureUV = c->textureUV->mData;
  mEnvUV = c->envUV->mData;
  mTransformed = c->transformed->mData;
  UpdateDecoders(mDecoderOffset, 0);
  return 1;
}

// Only the pointer is stored, so the caller's vertices must stay alive while transformations read
// them.
void CPB_Context3d::SetVerticesArray(CPB_Point3d* v, unsigned int stride, unsigned int count) {
  mInputVertices = v;
  mVertexStride = stride;
  mVertexCount = count;
}

void CPB_Context3d::SetNormalsArray(CPB_Point3d* n, unsigned int stride, unsigned int count) {
  mInputNormals = n;
  mNormalStride = stride;
  mNormalCount = count;
}

void CPB_Context3d::SetColorsArray(CPB_Point3d* c, unsigned int, unsigned int count) {
  mInputColors = c;
  // The stride argument is ignored: colours must be packed, three floats to an entry.
  mColorStride = 3;
  mColorCount = count;
  // The decoders learn of new colours at once, without a new transformation.
  UpdateDecoders(mDecoderOffset, 0);
}

void CPB_Context3d::SetTextureCoordsArray(CPB_Point2d* t, unsigned int stride, unsigned int count) {
  mInputTexCoords = t;
  mTexCoordStride = stride;
  // New coordinates reach the working array only when TransformUV copies them.
  mTexCoordCount = count;
}

void CPB_Context3d::SetViewDirection(CPB_Point3d v) { mViewDirection = v; }

unsigned int CPB_Context3d::GetVertexCount() { return mVertexCount; }

CPB_Point3d* CPB_Context3d::GetViewDirection() { return &mViewDirection; }

CPB_Point3d* CPB_Context3d::OriginalVertices() { return mInputVertices; }

// Writes down what SetCachedArray later puts back, so state added to one of the two usually
// belongs in the other.
void CPB_Context3d::GetInternalCacheBuffer(CPB_CacheBuffer& b) {
  b.CopyCache(mActiveCache);
  b.vertexCount = mVertexCount;
  b.normalCount = mNormalCount;
  b.colorCount = mColorCount;
  b.textureCount = mTexCoordCount;
  b.vertices = mInputVertices;
  b.normals = mInputNormals;
  b.colors = mInputColors;
  b.textureCoords = mInputTexCoords;
  b.vertexStride = mVertexStride;
  b.normalStride = mNormalStride;
  b.textureStride = mTexCoordStride;
  b.bucket = mTextureBucket;
  b.textureScale[0] = mTextureScale.x;
  b.textureScale[1] = mTextureScale.y;
  b.textureTranslate[0] = mTextureTranslate.x;
  b.textureTranslate[1] = mTextureTranslate.y;
  b.viewDirection = mViewDirection;
  b.decoderOffset = mDecoderOffset;
  b.zClipped = mZClipped;
  // The mode is stored in eight bits and must lie between 0 and 255 to survive.
  b.renderMode = static_cast<uint8_t>(mRenderMode);
}

// Hands the transformed arrays to the caller. A buffer already in the slot is emptied and reused;
// otherwise a new one is made, which the caller gives back through FreeCachedArray.
void CPB_Context3d::GetCachedArray(CPB_CacheBuffer** slot) {
  if (!slot) return;
  if (*slot) {
    (*slot)->Free();
  } else {
    *slot = mActiveCache->NewCache();
    if (!*slot) return;
  }
  GetInternalCacheBuffer(**slot);
  // Must come after the copy, which still reads the arrays from the active cache.
  mActiveCache->Release();
  // The caller's buffer owns the arrays now: neither the context nor its
  // decoders name them any more, so nothing is drawn from them until the
  // next transformation gives the context arrays of its own.
  mTransformed = mProjected = mLitColors = nullptr;
  mTextureUV = mEnvUV = nullptr;
  mLightMarks = nullptr;
  UpdateDecoders(mDecoderOffset, 0);
}

void CPB_Context3d::SetCachedArray(CPB_CacheBuffer* b) {
  // Setting the active cache on itself would free the very arrays that are to be copied.
  if (!b || b == mActiveCache) return;
  mActiveCache->Free();
  mActiveCache->CopyCache(b);
  // Points the context at the arrays just taken over, so it has to follow CopyCache.
  SetArraySpace(b->vertexCount, b->normalCount, b->colorCount, b->textureCount);
  SetVerticesArray(static_cast<CPB_Point3d*>(const_cast<void*>(b->vertices)), b->vertexStride, b->vertexCount);
  SetNormalsArray(static_cast<CPB_Point3d*>(const_cast<void*>(b->normals)), b->normalStride, b->normalCount);
  SetColorsArray(static_cast<CPB_Point3d*>(const_cast<void*>(b->colors)), b->colorStride, b->colorCount);
  SetTextureCoordsArray(static_cast<CPB_Point2d*>(const_cast<void*>(b->textureCoords)), b->textureStride,
                        b->textureCount);
  SetTextureScale(CPB_Point2d{b->textureScale[0], b->textureScale[1]});
  SetTextureTranslate(CPB_Point2d{b->textureTranslate[0], b->textureTranslate[1]});
  SetViewDirection(b->viewDirection);
  // No transformation runs here, so the clip result is restored from the buffer.
  mZClipped = b->zClipped;
  // The updates made by the calls above still passed the old offset; this one replaces it.
  UpdateDecoders(b->decoderOffset, 2);
  SetRenderMode(b->renderMode);
  // The context holds the arrays from here on, the reverse of the exchange in GetCachedArray.
  b->Release();
}

void CPB_Context3d::FreeCachedArray(CPB_CacheBuffer** slot) {
  if (!slot || !*slot) return;
  // The slot is cleared afterwards, so a second call does nothing and GetCachedArray makes a new
  // buffer.
  delete *slot;
  *slot = nullptr;
}
