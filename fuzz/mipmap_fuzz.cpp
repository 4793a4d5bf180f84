// Arbitrary bytes opened as a mip-mapped texture file, then looked up
// through a texture cache with every filter.

#include <cstdint>

#include "EFIMipMap.h"
#include "EFITextureCache.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratchFile("texture.exr", data, size);
  {
    EFIMipMap map(path.c_str());
    map.HasLevels();
  }
  // A cache of its own per input: the last cache to go closes the files, so
  // the next input is read afresh under the same name.
  EFITextureCache cache(1u << 22);
  const EFITextureCache::FilterType filters[] = {EFITextureCache::eFilterBilinear, EFITextureCache::eFilterEWA,
                                                 EFITextureCache::eFilterTriLinear,
                                                 EFITextureCache::eFilterUnfilteredMIP, EFITextureCache::eFilterDebug};
  const float points[][4] = {{0.5f, 0.5f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.01f, 0.02f}, {0.99f, 0.01f, 0.3f, 0.1f},
                             {-3.0f, 7.5f, 1.0f, 1.0f}};
  float r, g, b;
  for (EFITextureCache::FilterType filter : filters) {
    for (const auto& p : points) cache.Lookup(path.c_str(), r, g, b, filter, p[0], p[1], p[2], p[3]);
  }
  return 0;
}
