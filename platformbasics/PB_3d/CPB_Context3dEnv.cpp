// Environment mapping of the software 3D context: the coordinates each
// vertex or normal reads the environment image at, and the image itself,
// drawn from the context's light map.

#include <cmath>
#include <cstring>
#include <new>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"

namespace {

}  // namespace

unsigned char CPB_Context3d::TransformEnv(CPB_Matrix3d* M) {
  if (!SetArraySpace(mVertexCount, mNormalCount, mColorCount, mTexCoordCount)) return 0;
  if (!(mEnvAmount == 0.0f)) {
    // Reflections are made per primitive; they need the eye in object space
    // and a rotation without scale.
    ComputeOrigin();
    for (int c = 0; c < 3; ++c) {
      const float s = PB_InvLength(mTransform.m[0][c], mTransform.m[1][c], mTransform.m[2][c]);
      for (int r = 0; r < 3; ++r) mTransform.m[r][c] *= s;
    }
    return 1;
  }
  if (!M) return 1;
  float m[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = M->m[r][c];
  float L[3];
  for (int r = 0; r < 3; ++r) L[r] = std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]);
  const bool uniform = std::fabs(static_cast<double>(L[1]) - L[0]) <= 0.001 &&
                       std::fabs(static_cast<double>(L[2]) - L[0]) <= 0.001;
  if (uniform)
    for (int r = 0; r < 3; ++r) {
      // A matrix of scale 0 leaves the normals without direction: they
      // read the image centre, as a zero normal does below.
      const float k = L[r] > 0.0f ? 0.5f / L[r] : 0.0f;
      for (int c = 0; c < 3; ++c) m[r][c] *= k;
    }
  if (mInputNormals && mEnvUV) {
    const float* base = reinterpret_cast<const float*>(mInputNormals);
    for (uint32_t j = 0; j < mNormalCount; ++j) {
      const float* n = base + static_cast<size_t>(j) * mNormalStride;
      const float x = n[0] * m[0][0] + n[1] * m[1][0] + n[2] * m[2][0];
      const float y = -(n[0] * m[0][1] + n[1] * m[1][1] + n[2] * m[2][1]);
      if (uniform) {
        mEnvUV[j] = CPB_Point2d{x + 0.5f, y + 0.5f};
      } else {
        const float z = n[0] * m[0][2] + n[1] * m[1][2] + n[2] * m[2][2];
        const float len = std::sqrt(x * x + y * y + z * z);
        // A zero normal has no direction: it reads the image centre.
        const float s = len > 0.0f ? 0.5f / len : 0.0f;
        mEnvUV[j] = CPB_Point2d{x * s + 0.5f, y * s + 0.5f};
      }
    }
  }
  UpdateDecoders(mDecoderOffset, 2);
  return 1;
}

unsigned char CPB_Context3d::TransformEnv(float* f) {
  if (!f) return 0;
  CPB_Matrix3d M;
  const bool affine = f[3] == 0.0f && f[7] == 0.0f && f[11] == 0.0f;
  const int c2 = affine ? 2 : 3, t = affine ? 14 : 15;
  for (int r = 0; r < 3; ++r) {
    M.m[r][0] = f[4 * r];
    M.m[r][1] = f[4 * r + 1];
    M.m[r][2] = f[4 * r + c2];
  }
  M.m[3][0] = f[12];
  M.m[3][1] = f[13];
  M.m[3][2] = f[t];
  return static_cast<IPB_Context3d*>(this)->TransformEnv(&M);
}

void LightEnvTriangles(CPB_Context3d* c, unsigned int const* vertexIndices, unsigned int const* normalIndices,
                       unsigned int count, float amount) {
  if (!c || !vertexIndices || !c->mInputVertices || !c->mInputNormals || !c->mEnvUV || !c->mLightMarks) return;
  if (!normalIndices) normalIndices = vertexIndices;
  const float k = amount + amount;
  const CPB_Point3d E = c->mEyePoint;
  const float(*m)[3] = c->mTransform.m;
  // The marks and coordinates hold at least this many entries (the cache
  // buffer sizes them by the larger of the two counts).
  const uint32_t limit = c->mVertexCount > c->mNormalCount ? c->mVertexCount : c->mNormalCount;
  for (unsigned int i = 0; i < count; ++i) {
    const uint32_t v = vertexIndices[i], n = normalIndices[i];
    if (v >= c->mVertexCount || v >= limit || n >= c->mNormalCount) continue;
    uint32_t mark;
    std::memcpy(&mark, &c->mLightMarks[v], 4);
    if (mark == n) continue;
    std::memcpy(&c->mLightMarks[v], &n, 4);
    // Entries lie their array's stride apart, as the transform and the
    // lights read them.
    const float* p = reinterpret_cast<const float*>(c->mInputVertices) + static_cast<size_t>(v) * c->mVertexStride;
    const float* q = reinterpret_cast<const float*>(c->mInputNormals) + static_cast<size_t>(n) * c->mNormalStride;
    const CPB_Point3d P{p[0], p[1], p[2]};
    const CPB_Point3d N{q[0], q[1], q[2]};
    const CPB_Point3d D{E.x - P.x, E.y - P.y, E.z - P.z};
    const float dn = k * (D.x * N.x + D.y * N.y + D.z * N.z);
    const CPB_Point3d R{D.x - dn * N.x, D.y - dn * N.y, D.z - dn * N.z};
    const float x = R.x * m[0][0] + R.y * m[1][0] + R.z * m[2][0];
    const float y = R.x * m[0][1] + R.y * m[1][1] + R.z * m[2][1];
    const float z = R.x * m[0][2] + R.y * m[1][2] + R.z * m[2][2];
    // A reflection without direction reads the image centre.
    const float s = 0.49f * PB_InvLength(x, y, z);
    c->mEnvUV[v] = CPB_Point2d{x * s + 0.5f, y * s + 0.5f};
  }
}

unsigned char CPB_Context3d::GenerateEnvMap() {
  if (mEnvMap && !mEnvMap->mBucket.mValid) FreeEnvMap();
  if (!mEnvMap) mEnvMap = new CPB_Offscreen(256, 256, 32, 1, 0);
  CPB_PixelBucket* b = mEnvMap ? &mEnvMap->mBucket : nullptr;
  if (b && b->mValid && b->mRow0 && b->mPixelBits == 32) {
    mLightMap.SetSize(b->mWidth + 2);
    mLightMap.DrawTrackBall(b, b->mWidth / 2, b->mHeight / 2);
    return SetTexture(b, 0, static_cast<ETextureFlag>(0), eChannelEnvironment);
  }
  FreeEnvMap();
  SetTexture(nullptr, 0, static_cast<ETextureFlag>(0), eChannelEnvironment);
  return 0;
}

unsigned char CPB_Context3d::HasEnvMap() { return mEnvMap != nullptr; }

CPB_PixelBucket* CPB_Context3d::GetEnvMap() { return mEnvMap ? &mEnvMap->mBucket : nullptr; }

void CPB_Context3d::FreeEnvMap() {
  if (!mEnvMap) return;
  // The scanners would go on reading the freed pixels.
  if (mEnvTexture && (mEnvTexture == &mEnvMap->mBucket || mEnvTexture->mBaseAddr == mEnvMap->mBucket.mBaseAddr))
    SetTexture(nullptr, 0, static_cast<ETextureFlag>(0), eChannelEnvironment);
  delete mEnvMap;
  mEnvMap = nullptr;
}
