/*
 * Keeps a NUL-terminated text in a buffer whose size and ownership flags share one word, and
 * converts between text and numbers without depending on the locale. The length is not stored, so
 * GetLength walks the text each time. Editing methods test Writable, then either grow the buffer
 * through Reserve and write in place, or build the result in a separate malloc block and hand it
 * to TakeOver. Reading numbers goes from the To methods through ParseAt to the free parsers near
 * the end. The two small classes at the end own new[] arrays, so their pointers must not be mixed
 * with the malloc buffers used above.
 */
#include "CXPString.h"

#include <locale.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Four characters only, whatever the locale: vertical tab and form feed count as ordinary text,
// unlike with the library's isspace.
inline bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The parsers treat these as a proper end of a number; at other characters they succeed only if
// the caller asked where parsing stopped.
inline bool Ends(char c) { return c == '\0' || IsSpace(c); }

unsigned Length(const char* s) { return s != nullptr ? static_cast<unsigned>(std::strlen(s)) : 0; }

// The block holds n bytes plus a terminator and belongs to the caller, who releases it with
// std::free. src may be null only when n is 0. Null is returned when memory runs out.
char* CopyBytes(const char* src, unsigned n) {
  char* p = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (p != nullptr) {
    if (n > 0) std::memcpy(p, src, n);
    p[n] = '\0';
  }
  return p;
}

// Formats in the C locale whatever the process or the thread has chosen,
// switching only the calling thread and only for the span of the call.
int VFormatInCLocale(char* buf, size_t size, const char* fmt, va_list args) {
  CXPCLocaleScope cLocale;
  return std::vsnprintf(buf, size, fmt, args);
}

// The three tables are indexed by exponents 0 to 8; larger exponents are reached by repeated
// multiplication from the last entry.
const double kPow10[9] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0, 10000000.0, 100000000.0};
const double kIPow10[9] = {1.0, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001, 0.0000001, 0.00000001};
const uint32_t kPow10Int[9] = {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u};
// Single-precision 0.1 widened to double.
const double kTenthSingle = static_cast<double>(0.1f);

}  // namespace

// ---- the C locale for one thread ----

CXPCLocaleScope::CXPCLocaleScope() : fPrevious(nullptr) {
  // Made once and kept for the life of the process.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // uselocale returns the thread's former locale, which the destructor puts back. If the C locale
  // could not be made, fPrevious stays null and the thread keeps the locale it has.
  if (cLocale != nullptr) fPrevious = uselocale(cLocale);
}

CXPCLocaleScope::~CXPCLocaleScope() {
  if (fPrevious != nullptr) uselocale(fPrevious);
}

// ---- CXPString: buffer handling ----

CXPString::~CXPString() { FreeOwn(); }

unsigned CXPString::GetLength() const { return Length(fText); }

// True when p points anywhere into the buffer, including the spare bytes behind the text. The
// addresses are compared as integers because ordering pointers into unrelated objects has no
// defined result.
bool CXPString::Aliases(const char* p) const {
  if (fText == nullptr || p == nullptr) return false;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t begin = reinterpret_cast<uintptr_t>(fText);
  return a >= begin && a < begin + GetBufferSize();
}

// Clears the size together with all flags, also for a borrowed buffer, which is forgotten but not
// freed.
void CXPString::FreeOwn() {
  if (fText != nullptr && MayFree()) std::free(fText);
  fText = nullptr;
  fSize = 0;
}

// Changes the storage only; the caller must set fSize afterwards. The old block must come from
// malloc. With keep the text survives the move, without it the new buffer starts as an empty text.
// On failure the old text is gone in both cases and the string is left without a buffer.
bool CXPString::Rehome(uint64_t newSize, bool keep) {
  if (keep && fText != nullptr) {
    char* p = static_cast<char*>(std::realloc(fText, newSize));
    if (p == nullptr) {
      // A failed realloc leaves the old block allocated, so it has to be released here.
      FreeOwn();
      return false;
    }
    fText = p;
  } else {
    std::free(fText);
    fText = static_cast<char*>(std::malloc(newSize));
    if (fText == nullptr) {
      fSize = 0;
      return false;
    }
    fText[0] = '\0';
  }
  return true;
}

// Makes room for len characters plus the terminator. Growth at least doubles the buffer, so
// repeated appends do not reallocate each time: size 10 and len 10 give max(20, 10) + 1 = 21,
// while a string without a buffer and len 5 get 6.
bool CXPString::Reserve(uint64_t len, bool keep) {
  uint64_t size = GetBufferSize();
  // Strictly less, because one byte must remain for the terminator.
  if (fText != nullptr && len < size) return true;
  if (!MayRealloc()) return false;
  uint64_t newSize = (2 * size > len ? 2 * size : len) + 1;
  // A larger size would spill into the flag bits kept in the same word.
  if (newSize > kSizeMask) return false;
  if (!Rehome(newSize, keep)) return false;
  fSize = static_cast<uint32_t>(newSize) | (fSize & kFixedSize);
  return true;
}

// Takes ownership of built whatever the outcome: it becomes the buffer or is freed, so callers
// must not touch it afterwards. It must come from malloc and hold len characters and a terminator.
bool CXPString::TakeOver(char* built, unsigned len) {
  if (built == nullptr) return false;
  bool ok = false;
  if (!Writable()) {
    ok = false;
  } else if ((fSize & (kFixedSize | kNotOwned)) != 0) {
    // The buffer may not be replaced: the result has to fit it.
    ok = len < GetBufferSize();
    if (ok) std::memcpy(fText, built, static_cast<size_t>(len) + 1);
  } else if (static_cast<uint64_t>(len) + 1 <= kSizeMask) {
    std::free(fText);
    fText = built;
    // The flags are known to be zero here, so the plain size can be stored. No spare room is left:
    // after a 5-character result the size is 6, and the next Reserve for 8 characters grows it to
    // 13.
    fSize = len + 1;
    return true;
  }
  std::free(built);
  return ok;
}

// Sets the buffer to exactly len + 1 bytes, so unlike Reserve it can also shrink it. Without keep
// the text is empty afterwards.
bool CXPString::Alloc(unsigned len, bool keep) {
  if (!MayRealloc()) return GetLength() > len;
  uint64_t size = static_cast<uint64_t>(len) + 1;
  if (size > kSizeMask) return false;
  // Measured before the move: a shrinking realloc cuts off the terminator.
  bool shorten = keep && fText != nullptr && GetLength() > len;
  if (!Rehome(size, keep)) return false;
  if (shorten) fText[len] = '\0';
  fSize = static_cast<uint32_t>(size);
  return true;
}

// Borrows buf: the caller keeps ownership and must keep it alive while it is attached. The
// recorded size comes from the text, not from the array behind it, so "abc" in a 100-byte array
// counts as 4 bytes and later results must fit in those.
void CXPString::Attach(char* buf, bool readOnly, bool) {
  FreeOwn();
  if (buf == nullptr) return;
  fText = buf;
  fSize = ((Length(buf) + 1) & kSizeMask) | kNotOwned | (readOnly ? kReadOnly : 0);
}

void CXPString::Attach(const char* text) { Attach(const_cast<char*>(text), true); }

// Hands out the pointer and forgets it without freeing. The flags are lost with it, so the caller
// has to know whether the buffer was allocated here, and needs std::free, or was attached.
char* CXPString::Detach() {
  char* text = fText;
  fText = nullptr;
  fSize = 0;
  return text;
}

// Pointers are exchanged only when neither side has a flag or both are read-only. In other mixes
// the buffers stay where they are and the texts are copied, which is refused when just one side is
// read-only.
bool CXPString::Swap(CXPString& other) {
  if (&other == this) return true;
  const uint32_t flags = ~kSizeMask;
  uint32_t mine = fSize & flags;
  uint32_t theirs = other.fSize & flags;
  bool exchange = (mine == 0 && theirs == 0) || ((mine & kReadOnly) != 0 && (theirs & kReadOnly) != 0);
  if (exchange) {
    char* t = fText;
    fText = other.fText;
    other.fText = t;
    uint32_t s = fSize;
    fSize = other.fSize;
    other.fSize = s;
    return true;
  }
  if ((mine & kReadOnly) != 0 || (theirs & kReadOnly) != 0) return false;
  // One side may not give up its buffer: copy the texts across instead.
  unsigned myLength = GetLength();
  unsigned theirLength = other.GetLength();
  // Both directions are checked before a byte is written, so a refusal leaves both strings intact.
  // An attached "abc" of size 4 cannot take "hello", since 5 is not below 4.
  if (myLength >= other.GetBufferSize() || theirLength >= GetBufferSize()) return false;
  char* saved = CopyBytes(fText, myLength);
  if (saved == nullptr) return false;
  std::memcpy(fText, other.fText, static_cast<size_t>(theirLength) + 1);
  std::memcpy(other.fText, saved, static_cast<size_t>(myLength) + 1);
  std::free(saved);
  return true;
}

// size counts the terminator. The sum is formed in 64 bits so that it cannot wrap, and dst is
// untouched when the text does not fit.
bool CXPString::CopyTo(char* dst, unsigned size) const {
  unsigned len = GetLength();
  if (dst == nullptr || size < static_cast<uint64_t>(len) + 1) return false;
  if (len > 0) std::memcpy(dst, fText, len);
  dst[len] = '\0';
  return true;
}

bool CXPString::CopyTo(char** out) const {
  if (out == nullptr) return false;
  unsigned len = GetLength();
  // An empty text succeeds with a null pointer, so callers must tell it from a failed allocation
  // by the return value. Otherwise the copy is theirs to release with std::free.
  if (len == 0) {
    *out = nullptr;
    return true;
  }
  *out = CopyBytes(fText, len);
  return *out != nullptr;
}

// ---- setting, inserting, deleting ----

bool CXPString::WriteAt(unsigned pos, const char* src, unsigned n) {
  // A NUL inside src ends the copy early.
  unsigned k = static_cast<unsigned>(strnlen(src, n));
  unsigned len = GetLength();
  if (pos > len) pos = len;  // never leave unwritten bytes inside the text
  // With pos 0 the old text is about to be overwritten entirely, so Reserve need not preserve it.
  // It may free the old block, which is why src must not lie in this string.
  if (!Reserve(static_cast<uint64_t>(pos) + k, pos > 0)) return false;
  std::memcpy(fText + pos, src, k);
  fText[pos + k] = '\0';
  return true;
}

// Overwrites from pos and ends the text behind the written part; what lies before pos stays. On
// "abcdef", setting "XY" at 2 gives "abXY". A null source or a count of 0 cuts the text at pos.
bool CXPString::Set(const char* src, unsigned n, unsigned pos) {
  if (!Writable()) return false;
  if (src == nullptr && fText == nullptr) return true;
  if (Aliases(src)) {
    unsigned available = Length(src);
    unsigned take = n < available ? n : available;
    if (src == fText && pos == 0 && take == available) return true;
    // The write may move or overwrite the source: work from a copy.
    char* copy = CopyBytes(src, take);
    if (copy == nullptr) return false;
    // The copy lies outside the buffer, so this nested call skips the alias branch and goes no
    // deeper.
    bool ok = Set(copy, take, pos);
    std::free(copy);
    return ok;
  }
  if (n == kWhole) n = Length(src);
  if (src == nullptr || n == 0) {
    if (fText != nullptr) {
      unsigned len = GetLength();
      fText[pos < len ? pos : len] = '\0';
    }
    return true;
  }
  return WriteAt(pos, src, n);
}

bool CXPString::Set(const CXPString& src, unsigned n, unsigned pos) { return Set(src.fText, n, pos); }

// Unlike the text form, a count of 0 leaves the text as it is instead of cutting it at pos.
bool CXPString::Set(char ch, unsigned n, unsigned pos) {
  if (!Writable()) return false;
  if (n == 0) return true;
  unsigned len = GetLength();
  if (pos > len) pos = len;
  if (!Reserve(static_cast<uint64_t>(pos) + n, pos > 0)) return false;
  std::memset(fText + pos, ch, n);
  fText[pos + n] = '\0';
  return true;
}

// src must lie outside this string, because Reserve can move the buffer before src is read; Insert
// takes care of that. Positions at or below 0 prepend, and positions past the end pad: "X" at 5 in
// "ab" gives "ab", three spaces, "X".
bool CXPString::InsertBytes(int pos, const char* src, unsigned n) {
  if (!Writable()) return false;
  if (src == nullptr || n == 0) return true;
  if (pos <= 0) return Prepend(src, n);
  unsigned len = GetLength();
  unsigned at = static_cast<unsigned>(pos);
  if (at >= len) {
    // Pad with spaces up to pos, then append.
    if (!Reserve(static_cast<uint64_t>(at) + n, true)) return false;
    std::memset(fText + len, ' ', at - len);
    std::memcpy(fText + at, src, n);
    fText[at + n] = '\0';
    return true;
  }
  uint64_t total = static_cast<uint64_t>(len) + n;
  // Refusing total equal to the mask as well leaves room for the terminator within the largest
  // size that can be recorded.
  if (total >= kSizeMask) return false;
  char* built = static_cast<char*>(std::malloc(total + 1));
  if (built == nullptr) return false;
  std::memcpy(built, fText, at);
  std::memcpy(built + at, src, n);
  // The extra byte brings the terminator along with the tail.
  std::memcpy(built + at + n, fText + at, len - at + 1);
  return TakeOver(built, static_cast<unsigned>(total));
}

bool CXPString::Insert(int pos, char ch, unsigned n) {
  if (!Writable()) return false;
  if (n == 0) return true;
  if (n >= kSizeMask) return false;
  // The run has no terminator, which works because InsertBytes and Prepend both stay within the
  // count passed with it.
  char* run = static_cast<char*>(std::malloc(n));
  if (run == nullptr) return false;
  std::memset(run, ch, n);
  bool ok = InsertBytes(pos, run, n);
  std::free(run);
  return ok;
}

// n is an upper limit: a NUL inside src ends the inserted part earlier.
bool CXPString::Insert(int pos, const char* src, unsigned n) {
  if (!Writable()) return false;
  if (src == nullptr) return true;
  unsigned k = static_cast<unsigned>(strnlen(src, n));
  if (k == 0) return true;
  if (Aliases(src)) {
    char* copy = CopyBytes(src, k);
    if (copy == nullptr) return false;
    bool ok = InsertBytes(pos, copy, k);
    std::free(copy);
    return ok;
  }
  return InsertBytes(pos, src, k);
}

bool CXPString::Insert(int pos, const CXPString& src) { return Insert(pos, src.fText, kWhole); }

bool CXPString::Prepend(char ch, unsigned n) { return Insert(0, ch, n); }

// Needs no alias check, since src and the old text are both copied into the new block before
// TakeOver lets go of the old buffer.
bool CXPString::Prepend(const char* src, unsigned n) {
  if (!Writable()) return false;
  if (src == nullptr) return true;
  unsigned k = static_cast<unsigned>(strnlen(src, n));
  if (k == 0) return true;
  unsigned len = GetLength();
  uint64_t total = static_cast<uint64_t>(len) + k;
  if (total >= kSizeMask) return false;
  char* built = static_cast<char*>(std::malloc(total + 1));
  if (built == nullptr) return false;
  std::memcpy(built, src, k);
  if (len > 0) std::memcpy(built + k, fText, len);
  built[total] = '\0';
  return TakeOver(built, static_cast<unsigned>(total));
}

bool CXPString::Prepend(const CXPString& src) { return Prepend(src.fText, kWhole); }

bool CXPString::Delete(unsigned pos, unsigned n) {
  if (!Writable() || fText == nullptr) return false;
  unsigned len = GetLength();
  if (pos >= len) return false;
  // Clamping against the rest, not against pos + n, cannot overflow. Deleting 3 at 2 from "abcdef"
  // then keeps "ab" and copies "f" with its terminator.
  if (n > len - pos) n = len - pos;
  unsigned total = len - n;
  char* built = static_cast<char*>(std::malloc(static_cast<size_t>(total) + 1));
  if (built == nullptr) return false;
  std::memcpy(built, fText, pos);
  std::memcpy(built + pos, fText + pos + n, len - pos - n + 1);
  return TakeOver(built, total);
}

// chars is a set of single characters, not a pattern. An empty text returns false here, whereas
// RemoveStr returns true for it.
bool CXPString::Remove(const char* chars) {
  if (!Writable() || fText == nullptr || fText[0] == '\0' || chars == nullptr) return false;
  if (chars[0] == '\0') return true;
  unsigned len = GetLength();
  char* built = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
  if (built == nullptr) return false;
  unsigned out = 0;
  for (unsigned i = 0; i < len; ++i) {
    if (std::strchr(chars, fText[i]) == nullptr) built[out++] = fText[i];
  }
  built[out] = '\0';
  return TakeOver(built, out);
}

// Makes one pass from left to right and does not look again at text that closes up: removing "ab"
// from "aabb" leaves "ab".
bool CXPString::RemoveStr(const char* pattern) {
  if (!Writable()) return false;
  if (pattern == nullptr || pattern[0] == '\0' || fText == nullptr) return true;
  unsigned len = GetLength();
  size_t plen = std::strlen(pattern);
  char* built = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
  if (built == nullptr) return false;
  unsigned out = 0;
  for (unsigned i = 0; i < len;) {
    // strncmp stops at the terminator, so a pattern longer than the remaining text is not read
    // past the end.
    if (std::strncmp(fText + i, pattern, plen) == 0) {
      i += static_cast<unsigned>(plen);
    } else {
      built[out++] = fText[i++];
    }
  }
  built[out] = '\0';
  return TakeOver(built, out);
}

bool CXPString::TrimLeft(const char* chars) {
  if (!Writable() || chars == nullptr) return false;
  if (fText == nullptr) return true;
  // strchr also finds the terminator of chars, so the scan must test for the end of the text first
  // or it would run beyond it.
  unsigned k = 0;
  while (fText[k] != '\0' && std::strchr(chars, fText[k]) != nullptr) ++k;
  if (k == 0) return true;
  // The tail lies in this string, so Set copies it before writing it at the front.
  return Set(fText + k, kWhole, 0);
}

bool CXPString::TrimRight(const char* chars) {
  if (!Writable() || chars == nullptr) return false;
  if (fText == nullptr) return true;
  unsigned len = GetLength();
  while (len > 0 && std::strchr(chars, fText[len - 1]) != nullptr) --len;
  fText[len] = '\0';
  return true;
}

// Drops trailing zeros after points, and the point too if nothing follows it: "1.500 2.000"
// becomes "1.5 2". It edits in place and treats every point in the text this way, so a point that
// ends a sentence is removed as well.
bool CXPString::Strip() {
  if (!Writable()) return false;
  if (fText == nullptr) return true;
  char* t = fText;
  unsigned i = 0;
  while (t[i] != '\0') {
    if (t[i] != '.') {
      ++i;
      continue;
    }
    // The run of digits and points that begins at this point.
    unsigned end = i + 1;
    while (IsDigit(t[end]) || t[end] == '.') ++end;
    unsigned keep = end;
    while (keep > i + 1 && t[keep - 1] == '0') --keep;
    if (keep == i + 1) keep = i;  // nothing but the point is left: drop it too
    std::memmove(t + keep, t + end, std::strlen(t + end) + 1);
    // When the point was dropped, position i already holds what followed the run. That may be the
    // terminator, and stepping on would carry the loop past the end.
    if (keep != i) ++i;
  }
  return true;
}

// Changes ASCII letters only, so bytes of multi-byte characters pass through unchanged and the
// locale has no influence.
bool CXPString::ToUpperCase() {
  if (!Writable()) return false;
  for (char* p = fText; p != nullptr && *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return true;
}

bool CXPString::ToLowerCase() {
  if (!Writable()) return false;
  for (char* p = fText; p != nullptr && *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  return true;
}

bool CXPString::ReverseCase() {
  if (!Writable()) return false;
  for (char* p = fText; p != nullptr && *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') {
      *p = static_cast<char>(*p - 'a' + 'A');
    } else if (*p >= 'A' && *p <= 'Z') {
      *p = static_cast<char>(*p - 'A' + 'a');
    }
  }
  return true;
}

// Sets this string to src with each match of from replaced, counting the matches first to allocate
// once. For "a-b-c" with "-" replaced by "::" the size is 5 + 2 * 2 - 2 * 1 = 7. Matches do not
// overlap, and inserted text is not searched again.
bool CXPString::Replace(const char* src, const char* from, const char* to) {
  if (!Writable()) return false;
  if (src == nullptr) return Set(static_cast<const char*>(nullptr));
  size_t srcLen = std::strlen(src);
  size_t fromLen = from != nullptr ? std::strlen(from) : 0;
  size_t toLen = to != nullptr ? std::strlen(to) : 0;
  // An empty from matches nothing: the result is src as it is.
  size_t hits = 0;
  if (fromLen > 0) {
    for (const char* p = std::strstr(src, from); p != nullptr; p = std::strstr(p + fromLen, from)) ++hits;
  }
  uint64_t total = srcLen + hits * toLen - hits * fromLen;
  if (total >= kSizeMask) return false;
  // Built apart from this string, so src may be this string's own text.
  char* built = static_cast<char*>(std::malloc(total + 1));
  if (built == nullptr) return false;
  char* out = built;
  const char* p = src;
  if (fromLen > 0) {
    for (const char* hit = std::strstr(p, from); hit != nullptr; hit = std::strstr(p, from)) {
      std::memcpy(out, p, hit - p);
      out += hit - p;
      if (toLen > 0) std::memcpy(out, to, toLen);
      out += toLen;
      p = hit + fromLen;
    }
  }
  std::memcpy(out, p, std::strlen(p) + 1);
  // Set is used in place of TakeOver, so a buffer that is already large enough is kept; built
  // therefore has to be freed here.
  bool ok = Set(built, static_cast<unsigned>(total), 0);
  std::free(built);
  return ok;
}

// ---- extracting ----

bool CXPString::Extract(const CXPString& src, unsigned pos, unsigned n) {
  if (!Writable()) return false;
  unsigned srcLen = src.GetLength();
  // Nothing to extract counts as success and leaves this string's former text in place, so true
  // does not mean that the text was replaced.
  if (src.fText == nullptr || pos >= srcLen || n == 0) return true;
  unsigned take = (n == kWhole || n > srcLen - pos) ? srcLen - pos : n;
  return Set(src.fText + pos, take, 0);
}

// Takes up to n characters ending at idx, with idx included: "abcdef" with idx 3 and n 2 gives
// count 4, start 2 and "cd". An idx past the end means the last character, and n 0 empties the
// string.
bool CXPString::LeftFrom(const CXPString& src, unsigned idx, unsigned n) {
  if (!Writable()) return false;
  unsigned srcLen = src.GetLength();
  if (srcLen == 0) return true;
  if (idx >= srcLen) idx = srcLen - 1;
  unsigned count = idx + 1;
  unsigned start = (n != kWhole && n < count) ? count - n : 0;
  unsigned take = count - start;
  if (take == 0) return Set(static_cast<const char*>(nullptr));
  return Set(src.fText + start, take, 0);
}

// Both ends are inclusive, so 1 to 3 of "abcdef" is "bcd". A to past the end is cut back, but a
// from past the end fails and changes nothing.
bool CXPString::SubString(const CXPString& src, unsigned from, unsigned to) {
  if (!Writable()) return false;
  unsigned srcLen = src.GetLength();
  if (to < from || from >= srcLen) return false;
  if (to > srcLen - 1) to = srcLen - 1;
  return Set(src.fText + from, to - from + 1, 0);
}

// Skips leading delimiters, then reads up to the next delimiter that has no backslash before it.
// The backslash stays in the token: in a\,b,c with a comma as delimiter, the first token is a\,b
// and next is 5. False means that no token is left or that the text could not be stored.
bool CXPString::ExtractToken(const CXPString& src, unsigned start, unsigned* next, const char* delims) {
  if (!Writable()) return false;
  unsigned srcLen = src.GetLength();
  if (start >= srcLen) return false;
  const char* t = src.fText;
  auto isDelim = [delims](char c) { return delims != nullptr && std::strchr(delims, c) != nullptr; };
  unsigned i = start;
  while (i < srcLen && isDelim(t[i])) ++i;
  if (i >= srcLen) return false;
  unsigned j = i + 1;
  while (j < srcLen && !(isDelim(t[j]) && t[j - 1] != '\\')) ++j;
  // Past the delimiter, or srcLen + 1 when the text ended the token. Passing either back as start
  // ends a token loop, because a start at or beyond the length is refused.
  unsigned after = j < srcLen ? j + 1 : srcLen + 1;
  // src may be this string: everything is measured before the text changes.
  if (!Extract(src, i, j - i)) return false;
  if (next != nullptr) *next = after;
  return true;
}

// ---- reading ----

const char* CXPString::RevFind(char ch, unsigned start) const {
  unsigned len = GetLength();
  if (len == 0) return nullptr;
  unsigned i = start >= len ? len - 1 : start;
  for (;;) {
    if (fText[i] == ch) return fText + i;
    // Tested before the decrement, since an unsigned index would wrap below zero.
    if (i == 0) return nullptr;
    --i;
  }
}

// Both the pointer and the index refer to the first character that is not white space. The pointer
// lasts only until the buffer changes.
const char* CXPString::SkipSpace(unsigned start, unsigned* idx) const {
  unsigned len = GetLength();
  for (unsigned i = start; i < len; ++i) {
    if (!IsSpace(fText[i])) {
      if (idx != nullptr) *idx = i;
      return fText + i;
    }
  }
  if (idx != nullptr) *idx = kNotFound;
  return nullptr;
}

unsigned CXPString::SkipSpaceIdx(unsigned start) const {
  unsigned idx = kNotFound;
  SkipSpace(start, &idx);
  return idx;
}

uint32_t CXPString::HashKey() const {
  uint32_t h = 0;
  for (const char* p = fText; p != nullptr && *p != '\0'; ++p) {
    // Going through signed char gives the same hash on platforms where plain char is unsigned;
    // bytes from 0x80 up enter as negative values. "AB" yields 65 * 16 + 66 = 1106.
    h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    // Folds the top four bits back into bits 4 to 7, keeping the hash within 28 bits.
    if (h > 0xFFFFFFFu) h = (h & 0xFFFFFFFu) ^ ((h & 0xF0000000u) >> 24);
  }
  return h;
}

namespace {

// Asking for end also relaxes the parse: "12px" succeeds with end 2, but fails without end because
// the number must then reach white space or the end of the text. kNotFound in end says that
// parsing used up the whole text.
template <class T, class Parser>
bool ParseAt(const char* text, unsigned len, unsigned start, unsigned* end, T& out, Parser parse) {
  // On this path neither out nor end is written.
  if (text == nullptr || start >= len) return false;
  char* stop = nullptr;
  bool ok = parse(text + start, &out, end != nullptr ? &stop : nullptr);
  if (end != nullptr) *end = *stop == '\0' ? CXPString::kNotFound : static_cast<unsigned>(stop - text);
  return ok;
}

}  // namespace

bool CXPString::ToInt32(int& out, unsigned start, unsigned* end) const {
  // This atoi is the three-argument function defined below, picked by overload, not the library's.
  return ParseAt(fText, GetLength(), start, end, out, [](const char* s, int* o, char** e) { return atoi(s, o, e); });
}

bool CXPString::ToUInt32(unsigned& out, unsigned start, unsigned* end) const {
  return ParseAt(fText, GetLength(), start, end, out,
                 [](const char* s, unsigned* o, char** e) { return atoui(s, o, e); });
}

bool CXPString::ToReal(float& out, unsigned start, unsigned* end) const {
  return ParseAt(fText, GetLength(), start, end, out, [](const char* s, float* o, char** e) { return atof(s, o, e); });
}

// ---- formatting ----

bool CXPString::FormatAt(unsigned pos, const char* fmt, va_list args) {
  // The text is formatted apart first: an argument may point into this
  // string's own text, which growing or writing the buffer would move or
  // overwrite while it is still being read.
  char local[1024];
  std::vector<char> large;
  const char* formatted = local;
  va_list copy;
  // A va_list can be walked only once, so each formatting pass takes its own copy and leaves args
  // usable.
  va_copy(copy, args);
  int n = VFormatInCLocale(local, sizeof local, fmt, copy);
  va_end(copy);
  // vsnprintf returns the length the full text needs, without the terminator. A result of 1024
  // therefore does not fit the local buffer, and the second pass gets 1025 bytes.
  if (n >= 0 && static_cast<unsigned>(n) >= sizeof local) {
    large.resize(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    n = VFormatInCLocale(large.data(), large.size(), fmt, copy);
    va_end(copy);
    formatted = large.data();
  }
  // At least 1024 bytes are kept free behind the text, so that later texts
  // are mostly written without growing.
  if (MayRealloc() && !Reserve(static_cast<uint64_t>(pos) + 1024, true)) return false;
  if (fText == nullptr) return false;
  // On a formatting error the text is cut at pos, which keeps what stood before an append.
  if (n < 0) {
    fText[pos] = '\0';
    return false;
  }
  // Grows to hold all of it, or fails when the buffer may not grow.
  if (!Reserve(static_cast<uint64_t>(pos) + static_cast<unsigned>(n), true)) return false;
  std::memcpy(fText + pos, formatted, static_cast<size_t>(n) + 1);
  return true;
}

bool CXPString::Format(const char* fmt, ...) {
  if (!Writable() || fmt == nullptr) return false;
  va_list args;
  va_start(args, fmt);
  bool ok = FormatAt(0, fmt, args);
  va_end(args);
  return ok;
}

bool CXPString::AppendFormat(const char* fmt, ...) {
  if (!Writable() || fmt == nullptr) return false;
  unsigned len = GetLength();
  va_list args;
  va_start(args, fmt);
  bool ok = FormatAt(len, fmt, args);
  va_end(args);
  return ok;
}

// With decimals 0 or more, each plain "%f" gets that precision before formatting; a specifier such
// as "%5.2f" does not contain "%f" and stays. With 2 decimals, "x=%f" and 1.5 give "x=1.50", which
// Strip shortens to "x=1.5".
bool CXPString::AppendStripped(int decimals, const char* fmt, ...) {
  if (!Writable() || fmt == nullptr) return false;
  unsigned len = GetLength();
  const char* used = fmt;
  CXPString fixedFmt;
  if (decimals >= 0) {
    CXPString precision;
    if (!precision.Format("%%.%df", decimals) || !fixedFmt.Replace(fmt, "%f", precision.GetText())) return false;
    used = fixedFmt.GetText();
  }
  va_list args;
  // va_start must name the last declared parameter, even though the text formatted may be the
  // rewritten one.
  va_start(args, fmt);
  bool ok = FormatAt(len, used, args);
  va_end(args);
  if (!ok) return false;
  // Strip runs over the whole text, including what was there before the append.
  return Strip();
}

// ---- free functions ----

const char* skipspace(const char* s) {
  while (IsSpace(*s)) ++s;
  return s;
}

// Returns the position just behind the next word, or null when only white space is left.
const char* skipstring(const char* s) {
  s = skipspace(s);
  if (*s == '\0') return nullptr;
  while (!Ends(*s)) ++s;
  return s;
}

double pow10(int n) {
  // Negating INT_MIN would overflow an int. INT_MAX can stand in because the result has reached 0
  // long before that exponent.
  if (n < 0) return ipow10(n == INT_MIN ? INT_MAX : -n);
  if (n <= 8) return kPow10[n];
  double p = kPow10[8];
  // Once the value has overflowed further powers cannot change it.
  for (int k = 8; k < n && p <= 1.0e308; ++k) p *= 10.0;
  return p;
}

uint32_t pow10int(int n) {
  if (n < 0) return 0;  // 10^-n has no integer part
  if (n <= 8) return kPow10Int[n];
  uint32_t p = kPow10Int[8];
  for (int k = 8; k < n && p != 0; ++k) p *= 10u;  // wraps; 0 from 10^32 on
  return p;
}

double ipow10(int n) {
  if (n < 0) return pow10(n == INT_MIN ? INT_MAX : -n);
  if (n <= 8) return kIPow10[n];
  double p = kIPow10[8];
  // The single-precision tenth is slightly above 0.1, so results beyond the table differ a little
  // from the double-precision powers. Parsed fractions depend on this factor.
  for (int k = 8; k < n && p != 0.0; ++k) p *= kTenthSingle;
  return p;
}

// Signs may repeat ahead of the first digit, and any minus makes the number negative. Without end,
// trailing characters cause false, yet out still receives the digits read: "12x" stores 12.
// Overflow is not reported; the value wraps at 32 bits.
bool atoi(const char* s, int* out, char** end) {
  const char* p = skipspace(s);
  uint32_t value = 0;
  bool negative = false;
  bool digit = false;
  bool ok;
  for (;; ++p) {
    char c = *p;
    if (Ends(c)) {
      ok = digit;
      break;
    }
    if (IsDigit(c)) {
      value = value * 10u + static_cast<uint32_t>(c - '0');
      digit = true;
    } else if (!digit && c == '+') {
    } else if (!digit && c == '-') {
      negative = true;
    } else {
      ok = end != nullptr && digit;
      break;
    }
  }
  // Negating in unsigned arithmetic avoids signed overflow, so "-2147483648" arrives at the lowest
  // int.
  if (out != nullptr) *out = static_cast<int>(negative ? 0u - value : value);
  if (end != nullptr) *end = const_cast<char*>(p);
  return ok;
}

// Accepts no sign at all: "-5" stops at the first character, stores 0 and returns false.
bool atoui(const char* s, unsigned* out, char** end) {
  const char* p = skipspace(s);
  uint32_t value = 0;
  bool digit = false;
  bool ok;
  for (;; ++p) {
    char c = *p;
    if (Ends(c)) {
      ok = digit;
      break;
    }
    if (!IsDigit(c)) {
      ok = end != nullptr && digit;
      break;
    }
    value = value * 10u + static_cast<uint32_t>(c - '0');
    digit = true;
  }
  if (out != nullptr) *out = value;
  if (end != nullptr) *end = const_cast<char*>(p);
  return ok;
}

// Reads in one pass, collecting integer, fraction and exponent digits separately and combining
// them at the end. For "12.5e1" that is 12, then 5 with scale 1, then 1: 12.5 times 10 gives 125.
// As with atoi, out is written even when the result is false.
bool atof(const char* s, float* out, char** end) {
  const char* p = skipspace(s);
  enum Part { kInteger, kFraction, kExponent } part = kInteger;
  uint32_t digits[3] = {0, 0, 0};
  int counted[3] = {0, 0, 0};
  int extraIntegerDigits = 0;  // integer digits past the ninth: powers of ten
  int fractionScale = 0;       // fraction digits counted, leading zeros included
  bool negative = false;
  bool negativeExponent = false;
  bool signAllowed = true;
  bool point = false;
  bool exponent = false;
  bool digit = false;
  float integerPart = 0.0f;
  bool ok;
  for (;; ++p) {
    char c = *p;
    if (Ends(c)) {
      ok = digit;
      break;
    }
    if (IsDigit(c)) {
      // In "0.05" the fraction's zero raises the scale to 1 and the 5 raises it to 2, giving 5 *
      // 0.01.
      if (c == '0' && digits[part] == 0) {
        // Zeros ahead of the first significant digit take none of the nine
        // digits a part keeps (padded numbers would lose their value); in
        // the fraction they still shift it.
        if (part == kFraction) ++fractionScale;
      } else if (counted[part] < 9) {
        // Nine digits are the most that fit 32 bits whatever their values. Further integer digits
        // only scale, so "1234567891" becomes 123456789 * 10, and further fraction digits are
        // dropped.
        digits[part] = digits[part] * 10u + static_cast<uint32_t>(c - '0');
        ++counted[part];
        if (part == kFraction) ++fractionScale;
      } else if (part == kInteger) {
        ++extraIntegerDigits;
      }
      digit = true;
      signAllowed = false;
    } else if ((c == '+' || c == '-') && signAllowed) {
      if (part == kExponent) {
        negativeExponent = c == '-';
      } else {
        negative = c == '-';
      }
      signAllowed = false;
    } else if (c == '.' && !point && !exponent) {
      point = true;
      part = kFraction;
      integerPart = static_cast<float>(static_cast<double>(digits[kInteger]) * pow10(extraIntegerDigits));
      signAllowed = false;
    } else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd') && !exponent) {
      exponent = true;
      part = kExponent;
      // The exponent may carry a sign of its own. Without digits it counts as 0, so "5e" still
      // reads as 5.
      signAllowed = true;
    } else {
      ok = end != nullptr && digit;
      break;
    }
  }

  double mantissa;
  if (point) {
    float fraction = static_cast<float>(digits[kFraction]);
    // With a point, the integer part and the sum are each rounded to float before the exponent is
    // applied; without one the value stays double until the end. Changing this can alter the last
    // bit of results.
    mantissa = static_cast<float>(static_cast<double>(integerPart) +
                                  static_cast<double>(fraction) * ipow10(fractionScale));
  } else {
    mantissa = static_cast<double>(digits[kInteger]) * pow10(extraIntegerDigits);
  }
  float result;
  // Skipping zero matters because a large exponent makes the scale infinite, and zero times
  // infinity is not a number: "0e999" has to give 0.
  if (exponent && mantissa != 0.0) {
    int e = static_cast<int>(digits[kExponent]);
    double scale = negativeExponent ? ipow10(e) : pow10(e);
    result = static_cast<float>(mantissa * scale);
  } else {
    result = static_cast<float>(mantissa);
  }
  if (negative) result = -result;
  if (out != nullptr) *out = result;
  if (end != nullptr) *end = const_cast<char*>(p);
  return ok;
}

// Digits come out lowest first and are then reversed: 407 is collected as 7, 0, 4. Ten places hold
// the largest 32-bit value, so out needs up to 11 bytes with the terminator, and the do loop makes
// 0 produce one digit.
bool uitoa(unsigned value, char* out, char** end) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  char* p = out;
  while (n > 0) *p++ = digits[--n];
  *p++ = '\0';
  // Points behind the terminator, not at it, so text appended there would start a new string.
  if (end != nullptr) *end = p;
  return true;
}

// Ignores its arguments and shows nothing.
void CXPAlert(const char*, const char*, int) {}

// ---- owned text copies ----

namespace {

// Null is copied as an empty text, so the result is not null. Allocation failure throws instead of
// returning null, and the array must be released with delete[].
char* NewCopy(const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

CXPSysRepStr::CXPSysRepStr(const char* text) : fStr(NewCopy(text)) {}
CXPSysRepStr::~CXPSysRepStr() { delete[] fStr; }

const char* CXPSysRepStr::Set(const char* text) {
  char* copy = NewCopy(text);  // before the old array goes: text may lie in it
  delete[] fStr;
  fStr = copy;
  return fStr;
}

// Leaves a null pointer, not the empty text that a null argument to the constructor gives. A later
// Set still works, since delete[] accepts null.
void CXPSysRepStr::EmptyStr() {
  delete[] fStr;
  fStr = nullptr;
}

CXPIntRepStr::CXPIntRepStr(const char* text) : fStr(NewCopy(text)) {}
CXPIntRepStr::~CXPIntRepStr() { delete[] fStr; }

const char* CXPIntRepStr::Set(const char* text) {
  // Copied before the old array is deleted, so text may point into the current one.
  char* copy = NewCopy(text);
  delete[] fStr;
  fStr = copy;
  return fStr;
}

const char* CXPIntRepStr::SetFromIntRepStr(const char* text) { return Set(text); }

void CXPIntRepStr::EmptyStr() {
  delete[] fStr;
  fStr = nullptr;
}
