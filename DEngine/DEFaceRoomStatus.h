#pragma once

#include <cstdint>

#include "BString.h"

class BFile;
class DEParser;

// One face-morph weight the face-shaping tool chose; a new element is
// (-1, -1, 0).
struct WeightInfo {
  int32_t first = -1;
  int32_t second = -1;
  float weight = 0.0f;
};

// One feature point of a reference photograph; a new element is all zero.
struct fm_FeaturePoint {
  int32_t id = 0;
  float x = 0.0f;
  float y = 0.0f;
};

// A growable array of plain records. Indexing at or past the count grows
// the array to that index + 1, new elements taking the record's new value.
template <typename T>
class fm_Array {
 public:
  fm_Array() = default;
  fm_Array(const fm_Array&) = delete;
  fm_Array& operator=(const fm_Array&) = delete;
  virtual ~fm_Array() { delete[] fItems; }

  int32_t Count() const { return fCount; }
  int32_t Capacity() const { return fCapacity; }
  const T* Items() const { return fItems; }
  T& operator[](int32_t i) {
    if (i >= fCount) SetCount(i + 1);
    return fItems[i];
  }
  // Count becomes n (n < 0 counts as 0); a larger n than the capacity
  // reallocates, copying the old elements and filling the rest with T().
  void SetCount(int32_t n) {
    if (n < 0) n = 0;
    if (n > fCapacity) {
      T* items = new T[static_cast<size_t>(n)]();
      // The count never passes the capacity, so all fCount elements fit;
      // bounding the copy by n too says so to the compiler, which cannot
      // see it.
      const int32_t kept = fCount < n ? fCount : n;
      for (int32_t i = 0; i < kept; ++i) items[i] = fItems[i];
      delete[] fItems;
      fItems = items;
      fCapacity = n;
    }
    fCount = n;
  }
  // Empty, storage freed.
  void Free() {
    delete[] fItems;
    fItems = nullptr;
    fCount = fCapacity = 0;
  }

 private:
  T* fItems = nullptr;
  int32_t fCount = 0;
  int32_t fCapacity = 0;
};

// The shared state of the face-shaping tool that the scene file carries in
// its "faceRoom" block. View 0 is the front photograph, view 1 the side one.
class DEFaceRoomStatus {
 public:
  // Most weights or feature points one block may announce: a count is
  // storage the reader allocates, and a file must not ask for gigabytes.
  static constexpr int32_t kMaxEntries = 1 << 20;

  static DEFaceRoomStatus* Inst();
  DEFaceRoomStatus() { Init(); }
  // Every field to its default; the feature points are left as they are.
  void Init();

  fm_Array<WeightInfo> weights;
  float caricatureFactor = 1.0f;
  int32_t textureType = 0;
  float scaleX = 1.0f;
  float scaleZ = 1.0f;
  uint8_t loaded[2] = {0, 0};
  BString file[2];
  uint8_t flipped[2] = {0, 0};
  float cropRect[2][4] = {};
  fm_Array<fm_FeaturePoint> featurePoints[2];
  float rotations[2][3] = {};
  float rotationsOffset[2][3] = {};
  BString textureFile;
  uint8_t warped = 0;
  uint8_t warpedSpare = 0;
  uint8_t readFromFile = 0;
};

// Writes the "faceRoom" block of the status.
void DEWriteFaceRoomBlock(BFile* file, const DEFaceRoomStatus& status);
// Handler of the document keyword "faceRoom": reads the block into the
// process-wide status.
void* varnikDocCmd_faceRoomBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
