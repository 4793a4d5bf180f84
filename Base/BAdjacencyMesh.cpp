/*
 * Builds a triangle mesh whose vertices, half-edges and faces point at one another, then
 * simplifies it by merging vertices and folding up the triangles that collapse. Vertices and
 * texture vertices go in first; InFace turns their indices into pointers and lets neighbouring
 * faces share edges. A contraction collects the faces around the merging vertices, moves the
 * surviving vertex, redirects the other vertices' edges to it, and last runs RemoveDegeneracy over
 * the collected faces. Killed elements stay in the mesh arrays with a complemented id, so code
 * that walks those arrays has to test the sign of the id.
 */
#include "BAdjacencyMesh.h"

#include "MATH.h"

namespace {

template <class T>
void RemoveFirst(BArray<T>& list, const T& x) {
  for (long i = 0; i < list.fCount; ++i) {
    if (list.fItems[i] == x) {
      list.Remove(i);
      return;
    }
  }
}

float Distance(const BAdjacencyMesh::Vertex* v, const VERTEX& p) {
  const float dx = v->x - p.x, dy = v->y - p.y, dz = v->z - p.z;
  return MATH_FastSqrtI(dx * dx + dy * dy + dz * dz);
}

// Interpolation weight dA / (dA + dB); an even split when both distances are 0.
float Weight(float dA, float dB) { return dA + dB > 0.0f ? dA / (dA + dB) : 0.5f; }

// The complement is used rather than a minus sign so that id 0 also turns negative: 0 becomes -1
// and 5 becomes -6. The sign test keeps a second kill from reviving the element.
void KillTVertex(BAdjacencyMesh::TVertex* t) {
  if (t && t->id >= 0) t->id = ~t->id;
}

}  // namespace

// ---- plane ----------------------------------------------------------------

void BAdjacencyMesh::Plane::CalcFrom(const VERTEX& p0, const VERTEX& p1, const VERTEX& p2) {
  const float ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
  const float vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
  float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  // Scales the cross product towards unit length, then picks d so that a*x + b*y + c*z + d is 0 at
  // p0. For the points (0,0,2), (1,0,2), (0,1,2) the normal is (0,0,1) and d is -2. Swapping two
  // points flips the normal.
  const float s = MATH_FastSqrtInv(nx * nx + ny * ny + nz * nz);
  a = nx * s;
  b = ny * s;
  c = nz * s;
  d = -(a * p0.x + b * p0.y + c * p0.z);
}

// ---- vertex ---------------------------------------------------------------

void BAdjacencyMesh::Vertex::UnlinkEdge(Edge* e) { RemoveFirst(edges, e); }

void BAdjacencyMesh::Vertex::Kill() {
  if (id >= 0) id = ~id;
  edges.fCount = 0;
}

// Hands all edges leaving this vertex to the other one. An edge that joined the two ends up with
// both halves starting at the survivor, which is the collapsed state MaybeFixFace looks for.
void BAdjacencyMesh::Vertex::RemapTo(Vertex* to) {
  if (to == this) return;
  // RemapEndpoint appends to to's list only, so this list stays as it is.
  for (long i = 0; i < edges.fCount; ++i) edges.fItems[i]->RemapEndpoint(this, to);
  Kill();
}

// Gives 2 when all edges here have exactly one face, 1 when some do and 0 when none does. Four
// edges of which two have a single face give 1; a vertex without edges gives 2, since 0 equals 0.
int BAdjacencyMesh::Vertex::Classify() const {
  long single = 0;
  for (long i = 0; i < edges.fCount; ++i) single += edges.fItems[i]->faces->fCount == 1;
  if (single == edges.fCount) return 2;
  return single > 0 ? 1 : 0;
}

// ---- edge -----------------------------------------------------------------

BAdjacencyMesh::Edge::Edge(Vertex* from, Vertex* to)
    : id(-1), mark(-1), origin(from), tvertex(nullptr), faces(new BArray<Face*>(2, 4)), opposite(nullptr) {
  from->LinkEdge(this);
  // The second half shares this half's face list and is linked into the vertex at the far end, so
  // each vertex lists just the halves that leave it.
  opposite = new Edge(this, to);
}

BAdjacencyMesh::Edge::Edge(Edge* other, Vertex* from)
    : id(-1), mark(-1), origin(from), tvertex(nullptr), faces(other->faces), opposite(other) {
  from->LinkEdge(this);
}

// Deleting one half deletes the pair. The partner's back pointer is cleared first, so its own
// destructor skips this block and the shared face list is freed once.
BAdjacencyMesh::Edge::~Edge() {
  if (opposite) {
    delete faces;
    opposite->opposite = nullptr;
    delete opposite;
  }
}

// A face is listed once even if it is linked again during remapping; Classify and the single-face
// tests rely on this count.
void BAdjacencyMesh::Edge::LinkFace(Face* f) {
  for (long i = 0; i < faces->fCount; ++i)
    if (faces->fItems[i] == f) return;
  faces->Append(f);
}

void BAdjacencyMesh::Edge::UnlinkFace(Face* f) {
  RemoveFirst(*faces, f);
  // An edge that loses its last face dies with it, so unlinking a face can also shorten the edge
  // lists of the two end vertices.
  if (faces->fCount == 0) Kill();
}

// Takes both halves out of their vertices' lists, marks both dead and empties the face list they
// share. Anyone walking one of these lists while calling this must walk a copy or stop afterwards.
void BAdjacencyMesh::Edge::Kill() {
  if (id < 0) return;
  if (origin) origin->UnlinkEdge(this);
  if (opposite && opposite->origin) opposite->origin->UnlinkEdge(opposite);
  id = ~id;
  if (opposite && opposite->id >= 0) opposite->id = ~opposite->id;
  faces->fCount = 0;
}

void BAdjacencyMesh::Edge::RemapEndpoint(Vertex* from, Vertex* to) {
  if (origin == from) {
    origin = to;
    to->LinkEdge(this);
  } else if (opposite->origin == from) {
    opposite->origin = to;
    to->LinkEdge(opposite);
  }
  for (long i = 0; i < faces->fCount; ++i) {
    Plane& p = faces->fItems[i]->plane;
    // A zero normal is the signal for GetPlane to recompute the plane on next use, so a face
    // touched by several remaps is calculated once, after the corners have settled.
    p.a = p.b = p.c = 0.0f;
  }
}

// Moves all faces of this edge over to the other one, then kills this edge. Both should run in the
// same direction, because RemapEdge swaps like half for like half.
void BAdjacencyMesh::Edge::RemapTo(Edge* other) {
  if (other == this) return;
  // RemapEdge links faces to other's list, which may be this very list
  // (other the opposite half), so walk a copy.
  BArray<Face*> list(*faces);
  for (long i = 0; i < list.fCount; ++i) list.fItems[i]->RemapEdge(this, other);
  Kill();
}

int BAdjacencyMesh::Edge::Classify() const { return faces->fCount >= 3 ? 3 : static_cast<int>(faces->fCount); }

// ---- face -----------------------------------------------------------------

BAdjacencyMesh::Face::Face(Edge* e0, Edge* e1, Edge* e2, unsigned long attr)
    : id(-1), mark(-1), edges{e0, e1, e2}, plane{0.0f, 0.0f, 1.0f, 0.0f}, attribute(attr) {
  for (Edge* e : edges) e->LinkFace(this);
  CalcPlane();
}

void BAdjacencyMesh::Face::CalcPlane() {
  plane.CalcFrom(edges[0]->origin->Pos(), edges[1]->origin->Pos(), edges[2]->origin->Pos());
}

void BAdjacencyMesh::Face::Kill() {
  if (id < 0) return;
  // Dead edges have already emptied their face lists. On the living ones this may remove the last
  // face and so kill the edge too.
  for (Edge* e : edges)
    if (e->id >= 0) e->UnlinkFace(this);
  id = ~id;
}

void BAdjacencyMesh::Face::RemapEdge(Edge* from, Edge* to) {
  for (Edge*& slot : edges) {
    if (slot == from) {
      slot = to;
      to->LinkFace(this);
    } else if (slot == from->opposite) {
      // The face uses the reverse half, so it gets the reverse half of the new edge; this keeps
      // the face's corner order. The texture vertex moves along with the slot.
      Edge* t = to->opposite;
      if (slot->tvertex != t->tvertex) t->tvertex = slot->tvertex;
      slot = t;
      t->LinkFace(this);
    }
  }
  plane.a = plane.b = plane.c = 0.0f;
}

// Read planes through here rather than from the field, which may hold the zero normal left by a
// remap.
const BAdjacencyMesh::Plane& BAdjacencyMesh::Face::GetPlane() {
  if (plane.a == 0.0f && plane.b == 0.0f && plane.c == 0.0f) CalcPlane();
  return plane;
}

// Half the length of the cross product of two sides, taken from the current corner positions and
// not from the stored plane.
float BAdjacencyMesh::Face::Area() const {
  const VERTEX p0 = edges[0]->origin->Pos(), p1 = edges[1]->origin->Pos(), p2 = edges[2]->origin->Pos();
  const float ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
  const float vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
  const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  return 0.5f * MATH_FastSqrtI(nx * nx + ny * ny + nz * nz);
}

// ---- mesh -----------------------------------------------------------------

BAdjacencyMesh::BAdjacencyMesh()
    : vertices(256, 1024), edges(256, 1024), faces(256, 1024), tverts(256, 1024), liveVerts(0), liveEdges(0),
      liveFaces(0) {}

BAdjacencyMesh::~BAdjacencyMesh() {
  for (long i = 0; i < vertices.fCount; ++i) delete vertices.fItems[i];
  // The array holds one half of each pair; the edge destructor frees the other half and the face
  // list.
  for (long i = 0; i < edges.fCount; ++i) delete edges.fItems[i];
  for (long i = 0; i < faces.fCount; ++i) delete faces.fItems[i];
}

BAdjacencyMesh::Vertex* BAdjacencyMesh::NewVertex(float x, float y, float z) {
  Vertex* v = new Vertex;
  v->id = vertices.fCount;
  v->x = x;
  v->y = y;
  v->z = z;
  vertices.Append(v);
  ++liveVerts;
  return v;
}

long BAdjacencyMesh::InVertex(const VERTEX& v) {
  NewVertex(v.x, v.y, v.z);
  return vertices.fCount - 1;
}

long BAdjacencyMesh::InTVertex(const T_VERTEX& t) {
  // Edges hold raw pointers into this array, so it may grow freely just until the first edge
  // exists. Killed edges remain in the edges array and still count here, so the refusal does not
  // lapse once edges die.
  if (tverts.fCount == tverts.fCapacity && edges.fCount > 0) return -1;
  TVertex tv;
  tv.id = tverts.fCount;
  tv.word = 0;
  tv.uv = t;
  tverts.Append(tv);
  return tverts.fCount - 1;
}

BAdjacencyMesh::Edge* BAdjacencyMesh::NewEdge(Vertex* a, Vertex* b) {
  Edge* e = new Edge(a, b);
  // Both halves carry the same id, the index of their single entry in the edges array.
  e->id = e->opposite->id = edges.fCount;
  edges.Append(e);
  ++liveEdges;
  return e;
}

BAdjacencyMesh::Face* BAdjacencyMesh::NewFace(Vertex* v0, Vertex* v1, Vertex* v2, unsigned long attr, TVertex* t0,
                                              TVertex* t1, TVertex* t2) {
  Vertex* corner[3] = {v0, v1, v2};
  Edge* e[3];
  for (int k = 0; k < 3; ++k) {
    Vertex* from = corner[k];
    Vertex* to = corner[(k + 1) % 3];
    e[k] = nullptr;
    // Looks among the halves leaving this corner, so an edge first made by a neighbour in the
    // other direction is found through its reverse half. After face (0,1,2), face (1,0,3) reuses
    // the half from 1 to 0 and creates just 0 to 3 and 3 to 1.
    for (long i = 0; i < from->edges.fCount && !e[k]; ++i)
      if (from->edges.fItems[i]->opposite->origin == to) e[k] = from->edges.fItems[i];
    if (!e[k]) e[k] = NewEdge(from, to);
  }
  e[0]->tvertex = t0;
  e[1]->tvertex = t1;
  e[2]->tvertex = t2;
  if (!e[0]->opposite->tvertex) e[0]->opposite->tvertex = t2;
  if (!e[1]->opposite->tvertex) e[1]->opposite->tvertex = t0;
  if (!e[2]->opposite->tvertex) e[2]->opposite->tvertex = t1;
  Face* f = new Face(e[0], e[1], e[2], attr);
  f->id = faces.fCount;
  faces.Append(f);
  ++liveFaces;
  return f;
}

long BAdjacencyMesh::InFace(long v0, long v1, long v2, unsigned long attr, long t0, long t1, long t2) {
  const long v[3] = {v0, v1, v2};
  for (long i : v)
    if (i < 0 || i >= vertices.fCount) return -1;
  TVertex* t[3] = {nullptr, nullptr, nullptr};
  // One negative texture index makes the whole face untextured. All indices are checked before
  // NewFace runs, so a refused call leaves the mesh as it was.
  if (t0 >= 0 && t1 >= 0 && t2 >= 0) {
    const long ti[3] = {t0, t1, t2};
    for (int k = 0; k < 3; ++k) {
      if (ti[k] >= tverts.fCount) return -1;
      t[k] = &tverts.fItems[ti[k]];
    }
  }
  NewFace(vertices.fItems[v0], vertices.fItems[v1], vertices.fItems[v2], attr, t[0], t[1], t[2]);
  return faces.fCount - 1;
}

void BAdjacencyMesh::ReshapeVertex(Vertex* v, float x, float y, float z) {
  v->x = x;
  v->y = y;
  v->z = z;
}

void BAdjacencyMesh::KillVertex(Vertex* v) {
  if (v->id < 0) return;
  v->id = ~v->id;
  v->edges.fCount = 0;
  --liveVerts;
}

void BAdjacencyMesh::KillEdge(Edge* e) {
  if (e->id < 0) return;
  e->Kill();
  --liveEdges;
}

void BAdjacencyMesh::KillFace(Face* f) {
  if (f->id < 0) return;
  f->Kill();
  --liveFaces;
}

// Averages the plane normals of the faces around the vertex. A face normally has two edges here
// and is added twice, which the division by n evens out. The result is not rescaled: (0,0,1) and
// (1,0,0) average to (0.5,0,0.5). Without faces it is the zero vector.
VERTEX BAdjacencyMesh::SynthesizeNormal(Vertex* v) {
  float sx = 0, sy = 0, sz = 0;
  long n = 0;
  for (long i = 0; i < v->edges.fCount; ++i) {
    BArray<Face*>& list = *v->edges.fItems[i]->faces;
    for (long k = 0; k < list.fCount; ++k) {
      const Plane& p = list.fItems[k]->GetPlane();
      sx += p.a;
      sy += p.b;
      sz += p.c;
      ++n;
    }
  }
  if (n == 0) return VERTEX{0.0f, 0.0f, 0.0f};
  const float inv = 1.0f / static_cast<float>(n);
  return VERTEX{sx * inv, sy * inv, sz * inv};
}

// ---- contraction ----------------------------------------------------------

void BAdjacencyMesh::MarkRegion(Vertex* v, long mark, BArray<Face*>* collect) {
  for (long i = 0; i < v->edges.fCount; ++i) {
    BArray<Face*>& list = *v->edges.fItems[i]->faces;
    for (long k = 0; k < list.fCount; ++k) {
      Face* f = list.fItems[k];
      // Without a collect list this pass just stamps the faces. With one it takes the faces
      // stamped 0 and restamps them 1, so a face reached through several edges is appended once.
      if (!collect) {
        f->mark = mark;
      } else if (f->mark == 0) {
        collect->Append(f);
        f->mark = 1;
      }
    }
  }
}

void BAdjacencyMesh::ContractionRegion(Vertex* a, Vertex* b, BArray<Face*>& region) {
  region.fCount = 0;
  // Both vertices are stamped 0 before either is collected, because marks are -1 on new faces and
  // 1 after an earlier contraction. If each vertex has six faces and two are common, the region
  // gets ten.
  MarkRegion(a, 0, nullptr);
  MarkRegion(b, 0, nullptr);
  MarkRegion(a, 1, &region);
  MarkRegion(b, 1, &region);
}

void BAdjacencyMesh::ContractionRegion(Vertex* a, const BArray<Vertex*>& others, BArray<Face*>& region) {
  region.fCount = 0;
  MarkRegion(a, 0, nullptr);
  for (long i = 0; i < others.fCount; ++i) MarkRegion(others.fItems[i], 0, nullptr);
  MarkRegion(a, 1, &region);
  for (long i = 0; i < others.fCount; ++i) MarkRegion(others.fItems[i], 1, &region);
}

void BAdjacencyMesh::SwapTexture(Vertex* r, TVertex* from, TVertex* to) {
  for (long i = 0; i < r->edges.fCount; ++i) {
    Edge* h = r->edges.fItems[i];
    if (h->tvertex == from) {
      h->tvertex = to;
    } else if (h->opposite->tvertex == from) {
      h->opposite->tvertex = to;
    }
  }
}

// Merges a and b at p. Either may survive: see the choice of h below. On return the region holds
// the faces that surrounded both, including those that collapsed, so callers should check their
// ids.
void BAdjacencyMesh::Contract(Vertex* a, Vertex* b, const VERTEX& p, BArray<Face*>& region) {
  ContractionRegion(a, b, region);
  Edge* h = nullptr;
  for (long i = 0; i < a->edges.fCount && !h; ++i)
    if (a->edges.fItems[i]->opposite->origin == b) h = a->edges.fItems[i];
  // On a border edge, h must be the half that the single face itself uses, since the texture
  // search below starts from it. Switching halves also swaps the roles, and then b is kept and a
  // removed.
  if (h && h->faces->fCount == 1) {
    Face* only = h->faces->fItems[0];
    for (Edge* slot : only->edges)
      if (slot == h->opposite) {
        h = h->opposite;
        break;
      }
  }
  Vertex* keep = h ? h->origin : a;
  Vertex* gone = h ? h->opposite->origin : b;

  if (h && h->faces->fCount >= 1 && h->tvertex) {
    const float dK = Distance(keep, p);
    const float dR = Distance(gone, p);
    // The nearer end weighs more. With the kept end 1 away from p and the removed end 3 away, w is
    // 3 / 4, so the kept texture coordinates count 0.75 and the removed ones 0.25.
    const float w = Weight(dR, dK);
    TVertex* g = nullptr;
    for (long i = 0; i < h->faces->fCount; ++i) {
      Edge* found = nullptr;
      // Finds the removed end's texture vertex as seen by a face on the edge: the slot leaving
      // that corner, other than the reverse of h itself.
      for (Edge* slot : h->faces->fItems[i]->edges)
        if (slot->origin == gone && slot != h->opposite) {
          found = slot;
          break;
        }
      if (found && found->tvertex) {
        g = found->tvertex;
        break;
      }
    }
    if (g) {
      // The removed end's texture vertex on the other side, taken before the
      // swap below rewrites it: only when it differs from g is there a seam.
      TVertex* s = h->opposite->tvertex;
      TVertex* ht = h->tvertex;
      ht->uv.u = ht->uv.u * w + g->uv.u * (1.0f - w);
      ht->uv.v = ht->uv.v * w + g->uv.v * (1.0f - w);
      SwapTexture(gone, g, ht);
      KillTVertex(g);
      if (h->faces->fCount >= 2 && g != s) {
        TVertex* q = nullptr;
        for (long i = 0; i < h->faces->fCount; ++i) {
          Edge* found = nullptr;
          for (Edge* slot : h->faces->fItems[i]->edges)
            if (slot->origin == keep && slot != h) {
              found = slot;
              break;
            }
          if (found && found->tvertex) {
            q = found->tvertex;
            break;
          }
        }
        if (q && s) {
          // The mirror of w for the far side of the seam: with the same distances of 1 and 3 it is
          // 0.25, applied here to the removed end's coordinates.
          const float w2 = Weight(dK, Distance(gone, p));
          q->uv.u = q->uv.u * (1.0f - w2) + s->uv.u * w2;
          q->uv.v = q->uv.v * (1.0f - w2) + s->uv.v * w2;
          SwapTexture(gone, s, q);
          KillTVertex(s);
        }
      }
    }
  }

  // The kept vertex moves after the distances are taken, since they measure from its old position.
  // The removed one is remapped before RemoveDegeneracy, which recognises collapsed faces by equal
  // corner pointers.
  keep->x = p.x;
  keep->y = p.y;
  keep->z = p.z;
  if (keep != gone) gone->RemapTo(keep);
  RemoveDegeneracy(region);
}

// Merges a whole group into v, which always survives here and may itself appear in the list.
// Texture coordinates are not blended, and the returned count includes faces that collapsed.
long BAdjacencyMesh::Contract(Vertex* v, const BArray<Vertex*>& others, const VERTEX& p, BArray<Face*>& region) {
  ContractionRegion(v, others, region);
  v->x = p.x;
  v->y = p.y;
  v->z = p.z;
  for (long i = 0; i < others.fCount; ++i)
    if (others.fItems[i] != v) others.fItems[i]->RemapTo(v);
  RemoveDegeneracy(region);
  return region.fCount;
}

long BAdjacencyMesh::RemoveDegeneracy(BArray<Face*>& region) {
  for (long i = 0; i < region.fCount; ++i)
    if (region.fItems[i]->id >= 0) MaybeFixFace(region.fItems[i]);
  return region.fCount;
}

// Removes a face whose corners have merged and closes the gap it leaves. Faces with three distinct
// corners are left alone.
void BAdjacencyMesh::MaybeFixFace(Face* f) {
  Edge* e0 = f->edges[0];
  Edge* e1 = f->edges[1];
  Edge* e2 = f->edges[2];
  Vertex* a = e0->origin;
  Vertex* b = e1->origin;
  Vertex* c = e2->origin;
  if (a == b && b == c) {
    KillEdge(e0);
    KillEdge(e1);
    KillEdge(e2);
  } else if (a == b) {
    KillEdge(e0);
    // With corners 5, 5, 9 the first edge is a loop and is killed, while e1 and the reverse of e2
    // both run from 5 to 9. Folding e1 into that half joins the neighbours on both sides to one
    // edge. The test skips the case where they are already the same edge, and the next two
    // branches do the same for the other corner pairs.
    if (e1 != e2->opposite) e1->RemapTo(e2->opposite);
  } else if (a == c) {
    KillEdge(e2);
    if (e0 != e1->opposite) e0->RemapTo(e1->opposite);
  } else if (b == c) {
    KillEdge(e1);
    if (e0 != e2->opposite) e0->RemapTo(e2->opposite);
  } else {
    return;
  }
  // Killed last, so the face is also unlinked from the edge that took over; if no neighbour uses
  // that edge, it dies as well.
  KillFace(f);
}
