#pragma once

#include "DEActor3D.h"

// A prop: a scene actor outside any figure. The object factory also builds
// it for the prop kinds whose own classes are not part of this engine yet;
// their ids keep the kind tests right.
class DEProp : public DEActor3D {
 public:
  DEProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEActor3D(id, scene, handler) {}
  ~DEProp() override {}
};
