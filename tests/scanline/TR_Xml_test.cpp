// The render-state document: values, sections, the objects file, naming,
// writing at the frame end and loading into a fresh world.

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <locale.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CXML_Tree.h"
#include "CommaLocale.h"
#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Shading.h"
#include "TR_Xml.h"
#include "TempFolder.h"

using scanlinetest::WorldTest;

namespace {

// A document with one root element to hang values on.
class XmlDoc {
 public:
  // Elements added here live inside the tree, so root is a borrowed pointer, valid only while this
  // XmlDoc exists. The name "T" matches the one Parse looks for, so written and parsed documents
  // have the same shape.
  XmlDoc() { root = CXML_Tree::AddXMLChildNode(tree.Root(), "T", kXMLElementNode); }
  CXML_Tree tree;
  IXML_TreeNode* root;
};

// Parses a document and returns its first element.
IXML_TreeNode* Parse(CXML_Tree& tree, std::string const& text) {
  // EXPECT is used because ASSERT macros need a function returning void; after a failed parse the
  // lookup below still runs. The returned element belongs to the caller's tree, which must outlive
  // every use of it.
  EXPECT_TRUE(tree.ParseXML(text.c_str(), unsigned(text.size()), "test", 1));
  return TR_XmlFindNamedNode(tree.Root()->GetFirstChildNode(), "T");
}

std::string ValOf(IXML_TreeNode* parent, char const* name) {
  IXML_TreeNode* node = TR_XmlFindChildNode(parent, name);
  char const* text = node ? node->GetAttr("val").GetText() : nullptr;
  return text ? text : "<none>";
}

}  // namespace

// ---- Values ----

TEST(XmlValues, FloatsKeepFiveDecimalsAndWholeNumbersAsIntegers) {
  struct Case {
    float value;
    char const* text;
  } const cases[] = {{2.0f, "2"}, {-3.0f, "-3"}, {0.5f, "0.5"}, {1.0f / 3.0f, "0.33333"}, {1.0e-6f, "0"}, {-0.0f, "0"}};
  // Each value gets its own document, so the lookup of "f" can't find an earlier case's element.
  // At five decimals 1.0e-6 rounds to nothing and must come out as plain "0", and negative zero
  // must lose its sign.
  for (const Case& c : cases) {
    XmlDoc doc;
    TR_XmlAddFloat(doc.root, "f", c.value);
    EXPECT_EQ(ValOf(doc.root, "f"), c.text) << c.value;
  }
}

TEST(XmlValues, ScalarsReadFromAttributeOrChild) {
  CXML_Tree tree;
  IXML_TreeNode* t = Parse(tree,
                           "<T hider=\"1\"><i val=\"3.9\"/><j val=\"2.9\"/><flag val=\"2\"/><f val=\"0.25\"/>"
                           "<noval/><hider val=\"0\"/></T>");
  // The starting values are ones the document doesn't contain, so a read that reports success
  // without storing anything is caught, and so is a failed read that overwrites its target.
  int i = -1, j = -1, hider = -1, none = 42;
  uint8_t flag = 0;
  float f = 0;
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, t, "i", i), 1);
  // Fractions are cut, not rounded: 3.9 gives 3 where rounding would give 4.
  EXPECT_EQ(i, 3);
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, t, "j", j), 1);
  EXPECT_EQ(j, 2);
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, t, "flag", flag), 1);
  // The uint8_t overload reads a truth value: val is 2, yet the result is 1.
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, t, "f", f), 1);
  EXPECT_FLOAT_EQ(f, 0.25f);
  // The attribute on the parent comes first.
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, t, "hider", hider), 1);
  EXPECT_EQ(hider, 1);
  // An element without val counts as not found, just like a missing element or a null parent. All
  // three return 0 and leave the 42 in place.
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, t, "noval", none), 0);
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, t, "absent", none), 0);
  EXPECT_EQ(none, 42);
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, nullptr, "i", none), 0);
}

TEST(XmlValues, CompositesReadTheirComponents) {
  CXML_Tree tree;
  IXML_TreeNode* t = Parse(tree, "<T><c r=\"0.5\"/><p x=\"7\"/><q><x val=\"4\"/></q></T>");
  // Non-zero start values show that a colour is replaced as a whole: only r is given, so g and b
  // drop from 9 to 0.
  TR_rgbColor colour{9, 9, 9};
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, t, "c", colour), 1);
  EXPECT_FLOAT_EQ(colour.r, 0.5f);
  EXPECT_EQ(colour.g, 0.0f);
  EXPECT_EQ(colour.b, 0.0f);
  float p[3] = {1, 2, 3};
  EXPECT_EQ(TR_XmlGetPoint(t, "p", p, 3), 1);
  EXPECT_EQ(p[0], 7.0f);
  // Unlike a colour, a point keeps the components the document leaves out, so callers must fill in
  // defaults before reading. Here only x changes, from 1 to 7.
  EXPECT_EQ(p[1], 2.0f);
  EXPECT_EQ(p[2], 3.0f);
  EXPECT_EQ(TR_XmlGetPoint(t, "q", p, 3), 1);  // a component as a child
  EXPECT_EQ(p[0], 4.0f);
}

TEST(XmlValues, DecimalsReadAlikeUnderADecimalCommaLocale) {
  // The document is written with a point whatever the locale; a host
  // program running where the decimal separator is a comma reads the same
  // values.
  locale_t comma = testsupport::LoadCommaLocale();
  if (comma == nullptr) GTEST_SKIP() << "no decimal-comma locale";
  CXML_Tree tree;
  // Parsing happens before the locale changes, so only the typed reads below run with the decimal
  // comma. A conversion that followed the locale would stop at the point and turn 0.25 into 0.
  IXML_TreeNode* t = Parse(tree, "<T><f val=\"0.25\"/><c r=\"0.5\" g=\"1.5e-1\" b=\"-2.75\"/><p x=\"7.5\"/></T>");
  float f = 0;
  TR_rgbColor colour{0, 0, 0};
  float p[3] = {0, 0, 0};
  // uselocale affects the calling thread only and returns the previous locale. The results are
  // kept in variables and checked after it is restored, so no assertion runs or prints under the
  // comma locale.
  const locale_t old = uselocale(comma);
  const int gotF = TR_XmlGetAttValue(nullptr, t, "f", f);
  const int gotC = TR_XmlGetAttValue(nullptr, t, "c", colour);
  const int gotP = TR_XmlGetPoint(t, "p", p, 3);
  uselocale(old);
  // The locale may be freed only once the thread has stopped using it, hence after the restore.
  freelocale(comma);
  EXPECT_EQ(gotF + gotC + gotP, 3);
  EXPECT_FLOAT_EQ(f, 0.25f);
  EXPECT_FLOAT_EQ(colour.r, 0.5f);
  EXPECT_FLOAT_EQ(colour.g, 0.15f);
  EXPECT_FLOAT_EQ(colour.b, -2.75f);
  EXPECT_FLOAT_EQ(p[0], 7.5f);
}

TEST(XmlValues, TransformsNameEveryMatrixElement) {
  XmlDoc doc;
  // Both transforms are value-initialised because the memcmp at the end covers the whole struct,
  // including matrices beyond the two samples; leftover stack bytes there would make equal
  // transforms differ.
  TR_Transform transform{};
  transform.samples = 2;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 16; ++i) transform.mat[k][i / 4][i % 4] = float(k * 100 + i);
  TR_XmlAddTransform(doc.root, "m", transform);
  IXML_TreeNode* m = TR_XmlFindChildNode(doc.root, "m");
  ASSERT_NE(m, nullptr);
  // Attribute names hold the sample and a two-digit element number counted row by row. Element 5
  // of sample 0 is mat[0][1][1] with value 5; element 15 of sample 1 is mat[1][3][3] with value 1
  // * 100 + 15 = 115.
  EXPECT_STREQ(m->GetAttr("mat0_05").GetText(), "5");
  EXPECT_STREQ(m->GetAttr("mat1_15").GetText(), "115");
  TR_Transform back{};
  EXPECT_EQ(TR_XmlGetAttValue(nullptr, doc.root, "m", back), 1);
  EXPECT_EQ(memcmp(&back, &transform, sizeof(back)), 0);
}

TEST(XmlValues, TextLongerThanItsFieldRefusesTheDocument) {
  CXML_Tree tree;
  IXML_TreeNode* t = Parse(tree, "<T><name val=\"abcdefgh\"/></T>");
  // The eight letters need nine bytes with the terminator, so a field of eight is one too small
  // and must throw instead of cutting the text.
  char small[8];
  EXPECT_THROW(TR_XmlGetText(t, "name", small, sizeof(small)), TR_XmlLoadError);
  char fits[9];
  EXPECT_EQ(TR_XmlGetText(t, "name", fits, sizeof(fits)), 1);
  EXPECT_STREQ(fits, "abcdefgh");
}

TEST(XmlValues, FindNamedNodeSearchesLaterSiblingsBeforeChildren) {
  CXML_Tree tree;
  IXML_TreeNode* t = Parse(tree, "<T><a><x id=\"child\"/></a><b><x id=\"nephew\"/></b><x id=\"sibling\"/></T>");
  IXML_TreeNode* a = TR_XmlFindChildNode(t, "a");
  // The search starts at a, not at its parent. The sibling x comes last in the document and still
  // wins over both nested ones.
  IXML_TreeNode* found = TR_XmlFindNamedNode(a, "x");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->GetAttr("id").GetText(), "sibling");
  EXPECT_EQ(TR_XmlFindNamedNode(a, "missing"), nullptr);

  // Without a matching sibling the subtrees of later siblings come first.
  CXML_Tree other;
  IXML_TreeNode* u = Parse(other, "<T><a><x id=\"child\"/></a><b><x id=\"nephew\"/></b></T>");
  found = TR_XmlFindNamedNode(TR_XmlFindChildNode(u, "a"), "x");
  ASSERT_NE(found, nullptr);
  // The starting node's own subtree is the last resort, so the x under b is found before the x
  // under a.
  EXPECT_STREQ(found->GetAttr("id").GetText(), "nephew");
}

class XmlShaderTrees : public WorldTest {};

TEST_F(XmlShaderTrees, InputsWriteOnlyWhatTheyHold) {
  SMP_input input{};
  // The field is a non-const char*, but the literal must never be written to or freed, so this
  // input isn't passed to any dispose function.
  input.inputName = const_cast<char*>("Kd");
  input.inputType = SMP_InputColor;
  // -1 means "no link". Zero can't serve for that, as it is the index of the first node.
  input.nodeIndex = input.nodeOutputIndex = input.nodeOutputComponentIndex = -1;
  XmlDoc doc;
  TR_XmlAddNodeInput(doc.root, input);
  IXML_TreeNode* element = TR_XmlFindChildNode(doc.root, "input");
  ASSERT_NE(element, nullptr);
  // Only the name and the type are written: the all-zero colour, the unset string and the three -1
  // links are left out.
  EXPECT_EQ(element->GetNumChildren(), 2u);
  EXPECT_EQ(ValOf(element, "inputName"), "Kd");
  EXPECT_EQ(ValOf(element, "inputType"), "1");

  input.theColor[1] = NAN;
  input.inputType = SMP_InputString;
  input.theString = const_cast<char*>("text");
  // Index 0 is a real link and has to be written; a test for non-zero would lose it.
  input.nodeIndex = 0;
  XmlDoc more;
  TR_XmlAddNodeInput(more.root, input);
  element = TR_XmlFindChildNode(more.root, "input");
  EXPECT_NE(TR_XmlFindChildNode(element, "theColor"), nullptr);  // NaN counts as not zero
  EXPECT_EQ(ValOf(element, "theString"), "text");
  EXPECT_EQ(ValOf(element, "nodeIndex"), "0");
}

TEST_F(XmlShaderTrees, TreesReadBackWithEvaluatorsAndDefaults) {
  CXML_Tree tree;
  IXML_TreeNode* t = Parse(tree,
                           "<T><s><numNodes val=\"2\"/>"
                           "<shaderNode><componentName val=\"nosuchnode\"/><inputSize val=\"1\"/>"
                           "<input><inputName val=\"a\"/><inputType val=\"0\"/></input></shaderNode>"
                           "<shaderNode><componentName val=\"other\"/><inputSize val=\"0\"/></shaderNode>"
                           "<shaderNode><componentName val=\"third\"/></shaderNode></s></T>");
  TR_shaderTree_ read{};
  // The document holds three shaderNode elements but numNodes says 2, so the third is ignored. A
  // surplus is accepted, whereas a shortage is refused.
  ASSERT_EQ(TR_XmlGetAttValue(world, t, "s", read), 1);
  ASSERT_EQ(read.numNodes, 2);
  EXPECT_STREQ(read.nodes[0].componentName, "nosuchnode");
  // An unknown component name doesn't fail the load; the node gets the null evaluator instead.
  EXPECT_EQ(read.nodes[0].evaluator, &SMP_shadernode_null);
  // Nodes point back to the array that holds them, so moving that array would leave these pointers
  // stale.
  EXPECT_EQ(read.nodes[0].nodes, read.nodes);
  const SMP_input& in = read.nodes[0].inputs[0];
  EXPECT_STREQ(in.inputName, "a");
  // Links absent from the document must become -1. Left at zero they would connect the input to
  // node 0.
  EXPECT_EQ(in.nodeIndex, -1);
  EXPECT_EQ(in.nodeOutputIndex, -1);
  EXPECT_EQ(in.nodeOutputComponentIndex, -1);
  EXPECT_EQ(in.theColor[0], 0.0f);
  EXPECT_STREQ(read.nodes[1].componentName, "other");
  SMP_disposeShader2(&read);
}

TEST_F(XmlShaderTrees, DamagedTreesAreRefused) {
  struct Case {
    char const* body;
    char const* why;
  } const cases[] = {
      {"<numNodes val=\"3\"/><shaderNode/><shaderNode/>", "fewer nodes than numNodes"},
      {"<numNodes val=\"-1\"/>", "negative count"},
      {"<numNodes val=\"99999999\"/>", "huge count"},
      {"<numNodes val=\"1\"/><shaderNode><inputSize val=\"-2\"/></shaderNode>", "negative inputs"},
      // Each input counted is a record made: a count of inputs the node
      // does not hold made a small document take gigabytes.
      {"<numNodes val=\"1\"/><shaderNode><inputSize val=\"4096\"/></shaderNode>", "inputs counted, none held"},
      {"<numNodes val=\"1\"/><shaderNode><inputSize val=\"2\"/><input/></shaderNode>", "fewer inputs than inputSize"},
      {"<numNodes val=\"1\"/><shaderNode><componentName val=\"0123456789012345678901234567890123\"/></shaderNode>",
       "component name past 31 characters"},
      {"<numNodes val=\"1\"/><shaderNode><inputSize val=\"1\"/><input><nodeIndex val=\"5\"/></input></shaderNode>",
       "link to a node outside the tree"},
  };
  for (const Case& c : cases) {
    CXML_Tree tree;
    IXML_TreeNode* t = Parse(tree, std::string("<T><s>") + c.body + "</s></T>");
    TR_shaderTree_ read{};
    EXPECT_THROW(TR_XmlGetAttValue(world, t, "s", read), TR_XmlLoadError) << c.why;
    // Disposal also runs after the throw, so an abandoned load must leave the tree in a state that
    // can be released, whichever check stopped it.
    SMP_disposeShader2(&read);
  }
}

// A link back to a node it starts from would make evaluation recurse
// without end: loading cuts it and keeps the links that lead somewhere.
TEST_F(XmlShaderTrees, LinksThatFormALoopAreCut) {
  CXML_Tree tree;
  IXML_TreeNode* t = Parse(tree,
                           "<T><s><numNodes val=\"2\"/>"
                           "<shaderNode><inputSize val=\"1\"/><input><nodeIndex val=\"1\"/></input></shaderNode>"
                           "<shaderNode><inputSize val=\"2\"/><input><nodeIndex val=\"0\"/></input>"
                           "<input><nodeIndex val=\"1\"/></input></shaderNode></s></T>");
  TR_shaderTree_ read{};
  // A loop is repaired, not refused: the load still returns 1, unlike a link to an index outside
  // the tree, which throws.
  ASSERT_EQ(1, TR_XmlGetAttValue(world, t, "s", read));
  ASSERT_EQ(2, read.numNodes);
  EXPECT_EQ(1, read.nodes[0].inputs[0].nodeIndex) << "node 0 reads node 1";
  EXPECT_EQ(-1, read.nodes[1].inputs[0].nodeIndex) << "node 1 reading node 0 closes the loop";
  EXPECT_EQ(-1, read.nodes[1].inputs[1].nodeIndex) << "node 1 reading itself";
  SMP_disposeShader2(&read);
}

// ---- Naming ----

TEST(XmlNaming, NamesBothFilesAfterTheGivenName) {
  struct Case {
    char const* name;
    char const* xml;
    char const* objs;
  } const cases[] = {
      {"/some/where/scene 12.xml", "/some/where/scene 12.xml", "/some/where/scene 12.objs"},
      {"x.XML", "x.xml", "x.objs"},
      {"x.Xml", "x.Xml.xml", "x.Xml.objs"},
      {"/a.b/name", "/a.b/name.xml", "/a.b/name.objs"},
  };
  // An ending of .xml or .XML is replaced, but the mixed-case .Xml is treated as part of the name,
  // giving x.Xml.xml. A dot in a folder name, as in /a.b/name, is not taken for an extension.
  for (const Case& c : cases) {
    TR_World* world = new TR_World;
    TR_XmlInitTree(world, c.name);
    ASSERT_NE(world->xmlTree, nullptr);
    EXPECT_STREQ(sXmlFilename, c.xml);
    EXPECT_STREQ(sObjFilename, c.objs);
    // A second naming while a tree is carried changes nothing.
    CXML_Tree* tree = world->xmlTree;
    TR_XmlInitTree(world, "other.xml");
    EXPECT_EQ(world->xmlTree, tree);
    EXPECT_STREQ(sXmlFilename, c.xml);
    // The tree is released through the world, so this has to come before the delete; it also
    // resets the pointer to null.
    TR_XmlFreeTree(world);
    EXPECT_EQ(world->xmlTree, nullptr);
    delete world;
  }
}

// A description in a deep folder names its files whole: cut, the names
// would be of other files, in another folder even. A name longer than
// any path names no file and says why.
TEST(XmlNaming, DeepPathsAreNamedWholeOrNotAtAll) {
  // Each round adds 201 characters, so deep ends at 3015 and tooLong at 5025, on either side of
  // the usual Linux path limit of 4096. Folder names of 200 stay below the common limit for a
  // single name.
  std::string deep;
  while (deep.size() < 3000) deep += "/" + std::string(200, 'd');
  std::string tooLong;
  while (tooLong.size() < 5000) tooLong += "/" + std::string(200, 'e');
  struct Case {
    std::string name, xml, objs;
  } const cases[] = {
      {deep + "/Main Camera.xml", deep + "/Main Camera.xml", deep + "/Main Camera.objs"},
      {deep + "/two.xml", deep + "/two.xml", deep + "/two.objs"},
      {tooLong + "/Main Camera.xml", "", ""},
  };
  for (const Case& c : cases) {
    // The failure text outlives a world, so it is cleared before each case; otherwise a message
    // left by earlier work would spoil the check for an empty one.
    TR_XmlClearWriteFailure();
    TR_World* world = new TR_World;
    TR_XmlInitTree(world, c.name.c_str());
    // The file names are shared between worlds too. For the overlong name they must become empty,
    // not keep the previous case's two.xml.
    EXPECT_EQ(std::string(sXmlFilename), c.xml);
    EXPECT_EQ(std::string(sObjFilename), c.objs);
    if (c.xml.empty()) {
      EXPECT_EQ(TR_XmlWriteFailure(), "naming " + c.name + ": File name too long");
    } else {
      EXPECT_EQ(TR_XmlWriteFailure(), "");
    }
    TR_XmlFreeTree(world);
    delete world;
  }
  // The last case leaves a failure behind on purpose; clearing it keeps it from reaching later
  // tests.
  TR_XmlClearWriteFailure();
}

TEST_F(XmlShaderTrees, LightsReadAgainReplaceTheEarlierOnes) {
  CXML_Tree tree;
  IXML_TreeNode* t = Parse(tree,
                           "<T><Lights><numLights val=\"1\"/><Light><intensity val=\"3\"/><shader>"
                           "<numNodes val=\"1\"/><shaderNode><componentName val=\"light\"/></shaderNode>"
                           "</shader></Light></Lights></T>");
  // The same element is parsed twice into the same lights. The count must stay 1; appending would
  // make it 2 on the second pass.
  for (int pass = 0; pass < 2; ++pass) {
    TR_XmlParseLights(world->lights, world, t);
    ASSERT_EQ(world->lights->count, 1);
    EXPECT_EQ(world->lights->lights[0].intensity, 3.0f);
    // The document gives no shadowmap, so the light gets -1, not 0.
    EXPECT_EQ(world->lights->lights[0].shadowmap, -1);
    ASSERT_EQ(world->lights->lights[0].shader.numNodes, 1);
  }
}
