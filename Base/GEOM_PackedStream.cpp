#include "GEOM_PackedStream.h"

#include <cstdint>
#include <cstring>

namespace {

// Reads the packed stream front to back; every read and skip is checked
// against the bytes that remain.
class Cursor {
 public:
  Cursor(const char* p, const char* end) : p_(p), end_(end), ok_(p != nullptr && end != nullptr && p <= end) {}

  bool ok() const { return ok_; }
  const char* pos() const { return p_; }
  long remaining() const { return ok_ ? static_cast<long>(end_ - p_) : 0; }

  // A count field: the low 4 bytes of an 8-byte field, as a signed number.
  long Count32() {
    int32_t v = 0;
    if (!Read(&v, sizeof v, 8)) return 0;
    if (v < 0) ok_ = false;
    return ok_ ? v : 0;
  }

  int64_t Field64() {
    int64_t v = 0;
    Read(&v, sizeof v, 8);
    return v;
  }

  // Skips count records of size bytes each.
  void Skip(long count, long size) {
    if (!ok_) return;
    if (count < 0 || size < 0 || (size > 0 && count > remaining() / size)) {
      ok_ = false;
      return;
    }
    p_ += count * size;
  }

 private:
  bool Read(void* out, size_t n, long fieldSize) {
    if (!ok_ || remaining() < fieldSize) {
      ok_ = false;
      return false;
    }
    std::memcpy(out, p_, n);  // the low bytes come first
    p_ += fieldSize;
    return true;
  }

  const char* p_;
  const char* end_;
  bool ok_;
};

}  // namespace

char* GEOM_SkipNextGeom(char* p, int version, const char* end) {
  if (version < 1 || version > 6) return nullptr;
  Cursor c(p, end);
  long groupCapacity = 0;
  if (version >= 4) groupCapacity = c.Count32();
  c.Skip(1, 32);  // header
  const long n = c.Count32();
  c.Skip(n, 12);
  const long s = c.Count32();
  c.Skip(s, 8);
  const int64_t e = c.Field64();
  if (e < 0) return nullptr;
  long elemSize;
  if (version < 3)
    elemSize = 56;
  else if (version == 3)
    elemSize = 40;
  else if (version == 5)
    elemSize = 40 + 8 * (groupCapacity / 32);
  else
    elemSize = 32 + 8 * (groupCapacity / 32);
  // An element count beyond what the data could hold is rejected here,
  // before any multiplication.
  if (e > c.remaining()) return nullptr;
  c.Skip(static_cast<long>(e), elemSize);
  if (c.Field64() != 0) {
    const long t = c.Count32();
    c.Skip(t, 8);
    const long u = c.Count32();
    c.Skip(u, 8);
    const long r = c.Count32();
    c.Skip(r, 16);
  }
  if (version >= 3) {
    const long m = c.Count32();
    c.Skip(m, 48);
  }
  if (version == 6) c.Skip(static_cast<long>(e), 8);
  if (!c.ok()) return nullptr;
  return p + (c.pos() - p);
}

const char* GEOM_ReadNextMaterialIndexes(GEOM* geom, const char* p, const char* end) {
  Cursor c(p, end);
  const int64_t count = c.Field64();
  if (!c.ok()) return nullptr;
  if (geom && count != geom->numbElems) {
    geom->PurgeUnusedMaterials();
    return p;
  }
  if (count <= 0) {
    if (geom) geom->PurgeUnusedMaterials();
    return c.pos();
  }
  const char* entries = c.pos();
  if (count > c.remaining() / 8) return nullptr;
  c.Skip(static_cast<long>(count), 8);
  if (!c.ok()) return nullptr;
  if (geom) {
    const long materials = geom->NumMaterials();
    for (long i = 0; i < count; ++i) {
      int64_t v;
      std::memcpy(&v, entries + 8 * i, sizeof v);
      const unsigned short index = static_cast<unsigned short>(v & 0xFFFF);
      geom->ElemAt(i)->material = index < materials ? index : 0;
    }
    geom->PurgeUnusedMaterials();
  }
  return c.pos();
}
