#pragma once

#include "EFImage.h"

// Images over a block of pixels in memory. A bitmap made by Create owns its
// block and frees it; one made over a caller's block leaves it alone.
// Create gives null when the size cannot be held (row bytes past 32 bits,
// block past the address space) or the block cannot be allocated.

// 4 channels of 8 bits.
class EFIMemoryBitmap32 : public EFImage {
 public:
  static EFIMemoryBitmap32* Create(unsigned width, unsigned height);

  EFIMemoryBitmap32();
  EFIMemoryBitmap32(unsigned width, unsigned height, char* pixels, unsigned rowBytes, bool upsideDown,
                    EFImage::eChannelOrder order);
  ~EFIMemoryBitmap32() override;

  void* RawData() override { return fPixels; }

 private:
  char* fPixels;
  bool fOwnsPixels;
};

// 3 float channels.
class EFIMemoryBitmap96 : public EFImage {
 public:
  static EFIMemoryBitmap96* Create(unsigned width, unsigned height);

  EFIMemoryBitmap96();
  EFIMemoryBitmap96(unsigned width, unsigned height, char* pixels, unsigned rowBytes, bool upsideDown,
                    EFImage::eChannelOrder order);
  ~EFIMemoryBitmap96() override;

  void* RawData() override { return fPixels; }

 private:
  float* fPixels;
  bool fOwnsPixels;
};

// 4 float channels.
class EFIMemoryBitmap128 : public EFImage {
 public:
  static EFIMemoryBitmap128* Create(unsigned width, unsigned height);

  EFIMemoryBitmap128();
  EFIMemoryBitmap128(unsigned width, unsigned height, void* pixels, unsigned rowBytes, bool upsideDown,
                     EFImage::eChannelOrder order);
  ~EFIMemoryBitmap128() override;

  void* RawData() override { return fPixels; }

 private:
  float* fPixels;
  bool fOwnsPixels;
};
