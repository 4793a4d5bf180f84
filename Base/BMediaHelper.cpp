#include "BMediaHelper.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HostSystemVersion.h"

uint64_t BMediaHelper::smPluginFlags = 0;

namespace {

BArrayString SortedUnique(std::vector<const char*> names) {
  std::sort(names.begin(), names.end(), [](const char* a, const char* b) { return strcmp(a, b) < 0; });
  names.erase(std::unique(names.begin(), names.end(), [](const char* a, const char* b) { return strcmp(a, b) == 0; }),
              names.end());
  BArrayString list;
  for (const char* name : names) list.Add(BString(name));
  return list;
}

}  // namespace

int64_t BMediaHelper::GetOSVersion() {
  int32_t major = 0;
  int32_t minor = 0;
  HostSystemVersion(&major, &minor);
  return (static_cast<int64_t>(major) << 16) | (static_cast<int64_t>(minor) & 0xFFFF);
}

bool BMediaHelper::IsPluginAvailable(E_MEDIAPLUGIN framework) {
  switch (framework) {
    case eQTKit:
      return IsQTKitAvailable();
    case eAVFoundation:
      return IsAVFoundationAvailable();
    default:
      return false;
  }
}

BArrayString BMediaHelper::ReadExtensions(BMediaFile::E_MEDIATYPE type) {
  switch (type) {
    case BMediaFile::eMediaAudio:
      return SortedUnique({"aac", "adts", "aif", "aiff", "ape", "asf", "au", "avi", "flac", "m4a", "midi",
                           "mov", "mp2", "mp3", "mp4", "mpeg", "mpg", "ogg", "snd", "wav", "wma", "wmv"});
    case BMediaFile::eMediaVideo:
      // mp4, m4v and mov need a system newer than every one this program
      // supports predates, so they are always listed.
      return SortedUnique({"asf", "avi", "mpeg", "mpg", "wmv", "mp4", "m4v", "mov"});
  }
  return BArrayString();
}

BArrayString BMediaHelper::WriteExtensions(BMediaFile::E_MEDIATYPE type) {
  switch (type) {
    case BMediaFile::eMediaAudio:
      return SortedUnique({"aiff", "asf", "au", "avi", "midi", "mpg", "snd", "wav", "wma"});
    case BMediaFile::eMediaVideo:
      return SortedUnique({"asf", "avi", "mpg", "wmv"});
  }
  return BArrayString();
}

bool IsWindowsMediaFoundationAvailable() { return false; }
bool IsDirectShowAvailable() { return false; }
bool IsVideoForWindowsAvailable() { return false; }
bool IsQuickTimeAvailable() { return false; }
bool IsQTKitAvailable() { return true; }

bool IsAVFoundationAvailable() {
  const int64_t version = BMediaHelper::GetOSVersion();
  return (version >> 16) == 10 && (version & 0xFFFF) > 6;
}
