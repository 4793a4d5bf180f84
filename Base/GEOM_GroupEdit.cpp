/*
 * Edits elements chosen by group or material name. Most functions turn the group name into a mask
 * and word with FindGroup, then walk the element list and change group bits, material index,
 * smoothing bits, corner order or the deleted flag in place. Adding goes through AddToGroup
 * instead, which can create the group and widen the records, so elements are addressed only after
 * it has filed the name. The functions at the end work on the texture coordinates and normals of
 * the whole mesh.
 */
#include "GEOM_GroupEdit.h"

#include <cstring>
#include <utility>

#include "GEOM_Elements.h"
#include "GEOM_Internal.h"
#include "GEOM_Repair.h"
#include "MEM.h"

using namespace geom_internal;

namespace {

// Only the low 32 bits of a group word carry groups.
const unsigned long kGroupBits = 0xFFFFFFFFul;

// A group slot found by name: its bit and the element word holding it.
struct GroupRef {
  // A mask of 0 stands for not found, since a real slot has exactly one bit set; word alone tells
  // nothing.
  unsigned long mask = 0;
  long word = 0;
  bool Found() const { return mask != 0; }
};

bool Named(const char* name) { return name && *name; }

GroupRef FindGroup(GEOM* geom, const char* name) {
  GroupRef g;
  if (!Named(name)) return g;
  g.mask = GEOM_GetGroupBit(geom, name, &g.word) & kGroupBits;
  // A slot beyond the element records' width has no bits to read or write.
  if (g.word < 0 || g.word >= geom->GroupWords()) g.mask = 0;
  return g;
}

// The caller must have checked Found() first, because the word is not tested again here.
bool InGroup(const ELEMENT* e, const GroupRef& g) { return (e->groups[g.word] & g.mask) != 0; }

bool MaterialIs(GEOM* geom, const ELEMENT* e, const char* name) {
  const BGeomMaterial* m = geom->Material(static_cast<long>(e->material));
  // Comparing names lets several list entries of the same name match. An element without a list
  // entry matches nothing.
  return m && std::strcmp(m->Name(), name) == 0;
}

// Including sets the group's bit and excluding clears just that bit, so other groups in the same
// word are kept.
void MembershipFromMaterial(GEOM* geom, const char* material, const char* group, bool include) {
  if (!geom || !Named(group) || !material) return;
  const GroupRef g = FindGroup(geom, group);
  if (!g.Found()) return;
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    if (!MaterialIs(geom, e, material)) continue;
    if (include)
      e->groups[g.word] |= g.mask;
    else
      e->groups[g.word] &= ~g.mask;
  }
}

// Source and target may be the same group: including then changes nothing, while excluding empties
// it.
void MembershipFromGroup(GEOM* geom, const char* source, const char* target, bool include) {
  if (!geom || !Named(target)) return;
  const GroupRef t = FindGroup(geom, target);
  if (!t.Found() || !Named(source)) return;
  const GroupRef s = FindGroup(geom, source);
  if (!s.Found()) return;
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    if (!InGroup(e, s)) continue;
    if (include)
      e->groups[t.word] |= t.mask;
    else
      e->groups[t.word] &= ~t.mask;
  }
}

// Reverses n entries of a from first on.
void ReverseRun(long* a, long first, long n) {
  // For first = 4 and n = 4 the pairs 4/7 and 5/6 are swapped; with an odd n the middle entry
  // stays.
  for (long lo = first, hi = first + n - 1; lo < hi; ++lo, --hi) std::swap(a[lo], a[hi]);
}

void ReverseElement(GEOM* geom, long i) {
  const ELEMENT* e = geom->ElemAt(i);
  // The bound is written as a subtraction so that start + numbSets cannot overflow. An element
  // with fewer than two corners has no order to reverse.
  if (e->numbSets < 2 || e->start < 0 || e->start > geom->numbSets - e->numbSets) return;
  ReverseRun(geom->sets, e->start, e->numbSets);
  GEOM_TEXTURE* t = geom->texture;
  if (!t || !t->tranges || !t->tsets || i >= t->numbTRanges) return;
  const TEXTURE_RANGE& r = t->tranges[i];
  if (r.count < 2 || r.start < 0 || r.start > t->numbTSets - r.count) return;
  // The texture indices are turned with the corners, so each corner keeps its own texture vertex.
  // An element without a usable range has by now had its corners reversed all the same.
  ReverseRun(t->tsets, r.start, r.count);
}

// The element in the group's word, after the name has been filed (which may
// have widened the records).
void AddToGroup(GEOM* geom, const char* group, long first, long last, BString* usedName) {
  long word = 0;
  BString cleaned;
  // AddGroupName returns slot 31 as a negative number. Masking to 32 bits keeps the sign extension
  // out of the element's word where long has 64 bits.
  const unsigned long mask =
      static_cast<unsigned long>(geom->AddGroupName(group, &word, cleaned)) & kGroupBits;
  if (usedName) *usedName = cleaned;
  if (!mask || word < 0 || word >= geom->GroupWords() || !geom->elems) return;
  for (long i = first; i <= last; ++i) geom->ElemAt(i)->groups[word] |= mask;
}

}  // namespace

void GEOM_GroupIncludeFromMaterial(GEOM* geom, const char* material, const char* group) {
  MembershipFromMaterial(geom, material, group, true);
}

void GEOM_GroupExcludeFromMaterial(GEOM* geom, const char* material, const char* group) {
  MembershipFromMaterial(geom, material, group, false);
}

void GEOM_GroupIncludeFromGroup(GEOM* geom, const char* source, const char* target) {
  MembershipFromGroup(geom, source, target, true);
}

void GEOM_GroupExcludeFromGroup(GEOM* geom, const char* source, const char* target) {
  MembershipFromGroup(geom, source, target, false);
}

void GEOM_GroupAssignMaterial(GEOM* geom, const char* material, const char* group) {
  if (!geom || !Named(group) || !material) return;
  const GroupRef g = FindGroup(geom, group);
  if (!g.Found()) return;
  // The material is looked up before any element is touched, so an unknown name changes nothing.
  // With duplicate names the first entry wins.
  long index = -1;
  for (long m = 0; m < geom->NumMaterials(); ++m) {
    const BGeomMaterial* entry = geom->Material(m);
    if (entry && std::strcmp(entry->Name(), material) == 0) {
      index = m;
      break;
    }
  }
  if (index < 0) return;
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    if (InGroup(e, g)) e->material = static_cast<unsigned short>(index);
  }
}

void GEOM_GroupAssignSmoothingBits(GEOM* geom, unsigned long bits, const char* group) {
  if (!geom || !Named(group)) return;
  const GroupRef g = FindGroup(geom, group);
  if (!g.Found()) return;
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    // The bits replace the element's old smoothing value and are not merged with it.
    if (InGroup(e, g)) e->smooth = bits;
  }
}

void GEOM_GroupReverseNormals(GEOM* geom, const char* group) {
  if (!geom) return;
  GroupRef g;
  // Null selects every element, but an empty name selects none.
  if (group) {
    if (!*group) return;
    g = FindGroup(geom, group);
    if (!g.Found()) return;
  }
  for (long i = 0; i < geom->numbElems; ++i) {
    if (group && !InGroup(geom->ElemAt(i), g)) continue;
    ReverseElement(geom, i);
  }
}

void GEOM_DeleteElemsByGroup(GEOM* geom, const char* group) {
  if (!geom) return;
  if (Named(group)) {
    const GroupRef g = FindGroup(geom, group);
    if (g.Found()) {
      for (long i = 0; i < geom->numbElems; ++i) {
        ELEMENT* e = geom->ElemAt(i);
        if (InGroup(e, g)) e->flags |= GEOM_ELEM_DELETED;
      }
    }
  }
  // Purging waits until the loop is over, so element numbers stay valid while members are being
  // flagged.
  GEOM_PurgeDeletedElems(geom);
}

void GEOM_GroupAddAll(GEOM* geom, const char* group, BString* usedName) {
  if (!geom) return;
  // In a mesh without elements the last index is -1, so the name is filed and no element is
  // touched.
  AddToGroup(geom, group, 0, geom->numbElems - 1, usedName);
}

void GEOM_GroupRemoveAll(GEOM* geom, const char* group) {
  if (!geom || !Named(group)) return;
  const GroupRef g = FindGroup(geom, group);
  if (!g.Found()) return;
  for (long i = 0; i < geom->numbElems; ++i) geom->ElemAt(i)->groups[g.word] &= ~g.mask;
}

void GEOM_GroupAddElem(GEOM* geom, const char* group, int element, BString* usedName) {
  if (!geom) return;
  if (element < 0 || element >= geom->numbElems) {
    // The group is still filed, as it would be for a valid element.
    AddToGroup(geom, group, 0, -1, usedName);
    return;
  }
  AddToGroup(geom, group, element, element, usedName);
}

bool GEOM_GroupIncludesElem(GEOM* geom, const char* group, int element) {
  if (!geom || !Named(group) || geom->numbGroups == 0) return false;
  const GroupRef g = FindGroup(geom, group);
  if (!g.Found() || element < 0 || element >= geom->numbElems) return false;
  return InGroup(geom->ElemAt(element), g);
}

int GEOM_ComputeMinMaxUV(GEOM* geom, T_VERTEX* min, T_VERTEX* max) {
  if (!geom || !min || !max || !geom->texture) return -1;
  *min = T_VERTEX{0.0f, 0.0f};
  *max = T_VERTEX{1.0f, 1.0f};
  const GEOM_TEXTURE* t = geom->texture;
  if (!t->tverts) return 0;
  // The range starts as the unit square and can only widen: u values from 0.5 to 2.5 give 0 to
  // 2.5, and values from 0.2 to 0.8 still give 0 to 1.
  for (long i = 0; i < t->numbTVerts; ++i) {
    const T_VERTEX& tv = t->tverts[i];
    if (tv.u > max->u) max->u = tv.u;
    if (tv.v > max->v) max->v = tv.v;
    if (tv.u < min->u) min->u = tv.u;
    if (tv.v < min->v) min->v = tv.v;
  }
  return 0;
}

int GEOM_FlipTextureCoords(GEOM* geom, int flipU, int flipV) {
  if (!geom || (!flipU && !flipV) || !geom->texture || !geom->texture->tverts) return 0;
  T_VERTEX lo, hi;
  // The range is taken once, before either axis changes. With u from 0 to 2.5 the value 0.5
  // becomes 2; inside the unit square the result is simply 1 - u.
  GEOM_ComputeMinMaxUV(geom, &lo, &hi);
  GEOM_TEXTURE* t = geom->texture;
  if (flipV) {
    for (long i = 0; i < t->numbTVerts; ++i) t->tverts[i].v = (lo.v + hi.v) - t->tverts[i].v;
  }
  if (flipU) {
    for (long i = 0; i < t->numbTVerts; ++i) t->tverts[i].u = (lo.u + hi.u) - t->tverts[i].u;
  }
  return 0;
}

GEOM* GEOM_RemoveTexturesAndNormals(GEOM* geom) {
  if (!geom) return nullptr;
  GEOM_TexFree(geom);
  // The normal is overwritten only after the block has shrunk. A mesh with one normal or none
  // keeps what it has.
  if (geom->vnormals && geom->numbVNormals >= 2 && SizeBlock(geom->vnormals, 1)) {
    geom->vnormals[0] = VERTEX{0.0f, 0.0f, 1.0f};
    geom->numbVNormals = 1;
  }
  // This comes last because corners may still hold normal indices beyond the single normal that is
  // left.
  GEOM_VerifyAndFix(geom);
  return geom;
}
