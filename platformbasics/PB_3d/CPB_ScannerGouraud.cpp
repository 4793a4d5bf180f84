/*
 * Fills polygons whose z and three colour values vary linearly across the surface. UpdateScanner
 * picks a span procedure for the bucket's depth and leaves it in mScanProc. A ScanPlane call then
 * sets up the edge records, turns the first three vertices into fixed-point plane origins and
 * steps, and hands each band of scanlines to that procedure. The order matters, because the bands
 * read the edges and planes from the scanner itself. The texture and bump setters keep sizes,
 * scales and offsets in the same object.
 */
#include "CPB_ScannerGouraud.h"

#include <cmath>

#include "CPB_EdgeScanner.h"

namespace {

int32_t Fixed(double v) { return PB_FixedSat(v); }

// Gradients of one quantity from its three vertex values.
struct Grad {
  float dx, dy;
};

}  // namespace

// Bilinear mix of four packed pixels, two lanes at a time; fx and fy are weights in 1/256. With L
// = 0x00ff00ff, corners 0 and 255 in the lowest byte and fx = 128 give 255 * 128 >> 8 = 127.
// Negative differences wrap modulo 2^32, and the masks drop what spills between lanes.
uint32_t PB_AlphaBlend32(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy,
                         uint32_t L) {
  if (p00 == p10 && p00 == p01 && p00 == p11) return p00;
  const uint32_t H = ~L;
  const uint32_t topL = ((p00 & L) + ((((p10 & L) - (p00 & L)) * fx) >> 8)) & L;
  const uint32_t botL = ((p01 & L) + ((((p11 & L) - (p01 & L)) * fx) >> 8)) & L;
  const uint32_t low = (topL + (((botL - topL) * fy) >> 8)) & L;
  // The high lanes are shifted down before the multiply, which leaves room for the product and
  // puts it back in place without a final shift.
  const uint32_t topH = ((p00 & H) + (((p10 & H) >> 8) - ((p00 & H) >> 8)) * fx) & H;
  const uint32_t botH = ((p01 & H) + (((p11 & H) >> 8) - ((p01 & H) >> 8)) * fx) & H;
  const uint32_t high = (topH + ((botH >> 8) - (topH >> 8)) * fy) & H;
  return low | high;
}

CPB_ScannerGouraud::CPB_ScannerGouraud()
    : mPerspective(1),
      mFiltering(0),
      mClamping(0),
      mTexture(nullptr),
      mBumpTexture(nullptr),
      mTextureMipMap(nullptr),
      mBumpMipMap(nullptr),
      mBumpOffsets{},
      mUMask(0),
      mUMask0(0),
      mVMask(0),
      mVMask0(0),
      mTextureScale{1.0f, 1.0f},
      mTexelScale{1.0f, 1.0f},
      mTextureOffset{0.0f, 0.0f},
      mDUDX(0.0f),
      mDVDX(0.0f),
      mDUDY(0.0f),
      mDVDY(0.0f),
      mUseEnvColor(0),
      mEnvColor{},
      mEnvBucket{},
      mSourceBucket{},
      mLightMapMode(0) {
  // The same offsets as SetBumpStrength(1) gives: -28 for code 0, 0 for code 7, 32 for code 15.
  for (int i = 0; i < 16; ++i) mBumpOffsets[i] = static_cast<int8_t>(4 * (i - 7));
}

void CPB_ScannerGouraud::SetTexture(CPB_PixelBucket* bucket, unsigned int which) {
  if (which == 0)
    mTexture = bucket;
  else
    mBumpTexture = bucket;
  // Needed for a bump map too, since its size is the reference when no colour texture is set.
  UpdateTextureScale();
}

void CPB_ScannerGouraud::UpdateTextureScale() {
  const CPB_PixelBucket* ref = mTexture ? mTexture : mBumpTexture;
  // With neither map set, the earlier masks and scales stay.
  if (!ref) return;
  mUMask = mUMask0 = ref->mWidth - 1;
  mVMask = mVMask0 = ref->mHeight - 1;
  mTexelScale[0] = static_cast<float>(ref->mWidth) * mTextureScale[0] / 256.0f;
  mTexelScale[1] = static_cast<float>(ref->mHeight) * mTextureScale[1] / 256.0f;
}

void CPB_ScannerGouraud::SetBumpStrength(float strength) {
  const float f = strength * 256.0f * 4.0f;
  // NaN and values outside the int32 range fail the test and give 0, as converting them would be
  // undefined; all offsets then become 0.
  const int32_t s = f > -2147483648.0f && f < 2147483648.0f ? static_cast<int32_t>(f) : 0;
  for (int i = 0; i < 16; ++i) {
    // Multiplied unsigned so that a large strength wraps instead of overflowing a signed int.
    // Strength 0.5 gives s = 512, so code 15 yields 8 * 512 >> 8 = 16.
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(i - 7) * static_cast<uint32_t>(s)) >> 8;
    mBumpOffsets[i] = static_cast<int8_t>(static_cast<uint8_t>(v & 0xff));
  }
}

void CPB_ScannerGouraud::UpdateScanner() {
  // A hook that returns nonzero has taken over the choice, and mScanProc stays as it left it.
  if (mUpdateHook && mUpdateHook(this)) return;
  // Set first, so an invalid bucket or another depth ends with a procedure that draws nothing.
  mScanProc = &CPB_Scanner::ScanTwoEdgesNULL;
  if (!mBucket.mValid || !mBucket.mRow0) return;
  switch (mBucket.mPixelBits) {
    case 32:
      mScanProc = TPB_ScanFactory<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 3u>::SelectScanProc(this);
      break;
    case 16:
      mScanProc = TPB_ScanFactory<C_Pixel16Texel32Env16, CPB_ScannerGouraud, 0x80000083u>::SelectScanProc(this);
      break;
    default:
      break;
  }
}

void CPB_ScannerGouraud::ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* c0,
                                               CPB_Point3d* c1, CPB_Point3d* c2) {
  const float ax = p0->x - p2->x, ay = p0->y - p2->y;
  const float bx = p1->x - p2->x, by = p1->y - p2->y;
  const float det = bx * ay - ax * by;
  // Vertices in one line give a zero determinant; every gradient is then 0 and the polygon is
  // filled flat instead of dividing by zero.
  const float inv = det == 0.0f ? 0.0f : 1.0f / det;
  auto grad = [&](float f0, float f1, float f2) {
    Grad g{(ay * (f1 - f2) - by * (f0 - f2)) * inv, (bx * (f0 - f2) - ax * (f1 - f2)) * inv};
    if (!std::isfinite(g.dx) || !std::isfinite(g.dy)) g = Grad{0, 0};
    return g;
  };
  const Grad gz = grad(p0->z, p1->z, p2->z);
  const Grad gc[3] = {grad(c0->x, c1->x, c2->x), grad(c0->y, c1->y, c2->y), grad(c0->z, c1->z, c2->z)};
  mDZDXf = gz.dx;
  mDZDYf = gz.dy;
  // z is scaled by 2^27 and colour by 2^25, so one colour step of 1/256 is 1 << 17. Steep slivers
  // saturate in Fixed.
  mDZDX = Fixed(static_cast<double>(gz.dx) * 134217728.0);
  mDZDY = Fixed(static_cast<double>(gz.dy) * 134217728.0);
  for (int i = 0; i < 3; ++i) {
    mChannelDXf[i] = gc[i].dx;
    mChannelDYf[i] = gc[i].dy;
    mChannelDX[i] = Fixed(static_cast<double>(gc[i].dx) * 33554432.0);
    mChannelDY[i] = Fixed(static_cast<double>(gc[i].dy) * 33554432.0);
  }
  mOriginX = Fixed(static_cast<double>(p0->x) + 0.5);
  mOriginY = Fixed(static_cast<double>(p0->y) + 0.5);
  // Moves the start values from the vertex to the centre of the origin pixel. For p0->x = 10.3 the
  // origin is 10 and fx is 0.2.
  const float fx = (static_cast<float>(mOriginX) + 0.5f) - p0->x;
  const float fy = (static_cast<float>(mOriginY) + 0.5f) - p0->y;
  mZOrigin = Fixed(static_cast<double>(p0->z + fx * gz.dx + fy * gz.dy) * 134217728.0);
  const float c0v[3] = {c0->x, c0->y, c0->z};
  for (int i = 0; i < 3; ++i)
    mChannelOrigin[i] = Fixed(static_cast<double>(c0v[i] + fx * gc[i].dx + fy * gc[i].dy) * 33554432.0);
}

void CPB_ScannerGouraud::ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, unsigned c0,
                                               unsigned c1, unsigned c2) {
  auto channel = [](unsigned c, int shift) { return gRemapByte[(c >> shift) & 0xff]; };
  // Colours as differences over 256 taken from the table, so that the
  // origin can add the vertex value exactly.
  CPB_Point3d f0{0, 0, 0};
  // Remapped channels lie in 2..254, so differences stay within -252..252 and the index within
  // 4..508 of the 512 entries.
  CPB_Point3d f1{gByte2Real[256 + channel(c1, 16) - channel(c0, 16)], gByte2Real[256 + channel(c1, 8) - channel(c0, 8)],
                 gByte2Real[256 + channel(c1, 0) - channel(c0, 0)]};
  CPB_Point3d f2{gByte2Real[256 + channel(c2, 16) - channel(c0, 16)], gByte2Real[256 + channel(c2, 8) - channel(c0, 8)],
                 gByte2Real[256 + channel(c2, 0) - channel(c0, 0)]};
  ComputePlaneGradients(p0, p1, p2, &f0, &f1, &f2);
  const int shifts[3] = {16, 8, 0};
  // With f0 zero, the origins so far hold just the shift to the pixel centre; the first vertex's
  // channel is added here, 128 << 17 being 0.5 in 2^25 scale.
  for (int i = 0; i < 3; ++i)
    mChannelOrigin[i] = static_cast<int32_t>(static_cast<uint32_t>(mChannelOrigin[i]) +
                                             (static_cast<uint32_t>(channel(c0, shifts[i])) << 17));
}

void CPB_ScannerGouraud::WalkWithProc(unsigned n) {
  const PB_ScanProc proc = mScanProc;
  // The value a band returns becomes the next band's yStart, and the edges advance in place, so
  // each walk needs a fresh SetUpScanner.
  Walk(n, [this, proc](unsigned a, unsigned b, int y0, int y1) { return proc(this, a, b, y0, y1); });
}

void CPB_ScannerGouraud::ScanPlane(CPB_Point3d* points, CPB_Point3d* colours, unsigned const* indices,
                                   unsigned const* colourIndices, unsigned count) {
  if (count < 3 || !colours) return;
  const unsigned n = SetUpScanner(points, indices, count);
  if (n < 2) return;
  const unsigned* ci = colourIndices ? colourIndices : indices;
  ComputePlaneGradients(&points[indices[0]], &points[indices[1]], &points[indices[2]], &colours[ci[0]],
                        &colours[ci[1]], &colours[ci[2]]);
  WalkWithProc(n);
}

void CPB_ScannerGouraud::ScanPlane_NP(CPB_Point3d* points, CPB_Point3d* colours, unsigned const* indices,
                                      unsigned const* colourIndices, unsigned count) {
  // Each triangle gets planes of its own, whereas ScanPlane would stretch those of the first three
  // vertices over all corners.
  PB_ScanFan(indices, colourIndices, count, [&](unsigned const* tri, unsigned const* second) {
    ScanPlane(points, colours, tri, second, 3);
  });
}

void CPB_ScannerGouraud::ScanPlane(CPB_Point3d* points, unsigned* colours, unsigned const* indices, unsigned count) {
  if (count < 3 || !colours) return;
  const unsigned n = SetUpScanner(points, indices, count);
  if (n < 2) return;
  // Colours are picked by the vertex index itself; there is no separate colour list here.
  ComputePlaneGradients(&points[indices[0]], &points[indices[1]], &points[indices[2]], colours[indices[0]],
                        colours[indices[1]], colours[indices[2]]);
  WalkWithProc(n);
}
