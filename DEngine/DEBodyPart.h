#pragma once

#include "DEActor3D.h"

// A body part of a figure.
class DEBodyPart : public DEActor3D {
 public:
  DEBodyPart(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEActor3D(id, scene, handler) {}
  ~DEBodyPart() override {}
};
