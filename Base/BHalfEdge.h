#pragma once

#include <cstdlib>
#include <cstring>

#include "BVertex.h"

class GEOM;

// Plain growable array of plain values (pointers, indices). Storage comes
// from the C allocator; it grows by a quarter of the new size.
template <class T>
class Array {
 public:
  Array() : fData(nullptr), fSize(0), fCapacity(0) {}
  ~Array() { std::free(fData); }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;

  // false (and no change) when the storage cannot grow.
  bool push_back(const T& x) {
    const unsigned newSize = fSize + 1;
    if (newSize > fCapacity) {
      const unsigned cap = fCapacity != 0 ? newSize + newSize / 4 : newSize;
      void* p = std::realloc(fData, sizeof(T) * cap);
      if (!p) return false;
      fData = static_cast<T*>(p);
      fCapacity = cap;
    }
    fData[fSize] = x;
    fSize = newSize;
    return true;
  }
  void clear() { fSize = 0; }
  // Frees the storage.
  void release() {
    std::free(fData);
    fData = nullptr;
    fSize = fCapacity = 0;
  }
  unsigned size() const { return fSize; }
  unsigned capacity() const { return fCapacity; }
  T& operator[](unsigned i) { return fData[i]; }
  const T& operator[](unsigned i) const { return fData[i]; }

  T* fData;
  unsigned fSize;
  unsigned fCapacity;
};

// Byte hash: h = h * 65599 + byte, from 5381, over the key's bytes in memory order.
template <class K>
struct hash {
  unsigned operator()(const K& key) const {
    unsigned h = 5381;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&key);
    for (unsigned i = 0; i < sizeof(K); ++i) h = h * 65599u + p[i];
    return h;
  }
};

inline bool operator==(const VERTEX& a, const VERTEX& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Scatter table whose collision chains live inside the table: every chain
// starts in its natural slot (hash & mask); members displaced by other chains
// are moved to free slots found by linear probing.
template <class K, class V, class H>
class HashMap {
 public:
  struct Entry {
    int next;  // -2 empty slot, -1 end of chain, else next entry of the chain
    unsigned hashValue;
    K key;
    V value;
  };

  HashMap() : fCount(0), fMask(-1), fTable(nullptr) {}
  ~HashMap() { std::free(fTable); }
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;

  int count() const { return fCount; }
  int tableSize() const { return fMask + 1; }
  Entry* table() const { return fTable; }

  // Inserts a key that is not yet present. false when no table could be made.
  bool add(const K& key, const V& value) {
    if (!fTable) {
      if (!setRawCapacity(16)) return false;
    } else if (fCount * 3 > (fMask + 1) * 2) {
      if (!setRawCapacity(fCount * 2)) return false;
    }
    ++fCount;
    const unsigned h = H()(key);
    const int i = static_cast<int>(h & static_cast<unsigned>(fMask));
    Entry& n = fTable[i];
    if (n.next == -2) {
      Store(i, -1, h, key, value);
      return true;
    }
    int f = (i + 1) & fMask;
    while (fTable[f].next != -2) f = (f + 1) & fMask;
    const int natural = static_cast<int>(n.hashValue & static_cast<unsigned>(fMask));
    if (natural == i) {
      fTable[f] = n;
      Store(i, f, h, key, value);
    } else {
      int walk = natural;
      while (fTable[walk].next != i) walk = fTable[walk].next;
      fTable[f] = n;
      fTable[walk].next = f;
      Store(i, -1, h, key, value);
    }
    return true;
  }

  // Table index of the key's entry, or -1.
  int findIndex(const K& key) const {
    if (!fTable) return -1;
    const unsigned h = H()(key);
    int i = static_cast<int>(h & static_cast<unsigned>(fMask));
    if (fTable[i].next == -2 || static_cast<int>(fTable[i].hashValue & static_cast<unsigned>(fMask)) != i)
      return -1;
    while (i >= 0) {
      if (fTable[i].hashValue == h && fTable[i].key == key) return i;
      i = fTable[i].next;
    }
    return -1;
  }

  // Rebuilds the table with at least n slots (a power of two); n <= 0 frees
  // it. false (the old table kept) when the new one cannot be made.
  bool setRawCapacity(int n) {
    if (n <= 0) {
      std::free(fTable);
      fTable = nullptr;
      fCount = 0;
      fMask = -1;
      return true;
    }
    int size = 1;
    while (size < n && size < (1 << 30)) size <<= 1;
    Entry* table = static_cast<Entry*>(std::malloc(sizeof(Entry) * static_cast<size_t>(size)));
    if (!table) return false;
    for (int k = 0; k < size; ++k) table[k].next = -2;
    Entry* old = fTable;
    const int oldSize = fMask + 1;
    fTable = table;
    fMask = size - 1;
    fCount = 0;
    for (int k = 0; k < oldSize; ++k)
      if (old[k].next != -2) add(old[k].key, old[k].value);
    std::free(old);
    return true;
  }

  int fCount;
  int fMask;
  Entry* fTable;

 private:
  void Store(int i, int next, unsigned h, const K& key, const V& value) {
    fTable[i].next = next;
    fTable[i].hashValue = h;
    fTable[i].key = key;
    fTable[i].value = value;
  }
};

// Half-edge mesh: vertices with rings of colocal copies, half-edges paired
// across shared edges, faces as closed half-edge loops.
namespace BHalfEdge {

struct Edge;

struct Vertex {
  unsigned id;
  Edge* edge;  // one half-edge leaving the vertex, or null
  Vertex* next;  // ring of vertices at the same position
  Vertex* prev;
  VERTEX pos;
  VERTEX normal;
  float u, v;
};

struct Face {
  unsigned id;
  Edge* edge;  // one half-edge of the loop, or null for an empty face

  // Sum of the fan triangles' areas from the first corner.
  float area() const;
  // Unit normal of the first three distinct corners, or (0, 0, 0).
  VERTEX normal() const;
  // Centroid of the first three corners.
  VERTEX trg_centroid() const;
};

struct Edge {
  unsigned id;
  Edge* next;  // loop around the face
  Edge* prev;
  Edge* pair;  // opposite half-edge, or null
  Vertex* vertex;  // origin
  Face* face;  // null for a boundary half-edge

  VERTEX midPoint() const;
  float length() const;
};

class Mesh {
 public:
  struct Key {
    unsigned a, b;  // origin id, end id
    bool operator==(const Key& o) const { return a == o.a && b == o.b; }
  };
  typedef HashMap<Key, Edge*, hash<Key> > EdgeMap;

  Mesh();
  explicit Mesh(const Mesh* source);
  ~Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  void clear();

  // Null when the vertex cannot be stored.
  Vertex* addVertex(const VERTEX& pos);
  Vertex* addVertex(unsigned id, const VERTEX& pos);
  void linkColocals();

  Face* addFace();
  Face* addFace(unsigned a, unsigned b, unsigned c);
  Face* addFace(unsigned a, unsigned b, unsigned c, unsigned d);
  Face* addFace(const Array<unsigned>& indices);
  Face* addFace(const Array<unsigned>& indices, unsigned first, unsigned count);
  bool canAddFace(const Array<unsigned>& indices, unsigned first, unsigned count) const;

  Edge* addEdge(unsigned i, unsigned j);
  bool canAddEdge(unsigned i, unsigned j) const;
  Edge* findEdge(unsigned i, unsigned j) const;

  // Closes every boundary with face-less half-edges; false when the walk
  // around some vertex meets more than two boundary half-edges.
  bool linkBoundary();
  void linkBoundaryEdge(Edge* b);
  void collapseLoop(Edge* e);
  // Merges e's origin into its end vertex; false, changing nothing, for a
  // half-edge without a pair or an open loop, and for a collapse that would
  // fold the surface onto itself (the ends share a neighbour besides the far
  // corners of the triangles beside the edge).
  bool collapseEdge(Edge* e);

  GEOM* toBGeom() const;

  // The vertex at index i, or null when there is none.
  Vertex* vertexAt(unsigned i) const { return i < vertices.size() ? vertices[i] : nullptr; }

  Array<Vertex*> vertices;
  Array<Edge*> edges;  // first half-edge of each pair
  Array<Face*> faces;
  EdgeMap edgeMap;  // owns every half-edge
  unsigned colocalCount;

 private:
  Face* addFaceFromBuffer(const unsigned* indices, unsigned count);
  bool canAddFaceFromBuffer(const unsigned* indices, unsigned count) const;
};

}  // namespace BHalfEdge
