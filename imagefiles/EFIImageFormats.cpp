/*
 * Builds one registry of image formats during static initialisation and answers file lookups from
 * it. The constructor fills an owning list, then sorts its entries into borrowed source and
 * destination lists. Lookups walk one of those lists and return the first non-null result, which
 * passes to the caller.
 */
#include "EFIImageFormats.h"

#include <unistd.h>

#include <new>

#include "EFIFreeImage.h"
#include "EFIOpenEXR.h"

namespace {

// Takes ownership of format: a failed allocation is skipped, and a failed append deletes the
// object, so the registry simply lacks that format.
void Register(BArray<EFImageFormat*>& formats, EFImageFormat* format) {
  if (format == nullptr) return;
  if (!formats.Append(format)) delete format;
}

}  // namespace

static EFImageWorld efiWorld;

EFImageWorld* EFImageWorld::World() { return &efiWorld; }

EFImageWorld::EFImageWorld() : fFormats(4), fSourceFormats(4), fDestinationFormats(4), fProcessorCount(1) {
  // Order matters: the first format that reads a file gets it.
  Register(fFormats, new (std::nothrow) EFIFreeImageFormat());
  Register(fFormats, new (std::nothrow) EFIOpenEXRFormat());
  Register(fFormats, new (std::nothrow) EFIImageIOFormat());
  for (long i = 0; i < fFormats.GetCount(); ++i) {
    EFImageFormat* format = fFormats[i];
    if (format->IsSource()) fSourceFormats.Append(format);
    if (format->IsDestination()) fDestinationFormats.Append(format);
  }
  // sysconf gives -1 when it cannot tell, so the count falls back to 1 and is never zero.
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  fProcessorCount = processors > 0 ? static_cast<uint32_t>(processors) : 1;
}

EFImageWorld::~EFImageWorld() {
  // A format may sit in several lists; deleting through fFormats alone frees it once.
  for (long i = 0; i < fFormats.GetCount(); ++i) delete fFormats[i];
}

EFImageSource* EFImageWorld::SourceFromFile(char const* path) const {
  if (path == nullptr) return nullptr;
  for (long i = 0; i < fSourceFormats.GetCount(); ++i) {
    EFImageSource* source = fSourceFormats[i]->SourceFromFile(path);
    if (source != nullptr) return source;
  }
  return nullptr;
}

EFImageDestination* EFImageWorld::DestinationFromFile(char const* path) const {
  if (path == nullptr) return nullptr;
  for (long i = 0; i < fDestinationFormats.GetCount(); ++i) {
    EFImageDestination* destination = fDestinationFormats[i]->DestinationFromFile(path);
    if (destination != nullptr) return destination;
  }
  return nullptr;
}
