// Variants of a scene's text for the light picture tests (a light switched
// on or off, a channel of a light keyed to another value, a block left out)
// and the light of a picture's block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace scenetext {

// The block that starts with the line `head` (as "light ID" or "prop ID"):
// from that line to the end of its block.
inline bool Block(const std::string& scene, const std::string& head, size_t* begin, size_t* end) {
  *begin = scene.find(head + "\n");
  if (*begin == std::string::npos) return false;
  *end = scene.find("\n\t}\n", *begin);
  return *end != std::string::npos;
}

inline bool LightBlock(const std::string& scene, const std::string& id, size_t* begin, size_t* end) {
  return Block(scene, "light " + id, begin, end);
}

// The scene with the light switched on or off; empty when the light or its
// switch is missing.
inline std::string WithLightOn(std::string scene, const std::string& id, bool on) {
  size_t begin, end;
  if (!LightBlock(scene, id, &begin, &end)) return std::string();
  const size_t at = scene.find("\tlightOn ", begin);
  if (at == std::string::npos || at > end) return std::string();
  scene.replace(at, 10, std::string("\tlightOn ") + (on ? "1" : "0"));
  return scene;
}

// The scene with the first key of the light's channel of the kind given
// ("kdIntensity", "scale", ...) changed from v to change(v); empty when the
// light has no such channel.
template <class Change>
std::string WithLightChannel(std::string scene, const std::string& id, const std::string& kind, Change change) {
  size_t begin, end;
  if (!LightBlock(scene, id, &begin, &end)) return std::string();
  const size_t channel = scene.find("\t\t" + kind + " ", begin);
  const size_t key = channel == std::string::npos ? channel : scene.find("k 0 ", channel);
  if (key == std::string::npos || key > end) return std::string();
  const size_t value = key + 4, line = scene.find('\n', value);
  char text[32];
  snprintf(text, sizeof text, "%g", change(std::atof(scene.substr(value, line - value).c_str())));
  scene.replace(value, line - value, text);
  return scene;
}

// The scene with the light's "kdIntensity" key multiplied by factor.
inline std::string WithIntensityTimes(const std::string& scene, const std::string& id, double factor) {
  return WithLightChannel(scene, id, "kdIntensity", [factor](double v) { return v * factor; });
}

// The scene without the prop's block (its actor then is not in the scene).
inline std::string WithoutProp(std::string scene, const std::string& id) {
  size_t begin, end;
  if (!Block(scene, "prop " + id, &begin, &end)) return std::string();
  scene.erase(begin, end + 4 - begin);
  return scene;
}

// One channel of a picture saved with gamma 2.2, as light: the mean over a
// block of each pixel's linear value.
inline double LinearBlock(const rendered::Image& p, int x0, int y0, int x1, int y1, int channel) {
  double sum = 0;
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++count) {
      const rendered::Rgba c = p.Pixel(x, y);
      const int v = channel == 0 ? c.r : channel == 1 ? c.g : c.b;
      sum += std::pow(v / 255.0, 2.2);
    }
  return count ? sum / count : 0.0;
}

// The scene with, of the lights listed, only those named in `on` on.
template <size_t N>
std::string WithOnlyLightsOn(std::string scene, const char* const (&lights)[N], std::initializer_list<std::string> on) {
  for (const char* id : lights) scene = WithLightOn(scene, id, std::find(on.begin(), on.end(), id) != on.end());
  return scene;
}

// Renders a variant of a scene in the engine asked for, written into the
// folder as NAME.dv3; the picture's path, or empty when it failed.
inline std::string RenderVariant(const testsupport::TempFolder& folder, const std::string& text, bool pathTracer,
                                 const std::string& name, int width, int height) {
  EXPECT_FALSE(text.empty()) << name;
  const std::string file = pathTracer ? rendered::AskForPathTracer(text) : text;
  EXPECT_FALSE(file.empty()) << name;
  folder.WriteFile(name + ".dv3", file);
  return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), width, height);
}

}  // namespace scenetext
