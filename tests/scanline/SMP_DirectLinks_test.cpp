// Nodes that call the node behind a normal input directly (the main surface
// node's gradient bump, the physical surface's normal map) follow links no
// deeper than every other input does: a chain of thousands of such nodes in
// a tree ends on a render thread's stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CXML_Tree.h"
#include "ScanlineTestWorld.h"
#include "SMP_Nodes.h"
#include "TR_Pipeline.h"
#include "TR_Shading.h"
#include "TR_Xml.h"
#include "TR_World.h"

using scanlinetest::WorldTest;

namespace {

struct Call {
  TR_World* world;
  SMP_node* node;
  TR_Globals* g;
  TR_rgbColor result;
};

void* Evaluate(void* data) {
  Call* call = static_cast<Call*>(data);
  call->result = call->node->evaluator(call->world, call->node, call->g, 0);
  return nullptr;
}

// Runs the node on a thread with a render thread's stack (1 MiB).
void OnRenderStack(Call& call) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, Evaluate, &call), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// `length` nodes of one kind, each one's normal input linked to the next.
struct Chain {
  Chain(SMP_evaluator evaluator, int inputCount, int normalInput, int length)
      : nodes(size_t(length)), inputs(size_t(length) * size_t(inputCount)) {
    for (int i = 0; i < length; ++i) {
      SMP_node& node = nodes[size_t(i)];
      memset(&node, 0, sizeof(node));
      node.numNodes = length;
      node.nodes = nodes.data();
      node.inputSize = inputCount;
      node.inputs = &inputs[size_t(i) * size_t(inputCount)];
      node.evaluator = evaluator;
      for (int k = 0; k < inputCount; ++k)
        node.inputs[k] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0.5f, 0.5f, 0.5f}, nullptr};
      node.inputs[normalInput].theColor[0] = 1;
      if (i + 1 < length) node.inputs[normalInput].nodeIndex = i + 1;
    }
  }
  std::vector<SMP_node> nodes;
  std::vector<SMP_input> inputs;
};

class DirectLinks : public WorldTest {};

TEST_F(DirectLinks, DeepChainsThroughNormalInputsEndOnARenderThreadsStack) {
  const struct {
    char const* what;
    SMP_evaluator evaluator;
    int inputCount, normalInput;
  } kinds[] = {{"main surface gradient bump", SMP_shadernode_dravo, 30, 22},
               {"physical surface normal map", SMP_shadernode_burley2012, 17, 10}};
  world->fullShading = 1;
  for (auto const& kind : kinds) {
    for (int length : {3, 8000}) {
      Chain chain(kind.evaluator, kind.inputCount, kind.normalInput, length);
      // Gradient mode 1 for the main surface node.
      if (kind.inputCount > 26)
        for (int i = 0; i < length; ++i) chain.nodes[size_t(i)].inputs[26].theColor[0] = 1;
      TR_Globals g{};
      g.N[1] = g.NgOrig[1] = g.Ng[1] = 1.0f;
      g.I[1] = -1.0f;
      g.tangentS[0] = 1.0f;
      for (float& o : g.Oi) o = 1.0f;
      Call call{world, &chain.nodes[0], &g, {-1, -1, -1}};
      OnRenderStack(call);
      EXPECT_TRUE(std::isfinite(call.result.r) && std::isfinite(call.result.g) && std::isfinite(call.result.b))
          << kind.what << ", " << length << " nodes";
      EXPECT_NE(call.result.r, -1.0f) << kind.what << ", " << length << " nodes";
    }
  }
}

// A render description is outside input: its trees may chain main surface
// nodes through their gradient bumps (input 22) as deep as it likes.
TEST_F(DirectLinks, ADeepChainOfARenderDescriptionEndsOnARenderThreadsStack) {
  SMP_registerStdComponents(world);
  world->fullShading = 1;
  const int length = 8000;
  std::string text = "<T><s><numNodes val=\"" + std::to_string(length) + "\"/>";
  for (int i = 0; i < length; ++i) {
    text += "<shaderNode><componentName val=\"dravo\"/><inputSize val=\"23\"/>";
    for (int k = 0; k < 22; ++k) text += "<input/>";
    text += i + 1 < length ? "<input><nodeIndex val=\"" + std::to_string(i + 1) + "\"/></input>" : "<input/>";
    text += "</shaderNode>";
  }
  text += "</s></T>";
  CXML_Tree xml;
  ASSERT_TRUE(xml.ParseXML(text.c_str(), unsigned(text.size()), "test", 1));
  TR_shaderTree_ tree{};
  ASSERT_EQ(TR_XmlGetAttValue(world, TR_XmlFindNamedNode(xml.Root()->GetFirstChildNode(), "T"), "s", tree), 1);
  ASSERT_EQ(tree.numNodes, length);
  ASSERT_EQ(tree.nodes[0].inputs[22].nodeIndex, 1);
  TR_Globals g{};
  g.N[1] = g.NgOrig[1] = g.Ng[1] = 1.0f;
  g.I[1] = -1.0f;
  for (float& o : g.Oi) o = 1.0f;
  Call call{world, &tree.nodes[0], &g, {-1, -1, -1}};
  OnRenderStack(call);
  EXPECT_TRUE(std::isfinite(call.result.r) && std::isfinite(call.result.g) && std::isfinite(call.result.b));
  EXPECT_NE(call.result.r, -1.0f);
  SMP_disposeShader2(&tree);
}

}  // namespace
