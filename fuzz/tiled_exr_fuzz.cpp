// Arbitrary bytes opened as a render tile file: its size, preview, display
// window and every tile (with the extra render channels) read.

#include <cstdint>
#include <memory>
#include <vector>

#include "EFIMemoryBitmap.h"
#include "EFITiledReader.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratchFile("tiles.exr", data, size);
  std::unique_ptr<EFITiledReader> reader(EFITiledReader::CreateReader(path.c_str(), "exr"));
  if (!reader) return 0;

  unsigned left, top, right, bottom;
  reader->GetDisplayWindow(&left, &top, &right, &bottom);
  unsigned pw = 0, ph = 0;
  if (reader->GetPreviewDimensions(pw, ph) && uint64_t(pw) * ph <= (1u << 20)) {
    std::vector<unsigned char> preview(size_t(pw) * ph * 4 + 4);
    reader->GetPreview(preview.data(), pw, ph);
  }

  // Tile buffers are sized by the file's tile size: a real render tile is a
  // few hundred pixels across, which the reader itself enforces.
  const unsigned tw = reader->TileWidth(), th = reader->TileHeight();
  if (tw == 0 || th == 0 || uint64_t(tw) * th > (1u << 16)) return 0;
  const size_t pixels = size_t(tw) * th;
  std::vector<EFIChannel> channels = {EFIChannel("depth", EFIChannel::kFloat), EFIChannel("N", EFIChannel::kColor),
                                      EFIChannel("id", EFIChannel::kUInt), EFIChannel("uv", EFIChannel::kVector2)};
  std::vector<float> depth(pixels), normal(pixels * 3), uv(pixels * 2);
  std::vector<uint32_t> ids(pixels);
  std::vector<void*> buffers = {depth.data(), normal.data(), ids.data(), uv.data()};
  std::unique_ptr<EFImage> bytes(EFIMemoryBitmap32::Create(tw, th));
  std::unique_ptr<EFImage> floats(EFIMemoryBitmap128::Create(tw, th));
  if (!bytes || !floats) return 0;

  int reads = 0;
  for (unsigned ty = 0; ty < reader->NumYTiles() && reads < 16; ++ty) {
    for (unsigned tx = 0; tx < reader->NumXTiles() && reads < 16; ++tx, ++reads) {
      reader->ReadTile(tx, ty, *bytes, nullptr, nullptr);
      reader->ReadTile(tx, ty, *floats, &channels, &buffers);
    }
  }
  // Tiles outside the picture are refused, not read.
  reader->ReadTile(reader->NumXTiles(), 0, *bytes, nullptr, nullptr);
  return 0;
}
