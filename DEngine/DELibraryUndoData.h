#pragma once

// Undo of content added from a library file: the first read watches which
// actors and figures it creates and names them by tags; undo deletes exactly
// those, redo reads the same file again, which makes objects with the same
// names for the tags to find.

#include <string>

#include "BArray.h"
#include "DEActorDeletionUndoData.h"
#include "DENameTags.h"

class DEActor3D;
class DEFigure;
class DEScene;
class DESceneObject;

class DELibraryActorUndoData : public DEPaletteUndoData {
 public:
  DELibraryActorUndoData();
  DELibraryActorUndoData(DEScene* scene, const char* path);
  virtual ~DELibraryActorUndoData();
  DELibraryActorUndoData(const DELibraryActorUndoData&) = delete;
  DELibraryActorUndoData& operator=(const DELibraryActorUndoData&) = delete;

  void Init();
  void Set(DEScene* scene, const char* path);
  void SetNumActorNameTags(int n);
  void SetNumFigureNameTags(int n);
  void SetActorNameTag(int index, const DEActorNameTag& tag);
  void SetFigureNameTag(int index, const DEFigureNameTag& tag);
  DEActor3D* FindActorAdded(int index);
  DEFigure* FindFigureAdded(int index);
  // The creation hook of the first read.
  static void ObjectCreatedFunc(DESceneObject* object, void* record);
  // Reads the stored library file (the argument is not used); -1 without a
  // scene or a file that cannot be opened.
  virtual int ReadLibraryFile(const char* path);
  // Do and redo.
  virtual void AddActors();
  // Undo: the figures first (last to first), then the actors.
  virtual void RemoveAddedActors();

  const BArray<DEActorNameTag>& ActorTags() const { return fActorTags; }
  const BArray<DEFigureNameTag>& FigureTags() const { return fFigureTags; }
  DEScene* Scene() const { return fScene; }

 protected:
  BArray<DEActorNameTag> fActorTags;
  BArray<DEActor3D*> fAddedActors;
  BArray<DEFigureNameTag> fFigureTags;
  BArray<DEFigure*> fAddedFigures;
  std::string fLibraryFile;
  bool fFirstTime;
};
