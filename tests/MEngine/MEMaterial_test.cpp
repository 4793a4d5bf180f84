/*
 * Covers MEMaterial and its undo record: default values, the layer list and its naming rules,
 * display modes, outline values, shader source lookup and the supervisor link. Several methods
 * depend on the current scene, which a test sets up simply by constructing an MEScene; without one
 * they fall back to fixed values or do nothing. The fakes below stand in for shader trees, inputs,
 * compilers and programs, so each test controls exactly what a material can find. Trees and
 * delegates live on the stack and stay owned by the test.
 */
#include "MEMaterial.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "BShaderInput.h"
#include "BShaderNode.h"
#include "BShaderTree.h"
#include "MEMaterialLayer.h"
#include "MEMaterialUndoData.h"
#include "MESceneTestSupport.h"
#include "MEShaderCompiler.h"
#include "MEShaderEngine.h"

namespace {

using metest::CountingSceneDelegate;
using metest::RecordingDrawEngine;

// A shader tree with one scanline root whose inputs hold plain values.
class FakeInput : public BShaderInput {
 public:
  // The arguments are the scalar value, the three colour parts, and whether reads succeed at all.
  FakeInput(float v, float r, float g, float b, bool readable)
      : fV(v), fR(r), fG(g), fB(b), fReadable(readable) {}
  void SetTheColor(float, float, float) override {}
  bool GetColor(float* r, float* g, float* b) override {
    // Fails without touching the outputs, so a caller that ignores the result would keep whatever
    // it had in them.
    if (!fReadable) return false;
    *r = fR;
    *g = fG;
    *b = fB;
    return true;
  }
  bool GetValue(float* v) override {
    if (!fReadable) return false;
    *v = fV;
    return true;
  }
  int BaseInputType() override { return 0; }
  BShaderNode* BaseInputNode() override { return nullptr; }
  BShaderNode* BaseParentNode() override { return nullptr; }

  float fV, fR, fG, fB;
  bool fReadable;
};

// Looks inputs up by internal name only. The map holds plain pointers to inputs that the test owns
// and that must outlive the node's use.
class FakeNode : public BShaderNode {
 public:
  BShaderInput* BaseInput(int) override { return nullptr; }
  // An unknown name gives null, which is how a root without the outline inputs is imitated.
  BShaderInput* BaseInputByInternalName(const char* name) override {
    auto it = inputs.find(name);
    return it == inputs.end() ? nullptr : it->second;
  }
  int BaseInputType(int) override { return 0; }
  int NumInputs() const override { return static_cast<int>(inputs.size()); }
  std::map<std::string, BShaderInput*> inputs;
};

class FakeTree : public BShaderTree {
 public:
  BShaderNode* BaseNode(int) override { return root; }
  // Returns the same root for any renderer, but records which one was asked for so that a test can
  // check it.
  BShaderNode* RootNode(BRenderEngines::E_Renderer renderer, bool) override {
    lastRenderer = renderer;
    return root;
  }
  BShaderNode* root = nullptr;
  int lastRenderer = 0;
};

// A compiler that builds nothing; tests put programs into the cache.
class StubCompiler : public MEShaderCompiler {
 public:
  using MEShaderCompiler::MEShaderCompiler;
  void InitCompiler(int) override {}
  void BeginShaderUse() override {}
  void EndShaderUse() override {}
  void LoadImplementation(const BString&) override {}
  // Never yields a program, so source text can only come from what a test placed in the cache.
  MEShaderProgram* CompileShader(MEMaterial*, long, float) override { return nullptr; }
};

// Puts the key and the shader stage into the source text, so a lookup that mixes up either one
// returns a visibly wrong string.
class SourceProgram : public MEShaderProgram {
 public:
  explicit SourceProgram(const char* key) {
    fVertexSource = BString("vertex:") + key;
    fFragmentSource = BString("fragment:") + key;
  }
  void EnableProgram() override {}
  void DisableProgram() override {}
};

// Joins the layer names in list order, which lets one comparison check names, order and count
// together.
std::string Names(const MEMaterial& m, bool external) {
  std::string out;
  for (long i = 0; i < m.NumLayers(); ++i) {
    if (i) out += ",";
    out += (external ? m.Layer(i)->fExternalName : m.Layer(i)->fInternalName).c_str();
  }
  return out;
}

TEST(MEMaterialTest, ConstructionValues) {
  MEMaterial m(1);
  // Includes 0x10, the back-face culling bit, so a new material culls until a mode setter says
  // otherwise.
  EXPECT_EQ(m.fFlags, 0x40010u);
  EXPECT_EQ(m.fDisplayColor.a, 1.0f);
  EXPECT_EQ(m.fDisplayColor.r, 0.0f);
  EXPECT_EQ(m.fLineColor.r, 1.0f);
  EXPECT_FLOAT_EQ(m.fKdColor.r, 0.5f);
  EXPECT_FLOAT_EQ(m.fKsColor.g, 0.15f);
  EXPECT_FLOAT_EQ(m.fKsColor.a, 0.0f);
  EXPECT_FLOAT_EQ(m.fNsExponent, 50.0f);
  EXPECT_EQ(m.fTarnline, 1);
  EXPECT_EQ(m.fTextureMapIndex, 1);
  EXPECT_EQ(m.fSpecularMapIndex, 1);
  EXPECT_EQ(m.fBumpGradientMode, 2);
  EXPECT_EQ(m.fShaderDirty, 1);
  EXPECT_EQ(m.fNext, nullptr);
  EXPECT_EQ(m.fSupervisor, nullptr);
  EXPECT_STREQ(m.fInternalName.c_str(), "Default");
  EXPECT_STREQ(m.fExternalName.c_str(), "Default");
  EXPECT_EQ(m.fIdentifier.length(), 36u);
  EXPECT_FALSE(m.IsTranslucent());
  MEMaterial none(0);
  EXPECT_EQ(none.fBumpMapIndex, -1);
  // Each material gets an identifier of its own, even when the names are the same.
  EXPECT_NE(std::string(none.fIdentifier.c_str()), m.fIdentifier.c_str());
  BDependentProvider* base = &none;
  // The downcast is valid because base really points at an MEMaterial. It shows that the name
  // setter works on a material reached through its base class.
  static_cast<MEMaterial*>(base)->SetInternalName(BString("skin"));
  none.SetExternalName("Skin");
  EXPECT_STREQ(none.InternalName().c_str(), "skin");
  EXPECT_STREQ(none.ExternalName().c_str(), "Skin");
  // The two values bracket the limit: 0.01 still counts as opaque and 0.02 as translucent.
  m.fTransparency = 0.01f;
  EXPECT_FALSE(m.IsTranslucent());
  m.fTransparency = 0.02f;
  EXPECT_TRUE(m.IsTranslucent());
}

TEST(MEMaterialTest, NewMaterialHasABaseLayerAndSuggestsTheNext) {
  MEMaterial m;
  ASSERT_EQ(m.NumLayers(), 1);
  EXPECT_STREQ(m.Layer(0)->fInternalName.c_str(), "Base");
  EXPECT_STREQ(m.Layer(0)->fExternalName.c_str(), "Base");
  EXPECT_EQ(m.Layer(0)->fMaterial, &m);
  EXPECT_STREQ(m.SuggestedNewLayerName().c_str(), "Layer_1");
  const BString next = m.SuggestedNewLayerName();
  EXPECT_EQ(m.CreateNewLayer(next.c_str(), next.c_str()), 1);
  EXPECT_STREQ(m.SuggestedNewLayerName().c_str(), "Layer_2");
  // CreateNewLayer returns the new index and makes both names unique, so "Base" becomes "Base_1"
  // in each name space.
  EXPECT_EQ(m.CreateNewLayer("Base", "Base"), 2);
  EXPECT_EQ(Names(m, false), "Base,Layer_1,Base_1");
  EXPECT_EQ(Names(m, true), "Base,Layer_1,Base_1");
  EXPECT_EQ(m.Layer(3), nullptr);
  EXPECT_EQ(m.Layer(-1), nullptr);
  EXPECT_EQ(m.FindLayerIndex(m.Layer(2)), 2);
  EXPECT_EQ(m.FindLayerIndex(nullptr), -1);
}

TEST(MEMaterialTest, UniqueLayerNames) {
  struct Case {
    // Unused places are null and skipped when the layers are added.
    const char* taken[3];
    const char* asked;
    const char* expected;
  };
  // Three numbering styles are covered. A "Layer_" name ending in a number takes the lowest free
  // number, so with 1 and 7 taken the answer is 2, not 8. "Base" gets an underscore and a number,
  // and other names get a space and a number.
  const Case kCases[] = {
      {{"Skin", nullptr, nullptr}, "Lips", "Lips"},               // free: unchanged
      {{"Layer_x", nullptr, nullptr}, "Layer_x", "Layer_x 1"},    // no number after Layer_
      {{"Layer_12", nullptr, nullptr}, "Layer_12", "Layer_1"},    // counting starts at 1
      {{"Layer_1", "Layer_7", nullptr}, "Layer_7", "Layer_2"},
      {{"Skin", "Skin 1", nullptr}, "Skin", "Skin 2"},
      {{"Base_1", nullptr, nullptr}, "Base", "Base_2"},           // Base itself is taken too
  };
  for (const Case& c : kCases) {
    MEMaterial m;
    for (const char* t : c.taken) {
      // Both names are set alike, so the internal and the external query must give the same
      // answer.
      if (t) m.InsertNewLayer(m.NumLayers(), t, t);
    }
    EXPECT_STREQ(m.UniqueLayerName(c.asked, true).c_str(), c.expected) << c.asked;
    EXPECT_STREQ(m.UniqueLayerName(c.asked, false).c_str(), c.expected) << c.asked;
  }
  // Internal and external names are separate name spaces.
  MEMaterial m;
  m.InsertNewLayer(1, "inner", "Outer");
  EXPECT_TRUE(m.LayerNameExists("inner", false));
  EXPECT_FALSE(m.LayerNameExists("inner", true));
  EXPECT_STREQ(m.UniqueLayerName("inner", true).c_str(), "inner");
  EXPECT_STREQ(m.UniqueLayerName("Outer", true).c_str(), "Outer 1");
}

TEST(MEMaterialTest, InsertAndRemoveLayers) {
  MEMaterial m;
  // Inserting at 0 pushes the original "Base" layer down to index 1.
  MEMaterialLayer* first = m.InsertNewLayer(0, "Base", "Base");
  ASSERT_NE(first, nullptr);
  // Only the internal name is made unique.
  EXPECT_STREQ(first->fInternalName.c_str(), "Base_1");
  EXPECT_STREQ(first->fExternalName.c_str(), "Base");
  EXPECT_EQ(m.FindLayerIndex(first), 0);
  EXPECT_EQ(m.InsertNewLayer(-1, "x", "x"), nullptr);
  // Two layers exist, so 0 to 2 are valid positions, 2 being an append. Position 3 would leave a
  // gap and is refused with null.
  EXPECT_EQ(m.InsertNewLayer(3, "x", "x"), nullptr);
  EXPECT_EQ(m.NumLayers(), 2);
  m.CreateNewLayer("c", "c");
  EXPECT_EQ(Names(m, false), "Base_1,Base,c");

  EXPECT_FALSE(m.RemoveLayer(-1L));
  EXPECT_FALSE(m.RemoveLayer(m.NumLayers()));
  EXPECT_EQ(m.NumLayers(), 3);
  MEMaterial other;
  // A layer that belongs to another material is not found here, so nothing is removed from either
  // one.
  EXPECT_FALSE(m.RemoveLayer(other.Layer(0)));
  EXPECT_TRUE(m.RemoveLayer(1L));
  EXPECT_EQ(Names(m, false), "Base_1,c");
  // The pointer first must not be used after this, since the layer it named is gone.
  EXPECT_TRUE(m.RemoveLayer(first));
  EXPECT_EQ(Names(m, false), "c");
  m.RemoveAllLayers();
  EXPECT_EQ(m.NumLayers(), 0);
  // An empty list suggests "Base" again; "Layer_" names are offered only once a layer exists.
  EXPECT_STREQ(m.SuggestedNewLayerName().c_str(), "Base");
  m.CreateNewLayer("a", "a");
  m.ClearLayers();
  EXPECT_EQ(m.NumLayers(), 0);
}

TEST(MEMaterialTest, LayersHoldTreesWithoutOwningThem) {
  FakeTree tree;
  {
    MEMaterial m;
    m.CreateNewLayer("second", "second");
    EXPECT_EQ(m.KesmireShaderTree(0), nullptr);
    m.SetKesmireShaderTree(1, &tree);
    m.SetKesmireShaderTree(5, &tree);  // no such layer
    EXPECT_EQ(m.KesmireShaderTree(1), &tree);
    EXPECT_EQ(m.KesmireShaderTree(5), nullptr);
    m.Layer(1)->fTreeHash = "abc";
    EXPECT_STREQ(m.TreeHash(1).c_str(), "abc");
    EXPECT_TRUE(m.TreeHash(9).IsEmpty());
    MEMaterial n;
    n.SetKesmireShaderTree(0, &tree);
    // The L suffix matters: a plain 0 could convert equally well to an index or to a null layer
    // pointer, and the call would be ambiguous.
    n.RemoveLayer(0L);
    // Deleting the layers and material never touched the stack tree.
  }
  EXPECT_EQ(tree.root, nullptr);
}

TEST(MEMaterialTest, DisplayModeSettersWithoutAScene) {
  struct Case {
    void (MEMaterial::*set)();
    uint64_t bits;
  };
  const Case kCases[] = {
      {&MEMaterial::SetSilhouetteMode, 0x200006}, {&MEMaterial::SetOutlineMode, 0x102},
      {&MEMaterial::SetSmoothOutlinedMode, 0x105}, {&MEMaterial::SetHidLineMode, 0x20000E},
      {&MEMaterial::SetLitWireMode, 0x20002F},     {&MEMaterial::SetFlatMode, 0x4},
      {&MEMaterial::SetFlatLinedMode, 0xC},        {&MEMaterial::SetSmoothMode, 0x5},
      {&MEMaterial::SetSmoothLinedMode, 0xD},      {&MEMaterial::SetTexturedLinedMode, 0x4D},
      {&MEMaterial::SetSmoothTexturedMode, 0x45},  {&MEMaterial::SetDepthMode, 0x1200005},
      {&MEMaterial::SetNormalsMode, 0x2200005},    {&MEMaterial::SetToonShadedMode, 0x85},
      {&MEMaterial::SetToonShadedOutlinedMode, 0x185},
  };
  for (const Case& c : kCases) {
    for (uint64_t cull : {uint64_t{0}, uint64_t{0x10}}) {
      MEMaterial m;
      // Every earlier mode bit goes; the cull bit and other flags stay.
      m.fFlags = 0x32003EF | 0x1000 | cull;
      m.fDisplayColor = MEMaterialColor4(0.1f, 0.2f, 0.3f, 0.4f);
      (m.*c.set)();
      EXPECT_EQ(m.fFlags, c.bits | 0x1000 | cull) << std::hex << c.bits;
      EXPECT_FLOAT_EQ(m.fDisplayColor.r, 0.1f);  // no scene: colours stay
    }
  }
  MEMaterial wire;
  // Wire mode is tested apart from the table because it clears the cull bit even without a scene:
  // 0x40010 loses 0x10 and gains 0x8.
  wire.SetWireMode();
  EXPECT_EQ(wire.fFlags, 0x40008u);
}

TEST(MEMaterialTest, DisplayModeSettersWithAScene) {
  // Constructing the scene makes it current, and from then on the mode setters copy their colours
  // from it.
  MEScene scene;
  scene.fForegroundColor = MEMaterialColor4(0.8f, 0.3f, 0.3f, 1.0f);
  scene.fLineColor = MEMaterialColor4(0.0f, 1.0f, 0.0f, 1.0f);
  MEMaterial m;
  // The short notes give the display colour and then the line colour, where F is the scene's
  // foreground colour and L its line colour.
  m.SetSilhouetteMode();  // L, L
  EXPECT_FLOAT_EQ(m.fDisplayColor.g, 1.0f);
  EXPECT_FLOAT_EQ(m.fLineColor.g, 1.0f);
  EXPECT_FALSE(m.fFlags & MEMaterial::kLined);
  m.SetSmoothLinedMode();  // F, black, lined
  EXPECT_FLOAT_EQ(m.fDisplayColor.r, 0.8f);
  EXPECT_FLOAT_EQ(m.fLineColor.g, 0.0f);
  EXPECT_FLOAT_EQ(m.fLineColor.a, 1.0f);
  EXPECT_TRUE(m.fFlags & MEMaterial::kLined);
  m.SetWireMode();  // F, L, not lined
  EXPECT_FLOAT_EQ(m.fLineColor.g, 1.0f);
  EXPECT_FALSE(m.fFlags & MEMaterial::kLined);
  EXPECT_FALSE(m.fFlags & MEMaterial::kCullBackfaces);

  // No draw engine: culling on. With one, culling follows show-back-faces.
  m.fFlags &= ~static_cast<uint64_t>(MEMaterial::kCullBackfaces);
  m.SetFlatMode();
  EXPECT_TRUE(m.fFlags & MEMaterial::kCullBackfaces);
  RecordingDrawEngine engine;
  scene.fDrawEngine = &engine;
  engine.options.fShowBackfaces = true;
  m.SetSmoothMode();
  const uint64_t smooth = m.fFlags;
  EXPECT_FALSE(smooth & MEMaterial::kCullBackfaces);
  m.SetFlatMode();
  EXPECT_EQ(m.fFlags ^ smooth, 0x1u);  // flat and smooth differ only in bit 0x1
  engine.options.fShowBackfaces = false;
  m.SetSmoothMode();
  EXPECT_TRUE(m.fFlags & MEMaterial::kCullBackfaces);
  // Wire mode drops culling although the engine option would now turn it on, since back edges must
  // stay visible.
  m.SetWireMode();
  EXPECT_FALSE(m.fFlags & MEMaterial::kCullBackfaces);
}

TEST(MEMaterialTest, TarnlineValues) {
  MEMaterial m;
  // No tree and no delegate.
  EXPECT_FLOAT_EQ(m.TarnlineOffset(), 0.003f);
  MEMaterialColor4 c = m.TarnlineColor();
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 1.0f);

  FakeInput dist(0.5f, 0, 0, 0, true);
  FakeInput color(0, 0.25f, 0.5f, 0.75f, true);
  FakeNode root;
  FakeTree tree;
  tree.root = &root;
  m.SetKesmireShaderTree(0, &tree);
  EXPECT_FLOAT_EQ(m.TarnlineOffset(), 0.003f);  // root without the inputs
  root.inputs["Geometry_Edge_Dist"] = &dist;
  root.inputs["Geometry_Edge_Color"] = &color;
  EXPECT_FLOAT_EQ(m.TarnlineOffset(), 0.5f);
  EXPECT_EQ(tree.lastRenderer, BRenderEngines::kScanline);
  c = m.TarnlineColor();
  EXPECT_FLOAT_EQ(c.r, 0.25f);
  EXPECT_FLOAT_EQ(c.g, 0.5f);
  EXPECT_FLOAT_EQ(c.b, 0.75f);
  EXPECT_FLOAT_EQ(c.a, 1.0f);
  // An input that exists but cannot be read counts as missing, so the colour falls back to black.
  color.fReadable = false;
  EXPECT_EQ(m.TarnlineColor().b, 0.0f);

  MEScene scene;
  CountingSceneDelegate delegate;
  // The delegate's distance is a multiplier on the material's own value: 0.5 * 4 = 2. It also
  // applies to the fallback, as the check with 4 * 0.003 shows.
  delegate.edgeDistance = 4.0f;
  scene.fDelegate = &delegate;
  EXPECT_FLOAT_EQ(m.TarnlineOffset(), 2.0f);
  dist.fReadable = false;
  EXPECT_FLOAT_EQ(m.TarnlineOffset(), 4.0f * 0.003f);
  // Switching the outline off wins over both the tree and the delegate.
  m.fTarnline = 0;
  EXPECT_EQ(m.TarnlineOffset(), 0.0f);
}

TEST(MEMaterialTest, ShaderQueriesGoThroughTheCurrentScene) {
  MEMaterial m;
  m.Layer(0)->fTreeHash = "h0";
  m.ComputeShaderHash(true);  // no scene: nothing
  EXPECT_TRUE(m.GetVertexShaderSource(0).IsEmpty());

  MEScene scene;
  CountingSceneDelegate delegate;
  scene.fDelegate = &delegate;
  m.ComputeShaderHash(true);
  ASSERT_EQ(delegate.hashed.size(), 1u);
  EXPECT_EQ(delegate.hashed[0], &m);
  EXPECT_TRUE(delegate.hashFlags[0]);

  // The lookup runs from the scene to its draw engine, then the shader engine, the compiler and
  // the program cache. The links are added one at a time, and each incomplete chain must give an
  // empty string.
  RecordingDrawEngine engine;
  scene.fDrawEngine = &engine;
  EXPECT_TRUE(m.GetFragmentShaderSource(0).IsEmpty());  // no shader engine
  MEShaderEngine shaders(&engine);
  engine.fShaderEngine = &shaders;
  EXPECT_TRUE(m.GetVertexShaderSource(0).IsEmpty());  // no compiler
  StubCompiler compiler(&shaders, &engine);
  shaders.SetShaderCompiler(&compiler);
  // Programs are cached under the layer's tree hash, so this key has to equal the fTreeHash set
  // above for the lookup to find it.
  MEShaderCompiler::Programs()["h0"] = new SourceProgram("h0");
  EXPECT_STREQ(m.GetVertexShaderSource(0).c_str(), "vertex:h0");
  EXPECT_STREQ(m.GetFragmentShaderSource(0).c_str(), "fragment:h0");
  EXPECT_TRUE(m.GetFragmentShaderSource(7).IsEmpty());  // no layer 7: empty key, nothing cached
  // The failed lookup for layer 7 must not have disturbed the entry for layer 0.
  EXPECT_TRUE(MEShaderCompiler::Programs().count("h0"));
  // The cache is reached through static functions and outlives this compiler, so the entry is
  // removed here to keep it from later tests.
  MEShaderCompiler::ClearProgramCache();
  EXPECT_TRUE(m.GetVertexShaderSource(0).IsEmpty());
}

TEST(MEMaterialTest, SupervisorLinkIsUndoneFromEitherSide) {
  {
    // Allocated on the heap so that it can be destroyed while the material still lives. The
    // material must then drop its pointer instead of keeping a dangling one.
    BDependentProvider* supervisor = new BDependentProvider;
    MEMaterial m(1, supervisor);
    EXPECT_EQ(m.fSupervisor, supervisor);
    ASSERT_NE(supervisor->Dependents(), nullptr);
    EXPECT_EQ(supervisor->Dependents()->GetCount(), 1);
    delete supervisor;
    EXPECT_EQ(m.fSupervisor, nullptr);
  }
  BDependentProvider supervisor;
  {
    MEMaterial m;
    m.SetSupervisor(&supervisor);
    EXPECT_EQ(m.fSupervisor, &supervisor);
  }
  // The opposite order: the material went first and must have taken itself off the supervisor's
  // list.
  EXPECT_EQ(supervisor.Dependents()->GetCount(), 0);
}

TEST(MEMaterialUndoDataTest, SwapTwiceRestores) {
  MEMaterialUndoData empty;
  EXPECT_EQ(empty.fMaterial, nullptr);
  EXPECT_EQ(empty.fKdColor.a, 1.0f);
  empty.SwapValues();  // no material: nothing

  MEMaterial m;
  // Takes a copy of the material's current colours and remembers which material they came from.
  MEMaterialUndoData undo(&m);
  EXPECT_FLOAT_EQ(undo.fKdColor.r, 0.5f);
  m.fKdColor = MEMaterialColor4(1, 0, 0, 1);
  m.fKsColor = MEMaterialColor4(0, 1, 0, 1);
  // An exchange rather than a plain restore: the material gets its old colours back and the record
  // takes the edited ones. That is why a second call acts as a redo.
  undo.SwapValues();
  EXPECT_FLOAT_EQ(m.fKdColor.r, 0.5f);
  EXPECT_FLOAT_EQ(m.fKsColor.g, 0.15f);
  EXPECT_FLOAT_EQ(undo.fKdColor.r, 1.0f);
  undo.SwapValues();
  EXPECT_FLOAT_EQ(m.fKdColor.r, 1.0f);
  EXPECT_FLOAT_EQ(m.fKsColor.g, 1.0f);
  EXPECT_FLOAT_EQ(undo.fKdColor.r, 0.5f);
  // Forgets the material, leaving the record in the state where SwapValues does nothing.
  undo.Init();
  EXPECT_EQ(undo.fMaterial, nullptr);
}

}  // namespace
