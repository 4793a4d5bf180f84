#pragma once

#include "BString.h"

class BShaderInput;

// A node of a shader graph: a component type ("image_map", "PhysicalSurface"
// ...) with inputs found by index or by internal name. The scene engine
// supplies the inputs.
class BShaderNode {
 public:
  BShaderNode();
  virtual ~BShaderNode();

  virtual BShaderInput* BaseInput(int index) = 0;
  // Null when no input has that internal name.
  virtual BShaderInput* BaseInputByInternalName(const char* name) = 0;
  virtual int BaseInputType(int index) = 0;
  virtual int NumInputs() const = 0;

  // The input that supplies the node's image; none here.
  virtual BShaderInput* ImageSourceInput();
  // The image file the node reads; none (an empty text) here.
  virtual BString ImageSourceTexture();

  // Keeps at most 31 characters of type, the rest of the field zero.
  void SetComponentName(const char* type);
  const char* ComponentName() const { return fComponentName; }

  BString fInternalName;
  BString fDisplayName;
  char fComponentName[32];
};
