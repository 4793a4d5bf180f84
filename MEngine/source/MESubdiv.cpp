/*
 * Refines a polygon mesh into finer quad levels with OpenSubdiv and maps the refined faces and
 * points back to the base mesh. CheckNeedsNewGeom stores the wanted level and tells whether the
 * topology differs from the one built; CreateMesh then builds the refiner and sizes the buffers,
 * and Subdivide fills them level by level. The buffers hold the levels one after another, base
 * first, so the count and offset queries locate a level in them. A refused mesh leaves no refiner,
 * and the queries then answer 0 and the builders write no entries.
 */
#include "MESubdiv.h"

#include <climits>
#include <cstring>
#include <vector>

#include <opensubdiv/far/error.h>
#include <opensubdiv/far/topologyRefinerFactory.h>
#include <opensubdiv/sdc/options.h>

#include "GEOM.h"
#include "MEGeom.h"

using OpenSubdiv::Far::ConstIndexArray;
using OpenSubdiv::Far::TopologyDescriptor;
using OpenSubdiv::Far::TopologyLevel;
using OpenSubdiv::Far::TopologyRefiner;
using OpenSubdiv::Far::TopologyRefinerFactory;
namespace Sdc = OpenSubdiv::Sdc;

namespace {

// The library reports refused meshes through a process-wide callback that
// prints by default; the mesh engine prints nothing, a refused mesh shows
// as a missing topology instead.
void QuietError(OpenSubdiv::Far::ErrorType, const char*) {}
void QuietWarning(const char*) {}

// A function-local static is initialised once, so the callbacks are set on the first call and
// later calls change nothing, even if other code has set its own in between.
void SilenceLibrary() {
  static const bool done = [] {
    OpenSubdiv::Far::SetErrorCallback(QuietError);
    OpenSubdiv::Far::SetWarningCallback(QuietWarning);
    return true;
  }();
  (void)done;
}

// FNV-1a over the ints of an array.
uint64_t HashInts(uint64_t h, const int* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = static_cast<uint32_t>(p[i]);
    for (int b = 0; b < 4; ++b) {
      // Bytes go in lowest first by shifting, so the result does not depend on the machine's byte
      // order.
      h ^= (v >> (8 * b)) & 0xffu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

const uint64_t kHashSeed = 14695981039346656037ull;

// n entries, every one cleared.
template <class T>
bool SizeBuffer(BArray<T>& a, long n) {
  // Asking for no entries only resets the count; the memory stays for the next mesh. A false
  // answer means the array could not grow, and its count is then left as it was.
  if (n <= 0) {
    a.fCount = 0;
    return true;
  }
  if (a.fCapacity < n && !a.Resize(n, false)) return false;
  a.fCount = n;
  for (long i = 0; i < n; ++i) a.fItems[i].Clear();
  return true;
}

// Whether the faces of a mesh with baseCorners corners, refined level
// times, can be counted: every corner of a face becomes a quad at the first
// level and every quad four quads at each level after it, so the last level
// has baseCorners x 4^level corners. The library and the refined mesh count
// them in int; past that the refinement would only exhaust memory.
bool RefinedLevelFits(size_t baseCorners, int level) {
  uint64_t corners = baseCorners;
  for (int l = 0; l < level; ++l) {
    // The product cannot overflow 64 bits, since each round starts from a value already checked
    // against INT_MAX. A cube has 24 corners: 13 levels give 1610612736, which fits, and a 14th
    // gives 6442450944, which is refused.
    corners *= 4;
    if (corners > static_cast<uint64_t>(INT_MAX)) return false;
  }
  return true;
}

}  // namespace

// A flat snapshot of a mesh's connectivity, without positions. A quad followed by a triangle gives
// counts {4, 3} and seven indices, the triangle's starting at entry 4; fvarIndices, when filled,
// runs parallel to indices.
struct MESubdiv::Topology {
  std::vector<int> counts;
  std::vector<int> indices;
  std::vector<int> fvarIndices;  // empty without a face-varying channel
  int numFVarValues = 0;
  uint64_t hash = kHashSeed;
};

// Level -1 makes the first CheckNeedsNewGeom with a real level see a change.
MESubdiv::MESubdiv(Sdc::SchemeType scheme)
    : mNumVerts(0),
      mNumPolys(0),
      mLevel(-1),
      mTopologyRefiner(nullptr),
      mPrimvarRefiner(nullptr),
      mVertValues(nullptr),
      mRefPointValues(nullptr),
      mScheme(static_cast<int>(scheme)),
      mFaceVertCounts(nullptr),
      mFaceVertIndices(nullptr),
      mFVarValueIndices(nullptr),
      mVertexBuffer(8, 4),
      mRefPointBuffer(8, 4),
      mUVBuffer(8, 4),
      mNumFaceVertIndices(0),
      mNumFVarValueIndices(0),
      mTopologyHash(kHashSeed) {}

MESubdiv::MESubdiv(int scheme) : MESubdiv(static_cast<Sdc::SchemeType>(scheme)) {}

MESubdiv::~MESubdiv() { Clear(); }

// The descriptor points into these arrays and at mFVarChannel, so it is reset along with them;
// otherwise it would keep pointers to freed memory. Any refiner must be deleted by the caller of
// this method.
void MESubdiv::DeleteTopologyArrays() {
  delete[] mFaceVertCounts;
  delete[] mFaceVertIndices;
  delete[] mFVarValueIndices;
  mFaceVertCounts = nullptr;
  mFaceVertIndices = nullptr;
  mFVarValueIndices = nullptr;
  mNumFaceVertIndices = 0;
  mNumFVarValueIndices = 0;
  mTopologyHash = kHashSeed;
  mFVarChannel = TopologyDescriptor::FVarChannel();
  mDescriptor = TopologyDescriptor();
}

void MESubdiv::Clear() {
  // The primvar refiner refers to the topology refiner, so it goes first.
  delete mPrimvarRefiner;
  mPrimvarRefiner = nullptr;
  delete mTopologyRefiner;
  mTopologyRefiner = nullptr;
  DeleteTopologyArrays();
  delete[] mVertValues;
  mVertValues = nullptr;
  delete[] mRefPointValues;
  mRefPointValues = nullptr;
  mLevel = -1;
  mNumVerts = 0;
}

// Flattens the source into t and checks each index on the way, because the library is later handed
// these arrays as they are. A source without geometry counts as an empty mesh and succeeds; false
// means that an element's range or a point index lies outside its list.
bool MESubdiv::DescribeTopology(MEGeom* source, Topology& t) {
  GEOM* g = source ? source->mGeom : nullptr;
  if (!g) return true;
  const long nv = g->numbVerts;
  t.counts.reserve(static_cast<size_t>(g->numbElems));
  for (long i = 0; i < g->numbElems; ++i) {
    const ELEMENT* e = g->ElemAt(i);
    const long n = e->numbSets;
    if (n < 0 || e->start < 0 || e->start + n > g->numbSets) return false;
    t.counts.push_back(static_cast<int>(n));
    for (long k = 0; k < n; ++k) {
      const long v = g->sets[e->start + k];
      if (v < 0 || v >= nv) return false;
      t.indices.push_back(static_cast<int>(v));
    }
  }

  // One texture index per corner; corners of elements without texture
  // coordinates (or with a range outside the index list) name value 0, so
  // the library never reads past the values it is given. A range shorter
  // than its element (a face read with coordinates at some corners only)
  // gives its own entries; the corners past it name value 0 rather than the
  // entries of the next element.
  const GEOM_TEXTURE* tex = g->texture;
  if (tex && tex->numbTSets > 0 && tex->numbTVerts > 0) {
    t.numFVarValues = static_cast<int>(tex->numbTVerts);
    t.fvarIndices.assign(t.indices.size(), 0);
    size_t corner = 0;
    for (long i = 0; i < g->numbElems; ++i) {
      const long n = t.counts[static_cast<size_t>(i)];
      if (i < tex->numbTRanges && tex->tranges && tex->tsets) {
        const TEXTURE_RANGE& r = tex->tranges[i];
        const long given = r.count < n ? r.count : n;
        // The part used must lie wholly inside the index list, otherwise all corners of this face
        // keep value 0. With four corners and a range of three, the first three take their entries
        // and the last keeps 0.
        if (given > 0 && r.start >= 0 && r.start + given <= tex->numbTSets) {
          for (long k = 0; k < given; ++k) {
            const long tv = tex->tsets[r.start + k];
            t.fvarIndices[corner + static_cast<size_t>(k)] =
                tv >= 0 && tv < tex->numbTVerts ? static_cast<int>(tv) : 0;
          }
        }
      }
      // Advances by the element's own corner count even when it had no usable range, so the
      // following faces stay aligned with indices.
      corner += static_cast<size_t>(n);
    }
  }

  uint64_t h = HashInts(kHashSeed, t.counts.data(), t.counts.size());
  h = HashInts(h, t.indices.data(), t.indices.size());
  // The value count is hashed too: a change in it alters the channel even when all corner indices
  // stay the same.
  h = HashInts(h, &t.numFVarValues, 1);
  t.hash = HashInts(h, t.fvarIndices.data(), t.fvarIndices.size());
  return true;
}

bool MESubdiv::SameTopology(const Topology& t) const {
  // The hash only rejects quickly. Equal hashes are still followed by a full comparison, so a
  // collision cannot pass for an unchanged mesh.
  if (t.hash != mTopologyHash) return false;
  if (static_cast<int>(t.counts.size()) != mDescriptor.numFaces) return false;
  if (static_cast<int>(t.indices.size()) != mNumFaceVertIndices) return false;
  if (static_cast<int>(t.fvarIndices.size()) != mNumFVarValueIndices) return false;
  if (t.numFVarValues != mFVarChannel.numValues) return false;
  auto same = [](const std::vector<int>& a, const int* b) {
    // Sizes were compared above, so memcmp reads within both arrays; an empty list matches without
    // touching the stored pointer, which may be null.
    return a.empty() || (b && std::memcmp(a.data(), b, a.size() * sizeof(int)) == 0);
  };
  return same(t.counts, mFaceVertCounts) && same(t.indices, mFaceVertIndices) &&
         same(t.fvarIndices, mFVarValueIndices);
}

// Besides answering, this records the counts and the level, and Subdivide takes its last level
// from mLevel; CreateMesh does not set it. Call this first with the same level. A null source
// resets the level, so that the next real one is seen as a change.
bool MESubdiv::CheckNeedsNewGeom(MEGeom* source, int level) {
  if (!source) {
    mLevel = -1;
    return false;
  }
  GEOM* g = source->mGeom;
  bool needs = false;
  const unsigned int nv = g ? static_cast<unsigned int>(g->numbVerts) : 0u;
  const unsigned int np = g ? static_cast<unsigned int>(g->numbElems) : 0u;
  if (nv != mNumVerts) {
    mNumVerts = nv;
    needs = true;
  }
  if (np != mNumPolys) {
    mNumPolys = np;
    needs = true;
  }
  if (level != mLevel) {
    mLevel = level;
    needs = true;
  }
  // After a refused mesh there is no refiner, so the answer stays true on each call until a build
  // succeeds.
  if (!mTopologyRefiner) return true;
  if (needs) return true;
  Topology t;
  // Moved points alone do not count as a change; only connectivity and texture indices are
  // compared. A mesh that cannot be described answers true.
  return !DescribeTopology(source, t) || !SameTopology(t);
}

// Drops the old refiner and arrays before looking at the new mesh, so each early return below
// leaves the refused state rather than a mix of two meshes. Positions are only cleared here: the
// base points must be written to the front of mVertexBuffer before Subdivide.
void MESubdiv::CreateMesh(MEGeom* source, int level) {
  if (!source) return;
  SilenceLibrary();
  delete mPrimvarRefiner;
  mPrimvarRefiner = nullptr;
  delete mTopologyRefiner;
  mTopologyRefiner = nullptr;
  DeleteTopologyArrays();
  SizeBuffer(mVertexBuffer, 0);
  SizeBuffer(mRefPointBuffer, 0);
  SizeBuffer(mUVBuffer, 0);

  Topology t;
  if (!DescribeTopology(source, t)) return;
  // A level too fine to count is refused like a mesh the library refuses.
  if (!RefinedLevelFits(t.indices.size(), level & 0xf)) return;
  GEOM* g = source->mGeom;

  mDescriptor.numVertices = g ? static_cast<int>(g->numbVerts) : 0;
  mDescriptor.numFaces = static_cast<int>(t.counts.size());
  mFaceVertCounts = new int[t.counts.size() + 1];
  mFaceVertIndices = new int[t.indices.size() + 1];
  if (!t.counts.empty()) std::memcpy(mFaceVertCounts, t.counts.data(), t.counts.size() * sizeof(int));
  if (!t.indices.empty())
    std::memcpy(mFaceVertIndices, t.indices.data(), t.indices.size() * sizeof(int));
  mNumFaceVertIndices = static_cast<int>(t.indices.size());
  if (t.numFVarValues > 0) {
    mFVarValueIndices = new int[t.fvarIndices.size() + 1];
    if (!t.fvarIndices.empty())
      std::memcpy(mFVarValueIndices, t.fvarIndices.data(), t.fvarIndices.size() * sizeof(int));
    mNumFVarValueIndices = static_cast<int>(t.fvarIndices.size());
    mFVarChannel.numValues = t.numFVarValues;
    mFVarChannel.valueIndices = mFVarValueIndices;
    mDescriptor.numFVarChannels = 1;
    // The channel is a member because the descriptor keeps only a pointer to it.
    mDescriptor.fvarChannels = &mFVarChannel;
  }
  mDescriptor.numVertsPerFace = mFaceVertCounts;
  mDescriptor.vertIndicesPerFace = mFaceVertIndices;
  mTopologyHash = t.hash;

  // Catmull-Clark whatever scheme was asked for; boundary edges and
  // corners sharp, texture coordinates smoothed everywhere.
  Sdc::Options options;
  options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_AND_CORNER);
  options.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_NONE);
  options.SetCreasingMethod(Sdc::Options::CREASE_UNIFORM);
  options.SetTriangleSubdivision(Sdc::Options::TRI_SUB_CATMARK);
  TopologyRefinerFactory<TopologyDescriptor>::Options factoryOptions(Sdc::SCHEME_CATMARK, options);
  factoryOptions.validateFullTopology = false;
  mTopologyRefiner = TopologyRefinerFactory<TopologyDescriptor>::Create(mDescriptor, factoryOptions);
  if (!mTopologyRefiner) return;

  TopologyRefiner::UniformOptions uniform(level & 0xf);
  // Points descended from old points are numbered before the new ones of faces and edges.
  uniform.orderVerticesFromFacesFirst = false;
  // Without this the last level would keep only its face-to-point relations.
  uniform.fullTopologyInLastLevel = true;
  mTopologyRefiner->RefineUniform(uniform);

  // The total spans all levels including the base. A cube refined twice has 8, 26 and 98 points,
  // so 132 entries.
  if (!SizeBuffer(mVertexBuffer, mTopologyRefiner->GetNumVerticesTotal())) {
    // Without room for the refined positions there is nothing to subdivide
    // into: callers see the same state as a topology that could not be built.
    delete mTopologyRefiner;
    mTopologyRefiner = nullptr;
    return;
  }

  const long nv = g ? g->numbVerts : 0;
  const BArray<VERTEX>& refs = source->mRefPoints;
  // Reference points are optional: if there are none, or no room for them, the buffer stays empty
  // and Subdivide passes over it.
  if (refs.fCount > 0 && SizeBuffer(mRefPointBuffer, mTopologyRefiner->GetNumVerticesTotal())) {
    // Only the reference points that exist are copied; the rest stay 0.
    const long n = refs.fCount < nv ? refs.fCount : nv;
    for (long i = 0; i < n; ++i) {
      mRefPointBuffer.fItems[i] = MEOsdVertex{refs.fItems[i].x, refs.fItems[i].y, refs.fItems[i].z};
    }
  }

  if (mDescriptor.numFVarChannels > 0 &&
      SizeBuffer(mUVBuffer, mTopologyRefiner->GetNumFVarValuesTotal(0))) {
    // A face-varying channel exists only when DescribeTopology found a texture, so g and its
    // texture are not null here.
    const GEOM_TEXTURE* tex = g->texture;
    const long n = tex->numbTVerts < mUVBuffer.fCount ? tex->numbTVerts : mUVBuffer.fCount;
    for (long i = 0; i < n; ++i) mUVBuffer.fItems[i] = MEFVarVertexUV{tex->tverts[i].u, tex->tverts[i].v};
  }

  // Made last, so its presence tells Subdivide that the positions have their room.
  mPrimvarRefiner = new OpenSubdiv::Far::PrimvarRefiner(*mTopologyRefiner);
}

// GetNumLevels counts the base level too, so level 0 is the base mesh and the highest valid level
// is one less than that number.
int MESubdiv::NumLevelVerts(int level) const {
  if (!mTopologyRefiner || level < 0 || level >= mTopologyRefiner->GetNumLevels()) return 0;
  return mTopologyRefiner->GetLevel(level).GetNumVertices();
}

int MESubdiv::NumLevelFaces(int level) const {
  if (!mTopologyRefiner || level < 0 || level >= mTopologyRefiner->GetNumLevels()) return 0;
  return mTopologyRefiner->GetLevel(level).GetNumFaces();
}

int MESubdiv::NumLevelCorners(int level) const {
  if (!mTopologyRefiner || level < 0 || level >= mTopologyRefiner->GetNumLevels()) return 0;
  return mTopologyRefiner->GetLevel(level).GetNumFaceVertices();
}

int MESubdiv::NumLevelFVarValues(int level) const {
  if (!mTopologyRefiner || mTopologyRefiner->GetNumFVarChannels() < 1 || level < 0 ||
      level >= mTopologyRefiner->GetNumLevels())
    return 0;
  return mTopologyRefiner->GetLevel(level).GetNumFVarValues(0);
}

// Index in mVertexBuffer of the level's first point. For the cube above, level 2 starts at 8 + 26
// = 34.
int MESubdiv::LevelVertOffset(int level) const {
  int offset = 0;
  for (int l = 0; l < level; ++l) offset += NumLevelVerts(l);
  return offset;
}

int MESubdiv::LevelFVarOffset(int level) const {
  int offset = 0;
  for (int l = 0; l < level; ++l) offset += NumLevelFVarValues(l);
  return offset;
}

// Each level is computed from the one before it, so the order matters and the base entries must be
// in place. It can be run again after the points move, as long as the topology is unchanged.
void MESubdiv::Subdivide() {
  if (!mTopologyRefiner || !mPrimvarRefiner) return;
  const int built = mTopologyRefiner->GetNumLevels() - 1;
  // The wanted level and the built one are set by different methods; the smaller keeps the loop
  // within the levels that exist.
  const int last = mLevel < built ? mLevel : built;
  int vOffset = 0;
  int uvOffset = 0;
  for (int l = 1; l <= last; ++l) {
    const int nv = NumLevelVerts(l - 1);
    MEOsdVertex* src = mVertexBuffer.fItems + vOffset;
    MEOsdVertex* dst = src + nv;
    mPrimvarRefiner->Interpolate(l, src, dst);
    if (mRefPointBuffer.fCount > 0) {
      MEOsdVertex* rsrc = mRefPointBuffer.fItems + vOffset;
      MEOsdVertex* rdst = rsrc + nv;
      // Varying interpolation is linear, so reference points are not smoothed the way positions
      // are.
      mPrimvarRefiner->InterpolateVarying(l, rsrc, rdst);
    }
    if (mUVBuffer.fCount > 0) {
      const int nuv = NumLevelFVarValues(l - 1);
      MEFVarVertexUV* usrc = mUVBuffer.fItems + uvOffset;
      MEFVarVertexUV* udst = usrc + nuv;
      mPrimvarRefiner->InterpolateFaceVarying(l, usrc, udst, 0);
      // Texture values have their own count per level, since a point on a seam has several, and so
      // need an offset separate from the points'.
      uvOffset += nuv;
    }
    vOffset += nv;
  }
}

// Writes the point indices of all faces in a row; out must have room for NumLevelCorners(level)
// entries. The indices count from the start of that level: add LevelVertOffset(level) to reach
// into mVertexBuffer.
void MESubdiv::BuildSets(int level, long* out, int) {
  if (!mTopologyRefiner || !out || NumLevelFaces(level) <= 0) return;
  const TopologyLevel& lv = mTopologyRefiner->GetLevel(level);
  long k = 0;
  for (int f = 0; f < lv.GetNumFaces(); ++f) {
    ConstIndexArray fv = lv.GetFaceVertices(f);
    for (int i = 0; i < fv.size(); ++i) out[k++] = fv[i];
  }
}

// Gives for each face of a level the base face it came from. Level 0 yields an empty map, as its
// faces are the originals.
void MESubdiv::BuildFaceOriginalIndexMap(int level, BArray<int>& out) {
  out.fCount = 0;
  if (level > 0) BuildFaceOriginalIndexMap_Recurse(level, out);
}

// First maps each face to its parent one level up, then replaces the parent by that parent's own
// base face. If face 9 comes from face 2 of level 1, and that from base face 0, entry 9 goes from
// 2 to 0.
void MESubdiv::BuildFaceOriginalIndexMap_Recurse(int level, BArray<int>& out) {
  if (level <= 0 || !mTopologyRefiner || level >= mTopologyRefiner->GetNumLevels()) return;
  const int n = NumLevelFaces(level);
  if (out.fCapacity < n && !out.Resize(n, false)) return;
  out.fCount = n;
  for (int c = 0; c < n; ++c) out.fItems[c] = -1;
  const TopologyLevel& parent = mTopologyRefiner->GetLevel(level - 1);
  for (int f = 0; f < parent.GetNumFaces(); ++f) {
    ConstIndexArray children = parent.GetFaceChildFaces(f);
    for (int i = 0; i < children.size(); ++i) {
      const int c = children[i];
      if (c >= 0 && c < n) out.fItems[c] = f;
    }
  }
  if (level == 1) return;
  // The parents' map needs its own array, because out still holds the parent indices that are
  // looked up in it.
  BArray<int> up(8, 4);
  BuildFaceOriginalIndexMap_Recurse(level - 1, up);
  if (up.fCount == 0 || n == 0) return;
  for (int c = 0; c < n; ++c) {
    const int p = out.fItems[c];
    out.fItems[c] = p >= 0 && p < up.fCount ? up.fItems[p] : -1;
  }
}

// For each base point, gives the point of the wanted level that descends from it, counted from the
// start of that level, or -1 where the chain breaks off.
void MESubdiv::BuildVertChildIndexMap(int level, BArray<int>& out) {
  out.fCount = 0;
  if (level <= 0 || !mTopologyRefiner || level >= mTopologyRefiner->GetNumLevels()) return;
  const int n = NumLevelVerts(0);
  if (out.fCapacity < n && !out.Resize(n, false)) return;
  out.fCount = n;
  for (int v = 0; v < n; ++v) {
    int child = v;
    // Steps one level at a time, as the library links a point only to its child in the next level;
    // a missing child ends the walk.
    for (int l = 0; l < level && child >= 0; ++l) {
      child = mTopologyRefiner->GetLevel(l).GetVertexChildVertex(child);
      if (!OpenSubdiv::Far::IndexIsValid(child)) child = -1;
    }
    out.fItems[v] = child;
  }
}

// Takes ownership: Clear frees the array with delete[], so it must come from new[]. With deleteOld
// false the former array is let go and stays the caller's to free; setting the same pointer again
// does not free it.
void MESubdiv::SetVertValues(float* values, bool deleteOld) {
  if (deleteOld && values != mVertValues) delete[] mVertValues;
  mVertValues = values;
}

// The same ownership rules hold here as for the point values.
void MESubdiv::SetRefPointValues(float* values, bool deleteOld) {
  if (deleteOld && values != mRefPointValues) delete[] mRefPointValues;
  mRefPointValues = values;
}
