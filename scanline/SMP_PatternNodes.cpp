// Pattern nodes without lighting: turbulence, lattice noise, spots, wood
// rings, tiles, woven threads and concentric waves in texture and world
// space.

#include <cmath>
#include <cstdint>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"
#include "TR_Noise.h"
#include "TR_Stores.h"

using namespace smpkit;

namespace {

// A divisor input whose own value 0 counts as 0.001, also as the factor of
// a linked result. The replacement is made on a copy for this evaluation
// only: the tree is shared by every render thread.
float divisorOwn(SMP_node const* node, int input) {
  // A missing input also reads as 0 through own, so it too yields 0.001.
  const float v = own(node, input);
  return v == 0 ? 0.001f : v;
}
float divisorValue(TR_World* world, SMP_node* node, TR_Globals* g, int input) {
  // The input is indexed directly below, so the bounds have to be checked here.
  if (!node || !node->inputs || input < 0 || input >= node->inputSize) return 0.0f;
  if (node->inputs[input].theColor[0] != 0) return value(world, node, g, input);
  // The copy keeps the link and changes only the own value. It becomes the single input of a
  // temporary node, hence position 0 in the dispatch.
  SMP_input copy = node->inputs[input];
  copy.theColor[0] = 0.001f;
  SMP_node proxy;
  // The node array is shared with the real node, so that the copied link still refers to the same
  // nodes.
  proxy.numNodes = node->numNodes;
  proxy.nodes = node->nodes;
  proxy.inputSize = 1;
  proxy.inputs = &copy;
  return SMP_dispatchFloatNode(world, &proxy, g, 0);
}

// Truncation of 1000·v, remainder 256 with the sign of v.
int latticeCell(float v) {
  // For example -0.3 becomes -300, and -300 % 256 leaves -44; results lie in -255 to 255.
  const double scaled = 1000.0 * double(v);
  // Beyond about 9.2e18 the cast to int64_t would be undefined. The negated test also catches NaN,
  // for which every comparison is false.
  if (!(std::fabs(scaled) < 9.0e18)) return 0;
  return int(int64_t(scaled) % 256);
}
}  // namespace

TR_rgbColor SMP_shadernode_turbulence(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kXIndex, kYIndex, kZIndex, kOctaves, kBottom, kBias, kGain, kNoiseType, kOffsetX, kOffsetY, kOffsetZ };
  // The reference position is divided by the input, then by 10 below: a coordinate of 20 with a
  // divisor of 2 samples the noise at 1 plus the offset.
  const float x = g->PRef[0] / (isLinked(node, kXIndex) ? divisorValue(world, node, g, kXIndex) : divisorOwn(node, kXIndex));
  const float y = g->PRef[1] / (isLinked(node, kYIndex) ? divisorValue(world, node, g, kYIndex) : divisorOwn(node, kYIndex));
  const float dz = isLinked(node, kZIndex) ? divisorValue(world, node, g, kZIndex) : divisorOwn(node, kZIndex);
  const float ox = value(world, node, g, kOffsetX), oy = value(world, node, g, kOffsetY),
              oz = value(world, node, g, kOffsetZ);
  const float oct = value(world, node, g, kOctaves);
  const TR_point3f q{x / 10.0f + ox, y / 10.0f + oy, g->PRef[2] / dz / 10.0f + oz};
  // The octave input counts only while fullShading is 1; otherwise a single octave is used.
  float n = turbulence(classicNoise(node, kNoiseType), q, world->fullShading == 1 ? oct : 1.0f);
  const float lo = value(world, node, g, kBottom), b = value(world, node, g, kBias), ga = value(world, node, g, kGain);
  // Bias and gain of 0.5 are taken as neutral and skip the call.
  if (b != 0.5f) n = bias(n, b);
  if (ga != 0.5f) n = gain(n, ga);
  // Limits n to the range from lo to 1; fmin also turns a NaN into 1.
  n = n < lo ? lo : std::fmin(n, 1.0f);
  // Stretches what is left above the floor back to 0 to 1: n = 0.6 with lo = 0.2 gives 0.5. The
  // test on lo keeps the divisor above zero.
  if (lo > 0 && lo < 1) n = float((double(n) - lo) / (1.0 - lo));
  return grey(n);
}

TR_rgbColor SMP_shadernode_noise(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kXIndex, kYIndex, kZIndex, kMin, kMax };
  float c[3];
  for (int axis = 0; axis < 3; ++axis) {
    const float o = divisorOwn(node, axis);
    // A linked result arrives multiplied by the input's own value, so the first division removes
    // that factor and the second applies the scale: a raw 3 with own value 2 arrives as 6 and ends
    // as 1.5.
    c[axis] = isLinked(node, axis) ? divisorValue(world, node, g, axis) / o / o : g->PRef[axis] / o;
  }
  const int cx = latticeCell(c[0]), cy = latticeCell(c[1]), cz = latticeCell(c[2]);
  // Three cell numbers are folded into two by adding cz to both, so cells that differ by (1, 1,
  // -1) share one random value.
  const float r = TR_noise_jitter1D(cx + cz, cy + cz);
  const float lo = value(world, node, g, kMin), hi = value(world, node, g, kMax);
  return grey((hi - lo) * r + lo);
}

TR_rgbColor SMP_shadernode_spots(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kBase, kSpot, kSize, kSoftness, kThreshold, kGlobal, kNoiseType };
  const TR_rgbColor base = color(world, node, g, kBase);
  const TR_rgbColor spot = color(world, node, g, kSpot);
  const float size = value(world, node, g, kSize), soft = value(world, node, g, kSoftness),
              thr = value(world, node, g, kThreshold);
  const TR_point3f p = patternSpace(value(world, node, g, kGlobal), g);
  // A size of 0 puts every point at the noise origin, which gives one even colour instead of a
  // division by zero.
  const float k = size != 0 ? 1.0f / size : 0.0f;
  const TR_point3f q{p.x / 10.0f * k, p.y / 10.0f * k, p.z / 10.0f * k};
  const float n = turbulence(classicNoise(node, kNoiseType), q, 2.0f);
  // Noise below thr - soft shows the base, above thr the spot. With thr 0.5 and soft 0.1, a noise
  // of 0.45 mixes them half and half.
  return mixColor(base, spot, smoothstep(thr - soft, thr, n));
}

TR_rgbColor SMP_shadernode_wood(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kLight, kDark, kScale, kTurbulence, kGlobal, kNoiseType };
  const TR_rgbColor light = color(world, node, g, kLight);
  const TR_rgbColor dark = color(world, node, g, kDark);
  const float sc = value(world, node, g, kScale), tb = value(world, node, g, kTurbulence);
  const TR_point3f p = patternSpace(value(world, node, g, kGlobal), g);
  // Rings of no size leave no pattern (the ring position would be divided
  // by zero): black, as the path tracer draws them.
  const float size = sc * own(node, kScale);
  if (!(size != 0.0f)) return TR_rgbColor{0, 0, 0};
  const bool classic = classicNoise(node, kNoiseType);
  const float g1 = noise3(classic, p);
  // Sampled at an eighth of the frequency, this noise bends whole groups of rings; it is weighted
  // by 8 below, while g1 roughens the single ring.
  const float g2 = noise3(classic, mul(p, 0.125f));
  const float a = tb * own(node, kTurbulence);
  // The distance from the z axis makes the rings cylinders around z, and dividing by size makes
  // each ring one unit wide.
  const float r = float((double(std::sqrt(p.x * p.x + p.y * p.y) + g1 * a) + 8.0 * g2 * a) / size);
  const float f = frac(r);
  // Each ring darkens slowly up to 0.8, holds, and returns to light between 0.83 and 1, so it
  // meets the start of the next ring without a seam.
  return mixColor(light, dark, smoothstep(0.0f, 0.8f, f) - smoothstep(0.83f, 1.0f, f));
}

TR_rgbColor SMP_shadernode_tile(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kTile1, kShape1, kTile2, kShape2, kMortar, kWidth, kHeight, kMortarThickness, kTurbulence, kSoftness, kNoise,
         kUOffset, kVOffset, kNoiseType };
  const float w = value(world, node, g, kWidth), h = value(world, node, g, kHeight);
  const float mt = value(world, node, g, kMortarThickness), tu = value(world, node, g, kTurbulence);
  const float sf = value(world, node, g, kSoftness), nz = value(world, node, g, kNoise);
  const float uo = value(world, node, g, kUOffset), vo = value(world, node, g, kVOffset);
  const float W = std::fabs(w) <= 1e-7f ? 1e-7f : w;
  const float H = std::fabs(h) <= 1e-7f ? 1e-7f : h;
  const float m = std::fmin(w, h);
  const float u = wrapUnit(g->s - uo), v = wrapUnit(g->t - vo);
  const bool classic = classicNoise(node, kNoiseType);
  const float na = noise3(classic, TR_point3f{u / m, v / m, -u / m});
  const float nb = noise3(classic, TR_point3f{u / m + 1.5f, float(double(v / m) + 6.7), float(double(-u / m) + 3.4)});
  // The capitals cross over: U counts rows along v in tile heights, V counts columns along u in
  // tile widths.
  const float U = (v + tu * nb) / H;
  const float V = (u + tu * na) / W;
  // Halving before the remainder tells odd from even: U = 1.4 gives 0.7 (odd row), V = 0.6 gives
  // 0.3 (even column). One odd and one even selects the second tile, which makes a checkerboard.
  const double a = std::fmod(0.5 * double(U), 1.0), b = std::fmod(0.5 * double(V), 1.0);
  const bool second = (a > 0.5 && b < 0.5) || (a < 0.5 && b > 0.5);
  const int tileInput = second ? kTile2 : kTile1;
  const int shape = ownInt(node, second ? kShape2 : kShape1);
  const float kv = std::floor(V), ku = std::floor(U);
  const float X = 10.0f * (V - kv), Y = 10.0f * (U - ku);
  const float nc = noise3(classic, TR_point3f{X, Y, 10.0f - X});
  const float nd = noise3(classic, TR_point3f{X + 1.5f, float(double(Y) + 6.7), float(double(10.0f - X) + 3.4)});
  // Half the joint, as a share of the shorter side; the neighbouring tile supplies the other half.
  // Dividing by W and H gives joints of equal width both ways: w = 0.2, h = 0.1 and mt = 0.2 give
  // hm = 0.01, mv = 0.05 and mu = 0.1.
  const double hm = double(mt) * m * 0.5;
  const float mv = float(hm / W), fv = sf * mv;
  const float mu = float(hm / H), fu = sf * mu;
  const float Vc = V - kv + nz * nc, Uc = U - ku + nz * nd;
  float F;
  if (shape != 2) {
    // Each bracket is a soft pulse, 1 between the two joints of its axis and 0 in them; the
    // product is 1 only where both are.
    F = (smoothstep(mu - fu, mu + fu, Uc) - smoothstep(1 - mu - fu, 1 - mu + fu, Uc)) *
        (smoothstep(mv - fv, mv + fv, Vc) - smoothstep(1 - mv - fv, 1 - mv + fv, Vc));
  } else {
    // The cell is remapped to -1 to 1 around its centre, so radius 1 touches the cell's edges and
    // an oblong cell holds an ellipse.
    const float U2 = 2.0f * (Uc - 0.5f), V2 = 2.0f * (Vc - 0.5f);
    F = 1.0f - smoothstep(1 - mv - fv, 1 - mv + fv, std::sqrt(U2 * U2 + V2 * V2));
  }
  // smoothstep saturates at exactly 0 and 1, so these tests hold away from the soft edges, and
  // only the one visible input is evaluated there.
  if (F == 1.0f) return color(world, node, g, tileInput);
  if (F == 0.0f) return color(world, node, g, kMortar);
  const TR_rgbColor mortar = color(world, node, g, kMortar);
  return mixColor(mortar, color(world, node, g, tileInput), F);
}

float weaveWarp(float x, float, float y, float biasValue, float gainValue) {
  float a = std::fmod(x, 1.0f);
  float b = y;
  // Each unit of x holds two threads. The second is moved half a period along y, so neighbours
  // rise and dip in turn: at y = 0.25 the thread at x = 0.25 peaks and the one at x = 0.75
  // vanishes.
  if (a > 0.5f) {
    a -= 0.5f;
    b = y + 0.5f;
  }
  b = std::fmod(b, 1.0f);
  // h squared is the profile across the thread, 0 at its edges and 1 in the middle; p is its
  // height along its length, from 0 to 1.
  const double h = std::sin(double(a) * 6.283185307076);
  const double p = (std::sin(double(b) * 6.283185307076) + 1.0) * 0.5;
  const float q = p < 0 ? 0.0f : float(std::pow(p, 0.65));
  return gain(bias(float(h * h), biasValue), gainValue) * q;
}

TR_rgbColor SMP_shadernode_weave(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kColor1, kColor2, kBase, kUScale, kVScale, kHeight, kBias, kGain };
  const TR_rgbColor c1 = color(world, node, g, kColor1);
  const TR_rgbColor c2 = color(world, node, g, kColor2);
  const TR_rgbColor base = color(world, node, g, kBase);
  const float us = value(world, node, g, kUScale), vs = value(world, node, g, kVScale);
  value(world, node, g, kHeight);
  const float bi = value(world, node, g, kBias), ga = value(world, node, g, kGain);
  const int size = TR_RandomLUT::kSize;
  auto randomAt = [&](int index) {
    if (!world->randomTable) return 0.0f;
    // The second remainder brings negative indices into range: -1 becomes size - 1.
    return world->randomTable->values[((index % size) + size) % size];
  };
  const float du = float(g->du), dv = float(g->dv);
  TR_rgbColor sum = kBlack;
  // Averages four samples spaced a quarter step apart along the diagonal of du and dv, to soften
  // threads finer than the sampling.
  for (int k = 0; k < 4; ++k) {
    const float sk = g->s + float(k) * du / 4.0f, tk = g->t + float(k) * dv / 4.0f;
    const float r1 = randomAt(world->randomIndex + 1), r2 = randomAt(world->randomIndex + 2);
    // The index lives in the world and moves on by 8 per evaluation, so the jitter depends on what
    // was shaded before.
    world->randomIndex += 2;
    const float x = (r1 * (0.033f * du) + sk) * us;
    const float y = (tk + r2 * (0.033f * dv)) * vs;
    const float wa = weaveWarp(x, 0, y, bi, ga);
    // The crossing family swaps the axes and is shifted by half a period, so that it dips where
    // the first one rises.
    const float we = weaveWarp(y, 0, x + 0.5f, bi, ga);
    // The base fills what the threads leave: wa = 0.6 and we = 0.1 give 0.3 of it, plus 0.6 of c1
    // as the stronger thread.
    const double J = 1.0 - double(wa) - double(we);
    bool warp;
    if (wa > 0.1f && we < 0.1f) warp = true;
    else if (wa < 0.1f && we > 0.1f) warp = false;
    else warp = wa > we;
    const TR_rgbColor thread = warp ? mul(c1, wa) : mul(c2, we);
    sum = add(sum, mul(add(mul(base, float(J)), thread), 0.25f));
  }
  return sum;
}

TR_rgbColor SMP_shadernode_wave2d(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  const float uc = value(world, node, g, 0), vc = value(world, node, g, 1);
  const float f = value(world, node, g, 2), ph = value(world, node, g, 3);
  const float ds = g->s - uc, dt = g->t - vc;
  // The phase is added to the distance before the frequency multiplies it, so it shifts the rings
  // by a length, not an angle. The sine is returned unscaled, from -1 to 1.
  return grey(std::sin(f * (std::sqrt(ds * ds + dt * dt) + ph)));
}

TR_rgbColor SMP_shadernode_wave3d(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  const TR_point3f c{value(world, node, g, 0), value(world, node, g, 1), value(world, node, g, 2)};
  const float f = value(world, node, g, 3), ph = value(world, node, g, 4);
  // Measured from P and not from PRef, so the waves stay in place while a surface moves through
  // them.
  const TR_point3f d = sub(pt(g->P), c);
  return grey(std::sin(f * (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + ph)));
}
