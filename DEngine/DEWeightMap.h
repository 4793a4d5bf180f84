#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "BArray.h"
#include "BString.h"
#include "BVertex.h"

class BFile;
class DEActor3D;
class GEOM;

// Storage for weight values that takes memory only where a value is not 0.
// A map is sized by the count its file declares, and the file lists only the
// values that are not 0: a few lines declaring a huge count would otherwise
// write, and so take, a zero for every value. The memory comes zeroed from
// the system, and a value is stored only where the memory does not hold it
// already, so untouched zeros stay unmapped pages.
template <class T>
struct DEZeroPagesAllocator {
  using value_type = T;
  DEZeroPagesAllocator() = default;
  template <class U>
  DEZeroPagesAllocator(const DEZeroPagesAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = std::calloc(n ? n : 1, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  template <class U>
  void construct(U* p) {
    construct(p, U());
  }
  template <class U>
  void construct(U* p, const U& v) {
    if (std::memcmp(p, &v, sizeof(U)) != 0) std::memcpy(static_cast<void*>(p), &v, sizeof(U));
  }
  template <class U>
  bool operator==(const DEZeroPagesAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const DEZeroPagesAllocator<U>&) const {
    return false;
  }
};

// A named per-vertex weight map shared by deformers and skinning. It counts
// its users and deletes itself when the last one lets go.
class DEWeightMap {
 public:
  explicit DEWeightMap(const char* name) : fName(name ? name : ""), fUseCount(1) {}
  // A weight-paint brush holding the map forgets it.
  virtual ~DEWeightMap();

  const BString& Name() const { return fName; }
  void SetName(const char* name) { fName = name ? name : ""; }
  int UseCount() const { return fUseCount; }
  void AddRef() { ++fUseCount; }
  // Drops one use; true when that was the last and the map deleted itself.
  bool Release() {
    if (--fUseCount > 0) return false;
    delete this;
    return true;
  }
  // Resizes the value array to count values; new ones are fill.
  void Allocate(long count, float fill) { fValues.resize(count < 0 ? 0 : static_cast<size_t>(count), fill); }
  long NumValues() const { return static_cast<long>(fValues.size()); }
  float* Values() { return fValues.empty() ? nullptr : fValues.data(); }
  // Value i; 0 (with an internal assertion) outside 0..count-1.
  float Value(long i) const;
  // Frees the values; name and use count stay.
  void DeleteValues() { fValues.clear(); }
  // count values; copied from src when it is given.
  void SetValues(const float* src, long n);
  // src's n values after the current ones.
  void AppendValues(const float* src, long n);
  // Keeps the values of the kept vertices: oldToNew holds each old vertex's
  // new index or -1.
  void ReIndex(const BArray<long>& oldToNew);
  // src's values; with mirror and a geometry of src's count, the mirror
  // image of src across x = 0 instead.
  void SetFromWeightMap(const DEWeightMap* src, bool mirror, const GEOM* geom);
  // Values for the vertices from firstNew on, taken from the nearest old
  // vertices.
  void CreateWeightsForNewVerts(const GEOM* oldGeom, const GEOM* newGeom, long firstNew);
  // Values for target's vertices from the maps called name of the actors.
  void SetFromActorList(const std::vector<DEActor3D*>* actors, const char* name, const GEOM* target, bool mirror);
  // Copies one side of x = 0 onto the other: side < 0 the negative side onto
  // the positive one, else the positive onto the negative.
  void MakeSymmetrical(int side, const GEOM* geom);
  // The document-level "weightMap" block of the actor's map.
  void WriteBlock(BFile* file, DEActor3D* actor) const;
  // The "numbVerts" line and a "v" line for every value that is not 0, each
  // after indent, as both forms of the block list them.
  void WriteValueLines(BFile* file, const char* indent) const;

 private:
  BString fName;
  int fUseCount;
  using Storage = std::vector<float, DEZeroPagesAllocator<float>>;
  Storage fValues;
};

class DEFigure;
// src's values of map carried onto the dst positions (nearest four, x of the
// sources negated with mirror); with a figure, the same-named maps of its
// other body parts add their points. A malloc'ed array of dstCount weights
// the caller frees, or null.
float* DEInterpolateWeightMapToWeights(const VERTEX* src, unsigned long srcCount, const DEWeightMap* map,
                                       const VERTEX* dst, unsigned long dstCount, bool mirror, DEFigure* figure,
                                       DEActor3D* actor);
// Whether the transfer draws on the figure's other same-named maps (on at start).
void DESetWeightMapInterpolateAllActors(bool on);
bool DEGetWeightMapInterpolateAllActors();
