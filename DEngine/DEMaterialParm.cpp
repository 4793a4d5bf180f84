// Material channels: one classic value of a named material per channel.
#include "DEMaterialParm.h"

#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEFigure.h"
#include "MEMaterial.h"

// Carries single values between animation channels and the classic fields of a material. A channel
// holds a name and a cached material pointer; FindMaterial fills the pointer on first use, and the
// channel registers as a dependent so that a deletion clears it. DoMaterialFunction pushes the
// channel value into the material and UpdateFromMaterial pulls it back. Both ask ColorOf first and
// ScalarOf second, so a channel set up with a colour does not reach its scalar. Destruction
// unregisters the channel, or the material would keep a dangling dependent.
DEMaterialParm::~DEMaterialParm() { SetMaterial(nullptr); }

void DEMaterialParm::DeletingProvider(BDependentProvider* p) {
  // The material goes: the next use finds it again by name, if it exists.
  if (p && p == static_cast<BDependentProvider*>(fMaterial)) fMaterial = nullptr;
  DEParm::DeletingProvider(p);
}

// Dropping the cached material forces the next use to look up the new name; a null name is stored
// as empty.
void DEMaterialParm::SetMaterialName(const char* name) {
  fMaterialName = name ? name : "";
  SetMaterial(nullptr);
}

// Keeps one registration per bound material: the old one is left before the new one is joined, and
// setting the same material again changes nothing.
void DEMaterialParm::SetMaterial(MEMaterial* m) {
  if (m == fMaterial) return;
  if (fMaterial) fMaterial->RemoveDependent(this);
  fMaterial = m;
  if (m) m->AddDependent(this);
}

// A failed search is not remembered, so a material that appears later is found by a later call.
MEMaterial* DEMaterialParm::FindMaterial() {
  if (fMaterial) return fMaterial;
  if (!actor) return nullptr;
  MEMaterial* m = nullptr;
  if ((actor->Flags() & DEActor3D::kFlagOwnMaterials))
    m = actor->FindMaterial(fMaterialName.c_str());
  else if (DEFigure* figure = actor->Figure())
    m = figure->FindMaterialByInternalName(fMaterialName.c_str());
  if (m) SetMaterial(m);
  return m;
}

bool DEMaterialParm::VerifyMtl() { return FindMaterial() != nullptr; }

MEMaterialColor4* DEMaterialParm::ColorOf(MEMaterial* m) const {
  switch (fColor) {
    case kKd:
      return &m->fKdColor;
    case kKs:
      return &m->fKsColor;
    case kKa:
      return &m->fKaColor;
    case kTexture:
      return &m->fTextureColor;
    case kReflection:
      return &m->fReflectionColor;
    default:
      return nullptr;
  }
}

float* DEMaterialParm::ScalarOf(MEMaterial* m) const {
  switch (fScalar) {
    case kNs:
      return &m->fNsExponent;
    case kBumpStrength:
      return &m->fBumpStrength;
    case kReflectionStrength:
      return &m->fReflectionStrength;
    case kTMin:
      return &m->fTMin;
    case kTMax:
      return &m->fTMax;
    case kTExpo:
      return &m->fTExpo;
    default:
      return nullptr;
  }
}

void DEMaterialParm::DoMaterialFunction() {
  if (flags & kParmDisabled) return;
  MEMaterial* m = FindMaterial();
  if (!m) return;
  float v = 0.0f;
  GetValue(&v);
  if (MEMaterialColor4* c = ColorOf(m)) {
    // fComponent indexes this array unchecked and must stay within 0 to 2.
    float* rgb[3] = {&c->r, &c->g, &c->b};
    *rgb[fComponent] = v;
    c->a = 1.0f;
  } else if (float* s = ScalarOf(m)) {
    *s = v;
  }
  DEParm::DoFunction(1.0f);
}

// With clamping on, -0.2 is stored as 0; bump strength is built without it and keeps -0.2.
void DEMaterialParm::SetClampedValue(float v) {
  if (fClamp && v < 0.0f) v = 0.0f;
  DEParm::SetValue(v);
}

void DEMaterialParm::UpdateFromMaterial() {
  MEMaterial* m = FindMaterial();
  if (!m) return;
  if (MEMaterialColor4* c = ColorOf(m)) {
    const float rgb[3] = {c->r, c->g, c->b};
    // Folds the colour's a into the value: 0.8 with a at 0.5 gives 0.4. DoMaterialFunction writes
    // a component back with a set to 1.
    SetValue(rgb[fComponent] * c->a);
  } else if (float* s = ScalarOf(m)) {
    SetValue(*s);
  }
}

void DEMaterialParm::SaveEntry(BFile* file) { DEWriteChannelEntry(file, this); }

// These ids must agree with the ones given to the classes in the header.
DEParm* DENewMaterialParm(int id) {
  switch (id) {
    case 115: return new DEMtlKdRedParm();
    case 116: return new DEMtlKdGreenParm();
    case 117: return new DEMtlKdBlueParm();
    case 118: return new DEMtlKsRedParm();
    case 119: return new DEMtlKsGreenParm();
    case 120: return new DEMtlKsBlueParm();
    case 121: return new DEMtlKaRedParm();
    case 122: return new DEMtlKaGreenParm();
    case 123: return new DEMtlKaBlueParm();
    case 124: return new DEMtlTexRedParm();
    case 125: return new DEMtlTexGreenParm();
    case 126: return new DEMtlTexBlueParm();
    case 127: return new DEMtlRflRedParm();
    case 128: return new DEMtlRflGreenParm();
    case 129: return new DEMtlRflBlueParm();
    case 130: return new DEMtlNsParm();
    case 131: return new DEMtlBumpStrengthParm();
    case 132: return new DEMtlRflStrengthParm();
    case 133: return new DEMtlTMinParm();
    case 134: return new DEMtlTMaxParm();
    case 135: return new DEMtlTExpoParm();
    default: return nullptr;
  }
}
