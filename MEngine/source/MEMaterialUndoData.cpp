/*
 * Whichever colour pair the material does not currently show sits here, so one SwapValues call
 * undoes and the next redoes.
 */
#include "MEMaterialUndoData.h"

#include <utility>

void MEMaterialUndoData::SetFromMaterial(MEMaterial* material) {
  fMaterial = material;
  if (!material) return;
  fKdColor = material->fKdColor;
  fKsColor = material->fKsColor;
}

void MEMaterialUndoData::SwapValues() {
  if (!fMaterial) return;
  std::swap(fKdColor, fMaterial->fKdColor);
  std::swap(fKsColor, fMaterial->fKsColor);
}
