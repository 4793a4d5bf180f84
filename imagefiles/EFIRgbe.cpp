#include "EFIRgbe.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>

namespace {

constexpr char kFormatLine[] = "FORMAT=32-bit_rle_rgbe\n";

// At the end of the stream there is no system error to describe; errno
// would name whatever failed last.
int ReadError(FILE* file) {
  if (std::feof(file))
    std::fprintf(stderr, "RGBE read error: unexpected end of file\n");
  else
    std::perror("RGBE read error");
  return -1;
}

int WriteError() {
  std::perror("RGBE write error");
  return -1;
}

int FormatError(char const* what) {
  std::fprintf(stderr, "RGBE bad file format: %s\n", what);
  return -1;
}

int MemoryError() {
  std::fprintf(stderr, "RGBE error: %s\n", "unable to allocate buffer space");
  return -1;
}

}  // namespace

// Runs shorter than four bytes are not worth a packet of their own unless
// they stand right at the start of what is left.
bool RGBE_WriteBytes_RLE(FILE* file, unsigned char const* data, int n) {
  int cur = 0;
  unsigned char packet[129];
  while (cur < n) {
    int begin = cur, runLength = 0, oldRunLength = 0;
    while (runLength < 4 && begin < n) {
      begin += runLength;
      oldRunLength = runLength;
      runLength = 1;
      while (begin + runLength < n && runLength < 127 && data[begin] == data[begin + runLength]) ++runLength;
    }
    if (oldRunLength > 1 && oldRunLength == begin - cur) {
      packet[0] = static_cast<unsigned char>(128 + oldRunLength);
      packet[1] = data[cur];
      if (std::fwrite(packet, 2, 1, file) < 1) return false;
      cur = begin;
    }
    while (cur < begin) {
      int count = begin - cur;
      if (count > 128) count = 128;
      packet[0] = static_cast<unsigned char>(count);
      std::memcpy(packet + 1, data + cur, static_cast<size_t>(count));
      if (std::fwrite(packet, static_cast<size_t>(count) + 1, 1, file) < 1) return false;
      cur += count;
    }
    if (runLength >= 4) {
      packet[0] = static_cast<unsigned char>(128 + runLength);
      packet[1] = data[begin];
      if (std::fwrite(packet, 2, 1, file) < 1) return false;
      cur += runLength;
    }
  }
  return true;
}

namespace {

// Reads a header line into buffer (128 bytes, as the format's readers do:
// longer lines arrive in pieces). False at the end of the stream.
bool ReadLine(FILE* file, char* buffer) { return std::fgets(buffer, 128, file) != nullptr; }

}  // namespace

void RGBE_FloatToRgbe(unsigned char rgbe[4], float red, float green, float blue) {
  // Light beyond what a float holds (a highlight too bright for the half
  // floats of a rendered frame) is the brightest the format stores, not
  // black; a component that is no number holds no light, and does not take
  // the others' with it.
  for (float* c : {&red, &green, &blue}) {
    if (std::isnan(*c)) *c = 0.0f;
    else if (*c > FLT_MAX) *c = FLT_MAX;
  }
  float largest = red;
  if (green > largest) largest = green;
  if (blue > largest) largest = blue;
  // The format's brightest pixel, mantissa 255 at exponent 255, lies a
  // little under the largest float. Brighter light is dimmed to it, all
  // components alike so that the colour stays: its exponent would not fit
  // the byte, and the one below it would store half the light.
  static const float kLargest = static_cast<float>(std::ldexp(255.0, 255 - (128 + 8)));
  if (largest > kLargest) {
    const float dim = kLargest / largest;
    red = std::min(red * dim, kLargest);
    green = std::min(green * dim, kLargest);
    blue = std::min(blue * dim, kLargest);
    largest = kLargest;
  }
  const double v = largest;
  // Also zero for NaN, which no comparison lets through.
  if (!(v >= 1e-32)) {
    rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
    return;
  }
  int e = 0;
  const double m = std::frexp(v, &e);
  const float scale = static_cast<float>(m * 256.0 / v);
  auto mantissa = [&](float c) {
    const float s = c * scale;
    // Negative components and overflow cannot be stored; clamp rather than
    // wrap the byte.
    if (!(s > 0.0f)) return static_cast<unsigned char>(0);
    if (s >= 255.0f) return static_cast<unsigned char>(255);
    return static_cast<unsigned char>(static_cast<int>(s));
  };
  rgbe[0] = mantissa(red);
  rgbe[1] = mantissa(green);
  rgbe[2] = mantissa(blue);
  rgbe[3] = static_cast<unsigned char>(e + 128 < 0 ? 0 : (e + 128 > 255 ? 255 : e + 128));
}

void RGBE_RgbeToFloat(float* red, float* green, float* blue, unsigned char const rgbe[4]) {
  if (rgbe[3] == 0) {
    *red = *green = *blue = 0.0f;
    return;
  }
  const float f = static_cast<float>(std::ldexp(1.0, rgbe[3] - (128 + 8)));
  *red = rgbe[0] * f;
  *green = rgbe[1] * f;
  *blue = rgbe[2] * f;
}

int RGBE_WriteHeader(FILE* file, int width, int height, RGBE_HeaderInfo* info) {
  char const* programType = "RADIANCE";
  if (info != nullptr && (info->valid & RGBE_VALID_PROGRAMTYPE)) programType = info->programtype;
  if (std::fprintf(file, "#?%s\n", programType) < 0) return WriteError();
  if (info != nullptr && (info->valid & RGBE_VALID_GAMMA))
    if (std::fprintf(file, "GAMMA=%g\n", static_cast<double>(info->gamma)) < 0) return WriteError();
  if (info != nullptr && (info->valid & RGBE_VALID_EXPOSURE))
    if (std::fprintf(file, "EXPOSURE=%g\n", static_cast<double>(info->exposure)) < 0) return WriteError();
  if (std::fprintf(file, "%s\n", kFormatLine) < 0) return WriteError();
  if (std::fprintf(file, "-Y %d +X %d\n", height, width) < 0) return WriteError();
  return 0;
}

int RGBE_ReadHeader(FILE* file, int* width, int* height, RGBE_HeaderInfo* info) {
  char line[128];
  if (info != nullptr) {
    info->valid = 0;
    info->programtype[0] = '\0';
    info->gamma = 1.0f;
    info->exposure = 1.0f;
  }
  if (!ReadLine(file, line)) return ReadError(file);
  if (line[0] == '#' && line[1] == '?' && info != nullptr) {
    info->valid |= RGBE_VALID_PROGRAMTYPE;
    size_t i = 0;
    while (i + 1 < sizeof info->programtype && line[i + 2] != '\0' && line[i + 2] != ' ' && line[i + 2] != '\t' &&
           line[i + 2] != '\n' && line[i + 2] != '\r' && line[i + 2] != '\v' && line[i + 2] != '\f') {
      info->programtype[i] = line[i + 2];
      ++i;
    }
    info->programtype[i] = '\0';
    if (!ReadLine(file, line)) return ReadError(file);
  }
  for (;;) {
    if (line[0] == '\0' || line[0] == '\n') return FormatError("no FORMAT specifier found");
    if (std::strcmp(line, kFormatLine) == 0) break;
    float value = 0.0f;
    if (info != nullptr) {
      if (std::sscanf(line, "GAMMA=%g", &value) == 1) {
        info->gamma = value;
        info->valid |= RGBE_VALID_GAMMA;
      } else if (std::sscanf(line, "EXPOSURE=%g", &value) == 1) {
        info->exposure = value;
        info->valid |= RGBE_VALID_EXPOSURE;
      }
    }
    if (!ReadLine(file, line)) return ReadError(file);
  }
  if (!ReadLine(file, line)) return ReadError(file);
  if (std::strcmp(line, "\n") != 0) return FormatError("missing blank line after FORMAT specifier");
  if (!ReadLine(file, line)) return ReadError(file);
  // Read wide, so that a number past what an int holds is refused instead of
  // wrapping round to another size (4294967304 lines would read as 8); a
  // negative count of lines or columns is no size either.
  long long rows = 0, columns = 0;
  if (std::sscanf(line, "-Y %lld +X %lld", &rows, &columns) < 2 || rows < 0 || rows > INT_MAX || columns < 0 ||
      columns > INT_MAX)
    return FormatError("missing image size specifier");
  *height = static_cast<int>(rows);
  *width = static_cast<int>(columns);
  return 0;
}

int RGBE_WritePixels(FILE* file, float* data, int count) {
  unsigned char rgbe[4];
  for (int i = 0; i < count; ++i, data += 3) {
    RGBE_FloatToRgbe(rgbe, data[0], data[1], data[2]);
    if (std::fwrite(rgbe, sizeof rgbe, 1, file) < 1) return WriteError();
  }
  return 0;
}

int RGBE_ReadPixels(FILE* file, float* data, int count) {
  unsigned char rgbe[4];
  for (int i = 0; i < count; ++i, data += 3) {
    if (std::fread(rgbe, sizeof rgbe, 1, file) < 1) return ReadError(file);
    RGBE_RgbeToFloat(&data[0], &data[1], &data[2], rgbe);
  }
  return 0;
}

int RGBE_WritePixels_RLE(FILE* file, float* data, int width, int lines) {
  if (width < 8 || width > 0x7fff) return RGBE_WritePixels(file, data, width * lines);
  unsigned char* block = static_cast<unsigned char*>(std::malloc(4 * static_cast<size_t>(width)));
  if (block == nullptr) return RGBE_WritePixels(file, data, width * lines);
  for (int line = 0; line < lines; ++line) {
    const unsigned char start[4] = {2, 2, static_cast<unsigned char>(width >> 8),
                                    static_cast<unsigned char>(width & 0xff)};
    if (std::fwrite(start, sizeof start, 1, file) < 1) {
      std::free(block);
      return WriteError();
    }
    for (int x = 0; x < width; ++x, data += 3) {
      unsigned char rgbe[4];
      RGBE_FloatToRgbe(rgbe, data[0], data[1], data[2]);
      for (int k = 0; k < 4; ++k) block[k * width + x] = rgbe[k];
    }
    for (int k = 0; k < 4; ++k) {
      if (!RGBE_WriteBytes_RLE(file, block + k * width, width)) {
        std::free(block);
        return WriteError();
      }
    }
  }
  std::free(block);
  return 0;
}

int RGBE_ReadPixels_RLE(FILE* file, float* data, int width, int lines) {
  if (width < 8 || width > 0x7fff) return RGBE_ReadPixels(file, data, width * lines);
  unsigned char* block = nullptr;
  for (int remaining = lines; remaining > 0; --remaining) {
    unsigned char rgbe[4];
    if (std::fread(rgbe, sizeof rgbe, 1, file) < 1) {
      std::free(block);
      return ReadError(file);
    }
    if (rgbe[0] != 2 || rgbe[1] != 2 || (rgbe[2] & 0x80) != 0) {
      // Not run-length encoded: the rest of the file is flat.
      std::free(block);
      RGBE_RgbeToFloat(&data[0], &data[1], &data[2], rgbe);
      return RGBE_ReadPixels(file, data + 3, width * remaining - 1);
    }
    if ((rgbe[2] << 8 | rgbe[3]) != width) {
      std::free(block);
      return FormatError("wrong scanline width");
    }
    if (block == nullptr) {
      block = static_cast<unsigned char*>(std::malloc(4 * static_cast<size_t>(width)));
      if (block == nullptr) return MemoryError();
    }
    for (int k = 0; k < 4; ++k) {
      unsigned char* at = block + k * width;
      unsigned char* const end = block + (k + 1) * width;
      while (at < end) {
        unsigned char packet[2];
        if (std::fread(packet, 2, 1, file) < 1) {
          std::free(block);
          return ReadError(file);
        }
        if (packet[0] > 128) {
          const int count = packet[0] - 128;
          if (count > end - at) {
            std::free(block);
            return FormatError("bad scanline data");
          }
          std::memset(at, packet[1], static_cast<size_t>(count));
          at += count;
        } else {
          const int count = packet[0];
          if (count == 0 || count > end - at) {
            std::free(block);
            return FormatError("bad scanline data");
          }
          *at++ = packet[1];
          if (count > 1 && std::fread(at, static_cast<size_t>(count) - 1, 1, file) < 1) {
            std::free(block);
            return ReadError(file);
          }
          at += count - 1;
        }
      }
    }
    for (int x = 0; x < width; ++x, data += 3) {
      const unsigned char pixel[4] = {block[x], block[width + x], block[2 * width + x], block[3 * width + x]};
      RGBE_RgbeToFloat(&data[0], &data[1], &data[2], pixel);
    }
  }
  std::free(block);
  return 0;
}
