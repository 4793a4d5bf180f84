#pragma once

// References to scene objects, built by a scene search into a tree that
// mirrors the part of the scene it found. A reference depends on its
// referent and refers to nothing once the referent is deleted.

#include <cstdint>

#include "BVoidPtrArray.h"
#include "DESceneObject.h"

class DEActorRef;
class DEFigureRef;
class DEIkChainRef;
class DEIkChainsRootRef;
class DEIkNodeRef;
class DEInkyChain;
class DEParmRef;

class DESceneObjectRef : public DESceneObject {
 public:
  enum : uint32_t {
    kMarkSelected = 0x2,
    kMarkHidden = 0x8,
    kMarkFromObject = 0x10,
    kMarkIkChains = 0x20,
    kMarkNamedDummy = 0x40
  };

  DESceneObjectRef();
  DESceneObjectRef(ID id, DESceneObject* object);
  ~DESceneObjectRef() override;

  void DeletingProvider(BDependentProvider* provider) override;

  DESceneObject* Referent() const { return fReferent; }
  uint32_t Marks() const { return fMarks; }
  void SetMarks(uint32_t marks) { fMarks = marks; }
  void AddMarks(uint32_t marks) { fMarks |= marks; }
  bool HasMark(uint32_t mark) const { return (fMarks & mark) != 0; }

 protected:
  DESceneObject* fReferent;
  uint32_t fMarks;
  // Set while a scene reference frees its whole tree: the destructor then
  // frees only its own list objects.
  bool fDetached = false;
  friend class DESceneRef;
};

class DESceneRef : public DESceneObjectRef {
 public:
  explicit DESceneRef(DEScene* scene);
  // Frees the whole tree: every reference reachable through the root
  // actor reference, the figure references and the scene's own top-level
  // actor references, each once (references may sit in several lists).
  ~DESceneRef() override;

  DEScene* SceneReferent() const { return reinterpret_cast<DEScene*>(fReferent); }
  DEActorRef* RootActorRef() const { return fRootActorRef; }
  BDynamicArray<DEFigureRef*>* FigureRefs() const { return static_cast<BDynamicArray<DEFigureRef*>*>(fAuxList1); }
  BDynamicArray<DEActorRef*>* ActorRefs() const { return static_cast<BDynamicArray<DEActorRef*>*>(fAuxList2); }
  void SetFigureRefs(BDynamicArray<DEFigureRef*>* list) { fAuxList1 = list; }
  void SetActorRefs(BDynamicArray<DEActorRef*>* list) { fAuxList2 = list; }

 private:
  DEActorRef* fRootActorRef;
};

class DEFigureRef : public DESceneObjectRef {
 public:
  explicit DEFigureRef(DEFigure* figure);
  // Frees the IK-chains root and the figure's actor references.
  ~DEFigureRef() override;

  DEFigure* FigureReferent() const;
  DEActorRef* RootActorRef() const { return fRootActorRef; }
  void SetRootActorRef(DEActorRef* ref) { fRootActorRef = ref; }
  DEIkChainsRootRef* IkChainsRoot() const { return fIkChainsRoot; }
  void SetIkChainsRoot(DEIkChainsRootRef* root) { fIkChainsRoot = root; }
  BDynamicArray<DEActorRef*>* ActorRefs() const { return static_cast<BDynamicArray<DEActorRef*>*>(fAuxList2); }
  void SetActorRefs(BDynamicArray<DEActorRef*>* list) { fAuxList2 = list; }

 private:
  DEActorRef* fRootActorRef;
  DEIkChainsRootRef* fIkChainsRoot;
};

class DEActorRef : public DESceneObjectRef {
 public:
  DEActorRef(DEActor3D* actor, DEActorRef* parent, DEFigureRef* figure);
  // Frees its channel references and the child references that no figure
  // or scene reference lists (children outside figures), so that every
  // reference of a tree is freed exactly once.
  ~DEActorRef() override;

  DEActor3D* ActorReferent() const;
  DEActorRef* ParentRef() const { return fParentRef; }
  DEFigureRef* FigureRef() const { return fFigureRef; }
  BDynamicArray<DEParmRef*>* ParmRefs() const { return static_cast<BDynamicArray<DEParmRef*>*>(fAuxList1); }
  BDynamicArray<DEActorRef*>* ChildRefs() const { return static_cast<BDynamicArray<DEActorRef*>*>(fAuxList2); }
  void SetParmRefs(BDynamicArray<DEParmRef*>* list);
  void SetChildRefs(BDynamicArray<DEActorRef*>* list);
  // The scene reference's root reference: its children belong to the
  // scene and figure references.
  void SetSceneRoot(bool on) { fSceneRoot = on; }

 private:
  DEActorRef* fParentRef;
  DEFigureRef* fFigureRef;
  bool fSceneRoot;
};

class DEParmRef : public DESceneObjectRef {
 public:
  DEParmRef(DEParm* parm, DEActorRef* owner);
  DEParm* ParmReferent() const;
  DEActorRef* OwnerRef() const { return fOwnerRef; }

 private:
  DEActorRef* fOwnerRef;
};

class DEIkChainsRootRef : public DESceneObjectRef {
 public:
  explicit DEIkChainsRootRef(DEFigureRef* figure);
  ~DEIkChainsRootRef() override;
  // One chain reference per IK chain of the figure, each with its links and
  // goal; -1 without a figure.
  int BuildIkChainRefs();
  DEFigureRef* FigureRef() const { return fFigureRef; }
  BDynamicArray<DEIkChainRef*>* Chains() const { return fChains; }

 private:
  DEFigureRef* fFigureRef;
  BDynamicArray<DEIkChainRef*>* fChains;
};

class DEIkChainRef : public DESceneObjectRef {
 public:
  DEIkChainRef(DEIkChainsRootRef* root, DEInkyChain* chain);
  DEIkChainRef(DEIkChainsRootRef* root, const char* name);
  ~DEIkChainRef() override;
  DEIkChainsRootRef* RootRef() const { return fRootRef; }
  DEInkyChain* Chain() const { return fChain; }
  BDynamicArray<DEIkNodeRef*>* Nodes() const { return fNodes; }
  void SetNodes(BDynamicArray<DEIkNodeRef*>* nodes) { fNodes = nodes; }

 private:
  DEIkChainsRootRef* fRootRef;
  DEInkyChain* fChain;
  BDynamicArray<DEIkNodeRef*>* fNodes;
};

class DEIkNodeRef : public DESceneObjectRef {
 public:
  DEIkNodeRef(DEIkChainRef* chain, DEActor3D* actor, int goal);
  DEIkChainRef* ChainRef() const { return fChainRef; }
  DEActor3D* Actor() const { return fActor; }
  bool IsGoal() const { return fGoal != 0; }

 private:
  DEIkChainRef* fChainRef;
  DEActor3D* fActor;
  int fGoal;
};

class DEDummyRef : public DESceneObjectRef {
 public:
  explicit DEDummyRef(const char* name);
};

// Visitor of a reference tree: 0 from a callback continues the walk, any
// other value stops it and is returned.
class DESceneRefEnumerator {
 public:
  virtual ~DESceneRefEnumerator() {}
  virtual long BeginScene(DESceneRef*) { return 0; }
  virtual long EndScene(DESceneRef*) { return 0; }
  virtual long BeginFigure(DEFigureRef*) { return 0; }
  virtual long EndFigure(DEFigureRef*) { return 0; }
  // Dispatch to the typed callbacks below by the referent's kind.
  virtual long BeginActor(DEActorRef* ref);
  virtual long EndActor(DEActorRef* ref);
  virtual long BeginBody(DEActorRef*) { return 0; }
  virtual long EndBody(DEActorRef*) { return 0; }
  virtual long BeginBodyPart(DEActorRef*) { return 0; }
  virtual long EndBodyPart(DEActorRef*) { return 0; }
  virtual long BeginProp(DEActorRef*) { return 0; }
  virtual long EndProp(DEActorRef*) { return 0; }
  virtual long BeginLight(DEActorRef*) { return 0; }
  virtual long EndLight(DEActorRef*) { return 0; }
  virtual long BeginCamera(DEActorRef*) { return 0; }
  virtual long EndCamera(DEActorRef*) { return 0; }
  virtual long BeginParms(DEActorRef*) { return 0; }
  virtual long Parm(DEParmRef*) { return 0; }
  virtual long EndParms(DEActorRef*) { return 0; }
  virtual long BeginIkChains(DEIkChainsRootRef*) { return 0; }
  virtual long BeginIkChain(DEIkChainRef*) { return 0; }
  virtual long IkNode(DEIkNodeRef*) { return 0; }
  virtual long EndIkChain(DEIkChainRef*) { return 0; }
  virtual long EndIkChains(DEIkChainsRootRef*) { return 0; }

  // Walks the children of the scene's root actor reference between
  // BeginScene and EndScene; -1 without a root actor reference.
  long EnumerateSceneRef(DESceneRef* ref);
  long EnumerateFigureRefs(BDynamicArray<DEFigureRef*>* list);
  long EnumerateActorRefs(BDynamicArray<DEActorRef*>* list);
  // -1 for a reference whose actor is gone.
  long EnumerateActorRef(DEActorRef* ref);
  long EnumerateParmRefs(BDynamicArray<DEParmRef*>* list);
  long EnumerateIkChains(DEFigureRef* ref);
};

// Includes or excludes each actor in the selection by its reference's mark.
class DEMarkSelectedActorsEnumerator : public DESceneRefEnumerator {
 public:
  long BeginActor(DEActorRef* ref) override;
};

// Sets or clears each channel's selection flag by its reference's mark.
class DEMarkSelectedParmsEnumerator : public DESceneRefEnumerator {
 public:
  long Parm(DEParmRef* ref) override;
};

class DECountSelectedActorRefsEnumerator : public DESceneRefEnumerator {
 public:
  long BeginScene(DESceneRef*) override {
    fCount = 0;
    return 0;
  }
  long BeginActor(DEActorRef* ref) override;
  int32_t fCount = 0;
};

// Stops at the first marked actor in walk order (-1).
class DEFindFirstSelectedActorEnumerator : public DESceneRefEnumerator {
 public:
  long BeginActor(DEActorRef* ref) override;
  DEActor3D* fFound = nullptr;
};
