#pragma once

#include <map>
#include <string>

#include "BArray.h"
#include "BVertex.h"

class DEActor3D;
class DEParm;
class DETargetParm;

// A vertex of an actor, as the points of a figure-wide search carry it.
struct DEActorVertIndexPair {
  DEActor3D* actor = nullptr;
  long vertex = 0;
};

// Per actor: its channels by internal name.
typedef std::map<DEActor3D*, std::map<std::string, DEParm*>> DEActorParmNameMap;

// The delta that the morph target of that name on the actor of pairs[index]
// gives to that pair's vertex at a subdivision level (the pairs' vertex
// indexes count that level's vertices); zero when the actor, the channel,
// the target or the level is missing.
VERTEX DeltaForIndexInActorParmNameToParmMap(const DEActorParmNameMap& map, const char* name,
                                             const BArray<DEActorVertIndexPair>& pairs, long index, int level = 0);

// Reads a morph target's offsets through its morph-file reader when they
// were not read yet.
void DELoadMorphDataIfMissing(DETargetParm* target);
