// The path tracer's image loading (ImageManager): an image file named by a
// scene is registered as byte or float image, its metadata read, then loaded
// through OpenImageIO and converted to the device's texture layout (channels
// expanded, CMYK, alpha made opaque or kept). Byte 0: bit 0 keeps alpha,
// bits 1-2 pick the extension type, bit 3 asks for closest interpolation,
// bits 4-5 pick the file name's ending (the reader is chosen by it); the rest
// is the file.

#include <cstdint>
#include <memory>
#include <string>

#include "../tests/pathtracer/RecordingDevice.h"
#include "FuzzSupport.h"
#include "device/device.h"
#include "scene/image.h"
#include "scene/scene.h"
#include "util/util_progress.h"

// OpenImageIO's PNG reader loses its error text when libpng jumps out of a
// damaged file (its own code, not ours); those are not findings here. The
// full allocation stack is kept so that the suppression sees the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOpenImageIO.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"texture.png", "texture.exr", "texture.tif", "texture.hdr"};
  const uint8_t mode = data[0];
  const std::string path = fuzz::WriteScratchFile(kNames[(mode >> 4) & 3], data + 1, size - 1);

  zav::SceneParams params;
  zav::DeviceInfo info;
  zav::Stats stats;
  zav::Progress progress;
  std::unique_ptr<zav::Scene> scene(new zav::Scene(params, info));
  zav::testing_device::RecordingDevice device(info, stats);
  zav::ImageManager* images = scene->image_manager;
  images->set_allowed_folders({fuzz::ScratchFolder()});
  bool isFloat = false, isLinear = false;
  const zav::ExtensionType extensions[] = {zav::EXTENSION_REPEAT, zav::EXTENSION_EXTEND, zav::EXTENSION_CLIP,
                                           zav::EXTENSION_REPEAT};
  const int slot = images->add_image(path, nullptr, false, 0.0f, isFloat, isLinear,
                                     (mode & 8) ? zav::INTERPOLATION_CLOSEST : zav::INTERPOLATION_LINEAR,
                                     extensions[(mode >> 1) & 3], (mode & 1) != 0);
  if (slot >= 0) images->device_update(&device, &scene->dscene, progress);
  images->device_free(&device, &scene->dscene);
  return 0;
}
