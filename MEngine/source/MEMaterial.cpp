/*
 * Manages a preview material: its list of layers with their shader trees, its display flags and
 * colours, and its edge-line settings. The constructor adds a first layer, and later layers pass
 * through the naming helpers, which keep internal names distinct. Much of the rest reads the
 * current scene on each call: hashing goes to its delegate, shader sources come from its draw
 * engine, and display modes take its colours. Where the scene or one of these parts is absent, the
 * methods fall back to defaults, empty strings or no action.
 */
#include "MEMaterial.h"

#include <cstdlib>

#include "BShaderInput.h"
#include "BShaderNode.h"
#include "BShaderTree.h"
#include "BStringUtils.h"
#include "MEMaterialLayer.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "MESceneDrawEngine.h"
#include "MEShaderEngine.h"
#include "XMLStringRes.h"

MEMaterial::MEMaterial(int index, BDependentProvider* supervisor)
    : fNext(nullptr),
      fTextureMapFile(nullptr),
      fAmbientMapFile(nullptr),
      fReflectionMapFile(nullptr),
      fTransparencyMapFile(nullptr),
      fBumpMapFile(nullptr),
      fSpecularMapFile(nullptr),
      fIdentifier(MakeUuidString()),
      fLayers(8, 4),
      fInternalName("Default"),
      fExternalName(XMLStringResGetLocStr(3026, 1, "Default")),
      fFlags(kCullBackfaces | kInitialFlag),
      fFlags2(0),
      fKdColor(0.5f, 0.5f, 0.5f, 1.0f),
      fKsColor(0.15f, 0.15f, 0.15f, 0.0f),
      fKaColor(0.0f, 0.0f, 0.0f, 1.0f),
      fTextureColor(1.0f, 1.0f, 1.0f, 1.0f),
      fReflectionColor(1.0f, 1.0f, 1.0f, 1.0f),
      fLineColor(1.0f, 1.0f, 1.0f, 1.0f),
      fNsExponent(50.0f),
      fBumpStrength(1.0f),
      fReflectionStrength(1.0f),
      fTMin(0.0f),
      fTMax(0.0f),
      fTExpo(0.0f),
      fTarnline(1),
      fBumpGradientMode(2),
      fSupervisor(supervisor),
      fShaderDirty(1),
      fTransparency(0.0f),
      fTextureId(0),
      fTextureId2(0) {
  // The destructor deletes these slots, so they must be null until a map is assigned.
  for (MEMaterialMapInfo*& m : fMapInfo) m = nullptr;
  const int32_t noMap = index != 0 ? 1 : -1;
  fTextureMapIndex = fAmbientMapIndex = fReflectionMapIndex = fTransparencyMapIndex = noMap;
  fBumpMapIndex = fSixthMapIndex = fSpecularMapIndex = noMap;
  // The list is still empty here, so the suggested name is "Base" and each material starts with
  // one layer of that name at index 0, the layer the edge-line methods read.
  const BString name = SuggestedNewLayerName();
  CreateNewLayer(name.c_str(), name.c_str());
  // Registering as a dependent is what lets DeletingProvider clear fSupervisor when the supervisor
  // goes away.
  if (supervisor) supervisor->AddDependent(this);
}

MEMaterial::~MEMaterial() {
  ClearLayers();
  for (MEMaterialMapInfo*& m : fMapInfo) {
    delete m;
    m = nullptr;
  }
  // The file names are released with free, so whoever sets them must hand over memory from malloc
  // or strdup, not from new.
  std::free(fTextureMapFile);
  std::free(fAmbientMapFile);
  std::free(fReflectionMapFile);
  std::free(fTransparencyMapFile);
  std::free(fBumpMapFile);
  std::free(fSpecularMapFile);
  if (MEScene* scene = MEScene::CurrentScene()) scene->RemoveMaterial(this);
  fSupervisor = nullptr;
}

void MEMaterial::DeletingProvider(BDependentProvider* p) {
  // Drops the pointer before the base class handles the event, so no later call can reach a
  // supervisor that is gone.
  if (p == fSupervisor) fSupervisor = nullptr;
  BDependentProvider::DeletingProvider(p);
}

void MEMaterial::SetInternalName(const char* name) { fInternalName = name; }

void MEMaterial::SetExternalName(const char* name) { fExternalName = name; }

void MEMaterial::SetInternalName(const BString& name) { fInternalName = name; }

void MEMaterial::SetExternalName(const BString& name) { fExternalName = name; }

void MEMaterial::SetSupervisor(BDependentProvider* supervisor) {
  if (supervisor) supervisor->AddDependent(this);
  fSupervisor = supervisor;
}

// ---------------------------------------------------------------------------
// Layers

MEMaterialLayer* MEMaterial::Layer(long i) const {
  // A bad index gives null rather than an error; KesmireShaderTree, SetKesmireShaderTree and
  // TreeHash depend on this for their own range checks.
  return i >= 0 && i < fLayers.fCount ? fLayers.fItems[i] : nullptr;
}

long MEMaterial::FindLayerIndex(MEMaterialLayer* layer) const {
  for (long i = 0; i < fLayers.fCount; ++i) {
    if (fLayers.fItems[i] == layer) return i;
  }
  return -1;
}

// Numbers are tried from 1 against the external names, so gaps are reused: with "Base", "Layer_1"
// and "Layer_3" present the result is "Layer_2". The name is not reserved until a layer is created
// with it.
BString MEMaterial::SuggestedNewLayerName() const {
  if (fLayers.fCount == 0) return BString("Base");
  for (long n = 1;; ++n) {
    BString name = BString::Format("Layer_%ld", n);
    if (!LayerNameExists(name.c_str(), true)) return name;
  }
}

// Internal and external names are separate sets; a name used only as an internal one counts as
// free when external is true. A null name counts as not present.
bool MEMaterial::LayerNameExists(const char* name, bool external) const {
  if (!name) return false;
  for (long i = 0; i < fLayers.fCount; ++i) {
    const MEMaterialLayer* layer = fLayers.fItems[i];
    if (!layer) continue;
    const BString& have = external ? layer->fExternalName : layer->fInternalName;
    if (have.Cmp(name) == 0) return true;
  }
  return false;
}

// Returns the name unchanged when it is free, otherwise a numbered variant. A taken "Base" becomes
// "Base_1", and a taken "Wood" becomes "Wood 1". For a taken "Layer_7" the 7 is dropped and
// counting restarts, so the result may be "Layer_1" rather than "Layer_8".
BString MEMaterial::UniqueLayerName(const char* name, bool external) const {
  const BString given(name);
  if (!LayerNameExists(name, external)) return given;
  BString prefix;
  BString suffix;
  BString rest;
  long number = 0;
  if (given.Cmp("Base") == 0) {
    prefix = "Base_";
  } else if (given.StartsWith("Layer_", &rest) && rest.ToLong(&number)) {
    prefix = "Layer_";
  } else {
    prefix = given;
    prefix += " ";
  }
  // Each taken name rules out one number, so a free one is found within
  // count + 1 tries.
  for (long n = 1;; ++n) {
    BString candidate = prefix;
    candidate += BString::Format("%ld", n);
    if (!LayerNameExists(candidate.c_str(), external)) return candidate;
  }
}

// Both names are made unique on their own, so the two can end up with different numbers. The
// return value is the new layer's index, always the last one.
long MEMaterial::CreateNewLayer(const char* internalName, const char* externalName) {
  MEMaterialLayer* layer = new MEMaterialLayer(this, UniqueLayerName(internalName, false),
                                               UniqueLayerName(externalName, true));
  fLayers.Append(layer);
  return fLayers.fCount - 1;
}

MEMaterialLayer* MEMaterial::InsertNewLayer(long index, const char* internalName,
                                            const char* externalName) {
  // An index equal to the count is allowed and adds at the end. Only the internal name is made
  // unique below; the external name is kept as given.
  if (index < 0 || index > fLayers.fCount) return nullptr;
  MEMaterialLayer* layer =
      new MEMaterialLayer(this, UniqueLayerName(internalName, false), BString(externalName));
  fLayers.Insert(index, layer);
  return layer;
}

bool MEMaterial::RemoveLayer(long index) {
  if (index < 0 || index >= fLayers.fCount) return false;
  MEMaterialLayer* layer = fLayers.fItems[index];
  // The entry leaves the list before the layer is deleted, so the list never holds a pointer to a
  // destroyed layer.
  fLayers.Remove(index);
  delete layer;
  return true;
}

bool MEMaterial::RemoveLayer(MEMaterialLayer* layer) {
  // A layer that is not in this material gives -1, so it is neither removed nor deleted.
  const long index = FindLayerIndex(layer);
  return index >= 0 && RemoveLayer(index);
}

// Unlike ClearLayers, this deletes the layers with their fShaderTree pointers still set.
void MEMaterial::RemoveAllLayers() {
  while (fLayers.fCount > 0) RemoveLayer(fLayers.fCount - 1);
}

void MEMaterial::ClearLayers() {
  for (long i = 0; i < fLayers.fCount; ++i) {
    MEMaterialLayer* layer = fLayers.fItems[i];
    if (!layer) continue;
    // Detaching the tree first means the layer's destructor finds no tree to act on. The count is
    // reset only after the loop, since the loop bound reads it.
    layer->fShaderTree = nullptr;
    delete layer;
    fLayers.fItems[i] = nullptr;
  }
  fLayers.fCount = 0;
}

BShaderTree* MEMaterial::KesmireShaderTree(long index) const {
  MEMaterialLayer* layer = Layer(index);
  return layer ? layer->fShaderTree : nullptr;
}

void MEMaterial::SetKesmireShaderTree(long index, void* tree) {
  // The cast from void* is unchecked, so the caller must pass a real BShaderTree pointer. The
  // previous pointer is overwritten without being deleted, and a bad index does nothing.
  if (MEMaterialLayer* layer = Layer(index)) layer->fShaderTree = static_cast<BShaderTree*>(tree);
}

BString MEMaterial::TreeHash(long index) const {
  MEMaterialLayer* layer = Layer(index);
  return layer ? layer->fTreeHash : BString();
}

void MEMaterial::ComputeShaderHash(bool flag) {
  MEScene* scene = MEScene::CurrentScene();
  if (scene && scene->fDelegate) scene->fDelegate->ComputeShaderHash(this, flag);
}

// ---------------------------------------------------------------------------
// Preview shader sources

namespace {

// The shader engine of the current scene when it holds a shader for m.
MEShaderEngine* ShaderEngineFor(MEMaterial* m) {
  MEScene* scene = MEScene::CurrentScene();
  if (!scene || !scene->fDrawEngine) return nullptr;
  MEShaderEngine* engine = scene->fDrawEngine->fShaderEngine;
  return engine && engine->HasShader(m, 0) ? engine : nullptr;
}

}  // namespace

// The engine looks sources up by the layer's tree hash, not by its index, so the hash has to be
// current before the call. The result is empty while the engine has no shader for this material.
BString MEMaterial::GetVertexShaderSource(long index) {
  MEShaderEngine* engine = ShaderEngineFor(this);
  return engine ? engine->GetVertexShaderSource(TreeHash(index)) : BString();
}

BString MEMaterial::GetFragmentShaderSource(long index) {
  MEShaderEngine* engine = ShaderEngineFor(this);
  return engine ? engine->GetFragmentShaderSource(TreeHash(index)) : BString();
}

// ---------------------------------------------------------------------------
// Display modes

void MEMaterial::ApplyDisplayMode(ColorSource display, ColorSource line, bool lined,
                                  uint64_t modeBits) {
  // An equality test on the whole value, not a bit test: a mode combining kLines with other bits
  // is not treated as wireframe.
  const bool wire = modeBits == kLines;
  // Without a current scene the colours, kLined and, outside wireframe, the culling flag keep
  // their earlier values; only the mode bits below still change.
  if (MEScene* scene = MEScene::CurrentScene()) {
    const MEMaterialColor4 black;
    auto pick = [&](ColorSource s) {
      return s == kFromForeground ? scene->fForegroundColor
                                  : s == kFromLine ? scene->fLineColor : black;
    };
    fDisplayColor = pick(display);
    fLineColor = pick(line);
    if (lined) {
      fFlags |= kLined;
    } else {
      fFlags &= ~static_cast<uint64_t>(kLined);
    }
    if (!wire) {
      // With no draw engine this is false, so back faces are culled by default.
      const bool showBackfaces =
          scene->fDrawEngine && scene->fDrawEngine->DrawOptions()->fShowBackfaces;
      if (showBackfaces) {
        fFlags &= ~static_cast<uint64_t>(kCullBackfaces);
      } else {
        fFlags |= kCullBackfaces;
      }
    }
  }
  uint64_t clear = kModeBits;
  // Wireframe never culls back faces.
  if (wire) clear |= kCullBackfaces;
  // Old mode bits are cleared before the new ones are set, and other flags survive. A bit missing
  // from kModeBits would linger: 0x8 from SetFlatLinedMode (0xC) would then stay on after
  // SetFlatMode (0x4).
  fFlags = (fFlags & ~clear) | modeBits;
}

// Each mode is one call with its colour sources, the lined flag and its full set of mode bits. The
// modes that pass true for lined draw with black lines, the others with the scene's line colour. A
// new mode's bits must lie within kModeBits, or switching away from it won't clear them.
void MEMaterial::SetSilhouetteMode() { ApplyDisplayMode(kFromLine, kFromLine, false, 0x200006); }
void MEMaterial::SetOutlineMode() { ApplyDisplayMode(kFromForeground, kFromLine, false, 0x102); }
void MEMaterial::SetSmoothOutlinedMode() { ApplyDisplayMode(kFromForeground, kBlack, true, 0x105); }
void MEMaterial::SetWireMode() { ApplyDisplayMode(kFromForeground, kFromLine, false, kLines); }
void MEMaterial::SetHidLineMode() { ApplyDisplayMode(kFromForeground, kFromLine, false, 0x20000E); }
void MEMaterial::SetLitWireMode() { ApplyDisplayMode(kFromForeground, kFromLine, false, 0x20002F); }
void MEMaterial::SetFlatMode() { ApplyDisplayMode(kFromForeground, kFromLine, false, 0x4); }
void MEMaterial::SetFlatLinedMode() { ApplyDisplayMode(kFromForeground, kBlack, true, 0xC); }
void MEMaterial::SetSmoothMode() { ApplyDisplayMode(kFromForeground, kFromLine, false, 0x5); }
void MEMaterial::SetSmoothLinedMode() { ApplyDisplayMode(kFromForeground, kBlack, true, 0xD); }
void MEMaterial::SetTexturedLinedMode() { ApplyDisplayMode(kFromForeground, kBlack, true, 0x4D); }
void MEMaterial::SetSmoothTexturedMode() { ApplyDisplayMode(kFromForeground, kBlack, true, 0x45); }
void MEMaterial::SetDepthMode() { ApplyDisplayMode(kFromLine, kFromLine, false, 0x1200005); }
void MEMaterial::SetNormalsMode() { ApplyDisplayMode(kFromLine, kFromLine, false, 0x2200005); }
void MEMaterial::SetToonShadedMode() { ApplyDisplayMode(kFromForeground, kFromLine, false, 0x85); }
void MEMaterial::SetToonShadedOutlinedMode() { ApplyDisplayMode(kFromForeground, kBlack, true, 0x185); }

// ---------------------------------------------------------------------------
// Edge lines

namespace {

// Finds a named input on the scanline root node of layer 0, whatever other layers exist. A missing
// tree or root gives null, which callers answer with their defaults.
BShaderInput* EdgeInput(const MEMaterial* m, const char* name) {
  BShaderTree* tree = m->KesmireShaderTree(0);
  if (!tree) return nullptr;
  BShaderNode* root = tree->RootNode(BRenderEngines::kScanline, true);
  return root ? root->BaseInputByInternalName(name) : nullptr;
}

}  // namespace

// The edge distance is the scene's scale times the shader input's value, or times 0.003 when the
// input is absent or yields no value. With a scale of 2, an input of 0.01 gives 0.02 and no input
// gives 0.006. Without a scene delegate the scale is 1.
float MEMaterial::TarnlineOffset() const {
  if (!fTarnline) return 0.0f;
  float scale = 1.0f;
  MEScene* scene = MEScene::CurrentScene();
  if (scene && scene->fDelegate) scale = scene->fDelegate->SceneGeometricEdgeDistance();
  float value = 0.0f;
  BShaderInput* input = EdgeInput(this, "Geometry_Edge_Dist");
  if (input && input->GetValue(&value)) return scale * value;
  return scale * 0.003f;
}

// Does not look at fTarnline, so a colour comes back even when TarnlineOffset returns 0. Alpha is
// fixed at 1 for a colour read from the shader; otherwise the default-constructed colour is
// returned.
MEMaterialColor4 MEMaterial::TarnlineColor() const {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  BShaderInput* input = EdgeInput(this, "Geometry_Edge_Color");
  if (input && input->GetColor(&r, &g, &b)) return MEMaterialColor4(r, g, b, 1.0f);
  return MEMaterialColor4();
}
