#include "MEMaterial.h"

#include <cstdlib>

MEMaterial::MEMaterial(int index)
    : fTextureMapFile(nullptr),
      fAmbientMapFile(nullptr),
      fReflectionMapFile(nullptr),
      fTransparencyMapFile(nullptr),
      fBumpMapFile(nullptr),
      fSpecularMapFile(nullptr),
      fFlags(0),
      fFlags2(0),
      fKdColor(0.5f, 0.5f, 0.5f, 1.0f),
      fKsColor(0.15f, 0.15f, 0.15f, 0.0f),
      fKaColor(0.0f, 0.0f, 0.0f, 1.0f),
      fTextureColor(1.0f, 1.0f, 1.0f, 1.0f),
      fReflectionColor(1.0f, 1.0f, 1.0f, 1.0f),
      fLineColor(1.0f, 1.0f, 1.0f, 1.0f),
      fNsExponent(50.0f),
      fBumpStrength(1.0f),
      fReflectionStrength(1.0f),
      fTMin(0.0f),
      fTMax(0.0f),
      fTExpo(0.0f),
      fBumpGradientMode(2),
      fShaderDirty(1),
      fTransparency(0.0f),
      fTextureId(0),
      fTextureId2(0) {
  for (MEMaterialMapInfo*& m : fMapInfo) m = nullptr;
  const int32_t noMap = index != 0 ? 1 : -1;
  fTextureMapIndex = fAmbientMapIndex = fReflectionMapIndex = fTransparencyMapIndex = noMap;
  fBumpMapIndex = fSixthMapIndex = fSpecularMapIndex = noMap;
  fInternalName = "Default";
  fExternalName = "Default";
}

MEMaterial::~MEMaterial() {
  for (MEMaterialMapInfo*& m : fMapInfo) {
    delete m;
    m = nullptr;
  }
  std::free(fTextureMapFile);
  std::free(fAmbientMapFile);
  std::free(fReflectionMapFile);
  std::free(fTransparencyMapFile);
  std::free(fBumpMapFile);
  std::free(fSpecularMapFile);
}

void MEMaterial::SetInternalName(const char* name) { fInternalName = name; }

void MEMaterial::SetExternalName(const char* name) { fExternalName = name; }

void MEMaterial::SetInternalName(const BString& name) { fInternalName = name; }

void MEMaterial::SetExternalName(const BString& name) { fExternalName = name; }
