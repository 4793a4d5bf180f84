#include "BBitArray.h"

#include <cstring>
#include <new>

namespace {

uint32_t* NewWords(int count) {
  uint32_t* words = new (std::nothrow) uint32_t[count];
  if (words != nullptr) std::memset(words, 0, sizeof(uint32_t) * count);
  return words;
}

uint32_t* CopyWords(const uint32_t* from, int count) {
  uint32_t* words = new (std::nothrow) uint32_t[count];
  if (words != nullptr) std::memcpy(words, from, sizeof(uint32_t) * count);
  return words;
}

}  // namespace

BBitArray::BBitArray(int size) : fWords(nullptr), fSize(0), fWordCount(0) {
  if (size <= 0) return;
  fWords = NewWords(WordsFor(size));
  if (fWords == nullptr) return;
  fSize = size;
  fWordCount = WordsFor(size);
}

BBitArray::BBitArray(const BBitArray& other) : fWords(nullptr), fSize(0), fWordCount(0) {
  if (other.fWordCount == 0) return;
  fWords = CopyWords(other.fWords, other.fWordCount);
  if (fWords == nullptr) return;
  fSize = other.fSize;
  fWordCount = other.fWordCount;
}

BBitArray& BBitArray::operator=(const BBitArray& other) {
  if (&other == this) return *this;
  uint32_t* words = nullptr;
  if (other.fWordCount > 0) {
    words = CopyWords(other.fWords, other.fWordCount);
    if (words == nullptr) return *this;
  }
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
  if (size == fSize && fWords != nullptr) return true;
  const int newWordCount = WordsFor(size);
  if (fWords == nullptr) {
    fWords = NewWords(newWordCount);
    if (fWords == nullptr) return false;
    fSize = size;
    fWordCount = newWordCount;
    return true;
  }
  if (newWordCount != fWordCount) {
    uint32_t* words = NewWords(newWordCount);
    if (words == nullptr) return false;
    const int keep = WordsFor(size < fSize ? size : fSize);
    std::memcpy(words, fWords, sizeof(uint32_t) * keep);
    delete[] fWords;
    fWords = words;
    fWordCount = newWordCount;
  }
  // Bits past the old size may hold anything (SetAllBits, InvertAllBits set
  // them): clear those that now become part of the array.
  if (size > fSize && fSize % 32 != 0) {
    fWords[fSize / 32] &= (uint32_t(1) << (fSize % 32)) - 1;
  }
  fSize = size;
  return true;
}

void BBitArray::SetBit(int i) {
  if (i < 0 || i >= fSize) return;
  fWords[i / 32] |= uint32_t(1) << (i % 32);
}

void BBitArray::ClearBit(int i) {
  if (i < 0 || i >= fSize) return;
  fWords[i / 32] &= ~(uint32_t(1) << (i % 32));
}

bool BBitArray::GetBit(int i) const {
  if (i < 0 || i >= fSize) return false;
  return (fWords[i / 32] >> (i % 32)) & 1u;
}

void BBitArray::SetAllBits() {
  for (int w = 0; w < fWordCount; ++w) fWords[w] = 0xFFFFFFFFu;
}

void BBitArray::ClearAllBits() {
  for (int w = 0; w < fWordCount; ++w) fWords[w] = 0;
}

void BBitArray::InvertAllBits() {
  for (int w = 0; w < fWordCount; ++w) fWords[w] = ~fWords[w];
}

int BBitArray::CountBits() const {
  int count = 0;
  for (int i = 0; i < fSize; ++i) {
    if ((fWords[i / 32] >> (i % 32)) & 1u) ++count;
  }
  return count;
}

bool BBitArray::IncludeFrom(const BBitArray& other) {
  if (other.fSize != fSize) return false;
  for (int w = 0; w < fWordCount; ++w) fWords[w] |= other.fWords[w];
  return true;
}

bool BBitArray::ExcludeFrom(const BBitArray& other) {
  if (other.fSize != fSize) return false;
  for (int w = 0; w < fWordCount; ++w) fWords[w] &= ~other.fWords[w];
  return true;
}

bool BBitArray::Xor(const BBitArray& other) {
  if (other.fSize != fSize) return false;
  for (int w = 0; w < fWordCount; ++w) fWords[w] ^= other.fWords[w];
  return true;
}
