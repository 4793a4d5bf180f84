#pragma once

#include <vector>

class DEActor3D;
class DEMapInfo;
class DEScene;
class MEMaterial;

// The registry of a scene's texture maps, numbered from 1. Entry 1 is the
// placeholder that stands for no map; entries 2 to 6 are the toon ramps.
// Indexes stay valid while the list lives.
class DETextureHandler {
 public:
  explicit DETextureHandler(DEScene* scene);
  virtual ~DETextureHandler();
  DETextureHandler(const DETextureHandler&) = delete;
  DETextureHandler& operator=(const DETextureHandler&) = delete;

  DEScene* Scene() const { return fScene; }
  void SetScene(DEScene* scene) { fScene = scene; }

  // Rebuilds the list with the placeholder and the toon ramps.
  void InitializeTextureList();
  // The index of the entry of that name, made when missing; 0 for no name.
  virtual long AddTextureMap(const char* name, const char* rootFolder);
  // Null for index 0 or an index beyond the list.
  virtual DEMapInfo* GetTextureByIndex(unsigned long index);
  virtual DEMapInfo* GetBumpByIndex(unsigned long index);
  // Entries, placeholder and toon ramps included.
  long NumImageMaps() const { return static_cast<long>(fMaps.size()); }

  // Textures load at this many pixels per side (0 or less: no limit of
  // their own). A new value frees the loaded textures first.
  void SetForceRes(int resolution);
  int ForceRes() const { return fForceRes; }
  // Frees the pixels of every entry and asks for a new load.
  virtual void FreeTextures();
  bool NeedsTextureLoad() const { return fNeedsLoad; }
  // Looks again for the files that were missing when the scene was read.
  // Files are looked up when they load, so nothing is pending here.
  void ResolvePendingTextures(bool alsoUnresolved, bool* changed);
  // Asks for the textures of a chain of materials; they load with the
  // render that uses them.
  void LoadMaterialTexture(MEMaterial* material, unsigned char, unsigned char, DEActor3D* actor);

 private:
  void ClearTextureList();

  DEScene* fScene;
  std::vector<DEMapInfo*> fMaps;  // owned; fMaps[0] is index 1
  int fForceRes = 0;
  int fPreviewRes = 0;
  bool fNeedsLoad = true;
};

// The texture handler of the active scene-engine universe; null when none.
extern DETextureHandler* gTextureHandler;
