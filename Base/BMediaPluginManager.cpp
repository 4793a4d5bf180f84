#include "BMediaPluginManager.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "BDir.h"
#include "BDravoPath.h"
#include "BFilePicker.h"
#include "BMediaHelper.h"
#include "BPath.h"
#include "XMLStringRes.h"

BArray<BLibraryModule*> BMediaPluginManager::smMediaLibModules(8, 4);
BString BMediaPluginManager::smPluginPath;
BArrayString BMediaPluginManager::smPresetPaths(false);
BArray<BMediaPreset*> BMediaPluginManager::smPluginPresets(8, 4);
bool BMediaPluginManager::smPresetsLoaded = false;
BMediaPluginManager::ReportProc BMediaPluginManager::smReportProc = nullptr;

namespace {

// Name of the plug-in folder inside the application folder.
const char kPluginFolderName[] = "PlugIns";

std::string Resolved(const char* path) {
  char real[PATH_MAX];
  return path && realpath(path, real) ? std::string(real) : std::string();
}

// True when path is folder or lies inside it (both resolved).
bool InsideFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  if (path == folder) return true;
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

BString JoinPath(const BString& folder, const char* name) {
  BString joined(folder);
  if (joined.empty() || joined.c_str()[joined.length() - 1] != '/') joined += "/";
  joined += name;
  return joined;
}

BMediaPlugin* MediaPluginOf(BPlugin* plugin) { return plugin ? dynamic_cast<BMediaPlugin*>(plugin) : nullptr; }

// The English names of the preset options 1 to 42.
const char* const kOptionNames[] = {
    "Constraint", "Quality", "Bitrate", "Video Quality", "Lossless", "Max", "Min", "Low", "Normal", "High",
    "H.264 Profile", "Simple", "Base", "Main", "High", "Video Bitrate", "Low (2000 kbit)", "Medium (5000 kbit)",
    "High (10000 kbit)", "Audio Channels", "Mono", "Stereo", "Audio Sample Rate", "44100", "48000",
    "Encoded Audio Rate", "96 Kbps", "128 Kbps", "160 Kbps", "192 Kbps", "DV Type", "NTSC", "PAL", "DV Format",
    "DVSD", "DVHD", "DVSL", "DV Resolution", "720x480", "360x240", "180x120", "88x60"};
static_assert(sizeof kOptionNames / sizeof kOptionNames[0] == 42, "one name per option id");

// Texts handed out by DefaultLocalizationProc, kept for the life of the
// process so that no answer goes stale when the string table changes.
const char* KeptText(const BString& text) {
  static std::set<std::string>* kept = new std::set<std::string>;
  return kept->insert(std::string(text.c_str())).first->c_str();
}

}  // namespace

BString BMediaPluginManager::BuiltInPluginFolder() {
  const BString app = BDravoPath::DravoRootPathStr();
  if (app.empty()) return BString();
  return JoinPath(app, kPluginFolderName);
}

int32_t BMediaPluginManager::LoadPlugins(XMLStringRes* table, const char* folder, uint64_t flags,
                                         BMediaPlugin::LocalizationProc localize) {
  BMediaHelper::smPluginFlags = flags;

  // Code is loaded only from the application's own plug-in folder.
  const BString builtIn = BuiltInPluginFolder();
  if (folder && *folder && BDirExists(BString(folder))) {
    const std::string given = Resolved(folder);
    if (!InsideFolder(given, Resolved(builtIn.c_str()))) {
      fprintf(stderr, "Refusing to load plug-ins from %s: not inside the plug-in folder %s\n", folder,
              !builtIn.empty() ? builtIn.c_str() : "(unknown)");
      return 0;
    }
    smPluginPath = given.c_str();
  } else if (!builtIn.empty()) {
    smPluginPath = builtIn;
  }
  if (smPluginPath.empty()) return 0;

  // Modules may read files relative to the working folder while they start.
  BFilePicker picker;
  if (BDirExists(smPluginPath)) picker.SetRelativeDocFolder(smPluginPath.c_str());

  std::vector<BLibraryModule*> found;
  BDir dir(smPluginPath);
  BString name;
  for (bool more = dir.GetFirst(&name, BString("*.dmp"), kBDirFiles | kBDirFolders); more;
       more = dir.GetNext(&name)) {
    BLibraryModule* module = new BLibraryModule(JoinPath(smPluginPath, name.c_str()).c_str());
    if (table) module->fStringTable = table;
    found.push_back(module);
  }

  int32_t offered = 0;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    BLibraryModule* module = *it;
    const int32_t loaded = module->LoadLib();
    if (table) module->fStringTable = table;
    const int64_t status = loaded == 0 ? module->InitLib() : -1;
    if (loaded != 0 || status != 0 || module->fModuleNumber1 < 1 || module->fModuleNumber2 < 1) {
      delete module;
      continue;
    }
    for (long i = 0; i < module->fPlugins.fCount; ++i) {
      const BPlugin* plugin = module->Plugin(i);
      if (plugin && plugin->fKind == BPlugin::kPluginMedia && plugin->fOffer > 0) ++offered;
    }
    long at = 0;
    while (at < smMediaLibModules.fCount && strcmp(smMediaLibModules.fItems[at]->fPath, module->fPath) <= 0) ++at;
    smMediaLibModules.Insert(at, module);
  }

  if (localize) {
    for (long m = 0; m < smMediaLibModules.fCount; ++m) {
      BLibraryModule* module = smMediaLibModules.fItems[m];
      for (long i = 0; i < module->fPlugins.fCount; ++i) {
        if (BMediaPlugin* media = MediaPluginOf(module->Plugin(i))) media->SetLocalizationProc(localize, table);
      }
    }
  }
  return offered;
}

BMediaFile* BMediaPluginManager::OpenMediaFile(const char* path, BMediaPlugin::E_OPENMODE mode, uint64_t flags) {
  if (!path) return nullptr;
  for (long m = 0; m < smMediaLibModules.fCount; ++m) {
    BLibraryModule* module = smMediaLibModules.fItems[m];
    for (long i = 0; i < module->fPlugins.fCount; ++i) {
      BMediaPlugin* media = MediaPluginOf(module->Plugin(i));
      if (!media) continue;
      if (BMediaFile* file = media->OpenFile(path, mode, flags, nullptr)) return file;
    }
  }
  return nullptr;
}

BArray<BMediaPreset*> BMediaPluginManager::AvailableOutputPresets() {
  if (!smPresetsLoaded) {
    smPresetPaths.Add(smPluginPath);
    for (long m = 0; m < smMediaLibModules.fCount; ++m) {
      BLibraryModule* module = smMediaLibModules.fItems[m];
      for (long i = 0; i < module->fPlugins.fCount; ++i) {
        BMediaPlugin* media = MediaPluginOf(module->Plugin(i));
        if (!media) continue;
        for (size_t p = 0; p < smPresetPaths.GetSize(); ++p) LoadPresets(media, smPresetPaths[p].c_str(), module->fPath);
        const long count = media->PresetCount();
        for (long k = 0; k < count; ++k) smPluginPresets.Append(media->PresetAt(k));
      }
    }
    smPresetsLoaded = true;
  }
  BArray<BMediaPreset*> presets(smPluginPresets.fCount > 0 ? smPluginPresets.fCount : 8, 4);
  for (long k = 0; k < smPluginPresets.fCount; ++k) presets.Append(smPluginPresets.fItems[k]);
  return presets;
}

void BMediaPluginManager::LoadPresets(BMediaPlugin* plugin, const char* presetFolder, const char* modulePath) {
  if (!plugin || !presetFolder || !modulePath) return;
  BPath module(modulePath, BPath::kPosixPath, nullptr);
  BString baseName;
  BString fileName;
  module.GetFileName(&baseName, false);
  module.GetFileName(&fileName, true);
  if (fileName.empty()) return;

  BString folder = JoinPath(BString(presetFolder), baseName.c_str());
  if (baseName.empty() || !BDirExists(folder))
    folder = JoinPath(JoinPath(JoinPath(BString(presetFolder), fileName.c_str()), "Contents"), "Resources");

  BDir dir(folder);
  BString name;
  for (bool more = dir.GetFirst(&name, BString("*.xml"), kBDirFiles); more; more = dir.GetNext(&name)) {
    const BString path = JoinPath(folder, name.c_str());
    const bool loaded = plugin->LoadPresetFile(path.c_str());
    if (smReportProc) smReportProc(path.c_str(), static_cast<int32_t>(plugin->PresetCount()), loaded);
  }
}

void BMediaPluginManager::AddPresetPath(const char* path) {
  if (!path) return;
  BDravoPath full(path, BPath::kPosixPath);
  smPresetPaths.Add(BString(full.GetFullPath()));
}

const char* BMediaPluginManager::DefaultLocalizationProc(void* /*context*/, BMediaPresetOption::ePresetOptionId id,
                                                         BMediaPlugin::eLanguageCode /*language*/) {
  const int minor = static_cast<int>(id);
  if (minor < 1 || minor > 42) return "BadTrans";
  const int major = 300;
  return KeptText(XMLStringResGetLocStr(major, minor, kOptionNames[minor - 1]));
}
