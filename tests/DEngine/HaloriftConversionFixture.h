#pragma once

// A front end with an empty path-tracer scene and a graph to convert into,
// the scene-engine nodes of a test, and a text picture of the path-tracer
// nodes behind an output, for comparing converted graphs node by node.

#include <gtest/gtest.h>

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

// The node's settings that choose what it computes.
inline std::string HaloriftNodeSetting(const zav::ShaderNode* n) {
  if (auto* m = dynamic_cast<const zav::MixNode*>(n)) return std::string(m->type.c_str()) + (m->use_clamp ? ",clamp" : "");
  if (auto* m = dynamic_cast<const zav::MathNode*>(n)) return std::string(m->type.c_str()) + (m->use_clamp ? ",clamp" : "");
  if (auto* g = dynamic_cast<const zav::GlossyBsdfNode*>(n)) return g->distribution.c_str();
  if (auto* g = dynamic_cast<const zav::GlassBsdfNode*>(n)) return g->distribution.c_str();
  if (auto* g = dynamic_cast<const zav::RefractionBsdfNode*>(n)) return g->distribution.c_str();
  if (auto* g = dynamic_cast<const zav::AnisotropicBsdfNode*>(n)) return g->distribution.c_str();
  if (auto* h = dynamic_cast<const zav::HairBsdfNode*>(n)) return h->component.c_str();
  if (auto* s = dynamic_cast<const zav::SubsurfaceScatteringNode*>(n)) return std::to_string(s->closure);
  if (auto* t = dynamic_cast<const zav::TangentNode*>(n)) return t->direction_type.c_str();
  if (auto* m = dynamic_cast<const zav::NormalMapNode*>(n)) return m->space.c_str();
  if (auto* v = dynamic_cast<const zav::DravoVariableNode*>(n)) return v->variable.c_str();
  if (auto* e = dynamic_cast<const zav::EnvironmentTextureNode*>(n)) return e->projection.c_str();
  if (auto* t = dynamic_cast<const zav::DravoTileNode*>(n))
    return std::string(t->tile_1_shape.c_str()) + "," + t->tile_2_shape.c_str();
  return "";
}

// name[setting]{linked input=upstream,...}.output; the output is named only
// when it is not the node's first. The conversions the graph puts between
// sockets of different kinds are looked through.
inline std::string DescribeHaloriftOutput(const zav::ShaderOutput* out) {
  if (!out) return "null";
  const zav::ShaderNode* n = out->parent;
  if (dynamic_cast<const zav::ConvertNode*>(n))
    for (const zav::ShaderInput* in : n->inputs)
      if (in->link) return DescribeHaloriftOutput(in->link);
  std::string text = n->name.c_str();
  const std::string setting = HaloriftNodeSetting(n);
  if (!setting.empty()) text += "[" + setting + "]";
  std::string links;
  for (const zav::ShaderInput* in : n->inputs)
    if (in->link) links += std::string(links.empty() ? "" : ",") + in->name + "=" + DescribeHaloriftOutput(in->link);
  if (!links.empty()) text += "{" + links + "}";
  if (!n->outputs.empty() && n->outputs[0] != out) text += std::string(".") + out->name;
  return text;
}

// The value of a named input of the node behind an output.
inline zav::float3 HaloriftInputValue(const zav::ShaderOutput* out, const char* input) {
  const zav::ShaderInput* in = out ? out->parent->input(input) : nullptr;
  return in ? in->value : zav::make_float3(-99.0f, -99.0f, -99.0f);
}
