#pragma once

#include "BArray.h"
#include "BString.h"
#include "BVertex.h"

class CPB_EdgeList;

// One outline chain: projected points joined in order. The points are a
// counted block owned by the list; null once the chain was joined into another.
struct BConnectedEdges {
  int count = 0;
  VERTEX* points = nullptr;
};

// The outline lines of meshes as chains of projected points. Outline edges
// are silhouette edges (one polygon faces the viewer, the other away) and the
// open borders of polygons facing the viewer. They are clipped at the near
// plane z = -0.0001, divided by w and linked vertex to vertex into chains.
class BConnectedEdgesList {
 public:
  BConnectedEdgesList();
  ~BConnectedEdgesList();
  BConnectedEdgesList(const BConnectedEdgesList&) = delete;
  BConnectedEdgesList& operator=(const BConnectedEdgesList&) = delete;

  // Frees every chain's points and forgets the chains (storage kept).
  void Clear();

  // Appends the outline chains of one mesh: positions in homogeneous view
  // space (one per vertex of the edge table), one w per vertex, and one byte
  // per polygon, non-zero when the polygon faces away. Edges with a mark
  // count above 1 are left out. Stops on an allocation failure; chains
  // appended before stay.
  void AddConnectedEdgeList(VERTEX* positions, float* w, CPB_EdgeList* edges, unsigned char* backFacing);

  // Appends one chain to the other (the end of chain i nearer to chain j
  // decides which receives), running the given chain backwards where the two
  // touch end to end the other way round; the given chain is emptied. The index of the
  // receiving chain, or -1 when an index is out of range, both are the same
  // chain, either chain is empty or the points cannot grow.
  int ConnectEdges(long i, long j);

  // Joins chains whose ends lie within 0.0001 of each other.
  void ConnectPartials();

  long NumChains() const { return mChains.GetCount(); }
  const BConnectedEdges& Chain(long i) const { return mChains[i]; }

  BArray<BConnectedEdges> mChains;

 private:
  void FreePoints();
};

// Writes text and a line feed to the standard error stream; the character
// count written.
int showDebuggerMessage(BString const& text);
