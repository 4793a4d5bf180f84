#pragma once

#include "DESceneObject.h"

// A figure's combined skin. Only the record the object factory builds.
class DEBendable : public DESceneObject {
 public:
  DEBendable(DEScene* scene, DESceneObjectHandler* handler) : DESceneObject(kBendable, scene, handler) {}
  ~DEBendable() override {}
};
