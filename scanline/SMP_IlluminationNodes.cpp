// Illumination-model nodes: Lambert diffuse, rough diffuse ("clay"), the
// glossy and Blinn highlights, the Ward anisotropic highlight, the
// facing-ratio blend and ambient occlusion.

#include <algorithm>
#include <cmath>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"
#include "TR_GlobalIllum.h"

using namespace smpkit;

namespace {
// These are positions in the node's input list, so reordering an entry makes the node read another
// input.
enum { kDiffuseColor, kDiffuseValue, kDiffuseForward };
enum { kClayColor, kClayKd, kClayRoughness };
enum { kGlossyColor, kGlossyKs, kGlossyRoughness, kGlossySharpness, kGlossyForward };
enum { kBlinnColor, kBlinnEccentricity, kBlinnRollOff, kBlinnReflectivity, kBlinnForward };
enum { kAnisoColor, kAnisoValue, kAnisoURoughness, kAnisoVRoughness, kAnisoRotation, kAnisoForward };
enum { kEdgeInner, kEdgeOuter, kEdgeAttenuation };
enum { kAOSamples, kAOMaxDist, kAORayBias, kAOStrength, kAOInGI };

TR_rgbColor visibleLight(TR_Globals const* g, float const* channel) { return mul3(g->lightVisibility, channel); }

// Runs through a whole light loop of its own, so it must be called before or after a caller's
// nextLight loop, never inside one.
TR_rgbColor ambientSum(TR_World* world, TR_Globals* g) {
  TR_rgbColor A = kBlack;
  while (nextLight(world, g)) A = add(A, visibleLight(g, g->ClAmbient));
  return A;
}
}  // namespace

TR_rgbColor SMP_shadernode_diffuse(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (unlit(world, g)) return kBlack;
  const TR_point3f Nf = shadingNormal(world, g, flag(world, node, g, kDiffuseForward));
  const TR_rgbColor c = color(world, node, g, kDiffuseColor);
  const float v = value(world, node, g, kDiffuseValue);
  // Ambient light is gathered apart from the diffuse sum because it counts for every light,
  // including those behind the surface that the cosine test below leaves out.
  const TR_rgbColor A = ambientSum(world, g);
  TR_rgbColor D = kBlack;
  while (nextLight(world, g)) {
    const float k = dot(pt(g->L), Nf);
    if (k > 0) D = add(D, mul(visibleLight(g, g->Cl), k));
  }
  return mul(mul(c, v), add(A, D));
}

TR_rgbColor SMP_shadernode_clay(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (unlit(world, g)) return kBlack;
  // The normal is used as it stands, without shadingNormal, so only lights on the side N points to
  // contribute.
  const TR_point3f N = pt(g->N);
  const TR_point3f V = normalize(neg(pt(g->I)));
  const TR_rgbColor c = color(world, node, g, kClayColor);
  const float kd = value(world, node, g, kClayKd);
  const float sigma = value(world, node, g, kClayRoughness);
  // Rounding can push a cosine of unit vectors just past 1.
  auto angle = [](float c) { return std::acos(std::clamp(c, -1.0f, 1.0f)); };
  const float cr = dot(N, V);
  const float thetaR = angle(cr);
  // V without its part along N: the view direction laid into the surface plane. Its dot product
  // with Lp, made the same way from the light, is the cosine of the azimuth between the two.
  const TR_point3f Vp = normalize(sub(V, mul(N, cr)));
  const double s2 = double(sigma) * sigma;
  // The two Oren-Nayar coefficients. Roughness 0 gives A = 1 and B = 0, which is plain Lambert
  // shading; roughness 0.3 gives about 0.893 and 0.225.
  const float A = float(1.0 - 0.5 * s2 / (0.33 + s2));
  const float B = float(0.45 * s2 / (s2 + 0.09));
  TR_rgbColor lit = kBlack;
  while (nextLight(world, g)) {
    const TR_point3f Ln = normalize(pt(g->L));
    const float ci = dot(N, Ln);
    if (!(ci > 0)) continue;
    const TR_point3f Lp = normalize(sub(Ln, mul(N, ci)));
    const float thetaI = angle(ci);
    // beta is the smaller angle, and a light that got this far lies less than a quarter turn from
    // N, so the tangent of beta stays finite.
    const float alpha = std::max(thetaI, thetaR), beta = std::min(thetaI, thetaR);
    const float cphi = dot(Vp, Lp);
    const float X = (std::tan(beta) * (std::max(0.0f, cphi) * B * std::sin(alpha)) + A) * ci;
    if (X > 0) lit = add(lit, mul(visibleLight(g, g->Cl), X));
  }
  const TR_rgbColor ambient = ambientSum(world, g);
  return mul(mul(c, kd), add(lit, ambient));
}

TR_rgbColor SMP_shadernode_glossy(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (unlit(world, g)) return kBlack;
  const TR_point3f Nf = shadingNormal(world, g, flag(world, node, g, kGlossyForward));
  const TR_rgbColor c = color(world, node, g, kGlossyColor);
  const float ks = value(world, node, g, kGlossyKs);
  const float r = value(world, node, g, kGlossyRoughness);
  const float sh = value(world, node, g, kGlossySharpness);
  TR_rgbColor sum = kBlack;
  bool first = true;
  float e = 0, w = 0, lo = 0, hi = 0;
  while (nextLight(world, g)) {
    // The threshold is the same for all lights and is worked out at the first one. It is centred
    // on 0.72: sharpness 0 spreads it from 0.54 to 0.90, 0.5 from 0.63 to 0.81, and 1 brings both
    // edges together at 0.72.
    if (first) {
      e = 1.0f / r;
      w = float((1.0 - double(sh)) * 0.18);
      lo = float(0.72 - double(w));
      hi = float(double(w) + 0.72);
      first = false;
    }
    const TR_point3f Ln = normalize(pt(g->L));
    const TR_point3f H = normalize(sub(Ln, pt(g->I)));
    const float k = dot(Nf, H);
    if (!(k > 0)) continue;
    const float p = std::clamp(std::pow(k, e), 0.0f, 1.0f);
    sum = add(sum, mul(visibleLight(g, g->ClSpecular), smoothstep(lo, hi, p)));
  }
  return mul(mul(c, sum), ks);
}

TR_rgbColor SMP_shadernode_blinn(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (unlit(world, g)) return kBlack;
  const TR_rgbColor c = color(world, node, g, kBlinnColor);
  const float e = value(world, node, g, kBlinnEccentricity);
  const float ro = value(world, node, g, kBlinnRollOff);
  const float rf = value(world, node, g, kBlinnReflectivity);
  const TR_point3f Nf = shadingNormal(world, g, flag(world, node, g, kBlinnForward));
  // The distribution depends on e² alone: an eccentricity of -1 is the
  // same pole as 1 and takes its stand-in instead of dividing by zero.
  const float k = e * e != 1.0f ? 1.0f / (e * e - 1.0f) : -100000.0f;
  const TR_point3f V = normalize(neg(pt(g->I)));
  float nv = dot(Nf, V);
  // nv is divided by below, so a view along the surface gets a tiny positive cosine instead of
  // zero.
  if (std::fabs(nv) < 1e-8f) nv = 1e-8f;
  TR_rgbColor sum = kBlack;
  while (nextLight(world, g)) {
    const TR_point3f Ln = normalize(pt(g->L));
    const TR_point3f H = normalize(add(V, Ln));
    float vh = dot(V, H);
    if (std::fabs(vh) < 1e-8f) vh = 1e-8f;
    const float nl = dot(Nf, Ln);
    if (!(nl > 0)) continue;
    const float nh = dot(Nf, H);
    // At the pole of eccentricity 0 (k = -1) numerator and denominator
    // vanish together along the mirror direction: the sharpest highlight
    // has all of its light there, the limit 1, not 0 / 0.
    const float den = nh * nh + k;
    // Both parts are negative for eccentricities between -1 and 1. At 0.5, k is -1.333: nh = 1
    // gives q = 1 and the full highlight, while nh = 0 gives q = 0.25 and D = 0.0625.
    const float q = den != 0.0f ? (k + 1.0f) / den : 1.0f;
    const float D = q * q;
    // This is the smallest of 1, 2 nh nv / vh and 2 nh nl / vh, already divided by nv. Only the
    // smaller of nv and nl can set the limit, so a single comparison is enough in each branch, and
    // nv cancels out in the first.
    float geometric = 1.0f / nv;
    if (nv < nl) {
      if (vh > nv * 2 * nh) geometric = 2 * nh / vh;
    } else if (vh > nl * 2 * nh) {
      geometric = nl * 2 * nh / (nv * vh);
    }
    // Reflection rises towards grazing angles with the cube of 1 - vh. With roll-off 0.2, vh = 1
    // gives F = 0.2 and vh = 0.5 gives 0.175 + 0.125 = 0.3.
    const float W = (1.0f - vh) * (1.0f - vh) * (1.0f - vh);
    const float F = (1.0f - W) * ro + W;
    sum = add(sum, mul(visibleLight(g, g->ClSpecular), F * D * geometric));
  }
  return mul(mul(c, sum), rf);
}

// Rotation by an angle in radians, counterclockwise seen from the axis tip: (1, 0, 0) turned a
// quarter turn about z becomes (0, 1, 0). The axis must have unit length, or the result is scaled
// and skewed.
TR_point3f rotate_around_axis(TR_point3f p, TR_point3f axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  const float x = axis.x, y = axis.y, z = axis.z;
  return TR_point3f{(c + x * x * t) * p.x + (x * y * t - z * s) * p.y + (x * z * t + y * s) * p.z,
                    (x * y * t + z * s) * p.x + (c + y * y * t) * p.y + (y * z * t - x * s) * p.z,
                    (x * z * t - y * s) * p.x + (y * z * t + x * s) * p.y + (c + z * z * t) * p.z};
}

TR_rgbColor WardAnisotropic(TR_point3f N, TR_point3f V, TR_point3f xdir, float xr, float yr, TR_World* world,
                            TR_Globals* g) {
  // Y completes the frame: xr spreads the highlight along xdir, yr across it.
  const TR_point3f Y = normalize(cross(N, xdir));
  // cr ends up under the square root of a divisor, so an eye at or behind the horizon is held at a
  // small positive cosine.
  const float cr = std::clamp(dot(N, V), 0.0001f, 1.0f);
  if (xr == 0) xr = 0.001f;
  if (yr == 0) yr = 0.001f;
  TR_rgbColor sum = kBlack;
  while (nextLight(world, g)) {
    const TR_point3f Ln = normalize(pt(g->L));
    const float ci = dot(Ln, N);
    if (!(ci > 0)) continue;
    const TR_point3f H = normalize(add(Ln, V));
    const float a = dot(Y, H) / yr;
    const float b = dot(xdir, H) / xr;
    const float q = dot(H, N);
    // H opposite to N would make the divisor zero; a small positive number takes its place.
    const float den = q == -1.0f ? 0.000999987125396728515625f : q + 1.0f;
    // With H along N, a and b are 0 and the exponential is at its peak of 1. The trailing ci is
    // the cosine of the incoming light.
    const float rho = std::exp(-2.0f * (a * a + b * b) / den) / std::sqrt(cr * ci) * ci;
    sum = add(sum, mul(visibleLight(g, g->ClSpecular), rho));
  }
  const float area = 4.0f * xr * yr;
  // The product can underflow to 0 although neither roughness is 0, as with two values of 1e-30;
  // the result is then black instead of a division by zero.
  return area == 0 ? kBlack : mul(sum, 1.0f / area);
}

TR_rgbColor SMP_shadernode_aniso(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (unlit(world, g)) return kBlack;
  const TR_point3f Nf = shadingNormal(world, g, flag(world, node, g, kAnisoForward));
  const TR_rgbColor c = color(world, node, g, kAnisoColor);
  const float sv = value(world, node, g, kAnisoValue);
  const float ur = value(world, node, g, kAnisoURoughness);
  const float vr = value(world, node, g, kAnisoVRoughness);
  // The tangent: the normal turned a quarter turn about the world y axis.
  // A normal along y turns onto itself; x then gives the tangent, so the
  // highlight keeps its falloff there too.
  TR_point3f A = normalize(TR_point3f{-Nf.z, Nf.y, Nf.x});
  TR_point3f side = cross(Nf, A);
  if (length(side) <= 1e-6 * (double(dot(Nf, Nf)) + 1e-30)) {
    A = TR_point3f{1, 0, 0};
    side = cross(Nf, A);
  }
  // Crossing with the normal twice leaves A's part in the surface plane, with its sign reversed.
  // The sign has no effect, since WardAnisotropic uses only squares of the projections onto xdir
  // and Y.
  TR_point3f xdir = cross(Nf, side);
  const float rot = value(world, node, g, kAnisoRotation);
  // The rotation input counts full turns, so 0.25 is a quarter turn. Turning about the normal
  // keeps xdir in the surface plane.
  if (rot != 0) xdir = rotate_around_axis(xdir, Nf, float((double(rot) + rot) * 3.141592653538));
  const TR_rgbColor W = WardAnisotropic(Nf, neg(pt(g->I)), xdir, ur, vr, world, g);
  return mul(mul(c, float(double(sv) * 0.1)), W);
}

TR_rgbColor SMP_shadernode_edgeblend(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  const TR_rgbColor inner = color(world, node, g, kEdgeInner);
  const TR_rgbColor outer = color(world, node, g, kEdgeOuter);
  const float a = value(world, node, g, kEdgeAttenuation);
  const float d = dot(pt(g->I), pt(g->N));
  // The absolute value treats both sides of the surface alike. Facing the eye x is 1 and gives the
  // inner colour, at the silhouette 0 and the outer; a cosine of -0.5 with attenuation 2 gives a
  // quarter of inner. A zero cosine with attenuation 0 or less is set to 0, where pow would return
  // 1 or infinity.
  const float x = (d == 0 && a <= 0) ? 0.0f : std::pow(std::fabs(d), a);
  return add(outer, mul(sub(inner, outer), x));
}

TR_rgbColor SMP_shadernode_ambient_occlusion(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  // White means unoccluded, so passes without full shading skip the rays unless the node's last
  // input asks for them. That input is evaluated only in such passes.
  if ((world->fullShading == 0 || world->isPrepass != 0) && int(value(world, node, g, kAOInGI)) == 0) return kWhite;
  const float samples = value(world, node, g, kAOSamples);
  const float maxDist = value(world, node, g, kAOMaxDist);
  const float bias = value(world, node, g, kAORayBias);
  const float strength = value(world, node, g, kAOStrength);
  // The sample count arrives as a float and is limited to TR_kMaxOcclusionSamples before any ray
  // is traced.
  return grey(ambient_occlusion(world, g, TR_wholeCount(samples, TR_kMaxOcclusionSamples), maxDist, bias, strength));
}
