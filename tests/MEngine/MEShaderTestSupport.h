#pragma once

// Shader trees, a compiler and programs built in code for the preview shader
// tests.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BShaderInput.h"
#include "BShaderNode.h"
#include "BShaderTree.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "MESceneDelegate.h"
#include "MEShaderCompiler.h"
#include "MEShaderEngine.h"

namespace metest {

class ShaderInput : public BShaderInput {
 public:
  explicit ShaderInput(float v = 0.0f, BShaderNode* node = nullptr) : fV(v), fNode(node) {}
  void SetTheColor(float, float, float) override {}
  // A color is the single value in all three channels, so 0.5 reads as (0.5, 0.5, 0.5).
  // SetTheColor is ignored; change fV directly.
  bool GetColor(float* r, float* g, float* b) override {
    *r = *g = *b = fV;
    return true;
  }
  bool GetValue(float* v) override {
    *v = fV;
    return true;
  }
  int BaseInputType() override { return 0; }
  BShaderNode* BaseInputNode() override { return fNode; }
  BShaderNode* BaseParentNode() override { return nullptr; }
  float fV;
  BShaderNode* fNode;
};

class ShaderNode : public BShaderNode {
 public:
  explicit ShaderNode(const char* type) { SetComponentName(type); }
  // Inputs are reachable by name only: an index gives null even when NumInputs is above zero.
  BShaderInput* BaseInput(int) override { return nullptr; }
  BShaderInput* BaseInputByInternalName(const char* name) override {
    auto it = fInputs.find(name);
    return it == fInputs.end() ? nullptr : it->second.get();
  }
  int BaseInputType(int) override { return 0; }
  int NumInputs() const override { return static_cast<int>(fInputs.size()); }
  ShaderInput* Add(const char* name, float v = 0.0f, BShaderNode* node = nullptr) {
    // Adding a name again destroys the earlier input, so pointers returned for it before become
    // invalid.
    fInputs[name].reset(new ShaderInput(v, node));
    return static_cast<ShaderInput*>(fInputs[name].get());
  }
  std::map<std::string, std::unique_ptr<BShaderInput>> fInputs;
};

// A root node with every input the compiler examines, all plain values.
inline void AddSurfaceInputs(ShaderNode& root) {
  // These inputs get value 0 and no node. Add special values after this call, because it replaces
  // inputs of the same names.
  for (const char* name : {"Diffuse_Color", "Diffuse_Value", "Highlight_Color", "Highlight_Value", "Ambient_Color",
                           "Ambient_Value", "Transparency_Max", "Transparency_Min", "Transparency_Falloff",
                           "Translucence_Color", "Translucence_Value", "AlternateDiffuse", "AlternateSpecular",
                           "Gradient_Bump"})
    root.Add(name);
}

class ShaderTree : public BShaderTree {
 public:
  explicit ShaderTree(BShaderNode* root) : fRoot(root) {}
  BShaderNode* BaseNode(int) override { return fRoot; }
  BShaderNode* RootNode(BRenderEngines::E_Renderer renderer, bool) override {
    // Remembers the last renderer asked for; the same root is returned whatever it was.
    fAsked = renderer;
    return fRoot;
  }
  BShaderNode* fRoot;
  int fAsked = 0;
};

class ShaderDelegate : public MESceneDelegate {
 public:
  BRenderEngines::E_Renderer CurrentPreviewRootRenderType() override { return fType; }
  void SetBusyCursor(bool on) override { fBusy.push_back(on); }
  bool WantsShaderDebugging() override { return fDebug; }
  BString RuntimeShaderFolder() override { return fFolder.empty() ? MESceneDelegate::RuntimeShaderFolder() : BString(fFolder.c_str()); }
  void ComputeShaderHash(MEMaterial* m, bool) override {
    ++fHashed;
    // The hash comes from the prefix and layer index alone: "h" gives "h0", "h1" and so on.
    // Materials with equal prefixes therefore match, and changing fHashPrefix makes the layers
    // look edited.
    for (long l = 0; l < m->NumLayers(); ++l) m->Layer(l)->fTreeHash = (fHashPrefix + std::to_string(l)).c_str();
  }
  BRenderEngines::E_Renderer fType = BRenderEngines::kScanline;
  std::vector<bool> fBusy;
  bool fDebug = false;
  std::string fFolder;
  std::string fHashPrefix = "h";
  int fHashed = 0;
};

class CountedProgram : public MEShaderProgram {
 public:
  explicit CountedProgram(int* alive = nullptr) : fAlive(alive) {
    if (fAlive) ++*fAlive;
  }
  ~CountedProgram() override {
    // The counter is written on destruction, so it must outlive the program. For programs from
    // StubCompiler that means deleting them before the compiler.
    if (fAlive) --*fAlive;
  }
  void EnableProgram() override { ++fEnabled; }
  void DisableProgram() override { ++fDisabled; }
  int* fAlive;
  int fEnabled = 0;
  int fDisabled = 0;
};

// Builds a counted program for every layer it is asked to compile (none
// when fBuild is off) and counts the calls it gets.
class StubCompiler : public MEShaderCompiler {
 public:
  using MEShaderCompiler::MEShaderCompiler;
  void InitCompiler(int level) override { fInit.push_back(level); }
  void BeginShaderUse() override { ++fBegins; }
  void EndShaderUse() override { ++fEnds; }
  void LoadImplementation(const BString& name) override {
    fLoaded.push_back(name.c_str());
    // With fImplement off the request is still recorded but nothing is entered, as for a name that
    // cannot be found.
    if (fImplement) EnterImplementation(name, new MEShaderImplementation(name));
  }
  MEShaderProgram* CompileShader(MEMaterial* m, long layer, float value) override {
    // Recorded before the fBuild check, so failed compiles are counted as well.
    fCompiled.push_back(std::string(m->TreeHash(layer).c_str()));
    fValues.push_back(value);
    if (!fBuild) return nullptr;
    CountedProgram* p = new CountedProgram(&fAlive);
    // The sources carry the layer's hash, so a test can tell which layer a program came from: "h0"
    // gives "v:h0" and "f:h0".
    p->fVertexSource = BString("v:") + m->TreeHash(layer);
    p->fFragmentSource = BString("f:") + m->TreeHash(layer);
    return p;
  }
  std::vector<int> fInit;
  int fBegins = 0;
  int fEnds = 0;
  std::vector<std::string> fLoaded;
  std::vector<std::string> fCompiled;
  std::vector<float> fValues;
  bool fBuild = true;
  bool fImplement = true;
  int fAlive = 0;
};

}  // namespace metest
