#include "CXML_Tree.h"

#include <expat.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "CPB_File.h"
#include "CPB_FileSpec.h"
#include "PB_Memory.h"

namespace {

const char kRootName[] = "rootOfAllTrees";

bool SameText(const CXPString& s, const char* text) {
  const char* mine = s.GetText() != nullptr ? s.GetText() : "";
  return std::strcmp(mine, text != nullptr ? text : "") == 0;
}

inline bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A piece of content made only of white space: the line breaks and the
// indentation between elements. Pieces that hold anything else are kept
// whole, leading and trailing white space included, so no text is lost.
bool IsWhiteSpacePiece(const char* s, int len) {
  if (len <= 0) return false;
  // Expat reports each line break as a piece of its own and the indentation
  // after it as another, so most pieces are a line feed or a run of spaces.
  int i = 0;
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  for (; i + 8 <= len; i += 8) {
    uint64_t word;
    std::memcpy(&word, s + i, sizeof word);
    if (word != kSpaces) break;
  }
  for (; i < len; ++i) {
    if (!IsXMLSpace(s[i])) return false;
  }
  return true;
}

// Whether text holds "<![CDATA[". A "[" is rare in a document, so looking
// for it first is much quicker than a general substring search.
bool HasCDataSection(const char* text, size_t size) {
  static const char kOpen[] = "<![CDATA[";
  const size_t bracket = 2;  // where the first "[" stands in kOpen
  const char* end = text + size;
  for (const char* p = text + bracket; p < end;) {
    const char* b = static_cast<const char*>(std::memchr(p, '[', static_cast<size_t>(end - p)));
    if (b == nullptr) return false;
    if (static_cast<size_t>(end - (b - bracket)) >= sizeof kOpen - 1 &&
        std::memcmp(b - bracket, kOpen, sizeof kOpen - 1) == 0)
      return true;
    p = b + 1;
  }
  return false;
}

CXML_TreeNode* MakeRoot() {
  CXML_TreeNode* root = new (std::nothrow) CXML_TreeNode(nullptr);
  if (root != nullptr && !root->SetNodeInfo(kRootName, CXPString::kWhole, kXMLDocumentNode, nullptr)) {
    delete root;
    root = nullptr;
  }
  return root;
}

// What the parser's handlers share: the parser, the node that new nodes go
// under and its last child so far (so that appending does not walk the
// children), and whether a node could not be stored (the parse is then
// stopped, since the tree would no longer match the document).
struct ParseState {
  XML_Parser parser;
  CXML_TreeNode* current;
  CXML_TreeNode* lastChild;
  bool storeFailed;
  CXML_TreeArena* arena;
  // Line numbers: counted here from the text (only line feeds end its
  // lines), or asked of the parser when the text holds carriage returns.
  const char* text;
  size_t counted;  // bytes of text whose line feeds are in line
  unsigned line;
  bool askParser;
  // Stripping: within the document type declaration (and its internal
  // subset) white space separates the parts of the markup itself.
  bool inDoctype;
  bool inSubset;
};

unsigned CurrentLine(ParseState* state) {
  if (state->askParser) return static_cast<unsigned>(XML_GetCurrentLineNumber(state->parser));
  const XML_Index at = XML_GetCurrentByteIndex(state->parser);
  if (at > 0 && static_cast<size_t>(at) > state->counted) {
    // The bytes since the last count are read where expat has just read
    // them, in its own copy of the text, while they are still in the
    // cache: the caller's text was last touched when it was copied.
    const size_t n = static_cast<size_t>(at) - state->counted;
    int offset = 0, held = 0;
    const char* copy = XML_GetInputContext(state->parser, &offset, &held);
    const char* from = copy != nullptr && offset >= 0 && n <= static_cast<size_t>(offset)
                           ? copy + offset - n
                           : state->text + state->counted;
    // The pieces between two events are short: a plain loop beats a
    // library call per line.
    unsigned lines = 0;
    for (const char *p = from, *end = from + n; p < end; ++p) lines += *p == '\n';
    state->line += lines;
    state->counted = static_cast<size_t>(at);
  }
  return state->line;
}

// A parsed node (text: length bytes, or a whole element name), appended as
// the current node's last child; null when it could not be stored (the
// parse then stops).
CXML_TreeNode* AddParsedNode(ParseState* state, const char* text, unsigned length, unsigned kind,
                             const char** atts) {
  CXML_TreeNode* node = CXML_TreeNode::NewParsed(*state->arena, state->current, state->lastChild, text, length,
                                                 kind, atts, CurrentLine(state));
  if (node == nullptr) {
    state->storeFailed = true;
    XML_StopParser(state->parser, XML_FALSE);
    return nullptr;
  }
  state->lastChild = node;
  return node;
}

void XMLCALL OnStartElement(void* userData, const XML_Char* name, const XML_Char** atts) {
  ParseState* state = static_cast<ParseState*>(userData);
  CXML_TreeNode* node = AddParsedNode(state, name, CXPString::kWhole, kXMLElementNode, atts);
  if (node == nullptr) return;
  state->current = node;
  state->lastChild = nullptr;
}

void XMLCALL OnEndElement(void* userData, const XML_Char* /*name*/) {
  ParseState* state = static_cast<ParseState*>(userData);
  CXML_TreeNode* ended = state->current;
  // Every node the parse goes under is one it made, or the document node.
  if (IXML_TreeNode* parent = ended->GetParentNode()) {
    state->current = static_cast<CXML_TreeNode*>(parent);
    state->lastChild = ended;
  }
}

// Expat's pieces hold no NUL (it is no character of XML), so their length
// is the length of their text.
void XMLCALL OnDefaultKeep(void* userData, const XML_Char* s, int len) {
  AddParsedNode(static_cast<ParseState*>(userData), s, static_cast<unsigned>(len), kXMLTextNode, nullptr);
}

bool PieceIs(const XML_Char* s, int len, const char* text) {
  return static_cast<size_t>(len) == std::strlen(text) && std::memcmp(s, text, static_cast<size_t>(len)) == 0;
}

// Expat reports the document type declaration token by token, the white
// space between them as pieces of their own: those stay, or the declaration
// would be written back run together ("<!DOCTYPEs[...") and could not be
// read again. It ends at its ">", which within the internal subset closes
// only the declarations there.
void XMLCALL OnDefaultStrip(void* userData, const XML_Char* s, int len) {
  ParseState* state = static_cast<ParseState*>(userData);
  if (state->inDoctype) {
    if (PieceIs(s, len, "[")) {
      state->inSubset = true;
    } else if (PieceIs(s, len, "]")) {
      state->inSubset = false;
    } else if (!state->inSubset && PieceIs(s, len, ">")) {
      state->inDoctype = false;
    }
  } else if (state->current->GetHandlerType() != kXMLElementNode && PieceIs(s, len, "<!DOCTYPE")) {
    state->inDoctype = true;
    state->inSubset = false;
  } else if (IsWhiteSpacePiece(s, len)) {
    return;
  }
  AddParsedNode(state, s, static_cast<unsigned>(len), kXMLTextNode, nullptr);
}

}  // namespace

// ---- tree ----

CXML_Tree::CXML_Tree() : fRoot(MakeRoot()), fParser(nullptr), fValid(fRoot != nullptr ? 1 : 0) {}

CXML_Tree::~CXML_Tree() {
  fValid = 0;
  ReleaseParser();
  delete fRoot;
  fRoot = nullptr;
}

void CXML_Tree::ReleaseParser() {
  if (fParser != nullptr) XML_ParserFree(fParser);
  fParser = nullptr;
}

bool CXML_Tree::ParseXML(const char* text, unsigned length, const char* documentName, unsigned stripMode) {
  if (text == nullptr) return false;
  const size_t size = strnlen(text, length);
  if (size > static_cast<size_t>(INT_MAX)) return false;
  if (fRoot == nullptr) {
    fRoot = MakeRoot();
    if (fRoot == nullptr) return false;
    fValid = 1;
  }

  ReleaseParser();
  fParser = XML_ParserCreate(nullptr);
  if (fParser == nullptr) return false;
  XML_SetElementHandler(fParser, OnStartElement, OnEndElement);

  // The parse holds the arena while it runs; afterwards only the nodes
  // carved from it do. The document node comes from it too and heads them.
  CXML_TreeArena* arena = CXML_TreeArena::Create();
  if (arena == nullptr) {
    ReleaseParser();
    return false;
  }
  CXML_TreeNode* document = CXML_TreeNode::NewDocument(*arena, fRoot, documentName);
  if (document == nullptr) {
    arena->Release();
    ReleaseParser();
    return false;
  }

  // The plain default handler also keeps references in content unexpanded,
  // so every piece reaches the tree exactly as written.
  XML_SetDefaultHandler(fParser, stripMode == 1 ? OnDefaultStrip : OnDefaultKeep);

  ParseState state = {fParser, document, nullptr, false, arena, text, 0, 1,
                      std::memchr(text, '\r', size) != nullptr, false, false};
  XML_SetUserData(fParser, &state);
  // The text is copied into expat's own buffer and parsed in one call as
  // the final piece. (Expat walks every byte of a piece that is not the
  // final one a second time to keep its line and column, which costs about
  // a tenth of the parse.)
  //
  // A very large text goes a piece at a time instead, so that expat's
  // buffer, which it doubles up to a power of two above the text's size,
  // stays small. Expat reports a run of character data that reaches the
  // end of a piece as it stands, so a piece ends just before a "<": there a
  // run of content ends anyway, and every text node stays as long as in the
  // document (a run cut in two could lose its leading white space to
  // stripping). Inside a CDATA section a "<" is plain data, so a document
  // with one goes whole.
  constexpr size_t kWholeUpTo = 64u << 20;
  constexpr size_t kPiece = 256 * 1024;
  const bool whole = size <= kWholeUpTo || HasCDataSection(text, size);
  bool ok = true;
  size_t done = 0;
  do {
    size_t n = size - done;
    if (!whole && n > kPiece) {
      const void* lt = memrchr(text + done + 1, '<', kPiece - 1);
      // Without a "<" in the piece the rest goes at once.
      if (lt != nullptr) n = static_cast<size_t>(static_cast<const char*>(lt) - (text + done));
    }
    void* buffer = XML_GetBuffer(fParser, static_cast<int>(n));
    if (buffer == nullptr) {
      ok = false;
      break;
    }
    if (n > 0) std::memcpy(buffer, text + done, n);
    done += n;
    ok = XML_ParseBuffer(fParser, static_cast<int>(n), done == size ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
  } while (ok && done < size);
  ok = ok && !state.storeFailed;
  ReleaseParser();
  arena->CountParsed();
  arena->Release();
  return ok;
}

IXML_TreeNode* CXML_Tree::AddXMLChildNode(IXML_TreeNode* parent, const char* name, unsigned handlerType) {
  if (parent == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  parent->AddNode(parent, name, static_cast<unsigned>(std::strlen(name)), handlerType, nullptr,
                  CXML_TreeNode::kAppend);
  IXML_TreeNode* last = parent->GetFirstChildNode();
  if (last != nullptr) last = last->GetLastSiblingNode();
  return last;
}

// ---- iterator ----

bool CXML_TreeIterator::SetTargetNameSpace(const char* name) { return fTarget.Set(name); }

bool CXML_TreeIterator::FindNextInTargetNameSpace(unsigned handlerType) {
  fCurrent = nullptr;
  if (fStart == nullptr) return false;
  unsigned depth = 0;
  for (IXML_TreeNode* n = fStart->GetFirstChildNode(); n != nullptr; n = n->GetNextNode(fStart, &depth)) {
    if (n->GetHandlerType() == handlerType && SameText(n->GetText(), fTarget.GetText())) {
      fCurrent = n;
      return true;
    }
  }
  return false;
}

// ---- search by name ----

namespace {

// The first node whose text equals name, element nodes only when asked.
// Each entry is a run of siblings from some node to the end of its list.
// A run is tested node by node; then the child runs of its nodes are
// searched, the last sibling's first: a node's later siblings (with their
// subtrees) come before its own children. Kept on an explicit stack so that
// long sibling lists and deep documents cannot exhaust the call stack.
IXML_TreeNode* FindNamedNode(IXML_TreeNode* node, const char* name, bool elementsOnly) {
  if (node == nullptr || name == nullptr) return nullptr;
  try {
    std::vector<IXML_TreeNode*> runs;
    runs.push_back(node);
    while (!runs.empty()) {
      IXML_TreeNode* run = runs.back();
      runs.pop_back();
      for (IXML_TreeNode* n = run; n != nullptr; n = n->GetNextSiblingNode()) {
        if (elementsOnly && n->GetHandlerType() != kXMLElementNode) continue;
        if (SameText(n->GetText(), name)) return n;
      }
      for (IXML_TreeNode* n = run; n != nullptr; n = n->GetNextSiblingNode()) {
        if (IXML_TreeNode* child = n->GetFirstChildNode()) runs.push_back(child);
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace

IXML_TreeNode* CPB_FindNamedXMLNode(IXML_TreeNode* node, const char* name) {
  return FindNamedNode(node, name, false);
}

IXML_TreeNode* TR_XmlFindNamedNode(IXML_TreeNode* node, const char* name) { return FindNamedNode(node, name, true); }

// ---- files ----

bool IsAXMLFile(CPB_FileSpec& fileRef) {
  if (!fileRef.mValid) return false;
  CPB_File file(&fileRef);
  if (!file.Open(CPB_File::kRead)) return false;
  char head[256];
  unsigned got = 0;
  file.Read(head, sizeof head, &got);
  file.Close();
  if (got > sizeof head) got = sizeof head;

  // Bytes of the declaration's opening, in either case; everything else
  // between them is passed over.
  static const char kCollected[] = "<?xmlXML";
  char seen[5];
  unsigned n = 0;
  for (unsigned i = 0; i < got && head[i] != '\0' && n < 5; ++i) {
    const char c = head[i];
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (std::strchr(kCollected, c) != nullptr) seen[n++] = c;
  }
  return n == 5 && (std::memcmp(seen, "<?xml", 5) == 0 || std::memcmp(seen, "<?XML", 5) == 0);
}

CXML_Tree* CPB_ReadXMLFile(const char* path) {
  if (path == nullptr) return nullptr;
  // Reading never creates anything: a missing file gives a file reference
  // that names nothing, and the file object on it does not exist.
  CPB_FileSpec fileRef(path, false);
  if (!fileRef.mValid) return nullptr;
  CPB_File file(&fileRef);
  if (!file.Exists()) return nullptr;
  const char* fullPath = fileRef.FullPathName();
  if (fullPath == nullptr) return nullptr;
  if (std::strstr(fullPath, ".xml") == nullptr && std::strstr(fullPath, ".XML") == nullptr && !IsAXMLFile(fileRef))
    return nullptr;
  if (!file.Open(CPB_File::kRead)) return nullptr;

  CXML_Tree* tree = new (std::nothrow) CXML_Tree;
  if (tree == nullptr || !tree->IsValid()) {
    delete tree;
    return nullptr;
  }
  unsigned size = 0;
  if (!file.Size(&size) || size == 0) {
    delete tree;
    return nullptr;
  }
  char* buffer = static_cast<char*>(PB_PtrAlloc(static_cast<unsigned long>(size) + 1, 1));
  if (buffer == nullptr) {
    delete tree;
    return nullptr;
  }
  unsigned got = 0;
  const bool read = file.Read(buffer, size, &got);
  file.Close();
  if (got > size) got = size;
  buffer[got] = '\0';
  // A file that could not be read whole is not parsed as if it were.
  const bool ok = read && tree->ParseXML(buffer, got, fullPath, 1);
  PB_PtrFree(buffer);
  if (!ok) {
    delete tree;
    return nullptr;
  }
  return tree;
}
