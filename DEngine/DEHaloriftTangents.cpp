// Tangent frames per triangle corner from texture derivatives, averaged over
// corners that share position, normal, texture coordinate and handedness.
#include "DEHaloriftTangents.h"

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace {

// The default is the zero vector, which the code below uses to mean "no direction".
struct V3 {
  float x = 0, y = 0, z = 0;
};

V3 Make(const float v[3]) { return V3{v[0], v[1], v[2]}; }
V3 Sub(const V3& a, const V3& b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Add(const V3& a, const V3& b) { return V3{a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 Scale(const V3& a, float s) { return V3{a.x * s, a.y * s, a.z * s}; }
float Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(const V3& a, const V3& b) { return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(const V3& a) { return std::sqrt(Dot(a, a)); }
bool Finite(const V3& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// Gives the zero vector when the length is tiny, infinite or not a number, so no division by zero
// occurs. Callers test for length 0 and choose a fallback.
V3 Normalized(const V3& a) {
  const float l = Length(a);
  return l > 1e-20f && std::isfinite(l) ? Scale(a, 1.0f / l) : V3{};
}

// The part of v perpendicular to the unit normal n.
V3 Projected(const V3& v, const V3& n) { return Sub(v, Scale(n, Dot(n, v))); }

// Any unit vector perpendicular to the unit normal n.
V3 AnyPerpendicular(const V3& n) {
  // An axis nearly parallel to n would project to almost nothing. Below 0.9 the projected x axis
  // keeps a length of at least about 0.44; for n = (1, 0, 0) the y axis is taken instead.
  const V3 axis = std::fabs(n.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
  V3 t = Normalized(Projected(axis, n));
  return Length(t) > 0.0f ? t : V3{1, 0, 0};
}

using Key = std::tuple<float, float, float, float, float, float, float, float, bool>;

}  // namespace

// Works in two passes: the first gathers a normal, tangent, weight and group for each corner, the
// second sums by group and delivers. A missing setTangent also gives false; the other callbacks
// may be absent, and positions and texture coordinates then stay at zero.
bool DEGenerateTangentSpace(const DETangentSpaceMesh& mesh) {
  if (mesh.numFaces <= 0 || !mesh.setTangent) return false;
  const size_t corners = static_cast<size_t>(mesh.numFaces) * 3;
  std::vector<V3> normals(corners), tangents(corners);
  std::vector<float> weights(corners, 0.0f);
  std::vector<bool> preserving(corners, true);
  std::vector<int> group(corners, 0);
  std::map<Key, int> groups;

  for (int f = 0; f < mesh.numFaces; ++f) {
    V3 p[3], n[3];
    float uv[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    for (int c = 0; c < 3; ++c) {
      float a[3] = {0, 0, 0};
      if (mesh.position) mesh.position(f, c, a);
      p[c] = Make(a);
      if (mesh.texCoord) mesh.texCoord(f, c, uv[c]);
    }
    // Zero for a triangle without area, which the normal fallback below checks for.
    const V3 faceNormal = Normalized(Cross(Sub(p[1], p[0]), Sub(p[2], p[0])));
    for (int c = 0; c < 3; ++c) {
      // Preloaded with the face normal, so a mesh without a normal callback gets flat normals.
      float a[3] = {faceNormal.x, faceNormal.y, faceNormal.z};
      if (mesh.normal) mesh.normal(f, c, a);
      n[c] = Normalized(Make(a));
      if (Length(n[c]) == 0.0f) n[c] = Length(faceNormal) > 0.0f ? faceNormal : V3{0, 0, 1};
    }
    // Texture derivatives of the triangle.
    const V3 e1 = Sub(p[1], p[0]), e2 = Sub(p[2], p[0]);
    const float du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
    const float du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
    // Twice the signed area of the triangle in texture space. With coordinates (0,0), (1,0), (0,1)
    // it is 1 and the tangent is e1; with (0,0), (-1,0), (0,1) it is -1 and the flip below gives
    // -e1, again the direction in which u grows.
    const float det = du1 * dv2 - du2 * dv1;
    // The division by det is left out because the vector is normalised later; only the sign of det
    // matters and is applied next.
    V3 faceTangent = Sub(Scale(e1, dv2), Scale(e2, dv1));
    if (det < 0.0f) faceTangent = Scale(faceTangent, -1.0f);
    const bool orientation = det >= 0.0f;
    const bool degenerate = std::fabs(det) <= 1e-20f || !Finite(faceTangent);

    for (int c = 0; c < 3; ++c) {
      const size_t k = static_cast<size_t>(f) * 3 + c;
      normals[k] = n[c];
      preserving[k] = orientation;
      // The corner's angle weighs its triangle's tangent.
      const V3 a = Normalized(Sub(p[(c + 1) % 3], p[c]));
      const V3 b = Normalized(Sub(p[(c + 2) % 3], p[c]));
      float cosine = Dot(a, b);
      // Rounding can push the cosine just past 1, where acos gives no number and would spoil the
      // sum of the whole group.
      cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
      // A corner without usable texture derivatives weighs nothing but still joins its group, so
      // it receives the tangent of its neighbours.
      weights[k] = degenerate ? 0.0f : std::acos(cosine);
      tangents[k] = degenerate ? V3{} : Normalized(Projected(faceTangent, n[c]));
      // Floats are compared exactly, so corners that differ in the last bit stay apart.
      // Orientation is part of the key so that mirrored halves of a texture do not cancel each
      // other at the seam.
      const Key key{p[c].x, p[c].y, p[c].z, n[c].x, n[c].y, n[c].z, uv[c][0], uv[c][1], orientation};
      // The size is taken before the insertion, so new groups are numbered 0, 1, 2 and so on; a
      // key already present keeps its first number.
      auto found = groups.emplace(key, static_cast<int>(groups.size()));
      group[k] = found.first->second;
    }
  }

  std::vector<V3> sums(groups.size());
  for (size_t k = 0; k < corners; ++k) sums[group[k]] = Add(sums[group[k]], Scale(tangents[k], weights[k]));
  for (size_t k = 0; k < corners; ++k) {
    const V3& n = normals[k];
    // No division by the total weight is needed, since only the direction of the sum counts.
    V3 t = Normalized(Projected(sums[group[k]], n));
    // Reached when the group's corners were all degenerate or their tangents cancelled out.
    if (Length(t) == 0.0f) t = AnyPerpendicular(n);
    const float out[3] = {t.x, t.y, t.z};
    mesh.setTangent(static_cast<int>(k / 3), static_cast<int>(k % 3), out, preserving[k] ? 1.0f : -1.0f);
  }
  return true;
}
