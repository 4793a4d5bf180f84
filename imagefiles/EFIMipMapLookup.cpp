// Filtered lookups of a mip-mapped texture through a tile cache.

#include <algorithm>
#include <cmath>

#include "EFIMipMap.h"
#include "EFITextureCache.h"

namespace {

// v limited to lo..hi; NaN gives lo. Keeps every float-to-int conversion
// below within range.
float ClampF(float v, float lo, float hi) {
  if (!(v > lo)) return lo;
  if (v > hi) return hi;
  return v;
}

// The level a footprint width selects: log2(width) + (levels - 1).
float LevelOf(float width, unsigned levels) {
  return std::log2(std::max(width, 1e-8f)) + float(levels - 1);
}

// The texel coordinate of u across a level n texels wide: texel i covers u
// from i / n to (i + 1) / n and its centre, where it shows unblended, lies
// at (i + 0.5) / n; this is where the path tracer puts it too.
float TexelCoordinate(float u, int n) { return float(n) * u - 0.5f; }

}  // namespace

int EFIMipMap::FetchTexel(EFITextureCache& cache, unsigned x, unsigned y, int level, float& r, float& g, float& b) {
  const int32_t tileX = int32_t(x >> fTileWidthShift);
  const int32_t tileY = int32_t(y >> fTileHeightShift);
  // The current tile is used only while it still holds this handle's tile:
  // a record recycled for another key is read again.
  EFITile* tile = fCurrentTile;
  if (tile == nullptr || fCurrentTileX != tileX || fCurrentTileY != tileY || fCurrentLevel != level ||
      tile->key.fileName != &fFileName || tile->key.x != tileX || tile->key.y != tileY || tile->key.level != level) {
    tile = nullptr;
    const int result = cache.ReadTile(*this, tileX, tileY, level, fTileWidth, fTileHeight, &tile);
    if (result != 0) return result;
    fCurrentTile = tile;
    fCurrentTileX = tileX;
    fCurrentTileY = tileY;
    fCurrentLevel = level;
  }
  const size_t i = size_t(y & unsigned(fTileHeight - 1)) * size_t(fTileWidth) + size_t(x & unsigned(fTileWidth - 1));
  r = tile->pixels[3 * i];
  g = tile->pixels[3 * i + 1];
  b = tile->pixels[3 * i + 2];
  return 0;
}

int EFIMipMap::LookupTexel(EFITextureCache& cache, float& r, float& g, float& b, unsigned x, unsigned y,
                           int const& level) {
  if (!HasLevels()) return 0;
  return FetchTexel(cache, x, y, level, r, g, b);
}

int EFIMipMap::Lookup(EFITextureCache& cache, float& r, float& g, float& b, float const& u, float const& v,
                      unsigned level) {
  if (!HasLevels()) return 0;
  const unsigned L = level < fNumLevels ? level : fNumLevels - 1;
  const int W = fLevels[L].width;
  const int H = fLevels[L].height;
  // Points outside the picture take the edge texels (the files' wrap mode
  // is clamp).
  const float x = ClampF(TexelCoordinate(u, W), 0.0f, float(W - 1));
  const float y = ClampF(TexelCoordinate(v, H), 0.0f, float(H - 1));
  const int x0 = std::max(int(std::floor(x)), 0);
  const int x1 = std::min(x0 + 1, W - 1);
  const int y0 = std::max(int(std::floor(y)), 0);
  const int y1 = std::min(y0 + 1, H - 1);
  const float fx = x - float(x0);
  const float fy = y - float(y0);

  float c[4][3];
  const int xs[4] = {x0, x1, x0, x1};
  const int ys[4] = {y0, y0, y1, y1};
  for (int k = 0; k < 4; ++k) {
    const int result = FetchTexel(cache, unsigned(xs[k]), unsigned(ys[k]), int(L), c[k][0], c[k][1], c[k][2]);
    if (result != 0) return result;
  }
  float* out[3] = {&r, &g, &b};
  for (int ch = 0; ch < 3; ++ch)
    *out[ch] = (1.0f - fx) * (1.0f - fy) * c[0][ch] + fx * (1.0f - fy) * c[1][ch] + (1.0f - fx) * fy * c[2][ch] +
               fx * fy * c[3][ch];
  return 0;
}

int EFIMipMap::LookupEWA(EFITextureCache& cache, float& r, float& g, float& b, float u, float v, float du, float dv,
                         unsigned level) {
  if (!HasLevels()) return 0;
  const unsigned L = level < fNumLevels ? level : fNumLevels - 1;
  const int W = fLevels[L].width;
  const int H = fLevels[L].height;
  const float xc = TexelCoordinate(u, W);
  const float yc = TexelCoordinate(v, H);
  const float sx = du * float(W);
  const float sy = dv * float(H);
  const float A = 1.0f / (sx * sx + 1.0f);
  const float C = 1.0f / (sy * sy + 1.0f);
  const float hx = std::sqrt(sx * sx + 1.0f);
  const float hy = std::sqrt(sy * sy + 1.0f);
  // Ranges limited to the level (an empty range when the footprint lies
  // outside it).
  const int xFrom = int(ClampF(std::ceil(xc - hx), 0.0f, float(W)));
  const int xTo = int(ClampF(std::floor(xc + hx), -1.0f, float(W - 1)));
  const int yFrom = int(ClampF(std::ceil(yc - hy), 0.0f, float(H)));
  const int yTo = int(ClampF(std::floor(yc + hy), -1.0f, float(H - 1)));

  r = g = b = 0.0f;
  float sum = 0.0f;
  if (yFrom > yTo) return 0;
  for (int y = yFrom; y <= yTo; ++y) {
    for (int x = xFrom; x <= xTo; ++x) {
      const float dx = float(x) - xc;
      const float dy = float(y) - yc;
      const float q = A * dx * dx + C * dy * dy;
      if (!(q < 1.0f)) continue;
      // 128 q in 16.16 fixed point, truncated.
      const int index = std::min(int(int32_t(128.0f * q * 65536.0f + 0.5f) >> 16), 127);
      const float w = sWeights[index];
      float tr, tg, tb;
      const int result = FetchTexel(cache, unsigned(x), unsigned(y), int(L), tr, tg, tb);
      if (result != 0) return result;
      r += w * tr;
      g += w * tg;
      b += w * tb;
      sum += w;
    }
  }
  if (sum > 0.0f) {
    r /= sum;
    g /= sum;
    b /= sum;
  }
  return 0;
}

int EFIMipMap::LookupEWA(EFITextureCache& cache, float& r, float& g, float& b, float const& u, float const& v,
                         float const& du, float const& dv) {
  if (!HasLevels()) return 0;
  // A footprint of at most one texel of the full picture each way magnifies
  // it: the bilinear lookup reconstructs it continuously. The elliptical
  // average would still cover about one texel around the point and take
  // whole texels in and out of its edge as the point moves, which shows as
  // rings along every edge of the magnified picture.
  if (std::fabs(du) * float(fLevels[0].width) <= 1.0f && std::fabs(dv) * float(fLevels[0].height) <= 1.0f)
    return Lookup(cache, r, g, b, u, v, 0);
  // The widths passed on to the two levels and the width the level
  // follows, for a footprint (fu, fv).
  const auto widths = [](float fu, float fv, float* wu, float* wv) {
    const float minor = std::min(fu, fv);
    const float major = std::max(fu, fv);
    if (major > 8.0f * minor) {
      // More than 8:1: keep the area, reshape to 8:1.
      const float s = std::sqrt(8.0f * minor * major);
      *wu = fu > fv ? s : s / 8.0f;
      *wv = fu > fv ? s / 8.0f : s;
      return s / 8.0f;
    }
    *wu = fu / 2.0f;
    *wv = fv / 2.0f;
    return minor;
  };
  float wu, wv;
  // A footprint as wide as the picture takes the bilinear lookup.
  if (!(LevelOf(widths(du, dv, &wu, &wv), fNumLevels) < float(fNumLevels - 1))) return Lookup(cache, r, g, b, u, v, 0);
  // The level follows the footprint weighed in texels of each side, counted
  // as the level scale counts the longer side (2^(levels - 1) across it): a
  // picture much wider than high holds far fewer texels up than across, and
  // a footprint a few texels long across covers a small part of one up.
  // Weighed in the picture's unit coordinates, the level followed the long
  // side and merged the rows of the short one (a 257 x 3 picture seen 60
  // pixels across showed its three rows as one blend). For a square picture
  // both sides count alike and nothing changes.
  const float longest = float(std::max(fLevels[0].width, fLevels[0].height));
  const float scale = std::ldexp(1.0f, int(fNumLevels) - 1);
  const float su = scale * float(fLevels[0].width) / longest;
  const float sv = scale * float(fLevels[0].height) / longest;
  const float w = widths(du * su, dv * sv, &wu, &wv);
  wu /= su;
  wv /= sv;
  const float lambda = std::max(std::log2(std::max(w, 1e-8f)), 0.0f);
  if (!(lambda < float(fNumLevels - 1))) return Lookup(cache, r, g, b, u, v, 0);
  const unsigned l = unsigned(std::floor(lambda));
  const float t = lambda - float(l);
  float r0, g0, b0, r1, g1, b1;
  int result = LookupEWA(cache, r0, g0, b0, u, v, wu, wv, l);
  if (result != 0) return result;
  result = LookupEWA(cache, r1, g1, b1, u, v, wu, wv, l + 1);
  if (result != 0) return result;
  r = (1.0f - t) * r0 + t * r1;
  g = (1.0f - t) * g0 + t * g1;
  b = (1.0f - t) * b0 + t * b1;
  return 0;
}

int EFIMipMap::LookupTriLinear(EFITextureCache& cache, float& r, float& g, float& b, float const& u, float const& v,
                               float const& width) {
  if (!HasLevels()) return 0;
  const float lambda = LevelOf(width, fNumLevels);
  if (!(lambda >= 0.0f) || lambda >= float(fNumLevels - 1)) return Lookup(cache, r, g, b, u, v, 0);
  const unsigned l = unsigned(std::floor(lambda));
  const float t = lambda - float(l);
  float r0, g0, b0, r1, g1, b1;
  int result = Lookup(cache, r0, g0, b0, u, v, l);
  if (result != 0) return result;
  result = Lookup(cache, r1, g1, b1, u, v, l + 1);
  if (result != 0) return result;
  r = (1.0f - t) * r0 + t * r1;
  g = (1.0f - t) * g0 + t * g1;
  b = (1.0f - t) * b0 + t * b1;
  return 0;
}

unsigned EFIMipMap::NearestLevel(float width) const {
  const float lambda = std::floor(LevelOf(width, fNumLevels));
  return unsigned(ClampF(lambda, 0.0f, float(fNumLevels - 1)));
}

int EFIMipMap::LookupUnfilteredMIP(EFITextureCache& cache, float& r, float& g, float& b, float const& u,
                                   float const& v, float const& width) {
  if (!HasLevels()) return 0;
  const unsigned l = NearestLevel(width);
  const int W = fLevels[l].width;
  const int H = fLevels[l].height;
  const unsigned x = unsigned(ClampF(std::floor(TexelCoordinate(u, W) + 0.5f), 0.0f, float(W - 1)));
  const unsigned y = unsigned(ClampF(std::floor(TexelCoordinate(v, H) + 0.5f), 0.0f, float(H - 1)));
  float tr, tg, tb;
  if (FetchTexel(cache, x, y, int(l), tr, tg, tb) == 0) {
    r = tr;
    g = tg;
    b = tb;
  }
  return 0;
}

int EFIMipMap::LookupDebug(EFITextureCache& /*cache*/, float& r, float& g, float& b, float const& /*u*/,
                           float const& /*v*/, float const& width) {
  if (!HasLevels()) return 0;
  r = g = b = float(NearestLevel(width));
  return 0;
}
