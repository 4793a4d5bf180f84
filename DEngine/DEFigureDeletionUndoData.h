#pragma once

// Undo of the deletion of a figure: before the figure goes it is written to
// an undo file of its own, and everything that links other scene objects to
// it is remembered by name: the figure it conforms to, the figures that
// conform to it (with their actor values), the figures attached to it (each
// in a record of its own), the constraint channels aiming at its actors, the
// parent of its root, its palettes, resource file, names and place in the
// scene's figure list.

#include <memory>
#include <string>
#include <vector>

#include "BArray.h"
#include "BString.h"
#include "DEActorDeletionUndoData.h"
#include "DENameTags.h"

class DEActor3D;
class DEActorUndoData;
class DEConstraintParmInfo;
class DEFigure;
class DEFigureUndoData;
class DEReparentActorUndoData;
class DEScene;

// Deletes from the scene every figure attached to the figure, the last of
// the scene's list first. Nothing when either is null.
void DeleteAttachedFigures(DEScene* scene, DEFigure* figure);

class DEFigureDeletionUndoData : public DEPaletteUndoData {
 public:
  DEFigureDeletionUndoData();
  explicit DEFigureDeletionUndoData(DEFigure* figure);
  // Deletes the dependent records and the undo files.
  virtual ~DEFigureDeletionUndoData();
  DEFigureDeletionUndoData(const DEFigureDeletionUndoData&) = delete;
  DEFigureDeletionUndoData& operator=(const DEFigureDeletionUndoData&) = delete;

  void Init();
  void SetFromFigure(DEFigure* figure);
  DEFigure* FindFigure() const;
  // Remembers the links and writes the undo file; withAttached also makes a
  // record (and a file) for every figure attached to the figure.
  void RememberFigure(bool withAttached);
  void RememberResFileInfo();
  void RememberConforming(bool withAttached);
  void RememberConstrainedParms();
  void BuildRememberedFilePath();
  void DeleteFigure(bool withAttached);
  // Reads the undo file back and makes the links again. Nothing is read
  // when the file was not written.
  void RestoreDeletedFigure();
  void RestoreResFileInfo();
  void RestoreConforming();
  void RestoreConstrainedParms();
  void EmptyAttachedDeletionUndoDataList();
  void EmptyConformeeUndoDataList();
  void EmptyConstraintParmInfoList();

  static const char* FileExtension(bool compressed) { return compressed ? "fgz" : "fg2"; }

  const DEFigureNameTag& Tag() const { return fTag; }
  const DEFigureNameTag& ConformTargetTag() const { return fConformTargetTag; }
  const std::string& FilePath() const { return fFilePath; }
  bool FileWritten() const { return fFileWritten; }
  const BArray<DEFigureDeletionUndoData*>& AttachedRecords() const { return fAttached; }
  const BArray<DEFigureUndoData*>& ConformeeRecords() const { return fConformees; }
  const BArray<DEConstraintParmInfo*>& ConstraintRecords() const { return fConstraints; }
  const DEReadingValueOpsUndoData& ReadingValueOps() const { return fReadingOps; }
  DEReparentActorUndoData* ReparentRecord() const { return fReparent; }
  long FigureIndex() const { return fFigureIndex; }
  const BString& FigureName() const { return fName; }
  const BString& FigureInternalName() const { return fInternalName; }

 private:
  void RemoveFile();
  // A new reparent record for the root at its parent and child place.
  void RememberRootPlace(DEActor3D* root);
  // The scene's props parented to actors of the figure: the deletion leaves
  // them without a parent, and the figure's file does not hold them.
  void RememberAttachedProps(DEFigure* figure);
  // The roots of other figures that hang from parts of the figure and stay
  // when it goes (not taken along as attached figures): the deletion hangs
  // them under the universe keeping their world placement, which rewrites
  // their channels; they go back under their parts with the values and keys
  // they had.
  void RememberAttachedRoots(DEFigure* figure, bool withAttached);
  void RestoreAttachedProps();
  void EmptyAttachedPropList();
  // The magnets and waves deforming the deleted parts: the figure's file
  // names the deformer of each part's channel, but the read finds no such
  // prop in that file, so the channels come back bound to none.
  template <class Deleted>
  void RememberDeformerTargets(Deleted deleted);
  void RestoreDeformerTargets(const std::vector<DEFigure*>& read);
  // True when a figure is already remembered by this record or one of its
  // attached records.
  bool Remembers(DEFigure* figure) const;

  DEFigureNameTag fTag;
  DEFigureNameTag fConformTargetTag;
  DEReparentActorUndoData* fReparent;
  BArray<DEFigureDeletionUndoData*> fAttached;
  BArray<DEFigureUndoData*> fConformees;
  BArray<DEConstraintParmInfo*> fConstraints;
  struct AttachedProp {
    DEActorNameTag fProp;
    DEActorNameTag fParent;
    long fChildIndex;  // 1-based
    // For the root of another figure: its values before the deletion.
    std::shared_ptr<DEActorUndoData> fValues;
  };
  std::vector<AttachedProp> fAttachedProps;
  std::vector<DEActorNameTag> fDeformerTargets;
  // The seams between the figure's parts and other actors (the figure's
  // file welds only its own parts to each other).
  DEWeldSeamsUndoData fSeams;
  // Operations of channels outside the deleted figures that read them.
  DEReadingValueOpsUndoData fReadingOps;
  // The names of the operations of the figure's channels, which the file
  // does not keep.
  DEValueOpNamesUndoData fOpNames;
  // The cloth simulators' entries of the figure and of its parts, which
  // they let go of with it and the file does not keep.
  std::vector<DEClothActorLink> fClothLinks;
  std::string fFilePath;
  bool fFileWritten;
  BString fResFileName;
  int16_t fResFileID;
  BString fName;
  BString fInternalName;
  long fFigureIndex;
};
