// Lights and vertex lighting of the software 3D context.

#include <algorithm>
#include <cmath>

#include "CPB_Context3d.h"

namespace {

// Stores light and material settings, moves the lights into the space where normals are lit, and
// turns a vertex and its normal into a colour, a packed pixel or a single intensity. The setters
// keep source values; TransformLights derives the work directions and positions that lighting
// reads, so it must run after a light moves or turns and before anything is lit. SetLightCache
// picks the procedures that walk a primitive's indices and store results by normal index in the
// active cache. mLightMarks serves two purposes there: a relight mark for colours, and the stored
// result itself for intensities.
CPB_Point3d Scaled(const CPB_Point3d& v, float s) { return CPB_Point3d{v.x * s, v.y * s, v.z * s}; }

float Dot(const CPB_Point3d& a, const CPB_Point3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// The reciprocals are written out to match the ranges beside them: 1/1, 1/2 and 1/(2-1) for the
// distances, 1/(0.8-0.5) for the cone. Changing one default means changing its partner. mOff and
// mPosition are left as they were.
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

namespace {

// Fixed point with 8 fraction bits: 0.7 gives 179.2, plus the half 179.7, stored as 179.
int32_t Fixed88(float v) { return static_cast<int32_t>(v * 256.0f + 0.5f); }

}  // namespace

void CPB_Light3d::TransformLight(CPB_Matrix3d* m) {
  CPB_Point3d d = mDirection;
  m->TransformPoint(d, 0);
  mWorkDirection = Scaled(d, PB_InvLength(d));
  // Only types 2 and 3 use a position, here and in LightLoop; for other types mWorkPosition keeps
  // whatever it held.
  if (mType == 2 || mType == 3) {
    mWorkPosition = mPosition;
    m->TransformPoint(mWorkPosition, 1);
  }
  const float v[9] = {mWorkDirection.x, mWorkDirection.y, mWorkDirection.z, mDiffuse.x, mDiffuse.y,
                      mDiffuse.z,       mSpecular.x,      mSpecular.y,      mSpecular.z};
  for (int i = 0; i < 9; ++i) mFixed[i] = Fixed88(v[i]);
}

// Returns the inverse distance r from p to the light and leaves toLight unnormalised, so the
// caller multiplies the two to get a unit vector. The strength goes into a; when it is 0 the
// return value is 0 as well and the light must be skipped.
float CPB_Light3d::EvaluateSpotVector(CPB_Point3d& toLight, float& a, CPB_Point3d const& p) const {
  toLight = CPB_Point3d{mWorkPosition.x - p.x, mWorkPosition.y - p.y, mWorkPosition.z - p.z};
  const float r = PB_InvLength(toLight);
  switch (mAttenuation) {
    case 3:
      // Distances are compared through their inverses, so the tests run backwards: r <= mInvMax
      // means at or beyond mMax. Between the limits strength falls linearly: with limits 1 and 2,
      // a distance of 1.5 gives (2 - 1.5) * 1 = 0.5.
      if (r <= mInvMax) {
        a = 0.0f;
        return 0.0f;
      }
      a = r >= mInvMin ? 1.0f : (mMax - (r == 0.0f ? 0.0f : 1.0f / r)) * mInvMinMax;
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
  if (mType == 3) {
    // toLight times r has unit length, so c is the cosine between the direction to the light and
    // mWorkDirection. A larger cosine is nearer the axis, hence mSpotStart is the outer edge of
    // the cone and mSpotEnd the inner one.
    const float c = Dot(toLight, mWorkDirection) * r;
    if (c < mSpotStart) {
      a = 0.0f;
      return 0.0f;
    }
    if (c < mSpotEnd) {
      // Cubic falloff across the cone's rim: with the range 0.5 to 0.8, a cosine of 0.65 gives s =
      // 0.5 and scales the strength by 0.125.
      const float s = (c - mSpotStart) * mInvSpot;
      a *= s * s * s;
    }
  }
  return r;
}

unsigned char CPB_Context3d::SetLightCount(unsigned int n) {
  // A larger count would turn negative in the cast to int.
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
  // Stored inverted: the light loops skip a light whose mOff is nonzero.
  light.mOff = on ? 0 : 1;
}

void CPB_Context3d::SetLightDirection(unsigned int index, CPB_Point3d const& d) {
  PB_LIGHT_OR_RETURN(index);
  // Only the source direction changes here; lighting goes on using the old mWorkDirection until
  // the next TransformLights.
  light.mDirection = Scaled(d, PB_InvLength(d));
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

void CPB_Context3d::SetLightAttenuation(unsigned int index, unsigned int kind) {
  PB_LIGHT_OR_RETURN(index);
  light.mAttenuation = kind;
}

void CPB_Context3d::SetLightMinMax(unsigned int index, float min, float max) {
  PB_LIGHT_OR_RETURN(index);
  light.mMin = min;
  light.mMax = max;
  // EvaluateSpotVector works from these reciprocals as well as mMax, so they must change together.
  // Limits 2 and 6 give 0.5, about 0.167 and 0.25.
  light.mInvMin = min != 0.0f ? 1.0f / min : 0.0f;
  light.mInvMax = max != 0.0f ? 1.0f / max : 0.0f;
  light.mInvMinMax = max != min ? 1.0f / (max - min) : 0.0f;
}

void CPB_Context3d::SetLightRange(unsigned int index, float start, float end) {
  PB_LIGHT_OR_RETURN(index);
  light.mSpotStart = start;
  light.mSpotEnd = end;
  // With equal ends the factor is never used: a cosine is either below the start, giving no light,
  // or at or above the end, giving full light. The cone then has a hard edge.
  light.mInvSpot = end != start ? 1.0f / (end - start) : 0.0f;
}

#undef PB_LIGHT_OR_RETURN

void CPB_Context3d::TransformLights(CPB_Matrix3d* m) {
  if (!m) return;
  CPB_Matrix3d n;
  // Works on a normalised copy, so the caller's matrix is not changed.
  PB_NormalizeMatrix(m, &n);
  for (int i = 0; i < mLights.mCount; ++i) mLights.mData[i].TransformLight(&n);
}

void CPB_Context3d::TransformLights(float* f) {
  if (!f) return;
  float n[16];
  PB_NormalizeMatrix(f, n);
  for (int i = 0; i < mLights.mCount; ++i) {
    CPB_Light3d& l = mLights.mData[i];
    const CPB_Point3d d = l.mDirection;
    // Vectors multiply from the left, with the translation in elements 12 to 14. A direction
    // leaves those out; the position below adds them.
    const CPB_Point3d w{n[0] * d.x + n[4] * d.y + n[8] * d.z, n[1] * d.x + n[5] * d.y + n[9] * d.z,
                        n[2] * d.x + n[6] * d.y + n[10] * d.z};
    l.mWorkDirection = Scaled(w, PB_InvLength(w));
    if (l.mType == 2 || l.mType == 3) {
      const CPB_Point3d p = l.mPosition;
      l.mWorkPosition = CPB_Point3d{n[0] * p.x + n[4] * p.y + n[8] * p.z + n[12],
                                    n[1] * p.x + n[5] * p.y + n[9] * p.z + n[13],
                                    n[2] * p.x + n[6] * p.y + n[10] * p.z + n[14]};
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

// Caches the light-independent part of the colour, where LightLoop starts its specular sum.
// Emissive 0.1, ambient light 0.5 and ambient colour 0.4 give 0.3. The three setters above call
// this so that the cached value follows its inputs.
void CPB_Context3d::ComputeBaseColor() {
  mBaseColor = CPB_Point3d{mEmissiveColor.x + mAmbientLight.x * mAmbientColor.x,
                           mEmissiveColor.y + mAmbientLight.y * mAmbientColor.y,
                           mEmissiveColor.z + mAmbientLight.z * mAmbientColor.z};
}

void CPB_Context3d::SetLightCache(unsigned int mode) {
  mLightCache = mode;
  // Both procedures come from the same mode and must stay in step with it. Switching modes does
  // not reset the marks; ClearLightCache does that.
  mLightProc = PB_ColorLightProc(mode);
  mIntensityProc = PB_IntensityLightProc(mode);
}

unsigned int CPB_Context3d::GetLightCache() { return mLightCache; }

void CPB_Context3d::ClearLightCache() {
  if (!mLightMarks) return;
  const CPB_CacheBuffer* cb = mActiveCache;
  uint32_t n = mVertexCount;
  // The array's own count is known only when the marks belong to the active cache; the smaller
  // count then keeps the loop inside it.
  if (cb && cb->lightCache && cb->lightCache->mData == mLightMarks && static_cast<uint32_t>(cb->lightCache->mCount) < n)
    n = static_cast<uint32_t>(cb->lightCache->mCount);
  // LightVertex and IntensityVertex test for exactly -88 to find entries not yet lit. It cannot be
  // mistaken for a stored intensity, which is always positive.
  for (uint32_t i = 0; i < n; ++i) mLightMarks[i] = -88.0f;
}

unsigned char CPB_Context3d::GetTwoSidedLighting() { return mTwoSidedLighting; }

void CPB_Context3d::GetSpecularParams(float& exponent, float& strength) {
  exponent = mSpecularExponent;
  strength = mSpecularStrength;
}

// Returned by reference, but writing through it, or through the ambient and emissive colour
// getters below, does not update mBaseColor. Changes should go through the setters.
CPB_Point3d& CPB_Context3d::GetAmbientLight() { return mAmbientLight; }
CPB_Point3d& CPB_Context3d::GetAmbientColor() { return mAmbientColor; }
CPB_Point3d& CPB_Context3d::GetEmissiveColor() { return mEmissiveColor; }
CPB_Point3d& CPB_Context3d::GetSpecularColor() { return mSpecularColor; }

void CPB_Context3d::SetFogType(unsigned int type) { mFogType = type; }
void CPB_Context3d::SetFogEnabled(unsigned char on) { mFogEnabled = on; }
unsigned char CPB_Context3d::GetFogEnabled() { return mFogEnabled; }

void CPB_Context3d::SetFogColor(CPB_Point3d c) {
  // This is 255/256, so a component of 1.0 is stored just below one. Lower values pass unchanged,
  // negative ones included.
  const float top = 0.99609375f;
  mFogColor = CPB_Point3d{std::min(c.x, top), std::min(c.y, top), std::min(c.z, top)};
}

CPB_Point3d& CPB_Context3d::GetFogColor() { return mFogColor; }
void CPB_Context3d::SetFogScatter(CPB_Point3d c) { mFogScatter = c; }
CPB_Point3d& CPB_Context3d::GetFogScatter() { return mFogScatter; }
void CPB_Context3d::SetFogAmount(float amount) { mFogAmount = amount; }
float CPB_Context3d::GetFogAmount() { return mFogAmount; }

void CPB_Context3d::SetFogRange(float start, float end) {
  mFogStart = start;
  // An empty range gives a factor of 0, which makes the linear fog in ColorLight fade nothing at
  // any depth.
  mFogRangeInv = end != start ? 1.0f / (end - start) : 0.0f;
}

namespace {

// Lets the loops skip the reflection work when strength or colour would make every highlight zero.
bool SpecularOn(const CPB_Context3d& c) {
  return c.mSpecularStrength != 0.0f &&
         !(c.mSpecularColor.x == 0.0f && c.mSpecularColor.y == 0.0f && c.mSpecularColor.z == 0.0f);
}

// The normal (and for the colour forms the vertex position) in the lights'
// space: a non-uniform scale is divided out.
CPB_Point3d LightNormal(const CPB_Context3d& c, CPB_Point3d N) {
  // Without a non-uniform scale the normal is used as given, so its length directly scales the
  // diffuse term.
  if (!c.mNonUniformScale) return N;
  N = CPB_Point3d{N.x * c.mAxisLength[0], N.y * c.mAxisLength[1], N.z * c.mAxisLength[2]};
  return Scaled(N, PB_InvLength(N));
}

// Diffuse D and specular S (starting at the base colour) of every light at
// vertex v with normal N.
void LightLoop(const CPB_Context3d& c, unsigned int v, CPB_Point3d N, CPB_Point3d& D, CPB_Point3d& S) {
  const bool specular = SpecularOn(c);
  CPB_Point3d P{0, 0, 0};
  // A vertex out of range is lit as if at the origin. This matters only to lights of type 2 and 3,
  // the ones that use P.
  if (c.mInputVertices && v < c.mVertexCount) {
    const float* p = reinterpret_cast<const float*>(c.mInputVertices) + static_cast<size_t>(v) * c.mVertexStride;
    P = CPB_Point3d{p[0], p[1], p[2]};
  }
  N = LightNormal(c, N);
  if (c.mNonUniformScale) P = CPB_Point3d{P.x * c.mInvAxisLength[0], P.y * c.mInvAxisLength[1], P.z * c.mInvAxisLength[2]};
  D = CPB_Point3d{0, 0, 0};
  S = c.mBaseColor;
  for (int i = 0; i < c.mLights.mCount; ++i) {
    const CPB_Light3d& l = c.mLights.mData[i];
    if (l.mOff) continue;
    CPB_Point3d L = l.mWorkDirection;
    float a = 1.0f;
    if (l.mType == 2 || l.mType == 3) {
      CPB_Point3d to;
      const float r = l.EvaluateSpotVector(to, a, P);
      // Written as a negated test so that a NaN strength is skipped too, along with lights out of
      // range or outside their cone.
      if (!(a > 0.0f)) continue;
      L = Scaled(to, r);
    }
    float d = Dot(N, L), k = 2.0f;
    if (c.mTwoSidedLighting && d < 0.0f) {
      d = -d;
      // Flipping the sign of k along with d keeps d * k at twice the original dot product, so the
      // reflection below is the same for either side of the surface.
      k = -2.0f;
    }
    if (!(d > 0.0f)) continue;
    // The surface colour is left out of D; the callers multiply it in, which lets one loop serve
    // both float and integer colours.
    D = CPB_Point3d{D.x + l.mDiffuse.x * (d * a), D.y + l.mDiffuse.y * (d * a), D.z + l.mDiffuse.z * (d * a)};
    if (specular) {
      const CPB_Point3d R{L.x - d * k * N.x, L.y - d * k * N.y, L.z - d * k * N.z};
      const float s = Dot(c.mViewDirection, R);
      const float n = c.mSpecularExponent, q = n - s * n + s;
      if (s > 0.0f && q > 0.0f) {
        const float a2 = a * s * c.mSpecularStrength / q;
        S = CPB_Point3d{S.x + l.mSpecular.x * a2 * c.mSpecularColor.x, S.y + l.mSpecular.y * a2 * c.mSpecularColor.y,
                        S.z + l.mSpecular.z * a2 * c.mSpecularColor.z};
      }
    }
  }
}

// Keeps lit components between 5/256 and 247/256, so lighting alone never yields exactly 0 or 1.
float ClampLit(float x) { return std::min(std::max(x, 0.01953125f), 0.96484375f); }

}  // namespace

CPB_Point3d CPB_Context3d::ColorLight(unsigned int v, CPB_Point3d N, CPB_Point3d const& C) {
  CPB_Point3d result;
  ColorLight(result, v, &N, &C);
  return result;
}

void CPB_Context3d::ColorLight(CPB_Point3d& result, unsigned int v, CPB_Point3d const* n, CPB_Point3d const* c) {
  const CPB_Point3d N = n ? *n : CPB_Point3d{0, 0, 0};
  // A null colour means the context's diffuse colour; a null normal becomes the zero vector.
  const CPB_Point3d C = c ? *c : mDiffuseColor;
  CPB_Point3d D, S;
  LightLoop(*this, v, N, D, S);
  const bool halfTexture = mRenderMode == 6 && mSoftware;
  auto mix = [&](float s, float d, float col) {
    // In the half form both terms are halved: a sum of 0.4 and a diffuse product of 0.6 give 0.2 +
    // 0.3 = 0.5. The diffuse product is capped at 1 first, so it adds at most 0.5.
    return halfTexture ? ClampLit(0.5f * s + 0.5f * std::min(d * col, 1.0f)) : ClampLit(s + d * col);
  };
  result = CPB_Point3d{mix(S.x, D.x, C.x), mix(S.y, D.y, C.y), mix(S.z, D.z, C.z)};
  // Fog needs projected vertices, so projection has to come before lighting. It is blended in
  // after the clamp, so a fogged result can leave the clamp's range.
  if (!mFogEnabled || !mProjected || v >= mVertexCount + 4u) return;
  const float q = mProjected[v].z * mInvNearPlane;
  if (!(q > 0.0f)) return;
  CPB_Point3d F = mFogColor;
  float f;
  if (mFogType == 2) {
    if (halfTexture) F = CPB_Point3d{F.x * 0.5f + 0.5f, F.y * 0.5f + 0.5f, F.z * 0.5f + 0.5f};
    // The view depth, 1/q, whichever decoders draw the mesh: a mesh with a
    // vertex in front of the clip depth keeps the fog of its other vertices.
    const float e = 1.0f / q;
    // f is the share of the lit colour that remains. With fog from 10 to 30, depth 15 gives t =
    // 0.25 and f = 0.75.
    const float t = std::min(std::max((e - mFogStart) * mFogRangeInv, 0.0f), 1.0f);
    f = 1.0f - t;
  } else {
    // As q is the inverse depth, fog starts where depth exceeds mFogAmount and thickens beyond it.
    // With an amount of 10, depth 10 is clear and depth 20 keeps half of the lit colour.
    const float g = q * mFogAmount;
    if (g >= 1.0f) return;
    f = std::max(g, 0.0f);
  }
  result = CPB_Point3d{F.x + (result.x - F.x) * f, F.y + (result.y - F.y) * f, F.z + (result.z - F.z) * f};
}

// Single-channel form that reads only the x components of colours. The vertex index is ignored:
// every light of type 0 to 3 acts through its work direction, without distance or cone falloff.
float CPB_Context3d::ColorLight(unsigned int, CPB_Point3d const* n) {
  const bool specular = SpecularOn(*this);
  const CPB_Point3d N = LightNormal(*this, n ? *n : CPB_Point3d{0, 0, 0});
  float I = mBaseColor.x, S = 0.0f;
  for (int i = 0; i < mLights.mCount; ++i) {
    const CPB_Light3d& l = mLights.mData[i];
    if (l.mOff || l.mType > 3) continue;
    const CPB_Point3d& L = l.mWorkDirection;
    const float d = Dot(N, L);
    const float value = d < 0.0f && mTwoSidedLighting ? -d : d;
    if (!(value > 0.0f)) continue;
    I += value * l.mDiffuse.x;
    if (specular) {
      const CPB_Point3d R{L.x - 2.0f * d * N.x, L.y - 2.0f * d * N.y, L.z - 2.0f * d * N.z};
      const float s = Dot(mViewDirection, R);
      const float e = mSpecularExponent, q = e - s * e + s;
      if (s > 0.0f && q != 0.0f) S += l.mSpecular.x * mSpecularColor.x * s * mSpecularStrength / q;
    }
  }
  // Base and diffuse light fill at most the lower half of the range, and the highlight is added on
  // top: I = 0.8 and S = 0.2 give 0.6.
  return std::min(std::max(std::min(I, 1.0f) * 0.5f + S, 0.0078125f), 0.96484375f);
}

// Packs red, green and blue into bits 16 to 23, 8 to 15 and 0 to 7. No fog is applied, and render
// mode 6 gets 0.
uint32_t CPB_Context3d::ColorLight(unsigned int v, CPB_Point3d const* n, CPB_Color3d const* c) {
  if (mRenderMode == 6) return 0;
  CPB_Point3d D, S;
  LightLoop(*this, v, n ? *n : CPB_Point3d{0, 0, 0}, D, S);
  const CPB_Color3d col = c ? *c : CPB_Color3d{0, 0, 0};
  auto channel = [](float s, float d, int32_t k) -> uint32_t {
    // The base is scaled by 256 while the colour is already an integer: s = 0.1, d = 0.5 and k =
    // 200 give 25.6 + 100 + 0.5, stored as 126. The range tests come before the cast because
    // converting an out-of-range value is undefined; NaN fails the first test and gives 0.
    const double x = static_cast<double>(s * 256.0f + d * static_cast<float>(k) + 0.5f);
    if (!(x > 0.0)) return 0;
    if (x >= 256.0) return 255;
    return static_cast<uint32_t>(x);
  };
  return channel(S.x, D.x, col.r) << 16 | channel(S.y, D.y, col.g) << 8 | channel(S.z, D.z, col.b);
}

// Tells whether entry n may be written in both mLitColors and mLightMarks. The bare pointers carry
// no size, so each must be the active cache's own array before that array's count is trusted. The
// procedures below rely on this before touching a mark.
bool CPB_Context3d::LitSlot(unsigned int n) {
  const CPB_CacheBuffer* cb = mActiveCache;
  if (!cb || !mLitColors || !mLightMarks) return false;
  if (!cb->litColors || cb->litColors->mData != mLitColors || n >= static_cast<uint32_t>(cb->litColors->mCount))
    return false;
  if (!cb->lightCache || cb->lightCache->mData != mLightMarks || n >= static_cast<uint32_t>(cb->lightCache->mCount))
    return false;
  return true;
}

// Takes the colour by vertex index but the normal by normal index, and stores the result under the
// latter. A vertex colour takes precedence over c; without a usable normal the colour is stored
// unlit.
bool CPB_Context3d::LightCorner(unsigned int v, unsigned int n, CPB_Point3d const& c) {
  if (!LitSlot(n)) return false;
  const CPB_Point3d C = mInputColors && v < mColorCount ? mInputColors[v] : c;
  if (!mInputNormals || n >= mNormalCount) {
    mLitColors[n] = C;
    return true;
  }
  const float* p = reinterpret_cast<const float*>(mInputNormals) + static_cast<size_t>(n) * mNormalStride;
  const CPB_Point3d N{p[0], p[1], p[2]};
  ColorLight(mLitColors[n], v, &N, &C);
  return true;
}

bool CPB_Context3d::LightIntensity(unsigned int n) {
  if (!LitSlot(n)) return false;
  if (!mInputNormals || n >= mNormalCount) {
    mLightMarks[n] = 0.5f;
    return true;
  }
  const float* p = reinterpret_cast<const float*>(mInputNormals) + static_cast<size_t>(n) * mNormalStride;
  const CPB_Point3d N{p[0], p[1], p[2]};
  // The result overwrites the mark, which is how IntensityVertex knows the entry is done.
  mLightMarks[n] = ColorLight(0u, &N);
  return true;
}

// ---- lighting procedures ----

namespace {

// The context's normal indices run parallel to the call's indices, both read at position k.
// Without them the vertex index also selects the normal, and without either k itself does.
unsigned int NormalOf(const CPB_Context3d* c, unsigned int const* indices, unsigned int k) {
  if (c->mNormalIndices) return c->mNormalIndices[k];
  return indices ? indices[k] : k;
}

unsigned int VertexOf(unsigned int const* indices, unsigned int k) { return indices ? indices[k] : k; }

CPB_Point3d CallColor(CPB_Context3d* c, CPB_Point3d* color) { return color ? *color : c->mDiffuseColor; }

// Relit when the mark differs from the call colour's key (0 with vertex
// colours).
void LightStrict(CPB_Context3d* c, unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  const CPB_Point3d C = CallColor(c, color);
  // Folds the colour into one float to compare with the mark: (0.5, 0.25, 1) gives 4096 + 16 + 0.5
  // = 4112.5. With vertex colours the call colour no longer identifies the result, so a fixed key
  // is used.
  const float key = c->mInputColors ? 0.0f : C.z * 4096.0f + C.y * 64.0f + C.x;
  for (unsigned k = 0; k < count; ++k) {
    const unsigned n = NormalOf(c, indices, k);
    if (!c->LitSlot(n) || c->mLightMarks[n] == key) continue;
    c->mLightMarks[n] = key;
    c->LightCorner(VertexOf(indices, k), n, C);
  }
}

// Each normal lit once between clears.
void LightVertex(CPB_Context3d* c, unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  const CPB_Point3d C = CallColor(c, color);
  for (unsigned k = 0; k < count; ++k) {
    const unsigned n = NormalOf(c, indices, k);
    if (!c->LitSlot(n) || c->mLightMarks[n] != -88.0f) continue;
    // Any value but -88 would do as the lit mark. A normal shared by several vertices keeps the
    // colour of the first one reached.
    c->mLightMarks[n] = 0.0f;
    c->LightCorner(VertexOf(indices, k), n, C);
  }
}

// Neither reads nor writes the marks, so it needs no ClearLightCache between frames; LightCorner
// still checks the slot.
void LightAlways(CPB_Context3d* c, unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  const CPB_Point3d C = CallColor(c, color);
  for (unsigned k = 0; k < count; ++k) c->LightCorner(VertexOf(indices, k), NormalOf(c, indices, k), C);
}

// The vertex's own colour, or the call's, unlit.
void LightNone(CPB_Context3d* c, unsigned int const* indices, unsigned int count, CPB_Point3d* color) {
  const CPB_Point3d C = CallColor(c, color);
  for (unsigned k = 0; k < count; ++k) {
    const unsigned n = NormalOf(c, indices, k), v = indices ? indices[k] : n;
    if (!c->LitSlot(n)) continue;
    c->mLitColors[n] = c->mInputColors && v < c->mColorCount ? c->mInputColors[v] : C;
  }
}

void LightNULL(CPB_Context3d*, unsigned int const*, unsigned int, CPB_Point3d*) {}

void IntensityVertex(CPB_Context3d* c, unsigned int const* indices, unsigned int count) {
  for (unsigned k = 0; k < count; ++k) {
    const unsigned n = NormalOf(c, indices, k);
    if (c->LitSlot(n) && c->mLightMarks[n] == -88.0f) c->LightIntensity(n);
  }
}

void IntensityAlways(CPB_Context3d* c, unsigned int const* indices, unsigned int count) {
  for (unsigned k = 0; k < count; ++k) c->LightIntensity(NormalOf(c, indices, k));
}

// Stores the same mid value that LightIntensity uses when a normal is missing.
void IntensityNone(CPB_Context3d* c, unsigned int const* indices, unsigned int count) {
  for (unsigned k = 0; k < count; ++k) {
    const unsigned n = NormalOf(c, indices, k);
    if (c->LitSlot(n)) c->mLightMarks[n] = 0.5f;
  }
}

void IntensityNULL(CPB_Context3d*, unsigned int const*, unsigned int) {}

}  // namespace

PB_LightProc PB_ColorLightProc(unsigned int mode) {
  switch (mode) {
    case 0: return LightStrict;
    case 1: return LightVertex;
    case 2: return LightNone;
    case 4: return LightNULL;
    // Mode 3 and unknown modes light every time, which costs more but never shows a stale colour.
    default: return LightAlways;
  }
}

PB_IntensityProc PB_IntensityLightProc(unsigned int mode) {
  switch (mode) {
    case 0:
    // Intensities take no call colour, so there is no key to compare and mode 0 shares the
    // once-per-clear procedure with mode 1.
    case 1: return IntensityVertex;
    case 2: return IntensityNone;
    case 4: return IntensityNULL;
    default: return IntensityAlways;
  }
}
