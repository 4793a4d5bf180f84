/*
 * Implements a copy-on-write byte string whose one pointer leads to the text, with a header
 * holding reference count, length, capacity and owner thread directly in front of it. The count
 * carries the state: -1 is the shared read-only empty buffer, 0 a buffer locked for direct
 * writing, 1 a private one, and more than 1 a shared one. Copies made on the owner's thread share
 * the buffer, other copies duplicate the text, and code that changes text first obtains a private
 * buffer. Longer edits such as Replace, insert and erase build a new string and assign it at the
 * end, so their arguments may point into the string being changed. When memory runs out, no
 * exception is thrown: the string is left as it was or becomes empty.
 */
#include "BString.h"

#include <locale.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "BTextEncoding.h"
#include "BThread.h"

static_assert(sizeof(BStringData) == 32, "string buffer header must stay 32 bytes");
static_assert(offsetof(BStringData, nRefs) == 0, "header layout");
static_assert(offsetof(BStringData, nDataLength) == 8, "header layout");
static_assert(offsetof(BStringData, nAllocLength) == 16, "header layout");
static_assert(offsetof(BStringData, owner) == 24, "header layout");
// Adding a data member or a virtual function to BString breaks this check.
static_assert(sizeof(BString) == sizeof(char*), "a string is exactly one text pointer");

unsigned char BaseEnvironment::bsMBCS = 0;
int32_t BaseEnvironment::dravoSDKOnly = 0;

namespace {

// The shared empty buffer lives in read-only storage: a write into it faults
// instead of silently corrupting every empty string of the process.
struct EmptyBuffer {
  BStringData header;
  char text[1];
};
// The count of -1 marks a buffer that is neither counted nor freed. Code that writes to text or
// header must rule it out first.
const EmptyBuffer gEmptyBuffer = {{-1, 0, 0, nullptr}, {'\0'}};
static_assert(offsetof(EmptyBuffer, text) == sizeof(BStringData), "text follows the header");

// Counts at or above this are never raised further; the text is copied instead.
constexpr int32_t kMaxShareCount = 0x7ffffffe;

// Largest text a buffer may be asked to hold; keeps the size arithmetic below
// far from overflowing.
constexpr size_t kMaxText = SIZE_MAX / 4;

// Buffers grow to the next multiple of 16 above n, plus 3 bytes of slack:
// 19 for 0..15, 35 for 16..31, 115 for 100.
inline size_t CapacityFor(size_t n) { return n + 19 - (n % 16); }

inline BStringData* HeaderOf(char* text) { return reinterpret_cast<BStringData*>(text) - 1; }

// A new private buffer of the calling thread holding room for n text bytes;
// length n, NUL at n, text otherwise undefined. Null when memory is short.
BStringData* NewBuffer(size_t n) {
  if (n > kMaxText) return nullptr;
  size_t cap = CapacityFor(n);
  auto* d = static_cast<BStringData*>(malloc(sizeof(BStringData) + cap + 1));
  if (!d) return nullptr;
  d->nRefs = 1;
  // NewBuffer sets the final length at once, so a caller that fills in fewer than n bytes has to
  // correct nDataLength itself.
  d->nDataLength = n;
  // The capacity leaves out the terminator; the extra byte in the malloc size means a text of
  // exactly cap bytes still has room for its NUL.
  d->nAllocLength = cap;
  d->owner = BThread::CurrentThread();
  d->data()[n] = '\0';
  return d;
}

// Grows or shrinks a private buffer to the capacity for n, keeping its bytes,
// length and owner. Null (old buffer intact) when memory is short.
BStringData* ReallocBuffer(BStringData* d, size_t n) {
  if (n > kMaxText) return nullptr;
  size_t cap = CapacityFor(n);
  auto* nd = static_cast<BStringData*>(realloc(d, sizeof(BStringData) + cap + 1));
  if (!nd) return nullptr;
  nd->nAllocLength = cap;
  return nd;
}

// The cast is needed because isspace is undefined for negative values, which bytes from 0x80 up
// become where char is signed.
inline bool IsWhite(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Whether byte c is one of the NUL-terminated set chars (NUL never is).
inline bool InSet(const char* chars, char c) { return c != '\0' && strchr(chars, c) != nullptr; }

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes this one visible
// to other source files.
extern const char* const kEmptyString = gEmptyBuffer.text;

// ---------------------------------------------------------------------------
// Buffer management

void BString::Release() {
  BStringData* d = GetStringData();
  // Release leaves m_pchData as it is, possibly pointing at freed memory, so a string that lives
  // on must be given a new pointer straight afterwards.
  if (d->nRefs == -1) return;
  // A locked buffer (count 0) belongs to this string alone and goes too.
  if (--d->nRefs <= 0) free(d);
}

// Also returns true for the empty buffer, which is read-only. Callers must therefore write only
// when the text is not empty, as Trim, Truncate and MakeUpper do.
bool BString::CopyBeforeWrite() {
  BStringData* d = GetStringData();
  if (d->nRefs <= 1) return true;
  BStringData* nd = NewBuffer(d->nDataLength);
  if (!nd) return false;
  memcpy(nd->data(), m_pchData, d->nDataLength);
  --d->nRefs;
  m_pchData = nd->data();
  return true;
}

// For callers that replace the whole text: a shared buffer is swapped for a new one with undefined
// contents, while a private one keeps its text and old length. The caller must set the text, the
// terminator and nDataLength.
bool BString::AllocBeforeWrite(size_t n) {
  BStringData* d = GetStringData();
  if (d->nRefs > 1 || d->nRefs == -1) {
    BStringData* nd = NewBuffer(n);
    if (!nd) return false;
    Release();
    m_pchData = nd->data();
    return true;
  }
  if (d->nAllocLength < n) {
    BStringData* nd = ReallocBuffer(d, n);
    if (!nd) return false;
    m_pchData = nd->data();
  }
  return true;
}

// Unlike AllocBeforeWrite, this keeps the current text and length, which is what appending needs.
bool BString::Alloc(size_t n) {
  BStringData* d = GetStringData();
  if (d->nRefs == -1) {
    BStringData* nd = NewBuffer(n);
    if (!nd) return false;
    nd->nDataLength = 0;
    nd->data()[0] = '\0';
    m_pchData = nd->data();
    return true;
  }
  if (d->nRefs > 1) {
    // Always split a shared buffer: the caller is about to write into it.
    size_t len = d->nDataLength;
    // NewBuffer sets the length to the size asked for, so the real length and its terminator are
    // put back after the copy.
    BStringData* nd = NewBuffer(n > len ? n : len);
    if (!nd) return false;
    memcpy(nd->data(), m_pchData, len);
    nd->nDataLength = len;
    nd->data()[len] = '\0';
    --d->nRefs;
    m_pchData = nd->data();
    return true;
  }
  // A capacity equal to n also grows: Alloc(19) on a buffer of capacity 19 moves to 35.
  if (d->nAllocLength > n) return true;
  BStringData* nd = ReallocBuffer(d, n);
  if (!nd) return false;
  m_pchData = nd->data();
  return true;
}

bool BString::AllocBuffer(size_t n) {
  // The old pointer is overwritten without a Release, so a string that held a real buffer would
  // leak it.
  PB_ASSERT(GetStringData()->nRefs == -1);
  if (n == 0) {
    m_pchData = const_cast<char*>(kEmptyString);
    return true;
  }
  BStringData* nd = NewBuffer(n);
  if (!nd) return false;
  m_pchData = nd->data();
  return true;
}

// dest's pointer is overwritten without a Release, so dest must not own a buffer. offset + n must
// lie within this text; it is not checked here.
bool BString::AllocCopy(BString& dest, size_t n, size_t offset) const {
  if (n == 0) {
    dest.m_pchData = const_cast<char*>(kEmptyString);
    return true;
  }
  BStringData* nd = NewBuffer(n);
  if (!nd) return false;
  memcpy(nd->data(), m_pchData + offset, n);
  dest.m_pchData = nd->data();
  return true;
}

BString& BString::Shrink() {
  BStringData* d = GetStringData();
  if (d->nRefs == -1) return *this;
  // The length is measured again up to the first NUL, so text behind an embedded NUL is dropped.
  size_t len = strlen(m_pchData);
  if (len == 0) {
    Release();
    m_pchData = const_cast<char*>(kEmptyString);
    return *this;
  }
  // Already private and an exact fit. A text of 3 bytes fits exactly at capacity 19; in a larger
  // or shared buffer it is copied to a new one.
  if (d->nRefs == 1 && d->nDataLength == len && d->nAllocLength == CapacityFor(len)) return *this;
  BStringData* nd = NewBuffer(len);
  if (!nd) return *this;
  memcpy(nd->data(), m_pchData, len);
  Release();
  m_pchData = nd->data();
  return *this;
}

// Locks the buffer by setting its count to 0, which keeps copy construction and assignment from
// sharing half-written text. The caller may write n bytes plus a NUL and must then call
// UngetWriteBuf to set the length and unlock. Text that was shared before is not carried over.
char* BString::GetWriteBuf(size_t n) {
  if (!AllocBeforeWrite(n)) return nullptr;
  GetStringData()->nRefs = 0;
  return m_pchData;
}

size_t BString::UngetWriteBuf() {
  BStringData* d = GetStringData();
  if (d->nRefs == -1) return 0;
  // Bounded by the capacity so an unterminated text cannot be read past.
  size_t len = strnlen(m_pchData, d->nAllocLength);
  m_pchData[len] = '\0';
  d->nDataLength = len;
  // The count is set to 1 outright, so this must follow GetWriteBuf: on a shared buffer it would
  // wipe out the other strings' references.
  d->nRefs = 1;
  return len;
}

// Takes the length from the caller, so a text with embedded NUL bytes keeps its full length.
void BString::UngetWriteBuf(size_t n) {
  BStringData* d = GetStringData();
  if (d->nRefs == -1) return;
  PB_ASSERT(n <= d->nAllocLength);
  if (n > d->nAllocLength) n = d->nAllocLength;
  m_pchData[n] = '\0';
  d->nDataLength = n;
  d->nRefs = 1;
}

// ---------------------------------------------------------------------------
// Construction and assignment

void BString::InitWith(const char* s, size_t offset, size_t n) {
  char* fresh = const_cast<char*>(kEmptyString);
  if (s) {
    const char* from = s + offset;
    if (n == npos) n = strlen(from);
    if (n > 0) {
      BStringData* nd = NewBuffer(n);
      if (nd) {
        memcpy(nd->data(), from, n);
        fresh = nd->data();
      }
    }
  }
  // The source may lie inside the old buffer: release it only now.
  Release();
  m_pchData = fresh;
}

BString::BString(char ch, size_t n) : m_pchData(const_cast<char*>(kEmptyString)) {
  if (n == 0) return;
  BStringData* nd = NewBuffer(n);
  if (!nd) return;
  memset(nd->data(), static_cast<unsigned char>(ch), n);
  m_pchData = nd->data();
}

// Takes the half-open range from begin up to but not including end; a null pointer or a range that
// does not run forward gives an empty string.
BString::BString(const void* begin, const void* end) : m_pchData(const_cast<char*>(kEmptyString)) {
  const char* b = static_cast<const char*>(begin);
  const char* e = static_cast<const char*>(end);
  if (!b || !e || e <= b) return;
  InitWith(b, 0, static_cast<size_t>(e - b));
}

BString::BString(const BString& src) : m_pchData(const_cast<char*>(kEmptyString)) {
  BStringData* s = src.GetStringData();
  if (s->nDataLength == 0) return;
  // A locked source (count 0) is never shared: its writer still holds it.
  if (s->owner == BThread::CurrentThread() && s->nRefs >= 1 && s->nRefs < kMaxShareCount) {
    ++s->nRefs;
    m_pchData = src.m_pchData;
    return;
  }
  InitWith(src.m_pchData, 0, strlen(src.m_pchData));
}

BString& BString::operator=(const BString& src) {
  if (m_pchData == src.m_pchData) return *this;
  BStringData* s = src.GetStringData();
  if (s->nRefs == -1) {
    clear();
    return *this;
  }
  // Sharing requires the calling thread to own the buffer, an unlocked count and room to raise it.
  // Otherwise the text is copied into a buffer of this string.
  if (s->owner == BThread::CurrentThread() && s->nRefs >= 1 && s->nRefs < kMaxShareCount) {
    ++s->nRefs;
    Release();
    m_pchData = src.m_pchData;
    return *this;
  }
  return AssignCopy(s->nDataLength, src.m_pchData);
}

// Works like assignment but skips the owner test. The owner field is not changed, so a later plain
// copy made on a thread other than the buffer's owner still duplicates the text.
void BString::ShareAnyThread(const BString& src) {
  if (m_pchData == src.m_pchData) return;
  BStringData* s = src.GetStringData();
  if (s->nRefs == -1) {
    clear();
    return;
  }
  if (s->nRefs >= 1 && s->nRefs < kMaxShareCount) {
    ++s->nRefs;
    Release();
    m_pchData = src.m_pchData;
    return;
  }
  AssignCopy(s->nDataLength, src.m_pchData);
}

BString& BString::AssignCopy(size_t n, const char* s) {
  if (n == 0 || !s) {
    clear();
    return *this;
  }
  // Copy first when s may be moved away by a reallocation of our own buffer.
  BStringData* d = GetStringData();
  bool inside = s >= m_pchData && s <= m_pchData + d->nAllocLength;
  if (inside && d->nRefs >= 0 && d->nRefs <= 1 && d->nAllocLength < n) {
    BString copy;
    copy.InitWith(s, 0, n);
    return *this = copy;
  }
  if (!AllocBeforeWrite(n)) return *this;
  // memmove, because s may overlap the destination: assigning 3 bytes from offset 2 of "abcdef"
  // shifts "cde" to the front of the same buffer.
  memmove(m_pchData, s, n);
  m_pchData[n] = '\0';
  GetStringData()->nDataLength = n;
  return *this;
}

BString& BString::operator=(const char* s) { return AssignCopy(s ? strlen(s) : 0, s); }

BString& BString::operator=(const unsigned char* s) { return *this = reinterpret_cast<const char*>(s); }

// A NUL character gives a text of length 1, since the length is passed explicitly.
BString& BString::operator=(char ch) { return AssignCopy(1, &ch); }

BString& BString::ConcatSelf(size_t n, const char* s) {
  if (n == 0 || !s) return *this;
  BStringData* d = GetStringData();
  size_t len = d->nDataLength;
  // Written as a subtraction so that the sum of the lengths cannot overflow before it is tested. A
  // text that would be too long, or a lack of memory, leaves the string unchanged.
  if (n > kMaxText - len) return *this;
  size_t total = len + n;
  if (d->nRefs > 1) {
    // The old buffer stays alive with its other users, so s stays valid.
    BStringData* nd = NewBuffer(total);
    if (!nd) return *this;
    memcpy(nd->data(), m_pchData, len);
    memcpy(nd->data() + len, s, n);
    --d->nRefs;
    m_pchData = nd->data();
    return *this;
  }
  // The empty buffer has capacity 0 and n is at least 1, so it takes this branch and is replaced
  // before anything is written.
  if (d->nAllocLength < total) {
    // s may point into our own text, which a reallocation moves.
    bool inside = d->nRefs != -1 && s >= m_pchData && s < m_pchData + d->nAllocLength + 1;
    // The position survives as an offset. Appending a 15-byte text to itself needs 30 bytes, more
    // than capacity 19, so the buffer may move and s is rebuilt from the new start.
    size_t offset = inside ? static_cast<size_t>(s - m_pchData) : 0;
    if (!Alloc(total)) return *this;
    if (inside) s = m_pchData + offset;
  }
  memmove(m_pchData + len, s, n);
  m_pchData[total] = '\0';
  GetStringData()->nDataLength = total;
  return *this;
}

BString operator+(const BString& a, const BString& b) {
  BString r(a);
  r += b;
  return r;
}

BString operator+(const BString& a, const char* b) {
  BString r(a);
  r.Append(b);
  return r;
}

BString operator+(const char* a, const BString& b) {
  BString r(a);
  r += b;
  return r;
}

BString operator+(const BString& a, char ch) {
  BString r(a);
  r += ch;
  return r;
}

BString operator+(char ch, const BString& a) {
  BString r(ch, 1);
  r += a;
  return r;
}

// ---------------------------------------------------------------------------
// Formatting

int BString::PrintfV(const char* fmt, va_list args) {
  if (!fmt) fmt = "";
  char local[1024];
  va_list copy;
  // vsnprintf uses up its argument list, and a long text is formatted more than once, so each pass
  // works on a fresh copy.
  va_copy(copy, args);
  int count = vsnprintf(local, sizeof local, fmt, copy);
  va_end(copy);
  if (count < 0) {
    // The C library could not format: no text, and the caller learns it.
    clear();
    return -1;
  }
  if (count < static_cast<int>(sizeof local)) {
    {
      BString fresh;
      fresh.InitWith(local, 0, strlen(local));
      if (fresh.empty() && local[0] != '\0') return -1;  // no memory
      *this = fresh;
    }
    // The working string must be gone by now: while it still shared the buffer, Shrink would see a
    // count of 2 and copy the text for nothing.
    Shrink();
    return static_cast<int>(length());
  }

  // Too long for the local area: format into a fresh buffer of doubling
  // limit. The arguments may point into this string's own text, so the old
  // buffer stays untouched until the new text is complete.
  size_t limit = 2048;
  while (limit <= static_cast<size_t>(count)) limit *= 2;
  // The limit starts above the measured length, for example 8192 for 5000 bytes. Further rounds
  // are for a text that comes out longer than measured.
  for (int attempt = 0; attempt < 4; ++attempt, limit *= 2) {
    {
      BString fresh;
      char* buf = fresh.GetWriteBuf(limit);
      if (!buf) return -1;
      va_copy(copy, args);
      count = vsnprintf(buf, limit, fmt, copy);
      va_end(copy);
      // Unlocks before the assignment below; a locked buffer would be copied there instead of
      // shared.
      fresh.UngetWriteBuf();
      if (count < 0) {
        clear();
        return -1;
      }
      if (static_cast<size_t>(count) >= limit) continue;
      *this = fresh;
    }
    Shrink();  // exact fit, now that the working string is gone
    return static_cast<int>(length());
  }
  clear();
  return -1;
}

int BString::Printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = PrintfV(fmt, args);
  va_end(args);
  return r;
}

int BString::sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = PrintfV(fmt, args);
  va_end(args);
  return r;
}

// The -1 of a failed PrintfV is not passed on; the result is then an empty string.
BString BString::FormatV(const char* fmt, va_list args) {
  BString r;
  r.PrintfV(fmt, args);
  return r;
}

BString BString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  BString r;
  r.PrintfV(fmt, args);
  va_end(args);
  return r;
}

// ---------------------------------------------------------------------------
// Substrings

BString BString::Mid(size_t pos, size_t n) const {
  size_t len = length();
  if (pos >= len) return BString();
  if (n == npos || n > len - pos) n = len - pos;
  BString r;
  r.InitWith(m_pchData, pos, n);
  return r;
}

BString BString::Left(size_t n) const { return Mid(0, n); }

BString BString::Right(size_t n) const {
  size_t len = length();
  if (n > len) n = len;
  return Mid(len - n, n);
}

BString BString::BeforeFirst(char ch, bool flag) const {
  size_t len = length();
  const char* p = static_cast<const char*>(memchr(m_pchData, ch, len));
  BString r = p ? Mid(0, static_cast<size_t>(p - m_pchData)) : *this;
  // When ch is found the result is shorter than the text, so equal lengths mean it was not found.
  // For "name" and '.', the result is "name" without the flag and empty with it.
  if (flag && !r.empty() && r.length() == len) r.clear();
  return r;
}

BString BString::AfterLast(char ch, bool flag) const {
  size_t len = length();
  const char* p = static_cast<const char*>(memrchr(m_pchData, ch, len));
  BString r = p ? Mid(static_cast<size_t>(p - m_pchData) + 1) : *this;
  if (flag && !r.empty() && r.length() == len) r.clear();
  return r;
}

BString BString::AfterFirst(char ch, bool flag) const {
  const char* p = static_cast<const char*>(memchr(m_pchData, ch, length()));
  BString r = p ? Mid(static_cast<size_t>(p - m_pchData) + 1) : BString();
  // With the flag, an empty result becomes the whole text, whether ch is missing or stands last:
  // AfterFirst('=', true) of "a=" gives "a=".
  if (flag && r.empty()) r = *this;
  return r;
}

BString BString::BeforeLast(char ch, bool flag) const {
  const char* p = static_cast<const char*>(memrchr(m_pchData, ch, length()));
  BString r = p ? Mid(0, static_cast<size_t>(p - m_pchData)) : BString();
  // Mirrors AfterFirst: with the flag, a missing ch or one whose last occurrence is the first byte
  // gives the whole text.
  if (flag && r.empty()) r = *this;
  return r;
}

// UTF-8 never uses a byte below 0x80 inside a multibyte character, so the
// byte searches of the plain forms are already multibyte-safe.
BString BString::BeforeFirst_MBSafe(char ch) const { return BeforeFirst(ch, false); }

BString BString::AfterFirst_MBSafe(char ch) const { return AfterFirst(ch, false); }

BString BString::BeforeLast_MBSafe(char ch) const { return BeforeLast(ch, false); }

BString BString::AfterLast_MBSafe(char ch) const { return AfterLast(ch, false); }

BString BString::Strip(stripType type) const {
  BString r(*this);
  if (type & leading) r.Trim(false);
  if (type & trailing) r.Trim(true);
  return r;
}

BString BString::Lower() const {
  BString r(*this);
  r.MakeLower();
  return r;
}

BString BString::Upper() const {
  BString r(*this);
  r.MakeUpper();
  return r;
}

// ---------------------------------------------------------------------------
// Searching

int BString::Find(char ch, bool fromEnd) const {
  size_t len = length();
  // Searches by length and so sees past embedded NUL bytes, whereas the strstr overload below
  // stops at the first one.
  const void* p = fromEnd ? memrchr(m_pchData, ch, len) : memchr(m_pchData, ch, len);
  return p ? static_cast<int>(static_cast<const char*>(p) - m_pchData) : -1;
}

int BString::Find(const char* s) const {
  if (!s) s = "";
  const char* p = strstr(m_pchData, s);
  return p ? static_cast<int>(p - m_pchData) : -1;
}

int BString::FindNoCase(const char* s) const {
  if (!s || !*s) return 0;
  // Lowering works byte by byte and keeps the length, so a position in the lowered copy is also
  // valid in this text.
  return Lower().Find(BString(s).Lower().c_str());
}

size_t BString::find(const BString& s, size_t start) const { return find(s.m_pchData, start, s.length()); }

size_t BString::find(const char* s, size_t start, size_t n) const {
  size_t len = length();
  PB_ASSERT(start <= len);
  if (start > len) return npos;
  if (!s) s = "";
  if (n == npos) n = strlen(s);
  // An empty search text is found at start itself, even when start equals the length.
  if (n == 0) return start;
  const void* p = memmem(m_pchData + start, len - start, s, n);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - m_pchData) : npos;
}

size_t BString::find(char ch, size_t start) const {
  size_t len = length();
  PB_ASSERT(start <= len);
  if (start >= len) return npos;
  const void* p = memchr(m_pchData + start, ch, len - start);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - m_pchData) : npos;
}

size_t BString::rfind(const BString& s, size_t start) const { return rfind(s.m_pchData, start, s.length()); }

// start limits where a match may end, unlike std::string::rfind, where it limits where one may
// begin. rfind("abc", 5) on "abcabc" therefore gives 0, not 3.
size_t BString::rfind(const char* s, size_t start, size_t n) const {
  size_t len = length();
  if (start == npos || start > len) start = len;
  if (!s) s = "";
  if (n == npos) n = strlen(s);
  if (start < n) return npos;
  // The last occurrence that ends at or before start.
  for (size_t i = start - n + 1; i-- > 0;) {
    if (memcmp(m_pchData + i, s, n) == 0) return i;
  }
  return npos;
}

size_t BString::rfind(char ch, size_t start) const {
  size_t len = length();
  if (start == npos) start = len;
  const void* p = memrchr(m_pchData, ch, len);
  if (!p) return npos;
  size_t i = static_cast<size_t>(static_cast<const char*>(p) - m_pchData);
  return i <= start ? i : npos;
}

size_t BString::find_first_of(const char* chars, size_t start) const {
  size_t len = length();
  PB_ASSERT(start <= len);
  if (!chars) return npos;
  for (size_t i = start; i < len; ++i)
    if (InSet(chars, m_pchData[i])) return i;
  return npos;
}

size_t BString::find_last_of(const char* chars, size_t start) const {
  size_t len = length();
  if (start == npos || start > len) start = len;
  if (!chars) return npos;
  // start is exclusive: the first byte looked at is start - 1. On "a,b,c", a search for "," from 3
  // gives 1.
  for (size_t i = start; i-- > 0;)
    if (InSet(chars, m_pchData[i])) return i;
  return npos;
}

size_t BString::find_first_not_of(const char* chars, size_t start) const {
  size_t len = length();
  if (start == npos) start = len;
  if (!chars) chars = "";
  for (size_t i = start; i < len; ++i)
    if (!InSet(chars, m_pchData[i])) return i;
  return npos;
}

size_t BString::find_first_not_of(char ch, size_t start) const {
  size_t len = length();
  PB_ASSERT(start <= len);
  for (size_t i = start; i < len; ++i)
    if (m_pchData[i] != ch) return i;
  return npos;
}

size_t BString::find_last_not_of(const char* chars, size_t start) const {
  size_t len = length();
  if (start == npos || start > len) start = len;
  if (!chars) chars = "";
  for (size_t i = start; i-- > 0;)
    if (!InSet(chars, m_pchData[i])) return i;
  return npos;
}

size_t BString::find_last_not_of(char ch, size_t start) const {
  size_t len = length();
  if (start == npos || start > len) start = len;
  for (size_t i = start; i-- > 0;)
    if (m_pchData[i] != ch) return i;
  return npos;
}

size_t BString::Freq(char ch) const {
  size_t count = 0;
  size_t len = length();
  for (size_t i = 0; i < len; ++i)
    if (m_pchData[i] == ch) ++count;
  return count;
}

size_t BString::Freq_MBSafe(char ch) const {
  if (!BaseEnvironment::bsMBCS) return Freq(ch);
  // The walk below uses NUL as its separator, so NUL bytes themselves are counted by the plain
  // form.
  if (ch == '\0') return Freq(ch);
  // The text may hold NUL bytes: search each NUL-terminated piece in turn.
  size_t count = 0;
  const char* p = m_pchData;
  const char* end = m_pchData + length();
  while (p < end) {
    const char* hit = DBCSStrchr(p, ch);
    if (hit) {
      ++count;
      p = hit + 1;
    } else {
      p += strlen(p) + 1;
    }
  }
  return count;
}

// The pattern must cover the whole text, and '?' stands for one byte, not one multibyte character.
// An empty or null pattern matches just the empty text.
bool BString::Matches(const char* pattern) const {
  if (!pattern) pattern = "";
  const char* t = m_pchData;
  const char* tend = m_pchData + length();
  const char* p = pattern;
  while (*p) {
    if (*p == '?') {
      if (t == tend) return false;
      ++t;
      ++p;
    } else if (*p == '*') {
      // A '?' behind a '*' consumes nothing; the first occurrence of the next
      // literal run is taken, without backtracking.
      while (*p == '*' || *p == '?') ++p;
      if (!*p) return true;
      size_t run = strcspn(p, "*?");
      const void* found = memmem(t, static_cast<size_t>(tend - t), p, run);
      if (!found) return false;
      // Continues behind the first occurrence of the run. "*ab" on "abab" stops after the first
      // "ab" with text left over, so the result is false.
      t = static_cast<const char*>(found) + run;
      p += run;
    } else {
      if (t == tend || *t != *p) return false;
      ++t;
      ++p;
    }
  }
  return t == tend;
}

// An empty prefix matches, a null one does not. rest is written only on success and may be this
// string, because Mid hands over a separate copy.
bool BString::StartsWith(const char* prefix, BString* rest) const {
  if (!prefix) return false;
  size_t n = strlen(prefix);
  if (n > length() || memcmp(m_pchData, prefix, n) != 0) return false;
  if (rest) *rest = Mid(n);
  return true;
}

// Returns false and leaves both outputs alone when ch is missing. Splitting "k=v=w" at '=' gives
// "k" and "v=w", or "k=v" and "w" when searching from the end.
bool BString::Split(BString& before, BString& after, char ch, bool fromEnd) const {
  int i = Find(ch, fromEnd);
  if (i < 0) return false;
  // Both parts are taken before either output is written: an output may be
  // this very string.
  BString b = Mid(0, static_cast<size_t>(i));
  BString a = Mid(static_cast<size_t>(i) + 1);
  before = b;
  after = a;
  return true;
}

bool BString::IsWord() const {
  size_t len = length();
  for (size_t i = 0; i < len; ++i)
    if (!isalpha(static_cast<unsigned char>(m_pchData[i]))) return false;
  return true;
}

// Accepts an optional sign followed by digits, so "-12" passes and "1.5" does not. An empty text
// or a lone sign passes as well.
bool BString::IsNumber() const {
  size_t len = length();
  size_t i = 0;
  if (i < len && (m_pchData[i] == '+' || m_pchData[i] == '-')) ++i;
  for (; i < len; ++i)
    if (!isdigit(static_cast<unsigned char>(m_pchData[i]))) return false;
  return true;
}

bool BString::IsAscii() const {
  size_t len = length();
  for (size_t i = 0; i < len; ++i)
    if (static_cast<unsigned char>(m_pchData[i]) >= 0x80) return false;
  return true;
}

// value is written even when the result is false: "12ab" stores 12 and returns false. Leading
// white space is accepted, trailing white space is not.
bool BString::ToLong(long* value) const {
  char* end = nullptr;
  long v = strtol(m_pchData, &end, 10);
  if (value) *value = v;
  return end != m_pchData && *end == '\0';
}

bool BString::ToULong(unsigned long* value) const {
  char* end = nullptr;
  // strtoul accepts a minus sign and negates the result in unsigned arithmetic, so "-1" is stored
  // as the largest unsigned long.
  unsigned long v = strtoul(m_pchData, &end, 10);
  if (value) *value = v;
  return end != m_pchData && *end == '\0';
}

bool BString::ToDouble(double* value) const {
  // Read in the C locale: a number text means the same whatever locale the
  // process or this thread has chosen ("10.5" is never 10 where the decimal
  // separator is a comma).
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  // If the C locale could not be created, the conversion falls back to the current locale.
  double v = cLocale != static_cast<locale_t>(nullptr) ? strtod_l(m_pchData, &end, cLocale) : strtod(m_pchData, &end);
  if (value) *value = v;
  return end != m_pchData && *end == '\0';
}

// ---------------------------------------------------------------------------
// Changing in place

int64_t BString::Replace(const char* pattern, const char* with, bool all) {
  size_t plen = pattern ? strlen(pattern) : 0;
  size_t wlen = with ? strlen(with) : 0;
  size_t len = length();
  if (len == 0) {
    clear();
    return 0;
  }
  if (plen == 0) {
    // An empty pattern occurs once, in front of the text; it is put in there
    // once whether or not every occurrence was asked for.
    if (wlen == 0) return 1;
    BString result(with);
    result += *this;
    *this = result;
    return 1;
  }

  // Matches are taken from left to right without overlap, and inserted text is not searched again.
  // Replacing every "aa" in "aaa" by "b" gives "ba" and a count of 1. An empty or null replacement
  // deletes the matches.
  BString result;
  int64_t count = 0;
  size_t cursor = 0;
  while (cursor < len) {
    const void* hit = memmem(m_pchData + cursor, len - cursor, pattern, plen);
    if (!hit) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - m_pchData);
    result.ConcatSelf(at - cursor, m_pchData + cursor);
    result.ConcatSelf(wlen, with);
    ++count;
    cursor = at + plen;
    if (!all) break;
  }
  if (count == 0) return 0;  // untouched: no copy made
  result.ConcatSelf(len - cursor, m_pchData + cursor);
  *this = result;
  return count;
}

BString& BString::Trim(bool fromEnd) {
  size_t len = length();
  if (len == 0) return *this;
  // Checked before the buffer is split, so a string with nothing to trim goes on sharing its text.
  if (!IsWhite(fromEnd ? m_pchData[len - 1] : m_pchData[0])) return *this;
  if (!CopyBeforeWrite()) return *this;
  if (fromEnd) {
    while (len > 0 && IsWhite(m_pchData[len - 1])) --len;
    m_pchData[len] = '\0';
  } else {
    size_t skip = 0;
    while (skip < len && IsWhite(m_pchData[skip])) ++skip;
    len -= skip;
    // Moves the terminator too. For "  ab " the skip is 2 and the new length 3, so 4 bytes move.
    memmove(m_pchData, m_pchData + skip, len + 1);
  }
  GetStringData()->nDataLength = len;
  return *this;
}

// Maps single bytes using the C library's current locale, so the length stays the same and
// multibyte characters are not treated as units.
BString& BString::MakeUpper() {
  if (!CopyBeforeWrite()) return *this;
  size_t len = length();
  for (size_t i = 0; i < len; ++i)
    m_pchData[i] = static_cast<char>(toupper(static_cast<unsigned char>(m_pchData[i])));
  return *this;
}

BString& BString::MakeLower() {
  if (!CopyBeforeWrite()) return *this;
  size_t len = length();
  for (size_t i = 0; i < len; ++i)
    m_pchData[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_pchData[i])));
  return *this;
}

// n is the number of characters added, not a target width.
BString& BString::Pad(size_t n, char ch, bool atEnd) {
  if (n == 0) return *this;
  BString pad(ch, n);
  if (atEnd) {
    *this += pad;
  } else {
    pad += *this;
    *this = pad;
  }
  return *this;
}

BString& BString::Truncate(size_t n) {
  // The length test comes first: it rules out the read-only empty buffer and avoids splitting a
  // shared one that is already short enough.
  if (length() > n && CopyBeforeWrite()) {
    m_pchData[n] = '\0';
    GetStringData()->nDataLength = n;
  }
  return *this;
}

// Keeps whole UTF-8 sequences whose total stays below maxBytes, so text and terminator together
// fit into maxBytes. For 'a', a two-byte character, 'b', 'c' and maxBytes 4, the first 3 bytes
// remain.
BString& BString::TruncateUtf8(size_t maxBytes) {
  size_t len = length();
  size_t pos = 0;
  while (pos < len) {
    unsigned char lead = static_cast<unsigned char>(m_pchData[pos]);
    size_t seq = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : lead < 0xFE ? 6 : 1;
    // Stopping here keeps pos below maxBytes, so the subtraction does not wrap; a maxBytes of 0
    // stops in the first round.
    if (seq >= maxBytes - pos) break;
    pos += seq;
  }
  if (pos > len) pos = len;  // a sequence cut short by the end of the text
  // Nothing to cut. Otherwise the text is rebuilt and also ends at its first NUL.
  if (pos == len && memchr(m_pchData, '\0', len) == nullptr) return *this;
  InitWith(m_pchData, 0, strnlen(m_pchData, pos));
  return *this;
}

// Counts code points by their lead bytes, so a combining mark counts on its own. A byte that
// cannot start a valid sequence counts as one character.
BString& BString::TruncateGlyph(size_t n) {
  size_t len = length();
  size_t total = 0;
  for (size_t i = 0; i < n && total < len; ++i) {
    unsigned char lead = static_cast<unsigned char>(m_pchData[total]);
    size_t seq = 1;
    if (lead >= 0xC2 && lead <= 0xDF) seq = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) seq = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) seq = 4;
    total += seq;
  }
  if (total > len) total = len;
  if (total == len && memchr(m_pchData, '\0', len) == nullptr) return *this;
  InitWith(m_pchData, 0, strnlen(m_pchData, total));
  return *this;
}

void BString::resize(size_t n, char ch) {
  size_t len = length();
  if (n < len) {
    Truncate(n);
  } else if (n > len) {
    BString pad(ch, n - len);
    *this += pad;
  }
}

// Where buffers may be shared, the three assignments just pass references around; otherwise they
// copy the text.
void BString::swap(BString& other) {
  BString tmp(*this);
  *this = other;
  other = tmp;
}

BString& BString::insert(size_t pos, const BString& s) {
  if (s.empty()) return *this;
  size_t len = length();
  PB_ASSERT(pos <= len);
  if (pos > len) pos = len;
  // The result is built aside, so s may be this string. Inserting "cd" at 2 in "abef" joins "ab",
  // "cd" and "ef".
  BString r = Left(pos);
  r += s;
  r += Mid(pos);
  *this = r;
  return *this;
}

BString& BString::erase(size_t pos, size_t n) {
  size_t len = length();
  if (pos == npos || pos >= len) return *this;
  // Clipping n first keeps pos + n below from overflowing.
  if (n == npos || n > len - pos) n = len - pos;
  if (n == 0) return *this;
  BString r = Left(pos);
  r += Mid(pos + n);
  *this = r;
  return *this;
}

// Replaces n bytes at pos with slen bytes of s, or up to its NUL when slen is npos. A null s just
// removes the range. s may point into this text, which stays in place until the final assignment.
BString& BString::replace(size_t pos, size_t n, const char* s, size_t slen) {
  size_t len = length();
  PB_ASSERT(pos <= len);
  if (pos > len) pos = len;
  if (n == npos || n > len - pos) n = len - pos;
  if (!s) slen = 0;
  else if (slen == npos) slen = strlen(s);
  BString r = Left(pos);
  r.ConcatSelf(slen, s);
  r += Mid(pos + n);
  *this = r;
  return *this;
}

BString& BString::replace(size_t pos, size_t n, const char* s) { return replace(pos, n, s, npos); }

BString& BString::replace(size_t pos, size_t n, size_t count, char ch) {
  BString fill(ch, count);
  return replace(pos, n, fill.c_str(), fill.length());
}

BString& BString::replace(size_t pos, size_t n, const BString& s, size_t spos, size_t slen) {
  // Mid clips the part to s, so an spos at or past its end gives an empty part and the range is
  // simply removed.
  BString part = s.Mid(spos, slen);
  return replace(pos, n, part.c_str(), part.length());
}
