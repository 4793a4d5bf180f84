// Localised and universal names: the name tables, the translations in both
// directions, the material names and locale-aware number parsing.

#include "DELibrariesNames.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BMap.h"
#include "XMLStringRes.h"

char gD3StrArray[kD3StrArrayCount][kNameSlotSize];
char gD4StrArray[kD4StrArrayCount][kNameSlotSize];
char gD4AltisStrArray[kD4AltisStrArrayCount][kNameSlotSize];

// The version-2 rows whose universal names are content references (three
// figure-file references and a script path) are not shipped.
const char* gD2UniversalNames[kD2Rows] = {"lCollar", "rCollar", "jaw",  nullptr,     nullptr,     nullptr,    "UNIVERSE",
                                          "GROUND",  "Right Leg", "Left Leg", "Right Arm", "Left Arm", "hand type", "BreastSize",
                                          "originX", "originY",  "originZ",  "fatness",   nullptr};
const char* gD3UniversalNames[kD3Rows] = {"Face Camera", "LHand Camera", "RHand Camera"};
const char* gD4UniversalNames[kD4Rows + kD4AltisRows] = {};
const char* gD3MaterialUniversalNames[kD3MaterialRows] = {};
const char* gD4MaterialUniversalNames[kD4MaterialRows] = {};
int gD3BlockLengths[kD3Blocks] = {};

namespace {

// --- where each row's localised text lives ------------------------------------

struct BaseRow {
  int slot;
  const char* universal;
};

// The 60 base rows in the order the localised-to-universal direction
// compares them: 1024:1-18, 1025:1-4, 1027:1-3, 1028:1-14, 1028:25-27,
// 1028:15-22, 1029:1-6, 1030:1-2, 1028:23-24.
const BaseRow kBaseRows[60] = {
    {0, "BODY"},         {1, "head"},       {2, "neck"},         {3, "chest"},        {4, "abdomen"},
    {5, "hip"},          {6, "lThigh"},     {7, "lShin"},        {8, "lFoot"},        {9, "rThigh"},
    {10, "rShin"},       {11, "rFoot"},     {12, "lShldr"},      {13, "lForeArm"},    {14, "lHand"},
    {15, "rShldr"},      {16, "rForeArm"},  {17, "rHand"},       {18, "MAIN_CAMERA"}, {19, "SIDE_CAMERA"},
    {20, "TOP_CAMERA"},  {21, "FRONT_CAMERA"}, {22, "LIGHT1"},   {23, "LIGHT2"},      {24, "LIGHT3"},
    {33, "taper"},       {34, "twist"},     {35, "side-side"},   {36, "bend"},        {37, "scale"},
    {38, "xScale"},      {39, "yScale"},    {40, "zScale"},      {41, "xrot"},        {42, "yrot"},
    {43, "zrot"},        {44, "xtran"},     {45, "ytran"},       {46, "ztran"},       {65, "dollyX"},
    {66, "dollyY"},      {67, "dollyZ"},    {47, "focal"},       {48, "pitch"},       {49, "yaw"},
    {50, "roll"},        {51, "RED"},       {52, "GREEN"},       {53, "BLUE"},        {54, "INTENSITY"},
    {55, "No Bump"},     {56, "Male Muscle Bump"}, {57, "Female Muscle Bump"}, {58, "No Texture"},
    {59, "Male Muscle Texture"}, {60, "Female Muscle Texture"}, {61, "Figure"}, {62, "Untitled"},
    {63, "turn"},        {64, "front-back"}};

// gStrArray slot of each version-2 row.
constexpr int kD2FirstSlot = 69;

const char* D2Slot(int row) { return gStrArray[kD2FirstSlot + row]; }

// gD3StrArray slot of a version-3 row (row 0-2 the cameras of 1025:12-14).
const char* D3Slot(int row) { return row < 3 ? gD3StrArray[916 + row] : gD3StrArray[row - 3]; }
// The list-3020 entry of a version-3 row, 0 for the camera rows.
int D3Entry(int row) { return row < 3 ? 0 : row - 2; }

// gD4StrArray slot and list entry of a version-4 row.
struct D4Place {
  int list;
  int entry;
};
D4Place D4RowPlace(int row) {
  if (row < 544) return {3025, row + 1};
  if (row < 587) return {3027, row - 544 + 1};   // 3027:1-43
  if (row < 589) return {3027, row - 587 + 50};  // 3027:50-51
  if (row < 595) return {3027, row - 589 + 44};  // 3027:44-49
  return {3027, row - 595 + 53};                 // Altis 3027:53-60
}
const char* D4Slot(int row) {
  const D4Place place = D4RowPlace(row);
  if (row >= kD4Rows) return gD4AltisStrArray[row - kD4Rows];
  return place.list == 3025 ? gD4StrArray[51 + place.entry - 1] : gD4StrArray[place.entry - 1];
}

const char* D3MaterialSlot(int row) { return gD3StrArray[919 + row]; }
const char* D4MaterialSlot(int row) { return gD4StrArray[595 + row]; }

bool Same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

bool EnglishIsCurrent() { return !gXMLStringRes || gXMLStringRes->getLang() == XMLStringRes::kLangEnglish; }

// Copies one string-resource entry into a slot, keeping its first 95 bytes;
// a missing entry leaves the slot as it was. A text cut short loses the
// whole character the cut falls in, not half of its bytes: the name goes on
// into files and comparisons, where a broken character would be a different
// name.
void FillSlot(char* slot, int list, int entry) {
  BString text;
  GetIndStringAsBString(&text, static_cast<short>(list), static_cast<short>(entry));
  if (BResError() != 0) return;
  size_t n = std::min(text.length(), static_cast<size_t>(kNameSlotSize - 1));
  if (n < text.length()) {
    const auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    size_t start = n;
    for (int back = 0; back < 3 && start > 0 && continuation(start); ++back) --start;
    // Only a real character (a lead byte before its continuation bytes) is
    // dropped whole; other bytes are kept as they come.
    if (start < n && static_cast<unsigned char>(text[start]) >= 0xC0) n = start;
  }
  memcpy(slot, text.c_str(), n);
  slot[n] = '\0';
}

void FillRange(char (*slots)[kNameSlotSize], int list, int first, int last) {
  for (int entry = first; entry <= last; ++entry) FillSlot(slots[entry - first], list, entry);
}

// The ":Runtime"-less form of a content reference, null when it has none.
const char* WithoutRuntime(const char* name) {
  static const char kPrefix[] = ":Runtime";
  return name && strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 ? name + sizeof kPrefix - 1 : nullptr;
}

bool InD3Map(int row) {
  const int entry = D3Entry(row);
  for (int gap : {140, 159, 316, 475, 634, 793})
    if (entry == gap) return false;
  return true;
}

bool InD4Map(int row) {
  if (row >= kD4Rows) return false;
  const D4Place place = D4RowPlace(row);
  if (place.list == 3025) return place.entry == 45 || (place.entry % 15 != 0 && place.entry != 544);
  return place.entry != 15 && place.entry != 30 && place.entry != 45;
}

// Every fifteenth row up to entry 195 has no entry; the rows after it all do.
bool InD4MaterialMap(int row) {
  const int entry = row + 1;
  return entry > 195 || entry % 15 != 0;
}

// A static map of universal to localised names, filled from the current
// slots whenever it is empty.
template <class Rows, class Slot, class Keep>
bool LookUpLocal(BMapStringToString& map, int rows, Rows names, Slot slot, Keep keep, const char* name,
                 BString& out) {
  if (map.GetCount() == 0)
    for (int row = 0; row < rows; ++row)
      if (names[row] && keep(row)) map[names[row]] = slot(row);
  BString value;
  if (!name || !map.Lookup(name, value)) return false;
  out = value;
  return true;
}

}  // namespace

// ----------------------------------------------------------------------------
// Filling
// ----------------------------------------------------------------------------

void ReadGlobalStrings() {
  FillRange(gStrArray + 0, 1024, 1, 18);
  FillRange(gStrArray + 18, 1025, 1, 4);
  FillRange(gStrArray + 22, 1027, 1, 3);
  FillRange(gStrArray + 33, 1028, 1, 22);
  FillRange(gStrArray + 63, 1028, 23, 27);
  FillRange(gStrArray + 55, 1029, 1, 6);
  FillRange(gStrArray + 61, 1030, 1, 2);
  FillSlot(gStrArray[68], 1030, 4);
  FillRange(gStrArray + 69, 1024, 19, 21);
  FillRange(gStrArray + 72, 1032, 53, 55);
  FillSlot(gStrArray[75], 1026, 10);
  FillSlot(gStrArray[76], 1026, 9);
  FillRange(gStrArray + 77, 1036, 1, 4);
  FillRange(gStrArray + 81, 1028, 42, 47);
  FillSlot(gStrArray[87], 1032, 43);
  char* script = gStrArray[87];
  const size_t length = strlen(script);
  if (length > 0 && (script[length - 1] == '\r' || script[length - 1] == '\n')) script[length - 1] = '\0';
  ReadGlobalStringsD3();
  ReadGlobalMaterialStringsD3();
}

void ReadGlobalStringsD3() {
  FillRange(gD3StrArray + 0, 3020, 1, 916);
  FillRange(gD3StrArray + 916, 1025, 12, 14);
  ReadGlobalStringsD4();
}

void ReadGlobalStringsD4() {
  FillRange(gD4StrArray + 0, 3027, 1, 51);
  FillRange(gD4StrArray + 51, 3025, 1, 544);
  FillRange(gD4StrArray + 595, 3026, 1, 211);
  if (!EnglishIsCurrent()) FillRange(gD4AltisStrArray, 3027, 53, 60);
}

void ReadGlobalMaterialStringsD3() { FillRange(gD3StrArray + 919, 3021, 1, 56); }

// ----------------------------------------------------------------------------
// Localised to universal
// ----------------------------------------------------------------------------

bool MakeUniversalName(const char* name, BString& out) {
  for (const BaseRow& row : kBaseRows)
    if (Same(gStrArray[row.slot], name)) {
      out = row.universal;
      return true;
    }
  return false;
}

bool MakeUniversalNameDravo2(const char* name, BString& out) {
  for (int row = 0; row < kD2Rows; ++row)
    if (gD2UniversalNames[row] && Same(D2Slot(row), name)) {
      out = gD2UniversalNames[row];
      return true;
    }
  return MakeUniversalNameDravo3(name, out);
}

bool MakeUniversalNameDravo3(const char* name, BString& out) {
  if (!name) return false;
  // name may be out's own text, which the first hit replaces.
  const std::string wanted(name);
  int total = 0;
  for (int length : gD3BlockLengths) total += length > 0 ? length : 0;
  const bool cut = total == kD3Rows;
  bool hit = false;
  int row = 0;
  for (int block = 0; row < kD3Rows; ++block) {
    const int end = cut ? row + std::max(gD3BlockLengths[block], 0) : kD3Rows;
    for (int r = row; r < end; ++r)
      if (gD3UniversalNames[r] && Same(D3Slot(r), wanted.c_str())) {
        out = gD3UniversalNames[r];
        hit = true;
        break;
      }
    row = end;
  }
  return hit || MakeUniversalNameDravo4(wanted.c_str(), out);
}

bool MakeUniversalNameDravo4(const char* name, BString& out) {
  if (!name || !*name) return false;
  for (int row = 0; row < kD4Rows; ++row)
    if (gD4UniversalNames[row] && Same(D4Slot(row), name)) {
      out = gD4UniversalNames[row];
      return true;
    }
  if (!EnglishIsCurrent())
    for (int row = kD4Rows; row < kD4Rows + kD4AltisRows; ++row)
      if (gD4UniversalNames[row] && Same(D4Slot(row), name)) {
        out = gD4UniversalNames[row];
        return true;
      }
  return MakeUniversalName(name, out);
}

// ----------------------------------------------------------------------------
// Universal to localised
// ----------------------------------------------------------------------------

bool MakeLocalName(const char* name, BString& out) {
  for (const BaseRow& row : kBaseRows)
    if (Same(row.universal, name)) {
      out = gStrArray[row.slot];
      return true;
    }
  return false;
}

bool MakeLocalNameDravo2(const char* name, BString& out) {
  // The forms in comparison order, each with the row whose slot it gives.
  struct Form {
    const char* text;
    int row;
  };
  Form forms[25];
  int count = 0;
  for (int row = 0; row < 3; ++row) forms[count++] = {gD2UniversalNames[row], row};
  for (int row = 3; row < 6; ++row) {
    forms[count++] = {WithoutRuntime(gD2UniversalNames[row]), row};
    forms[count++] = {gD2UniversalNames[row], row};
  }
  forms[count++] = {gD2UniversalNames[6], 6};
  forms[count++] = {gD2UniversalNames[7], 7};
  forms[count++] = {gD2UniversalNames[8], 8};
  forms[count++] = {"rightLeg", 8};
  forms[count++] = {gD2UniversalNames[9], 9};
  forms[count++] = {"leftLeg", 9};
  for (int row = 10; row < 18; ++row) forms[count++] = {gD2UniversalNames[row], row};
  forms[count++] = {WithoutRuntime(gD2UniversalNames[18]), 18};
  forms[count++] = {gD2UniversalNames[18], 18};
  for (int i = 0; i < count; ++i)
    if (Same(forms[i].text, name)) {
      out = D2Slot(forms[i].row);
      return true;
    }
  return MakeLocalNameDravo3(name, out);
}

bool MakeLocalNameDravo3(const char* name, BString& out) {
  static BMapStringToString toLocalMapD3(6, 17);
  if (LookUpLocal(toLocalMapD3, kD3Rows, gD3UniversalNames, D3Slot, InD3Map, name, out)) return true;
  return MakeLocalNameDravo4(name, out);
}

bool MakeLocalNameDravo4(const char* name, BString& out) {
  static BMapStringToString toLocalMapD4(6, 17);
  if (LookUpLocal(toLocalMapD4, kD4Rows, gD4UniversalNames, D4Slot, InD4Map, name, out)) return true;
  return MakeLocalName(name, out);
}

// ----------------------------------------------------------------------------
// Material names
// ----------------------------------------------------------------------------

bool MakeUniversalMaterialName(const char* name, BString& out) {
  for (int row = 0; row < kD3MaterialRows; ++row)
    if (gD3MaterialUniversalNames[row] && Same(D3MaterialSlot(row), name)) {
      out = gD3MaterialUniversalNames[row];
      return true;
    }
  return MakeUniversalMaterialNameD4(name, out);
}

bool MakeUniversalMaterialNameD4(const char* name, BString& out) {
  for (int row = 0; row < kD4MaterialRows; ++row)
    if (gD4MaterialUniversalNames[row] && Same(D4MaterialSlot(row), name)) {
      out = gD4MaterialUniversalNames[row];
      return true;
    }
  return false;
}

bool MakeLocalMaterialName(const char* name, BString& out) {
  for (int row = 0; row < kD3MaterialRows; ++row)
    if (Same(gD3MaterialUniversalNames[row], name)) {
      out = D3MaterialSlot(row);
      return true;
    }
  return MakeLocalMaterialNameD4(name, out);
}

bool MakeLocalMaterialNameD4(const char* name, BString& out) {
  static BMapStringToString toLocalMapD4Mat(6, 17);
  return LookUpLocal(toLocalMapD4Mat, kD4MaterialRows, gD4MaterialUniversalNames, D4MaterialSlot, InD4MaterialMap,
                     name, out);
}

// ----------------------------------------------------------------------------
// Numbers with the user's decimal separator
// ----------------------------------------------------------------------------

float InternationalAtoFWith(const char* text, char decimalPoint) {
  std::string copy(text ? text : "");
  if (decimalPoint != '.' && decimalPoint != '\0')
    for (char& c : copy)
      if (c == decimalPoint) c = '.';
  // Parsed in the C locale whatever the process locale is.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const double value = cLocale ? strtod_l(copy.c_str(), nullptr, cLocale) : strtod(copy.c_str(), nullptr);
  return static_cast<float>(value);
}

float InternationalAtoF(const char* text) {
  static bool first = false;
  static char decimalPoint = '.';
  if (!first) {
    decimalPoint = '.';
    // The user's locale from the environment, without touching the
    // process's own locale.
    if (locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
      const char* radix = nl_langinfo_l(RADIXCHAR, user);
      if (radix && radix[0] != '\0') decimalPoint = radix[0];
      freelocale(user);
    }
    first = true;
  }
  return InternationalAtoFWith(text, decimalPoint);
}
