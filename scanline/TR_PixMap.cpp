// Raster texture files (".ttx"): reading with checked headers, the texture
// table's file-name conventions, writing single pixels, summed-area tables,
// and the percentage-closer filter of shadow maps.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TR_Builtins.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Stores.h"
#include "TR_Threads.h"
#include "TR_World.h"
#include "TR_Xml.h"

namespace {
// Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, and they are exactly the multiples of
// 5 below 16.
void identity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

// The character after the word must be a space, a tab or the end, so a longer keyword that merely
// begins with the word does not match. A keyword standing alone must arrive without a line break.
// Reading line[n] stays inside the string because the n characters before it have just matched.
bool startsWithWord(char const* line, char const* word) {
  const size_t n = strlen(word);
  return strncmp(line, word, n) == 0 && (line[n] == ' ' || line[n] == '\t' || line[n] == 0);
}

// Bytes left in the file from the current position.
long remainingBytes(FILE* file) {
  // Measures by seeking to the end and back, so the caller's read position is kept. A result of -1
  // means the size is not known, which headerSound treats as unusable.
  const long here = ftell(file);
  if (here < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = ftell(file);
  fseek(file, here, SEEK_SET);
  return end < here ? -1 : end - here;
}

// A header is used only when it describes storage the file can fill: a
// known pixel size, rows of exactly that many bytes per pixel, finite bounds
// that start at 0, and no more data than the file holds.
bool headerSound(TR_pixMap const& map, int compCount, int chunkSize, int rowBytes, long available) {
  if (chunkSize != 4 && chunkSize != 8 && chunkSize != 12 && chunkSize != 16 && chunkSize != 20) return false;
  // A component takes at least one byte, so there cannot be more components than bytes in a pixel.
  if (compCount < 0 || compCount > chunkSize) return false;
  const float b[4] = {map.bounds.left, map.bounds.top, map.bounds.right, map.bounds.bottom};
  // The upper limit also keeps the later conversions of the bounds to int in range.
  for (float v : b)
    if (!std::isfinite(v) || v < 0.0f || v > 1e6f) return false;
  if (b[0] != 0.0f || b[1] != 0.0f) return false;
  const int height = int(b[3]);
  // A 640 texel wide picture of 4 bytes per pixel must state 2560 bytes per row. The width may be
  // fractional, since only the product is compared.
  if (double(chunkSize) * double(b[2]) > 2147483647.0 || rowBytes != int(chunkSize * double(b[2]))) return false;
  // The height is cut to whole rows, just as TR_pixMap_read does for the size it reads, so both
  // speak of the same number of bytes.
  const double bytes = double(rowBytes) * double(height);
  return available >= 0 && bytes <= double(available);
}

// The names are kept whole, however long: a name cut to a buffer would be
// another file's, or none.
int openTexture(std::string const& name, std::string& opened, FILE** file) {
  // The name is stored before anything can fail, so after a failure it holds the last name tried.
  // After a success the caller keeps it as the texture's path.
  opened = name;
  // Texture names from scene files and light tokens read only where renders
  // may read.
  if (!TR_XmlReadAllowed(opened.c_str())) return 1;
  *file = TR_platform_fopen(opened.c_str(), "rb");
  return *file ? 0 : 1;
}
}  // namespace

// Reads text lines in any order up to PixelDataBegin, then the raw pixels that follow. Returns 0,
// 1 for an unusable file, or the code of TR_pixMap_createPixMap. A failure can leave a pixel block
// in the map, so the caller has to destroy the map then, as TR_pixMap_readTexture does.
int TR_pixMap_read(TR_World*, TR_pixMap* map, FILE* file) {
  char line[1024];
  if (!map || !file || !TR_platform_fgets(line, sizeof(line), file) || !strstr(line, "Kesmire Raster Image Format"))
    return 1;
  // Both matrices are optional in the header, so a file without them ends up with identities.
  identity(map->worldToLocal);
  identity(map->localToParam);
  // A size the header never gives stays 0, and a ChunkSize of 0 is refused by headerSound.
  int compCount = 0, compSize = 0, chunkSize = 0, rowBytes = 0;
  while (TR_platform_fgets(line, sizeof(line), file)) {
    if (startsWithWord(line, "ImageBounds") || startsWithWord(line, "imageBounds")) {
      float b[4];
      if (sscanf(line, "%*s [%f %f %f %f]", &b[0], &b[1], &b[2], &b[3]) == 4)
        map->bounds = TR_Rect{b[0], b[1], b[2], b[3]};
    } else if (startsWithWord(line, "CompSize")) {
      sscanf(line, "%*s %d", &compSize);
    } else if (startsWithWord(line, "CompCount")) {
      sscanf(line, "%*s %d", &compCount);
    } else if (startsWithWord(line, "ChunkSize")) {
      sscanf(line, "%*s %d", &chunkSize);
    } else if (startsWithWord(line, "RowBytes")) {
      sscanf(line, "%*s %d", &rowBytes);
    } else if (startsWithWord(line, "WorldToLocal") || startsWithWord(line, "LocalToParam")) {
      float m[16];
      char const* open = strchr(line, '[');
      if (!open) continue;
      int got = 0, used = 0;
      char const* p = open + 1;
      // %n reports how many characters the number took, so p steps through the list. The closing
      // bracket is not a number and ends the loop early if fewer than 16 values were given.
      while (got < 16 && sscanf(p, "%f%n", &m[got], &used) == 1) {
        p += used;
        ++got;
      }
      // A matrix is taken over only when complete; a short list leaves the one already in place.
      if (got == 16) memcpy(startsWithWord(line, "WorldToLocal") ? map->worldToLocal : map->localToParam, m, sizeof(m));
    } else if (startsWithWord(line, "PixelDataBegin")) {
      // The file position is now just behind the marker line, so the bytes remaining are those
      // available for pixels.
      if (!headerSound(*map, compCount, chunkSize, rowBytes, remainingBytes(file))) return 1;
      map->flags = chunkSize == 4 ? TR_PIXMAP_COLOR8 : (chunkSize == 8 ? TR_PIXMAP_COLOR_DEPTH : 0u);
      map->pixelStride = chunkSize;
      map->components = compCount;
      map->data = nullptr;
      if (const int failed = TR_pixMap_createPixMap(nullptr, map, 0)) return failed;
      // The header's own RowBytes was only checked, not stored. The size comes from map->rowBytes
      // as it stands after TR_pixMap_createPixMap.
      const size_t bytes = size_t(map->rowBytes) * size_t(int(map->bounds.bottom));
      // A picture without pixels passes the header check and counts as read; the test for zero
      // keeps fread away from a block that may not exist.
      if (bytes && fread(map->data, 1, bytes, file) != bytes) return 1;
      return 0;
    }
  }
  return 1;
}

// Tries the path with ".ttx", the path itself, then the five-digit numbered form. If none opens, a
// path with a dot still gets a table entry with an empty map and the call returns 0; a path
// without one returns 1 and leaves *indexOut untouched. A file that opens is read into a new map,
// which enters the table only once it is complete.
int TR_pixMap_readTexture(TR_World* world, char const* path, int* indexOut, int reuseSlot) {
  if (!world || !path || !indexOut) return 1;
  std::string opened;
  FILE* file = nullptr;
  if (openTexture(std::string(path) + ".ttx", opened, &file) != 0 && openTexture(path, opened, &file) != 0) {
    // The first dot in the path splits it: "shadow.7.ttx" gives the base "shadow" and n = 7,
    // because atoi stops at the next dot.
    char const* dot = strchr(path, '.');
    if (!dot) return 1;
    // "shadow.7" is also looked for as "shadow.00007".
    const int n = atoi(dot + 1);
    // The longest result is the dot, eleven characters for the lowest int and the terminator, 13
    // in all.
    char number[16];
    snprintf(number, sizeof(number), ".%05d", n);
    if (openTexture(std::string(path, size_t(dot - path)) + number, opened, &file) != 0) {
      for (int i = 0; i < world->textureCount; ++i)
        if (world->texturePaths[i] && strcmp(world->texturePaths[i], path) == 0) {
          // The zeroed map has no data, which the sampling functions here test for, so
          // float_shadow finds no shadow in it. Replacing the map in its old slot keeps indices
          // handed out earlier pointing at the same texture name.
          TR_pixMap* empty = static_cast<TR_pixMap*>(calloc(1, sizeof(TR_pixMap)));
          if (!empty) return 1;
          if (world->textures[i]) {
            TR_pixMap_destroyPixMap(world->textures[i]);
            free(world->textures[i]);
          }
          empty->gammaExponent = 1.0f;
          world->textures[i] = empty;
          *indexOut = i;
          return 0;
        }
      if (world->textureCount >= TR_MAX_TEXTURES) {
        TR_reportError(world, 1, 2, "The texture table is full: \"%s\" is not loaded.", path);
        *indexOut = -1;
        return 1;
      }
      TR_pixMap* empty = static_cast<TR_pixMap*>(calloc(1, sizeof(TR_pixMap)));
      char* copy = strdup(path);
      if (!empty || !copy) {
        free(empty);
        free(copy);
        return 1;
      }
      // An exponent left at 0 by calloc would turn every non-zero channel into 1 in gammaPower; 1
      // leaves values as they are.
      empty->gammaExponent = 1.0f;
      *indexOut = world->textureCount;
      world->textures[world->textureCount] = empty;
      world->texturePaths[world->textureCount++] = copy;
      return 0;
    }
  }
  *indexOut = -1;
  // Without a free slot to reuse, the texture is appended. With reuseSlot, the search runs from
  // the end and takes the last entry whose map is null, so a table at its limit can still accept a
  // texture.
  int slot = world->textureCount;
  if (reuseSlot)
    for (int i = world->textureCount - 1; i >= 0; --i)
      if (!world->textures[i]) {
        slot = i;
        break;
      }
  if (slot >= TR_MAX_TEXTURES) {
    fclose(file);
    TR_reportError(world, 1, 2, "The texture table is full: \"%s\" is not loaded.", path);
    return 1;
  }
  TR_pixMap* map = static_cast<TR_pixMap*>(calloc(1, sizeof(TR_pixMap)));
  // The entry remembers the name that really opened, which may carry the added ".ttx" or the
  // padded number, not the path asked for.
  char* copy = strdup(opened.c_str());
  if (!map || !copy) {
    free(map);
    free(copy);
    fclose(file);
    return 1;
  }
  map->gammaExponent = 1.0f;
  identity(map->worldToLocal);
  identity(map->localToParam);
  const int failed = TR_pixMap_read(world, map, file);
  fclose(file);
  // The table has not been touched yet, so a failed read only has to give back the map and the
  // name made here.
  if (failed) {
    TR_pixMap_destroyPixMap(map);
    free(map);
    free(copy);
    void* image = nullptr;
    return TR_platform_loadQTImage(&image, &opened[0]);
  }
  // A reused slot may still own the name of its former texture. For an appended slot this requires
  // the unused entry to be null or an owned string.
  free(world->texturePaths[slot]);
  world->texturePaths[slot] = copy;
  world->textures[slot] = map;
  if (slot == world->textureCount) ++world->textureCount;
  *indexOut = slot;
  return 0;
}

// Returns 3 without pixel data, for a mipmap file or for a point outside the bounds. Float and
// ray-tracing maps are left unchanged and still return 0.
int TR_pixMap_setPixel(TR_pixMap* map, TR_argbColor colour, int x, int y) {
  if (!map || !map->data || (map->flags & TR_PIXMAP_MIPMAP_FILE)) return 3;
  if (x < map->bounds.left || x >= map->bounds.right || y < map->bounds.top || y >= map->bounds.bottom) return 3;
  if (map->flags & (TR_PIXMAP_FLOAT_COLOR | TR_PIXMAP_RAYTRACE)) return 0;
  // Splits 0 to 1 into 256 equal steps: 0.5 becomes 128, while 1.0 gives 256 and is held at 255.
  auto byte = [](float v) {
    const double b = std::floor(double(v) * 256.0);
    return uint8_t(b < 0 ? 0 : (b > 255 ? 255 : b));
  };
  // Bytes lie as blue, green, red, alpha, the order that the summed-area conversion and
  // TR_pixMap_samplePixel read back.
  const uint8_t bytes[4] = {byte(colour.b), byte(colour.g), byte(colour.r), byte(colour.a)};
  uint8_t* p = map->data + size_t(map->pixelStride) * size_t(x) + size_t(map->rowBytes) * size_t(y);
  for (int k = 0; k < 4 && k < map->components; ++k) p[k] = bytes[k];
  return 0;
}

// Replaces the pixels by running totals: each entry holds the sum of all texels from the first row
// and column up to and including its own. A 2x2 map of ones becomes 1, 2 in the first row and 2, 4
// in the second. Returns 3 for an unsuitable map and 2 when memory runs out, in both cases with
// the map unchanged.
int TR_pixMap_convertToSummedAreaTable(TR_World*, TR_pixMap* map) {
  if (!map || !map->data || (map->pixelStride != 4 && map->pixelStride != 12 && map->pixelStride != 16)) return 3;
  const int width = int(map->bounds.right - map->bounds.left), height = int(map->bounds.bottom - map->bounds.top);
  if (width <= 0 || height <= 0) return 3;
  // Sums are 64-bit: 255 per pixel overflows 32 bits above about 8.4
  // million pixels.
  int64_t* table = static_cast<int64_t*>(calloc(size_t(width) * size_t(height) * 3, sizeof(int64_t)));
  if (!table) return 2;
  for (int y = 0; y < height; ++y) {
    int64_t row[3] = {0, 0, 0};
    for (int x = 0; x < width; ++x) {
      uint8_t const* p = map->data + size_t(map->rowBytes) * size_t(y) + size_t(map->pixelStride) * size_t(x);
      int64_t v[3] = {0, 0, 0};
      if (map->flags & TR_PIXMAP_FLOAT_COLOR) {
        float f[3];
        memcpy(f, p, sizeof(f));
        // Float channels are scaled to the byte range, so the sampler can use one divisor for both
        // kinds; 0.5 counts as 127.
        for (int k = 0; k < 3; ++k) v[k] = int64_t(double(f[k]) * 255.0);
      } else if (map->flags & TR_PIXMAP_COLOR8) {
        v[0] = p[2], v[1] = p[1], v[2] = p[0];
      }
      int64_t* e = table + (size_t(y) * size_t(width) + size_t(x)) * 3;
      for (int k = 0; k < 3; ++k) {
        row[k] += v[k];
        // The row total covers this row up to x, and the entry one row back, width * 3 numbers
        // earlier, covers everything above it.
        e[k] = row[k] + (y > 0 ? e[k - ptrdiff_t(width) * 3] : 0);
      }
    }
  }
  // The old pixels go only now, because the loop above was still reading them.
  free(map->data);
  map->data = reinterpret_cast<uint8_t*>(table);
  // The flags are replaced, not added to, since the sampling functions recognise a table by
  // comparing the whole value.
  map->flags = TR_PIXMAP_SUMMED_AREA;
  map->components = 3;
  map->pixelStride = 24;
  map->rowBytes = 24 * width;
  return 0;
}

// Averages a box given in texels from four table entries, whatever the box's size. Sums include
// their own texel, so the difference covers columns left + 1 to right and rows top + 1 to bottom.
// Alpha is always 1, and a map that is no table gives opaque white.
TR_argbColor TR_pixMap_getSummedAreaTableSample(TR_pixMap const* map, TR_Rect box) {
  if (!map || !map->data || map->flags != TR_PIXMAP_SUMMED_AREA) return TR_argbColor{1, 1, 1, 1};
  const float xMin = map->bounds.left, yMin = map->bounds.top, xMax = map->bounds.right, yMax = map->bounds.bottom;
  // Keeps the far edge at least one texel beyond the start and on the map. For a box from 3 to
  // 3.001 the width rounds to 0, is raised to 1, and the edge is 4.
  auto far = [](float a0, float a1, float lo, float hi) {
    int v = int(a0) + std::max(1, int(a1 - a0 + 0.5f));
    if (v >= hi) v = int(hi - 1);
    if (v <= lo) v = int(lo + 1);
    return v;
  };
  // Stops one texel short of the last, so the box never closes at the border: on 8 texels a start
  // of 7 gives 6 here while far gives 7.
  auto nearSide = [](float a0, float lo, float hi) {
    int v = int(a0);
    if (v >= hi - 1) v = int(hi - 2);
    if (v <= lo - 1) v = int(lo);
    return v;
  };
  const int bottom = far(box.top, box.bottom, yMin, yMax), right = far(box.left, box.right, xMin, xMax);
  const int top = nearSide(box.top, yMin, yMax), left = nearSide(box.left, xMin, xMax);
  const int width = int(xMax - xMin), height = int(yMax - yMin);
  int64_t const* t = reinterpret_cast<int64_t const*>(map->data);
  auto T = [&](int r, int c, int k) -> int64_t {
    // On a map one texel wide or high, far yields 1, which lies outside the table; such entries
    // count as 0.
    if (r < 0 || c < 0 || r >= height || c >= width) return 0;
    return t[(size_t(r) * size_t(width) + size_t(c)) * 3 + size_t(k)];
  };
  // Texels were summed on a scale of 255 but are divided by 256, so a fully white area comes out
  // as about 0.996.
  const double area = double(std::max(1, bottom - top)) * double(std::max(1, right - left)) * 256.0;
  float out[3];
  for (int k = 0; k < 3; ++k)
    out[k] = float(double(T(bottom, right, k) + T(top, left, k) - T(top, right, k) - T(bottom, left, k)) / area);
  return TR_argbColor{1.0f, out[0], out[1], out[2]};
}

// ---- Shadow-map filter ----

namespace {
// Depth of texel (i, j): the last float of the pixel.
float depthAt(TR_pixMap const* map, int i, int j) {
  float d;
  // With a stride of 8 the depth starts at byte 4 of the texel. It is copied because the byte
  // block is not accessed through a float pointer.
  memcpy(&d, map->data + size_t(map->rowBytes) * size_t(j) + size_t(map->pixelStride) * size_t(i) +
                 size_t(map->pixelStride - 4),
         sizeof(d));
  return d;
}
}  // namespace

// Returns the share of the window's texels that lie nearer than depth by more than the jittered
// bias: 0 for unshadowed, 1 for fully shadowed.
float float_shadow_getCornerCoverage(TR_World* world, int x, int y, float bias, float radius, float depth,
                                     TR_pixMap* map) {
  // The radius is kept wide: a huge softness must neither overflow the
  // window's bounds nor make the loop run over texels that cannot occlude.
  const double r = std::trunc(double(radius));
  // Written as a negated comparison so that a radius that is not a number is refused too. A radius
  // below 1 has no window and gives no shadow.
  if (!map || !map->data || !(r >= 1.0) || map->pixelStride < 4) return 0.0f;
  const int width = int(map->bounds.right - map->bounds.left), height = int(map->bounds.bottom - map->bounds.top);
  float const* lut = world && world->randomTable ? world->randomTable->values : nullptr;
  // Every texel of the 2r x 2r window counts in the total, but only those
  // off the map's outermost rows and columns are tested; visiting just
  // those, row by row, draws the same jitter for each as visiting all.
  const double total = (2.0 * r) * (2.0 * r);
  // For x = 10, r = 2 and a wide map, columns 8 to 11 are visited, 4 of them, matching the total
  // of 16. At x = 1 only columns 1 and 2 remain, so the result cannot exceed 0.5.
  const int iLow = int(std::max(double(x) - r, 1.0)), jLow = int(std::max(double(y) - r, 1.0));
  const int iHigh = int(std::min(double(x) + r, double(width - 1))),
            jHigh = int(std::min(double(y) + r, double(height - 1)));
  // The count restarts with each call, so a window draws the same jitter whichever thread or
  // bucket asks for it.
  int counter = 1;
  double occluding = 0;
  for (int j = jLow; j < jHigh; ++j)
    for (int i = iLow; i < iHigh; ++i) {
      const float rho = lut ? lut[counter % TR_RandomLUT::kSize] : 0.0f;
      ++counter;
      if (depth > depthAt(map, i, j) + bias + 0.5f * bias * rho) ++occluding;
    }
  return float(occluding / total);
}

// Takes x and y as 0 to 1 across the map and z as the depth to compare. A missing map means no
// shadow.
float float_shadow(TR_World* world, int index, TR_point3f point, float bias, float softness) {
  TR_pixMap* map = TR_pixMap_getTexturePixMap(world, index);
  if (!map || !map->data) return 0.0f;
  const float width = map->bounds.right - map->bounds.left, height = map->bounds.bottom - map->bounds.top;
  // Texel (i, j) of the map holds the depth seen through its centre, at
  // (s, t) = (i + 0.5, j + 0.5) / size. A window of 2r texels around texel x
  // (texels x - r to x + r - 1) has its middle at x in texel units, so the
  // two windows blended across are centred on the point itself.
  const float fx = point.x * width, fy = point.y * height;
  // floor, unlike a plain cast, also rounds down below zero, so the blend weights stay between 0
  // and 1. With fx = 10.25 the windows at 10 and 11 weigh 0.75 and 0.25.
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const float r = std::round(softness);
  const float c00 = float_shadow_getCornerCoverage(world, x0, y0, bias, r, point.z, map);
  const float c10 = float_shadow_getCornerCoverage(world, x0 + 1, y0, bias, r, point.z, map);
  const float c01 = float_shadow_getCornerCoverage(world, x0, y0 + 1, bias, r, point.z, map);
  const float c11 = float_shadow_getCornerCoverage(world, x0 + 1, y0 + 1, bias, r, point.z, map);
  const float top = c00 + (c10 - c00) * (fx - x0), bottom = c01 + (c11 - c01) * (fx - x0);
  return top + (bottom - top) * (fy - y0);
}

// ---- Sampling ----

namespace {
// x raised to e, 0 for a zero base with a non-positive exponent and for a
// negative base with a fractional exponent.
float gammaPower(float x, float e) {
  // std::pow would give 1 or infinity for these zero bases and not-a-number for the negative ones,
  // and that would spread through the shading.
  if (x == 0.0f && e <= 0.0f) return 0.0f;
  if (x < 0.0f && std::floor(e) != e) return 0.0f;
  return std::pow(x, e);
}
}  // namespace

// Blends the four texels around (s, t), where 0 and 1 fall on the first and last texel. The caller
// passes x and y as the whole part of that position, as TR_pixMap_sampleRegion does. When nothing
// can be read, colour and alpha keep what they held.
void TR_pixMap_samplePixel(TR_rgbColor* colour, float* alpha, float, float, float s, float t, int x, int y,
                           TR_pixMap const* map) {
  if (!map || !map->data || !colour) return;
  const bool bytes = (map->flags & TR_PIXMAP_COLOR8) != 0, floats = (map->flags & TR_PIXMAP_FLOAT_COLOR) != 0;
  if (!bytes && !floats) return;
  const float xMax = map->bounds.right, yMax = map->bounds.bottom;
  // A raster without a whole texel (a file may give a zero or fractional
  // size) has no pixel to read.
  if (int(xMax) < 1 || int(yMax) < 1) return;
  // The base texel stops one before the last so that it has a neighbour. On 4 texels, s = 1 gives
  // x0 = 2 and fx = 1, which puts all the weight on texel 3. With a single texel both columns
  // become 0.
  const int x0 = std::max(0, std::min(x, int(xMax - 2))), y0 = std::max(0, std::min(y, int(yMax - 2)));
  const int x1 = std::min(x0 + 1, int(xMax) - 1), y1 = std::min(y0 + 1, int(yMax) - 1);
  const float fx = (xMax - 1) * s - float(x0), fy = (yMax - 1) * t - float(y0);
  auto texel = [&](int i, int j, float out[4]) {
    uint8_t const* p = map->data + size_t(map->pixelStride) * size_t(i) + size_t(map->rowBytes) * size_t(j);
    if (bytes) {
      uint32_t word;
      memcpy(&word, p, sizeof(word));
      out[0] = float((word >> 16) & 0xff), out[1] = float((word >> 8) & 0xff), out[2] = float(word & 0xff);
      out[3] = float(word >> 24);
    } else {
      memcpy(out, p, 3 * sizeof(float));
      out[3] = 1.0f;
    }
  };
  float a[4], b[4], c[4], d[4], v[4];
  texel(x0, y0, a), texel(x1, y0, b), texel(x0, y1, c), texel(x1, y1, d);
  for (int k = 0; k < 4; ++k) {
    const float top = a[k] + (b[k] - a[k]) * fx, bottom = c[k] + (d[k] - c[k]) * fx;
    v[k] = top + (bottom - top) * fy;
  }
  // Gamma is applied after blending and to the colour only; alpha is just scaled. Float maps skip
  // both steps.
  if (bytes) {
    for (int k = 0; k < 4; ++k) v[k] /= 255.0f;
    for (int k = 0; k < 3; ++k) v[k] = gammaPower(v[k], map->gammaExponent);
  }
  *colour = TR_rgbColor{v[0], v[1], v[2]};
  if (alpha) *alpha = v[3];
}

// Only a summed-area table uses width and height, which are in texels; other maps are sampled at
// the point. In that case colour is an input too: it comes back unchanged if the map has no
// readable pixels.
void TR_pixMap_sampleRegion(float colour[3], float* alpha, float u, float v, float width, float height,
                            TR_pixMap* map) {
  float unused = 0.0f;
  if (!alpha) alpha = &unused;
  *alpha = 0.0f;
  if (!map || !colour) return;
  const float x = (map->bounds.right - 1) * u, y = (map->bounds.bottom - 1) * v;
  const int ix = int(std::floor(x)), iy = int(std::floor(y));
  if (map->flags != TR_PIXMAP_SUMMED_AREA) {
    TR_rgbColor c{colour[0], colour[1], colour[2]};
    TR_pixMap_samplePixel(&c, alpha, 0, 0, u, v, ix, iy, map);
    colour[0] = c.r, colour[1] = c.g, colour[2] = c.b;
    return;
  }
  auto box = [&](int x0, int y0) {
    return TR_pixMap_getSummedAreaTableSample(map, TR_Rect{float(x0), float(y0), x0 + width, y0 + height});
  };
  // Four boxes one texel apart are blended by the fractional position, because the table lookup
  // snaps to whole texels and would otherwise jump as u and v move.
  const TR_argbColor c00 = box(ix, iy), c10 = box(ix + 1, iy), c01 = box(ix, iy + 1), c11 = box(ix + 1, iy + 1);
  const float a = std::min(1.0f, std::max(0.0f, x - ix)), b = std::min(1.0f, std::max(0.0f, y - iy));
  auto blend = [&](float p00, float p10, float p01, float p11) {
    const float top = p00 + (p10 - p00) * a, bottom = p01 + (p11 - p01) * a;
    return top + (bottom - top) * b;
  };
  colour[0] = blend(c00.r, c10.r, c01.r, c11.r);
  colour[1] = blend(c00.g, c10.g, c01.g, c11.g);
  colour[2] = blend(c00.b, c10.b, c01.b, c11.b);
  *alpha = blend(c00.a, c10.a, c01.a, c11.a);
}

// Fills a square float map with a mirrored view of the source: each target pixel inside the unit
// disc stands for a surface normal, the view vector is reflected in it, and spheremap turns the
// result into source coordinates. Returns 3 when either map has the wrong form.
int TR_pixMap_convertToSphereMap(TR_World*, TR_pixMap* source, TR_pixMap* target) {
  if (!source || !target || !source->data || !target->data || source->pixelStride != 4 ||
      !(target->flags & TR_PIXMAP_FLOAT_COLOR) || target->pixelStride < 12)
    return 3;
  const int width = int(target->bounds.right - target->bounds.left);
  if (width <= 0 || width != int(target->bounds.bottom - target->bounds.top)) return 3;
  const float f = float(width) / 2.0f;
  for (int r = 0; r < width; ++r)
    for (int c = 0; c < width; ++c) {
      float* out = reinterpret_cast<float*>(target->data + size_t(target->rowBytes) * size_t(r) +
                                            size_t(target->pixelStride) * size_t(c));
      const float x = (float(c) - f) / f, y = (float(r) - f) / f;
      const float rho = std::sqrt(x * x + y * y);
      // The corners outside the disc have no normal and are set to black.
      if (rho > 1.0f) {
        out[0] = out[1] = out[2] = 0.0f;
        continue;
      }
      // The distance from the centre sets the angle from the z axis: the centre gives the normal
      // (0, 0, 1), the rim (0, 0, -1), so the disc covers the whole sphere.
      const float phi = std::atan2(y, x), theta = rho * 3.141592653538f;
      const float n[3] = {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
      const float view[3] = {x, y, 10.0f};
      const float vn = view[0] * n[0] + view[1] * n[1] + view[2] * n[2];
      // The reflection v - 2(v·n)n needs n to be of unit length, which it is by construction; the
      // view vector need not be, and d keeps its length.
      const TR_point3f d{view[0] - 2 * vn * n[0], view[1] - 2 * vn * n[1], view[2] - 2 * vn * n[2]};
      double s, t;
      spheremap(d, &s, &t);
      // Black is set beforehand because sampling leaves the colour alone when the source cannot be
      // read.
      float colour[3] = {0, 0, 0}, alpha;
      TR_pixMap_sampleRegion(colour, &alpha, float(s), float(t), 0.001f, 0.001f, source);
      memcpy(out, colour, sizeof(colour));
    }
  return 0;
}
