#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PB_Assert.h"

class BArrayString;

// Compares two texts byte by byte after the C library's tolower, stopping at
// the first difference or at the end of a; returns the difference of the two
// lowered bytes (as signed chars) there, 0 when equal. A null text counts as
// the empty text.
int bsStricmp(const char* a, const char* b);

// Process-wide switches of the base library.
class BaseEnvironment {
 public:
  // Selects the multibyte-safe character searches. Zero at start; the searches
  // are plain byte searches on this platform, so the flag changes no result.
  static unsigned char bsMBCS;
  // Set when the scene SDK creates its universe; material copies then take
  // the optional records along (Material_Clone).
  static int32_t dravoSDKOnly;
};

// Header in front of every string buffer; the text follows it directly and is
// NUL-terminated at nDataLength. Other modules and stored data rely on this
// exact layout, so its fields must not be reordered or resized.
struct BStringData {
  // 1 or more: strings using the buffer; 0: locked by GetWriteBuf;
  // -1: the shared empty buffer, never written and never freed.
  int32_t nRefs;
  // Bytes of text, not counting the terminator.
  uint64_t nDataLength;
  // Bytes of text the buffer holds, not counting the terminator.
  uint64_t nAllocLength;
  // Thread that allocated the buffer (BThread::CurrentThread); only that
  // thread may share the buffer between strings.
  void* owner;

  char* data() { return reinterpret_cast<char*>(this + 1); }
};

// Text of the one shared empty buffer that every empty string points at.
extern const char* const kEmptyString;

// An 8-bit, NUL-terminated byte string (UTF-8 by convention). Copies share one
// reference-counted buffer and split on the first write. Counts are plain
// integers: a buffer is shared only on the thread that allocated it, and a
// copy made on any other thread gets its own buffer. A string object is
// exactly one text pointer wide.
class BString {
 public:
  // "Up to the end" as a length or position, and "not found" as the result
  // of the lower-case searches. Deliberately not all ones.
  static constexpr size_t npos = 0xFFFFFF9BUL;

  enum stripType { leading = 1, trailing = 2, both = 3 };

  // --- construction -------------------------------------------------------
  BString() : m_pchData(const_cast<char*>(kEmptyString)) {}
  BString(const char* s) : m_pchData(const_cast<char*>(kEmptyString)) { InitWith(s, 0, npos); }
  BString(char ch, size_t n);
  BString(const void* begin, const void* end);
  BString(const BString& src);
  ~BString() { Release(); }

  static BString Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static BString FormatV(const char* fmt, va_list args);

  // Sets the string to n bytes from s + offset (npos: up to the NUL; a null s
  // then gives the empty string). Exactly n bytes are copied otherwise.
  void InitWith(const char* s, size_t offset = 0, size_t n = npos);

  // --- assignment and appending -------------------------------------------
  BString& operator=(const BString& src);
  BString& operator=(const char* s);
  BString& operator=(const unsigned char* s);
  BString& operator=(char ch);
  BString& AssignCopy(size_t n, const char* s);
  BString& ConcatSelf(size_t n, const char* s);

  BString& operator+=(const char* s) { return Append(s); }
  BString& operator+=(const BString& s) {
    PB_ASSERT(s.GetStringData()->nRefs != 0);
    return ConcatSelf(s.GetStringData()->nDataLength, s.m_pchData);
  }
  BString& operator+=(char ch) { return ConcatSelf(1, &ch); }
  BString& Append(const char* s) { return s ? ConcatSelf(strlen(s), s) : *this; }

  // --- buffer access ------------------------------------------------------
  // Writable area for n bytes plus a terminator; the buffer stays locked until
  // UngetWriteBuf. Previous text survives only when the buffer was private.
  // Null when no memory could be had.
  char* GetWriteBuf(size_t n);
  size_t UngetWriteBuf();
  void UngetWriteBuf(size_t n);
  // False only when a shared buffer could not be split for lack of memory.
  bool CopyBeforeWrite();
  bool AllocBeforeWrite(size_t n);
  bool Alloc(size_t n);
  bool AllocBuffer(size_t n);
  bool AllocCopy(BString& dest, size_t n, size_t offset) const;
  BString& Shrink();

  // --- inline access ------------------------------------------------------
  size_t length() const {
    PB_ASSERT(GetStringData()->nRefs != 0);
    return GetStringData()->nDataLength;
  }
  size_t Len() const { return length(); }
  bool empty() const { return length() == 0; }
  bool IsEmpty() const { return empty(); }
  void clear() {
    Release();
    m_pchData = const_cast<char*>(kEmptyString);
    PB_ASSERT(GetStringData()->nDataLength == 0);
    PB_ASSERT(GetStringData()->nAllocLength == 0);
  }
  void Empty() { clear(); }
  const char* c_str() const { return m_pchData; }
  char operator[](size_t i) const {
    PB_ASSERT(i < GetStringData()->nDataLength);
    return m_pchData[i];
  }
  // Cuts the text to n bytes (n at most the length) without reallocating.
  void SetLength(size_t n) {
    PB_ASSERT(n <= GetStringData()->nDataLength);
    if (!CopyBeforeWrite() || GetStringData()->nRefs < 0) return;  // empty buffer stays unwritten
    m_pchData[n] = '\0';
    GetStringData()->nDataLength = n;
  }
  char& Last() {
    PB_ASSERT(!empty());
    CopyBeforeWrite();
    return m_pchData[GetStringData()->nDataLength - 1];
  }
  bool operator<(const BString& other) const { return strcmp(m_pchData, other.m_pchData) < 0; }
  int Cmp(const char* s) const { return strcmp(m_pchData, s ? s : ""); }
  int CmpNoCase(const char* s) const { return bsStricmp(m_pchData, s); }
  bool IsSameAs(const char* s, bool caseSensitive = true) const {
    return (caseSensitive ? Cmp(s) : CmpNoCase(s)) == 0;
  }

  // --- substrings ---------------------------------------------------------
  BString Mid(size_t pos, size_t n = npos) const;
  BString Left(size_t n) const;
  BString Right(size_t n) const;
  BString BeforeFirst(char ch, bool flag = false) const;
  BString AfterFirst(char ch, bool flag = false) const;
  BString BeforeLast(char ch, bool flag = false) const;
  BString AfterLast(char ch, bool flag = false) const;
  BString BeforeFirst_MBSafe(char ch) const;
  BString AfterFirst_MBSafe(char ch) const;
  BString BeforeLast_MBSafe(char ch) const;
  BString AfterLast_MBSafe(char ch) const;
  BString Strip(stripType type = trailing) const;
  BString Lower() const;
  BString Upper() const;

  // --- searching ----------------------------------------------------------
  int Find(char ch, bool fromEnd = false) const;
  int Find(const char* s) const;
  int FindNoCase(const char* s) const;
  size_t find(const BString& s, size_t start = 0) const;
  size_t find(const char* s, size_t start = 0, size_t n = npos) const;
  size_t find(char ch, size_t start = 0) const;
  size_t rfind(const BString& s, size_t start = npos) const;
  size_t rfind(const char* s, size_t start = npos, size_t n = npos) const;
  size_t rfind(char ch, size_t start = npos) const;
  size_t find_first_of(const char* chars, size_t start = 0) const;
  size_t find_last_of(const char* chars, size_t start = npos) const;
  size_t find_first_not_of(const char* chars, size_t start = 0) const;
  size_t find_first_not_of(char ch, size_t start = 0) const;
  size_t find_last_not_of(const char* chars, size_t start = npos) const;
  size_t find_last_not_of(char ch, size_t start = npos) const;
  size_t Freq(char ch) const;
  size_t Freq_MBSafe(char ch) const;
  bool Matches(const char* pattern) const;
  bool StartsWith(const char* prefix, BString* rest = nullptr) const;
  bool Split(BString& before, BString& after, char ch, bool fromEnd = false) const;
  // The pieces between the bytes ch; built together with the string array.
  BArrayString SplitToArray(char ch) const;
  bool IsWord() const;
  bool IsNumber() const;
  bool IsAscii() const;
  bool ToLong(long* value) const;
  bool ToULong(unsigned long* value) const;
  bool ToDouble(double* value) const;

  // --- changing in place --------------------------------------------------
  int64_t Replace(const char* pattern, const char* with, bool all = true);
  BString& Trim(bool fromEnd = true);
  BString& MakeUpper();
  BString& MakeLower();
  BString& Pad(size_t n, char ch = ' ', bool atEnd = true);
  BString& Truncate(size_t n);
  BString& TruncateUtf8(size_t maxBytes);
  BString& TruncateGlyph(size_t n);
  void resize(size_t n, char ch = ' ');
  void swap(BString& other);
  BString& insert(size_t pos, const BString& s);
  BString& erase(size_t pos = 0, size_t n = npos);
  BString& replace(size_t pos, size_t n, const char* s);
  BString& replace(size_t pos, size_t n, size_t count, char ch);
  BString& replace(size_t pos, size_t n, const BString& s, size_t spos, size_t slen);
  BString& replace(size_t pos, size_t n, const char* s, size_t len);
  int Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int sprintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int PrintfV(const char* fmt, va_list args);

 private:
  // The string array keeps its own references and shares on any thread.
  friend class BArrayString;

  BStringData* GetStringData() const { return reinterpret_cast<BStringData*>(m_pchData) - 1; }
  // Drops this string's reference; frees the buffer on the last one.
  void Release();
  // Makes this string use src's buffer whatever thread made it: one more
  // reference, no text copied. A locked or saturated buffer is copied instead.
  void ShareAnyThread(const BString& src);

  char* m_pchData;
};

BString operator+(const BString& a, const BString& b);
BString operator+(const BString& a, const char* b);
BString operator+(const char* a, const BString& b);
BString operator+(const BString& a, char ch);
BString operator+(char ch, const BString& a);
