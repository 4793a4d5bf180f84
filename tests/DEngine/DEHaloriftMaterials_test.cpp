// Material conversion into path-tracer graphs: the classic and path-tracer
// roots, path-tracer nodes placed in scene-engine trees, inputs as constants
// or links, and the memo of converted outputs.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DEHaloriftInterface.h"
#include "DEHaloriftNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "scene/graph.h"
#include "scene/nodes.h"
#include "scene/shader.h"

namespace {

// A front end with an empty path-tracer scene, a graph to convert into and
// the scene-engine nodes of the test.
class MaterialConversion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { DEDidoviNodes::RegisterKesmireNodes(); }
  MaterialConversion() {
    iface.mRenderState = new DEDidoviWrapper();
    iface.mRenderState->scene =
        new zav::Scene(iface.mRenderState->sceneParams, iface.mRenderState->sessionParams.device);
    shader = new zav::Shader();
    shader->set_graph(new zav::ShaderGraph());
    iface.mRenderState->scene->shaders.push_back(shader);
  }
  DEKesmireShaderNode* Node(const char* kind, const char* name) {
    DEKesmireNodeCreationTableItem* row = DEKesmireInterface::msNodeCreationTable.ItemByName(kind);
    if (!row) return nullptr;
    nodes.emplace_back(row->fCreate(nullptr));
    nodes.back()->SetInternalName(name);
    return nodes.back().get();
  }
  zav::ShaderGraph* Graph() { return shader->graph; }
  template <class T>
  std::vector<T*> Nodes() {
    std::vector<T*> out;
    for (zav::ShaderNode* n : Graph()->nodes)
      if (auto* t = dynamic_cast<T*>(n)) out.push_back(t);
    return out;
  }
  zav::ShaderOutput* SurfaceLink() { return Graph()->output()->input("Surface")->link; }

  DEHaloriftInterface iface;
  zav::Shader* shader;
  std::vector<std::unique_ptr<DEKesmireShaderNode>> nodes;
};

}  // namespace

TEST_F(MaterialConversion, ClassicRootBuildsDiffuseAndHighlightClosures) {
  DEKesmireShaderNode* root = Node("dravo", "Root");
  ASSERT_NE(root, nullptr);
  root->InputByInternalName("Diffuse_Color")->SetTheColor(0.5f, 0.5f, -0.2f);
  ASSERT_TRUE(iface.SetupShaderFromNode(root, shader, true));
  ASSERT_NE(SurfaceLink(), nullptr);
  EXPECT_EQ(SurfaceLink()->type, zav::SOCKET_CLOSURE);
  ASSERT_EQ(Nodes<zav::DravoDiffuseBsdfNode>().size(), 1u);
  const zav::float3 c = Nodes<zav::DravoDiffuseBsdfNode>()[0]->input("Color")->value;
  EXPECT_NEAR(c.x, 0.2176376f, 1e-6f);
  EXPECT_EQ(c.z, 0.0f);
  EXPECT_EQ(Nodes<zav::DravoSpecularBsdfNode>().size(), 1u);
  // No transparency asked for: no transparent closure.
  EXPECT_TRUE(Nodes<zav::TransparentBsdfNode>().empty());
  EXPECT_EQ(shader->pass_id, -1);
}

TEST_F(MaterialConversion, ClassicRootTransparencyBlendsBelowTheHighlight) {
  DEKesmireShaderNode* root = Node("dravo", "Root");
  root->InputByInternalName("Transparency_Max")->SetValue(0.3f);
  ASSERT_TRUE(iface.SetupShaderFromNode(root, shader, true));
  std::vector<zav::MixClosureNode*> mixes = Nodes<zav::MixClosureNode>();
  zav::MixClosureNode* blend = nullptr;
  for (zav::MixClosureNode* m : mixes)
    if (m->input("Closure1")->link && m->input("Closure1")->link->parent->name == OIIO::ustring("transparent_bsdf"))
      blend = m;
  ASSERT_NE(blend, nullptr);
  EXPECT_FLOAT_EQ(blend->input("Fac")->value.x, 0.7f);
}

TEST_F(MaterialConversion, PathTracerNodesInTheTreeBuildThemselves) {
  DEKesmireShaderNode* root = Node("DidoviSurface", "Root");
  DEKesmireShaderNode* glossy = Node("zav_GlossyBsdf", "Glossy");
  DEKesmireShaderNode* value = Node("zav_Value", "Rough");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(glossy, nullptr);
  glossy->InputByInternalName("Color")->SetTheColor(0.5f, 0.5f, 0.5f);
  glossy->InputByInternalName("Distribution")->SetValue(4.0f);
  glossy->InputByInternalName("Roughness")->SetNodeOutputViaIncomingNode(value);
  value->InputByInternalName("Value")->SetValue(0.25f);
  root->InputByInternalName("Surface")->SetNodeOutputViaIncomingNode(glossy);
  ASSERT_TRUE(iface.SetupShaderFromNode(root, shader, true));
  ASSERT_EQ(Nodes<zav::GlossyBsdfNode>().size(), 1u);
  zav::GlossyBsdfNode* built = Nodes<zav::GlossyBsdfNode>()[0];
  EXPECT_EQ(SurfaceLink(), built->output("BSDF"));
  EXPECT_EQ(std::string(built->distribution.c_str()), "Phong");
  EXPECT_NEAR(built->input("Color")->value.x, 0.2176376f, 1e-6f);
  ASSERT_NE(built->input("Roughness")->link, nullptr);
  auto* v = dynamic_cast<zav::ValueNode*>(built->input("Roughness")->link->parent);
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(v->value, 0.25f);

  // Without a linked surface the root gives nothing.
  zav::Shader other;
  other.set_graph(new zav::ShaderGraph());
  DEKesmireShaderNode* empty = Node("DidoviSurface", "Empty");
  ASSERT_TRUE(iface.SetupShaderFromNode(empty, &other, true));
  EXPECT_EQ(other.graph->output()->input("Surface")->link, nullptr);
}

TEST_F(MaterialConversion, MemoSharesOutputsPerScaleAndMode) {
  DEKesmireShaderNode* diffuse = Node("zav_DiffuseBsdf", "D");
  DEKesmireOutput* out = diffuse->Output(0);
  zav::ShaderOutput* first = iface.ProcessShaderOutputRecursive(Graph(), out, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(iface.ProcessShaderOutputRecursive(Graph(), out, nullptr), first);
  const zav::float3 half = zav::make_float3(0.5f, 0.5f, 0.5f);
  zav::ShaderOutput* scaled = iface.ProcessShaderOutputRecursive(Graph(), out, &half);
  EXPECT_NE(scaled, first);
  EXPECT_EQ(iface.ProcessShaderOutputRecursive(Graph(), out, &half), scaled);
  iface.mTexCoordMode = "Generated";
  EXPECT_NE(iface.ProcessShaderOutputRecursive(Graph(), out, nullptr), first);
  // Coordinates: P in generated mode is the generated coordinate.
  EXPECT_EQ(iface.GetPNode(Graph()), iface.GetUVNode(Graph()));
  EXPECT_EQ(std::string(iface.GetUVNode(Graph())->name), "Generated");
}

TEST_F(MaterialConversion, InputsBecomeConstantsOrLinks) {
  DEKesmireShaderNode* root = Node("dravo", "Root");
  DEKesmireShaderNode* color = Node("zav_Color", "C");
  DEKesmireShaderNode* bsdf = Node("zav_DiffuseBsdf", "B");
  auto* target = Graph()->add(new zav::MixNode());

  // A kind-1 colour is linearised; a black linked colour is not linked.
  DEKesmireInput* diffuseColor = root->InputByInternalName("Diffuse_Color");
  diffuseColor->SetNodeOutputViaIncomingNode(color);
  diffuseColor->SetTheColor(0, 0, 0);
  EXPECT_TRUE(iface.ProcessInput(Graph(), target->input("Color1"), diffuseColor, nullptr));
  EXPECT_EQ(target->input("Color1")->link, nullptr);
  diffuseColor->SetTheColor(0.5f, 0.5f, 0.5f);
  EXPECT_TRUE(iface.ProcessInput(Graph(), target->input("Color1"), diffuseColor, nullptr));
  ASSERT_NE(target->input("Color1")->link, nullptr);
  auto* multiply = dynamic_cast<zav::MixNode*>(target->input("Color1")->link->parent);
  ASSERT_NE(multiply, nullptr);
  EXPECT_EQ(std::string(multiply->type.c_str()), "Multiply");
  EXPECT_NEAR(multiply->input("Color1")->value.x, 0.2176376f, 1e-6f);

  // A linked value of 0 is dropped; 2 puts a product in front.
  DEKesmireInput* bump = root->InputByInternalName("Bump");
  bump->SetNodeOutputViaIncomingNode(Node("zav_Value", "V"));
  bump->SetValue(0.0f);
  EXPECT_TRUE(iface.ProcessInput(Graph(), target->input("Fac"), bump, nullptr));
  EXPECT_EQ(target->input("Fac")->link, nullptr);
  bump->SetValue(2.0f);
  EXPECT_TRUE(iface.ProcessInput(Graph(), target->input("Fac"), bump, nullptr));
  ASSERT_NE(target->input("Fac")->link, nullptr);
  EXPECT_NE(dynamic_cast<zav::MathNode*>(target->input("Fac")->link->parent), nullptr);

  // A closure never feeds a colour input.
  DEKesmireInput* highlight = root->InputByInternalName("Highlight_Color");
  highlight->SetNodeOutputViaIncomingNode(bsdf);
  EXPECT_FALSE(iface.ProcessInput(Graph(), target->input("Color2"), highlight, nullptr));
  EXPECT_EQ(target->input("Color2")->link, nullptr);

  // A colour into a closure input becomes light of that colour.
  auto* add = Graph()->add(new zav::AddClosureNode());
  DEKesmireInput* alternate = root->InputByInternalName("AlternateDiffuse");
  alternate->SetNodeOutputViaIncomingNode(color);
  EXPECT_TRUE(iface.ProcessInput(Graph(), add->input("Closure1"), alternate, nullptr));
  ASSERT_NE(add->input("Closure1")->link, nullptr);
  EXPECT_NE(dynamic_cast<zav::EmissionNode*>(add->input("Closure1")->link->parent), nullptr);
}

TEST_F(MaterialConversion, SmallerRootsAndLayers) {
  // A volume with constant inputs is homogeneous.
  DEKesmireShaderNode* volume = Node("volume", "Vol");
  ASSERT_NE(volume, nullptr);
  iface.mHeterogeneousVolume = true;
  ASSERT_TRUE(iface.SetupShaderFromNode(volume, shader, true));
  EXPECT_FALSE(iface.mHeterogeneousVolume);
  EXPECT_NE(Graph()->output()->input("Volume")->link, nullptr);
  EXPECT_EQ(SurfaceLink(), nullptr);

  // A lower layer reaches the surface only through the transparency of the
  // one above.
  zav::Shader layered;
  layered.set_graph(new zav::ShaderGraph());
  iface.mPrevLayerSurface = nullptr;
  DEKesmireShaderNode* lower = Node("dravo", "Lower");
  DEKesmireShaderNode* upper = Node("dravo", "Upper");
  upper->InputByInternalName("Transparency_Max")->SetValue(0.5f);
  ASSERT_TRUE(iface.SetupShaderFromNode(lower, &layered, false));
  zav::ShaderOutput* below = iface.mPrevLayerSurface;
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(layered.graph->output()->input("Surface")->link, nullptr);
  ASSERT_TRUE(iface.SetupShaderFromNode(upper, &layered, true));
  bool shown = false;
  for (zav::ShaderNode* n : layered.graph->nodes)
    if (n->input("Closure1") && n->input("Closure1")->link == below) shown = true;
  EXPECT_TRUE(shown);
  EXPECT_NE(layered.graph->output()->input("Surface")->link, nullptr);
}
