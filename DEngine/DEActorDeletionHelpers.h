#pragma once

// What the deletion records need to put a deleted actor back exactly where
// it was: its positions in the lists that hold it, the helper props of a
// deformer, and the single-skin weights of its figure by bone name.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "BArray.h"
#include "DENameTags.h"

class DEActor3D;
class DEDeformerProp;
class DEFigure;
class DEScene;
class DEValueOperation;
namespace Ostrand {
class SkinWeights;
}

// Positions are 1-based (0: not in that list); all bits set (-1) means not
// remembered. Outputs given are set to -1 first.
void RememberActorNameTagAndIndices(DEActor3D* actor, DEActorNameTag* tag, unsigned long* parentChild,
                                    unsigned long* sceneActor, unsigned long* figureActor);
// Each moves the actor to position n of its list when 1 <= n <= count.
void RestoreActorParentChildIndex(DEActor3D* actor, unsigned long n);
void RestoreActorSceneActorIndex(DEActor3D* actor, unsigned long n);
void RestoreActorFigureActorIndex(DEActor3D* actor, unsigned long n);
void RestoreActorIndices(DEActor3D* actor, unsigned long parentChild, unsigned long sceneActor,
                         unsigned long figureActor);
// Hangs actor under parent again where a deletion had taken it away:
// keeping its local transform and its own figure, at position n of the
// parent's children (as RestoreActorParentChildIndex). False, with nothing
// done, when it already hangs there or parent is the actor or lies below it.
bool HangActorBackUnder(DEActor3D* actor, DEActor3D* parent, unsigned long n);

// Value operations of channels that stay in the scene and read channels of
// actors that are being deleted. The deletion takes them along (an operation
// never outlives its source) and the undo files hold only the deleted
// objects, so the operations are kept here as unbound copies and bound again
// to the channels that come back.
class DEReadingValueOpsUndoData {
 public:
  DEReadingValueOpsUndoData() = default;
  DEReadingValueOpsUndoData(const DEReadingValueOpsUndoData&) = delete;
  DEReadingValueOpsUndoData& operator=(const DEReadingValueOpsUndoData&) = delete;
  ~DEReadingValueOpsUndoData() { Clear(); }
  // Every operation whose source channel's actor is one for which `gone` is
  // true, held by a channel whose actor is not, replacing earlier copies.
  void Remember(DEScene* scene, const std::function<bool(DEActor3D*)>& gone);
  // Each copy goes back to its channel, reading the channel of its source
  // again, at its place among the channel's operations. A channel that holds
  // such an operation already, or a channel that is gone, is left alone.
  void Restore() const;
  void Clear();
  long Count() const { return static_cast<long>(fEntries.size()); }

 private:
  struct Entry {
    DEParmNameTag fOwner;
    DEParmNameTag fSource;
    BString fName;
    long fPlace;  // 1-based among the owner's operations
    DEValueOperation* fCopy;
  };
  DEScene* fScene = nullptr;
  std::vector<Entry> fEntries;
};

// The names of the value operations that the channels of actors hold, in
// list order. An undo file keeps a channel's operations but not their
// names, so the read gives them fresh ones, and records that find an
// operation by its name (the undo of a dependency edit) would find nothing.
// Restore names them again wherever a channel of the same name holds
// operations of the same kinds in the same order.
class DEValueOpNamesUndoData {
 public:
  void Remember(DEScene* scene, const std::vector<DEActor3D*>& actors);
  void Restore() const;

 private:
  struct Entry {
    DEParmNameTag fOwner;
    std::vector<int> fKinds;
    std::vector<BString> fNames;
  };
  DEScene* fScene = nullptr;
  std::vector<Entry> fEntries;
};

// The seams of actors that are being deleted: their own weld goals and the
// other actors' welds to them. The deletion drops every weld to an actor
// that goes, and an undo file holds only the deleted objects (a figure
// block's weld lines naming an actor outside the file weld nothing), so each
// seam is kept here with its vertex pairs and welded again.
class DEWeldSeamsUndoData {
 public:
  // Every seam of the scene's actors whose welded actor or goal is one for
  // which `gone` is true, replacing what was kept before; self stands for
  // the deleted actor under whatever name it comes back.
  void Remember(DEScene* scene, DEActor3D* self, const std::function<bool(DEActor3D*)>& gone);
  // Welds each seam again whose two actors are there, self being the actor
  // that came back; a seam welded anew in between is left as it is.
  void Restore(DEActor3D* self) const;
  long Count() const { return static_cast<long>(fSeams.size()); }

 private:
  struct Seam {
    bool fWelderSelf = false, fGoalSelf = false;
    DEActorNameTag fWelder, fGoal;
    std::map<long, long> fPairs;
  };
  DEScene* fScene = nullptr;
  std::vector<Seam> fSeams;
};

// The child places of the scene's actors before an undo read: a read may
// link actors its file names again (the deformers of a prop) under the
// same parent, which moves them to the end of its children. Restore puts
// every actor still under its remembered parent back at its place, the
// lowest place first, so that no later move shifts one already placed.
class DEActorChildPlaces {
 public:
  void Remember(DEScene* scene);
  void Restore() const;

 private:
  struct Place {
    DEActor3D* fActor;
    DEActor3D* fParent;
    long fIndex;  // 1-based
  };
  DEScene* fScene = nullptr;
  std::vector<Place> fPlaces;
};

// The base prop (entry 0) and the zone props (entries 1 onward) of a magnet
// or wave deformer, by tag and list positions.
class DEActorDeletionUndoDataMagDefInfo {
 public:
  struct HelperInfo {
    DEActorNameTag fTag;
    unsigned long fParentChild = static_cast<unsigned long>(-1);
    unsigned long fSceneActor = static_cast<unsigned long>(-1);
    unsigned long fFigureActor = static_cast<unsigned long>(-1);
  };

  DEActorDeletionUndoDataMagDefInfo() : fHelpers(8, 4) {}
  virtual ~DEActorDeletionUndoDataMagDefInfo() {}

  // One more entry in use; the list grows when full.
  void AppendHelperObj();
  void Remember(DEDeformerProp* deformer);
  // Moves every helper that is found again in the scene back to its places.
  void Restore(DEScene* scene);
  // The same with the deformer itself put back at its places too: all moves
  // go from the lowest remembered scene place up, so that no later move
  // shifts a prop already put in its place.
  void Restore(DEScene* scene, DEActor3D* deformer, unsigned long parentChild, unsigned long sceneActor,
               unsigned long figureActor);

  BArray<HelperInfo> fHelpers;
};

// A figure's single-skin weights with its bones named by tags.
class DEActorFigureSkinWeightsUndoData {
 public:
  typedef std::vector<std::pair<int32_t, float>> VertexWeights;

  void Set(DEFigure* figure);
  // New skin weights for the figure from the record (the caller owns them).
  // Bones that are not found again are left out; the weights are renumbered
  // to the bones kept, a vertex's weights on a lost bone are dropped and the
  // rest scaled to sum 1.
  Ostrand::SkinWeights* Get(DEFigure* figure) const;
  // Empties the record before a fresh fill.
  void Clear();

  std::vector<VertexWeights> fWeights;
  std::vector<DEActorNameTag> fBoneTags;
  DEFigureNameTag fFigureTag;
};
