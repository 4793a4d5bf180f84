#include "DEPathGeometry.h"

#include <cmath>
#include <new>

#include "DEPath.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_Internal.h"

namespace {

constexpr double kRad = 0.017453292519943295;

DEGVertex V(double x, double y, double z) {
  DEGVertex v;
  v.x = x, v.y = y, v.z = z;
  return v;
}

// A thin square tube from a to b whose sides reach half to each side of
// the line: four faces.
void Band(DEGElements& set, const DEGVertex& a, const DEGVertex& b, double half) {
  double d[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 0.0)) return;
  for (double& c : d) c /= len;
  // Two directions across the line.
  double helper[3] = {0.0, 1.0, 0.0};
  if (std::fabs(d[1]) > 0.9) helper[0] = 1.0, helper[1] = 0.0;
  double u[3] = {d[1] * helper[2] - d[2] * helper[1], d[2] * helper[0] - d[0] * helper[2],
                 d[0] * helper[1] - d[1] * helper[0]};
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& c : u) c /= ul;
  const double w[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
  const double* dirs[4] = {u, w, nullptr, nullptr};
  DEGVertex ring[2][4];
  for (int k = 0; k < 4; ++k) {
    const double* dir = dirs[k % 2];
    const double s = k < 2 ? half : -half;
    ring[0][k] = V(a.x + s * dir[0], a.y + s * dir[1], a.z + s * dir[2]);
    ring[1][k] = V(b.x + s * dir[0], b.y + s * dir[1], b.z + s * dir[2]);
  }
  const int order[4] = {0, 1, 2, 3};
  for (int k = 0; k < 4; ++k) {
    const int p = order[k], q = order[(k + 1) % 4];
    set.faceElements.push_back({ring[0][p], ring[0][q], ring[1][q], ring[1][p]});
  }
}

}  // namespace

void DEGVertex::Rotate(double ax, double ay, double az) {
  // About y.
  double c = std::cos(ay * kRad), s = std::sin(ay * kRad);
  double nx = x * c + z * s, nz = -x * s + z * c;
  x = nx, z = nz;
  // About z.
  c = std::cos(az * kRad), s = std::sin(az * kRad);
  nx = x * c - y * s;
  double ny = x * s + y * c;
  x = nx, y = ny;
  // About x.
  c = std::cos(ax * kRad), s = std::sin(ax * kRad);
  ny = y * c - z * s, nz = y * s + z * c;
  y = ny, z = nz;
}

DEGElements& DEGElementCache::ForColor(const DEGColor& color) {
  for (DEGElements& e : elementSets)
    if (e.color.r == color.r && e.color.g == color.g && e.color.b == color.b && e.color.a == color.a) return e;
  elementSets.emplace_back();
  elementSets.back().color = color;
  elementSets.back().material = static_cast<int>(elementSets.size()) - 1;
  return elementSets.back();
}

void DEGElementCache::Clear() { elementSets.clear(); }

void DEGElementCache::Upload(DEActor3D*, GEOM* geom) {
  if (!geom) return;
  long count = 0;
  for (const DEGElements& e : elementSets) {
    for (const auto& f : e.faceElements) count += static_cast<long>(f.size());
    for (const auto& l : e.lineElements) count += static_cast<long>(l.size());
  }
  if (count == 0) return;
  geom->numbVerts = count;
  if (!geom_internal::Constructed(geom) || geom->AllocMembers(true) != 0) return;
  long next = 0;
  for (const DEGElements& e : elementSets) {
    const std::string name = "UIColor" + (e.material > 0 ? std::to_string(e.material) : std::string());
    const long material = GEOM_AddMaterialName(geom, name.c_str());
    for (int pass = 0; pass < 2; ++pass) {
      const auto& list = pass == 0 ? e.faceElements : e.lineElements;
      for (const auto& element : list) {
        std::vector<long> corners;
        for (const DEGVertex& v : element) {
          geom->verts[next] = VERTEX{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
          corners.push_back(next++);
        }
        GEOM_AddElemAsSets(geom, corners.data(), static_cast<long>(corners.size()), nullptr, 0,
                           pass == 0 ? GEOM_ELEM_POLY : GEOM_ELEM_LINE, nullptr,
                           static_cast<short>(material < 0 ? 0 : material), nullptr, 0);
      }
    }
  }
}

DEGObject::DEGObject(const char* n) : name(n ? n : "") {}

void DEGObject::Generate(DEActor3D*, GEOM*, DEGElementCache* cache) {
  if (!cache) return;
  DEGElements& set = cache->ForColor(color);
  if (kind == kCone) {
    const int n = divisions < 3 ? 3 : divisions;
    auto place = [&](DEGVertex v) {
      v.Rotate(rotation[0], rotation[1], rotation[2]);
      v.x += translation[0], v.y += translation[1], v.z += translation[2];
      return v;
    };
    const DEGVertex apex = place(V(0.0, 0.0, flip ? -height : height));
    std::vector<DEGVertex> base;
    for (int i = 0; i < n; ++i) {
      const double a = 2.0 * M_PI * i / n;
      base.push_back(place(V(size * std::cos(a), size * std::sin(a), 0.0)));
    }
    for (int i = 0; i < n; ++i) set.faceElements.push_back({base[i], base[(i + 1) % n], apex});
    set.faceElements.push_back(std::vector<DEGVertex>(base.rbegin(), base.rend()));
  } else if (kind == kLine3D) {
    Band(set, V(translation[0], translation[1], translation[2]), V(endPoint[0], endPoint[1], endPoint[2]), size);
  } else if (kind == kCurve && curves) {
    for (int c = 0; c < static_cast<int>(curves->Count()); ++c) {
      const DEPathCurveVertices& s = (*curves)[c].samples;
      for (int i = 0; i + 1 < static_cast<int>(s.Count()); ++i)
        Band(set, V(s[i].x, s[i].y, s[i].z), V(s[i + 1].x, s[i + 1].y, s[i + 1].z), size);
    }
  }
}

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
  divisions = 16;
  divisions2 = 6;
  lineWidth = 0.005;
  cache.Clear();
  objects.Clear();
}

DEGObject* DEG::Record(const char* name) {
  DEGObject* o = new DEGObject(name);
  const int n = static_cast<int>(objects.Count());
  objects.Size(static_cast<uint64_t>(n + 1), true);
  objects[n] = o;
  o->color = color;
  for (int k = 0; k < 3; ++k) {
    o->translation[k] = translation[k];
    o->rotation[k] = rotation[k];
  }
  o->divisions = divisions;
  o->divisions2 = divisions2;
  return o;
}

DEGObject* DEG::Cone(double h, double radius, bool a, const char* name, bool b, bool flipped) {
  DEGObject* o = Record(name);
  o->size = radius;
  o->height = h;
  o->flip = flipped;
  o->optionA = a;
  o->optionB = b || !a;
  o->kind = DEGObject::kCone;
  return o;
}

DEGObject* DEG::Line3D(double x, double y, double z, const char* name) {
  DEGObject* o = Record(name);
  o->endPoint[0] = x, o->endPoint[1] = y, o->endPoint[2] = z;
  o->size = lineWidth;
  o->kind = DEGObject::kLine3D;
  return o;
}

DEGObject* DEG::Curve(DEPathCurves* curves, const char* name) {
  DEGObject* o = Record(name);
  o->curves = curves;
  o->size = lineWidth;
  o->kind = DEGObject::kCurve;
  return o;
}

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
  Initialize(geom);
  buildGeom = *geom;
  buildColor = color;
  for (int i = 0; i < static_cast<int>(objects.Count()); ++i)
    if (DEGObject* o = objects[i]) o->Generate(buildActor, buildGeom, &cache);
  cache.Upload(actor, buildGeom);
  cache.Clear();
  if (!keep) Reset();
  buildGeom = nullptr;
  buildActor = nullptr;
  buildColor = color;
}

DEG& DEGBuilder() {
  static DEG builder;
  return builder;
}
