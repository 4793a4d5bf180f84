// Render devices, integrator and film settings of the path tracer's front
// end.
#include "DEHaloriftInterface.h"
#include "scene/film.h"
#include "scene/integrator.h"

namespace {

// The CPU device as the fallback of every lookup.
zav::DeviceInfo DefaultCPU() {
  zav::DeviceInfo info;
  info.type = zav::DEVICE_CPU;
  info.description = "";
  info.id = "CPU";
  info.num = 0;
  info.advanced_shading = true;
  info.display_device = false;
  info.pack_images = false;
  info.has_bindless_textures = false;
  return info;
}

}  // namespace

// The argument is ignored: the first listed device of CPU type wins, and DefaultCPU steps in when
// the list holds none. The result is returned by value, so it outlives the local device list.
zav::DeviceInfo get_device(const char* /*name*/) {
  const zav::DeviceType cpu = zav::Device::type_from_string("cpu");
  const zav::vector<zav::DeviceInfo> devices = zav::Device::available_devices();
  for (const zav::DeviceInfo& info : devices)
    if (info.type == cpu) return info;
  return DefaultCPU();
}

// The id must match exactly. An id that no listed device carries yields the CPU descriptor instead
// of an error, so RenderXML, which passes the id found in a description through here, ends up with
// a usable device even when the description names one this machine lacks.
zav::DeviceInfo get_device_by_ID(const std::string& id) {
  const zav::vector<zav::DeviceInfo> devices = zav::Device::available_devices();
  for (const zav::DeviceInfo& info : devices)
    if (info.id == id) return info;
  return DefaultCPU();
}

// Pairs are description first, id second, in the order the devices are listed. The second member
// is the string get_device_by_ID matches. No CPU fallback is added here, so the result is empty
// when no device is listed.
std::vector<std::pair<std::string, std::string>> DEHaloriftInterface::EnumerateDevices() {
  const zav::vector<zav::DeviceInfo> devices = zav::Device::available_devices();
  std::vector<std::pair<std::string, std::string>> out;
  for (const zav::DeviceInfo& info : devices) out.emplace_back(info.description, info.id);
  return out;
}

// A plain copy of options into the integrator; a null integrator is ignored. Values go through as
// they are, without range checks, so limits have to be kept where the options are filled.
void DEHaloriftInterface::SetupIntegrator(zav::Integrator* integrator, const DEHaloriftOptions& o, int seed) {
  if (!integrator) return;
  using O = DEHaloriftOptions;
  integrator->method = o.Flag(O::kBranchedPathTracing) ? zav::Integrator::BRANCHED_PATH : zav::Integrator::PATH;
  integrator->min_bounce = o.Integer(O::kMinBounce);
  integrator->max_bounce = o.Integer(O::kMaxBounce);
  integrator->max_diffuse_bounce = o.Integer(O::kMaxDiffuseBounce);
  integrator->max_glossy_bounce = o.Integer(O::kMaxGlossyBounce);
  integrator->max_transmission_bounce = o.Integer(O::kMaxTransmissionBounce);
  integrator->max_volume_bounce = o.Integer(O::kMaxVolumeBounce);
  integrator->diffuse_samples = o.Integer(O::kDiffuseSamples);
  integrator->glossy_samples = o.Integer(O::kGlossySamples);
  integrator->transmission_samples = o.Integer(O::kTransmissionSamples);
  integrator->ao_samples = o.Integer(O::kAoSamples);
  integrator->subsurface_samples = o.Integer(O::kSubsurfaceSamples);
  integrator->volume_samples = o.Integer(O::kVolumeSamples);
  integrator->mesh_light_samples = o.Integer(O::kMeshLightSamples);
  integrator->sample_all_lights_direct = o.Flag(O::kSampleAllLightsDirect);
  integrator->sample_all_lights_indirect = o.Flag(O::kSampleAllLightsIndirect);
  integrator->transparent_min_bounce = o.Integer(O::kTransparentMinBounce);
  integrator->transparent_max_bounce = o.Integer(O::kTransparentMaxBounce);
  integrator->transparent_shadows = o.Flag(O::kTransparentShadows);
  integrator->volume_step_size = o.Real(O::kVolumeStepSize);
  integrator->volume_max_steps = o.Integer(O::kVolumeMaxSteps);
  integrator->caustics_reflective = o.Flag(O::kCausticsReflective);
  integrator->caustics_refractive = o.Flag(O::kCausticsRefractive);
  integrator->filter_glossy = o.Real(O::kFilterGlossy);
  // The seed comes from its own argument and not from the options, so a caller can change the
  // noise pattern while the options stay the same.
  integrator->seed = seed;
  integrator->sample_clamp_direct = o.Real(O::kSampleClampDirect);
  integrator->sample_clamp_indirect = o.Real(O::kSampleClampIndirect);
  integrator->motion_blur = o.Flag(O::kMotionBlur);
  integrator->sampling_pattern = 1;  // correlated multi-jitter
}

// RenderXML calls this after reading a description, so the filter, exposure and other values below
// replace those the description may have set. The chain of null checks lets it be called before a
// scene or film exists; it then does nothing.
void DEHaloriftInterface::SetupFilm(DEDidoviWrapper* renderState) {
  if (!renderState || !renderState->scene || !renderState->scene->film) return;
  zav::Film* film = renderState->scene->film;
  film->filter_type = zav::FILTER_GAUSSIAN;
  film->filter_width = 1.5f;
  film->use_light_visibility = true;
  film->use_sample_clamp = true;
  // A factor of 1 leaves the film's values unscaled; the render callback is given an exposure of
  // its own.
  film->exposure = 1.0f;
}
