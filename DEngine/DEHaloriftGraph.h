#pragma once

// Small graph-building helpers shared by the material conversion of the
// path tracer's front end: node creation, links that refuse a taken input,
// constant values, the scanline inputs' values and colours, and the colour
// and value products the conversion puts between nodes.

#include <cmath>
#include <string>

#include "DEHaloriftInterface.h"
#include "DEKesmireShaderNode.h"
#include "scene/graph.h"
#include "scene/nodes.h"

class DEHaloriftInterface;

namespace dehalorift {

// Colours handed to the path tracer as constants are linear.
inline float Linear(float c) { return c < 0.0f ? 0.0f : std::pow(c, 2.2f); }

inline zav::float3 Gray(float v) { return zav::make_float3(v, v, v); }
inline bool IsBlack(const zav::float3& c) { return c.x == 0.0f && c.y == 0.0f && c.z == 0.0f; }
inline bool IsWhite(const zav::float3& c) { return c.x == 1.0f && c.y == 1.0f && c.z == 1.0f; }
inline zav::float3 Times(const zav::float3& a, const zav::float3& b) {
  return zav::make_float3(a.x * b.x, a.y * b.y, a.z * b.z);
}

inline bool IsClosure(const zav::ShaderOutput* out) { return out && out->type == zav::SOCKET_CLOSURE; }
inline bool IsClosure(const zav::ShaderInput* in) { return in && in->type == zav::SOCKET_CLOSURE; }

template <class N>
N* Add(zav::ShaderGraph* graph) {
  return static_cast<N*>(graph->add(new N()));
}

inline void Connect(zav::ShaderGraph* graph, zav::ShaderOutput* from, zav::ShaderInput* to) {
  if (from && to && !to->link) graph->connect(from, to);
}

inline void SetValue(zav::ShaderNode* node, const char* input, const zav::float3& v) {
  if (zav::ShaderInput* in = node->input(input)) in->value = v;
}

// The output that feeds an input, seen through compound nodes.
inline DEKesmireOutput* Upstream(DEKesmireInput* in) { return in ? in->NodeOutputIgnoringCompound() : nullptr; }

inline float ValueOf(DEKesmireInput* in, float fallback = 0.0f) {
  float v = fallback;
  if (in) in->GetValue(&v);
  return v;
}

// A number input read as a whole number (a menu item, a mode, a pass):
// truncated toward zero. A scene file can hold any number there, also
// one no int holds or no number at all; those must not reach a cast to int.
// Held far past any item and far from the int's ends, so that counting the
// menus from 1 cannot overflow; no number reads as 0.
inline int WholeOf(float v) {
  if (!(v == v)) return 0;
  const float limit = 1.0e9f;
  return static_cast<int>(v < -limit ? -limit : (v > limit ? limit : v));
}

inline zav::float3 LinearColorOf(DEKesmireInput* in) {
  float r = 0, g = 0, b = 0;
  if (in) in->GetColor(&r, &g, &b);
  return zav::make_float3(Linear(r), Linear(g), Linear(b));
}

inline zav::MixNode* ColorMix(zav::ShaderGraph* graph, const char* type) {
  auto* mix = Add<zav::MixNode>(graph);
  mix->type = zav::ustring(type);
  return mix;
}

// colour x linked output, through a mix node set to multiply.
inline zav::ShaderOutput* MultiplyColor(zav::ShaderGraph* graph, const zav::float3& c, zav::ShaderOutput* out) {
  zav::MixNode* mix = ColorMix(graph, "Multiply");
  SetValue(mix, "Fac", Gray(1.0f));
  SetValue(mix, "Color1", c);
  Connect(graph, out, mix->input("Color2"));
  return mix->output("Color");
}

inline zav::MathNode* Math(zav::ShaderGraph* graph, const char* type) {
  auto* math = Add<zav::MathNode>(graph);
  math->type = zav::ustring(type);
  return math;
}

inline zav::ShaderOutput* MultiplyValue(zav::ShaderGraph* graph, float v, zav::ShaderOutput* out) {
  zav::MathNode* math = Math(graph, "Multiply");
  SetValue(math, "Value1", Gray(v));
  Connect(graph, out, math->input("Value2"));
  return math->output("Value");
}

// A colour (times a linked output when there is one) shown as light.
inline zav::ShaderOutput* PromoteColorToClosure(zav::ShaderGraph* graph, zav::ShaderOutput* out,
                                                const zav::float3& c) {
  auto* emission = Add<zav::EmissionNode>(graph);
  SetValue(emission, "Strength", Gray(1.0f));
  if (out)
    Connect(graph, MultiplyColor(graph, c, out), emission->input("Color"));
  else
    SetValue(emission, "Color", c);
  return emission->output("Emission");
}

// Sum of a closure with the accumulated closure w on the other slot.
inline zav::ShaderOutput* Combine(zav::ShaderGraph* graph, zav::ShaderOutput* closure, bool closureFirst,
                                  zav::ShaderOutput* w) {
  auto* add = Add<zav::AddClosureNode>(graph);
  Connect(graph, closure, add->input(closureFirst ? "Closure1" : "Closure2"));
  Connect(graph, w, add->input(closureFirst ? "Closure2" : "Closure1"));
  return add->output("Closure");
}

// The scanline node kinds other than the roots, by type name. Each returns
// false when the kind is not its own; otherwise *result is the kind's
// output (null when nothing could be built) and *memoise says whether the
// conversion's memo may keep it.
bool TranslateLightingNode(DEHaloriftInterface& fe, zav::ShaderGraph* graph, DEKesmireShaderNode* node,
                           const std::string& kind, const zav::float3* scale, zav::ShaderOutput** result);
bool TranslateTextureNode(DEHaloriftInterface& fe, zav::ShaderGraph* graph, DEKesmireShaderNode* node,
                          const std::string& kind, zav::ShaderOutput** result);
bool TranslateMathNode(DEHaloriftInterface& fe, zav::ShaderGraph* graph, DEKesmireShaderNode* node,
                       const std::string& kind, const zav::float3* scale, zav::ShaderOutput** result,
                       bool* memoise);

}  // namespace dehalorift
