#pragma once

// Subdivision state of a geometry: the refinement topology of the last build
// and the buffers of refined values.
class MESubdiv {
 public:
  // The refinement always uses Catmull-Clark; the scheme is only stored.
  explicit MESubdiv(int scheme);
  ~MESubdiv();
  MESubdiv(const MESubdiv&) = delete;
  MESubdiv& operator=(const MESubdiv&) = delete;

  // Drops the topology and buffers; forgets the level and vertex count.
  void Clear();

  unsigned int mNumVerts;
  unsigned int mNumPolys;
  int mLevel;
  int mScheme;
};
