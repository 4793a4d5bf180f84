// Lights and named shaders of the render API.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TR_GlobalIllum.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"
#include "TR_Shading.h"

namespace {

// Appends a zero-filled record (the whole array moves); its index, or -1.
int appendLight(TR_World* world) {
  // The caller gets an index rather than a pointer because each append moves the array: a TR_Light
  // reference taken before an append must not be used after it. When the allocation fails, the old
  // array and its count are left as they were.
  TR_Lights* list = world->lights;
  if (!list) return -1;
  const int count = list->count;
  // Zero filling matters to the callers: it gives the new record an empty shader tree, which
  // loadShaderFile hands to SMP_disposeShader2, and a black colour until a token or a default sets
  // one.
  TR_Light* grown = static_cast<TR_Light*>(TR_platform_calloc(world, static_cast<unsigned long>(count + 1), sizeof(TR_Light)));
  if (!grown) return -1;
  if (count > 0 && list->lights) memcpy(grown, list->lights, size_t(count) * sizeof(TR_Light));
  // Only the old block is released. The byte copy has taken over the pointers inside the records,
  // such as the shader nodes, so these must not be disposed of here.
  TR_platform_free(world, list->lights);
  list->lights = grown;
  list->count = count + 1;
  return count;
}

TR_Light& lightAt(TR_World* world, int index) { return world->lights->lights[index]; }

// Pushes a pending attribute, appends a light and gives it the initial
// values every light call sets; its index, or -1.
int appendInitialisedLight(TR_World* world) {
  TR_honourPendingAttribute(world);
  const int index = appendLight(world);
  if (index < 0) return -1;
  TR_Light& light = lightAt(world, index);
  // Type -1 ends in generalLight, where cone, falloff and shadows apply only to types 1 to 3. A
  // light keeps it unless its name selects another type.
  light.type = -1;
  light.fallofftype = 0;
  light.numShadowRays = 19;
  light.originalIntensity = 1.0f;
  // -1 means no shadow; 0 and up is a texture slot, -2 the ray tracer and -3 the host's shadow
  // lookup. shadowVisibility chooses its path by these values.
  light.shadowmap = -1;
  return index;
}

// Loads a shader file into tree; the tree is left empty when it fails.
bool loadShaderFile(TR_World* world, char const* name, TR_shaderTree_* tree) {
  // The previous tree goes first, so a tree can be loaded again in place. It must be zeroed or
  // hold a valid shader on entry. Clearing nodes and numNodes after a failed load makes hasShader
  // answer false.
  SMP_disposeShader2(tree);
  if (SMP_loadShader(world, name, tree, nullptr) == 0) return true;
  tree->nodes = nullptr;
  tree->numNodes = 0;
  return false;
}

// A view of the caller's parallel token and value arrays. It copies and owns nothing, so it may be
// used only while those arrays live.
struct Params {
  int n;
  char const** tokens;
  void** values;
  // The value comes back untyped, and the reader's cast decides how it is read: "attentype" must
  // point to a float, but "shadowsamples" to a 32-bit integer.
  void* get(char const* key) const { return TR_parse_getParmFromToken(key, n, tokens, values); }
  // Leaves out untouched when the token is absent, so a default stored beforehand survives. The
  // result lets callers chain alternative tokens for one setting.
  bool floatValue(char const* key, float& out) const {
    if (void* v = get(key)) {
      out = *static_cast<float*>(v);
      return true;
    }
    return false;
  }
  float floatOr(char const* key, float fallback) const {
    float value = fallback;
    floatValue(key, value);
    return value;
  }
  // Copies three floats, for colours and directions as well as positions.
  bool point(char const* key, float out[3]) const {
    if (void* v = get(key)) {
      memcpy(out, v, 3 * sizeof(float));
      return true;
    }
    return false;
  }
  // The value pointer is itself the text, not a pointer to a text pointer as for "hostdata".
  char const* string(char const* key) const { return static_cast<char const*>(get(key)); }
};

// Overwrites only what the caller passed, so a light type with its own defaults must set them
// before this call.
void readCommon(Params const& p, TR_Light& light) {
  p.floatValue("intensity", light.originalIntensity);
  p.point("lightcolor", light.theColor);
  p.point("from", light.from);
}

// "raytraced", "hostshadow" or a shadow-map texture file.
void selectShadowMap(TR_World* world, int index, char const* name) {
  if (!name || !*name) return;
  if (strcmp(name, "raytraced") == 0) {
    lightAt(world, index).shadowmap = -2;
  } else if (strcmp(name, "hostshadow") == 0) {
    lightAt(world, index).shadowmap = -3;
  } else {
    // The slot starts as the light's present value, -1 for a new light, so a slot still below 0
    // after a failed read means that no map was obtained.
    int slot = lightAt(world, index).shadowmap;
    // A map file that is there but cut short or not of the size it claims
    // is not read; the light then casts no shadow, which is said.
    if (TR_pixMap_readTexture(world, name, &slot, 1) != 0 && slot < 0)
      TR_reportError(world, 1, 1, "The shadow map \"%s\" could not be read. Light %d casts no shadow from it.", name,
                     index);
    lightAt(world, index).shadowmap = slot;
  }
}

// The shadow bias and softness a light takes when it is given none: the
// shadow spot's, and the uber and image lights'.
constexpr float kShadowSpotBias = 0.8f, kShadowSpotSoftness = 5.0f;
constexpr float kShadowBias = 0.2f, kShadowSoftness = 3.0f;

// The shadow settings of a light with shadows of its own. A bias of no value
// fails every depth comparison, so the light's shadow silently vanishes, and
// sends its shadow rays from nowhere; a negative one has every surface the
// light sees shadow itself. A softness or strength of no value leaves no
// shadow or a picture of no value. Each falls back with a message.
void checkShadowSettings(TR_World* world, int index, float defaultBias, float defaultSoftness) {
  // Run this only after the tokens are read, and only for lights that keep bias, softness and
  // strength in slots 10 to 12. An area light keeps its u size in slot 11, which this check would
  // take for a softness.
  TR_Light& light = lightAt(world, index);
  float& bias = light.params_f[10];
  // Infinities count as no value too: a bias of minus infinity takes the default, while -0.5
  // becomes 0.
  if (!std::isfinite(bias)) {
    TR_reportError(world, 42, 1, "The shadow bias of light %d has no value. Using %g.", index, double(defaultBias));
    bias = defaultBias;
  } else if (bias < 0.0f) {
    TR_reportError(world, 42, 1, "The shadow bias of light %d is negative. Using 0.", index);
    bias = 0.0f;
  }
  float& softness = light.params_f[11];
  if (!std::isfinite(softness)) {
    TR_reportError(world, 42, 1, "The shadow softness of light %d has no value. Using %g.", index,
                   double(defaultSoftness));
    softness = defaultSoftness;
  }
  float& strength = light.params_f[12];
  if (!std::isfinite(strength)) {
    TR_reportError(world, 42, 1, "The shadow strength of light %d has no value. Using 1.", index);
    strength = 1.0f;
  }
}

// Nine rows of red, green and blue in the order of the tokens co0 to co8. calculateDiffuseIBL uses
// row 0 as the constant term, rows 1 to 3 for y, z and x, and rows 4 to 8 for the quadratic terms,
// so the order must not change.
const float kImageLightCoefficients[9][3] = {
    {0.078908f, 0.04371f, 0.054161f},    {0.039499f, 0.034989f, 0.060488f},  {-0.033974f, -0.018236f, -0.02694f},
    {-0.029213f, -0.005562f, 0.000944f}, {-0.011141f, -0.00509f, -0.012231f}, {-0.02624f, -0.022401f, -0.047479f},
    {-0.01557f, -0.009471f, -0.014733f}, {0.056014f, 0.021444f, 0.013915f},  {0.021205f, -0.005432f, -0.030374f},
};

// Serves the uberlight and the imagelight, not the plain spotlight: white, at height 100 on the y
// axis and aimed at the origin. It resets shadowmap and hostdata, so it has to come before the
// tokens are read.
void spotlightDefaults(TR_Light& light, int type) {
  light.originalIntensity = 1.0f;
  light.theColor[0] = light.theColor[1] = light.theColor[2] = 1.0f;
  light.from[0] = 0.0f;
  light.from[1] = 100.0f;
  light.from[2] = 0.0f;
  light.to[0] = light.to[1] = light.to[2] = 0.0f;
  light.type = type;
  light.shadowmap = -1;
  light.hostdata = nullptr;
}

// Turns one sky image into a grid of dome lights, each added by a nested TR_RiLightSourceV call.
// The record at index stays behind as a black light of type -1 that adds nothing, and its index is
// what the caller gets, not that of a dome light.
int expandSkyDome(TR_World* world, int index, Params const& p) {
  TR_RiDeclare(world, "xjitter", "uniform float");
  TR_RiDeclare(world, "yjitter", "uniform float");
  void* image = p.get("skyimage");
  if (!image) return index;
  // The token carries the number of a texture already loaded, not a file name. Without a usable
  // one no dome lights are added.
  TR_pixMap* sky = TR_pixMap_getTexturePixMap(world, *static_cast<int32_t*>(image));
  if (!sky) return index;
  const int N = int(p.floatOr("numlights", 16.0f));
  const float E = p.floatOr("exposure", 1.0f);
  float S = p.floatOr("shadows", 1.0f);
  float D = p.floatOr("maxdist", 32.0f);

  // The spacing of the grid in u and v. For 16 lights it is 1 / (4 + 1) = 0.2. The lower bound of
  // 1 also covers a count of 0 or less, since fmax ignores the NaN of a negative root; the spacing
  // is then 0.5.
  const float f = 1.0f / (std::fmax(1.0f, std::sqrt(float(N))) + 1.0f);
  // Counts the grid positions below 1, so more lights are made than asked for: 16 gives 5 steps
  // and 25 lights, and 20 gives a spacing of about 0.183, 6 steps and 36 lights.
  int steps = 0;
  while (float(steps) * f < 1.0f) ++steps;
  const int C = steps * steps;
  // Divided by the real number of lights, not the requested one, so that the intensities add up to
  // the exposure.
  float intensity = E * (1.0f / float(C));
  // In degrees, as domeLight converts them to radians. Each is a sixteenth of the grid step: at a
  // spacing of 0.2 the steps are 36 degrees of latitude and 72 of longitude, and the jitters 2.25
  // and 4.5.
  float xjitter = 45.0f * f * 0.25f, yjitter = 90.0f * f * 0.25f;
  const float imageWidth = sky->bounds.right - sky->bounds.left;
  const float imageHeight = sky->bounds.bottom - sky->bounds.top;
  for (int j = 0; j < steps; ++j) {
    const float v = float(j) * f;
    for (int i = 0; i < steps; ++i) {
      const float u = float(i) * f;
      // At a spacing of 0.2 the latitudes are -90, -54, -18, 18 and 54, and the longitudes 180,
      // 108, 36, -36 and -108. As u stays below 1, longitude -180, which would repeat 180, does
      // not occur.
      const float latitude = v * 180.0f - 90.0f;
      const float longitude = u * -360.0f + 180.0f;
      float direction[3] = {0.0f, 0.0f, 1.0f};
      // The tilt by latitude has to come before the turn by longitude: rotations do not commute,
      // and the other order would send the lights elsewhere than the pixels they are coloured
      // from.
      rotatePoint(direction, latitude, 0.0f, 0.0f);
      rotatePoint(direction, 0.0f, longitude, 0.0f);
      float from[3];
      // domeLight takes the direction from the shaded point to this position. At such a distance
      // that direction is practically the same for every point of the scene.
      for (int k = 0; k < 3; ++k) from[k] = direction[k] * 1e10f;
      float colour[3];
      float alpha;
      // The extents passed are a fortieth of the grid spacing in the image: with 1001 pixels
      // across and a spacing of 0.2, they are 5 against a spacing of 200. The colour is thus a
      // local sample, not the mean of the whole cell.
      TR_pixMap_sampleRegion(colour, &alpha, u, v, (imageWidth - 1.0f) * f * 0.025f,
                             (imageHeight - 1.0f) * f * 0.025f, sky);
      // Own tables: the caller's pairs may sit in the shared ones.
      char const* tokens[] = {"intensity", "lightcolor", "from", "shadows", "maxdist", "xjitter", "yjitter"};
      // Pointers to locals are enough here, because the domelight branch copies each value into
      // its record before it returns.
      void* values[] = {&intensity, colour, from, &S, &D, &xjitter, &yjitter};
      // This call appends and so moves the light array, which is why no TR_Light reference is held
      // in this function. If it fails, the sky simply has one light fewer.
      TR_RiLightSourceV(world, "domelight", 7, tokens, values);
    }
  }
  return index;
}

}  // namespace

int TR_RiLightSource(TR_World* world, char const* name, ...) {
  int result = -1;
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, result = TR_RiLightSourceV(world, name, n, TR_tokens, TR_parms));
  return result;
}

// Adds the record first, then reads the settings common to all lights, then those of the named
// type, and last runs the spot set-up where needed. Only a missing world or name or a failed
// append gives -1; an unknown name still returns the index of a record.
int TR_RiLightSourceV(TR_World* world, char const* name, int n, char const** tokens, void** values) {
  if (!world || !name) return -1;
  const int index = appendInitialisedLight(world);
  if (index < 0) return -1;
  const Params p{n, tokens, values};
  {
    TR_Light& light = lightAt(world, index);
    light.AO = 0;
    light.ao_bias = 0.01f;
    light.ao_max_dist = 4.0f;
    light.ao_samples = 3.0f;
    light.ao_strength = 1.0f;
  }
  if (p.get("shader") && !loadShaderFile(world, name, &lightAt(world, index).shader))
    TR_reportError(world, 1, 1, "The shader \"%s\" was not found. Default light shader will be used instead.", name);

  TR_Light& light = lightAt(world, index);
  char const* ao = p.string("ao");
  // The other occlusion tokens count only when "ao" is given and not empty. Any text but "on"
  // leaves the occlusion off, though its settings are still stored.
  if (ao && *ao) {
    light.AO = strcmp(ao, "on") == 0 ? 1 : 0;
    p.floatValue("ao_bias", light.ao_bias);
    p.floatValue("ao_max_dist", light.ao_max_dist);
    p.floatValue("ao_samples", light.ao_samples);
    // The count is truncated when used; each sample traces a 2n x 2n grid.
    if (light.ao_samples >= TR_kMaxOcclusionSamples + 1) {
      // A value between the limit and the limit plus 1 is let through, since truncation brings it
      // down to the limit.
      light.ao_samples = float(TR_kMaxOcclusionSamples);
      TR_reportError(world, 42, 1, "Ambient occlusion samples exceed %d. Clamping value.", TR_kMaxOcclusionSamples);
    }
    p.floatValue("ao_strength", light.ao_strength);
  }
  // Only the distance falloff of an uberlight uses this: 1 is inverse distance, 2 inverse square,
  // and any other value the window built from cuton, cutoff and the falloff tokens.
  if (void* v = p.get("attentype")) light.fallofftype = int32_t(*static_cast<float*>(v));
  if (void* v = p.get("shadowsamples")) light.numShadowRays = *static_cast<int32_t*>(v);

  // Set by the branches whose record must go through TR_createSpotLight. That call waits until the
  // end so that it sees the final position, target and cone.
  bool spotSetUp = false;
  if (strcmp(name, "pointlight") == 0 || strcmp(name, "pointnofalloff") == 0 || strcmp(name, "indirect") == 0) {
    // evaluateLight treats -1 and 0 alike, as unshaped lights without shadows, while 7 gathers
    // indirect light instead of shining from a position.
    light.type = strcmp(name, "pointlight") == 0 ? -1 : (strcmp(name, "pointnofalloff") == 0 ? 0 : 7);
    readCommon(p, light);
  } else if (strcmp(name, "shadowspot") == 0) {
    light.type = 2;
    readCommon(p, light);
    p.point("to", light.to);
    light.params_f[0] = p.floatOr("coneangle", 1.5707964f);
    // Slot 1 holds the penumbra as a share of the cone, so slot 0 has to be filled first. The
    // defaults give 0.1745 / 1.5708, about 0.111.
    light.params_f[1] = p.floatOr("conedeltaangle", 0.17453292f) / light.params_f[0];
    light.params_f[2] = p.floatOr("beamdistribution", 1.0f);
    selectShadowMap(world, index, p.string("shadowfile"));
    TR_Light& spot = lightAt(world, index);
    // The token points to a pointer, which is kept as it is and handed to the host's shadow
    // function when shadowmap is -3.
    spot.hostdata = p.get("hostdata") ? *static_cast<void**>(p.get("hostdata")) : nullptr;
    spot.params_f[10] = p.floatOr("shadowbias", kShadowSpotBias);
    spot.params_f[11] = p.floatOr("shadowsoftness", kShadowSpotSoftness);
    // Without a strength of its own the shadow map would never darken.
    spot.params_f[12] = p.floatOr("shadowstrength", 1.0f);
    checkShadowSettings(world, index, kShadowSpotBias, kShadowSpotSoftness);
    spotSetUp = true;
  } else if (strcmp(name, "spotlight") == 0) {
    // No shadow token is read for this kind, so shadowmap stays -1 and shadowVisibility leaves the
    // light unshadowed.
    light.type = 1;
    readCommon(p, light);
    p.point("to", light.to);
    p.floatValue("coneangle", light.params_f[0]);
    p.floatValue("conedeltaangle", light.params_f[1]);
    p.floatValue("beamdistribution", light.params_f[2]);
    spotSetUp = true;
  } else if (strcmp(name, "uberlight") == 0) {
    spotlightDefaults(light, 3);
    light.parallelrays = 0;
    light.omnidirectional = 0;
    // One table for two passes: the first stores the defaults, the second lets the tokens replace
    // them. Slots 3 and 4 are left out because they hold the cone cosines that coneShaping reads,
    // not token values. With these defaults a light at distance 50 lies inside the window, before
    // the cutoff and with falloff 0, so distanceFalloff returns the cone value unchanged.
    static const struct {
      int index;
      char const* token;
      float value;
    } kUber[] = {{0, "coneangle", 0.48f},     {1, "penumbrablur", 1.0f},  {2, "beamdistribution", 3.0f},
                 {5, "cuton", 0.0f},          {6, "cutoff", 1e9f},        {7, "maxintensity", 0.0f},
                 {8, "nearedge", 0.0f},       {9, "faredge", 0.0f},       {10, "shadowbias", kShadowBias},
                 {11, "shadowsoftness", kShadowSoftness}, {12, "shadowstrength", 1.0f}, {13, "falloffdist", 1.0f},
                 {14, "falloff", 0.0f},       {15, "falloffstart", 1e9f}, {16, "falloffend", 1e9f},
                 {17, "atmosphere", 1.0f}};
    for (auto const& entry : kUber) light.params_f[entry.index] = entry.value;
    memset(light.params_p[1], 0, sizeof(light.params_p[1]));
    // Row 0 of the image light's coefficients serves an uberlight as its shadow colour, black
    // unless "shadowcolor" is given.
    memset(light.ibl_coefficients[0], 0, sizeof(light.ibl_coefficients[0]));
    readCommon(p, light);
    p.point("to", light.to);
    selectShadowMap(world, index, p.string("shadowmap"));
    TR_Light& uber = lightAt(world, index);
    // Truncated to an integer, so 0.5 counts as off. When on, generalLight takes the direction
    // from the two points "from" and "to" instead of from the shaded point.
    if (void* v = p.get("parallelrays")) uber.parallelrays = uint8_t(int(*static_cast<float*>(v)));
    // Any type but "spot" shines in all directions, and coneShaping then returns 1 without looking
    // at the cone. Without the token the light remains a spot.
    if (char const* type = p.string("lighttype")) uber.omnidirectional = strcmp(type, "spot") == 0 ? 0 : 1;
    for (auto const& entry : kUber) {
      if (entry.index == 11) {
        // Three names for one slot, tried in this order: the first one present wins, and the later
        // ones are not looked at.
        if (!p.floatValue("shadownsamps", uber.params_f[11]) && !p.floatValue("shadowsoftness", uber.params_f[11]))
          p.floatValue("shadowblur", uber.params_f[11]);
        continue;
      }
      p.floatValue(entry.token, uber.params_f[entry.index]);
    }
    p.point("noiseoffset", uber.params_p[1]);
    if (void* v = p.get("hostdata")) uber.hostdata = *static_cast<void**>(v);
    p.point("shadowcolor", uber.ibl_coefficients[0]);
    checkShadowSettings(world, index, kShadowBias, kShadowSoftness);
    spotSetUp = true;
  } else if (strcmp(name, "skydome") == 0) {
    // Returns at once: the nested calls have moved the array, so the reference light may no longer
    // be used here.
    return expandSkyDome(world, index, p);
  } else if (strcmp(name, "arealight") == 0) {
    // An area light gives shared fields its own meaning: slots 11 and 14 are its sizes,
    // params_p[0] its u direction and to its v direction. It therefore skips both the shadow
    // checks and the spot set-up.
    light.type = 5;
    // Drops the initial 19 and the raw count stored above, since for this type the field holds
    // samples per side, not a total.
    light.numShadowRays = 0;
    readCommon(p, light);
    p.floatValue("usize", light.params_f[11]);
    p.floatValue("vsize", light.params_f[14]);
    p.point("udir", light.params_p[0]);
    p.point("vdir", light.to);
    if (void* v = p.get("shadowsamples"))
      light.numShadowRays = int32_t(std::sqrt(double(*static_cast<int32_t*>(v) > 0 ? *static_cast<int32_t*>(v) : 0)));
    // The limit applies to one side of the sample grid, and the message quotes its square because
    // the caller gave a total. A request for 20 samples becomes 4 per side, the root cut down to a
    // whole number, and 0 or less becomes 0.
    if (light.numShadowRays > TR_kAreaLightMaxSamplesPerSide) {
      light.numShadowRays = TR_kAreaLightMaxSamplesPerSide;
      TR_reportError(world, 42, 1, "Area light shadow samples exceed %d. Clamping value.",
                     TR_kAreaLightMaxSamplesPerSide * TR_kAreaLightMaxSamplesPerSide);
    }
  } else if (strcmp(name, "domelight") == 0) {
    // Slots 2 and 3, the beam exponent and outer cosine of a spot, are the shadow switch and ray
    // length of a dome light. domeLight traces no ray when the switch is below 0.5.
    light.type = 4;
    readCommon(p, light);
    p.floatValue("xjitter", light.params_f[0]);
    p.floatValue("yjitter", light.params_f[1]);
    light.params_f[2] = p.floatOr("shadows", 1.0f);
    light.params_f[3] = p.floatOr("maxdist", 32.0f);
  } else if (strcmp(name, "imagelight") == 0) {
    spotlightDefaults(light, 6);
    light.params_f[0] = 1.0f;
    light.params_f[10] = kShadowBias;
    light.params_f[11] = kShadowSoftness;
    light.params_f[12] = 1.0f;
    light.params_f[14] = 0.0f;
    light.params_f[15] = 1e9f;
    light.params_f[16] = 1e9f;
    light.params_f[17] = 1.0f;
    // The built-in sky lighting comes first, so that the tokens co0 to co8 can each replace a
    // single row and leave the others as they are.
    memcpy(light.ibl_coefficients, kImageLightCoefficients, sizeof(kImageLightCoefficients));
    p.floatValue("intensity", light.originalIntensity);
    p.point("lightcolor", light.theColor);
    p.floatValue("saturation", light.params_f[0]);
    p.point("from", light.from);
    p.point("to", light.to);
    selectShadowMap(world, index, p.string("shadowmap"));
    TR_Light& image = lightAt(world, index);
    for (int c = 0; c < 9; ++c) {
      char key[8];
      snprintf(key, sizeof(key), "co%d", c);
      p.point(key, image.ibl_coefficients[c]);
    }
    p.floatValue("shadowbias", image.params_f[10]);
    if (!p.floatValue("shadownsamps", image.params_f[11]) && !p.floatValue("shadowsoftness", image.params_f[11]))
      p.floatValue("shadowblur", image.params_f[11]);
    p.floatValue("shadowstrength", image.params_f[12]);
    p.floatValue("atmosphere", image.params_f[17]);
    if (void* v = p.get("hostdata")) image.hostdata = *static_cast<void**>(v);
    checkShadowSettings(world, index, kShadowBias, kShadowSoftness);
    spotSetUp = true;
  } else {
    // Any other name is taken as a shader file, whose inputs are then set from the caller's
    // tokens. If the load fails, the record stays in the list with an empty tree and its index
    // remains valid.
    if (loadShaderFile(world, name, &light.shader))
      TR_RiShader_getParms(world, &lightAt(world, index).shader, name, n, tokens, values);
    else
      TR_reportError(world, 1, 1, "The light source \"%s\" was not found. This light will not be used.", name);
  }
  if (spotSetUp) TR_createSpotLight(world, index);
  return index;
}

int TR_RiAreaLightSource(TR_World* world, char const* name, ...) {
  int result = -1;
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms,
                      result = TR_RiAreaLightSourceV(world, name, n, TR_tokens, TR_parms));
  return result;
}

// Here the name is always a shader file, so built-in names have no special meaning, and tokens
// reach only the shader's inputs, not fields of the record such as from or theColor.
int TR_RiAreaLightSourceV(TR_World* world, char const* name, int n, char const** tokens, void** values) {
  if (!world || !name) return -1;
  const int index = appendInitialisedLight(world);
  if (index < 0) return -1;
  TR_Light& light = lightAt(world, index);
  if (loadShaderFile(world, name, &light.shader))
    TR_RiShader_getParms(world, &light.shader, name, n, tokens, values);
  else
    TR_reportError(world, 1, 1, "The light source \"%s\" was not found. This light will not be used.", name);
  return index;
}

// Replaces input values of a loaded shader with the caller's values of the same name. The search
// covers every node, so inputs that share a name all receive the value. An empty tree or token
// list changes nothing.
void TR_RiShader_getParms(TR_World*, TR_shaderTree_* tree, char const*, int n, char const** tokens, void** values) {
  if (n <= 0 || !tree || !tree->nodes) return;
  for (int i = 0; i < tree->numNodes; ++i) {
    SMP_node& node = tree->nodes[i];
    for (int k = 0; node.inputs && k < node.inputSize; ++k) {
      SMP_input& input = node.inputs[k];
      // The input's own type, not the token, decides how the value is read below. The caller must
      // therefore point to a float, a 16-bit integer for a boolean, a 32-bit integer for a long,
      // or a full colour or vector.
      void* v = TR_parse_getParmFromToken(input.inputName, n, tokens, values);
      if (!v) continue;
      switch (input.inputType) {
        case SMP_InputFloat:
          // A single number fills all three channels, so it reads the same from whichever channel
          // is used.
          input.theColor[0] = input.theColor[1] = input.theColor[2] = *static_cast<float*>(v);
          break;
        case SMP_InputColor:
        case SMP_InputVector:
          memcpy(input.theColor, v, sizeof(input.theColor));
          break;
        case SMP_InputBoolean:
          input.theColor[0] = input.theColor[1] = input.theColor[2] = float(*static_cast<int16_t*>(v));
          break;
        case SMP_InputLong:
          input.theColor[0] = input.theColor[1] = input.theColor[2] = float(*static_cast<int32_t*>(v));
          break;
        // Inputs of other types keep the value they were loaded with, even when a token matches
        // their name.
        default:
          break;
      }
    }
  }
}

// ---- Named shaders ----

void TR_RiSurface(TR_World* world, char const* name, ...) {
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, TR_RiSurfaceV(world, name, n, TR_tokens, TR_parms));
}

void TR_RiSurfaceV(TR_World* world, char const* name, int n, char const** tokens, void** values) {
  if (!world) return;
  TR_honourPendingAttribute(world);
  // Looked up only after the pending attribute has been honoured, so that the shader goes to the
  // record that is current from then on.
  TR_Attribute* record = TR_objects_attribute(world, world->currentAttribute);
  if (!record) return;
  // The file's own input values act as defaults, so the parameters go in after the load. On
  // failure the record is left with an empty surface tree.
  if (loadShaderFile(world, name, &record->surface))
    TR_RiShader_getParms(world, &record->surface, name, n, tokens, values);
  else
    TR_reportError(world, 1, 1, "The shader \"%s\" was not found. Default surface will be used instead.",
                   name ? name : "");
}

// Stores a clone, so the caller keeps its own tree. That tree must not be the record's present
// surface, which is disposed of before the copy is made.
void TR_RiSurfaceShader(TR_World* world, TR_shaderTree_* tree, int startNode) {
  if (!world || !tree) return;
  TR_honourPendingAttribute(world);
  TR_Attribute* record = TR_objects_attribute(world, world->currentAttribute);
  if (!record) return;
  if (record->surface.nodes) SMP_disposeShader2(&record->surface);
  SMP_cloneShader(world, tree, &record->surface);
  record->surfaceStartNode = startNode;
}

namespace {
// Shared by the background and the atmosphere, which belong to the world and not to an attribute
// record, so no pending attribute is honoured. loadShaderFile disposes of the earlier tree.
void loadWorldShader(TR_World* world, char const* name, int n, char const** tokens, void** values,
                     TR_shaderTree_* tree) {
  if (loadShaderFile(world, name, tree))
    TR_RiShader_getParms(world, tree, name, n, tokens, values);
  else
    TR_reportError(world, 1, 1, "The shader \"%s\" was not found. Default surface will be used instead.",
                   name ? name : "");
}
}  // namespace

void TR_RiBackground(TR_World* world, char const* name, ...) {
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, TR_RiBackgroundV(world, name, n, TR_tokens, TR_parms));
}

void TR_RiBackgroundV(TR_World* world, char const* name, int n, char const** tokens, void** values) {
  if (world) loadWorldShader(world, name, n, tokens, values, &world->backGround);
}

// A null tree is a valid request here and removes the background.
void TR_RiBackgroundShader(TR_World* world, TR_shaderTree_* tree) {
  if (!world) return;
  // Dropping the tree also releases what it owned.
  if (world->backGround.nodes) SMP_disposeShader2(&world->backGround);
  // Needed for the null case: without it the world would go on pointing at the nodes just disposed
  // of.
  world->backGround.nodes = nullptr;
  if (tree) SMP_cloneShader(world, tree, &world->backGround);
}

void TR_RiAtmosphere(TR_World* world, char const* name, ...) {
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, TR_RiAtmosphereV(world, name, n, TR_tokens, TR_parms));
}

void TR_RiAtmosphereV(TR_World* world, char const* name, int n, char const** tokens, void** values) {
  if (world) loadWorldShader(world, name, n, tokens, values, &world->atmosphere);
}

void TR_RiAtmosphereShader(TR_World* world, TR_shaderTree_* tree) {
  // Unlike the background, a null tree leaves the present atmosphere in place.
  if (!world || !tree) return;
  if (world->atmosphere.nodes) SMP_disposeShader2(&world->atmosphere);
  SMP_cloneShader(world, tree, &world->atmosphere);
}

void TR_RiInterior(TR_World* world, char const* name, ...) {
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, TR_RiInteriorV(world, name, n, TR_tokens, TR_parms));
}
// Interior shaders are accepted and have no effect, so scenes that name one still go through.
void TR_RiInteriorV(TR_World*, char const*, int, char const**, void**) {}
void TR_RiExterior(TR_World* world, char const* name, ...) {
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, TR_RiExteriorV(world, name, n, TR_tokens, TR_parms));
}
// Exterior shaders are likewise accepted without effect.
void TR_RiExteriorV(TR_World*, char const*, int, char const**, void**) {}
