#pragma once

#include <cstdint>

#include "BArray.h"
#include "BArrayString.h"
#include "BBaseObj.h"
#include "BString.h"

class CPB_Offscreen;

// The object a hierarchy node displays. The images are referred to, not
// owned; nothing here draws them. The three hooks let a subclass refuse
// drops, reorders and moves.
class BHierBaseObj : public BBaseObj {
 public:
  BHierBaseObj();
  ~BHierBaseObj() override;

  virtual bool CanContain(BHierBaseObj* obj) const;
  virtual bool CanReorder(BHierBaseObj* obj, bool before) const;
  virtual bool IsMovable() const;

  CPB_Offscreen* fThumbnail;
  CPB_Offscreen* fCheckboxUnchecked;
  CPB_Offscreen* fCheckboxChecked;
  CPB_Offscreen* fCheckboxUncheckedDisabled;
  CPB_Offscreen* fCheckboxCheckedDisabled;
};

// A named entry of a hierarchical list.
class BHierListObj {
 public:
  virtual void SetName(const char* name);
  virtual BString& GetName();
  virtual ~BHierListObj();

 protected:
  BString fName;
};

// A node of the model behind a hierarchical list view: a display object,
// display flags, the height of its subtree, its depth, and a walk cursor
// that steps through the visible nodes below it in display order.
//
// Deleting a node deletes its subtree and all its later siblings; to delete
// a single node, Detach it first. Display objects are deleted only through
// DestroyData. No locks.
class BHierarchy {
 public:
  explicit BHierarchy(BHierBaseObj* data = nullptr);
  ~BHierarchy();

  BHierarchy(const BHierarchy&) = delete;
  BHierarchy& operator=(const BHierarchy&) = delete;

  // A root showing a new object named "Root", with one child per name, each
  // showing a new object of that name.
  static BHierarchy* BuildHierarchy(BArrayString names);

  // --- building -------------------------------------------------------------
  // New nodes for data: last child, after the last node of this node's
  // sibling list, or first child. The child forms give null on a leaf-only
  // node.
  BHierarchy* AddChild(BHierBaseObj* data);
  BHierarchy* AddSibling(BHierBaseObj* data);
  BHierarchy* InsertFirstChild(BHierBaseObj* data);
  // The same with a detached node. AddChild refuses this node, a node that
  // is already a child, one of this node's ancestors, and a leaf-only
  // parent; AddSibling refuses a node already in the list from this node
  // on, and one of this node's ancestors; InsertFirstChild refuses a
  // leaf-only parent and this node or its ancestors.
  void AddChild(BHierarchy* node);
  void AddSibling(BHierarchy* node);
  void InsertFirstChild(BHierarchy* node);
  // Separator nodes (no data) as the last child or after the last sibling.
  BHierarchy* AddSeparator();
  BHierarchy* AddSiblingSeparator();

  // Unlinks the node from its parent and siblings; it keeps its children.
  void Detach();
  // Deletes the display objects of this node and its whole subtree.
  void DestroyData();
  // Deletes the display objects of the children's subtrees.
  void DestroyChildData();

  // --- links and values -----------------------------------------------------
  // The link setters change that one link only.
  BHierarchy* GetParent() const { return fParent; }
  void SetParent(BHierarchy* h) { fParent = h; }
  BHierarchy* GetFirstChild() const { return fFirstChild; }
  void SetFirstChild(BHierarchy* h) { fFirstChild = h; }
  BHierarchy* GetNextSibling() const { return fNextSibling; }
  void SetNextSibling(BHierarchy* h) { fNextSibling = h; }
  BHierarchy* GetPrevSibling() const { return fPrevSibling; }
  void SetPrevSibling(BHierarchy* h) { fPrevSibling = h; }
  BHierBaseObj* GetData() const { return fData; }
  void SetData(BHierBaseObj* data) { fData = data; }
  int32_t GetHierHeight() const { return fHierHeight; }
  void SetHierHeight(int32_t h) { fHierHeight = h; }
  int32_t GetDistFromRoot() const { return fDistFromRoot; }

  void SetExpanded(bool on) { fExpanded = on; }
  bool IsExpanded() const { return fExpanded; }
  void SetLeafOnly(bool on) { fLeafOnly = on; }
  bool IsLeafOnly() const { return fLeafOnly; }
  void SetDisplayFlag(bool on) { fDisplayFlag = on; }
  bool GetDisplayFlag() const { return fDisplayFlag; }
  void SetSelectable(bool on) { fSelectable = on; }
  bool IsSelectable() const { return fSelectable; }
  void SetCheckboxSelected(bool on) { fCheckboxSelected = on; }
  bool IsCheckboxSelected() const { return fCheckboxSelected; }
  void SetCheckboxEnabled(bool on) { fCheckboxEnabled = on; }
  bool IsCheckboxEnabled() const { return fCheckboxEnabled; }
  void SetHasCheckbox(bool on) { fHasCheckbox = on; }
  bool HasCheckbox() const { return fHasCheckbox; }
  void SetItalic(bool on) { fItalic = on; }
  bool IsItalic() const { return fItalic; }
  void SetNameEditable(bool on) { fNameEditable = on; }
  bool IsNameEditable() const { return fNameEditable; }
  void SetSeparator(bool on) { fSeparator = on; }
  bool IsSeparator() const { return fSeparator; }
  void SetShowListData(bool on) { fShowListData = on; }
  bool ShowListData() const { return fShowListData; }

  // --- structure --------------------------------------------------------------
  long CountChildren() const;
  // True when node is this node or one of its ancestors.
  bool HasAsAncestor(const BHierarchy* node) const;
  // The topmost node reached through parent links.
  BHierarchy* GetUltimateAncestor();

  // Resets this node, its later siblings and their subtrees to height 1 and
  // builds their heights up again from the leaves, raising the parent's
  // height where needed.
  void RecalcHeight();
  // Raises each ancestor's height to at least one more than its child's.
  void PercolateHeight();
  // Distances from the root of this node, its subtree and its later siblings.
  void CalcDistFromRoot();

  // Copies leaf only, expanded, display flag, selectable, show list data,
  // italic, check box selected and has check box.
  void CopyAttributesFromSource(const BHierarchy* source);

  // --- walks --------------------------------------------------------------------
  void ResetWalk() { fWalkCursor = this; }
  // The next node below this one in display order (this node itself is never
  // returned), entering collapsed nodes with includeCollapsed and hidden ones
  // with includeHidden; null, and the cursor null, at the end.
  BHierarchy* NextWalkHier(bool includeCollapsed, bool includeHidden);
  // The next child of this node, hidden ones passed over unless asked for.
  BHierarchy* NextFlatWalkHier(bool includeHidden);
  void SaveCurrentWalkState();
  bool RestoreLastWalkState();
  void ClearSavedWalkStates();

  // The first node of this subtree, in document order, showing data, or
  // showing an object named name exactly; null when none. The walk cursor
  // is left as it was.
  BHierarchy* ContainsData(const BHierBaseObj* data);
  BHierarchy* ContainsName(BString name);

 private:
  // Links a detached node in as the last child, the last sibling or the
  // first child and brings heights and distances up to date.
  void LinkLastChild(BHierarchy* node);
  void LinkAfterLastSibling(BHierarchy* node);
  void LinkFirstChild(BHierarchy* node);
  void UpdateAfterInsert();
  // Deletes the display objects of this node, its later siblings and all
  // their subtrees.
  void DestroyListData();
  BHierarchy* LastSibling();

  int32_t fReserved;
  BHierarchy* fParent;
  BHierarchy* fFirstChild;
  BHierarchy* fNextSibling;
  BHierarchy* fPrevSibling;
  BHierBaseObj* fData;
  int32_t fHierHeight;
  int32_t fDistFromRoot;
  bool fExpanded;
  bool fDisplayFlag;
  bool fLeafOnly;
  bool fHasCheckbox;
  bool fCheckboxSelected;
  bool fCheckboxEnabled;
  bool fNameEditable;
  bool fShowListData;
  BHierarchy* fWalkCursor;
  BArray<BHierarchy*> fSavedWalkStates;
  bool fSeparator;
  bool fSelectable;
  bool fItalic;
};
