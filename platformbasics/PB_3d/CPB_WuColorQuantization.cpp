/*
 * Reduces the colours of a 32-bit image in place and, for the light map, blackens the surroundings
 * and the lowest channel values. Quantize counts pixels into histogram tables, turns those into
 * running sums, splits the colour cube box by box and rewrites the pixels with the mean of their
 * box. The tables are members whose meaning changes on the way: sums per cell after Hist3d,
 * cumulative sums after M3d. The box arithmetic relies on the second form, so histogram,
 * accumulation and cutting must run in that order.
 */
#include "CPB_WuColorQuantization.h"

#include <cstring>
#include <memory>
#include <new>

#include "CPB_LightMap.h"

namespace {

constexpr int kPlane = 33 * 33;

// Red varies slowest, blue fastest. Index 0 on each axis is a border that stays zero, so pixels
// use 1..32 and a box sum can look one step below the first cell.
int Idx(int r, int g, int b) { return r * kPlane + g * 33 + b; }

uint32_t Load(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The pixel loops step four bytes at a time, so a bucket of another pixel size, without rows or
// without extent has to be turned away here.
bool Usable32(const CPB_PixelBucket& b) {
  return b.mValid && b.mRow0 && b.mPixelBits == 32 && b.mWidth > 0 && b.mHeight > 0;
}

unsigned char* RowOf(const CPB_PixelBucket& b, int y) { return b.mRow0 + static_cast<intptr_t>(y) * b.mRowStep; }

// Sum of a float table over the box (eight corners).
float VolF(WuColorQuantization::box const& c, const float* m) {
  return m[Idx(c.r1, c.g1, c.b1)] - m[Idx(c.r1, c.g1, c.b0)] - m[Idx(c.r1, c.g0, c.b1)] + m[Idx(c.r1, c.g0, c.b0)] -
         m[Idx(c.r0, c.g1, c.b1)] + m[Idx(c.r0, c.g1, c.b0)] + m[Idx(c.r0, c.g0, c.b1)] - m[Idx(c.r0, c.g0, c.b0)];
}

int32_t Volume(WuColorQuantization::box const& c) { return (c.r1 - c.r0) * (c.g1 - c.g0) * (c.b1 - c.b0); }

// Squares in float because a channel sum above about 3.0e9 would overflow int64_t when squared.
float Sq(int64_t v) {
  const float f = static_cast<float>(v);
  return f * f;
}

}  // namespace

WuColorQuantization::WuColorQuantization() {
  std::memset(mMoment2, 0, sizeof mMoment2);
  std::memset(mWeight, 0, sizeof mWeight);
  std::memset(mMomentR, 0, sizeof mMomentR);
  std::memset(mMomentG, 0, sizeof mMomentG);
  std::memset(mMomentB, 0, sizeof mMomentB);
  std::memset(mTag, 0, sizeof mTag);
}

// Twice the HSL lightness, 0..510, which keeps it an integer: (200, 100, 50) gives 200 + 50 = 250.
int WuColorQuantization::Lightness(int r, int g, int b) {
  int hi = r > g ? r : g, lo = r < g ? r : g;
  if (b > hi) hi = b;
  if (b < lo) lo = b;
  return hi + lo;
}

// 1123 is 1089 + 33 + 1 and lifts each 5-bit component past the zero border. (255, 0, 8) gives 31
// * 1089 + 0 * 33 + 1 + 1123 = 34883, which is cell (32, 1, 2). Kinds 1 and 2 divide between 255
// and 256, so no pixel belongs to both.
int WuColorQuantization::ColorIndex(int r, int g, int b, int kind) {
  const int l = Lightness(r, g, b);
  if ((kind == 1 && l > 255) || (kind == 2 && l < 256)) return -1;
  return (r >> 3) * 1089 + (g >> 3) * 33 + (b >> 3) + 1123;
}

// The tables are cleared before the bucket is tested, so an unusable bucket leaves an empty
// histogram, not old sums. The sums take the full 8-bit components, which lets a box mean fall
// between the 5-bit steps.
void WuColorQuantization::Hist3d(CPB_PixelBucket& bucket, int64_t* wt, int64_t* mr, int64_t* mg, int64_t* mb,
                                 float* m2, int kind) {
  std::memset(wt, 0, sizeof(int64_t) * kCells);
  std::memset(mr, 0, sizeof(int64_t) * kCells);
  std::memset(mg, 0, sizeof(int64_t) * kCells);
  std::memset(mb, 0, sizeof(int64_t) * kCells);
  std::memset(m2, 0, sizeof(float) * kCells);
  if (!Usable32(bucket)) return;
  for (int y = 0; y < bucket.mHeight; ++y) {
    const unsigned char* row = RowOf(bucket, y);
    for (int x = 0; x < bucket.mWidth; ++x) {
      const uint32_t p = Load(row + 4 * x);
      const int r = static_cast<int>((p >> 16) & 255), g = static_cast<int>((p >> 8) & 255),
                b = static_cast<int>(p & 255);
      const int i = ColorIndex(r, g, b, kind);
      if (i < 0) continue;
      wt[i] += 1;
      mr[i] += r;
      mg[i] += g;
      mb[i] += b;
      m2[i] += static_cast<float>(r * r + g * g + b * b);
    }
  }
}

// Replaces each cell in place by the sum of all cells at or below it on the three axes. line runs
// along blue, area[b] adds the lines of the green rows so far, and the plane below adds the lower
// reds. With 2 pixels in (1,1,1) and 3 in (1,2,2), cell (1,2,2) becomes 2 + 3 = 5. A second run on
// the same tables would accumulate the sums again.
void WuColorQuantization::M3d(int64_t* wt, int64_t* mr, int64_t* mg, int64_t* mb, float* m2) {
  int64_t area[33], areaR[33], areaG[33], areaB[33];
  float area2[33];
  for (int r = 1; r <= 32; ++r) {
    for (int i = 0; i <= 32; ++i) area[i] = areaR[i] = areaG[i] = areaB[i] = 0, area2[i] = 0.0f;
    for (int g = 1; g <= 32; ++g) {
      int64_t line = 0, lineR = 0, lineG = 0, lineB = 0;
      float line2 = 0.0f;
      for (int b = 1; b <= 32; ++b) {
        // i2 is the same cell one red plane down. It is already cumulative because r rises, and
        // for r = 1 it is the zero border.
        const int i1 = Idx(r, g, b), i2 = i1 - kPlane;
        line += wt[i1];
        lineR += mr[i1];
        lineG += mg[i1];
        lineB += mb[i1];
        line2 += m2[i1];
        area[b] += line;
        areaR[b] += lineR;
        areaG[b] += lineG;
        areaB[b] += lineB;
        area2[b] += line2;
        wt[i1] = wt[i2] + area[b];
        mr[i1] = mr[i2] + areaR[b];
        mg[i1] = mg[i2] + areaG[b];
        mb[i1] = mb[i2] + areaB[b];
        m2[i1] = m2[i2] + area2[b];
      }
    }
  }
}

// Sum over a box from its eight corners by inclusion and exclusion. It needs the cumulative tables
// of M3d and costs the same for a box of any size.
int64_t WuColorQuantization::Vol(box const& c, const int64_t* m) {
  return m[Idx(c.r1, c.g1, c.b1)] - m[Idx(c.r1, c.g1, c.b0)] - m[Idx(c.r1, c.g0, c.b1)] + m[Idx(c.r1, c.g0, c.b0)] -
         m[Idx(c.r0, c.g1, c.b1)] + m[Idx(c.r0, c.g1, c.b0)] + m[Idx(c.r0, c.g0, c.b1)] - m[Idx(c.r0, c.g0, c.b0)];
}

// The four corner terms of Vol on the lower face along dir, signs included. They do not depend on
// where the box is cut.
int64_t WuColorQuantization::Bottom(box const& c, unsigned char dir, const int64_t* m) {
  switch (dir) {
    case kRed:
      return -m[Idx(c.r0, c.g1, c.b1)] + m[Idx(c.r0, c.g1, c.b0)] + m[Idx(c.r0, c.g0, c.b1)] - m[Idx(c.r0, c.g0, c.b0)];
    case kGreen:
      return -m[Idx(c.r1, c.g0, c.b1)] + m[Idx(c.r1, c.g0, c.b0)] + m[Idx(c.r0, c.g0, c.b1)] - m[Idx(c.r0, c.g0, c.b0)];
    case kBlue:
      return -m[Idx(c.r1, c.g1, c.b0)] + m[Idx(c.r1, c.g0, c.b0)] + m[Idx(c.r0, c.g1, c.b0)] - m[Idx(c.r0, c.g0, c.b0)];
    default:
      return -1;
  }
}

// The other four terms, with pos in place of the upper bound. Bottom + Top(pos) is the sum of the
// part from the lower bound up to and including pos, so trying another cut needs only a new Top.
int64_t WuColorQuantization::Top(box const& c, unsigned char dir, int pos, const int64_t* m) {
  switch (dir) {
    case kRed:
      return m[Idx(pos, c.g1, c.b1)] - m[Idx(pos, c.g1, c.b0)] - m[Idx(pos, c.g0, c.b1)] + m[Idx(pos, c.g0, c.b0)];
    case kGreen:
      return m[Idx(c.r1, pos, c.b1)] - m[Idx(c.r1, pos, c.b0)] - m[Idx(c.r0, pos, c.b1)] + m[Idx(c.r0, pos, c.b0)];
    case kBlue:
      return m[Idx(c.r1, c.g1, pos)] - m[Idx(c.r1, c.g0, pos)] - m[Idx(c.r0, c.g1, pos)] + m[Idx(c.r0, c.g0, pos)];
    default:
      return -1;
  }
}

// Sum of squared distances from the box mean, not divided by the pixel count, so well-filled boxes
// weigh more. Two pixels with blue 0 and 8 give 64 - 8 * 8 / 2 = 32, that is 16 + 16.
float WuColorQuantization::WeightedVariance(box const& c) const {
  const int64_t w = Vol(c, mWeight);
  if (w == 0) return 0.0f;
  const float dr = static_cast<float>(Vol(c, mMomentR)), dg = static_cast<float>(Vol(c, mMomentG)),
              db = static_cast<float>(Vol(c, mMomentB));
  const float xx = VolF(c, mMoment2);
  return xx - (dr * dr + dg * dg + db * db) / static_cast<float>(w);
}

// Tries the cuts first..last-1 and scores each by |sum|^2 / weight added over both halves. The
// squared total of the box is fixed, so the highest score leaves the least variance. The cut stays
// -1 when no position has pixels on both sides.
float WuColorQuantization::Maximize(box const& c, unsigned char dir, int first, int last, int* cut, int64_t wholeR,
                                    int64_t wholeG, int64_t wholeB, int64_t wholeW) const {
  const int64_t baseR = Bottom(c, dir, mMomentR), baseG = Bottom(c, dir, mMomentG), baseB = Bottom(c, dir, mMomentB),
                baseW = Bottom(c, dir, mWeight);
  float best = 0.0f;
  *cut = -1;
  for (int i = first; i < last; ++i) {
    int64_t hr = baseR + Top(c, dir, i, mMomentR), hg = baseG + Top(c, dir, i, mMomentG),
            hb = baseB + Top(c, dir, i, mMomentB), hw = baseW + Top(c, dir, i, mWeight);
    // An empty half offers no split and would divide by zero; the same holds for the upper half
    // below.
    if (hw == 0) continue;
    float v = (Sq(hr) + Sq(hg) + Sq(hb)) / static_cast<float>(hw);
    hr = wholeR - hr;
    hg = wholeG - hg;
    hb = wholeB - hb;
    hw = wholeW - hw;
    if (hw == 0) continue;
    v += (Sq(hr) + Sq(hg) + Sq(hb)) / static_cast<float>(hw);
    if (v > best) {
      best = v;
      *cut = i;
    }
  }
  return best;
}

// Splits set1 along the axis with the best score: set1 keeps the lower part, set2 gets the upper.
// Returns 0 with both boxes untouched when no axis can be cut.
int WuColorQuantization::Cut(box& set1, box& set2) {
  const int64_t wr = Vol(set1, mMomentR), wg = Vol(set1, mMomentG), wb = Vol(set1, mMomentB),
                ww = Vol(set1, mWeight);
  int cutR, cutG, cutB;
  const float maxR = Maximize(set1, kRed, set1.r0 + 1, set1.r1, &cutR, wr, wg, wb, ww);
  const float maxG = Maximize(set1, kGreen, set1.g0 + 1, set1.g1, &cutG, wr, wg, wb, ww);
  const float maxB = Maximize(set1, kBlue, set1.b0 + 1, set1.b1, &cutB, wr, wg, wb, ww);
  unsigned char dir;
  if (maxR >= maxG && maxR >= maxB) {
    dir = kRed;
    // Testing red alone is enough: if no axis has a cut, all three scores are 0 and the tie lands
    // here. Green or blue is reached only with a score above 0, hence with a valid cut.
    if (cutR < 0) return 0;
  } else if (maxG >= maxR && maxG >= maxB) {
    dir = kGreen;
  } else {
    dir = kBlue;
  }
  // Copied first, because the switch lowers one of set1's upper bounds to the cut.
  set2.r1 = set1.r1;
  set2.g1 = set1.g1;
  set2.b1 = set1.b1;
  switch (dir) {
    case kRed:
      set2.r0 = set1.r1 = cutR;
      set2.g0 = set1.g0;
      set2.b0 = set1.b0;
      break;
    case kGreen:
      set2.g0 = set1.g1 = cutG;
      set2.r0 = set1.r0;
      set2.b0 = set1.b0;
      break;
    default:
      set2.b0 = set1.b1 = cutB;
      set2.r0 = set1.r0;
      set2.g0 = set1.g0;
      break;
  }
  set1.vol = Volume(set1);
  set2.vol = Volume(set2);
  return 1;
}

// Starts one above the exclusive lower bounds, so two boxes that share a cut do not label the same
// cell.
void WuColorQuantization::Mark(box const& c, int label, unsigned char* tag) {
  for (int r = c.r0 + 1; r <= c.r1; ++r)
    for (int g = c.g0 + 1; g <= c.g1; ++g)
      for (int b = c.b0 + 1; b <= c.b1; ++b) tag[Idx(r, g, b)] = static_cast<unsigned char>(label);
}

int WuColorQuantization::Quantize(CPB_PixelBucket& bucket, int K, int kind) {
  // The palette holds 256 colours; a count outside 1..256 would leave it
  // undefined or overrun it.
  if (K < 1) K = 1;
  if (K > kMaxColors) K = kMaxColors;
  Hist3d(bucket, mWeight, mMomentR, mMomentG, mMomentB, mMoment2, kind);
  // Without usable pixels there is nothing to rewrite, but the tables have been cleared by now.
  if (!Usable32(bucket)) return 1;
  M3d(mWeight, mMomentR, mMomentG, mMomentB, mMoment2);
  box cube[kMaxColors];
  float vv[kMaxColors];
  // The bounds 0..32 take in cells 1..32 on each axis, the whole cube without its border.
  cube[0] = box{0, 32, 0, 32, 0, 32, 32 * 32 * 32};
  int count = K;
  int next = 0;
  for (int i = 1; i < K; ++i) {
    if (Cut(cube[next], cube[i])) {
      // A box of one cell cannot be split, so it gets 0 and is not picked again.
      vv[next] = cube[next].vol > 1 ? WeightedVariance(cube[next]) : 0.0f;
      vv[i] = cube[i].vol > 1 ? WeightedVariance(cube[i]) : 0.0f;
    } else {
      // The box has no cut, so its score is dropped and slot i is tried again with the next
      // candidate.
      vv[next] = 0.0f;
      --i;
    }
    next = 0;
    float temp = vv[0];
    for (int k = 1; k <= i; ++k)
      if (vv[k] > temp) temp = vv[k], next = k;
    // No remaining box is worth cutting. Boxes 0..i exist, so count is i + 1, which may be less
    // than K.
    if (temp <= 0.0f) {
      count = i + 1;
      break;
    }
  }
  std::memset(mTag, 0, sizeof mTag);
  uint32_t palette[kMaxColors];
  for (int k = 0; k < count; ++k) {
    Mark(cube[k], k, mTag);
    const int64_t w = Vol(cube[k], mWeight);
    // The mean of the original components, rounded down. A box without pixels takes 0 so as not to
    // divide by zero.
    palette[k] = w ? (static_cast<uint32_t>(Vol(cube[k], mMomentR) / w) << 16) |
                         (static_cast<uint32_t>(Vol(cube[k], mMomentG) / w) << 8) |
                         static_cast<uint32_t>(Vol(cube[k], mMomentB) / w)
                   : 0u;
  }
  for (int y = 0; y < bucket.mHeight; ++y) {
    unsigned char* row = RowOf(bucket, y);
    for (int x = 0; x < bucket.mWidth; ++x) {
      const uint32_t p = Load(row + 4 * x);
      // Uses the same kind as the histogram pass, so exactly the counted pixels are replaced.
      const int i = ColorIndex(static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255),
                               static_cast<int>(p & 255), kind);
      if (i >= 0) Store(row + 4 * x, palette[mTag[i]]);
    }
  }
  return 1;
}

// A count of 128 or more switches off the quantising of its half. The black pass is independent of
// both counts.
void CPB_LightMap::QuantizeColor(CPB_PixelBucket& bucket, int diffuseColors, int specularColors,
                                 unsigned char forceLowBlack) {
  if (!Usable32(bucket)) return;
  if (diffuseColors < 128 || specularColors < 128) {
    // The tables take about 1.3 MB, so they live on the heap. If the allocation fails, the colours
    // stay as they are and the black pass still runs.
    std::unique_ptr<WuColorQuantization> q(new (std::nothrow) WuColorQuantization);
    if (q) {
      if (diffuseColors < 128) q->Quantize(bucket, diffuseColors, 1);
      if (specularColors < 128) q->Quantize(bucket, specularColors, 2);
    }
  }
  if (!forceLowBlack || bucket.mHeight < 1) return;
  // The minima stay at their bit positions in the pixel, and the start value lies above any masked
  // channel.
  uint32_t minR = 0x7fffffffu, minG = 0x7fffffffu, minB = 0x7fffffffu;
  for (int y = 0; y < bucket.mHeight; ++y) {
    const unsigned char* row = RowOf(bucket, y);
    for (int x = 0; x < bucket.mWidth; ++x) {
      const uint32_t p = Load(row + 4 * x);
      if ((p & 0xff0000u) < minR) minR = p & 0xff0000u;
      if ((p & 0xff00u) < minG) minG = p & 0xff00u;
      if ((p & 0xffu) < minB) minB = p & 0xffu;
    }
  }
  // Quarter of the squared size, that is the squared radius of the sphere's outline.
  const uint32_t q = (static_cast<uint32_t>(mSize) * static_cast<uint32_t>(mSize)) >> 2;
  const int width = bucket.mWidth, h = width >> 1;
  int64_t g = 1;
  for (int i = 0; i < bucket.mHeight; ++i) {
    const int64_t hi = h - i;
    const int64_t diff = static_cast<int64_t>(q) - hi * hi;
    const int64_t d = diff < 0 ? -diff : diff;
    int64_t w = 0;
    if (d != 0) {
      // Three Newton steps towards the square root of d, starting from the previous row's g, so w
      // is approximate. With mSize and width 128, row 2 has d = 4096 - 62 * 62 = 252; coming in
      // with 17 it settles at 15, and columns 49..77 are kept.
      for (int k = 0; k < 3 && g != 0; ++k) g = (d / g + g) >> 1;
      w = g;
    }
    const int64_t start = h - w;
    const int64_t end = h - 1 + g < width ? h - 1 + g : width;
    unsigned char* row = RowOf(bucket, i);
    for (int x = 0; x < width; ++x) {
      if (x < start || x >= end) {
        Store(row + 4 * x, 0);
        continue;
      }
      const uint32_t p = Load(row + 4 * x);
      uint32_t out = 0;
      // Each channel is tested alone: one that equals its minimum over the image becomes 0, the
      // others keep their value. Alpha is dropped.
      if ((p & 0xff0000u) != minR) out |= p & 0xff0000u;
      if ((p & 0xff00u) != minG) out |= p & 0xff00u;
      if ((p & 0xffu) != minB) out |= p & 0xffu;
      Store(row + 4 * x, out);
    }
  }
}
