#pragma once

// Small scenes built in code for the preview drawing tests.

#include <functional>
#include <string>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MEScene.h"

namespace metest {

// A geometry over the mesh that build makes, every element in material slot
// 0 bound to material.
inline MEGeom* MakeGeom(const std::function<void(GEOM*)>& build, MEMaterial* material) {
  GEOM* g = GEOM_Alloc();
  GEOM_AddMaterialName(g, "m0");
  build(g);
  MEGeom* geom = new MEGeom;
  geom->SetGeom(g, true);
  GEOM_Free(g);
  geom->SetMaterialPointer(0, material);
  return geom;
}

// The quad (x0,y0)-(x1,y1) in the plane z facing +z.
inline void Quad(GEOM* g, float x0, float y0, float x1, float y1, float z = 0.0f) {
  const VERTEX v[4] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
  const long first = g->numbVerts;
  geomtest::AddVerts(g, v, 4);
  geomtest::AddElem(g, {first, first + 1, first + 2, first + 3});
}

// An object of the scene that follows the scene's display style.
inline MEObject* AddObject(MEScene& scene, const char* name, MEGeom* geom) {
  MEObject* o = new MEObject;
  o->fInternalName = name;
  o->AdoptGeom(geom);
  o->fDisplayMaterial.fFlags |= MEMaterial::kFollowsScene;
  scene.AddObject(o);
  return o;
}

inline MEMaterial* NamedMaterial(MEMaterial& m, const char* name) {
  m.SetInternalName(name);
  return &m;
}

}  // namespace metest
