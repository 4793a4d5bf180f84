#include "CXML_TreeNode.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CXML_Attribute.h"

namespace {

CXPString sNullStr;
CXPString sErrorStr;

struct SharedStringsInit {
  SharedStringsInit() { sErrorStr.Attach("ErrorStr"); }
} sSharedStringsInit;

// Growth step of the attribute list once a whole list has been set.
const uint32_t kAttsStepAfterSetAtts = 100;

bool SameText(const CXPString& s, const char* text) {
  const char* mine = s.GetText() != nullptr ? s.GetText() : "";
  return std::strcmp(mine, text != nullptr ? text : "") == 0;
}

// A whole number past the range of an int reads as the nearest end of it:
// narrowed as it stands, a huge index or count would wrap into a small or a
// negative one.
int TextToInt(const char* text) {
  if (text == nullptr) return 0;
  const long value = std::strtol(text, nullptr, 10);
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}
// Values are written with a point whatever the locale (CXPString formats in
// the C locale), so they are read back in it too.
float TextToFloat(const char* text) {
  if (text == nullptr) return 0.0f;
  CXPCLocaleScope cLocale;
  return static_cast<float>(std::atof(text));
}

IXML_TreeNode* LastChild(IXML_TreeNode* parent) {
  IXML_TreeNode* n = parent->GetFirstChildNode();
  if (n == nullptr) return nullptr;
  while (n->GetNextSiblingNode() != nullptr) n = n->GetNextSiblingNode();
  return n;
}

// Links node under parent in front of before (at the end when before is null).
void LinkBefore(IXML_TreeNode* node, IXML_TreeNode* parent, IXML_TreeNode* before) {
  IXML_TreeNode* prev = before != nullptr ? before->GetPrevSiblingNode() : LastChild(parent);
  node->SetPrevSiblingNode(prev);
  node->SetNextSiblingNode(before);
  if (before != nullptr) before->SetPrevSiblingNode(node);
  if (prev != nullptr)
    prev->SetNextSiblingNode(node);
  else
    parent->SetFirstChildNode(node);
  node->SetParentNode(parent);
}

// Takes node out of its parent's child list; its own subtree stays.
void Unlink(IXML_TreeNode* node) {
  IXML_TreeNode* parent = node->GetParentNode();
  IXML_TreeNode* prev = node->GetPrevSiblingNode();
  IXML_TreeNode* next = node->GetNextSiblingNode();
  if (prev != nullptr)
    prev->SetNextSiblingNode(next);
  else if (parent != nullptr && parent->GetFirstChildNode() == node)
    parent->SetFirstChildNode(next);
  if (next != nullptr) next->SetPrevSiblingNode(prev);
  node->SetPrevSiblingNode(nullptr);
  node->SetNextSiblingNode(nullptr);
  node->SetParentNode(nullptr);
}

// True when node is ancestor itself or lies below it.
bool IsWithin(const IXML_TreeNode* node, const IXML_TreeNode* ancestor) {
  for (const IXML_TreeNode* n = node; n != nullptr; n = n->GetParentNode()) {
    if (n == ancestor) return true;
  }
  return false;
}

}  // namespace

const CXPString& gNullStr = sNullStr;
const CXPString& gErrorStr = sErrorStr;

// ---- construction ----

CXML_TreeNode::CXML_TreeNode(IXML_TreeNode* parent)
    : fParent(nullptr),
      fFirstChild(nullptr),
      fPrevSibling(nullptr),
      fNextSibling(nullptr),
      fHandlerType(kXMLDocumentNode),
      fLine(0),
      fAutoCR(0),
      fAutoTab(0),
      fParsed(0),
      fValid(1) {
  if (parent != nullptr && InsertNode(parent, nullptr, kAppend) == nullptr) fValid = 0;
}

CXML_TreeNode::~CXML_TreeNode() {
  fValid = 0;
  if (CXML_TreeArena* arena = WholeDocumentArena()) {
    // Every node below this one, and this node's own text, lies in the
    // arena and holds nothing else: they all go with it, unvisited.
    if (fParent != nullptr) Unlink(this);
    fFirstChild = nullptr;
    arena->ForgetAllButHead();
    return;
  }
  DeleteAtts();
  if (fParent != nullptr) Unlink(this);
  // Children go one by one, deepest first, without recursion, so that a very
  // deep document cannot exhaust the stack. Each childless node unlinks
  // itself from its parent as it is deleted; a whole parsed document goes
  // at once with its head. (Every node is a CXML_TreeNode: the interface has
  // no other implementation.)
  IXML_TreeNode* n = fFirstChild;
  while (n != nullptr) {
    IXML_TreeNode* child = n->GetFirstChildNode();
    if (child != nullptr && static_cast<CXML_TreeNode*>(n)->WholeDocumentArena() == nullptr) {
      n = child;
      continue;
    }
    IXML_TreeNode* parent = n->GetParentNode();
    delete n;
    n = (parent == this || parent == nullptr) ? fFirstChild : parent;
  }
}

// ---- whole documents ----

void CXML_TreeNode::PlaceChanges() {
  CXML_TreeArena* arena = cxml_memory::ArenaOf(this);
  // The head may move with everything below it.
  if (!arena->IsHead(this)) arena->BreakUp();
}

void CXML_TreeNode::BreakUpDocument() { cxml_memory::ArenaOf(this)->BreakUp(); }

CXML_TreeArena* CXML_TreeNode::WholeDocumentArena() const {
  if (!IsCarved()) return nullptr;
  CXML_TreeArena* arena = cxml_memory::ArenaOf(this);
  return arena->GoesWhole(this) ? arena : nullptr;
}

// ---- walking ----

IXML_TreeNode* CXML_TreeNode::GetNextNode(IXML_TreeNode* stop, unsigned* depth) {
  if (fFirstChild != nullptr) {
    if (depth != nullptr) ++*depth;
    return fFirstChild;
  }
  if (fNextSibling != nullptr) return fNextSibling;
  IXML_TreeNode* n = this;
  for (;;) {
    IXML_TreeNode* parent = n->GetParentNode();
    if (parent == nullptr || parent == stop) return nullptr;
    if (depth != nullptr) --*depth;
    if (IXML_TreeNode* next = parent->GetNextSiblingNode()) return next;
    n = parent;
  }
}

IXML_TreeNode* CXML_TreeNode::GetPrevNode() {
  if (fPrevSibling == nullptr) return fParent;
  IXML_TreeNode* n = fPrevSibling;
  while (n->GetFirstChildNode() != nullptr) n = LastChild(n);
  return n;
}

IXML_TreeNode* CXML_TreeNode::GetFirstSiblingNode() {
  IXML_TreeNode* n = this;
  while (n->GetPrevSiblingNode() != nullptr) n = n->GetPrevSiblingNode();
  return n;
}

IXML_TreeNode* CXML_TreeNode::GetLastSiblingNode() {
  IXML_TreeNode* n = this;
  while (n->GetNextSiblingNode() != nullptr) n = n->GetNextSiblingNode();
  return n;
}

// ---- moving ----

bool CXML_TreeNode::SwapWithSibling(IXML_TreeNode* other) {
  if (other == nullptr || fParent == nullptr || other->GetParentNode() != fParent) return false;
  if (other == this) return true;
  IXML_TreeNode* parent = fParent;
  if (fNextSibling == other) {
    Unlink(other);
    LinkBefore(other, parent, this);
  } else if (other->GetNextSiblingNode() == this) {
    Unlink(this);
    LinkBefore(this, parent, other);
  } else {
    IXML_TreeNode* afterOther = other->GetNextSiblingNode();
    Unlink(other);
    LinkBefore(other, parent, this);
    Unlink(this);
    LinkBefore(this, parent, afterOther);
  }
  return true;
}

bool CXML_TreeNode::CutPasteNode(IXML_TreeNode* newParent) {
  // A node cannot move below itself: that would cut its subtree off the tree
  // into a loop.
  if (newParent == nullptr || IsWithin(newParent, this)) return false;
  RemoveNode();
  return InsertNode(newParent, nullptr, kAppend) != nullptr;
}

bool CXML_TreeNode::MakeLastSibling() {
  if (fParent == nullptr || fNextSibling == nullptr) return false;
  IXML_TreeNode* parent = fParent;
  Unlink(this);
  LinkBefore(this, parent, nullptr);
  return true;
}

bool CXML_TreeNode::MakeFirstSibling() {
  if (fParent == nullptr || fPrevSibling == nullptr) return false;
  IXML_TreeNode* parent = fParent;
  Unlink(this);
  LinkBefore(this, parent, parent->GetFirstChildNode());
  return true;
}

// ---- removal, count, insertion ----

bool CXML_TreeNode::RemoveNode() {
  if (fParent == nullptr) return false;
  Unlink(this);
  return true;
}

bool CXML_TreeNode::DestroyNode() {
  if (!RemoveNode()) return false;
  delete this;
  return true;
}

unsigned CXML_TreeNode::GetNumChildren() const {
  unsigned n = 0;
  for (IXML_TreeNode* c = fFirstChild; c != nullptr; c = c->GetNextSiblingNode()) ++n;
  return n;
}

IXML_TreeNode* CXML_TreeNode::AddNode(IXML_TreeNode* parent, const char* name, unsigned length,
                                      unsigned handlerType, unsigned* outPosition, unsigned position) {
  CXML_TreeNode* node = new (std::nothrow) CXML_TreeNode(nullptr);
  if (node == nullptr) return nullptr;
  if (!node->SetText(name, length)) {
    delete node;
    return nullptr;
  }
  node->fHandlerType = handlerType;
  node->fAutoTab = 1;
  node->fAutoCR = 1;
  if (node->InsertNode(parent, outPosition, position) == nullptr) {
    delete node;
    return nullptr;
  }
  return node;
}

IXML_TreeNode* CXML_TreeNode::InsertNode(IXML_TreeNode* parent, unsigned* outPosition, unsigned position) {
  if (parent == nullptr || fParent != nullptr) return nullptr;
  // Never below itself (only a node with children can hold parent deeper).
  if (parent == this || (fFirstChild != nullptr && IsWithin(parent, this))) return nullptr;
  unsigned index = 0;
  IXML_TreeNode* before = parent->GetFirstChildNode();
  while (before != nullptr && index < position) {
    before = before->GetNextSiblingNode();
    ++index;
  }
  LinkBefore(this, parent, before);
  if (outPosition != nullptr) *outPosition = index;
  return this;
}

unsigned CXML_TreeNode::GetSiblingPosition() const {
  unsigned n = 0;
  for (IXML_TreeNode* p = fPrevSibling; p != nullptr; p = p->GetPrevSiblingNode()) ++n;
  return n;
}

// ---- contents ----

bool CXML_TreeNode::SetNodeInfo(const char* text, unsigned length, unsigned handlerType,
                                const char** attributePairs) {
  if (!SetText(text, length)) return false;
  if (attributePairs != nullptr && !SetAtts(attributePairs)) return false;
  fHandlerType = handlerType;
  return true;
}

bool CXML_TreeNode::SetText(const char* text, unsigned length) {
  if (IsCarved()) BreakUpDocument();
  return cxml_memory::Own(fText) && fText.Set(text, length);
}

CXML_TreeNode* CXML_TreeNode::NewDocument(CXML_TreeArena& arena, IXML_TreeNode* parent, const char* name) {
  CXML_TreeNode* node = new (arena) CXML_TreeNode(nullptr);
  if (node == nullptr) return nullptr;
  node->fAtts.mFlags |= kCarved;
  arena.SetHead(node);
  bool ok = true;
  if (name != nullptr && name[0] != '\0') {
    const std::size_t n = std::strlen(name);
    char* copy = n < CXPString::kSizeMask ? arena.CopyText(name, n) : nullptr;
    if (copy != nullptr)
      node->fText.AttachWithLength(copy, static_cast<unsigned>(n), false);
    else
      ok = false;
  }
  if (!ok || node->InsertNode(parent, nullptr, kAppend) == nullptr) {
    // Freed node by node: the parse still holds the arena.
    arena.BreakUp();
    delete node;
    return nullptr;
  }
  return node;
}

CXML_TreeNode* CXML_TreeNode::NewParsed(CXML_TreeArena& arena, CXML_TreeNode* parent, CXML_TreeNode* prev,
                                        const char* text, unsigned length, unsigned handlerType,
                                        const char** attributePairs, unsigned line) {
  CXML_TreeNode* node = new (arena, cxml_memory::kParsed) CXML_TreeNode(nullptr);
  if (node == nullptr) return nullptr;
  node->fAtts.mFlags |= kCarved;
  bool ok = true;
  if (length == CXPString::kWhole && text[0] == '\0') length = 0;
  if (length == CXPString::kWhole) {
    // Element names repeat: the arena keeps one copy of each.
    uint32_t n = 0;
    char* name = arena.CopyName(text, &n);
    if (name != nullptr)
      node->fText.AttachWithLength(name, n, false);
    else
      ok = false;
  } else if (length > 0) {
    char* copy = arena.CopyText(text, length);
    if (copy != nullptr)
      node->fText.AttachWithLength(copy, length, false);
    else
      ok = false;
  }
  if (!ok || (attributePairs != nullptr && !node->SetParsedAtts(arena, attributePairs))) {
    delete node;  // not linked yet: the document stays whole
    return nullptr;
  }
  node->fHandlerType = handlerType;
  node->fParsed = 1;
  node->fLine = line;
  // Linked directly: these are not changes to a finished document.
  node->fParent = parent;
  node->fPrevSibling = prev;
  if (prev != nullptr)
    prev->fNextSibling = node;
  else
    parent->fFirstChild = node;
  return node;
}

bool CXML_TreeNode::SetParsedAtts(CXML_TreeArena& arena, const char** attributePairs) {
  fAtts.mFlags = (fAtts.mFlags & ~static_cast<uint32_t>(CPB_Array<CXML_Attribute*>::kStepMask)) |
                 kAttsStepAfterSetAtts;
  int pairs = 0;
  while (attributePairs[2 * pairs] != nullptr) {
    ++pairs;
    if (attributePairs[2 * pairs - 1] == nullptr) break;
  }
  if (pairs == 0) return true;
  void* room = arena.Allocate(sizeof(CXML_Attribute*) * static_cast<std::size_t>(pairs));
  if (room == nullptr) return false;
  fAtts.SetExternal(static_cast<CXML_Attribute**>(room), 0, pairs);
  for (int i = 0; i < pairs; ++i) {
    // The attributes die with this node (which holds the arena), so they
    // need no count of their own.
    CXML_Attribute* att = new (arena, cxml_memory::kMember) CXML_Attribute;
    if (att == nullptr) return false;
    if (!att->SetParsed(arena, attributePairs[2 * i], attributePairs[2 * i + 1])) {
      delete att;
      return false;
    }
    fAtts.mData[fAtts.mCount++] = att;
  }
  return true;
}

bool CXML_TreeNode::OwnAttList() {
  if ((fAtts.mFlags & CPB_Array<CXML_Attribute*>::kFixed) == 0) return true;
  CXML_Attribute** items = fAtts.mData;  // arena room, alive while this node is
  const int count = fAtts.mCount;
  fAtts.Release();
  if (!fAtts.SetCount(count)) return false;
  if (count > 0) std::memcpy(static_cast<void*>(fAtts.mData), items, sizeof(CXML_Attribute*) * static_cast<std::size_t>(count));
  return true;
}

// ---- attributes ----

bool CXML_TreeNode::AppendAtt(const char* name, const char* value) {
  if (IsCarved()) BreakUpDocument();
  CXML_Attribute* att = new (std::nothrow) CXML_Attribute;
  if (att == nullptr) return false;
  const int32_t count = fAtts.mCount;
  if (!att->SetName(name) || !att->SetValue(value) || !OwnAttList() || !fAtts.SetCount(count + 1)) {
    delete att;
    return false;
  }
  fAtts[count] = att;
  return true;
}

CXML_Attribute* CXML_TreeNode::FindAtt(const char* name) const {
  for (int32_t i = 0; i < fAtts.mCount; ++i) {
    if (SameText(fAtts[i]->GetName(), name)) return fAtts[i];
  }
  return nullptr;
}

const CXML_Attribute* CXML_TreeNode::GetAttribute(unsigned index) const {
  return index < static_cast<unsigned>(fAtts.mCount) ? fAtts[static_cast<int>(index)] : nullptr;
}

bool CXML_TreeNode::SetAtts(const char** attributePairs) {
  if (IsCarved()) BreakUpDocument();
  DeleteAtts();
  if (!OwnAttList()) return false;
  fAtts.mFlags = (fAtts.mFlags & ~static_cast<uint32_t>(CPB_Array<CXML_Attribute*>::kStepMask)) |
                 kAttsStepAfterSetAtts;
  if (attributePairs == nullptr) return true;
  // The list is sized once for the whole set; the step above applies to
  // attributes added later.
  int pairs = 0;
  while (attributePairs[2 * pairs] != nullptr) {
    ++pairs;
    if (attributePairs[2 * pairs - 1] == nullptr) break;
  }
  if (pairs > fAtts.mCapacity && !fAtts.SetSpace(pairs, 0)) return false;
  for (int i = 0; attributePairs[i] != nullptr; i += 2) {
    const char* value = attributePairs[i + 1];
    if (!AppendAtt(attributePairs[i], value)) return false;
    if (value == nullptr) break;  // a name without a value ends the list
  }
  return true;
}

bool CXML_TreeNode::DeleteAtts() {
  for (int32_t i = fAtts.mCount - 1; i >= 0; --i) {
    CXML_Attribute* att = fAtts[i];
    // A parsed attribute whose strings all still lie in the arena has
    // nothing to free, and its memory goes with the arena: a big document's
    // teardown then skips a destructor call and three string releases for
    // most of its attributes.
    if (cxml_memory::IsMember(att) && att->HoldsNoHeapText()) continue;
    delete att;
  }
  fAtts.mCount = 0;
  return true;
}

bool CXML_TreeNode::GetSizeOfAttName(unsigned index, unsigned* out) const {
  const CXML_Attribute* att = GetAttribute(index);
  if (out == nullptr || att == nullptr) return false;
  *out = att->GetName().GetLength();
  return true;
}

const CXPString& CXML_TreeNode::GetAttName(unsigned index) const {
  const CXML_Attribute* att = GetAttribute(index);
  return att != nullptr ? att->GetName() : gNullStr;
}

bool CXML_TreeNode::GetSizeOfAttValue(unsigned index, unsigned* out) const {
  const CXML_Attribute* att = GetAttribute(index);
  if (out == nullptr || att == nullptr) return false;
  *out = att->GetValue().GetLength();
  return true;
}

const CXPString& CXML_TreeNode::GetAttValue(unsigned index) const {
  const CXML_Attribute* att = GetAttribute(index);
  return att != nullptr ? att->GetValue() : gErrorStr;
}

bool CXML_TreeNode::GetAttValue(unsigned index, float* out) const {
  if (out == nullptr) return false;
  *out = TextToFloat(GetAttValue(index).GetText());
  return true;
}

bool CXML_TreeNode::GetAttValue(unsigned index, int* out) const {
  if (out == nullptr) return false;
  *out = TextToInt(GetAttValue(index).GetText());
  return true;
}

const CXPString& CXML_TreeNode::GetAttr(const char* name) const {
  const CXML_Attribute* att = FindAtt(name);
  return att != nullptr ? att->GetValue() : gNullStr;
}

bool CXML_TreeNode::GetAttValue(const char* name, char** out) const {
  const CXML_Attribute* att = FindAtt(name);
  if (out == nullptr || att == nullptr) return false;
  *out = const_cast<char*>(att->GetRawValue().GetText());
  return true;
}

bool CXML_TreeNode::GetAttValue(const char* name, int* out) const {
  const CXML_Attribute* att = FindAtt(name);
  if (out == nullptr || att == nullptr) return false;
  *out = TextToInt(att->GetValue().GetText());
  return true;
}

bool CXML_TreeNode::GetAttValue(const char* name, float* out) const {
  const CXML_Attribute* att = FindAtt(name);
  if (out == nullptr || att == nullptr) return false;
  *out = TextToFloat(att->GetValue().GetText());
  return true;
}

bool CXML_TreeNode::SetAtt(const char* name, const char* value) {
  if (name == nullptr) return false;
  if (IsCarved()) BreakUpDocument();
  if (CXML_Attribute* att = FindAtt(name)) return att->SetValue(value);
  return AppendAtt(name, value);
}

bool CXML_TreeNode::SetAtt(const char* name, int value) {
  CXPString text;
  return text.Format("%d", value) && SetAtt(name, text.GetText());
}

bool CXML_TreeNode::SetAtt(const char* name, float value) {
  const double d = value;
  CXPString text;
  // Whole numbers that fit an int are written as integers; everything else
  // (fractions, values beyond the int range, infinities, NaN) in fixed
  // notation with its trailing zeros dropped.
  if (std::isfinite(d) && d == std::trunc(d) && d >= INT_MIN && d <= INT_MAX) {
    if (!text.Format("%d", static_cast<int>(d))) return false;
  } else if (!text.Format("%.5f", d) || !text.Strip()) {
    return false;
  }
  return SetAtt(name, text.GetText());
}
