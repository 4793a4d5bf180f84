#include "BPString.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kDefaultCapacity = 32;

size_t LengthOf(const char* text) { return text != nullptr ? strlen(text) : 0; }

}  // namespace

BPString::BPString() : fBuffer(new unsigned char[kDefaultCapacity]()), fLength(0), fCapacity(kDefaultCapacity) {}

BPString::BPString(long n) : fBuffer(nullptr), fLength(0), fCapacity(0) {
  const size_t capacity = static_cast<size_t>(std::max(n, 0L)) + 2;
  fBuffer = new unsigned char[capacity]();
  fCapacity = static_cast<int64_t>(capacity);
}

BPString::BPString(const char* text) : fBuffer(nullptr), fLength(0), fCapacity(0) {
  const size_t len = LengthOf(text);
  Reallocate(text, len, len + 2);
}

BPString::BPString(const BPString& other) : fBuffer(nullptr), fLength(0), fCapacity(0) {
  const size_t len = static_cast<size_t>(other.fLength);
  Reallocate(other.Text(), len, len + 2);
}

BPString::~BPString() { delete[] fBuffer; }

void BPString::Reallocate(const char* text, size_t len, size_t capacity) {
  unsigned char* fresh = new unsigned char[capacity]();
  if (len > 0) memcpy(fresh + 1, text, len);
  delete[] fBuffer;
  fBuffer = fresh;
  fCapacity = static_cast<int64_t>(capacity);
  SetLength(len);
}

void BPString::SetLength(size_t len) {
  fLength = static_cast<int64_t>(len);
  fBuffer[0] = static_cast<unsigned char>(std::min<size_t>(len, 255));
  fBuffer[len + 1] = '\0';
}

char& BPString::operator[](size_t index) {
  const size_t len = static_cast<size_t>(fLength);
  return reinterpret_cast<char&>(fBuffer[index < len ? index + 1 : len]);
}

const char& BPString::operator[](size_t index) const {
  const size_t len = static_cast<size_t>(fLength);
  return reinterpret_cast<const char&>(fBuffer[index < len ? index + 1 : len]);
}

void BPString::CopyCStr(const char* text) {
  if (text == nullptr) return;
  const size_t len = strlen(text);
  Reallocate(text, len, len + 2);
}

void BPString::CopyPStr(const unsigned char* p) {
  if (p == nullptr) return;
  const size_t len = p[0];
  Reallocate(reinterpret_cast<const char*>(p + 1), len, len + 2);
}

bool BPString::CopyText(const char* src, long n) {
  if (src == nullptr || n < 0) return false;
  const size_t len = strnlen(src, static_cast<size_t>(n));
  if (static_cast<int64_t>(len + 2) > fCapacity) {
    Reallocate(src, len, len + 2);
  } else {
    memmove(fBuffer + 1, src, len);
    SetLength(len);
  }
  return true;
}

BPString& BPString::operator=(const BPString& other) {
  if (this == &other) return *this;
  const size_t len = static_cast<size_t>(other.fLength);
  Reallocate(other.Text(), len, len + 2);
  return *this;
}

BPString& BPString::operator=(const char* text) {
  if (text == nullptr) return *this;
  const size_t len = strlen(text);
  if (static_cast<int64_t>(len) <= fLength) {
    memmove(fBuffer + 1, text, len);
    SetLength(len);
  } else {
    Reallocate(text, len, len + 2);
  }
  return *this;
}

BPString BPString::operator+(const BPString& other) const {
  const size_t a = static_cast<size_t>(fLength);
  const size_t b = static_cast<size_t>(other.fLength);
  BPString sum(static_cast<long>(a + b));
  memcpy(sum.fBuffer + 1, Text(), a);
  memcpy(sum.fBuffer + 1 + a, other.Text(), b);
  sum.SetLength(a + b);
  return sum;
}

BPString BPString::operator+(const char* text) const {
  const size_t a = static_cast<size_t>(fLength);
  const size_t b = LengthOf(text);
  BPString sum(static_cast<long>(a + b));
  memcpy(sum.fBuffer + 1, Text(), a);
  if (b > 0) memcpy(sum.fBuffer + 1 + a, text, b);
  sum.SetLength(a + b);
  return sum;
}

BPString& BPString::operator+=(const BPString& other) {
  // Appending the string to itself reads the text before it changes.
  const BPString* source = &other;
  BPString copy;
  if (source == this) {
    copy = other;
    source = &copy;
  }
  const size_t a = static_cast<size_t>(fLength);
  const size_t b = static_cast<size_t>(source->fLength);
  if (static_cast<int64_t>(a + b + 2) <= fCapacity) {
    memcpy(fBuffer + 1 + a, source->Text(), b);
    SetLength(a + b);
  } else {
    Reallocate(Text(), a, a + b + 2);
    memcpy(fBuffer + 1 + a, source->Text(), b);
    SetLength(a + b);
  }
  return *this;
}

BPString& BPString::operator+=(const char* text) {
  if (text == nullptr) return *this;
  const size_t a = static_cast<size_t>(fLength);
  const size_t b = strlen(text);
  if (static_cast<int64_t>(a + b + 2) <= fCapacity) {
    memmove(fBuffer + 1 + a, text, b);
    SetLength(a + b);
  } else {
    // The joined text is built before the old buffer (which text may lie in)
    // goes.
    unsigned char* fresh = new unsigned char[a + b + 2]();
    memcpy(fresh + 1, Text(), a);
    memcpy(fresh + 1 + a, text, b);
    delete[] fBuffer;
    fBuffer = fresh;
    fCapacity = static_cast<int64_t>(a + b + 2);
    SetLength(a + b);
  }
  return *this;
}

bool operator==(const BPString& a, const BPString& b) {
  return a.Length() == b.Length() && memcmp(a.Buffer(), b.Buffer(), static_cast<size_t>(a.Length()) + 1) == 0;
}

bool operator!=(const BPString& a, const BPString& b) { return !(a == b); }
