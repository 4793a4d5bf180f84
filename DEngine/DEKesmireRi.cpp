// The render-API calls of the front end, passed to the engine.
#include "DEKesmireRi.h"

#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_World.h"

// A null world answers false, so it does not stop the caller; the calls below that check for a
// null world then do nothing.
bool DEKesmireRiCalls::CantContinue(TR_World* world) { return world && TR_RiCantContinue(world); }
void DEKesmireRiCalls::ObjectBegin(TR_World* world) { TR_RiObjectBegin(world); }
void DEKesmireRiCalls::ObjectEnd(TR_World* world) { TR_RiObjectEnd(world); }
void DEKesmireRiCalls::AttributeBegin(TR_World* world) {
  if (world) TR_RiAttributeBegin(world);
}
void DEKesmireRiCalls::AttributeEnd(TR_World* world) {
  if (world) TR_RiAttributeEnd(world);
}
void DEKesmireRiCalls::Orientation(TR_World* world, const char* orientation) {
  if (world) TR_RiOrientation(world, orientation);
}
void DEKesmireRiCalls::Attribute(TR_World* world, const char* name, DEKesmireRiParams& params) {
  if (world) TR_RiAttributeV(world, name, params.Count(), params.Tokens(), params.Values());
}
// The list keeps the address of the local value, not the number itself, so the call has to be made
// before this function returns. Going through the virtual Attribute lets a replacement set see
// flags too.
void DEKesmireRiCalls::FlagAttribute(TR_World* world, const char* name, const char* token, bool on) {
  const int16_t value = on ? 1 : 0;
  DEKesmireRiParams params;
  params.Short(token, &value);
  Attribute(world, name, params);
}
void DEKesmireRiCalls::ShadingRate(TR_World* world, float rate) {
  if (world) TR_RiShadingRate(world, rate);
}
void DEKesmireRiCalls::ShadingInterpolation(TR_World* world, const char* kind) {
  if (world) TR_RiShadingInterpolation(world, kind);
}
void DEKesmireRiCalls::SurfaceShader(TR_World* world, TR_shaderTree_* tree, int rootNode) {
  if (world) TR_RiSurfaceShader(world, tree, rootNode);
}
void DEKesmireRiCalls::Surface(TR_World* world, const char* name, DEKesmireRiParams& params) {
  if (world) TR_RiSurfaceV(world, name, params.Count(), params.Tokens(), params.Values());
}
void DEKesmireRiCalls::MotionBegin(TR_World* world, int samples) {
  if (!world) return;
  // Two samples open a block with the times 0 and 1. Any other count, 1 or 3 alike, opens one with
  // the single time 0.
  if (samples == 2)
    TR_RiMotionBegin(world, 2, 0.0, 1.0);
  else
    TR_RiMotionBegin(world, 1, 0.0);
}
void DEKesmireRiCalls::MotionEnd(TR_World* world) {
  if (world) TR_RiMotionEnd(world);
}
void DEKesmireRiCalls::Polygon(TR_World* world, bool smooth, int corners, DEKesmireRiParams& params) {
  if (!world) return;
  if (smooth)
    TR_RiSmoothPolygonV(world, corners, params.Count(), params.Tokens(), params.Values());
  else
    TR_RiPolygonV(world, corners, params.Count(), params.Tokens(), params.Values());
}
void DEKesmireRiCalls::Curves(TR_World* world, const char* type, int curves, const int* counts, const char* wrap,
                              DEKesmireRiParams& params) {
  if (world) TR_RiCurvesV(world, type, curves, counts, wrap, params.Count(), params.Tokens(), params.Values());
}
int DEKesmireRiCalls::LightSource(TR_World* world, const char* name, DEKesmireRiParams& params) {
  // -1 keeps to the rule that a result below 0 means no light was made.
  if (!world) return -1;
  return TR_RiLightSourceV(world, name, params.Count(), params.Tokens(), params.Values());
}
void DEKesmireRiCalls::LightShader(TR_World* world, TR_shaderTree_* tree) {
  if (!world || !tree || !world->lights || world->lights->count <= 0) return;
  // The newest light is the last entry, so with 3 lights it is index 2. Call this right after the
  // LightSource call that made the light: if that call failed, the last entry is an earlier light
  // and its shader would be replaced.
  TR_Light& light = world->lights->lights[world->lights->count - 1];
  SMP_cloneShader(world, tree, &light.shader);
}
void DEKesmireRiCalls::SeedRandom(TR_World*, int seed) { TR_platform_srandom(seed); }
void* DEKesmireRiCalls::Allocate(TR_World* world, unsigned long size) { return TR_platform_malloc(world, size); }
// Takes blocks that came from Allocate; memory from new must not be passed here.
void DEKesmireRiCalls::Free(TR_World* world, void* block) { TR_platform_free(world, block); }

DEKesmireRiCalls& DEKesmireRiCalls::Engine() {
  // Built on the first call and then shared by all callers. The class has no data members, so
  // sharing it carries no state from one world to another.
  static DEKesmireRiCalls calls;
  return calls;
}
