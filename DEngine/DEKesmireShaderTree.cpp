/*
 * Keeps the ordered node list of one material shader graph, answers lookups on it, edits it,
 * clones it and turns it into the flat record array the renderer reads. Compound nodes hold inner
 * trees of the same class, so many lookups recurse downwards, while naming and change marking
 * start from the outermost tree. A small map holds the root node per render engine, and it must be
 * kept in step with the list whenever a node goes or is swapped. The destructor destroys the
 * listed nodes; the layer and actor are only pointed at. The render records are a snapshot,
 * renewed only by another build.
 */
#include "DEKesmireShaderTree.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "DEActor3D.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderNode.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "PB_Assert.h"
#include "TR_Platform.h"
#include "TR_Shading.h"

namespace {

// Callers run on after this report, so each of them still has to handle the bad state itself.
void Assert(unsigned line) { PB_CallAssert_("DEngine/DEKesmireShaderTree", line); }

// Null counts as the empty text, so two nulls match and strcmp is not handed a null.
bool Same(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

bool ValidEngine(BRenderEngines::E_Renderer e) { return e == BRenderEngines::kScanline || e == BRenderEngines::kPathTracer; }

// True when text is an optional sign followed by decimal digits (the empty
// text counts).
bool IsNumberText(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The flag is forced to 1 before the dispose call, so the records are treated as the tree's own
// whatever fRenderTreeOwnsNodes had put there. The caller's pointer is cleared through the
// reference, which makes a second call do nothing.
void FreeRenderTree(TR_shaderTree_*& tree) {
  if (!tree) return;
  tree->ownsNodes = 1;
  SMP_disposeShader2(tree);
  tree->nodes = nullptr;
  TR_platform_free(nullptr, tree);
  tree = nullptr;
}

}  // namespace

// Starts with no nodes, no roots and no render tree; the render tree first appears when
// MakeTR_shaderTree succeeds.
DEKesmireShaderTree::DEKesmireShaderTree(MEMaterialLayer* layer)
    : fModified(0), fLayer(layer), fActor(nullptr), fReserved(0), fRenderTree(nullptr), fRootSlot(0),
      fRenderTreeOwnsNodes(0), fRootMap(10, 17), fOwningCompound(nullptr) {}

// The render tree argument is not read; the new tree starts without one.
DEKesmireShaderTree::DEKesmireShaderTree(MEMaterialLayer* layer, TR_shaderTree_*) : DEKesmireShaderTree(layer) {}

// Each node leaves the root map before it is destroyed, so the map holds no pointer to a freed
// node while the rest are taken down.
DEKesmireShaderTree::~DEKesmireShaderTree() {
  for (long i = fNodes.GetCount() - 1; i >= 0; --i) {
    DEKesmireShaderNode* node = Node(i);
    RemoveRootNodeFromMap(node);
    DEKesmireShaderNode::Destroy(node);
  }
  fNodes.Resize(0, false);
  FreeRenderTree(fRenderTree);
  fLayer = nullptr;
  fActor = nullptr;
  fRootMap.RemoveAll();
}

BShaderNode* DEKesmireShaderTree::BaseNode(int index) { return Node(index); }

// Gives null both for an index out of range and for an empty slot. Callers rely on this: loops
// skip null nodes, and CloneTree passes -1 for a node that has no counterpart.
DEKesmireShaderNode* DEKesmireShaderTree::Node(long index) const {
  return index >= 0 && index < fNodes.GetCount() ? static_cast<DEKesmireShaderNode*>(fNodes[index]) : nullptr;
}

// The search goes depth first: the inside of a compound is searched before the next node of this
// level. A match within an early compound therefore wins over one later in this list.
DEKesmireShaderNode* DEKesmireShaderTree::Node(const char* name, bool recursive) const {
  if (!name || !*name) return nullptr;
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* node = Node(i);
    if (!node) continue;
    if (Same(node->InternalName(), name)) return node;
    if (recursive && node->IsCompoundNode()) {
      DEKesmireShaderTree* inner = static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundTree();
      if (inner) {
        DEKesmireShaderNode* found = inner->Node(name, true);
        if (found) return found;
      }
    }
  }
  return nullptr;
}

// Tells whether the engine has an entry, not whether it has a root: an entry that holds null
// counts too.
bool DEKesmireShaderTree::HasRootEntry(BRenderEngines::E_Renderer renderer) const {
  DEKesmireShaderNode* value = nullptr;
  return fRootMap.Lookup(renderer, value);
}

BShaderNode* DEKesmireShaderTree::RootNode(BRenderEngines::E_Renderer renderer, bool create) {
  return Root(renderer, create);
}

// Tries the engine's own entry, then the other engine's, and only then, with create set, the first
// root-type node. A root borrowed from the other engine is stored as well, even when create is
// false: with only kScanline set to A, asking for kPathTracer returns A and leaves both entries on
// A. An entry that holds null is returned as it is and stops the search.
DEKesmireShaderNode* DEKesmireShaderTree::Root(BRenderEngines::E_Renderer renderer, bool create) {
  if (!ValidEngine(renderer)) {
    Assert(__LINE__);
    return nullptr;
  }
  DEKesmireShaderNode* value = nullptr;
  if (fRootMap.Lookup(renderer, value)) return value;
  const BRenderEngines::E_Renderer other =
      renderer == BRenderEngines::kScanline ? BRenderEngines::kPathTracer : BRenderEngines::kScanline;
  if (fRootMap.Lookup(other, value)) {
    SetRootNode(renderer, value);
    return value;
  }
  if (!create) return nullptr;
  DEKesmireShaderNode* first = FindFirstRootTypeNode();
  if (first) fRootMap[renderer] = first;
  return first;
}

void DEKesmireShaderTree::SetRootNode(BRenderEngines::E_Renderer renderer, DEKesmireShaderNode* node) {
  if (!ValidEngine(renderer)) {
    Assert(__LINE__);
    return;
  }
  fRootMap[renderer] = node;
}

// Without a current scene there is no answer; a scene without a delegate is taken as kScanline.
DEKesmireShaderNode* DEKesmireShaderTree::RootNodeForCurrentRenderEngine(bool create) {
  MEScene* scene = MEScene::CurrentScene();
  if (!scene) return nullptr;
  BRenderEngines::E_Renderer engine = BRenderEngines::kScanline;
  if (MESceneDelegate* delegate = scene->fDelegate)
    engine = delegate->CurrentPreviewRootRenderType();
  return Root(engine, create);
}

long DEKesmireShaderTree::NodeIndexFromInternalName(const char* name) const {
  if (!name || !*name) return -1;
  for (long i = 0; i < fNodes.GetCount(); ++i)
    if (Node(i) && Same(Node(i)->InternalName(), name)) return i;
  return -1;
}

long DEKesmireShaderTree::NodeIndexFromExternalName(const char* name) const {
  if (!name || !*name) return -1;
  for (long i = 0; i < fNodes.GetCount(); ++i)
    if (Node(i) && Node(i)->fDisplayName.Cmp(name) == 0) return i;
  return -1;
}

// Compares name with each node's name after its number is cut off: "wood_3" is found as "wood",
// not as "wood_3". The number is what follows the last ':', or the last ' ' if there is no ':', or
// the last '_' if there is neither. Only that one separator is tried, so "a:b_2" stays whole
// because "b_2" is not a number. A separator at the very end is cut as well, since the empty text
// passes as a number.
long DEKesmireShaderTree::NodeIndexMatchInternalName(const char* name) const {
  if (!name || !*name) return -1;
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* node = Node(i);
    if (!node) continue;
    BString own(node->InternalName());
    const char* text = own.c_str();
    const char* cut = strrchr(text, ':');
    if (!cut) cut = strrchr(text, ' ');
    if (!cut) cut = strrchr(text, '_');
    BString candidate = own;
    if (cut && IsNumberText(cut + 1)) candidate = own.Left(static_cast<size_t>(cut - text));
    if (candidate.Cmp(name) == 0) return i;
  }
  return -1;
}

// This whole level is checked before any compound is entered. With recursive set, the index counts
// within the tree returned in holder, which may be an inner one, so it must not be used on this
// tree unless holder says so.
long DEKesmireShaderTree::NodeIndex(DEKesmireShaderNode* node, bool recursive, DEKesmireShaderTree** holder) {
  if (holder) *holder = nullptr;
  if (!node) return -1;
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    if (Node(i) == node) {
      if (holder) *holder = this;
      return i;
    }
  }
  if (!recursive) return -1;
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* n = Node(i);
    if (!n || !n->IsCompoundNode()) continue;
    DEKesmireShaderTree* inner = static_cast<DEKesmireShaderNode_Compound*>(n)->CompoundTree();
    if (!inner) continue;
    const long index = inner->NodeIndex(node, true, holder);
    if (index >= 0) return index;
  }
  return -1;
}

// Matches by pointer and on this level only. A null input skips the loop and ends in the failure
// path, where both indices become -1.
bool DEKesmireShaderTree::InputIndices(DEKesmireInput* input, int* nodeIndex, int* inputIndex) const {
  for (long i = 0; input && i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* node = Node(i);
    if (!node) continue;
    for (int j = 0; j < node->NumInputs(); ++j) {
      if (node->Input(j) != input) continue;
      if (nodeIndex) *nodeIndex = static_cast<int>(i);
      if (inputIndex) *inputIndex = j;
      return true;
    }
  }
  if (nodeIndex) *nodeIndex = -1;
  if (inputIndex) *inputIndex = -1;
  return false;
}

DEKesmireShaderNode* DEKesmireShaderTree::FindFirstRootTypeNode() const {
  for (long i = 0; i < fNodes.GetCount(); ++i)
    if (Node(i) && Node(i)->IsRootTypeNode()) return Node(i);
  return nullptr;
}

// Appends without emptying out first. Inner nodes come before the compound that holds them: A
// followed by compound C with X and Y gives A, X, Y, C.
void DEKesmireShaderTree::GetNodes(BArray<DEKesmireShaderNode*>* out, bool recursive) const {
  if (!out) return;
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* node = Node(i);
    if (!node) continue;
    if (recursive && node->IsCompoundNode()) {
      DEKesmireShaderTree* inner = static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundTree();
      if (inner) inner->GetNodes(out, true);
    }
    out->Append(node);
  }
}

// A compound is counted under its own kind and, when recursive, its contents are counted in
// addition.
int DEKesmireShaderTree::NumThisTypeOfNode(const char* kind, bool recursive) const {
  if (!kind) return 0;
  int count = 0;
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* node = Node(i);
    if (!node) continue;
    if (Same(node->ComponentName(), kind)) ++count;
    if (recursive && node->IsCompoundNode()) {
      DEKesmireShaderTree* inner = static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundTree();
      if (inner) count += inner->NumThisTypeOfNode(kind, true);
    }
  }
  return count;
}

// A null tree counts as 0, so a compound without an inner tree needs no test before the recursive
// call.
int NumNodesWithInternalNameRecursive(DEKesmireShaderTree* tree, const char* name) {
  if (!tree || !name) return 0;
  int count = 0;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node) continue;
    if (Same(node->InternalName(), name)) ++count;
    if (node->IsCompoundNode())
      count += NumNodesWithInternalNameRecursive(static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundTree(), name);
  }
  return count;
}

bool DEKesmireShaderTree::HasAnimatedNode() const {
  for (long i = 0; i < fNodes.GetCount(); ++i)
    if (Node(i) && Node(i)->HasAnimatedInput()) return true;
  return false;
}

namespace {

// The depth-bounded search upstream of `downstream`. A node already searched
// without success from some depth fails again from that depth or a deeper
// one (the bound only gets tighter), so it is searched again only when it is
// reached by a shorter way; without this, nodes that feed one another by
// several inputs would be walked once per path, and the paths grow
// exponentially with the number of nodes.
bool DependsOn(const DEKesmireShaderNode* downstream, const DEKesmireShaderNode* wanted, int depth,
               unsigned long nodeCount, std::unordered_map<const DEKesmireShaderNode*, int>& failedFrom) {
  // The bound ends the walk when nodes feed each other in a loop. Started from depth 0 it loses
  // nothing, because a path without repeats through N nodes has at most N - 1 links: with 3 nodes,
  // depths 0 to 3 are searched and 4 is refused.
  if (nodeCount < static_cast<unsigned long>(static_cast<unsigned>(depth)) || depth < 0) return false;
  auto seen = failedFrom.find(downstream);
  if (seen != failedFrom.end() && seen->second <= depth) return false;
  for (int i = 0; i < downstream->NumInputs(); ++i) {
    DEKesmireInput* in = downstream->Input(i);
    DEKesmireShaderNode* feeder = in ? in->IncomingNode(false) : nullptr;
    if (!feeder) continue;
    // Only feeders are compared with wanted, so a node does not depend on itself unless a loop
    // leads back to it.
    if (feeder == wanted) return true;
    if (DependsOn(feeder, wanted, depth + 1, nodeCount, failedFrom)) return true;
  }
  // The depth is stored because the failure may be due to the bound alone. After a failure from
  // depth 3, an arrival at 5 is refused at once, while an arrival at 1 is searched again and
  // lowers the entry to 1.
  failedFrom[downstream] = depth;
  return false;
}

}  // namespace

// The table of failures lives for one query, since relinking would make its entries stale. A start
// depth above 0 leaves fewer levels to search.
bool DEKesmireShaderTree::NodeDependsOnNode(DEKesmireShaderNode* downstream, DEKesmireShaderNode* wanted,
                                            int depth) const {
  if (!downstream || !wanted) return false;
  std::unordered_map<const DEKesmireShaderNode*, int> failedFrom;
  return DependsOn(downstream, wanted, depth, static_cast<unsigned long>(fNodes.GetCount()), failedFrom);
}

// Climbs from each tree to the one its compound sits in. If a compound is in no tree, the last
// tree reached is returned, so the result is never null.
DEKesmireShaderTree* DEKesmireShaderTree::RootTree() {
  DEKesmireShaderTree* current = this;
  while (current->fOwningCompound) {
    DEKesmireShaderTree* holder = current->fOwningCompound->Tree();
    if (!holder) {
      Assert(__LINE__);
      break;
    }
    current = holder;
  }
  return current;
}

// Counts the compounds around this tree, 0 for an outermost one. Counting stops at a compound that
// is in no tree, and that one is not counted.
int DEKesmireShaderTree::CompoundDepth() const {
  int depth = 0;
  for (DEKesmireShaderNode_Compound* c = fOwningCompound; c && c->Tree(); c = c->Tree()->fOwningCompound) ++depth;
  return depth;
}

// The tree takes the node over and destroys it in the end, so the node must not already be listed
// here or in another tree.
void DEKesmireShaderTree::AddNode(DEKesmireShaderNode* node) {
  if (!node) return;
  node->SetTree(this);
  fNodes.Append(node);
}

void DEKesmireShaderTree::InsertNode(const long& index, DEKesmireShaderNode* node) {
  if (!node) return;
  node->SetTree(this);
  if (index < 0 || index > fNodes.GetCount()) return;
  fNodes.Insert(index, node);
}

// Hands the node back undeleted and takes it out of the root map. Unlike DeleteNode it cuts no
// links, so inputs of other nodes may still point at its outputs. An empty slot is removed as
// well, also with a null result.
DEKesmireShaderNode* DEKesmireShaderTree::RemoveNode(int index) {
  DEKesmireShaderNode* node = Node(index);
  if (!node && (index < 0 || index >= fNodes.GetCount())) return nullptr;
  RemoveRootNodeFromMap(node);
  fNodes.Remove(index);
  return node;
}

DEKesmireShaderNode* DEKesmireShaderTree::RemoveNode(DEKesmireShaderNode* node) {
  const long index = NodeIndex(node, false, nullptr);
  return index >= 0 ? RemoveNode(static_cast<int>(index)) : nullptr;
}

// The order matters: the root entries, the links from its outputs and the compound's shown inputs
// all have to be dropped while the node still exists, as each is found by comparing with the node
// or its inputs.
void DEKesmireShaderTree::DeleteNode(int index) {
  if (index < 0 || index >= fNodes.GetCount()) return;
  DEKesmireShaderNode* node = Node(index);
  RemoveRootNodeFromMap(node);
  // The node's outputs go with it: inputs that it fed are cut here, or the
  // next conversion would follow them into freed memory.
  for (long j = 0; node && j < fNodes.GetCount(); ++j) {
    DEKesmireShaderNode* other = Node(j);
    if (!other || other == node) continue;
    for (int i = 0; i < other->NumInputs(); ++i) {
      DEKesmireInput* in = other->Input(i);
      if (in && in->fLink && in->fLink->fNode == node) in->fLink = nullptr;
    }
  }
  // Inputs of an inner node that the compound shows outside go from the
  // compound too; its list of shown inputs must not keep freed ones.
  if (node && fOwningCompound && fOwningCompound->Organizer())
    for (int i = 0; i < node->NumInputs(); ++i)
      if (DEKesmireInput* in = node->Input(i)) fOwningCompound->Organizer()->RemoveExposedInput(in, true);
  DEKesmireShaderNode::Destroy(node);
  fNodes.Remove(index);
}

void DEKesmireShaderTree::DeleteNode(DEKesmireShaderNode* node) {
  const long index = NodeIndex(node, false, nullptr);
  if (index >= 0) DeleteNode(static_cast<int>(index));
}

// The key is removed rather than set to null, because Root returns a null entry as it stands,
// whereas a missing one lets it fall back to the other engine or pick a new root.
void DEKesmireShaderTree::RemoveRootNodeFromMap(DEKesmireShaderNode* node) {
  const BRenderEngines::E_Renderer engines[] = {BRenderEngines::kScanline, BRenderEngines::kPathTracer};
  for (auto e : engines) {
    DEKesmireShaderNode* value = nullptr;
    if (fRootMap.Lookup(e, value) && value == node) fRootMap.RemoveKey(e);
  }
}

// Entries that hold some other node stay untouched. A null newNode leaves a null entry, which Root
// then returns without searching.
void DEKesmireShaderTree::ReplaceRootNodeInMap(DEKesmireShaderNode* oldNode, DEKesmireShaderNode* newNode) {
  const BRenderEngines::E_Renderer engines[] = {BRenderEngines::kScanline, BRenderEngines::kPathTracer};
  for (auto e : engines) {
    DEKesmireShaderNode* value = nullptr;
    if (fRootMap.Lookup(e, value) && value == oldNode) fRootMap[e] = newNode;
  }
}

// Puts newNode in the same slot, so the positions of the other nodes do not change. oldNode is not
// destroyed: it ends up with no tree and belongs to the caller. If oldNode is not listed, newNode
// is taken in only when the tree is empty.
void DEKesmireShaderTree::ReplaceNode(DEKesmireShaderNode* oldNode, DEKesmireShaderNode* newNode) {
  ReplaceRootNodeInMap(oldNode, newNode);
  const long at = NodeIndex(oldNode, false, nullptr);
  if (at < 0) {
    Assert(__LINE__);
    if (newNode && fNodes.GetCount() == 0) AddNode(newNode);
    return;
  }
  fNodes[at] = newNode;
  if (newNode) newNode->SetTree(this);
  if (oldNode) oldNode->SetTree(nullptr);
  for (long j = 0; j < fNodes.GetCount(); ++j) {
    if (j == at) continue;
    DEKesmireShaderNode* node = Node(j);
    if (node == newNode && node) {
      Assert(__LINE__);
      continue;
    }
    if (!node) continue;
    for (int i = 0; i < node->NumInputs(); ++i) {
      DEKesmireInput* in = node->Input(i);
      if (!in) {
        Assert(__LINE__);
        return;
      }
      // The input moves to the first output of newNode, whichever output of oldNode it used
      // before; with a null newNode it is unlinked. The inputs of newNode itself are not rewired,
      // since its slot is skipped above.
      if (in->IncomingNode(false) == oldNode) in->SetNodeOutputViaIncomingNode(newNode);
    }
  }
}

// The flag is set through the outermost tree's layer, so that a change deep inside a compound
// still reaches the material. Without a layer or material nothing happens.
void DEKesmireShaderTree::MarkMaterialChanged() {
  DEKesmireShaderTree* root = RootTree();
  MEMaterialLayer* layer = root ? root->fLayer : nullptr;
  if (layer && layer->fMaterial) layer->fMaterial->fShaderDirty = 1;
}

// Once both nodes are given, the material is marked changed even if the receiver has no input of
// that name.
void DEKesmireShaderTree::AttachTreeNodes(DEKesmireShaderNode* receiver, const char* inputName,
                                          DEKesmireShaderNode* feeder) {
  if (!receiver || !feeder) return;
  if (DEKesmireInput* in = receiver->InputByInternalName(inputName)) in->SetNodeOutputViaIncomingNode(feeder);
  MarkMaterialChanged();
}

// Both names are looked up on this level only. If either is unknown it returns without marking the
// material, unlike the detaching call by name.
void DEKesmireShaderTree::AttachTreeNodes(const char* receiver, const char* inputName, const char* feeder) {
  if (!feeder || !*feeder) return;
  DEKesmireShaderNode* r = Node(receiver, false);
  DEKesmireShaderNode* f = Node(feeder, false);
  if (!r || !f) return;
  AttachTreeNodes(r, inputName, f);
}

// The input first leaves the list of inputs the owning compound shows outside. An input of a
// compound-output node stands for an output of the compound, so that output is deleted instead of
// just clearing the link, and the input is not touched after that call.
void DEKesmireShaderTree::DettachInput(DEKesmireInput* input) {
  if (!input) return;
  if (fOwningCompound && fOwningCompound->Organizer()) fOwningCompound->Organizer()->RemoveExposedInput(input, true);
  DEKesmireShaderNode* owner = input->fOwner;
  if (owner && owner->IsCompoundOutputNode()) {
    static_cast<DEKesmireShaderNode_CompoundOutput*>(owner)->DeleteExposedOutput(input);
  } else {
    input->fLink = nullptr;
  }
  MarkMaterialChanged();
}

void DEKesmireShaderTree::DettachTreeNode(DEKesmireShaderNode* node, const char* inputName) {
  if (!node) return;
  if (DEKesmireInput* in = node->InputByInternalName(inputName)) DettachInput(in);
  MarkMaterialChanged();
}

// An unknown or empty node name detaches nothing but still marks the material changed.
void DEKesmireShaderTree::DettachTreeNode(const char* node, const char* inputName) {
  DEKesmireShaderNode* n = (node && *node) ? Node(node, false) : nullptr;
  if (n) {
    DettachTreeNode(n, inputName);
    return;
  }
  MarkMaterialChanged();
}

namespace {

// A null nodeName accepts any node, so the first node with such an input wins; an empty one
// matches only nodes without a name. If several nodes share the name, those lacking the input are
// passed over.
DEKesmireInput* FindTreeInput(const DEKesmireShaderTree& tree, const char* nodeName, const char* inputName) {
  for (long i = 0; i < tree.NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree.Node(i);
    if (!node) continue;
    if (nodeName && !Same(node->InternalName(), nodeName)) continue;
    for (int j = 0; j < node->NumInputs(); ++j) {
      DEKesmireInput* in = node->Input(j);
      if (in && Same(in->GetInternalName(), inputName)) return in;
    }
  }
  return nullptr;
}

}  // namespace

// The input's type alone decides how value is read, so the caller must pass a pointer to match:
// one float for 0, three floats for 1 and 2, text for 3, an int16_t for 4, an int32_t for 5.
// Single numbers fill all three components, 0.5 becoming (0.5, 0.5, 0.5). Other types are ignored.
void DEKesmireShaderTree::SetTreeAttribute(const char* nodeName, const char* inputName, void* value) {
  if (!inputName || !*inputName || !value || NumNodes() == 0) return;
  DEKesmireInput* in = FindTreeInput(*this, nodeName, inputName);
  if (!in) return;
  switch (in->fType) {
    case 0: {
      const float v = *static_cast<float*>(value);
      in->SetTheColor(v, v, v);
      break;
    }
    case 1:
    case 2: {
      const float* v = static_cast<float*>(value);
      in->SetTheColor(v[0], v[1], v[2]);
      break;
    }
    case 3:
      in->SetTheString(static_cast<const char*>(value));
      break;
    case 4: {
      const float v = static_cast<float>(*static_cast<int16_t*>(value));
      in->SetTheColor(v, v, v);
      break;
    }
    case 5: {
      // A float holds whole numbers exactly only up to 16777216; 16777217 would be stored as
      // 16777216.
      const float v = static_cast<float>(*static_cast<int32_t*>(value));
      in->SetTheColor(v, v, v);
      break;
    }
    default:
      break;
  }
}

// Only the node's name is passed on, so the first node of that name having the input is changed. A
// null node means the first node of any name with such an input.
void DEKesmireShaderTree::SetTreeNodeImageSource(DEKesmireShaderNode* node, const char* inputName, int value) {
  SetTreeNodeImageSource(node ? node->InternalName() : nullptr, inputName, value);
}

void DEKesmireShaderTree::SetTreeNodeImageSource(const char* nodeName, const char* inputName, int value) {
  if (!inputName || !*inputName || NumNodes() == 0) return;
  DEKesmireInput* in = FindTreeInput(*this, nodeName, inputName);
  if (!in) return;
  const float v = static_cast<float>(value);
  in->SetTheColor(v, v, v);
}

// The node must already be in the tree, as the counts include it: 1 means the name is its own, 0
// means it is not reachable from the outermost tree. Names are compared across the outermost tree
// and all compounds in it.
void DEKesmireShaderTree::GiveNodeUniqueName(DEKesmireShaderNode* node, bool alsoDisplayName) {
  if (!node) return;
  DEKesmireShaderTree* root = RootTree();
  const BString name(node->InternalName());
  const int count = NumNodesWithInternalNameRecursive(root, name.c_str());
  if (count == 1) return;
  if (count == 0) {
    Assert(__LINE__);
    return;
  }
  // The number of nodes of this kind is a first guess that skips numbers probably in use; the loop
  // raises it until the name is free. With two nodes named "Noise" and two of that kind, "Noise_2"
  // is tried first, then "Noise_3". The number is added to the whole current name, so a doubled
  // "Noise_2" can become "Noise_2_2".
  int n = NumThisTypeOfNode(node->ComponentName(), true);
  const BString display = node->fDisplayName;
  BString candidate, displayCandidate;
  for (;;) {
    candidate = name;
    displayCandidate = display;
    if (n != 0) {
      candidate += BString::Format("_%d", n);
      displayCandidate += BString::Format("_%d", n);
    }
    if (NumNodesWithInternalNameRecursive(root, candidate.c_str()) == 0) break;
    ++n;
  }
  node->SetInternalName(candidate.c_str());
  if (alsoDisplayName) node->fDisplayName = displayCandidate;
  // A renamed compound has its output node made unique too, but that node keeps its display name.
  if (node->IsCompoundNode()) {
    DEKesmireShaderNode* output = static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundOutputNode();
    if (output) GiveNodeUniqueName(output, false);
  }
}

// Works in steps that build on each other: copy the nodes, move the links onto the copies, rebuild
// the list of shown inputs, then set the roots. The render tree is not copied, so the clone has
// none until it is built. The caller owns the result.
DEKesmireShaderTree* DEKesmireShaderTree::CloneTree(DEKesmireShaderNode_Compound* owner,
                                                    DEKesmireInputsOrganizer* organizer) {
  DEKesmireShaderTree* clone = new DEKesmireShaderTree(fLayer);
  clone->fActor = fActor;
  clone->fRenderTreeOwnsNodes = fRenderTreeOwnsNodes;
  clone->fOwningCompound = owner;
  clone->fModified = 3;
  // Source index of each clone, so that links can be matched by position.
  BArray<long> sourceIndex(8, 4);
  // Empty slots and nodes that yield no copy are left out, so positions can shift: from [A, null,
  // B] come the copies [A, B] with sourceIndex [0, 2]. The steps below translate through that
  // table and must not use a source position directly.
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* node = Node(i);
    if (!node) {
      Assert(__LINE__);
      continue;
    }
    DEKesmireShaderNode* copy = node->Clone();
    if (!copy) continue;
    copy->SetTree(clone);
    clone->fNodes.Append(copy);
    sourceIndex.Append(i);
  }
  for (long c = 0; c < clone->NumNodes(); ++c) {
    DEKesmireShaderNode* copy = clone->Node(c);
    for (int j = 0; j < copy->NumInputs(); ++j) {
      DEKesmireInput* in = copy->Input(j);
      if (!in) {
        Assert(__LINE__);
        continue;
      }
      // The copied input still links to an output in the source tree. In the example above, a link
      // to output 1 of B has from 2 and outIndex 1; 2 is found at place 1 of sourceIndex, so the
      // input is moved to output 1 of the copied B.
      DEKesmireOutput* link = in->fLink;
      if (!link) continue;
      const long from = NodeIndex(link->fNode, false, nullptr);
      if (from < 0) {
        Assert(__LINE__);
        continue;
      }
      const long outIndex = link->fNode->OutputIndex(link);
      long target = -1;
      for (long k = 0; k < sourceIndex.GetCount(); ++k)
        if (sourceIndex[k] == from) target = k;
      DEKesmireShaderNode* feeder = clone->Node(target);
      if (feeder && feeder->Output(outIndex)) {
        in->fLink = feeder->Output(outIndex);
      } else {
        // A feeder copy lacking that output is linked by its first output; a feeder that was not
        // copied leaves the input unlinked.
        Assert(__LINE__);
        in->fLink = feeder ? feeder->Output(0) : nullptr;
      }
    }
  }
  if (organizer) {
    DEKesmireInputsOrganizer* source = fOwningCompound ? fOwningCompound->Organizer() : nullptr;
    if (!source) {
      Assert(__LINE__);
    } else {
      *organizer = *source;
      // The copy's exposed inputs belong to the copy's compound, never to
      // the compound being cloned.
      organizer->fCompound = owner;
      // The assignment above also took over the source's entries, whose inner inputs lie in the
      // source tree. They are dropped here and made again below with the clone's inputs.
      organizer->ClearExposedInputs(false);
      for (long e = 0; e < source->NumItems(); ++e) {
        DEKesmireInput* inner = source->InputInSubTree(e);
        if (!inner) {
          Assert(__LINE__);
          continue;
        }
        // The inner input is found again by node position and input index, which relies on a
        // node's copy having its inputs in the same order.
        int nodeIndex = -1, inputIndex = -1;
        if (!InputIndices(inner, &nodeIndex, &inputIndex)) continue;
        long target = -1;
        for (long k = 0; k < sourceIndex.GetCount(); ++k)
          if (sourceIndex[k] == nodeIndex) target = k;
        DEKesmireShaderNode* copy = clone->Node(target);
        DEKesmireInput* newInner = copy ? copy->Input(inputIndex) : nullptr;
        if (!newInner) {
          Assert(__LINE__);
          continue;
        }
        if (DEKesmireInput* exposed = source->ExposedInput(e)) {
          organizer->AppendExposedInput(DEKesmireInputsOrganizerItem{newInner, exposed});
        } else {
          // An entry that showed no input stays so; making one here would
          // add an input the clone's own inputs are then copied over.
          organizer->AppendExposedInput(DEKesmireInputsOrganizerItem{newInner, nullptr});
        }
      }
    }
  }
  const BRenderEngines::E_Renderer engines[] = {BRenderEngines::kScanline, BRenderEngines::kPathTracer};
  for (auto e : engines) {
    // Asking without create avoids choosing a new root for the source. Both engines get an entry
    // in the clone, null when the root is missing or was not copied, and Root returns such a null
    // without searching.
    DEKesmireShaderNode* root = Root(e, false);
    const long k = root ? NodeIndex(root, false, nullptr) : -1;
    long target = -1;
    for (long c = 0; k >= 0 && c < sourceIndex.GetCount(); ++c)
      if (sourceIndex[c] == k) target = c;
    clone->SetRootNode(e, target >= 0 ? clone->Node(target) : nullptr);
  }
  return clone;
}

// Setting bits also flags the actor's material as modified; clearing them leaves the actor's flag
// alone.
void DEKesmireShaderTree::SetModified(bool set, int bits) {
  if (set) {
    fModified |= static_cast<uint32_t>(bits);
    SetActorMtlModified();
  } else {
    fModified &= ~static_cast<uint32_t>(bits);
  }
}

// Reaches the nodes of this level only; the trees inside compounds keep their bits.
void DEKesmireShaderTree::SetAllModified(bool set, int bits) {
  SetModified(set, bits);
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* node = Node(i);
    if (!node) continue;
    if (set) {
      node->fModified |= bits;
    } else {
      node->fModified &= ~bits;
    }
  }
}

void DEKesmireShaderTree::SetActorMtlModified() {
  if (fActor) fActor->SetFlag(DEActor3D::kFlagMaterialModified, true);
}

// The old render tree is freed first, so after a false result there is none, and fRootSlot has
// meaning only after true. The nodes are walked twice: once to number them and count records, once
// to fill the records. The new tree is stored in fRenderTree only when complete.
bool DEKesmireShaderTree::MakeTR_shaderTree(TR_World* world, float gammaExponent) {
  FreeRenderTree(fRenderTree);
  TR_shaderTree_* tree = static_cast<TR_shaderTree_*>(TR_platform_calloc(nullptr, 1, sizeof(TR_shaderTree_)));
  if (!tree) return false;
  // An empty graph still gets a render tree, with no records and root slot -1.
  if (fNodes.GetCount() == 0) {
    tree->numNodes = 0;
    tree->nodes = nullptr;
    tree->ownsNodes = fRenderTreeOwnsNodes;
    fRootSlot = -1;
    fRenderTree = tree;
    return true;
  }
  // A node may need several records, and its index is the place of its first one: counts of 1, 4
  // and 1 give indices 0, 1 and 5 and a total of 6. All indices are set before any record is
  // filled, since an input may be fed by a node later in the list.
  int total = 0;
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* node = Node(i);
    if (!node) continue;
    node->SetIndex(total);
    const int n = node->NumContainedNodes();
    if (n > 0) total += n;
    node->fWorld = world;
  }
  SMP_node* nodes = nullptr;
  if (total > 0) {
    nodes = static_cast<SMP_node*>(TR_platform_calloc(nullptr, static_cast<unsigned long>(total), sizeof(SMP_node)));
    if (!nodes) {
      // Without room for the records the layer gets no render tree at all.
      TR_platform_free(nullptr, tree);
      return false;
    }
  }
  tree->numNodes = total;
  tree->nodes = nodes;
  tree->ownsNodes = fRenderTreeOwnsNodes;
  int slot = 0;
  int rootSlot = -1;
  for (long i = 0; i < fNodes.GetCount(); ++i) {
    DEKesmireShaderNode* node = Node(i);
    if (!node) {
      Assert(__LINE__);
      continue;
    }
    // With create set, a root is chosen here if none is known yet. The call for kPathTracer is
    // made only to fill its map entry; the slot kept is that of the kScanline root, or -1 if there
    // is none.
    if (Root(BRenderEngines::kScanline, true) == node) rootSlot = slot;
    Root(BRenderEngines::kPathTracer, true);
    node->fWorld = world;
    // A kind the world does not know leaves the node's evaluator as it was.
    if (SMP_component* component = SMP_findComponent(world, node->ComponentName()))
      node->fEvaluator = component->evaluator;
    const int n = node->NumContainedNodes();
    // The node writes its n records from this slot on, so the room is checked first to keep it
    // inside the array.
    if (n > 0 && slot + n <= total) node->MakeSMP_nodes(nodes + slot, gammaExponent);
    for (int k = 0; k < n; ++k) {
      if (slot + k >= total) {
        Assert(__LINE__);
        continue;
      }
      // Every record gets the whole array and its size, not just its own node's part, so other
      // records can be reached by index. This follows MakeSMP_nodes and replaces whatever that
      // left in the two fields.
      nodes[slot + k].numNodes = total;
      nodes[slot + k].nodes = nodes;
    }
    // Advances by the same rule as the first walk, so that slot matches the index given to each
    // node there.
    if (n > 0) slot += n;
  }
  fRenderTree = tree;
  fRootSlot = rootSlot;
  return true;
}
