#include "BLibraryModule.h"

#include <cstdio>
#include <cstring>

#include "HostLoadableModule.h"

namespace {

// Copies text into a field of size bytes, cut to size - 1 bytes.
void CopyField(char* field, size_t size, const char* text) {
  if (!text) text = "";
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

BPlugin::~BPlugin() {}

BLibraryModule::BLibraryModule(const char* path)
    : fLoaded(0),
      fBundle(nullptr),
      fEntry(nullptr),
      fModuleNumber1(0),
      fModuleNumber2(0),
      fPlugins(8, 4),
      fStringTable(nullptr) {
  memset(fPath, 0, sizeof fPath);
  memset(fModuleText1, 0, sizeof fModuleText1);
  memset(fModuleText2, 0, sizeof fModuleText2);
  memset(fModuleText3, 0, sizeof fModuleText3);
  memset(fReserved, 0, sizeof fReserved);
  // A cut path would name some other file.
  if (path && strlen(path) < sizeof fPath) strcpy(fPath, path);
}

BLibraryModule::~BLibraryModule() {
  for (long i = 0; i < fPlugins.fCount; ++i) {
    BPlugin* plugin = fPlugins.fItems[i];
    if (plugin && (plugin->fFlags & BPlugin::kPluginDeletedByModule)) delete plugin;
  }
  fPlugins.Resize(0, false);
  fEntry = nullptr;
  delete fBundle;  // unloads the code
  fBundle = nullptr;
}

void BLibraryModule::SetModuleInfo(const char* text1, const char* text2, const char* text3, int64_t number1,
                                   int64_t number2) {
  CopyField(fModuleText1, sizeof fModuleText1, text1);
  CopyField(fModuleText2, sizeof fModuleText2, text2);
  CopyField(fModuleText3, sizeof fModuleText3, text3);
  fModuleNumber1 = number1;
  fModuleNumber2 = number2;
}

void BLibraryModule::AddPlugin(BPlugin* plugin) {
  if (plugin) fPlugins.Append(plugin);
}

int32_t BLibraryModule::LoadLib() {
  if (!fPath[0]) return 0;
  if (fBundle) return 0;  // already loaded; its plug-ins may be in use
  fBundle = HostLoadableModule::Create(fPath);
  int32_t status = -1;
  if (fBundle && fBundle->LoadExecutable()) {
    fEntry = reinterpret_cast<BLibModuleEntryProc>(fBundle->FunctionNamed("initLibModule"));
    status = 0;
  }
  if (status == -1) {
    fprintf(stderr, "Error %d loading %s\n", static_cast<int>(status), fPath);
    delete fBundle;
    fBundle = nullptr;
    fEntry = nullptr;
  }
  return status;
}

int64_t BLibraryModule::InitLib() {
  if (!fBundle) return -1;
  if (!fEntry) return -2;
  const int64_t status = fEntry(this);
  fLoaded = status == 0 ? 1 : 0;
  return status;
}

BPlugin* BLibraryModule::Plugin(long index) const {
  if (!fLoaded || index < 0 || index >= fPlugins.fCount) return nullptr;
  return fPlugins.fItems[index];
}
