/*
 * Parses XML text into linked nodes and then checks how those nodes are read, edited, moved,
 * searched, saved and freed. Each parse hangs one document node below the tree's root, and
 * elements, text and raw markup pieces follow below it as separate nodes, so the tests walk down
 * from Root() and compare what they meet. Small helpers flatten a sibling list into one string and
 * check the links in both directions. Ownership matters throughout: a tree or parent frees what
 * still hangs below it, while a node taken out with RemoveNode belongs to the test, which must
 * delete it.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CPB_FileSpec.h"
#include "CXML_Attribute.h"
#include "CXML_Tree.h"
#include "CXML_TreeNode.h"
#include "CommaLocale.h"
#include "TestFiles.h"

namespace {

// Maps a null text to "", because building a std::string from a null pointer is undefined. Missing
// and empty therefore look the same here; a test that must tell them apart compares GetText() with
// nullptr itself.
std::string Str(const CXPString& s) { return s.GetText() != nullptr ? s.GetText() : ""; }

std::string DataPath(const char* name) { return std::string(DRAVO_TEST_DATA_DIR) + "/xml/" + name; }

// Every link of the subtree agrees with its neighbours.
void ExpectConsistent(IXML_TreeNode* parent) {
  // Starts as null so that the first child is required to have no previous sibling; after that
  // each child must point back to the one just visited.
  IXML_TreeNode* prev = nullptr;
  for (IXML_TreeNode* c = parent->GetFirstChildNode(); c != nullptr; c = c->GetNextSiblingNode()) {
    EXPECT_EQ(parent, c->GetParentNode());
    EXPECT_EQ(prev, c->GetPrevSiblingNode());
    // Recurses once per level of the tree, so the stack grows with its depth. Keep this helper
    // away from trees like the 100,000-level one built further down.
    ExpectConsistent(c);
    prev = c;
  }
}

// Joins the texts of the direct children, each followed by a comma: children a and b give "a,b,",
// and no children give "". Text and markup nodes contribute their content, so white space left
// between elements shows up as entries of its own.
std::string ChildNames(IXML_TreeNode* parent) {
  std::string names;
  for (IXML_TreeNode* c = parent->GetFirstChildNode(); c != nullptr; c = c->GetNextSiblingNode())
    names += Str(c->GetText()) + ",";
  return names;
}

// Counts forward from the first child, so Child(p, 0) is the first one and an index past the end
// gives null. The parent itself must not be null. Each call walks the list again, which makes a
// loop over all indexes quadratic.
IXML_TreeNode* Child(IXML_TreeNode* parent, unsigned index) {
  IXML_TreeNode* c = parent->GetFirstChildNode();
  while (c != nullptr && index-- > 0) c = c->GetNextSiblingNode();
  return c;
}

// A parent with children named a, b, c (made by the program).
struct ThreeChildren : ::testing::Test {
  // Held by value, so its destructor frees whatever children are still linked when the test ends.
  // The pointers below only borrow those children, and one dangles as soon as a test destroys its
  // node.
  CXML_TreeNode parent;
  IXML_TreeNode* a = nullptr;
  IXML_TreeNode* b = nullptr;
  IXML_TreeNode* c = nullptr;
  void SetUp() override {
    a = CXML_Tree::AddXMLChildNode(&parent, "a", kXMLElementNode);
    b = CXML_Tree::AddXMLChildNode(&parent, "b", kXMLElementNode);
    c = CXML_Tree::AddXMLChildNode(&parent, "c", kXMLElementNode);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the three
    // pointers without checking them again.
    ASSERT_TRUE(a && b && c);
  }
};

// ---- parsing ----

TEST(CXML_TreeParse, SampleBuildsDocumentElementsAndText) {
  CXML_Tree tree;
  ASSERT_TRUE(tree.IsValid());
  EXPECT_EQ("rootOfAllTrees", Str(tree.Root()->GetText()));
  // The array ends in a null character that is not part of the document, hence sizeof text - 1
  // below: 21 bytes of markup out of an array of 22.
  const char text[] = "<a x=\"1\"><b/>text</a>";
  ASSERT_TRUE(tree.ParseXML(text, sizeof text - 1, "/doc/name.xml", 1));

  IXML_TreeNode* doc = tree.Root()->GetFirstChildNode();
  ASSERT_NE(nullptr, doc);
  EXPECT_EQ(kXMLDocumentNode, doc->GetHandlerType());
  EXPECT_EQ("/doc/name.xml", Str(doc->GetText()));
  // The document node stands for the parse as a whole and does not carry the parsed flag; the
  // nodes below it do, as the loop further down checks.
  EXPECT_FALSE(doc->GetIsParsed());

  IXML_TreeNode* a = doc->GetFirstChildNode();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(nullptr, a->GetNextSiblingNode());
  EXPECT_EQ(kXMLElementNode, a->GetHandlerType());
  EXPECT_EQ("a", Str(a->GetText()));
  ASSERT_EQ(1u, a->GetNumOfAtts());
  EXPECT_EQ("x", Str(a->GetAttName(0u)));
  EXPECT_EQ("1", Str(a->GetAttValue(0u)));

  ASSERT_EQ(2u, a->GetNumChildren());
  IXML_TreeNode* b = Child(a, 0);
  IXML_TreeNode* t = Child(a, 1);
  EXPECT_EQ(kXMLElementNode, b->GetHandlerType());
  EXPECT_EQ("b", Str(b->GetText()));
  EXPECT_EQ(kXMLTextNode, t->GetHandlerType());
  EXPECT_EQ("text", Str(t->GetText()));
  for (IXML_TreeNode* n : {a, b, t}) {
    EXPECT_TRUE(n->GetIsParsed());
    EXPECT_EQ(1u, n->GetLine());
    EXPECT_FALSE(n->GetAutoTab());
    EXPECT_FALSE(n->GetAutoCR());
  }
  ExpectConsistent(tree.Root());
}

TEST(CXML_TreeParse, StrippingDropsWhiteSpacePiecesOnly) {
  // The markup spreads over five lines: the declaration on 1, the start of r on 2, e on 3, the
  // comment on 4 and the end of r on 5. The line checks below rely on this layout, and dropping
  // white space must not shift the numbers.
  const char text[] = "<?xml version=\"1.0\"?>\n<r>\n\t<e/>\n\t<!-- note -->\n</r>\n";
  CXML_Tree stripped, kept;
  ASSERT_TRUE(stripped.ParseXML(text, sizeof text - 1, "d", 1));
  ASSERT_TRUE(kept.ParseXML(text, sizeof text - 1, "d", 0));

  IXML_TreeNode* doc = stripped.Root()->GetFirstChildNode();
  EXPECT_EQ("<?xml version=\"1.0\"?>,r,", ChildNames(doc));
  IXML_TreeNode* r = Child(doc, 1);
  EXPECT_EQ("e,<!-- note -->,", ChildNames(r));
  EXPECT_EQ(3u, Child(r, 0)->GetLine());
  EXPECT_EQ(4u, Child(r, 1)->GetLine());

  // With stripping off, the break after the declaration becomes a node of its own. That moves r
  // from index 1 to index 2, which is why the last check uses Child(keptDoc, 2).
  IXML_TreeNode* keptDoc = kept.Root()->GetFirstChildNode();
  EXPECT_EQ("<?xml version=\"1.0\"?>,\n,r,\n,", ChildNames(keptDoc));
  // A line break and the tab after it arrive as two nodes, not as one run "\n\t".
  EXPECT_EQ("\n,\t,e,\n,\t,<!-- note -->,\n,", ChildNames(Child(keptDoc, 2)));
}

// Content that merely begins with white space is text, not layout: it must
// survive stripping whole, or the words after a reference would vanish.
TEST(CXML_TreeParse, StrippingKeepsTextThatBeginsWithSpace) {
  const char text[] = "<p>x &amp; y</p>";
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML(text, sizeof text - 1, "d", 1));
  IXML_TreeNode* p = tree.Root()->GetFirstChildNode()->GetFirstChildNode();
  // The reference splits the content into three nodes: "x ", "&amp;" and " y". The last begins
  // with a space but also holds a letter, so it is not dropped.
  EXPECT_EQ("x ,&amp;, y,", ChildNames(p));
}

// White space inside the document type declaration is part of its markup:
// a stripped document with one must still be written back readable, while
// the layout between its elements goes as ever.
TEST(CXML_TreeParse, StrippingKeepsTheDocumentTypeDeclarationWhole) {
  // The comment inside the brackets contains "] >", which must not be taken for the end of the
  // declaration. The line breaks and indentation between its parts must all come back unchanged.
  const std::string decl =
      "<!DOCTYPE scene SYSTEM \"scene.dtd\" [\n  <!ENTITY key \"Key Light\">\n  <!-- ] > -->\n]>";
  const std::string text = "<?xml version=\"1.0\"?>\n" + decl +
                           "\n<scene>\n  <light name=\"&key;\" power=\"2\"/>\n"
                           "  <light name=\"fill\" power=\"0.5\"/>\n</scene>\n";
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML(text.c_str(), static_cast<unsigned>(text.size()), "d", 1));
  IXML_TreeNode* doc = tree.Root()->GetFirstChildNode();
  std::string declared;
  IXML_TreeNode* n = Child(doc, 1);
  // Index 1 skips the XML declaration. The loop then joins the nodes up to the first element, so
  // the check does not depend on how many pieces the declaration was cut into. It leaves n on
  // scene, or null if no element follows.
  for (; n != nullptr && n->GetHandlerType() != kXMLElementNode; n = n->GetNextSiblingNode())
    declared += Str(n->GetText());
  EXPECT_EQ(decl, declared);
  ASSERT_NE(nullptr, n);
  EXPECT_EQ("light,light,", ChildNames(n));

  pb::TAry<char> out;
  ASSERT_TRUE(tree.Save(doc, 0, out));
  // Built from pointer and count, so the string takes exactly the bytes that were saved and needs
  // no terminating null.
  const std::string saved(out.Data(), out.Count());
  EXPECT_NE(std::string::npos, saved.find(decl)) << saved;
  CXML_Tree back;
  ASSERT_TRUE(back.ParseXML(saved.c_str(), static_cast<unsigned>(saved.size()), "back", 1)) << saved;
  IXML_TreeNode* scene = TR_XmlFindNamedNode(back.Root(), "scene");
  ASSERT_NE(nullptr, scene);
  ASSERT_EQ("light,light,", ChildNames(scene));
  // The source wrote this value as the reference &key;, and after saving and parsing again it must
  // read as the text the entity was declared with.
  EXPECT_EQ("Key Light", Str(Child(scene, 0)->GetAttr("name")));
  EXPECT_EQ("2", Str(Child(scene, 0)->GetAttr("power")));
  EXPECT_EQ("fill", Str(Child(scene, 1)->GetAttr("name")));
  EXPECT_EQ("0.5", Str(Child(scene, 1)->GetAttr("power")));
}

TEST(CXML_TreeParse, ReferencesAndMarkupStayRaw) {
  const char text[] = "<r><![CDATA[a<b]]>&lt;&#65;<?pi data?></r>";
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML(text, sizeof text - 1, "d", 0));
  IXML_TreeNode* r = tree.Root()->GetFirstChildNode()->GetFirstChildNode();
  // A CDATA section becomes separate nodes for its opening, its content and its closing.
  // References are kept as they were written, so "&#65;" does not turn into "A".
  EXPECT_EQ("<![CDATA[,a<b,]]>,&lt;,&#65;,<?pi data?>,", ChildNames(r));
}

TEST(CXML_TreeParse, TextEndsAtFirstNulAndAtLength) {
  CXML_Tree tree;
  // The length passed is 9, which covers both elements and the null between them. Reading must
  // stop at that null: a second root element after a would make the document malformed and the
  // parse fail.
  const char withNul[] = "<a/>\0<b/>";
  EXPECT_TRUE(tree.ParseXML(withNul, sizeof withNul - 1, "d", 1));
  const char longer[] = "<a/><b/>";
  // Only the first 4 of 8 bytes are offered, which is exactly "<a/>". The text has no null at that
  // point, so the length alone has to end the reading.
  EXPECT_TRUE(tree.ParseXML(longer, 4, "d2", 1));
  EXPECT_EQ(2u, tree.Root()->GetNumChildren());
}

TEST(CXML_TreeParse, MalformedInputIsReported) {
  // Each entry breaks a different rule: no content at all, an element left open, a mismatched end
  // tag, an unquoted value, a repeated attribute, an undeclared entity, two root elements, text
  // without an element and a forbidden control character.
  const char* const kBad[] = {
      "",
      "<a>",
      "<a></b>",
      "<a x=1/>",
      "<a x=\"1\" x=\"2\"/>",
      "<a>&undefined;</a>",
      "<a/><b/>",
      "text only",
      "<a>\x01</a>",
  };
  for (const char* bad : kBad) {
    SCOPED_TRACE(bad);
    // A new tree for each entry, because a failed parse still leaves its document node behind and
    // the count of one below would otherwise keep growing.
    CXML_Tree tree;
    EXPECT_FALSE(tree.ParseXML(bad, static_cast<unsigned>(std::strlen(bad)), "bad", 1));
    // What was read before the error stays, under a document node.
    EXPECT_EQ(1u, tree.Root()->GetNumChildren());
    ExpectConsistent(tree.Root());
  }
  CXML_Tree tree;
  EXPECT_FALSE(tree.ParseXML(nullptr, 10, "null", 1));
}

TEST(CXML_TreeParse, EachParseAddsADocument) {
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML("<a/>", 4, "one", 1));
  ASSERT_TRUE(tree.ParseXML("<b/>", 4, "two", 1));
  // Documents are appended in the order they were parsed, and each is named by the third argument
  // of ParseXML.
  EXPECT_EQ("one,two,", ChildNames(tree.Root()));
}

// Very deep and very wide documents are built, searched and freed without
// recursion that grows with their size.
TEST(CXML_TreeParse, DeepAndWideDocuments) {
  // One level of recursion per element would need 100,000 stack frames here. A change that brings
  // recursion back into parsing, searching or freeing is likely to overflow the stack in this
  // test.
  const int kDepth = 100000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<d>";
  deep += "<leaf/>";
  for (int i = 0; i < kDepth; ++i) deep += "</d>";
  std::string wide = "<w>";
  for (int i = 0; i < kDepth; ++i) wide += "<s/>";
  wide += "<target/></w>";

  auto tree = std::make_unique<CXML_Tree>();
  ASSERT_TRUE(tree->ParseXML(deep.c_str(), static_cast<unsigned>(deep.size()), "deep", 1));
  ASSERT_TRUE(tree->ParseXML(wide.c_str(), static_cast<unsigned>(wide.size()), "wide", 1));
  IXML_TreeNode* leaf = CPB_FindNamedXMLNode(tree->Root(), "leaf");
  ASSERT_NE(nullptr, leaf);
  EXPECT_NE(nullptr, CPB_FindNamedXMLNode(tree->Root(), "target"));
  EXPECT_EQ(nullptr, CPB_FindNamedXMLNode(tree->Root(), "absent"));
  unsigned depth = 0;
  IXML_TreeNode* afterLeaf = leaf->GetNextNode(nullptr, &depth);
  ASSERT_NE(nullptr, afterLeaf);
  EXPECT_EQ("wide", Str(afterLeaf->GetText()));
  // GetNextNode adds the levels it moves to depth, which is unsigned. The leaf lies 100,001 levels
  // below its document node (100,000 d elements and one step more), and the next node is the
  // following document, so 0 - 100001 wraps to 4294867295.
  EXPECT_EQ(0u - static_cast<unsigned>(kDepth) - 1u, depth);
  tree.reset();
}

// Line numbers count line feeds, carriage returns and both together, as
// the parser itself counts them.
TEST(CXML_TreeParse, LinesOfNodesWithEveryLineBreak) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"line feeds", "<r>\n<a/>\n\n<b x=\"1\n2\"/>\n<c/></r>"},
      {"carriage returns", "<r>\r<a/>\r\r<b x=\"1\r2\"/>\r<c/></r>"},
      {"both", "<r>\r\n<a/>\r\n\r\n<b x=\"1\r\n2\"/>\r\n<c/></r>"},
  };
  for (const Case& c : cases) {
    CXML_Tree tree;
    ASSERT_TRUE(tree.ParseXML(c.text, static_cast<unsigned>(std::strlen(c.text)), "lines", 1)) << c.what;
    IXML_TreeNode* r = tree.Root()->GetFirstChildNode()->GetFirstChildNode();
    EXPECT_EQ(1u, r->GetLine()) << c.what;
    EXPECT_EQ(2u, TR_XmlFindNamedNode(r, "a")->GetLine()) << c.what;
    EXPECT_EQ(4u, TR_XmlFindNamedNode(r, "b")->GetLine()) << c.what;
    EXPECT_EQ(6u, TR_XmlFindNamedNode(r, "c")->GetLine()) << c.what;
  }
}

// Parsed nodes may outlive their tree, move to another tree and take longer
// texts and values than they were parsed with.
TEST(CXML_TreeParse, ParsedNodesOutliveTheirTreeAndStayChangeable) {
  const char text[] =
      "<r><keep name=\"short\" v=\"a &amp; b\">body</keep><move k=\"1\"><deep/></move><gone/></r>";
  // Held through a pointer so that the tree can be destroyed halfway through, while nodes taken
  // from it stay in use.
  auto tree = std::make_unique<CXML_Tree>();
  ASSERT_TRUE(tree->ParseXML(text, sizeof text - 1, "doc", 1));
  IXML_TreeNode* keep = TR_XmlFindNamedNode(tree->Root(), "keep");
  IXML_TreeNode* move = TR_XmlFindNamedNode(tree->Root(), "move");
  ASSERT_NE(nullptr, keep);
  ASSERT_NE(nullptr, move);
  // From here the test owns keep and must delete it. The move node takes the other way out:
  // CutPasteNode hands it to the second tree, which then frees it.
  ASSERT_TRUE(keep->RemoveNode());
  CXML_Tree other;
  ASSERT_TRUE(move->CutPasteNode(other.Root()));
  // The first tree goes before anything is read back, so every text and value checked below must
  // have survived it.
  tree.reset();

  EXPECT_EQ("keep", Str(keep->GetText()));
  EXPECT_EQ("short", Str(keep->GetAttr("name")));
  EXPECT_EQ("a &amp; b", Str(keep->GetAttr("v")));
  EXPECT_EQ("body", Str(keep->GetFirstChildNode()->GetText()));
  const std::string longer(300, 'x');
  ASSERT_TRUE(keep->SetText(longer.c_str(), CXPString::kWhole));
  ASSERT_TRUE(keep->SetAtt("name", longer.c_str()));
  ASSERT_TRUE(keep->SetAtt("added", 7));
  ASSERT_TRUE(keep->GetFirstChildNode()->SetText("a much longer body than before", CXPString::kWhole));
  // A value set from the attribute's own text.
  ASSERT_TRUE(keep->SetAtt("v", keep->GetAttr("v").GetText()));
  EXPECT_EQ(longer, Str(keep->GetText()));
  EXPECT_EQ(longer, Str(keep->GetAttr("name")));
  EXPECT_EQ("7", Str(keep->GetAttr("added")));
  EXPECT_EQ("a &amp; b", Str(keep->GetAttr("v")));
  // These are name, v and added: setting an attribute that already exists replaces its value
  // instead of appending a second entry.
  EXPECT_EQ(3u, keep->GetNumOfAtts());
  EXPECT_EQ("a much longer body than before", Str(keep->GetFirstChildNode()->GetText()));
  ASSERT_TRUE(keep->SetAtts(nullptr));
  EXPECT_EQ(0u, keep->GetNumOfAtts());
  delete keep;

  IXML_TreeNode* moved = other.Root()->GetFirstChildNode();
  // Compares addresses: a move relinks the same node and makes no copy, so pointers into the moved
  // subtree stay valid.
  ASSERT_EQ(move, moved);
  EXPECT_EQ("1", Str(moved->GetAttr("k")));
  EXPECT_EQ("deep", Str(moved->GetFirstChildNode()->GetText()));
  ExpectConsistent(other.Root());
}

// A document large enough to fill the arena's biggest blocks, whose freed
// blocks are handed to the next document: a node kept from the first must
// hold its own text while the second is parsed into recycled memory.
std::string BigDocument(const char* tag, int items) {
  std::string text = "<r>";
  for (int i = 0; i < items; ++i)
    text += "<" + std::string(tag) + " i=\"" + std::to_string(i) + "\" v=\"" + tag + "_" + std::to_string(i) +
            "\">t" + std::to_string(i) + "</" + tag + ">\n";
  return text + "</r>";
}

TEST(CXML_TreeParse, KeptNodeSurvivesTheNextDocumentsReuseOfMemory) {
  const std::string first = BigDocument("one", 60000);
  const std::string second = BigDocument("two", 60000);
  auto tree = std::make_unique<CXML_Tree>();
  ASSERT_TRUE(tree->ParseXML(first.c_str(), static_cast<unsigned>(first.size()), "first", 1));
  // The last element's bytes lie in the document's last block.
  IXML_TreeNode* keep = tree->Root()->GetFirstChildNode()->GetFirstChildNode()->GetFirstChildNode();
  ASSERT_NE(nullptr, keep);
  // The parse strips the break after the last item, so the last sibling is that item and not a
  // piece of white space.
  keep = keep->GetLastSiblingNode();
  ASSERT_EQ("one", Str(keep->GetText()));
  ASSERT_TRUE(keep->RemoveNode());
  tree.reset();
  // Each round frees its tree at the end of the body, so the next round parses after another big
  // document has been released. The kept node stays alive through all three and is compared only
  // afterwards.
  for (int round = 0; round < 3; ++round) {
    CXML_Tree next;
    ASSERT_TRUE(next.ParseXML(second.c_str(), static_cast<unsigned>(second.size()), "second", 1));
    IXML_TreeNode* last = next.Root()->GetFirstChildNode()->GetFirstChildNode()->GetFirstChildNode();
    ASSERT_NE(nullptr, last);
    last = last->GetLastSiblingNode();
    EXPECT_EQ("two", Str(last->GetText()));
    EXPECT_EQ("two_59999", Str(last->GetAttr("v")));
    EXPECT_EQ("t59999", Str(last->GetFirstChildNode()->GetText()));
    EXPECT_EQ(60000u, last->GetLine());
  }
  EXPECT_EQ("one", Str(keep->GetText()));
  EXPECT_EQ("59999", Str(keep->GetAttr("i")));
  EXPECT_EQ("one_59999", Str(keep->GetAttr("v")));
  EXPECT_EQ("t59999", Str(keep->GetFirstChildNode()->GetText()));
  delete keep;
}

// Very long documents reach the parser in pieces; a run of text must come
// out as one node wherever the pieces end, or stripping would drop the
// white space at its start as a piece of its own. (Shorter ones go whole.)
TEST(CXML_TreeParse, LongTextRunsStayWholeInALongDocument) {
  // Exactly 4096 bytes: 3 for the start tag, 4088 of content, 4 for the end tag and 1 for the
  // break. The huge variant later expects each l to hold one text node of 4088 bytes, so change
  // both numbers together.
  const std::string line = "<l>" + std::string(4088, 'f') + "</l>\n";
  const struct {
    bool huge;
    bool cdata;
  } kCases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& variant : kCases) {
    const bool huge = variant.huge, cdata = variant.cdata;
    SCOPED_TRACE(std::string(huge ? "huge" : "long") + (cdata ? ", CDATA" : ""));
    std::string text = "<r>";
    unsigned lines = 0;
    if (huge) {
      // Reserves the space beforehand, so that appending the 65 MiB filler line by line does not
      // keep copying a growing string.
      text.reserve(66u << 20);
      text += "<fill>";
      // Counts the lines as it appends them. With the 9 bytes already present the loop stops after
      // 16,640 lines of 4096 bytes, and that count serves as the expected number of children and
      // of line breaks below.
      for (; text.size() < (65u << 20); ++lines) text += line;
      text += "</fill>";
    }
    // Puts at least 600 KiB of small elements before the long run, so that it starts far from the
    // beginning of the document in every variant.
    const size_t start = text.size();
    while (text.size() < start + 600 * 1024) text += "<a k=\"1\">x</a>";
    // The bare "<" is allowed only because this run goes inside a CDATA section. The other branch
    // spells out its own text with a reference in place of it.
    const std::string run = std::string(300 * 1024, ' ') + "word < and more";
    if (cdata)
      text += "<b><![CDATA[" + run + "]]></b>";
    else
      text += "<b>" + std::string(300 * 1024, ' ') + "word &amp; more</b>";
    text += "<c/></r>";
    CXML_Tree tree;
    ASSERT_TRUE(tree.ParseXML(text.c_str(), static_cast<unsigned>(text.size()), "long", 1));
    IXML_TreeNode* b = TR_XmlFindNamedNode(tree.Root(), "b");
    ASSERT_NE(nullptr, b);
    std::string joined;
    // The CDATA variant may spread over several nodes, so it is judged by the joined text. The
    // plain variant is stricter: exactly three nodes, with all 300 KiB of spaces kept in the first
    // together with "word ".
    for (IXML_TreeNode* c = b->GetFirstChildNode(); c != nullptr; c = c->GetNextSiblingNode())
      joined += Str(c->GetText());
    if (cdata) {
      EXPECT_EQ("<![CDATA[" + run + "]]>", joined);
    } else {
      EXPECT_EQ(3u, b->GetNumChildren());
      EXPECT_EQ(std::string(300 * 1024, ' ') + "word ", Str(b->GetFirstChildNode()->GetText()));
    }
    ASSERT_NE(nullptr, TR_XmlFindNamedNode(tree.Root(), "c"));
    // Nothing may be left between b and c, such as a stray piece of text produced where the input
    // was divided.
    EXPECT_EQ(TR_XmlFindNamedNode(tree.Root(), "b"), TR_XmlFindNamedNode(tree.Root(), "c")->GetPrevSiblingNode());
    if (huge) {
      IXML_TreeNode* fill = TR_XmlFindNamedNode(tree.Root(), "fill");
      ASSERT_NE(nullptr, fill);
      EXPECT_EQ(lines, fill->GetNumChildren());
      unsigned whole = 0;
      // Adds 1 for each l whose content is a single text node of full length. If a run were split
      // at the end of a piece, that element would not count and the total would fall short of
      // lines.
      for (IXML_TreeNode* l = fill->GetFirstChildNode(); l != nullptr; l = l->GetNextSiblingNode())
        whole += l->GetFirstChildNode() != nullptr && l->GetFirstChildNode()->GetNextSiblingNode() == nullptr &&
                 l->GetFirstChildNode()->GetSizeOfText() == 4088;
      EXPECT_EQ(lines, whole);
      // Each filler line ends with one break, so the first a element sits on the line after the
      // last of them.
      EXPECT_EQ(lines + 1, TR_XmlFindNamedNode(tree.Root(), "a")->GetLine());
    }
  }
}

// Names that repeat are stored once per document; changing one node's name
// or attribute must leave every other node that shares it alone, and a
// document with more distinct names than are shared keeps them all.
TEST(CXML_TreeParse, SharedNamesStayApartWhenOneChanges) {
  std::string text = "<r><a x=\"1\" y=\"2\"/><a x=\"3\" y=\"4\"/>";
  // Adds 3000 different element names and as many attribute names between the elements named a, so
  // the last a comes after far more names than the first two.
  for (int i = 0; i < 3000; ++i) text += "<n" + std::to_string(i) + " k" + std::to_string(i) + "=\"v\"/>";
  text += "<a x=\"5\" y=\"6\"/></r>";
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML(text.c_str(), static_cast<unsigned>(text.size()), "names", 1));
  IXML_TreeNode* r = tree.Root()->GetFirstChildNode()->GetFirstChildNode();
  ASSERT_EQ("r", Str(r->GetText()));
  IXML_TreeNode* first = Child(r, 0);
  IXML_TreeNode* second = Child(r, 1);
  ASSERT_TRUE(first->SetText("renamed", CXPString::kWhole));
  ASSERT_TRUE(first->SetAtt("x", "changed"));
  EXPECT_EQ("renamed", Str(first->GetText()));
  EXPECT_EQ("a", Str(second->GetText()));
  EXPECT_EQ("x", Str(second->GetAttName(0)));
  EXPECT_EQ("3", Str(second->GetAttr("x")));
  EXPECT_EQ("changed", Str(first->GetAttr("x")));
  for (int i = 0; i < 3000; ++i) {
    // Offset by 2 to skip the two a elements at the front. Child walks from the first sibling each
    // time, about 4.5 million steps for the whole loop.
    IXML_TreeNode* n = Child(r, 2 + static_cast<unsigned>(i));
    ASSERT_NE(nullptr, n);
    ASSERT_EQ("n" + std::to_string(i), Str(n->GetText()));
    ASSERT_EQ("k" + std::to_string(i), Str(n->GetAttName(0)));
  }
  IXML_TreeNode* last = r->GetFirstChildNode()->GetLastSiblingNode();
  EXPECT_EQ("a", Str(last->GetText()));
  EXPECT_EQ("y", Str(last->GetAttName(1)));
  EXPECT_EQ("6", Str(last->GetAttr("y")));
}

// Names are stored once per document and compared by their bytes: names
// that differ in a single byte, anywhere, at every length, stay apart.
TEST(CXML_TreeParse, NamesThatDifferInOneByteStayApart) {
  std::vector<std::string> names;
  // Length L yields the plain name and L - 1 variants with one 'a' turned into 'b', 300 names in
  // all for lengths 1 to 24. The leading 'n' is never varied, which keeps every name valid in XML
  // and makes all 300 distinct.
  for (size_t length = 1; length <= 24; ++length) {
    const std::string base = "n" + std::string(length - 1, 'a');
    names.push_back(base);
    for (size_t at = 1; at < length; ++at) {
      std::string other = base;
      other[at] = 'b';
      names.push_back(other);
    }
  }
  std::string text = "<r>";
  // Writes the whole list twice, so the second time every name has been met before and must still
  // resolve to itself. Each name also serves as attribute name and value.
  for (int round = 0; round < 2; ++round)
    for (const std::string& n : names) text += "<" + n + " " + n + "=\"" + n + "\"/>";
  text += "</r>";
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML(text.c_str(), static_cast<unsigned>(text.size()), "names", 1));
  IXML_TreeNode* node = tree.Root()->GetFirstChildNode()->GetFirstChildNode()->GetFirstChildNode();
  for (int round = 0; round < 2; ++round) {
    for (const std::string& n : names) {
      ASSERT_NE(nullptr, node);
      EXPECT_EQ(n, Str(node->GetText()));
      EXPECT_EQ(n.size(), node->GetSizeOfText());
      EXPECT_EQ(n, Str(node->GetAttName(0)));
      unsigned size = 0;
      ASSERT_TRUE(node->GetSizeOfAttName(0, &size));
      EXPECT_EQ(n.size(), size);
      EXPECT_EQ(n, Str(node->GetAttr(n.c_str())));
      node = node->GetNextSiblingNode();
    }
  }
  // After 600 steps the sibling list must be used up, which shows that no element was added or
  // lost.
  EXPECT_EQ(nullptr, node);
}

// A parsed document is freed whole when nothing of it changed; every change
// that adds memory of its own, moves a node out or takes one away must make
// it go node by node instead, so that nothing leaks (LeakSanitizer) and
// nothing kept is freed with it (AddressSanitizer).
TEST(CXML_TreeParse, DocumentsFreedAfterEveryKindOfChange) {
  const char text[] = "<r><a k=\"1\" v=\"x &amp; y\">t</a><b><c/></b><d/></r>";
  struct Case {
    const char* what;
    // Changes the parsed document below doc; may hand back a node to keep
    // after the tree is gone (it is checked and deleted afterwards).
    IXML_TreeNode* (*change)(IXML_TreeNode* doc, CXML_Tree& other);
  };
  // Static, so the lambdas in the table can use it without a capture. A lambda with a capture
  // would no longer convert to the plain function pointer that change is.
  static auto find = [](IXML_TreeNode* doc, const char* name) { return TR_XmlFindNamedNode(doc, name); };
  const Case kCases[] = {
      {"nothing", [](IXML_TreeNode*, CXML_Tree&) -> IXML_TreeNode* { return nullptr; }},
      {"a node added under an element",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_NE(nullptr, CXML_Tree::AddXMLChildNode(find(doc, "c"), "added", kXMLElementNode));
         return nullptr;
       }},
      {"a node added beside the parsed ones",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_NE(nullptr, CXML_Tree::AddXMLChildNode(find(doc, "r"), "added", kXMLElementNode));
         return nullptr;
       }},
      {"a node added under the document node",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_NE(nullptr, CXML_Tree::AddXMLChildNode(doc, "added", kXMLElementNode));
         return nullptr;
       }},
      {"a new text",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_TRUE(find(doc, "c")->SetText("a text of its own, longer than before", CXPString::kWhole));
         return nullptr;
       }},
      {"a new text for the document node",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_TRUE(doc->SetText("a new document name", CXPString::kWhole));
         return nullptr;
       }},
      {"a new attribute",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_TRUE(find(doc, "d")->SetAtt("added", "value"));
         return nullptr;
       }},
      {"a changed value",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_TRUE(find(doc, "a")->SetAtt("k", "a longer value than before"));
         return nullptr;
       }},
      {"a new attribute list",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         const char* pairs[] = {"p", "1", "q", "2", nullptr};
         EXPECT_TRUE(find(doc, "a")->SetAtts(pairs));
         return nullptr;
       }},
      {"a node deleted",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_TRUE(find(doc, "b")->DestroyNode());
         return nullptr;
       }},
      {"siblings swapped",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_TRUE(find(doc, "a")->SwapWithSibling(find(doc, "d")));
         return nullptr;
       }},
      {"a node removed and kept",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         IXML_TreeNode* b = find(doc, "b");
         EXPECT_TRUE(b->RemoveNode());
         return b;
       }},
      {"a node moved to another tree",
       [](IXML_TreeNode* doc, CXML_Tree& other) -> IXML_TreeNode* {
         EXPECT_TRUE(find(doc, "b")->CutPasteNode(other.Root()));
         return nullptr;
       }},
      {"the document node moved to another tree",
       [](IXML_TreeNode* doc, CXML_Tree& other) -> IXML_TreeNode* {
         EXPECT_TRUE(doc->CutPasteNode(other.Root()));
         return nullptr;
       }},
      {"the document node moved into another document",
       [](IXML_TreeNode* doc, CXML_Tree& other) -> IXML_TreeNode* {
         const char more[] = "<x><y/></x>";
         EXPECT_TRUE(other.ParseXML(more, sizeof more - 1, "other", 1));
         EXPECT_TRUE(doc->CutPasteNode(TR_XmlFindNamedNode(other.Root(), "y")));
         return nullptr;
       }},
      {"the document node removed and kept",
       [](IXML_TreeNode* doc, CXML_Tree&) -> IXML_TreeNode* {
         EXPECT_TRUE(doc->RemoveNode());
         return doc;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Declared outside the inner block so that it outlives the parsed tree, as kept does. When the
    // block ends the parsed tree is destroyed, and the checks after it see only what was moved or
    // taken out.
    CXML_Tree other;
    IXML_TreeNode* kept = nullptr;
    {
      CXML_Tree tree;
      ASSERT_TRUE(tree.ParseXML(text, sizeof text - 1, "doc", 1));
      kept = c.change(tree.Root()->GetFirstChildNode(), other);
    }
    if (kept != nullptr) {
      ExpectConsistent(kept);
      // Two cases hand back a node: one returns b itself, the other the whole document node. The
      // node's type tells them apart, so that both end up checking the same b and c.
      IXML_TreeNode* b = kept->GetHandlerType() == kXMLElementNode ? kept : find(kept, "b");
      ASSERT_NE(nullptr, b);
      EXPECT_EQ("b", Str(b->GetText()));
      EXPECT_EQ("c", Str(b->GetFirstChildNode()->GetText()));
      delete kept;
    }
    // What moved to the other tree is whole and readable there.
    ExpectConsistent(other.Root());
    // Only the cases that move nodes put anything here. In the others the search finds nothing and
    // the block is skipped.
    if (IXML_TreeNode* b = TR_XmlFindNamedNode(other.Root(), "b")) {
      EXPECT_EQ("c", Str(b->GetFirstChildNode()->GetText()));
    }
    if (IXML_TreeNode* a = TR_XmlFindNamedNode(other.Root(), "a")) {
      EXPECT_EQ("x &amp; y", Str(a->GetAttr("v")));
    }
  }
}

// ---- attributes ----

TEST(CXML_Attribute, ValueIsEscapedOnlyWhereAnAmpersandStandsAlone) {
  struct Case {
    const char* set;
    const char* stored;
    const char* unescaped;
  };
  // An ampersand stays as it is only when one of the five names amp, lt, gt, quot or apos and a
  // semicolon follow. So "&&amp;" keeps its second ampersand and becomes "&amp;&amp;", while
  // "&#65;" becomes "&amp;#65;". The unescaped form is expected only where escaping changed the
  // text; otherwise it is empty.
  const Case kCases[] = {
      {"plain", "plain", ""},
      {"a & b", "a &amp; b", "a & b"},
      {"&amp;", "&amp;", ""},
      {"&lt;&gt;&quot;&apos;", "&lt;&gt;&quot;&apos;", ""},
      {"&#65;", "&amp;#65;", "&#65;"},
      {"&ampx", "&amp;ampx", "&ampx"},
      {"x&", "x&amp;", "x&"},
      {"&&amp;", "&amp;&amp;", "&&amp;"},
      {"<\"'>", "<\"'>", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.set);
    CXML_Attribute att;
    ASSERT_TRUE(att.SetValue(c.set));
    EXPECT_EQ(c.stored, Str(att.GetValue()));
    EXPECT_EQ(c.unescaped, Str(att.GetUnescapedValue()));
    // The raw value is the text as it was set, whichever of the two stored forms holds it.
    EXPECT_EQ(c.set, Str(att.GetRawValue()));
  }
  // Setting a value again replaces a previous unescaped value.
  CXML_Attribute att;
  ASSERT_TRUE(att.SetValue("a&b"));
  ASSERT_TRUE(att.SetValue("ab"));
  EXPECT_EQ("", Str(att.GetUnescapedValue()));
  // A value set from the attribute's own storage.
  ASSERT_TRUE(att.SetValue("x&y"));
  // The argument points into the storage that is about to be replaced, so its text has to be taken
  // before that storage goes. It is already escaped as "x&amp;y", so nothing changes and no
  // unescaped form remains.
  ASSERT_TRUE(att.SetValue(att.GetValue().GetText()));
  EXPECT_EQ("x&amp;y", Str(att.GetValue()));
  EXPECT_EQ("", Str(att.GetUnescapedValue()));
}

// A value that reaches the tree from the parser is stored exactly as
// SetValue stores the same value.
TEST(CXML_TreeNodeAtts, ParsedValuesAreStoredAsSetValueStoresThem) {
  const char* const kValues[] = {"plain", "", "a & b", "&amp;", "&lt;&gt;&quot;&apos;", "&#65;", "&ampx",
                                 "x&", "&&amp;", "<\"'>", "&", "&&&", "a&amp;b&c&quot"};
  for (const char* value : kValues) {
    SCOPED_TRACE(value);
    std::string source;
    // Escapes the value once so that the parser undoes it and delivers exactly value. The text
    // "&amp;" is written as "&amp;amp;" and arrives as "&amp;" again. The characters > and ' may
    // stand as they are between double quotes.
    for (const char* p = value; *p != '\0'; ++p) {
      if (*p == '&')
        source += "&amp;";
      else if (*p == '<')
        source += "&lt;";
      else if (*p == '"')
        source += "&quot;";
      else
        source += *p;
    }
    const std::string text = "<e v=\"" + source + "\"/>";
    CXML_Tree tree;
    ASSERT_TRUE(tree.ParseXML(text.c_str(), static_cast<unsigned>(text.size()), "d", 1));
    // GetAttribute is reached through the concrete node class here, since the test needs the
    // attribute object with both of its forms and not just its text.
    const CXML_Attribute* parsed =
        static_cast<CXML_TreeNode*>(tree.Root()->GetFirstChildNode()->GetFirstChildNode())->GetAttribute(0);
    ASSERT_NE(nullptr, parsed);
    CXML_Attribute set;
    ASSERT_TRUE(set.SetValue(value));
    EXPECT_EQ(Str(set.GetValue()), Str(parsed->GetValue()));
    EXPECT_EQ(Str(set.GetUnescapedValue()), Str(parsed->GetUnescapedValue()));
    // Str turns null into "", so the comparison before this one cannot see whether an unescaped
    // form is absent or merely empty. This line requires both ways of storing to agree on that as
    // well.
    EXPECT_EQ(set.GetUnescapedValue().GetText() == nullptr, parsed->GetUnescapedValue().GetText() == nullptr);
    EXPECT_EQ(value, Str(parsed->GetRawValue()));
    EXPECT_NE(nullptr, parsed->GetValue().GetText()) << "a present value is never missing";
  }
}

TEST(CXML_TreeNodeAtts, ParsedValuesKeepBothForms) {
  const char text[] = "<a amp=\"a &amp; b\" lt=\"&lt;\"/>";
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML(text, sizeof text - 1, "d", 1));
  IXML_TreeNode* a = tree.Root()->GetFirstChildNode()->GetFirstChildNode();
  char* plain = nullptr;
  // Reading through a char pointer gives the plain text, while GetAttr gives the stored form. They
  // differ only where an ampersand was escaped: "a & b" against "a &amp; b". For "&lt;" both give
  // "<", because the parser has already resolved it and "<" is not escaped again.
  ASSERT_TRUE(a->GetAttValue("amp", &plain));
  EXPECT_STREQ("a & b", plain);
  EXPECT_EQ("a &amp; b", Str(a->GetAttr("amp")));
  ASSERT_TRUE(a->GetAttValue("lt", &plain));
  EXPECT_STREQ("<", plain);
  EXPECT_EQ("<", Str(a->GetAttr("lt")));
}

TEST(CXML_TreeNodeAtts, NumbersAreStoredAsText) {
  struct Case {
    float value;
    const char* text;
  };
  const Case kCases[] = {
      {2.0f, "2"},         {0.125f, "0.125"}, {1.0f, "1"},
      {2.5f, "2.5"},       {-0.5f, "-0.5"},   {-3.0f, "-3"},
      {1e10f, "10000000000"},  // whole, but beyond int: no overflowing conversion
      {std::numeric_limits<float>::infinity(), "inf"},
  };
  // One node serves all the cases, so each one overwrites the value of v. The count of three
  // attributes further down depends on that.
  CXML_TreeNode node;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(node.SetAtt("v", c.value));
    EXPECT_EQ(c.text, Str(node.GetAttr("v")));
  }
  ASSERT_TRUE(node.SetAtt("i", 7));
  EXPECT_EQ("7", Str(node.GetAttr("i")));
  ASSERT_TRUE(node.SetAtt("nan", std::nanf("")));
  // Looks only for "nan" somewhere in the text, because C libraries may print a sign or extra
  // characters with it.
  EXPECT_NE(std::string::npos, Str(node.GetAttr("nan")).find("nan"));
  EXPECT_EQ(3u, node.GetNumOfAtts());  // v, i, nan: v was set again, not appended

  int i = 0;
  float f = 0;
  ASSERT_TRUE(node.SetAtt("v", 2.5f));
  EXPECT_TRUE(node.GetAttValue("v", &f));
  EXPECT_FLOAT_EQ(2.5f, f);
  EXPECT_TRUE(node.GetAttValue("i", &i));
  EXPECT_EQ(7, i);
}

TEST(CXML_TreeNodeAtts, NumbersReadBackAsWrittenUnderADecimalCommaLocale) {
  // A value is written with a point whatever the locale; it must read back
  // the same where the decimal separator is a comma.
  locale_t comma = testsupport::LoadCommaLocale();
  if (comma == nullptr) GTEST_SKIP() << "no decimal-comma locale";
  // Changes the locale of the calling thread alone. Until it is restored, results are only
  // collected: a fatal assertion in between would leave the test early with the comma locale still
  // set for the tests that follow.
  const locale_t old = uselocale(comma);
  CXML_TreeNode node;
  const float kValues[] = {2.5f, -0.125f, 1e-3f, 0.01f};
  std::vector<float> read;
  for (float value : kValues) {
    float f = 0;
    node.SetAtt("v", value);
    node.GetAttValue("v", &f);
    read.push_back(f);
    // Cleared so that the read by index cannot pass on the result left over from the read by name.
    f = 0;
    node.GetAttValue(0u, &f);
    read.push_back(f);
  }
  // The old locale goes back first, because freeing a locale that is still in use is undefined.
  uselocale(old);
  freelocale(comma);
  // Each value was read twice, by name and by index, so results 2k and 2k + 1 both belong to
  // kValues[k]: result 5 is compared with 1e-3.
  for (size_t i = 0; i < read.size(); ++i) EXPECT_FLOAT_EQ(kValues[i / 2], read[i]) << i;
}

TEST(CXML_TreeNodeAtts, WholeNumbersPastTheIntRangeStopAtItsEnds) {
  // A count or index too large for an int reads as the largest one, never
  // as a small or negative number it wraps to.
  const struct {
    // The texts just past the limits are those where plain truncation to 32 bits would mislead:
    // "2147483648" would become INT_MIN, "4294967296" would become 0 and "-4294967297" would
    // become -1.
    const char* text;
    int value;
  } cases[] = {{"2147483647", INT_MAX},         {"2147483648", INT_MAX},  {"4294967296", INT_MAX},
               {"99999999999999999999", INT_MAX}, {"-2147483648", INT_MIN}, {"-2147483649", INT_MIN},
               {"-4294967297", INT_MIN},          {"-99999999999999999999", INT_MIN},
               {" 42 apples", 42},                {"abc", 0}};
  CXML_TreeNode node;
  for (const auto& c : cases) {
    ASSERT_TRUE(node.SetAtt("n", c.text));
    // No case expects 7, so a read that reports success without writing its result is caught, even
    // for "abc", which must give 0.
    int byName = 7, byIndex = 7;
    EXPECT_TRUE(node.GetAttValue("n", &byName));
    EXPECT_TRUE(node.GetAttValue(0u, &byIndex));
    EXPECT_EQ(c.value, byName) << c.text;
    EXPECT_EQ(c.value, byIndex) << c.text;
  }
}

TEST(CXML_TreeNodeAtts, LookupsThatFindNothing) {
  CXML_TreeNode node;
  // Names and values alternate, and a null pointer ends the list, so no count is passed.
  const char* pairs[] = {"a", "12", "b", "x", nullptr};
  ASSERT_TRUE(node.SetAtts(pairs));
  ASSERT_EQ(2u, node.GetNumOfAtts());

  int i = -1;
  // An index past the end still succeeds: it reads the placeholder text, which holds no number and
  // therefore gives 0. A caller cannot detect a bad index from the return value here.
  EXPECT_TRUE(node.GetAttValue(5u, &i));  // out of range reads "ErrorStr"
  EXPECT_EQ(0, i);
  float f = -1;
  EXPECT_TRUE(node.GetAttValue(5u, &f));
  EXPECT_EQ(0.0f, f);
  EXPECT_EQ("ErrorStr", Str(node.GetAttValue(5u)));
  EXPECT_EQ(nullptr, node.GetAttName(5u).GetText());
  EXPECT_FALSE(node.GetAttValue(5u, static_cast<int*>(nullptr)));

  i = -1;
  // A missing name behaves differently from a bad index: the call fails and leaves the output as
  // it was, so a caller's default of -1 survives.
  EXPECT_FALSE(node.GetAttValue("missing", &i));
  EXPECT_EQ(-1, i);
  char* s = nullptr;
  EXPECT_FALSE(node.GetAttValue("missing", &s));
  EXPECT_EQ(nullptr, node.GetAttr("missing").GetText());
  // Compares addresses: a failed lookup by name returns a reference to the one shared null string,
  // not a new empty one.
  EXPECT_EQ(&gNullStr, &node.GetAttr("missing"));

  unsigned size = 0;
  EXPECT_TRUE(node.GetSizeOfAttName(1u, &size));
  EXPECT_EQ(1u, size);
  EXPECT_TRUE(node.GetSizeOfAttValue(0u, &size));
  EXPECT_EQ(2u, size);
  // Index 2 is one past the end of the two attributes. Unlike GetAttValue, the size queries report
  // a bad index as a failure. Sizes leave out the terminating null, so "12" counts 2.
  EXPECT_FALSE(node.GetSizeOfAttValue(2u, &size));
  EXPECT_FALSE(node.GetSizeOfAttName(0u, nullptr));
  EXPECT_TRUE(node.GetAttValue(0u, &i));
  EXPECT_EQ(12, i);
}

TEST(CXML_TreeNodeAtts, EmptyValueIsPresentNotMissing) {
  CXML_TreeNode node;
  ASSERT_TRUE(node.SetAtt("e", ""));
  ASSERT_NE(nullptr, node.GetAttr("e").GetText());
  EXPECT_EQ("", Str(node.GetAttr("e")));
  char* s = nullptr;
  ASSERT_TRUE(node.GetAttValue("e", &s));
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("", s);
}

TEST(CXML_TreeNodeAtts, SetAttsReplacesTheList) {
  CXML_TreeNode node;
  ASSERT_TRUE(node.SetAtt("old", "1"));
  std::vector<std::string> names;
  std::vector<const char*> pairs;
  for (int k = 0; k < 150; ++k) names.push_back("n" + std::to_string(k));
  // Runs only after names is complete, because pairs keeps pointers into those strings. Growing
  // the vector afterwards could move them and leave the pointers dangling.
  for (const std::string& n : names) {
    pairs.push_back(n.c_str());
    pairs.push_back(n.c_str());
  }
  pairs.push_back(nullptr);
  ASSERT_TRUE(node.SetAtts(pairs.data()));
  ASSERT_EQ(150u, node.GetNumOfAtts());
  EXPECT_EQ("n149", Str(node.GetAttValue(149u)));
  EXPECT_EQ(nullptr, node.GetAttr("old").GetText());
  ASSERT_TRUE(node.SetAtt("extra", "x"));  // grows past the list
  EXPECT_EQ(151u, node.GetNumOfAtts());
  EXPECT_TRUE(node.SetAtts(nullptr));
  EXPECT_EQ(0u, node.GetNumOfAtts());
  // Deleting from a list that is already empty counts as success.
  EXPECT_TRUE(node.DeleteAtts());
}

// ---- links ----

TEST_F(ThreeChildren, InsertNodePositions) {
  struct Case {
    unsigned position;
    unsigned expectedIndex;
    const char* order;
  };
  // A position beyond the number of siblings is not refused but appends: with three children both
  // 3 and 0xFFFFFFFF end up at index 3, and that index is what comes back through pos.
  const Case kCases[] = {
      {0, 0, "n,a,b,c,"}, {1, 1, "a,n,b,c,"}, {2, 2, "a,b,n,c,"}, {3, 3, "a,b,c,n,"}, {0xFFFFFFFFu, 3, "a,b,c,n,"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.position);
    // Allocated with new because DestroyNode below both unlinks and frees it. The parent is then
    // back to a, b, c for the next case.
    CXML_TreeNode* n = new CXML_TreeNode;
    ASSERT_TRUE(n->SetText("n", 0xFFFFFFFFu));
    unsigned pos = 99;
    ASSERT_EQ(n, n->InsertNode(&parent, &pos, c.position));
    EXPECT_EQ(c.expectedIndex, pos);
    EXPECT_EQ(c.expectedIndex, n->GetSiblingPosition());
    EXPECT_EQ(c.order, ChildNames(&parent));
    ExpectConsistent(&parent);
    EXPECT_TRUE(n->DestroyNode());
    EXPECT_EQ("a,b,c,", ChildNames(&parent));
  }
  // Without siblings, any position becomes 0. The inserted node lives on the stack, so it is taken
  // out again at the end, since a parent frees the children it still has.
  CXML_TreeNode empty;
  CXML_TreeNode n;
  unsigned pos = 99;
  ASSERT_EQ(&n, n.InsertNode(&empty, &pos, 7));
  EXPECT_EQ(0u, pos);
  EXPECT_TRUE(n.RemoveNode());
}

TEST_F(ThreeChildren, InsertNodeRefusals) {
  CXML_TreeNode loose;
  EXPECT_EQ(nullptr, loose.InsertNode(nullptr, nullptr, 0));
  // InsertNode does not move a node that is already linked; it has to be removed first, or moved
  // with CutPasteNode. A refusal returns null and changes no links.
  EXPECT_EQ(nullptr, a->InsertNode(b, nullptr, 0));  // already has a parent
  // Never below itself: that would cut the subtree off into a loop.
  CXML_TreeNode top;
  IXML_TreeNode* below = CXML_Tree::AddXMLChildNode(&top, "below", kXMLElementNode);
  EXPECT_EQ(nullptr, top.InsertNode(below, nullptr, 0));
  EXPECT_EQ(nullptr, top.InsertNode(&top, nullptr, 0));
  EXPECT_FALSE(a->CutPasteNode(a));
  EXPECT_FALSE(parent.CutPasteNode(a));
  EXPECT_EQ("a,b,c,", ChildNames(&parent));
  EXPECT_EQ(nullptr, CXML_Tree::AddXMLChildNode(nullptr, "x", kXMLElementNode));
  EXPECT_EQ(nullptr, CXML_Tree::AddXMLChildNode(&top, "", kXMLElementNode));
  EXPECT_EQ(nullptr, CXML_Tree::AddXMLChildNode(&top, nullptr, kXMLElementNode));
  EXPECT_EQ(nullptr, top.AddNode(nullptr, "x", 1, kXMLElementNode, nullptr, 0));
}

TEST_F(ThreeChildren, SwapWithSibling) {
  struct Case {
    int first, second;
    const char* order;
  };
  // Covers neighbours in both directions, the two ends with a node between them, and a node
  // swapped with itself. Neighbours are the delicate case, since each then points at the other,
  // and the last entry must leave the order alone.
  const Case kCases[] = {
      {0, 1, "b,a,c,"}, {1, 0, "b,a,c,"}, {0, 2, "c,b,a,"}, {2, 0, "c,b,a,"}, {1, 2, "a,c,b,"}, {1, 1, "a,b,c,"},
  };
  IXML_TreeNode* nodes[] = {a, b, c};
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::to_string(k.first) + "<->" + std::to_string(k.second));
    ASSERT_TRUE(nodes[k.first]->SwapWithSibling(nodes[k.second]));
    EXPECT_EQ(k.order, ChildNames(&parent));
    ExpectConsistent(&parent);
    // Back to a, b, c.
    ASSERT_TRUE(nodes[k.first]->SwapWithSibling(nodes[k.second]));
    EXPECT_EQ("a,b,c,", ChildNames(&parent));
  }
  CXML_TreeNode other;
  IXML_TreeNode* x = CXML_Tree::AddXMLChildNode(&other, "x", kXMLElementNode);
  // Both nodes need the same parent. A refused swap must leave both lists as they were, which the
  // last two checks confirm.
  EXPECT_FALSE(a->SwapWithSibling(x));
  EXPECT_FALSE(a->SwapWithSibling(nullptr));
  EXPECT_EQ("a,b,c,", ChildNames(&parent));
  EXPECT_EQ("x,", ChildNames(&other));
}

TEST_F(ThreeChildren, MovingAndRemoving) {
  // Returns false when there is nothing to do, because a is first already and c is last. False
  // here means that nothing moved, not that the list is damaged.
  EXPECT_FALSE(a->MakeFirstSibling());
  EXPECT_FALSE(c->MakeLastSibling());
  EXPECT_TRUE(c->MakeFirstSibling());
  EXPECT_EQ("c,a,b,", ChildNames(&parent));
  EXPECT_TRUE(c->MakeLastSibling());
  EXPECT_EQ("a,b,c,", ChildNames(&parent));
  EXPECT_EQ(a, c->GetFirstSiblingNode());
  EXPECT_EQ(c, a->GetLastSiblingNode());
  EXPECT_EQ(a, a->GetFirstSiblingNode());

  // b moves under c with its own child.
  IXML_TreeNode* bChild = CXML_Tree::AddXMLChildNode(b, "bb", kXMLElementNode);
  EXPECT_TRUE(b->CutPasteNode(c));
  EXPECT_EQ("a,c,", ChildNames(&parent));
  EXPECT_EQ(c, b->GetParentNode());
  EXPECT_EQ(b, bChild->GetParentNode());
  ExpectConsistent(&parent);

  // Removing keeps the subtree; the remover owns it.
  ASSERT_TRUE(c->RemoveNode());
  // Once c has no parent, both calls refuse. DestroyNode therefore frees nothing here, and the
  // delete below is the only release of c, together with b and bb under it.
  EXPECT_FALSE(c->RemoveNode());
  EXPECT_FALSE(c->DestroyNode());
  EXPECT_EQ("a,", ChildNames(&parent));
  EXPECT_EQ("b,", ChildNames(c));
  delete c;

  // Unlinks and frees a, so the fixture's pointer dangles afterwards. It was the last child, which
  // leaves the parent empty.
  EXPECT_TRUE(a->DestroyNode());
  EXPECT_EQ(nullptr, parent.GetFirstChildNode());
  EXPECT_EQ(0u, parent.GetNumChildren());
}

TEST(CXML_TreeNodeLinks, DeletingAChildLeavesTheTreeConsistent) {
  auto root = std::make_unique<CXML_TreeNode>();
  IXML_TreeNode* a = CXML_Tree::AddXMLChildNode(root.get(), "a", kXMLElementNode);
  IXML_TreeNode* b = CXML_Tree::AddXMLChildNode(root.get(), "b", kXMLElementNode);
  CXML_Tree::AddXMLChildNode(b, "b1", kXMLElementNode);
  CXML_Tree::AddXMLChildNode(root.get(), "c", kXMLElementNode);
  // Deleting a linked node directly is allowed: its destructor takes it out of the sibling list,
  // joins a and c, and frees b1 as well.
  delete b;
  EXPECT_EQ("a,c,", ChildNames(root.get()));
  ExpectConsistent(root.get());
  delete a;
  EXPECT_EQ("c,", ChildNames(root.get()));
  ExpectConsistent(root.get());

  // The constructor links the node as the last child of the given parent. The root then owns it,
  // so the test does not delete it.
  CXML_TreeNode* withParent = new CXML_TreeNode(root.get());
  EXPECT_TRUE(withParent->IsValid());
  EXPECT_EQ(withParent, root->GetFirstChildNode()->GetLastSiblingNode());
}

TEST(CXML_TreeNodeLinks, WalkingInDocumentOrder) {
  const char text[] = "<a><b><c/></b><d/></a>";
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML(text, sizeof text - 1, "doc", 1));
  IXML_TreeNode* doc = tree.Root()->GetFirstChildNode();
  std::string order;
  std::string depths;
  unsigned depth = 0;
  // Passing doc keeps the walk inside its subtree. The depth goes up by one on entering a child
  // and down on climbing back: a 0, b 1, c 2, d 1, which gives "0121".
  for (IXML_TreeNode* n = doc->GetFirstChildNode(); n != nullptr; n = n->GetNextNode(doc, &depth)) {
    order += Str(n->GetText());
    depths += std::to_string(depth);
  }
  EXPECT_EQ("abcd", order);
  EXPECT_EQ("0121", depths);

  IXML_TreeNode* d = CPB_FindNamedXMLNode(doc, "d");
  std::string back;
  // Walks the same order backwards but has no limit, so it climbs past the document node up to the
  // tree's own root.
  for (IXML_TreeNode* n = d; n != nullptr; n = n->GetPrevNode()) back += Str(n->GetText()) + ",";
  EXPECT_EQ("d,c,b,a,doc,rootOfAllTrees,", back);
  // The node after b is its first child c, whose parent is b again.
  EXPECT_EQ(Child(doc->GetFirstChildNode(), 0), CPB_FindNamedXMLNode(doc, "b")->GetNextNode(nullptr, nullptr)->GetParentNode());
}

// ---- searching ----

// The element search follows the same order but never stops at a text node
// that spells the name: the document's own name and content are not
// elements.
TEST(CXML_TreeSearch, ElementSearchSkipsTextNodes) {
  const char text[] = "<r><x>target</x><y><target v=\"1\"/></y><target v=\"2\"/></r>";
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML(text, sizeof text - 1, "target", 1));
  IXML_TreeNode* doc = tree.Root()->GetFirstChildNode();
  // The document was itself named "target", and this search matches nodes of any type, so it stops
  // at its starting point. The element search on the next line must pass over both that node and
  // the text inside x.
  EXPECT_EQ(doc, CPB_FindNamedXMLNode(doc, "target"));
  IXML_TreeNode* found = TR_XmlFindNamedNode(doc, "target");
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(kXMLElementNode, found->GetHandlerType());
  // The later sibling comes before the earlier sibling's child.
  EXPECT_EQ("2", Str(found->GetAttr("v")));
  // Starts at x, whose later siblings are searched before anything below them, so the answer is
  // again the element with v="2". The next check starts at the target inside y and gets "1",
  // because the start node itself can match.
  EXPECT_EQ("2", Str(TR_XmlFindNamedNode(Child(Child(doc, 0), 0), "target")->GetAttr("v")));
  EXPECT_EQ("1", Str(TR_XmlFindNamedNode(Child(Child(doc, 0), 1)->GetFirstChildNode(), "target")->GetAttr("v")));
  EXPECT_EQ(nullptr, TR_XmlFindNamedNode(doc, "missing"));
  EXPECT_EQ(nullptr, TR_XmlFindNamedNode(nullptr, "target"));
}

TEST(CXML_TreeSearch, LaterSiblingsBeforeOwnChildren) {
  CXML_TreeNode root;
  root.SetText("root", 0xFFFFFFFFu);
  IXML_TreeNode* a = CXML_Tree::AddXMLChildNode(&root, "A", kXMLElementNode);
  IXML_TreeNode* b = CXML_Tree::AddXMLChildNode(&root, "B", kXMLElementNode);
  CXML_Tree::AddXMLChildNode(a, "x", kXMLElementNode);
  IXML_TreeNode* bx = CXML_Tree::AddXMLChildNode(b, "x", kXMLElementNode);
  // From A the search goes on to its sibling B and through B's children before it returns to the
  // children of A, so the x under B is found although the other x comes first in the document.
  EXPECT_EQ(bx, CPB_FindNamedXMLNode(&root, "x"));
  EXPECT_EQ(&root, CPB_FindNamedXMLNode(&root, "root"));
  EXPECT_EQ(b, CPB_FindNamedXMLNode(a, "B"));  // the start's later siblings count
  EXPECT_EQ(nullptr, CPB_FindNamedXMLNode(&root, nullptr));
  EXPECT_EQ(nullptr, CPB_FindNamedXMLNode(nullptr, "x"));
}

TEST(CXML_TreeSearch, IteratorFindsKindAndName) {
  const char text[] = "<r><item/>item<g><item k=\"2\"/></g></r>";
  CXML_Tree tree;
  ASSERT_TRUE(tree.ParseXML(text, sizeof text - 1, "doc", 1));
  IXML_TreeNode* r = tree.Root()->GetFirstChildNode()->GetFirstChildNode();
  CXML_TreeIterator it(r);
  ASSERT_TRUE(it.SetTargetNameSpace("item"));
  // Both the type and the name must match. The text "item" and the element item are neighbours
  // under r, and the type decides which of them is found.
  ASSERT_TRUE(it.FindNextInTargetNameSpace(kXMLTextNode));
  EXPECT_EQ(Child(r, 1), it.GetCurrentNode());
  ASSERT_TRUE(it.FindNextInTargetNameSpace(kXMLElementNode));
  EXPECT_EQ(Child(r, 0), it.GetCurrentNode());
  // Every call starts from the first child again.
  ASSERT_TRUE(it.FindNextInTargetNameSpace(kXMLElementNode));
  EXPECT_EQ(Child(r, 0), it.GetCurrentNode());
  // No node of this type exists here. A failed search also clears the current node instead of
  // leaving the earlier match in place.
  EXPECT_FALSE(it.FindNextInTargetNameSpace(kXMLEndTagNode));
  EXPECT_EQ(nullptr, it.GetCurrentNode());

  // Only the start node's subtree is searched.
  CXML_TreeIterator inG(Child(r, 2));
  ASSERT_TRUE(inG.SetTargetNameSpace("item"));
  ASSERT_TRUE(inG.FindNextInTargetNameSpace(kXMLElementNode));
  EXPECT_EQ("2", Str(inG.GetCurrentNode()->GetAttr("k")));
  // The start node is named item itself, but only nodes below it are considered, and it has none.
  CXML_TreeIterator leaf(Child(r, 0));
  ASSERT_TRUE(leaf.SetTargetNameSpace("item"));
  EXPECT_FALSE(leaf.FindNextInTargetNameSpace(kXMLElementNode));
}

// ---- files ----

TEST(CXML_TreeFiles, ReadsXMLFiles) {
  // The caller owns the returned tree, and null means that the file could not be read as XML.
  std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(DataPath("sample.xml").c_str()));
  ASSERT_NE(nullptr, tree);
  IXML_TreeNode* doc = tree->Root()->GetFirstChildNode();
  EXPECT_NE(std::string::npos, Str(doc->GetText()).find("/xml/sample.xml"));
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>,scene,", ChildNames(doc));
  IXML_TreeNode* path = CPB_FindNamedXMLNode(tree->Root(), "path");
  ASSERT_NE(nullptr, path);
  EXPECT_EQ("C:/a ,&amp;, b/file.obj,", ChildNames(path));
  IXML_TreeNode* light = CPB_FindNamedXMLNode(tree->Root(), "light");
  float intensity = 0;
  ASSERT_TRUE(light->GetAttValue("intensity", &intensity));
  EXPECT_FLOAT_EQ(0.75f, intensity);
  EXPECT_EQ(4u, light->GetLine());
}

// A file from another tool: a byte-order mark, CR LF line ends and no line
// end after the last element. Each is tried alone on the plain text too;
// every form reads as the plain one, and is sniffed as XML by its
// declaration.
TEST(CXML_TreeFiles, ByteOrderMarkLineEndsAndNoFinalLineEndReadAsPlainText) {
  const std::string fixture = testsupport::ReadBytes(DataPath("bom_crlf_two_lights.xml"));
  ASSERT_EQ(0, fixture.compare(0, 3, "\xEF\xBB\xBF"));
  const std::vector<testsupport::TextForm> kCases = testsupport::TextFormsOf(fixture);
  // The ending is not ".xml", so the name gives no hint and each variant has to be recognised by
  // its declaration.
  const std::string path = std::string(::testing::TempDir()) + "/two_lights.dat";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      // Lives in a block of its own so that the file is closed, and its buffered bytes written
      // out, before it is read back below.
      std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "wb"), fclose);
      ASSERT_NE(nullptr, f);
      ASSERT_EQ(c.text.size(), fwrite(c.text.data(), 1, c.text.size(), f.get()));
    }
    CPB_FileSpec file(path.c_str(), false);
    EXPECT_TRUE(IsAXMLFile(file));
    std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(path.c_str()));
    ASSERT_NE(nullptr, tree);
    IXML_TreeNode* doc = tree->Root()->GetFirstChildNode();
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>,scene,", ChildNames(doc));
    IXML_TreeNode* scene = CPB_FindNamedXMLNode(tree->Root(), "scene");
    ASSERT_NE(nullptr, scene);
    EXPECT_EQ("pair", Str(scene->GetAttr("name")));
    ASSERT_EQ("light,light,", ChildNames(scene));
    EXPECT_EQ("key", Str(Child(scene, 0)->GetAttr("name")));
    EXPECT_EQ("0.75", Str(Child(scene, 0)->GetAttr("intensity")));
    EXPECT_EQ("fill", Str(Child(scene, 1)->GetAttr("name")));
    EXPECT_EQ("0.25", Str(Child(scene, 1)->GetAttr("intensity")));
    // Line numbers must be the same in every form: neither the byte-order mark nor CR LF in place
    // of LF may shift them.
    EXPECT_EQ(2u, scene->GetLine());
    EXPECT_EQ(4u, Child(scene, 1)->GetLine());
  }
  remove(path.c_str());
}

TEST(CXML_TreeFiles, AcceptsByNameOrDeclaration) {
  struct Case {
    const char* file;
    bool tree;
  };
  const Case kCases[] = {
      {"declared.dat", true},    // no ".xml", but a declaration
      {"spacedecl.dat", false},  // sniffed as XML, but a declaration must come first
      {"mixedcase.dat", false},  // "<?XmL" is neither case
      {"empty.xml", false},
      {"malformed.xml", false},
      {"missing.xml", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(DataPath(c.file).c_str()));
    EXPECT_EQ(c.tree, tree != nullptr);
  }
  EXPECT_EQ(nullptr, CPB_ReadXMLFile(nullptr));
  // Reading never creates the file it looks for.
  struct stat st;
  // Relies on missing.xml never being added to the test data; it would also fail if the earlier
  // attempt to read that file had created it.
  EXPECT_NE(0, stat(DataPath("missing.xml").c_str(), &st));
}

TEST(CXML_TreeFiles, SniffsTheDeclaration) {
  CPB_FileSpec declared(DataPath("declared.dat").c_str(), false);
  EXPECT_TRUE(IsAXMLFile(declared));
  // Recognising a file and reading it are separate decisions: this one is sniffed as XML here, yet
  // the test above expects CPB_ReadXMLFile to return no tree for it.
  CPB_FileSpec spaced(DataPath("spacedecl.dat").c_str(), false);
  EXPECT_TRUE(IsAXMLFile(spaced));
  CPB_FileSpec mixed(DataPath("mixedcase.dat").c_str(), false);
  EXPECT_FALSE(IsAXMLFile(mixed));
  CPB_FileSpec sample(DataPath("sample.xml").c_str(), false);
  EXPECT_TRUE(IsAXMLFile(sample));
  CPB_FileSpec empty(DataPath("empty.xml").c_str(), false);
  EXPECT_FALSE(IsAXMLFile(empty));
  CPB_FileSpec invalid;
  // Clears the specification so that it names no file; the check must then answer false.
  invalid.ZeroInternals();
  EXPECT_FALSE(IsAXMLFile(invalid));
}

}  // namespace
