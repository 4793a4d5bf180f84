// Options, camera, display, hider and pixel filters.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ScanlineTestWorld.h"
#include "TR_Matrix.h"
#include "TR_Pipeline.h"

using scanlinetest::Printed;
using scanlinetest::WorldTest;

namespace {

// Checks how option calls turn their arguments into world and camera state, and what that state
// then gives: projection matrices, culling planes and the table of pixel filter weights. Most
// tests make a call and read the fields it wrote, often with an unknown name or an out-of-range
// value to show what is kept, held to a limit or ignored. Tests with several cases reuse one
// world, so earlier cases can leave state behind, and some reset a field first. Camera planes are
// read after the camera is finished, and filter tables are built after the sample rate and filter
// are set.
class Options : public WorldTest {};

TEST_F(Options, StoredCameraValues) {
  TR_RiFormat(world, 800, 600, 1.5f);
  // The order is left, right, top, bottom, while the checks below read left, top, right, bottom.
  TR_RiCropWindow(world, 0.1f, 0.9f, 0.2f, 0.8f);
  TR_RiClipping(world, 0.5f, 500.0f);
  TR_RiDepthOfField(world, 8.0f, 0.05f, 10.0f);
  TR_RiPixelSamples(world, 4, 2);
  TR_Camera const& camera = *world->camera;
  EXPECT_FLOAT_EQ(camera.rasterResolution[0], 800.0f);
  EXPECT_FLOAT_EQ(camera.pixelAspectRatio, 1.5f);
  EXPECT_FLOAT_EQ(camera.cropWindow.left, 0.1f);
  EXPECT_FLOAT_EQ(camera.cropWindow.top, 0.2f);
  EXPECT_FLOAT_EQ(camera.cropWindow.right, 0.9f);
  EXPECT_FLOAT_EQ(camera.cropWindow.bottom, 0.8f);
  EXPECT_FLOAT_EQ(camera.farClipping, 500.0f);
  EXPECT_FLOAT_EQ(camera.focalDistance, 10.0f);
  EXPECT_FLOAT_EQ(world->samplingRate[1], 2.0f);
  // Preview worlds keep their format.
  world->previewMode = 1;
  TR_RiFormat(world, 10, 10, 1.0f);
  EXPECT_FLOAT_EQ(camera.rasterResolution[0], 800.0f);
}

// A lens without an opening, with a negative one or one of no number, or
// focused at its own focal length gives no circle of confusion a render
// could draw: the camera is left a pinhole with a warning. Lens values
// that can be drawn are kept as given, without a word.
TEST_F(Options, DepthOfFieldNoLensCanGiveLeavesAPinholeCamera) {
  const struct {
    float fStop, focalLength, focalDistance;
    // True when the given f-stop is stored, false when the camera must end with the pinhole value
    // and a warning.
    bool kept;
  } cases[] = {
      {8.0f, 0.05f, 10.0f, true},     {2.0f, 1.0f, 3.0f, true},        {1.0f, 1.0f, 0.0f, true},
      {2.0f, 0.0f, 3.0f, true},       {0.0f, 0.0f, 0.0f, true},        {100000.0f, 1.0f, 1.0f, true},
      {0.0f, 1.0f, 3.0f, false},      {-2.0f, 1.0f, 3.0f, false},      {NAN, 1.0f, 3.0f, false},
      {2.0f, 1.0f, 1.0f, false},      {2.0f, 0.05f, 0.05f, false},     {1e-45f, 1.0f, 3.0f, false},
      {2.0f, 1e38f, 3.0f, true},      {2.0f, 3e38f, 3.0f, false},      {2.0f, NAN, 3.0f, false},
      {2.0f, 1.0f, INFINITY, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "f-stop " << c.fStop << ", focal length " << c.focalLength
                                    << ", focal distance " << c.focalDistance);
    // Each case starts from the pinhole f-stop, since a lens kept from the case before would
    // otherwise show up in a refused one. The printed text is cleared for the same reason.
    world->camera->fStop = 100000.0f;
    Printed().clear();
    TR_RiDepthOfField(world, c.fStop, c.focalLength, c.focalDistance);
    TR_Camera const& camera = *world->camera;
    if (c.kept)
      EXPECT_FLOAT_EQ(camera.fStop, c.fStop);
    else
      EXPECT_EQ(camera.fStop, 100000.0f);
    EXPECT_EQ(Printed().find("Depth of field no lens can give is ignored") == std::string::npos, c.kept) << Printed();
    // The focal length is stored even when the lens is refused, as with 3e38. NaN is left out
    // because it never compares equal to itself.
    if (!std::isnan(c.focalLength)) {
      EXPECT_EQ(camera.focalLength, c.focalLength);
    }
    // Kept or refused, the stored lens must give a finite circle at all of these depths, from
    // close to the eye out to 1e30.
    for (float depth : {0.5f, 1.0f, 3.0f, 1e30f}) EXPECT_TRUE(std::isfinite(TR_render_calculateCoC(world, depth)));
  }
}

TEST_F(Options, ShutterAndExposureAreKeptInRange) {
  TR_RiShutter(world, -0.5f, 1.5f);
  EXPECT_FLOAT_EQ(world->camera->shutterOpen, 0.0f);
  EXPECT_FLOAT_EQ(world->camera->shutterClose, 1.0f);
  // A gain of zero and a negative gamma are both replaced by 1.
  TR_RiExposure(world, 0.0f, -2.0f);
  EXPECT_FLOAT_EQ(world->gain, 1.0f);
  EXPECT_FLOAT_EQ(world->gamma, 1.0f);
  TR_RiExposure(world, 2.0f, 2.2f);
  EXPECT_FLOAT_EQ(world->gain, 2.0f);
  EXPECT_FLOAT_EQ(world->gamma, 2.2f);
}

TEST_F(Options, PixelFilterRoundsWidthsUp) {
  // The width 1.2 is raised to the next whole pixel, 2, and a width that is already whole stays as
  // it is.
  TR_RiPixelFilter(world, 1, 1.2f, 2.0f);
  EXPECT_FLOAT_EQ(world->filterWidth[0], 2.0f);
  EXPECT_FLOAT_EQ(world->filterWidth[1], 2.0f);
  EXPECT_EQ(world->filter, 1);
  EXPECT_EQ(world->filterFunction, &TR_RiBoxFilter);
  // The kind is stored as given even though the function is still the box filter, so the two
  // fields need not name the same filter.
  TR_RiPixelFilter(world, 7, 1.0f, 1.0f);
  EXPECT_EQ(world->filter, 7);
  EXPECT_EQ(world->filterFunction, &TR_RiBoxFilter);
}

TEST_F(Options, SettingsKeysAreReadOnlyAsTheFirstToken) {
  // A request for 64 threads is held to 32, while 4 is within the limit and passes unchanged.
  int threads = 64;
  TR_RiOption(world, "settings", "numThreads", &threads, nullptr);
  EXPECT_EQ(world->numThreads, 32);
  threads = 4;
  TR_RiOption(world, "settings", "numThreads", &threads, nullptr);
  EXPECT_EQ(world->numThreads, 4);
  uint8_t on = 1, off = 0;
  // Two tokens go into one call and only the first takes effect: addOutlines stays 0 although its
  // value is 1.
  TR_RiOption(world, "settings", "shadowOnlyRender", &on, "addOutlines", &on, nullptr);
  EXPECT_EQ(world->shadowOnlyRender, 1);
  EXPECT_EQ(world->addOutlines, 0);
  TR_RiOption(world, "settings", "allowDisplacement", &off, nullptr);
  EXPECT_EQ(world->allowDisplacement, 0);
}

TEST_F(Options, LimitsAndIrradianceKeys) {
  // The bucket size is passed as ints but stored as floats, whereas the grid size below is passed
  // as a float and cut to an int, 100.7 giving 100.
  int bucket[2] = {16, 24};
  TR_RiOption(world, "limits", "bucketsize", bucket, nullptr);
  EXPECT_FLOAT_EQ(world->bucketSize[0], 16.0f);
  EXPECT_FLOAT_EQ(world->bucketSize[1], 24.0f);
  float grid = 100.7f;
  TR_RiOption(world, "limits", "gridsize", &grid, nullptr);
  EXPECT_EQ(world->gridSize, 100);
  // A maxError of 0.005 is stored as 0, while the larger maxAOError is kept. The sample count is
  // cut rather than rounded, so 64.9 gives 64.
  float tiny = 0.005f, error = 0.5f, samples = 64.9f;
  TR_RiOption(world, "irradiance", "maxError", &tiny, nullptr);
  EXPECT_FLOAT_EQ(world->maxError, 0.0f);
  TR_RiOption(world, "irradiance", "maxAOError", &error, nullptr);
  EXPECT_FLOAT_EQ(world->maxAOError, 0.5f);
  TR_RiOption(world, "irradiance", "nSamples", &samples, nullptr);
  EXPECT_EQ(world->giSamples, 64);
  // No number and negatives count as none; a huge value stays the largest
  // count (the frame then holds it to its limit) instead of an undefined one.
  struct Case {
    float value;
    int kept;
  } const counts[] = {{std::nanf(""), 0}, {-5.0f, 0}, {7.5f, 7}, {1e30f, 2147483647}};
  // Both keys turn a float into an int count and must agree on each case. 1e30 does not fit an
  // int, and converting it directly would be undefined in C++.
  for (Case const& c : counts) {
    float v = c.value;
    TR_RiOption(world, "irradiance", "nSamples", &v, nullptr);
    EXPECT_EQ(world->giSamples, c.kept) << c.value;
    TR_RiOption(world, "irradiance", "depth", &v, nullptr);
    EXPECT_EQ(world->giMaxDepth, c.kept) << c.value;
  }
  char file[] = "/tmp/cache.irr";
  TR_RiOption(world, "irradiance", "cachefile", file, nullptr);
  EXPECT_STREQ(world->irradianceCacheFile, "/tmp/cache.irr");
  int prepass = 3;
  TR_RiOption(world, "irradiance", "prepass", &prepass, nullptr);
  EXPECT_EQ(world->isPrepass, 3);
}

TEST_F(Options, RayAcceleratorNames) {
  struct Case {
    char const* name;
    int kind;
    int boundPhase;
  } cases[] = {{"none", 0, 0}, {"voxel", 1, 0}, {"hbvo", 2, 0}, {"kdtree", 3, 0}, {"embree", 4, 0}, {"bvh", 0, 1}};
  char dummy[] = "";
  // The kind follows from the token's name, since the value passed is the same in each case. "bvh"
  // comes after "embree", so it also shows that rayAccelerator goes from 4 back to 0 when
  // boundPhase is set.
  for (Case const& c : cases) {
    TR_RiOption(world, "rayaccelerator", c.name, dummy, nullptr);
    EXPECT_EQ(world->rayAccelerator, c.kind) << c.name;
    EXPECT_EQ(world->boundPhase, c.boundPhase) << c.name;
  }
}

TEST_F(Options, OutlinesSetBrushDefaultsThenTokens) {
  float maxSize = 9.0f;
  float colour[3] = {1.0f, 0.5f, 0.0f};
  // The minimum size 2 and the variance scale 8 checked below are not passed here: the call sets
  // them itself, then the tokens replace the values they name, such as the maximum 9.
  TR_RiOption(world, "outlines", "color", colour, "maxsize", &maxSize, nullptr);
  EXPECT_EQ(world->addOutlines, 1);
  EXPECT_FLOAT_EQ(world->minBrushSize, 2.0f);
  EXPECT_FLOAT_EQ(world->maxBrushSize, 9.0f);
  EXPECT_FLOAT_EQ(world->brushVarianceScale, 8.0f);
  EXPECT_EQ(world->brushColor[0], 255);
  // 0.5 * 255 is 127.5, and the fraction is cut off.
  EXPECT_EQ(world->brushColor[1], 127);
  EXPECT_EQ(world->brushColor[2], 0);
  int type = 2;
  float gain = 1.5f;
  // Here the second token is read too, unlike in the "settings" category.
  TR_RiOption(world, "tonemapper", "gain", &gain, "type", &type, nullptr);
  EXPECT_EQ(world->toneMapper, 2);
  EXPECT_FLOAT_EQ(world->toneGain, 1.5f);
}

TEST_F(Options, DisplayNamesTypesAndModes) {
  // A leading plus sends the call to an extra output chosen by name, "UV" being slot 4. The main
  // display keeps its own name and type.
  TR_RiDisplay(world, "+UV", "file", "rgba", nullptr);
  EXPECT_STREQ(world->extraOutputs[4].name, "UV");
  EXPECT_STREQ(world->displayName, "Untitled");
  EXPECT_EQ(world->displayType, 1);
  TR_RiDisplay(world, "+unknown", "file", "rgba", nullptr);
  for (int slot = 0; slot < TR_EXTRA_OUTPUTS; ++slot) {
    // Slot 4 still holds the name from the call above. The other slots must be blank, which shows
    // that an unknown output name claims none.
    if (slot == 4) continue;
    EXPECT_STREQ(world->extraOutputs[slot].name, "");
  }

  struct Case {
    char const* type;
    char const* mode;
    int displayType, format, displayMode;
  } cases[] = {
      {"file", "rgba", 2, 1, 1},         {"TIFF", "rgb", 2, 2, 1},        {"framebuffer", "rgbz", 1, 1, 4},
      {"my OpenEXR", "rgbaz", 2, 1, 4},  {"file", "cmyk", 2, 1, 4},
  };
  // The type is matched loosely: "TIFF" in capitals and "my OpenEXR" with a word in front both
  // count as file output, type 2. The unknown mode "cmyk" ends with the same format 1 and mode 4
  // as the case before it.
  for (Case const& c : cases) {
    TR_RiDisplay(world, "out.exr", c.type, c.mode, nullptr);
    EXPECT_STREQ(world->displayName, "out.exr");
    EXPECT_EQ(world->displayType, c.displayType) << c.type;
    EXPECT_EQ(world->displayFormat, c.format) << c.type;
    EXPECT_EQ(world->displayMode, c.displayMode) << c.mode;
  }
  TR_RiDisplay(world, "depth.z", "file", "z", nullptr);
  EXPECT_EQ(world->displayMode, 2);
  EXPECT_EQ(world->sides, 2);
}

TEST_F(Options, HiderRaytraceWithProgressive) {
  uint8_t on = 1;
  TR_RiHider(world, "raytrace", "progressive", &on, nullptr);
  EXPECT_EQ(world->hider, 1);
  EXPECT_EQ(world->progressive, 1);
  EXPECT_EQ(world->superSampleRays, 0);
  TR_RiHider(world, "hidden", nullptr);
  EXPECT_EQ(world->hider, 0);
}

TEST_F(Options, QuantizeNames) {
  // Zeros for one, minimum and maximum select float output, and the dither amplitude is still
  // stored.
  TR_RiQuantize(world, "rgba", 0, 0, 0, 0.5f);
  EXPECT_EQ(world->floatOutput, 1);
  EXPECT_FLOAT_EQ(world->colorQuantizer.ditherAmplitude, 0.5f);
  TR_RiQuantize(world, "z", 1, 2, 3, 0.0f);
  EXPECT_EQ(world->depthQuantizer.maximum, 3);
  // An unknown name must not reach the colour quantizer, whose value for one stays 0 instead of
  // becoming 9.
  TR_RiQuantize(world, "other", 9, 9, 9, 9.0f);
  EXPECT_EQ(world->colorQuantizer.one, 0);
}

TEST_F(Options, PerspectiveProjectionUsesFarClippingOnly) {
  float fov = 90.0f;
  TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
  TR_Camera const& camera = *world->camera;
  EXPECT_EQ(camera.projection, 1);
  EXPECT_FLOAT_EQ(camera.fov, 90.0f);
  // With a field of view of 90 degrees the x scale is 1 / tan(45) = 1. The depth terms have the
  // usual form f / (f - n) and -n * f / (f - n) with n = 1, so the camera's near clipping distance
  // plays no part in them.
  const float f = camera.farClipping;
  EXPECT_NEAR(camera.cameraToScreen.mat[0][0][0], 1.0f, 1e-6);
  EXPECT_NEAR(camera.cameraToScreen.mat[0][2][2], f / (f - 1), 1e-6);
  EXPECT_NEAR(camera.cameraToScreen.mat[0][3][2], -f / (f - 1), 1e-6);
  EXPECT_FLOAT_EQ(camera.cameraToScreen.mat[0][3][3], 0.0f);
  TR_RiProjection(world, "orthographic", nullptr);
  EXPECT_EQ(camera.projection, 2);
  EXPECT_FLOAT_EQ(camera.cameraToScreen.mat[0][0][0], -1.0f);
  // A scale of -1 is its own inverse, so both directions hold the same value.
  EXPECT_FLOAT_EQ(camera.screenToCamera.mat[0][0][0], -1.0f);
  // An unknown projection name leaves the orthographic projection in place.
  TR_RiProjection(world, "fisheye", nullptr);
  EXPECT_EQ(camera.projection, 2);
}

TEST_F(Options, ScreenWindowScalesCameraToScreen) {
  // The x scale is 2 / (2 - -2) = 0.5. The y scale is 2 / (1 - -1) = 1 with its sign turned,
  // giving -1. The call must also refresh the matrices built from this one, including the inverse
  // and the current record's objectToScreen.
  TR_RiScreenWindow(world, -2.0f, 2.0f, -1.0f, 1.0f);
  TR_Camera const& camera = *world->camera;
  EXPECT_FLOAT_EQ(camera.screenWindow.right, 2.0f);
  EXPECT_FLOAT_EQ(camera.cameraToScreen.mat[0][0][0], 0.5f);
  EXPECT_FLOAT_EQ(camera.cameraToScreen.mat[0][1][1], -1.0f);
  EXPECT_FLOAT_EQ(camera.worldToScreen.mat[0][0][0], 0.5f);
  EXPECT_FLOAT_EQ(camera.screenToWorld.mat[0][0][0], 2.0f);
  EXPECT_FLOAT_EQ(Current()->objectToScreen.mat[0][1][1], -1.0f);
}

TEST_F(Options, CameraMatricesGiveEyeViewAndFrustum) {
  // Row-vector layout: the camera sits at (0, 0, -10) looking down +z.
  const float worldToCamera[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 10, 1}};
  // The target lies on the far side of the origin from the eye, so the direction from z = -10 to z
  // = 5 has length 15 and is normalised to +1.
  world->viewTarget[2] = 5.0f;
  TR_RiXSetCameraMatrices(world, worldToCamera);
  TR_Camera const& camera = *world->camera;
  // Reading sample 1 shows that the matrix is written to both motion samples. The offset 10 moves
  // from the last row to the last column.
  EXPECT_FLOAT_EQ(camera.worldToCamera.mat[1][2][3], 10.0f);
  EXPECT_FLOAT_EQ(camera.eyePosition[2], -10.0f);
  EXPECT_FLOAT_EQ(world->globals.viewDirection[2], 1.0f);
  // Half of the 60 degree field of view. Planes 0 and 1 are the two sides, with normals that
  // mirror each other in x.
  const float h = 30.0f * float(M_PI) / 180.0f;
  EXPECT_NEAR(camera.frustrum[0].N[0], std::cos(h), 1e-6);
  EXPECT_NEAR(camera.frustrum[1].N[0], -std::cos(h), 1e-6);
  // The vertical opening is 0.75 times the horizontal one, so v = 0.75 * 0.5 = 0.375. With cos(h)
  // = 0.866, L is about 0.944, and dividing by it brings the normals of planes 2 and 3 back to
  // unit length.
  const float v = 0.75f * std::sin(h), L = std::sqrt(v * v + std::cos(h) * std::cos(h));
  EXPECT_NEAR(camera.frustrum[2].N[1], -std::cos(h) / L, 1e-6);
  EXPECT_NEAR(camera.frustrum[3].N[2], v / L, 1e-6);
  EXPECT_FLOAT_EQ(camera.frustrum[5].P[2], camera.farClipping);
  EXPECT_FLOAT_EQ(camera.frustrum[4].N[2], 1.0f);
  // Eye and target together give the zero view vector.
  world->viewTarget[2] = -10.0f;
  // The distance from eye to target is now 0, and dividing by it to normalise would give NaN
  // instead of a zero vector.
  TR_RiFinishCamera(world);
  EXPECT_FLOAT_EQ(world->globals.viewDirection[2], 0.0f);
}

// Whether a camera-space point lies on the inner side of all six frustum
// planes, the ones objects are culled by.
bool InsideFrustum(TR_Camera const& camera, float x, float y, float z) {
  const float p[3] = {x, y, z};
  for (const TR_Plane& plane : camera.frustrum) {
    // The signed distance from the plane along its normal. Normals point into the view, so a
    // negative distance is outside, and a point exactly on a plane counts as inside.
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (double(p[k]) - plane.P[k]) * plane.N[k];
    if (d < 0) return false;
  }
  return true;
}

// An orthographic view is the box its screen window spans, however near the
// eye: a point just in front of the eye and well off the axis is in the
// picture and inside the planes, one past the window's edge is not. Before,
// the planes were the cone of the field of view the camera keeps from
// before (60 degrees), and what stood near such a camera off its axis was
// culled from a picture it lay in. A perspective view keeps its cone.
TEST_F(Options, AnOrthographicViewIsCulledToItsWindowNotToACone) {
  TR_RiFormat(world, 160, 120, 1.0f);
  TR_RiClipping(world, 5.16f, 1032000.0f);
  TR_RiProjection(world, "orthographic", nullptr);
  TR_RiScreenWindow(world, -516.0f, 516.0f, -516.0f, 516.0f);
  // The planes are read only after this call, when format, clipping, projection and window are all
  // set.
  TR_RiFinishCamera(world);
  TR_Camera const& camera = *world->camera;
  // The picture spans x from -516 to 516 and, at 160 x 120, y from -387 to 387.
  const struct {
    float x, y, z;
    bool inside;
    const char* where;
  } points[] = {
      {400, 0, 100, true, "near the eye, right of the axis"},
      {-500, 380, 10, true, "near the eye, by the top left corner"},
      {0, -300, 900000, true, "far off, below the axis"},
      {530, 0, 100, false, "right of the window"},
      {0, 400, 100, false, "above the window"},
      {0, 0, 1, false, "before the near plane"},
  };
  // The point at y = 400 lies within the window's 516 but beyond 387, which shows that the
  // picture's shape limits the vertical range. The depths 10 and 1 fall on either side of the near
  // distance 5.16.
  for (const auto& p : points) EXPECT_EQ(InsideFrustum(camera, p.x, p.y, p.z), p.inside) << p.where;

  float fov = 90.0f;
  TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
  TR_RiFinishCamera(world);
  // At 90 degrees the cone is as wide to each side as it is deep, so at z = 100 it reaches x =
  // 100: 400 is out and 90 is in. The screen window set above would have let 400 through.
  EXPECT_FALSE(InsideFrustum(camera, 400, 0, 100)) << "outside the perspective cone";
  EXPECT_TRUE(InsideFrustum(camera, 90, 0, 100)) << "inside the perspective cone";
}

// ---- Filters ----

TEST(PixelFilters, WeightsOfTheBuiltInFilters) {
  // Widths are full widths, so 2 reaches 1 to each side of the centre: 0.9 is inside and 1.1 is
  // not.
  EXPECT_FLOAT_EQ(TR_RiBoxFilter(0.9f, 0.0f, 2.0f, 2.0f), 1.0f);
  EXPECT_FLOAT_EQ(TR_RiBoxFilter(1.1f, 0.0f, 2.0f, 2.0f), 0.0f);
  // The expected weight is 0.3, not the product (1 - 0.4) * (1 - 0.2) = 0.48.
  EXPECT_FLOAT_EQ(TR_RiTriangleFilter(0.4f, 0.2f, 2.0f, 2.0f), 0.3f);
  EXPECT_FLOAT_EQ(TR_RiCatmullRomFilter(0.0f, 0.0f, 2.0f, 2.0f), 1.0f);
  // The outer piece of the cubic at distance 1.5 gives -1.6875 + 5.625 - 6 + 2 = -0.0625, a
  // negative lobe. The distance is past half the width, so this filter's reach of 2 does not come
  // from the width passed.
  EXPECT_FLOAT_EQ(TR_RiCatmullRomFilter(1.5f, 0.0f, 2.0f, 2.0f), -0.5f * 3.375f + 2.5f * 2.25f - 6.0f + 2.0f);
  EXPECT_FLOAT_EQ(TR_RiCatmullRomFilter(2.0f, 0.0f, 2.0f, 2.0f), 0.0f);
  EXPECT_FLOAT_EQ(TR_RiGaussianFilter(0.0f, 0.0f, 2.0f, 2.0f), 1.0f);
  // sin(x) / x is 0 / 0 at the centre, where the filter has to return the limit 1.
  EXPECT_FLOAT_EQ(TR_RiSincFilter(0.0f, 0.0f, 2.0f, 2.0f), 1.0f);
  // The radius is 0.5. The point (0.4, 0.4) is about 0.57 from the centre and outside, though each
  // coordinate alone is within 0.5, while (0.2, 0.2) is about 0.28 away.
  EXPECT_FLOAT_EQ(TR_RiDiscFilter(0.4f, 0.4f, 1.0f, 1.0f), 0.0f);
  EXPECT_FLOAT_EQ(TR_RiDiscFilter(0.2f, 0.2f, 1.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(TR_RiBesselFilter(0.0f, 0.0f, 1.0f, 1.0f), 3.1415927f);  // the centre tap is the peak
  EXPECT_FLOAT_EQ(TR_RiBesselFilter(0.5f, 0.0f, 1.0f, 1.0f), 0.0f);
}

class FilterTable : public WorldTest {};

TEST_F(FilterTable, ASingleCellHoldsWeightOne) {
  TR_RiPixelSamples(world, 1, 1);
  TR_RiPixelFilter(world, 5, 1.0f, 1.0f);
  // The table's size comes from the sample rate and filter width, so both are set first. One
  // sample times one pixel gives a single cell, and the range from 0 to 1 excludes its upper end.
  TR_RiAllocPostFilter(world);
  ASSERT_NE(world->filterTable, nullptr);
  EXPECT_EQ(world->filterTableWidth, 1);
  EXPECT_FLOAT_EQ(world->filterTable[0], 1.0f);
  EXPECT_EQ(world->filterMinX, 0);
  EXPECT_EQ(world->filterMaxX, 1);
}

TEST_F(FilterTable, WeightsAreNormalisedAndSymmetric) {
  for (int kind : {1, 2, 3, 4, 5}) {
    // An existing table is never rebuilt, so without freeing it and clearing the pointer the later
    // kinds would be checked against the first kind's weights.
    free(world->filterTable);
    world->filterTable = nullptr;
    TR_RiPixelFilter(world, kind, 2.0f, 2.0f);
    TR_RiAllocPostFilter(world);
    ASSERT_NE(world->filterTable, nullptr);
    // Two pixels at three samples each give six taps a side, numbered from -3 up to but not
    // including 3, and 36 cells in all.
    EXPECT_EQ(world->filterTableWidth, 6);
    EXPECT_EQ(world->filterMinX, -3);
    EXPECT_EQ(world->filterMaxX, 3);
    double sum = 0;
    for (int i = 0; i < 36; ++i) sum += world->filterTable[i];
    EXPECT_NEAR(sum, 1.0, 1e-5) << kind;
    // The first and last cells are opposite corners of the kernel, equally far from its centre.
    EXPECT_FLOAT_EQ(world->filterTable[0], world->filterTable[35]) << kind;
  }
  // A table that exists is kept.
  float* table = world->filterTable;
  TR_RiAllocPostFilter(world);
  EXPECT_EQ(world->filterTable, table);
}

// A filter that is zero at every tap of a small kernel (a triangle or a disc
// one pixel wide over two samples a side, whose taps all lie on the rim) must
// still give weights that sum to one, or the picture comes out black.
TEST_F(FilterTable, KernelsWhoseTapsAllLieOnTheRimStillSumToOne) {
  struct Case {
    char const* what;
    // A kind of -1 goes with a function set by hand; nullptr keeps the one the kind selects.
    int kind;
    TR_filterFunc function;
  } const cases[] = {
      {"triangle", 2, nullptr},
      {"disc", -1, TR_RiDiscFilter},
      {"Bessel", -1, TR_RiBesselFilter},
      {"box", 1, nullptr},
  };
  TR_RiPixelSamples(world, 2, 2);
  for (auto const& c : cases) {
    free(world->filterTable);
    world->filterTable = nullptr;
    TR_RiPixelFilter(world, c.kind, 1.0f, 1.0f);
    // This has to follow TR_RiPixelFilter, which sets filterFunction itself, and come before the
    // table is built from it.
    if (c.function) world->filterFunction = c.function;
    TR_RiAllocPostFilter(world);
    ASSERT_NE(world->filterTable, nullptr) << c.what;
    ASSERT_EQ(world->filterTableWidth * world->filterTableHeight, 4) << c.what;
    // One pixel at two samples a side has 2 * 2 = 4 taps. Equal weights that sum to one are 1 / 4
    // each, the same result the box filter gives.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(world->filterTable[i], 0.25f) << c.what << " tap " << i;
  }
}

TEST(Matrices, ProductInverseAndTranspose) {
  // The matrix is upper triangular with 1, 1, 2, 1 on its diagonal, so its determinant is 2 and an
  // inverse exists.
  const float a[16] = {1, 2, 0, 3, 0, 1, 0, 4, 0, 0, 2, 5, 0, 0, 0, 1};
  float inverse[16], product[16];
  ASSERT_EQ(TR_matrix_invert4x4(a, inverse), 1);
  TR_matrix_mult4x4(a, inverse, product);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], TR_IdentityMatrix[i], 1e-6) << i;
  float singular[16] = {0};
  // The 7 is a marker: a failed inversion returns 0 and must leave the output array as it was.
  float untouched[16] = {7};
  EXPECT_EQ(TR_matrix_invert4x4(singular, untouched), 0);
  EXPECT_FLOAT_EQ(untouched[0], 7.0f);
  float t[16];
  TR_matrix_transpose4x4(a, t);
  // The element in row 0, column 3 moves to row 3, column 0.
  EXPECT_FLOAT_EQ(t[3 * 4 + 0], 3.0f);
  // The first element of the second row is 1, so the customary factor of one half is already
  // multiplied into the basis; without it the entry would be 2.
  EXPECT_FLOAT_EQ(TR_BasisMatrix_CatmullRom[4], 1.0f);
}

}  // namespace
