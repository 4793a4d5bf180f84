// Options, camera and display of a render world.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TR_GlobalIllum.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"

namespace {

// Views one time sample of a transform as 16 consecutive floats, the form the matrix routines
// take. The pointer aliases the transform, so writing through it changes the camera or attribute
// itself.
float* mat(TR_Transform& t, int sample) { return &t.mat[sample][0][0]; }

// Object-to-screen of the current attribute times the new camera-to-screen;
// then world-to-screen and its inverse, sample 0.
void updateScreenTransforms(TR_World* world) {
  // Neither world nor camera is tested here; the callers have already returned if either is null.
  TR_Camera* camera = world->camera;
  TR_matrix_invert4x4(mat(camera->cameraToScreen, 0), mat(camera->screenToCamera, 0));
  // The record's matrix is both input and output, so the multiply has to cope with aliased
  // arguments. Without a current attribute only the camera's own matrices are refreshed.
  if (TR_Attribute* record = TR_objects_attribute(world, world->currentAttribute))
    TR_matrix_mult4x4(mat(record->objectToScreen, 0), mat(camera->cameraToScreen, 0), mat(record->objectToScreen, 0));
  // Points are column vectors, with the translation in the fourth column, so the transform applied
  // first stands on the right. The product must be stored before the next line inverts it.
  TR_matrix_mult4x4(mat(camera->cameraToScreen, 0), mat(camera->worldToCamera, 0), mat(camera->worldToScreen, 0));
  TR_matrix_invert4x4(mat(camera->worldToScreen, 0), mat(camera->screenToWorld, 0));
}

char const* stringValue(void* value) { return static_cast<char const*>(value); }

}  // namespace

void TR_RiFormat(TR_World* world, int width, int height, float pixelAspectRatio) {
  // In preview mode the call is ignored as a whole, and the resolution and pixel aspect already
  // set stay in force.
  if (!world || !world->camera || world->previewMode) return;
  world->camera->rasterResolution[0] = float(width);
  world->camera->rasterResolution[1] = float(height);
  world->camera->pixelAspectRatio = pixelAspectRatio;
}

void TR_RiFrameAspectRatio(TR_World* world, float ratio) {
  if (world && world->camera) world->camera->frameAspectRatio = ratio;
}

void TR_RiCropWindow(TR_World* world, float xMin, float xMax, float yMin, float yMax) {
  // The arguments come as a pair per axis, while the rectangle takes its minimum corner first and
  // then its maximum corner.
  if (world && world->camera) world->camera->cropWindow = TR_Rect{xMin, yMin, xMax, yMax};
}

// Only stores the planes. TR_RiProjectionV reads the far plane for its matrix and
// TR_RiFinishCamera copies both into the frustum, so a change made after those calls has no effect
// on their results until they run again.
void TR_RiClipping(TR_World* world, float nearClip, float farClip) {
  if (!world || !world->camera) return;
  world->camera->nearClipping = nearClip;
  world->camera->farClipping = farClip;
}

void TR_RiDepthOfField(TR_World* world, float fStop, float focalLength, float focalDistance) {
  if (!world || !world->camera) return;
  world->camera->fStop = fStop;
  world->camera->focalLength = focalLength;
  world->camera->focalDistance = focalDistance;
  // Has to follow the three assignments, because it is given the world and not the new values.
  TR_render_keepUsableDepthOfField(world);
}

void TR_RiPixelVariance(TR_World* world, float variance) {
  if (world) world->pixelVariance = variance;
}

// The rates also size the filter kernel: TR_RiAllocPostFilter multiplies them by the filter widths
// and makes no table when either product is below one.
void TR_RiPixelSamples(TR_World* world, float x, float y) {
  if (!world) return;
  world->samplingRate[0] = x;
  world->samplingRate[1] = y;
}

void TR_RiRelativeDetail(TR_World* world, float detail) {
  if (world) world->relativeDetail = detail;
}

void TR_RiEyeSplit(TR_World* world, float split) {
  if (world) world->eyeSplit = split;
}

void TR_RiShutter(TR_World* world, float open, float close) {
  if (!world || !world->camera) return;
  // Each time is clamped to 0..1 on its own, so -0.5 is stored as 0 and 1.7 as 1. A NaN ends as 0,
  // since fmax returns its other operand.
  world->camera->shutterOpen = std::fmin(std::fmax(open, 0.0f), 1.0f);
  world->camera->shutterClose = std::fmin(std::fmax(close, 0.0f), 1.0f);
}

void TR_RiExposure(TR_World* world, float gain, float gamma) {
  if (!world) return;
  // Zero, negative and NaN values all fail the comparison and become the neutral 1.
  world->gain = gain > 0.0f ? gain : 1.0f;
  world->gamma = gamma > 0.0f ? gamma : 1.0f;
}

void TR_RiPixelFidelity(TR_World*, float) {}
void TR_RiImager(TR_World*, char const*, ...) {}
void TR_RiImagerV(TR_World*, char const*, int, char const**, void**) {}

// Scales the current camera-to-screen matrix so that the window's half extents map to 1.
// TR_RiProjectionV overwrites that matrix, so a projection set afterwards drops this scale.
void TR_RiScreenWindow(TR_World* world, float left, float right, float bottom, float top) {
  if (!world || !world->camera) return;
  TR_Camera* camera = world->camera;
  camera->screenWindow = TR_ScreenWindow{left, bottom, right, top};
  float scale[16];
  TR_matrix_build4x4IdentityMatrix(scale);
  const float halfWidth = (right - left) / 2.0f;
  const float halfHeight = (top - bottom) / 2.0f;
  // A window from -2 to 2 has a half width of 2 and gives a scale of 0.5. An empty extent would
  // divide by zero, so its axis keeps the 1 of the identity matrix.
  if (halfWidth != 0.0f) scale[0] = 1.0f / halfWidth;
  if (halfHeight != 0.0f) scale[5] = -1.0f / halfHeight;
  TR_matrix_mult4x4(mat(camera->cameraToScreen, 0), scale, mat(camera->cameraToScreen, 0));
  updateScreenTransforms(world);
}

void TR_RiProjection(TR_World* world, char const* name, ...) {
  // The macro supplies n and the two arrays from the variadic arguments. Its second argument is
  // the last named parameter, after which that list begins.
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, TR_RiProjectionV(world, name, n, TR_tokens, TR_parms));
}

// Replaces the camera-to-screen matrix and refreshes what depends on it. A name other than the two
// known ones returns before the copy, leaving the camera as it was.
void TR_RiProjectionV(TR_World* world, char const* name, int n, char const**, void** values) {
  if (!world || !world->camera || !name) return;
  TR_Camera* camera = world->camera;
  float m[16] = {0};
  if (strcmp(name, "perspective") == 0) {
    camera->projection = 1;
    // The first value is taken as the field of view whatever its token says, and is read as a
    // float. Without a value the earlier field of view stays.
    if (n > 0 && values && values[0]) camera->fov = *static_cast<float*>(values[0]);
    // The field of view is in degrees, and e is the cotangent of its half: 90 degrees gives 1, and
    // a narrower view gives a larger scale.
    const double e = 1.0 / std::tan(camera->fov / 2.0 * 0.017453292519943295);
    // Depth scaling uses the far plane alone; the near plane enters only through the frustum. With
    // the far plane at 101 the factor is 101 / 100 = 1.01.
    const float f = camera->farClipping;
    // A far plane at infinity takes the limit of f / (f - 1), which is 1:
    // computed, infinity over infinity gave a depth of no number to every
    // point, and the picture came out empty.
    const float depth = std::isinf(f) && f > 0.0f ? 1.0f : f / (f - 1.0f);
    m[0] = float(e);
    m[5] = float(e);
    m[10] = depth;
    m[14] = -depth;
  } else if (strcmp(name, "orthographic") == 0) {
    camera->projection = 2;
    // This mirrors x, which is why TR_RiFinishCamera takes absolute values when it reads the
    // scales back.
    m[0] = -1.0f;
    m[5] = m[10] = m[15] = 1.0f;
  } else {
    return;
  }
  memcpy(mat(camera->cameraToScreen, 0), m, sizeof(m));
  updateScreenTransforms(world);
}

// Derives the eye position, view direction and culling planes from cameraToWorld, viewTarget, the
// field of view, the resolution, the clipping planes and the projection. The results are copies,
// so it must run after those are set and again when one of them changes.
void TR_RiFinishCamera(TR_World* world) {
  if (!world || !world->camera) return;
  TR_Camera* camera = world->camera;
  float const* cameraToWorld = mat(camera->cameraToWorld, 0);
  // Elements 3, 7 and 11 hold the translation of camera-to-world, which is where the camera's
  // origin lies in the world.
  for (int i = 0; i < 3; ++i) camera->eyePosition[i] = cameraToWorld[i * 4 + 3];

  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = double(world->viewTarget[i]) - camera->eyePosition[i];
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // A target that coincides with the eye has no direction; it yields a zero vector instead of a
  // division by zero.
  for (int i = 0; i < 3; ++i) world->globals.viewDirection[i] = length > 0 ? float(d[i] / length) : 0.0f;

  const double h = camera->fov / 2.0 * 0.017453292519943295;
  const double width = camera->rasterResolution[0];
  const double aspect = width != 0 ? camera->rasterResolution[1] / width : 0.0;
  // The vertical half angle has the tangent aspect * tan(h), so (cos(h), v) is an unnormalised
  // normal in the y-z plane and L its length. For 90 degrees at 200 by 100, v is about 0.354 and L
  // 0.791, giving normal parts of about 0.894 in y and 0.447 in z.
  const double v = aspect * std::sin(h);
  double L = std::sqrt(v * v + std::cos(h) * std::cos(h));
  if (L == 0) L = 1;
  const float ch = float(std::cos(h)), sh = float(std::sin(h));
  // Each plane is a point and an inward normal in camera space, with the eye at the origin looking
  // along +z. The order is the two x sides, the two y sides, near, far; the orthographic case
  // below replaces the first four by index and keeps the last two.
  const TR_Plane planes[6] = {
      {{0, 0, 0}, {ch, 0, sh}},
      {{0, 0, 0}, {-ch, 0, sh}},
      {{0, 0, 0}, {0, float(-std::cos(h) / L), float(v / L)}},
      {{0, 0, 0}, {0, float(std::cos(h) / L), float(v / L)}},
      {{0, 0, camera->nearClipping}, {0, 0, 1}},
      {{0, 0, camera->farClipping}, {0, 0, -1}},
  };
  memcpy(camera->frustrum, planes, sizeof(planes));
  if (camera->projection == 2) {
    // An orthographic view is a box, not a cone from the eye: its sides are
    // the edges of the screen window in camera space (the picture's width
    // spans screen x from -1 to 1, its height as much of y as the picture's
    // shape gives). With the cone of the field of view, which such a camera
    // has no use for, whatever stood near the eye and off its axis was
    // culled though it lay in the picture.
    float const* toScreen = mat(camera->cameraToScreen, 0);
    const double sx = std::fabs(double(toScreen[0])), sy = std::fabs(double(toScreen[5]));
    if (sx > 0 && sy > 0 && std::isfinite(sx) && std::isfinite(sy)) {
      // Screen x reaches 1 at camera x = 1 / sx. With both scales 0.5 and a 200 by 100 picture, X
      // is 2 and Y is 0.5 / 0.5 = 1. A zero or non-finite scale never gets here and leaves the
      // cone planes in place.
      const float X = float(1.0 / sx), Y = float(aspect / sy);
      camera->frustrum[0] = TR_Plane{{-X, 0, 0}, {1, 0, 0}};
      camera->frustrum[1] = TR_Plane{{X, 0, 0}, {-1, 0, 0}};
      camera->frustrum[2] = TR_Plane{{0, Y, 0}, {0, -1, 0}};
      camera->frustrum[3] = TR_Plane{{0, -Y, 0}, {0, 1, 0}};
    }
  }
}

// Takes a world-to-camera matrix with its translation in the last row; the transpose moves it to
// the last column, as the rest of the camera code expects.
void TR_RiXSetCameraMatrices(TR_World* world, float const matrix[4][4]) {
  if (!world || !world->camera || !matrix) return;
  TR_Camera* camera = world->camera;
  float transposed[16];
  TR_matrix_transpose4x4(&matrix[0][0], transposed);
  // Both time samples receive the same matrix, so the camera stands still across the shutter.
  // Within a sample each product or inverse reads the one stored just before it.
  for (int s = 0; s < 2; ++s) {
    memcpy(mat(camera->worldToCamera, s), transposed, sizeof(transposed));
    TR_matrix_invert4x4(transposed, mat(camera->cameraToWorld, s));
    TR_matrix_mult4x4(mat(camera->cameraToScreen, s), mat(camera->worldToCamera, s), mat(camera->worldToScreen, s));
    TR_matrix_invert4x4(mat(camera->worldToScreen, s), mat(camera->screenToWorld, s));
  }
  // Comes last because it reads the camera-to-world matrix that the loop has just written.
  TR_RiFinishCamera(world);
}

// ---- Pixel filters ----

float TR_RiBoxFilter(float x, float y, float xWidth, float yWidth) {
  return TR_render_filter_box(x / xWidth, y / yWidth);
}
float TR_RiTriangleFilter(float x, float y, float xWidth, float yWidth) {
  return TR_render_filter_triangle(x / xWidth, y / yWidth);
}
// Passes the offset on undivided and ignores both widths, unlike the box, triangle and Gaussian
// wrappers.
float TR_RiCatmullRomFilter(float x, float y, float, float) { return TR_render_filter_catmullrom(x, y); }
float TR_RiGaussianFilter(float x, float y, float xWidth, float yWidth) {
  return TR_render_filter_gaussian(x / xWidth, y / yWidth);
}
float TR_RiSincFilter(float x, float y, float xWidth, float yWidth) {
  return TR_render_filter_sinc(x, y, xWidth, yWidth);
}
float TR_RiDiscFilter(float x, float y, float xWidth, float yWidth) {
  return TR_render_filter_disk(x / xWidth, y / yWidth);
}
float TR_RiBesselFilter(float x, float y, float xWidth, float yWidth) {
  return TR_render_filter_bessel(x / xWidth, y / yWidth);
}

// Indexed by filter kind minus one. The order must agree with the cases 1 to 5 in
// TR_RiAllocPostFilter; the disc and Bessel filters have no kind here.
const TR_filterFunc TR_filterTable[5] = {TR_RiBoxFilter, TR_RiTriangleFilter, TR_RiCatmullRomFilter,
                                         TR_RiGaussianFilter, TR_RiSincFilter};

// Records the filter only; the kernel is built by TR_RiAllocPostFilter. Widths are rounded up, so
// 1.5 becomes 2.
void TR_RiPixelFilter(TR_World* world, int kind, float xWidth, float yWidth) {
  if (!world) return;
  world->filterWidth[0] = std::ceil(xWidth);
  world->filterWidth[1] = std::ceil(yWidth);
  world->filter = kind;
  // Any other kind leaves the function pointer alone. Kind -1 calls that pointer when the kernel
  // is built, so it has to be set elsewhere.
  if (kind >= 1 && kind <= 5) world->filterFunction = TR_filterTable[kind - 1];
}

// Tells whether a bucket, with a filter margin on both sides of each axis, stays within 16,777,216
// samples. A 32 by 32 bucket with filter width 2 and rate 4 needs (32 + 4) * 4 = 144 each way, or
// 20,736. Working in double keeps huge inputs from overflowing, and a NaN product does not fit.
bool TR_BucketSamplesFit(double width, double height, float const samples[2], float const filter[2]) {
  constexpr double kMostBucketSamples = double(1 << 24);
  const double across = (width + 2.0 * filter[0]) * samples[0];
  const double down = (height + 2.0 * filter[1]) * samples[1];
  return across * down <= kMostBucketSamples;
}

void TR_RiAllocPostFilter(TR_World* world) {
  // A table that exists is kept, even if the filter, widths or rates have changed since; it must
  // be released and its pointer cleared before a new one can be built.
  if (!world || world->filterTable) return;
  // One tap per sample under the filter: width 2 at rate 4 gives 8. The product is truncated, and
  // a result below one leaves the world without a table.
  const int w = int(world->filterWidth[0] * world->samplingRate[0]);
  const int t = int(world->filterWidth[1] * world->samplingRate[1]);
  if (w <= 0 || t <= 0) return;
  float* table = static_cast<float*>(calloc(size_t(w) * size_t(t), sizeof(float)));
  if (!table) {
    TR_RiErrorPrint(world, 1, 3, "Could not allocate filter table");
    return;
  }
  const float fx = world->filterWidth[0], fy = world->filterWidth[1];
  double sum = 0;
  for (int i = 0; i < t; ++i) {
    // Distance from the kernel's centre as a fraction of its width: five taps give 0.5, 0.25, 0,
    // 0.25, 0.5. A single tap sits at the centre, where the formula would divide zero by zero.
    const float v = std::fabs(t - 1) < 1e-6f ? 0.0f : std::fabs(float(i) / float(t - 1) - 0.5f);
    for (int j = 0; j < w; ++j) {
      const float u = std::fabs(w - 1) < 1e-6f ? 0.0f : std::fabs(float(j) / float(w - 1) - 0.5f);
      float weight;
      switch (world->filter) {
        case 1: weight = TR_render_filter_box(u, v); break;
        case 2: weight = TR_render_filter_triangle(u, v); break;
        case 3: weight = TR_render_filter_catmullrom(u, v); break;
        case 4: weight = TR_render_filter_gaussian(u, v); break;
        case 5: weight = TR_render_filter_sinc(u, v, fx, fy); break;
        case -1:
          // The supplied function gets offsets scaled back by the widths, so with width 4 the rim
          // is at 2. They are absolute distances, so it never sees a negative offset.
          weight = world->filterFunction ? world->filterFunction(u * fx, v * fy, fx, fy) : 1.0f;
          break;
        // Kinds without a filter of their own weigh all samples alike.
        default: weight = 1.0f; break;
      }
      table[i * w + j] = weight;
      sum += weight;
    }
  }
  // A filter that vanishes at every tap (a narrow triangle or disc whose
  // taps all fall on its rim) weighs all samples alike rather than giving a
  // kernel of zeros and a black picture.
  if (sum != 0)
    for (int k = 0; k < w * t; ++k) table[k] = float(table[k] / sum);
  else
    for (int k = 0; k < w * t; ++k) table[k] = float(1.0 / (double(w) * double(t)));
  // Stored only once filled and normalised; from here the world holds the allocation.
  world->filterTable = table;
  world->filterTableWidth = w;
  world->filterTableHeight = t;
  // The bounds are half open and their difference is the table width. The minus applies before the
  // division, which truncates towards zero: 5 taps run from -2 up to but not including 3, and 8
  // taps from -4 to 4.
  world->filterMinX = -w / 2;
  world->filterMaxX = w - w / 2;
  world->filterMinY = -t / 2;
  world->filterMaxY = t - t / 2;
}

// ---- Quantize, display, hider ----

void TR_RiQuantize(TR_World* world, char const* name, int one, int minimum, int maximum, float dither) {
  if (!world || !name) return;
  if (strcmp(name, "rgba") == 0) {
    world->colorQuantizer = TR_Quantizer{one, minimum, maximum, dither};
    // A zero scale for colour asks for unquantized output. The flag is only ever set here, so a
    // later call with a nonzero scale does not clear it.
    if (one == 0) world->floatOutput = 1;
  } else if (strcmp(name, "z") == 0) {
    world->depthQuantizer = TR_Quantizer{one, minimum, maximum, dither};
  }
}

void TR_RiDisplay(TR_World* world, char const* name, char const* type, char const* mode, ...) {
  TR_COLLECT_AND_CALL(world, mode, TR_tokens, TR_parms, TR_RiDisplayV(world, name, type, mode, n, TR_tokens, TR_parms));
}

void TR_RiDisplayV(TR_World* world, char const* name, char const* type, char const* mode, int, char const**, void**) {
  if (!world || !name) return;
  // A leading plus names an extra output, not the picture. It fills its slot and returns before
  // the main display's name, type and mode are touched; an unknown one is ignored.
  if (name[0] == '+') {
    // The position in this list is the slot number. The loop compares all TR_EXTRA_OUTPUTS
    // entries, so raising that constant needs a new string too, or strcmp would be handed a null
    // pointer. "+N" stores "N" in slot 1.
    static char const* const kSlots[TR_EXTRA_OUTPUTS] = {"+Z", "+N", "+objectID", "+P",
                                                         "+UV", "+custom1", "+custom2", "+custom3"};
    for (int slot = 0; slot < TR_EXTRA_OUTPUTS; ++slot)
      if (strcmp(name, kSlots[slot]) == 0)
        snprintf(world->extraOutputs[slot].name, sizeof(world->extraOutputs[slot].name), "%s", name + 1);
    return;
  }
  snprintf(world->displayName, sizeof(world->displayName), "%s", name);
  // Defaults go in first, so a null or unknown type does not inherit the setting of an earlier
  // display call.
  world->displayType = 2;
  world->displayFormat = 1;
  if (type) {
    // TIFF and OpenEXR are found anywhere in the type string, while framebuffer must match in
    // full. All comparisons respect case.
    if (strstr(type, "TIFF"))
      world->displayFormat = 2;
    else if (strstr(type, "OpenEXR"))
      world->displayFormat = 1;
    else if (strcmp(type, "framebuffer") == 0)
      world->displayType = 1;
  }
  // Unlike the type, the mode has no default: a null or unknown one keeps the current value.
  if (mode) {
    if (strcmp(mode, "rgb") == 0 || strcmp(mode, "rgba") == 0) {
      world->displayMode = 1;
    } else if (strcmp(mode, "z") == 0) {
      // Mode 2 also makes TR_render_strokeBucketZ and TR_render_strokeZ return at once, so a depth
      // picture gets no ink. The change to sides is not undone by a later colour mode.
      world->displayMode = 2;
      world->sides = 2;
    } else if (strcmp(mode, "rgbz") == 0 || strcmp(mode, "rgbaz") == 0) {
      world->displayMode = 4;
    }
  }
}

void TR_RiHider(TR_World* world, char const* name, ...) {
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, TR_RiHiderV(world, name, n, TR_tokens, TR_parms));
}

void TR_RiHiderV(TR_World* world, char const* name, int n, char const** tokens, void** values) {
  if (!world || !name) return;
  // Every name except "raytrace" selects hider 0, and its parameters are not read.
  if (strcmp(name, "raytrace") != 0) {
    world->hider = 0;
    return;
  }
  world->hider = 1;
  // Only the first token is examined, and with n above zero both arrays must be non-null.
  if (n > 0 && tokens[0] && strcmp(tokens[0], "progressive") == 0 && values[0])
    world->progressive = *static_cast<uint8_t*>(values[0]);
  // Tests the stored flag, not this call's argument, so progressive mode set earlier switches
  // super-sampling off again here.
  if (world->progressive) world->superSampleRays = 0;
}

// ---- Options ----

void TR_RiOption(TR_World* world, char const* name, ...) {
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, TR_RiOptionV(world, name, n, TR_tokens, TR_parms));
}

// Two styles of group share this method. In "settings", "limits", "rayaccelerator" and
// "irradiance" only the first token counts, so each option needs its own call; the later groups
// look up every key they know. A key that is absent leaves its field alone, except where a group
// first sets defaults.
void TR_RiOptionV(TR_World* world, char const* name, int n, char const** tokens, void** values) {
  if (!world || !name) return;
  char const* first = (n > 0 && tokens) ? tokens[0] : nullptr;
  auto value = [&](char const* key) { return TR_parse_getParmFromToken(key, n, tokens, values); };
  auto firstIs = [&](char const* key) { return first && strcmp(first, key) == 0; };
  // These casts fix the type the caller's pointer must have, which can differ from the field's:
  // "gridsize" is read as a float and stored as an integer.
  auto asFloat = [](void* v) { return *static_cast<float*>(v); };
  auto asInt = [](void* v) { return *static_cast<int32_t*>(v); };
  auto asByte = [](void* v) { return *static_cast<uint8_t*>(v); };

  if (strcmp(name, "settings") == 0) {
    struct ByteKey {
      char const* key;
      uint8_t TR_World::*field;
    };
    // Byte options differ only in key and target field, so another one needs just a row here.
    static const ByteKey kBytes[] = {
        {"allowDisplacement", &TR_World::allowDisplacement}, {"addOutlines", &TR_World::addOutlines},
        {"shadowOnlyRender", &TR_World::shadowOnlyRender},   {"giOnlyRender", &TR_World::giOnlyRender},
        {"superSampleRays", &TR_World::superSampleRays},     {"occlusionCulling", &TR_World::occlusionCulling},
    };
    for (ByteKey const& key : kBytes)
      if (firstIs(key.key))
        if (void* v = value(key.key)) world->*key.field = asByte(v);
    if (firstIs("numThreads"))
      if (void* v = value("numThreads")) {
        // Per-thread node caches have 32 slots.
        const int threads = asInt(v);
        world->numThreads = threads > TR_MAX_THREADS ? TR_MAX_THREADS : threads;
      }
  } else if (strcmp(name, "limits") == 0) {
    if (firstIs("bucketsize"))
      if (void* v = value("bucketsize")) {
        // The value points to two consecutive 32-bit integers, the bucket's x and y size.
        world->bucketSize[0] = float(static_cast<int32_t*>(v)[0]);
        world->bucketSize[1] = float(static_cast<int32_t*>(v)[1]);
      }
    if (firstIs("gridsize"))
      if (void* v = value("gridsize")) world->gridSize = int32_t(asFloat(v));
    if (firstIs("maxraydepth"))
      if (void* v = value("maxraydepth")) world->maxRayDepth = asInt(v);
  } else if (strcmp(name, "rayaccelerator") == 0) {
    static char const* const kNames[] = {"none", "voxel", "hbvo", "kdtree", "embree"};
    // An unrecognised name ends with accelerator 0 and boundPhase 1. An explicit "none" also gives
    // accelerator 0 but clears boundPhase, so the two cases differ.
    world->rayAccelerator = 0;
    world->boundPhase = 1;
    for (int i = 0; i < 5; ++i)
      if (firstIs(kNames[i])) {
        // The list position is the stored number, so reordering the names would select other
        // accelerators.
        world->rayAccelerator = i;
        world->boundPhase = 0;
      }
  } else if (strcmp(name, "irradiance") == 0) {
    // Error bounds under 0.01 become exactly 0: 0.005 is stored as 0, while 0.02 is kept.
    auto errorBound = [](float f) { return f < 0.01f ? 0.0f : f; };
    if (firstIs("maxAOError"))
      if (void* v = value("maxAOError")) world->maxAOError = errorBound(asFloat(v));
    if (firstIs("maxError"))
      if (void* v = value("maxError")) world->maxError = errorBound(asFloat(v));
    if (firstIs("minSize"))
      if (void* v = value("minSize")) world->minIrradianceSampleSize = asFloat(v);
    if (firstIs("maxSize"))
      if (void* v = value("maxSize")) world->maxIrradianceSampleSize = asFloat(v);
    if (firstIs("nSamples"))
      if (void* v = value("nSamples")) world->giSamples = TR_wholeCount(asFloat(v), INT_MAX);
    if (firstIs("depth"))
      if (void* v = value("depth")) world->giMaxDepth = TR_wholeCount(asFloat(v), INT_MAX);
    if (firstIs("strength"))
      if (void* v = value("strength")) world->giStrength = asFloat(v);
    if (firstIs("prepass"))
      if (void* v = value("prepass")) world->isPrepass = asInt(v);
    if (firstIs("cachefile"))
      if (void* v = value("cachefile"))
        snprintf(world->irradianceCacheFile, sizeof(world->irradianceCacheFile), "%s", stringValue(v));
    if (firstIs("shadingpointsfile"))
      if (void* v = value("shadingpointsfile"))
        snprintf(world->pointCloudFile, sizeof(world->pointCloudFile), "%s", stringValue(v));
  } else if (strcmp(name, "tonemapper") == 0) {
    if (void* v = value("type")) world->toneMapper = asInt(v);
    if (void* v = value("gain")) world->toneGain = asFloat(v);
    if (void* v = value("exposure")) world->toneExposure = asFloat(v);
  } else if (strcmp(name, "outlines") == 0) {
    // Naming this group is enough to turn outlines on, and TR_render_strokeZ draws nothing without
    // the flag. All brush settings return to defaults first, so a call that gives only "minsize"
    // discards an earlier "maxsize" or colour.
    world->addOutlines = 1;
    world->minBrushSize = 2.0f;
    world->maxBrushSize = 6.0f;
    world->brushVarianceScale = 8.0f;
    world->brushJitter = 0.5f;
    world->brushColor[0] = world->brushColor[1] = world->brushColor[2] = 0;
    if (void* v = value("minsize")) world->minBrushSize = asFloat(v);
    if (void* v = value("maxsize")) world->maxBrushSize = asFloat(v);
    if (void* v = value("variancescale")) world->brushVarianceScale = asFloat(v);
    if (void* v = value("jitter")) world->brushJitter = asFloat(v);
    if (void* v = value("color")) {
      float const* c = static_cast<float*>(v);
      // Components must lie in 0 to 1, because the narrowing to a byte wraps instead of clamping.
      // The fraction is dropped, so 0.5 gives 127. TR_render_strokeZ blends component 0 into the
      // third byte of a pixel and component 2 into the first.
      for (int i = 0; i < 3; ++i) world->brushColor[i] = uint8_t(int(c[i] * 255.0f));
    }
  } else if (strcmp(name, "edgedetection") == 0) {
    if (void* v = value("zLines")) world->zOutlines = asByte(v);
  }
}
