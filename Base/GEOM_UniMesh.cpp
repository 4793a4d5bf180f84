#include "GEOM_UniMesh.h"

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "BArray.h"
#include "GEOM_Internal.h"
#include "GEOM_Repair.h"
#include "GEOM_RepairInternal.h"
#include "MEMaterial.h"
#include "MEM.h"

using namespace geom_internal;

bool NameMap::smIdxCompare = false;

bool NameMap::operator<(const NameMap& other) const {
  if (smIdxCompare) return index < other.index;
  // strcmp compares as unsigned bytes.
  const int c = std::strcmp(name.c_str(), other.name.c_str());
  if (c != 0) return c < 0;
  return index < other.index;
}

namespace {

const unsigned long kGroupBits = 0xFFFFFFFFul;

// One material entry of one source. The numbers are held wide: a merge may
// count more entries and sources than a short holds, and only the merged
// index has to fit an element's 16-bit material index.
struct MtlRecord {
  long number;
  void* mtl;
  long merged;
  long source;
  long local;
};

// The most materials an element's 16-bit material index can tell apart.
const long kMaxMergedMaterials = 65536;

// Puts the sort switch back however the merge ends.
class IdxCompareRestorer {
 public:
  IdxCompareRestorer() : fSaved(NameMap::smIdxCompare) {}
  ~IdxCompareRestorer() { NameMap::smIdxCompare = fSaved; }

 private:
  bool fSaved;
};

// A host material flagged with bit 11 gives its name up to an equally named
// material in a merge and takes the suffixed name itself. The sanitizer's
// dynamic type check stays off: the material's type information lives in the
// mesh engine, which the base library does not link.
__attribute__((no_sanitize("vptr"))) bool MaterialYieldsName(const void* mtl) {
  return (static_cast<const MEMaterial*>(mtl)->fFlags & MEMaterial::kYieldsNameOnMerge) != 0;
}

// What the sources add up to.
struct Totals {
  long verts = 0, sets = 0, elems = 0, mtls = 0, namedSlots = 0, slots = 0, normals = 0;
  long tverts = 0, tsets = 0, tranges = 0;
};

bool HasOwnNormals(const GEOM* s) { return s->numbVNormals >= 2; }

// Gives equal names distinct ":<counter>" suffixes. names is sorted by name.
// The first of a run of equal names is the anchor; the name of a later one is
// compared with the anchor's original name, so a run of any length ends up
// with distinct names even when the anchor gives its own name up.
// A suffixed name that some material already has (a source merged before
// brings "skin" and "skin:0") is passed over for the next counter, so that no
// two merged materials end up under one name.
void RenameDuplicates(GEOM* m, BArray<NameMap>& names) {
  const long count = names.fCount;
  if (count < 2) return;
  std::set<std::string> taken;
  for (long i = 0; i < count; ++i) taken.insert(names[i].name.c_str());
  long anchor = 0;
  BString anchorName = names[0].name;
  bool anchorRenamed = false;
  int counter = 0;
  for (long i = 1; i < count; ++i) {
    if (std::strcmp(names[i].name.c_str(), anchorName.c_str()) != 0) {
      anchor = i;
      anchorName = names[i].name;
      anchorRenamed = false;
      counter = 0;
      continue;
    }
    BString renamed = BString::Format("%s:%d", anchorName.c_str(), counter++);
    while (taken.count(renamed.c_str()) != 0) renamed = BString::Format("%s:%d", anchorName.c_str(), counter++);
    taken.insert(renamed.c_str());
    const BGeomMaterial* anchorMtl = m->Material(names[anchor].index);
    if (!anchorRenamed && anchorMtl && anchorMtl->fMtl && MaterialYieldsName(anchorMtl->fMtl)) {
      names[anchor].name = renamed;
      anchorRenamed = true;
    } else {
      names[i].name = renamed;
    }
  }
}

void NameMaterials(GEOM* m, int keepMaterialNames) {
  const long count = m->NumMaterials();
  if (count < 1) return;
  IdxCompareRestorer restore;
  try {
    BArray<NameMap> names(count, 4);
    for (long k = 0; k < count; ++k) {
      NameMap entry;
      entry.name = m->Material(k)->Name();
      entry.index = k;
      names.Append(entry);
    }
    NameMap::smIdxCompare = false;
    names.QuickSort(0, names.fCount - 1);
    if (!keepMaterialNames) RenameDuplicates(m, names);
    NameMap::smIdxCompare = true;
    names.QuickSort(0, names.fCount - 1);
    for (long k = 0; k < names.fCount; ++k) m->SetMaterialName(names[k].index, names[k].name.c_str());
  } catch (const std::bad_alloc&) {
    // The names stay as they were copied from the sources.
  }
}

// Concatenates one VERTEX per item of every source into a new counted block.
VERTEX* ConcatArrays(long n, GEOM** meshes, VERTEX** arrays, long total, bool perVertex) {
  VERTEX* out = static_cast<VERTEX*>(MEM_Calloc(total, sizeof(VERTEX), 0));
  if (!out) return nullptr;
  long at = 0;
  for (long i = 0; i < n; ++i) {
    const GEOM* s = meshes[i];
    if (!s) continue;
    const long c = perVertex ? s->numbVerts : s->numbElems;
    if (arrays[i] && c > 0) std::memcpy(out + at, arrays[i], static_cast<size_t>(c) * sizeof(VERTEX));
    at += c;
  }
  return out;
}

}  // namespace

long GEOM_CreateUniMesh(long n, GEOM** meshes, GEOM** merged, VERTEX** vertexArrays,
                        VERTEX** mergedVertexArray, VERTEX** elementArrays,
                        VERTEX** mergedElementArray, int plainGroupNames, int keepMaterialNames) {
  if (!merged) return -1;
  *merged = nullptr;
  if (n <= 0 || !meshes) return -2;
  if (mergedVertexArray) *mergedVertexArray = nullptr;
  if (mergedElementArray) *mergedElementArray = nullptr;

  Totals t;
  for (long i = 0; i < n; ++i) {
    GEOM* s = meshes[i];
    if (!s) continue;
    GEOM_PurgeDeletedElems(s);
    t.verts += s->numbVerts;
    t.sets += s->numbSets;
    t.elems += s->numbElems;
    t.mtls += s->NumMaterials();
    for (long k = 0; k < s->numbGroups; ++k) {
      const char* name = s->GroupName(k);
      if (name && *name) ++t.namedSlots;
    }
    t.slots += s->numbGroups;
    if (HasOwnNormals(s)) t.normals += s->numbVNormals;
    if (s->texture) {
      t.tverts += s->texture->numbTVerts;
      t.tsets += s->texture->numbTSets;
      t.tranges += s->texture->numbTRanges;
    } else {
      t.tverts += 1;
      t.tsets += s->numbSets;
      t.tranges += s->numbElems;
    }
  }

  // Material records, merged by material object.
  std::vector<MtlRecord> records;
  std::vector<long> mtlBase;
  std::vector<BString> groupList;
  std::vector<long> groupBase;
  try {
    records.resize(static_cast<size_t>(t.mtls));
    mtlBase.resize(static_cast<size_t>(n));
    groupBase.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return -3;
  }
  long mergedMtls = 0;
  try {
    // The merged index of each material object, from its first record.
    std::unordered_map<void*, long> mergedOf;
    long r = 0;
    for (long i = 0; i < n; ++i) {
      GEOM* s = meshes[i];
      mtlBase[i] = r;
      if (!s) continue;
      for (long k = 0; k < s->NumMaterials(); ++k, ++r) {
        MtlRecord& rec = records[r];
        rec.number = r;
        rec.mtl = s->Material(k)->fMtl;
        rec.source = i;
        rec.local = k;
        const auto known = mergedOf.emplace(rec.mtl, mergedMtls);
        rec.merged = known.first->second;
        if (known.second) ++mergedMtls;
      }
    }
  } catch (const std::bad_alloc&) {
    return -3;
  }
  // More distinct materials than an element can index: the elements of the
  // later ones would take the materials of earlier ones.
  if (mergedMtls > kMaxMergedMaterials) return -3;

  GEOM* m = new (std::nothrow) GEOM(t.namedSlots > 0 ? static_cast<int>(t.namedSlots) : 32);
  if (!m) return -3;
  if (!Constructed(m)) {
    m->Destroy();
    return -3;
  }
  if (t.tverts > 0 && t.tsets > 0 && t.tranges > 0 && !m->TexAlloc()) {
    m->Destroy();
    return -5;
  }
  m->flags = 0;
  m->numbVerts = t.verts;
  m->numbSets = t.sets;
  m->numbElems = t.elems;
  if (t.normals > 0) m->numbVNormals = t.normals;
  if (m->texture) {
    m->texture->numbTVerts = t.tverts;
    m->texture->numbTSets = t.tsets;
    // One range per element: the merged ranges are laid out by element, and
    // a surplus would make the mesh check drop the whole texture record.
    m->texture->numbTRanges = t.elems;
  }
  m->SetNumMaterials(static_cast<unsigned long>(mergedMtls));
  if (m->NumMaterials() != mergedMtls || m->AllocMembers(true) != 0) {
    m->Destroy();
    return -6;
  }

  // Group names of every source slot, in order.
  try {
    groupList.reserve(static_cast<size_t>(t.slots));
    for (long i = 0; i < n; ++i) {
      GEOM* s = meshes[i];
      groupBase[i] = static_cast<long>(groupList.size());
      if (!s) continue;
      for (long k = 0; k < s->numbGroups; ++k) {
        const char* name = s->GroupName(k);
        if (!name || !*name)
          groupList.emplace_back();
        else if (plainGroupNames)
          groupList.emplace_back(name);
        else
          groupList.push_back(BString::Format("%s:l%ld", name, i));
      }
    }
  } catch (const std::bad_alloc&) {
    m->Destroy();
    return -6;
  }

  for (long i = 0; i < n; ++i) {
    if (meshes[i]) m->flags |= meshes[i]->flags;
  }
  m->flags &= ~GEOM_COPY_CLEARED;

  // Vertices, normals and corners.
  {
    long vOff = 0, nOff = 0, cOff = 0;
    for (long i = 0; i < n; ++i) {
      GEOM* s = meshes[i];
      if (!s) continue;
      if (s->numbVerts > 0)
        std::memcpy(m->verts + vOff, s->verts, static_cast<size_t>(s->numbVerts) * sizeof(VERTEX));
      const bool own = HasOwnNormals(s);
      if (own)
        std::memcpy(m->vnormals + nOff, s->vnormals,
                    static_cast<size_t>(s->numbVNormals) * sizeof(VERTEX));
      for (long k = 0; k < s->numbSets; ++k) {
        m->sets[cOff + k] = s->sets[k] + vOff;
        m->normalSets[cOff + k] = own ? s->normalSets[k] + nOff : 0;
      }
      vOff += s->numbVerts;
      if (own) nOff += s->numbVNormals;
      cOff += s->numbSets;
    }
  }

  // Material list: the first record of each merged index supplies it.
  {
    std::vector<bool> filled(static_cast<size_t>(mergedMtls), false);
    for (const MtlRecord& rec : records) {
      if (filled[rec.merged]) continue;
      filled[rec.merged] = true;
      m->SetMaterial(rec.merged, *meshes[rec.source]->Material(rec.local));
    }
  }
  NameMaterials(m, keepMaterialNames);

  // Group slots, each distinct name once, in list order.
  {
    long next = 0;
    for (const BString& name : groupList) {
      if (name.empty() || next >= m->numbGroups) continue;
      if (m->FindGroupByName(name.c_str()) >= 0) continue;
      m->SetGroupName(next++, name.c_str());
    }
  }

  // The merged group of every source slot some element uses, filed in the
  // order the elements meet them. Filing may widen the element records, so
  // it is done before any element is copied.
  std::vector<long> slotMask(groupList.size(), -1), slotWord(groupList.size(), 0);
  for (long i = 0; i < n; ++i) {
    GEOM* s = meshes[i];
    if (!s) continue;
    const long words = s->GroupWords();
    for (long j = 0; j < s->numbElems; ++j) {
      const ELEMENT* se = s->ElemAt(j);
      for (long w = 0; w < words; ++w) {
        for (int b = 0; b < 32; ++b) {
          if (!((se->groups[w] >> b) & 1ul)) continue;
          const long slot = 32 * w + b;
          if (slot >= s->numbGroups) continue;
          const size_t at = static_cast<size_t>(groupBase[i] + slot);
          if (slotMask[at] >= 0) continue;
          BString cleaned;
          long word = 0;
          slotMask[at] = static_cast<long>(
              static_cast<unsigned long>(m->AddGroupName(groupList[at].c_str(), &word, cleaned)) &
              kGroupBits);
          slotWord[at] = word;
        }
      }
    }
  }

  // Elements.
  {
    const long words = m->GroupWords();
    for (long j = 0; j < m->numbElems; ++j) {
      ELEMENT* me = m->ElemAt(j);
      for (long w = 0; w < words; ++w) me->groups[w] = 0;
    }
    long eOff = 0, cOff = 0;
    for (long i = 0; i < n; ++i) {
      GEOM* s = meshes[i];
      if (!s) continue;
      const long srcWords = s->GroupWords();
      const long srcNormals = s->pnormals ? MEM_NumbBlocks(s->pnormals) : 0;
      for (long j = 0; j < s->numbElems; ++j) {
        const ELEMENT* se = s->ElemAt(j);
        ELEMENT* me = m->ElemAt(eOff + j);
        me->start = se->start + cOff;
        me->numbSets = se->numbSets;
        me->type = se->type;
        me->flags = se->flags;
        me->smooth = se->smooth;
        me->material = se->material < s->NumMaterials()
                           ? static_cast<unsigned short>(records[mtlBase[i] + se->material].merged)
                           : 0;
        if (j < srcNormals) m->pnormals[eOff + j] = s->pnormals[j];
        for (long w = 0; w < srcWords; ++w) {
          for (int b = 0; b < 32; ++b) {
            if (!((se->groups[w] >> b) & 1ul)) continue;
            const long slot = 32 * w + b;
            if (slot >= s->numbGroups) continue;
            const size_t at = static_cast<size_t>(groupBase[i] + slot);
            if (slotMask[at] > 0 && slotWord[at] < words)
              me->groups[slotWord[at]] |= static_cast<unsigned long>(slotMask[at]);
          }
        }
      }
      eOff += s->numbElems;
      cOff += s->numbSets;
    }
  }

  // Texture data; sources without coordinates point at one (0, 0) vertex.
  if (GEOM_TEXTURE* mt = m->texture) {
    long tvOff = 0, tsOff = 0, eOff = 0;
    for (long i = 0; i < n; ++i) {
      GEOM* s = meshes[i];
      if (!s) continue;
      if (const GEOM_TEXTURE* st = s->texture) {
        if (st->numbTVerts > 0)
          std::memcpy(mt->tverts + tvOff, st->tverts,
                      static_cast<size_t>(st->numbTVerts) * sizeof(T_VERTEX));
        for (long k = 0; k < st->numbTSets; ++k) mt->tsets[tsOff + k] = st->tsets[k] + tvOff;
        const long ranges = st->numbTRanges < s->numbElems ? st->numbTRanges : s->numbElems;
        for (long j = 0; j < ranges; ++j)
          mt->tranges[eOff + j] = TEXTURE_RANGE{st->tranges[j].start + tsOff, st->tranges[j].count};
        tvOff += st->numbTVerts;
        tsOff += st->numbTSets;
      } else {
        mt->tverts[tvOff] = T_VERTEX{0.0f, 0.0f};
        for (long k = 0; k < s->numbSets; ++k) mt->tsets[tsOff + k] = tvOff;
        long at = tsOff;
        for (long j = 0; j < s->numbElems; ++j) {
          const long c = s->ElemAt(j)->numbSets;
          mt->tranges[eOff + j] = TEXTURE_RANGE{at, c};
          at += c;
        }
        tvOff += 1;
        tsOff += s->numbSets;
      }
      eOff += s->numbElems;
    }
  }

  long result = 0;
  VERTEX* vertexBlock = nullptr;
  VERTEX* elementBlock = nullptr;
  if (vertexArrays && mergedVertexArray) {
    vertexBlock = ConcatArrays(n, meshes, vertexArrays, t.verts, true);
    if (!vertexBlock) result = 1;
  }
  if (elementArrays && mergedElementArray) {
    elementBlock = ConcatArrays(n, meshes, elementArrays, t.elems, false);
    if (!elementBlock && result == 0) result = 2;
  }

  // Degenerate elements go; the per-element block loses the same entries.
  MarkDegeneratedData(m);
  if (elementBlock) {
    long kept = 0;
    for (long j = 0; j < m->numbElems; ++j) {
      if (!(m->ElemAt(j)->flags & GEOM_ELEM_DELETED)) elementBlock[kept++] = elementBlock[j];
    }
    void* sized = MEM_TotalSize(elementBlock, kept);
    if (sized) elementBlock = static_cast<VERTEX*>(sized);
  }
  GEOM_PurgeDeletedElems(m);
  GEOM_VerifyAndFix(m);

  *merged = m;
  if (vertexBlock) *mergedVertexArray = vertexBlock;
  if (elementBlock) *mergedElementArray = elementBlock;
  return result;
}
