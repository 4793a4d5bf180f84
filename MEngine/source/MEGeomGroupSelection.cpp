// Selection editing of MEGeom: growing, shrinking, mirroring and copying of
// polygon groups and vertex selections.

#include <cstdlib>
#include <vector>

#include "BBitArray.h"
#include "BKdTree.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_Normals.h"
#include "MEGeom.h"
#include "MEM.h"

namespace {

// Membership test of one named group, resolved once per operation.
struct GroupBit {
  GEOM* mesh;
  long word;
  unsigned long mask;

  // A null mesh or name leaves mask at 0, so Valid fails and the operation stops before any group
  // word is indexed.
  GroupBit(GEOM* g, const char* name) : mesh(g), word(0), mask(0) {
    if (g && name) mask = GEOM_GetGroupBit(g, name, &word);
  }
  bool Valid() const { return mask != 0 && word >= 0 && word < mesh->GroupWords(); }
  // Takes any index, so the -1 of a missing neighbour reads as not a member. Set and Clear do no
  // range check and need an element index that is known to exist.
  bool Has(long e) const { return e >= 0 && e < mesh->numbElems && (mesh->ElemAt(e)->groups[word] & mask) != 0; }
  void Set(long e) const { mesh->ElemAt(e)->groups[word] |= mask; }
  void Clear(long e) const { mesh->ElemAt(e)->groups[word] &= ~mask; }
};

// Elements or vertices to change after a scan, each once.
struct Collected {
  explicit Collected(long n) : flag(static_cast<size_t>(n > 0 ? n : 0), 0) {}
  // Drops repeats and out-of-range indices, so order lists each item once, as found. The scans
  // collect here and change the selection afterwards; changing it during the scan would let new
  // members spread the effect further in the same pass.
  void Add(long i) {
    if (i < 0 || i >= static_cast<long>(flag.size()) || flag[static_cast<size_t>(i)]) return;
    flag[static_cast<size_t>(i)] = 1;
    order.push_back(i);
  }
  bool Has(long i) const { return i >= 0 && i < static_cast<long>(flag.size()) && flag[static_cast<size_t>(i)]; }
  std::vector<char> flag;
  std::vector<long> order;
};

// The group bits of element e as (word, bit) pairs of set bits.
std::vector<long> GroupIndices(GEOM* g, long e) {
  std::vector<long> out;
  const ELEMENT* el = g->ElemAt(e);
  for (long w = 0; w < g->GroupWords(); ++w) {
    // Groups use 32 bits of each word, even where unsigned long has 64. Bit 3 of word 1 becomes
    // group index 35.
    const unsigned long bits = el->groups[w] & 0xffffffffUL;
    for (long b = 0; b < 32; ++b)
      if (bits & (1UL << b)) out.push_back(w * 32 + b);
  }
  return out;
}

// Adds element e of target to the non-empty named groups of the given indices of source.
void AddGroupsByName(GEOM* target, GEOM* source, long e, const std::vector<long>& groups) {
  // Groups travel by name because the same index may mean another group in the target.
  for (long g : groups) {
    const char* name = source->GroupName(g);
    if (!name || !*name) continue;
    const BString copy(name);  // the source may be the target, whose names can move
    GEOM_GroupAddElem(target, copy.c_str(), static_cast<int>(e), nullptr);
  }
}

// The tests are strict, so a point exactly on the mirror plane is not on the source side and gets
// matched like a point beyond it.
bool OnSourceSide(const VERTEX& p, int direction) {
  switch (direction) {
    case 0: return p.x > 0.0f;
    case 1: return p.x < 0.0f;
    case 2: return p.y > 0.0f;
    case 3: return p.y < 0.0f;
    case 4: return p.z > 0.0f;
    case 5: return p.z < 0.0f;
    default: return false;
  }
}

VERTEX Mirrored(VERTEX p, int direction) {
  // Directions come in pairs for each axis, and both of a pair negate the same coordinate: 2 or 3
  // turns (1, 2, 3) into (1, -2, 3).
  if (direction < 2) p.x = -p.x;
  else if (direction < 4) p.y = -p.y;
  else p.z = -p.z;
  return p;
}

// For each point off the source side, the index of its mirror partner on the
// source side (-1 when none); empty when the direction is unknown.
std::vector<long> MirrorMatches(const std::vector<VERTEX>& points, int direction) {
  std::vector<long> match(points.size(), -1);
  // An unknown direction yields a full-length list of -1, which the callers skip entry by entry.
  if (direction < 0 || direction > 5 || points.empty()) return match;
  BKdTree<long> tree;
  const unsigned long capacity = points.size();
  tree.items = static_cast<Item<long>*>(std::malloc(sizeof(Item<long>) * (capacity + 1)));
  if (!tree.items) return match;
  tree.maxCount = capacity;
  for (size_t i = 0; i < points.size(); ++i)
    if (OnSourceSide(points[i], direction)) tree.Store(points[i], static_cast<long>(i));
  // Balancing follows the last Store and precedes the first Lookup.
  tree.Balance();

  BArray<long> found(8, 4);
  BArray<float> dist(8, 4);
  for (size_t i = 0; i < points.size(); ++i) {
    if (OnSourceSide(points[i], direction)) continue;
    // Both arrays are reused from point to point, so their counts return to zero before each
    // lookup.
    found.fCount = 0;
    dist.fCount = 0;
    // The point is reflected first, so its partner is sought near the place where its mirror image
    // would be.
    if (!tree.Lookup(Mirrored(points[i], direction), 4, 1e11f, found, &dist, nullptr)) continue;
    long best = -1;
    for (long k = 0; k < found.GetCount(); ++k) {
      if (dist[k] < 1e-8f) {
        best = k;
        break;
      }
    }
    if (best < 0) {
      // Without a near-exact hit the closest result wins, however far off it is, so an uneven mesh
      // still gets partners. Distances 0.3, 0.1 and 0.2 pick entry 1.
      best = 0;
      for (long k = 1; k < found.GetCount(); ++k)
        if (dist[k] < dist[best]) best = k;
    }
    match[i] = found[best];
  }
  std::free(tree.items);
  return match;
}

}  // namespace

// Polygon groups -------------------------------------------------------------

void MEGeom::PolyGroupGrowSelection(const char* group) {
  if (!mGeom) return;
  const GroupBit gb(mGeom, group);
  if (!gb.Valid()) return;
  Collected add(mGeom->numbElems);
  for (long e = 0; e < mGeom->numbElems; ++e) {
    if (!gb.Has(e)) continue;
    const ELEMENT* el = mGeom->ElemAt(e);
    for (long k = 0; k < el->numbSets; ++k) {
      // Visits the edges that meet at the corner, not just the polygon's own, so polygons touching
      // at a single vertex join too. Inside a flat quad grid, one selected quad grows to a 3 by 3
      // block.
      for (int l = mEdgeList.FirstLink(mGeom->sets[el->start + k]); l != -1; l = mEdgeList.mLinks.fItems[l].mNext) {
        const MEEdge* ed = mEdgeList.Edge(mEdgeList.mLinks.fItems[l].mEdge);
        if (!gb.Has(ed->mPoly1)) add.Add(ed->mPoly1);
        if (ed->mPoly2 != -1 && !gb.Has(ed->mPoly2)) add.Add(ed->mPoly2);
      }
    }
  }
  for (long e : add.order) gb.Set(e);
}

void MEGeom::PolyGroupShrinkSelection(const char* group) {
  if (!mGeom) return;
  const GroupBit gb(mGeom, group);
  if (!gb.Valid()) return;
  Collected remove(mGeom->numbElems);
  for (long e = 0; e < mGeom->numbElems; ++e) {
    if (!gb.Has(e)) continue;
    const ELEMENT* el = mGeom->ElemAt(e);
    for (long k = 0; k < el->numbSets && !remove.Has(e); ++k) {
      for (int l = mEdgeList.FirstLink(mGeom->sets[el->start + k]); l != -1; l = mEdgeList.mLinks.fItems[l].mNext) {
        const MEEdge* ed = mEdgeList.Edge(mEdgeList.mLinks.fItems[l].mEdge);
        // An open edge has no second polygon and does not count as a neighbour outside the group,
        // so the mesh border alone removes nothing.
        if (ed->mPoly2 == -1) continue;
        // One outside polygon on an edge at a corner is enough. A 3 by 3 block inside a larger
        // quad grid shrinks to its centre quad.
        if (!gb.Has(ed->mPoly1) || !gb.Has(ed->mPoly2)) {
          remove.Add(e);
          break;
        }
      }
    }
  }
  for (long e : remove.order) gb.Clear(e);
}

// Lengthens a strip of selected polygons at its ends. With quads 3 and 4 of a row selected, the
// edge between them is inner; quads 2 and 5 are added, while those beside the strip touch an end
// of that edge and stay out. A lone polygon has no inner edge, so nothing is added.
void MEGeom::PolyGroupGrowSelectionEdgeLoop(const char* group) {
  if (!mGeom) return;
  const GroupBit gb(mGeom, group);
  if (!gb.Valid()) return;
  const long numEdges = mEdgeList.NumEdges();
  auto isInner = [&](const MEEdge* ed) { return ed->mPoly2 != -1 && gb.Has(ed->mPoly1) && gb.Has(ed->mPoly2); };

  // Inner edges, the strip polygons on them and the vertices they touch.
  Collected inner(numEdges);
  Collected strip(mGeom->numbElems);
  Collected innerVerts(mGeom->numbVerts);
  for (long e = 0; e < mGeom->numbElems; ++e) {
    if (!gb.Has(e)) continue;
    const ELEMENT* el = mGeom->ElemAt(e);
    for (long k = 0; k < el->numbSets; ++k) {
      for (int l = mEdgeList.FirstLink(mGeom->sets[el->start + k]); l != -1; l = mEdgeList.mLinks.fItems[l].mNext) {
        const int ei = mEdgeList.mLinks.fItems[l].mEdge;
        const MEEdge* ed = mEdgeList.Edge(ei);
        if (!isInner(ed) || inner.Has(ei)) continue;
        inner.Add(ei);
        strip.Add(ed->mPoly1);
        strip.Add(ed->mPoly2);
        innerVerts.Add(ed->mV1);
        innerVerts.Add(ed->mV2);
      }
    }
  }

  Collected add(mGeom->numbElems);
  for (long s : strip.order) {
    const ELEMENT* el = mGeom->ElemAt(s);
    for (long k = 0; k < el->numbSets; ++k) {
      for (int l = mEdgeList.FirstLink(mGeom->sets[el->start + k]); l != -1; l = mEdgeList.mLinks.fItems[l].mNext) {
        const int ei = mEdgeList.mLinks.fItems[l].mEdge;
        const MEEdge* ed = mEdgeList.Edge(ei);
        // Strip polygons are members, and an edge with members on both sides is already inner. The
        // polygon across a remaining edge is therefore outside the group.
        if (inner.Has(ei) || ed->mPoly2 == -1) continue;
        long p = -1;
        if (ed->mPoly1 == s) p = ed->mPoly2;
        else if (ed->mPoly2 == s) p = ed->mPoly1;
        if (p < 0 || p >= mGeom->numbElems || add.Has(p)) continue;
        const ELEMENT* pe = mGeom->ElemAt(p);
        bool touchesInner = false;
        for (long m = 0; m < pe->numbSets && !touchesInner; ++m) touchesInner = innerVerts.Has(mGeom->sets[pe->start + m]);
        if (!touchesInner) add.Add(p);
      }
    }
  }
  for (long e : add.order) gb.Set(e);
}

void MEGeom::PolyGroupShrinkSelectionEdgeLoop(const char* group) {
  if (!mGeom) return;
  const GroupBit gb(mGeom, group);
  if (!gb.Valid()) return;
  Collected remove(mGeom->numbElems);
  std::vector<int> seen;
  for (long e = 0; e < mGeom->numbElems; ++e) {
    if (!gb.Has(e)) continue;
    const ELEMENT* el = mGeom->ElemAt(e);
    seen.clear();
    for (long k = 0; k < el->numbSets; ++k) {
      for (int l = mEdgeList.FirstLink(mGeom->sets[el->start + k]); l != -1; l = mEdgeList.mLinks.fItems[l].mNext) {
        const int ei = mEdgeList.mLinks.fItems[l].mEdge;
        const MEEdge* ed = mEdgeList.Edge(ei);
        if (ed->mPoly2 == -1 || !gb.Has(ed->mPoly1) || !gb.Has(ed->mPoly2)) continue;
        // The same edge can be met from both of its ends, so repeats are dropped to keep the count
        // true.
        bool dup = false;
        for (int s : seen) dup = dup || s == ei;
        if (!dup) seen.push_back(ei);
      }
    }
    // A strip's end meets one inner edge and its middle polygons at least two. A row of quads 2 to
    // 5 shrinks to 3 and 4; a pair, or a polygon on its own, vanishes.
    if (seen.size() <= 1) remove.Add(e);
  }
  for (long e : remove.order) gb.Clear(e);
}

void MEGeom::PolyGroupAddOrRemoveWithBitArray(const char* group, bool remove, BBitArray& elements) {
  if (!mGeom) return;
  const GroupBit gb(mGeom, group);
  if (!gb.Valid()) return;
  for (long e = 0; e < mGeom->numbElems; ++e) {
    // A clear bit means the element keeps its membership, in both the add and the remove case.
    if (!elements.GetBit(static_cast<int>(e))) continue;
    if (remove) gb.Clear(e);
    else gb.Set(e);
  }
}

// Vertex selections ----------------------------------------------------------

void MEGeom::VertexGroupGrowSelection(BBitArray& bits) {
  if (!mGeom) return;
  Collected add(mGeom->numbVerts);
  for (long v = 0; v < mGeom->numbVerts; ++v) {
    if (!bits.GetBit(static_cast<int>(v))) continue;
    for (int l = mEdgeList.FirstLink(v); l != -1; l = mEdgeList.mLinks.fItems[l].mNext) {
      const MEEdge* ed = mEdgeList.Edge(mEdgeList.mLinks.fItems[l].mEdge);
      // Adding both ends saves finding out which one is v; setting v's bit again changes nothing.
      add.Add(ed->mV1);
      add.Add(ed->mV2);
    }
  }
  for (long v : add.order) bits.SetBit(static_cast<int>(v));
}

void MEGeom::VertexGroupShrinkSelection(BBitArray& bits) {
  if (!mGeom) return;
  Collected remove(mGeom->numbVerts);
  for (long v = 0; v < mGeom->numbVerts; ++v) {
    if (!bits.GetBit(static_cast<int>(v))) continue;
    for (int l = mEdgeList.FirstLink(v); l != -1; l = mEdgeList.mLinks.fItems[l].mNext) {
      const MEEdge* ed = mEdgeList.Edge(mEdgeList.mLinks.fItems[l].mEdge);
      const long other = static_cast<long>(ed->mV1) == v ? ed->mV2 : ed->mV1;
      // One unselected vertex at the far end of an edge is enough for removal. A vertex without
      // edges stays selected.
      if (!bits.GetBit(static_cast<int>(other))) {
        remove.Add(v);
        break;
      }
    }
  }
  for (long v : remove.order) bits.ClearBit(static_cast<int>(v));
}

void MEGeom::VertexGroupGrowSelectionEdgeLoop(BBitArray& bits) {
  if (!mGeom) return;
  auto selectedCorners = [&](long poly) {
    // The -1 for a polygon that does not exist can never pass the test for exactly one selected
    // corner.
    if (poly < 0 || poly >= mGeom->numbElems) return -1;
    const ELEMENT* el = mGeom->ElemAt(poly);
    int n = 0;
    for (long k = 0; k < el->numbSets; ++k)
      if (bits.GetBit(static_cast<int>(mGeom->sets[el->start + k]))) ++n;
    return n;
  };
  Collected add(mGeom->numbVerts);
  for (long v = 0; v < mGeom->numbVerts; ++v) {
    if (!bits.GetBit(static_cast<int>(v))) continue;
    for (int l = mEdgeList.FirstLink(v); l != -1; l = mEdgeList.mLinks.fItems[l].mNext) {
      const MEEdge* ed = mEdgeList.Edge(mEdgeList.mLinks.fItems[l].mEdge);
      const long w = static_cast<long>(ed->mV1) == v ? ed->mV2 : ed->mV1;
      if (bits.GetBit(static_cast<int>(w)) || ed->mPoly2 == -1) continue;
      // The edge continues the line only if v is the sole selected corner of both polygons beside
      // it. With vertices 1, 2 and 3 selected along a grid line, the edge from 3 to 4 passes; the
      // edges going sideways from 3 border a polygon that also holds 2.
      if (selectedCorners(ed->mPoly1) != 1 || selectedCorners(ed->mPoly2) != 1) continue;
      add.Add(w);
      // Each selected vertex adds at most one neighbour per call, so a single selected vertex
      // grows in one direction.
      break;
    }
  }
  for (long v : add.order) bits.SetBit(static_cast<int>(v));
}

void MEGeom::VertexGroupShrinkSelectionEdgeLoop(BBitArray& bits) {
  if (!mGeom) return;
  Collected remove(mGeom->numbVerts);
  for (long v = 0; v < mGeom->numbVerts; ++v) {
    if (!bits.GetBit(static_cast<int>(v))) continue;
    int neighbours = 0;
    for (int l = mEdgeList.FirstLink(v); l != -1; l = mEdgeList.mLinks.fItems[l].mNext) {
      const MEEdge* ed = mEdgeList.Edge(mEdgeList.mLinks.fItems[l].mEdge);
      const long other = static_cast<long>(ed->mV1) == v ? ed->mV2 : ed->mV1;
      if (other != v && bits.GetBit(static_cast<int>(other))) ++neighbours;
    }
    // An end of a line has one selected neighbour: 1-2-3-4 shrinks to 2-3. A vertex with none
    // stays, unlike a lone polygon in the polygon version.
    if (neighbours == 1) remove.Add(v);
  }
  for (long v : remove.order) bits.ClearBit(static_cast<int>(v));
}

// Mirroring ------------------------------------------------------------------

void MEGeom::PolyGroupMirrorSelection(const char* group, const E_MirrorDirection& direction, const long& mode) {
  if (!mGeom) return;
  const GroupBit gb(mGeom, group);
  if (!gb.Valid()) return;
  std::vector<VERTEX> centres(static_cast<size_t>(mGeom->numbElems));
  for (long e = 0; e < mGeom->numbElems; ++e) {
    const ELEMENT* el = mGeom->ElemAt(e);
    VERTEX c = {0, 0, 0};
    for (long k = 0; k < el->numbSets; ++k) {
      const VERTEX& p = mGeom->verts[mGeom->sets[el->start + k]];
      c.x += p.x;
      c.y += p.y;
      c.z += p.z;
    }
    // An element without corners keeps the origin as its centre, which avoids a division by zero.
    if (el->numbSets > 0) {
      const float n = static_cast<float>(el->numbSets);
      c = {c.x / n, c.y / n, c.z / n};
    }
    centres[static_cast<size_t>(e)] = c;
  }
  const std::vector<long> match = MirrorMatches(centres, static_cast<int>(direction));
  for (size_t e = 0; e < match.size(); ++e) {
    if (match[e] < 0) continue;
    // Partners are on the source side and changes go to elements off it, so the order of this loop
    // does not affect the result.
    const bool m = gb.Has(match[e]);
    // The two mode bits act separately: one copies membership across, the other copies its
    // absence. With both set, a matched element ends up the same as its partner.
    if (m && (mode & kMirrorAddMembers)) gb.Set(static_cast<long>(e));
    if (!m && (mode & kMirrorRemoveMembers)) gb.Clear(static_cast<long>(e));
  }
}

void MEGeom::VertexGroupMirrorSelection(BBitArray& bits, const E_MirrorDirection& direction, const long& mode) {
  if (!mGeom) return;
  const std::vector<VERTEX> points(mGeom->verts, mGeom->verts + mGeom->numbVerts);
  const std::vector<long> match = MirrorMatches(points, static_cast<int>(direction));
  for (size_t v = 0; v < match.size(); ++v) {
    if (match[v] < 0) continue;
    // Reads the bit of a source-side vertex, which this loop never changes.
    const bool m = bits.GetBit(static_cast<int>(match[v]));
    if (m && (mode & kMirrorAddMembers)) bits.SetBit(static_cast<int>(v));
    if (!m && (mode & kMirrorRemoveMembers)) bits.ClearBit(static_cast<int>(v));
  }
}

// Groups from other geometries ----------------------------------------------

int MEGeom::CreateGroupsByProximity(MEGeom* source) {
  if (!source || !source->mGeom || !mGeom) return -1;
  ComputePolyCenters();
  source->ComputePolyCenters();
  GEOM* src = source->mGeom;
  if (src->numbElems > 0) {
    for (long i = 0; i < mGeom->numbElems; ++i) {
      const VERTEX c = PolyCenter(static_cast<int>(i));
      // Holds a squared distance, so 1e8 stands for 10,000 units. When no source centre is nearer
      // than that, the groups come from source element 0.
      float best = 1e8f;
      long chosen = 0;
      for (long j = 0; j < src->numbElems; ++j) {
        const VERTEX s = source->PolyCenter(static_cast<int>(j));
        const float dx = s.x - c.x;
        const float dy = s.y - c.y;
        const float dz = s.z - c.z;
        const float d = dx * dx + dy * dy + dz * dz;
        // The strict comparison leaves a tie with the lower source index. Each target element is
        // tested against the whole source, so time grows with the product of the two element
        // counts.
        if (d < best) {
          best = d;
          chosen = j;
        }
      }
      AddGroupsByName(mGeom, src, i, GroupIndices(src, chosen));
    }
  }
  // Centres computed before this call are dropped too, so ComputePolyCenters must run again before
  // PolyCenter is next used.
  ClearPolyCenters();
  source->ClearPolyCenters();
  return 0;
}

int MEGeom::CopyGroupsAndMaterials(MEGeom* source) {
  if (!source || !source->mGeom || !mGeom) return -1;
  GEOM* src = source->mGeom;
  // Elements are paired by index alone, so the two meshes need equal counts; their shapes are not
  // compared.
  if (src->numbElems != mGeom->numbElems) return -1;
  if (src != mGeom) {
    const BArray<BGeomMaterial> copy(src->Materials());
    mGeom->SetMaterials(copy);
  }
  // Clears the material object of every entry, also when source and target share one mesh.
  for (long i = 0; i < mGeom->NumMaterials(); ++i) mGeom->SetMaterialMtl(i, nullptr);
  for (long e = 0; e < mGeom->numbElems; ++e) {
    // Groups are added to those the element already has, while the material index below is
    // replaced.
    AddGroupsByName(mGeom, src, e, GroupIndices(src, e));
    mGeom->ElemAt(e)->material = src->ElemAt(e)->material;
  }
  return 0;
}

// Polygon centres and edges --------------------------------------------------

void MEGeom::ComputePolyCenters() {
  if (!mGeom) return;
  ClearPolyCenters();
  mPolyCenters = static_cast<VERTEX*>(MEM_Calloc(mGeom->numbElems, sizeof(VERTEX), 0));
  if (mPolyCenters && mGeom->numbElems > 0) GEOM_CalcPolyCentroids(mGeom, mPolyCenters, nullptr);
}

VERTEX MEGeom::PolyCenter(int element) {
  // Checked against the size of the centre array itself, not the mesh, so the read stays in bounds
  // if the element count has changed since. The origin returned on failure looks the same as a
  // real centre there.
  if (!mPolyCenters || element < 0 || element >= MEM_NumbBlocks(mPolyCenters)) return VERTEX{0, 0, 0};
  return mPolyCenters[element];
}

int MEGeom::FindClosestUnflaggedEdge(VERTEX* point) {
  if (!mGeom || !point) return -1;
  // A squared distance, about 1.05 million units; edges at or beyond it are not found.
  const double limit = 1.1111111e12;
  double best = limit;
  int found = -1;
  for (long i = 0; i < mEdgeList.NumEdges(); ++i) {
    const MEEdge* ed = mEdgeList.Edge(i);
    // The mark is not set here, so repeated calls return the same edge until the caller marks it.
    if (ed->mFlags & kEdgeMarked) continue;
    if (ed->mV1 >= static_cast<uint32_t>(mGeom->numbVerts) || ed->mV2 >= static_cast<uint32_t>(mGeom->numbVerts))
      continue;
    const VERTEX& a = mGeom->verts[ed->mV1];
    const VERTEX& b = mGeom->verts[ed->mV2];
    // Distance is taken to the edge's midpoint, not its nearest point. For an edge from (0,0,0) to
    // (4,0,0) and the point (2,3,0), d is 9.
    const double dx = (a.x + b.x) * 0.5 - point->x;
    const double dy = (a.y + b.y) * 0.5 - point->y;
    const double dz = (a.z + b.z) * 0.5 - point->z;
    const double d = dx * dx + dy * dy + dz * dz;
    if (d < best) {
      best = d;
      found = static_cast<int>(i);
    }
  }
  return found;
}
