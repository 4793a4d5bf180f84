#pragma once

#include <cstdint>

#include "BDependentProvider.h"
#include "BString.h"

// Colour of the mesh engine: red, green, blue, alpha.
struct MEMaterialColor4 {
  MEMaterialColor4() : r(0.0f), g(0.0f), b(0.0f), a(1.0f) {}
  MEMaterialColor4(float red, float green, float blue, float alpha)
      : r(red), g(green), b(blue), a(alpha) {}
  float r, g, b, a;
};

// Settings of one map kind (texture, ambient, reflection, transparency) that
// a material may carry; copied whole with the material.
struct MEMaterialMapInfo {};

// The mesh engine's material. The scene engine binds its address to the
// material entries of meshes (BGeomMaterial's host pointer); mesh code reads
// the classic surface values below, sorts by the texture identifiers and
// copies the whole set from one material to another.
class MEMaterial : public BDependentProvider {
 public:
  // Flag word bits.
  enum : uint32_t {
    kKeepNameOnMerge = 0x800,      // keeps its name when merged with an equally named one
    kKsIgnoreTexture = 0x1000,     // "ksIgnoreTexture"
    kReflectThruLights = 0x2000,   // "reflectThruLights"
    kReflectThruKd = 0x4000        // "reflectThruKd"
  };

  // Map indices are 1 ("no map yet") when index is non-zero, -1 otherwise.
  explicit MEMaterial(int index = 1);
  ~MEMaterial() override;
  MEMaterial(const MEMaterial&) = delete;
  MEMaterial& operator=(const MEMaterial&) = delete;

  virtual void SetInternalName(const char* name);
  virtual void SetExternalName(const char* name);
  virtual void SetInternalName(const BString& name);
  virtual void SetExternalName(const BString& name);

  const BString& InternalName() const { return fInternalName; }
  const BString& ExternalName() const { return fExternalName; }
  bool IsTranslucent() const { return fTransparency > 0.01f; }

  // Owned, each null or made with new.
  MEMaterialMapInfo* fMapInfo[4];
  // Owned map file paths (strdup/free), null when unset.
  char* fTextureMapFile;
  char* fAmbientMapFile;
  char* fReflectionMapFile;
  char* fTransparencyMapFile;
  char* fBumpMapFile;
  char* fSpecularMapFile;
  BString fInternalName;
  BString fExternalName;
  uint32_t fFlags;
  uint32_t fFlags2;
  MEMaterialColor4 fDisplayColor;
  MEMaterialColor4 fKdColor;
  MEMaterialColor4 fKsColor;
  MEMaterialColor4 fKaColor;
  MEMaterialColor4 fTextureColor;
  MEMaterialColor4 fReflectionColor;
  MEMaterialColor4 fLineColor;
  float fNsExponent;
  float fBumpStrength;
  float fReflectionStrength;
  float fTMin;
  float fTMax;
  float fTExpo;
  // Texture, ambient, reflection, transparency, bump and two further maps;
  // below 2 means no map.
  int32_t fTextureMapIndex;
  int32_t fAmbientMapIndex;
  int32_t fReflectionMapIndex;
  int32_t fTransparencyMapIndex;
  int32_t fBumpMapIndex;
  int32_t fSixthMapIndex;
  int32_t fSpecularMapIndex;
  int32_t fBumpGradientMode;
  // Set when the material's preview data must be rebuilt.
  unsigned char fShaderDirty;
  // Above 0.01 the material counts as translucent.
  float fTransparency;
  // 1 or less means none.
  int fTextureId;
  // Sorts translucent elements.
  int fTextureId2;
};
