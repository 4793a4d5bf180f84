/*
 * Attaches a mesh to the geometry and keeps what is derived from it in step: edge list, polygon
 * normals, crease data and vertex normals. SetGeom, Weld and RebuildLists share one path: they
 * drop the sort flags, TakeEdgeList discards the crease data and installs an edge list, and
 * VerifyNormalsVerify then checks the mesh and computes the normals, making crease data on the way
 * when creasing is on. The mFlags bits record which of these are valid and which arrays belong to
 * someone else.
 */
#include "MEGeom.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "BFile.h"
#include "GEOM_OBJ.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "GEOM_Normals.h"
#include "GEOM_Weld.h"
#include "MAT.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEScene.h"
#include "MESubdiv.h"

bool MEGeom::mObeyNormals = false;
int MEGeom::smGenCreaseMethod = 0;

namespace {

bool sForceComputeTangents = false;

// Brings a counted block to n entries: resized when it exists, made
// zero-filled otherwise. false when it does not hold n entries afterwards.
template <class T>
bool SizeBlock(T*& block, long n) {
  if (n < 0) return false;
  if (!block) {
    block = static_cast<T*>(MEM_Calloc(n, sizeof(T), 0));
    return block != nullptr;
  }
  void* b = MEM_TotalSize(block, n);
  if (!b) return false;
  // The block may have moved, so the caller's pointer is updated before the count is checked. On a
  // null result it is left as it was.
  block = static_cast<T*>(b);
  return MEM_NumbBlocks(b) == n;
}

// Takes the pointer by reference and nulls it, so that SizeBlock makes a fresh block next time
// instead of resizing a freed one.
template <class T>
void FreeBlock(T*& block) {
  MEM_Free(block);
  block = nullptr;
}

template <class T>
void EmptyBlock(T* block) {
  if (block) MEM_Empty(block);
}

// Restores the base library's weld tolerance when it goes out of scope.
class WeldToleranceGuard {
 public:
  // The tolerance is read here, so the guard has to be made before the tolerance is changed.
  WeldToleranceGuard() : fSaved(GEOM_WeldTolerance()) {}
  ~WeldToleranceGuard() { GEOM_SetWeldTolerance(fSaved); }
  WeldToleranceGuard(const WeldToleranceGuard&) = delete;
  WeldToleranceGuard& operator=(const WeldToleranceGuard&) = delete;

 private:
  float fSaved;
};

}  // namespace

void MEGeomSetForceComputeTangents(bool on) { sForceComputeTangents = on; }

bool MEGeomGetForceComputeTangents() { return sForceComputeTangents; }

// Starts without a mesh, with creasing and the angle test on at 80 degrees, so attaching a mesh
// with elements makes crease data unless the caller puts that off.
MEGeom::MEGeom()
    : mGeom(nullptr),
      mCurElem(nullptr),
      mCurTRange(nullptr),
      mSavedVerts(nullptr),
      mTransformedVerts(nullptr),
      mVertNormals(nullptr),
      mPolyNormals(nullptr),
      mPolyCenters(nullptr),
      mVertColors(nullptr),
      mVertTangents(nullptr),
      mVertBinormals(nullptr),
      mRefPoints(8, 4),
      mWeldedNormals(nullptr),
      mSavedPositions(nullptr),
      mSavedNormals(nullptr),
      mSavedTangents(nullptr),
      mSavedBinormals(nullptr),
      mCurSets(nullptr),
      mCurNormalSets(nullptr),
      mCurTSets(nullptr),
      mCurPoly(0),
      mFlags(kCreaseAngleTest | kCreasingEnabled),
      mCreaseAngle(80.0f),
      mCurVertIndex(0),
      mCurNumVerts(0),
      mBorrowedGeom(false),
      mSubdiv(nullptr),
      mFaceOriginMap(8, 4),
      mVertChildMap(8, 4),
      mQuadVertIndices(nullptr),
      mTriVertIndices(nullptr),
      mPolyIndices(nullptr),
      mLineIndices(nullptr),
      mPointIndices(nullptr),
      mQuadPolyIndices(nullptr),
      mTriPolyIndices(nullptr),
      mNumQuads(0),
      mNumTris(0),
      mNumPolys(0),
      mNumLines(0),
      mNumPoints(0),
      mQuadSets(8, 4),
      mTriSets(8, 4),
      mPolySets(8, 4),
      mLineSets(8, 4),
      mPointSets(8, 4),
      mCreaseTVerts(nullptr),
      mCreaseSets(nullptr),
      mCreaseVertOrigins(nullptr),
      mNumCreaseVerts(0) {
  // Catmull-Clark.
  mSubdiv = new MESubdiv(1);
}

// SetGeom reads and frees the members of the previous mesh, so the delegated constructor has to
// null them first.
MEGeom::MEGeom(GEOM* mesh) : MEGeom() { SetGeom(mesh, true); }

// Frees what the geometry owns. A borrowed mesh and external normal arrays belong to others and
// are left alone; FreeCreaseArrays makes the same distinction for the crease arrays.
MEGeom::~MEGeom() {
  ClearPolyCenters();
  FreeCreaseArrays();
  if (mGeom && !mBorrowedGeom) GEOM_Free(mGeom);
  mGeom = nullptr;
  if (!(mFlags & kExternalNormals)) {
    FreeBlock(mVertNormals);
    FreeBlock(mPolyNormals);
  }
  FreeBlock(mWeldedNormals);
  FreeBlock(mTransformedVerts);
  FreeBlock(mVertTangents);
  FreeBlock(mVertBinormals);
  FreeSortedBuffers();
  if (mSubdiv) mSubdiv->Clear();
  delete mSubdiv;
  mSubdiv = nullptr;
  FreeBlock(mSavedPositions);
  FreeBlock(mSavedNormals);
  FreeBlock(mSavedTangents);
  FreeBlock(mSavedBinormals);
}

void MEGeom::FreeCreaseArrays() {
  mFlags &= ~static_cast<uint64_t>(kCreaseDataValid);
  if (mFlags & kCreaseArraysBorrowed) {
    mCreaseTVerts = nullptr;
    mCreaseSets = nullptr;
    mCreaseVertOrigins = nullptr;
  } else {
    FreeBlock(mCreaseTVerts);
    FreeBlock(mCreaseSets);
    FreeBlock(mCreaseVertOrigins);
  }
  // NumVerts(true) adds this count, so a stale value would let indices run past the mesh's own
  // vertices.
  mNumCreaseVerts = 0;
}

// These arrays come from new[], so they must not go through FreeBlock. The pointers are nulled so
// that a second call deletes nothing.
void MEGeom::FreeSortedBuffers() {
  delete[] mQuadVertIndices;
  delete[] mTriVertIndices;
  delete[] mPolyIndices;
  delete[] mLineIndices;
  delete[] mPointIndices;
  delete[] mQuadPolyIndices;
  delete[] mTriPolyIndices;
  mQuadVertIndices = mTriVertIndices = mPolyIndices = mLineIndices = mPointIndices = nullptr;
  mQuadPolyIndices = mTriPolyIndices = nullptr;
}

MEGeom* MEGeom::Clone(bool copyMesh) {
  // A copy too large for the memory there is goes whole.
  std::unique_ptr<MEGeom> clone(new MEGeom());
  // The clone has no crease or sorted arrays yet, so the bits that vouch for them are left out.
  // Flags and crease angle are set before SetGeom because the normals it computes depend on them.
  clone->mFlags = mFlags & ~static_cast<uint64_t>(kCreaseDataValid | kSortedDataValid);
  clone->mCreaseAngle = mCreaseAngle;
  if (mGeom) clone->SetGeom(mGeom, copyMesh);
  GEOM_VerifyAndFix(clone->mGeom);
  return clone.release();
}

// The first check lets the normals be computed from a repaired mesh; the second covers what making
// normals and crease data did to it. The chain stops at the first step that fails.
bool MEGeom::VerifyNormalsVerify() {
  return GEOM_VerifyAndFix(mGeom) && ComputeAllNormals() && GEOM_VerifyAndFix(mGeom);
}

int MEGeom::SetGeom(GEOM* mesh, bool copy, MEGeomEdges* built, bool creasesLater) {
  // Going on with the mesh already held would free it below when it is owned, and then attach the
  // freed pointer.
  if (mesh && !copy && mesh == mGeom) return 0;
  ClearEdgeSmoothing();
  // The copy is made before the old mesh goes: mesh may be that mesh.
  GEOM* copied = nullptr;
  if (mesh && copy) {
    copied = GEOM_Copy(mesh, GEOM_COPY_KEEP_MTLS);
    GEOM_VerifyAndFix(copied);
  }
  if (mGeom && !mBorrowedGeom) GEOM_Free(mGeom);
  mGeom = nullptr;
  // Both describe the mesh that has gone. With the depth at 0, a leftover RestoreOrigVertArray
  // does nothing to the new one.
  mSavedVerts = nullptr;
  mTemporaryDepth = 0;
  SetCurrentPoly(-1);
  if (copy) {
    mGeom = copied;
    mBorrowedGeom = false;
  } else {
    mGeom = mesh;
    mBorrowedGeom = mesh != nullptr;
  }
  if (mesh && !mGeom) return -1;
  mFlags &= ~static_cast<uint64_t>(kSortedDataValid | kHasTranslucent);
  // A given list was made from the caller's mesh. A copy has been through GEOM_VerifyAndFix and
  // may differ from it, so its list is made anew.
  TakeEdgeList(copy ? nullptr : built);
  // ComputeAllNormals reads this during the next call. It is reset straight afterwards so that
  // later recomputations make their crease data as usual.
  mCreasesLater = creasesLater;
  const bool verified = VerifyNormalsVerify();
  mCreasesLater = false;
  return verified ? 0 : -1;
}

int MEGeom::ReadWavefront(const char* path, int (*progress)(float)) {
  BFile* file = BFile::OpenFile(path, BFile::kOpenRead, BFile::msUseCompression);
  if (!file) return -1;
  GEOM* mesh = GEOM_ReadObjFile(file, progress);
  file->Close();
  delete file;
  if (!mesh) return -1;
  if (mesh->NumMaterials() == 0) GEOM_MakeDefaultMaterial(mesh);
  GEOM_PurgeUnusedMaterials(mesh);
  SetGeom(mesh, false);
  // SetGeom took the mesh as borrowed. Clearing the mark hands it over without a copy, and the
  // destructor or the next attach then frees it.
  mBorrowedGeom = false;
  return 0;
}

void MEGetExtension(char* path, char* out) {
  if (!path || !out) return;
  const char* dot = std::strrchr(path, '.');
  if (!dot) {
    out[0] = '\0';
    return;
  }
  // "a.tar.gz" gives "gz". The caller's buffer must have room for that text and its terminator.
  std::strcpy(out, dot + 1);
}

long MEGeom::NumVerts(bool withCreaseVerts) {
  if (!mGeom) return 0;
  // With 100 mesh vertices and 5 crease vertices this is 105 or 100; indices 100 to 104 are the
  // crease vertices.
  return mGeom->numbVerts + (withCreaseVerts ? mNumCreaseVerts : 0);
}

int MEGeom::NumPolys() { return mGeom ? static_cast<int>(mGeom->numbElems) : 0; }

VERTEX* MEGeom::Verts() { return mGeom ? mGeom->verts : nullptr; }

VERTEX* MEGeom::TransformedVerts() { return mGeom ? mTransformedVerts : nullptr; }

VERTEX* MEGeom::Vertex(int i) {
  if (!mGeom || !mGeom->verts || i < 0 || i >= NumVerts(true)) return nullptr;
  return &mGeom->verts[i];
}

VERTEX* MEGeom::VertNormals() { return mGeom ? mVertNormals : nullptr; }

VERTEX* MEGeom::VertTangents() { return mGeom ? mVertTangents : nullptr; }

VERTEX* MEGeom::VertBinormals() { return mGeom ? mVertBinormals : nullptr; }

VERTEX* MEGeom::VertNormal(int i) {
  if (!mGeom || !mVertNormals || i < 0 || i >= NumVerts(true)) return nullptr;
  return &mVertNormals[i];
}

// The caller must keep i within the element count; just the mesh and the array are tested here.
VERTEX* MEGeom::PolyNormal(int i) {
  if (!mGeom || !mPolyNormals) return nullptr;
  return &mPolyNormals[i];
}

// Maps any vertex index back to a mesh vertex. With 100 mesh vertices, index 42 stays 42, and
// index 103 is crease vertex 3, whose origin is entry 3 of mCreaseVertOrigins. An index outside
// both ranges gives 0, which a caller cannot tell from vertex 0.
int MEGeom::OrigVertIndex(int i) {
  if (!mGeom || i < 0) return 0;
  if (i < mGeom->numbVerts) return i;
  const long k = i - mGeom->numbVerts;
  if (k < mNumCreaseVerts && mCreaseVertOrigins) return static_cast<int>(mCreaseVertOrigins[k]);
  return 0;
}

// Changes the count alone: the arrays that are indexed up to NumVerts(true) must hold that many
// entries.
void MEGeom::SetNumbCreaseVerts(int n) { mNumCreaseVerts = n; }

void MEGeom::FillRefPoints(VERTEX* points, int n) {
  const long count = n > 0 ? n : 0;
  // The list is resized just when its capacity is too small. Null points with a positive n still
  // set the count, leaving the entries for the caller to fill.
  if (mRefPoints.fCapacity < count && !mRefPoints.Resize(count, true)) return;
  mRefPoints.fCount = count;
  if (points && n > 0) std::memcpy(mRefPoints.fItems, points, sizeof(VERTEX) * count);
}

void MEGeom::FillRefPointsFromFloatBuffer(float* xyz, int n) {
  // n counts points, not floats, and the buffer must be laid out like an array of VERTEX.
  FillRefPoints(reinterpret_cast<VERTEX*>(xyz), n);
}

long MEGeom::NumGeomMaterials() { return mGeom ? mGeom->NumMaterials() : 0; }

const char* MEGeom::MaterialName(int i) {
  if (!mGeom || i < 0 || i >= mGeom->NumMaterials()) return nullptr;
  const long k = i;
  return mGeom->Material(k)->Name();
}

MEMaterial* MEGeom::MaterialPointer(int i) {
  if (!mGeom || i < 0 || i >= mGeom->NumMaterials()) return nullptr;
  const long k = i;
  // The cast checks nothing, so whatever SetMaterialPointer stored here must really be an
  // MEMaterial.
  return static_cast<MEMaterial*>(mGeom->Material(k)->fMtl);
}

void MEGeom::SetMaterialPointer(int i, void* material) {
  if (!mGeom || i < 0 || i >= mGeom->NumMaterials()) return;
  const long k = i;
  mGeom->SetMaterialMtl(k, material);
}

// Pairs materials by index, not by name, and stops at the shorter list: from 5 materials to 3,
// indices 0 to 2 are copied.
void MEGeom::CopyMaterialPointersSynced(MEGeom* from, MEGeom* to) {
  if (!from || !to) return;
  const long n = from->NumGeomMaterials();
  const long m = to->NumGeomMaterials();
  for (long i = 0; i < n && i < m; ++i) {
    to->SetMaterialPointer(static_cast<int>(i), from->MaterialPointer(static_cast<int>(i)));
  }
}

bool MEGeom::VerifyGeomMaterials() { return mGeom != nullptr; }

bool MEGeom::GetBounds(float* minX, float* minY, float* minZ, float* maxX, float* maxY,
                       float* maxZ, float* cX, float* cY, float* cZ) {
  if (!mGeom) {
    // Without a mesh the outputs become zero rather than staying unset; a null output is one the
    // caller does not want.
    float* outs[9] = {minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ};
    for (float* o : outs) {
      if (o) *o = 0.0f;
    }
    return false;
  }
  GEOM_Bounds(mGeom, minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ, true);
  return true;
}

VERTEX* MEGeom::AllocTransformedVerts() {
  if (!mGeom) return nullptr;
  // The size follows the crease vertex count, which changes with the crease data, so Transform
  // asks for the block on each call.
  if (!SizeBlock(mTransformedVerts, NumVerts(true))) return nullptr;
  return mTransformedVerts;
}

void MEGeom::Transform(float m[4][4]) {
  if (!AllocTransformedVerts() || !mGeom->verts) return;
  MAT_VertTransform(mGeom->verts, mTransformedVerts, NumVerts(true), m);
}

void MEGeom::NotifySceneChanged() {
  MEScene* scene = MEScene::CurrentScene();
  if (!scene) return;
  scene->fFlags |= MEScene::kChanged;
  scene->SetNeedsShadowRedraw(true);
}

void MEGeom::Scale(float s) {
  if (mGeom) GEOM_Scale(mGeom, s);
  mFlags |= kChangedByEdit;
  NotifySceneChanged();
}

void MEGeom::Center() {
  if (mGeom) GEOM_Center(mGeom);
  mFlags |= kChangedByEdit;
  NotifySceneChanged();
}

void MEGeom::Weld(float tolerance) {
  if (!mGeom) return;
  {
    // The inner scope puts the old tolerance back before the edge list and normals are remade.
    WeldToleranceGuard keep;
    GEOM_SetWeldTolerance(tolerance);
    GEOM_Weld(mGeom, nullptr, nullptr, nullptr);
  }
  // Welding can change which vertices the corners name, so everything built on them is remade:
  // sorted batches are marked stale, then the edge list, which also drops the crease data, then
  // the normals.
  mFlags &= ~static_cast<uint64_t>(kSortedDataValid | kHasTranslucent);
  BuildEdgeList();
  VerifyNormalsVerify();
  mFlags |= kChangedByEdit;
  NotifySceneChanged();
}

void MEGeom::Empty() {
  if (!mGeom) return;
  mGeom->Empty();
  EmptyBlock(mSavedVerts);
  EmptyBlock(mTransformedVerts);
  if (!(mFlags & kExternalNormals)) {
    EmptyBlock(mVertNormals);
    EmptyBlock(mPolyNormals);
  }
  SetCurrentPoly(-1);
}

int MEGeom::SetSizeFor(int numVerts, int numPolys, int numCorners, int numTexVerts) {
  if (mGeom) {
    // Texture corners get as many entries as vertex corners, or none when there are no texture
    // vertices.
    mGeom->ReallocMembers(numPolys, numVerts, numCorners, 0, numTexVerts > 0 ? numCorners : 0,
                          numTexVerts);
    if (numTexVerts == 0) GEOM_TexFree(mGeom);
    SetCurrentPoly(-1);
  }
  // Transformed vertices are optional and resized just when they exist, whereas missing normal
  // blocks are made. With external normals the caller sizes its own arrays.
  if (mTransformedVerts) SizeBlock(mTransformedVerts, numVerts);
  if (!(mFlags & kExternalNormals)) {
    if (!SizeBlock(mVertNormals, numVerts)) return -1;
    if (!SizeBlock(mPolyNormals, numPolys)) return -1;
  }
  return 0;
}

void MEGeom::ComputePolyCentroids(VERTEX* centres, T_VERTEX* uvCentres) {
  if (centres && mGeom && mGeom->numbElems > 0) GEOM_CalcPolyCentroids(mGeom, centres, uvCentres);
}

void MEGeom::ClearSubdiv() {
  if (mSubdiv) mSubdiv->Clear();
}

bool MEGeom::ComputeAllNormals() {
  // Nothing to compute counts as success, so that VerifyNormalsVerify does not fail on an empty
  // mesh or on external normals.
  if (!mGeom || mGeom->numbElems == 0 || (mFlags & kExternalNormals)) return true;
  if (!SizeBlock(mPolyNormals, mGeom->numbElems)) return false;
  // Crease data changes neither the mesh's own positions nor its corners.
  if (!mPolyNormalsCurrent && GEOM_CalcPolyNormals(mGeom, mPolyNormals) == -1) return false;
  ClearWeldedNormals();
  // True when creasing is on and no crease data is valid: of the two bits, 0x80 alone passes,
  // while 0x81 has its data already and 0 wants none.
  if ((mFlags & (kCreaseDataValid | kCreasingEnabled)) == kCreasingEnabled) {
    // The normals come with the crease data, which the caller then makes.
    if (mCreasesLater) return true;
    // GenerateCreaseData ends by asking for the normals again. The flag lets that inner call reuse
    // the polygon normals just computed instead of repeating the work.
    mPolyNormalsCurrent = true;
    GenerateCreaseData(nullptr);
    mPolyNormalsCurrent = false;
  } else if (mNumCreaseVerts <= 0) {
    ComputeNonCreasedNormals();
  } else {
    EnsureVertNormalBlock();
    ComputeCreasedNormals(nullptr, nullptr, false);
  }
  return true;
}

// Chooses between crease data, plain and creased normals as ComputeAllNormals does, but computes
// no polygon normals first, so those must be up to date. The argument is not used.
int MEGeom::MakeVertexNormals(EDGELIST*) {
  if (!mGeom) return -1;
  ClearWeldedNormals();
  if (!(mFlags & kExternalNormals)) {
    if ((mFlags & (kCreaseDataValid | kCreasingEnabled)) == kCreasingEnabled) {
      GenerateCreaseData(nullptr);
    } else if (mNumCreaseVerts <= 0) {
      ComputeNonCreasedNormals();
    } else {
      EnsureVertNormalBlock();
      ComputeCreasedNormals(nullptr, nullptr, false);
    }
  }
  return 0;
}

// For a mesh that was edited in place, where SetGeom with the same pointer returns at once.
// BuildEdgeList comes first because it drops the crease data, which the normals then make from the
// new edges.
bool MEGeom::RebuildLists() {
  mFlags &= ~static_cast<uint64_t>(kSortedDataValid | kHasTranslucent);
  BuildEdgeList();
  return VerifyNormalsVerify();
}

void MEGeom::SetUseExternalNormals(bool on) {
  if (on) {
    // The arrays are the geometry's own just until the flag is set. On a repeated call they are
    // the scene engine's and must not be freed.
    if (!(mFlags & kExternalNormals)) {
      FreeBlock(mVertNormals);
      FreeBlock(mPolyNormals);
    }
    mFlags |= kExternalNormals;
  } else {
    mFlags &= ~static_cast<uint64_t>(kExternalNormals);
  }
}

void MEGeom::ClearEdgeSmoothing() { FreeCreaseArrays(); }

void MEGeom::ClearWeldedNormals() { FreeBlock(mWeldedNormals); }

void MEGeom::ClearPolyCenters() { FreeBlock(mPolyCenters); }

void MEGeom::SetTemporaryVertArray(VERTEX* verts) {
  if (!mGeom) return;
  mGeom->mutex.Lock();
  ++mTemporaryDepth;
  // Nested calls keep the first saved pointer, the mesh's own array. Saving again would store a
  // temporary array and lose the real one.
  if (!mSavedVerts) mSavedVerts = mGeom->verts;
  mGeom->verts = verts;
}

void MEGeom::RestoreOrigVertArray() {
  // A draw whose set-up ended before it installed an array still ends with
  // a restore: that one must not give up a hold that someone else took.
  if (!mGeom || mTemporaryDepth == 0) return;
  --mTemporaryDepth;
  // After two nested Sets, the first Restore already brings the mesh's own array back; the second
  // finds nothing saved and just gives up its hold on the mutex.
  if (mSavedVerts) {
    mGeom->verts = mSavedVerts;
    mSavedVerts = nullptr;
  }
  mGeom->mutex.Unlock();
}

namespace {

// The number of edges the edge list of g gets from its element sides, found
// the way MEEdgeList::AddEdge pairs them (a side joins the newest open edge
// of its two vertices that another polygon made), on records a third the
// size of the list's own. Elements whose corners lie outside the corner list
// make none. -1 when a side names a vertex outside the mesh: such meshes are
// left to the list.
long CountMeshEdges(const GEOM* g) {
  const long nv = g->numbVerts, ne = g->numbElems, numSets = g->numbSets;
  // Vertex, polygon and record numbers are kept in 32 bits to hold the records small, so larger
  // meshes are declined.
  if (nv > INT32_MAX || ne > INT32_MAX || numSets > INT32_MAX || !g->sets) return -1;
  struct Record {
    int32_t v1, v2;
    int32_t poly;                // -1 once a second polygon has joined
    int32_t nextAt1, nextAt2;    // the record made before at v1 and at v2
  };
  // newest[v] heads a chain of the records that touch v, newest first. From each record the chain
  // goes on through nextAt1 or nextAt2, depending on which end v is.
  std::vector<int32_t> newest(static_cast<size_t>(nv), -1);
  std::vector<Record> records;
  records.reserve(static_cast<size_t>(numSets));
  auto side = [&](int32_t a, int32_t b, int32_t p, bool merge) {
    // A polygon whose last corner repeats its first has a closing side from a vertex to itself,
    // which is no edge.
    if (a == b) return;
    if (merge) {
      for (int32_t r = newest[static_cast<size_t>(a)]; r >= 0;) {
        Record& e = records[static_cast<size_t>(r)];
        // Joining closes the record, so a third polygon on the same two vertices starts a new one.
        // Triangles 0, 1, 2 and 2, 1, 3 give 5 records: three from the first, then side 2-1 joins
        // 1-2, and 1-3 and 3-2 are added.
        if ((e.v1 == b || e.v2 == b) && e.poly >= 0 && e.poly != p) {
          e.poly = -1;
          return;
        }
        r = e.v1 == a ? e.nextAt1 : e.nextAt2;
      }
    }
    const int32_t index = static_cast<int32_t>(records.size());
    records.push_back(Record{a, b, p, newest[static_cast<size_t>(a)], newest[static_cast<size_t>(b)]});
    newest[static_cast<size_t>(a)] = index;
    newest[static_cast<size_t>(b)] = index;
  };
  for (long p = 0; p < ne; ++p) {
    const ELEMENT* e = g->ElemAt(p);
    const long n = e->numbSets;
    if (n < 2) continue;
    // Written as a subtraction so that start + n is never formed, which could overflow for a
    // damaged element.
    if (e->start < 0 || e->start > numSets - n) continue;
    const long* v = g->sets + e->start;
    for (long k = 0; k < n; ++k)
      if (v[k] < 0 || v[k] >= nv) return -1;
    const bool merge = e->type == GEOM_ELEM_POLY_O || e->type == GEOM_ELEM_POLY;
    const int32_t poly = static_cast<int32_t>(p);
    int32_t prev = static_cast<int32_t>(v[0]);
    for (long k = 1; k < n; ++k) {
      const int32_t w = static_cast<int32_t>(v[k]);
      if (w == prev) continue;
      side(prev, w, poly, merge);
      prev = w;
    }
    if (merge) side(static_cast<int32_t>(v[n - 1]), static_cast<int32_t>(v[0]), poly, true);
  }
  return static_cast<long>(records.size());
}

}  // namespace

void MEGeom::MakeEdgeList(const GEOM* mesh, MEGeomEdges& out) {
  MEEdgeList& list = out.list;
  uint64_t* kinds = &out.kinds;
  *kinds = 0;
  out.fromElements = false;
  list.Begin(static_cast<unsigned int>(mesh->numbVerts));
  if (mesh->numbVerts < 2 || mesh->numbElems == 0) {
    list.End();
    return;
  }
  // Every edge of a mesh whose sides all name its vertices has a link at
  // each end. With the room made once, a big mesh's list is not copied each
  // time it outgrows a vertex count's worth of edges, nor again at the end.
  const long expected = CountMeshEdges(mesh);
  // Twice the count must still fit in 32 bits, hence the halved limit. When the count is 0 or -1,
  // the list grows as edges are added.
  if (expected > 0 && expected <= INT32_MAX / 2) list.Reserve(expected, 2 * expected);
  const long numSets = mesh->numbSets;
  for (long p = 0; p < mesh->numbElems; ++p) {
    const ELEMENT* elem = mesh->ElemAt(p);
    const int n = static_cast<int>(elem->numbSets);
    if (n < 2) continue;
    const char type = elem->type;
    if (type == GEOM_ELEM_LINE) *kinds |= kHasLines;
    if (type == GEOM_ELEM_POINTS) *kinds |= kHasPoints;
    // Corners outside the corner list would be read from beyond it.
    if (elem->start < 0 || elem->start > numSets - n) continue;
    const bool merge = type == GEOM_ELEM_POLY_O || type == GEOM_ELEM_POLY;
    const long* sets = mesh->sets + elem->start;
    const unsigned int pu = static_cast<unsigned int>(p);
    // A run of one vertex is one corner: the side leaving it starts at the
    // run's last corner. The normal indices are not kept by the list.
    long prevVert = sets[0];
    for (int k = 1; k < n; ++k) {
      const long v = sets[k];
      if (v == prevVert) continue;
      // Corners 5, 5, 7 add the side 5 to 7 with corner numbers 1 and 2.
      list.AddEdge(static_cast<unsigned int>(prevVert), static_cast<unsigned int>(v), pu, 0, 0, k - 1, k, merge);
      prevVert = v;
    }
    // Just polygons are closed, from corner n - 1 back to corner 0; lines and points stay open,
    // and their sides are added with merge off.
    if (merge) {
      list.AddEdge(static_cast<unsigned int>(sets[n - 1]), static_cast<unsigned int>(sets[0]), pu, 0, 0, n - 1, 0,
                   true);
    }
  }
  list.End();
  out.fromElements = true;
}

namespace {

// Exchanges these three arrays and leaves any other member of the two lists as it is.
void SwapArrays(MEEdgeList& a, MEEdgeList& b) {
  a.mEdges.Swap(b.mEdges);
  a.mVertFirstLink.Swap(b.mVertFirstLink);
  a.mLinks.Swap(b.mLinks);
}

}  // namespace

int MEGeom::BuildEdgeList() { return TakeEdgeList(nullptr); }

int MEGeom::TakeEdgeList(MEGeomEdges* built) {
  if (!mGeom) return -1;
  // The crease vertices were split along the old edges, so they cannot outlive the old list.
  ClearEdgeSmoothing();
  MEGeomEdges made;
  if (!built) {
    // Made in the geometry's own arrays, as they stand.
    SwapArrays(mEdgeList, made.list);
    MakeEdgeList(mGeom, made);
    built = &made;
  }
  SwapArrays(mEdgeList, built->list);
  const uint64_t kinds = built->kinds;
  const bool fromElements = built->fromElements;
  // A mesh with too few vertices or no elements had none of its elements walked, so the line and
  // point bits and the cursor stay as they were.
  if (fromElements) {
    mFlags &= ~static_cast<uint64_t>(kHasLines | kHasPoints);
    mFlags |= kinds;
    // The cursor ends where walking the elements leaves it: on the last.
    mCurVertIndex = -1;
    SetCurrentPoly(static_cast<int>(mGeom->numbElems - 1));
  }
  return 0;
}
