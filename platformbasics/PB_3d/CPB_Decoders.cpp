/*
 * Turns indexed polygons, strips, fans, points and line lists into calls on scanners, which fill
 * or trace the projected shapes. Update copies array pointers and culling state from the context;
 * a walker such as DecodeTriangles then steps through the indices, checks range and facing, and
 * hands one polygon at a time to the drawing method of the concrete decoder. That method lights
 * the corners through the context's procedures, then passes positions plus colours, intensities or
 * map coordinates to its scanner. The clipping decoders first sort a polygon against the clip
 * depth and cut it when needed, writing new corners into spare slots past the caller's data.
 * Walkers move the context's normal and texture index lists as they go, so a polygon's corner k
 * reads entry k, and an IndexCursor puts the lists back afterwards.
 */
#include "CPB_Decoders.h"

#include <algorithm>
#include <cstdint>

#include "CPB_Context3d.h"
#include "CPB_Scanner3d.h"
#include "CPB_ScannerGouraud.h"
#include "CPB_ScannerIntensity.h"
#include "CPB_ScannerTexture.h"

// Packs a colour with channels from 0 to 1 into a pixel: 8 bits per channel at depth 32, 5 bits
// per channel at depth 16, the x channel alone at depth 8, and 0 for other depths. For example (1,
// 0.5, 0) gives bytes 255, 128, 0, so 0xFF8000 at depth 32 and 0x7E00 at depth 16.
uint32_t PB_TranslateColor(int depth, CPB_Point3d const& color) {
  auto byte = [](float c) -> uint32_t {
    const double v = static_cast<double>(c) * 65536.0;
    // The negated test also catches NaN, which would otherwise reach the integer conversion below,
    // where it has no defined result.
    if (!(v >= 0.0)) return 0;
    // Exactly 1.0 has to be caught here: 65536 >> 8 is 256, which would spill into the
    // neighbouring channel.
    if (v >= 65536.0) return 255;
    return static_cast<uint32_t>(static_cast<int32_t>(v) >> 8);
  };
  const uint32_t r = byte(color.x), g = byte(color.y), b = byte(color.z);
  switch (depth) {
    case 32: return r << 16 | g << 8 | b;
    case 16: return ((r & 0xF8u) << 7) | ((g << 2) & 0x3E0u) | (b >> 3);
    case 8: return r;
    default: return 0;
  }
}

// Until Update binds a context the array pointers are null, and the walkers return on that without
// drawing.
Decoder_Base::Decoder_Base()
    : mOffset{0, 0, 0},
      mVertexColors(nullptr),
      mProjected(nullptr),
      mColors(nullptr),
      mPolyNormals(nullptr),
      mTransformed(nullptr),
      mTexCoords(nullptr),
      mEnvCoords(nullptr),
      mPolyNormal(nullptr),
      mDrawBackFaces(0),
      mBackFaceDirection(0),
      mContext(nullptr),
      mFixedColor(0),
      mColorPerPolygon(true),
      mEnvLighting(false),
      mEnvAmount(1.0f),
      mUseFixedColor(false),
      mLineScanner(nullptr) {}

Decoder_Base::~Decoder_Base() {}

// Rebinds the decoder to the context's current arrays. Kind 0 takes the arrays, offset and culling
// state, kind 1 the culling state alone, kind 2 the offset and texture coordinates; another kind
// changes nothing but the context. A null context keeps the one given before. The pointers are
// copies, so after the context replaces its working arrays a new Update is needed; until then
// Capacity reports 0 for the old pointer and the checks built on it refuse to draw.
void Decoder_Base::Update(CPB_Context3d* context, unsigned int kind) {
  if (context) mContext = context;
  CPB_Context3d* c = mContext;
  if (!c) return;
  switch (kind) {
    case 0:
      mVertexColors = c->mInputColors;
      mProjected = c->mProjected;
      mColors = c->mLitColors;
      mTransformed = c->mTransformed;
      mTexCoords = c->mTextureUV;
      mEnvCoords = c->mEnvUV;
      mOffset = c->mDecoderOffset;
      mBackFaceDirection = c->mBackFaceDirection;
      mDrawBackFaces = c->mDrawBackFaces;
      // The walkers set this again from mPolyNormals; null here means a polygon drawn on its own
      // is not lit with a face normal left over from an earlier mesh.
      mPolyNormal = nullptr;
      break;
    case 1:
      mBackFaceDirection = c->mBackFaceDirection;
      mDrawBackFaces = c->mDrawBackFaces;
      break;
    case 2:
      mOffset = c->mDecoderOffset;
      mTexCoords = c->mTextureUV;
      mPolyNormal = nullptr;
      break;
    default:
      return;
  }
  if (kind == 0 || kind == 2) {
    mEnvAmount = c->mEnvAmount;
    mEnvLighting = !(mEnvAmount == 0.0f);  // NaN counts as not 0
  }
}

// Tests the winding of the first three projected corners by comparing the two halves of a cross
// product. For (0,0), (1,0), (0,1) the left side is 1 and the right side 0, so f is 1 and the
// polygon passes when direction is 1. A triangle without area gives 0 > 0, so f is 0 and it passes
// only with direction 0. Later corners of a larger polygon are not looked at, and the indices must
// have been range checked before.
bool Decoder_Base::FrontFacing(unsigned int i0, unsigned int i1, unsigned int i2, uint32_t direction) const {
  // With back faces drawn the projected points are not read, and the direction does not matter.
  if (mDrawBackFaces) return true;
  const CPB_Point3d &p0 = mProjected[i0], &p1 = mProjected[i1], &p2 = mProjected[i2];
  const uint32_t f = (p0.x - p1.x) * (p1.y - p2.y) > (p1.x - p2.x) * (p0.y - p1.y) ? 1u : 0u;
  return f == direction;
}

// Remembers where the context's index lists start, so that the destructor can restore them on any
// way out of a walker. Without this the next primitive would read the lists from where the last
// one ended.
Decoder_Base::IndexCursor::IndexCursor(CPB_Context3d* c)
    : mContext(c), mNormals(c ? c->mNormalIndices : nullptr), mTextures(c ? c->mTextureIndices : nullptr) {}

Decoder_Base::IndexCursor::~IndexCursor() {
  if (!mContext) return;
  mContext->mNormalIndices = mNormals;
  mContext->mTextureIndices = mTextures;
}

// Moves both lists together, and backwards for a negative count. A null list means that corners
// use their vertex index, so it must stay null rather than be moved.
void Decoder_Base::IndexCursor::Advance(int entries) {
  if (!mContext) return;
  if (mContext->mNormalIndices) mContext->mNormalIndices += entries;
  if (mContext->mTextureIndices) mContext->mTextureIndices += entries;
}

namespace {

template <class T>
uint32_t Capacity(const CPB_Array<T>* a, const void* data) {
  // Comparing the data pointer ties the count to the array the decoder really holds. If the cache
  // has a different block by now, or no array, the result is 0 and every index is refused.
  return a && a->mData == data && a->mCount > 0 ? static_cast<uint32_t>(a->mCount) : 0u;
}

// The walkers reach only vertices the transformation made: indices at or
// beyond the vertex count (and the four spare slots) are refused, and so
// are indices past the working arrays, which stay as the last
// transformation sized them when the vertex count is raised afterwards.
bool InRange(const Decoder_Base& d, unsigned int const* idx, unsigned int n) {
  const CPB_Context3d* c = d.mContext;
  if (!c || !c->mActiveCache) return false;
  // With 10 vertices and arrays of 14 entries the limit is 14. If the vertex count is then raised
  // to 20 while the arrays keep their size, the limit stays 14.
  uint32_t limit = std::min(c->mVertexCount + 4u, Capacity(c->mActiveCache->projected, d.mProjected));
  // Transformed positions are optional here, because the plain decoders draw from projected points
  // alone; the clipping decoders require them separately.
  if (d.mTransformed) limit = std::min(limit, Capacity(c->mActiveCache->transformed, d.mTransformed));
  for (unsigned int i = 0; i < n; ++i)
    if (idx[i] >= limit) return false;
  return true;
}

}  // namespace

// Range check first, since the facing test already reads the projected points. Returns 0 for a
// refused or culled polygon, which DecodeTriangles and DecodeQuadStrip rely on; otherwise the
// result is that of the concrete decoder. The direction is a parameter so that a strip can reverse
// it for one triangle without touching the member.
int Decoder::Draw(unsigned int const* indices, unsigned int count, CPB_Point3d* color, uint32_t direction) {
  if (!InRange(*this, indices, count)) return 0;
  if (!FrontFacing(indices[0], indices[1], indices[2], direction)) return 0;
  return DecodePolygon_(indices, count, color);
}

int Decoder::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || count < 3 || !mProjected) return 0;
  return Draw(indices, count, color, mBackFaceDirection);
}

// A triangle list's culled triangles keep their bit in the context's
// back-face array (set for the whole range first when culling is on).
void Decoder_Base::ClearFaceBit(unsigned int t) {
  // When back faces are drawn nothing is culled, so the bits are left alone.
  if (!mContext || mDrawBackFaces) return;
  CPB_BitArray& bits = mContext->mBackFaceBits;
  // The offset places this primitive's triangles within the shared array: offset 5 and triangle 6
  // give bit 11, which is bit 3 of byte 1.
  const uint32_t bit = mContext->GetBackFaceArrayOffset() + t;
  if (bit < bits.mBitCount && bits.mBytes.mData)
    bits.mBytes.mData[bit >> 3] = static_cast<unsigned char>(bits.mBytes.mData[bit >> 3] & ~(1u << (bit & 7u)));
}

// Draws count / 3 separate triangles and ignores leftover indices: 7 indices give two triangles. A
// triangle whose Draw returns 0 keeps its back-face bit, whether it faced away, had an index out
// of range or could not be drawn.
void Decoder::DecodeTriangles(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || !mContext) return;
  if (!mContext->ResetBackFaceArray(count / 3)) return;
  // The colour is the same for the whole list, so it is set once here, and the flag below stops
  // decoders that would otherwise set it again for each polygon. The flag must be true again at
  // the end, because the other walkers depend on the per-polygon setting.
  SetColor(color);
  mColorPerPolygon = false;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  for (unsigned int t = 0; 3 * t + 2 < count; ++t) {
    const unsigned int* tri = indices + 3 * t;
    if (Draw(tri, 3, color, mBackFaceDirection)) ClearFaceBit(t);
    // Runs for culled triangles too. The normal and texture lists have entries for them as well,
    // and skipping the step would give the following triangles the wrong entries.
    NextPrimitive(cursor, 3u);
  }
  mPolyNormal = start;
  mColorPerPolygon = true;
}

// Four separate corners per quad, culled as a whole by the winding of the first three. Unlike the
// triangle list, this keeps no back-face bits.
void Decoder::DecodeQuads(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  for (unsigned int q = 0; 4 * q + 3 < count; ++q) {
    const unsigned int* quad = indices + 4 * q;
    Draw(quad, 4, color, mBackFaceDirection);
    NextPrimitive(cursor, 4u);
  }
  mPolyNormal = start;
}

// Slides a window of three indices along the strip, so 5 indices give the triangles 0-1-2, 1-2-3
// and 2-3-4. The vertex window moves by one, but NextPrimitive gets 3 as the step, as for separate
// triangles.
void Decoder::DecodeTriStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || count < 3) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  for (unsigned int t = 0; t + 2 < count; ++t) {
    const unsigned int* tri = indices + t;
    // Sharing an edge reverses the winding of every second triangle, so odd ones are tested
    // against the opposite direction. Without this half of a strip would be culled.
    const uint32_t want = t & 1 ? mBackFaceDirection ^ 1u : mBackFaceDirection;
    Draw(tri, 3, color, want);
    NextPrimitive(cursor, 3u);
  }
  mPolyNormal = start;
}

// Takes two new indices per quad and draws it as the triangles 0-1-2 and 1-2-3 of its four: 6
// indices give two quads. Culling is decided by the first triangle alone.
void Decoder::DecodeQuadStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || count < 4) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  for (unsigned int q = 0; 2 * q + 3 < count; ++q) {
    const unsigned int* quad = indices + 2 * q;
    if (Draw(quad, 3, color, mBackFaceDirection)) {
      // The second half goes with the first, whichever way it faces.
      const uint32_t keep = mDrawBackFaces;
      // Switches the facing test off for the second half, whose winding is the reverse of the
      // first. The old value has to come back before the next quad, or culling would stay off for
      // the rest of the strip.
      mDrawBackFaces = 1;
      // The second triangle starts at the quad's second corner, so the lists move by one to let
      // its corner k read entry k + 1. The step back afterwards keeps NextPrimitive counting from
      // the start of the quad.
      cursor.Advance(1);
      Draw(quad + 1, 3, color, mBackFaceDirection);
      cursor.Advance(-1);
      mDrawBackFaces = keep;
    }
    NextPrimitive(cursor, 4u);
  }
  mPolyNormal = start;
}

// Joins the first vertex to each following pair, so 5 indices give 0-1-2, 0-2-3 and 0-3-4. The
// corners are not adjacent in the caller's array and are gathered in a local one. NextPrimitive
// gets a step of 0, unlike in the other walkers.
void Decoder::DecodeTriFan(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || count < 3) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  for (unsigned int i = 2; i < count; ++i) {
    const unsigned int tri[3] = {indices[0], indices[i - 1], indices[i]};
    Draw(tri, 3, color, mBackFaceDirection);
    NextPrimitive(cursor, 0u);
  }
  mPolyNormal = start;
}

namespace {

// Pixel of a flat polygon: the fixed colour of the picking pair, else the
// call's colour (or the diffuse colour), lit at the first vertex with the
// face normal when face normals are given.
uint32_t FlatPixel(const Decoder_Base& d, CPB_Point3d* color, unsigned int firstVertex) {
  // Comes before any use of the context or the lights, so the fixed value reaches the scanner
  // unchanged and can be compared exactly.
  if (d.mUseFixedColor) return d.mFixedColor;
  CPB_Point3d c = color ? *color : d.mContext->mDiffuseColor;
  if (d.mPolyNormal) c = d.mContext->ColorLight(firstVertex, *d.mPolyNormal, c);
  return PB_TranslateColor(d.mContext->Depth(), c);
}

// Colour of corner k (vertex v): the bound vertex colour or the call's
// colour, lit with the corner's normal when normals are bound.
CPB_Point3d CornerColor(const Decoder_Base& d, unsigned v, unsigned k, CPB_Point3d const& callColor) {
  CPB_Context3d* ctx = d.mContext;
  // A vertex beyond the bound colours falls back to the call's colour instead of reading past the
  // array.
  CPB_Point3d c = d.mVertexColors && v < ctx->mColorCount ? d.mVertexColors[v] : callColor;
  if (ctx->mInputNormals && ctx->mNormalCount > 0) {
    const unsigned n = ctx->mNormalIndices ? ctx->mNormalIndices[k] : v;
    // A normal index out of range leaves the corner unlit but still coloured.
    if (n < ctx->mNormalCount) {
      // The stride counts floats, not bytes, because the pointer is a float pointer: normals with
      // one extra float between them have a stride of 4.
      const float* p = reinterpret_cast<const float*>(ctx->mInputNormals) + static_cast<size_t>(n) * ctx->mNormalStride;
      c = ctx->ColorLight(v, CPB_Point3d{p[0], p[1], p[2]}, c);
    }
  }
  return c;
}

uint32_t LineColor(const Decoder_Base& d, CPB_Point3d* color) {
  // The top byte is set to 0xFF, which PB_TranslateColor leaves 0: pure red becomes 0xFFFF0000.
  return 0xFF000000u | PB_TranslateColor(32, color ? *color : d.mContext->mDiffuseColor);
}

// The per-normal and texture arrays a polygon step reads.
enum : unsigned { kReadsLitColors = 1, kReadsEnvCoords = 2, kReadsTexCoords = 4 };

// Whether the entries a polygon's corners name in the arrays it reads (by
// the context's normal and texture index lists, or by the vertex index
// without a list) lie inside those arrays. Only vertex indices are held to
// the vertex count: a mesh's normal and texture lists, and its number of
// texture coordinates, are its own.
bool CornersInArrays(const Decoder_Base& d, unsigned int const* indices, unsigned int count, unsigned reads) {
  const CPB_Context3d* c = d.mContext;
  if (!c || !c->mActiveCache || !indices) return false;
  const CPB_CacheBuffer* cb = c->mActiveCache;
  // An array that the step does not read gets the largest limit, so its missing storage does not
  // stop the drawing. One that is read but not bound has capacity 0 and fails at the first corner.
  const uint32_t colorCap = (reads & kReadsLitColors) ? Capacity(cb->litColors, d.mColors) : UINT32_MAX;
  const uint32_t envCap = (reads & kReadsEnvCoords) ? Capacity(cb->envUV, d.mEnvCoords) : UINT32_MAX;
  const uint32_t texCap = (reads & kReadsTexCoords) ? Capacity(cb->textureUV, d.mTexCoords) : UINT32_MAX;
  for (unsigned int k = 0; k < count; ++k) {
    const uint32_t n = c->mNormalIndices ? c->mNormalIndices[k] : indices[k];
    const uint32_t t = c->mTextureIndices ? c->mTextureIndices[k] : indices[k];
    // Lit colours and environment coordinates share the normal index, while texture coordinates
    // have their own.
    if (n >= colorCap || n >= envCap || t >= texCap) return false;
  }
  return true;
}

}  // namespace

namespace {

// One flat polygon into the scanner, which holds at most kMaxEdges corners:
// a larger (convex) one goes in as a fan of pieces around its first corner.
void ScanFlat(CPB_Scanner* scanner, CPB_Point3d* points, unsigned int const* indices, unsigned int count,
              unsigned int pixel) {
  const unsigned int most = CPB_Scanner::kMaxEdges;
  if (count <= most) {
    scanner->ScanPlane(points, indices, count, pixel);
    return;
  }
  unsigned int piece[CPB_Scanner::kMaxEdges];
  piece[0] = indices[0];
  // Each piece starts at the last corner of the piece before, so the two share an edge and leave
  // no gap. If kMaxEdges were 8, 12 corners would go in as 0,1..7 and then 0,7..11. The polygon
  // must be convex, or the fan would cover area outside it.
  for (unsigned int start = 1; start + 1 < count;) {
    const unsigned int n = std::min(most - 1, count - start);
    std::copy(indices + start, indices + start + n, piece + 1);
    scanner->ScanPlane(points, piece, n + 1, pixel);
    start += n - 1;
  }
}

}  // namespace

// Without a scanner the polygon still counts as handled, so a triangle list clears its back-face
// bit. The whole polygon gets one pixel value, taken at its first corner.
int DecoderF::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner || !mContext) return 1;
  ScanFlat(mScanner, mProjected, indices, count, FlatPixel(*this, color, indices[0]));
  return 1;
}

// Gouraud fill: LightByProc first makes the lit colours, then the scanner blends them between the
// corners. If a corner has no colour entry the polygon is not scanned, but 1 is still returned
// because it passed the facing test.
int DecoderG::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner || !mContext) return 1;
  if (!LightByProc(indices, count, color)) return 1;
  // Lit colours are stored by normal index when there is a normal list, so positions and colours
  // need separate index lists. Without one, the vertex indices serve for both.
  const unsigned int* lit = mContext->mNormalIndices ? mContext->mNormalIndices : indices;
  if (count == 3)
    mScanner->ScanPlane(mProjected, mColors, indices, lit, 3);
  else
    mScanner->ScanPlane_NP(mProjected, mColors, indices, lit, count);
  return 1;
}

// Each edge in the lit colour of its start vertex.
int DecoderW::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mLineScanner || !mContext) return 1;
  CPB_Context3d* c = mContext;
  // A local copy, because the light procedure takes a pointer it could write through, and the
  // caller's colour or the context's diffuse colour must stay as it is.
  CPB_Point3d call = color ? *color : c->mDiffuseColor;
  if (c->mLightProc) c->mLightProc(c, indices, count, &call);
  for (unsigned k = 0; k < count; ++k) {
    const unsigned v = indices[k];
    // A vertex with no entry in the lit colours falls back to the plain call colour, so its edge
    // is still drawn.
    if (c->LitSlot(v))
      mLineScanner->SetColor(&mColors[v]);
    else
      mLineScanner->SetColor(LineColor(*this, color));
    // The modulo closes the outline: the last corner is joined to the first.
    mLineScanner->RealLineTo(mProjected, v, indices[(k + 1) % count]);
  }
  return 1;
}

// ---- clipping decoders ----

DecoderClipped::DecoderClipped() {
  for (unsigned i = 0; i < kClipMax; ++i) mClipVertices[i] = mClipTexIndices[i] = mClipNormalIndices[i] = i;
}

// Whether a polygon may go to the cut. Transformed positions are required because the cut works on
// depth before projection, and the corner limit keeps the result within the clip lists.
bool DecoderClipped::Acceptable(unsigned int const* indices, unsigned int count) const {
  return indices && mContext && mProjected && mTransformed && count >= 3 && count <= kMaxCorners &&
         InRange(*this, indices, count);
}

unsigned DecoderClipped::CountBehind(unsigned int const* indices, unsigned int count) const {
  const float z0 = mContext->GetClipZ();
  unsigned behind = 0;
  // A corner exactly on the plane counts as in front, in agreement with ClipPolygon, which keeps
  // it.
  for (unsigned k = 0; k < count; ++k) behind += mTransformed[indices[k]].z < z0 ? 1u : 0u;
  return behind;
}

// Cuts a polygon at the clip depth by walking its edges, keeping corners in front and adding one
// where an edge crosses. The result is left in the three clip index lists. Returns the corner
// count (at least 3), -1 if nothing drawable is left or a slot is missing, or -2 if the cut
// polygon faces away; callers test for less than 3. A triangle with its first corner behind
// becomes four corners: crossing, second, third, crossing. The new corners use the same slots on
// every call, so the result must be scanned before the next cut.
int DecoderClipped::ClipPolygon(unsigned int const* indices, unsigned int count, unsigned int flags) {
  CPB_Context3d* c = mContext;
  if (!indices || !c || !mTransformed || !mProjected || count == 0 || count > kMaxCorners) return -1;
  const float z0 = c->GetClipZ();
  // Created vertices go just past the caller's data. Corners without their
  // own normal or texture index use the vertex index, so those slots also
  // start past the vertices.
  const uint32_t vSlot0 = c->mVertexCount;
  // The larger of the two counts, because a mesh without a normal list looks up its colours by
  // vertex index. With 100 vertices and 150 normals the first new position goes to slot 100 and
  // its colour to slot 150, and neither overwrites caller data.
  const uint32_t nSlot0 = c->mNormalCount > c->mVertexCount ? c->mNormalCount : c->mVertexCount;
  const uint32_t tSlot0 =
      c->mTextureIndices || c->mTexCoordCount > c->mVertexCount ? c->mTexCoordCount : c->mVertexCount;
  uint32_t vSlot = vSlot0, nSlot = nSlot0, tSlot = tSlot0;
  CPB_CacheBuffer* cb = c->mActiveCache;
  const uint32_t vCap = std::min(Capacity(cb->transformed, mTransformed), Capacity(cb->projected, mProjected));
  const uint32_t cCap = Capacity(cb->litColors, mColors);
  const uint32_t eCap = Capacity(cb->envUV, mEnvCoords);
  const uint32_t tCap = Capacity(cb->textureUV, mTexCoords);
  const uint32_t iCap = Capacity(cb->lightCache, c->mLightMarks);

  unsigned m = 0;
  for (unsigned k = 0; k < count; ++k) {
    const unsigned kc = k + 1 == count ? 0 : k + 1;
    const unsigned pv = indices[k], cv = indices[kc];
    const unsigned pn = c->mNormalIndices ? c->mNormalIndices[k] : pv;
    const unsigned cn = c->mNormalIndices ? c->mNormalIndices[kc] : cv;
    const unsigned pt = c->mTextureIndices ? c->mTextureIndices[k] : pv;
    const unsigned ct = c->mTextureIndices ? c->mTextureIndices[kc] : cv;
    const CPB_Point3d P = mTransformed[pv], C = mTransformed[cv];
    // Keeps the caller's own index, so nothing is copied for a corner that survives.
    if (P.z >= z0) {
      mClipVertices[m] = pv;
      mClipTexIndices[m] = pt;
      mClipNormalIndices[m] = pn;
      ++m;
    }
    // Strict on both sides: an edge that merely touches the plane creates no corner, since the
    // touching one was kept already and would otherwise appear twice. It also means the division
    // below never has a zero divisor.
    if ((P.z > z0 && C.z < z0) || (P.z < z0 && C.z > z0)) {
      if (vSlot >= vCap) return -1;
      // Fraction of the way from P to C: with z0 = 1, P.z = 3 and C.z = -1 this is -2 / -4 = 0.5.
      // The same fraction is used for position, colour, intensity and coordinates so that they
      // stay matched.
      const float t = (z0 - P.z) / (C.z - P.z);
      CPB_Point3d T{P.x + t * (C.x - P.x), P.y + t * (C.y - P.y), P.z + t * (C.z - P.z)};
      mTransformed[vSlot] = T;
      // The new corner is projected here because the scanners read projected points, and the
      // context's transformation never saw this vertex.
      c->ProjectTranslate(&T, mOffset.x, mOffset.y, &mProjected[vSlot]);
      if (flags & (kClipColor | kClipEnv)) {
        // Checks that the new slot fits in each array about to be written, and that both source
        // entries lie in the caller's part and not among the slots this cut fills.
        if (nSlot >= ((flags & kClipColor) ? cCap : eCap) || ((flags & kClipEnv) && nSlot >= eCap) ||
            pn >= nSlot0 || cn >= nSlot0)
          return -1;
        if (flags & kClipColor) {
          const CPB_Point3d a = mColors[pn], b = mColors[cn];
          mColors[nSlot] = CPB_Point3d{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
        }
        if (flags & kClipEnv) {
          const CPB_Point2d a = mEnvCoords[pn], b = mEnvCoords[cn];
          mEnvCoords[nSlot] = CPB_Point2d{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
          // The intensity travels with the environment coordinates.
          if (nSlot < iCap) {
            float* I = c->mLightMarks;
            I[nSlot] = I[pn] + t * (I[cn] - I[pn]);
          }
        }
      }
      if (flags & kClipTexture) {
        if (tSlot >= tCap || pt >= tSlot0 || ct >= tSlot0) return -1;
        const CPB_Point2d a = mTexCoords[pt], b = mTexCoords[ct];
        mTexCoords[tSlot] = CPB_Point2d{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
      }
      // The three counters move together even when an attribute is not cut, which keeps the three
      // clip lists parallel for the scanners.
      mClipVertices[m] = vSlot++;
      mClipTexIndices[m] = tSlot++;
      mClipNormalIndices[m] = nSlot++;
      ++m;
    }
  }
  // Happens when the polygon just touches the plane: one corner on it and two behind leave m = 1.
  if (m < 3) return -1;
  // Facing is tested after the cut, on the new corners, so no projected point of a corner behind
  // the plane takes part.
  if (mDrawBackFaces) return static_cast<int>(m);
  return FrontFacing(mClipVertices[0], mClipVertices[1], mClipVertices[2], mBackFaceDirection) ? static_cast<int>(m)
                                                                                                 : -2;
}

// The same walk as the plain version, but range, facing and cutting are left to DecodePolygon. A
// triangle wholly behind the clip depth returns 1 there and so loses its back-face bit, like one
// that was drawn.
void DecoderClipped::DecodeTriangles(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || !mContext) return;
  if (!mContext->ResetBackFaceArray(count / 3)) return;
  SetColor(color);
  mColorPerPolygon = false;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  for (unsigned int t = 0; 3 * t + 2 < count; ++t) {
    if (DecodePolygon(indices + 3 * t, 3, color)) ClearFaceBit(t);
    NextPrimitive(cursor, 3u);
  }
  mPolyNormal = start;
  mColorPerPolygon = true;
}

void DecoderClipped::DecodeQuads(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  for (unsigned int q = 0; 4 * q + 3 < count; ++q) {
    DecodePolygon(indices + 4 * q, 4, color);
    NextPrimitive(cursor, 4u);
  }
  mPolyNormal = start;
}

void DecoderClipped::DecodeTriStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || count < 3) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  const uint32_t keep = mBackFaceDirection;
  for (unsigned int t = 0; t + 2 < count; ++t) {
    DecodePolygon(indices + t, 3, color);
    // DecodePolygon reads the direction from the member, so the strip flips it between triangles
    // instead of passing it. After an odd number of triangles it would be left reversed, hence the
    // saved value.
    mBackFaceDirection ^= 1u;
    NextPrimitive(cursor, 3u);
  }
  mBackFaceDirection = keep;
  mPolyNormal = start;
}

void DecoderClipped::DecodeQuadStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || count < 4) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  for (unsigned int q = 0; 2 * q + 3 < count; ++q) {
    const unsigned int* quad = indices + 2 * q;
    // A first half hidden behind the plane also returns 1, so the second half is still tried; its
    // last corner may reach in front. A first half that faces away returns 0 and takes the second
    // with it.
    if (DecodePolygon(quad, 3, color)) {
      const uint32_t keep = mDrawBackFaces;
      mDrawBackFaces = 1;
      cursor.Advance(1);
      DecodePolygon(quad + 1, 3, color);
      cursor.Advance(-1);
      mDrawBackFaces = keep;
    }
    NextPrimitive(cursor, 4u);
  }
  mPolyNormal = start;
}

void DecoderClipped::DecodeTriFan(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || count < 3) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  IndexCursor cursor(mContext);
  for (unsigned int i = 2; i < count; ++i) {
    const unsigned int tri[3] = {indices[0], indices[i - 1], indices[i]};
    DecodePolygon(tri, 3, color);
    NextPrimitive(cursor, 0u);
  }
  mPolyNormal = start;
}

// The fast path of every clipping decoder: 3 or 4 corners all behind the
// plane are handled without drawing; all in front are drawn as the plain
// twin draws them (after the front-face test); everything else is cut.
DecoderClipped::Route DecoderClipped::Classify(unsigned int const* indices, unsigned int count) const {
  // A polygon of more corners than the cut holds is still drawn (or hidden)
  // when it needs no cut, as the plain twin draws it: one polygon of a mesh
  // reaching in front of the clip depth must not take the others with it.
  const bool many = count > kMaxCorners;
  if (many ? !(indices && mContext && mProjected && mTransformed && InRange(*this, indices, count))
           : !Acceptable(indices, count))
    return kReject;
  // Polygons with more than four corners, up to the cut's limit, skip this shortcut and go through
  // the cut even when wholly in front, which leaves their corners as they are.
  if (count <= 4 || many) {
    const unsigned behind = CountBehind(indices, count);
    // Hidden and rejected are kept apart because the drawing methods return 1 for the first and 0
    // for the second.
    if (behind == count) return kHidden;
    // A wholly visible polygon that faces away is rejected here. One that needs cutting is tested
    // for facing later, in ClipPolygon.
    if (behind == 0) return FrontFacing(indices[0], indices[1], indices[2], mBackFaceDirection) ? kPlain : kReject;
  }
  return many ? kReject : kCut;
}

// Has the context's light procedure fill the lit colours of the corners, then confirms that each
// corner's entry exists before a scanner or the cut reads it. Without a procedure the entries are
// used as they stand. False means the polygon must not be scanned.
bool Decoder_Base::LightByProc(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  CPB_Context3d* c = mContext;
  if (!c || !mColors) return false;
  CPB_Point3d call = color ? *color : c->mDiffuseColor;
  if (c->mLightProc) c->mLightProc(c, indices, count, &call);
  for (unsigned k = 0; k < count; ++k)
    if (!c->LitSlot(c->mNormalIndices ? c->mNormalIndices[k] : indices[k])) return false;
  return true;
}

void DecoderClipped::ShadedOutline(CPB_LineScanner* ls, unsigned int const* vertices, unsigned int const* normals,
                                   unsigned int m) {
  // From the last vertex to the first, then around.
  for (unsigned k = 0; k < m; ++k) {
    // For three vertices the edges are 2-0, 0-1 and 1-2. Colours go by normal index, so each end
    // of an edge carries two indices.
    const unsigned a = k == 0 ? m - 1 : k - 1;
    unsigned vi[2] = {vertices[a], vertices[k]}, ni[2] = {normals[a], normals[k]};
    ls->RealLineTo(mProjected, mColors, vi, ni);
  }
}

// Flat fill with clipping. Returns 1 when the polygon was drawn or lies wholly behind the plane,
// and 0 when it was refused, faces away or was cut to nothing.
int DecoderFC::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner) return 0;
  const Route r = Classify(indices, count);
  if (r != kCut) {
    if (r == kPlain) ScanFlat(mScanner, mProjected, indices, count, FlatPixel(*this, color, indices[0]));
    return r == kReject ? 0 : 1;
  }
  // The colour is taken before the cut.
  const uint32_t pixel = FlatPixel(*this, color, indices[0]);
  const int m = ClipPolygon(indices, count, kClipPosition);
  if (m < 3) return 0;
  mScanner->ScanPlane(mProjected, mClipVertices, static_cast<unsigned>(m), pixel);
  return 1;
}

int DecoderGC::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner) return 0;
  const Route r = Classify(indices, count);
  if (r == kReject || r == kHidden) return r == kHidden ? 1 : 0;
  // Lighting must come before the cut, because the cut blends the finished colours of an edge's
  // two ends. It comes after the hidden test, so unseen polygons are not lit.
  if (!LightByProc(indices, count, color)) return 0;
  if (r == kPlain) {
    const unsigned int* lit = mContext->mNormalIndices ? mContext->mNormalIndices : indices;
    mScanner->ScanPlane_NP(mProjected, mColors, indices, lit, count);
    return 1;
  }
  const int m = ClipPolygon(indices, count, kClipPosition | kClipColor);
  if (m < 3) return 0;
  mScanner->ScanPlane_NP(mProjected, mColors, mClipVertices, mClipNormalIndices, static_cast<unsigned>(m));
  return 1;
}

int DecoderWC::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mLineScanner) return 0;
  const Route r = Classify(indices, count);
  if (r == kReject || r == kHidden) return r == kHidden ? 1 : 0;
  if (!LightByProc(indices, count, color)) return 0;
  // The corners' normal indices: this polygon's part of the normal list.
  const unsigned* normals = mContext->mNormalIndices ? mContext->mNormalIndices : indices;
  if (r == kPlain) {
    ShadedOutline(mLineScanner, indices, normals, count);
    return 1;
  }
  const int m = ClipPolygon(indices, count, kClipPosition | kClipColor);
  if (m < 3) return 0;
  // The outline follows the cut polygon, so the new edge along the clip plane is drawn as well.
  ShadedOutline(mLineScanner, mClipVertices, mClipNormalIndices, static_cast<unsigned>(m));
  return 1;
}

// Plots the corners as points, each lit on its own by CornerColor, so the array of lit colours is
// not used.
int DecoderP::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mLineScanner || !mContext) return 1;
  const CPB_Point3d c = color ? *color : mContext->mDiffuseColor;
  for (unsigned k = 0; k < count; ++k) {
    CPB_Point3d lit = CornerColor(*this, indices[k], k, c);
    mLineScanner->SetColor(&lit);
    mLineScanner->PlotPoint(mProjected, indices[k]);
  }
  return 1;
}

int DecoderPC::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mLineScanner) return 0;
  const Route r = Classify(indices, count);
  if (r == kReject || r == kHidden) return r == kHidden ? 1 : 0;
  const CPB_Point3d c = color ? *color : mContext->mDiffuseColor;
  const float z0 = mContext->GetClipZ();
  for (unsigned k = 0; k < count; ++k) {
    // Points cannot be cut in part: a polygon that crosses the plane simply loses the corners
    // behind it.
    if (r == kCut && !(mTransformed[indices[k]].z >= z0)) continue;
    CPB_Point3d lit = CornerColor(*this, indices[k], k, c);
    mLineScanner->SetColor(&lit);
    mLineScanner->PlotPoint(mProjected, indices[k]);
  }
  return 1;
}

// ---- points and lines ----

bool Decoder_Base::LightVertices(unsigned int const* indices, unsigned int count, CPB_Point3d const& color) {
  if (!mContext || !mProjected || !mColors) return false;
  const CPB_CacheBuffer* cb = mContext->mActiveCache;
  if (!cb) return false;
  const uint32_t cap = std::min({Capacity(cb->litColors, mColors), Capacity(cb->projected, mProjected),
                                 mContext->mVertexCount});
  for (unsigned i = 0; i < count; ++i)
    if (Vertex(indices, i) >= cap) return false;
  // Without normal indices every vertex is lit with its own normal.
  const uint32_t* keep = mContext->mNormalIndices;
  // Must be put back after the loop, as polygons drawn later still need the list.
  mContext->mNormalIndices = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned v = Vertex(indices, i);
    mColors[v] = CornerColor(*this, v, i, color);
  }
  mContext->mNormalIndices = keep;
  return true;
}

void Decoder::DecodePointCloud(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mLineScanner || !mContext) return;
  if (!LightVertices(indices, count, color ? *color : mContext->mDiffuseColor)) return;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned v = Vertex(indices, i);
    mLineScanner->SetColor(&mColors[v]);
    mLineScanner->PlotPoint(mProjected, v);
  }
}

// With strip set, neighbouring segments share a vertex; otherwise the indices are taken in pairs.
// Five indices give four segments as a strip and two as separate lines, the last index being
// ignored.
void Decoder::DecodeLineStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color,
                              unsigned char strip) {
  if (!mLineScanner || !mContext || count < 2) return;
  const CPB_Point3d c = color ? *color : mContext->mDiffuseColor;
  // Also needed in flat mode, where the lit colours are not read: this call is what checks the
  // vertex indices.
  if (!LightVertices(indices, count, c)) return;
  const unsigned s = strip ? 1u : 2u;
  const bool flat = mContext->mRenderMode == 3;
  if (flat) {
    CPB_Point3d cc = c;
    mLineScanner->SetColor(&cc);
  }
  for (unsigned i = 0; i + 1 < count; i += s) {
    const unsigned a = Vertex(indices, i), b = Vertex(indices, i + 1);
    if (flat)
      mLineScanner->RealLineTo(mProjected, a, b);
    else
      mLineScanner->RealLineTo(mProjected, mColors, a, b);
  }
}

void DecoderClipped::DecodePointCloud(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mLineScanner || !mContext || !mTransformed) return;
  const float z0 = mContext->GetClipZ();
  if (!LightVertices(indices, count, color ? *color : mContext->mDiffuseColor)) return;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned v = Vertex(indices, i);
    // Written as a negated test so that a NaN depth is skipped too.
    if (!(mTransformed[v].z >= z0)) continue;
    mLineScanner->SetColor(&mColors[v]);
    mLineScanner->PlotPoint(mProjected, v);
  }
}

// Draws segments in front of the clip depth directly and shortens those that cross it, using two
// scratch vertices. The scratch entries are rewritten for each crossing segment; the caller's
// vertices stay unchanged, which matters in a strip, where the next segment starts from the same
// vertex.
void DecoderClipped::DecodeLineStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color,
                                     unsigned char strip) {
  if (!mLineScanner || !mContext || !mTransformed || count < 2) return;
  const CPB_Point3d c = color ? *color : mContext->mDiffuseColor;
  if (!LightVertices(indices, count, c)) return;
  const float z0 = mContext->GetClipZ();
  // Two scratch slots just past the vertices.
  const uint32_t s0 = mContext->mVertexCount, s1 = s0 + 1;
  CPB_CacheBuffer* cb = mContext->mActiveCache;
  const uint32_t cap = std::min({Capacity(cb->transformed, mTransformed), Capacity(cb->projected, mProjected),
                                 Capacity(cb->litColors, mColors)});
  // Covers the reads as well as the scratch writes: LightVertices held every index below the
  // vertex count, which is s0, so all of them lie below cap too.
  if (s1 >= cap) return;
  const unsigned step = strip ? 1u : 2u;
  for (unsigned i = 0; i + 1 < count; i += step) {
    const unsigned a = Vertex(indices, i), b = Vertex(indices, i + 1);
    const float za = mTransformed[a].z, zb = mTransformed[b].z;
    if (za >= z0 && zb >= z0) {
      mLineScanner->RealLineTo(mProjected, mColors, a, b);
      continue;
    }
    // Drops segments wholly behind, and those with one end on the plane and the other behind,
    // which would shrink to a point.
    if (!((za > z0 && zb < z0) || (za < z0 && zb > z0))) continue;
    mTransformed[s0] = mTransformed[a];
    mTransformed[s1] = mTransformed[b];
    mColors[s0] = mColors[a];
    mColors[s1] = mColors[b];
    const float t = (z0 - za) / (zb - za);
    // Both ends were copied to scratch above, and only the one behind the plane is replaced. With
    // z0 = 1, za = 3 and zb = -1, t is 0.5 and s1 gets the midpoint.
    const uint32_t behind = za < z0 ? s0 : s1;
    const CPB_Point3d &P = mTransformed[a], &Q = mTransformed[b], &A = mColors[a], &B = mColors[b];
    mTransformed[behind] = CPB_Point3d{P.x + t * (Q.x - P.x), P.y + t * (Q.y - P.y), P.z + t * (Q.z - P.z)};
    mColors[behind] = CPB_Point3d{A.x + t * (B.x - A.x), A.y + t * (B.y - A.y), A.z + t * (B.z - A.z)};
    mContext->ProjectTranslate(&mTransformed[s0], mOffset.x, mOffset.y, &mProjected[s0]);
    mContext->ProjectTranslate(&mTransformed[s1], mOffset.x, mOffset.y, &mProjected[s1]);
    mLineScanner->RealLineTo(mProjected, mColors, s0, s1);
  }
}

// ---- intensity and sketch ----

void SelectSketchColors(CPB_Point3d* color, unsigned int& dark, unsigned int& middle, unsigned int& light,
                        unsigned int depth) {
  const CPB_Point3d c = color ? *color : CPB_Point3d{0, 0, 0};
  auto fixed = [](float v) -> uint32_t {
    const double x = static_cast<double>(v) * 65536.0;
    if (!(x > 0.0)) return 0;
    // Stops at 65535 so that the shifts below stay within a channel; 65536 >> 8 would be 256 and
    // carry into the next one.
    return x >= 65535.0 ? 65535u : static_cast<uint32_t>(x);
  };
  const uint32_t C[3] = {fixed(c.x), fixed(c.y), fixed(c.z)};
  dark = middle = light = 0;
  for (int k = 0; k < 3; ++k) {
    if (depth == 16) {
      const int shift = 10 - 5 * k;
      const uint32_t M = std::min(C[k] >> 11, 24u);
      dark |= (C[k] >> 12) << shift;
      middle |= M << shift;
      // The 5-bit form of the same blend: a channel of 0.5 has M = 16 and gives 737 >> 5 = 23, and
      // the cap of 24 gives 27.
      light |= ((17 * M + 465) >> 5) << shift;
    } else {
      const int shift = 16 - 8 * k;
      const uint32_t M = std::min(C[k] >> 8, 192u);
      dark |= (C[k] >> 9) << shift;
      middle |= M << shift;
      light |= ((M + 255) >> 1) << shift;
    }
  }
}

namespace {

// Points the intensity scanner at the ramp of the colour; false when there
// is none.
bool SelectRamp(CPB_Context3d* ctx, CPB_ScannerIntensity* scanner, CPB_Point3d c) {
  CPB_MaterialList& list = ctx->mMaterialList;
  const float key = c.x * 4096.0f + c.y * 64.0f + c.z;
  CPB_MaterialTable* t = list.mLastTable;
  // The key alone does not tell colours apart ((0, 0.5, 0) and
  // (0, 0.484375, 1) share one): the remembered ramp serves only its own.
  if (!t || list.mLastKey != key || t->mPacked != CPB_MaterialList::PackedColour(c))
    t = list.FindMaterialTable(&c, key);
  if (!t) return false;
  // The scanner gets pointers to the table's ramps, not copies, so the table has to stay in place
  // until the polygon is scanned.
  scanner->mColorTable32 = t->mRamp32;
  scanner->mColorTable16 = t->mRamp16;
  return true;
}

void SelectTones(CPB_Context3d* ctx, CPB_ScannerSketch* scanner, CPB_Point3d c) {
  SelectSketchColors(&c, scanner->mDarkColor, scanner->mMidColor, scanner->mLightColor,
                     static_cast<unsigned>(ctx->mBucket.mPixelBits));
}

void LightIntensities(CPB_Context3d* ctx, unsigned int const* indices, unsigned int count) {
  if (ctx->mIntensityProc) ctx->mIntensityProc(ctx, indices, count);
}

// Every corner's normal index must name an intensity entry.
bool IntensitySlots(CPB_Context3d* ctx, unsigned int const* indices, unsigned int count) {
  for (unsigned k = 0; k < count; ++k)
    if (!ctx->LitSlot(ctx->mNormalIndices ? ctx->mNormalIndices[k] : indices[k])) return false;
  return true;
}

void ScanIntensity(CPB_ScannerIntensity* s, CPB_Point3d* projected, float* intensities, unsigned int const* indices,
                   unsigned int const* normals, unsigned int count) {
  if (count == 3)
    s->ScanPlane(projected, intensities, indices, normals, 3);
  else
    s->ScanPlane_NP(projected, intensities, indices, normals, count);
}

}  // namespace

// Fills with intensities that pick shades from the colour's ramp. Without a ramp it returns 0, so
// a triangle list keeps the back-face bit. The intensity slots are checked before lighting,
// because the procedure and the scanner both work on those entries.
int DecoderI::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner || !mContext) return 1;
  if (!SelectRamp(mContext, mScanner, color ? *color : mContext->mDiffuseColor)) return 0;
  if (!IntensitySlots(mContext, indices, count)) return 1;
  LightIntensities(mContext, indices, count);
  ScanIntensity(mScanner, mProjected, mContext->mLightMarks, indices, mContext->mNormalIndices, count);
  return 1;
}

// Same path as DecoderI, but with three tones in place of a ramp, so there is no failure for a
// missing table.
int DecoderS::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner || !mContext) return 1;
  SelectTones(mContext, mScanner, color ? *color : mContext->mDiffuseColor);
  if (!IntensitySlots(mContext, indices, count)) return 1;
  LightIntensities(mContext, indices, count);
  ScanIntensity(mScanner, mProjected, mContext->mLightMarks, indices, mContext->mNormalIndices, count);
  return 1;
}


int DecoderIC::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner || !mContext) return 0;
  const CPB_Point3d c = color ? *color : mContext->mDiffuseColor;
  if (!SelectRamp(mContext, mScanner, c)) return 0;
  return DrawIntensity(mScanner, indices, count);
}

int DecoderSC::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner || !mContext) return 0;
  SelectTones(mContext, mScanner, color ? *color : mContext->mDiffuseColor);
  return DrawIntensity(mScanner, indices, count);
}

// Shared by DecoderIC and DecoderSC, which differ just in how they prepare the scanner's colours
// beforehand. Lighting comes before the cut so that the intensities can be blended along the cut
// edges.
int DecoderClipped::DrawIntensity(CPB_ScannerIntensity* scanner, unsigned int const* indices, unsigned int count) {
  const Route r = Classify(indices, count);
  if (r == kReject || r == kHidden) return r == kHidden ? 1 : 0;
  if (!IntensitySlots(mContext, indices, count)) return 0;
  LightIntensities(mContext, indices, count);
  if (r == kPlain) {
    ScanIntensity(scanner, mProjected, mContext->mLightMarks, indices, mContext->mNormalIndices, count);
    return 1;
  }
  // There is no separate flag for intensities: ClipPolygon blends them together with the
  // environment coordinates, so those must be bound with spare room or the cut fails.
  const int m = ClipPolygon(indices, count, kClipPosition | kClipEnv);
  if (m < 3) return 0;
  scanner->ScanPlane_NP(mProjected, mContext->mLightMarks, mClipVertices, mClipNormalIndices,
                        static_cast<unsigned>(m));
  return 1;
}

// ---- texture and environment decoders ----
// Reflection coordinates computed from the lights (reflection amount set)
// are not made here yet: the bound environment coordinates are used.

namespace {

CPB_Point3d CallColour(const Decoder_Base& d, CPB_Point3d* color) {
  return color ? *color : d.mContext->mDiffuseColor;
}

void LightCornersByProc(CPB_Context3d* ctx, unsigned int const* indices, unsigned int count, CPB_Point3d c) {
  if (ctx->mLightProc) ctx->mLightProc(ctx, indices, count, &c);
}

}  // namespace

int DecoderT::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mContext || !mScanner || !mScannerRGB) return 1;
  CPB_Context3d* c = mContext;
  // Lit colours are needed in render mode 6 alone, so in other modes a missing colour array does
  // not stop the drawing. The check comes before lighting and scanning, which use these entries
  // without checking here.
  if (!CornersInArrays(*this, indices, count, kReadsTexCoords | (c->mRenderMode == 6 ? kReadsLitColors : 0u)))
    return 1;
  if (c->mRenderMode == 6) {
    LightCornersByProc(c, indices, count, CallColour(*this, color));
    if (count == 3)
      mScannerRGB->ScanPlaneUV(mProjected, mColors, mTexCoords, indices, c->mNormalIndices, c->mTextureIndices, 3);
    else
      mScannerRGB->ScanPlaneUV_NP(mProjected, mColors, mTexCoords, indices, c->mNormalIndices, c->mTextureIndices,
                                  count);
    return 1;
  }
  if (count == 3)
    mScanner->ScanPlaneUV(mProjected, mTexCoords, indices, c->mTextureIndices, 3);
  else
    mScanner->ScanPlaneUV_NP(mProjected, mTexCoords, indices, c->mTextureIndices, count);
  return 1;
}

namespace {

// With a reflection amount the environment coordinates are made per vertex
// for this primitive and looked up by vertex index; otherwise they are the
// sphere-map coordinates of the normals.
const unsigned int* EnvNormals(Decoder_Base& d, unsigned int const* indices, unsigned int count) {
  CPB_Context3d* c = d.mContext;
  if (!d.mEnvLighting) return c->mNormalIndices;
  LightEnvTriangles(c, indices, c->mNormalIndices, count, d.mEnvAmount);
  // The coordinates were just made per vertex, so the normal list must not be used to look them
  // up.
  return nullptr;
}

// Environment coordinates are read by normal index unless they are made
// per vertex for the primitive.
unsigned EnvReads(const Decoder_Base& d) { return d.mEnvLighting ? 0u : kReadsEnvCoords; }

// The clipping forms read the normal list of the context: while a
// primitive with per-vertex reflection coordinates is drawn, it is set
// aside so clipped corners interpolate the vertices' coordinates.
struct EnvLightingScope {
  EnvLightingScope(Decoder_Base& d, unsigned int const* indices, unsigned int count)
      : mContext(d.mContext), mSaved(d.mContext->mNormalIndices), mActive(d.mEnvLighting) {
    if (!mActive) return;
    EnvNormals(d, indices, count);
    // Must follow EnvNormals, which still reads the list to compute the coordinates.
    mContext->mNormalIndices = nullptr;
  }
  ~EnvLightingScope() {
    // Runs on every return from the drawing method, including a failed cut. Left null, the list
    // would no longer move with IndexCursor::Advance, and the following polygons would lose their
    // normals.
    if (mActive) mContext->mNormalIndices = mSaved;
  }
  CPB_Context3d* mContext;
  const uint32_t* mSaved;
  bool mActive;
};

}  // namespace

// Called once by the triangle walkers before their loop. A null colour leaves the scanner's
// present colour in use.
void DecoderE::SetColor(CPB_Point3d* color) {
  if (mScanner && color) mScanner->SetColor(color);
}

int DecoderE::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mContext || !mScanner) return 1;
  if (!CornersInArrays(*this, indices, count, EnvReads(*this))) return 1;
  // False while a triangle list is drawn, as SetColor has already given the scanner its colour.
  if (mColorPerPolygon) {
    CPB_Point3d c = CallColour(*this, color);
    mScanner->SetColor(&c);
  }
  // Depending on the reflection amount this is the context's normal list or null, so the scanner
  // must get this value and not the member of the context.
  const unsigned int* normals = EnvNormals(*this, indices, count);
  if (count == 3)
    mScanner->ScanPlaneEnv(mProjected, mEnvCoords, indices, normals, 3);
  else
    mScanner->ScanPlaneEnv_NP(mProjected, mEnvCoords, indices, normals, count);
  return 1;
}

// DecoderE's path with texture coordinates added, which are looked up by the separate texture
// list.
int DecoderET::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mContext || !mScanner) return 1;
  if (!CornersInArrays(*this, indices, count, EnvReads(*this) | kReadsTexCoords)) return 1;
  if (mColorPerPolygon) {
    CPB_Point3d c = CallColour(*this, color);
    mScanner->SetColor(&c);
  }
  const unsigned int *normals = EnvNormals(*this, indices, count), *tex = mContext->mTextureIndices;
  if (count == 3)
    mScanner->ScanPlaneEnvUV(mProjected, mEnvCoords, mTexCoords, indices, normals, tex, 3);
  else
    mScanner->ScanPlaneEnvUV_NP(mProjected, mEnvCoords, mTexCoords, indices, normals, tex, count);
  return 1;
}

int DecoderTC::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner || !mScannerRGB) return 0;
  const Route r = Classify(indices, count);
  if (r == kReject || r == kHidden) return r == kHidden ? 1 : 0;
  CPB_Context3d* c = mContext;
  const bool lit = c->mRenderMode == 6;
  if (!CornersInArrays(*this, indices, count, kReadsTexCoords | (lit ? kReadsLitColors : 0u))) return 0;
  if (lit) LightCornersByProc(c, indices, count, CallColour(*this, color));
  if (r == kPlain) {
    if (lit)
      mScannerRGB->ScanPlaneUV_NP(mProjected, mColors, mTexCoords, indices, c->mNormalIndices, c->mTextureIndices,
                                  count);
    else
      mScanner->ScanPlaneUV_NP(mProjected, mTexCoords, indices, c->mTextureIndices, count);
    return 1;
  }
  // Colours are cut along just when they were lit; asking for them otherwise would make the cut
  // fail when the colour array has no room.
  const int m = ClipPolygon(indices, count, kClipPosition | kClipTexture | (lit ? kClipColor : 0u));
  if (m < 3) return 0;
  if (lit)
    mScannerRGB->ScanPlaneUV_NP(mProjected, mColors, mTexCoords, mClipVertices, mClipNormalIndices, mClipTexIndices,
                                static_cast<unsigned>(m));
  else
    mScanner->ScanPlaneUV_NP(mProjected, mTexCoords, mClipVertices, mClipTexIndices, static_cast<unsigned>(m));
  return 1;
}

void DecoderEC::SetColor(CPB_Point3d* color) {
  if (mScanner && color) mScanner->SetColor(color);
}

int DecoderEC::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner) return 0;
  if (mColorPerPolygon && mContext) {
    CPB_Point3d c = CallColour(*this, color);
    mScanner->SetColor(&c);
  }
  const Route r = Classify(indices, count);
  if (r == kReject || r == kHidden) return r == kHidden ? 1 : 0;
  if (!CornersInArrays(*this, indices, count, EnvReads(*this))) return 0;
  // Created after Classify, which has ruled out a null context. From here to the return the normal
  // list may be null, so the plain scan and the cut both use vertex indices when the coordinates
  // were made per vertex.
  const EnvLightingScope lit(*this, indices, count);
  if (r == kPlain) {
    mScanner->ScanPlaneEnv_NP(mProjected, mEnvCoords, indices, mContext->mNormalIndices, count);
    return 1;
  }
  const int m = ClipPolygon(indices, count, kClipPosition | kClipEnv);
  if (m < 3) return 0;
  mScanner->ScanPlaneEnv_NP(mProjected, mEnvCoords, mClipVertices, mClipNormalIndices, static_cast<unsigned>(m));
  return 1;
}

int DecoderETC::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner) return 0;
  if (mColorPerPolygon && mContext) {
    CPB_Point3d c = CallColour(*this, color);
    mScanner->SetColor(&c);
  }
  const Route r = Classify(indices, count);
  if (r == kReject || r == kHidden) return r == kHidden ? 1 : 0;
  // Made before the scope below, so a refused polygon costs no reflection lighting and leaves the
  // normal list untouched.
  if (!CornersInArrays(*this, indices, count, EnvReads(*this) | kReadsTexCoords)) return 0;
  const EnvLightingScope lit(*this, indices, count);
  if (r == kPlain) {
    mScanner->ScanPlaneEnvUV_NP(mProjected, mEnvCoords, mTexCoords, indices, mContext->mNormalIndices,
                                mContext->mTextureIndices, count);
    return 1;
  }
  // Position, environment and texture coordinates are cut in one pass with the same fraction, so
  // both maps stay aligned along the new edge.
  const int m = ClipPolygon(indices, count, kClipPosition | kClipEnv | kClipTexture);
  if (m < 3) return 0;
  mScanner->ScanPlaneEnvUV_NP(mProjected, mEnvCoords, mTexCoords, mClipVertices, mClipNormalIndices, mClipTexIndices,
                              static_cast<unsigned>(m));
  return 1;
}
