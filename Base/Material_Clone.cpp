#include "Material_Clone.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "BString.h"
#include "MEMaterial.h"

// Only the material's virtual members and its fields are used here, so the
// base library needs the mesh engine's header but not its library. The
// dynamic type check of the undefined-behaviour sanitizer would need the
// material's type information, which lives in the mesh engine, so it is off
// for this function.

namespace {

// dst takes its own copy of a set src path; an unset src path leaves dst's.
void CopyPath(char*& dst, const char* src) {
  if (!src) return;
  char* copy = strdup(src);
  if (!copy) return;  // dst keeps the path it had
  std::free(dst);
  dst = copy;
}

}  // namespace

__attribute__((no_sanitize("vptr"))) void Material_Clone(MEMaterial* dst, MEMaterial* src, void (*extra)(MEMaterial*, MEMaterial*)) {
  if (!dst || !src || dst == src) return;
  dst->SetInternalName(src->fInternalName);
  dst->SetExternalName(src->fExternalName);

  dst->fFlags = src->fFlags;
  dst->fFlags2 = src->fFlags2;
  dst->fDisplayColor = src->fDisplayColor;
  dst->fKdColor = src->fKdColor;
  dst->fKsColor = src->fKsColor;
  dst->fKaColor = src->fKaColor;
  dst->fTextureColor = src->fTextureColor;
  dst->fReflectionColor = src->fReflectionColor;
  dst->fLineColor = src->fLineColor;
  dst->fNsExponent = src->fNsExponent;
  dst->fBumpStrength = src->fBumpStrength;
  dst->fReflectionStrength = src->fReflectionStrength;
  dst->fTMin = src->fTMin;
  dst->fTMax = src->fTMax;
  dst->fTExpo = src->fTExpo;

  CopyPath(dst->fTextureMapFile, src->fTextureMapFile);
  CopyPath(dst->fAmbientMapFile, src->fAmbientMapFile);
  CopyPath(dst->fReflectionMapFile, src->fReflectionMapFile);
  CopyPath(dst->fTransparencyMapFile, src->fTransparencyMapFile);
  CopyPath(dst->fBumpMapFile, src->fBumpMapFile);
  CopyPath(dst->fSpecularMapFile, src->fSpecularMapFile);

  dst->fTextureMapIndex = src->fTextureMapIndex;
  dst->fAmbientMapIndex = src->fAmbientMapIndex;
  dst->fReflectionMapIndex = src->fReflectionMapIndex;
  dst->fTransparencyMapIndex = src->fTransparencyMapIndex;
  dst->fBumpMapIndex = src->fBumpMapIndex;
  dst->fSixthMapIndex = src->fSixthMapIndex;
  dst->fSpecularMapIndex = src->fSpecularMapIndex;
  dst->fBumpGradientMode = src->fBumpGradientMode;

  if (extra) extra(dst, src);
  dst->fShaderDirty = 1;

  if (BaseEnvironment::dravoSDKOnly) {
    for (int i = 0; i < 4; ++i) {
      delete dst->fMapInfo[i];
      dst->fMapInfo[i] = src->fMapInfo[i] ? new (std::nothrow) MEMaterialMapInfo(*src->fMapInfo[i])
                                          : nullptr;
    }
  }
}
