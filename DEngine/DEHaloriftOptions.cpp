// The path tracer's options: defaults, the block they are written as, and
// preset files.
#include "DEHaloriftOptions.h"

#include "BError.h"
#include "BFile.h"
#include "DESceneWriter.h"

// Keeps the path tracer's settings as a map from key to kind and value, seeds it with defaults and
// prints it as text. The constructor fills the map; Flag, Integer and Real convert the stored
// double on the way out, and WriteBlock walks the map, choosing each line's format from the
// option's kind. The path form of WritePreset opens and closes the file and lends it to the stream
// form, which wraps the block in the preset's outer braces. The key strings double as the words
// written to the file, so changing one changes the format as well as the lookups.
const char* const DEHaloriftOptions::kMinBounce = "minBounce";
const char* const DEHaloriftOptions::kMaxBounce = "maxBounce";
const char* const DEHaloriftOptions::kMaxDiffuseBounce = "maxDiffuseBounce";
const char* const DEHaloriftOptions::kMaxGlossyBounce = "maxGlossyBounce";
const char* const DEHaloriftOptions::kMaxTransmissionBounce = "maxTransmissionBounce";
const char* const DEHaloriftOptions::kMaxVolumeBounce = "maxVolumeBounce";
const char* const DEHaloriftOptions::kTransparentMinBounce = "transparentMinBounce";
const char* const DEHaloriftOptions::kTransparentMaxBounce = "transparentMaxBounce";
const char* const DEHaloriftOptions::kTransparentShadows = "transparentShadows";
const char* const DEHaloriftOptions::kCausticsReflective = "causticsReflective";
const char* const DEHaloriftOptions::kCausticsRefractive = "causticsRefractive";
const char* const DEHaloriftOptions::kFilterGlossy = "filterGlossy";
const char* const DEHaloriftOptions::kSampleClampDirect = "sampleClampDirect";
const char* const DEHaloriftOptions::kSampleClampIndirect = "sampleClampIndirect";
const char* const DEHaloriftOptions::kMotionBlur = "motionBlur";
const char* const DEHaloriftOptions::kDepthOfField = "depthOfField";
const char* const DEHaloriftOptions::kAaSamples = "aaSamples";
const char* const DEHaloriftOptions::kBranchedPathTracing = "advancedSamplingControls";
const char* const DEHaloriftOptions::kDiffuseSamples = "diffuseSamples";
const char* const DEHaloriftOptions::kGlossySamples = "glossySamples";
const char* const DEHaloriftOptions::kTransmissionSamples = "transmissionSamples";
const char* const DEHaloriftOptions::kAoSamples = "aoSamples";
const char* const DEHaloriftOptions::kMeshLightSamples = "meshLightSamples";
const char* const DEHaloriftOptions::kSubsurfaceSamples = "subsurfaceSamples";
const char* const DEHaloriftOptions::kVolumeSamples = "volumeSamples";
const char* const DEHaloriftOptions::kVolumeStepSize = "volumeStepSize";
const char* const DEHaloriftOptions::kVolumeMaxSteps = "volumeMaxSteps";
const char* const DEHaloriftOptions::kSampleAllLightsDirect = "sampleAllLightsDirect";
const char* const DEHaloriftOptions::kSampleAllLightsIndirect = "sampleAllLightsIndirect";
const char* const DEHaloriftOptions::kProgressiveRefine = "progressiveRefine";
const char* const DEHaloriftOptions::kSpatialSplit = "spatialSplit";
const char* const DEHaloriftOptions::kTransparentBackground = "transparentBackground";
const char* const DEHaloriftOptions::kTileSize = "tileSize";
const char* const DEHaloriftOptions::kDeviceType = "deviceType";
const char* const DEHaloriftOptions::kTangentSpace = "tangentSpace";

// Only the map is filled here; deviceID gets its value from the initialiser in the class.
DEHaloriftOptions::DEHaloriftOptions() {
  // Every default is held as a double, whatever its kind: flags as 0 or 1, integers as whole
  // numbers that a double represents exactly.
  const struct {
    const char* key;
    Kind kind;
    double value;
  } kDefaults[] = {{kMinBounce, kInteger, 1},
                   {kMaxBounce, kInteger, 8},
                   {kMaxDiffuseBounce, kInteger, 1},
                   {kMaxGlossyBounce, kInteger, 2},
                   {kMaxTransmissionBounce, kInteger, 8},
                   {kMaxVolumeBounce, kInteger, 0},
                   {kTransparentMinBounce, kInteger, 4},
                   {kTransparentMaxBounce, kInteger, 16},
                   {kTransparentShadows, kFlag, 1},
                   {kCausticsReflective, kFlag, 0},
                   {kCausticsRefractive, kFlag, 0},
                   {kFilterGlossy, kReal, 1.0},
                   {kSampleClampDirect, kReal, 10.0},
                   {kSampleClampIndirect, kReal, 10.0},
                   {kMotionBlur, kFlag, 0},
                   {kDepthOfField, kFlag, 0},
                   {kAaSamples, kInteger, 4},
                   {kBranchedPathTracing, kFlag, 1},
                   {kDiffuseSamples, kInteger, 1},
                   {kGlossySamples, kInteger, 1},
                   {kTransmissionSamples, kInteger, 1},
                   {kAoSamples, kInteger, 1},
                   {kMeshLightSamples, kInteger, 1},
                   {kSubsurfaceSamples, kInteger, 1},
                   {kVolumeSamples, kInteger, 1},
                   {kVolumeStepSize, kReal, 4.0},
                   {kVolumeMaxSteps, kInteger, 1024},
                   {kSampleAllLightsDirect, kFlag, 1},
                   {kSampleAllLightsIndirect, kFlag, 1},
                   {kProgressiveRefine, kFlag, 0},
                   {kSpatialSplit, kFlag, 1},
                   {kTransparentBackground, kFlag, 0},
                   {kTileSize, kInteger, 64},
                   {kDeviceType, kInteger, 0},
                   {kTangentSpace, kInteger, 1}};
  // The map sorts by key, so the row order above has no effect on the output: aaSamples is written
  // first although minBounce heads the table.
  for (const auto& d : kDefaults) fOptions[d.key] = Option{d.kind, d.value};
}

// Tests the stored number whatever the option's kind, so any nonzero value reads as true. A
// missing key looks the same as a stored 0; use Find to tell them apart.
bool DEHaloriftOptions::Flag(const char* key) const {
  const Option* o = Find(key);
  return o && o->value != 0.0;
}

// The cast drops the fraction, so a real option of 1.9 reads as 1. The value must fit an int.
int DEHaloriftOptions::Integer(const char* key) const {
  const Option* o = Find(key);
  return o ? static_cast<int>(o->value) : 0;
}

float DEHaloriftOptions::Real(const char* key) const {
  const Option* o = Find(key);
  return o ? static_cast<float>(o->value) : 0.0f;
}

// Drops the success result; WritePreset calls WriteBlock directly because it needs it.
void DEHaloriftOptions::Write(BFile* file) const { WriteBlock(file); }

// A failed line does not stop the block: each later call stands before "&& ok", so it still runs,
// while the result stays false.
bool DEHaloriftOptions::WriteBlock(BFile* file) const {
  if (!file) return false;
  bool ok = file->printf("\thaloriftOptions\n\t\t{\n");
  for (const auto& entry : fOptions) {
    const Option& o = entry.second;
    // The casts must match the conversions in the format strings, since the stored value is a
    // double and "%d" needs an int.
    if (o.kind == kReal)
      ok = file->printf("\t\t%s %f\n", entry.first.c_str(), static_cast<float>(o.value)) && ok;
    else if (o.kind == kFlag)
      ok = file->printf("\t\t%s %d\n", entry.first.c_str(), o.value != 0.0 ? 1 : 0) && ok;
    else
      ok = file->printf("\t\t%s %d\n", entry.first.c_str(), static_cast<int>(o.value)) && ok;
  }
  // The device id is no map entry, so its line always follows the sorted options.
  ok = file->printf("\t\tdeviceID %s\n", deviceID.c_str()) && ok;
  return file->printf("\t\t}\n") && ok;
}

// Stops at the first failure, unlike WriteBlock, and leaves what was already written in the file.
// A null file gives the same -1 as a failed opening brace.
int DEHaloriftOptions::WritePreset(BFile* file) const {
  if (!file || !file->printf("{\n\n")) return -1;
  if (varnikDocCmd_writeVersionBlock(file) != 0) return -2;
  if (!file->printf("\trenderDefaults\n\t\t{\n")) return -3;
  // WriteBlock has closed its own brace by now; this one closes renderDefaults, and the next
  // closes the whole preset.
  if (!WriteBlock(file) || !file->printf("\t\t}\n")) return -3;
  if (!file->printf("}\n")) return -4;
  return 0;
}

int DEHaloriftOptions::WritePreset(const char* path) const {
  // Preset files are read by hand as often as by the program: never
  // compressed, whatever the process-wide setting.
  const bool compress = BFile::CompressOutputFiles();
  // The setting is process-wide, so it is put back on both ways out, and only after the file is
  // closed. A new early return would have to restore it too.
  BFile::SetCompressOutputFiles(false);
  BFile* file = path ? BFile::OpenFile(path, BFile::kOpenWrite, false) : nullptr;
  if (!file) {
    BFile::SetCompressOutputFiles(compress);
    return -2;
  }
  // The detailed codes of the stream form are folded into -3 here.
  int result = WritePreset(file) == 0 ? 0 : -3;
  // A failed close overrides an earlier success, so 0 means that both the writes and the close
  // went through.
  if (!file->Close()) {
    BError::Show(BError::kNote, 156, 148, 0);
    result = -3;
  }
  delete file;
  BFile::SetCompressOutputFiles(compress);
  return result;
}
