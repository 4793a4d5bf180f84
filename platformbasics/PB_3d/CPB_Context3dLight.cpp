// Lights and vertex lighting of the software 3D context.

#include <algorithm>
#include <cmath>

#include "CPB_Context3d.h"

namespace {

// The reciprocal square root with one Newton step; 0 for a zero vector.
float InvLength(const CPB_Point3d& v) {
  const float q = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(q > 0.0f)) return 0.0f;
  const float r0 = 1.0f / std::sqrt(q);
  return (3.0f - r0 * r0 * q) * 0.5f * r0;
}

CPB_Point3d Scaled(const CPB_Point3d& v, float s) { return CPB_Point3d{v.x * s, v.y * s, v.z * s}; }

float Dot(const CPB_Point3d& a, const CPB_Point3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

void CPB_Light3d::SetDefaults() {
  mType = 0;
  mDirection = CPB_Point3d{1, 1, -1};
  mDiffuse = CPB_Point3d{0.9f, 0.9f, 0.9f};
  mSpecular = CPB_Point3d{0.7f, 0.7f, 0.7f};
  mAttenuation = 0;
  mMin = 1.0f;
  mMax = 2.0f;
  mInvMin = 1.0f;
  mInvMax = 0.5f;
  mInvMinMax = 1.0f;
  mSpotStart = 0.5f;
  mSpotEnd = 0.8f;
  mInvSpot = 1.0f / (0.8f - 0.5f);
}

unsigned char CPB_Context3d::SetLightCount(unsigned int n) {
  if (n > 0x7fffffffu) return 0;
  return mLights.SetCount(static_cast<int>(n)) ? 1 : 0;
}

// Setters on a light that does not exist do nothing.
#define PB_LIGHT_OR_RETURN(index)                                  \
  if ((index) >= static_cast<unsigned int>(mLights.mCount)) return; \
  CPB_Light3d& light = mLights.mData[index]

void CPB_Context3d::DefaultLight(unsigned int index) {
  PB_LIGHT_OR_RETURN(index);
  light.SetDefaults();
}

void CPB_Context3d::SetLightType(unsigned int index, unsigned int type) {
  PB_LIGHT_OR_RETURN(index);
  light.mType = type;
}

void CPB_Context3d::SetLightActive(unsigned int index, unsigned char on) {
  PB_LIGHT_OR_RETURN(index);
  light.mOff = on ? 0 : 1;
}

void CPB_Context3d::SetLightDirection(unsigned int index, CPB_Point3d const& d) {
  PB_LIGHT_OR_RETURN(index);
  light.mDirection = Scaled(d, InvLength(d));
}

void CPB_Context3d::SetLightDiffuse(unsigned int index, CPB_Point3d const& c) {
  PB_LIGHT_OR_RETURN(index);
  light.mDiffuse = c;
}

void CPB_Context3d::SetLightSpecular(unsigned int index, CPB_Point3d const& c) {
  PB_LIGHT_OR_RETURN(index);
  light.mSpecular = c;
}

void CPB_Context3d::SetLightPosition(unsigned int index, CPB_Point3d const& p) {
  PB_LIGHT_OR_RETURN(index);
  light.mPosition = p;
}

#undef PB_LIGHT_OR_RETURN

void CPB_Context3d::TransformLights(CPB_Matrix3d* m) {
  if (!m) return;
  CPB_Matrix3d n;
  PB_NormalizeMatrix(m, &n);
  for (int i = 0; i < mLights.mCount; ++i) {
    CPB_Light3d& l = mLights.mData[i];
    CPB_Point3d d = l.mDirection;
    n.TransformPoint(d, 0);
    l.mWorkDirection = Scaled(d, InvLength(d));
    if (l.mType == 2 || l.mType == 3) {
      l.mWorkPosition = l.mPosition;
      n.TransformPoint(l.mWorkPosition, 1);
    }
  }
}

void CPB_Context3d::SetAmbientLight(CPB_Point3d c) {
  mAmbientLight = c;
  ComputeBaseColor();
}

void CPB_Context3d::SetAmbientColor(CPB_Point3d c) {
  mAmbientColor = c;
  ComputeBaseColor();
}

void CPB_Context3d::SetEmissiveColor(CPB_Point3d c) {
  mEmissiveColor = c;
  ComputeBaseColor();
}

void CPB_Context3d::SetSpecularColor(CPB_Point3d c) { mSpecularColor = c; }

void CPB_Context3d::SetSpecularParams(float exponent, float strength) {
  mSpecularExponent = exponent;
  mSpecularStrength = strength;
}

void CPB_Context3d::SetTwoSidedLighting(unsigned char on) { mTwoSidedLighting = on; }

void CPB_Context3d::ComputeBaseColor() {
  mBaseColor = CPB_Point3d{mEmissiveColor.x + mAmbientLight.x * mAmbientColor.x,
                           mEmissiveColor.y + mAmbientLight.y * mAmbientColor.y,
                           mEmissiveColor.z + mAmbientLight.z * mAmbientColor.z};
}

CPB_Point3d CPB_Context3d::ColorLight(unsigned int v, CPB_Point3d N, CPB_Point3d const& C) {
  const bool specular = mSpecularStrength != 0.0f &&
                        !(mSpecularColor.x == 0.0f && mSpecularColor.y == 0.0f && mSpecularColor.z == 0.0f);
  CPB_Point3d P{0, 0, 0};
  if (mInputVertices && v < mVertexCount) {
    const float* p = reinterpret_cast<const float*>(mInputVertices) + static_cast<size_t>(v) * mVertexStride;
    P = CPB_Point3d{p[0], p[1], p[2]};
  }
  if (mNonUniformScale) {
    N = CPB_Point3d{N.x * mAxisLength[0], N.y * mAxisLength[1], N.z * mAxisLength[2]};
    N = Scaled(N, InvLength(N));
    P = CPB_Point3d{P.x * mInvAxisLength[0], P.y * mInvAxisLength[1], P.z * mInvAxisLength[2]};
  }
  CPB_Point3d D{0, 0, 0}, S = mBaseColor;
  for (int i = 0; i < mLights.mCount; ++i) {
    const CPB_Light3d& l = mLights.mData[i];
    if (l.mOff) continue;
    CPB_Point3d L = l.mWorkDirection;
    float a = 1.0f;
    if (l.mType == 2 || l.mType == 3) {
      const CPB_Point3d to{l.mWorkPosition.x - P.x, l.mWorkPosition.y - P.y, l.mWorkPosition.z - P.z};
      const float r = InvLength(to);
      switch (l.mAttenuation) {
        case 3:
          if (r <= l.mInvMax) continue;
          a = r >= l.mInvMin ? 1.0f : (l.mMax - (r == 0.0f ? 0.0f : 1.0f / r)) * l.mInvMinMax;
          break;
        case 2:
          a = 1.0f;
          break;
        case 1:
          a = r * r;
          break;
        default:
          a = r;
          break;
      }
      if (l.mType == 3) {
        const float c = Dot(to, l.mWorkDirection) * r;
        if (c < l.mSpotStart) continue;
        if (c < l.mSpotEnd) {
          const float s = (c - l.mSpotStart) * l.mInvSpot;
          a *= s * s * s;
        }
      }
      if (!(a > 0.0f)) continue;
      L = Scaled(to, r);
    }
    float d = Dot(N, L), k = 2.0f;
    if (mTwoSidedLighting && d < 0.0f) {
      d = -d;
      k = -2.0f;
    }
    if (!(d > 0.0f)) continue;
    D = CPB_Point3d{D.x + l.mDiffuse.x * d * a, D.y + l.mDiffuse.y * d * a, D.z + l.mDiffuse.z * d * a};
    if (specular) {
      const CPB_Point3d R{L.x - d * k * N.x, L.y - d * k * N.y, L.z - d * k * N.z};
      const float s = Dot(mViewDirection, R);
      const float n = mSpecularExponent, q = n - s * n + s;
      if (s > 0.0f && q > 0.0f) {
        const float a2 = a * s * mSpecularStrength / q;
        S = CPB_Point3d{S.x + l.mSpecular.x * a2 * mSpecularColor.x, S.y + l.mSpecular.y * a2 * mSpecularColor.y,
                        S.z + l.mSpecular.z * a2 * mSpecularColor.z};
      }
    }
  }
  auto clamp = [](float x) { return std::min(std::max(x, 0.01953125f), 0.96484375f); };
  return CPB_Point3d{clamp(S.x + D.x * C.x), clamp(S.y + D.y * C.y), clamp(S.z + D.z * C.z)};
}
