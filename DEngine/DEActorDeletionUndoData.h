#pragma once

// Undo of the deletion of a prop or light: before the actor goes, it is
// written to an undo file of its own, and everything a re-read file does not
// bring back by itself is remembered by name: its list positions, the props
// and figures parented under it, the constraint channels of other actors aiming at it,
// the helper props of a deformer and the single-skin weights of its figure.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BArray.h"
#include "BString.h"
#include "DEActorDeletionHelpers.h"
#include "DENameTags.h"
#include "DEAnimationLayerManager.h"
#include "DEClothSimulator.h"
#include "DEPaletteBlocks.h"

class DEActor3D;
class DEBulletConstraint;
class DEBulletParticipant;
class DEConstraintParm;
class DEDeformerProp;
class DEFigure;
class DEParmUndoData;
class DEScene;
template <class T>
class BDynamicArray;

// Set while a deletion is being undone.
extern bool gUndoingDelete;

// The folder of undo files: "undo" in the user's private temporary folder,
// made with mode 0700 and accepted only when it is our own real folder.
// Empty when it cannot be had.
std::string UndoCacheDir();
// A fresh path in the undo folder named after the record ("%p", the tail,
// "." and the extension; a counter is added when the name is taken). Empty
// without a folder.
std::string UndoCacheFilePath(const void* record, const char* extension, const char* tail = "");

// Puts a process-wide value back however the scope is left.
template <class T>
class DEUndoRestore {
 public:
  explicit DEUndoRestore(T& v) : fRef(v), fSaved(v) {}
  DEUndoRestore(T& v, T now) : fRef(v), fSaved(v) { v = now; }
  ~DEUndoRestore() { fRef = fSaved; }
  DEUndoRestore(const DEUndoRestore&) = delete;
  DEUndoRestore& operator=(const DEUndoRestore&) = delete;

 private:
  T& fRef;
  T fSaved;
};

// The settings a write of an undo file changes, for the life of the scope:
// library previews and the smart-prop question off, the morph writer set to
// save for undo, the undo write options; compressed output is put back too.
class DEUndoWriteSettings {
 public:
  explicit DEUndoWriteSettings(DEScene* scene);
  ~DEUndoWriteSettings();
  DEUndoWriteSettings(const DEUndoWriteSettings&) = delete;
  DEUndoWriteSettings& operator=(const DEUndoWriteSettings&) = delete;

 private:
  DEScene* fScene;
  bool fPreviews, fAsk;
  int fAnswer;
  bool fCompress;
  DEUndoRestore<bool> fText, fForUndo;
  DEUndoRestore<int64_t> fFlags;
};

// The custom dial palettes and graph palettes of the scene that refer to
// deleted objects (or that an addition brought), as copies the scene hands
// out; they are handed back to it in list order. A scene that keeps no
// palettes hands out none.
class DEPaletteUndoData {
 public:
  explicit DEPaletteUndoData(DEScene* scene);
  ~DEPaletteUndoData();
  DEPaletteUndoData(const DEPaletteUndoData&) = delete;
  DEPaletteUndoData& operator=(const DEPaletteUndoData&) = delete;

  void RememberActorPalettes(DEActor3D* actor);
  void RememberFigurePalettes(DEFigure* figure);
  // The dial palettes from firstDial on and the graph palettes from
  // firstGraph on.
  void RememberAddedPalettes(unsigned long firstDial, unsigned long firstGraph);
  void RemovePalettes();
  void AddPalettes();

  const BArray<CustomDialPaletteData>& DialPalettes() const { return fDialPalettes; }
  const BArray<GraphPaletteIdAndData>& GraphPalettes() const { return fGraphPalettes; }

 protected:
  // Both lists from the scene for the actors.
  void RememberPalettesOf(BDynamicArray<DEActor3D*>* actors);

  BArray<CustomDialPaletteData> fDialPalettes;
  BArray<GraphPaletteIdAndData> fGraphPalettes;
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
  // 1-based place of the channel in its actor's channel list (0: unknown):
  // a rebuilt channel goes back there instead of to the end.
  long fParmIndex;
  // The channel's limits: a rebuilt channel starts with a new one's.
  float fMinValue = 0.0f, fMaxValue = 1.0f;
  unsigned char fUseMin = 1, fUseMax = 1;
  bool fForceLimits = true;
  BArray<DEParmUndoData*> fRecords;

 private:
  // Takes the channel's value and keys on its own curve and on every layer.
  void RememberValues(DEConstraintParm* parm);
};

// Appends a record for each constraint channel of the actor that aims at an
// actor outside the deletion: the reader of an undo file links a target
// only among the file's own actors, so such a channel comes back without
// its target unless it is rebuilt. Targets that are the actor, one of its
// descendants or (with a figure) an actor of that figure are left out.
void AppendOwnConstraints(DEActor3D* actor, DEFigure* figure, BArray<DEConstraintParmInfo*>& list);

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
  // The actor a restore read back; a figure's prop may come back outside it.
  DEActor3D* FindReadBackActor() const;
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
  const DEReadingValueOpsUndoData& ReadingValueOps() const { return fReadingOps; }
  const BArray<DEConstraintParmInfo*>& ConstraintRecords() const { return fConstraints; }
  const BArray<class DEFigureDeletionUndoData*>& FigureRecords() const { return fFigures; }
  const DEActorDeletionUndoDataMagDefInfo& DeformerHelpers() const { return fHelpers; }
  bool HasSkinWeights() const { return fHasSkinWeights; }
  unsigned long ParentChildPosition() const { return fParentChild; }
  unsigned long SceneActorPosition() const { return fSceneActor; }

 private:
  void RemoveFile();
  // The deformers that use a zone prop, which its file does not name.
  void RememberZoneUsers(DEActor3D* actor);
  void RememberPointAtUsers(DEActor3D* actor);
  void RestorePointAtUsers(DEActor3D* actor);
  void RestoreZoneUsers();
  // A control handle lets go of a deleted actor, and the file of a deleted
  // handle names an actor the reader links only among the file's own: the
  // links both ways are remembered by name and made again.
  void RememberHandleLinks(DEActor3D* actor);
  void RestoreHandleLinks(DEActor3D* actor);
  void RememberParticipantPlaces(DEActor3D* actor);
  void RestoreParticipantPlaces(DEActor3D* actor);
  struct ParticipantPlace;
  void AppendParticipantPlaces(DEActor3D* actor, std::vector<ParticipantPlace>& out);
  void RestoreParticipantPlaces(DEActor3D* actor, const std::vector<ParticipantPlace>& list);
  void RememberFittingLinks(DEActor3D* actor);
  void RestoreFittingLinks(DEActor3D* actor);
  // The cloth simulators let go of a deleted actor, and the undo file holds
  // none of them: its cloth and collision entries are remembered, groups
  // and places, and given back.
  void RememberClothLinks(DEActor3D* actor);
  void RestoreClothLinks(DEActor3D* actor);
  // A figure's IK chain lets go of a deleted link or goal, its last link
  // taking the goal's place, and the undo file holds no chain: the chains
  // the actor had a part in are remembered as they stood and made so again.
  void RememberChainRoles(DEActor3D* actor);
  void RestoreChainRoles(DEActor3D* actor);
  // A measurement's glue point lets go of the actor it was glued to when
  // that actor goes, and the undo file holds no measurement: the points
  // glued to the actor (or to a descendant taken with it) are remembered
  // and glued again.
  void RememberGluedPoints(DEActor3D* actor, bool withChildren);
  void RestoreGluedPoints(DEActor3D* actor);
  void RememberPhysicsConstraints(DEActor3D* actor);
  void RestorePhysicsConstraints();
  // Gives c the transform object and other actor its copy names, where c
  // lacks them and they are in the scene.
  void RelinkConstraint(DEBulletConstraint& c, DEBulletConstraint& copy);

  DEActorNameTag fTag;
  // The parent to put the actor back under: the reader links a parent only
  // among the actors of the file itself.
  DEActorNameTag fParentTag;
  unsigned long fParentChild;
  unsigned long fSceneActor;
  unsigned long fFigureActor;
  std::string fFilePath;
  bool fFileWritten;
  // Whether the prop was a smart prop when remembered: the undo file keeps
  // every parented prop under its parent by writing it as a smart one, and
  // neither the live prop nor the one read back may keep that mark.
  bool fWasSmartProp = false;
  // Whether the prop kept its own materials when remembered: the undo file
  // marks every prop it holds as keeping them.
  bool fOwnedMaterials = false;
  // The names of the prop's own materials when remembered: with that mark
  // the read gives it one for each material its mesh names, which a prop
  // showing its figure's materials never had.
  std::vector<std::string> fOwnMaterialNames;
  int fObjectID;
  DEActorDeletionUndoDataMagDefInfo fHelpers;
  // A light's shadow camera is read back with the light but at the end of
  // the scene's list; its places are remembered to put it back.
  DEActorDeletionUndoDataMagDefInfo::HelperInfo fShadowCamera;
  // The scene's standard camera slots a deleted camera held, and whether it
  // was the current camera.
  std::vector<int> fCameraSlots;
  bool fWasCurrentCamera = false;
  std::vector<DEActorNameTag> fZoneUsers;
  // The actors outside the deletion that point at the actor, with the value
  // and keys of their point-at channel on the base curve and on every layer:
  // the channel goes with its target.
  struct PointAtUser {
    DEActorNameTag fTag;
    std::vector<std::shared_ptr<DEParmUndoData>> fChannel;
  };
  std::vector<PointAtUser> fPointAtUsers;
  // The handles that control the actor, and the actor a deleted handle
  // controls (an empty tag when none).
  std::vector<DEActorNameTag> fHandleUsers;
  DEActorNameTag fControlledByHandle;
  // The actor's part in each physics simulation it takes part in, by the
  // simulation's internal name: its place (the undo read appends it at the
  // end) and a copy, for the simulations the undo file does not carry (it
  // carries the current one only).
  struct ParticipantPlace {
    std::string fSimulation;
    long fIndex;
    std::unique_ptr<DEBulletParticipant> fCopy;
  };
  std::vector<ParticipantPlace> fParticipantPlaces;
  // The fitting sessions the actor was source (0) or target (1) of, by the
  // session's internal name: the session lets go of a deleted prop.
  std::vector<std::pair<std::string, int>> fFittingLinks;
  std::vector<DEClothActorLink> fClothLinks;
  // A chain the actor was a link or the goal of: the figure, the chain's
  // internal name, its links in order (fSelf marking the actor's own) with
  // their weights, and its goal with the goal's IK and non-IK parents.
  struct ChainLinkRef {
    DEActorNameTag fTag;
    bool fSelf = false;
    float fWeight = 1.0f;
  };
  struct ChainRole {
    DEFigureNameTag fFigure;
    std::string fChain;
    std::vector<ChainLinkRef> fLinks;
    bool fSelfGoal = false;
    DEActorNameTag fGoal, fIKParent, fNonInkyParent;
  };
  std::vector<ChainRole> fChainRoles;
  // A glue point of a measurement (by the measurement's internal name and
  // the point's place in it) and the actor it was glued to.
  struct GluedPoint {
    std::string fMeasurement;
    long fIndex = 0;
    bool fSelf = false;
    DEActorNameTag fTag;
  };
  std::vector<GluedPoint> fGluedPoints;
  // The seams of the actor and of a descendant taken with it.
  DEWeldSeamsUndoData fSeams;
  // Operations of channels outside the deleted actors that read them.
  DEReadingValueOpsUndoData fReadingOps;
  DEValueOpNamesUndoData fOpNames;
  // Physics constraints of other bodies that link the actor (as their other
  // or transform actor): they go with the actor, and come back from these
  // copies, which name their objects by tags.
  struct PhysicsConstraintCopy {
    std::string fSimulation;
    DEActorNameTag fOwner;
    long fIndex;
    std::unique_ptr<DEBulletConstraint> fCopy;
    // The value and keys of the constraint's strength channel, which goes
    // with the constraint, on the base curve and on every layer.
    std::vector<std::shared_ptr<DEParmUndoData>> fStrength;
  };
  std::vector<PhysicsConstraintCopy> fPhysicsConstraints;
  // Deleting a deformer's base prop deletes the deformer too; this record of
  // the deformer brings it back after the base.
  std::unique_ptr<DEActorDeletionUndoData> fDeformerRecord;
  DEActorFigureSkinWeightsUndoData fSkinWeights;
  bool fHasSkinWeights;
  BArray<DEActorDeletionUndoData*> fChildren;
  // The children that stay when the actor goes alone: the deletion hangs
  // them under its parent keeping their world placement, which rewrites
  // their channels. They go back under the actor with the values and keys
  // they had.
  struct KeptChild {
    DEActorNameTag fChild;
    long fChildIndex;  // 1-based
    std::shared_ptr<class DEActorUndoData> fValues;
  };
  std::vector<KeptChild> fKeptChildren;
  void RememberKeptChildren(DEActor3D* actor);
  void RestoreKeptChildren(DEActor3D* actor);
  // One record per figure one of whose body parts is parented under the
  // actor.
  BArray<class DEFigureDeletionUndoData*> fFigures;
  BArray<DEConstraintParmInfo*> fConstraints;
};
