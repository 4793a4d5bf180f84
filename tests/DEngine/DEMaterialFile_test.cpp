// Material files written and read back, and copies of whole materials.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DEMaterialBlock.h"
#include "DEMaterialFile.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// A failed stat for any reason counts as absent, and a folder counts as existing, so callers pass
// the full path of a plain file.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Gives a material three layers, a count many tests rely on: the base layer, Coat and Dust. The
// base tree links Map into Root's Diffuse_Color, whose own value 0.5 0.25 1 is checked component
// by component later. Coat has a tree of its own and the external name Top, which differs from its
// internal name. Dust has no tree at all, so it covers the layer whose tree is null.
const char kSkin[] =
    "KdColor 0.8 0.6 0.4 1\n"
    "shaderTree\n{\n"
    "node \"image_map\" \"Map\"\n{\npos 7 8\n}\n"
    "node \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\nvalue 0.5 0.25 1\nnode \"Map\"\n}\n}\n"
    "tindrelRoot \"Root\"\n}\n"
    "materialLayer Coat\n{\nname Top\nshaderTree\n{\nnode \"dravo\" \"Coat\"\n{\n}\n}\n}\n"
    "materialLayer Dust\n{\nname Dust\n}\n";

// A scene whose prop "a" has the given material blocks, with the material
// file reader aimed at one of them.
struct FileScene : detest::ReadingScene {
  // gIOFlags2 is a global that outlives the fixture. Clearing it at both ends keeps one scene's
  // reading from changing the next, also where a test builds several fixtures in a loop.
  FileScene() { gIOFlags2 = 0; }
  ~FileScene() { gIOFlags2 = 0; }
  // The ASSERT macros need a void function and leave only Read, not the test that called it. After
  // a failed Read the test runs on, which is why materials are checked for null before use.
  void Read(const std::string& materials) {
    const std::string path = folder.Path() + "/scene.dv3";
    ASSERT_TRUE(testsupport::WriteBytes(path, "{\nprop a\n{\n" + materials + "}\n}\n"));
    ASSERT_EQ(scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
    // Zeroed after the script is read, so that a later value of 33 must come from the material
    // call under test and not from loading the scene.
    gIOFlags = 0;
  }
  // Null when the prop or the material is not there.
  MEMaterial* Material(const char* name) {
    DEActor3D* a = scene.GetActorByInternalName("a");
    return a ? a->FindMaterial(name) : nullptr;
  }
  // ReadMaterial takes no target argument: it fills the material whose layer the scene has
  // selected. A test therefore calls this before the read, and the name of the material inside the
  // file plays no part.
  void Edit(const char* name) {
    MEMaterial* m = Material(name);
    ASSERT_NE(m, nullptr);
    scene.fSelectedMaterialLayer = m->Layer(0);
    scene.fSelectedMaterialOwner = scene.GetActorByInternalName("a");
  }
  // The cast is unchecked, so the layer's tree must really be of this type. Null passes through,
  // both for a missing material and for a layer without a tree, such as Dust.
  static DEKesmireShaderTree* Tree(MEMaterial* m, long layer = 0) {
    return m ? static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(layer)) : nullptr;
  }
  testsupport::TempFolder folder;
};

// The closing brace follows the body directly, so a body that is not empty has to end with a
// newline, as "KdColor 0 0 1 1\n" does. Blocks can then be joined with + inside one prop.
std::string MaterialBlock(const char* name, const std::string& body) {
  return std::string("material ") + name + "\n{\n" + body + "}\n";
}

}  // namespace

// The file holds a material called Skin while Plain is the one being edited, which separates
// filling by selection from filling by name.
TEST(MaterialFile, WrittenFileFillsTheEditedMaterial) {
  FileScene s;
  s.Read(MaterialBlock("Skin", kSkin) + MaterialBlock("Plain", "KdColor 0 0 1 1\n"));
  const std::string base = s.folder.Path() + "/Silk";
  ASSERT_TRUE(s.scene.WriteMaterial("Silk", nullptr, s.folder.Path().c_str(), kMaterialFileType, s.Material("Skin")));
  // Read left the flags at 0, so the write itself set them to 33.
  EXPECT_EQ(gIOFlags, 33);
  const std::string text = testsupport::ReadBytes(base + ".ma5");
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test.
  EXPECT_EQ(text.rfind("{\n\nversion\n", 0), 0u) << text;
  // The text is matched across several lines in one piece, so a block written between the actor,
  // material and KdColor lines would break the match.
  EXPECT_NE(text.find("actor $CURRENT\n\t{\n\tmaterial Skin\n\t\t{\n\t\tKdColor"), std::string::npos)
      << "no channels block without bound channels";

  s.Edit("Plain");
  ASSERT_EQ(s.scene.ReadMaterial(base.c_str(), nullptr, nullptr, true, false), 0) << "the extension is added";
  MEMaterial* plain = s.Material("Plain");
  ASSERT_NE(plain, nullptr);
  DEKesmireShaderTree* tree = FileScene::Tree(plain);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->Node("Root", false), nullptr);
  // Pointers are compared, not names: the link read from the file must lead to the Map node in
  // Plain's own tree.
  EXPECT_EQ(tree->Node("Root", false)->InputByInternalName("Diffuse_Color")->IncomingNode(false),
            tree->Node("Map", false));
  // The base layer plus Coat and Dust, all taken from the file.
  ASSERT_EQ(plain->NumLayers(), 3);
  EXPECT_STREQ(plain->Layer(1)->ExternalName().c_str(), "Top");
  EXPECT_EQ(s.Material("Skin")->NumLayers(), 3) << "the material of the file's name is left alone";
  EXPECT_EQ(gIOFlags, 33);
  EXPECT_EQ(gIOFlags2, 0);
}

// The file written from Small has one layer with the single node Solo, and it is read over the
// three layers of Skin. Without keeping, 1 layer and only the file's nodes remain; with keeping,
// all 3 layers stay and Solo is added beside Root and Map.
TEST(MaterialFile, KeepLayersDecidesWhetherExtraLayersStay) {
  for (bool keep : {false, true}) {
    FileScene s;
    s.Read(MaterialBlock("Skin", kSkin) + MaterialBlock("Small", "shaderTree\n{\nnode \"dravo\" \"Solo\"\n{\n}\n}\n"));
    ASSERT_TRUE(s.scene.WriteMaterial("small", nullptr, s.folder.Path().c_str(), kMaterialFileType,
                                       s.Material("Small")));
    s.Edit("Skin");
    ASSERT_EQ(s.scene.ReadMaterial((s.folder.Path() + "/small.ma5").c_str(), nullptr, nullptr, true, keep), 0);
    MEMaterial* skin = s.Material("Skin");
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->NumLayers(), keep ? 3 : 1) << keep;
    DEKesmireShaderTree* tree = FileScene::Tree(skin);
    ASSERT_NE(tree, nullptr);
    EXPECT_NE(tree->Node("Solo", false), nullptr);
    // One line covers both modes: Map must be found exactly when keep is true.
    EXPECT_EQ(tree->Node("Map", false) != nullptr, keep) << "keep mode appends to the tree there is";
    if (keep) {
      // Appending must not disturb links between the nodes that were there before.
      EXPECT_EQ(tree->Node("Root", false)->InputByInternalName("Diffuse_Color")->IncomingNode(false),
                tree->Node("Map", false));
    }
  }
}

// The name is given with the plain extension but the type asks for the compressed one. The type
// wins: Silk.ma5 becomes Silk.maz, and the plain file of the same base name is removed so that the
// two cannot disagree.
TEST(MaterialFile, CompressedTypeReplacesThePlainTwin) {
  FileScene s;
  s.Read(MaterialBlock("Skin", kSkin));
  const std::string plain = s.folder.Path() + "/Silk.ma5";
  ASSERT_TRUE(testsupport::WriteBytes(plain, "old"));
  ASSERT_TRUE(s.scene.WriteMaterial("Silk.ma5", nullptr, s.folder.Path().c_str(), kCompressedMaterialFileType,
                                     s.Material("Skin")));
  EXPECT_TRUE(Exists(s.folder.Path() + "/Silk.maz"));
  EXPECT_FALSE(Exists(plain));
  // A plain material file starts with a brace and a newline, so other leading bytes show that the
  // content was really compressed and not just renamed.
  EXPECT_NE(testsupport::ReadBytes(s.folder.Path() + "/Silk.maz").substr(0, 2), "{\n") << "the gzip form";
  s.Edit("Skin");
  // Brings the material down to 2 layers, so the 3 found at the end can only come from the
  // successful read.
  s.Material("Skin")->RemoveLayer(2L);
  // This relies on a file system that tells upper from lower case; elsewhere Silk.MAZ would open
  // the file just written.
  ASSERT_EQ(s.scene.ReadMaterial((s.folder.Path() + "/Silk.MAZ").c_str(), nullptr, nullptr, true, false), -1)
      << "the name is kept as given, and no such file exists";
  ASSERT_EQ(s.scene.ReadMaterial((s.folder.Path() + "/Silk.maz").c_str(), nullptr, nullptr, true, false), 0);
  EXPECT_EQ(s.Material("Skin")->NumLayers(), 3);
}

TEST(MaterialFile, FailuresLeaveTheOldFileAndTheFlags) {
  FileScene s;
  s.Read(MaterialBlock("Skin", kSkin));
  EXPECT_FALSE(s.scene.WriteMaterial("x", nullptr, s.folder.Path().c_str(), 0x1234, s.Material("Skin")))
      << "an unknown type";
  EXPECT_FALSE(s.scene.WriteMaterial("x", nullptr, s.folder.Path().c_str(), kMaterialFileType, nullptr));
  std::string error;
  // The last argument receives a message, which has to be filled when the write fails.
  EXPECT_FALSE(s.scene.WriteMaterial("x", "missing", s.folder.Path().c_str(), kMaterialFileType,
                                      s.Material("Skin"), nullptr, &error));
  EXPECT_FALSE(error.empty());
  // The flags were 0 after the scene was read, so even calls that fail must leave them at 33.
  EXPECT_EQ(gIOFlags, 33) << "the next read runs with the usual flags";
  // A null path and a path to no file give the same -1, and neither needs a material to be
  // selected.
  EXPECT_EQ(s.scene.ReadMaterial(nullptr, nullptr, nullptr, true, false), -1);
  EXPECT_EQ(s.scene.ReadMaterial((s.folder.Path() + "/none").c_str(), nullptr, nullptr, true, false), -1);
}

// A material file that cannot be read whole (cut short, damaged compressed
// data, empty) is a failed read told by the file's name, plain or
// compressed; before, a cut-short or damaged file read as a success, and
// later failed without a word.
TEST(MaterialFile, AFileThatCannotBeReadWholeFails) {
  std::string text;
  testsupport::TempFolder files;
  {
    FileScene s;
    s.Read(MaterialBlock("Skin", kSkin) + MaterialBlock("Plain", "KdColor 0 0 1 1\n"));
    ASSERT_TRUE(
        s.scene.WriteMaterial("Silk", nullptr, files.Path().c_str(), kMaterialFileType, s.Material("Skin")));
    text = testsupport::ReadBytes(files.Path() + "/Silk.ma5");
  }
  for (const detest::LibraryFileForm& form : detest::WriteLibraryFileForms(files.Path() + "/silk", ".ma5", text)) {
    FileScene s;
    s.Read(MaterialBlock("Skin", kSkin) + MaterialBlock("Plain", "KdColor 0 0 1 1\n"));
    s.Edit("Plain");
    // Capturing must end before the next pass starts it again, as gtest allows one stdout capture
    // at a time. The check in between is therefore an EXPECT: an ASSERT would leave the test with
    // the capture still open.
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.scene.ReadMaterial(form.path.c_str(), nullptr, nullptr, true, false), form.whole ? 0 : -1)
        << form.what;
    const std::string told = testing::internal::GetCapturedStdout();
    // The two sides are compared as booleans, so the warning has to appear for a broken file and
    // must be missing for a whole one.
    EXPECT_EQ(told.find("Warning: The material file " + form.path + " cannot be read (") != std::string::npos,
              !form.whole)
        << form.what << ": " << told;
    EXPECT_EQ(gIOFlags, 33) << form.what;
    // Only a whole file promises its contents; for the others the return value, the warning and
    // the flags are what is checked.
    if (form.whole) {
      EXPECT_EQ(s.Material("Plain")->NumLayers(), 3) << form.what;
    }
  }
}

// Bare's tree has a lone image_map and names no root, while Sky's tree has a background node. Both
// are read over Skin with root keeping on and layer keeping off, one after the other, so the
// second read starts from the tree the first one left.
TEST(MaterialFile, RootKeepingKeepsTheEditedRootWhenTheFileHasNone) {
  FileScene s;
  s.Read(MaterialBlock("Skin", kSkin) +
         MaterialBlock("Bare", "shaderTree\n{\nnode \"image_map\" \"Lone\"\n{\n}\n}\n") +
         MaterialBlock("Sky", "shaderTree\n{\nnode \"background\" \"Back\"\n{\n"
                              "nodeInput \"Color\"\n{\nvalue 0.1 0.2 0.3\n}\n}\n}\n"));
  ASSERT_TRUE(s.scene.WriteMaterial("bare", nullptr, s.folder.Path().c_str(), kMaterialFileType, s.Material("Bare")));
  ASSERT_TRUE(s.scene.WriteMaterial("sky", nullptr, s.folder.Path().c_str(), kMaterialFileType, s.Material("Sky")));
  s.Edit("Skin");
  ASSERT_EQ(s.scene.ReadMaterial((s.folder.Path() + "/bare").c_str(), nullptr, nullptr, true, false), 0);
  DEKesmireShaderTree* tree = FileScene::Tree(s.Material("Skin"));
  ASSERT_NE(tree, nullptr);
  // Root, kept from Skin, and Lone from the file. Map is gone with the old tree.
  ASSERT_EQ(tree->NumNodes(), 2);
  // The 0L literal picks the lookup by position; a bare 0 could also be taken as a null name.
  EXPECT_STREQ(tree->Node(0L)->InternalName(), "Root") << "the kept root leads again";
  // The link led to Map, which no longer exists, so it must not survive, while the input's own
  // value 0.5 0.25 1 does.
  EXPECT_EQ(tree->Node(0L)->InputByInternalName("Diffuse_Color")->fLink, nullptr) << "its links were cleared";
  EXPECT_FLOAT_EQ(tree->Node(0L)->InputByInternalName("Diffuse_Color")->fValues[1], 0.25f);

  ASSERT_EQ(s.scene.ReadMaterial((s.folder.Path() + "/sky").c_str(), nullptr, nullptr, true, false), 0);
  tree = FileScene::Tree(s.Material("Skin"));
  ASSERT_NE(tree, nullptr);
  // Lone went with the replaced tree, and the file's background node does not stay beside the kept
  // root.
  ASSERT_EQ(tree->NumNodes(), 1);
  DEKesmireShaderNode* root = tree->Node(0L);
  EXPECT_STREQ(root->ComponentName(), "dravo") << "a root of another family gives way to the kept one";
  // The background's Color 0.1 0.2 0.3 is carried over to the root's Ambient_Color, and index 2 is
  // its third component.
  EXPECT_FLOAT_EQ(root->InputByInternalName("Ambient_Color")->fValues[2], 0.3f);
}

TEST(MaterialCopy, ThreeLayersCopyWithIndependentTrees) {
  FileScene s;
  s.Read(MaterialBlock("Skin", kSkin) + MaterialBlock("Plain", "KdColor 0 0 1 1\n"));
  MEMaterial* skin = s.Material("Skin");
  MEMaterial* plain = s.Material("Plain");
  ASSERT_TRUE(skin && plain);
  ASSERT_EQ(skin->NumLayers(), 3);
  copyMaterial(skin, plain);
  ASSERT_EQ(plain->NumLayers(), 3);
  for (long i = 0; i < 3; ++i) {
    EXPECT_STREQ(plain->Layer(i)->InternalName().c_str(), skin->Layer(i)->InternalName().c_str()) << i;
    EXPECT_STREQ(plain->Layer(i)->ExternalName().c_str(), skin->Layer(i)->ExternalName().c_str()) << i;
  }
  DEKesmireShaderTree* copied = FileScene::Tree(plain);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, FileScene::Tree(skin));
  // Each tree points back to its layer. A copied tree that still named the source's layer would
  // reach into the wrong material.
  EXPECT_EQ(copied->fLayer, plain->Layer(0));
  DEKesmireShaderNode* root = copied->Node("Root", false);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->InputByInternalName("Diffuse_Color")->IncomingNode(false), copied->Node("Map", false));
  // Dust has no tree, and the copy must have none either, not an empty one.
  EXPECT_EQ(FileScene::Tree(plain, 2), nullptr);
  ASSERT_NE(FileScene::Tree(plain, 1), nullptr);
  EXPECT_NE(FileScene::Tree(plain, 1)->Node("Coat", false), nullptr);

  // The source is changed to 0.9 after copying; root belongs to the copy and still reads 0.5, so
  // the values are not shared.
  FileScene::Tree(skin)->Node("Root", false)->InputByInternalName("Diffuse_Color")->fValues[0] = 0.9f;
  EXPECT_FLOAT_EQ(root->InputByInternalName("Diffuse_Color")->fValues[0], 0.5f);
  // The source's trees can go; the copy keeps its own.
  DEDeleteMaterialTrees(skin);
  EXPECT_NE(FileScene::Tree(plain)->Node("Map", false), nullptr);
  // A null on either side leaves the other material as it was.
  copyMaterial(nullptr, plain);
  copyMaterial(plain, nullptr);
  EXPECT_EQ(plain->NumLayers(), 3);
}

// Root is selected in Skin's tree, yet Small is the material passed to the write. The nodes come
// from the selection, and reading the file with layer keeping on adds them to Small's tree instead
// of replacing it.
TEST(MaterialFile, SelectedNodesAreWrittenAloneAndJoinTheEditedLayer) {
  FileScene s;
  s.Read(MaterialBlock("Skin", kSkin) + MaterialBlock("Small", "shaderTree\n{\nnode \"dravo\" \"Solo\"\n{\n}\n}\n"));
  DEKesmireShaderTree* skin = FileScene::Tree(s.Material("Skin"));
  ASSERT_NE(skin, nullptr);
  DENodeSelection selection(4, 4);
  selection.Append(skin->Node("Root", false));
  ASSERT_TRUE(s.scene.WriteMaterial("nodes", nullptr, s.folder.Path().c_str(), kMaterialFileType,
                                     s.Material("Small"), &selection));
  const std::string text = testsupport::ReadBytes(s.folder.Path() + "/nodes.ma5");
  EXPECT_NE(text.find("\t\t$SELECTEDNODES\n\t\tshaderTree\n"), std::string::npos) << text;
  EXPECT_NE(text.find("node \"dravo\" \"Root\""), std::string::npos) << "the selected node's own tree is written";
  // The quotes are part of the search, so only a node or link by exactly that name would match.
  EXPECT_EQ(text.find("\"Map\""), std::string::npos) << "unselected nodes and links to them are left out";
  // Root's link to the unselected Map is written as NO_NODE, so the file refers to no node it does
  // not contain.
  EXPECT_NE(text.find("node NO_NODE"), std::string::npos);
  EXPECT_EQ(text.find("tindrelRoot"), std::string::npos);
  EXPECT_EQ(text.find("materialLayer"), std::string::npos);

  s.Edit("Small");
  ASSERT_EQ(s.scene.ReadMaterial((s.folder.Path() + "/nodes").c_str(), nullptr, nullptr, true, true), 0);
  DEKesmireShaderTree* small = FileScene::Tree(s.Material("Small"));
  ASSERT_NE(small, nullptr);
  EXPECT_NE(small->Node("Solo", false), nullptr);
  EXPECT_NE(small->Node("Root", false), nullptr) << "the copied node joins the tree there is";
  // The file names no root, so the node that joins does not take over from Solo.
  EXPECT_EQ(small->RootNode(BRenderEngines::kScanline, false), small->Node("Solo", false));
}

namespace {

// Prop "a" with a material whose root is fed through a compound node that
// holds another compound node; prop "b" with a plain material.
const char kNestedCompounds[] =
    "{\nprop a\n{\nmaterial Skin\n{\nshaderTree\n{\n"
    "node \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\nnode \"Outer:Tint\"\n}\n}\n"
    "node \"compound\" \"Outer\"\n{\noutput \"Tint\"\n{\nname \"Tint\"\n}\n"
    "nodeInput \"Edge\"\n{\nvalue 0.5 0 0\n}\n"
    "shaderTree\n{\n"
    "node \"compound\" \"Inner\"\n{\noutput \"Shade\"\n{\nname \"Shade\"\n}\n"
    "shaderTree\n{\n"
    "node \"edge_blend\" \"Blend\"\n{\noutput \"out\"\n{\nexposedAs \"Shade\"\n}\n"
    "nodeInput \"Attenuation\"\n{\nvalue 3 0 0\n}\n}\n"
    "}\n}\n"
    "node \"edge_blend\" \"Mix\"\n{\noutput \"out\"\n{\nexposedAs \"Tint\"\n}\n"
    "nodeInput \"Inner_Color\"\n{\nnode \"Inner:Shade\"\n}\n"
    "nodeInput \"Attenuation\"\n{\nvalue 2 0 0\nexposedAs \"Edge\"\n}\n}\n"
    "}\n}\n"
    "tindrelRoot \"Root\"\n}\n}\n}\n"
    "prop b\n{\nmaterial Plain\n{\nKdColor 0 0 1 1\n}\n}\n}\n";

// Null for a missing tree, an unknown name and a node that is not a compound alike, so one null
// check after the call covers all three.
DEKesmireShaderNode_Compound* CompoundIn(DEKesmireShaderTree* tree, const char* name) {
  return tree ? dynamic_cast<DEKesmireShaderNode_Compound*>(tree->Node(name, false)) : nullptr;
}

}  // namespace

// A material copied to another actor: the nodes inside its compound nodes,
// at every depth, belong to the copy, and the copy outlives the source.
TEST(MaterialCopy, CompoundNodesOfACopyBelongToTheCopy) {
  detest::ReadingScene r;
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/scene.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(path, kNestedCompounds));
  ASSERT_EQ(r.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  gIOFlags = 0;
  MEMaterial* skin = r.scene.GetActorByInternalName("a")->FindMaterial("Skin");
  MEMaterial* plain = r.scene.GetActorByInternalName("b")->FindMaterial("Plain");
  ASSERT_TRUE(skin && plain);
  copyMaterial(skin, plain);

  DEKesmireShaderTree* tree = FileScene::Tree(plain);
  DEKesmireShaderNode_Compound* outer = CompoundIn(tree, "Outer");
  ASSERT_NE(outer, nullptr);
  DEKesmireShaderNode_Compound* inner = CompoundIn(outer->CompoundTree(), "Inner");
  ASSERT_NE(inner, nullptr);
  DEKesmireShaderNode* mix = outer->CompoundTree()->Node("Mix", false);
  DEKesmireShaderNode* blend = inner->CompoundTree()->Node("Blend", false);
  ASSERT_TRUE(mix && blend);
  for (DEKesmireShaderTree* t : {outer->CompoundTree(), inner->CompoundTree()}) {
    EXPECT_EQ(t->fLayer, plain->Layer(0)) << "an inner tree names the copy's layer";
    // From either depth the way up must end at the copy's layer tree, not at the source's.
    EXPECT_EQ(t->RootTree(), tree);
  }
  EXPECT_EQ(mix->DravoMaterial(), plain);
  EXPECT_EQ(blend->DravoMaterial(), plain);
  // The link is written as Inner:Shade, but the incoming node is the compound itself, looked up
  // among its siblings in the copied tree.
  EXPECT_EQ(mix->InputByInternalName("Inner_Color")->IncomingNode(false), inner);
  // Mix exposes its Attenuation as Edge, so asking for the outside counterpart must give the Edge
  // input of the copied Outer.
  EXPECT_EQ(ExposedInputOnCompoundNode(mix->InputByInternalName("Attenuation")), outer->InputByInternalName("Edge"));

  // Editing the copy leaves the source, and the source can go.
  DEKesmireShaderNode_Compound* sourceOuter = CompoundIn(FileScene::Tree(skin), "Outer");
  ASSERT_NE(sourceOuter, nullptr);
  blend->InputByInternalName("Attenuation")->SetTheColor(7, 0, 0);
  // Blend's Attenuation was read as 3 and the copy's is now 7. Finding 3 here shows that even the
  // innermost nodes were duplicated.
  EXPECT_FLOAT_EQ(CompoundIn(sourceOuter->CompoundTree(), "Inner")
                      ->CompoundTree()->Node("Blend", false)->InputByInternalName("Attenuation")->fValues[0],
                  3.0f);
  // Trees go first, then the layers from the last to the first, until nothing of the source is
  // left for the copy to lean on.
  DEDeleteMaterialTrees(skin);
  while (skin->NumLayers() > 0) skin->RemoveLayer(skin->NumLayers() - 1);
  EXPECT_EQ(blend->DravoMaterial(), plain);
  // Writing the whole copy walks its nodes once the source is gone, so a pointer kept into the
  // source would be followed here.
  std::unique_ptr<BFile> out(BFile::OpenFile((folder.Path() + "/copy.txt").c_str(), BFile::kOpenWrite, false));
  ASSERT_TRUE(out);
  EXPECT_EQ(writeMaterial(out.get(), plain), 0);
}

// The scene's selected layer is one the material file read or the copy
// removes: the selection moves to a layer the material still has (the one
// at the same place, else the first) instead of naming the deleted one; a
// layer of another material stays selected.
TEST(MaterialFile, ASelectedLayerThatIsRemovedGivesWayToOneThatStays) {
  FileScene s;
  s.Read(MaterialBlock("Skin", kSkin) + MaterialBlock("Small", "shaderTree\n{\nnode \"dravo\" \"Solo\"\n{\n}\n}\n") +
         MaterialBlock("Coat", kSkin) + MaterialBlock("Full", kSkin));
  ASSERT_TRUE(s.scene.WriteMaterial("small", nullptr, s.folder.Path().c_str(), kMaterialFileType, s.Material("Small")));
  const std::string small = s.folder.Path() + "/small.ma5";
  // These pointers are used across reads and copies: both change a material's layers in place and
  // leave the material object itself standing.
  MEMaterial* skin = s.Material("Skin");
  MEMaterial* coat = s.Material("Coat");
  MEMaterial* full = s.Material("Full");
  ASSERT_TRUE(skin && coat && full);
  ASSERT_EQ(skin->NumLayers(), 3);

  // The read without kept layers leaves only the first.
  s.scene.fSelectedMaterialLayer = skin->Layer(2);
  // The file brings one layer, so place 2 no longer exists and the selection falls back to layer
  // 0.
  ASSERT_EQ(s.scene.ReadMaterial(small.c_str(), nullptr, nullptr, true, false), 0);
  ASSERT_EQ(skin->NumLayers(), 1);
  EXPECT_EQ(s.scene.fSelectedMaterialLayer, skin->Layer(0));
  // The read finds its target through the selection, so it would have nothing valid to fill had
  // the first read left the removed layer selected.
  ASSERT_EQ(s.scene.ReadMaterial(small.c_str(), nullptr, nullptr, true, false), 0) << "a second read finds the layer";
  EXPECT_EQ(s.scene.fSelectedMaterialLayer, skin->Layer(0));
  EXPECT_NE(FileScene::Tree(skin)->Node("Solo", false), nullptr);

  // A copy onto the material replaces all its layers: the one at the same
  // place, else the first, is selected.
  s.scene.fSelectedMaterialLayer = coat->Layer(2);
  copyMaterial(full, coat);
  ASSERT_EQ(coat->NumLayers(), 3);
  // Full also has three layers, so place 2 exists again, now as a newly copied layer.
  EXPECT_EQ(s.scene.fSelectedMaterialLayer, coat->Layer(2));
  // Skin was cut down to one layer by the reads above, so this copy has no place 2 and the first
  // layer is selected.
  copyMaterial(skin, coat);
  ASSERT_EQ(coat->NumLayers(), 1);
  EXPECT_EQ(s.scene.fSelectedMaterialLayer, coat->Layer(0));
  // A layer of another material is left selected.
  s.scene.fSelectedMaterialLayer = full->Layer(1);
  copyMaterial(skin, coat);
  EXPECT_EQ(s.scene.fSelectedMaterialLayer, full->Layer(1));
  EXPECT_EQ(full->NumLayers(), 3);
}

// The prop whose material is being edited is deleted: the scene no longer
// names its layer, and a material file read afterwards fills nothing of the
// prop that stays. Deleting the other prop leaves the edited layer alone.
TEST(MaterialFile, DeletingThePropWhoseMaterialIsEditedLeavesNoLayerSelected) {
  detest::ReadingScene r;
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/scene.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(path, "{\nprop a\n{\n" + MaterialBlock("Skin", kSkin) + "}\nprop b\n{\n" +
                                                MaterialBlock("Plain", "KdColor 0 0 1 1\n") + "}\nprop c\n{\n" +
                                                MaterialBlock("Rust", "KdColor 1 0 0 1\n") + "}\n}\n"));
  ASSERT_EQ(r.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  gIOFlags = 0;
  gIOFlags2 = 0;
  MEMaterial* skin = r.scene.GetActorByInternalName("a")->FindMaterial("Skin");
  // Saved before any prop is deleted, to have a valid file for the read at the end.
  ASSERT_TRUE(r.scene.WriteMaterial("silk", nullptr, folder.Path().c_str(), kMaterialFileType, skin));
  MEMaterial* rust = r.scene.GetActorByInternalName("c")->FindMaterial("Rust");
  ASSERT_NE(rust, nullptr);

  r.scene.SelectMaterial(rust);
  r.scene.fSelectedMaterialOwner = r.scene.GetActorByInternalName("c");
  // DeleteProp is not told which prop to remove; it acts on the globally selected actor, so that
  // is set before each call.
  gSelectedActor = r.scene.GetActorByInternalName("b");
  r.scene.DeleteProp(0, false);
  ASSERT_EQ(r.scene.GetActorByInternalName("b"), nullptr);
  EXPECT_EQ(r.scene.fSelectedMaterialLayer, rust->Layer(0)) << "another prop's material stays edited";

  gSelectedActor = r.scene.GetActorByInternalName("c");
  r.scene.DeleteProp(0, false);
  ASSERT_EQ(r.scene.GetActorByInternalName("c"), nullptr);
  EXPECT_EQ(r.scene.fSelectedMaterialLayer, nullptr);
  EXPECT_EQ(r.scene.fSelectedMaterialOwner, nullptr);
  // Prop a is made the selected actor on purpose: the read must not fall back to its material when
  // no layer is selected.
  gSelectedActor = r.scene.GetActorByInternalName("a");
  // Having no layer to fill is not an error, and the read still returns 0.
  EXPECT_EQ(r.scene.ReadMaterial((folder.Path() + "/silk").c_str(), nullptr, nullptr, true, false), 0);
  EXPECT_EQ(skin->NumLayers(), 3) << "no material is filled";
  // The scene and its actors end with this test while the global stays, so it is cleared to keep
  // it from pointing at a destroyed prop.
  gSelectedActor = nullptr;
  gIOFlags2 = 0;
}
