/*
 * Forwards shader requests to a compiler, if one is attached, and tracks whether shader drawing is
 * on. It also assembles the code, parameters and textures of shader implementations and gives
 * programs their textures. The compiler's AddShader calls LoadShaderTextures after a build to fill
 * in texture names, and EnableShaderTextures binds those names. The engine does not delete
 * fCompiler, but it does free the noise texture that 3D samplers share.
 */
#include "MEShaderEngine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "BDravoPath.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "MESceneDrawEngine.h"
#include "MEShaderCompiler.h"
#include "MEShaderDebug.h"

// ---------------------------------------------------------------------------
// Programs

MEShaderProgram::~MEShaderProgram() {
  // A program owns its binding records, so one record must not appear in two lists or twice in
  // one.
  for (MEShaderBindingTexture* b : fTextureBindings) delete b;
  for (MEShaderBindingUniform* b : fUniformBindings) delete b;
  for (MEShaderBindingUniform* b : fUniformBindings2) delete b;
}

// ---------------------------------------------------------------------------
// Implementations

MEShaderImplementation::MEShaderImplementation(BString) {}

MEShaderImplementation::~MEShaderImplementation() {
  // fParamRecords holds ownership. The vertex and fragment lists merely refer to parameters, so
  // one parameter may stand in both without being deleted twice.
  for (MEShaderImplementationParam* p : fParamRecords) delete p;
}

void MEShaderImplementation::AddImplCode(BString code, bool, bool) { fImplCode = fImplCode + code; }

void MEShaderImplementation::AddBodyCode(BString code, bool vertex, bool fragment) {
  // Code may go to both bodies; with both flags false it is dropped.
  if (fragment) fFragmentBody = fFragmentBody + code;
  if (vertex) fVertexBody = fVertexBody + code;
}

namespace {

bool AddLineFirst(std::vector<BString>& list, const BString& line) {
  for (const BString& s : list) {
    // Lines are compared by text and new ones go to the front: adding A, B, A leaves B, A and the
    // last call returns false.
    if (std::strcmp(s.c_str(), line.c_str()) == 0) return false;
  }
  list.insert(list.begin(), line);
  return true;
}

bool AddParamFirst(std::vector<MEShaderImplementationParam*>& list, MEShaderImplementationParam* p) {
  for (MEShaderImplementationParam* q : list) {
    // Identity is the pointer here, so two records with equal contents are both kept.
    if (q == p) return false;
  }
  list.insert(list.begin(), p);
  return true;
}

}  // namespace

bool MEShaderImplementation::AddInclude(BString line) { return AddLineFirst(fIncludes, line); }
bool MEShaderImplementation::AddPreprocessor(BString line) { return AddLineFirst(fPreprocessor, line); }
bool MEShaderImplementation::AddVertexParam(MEShaderImplementationParam* p) { return AddParamFirst(fVertexParams, p); }
bool MEShaderImplementation::AddFragmentParam(MEShaderImplementationParam* p) {
  return AddParamFirst(fFragmentParams, p);
}

BString MEShaderImplementation::AddTexture(BString name) {
  // The returned name comes from the position, texture0 for the first. Repeating a name makes a
  // second entry.
  fTextures.push_back(name);
  char text[32];
  std::snprintf(text, sizeof text, "texture%zu", fTextures.size() - 1);
  return BString(text);
}

BString MEShaderImplementation::RuntimeShaderFolder() {
  MEScene* scene = MEScene::CurrentScene();
  std::string folder = scene && scene->fDelegate ? scene->fDelegate->RuntimeShaderFolder().c_str() : "Runtime/Cg/";
  // The tests on the first and last character below need a non-empty folder.
  if (folder.empty()) folder = "Runtime/Cg/";
  // A relative folder is one of the installation.
  if (folder[0] != '/') {
    std::string root = BDravoPath::DravoRootPathStr().c_str();
    if (!root.empty() && root.back() != '/') root += '/';
    folder = root + folder;
  }
  if (folder.back() != '/') folder += '/';
  return BString(folder.c_str());
}

BString MEShaderImplementation::LoadShaderFile(BString name) {
  const std::string file = name.c_str();
  // Only a plain file name of the shader folder: no way out of it.
  if (file.empty() || file.find('/') != std::string::npos || file.find('\\') != std::string::npos ||
      file.find("..") != std::string::npos)
    return BString();
  const std::string path = std::string(RuntimeShaderFolder().c_str()) + file;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return BString();
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // A read error gives an empty string instead of partial text. A null byte is refused because the
  // conversion from a C string would cut the text there.
  if (failed || text.find('\0') != std::string::npos) return BString();
  return BString(text.c_str());
}

// ---------------------------------------------------------------------------
// Engine

MEShaderEngine::MEShaderEngine(MESceneDrawEngine* drawEngine)
    : fCompiler(nullptr),
      fActive(true),
      fInUse(false),
      fShadersOn(false),
      fEnableCount(0),
      fDisableCount(0),
      fDrawEngine(drawEngine),
      fNoiseTexture(0),
      fVerbose(true) {}

MEShaderEngine::~MEShaderEngine() {
  fCompiler = nullptr;
  if (fDrawEngine) fDrawEngine->FreeTextureForShader(fNoiseTexture);
}

void MEShaderEngine::SetVerboseMode(bool on) {
  fVerbose = on;
  // This reaches a compiler already attached; one attached later keeps its own setting until the
  // next call.
  if (fCompiler) fCompiler->fVerbose = on;
}

void MEShaderEngine::Init() {
  if (fCompiler) fCompiler->InitCompiler(0);
}

void MEShaderEngine::PrepareForDrawScene() {
  if (fCompiler) fCompiler->PrepareForDrawScene();
}

void MEShaderEngine::AddShader(MEMaterial* m, long layer) {
  if (fCompiler) fCompiler->AddShader(m, layer);
}

bool MEShaderEngine::HasShader(MEMaterial* m, long layer) { return m && fCompiler && fCompiler->HasShader(m, layer); }

void MEShaderEngine::EnableShader(MEMaterial* m, long layer) {
  if (fCompiler) fCompiler->EnableShader(m, layer);
}

void MEShaderEngine::DisableShader(MEMaterial* m, long layer) {
  if (fCompiler) fCompiler->DisableShader(m, layer);
}

void MEShaderEngine::DeleteShaders() {
  if (fCompiler) fCompiler->DeleteShaders();
}

bool MEShaderEngine::DeleteShader(BString key) { return fCompiler && fCompiler->DeleteShader(key); }

void MEShaderEngine::UpdateShaders(BArray<MEMaterial*>& materials) {
  if (fCompiler) fCompiler->UpdateShaders(materials);
}

BString MEShaderEngine::GetVertexShaderSource(BString key) {
  return fCompiler ? fCompiler->GetVertexShaderSource(key) : BString();
}

BString MEShaderEngine::GetFragmentShaderSource(BString key) {
  return fCompiler ? fCompiler->GetFragmentShaderSource(key) : BString();
}

void MEShaderEngine::EnableShaders() {
  if ((!fActive || !fInUse) && fVerbose) MEShaderDebug("enabled without engine enabled...\n");
  // Repeated calls stop here, so the counter tracks real changes from off to on.
  if (fShadersOn || !fCompiler) return;
  fShadersOn = true;
  fCompiler->BeginShaderUse();
  ++fEnableCount;
}

void MEShaderEngine::DisableShaders() {
  if ((!fActive || !fInUse) && fVerbose) MEShaderDebug("Disabled without engine enabled...\n");
  if (!fShadersOn || !fCompiler) return;
  fShadersOn = false;
  fCompiler->EndShaderUse();
  // The 2D textures are switched off after the compiler has ended its use.
  if (fDrawEngine) fDrawEngine->DisableMultitexture2D();
  ++fDisableCount;
}

void MEShaderEngine::LoadShaderTextures(MEMaterial*, MEShaderProgram* program) {
  if (!program) return;
  for (MEShaderBindingTexture* b : program->fTextureBindings) {
    if (!b) continue;
    const char* type = b->fSamplerType ? b->fSamplerType : "";
    if (std::strcmp(type, "sampler2D") == 0) {
      // Positive: loaded; -1: an earlier load failed and is not retried.
      if (b->fTextureName > 0 || b->fTextureName == -1) continue;
      // Skipping leaves the name as it was, so a later call can still load it once a file name and
      // a draw engine are there.
      if (b->fFileName.IsEmpty() || !fDrawEngine) continue;
      int out = 0;
      const int name = fDrawEngine->LoadTextureForShader(b->fFileName, out);
      b->fTextureName = name > 0 ? name : -1;
    } else if (std::strcmp(type, "sampler3D") == 0) {
      // One noise texture serves the sampler3D bindings of different programs; if creation returns
      // 0, the next such binding tries again.
      if (fNoiseTexture == 0 && fDrawEngine) fNoiseTexture = fDrawEngine->CreateNoiseTexture();
      b->fTextureName = fNoiseTexture;
    } else {
      // Zero makes EnableShaderTextures pass over a sampler of another type.
      b->fTextureName = 0;
    }
  }
}

void MEShaderEngine::EnableShaderTextures(MEShaderProgram* program) {
  if (!program || !fDrawEngine) return;
  for (size_t i = 0; i < program->fTextureBindings.size(); ++i) {
    MEShaderBindingTexture* b = program->fTextureBindings[i];
    if (!b || b->fTextureName <= 0) continue;
    if (b->fSamplerType && std::strcmp(b->fSamplerType, "sampler3D") == 0) {
      fDrawEngine->DisableMultitexture2D();
      fDrawEngine->EnableMultitexture3D(b->fTextureName, 1);
    } else {
      // The number follows the position in the whole list, skipped bindings included: positions 0
      // and 1 pass 0, and position 2 passes 2 even if position 1 was skipped.
      fDrawEngine->EnableMultitexture2D(b->fTextureName, i < 2 ? 0 : static_cast<int>(i));
    }
  }
}
