// Arbitrary text read as a render API stream into a fresh world. A render
// state tree is attached, so a frame end writes the world's description into
// the scratch folder instead of rendering a frame of whatever size the text
// asks for.

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "TR_ParseRIB.h"
#include "TR_Ri.h"
#include "TR_Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  TR_World* world = nullptr;
  TR_HostFuncs host{};
  host.print = [](char const*) {};
  TR_RiBegin(&world, &host);
  if (world != nullptr) {
    TR_RiInitAttributes(world);
    const std::string state = fuzz::ScratchFolder() + "/stream.xml";
    TR_XmlInitTree(world, state.c_str());
    TR_parseRIB(world, file);
    TR_XmlFreeTree(world);
    TR_RiEnd(world);
  }
  std::fclose(file);
  return 0;
}
