#include "DEKesmireInterface.h"
#include "DEKesmireRi.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <vector>

#include "BDravoPath.h"
#include "BLibraryModule.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DERenderOptions.h"
#include "DECamera.h"
#include "BPixMap.h"
#include "DEDisplayGlobals.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEPluginShaderNode.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DEMapInfo.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "DEVideoShaderNode.h"
#include "EFIMipMap.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "SMP_Nodes.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "TR_Shading.h"
#include "TR_Xml.h"
#include "XMLStringRes.h"

DEKesmireNodeCreationTable DEKesmireInterface::msNodeCreationTable;
DEKesmireInterface* sKesmireInterface = nullptr;
std::atomic<bool> CancledRender{false};

namespace {

bool sProperAmbientColorHandling = false;

// Shader plug-in modules with the rows they added.
struct PluginModule {
  std::unique_ptr<BLibraryModule> module;
  std::vector<std::unique_ptr<DEKesmireNodeCreationTableItem>> rows;
};
std::vector<std::unique_ptr<PluginModule>> sPluginModules;

}  // namespace

int DravoKesmireDontDrawProc(void*) {
  if (sKesmireInterface && sKesmireInterface->ShadowStatus())
    return sKesmireInterface->ShadowStatus()(sKesmireInterface->RefreshData());
  return 0;
}

DEKesmireInterface::DEKesmireInterface(DEScene* scene) : mBucketDrawProc(DravoKesmireDontDrawProc), mScene(scene) {
  memset(&mHostFuncs, 0, sizeof(mHostFuncs));
  mHostFuncs.frontEnd = this;
  mHostFuncs.loadShaderComponents = SyncLoadedShadersProc;
  TR_platform_setHomeDir(BDravoPath().GetFullPath());
  fSettings.Select(0);
  mRi = &DEKesmireRiCalls::Engine();
  // Movie nodes of loaded render descriptions find their movies here.
  gTR_TouchMovieNodeProc = DEVideoShaderNodeTouch;
}

void DEKesmireInterface::SetRenderCalls(DEKesmireRiCalls* calls) { mRi = calls ? calls : &DEKesmireRiCalls::Engine(); }

DEKesmireInterface::~DEKesmireInterface() {
  if (sKesmireInterface == this) sKesmireInterface = nullptr;
  EndWorld();
  // The holders are the interface's own, never in the scene's lists.
  delete mBackgroundHolder;
  delete mAtmosphereHolder;
  delete mXMLOutputFolder;
  delete mOutputFile;
}

// ---- render world --------------------------------------------------------------

void DEKesmireInterface::EndWorld() {
  // A cancel from another thread finds no world from here on, and one under
  // way is over before the world goes.
  TR_World* world;
  {
    std::lock_guard<std::mutex> lock(mWorldMutex);
    world = mWorld;
    mWorld = nullptr;
  }
  if (!world) return;
  // Pixel maps that texture records own stay theirs; the world's own
  // copies go with the world.
  std::vector<TR_pixMap*> recordOwned;
  for (long k = 1; gTextureHandler && k <= gTextureHandler->NumImageMaps(); ++k)
    if (DEMapInfo* map = gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(k)))
      if (map->KesmirePixMap()) recordOwned.push_back(map->KesmirePixMap());
  for (int i = 0; i < world->textureCount && i < TR_MAX_TEXTURES; ++i) {
    TR_pixMap* slot = world->textures[i];
    if (slot && std::find(recordOwned.begin(), recordOwned.end(), slot) == recordOwned.end()) {
      TR_pixMap_destroyPixMap(slot);
      TR_platform_free(world, slot);
    }
    world->textures[i] = nullptr;
    TR_platform_free(world, world->texturePaths[i]);
    world->texturePaths[i] = nullptr;
  }
  world->textureCount = 0;
  TR_RiEnd(world);
  // The records' slots belonged to that world.
  if (gTextureHandler) gTextureHandler->ClearKesmireIndexes();
}

void DEKesmireInterface::ClearWorld() { EndWorld(); }

TR_World* DEKesmireInterface::InitWorld() {
  EndWorld();
  // The world is set up whole before a cancel from another thread can reach
  // it.
  TR_World* world = nullptr;
  TR_RiBegin(&world, &mHostFuncs);
  if (world) {
    TR_setRenderingActive(world, false);
    world->mipCacheFile = reinterpret_cast<void*>(&DEKesmireInterface::sMipCacheFileProc);
    world->mipCacheData = nullptr;
  }
  std::lock_guard<std::mutex> lock(mWorldMutex);
  mWorld = world;
  return world;
}

void DEKesmireInterface::DeclareFrontEndTokens(TR_World* world, bool falloffDistances) {
  if (!world) return;
  // Declared again with every frame, the table filled after a couple of
  // hundred frames of one world, and each frame after that reported "Too
  // many token declarations" and refused any later declaration. A lookup
  // takes a name's first entry, so one entry serves every frame.
  auto declare = [world](const char* name, const char* type) {
    for (int i = 0; i < world->tokenCount && i < TR_MAX_TOKENS; ++i)
      if (strcmp(world->tokenTable[i].name, name) == 0) return;
    TR_RiDeclare(world, name, type);
  };
  declare("shadowfile", "uniform string");
  for (const char* colour : {"Tip_Color", "Root_Color", "Specular_Color"}) declare(colour, "color");
  if (falloffDistances)
    for (const char* distance : {"falloffstart", "falloffend"}) declare(distance, "uniform float");
}

void DEKesmireInterface::EngineBucketDraw(TR_World* world) {
  auto* front = world ? static_cast<DEKesmireInterface*>(world->hostFuncs.frontEnd) : nullptr;
  if (front && front->mBucketDrawProc) front->mBucketDrawProc(world);
}

int DEKesmireInterface::EngineCheckCancel(TR_World* world, float fraction) {
  auto* front = world ? static_cast<DEKesmireInterface*>(world->hostFuncs.frontEnd) : nullptr;
  return front && front->mCheckCancelCallback ? front->mCheckCancelCallback(world, fraction) : 0;
}

float DEKesmireInterface::PercentComplete() const { return mWorld ? mWorld->percentDone : 0.0f; }

void DEKesmireInterface::CancelRendering() {
  std::lock_guard<std::mutex> lock(mWorldMutex);
  if (!mWorld) return;
  CancledRender = true;
  TR_setRenderingActive(mWorld, false);
}

void DEKesmireInterface::SetShadowRender(bool on, DELight* light, int size) {
  mShadowRenderMode = on;
  mShadowLight = light;
  mShadowMapSize = size;
}

int DEKesmireInterface::SyncLoadedShaders(TR_World* world) {
  if (!world) return -1;
  if (world->numComponents > 0) return world->numComponents;
  if (!world->components) SMP_loadShaderComponents(world);
  world->numComponents = 0;
  if (msNodeCreationTable.NumItems() <= 0 || !world->components) return -1;
  // The engine's own table keeps the records; this adds them in table order.
  for (long i = 0; i < msNodeCreationTable.NumItems(); ++i) {
    DEKesmireNodeCreationTableItem* row = msNodeCreationTable.Item(i);
    if (!row || !row->fDescriptor) continue;
    if (SMP_addComponent(world, row->fName, row->fDescriptor->fEvaluator) < 0) return -1;
  }
  return 0;
}

int DEKesmireInterface::SyncLoadedShadersResult(TR_World* world) {
  if (!world) return -1;
  if (!world->hostFuncs.frontEnd) return -2;
  return SyncLoadedShaders(world);
}

void DEKesmireInterface::SyncLoadedShadersProc(TR_World* world) { SyncLoadedShadersResult(world); }

void* DEKesmireInterface::sMipCacheFileProc(void* world, const char* path, char* outPath, const float& gamma, void*) {
  if (!outPath || !path) return nullptr;
  // A description names the converted file itself; any other image is
  // converted now (or its converted file reused).
  BPath cached(path, BPath::kPosixPath);
  bool converted = false;
  int32_t width = 0, height = 0;
  std::string source;
  {
    EFIMipMap file(path);
    converted = file.HasLevels() && file.TexturePath()[0] != '\0';
    width = file.Width();
    height = file.Height();
    // Renders that share the cache folder may have converted the picture
    // again for another decoding since the description was written: the
    // file is made again for this one's, when it is the cache file of a
    // picture that is still there.
    if (converted && std::fabs(file.Gamma() - gamma) > 0.0001f &&
        BPath(file.TexturePath(), BPath::kPosixPath).FileExists() &&
        strcmp(DETextureCache::GetCachePathForTexture(BPath(file.TexturePath(), BPath::kPosixPath)).GetFullPath(),
               path) == 0)
      source = file.TexturePath();
  }
  if (!source.empty()) {
    std::unique_ptr<EFIMipMap> mip(DETextureCache::TheCache().FilterTextureSync(source.c_str(), gamma));
    if (mip) {
      width = mip->Width();
      height = mip->Height();
    }
  }
  if (!converted) {
    std::unique_ptr<EFIMipMap> mip(DETextureCache::TheCache().FilterTextureSync(path, gamma));
    if (!mip) return nullptr;
    width = mip->Width();
    height = mip->Height();
    cached = DETextureCache::GetCachePathForTexture(BPath(path, BPath::kPosixPath));
  }
  if (!cached.FileExists()) return nullptr;
  TR_pixMap* map = static_cast<TR_pixMap*>(TR_platform_calloc(static_cast<TR_World*>(world), 1, sizeof(TR_pixMap)));
  if (!map) return nullptr;
  map->flags = 32;
  map->gammaExponent = gamma;
  for (int i = 0; i < 16; i += 5) map->worldToLocal[i] = map->localToParam[i] = 1.0f;
  // The picture's size: an image fitted to the frame is placed by it.
  map->bounds.right = static_cast<float>(width);
  map->bounds.bottom = static_cast<float>(height);
  snprintf(outPath, 2048, "%.2047s", cached.GetFullPath());
  return map;
}

// ---- render-settings records ---------------------------------------------------------

DEKesmireOptions* DEKesmireInterface::AddOneKesmireOptions() {
  return fSettings.Record(fSettings.Add(""));
}

void DEKesmireInterface::RemoveOneKesmireOptions(long index) { fSettings.Remove(index); }

DEKesmireOptions* DEKesmireInterface::FindKesmireOptionsByName(const char* name, long* index) {
  const int found = name ? fSettings.FindByName(name) : -1;
  if (index) *index = found;
  return found >= 0 ? fSettings.Record(found) : nullptr;
}

void DEKesmireInterface::SetOptionsIndex(long index) { fSettings.Select(index); }

DEKesmireOptions* DEKesmireInterface::KesmireOptionsPtr() { return KesmireOptionsPtrByIndex(fSettings.SelectedIndex()); }

DEKesmireOptions* DEKesmireInterface::KesmireOptionsPtrByIndex(long index) {
  DEKesmireOptions* record = index >= 0 && index < fSettings.NumRecords() ? fSettings.Record(static_cast<int>(index))
                                                                          : nullptr;
  return record ? record : &mBuiltInOptions;
}

DEKesmireOptions* DEKesmireInterface::SetMinimalSceneOptions(const DEKesmireOptions* options) {
  if (options) mBuiltInOptions = *options;
  return &mBuiltInOptions;
}

DEKesmireOptions* DEKesmireInterface::SetDefaultProductionOptions(const DEKesmireOptions* options) {
  if (options) mDefaultProductionOptions = *options;
  return &mDefaultProductionOptions;
}

DEKesmireOptions* DEKesmireInterface::SetDefaultDraftOptions(const DEKesmireOptions* options) {
  if (options) mDefaultDraftOptions = *options;
  return &mDefaultDraftOptions;
}

void DEKesmireInterface::RevertToDefaultProductionOptions() {
  if (DEKesmireOptions* selected = fSettings.Selected()) *selected = mDefaultProductionOptions;
}

void DEKesmireInterface::RevertToDefaultDraftOptions() {
  if (DEKesmireOptions* selected = fSettings.Selected()) *selected = mDefaultDraftOptions;
}

int DEKesmireInterface::LoadPresetFile(DEKesmireOptions* out, const char* path) {
  if (!out || !mScene) return -1;
  if (!path || !BPath(path, BPath::kPosixPath, nullptr).FileExists()) return -2;
  mLoadingPreset = true;
  const long remembered = fSettings.SelectedIndex();
  AddOneKesmireOptions();
  SetOptionsIndex(fSettings.NumRecords() - 1);
  mScene->ReadScript(path, 0, nullptr, 0, 0, 1);
  *out = *KesmireOptionsPtr();
  fSettings.Remove(fSettings.NumRecords() - 1);
  if (remembered < fSettings.NumRecords()) SetOptionsIndex(remembered);
  mLoadingPreset = false;
  return 0;
}

void DEKesmireInterface::MakeRenderPresetsSearchPath(char* userFolder, char* appFolder) {
  if (!userFolder) return;
  BPath user = DEUniverse::TheUniverse() ? DEUniverse::TheUniverse()->DravoUserPrefsPath(false)
                                         : BPath(BPath::SpecialPathString(BPath::kPreferencesFolder).c_str(),
                                                 BPath::kPosixPath, nullptr);
  user.AppendPath("RenderPresets", BPath::kPosixPath, false);
  snprintf(userFolder, 1024, "%s", user.GetFullPath());
  if (appFolder) {
    BPath app(BDravoPath().GetFullPath(), BPath::kPosixPath, nullptr);
    app.AppendPath("Runtime/prefs/RenderPresets", BPath::kPosixPath, false);
    snprintf(appFolder, 1024, "%s", app.GetFullPath());
  }
}

// ---- shader nodes ---------------------------------------------------------------------

bool DEKesmireInterface::ProperAmbientColorHandling() { return sProperAmbientColorHandling; }
void DEKesmireInterface::SetProperAmbientColorHandling(bool on) { sProperAmbientColorHandling = on; }

DEKesmireShaderNode* DEKesmireInterface::CreateShaderNode(const char* internalName) {
  DEKesmireNodeCreationTableItem* row = msNodeCreationTable.ItemByName(internalName);
  if (!row || !row->fDescriptor || !row->fDescriptor->fCreate) return nullptr;
  return row->fDescriptor->fCreate(row->fDescriptor->fStringRes);
}

DEKesmireShaderNode* DEKesmireInterface_CreateShaderNode(const char* internalName) {
  return DEKesmireInterface::CreateShaderNode(internalName);
}

int DEKesmireInterface::LoadShaderPlugins(const char* folder) {
  // Plug-ins run code in the render process: only the installation's own
  // folder is looked at, whatever a caller names.
  (void)folder;
  BPath dir(BDravoPath().GetFullPath(), BPath::kPosixPath, nullptr);
  dir.AppendPath("Runtime/Plugins/ShaderNodes", BPath::kPosixPath, false);
  if (DIR* d = opendir(dir.GetFullPath())) {
    while (struct dirent* entry = readdir(d)) {
      if (entry->d_name[0] == '.' || fnmatch("*.dravoshader", entry->d_name, 0) != 0) continue;
      BString full(dir.GetFullPath());
      full += "/";
      full += entry->d_name;
      auto record = std::make_unique<PluginModule>();
      record->module.reset(new BLibraryModule(full.c_str()));
      record->module->fStringTable = gXMLStringRes;
      sPluginModules.push_back(std::move(record));
    }
    closedir(d);
  }
  for (size_t i = 0; i < sPluginModules.size(); ++i) {
    PluginModule& m = *sPluginModules[i];
    if (!m.module || m.module->fLoaded) continue;
    int64_t result = m.module->LoadLib();
    if (result == 0) {
      m.module->fStringTable = gXMLStringRes;
      result = m.module->InitLib();
    }
    if (result == 0 && m.module->fModuleNumber1 < 1) result = 1;
    if (result == 0 && m.module->fModuleNumber2 < 0) result = 2;
    if (result != 0) {
      sPluginModules.erase(sPluginModules.begin() + static_cast<long>(i));
      return static_cast<int>(result);
    }
    for (long p = 0; BPlugin* plugin = m.module->Plugin(p); ++p) {
      if (plugin->fKind != BPlugin::kPluginShaderNode || plugin->fOffer <= 0) continue;
      auto* descriptor = static_cast<DEPluginShaderNode*>(plugin);
      m.rows.emplace_back(new DEKesmireNodeCreationTableItem(descriptor));
      msNodeCreationTable.AddItem(m.rows.back().get());
    }
  }
  return 0;
}

int DEKesmireInterface::UnloadShaderPlugins() {
  // The rows point into the plug-ins' code and data: they leave the table
  // before the code goes.
  for (auto& m : sPluginModules) {
    for (auto& row : m->rows)
      for (long i = msNodeCreationTable.NumItems() - 1; i >= 0; --i)
        if (msNodeCreationTable.Item(i) == row.get()) msNodeCreationTable.RemoveItem(static_cast<int>(i));
    m->rows.clear();
    m->module.reset();
  }
  sPluginModules.clear();
  return 0;
}

// ---- the scene's front end ---------------------------------------------------------

long DEScene::InitKesmireInterface() {
  if (!fKesmire) {
    fKesmire = new (std::nothrow) DEKesmireInterface(this);
    if (!fKesmire) return -1;
    DEKesmireOptions::InitAutoDataPresets();
    DEKesmireOptions production;
    production.bucketSize = 64;
    production.hairShadingRate = 8.0f;
    production.minShadingRate = 0.5f;
    production.filterSize = 1;
    production.pixelSamples = 3;
    production.filterType = 0;
    production.doShadows = true;
    production.smoothPolys = true;
    production.maxRayDepth = 4;
    production.minDisplacementBounds = 0.0f;
    production.useSumAreaTables = false;
    production.backfaceCull = false;
    fKesmire->SetDefaultProductionOptions(&production);
    DEKesmireOptions& draft = production;
    draft.minShadingRate = 2.0f;
    draft.maxTextureRes = 1024;
    draft.pixelSamples = 1;
    draft.doShadows = false;
    draft.smoothPolys = false;
    fKesmire->SetDefaultDraftOptions(&draft);
  }
  // A hidden-line render of the host's own needs only a minimal world, the
  // size of its window or of the view.
  const auto* resolver = static_cast<const DEHidLineResolver*>(gHidLineResolver);
  if (resolver && !resolver->fScanlineRenderer && resolver->fActive && !gDoingDepthRender && gCustomRendered) {
    long width = gOutputResX, height = gOutputResY;
    if (!resolver->fToNewWindow) {
      BRect frame;
      GetViewFrame(&frame);
      width = frame.right - frame.left;
      height = frame.bottom - frame.top;
    }
    fKesmire->InitMinimalScene(static_cast<int>(width), static_cast<int>(height), this, false);
  } else {
    fKesmire->InitWorld();
  }
  // The background tree is brought up to date by every frame before it
  // renders, not here: made at set-up, its picture node would join the
  // texture handler's image maps for every new scene, rendered or not.
  // A process-wide target goes before the scene's own.
  if (gSpecialPixMap)
    fKesmire->SetTargetPixMap(gSpecialPixMap);
  else if (fTarget)
    fKesmire->SetTargetPixMap(fTarget);
  return 0;
}
