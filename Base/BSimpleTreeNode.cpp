#include "BSimpleTreeNode.h"

#include <cstring>

namespace {

// Appends node to a list of children. A full list grows by as many as it
// holds, so that a node of many thousand children is built in time
// proportional to their number.
void AppendChild(BArray<BSimpleTreeNode*>& list, BSimpleTreeNode* node) {
  if (list.fCount >= list.fCapacity && list.fGrowBy < list.fCapacity) list.fGrowBy = list.fCapacity;
  list.Append(node);
}

long IndexOf(const BArray<BSimpleTreeNode*>& list, const BSimpleTreeNode* node) {
  for (long i = 0; i < list.fCount; ++i)
    if (list.fItems[i] == node) return i;
  return -1;
}

}  // namespace

BSimpleTreeNode::BSimpleTreeNode(BSimpleTreeNode* parent)
    : fData(nullptr), fParent(parent), fChildren(8, 4) {
  fName[0] = '\0';
  if (parent) AppendChild(parent->fChildren, this);
}

BSimpleTreeNode::~BSimpleTreeNode() {
  for (long i = 0; i < fChildren.fCount; ++i) delete fChildren.fItems[i];
  fChildren.fCount = 0;
  delete fData;
  fData = nullptr;
}

void BSimpleTreeNode::SetName(const char* name) {
  if (!name) name = "";
  size_t n = strnlen(name, kMaxNameLength);
  std::memcpy(fName, name, n);
  fName[n] = '\0';
}

void BSimpleTreeNode::SetData(BSimpleTreeNodeInfo* data, bool deleteOld) {
  if (deleteOld && fData != data) delete fData;
  fData = data;
}

bool BSimpleTreeNode::DescendsFrom(const BSimpleTreeNode* node) const {
  if (!node) return false;
  for (const BSimpleTreeNode* n = this; n; n = n->fParent)
    if (n == node) return true;
  return false;
}

void BSimpleTreeNode::RemoveFromParentList() {
  if (!fParent) return;
  long i = IndexOf(fParent->fChildren, this);
  if (i >= 0) fParent->fChildren.Remove(i);
}

void BSimpleTreeNode::Reparent(BSimpleTreeNode* newParent) {
  RemoveFromParentList();
  if (newParent) AppendChild(newParent->fChildren, this);
  fParent = newParent;
}

void BSimpleTreeNode::Reorder(BSimpleTreeNode* sibling, bool before) {
  // Beside one of its own descendants the node would become its own
  // ancestor: its subtree would leave the tree and every walk up from it
  // would never end.
  if (!sibling || !sibling->fParent || sibling->DescendsFrom(this)) return;
  RemoveFromParentList();
  BSimpleTreeNode* newParent = sibling->fParent;
  // Looked up after the removal, which may have moved the sibling down.
  long at = IndexOf(newParent->fChildren, sibling);
  if (at < 0)
    AppendChild(newParent->fChildren, this);  // a sibling missing from its parent's list
  else
    newParent->fChildren.Insert(before ? at : at + 1, this);
  fParent = newParent;
}
