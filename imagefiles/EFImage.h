#pragma once

#include <cstdint>

// A rectangle of pixel rows and columns; bottom and right are exclusive.
struct EFIRect {
  uint32_t top;
  uint32_t left;
  uint32_t bottom;
  uint32_t right;
};

// The image every part of the system passes around: a rectangle of pixels
// with its size, depth, row length, channel layout and resolution, and row
// access as stored, as 4 bytes per pixel, and as 4 floats per pixel.
//
// Rows are numbered from the picture's top row. Rows returned by ScanLine32
// and ScanLineFloat live in a buffer of the image and stay valid until the
// next call of the same operation; images carry no locks.
class EFImage {
 public:
  // Four bytes, least significant first: byte k is the position inside one
  // pixel (in channels) of logical channel k (0 alpha, 1 red, 2 green,
  // 3 blue); 255 marks a channel the pixel does not have.
  enum eChannelOrder : uint32_t {
    eOrderBGRA = 0x00010203,
    eOrderRGBA = 0x02010003,
    eOrderBGR = 0x000102ff,
  };

  virtual ~EFImage();

  virtual uint32_t Width() const { return fWidth; }
  virtual uint32_t Height() const { return fHeight; }
  virtual uint32_t BPP() const { return fBPP; }
  virtual uint32_t RowBytes() const { return fRowBytes; }
  virtual uint32_t DpiX() const { return fDpiX; }
  virtual uint32_t DpiY() const { return fDpiY; }
  virtual uint32_t Channels() const { return fChannels; }
  virtual uint32_t PixelType() const { return fPixelType; }
  virtual bool UpsideDown() const { return fUpsideDown; }
  // Stored row 0, or null when the pixels are not in memory.
  virtual void* RawData() { return nullptr; }
  virtual eChannelOrder Order() const { return fOrder; }
  // Copies the whole image into destination (same positions).
  virtual void BlitTo(EFImage* destination);
  // Copies the rectangle into the same rectangle of destination; copies
  // nothing unless the rectangle lies inside both images, is not empty, both
  // have raw data and the same depth.
  virtual void BlitTo(EFImage* destination, EFIRect& rect);
  // The stored bytes of a row, or null past the last row or without data.
  virtual char* ScanLine(unsigned row);
  // The row as 4 bytes per pixel; by default the stored row.
  virtual char* ScanLine32(unsigned row);
  // The row as 4 floats per pixel; by default the bytes of ScanLine32
  // divided by 255, in the same order. Null when a row buffer cannot be made.
  virtual float* ScanLineFloat(unsigned row);

  // For every pixel i and logical channel c, dst[4i + dstOrder byte c]
  // receives src[4i + srcOrder byte c]. Channels that either order marks as
  // absent (any position past the pixel's 4 elements) are left alone.
  static void PermuteBlit(char* dst, const char* src, eChannelOrder dstOrder, eChannelOrder srcOrder,
                          unsigned count);
  static void PermuteBlit(float* dst, const float* src, eChannelOrder dstOrder, eChannelOrder srcOrder,
                          unsigned count);

  EFImage(const EFImage&) = delete;
  EFImage& operator=(const EFImage&) = delete;

 protected:
  EFImage();

  // Releases the buffer of the default ScanLineFloat (for images whose width
  // changes).
  void ReleaseFloatRow();

  uint32_t fWidth;
  uint32_t fHeight;
  uint32_t fBPP;
  uint32_t fRowBytes;
  uint32_t fChannels;
  eChannelOrder fOrder;
  uint32_t fDpiX;
  uint32_t fDpiY;
  bool fUpsideDown;
  uint32_t fPixelType;
  float* fFloatRow;  // width x 4 floats, C allocator, made on first use
};
