#include "DETextureHandler.h"

#include <cstring>

#include "BPath.h"
#include "BPixMap.h"
#include "DEMapInfo.h"
#include "DEUniverse.h"
#include "XMLStringRes.h"

DETextureHandler* gTextureHandler = nullptr;

DEMapInfo::~DEMapInfo() { FreeTexture(); }

void DEMapInfo::Init(int resolution, const char* name, const char* rootFolder) {
  FreeTexture();
  fName = name ? name : "";
  fResolution = resolution;
  fMissing = false;
  fMaxX = fMaxY = 0;
  if (fName.empty()) {
    fFullPath = "";
    return;
  }
  BPath path(fName.c_str(), BPath::kDetectPath, rootFolder && *rootFolder ? rootFolder : nullptr);
  fFullPath = path.GetFullPath();
}

void DEMapInfo::SetPixMap(BPixMap* pixMap) {
  if (pixMap == fPixMap) return;
  delete fPixMap;
  fPixMap = pixMap;
}

void DEMapInfo::FreeTexture() {
  delete fPixMap;
  fPixMap = nullptr;
}

DETextureHandler::DETextureHandler(DEScene* scene) : fScene(scene) { InitializeTextureList(); }

DETextureHandler::~DETextureHandler() {
  ClearTextureList();
  if (gTextureHandler == this) gTextureHandler = nullptr;
}

void DETextureHandler::ClearTextureList() {
  FreeTextures();
  for (DEMapInfo* map : fMaps) delete map;
  fMaps.clear();
}

void DETextureHandler::InitializeTextureList() {
  ClearTextureList();
  const BString placeholder = XMLStringResGetLocStr(1029, 4, "NO_MAP");
  AddTextureMap(placeholder.c_str(), nullptr);
  if (!fMaps.empty()) fMaps[0]->SetMissing();
  const char* root = DravoContentRootPath();
  static const char* const kToon[] = {"Runtime\\textures\\toon\\toon1.png", "Runtime\\textures\\toon\\toon2.png",
                                      "Runtime\\textures\\toon\\toon3.png", "Runtime\\textures\\toon\\toon4.png",
                                      "Runtime\\textures\\toon\\toon5.png"};
  for (const char* name : kToon) {
    DEMapInfo* map = new DEMapInfo();
    map->Init(fForceRes, name, nullptr);
    BPath path(name, BPath::kWindowsPath, root && *root ? root : nullptr);
    map->SetFullPath(path.GetFullPath());
    fMaps.push_back(map);
  }
}

long DETextureHandler::AddTextureMap(const char* name, const char* rootFolder) {
  if (!name) return 0;
  for (size_t i = 0; i < fMaps.size(); ++i)
    if (strcmp(fMaps[i]->FileName(), name) == 0) return static_cast<long>(i) + 1;
  DEMapInfo* map = new DEMapInfo();
  map->Init(fForceRes, name, rootFolder);
  fMaps.push_back(map);
  return static_cast<long>(fMaps.size());
}

DEMapInfo* DETextureHandler::GetTextureByIndex(unsigned long index) {
  if (index == 0 || index > fMaps.size()) return nullptr;
  return fMaps[index - 1];
}

DEMapInfo* DETextureHandler::GetBumpByIndex(unsigned long index) { return GetTextureByIndex(index); }

void DETextureHandler::SetForceRes(int resolution) {
  if (resolution != fForceRes && resolution != fPreviewRes) FreeTextures();
  fForceRes = resolution;
}

void DETextureHandler::FreeTextures() {
  fNeedsLoad = true;
  for (size_t i = fMaps.size(); i-- > 0;) fMaps[i]->FreeTexture();
}

void DETextureHandler::ResolvePendingTextures(bool, bool* changed) {
  if (changed) *changed = false;
}

void DETextureHandler::LoadMaterialTexture(MEMaterial*, unsigned char, unsigned char, DEActor3D*) {}
