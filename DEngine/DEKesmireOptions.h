#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class BFile;
class DEKesmireOptions;

// One quality preset of the scanline renderer.
struct DEKesmireAutoData {
  float minShadingRate;
  int32_t pixelSamples;
  int32_t maxTextureRes;
  int32_t maxRayDepth;
  bool doShadows;
  bool allowRayTracing;
  bool useSumAreaTables;
  float maxError;

  // Copies the preset's values into the record, the maximum error aside; a
  // null record does nothing.
  void ApplyToKesmireOptions(DEKesmireOptions* options) const;
};

// The values of a settings record, plain data so that records copy whole.
struct DEKesmireOptionsFields {
  char name[256] = {};
  bool readFromFile = false;
  bool namedSettings = true;
  float hairShadingRate = 8.0f;
  float minShadingRate = 0.5f;
  int32_t maxTextureRes = 1024;
  int32_t filterSize = 1;
  int32_t pixelSamples = 3;
  int32_t bucketSize = 64;
  bool doShadows = true;
  bool smoothPolys = false;
  float cropXMin = 0.0f, cropXMax = 1.0f, cropYMin = 0.0f, cropYMax = 1.0f;
  int32_t maxRayDepth = 4;
  int32_t motionSamples = 1;
  float shadowRenderShadingRate = 16.0f;
  bool allowRayTracing = false;
  bool allowDisplacement = true;
  bool backfaceCull = false;
  bool useD5renderer = true;
  int32_t filterType = 0;
  bool motionBlur = false;
  bool useDOF = false;
  bool useSumAreaTables = false;
  float minDisplacementBounds = 0.0f;
  bool shadowOnlyRender = false;
  bool giOnlyRender = false;
  bool drawToonOutline = false;
  int32_t toonOutlineStyle = 3;
  bool drawZOutline = false;
  int32_t rayAccelerator = 0;
  bool useTextureCache = true;
  bool zipTextureCache = false;
  bool occlusionCulling = true;
  float maxError = 0.5f;
  float maxICSampleSize = 10.0f;
  bool useIrradianceCache = true;
  bool useGI = false;
  float giIntensity = 1.0f;
  int32_t giNumSamples = 200;
  int32_t giBounces = 7;
  float giMaxError = 0.8f;
  float giPassScale = 1.0f;
  bool hdriOutput = false;
  float gamma = 2.2f;
  bool useGamma = true;
  int32_t toneMapper = 0;
  float toneGain = 1.0f;
  float toneExposure = 1.6f;
  // Z depth, normal, toon id, point, texture coordinates, custom 1 to 3.
  bool extraOutputs[8] = {};
  bool subsurface = true;
  int32_t hider = 0;
  // "auto": 1 uses the record's own values, anything else the preset.
  int32_t autoMode = 0;
  int32_t autoValue = 3;

  // Set by the scene reader for records of a settings block.
  bool sceneRecord = false;
};

// One named set of scanline render settings: sampling, shading rates, ray
// tracing, shadows, indirect light, gamma, tone mapping, outlines, extra
// outputs and the choice between the record's values ("auto" 1) and the
// quality preset "autoValue".
class DEKesmireOptions : public DEKesmireOptionsFields {
 public:
  DEKesmireOptions();
  virtual ~DEKesmireOptions() = default;
  DEKesmireOptions(const DEKesmireOptions& other) = default;
  // Copies every field, the name and both flags included.
  DEKesmireOptions& operator=(const DEKesmireOptions& other) = default;

  // Every field but the name and the two flags to its default.
  void InitValues();
  // The name, cut to 255 characters.
  void SetName(const char* name);
  const char* Name() const { return name; }

  // Extra outputs by type 0 to 7 (normal, toon id, Z depth, point, texture
  // coordinates, custom 1 to 3); other types are never on.
  bool ExtraOutput(int type) const;
  void SetExtraOutput(int type, bool on);

  // The preset of quality level 0 to 8; null for any other level.
  static const DEKesmireAutoData* AutoData(int level);
  static void InitAutoDataPresets();

  // The settings block; the result of the last write.
  int Write(BFile* file) const;
  // A render preset into an open file: 0, or -1 to -4 for the step that
  // failed to write.
  int WritePreset(BFile* file) const;
  // A render preset into a new file: 0, -2 when it cannot be created, -3
  // when a write or the close failed.
  int WritePreset(const char* path) const;

  // Values by their settings-block keyword, as the scene reader sets them;
  // 0 and no change for names the record does not hold.
  double Get(const char* key) const;
  void Set(const char* key, double value);
  bool Has(const char* key) const;
  // Copies every setting, not the name or the marks.
  void CopySettingsFrom(const DEKesmireOptions& other);

};


// Host gamma switch (records start without gamma correction while it is
// set): gAdjustGammaForVue in DEDisplayGlobals.h.

// The front end's render-settings records and the selected one. An index
// outside the list selects none (the front end then uses its built-in
// record).
class DEKesmireSettingsList {
 public:
  DEKesmireSettingsList() { Add(""); }
  int NumRecords() const { return static_cast<int>(fRecords.size()); }
  DEKesmireOptions* Record(int i) {
    return (i >= 0 && i < NumRecords()) ? fRecords[static_cast<size_t>(i)].get() : nullptr;
  }
  DEKesmireOptions* Selected() { return Record(static_cast<int>(fSelected)); }
  long SelectedIndex() const { return fSelected; }
  // Indexes below the count are taken (negative ones select none).
  void Select(long i) {
    if (i < NumRecords()) fSelected = i;
  }
  int FindByName(const char* name) const;
  // A record with the defaults under that name; its index.
  int Add(const char* name);
  // Deletes the record; later ones move down; the selection stays.
  void Remove(long i);

 private:
  std::vector<std::unique_ptr<DEKesmireOptions>> fRecords;
  long fSelected = 0;
};
