/*
 * Draws images, rectangles, ellipses and lines in software into a bitmap held in memory.
 * Coordinates pass through the scale and offset of the current state into device space, where y
 * runs upward from the bottom, while row 0 of memory is the top row. Fills and strokes pick pixels
 * by their centres within the clip and hand them to one routine that blends; image drawing samples
 * and blends on its own. Colour, line width, alpha, clip and transform live in a state that can be
 * saved and restored, but the path under construction lies outside it.
 */
#include "HostBitmapContext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Create derives both its row length check and bitsPerPixel from this, and later pixel steps use
// bitsPerPixel / 8, so the sizes here must match what ReadPixel and WritePixel touch.
int BytesPerPixel(HostPixelFormat f) {
  switch (f) {
    case kHostPixelGrey8: return 1;
    case kHostPixelBGR24: return 3;
    default: return 4;
  }
}

// Premultiplied blue, green, red, alpha.
struct Colour {
  unsigned b, g, r, a;
};

Colour ReadPixel(const unsigned char* p, HostPixelFormat f) {
  switch (f) {
    // Equal channels survive a round trip: the weights in WritePixel sum to 1000, so a grey of v
    // is written back as v.
    case kHostPixelGrey8: return {p[0], p[0], p[0], 255};
    case kHostPixelBGR24:
    case kHostPixelBGRX32: return {p[0], p[1], p[2], 255};
    case kHostPixelBGRA32Pre: return {p[0], p[1], p[2], p[3]};
  }
  // Reached only for a format value outside the cases above; it reads as opaque black.
  return {0, 0, 0, 255};
}

void WritePixel(unsigned char* p, HostPixelFormat f, const Colour& c) {
  switch (f) {
    case kHostPixelGrey8:
      // Weighted brightness in integers, with 500 added to round to nearest. Pure red at 255 gives
      // (76245 + 500) / 1000 = 76, and white stays 255.
      p[0] = static_cast<unsigned char>((c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000);
      return;
    case kHostPixelBGR24:
      p[0] = static_cast<unsigned char>(c.b);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.r);
      return;
    case kHostPixelBGRX32:
    case kHostPixelBGRA32Pre:
      p[0] = static_cast<unsigned char>(c.b);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.r);
      // The fourth byte of the format without alpha is always written as 255, whatever alpha the
      // blend produced.
      p[3] = f == kHostPixelBGRX32 ? 255 : static_cast<unsigned char>(c.a);
      return;
  }
}

// Source over destination for premultiplied colour. A source colour above
// its own alpha (colour written with alpha 0) would sum past 255; it is held
// at 255 rather than wrapping round to a dark value.
unsigned Over(unsigned s, unsigned d, unsigned sa) { return std::min(255u, s + (d * (255 - sa) + 127) / 255); }

}  // namespace

HostBitmapContext* HostBitmapContext_Create(int width, int height, int rowBytes,
                                            HostPixelFormat format) {
  if (width < 1 || height < 1 || rowBytes < 1) return nullptr;
  // Rows may be longer than their pixels need, but not shorter: 3 pixels of 3 bytes need 9, so 12
  // is accepted and 8 refused. The 64-bit product keeps a large width from overflowing.
  if (static_cast<int64_t>(width) * BytesPerPixel(format) > rowBytes) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height);
  // Two positive ints multiply to less than 2^62, so the product is exact before it is held to
  // this limit of 2^40 bytes.
  if (bytes > (uint64_t{1} << 40)) return nullptr;
  // Zeroed memory makes a new bitmap black, or fully transparent in the format with alpha.
  unsigned char* pixels = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(bytes), 1));
  if (!pixels) return nullptr;
  HostBitmapContext* ctx = new (std::nothrow) HostBitmapContext;
  // The context does not own the pixels yet, so they must be freed here by hand.
  if (!ctx) {
    std::free(pixels);
    return nullptr;
  }
  ctx->width = width;
  ctx->height = height;
  ctx->bitsPerComponent = 8;
  ctx->bitsPerPixel = BytesPerPixel(format) * 8;
  ctx->rowBytes = rowBytes;
  ctx->format = format;
  ctx->pixels = pixels;
  ctx->state = HostDrawState{{1, 1, 0, 0}, 0};
  return ctx;
}

void HostBitmapContext_Release(HostBitmapContext* ctx) {
  if (!ctx) return;
  // The pixels come from calloc and need free, while the context itself comes from new.
  std::free(ctx->pixels);
  delete ctx;
}

void HostBitmapContext_SaveState(HostBitmapContext* ctx) {
  if (ctx) ctx->saved.push_back(ctx->state);
}

// Without a matching save this does nothing. ClipToRect can only shrink the clip, so restoring a
// saved state is how a larger one comes back. The current point and pending path segments are left
// as they are.
void HostBitmapContext_RestoreState(HostBitmapContext* ctx) {
  if (!ctx || ctx->saved.empty()) return;
  ctx->state = ctx->saved.back();
  ctx->saved.pop_back();
}

void HostBitmapContext_Translate(HostBitmapContext* ctx, double x, double y) {
  if (!ctx) return;
  HostTransform& t = ctx->state.ctm;
  // The offset is scaled by the transform so far, so order matters: scaling by 2 and then moving
  // by 10 shifts by 20 pixels, while moving first shifts by 10.
  t.tx += t.a * x;
  t.ty += t.d * y;
}

// The offset is untouched, so scaling happens about the current user origin. A negative factor
// mirrors what is drawn, which is why the drawing code sorts its edges.
void HostBitmapContext_Scale(HostBitmapContext* ctx, double sx, double sy) {
  if (!ctx) return;
  ctx->state.ctm.a *= sx;
  ctx->state.ctm.d *= sy;
}

void HostBitmapContext_SetInterpolation(HostBitmapContext* ctx, int quality) {
  if (ctx) ctx->state.interpolation = quality;
}

// With copy set the image holds its own pixels. Otherwise it is a view of the bitmap: it shows
// later drawing and must not be used after the context is released.
bool HostImage_FromContext(const HostBitmapContext* ctx, bool copy, HostImage* out) {
  if (!ctx || !out || !ctx->pixels) return false;
  out->width = ctx->width;
  out->height = ctx->height;
  out->bitsPerPixel = ctx->bitsPerPixel;
  out->rowBytes = ctx->rowBytes;
  out->format = ctx->format;
  if (copy) {
    out->storage.assign(ctx->pixels,
                        ctx->pixels + static_cast<size_t>(ctx->rowBytes) * ctx->height);
    out->pixels = out->storage.data();
  } else {
    out->storage.clear();
    out->pixels = ctx->pixels;
  }
  return true;
}

namespace {

// Narrows the image to the overlap of the given edges with its bounds; right and bottom are
// exclusive. On a 10 pixel wide image, edges -3 to 2 leave columns 0 and 1. An empty overlap
// returns false and leaves the image unchanged.
bool CropTo(HostImage* image, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  if (!image || !image->pixels || right <= left || bottom <= top) return false;
  const int64_t l = std::max<int64_t>(left, 0), t = std::max<int64_t>(top, 0);
  const int64_t r = std::min<int64_t>(right, image->width);
  const int64_t b = std::min<int64_t>(bottom, image->height);
  if (r <= l || b <= t) return false;
  // Only the start pointer moves. rowBytes keeps its value, so stepping by it still reaches the
  // same column in the next row, and no pixels are copied.
  image->pixels += t * image->rowBytes + l * (image->bitsPerPixel / 8);
  image->width = static_cast<int>(r - l);
  image->height = static_cast<int>(b - t);
  return true;
}

}  // namespace

bool HostImage_Crop(HostImage* image, int left, int top, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  // Summing in 64 bits keeps a large left plus width from overflowing before the edges are
  // clipped.
  return CropTo(image, left, top, int64_t{left} + width, int64_t{top} + height);
}

bool HostImage_CropEdges(HostImage* image, int left, int top, int right, int bottom) {
  return CropTo(image, left, top, right, bottom);
}

void HostBitmapContext_DrawImage(HostBitmapContext* ctx, double x, double y, double w, double h,
                                 const HostImage& image) {
  if (!ctx || !image.pixels || image.width < 1 || image.height < 1) return;
  // Drawing a context onto itself reads from a copy, so that overlapping
  // areas come out as they were before the draw.
  const unsigned char* begin = ctx->pixels;
  const unsigned char* end = begin + static_cast<size_t>(ctx->rowBytes) * ctx->height;
  // This is true for a view of this context, cropped or not, since its start pointer lies within
  // the buffer.
  if (image.pixels >= begin && image.pixels < end) {
    HostImage copy;
    copy.width = image.width;
    copy.height = image.height;
    copy.bitsPerPixel = image.bitsPerPixel;
    // The copy packs its rows tightly, so a cropped view takes only its own columns along.
    copy.rowBytes = image.width * (image.bitsPerPixel / 8);
    copy.format = image.format;
    copy.storage.resize(static_cast<size_t>(copy.rowBytes) * copy.height);
    for (int row = 0; row < image.height; ++row)
      std::memcpy(&copy.storage[static_cast<size_t>(row) * copy.rowBytes],
                  image.pixels + static_cast<size_t>(row) * image.rowBytes, copy.rowBytes);
    copy.pixels = copy.storage.data();
    // The copy lies in separate storage, so the test above fails in this nested call and the
    // recursion ends after one level.
    HostBitmapContext_DrawImage(ctx, x, y, w, h, copy);
    return;
  }

  const HostTransform& t = ctx->state.ctm;
  const double x0 = t.a * x + t.tx, x1 = t.a * (x + w) + t.tx;
  const double yBottom = t.d * y + t.ty, yTop = t.d * (y + h) + t.ty;
  // Either extent being zero would divide by zero when the source position is worked out below.
  if (x0 == x1 || yBottom == yTop) return;
  const double xLo = std::min(x0, x1), xHi = std::max(x0, x1);
  const double yLo = std::min(yBottom, yTop), yHi = std::max(yBottom, yTop);
  // Pixels whose centres lie inside the destination, clipped to the bitmap.
  const HostClipRect& clip = ctx->state.clip;
  // Column c has its centre at c + 0.5, so a span from 1.5 to 3.5 takes columns 1 and 2: a centre
  // on the low edge counts, one on the high edge does not. Limits are applied as doubles, so the
  // casts to int below stay in range.
  const double cFirst = std::max({0.0, std::ceil(xLo - 0.5), std::ceil(clip.x0 - 0.5)});
  const double cEnd = std::min(
      {static_cast<double>(ctx->width), std::ceil(xHi - 0.5), std::ceil(clip.x1 - 0.5)});
  const double jFirst = std::max({0.0, std::ceil(yLo - 0.5), std::ceil(clip.y0 - 0.5)});
  const double jEnd = std::min(
      {static_cast<double>(ctx->height), std::ceil(yHi - 0.5), std::ceil(clip.y1 - 0.5)});
  if (cFirst >= cEnd || jFirst >= jEnd) return;

  const int srcBpp = image.bitsPerPixel / 8, dstBpp = ctx->bitsPerPixel / 8;
  const bool blend = image.format == kHostPixelBGRA32Pre;
  for (int j = static_cast<int>(jFirst); j < static_cast<int>(jEnd); ++j) {
    // Image row 0 lands at yTop. For a 2 row image drawn 4 pixels high from 0, j = 3 gives 0.125
    // and row 0, while j = 0 gives 0.875 and row 1. Under a negative scale both differences change
    // sign and the image comes out flipped.
    const double fy = (yTop - (j + 0.5)) / (yTop - yBottom);
    // The clamp keeps rounding at the edges from selecting a row outside the image.
    const int sy = std::min(image.height - 1, std::max(0, static_cast<int>(fy * image.height)));
    const unsigned char* srcRow = image.pixels + static_cast<size_t>(sy) * image.rowBytes;
    unsigned char* dstRow = ctx->pixels + static_cast<size_t>(ctx->height - 1 - j) * ctx->rowBytes;
    for (int c = static_cast<int>(cFirst); c < static_cast<int>(cEnd); ++c) {
      // The unsorted x0 and x1 are used on purpose: with a negative scale the fraction still runs
      // from 0 to 1, but from the right.
      const double fx = ((c + 0.5) - x0) / (x1 - x0);
      const int sx = std::min(image.width - 1, std::max(0, static_cast<int>(fx * image.width)));
      Colour s = ReadPixel(srcRow + static_cast<size_t>(sx) * srcBpp, image.format);
      unsigned char* dp = dstRow + static_cast<size_t>(c) * dstBpp;
      if (blend && s.a < 255) {
        const Colour d = ReadPixel(dp, ctx->format);
        // Alpha goes through the same formula as colour, so an opaque destination stays at 255.
        s = {Over(s.b, d.b, s.a), Over(s.g, d.g, s.a), Over(s.r, d.r, s.a), Over(s.a, d.a, s.a)};
      }
      WritePixel(dp, ctx->format, s);
    }
  }
}

// ---- Drawing ----

namespace {

// The transform has only scale and offset, so a user-space rectangle stays aligned to the axes and
// two opposite corners are enough to describe it.
HostPointF ToDevice(const HostBitmapContext* ctx, double x, double y) {
  const HostTransform& t = ctx->state.ctm;
  return {t.a * x + t.tx, t.d * y + t.ty};
}

// The range of pixel indices whose centres lie in [lo, hi), limited to
// [0, size) and to the clip.
void CentreRange(double lo, double hi, double clipLo, double clipHi, int size, int* first,
                 int* end) {
  // With lo = 1.5 and hi = 3.5 this gives first = 1 and end = 3. Shapes that share an edge
  // therefore never both paint a pixel centred on it. An inverted clip yields an empty range, with
  // end equal to first.
  const double f = std::max({0.0, std::ceil(std::max(lo, clipLo) - 0.5)});
  const double e = std::min({static_cast<double>(size), std::ceil(std::min(hi, clipHi) - 0.5)});
  *first = static_cast<int>(f);
  *end = e > f ? static_cast<int>(e) : *first;
}

// Paints one device pixel (column c, device row j counted from the bottom).
void Paint(HostBitmapContext* ctx, int c, int j, const HostColor& col) {
  const float a = std::min(1.0f, std::max(0.0f, col.a * ctx->state.alpha));
  if (a <= 0) return;
  // Premultiplies and rounds a component in the same way as sa, so no channel exceeds the alpha:
  // full intensity at half alpha gives 128 for both.
  auto comp = [a](float v) {
    const float x = std::min(1.0f, std::max(0.0f, v)) * a * 255.0f + 0.5f;
    return static_cast<unsigned>(x);
  };
  const unsigned sa = static_cast<unsigned>(a * 255.0f + 0.5f);
  Colour s{comp(col.b), comp(col.g), comp(col.r), sa};
  unsigned char* dp = ctx->pixels + static_cast<size_t>(ctx->height - 1 - j) * ctx->rowBytes +
                      static_cast<size_t>(c) * (ctx->bitsPerPixel / 8);
  if (sa < 255) {
    const Colour d = ReadPixel(dp, ctx->format);
    s = {Over(s.b, d.b, sa), Over(s.g, d.g, sa), Over(s.r, d.r, sa), Over(s.a, d.a, sa)};
  }
  WritePixel(dp, ctx->format, s);
}

// Whether the device point p is covered by the segment a-b stroked with half
// width hw (see the header for the rule).
bool SegmentCovers(const HostPointF& a, const HostPointF& b, double hw, double px, double py) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len = std::sqrt(dx * dx + dy * dy);
  // A segment without length has no direction and covers nothing, so it leaves no dot.
  if (len <= 0) return false;
  const double ux = dx / len, uy = dy / len;
  const double t = (px - a.x) * ux + (py - a.y) * uy;
  const double eps = 1e-9;
  // The stroke stops square at both end points; the tolerance keeps centres level with an end from
  // being lost to rounding.
  if (t < -eps || t > len + eps) return false;
  // A normal of fixed orientation whatever the direction of the segment.
  double nx = -uy, ny = ux;
  // The band below is open on one side, so without a fixed normal a line drawn backwards could
  // cover a different row of pixels.
  if (ny < 0 || (ny == 0 && nx < 0)) {
    nx = -nx;
    ny = -ny;
  }
  const double d = (px - a.x) * nx + (py - a.y) * ny;
  // Both limits shift by the same tolerance, so the band keeps its full width. A horizontal line
  // at y = 2 with width 1 covers the row centred at 1.5 and not the one at 2.5, hence exactly one
  // row.
  return d >= -hw - eps && d < hw - eps;
}

// Strokes device-space segments (pairs of points) as one shape, so pixels
// where segments meet are painted once.
void StrokeDeviceSegments(HostBitmapContext* ctx, const std::vector<HostPointF>& pts) {
  if (!ctx || pts.size() < 2) return;
  // The width follows the horizontal scale alone, with its sign dropped.
  const double hw = std::fabs(ctx->state.lineWidth * ctx->state.ctm.a) / 2;
  if (!(hw > 0)) return;
  // Clears the lowest bit, so a last point without a partner is ignored.
  const size_t n = pts.size() & ~size_t{1};
  double xLo = 1e300, xHi = -1e300, yLo = 1e300, yHi = -1e300;
  for (size_t i = 0; i < n; ++i) {
    xLo = std::min(xLo, pts[i].x);
    xHi = std::max(xHi, pts[i].x);
    yLo = std::min(yLo, pts[i].y);
    yHi = std::max(yHi, pts[i].y);
  }
  const HostClipRect& clip = ctx->state.clip;
  int c0, c1, j0, j1;
  // The box around all segments grows by half the width plus one spare pixel. It only limits the
  // search; SegmentCovers decides each pixel.
  CentreRange(xLo - hw - 1, xHi + hw + 1, clip.x0, clip.x1, ctx->width, &c0, &c1);
  CentreRange(yLo - hw - 1, yHi + hw + 1, clip.y0, clip.y1, ctx->height, &j0, &j1);
  for (int j = j0; j < j1; ++j)
    for (int c = c0; c < c1; ++c)
      for (size_t i = 0; i + 1 < n; i += 2)
        if (SegmentCovers(pts[i], pts[i + 1], hw, c + 0.5, j + 0.5)) {
          // Stopping at the first segment that covers the pixel keeps a translucent stroke from
          // being blended twice where segments meet.
          Paint(ctx, c, j, ctx->state.stroke);
          break;
        }
}

// The ellipse inscribed in a user-space rectangle as a closed polygon of
// device-space segments.
std::vector<HostPointF> EllipseSegments(const HostBitmapContext* ctx, double x, double y, double w,
                                        double h) {
  std::vector<HostPointF> out;
  const double cx = x + w / 2, cy = y + h / 2, rx = w / 2, ry = h / 2;
  const int steps = 128;
  const double kPi = 3.14159265358979323846;
  HostPointF prev = ToDevice(ctx, cx + rx, cy);
  for (int i = 1; i <= steps; ++i) {
    // Step 32 of 128 is a quarter turn and gives the point at cy + ry. Each inner point is stored
    // twice, as the end of one chord and the start of the next, because the stroker reads separate
    // pairs.
    const double th = 2 * kPi * i / steps;
    const HostPointF p = ToDevice(ctx, cx + rx * std::cos(th), cy + ry * std::sin(th));
    out.push_back(prev);
    out.push_back(p);
    prev = p;
  }
  return out;
}

}  // namespace

void HostBitmapContext_SetFillColor(HostBitmapContext* ctx, HostColor c) {
  if (ctx) ctx->state.fill = c;
}

void HostBitmapContext_SetStrokeColor(HostBitmapContext* ctx, HostColor c) {
  if (ctx) ctx->state.stroke = c;
}

void HostBitmapContext_SetLineWidth(HostBitmapContext* ctx, double width) {
  if (ctx) ctx->state.lineWidth = width;
}

void HostBitmapContext_SetAlpha(HostBitmapContext* ctx, float alpha) {
  if (ctx) ctx->state.alpha = std::min(1.0f, std::max(0.0f, alpha));
}

// The clip is kept in device space, so later changes to the transform do not move it. Clipping 0
// to 10 by 5 to 20 leaves 5 to 10; rectangles that do not meet leave an inverted clip, which
// paints nothing.
void HostBitmapContext_ClipToRect(HostBitmapContext* ctx, double x, double y, double w, double h) {
  if (!ctx) return;
  const HostPointF p = ToDevice(ctx, x, y), q = ToDevice(ctx, x + w, y + h);
  HostClipRect& clip = ctx->state.clip;
  clip.x0 = std::max(clip.x0, std::min(p.x, q.x));
  clip.x1 = std::min(clip.x1, std::max(p.x, q.x));
  clip.y0 = std::max(clip.y0, std::min(p.y, q.y));
  clip.y1 = std::min(clip.y1, std::max(p.y, q.y));
}

void HostBitmapContext_FillRect(HostBitmapContext* ctx, double x, double y, double w, double h) {
  if (!ctx) return;
  const HostPointF p = ToDevice(ctx, x, y), q = ToDevice(ctx, x + w, y + h);
  const HostClipRect& clip = ctx->state.clip;
  int c0, c1, j0, j1;
  CentreRange(std::min(p.x, q.x), std::max(p.x, q.x), clip.x0, clip.x1, ctx->width, &c0, &c1);
  CentreRange(std::min(p.y, q.y), std::max(p.y, q.y), clip.y0, clip.y1, ctx->height, &j0, &j1);
  for (int j = j0; j < j1; ++j)
    for (int c = c0; c < c1; ++c) Paint(ctx, c, j, ctx->state.fill);
}

void HostBitmapContext_StrokeRect(HostBitmapContext* ctx, double x, double y, double w, double h) {
  if (!ctx) return;
  const HostPointF a = ToDevice(ctx, x, y), b = ToDevice(ctx, x + w, y);
  const HostPointF c = ToDevice(ctx, x + w, y + h), d = ToDevice(ctx, x, y + h);
  // All four edges go in one call, so corner pixels are painted once.
  StrokeDeviceSegments(ctx, {a, b, b, c, c, d, d, a});
}

void HostBitmapContext_FillEllipseInRect(HostBitmapContext* ctx, double x, double y, double w,
                                         double h) {
  if (!ctx) return;
  const HostPointF p = ToDevice(ctx, x, y), q = ToDevice(ctx, x + w, y + h);
  const double xLo = std::min(p.x, q.x), xHi = std::max(p.x, q.x);
  const double yLo = std::min(p.y, q.y), yHi = std::max(p.y, q.y);
  const double rx = (xHi - xLo) / 2, ry = (yHi - yLo) / 2;
  // Rejects empty and NaN radii before they are divided by below.
  if (!(rx > 0) || !(ry > 0)) return;
  const double cx = xLo + rx, cy = yLo + ry;
  const HostClipRect& clip = ctx->state.clip;
  int c0, c1, j0, j1;
  CentreRange(xLo, xHi, clip.x0, clip.x1, ctx->width, &c0, &c1);
  CentreRange(yLo, yHi, clip.y0, clip.y1, ctx->height, &j0, &j1);
  for (int j = j0; j < j1; ++j)
    for (int c = c0; c < c1; ++c) {
      const double u = (c + 0.5 - cx) / rx, v = (j + 0.5 - cy) / ry;
      // In a 4 by 4 circle at the origin, pixel (0, 0) gives 0.5625 + 0.5625 and is left out,
      // while pixel (1, 0) gives 0.0625 + 0.5625 and is painted.
      if (u * u + v * v <= 1) Paint(ctx, c, j, ctx->state.fill);
    }
}

void HostBitmapContext_StrokeEllipseInRect(HostBitmapContext* ctx, double x, double y, double w,
                                           double h) {
  // Unlike the filled ellipse, this one refuses negative sizes instead of sorting the edges.
  if (!ctx || !(w > 0) || !(h > 0)) return;
  StrokeDeviceSegments(ctx, EllipseSegments(ctx, x, y, w, h));
}

// Points are taken in pairs, 0 to 1 and then 2 to 3, not as one connected line.
void HostBitmapContext_StrokeLineSegments(HostBitmapContext* ctx, const HostPointF* points,
                                          size_t count) {
  if (!ctx || !points || count < 2) return;
  std::vector<HostPointF> pts;
  pts.reserve(count);
  for (size_t i = 0; i < count; ++i) pts.push_back(ToDevice(ctx, points[i].x, points[i].y));
  StrokeDeviceSegments(ctx, pts);
}

void HostBitmapContext_MoveToPoint(HostBitmapContext* ctx, double x, double y) {
  if (!ctx) return;
  // Points are transformed as they are added, so later changes to the transform leave them in
  // place. Segments already in the path are kept.
  ctx->current = ToDevice(ctx, x, y);
  ctx->hasCurrent = true;
}

void HostBitmapContext_AddLineToPoint(HostBitmapContext* ctx, double x, double y) {
  // A line needs a starting point, so it is ignored until MoveToPoint has been called.
  if (!ctx || !ctx->hasCurrent) return;
  const HostPointF p = ToDevice(ctx, x, y);
  ctx->pathSegments.push_back(ctx->current);
  ctx->pathSegments.push_back(p);
  ctx->current = p;
}

// Line width, colour, alpha and clip are read now, not when the points were added. The path is
// used up, so the next one must begin with MoveToPoint.
void HostBitmapContext_StrokePath(HostBitmapContext* ctx) {
  if (!ctx) return;
  StrokeDeviceSegments(ctx, ctx->pathSegments);
  ctx->pathSegments.clear();
  ctx->hasCurrent = false;
}
