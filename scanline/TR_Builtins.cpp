// Colour and scalar built-ins of the shading library and its geometric
// helpers (Fresnel, reflection and refraction, sphere-map coordinates,
// calculated normals).

#include "TR_Builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TR_Shading.h"
#include "TR_World.h"

namespace {
// x raised to e, with 0 for a zero base and non-positive exponent and for a
// negative base with a fractional exponent.
float power(float x, float e) {
  // std::pow would give 1 for a zero exponent and infinity for a negative one.
  if (x == 0.0f && e <= 0.0f) return 0.0f;
  // std::pow has no real result here and would return NaN. Whole exponents go through, so -2
  // raised to 3 is still -8.
  if (x < 0.0f && std::floor(e) != e) return 0.0f;
  return std::pow(x, e);
}

double ramp(double min, double max, double x, bool smooth) {
  // The two end tests come before the division, so equal bounds act as a hard step: below them 0,
  // at or above them 1. The width test then covers bounds that differ by almost nothing.
  if (x < min) return 0.0;
  if (x >= max) return 1.0;
  if (max - min < 1e-10) return 0.0;
  const double t = (x - min) / (max - min);
  // The smooth form has zero slope at both ends; a quarter of the way along it gives (3 - 0.5) *
  // 0.0625 = 0.15625 where the linear form gives 0.25.
  return smooth ? (3.0 - 2.0 * t) * t * t : t;
}

// Hue from the channel terms, as a fraction of a turn.
float hueOf(TR_rgbColor c, float max, float min, double rc, double gc, double bc) {
  double h;
  // Each branch places the hue in one sixth of the wheel, from the channel that is largest and the
  // one that is smallest. Pure red has green at the minimum and bc = 1, so it comes out as 6 / 6 =
  // 1 and not 0; hsl2rgb and hsv2rgb both wrap that back to 0.
  if (c.r == max)
    h = c.g == min ? 5.0 + bc : 1.0 - gc;
  else if (c.g == max)
    h = c.b == min ? 1.0 + rc : 3.0 - bc;
  else
    h = c.r == min ? 3.0 + gc : 5.0 - rc;
  h /= 6.0;
  if (h < 0) h += 1.0;
  return float(h);
}

// Catmull-Rom segment through p0..p3 at t.
double catmullRom(double t, double p0, double p1, double p2, double p3) {
  // The curve passes through p1 at t = 0 and p2 at t = 1; p0 and p3 only shape the slopes there.
  // Neighbouring segments therefore join without a gap.
  const double a = -0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3;
  const double b = p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3;
  const double c = -0.5 * p0 + 0.5 * p2;
  return ((a * t + b) * t + c) * t + p1;
}

// First knot index and the parameter within its segment.
int splineSegment(float x, int n, double* t) {
  // With the arguments in this order a NaN turns into 0, since the inner comparison fails and the
  // constant is kept.
  x = std::min(1.0f, std::max(0.0f, x));
  const double u = double(n - 3) * x;
  int i = int(std::floor(u));
  // n knots make n - 3 segments, so n must be at least 4. With n = 5 and x = 1, u is 2; the index
  // is held at 1 and t becomes 1, which lands on the second-last knot instead of reading past the
  // array.
  i = std::max(0, std::min(i, n - 4));
  *t = u - i;
  return i;
}

TR_point3f unitd(double x, double y, double z) {
  // The arguments are doubles so that callers can subtract nearly equal points without losing the
  // difference. A zero vector comes back as zero, not as NaN.
  const double l = std::sqrt(x * x + y * y + z * z);
  if (l == 0) return TR_point3f{0, 0, 0};
  return TR_point3f{float(x / l), float(y / l), float(z / l)};
}

float dot(TR_point3f a, TR_point3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
}  // namespace

// ---- Colours and scalars ----

TR_rgbColor mixColor(TR_rgbColor a, TR_rgbColor b, float t) {
  // t is not clamped, so values outside 0 to 1 extrapolate beyond the two colours.
  const float s = 1.0f - t;
  return TR_rgbColor{s * a.r + t * b.r, s * a.g + t * b.g, s * a.b + t * b.b};
}

float mixfloat(float a, float b, float t) { return float(double(b * t) + double((1.0f - t) * a)); }

TR_rgbColor promoteFloat_color(float f) { return TR_rgbColor{f, f, f}; }

bool compareColors(TR_rgbColor a, TR_rgbColor b) {
  return std::fabs(double(a.r) - b.r) <= 0.001 && std::fabs(double(a.g) - b.g) <= 0.001 &&
         std::fabs(double(a.b) - b.b) <= 0.001;
}

void copyColor(TR_rgbColor* from, TR_rgbColor* to) {
  if (from && to) *to = *from;
}

float dot_color(TR_rgbColor a, TR_rgbColor b) { return a.g * b.g + a.r * b.r + a.b * b.b; }

float deltaE_rgb(TR_rgbColor c) { return std::sqrt(c.r * c.r + c.g * c.g + c.b * c.b); }

float absf(float x) { return std::fabs(x); }

// The edge itself counts as passed: step(0.5, 0.5) is 1.
float step(float edge, float x) { return edge <= x ? 1.0f : 0.0f; }

float filterstep(float edge, float x, float width) {
  if (width == 0.0f) return 0.0f;
  // Ramps across a band centred on the edge: with edge 0.5 and width 0.2 the result is 0 at x =
  // 0.4, 0.5 at 0.5 and 1 at 0.6.
  const float v = (x + width / 2.0f - edge) / width;
  return std::min(1.0f, std::max(0.0f, v));
}

float linearstep(float min, float max, float x) { return float(ramp(min, max, x, false)); }

float smoothstep(float min, float max, float x) { return float(ramp(min, max, x, true)); }

float cubic(float t, float p0, float p1, float p2, float p3) {
  // A Bezier cubic written out in powers of t: it starts at p0 and ends at p3, while p1 and p2
  // only pull on it. The spline functions below use Catmull-Rom segments instead, which pass
  // through their inner knots.
  return p0 + t * (3 * p1 - 3 * p0) + t * t * (3 * p0 - 6 * p1 + 3 * p2) + t * t * t * (3 * p1 - p0 - 3 * p2 + p3);
}

float trilerp(float u, float v, float w, float c0, float c1, float c2, float c3, float c4, float c5, float c6,
              float c7) {
  auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
  // The corners are numbered with u running fastest, then v, then w, so the corner at u, v, w is
  // c[u + 2v + 4w]; c5 is the one at u = 1, v = 0, w = 1.
  const float a = lerp(lerp(c0, c1, u), lerp(c2, c3, u), v);
  const float b = lerp(lerp(c4, c5, u), lerp(c6, c7, u), v);
  return lerp(a, b, w);
}

float comp(TR_rgbColor c, float i) {
  // The index must equal 0, 1 or 2 exactly. Any other value, such as 0.5 or 3, reads as 0 here and
  // makes setcomp do nothing.
  if (i == 0.0f) return c.r;
  if (i == 1.0f) return c.g;
  if (i == 2.0f) return c.b;
  return 0.0f;
}

void setcomp(TR_rgbColor* c, float i, float value) {
  if (!c) return;
  if (i == 0.0f) c->r = value;
  else if (i == 1.0f) c->g = value;
  else if (i == 2.0f) c->b = value;
}

float xcomp(TR_point3f p) { return p.x; }
float ycomp(TR_point3f p) { return p.y; }
float zcomp(TR_point3f p) { return p.z; }
void setxcomp(TR_point3f* p, float value) { if (p) p->x = value; }
void setycomp(TR_point3f* p, float value) { if (p) p->y = value; }
void setzcomp(TR_point3f* p, float value) { if (p) p->z = value; }
float area(TR_point3f) { return 0.0f; }
float atan_yoverxf(float, float) { return 0.0f; }
float log_basef(float, float) { return 0.0f; }

float bias(float t, float b) {
  // The logarithm needs a positive argument, so a bias of 0 or less becomes a tiny positive one.
  const float bb = b <= 0.0f ? 1e-5f : b;
  // The divisor is the logarithm of one half, which makes the curve pass through b at t = 0.5. For
  // b = 0.25 the exponent is 2, and 0.5 squared is 0.25.
  return power(t, float(std::log(bb) / -0.693147180559945));
}

float gain(float t, float g) {
  float gg = 1.0f - g;
  if (gg <= 0.0f) gg = 1e-5f;
  const float e = float(std::log(gg) / -0.693147180559945);
  // Two mirrored power curves that meet at 0.5. With g = 0.75 the exponent is 2, so t = 0.25 gives
  // 0.125 and t = 0.75 gives 0.875.
  if (t < 0.5f) return 0.5f * power(2.0f * t, e);
  return 1.0f - 0.5f * power(2.0f - 2.0f * t, e);
}

// The exponent comes first and is applied as it stands, not as its reciprocal.
float gammacorrect(float e, float x) { return power(x, e); }

TR_rgbColor sRGB_decode(TR_rgbColor c) {
  // The linear piece takes the dark values and all negative ones, so the power never sees a
  // negative base. An input of 0.5 decodes to about 0.214.
  auto channel = [](float v) { return v <= 0.03928f ? v / 12.92f : power((v + 0.055f) / 1.055f, 2.4f); };
  return TR_rgbColor{channel(c.r), channel(c.g), channel(c.b)};
}

TR_point3f rotatePoint(TR_point3f p, float ax, float ay, float az) {
  float q[3] = {p.x, p.y, p.z};
  // The array argument selects the overload that turns q in place, so this is not a recursion.
  rotatePoint(q, ax, ay, az);
  return TR_point3f{q[0], q[1], q[2]};
}

TR_hslColor rgb2hsl(TR_rgbColor c) {
  const float max = std::max(c.r, std::max(c.g, c.b)), min = std::min(c.r, std::min(c.g, c.b));
  const float d = max - min, l = (max + min) / 2.0f;
  // Greys leave here, so the divisions by d below never meet a zero.
  if (d == 0.0f) return TR_hslColor{0, 0, l};
  float s;
  if (l <= 0.5f) {
    s = d / (max + min);
  } else {
    const float den = 2.0f - max - min;
    // The denominator reaches zero only when max and min add up to 2, as with the bright colour
    // (1.5, 0.5, 0.5), whose saturation is then set to 1.
    s = den == 0.0f ? 1.0f : d / den;
  }
  if (s == 0.0f) return TR_hslColor{0, 0, l};
  const double rc = (max - c.r) / double(d), gc = (max - c.g) / double(d), bc = (max - c.b) / double(d);
  return TR_hslColor{hueOf(c, max, min, rc, gc, bc), s, l};
}

TR_rgbColor hsl2rgb(TR_hslColor c) {
  // v is the largest channel and m below the smallest; as l is their mean, m = 2l - v. Leaving
  // when v is 0 or less also protects the division by v further down.
  const float v = c.l <= 0.5f ? float(double(c.l) * (1.0 + c.s)) : c.l + c.s - c.l * c.s;
  if (v <= 0.0f) return TR_rgbColor{0, 0, 0};
  float h6 = 6.0f * c.h;
  // Whole turns beyond the first go at once (fmod is exact, as the steps
  // are): a hue of 1e30 would otherwise be stepped for ever, and one whose
  // six-fold overflows is taken in turns first.
  if (!(std::fabs(h6) < 12.0f)) h6 = std::isinf(h6) ? 6.0f * std::fmod(c.h, 1.0f) : std::fmod(h6, 6.0f);
  while (h6 < 0.0f) h6 += 6.0f;
  while (h6 >= 6.0f) h6 -= 6.0f;
  const float m = 2.0f * c.l - v;
  // f is the position within the current sixth: mid1 climbs from m to v as f grows and mid2 falls
  // from v to m. Hue 1/12 with s = 1 and l = 0.5 gives v = 1, m = 0, f = 0.5 and so the orange (1,
  // 0.5, 0).
  const float f = h6 - std::floor(h6);
  const float k = v * ((v - m) / v) * f;
  const float mid1 = m + k, mid2 = v - k;
  switch (int(std::floor(h6))) {
    case 0: return TR_rgbColor{v, mid1, m};
    case 1: return TR_rgbColor{mid2, v, m};
    case 2: return TR_rgbColor{m, v, mid1};
    case 3: return TR_rgbColor{m, mid2, v};
    case 4: return TR_rgbColor{mid1, m, v};
    default: return TR_rgbColor{v, m, mid2};
  }
}

TR_hsvColor rgb2hsv(TR_rgbColor c) {
  const float max = std::max(c.r, std::max(c.g, c.b)), min = std::min(c.r, std::min(c.g, c.b));
  // A maximum close to zero gives saturation 0 instead of a division by it, so black returns on
  // the next line as a grey.
  const float s = std::fabs(max) > 1e-7f ? (max - min) / max : 0.0f;
  if (s == 0.0f) return TR_hsvColor{0, 0, max};
  const float d = max - min;
  double rc = max, gc = max, bc = max;
  if (std::fabs(d) >= 1e-7f) {
    rc = (max - c.r) / double(d);
    gc = (max - c.g) / double(d);
    bc = (max - c.b) / double(d);
  }
  return TR_hsvColor{hueOf(c, max, min, rc, gc, bc), s, max};
}

TR_rgbColor hsv2rgb(TR_hsvColor c) {
  const float v = c.v, s = c.s;
  if (s == 0.0f) return TR_rgbColor{v, v, v};
  // Whole turns drop out: a hue of 1.25 becomes 450 and then 90 degrees, which is halfway through
  // sector 1.
  double hue = std::fmod(360.0 * double(c.h), 360.0);
  if (hue == 360.0) hue = 0.0;
  const double hh = hue / 60.0;
  const int i = int(std::floor(hh));
  // fmod keeps the sign, so a negative hue ends up below sector 0 and yields black; hsl2rgb wraps
  // such hues round instead.
  if (i < 0 || i > 5) return TR_rgbColor{0, 0, 0};
  const float f = float(hh - i);
  // p is the smallest channel, q falls and t rises across the sector; v stays the largest
  // throughout.
  const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - (1 - f) * s);
  switch (i) {
    case 0: return TR_rgbColor{v, t, p};
    case 1: return TR_rgbColor{q, v, p};
    case 2: return TR_rgbColor{p, v, t};
    case 3: return TR_rgbColor{p, q, v};
    case 4: return TR_rgbColor{t, p, v};
    default: return TR_rgbColor{v, p, q};
  }
}

float float_spline(float x, int n, float const* knots) {
  if (!knots || n <= 0) return 0.0f;
  // Too few knots for a segment: the first knot is returned as a constant. color_spline gives
  // black in that case, while point_spline does the same as here.
  if (n < 4) return knots[0];
  double t;
  const int i = splineSegment(x, n, &t);
  return float(catmullRom(t, knots[i], knots[i + 1], knots[i + 2], knots[i + 3]));
}

TR_rgbColor color_spline(float x, int n, TR_rgbColor const* knots) {
  // Counts above 31 are refused as well as those below 4; point_spline sets its own upper limit at
  // 1023.
  if (!knots || n < 4 || n > 31) return TR_rgbColor{0, 0, 0};
  double t;
  const int i = splineSegment(x, n, &t);
  TR_rgbColor const* k = knots + i;
  return TR_rgbColor{float(catmullRom(t, k[0].r, k[1].r, k[2].r, k[3].r)),
                     float(catmullRom(t, k[0].g, k[1].g, k[2].g, k[3].g)),
                     float(catmullRom(t, k[0].b, k[1].b, k[2].b, k[3].b))};
}

TR_point3f point_spline(float x, int n, TR_point3f const* knots) {
  if (!knots || n <= 0 || n >= 1024) return TR_point3f{0, 0, 0};
  if (n < 4) return knots[0];
  double t;
  const int i = splineSegment(x, n, &t);
  TR_point3f const* k = knots + i;
  return TR_point3f{float(catmullRom(t, k[0].x, k[1].x, k[2].x, k[3].x)),
                    float(catmullRom(t, k[0].y, k[1].y, k[2].y, k[3].y)),
                    float(catmullRom(t, k[0].z, k[1].z, k[2].z, k[3].z))};
}

// ---- Directions and coordinates ----

void fresnel(TR_point3f const& I, TR_point3f const& N, float eta, float* Kr, float* Kt, bool fast) {
  const float c = dot(I, N);
  float kr;
  if (fast) {
    // The fast form ignores eta: head-on, c = -1, it reflects nothing, at c = -0.25 it gives 0.5,
    // and it nears 1 at grazing angles. A direction along the normal's side gives 0.
    kr = c >= 0.0f ? 0.0f : 1.0f - std::sqrt(std::fabs(c));
  } else {
    // In double precision: an index past 1.8e19 squares to no finite float,
    // and the fractions of a near-perfect mirror would come out as no number.
    const double e = eta, g2 = double(c) * c + e * e - 1.0;
    // No real refracted direction exists, so everything is reflected; eta = 0.5 with c = -0.5
    // gives g2 = -0.5.
    if (g2 <= 0.0) {
      kr = 1.0f;
    } else {
      const double cc = std::fabs(double(c)), g = std::sqrt(g2);
      // The unpolarised Fresnel reflectance. Head-on with eta = 1.5, g is 1.5, a is 0.2 and b is
      // 1, so kr = 0.5 * 0.04 * 2 = 0.04.
      const double a = (g - cc) / (g + cc);
      const double b = (cc * (g + cc) - 1.0) / (cc * (g - cc) + 1.0);
      kr = float(0.5 * a * a * (1.0 + b * b));
    }
  }
  if (Kr) *Kr = kr;
  if (Kt) *Kt = 1.0f - kr;
}

void fresnel_RT(TR_point3f I, TR_point3f N, float eta, float* Kr, float* Kt, TR_point3f* R, TR_point3f* T) {
  // The fast form does not read eta, so here eta affects only T.
  fresnel(I, N, eta, Kr, Kt, true);
  const float c = dot(I, N);
  const float k = 1.0f - (1.0f - c * c) * eta * eta;
  if (T) {
    if (k >= 0.0f) {
      const float m = std::sqrt(k) + eta * c;
      *T = unitd(eta * I.x - m * N.x, eta * I.y - m * N.y, eta * I.z - m * N.z);
    } else {
      *T = I;
    }
  }
  if (R) *R = unitd(I.x - 2 * c * N.x, I.y - 2 * c * N.y, I.z - 2 * c * N.z);
}

void spheremap(TR_point3f D, double* s, double* t) {
  const TR_point3f d = unitd(D.x, D.y, D.z);
  double ss = std::atan2(double(d.y), double(d.x)) / 6.283185307076;
  // atan2 yields both signs; moving zero and below up by one turn puts s above 0 and up to 1, so a
  // direction along +x has s = 1.
  if (ss <= 0) ss += 1.0;
  if (s) *s = ss;
  // Rounding in the normalisation can push z just past 1, where acos gives NaN, hence the clamp. t
  // runs from 0 at +z to 1 at -z.
  if (t) *t = std::acos(std::min(1.0, std::max(-1.0, double(d.z)))) / 3.141592653538;
}

void reflection(TR_point3f I, TR_point3f N, double* s, double* t) {
  const double c = 2.0 * dot(I, N);
  spheremap(unitd(c * N.x - I.x, c * N.y - I.y, c * N.z - I.z), s, t);
}

TR_point3f NonUniformTransform(TR_point3f p, float const* M) {
  TR_point4f q{p.x, p.y, p.z, 1.0f};
  TR_matrix_multPoint4x4(&q, M);
  // Only x and y are divided by w; z is returned as the matrix left it.
  if (q.w != 0.0f) return TR_point3f{q.x / q.w, q.y / q.w, q.z};
  return TR_point3f{q.x, q.y, q.z};
}

TR_point3f calculatenormal(TR_World* world, SMP_node* root, TR_Globals* g, TR_point3f P) {
  if (!world || !root || !g) return TR_point3f{0, 0, 0};
  const float s = g->s, t = g->t, u = g->u, v = g->v;
  // The shader runs below overwrite these globals, so their values are kept and put back before
  // returning.
  float keptP[3], keptRef[3];
  memcpy(keptP, g->P, sizeof(keptP));
  memcpy(keptRef, g->PRef, sizeof(keptRef));
  const float p[3] = {P.x, P.y, P.z};
  auto run = [&](double step, float const* dir) {
    // Every run starts from the saved p and keptRef, not from what the previous run left in g, so
    // the three results differ only by their own offsets. The shader's answer is read back from
    // g->P.
    for (int k = 0; k < 3; ++k) {
      g->P[k] = float(p[k] + step * dir[k]);
      g->PRef[k] = float(keptRef[k] + step * dir[k]);
    }
    // Each point is shaded with the node cache on, as a shading point is:
    // a node that feeds many inputs is evaluated once, not once per path to
    // it, which doubles with every level of such nodes. The cache is emptied
    // before and after, so no value of another point is read or left behind.
    const uint8_t cacheOn = world->nodeCacheOn;
    SMP_clearNodeCache(world, root, 0);
    world->nodeCacheOn = 1;
    SMP_shadernode_object(world, root, g, 0);
    SMP_clearNodeCache(world, root, 0);
    world->nodeCacheOn = cacheOn;
    return TR_point3f{g->P[0], g->P[1], g->P[2]};
  };
  const float zero[3] = {0, 0, 0};
  const TR_point3f P0 = run(0.0, zero);
  // The texture coordinate stops at 1 at the edge of the surface, while the position still takes
  // its full step.
  g->s = float(std::min(1.0, double(s) + g->du));
  const TR_point3f Pu = run(g->gridDu, g->dPdu);
  // s goes back before t moves, so the second offset run differs from the base in the v direction
  // alone.
  g->s = s;
  g->t = float(std::min(1.0, double(t) + g->dv));
  const TR_point3f Pv = run(g->gridDv, g->dPdv);
  g->s = s, g->t = t, g->u = u, g->v = v;
  memcpy(g->P, keptP, sizeof(keptP));
  memcpy(g->PRef, keptRef, sizeof(keptRef));
  // The differences of the shaded points are the tangents of the displaced surface. If the shader
  // maps both points to the same place the tangent is zero, and so is the normal.
  const TR_point3f Tu = unitd(double(Pu.x) - P0.x, double(Pu.y) - P0.y, double(Pu.z) - P0.z);
  const TR_point3f Tv = unitd(double(Pv.x) - P0.x, double(Pv.y) - P0.y, double(Pv.z) - P0.z);
  // The normal is Tu x Tv in that order: tangents along +x and +y give +z, and swapping them would
  // turn it round. Parallel tangents give a zero vector.
  return unitd(double(Tu.y) * Tv.z - double(Tu.z) * Tv.y, double(Tu.z) * Tv.x - double(Tu.x) * Tv.z,
               double(Tu.x) * Tv.y - double(Tu.y) * Tv.x);
}

float depth(TR_point3f) { return 0.0f; }
