// Approximate Gaussian blur of 8-bit and 32-bit buckets: separable, rows then
// columns, each line blurred by a cascade of [1 2 1] / 4 passes at spacings
// d, ceil(d / 2), ..., 1 in 8.8 fixed point on one scratch line.

#include <cstdint>

#include "CPB_PixelFX.h"
#include "CPB_PixelFXInternal.h"
#include "PB_Memory.h"

using namespace pbfx;

namespace {

// Radii beyond this are treated as this: far wider than any bucket, and small
// enough that the radius arithmetic cannot overflow.
constexpr float kMaxRadius = 1048576.0f;

// Non-integral radii round up; the allocation and the working radius round
// with slightly different margins.
int AllocRadius(float radius) {
  if (!(radius > 0.0f)) return 0;
  if (radius > kMaxRadius) radius = kMaxRadius;
  return static_cast<int>(radius + 0.9999f);
}

int WorkRadius(float radius) {
  if (!(radius > 0.0f)) return 0;
  if (radius > kMaxRadius) radius = kMaxRadius;
  return static_cast<int>(radius + 0.99999f);
}

constexpr uint64_t kLaneMask = 0x0000ffff0000ffffull;

// [1 2 1] / 4 in each of four 16-bit lanes: even and odd lanes are summed in
// separate 32-bit slots so no carry crosses a lane.
inline uint64_t Tap64(uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t lo = (((a & kLaneMask) + 2 * (b & kLaneMask) + (c & kLaneMask)) >> 2) & kLaneMask;
  const uint64_t hi =
      ((((a >> 16) & kLaneMask) + 2 * ((b >> 16) & kLaneMask) + ((c >> 16) & kLaneMask)) >> 2) & kLaneMask;
  return lo | (hi << 16);
}

template <typename Elem, typename Scan>
void Cascade(Elem* values, unsigned int count, unsigned int spacing, Scan scan) {
  if (spacing == 0 || count == 0) return;
  for (unsigned int a = spacing;; a = (a + 1) >> 1) {
    const Elem left = values[0];
    const Elem right = values[count - 1];
    const unsigned int full = count / a;
    const unsigned int extra = count % a;
    for (unsigned int i = 0; i < a && i < count; ++i) scan(values + i, full + (i < extra ? 1u : 0u), a, left, right);
    if (a == 1) break;
  }
}

// Pixel <-> scratch element: each channel x 256.
struct Gauss8 {
  typedef unsigned short Elem;
  static Elem Load(const unsigned char* p) { return static_cast<Elem>(p[0] << 8); }
  static void Store(unsigned char* p, Elem e) { p[0] = static_cast<unsigned char>(e >> 8); }
  static void Blur(Elem* v, unsigned int n, unsigned int s) { BlurScratch16(v, n, s); }
};

struct Gauss32 {
  typedef unsigned long long Elem;
  static Elem Load(const unsigned char* p) {
    return (static_cast<Elem>(p[0]) << 8) | (static_cast<Elem>(p[1]) << 24) | (static_cast<Elem>(p[2]) << 40) |
           (static_cast<Elem>(p[3]) << 56);
  }
  static void Store(unsigned char* p, Elem e) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(e >> (16 * i + 8));
  }
  static void Blur(Elem* v, unsigned int n, unsigned int s) { BlurScratch64(v, n, s); }
};

// Blurs one line of n pixels `step` bytes apart through the scratch line.
template <typename G>
void BlurLine(unsigned char* first, intptr_t step, int n, int d, bool wrap, typename G::Elem* line) {
  for (int k = 0; k < n; ++k) line[d + k] = G::Load(first + k * step);
  for (int i = 1; i <= d; ++i) {
    int before, after;
    if (wrap) {
      // Periodic with the first and last pixels standing for the same sample.
      before = ((n - 1 - i) % n + n) % n;
      after = i % n;
    } else {
      before = 0;
      after = n - 1;
    }
    line[d - i] = G::Load(first + before * step);
    line[d + n - 1 + i] = G::Load(first + after * step);
  }
  G::Blur(line, static_cast<unsigned int>(n + 2 * d), static_cast<unsigned int>(d));
  for (int k = 0; k < n; ++k) G::Store(first + k * step, line[d + k]);
}

template <typename G>
unsigned char Gauss(CPB_PixelBucket* bucket, const CPB_Rect* rect, float radius, CPB_PixelFX::SGaussTable* table,
                    unsigned int depth, bool wrap) {
  if (!Usable(bucket) || bucket->mDepth != depth || bucket->mPixelBits != static_cast<int32_t>(depth)) return 0;
  if (!(radius > 0.0f)) return 1;
  const CPB_Rect r = rect ? Intersect(*rect, Bounds(bucket)) : Bounds(bucket);
  if (Empty(r)) return 0;

  CPB_PixelFX::SGaussTable local;
  CPB_PixelFX::SGaussTable* t = table;
  bool doRows = true, doColumns = true;
  if (!t) {
    if (!CPB_PixelFX::AllocGaussTable(&local, radius, bucket->mWidth, bucket->mHeight)) return 0;
    t = &local;
  } else {
    doRows = t->mHorizontal != 0;
    doColumns = t->mVertical != 0;
  }
  int d = WorkRadius(radius);
  if (d > t->mMaxRadius) d = t->mMaxRadius;
  if (d < 0) d = 0;
  if (table) table->mRadiusH = table->mRadiusV = d;

  unsigned char result = 1;
  const int w = Width(r), h = Height(r);
  const int64_t longest = (doRows && w > h) || !doColumns ? w : h;
  const int64_t needed = (longest + 2 * static_cast<int64_t>(d)) * static_cast<int64_t>(sizeof(typename G::Elem));
  if (!t->mBuffer) {
    result = 0;
  } else if (d > 0 && needed > t->mBufferBytes) {
    // A caller's table sized for shorter lines: refuse rather than overrun.
    result = 0;
  } else if (d > 0) {
    typename G::Elem* line = static_cast<typename G::Elem*>(t->mBuffer);
    const intptr_t px = depth / 8;
    if (doRows)
      for (int y = r.top; y < r.bottom; ++y) BlurLine<G>(Pixel(bucket, r.left, y), px, w, d, wrap, line);
    if (doColumns)
      for (int x = r.left; x < r.right; ++x) BlurLine<G>(Pixel(bucket, x, r.top), bucket->mRowStep, h, d, wrap, line);
  }
  if (t == &local) CPB_PixelFX::DestroyGaussTable(&local);
  return result;
}

}  // namespace

unsigned short Blur16Scan_(unsigned short* values, unsigned int count, unsigned int stride, unsigned int left,
                           unsigned int right) {
  unsigned int prev = left;
  unsigned short last = 0;
  for (unsigned int k = 0; k < count; ++k) {
    const unsigned int cur = values[k * stride];
    const unsigned int next = k + 1 < count ? values[(k + 1) * stride] : right;
    last = static_cast<unsigned short>((prev + 2 * cur + next) >> 2);
    values[k * stride] = last;
    prev = cur;
  }
  return last;
}

void Blur64Scan_(unsigned long long* values, unsigned int count, unsigned int stride, unsigned long long left,
                 unsigned long long right) {
  uint64_t prev = left;
  for (unsigned int k = 0; k < count; ++k) {
    const uint64_t cur = values[k * stride];
    const uint64_t next = k + 1 < count ? values[(k + 1) * stride] : right;
    values[k * stride] = Tap64(prev, cur, next);
    prev = cur;
  }
}

void BlurScratch16(unsigned short* values, unsigned int count, unsigned int spacing) {
  Cascade(values, count, spacing,
          [](unsigned short* v, unsigned int n, unsigned int s, unsigned short l, unsigned short r) {
            Blur16Scan_(v, n, s, l, r);
          });
}

void BlurScratch64(unsigned long long* values, unsigned int count, unsigned int spacing) {
  Cascade(values, count, spacing, Blur64Scan_);
}

bool CPB_PixelFX::AllocGaussTable(SGaussTable* table, float radius, int width, int height) {
  if (!table) return false;
  PB_ZeroMemory(table, sizeof(*table));
  const int r = AllocRadius(radius);
  int longest = width > height ? width : height;
  if (longest < 0) longest = 0;
  table->mMaxRadius = r;
  const int64_t bytes = (2 * static_cast<int64_t>(r) + 1 + longest) * 8;
  if (bytes > INT32_MAX) return false;
  table->mBufferBytes = static_cast<int32_t>(bytes);
  table->mBuffer = PB_PtrAlloc(static_cast<unsigned long>(bytes), 0);
  if (!table->mBuffer) return false;
  table->mAllocated = 1;
  return true;
}

bool CPB_PixelFX::ComputeGaussTable(SGaussTable* table, float radius, unsigned char horizontal,
                                    unsigned char vertical) {
  if (!table) return false;
  int d = WorkRadius(radius);
  if (d > table->mMaxRadius) d = table->mMaxRadius;
  table->mRadiusH = table->mRadiusV = d;
  table->mHorizontal = horizontal;
  table->mVertical = vertical;
  return true;
}

void CPB_PixelFX::DestroyGaussTable(SGaussTable* table) {
  if (!table) return;
  table->mAllocated = 0;
  if (table->mBuffer) {
    PB_PtrFree(table->mBuffer);
    table->mBuffer = nullptr;
  }
}

unsigned char CPB_PixelFX::BucketGauss8(CPB_PixelBucket* bucket, const CPB_Rect* rect, float radius,
                                        SGaussTable* table) {
  return Gauss<Gauss8>(bucket, rect, radius, table, 8, false);
}

unsigned char CPB_PixelFX::BucketGauss32(CPB_PixelBucket* bucket, const CPB_Rect* rect, float radius,
                                         SGaussTable* table) {
  return Gauss<Gauss32>(bucket, rect, radius, table, 32, mWrapEdges != 0);
}
