// Material text that reaches beyond the material: image maps and their gamma
// lines through the texture handler, the question before a material
// collection adds materials, and the channels block of material files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

#include "BError.h"
#include "BFile.h"
#include "DEActor3D.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEMapInfo.h"
#include "DEMaterialBlock.h"
#include "DEMaterialFile.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "DEngineTestSupport.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// A scene read from text in a folder of its own, with a texture handler of
// its own installed for the life of the test.
struct MapScene : detest::ReadingScene {
  // The current global handler is saved before the body replaces it, so the destructor can put it
  // back. The folder member is built before the body runs, so its path is ready for the files
  // written below.
  MapScene() : savedHandler(gTextureHandler), handler(new DETextureHandler(nullptr)) {
    gTextureHandler = handler.get();
    // Flags are global and outlive a test, so they are cleared here to keep one test's settings
    // out of the next.
    gIOFlags2 = 0;
    mkdir((folder.Path() + "/textures").c_str(), 0755);
    // Each image is a plain-text PPM of a single black pixel, the least that still gives a map
    // line a real file to find.
    for (const char* name : {"checker.ppm", "other.ppm"})
      testsupport::WriteBytes(folder.Path() + "/textures/" + name, "P3\n1 1\n255\n0 0 0\n");
  }
  // The order matters. The base class's owned object would otherwise outlive this struct's
  // members, so it is released by hand while gTextureHandler still points at a live handler. Only
  // then does the handler go and the saved one return.
  ~MapScene() {
    owned.reset();
    handler.reset();
    gTextureHandler = savedHandler;
    DETextureCache::TheCache().ClearPending();
  }
  // The text is written into the test's own folder first, so relative names such as
  // "textures/checker.ppm" are found beside the scene file. The result is that of ReadScript,
  // which the tests expect to be 0.
  int Read(const std::string& text, const char* name = "scene.dv3") {
    const std::string path = folder.Path() + "/" + name;
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
  }
  // Null means either that the actor is missing or that it lacks the material; callers can't tell
  // the two apart.
  MEMaterial* Material(const char* actor, const char* name) {
    DEActor3D* a = scene.GetActorByInternalName(actor);
    return a ? a->FindMaterial(name) : nullptr;
  }
  // Returns the text writeMaterial produced by reading the file back, so the file has to be closed
  // before it is read. If it can't be opened the test fails and the result is an empty string.
  std::string Write(MEMaterial* m, const char* name) {
    const std::string path = folder.Path() + "/" + name;
    std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    EXPECT_TRUE(file);
    if (!file) return std::string();
    EXPECT_EQ(writeMaterial(file.get(), m), 0);
    file->Close();
    return testsupport::ReadBytes(path);
  }
  // An index below 2 counts as no record and gives null, so a test can ask for a file that was
  // never registered.
  DEMapInfo* Record(const char* file) {
    const int index = handler->FindTextureIndex(file);
    return index >= 2 ? handler->GetTextureByIndex(static_cast<unsigned long>(index)) : nullptr;
  }
  testsupport::TempFolder folder;
  DETextureHandler* savedHandler;
  std::unique_ptr<DETextureHandler> handler;
};

// The body must end in its own newline, because the closing brace is appended directly. A body of
// "material One\n{\n}\n" puts that brace on a line by itself.
std::string Prop(const char* name, const std::string& body) {
  return std::string("prop ") + name + "\n{\n" + body + "}\n";
}

// One node for each gamma case: Map has a number, Scene has the word "scene", Loose has gamma
// lines around a file line that names no map, and Root is not an image node at all. Root takes its
// colour from Map.
const char kImageMaps[] =
    "material Skin\n{\nshaderTree\n{\n"
    "node \"image_map\" \"Map\"\n{\nnodeInput \"Image_Source\"\n{\nfile \"textures/checker.ppm\"\n}\ngamma 1.8\n}\n"
    "node \"image_map\" \"Scene\"\n{\nnodeInput \"Image_Source\"\n{\nfile \"textures/other.ppm\"\n}\ngamma scene\n}\n"
    "node \"image_map\" \"Loose\"\n{\ngamma 3\nnodeInput \"Image_Source\"\n{\nfile NO_MAP\n}\ngamma 2.5\n}\n"
    "node \"dravo\" \"Root\"\n{\ngamma 4\nnodeInput \"Diffuse_Color\"\n{\nnode \"Map\"\n}\n}\n"
    "tindrelRoot \"Root\"\n}\n}\n";

}  // namespace

TEST(MaterialMaps, GammaLinesReachTheMapsTheirNodesNameAndWriteBack) {
  MapScene s;
  ASSERT_EQ(s.Read("{\n" + Prop("a", kImageMaps) + "}\n"), 0);
  DEMapInfo* checker = s.Record("checker.ppm");
  DEMapInfo* other = s.Record("other.ppm");
  ASSERT_TRUE(checker && other) << "image inputs register their files";
  EXPECT_FLOAT_EQ(checker->Gamma(), 1.8f);
  EXPECT_FALSE(checker->UseSceneGamma());
  EXPECT_TRUE(other->UseSceneGamma());
  // 2.2 is the value a newly registered map holds, so the word "scene" sets the flag and leaves
  // the number alone.
  EXPECT_FLOAT_EQ(other->Gamma(), 2.2f) << "\"scene\" keeps the map's own gamma";
  // Runs over indexes 1 to NumImageMaps() inclusive and skips those that have no record. Looking
  // at every record catches a stray gamma wherever it landed.
  for (unsigned long i = 1; i < static_cast<unsigned long>(s.handler->NumImageMaps()) + 1; ++i)
    if (DEMapInfo* record = s.handler->GetTextureByIndex(i)) {
      EXPECT_NE(record->Gamma(), 2.5f) << "a gamma line after an empty map line reaches no map";
      EXPECT_NE(record->Gamma(), 4.0f) << "only image nodes take gamma lines";
    }
  // The text holds the material's body without its "material Skin" line and braces, which is why
  // the second read wraps it in them again.
  const std::string first = s.Write(s.Material("a", "Skin"), "first.txt");
  EXPECT_NE(first.find("\t\t\t\tgamma 1.800000\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\t\t\t\tgamma scene\n"), std::string::npos);
  EXPECT_EQ(first.find("gamma 2.5"), std::string::npos);
  // The scene named the file relative to its folder; the written line carries the full path.
  EXPECT_NE(first.find("file \"" + s.folder.Path() + "/textures/checker.ppm\"\n"), std::string::npos);

  // Read back into another scene with a fresh handler: the same maps, the
  // same text.
  s.handler.reset(new DETextureHandler(nullptr));
  // Replacing the handler freed the one the global pointed at, so the global has to be moved
  // before anything is read again.
  gTextureHandler = s.handler.get();
  const std::string path = s.folder.Path() + "/again.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(path, "{\n" + Prop("a", "material Skin\n{\n" + first + "}\n") + "}\n"));
  // Declared after the fixture, so it is destroyed before the fixture releases the handler.
  DEScene again(nullptr, DEScene::NewMovie, nullptr);
  ASSERT_EQ(again.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  ASSERT_NE(s.Record("checker.ppm"), nullptr);
  EXPECT_FLOAT_EQ(s.Record("checker.ppm")->Gamma(), 1.8f);
  EXPECT_TRUE(s.Record("other.ppm")->UseSceneGamma());
  DEActor3D* a = again.GetActorByInternalName("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(s.Write(a->FindMaterial("Skin"), "second.txt"), first);
  // Only two files were registered in this handler, so 50 lies well past any record.
  a->FindMaterial("Skin")->fTextureMapIndex = 50;
  EXPECT_EQ(s.Write(a->FindMaterial("Skin"), "third.txt").find("textureMap"), std::string::npos)
      << "an index without record writes no map line";
}

// A gamma line belongs to the map its own node's file line names. Two props
// with an image node "Map" each: the first registers its map and has no
// gamma line (older text); the second's map is missing or names no map.
// The second's gamma lines must not reach the first prop's map.
TEST(MaterialMaps, GammaLinesNeverReachTheMapOfAnotherNode) {
  // The file text goes in as it stands, quotes included, so NO_MAP can appear as a bare word. An
  // empty entry means the node gets no file line, not a line with an empty name.
  const struct {
    const char* file;
    const char* gamma;
  } cases[] = {
      {"\"textures/missing.ppm\"", "gamma 3"},
      {"\"/no/such/folder/elsewhere.ppm\"", "gamma 1.5"},
      {"NO_MAP", "gamma 2.5"},
      {"", "gamma 4"},
  };
  for (const auto& c : cases) {
    MapScene s;
    const std::string first =
        "material Skin\n{\nshaderTree\n{\n"
        "node \"image_map\" \"Map\"\n{\nnodeInput \"Image_Source\"\n{\nfile \"textures/checker.ppm\"\n}\n}\n"
        "}\n}\n";
    // The second node has the same kind and name as the first, so a lookup by name alone could
    // confuse them. With an empty file entry the Image_Source braces stay, with nothing between
    // them.
    const std::string second = std::string("material Hide\n{\nshaderTree\n{\n"
                                           "node \"image_map\" \"Map\"\n{\nnodeInput \"Image_Source\"\n{\n") +
                               (*c.file ? std::string("file ") + c.file + "\n" : std::string()) + "}\n" + c.gamma +
                               "\n}\n}\n}\n";
    ASSERT_EQ(s.Read("{\n" + Prop("a", first) + Prop("b", second) + "}\n"), 0);
    DEMapInfo* checker = s.Record("checker.ppm");
    ASSERT_NE(checker, nullptr) << c.file;
    // A number on a gamma line sets the value and also turns the scene flag off, as the 1.8 case
    // above shows, so a leaked line would upset both checks.
    EXPECT_FLOAT_EQ(checker->Gamma(), 2.2f) << c.file << " " << c.gamma;
    EXPECT_TRUE(checker->UseSceneGamma()) << "a new map follows the scene's gamma; " << c.file << " " << c.gamma;
  }
}

TEST(MaterialMaps, ClassicColonPathsOfRuntimeMapsReadBack) {
  MapScene s;
  // Sets the folder that the colon path is resolved against; the expected result below starts with
  // it.
  DESetSceneFolderForGeometry(s.folder.Path().c_str());
  ASSERT_EQ(s.Read("{\n" +
                   Prop("a", "material Skin\n{\nshaderTree\n{\nnode \"image_map\" \"Map\"\n{\nnodeInput "
                             "\"Image_Source\"\n{\nfile \":textures:checker.ppm\"\n}\n}\n}\n}\n") +
                   "}\n"),
            0);
  MEMaterial* m = s.Material("a", "Skin");
  ASSERT_NE(m, nullptr);
  auto* tree = static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(0));
  ASSERT_NE(tree, nullptr);
  // The leading colon marks a path relative to the scene folder and the other colons become
  // slashes, so ":textures:checker.ppm" ends as "/textures/checker.ppm" under that folder.
  EXPECT_STREQ(tree->Node("Map", false)->InputByInternalName("Image_Source")->GetTheString(),
               (s.folder.Path() + "/textures/checker.ppm").c_str());
}

namespace {

// Answers the add-materials question and counts how often it was asked.
class Answering : public detest::RecordingAlert {
 public:
  explicit Answering(BError::RESPONSE answer) : fAnswer(answer) {}
  // Every question gets the same answer, but only the one numbered 83 and 44 is counted, so other
  // alerts can't disturb the count.
  BError::RESPONSE SimpleYesNo(long a, long b) override {
    if (a == 83 && b == 44) ++asked;
    return fAnswer;
  }
  int asked = 0;

 private:
  BError::RESPONSE fAnswer;
};

}  // namespace

TEST(MaterialMaps, CollectionsAskOnceBeforeAddingMaterials) {
  // When asking is on, the alert's answer decides. When it is off, the stored response does, and
  // the alert is set to say the opposite, so the outcome shows which of the two was used.
  const struct {
    bool ask;
    int stored;
    BError::RESPONSE answer;
    int wantAsked;
    bool wantAdded;
  } cases[] = {
      {true, 0, BError::kResponseNoCancel, 1, false},
      {true, 0, BError::kResponseYesOk, 1, true},
      {false, BError::kResponseYesOk, BError::kResponseNoCancel, 0, true},
      {false, BError::kResponseNoCancel, BError::kResponseYesOk, 0, false},
  };
  for (const auto& c : cases) {
    MapScene s;
    Answering alert(c.answer);
    s.scene.SetAddNewMtlsAsk(c.ask);
    s.scene.SetAddNewMtlsResponse(c.stored);
    gIOFlags = kIOAskForNewMaterials;
    ASSERT_EQ(s.Read("{\n" + Prop("a", "material One\n{\nKdColor 1 0 0 1\n}\nmaterial Two\n{\nKdColor 0 1 0 1\n}\n") +
                     "}\n"),
              0);
    gIOFlags = 0;
    // The prop holds two materials, so a count of 1 shows that the question is put once for the
    // read and not once for each material.
    EXPECT_EQ(alert.asked, c.wantAsked) << c.ask << " " << c.answer;
    EXPECT_EQ(s.Material("a", "One") != nullptr, c.wantAdded) << c.ask << " " << c.answer;
    EXPECT_EQ(s.Material("a", "Two") != nullptr, c.wantAdded) << "the answer holds for the whole read";
  }
  // Without the collection flag nothing is asked and materials are added.
  MapScene s;
  // The alert would refuse, so finding the material afterwards shows that its answer played no
  // part.
  Answering alert(BError::kResponseNoCancel);
  ASSERT_EQ(s.Read("{\n" + Prop("a", "material One\n{\n}\n") + "}\n"), 0);
  EXPECT_EQ(alert.asked, 0);
  EXPECT_NE(s.Material("a", "One"), nullptr);
}

TEST(MaterialMaps, MaterialFilesCarryTheChannelsTheirInputsAreBoundTo) {
  MapScene s;
  // Glow drives the input and is itself driven by Dial. No input names Dial, so it reaches the
  // file only if the writer follows Glow to its master.
  const std::string channels =
      "channels\n{\nvalueParm Dial\n{\ninitValue 0.5\n}\n"
      "shaderNodeParm Glow\n{\ninitValue 0.25\nvalueOpDeltaAdd\n_NO_FIG_\na\nDial\ndeltaAddDelta 1\n}\n}\n";
  const std::string skin =
      "material Skin\n{\nshaderTree\n{\nnode \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\n"
      "parmR \"Glow\"\n}\n}\ntindrelRoot \"Root\"\n}\n}\n";
  // Props b and c hold plain materials of the same name: b receives the file later, and c shows
  // what is written when there are no bindings.
  ASSERT_EQ(s.Read("{\n" + Prop("a", channels + skin) + Prop("b", "material Skin\n{\nKdColor 0 0 0 1\n}\n") +
                   Prop("c", "material Skin\n{\nKdColor 0 0 0 1\n}\n") + "}\n"),
            0);
  MEMaterial* source = s.Material("a", "Skin");
  ASSERT_NE(source, nullptr);
  auto* tree = static_cast<DEKesmireShaderTree*>(source->KesmireShaderTree(0));
  ASSERT_NE(tree, nullptr);
  DEKesmireInput* bound = tree->Node("Root", false)->InputByInternalName("Diffuse_Color");
  ASSERT_NE(bound->ParmR(), nullptr);
  EXPECT_STREQ(bound->ParmR()->GetInternalName(), "Glow");

  ASSERT_TRUE(s.scene.WriteMaterial("Glowing", nullptr, s.folder.Path().c_str(), kMaterialFileType, source));
  const std::string text = testsupport::ReadBytes(s.folder.Path() + "/Glowing.ma5");
  // The block names its actor as $CURRENT instead of "a", so the file isn't tied to the prop it
  // came from.
  const size_t block = text.find(
      "actor $CURRENT\n\t{\n\tchannels\n\t\t{\n\t\tgroups\n\t\t\t{\n\t\t\tgroupNode ShaderNode\n\t\t\t\t{\n"
      "\t\t\t\tparmNode Glow\n\t\t\t\t}\n");
  ASSERT_NE(block, std::string::npos) << text;
  EXPECT_NE(text.find("\t\t\tgroupNode \n\t\t\t\t{\n\t\t\t\tparmNode Dial\n"), block) << "a master without group";
  const size_t glow = text.find("\t\tshaderNodeParm Glow\n");
  const size_t dial = text.find("\t\tvalueParm Dial\n");
  const size_t material = text.find("\tmaterial Skin\n");
  ASSERT_TRUE(glow != std::string::npos && dial != std::string::npos && material != std::string::npos) << text;
  EXPECT_TRUE(block < glow && glow < dial && dial < material) << "node channels, then masters, then the material";

  // Read into b's material: the channel comes along, named after the input
  // it drives on b, and is bound to it.
  DEActor3D* b = s.scene.GetActorByInternalName("b");
  MEMaterial* target = s.Material("b", "Skin");
  ASSERT_TRUE(b && target);
  // ReadMaterial is given no target; it works on the scene's selected layer and owner, so both
  // must be set before the call.
  s.scene.fSelectedMaterialLayer = target->Layer(0);
  s.scene.fSelectedMaterialOwner = b;
  ASSERT_EQ(s.scene.ReadMaterial((s.folder.Path() + "/Glowing.ma5").c_str(), nullptr, nullptr, true, false), 0);
  auto* read = static_cast<DEKesmireShaderTree*>(target->KesmireShaderTree(0));
  ASSERT_NE(read, nullptr);
  DEKesmireShaderNode* root = static_cast<DEKesmireShaderNode*>(read->RootNode(BRenderEngines::kScanline, false));
  ASSERT_NE(root, nullptr);
  DEKesmireInput* input = root->InputByInternalName("Diffuse_Color");
  ASSERT_NE(input->ParmR(), nullptr);
  // The binding must lead to b's own channel; one still pointing at a's Glow would drive b from
  // another prop.
  EXPECT_EQ(input->ParmR()->Actor(), b);
  EXPECT_STREQ(input->ParmR()->GetInternalName(), input->MakeShaderNodeParmName(0).c_str());
  EXPECT_EQ(b->FindParmByInternalName("Glow"), nullptr) << "the read name is not kept";
  // The master keeps its name, since only the channel bound to an input is renamed after that
  // input.
  EXPECT_NE(b->FindParmByInternalName("Dial"), nullptr);

  // A material whose inputs are bound to nothing writes no channels block.
  ASSERT_TRUE(s.scene.WriteMaterial("Plain", nullptr, s.folder.Path().c_str(), kMaterialFileType,
                                    s.Material("c", "Skin")));
  EXPECT_EQ(testsupport::ReadBytes(s.folder.Path() + "/Plain.ma5").find("channels"), std::string::npos);
}
