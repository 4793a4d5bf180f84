// Arbitrary bytes handed to the image format registry (FreeImage and OpenEXR
// adapters), every image of an opened file decoded and its rows read.

#include <cstdint>
#include <memory>

#include "EFIImageFormats.h"
#include "EFImage.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratchFile("picture", data, size);
  std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
  if (!source) return 0;
  const unsigned count = source->Count();
  for (unsigned i = 0; i < count && i < 4; ++i) {
    unsigned width = 0, height = 0, bits = 0;
    source->ImageSize(i, width, height, bits);
    std::unique_ptr<EFImage> image(source->Image(i));
    if (!image) continue;
    for (uint32_t row = 0; row < image->Height(); ++row) {
      image->ScanLine(row);
      image->ScanLineFloat(row);
    }
  }
  return 0;
}
