#include "EFIFreeImage.h"

#include <dlfcn.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <setjmp.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "BFreeImageLibrary.h"
#include "BRasterLimits.h"
#include "EFIExrFits.h"
#include "EFIPixelPermute.h"

namespace {

// The image library's functions, where a bitmap or a recognised file shows
// that it is loaded.
const BFreeImageFunctions& FI() { return *BFreeImage(); }

// Alpha, red, green, blue: the float row layout of the non-standard types.
const EFImage::eChannelOrder kOrderARGB = static_cast<EFImage::eChannelOrder>(0x03020100);

unsigned char HighByte(WORD v) { return static_cast<unsigned char>(v >> 8); }

// v x 255, clamped to 0..255 and truncated; NaN counts as 0.
unsigned char FloatToByte(float v) {
  const float q = v * 255.0f;
  if (!(q > 0.0f)) return 0;
  if (q >= 255.0f) return 255;
  return static_cast<unsigned char>(q);
}

float Unit16(WORD v) { return v / 65535.0f; }

// One grey sample a pixel as opaque 8-bit BGRA, each sample made a byte by
// toByte.
template <class Sample, class ToByte>
void GreyRowTo32(const unsigned char* line, unsigned w, unsigned char* out, ToByte toByte) {
  const Sample* s = reinterpret_cast<const Sample*>(line);
  for (unsigned i = 0; i < w; ++i) {
    const unsigned char v = toByte(s[i]);
    out[4 * i] = v, out[4 * i + 1] = v, out[4 * i + 2] = v, out[4 * i + 3] = 255;
  }
}

bool CopyPath(char (&to)[kEFIFreeImagePathSize], char const* path) {
  if (path == nullptr) return false;
  const size_t n = std::strlen(path);
  if (n >= kEFIFreeImagePathSize) return false;
  std::memcpy(to, path, n + 1);
  return true;
}

// No format read here decodes to more than this many bytes of pixels per byte
// of file (deflate, the best packer among them, stays near 1:1000; a few
// formats widen low bit depths on reading).
const uint64_t kMaxPixelBytesPerFileByte = 8192;

// One header line as FreeImage's Radiance reader takes it: at most 256 bytes
// up to and with the line feed, NUL-terminated; false at the end of the file
// or for a longer line.
bool ReadRadianceLine(FILE* file, char (&line)[257]) {
  std::memset(line, 0, sizeof line);
  for (int i = 0; i < 256; ++i) {
    const int c = std::fgetc(file);
    if (c == EOF) return false;
    line[i] = char(c);
    if (c == '\n') return true;
  }
  return false;
}

// The fewest bytes that hold a Radiance row of `width` pixels: a row of 8 to
// 32767 pixels may be run-length coded (a 4-byte row start, then each of
// the four byte planes in codes of two bytes for at most 127 pixels); any
// other row is flat, 4 bytes a pixel.
uint64_t RadianceRowBytesAtLeast(uint64_t width) {
  if (width >= 8 && width <= 0x7fff) return 4 + 4 * 2 * ((width + 126) / 127);
  return 4 * width;
}

// FreeImage's Radiance reader takes the numbers of the size line as they
// stand and, for a negative height, writes rows before its pixel block; it
// also makes the whole block before it reads a row, and a file that ends
// before its last row then gives no picture. The header is read here as
// that reader reads it: the file is let through when the reader would
// refuse it anyway, or when both numbers are positive and the rest of the
// file is long enough for that many rows.
bool RadianceSizeIsSound(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char line[257];
  bool sound = true;
  if (ReadRadianceLine(file, line) && line[0] == '#' && line[1] == '?') {
    bool ended = false;
    while (ReadRadianceLine(file, line)) {
      if (line[0] == 0 || line[0] == '\n') {
        ended = true;
        break;
      }
    }
    int height = 0, width = 0;
    if (ended && ReadRadianceLine(file, line) && std::sscanf(line, "-Y %d +X %d", &height, &width) == 2) {
      sound = height > 0 && width > 0;
      const long start = std::ftell(file);
      if (sound && start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        sound = end >= start &&
                uint64_t(end - start) >= uint64_t(height) * RadianceRowBytesAtLeast(uint64_t(width));
      }
    }
  }
  std::fclose(file);
  return sound;
}

// FreeImage's PNM reader adds up each header number's digits in an unsigned
// 32-bit word and then takes it as signed, so a long run of digits comes out
// as a small or negative size, and its row loop writes past the block it
// made. The header is read here as that reader takes it (what is not a digit
// before a number is passed over, and a '#' there the rest of its line), and
// the file is refused when a number would not fit a positive int or, for
// the binary kinds, when the file does not hold every row.
bool PnmNumbersFit(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fgetc(file);
  const int kind = std::fgetc(file);
  // Bitmaps give width and height; grey and colour maps add the largest
  // sample value.
  const int numbers = (kind == '1' || kind == '4') ? 2 : 3;
  bool fit = true;
  uint64_t values[3] = {0, 0, 0};
  for (int n = 0; n < numbers && fit; ++n) {
    // The character that ends a number goes with it, unread, even a '#'.
    int c = std::fgetc(file);
    while (c != EOF && !(c >= '0' && c <= '9')) {
      if (c == '#')
        while (c != EOF && c != '\n') c = std::fgetc(file);
      if (c != EOF) c = std::fgetc(file);
    }
    uint64_t value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + uint64_t(c - '0');
      if (value > uint64_t(INT_MAX)) {
        fit = false;
        break;
      }
      c = std::fgetc(file);
    }
    values[n] = value;
  }
  // The binary kinds' samples follow the character that ends the last
  // number; of a file that ends early the reader gives the missing rows as
  // if read, so the file must hold them all.
  if (fit && (kind == '4' || kind == '5' || kind == '6')) {
    const long start = std::ftell(file);
    long end = -1;
    if (start >= 0 && std::fseek(file, 0, SEEK_END) == 0) end = std::ftell(file);
    const uint64_t width = values[0], height = values[1], sampleBytes = values[2] > 255 ? 2 : 1;
    const uint64_t rowBytes = kind == '4' ? (width + 7) / 8 : width * sampleBytes * (kind == '6' ? 3 : 1);
    fit = end >= start && rowBytes * height <= uint64_t(end - start);
  }
  std::fclose(file);
  return fit;
}

uint64_t PixelBlockBytes(uint64_t width, uint64_t height, uint64_t bpp);

// FreeImage's TGA reader trusts the header: a colour map or extension area
// the file does not hold, or kinds and depths outside the format, send it to
// reads outside its blocks (even for the header alone) and to sizes that
// come out negative. A file is let through only when its header is one the
// format defines and everything the header places lies within the file.
bool TargaHeaderIsSound(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char h[18];
  const bool whole = std::fread(h, 1, sizeof h, file) == sizeof h;
  long size = -1;
  if (whole && std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  unsigned char footer[26];
  const bool haveFooter = size >= long(sizeof h + sizeof footer) &&
                          std::fseek(file, size - long(sizeof footer), SEEK_SET) == 0 &&
                          std::fread(footer, 1, sizeof footer, file) == sizeof footer &&
                          std::memcmp(footer + 8, "TRUEVISION-XFILE.", 18) == 0;
  unsigned char extension[2] = {0, 0};
  uint32_t extensionAt = 0, developerAt = 0;
  if (haveFooter) {
    extensionAt = uint32_t(footer[0]) | uint32_t(footer[1]) << 8 | uint32_t(footer[2]) << 16 | uint32_t(footer[3]) << 24;
    developerAt = uint32_t(footer[4]) | uint32_t(footer[5]) << 8 | uint32_t(footer[6]) << 16 | uint32_t(footer[7]) << 24;
  }
  // The extension area is 495 bytes and says so in its first word.
  const long body = haveFooter ? size - long(sizeof footer) : size;
  bool extensionOk = extensionAt == 0;
  if (!extensionOk && long(extensionAt) >= long(sizeof h) && long(extensionAt) + 495 <= body &&
      std::fseek(file, long(extensionAt), SEEK_SET) == 0 && std::fread(extension, 1, 2, file) == 2)
    extensionOk = (extension[0] | extension[1] << 8) == 495;
  std::fclose(file);
  if (!whole || size < 0 || !extensionOk) return false;
  if (developerAt != 0 && (long(developerAt) < long(sizeof h) || long(developerAt) > body)) return false;
  const unsigned mapType = h[1], kind = h[2], mapLength = h[5] | h[6] << 8, mapBits = h[7];
  const unsigned width = h[12] | h[13] << 8, height = h[14] | h[15] << 8, depth = h[16];
  if (mapType > 1) return false;
  if (kind != 1 && kind != 2 && kind != 3 && kind != 9 && kind != 10 && kind != 11) return false;
  const bool mapped = kind == 1 || kind == 9;
  if (mapped && mapType != 1) return false;
  if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return false;
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  if (mapped && depth != 8 && depth != 16) return false;
  if (width == 0 || height == 0) return false;
  const long mapBytes = mapType == 1 ? long(mapLength) * long((mapBits + 7) / 8) : 0;
  const long start = long(sizeof h) + long(h[0]) + mapBytes;
  if (start > body) return false;
  // The reader gives the pixels a file that ends early does not hold as if
  // read: the file must hold them all, raw or in packets.
  const uint64_t pixels = uint64_t(width) * height, pixelBytes = (depth + 7) / 8;
  if (kind < 9) return pixels * pixelBytes <= uint64_t(body - start);
  file = std::fopen(path, "rb");
  if (file == nullptr || std::fseek(file, start, SEEK_SET) != 0) {
    if (file != nullptr) std::fclose(file);
    return false;
  }
  uint64_t at = uint64_t(start), seen = 0;
  while (seen < pixels) {
    const int packet = std::fgetc(file);
    if (packet == EOF) break;
    const uint64_t count = uint64_t(packet & 0x7f) + 1;
    const uint64_t bytes = (packet & 0x80) ? pixelBytes : count * pixelBytes;
    at += 1 + bytes;
    if (at > uint64_t(body) || std::fseek(file, long(bytes), SEEK_CUR) != 0) break;
    seen += count;
  }
  std::fclose(file);
  // A last packet that runs on past the picture's end is outside the format;
  // the reader would write its surplus past the pixel block.
  return seen == pixels;
}

// The attribute bit of a 16-bit true-colour Targa file, as the alpha (0 or
// 255) of each pixel, picture rows top first and columns left first; false
// when the bit is not alpha. The bit is alpha when the image descriptor
// gives the picture alpha bits and an extension area, if there is one, does
// not say that the attribute bits mean nothing. FreeImage's reader drops
// the bit, so a picture cut out with it would come back opaque. The header
// has passed TargaHeaderIsSound.
bool TargaAttributeAlpha(const char* path, unsigned width, unsigned height, std::vector<unsigned char>& alpha) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::vector<unsigned char> bytes;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
    bytes.resize(size_t(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
  }
  std::fclose(file);
  if (bytes.size() < 18) return false;
  const unsigned char* h = bytes.data();
  const unsigned kind = h[2], depth = h[16], descriptor = h[17];
  if ((kind != 2 && kind != 10) || depth != 16 || (descriptor & 0x0f) == 0) return false;
  if ((h[12] | h[13] << 8) != int(width) || (h[14] | h[15] << 8) != int(height)) return false;
  // Attribute types 0 to 2 of the extension area: no alpha, or bits to be
  // ignored or kept unread; 3 and 4 are alpha (straight or premultiplied).
  size_t body = bytes.size();
  if (bytes.size() >= 18 + 26 && std::memcmp(&bytes[bytes.size() - 18], "TRUEVISION-XFILE.", 18) == 0) {
    body -= 26;
    const unsigned char* footer = &bytes[bytes.size() - 26];
    const size_t extensionAt =
        size_t(footer[0]) | size_t(footer[1]) << 8 | size_t(footer[2]) << 16 | size_t(footer[3]) << 24;
    if (extensionAt != 0 && extensionAt + 495 <= body && bytes[extensionAt + 494] < 3) return false;
  }
  const size_t mapBytes = h[1] == 1 ? size_t(h[5] | h[6] << 8) * ((h[7] + 7u) / 8u) : 0;
  size_t at = 18 + size_t(h[0]) + mapBytes;
  const bool top = (descriptor & 0x20) != 0, right = (descriptor & 0x10) != 0;
  const size_t pixels = size_t(width) * height;
  alpha.assign(pixels, 0);
  // The pixels in file order, raw or in run and raw packets that may run on
  // from one row into the next.
  size_t done = 0;
  auto put = [&](unsigned char value) {
    const size_t row = done / width, column = done % width;
    const size_t y = top ? row : height - 1 - row, x = right ? width - 1 - column : column;
    alpha[y * width + x] = value;
    ++done;
  };
  while (done < pixels) {
    size_t count = pixels - done;
    bool run = false;
    if (kind == 10) {
      if (at >= body) return false;
      run = (bytes[at] & 0x80) != 0;
      count = std::min<size_t>(count, size_t(bytes[at] & 0x7f) + 1);
      ++at;
    }
    for (size_t i = 0; i < count; ++i) {
      const size_t word = run ? at : at + 2 * i;
      if (word + 2 > body) return false;
      put((bytes[word + 1] & 0x80) != 0 ? 255 : 0);
    }
    at += run ? 2 : 2 * count;
  }
  return true;
}

// FreeImage's reader of run-length Targa files reads the packets through a
// buffer sized by the file's packed bytes per row, and reads a picture packed
// to fewer bytes a row than a pixel has (a narrow picture of long runs, a
// flat 64 x 64 swatch say) from past that buffer: it comes out wrong. The
// packets are unpacked here and the picture handed over as the same file
// uncompressed, the areas after the pixels (extension area, developer area,
// footer) following them with the offsets to them moved by the growth. The
// header has passed TargaHeaderIsSound, which also saw that the packets give
// exactly the picture's pixels within the file.
FIBITMAP* LoadUnpackedTarga(const char* path, int flags) {
  std::vector<unsigned char> bytes;
  if (FILE* file = std::fopen(path, "rb")) {
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size >= 18 && std::fseek(file, 0, SEEK_SET) == 0) {
      bytes.resize(size_t(size));
      if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    }
    std::fclose(file);
  }
  if (bytes.size() < 18) return nullptr;
  const unsigned char* h = bytes.data();
  if (h[2] < 9) return FI().Load(FIF_TARGA, path, flags);
  const size_t mapBytes = h[1] == 1 ? size_t(h[5] | h[6] << 8) * ((h[7] + 7u) / 8u) : 0;
  const size_t start = 18 + size_t(h[0]) + mapBytes, pixelBytes = (h[16] + 7u) / 8u;
  const size_t pixels = size_t(h[12] | h[13] << 8) * size_t(h[14] | h[15] << 8);
  std::vector<unsigned char> out(bytes.begin(), bytes.begin() + long(std::min(start, bytes.size())));
  out[2] = (unsigned char)(h[2] - 8);
  out.reserve(start + pixels * pixelBytes + 1024);
  size_t at = start, done = 0;
  while (done < pixels && at < bytes.size()) {
    const size_t count = std::min<size_t>(size_t(bytes[at] & 0x7f) + 1, pixels - done);
    const bool run = (bytes[at++] & 0x80) != 0;
    const size_t take = run ? pixelBytes : count * pixelBytes;
    if (at + take > bytes.size()) return nullptr;
    if (run)
      for (size_t i = 0; i < count; ++i) out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(at + take));
    else
      out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(at + take));
    at += take;
    done += count;
  }
  if (done < pixels) return nullptr;
  // What follows the packets, and the offsets into it moved by the growth.
  const size_t end = at, grown = out.size() - end;
  out.insert(out.end(), bytes.begin() + long(end), bytes.end());
  if (out.size() > size_t(UINT32_MAX)) return nullptr;
  auto word = [&out](size_t p) {
    return uint32_t(out[p]) | uint32_t(out[p + 1]) << 8 | uint32_t(out[p + 2]) << 16 | uint32_t(out[p + 3]) << 24;
  };
  auto setWord = [&out](size_t p, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[p + size_t(i)] = (unsigned char)(v >> (8 * i));
  };
  auto moved = [&](size_t p) {
    const uint32_t v = word(p);
    if (v >= end) setWord(p, uint32_t(v + grown));
  };
  if (out.size() >= 18 + 26 && std::memcmp(&out[out.size() - 18], "TRUEVISION-XFILE.", 18) == 0) {
    const size_t footer = out.size() - 26;
    moved(footer);
    moved(footer + 4);
    const size_t extension = word(footer);
    if (extension != 0 && extension + 495 <= footer) {
      moved(extension + 482);  // colour correction table
      moved(extension + 486);  // postage stamp
      setWord(extension + 490, 0);  // the table of packed rows means nothing now
    }
  }
  FIMEMORY* memory = FI().OpenMemory(out.data(), DWORD(out.size()));
  if (memory == nullptr) return nullptr;
  FIBITMAP* bitmap = FI().LoadFromMemory(FIF_TARGA, memory, flags);
  FI().CloseMemory(memory);
  return bitmap;
}

// A 16-bit Targa picture as FreeImage read it, given the alpha of its
// attribute bits when they are alpha: then as 32 bits, else unchanged. Null
// (the bitmap freed) when the wider bitmap cannot be made.
FIBITMAP* WithTargaAlpha(FIBITMAP* bitmap, const char* path) {
  if (FI().GetImageType(bitmap) != FIT_BITMAP || FI().GetBPP(bitmap) != 16) return bitmap;
  const unsigned width = FI().GetWidth(bitmap), height = FI().GetHeight(bitmap);
  std::vector<unsigned char> alpha;
  if (!TargaAttributeAlpha(path, width, height, alpha)) return bitmap;
  FIBITMAP* wide = FI().ConvertTo32Bits(bitmap);
  FI().Unload(bitmap);
  if (wide == nullptr) return nullptr;
  for (unsigned y = 0; y < height; ++y) {
    // FreeImage keeps the bottom row first.
    BYTE* line = FI().GetScanLine(wide, int(height - 1 - y));
    for (unsigned x = 0; x < width; ++x) line[4 * x + FI_RGBA_ALPHA] = alpha[size_t(y) * width + x];
  }
  return wide;
}

// What the first directory of a TIFF file says of its samples; the
// defaults where a tag is missing.
struct TiffSamples {
  unsigned samples = 1;
  unsigned bits = 1;
  unsigned format = 1;       // 1 unsigned, 2 signed, 3 floating point
  unsigned photometric = 0;  // 0 white is zero, 1 black is zero, ...
  unsigned extra = 0;        // 0 unspecified, 1 associated alpha, 2 unassociated alpha
  bool samplesGiven = false; // whether the directory has a samples-per-pixel tag
};

// The samples of the first picture of a classic TIFF file (the one
// FreeImage reads); false when the file cannot be read as one.
bool ReadTiffSamples(const char* path, TiffSamples& out) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  bool big = false;
  auto number = [&](const unsigned char* b, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(b[big ? n - 1 - i : i]) << (8 * i);
    return v;
  };
  auto readAt = [&](long at, unsigned char* to, size_t n) {
    return std::fseek(file, at, SEEK_SET) == 0 && std::fread(to, 1, n, file) == n;
  };
  unsigned char head[8];
  bool read = readAt(0, head, sizeof head) &&
              (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0);
  big = read && head[0] == 'M';
  unsigned char countBytes[2];
  const uint32_t directory = read ? number(head + 4, 4) : 0;
  read = read && readAt(long(directory), countBytes, 2);
  const unsigned count = read ? number(countBytes, 2) : 0;
  for (unsigned i = 0; read && i < count; ++i) {
    unsigned char entry[12];
    if (!readAt(long(directory) + 2 + 12 * long(i), entry, sizeof entry)) {
      read = false;
      break;
    }
    const unsigned tag = number(entry, 2), type = number(entry + 2, 2);
    const uint32_t values = number(entry + 4, 4);
    // Only the first value counts: the samples of a pixel are alike.
    const int size = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (size == 0 || values == 0) continue;
    unsigned char first[4];
    if (uint64_t(values) * size <= 4)
      std::memcpy(first, entry + 8, 4);
    else if (!readAt(long(number(entry + 8, 4)), first, 4))
      continue;
    const unsigned value = number(first, size);
    if (tag == 258) out.bits = value;
    if (tag == 262) out.photometric = value;
    if (tag == 277) out.samples = value, out.samplesGiven = true;
    if (tag == 338) out.extra = value;
    if (tag == 339) out.format = value;
  }
  std::fclose(file);
  return read;
}

// Sample layouts FreeImage's TIFF reader cannot take. A file of 8-bit
// samples that leaves out the samples-per-pixel tag (one sample, the
// format's default) is read as if each pixel were grey and alpha: the alpha
// is the next pixel's sample and the last pixel's comes from past the end of
// its strip; one that says it has one sample a pixel reads as it should. A
// pixel of several samples under 8 bits each (eight 1-bit samples, say) and
// CMYK samples of floating point stop the whole program inside the reader;
// the registry gives no picture of such samples anyway. A file that is not
// a classic TIFF is left to the library.
bool TiffSamplesAreSound(const char* path) {
  TiffSamples tiff;
  if (!ReadTiffSamples(path, tiff)) return true;
  if (!tiff.samplesGiven && tiff.bits == 8) return false;
  if (tiff.samples > 1 && tiff.bits < 8) return false;
  return !(tiff.photometric == 5 && tiff.format == 3);
}

// FreeImage reads a TIFF picture of grey and alpha, 16 bits each, into a
// 32-bit bitmap as if its four bytes were 8-bit red, green, blue and alpha:
// red and green then hold the grey's low and high byte, blue and alpha the
// alpha's, in the byte order of this machine whatever the file's, and the
// colour a reader sees is made of low bytes. The bitmap is put right in
// place: the high bytes, grey in all three colours. An extra sample that is
// not said to be alpha leaves the picture opaque.
FIBITMAP* WithTiffGreyAlpha(FIBITMAP* bitmap, const char* path) {
  if (FI().GetImageType(bitmap) != FIT_BITMAP || FI().GetBPP(bitmap) != 32) return bitmap;
  TiffSamples tiff;
  if (!ReadTiffSamples(path, tiff) || tiff.samples != 2 || tiff.bits != 16 || tiff.format != 1) return bitmap;
  if (tiff.photometric > 1) return bitmap;
  const bool whiteIsZero = tiff.photometric == 0, alpha = tiff.extra == 1 || tiff.extra == 2;
  const unsigned width = FI().GetWidth(bitmap), height = FI().GetHeight(bitmap);
  for (unsigned y = 0; y < height; ++y) {
    BYTE* p = FI().GetScanLine(bitmap, int(y));
    for (unsigned x = 0; x < width; ++x, p += 4) {
      const BYTE grey = whiteIsZero ? BYTE(255 - p[FI_RGBA_GREEN]) : p[FI_RGBA_GREEN];
      p[FI_RGBA_ALPHA] = alpha ? p[FI_RGBA_ALPHA] : 255;
      p[FI_RGBA_RED] = grey, p[FI_RGBA_GREEN] = grey, p[FI_RGBA_BLUE] = grey;
    }
  }
  return bitmap;
}

// Whether the rows of the bitmap convert to the 8-bit and float rows of an
// EFIFreeImage. FreeImage reads some files into types no row converts (a
// TIFF file of signed or 32-bit integer or double samples); such a picture
// would read as nothing but missing rows, which every caller skips, and
// pass for a black one.
bool RowsConvert(FIBITMAP* bitmap) {
  switch (FI().GetImageType(bitmap)) {
    case FIT_BITMAP:
      switch (FI().GetBPP(bitmap)) {
        case 1:
        case 4:
        case 8:
          return FI().GetPalette(bitmap) != nullptr;
        case 16:
        case 24:
        case 32:
          return true;
        default:
          return false;
      }
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
    case FIT_FLOAT:
    case FIT_RGBF:
    case FIT_RGBAF:
      return true;
    default:
      return false;
  }
}

// FreeImage's bitmap reader, like its Targa reader, gives the rows of an
// uncompressed picture that the file does not hold as if read. The rows
// start where the file header says; without that offset the file is left
// to the reader.
bool BitmapRowsFitFile(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char h[34] = {};
  const size_t got = std::fread(h, 1, sizeof h, file);
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::fclose(file);
  auto le = [&](int at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | h[at + i];
    return v;
  };
  if (got < 26 || size < 0) return true;
  const uint32_t offset = le(10, 4), infoSize = le(14, 4);
  uint64_t width = 0, height = 0, bpp = 0, compression = 0;
  if (infoSize == 12) {
    width = le(18, 2), height = le(20, 2), bpp = le(24, 2);
  } else if (infoSize >= 40 && got == sizeof h) {
    const int32_t signedHeight = int32_t(le(22, 4));
    width = le(18, 4), bpp = le(28, 2), compression = le(30, 4);
    height = signedHeight < 0 ? uint64_t(-int64_t(signedHeight)) : uint64_t(signedHeight);
  } else {
    return true;
  }
  // Uncompressed and bit-field rows only; packed rows end where their codes
  // say.
  if (offset == 0 || (compression != 0 && compression != 3 && compression != 6)) return true;
  return uint64_t(offset) + PixelBlockBytes(width, height, bpp) <= uint64_t(size);
}

// FreeImage's Photoshop reader unpacks each run-length row as its codes say,
// neither stopping at the row's byte count nor at the row's end, and writes
// past its blocks when a row unpacks to more; of a file that ends early it
// keeps what there is and gives the rest as if read. The merged picture is
// walked here as that reader takes it (version 1 or 2 header, colour data,
// resources and layers each skipped by their length): raw rows must all lie
// in the file, and each packed row must unpack within its byte count to
// exactly one row of its channel.
bool PhotoshopPixelsAreSound(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  auto big = [](const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  };
  auto skip = [&](int lengthBytes) {
    unsigned char b[8];
    if (std::fread(b, 1, size_t(lengthBytes), file) != size_t(lengthBytes)) return false;
    const uint64_t length = big(b, lengthBytes);
    return length <= uint64_t(LONG_MAX) && std::fseek(file, long(length), SEEK_CUR) == 0;
  };
  bool sound = false;
  unsigned char h[26];
  long size = -1;
  if (std::fread(h, 1, sizeof h, file) == sizeof h && std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  const uint64_t version = big(h + 4, 2);
  if (size >= 0 && std::memcmp(h, "8BPS", 4) == 0 && (version == 1 || version == 2) &&
      std::fseek(file, long(sizeof h), SEEK_SET) == 0 && skip(4) && skip(4) && skip(version == 1 ? 4 : 8)) {
    const uint64_t channels = big(h + 12, 2), height = big(h + 14, 4), width = big(h + 18, 4), depth = big(h + 22, 2);
    const uint64_t rowBytes = depth == 1 ? (width + 7) / 8 : width * (depth / 8);
    unsigned char c[2];
    const long at = std::ftell(file);
    if (at >= 0 && at <= size && std::fread(c, 1, 2, file) == 2) {
      const uint64_t left = uint64_t(size - at) - 2, compression = big(c, 2);
      const uint64_t rows = channels * height;
      if (compression == 0) {
        sound = rowBytes == 0 || rows <= left / rowBytes;
      } else if (compression == 1) {
        const int countBytes = version == 1 ? 2 : 4;
        sound = rows <= left / uint64_t(countBytes);
        std::vector<unsigned char> counts;
        if (sound) {
          counts.resize(size_t(rows * uint64_t(countBytes)));
          sound = counts.empty() || std::fread(counts.data(), 1, counts.size(), file) == counts.size();
        }
        uint64_t packedLeft = left - rows * uint64_t(countBytes);
        std::vector<unsigned char> packed;
        for (uint64_t r = 0; sound && r < rows; ++r) {
          const uint64_t count = big(counts.data() + r * uint64_t(countBytes), countBytes);
          if (count > packedLeft) {
            sound = false;
            break;
          }
          packedLeft -= count;
          packed.resize(size_t(count));
          if (count > 0 && std::fread(packed.data(), 1, packed.size(), file) != packed.size()) {
            sound = false;
            break;
          }
          uint64_t out = 0;
          for (size_t i = 0; i < packed.size() && sound;) {
            const unsigned n = packed[i++];
            if (n < 128) {
              sound = packed.size() - i >= n + 1;
              i += n + 1;
              out += n + 1;
            } else if (n > 128) {
              sound = i < packed.size();
              i += 1;
              out += 257 - n;
            }
            sound = sound && out <= rowBytes;
          }
          sound = sound && out == rowBytes;
        }
      } else {
        sound = true;
      }
    }
  }
  std::fclose(file);
  return sound;
}

// FreeImage's X bitmap reader reads the picture's bytes from the lines after
// the one that opens the array, and at the end of a file that holds fewer
// than the picture needs it reads on forever. The file is let through only
// when it names its width and height and holds a number for every byte of
// the picture there.
bool XbmBitsFillPicture(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint64_t width = 0, height = 0, values = 0;
  bool opened = false;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (!opened) {
      char name[256];
      unsigned long number = 0;
      if (std::sscanf(line, "#define %255s %lu", name, &number) == 2) {
        const size_t n = std::strlen(name);
        if (n >= 6 && std::strcmp(name + n - 6, "_width") == 0) width = number;
        if (n >= 7 && std::strcmp(name + n - 7, "_height") == 0) height = number;
      }
      opened = std::strchr(line, '{') != nullptr;
      continue;
    }
    for (const char* p = line; p[0] != '\0'; ++p)
      if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ++values;
  }
  std::fclose(file);
  return opened && width >= 1 && height >= 1 && values >= (width + 7) / 8 * height;
}

// The JPEG decoder the image library links, looked up in the process (the
// library has mapped it by the time a JPEG file is read) and, like the
// library, not linked; the functions a check of a file's coded data needs,
// or null.
struct JpegFunctions {
  decltype(&jpeg_std_error) std_error = nullptr;
  decltype(&jpeg_CreateDecompress) create = nullptr;
  decltype(&jpeg_destroy_decompress) destroy = nullptr;
  decltype(&jpeg_mem_src) mem_src = nullptr;
  decltype(&jpeg_read_header) read_header = nullptr;
  decltype(&jpeg_start_decompress) start = nullptr;
  decltype(&jpeg_read_scanlines) read_scanlines = nullptr;
};

const JpegFunctions* Jpeg() {
  static JpegFunctions functions;
  static bool found = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libjpeg.so.62", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    auto take = [&](auto& to, const char* name) {
      to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(dlsym(library, name));
      return to != nullptr;
    };
    found = take(functions.std_error, "jpeg_std_error") && take(functions.create, "jpeg_CreateDecompress") &&
            take(functions.destroy, "jpeg_destroy_decompress") && take(functions.mem_src, "jpeg_mem_src") &&
            take(functions.read_header, "jpeg_read_header") && take(functions.start, "jpeg_start_decompress") &&
            take(functions.read_scanlines, "jpeg_read_scanlines");
  });
  return found ? &functions : nullptr;
}

struct JpegCheckErrors {
  jpeg_error_mgr pub;
  jmp_buf failed;
  bool dataRanShort;
};

// The decoder's warnings, none printed. It warns first that the file ended
// (a file whose last marker alone is missing does too), and then, only when
// the coded data stopped before every block of a scan was decoded, that it
// filled in the rest.
void NoteJpegWarning(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER)
    reinterpret_cast<JpegCheckErrors*>(info->err)->dataRanShort = true;
}

void FailJpegCheck(j_common_ptr info) { longjmp(reinterpret_cast<JpegCheckErrors*>(info->err)->failed, 1); }

// Whether the coded data of a JPEG file, held in bytes, decodes whole. The
// decoded picture is made at an eighth of its size, the least work that
// still reads every block.
bool JpegDataIsWhole(const JpegFunctions& jpeg, const unsigned char* bytes, unsigned long size) {
  // Nothing between here and the decoder's last call may need destroying
  // (its failures jump back here); the row is the decoder's own.
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  JpegCheckErrors errors;
  info.err = jpeg.std_error(&errors.pub);
  errors.pub.emit_message = NoteJpegWarning;
  errors.pub.error_exit = FailJpegCheck;
  errors.dataRanShort = false;
  if (setjmp(errors.failed) != 0) {
    jpeg.destroy(&info);
    return false;
  }
  jpeg.create(&info, JPEG_LIB_VERSION, sizeof info);
  jpeg.mem_src(&info, bytes, size);
  jpeg.read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = 8;
  info.do_fancy_upsampling = FALSE;
  info.dct_method = JDCT_IFAST;
  jpeg.start(&info);
  JSAMPARRAY row = info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                          info.output_width * JDIMENSION(info.output_components), 1);
  while (!errors.dataRanShort && info.output_scanline < info.output_height)
    if (jpeg.read_scanlines(&info, row, 1) != 1) break;
  bool whole = !errors.dataRanShort && info.output_scanline == info.output_height;
  // A progressive file that ends between its scans has every block, but
  // not every coefficient to its last bit: a coarser picture than the file
  // held.
  if (whole && info.progressive_mode && info.coef_bits != nullptr)
    for (int c = 0; c < info.num_components && whole; ++c)
      for (int k = 0; k < DCTSIZE2; ++k)
        if (info.coef_bits[c][k] != 0) whole = false;
  jpeg.destroy(&info);
  return whole;
}

// FreeImage's JPEG reader lets a file that ends early pass: the decoder
// fills the blocks the file no longer holds with grey and warns, and the
// reader takes the warning for a note. A file that ends with the end
// marker (the last two bytes) is whole; any other is decoded here once and
// refused when its coded data ran out, so a file that lost only its end
// marker, whose pixels are all there, still reads.
bool JpegFileIsWhole(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::vector<unsigned char> bytes;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size >= 2 && std::fseek(file, size - 2, SEEK_SET) == 0) {
    unsigned char end[2] = {0, 0};
    if (std::fread(end, 1, 2, file) == 2 && end[0] == 0xff && end[1] == JPEG_EOI) {
      std::fclose(file);
      return true;
    }
  }
  if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
    bytes.resize(size_t(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
  }
  std::fclose(file);
  // Without the decoder the file is left to the reader, as before.
  const JpegFunctions* jpeg = Jpeg();
  if (jpeg == nullptr) return true;
  return !bytes.empty() && JpegDataIsWhole(*jpeg, bytes.data(), (unsigned long)bytes.size());
}

// A Koala picture is a fixed 10,003 bytes: its load address, the bitmap,
// the two colour tables and the background colour. FreeImage reads a shorter
// file as a whole 320 x 200 picture, the part the file does not hold made of
// whatever its pixel block held before.
bool KoalaFileIsWhole(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && info.st_size >= 10003;
}

// FreeImage's icon reader takes its directory and the first picture's
// bitmap header as they come: a directory or header the file does not hold
// whole leaves the rest of them unread, and the reader then seeks and sizes
// by memory never written. It makes the pixel block at 8 bits a pixel for a
// depth the format does not have, but reads the rows at the header's depth,
// and it reads a picture of negative width or height as rows of billions of
// bytes: either read runs on past the block for as much as the file holds.
// A file is let through only when its directory and first picture's header
// lie within it, the header's size and depth are ones the format defines,
// and the file holds the palette and every row. A picture stored as a PNG
// file inside the icon is left to the PNG reader.
bool IconIsSound(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  auto word = [](const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; };
  auto dword = [](const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  bool sound = false;
  unsigned char h[6], entry[16], info[40];
  long size = -1;
  if (std::fread(h, 1, sizeof h, file) == sizeof h && std::fread(entry, 1, sizeof entry, file) == sizeof entry &&
      std::fseek(file, 0, SEEK_END) == 0)
    size = std::ftell(file);
  const uint64_t count = size >= 0 ? word(h + 4) : 0;
  const uint64_t at = size >= 0 ? dword(entry + 12) : 0;
  if (count >= 1 && 6 + 16 * count <= uint64_t(size) && at + sizeof info <= uint64_t(size) &&
      std::fseek(file, long(at), SEEK_SET) == 0 && std::fread(info, 1, sizeof info, file) == sizeof info) {
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const int32_t width = int32_t(dword(info + 4)), height = int32_t(dword(info + 8)) / 2;
    const uint32_t bits = word(info + 14);
    if (std::memcmp(info, kPng, sizeof kPng) == 0) {
      sound = true;
    } else if (dword(info) == 40 && width >= 1 && height >= 1 &&
               (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
      const uint64_t palette = bits <= 8 ? (uint64_t(1) << bits) * 4 : 0;
      sound = at + sizeof info + palette + PixelBlockBytes(uint64_t(width), uint64_t(height), bits) <= uint64_t(size);
    }
  }
  std::fclose(file);
  return sound;
}

bool IsPnm(FREE_IMAGE_FORMAT format) {
  return format == FIF_PBM || format == FIF_PBMRAW || format == FIF_PGM || format == FIF_PGMRAW ||
         format == FIF_PPM || format == FIF_PPMRAW;
}

// The bytes of the pixel block a header of width x height at bpp bits asks
// for, in 64 bits: rows padded to whole 32-bit words, as the library lays
// them out. (The library's own pitch of a header-only bitmap is computed in
// 32 bits and wraps for a wide enough row.)
uint64_t PixelBlockBytes(uint64_t width, uint64_t height, uint64_t bpp) {
  const uint64_t pitch = (width * bpp + 31) / 32 * 4;
  return pitch * height;
}

// Whether the pixel block that the file's header asks for could come out of
// a file of this size and is a picture a render takes at all (no larger than
// the largest it renders). Formats that cannot be read for their header
// alone are let through.
bool PixelsFitFile(FREE_IMAGE_FORMAT format, const char* path) {
  if (format == FIF_HDR && !RadianceSizeIsSound(path)) return false;
  if (IsPnm(format) && !PnmNumbersFit(path)) return false;
  if (format == FIF_TARGA && !TargaHeaderIsSound(path)) return false;
  if (format == FIF_BMP && !BitmapRowsFitFile(path)) return false;
  if (format == FIF_PSD && !PhotoshopPixelsAreSound(path)) return false;
  if (format == FIF_XBM && !XbmBitsFillPicture(path)) return false;
  if (format == FIF_JPEG && !JpegFileIsWhole(path)) return false;
  if (format == FIF_TIFF && !TiffSamplesAreSound(path)) return false;
  if (format == FIF_KOALA && !KoalaFileIsWhole(path)) return false;
  if (format == FIF_ICO && !IconIsSound(path)) return false;
  if (!FI().FIFSupportsNoPixels(format)) return true;
  struct stat info;
  if (stat(path, &info) != 0) return false;
  FIBITMAP* header = FI().Load(format, path, FIF_LOAD_NOPIXELS);
  if (header == nullptr) return false;
  // Width, height and depth are the header's own; each fits 32 bits, so
  // their product fits 64 (2^32 x 2^32 would not, but no depth is 2^32).
  const uint64_t width = FI().GetWidth(header);
  const uint64_t height = FI().GetHeight(header);
  const uint64_t bpp = FI().GetBPP(header);
  FI().Unload(header);
  if (!BRasterSizeRenderable(double(width), double(height)) || bpp == 0 || bpp > 128) return false;
  return PixelBlockBytes(width, height, bpp) <= uint64_t(info.st_size) * kMaxPixelBytesPerFileByte;
}

}  // namespace

bool EFIFreeImageFileFits(FREE_IMAGE_FORMAT format, char const* path) {
  if (path == nullptr) return false;
  if (format == FIF_EXR && !EFIExrFitsFile(path, false)) return false;
  try {
    return PixelsFitFile(format, path);
  } catch (...) {
    return false;
  }
}

FIBITMAP* EFIFreeImageLoad(FREE_IMAGE_FORMAT format, char const* path, int flags) {
  if (path == nullptr) return nullptr;
  try {
    return format == FIF_TARGA ? LoadUnpackedTarga(path, flags) : FI().Load(format, path, flags);
  } catch (...) {
    return nullptr;
  }
}

// ---- Format ----

// The image library is loaded, and initialised, by the first file asked for.
EFIFreeImageFormat::EFIFreeImageFormat() {}

EFIFreeImageFormat::~EFIFreeImageFormat() {}

EFImageSource* EFIFreeImageFormat::SourceFromFile(char const* path) {
  // A path the source could not keep whole would name another file.
  if (path == nullptr || std::strlen(path) >= kEFIFreeImagePathSize) return nullptr;
  // Without the image library (it has said why) the other formats may
  // still read the file.
  const BFreeImageFunctions* fi = BFreeImage();
  if (fi == nullptr) return nullptr;
  FREE_IMAGE_FORMAT type = FIF_UNKNOWN;
  try {
    type = fi->GetFileType(path, 0);
  } catch (...) {
    return nullptr;
  }
  // OpenEXR files are left to the OpenEXR member of the registry, which
  // honours the viewing gamma stored in the system's own files.
  if (type == FIF_UNKNOWN || type == FIF_EXR) return nullptr;
  return new (std::nothrow) EFIFreeImageSource(path);
}

EFImageDestination* EFIFreeImageFormat::DestinationFromFile(char const* path) {
  if (path == nullptr || std::strlen(path) >= kEFIFreeImagePathSize) return nullptr;
  return new (std::nothrow) EFIFreeImageDestination(path);
}

// ---- Source ----

EFIFreeImageSource::EFIFreeImageSource(char const* path)
    : fPath(), fFormat(FIF_UNKNOWN), fHeld(nullptr), fHeldIndex(0xffffffffu) {
  const BFreeImageFunctions* fi = BFreeImage();
  if (fi == nullptr || !CopyPath(fPath, path)) return;
  try {
    fFormat = fi->GetFileType(fPath, 0);
  } catch (...) {
    fFormat = FIF_UNKNOWN;
  }
}

EFIFreeImageSource::~EFIFreeImageSource() {
  if (fHeld != nullptr) FI().Unload(fHeld);
}

FIBITMAP* EFIFreeImageSource::Load(int flags) const {
  if (fFormat == FIF_UNKNOWN || fPath[0] == '\0') return nullptr;
  try {
    // A damaged or hostile header must not size the pixel block.
    if (!PixelsFitFile(fFormat, fPath)) return nullptr;
    FIBITMAP* bitmap = EFIFreeImageLoad(fFormat, fPath, flags);
    if (bitmap != nullptr && fFormat == FIF_TARGA) bitmap = WithTargaAlpha(bitmap, fPath);
    if (bitmap != nullptr && fFormat == FIF_TIFF) bitmap = WithTiffGreyAlpha(bitmap, fPath);
    if (bitmap != nullptr && !RowsConvert(bitmap)) {
      FI().Unload(bitmap);
      return nullptr;
    }
    return bitmap;
  } catch (...) {
    return nullptr;
  }
}

int EFIFreeImageSource::ImageSize(unsigned index, unsigned& width, unsigned& height, unsigned& bitsPerPixel) {
  // The FreeImage at hand has no header-only size query: the file is loaded
  // once and the bitmap kept for Image.
  if (fHeld == nullptr || fHeldIndex != index) {
    if (fHeld != nullptr) FI().Unload(fHeld);
    fHeld = nullptr;
    fHeldIndex = 0xffffffffu;
    FIBITMAP* bitmap = Load(0);
    if (bitmap == nullptr) return 1;
    fHeld = bitmap;
    fHeldIndex = index;
  }
  width = FI().GetWidth(fHeld);
  height = FI().GetHeight(fHeld);
  bitsPerPixel = FI().GetBPP(fHeld);
  return 0;
}

EFImage* EFIFreeImageSource::Image(unsigned index) {
  FIBITMAP* bitmap = nullptr;
  if (fHeld != nullptr && fHeldIndex == index) {
    bitmap = fHeld;
    fHeld = nullptr;
    fHeldIndex = 0xffffffffu;
  } else {
    bitmap = Load(fFormat == FIF_JPEG ? JPEG_ACCURATE : 0);
  }
  if (bitmap == nullptr) return nullptr;
  EFIFreeImage* image = new (std::nothrow) EFIFreeImage(bitmap);
  if (image == nullptr) FI().Unload(bitmap);
  return image;
}

// ---- Destination ----

EFIFreeImageDestination::EFIFreeImageDestination(char const* path) : fPath() { CopyPath(fPath, path); }

// ---- Image ----

EFIFreeImage::EFIFreeImage(FIBITMAP* bitmap)
    : fBitmap(nullptr), fImageType(FIT_UNKNOWN), fLineBuffer(nullptr), f565(false), fPalette(nullptr),
      fTransparency(nullptr), fTransparencyCount(0) {
  SetBitmap(bitmap);
}

EFIFreeImage::EFIFreeImage(EFIFreeImage const& other)
    : EFImage(), fBitmap(nullptr), fImageType(FIT_UNKNOWN), fLineBuffer(nullptr), f565(false), fPalette(nullptr),
      fTransparency(nullptr), fTransparencyCount(0) {
  SetBitmap(other.fBitmap != nullptr ? FI().Clone(other.fBitmap) : nullptr);
}

EFIFreeImage::EFIFreeImage(EFIFreeImage const& other, unsigned const& width, unsigned const& height)
    : EFImage(), fBitmap(nullptr), fImageType(FIT_UNKNOWN), fLineBuffer(nullptr), f565(false), fPalette(nullptr),
      fTransparency(nullptr), fTransparencyCount(0) {
  FIBITMAP* scaled = nullptr;
  if (other.fBitmap != nullptr && width <= INT_MAX && height <= INT_MAX)
    scaled = FI().Rescale(other.fBitmap, int(width), int(height), FILTER_LANCZOS3);
  SetBitmap(scaled);
}

EFIFreeImage::~EFIFreeImage() {
  if (fBitmap != nullptr) FI().Unload(fBitmap);
  delete[] fLineBuffer;
}

void EFIFreeImage::ReleaseRowBuffers() {
  delete[] fLineBuffer;
  fLineBuffer = nullptr;
  ReleaseFloatRow();
}

void EFIFreeImage::SetBitmap(FIBITMAP* bitmap) {
  // A bitmap being replaced is this image's to free; row buffers sized for
  // the old width go with it.
  if (fBitmap != nullptr && fBitmap != bitmap) FI().Unload(fBitmap);
  ReleaseRowBuffers();
  fBitmap = bitmap;
  fWidth = bitmap ? FI().GetWidth(bitmap) : 0;
  fHeight = bitmap ? FI().GetHeight(bitmap) : 0;
  fBPP = bitmap ? FI().GetBPP(bitmap) : 0;
  fRowBytes = bitmap ? FI().GetPitch(bitmap) : 0;
  fDpiX = 72;
  fDpiY = 72;
  fUpsideDown = false;
  fOrder = eOrderBGRA;
  fImageType = bitmap ? FI().GetImageType(bitmap) : FIT_UNKNOWN;
  switch (fImageType) {
    case FIT_UINT16:
    case FIT_INT16:
    case FIT_UINT32:
    case FIT_INT32:
    case FIT_RGB16:
    case FIT_RGBA16:
      fPixelType = 1;
      break;
    case FIT_FLOAT:
    case FIT_RGBF:
    case FIT_RGBAF:
      fPixelType = 4;
      break;
    default:
      fPixelType = 0;
      break;
  }
  f565 = bitmap != nullptr && fBPP == 16 && FI().GetGreenMask(bitmap) == FI16_565_GREEN_MASK;
  fPalette = (bitmap != nullptr && fBPP <= 15) ? FI().GetPalette(bitmap) : nullptr;
  fTransparency = nullptr;
  fTransparencyCount = 0;
  if (fPalette != nullptr && (fBPP == 1 || fBPP == 4 || fBPP == 8) && FI().IsTransparent(bitmap)) {
    fTransparency = FI().GetTransparencyTable(bitmap);
    fTransparencyCount = FI().GetTransparencyCount(bitmap);
    if (fTransparency == nullptr || fTransparencyCount == 0) {
      fTransparency = nullptr;
      fTransparencyCount = 0;
    }
  }
}

void EFIFreeImage::MapTransparency(unsigned char* out, const unsigned char* line, unsigned width) const {
  // Indices past the table are opaque, as in the file formats.
  for (unsigned x = 0; x < width; ++x) {
    unsigned index;
    if (fBPP == 8)
      index = line[x];
    else if (fBPP == 4)
      index = (x & 1) != 0 ? line[x >> 1] & 0x0F : line[x >> 1] >> 4;
    else
      index = (line[x >> 3] >> (7 - (x & 7))) & 1;
    out[4 * x + FI_RGBA_ALPHA] = index < fTransparencyCount ? fTransparency[index] : 255;
  }
}

void EFIFreeImage::ReplaceBitmap(FIBITMAP* bitmap) {
  // A rescale or rotation may change depth and type (palette images come
  // back as true colour), so everything is taken from the new bitmap.
  SetBitmap(bitmap);
}

bool EFIFreeImage::Resize(unsigned const& width, unsigned const& height, FREE_IMAGE_FILTER filter) {
  if (fBitmap == nullptr || width > INT_MAX || height > INT_MAX) return false;
  FIBITMAP* scaled = FI().Rescale(fBitmap, int(width), int(height), filter);
  if (scaled == nullptr) return false;
  ReplaceBitmap(scaled);
  return true;
}

bool EFIFreeImage::Rotate(unsigned const& degrees) {
  if (fBitmap == nullptr) return false;
  FIBITMAP* rotated = FI().Rotate(fBitmap, double(degrees), nullptr);
  if (rotated == nullptr) return false;
  ReplaceBitmap(rotated);
  return true;
}

bool EFIFreeImage::PasteImage(EFIFreeImage const& source, int left, int top) {
  if (fBitmap == nullptr || source.fBitmap == nullptr) return false;
  return FI().Paste(fBitmap, source.fBitmap, left, top, 256) != FALSE;
}

void* EFIFreeImage::RawData() { return fBitmap != nullptr ? FI().GetBits(fBitmap) : nullptr; }

unsigned char* EFIFreeImage::LineBuffer() {
  if (fLineBuffer == nullptr) fLineBuffer = new (std::nothrow) unsigned char[size_t(fWidth) * 16 + 1];
  return fLineBuffer;
}

unsigned char* EFIFreeImage::StoredLine(unsigned row) const {
  if (fBitmap == nullptr || row >= fHeight) return nullptr;
  return FI().GetScanLine(fBitmap, int(fHeight - 1 - row));
}

char* EFIFreeImage::ScanLine(unsigned row) { return reinterpret_cast<char*>(StoredLine(row)); }

char* EFIFreeImage::ScanLine32(unsigned row) {
  unsigned char* line = StoredLine(row);
  if (line == nullptr) return nullptr;
  if (fImageType == FIT_BITMAP && fBPP == 32) return reinterpret_cast<char*>(line);
  unsigned char* out = LineBuffer();
  if (out == nullptr) return nullptr;
  const unsigned w = fWidth;
  switch (fImageType) {
    case FIT_BITMAP:
      switch (fBPP) {
        case 1:
        case 4:
        case 8:
          if (fPalette == nullptr) return nullptr;
          if (fBPP == 1) FI().ConvertLine1To32(out, line, int(w), fPalette);
          if (fBPP == 4) FI().ConvertLine4To32(out, line, int(w), fPalette);
          if (fBPP == 8) FI().ConvertLine8To32(out, line, int(w), fPalette);
          // The line converters make every pixel opaque; a palette picture
          // with a transparency table (a PNG's tRNS chunk, a Targa colour
          // map with alpha) keeps its alpha per palette index.
          if (fTransparency != nullptr) MapTransparency(out, line, w);
          break;
        case 16:
          if (f565)
            FI().ConvertLine16To32_565(out, line, int(w));
          else
            FI().ConvertLine16To32_555(out, line, int(w));
          break;
        case 24:
          FI().ConvertLine24To32(out, line, int(w));
          break;
        default:
          return nullptr;
      }
      break;
    case FIT_UINT16:
      GreyRowTo32<WORD>(line, w, out, HighByte);
      break;
    case FIT_FLOAT:
      GreyRowTo32<float>(line, w, out, FloatToByte);
      break;
    case FIT_RGB16: {
      const FIRGB16* s = reinterpret_cast<const FIRGB16*>(line);
      for (unsigned i = 0; i < w; ++i) {
        out[4 * i] = HighByte(s[i].blue), out[4 * i + 1] = HighByte(s[i].green);
        out[4 * i + 2] = HighByte(s[i].red), out[4 * i + 3] = 255;
      }
      break;
    }
    case FIT_RGBA16: {
      const FIRGBA16* s = reinterpret_cast<const FIRGBA16*>(line);
      for (unsigned i = 0; i < w; ++i) {
        out[4 * i] = HighByte(s[i].blue), out[4 * i + 1] = HighByte(s[i].green);
        out[4 * i + 2] = HighByte(s[i].red), out[4 * i + 3] = HighByte(s[i].alpha);
      }
      break;
    }
    case FIT_RGBF: {
      const FIRGBF* s = reinterpret_cast<const FIRGBF*>(line);
      for (unsigned i = 0; i < w; ++i) {
        out[4 * i] = FloatToByte(s[i].blue), out[4 * i + 1] = FloatToByte(s[i].green);
        out[4 * i + 2] = FloatToByte(s[i].red), out[4 * i + 3] = 255;
      }
      break;
    }
    case FIT_RGBAF: {
      const FIRGBAF* s = reinterpret_cast<const FIRGBAF*>(line);
      for (unsigned i = 0; i < w; ++i) {
        out[4 * i] = FloatToByte(s[i].blue), out[4 * i + 1] = FloatToByte(s[i].green);
        out[4 * i + 2] = FloatToByte(s[i].red), out[4 * i + 3] = FloatToByte(s[i].alpha);
      }
      break;
    }
    default:
      return nullptr;
  }
  return reinterpret_cast<char*>(out);
}

float* EFIFreeImage::ScanLineFloat(unsigned row) {
  if (fImageType == FIT_BITMAP) return EFImage::ScanLineFloat(row);
  unsigned char* line = StoredLine(row);
  if (line == nullptr) return nullptr;
  switch (fImageType) {
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
    case FIT_FLOAT:
    case FIT_RGBF:
    case FIT_RGBAF:
      break;
    default:
      return nullptr;
  }
  unsigned char* buffer = LineBuffer();
  if (buffer == nullptr) return nullptr;
  float* out = reinterpret_cast<float*>(buffer);
  const unsigned w = fWidth;
  for (unsigned i = 0; i < w; ++i) {
    float* p = out + 4 * i;
    switch (fImageType) {
      case FIT_UINT16: {
        const float v = Unit16(reinterpret_cast<const WORD*>(line)[i]);
        p[0] = 1.0f, p[1] = v, p[2] = v, p[3] = v;
        break;
      }
      case FIT_FLOAT: {
        const float v = reinterpret_cast<const float*>(line)[i];
        p[0] = 1.0f, p[1] = v, p[2] = v, p[3] = v;
        break;
      }
      case FIT_RGB16: {
        const FIRGB16& s = reinterpret_cast<const FIRGB16*>(line)[i];
        p[0] = 1.0f, p[1] = Unit16(s.red), p[2] = Unit16(s.green), p[3] = Unit16(s.blue);
        break;
      }
      case FIT_RGBA16: {
        const FIRGBA16& s = reinterpret_cast<const FIRGBA16*>(line)[i];
        p[0] = Unit16(s.alpha), p[1] = Unit16(s.red), p[2] = Unit16(s.green), p[3] = Unit16(s.blue);
        break;
      }
      case FIT_RGBF: {
        const FIRGBF& s = reinterpret_cast<const FIRGBF*>(line)[i];
        p[0] = 1.0f, p[1] = s.red, p[2] = s.green, p[3] = s.blue;
        break;
      }
      default: {
        const FIRGBAF& s = reinterpret_cast<const FIRGBAF*>(line)[i];
        p[0] = s.alpha, p[1] = s.red, p[2] = s.green, p[3] = s.blue;
        break;
      }
    }
  }
  return out;
}

EFImage::eChannelOrder EFIFreeImage::FloatRowOrder() const {
  return fImageType == FIT_BITMAP ? fOrder : kOrderARGB;
}

void EFIFreeImage::BlitTo(EFImage* destination, EFIRect& rect) {
  if (destination == nullptr) return;
  if (rect.right > Width() || rect.right > destination->Width()) return;
  if (rect.bottom > Height() || rect.bottom > destination->Height()) return;
  if (rect.top >= rect.bottom || rect.left >= rect.right) return;
  if (RawData() == nullptr || destination->RawData() == nullptr) return;

  const uint32_t depth = destination->BPP();
  const bool typedDepth = depth == 32 || depth == 96 || depth == 128;
  // Standard bitmaps store their rows in this image's order; other types are
  // converted through the row operations, whose layouts are known.
  if (BPP() == depth && (fImageType == FIT_BITMAP || !typedDepth)) {
    EFImage::BlitTo(destination, rect);
    return;
  }

  const unsigned count = rect.right - rect.left;
  const EFImage::eChannelOrder dstOrder = destination->Order();
  if (depth == 32) {
    for (unsigned r = rect.top; r < rect.bottom; ++r) {
      char* src = ScanLine32(r);
      char* dst = destination->ScanLine(r);
      if (src == nullptr || dst == nullptr) continue;
      const size_t offset = size_t(rect.left) * 4;
      if (dstOrder == Order())
        std::memcpy(dst + offset, src + offset, size_t(count) * 4);
      else
        EFIPermutePixels(dst + offset, src + offset, dstOrder, Order(), count, 1, 4, 4);
    }
  } else if (depth == 128) {
    const EFImage::eChannelOrder srcOrder = FloatRowOrder();
    for (unsigned r = rect.top; r < rect.bottom; ++r) {
      float* src = ScanLineFloat(r);
      char* dst = destination->ScanLine(r);
      if (src == nullptr || dst == nullptr) continue;
      const size_t offset = size_t(rect.left) * 16;
      if (dstOrder == srcOrder)
        std::memcpy(dst + offset, reinterpret_cast<char*>(src) + offset, size_t(count) * 16);
      else
        EFIPermutePixels(dst + offset, reinterpret_cast<char*>(src) + offset, dstOrder, srcOrder, count,
                         sizeof(float), 4, 4);
    }
  } else if (depth == 96 && dstOrder == Order()) {
    // Three floats per destination pixel: red, green, blue.
    const EFImage::eChannelOrder srcOrder = FloatRowOrder();
    const unsigned red = EFIChannelPosition(srcOrder, 1);
    const unsigned green = EFIChannelPosition(srcOrder, 2);
    const unsigned blue = EFIChannelPosition(srcOrder, 3);
    if (red > 3 || green > 3 || blue > 3) return;
    for (unsigned r = rect.top; r < rect.bottom; ++r) {
      const float* src = ScanLineFloat(r);
      char* dst = destination->ScanLine(r);
      if (src == nullptr || dst == nullptr) continue;
      for (unsigned x = rect.left; x < rect.right; ++x) {
        const float rgb[3] = {src[4 * x + red], src[4 * x + green], src[4 * x + blue]};
        std::memcpy(dst + size_t(x) * 12, rgb, sizeof(rgb));
      }
    }
  }
}
