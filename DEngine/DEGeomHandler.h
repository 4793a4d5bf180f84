#pragma once

#include <cstdint>
#include <string>

#include "BString.h"
#include "BVoidPtrArray.h"
#include "GEOM_OBJ.h"

class GEOM;
class DEFigure;

// One cached mesh with its use count and where it came from.
class DEGeomItem {
 public:
  DEGeomItem();
  // Frees the mesh through the current cache (directly without one).
  ~DEGeomItem();
  DEGeomItem(const DEGeomItem&) = delete;
  DEGeomItem& operator=(const DEGeomItem&) = delete;

  // The mesh is marked shared exactly while two or more users hold it.
  void IncrementUse();
  void DecrementUse();
  bool MatchesNameAndPath(const char* name, const char* fileName, int64_t volume, int64_t folder) const;
  bool MatchesPath(const char* fileName, int64_t volume, int64_t folder) const;

  GEOM* geom;
  int32_t useCount;
  int64_t resType;
  int16_t resID;
  // Whole, however long: a name cut short would no longer match the one
  // asked for.
  std::string name;
  int64_t volume;
  int64_t folder;
  std::string fileName;
  int64_t figureID;
  BString foundPath;
};

// The geometry cache: meshes loaded from geometry files, shared by every
// actor and figure that uses them. A figure's OBJ file is kept whole under
// "_FULL_BODY_" and body parts are cut from it by group on first use.
class DEGeomHandler {
 public:
  DEGeomHandler();
  ~DEGeomHandler();
  DEGeomHandler(const DEGeomHandler&) = delete;
  DEGeomHandler& operator=(const DEGeomHandler&) = delete;

  int AddGeom(GEOM* geom, const char* name, int64_t resType, int16_t resID, int64_t volume);
  int AddFileGeom(GEOM* geom, const char* name, int64_t volume, int64_t folder, const char* fileName,
                  int64_t figureID);
  GEOM* FindGeomByNameAndType(const char* name, int64_t resType, int16_t resID, bool loadIfMissing, bool addUse,
                              const char* fileName, int64_t volume, int64_t folder);
  DEGeomItem* LoadBodyPartGeom(const char* name, const char* fileName, bool keepUse);
  // 1 read (or already cached); 1 also when the file is missing but its
  // marker mesh stands in for it (reported missing through *missing); 0
  // when not even the marker could be made.
  int LoadFigureGeomsFromObjFile(const char* fileName, bool keepUse, bool* missing = nullptr);
  int LoadOneGeomFromObjFile(const char* fileName, bool keepUse);
  int LoadFigureGeomsFromDVXFile(int64_t volume, int64_t folder, const char* fileName, bool keepUse);
  int IncrementUseOfGeom(GEOM* geom);
  int DecrementUseOfGeom(GEOM* geom);
  bool IsManagedGeom(GEOM* geom);
  void DeleteGeom(GEOM* geom);
  void PurgeUnused();
  void IncrementUseOfFigure(int64_t figureID);
  void DecrementUseOfFigure(int64_t figureID);
  // Gives back a figure's use of its full-body mesh only; its body parts'
  // meshes are counted per actor holding them.
  void DecrementUseOfFullBody(int64_t figureID);
  DEGeomItem* ItemByFigureID(int64_t figureID);
  int64_t FindFigureID(DEFigure* figure);
  bool FileLoaded(int64_t volume, int64_t folder, const char* fileName);
  bool ResLoaded(int64_t resType, int16_t resID);

  int32_t ItemCount() const { return fItemCount; }
  DEGeomItem* ItemAt(long i) const { return static_cast<DEGeomItem*>(fItems.GetAt(static_cast<int>(i))); }
  DEGeomItem* FindItemByGeom(GEOM* geom) const;

 private:
  DEGeomItem* FindByNameAndType(const char* name, int64_t resType, int16_t resID, int64_t volume, int64_t folder,
                                const char* fileName) const;
  DEGeomItem* FindByFile(const char* fileName, int64_t volume, int64_t folder) const;
  void RemoveItem(DEGeomItem* item);
  // Whether another item of the cache comes from the file of item.
  bool OtherItemOfFile(const DEGeomItem* item) const;

  int32_t fItemCount;
  BVoidPtrArray fItems;
};

// The cache of the active scene universe, or null.
extern DEGeomHandler* gGeomHandler;
extern int64_t gCurGeomHandlerFigureID;
extern int16_t gDefaultVolumeRefNum;
extern int64_t gDefaultDirID;
extern float gGeomHandlerOffset[3];

// A hook that may rewrite the OBJ name a scene asks for before it is looked
// up. Its result is checked like any other name from scene content.
typedef void (*DEWavefrontTranslationProc)(BString& name, void* data);
extern DEWavefrontTranslationProc gReadWavefrontFileTranslation;
extern void* gReadWavefrontFileTranslationData;

// The scene's own folder: OBJ files beside the scene may be read.
void DESetSceneFolderForGeometry(const char* folder);

// While it lives, the scene's folder stays what it was when it began: a read
// of a file the program wrote for the scene itself (an undo file in the
// temporary folder) takes the OBJ files the scene's own read could take,
// from the scene's folder, instead of those beside the file read. Every
// other read sets the folder to its own file's, as before.
class DEKeepSceneFolderForGeometry {
 public:
  DEKeepSceneFolderForGeometry();
  ~DEKeepSceneFolderForGeometry();
  DEKeepSceneFolderForGeometry(const DEKeepSceneFolderForGeometry&) = delete;
  DEKeepSceneFolderForGeometry& operator=(const DEKeepSceneFolderForGeometry&) = delete;

 private:
  std::string fFolder;
};

// Finds an OBJ file through the content search paths and reads it. Names
// that lead outside the content roots, the application folder and the
// scene's folder are refused and logged, like a missing file. Null when the
// file is missing or unreadable; foundPath gets the path found.
// Finds a file named by scene content: an absolute name as it is, a relative
// one beside the scene, in the content roots or the application folder. True,
// with the real path, only for an existing file inside those folders.
bool DEFindAllowedContentFile(const char* name, BString& found);
// Whether the name, looked for where DEFindAllowedContentFile looks, is a
// folder inside those folders (which no file search takes), so that the
// user can be told so rather than that it is missing.
bool DENamesContentFolder(const char* name);
// A relative name of scene content (a file search type) as the file beside
// the scene being read, looked at after the content roots and before the rest
// of the file search, which remembers where it found names for earlier
// scenes. True, with the path, only for an existing file there that no
// content root holds.
bool DEFindBesideScene(const char* name, unsigned int fileType, BString& found);
// The image file a texture name refers to, found like the scene's other
// content files (beside the scene, in the content roots or the application
// folder, an absolute name only inside those), else by its file name there;
// empty when there is none.
BString DEResolveTextureFile(class DEScene* scene, const char* name);
// As DEResolveTextureFile, telling the user (once per name) when the scene
// names a texture that is not there or a file that is not an image the
// system reads; the user hears the name as the scene writes it (shownName,
// when given). Empty when the texture cannot be used.
BString DEResolveUsableTexture(class DEScene* scene, const char* name, const char* shownName = nullptr);
// What a texture name of the scene stands for: nothing (empty or "NO_MAP"),
// a file that may be read (found), a file the content search finds
// elsewhere (left to the texture handler, nothing told), no file (told),
// or a file that is not an image (told).
enum { kTextureNone, kTextureUsable, kTextureElsewhere, kTextureMissing, kTextureNotImage };
int DETextureState(class DEScene* scene, const char* name, const char* shownName, BString* found);
// Tells the user of a problem with the scene (DravoWarnUser) once per run,
// however many materials and frames meet it.
void DEWarnUserOnce(const char* text);
// A texture file the image layer can decode.
bool DEImageFileReadable(const char* path);
// As DEImageFileReadable, telling the user (once) of a file that is not an
// image, by shownName (the name the scene gives it).
bool DETextureReadable(const char* path, const char* shownName);
// What a read of an OBJ file found wrong: why no mesh came (empty when one
// did), how many faces it left out because a corner names no vertex of the
// file, and whether the mesh it made holds no polygon at all.
struct DEObjReadNotes {
  BString problem;
  long droppedFaces = 0;
  bool empty = false;
};
GEOM* Dravo_FindAndReadWavefront(const char* fileName, GEOM_ProgressProc progress, BString* foundPath,
                                 DEObjReadNotes* notes = nullptr);
// The file an OBJ name of the scene stands for, looked up as
// Dravo_FindAndReadWavefront looks it up (beside the scene, then through the
// content search), without reading it. True, with the path, only for a file
// the scene may read; otherwise problem (when given) says why.
bool DEFindGeometryFile(const char* fileName, BString& found, BString* problem = nullptr);
// Tells the user what notes say about the OBJ file the scene names as
// fileName (nothing when the read went well).
void DEWarnObjRead(const char* fileName, const DEObjReadNotes& notes);
