// The input of the render-state targets: byte 0 chooses the split, the next
// two bytes (little-endian) give the length of the XML text and the rest is
// the objects file. Byte 0 bit 0 keeps the objects file's header valid so
// mutations reach the object records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"

namespace fuzz {

// Writes the description and its objects file into the scratch folder as
// "state.xml" and "state.objs"; the description's path, or "" when the
// input is too short to hold the split.
inline std::string WriteRenderStateFiles(const uint8_t* data, size_t size) {
  if (size < 3) return std::string();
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
  const std::string xmlPath = WriteScratchFile("state.xml", data, xmlLength);
  WriteScratchFile("state.objs", objects.data(), objects.size());
  return xmlPath;
}

}  // namespace fuzz
