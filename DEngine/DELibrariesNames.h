#pragma once

// Localised and universal names. Files hold universal names ("BODY",
// "xrot", ...); objects in memory carry the localised names of the string
// resources. Content written for versions 2, 3 and 4 used further names of
// its own, translated here as well.
//
// The tables are filled once (ReadGlobalStrings) before several threads use
// them; the translations take no lock.

#include "BString.h"
#include "DEGlobals.h"

// A localised name slot: at most 95 bytes of text and a terminating zero.
constexpr int kNameSlotSize = 96;

// gStrArray, by index: 0-17 list 1024:1-18 (body parts, 4 the abdomen),
// 18-21 1025:1-4 (cameras), 22-24 1027:1-3 (lights), 25-32 unused,
// 33-54 1028:1-22 and 63-67 1028:23-27 (channels), 55-60 1029:1-6 (default
// maps), 61-62 1030:1-2 (figure prefix, untitled scene), 68 1030:4 (the
// universe), then the version-2 names: 69-71 1024:19-21, 72-74 1032:53-55,
// 75 1026:10, 76 1026:9, 77-80 1036:1-4, 81-86 1028:42-47, 87 1032:43.
// (gStrArray itself is declared with the engine's globals.)
static_assert(kStrArrayEntries >= 88 && kStrArrayEntrySize == kNameSlotSize, "name slots");

// Version-3 names: 0-915 list 3020:1-916, 916-918 list 1025:12-14,
// 919-974 the material names of list 3021:1-56.
constexpr int kD3StrArrayCount = 975;
extern char gD3StrArray[kD3StrArrayCount][kNameSlotSize];
// Version-4 names: 0-50 list 3027:1-51, 51-594 list 3025:1-544, 595-805 the
// material names of list 3026:1-211.
constexpr int kD4StrArrayCount = 806;
extern char gD4StrArray[kD4StrArrayCount][kNameSlotSize];
// The Altis figure names, list 3027:53-60 (filled only in other languages
// than English).
constexpr int kD4AltisStrArrayCount = 8;
extern char gD4AltisStrArray[kD4AltisStrArrayCount][kNameSlotSize];

// The universal names of the legacy rows, in row order. The names of the
// legacy content are content data the program does not ship: a null entry
// is a row without a name, which never matches. The version-2 rows are
// 1024:19-21, 1032:53-55, 1026:10, 1026:9, 1036:1-4, 1028:42-47, 1032:43;
// the version-3 rows 1025:12-14, then 3020:1-916; the version-4 rows
// 3025:1-544, 3027:1-43, 3027:50-51, 3027:44-49 and then the eight Altis
// rows 3027:53-60.
constexpr int kD2Rows = 19;
constexpr int kD3Rows = 919;
constexpr int kD4Rows = 595;
constexpr int kD4AltisRows = 8;
constexpr int kD3MaterialRows = 56;
constexpr int kD4MaterialRows = 211;
extern const char* gD2UniversalNames[kD2Rows];
extern const char* gD3UniversalNames[kD3Rows];
extern const char* gD4UniversalNames[kD4Rows + kD4AltisRows];
extern const char* gD3MaterialUniversalNames[kD3MaterialRows];
extern const char* gD4MaterialUniversalNames[kD4MaterialRows];
// The version-3 rows are compared block by block (a later block's hit wins);
// lengths that do not add up to the row count make the table one block.
constexpr int kD3Blocks = 106;
extern int gD3BlockLengths[kD3Blocks];

// Fills every localised name table from the global string table.
void ReadGlobalStrings();
void ReadGlobalStringsD3();
void ReadGlobalStringsD4();
void ReadGlobalMaterialStringsD3();

// Localised to universal. On a match out receives the name and the result
// is true; otherwise out stays as it was. name may be out's own text.
bool MakeUniversalName(const char* name, BString& out);
bool MakeUniversalNameDravo2(const char* name, BString& out);
bool MakeUniversalNameDravo3(const char* name, BString& out);
bool MakeUniversalNameDravo4(const char* name, BString& out);
// Universal to localised, the same way.
bool MakeLocalName(const char* name, BString& out);
bool MakeLocalNameDravo2(const char* name, BString& out);
bool MakeLocalNameDravo3(const char* name, BString& out);
bool MakeLocalNameDravo4(const char* name, BString& out);

// Material names of version-3 and version-4 content.
bool MakeUniversalMaterialName(const char* name, BString& out);
bool MakeUniversalMaterialNameD4(const char* name, BString& out);
bool MakeLocalMaterialName(const char* name, BString& out);
bool MakeLocalMaterialNameD4(const char* name, BString& out);

// A number written with the user's decimal separator or with a point; the
// separator is read from the user's locale once. The whole text is read.
float InternationalAtoF(const char* text);
// The same with a given separator.
float InternationalAtoFWith(const char* text, char decimalPoint);
