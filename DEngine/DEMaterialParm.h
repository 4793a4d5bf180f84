#pragma once

#include "BString.h"
#include "DEParm.h"

class MEMaterial;
struct MEMaterialColor4;

// A channel that animates one classic value of one material of its actor
// (or of its actor's figure): a component of a colour or a scalar. The
// material is named by its internal name and found on first use. The
// channel is a dependent of the material it found, so a deleted material
// is let go and looked up again by name.
class DEMaterialParm : public DEParm {
 public:
  enum Color { kNoColor = -1, kKd = 0, kKs, kKa, kTexture, kReflection };
  enum Scalar { kNoScalar = -1, kNs = 0, kBumpStrength, kReflectionStrength, kTMin, kTMax, kTExpo };

  ~DEMaterialParm() override;
  void DeletingProvider(BDependentProvider* p) override;

  // Takes the material's current value into the channel.
  virtual void UpdateValue() = 0;

  // Whether the material can be found (and keeps it).
  bool VerifyMtl();
  const BString& MaterialName() const { return fMaterialName; }
  void SetMaterialName(const char* name);
  MEMaterial* Material() const { return fMaterial; }

 protected:
  // color selects a colour and component (0 red, 1 green, 2 blue); else
  // scalar selects the value. clampAtZero: values below 0 are stored as 0.
  DEMaterialParm(ID id, int color, int component, int scalar, bool clampAtZero)
      : DEParm(id), fMaterial(nullptr), fColor(color), fComponent(component), fScalar(scalar), fClamp(clampAtZero) {}

  void DoMaterialFunction();
  void SetClampedValue(float v);
  void UpdateFromMaterial();
  void SaveEntry(BFile* file);

 private:
  MEMaterial* FindMaterial();
  void SetMaterial(MEMaterial* m);
  MEMaterialColor4* ColorOf(MEMaterial* m) const;
  float* ScalarOf(MEMaterial* m) const;

  BString fMaterialName;
  MEMaterial* fMaterial;
  int fColor;
  int fComponent;
  int fScalar;
  bool fClamp;
};

#define DE_MATERIAL_PARM_CLASS(Name, Id, Color, Component, Scalar, Clamp)              \
  class Name : public DEMaterialParm {                                                 \
   public:                                                                             \
    Name() : DEMaterialParm(static_cast<ID>(Id), Color, Component, Scalar, Clamp) {}  \
    void DoFunction(float) override { DoMaterialFunction(); }                          \
    void SetValue(float v) override { SetClampedValue(v); }                            \
    void DoSave(BFile* file) override { SaveEntry(file); }                             \
    void UpdateValue() override { UpdateFromMaterial(); }                              \
  };

DE_MATERIAL_PARM_CLASS(DEMtlKdRedParm, 115, kKd, 0, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlKdGreenParm, 116, kKd, 1, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlKdBlueParm, 117, kKd, 2, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlKsRedParm, 118, kKs, 0, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlKsGreenParm, 119, kKs, 1, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlKsBlueParm, 120, kKs, 2, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlKaRedParm, 121, kKa, 0, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlKaGreenParm, 122, kKa, 1, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlKaBlueParm, 123, kKa, 2, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlTexRedParm, 124, kTexture, 0, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlTexGreenParm, 125, kTexture, 1, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlTexBlueParm, 126, kTexture, 2, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlRflRedParm, 127, kReflection, 0, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlRflGreenParm, 128, kReflection, 1, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlRflBlueParm, 129, kReflection, 2, kNoScalar, true)
DE_MATERIAL_PARM_CLASS(DEMtlNsParm, 130, kNoColor, 0, kNs, true)
DE_MATERIAL_PARM_CLASS(DEMtlBumpStrengthParm, 131, kNoColor, 0, kBumpStrength, false)
DE_MATERIAL_PARM_CLASS(DEMtlRflStrengthParm, 132, kNoColor, 0, kReflectionStrength, true)
DE_MATERIAL_PARM_CLASS(DEMtlTMinParm, 133, kNoColor, 0, kTMin, true)
DE_MATERIAL_PARM_CLASS(DEMtlTMaxParm, 134, kNoColor, 0, kTMax, true)
DE_MATERIAL_PARM_CLASS(DEMtlTExpoParm, 135, kNoColor, 0, kTExpo, true)
#undef DE_MATERIAL_PARM_CLASS

// The material channel of an object id (115 to 135); null otherwise.
DEParm* DENewMaterialParm(int id);
