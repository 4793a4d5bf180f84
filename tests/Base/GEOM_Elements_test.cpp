/*
 * Builds small meshes by hand, edits them through the element, group and material calls, and then
 * checks the raw arrays and counts. An element record holds a start and a count into the shared
 * corner array, and its texture range does the same for the texture indices, so the tests follow
 * those numbers through appending, extracting and compacting. Group membership is a bit set: slot
 * k is bit k % 32 of word k / 32 in the element's group words. Deleting an element here only marks
 * it. The extracting calls return a new mesh that the test frees itself.
 */
#include "GEOM_Elements.h"

#include <gtest/gtest.h>

#include <vector>

#include "GeomTestMeshes.h"
#include "MEM.h"

using namespace geomtest;

namespace {

// Ten vertices on the x axis; element 0 uses 2, 3, 5 and belongs to group
// "pick", element 1 uses 0, 1, 4 and belongs to "other".
void BuildTenVertexMesh(GEOM* g) {
  // The y coordinate alternates between 0 and 1, which gives both triangles a real area: element 0
  // has its corners at (2,0), (3,1) and (5,1).
  for (int i = 0; i < 10; ++i) {
    VERTEX v = {float(i), float(i % 2), 0};
    AddVerts(g, &v, 1);
  }
  long word = 0;
  BString name;
  // The call returns the group's bit as a signed long. The mask keeps the low 32 bits, so a bit in
  // slot 31 would not carry its sign into the upper half of a wider long. Here the bits are 1 for
  // "pick" and 2 for "other".
  unsigned long pick = static_cast<unsigned long>(g->AddGroupName("pick", &word, name)) & 0xffffffffu;
  unsigned long other = static_cast<unsigned long>(g->AddGroupName("other", &word, name)) & 0xffffffffu;
  long a[3] = {2, 3, 5};
  long b[3] = {0, 1, 4};
  // The address of a single word is enough for the group argument because a mesh with 32 slots
  // keeps one group word per element. The last argument, 3, is the smoothing value that the
  // extraction test looks for again.
  GEOM_AddElemAsSets(g, a, 3, nullptr, 0, GEOM_ELEM_POLY, &pick, 0, nullptr, 3);
  GEOM_AddElemAsSets(g, b, 3, nullptr, 0, GEOM_ELEM_POLY, &other, 0, nullptr, 0);
}

}  // namespace

TEST(GEOMElements, AddElemAsSetsAppendsEveryList) {
  // 64 group slots mean two group words per element, which is why the groups array below has two
  // entries.
  Mesh m(64);
  BuildTexturedQuad(m.g);
  // Cleared so that the equality test on the flags below shows exactly what the append raises.
  m->flags = 0;
  long tri[3] = {1, 2, 3};
  long normals[3] = {0, 0, 0};
  unsigned long groups[2] = {0x3, 0x10};
  // Taken before the append, because an element without texture indices must leave this count
  // alone.
  const long tsets = m->texture->numbTSets;
  ASSERT_EQ(1, GEOM_AddElemAsSets(m.g, tri, 3, nullptr, 0, GEOM_ELEM_LINE, groups, 7, normals, 0x9));
  ASSERT_EQ(2, m->numbElems);
  EXPECT_EQ(7, m->numbSets);
  EXPECT_EQ(7, MEM_NumbBlocks(m->normalSets));
  EXPECT_EQ(2, MEM_NumbBlocks(m->pnormals));
  const ELEMENT* e = m->ElemAt(1);
  // The quad fills corner entries 0 to 3, so the new element starts at 4 and the total becomes 4 +
  // 3 = 7.
  EXPECT_EQ(4, e->start);
  EXPECT_EQ(3, e->numbSets);
  EXPECT_EQ(0ul, e->flags);
  EXPECT_EQ(GEOM_ELEM_LINE, e->type);
  EXPECT_EQ(7, e->material);
  EXPECT_EQ(0x9ul, e->smooth);
  EXPECT_EQ(0x3ul, e->groups[0]);
  EXPECT_EQ(0x10ul, e->groups[1]);
  EXPECT_EQ((std::vector<long>{1, 2, 3}), Corners(m.g, 1));
  EXPECT_EQ(GEOM_POLYNORMALS_DIRTY, m->flags);
  // The normal is already filled in by the append, for a line element too, although the dirty flag
  // is raised as well.
  EXPECT_TRUE(Near(m->pnormals[1], VERTEX{0, 0, 1}));
  // No texture indices: an empty range at the current end, no new entries.
  EXPECT_EQ(tsets, m->texture->numbTSets);
  ASSERT_EQ(2, m->texture->numbTRanges);
  EXPECT_EQ(tsets, m->texture->tranges[1].start);
  EXPECT_EQ(0, m->texture->tranges[1].count);
  EXPECT_EQ(0, GEOM_AddElemAsSets(nullptr, tri, 3, nullptr, 0, 2, nullptr, 0, nullptr, 0));
}

TEST(GEOMElements, AddGroupNameCleansAndFindsSlots) {
  Mesh m;
  // The odd start value makes it visible that the call really writes the word index.
  long word = -5;
  BString cleaned;
  EXPECT_EQ(1, GEOM_AddGroupName(m.g, " left hand", &word, &cleaned));
  EXPECT_EQ(0, word);
  EXPECT_STREQ("lefthand", cleaned.c_str());
  EXPECT_STREQ("lefthand", m->GroupName(0));
  // Found again, cleaned or not; looked up exactly, never cleaned.
  EXPECT_EQ(1, GEOM_AddGroupName(m.g, "left\thand", &word, nullptr));
  // The lookup returns a slot number while the adding call returns a bit: slot 0 here corresponds
  // to bit 1 above.
  EXPECT_EQ(0, GEOM_FindGroupByName(m.g, "lefthand"));
  EXPECT_EQ(-1, GEOM_FindGroupByName(m.g, " left hand"));
  EXPECT_EQ(-1, GEOM_FindGroupByName(m.g, ""));
  EXPECT_EQ(-1, GEOM_FindGroupByName(nullptr, "lefthand"));
  // White space is dropped, but the two bytes of the UTF-8 letter are kept, so a test for white
  // space must cope with bytes above 0x7f.
  EXPECT_STREQ("caf\xc3\xa9", MakeValidGroupName("ca f\xc3\xa9\n").c_str());
  EXPECT_STREQ("", MakeValidGroupName(nullptr).c_str());

  // 0 signals refusal and can't be mistaken for a group, since a real group bit has one bit set.
  EXPECT_EQ(0, GEOM_AddGroupName(m.g, "", &word, &cleaned));
  EXPECT_EQ(0, GEOM_AddGroupName(m.g, "x", nullptr, &cleaned));
  EXPECT_EQ(0, GEOM_AddGroupName(nullptr, "x", &word, &cleaned));
  // White space only would name a slot that still reads as free.
  EXPECT_EQ(0, GEOM_AddGroupName(m.g, " \t", &word, &cleaned));
  EXPECT_STREQ("", m->GroupName(1));
}

TEST(GEOMElements, GroupBitsOfTheLastSlotOfAWord) {
  Mesh m;
  // Names slots 0 to 30, leaving slot 31 as the only free one.
  for (int k = 0; k < 31; ++k) m->SetGroupName(k, BString::Format("g%d", k).c_str());
  long word = -1;
  // Slot 31 is the sign bit of a 32-bit word, so the signed result is negative. GEOM_GetGroupBit
  // reports the same bit as the positive 2147483648, and code that mixes the two calls has to mask
  // the signed one.
  EXPECT_EQ(-2147483648L, GEOM_AddGroupName(m.g, "last", &word, nullptr));
  EXPECT_EQ(0, word);
  word = -1;
  EXPECT_EQ(2147483648ul, GEOM_GetGroupBit(m.g, "last", &word));
  EXPECT_EQ(0, word);

  // All 32 slots named: the next name widens the capacity to 64 and takes slot 32.
  EXPECT_EQ(1, GEOM_AddGroupName(m.g, "more", &word, nullptr));
  // Slot 32 is word 32 / 32 = 1, bit 32 % 32 = 0, hence a bit value of 1 again. The bit alone
  // doesn't identify a group; the word index has to go with it.
  EXPECT_EQ(1, word);
  EXPECT_EQ(64, m->numbGroups);
  EXPECT_STREQ("more", m->GroupName(32));
  EXPECT_EQ(1ul, GEOM_GetGroupBit(m.g, "more", &word));
  EXPECT_EQ(1, word);
}

TEST(GEOMElements, GetGroupBitOfMissingNames) {
  Mesh m;
  m->SetGroupName(3, "three");
  long word = 9;
  // A null name or a null mesh leaves the word untouched at 9, whereas an empty or unknown name
  // sets it to 0. Since the word alone can't show a miss, callers must test the returned bit.
  EXPECT_EQ(0ul, GEOM_GetGroupBit(m.g, nullptr, &word));
  EXPECT_EQ(9, word);
  EXPECT_EQ(0ul, GEOM_GetGroupBit(nullptr, "three", &word));
  EXPECT_EQ(9, word);
  EXPECT_EQ(0ul, GEOM_GetGroupBit(m.g, "", &word));
  EXPECT_EQ(0, word);
  word = 9;
  EXPECT_EQ(0ul, GEOM_GetGroupBit(m.g, "four", &word));
  EXPECT_EQ(0, word);
  EXPECT_EQ(8ul, GEOM_GetGroupBit(m.g, "three", &word));
}

TEST(GEOMElements, LinkElementsBridgesEqualOutlines) {
  Mesh m;
  BuildFan(m.g, 1);  // triangle 0: corners 0, 2, 1
  long f[3] = {3, 4, 5};
  GEOM_AddElemAsSets(m.g, f, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_LinkElements(m.g, 0, 1);
  ASSERT_EQ(5, m->numbElems);
  // Bridge k joins corners k and k + 1 of both outlines in the order a[k], b[k], b[k+1], a[k+1].
  // With a = 0, 2, 1 and b = 3, 4, 5 the first is 0, 3, 4, 2, and the third wraps round to 1, 5,
  // 3, 0.
  EXPECT_EQ((std::vector<long>{0, 3, 4, 2}), Corners(m.g, 2));
  EXPECT_EQ((std::vector<long>{2, 4, 5, 1}), Corners(m.g, 3));
  EXPECT_EQ((std::vector<long>{1, 5, 3, 0}), Corners(m.g, 4));
  EXPECT_EQ(GEOM_ELEM_POLY_O, m->ElemAt(4)->type);

  // A triangle followed by a quad (element 4 then 5) gets nothing.
  long quad[4] = {0, 1, 2, 3};
  GEOM_AddElemAsSets(m.g, quad, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  // Six elements exist at this point. Three matching quad pairs add four bridges apiece, giving
  // 18; the bridges land behind element 5 and are not linked in turn.
  const long before = m->numbElems;
  GEOM_LinkElements(m.g, 1, 5);  // pairs (1,2) tri/quad, (2,3),(3,4) quads, (4,5) quads
  EXPECT_EQ(before + 3 * 4, m->numbElems);
  // A range of one element contains no pair, so nothing is added.
  GEOM_LinkElements(m.g, 3, 3);
  GEOM_LinkElements(nullptr, 0, 1);
  EXPECT_EQ(before + 12, m->numbElems);
}

TEST(GEOMElements, ElementFlagAndGroupWordSetters) {
  Mesh m(64);
  BuildFan(m.g, 2);
  // Deletion sets a flag and leaves the record in place, so element 1 can still be addressed
  // below. Index 7 is out of range in this mesh of two elements and has no effect.
  GEOM_ElemDelete(m.g, 1);
  GEOM_ElemDelete(m.g, 7);
  EXPECT_EQ(GEOM_ELEM_DELETED, m->ElemAt(1)->flags);
  EXPECT_EQ(0ul, m->ElemAt(0)->flags);
  GEOM_SetElemGroupBitsWord(m->ElemAt(0), m.g, 0x40, 1);
  GEOM_SetElemGroupBitsWord(m->ElemAt(0), m.g, 0x40, 2);  // beyond the record: ignored
  EXPECT_EQ(0x40ul, m->ElemAt(0)->groups[1]);
  unsigned long words[2] = {5, 6};
  GEOM_SetElemGroupBits(m->ElemAt(1), m.g, words);
  EXPECT_EQ(6ul, m->ElemAt(1)->groups[1]);
  // A null word list clears both group words rather than leaving them alone.
  GEOM_SetElemGroupBits(m->ElemAt(1), m.g, nullptr);
  EXPECT_EQ(0ul, m->ElemAt(1)->groups[0]);
  EXPECT_EQ(0ul, m->ElemAt(1)->groups[1]);
}

TEST(GEOMElements, GetGroupExtractsACompactMesh) {
  Mesh m;
  BuildTenVertexMesh(m.g);
  // Deleted and hidden elements are extracted all the same, and the copy starts with clear flags.
  m->ElemAt(0)->flags = GEOM_ELEM_DELETED | GEOM_ELEM_HIDDEN;
  for (int keep : {0, 1}) {
    GEOM* part = GEOM_GetGroup(m.g, "pick", keep);
    ASSERT_NE(nullptr, part);
    ASSERT_EQ(3, part->numbVerts);
    ASSERT_NE(nullptr, part->parentVertIndexes);
    // Entry i names the source vertex that part vertex i came from. Part vertex 1 is source vertex
    // 3, so its x is 3, and the corners 2, 3, 5 are renumbered to 0, 1, 2.
    EXPECT_EQ((std::vector<long>{2, 3, 5}),
              std::vector<long>(part->parentVertIndexes, part->parentVertIndexes + 3));
    EXPECT_EQ(3.0f, part->verts[1].x);
    ASSERT_EQ(1, part->numbElems);
    EXPECT_EQ((std::vector<long>{0, 1, 2}), Corners(part, 0));
    EXPECT_EQ(0ul, part->ElemAt(0)->flags);  // an ordinary element in the result
    EXPECT_EQ(3ul, part->ElemAt(0)->smooth);
    EXPECT_EQ(32, part->numbGroups);
    if (keep) {
      EXPECT_EQ(1ul, part->ElemAt(0)->groups[0]);
      EXPECT_STREQ("pick", part->GroupName(0));
      EXPECT_STREQ("", part->GroupName(1));  // purged: no member here
    } else {
      EXPECT_EQ(0ul, part->ElemAt(0)->groups[0]);
      for (long k = 0; k < part->numbGroups; ++k) EXPECT_STREQ("", part->GroupName(k));
    }
    EXPECT_EQ(1, GEOM_VerifyAndFix(part));
    GEOM_Free(part);
  }
  EXPECT_EQ(nullptr, GEOM_GetGroup(m.g, "missing", 0));
  EXPECT_EQ(nullptr, GEOM_GetGroup(m.g, "", 0));
  EXPECT_EQ(nullptr, GEOM_GetGroup(nullptr, "pick", 0));
}

TEST(GEOMElements, GetMaterialKeepsTexturesAndNormalsOfItsElements) {
  Mesh m;
  BuildTexturedQuad(m.g);
  BuildFan(m.g, 1);  // vertices 4, 5, 6; no texture indices
  m->AddMaterialName("a");
  m->AddMaterialName("b");
  // Only the address matters: the extracted mesh must carry the same pointer.
  int host = 0;
  m->SetMaterialMtl(1, &host);
  m->ElemAt(1)->material = 1;
  // The count has to be set before AllocMembers, which sizes the normal array that the next line
  // writes to.
  m->numbVNormals = 3;
  m->AllocMembers(true);
  m->vnormals[2] = VERTEX{1, 0, 0};
  // The quad owns corner entries 0 to 3, so 4 to 6 belong to the fan triangle.
  for (long c = 4; c < 7; ++c) m->normalSets[c] = 2;

  GEOM* a = GEOM_GetMaterial(m.g, "a", 0);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(4, a->numbVerts);
  ASSERT_NE(nullptr, a->texture);
  EXPECT_EQ(4, a->texture->numbTVerts);
  EXPECT_EQ(4, a->texture->numbTSets);
  EXPECT_EQ(1, a->numbVNormals);  // only normal 0 is used
  // Both material entries stay, used or not, so element material indices remain valid without
  // renumbering.
  EXPECT_EQ(2, a->NumMaterials());
  GEOM_Free(a);

  GEOM* b = GEOM_GetMaterial(m.g, "b", 0);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(3, b->numbVerts);
  EXPECT_EQ(0, b->texture->numbTVerts);
  EXPECT_EQ(0, b->texture->tranges[0].count);
  // Of the three normals only number 2 is used by this triangle. It becomes number 0, and the
  // corner entries follow.
  ASSERT_EQ(1, b->numbVNormals);
  EXPECT_TRUE(Near(b->vnormals[0], VERTEX{1, 0, 0}));
  EXPECT_EQ(0, b->normalSets[0]);
  EXPECT_EQ(&host, b->Material(1)->fMtl);
  GEOM_Free(b);

  // Unlike GEOM_GetGroup, which returns null for an unknown name, this returns an empty mesh that
  // still has to be freed.
  GEOM* none = GEOM_GetMaterial(m.g, "c", 0);
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(0, none->numbElems);
  EXPECT_EQ(0, none->numbVerts);
  GEOM_Free(none);
}

TEST(GEOMElements, DeleteUnusedVertsMapsAndCompacts) {
  Mesh m;
  BuildTenVertexMesh(m.g);
  BArray<long> map;
  EXPECT_TRUE(GEOM_DeleteUnusedVerts(m.g, true, true, &map));
  ASSERT_EQ(10, map.fCount);
  // The map goes from old to new index, with -1 for a dropped vertex. Corners use 0 to 5, so 6 to
  // 9 go.
  const long expected[10] = {0, 1, 2, 3, 4, 5, -1, -1, -1, -1};
  for (int v = 0; v < 10; ++v) EXPECT_EQ(expected[v], map.fItems[v]) << v;
  EXPECT_EQ(6, m->numbVerts);
  EXPECT_EQ(nullptr, m->parentVertIndexes);
  EXPECT_FALSE(GEOM_DeleteUnusedVerts(m.g, true, true, &map));
  EXPECT_FALSE(GEOM_DeleteUnusedVerts(nullptr, true, true, nullptr));
}

TEST(GEOMElements, DeleteUnusedVertsDropsTextureEntriesOutsideRanges) {
  Mesh m;
  BuildTexturedQuad(m.g);
  // Two stray entries after the quad's range, both naming used texture vertices.
  long stray[2] = {0, 1};
  m->texture->tsets = static_cast<long*>(MEM_Append(m->texture->tsets, stray, 2, nullptr));
  m->texture->numbTSets += 2;
  // The two stray indices are trimmed, yet the result is false: it reports removed vertices, not
  // removed index entries.
  EXPECT_FALSE(GEOM_DeleteUnusedVerts(m.g, true, true, nullptr));
  EXPECT_EQ(4, m->texture->numbTSets);
  EXPECT_EQ(4, MEM_NumbBlocks(m->texture->tsets));

  // A texture vertex no range uses goes; indices follow.
  T_VERTEX extra = {0.5f, 0.5f};
  m->texture->tverts = static_cast<T_VERTEX*>(MEM_Append(m->texture->tverts, &extra, 1, nullptr));
  m->texture->numbTVerts += 1;
  // Moves the coordinates of texture vertex 0 to slot 4 and leaves the unused one in slot 0. The
  // indices become 4, 1, 2, 3, and after slot 0 is removed they read 3, 0, 1, 2.
  m->texture->tverts[4] = m->texture->tverts[0];
  m->texture->tverts[0] = extra;
  for (long i = 0; i < 4; ++i) m->texture->tsets[i] = i == 0 ? 4 : i;
  EXPECT_TRUE(GEOM_DeleteUnusedVerts(m.g, false, true, nullptr));
  EXPECT_EQ(4, m->texture->numbTVerts);
  EXPECT_EQ(3, m->texture->tsets[0]);
  EXPECT_FLOAT_EQ(0.0f, m->texture->tverts[m->texture->tsets[0]].u);
}

TEST(GEOMElements, MaterialNamesAndPurge) {
  Mesh m;
  EXPECT_EQ(-1, GEOM_AddMaterialName(m.g, ""));
  EXPECT_EQ(-1, GEOM_AddMaterialName(m.g, nullptr));
  EXPECT_EQ(-1, GEOM_AddMaterialName(nullptr, "a"));
  GEOM_MakeDefaultMaterial(m.g);
  // The repeated call must not add a second default material.
  GEOM_MakeDefaultMaterial(m.g);
  GEOM_MakeDefaultMaterial(nullptr);
  ASSERT_EQ(1, m->NumMaterials());
  EXPECT_STREQ("Preview", m->Material(0)->Name());

  Mesh p;
  BuildFan(p.g, 3);
  EXPECT_EQ(0, GEOM_AddMaterialName(p.g, "A"));
  EXPECT_EQ(1, GEOM_AddMaterialName(p.g, "B"));
  EXPECT_EQ(2, GEOM_AddMaterialName(p.g, "C"));
  EXPECT_EQ(1, GEOM_AddMaterialName(p.g, "B"));
  int host = 0;
  p->SetMaterialMtl(2, &host);
  p->ElemAt(0)->material = 0;
  p->ElemAt(1)->material = 2;
  p->ElemAt(2)->material = 9;  // outside the list: left alone
  // "B" has no user and goes, so "C" moves from index 2 to 1. Its host pointer and the index in
  // element 1 must move with it.
  GEOM_PurgeUnusedMaterials(p.g);
  ASSERT_EQ(2, p->NumMaterials());
  EXPECT_STREQ("A", p->Material(0)->Name());
  EXPECT_STREQ("C", p->Material(1)->Name());
  EXPECT_EQ(&host, p->Material(1)->fMtl);
  EXPECT_EQ(0, p->ElemAt(0)->material);
  EXPECT_EQ(1, p->ElemAt(1)->material);
  EXPECT_EQ(9, p->ElemAt(2)->material);
}
