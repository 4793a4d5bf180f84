#include "MEMaterialLayer.h"

MEMaterialLayer::~MEMaterialLayer() {
  // The scene engine frees the trees itself.
  fShaderTree = nullptr;
  fMaterial = nullptr;
}
