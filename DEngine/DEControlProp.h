#pragma once

#include "DEProp.h"

// A control prop (object id 26), such as the focus-distance control.
class DEControlProp : public DEProp {
 public:
  DEControlProp(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEProp(id, scene, handler) {}
  ~DEControlProp() override {}
  void IControlProp() {}
};
