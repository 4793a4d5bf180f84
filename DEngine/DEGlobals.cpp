#include "DEGlobals.h"

#include <cstring>

#include "BString.h"
#include "DEIOFlags.h"
#include "XMLStringRes.h"

int64_t gIOFlags = 0x21;
int64_t gIOFlags2 = 0;
char gStrArray[kStrArrayEntries][kStrArrayEntrySize];
char gScriptName[256] = "none";
int16_t gLastResFile = 0;
float gFileVersion = 0.0f;
int32_t gFileBuildNumber = 0;
unsigned char gCleanupOnFailure = 0;
unsigned char gImportingFile = 0;
bool gReposeMissingScript = false;

namespace {

// One run of string-table entries copied to consecutive slots.
struct StrRun {
  short table;
  short first;
  short last;
  int slot;
};

// The slots the rest of the engine reads by index.
const StrRun kRuns[] = {
    {1024, 1, 18, 0},    // body parts, "BODY" first
    {1025, 1, 4, 18},    // standard cameras
    {1027, 1, 3, 22},    // standard lights
    {1028, 1, 22, 33},   // channel names
    {1029, 1, 6, 55},    // bump and texture names
    {1030, 1, 2, 61},    // figure name prefix, untitled scene
    {1028, 23, 27, 63},  // more channel names
    {1030, 4, 4, 68},    // the universe's parent name
    {1024, 19, 21, 69},  // collars and jaw
    {1032, 53, 55, 72},  // version-2 figure file references
    {1026, 10, 10, 75},  // "UNIVERSE"
    {1026, 9, 9, 76},    // "GROUND"
    {1036, 1, 4, 77},    // IK chain names
    {1028, 42, 47, 81},  // hand type, breast size, origin, fatness
    {1032, 43, 43, 87},  // set-template script
};

}  // namespace

void ReadGlobalStrings() {
  for (const StrRun& run : kRuns) {
    for (short entry = run.first; entry <= run.last; ++entry) {
      BString text;
      if (!gXMLStringRes || !gXMLStringRes->GetStringRes(run.table, entry, text, true, true)) continue;
      char* slot = gStrArray[run.slot + entry - run.first];
      strncpy(slot, text.c_str(), kStrArrayEntrySize - 1);
      slot[kStrArrayEntrySize - 1] = '\0';
    }
  }
}
