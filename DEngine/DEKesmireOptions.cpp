// Scanline render settings records, the quality presets and their text form.
#include "DEKesmireOptions.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "BError.h"
#include "BFile.h"
#include "DEDisplayGlobals.h"
#include "DESceneWriter.h"

namespace {

// The working copy of the nine presets, filled by InitAutoDataPresets. AutoData hands out pointers
// into this array, so it must stay in place, and a second fill rewrites the values behind pointers
// already given out.
DEKesmireAutoData sPresets[9];
bool sPresetsReady = false;

// The kind decides both the storage type read behind the offset and the print format. kFloat and
// kFloatG both hold a float and differ only in the text: 16 is written as 16.000000 by the first
// and as 16 by the second.
enum Kind { kInt, kBool, kFloat, kFloatG, kLong };

// One settings-block value: its keyword, its field and how it is written.
struct Field {
  const char* keyword;
  Kind kind;
  // Counted from the start of DEKesmireOptionsFields, not of DEKesmireOptions, whose virtual
  // destructor adds hidden data to the object. Get and Set therefore cast to the base before they
  // add it.
  size_t offset;
};

#define DE_FIELD(keyword, kind, member) {keyword, kind, offsetof(DEKesmireOptionsFields, member)}
// In the order the settings block writes them.
const Field kFields[] = {
    DE_FIELD("auto", kInt, autoMode),
    DE_FIELD("autoValue", kInt, autoValue),
    DE_FIELD("shadowRenderShadingRate", kFloatG, shadowRenderShadingRate),
    DE_FIELD("maxRayDepth", kInt, maxRayDepth),
    DE_FIELD("filterSize", kInt, filterSize),
    DE_FIELD("filterType", kInt, filterType),
    DE_FIELD("pixelSamples", kInt, pixelSamples),
    DE_FIELD("bucketSize", kInt, bucketSize),
    DE_FIELD("motionSamples", kInt, motionSamples),
    DE_FIELD("allowRayTracing", kBool, allowRayTracing),
    DE_FIELD("minShadingRate", kFloat, minShadingRate),
    DE_FIELD("maxTextureRes", kInt, maxTextureRes),
    DE_FIELD("hairShadingRate", kFloat, hairShadingRate),
    DE_FIELD("doShadows", kBool, doShadows),
    DE_FIELD("smoothPolys", kBool, smoothPolys),
    DE_FIELD("backfaceCull", kBool, backfaceCull),
    DE_FIELD("allowDisplacement", kBool, allowDisplacement),
    DE_FIELD("drawToonOutline", kBool, drawToonOutline),
    DE_FIELD("toonOutlineStyle", kLong, toonOutlineStyle),
    {"drawZOutline", kLong, offsetof(DEKesmireOptionsFields, drawZOutline)},
    DE_FIELD("shadowOnlyRender", kBool, shadowOnlyRender),
    DE_FIELD("giOnlyRender", kBool, giOnlyRender),
    DE_FIELD("useD5renderer", kBool, useD5renderer),
    DE_FIELD("motionBlur", kBool, motionBlur),
    DE_FIELD("useDOF", kBool, useDOF),
    DE_FIELD("useSumAreaTables", kBool, useSumAreaTables),
    DE_FIELD("minDisplacementBounds", kFloat, minDisplacementBounds),
    DE_FIELD("useTextureCache", kBool, useTextureCache),
    DE_FIELD("zipTextureCache", kBool, zipTextureCache),
    DE_FIELD("rayAccelerator", kInt, rayAccelerator),
    DE_FIELD("occlusionCulling", kBool, occlusionCulling),
    DE_FIELD("maxError", kFloat, maxError),
    DE_FIELD("maxICSampleSize", kFloat, maxICSampleSize),
    DE_FIELD("giIntensity", kFloat, giIntensity),
    DE_FIELD("giNumSamples", kInt, giNumSamples),
    DE_FIELD("giBounces", kInt, giBounces),
    DE_FIELD("giMaxError", kFloat, giMaxError),
    DE_FIELD("giPassScale", kFloat, giPassScale),
    DE_FIELD("useGI", kBool, useGI),
    DE_FIELD("useIrradianceCache", kBool, useIrradianceCache),
    DE_FIELD("hdriOutput", kBool, hdriOutput),
    DE_FIELD("gamma", kFloat, gamma),
    DE_FIELD("useGamma", kBool, useGamma),
    DE_FIELD("toneMapper", kInt, toneMapper),
    DE_FIELD("toneGain", kFloat, toneGain),
    DE_FIELD("toneExposure", kFloat, toneExposure),
    DE_FIELD("passNormal", kBool, extraOutputs[1]),
    DE_FIELD("passToonID", kBool, extraOutputs[2]),
    DE_FIELD("passZDepth", kBool, extraOutputs[0]),
    DE_FIELD("passPoint", kBool, extraOutputs[3]),
    DE_FIELD("passTextureCoordinates", kBool, extraOutputs[4]),
    DE_FIELD("passCustom1", kBool, extraOutputs[5]),
    DE_FIELD("passCustom2", kBool, extraOutputs[6]),
    DE_FIELD("passCustom3", kBool, extraOutputs[7]),
    DE_FIELD("subsurface", kBool, subsurface),
    DE_FIELD("hider", kInt, hider),
};
#undef DE_FIELD

// Null for a null or unknown key, which Get, Set and Has all rely on. The comparison is case
// sensitive, so "Gamma" does not find "gamma".
const Field* FindField(const char* key) {
  if (!key) return nullptr;
  for (const Field& f : kFields)
    if (strcmp(f.keyword, key) == 0) return &f;
  return nullptr;
}

// The flag slot of an extra-output type (types number the outputs
// differently from the order the record keeps them in).
int ExtraSlot(int type) {
  // Type 0, the normal, lies in slot 1 and type 2, the Z depth, in slot 0; from type 3 on the
  // numbers agree. The pass keywords in kFields name the slots directly, so a change of order has
  // to be made in both places.
  static const int kSlots[8] = {1, 2, 0, 3, 4, 5, 6, 7};
  return type >= 0 && type < 8 ? kSlots[type] : -1;
}

}  // namespace

// Leaves autoMode and autoValue alone, so the record does not switch to its own values by this
// call; it only holds the preset's numbers from then on.
void DEKesmireAutoData::ApplyToKesmireOptions(DEKesmireOptions* options) const {
  if (!options) return;
  options->minShadingRate = minShadingRate;
  options->pixelSamples = pixelSamples;
  options->maxTextureRes = maxTextureRes;
  options->maxRayDepth = maxRayDepth;
  options->doShadows = doShadows;
  options->allowRayTracing = allowRayTracing;
  options->useSumAreaTables = useSumAreaTables;
}

DEKesmireOptions::DEKesmireOptions() { InitValues(); }

// The defaults are the member initializers of a fresh DEKesmireOptionsFields. What identifies the
// record, its name and the three marks, is carried over into it first, since the assignment at the
// end replaces every field.
void DEKesmireOptions::InitValues() {
  DEKesmireOptionsFields defaults;
  memcpy(defaults.name, name, sizeof name);
  defaults.readFromFile = readFromFile;
  defaults.namedSettings = namedSettings;
  defaults.sceneRecord = sceneRecord;
  // With the host switch set, a reset record starts with correction off and gamma 1.0 in place of
  // 2.2. A reset therefore depends on the state of the switch at the time of the call.
  if (gAdjustGammaForVue) {
    defaults.useGamma = false;
    defaults.gamma = 1.0f;
  }
  // Assigned through the base, so only the plain fields change and the object's hidden virtual
  // table pointer stays out of it.
  static_cast<DEKesmireOptionsFields&>(*this) = defaults;
}

void DEKesmireOptions::SetName(const char* text) {
  // 255 characters and the terminator fill the 256 bytes exactly. A null text gives an empty name.
  snprintf(name, sizeof name, "%.255s", text ? text : "");
}

bool DEKesmireOptions::ExtraOutput(int type) const {
  const int slot = ExtraSlot(type);
  return slot >= 0 && extraOutputs[slot];
}

void DEKesmireOptions::SetExtraOutput(int type, bool on) {
  const int slot = ExtraSlot(type);
  if (slot >= 0) extraOutputs[slot] = on;
}

void DEKesmireOptions::InitAutoDataPresets() {
  // The columns follow the member order of DEKesmireAutoData: shading rate, pixel samples, texture
  // size, ray depth, shadows, ray tracing, summed area tables, maximum error. Level 3, the default
  // autoValue, thus means rate 1.25, 3 samples, textures up to 1280, no ray depth and shadows
  // without ray tracing.
  static const DEKesmireAutoData kPresets[9] = {
      {4.0f, 1, 512, 0, false, false, false, 1.0f},  {2.0f, 2, 768, 0, false, false, false, 1.0f},
      {1.5f, 2, 1024, 0, false, false, false, 1.0f}, {1.25f, 3, 1280, 0, true, false, false, 1.0f},
      {1.0f, 3, 1536, 1, true, true, false, 0.4f},   {0.75f, 3, 2048, 2, true, true, false, 0.3f},
      {0.6f, 3, 2560, 3, true, true, false, 0.2f},   {0.5f, 3, 3584, 4, true, true, true, 0.1f},
      {0.1f, 6, 4096, 6, true, true, true, 0.0f}};
  for (int i = 0; i < 9; ++i) sPresets[i] = kPresets[i];
  sPresetsReady = true;
}

const DEKesmireAutoData* DEKesmireOptions::AutoData(int level) {
  // The cast lets one comparison reject both ends: -1 becomes a huge unsigned number and fails
  // just as 9 does.
  if (static_cast<unsigned>(level) > 8) return nullptr;
  if (!sPresetsReady) InitAutoDataPresets();
  return &sPresets[level];
}

double DEKesmireOptions::Get(const char* key) const {
  const Field* f = FindField(key);
  if (!f) return 0.0;
  // The cast to the base comes before the one to char*, because the offsets count from the base
  // part.
  const char* at = reinterpret_cast<const char*>(static_cast<const DEKesmireOptionsFields*>(this)) + f->offset;
  switch (f->kind) {
    case kBool: return *reinterpret_cast<const bool*>(at) ? 1.0 : 0.0;
    case kFloat:
    case kFloatG: return *reinterpret_cast<const float*>(at);
    case kLong:
      // drawZOutline is listed as kLong for its text but is stored as a bool. Reading it as an
      // int32_t would take in the bytes of neighbouring fields, so it is told apart by its keyword
      // here and in Set.
      if (strcmp(key, "drawZOutline") == 0) return *reinterpret_cast<const bool*>(at) ? 1.0 : 0.0;
      return *reinterpret_cast<const int32_t*>(at);
    case kInt: return *reinterpret_cast<const int32_t*>(at);
  }
  return 0.0;
}

void DEKesmireOptions::Set(const char* key, double value) {
  const Field* f = FindField(key);
  if (!f) return;
  char* at = reinterpret_cast<char*>(static_cast<DEKesmireOptionsFields*>(this)) + f->offset;
  switch (f->kind) {
    // Any value other than zero turns the flag on, 0.25 included.
    case kBool: *reinterpret_cast<bool*>(at) = value != 0.0; break;
    case kFloat:
    case kFloatG: *reinterpret_cast<float*>(at) = static_cast<float>(value); break;
    case kLong:
      // Storing four bytes here would overwrite what follows the bool. toonOutlineStyle, the other
      // kLong value, is a true int32_t and takes the path below.
      if (strcmp(key, "drawZOutline") == 0) {
        *reinterpret_cast<bool*>(at) = value != 0.0;
        break;
      }
      *reinterpret_cast<int32_t*>(at) = static_cast<int32_t>(value);
      break;
    // The fraction is dropped toward zero: 2.9 is stored as 2.
    case kInt: *reinterpret_cast<int32_t*>(at) = static_cast<int32_t>(value); break;
  }
}

bool DEKesmireOptions::Has(const char* key) const { return FindField(key) != nullptr; }

void DEKesmireOptions::CopySettingsFrom(const DEKesmireOptions& other) {
  // The assignment copies everything, so the name and the marks are set aside first and put back
  // after it. A new field that identifies a record rather than setting something must be added
  // here and in InitValues.
  char keptName[256];
  memcpy(keptName, name, sizeof keptName);
  const bool keptRead = readFromFile, keptNamed = namedSettings, keptScene = sceneRecord;
  *this = other;
  memcpy(name, keptName, sizeof keptName);
  readFromFile = keptRead;
  namedSettings = keptNamed;
  sceneRecord = keptScene;
}

int DEKesmireOptions::Write(BFile* file) const {
  if (!file) return 0;
  bool ok;
  // The name is read as the rest of its line with surrounding quotes
  // removed: a line break is written as a blank, and a name that begins
  // with a quote inside a pair of them, or it would fill the record of the
  // name without it.
  const std::string written = DEWriteSafeLineName(name);
  // The short Draft and Production headings are used only for a record without the namedSettings
  // mark; with it, even a record called Draft gets a "settings" heading. The comparison takes the
  // stored name, while the text takes the line-safe form.
  if (namedSettings)
    ok = file->printf("\tsettings %s\n\t\t{\n", written.c_str());
  else if (strcmp(name, "Draft") == 0)
    ok = file->printf("\tdraftSettings\n\t\t{\n");
  else if (strcmp(name, "Production") == 0)
    ok = file->printf("\tproductionSettings\n\t\t{\n");
  else
    ok = file->printf("\tsettings %s\n\t\t{\n", written.c_str());
  // Every value passes through Get as a double, which holds each int32_t exactly, and is cast back
  // for its format. A new table entry is thereby written, read and set without further code, given
  // a kind that matches its storage.
  for (const Field& f : kFields) {
    switch (f.kind) {
      case kFloat: ok = file->printf("\t\t%s %f\n", f.keyword, Get(f.keyword)); break;
      case kFloatG: ok = file->printf("\t\t%s %g\n", f.keyword, Get(f.keyword)); break;
      case kLong: ok = file->printf("\t\t%s %ld\n", f.keyword, static_cast<long>(Get(f.keyword))); break;
      default: ok = file->printf("\t\t%s %d\n", f.keyword, static_cast<int>(Get(f.keyword))); break;
    }
  }
  ok = file->printf("\t\t}\n");
  return ok ? 1 : 0;
}

int DEKesmireOptions::WritePreset(BFile* file) const {
  if (!file || !file->printf("{\n\n")) return -1;
  // The chain stops at the first print that fails, so the return code tells which section broke
  // off: -1 the opening, -2 the version, -3 the renderDefaults frame, -4 the last brace.
  if (!file->printf("version\n\t{\n") || !file->printf("\tnumber %g\n", 11.0) || !file->printf("\tbuild %d\n", 818) ||
      !file->printf("\t}\n"))
    return -2;
  if (!file->printf("\trenderDefaults\n\t\t{\n")) return -3;
  Write(file);
  if (!file->printf("\t\t}\n")) return -3;
  return file->printf("}\n") ? 0 : -4;
}

int DEKesmireOptions::WritePreset(const char* path) const {
  BFile* file = path ? BFile::OpenFile(path, BFile::kOpenWrite, BFile::CompressOutputFiles()) : nullptr;
  // A null path arrives here as a null file and gives the same -2; deleting a null pointer does
  // nothing.
  if (!file || !file->IsOpen()) {
    delete file;
    return -2;
  }
  if (WritePreset(file) != 0) {
    delete file;
    return -3;
  }
  // A close that fails loses the preset: it is reported, not passed off.
  const bool closed = file->Close();
  // Deleted only after the result of the close has been kept, and on both outcomes, as this
  // function owns the file.
  delete file;
  if (!closed) {
    BError::Show(static_cast<BError::TYPE>(2), 156, 148, 0);
    return -3;
  }
  return 0;
}

// ---- the list ---------------------------------------------------------------------

int DEKesmireSettingsList::FindByName(const char* name) const {
  // The first match wins. Add accepts a name already in the list, so a later record of the same
  // name is reached only by its index.
  if (!name) return -1;
  for (int i = 0; i < NumRecords(); ++i)
    if (strcmp(fRecords[static_cast<size_t>(i)]->name, name) == 0) return i;
  return -1;
}

int DEKesmireSettingsList::Add(const char* name) {
  fRecords.emplace_back(new DEKesmireOptions());
  fRecords.back()->SetName(name);
  return NumRecords() - 1;
}

void DEKesmireSettingsList::Remove(long i) {
  if (i < 0 || i >= NumRecords()) return;
  // Erasing the entry destroys the record, so pointers obtained from Record or Selected for it are
  // dead afterwards. The selected number is not adjusted: with 2 selected, removing record 0 makes
  // it mean the former record 3, or none if the list has become too short.
  fRecords.erase(fRecords.begin() + i);
}
