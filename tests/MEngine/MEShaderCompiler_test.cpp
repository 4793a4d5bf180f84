/*
 * Drives MEShaderCompiler and MEShaderEngine with a StubCompiler and a MERecordingDrawEngine, so
 * that compiles, binds and live programs can be counted. A material layer carries a tree hash, and
 * programs are cached under that hash in one class-wide table. NeedsShader decides whether a layer
 * gets a program, and AddShader stores either the program or a null entry. EnableShader and
 * DisableShader then use the program or fall back to the texture map. UpdateShaders and DrawScene
 * run the same path for lists of materials and whole frames.
 */
#include "MEShaderCompiler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "MERecordingDrawEngine.h"
#include "MEScene.h"
#include "MEShaderDebug.h"
#include "MEShaderTestSupport.h"
#include "TempFolder.h"

using metest::AddSurfaceInputs;
using metest::ShaderDelegate;
using metest::ShaderNode;
using metest::ShaderTree;
using metest::StubCompiler;

namespace {

// Wires a scene, draw engine, shader engine and compiler around one material whose layer 0 holds a
// plain PhysicalSurface tree. Declaration order matters: root, tree, draw, engine and compiler
// stand in the order in which one takes the address of another.
struct CompilerTest : ::testing::Test {
  CompilerTest() {
    scene.fDelegate = &delegate;
    scene.fDrawEngine = &draw;
    draw.fShaderEngine = &engine;
    draw.fShadersEnabled = true;
    draw.fOptions.fPreviewShaders = true;
    draw.fOptions.fShadersForUntextured = true;
    // Together with the options above, this is a state in which the scene wants shaders; a later
    // test adds kToon to end it.
    scene.fDefaultMaterial.fFlags = MEMaterial::kSmooth | MEMaterial::kFilled;
    engine.SetShaderCompiler(&compiler);
    AddSurfaceInputs(root);
    material.SetInternalName("skin");
    material.SetKesmireShaderTree(0, &tree);
    // A ready hash and a cleared dirty flag keep UpdateShaders from asking the delegate for a new
    // one, so this layer stays at t0.
    material.Layer(0)->fTreeHash = "t0";
    material.fShaderDirty = 0;
  }
  ~CompilerTest() override {
    // The program cache is reached through static calls and outlasts the fixture, so a leftover
    // entry would show up in the next test. It is emptied while the engine and compiler still
    // exist.
    MEShaderCompiler::ClearProgramCache();
    material.SetKesmireShaderTree(0, nullptr);
    scene.fDrawEngine = nullptr;
    scene.fDelegate = nullptr;
  }

  ShaderNode root{"PhysicalSurface"};
  ShaderTree tree{&root};
  MEMaterial material;
  ShaderDelegate delegate;
  MERecordingDrawEngine draw;
  MEShaderEngine engine{&draw};
  StubCompiler compiler{&engine, &draw};
  MEScene scene;
};

TEST_F(CompilerTest, WhichMaterialsNeedAShader) {
  ShaderNode image("image_map");
  ShaderNode noise("noise");
  // `deep` is passed to NeedsShader: false stops at the root's kind, true also looks at the root's
  // inputs. The plain root therefore answers true when shallow and false when deep.
  const struct {
    const char* what;
    std::function<void()> change;
    bool deep;
    bool want;
  } cases[] = {
      {"supported root, shallow", [] {}, false, true},
      {"all inputs plain, deep", [] {}, true, false},
      {"named Camera", [&] { material.SetInternalName("Camera"); }, false, false},
      {"light root", [&] { root.SetComponentName("light"); }, false, false},
      {"other root", [&] { root.SetComponentName("toon"); }, false, false},
      {"dravo root", [&] { root.SetComponentName("dravo"); }, false, true},
      {"DidoviSurface root", [&] { root.SetComponentName("DidoviSurface"); }, true, false},
      {"render type 5", [&] { delegate.fType = BRenderEngines::E_Renderer(5); }, false, false},
      {"no delegate", [&] { scene.fDelegate = nullptr; }, false, false},
      {"no tree", [&] { material.SetKesmireShaderTree(0, nullptr); }, false, false},
      {"an input missing", [&] { root.fInputs.erase("Ambient_Value"); }, true, true},
      {"no gradient bump", [&] { root.fInputs.erase("Gradient_Bump"); }, true, true},
      {"plain image map", [&] { root.Add("Diffuse_Color", 0, &image); }, true, false},
      {"scaled image map",
       [&] {
         // An image map on an input needs no shader while its scale and offset are at their
         // defaults; a scale of 2 changes the answer.
         root.Add("Diffuse_Color", 0, &image);
         image.Add("U_Scale", 2.0f);
       },
       true, true},
      {"image map offset in v",
       [&] {
         root.Add("Diffuse_Color", 0, &image);
         // Offsets are compared with a tolerance: 1e-4 counts as a shift, while the 5e-6 of the
         // next case does not.
         image.Add("V_Offset", 1e-4f);
       },
       true, true},
      {"image map tiny offsets",
       [&] {
         root.Add("Diffuse_Color", 0, &image);
         image.Add("U_Scale", 1.0000001f);
         image.Add("U_Offset", 5e-6f);
         image.Add("V_Offset", 5e-6f);
       },
       true, false},
      {"another node on an input", [&] { root.Add("Highlight_Value", 0, &noise); }, true, true},
      // A cycle is looked into no deeper than the root's own inputs.
      {"root feeding itself", [&] { root.Add("Diffuse_Color", 0, &root); }, true, true},
      {"image map in a loop with the root",
       [&] {
         // The image map's Color link back to the root does not count against it, so the check
         // ends and the answer stays false.
         root.Add("Diffuse_Color", 0, &image);
         image.Add("Color", 0, &root);
       },
       true, false},
  };
  for (const auto& c : cases) {
    // Cases edit the shared objects in place, and the lines after the check undo them. A new case
    // that changes something else needs its own undo there, or it will affect the cases after it.
    c.change();
    EXPECT_EQ(c.want, compiler.NeedsShader(&material, c.deep)) << c.what;
    // Put everything back.
    material.SetInternalName("skin");
    material.SetKesmireShaderTree(0, &tree);
    root.SetComponentName("PhysicalSurface");
    root.fInputs.clear();
    AddSurfaceInputs(root);
    image.fInputs.clear();
    delegate.fType = BRenderEngines::kScanline;
    scene.fDelegate = &delegate;
  }
  EXPECT_EQ(BRenderEngines::kScanline, tree.fAsked);
  // As the root of the tree this plain node needs no shader in the deep check; handed in at level
  // 1, the same node does.
  EXPECT_TRUE(compiler.NeedsShaderNode(&root, &material, 1)) << "deeper levels always do";
  EXPECT_TRUE(compiler.NeedsShaderInput(nullptr, &material, 0));
  EXPECT_FALSE(compiler.NeedsShader(nullptr, false));
  // NeedsShader takes no scene argument but depends on the current one, so the scene is taken away
  // for this check and put back afterwards.
  MEScene::SetCurrentScene(nullptr);
  EXPECT_FALSE(compiler.NeedsShader(&material, false)) << "no current scene";
  MEScene::SetCurrentScene(&scene);
}

TEST_F(CompilerTest, AddShaderCachesAProgramOrTheAnswerNone) {
  draw.fOptions.fNeededShadersOnly = false;  // shallow: the root alone decides
  material.fTextureMapFile = strdup("skin.png");
  draw.fTextureFiles = {{"skin.png", 7}};
  compiler.AddShader(&material, 0);
  // AddShader also loads the texture map, which gets number 7 from the table set above.
  EXPECT_EQ(7, material.fTextureMapIndex);
  ASSERT_EQ(1u, compiler.fCompiled.size());
  EXPECT_FLOAT_EQ(0.1f, compiler.fValues[0]) << "the options' shader value";
  EXPECT_TRUE(compiler.HasShader(&material, 0));
  EXPECT_STREQ("v:t0", engine.GetVertexShaderSource("t0").c_str());
  EXPECT_STREQ("f:t0", compiler.GetFragmentShaderSource("t0").c_str());

  // Enabling counts the shader; disabling unbinds and always ends the use.
  gNumShadersLoaded = 0;
  compiler.EnableShader(&material, 0);
  // The counter is a global, so it was set to zero first to make the expected 1 independent of
  // earlier tests.
  EXPECT_EQ(1, gNumShadersLoaded);
  EXPECT_EQ(1, compiler.fBegins);
  compiler.DisableShader(&material, 0);
  EXPECT_EQ(1, compiler.fEnds);
  EXPECT_EQ(1, draw.Count("UnbindTexture"));
  // The cast relies on the stub compiler having made this entry, which it does as a
  // CountedProgram.
  auto* program = static_cast<metest::CountedProgram*>(MEShaderCompiler::Programs()["t0"]);
  EXPECT_EQ(1, program->fEnabled);
  EXPECT_EQ(1, program->fDisabled);

  // Deep check: a plain root needs none, recorded as a null program.
  draw.fOptions.fNeededShadersOnly = true;
  draw.fOptions.fShaderValueSwitch = false;
  compiler.AddShader(&material, 0);
  EXPECT_EQ(0, compiler.fAlive) << "the replaced program is deleted";
  // The key stays although the program is gone. A null entry means the tree was examined and needs
  // no shader, so finding the key is not enough to say that a program exists; HasShader tells the
  // two apart.
  EXPECT_EQ(1u, MEShaderCompiler::Programs().count("t0"));
  EXPECT_FALSE(compiler.HasShader(&material, 0));
  EXPECT_FALSE(engine.HasShader(&material, 0));
  EXPECT_TRUE(engine.GetVertexShaderSource("t0").IsEmpty());
  // Without a program the texture map index is bound instead.
  compiler.EnableShader(&material, 0);
  EXPECT_EQ(1, draw.Count("EnableMultitexture2D 7 0"));
  compiler.DisableShader(&material, 0);
  EXPECT_EQ(2, compiler.fEnds);
  // Still the one unbind from the first round: without a program, DisableShader ends the use but
  // unbinds nothing.
  EXPECT_EQ(1, draw.Count("UnbindTexture"));

  // Full shaders override the deep check; the value switch off passes 0.
  draw.fOptions.fFullShaders = true;
  compiler.AddShader(&material, 0);
  EXPECT_TRUE(compiler.HasShader(&material, 0));
  EXPECT_EQ(0.0f, compiler.fValues.back());
  EXPECT_TRUE(compiler.DeleteShader("t0"));
  // The first call removed the entry, so the second finds nothing to delete and returns false.
  EXPECT_FALSE(compiler.DeleteShader("t0"));
  EXPECT_FALSE(compiler.HasShader(nullptr, 0));
}

// Two materials whose layers need no shader fall back to their own texture
// maps: the first texture loaded is name 1, which is also what a material
// without any texture map carries as its "no map" index; that material binds
// nothing rather than the other's texture.
TEST_F(CompilerTest, AMaterialWithoutATextureMapBindsNoneOfAnothers) {
  MEMaterial plain;  // no texture map file
  plain.SetInternalName("cloth");
  plain.SetKesmireShaderTree(0, &tree);
  plain.Layer(0)->fTreeHash = "c0";
  plain.fShaderDirty = 0;
  // Makes sure the clash is real: the default index equals the number skin.png gets below, so the
  // index alone cannot tell a loaded map from no map.
  ASSERT_EQ(1, plain.fTextureMapIndex);
  material.fTextureMapFile = strdup("skin.png");
  draw.fTextureFiles = {{"skin.png", 1}};
  BArray<MEMaterial*> list;
  list.Append(&material);
  list.Append(&plain);
  engine.UpdateShaders(list);
  ASSERT_FALSE(compiler.HasShader(&material, 0)) << "plain roots need none";
  ASSERT_FALSE(compiler.HasShader(&plain, 0));
  EXPECT_EQ(1, material.fTextureMapIndex);

  // Calls are cleared before each material so that the bind of one is not counted for the other.
  draw.ClearCalls();
  compiler.EnableShader(&material, 0);
  compiler.DisableShader(&material, 0);
  EXPECT_EQ((std::vector<std::string>{"EnableMultitexture2D 1 0"}), draw.Calls("EnableMultitexture2D"));
  draw.ClearCalls();
  compiler.EnableShader(&plain, 0);
  compiler.DisableShader(&plain, 0);
  EXPECT_EQ(0, draw.Count("EnableMultitexture2D")) << "not skin's texture";
  // The use is ended for both materials, even though one of them bound no texture.
  EXPECT_EQ(2, compiler.fEnds);
  plain.SetKesmireShaderTree(0, nullptr);
}

TEST_F(CompilerTest, VerboseCompilesAreLogged) {
  testsupport::TempFolder folder("compilerlog");
  // The log path is shared by the whole process, so the earlier one is kept here and put back at
  // the end.
  const BPath previous = MEShaderDebugLogFile();
  MEShaderDebugSetLogFile(BPath(folder.File("log").c_str(), BPath::kPosixPath));
  delegate.fDebug = true;
  material.fIdentifier = "id7";
  engine.SetVerboseMode(true);
  // The verbose setting is made on the engine, which passes it on to its compiler.
  EXPECT_TRUE(compiler.fVerbose);
  draw.fOptions.fFullShaders = true;
  compiler.AddShader(&material, 0);
  // The whole log is compared, so one AddShader call must write exactly this line, with the
  // material's internal name and identifier.
  EXPECT_EQ("Adding shader for material skin (id:id7)\n", folder.ReadFile("log"));
  MEShaderDebugSetLogFile(previous);
}

TEST_F(CompilerTest, UpdateShadersFollowsTheTreeHashes) {
  draw.fOptions.fFullShaders = true;
  MEMaterial other;
  other.SetInternalName("cloth");
  other.SetKesmireShaderTree(0, &tree);
  other.CreateNewLayer("gloss", "Gloss");
  other.SetKesmireShaderTree(1, &tree);
  // The dirty flag makes UpdateShaders ask the delegate for new hashes. Prefix c plus the layer
  // index gives c0 and c1.
  other.fShaderDirty = 1;
  delegate.fHashPrefix = "c";
  BArray<MEMaterial*> list;
  list.Append(&material);
  list.Append(&other);
  engine.UpdateShaders(list);
  // Compiles follow the list order and, within a material, the layer order.
  EXPECT_EQ((std::vector<std::string>{"t0", "c0", "c1"}), compiler.fCompiled);
  // The busy cursor goes on once and off once for the whole batch of three compiles.
  EXPECT_EQ((std::vector<bool>{true, false}), delegate.fBusy);
  EXPECT_EQ(0, other.fShaderDirty);
  // One request covers both layers of `other`; `material` was not dirty and kept its hash.
  EXPECT_EQ(1, delegate.fHashed);

  // Nothing changed: nothing compiled, no busy cursor, the cache stays.
  engine.UpdateShaders(list);
  EXPECT_EQ(3u, compiler.fCompiled.size());
  EXPECT_EQ(2u, delegate.fBusy.size());
  EXPECT_EQ(3, compiler.fAlive);

  // A changed tree hash: the stale entry goes, the new one is compiled.
  material.Layer(0)->fTreeHash = "t0b";
  engine.UpdateShaders(list);
  EXPECT_EQ("t0b", compiler.fCompiled.back());
  EXPECT_EQ(0u, MEShaderCompiler::Programs().count("t0"));
  // Left alive are t0b, c0 and c1: one program dropped and one added.
  EXPECT_EQ(3, compiler.fAlive);

  // A scene that wants no shaders compiles nothing new.
  material.Layer(0)->fTreeHash = "t0c";
  scene.fDefaultMaterial.fFlags |= MEMaterial::kToon;
  engine.UpdateShaders(list);
  EXPECT_EQ("t0b", compiler.fCompiled.back());
  // No layer in the list uses t0b any more and t0c was not compiled, which leaves c0 and c1.
  EXPECT_EQ(2, compiler.fAlive) << "the stale one is still dropped";
  other.SetKesmireShaderTree(0, nullptr);
  other.SetKesmireShaderTree(1, nullptr);
}

TEST_F(CompilerTest, ImplementationsCodeHelpersAndClearing) {
  MEShaderImplementation* impl = compiler.GetImplementation("phong");
  ASSERT_NE(nullptr, impl);
  EXPECT_EQ(impl, compiler.GetImplementation("phong"));
  EXPECT_EQ((std::vector<std::string>{"phong"}), compiler.fLoaded);
  compiler.fImplement = false;
  EXPECT_EQ(nullptr, compiler.GetImplementation("none"));
  EXPECT_EQ(1u, compiler.fImplementations.count("none")) << "the lookup leaves a null entry";
  // phong was loaded once for two requests, so the second load is the failed lookup.
  EXPECT_EQ(2u, compiler.fLoaded.size());

  EXPECT_STREQ("a_b", compiler.CodeVarName("a", "b").c_str());
  EXPECT_STREQ("a_input", compiler.CodeInputName("a").c_str());
  EXPECT_STREQ("a_result", compiler.CodeResultName("a").c_str());
  EXPECT_STREQ("a * b", compiler.CodeMultiply("a", "b").c_str());
  EXPECT_STREQ("a + b", compiler.CodeAdd("a", "b").c_str());
  MEMaterialColor4 c(0.5f, 0, 0, 1);
  EXPECT_TRUE(MEShaderCompiler::IsOptimizedColorResult(c));
  // Changes `c` in place, so the check that accepted it as an optimized result a line earlier now
  // rejects it.
  MEShaderCompiler::SetInvalidColorResult(c);
  EXPECT_FALSE(MEShaderCompiler::IsOptimizedColorResult(c));
  EXPECT_STREQ("\xFF", compiler.fMarker.c_str());

  draw.fOptions.fFullShaders = true;
  compiler.AddShader(&material, 0);
  // This key belongs to no layer of `material`. It shows that ClearShader removes just the
  // material's own hashes, while DeleteShaders at the end empties the table, null entries
  // included.
  MEShaderCompiler::Programs()["kept"] = nullptr;
  compiler.ClearShader(&material);
  EXPECT_EQ(0u, MEShaderCompiler::Programs().count("t0"));
  EXPECT_EQ(1u, MEShaderCompiler::Programs().count("kept"));
  compiler.ClearShader(nullptr);
  engine.Init();
  EXPECT_EQ((std::vector<int>{0}), compiler.fInit);
  engine.DeleteShaders();
  EXPECT_TRUE(MEShaderCompiler::Programs().empty());
}

TEST_F(CompilerTest, TheDrawEngineUpdatesShadersBeforeAFrame) {
  draw.fOptions.fFullShaders = true;
  scene.AddMaterial(&material);
  // Here the compile comes from drawing a frame, not from a direct AddShader or UpdateShaders
  // call. The scene's material list supplies the materials.
  draw.DrawScene(&scene, nullptr);
  EXPECT_EQ(1, draw.Count("InitShaderEngine"));
  EXPECT_EQ(1, draw.Count("PrepareShaderFrame"));
  EXPECT_EQ((std::vector<std::string>{"t0"}), compiler.fCompiled);
  EXPECT_FALSE(engine.fInUse);
  // The texture flush request frees textures and every compiled shader.
  draw.fTextureFlushRequest = true;
  draw.fOptions.fFullShaders = false;
  draw.ClearCalls();
  draw.DrawScene(&scene, nullptr);
  EXPECT_FALSE(draw.fTextureFlushRequest);
  EXPECT_EQ(1, draw.Count("FreeTextures"));
  EXPECT_EQ(1, draw.Count("PrepareSimpleShaderFrame"));
  // The recorded calls were cleared before this frame, so zero means that the setup done in the
  // first frame is not repeated.
  EXPECT_EQ(0, draw.Count("InitShaderEngine"));
  // Examined again after the flush; without full shaders a plain root needs none.
  EXPECT_EQ(1u, compiler.fCompiled.size());
  // The flush emptied the table, and the new check put back one null entry for t0.
  EXPECT_EQ(1u, MEShaderCompiler::Programs().size());
  EXPECT_FALSE(compiler.HasShader(&material, 0));
  // Scene flag 0x800 turns shaders off for the frame unless overridden.
  scene.fFlags |= MEScene::kShadersOff;
  // The override is set both ways while the scene flag stays on, so the change in fActive comes
  // from the override alone.
  draw.fShadersDespiteSceneFlag = false;
  draw.DrawScene(&scene, nullptr);
  EXPECT_FALSE(engine.fActive);
  draw.fShadersDespiteSceneFlag = true;
  draw.DrawScene(&scene, nullptr);
  EXPECT_TRUE(engine.fActive);
  // A new preview render type marks every material's shader dirty.
  material.fShaderDirty = 0;
  delegate.fType = BRenderEngines::kPathTracer;
  // With shaders off the mark stays visible. An UpdateShaders pass would rehash the dirty material
  // and set the flag back to 0.
  draw.fShadersEnabled = false;
  draw.DrawScene(&scene, nullptr);
  EXPECT_EQ(1, material.fShaderDirty);
  EXPECT_EQ(BRenderEngines::kPathTracer, draw.fLastRenderType);
  EXPECT_FALSE(engine.fActive);
  // The scene holds a pointer to a fixture member, so the material is taken out before teardown.
  scene.RemoveMaterial(&material);
}

}  // namespace
