// Name localisation maps.
#include "DELocalize.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "DEMaterialBlock.h"
#include "DEUniverse.h"
#include "XMLStringRes.h"

// The maps stay null until their builders run, and they remain null when no translation is wanted.
// Lookups treat a null map as a miss, so callers need not check.
BMapStringToString* gDravo5NativeToLocalNames = nullptr;
BMapStringToString* gDravo5LocalToNativeNames = nullptr;
BMapStringToString* gD5ParmNativeToLocalNames = nullptr;
BMapStringToString* gD5ParmLocalToNativeNames = nullptr;
BMapStringToString* gLibNativeToLocalNames = nullptr;
BMapStringToString* gLibLocalToNativeNames = nullptr;

namespace {

// Null text becomes an empty string.
BString Lowered(const char* text) {
  BString out(text ? text : "");
  out.MakeLower();
  return out;
}

// Gates all four builders: names are translated only if the preference is on, string resources
// exist and their language is not English.
bool Translating() {
  return gDravoPrefs.localizeNames != 0 && gXMLStringRes &&
         gXMLStringRes->getLang() != XMLStringRes::kLangEnglish;
}

// Reads (major, minor) in the current language, escapes expanded.
bool Text(int major, int minor, BString& out) {
  return gXMLStringRes && gXMLStringRes->GetStringRes(major, minor, out, true, true);
}

// The same in English; the language is put back as it was.
bool EnglishText(int major, int minor, BString& out) {
  if (!gXMLStringRes) return false;
  // The language belongs to the shared resource object, so nothing may return between the two
  // SetLang calls; otherwise all later texts would come out in English.
  const XMLStringRes::E_Language saved = gXMLStringRes->getLang();
  gXMLStringRes->SetLang(XMLStringRes::kLangEnglish);
  const bool found = Text(major, minor, out);
  gXMLStringRes->SetLang(saved);
  return found;
}

typedef std::function<void(const BString& native, const BString& local)> PairSink;

// Every row of every table the list entry names, as (English, localised).
void ForEachListedRow(int listEntry, const PairSink& sink) {
  if (!gXMLStringRes) return;
  BString list;
  // The entry is a comma-separated list of table numbers. Row 0 of each table holds its row count
  // as text, and the rows themselves run from 1 to that count.
  if (!Text(9999, listEntry, list)) return;
  std::string rest(list.c_str());
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string token = rest.substr(0, comma);
    // Without a further comma the rest becomes empty, which ends the loop after the last token.
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    char* end = nullptr;
    const long table = strtol(token.c_str(), &end, 10);
    // A token that does not start with a number is skipped: "12,,x,14" visits tables 12 and 14.
    if (end == token.c_str()) continue;
    BString countText;
    Text(static_cast<int>(table), 0, countText);
    // Text without a leading number, an empty one included, counts as 0, so such a table adds no
    // rows.
    const long count = atol(countText.c_str());
    for (long i = 1; i <= count; ++i) {
      BString native, local;
      EnglishText(static_cast<int>(table), static_cast<int>(i), native);
      Text(static_cast<int>(table), static_cast<int>(i), local);
      sink(native, local);
    }
  }
}

void Insert(BMapStringToString* map, const BString& key, const BString& value, bool lowerKey) {
  // Only the key is lowered; the value keeps its spelling because it is what gets shown or
  // returned.
  if (map) map->SetAt(lowerKey ? Lowered(key.c_str()).c_str() : key.c_str(), value.c_str());
}

// A fixed row: the engine's native name and the localised text of a string
// resource. A row missing from the resources adds nothing.
void FixedRow(BMapStringToString* toLocal, BMapStringToString* toNative, int major, int minor, const char* native) {
  BString local;
  // An empty translation is refused as well, since it would blank the name in one direction and
  // become an empty key in the other.
  if (!Text(major, minor, local) || local.empty()) return;
  Insert(toLocal, BString(native), local, true);
  Insert(toNative, local, BString(native), true);
}

struct Row {
  int major, minor;
  const char* native;
};

// Counts digits as the default classification does: ASCII only.
bool AsciiDigit(unsigned char c) { return c < 128 && isdigit(c); }

bool Lookup(BMapStringToString* map, const char* key, BString& out, bool anyCase) {
  if (!map) return false;
  // The result passes through a temporary so that a miss leaves out as it was. ActorAndParm relies
  // on this when it tries several lookups on the same string.
  BString found;
  const bool hit = anyCase ? map->LookupLowerCase(key, found) : map->Lookup(key, found);
  if (hit) out = found;
  return hit;
}

// Tries the whole name first and then, if allowed, the name without its trailing number, which is
// put back untranslated. With "Nose" in the map, "Nose_12" gives the translation followed by
// "_12". The flags choose which attempts are made and whether case counts.
bool Translate(BMapStringToString* map, const char* name, BString& out, int flags) {
  if (!map || !name) return false;
  const bool anyCase = (flags & kLocalizeAnyCase) != 0;
  if ((flags & kLocalizeWholeName) && Lookup(map, name, out, anyCase)) return true;
  if (!(flags & kLocalizeNumberSuffix)) return false;
  const size_t n = strlen(name);
  // The shortest name that can be split has two characters before one digit.
  if (n < 3 || !AsciiDigit(static_cast<unsigned char>(name[n - 1]))) return false;
  long p = static_cast<long>(n) - 2;
  while (p >= 0 && AsciiDigit(static_cast<unsigned char>(name[p]))) --p;
  // Here p is the last character before the digits. It is -1 for a name made of digits only and 0
  // for "a12" or "_12"; neither leaves a usable stem.
  if (p <= 0) return false;
  const char c = name[p];
  const bool separator = c == '_' || c == ' ';
  // A separator is left out of the stem and added back below. In "Hair12" there is none, so p
  // points at the "r", which has to stay: the stem is "Hair" and the suffix "12".
  const std::string stem(name, separator ? static_cast<size_t>(p) : static_cast<size_t>(p + 1));
  BString translated;
  if (!Lookup(map, stem.c_str(), translated, anyCase)) return false;
  std::string result(translated.c_str());
  if (separator) result += c;
  // Copies the digits as text, so leading zeros survive.
  result += name + p + 1;
  out = result.c_str();
  return true;
}

bool ActorAndParm(BMapStringToString* parms, BMapStringToString* general, const char* name, BString& out) {
  // Both maps are tried with the first flag set before either is tried with the second, and within
  // each pass the parameter map wins over the general one.
  return Translate(parms, name, out, 10) || Translate(general, name, out, 10) || Translate(parms, name, out, 12) ||
         Translate(general, name, out, 12);
}

}  // namespace

// Each switch concerns the key of one map: lowerNativeKey the native-to-local map, lowerLocalKey
// the reverse one. Either map may be null and is then skipped.
void SetupAllNativeLocalMappings(BMapStringToString* nativeToLocal, BMapStringToString* localToNative, int listEntry,
                                 bool lowerNativeKey, bool lowerLocalKey) {
  ForEachListedRow(listEntry, [&](const BString& native, const BString& local) {
    Insert(nativeToLocal, native, local, lowerNativeKey);
    Insert(localToNative, local, native, lowerLocalKey);
  });
}

void BuildDravoNameMaps() {
  // One map stands for the pair, as both are created together. Once built they are kept, so a
  // later change of language does not rebuild them.
  if (!Translating() || gDravo5NativeToLocalNames) return;
  gDravo5NativeToLocalNames = new BMapStringToString(1021);
  gDravo5LocalToNativeNames = new BMapStringToString(1021);
  SetupAllNativeLocalMappings(gDravo5NativeToLocalNames, gDravo5LocalToNativeNames, 1, true, true);
  static const Row kRows[] = {
      {66, 6, "Hair"},           {83, 34, "Other"},        {83, 35, "Transform"},     {83, 36, "Spotlight"},
      {83, 37, "Morph"},         {83, 38, "ShaderNode"},   {89, 187, "Math_Functions"}, {89, 274, "Color_Math"},
      {89, 293, "Blender"},      {89, 281, "User_Defined"}, {89, 396, "Simple_Color"}, {89, 278, "ColorRamp"},
      {82, 84, "Edge_Blend"},    {89, 227, "Comp"},        {89, 231, "Frame_Number"}, {89, 408, "u_Texture_Coordinate"},
      {89, 409, "v_Texture_Coordinate"}, {89, 230, "N"},   {89, 229, "P"},            {89, 239, "Diffuse"},
      {89, 398, "Clay"},         {89, 400, "Toon"},        {89, 339, "Anisotropic"},  {89, 403, "Specular"},
      {89, 266, "Phong"},        {89, 277, "Glossy"},      {89, 276, "Blinn"},        {89, 279, "Reflect"},
      {89, 387, "Refract"},      {89, 349, "Sphere_Map"},  {82, 287, "Skin"},         {89, 232, "Velvet"},
      {82, 325, "Hair"},         {89, 369, "Fractal_Sum"}, {89, 233, "fBm"},          {89, 210, "Turbulence"},
      {89, 280, "Clouds"},       {89, 267, "Marble"},      {89, 340, "Noise"},        {89, 179, "Granite"},
      {89, 271, "Wood"},         {89, 345, "Cellular"},    {89, 240, "Spots"},        {82, 363, "Image_Map"},
      {89, 252, "Tile"},         {89, 390, "Weave"},       {82, 505, "Movie"},
      {3017, 2, "Base"},         {3017, 3, "Mag"},         {3017, 4, "Wave"},         {3017, 5, "Zone"},
      {3017, 6, "Point At"},     {3025, 24, "ForeHead Mag"}, {3025, 25, "ForeHead Mag Base"},
      {3025, 26, "ForeHead Mag Zone"}, {3025, 12, "Chin Mag"}, {3025, 13, "Chin Mag Base"},
      {3025, 14, "Chin Mag Zone"}, {3025, 39, "LeftEar Mag"}, {3025, 40, "LeftEar Mag Base"},
      {3025, 41, "LeftEar Mag Zone"}, {3025, 42, "LeftEye Mag"}, {3025, 43, "LeftEye Mag Base"},
      {3025, 44, "LeftEye Mag Zone"}, {3025, 55, "Nose Base"}, {3025, 56, "Nose Mag"}, {3025, 57, "Nose Mag Zone"},
      {3025, 61, "RightEar Mag"}, {3025, 62, "RightEar Mag Base"}, {3025, 63, "RightEar Mag Zone"},
      {3025, 64, "RightEye Mag"}, {3025, 65, "RightEye Mag Base"}, {3025, 66, "RightEye Mag Zone"}};
  // These rows go in after the listed tables, so for a key found in both, the fixed row is stored
  // last.
  for (const Row& r : kRows) FixedRow(gDravo5NativeToLocalNames, gDravo5LocalToNativeNames, r.major, r.minor, r.native);
  // The force-field name, both ways with the keys as written.
  BString native, local;
  if (EnglishText(85, 74, native) && Text(85, 74, local)) {
    Insert(gDravo5NativeToLocalNames, native, local, false);
    Insert(gDravo5LocalToNativeNames, local, native, false);
  }
}

void BuildDravoParmNameMaps() {
  if (!Translating() || gD5ParmNativeToLocalNames) return;
  gD5ParmNativeToLocalNames = new BMapStringToString(53);
  gD5ParmLocalToNativeNames = new BMapStringToString(53);
  static const Row kRows[] = {
      {3019, 1, "Phase"},        {3019, 2, "Amplitude"},   {3019, 3, "Wavelength"},   {3019, 4, "Stretch"},
      {3019, 5, "Amp Noise"},    {3019, 6, "Freq Noise"},  {3019, 7, "Sinusoidal"},   {3019, 8, "Square"},
      {3019, 9, "Triangular"},   {3019, 10, "Turbulence"}, {3019, 11, "Offset"},      {85, 59, "Range"},
      {85, 61, "Spread Angle"},  {3015, 7, "Dist End"},    {3015, 8, "Dist Start"},
      // "Angle End" has a row of its own.
      {3015, 10, "Angle End"},   {3015, 9, "Angle Start"}, {3020, 917, "lButtock_scaleY"},
      {3020, 918, "rButtock_scaleY"}, {3020, 919, "genital_scaleY"}, {3020, 920, "leftEye_scaleX"}};
  for (const Row& r : kRows) FixedRow(gD5ParmNativeToLocalNames, gD5ParmLocalToNativeNames, r.major, r.minor, r.native);
  // The order is the reverse of BuildDravoNameMaps: here the listed tables follow the fixed rows.
  SetupAllNativeLocalMappings(gD5ParmNativeToLocalNames, gD5ParmLocalToNativeNames, 3, true, true);
}

// Material names use standard maps. Native keys are lowered, but localised keys keep their
// spelling, so a search by localised name must match its case exactly. A repeated key takes the
// value of the later row.
void BuildDravoMaterialNameMaps() {
  if (!Translating() || gD5MaterialNativeToLocalNames) return;
  gD5MaterialNativeToLocalNames = new std::map<std::string, std::string>;
  gD5MaterialLocalToNativeNames = new std::map<std::string, std::string>;
  auto insert = [](const BString& native, const BString& local) {
    (*gD5MaterialNativeToLocalNames)[Lowered(native.c_str()).c_str()] = local.c_str();
    (*gD5MaterialLocalToNativeNames)[local.c_str()] = native.c_str();
  };
  ForEachListedRow(4, insert);
  for (int minor : {16, 17, 18}) {
    BString native, local;
    if (!EnglishText(83, minor, native) || !Text(83, minor, local)) continue;
    // The native name is lowered before the call, so for these three rows the reverse map also
    // returns it in lower case, unlike the listed rows.
    insert(Lowered(native.c_str()), local);
  }
}

void BuildLibNameMaps() {
  if (!Translating() || gLibNativeToLocalNames) return;
  gLibNativeToLocalNames = new BMapStringToString(4111);
  gLibLocalToNativeNames = new BMapStringToString(4111);
  // Library names keep the case of their native keys, so only the localised side is stored in
  // lower case.
  SetupAllNativeLocalMappings(gLibNativeToLocalNames, gLibLocalToNativeNames, 2, false, true);
}

// The direction lies entirely in the map passed in; DeLocalizeDravoNames runs the same code on a
// reverse map.
bool LocalizeDravoNames(BMapStringToString* map, const char* name, BString& out, int flags) {
  return Translate(map, name, out, flags);
}

bool DeLocalizeDravoNames(BMapStringToString* map, const char* name, BString& out, int flags) {
  return Translate(map, name, out, flags);
}

// Returns false and leaves out untouched when nothing matches, which includes the time before the
// maps are built. Callers then go on with the name they have.
bool LocalizeDravoActorAndParmNames(const char* name, BString& out) {
  return ActorAndParm(gD5ParmNativeToLocalNames, gDravo5NativeToLocalNames, name, out);
}

bool DeLocalizeDravoActorAndParmNames(const char* name, BString& out) {
  return ActorAndParm(gD5ParmLocalToNativeNames, gDravo5LocalToNativeNames, name, out);
}

bool LocalizeDravo5ActorNames(const char* name, char* out) {
  BString text;
  // The caller's buffer is written only after a translation was found.
  if (!out || !LocalizeDravoActorAndParmNames(name, text)) return false;
  strcpy(out, text.c_str());
  return true;
}

bool DeLocalizeDravo5ActorNames(const char* name, char* out) {
  BString text;
  if (!out || !DeLocalizeDravoActorAndParmNames(name, text)) return false;
  strcpy(out, text.c_str());
  return true;
}

// The range test comes first because isdigit is defined only for unsigned char values and EOF. A
// full-width digit such as 0xFF11 is therefore not a digit here.
bool IsDigit_MB(unsigned int code) { return code <= 255 && code < 128 && isdigit(static_cast<int>(code)); }
