#pragma once

#include <cstdint>

// A fixed-size set of bits packed into 32-bit words; bit i is bit i % 32 of
// word i / 32. Indices outside 0 … size - 1 are ignored.
class BBitArray {
 public:
  explicit BBitArray(int size);
  BBitArray(const BBitArray& other);
  BBitArray& operator=(const BBitArray& other);
  ~BBitArray();

  // Keeps the existing bits; added words are cleared; 0 frees the words.
  bool SetSize(int size);
  void SetBit(int i) {
    if (i >= 0 && i < fSize) fWords[i >> 5] |= 1u << (i & 31);
  }
  void ClearBit(int i) {
    if (i >= 0 && i < fSize) fWords[i >> 5] &= ~(1u << (i & 31));
  }
  bool GetBit(int i) const { return i >= 0 && i < fSize && ((fWords[i >> 5] >> (i & 31)) & 1u); }
  void ClearAllBits();
  int GetSize() const { return fSize; }

  uint32_t* fWords;
  int32_t fSize;
  int32_t fWordCount;
};
