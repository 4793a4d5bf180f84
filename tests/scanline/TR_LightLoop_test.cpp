// The light loop: kinds of light, falloff, host shadows and host-traced
// shadows, light shader trees, image lights, occlusion weighting, the
// indirect-only pass, phong and RayTraceSetting.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ScanlineTestWorld.h"
#include "TempFolder.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

using scanlinetest::WorldTest;

namespace {

constexpr float kPi = 3.1415927f;

class LightLoop : public WorldTest {
 protected:
  void TearDown() override {
    if (world && world->lights)
      for (int i = 0; i < world->lights->count; ++i)
        if (world->lights->lights[i].shader.nodes == &root) world->lights->lights[i].shader = TR_shaderTree_{};
    WorldTest::TearDown();
  }

  int AddLight(char const* name, float const* from, char const* shadow = nullptr, float attenType = 0) {
    float white[3] = {1, 1, 1}, fromCopy[3] = {from[0], from[1], from[2]};
    char omni[] = "omni";
    if (shadow)
      return TR_RiLightSource(world, name, "from", fromCopy, "lightcolor", white, "lighttype", omni, "attentype",
                              &attenType, "shadowmap", shadow, nullptr);
    return TR_RiLightSource(world, name, "from", fromCopy, "lightcolor", white, "lighttype", omni, "attentype",
                            &attenType, nullptr);
  }
  TR_Light& Light(int index) { return world->lights->lights[index]; }

  // Runs one complete loop at P and keeps every light's globals.
  std::vector<TR_Globals> Loop(TR_point3f P) {
    std::vector<TR_Globals> out;
    world->lightLoopRestart = 1;
    TR_Globals g{};
    g.N[1] = 1.0f;
    while (illuminance(world, &g, P, nullptr, kPi)) out.push_back(g);
    EXPECT_EQ(world->lightLoopIndex, 0);
    return out;
  }

  // A light shader: a root node whose inputs are all unlinked constants.
  void GiveShader(int light, float intensity, TR_rgbColor color, TR_rgbColor diffuse, TR_rgbColor specular) {
    memset(&root, 0, sizeof(root));
    for (auto& in : inputs) in = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
    inputs[1].inputType = SMP_InputFloat;
    inputs[1].theColor[0] = intensity;
    memcpy(inputs[0].theColor, &color, sizeof(color));
    memcpy(inputs[5].theColor, &diffuse, sizeof(diffuse));
    memcpy(inputs[6].theColor, &specular, sizeof(specular));
    root.numNodes = 1;
    root.nodes = &root;
    root.inputSize = 7;
    root.inputs = inputs;
    Light(light).shader = TR_shaderTree_{&root, 1, 0};
  }

  SMP_node root{};
  SMP_input inputs[7]{};
};

TEST_F(LightLoop, UberlightDistanceFalloffAtTheReferenceDistance) {
  // 1032 / d and 1032² / d² both equal the cone shaping (1 for an omni light)
  // at distance 1032.
  for (float attenType : {1.0f, 2.0f}) {
    TR_RiInitLights(world);
    const float from[3] = {0, 1032, 0};
    AddLight("uberlight", from, nullptr, attenType);
    const auto lights = Loop(TR_point3f{0, 0, 0});
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_NEAR(lights[0].Cl[0], 1.0f, 1e-6f) << attenType;
  }
}

// Inside its falloff distance a uberlight climbs towards its maximum
// intensity. With a maximum of exactly 1 the exponent's scale ln(1/max) is 0
// and its power infinite: the light must stay at 1 there, not become NaN,
// while a second light with a maximum of 4 keeps its own curve.
TEST_F(LightLoop, UberlightFalloffWithAMaximumOfOneStaysAtOne) {
  char omni[] = "omni";
  float red[3] = {1, 0, 0}, green[3] = {0, 1, 0};
  float fromA[3] = {0, 2, 0}, fromB[3] = {0, -2, 0};
  float falloff = 2, dist = 8, maxOne = 1, maxFour = 4;
  const int keyLamp = TR_RiLightSource(world, "uberlight", "from", fromA, "lightcolor", red, "lighttype", omni,
                                       "falloff", &falloff, "falloffdist", &dist, "maxintensity", &maxOne, nullptr);
  const int rimLamp = TR_RiLightSource(world, "uberlight", "from", fromB, "lightcolor", green, "lighttype", omni,
                                       "falloff", &falloff, "falloffdist", &dist, "maxintensity", &maxFour, nullptr);
  ASSERT_NE(keyLamp, rimLamp);
  for (float y : {0.0f, 1.0f, 1.999f, 2.0f}) {
    const auto lights = Loop(TR_point3f{0, y, 0});
    ASSERT_EQ(lights.size(), 2u);
    auto const& key = lights[size_t(keyLamp)];
    auto const& rim = lights[size_t(rimLamp)];
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isfinite(key.Cl[k])) << y << " channel " << k;
      EXPECT_TRUE(std::isfinite(key.ClSpecular[k])) << y << " channel " << k;
    }
    EXPECT_FLOAT_EQ(key.Cl[0], 1.0f) << y;
    EXPECT_EQ(key.Cl[1], 0.0f) << y;
    // 4 x exp(k x (d/8)^(-2/k)) with k = ln(1/4).
    const double kk = std::log(0.25), d = 2.0 + y;
    const double expected = 4.0 * std::exp(kk * std::pow(d / 8.0, -2.0 / kk));
    EXPECT_NEAR(rim.Cl[1], expected, 1e-5 * expected) << y;
    EXPECT_EQ(rim.Cl[0], 0.0f) << y;
  }
}

float sHostVisibility = 0.25f;
float HostShadow(void*, TR_point3*, float, float) { return sHostVisibility; }

int sHostRays = 0;
bool HostRayTrace(void*, int request, TR_point3*, TR_point3*, TR_point3*, TR_rgbColor*, TR_rgbColor* visible, void*) {
  ++sHostRays;
  EXPECT_EQ(request, 2);
  *visible = TR_rgbColor{0.5f, 0.5f, 0.5f};
  return true;
}

TEST_F(LightLoop, HostShadowsAndHostTracedShadows) {
  const float from[3] = {0, 10, 0};
  AddLight("uberlight", from, "hostshadow");
  AddLight("uberlight", from, "raytraced");
  AddLight("uberlight", from);
  // No host functions: everything is unshadowed.
  for (auto const& g : Loop(TR_point3f{0, 0, 0})) EXPECT_FLOAT_EQ(g.lightVisibility[0], 1.0f);

  world->hostShadowFunc = HostShadow;
  world->hostFuncs.rayTrace = reinterpret_cast<void*>(HostRayTrace);
  sHostRays = 0;
  auto lights = Loop(TR_point3f{0, 0, 0});
  ASSERT_EQ(lights.size(), 3u);
  EXPECT_FLOAT_EQ(lights[0].lightVisibility[1], 0.25f);
  EXPECT_FLOAT_EQ(lights[0].ClShadowed[1], 0.25f * lights[0].Cl[1]);
  EXPECT_FLOAT_EQ(lights[1].lightVisibility[1], 0.5f);
  EXPECT_FLOAT_EQ(lights[2].lightVisibility[1], 1.0f);
  EXPECT_EQ(sHostRays, 1);
  EXPECT_NEAR(world->rayBias, 0.333f * 0.2f, 1e-6f);

  // Shadow strength scales the shadow; depth-only display traces no rays.
  Light(0).params_f[12] = 0.5f;
  world->displayMode = 2;
  lights = Loop(TR_point3f{0, 0, 0});
  EXPECT_FLOAT_EQ(lights[0].lightVisibility[0], 1.0f - 0.5f * 0.75f);
  EXPECT_FLOAT_EQ(lights[1].lightVisibility[0], 1.0f);
  EXPECT_EQ(sHostRays, 1);
}

TEST_F(LightLoop, LightShaderTintsDiffuseAndSpecular) {
  const float from[3] = {0, 10, 0};
  const int index = AddLight("uberlight", from);
  GiveShader(index, 0.5f, TR_rgbColor{1, 1, 0.5f}, TR_rgbColor{1, 0, 1}, TR_rgbColor{0, 1, 1});
  const auto lights = Loop(TR_point3f{0, 0, 0});
  ASSERT_EQ(lights.size(), 1u);
  EXPECT_FLOAT_EQ(lights[0].Cl[0], 0.5f);
  EXPECT_FLOAT_EQ(lights[0].Cl[1], 0.0f);
  EXPECT_FLOAT_EQ(lights[0].Cl[2], 0.25f);
  EXPECT_FLOAT_EQ(lights[0].ClSpecular[0], 0.0f);
  EXPECT_FLOAT_EQ(lights[0].ClSpecular[1], 0.5f);
  EXPECT_EQ(world->shadingMode, 0);
  // Point lights run no shader.
  const int point = AddLight("pointlight", from);
  GiveShader(point, 0.5f, TR_rgbColor{0, 0, 0}, TR_rgbColor{0, 0, 0}, TR_rgbColor{0, 0, 0});
  Light(index).shader = TR_shaderTree_{};
  EXPECT_FLOAT_EQ(Loop(TR_point3f{0, 0, 0})[1].Cl[0], 1.0f);
}

TEST_F(LightLoop, ImageDomeAndIndirectLights) {
  const float from[3] = {0, 10, 0};
  const int image = AddLight("imagelight", from);
  for (auto& row : Light(image).ibl_coefficients) row[0] = row[1] = row[2] = 0.0f;
  Light(image).ibl_coefficients[0][0] = 0.2f;
  const int dome = AddLight("domelight", from);
  AddLight("indirect", from);
  auto lights = Loop(TR_point3f{0, 0, 0});
  ASSERT_EQ(lights.size(), 3u);
  // Row 0 alone gives intensity x colour x 0.886227 x L0 for any normal.
  EXPECT_NEAR(lights[image].ClAmbient[0], 5.0f * 0.886227f * 0.2f, 1e-6f);
  EXPECT_FLOAT_EQ(lights[image].Cl[0], 0.0f);
  EXPECT_FLOAT_EQ(lights[image].L[1], 10.0f);  // the light's position as stored
  EXPECT_FLOAT_EQ(lights[dome].Cl[0], 1.0f);
  EXPECT_FLOAT_EQ(lights[dome].ClSpecular[0], 0.0f);
  EXPECT_FLOAT_EQ(lights[dome].L[1], 1.0f);
  EXPECT_FLOAT_EQ(lights[2].ClAmbient[0], 0.0f);
  // Indirect sampling takes over the environment from image lights.
  world->giSamples = 4;
  lights = Loop(TR_point3f{0, 0, 0});
  EXPECT_FLOAT_EQ(lights[image].ClAmbient[0], 0.0f);
  // The indirect-only pass of full shading visits only indirect lights.
  world->fullShading = 1;
  world->giOnlyRender = 1;
  lights = Loop(TR_point3f{0, 0, 0});
  EXPECT_EQ(lights.size(), 1u);
}

// A dome light's colour scales with its "intensity" token; the record's
// in-effect intensity, which nothing sets for dome lights, plays no part.
// Without ray-tracing primitives the sky is open.
TEST_F(LightLoop, DomeLightTakesItsIntensityToken) {
  float from[3] = {0, 10, 0}, colour[3] = {1, 0.5f, 0.25f}, intensity = 0.5f;
  const int dome = TR_RiLightSource(world, "domelight", "from", from, "lightcolor", colour, "intensity", &intensity, nullptr);
  Light(dome).intensity = 7.0f;
  const auto lights = Loop(TR_point3f{0, 0, 0});
  ASSERT_EQ(lights.size(), 1u);
  EXPECT_FLOAT_EQ(lights[0].Cl[0], 0.5f);
  EXPECT_FLOAT_EQ(lights[0].Cl[1], 0.25f);
  EXPECT_FLOAT_EQ(lights[0].Cl[2], 0.125f);
  EXPECT_FLOAT_EQ(lights[0].lightVisibility[0], 1.0f);
}

TEST_F(LightLoop, OcclusionWeightsLightsOnlyInFullShading) {
  const float from[3] = {0, 10, 0};
  char on[] = "on";
  float white[3] = {1, 1, 1}, fromCopy[3] = {0, 10, 0}, strength = 2.0f;
  TR_RiLightSource(world, "pointlight", "from", fromCopy, "lightcolor", white, "ao", on, nullptr);
  TR_RiLightSource(world, "pointlight", "from", fromCopy, "lightcolor", white, "ao", on, "ao_strength", &strength,
                   nullptr);
  AddLight("pointlight", from);
  struct Case {
    uint8_t fullShading;
    float want[3];
  } cases[] = {{1, {0.5f, 0.25f, 1.0f}}, {0, {1.0f, 1.0f, 1.0f}}};
  for (auto const& c : cases) {
    // An occlusion left from an earlier point, marked as computed.
    world->fullShading = c.fullShading;
    world->lightLoopOcclusion = 0.5f;
    world->lightLoopOcclusionDone = 1;
    world->lightLoopRestart = 1;
    TR_Globals g{};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, kPi));
      EXPECT_FLOAT_EQ(g.lightVisibility[0], c.want[i]) << int(c.fullShading) << " light " << i;
    }
    EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, kPi));
    EXPECT_EQ(world->lightLoopOcclusionDone, 0);
  }
}

TEST_F(LightLoop, ShadowSpotsShadowAtFullStrength) {
  float from[3] = {0, 10, 0}, strength = 0.25f;
  const int plain = TR_RiLightSource(world, "shadowspot", "from", from, nullptr);
  const int weak = TR_RiLightSource(world, "shadowspot", "from", from, "shadowstrength", &strength, nullptr);
  EXPECT_FLOAT_EQ(Light(plain).params_f[12], 1.0f);
  EXPECT_FLOAT_EQ(Light(weak).params_f[12], 0.25f);
}

// Spot lights of the narrowest and the widest cone give finite light on
// their axis: a cone of 0 turns the penumbra fraction into an infinity.
TEST_F(LightLoop, SpotConesOfZeroAndAHalfTurnGiveFiniteLightOnTheAxis) {
  struct Case {
    char const* kind;
    float cone;
  } const cases[] = {{"shadowspot", 0.0f}, {"shadowspot", kPi}, {"spotlight", 0.0f}, {"spotlight", kPi}};
  for (auto const& c : cases) {
    float from[3] = {0, 10, 0}, to[3] = {0, 0, 0}, white[3] = {1, 1, 1}, cone = c.cone, delta = 0.1f;
    TR_RiLightSource(world, c.kind, "from", from, "to", to, "lightcolor", white, "coneangle", &cone, "conedeltaangle",
                     &delta, nullptr);
  }
  TR_Globals g{};
  world->lightLoopRestart = 1;
  int lights = 0;
  while (illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, kPi)) {
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(g.Cl[k])) << "light " << lights << " channel " << k;
    ++lights;
  }
  EXPECT_GE(lights, 1);
}

// A light with no green or blue gives none, however its falloff and
// intensity overflow: next to a 1/d or 1/d^2 uberlight, or one whose
// falloff curve below a maximum of 0.5 climbs past the float range, the red
// channel may become infinite, but the others must stay 0 rather than
// 0 x inf = NaN.
TEST_F(LightLoop, ChannelsALightLacksStayDarkWhenItsStrengthOverflows) {
  struct Case {
    float attenType, intensity, height, maxIntensity, falloff;
  } const cases[] = {{2, 1e35f, 1e-3f, 0, 0}, {2, -1e35f, 1e-3f, 0, 0}, {1, 1e30f, 0.0f, 0, 0},
                     {0, 1.0f, 1e-3f, 0.5f, 2.0f}, {0, -1.0f, 1e-3f, 0.5f, 2.0f}};
  for (auto const& c : cases) {
    TR_RiInitLights(world);
    float from[3] = {0, c.height, 0}, red[3] = {1, 0, 0}, green[3] = {0, 1, 0}, att = c.attenType,
          strong = c.intensity, plain = 1, maxIntensity = c.maxIntensity, falloff = c.falloff;
    char omni[] = "omni";
    TR_RiLightSource(world, "uberlight", "from", from, "lightcolor", red, "intensity", &strong, "attentype", &att,
                     "lighttype", omni, "maxintensity", &maxIntensity, "falloff", &falloff, nullptr);
    float other[3] = {0, 1032, 0};
    TR_RiLightSource(world, "uberlight", "from", other, "lightcolor", green, "intensity", &plain, "attentype", &att,
                     "lighttype", omni, nullptr);
    const auto lights = Loop(TR_point3f{0, 0, 0});
    ASSERT_EQ(lights.size(), 2u);
    for (int k = 1; k < 3; ++k) {
      EXPECT_EQ(lights[0].Cl[k], 0.0f) << c.attenType << " " << c.intensity << " channel " << k;
      EXPECT_EQ(lights[0].ClSpecular[k], 0.0f) << c.attenType << " " << c.intensity << " channel " << k;
      EXPECT_EQ(lights[0].ClShadowed[k], 0.0f) << c.attenType << " " << c.intensity << " channel " << k;
    }
    EXPECT_EQ(std::signbit(lights[0].Cl[0]), c.intensity < 0);
    // The second light keeps its own colour and strength.
    EXPECT_EQ(lights[1].Cl[0], 0.0f);
    EXPECT_NEAR(lights[1].Cl[1], 1.0f, 1e-5f);
  }
}

bool sCalled = false;
bool HostLoop(void* data, TR_Globals* g, TR_point3f const*, TR_point3f, float) {
  sCalled = true;
  g->Cl[0] = *static_cast<float*>(data);
  return false;
}

TEST_F(LightLoop, HostLoopReplacesTheLoop) {
  const float from[3] = {0, 10, 0};
  AddLight("pointlight", from);
  float value = 7.0f;
  world->hostFuncs.illuminance = reinterpret_cast<void*>(HostLoop);
  world->hostFuncs.illuminanceData = &value;
  TR_Globals g{};
  EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, kPi));
  EXPECT_TRUE(sCalled);
  EXPECT_FLOAT_EQ(g.Cl[0], 7.0f);
  world->hostFuncs.illuminance = nullptr;
}

TEST_F(LightLoop, PhongHighlights) {
  const float from[3] = {0, 10, 0};
  AddLight("pointlight", from);
  TR_Globals g{};
  // Mirror direction straight back at the eye.
  TR_rgbColor c = phong(world, &g, TR_point3f{0, 0, 0}, TR_point3f{0, 1, 0}, TR_point3f{0, -1, 0}, 20.0f);
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  // A light facing away from the eye's mirror direction: black.
  c = phong(world, &g, TR_point3f{0, 0, 0}, TR_point3f{0, 1, 0}, TR_point3f{0, 1, 0}, 20.0f);
  EXPECT_FLOAT_EQ(c.r, 0.0f);
  // Just above zero with a large exponent: the floor of 0.001.
  c = phong(world, &g, TR_point3f{0, 0, 0}, TR_point3f{0, 1, 0}, TR_point3f{0.9999f, -0.01f, 0}, 500.0f);
  EXPECT_FLOAT_EQ(c.r, 0.001f);
  // Shaders run the light-side constructs as loops, like the light loop
  // (`while (illuminate(...))`); they do nothing here, so such a loop must
  // end before its first pass.
  int passes = 0;
  while (illuminate(world, TR_point3f{0, 0, 0}) && passes < 2) ++passes;
  while (solar(world) && passes < 2) ++passes;
  EXPECT_EQ(passes, 0);
  enableTranslucency(world);
  EXPECT_EQ(world->translucencyOn, 1);
  disableTranslucency(world);
  EXPECT_EQ(world->translucencyOn, 0);
}

TEST_F(LightLoop, RayTraceSetting) {
  struct Case {
    int displayMode;
    uint32_t primitives;
    bool host;
    int want;
  } cases[] = {{1, 0, false, 0}, {1, 3, false, 1}, {1, 3, true, 1}, {1, 0, true, 2}, {2, 3, true, 0}, {4, 0, true, 2}};
  for (auto const& c : cases) {
    world->displayMode = c.displayMode;
    world->numRayPrimitives = c.primitives;
    world->hostFuncs.rayTrace = c.host ? reinterpret_cast<void*>(HostRayTrace) : nullptr;
    EXPECT_EQ(RayTraceSetting(world), c.want) << c.displayMode << " " << c.primitives << " " << c.host;
  }
  world->numRayPrimitives = 0;
  world->hostFuncs.rayTrace = nullptr;
}


// ---------------------------------------------------------------------------
// Two lights with shadow maps of their own.
//
// Both maps look along z from far before the floor, which lies at depth 5
// seen from either light. The red spot's map (256 texels a side, seen
// through the identity) holds a box at depth 2.5 over the floor's half
// x > 0; the blue omni light's map (512 a side, seen at half scale) holds a
// box at depth 1 over the half y > 0 and sees the floor at depth 4, which
// its bias of 2 accepts and the red spot's 0.1 would not.

constexpr int kRedSide = 256, kBlueSide = 512;

struct Region {
  char const* what;
  float x0, x1, y0, y1;  // the floor area, sampled on a 5 x 5 grid
  float red, blue;       // the visibility of each light over all of it
};

class TwoShadowMaps : public LightLoop {
 protected:
  void SetUp() override {
    LightLoop::SetUp();
    std::vector<float> red(size_t(kRedSide) * kRedSide), blue(size_t(kBlueSide) * kBlueSide);
    for (int j = 0; j < kRedSide; ++j)
      for (int i = 0; i < kRedSide; ++i) red[size_t(j) * kRedSide + i] = i < kRedSide / 2 ? 2.5f : 5.0f;
    for (int j = 0; j < kBlueSide; ++j)
      for (int i = 0; i < kBlueSide; ++i) blue[size_t(j) * kBlueSide + i] = j >= kBlueSide / 2 ? 1.0f : 4.0f;
    WriteMap("redSpotShadow.map", kRedSide, red, 1.0f);
    WriteMap("blueSunShadow.map", kBlueSide, blue, 0.5f);
  }

  // A depth map file as the shadow pass writes it: one float a texel, and
  // the light's view and projection (scaled in x and y by scale).
  void WriteMap(char const* name, int side, std::vector<float> const& depths, float scale) {
    std::string text = "Kesmire Raster Image Format\nWritten by a test\nVersion 1 1 0\n- - - -\n";
    char line[256];
    snprintf(line, sizeof line, "ImageBounds [0 0 %d %d]\nCompCount 1\nCompSize 4\nChunkSize 4\nRowBytes %d\n", side,
             side, side * 4);
    text += line;
    text += "WorldToLocal [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n";
    snprintf(line, sizeof line, "LocalToParam [ %g 0 0 0 0 %g 0 0 0 0 1 0 0 0 0 1 ]\nPixelDataBegin\n", scale, scale);
    text += line;
    text.append(reinterpret_cast<char const*>(depths.data()), depths.size() * sizeof(float));
    folder.WriteFile(name, text);
  }
  std::string Path(char const* name) { return folder.File(name); }

  // The red spot of strength 2 (kind "shadowspot") and the blue omni light
  // (an uberlight, as distant lights come), both straight before the floor.
  int AddRed(float bias = 0.1f, float softness = 2.0f, bool shadows = true, char const* file = "redSpotShadow.map") {
    float from[3] = {0, 0, -100}, to[3] = {0, 0, 0}, red[3] = {1, 0, 0}, strength = 2.0f;
    std::string path = Path(file);
    if (!shadows)
      return TR_RiLightSource(world, "shadowspot", "from", from, "to", to, "lightcolor", red, "intensity", &strength,
                              "shadowbias", &bias, "shadowsoftness", &softness, nullptr);
    return TR_RiLightSource(world, "shadowspot", "from", from, "to", to, "lightcolor", red, "intensity", &strength,
                            "shadowfile", path.c_str(), "shadowbias", &bias, "shadowsoftness", &softness, nullptr);
  }
  int AddBlue() {
    float from[3] = {0, 0, -100}, to[3] = {0, 0, 0}, blue[3] = {0, 0, 1}, bias = 2.0f, softness = 4.0f;
    char omni[] = "omni";
    std::string path = Path("blueSunShadow.map");
    return TR_RiLightSource(world, "uberlight", "from", from, "to", to, "lightcolor", blue, "lighttype", omni,
                            "shadowmap", path.c_str(), "shadowbias", &bias, "shadowsoftness", &softness, nullptr);
  }

  // Visibility of the red and the blue light at floor point (x, y); each
  // light's colour arrives whole and only in its own channel.
  std::pair<float, float> Seen(float x, float y) {
    const auto lights = Loop(TR_point3f{x, y, 5.0f});
    EXPECT_EQ(lights.size(), 2u);
    if (lights.size() != 2) return {-1, -1};
    EXPECT_NEAR(lights[0].Cl[0], 2.0f, 1e-4f);
    EXPECT_EQ(lights[0].ClShadowed[2], 0.0f);
    EXPECT_NEAR(lights[1].Cl[2], 1.0f, 1e-4f);
    EXPECT_EQ(lights[1].ClShadowed[0], 0.0f);
    EXPECT_NEAR(lights[0].ClShadowed[0], 2.0f * lights[0].lightVisibility[0], 1e-4f);
    EXPECT_NEAR(lights[1].ClShadowed[2], lights[1].lightVisibility[2], 1e-4f);
    return {lights[0].lightVisibility[0], lights[1].lightVisibility[2]};
  }

  void ExpectRegions(std::vector<Region> const& regions) {
    for (auto const& r : regions)
      for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) {
          const float x = r.x0 + (r.x1 - r.x0) * a / 4.0f, y = r.y0 + (r.y1 - r.y0) * b / 4.0f;
          const auto seen = Seen(x, y);
          EXPECT_NEAR(seen.first, r.red, 1e-4f) << r.what << " red at " << x << ", " << y;
          EXPECT_NEAR(seen.second, r.blue, 1e-4f) << r.what << " blue at " << x << ", " << y;
        }
  }

  testsupport::TempFolder folder{"two_shadow_maps"};
};

const std::vector<Region> kQuarters = {
    {"lit by both", -0.9f, -0.2f, -0.9f, -0.2f, 1, 1},
    {"in the red spot's shadow only", 0.2f, 0.9f, -0.9f, -0.2f, 0, 1},
    {"in the blue light's shadow only", -0.9f, -0.2f, 0.2f, 0.9f, 1, 0},
    {"in both shadows", 0.2f, 0.9f, 0.2f, 0.9f, 0, 0},
};

TEST_F(TwoShadowMaps, EachLightsShadowFallsWhereItsOwnMapPutsIt) {
  AddRed();
  AddBlue();
  ASSERT_GE(Light(0).shadowmap, 0);
  ASSERT_GE(Light(1).shadowmap, 0);
  EXPECT_NE(Light(0).shadowmap, Light(1).shadowmap);
  ExpectRegions(kQuarters);
}

// Each light filters with its own radius: 3.5 texels from its shadow's edge
// the red spot's window of 2 stays clear, the blue light's of 4 reaches in.
TEST_F(TwoShadowMaps, EachLightBlursByItsOwnSoftness) {
  AddRed();
  AddBlue();
  const float redStep = 2.0f / kRedSide, blueStep = 4.0f / kBlueSide;
  const auto nearRedEdge = Seen(-3.5f * redStep, -0.5f);
  EXPECT_NEAR(nearRedEdge.first, 1.0f, 1e-4f);
  const auto nearBlueEdge = Seen(-0.5f, -3.5f * blueStep);
  EXPECT_GT(nearBlueEdge.second, 0.0f);
  EXPECT_LT(nearBlueEdge.second, 1.0f);
  // On the edges themselves each is half shadowed.
  EXPECT_NEAR(Seen(-0.5f * redStep, -0.5f).first, 0.5f, 0.15f);
  EXPECT_NEAR(Seen(-0.5f, -0.5f * blueStep).second, 0.5f, 0.15f);
}

TEST_F(TwoShadowMaps, SwitchingOneLightsShadowsOffLeavesTheOthers) {
  AddRed(0.1f, 2.0f, false);
  AddBlue();
  ExpectRegions({{"left of the red box", -0.9f, -0.2f, -0.9f, -0.2f, 1, 1},
                 {"under the red box", 0.2f, 0.9f, -0.9f, -0.2f, 1, 1},
                 {"under the blue box", -0.9f, 0.9f, 0.2f, 0.9f, 1, 0}});
}

// A bias of no value failed every comparison, so the red spot cast no
// shadow; a negative one had the floor it lights shadow itself. Either is
// said and replaced, and the blue light keeps its own.
TEST_F(TwoShadowMaps, ABiasOfNoValueOrBelowZeroIsReplacedWithAMessage) {
  struct Case {
    char const* what;
    float bias, kept;
  } const cases[] = {{"no value", std::nanf(""), 0.8f},
                     {"infinite", INFINITY, 0.8f},
                     {"negative", -1.0f, 0.0f},
                     {"below an infinity", -INFINITY, 0.8f}};
  for (auto const& c : cases) {
    TR_RiInitLights(world);
    scanlinetest::Printed().clear();
    AddRed(c.bias);
    AddBlue();
    EXPECT_FLOAT_EQ(Light(0).params_f[10], c.kept) << c.what;
    EXPECT_FLOAT_EQ(Light(1).params_f[10], 2.0f) << c.what;
    EXPECT_NE(scanlinetest::Printed().find("shadow bias of light 0"), std::string::npos) << c.what;
    ExpectRegions(kQuarters);
  }
}

TEST_F(TwoShadowMaps, SoftnessOrStrengthOfNoValueIsReplacedWithAMessage) {
  float from[3] = {0, 0, -100}, nan = std::nanf(""), bias = 0.1f, softness = 2.0f;
  std::string path = Path("redSpotShadow.map");
  TR_RiLightSource(world, "shadowspot", "from", from, "shadowfile", path.c_str(), "shadowbias", &bias,
                   "shadowsoftness", &nan, nullptr);
  TR_RiLightSource(world, "shadowspot", "from", from, "shadowfile", path.c_str(), "shadowbias", &bias,
                   "shadowsoftness", &softness, "shadowstrength", &nan, nullptr);
  EXPECT_FLOAT_EQ(Light(0).params_f[11], 5.0f);
  EXPECT_FLOAT_EQ(Light(1).params_f[11], 2.0f);
  EXPECT_FLOAT_EQ(Light(1).params_f[12], 1.0f);
  EXPECT_NE(scanlinetest::Printed().find("shadow softness of light 0"), std::string::npos);
  EXPECT_NE(scanlinetest::Printed().find("shadow strength of light 1"), std::string::npos);
}

// A map file cut short, or one whose rows are not the size it claims, is
// not read: its light is unshadowed, which is said, and the other keeps its
// shadow.
TEST_F(TwoShadowMaps, ADamagedMapFileLeavesItsLightUnshadowed) {
  const std::string whole = folder.ReadFile("redSpotShadow.map");
  std::string wrongRows = whole;
  const size_t at = wrongRows.find("RowBytes 1024");
  ASSERT_NE(at, std::string::npos);
  wrongRows.replace(at, 13, "RowBytes 4096");
  folder.WriteFile("cutShort.map", whole.substr(0, whole.size() - 1000));
  folder.WriteFile("headerOnly.map", whole.substr(0, whole.find("PixelDataBegin")));
  folder.WriteFile("wrongRows.map", wrongRows);
  for (char const* file : {"cutShort.map", "headerOnly.map", "wrongRows.map"}) {
    TR_RiInitLights(world);
    scanlinetest::Printed().clear();
    AddRed(0.1f, 2.0f, true, file);
    AddBlue();
    EXPECT_NE(scanlinetest::Printed().find(std::string(file) + "\" could not be read. Light 0 casts no shadow"),
              std::string::npos)
        << file << ": " << scanlinetest::Printed();
    EXPECT_EQ(scanlinetest::Printed().find("blueSunShadow"), std::string::npos) << file;
    TR_pixMap* map = TR_pixMap_getTexturePixMap(world, Light(0).shadowmap);
    EXPECT_TRUE(!map || !map->data) << file;
    ExpectRegions({{"left of the red box", -0.9f, -0.2f, -0.9f, -0.2f, 1, 1},
                   {"under the red box", 0.2f, 0.9f, -0.9f, -0.2f, 1, 1},
                   {"under the blue box", -0.9f, 0.9f, 0.2f, 0.9f, 1, 0}});
  }
}

}  // namespace
