// Defaults of the path tracer's options.
#include "DEHaloriftOptions.h"

DEHaloriftOptions::DEHaloriftOptions() {
  static const struct {
    const char* key;
    Kind kind;
    double value;
  } kDefaults[] = {{"minBounce", kInteger, 1},           {"maxBounce", kInteger, 8},
                   {"maxDiffuseBounce", kInteger, 1},    {"maxGlossyBounce", kInteger, 2},
                   {"maxTransmissionBounce", kInteger, 8}, {"maxVolumeBounce", kInteger, 0},
                   {"transparentMinBounce", kInteger, 4}, {"transparentMaxBounce", kInteger, 16},
                   {"transparentShadows", kFlag, 1},     {"causticsReflective", kFlag, 0},
                   {"causticsRefractive", kFlag, 0},     {"filterGlossy", kReal, 1.0},
                   {"sampleClampDirect", kReal, 10.0},   {"sampleClampIndirect", kReal, 10.0},
                   {"motionBlur", kFlag, 0},             {"depthOfField", kFlag, 0},
                   {"aaSamples", kInteger, 4},           {"advancedSamplingControls", kFlag, 1},
                   {"diffuseSamples", kInteger, 1},      {"glossySamples", kInteger, 1},
                   {"transmissionSamples", kInteger, 1}, {"aoSamples", kInteger, 1},
                   {"meshLightSamples", kInteger, 1},    {"subsurfaceSamples", kInteger, 1},
                   {"volumeSamples", kInteger, 1},       {"volumeStepSize", kReal, 4.0},
                   {"volumeMaxSteps", kInteger, 1024},   {"sampleAllLightsDirect", kFlag, 1},
                   {"sampleAllLightsIndirect", kFlag, 1}, {"progressiveRefine", kFlag, 0},
                   {"spatialSplit", kFlag, 1},           {"transparentBackground", kFlag, 0},
                   {"tileSize", kInteger, 64},           {"deviceType", kInteger, 0},
                   {"tangentSpace", kInteger, 1}};
  for (const auto& d : kDefaults) fOptions[d.key] = Option{d.kind, d.value};
}
