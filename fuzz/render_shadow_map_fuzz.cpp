// A shadow-map (".shm") raster file, as a render description's texture list
// names one: read into a fresh world's texture table through
// TR_pixMap_readTexture inside a load's read folders, then looked up with
// the percentage-closer filter over and around the map at several
// softnesses, and the world ended.
//
// Byte 0 chooses the lookups' depth; the rest is the file.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const float depth = float(data[0]) / 16.0f;
  const std::string path = fuzz::WriteScratchFile("map.shm", data + 1, size - 1);

  TR_World* world = nullptr;
  TR_HostFuncs host{};
  host.print = [](char const*) {};
  TR_RiBegin(&world, &host);
  if (!world) return 0;
  TR_XmlSetLoadFolders(fuzz::ScratchFolder().c_str(), {fuzz::ScratchFolder()});
  int index = -1;
  if (TR_pixMap_readTexture(world, path.c_str(), &index, 0) == 0 && index >= 0) {
    for (float softness : {0.0f, 1.0f, 2.5f})
      for (int j = -1; j <= 5; ++j)
        for (int i = -1; i <= 5; ++i)
          float_shadow(world, index, TR_point3f{float(i) / 4.0f, float(j) / 4.0f, depth}, 0.01f, softness);
  }
  TR_XmlClearLoadFolders();
  TR_RiEnd(world);
  return 0;
}
