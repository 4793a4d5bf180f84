/*
 * Holds the shader nodes of a material layer together with the interface for finding, editing,
 * wiring and cloning them. Nodes are reached by position or by internal or external name, and a
 * recursive flag on several lookups concerns trees nested through compound nodes. The node array
 * and the root map are separate state, so a change to one has to be matched in the other.
 * MakeTR_shaderTree produces the copy that RenderTree and RootSlot report, so those two reflect
 * the last flattening and not later edits. A small list class carries loose nodes and their roots
 * outside a tree.
 */
#pragma once

// The node graph of one material layer, its root node per render engine and
// its flattened copy for the scanline engine.

#include <cstdint>

#include "BArray.h"
#include "BMap.h"
#include "BRenderEngines.h"
#include "BShaderTree.h"
#include "DEKesmireShaderNode.h"
#include "TR_Records.h"

class DEActor3D;
class DEKesmireInput;
class DEKesmireShaderNode;
class DEKesmireShaderNode_Compound;
class MEMaterialLayer;
class TR_World;

class DEKesmireShaderTree : public BShaderTree {
 public:
  // The tree comes from plain new, so whoever calls this has to see that it is deleted.
  static DEKesmireShaderTree* CreateTree(MEMaterialLayer* layer) { return new DEKesmireShaderTree(layer); }
  explicit DEKesmireShaderTree(MEMaterialLayer* layer);
  DEKesmireShaderTree(MEMaterialLayer* layer, TR_shaderTree_* ignored);
  ~DEKesmireShaderTree() override;
  // A copied pointer array would leave two trees claiming the same nodes; CloneTree is the way to
  // get a second tree.
  DEKesmireShaderTree(const DEKesmireShaderTree&) = delete;
  DEKesmireShaderTree& operator=(const DEKesmireShaderTree&) = delete;

  BShaderNode* BaseNode(int index) override;
  BShaderNode* RootNode(BRenderEngines::E_Renderer renderer, bool create) override;
  virtual void SetRootNode(BRenderEngines::E_Renderer renderer, DEKesmireShaderNode* node);
  virtual DEKesmireShaderNode* RootNodeForCurrentRenderEngine(bool create);
  DEKesmireShaderNode* Root(BRenderEngines::E_Renderer renderer, bool create);

  // Lookup.
  long NumNodes() const { return fNodes.GetCount(); }
  DEKesmireShaderNode* Node(long index) const;
  DEKesmireShaderNode* Node(const char* internalName, bool recursive) const;
  long NodeIndexFromInternalName(const char* name) const;
  long NodeIndexFromExternalName(const char* name) const;
  long NodeIndexMatchInternalName(const char* name) const;
  long NodeIndex(DEKesmireShaderNode* node, bool recursive, DEKesmireShaderTree** holder);
  bool InputIndices(DEKesmireInput* input, int* nodeIndex, int* inputIndex) const;
  DEKesmireShaderNode* FindFirstRootTypeNode() const;
  void GetNodes(BArray<DEKesmireShaderNode*>* out, bool recursive) const;
  int NumThisTypeOfNode(const char* kind, bool recursive) const;
  bool HasAnimatedNode() const;
  bool NodeDependsOnNode(DEKesmireShaderNode* downstream, DEKesmireShaderNode* wanted, int depth) const;
  DEKesmireShaderTree* RootTree();
  int CompoundDepth() const;

  // Editing.
  void AddNode(DEKesmireShaderNode* node);
  void InsertNode(const long& index, DEKesmireShaderNode* node);
  // Overwrites the array entry and nothing else: the node that was there is neither deleted nor
  // returned, and fRootMap still names it if it was a root. The index has to exist already, as
  // nothing is appended here.
  void SetNodePtr(int index, DEKesmireShaderNode* node) { fNodes[index] = node; }
  DEKesmireShaderNode* RemoveNode(int index);
  DEKesmireShaderNode* RemoveNode(DEKesmireShaderNode* node);
  void DeleteNode(int index);
  void DeleteNode(DEKesmireShaderNode* node);
  void ReplaceNode(DEKesmireShaderNode* oldNode, DEKesmireShaderNode* newNode);
  void RemoveRootNodeFromMap(DEKesmireShaderNode* node);
  void ReplaceRootNodeInMap(DEKesmireShaderNode* oldNode, DEKesmireShaderNode* newNode);
  void AttachTreeNodes(DEKesmireShaderNode* receiver, const char* inputName, DEKesmireShaderNode* feeder);
  void AttachTreeNodes(const char* receiver, const char* inputName, const char* feeder);
  void DettachInput(DEKesmireInput* input);
  void DettachTreeNode(DEKesmireShaderNode* node, const char* inputName);
  void DettachTreeNode(const char* node, const char* inputName);
  void SetTreeAttribute(const char* nodeName, const char* inputName, void* value);
  void SetTreeNodeImageSource(DEKesmireShaderNode* node, const char* inputName, int value);
  void SetTreeNodeImageSource(const char* nodeName, const char* inputName, int value);
  void GiveNodeUniqueName(DEKesmireShaderNode* node, bool alsoDisplayName);
  DEKesmireShaderTree* CloneTree(DEKesmireShaderNode_Compound* owner, class DEKesmireInputsOrganizer* organizer);
  void SetModified(bool set, int bits);
  void SetAllModified(bool set, int bits);
  void SetActorMtlModified();
  // Sets the material's tree-changed flag of the outermost tree's layer.
  void MarkMaterialChanged();

  // Flattens the graph into the scanline engine's render shader tree. False
  // when memory for it ran out: the tree is then left without a render tree.
  bool MakeTR_shaderTree(TR_World* world, float gammaExponent);

  TR_shaderTree_* RenderTree() const { return fRenderTree; }
  int32_t RootSlot() const { return fRootSlot; }
  bool HasRootEntry(BRenderEngines::E_Renderer renderer) const;

  uint32_t fModified;
  MEMaterialLayer* fLayer;
  DEActor3D* fActor;
  int64_t fReserved;
  TR_shaderTree_* fRenderTree;
  int32_t fRootSlot;
  uint8_t fRenderTreeOwnsNodes;
  // Keyed by the renderer's number, so one node can stand under several renderers. Taking a node
  // out of the tree has to clear its entries here too, or a root lookup would return a node the
  // tree no longer holds.
  BMapIntToTypedPtr<DEKesmireShaderNode*> fRootMap;
  DEKesmireShaderNode_Compound* fOwningCompound;
};

int NumNodesWithInternalNameRecursive(DEKesmireShaderTree* tree, const char* name);

// An unowned list of nodes with the root nodes they had.
class DEKesmireShaderNodeList : public BArray<DEKesmireShaderNode*> {
 public:
  DEKesmireShaderNodeList() : BArray<DEKesmireShaderNode*>(8, 4), fRootMap(10, 17) {}
  // Empties the map only; the nodes it and the array point to live on, in keeping with the list
  // not owning them.
  ~DEKesmireShaderNodeList() override { fRootMap.RemoveAll(); }
  // Resets the count and keeps the storage for the next fill. No node is deleted and fRootMap
  // keeps its entries.
  void ClearAll() { fCount = 0; }

  BMapIntToTypedPtr<DEKesmireShaderNode*> fRootMap;
};
