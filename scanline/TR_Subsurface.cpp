// Diffusion profiles and the subsurface point cloud.

#include "TR_Subsurface.h"

#include <cmath>
#include <cstring>

#include "TR_Platform.h"

// Weights light that enters a surface at one point and leaves at another, and gathers it from a
// cloud of irradiance points. A model's set-up turns material numbers into per-channel
// coefficients, from which Evaluate gives a weight for a squared distance and an area. Reading a
// cloud stores the points, grows a box per group, builds an octree in each box and then sums each
// tree from its leaves up. A lookup walks one group's tree, adds the caller's own colour near the
// position and divides by the summed weights. The trees point into the point vector, so it must
// not reallocate once they are built.
const char TR_POINTCLOUD_MAGIC[8] = {'T', 'R', 'P', 'T', 'C', '1', '.', '1'};

namespace {

// fmax and fmin return the other operand when one is not a number, so a NaN comes out as 0.
inline float clamp01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

// Measured materials: reduced scattering and absorption per channel. Row 11
// is kept with the table but never selected.
const float kSigmaS[12][3] = {
    {2.29f, 2.39f, 1.97f},  {0.15f, 0.21f, 0.38f}, {0.19f, 0.25f, 0.32f}, {7.38f, 5.47f, 3.15f},
    {0.18f, 0.07f, 0.03f},  {2.19f, 2.62f, 3.0f},  {0.68f, 0.7f, 0.55f},  {0.7f, 1.22f, 1.9f},
    {0.74f, 0.88f, 1.01f},  {1.09f, 1.59f, 1.79f}, {2.55f, 3.21f, 3.77f}, {11.6f, 20.4f, 14.9f},
};
const float kSigmaA[12][3] = {
    {0.003f, 0.0034f, 0.046f},   {0.015f, 0.077f, 0.19f},    {0.018f, 0.088f, 0.2f},
    {0.0002f, 0.0028f, 0.0163f}, {0.061f, 0.97f, 1.45f},     {0.0021f, 0.0041f, 0.0071f},
    {0.0024f, 0.009f, 0.12f},    {0.0014f, 0.0025f, 0.0142f}, {0.032f, 0.17f, 0.48f},
    {0.013f, 0.07f, 0.145f},     {0.0011f, 0.0024f, 0.014f}, {0, 0, 0},
};

// Lets the per-channel loops index a colour as 0, 1, 2 for r, g, b; this relies on the three
// floats lying next to each other in that order.
inline float* ch(TR_rgbColor& c) { return &c.r; }
inline float const* ch(TR_rgbColor const& c) { return &c.r; }

// Total diffuse reflectance of reduced albedo alpha with boundary term A.
float totalReflectance(float alpha, float A) {
  // alpha must not exceed 1, or the root is not a number. At alpha 1, s is 0 and the result is 1;
  // at alpha 0 the result is 0.
  const float s = std::sqrt(3 * (1 - alpha));
  return alpha / 2 * (1 + std::exp(-s) * std::exp(-1.33f * A * s));
}

}  // namespace

float TR_BSSRDF_boundary(float eta) {
  const float Fdr = -1.14f / (eta * eta) + 0.71f / eta + 0.668f + 0.0636f * eta;
  return (1 + Fdr) / (1 - Fdr);
}

// Inverts totalReflectance by bisection, which works because the reflectance rises with the albedo
// for the boundary terms in use. A target of 0 or less ends at about 0.0000076 and one of 1 or
// more just below 1, so the result is never exactly 0 or 1.
float TR_BSSRDF_solve(float target, float A) {
  const float b = -1.33f * A;
  static const float kFirst[2] = {0.25f, 0.75f};
  // The reflectance at albedo 0.5, where s is sqrt(1.5) = 1.2247449 and exp(-s) is 0.29383263. It
  // picks the half to search without a loop step: with A = 1 it is about 0.264, so a target of 0.2
  // starts in 0 to 0.5 with 0.25 as the first guess.
  const float half = 0.25f * (1 + 0.29383263f * std::exp(1.2247449f * b));
  const bool upperHalf = target > half;
  float lower = upperHalf ? 0.5f : 0.0f, upper = upperHalf ? 1.0f : 0.5f;
  float mid = kFirst[upperHalf ? 1 : 0];
  // The interval starts 0.5 wide and halves 15 times, to about 0.000015, so the returned middle is
  // within about 0.000008 of the root.
  for (int i = 0; i < 15; ++i) {
    const float s = std::sqrt(3 * (1 - mid));
    const float rd = mid / 2 * (1 + std::exp(-s) * std::exp(b * s));
    if (target > rd)
      lower = mid;
    else
      upper = mid;
    mid = (lower + upper) / 2;
  }
  return mid;
}

void TR_BSSRDF_Dipole::Set(int material, float eta, float scale) {
  const int m = material < 0 ? 0 : (material > 10 ? 10 : material);
  TR_rgbColor a{kSigmaA[m][0] * scale, kSigmaA[m][1] * scale, kSigmaA[m][2] * scale};
  TR_rgbColor s{kSigmaS[m][0] * scale, kSigmaS[m][1] * scale, kSigmaS[m][2] * scale};
  SetInternal(a, s, eta);
}

void TR_BSSRDF_Dipole::SetInternal(TR_rgbColor const& a, TR_rgbColor const& s, float eta) {
  // An eta below 1, or one that is not a number, counts as 1 here.
  eta = std::fmax(1.0f, eta);
  A = TR_BSSRDF_boundary(eta);
  for (int c = 0; c < 3; ++c) {
    const float sa = ch(a)[c] * 2.54f, ss = ch(s)[c] * 2.54f;
    ch(sigmaA)[c] = sa;
    ch(sigmaSPrime)[c] = ss;
    // With sa = 0.5 and ss = 1.5 after scaling, st is 2, the albedo 0.75, zr 0.5 and sigmaTr
    // sqrt(3) = 1.73. When both are 0, the tests below avoid the division, and Evaluate later
    // skips the channel because st is 0.
    const float st = sa + ss;
    ch(sigmaTPrime)[c] = st;
    ch(sigmaTr)[c] = std::sqrt(3 * sa * st);
    ch(alphaPrime)[c] = st != 0 ? ss / st : ss;
    ch(zr)[c] = st != 0 ? 1 / st : 1;
    // The mirrored source lies on the other side of the surface and further away: with A = 1 it is
    // at -2.33 times zr. Evaluate depends on the negative sign.
    ch(zv)[c] = -(1 + 1.3333334f * A) * ch(zr)[c];
    ch(brdf)[c] = clamp01(totalReflectance(ch(alphaPrime)[c], A));
  }
  meanFreePath = zr;
}

void TR_BSSRDF_Dipole::Set(TR_rgbColor Rd, TR_rgbColor meanFree, float eta) {
  A = TR_BSSRDF_boundary(eta);
  for (int c = 0; c < 3; ++c) {
    const float l = ch(meanFree)[c] * 2.54f;
    ch(meanFreePath)[c] = l;
    const float rd = ch(Rd)[c];
    // Works backwards from the wanted reflectance to the albedo. sigmaA and sigmaSPrime are not
    // set on this path and keep their earlier values; Evaluate does not read them.
    const float alpha = TR_BSSRDF_solve(rd, A);
    ch(alphaPrime)[c] = alpha;
    const float tr = l != 0 ? rd / l : rd;
    ch(sigmaTr)[c] = tr;
    const float s = std::sqrt(3 * (1 - alpha));
    // Absorption is (1 - alpha) * st, so sigmaTr = sqrt(3 * absorption * st) equals st * s, and
    // dividing by s recovers st. A black channel has tr 0 and so st 0, which makes Evaluate return
    // 0 for it.
    const float st = s != 0 ? tr / s : tr;
    ch(sigmaTPrime)[c] = st;
    ch(zr)[c] = st != 0 ? 1 / st : 1;
    ch(zv)[c] = -(1 + 1.3333334f * A) * ch(zr)[c];
    ch(brdf)[c] = totalReflectance(alpha, A);
  }
}

TR_rgbColor TR_BSSRDF_Dipole::Evaluate(float d2, float area) const {
  const float k = float(double(area) / 12.566370614152);
  TR_rgbColor out{0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    const float st = ch(sigmaTPrime)[c];
    // Written as a negation so that a coefficient that is not a number is skipped along with zero
    // and negative ones.
    if (!(st > 0)) continue;
    const float tr = ch(sigmaTr)[c], r = ch(zr)[c], v = ch(zv)[c];
    const float dr = std::sqrt(d2 + r * r), dv = std::sqrt(d2 + v * v);
    const float Tr = (tr * dr + 1) * std::exp(-tr * dr) / (st * dr * dr * dr);
    const float Tv = (tr * dv + 1) * std::exp(-tr * dv) / (st * dv * dv * dv);
    // v is negative, so subtracting its term adds the second source's share to the first's.
    float value = r * Tr - v * Tv;
    // An infinite distance, for example, multiplies infinity by exp(-infinity) = 0, which is not a
    // number; such a sample counts as no light.
    if (std::isnan(value)) value = 0;
    ch(out)[c] = clamp01(value * ch(alphaPrime)[c] * k);
  }
  return out;
}

// Row i goes with mD[i], so the two tables must keep the same order. Each column sums to 1, so
// when all six Gaussians reach their cap the weight is 1 in every channel.
const TR_rgbColor TR_BSSRDF_GaussianSkin::mC[6] = {
    {0.078f, 0, 0}, {0.358f, 0.004f, 0}, {0.113f, 0.007f, 0.007f}, {0.118f, 0.198f, 0},
    {0.1f, 0.336f, 0.344f}, {0.233f, 0.455f, 0.649f},
};
const float TR_BSSRDF_GaussianSkin::mD[6] = {18.8214f, 5.0546f, 1.44018f, 0.47498f, 1.22936f, 0.016256f};

// The argument is already the squared distance: each Gaussian falls off
// with exp(-d^2 / 2v), so the distance is squared once, not twice.
TR_rgbColor TR_BSSRDF_GaussianSkin::Evaluate(float d2, float area) const {
  TR_rgbColor out{0, 0, 0};
  if (d2 > 20) return out;
  for (int i = 0; i < 6; ++i) {
    const float v = mD[i];
    float g = float(double(std::exp(-d2 / (2 * v))) / (double(v) * 6.283185307076));
    // The cap stops a narrow Gaussian from counting more than once for a large area: v = 0.016256
    // with area 1 gives about 9.8, cut to 1. fmin also turns a value that is not a number into 1.
    g = std::fmin(1.0f, g * area);
    out.r += g * mC[i].r;
    out.g += g * mC[i].g;
    out.b += g * mC[i].b;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Point cloud
// ---------------------------------------------------------------------------

namespace {

// Bit 2 of i picks the upper half in x, bit 1 in y and bit 0 in z, so child 5 is upper x, lower y,
// upper z. Add computes its index by the same scheme; change both together.
inline TR_bounds3 childBounds(TR_bounds3 const& b, int i) {
  TR_bounds3 c = b;
  for (int a = 0; a < 3; ++a) {
    const float split = (b.min[a] + b.max[a]) / 2;
    if ((i >> (2 - a)) & 1)
      c.min[a] = split;
    else
      c.max[a] = split;
  }
  return c;
}

// Both faces belong to the box, so a position on a split plane is inside both neighbours. A
// coordinate that is not a number is inside none.
inline bool inside(float const* P, TR_bounds3 const& b) {
  for (int a = 0; a < 3; ++a)
    if (!(P[a] >= b.min[a] && P[a] <= b.max[a])) return false;
  return true;
}

inline float distance2(float const* a, float const* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

inline bool finiteRecord(float const* P, float const* C, float area) {
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(P[a]) || !std::isfinite(C[a])) return false;
  return std::isfinite(area);
}

inline float luminance(TR_rgbColor c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// Coinciding points choose the same child at every level, so without this limit nine of them would
// split nodes without end.
constexpr unsigned kSplitDepth = 30;

}  // namespace

TR_PointCloudNode::~TR_PointCloudNode() {
  // A leaf's slots point at points the cloud owns, so they are not deleted; an inner node's slots
  // are child nodes it owns.
  if (leaf) return;
  for (void* slot : slots) delete static_cast<TR_PointCloudNode*>(slot);
}

// A leaf takes up to eight points, filled from slot 0 without gaps, which lets the readers stop at
// the first empty slot. The ninth turns it into an inner node and sends all nine down to children.
void TR_PointCloudNode::Add(TR_PointCloudPoint* point, TR_bounds3 const& bounds, unsigned depth) {
  if (leaf) {
    for (void*& slot : slots)
      if (!slot) {
        slot = point;
        return;
      }
    if (depth <= kSplitDepth) {
      TR_PointCloudPoint* held[8];
      for (int i = 0; i < 8; ++i) {
        held[i] = static_cast<TR_PointCloudPoint*>(slots[i]);
        slots[i] = nullptr;
      }
      // Cleared before the points are added again, or they would go straight back into this node's
      // slots. The slots were emptied first because from here on they are read as child nodes.
      leaf = false;
      for (TR_PointCloudPoint* p : held) Add(p, bounds, depth + 1);
      Add(point, bounds, depth + 1);
      return;
    }
    // Deep enough: the point is merged into the first one.
    TR_PointCloudPoint* first = static_cast<TR_PointCloudPoint*>(slots[0]);
    // Colour and position move halfway to the new point at each merge, so later points weigh more:
    // 8, then 0, then 0 gives 4, then 2. Areas are added, so the total area is kept. The merged
    // point stays in the vector but no tree reaches it.
    first->irradiance = TR_rgbColor{(first->irradiance.r + point->irradiance.r) / 2,
                                    (first->irradiance.g + point->irradiance.g) / 2,
                                    (first->irradiance.b + point->irradiance.b) / 2};
    for (int a = 0; a < 3; ++a) first->P[a] = (first->P[a] + point->P[a]) / 2;
    first->area += point->area;
    return;
  }
  float split[3];
  for (int a = 0; a < 3; ++a) split[a] = (bounds.min[a] + bounds.max[a]) / 2;
  // A coordinate exactly on the split goes to the lower child.
  const int i = (point->P[0] > split[0] ? 4 : 0) + (point->P[1] > split[1] ? 2 : 0) + (point->P[2] > split[2] ? 1 : 0);
  if (!slots[i]) slots[i] = new TR_PointCloudNode();
  static_cast<TR_PointCloudNode*>(slots[i])->Add(point, childBounds(bounds, i), depth + 1);
}

// Must run after the last Add and before any lookup, since it fills the sums that let a node stand
// in for its contents. Children are computed first; area is a sum, irradiance the mean over the
// occupied slots.
void TR_PointCloudNode::Precalculate() {
  irradiance = TR_rgbColor{0, 0, 0};
  centre[0] = centre[1] = centre[2] = 0;
  area = 0;
  double sumL = 0, weighted[3] = {0, 0, 0}, plain[3] = {0, 0, 0};
  int n = 0;
  for (void* slot : slots) {
    if (!slot) {
      // A leaf has no gaps, but an inner node may have empty children before used ones.
      if (leaf) break;
      continue;
    }
    TR_rgbColor c;
    float const* at;
    float a;
    if (leaf) {
      TR_PointCloudPoint const* p = static_cast<TR_PointCloudPoint const*>(slot);
      c = p->irradiance;
      at = p->P;
      a = p->area;
    } else {
      TR_PointCloudNode* child = static_cast<TR_PointCloudNode*>(slot);
      child->Precalculate();
      c = child->irradiance;
      at = child->centre;
      a = child->area;
    }
    area += a;
    irradiance.r += c.r;
    irradiance.g += c.g;
    irradiance.b += c.b;
    const double L = luminance(c);
    sumL += L;
    for (int k = 0; k < 3; ++k) {
      weighted[k] += L * at[k];
      plain[k] += at[k];
    }
    ++n;
  }
  if (!n) return;
  irradiance = TR_rgbColor{irradiance.r / n, irradiance.g / n, irradiance.b / n};
  // Brighter entries pull the centre towards them: luminances 1 and 3 at x = 0 and x = 1 give
  // 0.75. A black node uses the plain mean, which avoids dividing by zero.
  for (int k = 0; k < 3; ++k) centre[k] = float(sumL > 1e-10 ? weighted[k] / sumL : plain[k] / n);
}

void TR_PointCloudNode::LookupNearest(TR_point3 const P, TR_bounds3 const& bounds, float* best,
                                      TR_PointCloudPoint const** nearest) const {
  if (leaf) {
    for (void* slot : slots) {
      if (!slot) return;
      TR_PointCloudPoint const* p = static_cast<TR_PointCloudPoint const*>(slot);
      const float d2 = distance2(P, p->P);
      if (!(d2 < *best)) return;
      *best = d2;
      *nearest = p;
    }
    return;
  }
  // Only inner nodes test the box; the leaf children of a node that holds P are searched whether
  // or not P lies in theirs.
  if (!inside(P, bounds)) return;
  for (int i = 0; i < 8; ++i)
    if (slots[i])
      static_cast<TR_PointCloudNode const*>(slots[i])->LookupNearest(P, childBounds(bounds, i), best, nearest);
}

// Returns the irradiance times its weights and adds the same weights to W. The two must stay in
// step, because the caller divides one by the other.
TR_rgbColor TR_PointCloudNode::Lookup(TR_point3 const P, TR_bounds3 const& bounds, TR_BSSRDF const& model, float eps,
                                      float fade, TR_rgbColor* W) const {
  TR_rgbColor sum{0, 0, 0};
  if (leaf) {
    for (void* slot : slots) {
      if (!slot) break;
      TR_PointCloudPoint const* p = static_cast<TR_PointCloudPoint const*>(slot);
      const float d2 = distance2(P, p->P);
      // Equals d2 * fade, capped at 1: with fade 0.5, a point at d2 = 1 counts half and one at d2
      // = 2 or more fully. An infinite fade gives 1 everywhere, even at d2 = 0.
      const float g = 1 - std::fmax(1 - d2 * fade, 0.0f);
      const TR_rgbColor E = model.Evaluate(d2, p->area);
      sum.r += p->irradiance.r * E.r * g;
      sum.g += p->irradiance.g * E.g * g;
      sum.b += p->irradiance.b * E.b * g;
      W->r += E.r * g;
      W->g += E.g * g;
      W->b += E.b * g;
    }
    return sum;
  }
  bool outside = false;
  for (int a = 0; a < 3; ++a)
    if (P[a] > bounds.max[a] || P[a] < bounds.min[a]) outside = true;
  if (outside) {
    const float d2 = distance2(P, centre);
    // A node small for its distance is taken as one sample: area 2 at d2 = 25 is 0.08, enough for
    // an eps of 0.1. A larger eps stops higher in the tree, which is faster and coarser. At d2 = 0
    // the test fails for any node with area, and its children are visited.
    if (area / d2 <= eps) {
      const TR_rgbColor E = model.Evaluate(d2, area);
      W->r += E.r;
      W->g += E.g;
      W->b += E.b;
      return TR_rgbColor{irradiance.r * E.r, irradiance.g * E.g, irradiance.b * E.b};
    }
  }
  for (int i = 0; i < 8; ++i) {
    if (!slots[i]) continue;
    const TR_rgbColor c =
        static_cast<TR_PointCloudNode const*>(slots[i])->Lookup(P, childBounds(bounds, i), model, eps, fade, W);
    sum.r += c.r;
    sum.g += c.g;
    sum.b += c.b;
  }
  return sum;
}

TR_PointCloud::~TR_PointCloud() {
  for (auto& entry : groups) delete entry.second.root;
}

void TR_PointCloud::Load(char const* path) {
  FILE* file = TR_platform_fopen(path, "rb");
  if (!file) return;
  Read(file);
  fclose(file);
}

void TR_PointCloud::Read(FILE* file) {
  // A cloud is read once: adding points later could move the vector while the trees point into it.
  if (!file || loaded || !points.empty()) return;
  char magic[8];
  if (fread(magic, 1, 8, file) != 8 || memcmp(magic, TR_POINTCLOUD_MAGIC, 8) != 0) return;
  struct Record {
    float P[3];
    float C[3];
    float area;
    int32_t group;
  } record;
  // Records are read straight into the struct, so it must have no padding, and the file must use
  // the machine's byte order. A cut-off last record fails the read and ends the loop.
  static_assert(sizeof(Record) == 32, "point-cloud record");
  double sum = 0;
  while (fread(&record, sizeof(record), 1, file) == 1) {
    if (record.area == 0) continue;
    // The pre-pass never writes a position, irradiance or area that is not
    // finite; such a record was damaged on its way and is left out. Kept,
    // its area would turn the mean area, and with it the lookups of every
    // group, into no number or infinity, and a position of no number would
    // give the point the skin profile's full weight at every lookup.
    if (!finiteRecord(record.P, record.C, record.area)) continue;
    TR_PointCloudPoint point;
    point.irradiance = TR_rgbColor{std::fmax(record.C[0], 0.0f), std::fmax(record.C[1], 0.0f),
                                   std::fmax(record.C[2], 0.0f)};
    memcpy(point.P, record.P, sizeof(point.P));
    point.area = std::fmax(record.area, 0.0f);
    point.group = record.group;
    points.push_back(point);
    auto found = groups.find(record.group);
    if (found == groups.end()) {
      TR_PointCloudGroup group;
      // The first point of a group makes a box of zero size that later points widen.
      for (int a = 0; a < 3; ++a) group.bounds.min[a] = group.bounds.max[a] = record.P[a];
      groups.emplace(record.group, group);
    } else {
      TR_bounds3& b = found->second.bounds;
      for (int a = 0; a < 3; ++a) {
        b.min[a] = std::fmin(b.min[a], record.P[a]);
        b.max[a] = std::fmax(b.max[a], record.P[a]);
      }
    }
    sum += record.area;
  }
  if (points.empty()) return;
  loaded = true;
  for (auto& entry : groups) entry.second.root = new TR_PointCloudNode();
  // A second pass, because the trees need final addresses, which push_back may change, and final
  // boxes, from which every split is computed.
  for (TR_PointCloudPoint& p : points) {
    TR_PointCloudGroup& group = groups[p.group];
    group.root->Add(&p, group.bounds, 0);
  }
  for (auto& entry : groups) entry.second.root->Precalculate();
  meanArea = float(sum / double(points.size()));
}

TR_rgbColor TR_PointCloud::Lookup(TR_point3 const P, TR_rgbColor C, TR_BSSRDF const& model, float eps,
                                  bool applyBRDF, int group) const {
  const TR_rgbColor local{std::fmax(C.r, 0.0f), std::fmax(C.g, 0.0f), std::fmax(C.b, 0.0f)};
  const TR_rgbColor brdf = model.BRDF();
  auto finish = [&](TR_rgbColor c) {
    return applyBRDF ? TR_rgbColor{c.r * brdf.r, c.g * brdf.g, c.b * brdf.b} : c;
  };
  auto found = groups.find(group);
  // Without a cloud or without this group, the caller's colour is returned, with negative channels
  // raised to 0.
  if (!loaded || found == groups.end() || !found->second.root) return finish(local);
  TR_PointCloudGroup const& g = found->second;
  // LookupNearest compares this with squared distances: a mean area of 0.04 gives 4, so only
  // points closer than 2 are accepted.
  float best = 100 * meanArea;
  TR_PointCloudPoint const* nearest = nullptr;
  g.root->LookupNearest(P, g.bounds, &best, &nearest);
  const float r = nearest ? std::sqrt(nearest->area) : meanArea;
  // A nearest point of area 0.04 gives r = 0.2, R = 2 and a fade of 0.5. If R is 0 the fade is
  // infinite, every point counts fully and the disk sum below is skipped.
  const float R = 10 * r;
  TR_rgbColor W{0, 0, 0};
  TR_rgbColor S = g.root->Lookup(P, g.bounds, model, eps, 1 / R, &W);
  if (R > 0) {
    // A hundred steps across the disk; a step too small to advance t ends
    // the sum instead of looping for ever.
    const float step = 0.01f * R;
    int steps = 0;
    // Fills in near P, where the tree's points were faded out, with the caller's colour; its
    // weights go into W as well.
    for (float t = 0; t < R && steps < 128; t += step, ++steps) {
      const float a = 2 * 3.141592653538f * 0.01f * std::fmax(1 - t / meanArea, 0.0f);
      const TR_rgbColor E = model.Evaluate(t, a);
      S.r += local.r * E.r;
      S.g += local.g * E.g;
      S.b += local.b * E.b;
      W.r += E.r;
      W.g += E.g;
      W.b += E.b;
    }
  }
  // Dividing by the weights makes an even irradiance come back unchanged: a sum of 0.3 with weight
  // 0.6 gives 0.5. A channel with almost no weight is left as it is rather than blown up.
  if (W.r > 0.00001f) S.r /= W.r;
  if (W.g > 0.00001f) S.g /= W.g;
  if (W.b > 0.00001f) S.b /= W.b;
  return finish(S);
}
