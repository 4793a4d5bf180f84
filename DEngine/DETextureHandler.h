#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "BString.h"

class BFile;
class BPixMap;
class DEActor3D;
class DEFigure;
class DEMapInfo;
class DEParser;
class DEScene;
class MEMaterial;

// The registry of the image maps that materials, shader nodes, lights and
// backgrounds name, numbered from 1: each index keeps one texture map record.
// Entry 1 is the placeholder that stands for no map; entries 2 to 6 are the
// toon ramps. Indexes stay valid while the list lives. One handler per
// process (gTextureHandler), used by the thread that reads, prepares and
// renders the scene.
class DETextureHandler {
 public:
  explicit DETextureHandler(DEScene* scene);
  virtual ~DETextureHandler();
  DETextureHandler(const DETextureHandler&) = delete;
  DETextureHandler& operator=(const DETextureHandler&) = delete;

  DEScene* Scene() const { return fScene; }
  void SetScene(DEScene* scene) { fScene = scene; }

  // ---- registry ----
  // Rebuilds the list with the placeholder and the toon ramps.
  void InitializeTextureList();
  virtual void InitMapInfo(DEMapInfo* map, int resolution, const char* name, const char* rootFolder);
  // The index of the entry answering to the name (see GetTextureByName),
  // made when missing; 0 for no name or no list.
  virtual long AddTextureMap(const char* name, const char* rootFolder);
  // Null for index 0 or an index beyond the list.
  virtual DEMapInfo* GetTextureByIndex(unsigned long index);
  virtual DEMapInfo* GetBumpByIndex(unsigned long index);
  // The holder whose record answers to the name, compared without case
  // (the stored file name, or the name's own file name); null when none.
  virtual DEMapInfo** GetTextureByName(const char* name);
  void ClearLookupCache();
  // Exact (case-sensitive) search of the stored file name, the path's file
  // name or its full path; 0 when none.
  int FindTextureIndex(const char* name);
  int FindBumpIndex(const char* name);
  // 0 with the full path, -2 for an entry without record, 0 with an empty
  // path for the placeholder, -1 when not found.
  int FullPathFromName(char* name, char* fullPath);
  long GetIndexByMapInfo(DEMapInfo** holder);
  virtual void SetRes(unsigned long index, int width, int height);
  virtual void SetBumpRes(unsigned long index, int width, int height);
  BPixMap* GetMapPixMap(unsigned long index);
  // Entries, placeholder and toon ramps included.
  long NumImageMaps() const { return fHaveList ? static_cast<long>(fMaps.size()) : 0; }

  // ---- resolution and loading ----
  void SetForceRes(int res);
  int ForceRes() const { return fForceRes; }
  int PreviewRes() const { return fPreviewRes; }
  void SetGLPreviewRes(int res, bool reload, bool force);
  bool NeedsTextureLoad() const { return fNeedsLoad; }
  void SetNeedsTextureLoad() { fNeedsLoad = true; }
  bool ForRender() const { return fForRender; }
  bool PowerOfTwo() const { return fPowerOfTwo; }
  // Marks and loads the textures of the visible scene.
  virtual void LoadTextures(unsigned char, unsigned char);
  virtual void LoadTexturesForRender(unsigned char a, unsigned char b);
  void LoadTextureByIndex(unsigned long index, bool reload, bool previewOnly, bool ignored, bool onlyIfUsed);
  // Has the scanline front end rebuild a chain of materials with textures.
  void LoadMaterialTexture(MEMaterial* material, unsigned char, unsigned char, DEActor3D* actor);
  void MarkAllTexturesUsed(bool used);

  // ---- freeing ----
  void FreeTexture(unsigned long index);
  virtual void FreeTextures();
  virtual void FreeTexturesForRender();
  virtual void FreeUnusedTextures();
  void ClearKesmireIndexes();
  void ClearTextureList();

  // ---- pending files and reloads ----
  void ResolvePendingTextures(bool alsoUnresolved, bool* changed);
  void ReloadMaterialUsingTexture(int index);

  // The texture resolution the handler starts with (0: only the records'
  // own cap applies).
  static int smDefaultTextureResolution;
  // Rebuilds one material's shader trees through the scanline front end
  // (with textures when asked); installed by the front end.
  typedef void (*UpdateMaterialProc)(class DEKesmireInterface* frontEnd, MEMaterial* material, bool withTextures,
                                     DEActor3D* actor);
  static UpdateMaterialProc smUpdateMaterial;

 private:
  friend int markTextureUsed(const char* name, DETextureHandler* handler, bool used);
  // Marking walks.
  void MarkActor(DEActor3D* actor, bool freeing);
  void MarkFigure(DEFigure* figure, bool freeing);
  void MarkMaterials(MEMaterial* first, DEActor3D* actor, bool figureRule);
  void LoadActor(DEActor3D* actor);
  void LoadFigure(DEFigure* figure);
  void ReloadActor(DEActor3D* actor, int index);
  void ReloadFigure(DEFigure* figure, int index);

  DEScene* fScene;
  std::vector<DEMapInfo**> fMaps;  // owned holders; fMaps[0] is index 1
  bool fHaveList = false;
  std::unordered_map<std::string, DEMapInfo**> fLookup;
  int fForceRes = 0;
  int fPreviewRes = 0;
  bool fPowerOfTwo = false;
  bool fNeedsLoad = true;
  bool fForRender = false;
};

// The texture handler of the active scene-engine universe; null when none.
extern DETextureHandler* gTextureHandler;
// Set whenever a map keyword or AddDravoMapFile registered a name.
extern bool gGotGoodTexture;

// Registers a file with the global handler; linear files of a new entry get
// gamma 1 without the scene gamma. 0 for no name.
long AddDravoMapFile(const char* name, bool linear);
// Looks for an image file by its name, then by its file name; the found full
// path goes to found (2048 bytes).
bool FindAnyTextureFile(const char* name, char* found);
int CompDownTexMap(int size, bool powerOfTwo, DEMapInfo* map);
// Marks the record answering to the name used (or not): 0, or -1.
int markTextureUsed(const char* name, DETextureHandler* handler, bool used);

// Scene-file keywords: the "textureInfo" block, the map lines
// ("textureMap", "reflectionMap", "bumpMap", "transparencyMap"; out is a
// slot of one long receiving the index) and one written map line.
void* varnikDocCmd_textureInfoBlock(BFile* file, DEParser* parser, char* keyword, char* itemName, void* out);
void* movieInfoCmd_getMap(BFile* file, DEParser* parser, char* keyword, char* itemName, void* out);
int writeMapInfo(BFile* file, DEMapInfo* map, const char* keyword);
