#pragma once

#include "CPB_Array.h"
#include "CXML_TreeArena.h"
#include "CXPString.h"

class CXML_Attribute;

// Shared lookup results: gNullStr has no character storage at all (its
// character pointer is null) and stands for "nothing found"; gErrorStr holds
// "ErrorStr" and answers an attribute index out of range.
extern const CXPString& gNullStr;
extern const CXPString& gErrorStr;

// Kinds of node (the handler type).
enum : unsigned {
  kXMLDocumentNode = 0,  // the tree's root and the head of each parsed document
  kXMLTextNode = 1,      // raw non-element content, markup and references included
  kXMLElementNode = 2,   // an element; the text is its name
  kXMLEndTagNode = 3,    // a closing tag standing on its own
};

// A node of an XML document tree. Callers in other programs use the tree
// only through these virtual operations, so their order is fixed.
class IXML_TreeNode {
 public:
  virtual ~IXML_TreeNode() {}

  virtual bool IsValid() const = 0;

  virtual IXML_TreeNode* GetParentNode() const = 0;
  virtual IXML_TreeNode* GetFirstChildNode() const = 0;
  virtual IXML_TreeNode* GetPrevSiblingNode() const = 0;
  virtual IXML_TreeNode* GetNextSiblingNode() const = 0;

  virtual IXML_TreeNode* GetNextNode(IXML_TreeNode* stop, unsigned* depth) = 0;
  virtual IXML_TreeNode* GetPrevNode() = 0;
  virtual IXML_TreeNode* GetFirstSiblingNode() = 0;
  virtual IXML_TreeNode* GetLastSiblingNode() = 0;

  virtual void SetParentNode(IXML_TreeNode* node) = 0;
  virtual void SetFirstChildNode(IXML_TreeNode* node) = 0;
  virtual void SetPrevSiblingNode(IXML_TreeNode* node) = 0;
  virtual void SetNextSiblingNode(IXML_TreeNode* node) = 0;

  virtual bool SwapWithSibling(IXML_TreeNode* other) = 0;
  virtual bool CutPasteNode(IXML_TreeNode* newParent) = 0;
  virtual bool MakeLastSibling() = 0;
  virtual bool MakeFirstSibling() = 0;

  virtual bool RemoveNode() = 0;
  virtual bool DestroyNode() = 0;
  virtual unsigned GetNumChildren() const = 0;

  virtual IXML_TreeNode* AddNode(IXML_TreeNode* parent, const char* name, unsigned length, unsigned handlerType,
                                 unsigned* outPosition, unsigned position) = 0;
  virtual IXML_TreeNode* InsertNode(IXML_TreeNode* parent, unsigned* outPosition, unsigned position) = 0;
  virtual unsigned GetSiblingPosition() const = 0;

  virtual bool SetNodeInfo(const char* text, unsigned length, unsigned handlerType, const char** attributePairs) = 0;

  virtual void SetAutoTab(unsigned char on) = 0;
  virtual void SetAutoCR(unsigned char on) = 0;
  virtual void SetIsParsed(unsigned char on) = 0;

  virtual unsigned char GetAutoTab() const = 0;
  virtual unsigned char GetAutoCR() const = 0;
  virtual unsigned char GetIsParsed() const = 0;
  virtual unsigned GetHandlerType() const = 0;

  virtual bool SetAtts(const char** attributePairs) = 0;
  virtual bool DeleteAtts() = 0;

  virtual unsigned GetSizeOfText() const = 0;
  virtual const CXPString& GetText() const = 0;
  virtual bool SetText(const char* text, unsigned length) = 0;

  virtual unsigned GetNumOfAtts() const = 0;
  virtual bool GetSizeOfAttName(unsigned index, unsigned* out) const = 0;
  virtual const CXPString& GetAttName(unsigned index) const = 0;
  virtual bool GetSizeOfAttValue(unsigned index, unsigned* out) const = 0;
  virtual const CXPString& GetAttValue(unsigned index) const = 0;
  virtual bool GetAttValue(unsigned index, float* out) const = 0;
  virtual bool GetAttValue(unsigned index, int* out) const = 0;

  virtual const CXPString& GetAttr(const char* name) const = 0;
  virtual bool GetAttValue(const char* name, char** out) const = 0;
  virtual bool GetAttValue(const char* name, int* out) const = 0;
  virtual bool GetAttValue(const char* name, float* out) const = 0;

  virtual bool SetAtt(const char* name, const char* value) = 0;
  virtual bool SetAtt(const char* name, int value) = 0;
  virtual bool SetAtt(const char* name, float value) = 0;

  virtual unsigned GetLine() const = 0;
  virtual void SetLine(unsigned line) = 0;
};

// The node implementation. A node owns its attributes and its whole subtree;
// deleting it unlinks it from its parent and siblings first, so the rest of
// the tree stays consistent.
class CXML_TreeNode : public IXML_TreeNode {
 public:
  static constexpr unsigned kAppend = 0xFFFFFFFFu;

  // An empty node; with a parent it is appended as that parent's last child
  // (IsValid tells whether that worked).
  explicit CXML_TreeNode(IXML_TreeNode* parent = nullptr);
  ~CXML_TreeNode() override;
  CXML_TreeNode(const CXML_TreeNode&) = delete;
  CXML_TreeNode& operator=(const CXML_TreeNode&) = delete;
  CXML_TREE_MEMORY_OPERATORS

  bool IsValid() const override { return fValid != 0; }

  IXML_TreeNode* GetParentNode() const override { return fParent; }
  IXML_TreeNode* GetFirstChildNode() const override { return fFirstChild; }
  IXML_TreeNode* GetPrevSiblingNode() const override { return fPrevSibling; }
  IXML_TreeNode* GetNextSiblingNode() const override { return fNextSibling; }

  // Pre-order walk: first child (depth + 1), else next sibling, else the next
  // sibling of the nearest ancestor that has one (depth - 1 per level).
  // Null when the climb reaches stop or a node without a parent.
  IXML_TreeNode* GetNextNode(IXML_TreeNode* stop, unsigned* depth) override;
  IXML_TreeNode* GetPrevNode() override;
  IXML_TreeNode* GetFirstSiblingNode() override;
  IXML_TreeNode* GetLastSiblingNode() override;

  // Primitive link writes; they keep no other link consistent. On a parsed
  // node every other change to the document's shape goes through them, so
  // they are where a document stops being whole (see CXML_TreeArena).
  void SetParentNode(IXML_TreeNode* node) override {
    if (IsCarved()) PlaceChanges();
    fParent = node;
  }
  void SetFirstChildNode(IXML_TreeNode* node) override {
    if (IsCarved()) BreakUpDocument();
    fFirstChild = node;
  }
  void SetPrevSiblingNode(IXML_TreeNode* node) override {
    if (IsCarved()) PlaceChanges();
    fPrevSibling = node;
  }
  void SetNextSiblingNode(IXML_TreeNode* node) override {
    if (IsCarved()) PlaceChanges();
    fNextSibling = node;
  }

  bool SwapWithSibling(IXML_TreeNode* other) override;
  bool CutPasteNode(IXML_TreeNode* newParent) override;
  bool MakeLastSibling() override;
  bool MakeFirstSibling() override;

  bool RemoveNode() override;
  bool DestroyNode() override;
  unsigned GetNumChildren() const override;

  // Makes a node (text: the first length bytes of name, kind handlerType,
  // auto indent and auto line break set) and inserts it under parent as
  // InsertNode does. The node it is called on plays no part.
  IXML_TreeNode* AddNode(IXML_TreeNode* parent, const char* name, unsigned length, unsigned handlerType,
                         unsigned* outPosition, unsigned position) override;
  // Links this node under parent: position 0 first, p after the p-th child,
  // at or beyond the child count last. Null when parent is null, this node
  // already has a parent, or parent lies in this node's own subtree.
  IXML_TreeNode* InsertNode(IXML_TreeNode* parent, unsigned* outPosition, unsigned position) override;
  unsigned GetSiblingPosition() const override;

  bool SetNodeInfo(const char* text, unsigned length, unsigned handlerType, const char** attributePairs) override;

  void SetAutoTab(unsigned char on) override { fAutoTab = on; }
  void SetAutoCR(unsigned char on) override { fAutoCR = on; }
  void SetIsParsed(unsigned char on) override { fParsed = on; }

  unsigned char GetAutoTab() const override { return fAutoTab; }
  unsigned char GetAutoCR() const override { return fAutoCR; }
  unsigned char GetIsParsed() const override { return fParsed; }
  unsigned GetHandlerType() const override { return fHandlerType; }

  bool SetAtts(const char** attributePairs) override;
  bool DeleteAtts() override;

  unsigned GetSizeOfText() const override { return fText.GetLength(); }
  const CXPString& GetText() const override { return fText; }
  // length 0xFFFFFFFF: all of text.
  bool SetText(const char* text, unsigned length) override;

  unsigned GetNumOfAtts() const override { return static_cast<unsigned>(fAtts.mCount); }
  bool GetSizeOfAttName(unsigned index, unsigned* out) const override;
  const CXPString& GetAttName(unsigned index) const override;
  bool GetSizeOfAttValue(unsigned index, unsigned* out) const override;
  const CXPString& GetAttValue(unsigned index) const override;
  bool GetAttValue(unsigned index, float* out) const override;
  bool GetAttValue(unsigned index, int* out) const override;

  const CXPString& GetAttr(const char* name) const override;
  bool GetAttValue(const char* name, char** out) const override;
  bool GetAttValue(const char* name, int* out) const override;
  bool GetAttValue(const char* name, float* out) const override;

  bool SetAtt(const char* name, const char* value) override;
  bool SetAtt(const char* name, int value) override;
  bool SetAtt(const char* name, float value) override;

  unsigned GetLine() const override { return fLine; }
  void SetLine(unsigned line) override { fLine = line; }

  // The attribute object at index, null when out of range.
  const CXML_Attribute* GetAttribute(unsigned index) const;

  // The parser's nodes, carved from arena with their texts, attribute lists
  // and attributes.
  //
  // A document node (text: name, which may be null) appended under parent;
  // it heads everything parsed into arena. Null when out of memory or when
  // it cannot be appended.
  static CXML_TreeNode* NewDocument(CXML_TreeArena& arena, IXML_TreeNode* parent, const char* name);
  // A parsed node of kind handlerType: for an element text is its name
  // (length kWhole), otherwise length bytes of text, none of them a NUL;
  // attributes from attributePairs (may be null); parsed flag set; the
  // given line. Linked under parent after prev (first when prev is null).
  // Null when out of memory.
  static CXML_TreeNode* NewParsed(CXML_TreeArena& arena, CXML_TreeNode* parent, CXML_TreeNode* prev,
                                  const char* text, unsigned length, unsigned handlerType,
                                  const char** attributePairs, unsigned line);

 private:
  // Nodes carved from an arena carry this bit in their attribute list's
  // flags (a bit the list keeps but never reads): only they have an arena
  // header in front of them.
  static constexpr uint32_t kCarved = CPB_Array<CXML_Attribute*>::kSpare;
  bool IsCarved() const { return (fAtts.mFlags & kCarved) != 0; }
  // A link of this carved node changes: the document breaks up unless it
  // is the head's own place among its siblings.
  void PlaceChanges();
  // This carved node's subtree or contents change.
  void BreakUpDocument();
  // The arena of the whole document this node heads, null when it heads
  // none or the document was broken up.
  CXML_TreeArena* WholeDocumentArena() const;
  bool SetParsedAtts(CXML_TreeArena& arena, const char** attributePairs);

  // Moves an attribute list carved from an arena to the heap so it can grow.
  bool OwnAttList();
  CXML_Attribute* FindAtt(const char* name) const;
  bool AppendAtt(const char* name, const char* value);

  // Ordered so that the small fields share words: a big document holds
  // hundreds of thousands of nodes.
  IXML_TreeNode* fParent;
  IXML_TreeNode* fFirstChild;
  IXML_TreeNode* fPrevSibling;
  IXML_TreeNode* fNextSibling;
  CXPString fText;
  CPB_Array<CXML_Attribute*> fAtts;
  unsigned fHandlerType;
  unsigned fLine;
  unsigned char fAutoCR;
  unsigned char fAutoTab;
  unsigned char fParsed;
  unsigned char fValid;
};
