#pragma once

#include <cstdint>

#include "BArray.h"

struct MEEdge;

// The vertices that the two polygons of an edge use at its two ends: a mesh
// vertex or one of its crease copies.
struct MECreaseVertexData {
  // From an edge: (mV1, mV2, mV1, mV2), (mV1, mV2, -1, -1) for an open edge,
  // all -1 for null.
  explicit MECreaseVertexData(const MEEdge* edge = nullptr);
  MECreaseVertexData(const MECreaseVertexData& other) = default;
  MECreaseVertexData& operator=(const MECreaseVertexData& other) = default;
  void CopyInternals(const MECreaseVertexData& other) { *this = other; }

  int32_t mP1V1;
  int32_t mP1V2;
  int32_t mP2V1;
  int32_t mP2V2;
};

// One edge shared by at most two polygons.
struct MEEdge {
  // Flag bits.
  enum : uint32_t {
    kOpen = 0x1,
    kSilhouette = 0x2,
    kSplit = 0x4,
    kSmooth = 0x10,
    kReversed = 0x20,
    kP1V1Assigned = 0x40,
    kP1V2Assigned = 0x80,
    kP2V1Assigned = 0x100,
    kP2V2Assigned = 0x200,
    kP1SecondAtCorner0 = 0x400,
    kP2SecondAtCorner0 = 0x800,
    kP1FirstAtCorner0 = 0x1000,
    kP2FirstAtCorner0 = 0x2000,
    kFacing = 0x4000,
    kVisited = 0x8000,
    kMaterialChange = 0x10000
  };

  MEEdge();
  MEEdge(const MEEdge& other);
  MEEdge& operator=(const MEEdge& other);
  ~MEEdge();
  // Copies every field; the crease record is copied into a record of its own.
  void CopyInternals(const MEEdge& other);
  bool IsOpenEdge() const { return (mFlags & kOpen) != 0; }

  int32_t mPoly1;
  int32_t mPoly2;
  uint32_t mV1;
  uint32_t mV2;
  MECreaseVertexData* mCreaseData;  // owned, null until set
  int32_t mP1V1Corner;
  int32_t mP1V2Corner;
  int32_t mP2V1Corner;
  int32_t mP2V2Corner;
  uint32_t mFlags;
  int32_t mIndex;
};

// The edges of a mesh with the one or two polygons of each, and per vertex
// a singly linked list (newest first) of the edges meeting there.
class MEEdgeList {
 public:
  struct SEdgeLink {
    int32_t mEdge;
    int32_t mNext;
  };

  MEEdgeList();

  // Starts a rebuild for numVerts vertices; false when an array cannot be made.
  bool Begin(unsigned int numVerts);
  // Adds the side of poly from firstVert (corner firstCorner) to secondVert;
  // with merge it becomes the second polygon of a matching open edge of
  // another polygon. false for equal vertices or when memory fails.
  bool AddEdge(unsigned int firstVert, unsigned int secondVert, unsigned int poly, int firstNormal,
               int secondNormal, int firstCorner, int secondCorner, bool merge);
  int AddEdgeInternal(int firstVert, int secondVert, int poly, int firstNormal, int secondNormal,
                      int firstCorner, int secondCorner);
  bool AddEdgeLinkInternal(int firstVert, int secondVert, int edge);
  // First edge at vert that joins other, has no second polygon and whose
  // first polygon is not poly; -1 when none.
  int FindEdgeMatchInternal(int vert, int other, int poly);
  // Shrinks the arrays to their counts; false when that fails.
  bool End();

  long NumEdges() const { return mEdges.fCount; }
  MEEdge* Edge(long i) { return &mEdges.fItems[i]; }

  BArray<MEEdge> mEdges;
  BArray<int> mVertFirstLink;
  BArray<SEdgeLink> mLinks;
};
