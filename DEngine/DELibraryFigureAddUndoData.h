#pragma once

// Undo of figures added from a figure library file: the read is watched for
// the figures (and, in setup mode, the actors) it makes, which are named by
// tags; undo deletes them, redo reads the file again. In setup mode the new
// figure replaces the setup figure: the setup actor leaves the old figure,
// the old figure is remembered in a figure deletion record and deleted, and
// the new figure takes its internal name and figure number.

#include <string>

#include "BArray.h"
#include "DEFigureDeletionUndoData.h"
#include "DENameTags.h"

class DEActor3D;
class DEFigure;
class DEParm;
class DEReparentActorUndoData;
class DEScene;
class DESceneObject;

// Options a setup-mode figure read is given. The reader of this program
// does not look at them; the add record consults the actor list only.
struct DESetupReadFigureOptions {
  DESetupReadFigureOptions() : fActors(8, 4), fFlagA(false), fFlagB(false), fParms(8, 4), fFlagC(false), fFlagD(true), fFlagE(false) {}
  BArray<DEActor3D*> fActors;
  bool fFlagA;
  bool fFlagB;
  BArray<DEParm*> fParms;
  bool fFlagC;
  bool fFlagD;
  bool fFlagE;
};

class DELibraryFigureAddUndoData : public DEPaletteUndoData {
 public:
  DELibraryFigureAddUndoData();
  DELibraryFigureAddUndoData(DEScene* scene, const char* path, bool setupMode);
  virtual ~DELibraryFigureAddUndoData();
  DELibraryFigureAddUndoData(const DELibraryFigureAddUndoData&) = delete;
  DELibraryFigureAddUndoData& operator=(const DELibraryFigureAddUndoData&) = delete;

  void Set(DEScene* scene, const char* path, bool setupMode);
  void Init();
  // Index checks: out of range changes nothing (and finds nothing).
  void SetFigureNameTag(int i, const DEFigureNameTag& tag);
  void SetActorNameTag(int i, const DEActorNameTag& tag);
  DEFigure* FindFigureAdded(int i);
  DEActor3D* FindActorAdded(int i);
  // The object-created hook of a read.
  static void ObjectCreatedFunc(DESceneObject* object, void* record);
  // The setup actor leaves its figure for "UNIVERSE" with materials of its
  // own; the setup figure is remembered and deleted.
  void PrepareForSetupModeAdd();
  // Do and redo: reads the file and records what it added; 0 on success.
  int AddFigures(bool flag);
  // Undo: deletes what the last read added, last first.
  void RemoveAddedFigures();

  const BArray<DEFigureNameTag>& FigureTags() const { return fFigureTags; }
  const BArray<DEActorNameTag>& ActorTags() const { return fActorTags; }
  DEFigureDeletionUndoData& ReplacedFigure() { return fReplaced; }
  const DEFigureNameTag& SetupFigureTag() const { return fSetupFigureTag; }
  DEScene* Scene() const { return fScene; }

 private:
  BArray<DEFigureNameTag> fFigureTags;
  BArray<DEActorNameTag> fActorTags;
  std::string fPath;
  bool fSetup;
  DEFigureNameTag fSetupFigureTag;
  bool fFirstRead;
  BArray<DEFigure*> fCreatedFigures;
  BArray<DEActor3D*> fCreatedActors;
  DESetupReadFigureOptions fOptions;
  DEActor3D* fSetupActor;
  DEReparentActorUndoData* fSetupActorReparent;
  DEFigure* fSetupFigure;
  DEFigureDeletionUndoData fReplaced;
};
