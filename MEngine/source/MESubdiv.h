#pragma once

#include <cstdint>

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefiner.h>
#include <opensubdiv/sdc/types.h>

#include "BArray.h"

class MEGeom;

// Position-like value the primvar refiner interpolates: positions and
// reference points.
struct MEOsdVertex {
  float x, y, z;

  void Clear() { x = y = z = 0.0f; }
  void AddWithWeight(const MEOsdVertex& src, float weight) {
    x += weight * src.x;
    y += weight * src.y;
    z += weight * src.z;
  }
};

// Face-varying texture coordinate.
struct MEFVarVertexUV {
  float u, v;

  void Clear() { u = v = 0.0f; }
  void AddWithWeight(const MEFVarVertexUV& src, float weight) {
    u += weight * src.u;
    v += weight * src.v;
  }
};

// Subdivision state of a geometry: the refinement topology of the last build
// and the buffers of refined values. Every buffer holds the values of all
// levels one after the other, base level first, in the refiner's uniform
// numbering.
//
// The topology is a cache: it is rebuilt when the source's face-vertex lists
// (vertex and texture indices), vertex count or the level change, so two
// meshes of equal counts never share refined topology.
class MESubdiv {
 public:
  // The refinement always uses Catmull-Clark; the scheme is only stored.
  explicit MESubdiv(OpenSubdiv::Sdc::SchemeType scheme);
  explicit MESubdiv(int scheme);
  ~MESubdiv();
  MESubdiv(const MESubdiv&) = delete;
  MESubdiv& operator=(const MESubdiv&) = delete;

  // Drops the topology and buffers; forgets the level and vertex count.
  void Clear();

  // Whether source needs a new topology for level; remembers the counts and
  // level it was asked about. A null source forgets the level and answers false.
  bool CheckNeedsNewGeom(MEGeom* source, int level);
  // Builds the topology of source refined to level and sizes the buffers;
  // the state has no topology afterwards when the library refuses the mesh.
  void CreateMesh(MEGeom* source, int level);
  // Interpolates every buffer from the base level up to the built level.
  void Subdivide();

  // Face vertex indices of level, face after face; out has room for them.
  void BuildSets(int level, long* out, int extra);
  // For each face of level, the base face it descends from.
  void BuildFaceOriginalIndexMap(int level, BArray<int>& out);
  void BuildFaceOriginalIndexMap_Recurse(int level, BArray<int>& out);
  // For each base vertex, the vertex of level that descends from it.
  void BuildVertChildIndexMap(int level, BArray<int>& out);

  void SetVertValues(float* values, bool deleteOld);
  void SetRefPointValues(float* values, bool deleteOld);

  // Counts of a refined level (0 without topology or outside the built levels).
  int NumLevelVerts(int level) const;
  int NumLevelFaces(int level) const;
  int NumLevelCorners(int level) const;
  int NumLevelFVarValues(int level) const;
  // Offsets of a level's part in the vertex / UV buffers.
  int LevelVertOffset(int level) const;
  int LevelFVarOffset(int level) const;

  unsigned int mNumVerts;
  unsigned int mNumPolys;
  int mLevel;
  OpenSubdiv::Far::TopologyRefiner* mTopologyRefiner;
  OpenSubdiv::Far::PrimvarRefiner* mPrimvarRefiner;
  float* mVertValues;
  float* mRefPointValues;
  int mScheme;
  OpenSubdiv::Far::TopologyDescriptor::FVarChannel mFVarChannel;
  OpenSubdiv::Far::TopologyDescriptor mDescriptor;
  int* mFaceVertCounts;
  int* mFaceVertIndices;
  int* mFVarValueIndices;
  BArray<MEOsdVertex> mVertexBuffer;
  BArray<MEOsdVertex> mRefPointBuffer;
  BArray<MEFVarVertexUV> mUVBuffer;

 private:
  // The face-vertex lists of source as the library gets them, with the
  // face-varying channel when the mesh has texture indices. false when
  // the mesh cannot be described (an index outside the vertices).
  struct Topology;
  static bool DescribeTopology(MEGeom* source, Topology& out);
  bool SameTopology(const Topology& t) const;
  void DeleteTopologyArrays();

  // Lengths of the three index arrays and the hash of their contents,
  // identifying the topology that was last built.
  int mNumFaceVertIndices;
  int mNumFVarValueIndices;
  uint64_t mTopologyHash;
};
