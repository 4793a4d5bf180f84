// Indirect light and ambient occlusion in the scanline engine through the
// real programs: a red floor lit by a low sun throws red light onto the grey
// wall behind it, and hides the part of the sky the wall sees near it. With
// the irradiance cache the frame's prepass writes the cache file that the
// final render interpolates; without it every point samples its hemisphere.
// The occlusion cache is filled during the frame. Cached and sampled light
// agree region by region.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardScene.h"
#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"

namespace {

using cardscene::Backdrop;
using cardscene::kHeight;
using cardscene::kWidth;
using cardscene::Light3;
using cardscene::Prop;
using cardscene::Region;
using cardscene::Scene;
using rendered::Material;

// The scene with the scanline settings given: a production record with ray
// tracing and the lines given, chosen for the render. The indirect-light
// settings are read from scene files of version 8 on.
// With `occlusion` the sun's light is weighted by the ambient occlusion of
// each point within one unit.
std::string WithSettings(std::string scene, const std::string& lines, bool occlusion) {
  scene.insert(scene.find("\tauto 1\n"), "\tdraftSettings\n\t\t{\n\t\t}\n\tproductionSettings\n\t\t{\n\t\tallowRayTracing 1\n"
                                         "\t\tpixelSamples 3\n\t\tmaxRayDepth 2\n\t\tdoShadows 1\n" +
                                             lines + "\t\t}\n\trenderQuality 1\n");
  const std::string version = "number 4.5";
  scene.replace(scene.find(version), version.size(), "number 8.0");
  const std::string shadow = "\tdoShadow 1\n";
  if (occlusion)
    scene.insert(scene.find(shadow) + shadow.size(),
                 "\tdoAmbientOc 1\n\tambientOcDist 1\n\tambientOcBias 0.01\n\tambientOcStrength 1\n");
  return scene;
}

const char kNoIndirect[] = "\t\tuseGI 0\n";
const char kCached[] = "\t\tuseGI 1\n\t\tgiMaxError 0.2\n\t\tgiNumSamples 64\n\t\tgiBounces 1\n\t\tuseIrradianceCache 1\n";
const char kSampled[] = "\t\tuseGI 1\n\t\tgiMaxError 0.2\n\t\tgiNumSamples 64\n\t\tgiBounces 1\n\t\tuseIrradianceCache 0\n";
const char kOcclusionCached[] = "\t\tuseIrradianceCache 1\n\t\tmaxError 0.2\n";
const char kOcclusionSampled[] = "\t\tuseIrradianceCache 0\n\t\tmaxError 0.2\n";

class IndirectLightPictures : public ::testing::Test {
 protected:
  IndirectLightPictures() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    folder.WriteFile("floor.obj", "v -3 -0.6 2\nv 3 -0.6 2\nv 3 -0.6 -0.5\nv -3 -0.6 -0.5\nf 1 2 3 4\n");
  }

  rendered::Image Render(const char* settings, const char* name, bool occlusion = false) {
    const std::string props =
        Backdrop("0.8 0.8 0.8") +
        Prop("redFloor", "floor.obj", 0, 0, Material("Preview", "\t\tKdColor 0.9 0.1 0.1 1\n\t\tKsColor 0 0 0 1\n"));
    folder.WriteFile(std::string(name) + ".dv3", WithSettings(Scene(props, -45, "rayTraceShadows", false), settings, occlusion));
    return rendered::Image(rendered::Render(folder.File(std::string(name) + ".dv3"), folder.File(std::string(name) + ".png"),
                                            kWidth, kHeight));
  }

  testsupport::TempFolder folder{"indirect_light_pictures"};
};

TEST_F(IndirectLightPictures, TheCacheGivesTheWallTheFloorsLightAsSamplingDoes) {
  rendered::Image direct(Render(kNoIndirect, "direct"));
  rendered::Image cached(Render(kCached, "cached"));
  rendered::Image sampled(Render(kSampled, "sampled"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(direct.Ok() && cached.Ok() && sampled.Ok());
  // Strips of the wall (z = -0.5) from just above the floor upwards.
  for (double y : {-0.5, -0.3, 0.0, 0.6})
    for (double x = -1.0; x < 0.95; x += 0.5) {
      SCOPED_TRACE(testing::Message() << "the wall at x " << x << ", y " << y);
      const Light3 d = Region(direct, x, y, x + 0.2, y + 0.1, -0.5);
      const Light3 c = Region(cached, x, y, x + 0.2, y + 0.1, -0.5);
      const Light3 s = Region(sampled, x, y, x + 0.2, y + 0.1, -0.5);
      // Without indirect light the grey wall has only the sun's light.
      EXPECT_NEAR(d.r, d.g, 0.01) << d;
      EXPECT_NEAR(d.r, d.b, 0.01) << d;
      // The floor's light is red.
      EXPECT_GT(s.r, d.r + 0.1) << "sampled " << s << ", direct " << d;
      EXPECT_LT(s.g - d.g, 0.2 * (s.r - d.r)) << "sampled " << s << ", direct " << d;
      // The cache carries the floor's red as well.
      EXPECT_GT(c.r, d.r + 0.05) << "cached " << c << ", direct " << d;
      // Cache samples that happened to see the floor close by are brighter
      // and get smaller radii, so the cache comes out a few percent darker
      // where the light falls off. Where its samples lie follows the order
      // the render threads take the buckets in, which varies from run to
      // run: up to 9 % apart was seen on a busy machine.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], s[k], 0.15 * s[k]) << "cached " << c << ", sampled " << s;
    }
  // It is strongest near the floor.
  EXPECT_GT(Region(sampled, -0.2, -0.5, 0.2, -0.4, -0.5).r, Region(sampled, -0.2, 0.6, 0.2, 0.7, -0.5).r + 0.1);
}

TEST_F(IndirectLightPictures, TheOcclusionCacheDarkensTheWallByTheFloorAsSamplingDoes) {
  rendered::Image direct(Render(kNoIndirect, "direct"));
  rendered::Image cached(Render(kOcclusionCached, "cached", true));
  rendered::Image sampled(Render(kOcclusionSampled, "sampled", true));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(direct.Ok() && cached.Ok() && sampled.Ok());
  for (double y : {-0.55, -0.4, -0.2, 0.6})
    for (double x = -1.0; x < 0.95; x += 0.5) {
      SCOPED_TRACE(testing::Message() << "the wall at x " << x << ", y " << y);
      const Light3 d = Region(direct, x, y, x + 0.2, y + 0.1, -0.5);
      const Light3 c = Region(cached, x, y, x + 0.2, y + 0.1, -0.5);
      const Light3 s = Region(sampled, x, y, x + 0.2, y + 0.1, -0.5);
      // Occlusion only darkens, and keeps the wall grey.
      EXPECT_LE(s.r, d.r + 0.005) << "sampled " << s << ", direct " << d;
      EXPECT_NEAR(s.r, s.b, 0.01) << s;
      // The cache's samples lie where the threads' order of buckets puts
      // them, so the two differ by a few percent, more on a busy machine.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], s[k], 0.1 * s[k]) << "cached " << c << ", sampled " << s;
    }
  // Just above the floor half the sky is hidden; far above it none.
  const Light3 low = Region(sampled, -0.2, -0.55, 0.2, -0.45, -0.5), high = Region(sampled, -0.2, 0.6, 0.2, 0.7, -0.5);
  const Light3 directHigh = Region(direct, -0.2, 0.6, 0.2, 0.7, -0.5);
  EXPECT_LT(low.r, 0.6 * high.r) << "by the floor " << low << ", far above it " << high;
  EXPECT_NEAR(high.r, directHigh.r, 0.02 * directHigh.r) << "far above the floor " << high << ", direct " << directHigh;
}

}  // namespace

namespace {

// A box open to the camera: a white floor, a red wall leaning out on the
// left and a green one on the right, before the grey backdrop, under a high
// sun. Each wall throws its own colour onto the backdrop and the floor next
// to it, and the two sides mirror each other, whichever way a wall's faces
// are wound: the red wall faces into the box, or out of it (its back is
// then what the floor and the backdrop see, and light bounces off it all
// the same).
class TwoWallPictures : public ::testing::Test {
 protected:
  TwoWallPictures() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    folder.WriteFile("floor.obj", "v -3 -0.6 2\nv 3 -0.6 2\nv 3 -0.6 -0.5\nv -3 -0.6 -0.5\nf 1 2 3 4\n");
    folder.WriteFile("redSide.obj", "v -0.9 -0.6 -0.5\nv -1.5 0.9 -0.5\nv -1.5 0.9 1.5\nv -0.9 -0.6 1.5\nf 1 2 3 4\n");
    folder.WriteFile("redSideOut.obj", "v -0.9 -0.6 -0.5\nv -1.5 0.9 -0.5\nv -1.5 0.9 1.5\nv -0.9 -0.6 1.5\nf 4 3 2 1\n");
    folder.WriteFile("greenSide.obj", "v 0.9 -0.6 -0.5\nv 0.9 -0.6 1.5\nv 1.5 0.9 1.5\nv 1.5 0.9 -0.5\nf 1 2 3 4\n");
  }

  rendered::Image Render(const char* settings, const char* name, bool redFacesOut) {
    const std::string plain = "\t\tKsColor 0 0 0 1\n";
    const std::string props =
        Backdrop("0.8 0.8 0.8") +
        Prop("whiteFloor", "floor.obj", 0, 0, Material("Preview", "\t\tKdColor 0.8 0.8 0.8 1\n" + plain)) +
        Prop("redSide", redFacesOut ? "redSideOut.obj" : "redSide.obj", 0, 0,
             Material("Preview", "\t\tKdColor 0.9 0.05 0.05 1\n" + plain)) +
        Prop("greenSide", "greenSide.obj", 0, 0, Material("Preview", "\t\tKdColor 0.05 0.9 0.05 1\n" + plain));
    folder.WriteFile(std::string(name) + ".dv3", WithSettings(Scene(props, -70, "rayTraceShadows", false), settings, false));
    return rendered::Image(rendered::Render(folder.File(std::string(name) + ".dv3"), folder.File(std::string(name) + ".png"),
                                            kWidth, kHeight));
  }

  testsupport::TempFolder folder{"two_wall_pictures"};
};

// The light a region gained over the direct-only picture.
Light3 Gain(const Light3& lit, const Light3& direct) { return {lit.r - direct.r, lit.g - direct.g, lit.b - direct.b}; }

TEST_F(TwoWallPictures, EachWallLendsItsOwnColourToItsSideInBothWaysOfComputingIndirectLight) {
  const char kTwoBouncesCached[] =
      "\t\tuseGI 1\n\t\tgiMaxError 0.2\n\t\tgiNumSamples 64\n\t\tgiBounces 2\n\t\tuseIrradianceCache 1\n";
  const char kTwoBouncesSampled[] =
      "\t\tuseGI 1\n\t\tgiMaxError 0.2\n\t\tgiNumSamples 64\n\t\tgiBounces 2\n\t\tuseIrradianceCache 0\n";
  // The sampled light at each place with both walls facing in; the red
  // wall turned round must give the same.
  std::vector<Light3> facingIn;
  for (const bool redFacesOut : {false, true}) {
    SCOPED_TRACE(redFacesOut ? "the red wall faces out of the box" : "both walls face into the box");
    rendered::Image direct(Render(kNoIndirect, "direct", redFacesOut));
    rendered::Image cached(Render(kTwoBouncesCached, "cached", redFacesOut));
    rendered::Image sampled(Render(kTwoBouncesSampled, "sampled", redFacesOut));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(direct.Ok() && cached.Ok() && sampled.Ok());
    struct Place {
      const char* name;
      double x0, y0, x1, y1, z;
    };
    // The backdrop by each lower corner, and the floor by each wall; the
    // right-hand place of each pair mirrors the left-hand one.
    const Place left[] = {{"the backdrop by the red wall", -0.85, -0.55, -0.65, -0.35, -0.5},
                          {"the floor by the red wall", -0.85, -0.66, -0.65, -0.62, 0.5}};
    const Place right[] = {{"the backdrop by the green wall", 0.65, -0.55, 0.85, -0.35, -0.5},
                           {"the floor by the green wall", 0.65, -0.66, 0.85, -0.62, 0.5}};
    for (int i = 0; i < 2; ++i) {
      const Place& l = left[i];
      const Place& r = right[i];
      SCOPED_TRACE(testing::Message() << l.name << " and " << r.name);
      const Light3 dl = Region(direct, l.x0, l.y0, l.x1, l.y1, l.z), dr = Region(direct, r.x0, r.y0, r.x1, r.y1, r.z);
      for (const rendered::Image* lit : {&cached, &sampled}) {
        SCOPED_TRACE(lit == &cached ? "cached" : "sampled");
        const Light3 gl = Gain(Region(*lit, l.x0, l.y0, l.x1, l.y1, l.z), dl);
        const Light3 gr = Gain(Region(*lit, r.x0, r.y0, r.x1, r.y1, r.z), dr);
        // Red on the red side, green on the green side.
        EXPECT_GT(gl.r, 0.05) << gl;
        EXPECT_GT(gl.r, 1.3 * gl.g) << gl;
        EXPECT_GT(gr.g, 0.05) << gr;
        EXPECT_GT(gr.g, 1.3 * gr.r) << gr;
        // The sides mirror each other, channel for channel.
        EXPECT_NEAR(gl.r, gr.g, 0.15 * gr.g) << "red side " << gl << ", green side " << gr;
        EXPECT_NEAR(gl.g, gr.r, 0.15 * gr.r + 0.01) << "red side " << gl << ", green side " << gr;
      }
      // The cache interpolates what sampling finds, within the spread that the
      // threads' order of buckets gives it.
      const Light3 cl = Region(cached, l.x0, l.y0, l.x1, l.y1, l.z), sl = Region(sampled, l.x0, l.y0, l.x1, l.y1, l.z);
      const Light3 cr = Region(cached, r.x0, r.y0, r.x1, r.y1, r.z), sr = Region(sampled, r.x0, r.y0, r.x1, r.y1, r.z);
      if (!redFacesOut) {
        facingIn.push_back(sl);
        facingIn.push_back(sr);
      } else {
        const Light3 inL = facingIn[2 * i], inR = facingIn[2 * i + 1];
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(sl[k], inL[k], 0.03 * inL[k]) << "sampled " << sl << ", with the wall facing in " << inL;
          EXPECT_NEAR(sr[k], inR[k], 0.03 * inR[k]) << "sampled " << sr << ", with the wall facing in " << inR;
        }
      }
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(cl[k], sl[k], 0.15 * sl[k]) << "cached " << cl << ", sampled " << sl;
        EXPECT_NEAR(cr[k], sr[k], 0.15 * sr[k]) << "cached " << cr << ", sampled " << sr;
      }
    }
  }
}

}  // namespace
