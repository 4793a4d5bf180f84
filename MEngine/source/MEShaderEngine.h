#pragma once

#include <vector>

#include "BArray.h"
#include "BString.h"

class MEMaterial;
class MESceneDrawEngine;
class MEShaderCompiler;
struct MEShaderImplementationParam;

// A texture that a compiled program samples.
struct MEShaderBindingTexture {
  virtual ~MEShaderBindingTexture() {}
  // "sampler2D" or "sampler3D".
  const char* fSamplerType = "sampler2D";
  BString fFileName;
  // 0 none loaded yet, -1 loading failed.
  int fTextureName = 0;
};

// A uniform value of a program; only the platform reads its content.
struct MEShaderBindingUniform {
  virtual ~MEShaderBindingUniform() {}
};

// One compiled preview program: its sources, the platform's two stage
// handles and its bindings (all owned).
class MEShaderProgram {
 public:
  MEShaderProgram() {}
  virtual ~MEShaderProgram();
  MEShaderProgram(const MEShaderProgram&) = delete;
  MEShaderProgram& operator=(const MEShaderProgram&) = delete;

  virtual void EnableProgram() = 0;
  virtual void DisableProgram() = 0;
  bool IsValid() const { return fVertexHandle && fFragmentHandle; }

  void* fVertexHandle = nullptr;
  void* fFragmentHandle = nullptr;
  BString fVertexSource;
  BString fFragmentSource;
  BString fText1;
  BString fText2;
  std::vector<MEShaderBindingTexture*> fTextureBindings;
  std::vector<MEShaderBindingUniform*> fUniformBindings;
  std::vector<MEShaderBindingUniform*> fUniformBindings2;
};

// A named parameter of a shader implementation.
struct MEShaderImplementationParam {
  BString fName;
  BString fType;
  BString fSemantic;
};

// The pieces of source text from which the platform compiler assembles a
// shader: implementation code, body code per stage, include and preprocessor
// lines, parameters and texture names.
class MEShaderImplementation {
 public:
  explicit MEShaderImplementation(BString name);
  virtual ~MEShaderImplementation();
  MEShaderImplementation(const MEShaderImplementation&) = delete;
  MEShaderImplementation& operator=(const MEShaderImplementation&) = delete;

  void AddImplCode(BString code, bool, bool);
  void AddBodyCode(BString code, bool vertex, bool fragment);
  // False when an equal line is listed; otherwise it goes first.
  bool AddInclude(BString line);
  bool AddPreprocessor(BString line);
  // False when the same record is listed; otherwise it goes first.
  bool AddVertexParam(MEShaderImplementationParam* param);
  bool AddFragmentParam(MEShaderImplementationParam* param);
  // Owned records, deleted with the implementation.
  void AdoptParam(MEShaderImplementationParam* param) { fParamRecords.push_back(param); }
  // "texture<n>", n the texture's index.
  BString AddTexture(BString name);
  // The whole text of a shader source file of the runtime shader folder;
  // empty when it cannot be read or the name is not a plain file name.
  BString LoadShaderFile(BString name);
  // The folder shader files are read from, ending in "/".
  static BString RuntimeShaderFolder();

  BString fName1;
  BString fName2;
  BString fImplCode;
  BString fVertexBody;
  BString fFragmentBody;
  BString fFurtherText;
  std::vector<BString> fIncludes;
  std::vector<BString> fPreprocessor;
  std::vector<MEShaderImplementationParam*> fVertexParams;
  std::vector<MEShaderImplementationParam*> fFragmentParams;
  std::vector<MEShaderImplementationParam*> fParamRecords;
  std::vector<BString> fTextures;
};

// The draw engine's handle on preview shading: the compiler, the per-frame
// switches, the preview noise texture, and the texture bindings of
// programs.
class MEShaderEngine {
 public:
  explicit MEShaderEngine(MESceneDrawEngine* drawEngine);
  // Forgets the compiler (not deleted) and frees the noise texture.
  ~MEShaderEngine();
  MEShaderEngine(const MEShaderEngine&) = delete;
  MEShaderEngine& operator=(const MEShaderEngine&) = delete;

  void SetShaderCompiler(MEShaderCompiler* compiler) { fCompiler = compiler; }
  MEShaderCompiler* ShaderCompiler() const { return fCompiler; }
  void SetVerboseMode(bool on);
  void Init();
  void PrepareForDrawScene();

  // Forwarders to the compiler; without one they do nothing and answer
  // false or empty.
  void AddShader(MEMaterial* material, long layer);
  bool HasShader(MEMaterial* material, long layer);
  void EnableShader(MEMaterial* material, long layer);
  void DisableShader(MEMaterial* material, long layer);
  void DeleteShaders();
  bool DeleteShader(BString key);
  void UpdateShaders(BArray<MEMaterial*>& materials);
  BString GetVertexShaderSource(BString key);
  BString GetFragmentShaderSource(BString key);

  void EnableShaders();
  void DisableShaders();
  void LoadShaderTextures(MEMaterial* material, MEShaderProgram* program);
  void EnableShaderTextures(MEShaderProgram* program);
  void ClearShaderTextures(MEMaterial*, MEShaderProgram*) {}
  void tmpAddShader() {}
  void tmpEnableShader() {}

  MEShaderCompiler* fCompiler;
  bool fActive;
  bool fInUse;
  bool fShadersOn;
  int fEnableCount;
  int fDisableCount;
  MESceneDrawEngine* fDrawEngine;
  int fNoiseTexture;
  bool fVerbose;
};
