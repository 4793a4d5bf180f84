#pragma once

#include "BString.h"
#include "DENameTags.h"

class DEActor3D;
class DEScene;

// Undo and redo of a parent change: the record names the actor and the
// parent to go back to, with the child position under that parent and the
// position in the scene's actor list. Reparent moves the actor there and
// remembers where it came from, so the next call moves it back.
class DEReparentActorUndoData {
 public:
  typedef void (*NameCallback)(DEActor3D*, BString&);

  // childIndex: 0-based position under parent, -1 appends.
  DEReparentActorUndoData(DEActor3D* actor, DEActor3D* parent, long childIndex, bool addKeys,
                          NameCallback nameCallback);
  virtual ~DEReparentActorUndoData() {}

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
};
