#pragma once

// Undo of the deletion of a prop or light: before the actor goes, it is
// written to an undo file of its own, and everything a re-read file does not
// bring back by itself is remembered by name: its list positions, the props
// parented under it, the constraint channels of other actors aiming at it,
// the helper props of a deformer and the single-skin weights of its figure.

#include <string>

#include "BArray.h"
#include "BString.h"
#include "DEActorDeletionHelpers.h"
#include "DENameTags.h"

class DEActor3D;
class DEConstraintParm;
class DEDeformerProp;
class DEFigure;
class DEParmUndoData;
class DEScene;

// Set while a deletion is being undone.
extern bool gUndoingDelete;

// The folder of undo files: "undo" in the user's private temporary folder,
// made with mode 0700 and accepted only when it is our own real folder.
// Empty when it cannot be had.
std::string UndoCacheDir();
// A fresh path in the undo folder named after the record ("%p." plus the
// extension; a counter is added when the name is taken). Empty without a
// folder.
std::string UndoCacheFilePath(const void* record, const char* extension);

// The scene of a record that remembers palettes of deleted objects. The
// scene here keeps no custom dial or graph palettes, so there is nothing to
// collect, delete or add back.
class DEPaletteUndoData {
 public:
  explicit DEPaletteUndoData(DEScene* scene) : fScene(scene) {}
  void RemovePalettes() {}
  void AddPalettes() {}

 protected:
  DEScene* fScene;
};

// One constraint channel of another actor that aims at a deleted actor,
// rebuilt with its names, value and keys on every layer when the target
// comes back.
class DEConstraintParmInfo {
 public:
  explicit DEConstraintParmInfo(DEConstraintParm* parm);
  ~DEConstraintParmInfo();
  DEConstraintParmInfo(const DEConstraintParmInfo&) = delete;
  DEConstraintParmInfo& operator=(const DEConstraintParmInfo&) = delete;

  void AddConstraint();
  DEActor3D* FindConstrainedActor() const;
  DEActor3D* FindTargetActor() const;

  DEScene* fScene;
  DEActorNameTag fConstrained;
  DEActorNameTag fTarget;
  BString fName;
  BString fInternalName;
  BArray<DEParmUndoData*> fRecords;
};

class DEActorDeletionUndoData : public DEPaletteUndoData {
 public:
  DEActorDeletionUndoData();
  explicit DEActorDeletionUndoData(DEActor3D* actor);
  // Deletes the child and constraint records and the undo file.
  virtual ~DEActorDeletionUndoData();
  DEActorDeletionUndoData(const DEActorDeletionUndoData&) = delete;
  DEActorDeletionUndoData& operator=(const DEActorDeletionUndoData&) = delete;

  void Init();
  void SetFromActor(DEActor3D* actor);
  DEActor3D* FindActor() const;
  DEFigure* FindActorsFigure() const;
  void BuildRememberedFilePath();
  // Writes the undo file and remembers children (withChildren), constraints,
  // deformer helpers and skin weights.
  void Remember(bool withChildren);
  void RememberChildren();
  void RememberConstrainedParms();
  void RememberMagnetDeformerInfo(DEDeformerProp* deformer);
  void RememberFigureSkinWeights();
  void DeleteActor(bool deleteFlag, bool withChildren);
  // Reads the undo file back and restores positions, children, constraints,
  // skin weights. Nothing is read when the file was not written.
  void RestoreDeletedActor();
  void RestoreChildren();
  void RestoreConstrainedParms();
  void RestoreMagnetDeformerInfo(DEDeformerProp* deformer);
  void RestoreFigureSkinWeights();
  void EmptyChildrenDeletionUndoDataList();
  void EmptyConstraintParmInfoList();

  // The four-character type code and the extension of the undo file.
  static unsigned PropFileType(bool compressed) { return compressed ? 0x7072325Au : 0x70723254u; }
  static const char* FileExtension(bool light, bool compressed) {
    return light ? (compressed ? "liz" : "li2") : (compressed ? "prz" : "pr2");
  }

  const DEActorNameTag& Tag() const { return fTag; }
  const std::string& FilePath() const { return fFilePath; }
  bool FileWritten() const { return fFileWritten; }
  int ObjectID() const { return fObjectID; }
  const BArray<DEActorDeletionUndoData*>& ChildRecords() const { return fChildren; }
  const BArray<DEConstraintParmInfo*>& ConstraintRecords() const { return fConstraints; }
  const DEActorDeletionUndoDataMagDefInfo& DeformerHelpers() const { return fHelpers; }
  bool HasSkinWeights() const { return fHasSkinWeights; }
  unsigned long ParentChildPosition() const { return fParentChild; }
  unsigned long SceneActorPosition() const { return fSceneActor; }

 private:
  void RemoveFile();

  DEActorNameTag fTag;
  // The parent to put the actor back under: the reader links a parent only
  // among the actors of the file itself.
  DEActorNameTag fParentTag;
  unsigned long fParentChild;
  unsigned long fSceneActor;
  unsigned long fFigureActor;
  std::string fFilePath;
  bool fFileWritten;
  int fObjectID;
  DEActorDeletionUndoDataMagDefInfo fHelpers;
  DEActorFigureSkinWeightsUndoData fSkinWeights;
  bool fHasSkinWeights;
  BArray<DEActorDeletionUndoData*> fChildren;
  BArray<DEConstraintParmInfo*> fConstraints;
};
