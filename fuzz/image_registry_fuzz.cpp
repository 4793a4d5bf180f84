// Arbitrary bytes handed to the image format registry (FreeImage and OpenEXR
// adapters), every image of an opened file decoded and its rows read; then
// the same file loaded by the simple loader, through the registry and
// through the image library alone (as a path too long for the registry is),
// and copied out both ways up.

#include <cstdint>
#include <memory>

#include <vector>

#include "EFIImageFormats.h"
#include "EzImage.h"
#include "EFImage.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratchFile("picture", data, size);
  std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(path.c_str()));
  const unsigned count = source ? source->Count() : 0;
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
  source.reset();
  EzImage loaded, alone;
  for (EzImage* held : {&loaded, &alone}) {
    if ((held == &loaded ? held->Load(path.c_str()) : held->LoadFreeImage(path.c_str())) != EzImage::kOk) continue;
    const uint64_t rowBytes = uint64_t(held->Width()) * 4;
    if (rowBytes == 0 || rowBytes * held->Height() > (uint64_t(1) << 28)) continue;
    std::vector<char> out(size_t(rowBytes * held->Height()));
    held->CopyToARGB32(out.data(), unsigned(rowBytes), false);
    held->CopyToARGB32(out.data(), unsigned(rowBytes), true);
  }
  return 0;
}
