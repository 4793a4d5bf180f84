#pragma once

#include "DvrColor.h"

class DEKesmireShaderTree;
class DEKesmireShaderNode;
class DEKesmireInput;
class DvrMaterial;

// Read-only views of the shader tree of a material's first layer. Each holds
// a pointer into the scene engine, valid as long as what it views exists;
// null views answer as for something missing.
class DvrShaderTree {
 public:
  explicit DvrShaderTree(const DvrMaterial* material);
  // The node count; -1 without a tree.
  long NumNodes() const;
  DEKesmireShaderTree* Tree() const { return mTree; }

 private:
  DEKesmireShaderTree* mTree;
};

class DvrShaderTreeNode {
 public:
  // Node index of the tree (null out of range).
  DvrShaderTreeNode(DvrShaderTree* tree, int index);
  // The node of that internal name, inside compound nodes too.
  DvrShaderTreeNode(DvrShaderTree* tree, const char* name);
  long NumAttributes() const;  // -1 without a node
  const char* ComponentName() const;
  const char* InternalName() const;
  const char* ExternalName() const;
  int UiLocX() const;  // -1 without a node
  int UiLocY() const;
  DEKesmireShaderNode* Node() const { return mNode; }

 private:
  DEKesmireShaderNode* mNode;
};

class DvrShaderTreeNodeAttribute {
 public:
  // Input types.
  enum { kFloat = 0, kColor = 1, kUnscaledColor = 2, kText = 3, kOnOff = 4, kInteger = 5, kMenu = 6 };
  DvrShaderTreeNodeAttribute(DvrShaderTreeNode* node, int index);
  DvrShaderTreeNodeAttribute(DvrShaderTreeNode* node, const char* name);
  const char* InternalName() const;
  const char* ExternalName() const;
  int Type() const;  // -1 without an input
  // -1 without an input, -2 for an input of another type, else 0. A
  // channel-driven input gives its channel's value (a colour only with all
  // three channels); a colour's brightness is 1. The text is copied up to
  // length characters (not terminated when that long).
  long GetValue(float& value) const;
  long GetValue(DvrColor& color) const;
  long GetValue(char* text, int length) const;
  long GetValue(long& value) const;
  bool IsConnected() const;
  const char* ConnectedNodeInternalName() const;

 private:
  DEKesmireInput* mInput;
};
