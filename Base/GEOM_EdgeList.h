#pragma once

#include <cstdint>

#include "BVertex.h"
#include "GEOM.h"
#include "GEOM_Normals.h"

class CPB_EdgeList;

// The edge list of a mesh: one half-edge record per element edge, in the
// order the elements make them, each paired with its twin on the same vertex
// pair, plus the per-vertex and per-element arrays that display code fills
// and reads (copies of the positions, normals, flags and bump spaces).
//
// The records and the vertex-pair table are made when something first asks
// for them (EDGE_MakeRecords): only drawing reads them, and a list that is
// never drawn (an export, a render) would otherwise carry them for nothing;
// for a big mesh they are most of the list.

// Flag word bit of an edge that belongs to a line element.
enum : uint32_t { EDGE_FLAG_LINE = 0x2 };

// One half-edge. The links point into the edge list's record block.
struct EDGE {
  int32_t a;          // start vertex
  int32_t b;          // end vertex
  int32_t elem;       // element the edge belongs to
  int32_t twinIndex;  // -1 when there is no twin
  uint32_t flags;     // EDGE_FLAG_ bits
  int32_t index;      // own index in the record block
  EDGE* next;         // record made after this one, or null
  EDGE* prev;         // record made before this one, or null
  EDGE* twin;         // twin record, or null
};

// A counted block of one record; every pointer member is a counted block
// except the vertex-pair table.
struct EDGELIST {
  EDGE* edges;                // counted block, numbEdges records; null until made
  int32_t numbEdges;          // 0 until the records are made
  VERTEX* verts;              // working positions (display code writes transformed ones)
  VERTEX* baseVerts;          // positions at build; crease code appends behind them
  float* vertW;               // per-vertex homogeneous w, 0 at build
  VERTEX* worldVerts;         // drawing: world positions, one per vertex, 0 at build
  VERTEX* screenVerts;        // drawing: projected (or world) positions, one per vertex, 0 at build
  uint32_t numbVerts;         // numbVerts of the mesh at build
  VERTEX* displayNormals;     // one per element, 0 at build
  unsigned char* elemFlags;   // one per element, 0 at build
  BUMP_SPACE* bumpSpaces;     // one per element, or null
  VERTEX* pnormals;           // unit polygon normals, one per element
  VERTEX* vnormals;           // smooth vertex normals, one per vertex
  CPB_EdgeList* pairTable;    // pairs the half-edges of a vertex pair; made with the records
  unsigned char* elemBytes;   // one per element, 0 at build
  int32_t reservedCount;
  void* reserved[3];          // counted blocks, released with the list
};

// Builds the edge list of a mesh, without its records, and sets the mesh's
// back-facing bits as GEOM_SetBackfacing does. Null for a null mesh or when
// memory runs out (gMemAllocFailed is then set and nothing is left behind).
EDGELIST* EDGE_BuildEdgeList(GEOM* geom);
// Makes the records and the vertex-pair table of a list built from geom
// (the same mesh, its elements unchanged since) unless they are made.
// true when the list has them; false for a null list, a list without them
// and no mesh, or when memory runs out (gMemAllocFailed is then set and
// the list is left without them).
bool EDGE_MakeRecords(EDGELIST* list, const GEOM* geom);
// The number of records the list has, or will have once made from geom.
long EDGE_RecordCount(const EDGELIST* list, const GEOM* geom);
// Null is ignored.
void EDGE_FreeEdgeList(EDGELIST* list);
// Appends an unpaired record after the last one; null when the records are
// not made or the block cannot grow (the list is then unchanged).
EDGE* EDGE_AddEdge(EDGELIST* list, int32_t a, int32_t b, int32_t elem);
// Smallest and largest z of the working positions; 1000000 and -1000000
// without vertices.
void EDGE_GetZMinMax(EDGELIST* list, float* zMin, float* zMax);
void EDGE_ComputeSmoothBitsFromNormals();
