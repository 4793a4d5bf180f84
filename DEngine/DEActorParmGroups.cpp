// The channel-group tree of an actor: named groups holding channel leaves,
// built from the channels' default groups and kept in step with the
// channel list, and the morph tree of the groups that hold morph targets.
#include <cstring>
#include <vector>

#include "BSimpleTreeNode.h"
#include "DEActor3D.h"
#include "DEParm.h"
#include "DEParmHierarchy.h"
#include "DEMorphPuttyProperty.h"
#include "PB_Assert.h"

namespace {

// Gives null for a null node and for one whose data is of another type. The root made in
// BuildBasicParmHierarchy is given no such data, so callers must allow for null.
DEParmHierNodeInfo* Info(BSimpleTreeNode* n) { return n ? dynamic_cast<DEParmHierNodeInfo*>(n->fData) : nullptr; }

BSimpleTreeNode* NewNode(BSimpleTreeNode* parent, const char* name, DEParmHierNodeInfo::Kind kind) {
  BSimpleTreeNode* n = new BSimpleTreeNode(parent);
  n->SetName(name);
  n->SetData(new DEParmHierNodeInfo(kind), true);
  return n;
}

// Depth first from start, children in order: the first node of the kind
// (any kind for -1) with the name.
BSimpleTreeNode* FindNode(BSimpleTreeNode* start, const char* name, int kind) {
  if (!start || !name) return nullptr;
  DEParmHierNodeInfo* info = Info(start);
  // The kind matters because a group and a channel may share a name. A node without info matches
  // only when the kind is -1.
  if (strcmp(start->fName, name) == 0 && (kind < 0 || (info && info->kind == kind))) return start;
  for (long i = 0; i < start->fChildren.GetCount(); ++i)
    if (BSimpleTreeNode* n = FindNode(start->fChildren[i], name, kind)) return n;
  return nullptr;
}

void DeleteNode(BSimpleTreeNode* n) {
  // Unhooked from its parent first, so that the parent's child list does not keep a pointer to a
  // deleted node.
  n->Reparent(nullptr);
  delete n;
}

}  // namespace

// Leaves are matched by internal name, not by pointer, so a channel whose name changes no longer
// matches its old leaf.
BSimpleTreeNode* DEActor3D::FindHierNodeForParm(DEParm* parm, BSimpleTreeNode* start) {
  if (!parm || !fParmHierarchy) return nullptr;
  return FindNode(start ? start : fParmHierarchy, parm->GetInternalName(), DEParmHierNodeInfo::kParm);
}

BSimpleTreeNode* DEActor3D::FindHierNodeFromGroupName(const BString& name, BSimpleTreeNode* start) {
  if (!fParmHierarchy) return nullptr;
  return FindNode(start ? start : fParmHierarchy, name.c_str(), DEParmHierNodeInfo::kGroup);
}

BSimpleTreeNode* DEActor3D::ParmFindNode(BSimpleTreeNode* node, DEParm* parm) {
  if (!parm) {
    PB_CallAssert_(__FILE__, __LINE__);
    return nullptr;
  }
  // Accepts a node of either kind, unlike FindHierNodeForParm, so a group that bears the channel's
  // name and comes earlier in the walk is returned instead.
  return FindNode(node, parm->GetInternalName(), -1);
}

void DEActor3D::RemoveHierNodeForParm(DEParm* parm) {
  BSimpleTreeNode* n = FindHierNodeForParm(parm, nullptr);
  if (!n) return;
  DEParmHierNodeInfo* info = Info(n);
  if (!info || info->kind != DEParmHierNodeInfo::kParm) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  DeleteNode(n);
}

void DEActor3D::BuildBasicParmHierarchy() {
  if (NumParms() < 1) return;
  SetParmHierarchy(new BSimpleTreeNode(nullptr));
  CleanParmHierarchy();
  // Raised after the first fill, because CleanParmHierarchy reads it to decide whether a new leaf
  // stays last in its group or moves to the front.
  fParmHierarchyDirty = 1;
}

namespace {

// Prunes channel leaves whose channel is gone, children last to first.
void RemoveSuperfluousNodes(DEActor3D* actor, BSimpleTreeNode* node) {
  // Deleting a child shifts the ones after it, so walking backwards keeps the remaining indexes
  // valid. The recursion comes before the test, so a node is judged by the children it has left.
  // Emptied groups stay, as channel leaves alone are deleted.
  for (long i = node->fChildren.GetCount() - 1; i >= 0; --i) {
    BSimpleTreeNode* child = node->fChildren[i];
    RemoveSuperfluousNodes(actor, child);
    DEParmHierNodeInfo* info = Info(child);
    if (child->fChildren.GetCount() == 0 && info && info->kind == DEParmHierNodeInfo::kParm &&
        !actor->FindParmByInternalName(child->fName))
      DeleteNode(child);
  }
}

}  // namespace

// Adds leaves for visible channels that have none, then prunes. A channel hidden later keeps its
// leaf, since pruning asks whether the channel exists, not whether it is shown.
void DEActor3D::CleanParmHierarchy() {
  if (NumParms() < 1 || !fParmHierarchy) return;
  for (long i = 0; i < NumParms(); ++i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    if (!p || p->IsHidden() || FindHierNodeForParm(p, nullptr)) continue;
    const BString group = p->DefaultGroupName();
    // The group is searched for in the whole tree, so one that was moved below another group is
    // still used; a new one is made directly under the root.
    BSimpleTreeNode* g = FindHierNodeFromGroupName(group, nullptr);
    if (!g) g = NewNode(fParmHierarchy, group.c_str(), DEParmHierNodeInfo::kGroup);
    BSimpleTreeNode* leaf = NewNode(g, p->GetInternalName(), DEParmHierNodeInfo::kParm);
    // Once the tree stands, a channel added later comes first in its group.
    if (fParmHierarchyDirty && g->fChildren.GetCount() > 1) leaf->Reorder(g->fChildren[0], true);
  }
  RemoveSuperfluousNodes(this, fParmHierarchy);
}

// A node without info is dropped together with everything below it, and a channel node is copied
// without descending further.
void DEActor3D::CopySubTree(BSimpleTreeNode* from, BSimpleTreeNode* under) {
  DEParmHierNodeInfo* info = Info(from);
  if (!from || !under || !info) return;
  BSimpleTreeNode* n = NewNode(under, from->fName, info->kind);
  if (info->kind == DEParmHierNodeInfo::kGroup)
    for (long i = 0; i < from->fChildren.GetCount(); ++i) CopySubTree(from->fChildren[i], n);
}

void DEActor3D::BuildMorphParmHierarchy() {
  // Cleared at once, so the early returns below leave a null pointer and not a deleted tree.
  delete fInactiveGroupTree;
  fInactiveGroupTree = nullptr;
  if (NumParms() < 1) return;
  if (!fParmHierarchy) BuildBasicParmHierarchy();
  if (!fParmHierarchy) return;
  fInactiveGroupTree = NewNode(nullptr, "MorphRoot", DEParmHierNodeInfo::kGroup);
  std::vector<BSimpleTreeNode*> tops;
  for (long i = 0; i < NumParms(); ++i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    if (!p || !p->IsA(kTargetParm) || p->IsHidden()) continue;
    // From the target's node the loop climbs to the node just below the root: for root, Face,
    // Mouth, Smile it stops at Face. Whole top-level groups are therefore copied, including
    // channels in them that are not morph targets.
    BSimpleTreeNode* n = ParmFindNode(fParmHierarchy, p);
    if (!n || n == fParmHierarchy) continue;
    while (n->fParent && n->fParent != fParmHierarchy) n = n->fParent;
    bool listed = false;
    // Several targets in one top-level group must yield a single copy of it.
    for (BSimpleTreeNode* t : tops) listed = listed || t == n;
    if (!listed) tops.push_back(n);
  }
  for (BSimpleTreeNode* t : tops) CopySubTree(t, fInactiveGroupTree);
  // The morph putty's left-out groups and targets stay left out.
  DEMorphPuttyReapplyInactive(this);
}

// Gives the destination channel a leaf under the same chain of groups as the source's leaf,
// creating the groups its actor lacks.
void DEActor3D::MergeParmHierarchyFromSrc(DEParm* destination, DEParm* source) {
  DEActor3D* to = destination ? destination->Actor() : nullptr;
  DEActor3D* from = source ? source->Actor() : nullptr;
  if (!to || !from) return;
  if (!to->fParmHierarchy) to->BuildBasicParmHierarchy();
  if (!to->fParmHierarchy) return;
  BSimpleTreeNode* leaf = from->FindHierNodeForParm(source, nullptr);
  if (!leaf) return;
  std::vector<BSimpleTreeNode*> path;
  for (BSimpleTreeNode* n = leaf; n; n = n->fParent) path.push_back(n);
  if (path.back() != from->fParmHierarchy) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  BSimpleTreeNode* at = to->fParmHierarchy;
  // The path runs from leaf to root, and the root is already matched by at, so the walk starts one
  // before the last. With Smile, Mouth, Face, root the size is 4 and i takes 2, 1, 0.
  for (size_t i = path.size() - 1; i-- > 0;) {
    BSimpleTreeNode* step = path[i];
    DEParmHierNodeInfo* info = Info(step);
    if (!info) {
      PB_CallAssert_(__FILE__, __LINE__);
      return;
    }
    if (info->kind == DEParmHierNodeInfo::kParm) {
      if (i != 0) PB_CallAssert_(__FILE__, __LINE__);
      NewNode(at, destination->GetInternalName(), DEParmHierNodeInfo::kParm);
      return;
    }
    BSimpleTreeNode* next = nullptr;
    // Looks at direct children alone, so a group of the same name deeper in the tree does not
    // divert the path.
    for (long c = 0; c < at->fChildren.GetCount() && !next; ++c)
      if (strcmp(at->fChildren[c]->fName, step->fName) == 0) next = at->fChildren[c];
    at = next ? next : NewNode(at, step->fName, DEParmHierNodeInfo::kGroup);
  }
}
