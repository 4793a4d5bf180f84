#pragma once

#include <map>
#include <string>

#include "BArray.h"
#include "BString.h"
#include "MEMaterial.h"

class BShaderInput;
class BShaderNode;
class MESceneDrawEngine;
class MEShaderEngine;
class MEShaderImplementation;
class MEShaderProgram;

// Process-wide count of the programs enabled since the frame began.
extern int gNumShadersLoaded;

// Decides which material layers get a compiled preview shader, keeps the
// process-wide cache of programs keyed by the layers' tree hashes, brings the
// cache up to date with a scene's materials before each frame, and switches a
// layer's program on and off around its drawing. A platform subclass turns a
// layer's shader tree into a program.
class MEShaderCompiler {
 public:
  MEShaderCompiler(MEShaderEngine* shaderEngine, MESceneDrawEngine* drawEngine);
  // Deletes the cached implementations.
  virtual ~MEShaderCompiler();
  MEShaderCompiler(const MEShaderCompiler&) = delete;
  MEShaderCompiler& operator=(const MEShaderCompiler&) = delete;

  virtual void InitCompiler(int) = 0;
  virtual void BeginShaderUse() = 0;
  virtual void EndShaderUse() = 0;
  // Deletes the cached programs of the material's layers (null entries stay).
  virtual void ClearShader(MEMaterial* material);
  // Is to create the named implementation and enter it with
  // EnterImplementation.
  virtual void LoadImplementation(const BString& name) = 0;
  // The program of one layer; null when none can be built.
  virtual MEShaderProgram* CompileShader(MEMaterial* material, long layer, float value) = 0;
  virtual BString CodeVarName(const BString& a, const BString& b);
  virtual BString CodeInputName(const BString& a);
  virtual BString CodeResultName(const BString& a);
  virtual BString CodeMultiply(const BString& a, const BString& b);
  virtual BString CodeAdd(const BString& a, const BString& b);
  virtual void PrepareForDrawScene() {}

  // The cached implementation of that name, loading it on first demand;
  // null when loading entered none.
  MEShaderImplementation* GetImplementation(const BString& name);
  // Takes ownership; replaces (and deletes) an implementation of that name.
  void EnterImplementation(const BString& name, MEShaderImplementation* implementation);

  bool NeedsShader(MEMaterial* material, bool deep);
  bool NeedsShaderNode(BShaderNode* node, MEMaterial* material, int level);
  bool NeedsShaderInput(BShaderInput* input, MEMaterial* material, int level);

  void AddShader(MEMaterial* material, long layer);
  bool HasShader(MEMaterial* material, long layer);
  void EnableShader(MEMaterial* material, long layer);
  void DisableShader(MEMaterial* material, long layer);
  bool DeleteShader(BString key);
  void DeleteShaders();
  static void ClearProgramCache();
  void UpdateShaders(BArray<MEMaterial*>& materials);
  BString GetVertexShaderSource(BString key);
  BString GetFragmentShaderSource(BString key);

  static void SetInvalidColorResult(MEMaterialColor4& c) { c.r = -1337.0f; }
  static bool IsOptimizedColorResult(MEMaterialColor4& c) { return c.r != -1337.0f; }

  // The program cache: tree hash to program (null: examined, no shader).
  static std::map<std::string, MEShaderProgram*>& Programs();

  MEShaderEngine* fShaderEngine;
  MESceneDrawEngine* fDrawEngine;
  int64_t fReserved;
  BString fMarker;
  bool fReservedByte;
  bool fVerbose;
  std::map<std::string, MEShaderImplementation*> fImplementations;
  float fReservedFloat;
};
