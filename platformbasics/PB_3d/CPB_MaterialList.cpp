// Colour ramps for the intensity and sketch modes.

#include "CPB_MaterialList.h"

#include <new>

CPB_MaterialTable::CPB_MaterialTable()
    : mRed(0), mGreen(0), mBlue(0), mPacked(0), mRamp32{}, mRamp16{}, mNext(nullptr), mOwned(nullptr) {}

CPB_MaterialTable::~CPB_MaterialTable() { delete mOwned; }

namespace {

uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xffu; }

// Each byte loses its low three bits and bit 15 stays clear: 0xFF8040 gives 31, 16 and 8, packed
// as 0x7E08.
uint16_t To555(uint32_t c) {
  return static_cast<uint16_t>(((Channel(c, 16) >> 3) << 10) | ((Channel(c, 8) >> 3) << 5) | (Channel(c, 0) >> 3));
}

}  // namespace

void CPB_MaterialTable::GenerateColorTable(unsigned int start, unsigned int middle, unsigned int end) {
  for (int i = 0; i < 256; ++i) {
    uint32_t low = 0, high = 0;
    const int k = i / 2;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int s = static_cast<int>(Channel(start, shift));
      const int m = static_cast<int>(Channel(middle, shift));
      // floor(i * (m - s) / 256), also for a ramp that falls.
      int step = i * (m - s);
      // Integer division truncates towards zero, so a negative step has its magnitude rounded up
      // first: -100 gives -1, not 0.
      step = step >= 0 ? step / 256 : -((-step + 255) / 256);
      // The ends are set exactly because dividing by 256 falls short: from 0 to 200, entry 255
      // would otherwise be 199.
      const int lo = i == 0 ? s : (i == 255 ? m : s + step);
      const int h = static_cast<int>(Channel(end, shift)) * k / 256;
      // k stops at 127, so a white end adds at most 126; a middle of 200 saturates from entry 368.
      const int hi = m + h > 255 ? 255 : m + h;
      low |= static_cast<uint32_t>(lo) << shift;
      high |= static_cast<uint32_t>(hi) << shift;
    }
    mRamp32[i] = low;
    mRamp32[256 + i] = high;
    mRamp16[i] = To555(low);
    mRamp16[256 + i] = To555(high);
  }
}

CPB_MaterialList::CPB_MaterialList() : mBuckets{}, mLastTable(nullptr), mLastKey(0.0f) {}

CPB_MaterialList::~CPB_MaterialList() { Clear(); }

// head refers to the bucket itself, so every chain ends as null and the list can be filled again.
// The remembered table has to go too, as it was just deleted.
void CPB_MaterialList::Clear() {
  for (CPB_MaterialTable*& head : mBuckets) {
    while (head) {
      CPB_MaterialTable* next = head->mNext;
      delete head;
      head = next;
    }
  }
  mLastTable = nullptr;
  mLastKey = 0.0f;
}

unsigned int CPB_MaterialList::Count() const {
  unsigned int n = 0;
  for (const CPB_MaterialTable* t : mBuckets)
    for (; t; t = t->mNext) ++n;
  return n;
}

uint32_t CPB_MaterialList::PackedColour(const CPB_Point3d& colour) {
  // Channels outside 0..1 would index past the chains: held to a byte.
  auto byte = [](float c) -> uint32_t {
    const float v = c * 255.0f;
    // The negated test also sends NaN to 0.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint32_t>(v);
  };
  return byte(colour.x) << 16 | byte(colour.y) << 8 | byte(colour.z);
}

CPB_MaterialTable* CPB_MaterialList::FindMaterialTable(CPB_Point3d* colour, float key) {
  if (!colour) return nullptr;
  const uint32_t packed = PackedColour(*colour);
  const int32_t r = static_cast<int32_t>(packed >> 16), g = static_cast<int32_t>((packed >> 8) & 0xffu),
                b = static_cast<int32_t>(packed & 0xffu);
  // The index is at most 255 * 7 = 1785, inside the buckets. Distinct colours can share one, as
  // bytes (1,0,0) and (0,2,0) both give 4, so the packed value decides the match.
  CPB_MaterialTable** slot = &mBuckets[r * 4 + g * 2 + b];
  // slot ends on the null link at the tail, so a new table is appended the same way to an empty or
  // a filled chain.
  for (; *slot; slot = &(*slot)->mNext) {
    if ((*slot)->mPacked == packed) {
      mLastTable = *slot;
      mLastKey = key;
      return *slot;
    }
  }
  CPB_MaterialTable* t = new (std::nothrow) CPB_MaterialTable();
  if (!t) return nullptr;
  t->mRed = r;
  t->mGreen = g;
  t->mBlue = b;
  t->GenerateColorTable(0, packed, 0xffffffu);
  t->mPacked = packed;
  *slot = t;
  mLastTable = t;
  mLastKey = key;
  return t;
}
