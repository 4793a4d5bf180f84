#pragma once

#include <locale.h>

#include <cstdarg>
#include <cstdint>

// Puts the calling thread into the C locale for the life of the object, so
// that numbers are formatted and parsed with "." as the decimal mark whatever
// locale the process or the thread has chosen. Other threads are not
// affected, and the thread's own locale is back when the object goes.
class CXPCLocaleScope {
 public:
  CXPCLocaleScope();
  ~CXPCLocaleScope();
  CXPCLocaleScope(const CXPCLocaleScope&) = delete;
  CXPCLocaleScope& operator=(const CXPCLocaleScope&) = delete;

 private:
  locale_t fPrevious;  // null when the switch could not be made
};

// Self-contained string: a plain character buffer with explicit allocation
// and doubling growth, plus flags for buffers that belong to someone else or
// must not be changed. No reference counting, no tie to threads; one thread
// uses a string at a time.
//
// The size word holds the buffer size in bytes (terminator included) in bits
// 0-28 and three flags above it:
//   kFixedSize: owned, but never reallocated;
//   kNotOwned:  the buffer belongs to someone else and is never freed;
//   kReadOnly:  every changing operation fails.
// The buffer is freed only when kNotOwned and kReadOnly are clear, and
// reallocated only when all three flags are clear; an operation that needs
// more room than a buffer that may not grow offers fails.
//
// Growth: holding L bytes of text in a buffer of S bytes reallocates when
// L >= S, to max(2 * S, L) + 1 bytes.
//
// Positions and lengths are unsigned; kWhole (0xFFFFFFFF) as a length means
// all of the source. Results are true on success unless noted otherwise.
// Buffers handed out by Detach and CopyTo(char**) are freed with free().
class CXPString {
 public:
  static constexpr uint32_t kSizeMask = 0x1FFFFFFFu;
  static constexpr uint32_t kFixedSize = 0x20000000u;
  static constexpr uint32_t kNotOwned = 0x40000000u;
  static constexpr uint32_t kReadOnly = 0x80000000u;
  static constexpr unsigned kWhole = 0xFFFFFFFFu;
  static constexpr unsigned kNotFound = 0xFFFFFFFFu;

  CXPString() : fText(nullptr), fSize(0) {}
  ~CXPString();
  CXPString(const CXPString&) = delete;
  CXPString& operator=(const CXPString&) = delete;

  // ---- access ----
  const char* GetText() const { return fText; }
  unsigned GetLength() const;
  unsigned GetBufferSize() const { return fSize & kSizeMask; }
  uint32_t GetSizeWord() const { return fSize; }

  // ---- buffer handling ----
  // Makes the buffer exactly len + 1 bytes; with keep the text stays (cut at
  // len), otherwise it becomes empty. A buffer that may not be reallocated is
  // left alone, and the result is then whether its text is longer than len.
  bool Alloc(unsigned len, bool keep);
  // Uses buf as the text without owning it (the third argument is unused).
  // A null buf leaves the string empty.
  void Attach(char* buf, bool readOnly, bool extra = false);
  void Attach(const char* text);  // read-only
  // Attach(buf, readOnly) for a text whose length the caller already knows:
  // buf[length] is its terminating NUL and no earlier byte is a NUL. Spares
  // measuring the text again where many are attached at once.
  void AttachWithLength(char* buf, unsigned length, bool readOnly) {
    if (fText != nullptr) FreeOwn();
    fText = buf;
    fSize = buf == nullptr ? 0 : ((length + 1) & kSizeMask) | kNotOwned | (readOnly ? kReadOnly : 0);
  }
  // Hands the buffer to the caller and leaves the string empty.
  char* Detach();
  bool Swap(CXPString& other);
  bool CopyTo(char* dst, unsigned size) const;
  // A malloc'ed copy of a non-empty text, null for an empty one.
  bool CopyTo(char** out) const;

  // ---- setting, inserting, deleting ----
  bool Set(const char* src, unsigned n = kWhole, unsigned pos = 0);
  bool Set(const CXPString& src, unsigned n = kWhole, unsigned pos = 0);
  bool Set(char ch, unsigned n, unsigned pos);
  bool Insert(int pos, char ch, unsigned n);
  bool Insert(int pos, const char* src, unsigned n = kWhole);
  bool Insert(int pos, const CXPString& src);
  bool Prepend(char ch, unsigned n);
  bool Prepend(const char* src, unsigned n = kWhole);
  bool Prepend(const CXPString& src);
  bool Delete(unsigned pos, unsigned n);
  bool Remove(const char* chars);
  bool RemoveStr(const char* pattern);
  bool TrimLeft(const char* chars);
  bool TrimRight(const char* chars);
  // Drops trailing zeros of decimal numbers: '1.500 2.000' -> '1.5 2'.
  bool Strip();
  bool ToUpperCase();
  bool ToLowerCase();
  bool ReverseCase();
  // This string becomes src with every occurrence of from replaced by to.
  bool Replace(const char* src, const char* from, const char* to);

  // ---- extracting from a source string (which may be this one) ----
  bool Extract(const CXPString& src, unsigned pos, unsigned n = kWhole);
  bool RightFrom(const CXPString& src, unsigned pos, unsigned n = kWhole) { return Extract(src, pos, n); }
  bool LeftFrom(const CXPString& src, unsigned idx, unsigned n = kWhole);
  bool SubString(const CXPString& src, unsigned from, unsigned to);
  // The next token at or after start, delimited by bytes of delims that do
  // not follow a backslash; *next gets the index behind its delimiter (or
  // the length + 1 when the token runs to the end).
  bool ExtractToken(const CXPString& src, unsigned start, unsigned* next, const char* delims);

  // ---- reading ----
  const char* RevFind(char ch, unsigned start = kWhole) const;
  const char* SkipSpace(unsigned start, unsigned* idx = nullptr) const;
  unsigned SkipSpaceIdx(unsigned start) const;
  uint32_t HashKey() const;
  // Parse from index start; *end gets the index where parsing stopped, or
  // kNotFound when it stopped at the end of the text.
  bool ToInt32(int& out, unsigned start = 0, unsigned* end = nullptr) const;
  bool ToUInt32(unsigned& out, unsigned start = 0, unsigned* end = nullptr) const;
  bool ToReal(float& out, unsigned start = 0, unsigned* end = nullptr) const;

  // ---- formatting (numbers always in the C locale) ----
  bool Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Formats with every "%f" of fmt turned into "%.<decimals>f" (fmt as it is
  // for a negative decimals), appends, then strips trailing zeros of the
  // whole string.
  bool AppendStripped(int decimals, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

 private:
  bool Writable() const { return (fSize & kReadOnly) == 0; }
  bool MayFree() const { return fSize <= (kSizeMask | kFixedSize); }
  bool MayRealloc() const { return fSize < kFixedSize; }
  bool Aliases(const char* p) const;
  void FreeOwn();
  // Moves the text into an own heap block of newSize bytes, keeping its
  // bytes (keep) or starting empty; on failure the string is left empty.
  // Sizes and flags are the caller's to set.
  bool Rehome(uint64_t newSize, bool keep);
  // Makes room for len bytes of text by the growth rule.
  bool Reserve(uint64_t len, bool keep);
  // Installs a text built elsewhere (malloc'ed, exactly len + 1 bytes): an
  // unflagged string takes the buffer over; a fixed or not-owned one copies
  // it in when it fits.
  bool TakeOver(char* built, unsigned len);
  bool WriteAt(unsigned pos, const char* src, unsigned n);
  bool InsertBytes(int pos, const char* src, unsigned n);
  // Formats at pos (the text before it stays), growing the buffer when the
  // result does not fit and the buffer may grow.
  bool FormatAt(unsigned pos, const char* fmt, va_list args);

  char* fText;
  uint32_t fSize;
};

// ---- C-style parsing; white space is tab, LF, CR and space ----

const char* skipspace(const char* s);
inline char* skipspace(char* s) { return const_cast<char*>(skipspace(static_cast<const char*>(s))); }
// Skips white space and then one word; null when the text ends in the space.
const char* skipstring(const char* s);
inline char* skipstring(char* s) { return const_cast<char*>(skipstring(static_cast<const char*>(s))); }

// 10^n as a double, 10^n as a wrapping unsigned 32-bit value, and 10^-n.
double pow10(int n);
uint32_t pow10int(int n);
double ipow10(int n);

// Parse a decimal number up to NUL or white space. A stray byte stops the
// parse: the result is then false without an end pointer and whether a digit
// was read with one. *out (when given) gets the value, *end (when given) the
// stopping position. No locale takes part.
bool atoi(const char* s, int* out, char** end);
bool atoui(const char* s, unsigned* out, char** end);
bool atof(const char* s, float* out, char** end);
// Writes the decimal digits of value and a terminator at out (room for 11
// bytes); *end gets the position behind the terminator.
bool uitoa(unsigned value, char* out, char** end);

void CXPAlert(const char* title, const char* message, int flag);

// Owned copies of a text in the system encoding and the internal one; the
// bytes are copied unchanged. A null text gives an empty copy.
class CXPSysRepStr {
 public:
  explicit CXPSysRepStr(const char* text);
  virtual ~CXPSysRepStr();
  CXPSysRepStr(const CXPSysRepStr&) = delete;
  CXPSysRepStr& operator=(const CXPSysRepStr&) = delete;

  const char* Set(const char* text);
  // Frees the text and leaves it null.
  void EmptyStr();

  char* fStr;
};

class CXPIntRepStr {
 public:
  explicit CXPIntRepStr(const char* text);
  virtual ~CXPIntRepStr();
  CXPIntRepStr(const CXPIntRepStr&) = delete;
  CXPIntRepStr& operator=(const CXPIntRepStr&) = delete;

  const char* Set(const char* text);
  const char* SetFromIntRepStr(const char* text);
  void EmptyStr();

  char* fStr;
};
