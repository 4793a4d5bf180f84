// The image map node (also the "movie" node): the texture colour at the
// shading point, from the surface coordinates or a planar projection of the
// reference position, scaled and offset (or fitted to the render's aspect),
// clamped, tiled or shown on a background outside the image, sampled with
// a filter chosen by quality and shading situation, and blended from white
// by the texture strength.

#include <algorithm>
#include <cmath>

#include "EFITextureCache.h"
#include "SMP_NodeKit.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

using namespace smpkit;

namespace {

// Positions in the node's input array, so the order must match the node's declared inputs. kSource
// is read two ways: as an integer index into the world's textures and, for the texture cache, as a
// string.
enum {
  kSource = 0, kAutoFit, kUScale, kVScale, kUOffset, kVOffset, kCoords, kMapped, kBackground, kGlobal, kMirrorU,
  kMirrorV, kStrength, kFiltering
};

// The host's sampler of textures it loaded itself.
typedef bool (*TR_textureSampleFunc)(void* handle, double const& s, double const& t, double const& ds,
                                     double const& dt, float& r, float& g, float& b);

// Guards the divisions by scale below: an axis this close to zero gets a fixed coordinate instead
// of a huge or infinite one.
bool small(float scale) { return std::fabs(double(scale)) < 1e-5; }

// One coordinate tiled into [0, 1]; odd tiles mirrored when asked.
float tile(float x, bool mirror) {
  // Values already in [0, 1] skip the wrap, so 1 stays on the far edge instead of becoming 0.
  float r = x;
  if (x < 0.0f) {
    r = std::fmod(x, 1.0f);
    // fmod keeps the sign of x: -0.25 gives -0.25, raised here to 0.75.
    if (r < 0.0f) r += 1.0f;
  } else if (x > 1.0f) {
    r = std::fmod(x, 1.0f);
  }
  if (mirror) {
    // The whole part of x is the tile number. With mirroring, 1.25 lies in tile 1, so its 0.25
    // becomes 0.75, while 2.25 lies in tile 2 and stays 0.25.
    const double n = std::trunc(double(x));
    const bool odd = std::fmod(n, 2.0) != 0;
    if ((n > 0 && odd) || (n < 0 && !odd)) r = 1.0f - r;
  }
  return r;
}

int widthOf(TR_Rect const& r) { return int(r.right - r.left); }
int heightOf(TR_Rect const& r) { return int(r.bottom - r.top); }
}  // namespace

TR_rgbColor SMP_shadernode_image(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g || !node->inputs) return kWhite;
  const int id = ownInt(node, kSource);
  // An index out of range only leaves pm null; the texture cache can still find the image by its
  // string.
  TR_pixMap* pm = id >= 0 && id < world->textureCount ? world->textures[id] : nullptr;
  const bool mirrorU = ownInt(node, kMirrorU) > 0, mirrorV = ownInt(node, kMirrorV) > 0;

  float su, sv, ou, ov;
  const int wi = pm ? widthOf(pm->bounds) : 0, hi = pm ? heightOf(pm->bounds) : 0;
  const int wr = widthOf(world->frameBuffer.bounds), hr = heightOf(world->frameBuffer.bounds);
  // A fit needs both images to have a size; without one the inputs hold.
  if (own(node, kAutoFit) > 0 && pm && wi > 0 && hi > 0 && wr > 0 && hr > 0) {
    // Each branch keeps su / sv equal to the image's aspect and fits the whole image inside the
    // render. A 200 x 100 render with a 400 x 100 image gives ar 2 and ai 4, so su = 2 and sv =
    // 0.5.
    const float ar = float(wr) / float(hr), ai = float(wi) / float(hi);
    if (ar > ai) {
      su = ar > 1 ? ar * (ai / ar) : ai / ar;
      sv = ar > 1 ? 1.0f : 1.0f / ar;
    } else {
      su = std::max(ar, 1.0f);
      sv = ar > 1 ? ar / ai : (ar / ai) / ar;
    }
    // Centres the fitted image on 0.5: su = 2 gives ou = -0.5, so surface s from -0.5 to 1.5 spans
    // the image.
    ou = float((1.0 - su) / 2.0);
    ov = float((1.0 - sv) / 2.0);
  } else {
    su = value(world, node, g, kUScale);
    sv = value(world, node, g, kVScale);
    ou = value(world, node, g, kUOffset);
    ov = value(world, node, g, kVOffset);
  }
  int mode = ownInt(node, kCoords);
  const float k = own(node, kStrength);
  float ds = float(g->du), dt = float(g->dv);
  if (su == 0 && sv == 0) return kWhite;

  if (mode < 1 || mode > 5) mode = 1;
  float s, t;
  switch (mode) {
    case 2:
      // This mode exchanges the axes: s comes from the flipped surface t and takes the V scale and
      // offset, t from the flipped surface s. The filter widths are swapped to follow.
      s = small(sv) ? 0.0f : float(((1.0 - double(g->t)) - ov) / sv);
      t = small(su) ? 1.0f : float(((1.0 - double(g->s)) - ou) / su);
      std::swap(ds, dt);
      break;
    case 3:
    case 4:
    case 5: {
      // Planar projections of the reference position: x-y, x-z, z-y.
      const int a = mode == 5 ? 2 : 0, b = mode == 4 ? 2 : 1;
      const float pa = g->PRef[a], pb = g->PRef[b];
      s = small(su) ? 0.0f : (pa - ou) / su;
      if (mode == 4)
        t = small(sv) ? 1.0f : (pb - ov) / sv;
      else
        t = small(sv) ? 1.0f : (-ov - pb) / sv;
      const float gu = float(g->gridDu), gv = float(g->gridDv);
      // Filter width is how far the projected coordinate moves over one grid step in u plus one in
      // v. Absolute values stop opposite movements from cancelling and giving too narrow a filter.
      const double fa = std::fabs(double(g->dPdu[a] * gu)) + std::fabs(double(g->dPdv[a] * gv));
      const double fb = std::fabs(double(g->dPdu[b] * gu)) + std::fabs(double(g->dPdv[b] * gv));
      ds = float(fa / (small(su) ? 1.0 : double(su)));
      dt = float(fb / (small(sv) ? 1.0 : double(sv)));
      break;
    }
    default:
      s = small(su) ? 0.0f : (g->s - ou) / su;
      t = small(sv) ? 1.0f : (g->t - ov) / sv;
      break;
  }

  // Modes other than 3 and 4 leave s and t as they are, so points outside the image reach the
  // background test below.
  const int mapped = ownInt(node, kMapped);
  if (mapped == 3) {
    s = std::clamp(s, 0.0f, 1.0f);
    t = std::clamp(t, 0.0f, 1.0f);
  } else if (mapped == 4) {
    s = tile(s, mirrorU);
    t = tile(t, mirrorV);
  }
  TR_rgbColor c = kWhite;
  float a = 0.0f;
  if (t > 1 || s < 0 || s > 1 || t < 0) {
    c = color(world, node, g, kBackground);
  } else {
    s = std::clamp(s, 0.0f, 1.0f);
    t = std::clamp(t, 0.0f, 1.0f);
    // A negative scale makes the projected widths negative, hence the absolute value; the cap
    // limits the filter to the full image.
    ds = std::min(std::fabs(ds), 1.0f);
    dt = std::min(std::fabs(dt), 1.0f);
    TR_textureSampleFunc host = reinterpret_cast<TR_textureSampleFunc>(world->textureCallbackFunc);
    // Order matters: a texture the host loaded goes to its sampler first, then the texture cache
    // is tried, and pm is sampled directly only when there is no cache.
    if (pm && (pm->flags & TR_PIXMAP_HOST_LOADED) && host) {
      host(pm->data, double(s), double(t), double(ds), double(dt), c.r, c.g, c.b);
      a = 1.0f;
    } else {
      int filter = EFITextureCache::eFilterEWA;
      // These passes use the unfiltered lookup whatever filter the node asks for.
      if (world->isPrepass != 0 || world->fullShading == 0 || world->rayQueryKind == 2) {
        filter = EFITextureCache::eFilterUnfilteredMIP;
      } else {
        switch (ownInt(node, kFiltering)) {
          case 1: filter = world->hider == 1 ? EFITextureCache::eFilterEWA : EFITextureCache::eFilterBilinear; break;
          case 2: filter = EFITextureCache::eFilterTriLinear; break;
          // Keeps the EWA filter but quarters its footprint, for a sharper result.
          case 4:
            ds *= 0.25f;
            dt *= 0.25f;
            break;
          default: break;
        }
      }
      if (world->textureCache) {
        world->textureCache->Lookup(node->inputs[kSource].theString, c.r, c.g, c.b,
                                    EFITextureCache::FilterType(filter), s, t, ds, dt);
        // The value 1 skips the background blend below; only direct sampling of pm, or having no
        // texture source at all, can leave a lower.
        a = 1.0f;
      } else if (pm) {
        float colour[3] = {1, 1, 1};
        TR_pixMap_sampleRegion(colour, &a, s, t, ds, dt, pm);
        c = rgb3(colour);
      }
    }
    if (double(a) < 0.99 && mapped == 2) c = mixColor(c, color(world, node, g, kBackground), a);
  }
  return mixColor(kWhite, c, k);
}
