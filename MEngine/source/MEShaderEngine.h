#pragma once

#include "BString.h"

class MEMaterial;

// The draw engine's handle on preview shading. Only the questions that
// materials ask of it live here; the platform supplies the shaders.
class MEShaderEngine {
 public:
  MEShaderEngine() {}
  virtual ~MEShaderEngine() {}
  MEShaderEngine(const MEShaderEngine&) = delete;
  MEShaderEngine& operator=(const MEShaderEngine&) = delete;

  // Whether a compiled shader exists for the material's layer.
  virtual bool HasShader(MEMaterial* material, long layer) = 0;
  // The sources of the shader compiled for a layer tree hash.
  virtual BString GetVertexShaderSource(BString key) = 0;
  virtual BString GetFragmentShaderSource(BString key) = 0;
};
