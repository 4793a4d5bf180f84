#pragma once

#include <cstdint>

#include "BDependentProvider.h"
#include "BString.h"

class BShaderNode;

// One input of a shader node: a value, a colour, a text, or a connection to
// the node that feeds it. Objects that depend on an input are told when it
// changes or is destroyed. The scene engine supplies the value side.
class BShaderInput : public BDependentProvider {
 public:
  BShaderInput() : fValue64(0), fAnimated(false) {}
  ~BShaderInput() override;

  virtual void SetName(const char* name);
  virtual const char* GetName();
  virtual void SetInternalName(const char* name);
  virtual const char* GetInternalName();
  virtual void SetTheString(const char* text);
  virtual const char* GetTheString();
  virtual bool IsAnimated();

  virtual void SetTheColor(float r, float g, float b) = 0;
  // Both answer whether a value was read.
  virtual bool GetColor(float* r, float* g, float* b) = 0;
  virtual bool GetValue(float* value) = 0;
  // The kind of the input.
  virtual int BaseInputType() = 0;
  // The node connected to this input, null when unconnected.
  virtual BShaderNode* BaseInputNode() = 0;
  // The node this input belongs to.
  virtual BShaderNode* BaseParentNode() = 0;

 protected:
  int64_t fValue64;      // zero here; kept for the derived classes
  BString fName;         // display name
  BString fInternalName; // the name code finds the input by
  BString fString;       // text value
  bool fAnimated;        // set by the derived classes
};
