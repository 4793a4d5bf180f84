#pragma once

// Fixtures for node evaluators: a node under test with its inputs by
// position, constant nodes that count their evaluations, and a light feed
// installed as the host's light loop so each test chooses its lights.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "ScanlineTestWorld.h"
#include "SMP_Nodes.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

namespace nodetest {

inline int& ConstantCalls() {
  static int calls = 0;
  return calls;
}

// A linked node: returns its own first input's colour.
inline TR_rgbColor ConstantNode(TR_World*, SMP_node* node, TR_Globals*, int) {
  ++ConstantCalls();
  return TR_rgbColor{node->inputs[0].theColor[0], node->inputs[0].theColor[1], node->inputs[0].theColor[2]};
}

struct In {
  SMP_InputType_ type;
  float v[3];
};
inline In F(float v) { return In{SMP_InputFloat, {v, 0, 0}}; }
inline In C(float r, float g, float b) { return In{SMP_InputColor, {r, g, b}}; }
inline In V(float x, float y, float z) { return In{SMP_InputVector, {x, y, z}}; }
inline In M(float v) { return In{SMP_InputMenu, {v, 0, 0}}; }
inline In B(float v) { return In{SMP_InputBoolean, {v, 0, 0}}; }

// Node 0 is the node under test; up to kLinks constant nodes follow.
struct NodeTree {
  enum { kLinks = 6 };
  NodeTree(SMP_evaluator evaluator, std::vector<In> const& ins) : nodes(kLinks + 1), inputs(ins.size() + kLinks) {
    for (auto& node : nodes) {
      memset(static_cast<void*>(&node), 0, sizeof(node));
      node.numNodes = 1;
      node.nodes = nodes.data();
      node.evaluator = ConstantNode;
    }
    nodes[0].evaluator = evaluator;
    nodes[0].inputSize = int(ins.size());
    nodes[0].inputs = inputs.data();
    for (size_t i = 0; i < ins.size(); ++i) {
      inputs[i] = SMP_input{nullptr, ins[i].type, -1, 0, -1, {0, 0, 0}, nullptr};
      memcpy(inputs[i].theColor, ins[i].v, sizeof(ins[i].v));
    }
    for (int c = 1; c <= kLinks; ++c) {
      nodes[size_t(c)].inputSize = 1;
      nodes[size_t(c)].inputs = &inputs[ins.size() + size_t(c) - 1];
      nodes[size_t(c)].inputs[0] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {0, 0, 0}, nullptr};
    }
  }
  SMP_input& In(int input) { return inputs[size_t(input)]; }
  void Set(int input, float v) { In(input).theColor[0] = v; }
  void SetColor(int input, float r, float g, float b) {
    In(input).theColor[0] = r, In(input).theColor[1] = g, In(input).theColor[2] = b;
  }
  // Links the input to a fresh constant node giving value; the input's own
  // value stays as the factor of the linked result.
  SMP_node& Link(int input, TR_rgbColor value, SMP_evaluator evaluator = ConstantNode) {
    const int c = ++links;
    for (auto& node : nodes) node.numNodes = c + 1;
    In(input).nodeIndex = c;
    SMP_node& node = nodes[size_t(c)];
    node.evaluator = evaluator;
    node.inputs[0].theColor[0] = value.r;
    node.inputs[0].theColor[1] = value.g;
    node.inputs[0].theColor[2] = value.b;
    return node;
  }
  std::vector<SMP_node> nodes;
  std::vector<SMP_input> inputs;
  int links = 0;
};

struct TestLight {
  float L[3];
  float Cl[3];
  float ClSpecular[3];
  float ClAmbient[3];
  float visibility[3];
};

struct LightFeed {
  std::vector<TestLight> lights;
  size_t next = 0;
};

inline bool FeedLight(void* data, TR_Globals* g, TR_point3f const*, TR_point3f, float) {
  LightFeed* feed = static_cast<LightFeed*>(data);
  if (g->inLightLoop || feed->next >= feed->lights.size()) {
    feed->next = 0;
    return false;
  }
  TestLight const& l = feed->lights[feed->next++];
  memcpy(g->L, l.L, sizeof(l.L));
  memcpy(g->Cl, l.Cl, sizeof(l.Cl));
  memcpy(g->ClSpecular, l.ClSpecular, sizeof(l.ClSpecular));
  memcpy(g->ClAmbient, l.ClAmbient, sizeof(l.ClAmbient));
  memcpy(g->lightVisibility, l.visibility, sizeof(l.visibility));
  return true;
}

// A white light along L with the given ambient part.
inline TestLight Light(float x, float y, float z, float ambient = 0.0f) {
  return TestLight{{x, y, z}, {1, 1, 1}, {1, 1, 1}, {ambient, ambient, ambient}, {1, 1, 1}};
}

class NodeTest : public scanlinetest::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ConstantCalls() = 0;
    world->fullShading = 1;
    world->shadingMode = 0;
    world->nodeCacheOn = 0;
    world->hostFuncs.illuminance = reinterpret_cast<void*>(FeedLight);
    world->hostFuncs.illuminanceData = &feed;
    // A point at the origin facing up, seen from above.
    g.N[1] = g.NgOrig[1] = g.Ng[1] = 1.0f;
    g.I[1] = -1.0f;
    for (float& o : g.Oi) o = 1.0f;
  }
  void TearDown() override {
    if (world) {
      world->hostFuncs.illuminance = nullptr;
      world->hostFuncs.illuminanceData = nullptr;
    }
    WorldTest::TearDown();
  }
  TR_rgbColor Eval(NodeTree& tree) {
    feed.next = 0;
    return tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0);
  }
  TR_Globals g{};
  LightFeed feed;
};

struct Registration {
  char const* name;
  SMP_evaluator evaluator;
};

// Registers the standard components and checks each name's evaluator.
inline void ExpectRegistered(TR_World* world, std::initializer_list<Registration> rows) {
  SMP_registerStdComponents(world);
  for (Registration const& row : rows) {
    const int id = SMP_getShaderComponentID(world, row.name);
    ASSERT_GE(id, 0) << row.name;
    EXPECT_EQ(world->components[id]->evaluator, row.evaluator) << row.name;
  }
}

inline void ExpectColor(TR_rgbColor c, float r, float g, float b, float tolerance = 1e-5f) {
  EXPECT_NEAR(c.r, r, tolerance);
  EXPECT_NEAR(c.g, g, tolerance);
  EXPECT_NEAR(c.b, b, tolerance);
}

}  // namespace nodetest
