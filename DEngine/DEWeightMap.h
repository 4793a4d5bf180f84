#pragma once

#include <vector>

#include "BString.h"

// A named per-vertex weight map shared by deformers and skinning. It counts
// its users and deletes itself when the last one lets go.
class DEWeightMap {
 public:
  explicit DEWeightMap(const char* name) : fName(name ? name : ""), fUseCount(1) {}
  virtual ~DEWeightMap() {}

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

 private:
  BString fName;
  int fUseCount;
  std::vector<float> fValues;
};
