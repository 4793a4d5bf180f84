// Reading material blocks: classic values, shader trees of node blocks, map
// files and damaged material text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <map>
#include <set>
#include <vector>
#include <memory>
#include <string>

#include "BFile.h"
#include "BGeomMaterial.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DELibraries.h"
#include "DEUniverse.h"
#include "BPath.h"
#include "CPB_Offscreen.h"
#include "DEMaterialBlock.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "GEOM.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TR_Shading.h"
#include "TR_World.h"

namespace {

// The trailing slash lets a test append a bare file name, as in kData + "material_quad.obj". The
// macro has to expand to something a std::string can be built from, because the concatenation
// starts from that string.
const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// The search goes on behind the inserted text, at + to.size(), so a replacement that contains the
// pattern is not replaced again and the loop ends: "a" to "aa" turns "aba" into "aabaa". The
// pattern must hold at least one character, since an empty one matches at each position and the
// text would grow without end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Sets up one scene with a temporary folder, a geometry handler and cleared read flags, and puts
// the globals back when it goes. Several may live at once if they are destroyed in reverse order,
// because each remembers the handler it found. The scene folder is not remembered that way: the
// destructor sets it to null, so an outer scene that is still alive is then left without one.
struct MaterialScene {
  // The scene is made in the initialiser list, so its constructor still runs with the geometry
  // handler that was installed before. The body then swaps in the handler of this fixture and
  // names the temporary folder for geometry, which has to happen before the first Read.
  MaterialScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    // The handler found here is stored so that nested scenes unwind correctly: an inner scene
    // saves the outer scene's handler and hands it back, and the outer one then restores what was
    // there before either of them.
    saved = gGeomHandler;
    gGeomHandler = &handler;
    DESetSceneFolderForGeometry(folder.Path().c_str());
  }
  // The order matters. The scene is destroyed first, while gGeomHandler still points at this
  // fixture's handler; left to the member destructors it would go only after the global had been
  // switched back. Clearing gIOFlags here also covers a test that set a flag and returned early
  // from a failed ASSERT.
  ~MaterialScene() {
    owned.reset();
    gIOFlags = 0;
    gGeomHandler = saved;
    DESetSceneFolderForGeometry(nullptr);
  }
  // Writes the text to scene.dv3 in the temporary folder, with "@FOLDER@" turned into that
  // folder's path, and returns the answer of ReadScript, where the tests expect 0. A second call
  // overwrites the same file. The write is checked with EXPECT_TRUE because gtest's ASSERT macros
  // can stand only in functions that return void.
  int Read(const std::string& text) {
    const std::string path = folder.Path() + "/scene.dv3";
    EXPECT_TRUE(testsupport::WriteBytes(path, Replace(text, "@FOLDER@", folder.Path())));
    return owned->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
  }
  // A prop "a" whose material block is body.
  int ReadMaterial(const std::string& body, const char* name = "Skin") {
    // Supplies the braces of the file, the prop and the material, so the body holds only the lines
    // inside the material block. A body that leaves a block open uses up these closing braces,
    // which the damaged-text test relies on. Text that already has its own prop block, such as the
    // result of WriteSkin, has to go through Read instead.
    return Read(std::string("{\nprop a\n{\nmaterial ") + name + "\n{\n" + body + "\n}\n}\n}\n");
  }
  // Reads without a scanline front end: trees come only from the text.
  void DropFrontEnd() {
    // Has to be called before the text is read, because the read is when trees are built from the
    // classic values. The pointer is set to null after the delete so that the scene is left with
    // no pointer to a destroyed object; a null pointer is what stands for "no front end" here.
    delete owned->fKesmire;
    owned->fKesmire = nullptr;
  }
  DEActor3D* Actor(const char* name) { return owned->GetActorByInternalName(name); }
  // Looks only in prop "a", the one ReadMaterial writes, and gives null when either the prop or
  // the material is absent. A test can therefore report a missing material with ASSERT_NE instead
  // of crashing on the lookup.
  MEMaterial* Material(const char* name = "Skin") { return Actor("a") ? Actor("a")->FindMaterial(name) : nullptr; }
  // Takes a null material and answers null, so the result of Material() can be passed on unchecked
  // and one assertion on the tree covers both. Layer 0 is the base layer of the material; added
  // layers count from 1.
  DEKesmireShaderTree* Tree(MEMaterial* m, long layer = 0) {
    return m ? static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(layer)) : nullptr;
  }
  // Declared first, so it is constructed before the other members and destroyed after them: the
  // folder object is still there while the scene and the handler are taken down.
  testsupport::TempFolder folder;
  DEGeomHandler* saved;
  DEGeomHandler handler;
  // Declared after the handler on purpose: members are destroyed in reverse order, so the scene
  // would go before the handler even without the explicit reset in the destructor.
  std::unique_ptr<DEScene> owned;
};

// Wraps node blocks in a shaderTree block and adds the line breaks around them, so the argument
// may or may not end in one. An empty argument gives a block with nothing but a blank line, which
// is how the tests write a tree without nodes.
std::string Tree(const std::string& nodes) { return "shaderTree\n{\n" + nodes + "\n}\n"; }

}  // namespace

TEST(MaterialBlockScene, PropGetsATexturedMaterialFromAnImageMapFeedingTheRoot) {
  MaterialScene s;
  // Both the geometry and the picture have to be in the scene folder before the scene is read. The
  // check on the image source further down expects the full path of exactly this checker.ppm, so
  // the file must exist at the time of the read.
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/material_quad.obj",
                                      testsupport::ReadBytes(kData + "material_quad.obj")));
  ASSERT_EQ(mkdir((s.folder.Path() + "/textures").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/textures/checker.ppm", "P3\n1 1\n255\n0 0 0\n"));
  ASSERT_EQ(s.Read(testsupport::ReadBytes(kData + "textured_prop.dv3")), 0);
  DEActor3D* box = s.Actor("box");
  ASSERT_NE(box, nullptr);
  MEMaterial* m = box->FindMaterial("Skin");
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(box->Geom());
  ASSERT_EQ(box->Geom()->NumMaterials(), 1);
  EXPECT_EQ(box->Geom()->Material(0)->fMtl, m) << "the geometry's material entry uses the material read";
  EXPECT_TRUE(m->fFlags & 0x8000);
  EXPECT_EQ(m->fTextureMapIndex, 1) << "a classic map line gives no map";

  DEKesmireShaderTree* tree = s.Tree(m);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->NumNodes(), 2) << "the node of an unknown kind loses its block";
  DEKesmireShaderNode* root = tree->Node("Dravo Surface", false);
  DEKesmireShaderNode* image = tree->Node("Image Map", false);
  ASSERT_TRUE(root && image);
  EXPECT_STREQ(image->ComponentName(), "image_map");
  EXPECT_EQ(tree->RootNode(static_cast<BRenderEngines::E_Renderer>(1), false), root);
  EXPECT_EQ(root->LocX(), 100);
  EXPECT_EQ(root->LocY(), 5);
  EXPECT_EQ(image->LocX(), 10);
  // The link is looked at from the input's side: the input names the node that feeds it. The
  // string kept beside the link is separate from it, so a linked input without a map of its own
  // still answers "NO_MAP".
  DEKesmireInput* diffuse = root->InputByInternalName("Diffuse_Color");
  ASSERT_NE(diffuse, nullptr);
  EXPECT_EQ(diffuse->IncomingNode(false), image) << "an output name the node lacks links its first output";
  EXPECT_STREQ(diffuse->GetTheString(), "NO_MAP");
  EXPECT_FLOAT_EQ(root->InputByInternalName("Transparency_Falloff")->fValues[0], 0.25f);
  EXPECT_STREQ(image->ImageSourceTexture().c_str(), (s.folder.Path() + "/textures/checker.ppm").c_str())
      << "a map beside the scene is stored by its full path";
  // Menu values count from 1, and Image_Mapped has four entries, so the accepted range is 1 to 4.
  // A number above it ends at 4 and the 0 of the next check ends at 1; neither falls back to the
  // input's default.
  EXPECT_FLOAT_EQ(image->InputByInternalName("Image_Mapped")->fValues[0], 4.0f) << "30 is clamped to the last entry";
  EXPECT_FLOAT_EQ(image->InputByInternalName("Texture_Coords")->fValues[0], 1.0f) << "0 becomes the first entry";
  // The root gives its values back to the classic material.
  EXPECT_FLOAT_EQ(m->fKdColor.r, 0.8f);
  EXPECT_FLOAT_EQ(m->fKdColor.g, 0.6f);
  EXPECT_FLOAT_EQ(m->fKdColor.b, 0.4f);
}

// A colour with a component that is no finite number ("1e400", "-1e400",
// "1e39") is refused with a warning and the material keeps the colour it
// had; the engines drew such a surface black. Finite colours of another
// material read as they always did.
TEST(MaterialBlockScene, ColoursThatAreNoFiniteNumbersAreRefused) {
  MaterialScene s;
  // The warnings go to standard output, so the capture has to begin before the read and end right
  // after it. Otherwise the text to search would miss them or contain the output of later steps.
  testing::internal::CaptureStdout();
  // Each refused line follows a good one for the same colour, so a kept value can be told from a
  // default. The two magnitudes fail at different points: 1e400 is too large even for a double,
  // while 1e39 fits a double and overflows only as a float. The 3.4e38 of the second material lies
  // just under the float limit of about 3.4028e38 and has to be accepted.
  ASSERT_EQ(s.Read("{\nprop a\n{\nmaterial Skin\n{\nKdColor 0.1 0.2 0.3 0.4\nKdColor 1e400 0.9 0.9 1\n"
                   "KsColor 0.5 0.6 0.7 1\nKsColor 0.9 -1e400 0.9 1\nReflectionColor 0.9 0.9 1e39 1\n}\n"
                   "material Cloth\n{\nKdColor 0.25 0.5 0.75 1\nKsColor 3.4e38 0 0 1\n}\n}\n}\n"),
            0);
  const std::string told = testing::internal::GetCapturedStdout();
  MEMaterial* skin = s.Material("Skin");
  MEMaterial* cloth = s.Material("Cloth");
  ASSERT_TRUE(skin && cloth);
  // Red and alpha are checked together because a colour is refused as a whole. The bad line had
  // 0.9 and 1 in its other components, so a reader that skipped only the infinite number would
  // leave an alpha of 1 instead of 0.4.
  EXPECT_FLOAT_EQ(skin->fKdColor.r, 0.1f);
  EXPECT_FLOAT_EQ(skin->fKdColor.a, 0.4f);
  EXPECT_FLOAT_EQ(skin->fKsColor.g, 0.6f);
  // The text gives no earlier reflection colour, so there is no known value to compare with. That
  // the blue component is finite is enough to show that 1e39 was not stored.
  EXPECT_TRUE(std::isfinite(skin->fReflectionColor.b));
  // The warning has to name both the keyword and the material in quotes, so that a user can find
  // the line in a scene with many materials. The full output is attached to a failure, since a
  // missing match alone would not show what was printed.
  for (const char* keyword : {"KdColor", "KsColor", "ReflectionColor"})
    EXPECT_NE(told.find("\"" + std::string(keyword) + "\" of the material \"Skin\""), std::string::npos)
        << keyword << "\n" << told;
  EXPECT_EQ(told.find("Cloth"), std::string::npos) << told;
  EXPECT_FLOAT_EQ(cloth->fKdColor.g, 0.5f);
  EXPECT_FLOAT_EQ(cloth->fKdColor.b, 0.75f);
  EXPECT_FLOAT_EQ(cloth->fKsColor.r, 3.4e38f);
}

// A node input's value with a component that is no finite number is refused
// with a warning and the input keeps its value: the path tracer drew such a
// surface black. Another material's finite values read as they always did.
TEST(MaterialBlockScene, InputValuesThatAreNoFiniteNumbersAreRefused) {
  MaterialScene s;
  testing::internal::CaptureStdout();
  // Both inputs are given a good value first and a bad one second in the same block. The refusal
  // must leave the earlier value, so 0.2 0.4 0.6 is expected and not the input's default. The
  // infinite number stands first in one line and second in the other, so checking just one
  // component would not do.
  ASSERT_EQ(s.Read("{\nprop a\n{\nmaterial Skin\n{\n" +
                   Tree("node dravo Root\n{\nnodeInput Diffuse_Color\n{\nvalue 0.2 0.4 0.6\nvalue 1e400 1 1\n}\n"
                        "nodeInput Highlight_Color\n{\nvalue 0.3 0.3 0.3\nvalue 0.1 -1e400 0.1\n}\n}\n") +
                   "}\nmaterial Cloth\n{\n" +
                   Tree("node dravo Root\n{\nnodeInput Diffuse_Color\n{\nvalue 0.5 0.25 1\n}\n}\n") +
                   "}\n}\n}\n"),
            0);
  const std::string told = testing::internal::GetCapturedStdout();
  // Gives null when the material or its tree is missing, so one ASSERT covers the whole chain of
  // lookups. The scene is captured by reference and the lambda is used only while that scene is
  // alive.
  const auto root = [&s](const char* name) {
    MEMaterial* m = s.Material(name);
    return m && s.Tree(m)
               ? static_cast<DEKesmireShaderNode*>(s.Tree(m)->RootNode(BRenderEngines::kScanline, false))
               : nullptr;
  };
  DEKesmireShaderNode* skin = root("Skin");
  DEKesmireShaderNode* cloth = root("Cloth");
  ASSERT_TRUE(skin && cloth);
  // These pointers go straight into the node's own storage and copy nothing. They stay usable
  // because the scene, and with it the tree, lives until the end of the test.
  const float* diffuse = skin->InputByInternalName("Diffuse_Color")->fValues;
  const float* highlight = skin->InputByInternalName("Highlight_Color")->fValues;
  EXPECT_FLOAT_EQ(diffuse[0], 0.2f);
  EXPECT_FLOAT_EQ(diffuse[2], 0.6f);
  EXPECT_FLOAT_EQ(highlight[1], 0.3f);
  for (const char* input : {"Diffuse_Color", "Highlight_Color"})
    EXPECT_NE(told.find("\"value\" of the input \"" + std::string(input) + "\""), std::string::npos)
        << input << "\n" << told;
  const float* plain = cloth->InputByInternalName("Diffuse_Color")->fValues;
  EXPECT_FLOAT_EQ(plain[0], 0.5f);
  EXPECT_FLOAT_EQ(plain[1], 0.25f);
  EXPECT_FLOAT_EQ(plain[2], 1.0f);
}

// Runs single classic lines through a table, each in a scene of its own, and then reads one
// material with many lines at once. The second half also shows where a tree comes from when the
// text has none: the scanline front end builds it, and without that front end there is none.
TEST(MaterialBlockScene, ClassicValuesAndFlags) {
  struct Case {
    const char* line;
    // A pointer to member lets one loop check different fields: the row names the field and
    // s.Material()->*c.field reads it. A new row needs no new code as long as the field is a
    // float.
    float MEMaterial::*field;
    float want;
  };
  // The wanted numbers show the rule for single values, which differs from that for colours: a
  // number too large for a float becomes 0 and does not leave the earlier value in place. A
  // negative tMin is raised to 0 in the same way.
  const Case cases[] = {
      {"NsExponent 40", &MEMaterial::fNsExponent, 40.0f},     {"NsExponent 1e39", &MEMaterial::fNsExponent, 0.0f},
      {"tMin -1", &MEMaterial::fTMin, 0.0f},                   {"tMin 0", &MEMaterial::fTMin, 0.0f},
      {"tMax 0.5", &MEMaterial::fTMax, 0.5f},                  {"tExpo 0.6", &MEMaterial::fTExpo, 0.6f},
      {"reflectionStrength 0.3", &MEMaterial::fReflectionStrength, 0.3f},
      {"bumpStrength 1e39", &MEMaterial::fBumpStrength, 0.0f},
  };
  for (const Case& c : cases) {
    MaterialScene s;
    // The two lines in front give tMin and NsExponent a value that no row expects. "tMin -1" must
    // therefore end at 0 and not at 0.7, and "NsExponent 1e39" at 0 and not at 7, which proves
    // that the later line was acted on and not skipped.
    ASSERT_EQ(s.ReadMaterial(std::string("tMin 0.7\nNsExponent 7\n") + c.line), 0);
    ASSERT_NE(s.Material(), nullptr) << c.line;
    EXPECT_FLOAT_EQ(s.Material()->*c.field, c.want) << c.line;
  }
  MaterialScene s;
  // "KaColor 1 2" has two numbers where a colour has four; the read must still answer 0 and carry
  // on with the lines behind it. ksIgnoreTexture is switched on and then off, so the last line has
  // to clear the flag again and not merely fail to set it.
  ASSERT_EQ(s.ReadMaterial("KdColor 0.1 0.2 0.3 0.4\nKaColor 1 2\nreflectThruLights 1\nksIgnoreTexture 1\n"
                           "ksIgnoreTexture 0\ntextureIndex 5\ngeomLineOffset 2"),
            0);
  MEMaterial* m = s.Material();
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->fKdColor.a, 0.4f);
  EXPECT_TRUE(m->fFlags & MEMaterial::kReflectThruLights);
  EXPECT_FALSE(m->fFlags & MEMaterial::kKsIgnoreTexture);
  // One textureIndex line sets two fields: both the texture and the specular map index end at 5.
  EXPECT_EQ(m->fTextureMapIndex, 5);
  EXPECT_EQ(m->fSpecularMapIndex, 5);
  // Without a tree block the front end builds the tree from the values.
  ASSERT_NE(s.Tree(m), nullptr);
  // The front end makes a root of kind "dravo" and copies the classic values into its inputs. The
  // third number of KdColor, 0.3, therefore turns up as the third value of Diffuse_Color.
  auto* root = static_cast<DEKesmireShaderNode*>(s.Tree(m)->RootNode(BRenderEngines::kScanline, false));
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->ComponentName(), "dravo");
  EXPECT_FLOAT_EQ(root->InputByInternalName("Diffuse_Color")->fValues[2], 0.3f);

  // This scene is made while the one above still exists. It saves that scene's geometry handler
  // and restores it when it goes, which works because locals are destroyed in reverse order.
  MaterialScene plain;
  plain.DropFrontEnd();
  ASSERT_EQ(plain.ReadMaterial("KdColor 0.1 0.2 0.3 0.4"), 0);
  ASSERT_NE(plain.Material(), nullptr);
  EXPECT_EQ(plain.Tree(plain.Material()), nullptr) << "no tree block and no front end, no tree";
}

TEST(MaterialBlockScene, NoNewMaterialsWhenTheReadForbidsThem) {
  MaterialScene s;
  // The flag is set after the scene is made, because the scene's constructor clears gIOFlags. It
  // is cleared again right after the read so that it affects nothing but that read; if the ASSERT
  // between them returns early, the destructor clears it.
  gIOFlags = 0x10000000;
  ASSERT_EQ(s.ReadMaterial("KdColor 1 0 0 1"), 0);
  gIOFlags = 0;
  // The prop itself must exist. Otherwise the missing material below would prove nothing, since
  // Material() also answers null when there is no prop.
  ASSERT_NE(s.Actor("a"), nullptr);
  EXPECT_EQ(s.Material(), nullptr);
  EXPECT_EQ(s.Actor("a")->NumOwnMaterials(), 0);
}

// Materials of a figure are reached by another way than those of a prop: the text has a figure
// block, so it goes through Read, and the material is looked up on the current figure by its
// internal name.
TEST(MaterialBlockScene, FigureMaterialIsFoundByNameAndFilled) {
  MaterialScene s;
  ASSERT_EQ(s.Read("{\nfigure\n{\nmaterial Skin\n{\ntextureIndex 7\n" +
                   Tree("node dravo Root\n{\nnodeInput Diffuse_Color\n{\nvalue 0 1 0\n}\n}\n") + "}\n}\n}\n"),
            0);
  DEFigure* figure = s.owned->CurrentFigure();
  ASSERT_NE(figure, nullptr);
  MEMaterial* m = figure->FindMaterialByInternalName("Skin");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->fTextureMapIndex, 7);
  ASSERT_NE(s.Tree(m), nullptr);
  // The text has no KdColor line. The green 1 is the second value of the root's Diffuse_Color,
  // handed back to the classic colour when the tree is read.
  EXPECT_FLOAT_EQ(m->fKdColor.g, 1.0f);
}

TEST(MaterialBlockScene, LinksResolveByNameAfterTheWholeTree) {
  MaterialScene s;
  // Two nodes named alike: the first is renamed, the second keeps the name
  // and is the one links reach. A node naming itself, "NO_NODE" and an absent
  // node leave inputs unlinked.
  ASSERT_EQ(s.ReadMaterial(Tree("node dravo Root\n{\n"
                                "nodeInput Diffuse_Color\n{\nnode Map\n}\n"
                                "nodeInput Highlight_Color\n{\nnode Root\n}\n"
                                "nodeInput Ambient_Color\n{\nnode NO_NODE\n}\n"
                                "nodeInput Reflection_Color\n{\nnode Nobody:out\n}\n}\n"
                                "node image_map Map\n{\nnodeInput U_Scale\n{\nvalue 2 0 0\n}\n}\n"
                                "node image_map Map\n{\nnodeInput U_Scale\n{\nvalue 3 0 0\n}\n}\n")),
            0);
  DEKesmireShaderTree* tree = s.Tree(s.Material());
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->NumNodes(), 3);
  DEKesmireShaderNode* root = tree->Node("Root", false);
  ASSERT_NE(root, nullptr);
  // The expected node is given by position as well as by name. Nodes keep the order of the text,
  // so index 0 is the root, 1 the first "Map" and 2 the second; checking the name alone could not
  // tell which of the two kept it.
  DEKesmireShaderNode* fed = root->InputByInternalName("Diffuse_Color")->IncomingNode(false);
  ASSERT_NE(fed, nullptr);
  EXPECT_EQ(fed, tree->Node(2));
  EXPECT_STREQ(fed->InternalName(), "Map");
  EXPECT_STRNE(tree->Node(1)->InternalName(), "Map");
  for (const char* name : {"Highlight_Color", "Ambient_Color", "Reflection_Color"})
    EXPECT_EQ(root->InputByInternalName(name)->IncomingNode(false), nullptr) << name;
  EXPECT_EQ(tree->RootNode(static_cast<BRenderEngines::E_Renderer>(1), false), root)
      << "without a root line the first root-type node is the root";
}

TEST(MaterialBlockScene, EmptyTreeAndLayers) {
  MaterialScene s;
  s.DropFrontEnd();  // a front end would build the base layer's tree from the classic values
  // The first shaderTree block belongs to the base layer, the second to the added layer because it
  // stands inside the materialLayer block. The same function writes both, and only the place in
  // the text decides which layer gets the tree.
  ASSERT_EQ(s.ReadMaterial(Tree("") + "materialLayer Base\n{\nname \"Top coat\"\n" +
                           Tree("node dravo Root\n{\n}\n") + "}\n"),
            0);
  MEMaterial* m = s.Material();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(s.Tree(m, 0), nullptr) << "a tree block without nodes leaves the layer without tree";
  // The base layer counts too, so one materialLayer block gives two layers, with the added one at
  // index 1. It is given the internal name "Base" in the text, and the check below makes sure that
  // this does not clash with the name of layer 0.
  ASSERT_EQ(m->NumLayers(), 2);
  EXPECT_STREQ(m->Layer(1)->ExternalName().c_str(), "Top coat");
  EXPECT_STRNE(m->Layer(1)->InternalName().c_str(), m->Layer(0)->InternalName().c_str());
  ASSERT_NE(s.Tree(m, 1), nullptr);
  EXPECT_EQ(s.Tree(m, 1)->NumNodes(), 1);
}

TEST(MaterialBlockScene, MapFilesOutsideTheAllowedFoldersAreKeptAsTextOnly) {
  // A second temporary folder, apart from the one the scene makes for itself. The picture in it
  // exists, so the result of that row comes from where the file lies and not from its absence.
  testsupport::TempFolder outside;
  ASSERT_TRUE(testsupport::WriteBytes(outside.Path() + "/secret.ppm", "P3\n1 1\n255\n0 0 0\n"));
  struct Case {
    std::string file;
    std::string want;
  };
  // The first three rows are the ways to write "no map", and they all give "NO_MAP". The others
  // must come back letter by letter as written. Compare the textured prop above, where a map that
  // is found beside the scene is stored by its full path: here the outside file, the path with
  // ".." and the bare name of an absent file stay unresolved.
  const Case cases[] = {
      {":NO_MAP", "NO_MAP"},
      {":", "NO_MAP"},
      {"\"\"", "NO_MAP"},
      {outside.Path() + "/secret.ppm", outside.Path() + "/secret.ppm"},
      {"../../../../../../etc/passwd", "../../../../../../etc/passwd"},
      {"plain.ppm", "plain.ppm"},
  };
  for (const Case& c : cases) {
    // A new scene for each row, so no row can see a map or a node that an earlier one left behind.
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(Tree("node image_map Map\n{\nnodeInput Image_Source\n{\nfile " + c.file + "\n}\n}\n")),
              0);
    DEKesmireShaderTree* tree = s.Tree(s.Material());
    ASSERT_TRUE(tree && tree->Node(0)) << c.file;
    EXPECT_EQ(std::string(tree->Node(0)->ImageSourceTexture().c_str()), c.want) << c.file;
  }
}

TEST(MaterialBlockScene, DamagedMaterialTextNeverStopsTheRead) {
  // Each text breaks off or goes wrong in another place: a node without kind, a block never
  // closed, words where numbers belong, a link with neither node nor output name, a root that
  // names no node, a layer without name. In the second one the tree's brace stays open, so the
  // three closing braces from ReadMaterial close inner blocks and the file ends one level too
  // early. The read must answer 0 all the same.
  const char* texts[] = {
      "shaderTree\n{\nnode\n}\n",
      "shaderTree\n{\nnode dravo\n",
      "shaderTree\n{\nnode dravo R\n{\npos x y\nnodeInput Diffuse_Color\n{\nvalue 1\n}\n}\n}\n",
      "shaderTree\n{\nnode dravo R\n{\nnodeInput Diffuse_Color\n{\nnode :\n}\n}\ntindrelRoot Nobody\n}\n",
      "KdColor 1 2\nNsExponent nan\nmaterialLayer\n{\nshaderTree\n{\n}\n}\n",
      "$SELECTEDNODES\nshaderTree\n{\nnode dravo R\n{\n}\ntindrelRoot R\n}\n",
  };
  for (const char* text : texts) {
    MaterialScene s;
    EXPECT_EQ(s.ReadMaterial(text), 0) << text;
  }
  // Too many layers: the extra ones are skipped.
  std::string many;
  // Eighty blocks and the base layer would make 81 layers; no more than 64 may remain, the base
  // layer included. The surplus is no error either, as the read still answers 0.
  for (int i = 0; i < 80; ++i) many += "materialLayer L\n{\n}\n";
  MaterialScene s;
  ASSERT_EQ(s.ReadMaterial(many), 0);
  ASSERT_NE(s.Material(), nullptr);
  EXPECT_LE(s.Material()->NumLayers(), 64);
}

// Uses the node class alone, with a null tree and no scene, to check the defaults that the reader
// later overwrites. The image source is input 0, and both the accessor and the texture text go
// through that input.
TEST(ImageMapNode, AnswersItsImageSource) {
  DEKesmireShaderNode_Image_Map node(nullptr);
  EXPECT_STREQ(node.ComponentName(), "image_map");
  ASSERT_EQ(node.NumInputs(), 14);
  EXPECT_EQ(node.ImageSourceInput(), node.Input(0));
  // Before a file is set the answer is an empty string, not "NO_MAP". That word appears only once
  // something stores it in the input.
  EXPECT_STREQ(node.ImageSourceTexture().c_str(), "");
  node.Input(0)->SetTheString("/maps/a.png");
  EXPECT_STREQ(node.ImageSourceTexture().c_str(), "/maps/a.png");
  // The defaults are menu positions counted from 1: 4 is the last of the four entries of
  // Image_Mapped, and 3 the third of the four of Filtering.
  EXPECT_FLOAT_EQ(node.InputByInternalName("Image_Mapped")->fValues[0], 4.0f);
  EXPECT_FLOAT_EQ(node.InputByInternalName("Filtering")->fValues[0], 3.0f);
  EXPECT_EQ(node.InputByInternalName("Image_Mapped")->fMenuEntries.GetCount(), 4);
  EXPECT_EQ(node.InputByInternalName("Filtering")->fMenuEntries.GetCount(), 4);
  // Clone hands over a new node that the caller owns, hence the unique_ptr. The file name set on
  // the original has to come along, since it is kept as a string beside the input's numbers.
  std::unique_ptr<DEKesmireShaderNode> clone(node.Clone());
  EXPECT_STREQ(clone->ImageSourceTexture().c_str(), "/maps/a.png");
  DEKesmireInterface::AddStdShaderNodes();
  EXPECT_NE(DEKesmireInterface::msNodeCreationTable.ItemByName("image_map"), nullptr);
}

TEST(MaterialBlockText, EmptyMapFilePath) {
  // A leading colon does not make a path by itself. It counts as empty when nothing follows, when
  // NO_MAP follows, or when the next thing after an optional blank is a quote, even with more text
  // behind that quote as in the last sample.
  for (const char* empty : {"", ":", ":NO_MAP", "NO_MAP", ":\"", ": \"x"}) EXPECT_TRUE(EmptyMapFilePath(empty)) << empty;
  EXPECT_TRUE(EmptyMapFilePath(nullptr));
  // These hold a real path. In ":Runtime:a.png" the colons separate folders, and "NO_MAP2" shows
  // that the empty marker has to match as a whole word and not just as a beginning.
  for (const char* map : {"a.png", ":Runtime:a.png", "NO_MAP2"}) EXPECT_FALSE(EmptyMapFilePath(map)) << map;
}

// Math_Argument is a menu of 24 operations counted from 1, in both kinds. The tree has one node
// above the range and one below it: 30 is brought down to 24 and 0 is raised to 1, so a later
// lookup by this number stays inside the menu.
TEST(MaterialBlockScene, MenusOfTheMathKindsAreClampedToTheirEntries) {
  for (const char* kind : {"math_functions", "color_math"}) {
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(Tree(std::string("node ") + kind + " High\n{\nnodeInput Math_Argument\n{\nvalue 30 0 0\n}\n}\n" +
                                  "node " + kind + " Low\n{\nnodeInput Math_Argument\n{\nvalue 0 0 0\n}\n}\n")),
              0);
    DEKesmireShaderTree* tree = s.Tree(s.Material());
    ASSERT_TRUE(tree && tree->Node("High", false) && tree->Node("Low", false)) << kind;
    EXPECT_FLOAT_EQ(tree->Node("High", false)->InputByInternalName("Math_Argument")->fValues[0], 24.0f) << kind;
    EXPECT_FLOAT_EQ(tree->Node("Low", false)->InputByInternalName("Math_Argument")->fValues[0], 1.0f) << kind;
  }
}

// Nodes are made through the creation table and not from a scene, so what is checked is how a
// freshly created node looks. The shown names come from the internal ones with '_' turned into a
// blank, as "Offset_X" becomes "Offset X".
TEST(StdNodeKinds, FallbackNamesWithoutAStringTable) {
  DEKesmireInterface::AddStdShaderNodes();
  const struct {
    const char* kind;
    const char* input;
    const char* name;
  } cases[] = {{"hsv", "Hue", "Hue"},           {"hsv2", "Value", "Value"},        {"fbm", "Offset_X", "Offset X"},
               {"clouds", "Offset_Z", "Offset Z"}, {"fractal_sum", "Offset_Y", "Offset Y"}};
  for (const auto& c : cases) {
    DEKesmireNodeCreationTableItem* row = DEKesmireInterface::msNodeCreationTable.ItemByName(c.kind);
    ASSERT_NE(row, nullptr) << c.kind;
    // fCreate gives a new node that belongs to the caller, and null stands for "in no tree". The
    // unique_ptr therefore has to take it, as nothing else will delete it.
    std::unique_ptr<DEKesmireShaderNode> node(row->fCreate(nullptr));
    ASSERT_NE(node->InputByInternalName(c.input), nullptr) << c.kind;
    EXPECT_STREQ(node->InputByInternalName(c.input)->GetName(), c.name) << c.kind;
  }
  std::unique_ptr<DEKesmireShaderNode> user(DEKesmireInterface::msNodeCreationTable.ItemByName("user_defined")->fCreate(nullptr));
  EXPECT_FLOAT_EQ(user->InputByInternalName("Color_Mode")->fValues[0], 1.0f);
  std::unique_ptr<DEKesmireShaderNode> s(DEKesmireInterface::msNodeCreationTable.ItemByName("s")->fCreate(nullptr));
  EXPECT_EQ(s->NumInputs(), 0);
  EXPECT_STREQ(s->InternalName(), "u_Texture_Coordinate");
}

TEST(StdNodeKinds, PatternAndRayTracedKinds) {
  DEKesmireInterface::AddStdShaderNodes();
  // Gives an empty pointer when the table has no row of that name, so a kind that has gone missing
  // shows up as a failed ASSERT_NE and not as a crash.
  const auto make = [](const char* kind) {
    DEKesmireNodeCreationTableItem* row = DEKesmireInterface::msNodeCreationTable.ItemByName(kind);
    return std::unique_ptr<DEKesmireShaderNode>(row ? row->fCreate(nullptr) : nullptr);
  };
  auto fresnel = make("fresnel");
  ASSERT_NE(fresnel, nullptr);
  EXPECT_STREQ(fresnel->InternalName(), "fresnel");
  EXPECT_EQ(fresnel->Output(0)->Type(), 6);
  auto ramp = make("colorramp");
  ASSERT_NE(ramp, nullptr);
  // The colour is checked in steps of 1/255, since the values were meant as bytes: rounding c2[0]
  // * 255 to the nearest whole number absorbs the small error of a float such as 252 / 255. The
  // pointer is valid as long as the node in ramp exists.
  const float* c2 = ramp->InputByInternalName("Color2")->fValues;
  EXPECT_EQ(std::lround(c2[0] * 255), 252);
  EXPECT_EQ(std::lround(c2[1] * 255), 114);
  EXPECT_EQ(std::lround(c2[2] * 255), 7);
  auto cellular = make("cellular");
  ASSERT_NE(cellular, nullptr);
  EXPECT_STREQ(cellular->InputByInternalName("ScaleX")->GetName(), "") << "no string table, no joined name";
  auto brick = make("brick");
  ASSERT_NE(brick, nullptr);
  EXPECT_EQ(brick->InputByInternalName("Noise_Type")->fMenuEntries.GetCount(), 2);
}

TEST(StdNodeKinds, OcclusionScatteringAndHairKinds) {
  DEKesmireInterface::AddStdShaderNodes();
  EXPECT_EQ(DEKesmireInterface::msNodeCreationTable.ItemByName("posterize"), nullptr) << "posterize has no row";
  // The class can be used directly even though the table has no row for it. Text that names this
  // kind has no creator to go to, but existing objects must still clone with the same number of
  // inputs.
  DEKesmireShaderNode_Posterize posterize(nullptr);
  std::unique_ptr<DEKesmireShaderNode> clone(posterize.Clone());
  EXPECT_STREQ(clone->ComponentName(), "posterize");
  EXPECT_EQ(clone->NumInputs(), posterize.NumInputs());

  const auto make = [](const char* kind) {
    DEKesmireNodeCreationTableItem* row = DEKesmireInterface::msNodeCreationTable.ItemByName(kind);
    return std::unique_ptr<DEKesmireShaderNode>(row ? row->fCreate(nullptr) : nullptr);
  };
  auto occlusion = make("ambient_occlusion");
  ASSERT_NE(occlusion, nullptr);
  // Compared with EXPECT_EQ and not with EXPECT_FLOAT_EQ, which would let neighbouring floats
  // pass. The default must be exactly this float, bit for bit.
  EXPECT_EQ(occlusion->InputByInternalName("RayBias")->fValues[0], 0.20639999f);
  auto gather = make("gather");
  ASSERT_NE(gather, nullptr);
  EXPECT_FLOAT_EQ(gather->InputByInternalName("MaxDist")->fValues[0], 1032.0f);
  EXPECT_TRUE(gather->InputByInternalName("MaxDist")->fIsDistance);
  EXPECT_FLOAT_EQ(gather->InputByInternalName("RayBias")->fValues[0], 0.4644f);
  auto du = make("Du");
  ASSERT_NE(du, nullptr);
  EXPECT_EQ(du->NumInputs(), 0);
  EXPECT_STREQ(du->fDisplayName.c_str(), "Du");
  auto scatter = make("scatter");
  ASSERT_NE(scatter, nullptr);
  EXPECT_FLOAT_EQ(scatter->InputByInternalName("Material")->fValues[0], 1.0f);
  EXPECT_STREQ(scatter->InputByInternalName("Material")->fMenuEntries[0].c_str(), "Apple");
  auto hair = make("polygonhair");
  ASSERT_NE(hair, nullptr);
  for (const char* colour : {"Diffuse_Color", "Specular_Color_1", "Specular_Color_2"}) {
    const float* v = hair->InputByInternalName(colour)->fValues;
    EXPECT_TRUE(v[0] == 1.0f && v[1] == 1.0f && v[2] == 1.0f) << colour;
  }
}

namespace {

// The material "Skin" of prop "a" as a scene text.
std::string WriteSkin(MaterialScene& s, const std::string& name) {
  // Gives a complete scene text around the written material, with the same prop and braces as
  // ReadMaterial, so the result is to be read back with Read. The material must exist when this is
  // called. A file that cannot be opened gives a failed check and an empty string, because the
  // function returns a value and cannot use ASSERT.
  const std::string path = s.folder.Path() + "/" + name;
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    EXPECT_TRUE(out);
    if (!out) return std::string();
    out->printf("{\nprop a\n{\nmaterial Skin\n{\n");
    // writeMaterial writes only what stands inside the material block. The keyword, the name and
    // the braces around it are the caller's task, which is why they are printed here before and
    // after it.
    EXPECT_EQ(writeMaterial(out.get(), s.Material()), 0);
    out->printf("}\n}\n}\n");
    out->Close();
  }
  return testsupport::ReadBytes(path);
}

}  // namespace

// Goes from text to material to text, and then round once more. The first written text need not
// equal the input, since the writer has its own order, tabs and quotes; but reading that text and
// writing it again must change nothing.
TEST(MaterialBlockWrite, WrittenMaterialsReadBackAlikeAndWriteTheSameText) {
  // The image map stands before the root although the writer puts the root first, so the order
  // check below really tests something. One link names an output, "Map:out", and the other only
  // the node; both have to end at the same node.
  const std::string material =
      "KdColor 0.8 0.6 0.4 1\nKsColor 0.1 0.2 0.3 1\nNsExponent 40\nreflectThruKd 1\n" +
      Tree("node image_map Map\n{\nname \"Image Map\"\npos -40 12\nshowPreview 1\n"
           "nodeInput Image_Source\n{\nfile \"plain.ppm\"\n}\nnodeInput U_Scale\n{\nvalue 2 0 0\n}\n}\n"
           "node dravo Root\n{\nnodeInput Diffuse_Color\n{\nvalue 0.5 0.25 1\nnode Map:out\n}\n"
           "nodeInput Bump\n{\nnode Map\n}\n}\ntindrelRoot Root\n") +
      "materialLayer Coat\n{\nname \"Top coat\"\n" + Tree("node dravo Coat\n{\n}\nnode blender Mix\n{\n}\n") + "}\n";
  std::string first, second;
  {
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(material), 0);
    ASSERT_NE(s.Material(), nullptr);
    first = WriteSkin(s, "first.dv3");
  }
  EXPECT_NE(first.find("\t\t\tnode \"dravo\" \"Root\"\n"), std::string::npos) << "the dravo root is written first";
  // Finding the quoted name "Root" ahead of "Map" shows the new order: the root's block comes
  // before the block of the image map and before the root's own link to it, although the input
  // text had the map first.
  EXPECT_LT(first.find("\"Root\""), first.find("\"Map\"")) << first;
  EXPECT_NE(first.find("pos -40 12"), std::string::npos);
  EXPECT_NE(first.find("node \"Map\""), std::string::npos);
  EXPECT_NE(first.find("file \"plain.ppm\""), std::string::npos);
  // Inputs without a map are written with the bare word NO_MAP, while real file names are put in
  // quotes.
  EXPECT_NE(first.find("file NO_MAP"), std::string::npos);
  EXPECT_NE(first.find("tindrelRoot \"Root\" "), std::string::npos);
  EXPECT_NE(first.find("materialLayer Coat"), std::string::npos);
  {
    MaterialScene s;
    ASSERT_EQ(s.Read(first), 0);
    MEMaterial* m = s.Material();
    ASSERT_NE(m, nullptr);
    DEKesmireShaderTree* tree = s.Tree(m);
    ASSERT_TRUE(tree && tree->Node("Root", false) && tree->Node("Map", false));
    // Two lookups by name are compared as pointers, so the input must lead to the one node called
    // "Map" in this tree and not merely to some node with the same name.
    EXPECT_EQ(tree->Node("Root", false)->InputByInternalName("Bump")->IncomingNode(false), tree->Node("Map", false));
    EXPECT_EQ(tree->Node("Map", false)->LocX(), -40);
    ASSERT_EQ(m->NumLayers(), 2);
    EXPECT_STREQ(m->Layer(1)->ExternalName().c_str(), "Top coat");
    second = WriteSkin(s, "second.dv3");
  }
  EXPECT_EQ(first, second);
}

// Two image maps feeding the root, renamed with line breaks in their names
// and shown names: the written material reads back with each node under
// its name (a line break as a blank) still feeding its own input with its
// own value, the root still the root, and writes the same text again.
TEST(MaterialBlockWrite, NodeNamesWithLineBreaksKeepTheirNodesAndLinks) {
  const std::string material =
      Tree("node dravo Root\n{\nnodeInput Diffuse_Color\n{\nnode MapA:out\n}\nnodeInput Bump\n{\nnode MapB\n}\n}\n"
           "node image_map MapA\n{\nnodeInput U_Scale\n{\nvalue 2 0 0\n}\n}\n"
           "node image_map MapB\n{\nnodeInput U_Scale\n{\nvalue 3 0 0\n}\n}\ntindrelRoot Root\n");
  std::string first;
  {
    // The nodes are renamed in memory after the read. Links hold the output they lead to and not
    // its name, so they survive the renaming; the names come into play again when the material is
    // written.
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(material), 0);
    DEKesmireShaderTree* tree = s.Tree(s.Material());
    ASSERT_NE(tree, nullptr);
    const struct {
      const char* name;
      const char* newName;
      // The three renames differ on purpose: a single line feed, a carriage return with a line
      // feed, and a shown name that ends in a line break. Each node is looked up by its old name
      // just before it gets the new one.
      const char* shown;
    } renames[] = {{"MapA", "Map\nA", "Image\nA"}, {"MapB", "Map\r\nB", "Image B\n"}, {"Root", "Ro\not", "Surface"}};
    for (const auto& r : renames) {
      DEKesmireShaderNode* n = tree->Node(r.name, false);
      ASSERT_NE(n, nullptr) << r.name;
      n->SetInternalName(r.newName);
      n->fDisplayName = r.shown;
    }
    first = WriteSkin(s, "first.dv3");
  }
  MaterialScene s;
  ASSERT_EQ(s.Read(first), 0);
  DEKesmireShaderTree* tree = s.Tree(s.Material());
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* root = tree->Node("Ro ot", false);
  DEKesmireShaderNode* a = tree->Node("Map A", false);
  // There are two blanks here because a carriage return and a line feed are replaced one by one:
  // "Map\r\nB" becomes "Map", two blanks, "B". Joining them into one blank would break this
  // lookup.
  DEKesmireShaderNode* b = tree->Node("Map  B", false);
  ASSERT_TRUE(root && a && b) << first;
  EXPECT_EQ(tree->Root(BRenderEngines::kScanline, false), root);
  EXPECT_EQ(root->InputByInternalName("Diffuse_Color")->IncomingNode(false), a);
  EXPECT_EQ(root->InputByInternalName("Bump")->IncomingNode(false), b);
  EXPECT_STREQ(a->fDisplayName.c_str(), "Image A");
  // The blank at the end is what became of the trailing line break. It has to survive the read
  // too, so quoted names may not be trimmed.
  EXPECT_STREQ(b->fDisplayName.c_str(), "Image B ");
  // The two scales tell the maps apart. If the names had been mixed up, the links above could
  // still look right while the values sat on the wrong nodes.
  EXPECT_FLOAT_EQ(a->InputByInternalName("U_Scale")->fValues[0], 2.0f);
  EXPECT_FLOAT_EQ(b->InputByInternalName("U_Scale")->fValues[0], 3.0f);
  EXPECT_EQ(WriteSkin(s, "second.dv3"), first);
}

// With no tree in the text and no front end to build one, the writer has only the classic lines.
// The expected strings include the two tabs and the blank after the last number of a colour, so
// they also pin down the layout.
TEST(MaterialBlockWrite, AMaterialWithoutTreeWritesOnlyClassicLines) {
  MaterialScene s;
  s.DropFrontEnd();
  ASSERT_EQ(s.ReadMaterial("KdColor 1 0 0 1"), 0);
  const std::string text = WriteSkin(s, "plain.dv3");
  EXPECT_EQ(text.find("shaderTree"), std::string::npos);
  EXPECT_NE(text.find("\t\tKdColor 1 0 0 1 \n"), std::string::npos);
  EXPECT_NE(text.find("\t\ttextureMap NO_MAP\n"), std::string::npos);
  // Without a file to write to the answer is -1, in contrast to the 0 that WriteSkin expects. The
  // material passed is a real one, so the null file alone is the cause.
  EXPECT_EQ(writeMaterial(nullptr, s.Material()), -1);
}

TEST(MaterialBlockScene, LegacyInputLines) {
  MaterialScene s;
  // After the three numbers an old input line has either two names, the node and the map file, or
  // five, with three parameter names in front. The third line has three names and fits neither
  // form, the fourth stops after one number, and the fifth names an input the node lacks; the read
  // has to pass over them and go on to the node block behind.
  ASSERT_EQ(s.ReadMaterial(Tree("node dravo Root\n{\n"
                                "input Diffuse_Color 1 0 0 NO_PARM NO_PARM NO_PARM NO_NODE NO_MAP\n"
                                "input Highlight_Color 0.5 0.25 0.125 Map \"old map.ppm\"\n"
                                "input Ambient_Color 0.7 0.7 0.7 only three words\n"
                                "input Bump 1\n"
                                "input No_Such 1 2 3 a b\n"
                                "}\nnode image_map Map\n{\n}\n")),
            0);
  DEKesmireShaderTree* tree = s.Tree(s.Material());
  ASSERT_TRUE(tree && tree->Node("Root", false));
  DEKesmireShaderNode* root = tree->Node("Root", false);
  DEKesmireInput* diffuse = root->InputByInternalName("Diffuse_Color");
  EXPECT_FLOAT_EQ(diffuse->fValues[0], 1.0f);
  EXPECT_FLOAT_EQ(diffuse->fValues[1], 0.0f);
  EXPECT_EQ(diffuse->IncomingNode(false), nullptr);
  // The marker words are treated differently: NO_PARM leaves an empty parameter name and NO_NODE
  // no link, while NO_MAP stays in the input as text.
  EXPECT_TRUE(diffuse->fParmRName.IsEmpty());
  EXPECT_STREQ(diffuse->GetTheString(), "NO_MAP");
  DEKesmireInput* highlight = root->InputByInternalName("Highlight_Color");
  EXPECT_FLOAT_EQ(highlight->fValues[2], 0.125f);
  // The node "Map" is defined after the line that names it, so links from this old form are
  // resolved late as well, just like those of nodeInput blocks.
  EXPECT_EQ(highlight->IncomingNode(false), tree->Node("Map", false));
  EXPECT_STREQ(highlight->GetTheString(), "old map.ppm");
  EXPECT_NE(root->InputByInternalName("Ambient_Color")->fValues[1], 0.7f) << "three names: nothing stored";
}

TEST(StdNodeKinds, LightAndBackgroundRoots) {
  DEKesmireShaderNode_Light light(nullptr);
  EXPECT_EQ(light.NumInputs(), 9);
  EXPECT_FLOAT_EQ(light.InputByInternalName("ImageResolution")->fValues[0], 256.0f);
  EXPECT_FLOAT_EQ(light.InputByInternalName("ImageContrast")->fValues[0], 3.0f);
  EXPECT_EQ(light.AmbientColorInput(), light.Input(0));
  EXPECT_EQ(light.DiffuseColorInput(), nullptr);
  // The test needs nothing but a non-null value that it can recognise again in the clone, so the
  // address of the node itself serves; the pointer is compared and not followed here.
  light.fLightActor = reinterpret_cast<DEActor3D*>(&light);
  std::unique_ptr<DEKesmireShaderNode> clone(light.Clone());
  EXPECT_EQ(static_cast<DEKesmireShaderNode_Light*>(clone.get())->fLightActor, light.fLightActor);
  EXPECT_TRUE(light.IsRootTypeNode());

  DEKesmireShaderNode_Background background(nullptr);
  EXPECT_EQ(background.NumContainedNodes(), 2);
  EXPECT_TRUE(background.fShowPreview);

  // Covers both outcomes for the exponent: a roughness of 0.5 replaces the 7 read before with 2,
  // while a roughness of 0 gives no usable exponent and leaves the 7 alone.
  for (const char* roughness : {"0.5", "0"}) {
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(std::string("NsExponent 7\n") +
                             Tree(std::string("node background BG\n{\nnodeInput Color\n{\nvalue 0.2 0.4 0.6\n}\n"
                                              "nodeInput Diffuse_Color\n{\nvalue 1 0 0\n}\n"
                                              "nodeInput Roughness\n{\nvalue ") +
                                  roughness + " 0 0\n}\n}\n")),
              0);
    MEMaterial* m = s.Material();
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->fKaColor.g, 0.4f);
    // The background gives its Color to both the ambient and the diffuse classic colour. Red at
    // 0.2 and not 1 shows that its own Diffuse_Color input, set to 1 0 0 in the text, is not what
    // ends up there.
    EXPECT_FLOAT_EQ(m->fKdColor.r, 0.2f);
    EXPECT_FLOAT_EQ(m->fKdColor.b, 0.6f);
    EXPECT_FLOAT_EQ(m->fNsExponent, strcmp(roughness, "0") == 0 ? 7.0f : 2.0f) << roughness;
  }
}

// The expected exponents fit the reciprocal of the roughness, held between 1 and 128: 0.5 gives 2,
// 2 would give 0.5 and is raised to 1, and 0 gives the upper end. This differs from the background
// node, where a roughness of 0 leaves the exponent as it was.
TEST(StdNodeKinds, PhysicalSurfaceRoughnessGivesTheExponent) {
  const struct {
    const char* roughness;
    float exponent;
  } cases[] = {{"0.5", 2.0f}, {"0", 128.0f}, {"2", 1.0f}};
  for (const auto& c : cases) {
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(Tree(std::string("node burley2012 PS\n{\nnodeInput Roughness\n{\nvalue ") + c.roughness +
                                  " 0 0\n}\nnodeInput Transparency\n{\nvalue 0.25 0 0\n}\n}\nnode didovi D\n{\n}\n")),
              0);
    MEMaterial* m = s.Material();
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->fNsExponent, c.exponent) << c.roughness;
    EXPECT_FLOAT_EQ(m->fTMin, 0.25f);
    EXPECT_FLOAT_EQ(m->fTExpo, 0.6f);
    DEKesmireShaderTree* tree = s.Tree(m);
    ASSERT_TRUE(tree && tree->Node("PS", false) && tree->Node("D", false));
    // Two kinds are read under one name and answer with another: "burley2012" becomes
    // "PhysicalSurface" and "didovi" becomes "DidoviSurface". Written text therefore differs from
    // text that used the first names.
    EXPECT_STREQ(tree->Node("PS", false)->ComponentName(), "PhysicalSurface");
    EXPECT_STREQ(tree->Node("D", false)->ComponentName(), "DidoviSurface");
    // Nothing in the text sets this input. A node read under the kind name "burley2012" ends with
    // mode 2, whereas one constructed directly, as in the last check of this test, starts with 1.
    EXPECT_FLOAT_EQ(tree->Node("PS", false)->InputByInternalName("TransparencyMode")->fValues[0], 2.0f);
    EXPECT_FLOAT_EQ(tree->Node("PS", false)->InputByInternalName("ColoredTransparency")->fValues[0], 1.0f);
  }
  DEDidoviShaderNode_DidoviSurface didovi(nullptr);
  EXPECT_STREQ(didovi.fDisplayName.c_str(), "DidoviSurface");
  EXPECT_STREQ(didovi.Input(0)->GetName(), "Surface");
  EXPECT_EQ(didovi.NumContainedNodes(), 1);
  DEDidoviShaderNode_PhysicalSurface physical(nullptr);
  EXPECT_EQ(physical.NumInputs(), 17);
  EXPECT_FLOAT_EQ(physical.InputByInternalName("TransparencyMode")->fValues[0], 1.0f);
}

namespace {

// A compound node that shows one inner input and one inner output, feeding
// the root from its output.
const char kCompoundMaterial[] =
    "shaderTree\n{\n"
    "node \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\nnode \"Group:Tint\"\n}\n}\n"
    "node \"compound\" \"Group\"\n{\nname \"Group\"\npos 30 40\n"
    "compoundOutputsPos 300 -10\ncompoundInputsPos -50 12\ncompoundShowPreview 1\n"
    "compoundSelectedOutput Tint\n"
    "output \"Tint\"\n{\nname \"Tint\"\n}\n"
    "nodeInput \"Edge\"\n{\nname \"Edge\"\nvalue 0.5 0 0\n}\n"
    "nodeInput \"Mode\"\n{\nvalue 2 0 0\n}\n"
    "shaderTree\n{\n"
    "node \"image_map\" \"Picture\"\n{\nnodeInput \"Image_Mapped\"\n{\nvalue 2 0 0\nexposedAs \"Mode\"\n}\n}\n"
    "node \"edge_blend\" \"Blend\"\n{\npos 5 6\noutput \"out\"\n{\nexposedAs \"Tint\"\n}\n"
    "nodeInput \"Attenuation\"\n{\nvalue 3 0 0\nexposedAs \"Edge\"\n}\n"
    "nodeInput \"Inner_Color\"\n{\nvalue 1 0 0\nexposedAs \"No_Such\"\n}\n}\n"
    "}\n}\n"
    "tindrelRoot \"Root\"\n}\n";

// Run after the first read and again after the written text is read, so both must give the same
// structure. It returns void so that ASSERT can be used; a failed ASSERT leaves only this
// function, and the calling test goes on.
void ExpectCompound(MaterialScene& s) {
  DEKesmireShaderTree* tree = s.Tree(s.Material());
  ASSERT_NE(tree, nullptr);
  auto* group = dynamic_cast<DEKesmireShaderNode_Compound*>(tree->Node("Group", false));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->LocX(), 30);
  // The three compound positions end in different places: "pos" on the compound node itself,
  // compoundOutputsPos on the output node of its inner tree, and compoundInputsPos on the
  // organizer. The preview switch goes to the output node as well.
  DEKesmireShaderNode_CompoundOutput* stand = group->CompoundOutputNode();
  ASSERT_NE(stand, nullptr);
  EXPECT_EQ(stand->LocX(), 300);
  EXPECT_EQ(stand->LocY(), -10);
  EXPECT_TRUE(stand->fShowPreview);
  ASSERT_NE(group->Organizer(), nullptr);
  EXPECT_EQ(group->Organizer()->fX, -50);
  EXPECT_EQ(group->Organizer()->fY, 12);

  DEKesmireShaderNode* blend = group->CompoundTree()->Node("Blend", false);
  ASSERT_NE(blend, nullptr);
  DEKesmireInput* edge = group->InputByInternalName("Edge");
  ASSERT_NE(edge, nullptr);
  // The shown input and the inner one have to find each other in both directions. The link between
  // them comes from the text: the inner input says exposedAs "Edge" and the compound has an input
  // of that name.
  EXPECT_EQ(InputInSubTreeInCompoundNode(edge), blend->InputByInternalName("Attenuation"));
  EXPECT_EQ(ExposedInputOnCompoundNode(blend->InputByInternalName("Attenuation")), edge);
  EXPECT_EQ(edge->fType, blend->InputByInternalName("Attenuation")->fType) << "the shown input takes the inner type";
  // The text shows this input as "No_Such", which the compound does not have. The pairing is
  // dropped and the inner input stays private, without harm to the rest of the block.
  EXPECT_EQ(ExposedInputOnCompoundNode(blend->InputByInternalName("Inner_Color")), nullptr);
  DEKesmireInput* mode = group->InputByInternalName("Mode");
  DEKesmireInput* mapped = group->CompoundTree()->Node("Picture", false)->InputByInternalName("Image_Mapped");
  ASSERT_TRUE(mode && mapped);
  EXPECT_EQ(mode->fType, 6) << "the shown input is a menu like the inner one";
  // The compound's own block gives "Mode" a value but no entries. The entries are taken over from
  // the inner input, and the check for more than one makes sure that two empty menus do not pass
  // as equal.
  EXPECT_EQ(mode->fMenuEntries.GetCount(), mapped->fMenuEntries.GetCount());
  EXPECT_GT(mode->fMenuEntries.GetCount(), 1);

  DEKesmireOutput* tint = group->OutputByInternalName("Tint");
  ASSERT_NE(tint, nullptr);
  EXPECT_EQ(ExposedOutputOnCompoundNode(blend->Output(0L)), tint);
  // The root is linked to the compound's own output and not to the inner one behind it, so the
  // node it reports as its feeder is the compound. Looking through to the inner node is the task
  // of NodeOutputIgnoringCompound, used by later tests.
  EXPECT_EQ(tree->Node("Root", false)->InputByInternalName("Diffuse_Color")->fLink, tint);
  EXPECT_EQ(tree->Node("Root", false)->InputByInternalName("Diffuse_Color")->IncomingNode(false), group);
}

}  // namespace

TEST(MaterialBlockCompound, CompoundNodesReadWriteAndReadAgain) {
  std::string first, second;
  {
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(kCompoundMaterial), 0);
    ExpectCompound(s);
    first = WriteSkin(s, "first.dv3");
  }
  // The number of tabs is part of the check: three for a node of the outer tree, four for the
  // lines inside it and five for a node of the inner tree. The line break in front of the second
  // pattern makes it exactly five and not at least five.
  EXPECT_NE(first.find("\t\t\t\tcompoundOutputsPos 300 -10\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\n\t\t\t\t\tnode \"edge_blend\" \"Blend\"\n"), std::string::npos)
      << "the inner tree is written two tabs deeper";
  EXPECT_EQ(first.find("\"compoundOutput\""), std::string::npos) << "the output stand-in has no block";
  EXPECT_NE(first.find("exposedAs \"Edge\""), std::string::npos);
  EXPECT_NE(first.find("exposedAs \"Tint\""), std::string::npos);
  {
    MaterialScene s;
    ASSERT_EQ(s.Read(first), 0);
    ExpectCompound(s);
    second = WriteSkin(s, "second.dv3");
  }
  EXPECT_EQ(first, second);
}

namespace {

// A compound node whose internal name holds ':' shows two outputs named
// with blanks, the second one selected; the root takes one output on each
// of two inputs.
const char kColonCompoundMaterial[] =
    "shaderTree\n{\n"
    "node \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\nnode \"Group:A:Cool Tint\"\n}\n"
    "nodeInput \"Highlight_Color\"\n{\nnode \"Group:A:Warm Tint\"\n}\n}\n"
    "node \"compound\" \"Group:A\"\n{\nname \"Group\"\n"
    "output \"Warm Tint\"\n{\nname \"Warm\"\n}\n"
    "output \"Cool Tint\"\n{\nname \"Cool\"\n}\n"
    "selectedOutput \"Cool Tint\"\n"
    "shaderTree\n{\n"
    "node \"edge_blend\" \"Warm:Blend\"\n{\noutput \"out\"\n{\nexposedAs \"Warm Tint\"\n}\n}\n"
    "node \"edge_blend\" \"Cool:Blend\"\n{\noutput \"out\"\n{\nexposedAs \"Cool Tint\"\n}\n}\n"
    "}\n}\n"
    "tindrelRoot \"Root\"\n}\n";

// The link text "Group:A:Cool Tint" has two colons, and only the last one separates the node from
// the output; cutting at the first would look for a node "Group". The root takes the outputs in
// the opposite order to that in which they are declared, so a fallback to the first output would
// be noticed.
void ExpectColonCompound(MaterialScene& s) {
  DEKesmireShaderTree* tree = s.Tree(s.Material());
  ASSERT_NE(tree, nullptr);
  auto* group = dynamic_cast<DEKesmireShaderNode_Compound*>(tree->Node("Group:A", false));
  ASSERT_NE(group, nullptr);
  DEKesmireShaderNode* root = tree->Node("Root", false);
  ASSERT_NE(root, nullptr);
  DEKesmireOutput* warm = group->OutputByInternalName("Warm Tint");
  DEKesmireOutput* cool = group->OutputByInternalName("Cool Tint");
  ASSERT_TRUE(warm && cool);
  EXPECT_EQ(root->InputByInternalName("Diffuse_Color")->fLink, cool);
  EXPECT_EQ(root->InputByInternalName("Highlight_Color")->fLink, warm);
  // The selection is kept as an index counted from 0, so the second output is 1, although the text
  // names it. A name with a blank has to be read as one quoted word to find it.
  EXPECT_EQ(group->fSelectedOutput, 1) << "the second output";
}

}  // namespace

// Node names holding ':' keep their links, and output names with blanks
// their selection, through a write and a second read.
TEST(MaterialBlockCompound, NamesWithColonsAndBlanksKeepLinksAndSelection) {
  std::string first, second;
  {
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(kColonCompoundMaterial), 0);
    ExpectColonCompound(s);
    first = WriteSkin(s, "first.dv3");
  }
  {
    MaterialScene s;
    ASSERT_EQ(s.Read(first), 0);
    ExpectColonCompound(s);
    second = WriteSkin(s, "second.dv3");
  }
  EXPECT_EQ(first, second);
}

// The clone must have an inner tree of its own. If it shared the original's, the two nodes would
// hang on to the same nodes, so the test asks for a different tree that still contains the node
// "Blend".
TEST(MaterialBlockCompound, CompoundClonesKeepTheirInnerTree) {
  MaterialScene s;
  ASSERT_EQ(s.ReadMaterial(kCompoundMaterial), 0);
  auto* group = dynamic_cast<DEKesmireShaderNode_Compound*>(s.Tree(s.Material())->Node("Group", false));
  ASSERT_NE(group, nullptr);
  // The copy belongs to the caller. The cast below only gives a typed view of the same object and
  // owns nothing.
  std::unique_ptr<DEKesmireShaderNode> copy(group->Clone());
  auto* clone = dynamic_cast<DEKesmireShaderNode_Compound*>(copy.get());
  ASSERT_TRUE(clone && clone->CompoundTree());
  EXPECT_NE(clone->CompoundTree(), group->CompoundTree());
  EXPECT_NE(clone->CompoundTree()->Node("Blend", false), nullptr);
}

TEST(MaterialBlockText, NameLocalisationWordByWord) {
  std::map<std::string, std::string> toLocal = {{"Diffuse", "Diffus"}, {"Bump Map", "Relief"}};
  std::map<std::string, std::string> toNative = {{"Diffus", "Diffuse"}};
  EXPECT_EQ(LocalizeShaderNodeName("Diffuse_Color"), "Diffuse_Color") << "no map, no change";
  // The globals point at maps that are local to this test, so they have to be set back to null
  // before the test ends. The first check ran with no map set and shows that names then pass
  // through unchanged.
  gD5MaterialNativeToLocalNames = &toLocal;
  gD5MaterialLocalToNativeNames = &toNative;
  // The whole name is looked up first and then its words between the '_' signs. "Diffuse_Color" is
  // not in the map as a whole, so "Diffuse" becomes "Diffus" while "Color", which has no entry,
  // stays.
  EXPECT_EQ(LocalizeShaderNodeName("Diffuse_Color"), "Diffus_Color");
  EXPECT_EQ(LocalizeShaderNodeName("bump map"), "Relief") << "whole names in any case";
  // Cut at '_' this gives an empty word, "diffuse" and two more empty words. Putting the parts
  // back together has to restore one underscore in front and two behind.
  EXPECT_EQ(LocalizeShaderNodeName("_diffuse__"), "_Diffus__") << "empty words keep their '_'";
  EXPECT_EQ(DeLocalizeShaderNodeName("Diffus_Color"), "Diffuse_Color");
  // The way back is stricter than the way there: "bump map" was found in spite of its case, but
  // "diffus" does not match the stored "Diffus" and is left as it is.
  EXPECT_EQ(DeLocalizeShaderNodeName("diffus"), "diffus") << "the stored form is looked up exactly";
  gD5MaterialNativeToLocalNames = nullptr;
  gD5MaterialLocalToNativeNames = nullptr;
}

TEST(MaterialBlockScene, VersionTwoFiguresShareTheMaterialReadLast) {
  for (const char* version : {"2.5", "4"}) {
    MaterialScene s;
    // The two materials differ in colour and in layers: "Hide" is blue and has no added layer,
    // "Skin" comes last, is red and has one. Whatever "Hide" holds after the read therefore tells
    // whether it was overwritten.
    ASSERT_EQ(s.Read(std::string("{\nversion\n{\nnumber ") + version +
                     "\n}\nfigure\n{\nmaterial Hide\n{\nKdColor 0 0 1 1\n}\n"
                     "material Skin\n{\nKdColor 1 0 0 1\nmaterialLayer Coat\n{\nname Top\n}\n}\n}\n}\n"),
              0);
    DEFigure* figure = s.owned->CurrentFigure();
    ASSERT_NE(figure, nullptr);
    MEMaterial* hide = figure->FindMaterialByInternalName("Hide");
    ASSERT_NE(hide, nullptr) << version;
    const bool two = std::string(version) == "2.5";
    // With version 2.5 "Hide" ends with the red and the two layers of "Skin"; with version 4 it
    // keeps its red of 0 and its single base layer. Only the contents are taken over, as the name
    // check below shows.
    EXPECT_FLOAT_EQ(hide->fKdColor.r, two ? 1.0f : 0.0f) << version;
    EXPECT_EQ(hide->NumLayers(), two ? 2 : 1) << version;
    EXPECT_STREQ(hide->InternalName().c_str(), "Hide") << "the copy keeps its own name";
  }
}

TEST(MaterialBlockText, MapPathsAreFoundInTheRuntimeOfAContentFolder) {
  testsupport::TempFolder folder;
  // Three candidates with different states: "content" is an empty folder, "first", registered
  // below, is not created at all, and "second" has a full Runtime tree. A search that stopped at
  // the first folder without a match would not find the picture.
  const std::string root = folder.Path() + "/content";
  const std::string second = folder.Path() + "/second";
  for (const std::string& dir : {root, second, second + "/Runtime", second + "/Runtime/Libraries",
                                 second + "/Runtime/Libraries/Props", second + "/Runtime/textures"})
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  ASSERT_TRUE(testsupport::WriteBytes(second + "/Runtime/textures/wood.ppm", "P3\n1 1\n255\n0 0 0\n"));
  // The file exists, so the refusal of its absolute path below comes from the form of the path and
  // not from a missing file.
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/outside.ppm", "x"));
  DELibraries libraries;
  // Content folders are registered by their "Runtime/Libraries" path, while the paths searched for
  // begin with "Runtime". The search has to go back to the folder above Runtime, which is why the
  // result is the second folder plus the whole relative path.
  libraries.AddToContentFolders_MT((folder.Path() + "/first/Runtime/Libraries").c_str());
  libraries.AddToContentFolders_MT((second + "/Runtime/Libraries").c_str());
  // The library pointer and the content root are global, so both are saved here and put back at
  // the end. The pointer must not outlive this test, because it is set to a local object.
  DELibraries* savedLibraries = DEUniverse::msLibraries;
  const std::string savedRoot = gDravoPrefs.contentRootPath;
  // contentRootPath is an array of fixed size; snprintf with its sizeof cuts a longer path short
  // and ends it with a zero.
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", root.c_str());
  BPath found;
  EXPECT_FALSE(FindPathInRuntimes("Runtime/textures/wood.ppm", found)) << "no libraries, no search";
  DEUniverse::msLibraries = &libraries;
  EXPECT_TRUE(FindPathInRuntimes("Runtime/textures/wood.ppm", found));
  EXPECT_STREQ(found.GetFullPath(), (second + "/Runtime/textures/wood.ppm").c_str());
  EXPECT_FALSE(FindPathInRuntimes("Runtime/textures/none.ppm", found));
  EXPECT_FALSE(FindPathInRuntimes("../../outside.ppm", found)) << "never out of the base";
  EXPECT_FALSE(FindPathInRuntimes((folder.Path() + "/outside.ppm").c_str(), found)) << "never absolute";
  DEUniverse::msLibraries = savedLibraries;
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", savedRoot.c_str());
}

TEST(MaterialBlockWrite, EveryKindOfTreeWritesTheSameTextTwice) {
  struct Case {
    const char* what;
    std::string body;
  };
  // The rows are chosen by what the writer has to cope with: kinds that come back under another
  // name, old input lines, roots other than a dravo node, added layers and a compound with an
  // inner tree. The first row also names two roots, one for each of two renderers.
  const Case cases[] = {
      {"renamed kinds and legacy lines",
       Tree("node burley2012 PS\n{\nnodeInput Roughness\n{\nvalue 0.5 0 0\n}\n}\nnode didovi D\n{\n}\n"
            "node dravo Root\n{\ninput Diffuse_Color 1 0 0 NO_PARM NO_PARM NO_PARM NO_NODE NO_MAP\n"
            "input Highlight_Color 0.5 0.25 0.125 Map \"old map.ppm\"\n}\n"
            "node image_map Map\n{\n}\ntindrelRoot Root\nhaloriftRoot PS\n")},
      {"light tree", Tree("node light Lamp\n{\nnodeInput Color\n{\nvalue 0.9 0.8 0.7\nnode Ramp\n}\n}\n"
                          "node colorramp Ramp\n{\n}\ntindrelRoot Lamp\n")},
      {"background tree", Tree("node background BG\n{\nnodeInput Color\n{\nvalue 0.2 0.4 0.6\n}\n}\n")},
      {"classic values and two layers",
       "KdColor 0.1 0.2 0.3 1\ntMax 0.5\nksIgnoreTexture 1\n" + Tree("node dravo Base\n{\n}\n") +
           "materialLayer One\n{\nname First\n" + Tree("node dravo A\n{\n}\n") + "}\n" +
           "materialLayer Two\n{\nname Second\n" + Tree("node blender B\n{\n}\n") + "}\n"},
      {"compound", kCompoundMaterial},
  };
  for (const Case& c : cases) {
    std::string first, second;
    // Counted after the first read and compared after the second. Equal texts alone would not show
    // a node or layer that was already lost before the first write, but a loss between writing and
    // reading shows up here; nodes inside a compound are not part of the count.
    long nodes = 0, layers = 0;
    {
      MaterialScene s;
      ASSERT_EQ(s.ReadMaterial(c.body), 0) << c.what;
      ASSERT_NE(s.Material(), nullptr) << c.what;
      ASSERT_NE(s.Tree(s.Material()), nullptr) << c.what;
      nodes = s.Tree(s.Material())->NumNodes();
      layers = s.Material()->NumLayers();
      first = WriteSkin(s, "first.dv3");
    }
    {
      MaterialScene s;
      ASSERT_EQ(s.Read(first), 0) << c.what;
      ASSERT_NE(s.Tree(s.Material()), nullptr) << c.what;
      EXPECT_EQ(s.Tree(s.Material())->NumNodes(), nodes) << c.what;
      EXPECT_EQ(s.Material()->NumLayers(), layers) << c.what;
      second = WriteSkin(s, "second.dv3");
    }
    EXPECT_EQ(first, second) << c.what;
  }
}

// Two nodes of every kind the creation table makes, each under a name of its
// own and with values of its own in every input, the first fed by the second:
// reading finds every value at its own input of its own node, and a material
// written and read again holds the same.
TEST(MaterialBlockWrite, TwoNodesOfEveryKindKeepTheirOwnValues) {
  DEKesmireInterface::AddPathTracerShaderNodes();
  // Describes what one node should hold. The three vectors run in parallel: entry i of each
  // belongs to input i of the node, in the order in which the node lists its inputs.
  struct Want {
    std::string kind;
    std::vector<std::string> inputs;
    std::vector<int> types;
    std::vector<std::vector<float>> values;
    std::string fedBy;  // what feeds the last input, empty for nothing
  };
  // Keyed by node name, not by position, so the check does not depend on the order in which the
  // writer puts the nodes. The reader may keep these names because no two are the same.
  std::map<std::string, Want> wanted;
  std::string nodes;
  // Numbers in sixteenths, which scene text keeps exactly.
  const auto text = [](float v) {
    char buffer[32];
    // "%g" keeps six significant digits. A sixteenth needs up to four decimals, so numbers below
    // 100 are written in full, as 10.5625 is.
    snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
    return std::string(buffer);
  };
  DEKesmireNodeCreationTable& table = DEKesmireInterface::msNodeCreationTable;
  for (long r = 0; r < table.NumItems(); ++r) {
    DEKesmireNodeCreationTableItem* row = table.Item(r);
    if (!row || !row->fCreate) continue;
    const std::string kind = row->fName;
    // Compounds hold trees of their own.
    if (kind == "compound" || kind == "compoundOutput") continue;
    // One sample node per kind tells which inputs the kind has, with their types, defaults and
    // menus. The text is built from that, so a newly registered kind is covered without a change
    // here.
    std::unique_ptr<DEKesmireShaderNode> made(row->fCreate(nullptr));
    ASSERT_NE(made, nullptr) << kind;
    for (int copy = 1; copy <= 2; ++copy) {
      const std::string name = "Node " + kind + " " + std::to_string(copy);
      Want& want = wanted[name];
      want.kind = kind;
      nodes += "node \"" + kind + "\" \"" + name + "\"\n{\nname \"" + name + "\"\n";
      for (int i = 0; i < made->NumInputs(); ++i) {
        DEKesmireInput* in = made->Input(i);
        std::vector<float> v = {in->fValues[0], in->fValues[1], in->fValues[2]};
        // The numbers must fit the type of the input, or the reader would change them. They also
        // depend on the input's place and on the copy: for i = 0 a colour gets 0, 0.375, 0.5 in
        // the first copy and 0, 0.5, 0.5 in the second, so swapped nodes would be noticed. Types
        // not listed keep the default of the sample node.
        switch (in->fType) {
          case 1:
          case 2:
            v = {0.125f * i, 0.25f + 0.125f * copy, 0.5f + 0.0625f * i};
            break;
          case 4:
            // The sum's remainder by 2 gives 0 or 1, and the two copies of an input get opposite
            // values.
            v[0] = static_cast<float>((i + copy) % 2);
            break;
          case 5:
            v[0] = static_cast<float>(3 + i + copy);
            break;
          case 6:
            // The result lies between 1 and the number of entries, so clamping leaves it alone:
            // with four entries and i = 0 the copies get 2 and 3, and a sum of 4 wraps round to 1.
            // The max with 1 avoids a division by zero when the menu is empty.
            v[0] = static_cast<float>(1 + (i + copy) % std::max<long>(1, in->fMenuEntries.GetCount()));
            break;
          case 0:
            v[0] = 0.5f + 0.25f * i + 0.0625f * copy;
            break;
          default:
            break;
        }
        want.inputs.push_back(in->GetInternalName());
        want.types.push_back(in->fType);
        want.values.push_back(v);
        nodes += "nodeInput \"" + std::string(in->GetInternalName()) + "\"\n{\nvalue " + text(v[0]) + " " +
                 text(v[1]) + " " + text(v[2]) + "\n";
        // Only the first copy is linked, and only through its last input when that is of type 0 or
        // 1. The feeder is the second copy, which comes later in the text and has no links of its
        // own, so no loop can arise and late resolving is tested again.
        if (copy == 1 && i == made->NumInputs() - 1 && (in->fType == 0 || in->fType == 1)) {
          want.fedBy = "Node " + kind + " 2";
          nodes += "node \"" + want.fedBy + "\"\n";
        }
        nodes += "}\n";
      }
      nodes += "}\n";
    }
  }
  // Guards against a table that is empty or only partly filled, with which the loops below would
  // pass without testing much. Two nodes are made for each kind, so more than 140 entries means
  // more than 70 kinds.
  ASSERT_GT(wanted.size(), 140u);
  // Used on the tree as first read and on the one read back. A failed ASSERT leaves only the
  // lambda, and the text in what tells which of the two passes failed.
  const auto check = [&wanted](MaterialScene& s, const char* what) {
    ASSERT_NE(s.Tree(s.Material()), nullptr) << what;
    DEKesmireShaderTree* tree = s.Tree(s.Material());
    EXPECT_EQ(tree->NumNodes(), static_cast<long>(wanted.size())) << what;
    std::set<std::string> seen;
    for (long n = 0; n < tree->NumNodes(); ++n) {
      DEKesmireShaderNode* node = tree->Node(n);
      ASSERT_NE(node, nullptr) << what;
      const std::string name = node->InternalName();
      SCOPED_TRACE(std::string(what) + ": " + name);
      auto found = wanted.find(name);
      ASSERT_NE(found, wanted.end());
      // The node count matches, each name is one that is expected, and none occurs twice; together
      // this pairs the nodes in the tree with the wanted ones one to one.
      EXPECT_TRUE(seen.insert(name).second);
      const Want& want = found->second;
      EXPECT_STREQ(node->ComponentName(), want.kind.c_str());
      ASSERT_EQ(node->NumInputs(), static_cast<long>(want.inputs.size()));
      for (int i = 0; i < node->NumInputs(); ++i) {
        DEKesmireInput* in = node->Input(i);
        EXPECT_EQ(in->GetInternalName(), want.inputs[i]) << "input " << i;
        EXPECT_EQ(in->fType, want.types[i]) << want.inputs[i];
        // Colours and vectors keep all three numbers, the others the first.
        const int count = want.types[i] == 1 || want.types[i] == 2 ? 3 : 1;
        for (int c = 0; c < count; ++c) EXPECT_EQ(in->fValues[c], want.values[i][c]) << want.inputs[i] << " " << c;
      }
      if (node->NumInputs() > 0) {
        // A missing feeder becomes an empty string, which is also what fedBy holds for an unlinked
        // node. One comparison thus covers both a lost link and a link that should not be there.
        DEKesmireShaderNode* feeder = node->Input(node->NumInputs() - 1)->IncomingNode(false);
        EXPECT_EQ(feeder ? std::string(feeder->InternalName()) : std::string(), want.fedBy);
      }
    }
  };
  MaterialScene first;
  ASSERT_EQ(first.ReadMaterial(Tree(nodes + "tindrelRoot \"Node dravo 1\"\n")), 0);
  check(first, "as read");
  const std::string written = WriteSkin(first, "every_kind.dv3");
  MaterialScene second;
  ASSERT_EQ(second.Read(written), 0);
  check(second, "written and read again");
}

// ---- trees built from classic values -------------------------------------

namespace {

// Must be the same text that WriteSkin prints after the material: the closing braces of the
// material, the prop and the file. ClassicText cuts off its length, so a change in one place needs
// the same change in the other.
const char kWriteTail[] = "}\n}\n}\n";

// The classic lines a material block without a tree is written with.
std::string ClassicText(const std::string& body) {
  // The front end is dropped before the read, so no tree is built and the written text ends with
  // the classic lines. With the tail removed, the result is the exact beginning expected of the
  // text of the same material with a tree.
  MaterialScene plain;
  plain.DropFrontEnd();
  EXPECT_EQ(plain.ReadMaterial(body), 0);
  if (!plain.Material()) return std::string();
  const std::string text = WriteSkin(plain, "plain.dv3");
  return text.substr(0, text.size() - strlen(kWriteTail));
}

}  // namespace

// A material read without a tree gets one from its classic values; the
// values it gives back are the values read, and the text written after the
// read reads back to the same text.
TEST(MaterialBlockRebuild, ClassicValuesSurviveTheRebuiltTree) {
  // Values that could suffer on the way into node inputs and back: alphas other than 1, strengths
  // beside colours, an overflowing number, an exponent close to 0 and one with several decimals,
  // and switches that are no colour at all.
  const char* const bodies[] = {
      "KdColor 0.85 0.55 0.35 1\nKsColor 0.05 0.05 0.05 1",
      "KaColor 0.2 0.3 0.4 1\nKdColor 0.5 0.5 0.5 0.7\nKsColor 0.1 0.2 0.3 0.4",
      "ReflectionColor 0.9 0.8 0.7 0.5\nreflectionStrength 0.3",
      "NsExponent 1e39",
      "NsExponent 0.005",
      "NsExponent 7",
      "NsExponent 123.457",
      "bumpStrength 0.3",
      "bumpStrength 1e39",
      "TextureColor 0.5 0.25 1 0.6",
      "tMin 0.2\ntMax 0.8\ntExpo 2.5\nreflectThruLights 1\nreflectThruKd 1\nksIgnoreTexture 1",
  };
  // The switch is global and affects how trees are built, so the value found is kept and put back
  // at the end. Both settings are run over the same bodies.
  const bool savedAmbient = DEKesmireInterface::ProperAmbientColorHandling();
  for (bool ambient : {false, true}) {
    DEKesmireInterface::SetProperAmbientColorHandling(ambient);
    for (const char* body : bodies) {
      SCOPED_TRACE(std::string(body) + (ambient ? " (ambient value converted)" : ""));
      // The reference is made anew for each setting, by a scene that is gone again before the one
      // with the front end is created.
      const std::string classic = ClassicText(body);
      ASSERT_FALSE(classic.empty());
      std::string first, second;
      {
        MaterialScene s;
        ASSERT_EQ(s.ReadMaterial(body), 0);
        MEMaterial* m = s.Material();
        ASSERT_NE(m, nullptr);
        ASSERT_NE(s.Tree(m), nullptr);
        auto* root = static_cast<DEKesmireShaderNode*>(s.Tree(m)->RootNode(BRenderEngines::kScanline, false));
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->InternalName(), "DravoSurface");
        EXPECT_FLOAT_EQ(root->InputByInternalName("Ambient_Value")->fValues[0], ambient ? m->fKaColor.a : 0.0f)
            << "the ambient value follows the classic alpha only while it is converted";
        first = WriteSkin(s, "first.dv3");
      }
      // Only the beginning is compared: the classic lines come first in the block, and the
      // shaderTree block, which the reference lacks, follows them. The next check makes sure that
      // this block is there.
      EXPECT_EQ(first.compare(0, classic.size(), classic), 0) << "classic lines changed:\n" << classic << "\n" << first;
      EXPECT_NE(first.find("\t\tshaderTree\n"), std::string::npos);
      {
        MaterialScene s;
        ASSERT_EQ(s.Read(first), 0);
        second = WriteSkin(s, "second.dv3");
      }
      EXPECT_EQ(first, second);
    }
  }
  DEKesmireInterface::SetProperAmbientColorHandling(savedAmbient);
}

// The front end builds trees of the standard kinds even when nothing has
// asked for them before the first material block is read; a conversion
// that can make no node leaves the layer without a tree, so that a later
// one can still build it.
TEST(MaterialBlockRebuild, TreesAreBuiltBeforeAnyKindWasAskedFor) {
  // Empties the table of standard kinds, as other tests in the same program may have filled it.
  // The read that follows must register the kinds itself before it can build the tree.
  DEKesmireInterface::RemoveStdShaderNodes();
  {
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial("KdColor 0.85 0.55 0.35 1"), 0);
    ASSERT_NE(s.Tree(s.Material()), nullptr);
    ASSERT_EQ(s.Tree(s.Material())->NumNodes(), 1);
    EXPECT_FLOAT_EQ(s.Tree(s.Material())->Node(0L)->InputByInternalName("Diffuse_Color")->fValues[1], 0.55f);
  }
  DEKesmireInterface::RemoveStdShaderNodes();
  // After the table is emptied again, two rows without a creator are put in. The table then has
  // entries, but none from which a node could be made, so the conversion has to give up and leave
  // the layer without a tree.
  DEKesmireNodeCreationTableItem a("a", nullptr), b("b", nullptr);
  DEKesmireInterface::msNodeCreationTable.AddItem(&a);
  DEKesmireInterface::msNodeCreationTable.AddItem(&b);
  {
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial("KdColor 0.85 0.55 0.35 1"), 0);
    ASSERT_NE(s.Material(), nullptr);
    EXPECT_EQ(s.Tree(s.Material()), nullptr) << "no kind to make a node of: no empty tree is left";
  }
  // Taken out from the back, because removing row 0 first would move the other one to its place.
  // The rows are locals of this test, so the table must let go of them before they end; the last
  // line then registers the usual kinds for the tests that follow.
  DEKesmireInterface::msNodeCreationTable.RemoveItem(1);
  DEKesmireInterface::msNodeCreationTable.RemoveItem(0);
  DEKesmireInterface::AddPathTracerShaderNodes();
}

// A background tree whose colour comes from a movie shows the movie the
// scene's timeline has as its background movie; a movie node without a file
// and a tree read without a background movie keep what the text says.
TEST(MaterialBlockScene, BackgroundMovieTakesTheTimelinesMovie) {
  // A null file leaves out the "file" line altogether, which is not the same as an empty name. The
  // movie node stands before the background that takes its colour from it, and the background is
  // named as the root.
  const auto tree = [](const char* file) {
    return Tree(std::string("node movie Clip\n{\nnodeInput Video_Source\n{\n") + (file ? "file \"" + std::string(file) + "\"\n" : "") +
                "}\n}\nnode background Sky\n{\nnodeInput Color\n{\nnode Clip\n}\n}\ntindrelRoot Sky\n");
  };
  struct Case {
    const char* timeline;
    const char* file;
    const char* want;
  };
  // The movie of the timeline replaces the one in the text only if both exist. Without a timeline
  // movie "old.mov" stays, and a node without a file stays empty even though the timeline has one.
  const Case cases[] = {{"/movies/current.mov", "old.mov", "/movies/current.mov"},
                        {"", "old.mov", "old.mov"},
                        {"/movies/current.mov", nullptr, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.timeline) + " / " + (c.file ? c.file : "no file"));
    MaterialScene s;
    DEMovie* movie = s.owned->fMovie;
    ASSERT_NE(movie, nullptr);
    // Has to be set before the read, because the replacement takes place while the tree is read.
    // The field is an array of fixed size, hence snprintf with its sizeof.
    snprintf(movie->fBackgroundMovieFile, sizeof movie->fBackgroundMovieFile, "%s", c.timeline);
    ASSERT_EQ(s.ReadMaterial(tree(c.file)), 0);
    DEKesmireShaderTree* read = s.Tree(s.Material());
    ASSERT_NE(read, nullptr);
    DEKesmireShaderNode* clip = read->Node("Clip", false);
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(clip->InputByInternalName("Video_Source")->GetTheString(), c.want);
    movie->fBackgroundMovieFile[0] = '\0';
  }
}

// A hair prop's material is made of a black surface and a hair node coloured
// from the classic diffuse colour: the classic values stay as read.
TEST(MaterialBlockRebuild, HairMaterialsKeepTheirClassicValues) {
  const char body[] = "KdColor 0.4 0.3 0.2 0.9\nKsColor 0.1 0.2 0.3 0.5\nKaColor 0.1 0.1 0.1 1\ntMin 0.2\ntMax 0.6\n"
                      "tExpo 2\nreflectThruLights 1\nNsExponent 25";
  // The hair prop needs its own wrapper, as ReadMaterial writes a plain prop. With front false the
  // front end is dropped first, which gives the reference without a tree; the same body is used
  // both times.
  const auto read = [&](MaterialScene& s, bool front) {
    if (!front) s.DropFrontEnd();
    EXPECT_EQ(s.Read(std::string("{\nhairProp h\n{\nname Hair\nmaterial Hair\n{\n") + body + "\n}\n}\n}\n"), 0);
    DEActor3D* hair = s.Actor("h");
    return hair ? hair->FindMaterial("Hair") : nullptr;
  };
  // Writes only the inside of the material block, without the braces around it. The reset closes
  // the file before it is read back, so the text is complete.
  const auto text = [](MaterialScene& s, MEMaterial* m) {
    const std::string path = s.folder.Path() + "/hair.dv3";
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    EXPECT_TRUE(out && writeMaterial(out.get(), m) == 0);
    out.reset();
    return testsupport::ReadBytes(path);
  };
  MaterialScene plain;
  MEMaterial* classic = read(plain, false);
  ASSERT_NE(classic, nullptr);
  const std::string want = text(plain, classic);
  MaterialScene s;
  MEMaterial* m = read(s, true);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(s.Tree(m), nullptr);
  DEKesmireShaderNode* hair = s.Tree(m)->Node("Hair", false);
  ASSERT_NE(hair, nullptr) << "the hair conversion made the tree";
  // The tip colour starts with 0.4, the red of KdColor, so the hair node gets its colour from the
  // classic diffuse value and not from a default.
  EXPECT_FLOAT_EQ(hair->InputByInternalName("Tip_Color")->fValues[0], 0.4f);
  const std::string got = text(s, m);
  // Everything in front of the tree block must equal the text written without a tree. The black
  // surface in the tree must therefore not have handed its colour back to the classic values.
  EXPECT_EQ(got.substr(0, got.find("\t\tshaderTree")), want);
  MaterialScene again;
  // Here the text goes in with its tree block, so the tree comes from the text and is not
  // converted a second time. Writing it again has to give the same text, tree included.
  ASSERT_EQ(again.Read("{\nhairProp h\n{\nname Hair\nmaterial Hair\n{\n" + got + "}\n}\n}\n"), 0);
  ASSERT_NE(again.Actor("h"), nullptr);
  MEMaterial* back = again.Actor("h")->FindMaterial("Hair");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(text(again, back), got);
}

namespace {

// Gives the names in the order of the nodes, and an empty list for a null tree. A missing tree
// then shows up as a readable difference between two lists.
std::vector<std::string> NamesOf(DEKesmireShaderTree* tree) {
  std::vector<std::string> names;
  for (long i = 0; tree && i < tree->NumNodes(); ++i) names.push_back(tree->Node(i)->InternalName());
  return names;
}

// Null if the tree is null or the node at that index is no compound, which NamesOf accepts. The
// two functions can thus be nested without checks between them.
DEKesmireShaderTree* InnerOf(DEKesmireShaderTree* tree, long index) {
  auto* c = tree ? dynamic_cast<DEKesmireShaderNode_Compound*>(tree->Node(index)) : nullptr;
  return c ? c->CompoundTree() : nullptr;
}

}  // namespace

// Names shared in the text are made unique one node after the other: the
// name, an underscore and the first number, counting up from the tree's
// number of nodes of that kind, that no node of the whole nest carries.
TEST(MaterialBlockScene, SharedNamesBecomeUniqueAcrossTheNest) {
  // The last three fields are the names expected in the outer tree and in the inner trees of its
  // first two nodes. Rows without compound nodes leave the last two empty.
  const struct {
    const char* what;
    std::string tree;
    std::vector<std::string> top, first, second;
  } cases[] = {
      {"three of one name",
       "node image_map A\n{\n}\nnode image_map A\n{\n}\nnode image_map A\n{\n}\n",
       {"A_3", "A_4", "A"}, {}, {}},
      {"a numbered form already read, and another kind",
       "node image_map A\n{\n}\nnode image_map A_2\n{\n}\nnode dravo A\n{\n}\nnode image_map A\n{\n}\n",
       {"A_3", "A_2", "A_1", "A"}, {}, {}},
      {"two compound nodes of one name holding nodes of one name",
       "node compound G\n{\noutput Out\n{\n}\nshaderTree\n{\nnode image_map A\n{\n}\n}\n}\n"
       "node compound G\n{\noutput Out\n{\n}\nshaderTree\n{\nnode image_map A\n{\n}\n}\n}\n"
       "node image_map A\n{\n}\n"
       "node dravo Root\n{\nnodeInput Diffuse_Color\n{\nnode A\n}\nnodeInput Bump\n{\nnode G\n}\n}\n",
       {"G_2", "G", "A_3", "Root"}, {"compoundOutput", "A"}, {"compoundOutput_1", "A_1"}},
  };
  // In the first row there are three nodes of the kind, so counting starts at 3: the first becomes
  // A_3, the second A_4 because A_3 is taken, and the last keeps A. In the second row the image
  // maps also start at 3, while the only dravo node starts at 1 and becomes A_1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(Tree(c.tree)), 0);
    DEKesmireShaderTree* tree = s.Tree(s.Material());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(NamesOf(tree), c.top);
    if (c.first.empty()) continue;
    EXPECT_EQ(NamesOf(InnerOf(tree, 0)), c.first);
    EXPECT_EQ(NamesOf(InnerOf(tree, 1)), c.second);
    DEKesmireShaderNode* root = tree->Node("Root", false);
    ASSERT_NE(root, nullptr);
    // The link was written as "A", yet the node it should reach is called A_3 in the end. Links
    // therefore go by the names in the text and not by those given afterwards, and a node of the
    // same name inside a compound is not considered.
    EXPECT_EQ(root->InputByInternalName("Diffuse_Color")->IncomingNode(false), tree->Node(2L))
        << "the top-level node of the name read";
    EXPECT_EQ(root->InputByInternalName("Bump")->IncomingNode(false), tree->Node(1L))
        << "the last node read under the name";
  }
}

// Thousands of nodes of one name, up to the most a tree takes: each gets a
// name of its own and links by name still find the node read last.
TEST(MaterialBlockScene, ThousandsOfNodesOfOneNameGetNamesOfTheirOwn) {
  MaterialScene s;
  std::string nodes = "node dravo Root\n{\nnodeInput Diffuse_Color\n{\nnode Same\n}\n}\n";
  // With the root this makes 4096 nodes. The search for a free number must not start from the
  // beginning for each node, or a tree of this size would take very long to read.
  for (int i = 0; i < 4095; ++i) nodes += "node image_map Same\n{\n}\n";
  ASSERT_EQ(s.ReadMaterial(Tree(nodes)), 0);
  DEKesmireShaderTree* tree = s.Tree(s.Material());
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->NumNodes(), 4096);
  std::set<std::string> names;
  for (const std::string& name : NamesOf(tree)) names.insert(name);
  EXPECT_EQ(names.size(), 4096u);
  // The kind has 4095 nodes, so the first shared name starts its count there and becomes
  // Same_4095. The last one keeps the plain name, and the root, read before any of them, is linked
  // to it.
  EXPECT_STREQ(tree->Node(1L)->InternalName(), "Same_4095");
  EXPECT_STREQ(tree->Node(4095L)->InternalName(), "Same");
  EXPECT_EQ(tree->Node("Root", false)->InputByInternalName("Diffuse_Color")->IncomingNode(false),
            tree->Node(4095L));
}

// Thousands of compound nodes of one name, each holding a node of that
// name: every node of the nest ends with a name of its own.
TEST(MaterialBlockScene, ThousandsOfCompoundNodesOfOneNameGetNamesOfTheirOwn) {
  MaterialScene s;
  std::string nodes;
  // Each round adds a compound and an image map inside it, both called "Same", so the name is
  // shared within the nest and not only within one tree. The text gives no output, but each
  // compound still has an output node in its inner tree.
  for (int i = 0; i < 2000; ++i) nodes += "node compound Same\n{\nshaderTree\n{\nnode image_map Same\n{\n}\n}\n}\n";
  ASSERT_EQ(s.ReadMaterial(Tree(nodes)), 0);
  DEKesmireShaderTree* tree = s.Tree(s.Material());
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->NumNodes(), 2000);
  std::set<std::string> names;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    names.insert(tree->Node(i)->InternalName());
    for (const std::string& inner : NamesOf(InnerOf(tree, i))) names.insert(inner);
  }
  // The set drops duplicates, so 2000 compounds with three names each can reach 6000 only if no
  // name is used twice anywhere in the nest.
  EXPECT_EQ(names.size(), 6000u) << "each compound node, its output stand-in and its inner node";
  EXPECT_EQ(NamesOf(InnerOf(tree, 0)), (std::vector<std::string>{"compoundOutput", "Same_1"}))
      << "named before the compound node around it, which the outer tree then renames";
  EXPECT_STREQ(tree->Node(1999L)->InternalName(), "Same");
}

namespace {

// Writes a nodeInput block with nothing but a link. The second argument may be a node alone or
// "node:output", as the text allows both.
std::string Link(const char* input, const char* node) {
  return std::string("nodeInput \"") + input + "\"\n{\nnode \"" + node + "\"\n}\n";
}

std::string Blender(const char* name, const std::string& inputs) {
  return std::string("node \"blender\" \"") + name + "\"\n{\n" + inputs + "}\n";
}

// The internal name of the node an input of the named node is linked to,
// empty when unlinked.
std::string Feeder(DEKesmireShaderTree* tree, const char* node, const char* input) {
  // Tells three results apart: the name of the feeder, an empty string for an input without a
  // link, and "(no input)" if the tree, the node or the input does not exist. A misspelt row in
  // the table thus cannot pass as "unlinked".
  DEKesmireShaderNode* n = tree ? tree->Node(node, false) : nullptr;
  DEKesmireInput* in = n ? n->InputByInternalName(input) : nullptr;
  DEKesmireShaderNode* feeder = in ? in->IncomingNode(false) : nullptr;
  return feeder ? feeder->InternalName() : std::string(in ? "" : "(no input)");
}

}  // namespace

// Links are made by name, so text can make nodes feed each other in a loop:
// the link that closes it is cut, and every other link stays.
TEST(MaterialBlockScene, LinksThatCloseALoopAreCut) {
  const std::string root = "node \"dravo\" \"Root\"\n{\n" + Link("Diffuse_Color", "A") + "}\n";
  struct Case {
    // The links are made in the order of the text, so the one that would close a circle is the
    // last of it: A takes from B first, and both links from B back to A are cut. In the loop of
    // three, the link from Root to C goes too, because Root already depends on A. Two paths that
    // meet in one node form no circle and stay.
    const char* what;
    std::string nodes;
    std::vector<std::vector<std::string>> links;  // node, input, feeder ("" unlinked)
  } cases[] = {
      {"two nodes feeding each other twice",
       root + Blender("A", Link("Input_1", "B") + Link("Input_2", "B")) +
           Blender("B", Link("Input_1", "A") + Link("Input_2", "A")),
       {{"Root", "Diffuse_Color", "A"},
        {"A", "Input_1", "B"},
        {"A", "Input_2", "B"},
        {"B", "Input_1", ""},
        {"B", "Input_2", ""}}},
      {"a loop of three",
       root + Blender("A", Link("Input_1", "B")) + Blender("B", Link("Input_1", "C")) +
           Blender("C", Link("Input_1", "A") + Link("Input_2", "Root")),
       {{"A", "Input_1", "B"}, {"B", "Input_1", "C"}, {"C", "Input_1", ""}, {"C", "Input_2", ""}}},
      {"two paths to one node, no loop",
       root + Blender("A", Link("Input_1", "B") + Link("Input_2", "C")) + Blender("B", Link("Input_1", "C")) +
           Blender("C", ""),
       {{"Root", "Diffuse_Color", "A"}, {"A", "Input_1", "B"}, {"A", "Input_2", "C"}, {"B", "Input_1", "C"}}},
      {"through a compound node: only the input its output depends on closes a loop",
       "node \"compound\" \"Group\"\n{\noutput \"Tint\"\n{\n}\n" + Link("Edge", "A") + Link("Mode", "B") +
           "shaderTree\n{\n"
           "node \"image_map\" \"Picture\"\n{\nnodeInput \"Image_Mapped\"\n{\nexposedAs \"Mode\"\n}\n}\n"
           "node \"edge_blend\" \"Blend\"\n{\noutput \"out\"\n{\nexposedAs \"Tint\"\n}\n"
           "nodeInput \"Attenuation\"\n{\nexposedAs \"Edge\"\n}\n}\n}\n}\n" +
           Blender("A", Link("Input_1", "Group:Tint")) + Blender("B", Link("Input_1", "Group:Tint")),
       {{"Group", "Edge", "A"}, {"Group", "Mode", "B"}, {"A", "Input_1", ""}, {"B", "Input_1", "Group"}}},
      {"through a compound inside a compound: the outer output shows the inner one, which depends on the "
       "inner input the outer input shows",
       root + "node \"compound\" \"Outer\"\n{\noutput \"Held\"\n{\n}\n" + Link("Deep", "B") +
           Link("Aside", "B") + "shaderTree\n{\n"
           "node \"compound\" \"Inner\"\n{\noutput \"Tint\"\n{\nexposedAs \"Held\"\n}\n"
           "nodeInput \"Edge\"\n{\nexposedAs \"Deep\"\n}\n"
           "nodeInput \"Spare\"\n{\nexposedAs \"Aside\"\n}\n"
           "shaderTree\n{\n"
           "node \"edge_blend\" \"Blend\"\n{\noutput \"out\"\n{\nexposedAs \"Tint\"\n}\n"
           "nodeInput \"Attenuation\"\n{\nexposedAs \"Edge\"\n}\n}\n"
           "node \"image_map\" \"Picture\"\n{\nnodeInput \"Image_Mapped\"\n{\nexposedAs \"Spare\"\n}\n}\n"
           "}\n}\n}\n}\n" +
           Blender("A", Link("Input_1", "Outer:Held")) + Blender("B", Link("Input_1", "A")),
       {{"Root", "Diffuse_Color", "A"}, {"A", "Input_1", "Outer"}, {"B", "Input_1", ""}, {"Outer", "Deep", "B"},
        {"Outer", "Aside", "B"}}},
  };
  for (const Case& c : cases) {
    MaterialScene s;
    ASSERT_EQ(s.ReadMaterial(Tree(c.nodes)), 0) << c.what;
    DEKesmireShaderTree* tree = s.Tree(s.Material());
    ASSERT_NE(tree, nullptr) << c.what;
    // The rows list kept links as well as cut ones, so a reader that dropped more than the closing
    // link would fail here too.
    for (const auto& l : c.links)
      EXPECT_EQ(Feeder(tree, l[0].c_str(), l[1].c_str()), l[2]) << c.what << ": " << l[0] << " " << l[1];
  }
}

// Node previews of a material read with a loop, and of one whose nodes each
// take both inputs from the next one (2^47 paths from the first), shade each
// pixel in time that grows with the tree: the loop is cut, and every node is
// evaluated once per shading point. The nodes whose feeders have no links
// blend white with white.
TEST(MaterialBlockScene, NodePreviewsOfLoopsAndManyPaths) {
  // Builds a chain B0 to B47 in which each node takes both inputs from the next; the last one has
  // no links. Each of the 47 steps doubles the number of paths, so a walk along the paths would
  // not finish, while a walk over the nodes visits 48.
  std::string ladder = "node \"dravo\" \"Root\"\n{\n" + Link("Diffuse_Color", "B0") + "}\n";
  for (int i = 0; i < 48; ++i) {
    const std::string next = "B" + std::to_string(i + 1);
    ladder += Blender(("B" + std::to_string(i)).c_str(),
                      i + 1 < 48 ? Link("Input_1", next.c_str()) + Link("Input_2", next.c_str()) : std::string());
  }
  const struct {
    const char* what;
    std::string nodes;
    const char* first;
  } cases[] = {
      {"a loop", "node \"dravo\" \"Root\"\n{\n" + Link("Diffuse_Color", "A") + "}\n" +
                     Blender("A", Link("Input_1", "B") + Link("Input_2", "B")) +
                     Blender("B", Link("Input_1", "A") + Link("Input_2", "A")),
       "A"},
      {"many paths", ladder, "B0"},
  };
  for (const auto& c : cases) {
    MaterialScene s;
    // The preview depends on the current scene, which is a global. It is set to this scene for the
    // length of one case and put back at the end.
    DEScene* previous = DEScene::msCurrentScene;
    DEScene::msCurrentScene = s.owned.get();
    ASSERT_EQ(s.ReadMaterial(Tree(c.nodes + "tindrelRoot \"Root\"\n")), 0) << c.what;
    DEKesmireShaderTree* tree = s.Tree(s.Material());
    ASSERT_NE(tree, nullptr) << c.what;
    CPB_Offscreen offscreen(6, 4, 32, 0, 0);
    // The image holds 6 x 4 pixels of three floats. It starts at -1, a value that no check below
    // accepts, so a pixel that is not drawn is noticed.
    std::vector<float> image(6 * 4 * 3, -1.0f);
    EXPECT_EQ(tree->Node(c.first, false)->RenderPreviewOffscreen(&offscreen, 0, false, true, image.data()), 0);
    for (size_t i = 0; i < image.size(); ++i) EXPECT_FLOAT_EQ(image[i], 1.0f) << c.what << ", float " << i;
    // Refilled before the second preview. The ones left by the first would pass the test for a
    // finite number of at least 0 even if nothing had been drawn.
    std::fill(image.begin(), image.end(), -1.0f);
    // The root is a shaded surface, so its colours depend on more than the links and no exact
    // value is expected. A number that is infinite, undefined or negative would still point to a
    // wrong evaluation.
    EXPECT_EQ(tree->Node("Root", false)->RenderPreviewOffscreen(&offscreen, 0, false, false, image.data()), 0);
    for (size_t i = 0; i < image.size(); ++i)
      EXPECT_TRUE(std::isfinite(image[i]) && image[i] >= 0.0f) << c.what << ", float " << i;
    DEScene::msCurrentScene = previous;
  }
}

// Props "a" and "b" each have a material whose image map has the same
// internal name "Map" and a picture of its own (different colours and
// sizes). Each preview shows its own material's picture over the whole
// plane, also after the other is previewed; a preview after the picture
// changes shows the new one, and one whose file is missing shows neither
// picture and leaves the other material's preview as it was.
TEST(MaterialBlockScene, NodePreviewsOfSameNamedImageMapsOfTwoProps) {
  MaterialScene s;
  DEScene* previous = DEScene::msCurrentScene;
  DEScene::msCurrentScene = s.owned.get();
  // The pictures are of one colour each but differ in size, 4 x 2, 1 x 3 and 2 x 2. Using one
  // map's pixels with the size of another would show up as a wrong colour in some part of the
  // preview.
  std::string red4x2 = "P3\n4 2\n255\n";
  for (int i = 0; i < 8; ++i) red4x2 += "255 0 0\n";
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/red.ppm", red4x2));
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/blue.ppm", "P3\n1 3\n255\n0 0 255\n0 0 255\n0 0 255\n"));
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/green.ppm", "P3\n2 2\n255\n0 255 0 0 255 0\n0 255 0 0 255 0\n"));
  // "@FOLDER@" is replaced by the scene's own folder when Read writes the file, so the pictures
  // are found by full path. Both materials use the same node names on purpose, and only the file
  // differs.
  auto material = [](const char* name, const char* picture) {
    return std::string("material ") + name + "\n{\nshaderTree\n{\n" +
           "node \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\nnode \"Map\"\n}\n}\n" +
           "node \"image_map\" \"Map\"\n{\nnodeInput \"Image_Source\"\n{\nvalue -1 0 0\nfile \"@FOLDER@/" + picture +
           "\"\n}\n}\ntindrelRoot \"Root\"\n}\n}\n";
  };
  ASSERT_EQ(s.Read("{\nprop a\n{\n" + material("Skin", "red.ppm") + "}\nprop b\n{\n" + material("Hide", "blue.ppm") +
                   "}\n}\n"),
            0);
  DEKesmireShaderTree* skin = s.Tree(s.Actor("a") ? s.Actor("a")->FindMaterial("Skin") : nullptr);
  DEKesmireShaderTree* hide = s.Tree(s.Actor("b") ? s.Actor("b")->FindMaterial("Hide") : nullptr);
  ASSERT_TRUE(skin && hide);
  DEKesmireShaderNode* red = skin->Node("Map", false);
  DEKesmireShaderNode* blue = hide->Node("Map", false);
  // The two nodes must be different objects with the same name. The test is about a preview that
  // confuses them, so they may not be one node to begin with.
  ASSERT_TRUE(red && blue && red != blue);
  // The mean colour of each quarter of a 6 x 4 preview.
  auto quarters = [](DEKesmireShaderNode* node, std::vector<TR_rgbColor>* means) {
    const int w = 6, h = 4;
    CPB_Offscreen offscreen(w, h, 32, 0, 0);
    std::vector<float> image(w * h * 3, -1.0f);
    const int answer = node->RenderPreviewOffscreen(&offscreen, 0, false, true, image.data());
    means->assign(4, TR_rgbColor{0, 0, 0});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        TR_rgbColor& m = (*means)[(y >= h / 2) * 2 + (x >= w / 2)];
        const float* rgb = &image[(y * w + x) * 3];
        const float share = 4.0f / (w * h);
        m.r += rgb[0] * share, m.g += rgb[1] * share, m.b += rgb[2] * share;
      }
    return answer;
  };
  // The tolerance of 1e-3 allows for rounding in adding up six floats. All four quarters are
  // compared, so a picture that covers only part of the plane fails.
  auto expectAll = [&](DEKesmireShaderNode* node, TR_rgbColor c, const char* what) {
    std::vector<TR_rgbColor> means;
    ASSERT_EQ(quarters(node, &means), 0) << what;
    for (size_t q = 0; q < means.size(); ++q) {
      EXPECT_NEAR(means[q].r, c.r, 1e-3) << what << ", quarter " << q;
      EXPECT_NEAR(means[q].g, c.g, 1e-3) << what << ", quarter " << q;
      EXPECT_NEAR(means[q].b, c.b, 1e-3) << what << ", quarter " << q;
    }
  };
  // In the second round each map is drawn after the other one has been, in both orders. A picture
  // kept under the shared name "Map" would appear in the wrong preview by then at the latest.
  for (int round = 0; round < 2; ++round) {
    expectAll(red, {1, 0, 0}, "the first prop's map");
    expectAll(blue, {0, 0, 1}, "the second prop's map");
  }
  // The file name is changed on the node in memory, without a new read. The next preview has to
  // notice that, while the other prop's map of the same name stays blue.
  red->InputByInternalName("Image_Source")->SetTheString((s.folder.Path() + "/green.ppm").c_str());
  expectAll(red, {0, 1, 0}, "the first prop's map with a new picture");
  expectAll(blue, {0, 0, 1}, "the second prop's map after the change");
  red->InputByInternalName("Image_Source")->SetTheString((s.folder.Path() + "/missing.ppm").c_str());
  std::vector<TR_rgbColor> means;
  // A missing file is no failure of the preview, so the answer is still 0. What is drawn instead
  // is left open; it just may not be mainly green or mainly blue, which would be a picture left
  // over from before.
  ASSERT_EQ(quarters(red, &means), 0) << "a map whose file is missing";
  for (const TR_rgbColor& m : means) {
    EXPECT_FALSE(m.r < 0.5f && m.g > 0.5f && m.b < 0.5f) << "no longer the green picture";
    EXPECT_FALSE(m.r < 0.5f && m.g < 0.5f && m.b > 0.5f) << "nor the other prop's";
  }
  expectAll(blue, {0, 0, 1}, "the second prop's map beside a missing picture");
  DEScene::msCurrentScene = previous;
}

namespace {

// A material whose root takes its colour from compound "Relay<t>", whose
// shown input is fed by compound "Dyer<t>"; the dyer's paint is fed by a
// compound "Deep<t>" inside it. The tag t gives each material names of its
// own.
std::string ChainedCompounds(const std::string& t, const char* rgb) {
  // The colour travels from DeepPaint through Deep to Paint, from there through the dyer's "Tint"
  // to the relay's shown input, on to Relayed and through "Out" to the root. The shown inputs have
  // a colon in their names, which the writer and the reader have to keep apart from the one
  // between node and output. The tag is added to node names only, not to those of inputs and
  // outputs.
  const std::string dyer = "Dyer" + t, relay = "Relay" + t, deep = "Deep" + t;
  return "shaderTree\n{\n"
         "node \"dravo\" \"Root" + t + "\"\n{\nnodeInput \"Diffuse_Color\"\n{\nnode \"" + relay + ":Out\"\n}\n}\n"
         "node \"compound\" \"" + dyer + "\"\n{\nname \"" + dyer + "\"\n"
         "output \"Tint\"\n{\nname \"Tint\"\n}\n"
         "shaderTree\n{\n"
         "node \"compound\" \"" + deep + "\"\n{\noutput \"DeepOut\"\n{\nname \"DeepOut\"\n}\n"
         "nodeInput \"DeepPaint:Color\"\n{\nname \"DeepPaint:Color\"\nvalue " + rgb + "\n}\n"
         "shaderTree\n{\nnode \"simple_color\" \"DeepPaint" + t + "\"\n{\nnodeInput \"Color\"\n{\nvalue " + rgb +
         "\nexposedAs \"DeepPaint:Color\"\n}\noutput \"out\"\n{\nexposedAs \"DeepOut\"\n}\n}\n}\n}\n"
         "node \"simple_color\" \"Paint" + t + "\"\n{\nnodeInput \"Color\"\n{\nnode \"" + deep + ":DeepOut\"\n}\n"
         "output \"out\"\n{\nexposedAs \"Tint\"\n}\n}\n"
         "}\n}\n"
         "node \"compound\" \"" + relay + "\"\n{\nname \"" + relay + "\"\n"
         "output \"Out\"\n{\nname \"Out\"\n}\n"
         "nodeInput \"Relayed:Color\"\n{\nname \"Relayed:Color\"\nvalue 1 1 1\nnode \"" + dyer + ":Tint\"\n}\n"
         "shaderTree\n{\nnode \"simple_color\" \"Relayed" + t + "\"\n{\nnodeInput \"Color\"\n{\nvalue 1 1 1\n"
         "exposedAs \"Relayed:Color\"\n}\noutput \"out\"\n{\nexposedAs \"Out\"\n}\n}\n}\n}\n"
         "tindrelRoot \"Root" + t + "\"\n}\n";
}
// Props "a" and "b" with their materials "Skin" and "Hide", as written.
std::string WriteBoth(MaterialScene& s, const std::string& name) {
  // Does for two props what WriteSkin does for one, and the result goes back in through Read. Both
  // props and both materials must exist, so it is called after the checks that look them up.
  const std::string path = s.folder.Path() + "/" + name;
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    EXPECT_TRUE(out);
    if (!out) return std::string();
    out->printf("{\nprop a\n{\nmaterial Skin\n{\n");
    EXPECT_EQ(writeMaterial(out.get(), s.Actor("a")->FindMaterial("Skin")), 0);
    out->printf("}\n}\nprop b\n{\nmaterial Hide\n{\n");
    EXPECT_EQ(writeMaterial(out.get(), s.Actor("b")->FindMaterial("Hide")), 0);
    out->printf("}\n}\n}\n");
    out->Close();
  }
  return testsupport::ReadBytes(path);
}
// Follows the chain twice: in the links between nodes, and in the records made for rendering. Only
// the second shows that the compounds vanish when the tree is converted. The world must already
// have its shader components loaded.
void ExpectChain(MaterialScene& s, const char* actor, const char* material, const std::string& t, TR_World* world) {
  DEKesmireShaderTree* tree = s.Tree(s.Actor(actor)->FindMaterial(material));
  ASSERT_NE(tree, nullptr);
  auto* relay = dynamic_cast<DEKesmireShaderNode_Compound*>(tree->Node(("Relay" + t).c_str(), false));
  auto* dyer = dynamic_cast<DEKesmireShaderNode_Compound*>(tree->Node(("Dyer" + t).c_str(), false));
  ASSERT_TRUE(relay && dyer);
  EXPECT_EQ(tree->NumNodes(), 3) << "the root and the two compounds, none of the other material's";
  ASSERT_EQ(relay->NumInputs(), 1);
  // The direct link ends at the dyer's shown output, at the border of the compound. The call below
  // then goes on from the inner input of the relay, out of one compound and into the next, to the
  // node that really makes the colour.
  EXPECT_EQ(relay->Input(0)->fLink, dyer->Output(0L));
  DEKesmireShaderNode* relayed = relay->CompoundTree()->Node(("Relayed" + t).c_str(), false);
  ASSERT_NE(relayed, nullptr);
  DEKesmireOutput* src = relayed->Input(0)->NodeOutputIgnoringCompound();
  ASSERT_NE(src, nullptr);
  EXPECT_STREQ(src->fNode->InternalName(), ("Paint" + t).c_str()) << "through the relay into the dyer";
  DEKesmireShaderNode* paint = dyer->CompoundTree()->Node(("Paint" + t).c_str(), false);
  ASSERT_NE(paint, nullptr);
  DEKesmireOutput* deep = paint->Input(0)->NodeOutputIgnoringCompound();
  ASSERT_NE(deep, nullptr);
  EXPECT_STREQ(deep->fNode->InternalName(), ("DeepPaint" + t).c_str()) << "into the compound inside the dyer";
  // In the render records the relayed colour is the dyer's paint, and the
  // paint's the deep paint's.
  ASSERT_TRUE(tree->MakeTR_shaderTree(world, 1.0f));
  const SMP_node* records = tree->RenderTree()->nodes;
  // Checked before the numbers are used as positions in the records, since a negative one would
  // read in front of the array. The records are fetched only after the conversion has succeeded.
  ASSERT_GE(relayed->Index(), 0);
  ASSERT_GE(paint->Index(), 0);
  EXPECT_EQ(records[relayed->Index()].inputs[0].nodeIndex, paint->Index());
  EXPECT_EQ(records[paint->Index()].inputs[0].nodeIndex, deep->fNode->Index());
}
}  // namespace

// Two props, each with a material of chained and nested compounds under
// names of its own: every link through the compounds survives a write, a
// read and a second write, which gives the same text, and neither material
// takes the other's nodes.
TEST(MaterialBlockCompound, ChainedCompoundsOfTwoPropsKeepTheirLinksThroughWriteAndRead) {
  // One world serves both scenes, so it is made outside the blocks and outlives them. The shader
  // components are loaded into it before the first tree is turned into render records.
  std::unique_ptr<TR_World> world(new TR_World());
  SMP_loadShaderComponents(world.get());
  std::string first, second;
  {
    MaterialScene s;
    ASSERT_EQ(s.Read("{\nprop a\n{\nmaterial Skin\n{\n" + ChainedCompounds("A", "1 0 0") + "}\n}\nprop b\n{\nmaterial Hide\n{\n" +
                     ChainedCompounds("B", "0 0 1") + "}\n}\n}\n"), 0);
    ExpectChain(s, "a", "Skin", "A", world.get());
    ExpectChain(s, "b", "Hide", "B", world.get());
    first = WriteBoth(s, "first.dv3");
  }
  {
    MaterialScene s;
    ASSERT_EQ(s.Read(first), 0);
    ExpectChain(s, "a", "Skin", "A", world.get());
    ExpectChain(s, "b", "Hide", "B", world.get());
    second = WriteBoth(s, "second.dv3");
  }
  EXPECT_EQ(first, second);
}

namespace {

// Compound "Outer" shows as "Held" the output of compound "Inner" inside
// it, and as both "Twice" and "Again" the one output of its node "Mix".
const char kShownOutputs[] =
    "shaderTree\n{\n"
    "node \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\nnode \"Outer:Held\"\n}\n"
    "nodeInput \"Highlight_Color\"\n{\nnode \"Outer:Again\"\n}\n}\n"
    "node \"compound\" \"Outer\"\n{\noutput \"Held\"\n{\nname \"Held\"\n}\n"
    "output \"Twice\"\n{\nname \"Twice\"\n}\noutput \"Again\"\n{\nname \"Again\"\n}\n"
    "shaderTree\n{\n"
    "node \"compound\" \"Inner\"\n{\noutput \"Tint\"\n{\nname \"Tint\"\nexposedAs \"Held\"\n}\n"
    "shaderTree\n{\nnode \"edge_blend\" \"Blend\"\n{\noutput \"out\"\n{\nexposedAs \"Tint\"\n}\n}\n}\n}\n"
    "node \"edge_blend\" \"Mix\"\n{\noutput \"out\"\n{\nexposedAs \"Twice\"\nexposedAs \"Again\"\n}\n}\n"
    "}\n}\n"
    "tindrelRoot \"Root\"\n}\n";

// The inner node whose output the named output of Outer shows, or "".
std::string ShownFrom(MaterialScene& s, const char* output) {
  // From the compound's shown output the way leads to the input linked to it inside the compound,
  // and from there to the inner output that feeds that input. Each step may be null, and then the
  // answer is "", so a lost link is reported as a difference in names.
  DEKesmireShaderTree* tree = s.Tree(s.Material());
  auto* outer = tree ? dynamic_cast<DEKesmireShaderNode_Compound*>(tree->Node("Outer", false)) : nullptr;
  DEKesmireOutput* shown = outer ? outer->OutputByInternalName(output) : nullptr;
  DEKesmireOutput* inner = shown && shown->fLinkedInput ? shown->fLinkedInput->fLink : nullptr;
  return inner && inner->fNode && inner->fNode->InternalName() ? inner->fNode->InternalName() : "";
}

}  // namespace

// An output of a compound inside a compound that the outer one shows, and
// an inner output the compound shows twice, keep every link through a write
// and a read; before, the writer left out the first and all but one
// showing of the second, and those outputs came back fed by nothing.
TEST(MaterialBlockCompound, OutputsShownFromANestedCompoundOrShownTwiceKeepTheirLinks) {
  std::string text = kShownOutputs, written[2];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as read" : "as written and read again");
    MaterialScene s;
    // The first round has only the inside of the material block, so ReadMaterial adds the rest.
    // From then on the text is a whole scene made by WriteSkin and goes to Read.
    ASSERT_EQ(round == 0 ? s.ReadMaterial(text) : s.Read(text), 0);
    EXPECT_EQ(ShownFrom(s, "Held"), "Inner");
    EXPECT_EQ(ShownFrom(s, "Twice"), "Mix");
    EXPECT_EQ(ShownFrom(s, "Again"), "Mix");
    DEKesmireShaderNode* root = s.Tree(s.Material())->Node("Root", false);
    ASSERT_NE(root, nullptr);
    // Looking through the compound gives the inner node, while the plain link would end at
    // "Outer". "Again" is the second showing of the one output of "Mix", so it has to lead to the
    // same place as the first.
    DEKesmireOutput* made = root->InputByInternalName("Highlight_Color")->NodeOutputIgnoringCompound();
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->fNode->InternalName(), "Mix");
    made = root->InputByInternalName("Diffuse_Color")->NodeOutputIgnoringCompound();
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->fNode->InternalName(), "Blend") << "through both compounds";
    // The written text becomes the input of the next round and is kept as well. After the loop the
    // two written texts are compared, not the first one with the hand-written input.
    text = written[round] = WriteSkin(s, "written.dv3");
  }
  EXPECT_EQ(written[0], written[1]);
}

namespace {

// A tree of a dravo root fed by a "simple_color" node of the given name; the
// colour tells the trees apart.
std::string MixTree(const char* rgb, const std::string& mixName = "Mix") {
  // The colour is the only thing that differs between trees made with the default name, so it
  // shows which tree a node came from. The link names the output "out" as well as the node.
  return "shaderTree\n{\n"
         "node \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\nnode \"" + mixName + ":out\"\n}\n}\n"
         "node \"simple_color\" \"" + mixName + "\"\n{\nnodeInput \"Color\"\n{\nvalue " + rgb + "\n}\n}\n"
         "tindrelRoot \"Root\"\n}\n";
}

// The count of two catches nodes that slipped in from another tree. The link is compared with the
// first output of this tree's own node, so a link into a tree of the same shape in another layer
// or prop would fail.
void ExpectMix(DEKesmireShaderTree* tree, const std::string& mixName, float r, float g, float b) {
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->NumNodes(), 2);
  DEKesmireShaderNode* root = tree->Node("Root", false);
  DEKesmireShaderNode* mix = tree->Node(mixName.c_str(), false);
  ASSERT_TRUE(root && mix);
  EXPECT_EQ(root->InputByInternalName("Diffuse_Color")->fLink, mix->Output(0L));
  DEKesmireInput* color = mix->InputByInternalName("Color");
  ASSERT_NE(color, nullptr);
  EXPECT_FLOAT_EQ(color->fValues[0], r);
  EXPECT_FLOAT_EQ(color->fValues[1], g);
  EXPECT_FLOAT_EQ(color->fValues[2], b);
}

}  // namespace

// Two props whose materials carry trees and two layers of one name, every
// tree with a node "Mix" (in "Hide" the base tree's feeder has a name of
// 10,000 bytes); "Skin" is given twice, the second block's base tree
// replacing the first's. Each tree keeps its own values and link through a
// write and a read, layers keep names of their own, and the second write
// gives the same text.
TEST(MaterialBlockWrite, RepeatedBlocksAndLayersOfTwoPropsKeepTheirOwnNodes) {
  const std::string longName(10000, 'n');
  // Both layer blocks have the same internal name and the same shown name, so only their order and
  // their colours tell them apart. The reader has to give the second one another internal name,
  // and the order must stay.
  const auto layers = [](const char* a, const char* b) {
    return "materialLayer L\n{\nname \"Coat\"\n" + MixTree(a) + "}\nmaterialLayer L\n{\nname \"Coat\"\n" +
           MixTree(b) + "}\n";
  };
  // Applied to the scene as read and to the one read back. Skin's base tree has to hold 0 1 1 from
  // the second block and not 1 1 1 from the first, and a base layer with two added ones makes
  // three layers, so the repeated block added none of its own.
  const auto expect = [&longName](MaterialScene& s) {
    MEMaterial* skin = s.Actor("a") ? s.Actor("a")->FindMaterial("Skin") : nullptr;
    MEMaterial* hide = s.Actor("b") ? s.Actor("b")->FindMaterial("Hide") : nullptr;
    ASSERT_TRUE(skin && hide);
    ASSERT_EQ(skin->NumLayers(), 3);
    ASSERT_EQ(hide->NumLayers(), 3);
    ExpectMix(s.Tree(skin, 0), "Mix", 0, 1, 1);
    ExpectMix(s.Tree(skin, 1), "Mix", 1, 0, 0);
    ExpectMix(s.Tree(skin, 2), "Mix", 0, 1, 0);
    ExpectMix(s.Tree(hide, 0), longName, 1, 1, 0);
    ExpectMix(s.Tree(hide, 1), "Mix", 0, 0, 1);
    ExpectMix(s.Tree(hide, 2), "Mix", 0.5f, 0.5f, 0);
    EXPECT_STRNE(skin->Layer(1)->InternalName().c_str(), skin->Layer(2)->InternalName().c_str());
  };
  std::string first;
  {
    MaterialScene s;
    ASSERT_EQ(s.Read("{\nprop a\n{\nmaterial Skin\n{\n" + MixTree("1 1 1") + "}\nmaterial Skin\n{\n" +
                     MixTree("0 1 1") + layers("1 0 0", "0 1 0") + "}\n}\nprop b\n{\nmaterial Hide\n{\n" +
                     MixTree("1 1 0", longName) + layers("0 0 1", "0.5 0.5 0") + "}\n}\n}\n"),
              0);
    expect(s);
    first = WriteBoth(s, "first.dv3");
  }
  // This scene stays alive to the end, because the second text is written from it in the last
  // line.
  MaterialScene s;
  ASSERT_EQ(s.Read(first), 0);
  expect(s);
  EXPECT_EQ(WriteBoth(s, "second.dv3"), first);
}
