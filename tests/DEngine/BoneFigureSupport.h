#pragma once

// Figures made in code for the bone, pose and skin-weight tests: body parts
// named exactly as given (no figure-number suffix), each taking the group of
// its name from an OBJ fixture when the fixture has one, with origin and end
// point set, and joint channels made by hand with chosen per-vertex weights.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"

namespace bonetest {

inline std::string Fixture(const char* name) { return std::string(DRAVO_TEST_DATA_DIR) + "/dengine/" + name; }

class BoneFigure {
 public:
  explicit BoneFigure(const char* obj = nullptr) : scene(nullptr, DEScene::NewMovie, nullptr) {
    scene.NewFigure();
    figure = scene.CurrentFigure();
    figure->SetFigureFlag(DEFigure::kAllowsBending, true);
    if (obj) {
      full = GEOM_ReadWavefront(Fixture(obj).c_str(), nullptr);
      EXPECT_NE(full, nullptr) << obj;
    }
  }
  ~BoneFigure() {
    if (full) GEOM_Free(full);
  }

  // A body part under parent (null: the figure's root when it has none yet).
  DEActor3D* Part(const char* name, DEActor3D* parent, const VERTEX& origin, const VERTEX& end) {
    DEActor3D* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    part->SetInternalName(name, false, false);
    part->SetName(name, false, false);
    if (parent) part->SetParentByActor(parent);
    figure->AppendActor(part);
    part->AddStandardParms(nullptr);
    if (full && HasGroup(name)) {
      part->SetGeom(GEOM_GetGroup(full, name, 0));
      part->InitDList();
    }
    part->SetOrigin(origin.x, origin.y, origin.z);
    part->SetEndPoint(end.x, end.y, end.z);
    if (!figure->RootActor()) figure->SetRootActor(part);
    parts[name] = part;
    return part;
  }

  // A bend (30..32) or twist joint on a, with per-vertex weights; flipped
  // joints are the secondary halves naming other.
  DEJointParm* Joint(DEActor3D* a, int code, bool flipped, DEActor3D* other, const std::vector<float>& weights) {
    auto* j = new DEJointParm();
    j->IParm("joint", 1, code, a, flipped ? static_cast<int>(kParmFlipped) : 0);
    if (other) j->SetOtherActor(other);
    j->SetWeightCount(static_cast<long>(weights.size()));
    for (size_t i = 0; i < weights.size(); ++i) j->Weights()[i] = weights[i];
    a->AddParm(j, true);
    return j;
  }

  // The figure's single skin without weights.
  void BuildSkin() {
    figure->SetSkinTypeValue(kSkinLinearBlend);
    figure->CreateUnimeshStructuresIfNeeded(false);
    ASSERT_NE(figure->UnimeshGeom(), nullptr);
  }

  DEActor3D* operator[](const char* name) { return parts[name]; }

  DEScene scene;
  DEFigure* figure = nullptr;
  GEOM* full = nullptr;
  std::map<std::string, DEActor3D*> parts;

 private:
  bool HasGroup(const char* name) {
    GEOM* g = GEOM_GetGroup(full, name, 0);
    const bool has = g && g->numbVerts > 0;
    if (g) GEOM_Free(g);
    return has;
  }
};

}  // namespace bonetest
