#pragma once

#include "BDependentProvider.h"
#include "BString.h"

class BShaderTree;
class MEMaterial;

// One named layer of a material: a shader tree of the scene engine and the
// hash that keys the layer's compiled preview shader. The tree is not
// owned: destroying the layer only forgets it.
class MEMaterialLayer : public BDependentProvider {
 public:
  MEMaterialLayer(MEMaterial* material, const BString& internalName, const BString& externalName)
      : fInternalName(internalName), fExternalName(externalName), fMaterial(material),
        fShaderTree(nullptr) {}
  ~MEMaterialLayer() override;

  const BString& InternalName() const { return fInternalName; }
  const BString& ExternalName() const { return fExternalName; }

  // Written by the host through the scene delegate's ComputeShaderHash.
  BString fTreeHash;
  // Unique within the material.
  BString fInternalName;
  BString fExternalName;
  MEMaterial* fMaterial;
  BShaderTree* fShaderTree;
};
