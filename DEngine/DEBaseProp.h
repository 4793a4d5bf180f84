#pragma once

#include "DEProp.h"

// A flat platform prop placed under its parent actor and sized from the
// parent's bounds. Its mesh comes from the content folder.
class DEBaseProp : public DEProp {
 public:
  DEBaseProp(DEScene* scene, DESceneObjectHandler* handler) : DEProp(kBaseProp, scene, handler) {}
  ~DEBaseProp() override {}

  // Kept out of depth and bounds, stops dynamics chains, owns its
  // materials.
  void IBaseProp();
  // Reads the platform mesh and colours its "base" material; without the
  // mesh a warning, and the prop has no geometry.
  void BuildGeom();
  // The propagating scale, the rotations in the order y, x, z and the
  // translations.
  void AddBaseParms();
  // Sizes and places the prop from the parent's bounding box: centred in x
  // and z, at the parent's bottom, scale 1.6 times the largest side.
  void PositionToParent();
  // The tracking mesh is a copy of the mesh; true when the display list
  // was rebuilt.
  bool MakeTrackingGeom();
  bool DoSave(BFile* file) override;
  int DoRead(BFile*) override { return 0; }
  bool RequiresUniverseRecalc() override { return true; }
  bool CanBeCloned() override { return false; }

  DEActor3D* DeformerProp() const { return fDeformerProp; }
  void SetDeformerProp(DEActor3D* prop) { fDeformerProp = prop; }

  // The mesh file, relative to the application folder.
  static const char* MeshPath() { return ":Runtime:geometries:deform:base.obj"; }

 private:
  DEActor3D* fDeformerProp = nullptr;
};
