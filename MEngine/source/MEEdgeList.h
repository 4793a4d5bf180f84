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
  MECreaseVertexData& operator=(const MECreaseVertexData& other) {
    CopyInternals(other);
    return *this;
  }
  void CopyInternals(const MECreaseVertexData& other) {
    if (&other == this) return;
    mP1V1 = other.mP1V1;
    mP1V2 = other.mP1V2;
    mP2V1 = other.mP2V1;
    mP2V2 = other.mP2V2;
  }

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

  // Crease record setters; each first makes the record from the edge when
  // the edge has none.
  void CreateCreaseData(int p1v1, int p1v2, int p2v1, int p2v2);
  void SetCreaseDataP1V1(int v);
  void SetCreaseDataP1V2(int v);
  void SetCreaseDataP2V1(int v);
  void SetCreaseDataP2V2(int v);
  // Drops the crease record.
  void FreeCreaseData();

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
  ~MEEdgeList() = default;

  // Starts a rebuild for numVerts vertices; false when an array cannot be made.
  bool Begin(unsigned int numVerts);
  // After Begin: room for exactly that many edges and links, so that adding
  // them neither grows the arrays nor leaves End anything to cut. Counts of
  // 0 or below keep the room Begin left; false when an array cannot be made.
  bool Reserve(long numEdges, long numLinks);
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
  // First edge at firstVert that joins secondVert and, unless poly is -1,
  // has poly as one of its polygons; -1 when none.
  int FindEdge(unsigned int firstVert, unsigned int secondVert, int poly);
  // Shrinks the arrays to their counts; false when that fails.
  bool End();

  // First other edge at edge's first (atFirstVertex) or second vertex that
  // has poly as one of its polygons; -1 when none, 0 for a null edge.
  int NextEdgePoly(MEEdge* edge, int poly, bool atFirstVertex);
  // The other edge of the edge's first (P1) or second (P2) polygon meeting
  // it at its first (V1) or second (V2) vertex. For an open edge the P2
  // queries find the neighbouring open edge. -1 when none, 0 for null.
  int GetAttachedEdgeP1V1(MEEdge* edge);
  int GetAttachedEdgeP1V2(MEEdge* edge);
  int GetAttachedEdgeP2V1(MEEdge* edge);
  int GetAttachedEdgeP2V2(MEEdge* edge);

  // The vertices joined to vert by an edge, newest edge first, without
  // duplicates; rings above 0 adds the neighbours of those, recursively
  // (vert itself then included).
  void GetNeighborVerts(unsigned int vert, BArray<unsigned int>& out, int rings);

  // Head link of vert's list; -1 when vert has no edges or is unknown.
  int FirstLink(long vert) const {
    return vert >= 0 && vert < mVertFirstLink.fCount ? mVertFirstLink.fItems[vert] : -1;
  }

  long NumEdges() const { return mEdges.fCount; }
  MEEdge* Edge(long i) { return &mEdges.fItems[i]; }

  BArray<MEEdge> mEdges;
  BArray<int> mVertFirstLink;
  BArray<SEdgeLink> mLinks;
};

// Walks the fan of edges around one vertex, crossing one polygon per step,
// until an open boundary or a full turn. The visited marks are kept in the
// edges themselves, so one walk per list at a time.
class VertLinkEdgeWalker {
 public:
  // Without a start edge the first step returns the vertex's newest edge and
  // heads into its second polygon; with one the walk heads into poly.
  VertLinkEdgeWalker(int vertex, MEEdgeList& list, MEEdge* start, int poly, bool flag);
  ~VertLinkEdgeWalker();
  VertLinkEdgeWalker(const VertLinkEdgeWalker&) = delete;
  VertLinkEdgeWalker& operator=(const VertLinkEdgeWalker&) = delete;

  // The next edge of the fan, -1 when the walk ends.
  int NextEdgeIndex();

 private:
  MEEdgeList& mList;
  int mCurEdge;
  int mVertex;
  int mCurPoly;
  char* mScratch;  // owned; unused by the walk
  int mNumEdges;
  bool mFlag;      // kept; unused by the walk
};
