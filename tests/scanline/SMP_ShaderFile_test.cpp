// The shader-tree text file: versions, the shader and node blocks, editor
// data, input lines, the component check, image sources and the folders a
// file may lead the loader to.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ScanlineTestWorld.h"
#include "TR_Platform.h"
#include "TR_Shading.h"
#include "TR_World.h"

using scanlinetest::Printed;
using scanlinetest::WorldTest;

namespace {

TR_rgbColor Plain(TR_World*, SMP_node*, TR_Globals*, int) { return TR_rgbColor{1, 2, 3}; }
TR_rgbColor Other(TR_World*, SMP_node*, TR_Globals*, int) { return TR_rgbColor{4, 5, 6}; }

std::vector<std::string> sImagePaths;
int sTextureId = 0;
int RecordImage(TR_World*, void**, char* path) {
  sImagePaths.push_back(path);
  return 0;
}
int TextureId(TR_World*, char* path) {
  sImagePaths.push_back(path);
  return sTextureId;
}

// A two-node tree: a "Surface" root whose third input links to a "Mix".
char const* const kTree =
    "Version 2.1\n"
    "junk begin\n"
    "shader begin is ignored here\n"  // recognised even while skipping
    "count 3 skipped\n"
    "end of junk\n"
    "shader begin\n"
    "count 2\n"
    "node begin\n"
    "\t\tcomponent Surface\n"
    "\tcustom begin\n"
    "\t\tname: \"Base\"\n"
    "\t\tloc: 10.5, -3\n"
    "\t\tstatus: 1, 0, 257, 2\n"
    "\tcustom end\n"
    "\tinputs begin\n"
    "\t\tcount 3\n"
    "\t\tinput 1: -1 0 -1 color { 1, 0.5, 0.25 } \"Diffuse_Color\"\n"
    "\t\tinput 0: 5 5 5 color { 9, 9, 9 } \"Nothing\"\n"
    "\t\tinput 3: 1 2 -1 float { 0.75, 0, 0 } \"Amount\"\n"
    "\t\tinput 2: -1 0 -1 string \"NULL\" \"Image_Source\"\n"
    "\t\tinput 9: -1 0 -1 float { 1, 1, 1 } \"Beyond\"\n"
    "\tinputs end\n"
    "node end\n"
    "node begin\n"
    "component Mix\n"
    "inputs begin\n"
    "count 1\n"
    "input 1: -1 0 -1 vector { 0, 1, 0 } \"Direction\"\n"
    "inputs end\n"
    "node end\n"
    "shader end\n";

class ShaderFile : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    char pattern[] = "/tmp/shaderfileXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    previous = here;
    ASSERT_EQ(chdir(folder.c_str()), 0);
    Component("Surface", Plain, {SMP_InputColor, SMP_InputString, SMP_InputFloat});
    Component("Mix", Other, {SMP_InputVector});
    sImagePaths.clear();
  }
  void TearDown() override {
    SMP_disposeShader2(&tree);
    EXPECT_EQ(chdir(previous.c_str()), 0);
    std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    WorldTest::TearDown();
  }

  void Component(char const* name, SMP_evaluator evaluator, std::vector<int> types) {
    const int index = SMP_addComponent(world, name, evaluator);
    ASSERT_GE(index, 0);
    SMP_component* c = world->components[index];
    c->numInputs = int(types.size());
    c->inputTypes = static_cast<int8_t*>(TR_platform_malloc(world, types.size()));
    for (size_t i = 0; i < types.size(); ++i) c->inputTypes[i] = int8_t(types[i]);
  }

  void Write(char const* name, std::string const& text) {
    FILE* f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  int Load(std::string const& text, char const* textureFolder = nullptr) {
    Write("tree.shd", text);
    SMP_disposeShader2(&tree);  // as the render API empties a tree first
    return SMP_loadShader(world, "tree.shd", &tree, textureFolder);
  }

  TR_shaderTree_ tree{};
  std::string folder, previous;
};

TEST_F(ShaderFile, VersionLinesAndMissingFiles) {
  struct Case {
    char const* text;
    int result;
    char const* printed;
  } cases[] = {
      {"Version 2.10\n", 0, ""},
      {"Version 2.01\r\n", 0, ""},
      {"Version 2.0\nshader begin\n", 1, "Warning: Shader Version is outdated"},
      {"", 1, "Warning: Shader Version is outdated"},
  };
  SMP_node sentinel{};
  for (Case const& c : cases) {
    Printed().clear();
    tree = TR_shaderTree_{&sentinel, 1, 0};
    Write("tree.shd", c.text);
    EXPECT_EQ(SMP_loadShader(world, "tree.shd", &tree, nullptr), c.result) << c.text;
    EXPECT_EQ(tree.ownsNodes, 1) << c.text;
    EXPECT_EQ(tree.nodes, &sentinel) << "the tree is left as it was: " << c.text;
    EXPECT_NE(Printed().find(c.printed), std::string::npos) << c.text;
  }
  tree = TR_shaderTree_{};
  // Missing files and names that are no bare file names are not found.
  Write("plastic", "Version 2.1\n");
  ASSERT_EQ(mkdir("sub", 0700), 0);
  Write("sub/plastic", "Version 2.1\n");
  for (char const* name : {"absent", "sub/plastic", "../plastic", "./plastic", ""}) {
    Printed().clear();
    EXPECT_EQ(SMP_loadShader(world, name, &tree, nullptr), 1) << name;
    EXPECT_NE(Printed().find("Warning: Shader \"" + std::string(name) +
                             "\" was not found. Default surface will be used instead"),
              std::string::npos)
        << name;
  }
  EXPECT_EQ(SMP_loadShader(world, "plastic", &tree, nullptr), 0);
}

TEST_F(ShaderFile, ATreeOfTwoNodes) {
  ASSERT_EQ(Load(kTree), 0) << Printed();
  ASSERT_EQ(tree.numNodes, 2);
  ASSERT_NE(tree.nodes, nullptr);
  SMP_node& root = tree.nodes[0];
  EXPECT_EQ(root.evaluator, Plain);
  EXPECT_STREQ(root.componentName, "Surface");
  EXPECT_EQ(root.numNodes, 2);
  EXPECT_EQ(root.nodes, tree.nodes);
  EXPECT_EQ(root.customDataSize, 64);
  ASSERT_NE(root.customData, nullptr);
  char const* data = reinterpret_cast<char const*>(root.customData);
  EXPECT_STREQ(data, "Base");
  float loc[2];
  memcpy(loc, data + 32, sizeof(loc));
  EXPECT_FLOAT_EQ(loc[0], 10.5f);
  EXPECT_FLOAT_EQ(loc[1], -3.0f);
  const uint8_t status[4] = {1, 0, 1, 2};
  EXPECT_EQ(memcmp(data + 48, status, 4), 0);

  ASSERT_EQ(root.inputSize, 3);
  SMP_input const& colour = root.inputs[0];
  EXPECT_EQ(colour.nodeIndex, -1);
  EXPECT_EQ(colour.nodeOutputIndex, 0);
  EXPECT_EQ(colour.nodeOutputComponentIndex, -1);
  EXPECT_EQ(colour.inputType, SMP_InputColor);
  EXPECT_FLOAT_EQ(colour.theColor[1], 0.5f);
  EXPECT_FLOAT_EQ(colour.theColor[2], 0.25f);
  EXPECT_STREQ(colour.inputName, "Diffuse_Color");
  EXPECT_EQ(colour.theString, nullptr);
  SMP_input const& image = root.inputs[1];
  EXPECT_EQ(image.inputType, SMP_InputString);
  EXPECT_STREQ(image.inputName, "Image_Source");
  EXPECT_EQ(image.theString, nullptr);  // "NULL"
  SMP_input const& amount = root.inputs[2];
  EXPECT_EQ(amount.nodeIndex, 1);
  EXPECT_EQ(amount.nodeOutputIndex, 2);
  EXPECT_FLOAT_EQ(amount.theColor[0], 0.75f);
  EXPECT_STREQ(amount.inputName, "Amount");

  SMP_node& mix = tree.nodes[1];
  EXPECT_EQ(mix.evaluator, Other);
  EXPECT_EQ(mix.customData, nullptr);
  EXPECT_EQ(mix.customDataSize, 64);
  ASSERT_EQ(mix.inputSize, 1);
  EXPECT_EQ(mix.inputs[0].inputType, SMP_InputVector);
  EXPECT_TRUE(sImagePaths.empty());
}

// The tree file cut short at every byte: it is refused (and keeps nothing)
// or read, and a tree that is read holds only nodes that passed their
// component check, with links that lead to such nodes only. The link from
// the root to the second node is cut while that node's block is missing
// or cut before its input line.
TEST_F(ShaderFile, AFileCutShortAnywhereKeepsOnlyWholeNodes) {
  const std::string full = kTree;
  for (size_t n = 0; n <= full.size(); ++n) {
    const std::string cut = full.substr(0, n);
    const int result = Load(cut);
    ASSERT_TRUE(result == 0 || result == 1) << cut;
    if (result == 1) {
      EXPECT_EQ(tree.nodes, nullptr) << cut;
      continue;
    }
    if (!tree.nodes) continue;
    for (int i = 0; i < tree.numNodes; ++i) {
      SMP_node const& node = tree.nodes[i];
      if (!node.evaluator) {
        EXPECT_EQ(node.inputs, nullptr) << cut << "node " << i;
        continue;
      }
      SMP_component const* component = SMP_findComponent(world, node.componentName);
      ASSERT_NE(component, nullptr) << cut;
      ASSERT_EQ(node.inputSize, component->numInputs) << cut;
      for (int k = 0; k < node.inputSize; ++k) {
        const int to = node.inputs[k].nodeIndex;
        EXPECT_TRUE(to == -1 || (to >= 0 && to < tree.numNodes && tree.nodes[to].evaluator)) << cut << to;
      }
    }
    if (tree.numNodes == 2 && tree.nodes[0].evaluator) {
      EXPECT_EQ(tree.nodes[0].inputs[2].nodeIndex, tree.nodes[1].evaluator ? 1 : -1) << cut;
    }
  }
}

TEST_F(ShaderFile, RefusedTreesReportWhyAndKeepNothing) {
  const std::string head = "Version 2.1\nshader begin\n";
  struct Case {
    std::string text;
    char const* printed;
  } cases[] = {
      {head + "count 0\n", "ERROR: Malformed shader format (zero or missing node count)"},
      {head + "count\n", "ERROR: Malformed shader format (zero or missing node count)"},
      {head + "count 1\nnode begin\ncomponent Nowhere\nnode end\n",
       "ERROR: The Node Component \"Nowhere\", does not exist"},
      {head + "count 1\nnode begin\nnode end\n", "ERROR: The Node Component \"\", does not exist"},
      {head + "count 1\nnode begin\ncomponent Mix\nnode end\n",
       "ERROR: The Node Input Size 0, does not match the Component \"Mix\" Input Size 1"},
      {head + "count 1\nnode begin\ncomponent Mix\ninputs begin\ncount 1\n"
              "input 1: -1 0 -1 color { 0, 1, 0 } \"Direction\"\ninputs end\nnode end\n",
       "ERROR: The Node Input 0 Type 1, does not match the Component \"Mix\" Input Type 2"},
      // A block cut short by the end of the file is checked too.
      {head + "count 1\nnode begin\ncomponent Mix\n",
       "ERROR: The Node Input Size 0, does not match the Component \"Mix\" Input Size 1"},
      // Counts that would ask for gigabytes are refused.
      {head + "count 2\nnode begin\ncomponent Mix\ninputs begin\ncount 2000000000\n", ""},
  };
  for (Case const& c : cases) {
    Printed().clear();
    EXPECT_EQ(Load(c.text), 1) << c.text;
    EXPECT_NE(Printed().find(c.printed), std::string::npos) << c.text << Printed();
    EXPECT_EQ(tree.nodes, nullptr) << c.text;
  }
  EXPECT_EQ(Load(head + "count 2000000000\n"), 2);
  EXPECT_EQ(tree.nodes, nullptr);
}

// A kind name that does not fit the node's field of 31 characters is
// refused, as an unknown one is, even where a component of that longer name
// exists: cut to the field it names another component, and the node took
// the long one's evaluator while it was checked against (and given the
// name of) the short one. A name that fits the field exactly is read.
TEST_F(ShaderFile, AKindNameLongerThanItsFieldIsRefused) {
  const std::string shortName(31, 'L'), longName = shortName + "ong";
  Component(shortName.c_str(), Other, {SMP_InputFloat, SMP_InputFloat});
  Component(longName.c_str(), Plain, {SMP_InputVector});
  auto tree1 = [](std::string const& kind, std::string const& inputs) {
    return "Version 2.1\nshader begin\ncount 1\nnode begin\ncomponent " + kind + "\ninputs begin\n" + inputs +
           "inputs end\nnode end\nshader end\n";
  };
  const std::string floats = "count 2\ninput 1: -1 0 -1 float { 1, 0, 0 } \"A\"\n"
                             "input 2: -1 0 -1 float { 2, 0, 0 } \"B\"\n";
  const std::string vector = "count 1\ninput 1: -1 0 -1 vector { 0, 1, 0 } \"Direction\"\n";
  for (std::string const& inputs : {floats, vector}) {
    Printed().clear();
    EXPECT_EQ(Load(tree1(longName, inputs)), 1) << inputs;
    EXPECT_NE(Printed().find("ERROR: The Node Component \"" + longName + "\", does not exist"), std::string::npos)
        << Printed();
    EXPECT_EQ(tree.nodes, nullptr);
  }
  ASSERT_EQ(Load(tree1(shortName, floats)), 0) << Printed();
  EXPECT_EQ(tree.nodes[0].evaluator, Other);
  EXPECT_EQ(std::string(tree.nodes[0].componentName), shortName);
}

TEST_F(ShaderFile, KeywordsAnywhereInTheLineAndFieldsCutToSize) {
  const std::string longName(100, 'n');
  const std::string text =
      "Version 2.1\nshader begin\ncount 3\n"
      "node begin\n"
      "component Mix\n"
      "custom begin\nname: \"" + longName + "\"\ncustom end\n"
      "inputs begin\n"
      "input 1: -1 0 -1 vector { 1, 2, 3 } \"" + longName + "\"\n"
      "inputs end\n"
      // Taken as a count line (it holds "count"): the inputs come after it.
      "inputs begin\n"
      "input 1: -1 0 -1 vector { 0, 0, 1 } \"account\"\n"
      "input 1: 2 0 -1 vector { 0, 0, 1 } \"Direction\"\n"
      "inputs end\n"
      "node end\n"
      // The second block fills node 1; node 2 is never filled.
      "node begin\ncomponent Mix\ninputs begin\ncount 1\ninput 1: 0 0 -1 vector { 0, 0, 0 } \"D\"\n"
      "inputs end\nnode end\n"
      "shader end\n";
  ASSERT_EQ(Load(text), 0) << Printed();
  ASSERT_EQ(tree.numNodes, 3);
  SMP_node& first = tree.nodes[0];
  ASSERT_EQ(first.inputSize, 1);
  EXPECT_EQ(strlen(reinterpret_cast<char const*>(first.customData)), 31u);
  EXPECT_STREQ(first.inputs[0].inputName, "Direction");
  // Node 2 was never filled: the link to it counts as no link.
  EXPECT_EQ(first.inputs[0].nodeIndex, -1);
  EXPECT_EQ(tree.nodes[1].evaluator, Other);
  EXPECT_EQ(tree.nodes[2].evaluator, nullptr);

  // A name line cut to the input name's field of 62 characters; a node
  // block beyond the count is read and dropped.
  ASSERT_EQ(Load("Version 2.1\nshader begin\ncount 1\nnode begin\ncomponent Mix\ninputs begin\ncount 1\n"
                 "input 1: -1 0 -1 vector { 1, 2, 3 } \"" + longName + "\"\ninputs end\nnode end\n"
                 "node begin\ncomponent Mix\ncustom begin\ninputs begin\ncount 1\n"
                 "input 1: 0 0 -1 vector { 1, 2, 3 } \"D\"\ninputs end\nnode end\n"),
            0);
  ASSERT_EQ(tree.numNodes, 1);
  EXPECT_EQ(strlen(tree.nodes[0].inputs[0].inputName), 62u);
  EXPECT_FLOAT_EQ(tree.nodes[0].inputs[0].theColor[2], 3.0f);
  // A line without the value part keeps the value and gets an empty name.
  ASSERT_EQ(Load("Version 2.1\nshader begin\ncount 1\nnode begin\ncomponent Mix\ninputs begin\ncount 1\n"
                 "input 1: 0 0 -1 vector\ninputs end\nnode end\n"),
            0);
  EXPECT_STREQ(tree.nodes[0].inputs[0].inputName, "");
  EXPECT_EQ(tree.nodes[0].inputs[0].nodeOutputComponentIndex, -1);
}

TEST_F(ShaderFile, LinksThatCloseALoopAreCut) {
  // Node 0 -> 1 -> 2 -> 0, and node 2 also to itself; node 1 -> 2 stays.
  std::string text = "Version 2.1\nshader begin\ncount 3\n";
  for (int to : {1, 2, 0})
    text += "node begin\ncomponent Mix\ninputs begin\ncount 1\ninput 1: " + std::to_string(to) +
            " 0 -1 vector { 0, 0, 1 } \"Direction\"\ninputs end\nnode end\n";
  ASSERT_EQ(Load(text), 0) << Printed();
  EXPECT_EQ(tree.nodes[0].inputs[0].nodeIndex, 1);
  EXPECT_EQ(tree.nodes[1].inputs[0].nodeIndex, 2);
  EXPECT_EQ(tree.nodes[2].inputs[0].nodeIndex, -1);
  ASSERT_EQ(Load("Version 2.1\nshader begin\ncount 1\nnode begin\ncomponent Mix\ninputs begin\ncount 1\n"
                 "input 1: 0 0 -1 vector { 0, 0, 1 } \"Direction\"\ninputs end\nnode end\n"),
            0);
  EXPECT_EQ(tree.nodes[0].inputs[0].nodeIndex, -1);
}

TEST_F(ShaderFile, ImageSourcesAreLookedForInTheTextureFolderOnly) {
  struct Case {
    char const* value;
    bool withLoader;
    char const* tried;  // the path handed to the host's image loader, "" none
    bool kept;
  } cases[] = {
      {"Textures:Wood:oak.jpg", false, "", false},
      {"Textures:Wood:oak.jpg", true, "/tex/oak.jpg", true},
      {"oak.jpg", true, "/tex/oak.jpg", true},
      {"/etc/../etc/passwd", true, "/tex/passwd", true},
      {"Textures:..", true, "", false},
      {"Textures/", true, "", false},
  };
  for (Case const& c : cases) {
    sImagePaths.clear();
    world->hostFuncs.loadImage = c.withLoader ? RecordImage : nullptr;
    const std::string text = std::string("Version 2.1\nshader begin\ncount 1\nnode begin\ncomponent Surface\n") +
                             "inputs begin\ncount 3\ninput 1: -1 0 -1 color { 1, 1, 1 } \"C\"\n"
                             "input 2: -1 0 -1 string \"" + c.value + "\" \"Image_Source\"\n"
                             "input 3: -1 0 -1 float { 1, 1, 1 } \"F\"\ninputs end\nnode end\n";
    ASSERT_EQ(Load(text, "/tex"), 0) << c.value << Printed();
    SMP_input const& in = tree.nodes[0].inputs[1];
    EXPECT_STREQ(in.inputName, "Image_Source");
    if (*c.tried) {
      ASSERT_EQ(sImagePaths.size(), 1u) << c.value;
      EXPECT_EQ(sImagePaths[0], c.tried);
    } else {
      EXPECT_TRUE(sImagePaths.empty()) << c.value;
    }
    if (c.kept) {
      EXPECT_STREQ(in.theString, c.value);
    } else {
      EXPECT_EQ(in.theString, nullptr) << c.value;
      EXPECT_FLOAT_EQ(in.theColor[0], -1.0f) << c.value;
    }
  }
  world->hostFuncs.loadImage = nullptr;

  // With the host's texture ids: the value goes to the host as written.
  world->hostFuncs.loadTexture = TextureId;
  for (int id : {7, -1}) {
    sImagePaths.clear();
    sTextureId = id;
    ASSERT_EQ(Load("Version 2.1\nshader begin\ncount 1\nnode begin\ncomponent Surface\ninputs begin\ncount 3\n"
                   "input 1: -1 0 -1 color { 1, 1, 1 } \"C\"\n"
                   "input 2: -1 0 -1 string \"Wood:my oak.jpg\" \"Image_Source\"\n"
                   "input 3: -1 0 -1 float { 1, 1, 1 } \"F\"\ninputs end\nnode end\n"),
              0);
    ASSERT_EQ(sImagePaths.size(), 1u);
    EXPECT_EQ(sImagePaths[0], "Wood:my oak.jpg");
    SMP_input const& in = tree.nodes[0].inputs[1];
    if (id == 7) {
      EXPECT_STREQ(in.theString, "Wood:my oak.jpg");
      EXPECT_FLOAT_EQ(in.theColor[2], 7.0f);
    } else {
      EXPECT_EQ(in.theString, nullptr);
    }
  }
  world->hostFuncs.loadTexture = nullptr;

  // A string line without two quotes or without the keyword after them
  // sets only the link fields.
  ASSERT_EQ(Load("Version 2.1\nshader begin\ncount 1\nnode begin\ncomponent Surface\ninputs begin\ncount 3\n"
                 "input 1: -1 0 -1 color { 1, 1, 1 } \"C\"\n"
                 "input 2: -1 4 -1 string \"oak.jpg\" \"Other\"\n"
                 "input 3: -1 0 -1 float { 1, 1, 1 } \"F\"\ninputs end\nnode end\n"),
            1);  // the input keeps type 0, which the component refuses
  EXPECT_NE(Printed().find("ERROR: The Node Input 1 Type 0, does not match the Component \"Surface\" Input Type 3"),
            std::string::npos);
}

}  // namespace
