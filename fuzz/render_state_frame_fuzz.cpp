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

#include "RenderStateInput.h"
#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_World.h"
#include "TR_Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xmlPath = fuzz::WriteRenderStateFiles(data, size);
  if (xmlPath.empty()) return 0;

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
