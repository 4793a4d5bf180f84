// Back-face bits, bounds projection, depth visibility, shadow and
// accumulation buffers of the software 3D context.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"

const unsigned char gPB_BoxConnection[8][3] = {{1, 4, 3}, {2, 0, 5}, {3, 1, 6}, {2, 0, 7},
                                               {5, 7, 0}, {4, 6, 1}, {7, 2, 5}, {6, 4, 3}};

void BoundsToPoints(CPB_Point3d* out, CPB_Point3d const& a, CPB_Point3d const& b) {
  out[0] = CPB_Point3d{b.x, b.y, b.z};
  out[1] = CPB_Point3d{b.x, a.y, b.z};
  out[2] = CPB_Point3d{a.x, a.y, b.z};
  out[3] = CPB_Point3d{a.x, b.y, b.z};
  out[4] = CPB_Point3d{b.x, b.y, a.z};
  out[5] = CPB_Point3d{b.x, a.y, a.z};
  out[6] = CPB_Point3d{a.x, a.y, a.z};
  out[7] = CPB_Point3d{a.x, b.y, a.z};
}

void PartialBits(CPB_BitArray& bits, unsigned int start, unsigned char value) {
  unsigned char* bytes = bits.mBytes.mData;
  const uint32_t length = static_cast<uint32_t>(bits.mBytes.mCount);
  if (!bytes) return;
  const unsigned char fill = value ? 0xFF : 0x00;
  uint32_t i = start;
  for (; (i & 7u) && i < bits.mBitCount; ++i) {
    const unsigned char m = static_cast<unsigned char>(1u << (i & 7u));
    bytes[i >> 3] = value ? static_cast<unsigned char>(bytes[i >> 3] | m) : static_cast<unsigned char>(bytes[i >> 3] & ~m);
  }
  for (uint32_t k = (start + 7u) / 8u; k < length; ++k) bytes[k] = fill;
}

int LameCountBits(unsigned int n) {
  n >>= 1;
  int bits = 0;
  while (n) {
    ++bits;
    n >>= 1;
  }
  return bits;
}

// ---- back-face bits ----

unsigned char CPB_Context3d::SetBackFaceArrayOffset(unsigned int offset) {
  mBackFaceOffset = offset;
  return 1;
}

unsigned int CPB_Context3d::GetBackFaceArrayOffset() { return mBackFaceOffset; }

unsigned char CPB_Context3d::ResetBackFaceArray(unsigned int n) {
  const uint64_t bits = static_cast<uint64_t>(mBackFaceOffset) + n;
  if (bits > 0xFFFFFFF0ull || !mBackFaceBits.SetSize(static_cast<unsigned>(bits))) return 0;
  PartialBits(mBackFaceBits, mBackFaceOffset, mDrawBackFaces ? 0 : 1);
  return 1;
}

SPB_BitArrayInfo* CPB_Context3d::GetBackFaceArray() {
  mBackFaceBits.GetStruct(mBackFaceInfo);
  return &mBackFaceInfo;
}

unsigned char CPB_Context3d::BackFaceTriangles(unsigned int const* indices, unsigned int count) {
  const uint64_t bits = static_cast<uint64_t>(mBackFaceOffset) + count / 3;
  if (bits > 0xFFFFFFF0ull || !mBackFaceBits.SetSize(static_cast<unsigned>(bits))) return 0;
  PartialBits(mBackFaceBits, mBackFaceOffset, 0);
  if (!indices || !mProjected || !mTransformed) return 1;
  const uint32_t limit = mVertexCount + 4u;
  for (unsigned t = 0; 3 * t + 2 < count; ++t) {
    const unsigned i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
    // Vertices the transformation did not make have no facing.
    if (i0 >= limit || i1 >= limit || i2 >= limit) continue;
    unsigned f;
    if (ZClipped()) {
      const CPB_Point3d &p0 = mTransformed[i0], &p1 = mTransformed[i1], &p2 = mTransformed[i2];
      const CPB_Point3d a{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, b{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
      const float d = p0.x * (a.y * b.z - a.z * b.y) + p0.y * (a.z * b.x - a.x * b.z) + p0.z * (a.x * b.y - a.y * b.x);
      f = d <= 0.0f ? 1u : 0u;
    } else {
      const CPB_Point3d &p0 = mProjected[i0], &p1 = mProjected[i1], &p2 = mProjected[i2];
      f = (p0.x - p1.x) * (p1.y - p2.y) > (p1.x - p2.x) * (p0.y - p1.y) ? 1u : 0u;
    }
    if (f != mBackFaceDirection) {
      const uint32_t bit = mBackFaceOffset + t;
      mBackFaceBits.mBytes.mData[bit >> 3] = static_cast<unsigned char>(mBackFaceBits.mBytes.mData[bit >> 3] | (1u << (bit & 7u)));
    }
  }
  return 1;
}

unsigned char CPB_Context3d::GetBackFaceDirection() { return mBackFaceDirection; }

unsigned char CPB_Context3d::GetBackFaceCulling() { return mDrawBackFaces ? 0 : 1; }

// ---- bounds and visibility ----

float CPB_Context3d::ProjectZ(float z) {
  const float p = z * mInvNearPlane;
  return p == 0.0f ? 0.0f : 1.0f / p;
}

unsigned char CPB_Context3d::ProjectBBox(const CPB_Matrix3d& m, CPB_Point3d const& scale,
                                         CPB_Point3d const& translate, CPB_Point3d const& a, CPB_Point3d const& b,
                                         CPB_Rect3d* out) {
  float f[16];
  MatrixTo16(m, f);
  return ProjectBBox(f, scale, translate, a, b, out);
}

unsigned char CPB_Context3d::ProjectBBox(float* m, CPB_Point3d const& scale, CPB_Point3d const& translate,
                                         CPB_Point3d const& a, CPB_Point3d const& b, CPB_Rect3d* out) {
  auto hidden = [out]() -> unsigned char {
    if (out) *out = CPB_Rect3d{0, 0, 0, 0, 0, 0};
    return 0;
  };
  if (!m) return hidden();
  SBBoxWork& w = mBBoxWork;
  BoundsToPoints(w.corners, a, b);
  const bool perspective = !(m[3] == 0.0f) || !(m[7] == 0.0f) || !(m[11] == 0.0f);
  CPB_Point3d S{scale.x * mVPScale.x, scale.y * mVPScale.y, scale.z * mVPScale.z * mInvNearPlane};
  if (perspective) {
    S.x *= mInvNearPlane;
    S.y *= mInvNearPlane;
  }
  const CPB_Point3d T{translate.x + mVPTranslate.x + mAccumOffset.x, translate.y + mVPTranslate.y + mAccumOffset.y,
                      translate.z + mVPTranslate.z + mAccumOffset.z};
  // The corners are packed records, whatever the bound vertices' stride.
  const uint32_t keepStride = mVertexStride;
  mVertexStride = 3;
  const unsigned char inside = MatrixTransform(m, S, T, w.corners, w.view, w.screen, w.marks, 8, 0);
  mVertexStride = keepStride;

  CPB_Point3d lo{0, 0, 0}, hi{0, 0, 0};
  bool any = false;
  auto take = [&](const CPB_Point3d& p) {
    if (!any) {
      lo = hi = p;
      any = true;
      return;
    }
    lo = CPB_Point3d{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = CPB_Point3d{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  };
  const float c = GetClipZ();
  if (inside) {
    for (const CPB_Point3d& p : w.screen) take(p);
  } else {
    const unsigned char keepOrtho = mOrthographic;
    mOrthographic = perspective ? 0 : 1;
    for (int i = 0; i < 8; ++i) {
      const CPB_Point3d& P = w.view[i];
      if (P.z >= c) {
        take(w.screen[i]);
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        const CPB_Point3d& Q = w.view[gPB_BoxConnection[i][k]];
        if (!(Q.z > c)) continue;  // the neighbour must lie beyond the plane
        const float t = Q.z == P.z ? 0.0f : (c - P.z) / (Q.z - P.z);
        CPB_Point3d cut{P.x + t * (Q.x - P.x), P.y + t * (Q.y - P.y), P.z + t * (Q.z - P.z)}, s;
        ProjectTranslate(&cut, 0.0f, 0.0f, &s);
        take(s);
      }
    }
    mOrthographic = keepOrtho;
  }
  const float D = 1.0f / c;
  if (!(hi.z > 0.0f) || lo.z > D || (!(lo.z > 0.0f) && hi.z > D)) return hidden();
  if (out) *out = CPB_Rect3d{lo.x, lo.y, std::min(lo.z, D), hi.x, hi.y, std::min(hi.z, D)};
  return 1;
}

int CPB_Context3d::ZVisible(CPB_Rect* r, float z, unsigned char test, int level) {
  CPB_Rect q = Rect();
  if (r) {
    q = *r;
    if (mPortScale != 1.0f) {
      q.left = static_cast<int32_t>(static_cast<float>(q.left) * mPortScale);
      q.right = static_cast<int32_t>(static_cast<float>(q.right) * mPortScale);
    }
    q.left = std::max(q.left, mClipRect.left);
    q.top = std::max(q.top, mClipRect.top);
    q.right = std::min(q.right, mClipRect.right);
    q.bottom = std::min(q.bottom, mClipRect.bottom);
  }
  if (q.right <= q.left || q.bottom <= q.top) return 0;
  if (!test) return 1;
  if (!mBucket.mBaseAddr || !mBucket.mValid) return 2;
  if (!mZBuffer || !GetZBufferActive()) return 1;
  // Only rows and columns the z memory holds are read.
  q.left = std::max(q.left, 0);
  q.top = std::max(q.top, 0);
  q.right = std::min(q.right, std::min(Width(), mZBucket.mWidth));
  q.bottom = std::min(q.bottom, std::min(Height(), mZBucket.mHeight));
  if (q.right <= q.left || q.bottom <= q.top) return 0;
  // Depths compare in 64 bits: a far z must not wrap to a near one.
  double d = std::trunc(static_cast<double>(z) * 134217728.0);
  if (!(d > -9.0e15)) d = -9.0e15;  // also NaN
  if (d > 9.0e15) d = 9.0e15;
  const int64_t T = static_cast<int64_t>(GetZTranslation()) + static_cast<int64_t>(d);
  if (level < 0) level = 0;
  const int rows = q.bottom - q.top;
  for (int i = 6; i >= level; --i) {
    const int step = 1 << i;
    for (int off = 0; off < rows; off += step) {
      if (i < 6 && (off % (step * 2)) == 0) continue;
      // Rows of the z memory's own length: a narrower attached z buffer
      // ends before Width() rows of entries would.
      const int32_t* row = mZBuffer + static_cast<intptr_t>(q.top + off) * mZBucket.mWidth;
      for (int x = q.left; x < q.right; ++x)
        if (static_cast<int64_t>(row[x]) < T) return 1;
    }
  }
  return 0;
}

// ---- shadow buffer ----

unsigned char CPB_Context3d::AllocShadowBuffer() {
  const int64_t w = Width(), h = Height() < 0 ? -static_cast<int64_t>(Height()) : Height();
  const int64_t n = 2 * w * h;
  if (w <= 0 || h <= 0 || n > INT32_MAX || !mShadow.SetCount(static_cast<int>(n))) return 0;
  if (!mShadowBucket) {
    mShadowBucket = new (std::nothrow) CPB_PixelBucket();
    if (!mShadowBucket) return 0;
  }
  CPB_PixelBucket& b = *mShadowBucket;
  std::memset(static_cast<void*>(&b), 0, sizeof(b));
  b.mBaseAddr = reinterpret_cast<unsigned char*>(mShadow.mData);
  b.mWidth = static_cast<int32_t>(w);
  b.mHeight = static_cast<int32_t>(h);
  b.mDepth = 64;
  b.mPixelBits = 64;
  b.mBytesPerPixel = 8;
  b.mRowBytes = static_cast<int32_t>(w * 8);
  b.mRowUsed = b.mRowBytes;
  b.mTopDown = 0;
  b.mRow0 = b.mBaseAddr + (h - 1) * w * 8;
  b.mRowStep = -b.mRowBytes;
  b.mFormat = 0;
  b.mValid = 1;
  mScannerPick.mShadowBucket = mShadowBucket;
  return 1;
}

unsigned char CPB_Context3d::ClearShadowBuffer() {
  if (!AllocShadowBuffer() || mShadow.mCount <= 0) return 0;
  std::memset(mShadow.mData, 0, sizeof(int32_t) * static_cast<size_t>(mShadow.mCount));
  return 1;
}

void CPB_Context3d::FreeShadowBuffer() {
  mShadow.Release();
  delete mShadowBucket;
  mShadowBucket = nullptr;
  mScannerPick.mShadowBucket = nullptr;
}

CPB_PixelBucket* CPB_Context3d::GetShadowBucket() { return mShadowBucket; }

// ---- accumulation ----

namespace {

int64_t PixelCount(int w, int h) { return static_cast<int64_t>(w) * (h < 0 ? -static_cast<int64_t>(h) : h); }

// The 16-bit layout of a bucket's format code.
void Set16BitLayout(const CPB_PixelBucket& b) {
  switch (b.mFormat) {
    case 10: PB_Set16BitShifts(6, 5, 5); break;
    case 11: PB_Set16BitShifts(5, 5, 6); break;
    case 12: PB_Set16BitShifts(5, 6, 5); break;
    default: PB_Set16BitShifts(5, 5, 5); break;
  }
}

// trunc(x) as a 32-bit weight, held inside the int range.
uint32_t Weight16(double x) {
  if (!(x > -2147483648.0)) return 0x80000000u;
  if (x >= 2147483647.0) return 0x7fffffffu;
  return static_cast<uint32_t>(static_cast<int32_t>(x));
}

struct JitterTables {
  float bestcand[206][2];
  float bestcandOrig[256][2];
  float bestcand3[256][2];
};

// The given leading entries, then well-spread offsets of our own (a
// low-discrepancy sequence within half a pixel).
const JitterTables& Jitter() {
  static const JitterTables t = [] {
    JitterTables j{};
    auto fill = [](float (*table)[2], int n, const float (*head)[2], int salt) {
      for (int i = 0; i < n; ++i) {
        if (i < 5) {
          table[i][0] = head[i][0];
          table[i][1] = head[i][1];
          continue;
        }
        const double k = i + 37 * salt;
        table[i][0] = static_cast<float>(std::fmod(0.5 + k * 0.7548776662466927, 1.0) - 0.5);
        table[i][1] = static_cast<float>(std::fmod(0.5 + k * 0.5698402909980532, 1.0) - 0.5);
      }
    };
    static const float a[5][2] = {
        {0, 0}, {-0.335645f, 0.147583f}, {0.39025f, -0.217022f}, {0.295742f, 0.387287f}, {-0.359851f, -0.38594f}};
    static const float b[5][2] = {
        {0, 0}, {-0.380917f, -0.495331f}, {0.177206f, -0.443785f}, {-0.405606f, -0.062273f}, {0.373348f, 0.225028f}};
    static const float c[5][2] = {
        {0, 0}, {0.316324f, -0.206808f}, {-0.376046f, 0.09049f}, {0.338396f, 0.544601f}, {-0.292318f, -0.455909f}};
    fill(j.bestcand, 206, a, 0);
    fill(j.bestcandOrig, 256, b, 1);
    fill(j.bestcand3, 256, c, 2);
    return j;
  }();
  return t;
}

}  // namespace

unsigned char CPB_Context3d::AllocAccum() {
  const int64_t n = 4 * PixelCount(Width(), Height());
  if (n > INT32_MAX || !mAccum.SetCount(static_cast<int>(n))) return 0;
  if (mAccumOffscreen &&
      (mAccumOffscreen->mBucket.mWidth != Width() || mAccumOffscreen->mBucket.mHeight != Height())) {
    delete mAccumOffscreen;
    mAccumOffscreen = nullptr;
  }
  return 1;
}

void CPB_Context3d::FreeAccum() {
  mAccum.Release();
  delete mAccumOffscreen;
  mAccumOffscreen = nullptr;
}

unsigned char CPB_Context3d::ClearAccum() {
  if (!AllocAccum() || mAccum.mCount <= 0) return 0;
  std::memset(mAccum.mData, 0, sizeof(int16_t) * static_cast<size_t>(mAccum.mCount));
  mAccumWeight = 0.0f;
  return 1;
}

unsigned char CPB_Context3d::Accum(float weight) {
  if (!AllocAccum()) return 0;
  if (weight == 0.0f) return 1;
  // The bucket is read directly; depths it cannot be read at are refused.
  if (!BeginBucket()) return 0;
  const CPB_PixelBucket& b = *GetBucket();
  const int bits = b.mPixelBits;
  if (!b.mRow0 || !b.mValid || (bits != 16 && bits != 24 && bits != 32) ||
      mAccum.mCount != 4 * PixelCount(b.mWidth, b.mHeight)) {
    EndBucket();
    return 0;
  }
  if (bits == 16) Set16BitLayout(b);
  const uint32_t v = Weight16(65536.0 * static_cast<double>(weight));
  auto add = [v](int16_t& s, uint32_t c) {
    s = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(s) + ((c * v + (c >> 1) + 0x8000u) >> 16)));
  };
  const CPB_Rect r{std::max(mClipRect.left, 0), std::max(mClipRect.top, 0), std::min(mClipRect.right, b.mWidth),
                   std::min(mClipRect.bottom, b.mHeight)};
  for (int y = r.top; y < r.bottom; ++y) {
    const unsigned char* row = b.mRow0 + static_cast<intptr_t>(y) * b.mRowStep;
    for (int x = r.left; x < r.right; ++x) {
      int16_t* s = mAccum.mData + 4 * (static_cast<intptr_t>(x) + static_cast<intptr_t>(y) * b.mWidth);
      if (bits == 32) {
        uint32_t p;
        std::memcpy(&p, row + 4 * x, 4);
        add(s[0], p >> 24);
        add(s[1], (p >> 16) & 0xffu);
        add(s[2], (p >> 8) & 0xffu);
        add(s[3], p & 0xffu);
      } else if (bits == 24) {
        for (int k = 0; k < 3; ++k) add(s[1 + k], row[3 * x + k]);
      } else {
        uint16_t p;
        std::memcpy(&p, row + 2 * x, 2);
        add(s[1], ((p >> _grshift16) & 0x1fu) * 8u);
        add(s[2], ((p >> _ggshift16) & 0x1fu) * 8u);
        add(s[3], ((p >> _gbshift16) & 0x1fu) * 8u);
      }
    }
  }
  EndBucket();
  mAccumWeight += weight;
  return 1;
}

unsigned char CPB_Context3d::AccumToColorBuffer(float total) {
  if (total == 0.0f) total = mAccumWeight;
  if (total == 0.0f || !mBucket.mBaseAddr || !mBucket.mValid) return 0;
  if (mAccum.mCount != 4 * PixelCount(Width(), Height())) return 0;
  if (!BeginBucket()) return 0;
  const CPB_PixelBucket& b = *GetBucket();
  const int bits = b.mPixelBits;
  if (!b.mRow0 || (bits != 16 && bits != 24 && bits != 32)) {
    EndBucket();
    return 0;
  }
  if (bits == 16) Set16BitLayout(b);
  const uint32_t v = Weight16(65536.0 / static_cast<double>(total));
  auto q = [v](int16_t s) {
    return v * static_cast<uint32_t>(static_cast<int32_t>(s)) + static_cast<uint32_t>(static_cast<int32_t>(s) >> 1) +
           0x8000u;
  };
  auto byte = [](uint32_t x) -> uint32_t { return x > 0xFFFFFFu ? 255u : x >> 16; };
  const CPB_Rect r{std::max(mClipRect.left, 0), std::max(mClipRect.top, 0), std::min(mClipRect.right, b.mWidth),
                   std::min(mClipRect.bottom, b.mHeight)};
  for (int y = r.top; y < r.bottom; ++y) {
    unsigned char* row = b.mRow0 + static_cast<intptr_t>(y) * b.mRowStep;
    for (int x = r.left; x < r.right; ++x) {
      const int16_t* s = mAccum.mData + 4 * (static_cast<intptr_t>(x) + static_cast<intptr_t>(y) * b.mWidth);
      if (bits == 32) {
        const uint32_t p = byte(q(s[0])) << 24 | byte(q(s[1])) << 16 | byte(q(s[2])) << 8 | byte(q(s[3]));
        std::memcpy(row + 4 * x, &p, 4);
      } else if (bits == 24) {
        for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<unsigned char>(byte(q(s[1 + k])));
      } else {
        const uint32_t dither = static_cast<uint32_t>(gPB_QDitherMatrix[(x & 3) + 4 * (y & 3)]);
        auto field = [dither](uint32_t qq) {
          const uint32_t D = qq > 0xFFFFFFu ? 8160u : (qq >> 11) & ~31u;
          return std::min((dither + D) >> 8, 31u);
        };
        const uint32_t p = field(q(s[1])) << _grshift16 | field(q(s[2])) << _ggshift16 | field(q(s[3])) << _gbshift16;
        const uint16_t p16 = static_cast<uint16_t>(p);
        std::memcpy(row + 2 * x, &p16, 2);
      }
    }
  }
  EndBucket();
  return 1;
}

CPB_Point3d CPB_Context3d::GetBestOffset(int i) {
  const JitterTables& j = Jitter();
  const unsigned k = i < 0 ? 0u : static_cast<unsigned>(i);
  switch (mAccumType) {
    case 3: return CPB_Point3d{j.bestcand3[k % 256][0], j.bestcandOrig[k % 256][1], 0.0f};
    case 1: {
      const float* o = j.bestcand[k % 206];
      return CPB_Point3d{o[0] * 2.5f * 0.75f, o[1] * 2.5f * 0.75f, 0.0f};
    }
    default: {
      const float* o = j.bestcand[k % 206];
      return CPB_Point3d{o[0], o[1], 0.0f};
    }
  }
}

float CPB_Context3d::GetBestWeight(int i) {
  if (mAccumType != 1) return 1.0f;
  const CPB_Point3d o = GetBestOffset(i);
  const float d = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z) / 0.75f;
  return std::exp(-2.0f * d * d) * 0.7978845f;
}

CPB_Point3d CPB_Context3d::GetAccumOffset() { return mAccumOffset; }
void CPB_Context3d::SetAccumOffset(CPB_Point3d const& o) { mAccumOffset = o; }
void CPB_Context3d::SetAccumType(unsigned int type) { mAccumType = type; }
unsigned int CPB_Context3d::GetAccumType() { return mAccumType; }
