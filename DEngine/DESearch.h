#pragma once

#include <cstdint>

#include "BVoidPtrArray.h"
#include "DESceneRef.h"

class DEActor3D;
class DEFigure;
class DEParm;
class DEScene;

// Walks a scene and builds a reference tree of the figures, actors and
// channels that meet its criteria. Every reference it creates gets the
// search's mark OR-ed into its marks. The tree outlives the search; a second
// scene search on the same object deletes the first tree.
class DESearch {
 public:
  // Criteria bits.
  enum : long {
    kCameras = 0x1,
    kLights = 0x2,
    kProps = 0x4,
    kBaseProps = 0x8,
    kBodyParts = 0x10,
    kHidden = 0x20,
    kHiddenUniverseProps = 0x40,
    kGroupingObjects = 0x80,
    kActorKinds = 0xFF,
    kUniverseActors = 0x200,
    kFigureRootChildren = 0x400,
    kDescend = 0x800,
    kDescendAll = 0x1000,
    kAllParms = 0x100000,
    kMotionParms = 0x200000,
    kHiddenParms = 0x400000,
    kIkChains = 0x1000000,
    kFigures = 0x10000000
  };

  DESearch(long criteria, long mark);
  virtual ~DESearch() {}
  DESearch(const DESearch&) = delete;
  DESearch& operator=(const DESearch&) = delete;

  virtual int MatchesFigureCriteria(DEFigure* figure);
  virtual int MatchesActorCriteria(DEActor3D* actor);
  virtual int MatchesParmCriteria(DEParm* parm);

  void ClearCache();
  // Null for a null scene. With a null reference a new scene reference is
  // made and remembered as the result; a given reference is filled and
  // returned.
  DESceneRef* PerformSceneSearch(DEScene* scene, DESceneRef* reference);
  BDynamicArray<DEActorRef*>* PerformActorSearch(BDynamicArray<DEActor3D*>* actors, BDynamicArray<DEActorRef*>* result);
  BDynamicArray<DEParmRef*>* PerformParmSearch(DEActorRef* owner, BDynamicArray<DEParm*>* channels,
                                               BDynamicArray<DEParmRef*>* result);
  BDynamicArray<DEFigureRef*>* PerformFigureSearch(BDynamicArray<DEFigure*>* figures,
                                                   BDynamicArray<DEFigureRef*>* result);

  DEFigureRef* AddFigureRefToSceneRef(DEFigure* figure, DEActor3D* rootActor);
  DEActorRef* AddActorRefToSceneRef(DEActor3D* actor);
  DEActorRef* AddActorRefToFigureRef(DEFigureRef* figureRef, DEActor3D* actor);
  DEActorRef* AddActorRefToParentActorRef(DEActor3D* actor);

  long Criteria() const { return fCriteria; }
  DESceneRef* Result() const { return fResult; }
  // Hands the tree to the caller: the search forgets it.
  DESceneRef* TakeResult() {
    DESceneRef* r = fResult;
    fResult = nullptr;
    return r;
  }

 protected:
  bool Has(long bits) const { return (fCriteria & bits) != 0; }
  bool UnderUniverse(DEActor3D* actor) const;
  bool IsUniverse(DEActor3D* actor) const;

  long fMark;
  long fInitialMark;
  long fCriteria;
  DESceneRef* fResult;
  DEFigureRef* fFigureCache;
  DEActorRef* fSceneActorCache;
  DEActorRef* fFigureActorCache;
  DEActorRef* fChildActorCache;
  DEActorRef* fParentActorCache;
  // The scene the current search walks; its universe actor is the top.
  DEScene* fScene;
};
