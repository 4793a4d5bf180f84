#pragma once

#include <cstdint>

#include "BArrayString.h"
#include "BMediaPlugin.h"

// Which media frameworks the system offers and which file extensions can be
// read and written.
class BMediaHelper {
 public:
  enum E_MEDIAPLUGIN : int32_t {
    eWindowsMediaFoundation = 0,
    eDirectShow = 1,
    eVideoForWindows = 2,
    eQuickTime = 3,
    eQTKit = 4,
    eAVFoundation = 5
  };

  // The system's major version in bits 16 and up, its minor version in the
  // low 16 bits.
  static int64_t GetOSVersion();
  static bool IsPluginAvailable(E_MEDIAPLUGIN framework);
  // Sorted ascending, without repeats; empty for an unknown type.
  static BArrayString ReadExtensions(BMediaFile::E_MEDIATYPE type);
  static BArrayString WriteExtensions(BMediaFile::E_MEDIATYPE type);

  // The flags given to the last BMediaPluginManager::LoadPlugins.
  static uint64_t smPluginFlags;
};

bool IsWindowsMediaFoundationAvailable();
bool IsDirectShowAvailable();
bool IsVideoForWindowsAvailable();
bool IsQuickTimeAvailable();
bool IsQTKitAvailable();
bool IsAVFoundationAvailable();
