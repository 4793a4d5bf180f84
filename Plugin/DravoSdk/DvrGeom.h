#pragma once

// The scene SDK's views over one polygon mesh and its texture record. A view
// reads and writes the mesh in place, or a scaled copy of it that it then
// owns; it keeps one material record per mesh material. Kept inline so that
// the scene engine, which hands views to enumerators, needs no link to the
// SDK.

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "DvrMaterial.h"
#include "GEOM.h"
#include "GEOM_Measure.h"
#include "MEM.h"

// A position or a normal.
struct DvrVertex {
  float x, y, z;
};
struct DvrTextureVertex {
  float u, v;
};
// One element's run of texture corners: first corner and corner count.
struct DvrTextureElement {
  long first, count;
};
static_assert(sizeof(DvrVertex) == sizeof(VERTEX), "a view vertex is a mesh vertex");
static_assert(sizeof(DvrTextureVertex) == sizeof(T_VERTEX), "a view texture vertex is a mesh one");
static_assert(sizeof(DvrTextureElement) == sizeof(TEXTURE_RANGE), "a view texture element is a mesh one");

// A view over a mesh's texture record (never owned).
class DvrTexture {
 public:
  DvrTexture() : fTexture(nullptr) {}
  virtual ~DvrTexture() {}
  void Set(GEOM_TEXTURE* texture) { fTexture = texture; }
  GEOM_TEXTURE* Record() const { return fTexture; }

  virtual long NumTVerts() const { return fTexture ? fTexture->numbTVerts : 0; }
  virtual DvrTextureVertex* SetNumTVerts(long n) {
    return fTexture ? reinterpret_cast<DvrTextureVertex*>(Size(fTexture->tverts, fTexture->numbTVerts, n)) : nullptr;
  }
  virtual long NumTSets() const { return fTexture ? fTexture->numbTSets : 0; }
  virtual long* SetNumTSets(long n) { return fTexture ? Size(fTexture->tsets, fTexture->numbTSets, n) : nullptr; }
  virtual long NumTElems() const { return fTexture ? fTexture->numbTRanges : 0; }
  virtual DvrTextureElement* SetNumTElems(long n) {
    return fTexture ? reinterpret_cast<DvrTextureElement*>(Size(fTexture->tranges, fTexture->numbTRanges, n))
                    : nullptr;
  }
  virtual DvrTextureVertex* TVerts() const {
    return fTexture ? reinterpret_cast<DvrTextureVertex*>(fTexture->tverts) : nullptr;
  }
  virtual DvrTextureVertex* TVerts(long i) const { return TVert(i); }
  virtual DvrTextureVertex* TVert(long i) const { return TVerts() ? TVerts() + i : nullptr; }
  virtual void SetTVert(long i, const DvrTextureVertex& tv) {
    if (TVerts()) TVerts()[i] = tv;
  }
  virtual void SetTVert(long i, float u, float v) { SetTVert(i, DvrTextureVertex{u, v}); }
  virtual void SetTVertSet(long i, long value) {
    if (TSets()) TSets()[i] = value;
  }
  virtual long* TSets() const { return fTexture ? fTexture->tsets : nullptr; }
  virtual long TSets(long i) const { return TSet(i); }
  virtual long TSet(long i) const { return TSets() ? TSets()[i] : -1; }
  // Writes texture vertex i, like SetTVert.
  virtual void SetTSet(long i, const DvrTextureVertex& tv) { SetTVert(i, tv); }
  virtual void SetTSet(long i, float u, float v) { SetTVert(i, u, v); }
  virtual DvrTextureElement* TElem(long i) const {
    if (!fTexture || !fTexture->tranges || i < 0 || i >= fTexture->numbTRanges) return nullptr;
    return reinterpret_cast<DvrTextureElement*>(fTexture->tranges) + i;
  }
  virtual void SetTElem(long i, const DvrTextureElement& e) {
    if (DvrTextureElement* to = TElem(i)) *to = e;
  }
  virtual void SetTElem(long i, long first, long count) { SetTElem(i, DvrTextureElement{first, count}); }

 private:
  // Resizes a counted block keeping its contents, or makes a zeroed one. A
  // count the allocator cannot hold (negative or beyond 32 bits) leaves no
  // array and a count of 0, so the count never exceeds the array.
  template <class T>
  static T* Size(T*& block, long& count, long n) {
    if (n < 0 || n > INT_MAX) {
      MEM_Free(block);
      block = nullptr;
      count = 0;
      return nullptr;
    }
    T* sized = block ? static_cast<T*>(MEM_TotalSize(block, n)) : static_cast<T*>(MEM_Calloc(n, sizeof(T), 0));
    if (sized) block = sized;
    // A block that could not grow comes back as it was: it holds fewer
    // than n elements and must not be counted as holding n.
    if (sized && MEM_NumbBlocks(sized) != n) sized = nullptr;
    count = sized ? n : 0;
    return sized;
  }
  GEOM_TEXTURE* fTexture;
};

class DvrGeom {
 public:
  // A view owning a new empty mesh; null when none could be made.
  static DvrGeom* Create(int groupCapacity) {
    GEOM_Factory factory;
    GEOM* mesh = factory.CreateGeom(groupCapacity);
    return mesh ? new DvrGeom(mesh, true, 100.0f) : nullptr;
  }
  static void Dispose(DvrGeom* geom) { delete geom; }

  // scale 100 (or 0 and below) views the mesh as it is; any other scale
  // works on a copy scaled by scale / 100 unless the view owns the mesh.
  // One material record per mesh material views that material.
  DvrGeom(GEOM* mesh, bool ownsMesh, float scale)
      : fMesh(mesh), fMaterials(nullptr), fNumMaterials(0), fOwnsMesh(ownsMesh) {
    if (!fMesh) return;
    GEOM* given = fMesh;
    if (scale > 0.0f && scale != 100.0f) {
      if (!fOwnsMesh) {
        GEOM* copy = GEOM_Copy(fMesh, 3);
        if (!copy) {
          fMesh = nullptr;
          return;
        }
        fMesh = copy;
        fOwnsMesh = true;
      }
      GEOM_Scale(fMesh, scale / 100.0f);
    }
    fTexture.Set(fMesh->texture);
    const long n = given->NumMaterials();
    if (n <= 0) return;
    fMaterials = new DvrMaterial[n];
    fNumMaterials = n;
    for (long j = 0; j < n; ++j) {
      BGeomMaterial* m = given->Material(j);
      fMaterials[j].Set(m ? m->Name() : "", m ? static_cast<MEMaterial*>(m->fMtl) : nullptr, false);
    }
  }
  virtual ~DvrGeom() {
    // The mesh may outlive the view (an actor's or a caller's): its slots
    // must not go on naming the materials the records delete.
    for (long j = 0; j < fNumMaterials; ++j)
      if (fMaterials[j].Owns()) ForgetMaterial(fMaterials[j].Material());
    delete[] fMaterials;
    if (fOwnsMesh && fMesh) fMesh->Destroy();
  }
  DvrGeom(const DvrGeom&) = delete;
  DvrGeom& operator=(const DvrGeom&) = delete;

  virtual int AllocateMemory() { return fMesh ? fMesh->AllocMembers(false) : 0; }
  virtual int ReallocateMemory(long elems, long verts, long sets, int sameTexture, int tsets, int tverts) {
    return fMesh ? fMesh->ReallocMembers(elems, verts, sets, sameTexture, tsets, tverts) : 0;
  }
  virtual long Flags() const { return fMesh ? static_cast<long>(fMesh->flags) : 0; }
  // Counts are stored as given; AllocateMemory or ReallocateMemory follows.
  virtual long NumVerts() const { return fMesh ? fMesh->numbVerts : 0; }
  virtual void SetNumVerts(long n) {
    if (fMesh) fMesh->numbVerts = n;
  }
  virtual long NumSets() const { return fMesh ? fMesh->numbSets : 0; }
  virtual void SetNumSets(long n) {
    if (fMesh) fMesh->numbSets = n;
  }
  virtual long NumElems() const { return fMesh ? fMesh->numbElems : 0; }
  virtual void SetNumElems(long n) {
    if (fMesh) fMesh->numbElems = n;
  }
  virtual long NumNormals() const { return fMesh ? fMesh->numbVNormals : 0; }
  virtual void SetNumNormals(long n) {
    if (fMesh) fMesh->numbVNormals = n;
  }
  // The mesh's material count (the records can differ when the mesh's
  // materials were changed directly).
  virtual long NumMaterials() const { return fMesh ? fMesh->NumMaterials() : 0; }
  // Keeps the records below n (with their names, materials and ownership);
  // each new mesh material gets a new material the record owns.
  virtual void SetNumMaterials(long n) {
    if (!fMesh || n == fNumMaterials || n < 0) return;
    // A count whose records cannot be made is refused before the mesh is
    // touched (a mesh whose material list cannot grow loses it).
    DvrMaterial* records = nullptr;
    if (n > 0) {
      if (static_cast<unsigned long>(n) > PTRDIFF_MAX / sizeof(DvrMaterial)) return;  // no size holds them
      try {
        records = new DvrMaterial[n];
      } catch (const std::bad_alloc&) {
        return;
      }
    }
    // The records past n delete their owned materials; the mesh's slots
    // past n stay in its array and come back when its count grows again.
    for (long j = n; j < fNumMaterials; ++j)
      if (fMaterials[j].Owns()) ForgetMaterial(fMaterials[j].Material());
    fMesh->SetNumMaterials(static_cast<unsigned long>(n));
    if (fMesh->NumMaterials() != n) {
      delete[] records;
      return;
    }
    for (long j = 0; j < n; ++j) {
      if (j < fNumMaterials) {
        DvrMaterial& old = fMaterials[j];
        const bool owned = old.Owns();
        MEMaterial* material = old.Material();
        records[j].Set(old.Name(), material, owned);
        if (owned) old.Set(old.Name(), material, false);  // gives up the ownership
        continue;
      }
      MEMaterial* material = new MEMaterial(0, nullptr);
      fMesh->SetMaterialMtl(j, material);
      BGeomMaterial* m = fMesh->Material(j);
      records[j].Set(m ? m->Name() : "", material, true);
    }
    delete[] fMaterials;
    fMaterials = records;
    fNumMaterials = n;
  }
  virtual DvrVertex* Verts() const { return fMesh ? reinterpret_cast<DvrVertex*>(fMesh->verts) : nullptr; }
  virtual DvrVertex* Verts(long i) const { return Vert(i); }
  virtual DvrVertex* Vert(long i) const { return Verts() ? Verts() + i : nullptr; }
  virtual void SetVertex(long i, const DvrVertex& v) {
    if (Verts()) Verts()[i] = v;
  }
  virtual void SetVertex(long i, float x, float y, float z) { SetVertex(i, DvrVertex{x, y, z}); }
  virtual DvrVertex* Normals() const { return fMesh ? reinterpret_cast<DvrVertex*>(fMesh->vnormals) : nullptr; }
  virtual DvrVertex* Normals(long i) const { return Normal(i); }
  virtual DvrVertex* Normal(long i) const { return Normals() ? Normals() + i : nullptr; }
  virtual void SetNormal(long i, const DvrVertex& v) {
    if (Normals()) Normals()[i] = v;
  }
  virtual void SetNormal(long i, float x, float y, float z) { SetNormal(i, DvrVertex{x, y, z}); }
  virtual long* VertexSets() const { return fMesh ? fMesh->sets : nullptr; }
  virtual long VertexSets(long i) const { return VertexSet(i); }
  virtual long VertexSet(long i) const { return VertexSets() ? VertexSets()[i] : -1; }
  virtual void SetVertexSet(long i, long value) {
    if (VertexSets()) VertexSets()[i] = value;
  }
  virtual long* NormalSets() const { return fMesh ? fMesh->normalSets : nullptr; }
  virtual long NormalSets(long i) const { return NormalSet(i); }
  virtual long NormalSet(long i) const { return NormalSets() ? NormalSets()[i] : -1; }
  virtual void SetNormalSet(long i, long value) {
    if (NormalSets()) NormalSets()[i] = value;
  }
  virtual void* Elem(long i) const {
    return fMesh && fMesh->elems ? reinterpret_cast<char*>(fMesh->elems) + i * ElementSize() : nullptr;
  }
  virtual void* GetElem(long i) const { return Elem(i); }
  // Bytes per element record: 40 and 8 per 32 groups of the capacity.
  virtual long ElementSize() const { return fMesh ? 40 + 8 * (fMesh->numbGroups / 32) : 48; }
  virtual DvrMaterial* Material(long i) const {
    return static_cast<unsigned long>(i) < static_cast<unsigned long>(fNumMaterials) ? &fMaterials[i] : nullptr;
  }
  virtual DvrMaterial* GetMaterial(long i) const { return Material(i); }
  // Renames the mesh's material; the record keeps its own name.
  virtual void SetMaterialName(long i, const char* name) {
    if (fMesh) fMesh->SetMaterialName(i, name);
  }
  virtual DvrTexture* Texture() { return &fTexture; }
  virtual DvrTexture* GetTexture(bool allocate) {
    if (fTexture.Record()) return &fTexture;
    return allocate ? AllocateTexture() : nullptr;
  }
  virtual DvrTexture* AllocateTexture() {
    if (!fMesh) return nullptr;
    fMesh->TexAlloc();
    fTexture.Set(fMesh->texture);
    return &fTexture;
  }
  // The mesh's answer; the cleaned name goes to buffer (cut to size - 1).
  virtual long AddGroupName(const char* name, long* index, char* buffer, long size) {
    if (!fMesh) return 0;
    BString cleaned;
    const long result = fMesh->AddGroupName(name, index, cleaned);
    if (size > 0 && buffer && result != 0) {
      std::strncpy(buffer, cleaned.c_str(), static_cast<size_t>(size - 1));
      buffer[size - 1] = '\0';
    }
    return result;
  }
  virtual const char* GroupName(long i) const { return fMesh ? fMesh->GroupName(i) : nullptr; }
  virtual void SetGroupName(long i, const char* name) {
    if (fMesh) fMesh->SetGroupName(i, name);
  }
  virtual void SetNumGroupNames(unsigned long n) {
    if (fMesh) fMesh->SetNumGroupNames(n);
  }
  virtual long MaxNumGroups() const { return fMesh ? fMesh->numbGroups : 0; }
  virtual GEOM* PrivateGeom() const { return fMesh; }

  // For a view whose mesh its owner has replaced and may have freed: the
  // view no longer reads the mesh (its records still delete the materials
  // they own).
  void ForgetMesh() {
    if (fOwnsMesh) return;
    fMesh = nullptr;
    fTexture.Set(nullptr);
  }

 private:
  // Clears every mesh slot that holds material: it is about to be deleted.
  void ForgetMaterial(const MEMaterial* material) {
    if (!fMesh || !material) return;
    for (long j = 0; j < fMesh->NumMaterials(); ++j)
      if (BGeomMaterial* slot = fMesh->Material(j))
        if (slot->fMtl == material) slot->fMtl = nullptr;
  }

  GEOM* fMesh;
  DvrTexture fTexture;
  DvrMaterial* fMaterials;
  long fNumMaterials;
  bool fOwnsMesh;
};
