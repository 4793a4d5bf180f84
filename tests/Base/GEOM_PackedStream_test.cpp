#include "GEOM_PackedStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "GEOM_Elements.h"
#include "GeomTestMeshes.h"

namespace {

// Builds packed streams field by field.
class Stream {
 public:
  // A count field: low 4 bytes the count, high 4 bytes filler that must be ignored.
  Stream& Count(int32_t n) {
    Put(&n, 4);
    const uint32_t junk = 0xDEADBEEF;
    Put(&junk, 4);
    return *this;
  }
  Stream& Word(int64_t v) {
    Put(&v, 8);
    return *this;
  }
  Stream& Bytes(size_t n, char fill = 0x5A) {
    bytes_.insert(bytes_.end(), n, fill);
    return *this;
  }
  char* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  void Put(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    bytes_.insert(bytes_.end(), c, c + n);
  }
  std::vector<char> bytes_;
};

struct Layout {
  int version;
  int32_t groups;  // written from version 4 on
  long elemSize;
  bool texture;
  bool materials;
  bool materialIndexes;
};

// One packed mesh: 3 vertices, 4 corners, 2 elements, optional texture block
// (5 texture vertices, 4 indices, 2 ranges), 3 materials.
void AppendMesh(Stream& s, const Layout& l) {
  if (l.version >= 4) s.Count(l.groups);
  s.Bytes(32);
  s.Count(3).Bytes(12 * 3);
  s.Count(4).Bytes(8 * 4);
  s.Word(2).Bytes(static_cast<size_t>(2 * l.elemSize));
  s.Word(l.texture ? 1 : 0);
  if (l.texture) {
    s.Count(5).Bytes(8 * 5);
    s.Count(4).Bytes(8 * 4);
    s.Count(2).Bytes(16 * 2);
  }
  if (l.materials) s.Count(3).Bytes(48 * 3);
  if (l.materialIndexes) s.Bytes(8 * 2);
}

const Layout kLayouts[] = {
    {1, 0, 56, true, false, false},  {2, 0, 56, false, false, false}, {3, 0, 40, true, true, false},
    {4, 64, 32 + 16, true, true, false}, {4, 95, 32 + 16, false, true, false},  // 95 / 32 rounds down
    {5, 32, 40 + 8, true, true, false},  {6, 96, 32 + 24, true, true, true},
};

TEST(GEOM_PackedStream, SkipWalksEachVersionExactly) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.version);
    Stream s;
    AppendMesh(s, l);
    const size_t first = s.size();
    AppendMesh(s, l);
    char* end = s.data() + s.size();
    char* next = GEOM_SkipNextGeom(s.data(), l.version, end);
    ASSERT_EQ(next, s.data() + first);
    EXPECT_EQ(GEOM_SkipNextGeom(next, l.version, end), end);
  }
}

TEST(GEOM_PackedStream, TruncatedStreamsAreRejected) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.version);
    Stream s;
    AppendMesh(s, l);
    for (size_t cut = 0; cut < s.size(); ++cut)
      ASSERT_EQ(GEOM_SkipNextGeom(s.data(), l.version, s.data() + cut), nullptr) << cut;
  }
}

TEST(GEOM_PackedStream, AbsurdCountsAndVersionsAreRejected) {
  struct Case {
    const char* what;
    int32_t verts;
    int64_t elems;
    int32_t groups;
  };
  const Case cases[] = {
      {"negative vertex count", -1, 2, 32},
      {"huge vertex count", INT32_MAX, 2, 32},
      {"negative element count", 3, -1, 32},
      {"huge element count", 3, INT64_MAX / 2, 32},
      {"negative group capacity", 3, 2, -32},
      {"huge group capacity", 3, 2, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream s;
    s.Count(c.groups).Bytes(32).Count(c.verts).Bytes(12 * 3).Count(0).Word(c.elems).Bytes(2 * 48).Word(0).Count(0);
    s.Bytes(4096);
    EXPECT_EQ(GEOM_SkipNextGeom(s.data(), 4, s.data() + s.size()), nullptr);
  }
  Stream s;
  AppendMesh(s, kLayouts[0]);
  for (int version : {0, 7, -1}) EXPECT_EQ(GEOM_SkipNextGeom(s.data(), version, s.data() + s.size()), nullptr);
  EXPECT_EQ(GEOM_SkipNextGeom(nullptr, 1, nullptr), nullptr);
}

// Three triangles, materials "a", "b", "c" in use by elements 0, 1, 2.
GEOM* ThreeElementMesh() {
  GEOM* g = GEOM_Alloc();
  const VERTEX v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  geomtest::AddVerts(g, v, 3);
  for (const char* name : {"a", "b", "c"}) g->AddMaterialName(name);
  for (short m = 0; m < 3; ++m) {
    long corners[3] = {0, 1, 2};
    GEOM_AddElemAsSets(g, corners, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, m, nullptr, 0);
  }
  return g;
}

TEST(GEOM_PackedStream, MaterialIndexesAreReadIntoTheMesh) {
  GEOM* g = ThreeElementMesh();
  Stream s;
  // 0x10002: only the low 16 bits count; 7 is not a material and becomes 0.
  s.Word(3).Word(0x10002).Word(2).Word(7).Bytes(5);
  const char* end = s.data() + s.size();
  EXPECT_EQ(GEOM_ReadNextMaterialIndexes(g, s.data(), end), s.data() + 32);
  // "b" is no longer used and has been dropped; "c" moved to index 1.
  ASSERT_EQ(g->NumMaterials(), 2);
  EXPECT_STREQ(g->Material(g->ElemAt(0)->material)->Name(), "c");
  EXPECT_STREQ(g->Material(g->ElemAt(1)->material)->Name(), "c");
  EXPECT_STREQ(g->Material(g->ElemAt(2)->material)->Name(), "a");

  // Without a mesh the block is only skipped.
  EXPECT_EQ(GEOM_ReadNextMaterialIndexes(nullptr, s.data(), end), s.data() + 32);
  GEOM_Free(g);
}

TEST(GEOM_PackedStream, MaterialIndexBlocksThatDoNotFit) {
  GEOM* g = ThreeElementMesh();
  {
    // A count other than the element count: nothing read, p returned.
    Stream s;
    s.Word(2).Word(1).Word(1);
    EXPECT_EQ(GEOM_ReadNextMaterialIndexes(g, s.data(), s.data() + s.size()), s.data());
    EXPECT_EQ(g->NumMaterials(), 3);
  }
  {
    // Truncated entries: rejected before anything changes.
    Stream s;
    s.Word(3).Word(2).Word(2).Bytes(7);
    EXPECT_EQ(GEOM_ReadNextMaterialIndexes(g, s.data(), s.data() + s.size()), nullptr);
    EXPECT_EQ(GEOM_ReadNextMaterialIndexes(nullptr, s.data(), s.data() + s.size()), nullptr);
    EXPECT_EQ(g->ElemAt(0)->material, 0);
    EXPECT_EQ(g->ElemAt(1)->material, 1);
  }
  {
    // No room even for the count.
    Stream s;
    s.Bytes(7);
    EXPECT_EQ(GEOM_ReadNextMaterialIndexes(nullptr, s.data(), s.data() + s.size()), nullptr);
    // An absurd count without a mesh.
    Stream t;
    t.Word(INT64_MAX).Bytes(64);
    EXPECT_EQ(GEOM_ReadNextMaterialIndexes(nullptr, t.data(), t.data() + t.size()), nullptr);
    // An empty or negative count moves past the count only.
    Stream u;
    u.Word(-4).Bytes(8);
    EXPECT_EQ(GEOM_ReadNextMaterialIndexes(nullptr, u.data(), u.data() + u.size()), u.data() + 8);
  }
  GEOM_Free(g);
}

}  // namespace
