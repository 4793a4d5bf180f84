// An actor's posed geometry as RIB text, and the counts that size mesh
// tables before an export.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "PB_Assert.h"

namespace {

// The text of a RIB string: quotes and backslashes escaped, line breaks as
// blanks.
std::string RibString(const char* text) {
  // A null pointer gives an empty string. The text a"b comes out as a\"b, so a quote in an actor
  // name cannot end the RIB string early. A carriage return followed by a line feed becomes two
  // blanks.
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '"' || *p == '\\') out.push_back('\\');
    out.push_back(*p == '\n' || *p == '\r' ? ' ' : *p);
  }
  return out;
}

VERTEX Sub(const VERTEX& a, const VERTEX& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A zero-length vector is left as it is, which avoids a division by zero. Degenerate elements and
// vertices that no element uses therefore keep a zero normal.
void Normalise(VERTEX& v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (len > 0.0f) v = {v.x / len, v.y / len, v.z / len};
}

// Smooth vertex normals of the mesh at the given positions.
std::vector<VERTEX> VertexNormals(GEOM* geom, const std::vector<VERTEX>& pos) {
  // One entry per position, starting at zero because the element normals are summed into it.
  std::vector<VERTEX> normals(pos.size(), VERTEX{0.0f, 0.0f, 0.0f});
  for (long e = 0; e < geom->numbElems; ++e) {
    const ELEMENT* el = geom->ElemAt(e);
    // Elements with fewer than three corners have no plane, and a corner range outside the sets
    // array must not be read.
    if (el->numbSets < 3 || el->start < 0 || el->start + el->numbSets > geom->numbSets) continue;
    VERTEX n = {0.0f, 0.0f, 0.0f};
    const long* s = geom->sets + el->start;
    // The element is cut into a fan around its first corner and the cross products are added up.
    // For a unit square in the xy plane the two triangles give (0,0,1) each, so n is (0,0,2)
    // before it is normalised. A triangle with an index out of range is left out of the sum.
    for (long k = 1; k + 1 < el->numbSets; ++k) {
      if (s[0] < 0 || s[k] < 0 || s[k + 1] < 0) continue;
      const size_t a = static_cast<size_t>(s[0]), b = static_cast<size_t>(s[k]), c = static_cast<size_t>(s[k + 1]);
      if (a >= pos.size() || b >= pos.size() || c >= pos.size()) continue;
      const VERTEX t = Cross(Sub(pos[b], pos[a]), Sub(pos[c], pos[a]));
      n = {n.x + t.x, n.y + t.y, n.z + t.z};
    }
    // Unit length here gives each element the same weight at its vertices, however large it is.
    Normalise(n);
    for (long k = 0; k < el->numbSets; ++k)
      if (s[k] >= 0 && static_cast<size_t>(s[k]) < normals.size()) {
        VERTEX& v = normals[static_cast<size_t>(s[k])];
        v = {v.x + n.x, v.y + n.y, v.z + n.z};
      }
  }
  // The sums become unit vectors. Two faces with normals (1,0,0) and (0,1,0) meeting at a vertex
  // give about (0.707,0.707,0).
  for (VERTEX& v : normals) Normalise(v);
  return normals;
}

}  // namespace

// Returns null for an index outside the mesh's material list, and the lookup by name may find
// nothing either, so callers need a fallback. The mesh supplies just the name: the material comes
// from the figure, unless the actor has no figure or kFlagOwnMaterials is set, in which case the
// actor's own lookup is used.
MEMaterial* DEActor3D::RIBMaterial(long index) const {
  if (!fGeom || index < 0 || index >= fGeom->NumMaterials()) return nullptr;
  const char* name = fGeom->materials[index].Name();
  if (fFigure && !(fFlags & kFlagOwnMaterials)) return fFigure->FindMaterialByInternalName(name);
  return FindMaterial(name);
}

// Works in two stages: world positions and normals are settled for the entire mesh first, then the
// elements are written as triangles that index into both arrays. Any change to the positions has
// to come before the normals are computed, or the two no longer agree.
void DEActor3D::WriteRIB(FILE* file) {
  if (!file || !fGeom || !fDList || !fGeom->verts) return;
  const long n = fGeom->numbVerts;
  float m[4][4];
  memcpy(m, (fHasSmoothScaleChannels && DoBends()) ? fWorldMat : fVertexWorldMat, sizeof m);
  // The channels deform a copy of the mesh in the display list's array.
  if (fDList->verts) {
    // Copying afresh from the mesh on each call keeps deformations from piling up, since
    // ProcessParmsVertMunge then starts from the undeformed vertices.
    memcpy(fDList->verts, fGeom->verts, sizeof(VERTEX) * static_cast<size_t>(n));
    ProcessParmsVertMunge();
  }
  std::vector<VERTEX> world(static_cast<size_t>(n));
  MAT_VertTransform(fDList->verts ? fDList->verts : fGeom->verts, world.data(), n, m);
  // The normals are computed from world positions, so they are already in world space and need no
  // transform of their own.
  std::vector<VERTEX> normals = VertexNormals(fGeom, world);
  // An actor that is switched off writes nothing, though its display list vertices have been
  // refreshed by now.
  if (!GetOnOff()) return;
  if (DoBends())
    for (long w = 0; w < NumWeldGoalActors(); ++w) {
      // Welded vertices take the goal actor's world position and normal, so the seam between two
      // body parts has neither a gap nor a shading edge. In each pair the first index belongs to
      // this actor and the second to the goal. If several goals name the same vertex, the last one
      // wins.
      DEActor3D* goal = WeldGoalActor(w);
      const std::map<long, long>* pairs = WeldGoalMap(w);
      if (!goal || !goal->GetOnOff() || !goal->DList() || !pairs || pairs->empty() || !goal->Geom()) continue;
      VERTEX* gw = goal->WorldSpaceVerts();
      if (!gw) continue;
      // The vector first holds the goal's positions and is then replaced by the normals computed
      // from them.
      std::vector<VERTEX> gn(gw, gw + goal->Geom()->numbVerts);
      gn = VertexNormals(goal->Geom(), gn);
      for (const auto& pr : *pairs)
        if (pr.first >= 0 && pr.first < n && pr.second >= 0 && pr.second < goal->Geom()->numbVerts) {
          world[static_cast<size_t>(pr.first)] = gw[pr.second];
          normals[static_cast<size_t>(pr.first)] = gn[static_cast<size_t>(pr.second)];
        }
    }
  fprintf(file, "AttributeBegin\n");
  fprintf(file, "Attribute \"identifier\" \"shadinggroup\" [\"%s\"]\n", RibString(GetName()).c_str());
  if (fRenderAttributes.visibility & 0x2) fprintf(file, "Attribute \"visibility\" \"trace\" [1]\n");
  fprintf(file, "ShadingRate %f\n", static_cast<double>(fRenderAttributes.shadingRate));
  fprintf(file,
          "ShadingInterpolation \"smooth\"\nSides 1 \nTransformBegin\nIdentity\nOrientation \"rh\"\n"
          "Displacement \"null\"\nTransformEnd \n");
  // RIB colour, opacity and surface stay in force until they are set again, so they are written
  // just when the material index changes. Elements that share a material in sequence share one
  // block.
  long lastMaterial = -1;
  const GEOM_TEXTURE* tex = fGeom->texture;
  for (long e = 0; e < fGeom->numbElems; ++e) {
    const ELEMENT* el = fGeom->ElemAt(e);
    const long mi = el->material;
    if (mi < fGeom->NumMaterials() && mi != lastMaterial) {
      lastMaterial = mi;
      // A default material stands in when the lookup fails, so the polygons do not inherit the
      // surface of the previous material.
      MEMaterial fallback;
      const MEMaterial* mat = RIBMaterial(mi);
      if (!mat) mat = &fallback;
      const MEMaterialColor4& kd = mat->fKdColor;
      const MEMaterialColor4& ks = mat->fKsColor;
      fprintf(file, "Color [%f %f %f]\n", static_cast<double>(kd.r), static_cast<double>(kd.g),
              static_cast<double>(kd.b));
      // RIB wants opacity rather than transparency: a transparency of 0.25 is written as 0.75 in
      // all three channels.
      const double opacity = 1.0 - static_cast<double>(mat->fTransparency);
      fprintf(file, "Opacity [%f %f %f]\n", opacity, opacity, opacity);
      // The strongest colour channel scaled by the fourth component: a colour of (0.8, 0.4, 0.2)
      // with 0.5 gives 0.4.
      const double Kd = std::max({kd.r, kd.g, kd.b}) * static_cast<double>(kd.a);
      const double Ka = std::max(ks.r, ks.g);
      const double Ks = std::max({ks.r, ks.g, ks.b}) * static_cast<double>(ks.a);
      // An exponent of 0 is the roughest surface, not an infinite one.
      const double roughness = mat->fNsExponent != 0.0f ? 1.0 / static_cast<double>(mat->fNsExponent) : 1.0;
      if (mat->fTextureMapIndex < 2 || !mat->fTextureMapFile || !*mat->fTextureMapFile) {
        fprintf(file, "Surface \"plastic\" \"Ka\" [%f] \"Kd\" [%f] \"Ks\" [%f] \"roughness\" [%f]\n", Ka, Kd, Ks,
                roughness);
      } else {
        // Just the part after the last slash is kept and .tx is appended, so maps/skin.jpg refers
        // to skin.jpg.tx in the RenderMan folder under the temporary folder. Two maps with the
        // same file name in different folders thus share one texture name.
        const char* slash = strrchr(mat->fTextureMapFile, '/');
        const std::string texName = BPath::SpecialPathString(BPath::kTempFolder).c_str() + std::string("/RenderMan/") +
                                    (slash ? slash + 1 : mat->fTextureMapFile) + ".tx";
        fprintf(file,
                "Surface \"paintedplastic\" \"texturename\" [\"%s\"] \"Ka\" [%f] \"Kd\" [%f] \"Ks\" [%f] "
                "\"roughness\" [%f]\n",
                RibString(texName.c_str()).c_str(), Ka, Kd, Ks, roughness);
      }
    }
    const long count = el->numbSets;
    // This test follows the material block, so a skipped element can still set the surface for the
    // elements after it.
    if (count < 3 || el->start < 0 || el->start + count > fGeom->numbSets) continue;
    const long* s = fGeom->sets + el->start;
    // Texture coordinates are used only if the element's range has as many entries as the element
    // has corners, because the same corner number indexes both lists.
    const TEXTURE_RANGE* range =
        tex && tex->tranges && e < tex->numbTRanges && tex->tranges[e].count == count ? &tex->tranges[e] : nullptr;
    // Fan triangulation: a four-sided element is written as corners 0,1,2 and 0,2,3. A triangle
    // with a bad vertex index is dropped and the others are still written.
    for (long i = 2; i < count; ++i) {
      const long corners[3] = {0, i - 1, i};
      bool valid = true;
      for (long c : corners) valid = valid && s[c] >= 0 && s[c] < n;
      if (!valid) continue;
      auto corners3 = [&](const std::vector<VERTEX>& values) {
        for (int k = 0; k < 3; ++k) {
          const VERTEX& v = values[static_cast<size_t>(s[corners[k]])];
          fprintf(file, k ? "  %f %f %f" : "%f %f %f", static_cast<double>(v.x), static_cast<double>(v.y),
                  static_cast<double>(v.z));
        }
      };
      fprintf(file, "Polygon \"P\" [\n");
      corners3(world);
      fprintf(file, "] \"N\" [\n");
      corners3(normals);
      fprintf(file, "]");
      if (range) {
        fprintf(file, "\"st\" [\n");
        for (int k = 0; k < 3; ++k) {
          const long ti = tex->tsets[range->start + corners[k]];
          const T_VERTEX t = ti >= 0 && ti < tex->numbTVerts ? tex->tverts[ti] : T_VERTEX{0.0f, 0.0f};
          // The v axis is flipped, so 0.25 is written as 0.75. A texture index out of range uses
          // (0,0) and is written as 0 and 1.
          fprintf(file, k < 2 ? "%f %f   " : "%f %f ", static_cast<double>(t.u), 1.0 - static_cast<double>(t.v));
        }
        fprintf(file, "]");
      }
      fprintf(file, "\n");
    }
  }
  fprintf(file, "AttributeEnd\n");
}

// Returns 0 on success, or 1 to 5 for the first condition that fails, in which case no counter has
// been touched. The counters are added to and the maximum is only raised, so a caller can total
// several actors but must set the values beforehand. Each pointer may be null.
int DEActor3D::PrepareForExport(long* triangles, long* polygons, long* vertices, long* texVertices,
                                long* maxPolygonSize) {
  if (!fGeom) return 1;
  if (!fDList) return 2;
  if (!fInSelection) return 3;
  if (fGeom->numbVerts <= 0) return 4;
  if (fGeom->numbElems <= 0) return 5;
  for (long e = 0; e < fGeom->numbElems; ++e) {
    const ELEMENT* el = fGeom->ElemAt(e);
    if ((el->flags & 0x1) || el->numbSets <= 2) continue;
    if (maxPolygonSize) *maxPolygonSize = std::max(*maxPolygonSize, el->numbSets);
    // A polygon of n corners yields n - 2 triangles, so five corners count as three, which matches
    // a fan triangulation.
    if (triangles) *triangles += el->numbSets - 2;
    if (polygons) *polygons += 1;
  }
  if (vertices) *vertices += fGeom->numbVerts;
  if (texVertices && fGeom->texture) *texVertices += fGeom->texture->numbTVerts;
  return 0;
}

long DEActor3D::BuildMeshTables(long, long, int) {
  PB_CallAssert_("DEngine/DEActor3D", __LINE__);
  return -1;
}
