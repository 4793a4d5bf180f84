// Highlight, cloth and environment lookups, and the small colour and
// coordinate nodes: "specular", "velvet", "sphere_map", "simple_color",
// "user_defined", "hsv", "hsv2", "s" and "t".

#include <cmath>
#include <cstdint>
#include <cstring>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"
#include "TR_Ray.h"

using namespace smpkit;

namespace {
// A mirror direction of V about n, normalised and turned by the angles.
TR_point3f mirror(TR_point3f V, TR_point3f n, TR_rgbColor const& angles) {
  // n must have unit length. The caller passes V pointing to the eye, which makes R the exact
  // opposite of the ray reflected off the surface: for V = n = (0, 0, 1), R is (0, 0, -1).
  const TR_point3f R = normalize(sub(V, mul(n, 2.0f * dot(n, V))));
  return rotatePoint(R, angles.r, angles.g, angles.b);
}

// Turns n by the point's own NgOrig, not by n itself, so both neighbouring normals of a sphere
// lookup get the same turn. The translucency turn comes on top, and the two cancel when both
// apply.
TR_point3f facing(TR_World* world, TR_Globals const* g, TR_point3f n) {
  if (dot(pt(g->NgOrig), pt(g->I)) > 0) n = neg(n);
  if (world->translucencyOn == 1) n = neg(n);
  return n;
}
}  // namespace

TR_rgbColor SMP_shadernode_specular(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (unlit(world, g)) return kBlack;
  const TR_point3f V = neg(pt(g->I));
  const TR_point3f n = shadingNormal(world, g, flag(world, node, g, 3));
  const TR_rgbColor Cs = color(world, node, g, 0);
  const float ks = value(world, node, g, 1);
  const float r = value(world, node, g, 2);
  const TR_rgbColor h = specular(world, g, pt(g->P), n, V, r);
  return mul(mul(h, ks), Cs);
}

TR_rgbColor SMP_shadernode_velvet(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kColor, kSheen, kKa, kKd, kKs, kRoughness, kEdginess, kForward };
  if (unlit(world, g)) return kBlack;
  const TR_point3f Vd = normalize(pt(g->I));
  const TR_point3f n = shadingNormal(world, g, flag(world, node, g, kForward));
  const TR_rgbColor Cv = color(world, node, g, kColor);
  const TR_rgbColor Cs = color(world, node, g, kSheen);
  value(world, node, g, kKa);
  const float kd = value(world, node, g, kKd), ks = value(world, node, g, kKs);
  const float r = value(world, node, g, kRoughness), e = value(world, node, g, kEdginess);
  // The exponent is the reciprocal of the roughness: 0.1 gives 10, and a smaller roughness a
  // tighter lobe.
  const float p = 1.0f / r;
  // The clamp keeps the square root below from a negative argument when rounding takes the cosine
  // past 1.
  const float c = std::fmin(1.0f, std::fmax(0.0f, dot(n, neg(Vd))));
  const double sine = std::sqrt(1.0 - double(c) * c);
  // The edge term is 0 where the surface faces the eye and 1 at the silhouette; a cosine of 0.6
  // with edginess 2 gives 0.8 squared, 0.64. At sine 0 an exponent of 0 or less would make pow
  // return 1 or infinity, so 0 is set by hand.
  const float hz = (sine == 0 && e <= 0) ? 0.0f : float(std::pow(sine, double(e)));
  TR_rgbColor sheen = kBlack, A = kBlack, D = kBlack;
  while (nextLight(world, g)) {
    const TR_point3f Ln = normalize(pt(g->L));
    // This lobe peaks when the light comes from the eye's own direction, whatever the normal. The
    // zero base needs the same guard against pow as the edge term.
    const float b = std::fmax(0.0f, dot(Ln, neg(Vd)));
    const float back = (b == 0 && p <= 0) ? 0.0f : ks * std::pow(b, p);
    const float side = dot(Ln, n) * hz;
    sheen = add(sheen, mul(mul(Cs, mul3(g->ClSpecular, g->lightVisibility)), back + side));
    A = add(A, mul3(g->ClAmbient, g->lightVisibility));
    const float k = dot(n, pt(g->L));
    if (k > 0) D = add(D, mul(mul3(g->Cl, g->lightVisibility), k));
  }
  return add(sheen, mul(mul(Cv, kd), add(A, D)));
}

TR_rgbColor SMP_shadernode_reflect_spheremap(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (unlit(world, g)) return kBlack;
  const TR_rgbColor angles = color(world, node, g, 1);
  const TR_point3f V = neg(pt(g->I));
  const TR_point3f R = mirror(V, faceForward(world, g), angles);
  const float origin[3] = {g->P[0], g->P[1], g->P[2]};
  const float direction[3] = {R.x, R.y, R.z};
  float t0 = 0, t1 = 0;
  if (raysphere(origin, direction, 100000.0f, 1e-8f, &t0, &t1) == 0) return kBlack;

  // The lookup overwrites position, texture coordinates and filter widths in g, so the whole
  // struct is kept and put back byte for byte. The copy also serves as the unchanged shading point
  // for the neighbouring normals below.
  TR_Globals saved;
  memcpy(&saved, g, sizeof(saved));
  const int32_t attribute = world->currentAttribute;
  for (int k = 0; k < 3; ++k) g->P[k] += t0 * direction[k];
  // Straight up or down there is no azimuth, so a fixed 0.5 stands in. Elsewhere atan2 as a
  // fraction of a turn plus 0.25 lies between -0.25 and 0.75, and negative values wrap round by 1.
  // For R = (0, 0, -1), a is 0.5 and both s and t come out as 0.5.
  float a = 0.5f;
  if (R.z != 0 || R.x != 0) {
    a = float(std::atan2(double(-R.z), double(-R.x)) * 0.15915494309451922 + 0.25);
    if (a < 0) a += 1.0f;
  }
  g->s = 1.0f - a;
  g->t = 1.0f - 0.5f * (1.0f + R.y);
  // Filter widths from the mirror directions one grid step away.
  const TR_point3f N = pt(saved.N);
  const TR_point3f Nu = facing(world, &saved, add(N, mul(pt(saved.dNdu), float(saved.gridDu))));
  const TR_point3f Nv = facing(world, &saved, add(N, mul(pt(saved.dNdv), float(saved.gridDv))));
  const TR_point3f Ru = mirror(V, Nu, angles), Rv = mirror(V, Nv, angles);
  // The distance between the two unit directions, divided by a full circle of 2 pi, is the width
  // in texture units: 0.0628 gives about 0.01. The floor keeps the width above zero where
  // neighbouring directions coincide, as on a flat surface seen from far away.
  const double wu = std::fmax(1e-5, length(sub(R, Ru)) * 0.5 / 3.141592653538);
  const double wv = std::fmax(1e-5, length(sub(R, Rv)) * 0.5 / 3.141592653538);
  g->du = g->gridDu = wu;
  g->dv = g->gridDv = wv;
  // Evaluated at the sphere, not at the shading point: a node shared with
  // another input, or a second sphere map turned another way, must not be
  // handed this lookup's colour, nor this lookup theirs.
  const TR_rgbColor result = colorUncached(world, node, g, 0);
  memcpy(g, &saved, sizeof(saved));
  world->currentAttribute = attribute;
  return result;
}

TR_rgbColor SMP_shadernode_simplecolor(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  return color(world, node, g, 0);
}

TR_rgbColor SMP_shadernode_usercolor(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  // The mode is the node's own setting: 1 reads the inputs as RGB, 2 as HSL and 3 as HSV. Any
  // other value returns black before an input is evaluated.
  const int16_t mode = int16_t(ownInt(node, 3));
  if (mode < 1 || mode > 3) return kBlack;
  const float a = value(world, node, g, 0), b = value(world, node, g, 1), c = value(world, node, g, 2);
  if (mode == 1) return rgb(a, b, c);
  // Negative components are mirrored for HSL and HSV, -0.3 counting as 0.3; the RGB mode passes
  // them on unchanged.
  if (mode == 2) return hsl2rgb(TR_hslColor{std::fabs(a), std::fabs(b), std::fabs(c)});
  return hsv2rgb(TR_hsvColor{std::fabs(a), std::fabs(b), std::fabs(c)});
}

namespace {
TR_rgbColor hsvNode(TR_World* world, SMP_node* node, TR_Globals* g, bool shiftHue) {
  const TR_rgbColor col = color(world, node, g, 0);
  const float h = value(world, node, g, 1), sa = value(world, node, g, 2), v = value(world, node, g, 3);
  const TR_hsvColor hsv = rgb2hsv(col);
  // Saturation and value are factors in both nodes, but the hue input is a factor in one and an
  // offset in the other. A hue input that changes nothing is therefore 1 for "hsv" and 0 for
  // "hsv2".
  return hsv2rgb(TR_hsvColor{shiftHue ? hsv.h + h : hsv.h * h, hsv.s * sa, hsv.v * v});
}
}  // namespace

TR_rgbColor SMP_shadernode_hsv(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  return hsvNode(world, node, g, false);
}
TR_rgbColor SMP_shadernode_hsv2(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  return hsvNode(world, node, g, true);
}

// Below a sphere map these give the coordinates on the sphere, since that node replaces g->s and
// g->t while it evaluates its input.
TR_rgbColor SMP_shadernode_s(TR_World*, SMP_node*, TR_Globals* g, int) { return grey(g->s); }
TR_rgbColor SMP_shadernode_t(TR_World*, SMP_node*, TR_Globals* g, int) { return grey(g->t); }
