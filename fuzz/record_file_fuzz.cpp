// Arbitrary bytes opened as a record file ("DRVO"), once with each concrete
// kind of record buffer (delimited and length-prefixed fields): header read, then every record read and unpacked field by
// field, sequentially and by address.

#include <cstdint>
#include <ios>
#include <vector>

#include "BIOBuffer.h"
#include "FuzzSupport.h"

namespace {

template <class Unpack>
void ReadAll(const std::string& path, BIOBuffer& buffer, Unpack unpack) {
  BBufferFile file(buffer, true);
  if (!file.Open(path.c_str(), std::ios::in)) return;
  if (file.ReadHeader() < 0) return;
  std::vector<long> addresses;
  for (int i = 0; i < 256; ++i) {
    const long at = file.Read();
    if (at < 0) break;
    addresses.push_back(at);
    unpack();
  }
  // Records again by address, the last first, then addresses inside them.
  for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) {
    if (file.Read(*it) >= 0) unpack();
    if (file.Read(*it + 1) >= 0) unpack();
  }
  file.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratchFile("records.drv", data, size);
  char field[512];

  BDelimFieldBuffer delimited(-1, 16);
  ReadAll(path, delimited, [&] {
    for (int k = 0; k < 64 && delimited.Unpack(field, sizeof field) >= 0; ++k) {
    }
  });

  BLengthFieldBuffer lengths(0);
  ReadAll(path, lengths, [&] {
    int i;
    float f;
    double d;
    lengths.UnpackInt(&i);
    lengths.UnpackFloat(&f);
    lengths.UnpackDouble(&d);
    for (int k = 0; k < 64 && lengths.Unpack(field, sizeof field) >= 0; ++k) {
    }
  });

  return 0;
}
