/*
 * Builds the tree inside one object: the tree points at the node member, the node at the inputs
 * member, and the names are heap copies freed with the object, so the tree must not outlive it.
 */
#pragma once

// A one-node shader tree for engine tests: an "object" root whose colour is
// its own and whose opacity is full.

#include <cstdlib>
#include <cstring>

#include "TR_Pipeline.h"
#include "TR_Shading.h"

namespace scanlinetest {

struct ConstantTree {
  explicit ConstantTree(float r, float g, float b) {
    static char const* const kNames[4] = {"Color", "Opacity", "Bump", "Displacement"};
    for (int i = 0; i < 4; ++i) {
      names[i] = strdup(kNames[i]);
      inputs[i] = SMP_input{names[i], i < 2 ? SMP_InputColor : SMP_InputFloat, -1, -1, -1, {0, 0, 0}, nullptr};
    }
    inputs[0].theColor[0] = r, inputs[0].theColor[1] = g, inputs[0].theColor[2] = b;
    inputs[1].theColor[0] = inputs[1].theColor[1] = inputs[1].theColor[2] = 1.0f;
    // Must precede the assignments below, which it would otherwise wipe.
    memset(&node, 0, sizeof(node));
    node.numNodes = 1;
    node.nodes = &node;
    node.inputSize = 4;
    node.inputs = inputs;
    node.evaluator = SMP_shadernode_object;
    strcpy(node.componentName, "object");
    tree = TR_shaderTree_{&node, 1, 0};
  }
  ~ConstantTree() {
    for (char* name : names) free(name);
  }
  // A memberwise copy would still point into the source's node and inputs, and both destructors
  // would free the same names.
  ConstantTree(const ConstantTree&) = delete;
  ConstantTree& operator=(const ConstantTree&) = delete;
  char* names[4];
  SMP_input inputs[4];
  SMP_node node;
  TR_shaderTree_ tree;
};

}  // namespace scanlinetest
