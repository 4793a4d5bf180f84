#pragma once

#include <cstdint>

#include "BArray.h"
#include "EFImage.h"

class EFImageSource;
class EFImageDestination;

// A file format the registry can ask whether it reads or writes a file.
class EFImageFormat {
 public:
  virtual ~EFImageFormat() {}
  virtual bool IsSource() const { return false; }
  virtual bool IsDestination() const { return false; }
  // A new source for the file (owned by the caller), or null when this
  // format does not read it.
  virtual EFImageSource* SourceFromFile(char const* /*path*/) { return nullptr; }
  virtual EFImageDestination* DestinationFromFile(char const* /*path*/) { return nullptr; }
};

// An opened image file: how many images it holds, their sizes, and one of
// them decoded into a new EFImage.
class EFImageSource {
 public:
  virtual ~EFImageSource() {}
  virtual unsigned Count() { return 1; }
  virtual char const* Type() { return ""; }
  virtual char const* const* Types() { return nullptr; }
  // 0 with the size of the image at index; non-zero on failure.
  virtual int ImageSize(unsigned /*index*/, unsigned& /*width*/, unsigned& /*height*/, unsigned& /*bitsPerPixel*/) {
    return 1;
  }
  // A new image owned by the caller, or null.
  virtual EFImage* Image(unsigned /*index*/) { return nullptr; }
};

// A file to write images into. No format writes through it (files are saved
// by the dedicated writers); every frame is refused.
class EFImageDestination {
 public:
  virtual int AppendFrame(EFImage const& /*image*/) { return -1; }
  virtual ~EFImageDestination() {}
  virtual char const* const* Types() { return nullptr; }
  virtual bool CanSaveTiled() { return false; }
};

// The operating system's own image decoding service. This platform has none
// apart from FreeImage, which is asked first and reads the same formats, so
// the entry is kept in the registry but opens no files.
class EFIImageIOFormat : public EFImageFormat {
 public:
  bool IsSource() const override { return true; }
};

// The registry of image file formats, in a fixed order: FreeImage, OpenEXR,
// the platform's image service. Built before main and never changed after,
// so it may be asked from any thread.
class EFImageWorld {
 public:
  EFImageWorld();
  virtual ~EFImageWorld();

  static EFImageWorld* World();

  // The first source that a source format in registration order gives for
  // the file, or null when none reads it.
  EFImageSource* SourceFromFile(char const* path) const;
  EFImageDestination* DestinationFromFile(char const* path) const;

  // Processors the operating system schedules work on.
  unsigned ProcessorCount() const { return fProcessorCount; }

  EFImageWorld(const EFImageWorld&) = delete;
  EFImageWorld& operator=(const EFImageWorld&) = delete;

 private:
  BArray<EFImageFormat*> fFormats;             // owned
  BArray<EFImageFormat*> fSourceFormats;       // not owned
  BArray<EFImageFormat*> fDestinationFormats;  // not owned
  uint32_t fProcessorCount;
};
