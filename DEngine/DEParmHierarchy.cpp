// Reading and writing an actor's channel-group tree.
#include "DEParmHierarchy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DELocalize.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneWriter.h"

// Keeps an actor's tree of channel groups and moves it to and from the text of a scene file.
// Reading starts at channelsBlockCmd_parmGroupsBlock, which sets up the root and a name index; the
// groupNode and parmNode handlers then fill the tree, each group parsing its own block with a
// nested parser whose data is that group's node. The handlers share the index through sTreeIndex,
// so it has to be in place before parsing starts. Writing walks the same tree and emits the same
// keywords. An actor owns its root, and installing another one deletes the tree before it.
void DEActor3D::SetParmHierarchy(BSimpleTreeNode* root) {
  // Without this test, passing the root already held would delete it and then store the dangling
  // pointer.
  if (fParmHierarchy == root) return;
  delete fParmHierarchy;
  fParmHierarchy = root;
}

namespace {

DEParmHierNodeInfo* Info(BSimpleTreeNode* node) { return node ? dynamic_cast<DEParmHierNodeInfo*>(node->fData) : nullptr; }
BSimpleTreeNode* Node(DEParser* parser) { return static_cast<BSimpleTreeNode*>(parser->Data()); }

// The nodes of the tree a "groups" entry is read into, by name: every entry
// finds the node it names without a walk over the whole tree, so that a
// tree of many thousand channels reads in time proportional to its size.
// Names count up to the 255 characters a node keeps.
struct TreeIndex {
  // Cut to the length a node keeps, so that an overlong name from the file still matches the node
  // that was stored under its shortened form.
  static std::string Key(const char* name) { return std::string(name, strnlen(name, BSimpleTreeNode::kMaxNameLength)); }
  // Needs the node's data, name and parent to be in place already, since it files the node by all
  // three. A node without info, or a group without a parent, is not indexed.
  void Add(BSimpleTreeNode* node) {
    DEParmHierNodeInfo* info = Info(node);
    if (!info) return;
    if (info->kind == DEParmHierNodeInfo::kParm)
      channels[Key(node->fName)].push_back(node);
    else if (info->kind == DEParmHierNodeInfo::kGroup && node->fParent)
      groups.emplace(std::make_pair(node->fParent, Key(node->fName)), node);  // the first of a name stays
  }
  void AddTree(BSimpleTreeNode* node) {
    Add(node);
    for (long i = 0; i < node->fChildren.GetCount(); ++i) AddTree(node->fChildren[i]);
  }
  std::unordered_map<std::string, std::vector<BSimpleTreeNode*>> channels;  // in the order they came
  // Keyed by parent as well, so groups of the same name under different parents stay separate. The
  // keys hold during a read because only channel nodes are reparented.
  std::map<std::pair<BSimpleTreeNode*, std::string>, BSimpleTreeNode*> groups;  // by parent and name
};
// Null outside a read of a groups block; the handlers then search the tree itself.
TreeIndex* sTreeIndex = nullptr;

void* GroupNode(BFile* file, DEParser* parser, char*, char* name, void*);

// Places one channel under the current group. Suppose "x" sits in group A: an entry inside group B
// moves it to B, while an entry at the top level leaves it in A, because A already descends from
// the root.
void* ParmNode(BFile*, DEParser* parser, char*, char* name, void*) {
  BSimpleTreeNode* current = Node(parser);
  if (!current || !name) return nullptr;
  const std::vector<BSimpleTreeNode*>* named = nullptr;
  if (sTreeIndex) {
    auto found = sTreeIndex->channels.find(TreeIndex::Key(name));
    if (found != sTreeIndex->channels.end()) named = &found->second;
  }
  // A channel already somewhere below the current node stays where it is, even in a deeper
  // subgroup.
  if (sTreeIndex) {
    if (named)
      for (BSimpleTreeNode* n : *named)
        if (n->DescendsFrom(current)) return nullptr;
  } else if (findParmNodeFromRoot(current, name)) {
    return nullptr;
  }
  BSimpleTreeNode* root = current;
  while (root->fParent) root = root->fParent;
  // A channel has one node: a later entry moves it to the group it names.
  if (root != current && (!sTreeIndex || named)) {
    // The first of the name in tree order, as a walk from the root finds it.
    BSimpleTreeNode* existing = named && named->size() == 1 ? named->front() : findParmNodeFromRoot(root, name);
    if (existing) {
      // Moving a node below its own descendant would close a loop in the tree, so in that case the
      // node stays put and the entry is dropped.
      if (!current->DescendsFrom(existing)) existing->Reparent(current);
      return nullptr;
    }
  }
  BSimpleTreeNode* node = new BSimpleTreeNode(current);
  node->SetData(new DEParmHierNodeInfo(DEParmHierNodeInfo::kParm), true);
  node->SetName(name);
  if (sTreeIndex) sTreeIndex->Add(node);
  return nullptr;
}

void* Collapsed(BFile*, DEParser* parser, char*, char* name, void*) {
  DEParmHierNodeInfo* info = Info(Node(parser));
  if (info && name) info->collapsed = atoi(name) != 0 ? 1 : 0;
  return nullptr;
}

void* GroupNode(BFile* file, DEParser* parser, char*, char* itemName, void*) {
  BSimpleTreeNode* current = Node(parser);
  if (!current) {
    // Skips the group's braces and content, which the calling parser would otherwise take for its
    // own entries.
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  // Files hold a group's native name; the tree holds the name shown.
  BString local;
  // The pointer may lead into local, which therefore has to live until the last use of name.
  const char* name =
      itemName && LocalizeDravoActorAndParmNames(itemName, local) && !local.empty() ? local.c_str() : itemName;
  BSimpleTreeNode* group = nullptr;
  if (sTreeIndex) {
    auto found = sTreeIndex->groups.find(std::make_pair(current, TreeIndex::Key(name ? name : "")));
    if (found != sTreeIndex->groups.end()) group = found->second;
  } else {
    for (long i = 0; i < current->fChildren.GetCount(); ++i) {
      BSimpleTreeNode* child = current->fChildren[i];
      DEParmHierNodeInfo* info = Info(child);
      if (info && info->kind == DEParmHierNodeInfo::kGroup && strncmp(child->fName, name ? name : "", 255) == 0) {
        group = child;
        break;
      }
    }
  }
  if (!group) {
    group = new BSimpleTreeNode(current);
    group->SetData(new DEParmHierNodeInfo(DEParmHierNodeInfo::kGroup), true);
    group->SetName(name);
    if (sTreeIndex) sTreeIndex->Add(group);
  }
  group->SetName(name);
  // Recursion follows the nesting in the file: entries of this block get the group as their
  // current node, while the index remains the one for the whole tree.
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(group);
  sub.AddCommand("groupNode", GroupNode, true);
  sub.AddCommand("parmNode", ParmNode, true);
  sub.AddCommand("collapsed", Collapsed, true);
  sub.ParseAsciiStream(file);
  return nullptr;
}

void PrintNTabs(BFile* file, int n) {
  for (int i = 0; i < n; ++i) file->printf("\t");
}

// The header line goes at depth, the braces and content one tab further in: a group at depth 3 has
// its braces and children at 4. A node without info is left out together with everything below it.
void WriteParmGroupsRecursively(BFile* file, BSimpleTreeNode* node, int depth) {
  DEParmHierNodeInfo* info = Info(node);
  if (!info) return;
  PrintNTabs(file, depth);
  if (info->kind == DEParmHierNodeInfo::kParm) {
    file->printf("parmNode %s\n", DEWriteSafeLineName(node->fName).c_str());
    return;
  }
  BString native;
  const char* written = DeLocalizeDravoActorAndParmNames(node->fName, native) && !native.empty() ? native.c_str() : node->fName;
  file->printf("groupNode %s\n", DEWriteSafeLineName(written).c_str());
  PrintNTabs(file, depth + 1);
  file->printf("{\n");
  if (info->collapsed) {
    PrintNTabs(file, depth + 1);
    file->printf("collapsed 1\n");
  }
  for (long i = 0; i < node->fChildren.GetCount(); ++i) WriteParmGroupsRecursively(file, node->fChildren[i], depth + 1);
  PrintNTabs(file, depth + 1);
  file->printf("}\n");
}

}  // namespace

// Depth first, parents before children, starting with the node itself, so the first match in tree
// order wins. Names that agree in their first 255 characters count as equal.
BSimpleTreeNode* findParmNodeFromRoot(BSimpleTreeNode* node, const char* name) {
  if (!node || !name) return nullptr;
  DEParmHierNodeInfo* info = Info(node);
  if (info && info->kind == DEParmHierNodeInfo::kParm && strncmp(node->fName, name, 255) == 0) return node;
  for (long i = 0; i < node->fChildren.GetCount(); ++i)
    if (BSimpleTreeNode* found = findParmNodeFromRoot(node->fChildren[i], name)) return found;
  return nullptr;
}

// Builds a flat tree, one node per channel in the actor's order, and replaces the tree the actor
// had. Channels sharing an internal name each get a node here.
void DEBuildBasicParmHierarchy(DEActor3D* actor) {
  if (!actor) return;
  BSimpleTreeNode* root = new BSimpleTreeNode(nullptr);
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    if (!p) continue;
    BSimpleTreeNode* node = new BSimpleTreeNode(root);
    node->SetData(new DEParmHierNodeInfo(DEParmHierNodeInfo::kParm), true);
    node->SetName(p->GetInternalName());
  }
  actor->SetParmHierarchy(root);
}

void DEWriteParmGroupsBlock(BFile* file, DEActor3D* actor) {
  if (!file || !actor || (gIOFlags & (kIOPoseWrite | kIOIKChannels | kIOScaleSetWrite))) return;
  BSimpleTreeNode* root = actor->ParmHierarchy();
  if (!root || root->fChildren.GetCount() == 0) return;
  file->printf("\t\tgroups\n\t\t\t{\n");
  // The root has no line of its own; the reader makes one and hangs the top-level entries on it.
  for (long i = 0; i < root->fChildren.GetCount(); ++i) WriteParmGroupsRecursively(file, root->fChildren[i], 3);
  file->printf("\t\t\t}\n");
}

void* channelsBlockCmd_parmGroupsBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  DEActor3D* actor = static_cast<DEActor3D*>(parser->Data());
  if (!actor) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  // When only the current figure is wanted, blocks of actors belonging to another figure or to
  // none are skipped; props, and actors without a scene, are still read.
  if ((gIOFlags & kIOCurrentFigureOnly) && actor->Scene() && !actor->IsA(DESceneObject::kProp) &&
      (!actor->Figure() || actor->Figure() != actor->Scene()->CurrentFigure())) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  // A pose-style read merges into the tree; any other read replaces it.
  if (actor->ParmHierarchy() && !(gIOFlags & kIOPoseRead)) actor->SetParmHierarchy(nullptr);
  if (!actor->ParmHierarchy()) actor->SetParmHierarchy(new BSimpleTreeNode(nullptr));
  TreeIndex index;
  // In a merge, the nodes already present must be indexed first, or the handlers would miss them
  // and add duplicates.
  index.AddTree(actor->ParmHierarchy());
  // The index is a local, so the shared pointer is put back on every way out of this scope. The
  // outer value is saved before the constructor body overwrites it.
  struct Using {
    TreeIndex* outer = sTreeIndex;
    explicit Using(TreeIndex* i) { sTreeIndex = i; }
    ~Using() { sTreeIndex = outer; }
  } using_(&index);
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(actor->ParmHierarchy());
  sub.AddCommand("groupNode", GroupNode, true);
  sub.AddCommand("parmNode", ParmNode, true);
  sub.ParseAsciiStream(file);
  return nullptr;
}
