#include "BBitArray.h"

#include <cstring>
#include <new>

BBitArray::BBitArray(int size) : fWords(nullptr), fSize(0), fWordCount(0) {
  if (size <= 0) return;
  fWords = new uint32_t[(size + 31) / 32]();
  fSize = size;
  fWordCount = (size + 31) / 32;
}

BBitArray::BBitArray(const BBitArray& other) : fWords(nullptr), fSize(0), fWordCount(0) {
  *this = other;
}

BBitArray& BBitArray::operator=(const BBitArray& other) {
  if (&other == this) return *this;
  uint32_t* words = other.fWordCount > 0 ? new uint32_t[other.fWordCount] : nullptr;
  if (words) std::memcpy(words, other.fWords, sizeof(uint32_t) * other.fWordCount);
  delete[] fWords;
  fWords = words;
  fSize = other.fSize;
  fWordCount = other.fWordCount;
  return *this;
}

BBitArray::~BBitArray() { delete[] fWords; }

bool BBitArray::SetSize(int size) {
  if (size <= 0) {
    delete[] fWords;
    fWords = nullptr;
    fSize = 0;
    fWordCount = 0;
    return true;
  }
  if (size == fSize) return true;
  const int count = (size + 31) / 32;
  if (count != fWordCount) {
    uint32_t* words = new uint32_t[count]();
    const int keep = ((size < fSize ? size : fSize) + 31) / 32;
    if (keep > 0) std::memcpy(words, fWords, sizeof(uint32_t) * keep);
    delete[] fWords;
    fWords = words;
    fWordCount = count;
  }
  fSize = size;
  return true;
}

void BBitArray::ClearAllBits() {
  if (fWords) std::memset(fWords, 0, sizeof(uint32_t) * fWordCount);
}
