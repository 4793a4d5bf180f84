// A scanline render state: the XML description and its objects file, loaded
// into a fresh world as a render node loads one, then the world is ended.
//
// Byte 0 chooses the split: the next two bytes (little-endian) give the
// length of the XML text; the rest is the objects file. Byte 0 bit 0 keeps
// the objects file's header valid so mutations reach the object records.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TR_Ri.h"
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
  TR_RiBegin(&world, &host);
  if (!world) return 0;
  std::string error;
  TR_XmlLoadRenderState(world, xmlPath.c_str(), fuzz::ScratchFolder().c_str(), {fuzz::ScratchFolder()}, &error);
  TR_RiEnd(world);
  return 0;
}
