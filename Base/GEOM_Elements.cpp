/*
 * Builds and thins out a polygon mesh kept in parallel blocks: element records, a corner list of
 * vertex indices, one normal index per corner, one polygon normal per element and, with a texture
 * record, one texture range per element. GEOM_AddElemAsSets appends to them in step. Extraction
 * builds its result through that function, then has GEOM_DeleteUnusedVerts drop and renumber what
 * the kept corners do not use. Group membership is a bit in an element's group words, found as
 * slot / 32 and slot % 32. Blocks can move on an append, so pointers into them must be fetched
 * again afterwards.
 */
#include "GEOM_Elements.h"

#include <cctype>
#include <cstring>
#include <new>

#include "GEOM_Internal.h"
#include "MEM.h"

using namespace geom_internal;

namespace {

const VERTEX kDefaultNormal = {0.0f, 0.0f, 1.0f};

// Appends n elements from data; false when the block did not take them (it
// stays usable).
template <class T>
bool Append(T*& block, const T* data, long n) {
  // Zero entries succeed before the block is looked at, so an element without corners or texture
  // indices needs no special case in the callers.
  if (n == 0) return true;
  if (!block || n < 0) return false;
  short failed = 0;
  void* b = MEM_Append(block, data, n, &failed);
  if (!b) return false;
  // The returned pointer is stored even when failed is set, because the block may have moved and
  // the caller's reference has to follow it.
  block = static_cast<T*>(b);
  return !failed;
}

// Appends n zero indices.
bool AppendZeros(long*& block, long n) {
  // One shared run of zeros is appended piecewise, which avoids a temporary array of n entries:
  // 150 indices go in as 64, 64 and 22.
  static const long kZeros[64] = {};
  while (n > 0) {
    const long chunk = n < 64 ? n : 64;
    if (!Append(block, kZeros, chunk)) return false;
    n -= chunk;
  }
  return true;
}

// Slot 37 lies in word 37 / 32 = 1 with mask 1 << 5 = 32. A word carries 32 groups even where long
// has 64 bits.
inline unsigned long SlotMask(long k) { return 1ul << (k % 32); }

}  // namespace

// ---- elements ---------------------------------------------------------------

int GEOM_AddElemAsSets(GEOM* geom, long* vertIndexes, long n, long* texIndexes, long t, char type,
                       unsigned long* groups, short material, long* normalIndexes,
                       unsigned long smooth) {
  if (!geom || n < 0 || t < 0 || (n > 0 && !vertIndexes) || (t > 0 && !texIndexes)) return 0;
  if (!geom->elems || !geom->sets || !geom->normalSets || !geom->pnormals) return 0;
  // The record is as wide as the mesh's group words require, so it is allocated by
  // ElemRecordSize() instead of being a local ELEMENT.
  ELEMENT* rec = static_cast<ELEMENT*>(MEM_Calloc(1, geom->ElemRecordSize(), 0));
  if (!rec) return 0;
  // The start is taken before the corners are appended. With 12 corners present and n = 4 the
  // element owns corners 12 to 15, and numbSets becomes 16.
  rec->start = geom->numbSets;
  rec->numbSets = n;
  rec->flags = 0;
  rec->type = type;
  GEOM_SetElemGroupBits(rec, geom, groups);
  rec->material = static_cast<unsigned short>(material);
  rec->smooth = smooth;

  bool ok = Append(geom->sets, vertIndexes, n);
  if (ok) {
    geom->numbSets += n;
    // normalSets runs parallel to sets and is addressed with the same start, so it must receive n
    // entries even when the caller has no normals.
    ok = normalIndexes ? Append(geom->normalSets, normalIndexes, n)
                       : AppendZeros(geom->normalSets, n);
  }
  if (ok) ok = Append(geom->elems, rec, 1);
  MEM_Free(rec);
  if (!ok) return 0;
  geom->numbElems += 1;
  // The placeholder keeps one polygon normal per element; the dirty flag records that it was not
  // computed from the corners.
  if (!Append(geom->pnormals, &kDefaultNormal, 1)) return 0;
  geom->flags |= GEOM_POLYNORMALS_DIRTY;

  GEOM_TEXTURE* tex = geom->texture;
  if (tex) {
    // A range is appended even for t = 0, because ranges are looked up by element number. Leaving
    // one out would shift the texture of every later element.
    TEXTURE_RANGE range = {tex->numbTSets, t};
    if (t > 0) {
      if (!Append(tex->tsets, texIndexes, t)) return 0;
      tex->numbTSets += t;
    }
    if (!Append(tex->tranges, &range, 1)) return 0;
    tex->numbTRanges += 1;
  }
  return 1;
}

void GEOM_LinkElements(GEOM* geom, long a, long b) {
  // Both ends are checked against the element count on entry. The quads are appended behind b, so
  // the loop does not link them in turn.
  if (!geom || a >= b || a < 0 || b >= geom->numbElems) return;
  for (long e = a; e < b; ++e) {
    const long n = geom->ElemAt(e)->numbSets;
    // A pair with different corner counts is passed over and the next pair is still tried.
    if (n != geom->ElemAt(e + 1)->numbSets || n < 1) continue;
    for (long j = 1; j <= n; ++j) {
      // The records and the corner list may move with every append.
      const long* E = geom->sets + geom->ElemAt(e)->start;
      const long* F = geom->sets + geom->ElemAt(e + 1)->start;
      // The remainder closes the ring: for n = 4 the last round, j = 4, has p = 3 and q = 0, which
      // joins the last edge back to the first corner. The quad then reads E[3], F[3], F[0], E[0].
      const long p = j - 1, q = j % n;
      long quad[4] = {E[p], F[p], F[q], E[q]};
      GEOM_AddElemAsSets(geom, quad, 4, nullptr, 0, GEOM_ELEM_POLY_O, nullptr, 0, nullptr, 0);
    }
  }
}

void GEOM_ElemDelete(GEOM* geom, long i) {
  if (!geom || i < 0 || i >= geom->numbElems) return;
  // Only the flag is set. The record, its corners and the numbers of the other elements stay as
  // they are until a purge.
  geom->ElemAt(i)->flags |= GEOM_ELEM_DELETED;
}

// Every group word is overwritten, so null takes the element out of all groups. The array passed
// in must hold GroupWords() entries.
void GEOM_SetElemGroupBits(ELEMENT* elem, GEOM* geom, unsigned long* groups) {
  if (!elem || !geom) return;
  const long words = geom->GroupWords();
  for (long w = 0; w < words; ++w) elem->groups[w] = groups ? groups[w] : 0;
}

void GEOM_SetElemGroupBitsWord(ELEMENT* elem, GEOM* geom, long value, int word) {
  if (!elem || !geom || word < 0 || word >= geom->GroupWords()) return;
  // This replaces all 32 memberships of the word at once; to change a single group, combine its
  // mask with the old word first.
  elem->groups[word] = static_cast<unsigned long>(value);
}

// ---- groups -----------------------------------------------------------------

BString MakeValidGroupName(const char* name) {
  BString out;
  if (!name) return out;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Testing for c < 128 first keeps the locale from deciding about upper bytes, and the unsigned
    // value keeps isspace within its defined range. "Left Arm" becomes "LeftArm".
    if (c < 128 && std::isspace(c)) continue;
    out += static_cast<char>(c);
  }
  return out;
}

// The result is a slot number, not a mask. The name is compared as given, so "Left Arm" does not
// find a group that was filed as "LeftArm".
long GEOM::FindGroupByName(const char* name) {
  if (!name || !*name) return -1;
  for (long k = 0; k < numbGroups && k < groupNames.fCount; ++k) {
    if (std::strcmp(groupNames.fItems[k].c_str(), name) == 0) return k;
  }
  return -1;
}

long GEOM_FindGroupByName(GEOM* geom, const char* name) {
  if (!geom || !name || !*name) return -1;
  return geom->FindGroupByName(name);
}

// Files the cleaned name in the slot that already has it, else in the first free slot, else in a
// newly added one. A result of 0 means that nothing was filed; word is then 0 too and cannot be
// told from the first word.
long GEOM::AddGroupName(const char* name, long* word, BString& cleaned) {
  cleaned.clear();
  if (!word) return 0;
  *word = 0;
  if (!name || !*name) return 0;
  const BString valid = MakeValidGroupName(name);
  // A name of white space only would claim a slot that still reads as free.
  if (valid.empty()) return 0;

  // The first gap is only remembered while the scan goes on, since the name may sit in a later
  // slot. Taking the gap at once could file one group twice.
  long freeSlot = -1;
  for (long k = 0; k < numbGroups && k < groupNames.fCount; ++k) {
    const BString& slot = groupNames.fItems[k];
    if (freeSlot < 0 && slot.empty()) {
      freeSlot = k;
      continue;
    }
    if (std::strcmp(slot.c_str(), valid.c_str()) == 0) {
      *word = k / 32;
      cleaned = valid;
      // The mask passes through a signed 32-bit value, so slot 31 comes back negative. Where long
      // has 64 bits its upper half is then all ones, and callers have to mask that off before
      // using it on a group word.
      return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(SlotMask(k))));
    }
  }
  if (freeSlot < 0) {
    const long old = numbGroups;
    // Growth is by 32 slots, one whole group word. With 64 slots taken, the new name goes to slot
    // 64, which is word 2 with mask 1.
    ExpandNumbGroups(static_cast<int>(old + 32));
    // Success is read from the counts as well as the failure flag, so the name is not written past
    // the end of the list. cleaned is still filled in, although the mask is 0.
    if (gMemAllocFailed || numbGroups <= old || groupNames.fCount <= old) {
      cleaned = valid;
      return 0;
    }
    freeSlot = old;
  }
  groupNames.fItems[freeSlot] = valid;
  *word = freeSlot / 32;
  cleaned = valid;
  return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(SlotMask(freeSlot))));
}

long GEOM_AddGroupName(GEOM* geom, const char* name, long* word, BString* cleaned) {
  if (!geom) return 0;
  BString valid;
  const long mask = geom->AddGroupName(name, word, valid);
  // For a null mesh cleaned stays untouched; otherwise it is overwritten, with an empty name when
  // the given one was unusable.
  if (cleaned) *cleaned = valid;
  return mask;
}

namespace {

// Slot of the group named exactly name (through GroupName), or -1.
long FindSlot(GEOM* geom, const char* name) {
  for (long k = 0; k < geom->numbGroups; ++k) {
    const char* slot = geom->GroupName(k);
    if (slot && *slot && std::strcmp(slot, name) == 0) return k;
  }
  return -1;
}

}  // namespace

unsigned long GEOM_GetGroupBit(GEOM* geom, const char* name, long* word) {
  if (!geom || !name) return 0;
  long k = *name ? FindSlot(geom, name) : -1;
  // A missing group also reports word 0, so callers must judge by the mask and not by the word.
  if (word) *word = k < 0 ? 0 : k / 32;
  return k < 0 ? 0 : SlotMask(k);
}

// ---- extraction -------------------------------------------------------------

bool CompGroups::operator()(const GEOM* geom, const ELEMENT* e) const {
  // The word is checked against the mesh's width first, because the group words end with the
  // record and a larger index would read beyond it.
  return word >= 0 && word < geom->GroupWords() && (e->groups[word] & mask) != 0;
}

// Matching goes by name and not by index, so elements match under any of several entries that
// share the name. The material list is only pointed to and must outlive the criterion.
bool CompMtls::operator()(const GEOM*, const ELEMENT* e) const {
  return e->material < materials->fCount &&
         std::strcmp(materials->fItems[e->material].Name(), name.c_str()) == 0;
}

namespace {

// Reserves room for count elements (the count stays 0).
template <class T>
void Reserve(T*& block, long count) {
  if (!block) return;
  // Growing the block and then emptying it leaves capacity for later appends to start at entry 0.
  // Failure is not reported, since the appends can still ask for room themselves.
  void* b = MEM_TotalSize(block, count);
  if (!b) return;
  block = static_cast<T*>(b);
  MEM_Empty(block);
}

}  // namespace

// Vertices, normals and texture vertices are first copied whole, so matching elements can be
// appended with their indices unchanged. Only the final GEOM_DeleteUnusedVerts renumbers them. The
// criterion runs twice per element, once to count and once to copy, and must answer the same both
// times. If nothing matches, the result is a mesh without elements, not null.
template <class Comp>
GEOM* GEOM_GetMatchingElements(GEOM* source, Comp criterion, int keepGroups) {
  if (!source) return nullptr;
  GEOM* result = new (std::nothrow) GEOM(keepGroups ? static_cast<int>(source->numbGroups) : 32);
  if (!result) return nullptr;
  // Every exit after this point goes through here, so a partly built mesh is destroyed and not
  // returned.
  auto fail = [result]() -> GEOM* {
    result->Destroy();
    return nullptr;
  };
  if (!Constructed(result)) return fail();
  GEOM_TEXTURE* srcTex = source->texture;
  if (srcTex && !result->TexAlloc()) return fail();

  if (!CopyBlock(result->verts, source->verts)) return fail();
  result->numbVerts = source->numbVerts;
  if (!CopyBlock(result->vnormals, source->vnormals)) return fail();
  result->numbVNormals = source->numbVNormals;
  if (srcTex) {
    if (!CopyBlock(result->texture->tverts, srcTex->tverts)) return fail();
    result->texture->numbTVerts = srcTex->numbTVerts;
  }
  // The whole material list is taken over, which keeps the elements' material indices valid
  // without renumbering.
  result->SetMaterials(source->materials);

  long m = 0;
  for (long i = 0; i < source->numbElems; ++i) {
    if (criterion(source, source->ElemAt(i))) ++m;
  }
  if (keepGroups) {
    for (long k = 0; k < result->numbGroups; ++k) {
      const char* name = source->GroupName(k);
      // A free slot is copied as an empty name, so slot k and its bit mean the same group in both
      // meshes.
      result->SetGroupName(k, name && *name ? name : "");
    }
  }
  if (m > 0) {
    Reserve(result->elems, m);
    Reserve(result->pnormals, m);
    // Four corners per element is only an estimate: 100 matches reserve 400 corners, and larger
    // polygons make the block grow during the appends.
    Reserve(result->sets, 4 * m);
    Reserve(result->normalSets, 4 * m);
    if (result->texture) {
      Reserve(result->texture->tranges, m);
      Reserve(result->texture->tsets, 4 * m);
    }
  }

  const long srcSets = MEM_NumbBlocks(source->sets);
  const long srcNormalSets = MEM_NumbBlocks(source->normalSets);
  const long words = result->GroupWords() < source->GroupWords() ? result->GroupWords()
                                                                 : source->GroupWords();
  for (long i = 0; i < source->numbElems; ++i) {
    const ELEMENT* e = source->ElemAt(i);
    if (!criterion(source, e)) continue;
    // An element whose corners do not lie inside the source block is left out, so the result can
    // hold fewer than m elements.
    if (e->start < 0 || e->numbSets < 0 || e->start + e->numbSets > srcSets) continue;
    long* texIndexes = nullptr;
    long t = 0;
    if (srcTex && i < srcTex->numbTRanges) {
      const TEXTURE_RANGE& r = srcTex->tranges[i];
      // A range that does not fit the block is treated as no texture; the element itself is still
      // copied.
      if (r.count > 0 && r.start >= 0 && r.start + r.count <= MEM_NumbBlocks(srcTex->tsets)) {
        texIndexes = srcTex->tsets + r.start;
        t = r.count;
      }
    }
    long* normalIndexes =
        e->start + e->numbSets <= srcNormalSets ? source->normalSets + e->start : nullptr;
    if (!GEOM_AddElemAsSets(result, source->sets + e->start, e->numbSets, texIndexes, t, e->type,
                            nullptr, static_cast<short>(e->material), normalIndexes, e->smooth))
      return fail();
    // The append gave the element a placeholder normal and empty group words. The source values
    // are written over them now, at the record's current address.
    const long last = result->numbElems - 1;
    if (source->pnormals && i < MEM_NumbBlocks(source->pnormals))
      result->pnormals[last] = source->pnormals[i];
    if (keepGroups) {
      ELEMENT* r = result->ElemAt(last);
      for (long w = 0; w < words; ++w) r->groups[w] = e->groups[w];
    }
  }
  if (keepGroups) result->PurgeUnusedGroups();

  // The parent map starts as the identity and has to exist before the clean-up, which compacts it
  // along with the vertices. If only vertices 2 and 5 of six survive, {0, 1, 2, 3, 4, 5} ends as
  // {2, 5}.
  long* map = NewBlock<long>(result->numbVerts);
  if (!map) return fail();
  for (long v = 0; v < result->numbVerts; ++v) map[v] = v;
  MEM_Free(result->parentVertIndexes);
  result->parentVertIndexes = map;
  GEOM_DeleteUnusedVerts(result, true, true, nullptr);
  return result;
}

// The template body is visible only here, so each criterion used elsewhere needs its own
// instantiation.
template GEOM* GEOM_GetMatchingElements<CompGroups>(GEOM*, CompGroups, int);
template GEOM* GEOM_GetMatchingElements<CompMtls>(GEOM*, CompMtls, int);

GEOM* GEOM_GetGroup(GEOM* geom, const char* name, int keepGroups) {
  if (!geom || !name || !*name) return nullptr;
  const long k = FindSlot(geom, name);
  // An unknown group gives null, whereas GEOM_GetMaterial gives a mesh without elements for an
  // unknown material.
  if (k < 0) return nullptr;
  return GEOM_GetMatchingElements(geom, CompGroups{SlotMask(k), k / 32}, keepGroups);
}

GEOM* GEOM_GetMaterial(GEOM* geom, const char* name, int keepGroups) {
  if (!geom) return nullptr;
  CompMtls criterion{&geom->materials, BString(name)};
  return GEOM_GetMatchingElements(geom, criterion, keepGroups);
}

// ---- unused data ------------------------------------------------------------

bool GEOM_DeleteUnusedVerts(GEOM* geom, bool removeVerts, bool compactTextures,
                            BArray<long>* map) {
  if (!geom) return false;
  // Vertices, normals and texture vertices are treated alike: mark used entries with 0, number
  // them in ascending order, copy them to a packed block and rewrite the indices. With five
  // vertices and corners using 0, 2 and 4, newIndex becomes 0, -1, 1, -1, 2.
  bool removed = false;
  const long corners = geom->sets && geom->numbSets <= MEM_NumbBlocks(geom->sets)
                           ? geom->numbSets
                           : MEM_NumbBlocks(geom->sets);

  if (removeVerts) {
    const long n = geom->numbVerts;
    long* newIndex = static_cast<long*>(MEM_Alloc(n, sizeof(long), 0));
    if (newIndex) {
      for (long v = 0; v < n; ++v) newIndex[v] = -1;
      for (long c = 0; c < corners; ++c) {
        const long v = geom->sets[c];
        // An index outside the vertex list marks nothing here and is left unchanged when the
        // corners are rewritten.
        if (v >= 0 && v < n) newIndex[v] = 0;
      }
      long kept = 0;
      for (long v = 0; v < n; ++v) {
        if (newIndex[v] == 0) {
          newIndex[v] = kept++;
        } else {
          removed = true;
        }
      }
      // The caller's array is reused when it is large enough. If it cannot grow, it stays as it
      // was and the compaction goes on without it.
      if (map && (map->fCapacity >= n || map->Resize(n, false))) {
        map->fCount = n;
        for (long v = 0; v < n; ++v) map->fItems[v] = newIndex[v];
      }
      if (kept < n) {
        VERTEX* packed = NewBlock<VERTEX>(kept);
        if (packed) {
          long* parent = geom->parentVertIndexes;
          const long parentCount = MEM_NumbBlocks(parent);
          // The new index k never exceeds v, so the parent map can be compacted in place without
          // overwriting an entry that is still to be read.
          for (long v = 0; v < n; ++v) {
            const long k = newIndex[v];
            if (k < 0) continue;
            packed[k] = geom->verts[v];
            // Extraction maps to the source mesh; composing keeps that true
            // when unused vertices are removed again later.
            if (parent && k < parentCount) parent[k] = v < parentCount ? parent[v] : v;
          }
          if (parent && parentCount > kept) {
            void* b = MEM_TotalSize(parent, kept);
            if (b) geom->parentVertIndexes = static_cast<long*>(b);
          }
          MEM_Free(geom->verts);
          geom->verts = packed;
          geom->numbVerts = kept;
          // Corners are renumbered only once the packed block exists; otherwise a failed
          // allocation would leave them pointing into the old order.
          for (long c = 0; c < corners; ++c) {
            const long v = geom->sets[c];
            if (v >= 0 && v < n) geom->sets[c] = newIndex[v];
          }
        }
      }
      MEM_Free(newIndex);
    }
  }

  // Normals are compacted whatever the two flags say.
  if (geom->numbVNormals > 0 && geom->vnormals) {
    const long n = geom->numbVNormals;
    const long normalCorners =
        corners < MEM_NumbBlocks(geom->normalSets) ? corners : MEM_NumbBlocks(geom->normalSets);
    long* newIndex = static_cast<long*>(MEM_Alloc(n, sizeof(long), 0));
    if (newIndex) {
      for (long k = 0; k < n; ++k) newIndex[k] = -1;
      for (long c = 0; c < normalCorners; ++c) {
        const long k = geom->normalSets[c];
        if (k >= 0 && k < n) newIndex[k] = 0;
      }
      long kept = 0;
      for (long k = 0; k < n; ++k) {
        if (newIndex[k] == 0) newIndex[k] = kept++;
      }
      if (kept < n) {
        VERTEX* packed = NewBlock<VERTEX>(kept);
        if (packed) {
          for (long k = 0; k < n; ++k) {
            if (newIndex[k] >= 0) packed[newIndex[k]] = geom->vnormals[k];
          }
          for (long c = 0; c < normalCorners; ++c) {
            const long k = geom->normalSets[c];
            if (k >= 0 && k < n) geom->normalSets[c] = newIndex[k];
          }
          MEM_Free(geom->vnormals);
          geom->vnormals = packed;
          geom->numbVNormals = kept;
          removed = true;
        }
      }
      MEM_Free(newIndex);
    }
  }

  GEOM_TEXTURE* tex = geom->texture;
  if (compactTextures && tex && tex->tsets && tex->tranges && tex->tverts) {
    const long n = tex->numbTSets < MEM_NumbBlocks(tex->tsets) ? tex->numbTSets
                                                                : MEM_NumbBlocks(tex->tsets);
    const long ranges = tex->numbTRanges < MEM_NumbBlocks(tex->tranges)
                            ? tex->numbTRanges
                            : MEM_NumbBlocks(tex->tranges);
    long* newPos = static_cast<long*>(MEM_Alloc(n, sizeof(long), 0));
    if (newPos) {
      for (long i = 0; i < n; ++i) newPos[i] = -1;
      for (long r = 0; r < ranges; ++r) {
        const TEXTURE_RANGE& range = tex->tranges[r];
        if (range.count <= 0) continue;
        for (long i = range.start; i < range.start + range.count; ++i) {
          if (i >= 0 && i < n) newPos[i] = 0;
        }
      }
      long kept = 0;
      for (long i = 0; i < n; ++i) {
        if (newPos[i] == 0) {
          newPos[i] = kept;
          // Entries move down in place, which works because kept never passes i.
          tex->tsets[kept++] = tex->tsets[i];
        }
      }
      for (long r = 0; r < ranges; ++r) {
        TEXTURE_RANGE& range = tex->tranges[r];
        // Only the start moves, because all entries of a range were marked and stay adjacent.
        // Ranges of 3 entries at 2 and 8 end up at 0 and 3.
        if (range.count > 0 && range.start >= 0 && range.start < n && newPos[range.start] >= 0)
          range.start = newPos[range.start];
      }
      tex->numbTSets = kept;
      SizeBlock(tex->tsets, kept);
      MEM_Free(newPos);

      const long nt = tex->numbTVerts < MEM_NumbBlocks(tex->tverts) ? tex->numbTVerts
                                                                     : MEM_NumbBlocks(tex->tverts);
      // This has to follow the compaction of tsets, so that texture vertices named only by dropped
      // entries count as unused.
      long* newIndex = static_cast<long*>(MEM_Alloc(nt, sizeof(long), 0));
      if (newIndex) {
        for (long k = 0; k < nt; ++k) newIndex[k] = -1;
        for (long i = 0; i < kept; ++i) {
          const long k = tex->tsets[i];
          if (k >= 0 && k < nt) newIndex[k] = 0;
        }
        long keptT = 0;
        for (long k = 0; k < nt; ++k) {
          if (newIndex[k] == 0) newIndex[k] = keptT++;
        }
        if (keptT < nt) {
          T_VERTEX* packed = NewBlock<T_VERTEX>(keptT);
          if (packed) {
            for (long k = 0; k < nt; ++k) {
              if (newIndex[k] >= 0) packed[newIndex[k]] = tex->tverts[k];
            }
            for (long i = 0; i < kept; ++i) {
              const long k = tex->tsets[i];
              if (k >= 0 && k < nt) tex->tsets[i] = newIndex[k];
            }
            MEM_Free(tex->tverts);
            tex->tverts = packed;
            tex->numbTVerts = keptT;
            removed = true;
          }
        }
        MEM_Free(newIndex);
      }
    }
  }
  return removed;
}

// ---- materials --------------------------------------------------------------

long GEOM::AddMaterialName(const char* name) {
  if (!name) return -1;
  // An existing entry of the same name is reused, so adding a name twice returns the same index.
  for (long i = 0; i < materials.fCount; ++i) {
    if (std::strcmp(materials.fItems[i].Name(), name) == 0) return i;
  }
  return GEOM_AppendMaterialName(this, name);
}

long GEOM_AppendMaterialName(GEOM* geom, const char* name) {
  if (!geom || !name) return -1;
  BArray<BGeomMaterial>& list = geom->Materials();
  BGeomMaterial entry;
  entry.SetName(name);
  // A full list grows by half its size at a time, so that adding n names
  // copies the list a logarithmic number of times rather than once every few
  // names; the list's own step is put back afterwards.
  const long growBy = list.fGrowBy;
  // With 100 entries and a step of 8, this append would grow the list by 50.
  if (list.fCount / 2 > growBy) list.fGrowBy = list.fCount / 2;
  bool ok = true;
  try {
    list.Append(entry);
  } catch (const std::bad_alloc&) {
    // The exception is caught here so that the list's step is restored and the caller gets -1.
    ok = false;
  }
  list.fGrowBy = growBy;
  return ok ? list.fCount - 1 : -1;
}

long GEOM_AddMaterialName(GEOM* geom, const char* name) {
  if (!geom || !name || !*name) return -1;
  return geom->AddMaterialName(name);
}

void GEOM_MakeDefaultMaterial(GEOM* geom) {
  if (geom) geom->AddMaterialName("Preview");
}

// Elements flagged as deleted still count as users. With four materials of which 1 and 3 are used,
// these become 0 and 1 and the elements are renumbered to match.
void GEOM::PurgeUnusedMaterials() {
  const long c = materials.fCount;
  if (c < 1) return;
  unsigned char* used = static_cast<unsigned char*>(MEM_Calloc(c, 1, 0));
  long* newIndex = static_cast<long*>(MEM_Calloc(c, sizeof(long), 0));
  // Both work arrays must exist before anything is changed, so running out of memory leaves list
  // and elements consistent.
  if (!used || !newIndex) {
    MEM_Free(used);
    MEM_Free(newIndex);
    return;
  }
  for (long i = 0; i < numbElems; ++i) {
    const unsigned short m = ElemAt(i)->material;
    if (m < c) used[m] = 1;
  }
  long kept = 0;
  for (long k = 0; k < c; ++k) {
    if (!used[k]) continue;
    newIndex[k] = kept;
    if (kept != k) materials.fItems[kept] = materials.fItems[k];
    ++kept;
  }
  materials.fCount = kept;
  for (long i = 0; i < numbElems; ++i) {
    ELEMENT* e = ElemAt(i);
    if (e->material < c) e->material = static_cast<unsigned short>(newIndex[e->material]);
  }
  MEM_Free(used);
  MEM_Free(newIndex);
}

void GEOM_PurgeUnusedMaterials(GEOM* geom) {
  if (geom && geom->NumMaterials() > 0) geom->PurgeUnusedMaterials();
}
