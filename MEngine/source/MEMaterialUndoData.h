#pragma once

#include "MEMaterial.h"

// The diffuse and specular colours of a material, saved for undo.
class MEMaterialUndoData {
 public:
  MEMaterialUndoData() : fMaterial(nullptr) {}
  explicit MEMaterialUndoData(MEMaterial* material) : fMaterial(nullptr) { SetFromMaterial(material); }
  virtual ~MEMaterialUndoData() {}

  // Remembers the material and, when there is one, its two colours.
  void SetFromMaterial(MEMaterial* material);
  // Forgets the material.
  void Init() { fMaterial = nullptr; }
  // Exchanges the saved colours with the material's current ones; calling
  // it twice restores both.
  virtual void SwapValues();

  MEMaterial* fMaterial;
  MEMaterialColor4 fKdColor;
  MEMaterialColor4 fKsColor;
};
