#pragma once

#include <climits>
#include <cstdint>

// Process-wide state of the scene reader and of the standard names.

// Standard names: 96-byte entries filled from the string resources by
// ReadGlobalStrings (body parts from 0, channel names from 33, the default
// figure name prefix at 61, the untitled scene name at 62).
constexpr int kStrArrayEntries = 96;
constexpr int kStrArrayEntrySize = 96;
extern char gStrArray[kStrArrayEntries][kStrArrayEntrySize];
// Fills gStrArray and the legacy name tables from the process's string table
// (DELibrariesNames.h gives the layout). An entry the table lacks keeps its
// text.
void ReadGlobalStrings();

// The name of the script being read ("none" when none). It holds any path
// the system can open; a reader refuses a longer one rather than cut it.
extern char gScriptName[PATH_MAX];
extern int16_t gLastResFile;
// Version and build of the file being read.
extern float gFileVersion;
extern int32_t gFileBuildNumber;
// When set, a parser destroyed after a memory failure frees the actors it
// created that nothing adopted.
extern unsigned char gCleanupOnFailure;
// Set while a file is imported into an existing scene.
extern unsigned char gImportingFile;
// Set when an included script of the repose tool's second pass is missing.
extern bool gReposeMissingScript;
