#pragma once

// What copying and mirroring morphs between figures works with: kd-trees of
// a figure's vertices tagged with their actor, the stack of subdivided level
// geometries of a subdivided-unimesh figure, and the helpers that find or
// make the receiving channels and link them to their full-body dials.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BArray.h"
#include "BKdTree.h"
#include "BMap.h"
#include "DEActorMorphCopy.h"
#include "MEGeom.h"
#include "PB_Assert.h"

class DEActor3D;
class DEFigure;
class DEParm;
class DETargetParm;
class DEValueOperation;

// A polygon of an actor, as the points of a figure-wide search carry it.
struct DEActorElemIndexPair {
  DEActor3D* actor = nullptr;
  int64_t elem = 0;
};

// One source vertex's share in a receiving vertex's delta.
struct DEAVIPairWeight {
  DEActor3D* actor = nullptr;
  int64_t vertex = 0;
  float weight = 0.0f;
};

// A kd-tree that owns its items, made for exactly capacity of them. Adding
// beyond the capacity is refused (internal consistency check).
template <class T>
class DEKdTree : public BKdTree<T> {
 public:
  explicit DEKdTree(unsigned long capacity) {
    this->items = static_cast<Item<T>*>(std::malloc((capacity + 1) * sizeof(Item<T>)));
    this->maxCount = this->items ? capacity : 0;
  }
  ~DEKdTree() { std::free(this->items); }
  DEKdTree(const DEKdTree&) = delete;
  DEKdTree& operator=(const DEKdTree&) = delete;
  void Add(const VERTEX& position, const T& payload) {
    if (!this->Store(position, payload)) PB_CallAssert_("DEngine/DEFigure", __LINE__);
  }
};

// Level geometries by subdivision level, owned.
typedef std::vector<std::unique_ptr<MEGeom>> DELevelGeoms;
// One tree of the source figure's vertices per subdivision level, owned.
typedef std::vector<std::unique_ptr<DEKdTree<DEActorVertIndexPair>>> DEMorphCopyTrees;

// Clones of base subdivided once more per entry: entry 0 a clean clone
// (computed normals), entry L entry L-1 subdivided once; a level of 0 or
// below gives entry 0 alone.
DELevelGeoms CloneAndSubdivideUpToLevel(MEGeom* base, int level);
// The level geometries up to level of a figure that receives morphs: those
// of its subdivided unimesh (its subdivision bendable made when missing);
// none for any other skin.
DELevelGeoms DEReceivingLevelGeoms(DEFigure* figure, int level);

// The actor's morph channel of that internal name, made (and sized for the
// actor's vertices) unless findOnly; *created gets the new channel or null.
DETargetParm* FindOrCreateTargetParm(DEActor3D* actor, const char* internalName, const char* name, bool postDeformers,
                                     DETargetParm** created, bool findOnly);
// Gives newParm the links to full-body dials that sourceParm has, each dial
// replaced by its entry in masters; the operations made go to opsOut.
void AttachNewParmToMaster(DEFigure* figure, const BMapPtrToPtr& masters, DEParm* sourceParm, DEParm* newParm,
                           BArray<DEValueOperation*>* opsOut);
// One operation on newParm driven by master, of the pattern's kind and
// factor (a delta-add of factor 1 without a pattern).
void AttachNewParmToMaster_CreateValueOp(DEFigure* figure, const BMapPtrToPtr& masters, DEValueOperation* pattern,
                                         DEParm* newParm, DEParm* master, BArray<DEValueOperation*>* opsOut);
