/*
 * Records simple shapes (spheres, cones, thick lines, curves and tapes) and turns them into one
 * mesh with a material per colour. The shape calls on DEG store objects that copy or point to what
 * they need. Build then makes a fresh mesh and has each object add its lines and faces to a cache
 * grouped by colour. Materials are added to the mesh as new colours turn up, so the mesh must
 * exist before anything is generated. Upload comes last: it counts the cached corners, allocates
 * once and writes vertices and elements.
 */
#include "DEPathGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "BGeomMaterial.h"
#include "DEActor3D.h"
#include "DEPath.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_Internal.h"

namespace {

// The small step that sets a face's reversed twin apart from it, and separates the two nearly
// equal corners when a triangle is passed as a four-corner face.
constexpr double kEps = 0.0001;
// pi/180 as single precision, held as a double.
constexpr double kDegToRad = 0.01745329238474369;

DEGVertex V(double x, double y, double z) {
  DEGVertex v;
  v.x = x, v.y = y, v.z = z;
  return v;
}

// Truncates rather than rounds: 1.0 gives 255 and 0.5 gives 127. Nothing is clamped here.
int Channel(double v) { return static_cast<int>(255.0 * v); }

// The local ring of n points (first and last coincide).
std::vector<DEGVertex> Ring(double radius, int n) {
  std::vector<DEGVertex> ring;
  if (n < 1) return ring;
  ring.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The full turn is divided by n - 1 because the last point repeats the first: n = 5 gives 0,
    // 90, 180, 270 and 360 degrees, hence four sides. A single point takes angle 0 instead of
    // dividing by zero.
    const double a = n > 1 ? 2.0 * M_PI * i / (n - 1) : 0.0;
    ring.push_back(V(radius * std::cos(a), radius * std::sin(a), 0.0));
  }
  return ring;
}

}  // namespace

// The digits are hexadecimal without leading zeros, and alpha is left out when it is 255: red 1,
// green 0.5, blue 0, opaque, gives "ff7f0". Different colours can therefore share a string, which
// Create has to sort out.
std::string DEGColor::toString() const {
  char buffer[64];
  const int R = Channel(r), G = Channel(g), B = Channel(b), A = Channel(a);
  if (A == 255)
    snprintf(buffer, sizeof buffer, "%x%x%x", static_cast<unsigned>(R), static_cast<unsigned>(G),
             static_cast<unsigned>(B));
  else
    snprintf(buffer, sizeof buffer, "%x%x%x%x", static_cast<unsigned>(R), static_cast<unsigned>(G),
             static_cast<unsigned>(B), static_cast<unsigned>(A));
  return buffer;
}

void DEGColor::Multiply(double factor, bool withAlpha) {
  // The result is held to 0..1. A product that is no number becomes 0, because std::max keeps its
  // first argument when the comparison fails.
  auto scale = [factor](double& c) { c = std::min(1.0, std::max(0.0, c * factor)); };
  scale(r);
  scale(g);
  scale(b);
  if (withAlpha) scale(a);
}

// Angles are in degrees. Each new rotation is passed ahead of the product so far, in the order y,
// z, x. DEPathPlacement passes x, then z, then y to turn about x first, so the order of these
// calls must stay in step with it.
void DEGVertex::Rotate(double ax, double ay, double az) {
  float m[4][4], r[4][4], t[4][4];
  MAT_Identity(m);
  MAT_Rotate('y', r, static_cast<float>(ay * kDegToRad));
  MAT_Concat4x3(r, m, t);
  // Each product is written to t and copied back, so no call overwrites a matrix it is still
  // reading.
  std::memcpy(m, t, sizeof m);
  MAT_Rotate('z', r, static_cast<float>(az * kDegToRad));
  MAT_Concat4x3(r, m, t);
  std::memcpy(m, t, sizeof m);
  MAT_Rotate('x', r, static_cast<float>(ax * kDegToRad));
  MAT_Concat4x3(r, m, t);
  std::memcpy(m, t, sizeof m);
  const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
  float w = fx * m[0][3] + fy * m[1][3] + fz * m[2][3] + m[3][3];
  // A zero w would make the division below yield infinities.
  if (w == 0.0f) w = 1.0f;
  const float inv = 1.0f / w;
  x = double((fx * m[0][0] + fy * m[1][0] + fz * m[2][0] + m[3][0]) * inv);
  y = double((fx * m[0][1] + fy * m[1][1] + fz * m[2][1] + m[3][1]) * inv);
  z = double((fx * m[0][2] + fy * m[1][2] + fz * m[2][2] + m[3][2]) * inv);
}

// --- colours and materials ---

int DEGColorMatIndexAssociations::Create(DEActor3D* actor, GEOM* geom, DEGColor color) {
  // A colour already known returns its old index, so material creation below runs once per
  // distinct colour until the cache is cleared.
  for (size_t i = 0; i < size(); ++i)
    if ((*this)[i].color == color) return static_cast<int>(i);
  DEGColorMatIndexAssociation entry;
  entry.color = color;
  entry.name = color.toString();
  // Unpadded digits can run together ("1230" for 1, 35, 0 and 18, 3, 0):
  // a name another colour already uses gets its own suffix, so each colour
  // keeps its own material.
  for (const DEGColorMatIndexAssociation& other : *this)
    if (other.name == entry.name) {
      // The number is the index this entry is about to get, so two suffixes cannot agree;
      // hexadecimal digits hold no underscore, so a suffixed name cannot equal a plain one either.
      entry.name += "_" + std::to_string(size());
      break;
    }
  // The entry is stored before its material is made, so the pointer passed on refers to the list's
  // own element. It holds only until the list grows again.
  push_back(entry);
  back().materialIndex = CreateColorMaterial(actor, geom, &back());
  return static_cast<int>(size()) - 1;
}

int DEGColorMatIndexAssociations::CreateColorMaterial(DEActor3D* actor, GEOM* geom,
                                                      DEGColorMatIndexAssociation* entry) {
  if (!entry) return 0;
  const DEGColor& c = entry->color;
  const long index = geom ? GEOM_AddMaterialName(geom, entry->name.c_str()) : 0;
  BGeomMaterial* material = geom && index >= 0 ? geom->Material(index) : nullptr;
  if (material && actor) {
    MEMaterial* me = nullptr;
    // An actor that has no material for this mesh entry gets a new one, read back from fMtl;
    // otherwise the one found is attached to the mesh entry.
    if (!actor->FindMaterial(material, &me) || !me) {
      actor->AddMaterial(material);
      me = static_cast<MEMaterial*>(material->fMtl);
    } else {
      material->fMtl = me;
    }
    if (me) {
      me->SetLitWireMode();
      me->fFlags &= ~uint64_t(0x2 | 0x10 | 0x80000);
      me->fFlags |= 0x20;
      const float r = float(c.r), g = float(c.g), b = float(c.b);
      me->fKdColor = MEMaterialColor4(r, g, b, 1.0f);
      me->fKaColor = MEMaterialColor4(r, g, b, 1.0f);
      me->fKsColor = MEMaterialColor4(r, g, b, 0.0f);
      me->fDisplayColor = MEMaterialColor4(r, g, b, 1.0f);
      // The line colour is scaled to 0..255, while the other colours here stay in 0..1.
      me->fLineColor = MEMaterialColor4(255.0f * r, 255.0f * g, 255.0f * b, 1.0f);
      actor->SetMtlModified(true, false);
    }
  }
  // This runs for every new colour, so the actor's own colour ends as that of the colour added
  // last.
  if (actor)
    actor->SetColor(static_cast<uint16_t>(Channel(c.r)), static_cast<uint16_t>(Channel(c.g)),
                    static_cast<uint16_t>(Channel(c.b)));
  // A failed name lookup falls back to material 0, so the caller gets an index that is not
  // negative.
  return static_cast<int>(index < 0 ? 0 : index);
}

// --- the element cache ---

DEGElements& DEGElementCache::SetFor(DEActor3D* actor, GEOM* geom, const DEGColor& color) {
  // One index serves both lists: elementSets[i] holds the elements of associations[i]. Create adds
  // at most one entry per call, so one new set keeps the lists level. The reference returned is
  // good only until another set is added, so callers use it at once.
  const int i = associations.Create(actor, geom, color);
  if (i < 0 || i >= static_cast<int>(elementSets.size())) {
    elementSets.emplace_back();
    return elementSets.back();
  }
  return elementSets[static_cast<size_t>(i)];
}

void DEGElementCache::Face(DEActor3D* actor, GEOM* geom, DEGColor color, double x0, double y0, double z0,
                           double x1, double y1, double z1, double x2, double y2, double z2, double x3, double y3,
                           double z3) {
  SetFor(actor, geom, color).faces.push_back({V(x0, y0, z0), V(x1, y1, z1), V(x2, y2, z2), V(x3, y3, z3)});
}

void DEGElementCache::Quad2(DEActor3D* actor, GEOM* geom, DEGColor color, double x0, double y0, double z0,
                            double x1, double y1, double z1, double x2, double y2, double z2, double x3, double y3,
                            double z3) {
  Face(actor, geom, color, x0, y0, z0, x1, y1, z1, x2, y2, z2, x3, y3, z3);
  // The twin takes the corners backwards, so it faces the other way, and sits kEps lower in z.
  Face(actor, geom, color, x3, y3, z3 - kEps, x2, y2, z2 - kEps, x1, y1, z1 - kEps, x0, y0, z0 - kEps);
}

void DEGElementCache::Line3D(DEActor3D* actor, GEOM* geom, DEGColor color, double w, double x0, double y0,
                             double z0, double x1, double y1, double z1) {
  // Two crossed ribbons, one spread by w to each side in x and one in y, each with a reversed
  // twin: four faces, as ElementCount states. A line running along x flattens the first ribbon to
  // no area, and the second still shows it.
  Face(actor, geom, color, x0 - w, y0, z0, x0 + w, y0, z0, x1 + w, y1, z1, x1 - w, y1, z1);
  Face(actor, geom, color, x1 - w, y1, z1 - kEps, x1 + w, y1, z1 - kEps, x0 + w, y0, z0 - kEps, x0 - w, y0,
       z0 - kEps);
  Face(actor, geom, color, x0, y0 - w, z0, x0, y0 + w, z0, x1, y1 + w, z1, x1, y1 - w, z1);
  Face(actor, geom, color, x1 - kEps, y1 - w, z1, x1 - kEps, y1 + w, z1, x0 - kEps, y0 + w, z0, x0 - kEps,
       y0 - w, z0);
}

void DEGElementCache::Line(DEActor3D* actor, GEOM* geom, DEGColor color, double x0, double y0, double z0,
                           double x1, double y1, double z1) {
  SetFor(actor, geom, color).lines.push_back({V(x0, y0, z0), V(x1, y1, z1)});
}

bool DEGElementCache::Fits(uint64_t n) const {
  uint64_t held = 0;
  for (const DEGElements& e : elementSets) held += e.lines.size() + e.faces.size();
  // Testing held first keeps the subtraction from wrapping below zero, and comparing n with the
  // room left avoids a sum that could overflow.
  return held <= kMaxElements && n <= kMaxElements - held;
}

void DEGElementCache::Clear() {
  // Both lists must go together, since an index from one is used in the other.
  elementSets.clear();
  associations.clear();
}

void DEGElementCache::Upload(DEActor3D* actor, GEOM* geom) {
  if (!geom) return;
  lineCount = faceCount = 0;
  for (const DEGElements& e : elementSets) {
    lineCount += static_cast<int>(e.lines.size());
    faceCount += static_cast<int>(e.faces.size());
  }
  // Corners are not shared between elements: a line takes two vertices and a face four. Three
  // lines and two faces need 14. The loops below rely on every cached element having exactly that
  // many corners.
  const long corners = 2L * lineCount + 4L * faceCount;
  if (corners > 0) {
    // The count must be in place before AllocMembers, which is not passed one. If allocation
    // fails, the method leaves before the actor is told of a new mesh.
    geom->numbVerts = corners;
    if (!geom_internal::Constructed(geom) || geom->AllocMembers(true) != 0) return;
    long next = 0;
    // All lines go in first, colour by colour, then all faces; next runs on through both passes,
    // so each corner gets its own vertex.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t j = 0; j < elementSets.size(); ++j) {
        const short material =
            static_cast<short>(j < associations.size() ? associations[j].materialIndex : 0);
        const auto& list = pass == 0 ? elementSets[j].lines : elementSets[j].faces;
        for (const DEGElement& element : list) {
          long index[4];
          const long n = static_cast<long>(element.size());
          for (long c = 0; c < n && c < 4; ++c) {
            const DEGVertex& v = element[static_cast<size_t>(c)];
            geom->verts[next] = VERTEX{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
            index[c] = next++;
          }
          GEOM_AddElemAsSets(geom, index, n < 4 ? n : 4, nullptr, 0, pass == 0 ? GEOM_ELEM_LINE : GEOM_ELEM_POLY,
                             nullptr, material, nullptr, 0);
        }
      }
  }
  GEOM_VerifyAndFix(geom);
  // Reached with an empty cache too, so an actor whose shapes are gone also drops its old display.
  if (actor) {
    // The actor's display list and mesh-engine object were made for the
    // mesh this one replaces: they are made again for the new one.
    actor->UpdateChangedGeom(true, true, nullptr);
    actor->SetChanged(true);
    actor->SetFlag(DEActor3D::kFlagCastsShadows, false);
  }
}

// --- objects ---

DEGObject::DEGObject(const char* n) : name(n ? n : "") {}

DEGVertex DEGObject::Place(DEGVertex v) const {
  // The turn comes before the move, so the shape spins about its own origin; the other order would
  // swing it around the world's.
  v.Rotate(rotation[0], rotation[1], rotation[2]);
  v.x += position[0], v.y += position[1], v.z += position[2];
  return v;
}

// Builds n layers from the bottom up, each with n - 1 faces around. A ring's radius is sqrt(r * r
// - d * d), d being its distance from the centre. With r = 1 and n = 4 a layer is 0.5 high, and
// the rings at heights 0.5, 1 and 1.5 have radii 0.866, 1 and 0.866.
void DEGObject::GenerateSphere(DEActor3D* actor, GEOM* geom, DEGElementCache* cache) {
  const int n = slices;
  if (n < 2) return;
  const double r = size;
  const float s = static_cast<float>(2.0 * r) / static_cast<float>(n);
  const float r2 = static_cast<float>(r * r);
  // Carries the upper ring's radius from one layer to the next, where it is the lower ring, so
  // neighbouring layers meet without a gap.
  double q = 0.0;
  auto at = [&](const DEGVertex& ringPoint, double height) {
    return Place(V(ringPoint.x, ringPoint.y, height - r));
  };
  auto face = [&](const DEGVertex& a, const DEGVertex& b, const DEGVertex& c, const DEGVertex& d) {
    cache->Face(actor, geom, color, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, d.x, d.y, d.z);
  };
  for (int h = 0; h < n; ++h) {
    const float y = static_cast<float>(h) * s;
    const double yTop = double(y) + double(s);
    if (h != 0 && h != n - 1) {
      const std::vector<DEGVertex> A = Ring(q, n);
      const double d = r - double(y) - double(s);
      // Rounding can leave a tiny negative difference near the poles; the clamp keeps the root a
      // number.
      const double qn = double(std::sqrt(std::max(0.0f, r2 - static_cast<float>(d * d))));
      const std::vector<DEGVertex> B = Ring(qn, n);
      q = qn;
      for (int k = 0; k + 1 < n; ++k)
        face(at(A[size_t(k) + 1], y), at(B[size_t(k) + 1], yTop), at(B[size_t(k)], yTop), at(A[size_t(k)], y));
    } else {
      const bool bottom = h == 0;
      const DEGVertex pole = Place(V(0.0, 0.0, bottom ? -r : yTop - r));
      const double d = bottom ? r - double(s) : r - double(y);
      const double qn = double(std::sqrt(std::max(0.0f, r2 - static_cast<float>(d * d))));
      const std::vector<DEGVertex> B = Ring(qn, n);
      q = qn;
      const double ringHeight = bottom ? yTop : double(y);
      // Cap faces are triangles passed with four corners: the pole appears twice, once raised by
      // kEps. The two caps list their corners in opposite orders so that both wind the same way
      // seen from outside.
      DEGVertex lifted = pole;
      lifted.z += kEps;
      for (int k = 0; k + 1 < n; ++k) {
        const DEGVertex w1 = at(B[size_t(k)], ringHeight), w2 = at(B[size_t(k) + 1], ringHeight);
        if (bottom)
          face(lifted, w2, w1, pole);
        else
          face(pole, w1, w2, lifted);
      }
    }
  }
}

void DEGObject::GenerateCone(DEActor3D* actor, GEOM* geom, DEGElementCache* cache) {
  std::vector<DEGVertex> ring = Ring(size, slices);
  for (DEGVertex& v : ring) v = Place(v);
  const DEGVertex C = V(position[0], position[1], position[2]);
  const double h = double(static_cast<float>(size2));
  const DEGVertex A = Place(V(0.0, 0.0, flipApex ? -h : h));
  auto face = [&](const DEGVertex& a, const DEGVertex& b, const DEGVertex& c, const DEGVertex& d) {
    cache->Face(actor, geom, color, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, d.x, d.y, d.z);
  };
  auto dz = [](DEGVertex v, double by) {
    v.z += by;
    return v;
  };
  // Each side of the ring gives four faces: the slope to apex A and its reversed twin, then the
  // base to centre C and its twin. Every one is a triangle whose first corner is repeated with a
  // small shift in z.
  for (size_t k = 0; k + 1 < ring.size(); ++k) {
    const DEGVertex& b = ring[k];
    const DEGVertex& c = ring[k + 1];
    face(A, c, b, dz(A, kEps));
    face(A, dz(b, -kEps), dz(c, -kEps), dz(A, -kEps));
    face(C, c, b, dz(C, kEps));
    face(C, dz(b, -kEps), dz(c, -kEps), dz(C, -kEps));
  }
}

void DEGObject::GenerateCurve(DEActor3D* actor, GEOM* geom, DEGElementCache* cache) {
  const double w = size;
  auto draw = [&](const DEPathCurveVertices& s) {
    for (int k = 0; k + 1 < static_cast<int>(s.Count()); ++k) {
      const DEPathCurveVertex& a = s[k];
      const DEPathCurveVertex& b = s[k + 1];
      if (kind == kCurve) {
        cache->Line3D(actor, geom, color, w, a.x, a.y, a.z, b.x, b.y, b.z);
      } else {
        cache->Face(actor, geom, color, a.x - w, a.y, a.z, a.x + w, a.y, a.z, b.x + w, b.y, b.z, b.x - w, b.y, b.z);
        cache->Face(actor, geom, color, b.x - w, b.y, b.z - kEps, b.x + w, b.y, b.z - kEps, a.x + w, a.y,
                    a.z - kEps, a.x - w, a.y, a.z - kEps);
      }
    }
  };
  // A list of curves wins over a single curve, and without either the object's own end points are
  // used. Path curves are read now, not when recorded, so they must still exist and be sampled
  // when Build runs.
  if (pathCurves) {
    for (int c = 0; c < static_cast<int>(pathCurves->Count()); ++c) draw((*pathCurves)[c].samples);
  } else if (pathCurve) {
    draw(pathCurve->samples);
  } else {
    DEPathCurve own;
    for (int k = 0; k < 3; ++k) {
      own.start[k] = position[k];
      own.end[k] = endPoint[k];
      // tangentIn belongs to the start point and tangentOut to the end point.
      own.startTangent[k] = tangentIn[k];
      own.endTangent[k] = tangentOut[k];
    }
    own.sampleCount = slices;
    own.samples.Calculate(&own, slices);
    draw(own.samples);
  }
}

// Must give the number of elements the generators really add, because Generate admits an object on
// this figure alone. With 16 slices a sphere counts 16 * 15 = 240 and a cone 4 * 15 = 60.
uint64_t DEGObject::ElementCount() const {
  // A ring or a sampled curve of n points has n - 1 segments.
  const auto segments = [](int64_t n) { return n > 1 ? static_cast<uint64_t>(n - 1) : uint64_t(0); };
  switch (kind) {
    case kSphere:
      return slices > 1 ? static_cast<uint64_t>(slices) * segments(slices) : 0;
    case kCone:
      return 4 * segments(slices);
    case kLine3D:
      return 4;
    case kCurve:
    case kTape: {
      uint64_t n = 0;
      if (pathCurves) {
        for (int c = 0; c < static_cast<int>(pathCurves->Count()); ++c)
          n += segments(static_cast<int64_t>((*pathCurves)[c].samples.Count()));
      } else if (pathCurve) {
        n = segments(static_cast<int64_t>(pathCurve->samples.Count()));
      } else {
        n = segments(slices);
      }
      return (kind == kCurve ? 4 : 2) * n;
    }
    default:
      return 0;
  }
}

// An object too big for the room left is dropped by itself; a smaller one after it may still be
// taken.
void DEGObject::Generate(DEActor3D* actor, GEOM* geom, DEGElementCache* cache) {
  if (!cache) return;
  // Refused whole before any ring or sample list is made for it.
  if (!cache->Fits(ElementCount())) return;
  switch (kind) {
    case kSphere:
      GenerateSphere(actor, geom, cache);
      break;
    case kCone:
      GenerateCone(actor, geom, cache);
      break;
    case kLine3D:
      cache->Line3D(actor, geom, color, size, position[0], position[1], position[2], endPoint[0], endPoint[1],
                    endPoint[2]);
      break;
    case kCurve:
    case kTape:
      GenerateCurve(actor, geom, cache);
      break;
    default:
      break;
  }
}

// The list owns its objects, so pointers handed out by the shape calls are dead after this.
void DEGObjects::Clear() {
  for (int i = 0; i < static_cast<int>(Count()); ++i) {
    delete static_cast<DEGObject*>((*this)[i]);
    (*this)[i] = nullptr;
  }
  if (Count() > 0) Size(0);
}

void DEG::Reset() {
  color = DEGColor();
  buildColor = DEGColor();
  for (int k = 0; k < 3; ++k) rotation[k] = translation[k] = 0.0;
  slices = 16;
  stacks = 6;
  lineWidth = 0.005;
  cache.Clear();
  objects.Clear();
}

// Returns an object the list owns; callers may adjust it until the list is cleared. The current
// colour, placement and slice count are copied now, so later changes to them do not affect shapes
// already recorded. With placed false the object keeps its own defaults.
DEGObject* DEG::Record(const char* name, bool placed) {
  DEGObject* o = new DEGObject(name);
  const int n = static_cast<int>(objects.Count());
  objects.Size(static_cast<uint64_t>(n + 1), true);
  objects[n] = o;
  if (!placed) return o;
  o->color = color;
  for (int k = 0; k < 3; ++k) {
    o->position[k] = translation[k];
    o->rotation[k] = rotation[k];
  }
  o->slices = slices;
  o->stacks = stacks;
  return o;
}

DEGObject* DEG::Sphere(double radius, const char* name) {
  DEGObject* o = Record(name, true);
  o->size = radius;
  o->kind = DEGObject::kSphere;
  return o;
}

DEGObject* DEG::Cone(double h, double radius, bool a, const char* name, bool b, bool flipped) {
  DEGObject* o = Record(name, true);
  o->size = radius;
  o->size2 = h;
  o->flipApex = flipped;
  o->optionA = a;
  // At least one option ends up set: a and b both false still give optionB true.
  o->optionB = b || !a;
  o->kind = DEGObject::kCone;
  return o;
}

DEGObject* DEG::Line3D(double x, double y, double z, const char* name) {
  DEGObject* o = Record(name, true);
  o->endPoint[0] = x, o->endPoint[1] = y, o->endPoint[2] = z;
  o->size = lineWidth;
  o->kind = DEGObject::kLine3D;
  return o;
}

// Curves and tapes take only their source and width: they are generated in
// white, and their owner recolours them.
DEGObject* DEG::Curve(DEPathCurves* curves, const char* name) {
  DEGObject* o = Record(name, false);
  o->pathCurves = curves;
  o->size = lineWidth;
  o->kind = DEGObject::kCurve;
  return o;
}

DEGObject* DEG::Curve(DEPathCurve* curve, const char* name) {
  // The cast picks the overload for curve lists, as a bare nullptr would fit both. The null list
  // then lets GenerateCurve go on to the single curve.
  DEGObject* o = Curve(static_cast<DEPathCurves*>(nullptr), name);
  o->pathCurve = curve;
  return o;
}

DEGObject* DEG::Tape(DEPathCurves* curves, const char* name) {
  DEGObject* o = Curve(curves, name);
  o->kind = DEGObject::kTape;
  return o;
}

DEGObject* DEG::Tape(DEPathCurve* curve, const char* name) {
  DEGObject* o = Curve(curve, name);
  o->kind = DEGObject::kTape;
  return o;
}

void DEG::_Line(double x0, double y0, double z0, double x1, double y1, double z1) {
  // Goes straight into the cache in buildColor, with no recorded object, so neither translation
  // nor rotation applies.
  cache.Line(buildActor, buildGeom, buildColor, x0, y0, z0, x1, y1, z1);
}

void DEG::_Quad(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2, double z2,
                double x3, double y3, double z3) {
  cache.Face(buildActor, buildGeom, buildColor, x0, y0, z0, x1, y1, z1, x2, y2, z2, x3, y3, z3);
}

void DEG::_RevQuad(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2,
                   double z2, double x3, double y3, double z3) {
  cache.Face(buildActor, buildGeom, buildColor, x3, y3, z3, x2, y2, z2, x1, y1, z1, x0, y0, z0);
}

void DEG::_Quad2(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2, double z2,
                 double x3, double y3, double z3) {
  cache.Face(buildActor, buildGeom, buildColor, x0, y0, z0, x1, y1, z1, x2, y2, z2, x3, y3, z3);
  // Here the twin lies kEps higher in z, whereas the cache's own Quad2 puts it lower.
  cache.Face(buildActor, buildGeom, buildColor, x3, y3, z3 + kEps, x2, y2, z2 + kEps, x1, y1, z1 + kEps, x0, y0,
             z0 + kEps);
}

void DEG::_Triangle(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2,
                    double z2) {
  // Faces need four corners, so the second one is given twice, the copy moved by kEps in x.
  cache.Face(buildActor, buildGeom, buildColor, x0, y0, z0, x1, y1, z1, x1 + kEps, y1, z1, x2, y2, z2);
}

void DEG::_Triangle2(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2,
                     double z2) {
  _Triangle(x0, y0, z0, x1, y1, z1, x2, y2, z2);
  cache.Face(buildActor, buildGeom, buildColor, x2, y2, z2 + kEps, x1 + kEps, y1, z1 + kEps, x1, y1, z1 + kEps, x0,
             y0, z0 + kEps);
}

// Replaces the caller's mesh: the old one is freed, and the pointer ends null if the new one
// cannot be allocated. Material creation and Upload both accept that null.
void DEG::Initialize(GEOM** geom) {
  if (!geom) return;
  if (*geom) {
    GEOM_PurgeUnusedMaterials(*geom);
    GEOM_Free(*geom);
  }
  *geom = new (std::nothrow) GEOM(32);
}

void DEG::Build(DEActor3D* actor, GEOM** geom, bool keep) {
  if (!geom) return;
  buildActor = actor;
  // Has to precede the loop, since generating an object already adds material names to the new
  // mesh.
  Initialize(geom);
  buildGeom = *geom;
  buildColor = color;
  for (int i = 0; i < static_cast<int>(objects.Count()); ++i)
    if (DEGObject* o = objects[i]) o->Generate(buildActor, buildGeom, &cache);
  cache.Upload(actor, buildGeom);
  // Emptied even when the objects are kept, because the material indices in it belong to this mesh
  // alone.
  cache.Clear();
  // With keep, the recorded objects and drawing state survive and another Build makes the shapes
  // again; without it, everything returns to the defaults.
  if (!keep) Reset();
  buildGeom = nullptr;
  buildActor = nullptr;
  // Read again because Reset may just have changed color.
  buildColor = color;
}

// One shared recorder: colour, placement and objects left by one user are still there for the next
// until Reset, or a Build without keep.
DEG deG;
