/*
 * Checks the mesh record itself: how its group capacity, names, materials, texture record and
 * arrays are sized, repaired, copied and emptied. A test typically builds a small mesh with the
 * shared builders, changes a count, flag or index by hand, calls one operation and then compares
 * the counts with the sizes of the underlying blocks, which have to agree. ExpectSameContents and
 * BuildRichMesh serve the copying tests. Mesh holds the record in g and releases it, while meshes
 * returned by the copying functions are freed by the test.
 */
#include "GEOM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BBitArray.h"
#include "GeomTestMeshes.h"
#include "MEM.h"

using namespace geomtest;

namespace {

// Field-by-field comparison of two meshes' contents (flags excluded).
void ExpectSameContents(GEOM* a, GEOM* b) {
  // The counts are asserted first because the memcmp calls below take their lengths from a; with a
  // shorter b they would read past its blocks. A failed ASSERT leaves just this helper, not the
  // test that called it.
  ASSERT_EQ(a->numbVerts, b->numbVerts);
  ASSERT_EQ(a->numbSets, b->numbSets);
  ASSERT_EQ(a->numbElems, b->numbElems);
  ASSERT_EQ(a->numbVNormals, b->numbVNormals);
  ASSERT_EQ(a->numbGroups, b->numbGroups);
  EXPECT_EQ(0, std::memcmp(a->verts, b->verts, sizeof(VERTEX) * a->numbVerts));
  EXPECT_EQ(0, std::memcmp(a->sets, b->sets, sizeof(long) * a->numbSets));
  EXPECT_EQ(0, std::memcmp(a->normalSets, b->normalSets, sizeof(long) * a->numbSets));
  EXPECT_EQ(0, std::memcmp(a->vnormals, b->vnormals, sizeof(VERTEX) * a->numbVNormals));
  EXPECT_EQ(0, std::memcmp(a->elems, b->elems, a->ElemRecordSize() * a->numbElems));
  EXPECT_EQ(0, std::memcmp(a->pnormals, b->pnormals, sizeof(VERTEX) * a->numbElems));
  for (long k = 0; k < a->numbGroups; ++k) EXPECT_STREQ(a->GroupName(k), b->GroupName(k));
  ASSERT_EQ(a->NumMaterials(), b->NumMaterials());
  for (long i = 0; i < a->NumMaterials(); ++i)
    EXPECT_STREQ(a->Material(i)->Name(), b->Material(i)->Name());
  // Either both have a texture record or neither has, so that one null check on a covers both
  // dereferences.
  ASSERT_EQ(a->texture == nullptr, b->texture == nullptr);
  if (a->texture) {
    const GEOM_TEXTURE& s = *a->texture;
    const GEOM_TEXTURE& t = *b->texture;
    ASSERT_EQ(s.numbTVerts, t.numbTVerts);
    ASSERT_EQ(s.numbTSets, t.numbTSets);
    ASSERT_EQ(s.numbTRanges, t.numbTRanges);
    EXPECT_EQ(0, std::memcmp(s.tverts, t.tverts, sizeof(T_VERTEX) * s.numbTVerts));
    EXPECT_EQ(0, std::memcmp(s.tsets, t.tsets, sizeof(long) * s.numbTSets));
    EXPECT_EQ(0, std::memcmp(s.tranges, t.tranges, sizeof(TEXTURE_RANGE) * s.numbTRanges));
  }
}

// A textured, grouped, two-material mesh with host pointers and flags set.
void BuildRichMesh(GEOM* g, void* host) {
  BuildTexturedQuad(g);
  long word = 0;
  BString name;
  unsigned long groups[2] = {0, 0};
  groups[0] = static_cast<unsigned long>(g->AddGroupName("body", &word, name)) & 0xffffffffu;
  g->AddMaterialName("skin");
  g->AddMaterialName("cloth");
  g->SetMaterialMtl(0, host);
  g->Material(0)->fMtlValue = 99;
  long tri[3] = {0, 1, 2};
  long normals[3] = {0, 0, 0};
  GEOM_AddElemAsSets(g, tri, 3, tri, 3, GEOM_ELEM_POLY, groups, 1, normals, 0x6);
  g->ElemAt(1)->flags = GEOM_ELEM_HIDDEN;
  g->flags = GEOM_SELECTABLE | GEOM_COPY_CLEARED | GEOM_SHARED;
}

}  // namespace

TEST(GEOM, GroupCapacityRoundsUpToWholeWords) {
  // Requests go up to the next multiple of 32, and 0 still gives 32 groups but an empty name list.
  // A request for 33 yields 64 groups, two group words and a record of 40 + 8 * 2 = 56 bytes.
  struct Case {
    int requested;
    long groups;
    long names;
  } cases[] = {{0, 32, 0}, {1, 32, 32}, {31, 32, 32}, {32, 32, 32}, {33, 64, 64}, {65, 96, 96}};
  for (const Case& c : cases) {
    Mesh m(c.requested);
    EXPECT_EQ(c.groups, m->numbGroups) << c.requested;
    EXPECT_EQ(c.names, m->NumGroupNames()) << c.requested;
    EXPECT_EQ(40 + 8 * (c.groups / 32), m->ElemRecordSize());
    if (c.names > 0) {
      EXPECT_STREQ("", m->GroupName(c.names - 1));
    } else {
      EXPECT_EQ(nullptr, m->GroupName(0));
    }
    EXPECT_EQ(nullptr, m->GroupName(-1));
  }
}

TEST(GEOM, NewMeshHasOneNormalAndNothingElse) {
  Mesh m;
  EXPECT_EQ(1, m->numbVNormals);
  EXPECT_TRUE(Near(m->vnormals[0], VERTEX{0, 0, 1}));
  EXPECT_EQ(nullptr, m->texture);
  EXPECT_EQ(0, m->NumMaterials());
  EXPECT_EQ(0ul, m->flags);
  EXPECT_EQ(nullptr, m->UnusedVertIndexes());
  // The result is 1 if there was nothing to repair; a null mesh gives 0.
  EXPECT_EQ(1, GEOM_VerifyAndFix(m.g));
  EXPECT_EQ(0, GEOM_VerifyAndFix(nullptr));
}

TEST(GEOM, ExpandNumbGroupsWidensEveryRecord) {
  Mesh m;
  BuildCube(m.g);
  // Bit 31 plus a number that differs for each face, from 0x80000001 to 0x80000006, so a record
  // that lands in the wrong place or loses its top bit is noticed.
  for (long i = 0; i < m->numbElems; ++i) m->ElemAt(i)->groups[0] = 0x80000001ul + i;
  m->ElemAt(2)->flags = GEOM_ELEM_DELETED;

  m->ExpandNumbGroups(20);
  EXPECT_EQ(32, m->numbGroups);

  // 20 fits the present 32, 40 does not: the record grows from 48 to 56 bytes, so the records have
  // to move to the new stride with their fields intact.
  m->ExpandNumbGroups(40);
  ASSERT_EQ(64, m->numbGroups);
  ASSERT_EQ(64, m->NumGroupNames());
  ASSERT_EQ(6, m->numbElems);
  for (long i = 0; i < 6; ++i) {
    const ELEMENT* e = m->ElemAt(i);
    EXPECT_EQ(4 * i, e->start);
    EXPECT_EQ(4, e->numbSets);
    EXPECT_EQ(1ul, e->smooth);
    EXPECT_EQ(GEOM_ELEM_POLY, e->type);
    EXPECT_EQ(0x80000001ul + i, e->groups[0]);
    EXPECT_EQ(0ul, e->groups[1]);
  }
  EXPECT_EQ(GEOM_ELEM_DELETED, m->ElemAt(2)->flags);
  for (long k = 32; k < 64; ++k) EXPECT_STREQ("", m->GroupName(k));
  // Records added afterwards have the new width.
  long tri[3] = {0, 1, 2};
  // The 4 in the second word is group 32 + 2 = 34. The check on element 5 afterwards shows that
  // the new record did not run into its neighbour.
  unsigned long words[2] = {0, 4};
  ASSERT_EQ(1, GEOM_AddElemAsSets(m.g, tri, 3, nullptr, 0, GEOM_ELEM_POLY, words, 0, nullptr, 0));
  EXPECT_EQ(4ul, m->ElemAt(6)->groups[1]);
  EXPECT_EQ(0x80000006ul, m->ElemAt(5)->groups[0]);
}

TEST(GEOM, ExpandAfterEmptyDropsMembersOfUnnamedSlots) {
  Mesh m;
  ASSERT_EQ(1, m->Empty());
  EXPECT_EQ(0, m->NumGroupNames());
  BuildFan(m.g, 2);
  // Membership in slots 0 and 2, neither of which has a name after Empty.
  m->ElemAt(0)->groups[0] = 0x5;
  // The name list is shorter than the capacity, so the widening starts from
  // zero named slots: no element may stay in a slot without a name.
  m->ExpandNumbGroups(64);
  ASSERT_EQ(64, m->numbGroups);
  ASSERT_EQ(64, m->NumGroupNames());
  EXPECT_EQ(0ul, m->ElemAt(0)->groups[0]);
  EXPECT_EQ(0ul, m->ElemAt(0)->groups[1]);
  EXPECT_EQ(3, m->ElemAt(0)->numbSets);
  EXPECT_EQ(3, m->ElemAt(1)->start);
}

TEST(GEOM, PurgeUnusedGroupsKeepsTheNamesOfGroupsWithMembers) {
  struct Case {
    const char* what;
    int capacity;              // requested group capacity
    int fanElements;           // elements of the mesh (a fan of triangles)
    // How the rows work: 0x100 in the second word is slot 32 + 8 = 40, so slot 8 loses its name
    // although a bit 8 is set; 0x80000000 there is slot 63. Bit 32 of the first word must not be
    // taken for slot 32. In the last row 0x21 means slots 0 and 5, and 5 lies past the two names
    // left. A deleted element still holds on to its groups.
    unsigned long words[2][2];  // group words of elements 0 and 1
    bool deleteSecond;         // element 1 flagged deleted
    long nameCount;            // group name list cut to this many (-1: whole)
    std::vector<long> named;   // slots given a name before the purge
    std::vector<long> kept;    // slots still named after it
  } cases[] = {
      {"members, a deleted member, none", 32, 2, {{0x1, 0}, {0x2, 0}}, true, -1, {0, 1, 31}, {0, 1}},
      {"groups in the second word", 64, 2, {{0x1, 0x100}, {0, 0x80000000ul}}, false, -1, {0, 8, 40, 63}, {0, 40, 63}},
      {"bits above the low 32 of a word name no group", 64, 1, {{0x100000000ul, 0}, {0, 0}}, false, -1, {0, 32},
       {}},
      {"no elements: every name goes", 32, 0, {{0, 0}, {0, 0}}, false, -1, {0, 5, 31}, {}},
      {"a name list shorter than the capacity", 64, 1, {{0x21, 0}, {0, 0}}, false, 2, {0, 1}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m(c.capacity);
    if (c.fanElements > 0) BuildFan(m.g, c.fanElements);
    for (long slot : c.named) m->SetGroupName(slot, ("g" + std::to_string(slot)).c_str());
    for (int i = 0; i < c.fanElements; ++i) {
      for (long w = 0; w < m->GroupWords(); ++w) m->ElemAt(i)->groups[w] = c.words[i][w];
    }
    if (c.deleteSecond) m->ElemAt(1)->flags |= GEOM_ELEM_DELETED;
    if (c.nameCount >= 0) m->SetNumGroupNames(c.nameCount);

    GEOM_PurgeUnusedGroups(m.g);

    const long names = m->NumGroupNames();
    EXPECT_EQ(c.nameCount >= 0 ? c.nameCount : m->numbGroups, names);
    for (long slot = 0; slot < names; ++slot) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), slot) != c.kept.end();
      EXPECT_STREQ(kept ? ("g" + std::to_string(slot)).c_str() : "", m->GroupName(slot)) << "slot " << slot;
    }
    // The elements' group bits are not touched.
    for (int i = 0; i < c.fanElements; ++i) {
      for (long w = 0; w < m->GroupWords(); ++w) EXPECT_EQ(c.words[i][w], m->ElemAt(i)->groups[w]);
    }
  }
  GEOM_PurgeUnusedGroups(nullptr);
}

TEST(GEOM, VerifyAndFixRepairsIndicesAndPolygonNormals) {
  Mesh m;
  BuildTexturedQuad(m.g);
  BuildFan(m.g, 1);  // second element, no texture indices
  // Damage by hand: one index below the range and three exactly one past its end, the nearest
  // values that are wrong; they go to 0. Cutting pnormals to one block for two elements adds a
  // wrong size to the wrong values.
  m->sets[0] = -1;
  m->sets[1] = m->numbVerts;
  m->normalSets[2] = m->numbVNormals;
  m->texture->tsets[3] = m->texture->numbTVerts;
  m->pnormals = static_cast<VERTEX*>(MEM_TotalSize(m->pnormals, 1));
  EXPECT_EQ(0, GEOM_VerifyAndFix(m.g));
  EXPECT_EQ(0, m->sets[0]);
  EXPECT_EQ(0, m->sets[1]);
  EXPECT_EQ(0, m->normalSets[2]);
  EXPECT_EQ(0, m->texture->tsets[3]);
  EXPECT_EQ(2, MEM_NumbBlocks(m->pnormals));
  EXPECT_EQ(1, GEOM_VerifyAndFix(m.g));
}

// With no vertex at all there is no vertex 0 to point corners at: the
// elements go, with their corners and polygon normals, instead of keeping
// indices that read outside the vertex array.
TEST(GEOM, VerifyAndFixDropsElementsOfAMeshWithoutVertices) {
  Mesh m;
  BuildTexturedQuad(m.g);
  BuildFan(m.g, 2);
  // Just the count is set to 0; the elements and their corner lists are still there and refer to
  // vertices that no longer count.
  m->numbVerts = 0;
  GEOM_VerifyAndFix(m.g);
  EXPECT_EQ(0, m->numbElems);
  EXPECT_EQ(0, m->numbSets);
  EXPECT_EQ(0, m->texture->numbTRanges);
  EXPECT_EQ(0, m->texture->numbTSets);
  EXPECT_EQ(0, MEM_NumbBlocks(m->pnormals));
  EXPECT_EQ(1, GEOM_VerifyAndFix(m.g));
}

TEST(GEOM, CloneCopiesEveryFieldButHostPointersAndFlags) {
  Mesh m(64);
  int host = 0;
  BuildRichMesh(m.g, &host);
  // The length of this vector is about 0.94, not 1, so a clone that computed unit normals afresh
  // instead of copying them would differ.
  m->pnormals[0] = VERTEX{0.25f, 0.5f, 0.75f};
  GEOM* c = GEOM_Clone(m.g);
  ASSERT_NE(nullptr, c);
  ExpectSameContents(m.g, c);
  EXPECT_EQ(0ul, c->flags);
  EXPECT_EQ(nullptr, c->Material(0)->fMtl);
  // A clone drops the host value too, while GEOM_Copy keeps the 99 for each set of flags tried in
  // the next test.
  EXPECT_EQ(0, c->Material(0)->fMtlValue);
  EXPECT_EQ(nullptr, c->parentVertIndexes);
  EXPECT_TRUE(Near(c->pnormals[0], VERTEX{0.25f, 0.5f, 0.75f}));
  // Independent storage.
  c->verts[0].x = 42;
  EXPECT_NE(42.0f, m->verts[0].x);
  GEOM_Free(c);
  EXPECT_EQ(nullptr, GEOM_Clone(nullptr));
}

TEST(GEOM, CopyFlagsChooseHostPointersAndFlagWord) {
  int host = 0;
  Mesh m;
  BuildRichMesh(m.g, &host);
  struct Case {
    long flags;
    void* mtl;
    long value;
    // GEOM_COPY_KEEP_MTLS decides on the pointer alone; the value is copied regardless.
    // GEOM_COPY_FLAGS brings the flag word over, less GEOM_COPY_CLEARED, which the source has set;
    // without it the copy starts at 0.
    unsigned long meshFlags;
  } cases[] = {{0, nullptr, 99, 0},
               {GEOM_COPY_KEEP_MTLS, &host, 99, 0},
               {GEOM_COPY_FLAGS | GEOM_COPY_KEEP_MTLS, &host, 99, GEOM_SELECTABLE | GEOM_SHARED}};
  for (const Case& c : cases) {
    GEOM* copy = GEOM_Copy(m.g, c.flags);
    ASSERT_NE(nullptr, copy);
    ExpectSameContents(m.g, copy);
    EXPECT_EQ(c.mtl, copy->Material(0)->fMtl) << c.flags;
    EXPECT_EQ(c.value, copy->Material(0)->fMtlValue) << c.flags;
    EXPECT_EQ(c.meshFlags, copy->flags) << c.flags;
    GEOM_Free(copy);
  }
  EXPECT_EQ(nullptr, GEOM_Copy(nullptr, 0));
  EXPECT_EQ(nullptr, GEOM_CopyInternals(nullptr, m.g, 0));
  EXPECT_EQ(nullptr, GEOM_CopyInternals(m.g, nullptr, 0));
}

TEST(GEOM, CopyInternalsWidensIntoLargerCapacityAndKeepsOwnTexture) {
  Mesh wide(96);
  BuildTexturedQuad(wide.g);
  GEOM_TEXTURE* ownTexture = wide->texture;
  Mesh src;
  BuildCube(src.g);
  // Source records are 40 + 8 = 48 bytes and target records 40 + 24 = 64, so they can't be copied
  // as one block; the two extra group words must come out as 0.
  for (long i = 0; i < src->numbElems; ++i) src->ElemAt(i)->groups[0] = 1ul << i;
  src->SetGroupName(3, "g3");
  ASSERT_EQ(wide.g, GEOM_CopyInternals(wide.g, src.g, 0));
  EXPECT_EQ(96, wide->numbGroups);
  EXPECT_EQ(ownTexture, wide->texture);
  ASSERT_EQ(6, wide->numbElems);
  for (long i = 0; i < 6; ++i) {
    EXPECT_EQ(4 * i, wide->ElemAt(i)->start);
    EXPECT_EQ(1ul << i, wide->ElemAt(i)->groups[0]);
    EXPECT_EQ(0ul, wide->ElemAt(i)->groups[1]);
    EXPECT_EQ(0ul, wide->ElemAt(i)->groups[2]);
  }
  EXPECT_STREQ("g3", wide->GroupName(3));
  EXPECT_EQ(8, wide->numbVerts);

  // The other way, a narrow mesh grows to the source's capacity.
  Mesh narrow;
  ASSERT_EQ(narrow.g, GEOM_CopyInternals(narrow.g, wide.g, 0));
  EXPECT_EQ(96, narrow->numbGroups);
  // Comparable byte for byte because narrow has taken on 96 groups and with them the record size
  // of wide.
  EXPECT_EQ(0, std::memcmp(narrow->elems, wide->elems, wide->ElemRecordSize() * 6));
}

TEST(GEOM, CopyInternalsOfItselfKeepsTexture) {
  Mesh m;
  BuildTexturedQuad(m.g);
  // Source and target are the same mesh: a copy that first released the target's arrays or texture
  // would lose what it was about to read.
  ASSERT_EQ(m.g, m->CopyInternals(m.g, GEOM_COPY_FLAGS));
  ASSERT_NE(nullptr, m->texture);
  EXPECT_EQ(4, m->texture->numbTVerts);
  EXPECT_EQ(4, m->texture->numbTSets);
  EXPECT_FLOAT_EQ(1.0f, m->texture->tverts[2].u);
}

TEST(GEOM, AllocMembersKeepsOrClearsHostPointers) {
  int host = 0;
  for (bool keep : {false, true}) {
    Mesh m;
    m->AddMaterialName("a");
    m->SetMaterialMtl(0, &host);
    // AllocMembers takes its sizes from these counts, so they are set before the call; each block
    // must then hold exactly as many items.
    m->numbVerts = 3;
    m->numbSets = 5;
    m->numbElems = 2;
    m->numbVNormals = 2;
    ASSERT_EQ(0, m->AllocMembers(keep));
    EXPECT_EQ(3, MEM_NumbBlocks(m->verts));
    EXPECT_EQ(5, MEM_NumbBlocks(m->sets));
    EXPECT_EQ(5, MEM_NumbBlocks(m->normalSets));
    EXPECT_EQ(2, MEM_NumbBlocks(m->elems));
    EXPECT_EQ(2, MEM_NumbBlocks(m->pnormals));
    EXPECT_EQ(2, MEM_NumbBlocks(m->vnormals));
    EXPECT_EQ(keep ? &host : nullptr, m->Material(0)->fMtl);
  }
  Mesh m;
  m->AddMaterialName("a");
  m->SetMaterialMtl(0, &host);
  EXPECT_EQ(0, GEOM_AllocMembers(m.g));
  EXPECT_EQ(nullptr, m->Material(0)->fMtl);
  EXPECT_EQ(-1, GEOM_AllocMembers(nullptr));
}

TEST(GEOM, AllocMembersFailureReportsTheArrayThatFailed) {
  {
    Mesh m;
    BuildCube(m.g);
    // 2 to the 60th longs of 8 bytes are 2 to the 63rd bytes, far beyond what an allocator can
    // hand out.
    m->numbSets = 1L << 60;  // cannot be had
    EXPECT_EQ(-3, m->AllocMembers(true));
    gMemAllocFailed = 0;
    EXPECT_EQ(0, m->numbSets);
    EXPECT_EQ(0, m->numbElems);
    EXPECT_EQ(0, m->numbVerts);
  }
  {
    Mesh m;
    BuildCube(m.g);
    m->numbVerts = 1L << 60;
    // The outcome depends on the array: when the corners fail the mesh ends up empty, when the
    // vertices fail it goes back to the 8 that its old block holds and keeps its elements.
    EXPECT_EQ(-2, m->AllocMembers(true));
    gMemAllocFailed = 0;
    // The mesh never counts more vertices than its block holds.
    EXPECT_EQ(8, m->numbVerts);
    EXPECT_EQ(6, m->numbElems);
  }
}

TEST(GEOM, ReallocMembersAttachesTextureRecord) {
  Mesh m;
  m->flags = GEOM_SHARED | GEOM_POLYNORMALS_DIRTY;
  // With 1 as fourth argument the texture gets as many vertices as the mesh, 8, although the last
  // argument is 0, and a range for each of the 10 elements. The call also clears the flag word.
  ASSERT_EQ(0, m->ReallocMembers(10, 8, 40, 1, 40, 0));
  ASSERT_NE(nullptr, m->texture);
  EXPECT_EQ(8, m->texture->numbTVerts);
  EXPECT_EQ(40, m->texture->numbTSets);
  EXPECT_EQ(10, m->texture->numbTRanges);
  EXPECT_EQ(10, MEM_NumbBlocks(m->texture->tranges));
  EXPECT_EQ(40, MEM_NumbBlocks(m->texture->tsets));
  EXPECT_EQ(8, MEM_NumbBlocks(m->texture->tverts));
  EXPECT_EQ(10, MEM_NumbBlocks(m->elems));
  EXPECT_EQ(0ul, m->flags);
  // Without sameTexture and no texture record, none is made for tverts 0.
  Mesh plain;
  ASSERT_EQ(0, plain->ReallocMembers(2, 3, 6, 0, 6, 0));
  EXPECT_EQ(nullptr, plain->texture);
}

TEST(GEOM, EmptyReturnsToTheEmptyState) {
  Mesh m(64);
  BuildRichMesh(m.g, nullptr);
  // Empty gives up the groups beyond 32, the names, materials and geometry, but leaves the flags
  // and a texture record, now without contents.
  const unsigned long flags = m->flags;
  EXPECT_EQ(1, m->Empty());
  EXPECT_EQ(32, m->numbGroups);
  EXPECT_EQ(0, m->NumGroupNames());
  EXPECT_EQ(0, m->NumMaterials());
  EXPECT_EQ(0, m->numbVerts);
  EXPECT_EQ(0, m->numbElems);
  EXPECT_EQ(0, m->numbSets);
  ASSERT_EQ(1, m->numbVNormals);
  EXPECT_TRUE(Near(m->vnormals[0], VERTEX{0, 0, 1}));
  EXPECT_EQ(flags, m->flags);
  ASSERT_NE(nullptr, m->texture);
  EXPECT_EQ(0, m->texture->numbTVerts);
  EXPECT_EQ(0, m->texture->numbTRanges);
  // Records added after emptying have the 32-group width.
  BuildFan(m.g, 2);
  EXPECT_EQ(48, m->ElemRecordSize());
  EXPECT_EQ(3, m->ElemAt(1)->start);
}

TEST(GEOM, ShrinkingListsKeepTheirEntries) {
  Mesh m;
  m->SetNumMaterials(5);
  for (long i = 0; i < 5; ++i) m->SetMaterialName(i, BString::Format("m%ld", i).c_str());
  // Shrinking lowers the count and hides the entries; growing again brings them back with their
  // old names.
  m->SetNumMaterials(2);
  EXPECT_EQ(2, m->NumMaterials());
  EXPECT_EQ(nullptr, m->Material(2));
  m->SetNumMaterials(5);
  for (long i = 0; i < 5; ++i) EXPECT_STREQ(BString::Format("m%ld", i).c_str(), m->Material(i)->Name());

  m->SetNumGroupNames(40);
  EXPECT_EQ(40, m->NumGroupNames());
  m->SetGroupName(39, "last");
  m->SetNumGroupNames(10);
  EXPECT_EQ(nullptr, m->GroupName(39));
  // Slot 39 lies past the ten visible names, so this write is dropped; the old name returns below.
  m->SetGroupName(39, "ignored");
  m->SetNumGroupNames(40);
  EXPECT_STREQ("last", m->GroupName(39));
}

TEST(GEOM, MaterialAccessorsIgnoreOutOfRangeIndices) {
  Mesh m;
  BGeomMaterial other;
  other.SetName("x");
  // The list is empty, so index 0 is out of range as well as -1 and 3.
  for (long i : {-1L, 0L, 3L}) {
    m->SetMaterial(i, other);
    m->SetMaterialMtl(i, &other);
    m->SetMaterialName(i, "y");
    EXPECT_EQ(nullptr, m->Material(i));
  }
  m->AddMaterialName("a");
  m->SetMaterial(0, other);
  EXPECT_STREQ("x", m->Material(0)->Name());

  BArray<BGeomMaterial> list;
  list.Append(other);
  list.Append(other);
  list.fItems[1].SetName("z");
  list.fItems[1].fMtl = &list;
  m->SetMaterials(list);
  ASSERT_EQ(2, m->NumMaterials());
  EXPECT_STREQ("z", m->Material(1)->Name());
  EXPECT_EQ(&list, m->Material(1)->fMtl);
  // Hands the mesh its own list; clearing the target before reading would lose both entries.
  m->SetMaterials(m->Materials());
  EXPECT_EQ(2, m->NumMaterials());
}

TEST(GEOM, GeomMaterialNamesAndAssignment) {
  GEOM_Factory factory;
  BGeomMaterial* a = factory.CreateGeomMaterial();
  EXPECT_STREQ("", a->Name());
  EXPECT_EQ(nullptr, a->fMtl);
  EXPECT_EQ(0, a->fMtlValue);
  EXPECT_EQ(1, a->SetName("wood"));
  EXPECT_EQ(0, a->SetName("wood"));
  BGeomMaterial b;
  b.SetName("metal");
  b.fMtl = &b;
  b.fMtlValue = 7;
  *a = b;
  EXPECT_STREQ("metal", a->Name());
  EXPECT_EQ(&b, a->fMtl);
  EXPECT_EQ(7, a->fMtlValue);
  *a = *a;
  EXPECT_STREQ("metal", a->Name());
  a->Destroy();

  GEOM* g = factory.CreateGeom(33);
  EXPECT_EQ(64, g->numbGroups);
  g->Destroy();
}

TEST(GEOM, CopyVertsCopiesTheWholeBlock) {
  VERTEX* seven = static_cast<VERTEX*>(MEM_Calloc(7, sizeof(VERTEX), 0));
  for (int i = 0; i < 7; ++i) seven[i] = VERTEX{float(i), 0, 0};
  // The 3 does not limit the copy: its length comes from the block, so copy[6] is valid.
  VERTEX* copy = GEOM_CopyVerts(seven, 3);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(7, MEM_NumbBlocks(copy));
  EXPECT_EQ(6.0f, copy[6].x);
  MEM_Free(copy);
  MEM_Free(seven);
}

TEST(GEOM, TextureRecordsAttachAndFree) {
  Mesh m;
  EXPECT_EQ(nullptr, m->TexEmpty());
  BuildTexturedQuad(m.g);
  GEOM_TEXTURE* t = m->TexEmpty();
  // TexEmpty keeps the record and clears its contents; on a mesh without one it returns null.
  ASSERT_EQ(m->texture, t);
  EXPECT_EQ(0, t->numbTVerts);
  EXPECT_EQ(0, MEM_NumbBlocks(t->tsets));
  // A second record replaces the first without leaking it.
  ASSERT_NE(nullptr, m->TexAlloc());
  GEOM_TexFree(m.g);
  EXPECT_EQ(nullptr, m->texture);
  GEOM_TEXTURE* loose = GEOM_TexAlloc();
  ASSERT_NE(nullptr, loose);
  EXPECT_EQ(0, loose->numbTRanges);
  m->texture = loose;  // the mesh releases it
}

TEST(GEOM, UnusedVertexBitsFollowTheVertexCount) {
  Mesh m;
  m->InitializeUnusedVertIndexes();
  EXPECT_EQ(nullptr, m->UnusedVertIndexes());
  BuildCube(m.g);
  m->InitializeUnusedVertIndexes();
  BBitArray* bits = m->UnusedVertIndexes();
  ASSERT_NE(nullptr, bits);
  EXPECT_EQ(8, bits->GetSize());
  bits->SetBit(3);
  // Starting afresh clears the bit set before. The pointer is fetched again below, as bits may
  // refer to a replaced array.
  m->InitializeUnusedVertIndexes();
  EXPECT_FALSE(m->UnusedVertIndexes()->GetBit(3));
}

TEST(GEOM, WeldToleranceAndDirtyFlag) {
  // Expects the tolerance the process starts with, so it relies on tests that change the value
  // putting it back, as this one does below.
  EXPECT_FLOAT_EQ(1e-5f, GEOM_WeldTolerance());
  GEOM_SetWeldTolerance(0.01f);
  EXPECT_FLOAT_EQ(0.01f, GEOM_WeldTolerance());
  GEOM_SetWeldTolerance(1e-5f);
  Mesh m;
  GEOM_SetPolyNormalsDirty(m.g);
  GEOM_SetPolyNormalsDirty(nullptr);
  EXPECT_EQ(GEOM_POLYNORMALS_DIRTY, m->flags);
}
