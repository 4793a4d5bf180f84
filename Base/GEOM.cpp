/*
 * Owns the arrays of a mesh (vertices, index sets, elements, normals, texture, materials and group
 * names) and creates, resizes, copies, repairs and frees them. Counts are kept apart from the
 * blocks: a caller sets the counts and AllocMembers brings the blocks to them. Elements are
 * records of variable length, because their group membership bits are stored at the end in words
 * of 32 groups, so the group capacity and the element block have to change together. Failures come
 * back as codes or null, and many GEOM_ functions check for a null mesh and then call a method.
 */
#include "GEOM.h"

#include <cstring>
#include <new>

#include "BBitArray.h"
#include "GEOM_Internal.h"
#include "GEOM_Repair.h"
#include "MEM.h"

using namespace geom_internal;

float gBaseWeldTolerance = 1e-5f;

namespace {

const VERTEX kDefaultNormal = {0.0f, 0.0f, 1.0f};

GEOM_TEXTURE* NewTexture() {
  GEOM_TEXTURE* t = static_cast<GEOM_TEXTURE*>(MEM_Calloc(1, sizeof(GEOM_TEXTURE), 0));
  if (!t) return nullptr;
  t->tverts = NewBlock<T_VERTEX>(0);
  t->tsets = NewBlock<long>(0);
  t->tranges = NewBlock<TEXTURE_RANGE>(0);
  if (!t->tverts || !t->tsets || !t->tranges) {
    MEM_Free(t->tverts);
    MEM_Free(t->tsets);
    MEM_Free(t->tranges);
    MEM_Free(t);
    return nullptr;
  }
  return t;
}

void FreeTexture(GEOM_TEXTURE* t) {
  if (!t) return;
  MEM_Free(t->tverts);
  MEM_Free(t->tsets);
  MEM_Free(t->tranges);
  MEM_Free(t);
}

// Copies head and group words of n records between blocks of different
// widths; group words the source lacks become 0.
void CopyRecords(char* dst, long dstWords, const char* src, long srcWords, long n) {
  // Every group word takes 8 bytes after the fixed part, though only 32 of its bits are used. From
  // one word to two, the fixed part and 8 bytes are copied and the last 8 are zeroed; from two to
  // one the second word is dropped. The blocks must not overlap.
  const long dstSize = static_cast<long>(sizeof(ELEMENT)) + 8 * dstWords;
  const long srcSize = static_cast<long>(sizeof(ELEMENT)) + 8 * srcWords;
  const long common = sizeof(ELEMENT) + 8 * (dstWords < srcWords ? dstWords : srcWords);
  for (long i = 0; i < n; ++i) {
    std::memcpy(dst + i * dstSize, src + i * srcSize, static_cast<size_t>(common));
    std::memset(dst + i * dstSize + common, 0, static_cast<size_t>(dstSize - common));
  }
}

}  // namespace

// ---- construction and destruction ----------------------------------------

GEOM::GEOM(int requestedGroups)
    : verts(nullptr),
      parentVertIndexes(nullptr),
      numbVerts(0),
      sets(nullptr),
      numbSets(0),
      elems(nullptr),
      numbElems(0),
      texture(nullptr),
      numbGroups(32),
      flags(0),
      numbVNormals(0),
      normalSets(nullptr),
      vnormals(nullptr),
      pnormals(nullptr),
      materials(8, 4),
      groupNames(8, 4),
      unusedVerts(nullptr) {
  // A failure shows in gMemAllocFailed and in the arrays left null.
  AllocNumbGroups(requestedGroups);
}

GEOM::~GEOM() {
  FreeTexture(texture);
  texture = nullptr;
  delete unusedVerts;
  unusedVerts = nullptr;
  ReleaseArrays();
}

void GEOM::ReleaseArrays() {
  MEM_Free(verts);
  MEM_Free(elems);
  MEM_Free(pnormals);
  MEM_Free(sets);
  MEM_Free(normalSets);
  MEM_Free(vnormals);
  MEM_Free(parentVertIndexes);
  verts = nullptr;
  elems = nullptr;
  pnormals = nullptr;
  sets = nullptr;
  normalSets = nullptr;
  vnormals = nullptr;
  parentVertIndexes = nullptr;
}

// The mesh must have come from new, and no member may be touched after this call.
void GEOM::Destroy() { delete this; }

// Meant for an object that owns no arrays yet, since the pointers are overwritten without being
// freed. On an early return the arrays already made stay in place for the destructor.
int GEOM::AllocNumbGroups(int n) {
  if (n < 0) n = 0;
  // 33 becomes 64 and 32 stays 32. For 0 the capacity is still 32, but the name list is sized by
  // rounded and so gets no entries.
  long rounded = n % 32 ? n / 32 * 32 + 32 : n;
  numbGroups = rounded < 32 ? 32 : rounded;

  verts = NewBlock<VERTEX>(0);
  if (!verts) return -1;
  numbVerts = 0;
  // The record size depends on numbGroups, so the capacity has to be set before this block is
  // made.
  elems = static_cast<ELEMENT*>(MEM_Calloc(0, ElemRecordSize(), 0));
  if (!elems) return -2;
  MEM_SetDesiredExtra(elems, kGeomSpare);
  pnormals = NewBlock<VERTEX>(0);
  if (!pnormals) return -3;
  numbElems = 0;
  sets = NewBlock<long>(0);
  if (!sets) return -3;
  numbSets = 0;

  SetNumGroupNames(static_cast<unsigned long>(rounded));
  for (long k = 0; k < groupNames.fCount; ++k) groupNames.fItems[k].clear();

  texture = nullptr;
  materials.fCount = 0;
  flags = 0;

  normalSets = NewBlock<long>(0);
  if (!normalSets) return -4;
  // Entry 0 holds the default normal, so that an index of 0 in normalSets, the value FixIndexList
  // falls back to, names a real normal.
  vnormals = NewBlock<VERTEX>(1);
  if (!vnormals) return -5;
  vnormals[0] = kDefaultNormal;
  numbVNormals = 1;
  return 0;
}

// ---- sizing ---------------------------------------------------------------

int GEOM::AllocMembers(bool keepMtls) {
  // The counts are the input: callers set them and the blocks are resized to match. A failure here
  // pulls only these two counts back, while the later ones empty the mesh.
  if (!SizeBlock(verts, numbVerts) || !SizeBlock(vnormals, numbVNormals)) {
    // The mesh never counts more than its blocks hold.
    numbVerts = MEM_NumbBlocks(verts);
    numbVNormals = MEM_NumbBlocks(vnormals);
    return -2;
  }
  // normalSets runs parallel to sets, one normal index for each vertex index, so both take
  // numbSets.
  if (!SizeBlock(sets, numbSets) || !SizeBlock(normalSets, numbSets)) {
    Empty();
    return -3;
  }
  bool elemsOk;
  // The record length varies with the group capacity, so elements are resized through
  // MEM_TotalSize directly. A returned block replaces elems even when its count is wrong, since
  // the old pointer may no longer be valid.
  if (elems) {
    void* b = MEM_TotalSize(elems, numbElems);
    if (b) elems = static_cast<ELEMENT*>(b);
    elemsOk = b && MEM_NumbBlocks(b) == numbElems;
  } else {
    elems = static_cast<ELEMENT*>(MEM_Calloc(numbElems, ElemRecordSize(), 0));
    if (elems) MEM_SetDesiredExtra(elems, kGeomSpare);
    elemsOk = elems != nullptr;
  }
  if (!elemsOk || !SizeBlock(pnormals, numbElems)) {
    Empty();
    return -4;
  }
  if (texture) {
    if (!SizeBlock(texture->tverts, texture->numbTVerts)) {
      Empty();
      return -5;
    }
    if (!SizeBlock(texture->tsets, texture->numbTSets)) {
      Empty();
      return -6;
    }
    if (!SizeBlock(texture->tranges, texture->numbTRanges)) {
      Empty();
      return -7;
    }
  }
  if (!keepMtls) {
    for (long i = 0; i < materials.fCount; ++i) materials.fItems[i].fMtl = nullptr;
  }
  return 0;
}

// With sameTexture set, texture vertices follow vertCount and ranges follow elemCount. Without it,
// and without a texture record, rc is 0, so no record is created and the texture counts are
// ignored.
int GEOM::ReallocMembers(long elemCount, long vertCount, long setCount, int sameTexture,
                         int tsetCount, int tvertCount) {
  const long tv = sameTexture ? vertCount : tvertCount;
  const long rc = sameTexture ? elemCount : (texture ? texture->numbTRanges : 0);
  if (tsetCount > 0 && tv > 0 && rc > 0 && !texture) {
    if (!TexAlloc()) return -1;
  }
  flags = 0;
  numbVerts = vertCount;
  numbSets = setCount;
  numbElems = elemCount;
  if (texture) {
    texture->numbTVerts = tv;
    texture->numbTSets = tsetCount;
    // There is at least one range for each element: 5 existing ranges and 8 elements give 8, while
    // 3 elements keep 5.
    texture->numbTRanges = rc > elemCount ? rc : elemCount;
  }
  return AllocMembers(true) != 0 ? -1 : 0;
}

int GEOM::Empty() {
  if (GroupWords() != 1) {
    // Records added from now on are 32-group wide; the block must agree.
    ELEMENT* narrow = static_cast<ELEMENT*>(
        MEM_Calloc(0, static_cast<long>(sizeof(ELEMENT)) + 8, 0));
    // The old block is freed only once the narrow one exists. If that cannot be made, the wide
    // block and numbGroups stay as a matching pair.
    if (narrow) {
      MEM_SetDesiredExtra(narrow, kGeomSpare);
      MEM_Free(elems);
      elems = narrow;
      numbGroups = 32;
    }
  } else {
    numbGroups = 32;
  }
  MEM_Empty(elems);
  MEM_Empty(verts);
  MEM_Empty(pnormals);
  MEM_Empty(sets);
  numbVerts = 0;
  numbElems = 0;
  numbSets = 0;
  groupNames.Resize(0, false);
  TexEmpty();
  materials.fCount = 0;
  MEM_Empty(normalSets);
  // An emptied mesh still has its default normal; the result is 0 only when room for it could not
  // be had.
  if (!SizeBlock(vnormals, 1)) {
    numbVNormals = 0;
    return 0;
  }
  vnormals[0] = kDefaultNormal;
  numbVNormals = 1;
  return 1;
}

// ---- texture record -------------------------------------------------------

GEOM_TEXTURE* GEOM::TexEmpty() {
  if (!texture) return nullptr;
  MEM_Empty(texture->tverts);
  MEM_Empty(texture->tsets);
  MEM_Empty(texture->tranges);
  texture->numbTVerts = 0;
  texture->numbTSets = 0;
  texture->numbTRanges = 0;
  return texture;
}

GEOM_TEXTURE* GEOM::TexAlloc() {
  // The new record comes first, so a failure leaves the present texture in place.
  GEOM_TEXTURE* t = NewTexture();
  if (!t) return nullptr;
  FreeTexture(texture);
  texture = t;
  return t;
}

// ---- group names ----------------------------------------------------------

const char* GEOM::GroupName(const long& i) {
  if (i < 0 || i >= groupNames.fCount) return nullptr;
  return groupNames.fItems[i].c_str();
}

void GEOM::SetGroupName(const long& i, const char* name) {
  if (i < 0 || i >= groupNames.fCount) return;
  groupNames.fItems[i] = name;
}

long GEOM::NumGroupNames() { return groupNames.fCount; }

void GEOM::SetNumGroupNames(const unsigned long& n) {
  // A value too large for long turns negative and is ignored. Slots that come into use within the
  // capacity keep whatever text they had, which is why callers that need blank names clear them
  // afterwards.
  const long count = static_cast<long>(n);
  if (count < 0) return;
  if (groupNames.fCapacity < count && !groupNames.Resize(count, true)) return;
  groupNames.fCount = count;
}

bool GEOM::RebuildElems(long oldWords, long newWords, long keepSlots) {
  const long newSize = static_cast<long>(sizeof(ELEMENT)) + 8 * newWords;
  // The new block keeps the room the old one had beyond numbElems, so spare space for added
  // elements survives the rebuild.
  const long room = elems ? MEM_GetTotalNumbBlocks(elems) : 0;
  const long total = room > numbElems ? room : numbElems;
  char* block = static_cast<char*>(MEM_Alloc(total, newSize, 0));
  if (!block) return false;
  block = static_cast<char*>(MEM_TotalSize(block, numbElems));
  if (!block) return false;  // cannot happen: the room is already there
  MEM_SetDesiredExtra(block, elems ? MEM_DesiredExtra(elems) : kGeomSpare);
  CopyRecords(block, newWords, reinterpret_cast<char*>(elems), oldWords, numbElems);
  // Slots at and above keepSlots have lost their names: they keep no members.
  for (long i = 0; i < numbElems; ++i) {
    // With keepSlots 40, word 0 is kept whole, word 1 starts at slot 32 and keeps its low 8 bits
    // through the mask 0xFF, and word 2 becomes 0. The shift stays between 1 and 31.
    unsigned long* g = reinterpret_cast<ELEMENT*>(block + i * newSize)->groups;
    for (long w = 0; w < newWords; ++w) {
      const long first = 32 * w;
      if (first >= keepSlots) {
        g[w] = 0;
      } else if (keepSlots - first < 32) {
        g[w] &= (1ul << (keepSlots - first)) - 1;
      }
    }
  }
  MEM_Free(elems);
  elems = reinterpret_cast<ELEMENT*>(block);
  return true;
}

void GEOM::ExpandNumbGroups(int n) {
  if (gMemAllocFailed) return;
  const long builtWords = GroupWords();
  const long builtGroups = numbGroups;
  // Slots without a name entry do not count as capacity. With 64 groups, 20 names and n = 10,
  // numbGroups falls to 20 and the records are rebuilt if that changes their width.
  if (groupNames.fCount < numbGroups) numbGroups = groupNames.fCount;
  const long old = numbGroups;
  if (old >= n) {
    // A lowered capacity must match the width the records are read at.
    if (GroupWords() != builtWords && !RebuildElems(builtWords, GroupWords(), old))
      numbGroups = builtGroups;
    return;
  }
  long wanted = n % 32 ? n / 32 * 32 + 32 : n;
  SetNumGroupNames(static_cast<unsigned long>(wanted));
  if (gMemAllocFailed || groupNames.fCount != wanted) {
    numbGroups = builtGroups;
    return;
  }
  for (long k = old; k < wanted; ++k) groupNames.fItems[k].clear();
  numbGroups = wanted;
  // GroupWords already gives the new width here, while builtWords is the width the records still
  // have. Bits at old and above are cleared, so newly opened slots start with no members.
  if (!RebuildElems(builtWords, GroupWords(), old)) numbGroups = builtGroups;
}

void GEOM::PurgeUnusedGroups() {
  if (numbGroups <= 0) return;
  // One byte marks each slot that some element belongs to. Only the names of unmarked slots are
  // cleared; the slots stay, so group numbers in the elements remain valid.
  unsigned char* used = static_cast<unsigned char*>(MEM_Calloc(numbGroups, 1, 0));
  if (!used) return;
  const long words = GroupWords();
  for (long i = 0; i < numbElems; ++i) {
    const ELEMENT* e = ElemAt(i);
    for (long w = 0; w < words; ++w) {
      const unsigned long bits = e->groups[w];
      for (int b = 0; b < 32; ++b) {
        if ((bits >> b) & 1ul) {
          const long slot = 32 * w + b;
          // numbGroups can be lower than 32 times the word count, so bits past it must not index
          // the array.
          if (slot < numbGroups) used[slot] = 1;
        }
      }
    }
  }
  for (long k = 0; k < numbGroups && k < groupNames.fCount; ++k) {
    if (!used[k]) groupNames.fItems[k].clear();
  }
  MEM_Free(used);
}

// ---- materials ------------------------------------------------------------

BArray<BGeomMaterial>& GEOM::Materials() { return materials; }

void GEOM::SetMaterials(const BArray<BGeomMaterial>& list) {
  if (&list == &materials) return;
  if (!materials.Resize(list.fCount, false)) return;
  materials.fCount = 0;
  for (long i = 0; i < list.fCount; ++i) materials.fItems[i] = list.fItems[i];
  materials.fCount = list.fCount;
}

BGeomMaterial* GEOM::Material(const long& i) {
  if (i < 0 || i >= materials.fCount) return nullptr;
  // The pointer leads into the array, so it should not be kept across a change of the material
  // count.
  return &materials.fItems[i];
}

long GEOM::NumMaterials() { return materials.fCount; }

void GEOM::SetMaterial(const long& i, const BGeomMaterial& m) {
  if (i < 0 || i >= materials.fCount) return;
  materials.fItems[i] = m;
}

void GEOM::SetMaterialMtl(const long& i, const void* mtl) {
  if (i < 0 || i >= materials.fCount) return;
  // The pointer is stored as given, and the places here that clear fMtl set it to null without
  // releasing anything.
  materials.fItems[i].fMtl = const_cast<void*>(mtl);
}

void GEOM::SetMaterialName(const long& i, const char* name) {
  if (i < 0 || i >= materials.fCount) return;
  materials.fItems[i].SetName(name);
}

void GEOM::SetNumMaterials(const unsigned long& n) {
  const long count = static_cast<long>(n);
  if (count < 0) return;
  // Lowering the count keeps the capacity, so entries beyond it return with their old contents
  // when the count grows again.
  if (materials.fCapacity < count && !materials.Resize(count, true)) return;
  materials.fCount = count;
}

// ---- copies ---------------------------------------------------------------

GEOM* GEOM::Clone() {
  // The clone starts as an empty 32-group mesh. All its blocks are sized before the first item is
  // copied, so a single check further down can discard it.
  GEOM* c = new (std::nothrow) GEOM(32);
  if (!c) return nullptr;
  if (!Constructed(c)) {
    c->Destroy();
    return nullptr;
  }
  bool ok = true;
  if (GroupWords() != c->GroupWords()) {
    // AllocMembers resizes the existing block without changing its record length, so a block of
    // the right width has to be put in first, while the clone has no elements.
    ELEMENT* wide = static_cast<ELEMENT*>(MEM_Calloc(0, ElemRecordSize(), 0));
    if (wide) {
      MEM_SetDesiredExtra(wide, kGeomSpare);
      MEM_Free(c->elems);
      c->elems = wide;
    } else {
      ok = false;
    }
  }
  c->numbGroups = numbGroups;
  c->numbVerts = numbVerts;
  c->numbVNormals = numbVNormals;
  c->numbElems = numbElems;
  c->numbSets = numbSets;
  ok = ok && c->AllocMembers(true) == 0;
  if (ok) {
    c->SetNumGroupNames(static_cast<unsigned long>(numbGroups > 0 ? numbGroups : 0));
    for (long k = 0; k < c->groupNames.fCount; ++k) c->groupNames.fItems[k].clear();
    c->SetNumMaterials(static_cast<unsigned long>(materials.fCount));
    ok = c->materials.fCount == materials.fCount;
  }
  if (ok && texture) {
    GEOM_TEXTURE* t = c->TexAlloc();
    ok = t != nullptr;
    if (ok) {
      t->numbTVerts = texture->numbTVerts;
      t->numbTSets = texture->numbTSets;
      t->numbTRanges = texture->numbTRanges;
      ok = SizeBlock(t->tverts, t->numbTVerts) && SizeBlock(t->tsets, t->numbTSets) &&
           SizeBlock(t->tranges, t->numbTRanges);
    }
  }
  if (!ok) {
    c->Destroy();
    return nullptr;
  }
  for (long k = 0; k < numbGroups && k < groupNames.fCount && k < c->groupNames.fCount; ++k)
    c->groupNames.fItems[k] = groupNames.fItems[k];
  CopyItems(c->verts, verts, numbVerts);
  CopyItems(c->vnormals, vnormals, numbVNormals);
  CopyItems(c->sets, sets, numbSets);
  if (numbVNormals >= 1) CopyItems(c->normalSets, normalSets, numbSets);
  if (elems && numbElems > 0 && MEM_NumbBlocks(elems) >= numbElems)
    std::memcpy(c->elems, elems, static_cast<size_t>(numbElems * ElemRecordSize()));
  if (pnormals) CopyItems(c->pnormals, pnormals, numbElems);
  // Only the names are carried over, not the fMtl pointers, and Clone does not copy flags either;
  // CopyInternals does both on request.
  for (long i = 0; i < materials.fCount; ++i) c->materials.fItems[i].SetName(materials.fItems[i].Name());
  if (texture) {
    CopyItems(c->texture->tverts, texture->tverts, texture->numbTVerts);
    CopyItems(c->texture->tsets, texture->tsets, texture->numbTSets);
    CopyItems(c->texture->tranges, texture->tranges, texture->numbTRanges);
  }
  GEOM_VerifyAndFix(c);
  return c;
}

GEOM* GEOM::CopyInternals(GEOM* source, long copyFlags) {
  if (!source) return nullptr;
  // The destination must be at least as wide as the source, or group bits would be lost. A null
  // result further down may leave this mesh partly copied, which is why GEOM_Copy destroys its new
  // mesh on failure.
  if (numbGroups < source->numbGroups) {
    ExpandNumbGroups(static_cast<int>(source->numbGroups));
    if (numbGroups < source->numbGroups) return nullptr;
  }
  if (!source->elems || !source->pnormals || !source->verts || !source->sets ||
      !source->vnormals)
    return nullptr;

  // Elements, widened to this mesh's records when its capacity is larger.
  const long n = source->numbElems;
  if (GroupWords() == source->GroupWords()) {
    if (!CopyBlock(elems, source->elems)) return nullptr;
  } else {
    if (source == this) return nullptr;  // cannot happen: a mesh matches itself
    bool sized;
    if (elems) {
      void* b = MEM_TotalSize(elems, n);
      if (b) elems = static_cast<ELEMENT*>(b);
      sized = b && MEM_NumbBlocks(b) == n;
    } else {
      elems = static_cast<ELEMENT*>(MEM_Calloc(n, ElemRecordSize(), 0));
      sized = elems != nullptr;
    }
    if (!sized) return nullptr;
    CopyRecords(reinterpret_cast<char*>(elems), GroupWords(),
                reinterpret_cast<const char*>(source->elems), source->GroupWords(), n);
  }
  numbElems = n;
  if (!CopyBlock(pnormals, source->pnormals)) return nullptr;
  if (!CopyBlock(verts, source->verts)) return nullptr;
  numbVerts = source->numbVerts;
  if (!CopyBlock(sets, source->sets)) return nullptr;
  numbSets = source->numbSets;

  if (source->normalSets) {
    if (!CopyBlock(normalSets, source->normalSets)) return nullptr;
  } else {
    // Without normal indexes in the source, each entry refers to normal 0.
    if (!SizeBlock(normalSets, numbSets)) return nullptr;
    std::memset(normalSets, 0, static_cast<size_t>(numbSets) * sizeof(long));
  }
  if (!CopyBlock(vnormals, source->vnormals)) return nullptr;
  numbVNormals = source->numbVNormals;

  if (source->groupNames.fCount > groupNames.fCount) {
    SetNumGroupNames(static_cast<unsigned long>(source->groupNames.fCount));
  }
  for (long k = 0; k < numbGroups && k < source->groupNames.fCount && k < groupNames.fCount; ++k)
    groupNames.fItems[k] = source->groupNames.fItems[k];

  // A source without a texture leaves this mesh's own texture untouched.
  if (source->texture) {
    // The new record is filled before the old one goes: the source may be
    // this mesh.
    GEOM_TEXTURE* old = texture;
    GEOM_TEXTURE* src = source->texture;
    GEOM_TEXTURE* t = NewTexture();
    if (!t) {
      FreeTexture(old);
      texture = nullptr;
      return nullptr;
    }
    // Copying stops at the first failure, and a count is set only when its array has arrived, so
    // counts and arrays still agree when null is returned.
    bool ok = CopyBlock(t->tranges, src->tranges);
    if (ok) t->numbTRanges = src->numbTRanges;
    ok = ok && CopyBlock(t->tverts, src->tverts);
    if (ok) t->numbTVerts = src->numbTVerts;
    ok = ok && CopyBlock(t->tsets, src->tsets);
    if (ok) t->numbTSets = src->numbTSets;
    texture = t;
    FreeTexture(old);
    if (!ok) return nullptr;
  }

  if (source != this) SetMaterials(source->materials);
  // Unless the caller asks to keep them, the fMtl pointers are cleared, also when a mesh is copied
  // onto itself.
  if (!(copyFlags & GEOM_COPY_KEEP_MTLS)) {
    for (long i = 0; i < materials.fCount; ++i) materials.fItems[i].fMtl = nullptr;
  }
  if (copyFlags & GEOM_COPY_FLAGS) flags = source->flags & ~GEOM_COPY_CLEARED;
  return this;
}

// ---- unused-vertex bits -----------------------------------------------------

void GEOM::InitializeUnusedVertIndexes() {
  // The bits are sized for the present vertex count and do not follow later changes. With no
  // vertices, or no memory, the pointer is null.
  delete unusedVerts;
  unusedVerts = nullptr;
  if (numbVerts > 0) unusedVerts = new (std::nothrow) BBitArray(static_cast<int>(numbVerts));
}

BBitArray* GEOM::UnusedVertIndexes() { return unusedVerts; }

// ---- factory ----------------------------------------------------------------

GEOM* GEOM_Factory::CreateGeom(int requestedGroups) { return new GEOM(requestedGroups); }

BGeomMaterial* GEOM_Factory::CreateGeomMaterial() { return new BGeomMaterial(); }

// ---- C functions ------------------------------------------------------------

GEOM* GEOM_Alloc() { return new GEOM(32); }

GEOM* GEOM_AllocNumbGroups(int requestedGroups) { return new GEOM(requestedGroups); }

void GEOM_Free(GEOM* geom) {
  if (geom) geom->Destroy();
}

GEOM* GEOM_Copy(GEOM* source, long flags) {
  if (!source) return nullptr;
  GEOM* g = new (std::nothrow) GEOM(static_cast<int>(source->numbGroups));
  if (!g) return nullptr;
  if (!Constructed(g) || !g->CopyInternals(source, flags)) {
    g->Destroy();
    return nullptr;
  }
  return g;
}

GEOM* GEOM_CopyInternals(GEOM* destination, GEOM* source, long flags) {
  if (!destination || !source) return nullptr;
  return destination->CopyInternals(source, flags);
}

GEOM* GEOM_Clone(GEOM* geom) { return geom ? geom->Clone() : nullptr; }

int GEOM_AllocMembers(GEOM* geom) { return geom ? geom->AllocMembers(false) : -1; }

GEOM_TEXTURE* GEOM_TexAlloc() { return NewTexture(); }

void GEOM_TexFree(GEOM* geom) {
  if (!geom) return;
  FreeTexture(geom->texture);
  geom->texture = nullptr;
}

VERTEX* GEOM_CopyVerts(VERTEX* source, long n) {
  if (!source) return nullptr;
  // n sets only the initial room. The number copied is that of the source block, so n = 10 with 25
  // source vertices returns 25.
  VERTEX* block = static_cast<VERTEX*>(MEM_Alloc(n > 0 ? n : 0, sizeof(VERTEX), 0));
  if (!block) return nullptr;
  const long count = MEM_NumbBlocks(source);
  void* copied = MEM_Copy(source, block);
  if (!copied || MEM_NumbBlocks(copied) != count) {
    MEM_Free(copied ? copied : block);
    return nullptr;
  }
  return static_cast<VERTEX*>(copied);
}

void GEOM_PurgeUnusedGroups(GEOM* geom) {
  if (geom) geom->PurgeUnusedGroups();
}

namespace {

// Brings an index list to n entries (made when missing, new entries 0) and
// turns every entry outside 0 … limit - 1 into 0.
bool FixIndexList(long*& list, long n, long limit) {
  // Taken before resizing, since afterwards the block reports n. With n = 4 and limit = 5, {2, 7,
  // -1} becomes {2, 0, 0, 0}. A limit of 0 turns every entry into 0.
  const long before = list ? MEM_NumbBlocks(list) : 0;
  if (!SizeBlock(list, n)) return false;
  for (long i = before; i < n; ++i) list[i] = 0;
  for (long i = 0; i < n; ++i) {
    if (list[i] < 0 || list[i] >= limit) list[i] = 0;
  }
  return true;
}

void VerifyBlocks(GEOM* g) {
  const void* blocks[] = {g->verts, g->elems, g->sets, g->vnormals, g->normalSets};
  for (const void* b : blocks) {
    if (b && MEM_IsMemBlock(b)) MEM_Verify(b);
  }
}

}  // namespace

// The result is 0 both on failure and after pnormals had to be made or resized, so 0 alone does
// not mean the repair failed. Repaired indexes leave it at 1.
int GEOM_VerifyAndFix(GEOM* geom) {
  if (!geom) return 0;
  VerifyBlocks(geom);
  // Without a single vertex no corner can name one: elements with corners
  // are dropped rather than pointed at a vertex that does not exist.
  if (geom->numbVerts <= 0 && geom->elems) {
    long dropped = 0;
    for (long i = 0; i < geom->numbElems; ++i) {
      ELEMENT* e = geom->ElemAt(i);
      // Elements without corners name no vertex and may stay. The others are only flagged here and
      // then removed together in one purge.
      if (e->numbSets > 0 && !(e->flags & GEOM_ELEM_DELETED)) {
        e->flags |= GEOM_ELEM_DELETED;
        ++dropped;
      }
    }
    if (dropped > 0) GEOM_PurgeDeletedElems(geom);
  }
  int result = 1;
  if (!geom->pnormals) {
    geom->pnormals = static_cast<VERTEX*>(MEM_Calloc(geom->numbElems, sizeof(VERTEX), 0));
    if (!geom->pnormals) return 0;
    MEM_SetDesiredExtra(geom->pnormals, kGeomSpare);
    result = 0;
  } else if (MEM_IsMemBlock(geom->pnormals) && MEM_NumbBlocks(geom->pnormals) != geom->numbElems) {
    if (!SizeBlock(geom->pnormals, geom->numbElems)) return 0;
    result = 0;
  }
  if (!FixIndexList(geom->normalSets, geom->numbSets, geom->numbVNormals)) return 0;
  if (!FixIndexList(geom->sets, geom->numbSets, geom->numbVerts)) return 0;
  VerifyBlocks(geom);
  GEOM_TEXTURE* t = geom->texture;
  if (t && t->numbTSets >= 1 && t->tsets) {
    // The smaller of the count and the block's real length is used, so a count that is too high
    // cannot lead past the array.
    const long n = t->numbTSets < MEM_NumbBlocks(t->tsets) ? t->numbTSets : MEM_NumbBlocks(t->tsets);
    for (long i = 0; i < n; ++i) {
      if (t->tsets[i] < 0 || t->tsets[i] >= t->numbTVerts) t->tsets[i] = 0;
    }
  }
  return result;
}

float GEOM_WeldTolerance() { return gBaseWeldTolerance; }

void GEOM_SetWeldTolerance(float tolerance) { gBaseWeldTolerance = tolerance; }

void GEOM_SetPolyNormalsDirty(GEOM* geom) {
  // Only sets the mark; no normal is computed here.
  if (geom) geom->flags |= GEOM_POLYNORMALS_DIRTY;
}
