#pragma once

#include <cstdint>

#include "BString.h"
#include "BVertex.h"
#include "MEMaterial.h"

// The preview light of the mesh engine: transform, colour, type, shadow
// settings and image-based-light coefficients, kept up to date by the host's
// prepare procedure and read by the preview draw engine.
class MELight {
 public:
  // Light flag bits.
  enum : uint64_t {
    kChanged = 0x1,
    kOn = 0x2,
    kHWShadow = 0x4,
    kHWShadowDirty = 0x8,
    kTypeChanged = 0x10
  };

  typedef int (*ProcPtr)(MELight* light, void* data);

  MELight();
  virtual ~MELight();
  MELight(const MELight&) = delete;
  MELight& operator=(const MELight&) = delete;

  void SetOn(bool on) { SetFlag(kOn, on); }
  void SetChanged(bool on) { SetFlag(kChanged, on); }
  void SetHWShadow(bool on) { SetFlag(kHWShadow, on); }
  void SetHWShadowDirty(bool on) { SetFlag(kHWShadowDirty, on); }
  void SetTypeChanged(bool on) { SetFlag(kTypeChanged, on); }

  void SetTransform(float (*m)[4]);
  void GetTransform(float (*m)[4]) const;
  void SetLightView(float (*m)[4]);

  // The origin moved by the transform.
  VERTEX GetPosition() const;
  // Unit vector along the transformed z axis.
  VERTEX GetDirection() const;

  void SetPrepareProc(ProcPtr proc, void* data);
  // The host procedure's result; 0 without one.
  int PrepareForDrawing();
  int EndDrawing();

  // Copies nine RGB coefficients; null does nothing.
  void SetIBLColors(float (*colors)[3]);

  float fTransform[4][4];
  float fLightView[4][4];
  int32_t fReserved1;
  int64_t fReserved2;
  BString fName;
  BString fSecondName;
  bool fReservedByte;
  uint64_t fFlags;
  ProcPtr fPrepareProc;
  void* fPrepareData;
  ProcPtr fEndProc;
  void* fEndData;
  // Red, green, blue and the intensity.
  MEMaterialColor4 fColor;
  // Cosines of the spot cone.
  float fInnerCone;
  float fOuterCone;
  float fAttenStart;
  float fAttenEnd;
  float fShadowStrength;
  bool fIncludeInPreview;
  int fShadowMapSize;
  int fAttenuationKind;
  // Types 0 and 3 are directional, the others positional.
  int fLightType;
  float fIBLColors[9][3];

 private:
  void SetFlag(uint64_t bit, bool on) {
    if (on) {
      fFlags |= bit;
    } else {
      fFlags &= ~bit;
    }
  }
};
