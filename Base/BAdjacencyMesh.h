#pragma once

#include "BArray.h"
#include "BVertex.h"
#include "GEOM.h"

// Triangle mesh with full adjacency for simplification by vertex-pair
// contraction. Elements are never deleted while the mesh lives: killing one
// stores the complement of its id (so a negative id marks it dead).
class BAdjacencyMesh {
 public:
  struct Edge;
  struct Face;

  struct Plane {
    float a, b, c, d;
    void CalcFrom(const VERTEX& p0, const VERTEX& p1, const VERTEX& p2);
  };

  struct TVertex {
    long id;
    long word;
    T_VERTEX uv;
    TVertex() : id(-1), word(-1), uv{0.0f, 0.0f} {}
  };

  struct Vertex {
    long id;
    long mark;
    BArray<Edge*> edges;  // half-edges leaving this vertex
    float x, y, z;

    Vertex() : id(-1), mark(-1), edges(8, 4), x(0), y(0), z(0) {}
    void LinkEdge(Edge* e) { edges.Append(e); }
    void UnlinkEdge(Edge* e);
    void Kill();
    void RemapTo(Vertex* to);
    int Classify() const;
    VERTEX Pos() const { return VERTEX{x, y, z}; }
  };

  struct Edge {
    long id;
    long mark;
    Vertex* origin;
    TVertex* tvertex;
    BArray<Face*>* faces;  // shared by both halves
    Edge* opposite;

    Edge(Vertex* from, Vertex* to);
    Edge(Edge* other, Vertex* from);
    ~Edge();
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;

    void LinkFace(Face* f);
    void UnlinkFace(Face* f);
    void Kill();
    void RemapEndpoint(Vertex* from, Vertex* to);
    void RemapTo(Edge* other);
    int Classify() const;
  };

  struct Face {
    long id;
    long mark;
    Edge* edges[3];  // edge k leaves corner k
    Plane plane;
    unsigned long attribute;

    Face(Edge* e0, Edge* e1, Edge* e2, unsigned long attr);
    void Kill();
    void RemapEdge(Edge* from, Edge* to);
    const Plane& GetPlane();
    float Area() const;
    void CalcPlane();
  };

  BAdjacencyMesh();
  ~BAdjacencyMesh();
  BAdjacencyMesh(const BAdjacencyMesh&) = delete;
  BAdjacencyMesh& operator=(const BAdjacencyMesh&) = delete;

  Vertex* NewVertex(float x, float y, float z);
  long InVertex(const VERTEX& v);
  // -1 when the texture vertex array is full and edges already point into it
  // (growing it would leave them pointing at freed storage).
  long InTVertex(const T_VERTEX& t);
  Edge* NewEdge(Vertex* a, Vertex* b);
  Face* NewFace(Vertex* v0, Vertex* v1, Vertex* v2, unsigned long attr, TVertex* t0, TVertex* t1,
                TVertex* t2);
  // -1 for an index without a vertex or texture vertex.
  long InFace(long v0, long v1, long v2, unsigned long attr, long t0, long t1, long t2);
  void ReshapeVertex(Vertex* v, float x, float y, float z);

  void RemapVertex(Vertex* from, Vertex* to) { from->RemapTo(to); }
  void KillVertex(Vertex* v);
  void KillEdge(Edge* e);
  void KillFace(Face* f);
  VERTEX SynthesizeNormal(Vertex* v);

  void ContractionRegion(Vertex* a, Vertex* b, BArray<Face*>& region);
  void ContractionRegion(Vertex* a, const BArray<Vertex*>& others, BArray<Face*>& region);
  void Contract(Vertex* a, Vertex* b, const VERTEX& p, BArray<Face*>& region);
  long Contract(Vertex* v, const BArray<Vertex*>& others, const VERTEX& p, BArray<Face*>& region);
  long RemoveDegeneracy(BArray<Face*>& region);
  void MaybeFixFace(Face* f);

  BArray<Vertex*> vertices;
  BArray<Edge*> edges;
  BArray<Face*> faces;
  BArray<TVertex> tverts;
  int liveVerts;
  int liveEdges;
  int liveFaces;

 private:
  static void MarkRegion(Vertex* v, long mark, BArray<Face*>* collect);
  static void SwapTexture(Vertex* r, TVertex* from, TVertex* to);
};
