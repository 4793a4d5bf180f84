#pragma once

#include <cstdint>

// A fixed-size set of bits packed into 32-bit words; bit i lives in word
// i / 32 at value 1 << (i % 32). Bits of the last word from the size on are
// not part of the array: SetAllBits and InvertAllBits change them, nothing
// reads them.
class BBitArray {
 public:
  // size <= 0 gives an empty array without storage; otherwise every bit is
  // clear.
  explicit BBitArray(int size);
  BBitArray(const BBitArray& other);
  BBitArray& operator=(const BBitArray& other);
  ~BBitArray();

  // Keeps the bits below both the old and the new size; bits gained are
  // clear. size <= 0 frees the storage. false, and no change, only when the
  // storage cannot be made.
  bool SetSize(int size);
  int GetSize() const { return fSize; }

  // Indices outside 0 to size - 1 are ignored (GetBit answers false).
  void SetBit(int i);
  void ClearBit(int i);
  bool GetBit(int i) const;

  void SetAllBits();
  void ClearAllBits();
  void InvertAllBits();
  int CountBits() const;

  // Word-by-word set algebra with an array of the same size: this |= other,
  // this &= ~other, this ^= other. false and no change when the sizes differ.
  bool IncludeFrom(const BBitArray& other);
  bool ExcludeFrom(const BBitArray& other);
  bool Xor(const BBitArray& other);

 private:
  // Rounds up without adding to size first: sizes within 31 of the largest
  // int would overflow.
  static int WordsFor(int size) { return size / 32 + (size % 32 != 0 ? 1 : 0); }

  uint32_t* fWords;
  int fSize;
  int fWordCount;
};
