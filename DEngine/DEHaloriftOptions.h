#pragma once

#include <map>
#include <string>

class BFile;

// Options of the path tracer by key, each with its kind and value, and the
// id of the render device. Every scene holds one; it is read and written as
// the "haloriftOptions" block inside the render-settings block of scene and
// preset files.
class DEHaloriftOptions {
 public:
  enum Kind { kFlag, kInteger, kReal };
  struct Option {
    Kind kind;
    double value;
  };

  // The keys, as every reader names them.
  static const char* const kMinBounce;
  static const char* const kMaxBounce;
  static const char* const kMaxDiffuseBounce;
  static const char* const kMaxGlossyBounce;
  static const char* const kMaxTransmissionBounce;
  static const char* const kMaxVolumeBounce;
  static const char* const kTransparentMinBounce;
  static const char* const kTransparentMaxBounce;
  static const char* const kTransparentShadows;
  static const char* const kCausticsReflective;
  static const char* const kCausticsRefractive;
  static const char* const kFilterGlossy;
  static const char* const kSampleClampDirect;
  static const char* const kSampleClampIndirect;
  static const char* const kMotionBlur;
  static const char* const kDepthOfField;
  static const char* const kAaSamples;
  static const char* const kBranchedPathTracing;  // "advancedSamplingControls"
  static const char* const kDiffuseSamples;
  static const char* const kGlossySamples;
  static const char* const kTransmissionSamples;
  static const char* const kAoSamples;
  static const char* const kMeshLightSamples;
  static const char* const kSubsurfaceSamples;
  static const char* const kVolumeSamples;
  static const char* const kVolumeStepSize;
  static const char* const kVolumeMaxSteps;
  static const char* const kSampleAllLightsDirect;
  static const char* const kSampleAllLightsIndirect;
  static const char* const kProgressiveRefine;
  static const char* const kSpatialSplit;
  static const char* const kTransparentBackground;
  static const char* const kTileSize;
  static const char* const kDeviceType;
  static const char* const kTangentSpace;

  // The 35 options with their defaults; device "CPU".
  DEHaloriftOptions();

  // Keys in ascending byte order.
  const std::map<std::string, Option>& Options() const { return fOptions; }
  Option* Find(const char* key) {
    auto it = fOptions.find(key);
    return it == fOptions.end() ? nullptr : &it->second;
  }
  const Option* Find(const char* key) const {
    auto it = fOptions.find(key);
    return it == fOptions.end() ? nullptr : &it->second;
  }
  // A key's value in the kind asked for; 0 (false) for a key not held.
  bool Flag(const char* key) const;
  int Integer(const char* key) const;
  float Real(const char* key) const;

  // The "haloriftOptions" block: the header, one line per option in key
  // order (flags and integers "%d", reals "%f"), the device line and the
  // closing brace. A null file is ignored.
  void Write(BFile* file) const;
  // A preset file's body into an open file: 0; -1 the opening brace, -2 the
  // version block, -3 the render-settings header or its closing line, -4
  // the final brace failed.
  int WritePreset(BFile* file) const;
  // A preset file at path, never compressed: 0; -2 when the file cannot be
  // opened, -3 when a write or the close fails.
  int WritePreset(const char* path) const;

  std::string deviceID = "CPU";

 private:
  // Write, telling whether every line was written.
  bool WriteBlock(BFile* file) const;

  std::map<std::string, Option> fOptions;
};
