#pragma once

#include "BDependentProvider.h"
#include "BString.h"
#include "DENameTags.h"

class DEActor3D;
class DEScene;

// Undo and redo of a parent change: the record names the actor and the
// parent to go back to, with the child position under that parent and the
// position in the scene's actor list. Reparent moves the actor there and
// remembers where it came from, so the next call moves it back.
// The move that the record is built for can rename the actor (a prop taken
// into another figure takes that figure's number), so the record also
// follows the actor and the parent themselves while they live in the scene;
// the tags find them again once they were deleted and read back.
class DEReparentActorUndoData : public BDependentProvider {
 public:
  typedef void (*NameCallback)(DEActor3D*, BString&);

  // childIndex: 0-based position under parent, -1 appends.
  DEReparentActorUndoData(DEActor3D* actor, DEActor3D* parent, long childIndex, bool addKeys,
                          NameCallback nameCallback);
  ~DEReparentActorUndoData() override;
  void DeletingProvider(BDependentProvider* p) override;

  void RememberActor(DEActor3D* actor);
  void RememberParent(DEActor3D* parent);
  DEActor3D* FindActor() const;
  DEActor3D* FindParent() const;
  void Reparent();

  const DEActorNameTag& ActorTag() const { return fActorTag; }
  const DEActorNameTag& ParentTag() const { return fParentTag; }
  long ChildIndex() const { return fChildIndex; }
  long SceneIndex() const { return fSceneIndex; }
  bool AdjustTransform() const { return fAdjustTransform; }
  // Off: the actor keeps its local transform when it moves.
  void SetAdjustTransform(bool on) { fAdjustTransform = on; }

 private:
  DEScene* fScene;
  DEActorNameTag fActorTag;
  DEActorNameTag fParentTag;
  long fChildIndex;
  long fSceneIndex;
  bool fAddKeys;
  bool fAdjustTransform;
  NameCallback fNameCallback;
  // The actor and the parent themselves while they live.
  DEActor3D* fLiveActor;
  DEActor3D* fLiveParent;

  void Track(DEActor3D*& slot, DEActor3D* actor);
  DEActor3D* Find(DEActor3D* live, const DEActorNameTag& tag) const;
};
