#include "CPB_Decoders.h"

#include "CPB_Context3d.h"
#include "CPB_Scanner3d.h"
#include "CPB_ScannerGouraud.h"

uint32_t PB_TranslateColor(int depth, CPB_Point3d const& color) {
  auto byte = [](float c) -> uint32_t {
    const double v = static_cast<double>(c) * 65536.0;
    if (!(v >= 0.0)) return 0;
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
      mUseFixedColor(false) {}

Decoder_Base::~Decoder_Base() {}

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
      break;
  }
}

bool Decoder_Base::FrontFacing(unsigned int i0, unsigned int i1, unsigned int i2, uint32_t direction) const {
  if (mDrawBackFaces) return true;
  const CPB_Point3d &p0 = mProjected[i0], &p1 = mProjected[i1], &p2 = mProjected[i2];
  const uint32_t f = (p0.x - p1.x) * (p1.y - p2.y) > (p1.x - p2.x) * (p0.y - p1.y) ? 1u : 0u;
  return f == direction;
}

// The walkers reach only vertices the transformation made: indices at or
// beyond the vertex count (and the four spare slots) are refused.
namespace {

bool InRange(const CPB_Context3d* c, unsigned int const* idx, unsigned int n) {
  const uint32_t limit = c ? c->mVertexCount + 4u : 0u;
  for (unsigned int i = 0; i < n; ++i)
    if (idx[i] >= limit) return false;
  return true;
}

}  // namespace

int Decoder::Draw(unsigned int const* indices, unsigned int count, CPB_Point3d* color, uint32_t direction) {
  if (!InRange(mContext, indices, count)) return 0;
  if (!mContext->mZClipped || !mTransformed) {
    if (!FrontFacing(indices[0], indices[1], indices[2], direction)) return 0;
    return DecodePolygon_(indices, count, color);
  }
  // Cut at the clip depth: a convex polygon gains at most one vertex, and
  // the cut makes at most two new ones (the four spare slots hold them).
  if (count > 8) return 0;
  const float c = mContext->GetClipZ();
  unsigned behind = 0;
  for (unsigned k = 0; k < count; ++k) behind += !(mTransformed[indices[k]].z >= c);
  if (behind == count) return 1;
  if (behind == 0) {
    if (!FrontFacing(indices[0], indices[1], indices[2], direction)) return 0;
    return DecodePolygon_(indices, count, color);
  }
  unsigned out[9];
  unsigned n = 0, spare = mContext->mVertexCount;
  for (unsigned k = 0; k < count; ++k) {
    const unsigned a = indices[k], b = indices[(k + 1) % count];
    const CPB_Point3d &P = mTransformed[a], &Q = mTransformed[b];
    const bool inA = P.z >= c, inB = Q.z >= c;
    if (inA) out[n++] = a;
    if (inA != inB && spare < mContext->mVertexCount + 4) {
      const float t = Q.z == P.z ? 0.0f : (c - P.z) / (Q.z - P.z);
      CPB_Point3d T{P.x + t * (Q.x - P.x), P.y + t * (Q.y - P.y), P.z + t * (Q.z - P.z)};
      mTransformed[spare] = T;
      mContext->ProjectTranslate(&T, mOffset.x, mOffset.y, &mProjected[spare]);
      out[n++] = spare++;
    }
  }
  if (n < 3) return 0;
  if (!FrontFacing(out[0], out[1], out[2], direction)) return 0;
  return DecodePolygon_(out, n, color);
}

int Decoder::DecodePolygon(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || count < 3 || !mProjected) return 0;
  return Draw(indices, count, color, mBackFaceDirection);
}

void Decoder::DecodeTriangles(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected) return;
  SetColor(color);
  mColorPerPolygon = false;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  for (unsigned int t = 0; 3 * t + 2 < count; ++t) {
    const unsigned int* tri = indices + 3 * t;
    Draw(tri, 3, color, mBackFaceDirection);
    NextPrimitive();
  }
  mPolyNormal = start;
  mColorPerPolygon = true;
}

void Decoder::DecodeQuads(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  for (unsigned int q = 0; 4 * q + 3 < count; ++q) {
    const unsigned int* quad = indices + 4 * q;
    Draw(quad, 4, color, mBackFaceDirection);
    NextPrimitive();
  }
  mPolyNormal = start;
}

void Decoder::DecodeTriStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || count < 3) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  for (unsigned int t = 0; t + 2 < count; ++t) {
    const unsigned int* tri = indices + t;
    const uint32_t want = t & 1 ? mBackFaceDirection ^ 1u : mBackFaceDirection;
    Draw(tri, 3, color, want);
    NextPrimitive();
  }
  mPolyNormal = start;
}

void Decoder::DecodeQuadStrip(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || count < 4) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  for (unsigned int q = 0; 2 * q + 3 < count; ++q) {
    const unsigned int* quad = indices + 2 * q;
    if (Draw(quad, 3, color, mBackFaceDirection)) {
      // The second half goes with the first, whichever way it faces.
      const uint32_t keep = mDrawBackFaces;
      mDrawBackFaces = 1;
      Draw(quad + 1, 3, color, mBackFaceDirection);
      mDrawBackFaces = keep;
    }
    NextPrimitive();
  }
  mPolyNormal = start;
}

void Decoder::DecodeTriFan(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!indices || !mProjected || count < 3) return;
  CPB_Point3d* const start = mPolyNormal = mPolyNormals;
  for (unsigned int i = 2; i < count; ++i) {
    const unsigned int tri[3] = {indices[0], indices[i - 1], indices[i]};
    Draw(tri, 3, color, mBackFaceDirection);
    NextPrimitive();
  }
  mPolyNormal = start;
}

int DecoderF::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner || !mContext) return 1;
  if (mUseFixedColor) {
    mScanner->ScanPlane(mProjected, indices, count, mFixedColor);
    return 1;
  }
  const CPB_Point3d c = color ? *color : mContext->mDiffuseColor;
  mScanner->ScanPlane(mProjected, indices, count, PB_TranslateColor(mContext->Depth(), c));
  return 1;
}

int DecoderG::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mScanner || !mContext || count > CPB_Scanner::kMaxEdges) return 1;
  const CPB_Point3d c = color ? *color : mContext->mDiffuseColor;
  // Colours per corner of this polygon.
  CPB_Point3d corner[CPB_Scanner::kMaxEdges];
  unsigned cornerIdx[CPB_Scanner::kMaxEdges];
  const bool perVertex = mVertexColors && mContext->mColorCount > 0;
  CPB_Context3d* ctx = mContext;
  // Corners are lit when normals are bound (every corner, every time).
  const bool lit = ctx->mInputNormals && ctx->mNormalCount > 0;
  for (unsigned k = 0; k < count; ++k) {
    const unsigned v = indices[k];
    corner[k] = perVertex && v < ctx->mColorCount ? mVertexColors[v] : c;
    if (lit) {
      const unsigned n = ctx->mNormalIndices ? ctx->mNormalIndices[k] : v;
      if (n < ctx->mNormalCount) {
        const float* p = reinterpret_cast<const float*>(ctx->mInputNormals) + static_cast<size_t>(n) * ctx->mNormalStride;
        corner[k] = ctx->ColorLight(v, CPB_Point3d{p[0], p[1], p[2]}, corner[k]);
      }
    }
    cornerIdx[k] = k;
  }
  if (count == 3)
    mScanner->ScanPlane(mProjected, corner, indices, cornerIdx, 3);
  else
    mScanner->ScanPlane_NP(mProjected, corner, indices, cornerIdx, count);
  return 1;
}

int DecoderW::DecodePolygon_(unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  if (!mLineScanner || !mContext) return 1;
  mLineScanner->SetColor(0xFF000000u | PB_TranslateColor(32, color ? *color : mContext->mDiffuseColor));
  for (unsigned k = 0; k < count; ++k) {
    const CPB_Point3d& a = mProjected[indices[k]];
    const CPB_Point3d& b = mProjected[indices[(k + 1) % count]];
    mLineScanner->RealLineTo(a.x, a.y, b.x, b.y);
  }
  return 1;
}
