#pragma once

#include <cstdint>

#include "BArray.h"
#include "BVertex.h"
#include "GEOM.h"
#include "MEEdgeList.h"
#include "MEVertSmoothingList.h"

class BBitArray;
class BMapIntToInt;
class BThread;
class MEMaterial;
class MESubdiv;
class MEFTFace;
struct FT_GlyphSlotRec_;
struct FT_LibraryRec_;
struct EDGELIST;

struct MEGeomEdges;

// The mesh engine's drawable geometry: one GEOM mesh plus what drawing and
// rendering need on top of it (vertex and polygon normals, crease vertices,
// tangents, an edge list, sorted element batches, a polygon-vertex cursor and
// the subdivision state). Every member is public: the scene engine reads and
// writes several of them directly.
//
// Per-vertex arrays hold the mesh's numbVerts vertices followed by the crease
// vertices (mNumCreaseVerts of them).
class MEGeom {
 public:
  // Flag bits.
  enum : uint64_t {
    kCreaseDataValid = 0x1,
    kCreaseAngleTest = 0x2,
    kChangedByEdit = 0x4,      // set by Scale, Center and Weld
    kExternalNormals = 0x8,    // the scene engine supplies and frees the normal arrays
    kSortedDataValid = 0x10,
    kHasTranslucent = 0x20,
    kCreaseArraysBorrowed = 0x40,
    kCreasingEnabled = 0x80,
    kHasLines = 0x100,
    kHasPoints = 0x200,
    kCreaseDebugDump = 0x400
  };

  enum E_SubdivScheme { kSubdivCatmullClark = 0 };

  // One polygon's view of one edge: its corner vertices, explicit normal
  // indices and texture indices at the edge's two ends.
  struct PolyLineVert {
    void Set(MEGeom* geom, MEEdge& edge, int side);
    MEEdge* edge = nullptr;
    int32_t side = 0;        // 0 for the edge's first polygon, 1 for its second
    int32_t polygon = -1;
    int32_t smoothing = 0;   // lower 32 smoothing bits
    int32_t firstVert = -1;
    int32_t secondVert = -1;
    int32_t firstNormal = -1;
    int32_t secondNormal = -1;
    int32_t firstTexture = -1;
    int32_t secondTexture = -1;
  };

  // One run of sorted elements with equal keys.
  struct SetState {
    SetState() : count(0), materialKey(0), translucencyKey(0) {}
    int count;
    int materialKey;
    int translucencyKey;
  };

  MEGeom();
  // Owns a copy of mesh.
  explicit MEGeom(GEOM* mesh);
  virtual ~MEGeom();
  MEGeom(const MEGeom&) = delete;
  MEGeom& operator=(const MEGeom&) = delete;

  // A new geometry with these flags (less crease and sort validity) and
  // crease angle; with copyMesh it owns a copy of the mesh, else borrows it.
  MEGeom* Clone(bool copyMesh);

  // Attaches mesh: a copy the geometry owns, or the mesh itself, borrowed.
  // 0; -1 for null, a failed copy, or failed verification or normals. A
  // borrowed mesh's edge list may be given, made by MakeEdgeList from the
  // mesh as it is now: it is taken (built is left with the geometry's old
  // arrays) instead of being made again. With creasesLater the caller makes
  // the crease data next (GenerateCreaseData with its own edge record), so
  // none is made here only to be replaced: until then the crease data is not
  // valid and, with creasing on, the vertex normals are not made either.
  int SetGeom(GEOM* mesh, bool copy, MEGeomEdges* built = nullptr, bool creasesLater = false);
  // Reads an OBJ file into an owned mesh. 0; -1 when the file cannot be
  // opened or holds no mesh.
  int ReadWavefront(const char* path, int (*progress)(float));

  // Sizes and arrays; 0 or null without a mesh.
  long NumVerts(bool withCreaseVerts);
  int NumPolys();
  VERTEX* Verts();
  VERTEX* TransformedVerts();
  VERTEX* Vertex(int i);
  VERTEX* VertNormals();
  VERTEX* VertTangents();
  VERTEX* VertBinormals();
  VERTEX* VertNormal(int i);
  VERTEX* PolyNormal(int i);
  int OrigVertIndex(int i);
  void SetNumbCreaseVerts(int n);
  void FillRefPoints(VERTEX* points, int n);
  void FillRefPointsFromFloatBuffer(float* xyz, int n);

  // Materials of the mesh.
  long NumGeomMaterials();
  const char* MaterialName(int i);
  MEMaterial* MaterialPointer(int i);
  void SetMaterialPointer(int i, void* material);
  static void CopyMaterialPointersSynced(MEGeom* from, MEGeom* to);
  bool VerifyGeomMaterials();

  // Whole-mesh operations.
  bool GetBounds(float* minX, float* minY, float* minZ, float* maxX, float* maxY, float* maxZ,
                 float* cX, float* cY, float* cZ);
  VERTEX* AllocTransformedVerts();
  void Transform(float m[4][4]);
  void Scale(float s);
  void Center();
  // Welds with the given tolerance; the base library's weld tolerance is
  // left as it was.
  void Weld(float tolerance);
  void Empty();
  int SetSizeFor(int numVerts, int numPolys, int numCorners, int numTexVerts);
  void ComputePolyCentroids(VERTEX* centres, T_VERTEX* uvCentres);
  void ClearSubdiv();

  // Normals.
  bool ComputeAllNormals();
  int MakeVertexNormals(EDGELIST* edges);
  bool RebuildLists();
  void SetUseExternalNormals(bool on);
  void ClearEdgeSmoothing();
  void ClearWeldedNormals();
  void ClearPolyCenters();

  // Tangents and the unmorphed (pre-munge) state.
  // One tangent and binormal per vertex, crease vertices included, from the
  // texture coordinates of the mesh's own corners. 0; -1 when the mesh has no
  // texture record (every vertex then keeps the frame (1,0,0), (0,1,0)).
  // Reads only the mesh and writes only the tangent and binormal arrays, so it
  // may run on a worker while the normals are computed.
  int ComputeTangents();
  // One basis per mesh vertex (numbVerts entries, the caller's array): the
  // vertex normal and two vectors from it and the vertex's first edge.
  void ComputeVertLocalBases(BASIS3D* bases, bool recomputeNormals, bool rebuildEdgeList);
  // Keeps the positions, vertex normals, tangents and binormals as the
  // saved state.
  void SavePreMunge();
  // Recomputes normals and tangents, repairs degenerate frames and saves.
  void ComputeAndSavePreMunge();
  // An object-space delta of vertex into its saved frame (normal, tangent,
  // binormal components), with the scales sx, sy, sz divided out first.
  void BasisTransformDeltaToTangentSpace(int vertex, float sx, float sy, float sz, VERTEX& delta);
  // The inverse: a delta in the saved frame back to object space, scaled.
  void BasisTransformDeltaFromTangentSpace(int vertex, float sx, float sy, float sz, VERTEX& delta);

  // Temporary vertex array; each Set is paired with one Restore on the same
  // thread, and the mesh's mutex is held in between.
  void SetTemporaryVertArray(VERTEX* verts);
  void RestoreOrigVertArray();

  // Polygon-vertex cursor.
  void SetCurrentPoly(int poly);
  int BeginPolyVertexLoop(int poly);
  VERTEX* NextPolyVert();
  VERTEX* CurPolyVert();
  VERTEX* CurPolyVertNormalPerVert();
  float* CurPolyVertexColorPerVert();
  bool CurPolyVertTexCoord(float& u, float& v);
  VERTEX* CurPolyVertCoords();
  int CurPolyMaterialIndex();
  void* CurrentPolyMaterial();
  VERTEX* CurPolyNormal();
  T_VERTEX* CurPolyTVerts();
  T_VERTEX* CurPolyTVertex(int k);
  bool CurPolyTexCoords(float* us, float* vs, int n);
  bool CurPolyIsFace();
  bool CurPolyIsLine();
  bool CurPolyIsPoint();
  bool CurPolyIsHidden();

  // Queries without the cursor.
  long* Sets(bool creaseAware);
  ELEMENT* Polygon(int i);
  bool PolyIncludesVertex(long poly, long v);
  bool EdgeIncludesVertex(long edge, long v);
  void ComputeBackfacingToVertex(const VERTEX* eye);

  // Sorted element batches for drawing.
  void SortGeomData();

  // Edge list, crease data and vertex normals.
  int BuildEdgeList();
  // BuildEdgeList, taking the list from built when given.
  int TakeEdgeList(MEGeomEdges* built);
  // Makes the edge list BuildEdgeList makes of mesh into out (a list that
  // has not been built yet), touching nothing else: it only reads the mesh's
  // vertex count, elements (but for their flags) and corners, so it may run
  // beside other readers of the mesh.
  static void MakeEdgeList(const GEOM* mesh, MEGeomEdges& out);
  // Splits the vertices along creases, smoothing-group borders and texture
  // seams into crease vertices, then recomputes the normals. 1 when the
  // crease corner indices (or the room for crease vertices) cannot be had,
  // gMemAllocFailed then being set; else 0.
  int GenerateCreaseData(EDGELIST* edges);
  // Gives the corner of poly at vert (from the corner map) the newest
  // crease vertex, appending a new one first when addNew is set.
  void GenerateCreaseData_AddPolyVert(BMapIntToInt& corners, int vert, int poly, bool addNew,
                                      BArray<VERTEX>& positions, BArray<long>& origins,
                                      BArray<T_VERTEX>& texCoords);
  // Whether two polygon sides may share their vertices; crease, smooth and
  // textureSplit tell what the edge between them becomes.
  bool CanGroupPolygons(PolyLineVert const& a, PolyLineVert const& b, bool& crease, bool& smooth,
                        bool& textureSplit);
  // Whether side may join group through an edge of the fan around its
  // edge's first vertex.
  bool WillGroupPolygons(PolyLineVert const& side, BArray<PolyLineVert> const& group);
  // Installs the crease arrays for count crease vertices; false when an
  // append fails.
  bool AllocateCreaseMemory(EDGELIST* edgeList, unsigned long count, long* origins,
                            VERTEX* positions, unsigned long extraTexCoords, long* ignoredC,
                            T_VERTEX* ignoredD);
  // Subdivides once into target over the edge list (which must be current):
  // one quad per polygon corner.
  void SubdivideCatmullClark(MEGeom* target);
  // Writes the crease debug file when flag kCreaseDebugDump is set.
  void DumpCreaseData(EDGELIST* edges, double milliseconds);
  // Smooth normals of the numbVerts mesh vertices; null without polygon
  // normals or memory.
  VERTEX* ComputeNonCreasedNormals();
  // Normals of mesh and crease vertices from the edge list; null without a
  // vertex normal block or memory.
  VERTEX* ComputeCreasedNormals(VERTEX* ignoredA, VERTEX* ignoredB, bool forceTangents);
  // Per vertex the polygons smoothing into it; returns numbVerts.
  int BuildVertSmoothList();
  // Copies each crease vertex's origin position onto it.
  void UpdateCreaseVerts();
  // Extends a counted block of numbVerts positions with the crease vertices.
  VERTEX* UpdateArbVertArrayForCreases(VERTEX* verts);
  // Normals of the mesh with coincident vertices merged, built on first use.
  VERTEX* WeldedNormals();
  void CalculateWeldedNormals();

  // Selection editing on a named polygon group or a vertex selection (one
  // bit per mesh vertex). Adjacency comes from the edge list, which must
  // belong to the current mesh. Each call moves a selection by one step: the
  // changes are collected during a full scan and applied afterwards. The
  // polygon forms do nothing when the mesh has no group of that name.

  // Which side of which plane is the source of a mirror; other values
  // mirror nothing. Held as an int, so that a caller's number that names no
  // side is a value of the type rather than one outside it.
  enum E_MirrorDirection : int {
    kMirrorFromPositiveX = 0,
    kMirrorFromNegativeX = 1,
    kMirrorFromPositiveY = 2,
    kMirrorFromNegativeY = 3,
    kMirrorFromPositiveZ = 4,
    kMirrorFromNegativeZ = 5
  };
  // Mirror mode bits: copy membership, copy non-membership.
  enum : long { kMirrorAddMembers = 1, kMirrorRemoveMembers = 2 };
  // Edge mark: set by callers on edges they have processed.
  enum : uint32_t { kEdgeMarked = 0x20000 };

  void PolyGroupGrowSelection(const char* group);
  void PolyGroupShrinkSelection(const char* group);
  void PolyGroupGrowSelectionEdgeLoop(const char* group);
  void PolyGroupShrinkSelectionEdgeLoop(const char* group);
  void VertexGroupGrowSelection(BBitArray& bits);
  void VertexGroupShrinkSelection(BBitArray& bits);
  void VertexGroupGrowSelectionEdgeLoop(BBitArray& bits);
  void VertexGroupShrinkSelectionEdgeLoop(BBitArray& bits);
  // Elements whose bit is set join (remove false) or leave the group.
  void PolyGroupAddOrRemoveWithBitArray(const char* group, bool remove, BBitArray& elements);
  void PolyGroupMirrorSelection(const char* group, const E_MirrorDirection& direction, const long& mode);
  void VertexGroupMirrorSelection(BBitArray& bits, const E_MirrorDirection& direction, const long& mode);
  // Each element joins the named groups of the nearest element (by centre)
  // of source. 0; -1 when source or its mesh is missing. Both geometries are
  // left without polygon centres.
  int CreateGroupsByProximity(MEGeom* source);
  // Copies source's materials (without host materials), group memberships
  // and per-element materials. 0; -1 when source is null, either mesh is
  // missing or the element counts differ.
  int CopyGroupsAndMaterials(MEGeom* source);
  // (Re)fills mPolyCenters, one centre per element.
  void ComputePolyCenters();
  // (0, 0, 0) for an index out of range or without centres.
  VERTEX PolyCenter(int element);
  // The edge without kEdgeMarked whose midpoint is nearest to point; -1 when none.
  int FindClosestUnflaggedEdge(VERTEX* point);

  // Subdivides into target, one level per call of the system.
  int SubdivideOpenSubDiv(MEGeom* target, int levels, E_SubdivScheme scheme, bool forceRebuild,
                          bool extraFlag);

  // Flat text meshes from font outlines, in the z = 0 plane, facing +z. A
  // font-unit coordinate c becomes c * size / 4608 (72 points at 72 dpi).
  // FreeType comes up on the first build, or here; both builders build
  // nothing without it or without an open face.
  static void SetupFreeType();
  // Destroys the listed faces, then closes FreeType.
  static void TearDownFreeType();
  // Replaces the mesh by the triangles of one glyph (material 0, named
  // material). slot, when given, receives the face's glyph slot.
  void BuildCharGlyph(unsigned int charCode, MEFTFace* face, float size, FT_GlyphSlotRec_** slot,
                      const char* material);
  // Replaces the mesh by a whole UTF-8 string laid out with the face's
  // advances, kerning and line height. alignLeft moves the text to start at
  // x = 0; twoSided adds a copy turned to face -z. Invalid UTF-8 leaves the
  // mesh empty.
  void BuildStrGlyphs(const char* text, MEFTFace* face, float size, const char* material,
                      bool twoSided, bool alignLeft);
  // Hands the mesh to the caller; the geometry has none afterwards.
  GEOM* StealGeom();
  static FT_LibraryRec_* smFTLibrary;

  // Class-wide settings.
  static void SetObeyNormals(bool on) { mObeyNormals = on; }
  static bool ObeyNormals() { return mObeyNormals; }
  static bool mObeyNormals;
  static int smGenCreaseMethod;

  GEOM* mGeom;
  ELEMENT* mCurElem;
  TEXTURE_RANGE* mCurTRange;
  VERTEX* mSavedVerts;          // the mesh's own array while a temporary one is installed
  int mTemporaryDepth = 0;      // Sets not yet restored: the holds on the mesh's mutex they took
  VERTEX* mTransformedVerts;
  VERTEX* mVertNormals;
  VERTEX* mPolyNormals;
  VERTEX* mPolyCenters;
  float* mVertColors;           // three floats per vertex; the scene engine's, never freed here
  VERTEX* mVertTangents;
  VERTEX* mVertBinormals;
  BArray<VERTEX> mRefPoints;
  VERTEX* mWeldedNormals;
  VERTEX* mSavedPositions;
  VERTEX* mSavedNormals;
  VERTEX* mSavedTangents;
  VERTEX* mSavedBinormals;
  long* mCurSets;
  long* mCurNormalSets;
  long* mCurTSets;
  long mCurPoly;
  uint64_t mFlags;
  float mCreaseAngle;           // degrees
  MEEdgeList mEdgeList;
  int mCurVertIndex;            // -1 before the first corner
  int mCurNumVerts;
  bool mBorrowedGeom;
  MESubdiv* mSubdiv;
  BArray<int> mFaceOriginMap;
  BArray<int> mVertChildMap;
  MEVertSmoothingList mVertSmoothingList;
  // Sorted element buffers (new[]) and their counts.
  int32_t* mQuadVertIndices;
  int32_t* mTriVertIndices;
  int32_t* mPolyIndices;
  int32_t* mLineIndices;
  int32_t* mPointIndices;
  int32_t* mQuadPolyIndices;
  int32_t* mTriPolyIndices;
  long mNumQuads;
  long mNumTris;
  long mNumPolys;
  long mNumLines;
  long mNumPoints;
  BArray<SetState> mQuadSets;
  BArray<SetState> mTriSets;
  BArray<SetState> mPolySets;
  BArray<SetState> mLineSets;
  BArray<SetState> mPointSets;
  T_VERTEX* mCreaseTVerts;
  long* mCreaseSets;            // corner vertex indices naming crease vertices
  long* mCreaseVertOrigins;     // mesh vertex each crease vertex was copied from
  int mNumCreaseVerts;

 private:
  // Set while crease data made by ComputeAllNormals is made: the polygon
  // normals it asks for again when done are those it was made from.
  bool mPolyNormalsCurrent = false;
  // Set while SetGeom attaches a mesh whose crease data its caller makes.
  bool mCreasesLater = false;

  void NotifySceneChanged();
  void FreeCreaseArrays();
  int GenerateCreaseDataPerEdge(EDGELIST* edges);
  int GenerateCreaseDataReasons(EDGELIST* edges);
  int GenerateCreaseDataGrouping(EDGELIST* edges);
  int FinishCreaseData(EDGELIST* edges);
  // Makes an owned vertex normal block of every vertex when there is none,
  // so that creased normals have somewhere to go.
  void EnsureVertNormalBlock();
  void FreeSortedBuffers();
  bool VerifyNormalsVerify();
  bool CreaseMode() const { return mNumCreaseVerts > 0 && mCreaseSets != nullptr; }
};

// The text after the last "." of path into out (empty without one).
void MEGetExtension(char* path, char* out);
// Newell normal of element poly; normalised when normalise is non-zero.
void MEComputePolyNormal(GEOM* mesh, long poly, unsigned char normalise, VERTEX* out);
// One normal per element: (0, 0, 1) for points and elements of 2 corners or fewer.
void MEComputePolygonNormals(GEOM* mesh, unsigned char normalise, VERTEX* out);

void MEGeomSetForceComputeTangents(bool on);
bool MEGeomGetForceComputeTangents();

// Tangent worker hook: starts a joinable thread that computes geom's
// tangents while its creased normals are computed; the caller joins and
// deletes it. Null when no worker was started.
BThread* MEGeomStartTangentThread(MEGeom* geom);

// An edge list made apart from its geometry (MEGeom::MakeEdgeList).
struct MEGeomEdges {
  MEEdgeList list;
  uint64_t kinds = 0;          // MEGeom::kHasLines and kHasPoints of the elements
  bool fromElements = false;   // false: the mesh had too few vertices or no elements
};
