// Pictures of a scene whose actors carry render settings of their own
// ("visibleInRender", "visibleInCamera", "castsShadow", ...), held block by
// block against the picture of the whole scene and the pictures of the
// scene without each such actor: where an actor is seen in the whole
// scene, and where it throws its shadows, the picture shows what its
// setting leaves of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"

namespace settingpictures {

// How shadows are made: depth maps or traced rays in the scanline engine,
// or the path tracer; with how far a block's mean may stray, in linear
// light, from the picture it is held against (the path tracer's samples
// are noisy at edges).
struct Engine {
  bool pathTracer;
  const char* shadow;  // the lights' line that asks for it
  double tolerance;
  const char* name;
};
inline void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }
inline const Engine kShadowEngines[] = {
    {false, "depthMapShadows", 0.004, "ScanlineDepthMap"},
    {false, "rayTraceShadows", 0.004, "ScanlineRayTraced"},
    {true, "rayTraceShadows", 0.012, "PathTracer"},
};

// The lines of an actor block that carry a setting, and what they leave of
// the actor: whether the camera sees it and whether it throws its shadows.
struct Setting {
  const char* lines;
  bool seen, casts;
  const char* name;
};

inline const Setting kAsItIs{"", true, true, "as it is"};
inline const Setting kNotInRender{"\tvisibleInRender 0\n", false, false, "visibleInRender 0"};
inline const Setting kNotToCamera{"\tvisibleInCamera 0\n", false, true, "visibleInCamera 0"};
inline const Setting kNoShadow{"\tcastsShadow 0\n", true, false, "castsShadow 0"};
inline const Setting kSwitchedOff{"\toff\n", false, false, "off"};

// An actor of the scene with its setting, and the picture of the scene
// without it (its place and its shadows show the rest of the scene there).
struct Subject {
  const char* name;
  const rendered::Image* without;
  Setting setting;
};

// What a block of the whole scene holds of an actor: nothing of it, the
// actor itself, its shadow, or both (the pixels that change without it are
// the actor where the whole scene shows them in colour, its shadow where
// they are grey).
enum class Part { kNone, kActor, kShadow, kBoth };

inline Part PartOf(const rendered::Image& whole, const rendered::Image& without, int x0, int y0, int size) {
  bool actor = false, shadow = false;
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) {
      const rendered::Rgba a = whole.Pixel(x, y), b = without.Pixel(x, y);
      const int change = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      if (change <= 8) continue;
      const int chroma = std::max({a.r, a.g, a.b}) - std::min({a.r, a.g, a.b});
      (chroma > 24 ? actor : shadow) = true;
    }
  return actor && shadow ? Part::kBoth : actor ? Part::kActor : shadow ? Part::kShadow : Part::kNone;
}

struct Light3 {
  double c[3];
};

inline Light3 Linear(const rendered::Image& p, int x0, int y0, int size) {
  Light3 l;
  for (int c = 0; c < 3; ++c) l.c[c] = scenetext::LinearBlock(p, x0, y0, x0 + size, y0 + size, c);
  return l;
}

inline double Distance(const Light3& a, const Light3& b) {
  double d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(a.c[c] - b.c[c]));
  return d;
}

// Every block of `size` pixels of the picture against what the subjects'
// settings leave: over a subject the picture without it when the camera
// does not see it, over its shadows the picture without it when it throws
// none, elsewhere the whole scene. A block's mean linear light may stray
// by `tolerance` (and 3 % of its light). Blocks across an actor's edge or
// shared by two subjects are left out; each subject must show itself and
// its shadow in at least `least` blocks each.
inline void ExpectSettingsLeave(const rendered::Image& picture, const rendered::Image& whole,
                                const std::vector<Subject>& subjects, int size, double tolerance, int least) {
  ASSERT_TRUE(picture.Ok() && whole.Ok());
  ASSERT_EQ(picture.Width(), whole.Width());
  ASSERT_EQ(picture.Height(), whole.Height());
  std::vector<int> actorBlocks(subjects.size()), shadowBlocks(subjects.size());
  int wrong = 0;
  for (int by = 0; by + size <= whole.Height(); by += size)
    for (int bx = 0; bx + size <= whole.Width(); bx += size) {
      const Light3 got = Linear(picture, bx, by, size), all = Linear(whole, bx, by, size);
      Light3 want = all;
      std::string what = "the rest of the scene";
      int touched = 0;
      bool mixed = false;
      for (size_t i = 0; i < subjects.size(); ++i) {
        const Subject& s = subjects[i];
        const Part part = PartOf(whole, *s.without, bx, by, size);
        if (part == Part::kNone) continue;
        ++touched;
        mixed = mixed || part == Part::kBoth;
        if (part == Part::kActor) {
          ++actorBlocks[i];
          what = s.name;
          if (!s.setting.seen) want = Linear(*s.without, bx, by, size);
        } else if (part == Part::kShadow) {
          ++shadowBlocks[i];
          what = std::string(s.name) + "'s shadow";
          if (!s.setting.casts) want = Linear(*s.without, bx, by, size);
        }
      }
      if (mixed || touched > 1) continue;
      const double allowed = tolerance + 0.03 * std::max({want.c[0], want.c[1], want.c[2]});
      if (Distance(got, want) > allowed && ++wrong <= 10)
        ADD_FAILURE() << what << ", block at (" << bx << ", " << by << "): " << got.c[0] << " " << got.c[1] << " "
                      << got.c[2] << " against " << want.c[0] << " " << want.c[1] << " " << want.c[2]
                      << " (the whole scene " << all.c[0] << " " << all.c[1] << " " << all.c[2] << ")";
    }
  EXPECT_EQ(wrong, 0) << "blocks unlike what the settings leave";
  for (size_t i = 0; i < subjects.size(); ++i) {
    EXPECT_GE(actorBlocks[i], least) << subjects[i].name << ": blocks of it in the whole scene";
    EXPECT_GE(shadowBlocks[i], least) << subjects[i].name << ": blocks of its shadows in the whole scene";
  }
}

}  // namespace settingpictures
