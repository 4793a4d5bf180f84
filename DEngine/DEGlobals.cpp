/*
 * Gives the scene reader's shared state its storage and starting values; the name table starts
 * zeroed, so unfilled entries are empty strings.
 */
#include "DEGlobals.h"

#include <cstring>

#include "BString.h"
#include "DEIOFlags.h"
#include "XMLStringRes.h"

int64_t gIOFlags = 0x21;
int64_t gIOFlags2 = 0;
char gStrArray[kStrArrayEntries][kStrArrayEntrySize];
char gScriptName[PATH_MAX] = "none";
int16_t gLastResFile = 0;
float gFileVersion = 0.0f;
int32_t gFileBuildNumber = 0;
unsigned char gCleanupOnFailure = 0;
unsigned char gImportingFile = 0;
bool gReposeMissingScript = false;
