// Intensity-ramp and sketch polygon scanners.

#include "CPB_ScannerIntensity.h"

#include <initializer_list>

#include "CPB_Offscreen.h"
#include "PB_Window.h"

namespace {

// What a span draws: a ramp colour, or sketch tones.
enum class Look { kRamp, kSketch };

// Draws one band of rows between two edges whose x values are fixed point with 12 fraction bits.
// Each row rounds the edges to pixels, clips them sideways and evaluates intensity, and depth if
// kZ, from the polygon's planes. Rows are not clipped here, so yStart..yEnd must already lie
// inside the bucket.
template <class Word, bool kZ, Look kLook>
int IntensityBand(CPB_ScannerIntensity* s, unsigned edgeA, unsigned edgeB, int yStart, int yEnd) {
  if (yEnd <= yStart) return yEnd;
  // The caller may pass the edges in either order. Edges that start from the same vertex have
  // equal x, so the slope then decides: the one moving right faster is the right edge.
  const bool aRight = s->mEdgeX[edgeA] > s->mEdgeX[edgeB] ||
                      (s->mEdgeX[edgeA] == s->mEdgeX[edgeB] && s->mEdgeDX[edgeA] > s->mEdgeDX[edgeB]);
  const unsigned left = aRight ? edgeB : edgeA, right = aRight ? edgeA : edgeB;
  // The stepping is done in unsigned arithmetic because wrapping is defined there, while signed
  // overflow is not.
  uint32_t xl = static_cast<uint32_t>(s->mEdgeX[left]), xr = static_cast<uint32_t>(s->mEdgeX[right]);
  const uint32_t dl = static_cast<uint32_t>(s->mEdgeDX[left]), dr = static_cast<uint32_t>(s->mEdgeDX[right]);
  const uint32_t di = static_cast<uint32_t>(s->mDIDX), dz = static_cast<uint32_t>(s->mDZDX);
  // In 16 bits white is three full 5-bit channels with the top bit clear; in 32 bits the top byte
  // stays 0.
  const Word white = sizeof(Word) == 2 ? static_cast<Word>(0x7fff) : static_cast<Word>(0xffffff);
  for (int y = yStart; y < yEnd; ++y, xl += dl, xr += dr) {
    // Adding 2048, half of 4096, rounds to the nearest pixel: 10.25 is stored as 41984 and gives
    // 10, while 10.5 is stored as 43008 and gives 11. The span is half open, so polygons sharing
    // an edge do not both draw the pixel on it.
    int xs = static_cast<int32_t>(xl + 2048u) >> 12;
    int xe = static_cast<int32_t>(xr + 2048u) >> 12;
    if (xs < s->mClipRect.left) xs = s->mClipRect.left;
    if (xe > s->mClipRect.right) xe = s->mClipRect.right;
    // An empty row still passes through the loop header, which keeps both edges stepping.
    if (xs >= xe) continue;
    // Plane values are worked out afresh for each row from the distance to the origin pixel, so
    // clipping xs needs no correction and no error builds up from row to row.
    const uint32_t ox = static_cast<uint32_t>(xs - s->mOriginX), oy = static_cast<uint32_t>(y - s->mOriginY);
    uint32_t I = ox * di + static_cast<uint32_t>(s->mIntensityOrigin) + oy * static_cast<uint32_t>(s->mDIDY);
    uint32_t z = 0;
    int32_t* zrow = nullptr;
    if constexpr (kZ) {
      z = ox * dz + static_cast<uint32_t>(s->mZOrigin) + oy * static_cast<uint32_t>(s->mDZDY) +
          static_cast<uint32_t>(s->mZOffset);
      // The z buffer is indexed in int32 entries with the bucket width as its stride, whereas
      // pixel rows are found by mRowStep.
      zrow = s->mZBuffer + static_cast<intptr_t>(y) * s->mBucket.mWidth;
    }
    Word* row = reinterpret_cast<Word*>(s->mBucket.mRow0 + static_cast<intptr_t>(y) * s->mBucket.mRowStep);
    for (int x = xs; x < xe; ++x, I += di) {
      if constexpr (kZ) {
        const int32_t zi = static_cast<int32_t>(z);
        // z has to step before the depth test, because the continue would otherwise leave the next
        // pixel with this pixel's depth. The intensity steps in the loop header.
        z += dz;
        // Larger is nearer and the test is strict, so at equal depth the pixel drawn first stays.
        if (!(zrow[x] < zi)) continue;
        zrow[x] = zi;
      }
      const int32_t value = static_cast<int32_t>(I);
      if constexpr (kLook == Look::kRamp) {
        // The ramp has 512 entries; an intensity pushed past its ends by the
        // interpolation takes the end colour.
        int32_t k = value >> 16;
        // Intensity has 25 fraction bits, so the shift by 16 leaves 512 steps per unit: 0.5 is
        // 16777216 and gives entry 256, while 1.0 gives 512 and is held at 511.
        k = k < 0 ? 0 : (k > 511 ? 511 : k);
        row[x] = sizeof(Word) == 2 ? static_cast<Word>(s->mColorTable16[k]) : static_cast<Word>(s->mColorTable32[k]);
      } else {
        // The cast holds because the kSketch walk is started from CPB_ScannerSketch::ScanTwoEdges,
        // with a sketch scanner as s.
        const CPB_ScannerSketch* k = static_cast<const CPB_ScannerSketch*>(s);
        // Bands are eighths of full intensity, since 2^25 >> 22 is 8. An intensity of 0.3 lands in
        // band 2 and takes the middle tone; 0.78125 is exactly 0x1900000, the first value above
        // the white threshold.
        const int32_t band = value >> 22;
        if (band == 0 || band == 1)
          row[x] = static_cast<Word>(k->mDarkColor);
        else if (band == 2 || band == 3)
          row[x] = static_cast<Word>(k->mMidColor);
        else
          row[x] = value > 0x18fffff ? white : static_cast<Word>(k->mLightColor);
      }
    }
  }
  // The next band that uses these edges carries on from the stored x values, so they are written
  // back even when no pixel was drawn.
  s->mEdgeX[left] = static_cast<int32_t>(xl);
  s->mEdgeX[right] = static_cast<int32_t>(xr);
  return yEnd;
}

// Gives the ramp walk the plain function signature that mScanProc stores. The downcast requires s
// to be a CPB_ScannerIntensity.
template <class Word, bool kZ>
int IntensityProc(CPB_Scanner* s, unsigned a, unsigned b, int y0, int y1) {
  return IntensityBand<Word, kZ, Look::kRamp>(static_cast<CPB_ScannerIntensity*>(s), a, b, y0, y1);
}

// Advances both edges over the band without drawing.
int AdvanceOnly(CPB_Scanner* s, unsigned a, unsigned b, int yStart, int yEnd) {
  if (yEnd <= yStart) return yEnd;
  // One multiplication modulo 2^32 equals adding the slope n times, so the edges end exactly where
  // a drawing walk would leave them.
  const uint32_t n = static_cast<uint32_t>(yEnd - yStart);
  s->mEdgeX[a] = static_cast<int32_t>(static_cast<uint32_t>(s->mEdgeX[a]) + n * static_cast<uint32_t>(s->mEdgeDX[a]));
  s->mEdgeX[b] = static_cast<int32_t>(static_cast<uint32_t>(s->mEdgeX[b]) + n * static_cast<uint32_t>(s->mEdgeDX[b]));
  return yEnd;
}

CPB_Offscreen* gtestoff = nullptr;
CPB_Offscreen* gtestoff2 = nullptr;
CPB_Offscreen* gtestoff3 = nullptr;

}  // namespace

// Both tables start null, and ScanTwoEdges steps the edges without drawing until both are bound.
CPB_ScannerIntensity::CPB_ScannerIntensity()
    : mColorTable32(nullptr),
      mColorTable16(nullptr),
      mDIDXf(0),
      mDIDYf(0),
      mDIDX(0),
      mDIDY(0),
      mIntensityOrigin(0) {}

void CPB_ScannerIntensity::UpdateScanner() {
  // A hook that returns true has taken over the choice, and mScanProc is left as the hook set it.
  if (mUpdateHook && mUpdateHook(this)) return;
  const bool z = mZBuffer != nullptr;
  switch (mBucket.mPixelBits) {
    case 32:
      mScanProc = z ? &IntensityProc<uint32_t, true> : &IntensityProc<uint32_t, false>;
      break;
    case 16:
      mScanProc = z ? &IntensityProc<uint16_t, true> : &IntensityProc<uint16_t, false>;
      break;
    default:
      mScanProc = &CPB_Scanner::ScanTwoEdgesNULL;
      break;
  }
}

// Chooses the walk at each call from the current depth and z buffer, without going through
// mScanProc.
int CPB_ScannerIntensity::ScanTwoEdges(unsigned int a, unsigned int b, int y0, int y1) {
  // No ramp bound: nothing to look colours up in.
  if (!mColorTable32 || !mColorTable16) return AdvanceOnly(this, a, b, y0, y1);
  const bool z = mZBuffer != nullptr;
  switch (mBucket.mPixelBits) {
    case 32: return z ? IntensityProc<uint32_t, true>(this, a, b, y0, y1) : IntensityProc<uint32_t, false>(this, a, b, y0, y1);
    case 16: return z ? IntensityProc<uint16_t, true>(this, a, b, y0, y1) : IntensityProc<uint16_t, false>(this, a, b, y0, y1);
    default: return AdvanceOnly(this, a, b, y0, y1);
  }
}

// The first three vertices fix the depth and intensity planes for the whole polygon; intensities
// of later vertices are not read. SetUpScanner must come first and ScanEdges last, because the
// spans read the origins and gradients stored in between.
void CPB_ScannerIntensity::ScanPlane(CPB_Point3d* points, float* intensities, unsigned const* indices,
                                     unsigned const* intensityIndices, unsigned count) {
  if (count < 3 || !intensities) return;
  const unsigned int n = SetUpScanner(points, indices, count);
  if (n < 2) return;
  if (!intensityIndices) intensityIndices = indices;
  const CPB_Point3d &p0 = points[indices[0]], &p1 = points[indices[1]], &p2 = points[indices[2]];
  const float i0 = intensities[intensityIndices[0]], i1 = intensities[intensityIndices[1]],
              i2 = intensities[intensityIndices[2]];
  const float ax = p0.x - p2.x, ay = p0.y - p2.y, bx = p1.x - p2.x, by = p1.y - p2.y;
  const float det = bx * ay - ax * by;
  // Vertices on one line give det 0. Zero gradients then replace a division by zero, and the
  // polygon keeps the values of its first vertex.
  const float inv = det != 0.0f ? 1.0f / det : 0.0f;
  // Solves the plane through three values for its slope in x. With p0 (0,0), p1 (10,0), p2 (0,10)
  // and values 0, 1, 0, det is -100 and the result is -10 / -100 = 0.1 per pixel.
  auto ddx = [&](float f0, float f1, float f2) { return (ay * (f1 - f2) - by * (f0 - f2)) * inv; };
  auto ddy = [&](float f0, float f1, float f2) { return (bx * (f0 - f2) - ax * (f1 - f2)) * inv; };
  mDZDXf = ddx(p0.z, p1.z, p2.z);
  mDZDYf = ddy(p0.z, p1.z, p2.z);
  mDIDXf = ddx(i0, i1, i2);
  mDIDYf = ddy(i0, i1, i2);
  // Depth is scaled by 2^27 and intensity by 2^25; the shifts in IntensityBand depend on the
  // latter.
  mDZDX = PB_FixedSat(static_cast<double>(mDZDXf) * 134217728.0);
  mDZDY = PB_FixedSat(static_cast<double>(mDZDYf) * 134217728.0);
  mDIDX = PB_FixedSat(static_cast<double>(mDIDXf) * 33554432.0);
  mDIDY = PB_FixedSat(static_cast<double>(mDIDYf) * 33554432.0);
  mOriginX = static_cast<int32_t>(p0.x + 0.5f);
  mOriginY = static_cast<int32_t>(p0.y + 0.5f);
  // Moves the plane from the vertex to the centre of the origin pixel. For p0.x = 10.25 the origin
  // is 10 and fx is 0.25.
  const float fx = (static_cast<float>(mOriginX) + 0.5f) - p0.x, fy = (static_cast<float>(mOriginY) + 0.5f) - p0.y;
  mZOrigin = PB_FixedSat(static_cast<double>(p0.z + fx * mDZDXf + fy * mDZDYf) * 134217728.0);
  mIntensityOrigin = PB_FixedSat(static_cast<double>(i0 + fx * mDIDXf + fy * mDIDYf) * 33554432.0);
  ScanEdges(n);
}

void CPB_ScannerIntensity::ScanPlane_NP(CPB_Point3d* points, float* intensities, unsigned const* indices,
                                        unsigned const* intensityIndices, unsigned count) {
  PB_ScanFan(indices, intensityIndices, count, [&](unsigned const* tri, unsigned const* second) {
    ScanPlane(points, intensities, tri, second, 3);
  });
}

CPB_ScannerSketch::CPB_ScannerSketch() : mDarkColor(0), mMidColor(0), mLightColor(0) {}

// The tile pointers are file globals, so destroying one sketch scanner releases them for all.
CPB_ScannerSketch::~CPB_ScannerSketch() { UnloadSketchTiles(); }

void CPB_ScannerSketch::UpdateScanner() {
  if (mUpdateHook && mUpdateHook(this)) return;
  if (PB_KeyDown(29) && PB_ShiftKeyDown() && PB_AltKeyDown()) UnloadSketchTiles();
  CPB_ScannerIntensity::UpdateScanner();
}

int CPB_ScannerSketch::ScanTwoEdges(unsigned int a, unsigned int b, int y0, int y1) {
  // Sketch tones need a z buffer but no colour ramp, so the tables are not tested here.
  if (!mZBuffer) return AdvanceOnly(this, a, b, y0, y1);
  switch (mBucket.mPixelBits) {
    case 32: return IntensityBand<uint32_t, true, Look::kSketch>(this, a, b, y0, y1);
    case 16: return IntensityBand<uint16_t, true, Look::kSketch>(this, a, b, y0, y1);
    default: return AdvanceOnly(this, a, b, y0, y1);
  }
}

int ShiftDiff(unsigned int size) {
  for (int k = 1; k <= 12; ++k)
    if (size == (1u << k)) return 32 - k;
  // Sizes 0 and 1 end here too. Shifting a 32-bit value by 32 is undefined in C++, so a caller has
  // to treat this result separately.
  return 32;
}

// For example 0x00123456 becomes 0x12000000. The second argument is ignored.
unsigned int Lame_ChopRedToAlpha(unsigned int pixel, unsigned int) { return (pixel << 8) & 0xff000000u; }

void LoadSketchTiles() {}

void UnloadSketchTiles() {
  // Looping over the addresses of the globals lets each be reset to null after its delete, which
  // makes a repeated call harmless.
  for (CPB_Offscreen** p : {&gtestoff, &gtestoff2, &gtestoff3}) {
    delete *p;
    *p = nullptr;
  }
}
