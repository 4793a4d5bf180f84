#include "BHierarchy.h"

// ---- display objects -------------------------------------------------------

BHierBaseObj::BHierBaseObj()
    : fThumbnail(nullptr),
      fCheckboxUnchecked(nullptr),
      fCheckboxChecked(nullptr),
      fCheckboxUncheckedDisabled(nullptr),
      fCheckboxCheckedDisabled(nullptr) {}

BHierBaseObj::~BHierBaseObj() = default;

bool BHierBaseObj::CanContain(BHierBaseObj*) const { return true; }
bool BHierBaseObj::CanReorder(BHierBaseObj*, bool) const { return true; }
bool BHierBaseObj::IsMovable() const { return true; }

void BHierListObj::SetName(const char* name) { fName = name; }
BString& BHierListObj::GetName() { return fName; }
BHierListObj::~BHierListObj() = default;

// ---- nodes -------------------------------------------------------------------

BHierarchy::BHierarchy(BHierBaseObj* data)
    : fReserved(0),
      fParent(nullptr),
      fFirstChild(nullptr),
      fNextSibling(nullptr),
      fPrevSibling(nullptr),
      fData(data),
      fHierHeight(1),
      fDistFromRoot(0),
      fExpanded(true),
      fDisplayFlag(true),
      fLeafOnly(false),
      fHasCheckbox(true),
      fCheckboxSelected(false),
      fCheckboxEnabled(true),
      fNameEditable(false),
      fShowListData(false),
      fWalkCursor(this),
      fSavedWalkStates(8, 4),
      fSeparator(false),
      fSelectable(true),
      fItalic(false) {}

BHierarchy::~BHierarchy() {
  // Whatever still links to this node would be left pointing at freed
  // memory; the later siblings go with it, so the list ends before it.
  if (fPrevSibling && fPrevSibling->fNextSibling == this) fPrevSibling->fNextSibling = nullptr;
  if (fParent && fParent->fFirstChild == this) fParent->fFirstChild = nullptr;

  BHierarchy* child = fFirstChild;
  fFirstChild = nullptr;
  delete child;  // takes the children after it along

  // Siblings one by one rather than each deleting the next, so a long list
  // does not nest one call per entry.
  BHierarchy* s = fNextSibling;
  fNextSibling = nullptr;
  while (s) {
    BHierarchy* next = s->fNextSibling;
    s->fNextSibling = nullptr;
    s->fPrevSibling = nullptr;
    delete s;
    s = next;
  }
}

BHierarchy* BHierarchy::BuildHierarchy(BArrayString names) {
  BHierBaseObj* rootData = new BHierBaseObj;
  rootData->SetName("Root");
  BHierarchy* root = new BHierarchy(rootData);
  for (size_t i = 0; i < names.GetSize(); ++i) {
    BHierBaseObj* obj = new BHierBaseObj;
    obj->SetName(names[i]);
    root->AddChild(obj);
  }
  return root;
}

BHierarchy* BHierarchy::LastSibling() {
  BHierarchy* n = this;
  while (n->fNextSibling) n = n->fNextSibling;
  return n;
}

void BHierarchy::UpdateAfterInsert() {
  RecalcHeight();
  PercolateHeight();
  CalcDistFromRoot();
}

void BHierarchy::LinkLastChild(BHierarchy* node) {
  node->fParent = this;
  node->fNextSibling = nullptr;
  if (fFirstChild) {
    BHierarchy* last = fFirstChild->LastSibling();
    last->fNextSibling = node;
    node->fPrevSibling = last;
  } else {
    fFirstChild = node;
    node->fPrevSibling = nullptr;
  }
  node->UpdateAfterInsert();
}

void BHierarchy::LinkAfterLastSibling(BHierarchy* node) {
  BHierarchy* last = LastSibling();
  node->fParent = fParent;
  node->fPrevSibling = last;
  node->fNextSibling = nullptr;
  last->fNextSibling = node;
  node->UpdateAfterInsert();
}

void BHierarchy::LinkFirstChild(BHierarchy* node) {
  node->fParent = this;
  node->fPrevSibling = nullptr;
  node->fNextSibling = fFirstChild;
  if (fFirstChild) fFirstChild->fPrevSibling = node;
  fFirstChild = node;
  node->UpdateAfterInsert();
}

BHierarchy* BHierarchy::AddChild(BHierBaseObj* data) {
  if (fLeafOnly) return nullptr;
  BHierarchy* node = new BHierarchy(data);
  LinkLastChild(node);
  return node;
}

BHierarchy* BHierarchy::AddSibling(BHierBaseObj* data) {
  BHierarchy* node = new BHierarchy(data);
  LinkAfterLastSibling(node);
  return node;
}

BHierarchy* BHierarchy::InsertFirstChild(BHierBaseObj* data) {
  if (fLeafOnly) return nullptr;
  BHierarchy* node = new BHierarchy(data);
  LinkFirstChild(node);
  return node;
}

void BHierarchy::AddChild(BHierarchy* node) {
  // An ancestor would close a loop that no walk or height update leaves.
  if (!node || fLeafOnly || HasAsAncestor(node) || node->fParent == this) return;
  LinkLastChild(node);
}

void BHierarchy::AddSibling(BHierarchy* node) {
  if (!node || HasAsAncestor(node)) return;
  for (BHierarchy* n = this; n; n = n->fNextSibling)
    if (n == node) return;
  LinkAfterLastSibling(node);
}

void BHierarchy::InsertFirstChild(BHierarchy* node) {
  if (!node || fLeafOnly || HasAsAncestor(node)) return;
  LinkFirstChild(node);
}

BHierarchy* BHierarchy::AddSeparator() {
  BHierarchy* node = AddChild(static_cast<BHierBaseObj*>(nullptr));
  if (node) node->fSeparator = true;
  return node;
}

BHierarchy* BHierarchy::AddSiblingSeparator() {
  BHierarchy* node = AddSibling(static_cast<BHierBaseObj*>(nullptr));
  node->fSeparator = true;
  return node;
}

void BHierarchy::Detach() {
  BHierarchy* parent = fParent;
  if (parent && parent->fFirstChild == this) parent->fFirstChild = fNextSibling;
  if (fPrevSibling) fPrevSibling->fNextSibling = fNextSibling;
  if (fNextSibling) fNextSibling->fPrevSibling = fPrevSibling;
  fParent = nullptr;
  fNextSibling = nullptr;
  fPrevSibling = nullptr;
  fWalkCursor = nullptr;
  if (parent) {
    parent->RecalcHeight();
    parent->PercolateHeight();
  }
}

void BHierarchy::DestroyListData() {
  for (BHierarchy* n = this; n; n = n->fNextSibling) {
    delete n->fData;
    n->fData = nullptr;
    if (n->fFirstChild) n->fFirstChild->DestroyListData();
  }
}

void BHierarchy::DestroyData() {
  delete fData;
  fData = nullptr;
  DestroyChildData();
}

void BHierarchy::DestroyChildData() {
  if (fFirstChild) fFirstChild->DestroyListData();
}

long BHierarchy::CountChildren() const {
  long n = 0;
  for (const BHierarchy* c = fFirstChild; c; c = c->fNextSibling) ++n;
  return n;
}

bool BHierarchy::HasAsAncestor(const BHierarchy* node) const {
  for (const BHierarchy* n = this; n; n = n->fParent)
    if (n == node) return true;
  return false;
}

BHierarchy* BHierarchy::GetUltimateAncestor() {
  BHierarchy* n = this;
  while (n->fParent) n = n->fParent;
  return n;
}

void BHierarchy::RecalcHeight() {
  for (BHierarchy* n = this; n; n = n->fNextSibling) {
    n->fHierHeight = 1;
    if (n->fFirstChild) n->fFirstChild->RecalcHeight();
    if (n->fParent && n->fParent->fHierHeight < n->fHierHeight + 1)
      n->fParent->fHierHeight = n->fHierHeight + 1;
  }
}

void BHierarchy::PercolateHeight() {
  for (BHierarchy* n = this; n->fParent; n = n->fParent)
    if (n->fParent->fHierHeight <= n->fHierHeight) n->fParent->fHierHeight = n->fHierHeight + 1;
}

void BHierarchy::CalcDistFromRoot() {
  for (BHierarchy* n = this; n; n = n->fNextSibling) {
    n->fDistFromRoot = n->fParent ? n->fParent->fDistFromRoot + 1 : 0;
    if (n->fFirstChild) n->fFirstChild->CalcDistFromRoot();
  }
}

void BHierarchy::CopyAttributesFromSource(const BHierarchy* source) {
  if (!source) return;
  fLeafOnly = source->fLeafOnly;
  fExpanded = source->fExpanded;
  fDisplayFlag = source->fDisplayFlag;
  fSelectable = source->fSelectable;
  fShowListData = source->fShowListData;
  fItalic = source->fItalic;
  fCheckboxSelected = source->fCheckboxSelected;
  fHasCheckbox = source->fHasCheckbox;
}

// ---- walks -------------------------------------------------------------------

BHierarchy* BHierarchy::NextWalkHier(bool includeCollapsed, bool includeHidden) {
  BHierarchy* c = fWalkCursor;
  if (!c) return nullptr;
  for (;;) {
    BHierarchy* next = nullptr;
    if ((c->fExpanded || includeCollapsed) && (c->fDisplayFlag || includeHidden) && c->fFirstChild) {
      next = c->fFirstChild;
    } else if (c != this && c->fNextSibling) {
      next = c->fNextSibling;
    } else if (c != this) {
      for (BHierarchy* a = c->fParent; a && a != this; a = a->fParent) {
        if (a->fNextSibling) {
          next = a->fNextSibling;
          break;
        }
      }
    }
    if (!next) {
      fWalkCursor = nullptr;
      return nullptr;
    }
    if (next == fWalkCursor) return nullptr;
    // A hidden node is stepped over together with its subtree.
    if (!next->fDisplayFlag && !includeHidden) {
      c = next;
      continue;
    }
    fWalkCursor = next;
    return next;
  }
}

BHierarchy* BHierarchy::NextFlatWalkHier(bool includeHidden) {
  BHierarchy* c = fWalkCursor;
  if (!c) return nullptr;
  BHierarchy* next = c == this ? fFirstChild : c->fNextSibling;
  while (next && !includeHidden && !next->fDisplayFlag) next = next->fNextSibling;
  fWalkCursor = next;
  return next;
}

void BHierarchy::SaveCurrentWalkState() { fSavedWalkStates.Append(fWalkCursor); }

bool BHierarchy::RestoreLastWalkState() {
  if (fSavedWalkStates.fCount == 0) return false;
  fWalkCursor = fSavedWalkStates.fItems[fSavedWalkStates.fCount - 1];
  fSavedWalkStates.Remove(fSavedWalkStates.fCount - 1);
  return true;
}

void BHierarchy::ClearSavedWalkStates() { fSavedWalkStates.fCount = 0; }

BHierarchy* BHierarchy::ContainsData(const BHierBaseObj* data) {
  BHierarchy* saved = fWalkCursor;
  ResetWalk();
  BHierarchy* found = nullptr;
  for (BHierarchy* n = this; n; n = NextWalkHier(true, true)) {
    if (n->fData == data) {
      found = n;
      break;
    }
  }
  fWalkCursor = saved;
  return found;
}

BHierarchy* BHierarchy::ContainsName(BString name) {
  BHierarchy* saved = fWalkCursor;
  ResetWalk();
  BHierarchy* found = nullptr;
  for (BHierarchy* n = this; n; n = NextWalkHier(true, true)) {
    if (n->fData && n->fData->GetName().length() == name.length() &&
        n->fData->GetName().Cmp(name.c_str()) == 0) {
      found = n;
      break;
    }
  }
  fWalkCursor = saved;
  return found;
}
