#pragma once

// OBJ texts that say the same mesh twice: once with corner numbers counted
// from the first vertex, texture vertex and normal (1, 2, ...), once with
// numbers counted back from the last one read so far (-1, -2, ...). Every
// OBJ reader must make one mesh of both; the readers' tests share them.

#include <string>
#include <vector>

#include "GEOM.h"

namespace objforms {

struct IndexForms {
  const char* what;
  std::string positive;
  std::string negative;
  bool normals;           // the text has "vn" lines and normal numbers
  long textureCorners;    // texture corners of the mesh, over all elements
};

inline std::vector<IndexForms> Cases() {
  const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
  const std::string uvs = "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
  const std::string normals = "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\nvn 0 0 -1\n";
  const std::string moved = "v 2 0 0\nv 3 0 0\nv 3 1 0\n";
  const std::string moreUvs = "vt 0.25 0.25\nvt 0.75 0.25\nvt 0.75 0.75\n";
  return {
      {"a textured quad", square + uvs + "f 1/1 2/2 3/3 4/4\n", square + uvs + "f -4/-4 -3/-3 -2/-2 -1/-1\n", false,
       4},
      {"positions, texture vertices and normals", square + uvs + normals + "f 1/1/1 2/2/2 3/3/3 4/4/4\n",
       square + uvs + normals + "f -4/-4/-4 -3/-3/-3 -2/-2/-2 -1/-1/-1\n", true, 4},
      {"positions and normals", square + normals + "f 1//4 2//3 3//2 4//1\n",
       square + normals + "f -4//-1 -3//-2 -2//-3 -1//-4\n", true, 0},
      {"texture vertices out of step with the positions", uvs + square + "f 4/1 3/2 2/3 1/4\n",
       uvs + square + "f -1/-4 -2/-3 -3/-2 -4/-1\n", false, 4},
      {"each face counted back from its own lines",
       square + uvs + "f 1/1 2/2 3/3 4/4\n" + moved + moreUvs + "f 5/5 6/6 7/7\n",
       square + uvs + "f -4/-4 -3/-3 -2/-2 -1/-1\n" + moved + moreUvs + "f -3/-3 -2/-2 -1/-1\n", false, 7},
      {"both counts in one face", square + uvs + "f 1/4 2/3 3/2 4/1\n", square + uvs + "f 1/-1 -3/3 3/-3 -1/1\n",
       false, 4},
      {"lines and points", square + uvs + "l 1/1 2/2 3/3\np 4/4\n", square + uvs + "l -4/-4 -3/-3 -2/-2\np -1/-1\n",
       false, 4},
  };
}

// What a read mesh says, element by element, for comparing two reads.
struct MeshFacts {
  std::vector<float> points;  // x, y, z of every vertex
  std::vector<float> uvs;     // u, v of every texture vertex
  std::vector<std::vector<long>> corners, textureCorners, normalCorners;
  std::vector<int> types;
  std::vector<float> normals;  // x, y, z of every normal a corner names
  long textureCount = 0;

  bool operator==(const MeshFacts& o) const {
    return points == o.points && uvs == o.uvs && corners == o.corners && textureCorners == o.textureCorners &&
           normalCorners == o.normalCorners && types == o.types && normals == o.normals;
  }
};

inline MeshFacts FactsOf(const GEOM* g) {
  MeshFacts f;
  for (long i = 0; i < g->numbVerts; ++i)
    f.points.insert(f.points.end(), {g->verts[i].x, g->verts[i].y, g->verts[i].z});
  const GEOM_TEXTURE* t = g->texture;
  for (long i = 0; t && i < t->numbTVerts; ++i) f.uvs.insert(f.uvs.end(), {t->tverts[i].u, t->tverts[i].v});
  for (long e = 0; e < g->numbElems; ++e) {
    const ELEMENT* el = g->ElemAt(e);
    f.types.push_back(el->type);
    f.corners.emplace_back(g->sets + el->start, g->sets + el->start + el->numbSets);
    std::vector<long> normalCorners;
    for (long k = 0; k < el->numbSets; ++k) {
      const long n = g->normalSets ? g->normalSets[el->start + k] : 0;
      normalCorners.push_back(n);
      if (n > 0 && n < g->numbVNormals)
        f.normals.insert(f.normals.end(), {g->vnormals[n].x, g->vnormals[n].y, g->vnormals[n].z});
    }
    f.normalCorners.push_back(normalCorners);
    std::vector<long> textureCorners;
    if (t && e < t->numbTRanges)
      textureCorners.assign(t->tsets + t->tranges[e].start, t->tsets + t->tranges[e].start + t->tranges[e].count);
    f.textureCount += static_cast<long>(textureCorners.size());
    f.textureCorners.push_back(textureCorners);
  }
  return f;
}

}  // namespace objforms
