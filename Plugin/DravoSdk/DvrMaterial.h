/*
 * Reads and writes a mesh-engine material in place through a nullable pointer: getters fall back
 * to fixed defaults and setters do nothing while no material is held. The public accessors are
 * thin; pointer-to-member helpers at the end of the class do the null test and the conversion
 * between engine and SDK values. An ownership flag decides whether replacing the material or
 * destroying the record deletes it. Texture placement is different: it is copied out, so later
 * changes to the copy do not reach the material. The free functions add a null test on the record
 * itself and choose an accessor by integer selector.
 */
#pragma once

// The scene SDK's materials: a record that views or owns one material of the
// mesh engine under an SDK-side name, colours as DvrColor values and texture
// placement as DvrTextureUVInfo values. Kept inline: geometry views, which
// the scene engine hands out, hold these records without a link to the SDK.

#include <cstdlib>
#include <cstring>

#include "ColorConversion.h"
#include "DEKesmireShaderTree.h"
#include "DvrColor.h"
#include "MEMaterial.h"

// A copy of one texture-placement record of a material.
class DvrTextureUVInfo {
 public:
  static DvrTextureUVInfo* Create() { return new DvrTextureUVInfo(); }
  static void Dispose(DvrTextureUVInfo* info) { delete info; }
  DvrTextureUVInfo() = default;
  // A record built here starts from mode 0, so an imageMapped outside 0-3 leaves it at 0.
  explicit DvrTextureUVInfo(const TMapUVInfo& info) { Set(info); }
  virtual ~DvrTextureUVInfo() {}
  // Copies the record; a mode outside 0-3 leaves the previous mode. The
  // mode read.
  virtual int Set(const TMapUVInfo& info) {
    uScale = info.uScale;
    vScale = info.vScale;
    uOffset = info.uOffset;
    vOffset = info.vOffset;
    // The raw value is still returned below, so a caller can notice a rejected mode: with mode 2
    // and imageMapped 7, mode stays 2 and the result is 7.
    if (info.imageMapped >= 0 && info.imageMapped <= 3) mode = info.imageMapped;
    mirrorU = info.mirrorU;
    mirrorV = info.mirrorV;
    strength = info.textureStrength;
    return info.imageMapped;
  }

  float uScale = 1.0f;
  float vScale = 1.0f;
  float uOffset = 0.0f;
  float vOffset = 0.0f;
  int mode = 0;
  unsigned char mirrorU = 0;
  unsigned char mirrorV = 0;
  float strength = 1.0f;
};

class DvrMaterial {
 public:
  // A record owning a new material with an empty name.
  static DvrMaterial* Create() { return new DvrMaterial(new MEMaterial(0, nullptr), true); }
  // With owns true the material is later destroyed with delete, so it must come from new and have
  // no other owner. The record's name starts empty; nothing is taken over from the material.
  static DvrMaterial* Create(MEMaterial* material, bool owns) { return new DvrMaterial(material, owns); }
  static void Dispose(DvrMaterial* material) { delete material; }

  DvrMaterial() : mMaterial(nullptr), mOwns(false) { mName[0] = '\0'; }
  DvrMaterial(MEMaterial* material, bool owns) : mMaterial(material), mOwns(owns) { mName[0] = '\0'; }
  // Deletes the material only when the record owns it; a viewed one is left alone.
  virtual ~DvrMaterial() { Release(); }
  // Copying is barred because two records owning one material would both delete it.
  DvrMaterial(const DvrMaterial&) = delete;
  DvrMaterial& operator=(const DvrMaterial&) = delete;

  virtual const char* Name() const { return mName; }
  // At most 255 characters are kept.
  virtual const char* SetName(const char* name) {
    // The new text is built in a separate zeroed buffer because strncpy must not work on
    // overlapping ranges. Null gives an empty name, and a 300-character name is cut to its first
    // 255, leaving the last byte as terminator.
    char copy[sizeof mName] = {};
    if (name) std::strncpy(copy, name, sizeof copy - 1);  // name may be this record's own
    std::memcpy(mName, copy, sizeof mName);
    mName[sizeof mName - 1] = '\0';
    return mName;
  }
  // This name lives in the material, apart from the record's own name: SetName does not change it,
  // and it is null without a material.
  virtual const char* InternalName() const { return mMaterial ? mMaterial->InternalName().c_str() : nullptr; }
  virtual void SetInternalName(const char* name) {
    if (mMaterial) mMaterial->SetInternalName(name);
  }
  virtual long Flags() const { return mMaterial ? static_cast<long>(mMaterial->fFlags) : 0; }
  virtual void SetFlags(long flags) {
    // A negative value is sign-extended by the conversion: -1 sets all 64 bits.
    if (mMaterial) mMaterial->fFlags = static_cast<uint64_t>(flags);
  }

  // Colours: (0, 0, 0) with brightness 1 without a material.
  virtual DvrColor SilhouetteColor() const { return Get(&MEMaterial::fLineColor); }
  // The colour setters write straight into the material, so a change through a view is seen by
  // everyone sharing that material. The four-number forms build a DvrColor and call the virtual
  // one-colour form, so an override of that form receives both kinds of call.
  virtual void SetSilhouetteColor(const DvrColor& c) { Put(&MEMaterial::fLineColor, c); }
  virtual void SetSilhouetteColor(float r, float g, float b, float brightness) {
    SetSilhouetteColor(DvrColor(r, g, b, brightness));
  }
  virtual DvrColor TextureColor() const { return Get(&MEMaterial::fTextureColor); }
  virtual void SetTextureColor(const DvrColor& c) { Put(&MEMaterial::fTextureColor, c); }
  virtual void SetTextureColor(float r, float g, float b, float brightness) {
    SetTextureColor(DvrColor(r, g, b, brightness));
  }
  virtual DvrColor ReflectionColor() const { return Get(&MEMaterial::fReflectionColor); }
  virtual void SetReflectionColor(const DvrColor& c) { Put(&MEMaterial::fReflectionColor, c); }
  virtual void SetReflectionColor(float r, float g, float b, float brightness) {
    SetReflectionColor(DvrColor(r, g, b, brightness));
  }
  virtual DvrColor KdColor() const { return Get(&MEMaterial::fKdColor); }
  virtual void SetKdColor(const DvrColor& c) { Put(&MEMaterial::fKdColor, c); }
  virtual void SetKdColor(float r, float g, float b, float brightness) { SetKdColor(DvrColor(r, g, b, brightness)); }
  virtual DvrColor KsColor() const { return Get(&MEMaterial::fKsColor); }
  virtual void SetKsColor(const DvrColor& c) { Put(&MEMaterial::fKsColor, c); }
  virtual void SetKsColor(float r, float g, float b, float brightness) { SetKsColor(DvrColor(r, g, b, brightness)); }
  virtual DvrColor KaColor() const { return Get(&MEMaterial::fKaColor); }
  virtual void SetKaColor(const DvrColor& c) { Put(&MEMaterial::fKaColor, c); }
  virtual void SetKaColor(float r, float g, float b, float brightness) { SetKaColor(DvrColor(r, g, b, brightness)); }

  // Values: 0 without a material.
  virtual float Ns() const { return Get(&MEMaterial::fNsExponent); }
  virtual void SetNs(float v) { Put(&MEMaterial::fNsExponent, v); }
  virtual float TMin() const { return Get(&MEMaterial::fTMin); }
  virtual void SetTMin(float v) { Put(&MEMaterial::fTMin, v); }
  virtual float TMax() const { return Get(&MEMaterial::fTMax); }
  virtual void SetTMax(float v) { Put(&MEMaterial::fTMax, v); }
  virtual float TExpo() const { return Get(&MEMaterial::fTExpo); }
  virtual void SetTExpo(float v) { Put(&MEMaterial::fTExpo, v); }
  virtual float ReflectionStrength() const { return Get(&MEMaterial::fReflectionStrength); }
  virtual void SetReflectionStrength(float v) { Put(&MEMaterial::fReflectionStrength, v); }
  virtual float BumpStrength() const { return Get(&MEMaterial::fBumpStrength); }
  virtual void SetBumpStrength(float v) { Put(&MEMaterial::fBumpStrength, v); }

  // Texture-map indexes: -1 without a material.
  virtual int BumpIndex() const { return Index(&MEMaterial::fBumpMapIndex); }
  virtual int NormaMapIndex() const { return Index(&MEMaterial::fSixthMapIndex); }
  // 2 without a material.
  virtual int NormaMapType() const { return mMaterial ? mMaterial->fBumpGradientMode : 2; }
  virtual int TextureIndex() const { return Index(&MEMaterial::fTextureMapIndex); }
  virtual int AmbientTextureIndex() const { return Index(&MEMaterial::fAmbientMapIndex); }
  virtual int ReflectionIndex() const { return Index(&MEMaterial::fReflectionMapIndex); }
  virtual int TransparencyIndex() const { return Index(&MEMaterial::fTransparencyMapIndex); }
  virtual int SpecularIndex() const { return Index(&MEMaterial::fSpecularMapIndex); }

  // The render shader tree last built from the first layer's tree.
  virtual TR_shaderTree_* OutputShaderTree() const {
    // The cast is unchecked, so the first layer's tree has to be a DEKesmireShaderTree. A null
    // tree stays null through it, which lets the next line cover both a missing material and a
    // missing tree.
    auto* tree = mMaterial ? static_cast<DEKesmireShaderTree*>(mMaterial->KesmireShaderTree(0)) : nullptr;
    return tree ? tree->RenderTree() : nullptr;
  }
  virtual void Set(const char* name, MEMaterial* material, bool owns) {
    // The name is copied before the old material can be deleted, so it may point into that
    // material's own text, such as its internal name.
    SetName(name);
    // Passing the material already held must not delete it; then only the name and the ownership
    // flag change. For example, Set(name, Material(), false) on an owning record leaves the
    // material alive and hands its deletion to the caller.
    if (material != mMaterial) Release();
    mMaterial = material;
    mOwns = owns;
  }
  virtual MEMaterial* Material() const { return mMaterial; }

  // Map files: the material's own copies; null clears.
  virtual const char* TextureMapFileName() const { return File(&MEMaterial::fTextureMapFile); }
  virtual const char* SetTextureMapFileName(const char* f) { return SetFile(&MEMaterial::fTextureMapFile, f); }
  virtual const char* AmbientMapFileName() const { return File(&MEMaterial::fAmbientMapFile); }
  virtual const char* SetAmbientMapFileName(const char* f) { return SetFile(&MEMaterial::fAmbientMapFile, f); }
  virtual const char* ReflectionMapFileName() const { return File(&MEMaterial::fReflectionMapFile); }
  virtual const char* SetReflectionMapFileName(const char* f) { return SetFile(&MEMaterial::fReflectionMapFile, f); }
  virtual const char* TransparencyMapFileName() const { return File(&MEMaterial::fTransparencyMapFile); }
  virtual const char* SetTransparencyMapFileName(const char* f) {
    return SetFile(&MEMaterial::fTransparencyMapFile, f);
  }
  virtual const char* BumpMapFileName() const { return File(&MEMaterial::fBumpMapFile); }
  virtual const char* SetBumpMapFileName(const char* f) { return SetFile(&MEMaterial::fBumpMapFile, f); }
  virtual const char* SpecularMapFileName() const { return File(&MEMaterial::fSpecularMapFile); }
  virtual const char* SetSpecularMapFileName(const char* f) { return SetFile(&MEMaterial::fSpecularMapFile, f); }

  // The placement of the diffuse, reflection, transparency and bump maps;
  // false without a material or without that record.
  bool GetDiffuseTextureUVInfo(DvrTextureUVInfo& out) const { return UVInfo(0, out); }
  bool GetReflectionTextureUVInfo(DvrTextureUVInfo& out) const { return UVInfo(1, out); }
  bool GetTransparencyTextureUVInfo(DvrTextureUVInfo& out) const { return UVInfo(2, out); }
  bool GetBumpTextureUVInfo(DvrTextureUVInfo& out) const { return UVInfo(3, out); }

  // Gives up (and deletes) an owned material.
  void Release() {
    if (mOwns && mMaterial) delete mMaterial;
    // Only an owning record loses its pointer. A view keeps its material after Release, and a
    // second call on a former owner finds nothing to delete.
    if (mOwns) mMaterial = nullptr;
    mOwns = false;
  }
  bool Owns() const { return mOwns; }

 private:
  DvrColor Get(MEMaterialColor4 MEMaterial::*field) const {
    if (!mMaterial) return DvrColor(0, 0, 0, 1);
    const MEMaterialColor4& c = mMaterial->*field;
    // The fourth engine component carries the SDK's brightness; Put stores it back in the same
    // place.
    return DvrColor(c.r, c.g, c.b, c.a);
  }
  void Put(MEMaterialColor4 MEMaterial::*field, const DvrColor& c) {
    if (mMaterial) mMaterial->*field = MEMaterialColor4(c.Red(), c.Green(), c.Blue(), c.Brightness());
  }
  // The type of the member pointer selects between the colour and float overloads of Get and Put.
  // Integer map indexes go through Index instead, because their fallback is -1 rather than 0.
  float Get(float MEMaterial::*field) const { return mMaterial ? mMaterial->*field : 0.0f; }
  void Put(float MEMaterial::*field, float v) {
    if (mMaterial) mMaterial->*field = v;
  }
  int Index(int32_t MEMaterial::*field) const { return mMaterial ? mMaterial->*field : -1; }
  const char* File(char* MEMaterial::*field) const { return mMaterial ? mMaterial->*field : nullptr; }
  // Returns the stored copy, or null when there is no material, when file is null or when the copy
  // could not be allocated. In the last two cases the old name is gone as well.
  const char* SetFile(char* MEMaterial::*field, const char* file) {
    if (!mMaterial) return nullptr;
    // The copy is made before the old text goes: the new text may be the
    // one the material holds.
    char* copy = file ? strdup(file) : nullptr;
    // Released with free to match strdup, so whatever else fills these fields must allocate with
    // malloc or its relatives.
    free(mMaterial->*field);
    mMaterial->*field = copy;
    return mMaterial->*field;
  }
  bool UVInfo(int slot, DvrTextureUVInfo& out) const {
    // The slot is not range-checked; the four callers above pass 0 to 3. On false, out is left
    // untouched.
    if (!mMaterial || !mMaterial->fMapInfo[slot]) return false;
    // Since Set keeps the previous mode when the record's is outside 0-3, reusing one out object
    // for several maps can carry a mode over from the map before, even though the result is true.
    out.Set(*mMaterial->fMapInfo[slot]);
    return true;
  }

  // May be null; the accessors test it before use.
  MEMaterial* mMaterial;
  bool mOwns;
  // Kept zero-terminated, so Name() never returns null, unlike InternalName().
  char mName[256];
};

// Selectors of the free functions below.
enum DvrMaterialColorType {
  kDvrKdColor = 0,
  kDvrKaColor = 1,
  kDvrKsColor = 2,
  kDvrTextureColor = 3,
  kDvrSilhouetteColor = 4,
  kDvrReflectionColor = 5
};
// There is no selector for the specular map; its index is available only through SpecularIndex().
enum DvrMaterialTextureTypeType {
  kDvrTextureIndex = 0,
  kDvrAmbientTextureIndex = 1,
  kDvrTransparencyIndex = 2,
  kDvrBumpIndex = 3,
  kDvrReflectionIndex = 4,
  kDvrNormaMapIndex = 5
};

// The selected colour; black with brightness 1 for a selector outside 0-5
// or without a material.
inline DvrColor DvrMaterialGetColor(const DvrMaterial* m, int type) {
  if (!m) return DvrColor(0, 0, 0, 1);
  switch (type) {
    case kDvrKdColor: return m->KdColor();
    case kDvrKaColor: return m->KaColor();
    case kDvrKsColor: return m->KsColor();
    case kDvrTextureColor: return m->TextureColor();
    case kDvrSilhouetteColor: return m->SilhouetteColor();
    case kDvrReflectionColor: return m->ReflectionColor();
    default: return DvrColor(0, 0, 0, 1);
  }
}

// The selected index; -1 for a selector outside 0-5 or without a material.
inline int DvrMaterialGetTextureIndex(const DvrMaterial* m, int type) {
  // DvrScene::TextureMapFile and BumpMapFile refuse -1 too, so the result can be passed on without
  // a separate test.
  if (!m) return -1;
  switch (type) {
    case kDvrTextureIndex: return m->TextureIndex();
    case kDvrAmbientTextureIndex: return m->AmbientTextureIndex();
    case kDvrTransparencyIndex: return m->TransparencyIndex();
    case kDvrBumpIndex: return m->BumpIndex();
    case kDvrReflectionIndex: return m->ReflectionIndex();
    case kDvrNormaMapIndex: return m->NormaMapIndex();
    default: return -1;
  }
}

// All three outputs are written in every case, so the caller need not initialise them; without a
// record they become 0.
inline void DvrMaterialGetTransparency(const DvrMaterial* m, float& tMin, float& tMax, float& tExpo) {
  tMin = m ? m->TMin() : 0.0f;
  tMax = m ? m->TMax() : 0.0f;
  tExpo = m ? m->TExpo() : 0.0f;
}

// The text belongs to the record or its material and must not be freed. With internal true the
// result is also null for a record that holds no material.
inline const char* DvrMaterialGetName(const DvrMaterial* m, bool internal) {
  if (!m) return nullptr;
  return internal ? m->InternalName() : m->Name();
}

// Hue in degrees, saturation and value, and back.
inline void DvrRGBToHSV(float r, float g, float b, float& h, float& s, float& v) { rgbToHsv(r, g, b, &h, &s, &v); }
// The inputs are taken by value, so the outputs may be the same variables: DvrHSVToRGB(a, b, c, a,
// b, c) converts in place.
inline void DvrHSVToRGB(float h, float s, float v, float& r, float& g, float& b) { hsvToRgb(h, s, v, &r, &g, &b); }
