#pragma once

#include <cstdint>

#include "BArray.h"
#include "BArrayString.h"
#include "BLibraryModule.h"
#include "BMediaPlugin.h"
#include "BString.h"

class XMLStringRes;

// Loads the media plug-in modules ("*.dmp") of the application's plug-in
// folder ("PlugIns" in the application folder) and opens media files and
// offers output presets through them. Class-wide state without locks: used
// from one thread at a time.
class BMediaPluginManager {
 public:
  typedef void (*ReportProc)(const char* path, int32_t presetCount, bool loaded);

  // Loads the modules of the plug-in folder (folder when it is given and
  // exists; it must be the plug-in folder or lie inside it, or nothing is
  // loaded). The table, when given, is handed to each module; localize, when
  // given, to every media plug-in loaded so far. The working folder is the
  // plug-in folder while the modules start and is restored before return.
  // Returns the number of offered media plug-ins of the modules loaded now.
  static int32_t LoadPlugins(XMLStringRes* table, const char* folder, uint64_t flags,
                             BMediaPlugin::LocalizationProc localize);
  // The first media file a media plug-in opens; null when none does.
  static BMediaFile* OpenMediaFile(const char* path, BMediaPlugin::E_OPENMODE mode, uint64_t flags);
  // Every preset of every media plug-in (collected at the first call).
  static BArray<BMediaPreset*> AvailableOutputPresets();
  // Has the plug-in read the XML files of its preset folder below
  // presetFolder: "<module name>" when that folder exists, else
  // "<module file name>/Contents/Resources".
  static void LoadPresets(BMediaPlugin* plugin, const char* presetFolder, const char* modulePath);
  // Adds a folder to search for presets (relative: below the application
  // folder). Only folders added before the first AvailableOutputPresets count.
  static void AddPresetPath(const char* path);
  // The library's translation of the option names 1 to 42 (key 300, id);
  // "BadTrans" for any other id.
  static const char* DefaultLocalizationProc(void* context, BMediaPresetOption::ePresetOptionId id,
                                             BMediaPlugin::eLanguageCode language);

  // The application's own plug-in folder; empty when the application folder
  // is unknown.
  static BString BuiltInPluginFolder();

  static BArray<BLibraryModule*> smMediaLibModules;  // sorted by path
  static BString smPluginPath;
  static BArrayString smPresetPaths;
  static BArray<BMediaPreset*> smPluginPresets;
  static bool smPresetsLoaded;
  static ReportProc smReportProc;
};
