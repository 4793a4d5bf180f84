/*
 * Chooses which material layers get a preview program and stores the outcome in one process-wide
 * map from tree hash to program. UpdateShaders refreshes dirty hashes, drops entries no listed
 * material uses, and sends uncached layers to AddShader, which tests, compiles and stores.
 * EnableShader and DisableShader look the program up again by hash around drawing. Programs are
 * shared between compiler objects and between layers of equal hash, while each compiler owns its
 * implementations.
 */
#include "MEShaderCompiler.h"

#include <cmath>
#include <cstring>
#include <set>

#include "BShaderInput.h"
#include "BShaderNode.h"
#include "BShaderTree.h"
#include "MEMaterialLayer.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "MESceneDrawEngine.h"
#include "MEShaderDebug.h"
#include "MEShaderEngine.h"

int gNumShadersLoaded = 0;

namespace {

// Owns the programs left in the cache when the library goes.
struct ProgramCache {
  ~ProgramCache() {
    for (auto& entry : fPrograms) delete entry.second;
  }
  std::map<std::string, MEShaderProgram*> fPrograms;
};

ProgramCache& Cache() {
  // Built on first use, so a call from another file's static initialiser still finds a constructed
  // map.
  static ProgramCache cache;
  return cache;
}

std::string Key(const BString& s) { return std::string(s.c_str()); }

bool ComponentIs(BShaderNode* node, const char* name) {
  return node && std::strcmp(node->ComponentName(), name) == 0;
}

// The input's value when it has one.
bool InputValue(BShaderNode* node, const char* name, float& value) {
  BShaderInput* in = node->BaseInputByInternalName(name);
  return in && in->GetValue(&value);
}

}  // namespace

std::map<std::string, MEShaderProgram*>& MEShaderCompiler::Programs() { return Cache().fPrograms; }

MEShaderCompiler::MEShaderCompiler(MEShaderEngine* shaderEngine, MESceneDrawEngine* drawEngine)
    : fShaderEngine(shaderEngine),
      fDrawEngine(drawEngine),
      fReserved(0),
      fMarker("\xFF"),
      fReservedByte(false),
      fVerbose(false),
      fReservedFloat(0.9f) {}

MEShaderCompiler::~MEShaderCompiler() {
  // The programs are left alone here, since other compilers may share the cache.
  for (auto& entry : fImplementations) delete entry.second;
}

BString MEShaderCompiler::CodeVarName(const BString& a, const BString& b) { return a + "_" + b; }
BString MEShaderCompiler::CodeInputName(const BString& a) { return a + "_input"; }
BString MEShaderCompiler::CodeResultName(const BString& a) { return a + "_result"; }
// The operands are joined as they stand, without brackets: multiplying "a + b" by "c" yields "a +
// b * c", so a compound operand must arrive bracketed.
BString MEShaderCompiler::CodeMultiply(const BString& a, const BString& b) { return a + " * " + b; }
BString MEShaderCompiler::CodeAdd(const BString& a, const BString& b) { return a + " + " + b; }

MEShaderImplementation* MEShaderCompiler::GetImplementation(const BString& name) {
  auto found = fImplementations.find(Key(name));
  // A null entry counts as found, so a name that loaded nothing is not loaded again.
  if (found != fImplementations.end()) return found->second;
  LoadImplementation(name);
  // The lookup leaves an entry behind, null when nothing was loaded.
  return fImplementations[Key(name)];
}

void MEShaderCompiler::EnterImplementation(const BString& name, MEShaderImplementation* implementation) {
  MEShaderImplementation*& slot = fImplementations[Key(name)];
  // Entering the same pointer again must not delete it, or the slot would keep a dangling pointer.
  if (slot != implementation) delete slot;
  slot = implementation;
}

bool MEShaderCompiler::NeedsShader(MEMaterial* material, bool deep) {
  if (!material) return false;
  BShaderTree* tree = material->KesmireShaderTree(0);
  if (!tree || std::strcmp(material->InternalName().c_str(), "Camera") == 0) return false;
  MEScene* scene = MEScene::CurrentScene();
  if (!scene || !scene->fDelegate) return false;
  const BRenderEngines::E_Renderer type = scene->fDelegate->CurrentPreviewRootRenderType();
  if (static_cast<int>(type) == 5) return false;
  BShaderNode* root = tree->RootNode(type, true);
  if (!root) return false;
  if (!ComponentIs(root, "dravo") && !ComponentIs(root, "PhysicalSurface") && !ComponentIs(root, "DidoviSurface"))
    return false;
  // A shallow test accepts any of the three root components; a deep one lets the root's inputs
  // decide.
  return deep ? NeedsShaderNode(root, material, 0) : true;
}

bool MEShaderCompiler::NeedsShaderNode(BShaderNode* node, MEMaterial* material, int level) {
  // NeedsShader starts at level 0 and NeedsShaderInput does not descend, so the examination stops
  // at the root node's inputs.
  if (level >= 1) return true;
  if (!node) return true;
  static const char* const kInputs[] = {
      "Diffuse_Color",      "Diffuse_Value",      "Highlight_Color",    "Highlight_Value", "Ambient_Color",
      "Ambient_Value",      "Transparency_Max",   "Transparency_Min",   "Transparency_Falloff",
      "Translucence_Color", "Translucence_Value", "AlternateDiffuse",   "AlternateSpecular"};
  for (const char* name : kInputs) {
    BShaderInput* in = node->BaseInputByInternalName(name);
    // A missing input counts as needing a shader, whereas an input that is present with no node
    // attached does not.
    if (!in || NeedsShaderInput(in, material, level)) return true;
  }
  BShaderInput* bump = node->BaseInputByInternalName("Gradient_Bump");
  return bump ? NeedsShaderInput(bump, material, level) : true;
}

bool MEShaderCompiler::NeedsShaderInput(BShaderInput* input, MEMaterial* material, int) {
  if (!input || !material) return true;
  BShaderNode* node = input->BaseInputNode();
  if (!node) return false;
  if (!ComponentIs(node, "image_map") && !ComponentIs(node, "simple_color")) return true;
  float v = 0.0f;
  // An image_map or simple_color goes without a shader if its mapping is the identity within
  // tolerance: U_Scale 2 is off by 1 and needs a shader, U_Offset 0.000001 does not.
  if (InputValue(node, "U_Scale", v) && std::fabs(v - 1.0f) > 1e-6f) return true;
  if (InputValue(node, "V_Scale", v) && std::fabs(v - 1.0f) > 1e-6f) return true;
  if (InputValue(node, "U_Offset", v) && std::fabs(v) >= 1e-5f) return true;
  if (node->BaseInputByInternalName("V_Offset")) return InputValue(node, "V_Offset", v) && std::fabs(v) >= 1e-5f;
  return false;
}

void MEShaderCompiler::AddShader(MEMaterial* material, long layer) {
  if (!material || !fDrawEngine) return;
  MESceneDrawOptions* options = fDrawEngine->DrawOptions();
  // The deep test, which can spare a shader, applies when needed shaders alone are wanted and both
  // full shaders and hardware shadows are off.
  const bool deep = options->fNeededShadersOnly && !options->fFullShaders && !fDrawEngine->HardwareShadowEnabled();
  const bool needed = NeedsShader(material, deep);
  // Loaded whether or not a shader is needed, because EnableShader falls back to this texture when
  // the layer has no program.
  if (material->fTextureMapFile) {
    int out = 0;
    material->fTextureMapIndex = fDrawEngine->LoadTextureForShader(BString(material->fTextureMapFile), out);
  }
  const std::string key = Key(material->TreeHash(layer));
  if (!needed) {
    // The null left here marks the hash as examined, so UpdateShaders does not offer it again
    // while the entry lasts.
    MEShaderProgram*& slot = Programs()[key];
    delete slot;
    slot = nullptr;
    return;
  }
  if (fVerbose)
    MEShaderDebug("Adding shader for material %s (id:%s)\n", material->InternalName().c_str(),
                  material->fIdentifier.c_str());
  const float value = options->fShaderValueSwitch ? options->fShaderValue : 0.0f;
  MEShaderProgram* program = CompileShader(material, layer, value);
  MEShaderProgram*& slot = Programs()[key];
  // The cache is the only owner of its programs: one replaced here would
  // otherwise be lost.
  if (slot != program) delete slot;
  // A null from CompileShader is stored as well, so a failed build is not repeated on each update.
  slot = program;
  if (program && fShaderEngine) fShaderEngine->LoadShaderTextures(material, program);
}

bool MEShaderCompiler::HasShader(MEMaterial* material, long layer) {
  if (!material) return false;
  auto found = Programs().find(Key(material->TreeHash(layer)));
  return found != Programs().end() && found->second != nullptr;
}

void MEShaderCompiler::EnableShader(MEMaterial* material, long layer) {
  if (!material || !material->KesmireShaderTree(layer)) return;
  if (HasShader(material, layer)) {
    BeginShaderUse();
    Programs()[Key(material->TreeHash(layer))]->EnableProgram();
    ++gNumShadersLoaded;
  } else if (material->fTextureMapFile && material->fTextureMapIndex > 0 && fDrawEngine) {
    // Only a material with a texture map holds the draw engine's name for
    // it (AddShader loads it); without one the index is the material's own
    // "no map" value, which may well name another material's texture.
    fDrawEngine->EnableMultitexture2D(material->fTextureMapIndex, 0);
  }
}

void MEShaderCompiler::DisableShader(MEMaterial* material, long layer) {
  if (HasShader(material, layer)) {
    Programs()[Key(material->TreeHash(layer))]->DisableProgram();
    if (fDrawEngine) fDrawEngine->UnbindTexture();
  }
  // This runs even when the layer has no program and EnableShader made no BeginShaderUse call, so
  // a subclass must accept an unpaired end.
  EndShaderUse();
}

bool MEShaderCompiler::DeleteShader(BString key) {
  auto found = Programs().find(Key(key));
  if (found == Programs().end() || !found->second) return false;
  delete found->second;
  Programs().erase(found);
  return true;
}

void MEShaderCompiler::DeleteShaders() { ClearProgramCache(); }

void MEShaderCompiler::ClearProgramCache() {
  // Null entries go too, so UpdateShaders will examine those layers again.
  for (auto& entry : Programs()) delete entry.second;
  Programs().clear();
}

void MEShaderCompiler::ClearShader(MEMaterial* material) {
  if (!material) return;
  for (long l = 0; l < material->NumLayers(); ++l) {
    auto found = Programs().find(Key(material->TreeHash(l)));
    if (found != Programs().end() && found->second) {
      // Erasing at once lets a later layer with the same hash find nothing instead of a deleted
      // program. Other materials sharing that hash lose the program too.
      delete found->second;
      Programs().erase(found);
    }
  }
}

void MEShaderCompiler::UpdateShaders(BArray<MEMaterial*>& materials) {
  std::set<std::string> current;
  for (long i = 0; i < materials.fCount; ++i) {
    MEMaterial* m = materials.fItems[i];
    if (!m) continue;
    // Hashes must be current before they are collected; an edited tree then no longer protects its
    // old program.
    if (m->fShaderDirty) {
      m->ComputeShaderHash(true);
      m->fShaderDirty = 0;
    }
    for (long l = 0; l < m->NumLayers(); ++l) current.insert(Key(m->TreeHash(l)));
  }
  for (auto it = Programs().begin(); it != Programs().end();) {
    if (current.count(it->first)) {
      ++it;
      continue;
    }
    delete it->second;
    // The erased iterator cannot be advanced, so the walk goes on from the position erase returns.
    it = Programs().erase(it);
  }
  MEScene* scene = MEScene::CurrentScene();
  if (!scene) return;
  bool busy = false;
  for (long i = 0; i < materials.fCount; ++i) {
    MEMaterial* m = materials.fItems[i];
    if (!m) continue;
    for (long l = 0; l < m->NumLayers(); ++l) {
      if (!scene->WantShader() || !fShaderEngine || !fShaderEngine->fActive || !fDrawEngine ||
          !fDrawEngine->fShadersEnabled)
        break;
      // Null entries count as present. Two layers with one hash are compiled once, as the first
      // fills the entry.
      if (Programs().count(Key(m->TreeHash(l)))) continue;
      // The busy cursor is switched on by the first layer handed to AddShader, so an update with
      // nothing new leaves it alone.
      if (!busy && scene->fDelegate) scene->fDelegate->SetBusyCursor(true);
      busy = true;
      AddShader(m, l);
      if (l == m->NumLayers() - 1) m->fShaderDirty = 0;
    }
  }
  if (busy && scene->fDelegate) scene->fDelegate->SetBusyCursor(false);
}

BString MEShaderCompiler::GetVertexShaderSource(BString key) {
  auto found = Programs().find(Key(key));
  return found != Programs().end() && found->second ? found->second->fVertexSource : BString();
}

BString MEShaderCompiler::GetFragmentShaderSource(BString key) {
  auto found = Programs().find(Key(key));
  return found != Programs().end() && found->second ? found->second->fFragmentSource : BString();
}
