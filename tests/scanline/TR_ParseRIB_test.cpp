// The text stream reader: statements drive the render API, options and
// preview mode, motion samples, geometry lists and their refusals, the
// token/value conversion, and a small stream rendered to an image.

#include "TR_ParseRIB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FrameCapture.h"
#include "ScanlineTestWorld.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Records.h"

namespace {

using scanlinetest::Printed;

class ParseRIB : public scanlinetest::WorldTest {
 protected:
  // Reads text as a stream into the world.
  int Parse(const std::string& text) {
    FILE* file = std::tmpfile();
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    const int result = TR_parseRIB(world, file);
    std::fclose(file);
    return result;
  }
  int Objects() { return world->objects->count; }
  int Count(const std::string& needle) {
    int n = 0;
    for (size_t at = Printed().find(needle); at != std::string::npos; at = Printed().find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(ParseRIB, EmptyStreamOnlyPrintsTheStart) {
  const int frame = world->frameNumber;
  EXPECT_EQ(0, Parse(""));
  EXPECT_NE(std::string::npos, Printed().find("Rendering began at"));
  EXPECT_EQ(0, Objects());
  EXPECT_EQ(frame, world->frameNumber);
}

TEST_F(ParseRIB, OptionsAreReadAndClamped) {
  ASSERT_EQ(0, Parse("Format 100 50\n"
                     "Option \"limits\" \"bucketsize\" [32 16]\n"
                     "Option \"limits\" \"gridsize\" [20000]\n"
                     "Option \"limits\" \"maxraydepth\" [0]\n"
                     "Option \"rayaccelerator\" \"kdtree\"\n"
                     "PixelFilter \"gaussian\" 2 3\n"
                     "PixelSamples 3 2\n"
                     "Display \"out.exr\" \"OpenEXR\" \"rgbaz\"\n"
                     "privateGlobals.version 3.02\n"));
  EXPECT_EQ(100.0f, world->camera->rasterResolution[0]);
  EXPECT_EQ(32.0f, world->bucketSize[0]);
  EXPECT_EQ(4, world->bucketsAcross);
  EXPECT_EQ(4, world->bucketsDown);
  EXPECT_EQ(16, world->bucketsTotal);
  EXPECT_EQ(16384, world->gridSize);
  EXPECT_EQ(1, Count("Maximum gridsize exceeded. Clamping value."));
  EXPECT_EQ(1, world->maxRayDepth);
  EXPECT_EQ(1, Count("Maximum ray depth must be at least one."));
  EXPECT_EQ(0, world->rayAccelerator);
  EXPECT_EQ(4, world->filter);
  EXPECT_EQ(3.0f, world->filterWidth[1]);
  EXPECT_EQ(3.0f, world->samplingRate[0]);
  EXPECT_STREQ("out.exr", world->displayName);
  EXPECT_EQ(2, world->displayType);
  EXPECT_EQ(4, world->displayMode);
  EXPECT_EQ(1, world->displayFormat);
  EXPECT_FLOAT_EQ(3.02f, world->apiVersion);

  const struct {
    const char* name;
    int accelerator;
  } accelerators[] = {{"\"none\"", 0}, {"\"voxel\"", 1}, {"\"hbvo\"", 2}, {"\"kdtree\"", 0}};
  for (const auto& a : accelerators) {
    ASSERT_EQ(0, Parse(std::string("Option \"rayaccelerator\" ") + a.name + "\n"));
    EXPECT_EQ(a.accelerator, world->rayAccelerator) << a.name;
  }
}

// A bucket far too wide for any buffer is cut to the picture instead of
// sizing the A-buffer from a number no int holds, and the frame renders.
TEST_F(ParseRIB, BucketTooWideForABufferIsCutToThePicture) {
  Parse("FrameBegin 1\nFormat 32 24\n"
        "Option \"limits\" \"bucketsize\" [16 444444444444444]\n"
        "WorldBegin\nWorldEnd\nFrameEnd\n");
  EXPECT_EQ(16.0f, world->bucketSize[0]);
  EXPECT_EQ(24.0f, world->bucketSize[1]);
  EXPECT_EQ(0, Count("Could not allocate buffer"));
}

// A size no render could hold (the fuzzer's 1e14 pixels wide overflowed the
// bucket counts) is refused with a message and the picture keeps the size
// it had; sizes up to the largest renderable picture are taken.
TEST_F(ParseRIB, FormatSizesOutsideARenderablePictureAreRefused) {
  struct Case {
    const char* format;
    float width, height;  // the picture's size after it
  } cases[] = {{"Format 640 480\n", 640, 480},
               {"Format 32768 8192\n", 32768, 8192},
               {"Format 101389000000000 24\n", 320, 240},
               {"Format 32769 1\n", 320, 240},
               {"Format 20000 20000\n", 320, 240},
               {"Format 0 24\n", 320, 240},
               {"Format -5 24\n", 320, 240},
               {"Format nan 24\n", 320, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    world->camera->rasterResolution[0] = 320;
    world->camera->rasterResolution[1] = 240;
    const int refusedBefore = Count("Format size out of range");
    Parse(std::string(c.format) + "WorldBegin\nWorldEnd\n");
    EXPECT_EQ(c.width, world->camera->rasterResolution[0]);
    EXPECT_EQ(c.height, world->camera->rasterResolution[1]);
    EXPECT_EQ(c.width == 320 ? 1 : 0, Count("Format size out of range") - refusedBefore);
    EXPECT_GE(world->bucketsAcross, 1);
  }
}

// Sample rates and filter widths size every bucket's A-buffer. A stream may
// ask for what a saved scene may: whole sample rates of 1 to 64 (a fraction
// is taken as its whole part), filter widths of 0 to 64 rounded up to whole
// pixels, and no more samples per bucket than a render can hold. Anything
// else is refused with a message and the earlier setting stays.
TEST_F(ParseRIB, SampleRatesAndFilterWidthsAreHeldToWhatABucketCanHold) {
  const struct {
    const char* text;
    float rateX, rateY, widthX, widthY;
    int filter;
    int refused;
  } cases[] = {
      {"PixelSamples 3 4\n", 3, 4, 1, 1, 1, 0},
      {"PixelSamples 2.5 3.9\n", 2, 3, 1, 1, 1, 0},
      {"PixelSamples 0.5 0.5\n", 2, 2, 1, 1, 1, 1},
      {"PixelSamples 0 0\n", 2, 2, 1, 1, 1, 1},
      {"PixelSamples -2 3\n", 2, 2, 1, 1, 1, 1},
      {"PixelSamples nan 2\n", 2, 2, 1, 1, 1, 1},
      {"PixelSamples 3 inf\n", 2, 2, 1, 1, 1, 1},
      {"PixelSamples 65 1\n", 2, 2, 1, 1, 1, 1},
      {"PixelSamples 1e9 1e9\n", 2, 2, 1, 1, 1, 1},
      {"PixelFilter \"gaussian\" 1.5 2\n", 2, 2, 2, 2, 4, 0},
      {"PixelFilter \"gaussian\" 0 0\n", 2, 2, 0, 0, 4, 0},
      {"PixelFilter \"gaussian\" -3 -3\n", 2, 2, 1, 1, 1, 1},
      {"PixelFilter \"gaussian\" nan 1\n", 2, 2, 1, 1, 1, 1},
      {"PixelFilter \"gaussian\" 1 -inf\n", 2, 2, 1, 1, 1, 1},
      {"PixelFilter \"sinc\" 100000 100000\n", 2, 2, 1, 1, 1, 1},
      // Each within its own limit, together some 85 million samples a
      // bucket (gigabytes of buffer): the one that tips it over is refused.
      {"PixelSamples 64 64\nPixelFilter \"triangle\" 64 64\n", 64, 64, 1, 1, 1, 1},
      {"PixelFilter \"triangle\" 64 64\nPixelSamples 64 64\n", 2, 2, 64, 64, 2, 1},
      {"PixelFilter \"triangle\" 64 64\nPixelSamples 4 4\n", 4, 4, 64, 64, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const int before = Count("out of range") + Count("than a render can hold");
    Parse(std::string("Format 32 24\nOption \"limits\" \"bucketsize\" [16 16]\nPixelSamples 2 2\n"
                      "PixelFilter \"box\" 1 1\n") +
          c.text);
    EXPECT_EQ(c.rateX, world->samplingRate[0]);
    EXPECT_EQ(c.rateY, world->samplingRate[1]);
    EXPECT_EQ(c.widthX, world->filterWidth[0]);
    EXPECT_EQ(c.widthY, world->filterWidth[1]);
    EXPECT_EQ(c.filter, world->filter);
    EXPECT_EQ(c.refused, Count("out of range") + Count("than a render can hold") - before);
  }
}

TEST_F(ParseRIB, PreviewModeKeepsTheFrameSettings) {
  world->previewMode = 1;
  const float resolution = world->camera->rasterResolution[0];
  const float samples = world->samplingRate[0], bucket = world->bucketSize[0];
  const float rate = Current()->shadingRate, bound = Current()->displacementBounds;
  ASSERT_EQ(0, Parse("Format 123 45\n"
                     "Display \"x.tif\" \"TIFF\" \"rgb\"\n"
                     "PixelSamples 7 7\n"
                     "ShadingRate 9\n"
                     "Option \"limits\" \"bucketsize\" [8 8]\n"
                     "Attribute \"bound\" \"displacement\" [5]\n"
                     "Surface \"matte\"\n"
                     "Background \"sky\"\n"
                     "Atmosphere \"fog\"\n"));
  EXPECT_EQ(resolution, world->camera->rasterResolution[0]);
  EXPECT_STRNE("x.tif", world->displayName);
  EXPECT_EQ(samples, world->samplingRate[0]);
  EXPECT_EQ(bucket, world->bucketSize[0]);
  EXPECT_EQ(rate, Current()->shadingRate);
  EXPECT_EQ(bound, Current()->displacementBounds);
  EXPECT_EQ(0, Count("was not found")) << "no shader was asked for";

  world->previewMode = 0;
  ASSERT_EQ(0, Parse("Attribute \"bound\" \"displacement\" [5]\nSurface \"matte\"\n"));
  EXPECT_EQ(5.0f, Current()->displacementBounds);
  // The shader call's warning (the file loader adds its own).
  EXPECT_EQ(1, Count("The shader \"matte\" was not found"));
}

// Shader and light names are plain names in the shader folder.
TEST_F(ParseRIB, ShaderNamesThatReachElsewhereAreRefused) {
  ASSERT_EQ(0, Parse("Surface \"../secret\"\nSurface \"/etc/x\"\nSurface \"a\\b\"\nLightSource \"../x\" 1\n"));
  EXPECT_EQ(0, Count("was not found"));
  EXPECT_EQ(4, Count("Shader name refused"));
}

TEST_F(ParseRIB, MotionBlockGivesTransformsASecondSample) {
  ASSERT_EQ(0, Parse("MotionBegin [0 1]\n"
                     "Translate 1 2 3\n"
                     "Anything 4 5 6\n"
                     "MotionEnd\n"));
  // The line after the statement was its second sample, not a statement.
  EXPECT_EQ(1, world->motionSamples);
  const TR_Transform& t = Current()->objectToWorld;
  ASSERT_EQ(2, t.samples);
  EXPECT_NE(0, std::memcmp(t.mat[0], t.mat[1], sizeof t.mat[0]));
  // Without a motion block the next line is a statement of its own.
  ASSERT_EQ(0, Parse("Sides 1\nSides 2\n"));
  EXPECT_EQ(2, world->sides);
}

TEST_F(ParseRIB, GeometryListsAndTheirRefusals) {
  const struct {
    const char* text;
    int result;
  } cases[] = {
      {"Polygon \"P\" [0 0 5 1 0 5 0 1 5] \"N\" [0 0 -1 0 0 -1 0 0 -1] \"st\" [0 0 1 0 0 1]\n", 0},
      {"Polygon \"P\" [0 0 5 1 0 5\n 0 1 5 ] \"N\" [0 0 -1 0 0 -1\n0 0 -1] \"st\" [0 0 1 0 0 1]\n", 0},
      {"SmoothPolygon \"P\" [0 0 5 1 0 5 0 1 5] \"N\" [0 0 -1 0 0 -1 0 0 -1] \"st\" [0 0 1 0 0 1]\n", 0},
      {"Polygon \"P\" [0 0 5 1 0 5 0 1] \"N\" [0 0 -1] \"st\" [0 0]\n", 1},
      {"Polygon \"P\" [0 0 5 1 0 5 0 1 5] \"N\" [0 0 -1 0 0 -1] \"st\" [0 0 1 0 0 1]\n", 1},
      {"Polygon \"P\" [0 0 5 1 0 5 0 1 5] \"N\" [0 0 -1 0 0 -1 0 0 x] \"st\" [0 0 1 0 0 1]\n", 1},
      {"Polygon \"P\" [0 0 5 1 0 5 0 1 5", 1},
      {"Points \"P\" [0 0 5 1 0 5] \"width\" [0.1 0.2]\n", 0},
      {"PatchMesh \"bilinear\" 2 \"nonperiodic\" 2 \"nonperiodic\" \"P\" [0 0 5 1 0 5 0 1 5 1 1 5]\n", 0},
      {"PatchMesh \"bilinear\" 2 \"nonperiodic\"\n 2 \"nonperiodic\" \"P\" [0 0 5 1 0 5\n0 1 5 1 1 5]\n", 0},
      {"PatchMesh \"bilinear\" 2 \"nonperiodic\" 2 \"nonperiodic\" \"P\" [0 0 5 1 0 5 0 1 5]\n", 1},
      {"PatchMesh \"bilinear\" 0 \"nonperiodic\" 2 \"nonperiodic\" \"P\" []\n", 1},
      {"PatchMesh \"bicubic\" 2000000 \"nonperiodic\" 2000000 \"nonperiodic\" \"P\" [0]\n", 1},
      {"Sphere 1 -1 1 360\n", 0},
  };
  for (const auto& c : cases) {
    const int before = Objects();
    EXPECT_EQ(c.result, Parse(c.text)) << c.text;
    // The geometry calls may split what they make into several objects.
    if (c.result == 0) {
      EXPECT_GT(Objects(), before) << c.text;
    }
  }
  // More vertices than a polygon statement holds are refused.
  std::string many = "Polygon \"P\" [";
  for (int i = 0; i < 33; ++i) many += std::to_string(i) + " 0 5 ";
  EXPECT_EQ(1, Parse(many + "] \"N\" [] \"st\" []\n"));
}

// The samples of a moving patch mesh must have one size: a stream whose
// second sample differs is refused, and so is the render API call.
TEST_F(ParseRIB, PatchMeshSamplesOfDifferentSizesAreRefused) {
  EXPECT_EQ(1, Parse("MotionBegin [0 1]\n"
                     "PatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" [" +
                     std::string(48, ' ') + "]\n"));
  const int before = Objects();
  std::vector<float> big(3 * 7 * 4, 1.0f), small(3 * 4 * 4, 1.0f);
  for (size_t i = 0; i < small.size(); ++i) small[i] = float(i % 7);
  for (size_t i = 0; i < big.size(); ++i) big[i] = float(i % 5);
  TR_RiMotionBegin(world, 2, 0.0, 1.0);
  TR_RiPatchMesh(world, "bicubic", 4, "nonperiodic", 4, "nonperiodic", "P", small.data(), nullptr);
  TR_RiPatchMesh(world, "bicubic", 7, "nonperiodic", 4, "nonperiodic", "P", big.data(), nullptr);
  TR_RiMotionEnd(world);
  ASSERT_GT(Objects(), before);
  for (int i = before; i < Objects(); ++i)
    EXPECT_TRUE(world->objects->array[i]->flags & TR_OBJ_CULLED) << "the mesh was dropped, not cut into patches";
}

// Geometry before the world begins is dropped with its data (the leak
// checker of the sanitizer build reports it otherwise).
TEST_F(ParseRIB, GeometryBeforeTheWorldIsDropped) {
  ASSERT_EQ(0, Parse("Sphere 1 -1 1 360\nWorldBegin\n"));
  EXPECT_EQ(0, Objects());
}

TEST_F(ParseRIB, BasisStatements) {
  ASSERT_EQ(0, Parse("Basis \"bezier\" 3 \"bezier\" 3\n"));
  EXPECT_EQ(3, Current()->uBasis);
  EXPECT_EQ(3, Current()->vStep);
  EXPECT_EQ(0, std::memcmp(Current()->cbMat_v, TR_BasisMatrix_Bezier, sizeof(float) * 16));
  ASSERT_EQ(0, Parse("Basis \"mystery\" 2 \"b-spline\" 7\n"));
  EXPECT_EQ(3, Current()->uBasis);
  EXPECT_EQ(2, Current()->uStep);
  EXPECT_EQ(0, std::memcmp(Current()->cbMat_u, TR_BasisMatrix_Bezier, sizeof(float) * 16));
  EXPECT_EQ(4, Current()->vBasis);
  EXPECT_EQ(1, Current()->vStep);
  std::string explicitForm = "Basis [";
  for (int i = 0; i < 16; ++i) explicitForm += std::to_string(i) + " ";
  explicitForm += "] 5 [";
  for (int i = 0; i < 16; ++i) explicitForm += std::to_string(i * 2) + " ";
  ASSERT_EQ(0, Parse(explicitForm + "]\n 6\n"));
  EXPECT_EQ(15.0f, Current()->cbMat_u[15]);
  EXPECT_EQ(30.0f, Current()->cbMat_v[15]);
  EXPECT_EQ(5, Current()->uStep);
  EXPECT_EQ(6, Current()->vStep);
  EXPECT_EQ(1, Parse("Basis [1 2 3] 5 [1] 6\n"));
}

// Carriage returns end lines too; the empty line between them is harmless.
TEST_F(ParseRIB, CarriageReturnLineEndings) {
  ASSERT_EQ(0, Parse("Sides 1\r\nShadingInterpolation \"smooth\"\r\nSides 2"));
  EXPECT_EQ(2, Current()->shadingInterpolation);
  // A last line without its line end is still read.
  EXPECT_EQ(2, world->sides);
}

TEST_F(ParseRIB, TokenValuePairs) {
  TR_RiDeclare(world, "Kd", "uniform float");
  TR_RiDeclare(world, "tint", "uniform color");
  TR_RiDeclare(world, "map", "uniform string");
  char text[] = "\"Kd\" [0.5] \"tint\" [1 0.5 0.25] \"map\" \"wood.tif\" \"Kd\" 2 \"map\" \"\" \"Kd\" [3]";
  int count = -1;
  char* tokens[TR_RIB_MAX_PAIRS];
  void* values[TR_RIB_MAX_PAIRS];
  ASSERT_EQ(0, TR_parse_convertStringToTokenValuePairs(world, text, &count, tokens, values));
  ASSERT_EQ(5, count) << "an empty string is no pair";
  EXPECT_STREQ("Kd", tokens[0]);
  EXPECT_EQ(0.5f, static_cast<float*>(values[0])[0]);
  EXPECT_STREQ("tint", tokens[1]);
  EXPECT_EQ(0.25f, static_cast<float*>(values[1])[2]);
  EXPECT_STREQ("wood.tif", static_cast<char*>(values[2]));
  EXPECT_EQ(2.0f, static_cast<float*>(values[3])[0]);
  EXPECT_EQ(3.0f, static_cast<float*>(values[4])[0]);
  TR_parse_freeTokenValuePairs(world, count, const_cast<char const**>(tokens), values);

  // A point given one number still reads as three.
  char short_point[] = "\"from\" [2]";
  ASSERT_EQ(0, TR_parse_convertStringToTokenValuePairs(world, short_point, &count, tokens, values));
  ASSERT_EQ(1, count);
  EXPECT_EQ(0.0f, static_cast<float*>(values[0])[2]);
  TR_parse_freeTokenValuePairs(world, count, const_cast<char const**>(tokens), values);
  ASSERT_EQ(0, Parse("LightSource \"pointlight\" 1 \"from\" [2] \"lightcolor\" 1\n"));

  char undeclared[] = "\"Kd\" [0.5] \"nope\" [1]";
  EXPECT_EQ(1, TR_parse_convertStringToTokenValuePairs(world, undeclared, &count, tokens, values));
  EXPECT_EQ(0, count);
  EXPECT_EQ(1, Count("nope Undeclared variable"));

  // A declaration in the stream gives the type its values are read by.
  ASSERT_EQ(0, Parse("Declare \"shine\" \"uniform color\"\nSurface \"plastic\" \"shine\" [1 1 1]\n"));
  EXPECT_EQ(1, Count("The shader \"plastic\" was not found"));
  EXPECT_EQ(1, Count("Undeclared variable"));
}

// The stream gives numbers as floats; the light call reads the shadow
// samples and the sky image slot as 32-bit integers and "hostdata" as an
// address. Read as bits, "shadowsamples" [16] asked an area light for about
// 33000 x 33000 rays per shaded point.
TEST_F(ParseRIB, LightTokensReadAsIntegersOrAddressesFromAStream) {
  ASSERT_EQ(0, Parse("Declare \"shadowsamples\" \"uniform float\"\n"
                     "Declare \"hostdata\" \"uniform float\"\n"
                     "Declare \"usize\" \"uniform string\"\n"
                     "LightSource \"arealight\" 1 \"from\" [0 0 0] \"shadowsamples\" [16] \"usize\" \"a\"\n"
                     "LightSource \"pointlight\" 1 \"shadowsamples\" [7.9]\n"
                     "LightSource \"arealight\" 1 \"shadowsamples\" [1e30]\n"
                     "LightSource \"shadowspot\" 1 \"hostdata\" [123456 654321] \"intensity\" [0.5]\n"));
  ASSERT_EQ(4, world->lights->count);
  TR_Light const* lights = world->lights->lights;
  EXPECT_EQ(4, lights[0].numShadowRays) << "the square root of 16 samples";
  EXPECT_EQ(7, lights[1].numShadowRays);
  EXPECT_EQ(64, lights[2].numShadowRays) << "the largest whole count, not a wrapped one, clamped to 64 per side";
  EXPECT_EQ(nullptr, lights[3].hostdata) << "no address is taken from the stream";
  EXPECT_EQ(0.5f, lights[3].originalIntensity) << "the pairs after the dropped one are kept";
}

// A small stream renders through the reader: a quad and a sphere lit by a
// point light over the background.
TEST_F(ParseRIB, SmallStreamRendersToAnImage) {
  FrameCapture::Start(32, 24);
  world->hostFuncs.drawBucket = FrameCapture::Collect;
  world->numThreads = 1;
  ASSERT_EQ(0, Parse("FrameBegin 1\n"
                     "Format 32 24\n"
                     "Option \"limits\" \"bucketsize\" [16 16]\n"
                     "PixelSamples 2 2\n"
                     "PixelFilter \"box\" 1 1\n"
                     "Projection \"perspective\" \"fov\" [60]\n"
                     "WorldBegin\n"
                     "LightSource \"pointlight\" 1 \"from\" [-2 3 0] \"intensity\" [1] \"lightcolor\" [1 0.9 0.8]\n"
                     "AttributeBegin\n"
                     "Surface \"matte\"\n"
                     "Polygon \"P\" [-0.5 -3 6 3 -3 6 3 3 6 -0.5 3 6 ] \"N\" [0 0 -1 0 0 -1 0 0 -1 0 0 -1] "
                     "\"st\" [0 0 1 0 1 1 0 1]\n"
                     "AttributeEnd\n"
                     "AttributeBegin\n"
                     "Translate -1.5 0 5\n"
                     "Sphere 1 -1 1 360\n"
                     "AttributeEnd\n"
                     "WorldEnd\n"
                     "FrameEnd\n"));
  // The right half is the lit quad, the left edge the background; the sphere
  // stands over the left middle.
  uint8_t const* quad = FrameCapture::Pixel(26, 12);
  uint8_t const* background = FrameCapture::Pixel(1, 1);
  EXPECT_NE(0xEE, quad[3]) << "the frame was handed to the host";
  EXPECT_GT(quad[0] + quad[1] + quad[2], background[0] + background[1] + background[2]);
  uint8_t const* sphere = FrameCapture::Pixel(9, 15);
  EXPECT_EQ(255, sphere[3]) << "the sphere covers its pixels";
  EXPECT_GT(sphere[1], background[1]);
}

TEST_F(ParseRIB, PreviewEntryRendersAStreamInPreviewMode) {
  FILE* file = std::tmpfile();
  const std::string text = "Format 999 999\nSides 1\n";
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  ASSERT_EQ(0, TR_platform_SMP_previewRenderFile(file, 40, 30, 0.5f, 3, 4.0f, world, nullptr));
  EXPECT_EQ(1, world->previewMode);
  EXPECT_EQ(40.0f, world->camera->rasterResolution[0]) << "the stream's Format is skipped in preview mode";
  EXPECT_EQ(2.0f, world->previewShadingRate);
  EXPECT_EQ(3.0f, world->samplingRate[1]);
  EXPECT_FLOAT_EQ(0.5f / 3.0f, world->samplingRateInset[0]);
}

TEST(ParseRIBThread, UnopenableFileIsReported) {
  TR_platform_setRIBFileName("/nonexistent/scene.rib");
  EXPECT_EQ(0, parseRIBThreadEntry(nullptr));
  EXPECT_STREQ("/nonexistent/scene.rib", TR_platform_getRIBFileName());
}

}  // namespace

namespace {

class RenderedStream : public ParseRIB {
 protected:
  // Renders a 32 x 24 frame lit from the eye with the given options and
  // world body; the result of the stream.
  int Render(const std::string& options, const std::string& body,
             const std::string& filter = "PixelFilter \"box\" 1 1\n") {
    FrameCapture::Start(32, 24);
    world->hostFuncs.drawBucket = FrameCapture::Collect;
    world->numThreads = 2;
    return Parse("FrameBegin 1\nFormat 32 24\n" + options +
                 "Option \"limits\" \"bucketsize\" [16 16]\nPixelSamples 2 2\n" + filter +
                 "Projection \"perspective\" \"fov\" [60]\nWorldBegin\n"
                 "LightSource \"pointlight\" 1 \"from\" [0 0 0] \"intensity\" [1] \"lightcolor\" [1 1 1]\n" +
                 body + "WorldEnd\nFrameEnd\n");
  }
  // Coverage (alpha) of every pixel of a block.
  static std::vector<int> Alphas(int x0, int y0, int x1, int y1) {
    std::vector<int> out;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) out.push_back(FrameCapture::Pixel(x, y)[3]);
    return out;
  }
  static bool All(const std::vector<int>& alphas, int value) {
    for (int a : alphas)
      if (a != value) return false;
    return true;
  }
};

// The sphere at the left is whole; the one at the right belongs to a motion
// block that ends before its second sample. The frame renders without the
// unfinished sphere instead of reading control vertices it never got.
TEST_F(RenderedStream, AMovingSphereWithoutItsSecondSampleIsLeftOut) {
  const std::string whole = "AttributeBegin\nTranslate -1.5 0 5\nSphere 0.7 -1 1 360\nAttributeEnd\n";
  const char* unfinished[] = {
      // The block ends after the first sample.
      "AttributeBegin\nTranslate 1.5 0 5\nMotionBegin [0 1]\nSphere 0.7 -1 1 360\nMotionEnd\nAttributeEnd\n",
      // The attribute block ends inside the motion block.
      "AttributeBegin\nTranslate 1.5 0 5\nMotionBegin [0 1]\nSphere 0.7 -1 1 360\nAttributeEnd\nMotionEnd\n",
  };
  for (const char* body : unfinished) {
    SCOPED_TRACE(body);
    ASSERT_EQ(0, Render("Shutter 0 1\n", whole + body));
    EXPECT_TRUE(All(Alphas(5, 9, 10, 15), 255)) << "the whole sphere covers its pixels";
    EXPECT_TRUE(All(Alphas(19, 6, 30, 18), 0)) << "the unfinished primitive is not drawn";
    EXPECT_TRUE(All(Alphas(0, 0, 32, 4), 0)) << "the frame was handed over";
  }
}

// A motion block that ends after the first sample of its primitive, with
// another primitive after it in the same attribute block: the next one is
// an object of its own and is drawn, the unfinished one is left out. (The
// next one used to be taken as the missing sample and failed the whole
// frame with "Out of memory" or "Motion block mixes primitive types".)
TEST_F(RenderedStream, APrimitiveAfterAnUnfinishedMotionBlockIsAnObjectOfItsOwn) {
  const std::string normals = " \"N\" [0 0 -1 0 0 -1 0 0 -1 0 0 -1] \"st\" [0 0 1 0 1 1 0 1]\n";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"a sphere after an unfinished polygon",
       "AttributeBegin\nTranslate -1.5 0 5\nMotionBegin [0 1]\n"
       "Polygon \"P\" [2.5 -0.5 0 3.5 -0.5 0 3.5 0.5 0 2.5 0.5 0 ]" +
           normals + "MotionEnd\nSphere 0.7 -1 1 360\nAttributeEnd\n"},
      {"a polygon after an unfinished sphere",
       "AttributeBegin\nTranslate 1.5 0 5\nMotionBegin [0 1]\nSphere 0.7 -1 1 360\nMotionEnd\n"
       "Polygon \"P\" [-3.5 -0.5 0 -2.5 -0.5 0 -2.5 0.5 0 -3.5 0.5 0 ]" +
           normals + "AttributeEnd\n"},
      {"a sphere after an unfinished polygon, outside any attribute block",
       "Translate -1.5 0 5\nMotionBegin [0 1]\nPolygon \"P\" [2.5 -0.5 0 3.5 -0.5 0 3.5 0.5 0 2.5 0.5 0 ]" + normals +
           "MotionEnd\nSphere 0.7 -1 1 360\n"},
      // A block begun again inside one restarts its counting.
      {"a moving polygon after an unfinished polygon in a block begun again",
       "AttributeBegin\nTranslate -1.5 0 5\nMotionBegin [0 1]\n"
       "Polygon \"P\" [2.5 -0.5 0 3.5 -0.5 0 3.5 0.5 0 2.5 0.5 0 ]" +
           normals + "MotionBegin [0 1]\nPolygon \"P\" [-0.6 -0.5 0 0.6 -0.5 0 0.6 0.5 0 -0.6 0.5 0 ]" + normals +
           "Polygon \"P\" [-0.7 -0.5 0 0.5 -0.5 0 0.5 0.5 0 -0.7 0.5 0 ]" + normals + "MotionEnd\nAttributeEnd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scanlinetest::Printed().clear();
    ASSERT_EQ(0, Render("Shutter 0 1\n", c.body));
    EXPECT_EQ(std::string::npos, Printed().find("SEVERE")) << Printed();
    EXPECT_TRUE(All(Alphas(6, 10, 10, 14), 255)) << "the primitive after the block covers its pixels";
    EXPECT_TRUE(All(Alphas(19, 6, 30, 18), 0)) << "the unfinished primitive is not drawn";
    EXPECT_TRUE(All(Alphas(0, 0, 32, 4), 0)) << "the frame was handed over";
  }
}

// A primitive keeps the transform it was given: a transform later in the
// same attribute block places only what follows it (the first quad used to
// move along with the second), and the block's end still returns to the
// state before the block.
TEST_F(RenderedStream, ATransformAfterAPrimitiveMovesOnlyWhatFollows) {
  const std::string normals = " \"N\" [0 0 -1 0 0 -1 0 0 -1 0 0 -1] \"st\" [0 0 1 0 1 1 0 1]\n";
  const std::string upper = "Polygon \"P\" [-3 0.3 6 -0.2 0.3 6 -0.2 2 6 -3 2 6 ]" + normals;
  const std::string lower = "Polygon \"P\" [-3 -2 6 -0.2 -2 6 -0.2 -0.3 6 -3 -0.3 6 ]" + normals;
  ASSERT_EQ(0, Render("", "AttributeBegin\n" + upper + "Translate 3.2 0 0\n" + upper + "AttributeEnd\n" + lower));
  EXPECT_TRUE(All(Alphas(4, 4, 13, 9), 255)) << "the first quad stays where it was given";
  EXPECT_TRUE(All(Alphas(19, 4, 28, 9), 255)) << "the second quad is moved";
  EXPECT_TRUE(All(Alphas(4, 15, 13, 20), 255)) << "the quad after the block is not moved";
  EXPECT_TRUE(All(Alphas(19, 15, 28, 20), 0));
  EXPECT_TRUE(All(Alphas(0, 0, 32, 2), 0)) << "the frame was handed over";
}

// A grid budget of zero (or below) cannot be met by splitting: the frame is
// binned as with the smallest budget instead of splitting until memory runs
// out.
TEST_F(RenderedStream, GridSizesBelowOneRenderAsOne) {
  const std::string body = "AttributeBegin\nTranslate 0 0 5\nSphere 1 -1 1 360\nAttributeEnd\n";
  ASSERT_EQ(0, Render("Option \"limits\" \"gridsize\" [1]\n", body));
  const std::vector<uint8_t> smallest = FrameCapture::Image();
  ASSERT_TRUE(All(Alphas(12, 8, 20, 16), 255)) << "the sphere covers the middle";
  for (const char* size : {"0", "-5"}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(0, Render(std::string("Option \"limits\" \"gridsize\" [") + size + "]\n", body));
    EXPECT_EQ(std::stoi(size), world->gridSize) << "the option keeps the value given";
    // Block by block against the frame of budget 1.
    for (int by = 0; by < 24; by += 8)
      for (int bx = 0; bx < 32; bx += 8) {
        bool same = true;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x)
            same = same && std::memcmp(FrameCapture::Pixel(x, y), &smallest[size_t(y * 32 + x) * 4], 4) == 0;
        EXPECT_TRUE(same) << "block at " << bx << "," << by;
      }
  }
}

}  // namespace

namespace {

// A pixel filter or bucket size given inside the world block takes effect
// as one given before it: a lit wall that fills the frame renders as it does
// with the statement given first. Before, a wide filter went through an
// A-buffer sized for the earlier, narrower one, so each bucket sampled the
// wrong place, and smaller buckets were rendered only as many as the old
// layout counted, leaving most of the picture unwritten.
TEST_F(RenderedStream, OptionsGivenInsideTheWorldRenderAsOnesGivenBefore) {
  const std::string wall =
      "AttributeBegin\nTranslate 0 0 5\n"
      "Polygon \"P\" [-20 -20 0 20 -20 0 20 20 0 -20 20 0 ] \"N\" [0 0 -1 0 0 -1 0 0 -1 0 0 -1] \"st\" [0 0 1 0 1 1 0 1]\n"
      "AttributeEnd\n";
  for (const char* statement :
       {"PixelFilter \"box\" 8 8\n", "PixelFilter \"triangle\" 12 6\n", "Option \"limits\" \"bucketsize\" [8 8]\n",
        "Option \"limits\" \"bucketsize\" [5 7]\n"}) {
    SCOPED_TRACE(statement);
    ASSERT_EQ(0, Render("", wall, std::string("PixelFilter \"box\" 1 1\n") + statement));
    const std::vector<uint8_t> first = FrameCapture::Image();
    ASSERT_TRUE(All(Alphas(0, 0, 32, 24), 255)) << "the wall covers every pixel";
    scanlinetest::Printed().clear();
    ASSERT_EQ(0, Render("", std::string(statement) + wall)) << Printed();
    EXPECT_EQ(std::string::npos, Printed().find("SEVERE")) << Printed();
    for (int by = 0; by < 24; by += 8)
      for (int bx = 0; bx < 32; bx += 8) {
        bool same = true;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x)
            same = same && std::memcmp(FrameCapture::Pixel(x, y), &first[size_t(y * 32 + x) * 4], 4) == 0;
        EXPECT_TRUE(same) << "block at " << bx << "," << by;
      }
  }
}

// A picture size given inside the world block is ignored with a warning:
// the camera, the buckets and the frame buffer were laid out for the size in
// effect when the world began. A larger size used to have the frame written
// past its buffer; a smaller one left part of the picture unwritten.
TEST_F(RenderedStream, AFormatGivenInsideTheWorldIsIgnored) {
  const std::string wall =
      "AttributeBegin\nTranslate 0 0 5\n"
      "Polygon \"P\" [-20 -20 0 20 -20 0 20 20 0 -20 20 0 ] \"N\" [0 0 -1 0 0 -1 0 0 -1 0 0 -1] \"st\" [0 0 1 0 1 1 0 1]\n"
      "AttributeEnd\n";
  ASSERT_EQ(0, Render("", wall));
  const std::vector<uint8_t> first = FrameCapture::Image();
  for (const char* format : {"Format 300 200\n", "Format 8 6\n"}) {
    SCOPED_TRACE(format);
    scanlinetest::Printed().clear();
    ASSERT_EQ(0, Render("", std::string(format) + wall));
    EXPECT_NE(std::string::npos, Printed().find("Format given inside the world block is ignored")) << Printed();
    EXPECT_EQ(32.0f, world->camera->rasterResolution[0]);
    EXPECT_EQ(24.0f, world->camera->rasterResolution[1]);
    EXPECT_TRUE(FrameCapture::Image() == first) << "the picture is rendered at the size the world began with";
  }
}

// A stream whose sample rate or filter width no render could use renders the
// picture of the settings before it, region by region. Before, no samples a
// pixel drew the sphere as a sliver at the wrong place, a negative filter
// margin cut off the lower part of the picture, and numbers of no value or
// past any buffer failed the frame for want of a buffer.
TEST_F(RenderedStream, SampleRatesAndFilterWidthsNoRenderCouldUseKeepThePicture) {
  const std::string scene =
      "AttributeBegin\nTranslate -1 0 5\nSurface \"plastic\" \"Kd\" [0.8]\nSphere 1 -1 1 360\nAttributeEnd\n"
      "AttributeBegin\nTranslate 1.2 0.3 6\nSurface \"matte\" \"Kd\" [0.4]\n"
      "Polygon \"P\" [0 -1 0 1 -1 0 1 1 0 0 1 0 ] \"N\" [0 0 -1 0 0 -1 0 0 -1 0 0 -1] \"st\" [0 0 1 0 1 1 0 1]\n"
      "AttributeEnd\n";
  ASSERT_EQ(0, Render("", scene));
  const std::vector<uint8_t> first = FrameCapture::Image();
  ASSERT_FALSE(All(Alphas(0, 0, 32, 24), 0)) << "the scene covers part of the picture";
  ASSERT_FALSE(All(Alphas(0, 0, 32, 24), 255)) << "and leaves part of it to the background";
  for (const char* statement : {"PixelSamples 0.5 0.5\n", "PixelSamples nan nan\n", "PixelSamples 1e9 1e9\n",
                                "PixelFilter \"box\" -3 -3\n", "PixelFilter \"gaussian\" nan nan\n",
                                "PixelFilter \"box\" 100000 100000\n"}) {
    SCOPED_TRACE(statement);
    scanlinetest::Printed().clear();
    ASSERT_EQ(0, Render("", scene, std::string("PixelFilter \"box\" 1 1\n") + statement));
    EXPECT_EQ(std::string::npos, Printed().find("SEVERE")) << Printed();
    for (int by = 0; by < 24; by += 6)
      for (int bx = 0; bx < 32; bx += 8) {
        bool same = true;
        for (int y = by; y < by + 6; ++y)
          for (int x = bx; x < bx + 8; ++x)
            same = same && std::memcmp(FrameCapture::Pixel(x, y), &first[size_t(y * 32 + x) * 4], 4) == 0;
        EXPECT_TRUE(same) << "block at " << bx << "," << by;
      }
  }
}

// Two lights of their own kinds and colours, and two surfaces in nested
// attribute and transform blocks: the stream renders, region by region, the
// picture the same world gives through the render calls made directly. A
// transform inside a transform block stays there, and the second surface's
// block does not take the first one's place.
TEST_F(RenderedStream, TwoLightsAndNestedBlocksRenderAsTheCallsMadeDirectly) {
  FrameCapture::Start(32, 24);
  world->hostFuncs.drawBucket = FrameCapture::Collect;
  world->numThreads = 2;
  ASSERT_EQ(0, Parse("FrameBegin 1\nFormat 32 24\nOption \"limits\" \"bucketsize\" [16 16]\nPixelSamples 2 2\n"
                     "PixelFilter \"box\" 1 1\nProjection \"perspective\" \"fov\" [60]\nWorldBegin\n"
                     "LightSource \"pointlight\" 1 \"from\" [-3 1 0] \"intensity\" [0.6] \"lightcolor\" [1 0.3 0.2]\n"
                     "LightSource \"spotlight\" 7 \"from\" [2 2 1] \"to\" [1.3 -0.2 6] \"intensity\" [0.8] "
                     "\"lightcolor\" [0.2 0.3 1] \"coneangle\" [0.6]\n"
                     "AttributeBegin\n"
                     "TransformBegin\nTranslate -1.3 0.2 5\nSphere 1 -1 1 360\nTransformEnd\n"
                     "AttributeBegin\nTranslate 1.3 -0.2 6\nRotate 30 0 1 0\n"
                     "Polygon \"P\" [-1 -1 0 1 -1 0 1 1 0 -1 1 0 ] \"N\" [0 0 -1 0 0 -1 0 0 -1 0 0 -1] "
                     "\"st\" [0 0 1 0 1 1 0 1]\n"
                     "AttributeEnd\n"
                     "Translate 0 -2.2 7\nSphere 0.6 -0.6 0.6 360\n"
                     "AttributeEnd\nWorldEnd\nFrameEnd\n"));
  const std::vector<uint8_t> streamed = FrameCapture::Image();
  ASSERT_FALSE(All(Alphas(0, 0, 32, 24), 0)) << Printed();
  // Each light shows on its own side of the big sphere: red from the left,
  // blue from the spot at the right.
  auto channel = [](int x0, int y0, int x1, int y1, int c) {
    int sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += FrameCapture::Pixel(x, y)[c];
    return sum;
  };
  EXPECT_GT(channel(4, 10, 7, 14, 0), channel(4, 10, 7, 14, 2)) << "the red light's side";
  EXPECT_GT(channel(10, 8, 13, 12, 2), channel(10, 8, 13, 12, 0)) << "the blue spot's side";

  TR_RiEnd(world);
  world = nullptr;
  TR_HostFuncs host{};
  host.print = scanlinetest::CollectPrint;
  TR_RiBegin(&world, &host);
  ASSERT_NE(nullptr, world);
  TR_RiInitAttributes(world);
  FrameCapture::Start(32, 24);
  world->hostFuncs.drawBucket = FrameCapture::Collect;
  world->numThreads = 2;
  TR_RiFrameBegin(world, 1);
  world->camera->rasterResolution[0] = 32;
  world->camera->rasterResolution[1] = 24;
  world->bucketSize[0] = world->bucketSize[1] = 16;
  world->bucketsAcross = 2;
  world->bucketsDown = 2;
  world->bucketsTotal = 4;
  world->samplingRate[0] = world->samplingRate[1] = 2;
  world->filterWidth[0] = world->filterWidth[1] = 1;
  world->filter = 1;
  float fov = 60;
  char const* fovToken[] = {"fov"};
  void* fovValue[] = {&fov};
  TR_RiProjectionV(world, "perspective", 1, fovToken, fovValue);
  TR_RiWorldBegin(world);
  float side[3] = {-3, 1, 0}, red[3] = {1, 0.3f, 0.2f}, dim = 0.6f;
  char const* pointTokens[] = {"from", "intensity", "lightcolor"};
  void* pointValues[] = {side, &dim, red};
  TR_RiLightSourceV(world, "pointlight", 3, pointTokens, pointValues);
  float from[3] = {2, 2, 1}, to[3] = {1.3f, -0.2f, 6}, bright = 0.8f, blue[3] = {0.2f, 0.3f, 1}, cone = 0.6f;
  char const* spotTokens[] = {"from", "to", "intensity", "lightcolor", "coneangle"};
  void* spotValues[] = {from, to, &bright, blue, &cone};
  TR_RiLightSourceV(world, "spotlight", 5, spotTokens, spotValues);
  TR_RiAttributeBegin(world);
  TR_RiTransformBegin(world);
  TR_RiTranslate(world, -1.3f, 0.2f, 5);
  TR_RiSphereV(world, 1, -1, 1, 360, 0, nullptr, nullptr);
  TR_RiTransformEnd(world);
  TR_RiAttributeBegin(world);
  TR_RiTranslate(world, 1.3f, -0.2f, 6);
  TR_RiRotate(world, 30, 0, 1, 0);
  float P[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1},
        st[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  char const* polygonTokens[] = {"P", "N", "st"};
  void* polygonValues[] = {P, N, st};
  TR_RiPolygonV(world, 4, 3, polygonTokens, polygonValues);
  TR_RiAttributeEnd(world);
  TR_RiTranslate(world, 0, -2.2f, 7);
  TR_RiSphereV(world, 0.6f, -0.6f, 0.6f, 360, 0, nullptr, nullptr);
  TR_RiAttributeEnd(world);
  TR_RiWorldEnd(world);
  TR_RiFrameEnd(world);

  for (int by = 0; by < 24; by += 6)
    for (int bx = 0; bx < 32; bx += 8) {
      int most = 0;
      for (int y = by; y < by + 6; ++y)
        for (int x = bx; x < bx + 8; ++x)
          for (int c = 0; c < 4; ++c)
            most = std::max(most, std::abs(int(FrameCapture::Pixel(x, y)[c]) - int(streamed[size_t(y * 32 + x) * 4 + c])));
      EXPECT_LE(most, 1) << "block at " << bx << "," << by;
    }
}

// A statement given a number of no value (a nan, an infinity, a number past
// any float) is refused with a message, and the picture is the one without
// it, region by region. Before, such a transform silently put the sphere
// nowhere, and such a focal length left the whole picture empty.
TEST_F(RenderedStream, StatementsGivenNumbersOfNoValueAreRefused) {
  auto scene = [](const std::string& statement) {
    return "AttributeBegin\nTranslate -1 0 5\n" + statement +
           "Sphere 1 -1 1 360\nAttributeEnd\n"
           "AttributeBegin\nTranslate 1.2 0.3 6\n"
           "Polygon \"P\" [0 -1 0 1 -1 0 1 1 0 0 1 0 ] \"N\" [0 0 -1 0 0 -1 0 0 -1 0 0 -1] \"st\" [0 0 1 0 1 1 0 1]\n"
           "AttributeEnd\n";
  };
  ASSERT_EQ(0, Render("", scene("")));
  const std::vector<uint8_t> first = FrameCapture::Image();
  ASSERT_FALSE(All(Alphas(0, 0, 16, 24), 0)) << "the sphere covers part of the left half";
  for (const char* statement :
       {"Translate nan 0 5\n", "Translate 0 0 inf\n", "Scale 1e99 1 1\n", "Rotate nan 0 1 0\n",
        "Rotate 30 -nan 1 0\n", "DepthOfField 2.8 inf 5\n", "ShadingRate inf\n", "Clipping nan 1000\n",
        "Shutter 0 inf\n", "MotionFactor nan\n", "EyeSplit -inf\n", "Sphere nan -1 1 360\n",
        "Transform [nan 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]\n", "ConcatTransform [2 0 0 0 0 inf 0 0 0 0 1 0 0 0 0 1]\n",
        "ConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 0.5 1e400 0 1]\n", "Projection \"perspective\" \"fov\" [nan]\n"}) {
    SCOPED_TRACE(statement);
    scanlinetest::Printed().clear();
    ASSERT_EQ(0, Render("", scene(statement)));
    EXPECT_NE(std::string::npos, Printed().find("given a number of no value is ignored")) << Printed();
    for (int by = 0; by < 24; by += 6)
      for (int bx = 0; bx < 32; bx += 8) {
        bool same = true;
        for (int y = by; y < by + 6; ++y)
          for (int x = bx; x < bx + 8; ++x)
            same = same && std::memcmp(FrameCapture::Pixel(x, y), &first[size_t(y * 32 + x) * 4], 4) == 0;
        EXPECT_TRUE(same) << "block at " << bx << "," << by;
      }
  }
}

}  // namespace
