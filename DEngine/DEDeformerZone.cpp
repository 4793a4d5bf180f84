// Writing deformer zones and the joint lines of a channel entry.
#include "DEDeformerZone.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DESceneSymmetry.h"
#include "DESceneWriter.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "MATGimbal.h"
#include "BStringUtils.h"
#include "MAT.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

// Computes how a deformer channel's zones shape vertex weights, and edits, mirrors, remembers and
// writes those zones. A weighting run passes each weight through ApplyZone, which tests the vertex
// in the zone's local space and merges the zone's value through CombineValue. That relies on two
// cached things: the inverse matrices, refreshed by UpdateInverses, and the map pointer, looked up
// by name in PrepareZones. Code that edits matrices or renames maps must keep both in step. The
// writers at the end turn the same state into indented text lines, choosing a short or a full form
// for the zones.
constexpr const char* DEDeformerZone::kShapeKeywords[12];

namespace {

// One matrix row goes on each line. The %g format keeps six significant digits, so a value read
// back can differ slightly from the one in memory.
void WriteMatrix(BFile* file, const char* indent, const float m[4][4]) {
  for (int r = 0; r < 4; ++r)
    file->printf("%s%g %g %g %g\n", indent, static_cast<double>(m[r][0]), static_cast<double>(m[r][1]),
                 static_cast<double>(m[r][2]), static_cast<double>(m[r][3]));
}

}  // namespace

namespace {

const char kZoneSource[] = "DEngine/DEDeformerZone";

float LengthSquared(const VERTEX& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// Rises from 0 at a to 1 at b with zero slope at both ends: with a = 0 and b = 1, x = 0.25 gives
// 0.0625 * 2.5 = 0.15625. When a equals b the first two tests already decide the result; the third
// keeps a tiny width from being divided by.
float SmoothStep(double a, double b, double x) {
  if (x < a) return 0.0f;
  if (x >= b) return 1.0f;
  if (b - a < 1e-10) return 0.0f;
  const double t = (x - a) / (b - a);
  return static_cast<float>(t * t * (3.0 - 2.0 * t));
}

// One capsule shape: cylinder radii, cap radii and cylinder lengths, right
// and left, in the zone's local space (the axis is local x).
struct Capsule {
  float cylR, cylL, capR, capL, lenR, lenL;
};

// The six floats must stand in the order of the Capsule fields, which is also the order of
// kShapeKeywords. The inner capsule starts at shape[0] and the outer one at shape[6].
Capsule ShapeAt(const float* s) { return Capsule{s[0], s[1], s[2], s[3], s[4], s[5]}; }

// The cap is half an ellipsoid of radius r across the axis and extent c along it. Scaling the
// distance past the cylinder end by r / c turns it into a sphere test: with r = 0.45, c = 0.9, L =
// 0.3 and x = 0.75, a is 0.5 * 0.45 = 0.225. A cap with no extent contains nothing, which also
// avoids the division by zero.
bool InCapRight(const VERTEX& p, float r, float c, float L) {
  if (c <= 0.0f || p.x < L) return false;
  const float a = r / c * (p.x - L);
  return r * r > a * a + p.y * p.y + p.z * p.z;
}

// Lengths are stored as positive numbers on both sides, so the left end of the cylinder lies at
// -L.
bool InCapLeft(const VERTEX& p, float r, float c, float L) {
  if (c <= 0.0f || p.x > -L) return false;
  const float a = r / c * (p.x + L);
  return r * r > a * a + p.y * p.y + p.z * p.z;
}

// The radius runs linearly from cylL at -lenL to cylR at lenR, so the cylinder may be a cone. With
// cylR 0.2, cylL 0.4 and both lengths 0.3, x = 0 gives 0.2 + 0.2 * 0.5 = 0.3. A zero span would
// divide zero by zero, so it takes cylR. Unlike the caps, the surface itself counts as inside.
bool InCylinder(const VERTEX& p, const Capsule& k) {
  if (p.x < -k.lenL || p.x > k.lenR) return false;
  const float span = k.lenL + k.lenR;
  const float rho = span != 0.0f ? k.cylR + (k.cylL - k.cylR) * ((k.lenR - p.x) / span) : k.cylR;
  return rho * rho >= p.y * p.y + p.z * p.z;
}

bool Inside(const VERTEX& p, const Capsule& k) {
  return InCapRight(p, k.cylR, k.capR, k.lenR) || InCapLeft(p, k.cylL, k.capL, k.lenL) || InCylinder(p, k);
}

// Moves p straight out from the axis onto the circle of radius r at x0. A point on the axis has no
// direction to follow and lands on the circle's centre.
VERTEX OnCircle(const VERTEX& p, float x0, float r) {
  const float root = std::sqrt(p.y * p.y + p.z * p.z);
  const float k = root != 0.0f ? 1.0f / root : 0.0f;
  return VERTEX{x0, r * p.y * k, r * p.z * k};
}

// Foot of the perpendicular from p on the line through a and b. The parameter t is not limited to
// the segment, so the result may lie beyond either end; coinciding ends give a.
VERTEX OnLine(const VERTEX& p, const VERTEX& a, const VERTEX& b) {
  VERTEX d{b.x - a.x, b.y - a.y, b.z - a.z};
  const float len = std::sqrt(LengthSquared(d));
  if (len == 0.0f) return a;
  d = VERTEX{d.x / len, d.y / len, d.z / len};
  const float t = (p.x - a.x) * d.x + (p.y - a.y) * d.y + (p.z - a.z) * d.z;
  return VERTEX{a.x + d.x * t, a.y + d.y * t, a.z + d.z * t};
}

// The capsule surface point associated with a local-space point (a radial
// projection onto the caps). A zero cap radius flattens that cap to its
// end circle.
VERTEX ClosestOnCapsule(const VERTEX& p, const Capsule& k) {
  // Works in the space where the cap is a sphere of radius r: x is scaled by r / c, the point is
  // pushed to the sphere, and x is stretched back by c / r. On the axis with end 0.3, r 0.45 and c
  // 0.9, the result is 0.3 + 2 * 0.45 = 1.2, the tip of the cap. A zero r or c would break one of
  // the two ratios, so both take the circle instead.
  auto cap = [&p](float end, float sign, float r, float c) {
    if (c <= 0.0f || r == 0.0f) return OnCircle(p, end, r);
    const float a = (p.x - end) * (r / c);
    const float root = std::sqrt(a * a + p.y * p.y + p.z * p.z);
    const float kk = root != 0.0f ? 1.0f / root : 0.0f;
    (void)sign;
    return VERTEX{end + (c / r) * (a * kk * r), p.y * kk * r, p.z * kk * r};
  };
  if (p.x < -k.lenL) return cap(-k.lenL, -1.0f, k.cylL, k.capL);
  if (p.x > k.lenR) return cap(k.lenR, 1.0f, k.cylR, k.capR);
  // Between the ends, the side of the cone at p's own angle is the line joining the two rim points
  // in that direction.
  return OnLine(p, OnCircle(p, -k.lenL, k.cylL), OnCircle(p, k.lenR, k.cylR));
}

float Distance(const VERTEX& a, const VERTEX& b) {
  const VERTEX d{a.x - b.x, a.y - b.y, a.z - b.z};
  return std::sqrt(LengthSquared(d));
}

// Moves the zone's centre to the origin, negates x and moves the result to the mirrored centre.
// The net effect on any point is x to -x: with c.x = 3, x = 5 becomes 2, then -2, then -5. The
// mirror is applied after m, so the local axes are reflected with the zone.
void MirrorMatrix(float m[4][4]) {
  VERTEX zero{0, 0, 0}, c;
  MAT_VertTransform(&zero, &c, 1, m);
  float r[4][4], t[4][4], out[4][4];
  MAT_Identity(r);
  MAT_Translate(r, -c.x, -c.y, -c.z);
  MAT_Identity(t);
  MAT_Scale(t, -1.0f, 1.0f, 1.0f);
  MAT_Concat4x4(r, t, r);
  MAT_Identity(t);
  MAT_Translate(t, -c.x, c.y, c.z);
  MAT_Concat4x4(r, t, r);
  MAT_Concat4x4(m, r, out);
  MAT_Copy(out, m);
}

}  // namespace

// The shape values stay as they are, because the reflected matrices carry the capsule's right and
// left ends to the other side. The inverses must follow, since ApplyZone tests points through
// them.
void DEDeformerZone::InvertSide() {
  MirrorMatrix(inner);
  MirrorMatrix(outer);
  UpdateInverses();
}

// For weight 0.7 and value 0.5 the styles give 0.35, 1 (1.2 clamped) and 0.5. The sum is clamped
// only from above. An unknown style raises the assertion and then behaves like replace.
float DEDeformerZone::CombineValue(float weight, float value) const {
  switch (math) {
    case 0:
      return weight * value;
    case 1:
      return std::min(weight + value, 1.0f);
    case 2:
      return value;
    default:
      PB_CallAssert_(kZoneSource, __LINE__);
      return value;
  }
}

namespace {

// The inverse of a zone matrix. One of no size (it cannot be inverted)
// bounds no point: every position is taken far outside the zone's unit
// shape, rather than as it stands, which would make a zone of no size a unit
// zone about the origin, wherever it is placed.
void ZoneInverse(const float m[4][4], float inverse[4][4]) {
  // A return of 0 means that the inverse was written.
  if (MAT_Inverse(4, m, inverse) == 0) return;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) inverse[r][c] = 0.0f;
  // Row 3 holds the translation, so every position lands on (1e18, 0, 0). Its square, 1e36, still
  // fits in a float, so the length tests compare a finite number.
  inverse[3][0] = 1e18f;
  inverse[3][3] = 1.0f;
}

}  // namespace

void DEDeformerZone::UpdateInverses() {
  ZoneInverse(inner, innerInverse);
  ZoneInverse(outer, outerInverse);
}

// Expects current inverses and, for weight-map zones, a current map pointer. An inactive zone, an
// unhandled kind or a missing position (where the kind needs one) hands the weight back unchanged.
float DEDeformerZone::ApplyZone(float weight, const VERTEX* position, int vertex, bool smooth) const {
  if (!active) return weight;
  // A null zone clears the weights inside its unit sphere and leaves the others alone. It does not
  // consult the combine style.
  if (kindName == "nullzone") {
    if (!position) return weight;
    VERTEX q;
    MAT_VertTransform(position, &q, 1, innerInverse);
    return LengthSquared(q) < 1.0f ? 0.0f : weight;
  }
  if (kindName == "weightmapzone") {
    // Under the product style a weight of practically zero stays so whatever the zone says, so the
    // work is skipped. The other styles can raise such a weight and must go on. A missing map or a
    // vertex beyond its values also leaves the weight alone.
    if ((static_cast<double>(weight) <= 1e-6 && math == 0) || vertex < 0 || !map || vertex >= map->NumValues())
      return weight;
    return CombineValue(weight, map->Values()[vertex]);
  }
  if (kindName == "capsulezone") {
    if (!position || (static_cast<double>(weight) <= 1e-6 && math == 0)) return weight;
    const Capsule in = ShapeAt(shape), out = ShapeAt(shape + 6);
    VERTEX p, q;
    // p and q are the same vertex in two local spaces, the inner and the outer one; each may be
    // tested only against its own shape.
    MAT_VertTransform(position, &p, 1, innerInverse);
    if (Inside(p, in)) return CombineValue(weight, 1.0f);
    MAT_VertTransform(position, &q, 1, outerInverse);
    // Outside the outer capsule the value is 0, not "no effect": product and replace clear the
    // weight, and a sum leaves it as it was, up to the clamp at 1.
    if (!Inside(q, out)) return CombineValue(weight, 0.0f);
    VERTEX a = ClosestOnCapsule(p, in), b = ClosestOnCapsule(q, out);
    // The two local spaces can differ in scale, so the surface points go back to vertex space
    // before their distances are compared.
    MAT_VertTransform(&a, &a, 1, inner);
    MAT_VertTransform(&b, &b, 1, outer);
    const float dIn = Distance(a, *position), dOut = Distance(b, *position);
    // On a surface the ratio is undefined: the inner surface counts as 1.
    const float t = dIn + dOut > 0.0f ? dOut / (dIn + dOut) : 1.0f;
    // The value depends on the share of the distance to the outer surface: dIn = 1 and dOut = 3
    // give t = 0.75 and a value of 0.84375. The smooth argument does not affect capsules.
    return CombineValue(weight, SmoothStep(0.0, 1.0, t));
  }
  if (kindName != "spherezone" || !position) return weight;
  if (static_cast<double>(weight) <= 1e-6 && math == 0) return weight;
  // Inside the inner ellipsoid the zone's value is 1, outside the outer one
  // 0; between them it ramps along the ray from the inner centre through
  // the vertex, from the inner surface (1) to the outer surface (0).
  const VERTEX& v = *position;
  VERTEX p, q;
  MAT_VertTransform(&v, &p, 1, innerInverse);
  if (LengthSquared(p) < 1.0f) return CombineValue(weight, 1.0f);
  MAT_VertTransform(&v, &q, 1, outerInverse);
  if (LengthSquared(q) >= 1.0f) return CombineValue(weight, 0.0f);
  if (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f) return weight;
  // Points inside the unit sphere have already returned, so len is at least 1 and the division is
  // sound.
  const float len = std::sqrt(LengthSquared(p));
  const VERTEX unit{p.x / len, p.y / len, p.z / len};
  VERTEX a, b, c, outerHit;
  // The ray's start on the inner surface is found in inner space, taken to vertex space as a, and
  // from there to outer space as b, where the outer surface is the unit sphere.
  MAT_VertTransform(&unit, &a, 1, inner);
  MAT_VertTransform(&a, &b, 1, outerInverse);
  // A vertex on the inner surface is where the ramp starts (1); the ray
  // through it has no direction to follow.
  if (b.x == q.x && b.y == q.y && b.z == q.z) return CombineValue(weight, 1.0f);
  if (!JOINT_IntersectRaySphere(&b, &q, &c)) return weight;
  MAT_VertTransform(&c, &outerHit, 1, outer);
  const float vk[3] = {v.x, v.y, v.z}, ak[3] = {a.x, a.y, a.z}, ck[3] = {outerHit.x, outerHit.y, outerHit.z};
  // On the segment all axes agree; axes on which its ends coincide are
  // left out by taking the largest.
  double t = 0.0;
  bool first = true;
  for (int k = 0; k < 3; ++k) {
    // The ratio is 1 at the inner surface point and 0 at the outer hit. On an axis with a at 1,
    // the hit at 3 and the vertex at 1.5 it is -1.5 / -2 = 0.75, which the smooth falloff turns
    // into 0.84375.
    const double tk = ak[k] != ck[k] ? (static_cast<double>(vk[k]) - ck[k]) / (static_cast<double>(ak[k]) - ck[k]) : 0.0;
    if (first || tk > t) t = tk;
    first = false;
  }
  const float value = smooth ? SmoothStep(0.0, 1.0, t) : static_cast<float>(t);
  return CombineValue(weight, value);
}

// The name is what ties the zone to the actor's map, so one already given is kept.
const std::string& DEDeformerZone::EnsureUniqueName() {
  if (mapName.empty()) mapName = BMakeShortUUID().c_str();
  return mapName;
}

// The map is renamed along with the zone because PrepareZones finds it by name; renaming just one
// of them would break the link. A null name counts as empty.
void DEDeformerZone::SetName(const char* name) {
  mapName = name ? name : "";
  if (map) map->SetName(mapName.c_str());
}

std::string DEDeformerZone::GetIndexedName(int i) {
  EnsureUniqueName();
  return std::string(XMLStringResGetLocStr(3012, 104, "WeightMap_").c_str()) + std::to_string(i);
}

// The name has to exist before the map is requested under it. If no map is obtained, the zone
// keeps its former map pointer.
void DEDeformerZone::SetFromWeights(DEActor3D* actor, long n, const float* src) {
  if (!actor) {
    PB_CallAssert_(kZoneSource, __LINE__);
    return;
  }
  EnsureUniqueName();
  DEWeightMap* m = actor->AddWeightMap(mapName.c_str());
  if (!m) return;
  m->SetValues(src, n);
  map = m;
}

// Edits the values in the actor's own map, so everything that uses that map sees the change. Needs
// the map pointer set beforehand; otherwise nothing happens.
void DEDeformerZone::InvertWeights() {
  if (!map) return;
  for (long i = 0; i < map->NumValues(); ++i) map->Values()[i] = 1.0f - map->Values()[i];
}

// Takes the centre unchanged and leaves the flipping of the zones to the first flag of
// CopyZonesTo. A source that is null, this channel itself or not a deformer is ignored.
void DEDeformerParm::CopyFlippedDataFrom(DEParm* src) {
  DEDeformerParm* d = dynamic_cast<DEDeformerParm*>(src);
  if (!d || d == this) return;
  if (!IsA(77) && !IsA(88)) {
    // The counterpart and its primary end up linked both ways.
    if ((Flags() & kParmFlipped) && fPrimary != d) {
      // A link to some other primary is reported and kept; only a missing one is filled in.
      if (fPrimary)
        PB_CallAssert_(kZoneSource, __LINE__);
      else
        SetPrimaryDeformer(d);
    }
    if ((d->Flags() & kParmFlipped) && d->fPrimary != this) {
      PB_CallAssert_(kZoneSource, __LINE__);
      if (!d->fPrimary) d->SetPrimaryDeformer(this);
    }
  }
  const float* c = d->Center();
  SetCenter(c[0], c[1], c[2]);
  d->CopyZonesTo(this, true, false, false, false);
}

// Finds the channel on actor a that belongs with this one. An explicit link through the primary
// wins; the search by code and actor is the fallback for channels that are not linked.
DEDeformerParm* DEDeformerParm::GetOtherDeformerParm(DEActor3D* a) {
  if (!a) return nullptr;
  DEDeformerParm* primary = dynamic_cast<DEDeformerParm*>(fPrimary);
  if (primary && primary->Actor() == a) return primary;
  // All linked channels point at the same primary, so the search compares against that one, or
  // against this channel when it has no primary.
  DEDeformerParm* record = primary ? primary : this;
  BDynamicArray<DEParm*>& parms = a->Parms();
  for (long k = 0; k < parms.GetCount(); ++k) {
    DEDeformerParm* d = dynamic_cast<DEDeformerParm*>(parms.GetAt(static_cast<int>(k)));
    if (d && d->IsA(76) && d->PrimaryDeformer() == record) return d;
  }
  for (long k = 0; k < parms.GetCount(); ++k) {
    DEDeformerParm* d = dynamic_cast<DEDeformerParm*>(parms.GetAt(static_cast<int>(k)));
    if (!d || !d->IsA(76) || d->Code() != Code() || !d->NeedsOtherActor(Actor())) continue;
    // For type 80 the partner must have the opposite flipped flag, so a candidate with the same
    // setting is passed over.
    if (d->IsA(80) && ((d->Flags() & kParmFlipped) != 0) == ((record->Flags() & kParmFlipped) != 0)) continue;
    return d;
  }
  return nullptr;
}

// The mirror plane is x = 0, so a centre of (2, 1, 0) becomes (-2, 1, 0). Channels of types 77 and
// 88 keep their own centre.
void DEDeformerParm::CopyDataFromOtherSide(DEDeformerParm* src, int) {
  if (!src || src == this) return;
  SynchronizeOtherActorsFromOtherSide(src, false);
  if (!IsA(77) && !IsA(88)) SetCenter(-src->fCentre[0], src->fCentre[1], src->fCentre[2]);
  // Mirrored zones; weight maps are carried onto this side.
  src->CopyZonesTo(this, false, true, false, false);
  CopyOtherActorsDataFromOtherSide(src);
}

// The counterpart of CopyDataFromOtherSide without mirroring: the centre is taken as it is and the
// mirror flag of CopyZonesTo stays false.
void DEDeformerParm::CopyDataFromOtherFigure(DEDeformerParm* src) {
  if (!src || src == this) return;
  SynchronizeOtherActorsFromOtherFigure(src, false);
  if (!IsA(77) && !IsA(88)) SetCenter(src->fCentre[0], src->fCentre[1], src->fCentre[2]);
  src->CopyZonesTo(this, false, false, false, false);
  CopyOtherActorsDataFromOtherFigure(src);
}

// Bakes the combined effect of the channel's other zones into one weight map. A null z adds a new
// zone for it, and an empty name leaves or creates the zone's own.
DEDeformerZone* DEDeformerParm::MergeZonesToWeightMap(DEDeformerZone* z, bool alsoOthers, const char* name) {
  DEActor3D* actor = Actor();
  if (!actor) return nullptr;
  if (!z) {
    z = AddZone("weightmapzone");
    z->math = 0;
  }
  z->active = 1;
  if (name && *name)
    z->SetName(name);
  else
    z->EnsureUniqueName();
  // The weights of all the other zones, then this zone replaces them.
  z->active = 0;
  RecalcZones();
  z->SetFromWeights(actor, NumWeights(), Weights());
  if (WantsInvertedZoneWeights()) z->InvertWeights();
  // With the replace style ApplyZone ignores the incoming weight. Under the product style, the
  // captured weights would be multiplied again by the zones run before this one.
  z->math = 2;
  z->active = 1;
  // A channel with a primary stops at its own zone, except for types 77 and 88. The calls for the
  // other actors pass false, so the spread goes one level deep, and they pass this map's name, by
  // which Symmetrify later pairs the maps.
  if (!alsoOthers || (fPrimary && !IsA(77) && !IsA(88))) return z;
  for (DEActor3D* a : fOtherActors)
    if (DEDeformerParm* p = GetOtherDeformerParm(a))
      if (p != this) p->MergeZonesToWeightMap(nullptr, false, z->mapName.c_str());
  return z;
}

namespace {

// The map of a weight-map zone on the actor, or null.
DEWeightMap* ZoneMap(DEActor3D* actor, const DEDeformerZone* z) {
  // Looks the map up by name instead of using the cached pointer, so it does not depend on an
  // earlier PrepareZones.
  return actor && z && z->IsKind("weightmapzone") ? actor->GetWeightMapByName(z->mapName.c_str()) : nullptr;
}

}  // namespace

// Runs from the primary channel, which reaches the others through fOtherActors. For types 77 and
// 88 the owner's map is left alone as soon as one of those actors counts as symmetrical.
void DEDeformerParm::Symmetrify(int side) {
  if (fPrimary || fZones.empty()) return;
  const bool scaleOrTran = IsA(77) || IsA(88);
  bool anySymmetrical = false;
  for (DEActor3D* a : fOtherActors) anySymmetrical = anySymmetrical || (a && DEIsSymmetricalActor(a));
  DEActor3D* owner = Actor();
  for (const auto& w : fZones) {
    if (!w || !w->IsKind("weightmapzone")) continue;
    if (DEWeightMap* m = ZoneMap(owner, w.get()))
      if (!(scaleOrTran && anySymmetrical) && owner) m->MakeSymmetrical(side, owner->Geom());
    // Walks a copy of the list, so a change to fOtherActors during the calls below cannot
    // invalidate the loop.
    for (DEActor3D* a : std::vector<DEActor3D*>(fOtherActors)) {
      if (!a) continue;
      const bool symmetrical = DEIsSymmetricalActor(a);
      if (symmetrical) {
        // The side being written to is skipped: its partner writes it.
        const char first = static_cast<char>(tolower(static_cast<unsigned char>(a->GetInternalName()[0])));
        // With side -1, actors whose name starts with l are skipped and those with r act as the
        // source; with any other side it is the reverse.
        if ((first == 'l' && side == -1) || (first == 'r' && side != -1)) continue;
        DEDeformerParm* p = GetOtherDeformerParm(a);
        DEActor3D* a2 = DEFigureActorSymmetricActor(a);
        DEDeformerParm* q = a2 ? GetOtherDeformerParm(a2) : nullptr;
        if (p && a2)
          for (const auto& z : p->fZones) {
            DEWeightMap* zm = ZoneMap(a, z.get());
            // Maps on the two actors belong together only if both carry the name of the zone being
            // handled, w.
            if (!zm || z->mapName != w->mapName || !q) continue;
            for (const auto& z2 : q->fZones) {
              DEWeightMap* z2m = ZoneMap(a2, z2.get());
              if (!z2m || z2->mapName != z->mapName) continue;
              GEOM* g = a->Geom();
              GEOM* g2 = a2->Geom();
              if (!g || !g2) return;
              // The target map needs one value per vertex of a2, whose count may differ from that
              // of a; the transfer therefore goes by vertex positions and not by index.
              if (z2m->NumValues() != g2->numbVerts) z2m->Allocate(g2->numbVerts, 0.0f);
              float* t = DEInterpolateWeightMapToWeights(g->verts, static_cast<unsigned long>(g->numbVerts), zm,
                                                         g2->verts, static_cast<unsigned long>(g2->numbVerts), true,
                                                         nullptr, nullptr);
              if (t) z2m->SetValues(t, g2->numbVerts);
              // The interpolated array belongs to this code and is released with free; SetValues
              // has taken its values by then.
              std::free(t);
              a2->RecalcDeforms(false);
            }
          }
      }
      // For types 77 and 88 the transfer to the partner is all these actors get. Other types go on
      // to have the actor's own maps made symmetrical.
      if (symmetrical && scaleOrTran) continue;
      DEDeformerParm* p = GetOtherDeformerParm(a);
      if (!p) continue;
      DEActor3D* pOwner = p->Actor();
      for (const auto& z : p->fZones)
        if (DEWeightMap* zm = ZoneMap(pOwner, z.get())) zm->MakeSymmetrical(side, pOwner->Geom());
      a->RecalcDeforms(false);
    }
  }
}

// Zones are saved by value, but the map inside them is just a pointer. Names, matrices and shapes
// are remembered, while the weights in the actor's maps are not.
void DEDeformerParm::RememberDeformerForUndo() {
  memcpy(fSavedCentre, fCentre, sizeof fSavedCentre);
  fSavedZones.clear();
  for (const auto& z : fZones)
    if (z) fSavedZones.push_back(*z);
}

// With swap, the present state takes the place of the remembered one, so a second call brings it
// back. The centre is restored even when the zone lists no longer match.
void DEDeformerParm::UndoDeformer(bool swap) {
  float centre[3];
  memcpy(centre, fCentre, sizeof centre);
  memcpy(fCentre, fSavedCentre, sizeof fCentre);
  if (swap) memcpy(fSavedCentre, centre, sizeof centre);
  // The zones come back only while the list still matches the remembered one.
  std::vector<DEDeformerZone*> live;
  for (const auto& z : fZones)
    if (z) live.push_back(z.get());
  if (live.size() != fSavedZones.size()) {
    PB_CallAssert_(kZoneSource, __LINE__);
    return;
  }
  for (size_t i = 0; i < live.size(); ++i) {
    // Copied before the overwrite, because with swap this state becomes the remembered one.
    DEDeformerZone current = *live[i];
    const unsigned char active = live[i]->active;
    *live[i] = fSavedZones[i];
    live[i]->active = active;  // the active flag is not restored
    live[i]->UpdateInverses();
    if (swap) fSavedZones[i] = current;
  }
}

// Compares centre, matrices and shape values byte by byte, so the smallest edit counts. A change
// of style, active flag, kind or map name is not noticed, but a different number of zones is.
bool DEDeformerParm::DeformerSameAsRemembered() const {
  if (memcmp(fCentre, fSavedCentre, sizeof fCentre) != 0) return false;
  size_t i = 0;
  for (const auto& z : fZones) {
    if (!z) continue;
    if (i >= fSavedZones.size()) return false;
    const DEDeformerZone& r = fSavedZones[i++];
    if (memcmp(z->inner, r.inner, sizeof r.inner) != 0 || memcmp(z->outer, r.outer, sizeof r.outer) != 0 ||
        memcmp(z->shape, r.shape, sizeof r.shape) != 0)
      return false;
  }
  return i == fSavedZones.size();
}

// Also repairs the stored index: an empty list gives -1, and an index out of range moves to the
// last zone.
int DEDeformerParm::CurrentZoneIndex() {
  if (fZones.empty()) return fCurrentZone = -1;
  if (fCurrentZone < 0 || fCurrentZone >= NumZoneRecords()) fCurrentZone = NumZoneRecords() - 1;
  return fCurrentZone;
}

// An index out of range still changes the selection, to the last zone or -1 for an empty list, but
// returns null so that the caller can tell.
DEDeformerZone* DEDeformerParm::SetCurrentZoneByIndex(int i) {
  if (i >= 0 && i < NumZoneRecords()) {
    fCurrentZone = i;
    return ZoneAt(i);
  }
  fCurrentZone = NumZoneRecords() - 1;
  return nullptr;
}

void DEDeformerParm::SetZoneActive(unsigned char active) {
  if (DEDeformerZone* z = CurrentZone()) {
    z->active = active ? 1 : 0;
    return;
  }
  // Switching off needs no zone, but switching on without one creates the default sphere.
  if (!active) return;
  float inner[4][4], outer[4][4];
  MAT_Identity(inner);
  MAT_Identity(outer);
  ComputeDefaultSphereMats(inner, outer);
  SetSphereFactors(inner, outer, true);
}

bool DEDeformerParm::HasWeightMapZone() const {
  for (const auto& z : fZones)
    if (z && z->IsKind("weightmapzone")) return true;
  return false;
}

// Searches from the end and skips inactive zones, so it can return null where HasWeightMapZone is
// true.
DEDeformerZone* DEDeformerParm::LastWeightMapZone() const {
  for (auto it = fZones.rbegin(); it != fZones.rend(); ++it)
    if (*it && (*it)->IsKind("weightmapzone") && (*it)->active) return it->get();
  return nullptr;
}

void DEDeformerParm::ExpandZoneArrays(int n) {
  // Refreshes the map pointers first; a pointer cached earlier may not be the map now found under
  // the zone's name.
  PrepareZones();
  for (auto& z : fZones)
    if (z && z->IsKind("weightmapzone") && z->map) z->map->Allocate(n, 0.0f);
}

// M is applied after the zone's own matrix and so moves the whole region in vertex space.
// Weight-map zones have no region and are left out.
void DEDeformerParm::TransformZones(const float M[4][4]) {
  for (auto& z : fZones) {
    if (!z || z->IsKind("weightmapzone")) continue;
    float t[4][4];
    MAT_Concat4x4(z->inner, M, t);
    MAT_Copy(t, z->inner);
    MAT_Concat4x4(z->outer, M, t);
    MAT_Copy(t, z->outer);
    z->UpdateInverses();
  }
}

void DEDeformerParm::DeleteCurrentZone() {
  const int i = CurrentZoneIndex();
  if (i < 0) return;
  fZones.erase(fZones.begin() + i);
  // Brings the index back into range: after deleting the last of three zones, index 2 becomes 1.
  CurrentZoneIndex();
}

// Without an actor both matrices stay untouched, which is why the callers fill them with the
// identity first.
void DEDeformerParm::ComputeDefaultSphereMats(float inner[4][4], float outer[4][4]) const {
  DEActor3D* a = Actor();
  if (!a) return;
  const float* o = a->Origin();
  const float* e = a->EndPoint();
  float lo[3], hi[3];
  const GEOM* g = a->Geom();
  if (g && g->verts && g->numbVerts > 0) {
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = (&g->verts[0].x)[k];
    for (long i = 1; i < g->numbVerts; ++i)
      for (int k = 0; k < 3; ++k) {
        const float v = (&g->verts[i].x)[k];
        lo[k] = std::min(lo[k], v);
        hi[k] = std::max(hi[k], v);
      }
  } else {
    // With no vertices to measure, a cube around the origin stands in for the bounds, reaching the
    // distance from origin to end point each way.
    const float r = std::sqrt((e[0] - o[0]) * (e[0] - o[0]) + (e[1] - o[1]) * (e[1] - o[1]) + (e[2] - o[2]) * (e[2] - o[2]));
    for (int k = 0; k < 3; ++k) {
      lo[k] = o[k] - r;
      hi[k] = o[k] + r;
    }
  }
  // The zone's local x axis (the capsule axis) is turned towards the bone.
  long gimbal[3] = {0, 1, 2};
  a->GetGimbal(gimbal);
  float R[4][4];
  MAT_Identity(R);
  // The shapes lie along local x, so a first gimbal axis of 1 (y) needs a quarter turn about z,
  // and one of 2 (z) a quarter turn about y. Axis 0 needs none.
  if (gimbal[0] == 1) MAT_Rotate('z', R, static_cast<float>(M_PI / 2));
  if (gimbal[0] == 2) MAT_Rotate('y', R, static_cast<float>(M_PI / 2));
  // This is the radius of the inner unit sphere. Bounds of 2 by 4 by 1 give 1.25 * 4 = 5 here and
  // 1.3 * 5 = 6.5 for the outer sphere, leaving a ramp 1.5 wide.
  const float size = 1.25f * std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  float T[4][4], S[4][4], t[4][4];
  // Centred in x and z but at the top in y. From there the farthest corner is at most about 1.225
  // times the largest side away, so the factor 1.25 still takes in the whole box.
  MAT_Translate(T, (lo[0] + hi[0]) / 2, hi[1], (lo[2] + hi[2]) / 2);
  MAT_Scale(S, size, size, size);
  // Scale, then rotation, then translation: with the translation any earlier, the centre would be
  // scaled and turned as well.
  MAT_Concat4x4(S, R, t);
  MAT_Concat4x4(t, T, inner);
  const float big = static_cast<float>(1.3 * static_cast<double>(size));
  MAT_Scale(S, big, big, big);
  MAT_Concat4x4(S, R, t);
  MAT_Concat4x4(t, T, outer);
}

DEDeformerZone* DEDeformerParm::AddSphereZone() {
  float inner[4][4], outer[4][4];
  MAT_Identity(inner);
  MAT_Identity(outer);
  ComputeDefaultSphereMats(inner, outer);
  DEDeformerZone* z = AddZone("spherezone");
  z->SetMatrices(inner, outer);
  return z;
}

DEDeformerZone* DEDeformerParm::AddCapsuleZone() {
  float inner[4][4], outer[4][4];
  MAT_Identity(inner);
  MAT_Identity(outer);
  ComputeDefaultSphereMats(inner, outer);
  DEDeformerZone* z = AddZone("capsulezone");
  z->SetMatrices(inner, outer);
  return z;
}

// Has to run before a series of ApplyZone calls. A map that is not found leaves a null pointer,
// and ApplyZone then passes the weight through.
void DEDeformerParm::PrepareZones() {
  for (auto& z : fZones) {
    if (!z) continue;
    z->UpdateInverses();
    if (z->IsKind("weightmapzone")) z->map = Actor() ? Actor()->GetWeightMapByName(z->mapName.c_str()) : nullptr;
  }
}

// A null zone has a single matrix and no style, so it gets neither a math line nor a second
// matrix. For the other region zones the inner matrix precedes the outer one, with nothing but the
// order to tell them apart.
void DEDeformerZone::DoSave(BFile* file) const {
  const char* in = "\t\t\t\t\t\t";
  file->printf("\t\t\t\t\t%s\n\t\t\t\t\t{\n", kindName.c_str());
  file->printf("%sactive %d\n", in, active ? 1 : 0);
  if (kindName == "nullzone") {
    file->printf("%smatrix\n", in);
    WriteMatrix(file, in, inner);
  } else {
    file->printf("%smath %d\n", in, math);
    if (kindName == "weightmapzone") {
      // A zone whose map is missing keeps its name. The map is named as the
      // actor's block names it (a line break as a blank, a leading quote
      // inside a pair of them), so that the zone finds it again.
      file->printf("%smapname %s\n", in, DEWriteSafeLineName(mapName.c_str()).c_str());
    } else {
      file->printf("%s%s\n", in, kindName == "capsulezone" ? "matrices" : "sphereMatsRaw");
      WriteMatrix(file, in, inner);
      WriteMatrix(file, in, outer);
      if (kindName == "capsulezone")
        for (int i = 0; i < 12; ++i) file->printf("%s%s %f\n", in, kShapeKeywords[i], static_cast<double>(shape[i]));
    }
  }
  file->printf("\t\t\t\t\t}\n");
}

void DEDeformerParm::WriteZonesBlock(BFile* file) const {
  if (!file || fZones.empty()) return;
  file->printf("\t\t\tzones\n\t\t\t\t{\n");
  for (const auto& zone : fZones)
    if (zone) zone->DoSave(file);
  file->printf("\t\t\t\t}\n");
}

void DEWriteDeformerZoneLines(BFile* file, DEDeformerParm* d) {
  if (!file || !d) return;
  const int n = d->NumZoneRecords();
  DEDeformerZone* single = n == 1 ? d->ZoneAt(0) : nullptr;
  // The short form has no room for a kind, a style or an active flag. It therefore serves a lone
  // sphere zone with the product style and is written only while that zone is active.
  if (n >= 2 || (single && (!single->IsKind("spherezone") || single->math != 0))) {
    d->WriteZonesBlock(file);
  } else if (single && single->active) {
    file->printf("\t\t\tsphereMatsRaw\n");
    WriteMatrix(file, "\t\t\t", single->inner);
    file->printf("\n");
    WriteMatrix(file, "\t\t\t", single->outer);
  }
}

void DEWriteJointLines(BFile* file, DEJointParm* j) {
  if (!file || !j) return;
  const long code = j->Code();
  file->printf("\t\t\talgorithm %ld\n", static_cast<long>(j->Algorithm()));
  // The angles in file form; the reference as stored angle 3 - base + 360,
  // which gives the reference itself (0 stays 0).
  if (code >= 30 && code <= 32) {
    float a[3];
    j->GetJointAngles(&a[0], &a[1], &a[2], nullptr);
    const float reference = j->JointAngles()[3] - j->AngleBase() + 360.0f;
    file->printf("\t\t\tangles %g %g %g %g\n", static_cast<double>(a[0]), static_cast<double>(a[1]),
                 static_cast<double>(a[2]), static_cast<double>(reference));
  }
  // Actor and channel names with line breaks are written with blanks, as
  // their own blocks write them, so that the joint finds them again.
  for (DEActor3D* other : j->OtherActors())
    if (other) file->printf("\t\t\totherActor %s\n", DEWriteSafeText(other->GetInternalName()).c_str());
  // The line is written either way, with the word NULL for a joint without a matrix actor.
  if (j->MatrixActor())
    file->printf("\t\t\tmatrixActor %s\n", DEWriteSafeText(j->MatrixActor()->GetInternalName()).c_str());
  else
    file->printf("\t\t\tmatrixActor NULL\n");
  const float* c = j->Center();
  file->printf("\t\t\tcenter %g %g %g\n", static_cast<double>(c[0]), static_cast<double>(c[1]),
               static_cast<double>(c[2]));
  if (code >= 33 && code <= 35) {
    file->printf("\t\t\tstartPt %g\n", static_cast<double>(j->TwistRange()[0]));
    file->printf("\t\t\tendPt %g\n", static_cast<double>(j->TwistRange()[1]));
  }
  // The keyword has no value; its presence alone marks the channel as flipped.
  if (j->Flags() & kParmFlipped) file->printf("\t\t\tflipped\n");
  if (j->PrimaryDeformer())
    file->printf("\t\t\tprimaryParm %s\n", DEWriteSafeText(j->PrimaryDeformer()->GetInternalName()).c_str());
  DEWriteDeformerZoneLines(file, j);
  if (code >= 30 && code <= 32) {
    file->printf("\t\t\tdoBulge %ld\n", static_cast<long>(j->ProcessBulges()));
    // The four bulge values are indexed positive left, positive right, negative left, negative
    // right, and the keywords must keep to that order.
    file->printf("\t\t\tposBulgeLeft %g\n", static_cast<double>(j->BulgeValue(0)));
    file->printf("\t\t\tposBulgeRight %g\n", static_cast<double>(j->BulgeValue(1)));
    file->printf("\t\t\tnegBulgeLeft %g\n", static_cast<double>(j->BulgeValue(2)));
    file->printf("\t\t\tnegBulgeRight %g\n", static_cast<double>(j->BulgeValue(3)));
    file->printf("\t\t\tjointMult %g\n", static_cast<double>(j->JointMult()));
    file->printf("\t\t\tuseBulgeMapLeft %ld\n", static_cast<long>(j->UseBulgeMap(0)));
    file->printf("\t\t\tuseBulgeMapRight %ld\n", static_cast<long>(j->UseBulgeMap(1)));
  }
  file->printf("\t\t\tcalcWeights\n");
}
