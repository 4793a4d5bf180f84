#pragma once

#include "BArray.h"
#include "BRenderEngines.h"

class BShaderNode;

// A material's shader graph: its nodes, and a root node per render engine.
// The tree lists its nodes without owning them. The scene engine supplies
// the lookups.
class BShaderTree {
 public:
  BShaderTree() : fNodes(8, 4) {}
  virtual ~BShaderTree();

  virtual BShaderNode* BaseNode(int index) = 0;
  // The root node the given engine renders from.
  virtual BShaderNode* RootNode(BRenderEngines::E_Renderer renderer, bool fallback) = 0;

 protected:
  BArray<BShaderNode*> fNodes;
};
