/*
 * Saves XML trees in the layouts picked by a format number and compares the written bytes exactly.
 * Trees are either built node by node under the root or parsed from text; Saved then turns the
 * output array into a string, and several tests parse that string again to show that names and
 * values survive. Built trees are saved from their root, parsed ones from the document node that
 * ParseDoc returns. The file tests do the same through a temporary folder and also check that a
 * failed save leaves the old file as it was.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "CPB_FileSpec.h"
#include "CXML_Tree.h"
#include "CXML_Writer.h"
#include "TempFolder.h"

namespace {

// Layouts 0 and 3 put this in front unless the document brings its own declaration; layouts 4 and
// 5 leave it out.
const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
// The pair of lines that fences nodes added by the program among parsed ones. They are compared
// byte for byte, including the CR LF.
const char kBegin[] = "<!-- BEGIN This Section added by Brennholt (BRH) -->\r\n";
const char kEnd[] = "<!-- END This Section added by Brennholt (BRH) -->\r\n";

// A CXPString without text returns a null pointer, from which a std::string must not be built.
std::string Str(const CXPString& s) { return s.GetText() != nullptr ? s.GetText() : ""; }
// The count gives the length, since the array holds bytes without a terminator.
std::string Out(const pb::TAry<char>& a) { return a.Count() > 0 ? std::string(a.Data(), a.Count()) : std::string(); }

// For saves that must succeed. A failure is recorded but the test goes on, so tests that expect
// false call Save directly.
std::string Saved(CXML_Tree& tree, IXML_TreeNode* start, unsigned format) {
  pb::TAry<char> out;
  EXPECT_TRUE(tree.Save(start, format, out));
  return Out(out);
}

// The text a parsed run of raw pieces stands for.
std::string Decode(const std::string& raw) {
  // Text content comes back from the parser with its references unresolved, so this resolves them.
  // It expects escaped text, where each '&' begins a reference that ends in ';'.
  std::string s;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      s += raw[i];
      continue;
    }
    // In "a&lt;b" the '&' is at 1 and the ';' at 4, so ref is the two characters between them,
    // "lt".
    const size_t semi = raw.find(';', i);
    const std::string ref = raw.substr(i + 1, semi - i - 1);
    // Numeric references are read as decimal: "#13" gives a carriage return. An unknown name adds
    // nothing.
    if (ref == "amp") s += '&';
    else if (ref == "lt") s += '<';
    else if (ref == "gt") s += '>';
    else if (ref == "quot") s += '"';
    else if (ref == "apos") s += '\'';
    else if (ref[0] == '#') s += static_cast<char>(std::strtol(ref.c_str() + 1, nullptr, 10));
    // The loop's own increment then steps over the semicolon.
    i = semi;
  }
  return s;
}

// One text can arrive as several sibling pieces, so they are joined before Decode sees them. Goes
// one level deep; grandchildren are not visited.
std::string JoinedText(IXML_TreeNode* parent) {
  std::string s;
  for (IXML_TreeNode* c = parent->GetFirstChildNode(); c != nullptr; c = c->GetNextSiblingNode())
    s += Str(c->GetText());
  return s;
}

// Q (Version from the float 1.0) > E (A = x) > F, all added by the program.
struct BuiltTree : ::testing::Test {
  CXML_Tree tree;
  // A failed ASSERT here keeps the test body from running on a half-built tree.
  void SetUp() override {
    IXML_TreeNode* q = CXML_Tree::AddXMLChildNode(tree.Root(), "Q", kXMLElementNode);
    ASSERT_NE(nullptr, q);
    // The float has to be stored as "1", without decimals; the expected layouts below depend on
    // it.
    ASSERT_TRUE(q->SetAtt("Version", 1.0f));
    IXML_TreeNode* e = CXML_Tree::AddXMLChildNode(q, "E", kXMLElementNode);
    ASSERT_TRUE(e->SetAtt("A", "x"));
    ASSERT_NE(nullptr, CXML_Tree::AddXMLChildNode(e, "F", kXMLElementNode));
  }
};

// With stripMode 0 the white space between tags stays in the tree as text pieces; with 1 it is
// dropped.
IXML_TreeNode* ParseDoc(CXML_Tree& tree, const char* text, unsigned stripMode) {
  EXPECT_TRUE(tree.ParseXML(text, static_cast<unsigned>(std::strlen(text)), "doc", stripMode));
  // The parsed document is taken to be the last child of the root, so the loop walks to the end.
  // Returns null when the root has no children.
  IXML_TreeNode* doc = tree.Root()->GetFirstChildNode();
  while (doc != nullptr && doc->GetNextSiblingNode() != nullptr) doc = doc->GetNextSiblingNode();
  return doc;
}

// ---- layouts ----

TEST_F(BuiltTree, CompactWithHeader) {
  // Nodes added by the program bring their own tabs and line breaks, which is why even the compact
  // layout is indented here. An attribute is followed by a blank, also right before the '>'.
  const std::string body = "<Q Version=\"1\" >\r\n\t<E A=\"x\" >\r\n\t\t<F/>\r\n\t</E>\r\n</Q>\r\n";
  EXPECT_EQ(kHeader + body, Saved(tree, tree.Root(), 0));
  // Nodes that indent themselves look the same in the indented layout.
  EXPECT_EQ(kHeader + body, Saved(tree, tree.Root(), 3));
  // 6 and 77 give the same text as 3.
  EXPECT_EQ(kHeader + body, Saved(tree, tree.Root(), 6));
  EXPECT_EQ(kHeader + body, Saved(tree, tree.Root(), 77));
  // Layout 4 is the indented text without the header.
  EXPECT_EQ(body, Saved(tree, tree.Root(), 4));
}

TEST_F(BuiltTree, AttributesAsChildElements) {
  // In layout 5 each attribute becomes a child element placed directly behind the opening tag,
  // ahead of the real children.
  EXPECT_EQ("<Q><Version>1</Version>\r\n\t<E><A>x</A>\r\n\t\t<F/>\r\n\t</E>\r\n</Q>\r\n", Saved(tree, tree.Root(), 5));
  // A childless element with attributes is closed on the spot.
  IXML_TreeNode* f = CPB_FindNamedXMLNode(tree.Root(), "F");
  // F changes from "<F/>" to an open and close pair around k, and the tab of "</E>" follows with
  // no line break between. The value is escaped as element text too.
  ASSERT_TRUE(f->SetAtt("k", "a<b"));
  EXPECT_NE(std::string::npos, Saved(tree, tree.Root(), 5).find("\t\t<F><k>a&lt;b</k></F>\t</E>"));
}

TEST_F(BuiltTree, Outlines) {
  // An outline has one line per node, without tags. The start node and its direct children stand
  // at the margin; tabs begin one level further down, so F gets two.
  EXPECT_EQ("rootOfAllTrees\r\nQ Version=\"1\" \r\n\tE A=\"x\" \r\n\t\tF\r\n", Saved(tree, tree.Root(), 1));
  EXPECT_EQ("rootOfAllTrees\r\nQ Version=\"1\" \r\n\tE A=\"x\" \r\n\t\tF\r\n", Saved(tree, tree.Root(), 2));
  // The start line's break is left out when the output already ends in one.
  pb::TAry<char> out;
  ASSERT_TRUE(Append(out, "x\n", 2));
  // Started at E, this writes the child on the same line as its parent. It appends, so the "x"
  // already in the array stays in front.
  ASSERT_TRUE(SpewAndWSStripWithTabs(CPB_FindNamedXMLNode(tree.Root(), "E"), out));
  EXPECT_EQ("x\nE A=\"x\" F\r\n", Out(out));
}

TEST(CXML_Writer, OutlineWithoutWhiteSpacePieces) {
  CXML_Tree tree;
  // Mode 0 keeps the line break between the two tags as a text node of its own.
  IXML_TreeNode* doc = ParseDoc(tree, "<a x=\"1\">\n<b/></a>", 0);
  // Layout 1 gives that text node a line: a tab, the break itself, then CR LF. Layout 2 passes
  // over it.
  EXPECT_EQ("doc\r\na x=\"1\" \r\n\t\n\r\n\tb\r\n", Saved(tree, doc, 1));
  EXPECT_EQ("doc\r\na x=\"1\" \r\n\tb\r\n", Saved(tree, doc, 2));
}

TEST(CXML_Writer, ParsedDocumentIsWrittenAsItWasRead) {
  CXML_Tree tree;
  IXML_TreeNode* doc = ParseDoc(tree, "<?xml version=\"1.0\"?>\n<a x=\"1\">\n\t<b/>text</a>\n", 1);
  // Mode 1 has dropped the breaks and tabs between the tags, and parsed nodes do not indent
  // themselves, so it all runs together. The document's own declaration stands in place of the
  // header.
  EXPECT_EQ("<?xml version=\"1.0\"?><a x=\"1\" ><b/>text</a>", Saved(tree, doc, 0));

  CXML_Tree noDecl;
  IXML_TreeNode* doc2 = ParseDoc(noDecl, "<a x=\"1\"><b/>text</a>", 1);
  EXPECT_EQ(std::string(kHeader) + "<a x=\"1\" ><b/>text</a>", Saved(noDecl, doc2, 0));
  // Indented: parsed nodes indent by level, an empty element is followed by
  // an empty line.
  EXPECT_EQ(std::string(kHeader) + "<a x=\"1\" >\r\n\t<b/>\r\n\r\n\ttext\r\n</a>\r\n", Saved(noDecl, doc2, 3));
}

// A parsed document keeps its own declaration as its first line, whatever
// its form, and what is written reads back: a header in front of it would
// make a second declaration, which every reader refuses.
TEST(CXML_Writer, ParsedDeclarationOfAnyFormIsTheOnlyOne) {
  // The forms differ in quotes, spacing, encoding and extra attributes, so comparing with one
  // fixed declaration text would not recognise them.
  const char* const declarations[] = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
      "<?xml version='1.0' encoding='UTF-8'?>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
      "<?xml  version=\"1.0\"  ?>",
      "<?xml\tversion=\"1.0\"?>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      "<?xml version=\"1.0\"?>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
  };
  for (const char* decl : declarations) {
    // The "&amp;" in the name shows whether a parsed value is escaped a second time on the way
    // out.
    const std::string text = std::string(decl) + "\n<Queue v=\"2\">\n\t<Job name=\"a&amp;b\"/>\n\t<Frame n=\"7\"/>\n</Queue>\n";
    // These are the two layouts that would otherwise begin with the header.
    for (unsigned format : {0u, 3u}) {
      SCOPED_TRACE(std::string(decl) + " format " + std::to_string(format));
      CXML_Tree tree;
      IXML_TreeNode* doc = ParseDoc(tree, text.c_str(), 1);
      ASSERT_NE(nullptr, doc);
      // A program-made element among the parsed ones changes nothing here.
      IXML_TreeNode* queue = CPB_FindNamedXMLNode(doc, "Queue");
      ASSERT_NE(nullptr, queue);
      ASSERT_NE(nullptr, CXML_Tree::AddXMLChildNode(queue, "Added", kXMLElementNode));
      const std::string saved = Saved(tree, doc, format);
      // The declaration must come first and unchanged, byte for byte, single quotes and tabs
      // included.
      EXPECT_EQ(0u, saved.find(decl)) << saved;
      // The search starts at 1 so that the declaration at 0 is not found again.
      EXPECT_EQ(std::string::npos, saved.find("<?xml", 1)) << saved;

      CXML_Tree again;
      ASSERT_TRUE(again.ParseXML(saved.c_str(), static_cast<unsigned>(saved.size()), "again", 1)) << saved;
      IXML_TreeNode* job = CPB_FindNamedXMLNode(again.Root(), "Job");
      IXML_TreeNode* frame = CPB_FindNamedXMLNode(again.Root(), "Frame");
      ASSERT_NE(nullptr, job);
      ASSERT_NE(nullptr, frame);
      char* name = nullptr;
      // Attribute values are handed out with their references resolved, unlike text content.
      ASSERT_TRUE(job->GetAttValue("name", &name));
      EXPECT_STREQ("a&b", name);
      int n = 0;
      EXPECT_TRUE(frame->GetAttValue("n", &n));
      EXPECT_EQ(7, n);
      // The fence around the added element consists of comments, so it does not hide the element
      // from the parser.
      EXPECT_NE(nullptr, CPB_FindNamedXMLNode(again.Root(), "Added"));
    }
  }
  // A processing instruction whose name only begins with xml is no
  // declaration: the header still goes first.
  CXML_Tree pi;
  // Looking at the first five characters is not enough to tell a declaration; what follows "<?xml"
  // decides.
  IXML_TreeNode* doc = ParseDoc(pi, "<?xml-stylesheet href=\"s.css\"?><a/>", 1);
  const std::string saved = Saved(pi, doc, 0);
  EXPECT_EQ(std::string(kHeader) + "<?xml-stylesheet href=\"s.css\"?><a/>", saved);
  CXML_Tree again;
  EXPECT_TRUE(again.ParseXML(saved.c_str(), static_cast<unsigned>(saved.size()), "again", 1));
}

TEST(CXML_Writer, IndentedLayoutSkipsWhiteSpacePieces) {
  CXML_Tree tree;
  // Two pieces between the tags are pure white space; "  lead" merely begins with it.
  IXML_TreeNode* doc = ParseDoc(tree, "<r>\n  <e>  lead</e>\n</r>", 0);
  // The pure pieces go and new indentation takes their place, but "lead" keeps its own two blanks
  // behind the two tabs.
  EXPECT_EQ(std::string(kHeader) + "<r>\r\n\t<e>\r\n\t\t  lead\r\n\t</e>\r\n</r>\r\n", Saved(tree, doc, 3));
  // The compact layout keeps every piece.
  EXPECT_EQ(std::string(kHeader) + "<r>\n  <e>  lead</e>\n</r>", Saved(tree, doc, 0));
}

TEST(CXML_Writer, AddedNodesAreFenced) {
  CXML_Tree tree;
  IXML_TreeNode* doc = ParseDoc(tree, "<r><p1/><p2/></r>", 1);
  IXML_TreeNode* r = doc->GetFirstChildNode();
  unsigned pos = 0;
  // pos goes in as 0 and comes back as 1, the new node's place between p1 and p2 counted from 0.
  // The 3 is the length of "new".
  ASSERT_NE(nullptr, r->AddNode(r, "new", 3, kXMLElementNode, &pos, 1));
  EXPECT_EQ(1u, pos);
  // The fence opens before the first added node and closes before the next parsed one. Inside it
  // the added node has its own tab and line break, which its parsed neighbours lack.
  EXPECT_EQ(std::string(kHeader) + "<r><p1/>" + kBegin + "\t<new/>\r\n" + kEnd + "<p2/></r>", Saved(tree, doc, 0));

  // Added last under a parsed parent: the run ends with the parent.
  CXML_Tree tree2;
  IXML_TreeNode* doc2 = ParseDoc(tree2, "<r><p1/></r>", 1);
  IXML_TreeNode* r2 = doc2->GetFirstChildNode();
  ASSERT_NE(nullptr, CXML_Tree::AddXMLChildNode(r2, "n", kXMLElementNode));
  // No parsed sibling follows to close the fence, so the closing line has to come before "</r>".
  EXPECT_EQ(std::string(kHeader) + "<r><p1/>" + kBegin + "\t<n/>\r\n" + kEnd + "</r>", Saved(tree2, doc2, 0));
}

TEST(CXML_Writer, StartWithoutChildrenWritesNothing) {
  CXML_Tree tree;
  // The outline layouts 1 and 2 are not covered here.
  for (unsigned format : {0u, 3u, 4u, 5u, 6u}) {
    pb::TAry<char> out;
    EXPECT_FALSE(tree.Save(tree.Root(), format, out));
    EXPECT_EQ(0, out.Count());
  }
  pb::TAry<char> out;
  // A null start node is answered with false as well.
  EXPECT_FALSE(SpewOutput(nullptr, out, 0, 0, 0));
}

// ---- escaping ----

TEST(CXML_Writer, AttributeValuesAreEscapedOnce) {
  CXML_Tree tree;
  IXML_TreeNode* e = CXML_Tree::AddXMLChildNode(tree.Root(), "e", kXMLElementNode);
  ASSERT_TRUE(e->SetAtt("q", "say \"hi\" it's"));
  ASSERT_TRUE(e->SetAtt("amp", "a & b"));
  ASSERT_TRUE(e->SetAtt("lt", "<x>"));
  ASSERT_TRUE(e->SetAtt("empty", ""));
  // The double blanks are expected: one follows each value and another leads the next attribute.
  // Both kinds of quote are escaped although the value stands in double quotes.
  EXPECT_EQ(std::string(kHeader) +
                "<e q=\"say &quot;hi&quot; it&apos;s\"  amp=\"a &amp; b\"  lt=\"&lt;x&gt;\"  empty=\"\" />\r\n",
            Saved(tree, tree.Root(), 0));

  CXML_Tree parsed;
  IXML_TreeNode* doc = ParseDoc(parsed, "<e v=\"a &amp; b\"/>", 1);
  // The "&amp;" read from the source must not turn into "&amp;amp;".
  EXPECT_EQ(std::string(kHeader) + "<e v=\"a &amp; b\" />", Saved(parsed, doc, 0));
}

// Whatever text a program stores, saving and reading back gives it again.
TEST(CXML_Writer, SpecialTextsSurviveARoundTrip) {
  // Some texts look like references or comments themselves and must come back literally: "&#65;"
  // must not become "A". Tabs and line breaks matter because XML readers may normalise them when
  // they stand unescaped.
  const char* const kTexts[] = {
      "plain",         "a & b",       "<tag>",          "x > y",      "say \"hi\"",   "it's",
      "&amp; literal", "&#65;",       "&lt;&gt;",       "tab\there",  "line\nbreak",  "cr\rret",
      "  padded  ",    "\xC3\xBC \xE2\x9C\x93", "]]>",  "<!-- no -->", "&",            "a&&b;c",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    CXML_Tree tree;
    IXML_TreeNode* e = CXML_Tree::AddXMLChildNode(tree.Root(), "e", kXMLElementNode);
    ASSERT_TRUE(e->SetAtt("v", text));
    IXML_TreeNode* t = CXML_Tree::AddXMLChildNode(tree.Root(), "t", kXMLElementNode);
    t->SetAutoTab(0);  // the text runs straight up to the tags around it
    t->SetAutoCR(0);
    IXML_TreeNode* content = CXML_Tree::AddXMLChildNode(t, text, kXMLTextNode);
    ASSERT_NE(nullptr, content);
    // Left on, the text node's own tab and line break would be read back as part of the text.
    content->SetAutoTab(0);
    content->SetAutoCR(0);
    // Two top-level elements need a common parent to be a document.
    IXML_TreeNode* wrap = CXML_Tree::AddXMLChildNode(tree.Root(), "w", kXMLElementNode);
    // Moving both under w leaves it as the single top-level element.
    ASSERT_TRUE(e->CutPasteNode(wrap));
    ASSERT_TRUE(t->CutPasteNode(wrap));

    const std::string saved = Saved(tree, tree.Root(), 0);
    CXML_Tree back;
    // Mode 0 keeps white space, so "  padded  " can be compared exactly.
    ASSERT_TRUE(back.ParseXML(saved.c_str(), static_cast<unsigned>(saved.size()), "back", 0)) << saved;
    IXML_TreeNode* e2 = CPB_FindNamedXMLNode(back.Root(), "e");
    ASSERT_NE(nullptr, e2);
    char* value = nullptr;
    ASSERT_TRUE(e2->GetAttValue("v", &value));
    EXPECT_STREQ(text, value);
    IXML_TreeNode* t2 = CPB_FindNamedXMLNode(back.Root(), "t");
    ASSERT_NE(nullptr, t2);
    // The attribute above came back resolved; the text pieces are still raw and need Decode.
    EXPECT_EQ(text, Decode(JoinedText(t2)));
  }
}

// Control characters that no XML 1.0 document may hold (not even as
// references) must not make the saved document unreadable; each one is
// written as the replacement character, and the rest of the text stays.
TEST(CXML_Writer, ForbiddenControlCharactersKeepTheDocumentReadable) {
  // EF BF BD is the replacement character U+FFFD in UTF-8, one for each control character. The
  // literal "a\x01" "b" is split because \x takes as many hex digits as follow and would swallow
  // the b.
  const struct {
    const char* text;
    const char* readBack;
  } kCases[] = {
      {"a\x01" "b", "a\xEF\xBF\xBD" "b"},
      {"\x08", "\xEF\xBF\xBD"},
      {"v\x0B\x0C" "w", "v\xEF\xBF\xBD\xEF\xBF\xBD" "w"},
      {"\x1F<&\x0E", "\xEF\xBF\xBD<&\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Layout 5 writes the attribute as element text, so the same value passes through both ways of
    // writing it.
    for (unsigned format : {0u, 5u}) {
      SCOPED_TRACE(format);
      CXML_Tree tree;
      IXML_TreeNode* wrap = CXML_Tree::AddXMLChildNode(tree.Root(), "w", kXMLElementNode);
      IXML_TreeNode* e = CXML_Tree::AddXMLChildNode(wrap, "e", kXMLElementNode);
      ASSERT_TRUE(e->SetAtt("v", c.text));
      IXML_TreeNode* t = CXML_Tree::AddXMLChildNode(wrap, "t", kXMLElementNode);
      t->SetAutoTab(0);
      t->SetAutoCR(0);
      IXML_TreeNode* content = CXML_Tree::AddXMLChildNode(t, c.text, kXMLTextNode);
      content->SetAutoTab(0);
      content->SetAutoCR(0);

      const std::string saved = Saved(tree, tree.Root(), format);
      CXML_Tree back;
      ASSERT_TRUE(back.ParseXML(saved.c_str(), static_cast<unsigned>(saved.size()), "back", 0)) << saved;
      IXML_TreeNode* e2 = CPB_FindNamedXMLNode(back.Root(), "e");
      ASSERT_NE(nullptr, e2);
      if (format == 0) {
        char* value = nullptr;
        ASSERT_TRUE(e2->GetAttValue("v", &value));
        EXPECT_STREQ(c.readBack, value);
      } else {
        // In layout 5 v is a child element of e, so its value is read as text and still has to be
        // decoded.
        EXPECT_EQ(c.readBack, Decode(JoinedText(CPB_FindNamedXMLNode(e2, "v"))));
      }
      IXML_TreeNode* t2 = CPB_FindNamedXMLNode(back.Root(), "t");
      ASSERT_NE(nullptr, t2);
      EXPECT_EQ(c.readBack, Decode(JoinedText(t2)));
    }
  }
}

// ---- growable array ----

TEST(CXML_Writer, ByteArrayGrowth) {
  pb::TAry<char> out;
  ASSERT_TRUE(Append(out, "abc", 3));
  EXPECT_EQ(3, out.Capacity());
  ASSERT_TRUE(Append(out, 'd'));
  EXPECT_EQ(6, out.Capacity());  // twice the capacity
  // 4 bytes held plus 16 new ones make 20, which is more than twice the capacity of 6.
  ASSERT_TRUE(Append(out, "0123456789abcdef", 16));
  EXPECT_EQ(20, out.Capacity());  // or what is needed, when that is more
  EXPECT_EQ("abcd0123456789abcdef", Out(out));
  CXPString empty;
  // A string without text adds nothing and still counts as success. A null pointer is accepted
  // with length 0 but refused with a length, and the refusal leaves the array unchanged.
  EXPECT_TRUE(Append(out, empty));
  EXPECT_TRUE(Append(out, nullptr, 0));
  EXPECT_FALSE(Append(out, nullptr, 1));
  EXPECT_EQ(20, out.Count());
}

// ---- files ----

class CXML_WriterFiles : public ::testing::Test {
 protected:
  // Without the folder the test stops here and its body does not run.
  void SetUp() override {
    ASSERT_TRUE(mFolder.Ok());
    mDir = mFolder.Path();
  }
  std::string P(const std::string& name) const { return mFolder.File(name); }
  void WriteFile(const std::string& name, const std::string& data) const { mFolder.WriteFile(name, data); }
  std::string ReadFile(const std::string& name) const { return mFolder.ReadFile(name); }
  // Lets a test notice a temporary file that a save has left next to its target.
  int CountEntries() const { return mFolder.CountEntries(); }

  testsupport::TempFolder mFolder{"xmlsave"};
  std::string mDir;
};

TEST_F(CXML_WriterFiles, SavesAndReadsBack) {
  CXML_Tree tree;
  IXML_TreeNode* q = CXML_Tree::AddXMLChildNode(tree.Root(), "queue", kXMLElementNode);
  ASSERT_TRUE(q->SetAtt("path", "/a & b/<c>.obj"));
  ASSERT_TRUE(q->SetAtt("scale", 0.25f));
  // An existing, longer file is replaced entirely.
  WriteFile("state.xml", std::string(4000, 'z'));
  CPB_FileSpec spec(P("state.xml").c_str(), true);
  // Were the old file just overwritten from the start, the rest of its 4000 bytes would follow the
  // new text.
  ASSERT_TRUE(tree.Save(&spec, tree.Root(), 0));
  EXPECT_EQ(Saved(tree, tree.Root(), 0), ReadFile("state.xml"));
  EXPECT_EQ(1, CountEntries());

  // The caller owns the tree that is read, so it goes into a unique_ptr.
  std::unique_ptr<CXML_Tree> back(CPB_ReadXMLFile(P("state.xml").c_str()));
  ASSERT_NE(nullptr, back);
  IXML_TreeNode* q2 = CPB_FindNamedXMLNode(back->Root(), "queue");
  ASSERT_NE(nullptr, q2);
  char* path = nullptr;
  ASSERT_TRUE(q2->GetAttValue("path", &path));
  EXPECT_STREQ("/a & b/<c>.obj", path);
  float scale = 0;
  ASSERT_TRUE(q2->GetAttValue("scale", &scale));
  EXPECT_FLOAT_EQ(0.25f, scale);

  // A new file, named with the create flag.
  CPB_FileSpec fresh(P("new.xml").c_str(), true);
  ASSERT_TRUE(tree.Save(&fresh, tree.Root(), 4));
  // Layout 4 equals layout 3 without the header, so cutting off the header's length gives the
  // expected text.
  EXPECT_EQ(Saved(tree, tree.Root(), 3).substr(std::strlen(kHeader)), ReadFile("new.xml"));
}

TEST_F(CXML_WriterFiles, FailedWriteKeepsTheOldFile) {
  CXML_Tree tree;
  IXML_TreeNode* q = CXML_Tree::AddXMLChildNode(tree.Root(), "queue", kXMLElementNode);
  // Makes the output far longer than the 64 bytes allowed below.
  ASSERT_TRUE(q->SetAtt("long", std::string(2000, 'x').c_str()));
  const std::string old = "<old keep=\"yes\"/>";
  WriteFile("prefs.xml", old);
  CPB_FileSpec spec(P("prefs.xml").c_str(), true);

  // No file may grow beyond 64 bytes: the new text cannot be written whole.
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit small = saved;
  // Lowering just the soft limit lets the process raise it again afterwards without special
  // rights.
  small.rlim_cur = 64;
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with an error that Save can report.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  // The result is kept and checked later: the limit applies to the whole process and has to be
  // lifted before test output or other files are written.
  const bool ok = tree.Save(&spec, tree.Root(), 0);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(old, ReadFile("prefs.xml"));
  EXPECT_EQ(1, CountEntries());  // no temporary file left behind
}

TEST_F(CXML_WriterFiles, NothingToWriteKeepsTheOldFile) {
  CXML_Tree empty;
  WriteFile("prefs.xml", "<old/>");
  CPB_FileSpec spec(P("prefs.xml").c_str(), true);
  // A root without children has nothing to save, and the file must not be emptied in finding that
  // out.
  EXPECT_FALSE(empty.Save(&spec, empty.Root(), 0));
  EXPECT_EQ("<old/>", ReadFile("prefs.xml"));

  CXML_Tree tree;
  CXML_Tree::AddXMLChildNode(tree.Root(), "a", kXMLElementNode);
  // The create flag does not make missing folders, so this save has to fail.
  CPB_FileSpec nowhere(P("missing/folder/x.xml").c_str(), true);
  EXPECT_FALSE(tree.Save(&nowhere, tree.Root(), 0));
  EXPECT_FALSE(tree.Save(nullptr, tree.Root(), 0));
  EXPECT_EQ(1, CountEntries());
}

}  // namespace
