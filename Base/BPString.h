#pragma once

#include <cstddef>
#include <cstdint>

// A text in a buffer whose first byte is a length prefix, so that the buffer
// can go to interfaces that expect a length-prefixed text while the bytes from
// the second on read as an ordinary NUL-terminated text.
//
// Buffer layout: byte 0 holds min(length, 255); bytes 1 to length hold the
// text; byte length + 1 holds a NUL. The real length may exceed 255.
class BPString {
 public:
  // The empty text in a 32-byte buffer.
  BPString();
  // The empty text in a zeroed buffer of n + 2 bytes (a negative n counts as 0).
  explicit BPString(long n);
  // The text in a buffer of exactly strlen + 2 bytes (null: the empty text).
  BPString(const char* text);
  BPString(const BPString& other);
  virtual ~BPString();

  // The text byte at index; an index at or beyond the length gives the last
  // text byte (the prefix byte when the text is empty).
  char& operator[](size_t index);
  const char& operator[](size_t index) const;

  // Replace the text; a null argument changes nothing.
  void CopyCStr(const char* text);
  // p is length-prefixed: its prefix byte, then that many bytes.
  void CopyPStr(const unsigned char* p);
  // The text becomes the first n bytes of src, up to a NUL among them. False
  // for a null src or a negative n.
  bool CopyText(const char* src, long n);

  BPString& operator=(const BPString& other);
  BPString& operator=(const char* text);  // null: no change
  BPString operator+(const BPString& other) const;
  BPString operator+(const char* text) const;  // null counts as empty
  BPString& operator+=(const BPString& other);
  BPString& operator+=(const char* text);  // null: no change

  // The whole buffer (prefix byte first), the text behind it, its real length
  // and the bytes allocated.
  unsigned char* Buffer() const { return fBuffer; }
  const char* Text() const { return reinterpret_cast<const char*>(fBuffer + 1); }
  int64_t Length() const { return fLength; }
  int64_t Capacity() const { return fCapacity; }

 protected:
  // Moves to a new zeroed buffer of capacity bytes (at least len + 2) holding
  // len bytes of text; text may lie in the old buffer.
  void Reallocate(const char* text, size_t len, size_t capacity);
  // Sets the length, the prefix byte and the NUL behind the text.
  void SetLength(size_t len);

  unsigned char* fBuffer;  // allocated with new[]
  int64_t fLength;
  int64_t fCapacity;
};

// Equal when the lengths and the bytes (prefix and text) are equal.
bool operator==(const BPString& a, const BPString& b);
bool operator!=(const BPString& a, const BPString& b);
