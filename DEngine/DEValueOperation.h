#pragma once

#include "DESceneObject.h"

// A link that feeds one channel's value into another's. This holds only
// what the object factory needs; the combining steps live with channels.
class DEValueOperation : public DESceneObject {
 public:
  DEValueOperation(ID id, DEScene* scene, DESceneObjectHandler* handler) : DESceneObject(id, scene, handler) {}
  ~DEValueOperation() override {}
};
