// A scanline render state loaded as render_state loads it (with the
// standard shader components) and, when it loads and its picture is at
// most 64 x 64 pixels, rendered on one thread as the render node renders
// one: what the document and its objects file give the bucket pipeline.
//
// Same input layout as render_state.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_World.h"
#include "TR_Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool keepHeader = data[0] & 1;
  size_t xmlLength = size_t(data[1]) | (size_t(data[2]) << 8);
  data += 3;
  size -= 3;
  if (xmlLength > size) xmlLength = size;
  std::string objects(reinterpret_cast<const char*>(data) + xmlLength, size - xmlLength);
  if (keepHeader) {
    const int32_t header[2] = {1, 0};
    objects.insert(0, reinterpret_cast<const char*>(header), sizeof(header));
  }
  const std::string xmlPath = fuzz::WriteScratchFile("state.xml", data, xmlLength);
  fuzz::WriteScratchFile("state.objs", objects.data(), objects.size());

  TR_World* world = nullptr;
  TR_HostFuncs host{};
  host.print = [](char const*) {};
  host.loadShaderComponents = SMP_registerStdComponents;
  TR_RiBegin(&world, &host);
  if (!world) return 0;
  std::string error;
  const int loaded =
      TR_XmlLoadRenderState(world, xmlPath.c_str(), fuzz::ScratchFolder().c_str(), {fuzz::ScratchFolder()}, &error);
  if (loaded == 0 && world->camera && world->camera->rasterResolution[0] <= 64 &&
      world->camera->rasterResolution[1] <= 64) {
    world->numThreads = 1;
    // The picture goes into the scratch folder, whatever the description
    // names (a relative name would land in the folder the fuzzer runs in).
    snprintf(world->displayName, sizeof(world->displayName), "%s/frame", fuzz::ScratchFolder().c_str());
    TR_RiFrameEnd(world);
  }
  TR_RiEnd(world);
  return 0;
}
