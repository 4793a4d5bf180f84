#pragma once

#include "EFImage.h"

// Images over a block of pixels in memory. A bitmap made by Create owns its
// block and frees it; one made over a caller's block leaves it alone.
// Create gives null when the size cannot be held (row bytes past 32 bits,
// block past the address space) or the block cannot be allocated.

// What sets one memory bitmap layout apart from the others.
struct EFIMemoryFormat {
  uint32_t channels;
  uint32_t bpp;
  uint32_t wrappedPixelType;            // bitmaps over a caller's block
  EFImage::eChannelOrder createdOrder;  // bitmaps made by Create
  uint32_t createdPixelType;
  bool zeroFilled;  // Create clears the block
};

// The block, its ownership and its sizing, shared by every layout; Element
// is the type of one channel value.
template <class Element>
class EFIMemoryBitmapOf : public EFImage {
 public:
  ~EFIMemoryBitmapOf() override;

  void* RawData() override { return fPixels; }

 protected:
  // Without pixels; Create gives it a block of its own.
  EFIMemoryBitmapOf();
  // Over the caller's block, which stays the caller's.
  EFIMemoryBitmapOf(const EFIMemoryFormat& format, unsigned width, unsigned height, Element* pixels,
                    unsigned rowBytes, bool upsideDown, EFImage::eChannelOrder order);

  // A new Bitmap with an owned block of width x height pixels, or null.
  template <class Bitmap>
  static Bitmap* Make(const EFIMemoryFormat& format, unsigned width, unsigned height);

 private:
  // Gives a bitmap without pixels a block of its own; false when the size
  // cannot be held or the block cannot be allocated.
  bool Allocate(const EFIMemoryFormat& format, unsigned width, unsigned height);

  Element* fPixels;
  bool fOwnsPixels;
};

// 4 channels of 8 bits.
class EFIMemoryBitmap32 : public EFIMemoryBitmapOf<char> {
 public:
  static EFIMemoryBitmap32* Create(unsigned width, unsigned height);

  EFIMemoryBitmap32();
  EFIMemoryBitmap32(unsigned width, unsigned height, char* pixels, unsigned rowBytes, bool upsideDown,
                    EFImage::eChannelOrder order);
};

// 3 float channels.
class EFIMemoryBitmap96 : public EFIMemoryBitmapOf<float> {
 public:
  static EFIMemoryBitmap96* Create(unsigned width, unsigned height);

  EFIMemoryBitmap96() = default;
  EFIMemoryBitmap96(unsigned width, unsigned height, char* pixels, unsigned rowBytes, bool upsideDown,
                    EFImage::eChannelOrder order);
};

// 4 float channels.
class EFIMemoryBitmap128 : public EFIMemoryBitmapOf<float> {
 public:
  static EFIMemoryBitmap128* Create(unsigned width, unsigned height);

  EFIMemoryBitmap128() = default;
  EFIMemoryBitmap128(unsigned width, unsigned height, void* pixels, unsigned rowBytes, bool upsideDown,
                     EFImage::eChannelOrder order);
};
