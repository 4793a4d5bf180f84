#include "HostBitmapContext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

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
    case kHostPixelGrey8: return {p[0], p[0], p[0], 255};
    case kHostPixelBGR24:
    case kHostPixelBGRX32: return {p[0], p[1], p[2], 255};
    case kHostPixelBGRA32Pre: return {p[0], p[1], p[2], p[3]};
  }
  return {0, 0, 0, 255};
}

void WritePixel(unsigned char* p, HostPixelFormat f, const Colour& c) {
  switch (f) {
    case kHostPixelGrey8:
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
      p[3] = f == kHostPixelBGRX32 ? 255 : static_cast<unsigned char>(c.a);
      return;
  }
}

unsigned Over(unsigned s, unsigned d, unsigned sa) { return s + (d * (255 - sa) + 127) / 255; }

}  // namespace

HostBitmapContext* HostBitmapContext_Create(int width, int height, int rowBytes,
                                            HostPixelFormat format) {
  if (width < 1 || height < 1 || rowBytes < 1) return nullptr;
  if (static_cast<int64_t>(width) * BytesPerPixel(format) > rowBytes) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height);
  if (bytes > (uint64_t{1} << 40)) return nullptr;
  unsigned char* pixels = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(bytes), 1));
  if (!pixels) return nullptr;
  HostBitmapContext* ctx = new (std::nothrow) HostBitmapContext;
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
  std::free(ctx->pixels);
  delete ctx;
}

void HostBitmapContext_SaveState(HostBitmapContext* ctx) {
  if (ctx) ctx->saved.push_back(ctx->state);
}

void HostBitmapContext_RestoreState(HostBitmapContext* ctx) {
  if (!ctx || ctx->saved.empty()) return;
  ctx->state = ctx->saved.back();
  ctx->saved.pop_back();
}

void HostBitmapContext_Translate(HostBitmapContext* ctx, double x, double y) {
  if (!ctx) return;
  HostTransform& t = ctx->state.ctm;
  t.tx += t.a * x;
  t.ty += t.d * y;
}

void HostBitmapContext_Scale(HostBitmapContext* ctx, double sx, double sy) {
  if (!ctx) return;
  ctx->state.ctm.a *= sx;
  ctx->state.ctm.d *= sy;
}

void HostBitmapContext_SetInterpolation(HostBitmapContext* ctx, int quality) {
  if (ctx) ctx->state.interpolation = quality;
}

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

bool HostImage_Crop(HostImage* image, int left, int top, int width, int height) {
  if (!image || !image->pixels || width <= 0 || height <= 0) return false;
  const int64_t l = std::max<int64_t>(left, 0), t = std::max<int64_t>(top, 0);
  const int64_t r = std::min<int64_t>(int64_t{left} + width, image->width);
  const int64_t b = std::min<int64_t>(int64_t{top} + height, image->height);
  if (r <= l || b <= t) return false;
  image->pixels += t * image->rowBytes + l * (image->bitsPerPixel / 8);
  image->width = static_cast<int>(r - l);
  image->height = static_cast<int>(b - t);
  return true;
}

void HostBitmapContext_DrawImage(HostBitmapContext* ctx, double x, double y, double w, double h,
                                 const HostImage& image) {
  if (!ctx || !image.pixels || image.width < 1 || image.height < 1) return;
  // Drawing a context onto itself reads from a copy, so that overlapping
  // areas come out as they were before the draw.
  const unsigned char* begin = ctx->pixels;
  const unsigned char* end = begin + static_cast<size_t>(ctx->rowBytes) * ctx->height;
  if (image.pixels >= begin && image.pixels < end) {
    HostImage copy;
    copy.width = image.width;
    copy.height = image.height;
    copy.bitsPerPixel = image.bitsPerPixel;
    copy.rowBytes = image.width * (image.bitsPerPixel / 8);
    copy.format = image.format;
    copy.storage.resize(static_cast<size_t>(copy.rowBytes) * copy.height);
    for (int row = 0; row < image.height; ++row)
      std::memcpy(&copy.storage[static_cast<size_t>(row) * copy.rowBytes],
                  image.pixels + static_cast<size_t>(row) * image.rowBytes, copy.rowBytes);
    copy.pixels = copy.storage.data();
    HostBitmapContext_DrawImage(ctx, x, y, w, h, copy);
    return;
  }

  const HostTransform& t = ctx->state.ctm;
  const double x0 = t.a * x + t.tx, x1 = t.a * (x + w) + t.tx;
  const double yBottom = t.d * y + t.ty, yTop = t.d * (y + h) + t.ty;
  if (x0 == x1 || yBottom == yTop) return;
  const double xLo = std::min(x0, x1), xHi = std::max(x0, x1);
  const double yLo = std::min(yBottom, yTop), yHi = std::max(yBottom, yTop);
  // Pixels whose centres lie inside the destination, clipped to the bitmap.
  const double cFirst = std::max(0.0, std::ceil(xLo - 0.5));
  const double cEnd = std::min(static_cast<double>(ctx->width), std::ceil(xHi - 0.5));
  const double jFirst = std::max(0.0, std::ceil(yLo - 0.5));
  const double jEnd = std::min(static_cast<double>(ctx->height), std::ceil(yHi - 0.5));
  if (cFirst >= cEnd || jFirst >= jEnd) return;

  const int srcBpp = image.bitsPerPixel / 8, dstBpp = ctx->bitsPerPixel / 8;
  const bool blend = image.format == kHostPixelBGRA32Pre;
  for (int j = static_cast<int>(jFirst); j < static_cast<int>(jEnd); ++j) {
    const double fy = (yTop - (j + 0.5)) / (yTop - yBottom);
    const int sy = std::min(image.height - 1, std::max(0, static_cast<int>(fy * image.height)));
    const unsigned char* srcRow = image.pixels + static_cast<size_t>(sy) * image.rowBytes;
    unsigned char* dstRow = ctx->pixels + static_cast<size_t>(ctx->height - 1 - j) * ctx->rowBytes;
    for (int c = static_cast<int>(cFirst); c < static_cast<int>(cEnd); ++c) {
      const double fx = ((c + 0.5) - x0) / (x1 - x0);
      const int sx = std::min(image.width - 1, std::max(0, static_cast<int>(fx * image.width)));
      Colour s = ReadPixel(srcRow + static_cast<size_t>(sx) * srcBpp, image.format);
      unsigned char* dp = dstRow + static_cast<size_t>(c) * dstBpp;
      if (blend && s.a < 255) {
        const Colour d = ReadPixel(dp, ctx->format);
        s = {Over(s.b, d.b, s.a), Over(s.g, d.g, s.a), Over(s.r, d.r, s.a), Over(s.a, d.a, s.a)};
      }
      WritePixel(dp, ctx->format, s);
    }
  }
}
