/*
 * Checks the preview shader code at two levels: an MEShaderImplementation collects texts,
 * parameters and shader files, and an MEShaderEngine forwards to a compiler and binds textures.
 * The engine is watched from both ends, by a stub compiler that counts what it is asked and a
 * recording draw engine that keeps its calls as strings. The application folder, debug log file
 * and program cache outlive a single test, so whatever changes them has to restore or clear them.
 */
#include "MEShaderEngine.h"

#include <gtest/gtest.h>

#include <string>

#include "BDravoPath.h"
#include "FilteredNoise.h"
#include "MERecordingDrawEngine.h"
#include "MEScene.h"
#include "MEShaderDebug.h"
#include "MEShaderTestSupport.h"
#include "TempFolder.h"

using metest::CountedProgram;
using metest::ShaderDelegate;
using metest::StubCompiler;

namespace {

TEST(ShaderImplementation, TextsListsAndTextures) {
  MEShaderImplementation impl("phong");
  // The number in the returned name is the slot in fTextures. Repeated names are not merged: the
  // second "skin" takes slot 2.
  EXPECT_STREQ("texture0", impl.AddTexture("skin").c_str());
  EXPECT_STREQ("texture1", impl.AddTexture("bump").c_str());
  EXPECT_STREQ("texture2", impl.AddTexture("skin").c_str());
  ASSERT_EQ(3u, impl.fTextures.size());
  EXPECT_STREQ("bump", impl.fTextures[1].c_str());

  // Duplicates are refused by exact text, case included, so "#define x" below is accepted beside
  // "#define X".
  EXPECT_TRUE(impl.AddInclude("#include \"a.h\""));
  EXPECT_FALSE(impl.AddInclude("#include \"a.h\""));
  EXPECT_TRUE(impl.AddInclude("#include \"b.h\""));
  ASSERT_EQ(2u, impl.fIncludes.size());
  EXPECT_STREQ("#include \"b.h\"", impl.fIncludes[0].c_str()) << "newest first";
  EXPECT_TRUE(impl.AddPreprocessor("#define X"));
  EXPECT_FALSE(impl.AddPreprocessor("#define X"));
  EXPECT_TRUE(impl.AddPreprocessor("#define x"));

  // p and q are handed over here and not deleted by the test. Duplicates are refused per list: the
  // vertex list turns p away the second time, but the fragment list still takes it.
  auto* p = new MEShaderImplementationParam;
  auto* q = new MEShaderImplementationParam;
  impl.AdoptParam(p);
  impl.AdoptParam(q);
  EXPECT_TRUE(impl.AddVertexParam(p));
  EXPECT_FALSE(impl.AddVertexParam(p));
  EXPECT_TRUE(impl.AddVertexParam(q));
  EXPECT_EQ(q, impl.fVertexParams[0]);
  EXPECT_TRUE(impl.AddFragmentParam(p));

  // The flags mean vertex, then fragment. Body code is sorted by them, while implementation code
  // goes into one shared text whichever is set.
  impl.AddImplCode("impl;", true, false);
  impl.AddImplCode("more;", false, true);
  impl.AddBodyCode("v;", true, false);
  impl.AddBodyCode("f;", false, true);
  impl.AddBodyCode("both;", true, true);
  EXPECT_STREQ("impl;more;", impl.fImplCode.c_str());
  EXPECT_STREQ("v;both;", impl.fVertexBody.c_str());
  EXPECT_STREQ("f;both;", impl.fFragmentBody.c_str());
}

struct ShaderFiles : ::testing::Test {
  ShaderFiles() : previousRoot(BDravoPath::DravoRootPathStr().c_str()) {
    BDravoPath::SetAppFolder(install.Path().c_str());
    std::filesystem::create_directories(install.File("Runtime/Cg"));
    install.WriteFile("Runtime/Cg/plain.cg", "float4 main() { return 1; }\n");
    install.WriteFile("secret.txt", "secret");
  }
  ~ShaderFiles() override {
    BDravoPath::SetAppFolder(previousRoot.c_str());
    // A delegate set by the test body is a local and already gone here, so the pointer is cleared
    // before scene is destroyed.
    scene.fDelegate = nullptr;
  }
  testsupport::TempFolder install{"shaderfiles"};
  std::string previousRoot;
  MEScene scene;
  MEShaderImplementation impl{"x"};
};

TEST_F(ShaderFiles, ReadsPlainNamesOfTheRuntimeFolderOnly) {
  // Without a delegate: "Runtime/Cg/" of the installation.
  EXPECT_STREQ("float4 main() { return 1; }\n", impl.LoadShaderFile("plain.cg").c_str());
  // secret.txt exists two levels above Runtime/Cg, so the empty result for the first name comes
  // from refusing the path, not from a missing file.
  for (const char* bad : {"../../secret.txt", "../secret.txt", "/etc/passwd", "sub/plain.cg", "..", "", "missing.cg"})
    EXPECT_TRUE(impl.LoadShaderFile(bad).IsEmpty()) << bad;

  // The delegate's folder, absolute or under the installation.
  ShaderDelegate delegate;
  scene.fDelegate = &delegate;
  delegate.fFolder = install.Path() + "/own";
  std::filesystem::create_directories(install.File("own"));
  install.WriteFile("own/plain.cg", "own");
  EXPECT_STREQ("own", impl.LoadShaderFile("plain.cg").c_str());
  delegate.fFolder = "own/";
  EXPECT_STREQ("own", impl.LoadShaderFile("plain.cg").c_str());
}

struct EngineTest : ::testing::Test {
  // This body runs before the members are destroyed, so cached programs go while compiler still
  // exists; programs built by StubCompiler write to its counter when deleted. The member order
  // matters too: draw must outlive engine, whose destructor can call it.
  ~EngineTest() override { MEShaderCompiler::ClearProgramCache(); }
  MERecordingDrawEngine draw;
  MEShaderEngine engine{&draw};
  StubCompiler compiler{&engine, &draw};
};

TEST_F(EngineTest, FreshEngineAndForwardersWithoutCompiler) {
  EXPECT_TRUE(engine.fActive);
  EXPECT_FALSE(engine.fInUse);
  EXPECT_EQ(0, engine.fEnableCount);
  EXPECT_EQ(0, engine.fDisableCount);
  EXPECT_EQ(0, engine.fNoiseTexture);
  EXPECT_TRUE(engine.fVerbose);
  MEMaterial m;
  // No compiler is set until further down, so the forwarders must cope with having nothing to
  // forward to, and EnableShaders must leave the shaders off.
  EXPECT_FALSE(engine.HasShader(&m, 0));
  engine.AddShader(&m, 0);
  engine.EnableShader(&m, 0);
  engine.Init();
  EXPECT_FALSE(engine.DeleteShader("x"));
  EXPECT_TRUE(engine.GetFragmentShaderSource("x").IsEmpty());
  engine.EnableShaders();
  EXPECT_FALSE(engine.fShadersOn);
  engine.SetShaderCompiler(&compiler);
  EXPECT_FALSE(engine.HasShader(nullptr, 0));
}

TEST_F(EngineTest, EnableAndDisableShadersCountOnlyChanges) {
  engine.SetShaderCompiler(&compiler);
  engine.fInUse = true;
  // Nothing is on yet, so this call must not be counted; otherwise fDisableCount would end at 2.
  engine.DisableShaders();
  EXPECT_EQ(0, compiler.fEnds);
  engine.EnableShaders();
  engine.EnableShaders();
  EXPECT_EQ(1, compiler.fBegins);
  EXPECT_EQ(1, engine.fEnableCount);
  engine.DisableShaders();
  engine.DisableShaders();
  EXPECT_EQ(1, compiler.fEnds);
  EXPECT_EQ(1, engine.fDisableCount);
  EXPECT_EQ(1, draw.Count("DisableMultitexture2D"));
}

TEST_F(EngineTest, MisuseIsLoggedThroughTheDelegate) {
  testsupport::TempFolder folder("enginelog");
  const BPath previous = MEShaderDebugLogFile();
  MEShaderDebugSetLogFile(BPath(folder.File("log").c_str(), BPath::kPosixPath));
  MEScene scene;
  ShaderDelegate delegate;
  delegate.fDebug = true;
  scene.fDelegate = &delegate;
  engine.SetShaderCompiler(&compiler);
  engine.fActive = false;
  engine.EnableShaders();
  engine.DisableShaders();
  EXPECT_EQ("enabled without engine enabled...\nDisabled without engine enabled...\n", folder.ReadFile("log"));
  // The setting is passed on to the compiler and also silences the log: the next EnableShaders
  // repeats the misuse, but the file keeps its two lines.
  engine.SetVerboseMode(false);
  EXPECT_FALSE(compiler.fVerbose);
  engine.EnableShaders();
  EXPECT_EQ("enabled without engine enabled...\nDisabled without engine enabled...\n", folder.ReadFile("log"));
  scene.fDelegate = nullptr;
  MEShaderDebugSetLogFile(previous);
}

TEST_F(EngineTest, ProgramTexturesLoadOnceAndShareTheNoise) {
  engine.SetShaderCompiler(&compiler);
  CountedProgram program;
  auto add = [&](const char* type, const char* file, int name) {
    auto* b = new MEShaderBindingTexture;
    b->fSamplerType = type;
    b->fFileName = file;
    b->fTextureName = name;
    program.fTextureBindings.push_back(b);
    return b;
  };
  // fTextureName is also the load state: 0 is not loaded and -1 is a failed load, which is not
  // retried.
  auto* known = add("sampler2D", "skin.png", 0);
  auto* failed = add("sampler2D", "gone.png", -1);
  auto* noise1 = add("sampler3D", "", 0);
  auto* noise2 = add("sampler3D", "", 0);
  auto* unnamed = add("sampler2D", "", 0);
  auto* other = add("samplerCube", "x", 5);
  auto* missing = add("sampler2D", "absent.png", 0);
  draw.fTextureFiles = {{"skin.png", 11}};
  MEMaterial m;
  engine.LoadShaderTextures(&m, &program);
  EXPECT_EQ(11, known->fTextureName);
  EXPECT_EQ(-1, failed->fTextureName);
  EXPECT_EQ(kNoiseTextureName, noise1->fTextureName);
  EXPECT_EQ(kNoiseTextureName, noise2->fTextureName);
  EXPECT_EQ(0, unnamed->fTextureName);
  // A sampler type the loader does not handle is reset: this binding started at 5.
  EXPECT_EQ(0, other->fTextureName);
  EXPECT_EQ(-1, missing->fTextureName);
  EXPECT_EQ(1, draw.Count("CreateNoiseTexture"));
  EXPECT_EQ(kNoiseTextureName, draw.fNoiseSink.fName);
  EXPECT_EQ(32u * 32 * 32, draw.fNoiseSink.fBytes.size());
  // Loaded and failed textures are not asked for again.
  engine.LoadShaderTextures(&m, &program);
  EXPECT_EQ(1, draw.Count("LoadTextureForShader skin.png"));
  EXPECT_EQ(1, draw.Count("LoadTextureForShader absent.png"));
  EXPECT_EQ(0, draw.Count("LoadTextureForShader gone.png"));
  EXPECT_EQ(1, draw.Count("CreateNoiseTexture"));

  // Units: 0 for the first two bindings, the index after; 3D on unit 1.
  draw.ClearCalls();
  other->fTextureName = 4;
  engine.EnableShaderTextures(&program);
  // By binding index: 0 puts skin.png on unit 0, 2 and 3 each switch 2D off before binding the
  // shared noise, and 5 goes to unit 5. Bindings 1, 4 and 6 hold -1, 0 and -1 and cause no call.
  EXPECT_EQ((std::vector<std::string>{"EnableMultitexture2D 11 0", "DisableMultitexture2D",
                                      "EnableMultitexture3D 95062 1", "DisableMultitexture2D",
                                      "EnableMultitexture3D 95062 1", "EnableMultitexture2D 4 5"}),
            draw.fCalls);
}

TEST(ShaderEngineLifecycle, DestructorFreesTheNoiseTexture) {
  MERecordingDrawEngine draw;
  {
    // The inner scope destroys the engine before the call list is read; a non-zero name set by
    // hand is enough to be freed.
    MEShaderEngine engine(&draw);
    engine.fNoiseTexture = 95062;
  }
  EXPECT_EQ((std::vector<std::string>{"FreeTextureForShader 95062"}), draw.fCalls);
}

}  // namespace
