#pragma once

// A two-node shader tree for whole renders: an "object" root whose colour
// comes from a "dravo" surface node with the standard material's defaults,
// a given diffuse colour and no highlight.

#include <cstring>

#include "TR_Pipeline.h"
#include "TR_Shading.h"

namespace scanlinetest {

// An "object" root whose colour comes from one node of N inputs, which the
// caller fills.
template <int N>
struct ObjectOverNode {
  ObjectOverNode(SMP_evaluator evaluator, const char* name) {
    rootInputs[0] = SMP_input{nullptr, SMP_InputColor, 1, 0, -1, {1, 1, 1}, nullptr};
    rootInputs[1] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
    rootInputs[2] = rootInputs[3] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0, 0, 0}, nullptr};
    for (auto& in : inputs) in = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0, 0, 0}, nullptr};
    memset(static_cast<void*>(nodes), 0, sizeof(nodes));
    for (SMP_node& n : nodes) {
      n.numNodes = 2;
      n.nodes = nodes;
    }
    nodes[0].inputSize = 4;
    nodes[0].inputs = rootInputs;
    nodes[0].evaluator = SMP_shadernode_object;
    strcpy(nodes[0].componentName, "object");
    nodes[1].inputSize = N;
    nodes[1].inputs = inputs;
    nodes[1].evaluator = evaluator;
    strcpy(nodes[1].componentName, name);
    tree = TR_shaderTree_{nodes, 2, 0};
  }
  ObjectOverNode(const ObjectOverNode&) = delete;
  ObjectOverNode& operator=(const ObjectOverNode&) = delete;
  SMP_input rootInputs[4];
  SMP_input inputs[N];
  SMP_node nodes[2];
  TR_shaderTree_ tree;
};

struct DravoMaterial : ObjectOverNode<30> {
  DravoMaterial(float r, float g, float b) : ObjectOverNode<30>(SMP_shadernode_dravo, "dravo") {
    inputs[0] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {r, g, b}, nullptr};
    inputs[1].theColor[0] = 1.0f;  // diffuse value
    inputs[4].theColor[0] = 0.1f;  // roughness
    inputs[26].theColor[0] = 1.0f; // gradient mode
  }
};

}  // namespace scanlinetest
