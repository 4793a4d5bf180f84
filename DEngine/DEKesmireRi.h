#pragma once

#include <cstdint>

class TR_World;
struct TR_shaderTree_;

// One token and value list of a render-API call, held in fixed storage so
// that building one per polygon allocates nothing. Each value keeps its kind
// and its number of scalars, so a recording set of calls can read it back.
class DEKesmireRiParams {
 public:
  enum Kind : uint8_t { kInt, kShort, kFloat, kFloats, kString, kPointer };
  static const int kMax = 24;

  void Int(const char* token, const int32_t* value) { Add(token, value, kInt, 1); }
  void Short(const char* token, const int16_t* value) { Add(token, value, kShort, 1); }
  void Float(const char* token, const float* value) { Add(token, value, kFloat, 1); }
  // count scalars: 3 for a point or colour, 3 per corner for "P", ...
  void Floats(const char* token, const float* values, int count) { Add(token, values, kFloats, count); }
  void String(const char* token, const char* text) { Add(token, text, kString, 1); }
  // The value is the address of a pointer (the engine reads the pointer).
  void Pointer(const char* token, void* const* value) { Add(token, value, kPointer, 1); }

  int Count() const { return fCount; }
  const char** Tokens() { return fTokens; }
  void** Values() { return fValues; }
  const char* Token(int i) const { return fTokens[i]; }
  const void* Value(int i) const { return fValues[i]; }
  Kind KindAt(int i) const { return fKinds[i]; }
  int ScalarsAt(int i) const { return fScalars[i]; }
  // Drops the last value of the given token (a later call replaces it).
  void Clear() { fCount = 0; }

 private:
  void Add(const char* token, const void* value, Kind kind, int scalars) {
    if (fCount >= kMax || !token) return;
    fTokens[fCount] = token;
    fValues[fCount] = const_cast<void*>(value);
    fKinds[fCount] = kind;
    fScalars[fCount] = scalars;
    ++fCount;
  }

  const char* fTokens[kMax];
  void* fValues[kMax];
  Kind fKinds[kMax];
  int fScalars[kMax];
  int fCount = 0;
};

// The render-API calls through which the front end adds objects and lights
// to its render world. The base class passes them to the engine; a test or a
// benchmark puts another set in its place to see or count what would reach
// the engine.
class DEKesmireRiCalls {
 public:
  virtual ~DEKesmireRiCalls() {}

  virtual bool CantContinue(TR_World* world);
  virtual void ObjectBegin(TR_World* world);
  virtual void ObjectEnd(TR_World* world);
  virtual void AttributeBegin(TR_World* world);
  virtual void AttributeEnd(TR_World* world);
  virtual void Orientation(TR_World* world, const char* orientation);
  virtual void Attribute(TR_World* world, const char* name, DEKesmireRiParams& params);
  // One on/off attribute: attributes carry flags as 16-bit integers.
  void FlagAttribute(TR_World* world, const char* name, const char* token, bool on);
  virtual void ShadingRate(TR_World* world, float rate);
  virtual void ShadingInterpolation(TR_World* world, const char* kind);
  virtual void SurfaceShader(TR_World* world, TR_shaderTree_* tree, int rootNode);
  virtual void Surface(TR_World* world, const char* name, DEKesmireRiParams& params);
  virtual void MotionBegin(TR_World* world, int samples);
  virtual void MotionEnd(TR_World* world);
  // A polygon of corners corners: smooth selects the smoothed primitive.
  virtual void Polygon(TR_World* world, bool smooth, int corners, DEKesmireRiParams& params);
  virtual void Curves(TR_World* world, const char* type, int curves, const int* counts, const char* wrap,
                      DEKesmireRiParams& params);
  // The engine's result: the new light's index, or below 0 when none was made.
  virtual int LightSource(TR_World* world, const char* name, DEKesmireRiParams& params);
  // Gives the world's newest light a copy of the tree.
  virtual void LightShader(TR_World* world, TR_shaderTree_* tree);
  virtual void SeedRandom(TR_World* world, int seed);
  // Memory for one object's points; null when there is none.
  virtual void* Allocate(TR_World* world, unsigned long size);
  virtual void Free(TR_World* world, void* block);

  // The set that talks to the engine.
  static DEKesmireRiCalls& Engine();
};
