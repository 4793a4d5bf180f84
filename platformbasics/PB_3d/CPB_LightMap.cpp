/*
 * Paints a lit sphere into a 32-bit pixel bucket from a list of lights. Each light turns its
 * position into a fixed-point direction and its highlight settings into a lookup table beforehand,
 * so the pixel loop works in integers. DrawTrackBall drives the whole picture: it shades the
 * sphere, screens a warped copy of the blend bucket over it when one is set, quantises the colours
 * and finally blurs. The map owns its lights and releases them itself, but only borrows the blend
 * bucket.
 */
#include "CPB_LightMap.h"

#include <cmath>
#include <cstring>
#include <new>

#include "CPB_Offscreen.h"
#include "CPB_PixelFX.h"

namespace {

// Three (or four) Newton steps of the integer square root of d from the
// guess t; a guess of 0 stays 0.
int64_t NewtonSqrt(int64_t d, int64_t t, int steps) {
  // Few steps suffice because callers pass the root of a neighbouring pixel or row. For d = 100
  // and t = 16 the steps give 11, 10 and 10.
  for (int k = 0; k < steps && t != 0; ++k) t = (d / t + t) >> 1;
  return t;
}

uint32_t Load(const unsigned char* p) {
  // Copying the bytes avoids any demand on the alignment of p.
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

unsigned char* At(const CPB_PixelBucket* b, int x, int y) {
  // Widening before the multiplication keeps large offsets from overflowing int. The position is
  // not checked, so callers must stay inside the bucket.
  return b->mRow0 + static_cast<intptr_t>(y) * b->mRowStep + static_cast<intptr_t>(x) * 4;
}

bool Usable32(const CPB_PixelBucket* b, int minSide) {
  return b && b->mValid && b->mRow0 && b->mPixelBits == 32 && b->mWidth >= minSide && b->mHeight >= minSide;
}

// top = a + floor((b - a) fx / 256) per channel, then the same between the
// two rows with fy.
uint32_t Bilerp(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int fx, int fy) {
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    const int ca = static_cast<int>((a >> s) & 255), cb = static_cast<int>((b >> s) & 255);
    const int cc = static_cast<int>((c >> s) & 255), cd = static_cast<int>((d >> s) & 255);
    // The shift rounds down for falling values too: from 10 to 5 with fx = 128 the step is -3,
    // giving 7.
    const int top = ca + (((cb - ca) * fx) >> 8);
    const int bottom = cc + (((cd - cc) * fx) >> 8);
    const int v = top + (((bottom - top) * fy) >> 8);
    out |= static_cast<uint32_t>(v & 255) << s;
  }
  return out;
}

// One built-in light: r, g, b go to SetColor, x and y to SetLight with z = 1, and c and i to
// SetSpec.
struct DefaultLight {
  uint32_t r, g, b;
  float x, y;
  float c, i;
};

const DefaultLight kDefaultLights[5] = {
    {96, 96, 109, -0.7f, 0.3f, 0.5714285f, 0.0375f}, {24, 24, 24, 0.4f, 0.1f, 0.4285714f, 0.05f},
    {6, 6, 6, 0.4f, -0.5f, 0.8571429f, 0.05f},       {72, 72, 72, 0.0f, 0.0f, 0.7142857f, 0.0025f},
    {32, 32, 26, 0.8f, -0.1f, 0.7142857f, 0.0325f},
};

}  // namespace

// ---- lights ----

CPB_LightMap_Light::CPB_LightMap_Light()
    : mC(0), mI(0), mTrackLight{0, 0, 0}, mLightRed(0), mLightGreen(0), mLightBlue(0), mLx(0), mLy(0), mLz(0) {
  // With a zero table, a light adds no highlight until SetSpec or CopyLightData fills it.
  std::memset(mSpecTable, 0, sizeof mSpecTable);
}

void CPB_LightMap_Light::SetColor(int r, int g, int b) {
  mLightRed = r;
  mLightGreen = g;
  mLightBlue = b;
}

// Only the sign of p.z counts; the depth comes from x and y as 1 minus their length. The vector is
// then normalised and stored with 1024 as one. For (0.4, 0.1, 1) the depth is about 0.588 and the
// stored direction is (570, 142, 838).
void CPB_LightMap_Light::SetLight(CPB_Point3d const& p) {
  mTrackLight = p;
  float z = 1.0f - std::sqrt(p.x * p.x + p.y * p.y);
  if (p.z < 0.0f) z = -z;
  const float s = z * z + p.x * p.x + p.y * p.y;
  float e = 0.0f;
  if (s > 0.0f) {
    const float r0 = 1.0f / std::sqrt(s);
    e = (3.0f - r0 * r0 * s) * 0.5f * r0;
  }
  const auto fixed = [](float v) {
    const float f = v * 1024.0f;
    // Converting a NaN or an out-of-range float to an integer is undefined in C++, so such
    // components become 0.
    return std::isfinite(f) && std::fabs(f) < 2.0e9f ? static_cast<int32_t>(f) : 0;
  };
  mLx = fixed(p.x * e);
  mLy = fixed(p.y * e);
  mLz = fixed(z * e);
}

// Tabulates the highlight over x from 0 to 1 in 2048 steps. A lower c raises k and bends the curve
// down, which narrows the highlight; i scales it. With c = 0.8 and i = 0.25, k is 7 and m is 1, so
// entry 1024 is 31 where a straight line would give 127. With c = 1, entry 0 divides zero by zero,
// which entry() turns into 0.
void CPB_LightMap_Light::SetSpec(float c, float i) {
  mC = c;
  mI = i;
  const float k = (1.0f - c) * 35.0f;
  const float m = i * 4.0f;
  const auto entry = [](float v) -> unsigned char {
    if (!(v > 0.0f)) return 0;  // below 0 or not a number
    if (v > 255.0f) return 255;
    return static_cast<unsigned char>(static_cast<int>(v));
  };
  for (int j = 0; j < 2048; ++j) {
    const float x = static_cast<float>(j) / 2048.0f;
    mSpecTable[j] = entry(255.0f * (x * m) / (k + x - k * x));
  }
  // The extra entry for x = 1, which the shading loop uses when its index saturates.
  mSpecTable[2048] = entry(255.0f * m / ((1.0f + k) - k));
}

// Takes over the derived direction and table as they are, without recomputing them. The source's
// table must hold as many entries as mSpecTable.
void CPB_LightMap_Light::CopyLightData(IPB_LightMap_Light const& o) {
  mTrackLight = o.GetTrackLight();
  mLightRed = o.LightRed();
  mLightGreen = o.LightGreen();
  mLightBlue = o.LightBlue();
  mC = o.GetC();
  mI = o.GetI();
  mLx = o.Lx();
  mLy = o.Ly();
  mLz = o.Lz();
  std::memcpy(mSpecTable, o.SpecTable(), sizeof mSpecTable);
}

// ---- light map ----

CPB_LightMap::CPB_LightMap()
    : mSize(0),
      mBlur(0.0f),
      mBlendBucket(nullptr),
      mLoopCoeff(0.0f),
      mClampDiffuse(127),
      mNumDiffuseColors(128),
      mNumSpecularColors(128),
      mForceLowBlack(0) {
  // Running out of memory here or below leaves a map with fewer lights, not a broken one.
  if (!mLights.SetSpace(5, 1)) return;
  for (const DefaultLight& d : kDefaultLights) {
    CPB_LightMap_Light* light = new (std::nothrow) CPB_LightMap_Light;
    if (!light) return;
    light->SetColor(static_cast<int>(d.r), static_cast<int>(d.g), static_cast<int>(d.b));
    light->SetLight(CPB_Point3d{d.x, d.y, 1.0f});
    light->SetSpec(d.c, d.i);
    if (!mLights.Append(light)) {
      // The list owns a light only once Append succeeds; until then it must be deleted here.
      delete light;
      return;
    }
  }
}

CPB_LightMap::~CPB_LightMap() {
  DeleteAllLights();
  mLights.Release();
}

bool CPB_LightMap::Release() {
  // Requires a map created with new, and the caller's pointer is dead afterwards.
  delete this;
  return true;
}

CPB_Rect CPB_LightMap::GetRect(int x, int y) const {
  // Halving rounds down, so a size of 101 gives a rectangle 100 wide.
  const int h = mSize >> 1;
  return CPB_Rect{x - h, y - h, x + h, y + h};
}

void CPB_LightMap::DeleteAllLights() {
  for (int k = mLights.mCount - 1; k >= 0; --k) {
    if (mLights.mData[k]) mLights.mData[k]->Release();
    mLights.mData[k] = nullptr;
  }
  mLights.mCount = 0;
}

bool CPB_LightMap::AddLight(uint32_t colour, CPB_Point3d const& position, float c, float i) {
  CPB_LightMap_Light* light = new (std::nothrow) CPB_LightMap_Light;
  if (!light) return false;
  const uint32_t clamp = static_cast<uint32_t>(mClampDiffuse);
  // Scales each channel by the diffuse limit over 256. With the initial limit of 127, a full
  // channel of 255 becomes 126.
  light->SetColor(static_cast<int>((((colour >> 16) & 255u) * clamp) >> 8),
                  static_cast<int>((((colour >> 8) & 255u) * clamp) >> 8), static_cast<int>(((colour & 255u) * clamp) >> 8));
  light->SetLight(position);
  light->SetSpec(c, i);
  if (!mLights.Append(light)) {
    delete light;
    return false;
  }
  return true;
}

// Lights are duplicated, while the blend bucket is shared by pointer and must outlive both maps.
// The source must be a different map, since this map's lights are deleted before the source's are
// read.
void CPB_LightMap::CopyLightMap(IPB_LightMap const& source, unsigned char litOnly) {
  SetBlur(source.GetBlur());
  SetBlendBucket(source.GetBlendBucket());
  SetLoopCoeff(source.GetLoopCoeff());
  SetClampDiffuse(source.GetClampDiffuse());
  SetForceLowBlack(source.GetForceLowBlack());
  SetNumDiffuseColors(source.GetNumDiffuseColors());
  SetNumSpecularColors(source.GetNumSpecularColors());
  SetSize(source.GetSize());
  DeleteAllLights();
  const CPB_Array<IPB_LightMap_Light*>* lights = source.GetLightsArr();
  for (int k = 0; lights && k < lights->mCount; ++k) {
    const IPB_LightMap_Light* from = lights->mData[k];
    if (!from || (litOnly && !from->IsLightOn())) continue;
    CPB_LightMap_Light* light = new (std::nothrow) CPB_LightMap_Light;
    // A light that cannot be allocated is left out and copying goes on with the next.
    if (!light) continue;
    light->CopyLightData(*from);
    if (!mLights.Append(light)) delete light;
  }
}

void CPB_LightMap::SetBlendBucket(CPB_PixelBucket* bucket) {
  // LoopDeformation reads source rows and columns up to 253, hence the minimum side of 254. An
  // unsuitable bucket counts as none.
  mBlendBucket = Usable32(bucket, 254) ? bucket : nullptr;
}

void CPB_LightMap::DrawTrackBallFill(CPB_PixelBucket* bucket, int cx, int cy) {
  if (!bucket || !bucket->mValid || !bucket->mRow0 || bucket->mPixelBits != 32 || mSize == 0) return;
  // The radius is cx; a centre on the left edge has no sphere to draw.
  if (cx <= 0) return;
  const int h = mSize >> 1;
  const int x0 = cx - h > 0 ? cx - h : 0, x1 = cx + h < bucket->mWidth ? cx + h : bucket->mWidth;
  const int y0 = cy - h > 0 ? cy - h : 0, y1 = cy + h < bucket->mHeight ? cy + h : bucket->mHeight;
  if (x0 >= x1 || y0 >= y1) return;
  // Maps a distance of cx pixels to about 1024. With cx = 128 the scale is 8, so a pixel 64 to the
  // right has nx = 512.
  const int64_t scale = 1024 / cx;
  // Both guesses persist across pixels, since three steps only suffice from a nearby root. The
  // result therefore depends on the scan order.
  int64_t g1 = 1024, g2 = 1773;
  const int n = mLights.mCount;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const int64_t ny = (cy - y) * scale, nx = (x - cx) * scale;
      const int64_t r2 = nx * nx + ny * ny;
      // Beyond the sphere's edge the excess is used instead of the shortfall, so the rest of the
      // square is shaded too and the root never sees a negative number.
      const int64_t d = r2 > 1048576 ? r2 - 1048576 : 1048576 - r2;
      int64_t nz = 0;
      // A zero d must skip the root: iterating on 0 would halve the guess towards 0, where it
      // stays for later pixels.
      if (d != 0) nz = g1 = NewtonSqrt(d, g1, 3);
      const int64_t len2 = nz * nz + r2;
      int64_t len = 0;
      if (len2 != 0) len = g2 = NewtonSqrt(len2, g2, 3);
      // Brings the normal back to a length of 1024: inv is 2^20 over the length, and the shifts
      // below remove the extra 10 bits.
      const int64_t inv = len != 0 ? 1048576 / len : 0;
      const int64_t snx = (nx * inv) >> 10, sny = (ny * inv) >> 10, snz = (nz * inv) >> 10;
      int64_t R = 0, G = 0, B = 0, S = 0;
      for (int k = 0; k < n; ++k) {
        const IPB_LightMap_Light* l = mLights.mData[k];
        if (!l) continue;
        // A surface facing the light gives about 2^20. The x term is subtracted, so a light with
        // positive x brightens the left half.
        const int64_t dot = l->Lz() * snz - l->Lx() * snx + l->Ly() * sny;
        // Surfaces turned away still receive an eighth of the strength.
        const int64_t A = dot >= 0 ? dot : (-dot) >> 3;
        if (A == 0) continue;
        int64_t index = 0;
        if (dot > 0) {
          // This is the depth part of the light direction mirrored at the normal, 2 (N.L) Nz - Lz,
          // with 2048 as one. Light and normal both straight ahead give 4096 - 2048 = 2048, the
          // last table entry. Index 0 stays for surfaces turned away, and SetSpec leaves that
          // entry at 0.
          index = ((A * snz) >> 18) - 2 * static_cast<int64_t>(l->Lz());
          if (index <= 0) index = 0;
          else if (index > 2047) index = 2048;
        }
        R += (l->LightRed() * A) >> 20;
        G += (l->LightGreen() * A) >> 20;
        B += (l->LightBlue() * A) >> 20;
        S += l->SpecTable()[index];
      }
      const auto channel = [&](int64_t sum) -> uint32_t {
        // Diffuse light is limited before the highlight is added, so highlights still show on
        // saturated areas. A sum of 200 with limit 127 and S = 60 gives 187; the total stops at
        // 248.
        int64_t v = (sum < mClampDiffuse ? sum : mClampDiffuse) + S;
        if (v >= 249) v = 248;
        return static_cast<uint32_t>(v) & 255u;
      };
      Store(At(bucket, x, y), 0xff000000u | (channel(R) << 16) | (channel(G) << 8) | channel(B));
    }
  }
}

void CPB_LightMap::DrawTrackBall(CPB_PixelBucket* bucket, int cx, int cy) {
  if (!bucket) return;
  DrawTrackBallFill(bucket, cx, cy);
  if (mBlendBucket) {
    CPB_Offscreen* work = new CPB_Offscreen(256, 256, 32, 1, 0);
    if (work && Usable32(&work->mBucket, 256)) {
      // Zero pixels count as empty in PBX_ChopIntensity, so whatever the warp does not paint
      // leaves the sphere unchanged.
      for (int y = 0; y < 256; ++y) std::memset(At(&work->mBucket, 0, y), 0, 256 * 4);
      LoopDeformation(&work->mBucket, mBlendBucket, mLoopCoeff);
      IntensityBlend(bucket, &work->mBucket);
    }
    delete work;
  }
  // Quantising after the blend covers the reflection too, and blurring last softens the steps it
  // creates.
  QuantizeColor(*bucket, mNumDiffuseColors, mNumSpecularColors, mForceLowBlack);
  if (mBlur > 0.0f) {
    CPB_PixelFX fx;
    fx.mWrapEdges = 1;
    fx.BucketGauss32(bucket, nullptr, mBlur * 16.0f, nullptr);
  }
}

void CPB_LightMap::LoopDeformation(CPB_PixelBucket* dst, CPB_PixelBucket* src, float coefficient) {
  if (!Usable32(dst, 254) || !Usable32(src, 254)) return;
  {
    CPB_PixelFX fx;
    // The plain copy comes first because the warp below skips pixels; those keep the undistorted
    // picture. A coefficient of 0 or less stops at this copy.
    fx.BucketBlit(dst, nullptr, src, nullptr, 0, 1);
  }
  if (!(coefficient > 0.0f)) return;
  const float c = coefficient * 3.0f + 1.75f;
  const float den = 15876.0f * c * c;
  // A and B are fixed-point values with 19 fraction bits. The source offset is scaled by A + B
  // times the squared distance from the centre: for c = 1.75 the factor rises from about 0.57 in
  // the middle, which magnifies it, to about 1 at the rim.
  const int64_t A = static_cast<int64_t>(524288.0 / static_cast<double>(c));
  const int64_t B = static_cast<int64_t>(
      524288.0 * (static_cast<double>(c) * 0.5 - 1.0 / static_cast<double>(c) + 1.0) / static_cast<double>(den));
  const auto sample = [&](int col, int row, int dcol, int drow, int fx, int fy) {
    const uint32_t a = Load(At(src, col, row)), b = Load(At(src, col + dcol, row));
    const uint32_t cc = Load(At(src, col, row + drow)), d = Load(At(src, col + dcol, row + drow));
    return Bilerp(a, b, cc, d, fx, fy);
  };
  int64_t s = 125, g = 15625;
  for (int i = 1; i <= 127; ++i) {
    // The half width s of the circle in this row. For i = 1, r is 502 and four steps from 125 give
    // 22, so columns 105 to 149 are warped.
    const int64_t r = 16129 - g - 2 * i;
    if (r > 0) s = NewtonSqrt(r, s, 4);
    else s = 0;
    // Seeds a running value that approximates the squared distance from the centre. The first pass
    // of the inner loop brings it to 15876, or 126 squared, in every row.
    int64_t acc = 2 * s + 15875;
    int64_t t = 254 - 2 * s;
    for (int64_t o = -s; o <= 0; ++o) {
      acc = acc + t - 253;
      t = t + 2;
      const int64_t e = A + B * acc;
      const int64_t U = e * o, V = e * (i - 127);
      // The shifts round towards minus infinity, so the 8-bit fractions below are correct for
      // negative offsets as well.
      const int u = static_cast<int>(U >> 19), v = static_cast<int>(V >> 19);
      const int fx = static_cast<int>((U >> 11) & 255), fy = static_cast<int>((V >> 11) & 255);
      const int oc = static_cast<int>(o);
      // Samples outside the source's first and last usable rows or
      // columns are skipped (the copy stays).
      const auto inside = [](int k) { return k >= 1 && k <= 253; };
      // One offset serves four mirrored pixels. Where the offset is subtracted, the neighbour lies
      // at -1, otherwise at +1, so the fraction always leads towards the exact position.
      if (inside(127 - u) && inside(126 - u) && inside(127 - v) && inside(126 - v))
        Store(At(dst, 127 - oc, 254 - i), sample(127 - u, 127 - v, -1, -1, fx, fy));
      if (inside(127 + u) && inside(128 + u) && inside(127 - v) && inside(126 - v))
        Store(At(dst, 127 + oc, 254 - i), sample(127 + u, 127 - v, 1, -1, fx, fy));
      if (inside(127 - u) && inside(126 - u) && inside(127 + v) && inside(128 + v))
        Store(At(dst, 127 - oc, i), sample(127 - u, 127 + v, -1, 1, fx, fy));
      if (inside(127 + u) && inside(128 + u) && inside(127 + v) && inside(128 + v))
        Store(At(dst, 127 + oc, i), sample(127 + u, 127 + v, 1, 1, fx, fy));
    }
    // Keeps g + 2i equal to (126 - i) squared plus 2 for the next row: 15627 for i = 1, then 15378
    // for i = 2.
    g = g + 2 * i - 253;
  }
}

// Screens src over dst, so the result is at least as bright as either channel: 128 over 128 gives
// 256 - 64 = 192. Two channels of 255 give 256, hence the clamp. The top byte comes from src,
// except that a black src returns dst whole.
unsigned int PBX_ChopIntensity(unsigned int src, unsigned int dst) {
  if ((src & 0xffffffu) == 0) return dst;
  uint32_t out = src & 0xff000000u;
  for (int s = 0; s < 24; s += 8) {
    const uint32_t a = (src >> s) & 255u, b = (dst >> s) & 255u;
    uint32_t v = a + b - ((a * b) >> 8);
    if (v > 255) v = 255;
    out |= v << s;
  }
  return out;
}

bool CPB_LightMap::IntensityBlend(CPB_PixelBucket* dst, CPB_PixelBucket* src) {
  CPB_PixelFX fx;
  // The callback must be installed before the blit that is to combine pixels through it.
  fx.SetChopProc(PBX_ChopIntensity);
  return fx.BucketBlit(dst, nullptr, src, nullptr, 1, 0) != 0;
}
