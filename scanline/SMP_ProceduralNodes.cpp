// Procedural pattern nodes over noise and cells: fBm, fractal sum, clouds,
// granite, marble, bricks and the cellular (Voronoi) pattern, with the cell
// hash and the nearest-feature search they use.

#include <cmath>
#include <cstdint>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"
#include "TR_Noise.h"

using namespace smpkit;

// Turns a shading position, or the surface's s and t for bricks, into a repeatable pattern and
// then a colour. Each node reads its inputs, scales and offsets the point, samples noise or the
// cell search, and shapes the result into a grey or a blend of colours. The byte table drives the
// cell hash, which places one feature point per lattice cell and also supplies the random cell
// colours. No state is kept between calls, so equal inputs give equal patterns, and changing the
// table or the hash changes the cellular pattern.
const uint8_t rndLUT[256] = {
#include "CellRandomBytes.inc"
};

namespace {
// The low byte of the integer part of v (two's complement wrap).
uint8_t lowByte(double v) {
  // The negated comparison also catches not-a-number, for which every comparison is false.
  // Converting such a value, or one beyond the 64-bit range, to an integer is undefined in C++.
  if (!(std::fabs(v) < 9.0e18)) return 0;
  return uint8_t(int64_t(v) & 255);
}
// Scaling by 10000 lets fractional coordinates pick different entries: 0.5 becomes 5000, whose low
// byte is 136, while -0.5 wraps to 120.
float cellHash(float x) { return float(rndLUT[lowByte(double(x * 10000.0f))]); }

float fBm(bool classic, TR_point3f p, float H, float lacunarity, float octaves) {
  return classic ? TR_noise_fBm(p, H, lacunarity, octaves) : TR_noise_fBm_improved(p, H, lacunarity, octaves);
}


// Clamps to bottom and 1, then stretches what is left back over 0 to 1: with bottom 0.2, an x of
// 0.6 becomes 0.5. Bias and gain follow in that order, and each is skipped at 0.5. A bottom of 1
// or more skips the stretch, which would otherwise divide by zero or a negative number.
float rangeShape(float x, float bottom, float biasValue, float gainValue) {
  x = x < bottom ? bottom : std::fmin(1.0f, x);
  if (bottom > 0 && bottom < 1) x = float((double(x) - bottom) / (1.0 - bottom));
  if (biasValue != 0.5f) x = bias(x, biasValue);
  if (gainValue != 0.5f) x = gain(x, gainValue);
  return x;
}

// One axis of the index coordinates: the reference coordinate over the
// index, or a linked value (which carries the index as a factor) over the
// index twice.
float indexAxis(TR_World* world, SMP_node* node, TR_Globals* g, int input, float reference) {
  // The node's own stored value is the divisor even when the input is linked. With index 2 and
  // reference 6 the unlinked result is 3; a linked value of 12 already carries the factor 2, and
  // 12 / 2 / 2 is 3 again.
  const float index = own(node, input);
  if (!isLinked(node, input)) return reference / index;
  return value(world, node, g, input) / index / index;
}

// Whether every index input has a value of its own to divide by; an index
// of 0 leaves the pattern undefined along its axis, and the node is black
// (as the path tracer draws it) instead of a pattern divided by zero.
bool indicesDivide(SMP_node* node, int xIndex) {
  for (int a = 0; a < 3; ++a)
    if (!(own(node, xIndex + a) != 0.0f)) return false;
  return true;
}

// Expects indicesDivide to have passed, since each axis divides by its index. The inputs for y and
// z must directly follow those for x. The offset is added after the division by 10, so it is in
// noise units: reference 20, index 2 and offset 1 give 2.
TR_point3f indexPoint(TR_World* world, SMP_node* node, TR_Globals* g, int xIndex, int offsetX) {
  const float x = indexAxis(world, node, g, xIndex, g->PRef[0]);
  const float y = indexAxis(world, node, g, xIndex + 1, g->PRef[1]);
  const float z = indexAxis(world, node, g, xIndex + 2, g->PRef[2]);
  const float ox = value(world, node, g, offsetX), oy = value(world, node, g, offsetX + 1),
              oz = value(world, node, g, offsetX + 2);
  return TR_point3f{ox + x / 10.0f, oy + y / 10.0f, oz + z / 10.0f};
}

// Maps signed noise from -1 to 1 onto 0 to 1, so 0 becomes 0.5.
float half(float n) { return float((double(n) + 1.0) * 0.5); }
}  // namespace

// Hashes each axis to a byte, then lets a byte picked by their sum choose one of three rotations
// of the triple. The factor 1/256 keeps each component from 0 to 255/256, so 1 is never reached.
TR_point3f cellnoise(TR_point3f p) {
  const float a = cellHash(p.x), b = cellHash(p.y), c = cellHash(p.z);
  const int k = rndLUT[lowByte(double(a + b + c))] % 3;
  const float s = 0.00390625f;
  if (k == 0) return TR_point3f{a * s, b * s, c * s};
  if (k == 1) return TR_point3f{c * s, a * s, b * s};
  return TR_point3f{b * s, c * s, a * s};
}

// Searches the 27 cells around p for the two nearest feature points. Distances stay squared until
// the end, which does not alter their order. Any output pointer may be null.
void voronoi_f1f2_3d(TR_point3f p, float jitter, float* f1, TR_point3f* pos1, float* f2, TR_point3f* pos2) {
  const TR_point3f cell{std::floor(p.x), std::floor(p.y), std::floor(p.z)};
  float d1 = 1000.0f, d2 = 1000.0f;
  TR_point3f q1 = cell, q2 = cell;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k) {
        const TR_point3f ce{cell.x + 0.5f + float(i), cell.y + 0.5f + float(j), cell.z + 0.5f + float(k)};
        const TR_point3f r = cellnoise(ce);
        // Jitter 0 leaves the feature at the cell centre and jitter 1 moves it by at most half a
        // cell per axis: centre 2.5 with a hash of 0.75 gives 2.75.
        const TR_point3f q{float(ce.x + (double(r.x) - 0.5) * jitter), float(ce.y + (double(r.y) - 0.5) * jitter),
                           float(ce.z + (double(r.z) - 0.5) * jitter)};
        const TR_point3f e = sub(q, p);
        const float d = dot(e, e);
        if (d < d1) {
          // The old nearest must move to second place before it is overwritten, or the second
          // distance would be lost.
          d2 = d1, q2 = q1;
          d1 = d, q1 = q;
        } else if (d < d2) {
          d2 = d, q2 = q;
        }
      }
  if (f1) *f1 = std::sqrt(d1);
  if (f2) *f2 = std::sqrt(d2);
  if (pos1) *pos1 = q1;
  if (pos2) *pos2 = q2;
}

TR_rgbColor SMP_shadernode_fbm(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  // The index and offset inputs each take three slots, of which only the first is named; hence
  // bottom is set to 7, after index slots 4 to 6.
  enum { kSigned, kIncrement, kGap, kOctaves, kXIndex, kBottom = 7, kBias, kGain, kNoiseType, kOffsetX };
  const int isSigned = ownInt(node, kSigned);
  const float inc = value(world, node, g, kIncrement);
  const float gap = value(world, node, g, kGap);
  const float octaves = value(world, node, g, kOctaves);
  // Anything but full shading settles for a single octave.
  const float count = world->fullShading == 1 ? octaves : 1.0f;
  if (!indicesDivide(node, kXIndex)) return grey(0.0f);
  const TR_point3f p = indexPoint(world, node, g, kXIndex, kOffsetX);
  float n = fBm(classicNoise(node, kNoiseType), p, inc, gap, count);
  // Only signed output is remapped; otherwise negative noise is cut off by the bottom clamp in
  // rangeShape, when bottom is 0 or more.
  if (isSigned == 1) n = half(n);
  const float bottom = value(world, node, g, kBottom), b = value(world, node, g, kBias), ga = value(world, node, g, kGain);
  return grey(rangeShape(n, bottom, b, ga));
}

TR_rgbColor SMP_shadernode_fractalsum(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kXIndex, kOctaves = 3, kBottom, kBias, kGain, kOffsetX };
  if (!indicesDivide(node, kXIndex)) return grey(0.0f);
  const TR_point3f p = indexPoint(world, node, g, kXIndex, kOffsetX);
  const float octaves = value(world, node, g, kOctaves);
  float n = TR_noise_fractalsum(p, world->fullShading == 1 ? octaves : 1.0f);
  n = half(n);
  const float bottom = value(world, node, g, kBottom), b = value(world, node, g, kBias), ga = value(world, node, g, kGain);
  return grey(rangeShape(n, bottom, b, ga));
}

TR_rgbColor SMP_shadernode_clouds(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kSky, kCloud, kScale, kComplexity, kBottom, kBias, kGain, kGlobal, kNoiseType, kOffsetX };
  const TR_rgbColor sky = color(world, node, g, kSky);
  const TR_rgbColor cloud = color(world, node, g, kCloud);
  const float scale = value(world, node, g, kScale);
  const float complexity = value(world, node, g, kComplexity);
  const float bottom = value(world, node, g, kBottom), b = value(world, node, g, kBias), ga = value(world, node, g, kGain);
  const TR_point3f P = patternSpace(value(world, node, g, kGlobal), g);
  const float ox = value(world, node, g, kOffsetX), oy = value(world, node, g, kOffsetX + 1),
              oz = value(world, node, g, kOffsetX + 2);
  const float e = scale * 5.0f;
  TR_point3f q{ox + P.x / 10.0f, oy + P.y / 10.0f, oz + P.z / 10.0f};
  // The offsets are already in q, so they shrink with the pattern as the scale grows. A scale of 0
  // leaves the point undivided.
  if (e != 0) q = TR_point3f{q.x / e, q.y / e, q.z / e};
  float n = half(fBm(classicNoise(node, kNoiseType), q, 0.5f, 2.0f, complexity));
  // rangeShape can return a bottom below 0 or above 1 unchanged, so the blend weight is clamped
  // again here.
  n = std::fmin(1.0f, std::fmax(0.0f, rangeShape(n, bottom, b, ga)));
  return mixColor(sky, cloud, n);
}

TR_rgbColor SMP_shadernode_granite(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kBase, kSpot, kScale, kShades, kBalance, kGlobal, kNoiseType };
  const TR_rgbColor base = color(world, node, g, kBase);
  const TR_rgbColor spot = color(world, node, g, kSpot);
  const float sc = value(world, node, g, kScale), sh = value(world, node, g, kShades),
              ba = value(world, node, g, kBalance);
  // No shades leave no steps to round to, and no scale no size to divide
  // the pattern by (divisions by zero): black, as the path tracer draws
  // such a granite.
  if (sh == 0.0f || sc == 0.0f) return TR_rgbColor{0, 0, 0};
  const TR_point3f q = mul(patternSpace(value(world, node, g, kGlobal), g), 0.1f);
  const bool classic = classicNoise(node, kNoiseType);
  const float t1 = turbulence(classic, q, 2.0f);
  const float s = sc / 10.0f;
  // The first turbulence replaces the z coordinate of the second lookup, which distorts the grain.
  const float t2 = turbulence(classic, TR_point3f{q.x / s, q.y / s, t1 / s}, 2.0f);
  // Rounds to the middle of one of the shade steps: with 4 shades, balance 0.5 and t2 0.6, 2.4
  // floors to 2 and gives 2.5 / 4 = 0.625.
  const float v = float(std::floor(double((t2 - (ba - 0.5f)) * sh) + 0.5) / sh);
  return mixColor(base, spot, v);
}

TR_rgbColor SMP_shadernode_marble(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kBase, kVeins, kScale, kTurbulence, kGlobal, kNoiseType };
  const TR_rgbColor base = color(world, node, g, kBase);
  const TR_rgbColor veins = color(world, node, g, kVeins);
  const float sc = value(world, node, g, kScale), tu = value(world, node, g, kTurbulence);
  const TR_point3f P = patternSpace(value(world, node, g, kGlobal), g);
  const bool classic = classicNoise(node, kNoiseType);
  const float w = sc == 0 ? 0.0001f : 1.0f / sc;
  const TR_point3f q = mul(mul(mul(P, 0.1f), w), 0.25f);
  const float f = turbulence(classic, q, 4.0f) * tu * 0.25f;
  // The factor 4 cancels the 0.25 applied to q, so the veins follow the scaled position while the
  // first turbulence is sampled at a quarter of that frequency.
  const TR_point3f G = mul(TR_point3f{q.x + f, q.y + f, q.z + f}, 4.0f);
  const float e = tu * turbulence(classic, G, 4.0f);
  const float a = frac(G.x + e), b = frac(G.y + e), c = frac(G.z + e);
  // The x axis gives a broad band, flat from 0.6 to 0.8; y and z each give a thin one that peaks
  // at 0.7.
  const float v = (smoothstep(0.4f, 0.6f, a) - smoothstep(0.8f, 1.0f, a)) +
                  (smoothstep(0.625f, 0.7f, b) - smoothstep(0.7f, 0.775f, b)) +
                  (smoothstep(0.625f, 0.7f, c) - smoothstep(0.7f, 0.775f, c));
  return mixColor(base, veins, v);
}

TR_rgbColor SMP_shadernode_brick(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kBrick, kMortar, kWidth, kHeight, kMortarWidth, kTurbulence, kSoftness, kNoise, kUOffset, kVOffset, kNoiseType };
  const TR_rgbColor brick = color(world, node, g, kBrick);
  const TR_rgbColor mortar = color(world, node, g, kMortar);
  const float W = value(world, node, g, kWidth), H = value(world, node, g, kHeight);
  const float M = value(world, node, g, kMortarWidth), T = value(world, node, g, kTurbulence);
  const float S = value(world, node, g, kSoftness), Z = value(world, node, g, kNoise);
  const float uo = value(world, node, g, kUOffset), vo = value(world, node, g, kVOffset);
  // Bricks of no width or height leave no pattern (every step below would
  // divide by zero): black, as the path tracer draws them.
  if (W == 0.0f || H == 0.0f) return TR_rgbColor{0, 0, 0};
  const bool classic = classicNoise(node, kNoiseType);
  const float ss = wrapUnit(g->s - uo), tt = wrapUnit(g->t - vo);
  const float m = std::fmin(W, H);
  const float q1 = noise3(classic, TR_point3f{ss / m, tt / m, -ss / m});
  const float q2 = noise3(classic, TR_point3f{ss / m + 1.5f, tt / m + 6.7f, -ss / m + 3.4f});
  float sb = (ss + T * q1) / W;
  const float tb = (tt + T * q2) / H;
  // Shifts every second row by half a brick: row coordinate 1.4 halves to 0.7 and shifts, while
  // 2.4 leaves 0.2 and does not.
  if (std::fmod(double(tb) * 0.5, 1.0) > 0.5) sb += 0.5f;
  float fs = sb - std::floor(sb), ft = tb - std::floor(tb);
  const float L = fs * 10.0f, K = ft * 10.0f, R = 10.0f - L;
  const float q3 = noise3(classic, TR_point3f{L, K, R});
  const float q4 = noise3(classic, TR_point3f{L + 1.5f, float(double(K) + 6.7), float(double(R) + 3.4)});
  fs += q3 * Z;
  ft += Z * q4;
  // Half the mortar width as a fraction of each brick side, so joints are equally thick both ways.
  // With M 0.2, W 0.5 and H 0.25 these are 0.05 and 0.1, both 0.025 in surface units.
  const float hs = M * m * 0.5f / W, ht = M * m * 0.5f / H;
  const float ws = S * hs, wt = S * ht;
  const float bs = smoothstep(hs - ws, hs + ws, fs) - smoothstep(1 - hs - ws, 1 - hs + ws, fs);
  const float bt = smoothstep(ht - wt, ht + wt, ft) - smoothstep(1 - ht - wt, 1 - ht + wt, ft);
  return mixColor(mortar, brick, bt * bs);
}

TR_rgbColor SMP_shadernode_cellular(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kColor1, kIntensity1, kColor2, kIntensity2, kScaleX, kScaleY, kScaleZ, kRandomColor, kCellMode, kJitter,
         kTurbulence, kGlobal, kNoiseType };
  const TR_rgbColor c1 = color(world, node, g, kColor1);
  const float i1 = value(world, node, g, kIntensity1);
  const TR_rgbColor c2 = color(world, node, g, kColor2);
  const float i2 = value(world, node, g, kIntensity2);
  const float sx = value(world, node, g, kScaleX) * 5.0f, sy = value(world, node, g, kScaleY) * 5.0f,
              sz = value(world, node, g, kScaleZ) * 5.0f;
  const int randomColor = ownInt(node, kRandomColor);
  int mode = ownInt(node, kCellMode);
  if (mode < 1 || mode > 5) mode = 1;
  const float jitter = value(world, node, g, kJitter);
  const float tu = value(world, node, g, kTurbulence);
  const TR_point3f P = patternSpace(value(world, node, g, kGlobal), g);
  const bool classic = classicNoise(node, kNoiseType);
  TR_point3f x{P.x / 10.0f, P.y / 10.0f, P.z / 10.0f};
  if (sx != 0) x.x /= sx;
  if (sy != 0) x.y /= sy;
  if (sz != 0) x.z /= sz;
  // Each line samples the point as already moved by the one before, so reordering them changes the
  // pattern.
  x.x += tu * noise3(classic, x);
  x.y += tu * noise3(classic, x);
  x.z += tu * noise3(classic, x);
  float f1, f2;
  TR_point3f pos1, pos2;
  voronoi_f1f2_3d(x, jitter, &f1, &pos1, &f2, &pos2);
  float v = 1.0f;
  switch (mode) {
    case 1: v = f2 - f1; break;
    case 2: {
      // The threshold varies with the spacing of the two features, which evens out the border
      // width. On the segment between them the ratio is 0.5, so an intensity of 0.4 blanks points
      // whose f2 - f1 is below 0.2.
      const double e = double(i2) * (0.5 * length(sub(pos1, pos2)) / (length(sub(x, pos2)) + length(sub(pos1, x))));
      v = step(float(e), f2 - f1);
      break;
    }
    case 3: v = f1; break;
    case 4: v = f2; break;
    default: v = 1.0f; break;
  }
  if (randomColor <= 0) return add(mul(c1, i1 * v), mul(c2, i2 - i1 * v));
  // Hashing the nearest feature's position gives one colour for the whole cell.
  const TR_point3f r = cellnoise(TR_point3f{pos1.x + 10.0f, pos1.y, pos1.z});
  const TR_rgbColor rc{r.x, r.y, r.z};
  if (mode == 5) return mul(rc, v * i1);
  return add(mul(rc, v * i1), mul(c2, i2 - i1 * v));
}
