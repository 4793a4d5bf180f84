// Texture map lines of scene text as a render node reads them: the
// "textureInfo" block and the map lines of material blocks register files
// with a fresh texture handler; every record is then resolved (without
// searching), written back as a map line and looked up by its names, and an
// image the fuzzer put in the scratch folder is loaded as a preview texture,
// whole and scaled down. The input's first two bytes (little-endian) give
// the length of that image file; the rest is the scene text.

#include <cstdint>
#include <memory>
#include <string>

#include "BFile.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEMapInfo.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "FuzzSupport.h"
#include "MEM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t imageLength = size_t(data[0]) | (size_t(data[1]) << 8);
  data += 2;
  size -= 2;
  if (imageLength > size) imageLength = size;
  const std::string image = fuzz::WriteScratchFile("map.png", data, imageLength);
  const std::string path = fuzz::WriteScratchFile("scene.dv3", data + imageLength, size - imageLength);
  // Converted files and everything else temporary stay in the scratch folder.
  DEUniverse::SetDravoTempPath(BPath(fuzz::ScratchFolder().c_str(), BPath::kPosixPath));

  gIOFlags = 0;
  gIOFlags2 = 0;
  DEGeomHandler geometry;
  DEGeomHandler* savedGeometry = gGeomHandler;
  gGeomHandler = &geometry;
  DETextureHandler* savedHandler = gTextureHandler;
  {
    DETextureHandler handler(nullptr);
    gTextureHandler = &handler;
    {
      std::unique_ptr<DEScene> scene(new DEScene(nullptr, DEScene::NewMovie, nullptr));
      scene->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
    }
    const std::string out = fuzz::ScratchFolder() + "/lines.txt";
    BFile lines(out.c_str(), "w");
    for (long i = 1; i <= handler.NumImageMaps(); ++i) {
      DEMapInfo* map = handler.GetTextureByIndex(static_cast<unsigned long>(i));
      if (!map) continue;
      map->ResolvePath(true, nullptr, false);
      if (lines.IsOpen()) writeMapInfo(&lines, map, "textureMap");
      handler.FindTextureIndex(map->FileName());
      handler.GetTextureByName(map->OrigPathStr());
      (void)map->RenderGamma();
    }
    lines.Close();
    const long index = handler.AddTextureMap(image.c_str(), nullptr);
    if (DEMapInfo* map = handler.GetTextureByIndex(static_cast<unsigned long>(index))) {
      map->LoadTexture(0, false, true, false, false);
      map->SetPathValid(true);
      map->LoadTexture(64, true, true, true, false);
      map->CompDownTexMap(7, true);
    }
    gTextureHandler = savedHandler;
  }
  DETextureCache::TheCache().ClearPending();
  gMemAllocFailed = 0;
  gGeomHandler = savedGeometry;
  gIOFlags = 0;
  gIOFlags2 = 0;
  return 0;
}
