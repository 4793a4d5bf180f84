// Glyph outlines come from font files a host adds: any outline FreeType can
// hand over (crossing, touching, degenerate or huge contours) must turn into
// triangles or nothing, in bounded time.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MEGlyphOutline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: one byte of contours, then per contour one byte of points; then
  // per point two 16-bit coordinates and one tag byte.
  if (size < 2) return 0;
  size_t at = 0;
  const int contours = data[at++] % 8 + 1;
  std::vector<short> ends;
  int points = 0;
  for (int c = 0; c < contours && at < size; ++c) {
    points += data[at++] % 64 + 1;
    ends.push_back(static_cast<short>(points - 1));
  }
  std::vector<FT_Vector> xy(static_cast<size_t>(points));
  std::vector<char> tags(static_cast<size_t>(points));
  for (int p = 0; p < points; ++p) {
    if (at + 5 > size) return 0;
    xy[p].x = static_cast<int16_t>(data[at] | data[at + 1] << 8);
    xy[p].y = static_cast<int16_t>(data[at + 2] | data[at + 3] << 8);
    // On-curve, conic or cubic control point.
    static const char kTags[3] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_CONIC, FT_CURVE_TAG_CUBIC};
    tags[p] = kTags[data[at + 4] % 3];
    at += 5;
  }
  FT_Outline outline{};
  outline.n_contours = static_cast<short>(ends.size());
  outline.n_points = static_cast<short>(points);
  outline.points = xy.data();
  outline.tags = tags.data();
  outline.contours = ends.data();
  MEGlyphOutline glyph;
  const double tolerance = at < size ? (data[at] % 32 + 1) * 0.5 : 2048 / 400.0;
  glyph.Build(&outline, tolerance);
  for (const auto& t : glyph.triangles)
    for (long v : t.v)
      if (v < 0 || v >= static_cast<long>(glyph.points.size())) __builtin_trap();
  return 0;
}
