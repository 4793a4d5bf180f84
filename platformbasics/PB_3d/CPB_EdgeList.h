#pragma once

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_Point3d.h"

class CPB_Context3d;

// Vertex-pair edge table: one record per unordered vertex pair and pair of
// faces, found through a chain of links per vertex. A pair used by a third
// face starts a new record, so every record joins at most two faces.
class CPB_EdgeList {
 public:
  struct SEdge {
    int32_t face1;  // face that added the record
    int32_t face2;  // second face on the same vertex pair, -1 when none
    int32_t v1;
    int32_t v2;
    int32_t marks;  // 0 when added; raised by users marking the edge's vertices
  };
  struct SEdgeLink {
    int32_t edge;  // record index
    int32_t next;  // next link of the same vertex, -1 at the end
  };
  struct SValue {
    int32_t first;   // value given with the first face
    int32_t second;  // value given with the second face, -1 when none
  };

  CPB_EdgeList();
  ~CPB_EdgeList();
  CPB_EdgeList(const CPB_EdgeList&) = delete;
  CPB_EdgeList& operator=(const CPB_EdgeList&) = delete;

  // Empties the table and prepares it for n vertices. false when n does not
  // fit a signed 32-bit count or the storage cannot be made.
  bool Begin(unsigned int n);
  // Pairs the edge with an open record of the same vertices (either order)
  // in a's chain, or adds a new record linked into the chains of a and b
  // (once when a equals b). false when the storage cannot grow or a vertex
  // lies outside the range given to Begin; the table is unchanged then.
  bool AddEdge(unsigned int a, unsigned int b, unsigned int face, unsigned int value);
  bool AddEdge(unsigned int a, unsigned int b, unsigned int face) { return AddEdge(a, b, face, 0); }
  // First record in v's chain joining `other`, whatever its faces (the
  // newest first); -1 when none or v lies outside the table.
  int32_t FindEdge(unsigned int v, unsigned int other) const;

  // Draws the edge between vertices a and b of the context's view-space
  // vertices, cut at the clip depth. Vertices outside the transformed array
  // draw nothing.
  void DrawEdge(int a, int b);
  // With `clip`: view-space points, cut at the clip depth and projected;
  // otherwise screen points. The caller's points are not changed.
  void DrawEdge(CPB_Point3d& p, CPB_Point3d& q, unsigned char clip);
  // Style 0 a thin line; 1, 2 and others filled strokes of the widths; 3 the
  // outline of style 1 as two thin lines.
  void DrawFatLine(CPB_Point3d& p, CPB_Point3d& q, CPB_Point3d const& color, unsigned int style);
  // Trims the arrays to their used size.
  void End();

  // First link of a vertex, -1 for none or for a vertex outside the table.
  int32_t FirstLink(unsigned int v) const;

  int32_t mNumEdges;
  int32_t faceCount;  // one more than the largest face added
  float offsetX, offsetY;
  float widthX, widthY, widthZ;
  CPB_Point3d color;
  unsigned int style;
  CPB_Context3d* context;  // not owned
  CPB_Point3d corners[8];
  unsigned int cornerIndices[8];
  CPB_Array<int32_t> mFirstLinks;  // per vertex
  CPB_Array<SEdgeLink> mLinks;
  CPB_Array<SEdge> mEdges;
  CPB_Array<SValue> mValues;  // per record
};
