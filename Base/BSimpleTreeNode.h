#pragma once

#include "BArray.h"

// Base of the data records a tree node owns; subclasses carry the payload.
class BSimpleTreeNodeInfo {
 public:
  virtual ~BSimpleTreeNodeInfo() = default;
};

// A named node with an owned data record, a parent and an ordered, owning
// list of children. No locks.
class BSimpleTreeNode {
 public:
  enum { kMaxNameLength = 255 };

  // An empty node, appended to parent's children when parent is given.
  explicit BSimpleTreeNode(BSimpleTreeNode* parent);
  // Deletes every child and the data record. The node is not taken out of
  // its parent's list: remove it from there first.
  ~BSimpleTreeNode();

  BSimpleTreeNode(const BSimpleTreeNode&) = delete;
  BSimpleTreeNode& operator=(const BSimpleTreeNode&) = delete;

  // Copies at most 255 bytes of name (null: the empty name).
  void SetName(const char* name);
  // Replaces the data record; the old one is deleted when deleteOld is true.
  void SetData(BSimpleTreeNodeInfo* data, bool deleteOld);

  // True when node is this node or one of its ancestors; false for null.
  bool DescendsFrom(const BSimpleTreeNode* node) const;

  // Moves the node to the end of newParent's children (null: no parent).
  // Cycles are not checked: test DescendsFrom first.
  void Reparent(BSimpleTreeNode* newParent);
  // Moves the node directly before or after sibling, under sibling's parent.
  // Nothing when sibling is null, is this node or one of its descendants,
  // or has no parent.
  void Reorder(BSimpleTreeNode* sibling, bool before);

  char fName[kMaxNameLength + 1];
  BSimpleTreeNodeInfo* fData;  // owned
  BSimpleTreeNode* fParent;
  BArray<BSimpleTreeNode*> fChildren;  // owned, in order

 private:
  // Takes this node out of its parent's children; the parent link stays.
  void RemoveFromParentList();
};
