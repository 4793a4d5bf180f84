#pragma once

#include "CXML_TreeNode.h"
#include "CXPString.h"
#include "TAry.h"

class CPB_FileSpec;
struct XML_ParserStruct;

// An XML document tree. Callers in other programs use it only through these
// virtual operations, so their order is fixed.
class IXML_Tree {
 public:
  virtual ~IXML_Tree() {}
  virtual bool IsValid() const = 0;
  virtual IXML_TreeNode* Root() const = 0;
  virtual bool ParseXML(const char* text, unsigned length, const char* documentName, unsigned stripMode) = 0;
  virtual bool Save(CPB_FileSpec* spec, IXML_TreeNode* start, unsigned format) = 0;
};

// The tree: a root node ("rootOfAllTrees", kind 0) under which every parse
// adds one document node. Everything that is not an element is kept as raw
// text nodes in document order, so a document read, changed in a few places
// and written again keeps its own text.
class CXML_Tree : public IXML_Tree {
 public:
  CXML_Tree();
  ~CXML_Tree() override;
  CXML_Tree(const CXML_Tree&) = delete;
  CXML_Tree& operator=(const CXML_Tree&) = delete;

  bool IsValid() const override { return fValid != 0; }
  IXML_TreeNode* Root() const override { return fRoot; }

  // Parses text (up to length bytes, ending early at a NUL) into a new
  // document node named documentName, appended under the root. stripMode 1
  // drops the pieces of content that are nothing but white space (line
  // breaks and indentation between elements); any other value keeps them.
  // False on a parse error; what was built up to it stays in the tree.
  bool ParseXML(const char* text, unsigned length, const char* documentName, unsigned stripMode) override;

  // Writes the subtree below start (not start itself) as text in the given
  // format into the file named by spec. The old file is replaced only once
  // the whole new text is safely on disk; on any failure it is left as it was
  // and the result is false.
  bool Save(CPB_FileSpec* spec, IXML_TreeNode* start, unsigned format) override;
  // Appends the text for format to out.
  bool Save(IXML_TreeNode* start, unsigned format, pb::TAry<char>& out);

  // Appends a node (auto indent and auto line break set) as parent's last
  // child and returns parent's last child; null for a null parent or an empty
  // or null name.
  static IXML_TreeNode* AddXMLChildNode(IXML_TreeNode* parent, const char* name, unsigned handlerType);

 private:
  void ReleaseParser();

  CXML_TreeNode* fRoot;
  XML_ParserStruct* fParser;
  unsigned char fValid;
};

// Walks a subtree for nodes of one kind with a given text.
class CXML_TreeIterator {
 public:
  explicit CXML_TreeIterator(IXML_TreeNode* start) : fStart(start), fCurrent(nullptr) {}
  CXML_TreeIterator(const CXML_TreeIterator&) = delete;
  CXML_TreeIterator& operator=(const CXML_TreeIterator&) = delete;

  bool SetTargetNameSpace(const char* name);
  // The first node below the start node (in document order) of the given
  // kind whose text equals the target name becomes the current node. Each
  // call searches again from the start node's first child.
  bool FindNextInTargetNameSpace(unsigned handlerType);

  IXML_TreeNode* GetStartNode() const { return fStart; }
  IXML_TreeNode* GetCurrentNode() const { return fCurrent; }

 private:
  IXML_TreeNode* fStart;
  IXML_TreeNode* fCurrent;
  CXPString fTarget;
};

// Reads a whole XML file into a new tree (white-space pieces stripped); the
// caller deletes it. Null when the path is null, the file is missing, empty,
// not XML by name or content, or does not parse.
CXML_Tree* CPB_ReadXMLFile(const char* path);

// Whether the first bytes of the file spell an XML declaration ("<?xml" in
// lower or in upper case, white space and other bytes skipped).
bool IsAXMLFile(CPB_FileSpec& fileRef);

// The first node whose text equals name: a node's later siblings (with their
// subtrees) are searched before its own children. Null when none.
IXML_TreeNode* CPB_FindNamedXMLNode(IXML_TreeNode* node, const char* name);
// The same search over element nodes only: the first element named name,
// checking the node itself, then its following siblings with their subtrees,
// then its own children. Null when none.
IXML_TreeNode* TR_XmlFindNamedNode(IXML_TreeNode* node, const char* name);
