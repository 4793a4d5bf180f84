// Lights, shader trees and named shaders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Shading.h"

using scanlinetest::Printed;
using scanlinetest::WorldTest;

namespace {

// Exercises the renderer's light, shader tree and named-shader calls through a world supplied by
// the test fixture, then reads back the records they leave in it. Light calls take a name and
// token/value pairs ended by a null pointer, and return the index at which the new record can be
// read. Shader tests build a small tree by hand, hand it to the calls and dispose of it
// themselves, because the calls keep clones. Warnings are checked through the captured print text,
// which accumulates within a test unless it is cleared. The closing tests cover a point rotation
// helper and a per-light cache without a world.
class Lights : public WorldTest {
 protected:
  // Looks the record up afresh on each call. It must not be used after TR_RiInitLights until a
  // light is added, since that call leaves the array pointer null.
  TR_Light& Light(int index) { return world->lights->lights[index]; }
};

TEST_F(Lights, KindsGiveTheirTypes) {
  struct Case {
    char const* name;
    int type;
  } cases[] = {{"pointlight", -1}, {"pointnofalloff", 0}, {"spotlight", 1}, {"shadowspot", 2}, {"uberlight", 3},
               {"domelight", 4},   {"arealight", 5},      {"imagelight", 6}, {"indirect", 7}, {"glowlight", -1}};
  // Lights are numbered in the order they are added, so the position in the table doubles as the
  // expected return value.
  int index = 0;
  for (Case const& c : cases) {
    EXPECT_EQ(TR_RiLightSource(world, c.name, nullptr), index) << c.name;
    EXPECT_EQ(Light(index).type, c.type) << c.name;
    // Type 5, the area light, starts with no shadow rays because its count comes from the
    // shadowsamples token; the other kinds start at 19.
    EXPECT_EQ(Light(index).numShadowRays, c.type == 5 ? 0 : 19) << c.name;
    EXPECT_EQ(Light(index).shadowmap, -1) << c.name;
    EXPECT_FLOAT_EQ(Light(index).ao_max_dist, 4.0f) << c.name;
    ++index;
  }
  EXPECT_EQ(world->lights->count, 10);
  // A light of an unknown name comes from a shader file, which is not there.
  EXPECT_EQ(Light(9).shader.nodes, nullptr);
  // An unknown light still takes a slot and has type -1, just as a plain point light does, so the
  // warning and the empty shader tree are what tell them apart.
  EXPECT_NE(Printed().find("Warning: The light source \"glowlight\" was not found. This light will not be used.\n"),
            std::string::npos);
}

TEST_F(Lights, CommonTokensAndSpotSetUp) {
  // The light hangs 10 units above the origin and aims at it, which makes the expected direction
  // (0, 1, 0) and the expected depth 10.
  float intensity = 3.0f, colour[3] = {1, 0.5f, 0.25f}, from[3] = {0, 10, 0}, to[3] = {0, 0, 0};
  float cone = 0.5f, delta = 0.1f;
  const int index = TR_RiLightSource(world, "spotlight", "intensity", &intensity, "lightcolor", colour, "from", from,
                                     "to", to, "coneangle", &cone, "conedeltaangle", &delta, nullptr);
  TR_Light const& light = Light(index);
  EXPECT_FLOAT_EQ(light.originalIntensity, 3.0f);
  EXPECT_FLOAT_EQ(light.theColor[2], 0.25f);
  EXPECT_FLOAT_EQ(light.from[1], 10.0f);
  EXPECT_FLOAT_EQ(light.params_f[0], 0.5f);
  EXPECT_FLOAT_EQ(light.params_f[1], 0.1f);
  // The spot set-up ran: unit direction from the aim point to the light.
  EXPECT_FLOAT_EQ(light.params_p[0][1], 1.0f);
  EXPECT_FLOAT_EQ(light.params_f[3], std::cos(0.5f));
  // The inner edge lies half the delta inside the cone: cos(0.5 - 0.05) is about 0.9004, against
  // about 0.8776 at the outer edge.
  EXPECT_FLOAT_EQ(light.params_f[4], std::cos(0.5f - 0.1f * 0.5f));
  EXPECT_EQ(light.worldToLight.samples, 1);
  // Looking straight down: the aim point lands at (0, 0, 10) of the light camera.
  float const(*m)[4] = light.worldToLight.mat[0];
  // The aim point is the origin, so the rotation terms vanish and the translation in the last
  // column alone has to give the depth of 10.
  EXPECT_NEAR(m[2][3] + m[2][0] * 0 + m[2][1] * 0, 10.0f, 1e-3);
  EXPECT_FLOAT_EQ(light.worldToShadow.mat[0][2][3], m[2][3]);
}

TEST_F(Lights, ShadowSpotDefaults) {
  const int index = TR_RiLightSource(world, "shadowspot", nullptr);
  TR_Light const& light = Light(index);
  EXPECT_FLOAT_EQ(light.params_f[0], 1.5707964f);
  // The default delta is stored as a fraction of the cone angle, not as an angle: 0.17453292 /
  // 1.5707964 is about 0.1111.
  EXPECT_NEAR(light.params_f[1], 0.17453292f / 1.5707964f, 1e-7);
  EXPECT_NEAR(light.params_f[1], 0.1111f, 1e-4);
  EXPECT_FLOAT_EQ(light.params_f[2], 1.0f);
  EXPECT_FLOAT_EQ(light.params_f[10], 0.8f);
  EXPECT_FLOAT_EQ(light.params_f[11], 5.0f);
  EXPECT_EQ(light.hostdata, nullptr);
}

// What a spot lights projects inside its light view (s and t from 0 to 1, as
// its light shader sees them), for narrow cones and for those of a quarter
// turn or more, the shadow spot's default among them; the axis projects to
// the middle. Each spot aims its own way.
TEST_F(Lights, WhatASpotLightsProjectsInsideItsView) {
  struct Case {
    // Each off-axis angle is smaller than its cone and than a quarter turn, so the point is lit
    // and its tangent stays finite. As floats, 1.5707963 falls just below half of pi and 1.5707964
    // just above it, where the tangent jumps from hugely positive to hugely negative.
    float cone, offAxis;  // radians
  } const cases[] = {{0.5f, 0.4f}, {1.2f, 1.0f}, {1.5707963f, 1.3f}, {1.5707964f, 1.3f}, {3.1415927f, 1.3f},
                     {2.0f, 1.3f}};
  for (auto const& c : cases) {
    // Empties the light list so that the two spots of this pass are again lights 0 and 1.
    TR_RiInitLights(world);
    float from[3] = {0, 10, 0}, to[3] = {0, 0, 0}, cone = c.cone;
    TR_RiLightSource(world, "shadowspot", "from", from, "to", to, "coneangle", &cone, nullptr);
    float sideFrom[3] = {-10, 2, 0}, sideTo[3] = {0, 2, 0};
    TR_RiLightSource(world, "shadowspot", "from", sideFrom, "to", sideTo, "coneangle", &cone, nullptr);
    // Takes a world point into the light's view and on to texture coordinates. After the
    // perspective divide, -1 to 1 becomes 0 to 1 with t flipped: x = 1, y = 1 gives s = 1, t = 0,
    // and the centre gives 0.5, 0.5.
    auto view = [&](TR_Light const& light, float x, float y, float z) {
      TR_point4f q{x, y, z, 1.0f};
      TR_matrix_multPoint4x4(&q, &light.worldToLight.mat[0][0][0]);
      // The second matrix is to see a plain point, so w is set back to exactly 1 between the two
      // transforms.
      q.w = 1.0f;
      TR_matrix_multPoint4x4(&q, &light.lightToParam.mat[0][0][0]);
      if (q.w != 0.0f) q.x /= q.w, q.y /= q.w;
      return std::make_pair(0.5f * q.x + 0.5f, 1.0f - (0.5f * q.y + 0.5f));
    };
    // Both spots stand 10 units from their aim points, so one sideways distance serves both: an
    // angle of 0.4 gives about 4.23 units, 1.3 gives about 36.
    const float off = 10.0f * std::tan(c.offAxis);
    const std::pair<float, float> down[] = {view(Light(0), 0, 0, 0), view(Light(0), off, 0, 0),
                                            view(Light(0), 0, 0, -off)};
    // This spot looks along x at height 2, so its off-axis point is moved up from the aim point in
    // y.
    const std::pair<float, float> side[] = {view(Light(1), 0, 2, 0), view(Light(1), 0, 2 + off, 0)};
    EXPECT_NEAR(down[0].first, 0.5f, 1e-3f) << c.cone;
    EXPECT_NEAR(down[0].second, 0.5f, 1e-3f) << c.cone;
    EXPECT_NEAR(side[0].first, 0.5f, 1e-3f) << c.cone;
    EXPECT_NEAR(side[0].second, 0.5f, 1e-3f) << c.cone;
    for (auto const& st : {down[1], down[2], side[1]}) {
      EXPECT_TRUE(st.first >= 0.0f && st.first <= 1.0f) << c.cone << " s " << st.first;
      EXPECT_TRUE(st.second >= 0.0f && st.second <= 1.0f) << c.cone << " t " << st.second;
      // A projection that sent every point to the middle would pass the range checks, so the lit
      // point must also land away from it. Summing both distances lets the shift fall on either
      // axis.
      EXPECT_GT(std::fabs(st.first - 0.5f) + std::fabs(st.second - 0.5f), 5e-5f) << c.cone;
    }
  }
}

TEST_F(Lights, UberLightDefaultsAndShadowChoices) {
  char spotType[] = "spot", spotlightType[] = "spotlight", raytraced[] = "raytraced", host[] = "hostshadow";
  float blur = 7.0f, softness = 6.0f;
  int index = TR_RiLightSource(world, "uberlight", "lighttype", spotType, "shadowmap", raytraced, "shadowblur", &blur,
                               "shadowsoftness", &softness, nullptr);
  // The checks on this reference all come before the next light is added, so they do not depend on
  // the array staying where it is.
  TR_Light const& a = Light(index);
  EXPECT_EQ(a.omnidirectional, 0);
  // Negative values stand for ways of shadowing that use no texture: raytraced gives -2 and
  // hostshadow -3, while a light without shadows has -1. A map file gives a texture index from 0
  // up.
  EXPECT_EQ(a.shadowmap, -2);
  EXPECT_FLOAT_EQ(a.from[1], 100.0f);
  EXPECT_FLOAT_EQ(a.theColor[0], 1.0f);
  EXPECT_FLOAT_EQ(a.params_f[0], 0.48f);
  EXPECT_FLOAT_EQ(a.params_f[6], 1e9f);
  EXPECT_FLOAT_EQ(a.params_f[13], 1.0f);
  // With a blur of 7 and a softness of 6 both given, the slot holds the softness. The second light
  // gives neither and gets 3.
  EXPECT_FLOAT_EQ(a.params_f[11], 6.0f);
  index = TR_RiLightSource(world, "uberlight", "lighttype", spotlightType, "shadowmap", host, nullptr);
  // Only the exact word spot made the first light directional; spotlight leaves this one
  // omnidirectional.
  EXPECT_EQ(Light(index).omnidirectional, 1);
  EXPECT_EQ(Light(index).shadowmap, -3);
  EXPECT_FLOAT_EQ(Light(index).params_f[11], 3.0f);
}

TEST_F(Lights, AmbientOcclusionTokens) {
  char off[] = "off", on[] = "on", empty[] = "";
  float bias = 0.5f, samples = 9.0f;
  int index = TR_RiLightSource(world, "pointlight", "ao", off, "ao_bias", &bias, "ao_samples", &samples, nullptr);
  // Turning occlusion off does not discard its settings: the bias and sample count given along
  // with it are still stored.
  EXPECT_EQ(Light(index).AO, 0);
  EXPECT_FLOAT_EQ(Light(index).ao_bias, 0.5f);
  EXPECT_FLOAT_EQ(Light(index).ao_samples, 9.0f);
  index = TR_RiLightSource(world, "pointlight", "ao", empty, "ao_bias", &bias, nullptr);
  EXPECT_FLOAT_EQ(Light(index).ao_bias, 0.01f);
  index = TR_RiLightSource(world, "pointlight", "ao", on, nullptr);
  EXPECT_EQ(Light(index).AO, 1);
  // Past 32 samples (64 x 64 rays per point) the count is clamped, and says so.
  struct Case {
    // 32.9 is kept and 33 is cut to 32, so the limit looks at the whole part of the count. 1e30
    // does not fit an int, so it also covers a value that cannot simply be converted before the
    // comparison.
    float samples, kept;
    bool warned;
  } const cases[] = {{32.0f, 32.0f, false}, {32.9f, 32.9f, false}, {33.0f, 32.0f, true}, {1e30f, 32.0f, true}};
  for (Case const& c : cases) {
    // Text left from an earlier pass would otherwise count as a warning in a case that expects
    // none.
    scanlinetest::Printed().clear();
    float samples = c.samples;
    index = TR_RiLightSource(world, "pointlight", "ao", on, "ao_samples", &samples, nullptr);
    EXPECT_FLOAT_EQ(Light(index).ao_samples, c.kept) << c.samples;
    EXPECT_EQ(scanlinetest::Printed().find("Ambient occlusion samples exceed 32") != std::string::npos, c.warned)
        << c.samples;
  }
}

TEST_F(Lights, AreaLightShadowRaysPerSide) {
  struct Case {
    int samples;
    // Rays per side are the whole part of the square root of the sample count, capped at 64: 10
    // samples give 3, and 2147483647, whose root is about 46340, gives 64.
    int rays;
  } cases[] = {{16, 4}, {10, 3}, {1, 1}, {0, 0}, {4096, 64}, {4225, 64}, {2147483647, 64}};
  for (Case const& c : cases) {
    scanlinetest::Printed().clear();
    int samples = c.samples;
    const int index = TR_RiLightSource(world, "arealight", "shadowsamples", &samples, nullptr);
    EXPECT_EQ(Light(index).numShadowRays, c.rays) << c.samples;
    // A count past 64 x 64 is clamped, and says so.
    EXPECT_EQ(scanlinetest::Printed().find("Clamping") != std::string::npos, c.samples > 4224) << c.samples;
  }
  float usize = 2.0f, udir[3] = {1, 0, 0}, vdir[3] = {0, 1, 0};
  const int index = TR_RiLightSource(world, "arealight", "usize", &usize, "udir", udir, "vdir", vdir, nullptr);
  EXPECT_EQ(Light(index).numShadowRays, 0);
  EXPECT_FLOAT_EQ(Light(index).params_f[11], 2.0f);
  EXPECT_FLOAT_EQ(Light(index).params_p[0][0], 1.0f);
  // An area light keeps its v direction in the field that holds the aim point for a spot, so code
  // reading it has to know the light's type first.
  EXPECT_FLOAT_EQ(Light(index).to[1], 1.0f);
}

TEST_F(Lights, ImageLightCoefficients) {
  float co3[3] = {1, 2, 3};
  const int index = TR_RiLightSource(world, "imagelight", "co3", co3, nullptr);
  TR_Light const& light = Light(index);
  // The token replaces just the coefficient triple it names, so entries 0 and 8 keep their
  // built-in values while entry 3 takes 1, 2, 3.
  EXPECT_FLOAT_EQ(light.ibl_coefficients[0][0], 0.078908f);
  EXPECT_FLOAT_EQ(light.ibl_coefficients[8][2], -0.030374f);
  EXPECT_FLOAT_EQ(light.ibl_coefficients[3][1], 2.0f);
  EXPECT_FLOAT_EQ(light.params_f[0], 1.0f);
  EXPECT_FLOAT_EQ(light.params_f[16], 1e9f);
}

TEST_F(Lights, AShaderTokenLoadsTheFileOfTheLightsName) {
  char other[] = "mylightshader";
  TR_RiLightSource(world, "spotlight", "shader", other, nullptr);
  EXPECT_NE(Printed().find("Warning: The shader \"spotlight\" was not found. Default light shader will be used "
                           "instead.\n"),
            std::string::npos);
  EXPECT_EQ(Printed().find("mylightshader"), std::string::npos);
}

TEST_F(Lights, ShaderNamesAreFileNamesOnly) {
  struct Case {
    char const* name;
    bool accepted;
  } cases[] = {{"plastic", true},    {"my shader.shd", true}, {"../plastic", false}, {"/etc/passwd", false},
               {"dir/plastic", false}, {"..", false},         {"", false},           {"a:b", false}};
  for (Case const& c : cases) EXPECT_EQ(SMP_isShaderFileName(c.name), c.accepted) << c.name;
  // A refused name ends like an unknown light: it is reported as not found, with the name exactly
  // as given.
  TR_RiLightSource(world, "../../secret", nullptr);
  EXPECT_NE(Printed().find("The light source \"../../secret\" was not found"), std::string::npos);
}

TEST_F(Lights, SkyDomeAddsAGridOfDomeLights) {
  // A 4 x 2 sky image of 8-bit colour.
  TR_pixMap* sky = static_cast<TR_pixMap*>(calloc(1, sizeof(TR_pixMap)));
  sky->bounds = TR_Rect{0, 0, 4, 2};
  sky->flags = TR_PIXMAP_COLOR8;
  sky->pixelStride = 4;
  // Four pixels of 4 bytes make a 16-byte row, and two rows make the 32 bytes allocated below.
  sky->rowBytes = 16;
  sky->data = static_cast<uint8_t*>(malloc(32));
  // A uniformly white sky makes the expected colour 1 for every dome light, wherever in the image
  // it samples.
  memset(sky->data, 255, 32);
  world->textures[0] = sky;
  world->textureCount = 1;

  // The sky image is passed as an index into the world's texture table, here the slot filled
  // above.
  int image = 0;
  float count = 16.0f, exposure = 5.0f;
  const int index =
      TR_RiLightSource(world, "skydome", "skyimage", &image, "numlights", &count, "exposure", &exposure, nullptr);
  EXPECT_EQ(index, 0);
  // Asking for 16 lights yields a 5 x 5 grid, and the skydome's own record at index 0 brings the
  // total to 26.
  ASSERT_EQ(world->lights->count, 26);
  EXPECT_EQ(Light(0).type, -1);
  EXPECT_FLOAT_EQ(Light(0).theColor[0], 0.0f);
  for (int i = 1; i < 26; ++i) {
    EXPECT_EQ(Light(i).type, 4);
    // The exposure is shared out over the lights actually made, not the 16 asked for: 5 / 25 = 0.2
    // each.
    EXPECT_FLOAT_EQ(Light(i).originalIntensity, 5.0f / 25.0f);
    EXPECT_FLOAT_EQ(Light(i).params_f[0], 45.0f * 0.2f * 0.25f);
    EXPECT_FLOAT_EQ(Light(i).params_f[1], 90.0f * 0.2f * 0.25f);
    EXPECT_FLOAT_EQ(Light(i).params_f[3], 32.0f);
    EXPECT_FLOAT_EQ(Light(i).theColor[1], 1.0f);
  }
  // The first light sits at latitude -90: straight along y.
  EXPECT_NEAR(std::fabs(Light(1).from[1]), 1e10f, 1e4);
  // Latitudes run from -90 (straight down) up in steps of 36 degrees, the
  // lights of a row going round from longitude 180.
  EXPECT_NEAR(Light(1).from[1], -1e10f, 1e4);
  // Rows hold five lights and start at index 1, so light 6 opens the second row at -90 + 36 = -54
  // degrees and light 21 the fifth at -90 + 4 x 36 = 54.
  EXPECT_NEAR(Light(6).from[1], -1e10f * std::sin(54 * float(M_PI) / 180), 1e5);
  EXPECT_NEAR(Light(21).from[1], 1e10f * std::sin(54 * float(M_PI) / 180), 1e5);
  // Longitude 180 points along negative z, so the horizontal part of the position, about 5.88e9,
  // shows up there with a minus sign.
  EXPECT_NEAR(Light(21).from[2], -1e10f * std::cos(54 * float(M_PI) / 180), 1e5);

  // Without a sky image only the inert record is added.
  TR_RiLightSource(world, "skydome", nullptr);
  EXPECT_EQ(world->lights->count, 27);
}

TEST_F(Lights, ShadowMapTexturesAreReleasedWithTheLights) {
  char map[] = "shadow.map";
  const int a = TR_RiLightSource(world, "shadowspot", "shadowfile", map, nullptr);
  const int b = TR_RiLightSource(world, "uberlight", "shadowmap", map, nullptr);
  EXPECT_EQ(Light(a).shadowmap, 0);
  EXPECT_EQ(Light(b).shadowmap, 0);
  // Both lights name the same file, so they share one texture slot instead of loading it twice.
  EXPECT_EQ(world->textureCount, 1);
  // Two lights refer to the one texture, so the release has to cope with meeting it a second time;
  // emptying the slot is what the last check looks for.
  TR_RiInitLights(world);
  EXPECT_EQ(world->lights->count, 0);
  EXPECT_EQ(world->lights->lights, nullptr);
  EXPECT_EQ(world->textures[0], nullptr);
}

TEST_F(Lights, APendingAttributeIsPushedFirst) {
  world->newAttributePending = 1;
  TR_RiLightSource(world, "pointlight", nullptr);
  EXPECT_EQ(world->currentAttribute, 1);
  // The flag has to drop once the level is pushed, or the next call would push another one.
  EXPECT_EQ(world->newAttributePending, 0);
  TR_RiAreaLightSource(world, "areashader", nullptr);
  EXPECT_EQ(world->lights->count, 2);
  // This light goes into the same list as the others and gets the usual 19 shadow rays, not the 0
  // of the built-in area light.
  EXPECT_EQ(Light(1).numShadowRays, 19);
  EXPECT_FLOAT_EQ(Light(1).ao_strength, 0.0f);
}

// ---- Shader trees ----

// A two-node tree that owns everything, as a loader would make it.
TR_shaderTree_ MakeTree() {
  TR_shaderTree_ tree{};
  tree.numNodes = 2;
  // Marks the tree as responsible for its memory, so disposing of it frees the nodes. Everything
  // below is therefore allocated separately on the heap.
  tree.ownsNodes = 1;
  tree.nodes = static_cast<SMP_node*>(calloc(2, sizeof(SMP_node)));
  // One input of each type, in an order the tests rely on when they index inputs by number: the
  // string is input 4.
  static const struct {
    char const* name;
    SMP_InputType_ type;
  } kInputs[] = {{"Diffuse_Value", SMP_InputFloat}, {"Diffuse_Color", SMP_InputColor}, {"Visible", SMP_InputBoolean},
                 {"Count", SMP_InputLong},          {"Image_Source", SMP_InputString}};
  for (int i = 0; i < 2; ++i) {
    SMP_node& node = tree.nodes[i];
    node.numNodes = 2;
    // Each node carries the array's address and length, which a copy has to redirect to its own
    // array.
    node.nodes = tree.nodes;
    snprintf(node.componentName, sizeof(node.componentName), "%s", i == 0 ? "object" : "image");
    node.inputSize = 5;
    node.inputs = static_cast<SMP_input*>(calloc(5, sizeof(SMP_input)));
    for (int k = 0; k < 5; ++k) {
      node.inputs[k].inputName = strdup(kInputs[k].name);
      node.inputs[k].inputType = kInputs[k].type;
      // No node feeds the input. The one connection, made after the loop, runs from node 1 into
      // the first input of node 0.
      node.inputs[k].nodeIndex = -1;
    }
    node.inputs[4].theString = strdup("skin.tif");
    // The size must match the allocation below, since it is what tells a copy how many bytes to
    // take.
    node.customDataSize = 64;
    node.customData = static_cast<SMP_data*>(calloc(1, 64));
  }
  tree.nodes[0].inputs[0].nodeIndex = 1;
  // Returning or assigning the struct copies only its pointers, so such copies share the same
  // nodes and just one of them may free them.
  return tree;
}

class ShaderTrees : public WorldTest {};

TEST_F(ShaderTrees, GetParmsSetsInputsByType) {
  TR_shaderTree_ tree = MakeTree();
  float value = 0.5f, colour[3] = {0.1f, 0.2f, 0.3f};
  // The value's width has to suit the input type, as it arrives through an untyped pointer: 16
  // bits for a boolean, 32 for a long.
  int16_t visible = 1;
  int32_t count = 7;
  char text[] = "other.tif";
  char const* tokens[] = {"Diffuse_Value", "Diffuse_Color", "Visible", "Count", "Image_Source"};
  void* values[] = {&value, colour, &visible, &count, text};
  TR_RiShader_getParms(world, &tree, "x", 5, tokens, values);
  // Tokens are matched by input name alone, so both nodes take the values, even the input of node
  // 0 that is connected.
  for (int i = 0; i < 2; ++i) {
    SMP_input const* in = tree.nodes[i].inputs;
    // A single number is spread over all three colour channels, which is why later channels are
    // checked; the long 7 likewise becomes 7.0 in each.
    EXPECT_FLOAT_EQ(in[0].theColor[2], 0.5f);
    EXPECT_FLOAT_EQ(in[1].theColor[1], 0.2f);
    EXPECT_FLOAT_EQ(in[2].theColor[0], 1.0f);
    EXPECT_FLOAT_EQ(in[3].theColor[1], 7.0f);
    // String inputs are left alone: the text offered for this one replaces neither its string nor
    // its colour.
    EXPECT_STREQ(in[4].theString, "skin.tif");
    EXPECT_FLOAT_EQ(in[4].theColor[0], 0.0f);
  }
  EXPECT_EQ(SMP_disposeShader2(&tree), 0);
  EXPECT_EQ(tree.nodes, nullptr);
  EXPECT_EQ(tree.numNodes, 0);
}

TEST_F(ShaderTrees, CloneGivesAnOwnedDeepCopy) {
  TR_shaderTree_ source = MakeTree();
  TR_shaderTree_ copy{};
  // A missing source or destination is answered with code 3, and the destination stays fit for the
  // real clone that follows.
  EXPECT_EQ(SMP_cloneShader(world, nullptr, &copy), 3);
  EXPECT_EQ(SMP_cloneShader(world, &source, nullptr), 3);
  ASSERT_EQ(SMP_cloneShader(world, &source, &copy), 0);
  EXPECT_EQ(copy.ownsNodes, 1);
  ASSERT_EQ(copy.numNodes, 2);
  EXPECT_NE(copy.nodes, source.nodes);
  // A node still pointing at the source's array would dangle once the source is disposed of below.
  EXPECT_EQ(copy.nodes[1].nodes, copy.nodes);
  EXPECT_EQ(copy.nodes[1].numNodes, 2);
  EXPECT_STREQ(copy.nodes[1].componentName, "image");
  EXPECT_NE(copy.nodes[0].inputs[4].theString, source.nodes[0].inputs[4].theString);
  EXPECT_STREQ(copy.nodes[0].inputs[4].theString, "skin.tif");
  EXPECT_EQ(copy.nodes[0].inputs[0].nodeIndex, 1);
  EXPECT_NE(copy.nodes[0].customData, source.nodes[0].customData);
  SMP_disposeShader2(&source);
  // Both trees are freed in turn, which would free memory twice if the copy shared any string,
  // input array or custom data.
  SMP_disposeShader2(&copy);
  EXPECT_EQ(SMP_disposeShader2(nullptr), 3);
}

TEST_F(ShaderTrees, ATreeThatDoesNotOwnItsNodesOnlyForgetsThem) {
  TR_shaderTree_ tree = MakeTree();
  TR_shaderTree_ view = tree;
  view.ownsNodes = 0;
  EXPECT_EQ(SMP_disposeShader2(&view), 0);
  EXPECT_EQ(view.nodes, nullptr);
  // Reading the string through the first tree shows that the shared memory outlived the disposal
  // of the view.
  EXPECT_STREQ(tree.nodes[0].inputs[4].theString, "skin.tif");
  SMP_disposeShader2(&tree);
}

TEST_F(ShaderTrees, SurfaceBackgroundAndAtmosphereShaders) {
  TR_shaderTree_ tree = MakeTree();
  TR_RiSurfaceShader(world, &tree, 1);
  EXPECT_EQ(Current()->surfaceStartNode, 1);
  ASSERT_NE(Current()->surface.nodes, nullptr);
  EXPECT_EQ(Current()->surface.ownsNodes, 1);
  // A pushed copy shares the tree; replacing it there leaves the parent's.
  TR_RiAttributeBegin(world);
  // Remembered before the replacement, so that the parent level can be shown to hold this same
  // array afterwards.
  SMP_node* shared = Current()->surface.nodes;
  TR_RiSurfaceShader(world, &tree, 0);
  EXPECT_NE(Current()->surface.nodes, shared);
  EXPECT_EQ(world->attributes->array[0]->surface.nodes, shared);
  TR_RiSurfaceShader(world, nullptr, 5);
  // With no shader given, the start node passed along is ignored and becomes 0.
  EXPECT_EQ(Current()->surfaceStartNode, 0);

  TR_RiBackgroundShader(world, &tree);
  EXPECT_EQ(world->backGround.numNodes, 2);
  // Null clears the background, whereas a null atmosphere shader below changes nothing and the
  // earlier two-node tree stays.
  TR_RiBackgroundShader(world, nullptr);
  EXPECT_EQ(world->backGround.nodes, nullptr);
  TR_RiAtmosphereShader(world, &tree);
  TR_RiAtmosphereShader(world, nullptr);
  EXPECT_EQ(world->atmosphere.numNodes, 2);
  // The calls took clones, so this tree is still the test's to free.
  SMP_disposeShader2(&tree);
  // The world's end releases the clones it holds.
}

TEST_F(ShaderTrees, MissingNamedShadersWarnAndLeaveTheTreeEmpty) {
  TR_RiSurface(world, "plastic", nullptr);
  EXPECT_EQ(Current()->surface.nodes, nullptr);
  TR_RiBackground(world, "sky", nullptr);
  TR_RiAtmosphere(world, "fog", nullptr);
  // The file loader's warning, then the shader call's.
  EXPECT_EQ(Printed(),
            "Warning: Shader \"plastic\" was not found. Default surface will be used instead\n"
            "Warning: The shader \"plastic\" was not found. Default surface will be used instead.\n"
            "Warning: Shader \"sky\" was not found. Default surface will be used instead\n"
            "Warning: The shader \"sky\" was not found. Default surface will be used instead.\n"
            "Warning: Shader \"fog\" was not found. Default surface will be used instead\n"
            "Warning: The shader \"fog\" was not found. Default surface will be used instead.\n");
  // These run after the text comparison, so the test asks only that they return, not what they
  // print.
  TR_RiInterior(world, "glass", nullptr);
  TR_RiExterior(world, "glass", nullptr);
}

TEST(ShaderHelpers, RotatePointTurnsAboutYThenZThenX) {
  const float r = 2.0f;
  const double k = M_PI / 180.0;
  float p[3] = {0, 0, r};
  // The angles are given in degrees in the order x, y, z. The turn about y takes (0, 0, 2) to (-1,
  // 0, 1.732), then the one about z gives (-0.5, 0.866, 1.732). Turning about z first would leave
  // the point on its axis and y would end at 0.
  rotatePoint(p, 0.0f, 30.0f, 60.0f);
  EXPECT_NEAR(p[0], -r * std::sin(30 * k) * std::cos(60 * k), 1e-6);
  EXPECT_NEAR(p[1], r * std::sin(30 * k) * std::sin(60 * k), 1e-6);
  EXPECT_NEAR(p[2], r * std::cos(30 * k), 1e-6);
  float q[3] = {0, 0, -1};
  rotatePoint(q, 0.0f, 60.0f, 0.0f);
  EXPECT_NEAR(q[2], -std::cos(60 * k), 1e-6);
}

TEST(LightCache, HoldsSixArraysPerLight) {
  TR_LCache cache(3);
  EXPECT_EQ(cache.count, 3);
  for (auto* array : cache.arrays) {
    ASSERT_NE(array, nullptr);
    // Looks at the third component of the last of three lights, to show that the zeroing reaches
    // the end of each array.
    EXPECT_FLOAT_EQ(array[2][2], 0.0f);
  }
  TR_LCache empty(0);
  // With no lights nothing is allocated, so users of the cache must expect null arrays.
  EXPECT_EQ(empty.arrays[0], nullptr);
}

}  // namespace
