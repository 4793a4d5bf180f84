/*
 * Builds a half-edge mesh from vertices and index lists, simplifies it by collapsing edges and
 * turns it into a GEOM. Vertices at one position form a colocal ring, and edges are matched across
 * the whole ring, so faces join over texture seams. The usual order is addVertex, linkColocals,
 * addFace, linkBoundary, then collapseEdge and toBGeom. The edge map holds both half-edges of a
 * pair, while the edges array lists just the first one made. Collapsed parts stay allocated, with
 * their links cleared, until clear().
 */
#include "BHalfEdge.h"

#include <new>
#include <vector>

#include "BMap.h"
#include "GEOM.h"
#include "MATH.h"
#include "MEM.h"

namespace BHalfEdge {

namespace {

VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }

VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return VERTEX{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Every vertex of v's colocal ring, starting with v.
template <class F>
void ForRing(Vertex* v, F f) {
  if (!v) return;
  Vertex* r = v;
  do {
    // Read before the call, so that f may change r's links.
    Vertex* next = r->next;
    f(r);
    r = next;
  } while (r && r != v);
}

// The half-edges around a vertex from start: r, then r's pair's next, until
// back at start. Stops early at a missing pair or next (an unlinked boundary)
// and after limit steps, so a broken structure cannot make it loop forever.
template <class F>
void ForAround(Edge* start, unsigned limit, F f) {
  Edge* r = start;
  for (unsigned steps = 0; r && steps <= limit; ++steps) {
    f(r);
    if (!r->pair || !r->pair->next) return;
    r = r->pair->next;
    if (r == start) return;
  }
}

// The half-edge whose next is e, found by walking e's loop; null when the loop
// is open or longer than limit.
Edge* LoopPrevious(Edge* e, unsigned limit) {
  Edge* q = e;
  for (unsigned steps = 0; q && steps <= limit; ++steps) {
    if (q->next == e) return q;
    q = q->next;
  }
  return nullptr;
}

// Number of half-edges in the loop from e; 0 when the loop is not closed.
unsigned LoopLength(const Edge* e, unsigned limit) {
  // Callers pass the number of half-edges in the map as the limit, which no sound loop exceeds; a
  // walk that runs past it has entered a cycle that misses e.
  unsigned n = 0;
  const Edge* q = e;
  do {
    if (!q || n > limit) return 0;
    ++n;
    q = q->next;
  } while (q != e);
  return n;
}

}  // namespace

// ---- faces and edges -------------------------------------------------------

float Face::area() const {
  if (!edge) return 0.0f;
  const VERTEX p0 = edge->vertex->pos;
  float sum = 0.0f;
  // Sums a fan of triangles around the first corner, each cross product being twice a triangle's
  // area. A unit square gives 1 + 1, then 0 for the last step, whose triangle has p0 twice, and
  // half of that is 1. A concave outline comes out too large, since the parts are added without
  // sign.
  for (const Edge* h = edge->next; h && h != edge && h->next; h = h->next) {
    const VERTEX c = Cross(Sub(h->vertex->pos, p0), Sub(h->next->vertex->pos, p0));
    sum += MATH_FastSqrtI(Dot(c, c));
  }
  return sum * 0.5f;
}

VERTEX Face::normal() const {
  VERTEX zero = {0.0f, 0.0f, 0.0f};
  if (!edge || !edge->prev) return zero;
  VERTEX pts[4];
  int n = 0;
  // Starts one corner early, so that the walk comes back to this point at its end. Corners equal
  // to the one before are skipped: triangle A, B, C collects C, A, B, C, drops the last and uses
  // C, A, B. If A equals B, just C and A remain and the result is zero.
  pts[n++] = edge->prev->vertex->pos;
  const Edge* h = edge;
  do {
    const VERTEX p = h->vertex->pos;
    const VERTEX d = Sub(p, pts[n - 1]);
    if (Dot(d, d) != 0.0f) {
      pts[n++] = p;
      // Three points are enough once a fourth shows the list goes on.
      if (n == 4) break;
    }
    h = h->next;
  } while (h && h != edge);
  --n;  // the last collected point is dropped
  if (n < 3) return zero;
  VERTEX c = Cross(Sub(pts[1], pts[0]), Sub(pts[2], pts[0]));
  const float s = MATH_FastSqrtInv(Dot(c, c));
  return VERTEX{c.x * s, c.y * s, c.z * s};
}

VERTEX Face::trg_centroid() const {
  VERTEX zero = {0.0f, 0.0f, 0.0f};
  // Uses the first three corners, whatever the length of the loop.
  if (!edge || !edge->next || !edge->next->next) return zero;
  const VERTEX& a = edge->vertex->pos;
  const VERTEX& b = edge->next->vertex->pos;
  const VERTEX& c = edge->next->next->vertex->pos;
  const float sx = a.x + b.x + c.x, sy = a.y + b.y + c.y, sz = a.z + b.z + c.z;
  const double third = 1.0 / 3.0;
  return VERTEX{static_cast<float>(sx * third), static_cast<float>(sy * third), static_cast<float>(sz * third)};
}

VERTEX Edge::midPoint() const {
  // The end of a half-edge is the origin of its next, so next must be set, here and in length().
  const VERTEX& a = vertex->pos;
  const VERTEX& b = next->vertex->pos;
  return VERTEX{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
}

float Edge::length() const {
  const VERTEX d = Sub(next->vertex->pos, vertex->pos);
  return MATH_FastSqrtI(Dot(d, d));
}

// ---- mesh -----------------------------------------------------------------

Mesh::Mesh() : colocalCount(0) {}

Mesh::Mesh(const Mesh* source) : colocalCount(0) {
  if (!source) return;
  for (unsigned i = 0; i < source->vertices.size(); ++i) {
    const Vertex* s = source->vertices[i];
    // Vertices are numbered by position in the copy, while the corners below carry the source's
    // ids; the two agree when the source's ids are positions too, as addVertex(pos) makes them.
    Vertex* v = addVertex(i, s->pos);
    if (!v) break;
    v->normal = s->normal;
    v->u = s->u;
    v->v = s->v;
  }
  // The colocal rings are not copied. Every new vertex is alone in its ring, so the faces added
  // below are paired through equal vertex ids and not across seams.
  colocalCount = vertices.size();
  const unsigned limit = static_cast<unsigned>(source->edgeMap.count());
  Array<unsigned> ids;
  for (unsigned f = 0; f < source->faces.size(); ++f) {
    const Edge* e = source->faces[f]->edge;
    // Faces without a loop have no corners to copy.
    if (!e || LoopLength(e, limit) == 0) continue;
    ids.clear();
    const Edge* h = e;
    do {
      if (!h->vertex) break;
      ids.push_back(h->vertex->id);
      h = h->next;
    } while (h != e);
    // A corner without a vertex stops the walk short of e and the face is skipped. If e itself has
    // none, ids is empty and addFace refuses it.
    if (h == e) addFace(ids);
  }
}

Mesh::~Mesh() {
  clear();
  vertices.release();
  edges.release();
  faces.release();
  edgeMap.setRawCapacity(0);
}

void Mesh::clear() {
  for (unsigned i = 0; i < vertices.size(); ++i) delete vertices[i];
  // Half-edges are deleted through the map, because the edges array lacks the second half of each
  // pair. This has to come before the map drops its table. A next of -2 marks a slot without an
  // entry.
  if (edgeMap.fTable) {
    for (int i = 0; i < edgeMap.tableSize(); ++i)
      if (edgeMap.fTable[i].next != -2) delete edgeMap.fTable[i].value;
  }
  edgeMap.setRawCapacity(0);
  for (unsigned i = 0; i < faces.size(); ++i) delete faces[i];
  vertices.clear();
  edges.clear();
  faces.clear();
}

Vertex* Mesh::addVertex(const VERTEX& pos) { return addVertex(vertices.size(), pos); }

Vertex* Mesh::addVertex(unsigned id, const VERTEX& pos) {
  Vertex* v = new (std::nothrow) Vertex;
  if (!v) return nullptr;
  v->id = id;
  v->edge = nullptr;
  // A ring of one: ForRing and linkColocals rely on these links never being null.
  v->next = v->prev = v;
  v->pos = pos;
  v->normal = VERTEX{0.0f, 0.0f, 0.0f};
  v->u = v->v = 0.0f;
  if (!vertices.push_back(v)) {
    delete v;
    return nullptr;
  }
  return v;
}

// Joins vertices of exactly equal position, without a tolerance. Run it once, while every vertex
// is still alone in its ring, and before adding faces, since addEdge finds opposites through the
// rings that exist at that moment.
void Mesh::linkColocals() {
  HashMap<VERTEX, Vertex*, hash<VERTEX> > seen;
  seen.setRawCapacity(static_cast<int>(vertices.size() * 3 / 2));
  for (unsigned i = 0; i < vertices.size(); ++i) {
    Vertex* v = vertices[i];
    // -0 and +0 are the same place (and equal keys) but differ in their
    // bytes, which the hash reads; adding +0 turns -0 into +0 (a mirrored
    // mesh has -0 on its mirror plane), so equal positions meet in the map.
    const VERTEX key = {v->pos.x + 0.0f, v->pos.y + 0.0f, v->pos.z + 0.0f};
    const int k = seen.findIndex(key);
    if (k >= 0) {
      Vertex* head = seen.fTable[k].value;
      // Inserts v right after the first vertex found at this place: A, then B, then C at one
      // position give the ring A, C, B.
      v->next = head->next;
      v->prev = head;
      head->next->prev = v;
      head->next = v;
    } else {
      seen.add(key, v);
    }
  }
  colocalCount = static_cast<unsigned>(seen.count());
}

Face* Mesh::addFace() {
  Face* f = new (std::nothrow) Face;
  if (!f) return nullptr;
  f->id = faces.size();
  f->edge = nullptr;
  if (!faces.push_back(f)) {
    delete f;
    return nullptr;
  }
  return f;
}

Face* Mesh::addFace(unsigned a, unsigned b, unsigned c) {
  const unsigned idx[3] = {a, b, c};
  return addFaceFromBuffer(idx, 3);
}

Face* Mesh::addFace(unsigned a, unsigned b, unsigned c, unsigned d) {
  const unsigned idx[4] = {a, b, c, d};
  return addFaceFromBuffer(idx, 4);
}

Face* Mesh::addFace(const Array<unsigned>& indices) { return addFace(indices, 0, indices.size()); }

Face* Mesh::addFace(const Array<unsigned>& indices, unsigned first, unsigned count) {
  // Subtracting avoids the overflow that first + count could have: with 6 indices, first 4 and
  // count 3, 3 > 2 refuses the face.
  if (first > indices.size() || count > indices.size() - first) return nullptr;
  return addFaceFromBuffer(indices.fData + first, count);
}

bool Mesh::canAddFace(const Array<unsigned>& indices, unsigned first, unsigned count) const {
  if (first > indices.size() || count > indices.size() - first) return false;
  return canAddFaceFromBuffer(indices.fData + first, count);
}

// Tests every side before anything is created, so a refused face leaves the mesh unchanged. A
// single index is refused too, as an edge from a vertex to itself.
bool Mesh::canAddFaceFromBuffer(const unsigned* idx, unsigned count) const {
  if (count == 0) return false;
  for (unsigned k = 0; k < count; ++k) {
    const unsigned a = idx[k];
    const unsigned b = idx[(k + 1) % count];
    // An index without a vertex would leave a half-edge without an origin.
    if (!vertexAt(a) || !vertexAt(b)) return false;
    if (!canAddEdge(a, b)) return false;
  }
  return true;
}

Face* Mesh::addFaceFromBuffer(const unsigned* idx, unsigned count) {
  if (!canAddFaceFromBuffer(idx, count)) return nullptr;
  Face* f = addFace();
  if (!f) return nullptr;
  Edge* firstEdge = nullptr;
  Edge* last = nullptr;
  for (unsigned k = 0; k < count; ++k) {
    // The last corner connects back to the first: indices 4, 7, 9 make the half-edges 4-7, 7-9 and
    // 9-4.
    Edge* e = addEdge(idx[k], idx[(k + 1) % count]);
    if (!e) break;  // out of memory: the face keeps what was made
    e->face = f;
    if (!firstEdge) {
      firstEdge = e;
    } else {
      last->next = e;
      e->prev = last;
    }
    last = e;
  }
  if (firstEdge) {
    last->next = firstEdge;
    firstEdge->prev = last;
  }
  f->edge = firstEdge;
  return f;
}

Edge* Mesh::addEdge(unsigned i, unsigned j) {
  Vertex* origin = vertexAt(i);
  if (!origin || !vertexAt(j)) return nullptr;
  Edge* e = new (std::nothrow) Edge;
  if (!e) return nullptr;
  e->next = e->prev = e->pair = nullptr;
  e->vertex = origin;
  e->face = nullptr;
  Edge* opposite = findEdge(j, i);
  if (opposite) {
    // The first half-edge of a pair gets an even id and its opposite the odd one after it: with 3
    // edges listed, 6 and later 7.
    e->id = opposite->id + 1;
  } else {
    e->id = 2 * edges.size();
    e->pair = nullptr;
  }
  if (!opposite && !edges.push_back(e)) {
    delete e;
    return nullptr;
  }
  if (!edgeMap.add(Key{i, j}, e)) {
    // Takes back the push above, so that the array keeps no pointer to the deleted half-edge.
    if (!opposite) --edges.fSize;
    delete e;
    return nullptr;
  }
  if (opposite) {
    e->pair = opposite;
    opposite->pair = e;
    // A vertex gets its edge here once a pair exists. Vertices that touch only unpaired half-edges
    // have none until linkBoundary().
    ForRing(opposite->vertex, [opposite](Vertex* v) { v->edge = opposite; });
  }
  return e;
}

bool Mesh::canAddEdge(unsigned i, unsigned j) const {
  // Refuses edges without length, between one vertex and itself or two colocal ones, and a
  // direction already in use. After face 0, 1, 2, a face 0, 1, 3 is refused for its second 0-1,
  // while 1, 0, 3 fits as the neighbour across that edge. So an edge has at most two faces.
  if (i == j) return false;
  Vertex* a = vertexAt(i);
  Vertex* b = vertexAt(j);
  if (a && b) {
    bool colocal = false;
    ForRing(a, [&](Vertex* r) { colocal = colocal || r == b; });
    if (colocal) return false;
  }
  return findEdge(i, j) == nullptr;
}

Edge* Mesh::findEdge(unsigned i, unsigned j) const {
  Vertex* vi = vertexAt(i);
  Vertex* vj = vertexAt(j);
  if (!vi || !vj) return nullptr;
  Edge* found = nullptr;
  // Tries every pairing of the two rings, since the face on the other side of a seam was added
  // with other vertex ids at the same positions.
  ForRing(vi, [&](Vertex* a) {
    if (found) return;
    ForRing(vj, [&](Vertex* b) {
      if (found) return;
      const int k = edgeMap.findIndex(Key{a->id, b->id});
      if (k >= 0) found = edgeMap.fTable[k].value;
    });
  });
  return found;
}

bool Mesh::linkBoundary() {
  // 1. A face-less opposite for every unpaired half-edge.
  for (unsigned i = 0; i < edges.size(); ++i) {
    Edge* e = edges[i];
    if (e->pair || !e->next || !e->next->vertex || !e->vertex) continue;
    const unsigned endId = e->next->vertex->id;
    Vertex* origin = vertexAt(endId);
    Edge* b = new (std::nothrow) Edge;
    if (!b) return false;
    // The opposite runs from e's end back to its origin. It goes into the map but not into the
    // edges array, which keeps one entry per pair.
    b->id = e->id + 1;
    b->next = b->prev = nullptr;
    b->vertex = origin;
    b->face = nullptr;
    if (!edgeMap.add(Key{endId, e->vertex->id}, b)) {
      delete b;
      return false;
    }
    e->pair = b;
    b->pair = e;
  }
  // 2. Link the boundary loops.
  for (unsigned i = 0; i < edges.size(); ++i) {
    Edge* e = edges[i];
    // Needs all opposites from step 1, because the walk to the next boundary half-edge crosses
    // from pair to pair.
    if (e->pair && !e->pair->face) linkBoundaryEdge(e->pair);
  }
  // 3. No vertex may touch more than two boundary half-edges.
  const unsigned limit = static_cast<unsigned>(edgeMap.count());
  bool ok = true;
  for (unsigned i = 0; i < vertices.size(); ++i) {
    unsigned n = 0;
    ForAround(vertices[i]->edge, limit, [&n](Edge* r) {
      // An inner vertex counts 0. One on a plain border counts 2: the half-edge leaving it along
      // the border and the one whose opposite has no face. More means that several borders meet at
      // the vertex.
      if (!r->face || !r->pair || !r->pair->face) ++n;
    });
    if (n > 2) ok = false;
  }
  return ok;
}

void Mesh::linkBoundaryEdge(Edge* b) {
  if (!b || !b->pair) return;
  const unsigned limit = static_cast<unsigned>(edgeMap.count());
  // Turns around the vertex where b ends. r starts there; the half-edge before r in its loop
  // arrives there, so that one's pair starts there again, one face further on. The first r without
  // a face continues the border after b.
  Edge* r = b->pair;
  for (unsigned steps = 0; r && r->face; ++steps) {
    Edge* p = steps <= limit ? LoopPrevious(r, limit) : nullptr;
    // An open loop or a fan that never reaches the boundary: leave b unlinked.
    if (!p) return;
    r = p->pair;
  }
  if (!r) return;
  b->next = r;
  r->prev = b;
  // Makes walks around a border vertex start at its border half-edge.
  if (b->vertex && b->vertex->edge != b) ForRing(b->vertex, [b](Vertex* v) { v->edge = b; });
}

// Removes a loop of two half-edges, e and n, that has no area left. n runs the same way as e's
// pair p, so it takes p's place in the neighbouring loop and takes over p's face, and the outer
// sides of the two now meet directly.
void Mesh::collapseLoop(Edge* e) {
  if (!e || !e->next || !e->pair) return;
  Edge* n = e->next;
  Edge* p = e->pair;
  if (!p->next || !p->prev) return;
  n->next = p->next;
  p->next->prev = n;
  p->prev->next = n;
  n->prev = p->prev;
  // A face without an edge counts as removed; the mesh copy and toBGeom skip it.
  if (n->face) n->face->edge = nullptr;
  n->face = p->face;
  if (e->vertex) {
    Edge* np = n->pair;
    ForRing(e->vertex, [np](Vertex* v) { v->edge = np; });
    ForRing(p->vertex, [n](Vertex* v) { v->edge = n; });
  }
  if (p->face && p->face->edge == p) p->face->edge = n;
  e->vertex = nullptr;
  e->face = nullptr;
  p->vertex = nullptr;
  p->face = nullptr;
}

namespace {

bool SameRing(Vertex* a, Vertex* b) {
  bool same = false;
  ForRing(a, [&](Vertex* r) { same = same || r == b; });
  return same;
}

// The far corner of a triangle loop, which the collapse of its edge from
// removes with the loop; null for a longer or broken loop.
Vertex* TriangleApex(Edge* from) {
  if (!from->next || !from->next->next || from->next->next->next != from || !from->prev) return nullptr;
  return from->prev->vertex;
}

// True when merging e's origin into its end would fold the surface onto
// itself: the two ends share a neighbour that is not the far corner of a
// triangle beside the edge, so their two edges to it would become one edge
// with four sides (and faces lying back to back) that no walk around a
// vertex reaches whole any more.
bool CollapseWouldFold(Edge* e, unsigned limit) {
  Vertex* v0 = e->vertex;
  Vertex* v1 = e->pair->vertex;
  Vertex* apexE = TriangleApex(e);
  Vertex* apexT = TriangleApex(e->pair);
  // The neighbour at the far end of r, taken from its pair or, without one, from the next
  // half-edge in the loop.
  auto endOf = [](Edge* r) -> Vertex* { return r->pair ? r->pair->vertex : r->next ? r->next->vertex : nullptr; };
  std::vector<Vertex*> around0;
  ForAround(e, limit, [&](Edge* r) {
    Vertex* w = endOf(r);
    if (w && !SameRing(w, v0) && !SameRing(w, v1)) around0.push_back(w);
  });
  bool fold = false;
  ForAround(e->pair, limit, [&](Edge* r) {
    Vertex* w = endOf(r);
    if (fold || !w || SameRing(w, v0) || SameRing(w, v1)) return;
    // With triangles 0, 1, 2 and 1, 0, 3 beside edge 0-1, the neighbours 2 and 3 are shared by
    // both ends and allowed; a further shared neighbour 5 means a fold.
    if ((apexE && SameRing(w, apexE)) || (apexT && SameRing(w, apexT))) return;
    for (Vertex* u : around0)
      if (SameRing(u, w)) fold = true;
  });
  return fold;
}

}  // namespace

// Merges the origin of e into its end, which keeps its position. Every refusal comes before the
// first change, so false leaves the mesh as it was.
bool Mesh::collapseEdge(Edge* e) {
  if (!e || !e->pair) return false;
  Edge* t = e->pair;
  Edge* en = e->next;
  Edge* tn = t->next;
  // Both loops must be closed for the unlinking below.
  if (!en || !tn || !e->prev || !t->prev) return false;
  Face* fe = e->face;
  Face* ft = t->face;
  Vertex* v0 = e->vertex;
  Vertex* v1 = en->vertex;
  const unsigned limit = static_cast<unsigned>(edgeMap.count());
  if (v0 && v1 && CollapseWouldFold(e, limit)) return false;
  // Must run while e and t are still linked, because the walk around v0 passes through them.
  if (v0 && v0->edge) ForAround(v0->edge, limit, [v1](Edge* r) { r->vertex = v1; });
  // Where the two sides of the edge hold different colocal vertices, the half-edges around t's
  // origin are given one common vertex as well, the one tn has after the walk above.
  if ((e->vertex != tn->vertex || en->vertex != t->vertex) && t->vertex && t->vertex->edge) {
    Vertex* target = tn->vertex;
    ForAround(t->vertex->edge, limit, [target](Edge* r) { r->vertex = target; });
  }
  e->prev->next = en;
  en->prev = e->prev;
  t->prev->next = tn;
  tn->prev = t->prev;
  if (fe && fe->edge == e) fe->edge = en;
  if (ft && ft->edge == t) ft->edge = tn;
  // t is about to be dropped, so v1 needs another half-edge that starts there; en does.
  if (v1 && v1->edge == t) ForRing(v1, [en](Vertex* v) { v->edge = en; });
  if (v0) {
    // Without an edge, v0 and its colocal vertices count as unused, and toBGeom leaves them out.
    ForRing(v0, [](Vertex* v) { v->edge = nullptr; });
    v0->prev->next = v0->next;
    v0->next->prev = v0->prev;
    v0->next = v0->prev = v0;
  }
  e->pair = t->pair = nullptr;
  e->vertex = t->vertex = nullptr;
  e->face = t->face = nullptr;
  // A triangle that lost a side is left with two half-edges and is removed whole. A quad becomes a
  // triangle and stays.
  if (en->next && en->next->next == en) collapseLoop(en);
  if (tn->next && tn->next->next == tn) collapseLoop(tn);
  return true;
}

GEOM* Mesh::toBGeom() const {
  GEOM_Factory factory;
  GEOM* g = factory.CreateGeom(32);
  if (!g) return nullptr;
  BMapIntToInt newIndex(10, 17);
  long used = 0;
  // Numbers the vertices in use without gaps: if vertex 1 of 0, 1, 2 has no edge, 0 stays 0 and 2
  // becomes 1. Colocal vertices stay separate, each with its own texture coordinates. An open mesh
  // needs linkBoundary() first, or corners that touch no paired half-edge have no edge and are
  // left out.
  for (unsigned i = 0; i < vertices.size(); ++i)
    if (vertices[i]->edge) newIndex[static_cast<int>(vertices[i]->id)] = static_cast<int>(used++);
  const unsigned limit = static_cast<unsigned>(edgeMap.count());
  long elemCount = 0, cornerCount = 0;
  // Counts what the second face loop below writes. Both must skip the same faces, or the filled
  // arrays would not match their sizes.
  for (unsigned f = 0; f < faces.size(); ++f) {
    const Edge* e = faces[f]->edge;
    if (!e || !e->vertex) continue;
    const unsigned n = LoopLength(e, limit);
    if (n < 3) continue;
    ++elemCount;
    cornerCount += n;
  }
  g->flags = 0;
  g->numbVerts = used;
  g->numbSets = cornerCount;
  g->numbElems = elemCount;
  g->numbVNormals = 1;
  GEOM_TEXTURE* tex = GEOM_TexAlloc();
  if (!tex) {
    GEOM_Free(g);
    return nullptr;
  }
  g->texture = tex;
  tex->numbTVerts = used;
  tex->numbTSets = cornerCount;
  tex->numbTRanges = elemCount;
  if (g->AllocMembers(false) != 0) {
    GEOM_Free(g);
    return nullptr;
  }
  for (unsigned i = 0; i < vertices.size(); ++i) {
    const Vertex* v = vertices[i];
    if (!v->edge) continue;
    const int k = newIndex.GetValueAt(static_cast<int>(v->id));
    g->verts[k] = v->pos;
    tex->tverts[k].u = v->u;
    tex->tverts[k].v = v->v;
  }
  long elem = 0, corner = 0;
  for (unsigned f = 0; f < faces.size(); ++f) {
    const Edge* e = faces[f]->edge;
    if (!e || !e->vertex) continue;
    const unsigned n = LoopLength(e, limit);
    if (n < 3) continue;
    ELEMENT* el = g->ElemAt(elem);
    std::memset(el, 0, static_cast<size_t>(g->ElemRecordSize()));
    // Elements lie one after another in the corner arrays: a quad followed by a triangle start at
    // 0 and 4. The texture ranges use the same numbers, since each vertex has one texture
    // coordinate.
    el->start = corner;
    el->numbSets = n;
    el->flags = GEOM_ELEM_BACKFACING;
    tex->tranges[elem].start = corner;
    tex->tranges[elem].count = n;
    const Edge* h = e;
    do {
      int k = 0;
      if (!h->vertex || !newIndex.Lookup(static_cast<int>(h->vertex->id), k)) k = 0;
      g->sets[corner] = k;
      // All corners share the single normal set after the loop; the normals stored in the mesh's
      // vertices are not carried over.
      g->normalSets[corner] = 0;
      tex->tsets[corner] = k;
      ++corner;
      h = h->next;
    } while (h != e);
    ++elem;
  }
  g->vnormals[0] = VERTEX{0.0f, 0.0f, 1.0f};
  GEOM_VerifyAndFix(g);
  return g;
}

}  // namespace BHalfEdge
