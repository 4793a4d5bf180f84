#include "BArrayString.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kFirstSlots = 16;
constexpr size_t kMaxGrowth = 4096;

// Storage for n string slots, uninitialised; null for n == 0 or when memory
// is short.
BString* NewSlots(size_t n) {
  if (n == 0 || n > SIZE_MAX / sizeof(BString)) return nullptr;
  return static_cast<BString*>(::operator new[](n * sizeof(BString), std::nothrow));
}

void FreeSlots(BString* slots) { ::operator delete[](slots); }

// Strings are one text pointer each and hold no pointer to themselves, so
// slots move bytewise.
void MoveSlots(BString* to, const BString* from, size_t n) {
  if (n) memmove(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(BString));
}

struct SortContext {
  int (*cmp)(const char*, const char*);
};

int CompareSlots(const void* a, const void* b, void* context) {
  auto* ctx = static_cast<SortContext*>(context);
  return ctx->cmp(static_cast<const BString*>(a)->c_str(), static_cast<const BString*>(b)->c_str());
}

int Descending(const char* a, const char* b) { return strcmp(b, a); }

}  // namespace

BArrayString::BArrayString(bool sorted) : m_capacity(0), m_items(nullptr), m_count(0), m_sorted(sorted) {}

BArrayString::BArrayString(const BArrayString& other)
    : m_capacity(0), m_items(nullptr), m_count(0), m_sorted(other.m_sorted) {
  Copy(other);
}

BArrayString& BArrayString::operator=(const BArrayString& other) {
  // Clearing first would lose the strings when both sides are this array.
  if (&other == this) return *this;
  if (m_items) Clear();
  Copy(other);
  return *this;
}

BArrayString::~BArrayString() {
  Free();
  FreeSlots(m_items);
}

void BArrayString::Copy(const BArrayString& other) {
  if (&other == this) {
    BArrayString snapshot(other);
    Copy(snapshot);
    return;
  }
  if (other.m_count > kFirstSlots && m_capacity < other.m_count) Reallocate(other.m_count);
  for (size_t i = 0; i < other.m_count; ++i) Add(other.m_items[i]);
}

bool BArrayString::Search(const char* text, size_t* pos) const {
  size_t lo = 0, hi = m_count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = strcmp(text, m_items[mid].c_str());
    if (c < 0) {
      hi = mid;
    } else if (c == 0) {
      *pos = mid;
      return true;
    } else {
      lo = mid + 1;
    }
  }
  *pos = lo;
  return false;
}

int64_t BArrayString::Add(const BString& s) {
  size_t pos = m_count;
  if (m_sorted) Search(s.c_str(), &pos);
  size_t before = m_count;
  Insert(s, pos);
  return m_count > before ? static_cast<int64_t>(pos) : -1;
}

void BArrayString::Insert(const BString& s, size_t index) {
  PB_ASSERT(index <= m_count);
  if (index > m_count) return;
  // Take the reference before the slots move: s may be one of them.
  BString held;
  held.ShareAnyThread(s);
  Grow();
  if (m_count == m_capacity) return;  // no memory for another slot
  MoveSlots(m_items + index + 1, m_items + index, m_count - index);
  BString* slot = new (m_items + index) BString;
  slot->m_pchData = held.m_pchData;
  held.m_pchData = const_cast<char*>(kEmptyString);
  ++m_count;
}

void BArrayString::RemoveAt(size_t index) {
  if (index >= m_count) return;
  m_items[index].~BString();
  MoveSlots(m_items + index, m_items + index + 1, m_count - index - 1);
  --m_count;
}

void BArrayString::Remove(const char* text) {
  if (!text) return;
  int32_t i = Index(text, true, false);
  if (i >= 0) RemoveAt(static_cast<size_t>(i));
}

int32_t BArrayString::Index(const char* text, bool exact, bool fromEnd) const {
  if (!text) return -1;
  if (m_sorted) {
    size_t pos;
    return Search(text, &pos) ? static_cast<int32_t>(pos) : -1;
  }
  for (size_t k = 0; k < m_count; ++k) {
    size_t i = fromEnd ? m_count - 1 - k : k;
    const char* s = m_items[i].c_str();
    if ((exact ? strcmp(s, text) : bsStricmp(s, text)) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t BArrayString::SubStrIndex(const char* text) const {
  if (!text) return -1;
  for (size_t i = 0; i < m_count; ++i)
    if (strstr(m_items[i].c_str(), text)) return static_cast<int32_t>(i);
  return -1;
}

void BArrayString::Sort(int (*cmp)(const char*, const char*)) { DoSort(cmp); }

void BArrayString::DoSort(int (*cmp)(const char*, const char*)) {
  if (!cmp || m_count < 2) return;
  SortContext ctx{cmp};
  qsort_r(static_cast<void*>(m_items), m_count, sizeof(BString), CompareSlots, &ctx);
}

void BArrayString::Sort(bool descending) { DoSort(descending ? Descending : strcmp); }

bool BArrayString::operator==(const BArrayString& other) const {
  if (m_count != other.m_count) return false;
  for (size_t i = 0; i < m_count; ++i)
    if (strcmp(m_items[i].c_str(), other.m_items[i].c_str()) != 0) return false;
  return true;
}

void BArrayString::Free() {
  for (size_t i = 0; i < m_count; ++i) m_items[i].clear();
}

void BArrayString::Empty() {
  Free();
  m_count = 0;
}

void BArrayString::Clear() {
  Free();
  FreeSlots(m_items);
  m_items = nullptr;
  m_count = 0;
  m_capacity = 0;
}

void BArrayString::Alloc(size_t n) {
  Empty();
  if (m_capacity >= n) return;
  BString* slots = NewSlots(n);
  if (!slots) return;
  FreeSlots(m_items);
  m_items = slots;
  m_capacity = n;
}

void BArrayString::Grow() {
  if (m_count < m_capacity) return;
  size_t extra;
  if (m_count == 0)
    extra = kFirstSlots;  // the capacity is 0 as well
  else if (m_count < kFirstSlots)
    extra = kFirstSlots;
  else
    extra = m_count / 2 < kMaxGrowth ? m_count / 2 : kMaxGrowth;
  Reallocate(m_capacity + extra);
}

void BArrayString::Shrink() {
  if (m_count < m_capacity) Reallocate(m_count);
}

void BArrayString::Reallocate(size_t n) {
  if (n < m_count) return;
  BString* slots = nullptr;
  if (n) {
    slots = NewSlots(n);
    if (!slots) return;  // keep the old storage
  }
  MoveSlots(slots, m_items, m_count);
  FreeSlots(m_items);
  m_items = slots;
  m_capacity = n;
}

BArrayString BString::SplitToArray(char ch) const {
  // The pieces between the bytes ch; a ch at the very end ends the last piece
  // and opens none, so the empty string gives no piece at all.
  BArrayString pieces(false);
  size_t len = length();
  size_t start = 0;
  while (start < len) {
    const void* hit = memchr(m_pchData + start, ch, len - start);
    if (!hit) {
      pieces.Add(BString(m_pchData + start, m_pchData + len));
      break;
    }
    const char* p = static_cast<const char*>(hit);
    pieces.Add(BString(m_pchData + start, p));
    start = static_cast<size_t>(p - m_pchData) + 1;
  }
  return pieces;
}
