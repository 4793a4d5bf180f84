// A scanline render state: the XML description and its objects file, loaded
// into a fresh world as a render node loads one, then the world is ended.
//
// The input's layout is RenderStateInput.h's.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RenderStateInput.h"
#include "TR_Ri.h"
#include "TR_Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xmlPath = fuzz::WriteRenderStateFiles(data, size);
  if (xmlPath.empty()) return 0;

  TR_World* world = nullptr;
  TR_HostFuncs host{};
  host.print = [](char const*) {};
  TR_RiBegin(&world, &host);
  if (!world) return 0;
  std::string error;
  TR_XmlLoadRenderState(world, xmlPath.c_str(), fuzz::ScratchFolder().c_str(), {fuzz::ScratchFolder()}, &error);
  TR_RiEnd(world);
  return 0;
}
