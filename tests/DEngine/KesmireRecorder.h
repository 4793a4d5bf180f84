/*
 * Every override except CantContinue, Allocate and Free turns its arguments into an RiCall through
 * Add, fills in any extra fields, and only then forwards to DEKesmireRiCalls if passing on was
 * asked for. Tests set cantContinue or failFrom to steer the front end, run it, then query the
 * list with Of, AttributeWith and Names and read values through Find, Float and Text. Numbers and
 * strings are copied, so they can be read after the caller's storage is gone.
 */
#pragma once

// A set of render calls that records what the front end hands to the
// engine (call, name, parameters with their values, in order) instead of
// passing it on; optionally it passes every call on as well.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DEKesmireRi.h"
#include "TR_Records.h"

namespace detest {

// Curves builds one of these from a brace list, so the order of token, kind, floats and text
// matters. Which of the last three fields is filled depends on kind; the others keep their empty
// defaults.
struct RiValue {
  std::string token;
  DEKesmireRiParams::Kind kind;
  std::vector<float> floats;  // float, floats and short/int values
  std::string text;
  const void* pointer = nullptr;
};

struct RiCall {
  std::string call;  // "Polygon", "Attribute", "LightSource", ...
  std::string name;  // attribute or shader name, curve type
  int count = 0;     // corners, curves, samples, seed
  float number = 0;  // shading rate
  bool smooth = false;
  bool defaultSurface = false;  // a surface call without a tree of nodes
  std::vector<int> counts;
  std::vector<RiValue> values;

  // The first match wins when a token occurs twice. The result points into values, so it lives no
  // longer than this call's record.
  const RiValue* Find(const std::string& token) const {
    for (const RiValue& v : values)
      if (v.token == token) return &v;
    return nullptr;
  }
  // The fallback also comes back for a string or pointer value, since those leave floats empty.
  // For a value of several floats this is just the first one.
  float Float(const std::string& token, float fallback = -12345.0f) const {
    const RiValue* v = Find(token);
    return v && !v->floats.empty() ? v->floats[0] : fallback;
  }
  // A missing token, a number and a null string all give empty text; use Find to tell them apart.
  std::string Text(const std::string& token) const {
    const RiValue* v = Find(token);
    return v ? v->text : std::string();
  }
};

class RiRecorder : public DEKesmireRiCalls {
 public:
  explicit RiRecorder(bool passOn = false) : fPassOn(passOn) {}

  std::vector<RiCall> calls;
  bool cantContinue = false;
  int allocations = 0;
  int frees = 0;
  // Allocations that fail from this count on (-1: none fail).
  int failFrom = -1;

  // With cantContinue set the engine is not asked at all. The question itself is not recorded.
  bool CantContinue(TR_World* world) override {
    return cantContinue || (fPassOn && DEKesmireRiCalls::CantContinue(world));
  }
  void ObjectBegin(TR_World* w) override {
    Add("ObjectBegin", "");
    if (fPassOn) DEKesmireRiCalls::ObjectBegin(w);
  }
  void ObjectEnd(TR_World* w) override {
    Add("ObjectEnd", "");
    if (fPassOn) DEKesmireRiCalls::ObjectEnd(w);
  }
  void AttributeBegin(TR_World* w) override {
    Add("AttributeBegin", "");
    if (fPassOn) DEKesmireRiCalls::AttributeBegin(w);
  }
  void AttributeEnd(TR_World* w) override {
    Add("AttributeEnd", "");
    if (fPassOn) DEKesmireRiCalls::AttributeEnd(w);
  }
  void MotionEnd(TR_World* w) override {
    Add("MotionEnd", "");
    if (fPassOn) DEKesmireRiCalls::MotionEnd(w);
  }
  void Orientation(TR_World* w, const char* o) override {
    Add("Orientation", o);
    if (fPassOn) DEKesmireRiCalls::Orientation(w, o);
  }
  void Attribute(TR_World* w, const char* name, DEKesmireRiParams& p) override {
    Add("Attribute", name, &p);
    if (fPassOn) DEKesmireRiCalls::Attribute(w, name, p);
  }
  void ShadingRate(TR_World* w, float rate) override {
    Add("ShadingRate", "").number = rate;
    if (fPassOn) DEKesmireRiCalls::ShadingRate(w, rate);
  }
  void ShadingInterpolation(TR_World* w, const char* kind) override {
    Add("ShadingInterpolation", kind);
    if (fPassOn) DEKesmireRiCalls::ShadingInterpolation(w, kind);
  }
  void SurfaceShader(TR_World* w, TR_shaderTree_* tree, int root) override {
    RiCall& c = Add("SurfaceShader", "");
    c.count = root;
    // Just this verdict and the root are kept, not the tree. The fields are set before passing on
    // because c refers into calls and would dangle if another record made the list grow.
    c.defaultSurface = !tree || !tree->nodes || tree->numNodes <= 0;
    if (fPassOn) DEKesmireRiCalls::SurfaceShader(w, tree, root);
  }
  void Surface(TR_World* w, const char* name, DEKesmireRiParams& p) override {
    Add("Surface", name, &p);
    if (fPassOn) DEKesmireRiCalls::Surface(w, name, p);
  }
  void MotionBegin(TR_World* w, int samples) override {
    Add("MotionBegin", "").count = samples;
    if (fPassOn) DEKesmireRiCalls::MotionBegin(w, samples);
  }
  void Polygon(TR_World* w, bool smooth, int corners, DEKesmireRiParams& p) override {
    RiCall& c = Add("Polygon", "", &p);
    c.count = corners;
    c.smooth = smooth;
    if (fPassOn) DEKesmireRiCalls::Polygon(w, smooth, corners, p);
  }
  void Curves(TR_World* w, const char* type, int curves, const int* counts, const char* wrap,
              DEKesmireRiParams& p) override {
    RiCall& c = Add("Curves", type, &p);
    c.count = curves;
    // Copied, so counts must hold at least curves entries.
    c.counts.assign(counts, counts + curves);
    // wrap is no part of the parameter list, so it is added behind it, where Text("wrap") finds
    // it.
    c.values.push_back(RiValue{"wrap", DEKesmireRiParams::kString, {}, wrap ? wrap : ""});
    if (fPassOn) DEKesmireRiCalls::Curves(w, type, curves, counts, wrap, p);
  }
  int LightSource(TR_World* w, const char* name, DEKesmireRiParams& p) override {
    Add("LightSource", name, &p);
    // Without passing on, every light gets the same handle, 0.
    return fPassOn ? DEKesmireRiCalls::LightSource(w, name, p) : 0;
  }
  void LightShader(TR_World* w, TR_shaderTree_* tree) override {
    Add("LightShader", "").defaultSurface = !tree || !tree->nodes;
    if (fPassOn) DEKesmireRiCalls::LightShader(w, tree);
  }
  void SeedRandom(TR_World* w, int seed) override {
    Add("SeedRandom", "").count = seed;
    if (fPassOn) DEKesmireRiCalls::SeedRandom(w, seed);
  }
  // Served by malloc even when calls are passed on, so a block from here must go back through Free
  // below. With failFrom = 2 the first two requests succeed; the third returns null and leaves the
  // count at 2, so later ones fail too.
  void* Allocate(TR_World*, unsigned long size) override {
    if (failFrom >= 0 && allocations >= failFrom) return nullptr;
    ++allocations;
    return malloc(size);
  }
  void Free(TR_World*, void* block) override {
    // Null is not counted, so frees can be compared with allocations to find leaks.
    if (block) ++frees;
    free(block);
  }

  // The calls of one kind, in order.
  std::vector<const RiCall*> Of(const std::string& call) const {
    // The pointers go into calls and are stale once another call is recorded.
    std::vector<const RiCall*> out;
    for (const RiCall& c : calls)
      if (c.call == call) out.push_back(&c);
    return out;
  }
  // The attribute call of that name carrying the token, last one first.
  const RiCall* AttributeWith(const std::string& name, const std::string& token) const {
    // Searching backwards finds the setting made last; later calls of the same name without the
    // token are passed over.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->call == "Attribute" && it->name == name && it->Find(token)) return &*it;
    return nullptr;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const RiCall& c : calls) out.push_back(c.call);
    return out;
  }

 private:
  // The reference returned holds only until the next Add, which may move the list.
  RiCall& Add(const char* call, const char* name, DEKesmireRiParams* params = nullptr) {
    RiCall c;
    c.call = call;
    c.name = name ? name : "";
    for (int i = 0; params && i < params->Count(); ++i) {
      RiValue v;
      v.token = params->Token(i);
      v.kind = params->KindAt(i);
      // For numbers and pointers this is the address of the value, but for strings it is the
      // characters themselves.
      const void* value = params->Value(i);
      switch (v.kind) {
        case DEKesmireRiParams::kInt:
          v.floats.push_back(static_cast<float>(*static_cast<const int32_t*>(value)));
          break;
        case DEKesmireRiParams::kShort:
          v.floats.push_back(static_cast<float>(*static_cast<const int16_t*>(value)));
          break;
        case DEKesmireRiParams::kFloat:
          v.floats.push_back(*static_cast<const float*>(value));
          break;
        case DEKesmireRiParams::kFloats: {
          const float* f = static_cast<const float*>(value);
          // ScalarsAt is taken as the total number of floats: four points of three floats need 12.
          v.floats.assign(f, f + params->ScalarsAt(i));
          break;
        }
        case DEKesmireRiParams::kString:
          v.text = value ? static_cast<const char*>(value) : "";
          break;
        case DEKesmireRiParams::kPointer:
          // Keeps the address alone; what it points to may be gone when a test looks.
          v.pointer = *static_cast<void* const*>(value);
          break;
      }
      c.values.push_back(v);
    }
    calls.push_back(c);
    return calls.back();
  }
  bool fPassOn;
};

}  // namespace detest
