#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A drawing surface over a block of pixel memory: what the platform layer's
// offscreens draw into. It keeps a stack of drawing states (a transform of
// scales and translations plus the interpolation quality) and draws images
// into rectangles with nearest-pixel sampling.
//
// Device space has its origin at the bottom-left corner with y growing
// upwards; memory row 0 is the top row.

enum HostPixelFormat {
  kHostPixelGrey8,      // one grey byte
  kHostPixelBGR24,      // blue, green, red
  kHostPixelBGRX32,     // blue, green, red, unused byte (written as 255)
  kHostPixelBGRA32Pre,  // blue, green, red, alpha; colours premultiplied
};

// Scales and translations only: device = (a x + tx, d y + ty).
struct HostTransform {
  double a, d, tx, ty;
};

// A colour with components from 0 to 1, not premultiplied.
struct HostColor {
  float r, g, b, a;
};

// Device-space rectangle: pixels whose centres lie in [x0, x1) x [y0, y1).
struct HostClipRect {
  double x0, y0, x1, y1;
};

struct HostDrawState {
  HostTransform ctm;
  int interpolation;  // recorded; drawing always samples the nearest pixel
  HostColor fill = {0, 0, 0, 1};
  HostColor stroke = {0, 0, 0, 1};
  double lineWidth = 1;  // user-space units
  float alpha = 1;       // applies to everything drawn
  HostClipRect clip = {-1e300, -1e300, 1e300, 1e300};
};

struct HostPointF {
  double x, y;
};

struct HostBitmapContext {
  int width;
  int height;
  int bitsPerComponent;
  int bitsPerPixel;
  int rowBytes;
  HostPixelFormat format;
  unsigned char* pixels;  // owned
  HostDrawState state;
  std::vector<HostDrawState> saved;
  // The path being built (device space), as line segments; not part of the
  // saved state.
  std::vector<HostPointF> pathSegments;
  HostPointF current = {0, 0};
  bool hasCurrent = false;
};

// A context over new zero-filled memory of `rowBytes` x `height` bytes;
// `rowBytes` must hold a row of the format. Null for sizes below 1, rows too
// short, or memory that cannot be had.
HostBitmapContext* HostBitmapContext_Create(int width, int height, int rowBytes,
                                            HostPixelFormat format);
void HostBitmapContext_Release(HostBitmapContext* ctx);

void HostBitmapContext_SaveState(HostBitmapContext* ctx);
// Nothing when no state is saved.
void HostBitmapContext_RestoreState(HostBitmapContext* ctx);
void HostBitmapContext_Translate(HostBitmapContext* ctx, double x, double y);
void HostBitmapContext_Scale(HostBitmapContext* ctx, double sx, double sy);
void HostBitmapContext_SetInterpolation(HostBitmapContext* ctx, int quality);

// Pixels of an image, top row first, either borrowed or held in `storage`.
// Not copyable (the pixel pointer may point into `storage`).
struct HostImage {
  HostImage() = default;
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;

  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  int rowBytes = 0;
  HostPixelFormat format = kHostPixelBGRX32;
  std::vector<unsigned char> storage;
};

// An image over the context's memory without copying it (`copy` false), or
// over a copy of it taken now (`copy` true).
bool HostImage_FromContext(const HostBitmapContext* ctx, bool copy, HostImage* out);

// Keeps the part of the image inside (left, top, width, height), image
// pixels counted from the top-left; false (image unchanged) when nothing of
// it lies inside.
bool HostImage_Crop(HostImage* image, int left, int top, int width, int height);
// The same for the rectangle with these edges (right and bottom exclusive);
// any edges, also a rectangle wider than an int can measure.
bool HostImage_CropEdges(HostImage* image, int left, int top, int right, int bottom);

// Draws the image into the rectangle (x, y, w, h) of the current user space:
// its bottom row along y, its top row along y + h. Images with alpha are
// composited over what is there; others replace it.
void HostBitmapContext_DrawImage(HostBitmapContext* ctx, double x, double y, double w, double h,
                                 const HostImage& image);

// ---- Drawing ----
// Plain scan conversion without anti-aliasing: a pixel is painted when its
// centre is covered. Fills cover centres inside the shape (rectangles
// half-open on the right and bottom). Strokes use butt ends: a centre is
// covered when it projects onto the segment (both ends included) and lies
// within half the line width of it (one side inclusive, the other not, so a
// width of n covers n rows of an axis-aligned line). Everything painted is
// clipped to the clip rectangle and blended with the colour's alpha times the
// global alpha over what is there.

void HostBitmapContext_SetFillColor(HostBitmapContext* ctx, HostColor c);
void HostBitmapContext_SetStrokeColor(HostBitmapContext* ctx, HostColor c);
void HostBitmapContext_SetLineWidth(HostBitmapContext* ctx, double width);
void HostBitmapContext_SetAlpha(HostBitmapContext* ctx, float alpha);
// Intersects the clip with the user-space rectangle (x, y, w, h).
void HostBitmapContext_ClipToRect(HostBitmapContext* ctx, double x, double y, double w, double h);

void HostBitmapContext_FillRect(HostBitmapContext* ctx, double x, double y, double w, double h);
void HostBitmapContext_StrokeRect(HostBitmapContext* ctx, double x, double y, double w, double h);
// The ellipse inscribed in the rectangle.
void HostBitmapContext_FillEllipseInRect(HostBitmapContext* ctx, double x, double y, double w,
                                         double h);
void HostBitmapContext_StrokeEllipseInRect(HostBitmapContext* ctx, double x, double y, double w,
                                           double h);
// Strokes the segments (p[0], p[1]), (p[2], p[3]), ...; an odd last point is
// ignored.
void HostBitmapContext_StrokeLineSegments(HostBitmapContext* ctx, const HostPointF* points,
                                          size_t count);

// Path building: MoveTo starts at a point, AddLineTo adds a segment from the
// current point (nothing without one). StrokePath strokes and empties the
// path; the current point is forgotten.
void HostBitmapContext_MoveToPoint(HostBitmapContext* ctx, double x, double y);
void HostBitmapContext_AddLineToPoint(HostBitmapContext* ctx, double x, double y);
void HostBitmapContext_StrokePath(HostBitmapContext* ctx);
