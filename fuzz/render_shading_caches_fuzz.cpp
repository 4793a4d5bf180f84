// The scanline engine's shading-cache files: a subsurface point cloud, an
// irradiance cache or an ambient-occlusion cache read from disk, then looked
// up at a few points.
//
// Byte 0 picks the reader (0 point cloud, 1 irradiance cache, 2 occlusion
// cache); bit 2 puts the point-cloud magic first so mutations reach the
// records. The rest is the file.

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "TR_Caches.h"
#include "TR_Subsurface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 3;
  const bool magic = data[0] & 4;
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (magic) file.insert(0, TR_POINTCLOUD_MAGIC, 8);
  const std::string path = fuzz::WriteScratchFile("shading.cache", file.data(), file.size());
  const TR_point3 points[] = {{0, 0, 0}, {0.5f, -0.25f, 1}, {100, 3, -7}};
  const TR_point3 up = {0, 0, 1};
  const TR_bounds3 bounds{{-10, -10, -10}, {10, 10, 10}};
  if (kind == 0) {
    TR_PointCloud cloud;
    cloud.Load(path.c_str());
    TR_BSSRDF_Dipole dipole;
    dipole.Set(TR_rgbColor{0.7f, 0.6f, 0.5f}, TR_rgbColor{1, 0.5f, 0.25f}, 1.3f);
    TR_BSSRDF_GaussianSkin skin;
    for (const auto& P : points)
      for (const auto& group : cloud.groups) {
        cloud.Lookup(P, TR_rgbColor{1, 1, 1}, dipole, 0.2f, true, group.first);
        cloud.Lookup(P, TR_rgbColor{1, 1, 1}, skin, 0.0f, false, group.first);
      }
  } else if (kind == 1) {
    TR_IrradianceCache* cache = TR_IrradianceCache::TR_CreateIrradianceCache(bounds, 0.3f);
    if (!cache) return 0;
    cache->Load(path.c_str());
    TR_rgbColor out;
    for (const auto& P : points) {
      cache->Lookup(nullptr, P, up, up, &out, 0, 0, 0, 0, -1);
      cache->Lookup(nullptr, P, up, up, &out, 1, 0, 0, 0, -1);
    }
    TR_IrradianceCache::TR_DeleteIrradianceCache(cache);
  } else {
    TR_OcclusionCache* cache = TR_OcclusionCache::TR_CreateOcclusionCache(bounds, 0.3f);
    if (!cache) return 0;
    cache->Load(path.c_str());
    float out;
    for (const auto& P : points) cache->Lookup(P, up, &out, 0);
    TR_OcclusionCache::TR_DeleteOcclusionCache(cache);
  }
  return 0;
}
