#pragma once

#include "BArray.h"
#include "BGeomMaterial.h"
#include "BMutex.h"
#include "BString.h"
#include "BVertex.h"

class BBitArray;

// The polygon mesh record shared by every geometry user: counted memory
// blocks (MEM_) of vertices, corner vertex indices, elements, normals and
// texture data, plus a material list and a list of group names.
//
// Each array keeps its count in the mesh beside the block; after AllocMembers
// every count equals the element count of its block. Code reads and writes the
// arrays directly; element records are reached with ElemAt because their
// width depends on the group capacity.

// Texture coordinate.
struct T_VERTEX {
  float u, v;
};

// The run of the texture index list that belongs to one element.
struct TEXTURE_RANGE {
  long start;  // first entry in the texture index list
  long count;  // entries; 0 = the element has no texture coordinates
};

// Texture coordinates of a mesh; itself a counted block of one record.
struct GEOM_TEXTURE {
  T_VERTEX* tverts;        // counted block, numbTVerts entries
  long numbTVerts;
  long* tsets;             // counted block, texture vertex index per textured corner
  long numbTSets;
  TEXTURE_RANGE* tranges;  // counted block, one range per element
  long numbTRanges;
};

// Element types.
enum {
  GEOM_ELEM_POLY_O = 0,  // closed polygon ("fo" records, bridging quads)
  GEOM_ELEM_LINE = 1,    // open polyline
  GEOM_ELEM_POLY = 2,    // ordinary face
  GEOM_ELEM_POINTS = 3   // point set
};

// Element flag word bits.
enum : unsigned long {
  GEOM_ELEM_DELETED = 0x1,
  GEOM_ELEM_BACKFACING = 0x2,
  GEOM_ELEM_NO_GROUP = 0x8,
  GEOM_ELEM_MULTI_GROUP = 0x10,
  GEOM_ELEM_HIDDEN = 0x20
};

// Mesh flag word bits.
enum : unsigned long {
  GEOM_SELECTABLE = 0x1,
  GEOM_COPY_CLEARED = 0x2,        // cleared whenever a mesh is copied with its flags
  GEOM_POLYNORMALS_DIRTY = 0x4,
  GEOM_SHARED = 0x10
};

// CopyInternals / GEOM_Copy flags.
enum : long {
  GEOM_COPY_FLAGS = 0x1,      // copy the mesh flag word (without GEOM_COPY_CLEARED)
  GEOM_COPY_KEEP_MTLS = 0x2   // keep the host material pointers
};

// One element. The head is five 64-bit slots; one 64-bit group word per 32
// groups of the mesh's capacity follows it (group g: bit g % 32 of word g / 32,
// the upper 32 bits of a word unused). Records are GEOM::ElemRecordSize()
// bytes apart, so they are never copied by value.
struct ELEMENT {
  long start;             // first corner in the corner lists
  long numbSets;          // corner count
  unsigned long flags;    // GEOM_ELEM_ bits
  char type;              // GEOM_ELEM_ type
  unsigned short material;
  unsigned long smooth;   // smoothing group bits
  unsigned long groups[];
};
static_assert(sizeof(ELEMENT) == 40, "element head is five 64-bit slots");

// The last material index an element can hold (ELEMENT::material is 16
// bits): a reader meeting an element of a later material cannot keep it.
constexpr long GEOM_MAX_ELEM_MATERIAL = 65535;
static_assert(GEOM_MAX_ELEM_MATERIAL == static_cast<unsigned short>(~0u), "one index per value of the field");

class GEOM {
 public:
  // requestedGroups is rounded up to a multiple of 32, at least 32. A request
  // of 0 leaves the group name list without entries.
  explicit GEOM(int requestedGroups = 32);
  GEOM(const GEOM&) = delete;
  GEOM& operator=(const GEOM&) = delete;

  // Deletes the mesh; a null mesh is ignored.
  virtual void Destroy();
  // Brings every array to its count; without keepMtls the host material
  // pointers are cleared. 0; -2 vertices or normals could not be sized (the
  // counts fall back to what the blocks hold); -3 corner lists, -4 elements or
  // polygon normals, -5/-6/-7 texture vertices/indices/ranges, after each of
  // which the mesh has been emptied.
  virtual int AllocMembers(bool keepMtls);
  virtual int ReallocMembers(long elems, long verts, long sets, int sameTexture, int tsets,
                             int tverts);
  // Back to the empty state; 0 when the default normal could not be made.
  virtual int Empty();
  virtual GEOM_TEXTURE* TexEmpty();
  // Attaches a new empty texture record (replacing any earlier one); null on failure.
  virtual GEOM_TEXTURE* TexAlloc();
  virtual const char* GroupName(const long& i);
  virtual void SetGroupName(const long& i, const char* name);
  virtual long NumGroupNames();
  virtual void SetNumGroupNames(const unsigned long& n);
  virtual long FindGroupByName(const char* name);
  // Mask of the (cleaned) group, found or added, sign-extended from 32 bits;
  // its word index goes to *word and the cleaned name to cleaned. 0 when
  // nothing was found or added.
  virtual long AddGroupName(const char* name, long* word, BString& cleaned);
  virtual BArray<BGeomMaterial>& Materials();
  virtual void SetMaterials(const BArray<BGeomMaterial>& list);
  virtual BGeomMaterial* Material(const long& i);
  virtual long NumMaterials();
  virtual void SetMaterial(const long& i, const BGeomMaterial& m);
  virtual void SetMaterialMtl(const long& i, const void* mtl);
  virtual void SetMaterialName(const long& i, const char* name);
  virtual void SetNumMaterials(const unsigned long& n);
  virtual long AddMaterialName(const char* name);
  virtual void PurgeUnusedGroups();
  virtual void PurgeUnusedMaterials();
  virtual GEOM* Clone();
  virtual GEOM* CopyInternals(GEOM* source, long flags);
  virtual void ExpandNumbGroups(int n);
  virtual void InitializeUnusedVertIndexes();
  virtual BBitArray* UnusedVertIndexes();
  virtual ~GEOM();
  // Only the constructor calls this: it makes the arrays without releasing
  // earlier ones. 0, or -1 to -5 for the first array that could not be made.
  virtual int AllocNumbGroups(int n);

  // Group words per element record and bytes per record.
  long GroupWords() const { return numbGroups > 0 ? numbGroups / 32 : 0; }
  long ElemRecordSize() const { return static_cast<long>(sizeof(ELEMENT)) + 8 * GroupWords(); }
  ELEMENT* ElemAt(long i) const {
    return reinterpret_cast<ELEMENT*>(reinterpret_cast<char*>(elems) + i * ElemRecordSize());
  }

  VERTEX* verts;             // counted block, numbVerts entries
  long* parentVertIndexes;   // counted block or null: index in the mesh this one was extracted from
  long numbVerts;
  long* sets;                // counted block: vertex index per corner
  long numbSets;
  ELEMENT* elems;            // counted block of ElemRecordSize()-byte records
  long numbElems;
  GEOM_TEXTURE* texture;     // null when the mesh has no texture coordinates
  long numbGroups;           // group capacity
  unsigned long flags;       // GEOM_ mesh flag bits
  long numbVNormals;
  long* normalSets;          // counted block: normal index per corner
  VERTEX* vnormals;          // counted block, numbVNormals entries
  VERTEX* pnormals;          // counted block, one normal per element
  BMutex mutex;              // held by users that swap the vertex array; never locked here
  BArray<BGeomMaterial> materials;
  BArray<BString> groupNames;
  BBitArray* unusedVerts;    // one bit per vertex whose corners were redirected, or null

 private:
  void ReleaseArrays();
  // Replaces the element block by one of newWords group words per record,
  // reading records of oldWords words and keeping the group bits of slots
  // below keepSlots. false (nothing changed) when the block cannot be made.
  bool RebuildElems(long oldWords, long newWords, long keepSlots);
};

// Stateless maker of meshes and material entries.
class GEOM_Factory {
 public:
  virtual ~GEOM_Factory() {}
  virtual GEOM* CreateGeom(int requestedGroups);
  virtual BGeomMaterial* CreateGeomMaterial();
};

// Tolerance of every weld comparison; starts at 1e-5.
extern float gBaseWeldTolerance;

GEOM* GEOM_Alloc();
GEOM* GEOM_AllocNumbGroups(int requestedGroups);
void GEOM_Free(GEOM* geom);
// flags: GEOM_COPY_FLAGS, GEOM_COPY_KEEP_MTLS.
GEOM* GEOM_Copy(GEOM* source, long flags);
GEOM* GEOM_CopyInternals(GEOM* destination, GEOM* source, long flags);
GEOM* GEOM_Clone(GEOM* geom);
int GEOM_AllocMembers(GEOM* geom);
GEOM_TEXTURE* GEOM_TexAlloc();
void GEOM_TexFree(GEOM* geom);
VERTEX* GEOM_CopyVerts(VERTEX* verts, long n);
void GEOM_PurgeUnusedGroups(GEOM* geom);
// Repairs indices that point outside their arrays and polygon normals of the
// wrong length; 1 when the polygon normals were fine, 0 otherwise.
int GEOM_VerifyAndFix(GEOM* geom);
float GEOM_WeldTolerance();
void GEOM_SetWeldTolerance(float tolerance);
void GEOM_SetPolyNormalsDirty(GEOM* geom);
