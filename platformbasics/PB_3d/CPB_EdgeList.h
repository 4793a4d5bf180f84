#pragma once

#include <cstdint>

#include "CPB_Array.h"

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
  // Trims the arrays to their used size.
  void End();

  // First link of a vertex, -1 for none or for a vertex outside the table.
  int32_t FirstLink(unsigned int v) const;

  int32_t mNumEdges;
  CPB_Array<int32_t> mFirstLinks;  // per vertex
  CPB_Array<SEdgeLink> mLinks;
  CPB_Array<SEdge> mEdges;
  CPB_Array<SValue> mValues;  // per record
};
