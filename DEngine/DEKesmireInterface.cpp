#include "DEKesmireInterface.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BDravoPath.h"
#include "BLibraryModule.h"
#include "BPath.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEPluginShaderNode.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DEMapInfo.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "EFIMipMap.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "SMP_Nodes.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "TR_Shading.h"
#include "XMLStringRes.h"

DEKesmireNodeCreationTable DEKesmireInterface::msNodeCreationTable;
DEKesmireInterface* sKesmireInterface = nullptr;
bool CancledRender = false;

namespace {

bool sProperAmbientColorHandling = false;

// The standard rows and their descriptors, kept until the program ends.
std::vector<std::unique_ptr<DEPluginShaderNode>> sStdDescriptors;
std::vector<std::unique_ptr<DEKesmireNodeCreationTableItem>> sStdRows;

// Shader plug-in modules with the rows they added.
struct PluginModule {
  std::unique_ptr<BLibraryModule> module;
  std::vector<std::unique_ptr<DEKesmireNodeCreationTableItem>> rows;
};
std::vector<std::unique_ptr<PluginModule>> sPluginModules;

struct StdRow {
  const DEKesmireKindDecl* decl;  // null for kinds declared elsewhere
  const char* name;
  DEKesmireCreateFunc create;
  long mainCategory;
  long subCategory;
};

// The evaluators the scanline engine has for the standard kinds: its node
// library, then the root, surface and ray-traced nodes.
SMP_evaluator StdEvaluator(const char* name) {
  if (SMP_evaluator evaluator = SMP_libraryEvaluator(name)) return evaluator;
  static const struct {
    const char* name;
    SMP_evaluator evaluator;
  } kEvaluators[] = {{"object", SMP_shadernode_object},
                     {"dravo", SMP_shadernode_dravo},
                     {"reflect", SMP_shadernode_raytrace_reflect},
                     {"refract", SMP_shadernode_raytrace_refract},
                     {"fresnel", SMP_shadernode_raytrace_fresnel}};
  for (const auto& e : kEvaluators)
    if (strcmp(e.name, name) == 0) return e.evaluator;
  return nullptr;
}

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
}

DEKesmireInterface::~DEKesmireInterface() {
  if (sKesmireInterface == this) sKesmireInterface = nullptr;
  EndWorld();
  delete mXMLOutputFolder;
  delete mOutputFile;
}

// ---- render world --------------------------------------------------------------

void DEKesmireInterface::EndWorld() {
  if (!mWorld) return;
  // Pixel maps that texture records own stay theirs; the world's own
  // copies go with the world.
  std::vector<TR_pixMap*> recordOwned;
  for (long k = 1; gTextureHandler && k <= gTextureHandler->NumImageMaps(); ++k)
    if (DEMapInfo* map = gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(k)))
      if (map->KesmirePixMap()) recordOwned.push_back(map->KesmirePixMap());
  for (int i = 0; i < mWorld->textureCount && i < TR_MAX_TEXTURES; ++i) {
    TR_pixMap* slot = mWorld->textures[i];
    if (slot && std::find(recordOwned.begin(), recordOwned.end(), slot) == recordOwned.end()) {
      TR_pixMap_destroyPixMap(slot);
      TR_platform_free(mWorld, slot);
    }
    mWorld->textures[i] = nullptr;
    TR_platform_free(mWorld, mWorld->texturePaths[i]);
    mWorld->texturePaths[i] = nullptr;
  }
  mWorld->textureCount = 0;
  TR_RiEnd(mWorld);
  mWorld = nullptr;
  // The records' slots belonged to that world.
  if (gTextureHandler) gTextureHandler->ClearKesmireIndexes();
}

void DEKesmireInterface::ClearWorld() { EndWorld(); }

TR_World* DEKesmireInterface::InitWorld() {
  EndWorld();
  TR_RiBegin(&mWorld, &mHostFuncs);
  if (mWorld) {
    mWorld->renderingActive = 0;
    mWorld->mipCacheFile = reinterpret_cast<void*>(&DEKesmireInterface::sMipCacheFileProc);
    mWorld->mipCacheData = nullptr;
  }
  return mWorld;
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
  {
    EFIMipMap file(path);
    converted = file.HasLevels() && file.TexturePath()[0] != '\0';
  }
  if (!converted) {
    std::unique_ptr<EFIMipMap> mip(DETextureCache::TheCache().FilterTextureSync(path, gamma));
    if (!mip) return nullptr;
    cached = DETextureCache::GetCachePathForTexture(BPath(path, BPath::kPosixPath));
  }
  if (!cached.FileExists()) return nullptr;
  TR_pixMap* map = static_cast<TR_pixMap*>(TR_platform_calloc(static_cast<TR_World*>(world), 1, sizeof(TR_pixMap)));
  if (!map) return nullptr;
  map->flags = 32;
  map->gammaExponent = gamma;
  for (int i = 0; i < 16; i += 5) map->worldToLocal[i] = map->localToParam[i] = 1.0f;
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

void DEKesmireInterface::AddStdShaderNodes() {
  if (msNodeCreationTable.NumItems() > 1) return;
  static const StdRow kRows[] = {
      {&DEKesmireShaderNode_Object::kDecl, "object", DEKesmireShaderNode_Object::Create, 0, 0},
      {&DEKesmireShaderNode_Surface::kDecl, "surface", DEKesmireShaderNode_Surface::Create, 0, 0},
      {&DEKesmireShaderNode_SM3_Surface::kDecl, "sm3surface", DEKesmireShaderNode_SM3_Surface::Create, 0, 0},
      {&DEKesmireShaderNode_Atmosphere::kDecl, "atmosphere", DEKesmireShaderNode_Atmosphere::Create, 0, 0},
      {nullptr, "compound", DEKesmireShaderNode_Compound::Create, 0, 0},
      {nullptr, "compoundOutput", DEKesmireShaderNode_CompoundOutput::Create, 0, 0},
      {&DEKesmireShaderNode_DravoSurface::kDecl, "dravo", DEKesmireShaderNode_DravoSurface::Create, 1, 0},
      {&DEKesmireShaderNode_Clay::kDecl, "clay", DEKesmireShaderNode_Clay::Create, 4, 0x40001},
      {&DEKesmireShaderNode_Diffuse::kDecl, "diffuse", DEKesmireShaderNode_Diffuse::Create, 4, 0x40001},
      {&DEKesmireShaderNode_ProbeLight::kDecl, "probeLight", DEKesmireShaderNode_ProbeLight::Create, 4, 0x40001},
      {&DEKesmireShaderNode_Toon::kDecl, "toon", DEKesmireShaderNode_Toon::Create, 4, 0x40001},
      {&DEKesmireShaderNode_Anisotropic::kDecl, "aniso", DEKesmireShaderNode_Anisotropic::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Phong::kDecl, "phong", DEKesmireShaderNode_Phong::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Glossy::kDecl, "glossy", DEKesmireShaderNode_Glossy::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Blinn::kDecl, "blinn", DEKesmireShaderNode_Blinn::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Specular::kDecl, "specular", DEKesmireShaderNode_Specular::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Skin::kDecl, "skin", DEKesmireShaderNode_Skin::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Skin2::kDecl, "skin2", DEKesmireShaderNode_Skin2::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Velvet::kDecl, "velvet", DEKesmireShaderNode_Velvet::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Hair::kDecl, "hair", DEKesmireShaderNode_Hair::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Frame_Number::kDecl, "frame_number", DEKesmireShaderNode_Frame_Number::Create, 6, 0},
      {&DEKesmireShaderNode_Light::kDecl, "light", DEKesmireShaderNode_Light::Create, 0, 0},
      {&DEKesmireShaderNode_Background::kDecl, "background", DEKesmireShaderNode_Background::Create, 0, 0},
      {&DEDidoviShaderNode_PhysicalSurface::kDecl, "PhysicalSurface", DEDidoviShaderNode_PhysicalSurface::Create, 1, 0},
      {&DEDidoviShaderNode_DidoviSurface::kDecl, "DidoviSurface", DEDidoviShaderNode_DidoviSurface::Create, 1, 0},
      {&DEDidoviShaderNode_Volume::kDecl, "volume", DEDidoviShaderNode_Volume::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Image_Map::kDecl, "image_map", DEKesmireShaderNode_Image_Map::Create, 3, 0},
      {&DEKesmireShaderNode_AmbientOcclusion::kDecl, "ambient_occlusion", DEKesmireShaderNode_AmbientOcclusion::Create, 7, 0},
      {&DEKesmireShaderNode_Gather::kDecl, "gather", DEKesmireShaderNode_Gather::Create, 7, 0},
      {&DEKesmireShaderNode_CustomScatter::kDecl, "custom_scatter", DEKesmireShaderNode_CustomScatter::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Scatter::kDecl, "scatter", DEKesmireShaderNode_Scatter::Create, 4, 0x40003},
      {&DEKesmireShaderNode_FastScatter::kDecl, "fastscatter", DEKesmireShaderNode_FastScatter::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Wave2D::kDecl, "wave2d", DEKesmireShaderNode_Wave2D::Create, 3, 0},
      {&DEKesmireShaderNode_Wave3D::kDecl, "wave3d", DEKesmireShaderNode_Wave3D::Create, 2, 0},
      {&DEKesmireShaderNode_Du::kDecl, "Du", DEKesmireShaderNode_Du::Create, 6, 0},
      {&DEKesmireShaderNode_Dv::kDecl, "Dv", DEKesmireShaderNode_Dv::Create, 6, 0},
      {&DEKesmireShaderNode_dPdu::kDecl, "dPdu", DEKesmireShaderNode_dPdu::Create, 6, 0},
      {&DEKesmireShaderNode_dPdv::kDecl, "dPdv", DEKesmireShaderNode_dPdv::Create, 6, 0},
      {&DEKesmireShaderNode_dNdu::kDecl, "dNdu", DEKesmireShaderNode_dNdu::Create, 6, 0},
      {&DEKesmireShaderNode_dNdv::kDecl, "dNdv", DEKesmireShaderNode_dNdv::Create, 6, 0},
      {&DEKesmireShaderNode_Gamma::kDecl, "gamma", DEKesmireShaderNode_Gamma::Create, 5, 0},
      {&DEKesmireShaderNode_Microfacet::kDecl, "ks_microfacet", DEKesmireShaderNode_Microfacet::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Polygonhair::kDecl, "polygonhair", DEKesmireShaderNode_Polygonhair::Create, 0, 0x40003},
      {&DEKesmireShaderNode_Brick::kDecl, "brick", DEKesmireShaderNode_Brick::Create, 3, 0},
      {&DEKesmireShaderNode_Reflect::kDecl, "reflect", DEKesmireShaderNode_Reflect::Create, 7, 0},
      {&DEKesmireShaderNode_Refract::kDecl, "refract", DEKesmireShaderNode_Refract::Create, 7, 0},
      {&DEKesmireShaderNode_RaytraceFresnel::kDecl, "fresnel", DEKesmireShaderNode_RaytraceFresnel::Create, 7, 0},
      {&DEKesmireShaderNode_Sphere_Map::kDecl, "sphere_map", DEKesmireShaderNode_Sphere_Map::Create, 4, 0x40004},
      {&DEKesmireShaderNode_Weave::kDecl, "weave", DEKesmireShaderNode_Weave::Create, 3, 0},
      {&DEKesmireShaderNode_Simple_Color::kDecl, "simple_color", DEKesmireShaderNode_Simple_Color::Create, 5, 0},
      {&DEKesmireShaderNode_ColorRamp::kDecl, "colorramp", DEKesmireShaderNode_ColorRamp::Create, 5, 0},
      {&DEKesmireShaderNode_Cellular::kDecl, "cellular", DEKesmireShaderNode_Cellular::Create, 2, 0},
      {&DEKesmireShaderNode_Fresnel_Blend::kDecl, "fresnel_blend", DEKesmireShaderNode_Fresnel_Blend::Create, 5, 0},
      {&DEKesmireShaderNode_Blender::kDecl, "blender", DEKesmireShaderNode_Blender::Create, 5, 0},
      {&DEKesmireShaderNode_Edge_Blend::kDecl, "edge_blend", DEKesmireShaderNode_Edge_Blend::Create, 5, 0},
      {&DEKesmireShaderNode_N::kDecl, "N", DEKesmireShaderNode_N::Create, 6, 0},
      {&DEKesmireShaderNode_P::kDecl, "P", DEKesmireShaderNode_P::Create, 6, 0},
      {&DEKesmireShaderNode_Comp::kDecl, "comp", DEKesmireShaderNode_Comp::Create, 5, 0},
      {&DEKesmireShaderNode_Math_Functions::kDecl, "math_functions", DEKesmireShaderNode_Math_Functions::Create, 5, 0},
      {&DEKesmireShaderNode_Fractal_Sum::kDecl, "fractal_sum", DEKesmireShaderNode_Fractal_Sum::Create, 2, 0},
      {&DEKesmireShaderNode_fBm::kDecl, "fbm", DEKesmireShaderNode_fBm::Create, 2, 0},
      {&DEKesmireShaderNode_Turbulence::kDecl, "turbulence", DEKesmireShaderNode_Turbulence::Create, 2, 0},
      {&DEKesmireShaderNode_Noise::kDecl, "noise", DEKesmireShaderNode_Noise::Create, 2, 0},
      {&DEKesmireShaderNode_u_Texture_Coordinate::kDecl, "s", DEKesmireShaderNode_u_Texture_Coordinate::Create, 6, 0},
      {&DEKesmireShaderNode_v_Texture_Coordinate::kDecl, "t", DEKesmireShaderNode_v_Texture_Coordinate::Create, 6, 0},
      {&DEKesmireShaderNode_Color_Math::kDecl, "color_math", DEKesmireShaderNode_Color_Math::Create, 5, 0},
      {&DEKesmireShaderNode_HSV::kDecl, "hsv", DEKesmireShaderNode_HSV::Create, 5, 0},
      {&DEKesmireShaderNode_HSV2::kDecl, "hsv2", DEKesmireShaderNode_HSV2::Create, 5, 0},
      {&DEKesmireShaderNode_User_Defined::kDecl, "user_defined", DEKesmireShaderNode_User_Defined::Create, 5, 0},
      {&DEKesmireShaderNode_Clouds::kDecl, "clouds", DEKesmireShaderNode_Clouds::Create, 2, 0},
      {&DEKesmireShaderNode_Spots::kDecl, "spots", DEKesmireShaderNode_Spots::Create, 2, 0},
      {&DEKesmireShaderNode_Marble::kDecl, "marble", DEKesmireShaderNode_Marble::Create, 2, 0},
      {&DEKesmireShaderNode_Granite::kDecl, "granite", DEKesmireShaderNode_Granite::Create, 2, 0},
      {&DEKesmireShaderNode_Wood::kDecl, "wood", DEKesmireShaderNode_Wood::Create, 2, 0},
      {&DEKesmireShaderNode_Tile::kDecl, "tile", DEKesmireShaderNode_Tile::Create, 3, 0},
  };
  for (const StdRow& row : kRows) {
    BString display(row.name);
    if (row.decl) {
      const DEKesmireKindDecl& d = *row.decl;
      display = DEKesmireLookupName(gXMLStringRes, d.major, d.minor, d.fallback ? 1 : 0, d.fallback, d.internalName,
                                    false);
    }
    auto* descriptor = new DEPluginShaderNode(row.name, display.c_str(), "", 0, row.mainCategory, row.subCategory,
                                              row.create, StdEvaluator(row.name));
    descriptor->fStringRes = gXMLStringRes;
    descriptor->SetExternalPluginName(display.c_str());
    sStdDescriptors.emplace_back(descriptor);
    sStdRows.emplace_back(new DEKesmireNodeCreationTableItem(descriptor));
    msNodeCreationTable.AddItem(sStdRows.back().get());
  }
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
  fKesmire->InitWorld();
  return 0;
}
