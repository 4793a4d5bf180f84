// Gradient noise, fractal sums and jitter tables. The tables are built once
// per process (normally at platform start-up) under call_once, so a render
// thread that reaches a table first builds it without racing another.

#include "TR_Noise.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "TR_Builtins.h"
#include "TR_Platform.h"
#include "TR_Shading.h"

namespace {

// ---- Classic noise tables ----
enum { kB = 256, kBM = 255, kN = 4096, kTable = kB + kB + 2 };

int32_t noise_p[kTable];
float noise_g1[kTable];
float noise_g2[kTable][2];
float noise_g3[kTable][3];
std::once_flag gClassicOnce;

double component() { return 1.0 - 2.0 * double(TR_platform_random()); }

void normalise(float* v, int n) {
  double l = 0;
  for (int k = 0; k < n; ++k) l += double(v[k]) * v[k];
  l = std::sqrt(l);
  if (l == 0) return;
  for (int k = 0; k < n; ++k) v[k] = float(v[k] / l);
}

void buildClassic() {
  TR_platform_srandom(1);
  for (int i = 0; i < kB + 2; ++i) {
    noise_p[i] = i;
    noise_g1[i] = float(component());
    for (float& c : noise_g2[i]) c = float(component());
    normalise(noise_g2[i], 2);
    for (float& c : noise_g3[i]) c = float(component());
    normalise(noise_g3[i], 3);
  }
  for (int i = kB + 1; i > 0; --i) {
    const int j = std::abs(int(double(TR_platform_random()) * 65536.0)) % (kB + 2);
    std::swap(noise_p[i], noise_p[j]);
  }
  for (int i = 0; i < kB; ++i) {
    noise_p[kB + 2 + i] = noise_p[i];
    noise_g1[kB + 2 + i] = noise_g1[i];
    noise_g2[kB + 2 + i][0] = noise_g2[i][0];
    noise_g2[kB + 2 + i][1] = noise_g2[i][1];
    for (int k = 0; k < 3; ++k) noise_g3[kB + 2 + i][k] = noise_g3[i][k];
  }
}

void classic() { std::call_once(gClassicOnce, buildClassic); }

// floor(v) for a v within the int range.
float floorOf(float v) {
  const int t = int(v);
  return (v > 0 || float(t) == v) ? float(t) : float(t - 1);
}
struct Axis {
  int b0, b1;
  float r0, r1;
};
// Coordinates too large for an int are all whole numbers, on the lattice:
// their cell's low byte comes from the remainder by 256 (as the int's
// would), infinities and NaN take cell 0. Converting them to int instead
// is undefined and gave noise of no bounds, or NaN, far out.
bool beyondInt(float v) { return !(std::fabs(v) < 2147483648.0f); }
int wholeLowByte(float whole) {
  const float r = std::fmod(whole, 256.0f);
  return std::isfinite(r) ? int(r) & 255 : 0;
}

Axis setup(float v) {
  const float t = v + float(kN);
  Axis a;
  if (beyondInt(t)) {
    a.b0 = wholeLowByte(t) & kBM;
    a.b1 = (a.b0 + 1) & kBM;
    a.r0 = 0.0f;
    a.r1 = -1.0f;
    return a;
  }
  // The cell is the one below t, so the fraction stays in [0, 1). Below
  // -4096 (t negative) truncation would take the cell above instead: the
  // fraction went negative, the s-curve left [0, 1], and the noise jumped
  // at every lattice line there and reached far outside its range.
  const float cell = floorOf(t);
  a.b0 = int(cell) & kBM;
  a.b1 = (a.b0 + 1) & kBM;
  a.r0 = t - cell;
  a.r1 = a.r0 - 1.0f;
  return a;
}
float sCurve(float t) { return float(double(t) * t * (3.0 - 2.0 * t)); }
float lerp(float t, float a, float b) { return a + t * (b - a); }

// ---- Improved noise ----
const int32_t kPermutation[256] = {
#include "NoisePermutation.inc"
};
int32_t p[512];
std::once_flag gImprovedOnce;

void buildImproved() {
  for (int i = 0; i < 256; ++i) p[i] = p[256 + i] = kPermutation[i];
}
void improved() { std::call_once(gImprovedOnce, buildImproved); }

float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
float grad(int hash, float x, float y, float z) {
  const int h = hash & 15;
  const float u = h < 8 ? x : y;
  const float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}
// The improved lattice cell of a coordinate (low byte) and the position in it.
struct Cell {
  int index;
  float offset;
};
Cell cellOf(float v) {
  if (beyondInt(v)) return Cell{wholeLowByte(v), 0.0f};
  const float f = floorOf(v);
  return Cell{int(f) & 255, v - f};
}

// ---- Jitter tables ----
float gJitter1D[256][256];
float gJitter2D[256][256][2];
float gJitter3D[64 * 64 * 64][2];
std::once_flag gJitter1DOnce, gJitter2DOnce, gJitter3DOnce;

// A draw of the platform generator kept below 1.
float draw() {
  const float r = TR_platform_random();
  return r < 1.0f ? r : std::nextafter(1.0f, 0.0f);
}

void buildJitter1D() {
  TR_platform_srandom(1);
  for (auto& row : gJitter1D)
    for (float& value : row) value = draw();
}

// Modes 0 and 1 build the same table, so it is built once and a change of
// mode on a render thread never rewrites it under another thread's lookup.
void buildJitter2D() {
  TR_platform_srandom(1);
  for (auto& row : gJitter2D)
    for (auto& pair : row) {
      pair[0] = draw();
      pair[1] = draw();
    }
}

void buildJitter3D() {
  TR_platform_srandom(1);
  for (auto& pair : gJitter3D) {
    pair[0] = draw();
    pair[1] = draw();
  }
}

// ---- Fractal sums over either kind of noise ----
typedef float (*NoiseFunc)(TR_point3f);

bool finite(float v) { return !std::isnan(v) && v > -FLT_MAX && v < FLT_MAX; }
TR_point3f scaled(TR_point3f p, float s) { return TR_point3f{p.x * s, p.y * s, p.z * s}; }

// The weight f^-H of an octave at frequency f; 0 where the power is undefined.
float octaveWeight(float f, float H) {
  if (f == 0) return 0.0f;
  if (f < 0 && std::trunc(-H) != -H) return 0.0f;
  return std::pow(f, -H);
}

// A count that is no number is raised to 1 like any count below 1;
// left NaN it made the remainder octave NaN, and its conversion to int
// undefined.
float clampOctaves(float octaves) { return !(octaves >= 1) ? 1.0f : (octaves > 27 ? 27.0f : octaves); }

// A count of 2.5 sums two whole octaves and half of the third, so the
// result changes smoothly with the count.
float fBm(NoiseFunc noise, TR_point3f P, float H, float lacunarity, float octaves) {
  octaves = clampOctaves(octaves);
  const int whole = int(octaves);
  float value = 0.0f, f = 1.0f;
  for (int i = 0; i < whole; ++i) {
    const float s = value + noise(P) * octaveWeight(f, H);
    if (!finite(s)) break;
    value = s;
    f *= lacunarity;
    P = scaled(P, lacunarity);
  }
  // The fraction of a last octave is kept out, as a whole one is, when
  // it would make the sum no longer finite (its weight overflowed, or the
  // power is no number).
  const float remainder = octaves - float(whole);
  if (remainder != 0) {
    const float s = value + remainder * noise(P) * octaveWeight(f, H);
    if (finite(s)) value = s;
  }
  return value;
}

float multiFractal(NoiseFunc noise, TR_point3f P, float lacunarity, float octaves, float offset) {
  octaves = clampOctaves(octaves);
  const int whole = int(octaves);
  float value = 1.0f;
  for (int i = 0; i < whole; ++i) {
    const float s = value * offset * noise(P);
    if (!finite(s)) break;
    value = s;
    P = scaled(P, lacunarity);
  }
  const float remainder = octaves - float(whole);
  if (remainder != 0) value += remainder * noise(P);
  return value;
}

float faded(float n, float width) { return mixfloat(n, 0.0f, smoothstep(0.2f, 0.6f, width)); }

float filteredfBm(NoiseFunc noise, TR_point3f P, float width, float octaves, float lacunarity, float gain) {
  if (octaves <= 0) return 0.0f;
  float value = 0.0f, amplitude = 1.0f;
  for (int i = 0; float(i) < octaves; ++i) {
    const float s = value + faded(noise(P), width) * amplitude;
    if (!finite(s)) break;
    value = s;
    amplitude *= gain;
    P = scaled(P, lacunarity);
    width *= lacunarity;
  }
  return value;
}

// The first octave of the sums below, which halve it down to 1: an
// infinite frequency (an octave count that overflowed a float) never gets
// there, so the sums start at the largest finite frequency instead.
float firstOctave(float frequency) { return frequency > FLT_MAX ? FLT_MAX : frequency; }

float clampTurbulence(float t) { return t < 0.05f ? 0.05f : (t > 0.95f ? 0.95f : t); }

float turbulence(NoiseFunc noise, TR_point3f P, float frequency) {
  float t = 0.05f;
  if (frequency >= 1) {
    t = 0.0f;
    for (float f = firstOctave(frequency); f >= 1; f *= 0.5f) t += std::fabs(noise(scaled(P, f))) / f;
    t = float(double(float(double(t) * 0.9)) + 0.05);
  }
  return clampTurbulence(t);
}

float filteredturbulence(NoiseFunc noise, TR_point3f P, float width, float octaves, float lacunarity, float gain) {
  float t = 0.5f;
  if (octaves > 0) {
    float sum = 0.0f, amplitude = 1.0f;
    for (int i = 0; float(i) < octaves; ++i) {
      // As in filteredfBm, an octave that would make the sum infinite or
      // NaN (a width or gain of no number, an overflowed amplitude) ends
      // it; a NaN sum passed the clamp and left the range.
      const float s = sum + std::fabs(faded(noise(P), width)) * amplitude;
      if (!finite(s)) break;
      sum = s;
      amplitude *= gain;
      P = scaled(P, lacunarity);
      width *= lacunarity;
    }
    t = float(double(sum) * 0.9 + 0.5);
  }
  return clampTurbulence(t);
}

float fractalsum(NoiseFunc noise, TR_point3f P, float frequency) {
  float t = 0.0f;
  if (frequency < 1) return t;
  for (float f = firstOctave(frequency); f >= 1; f *= 0.5f) t += noise(scaled(P, f)) / f;
  return t;
}

float filteredfractalsum(NoiseFunc noise, TR_point3f P, float width, float frequency) {
  float t = 0.0f;
  if (frequency < 1) return t;
  // A width of no number fades no octave into a number; such an octave
  // ends the sum, as in the other filtered sums, instead of making it NaN.
  for (float f = firstOctave(frequency); f >= 1; f *= 0.5f) {
    const float s = t + faded(noise(scaled(P, f)), f * width) / f;
    if (!finite(s)) break;
    t = s;
  }
  return t;
}
}  // namespace

// ---- Classic noise ----

float TR_noise_noise1(float x) {
  classic();
  const Axis a = setup(x);
  const float sx = sCurve(a.r0);
  const float u = a.r0 * noise_g1[noise_p[a.b0]];
  const float v = a.r1 * noise_g1[noise_p[a.b1]];
  return lerp(sx, u, v);
}

float TR_noise_noise2(TR_point2f p) {
  classic();
  const Axis x = setup(p.x), y = setup(p.y);
  const int i = noise_p[x.b0], j = noise_p[x.b1];
  const int b00 = noise_p[i + y.b0], b10 = noise_p[j + y.b0], b01 = noise_p[i + y.b1], b11 = noise_p[j + y.b1];
  const float sx = sCurve(x.r0), sy = sCurve(y.r0);
  auto at = [](float const* q, float rx, float ry) { return rx * q[0] + ry * q[1]; };
  const float a = lerp(sx, at(noise_g2[b00], x.r0, y.r0), at(noise_g2[b10], x.r1, y.r0));
  const float b = lerp(sx, at(noise_g2[b01], x.r0, y.r1), at(noise_g2[b11], x.r1, y.r1));
  return lerp(sy, a, b);
}

float TR_noise_noise3(TR_point3f p) {
  classic();
  const Axis x = setup(p.x), y = setup(p.y), z = setup(p.z);
  const int i = noise_p[x.b0], j = noise_p[x.b1];
  const int b00 = noise_p[i + y.b0], b10 = noise_p[j + y.b0], b01 = noise_p[i + y.b1], b11 = noise_p[j + y.b1];
  const float sx = sCurve(x.r0), sy = sCurve(y.r0), sz = sCurve(z.r0);
  auto at = [](float const* q, float rx, float ry, float rz) { return rx * q[0] + ry * q[1] + rz * q[2]; };
  auto plane = [&](int bz, float rz) {
    const float a = lerp(sx, at(noise_g3[b00 + bz], x.r0, y.r0, rz), at(noise_g3[b10 + bz], x.r1, y.r0, rz));
    const float b = lerp(sx, at(noise_g3[b01 + bz], x.r0, y.r1, rz), at(noise_g3[b11 + bz], x.r1, y.r1, rz));
    return lerp(sy, a, b);
  };
  const float c = plane(z.b0, z.r0);
  const float d = plane(z.b1, z.r1);
  return lerp(sz, c, d);
}

// ---- Improved noise ----

float TR_noise_noise3_improved(TR_point3f q) {
  improved();
  const Cell cx = cellOf(q.x), cy = cellOf(q.y), cz = cellOf(q.z);
  const int X = cx.index, Y = cy.index, Z = cz.index;
  const float x = cx.offset, y = cy.offset, z = cz.offset;
  const float u = fade(x), v = fade(y), w = fade(z);
  const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
  const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
  return lerp(w,
              lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z)),
                   lerp(u, grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z))),
              lerp(v, lerp(u, grad(p[AA + 1], x, y, z - 1), grad(p[BA + 1], x - 1, y, z - 1)),
                   lerp(u, grad(p[AB + 1], x, y - 1, z - 1), grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

float TR_noise_noise1_improved(TR_point2f p) { return TR_noise_noise3_improved(TR_point3f{p.x, 0.5f, 0.5f}); }
float TR_noise_noise2_improved(TR_point2f p) { return TR_noise_noise3_improved(TR_point3f{p.x, p.y, 0.5f}); }

// ---- Fractal sums ----

float TR_noise_fBm(TR_point3f p, float H, float lacunarity, float octaves) {
  return fBm(TR_noise_noise3, p, H, lacunarity, octaves);
}
float TR_noise_fBm_improved(TR_point3f p, float H, float lacunarity, float octaves) {
  return fBm(TR_noise_noise3_improved, p, H, lacunarity, octaves);
}
float TR_noise_multiFractal(TR_point3f p, float, float lacunarity, float octaves, float offset) {
  return multiFractal(TR_noise_noise3, p, lacunarity, octaves, offset);
}
float TR_noise_multiFractal_improved(TR_point3f p, float, float lacunarity, float octaves, float offset) {
  return multiFractal(TR_noise_noise3_improved, p, lacunarity, octaves, offset);
}
float TR_noise_filteredfBm(TR_point3f p, float width, float octaves, float lacunarity, float gain) {
  return filteredfBm(TR_noise_noise3, p, width, octaves, lacunarity, gain);
}
float TR_noise_filteredfBm_improved(TR_point3f p, float width, float octaves, float lacunarity, float gain) {
  return filteredfBm(TR_noise_noise3_improved, p, width, octaves, lacunarity, gain);
}
float TR_noise_turbulence(TR_point3f p, float frequency) { return turbulence(TR_noise_noise3, p, frequency); }
float TR_noise_turbulence_improved(TR_point3f p, float frequency) {
  return turbulence(TR_noise_noise3_improved, p, frequency);
}
float TR_noise_filteredturbulence(TR_point3f p, float width, float octaves, float lacunarity, float gain) {
  return filteredturbulence(TR_noise_noise3, p, width, octaves, lacunarity, gain);
}
float TR_noise_filteredturbulence_improved(TR_point3f p, float width, float octaves, float lacunarity, float gain) {
  return filteredturbulence(TR_noise_noise3_improved, p, width, octaves, lacunarity, gain);
}
float TR_noise_fractalsum(TR_point3f p, float frequency) { return fractalsum(TR_noise_noise3, p, frequency); }
float TR_noise_fractalsum_improved(TR_point3f p, float frequency) {
  return fractalsum(TR_noise_noise3_improved, p, frequency);
}
float TR_noise_filteredfractalsum(TR_point3f p, float width, float frequency) {
  return filteredfractalsum(TR_noise_noise3, p, width, frequency);
}
float TR_noise_filteredfractalsum_improved(TR_point3f p, float width, float frequency) {
  return filteredfractalsum(TR_noise_noise3_improved, p, width, frequency);
}

// ---- Jitter ----

namespace {
// |v| as an unsigned value. The most negative int has no int magnitude
// (negating it is undefined); as unsigned it is 2^31, whose low bits are 0.
unsigned magnitude(int v) { return v < 0 ? 0u - unsigned(v) : unsigned(v); }
}  // namespace

float TR_noise_jitter1D(int a, int b) {
  std::call_once(gJitter1DOnce, buildJitter1D);
  return gJitter1D[magnitude(b) & 255][magnitude(a) & 255];
}

void TR_noise_jitter2D(int, int x, int y, float out[2]) {
  std::call_once(gJitter2DOnce, buildJitter2D);
  out[0] = gJitter2D[magnitude(y) & 255][magnitude(x) & 255][0];
  out[1] = gJitter2D[magnitude(y) & 255][magnitude(x) & 255][1];
}

void TR_noise_jitter3D(int a, int b, int c, float out[2]) {
  std::call_once(gJitter3DOnce, buildJitter3D);
  const unsigned index = (magnitude(c) & 63) * 4096 + (magnitude(b) & 63) * 64 + (magnitude(a) & 63);
  out[0] = gJitter3D[index][0];
  out[1] = gJitter3D[index][1];
}

void TR_init_noise() {
  classic();
  improved();
  std::call_once(gJitter1DOnce, buildJitter1D);
  float pair[2];
  TR_noise_jitter2D(1, 2, 3, pair);
  std::call_once(gJitter3DOnce, buildJitter3D);
}
