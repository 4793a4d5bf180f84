#pragma once

// The stacked grid figure read into a scene: its three groups become body
// parts of a figure, each the child of the one below it.

#include <functional>
#include <memory>
#include <string>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "StackedGridFigure.h"

namespace benchsupport {

// Reads the figure file at path and appends its parts to figure (of scene),
// hip first; eachPart, when given, finishes every part once its geometry is
// set. The root actor is left to the caller. False when the file cannot be
// read; parts are then untouched.
inline bool AddStackedGridParts(DEScene* scene, DEFigure* figure, const std::string& path, DEActor3D* parts[3],
                                const std::function<void(DEActor3D*)>& eachPart = {}) {
  GEOM* full = path.empty() ? nullptr : GEOM_ReadWavefront(path.c_str(), nullptr);
  if (!full) return false;
  for (int p = 0; p < 3; ++p) {
    DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, scene, nullptr));
    a->SetInternalName((std::string(kGridParts[p]) + ":1").c_str(), false, false);
    a->SetParentByActor(p > 0 ? parts[p - 1] : nullptr);
    figure->AppendActor(a);
    a->AddStandardParms(nullptr);
    a->SetGeom(GEOM_GetGroup(full, kGridParts[p], 0));
    a->InitDList();
    if (eachPart) eachPart(a);
    parts[p] = a;
  }
  GEOM_Free(full);
  return true;
}

// A new scene holding the figure, its hip the root, posed and with its
// geometry computed; ok is false when the file could not be read.
struct StackedGridScene {
  explicit StackedGridScene(const std::string& path, const std::function<void(DEFigure*, DEActor3D*)>& eachPart = {})
      : scene(new DEScene(nullptr, DEScene::NewMovie, nullptr)) {
    scene->NewFigure();
    DEFigure* figure = scene->CurrentFigure();
    std::function<void(DEActor3D*)> finish;
    if (eachPart) finish = [&eachPart, figure](DEActor3D* a) { eachPart(figure, a); };
    if (!AddStackedGridParts(scene.get(), figure, path, parts, finish)) return;
    figure->SetRootActor(parts[0]);
    parts[0]->ApplyParms();
    scene->ComputeSceneGeometries(false);
    ok = true;
  }
  std::unique_ptr<DEScene> scene;
  DEActor3D* parts[3] = {};
  bool ok = false;
};

}  // namespace benchsupport
