// Image-based light coefficients, the contrast curve, auto exposure and
// float images from pixel buckets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "BPath.h"
#include "CPB_Offscreen.h"
#include "CPB_PixelBucket.h"
#include "DEKesmireIBL.h"
#include "TR_Pipeline.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TR_Builtins.h"
#include "TR_Platform.h"
#include "EzImage.h"
#include "TempFolder.h"

namespace {

// The tests compare this one HSV value, which is the largest of the three channels, so {0.25,
// 0.125, 0} gives 0.25.
float Value(const float* rgb) { return rgb2hsv(TR_rgbColor{rgb[0], rgb[1], rgb[2]}).v; }

// The current scene with its front end and an image-based light whose tree
// ends in a light node of the given colour.
struct IBLScene {
  explicit IBLScene(float grey, int resolution = 16) {
    // The current scene is a global, so it is swapped before anything is created and the former
    // one kept for the destructor; without that, later tests would be left with a pointer to a
    // destroyed scene.
    saved = DEScene::msCurrentScene;
    DEScene::msCurrentScene = &reading.scene;
    DEKesmireInterface::AddStdShaderNodes();
    reading.scene.InitKesmireInterface();
    light = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &reading.scene, nullptr));
    light->ILight();
    light->SetLightType(DELight::kImageBased);
    light->SetLightOn(1);
    MEMaterial* material = light->GetMaterialPtr();
    // The light may come without a material; one is added so that there is a layer to hang the
    // tree on.
    if (!material) material = light->AddMaterial("Light");
    MEMaterialLayer* layer = material->Layer(0);
    tree = DEKesmireShaderTree::CreateTree(layer);
    tree->fActor = light;
    // The layer's former tree goes before the pointer is overwritten, otherwise it would leak.
    // Deleting a null pointer does no harm, so a layer without a tree works too.
    delete static_cast<DEKesmireShaderTree*>(layer->fShaderTree);
    layer->fShaderTree = tree;
    node = DEKesmireInterface::CreateShaderNode("light");
    tree->AddNode(node);
    tree->SetRootNode(BRenderEngines::kScanline, node);
    node->InputByInternalName("Color")->SetTheColor(grey, grey, grey);
    node->InputByInternalName("Intensity")->SetTheColor(1, 1, 1);
    // An input that is a single number travels in the first component of the colour; the other two
    // stay 0. ImageContrast and the transparency inputs below are set the same way.
    node->InputByInternalName("ImageResolution")->SetTheColor(static_cast<float>(resolution), 0, 0);
  }
  ~IBLScene() {
    delete light;
    DEScene::msCurrentScene = saved;
  }
  // Hands out the live options of this scene, so a test changes them in place before it renders.
  // It needs the constructor's InitKesmireInterface, since fKesmire is followed without a check.
  DEKesmireOptions* Settings() { return reading.scene.fKesmire->KesmireOptionsPtr(); }

  detest::ReadingScene reading;
  DEScene* saved;
  DELight* light;
  DEKesmireShaderTree* tree;
  DEKesmireShaderNode* node;
};

}  // namespace

// The expected values fit two halves that meet at 0.5, each multiplied by the gain g. Below the
// middle it is 0.5 * (2v)^p: 0.25 with p = 4 gives 0.5 * 0.0625 = 0.03125. Above it is 0.5 + 0.5 *
// (2v - 1)^(1/p): 0.75 gives 0.5 + 0.5 * 0.8409 = 0.92045. The ends 0 and 1 and the middle stay
// where they are when g is 1.
TEST(ContrastCurve, WorkedValues) {
  struct Case {
    float v, p, g, expected;
  } cases[] = {{0.25f, 4, 1, 0.03125f},     {0.75f, 4, 1, 0.92044829f},        {0.25f, 4, 1.0f / 9, 0.03125f / 9},
               {0.75f, 4, 0.11111111f, 0.92044829f * 0.11111111f},           {0.5f, 4, 1, 0.5f},
               {0.0f, 2, 1, 0.0f},          {1.0f, 3, 1, 1.0f}};
  for (const Case& c : cases) {
    // Red is the largest channel and so the value the curve works on. Green at half of it shows
    // whether the channels are scaled together.
    float rgb[3] = {c.v, c.v * 0.5f, 0.0f};
    DEApplyContrastCurve(rgb, c.p, c.g);
    EXPECT_NEAR(Value(rgb), c.expected, 1e-5) << c.v << " " << c.p << " " << c.g;
    // Black is left out, as the ratio would be 0 / 0.
    if (c.v > 0) {
      EXPECT_NEAR(rgb[1] / rgb[0], 0.5f, 1e-4) << "hue and saturation stay";
    }
  }
  // Two grey pixels of three floats each, matching the counts 2 and 1 in the first call; index 5
  // is the last channel of the second pixel.
  std::vector<float> many = {0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f};
  ApplyContrastToFloatArray(many.data(), 4, 1, 2, 1);
  EXPECT_NEAR(many[0], 0.03125f, 1e-6);
  EXPECT_NEAR(many[5], 0.92044829f, 1e-5);
  // The counts are tested one by one in effect: -1 times -1 is 1, so a check of the product alone
  // would let the second call through and change the first pixel.
  ApplyContrastToFloatArray(many.data(), 4, 1, 0, 5);
  ApplyContrastToFloatArray(many.data(), 4, 1, -1, -1);
  ApplyContrastToFloatArray(nullptr, 4, 1, 1, 1);
  EXPECT_NEAR(many[0], 0.03125f, 1e-6) << "empty counts change nothing";
}

TEST(ContrastCurve, FloatImageFromABucket) {
  // 3 x 2 pixels in rows of 16 bytes: white, red, green / blue, black, grey.
  std::vector<uint32_t> memory(8, 0xDEADBEEFu);
  const uint32_t pixels[6] = {0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF000000u, 0xFF808080u};
  // A row takes four words for three pixels, so pixel 4 lands in word 1 * 4 + 1 = 5. Words 3 and 7
  // keep the filler, which would show up in the result if rows were read as tightly packed.
  for (int i = 0; i < 6; ++i) memory[(i / 3) * 4 + (i % 3)] = pixels[i];
  CPB_PixelBucket bucket;
  memset(&bucket, 0, sizeof bucket);
  bucket.mBaseAddr = reinterpret_cast<unsigned char*>(memory.data());
  bucket.mRowBytes = 16;
  bucket.mWidth = 3;
  bucket.mHeight = 2;
  float* image = CreateFloatArrayFromBucket(&bucket, 1.0f, 1.0f);
  ASSERT_NE(image, nullptr);
  // Bytes are divided by 256, not 255: 255 / 256 = 0.99609375 and 128 / 256 = 0.5 exactly. The
  // floats are in red, green, blue order without row padding.
  const float expected[6][3] = {{0.99609375f, 0.99609375f, 0.99609375f}, {0.99609375f, 0, 0}, {0, 0.99609375f, 0},
                                {0, 0, 0.99609375f},                     {0, 0, 0},          {0.5f, 0.5f, 0.5f}};
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(image[i * 3 + c], expected[i][c], 1e-6) << i << " " << c;
  // The caller owns the returned array and gives it back through the platform's free, not with
  // delete.
  TR_platform_free(nullptr, image);

  image = CreateFloatArrayFromBucket(&bucket, 4.0f, 1.0f / 9);
  ASSERT_NE(image, nullptr);
  // Index 15 is the red of the sixth pixel, the grey one. 0.5 is the fixed point of the curve, so
  // a contrast of 4 leaves it and just the gain of 1/9 shows.
  EXPECT_NEAR(image[15], 0.5f / 9, 1e-6) << "grey 0.5 stays 0.5 before the gain";
  TR_platform_free(nullptr, image);

  EXPECT_EQ(CreateFloatArrayFromBucket(nullptr, 1, 1), nullptr);
  bucket.mWidth = 0;
  EXPECT_EQ(CreateFloatArrayFromBucket(&bucket, 1, 1), nullptr);
  bucket.mBaseAddr = nullptr;
  // The width is put back so that the null base address is the one reason left for a null result.
  bucket.mWidth = 3;
  EXPECT_EQ(CreateFloatArrayFromBucket(&bucket, 1, 1), nullptr);
}

TEST(AutoExposure, CurveThroughItsPoints) {
  const float points[][2] = {{0.0f, 20.0f}, {0.1f, 11.0f}, {0.2f, 6.0f},      {0.3f, 3.5f},  {0.4f, 2.3f},
                             {0.6f, 1.238f}, {0.7f, 0.98555f}, {0.8f, 0.803f}, {1.0f, 0.575f}};
  for (const auto& p : points) EXPECT_NEAR(GetAutoExposureValue(p[0]), p[1], 1e-3) << p[0];
  // 0.5 is missing from the table; the curve has to fall between its neighbours at 0.4 and 0.6
  // without overshooting either.
  const float middle = GetAutoExposureValue(0.5f);
  EXPECT_LT(middle, 2.3f);
  EXPECT_GT(middle, 1.238f);
  EXPECT_EQ(GetAutoExposureValue(0.3f), GetAutoExposureValue(0.3f)) << "built anew, same every call";
}

TEST(IBLCoefficients, ConstantLightImageGivesAStrongFirstRow) {
  IBLScene s(0.8f);
  DEKesmireOptions* settings = s.Settings();
  // All three settings get values that can be told apart from a leftover change, for the checks at
  // the end.
  settings->useGamma = true;
  settings->gamma = 2.2f;
  settings->useTextureCache = true;
  ComputeIBLCoefficients(s.light, true);
  EXPECT_FALSE(s.light->fCoefficientsOutOfDate);
  const auto* image = s.light->ImageCoefficients();
  const auto* noGamma = s.light->NoGammaCoefficients();
  EXPECT_GT(image[0][0], 0.01f);
  // Rows 1 to 8 are the directional terms, which cancel out over a sphere of one colour. The bound
  // is a tenth of the first row instead of 0 because the sum runs over a limited number of texels.
  for (int i = 1; i < 9; ++i)
    for (int c = 0; c < 3; ++c) {
      EXPECT_LT(std::fabs(image[i][c]), image[0][0] * 0.1f) << i;
      EXPECT_LT(std::fabs(noGamma[i][c]), noGamma[0][0] * 0.1f) << i;
    }
  // With gamma on, 0.8 is made linear first, about 0.8^2.2 = 0.61, so that set comes out smaller.
  EXPECT_GT(noGamma[0][0], image[0][0]) << "without gamma the grey is not darkened";
  // The settings are back as they were.
  EXPECT_TRUE(settings->useGamma);
  EXPECT_FLOAT_EQ(settings->gamma, 2.2f);
  EXPECT_TRUE(settings->useTextureCache);
}

TEST(IBLCoefficients, WithoutGammaBothSetsAreEqual) {
  IBLScene s(0.6f, 8);
  s.Settings()->useGamma = false;
  ComputeIBLCoefficients(s.light, true);
  const auto* image = s.light->ImageCoefficients();
  const auto* noGamma = s.light->NoGammaCoefficients();
  // The comparison is exact: with gamma off there is no conversion that could set the two apart,
  // not even by rounding.
  for (int i = 0; i < 9; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(image[i][c], noGamma[i][c]);
  EXPECT_FALSE(s.Settings()->useGamma);
}

// A light image with texels of no number (a light colour of no number, or a
// bright one through a contrast of 0, which the curve makes infinite) gives
// coefficients of numbers, so the light does not turn every point it lights
// into no number.
TEST(IBLCoefficients, LightImagesWithoutANumberGiveCoefficientsOfNumbers) {
  const struct {
    const char* name;
    float grey, contrast;
  } cases[] = {{"colour of no number", std::nanf(""), 4.0f}, {"bright through a contrast of 0", 2.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IBLScene s(c.grey, 8);
    s.Settings()->useGamma = false;
    s.node->InputByInternalName("ImageContrast")->SetTheColor(c.contrast, 0, 0);
    ComputeIBLCoefficients(s.light, true);
    EXPECT_FALSE(s.light->fCoefficientsOutOfDate);
    const auto* image = s.light->ImageCoefficients();
    for (int i = 0; i < 9; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(image[i][k])) << "row " << i << " channel " << k;
  }
}

TEST(IBLCoefficients, SkippedOrOnlyMarkedWhenNothingToRender) {
  // A marker that a render of these scenes would not produce: if 42 is still there afterwards, the
  // coefficients were not written.
  float marker[9][3];
  for (auto& row : marker)
    for (float& v : row) v = 42.0f;
  {
    IBLScene s(0.5f);
    s.light->SetImageCoefficients(marker);
    // The flag is cleared by hand so that both conditions for skipping hold: up to date, and
    // `false` for the forced argument.
    s.light->fCoefficientsOutOfDate = 0;
    ComputeIBLCoefficients(s.light, false);
    EXPECT_EQ(s.light->ImageCoefficients()[0][0], 42.0f) << "up to date and not forced";
    s.light->SetLightOn(0);
    ComputeIBLCoefficients(s.light, true);
    EXPECT_EQ(s.light->ImageCoefficients()[0][0], 42.0f) << "a light that is off";
    s.light->SetLightOn(1);
    s.light->SetLightType(DELight::kSpot);
    // Raised on purpose: a light of another type is passed over before the flag is touched, so it
    // must still be up afterwards, even with a forced call.
    s.light->fCoefficientsOutOfDate = 1;
    ComputeIBLCoefficients(s.light, true);
    EXPECT_EQ(s.light->ImageCoefficients()[0][0], 42.0f) << "not an image-based light";
    EXPECT_TRUE(s.light->fCoefficientsOutOfDate);
  }
  {
    // A tree without nodes: only marked, and the settings come back.
    IBLScene s(0.5f);
    // Taken out before it is deleted, so that the tree keeps no pointer to freed memory. `s.node`
    // dangles from here on and must not be used again in this block.
    s.tree->RemoveNode(s.node);
    delete s.node;
    s.light->SetImageCoefficients(marker);
    s.Settings()->useGamma = true;
    s.Settings()->gamma = 1.8f;
    s.Settings()->useTextureCache = true;
    ComputeIBLCoefficients(s.light, true);
    EXPECT_EQ(s.light->ImageCoefficients()[0][0], 42.0f);
    // Unlike the spot light above, this light counts as brought up to date although its
    // coefficients were left alone.
    EXPECT_FALSE(s.light->fCoefficientsOutOfDate);
    EXPECT_TRUE(s.Settings()->useGamma);
    EXPECT_FLOAT_EQ(s.Settings()->gamma, 1.8f);
    EXPECT_TRUE(s.Settings()->useTextureCache);
  }
  // No scene of the fixture is alive here; a null light has to return before anything is looked
  // up.
  ComputeIBLCoefficients(nullptr, true);
}

TEST(NodePreview, RendersTheNodeIntoTheOffscreenAndImage) {
  IBLScene s(0.25f);
  s.Settings()->useGamma = false;
  CPB_Offscreen offscreen(4, 3, 32, 0, 0);
  // Three floats for each of the 4 x 3 pixels, filled with -1 so that a pixel the render left out
  // fails the comparison.
  std::vector<float> image(4 * 3 * 3, -1.0f);
  ASSERT_EQ(s.node->RenderPreviewOffscreen(&offscreen, 0, false, true, image.data()), 0);
  for (float v : image) EXPECT_FLOAT_EQ(v, 0.25f);
  PB_Pixel32 pixel;
  offscreen.GetPixel(3, 2, pixel);
  EXPECT_EQ(pixel.red, 63) << "0.25 x 255, truncated";
  EXPECT_EQ(pixel.alpha, 255);
  s.Settings()->useGamma = true;
  s.Settings()->gamma = 2.0f;
  ASSERT_EQ(s.node->RenderPreviewOffscreen(&offscreen, 0, false, true, image.data()), 0);
  // 0.25^2 = 0.0625 in the floats; the bytes take the root again, 0.25, and so end at 63 as
  // before.
  EXPECT_FLOAT_EQ(image[0], 0.0625f) << "colours are made linear with the gamma";
  offscreen.GetPixel(0, 0, pixel);
  EXPECT_EQ(pixel.red, 63) << "and shown through it again";
  // This node was not added to a tree, so the test deletes it itself.
  DEKesmireShaderNode* loose = DEKesmireInterface::CreateShaderNode("simple_color");
  EXPECT_EQ(loose->RenderPreviewOffscreen(&offscreen, 0, false, true, nullptr), -1) << "a node outside a tree";
  delete loose;
}

// Bytes are the clamped colours through the scene's gamma, truncated; the
// floats keep colours above 1.
TEST(NodePreview, BytesAndFloatsOfBrightColours) {
  const struct {
    float grey;
    bool useGamma;
    int byte;
  } cases[] = {{0.5f, false, 127}, {2.0f, false, 255}, {0.5f, true, 186}};
  for (const auto& c : cases) {
    IBLScene s(0.0f);
    s.Settings()->useGamma = c.useGamma;
    s.Settings()->gamma = 2.2f;
    // Colours are made linear through the gamma when it is on: store the
    // value that evaluates to c.grey.
    const float stored = c.useGamma ? std::pow(c.grey, 1.0f / 2.2f) : c.grey;
    s.node->InputByInternalName("Color")->SetTheColor(stored, stored, stored);
    CPB_Offscreen offscreen(2, 2, 32, 0, 0);
    std::vector<float> image(2 * 2 * 3, -1.0f);
    ASSERT_EQ(s.node->RenderPreviewOffscreen(&offscreen, 0, false, true, image.data()), 0);
    PB_Pixel32 pixel;
    offscreen.GetPixel(1, 1, pixel);
    EXPECT_EQ(pixel.green, c.byte) << c.grey << " " << c.useGamma;
    // Index 3 is the red of the second pixel, so the step from one pixel to the next is covered as
    // well.
    EXPECT_NEAR(image[3], c.grey, 1e-5) << "floats are neither clamped nor raised";
  }
}

// A surface node whose transparency goes past 1 leaves a negative opacity,
// one whose transparency falloff is no number an opacity of no number: the
// floats keep the product, the bytes of the whole picture are black, with
// and without gamma. A second, opaque surface of the same tree stays lit.
TEST(NodePreview, BytesOfOpacitiesBelowZeroOrOfNoNumber) {
  const float nan = std::nanf("");
  const struct {
    const char* what;
    float least, most, falloff;
    bool useGamma;
  } cases[] = {{"past fully transparent", 2.0f, 2.0f, 0.0f, false},
               {"past fully transparent, through gamma", 2.0f, 2.0f, 0.0f, true},
               {"falloff of no number", 0.0f, 1.0f, nan, false},
               {"falloff of no number, through gamma", 0.0f, 1.0f, nan, true}};
  for (const auto& c : cases) {
    IBLScene s(0.5f);
    s.Settings()->useGamma = c.useGamma;
    s.Settings()->gamma = 2.2f;
    DEKesmireShaderNode* glass = DEKesmireInterface::CreateShaderNode("dravo");
    DEKesmireShaderNode* chalk = DEKesmireInterface::CreateShaderNode("dravo");
    ASSERT_TRUE(glass && chalk);
    // Both nodes sit in one tree, and distinct names keep them apart when one of them is
    // previewed.
    glass->SetInternalName("Glass");
    chalk->SetInternalName("Chalk");
    s.tree->AddNode(glass);
    s.tree->AddNode(chalk);
    // Both surfaces get the same colours and ambient share, so a difference between the pictures
    // comes from the transparency set on the glass alone.
    for (DEKesmireShaderNode* n : {glass, chalk}) {
      n->InputByInternalName("Diffuse_Color")->SetTheColor(1, 1, 1);
      n->InputByInternalName("Ambient_Color")->SetTheColor(1, 1, 1);
      n->InputByInternalName("Ambient_Value")->SetTheColor(0.5f, 0.5f, 0.5f);
    }
    glass->InputByInternalName("Transparency_Min")->SetTheColor(c.least, 0, 0);
    glass->InputByInternalName("Transparency_Max")->SetTheColor(c.most, 0, 0);
    glass->InputByInternalName("Transparency_Falloff")->SetTheColor(c.falloff, 0, 0);
    const int w = 8, h = 6;
    for (DEKesmireShaderNode* n : {glass, chalk}) {
      CPB_Offscreen offscreen(w, h, 32, 0, 0);
      std::vector<float> image(w * h * 3, -7.0f);
      ASSERT_EQ(n->RenderPreviewOffscreen(&offscreen, 0, true, false, image.data()), 0) << c.what;
      int lit = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          PB_Pixel32 pixel;
          offscreen.GetPixel(x, y, pixel);
          // Floats lie row by row, three to a pixel: x = 2, y = 1 starts at (8 + 2) * 3 = 30.
          const float* rgb = &image[(y * w + x) * 3];
          const int bytes[3] = {pixel.red, pixel.green, pixel.blue};
          for (int k = 0; k < 3; ++k) {
            if (n == glass) {
              // Written as "not above 0" because a comparison with no number is false: this
              // accepts negative products and those of no number, where a "less or equal" check
              // would fail on the latter.
              EXPECT_FALSE(rgb[k] > 0.0f) << c.what << " at " << x << "," << y;
              EXPECT_EQ(bytes[k], 0) << c.what << " at " << x << "," << y << ": float " << rgb[k];
            } else if (bytes[k] > 0) {
              ++lit;
            }
          }
        }
      if (n == chalk) {
        // `lit` counts channels, not pixels. The picture has 48 pixels and 144 channels, so more
        // than a third of them must be lit, which leaves room for dark parts.
        EXPECT_GT(lit, w * h) << c.what << ": the opaque surface is lit";
      }
    }
  }
}

TEST(NodePreview, NodeOfATreeWithoutMaterialLayer) {
  IBLScene s(0.5f);
  DEKesmireShaderTree orphan(nullptr);
  DEKesmireShaderNode* node = DEKesmireInterface::CreateShaderNode("simple_color");
  orphan.AddNode(node);
  CPB_Offscreen offscreen(2, 2, 32, 0, 0);
  // The node does have a tree here, but the tree was made with a null layer; that has its own
  // code, -2, next to the -1 for a node without a tree.
  EXPECT_EQ(node->RenderPreviewOffscreen(&offscreen, 0, false, false, nullptr), -2);
}

// The normal is the cross product of a - p and b - p at unit length, used when it has a length and
// points to the side of the fallback. Last case: (0, 0, 2) x (0, 3, 0) = (-6, 0, 0), which becomes
// (-1, 0, 0). Second case: the product is (0, 0, -1), against the fallback (0, 0, 1), so the
// fallback is returned.
TEST(NodePreview, NormalOfASmallTriangle) {
  const struct {
    float p[3], a[3], b[3], fallback[3], expect[3];
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}},
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 1}},    // faces away: the fallback
      {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}},    // a on p
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 0, 0}},    // a line
      {{1, 1, 1}, {1, 1, 3}, {1, 4, 1}, {-1, 0, 0}, {-1, 0, 0}},  // x axis, facing the fallback
  };
  for (const auto& c : cases) {
    TR_point3 p = {c.p[0], c.p[1], c.p[2]}, a = {c.a[0], c.a[1], c.a[2]}, b = {c.b[0], c.b[1], c.b[2]};
    TR_point3 fallback = {c.fallback[0], c.fallback[1], c.fallback[2]};
    const TR_point3f n = CalcNewNormal(&p, &a, &b, fallback);
    EXPECT_NEAR(n.x, c.expect[0], 1e-6);
    EXPECT_NEAR(n.y, c.expect[1], 1e-6);
    EXPECT_NEAR(n.z, c.expect[2], 1e-6);
  }
}

TEST(IBLCoefficients, LightImageFromAnImageMap) {
  IBLScene s(1.0f, 16);
  s.Settings()->useGamma = false;
  testsupport::TempFolder folder("ibl_probe");
  // Textures are read from beside the scene.
  s.reading.scene.fDocumentPath = new BPath(folder.File("scene.dv3").c_str(), BPath::kPosixPath, nullptr);
  std::vector<uint32_t> pixels(4 * 4, 0xFF808080u);
  const std::string probe = folder.File("probe.png");
  ASSERT_EQ(EzImage::SaveARGBAs(probe.c_str(), "png", pixels.data(), 4, 4, 16, true, false, 0, true, 72, 72, false),
            EzImage::kOk);
  DEKesmireShaderNode* map = DEKesmireInterface::CreateShaderNode("image_map");
  s.tree->AddNode(map);
  map->InputByInternalName("Image_Source")->SetTheString(probe.c_str());
  // From here the map feeds the colour input and takes the place of the white that the fixture
  // stored there.
  s.node->InputByInternalName("Color")->SetNodeOutputViaIncomingNode(map);
  ComputeIBLCoefficients(s.light, true);
  const auto* image = s.light->ImageCoefficients();
  EXPECT_GT(image[0][0], 0.01f);
  for (int i = 1; i < 9; ++i) EXPECT_LT(std::fabs(image[i][0]), image[0][0] * 0.1f) << i;
  // A grey probe of about 0.5, not the white the light node's colour says.
  const float white = static_cast<float>(0.282095 * 4 * M_PI / 9);
  EXPECT_LT(image[0][0], white * 0.8f);
}

// Internal names longer than the render records hold still preview their own
// node, also when they differ only past that length.
TEST(NodePreview, LongNamesSharingAPrefixPreviewTheirOwnNode) {
  IBLScene s(0.5f);
  s.Settings()->useGamma = false;
  const std::string prefix(40, 'n');
  const struct {
    const char* suffix;
    // The third name is the bare prefix, so it equals the part the other two share. Each grey is
    // different, which makes a mix-up visible in the floats.
    float grey;
  } nodes[] = {{"_first", 0.25f}, {"_second", 0.75f}, {"", 0.5f}};
  std::vector<DEKesmireShaderNode*> made;
  for (const auto& n : nodes) {
    DEKesmireShaderNode* node = DEKesmireInterface::CreateShaderNode("simple_color");
    ASSERT_NE(node, nullptr);
    node->SetInternalName((prefix + n.suffix).c_str());
    node->InputByInternalName("Color")->SetTheColor(n.grey, n.grey, n.grey);
    s.tree->AddNode(node);
    made.push_back(node);
  }
  // Previews start after all three nodes are in the tree; a node previewed while alone there could
  // not be confused with another.
  for (size_t k = 0; k < made.size(); ++k) {
    CPB_Offscreen offscreen(3, 2, 32, 0, 0);
    std::vector<float> image(3 * 2 * 3, -1.0f);
    ASSERT_EQ(made[k]->RenderPreviewOffscreen(&offscreen, 0, false, true, image.data()), 0) << k;
    for (float v : image) EXPECT_FLOAT_EQ(v, nodes[k].grey) << made[k]->InternalName();
  }
}
