#pragma once

// Translation of native (English) actor, channel, material and library
// names to the user interface's language and back, built from the localised
// string resources when the preferences ask for translated names. A name
// ending in a number keeps its number: only the part before it translates.

#include "BMap.h"
#include "BString.h"

// Native-to-local and local-to-native maps; null until built, never freed.
extern BMapStringToString* gDravo5NativeToLocalNames;
extern BMapStringToString* gDravo5LocalToNativeNames;
extern BMapStringToString* gD5ParmNativeToLocalNames;
extern BMapStringToString* gD5ParmLocalToNativeNames;
extern BMapStringToString* gLibNativeToLocalNames;
extern BMapStringToString* gLibLocalToNativeNames;

// Lookup flags.
enum : int {
  kLocalizeWholeName = 2,
  kLocalizeNumberSuffix = 4,
  kLocalizeAnyCase = 8
};

// Each builds one pair of maps, once, and only when names are to be
// translated, the string resources exist and their language is not English.
// The material maps are the shader-node name maps of the material reader.
void BuildDravoNameMaps();
void BuildDravoParmNameMaps();
void BuildDravoMaterialNameMaps();
void BuildLibNameMaps();

// Fills the two maps from the tables that entry listEntry of table 9999
// lists (comma-separated table numbers; entry 0 of each holds its count).
void SetupAllNativeLocalMappings(BMapStringToString* nativeToLocal, BMapStringToString* localToNative, int listEntry,
                                 bool lowerNativeKey, bool lowerLocalKey);

// Looks the name up in the map (whole, and/or without its trailing number,
// case-insensitively with kLocalizeAnyCase). False, out unchanged, on a miss
// or without a map.
bool LocalizeDravoNames(BMapStringToString* map, const char* name, BString& out, int flags);
bool DeLocalizeDravoNames(BMapStringToString* map, const char* name, BString& out, int flags);
// Channel map first, then general map, whole names before number suffixes.
bool LocalizeDravoActorAndParmNames(const char* name, BString& out);
bool DeLocalizeDravoActorAndParmNames(const char* name, BString& out);
// The same into the caller's buffer, which must hold the result.
bool LocalizeDravo5ActorNames(const char* name, char* out);
bool DeLocalizeDravo5ActorNames(const char* name, char* out);

// A decimal digit by the default classification; never above 255.
bool IsDigit_MB(unsigned int code);
