/*
 * Copies rectangles of pixels between images and hands out rows, either as stored or converted to
 * floats. Blits and float rows both reach pixels through ScanLine, which hides bottom-up storage
 * from them. When channel orders differ, the copying is left to EFIPermutePixels. The single float
 * row is allocated on first use, reused by later calls and freed with the image.
 */
#include "EFImage.h"

#include <cstdlib>
#include <cstring>

#include "EFIPixelPermute.h"

EFImage::EFImage()
    : fWidth(0),
      fHeight(0),
      fBPP(0),
      fRowBytes(0),
      fChannels(0),
      fOrder(eOrderRGBA),
      fDpiX(0),
      fDpiY(0),
      fUpsideDown(false),
      fPixelType(2),
      fFloatRow(nullptr) {}

EFImage::~EFImage() { std::free(fFloatRow); }

// Nulling the pointer makes the next ScanLineFloat allocate again, at the width the image then
// has.
void EFImage::ReleaseFloatRow() {
  std::free(fFloatRow);
  fFloatRow = nullptr;
}

void EFImage::BlitTo(EFImage* destination) {
  EFIRect all = {0, 0, Height(), Width()};
  BlitTo(destination, all);
}

void EFImage::BlitTo(EFImage* destination, EFIRect& rect) {
  if (destination == nullptr) return;
  // right and bottom are exclusive, and the same coordinates serve both images; a rectangle that
  // overruns either one is dropped whole, not clipped.
  if (rect.right > Width() || rect.right > destination->Width()) return;
  if (rect.bottom > Height() || rect.bottom > destination->Height()) return;
  if (rect.top >= rect.bottom || rect.left >= rect.right) return;
  if (RawData() == nullptr || destination->RawData() == nullptr) return;
  if (BPP() != destination->BPP()) return;

  const size_t p = BPP() / 8;
  const unsigned count = rect.right - rect.left;
  const bool sameOrder = Order() == destination->Order();
  // Pixels of differing orders are permuted by their channels: bytes at 32
  // bits, floats at 96 (three channels) and 128 bits. Other depths have no
  // known channel layout and are copied only when the orders agree.
  size_t elementSize = 0;
  unsigned elements = 0;
  if (p == 4) {
    elementSize = 1;
    elements = 4;
  } else if (p == 12) {
    elementSize = sizeof(float);
    elements = 3;
  } else if (p == 16) {
    elementSize = sizeof(float);
    elements = 4;
  }
  if (!sameOrder && elements == 0) return;

  for (unsigned r = rect.top; r < rect.bottom; ++r) {
    // Looked up row by row, as the images may differ in row stride or vertical direction.
    char* src = ScanLine(r);
    char* dst = destination->ScanLine(r);
    if (src == nullptr || dst == nullptr) continue;
    const size_t offset = size_t(rect.left) * p;
    if (sameOrder) {
      std::memcpy(dst + offset, src + offset, size_t(count) * p);
    } else {
      EFIPermutePixels(dst + offset, src + offset, destination->Order(), Order(), count, elementSize, elements,
                       elements);
    }
  }
}

char* EFImage::ScanLine(unsigned row) {
  if (row >= Height()) return nullptr;
  char* data = static_cast<char*>(RawData());
  if (data == nullptr) return nullptr;
  // With height 4 and upside-down storage, row 0 is stored row 3.
  const size_t stored = UpsideDown() ? size_t(Height()) - 1 - row : row;
  return data + stored * RowBytes();
}

char* EFImage::ScanLine32(unsigned row) { return ScanLine(row); }

// Every call fills the same buffer, so a returned row holds only until the next call. Channels
// keep their stored order; byte 51 becomes 0.2.
float* EFImage::ScanLineFloat(unsigned row) {
  if (fFloatRow == nullptr) {
    // The extra byte keeps the request above zero at width 0, where malloc may return null.
    fFloatRow = static_cast<float*>(std::malloc(size_t(Width()) * 4 * sizeof(float) + 1));
    if (fFloatRow == nullptr) return nullptr;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(ScanLine32(row));
  if (bytes == nullptr) return nullptr;
  const size_t n = size_t(Width()) * 4;
  for (size_t i = 0; i < n; ++i) fFloatRow[i] = bytes[i] / 255.0f;
  return fFloatRow;
}

void EFImage::PermuteBlit(char* dst, const char* src, eChannelOrder dstOrder, eChannelOrder srcOrder,
                          unsigned count) {
  EFIPermutePixels(dst, src, dstOrder, srcOrder, count, 1, 4, 4);
}

void EFImage::PermuteBlit(float* dst, const float* src, eChannelOrder dstOrder, eChannelOrder srcOrder,
                          unsigned count) {
  EFIPermutePixels(dst, src, dstOrder, srcOrder, count, sizeof(float), 4, 4);
}
