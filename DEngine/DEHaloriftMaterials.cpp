// Materials, lights, background and image callbacks of the path tracer's
// front end. A material's layers of shader trees become one path-tracer
// shader: path-tracer nodes placed in the trees build themselves, the root
// kinds are rebuilt from path-tracer closures, and inputs become constants
// or links.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BVoidPtrArray.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEHaloriftGraph.h"
#include "DEHaloriftInterface.h"
#include "DEHaloriftNodes.h"
#include "DEKesmireIBL.h"
#include "DEKesmireInterface.h"
#include "DERenderOptions.h"
#include "scene/integrator.h"
#include "DETextureCache.h"
#include "EFIImageFormats.h"
#include "EFIMemoryBitmap.h"
#include "BFileSearch.h"
#include "BPath.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "XMLStringRes.h"
#include "scene/attribute.h"
#include "scene/background.h"
#include "scene/graph.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/nodes.h"
#include "scene/shader.h"

using namespace dehalorift;

namespace {

const float kPi = 3.14159265358979f;

zav::float3 Row(const float m[4][4], int r) { return zav::make_float3(m[r][0], m[r][1], m[r][2]); }

zav::float3 Unit(zav::float3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0f ? zav::make_float3(v.x / l, v.y / l, v.z / l) : v;
}

std::string MemoKey(const char* node, const char* output, const zav::float3* scale, const BString& mode) {
  std::string key = std::string(node ? node : "") + (output ? output : "");
  // Another colour scale or coordinate mode needs its own nodes.
  if (std::string(mode.c_str()) != "UV") key += std::string("#") + mode.c_str();
  if (scale) {
    char text[96];
    snprintf(text, sizeof(text), "#%.9g,%.9g,%.9g", scale->x, scale->y, scale->z);
    key += text;
  }
  return key;
}

// The closure of the material's layer below, when it is one of the graph
// being built. A light's or the background's shader, converted after the
// materials, has no layer below; the last material's closure belongs to
// another shader's graph, and a link into it would outlive that graph.
// Only pointers are compared: the closure left over may be of a graph
// already gone.
zav::ShaderOutput* LayerBelow(const DEHaloriftInterface& fe, const zav::ShaderGraph* graph) {
  zav::ShaderOutput* below = fe.mPrevLayerSurface;
  if (!below || !graph) return nullptr;
  for (const zav::ShaderNode* n : graph->nodes)
    for (const zav::ShaderOutput* out : n->outputs)
      if (out == below) return below;
  return nullptr;
}

}  // namespace

zav::Shader* DEHaloriftInterface::ShaderFromMaterial(MEMaterial* material, bool update) {
  if (!mRenderState || !mRenderState->scene) return nullptr;
  zav::Scene* scene = mRenderState->scene;
  zav::Shader* shader = nullptr;
  auto known = material ? mMaterialShaders.find(material) : mMaterialShaders.end();
  if (known != mMaterialShaders.end()) {
    if (!update) return known->second;
    shader = known->second;
  } else {
    shader = update ? scene->default_surface : new zav::Shader();
  }
  if (!shader) return nullptr;
  shader->set_graph(new zav::ShaderGraph());
  mPrevLayerSurface = nullptr;
  const long layers = material ? material->NumLayers() : 0;
  for (long i = 0; i < layers; ++i) {
    auto* tree = dynamic_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(i));
    if (!tree) continue;
    auto* root = dynamic_cast<DEKesmireShaderNode*>(tree->RootNode(BRenderEngines::kPathTracer, true));
    if (!root) continue;
    SetupShaderFromNode(root, shader, i == layers - 1);
  }
  // A material without a name keeps the shader's own.
  if (material && !material->ExternalName().IsEmpty())
    shader->name = zav::ustring(material->ExternalName().c_str());
  if (known == mMaterialShaders.end() && !update) {
    scene->shaders.push_back(shader);
    if (material) mMaterialShaders[material] = shader;
  }
  shader->tag_update(scene);
  return shader;
}

bool DEHaloriftInterface::SetupShaderFromNode(DEKesmireShaderNode* root, zav::Shader* shader, bool lastLayer) {
  if (!root || !shader || !shader->graph) return false;
  zav::ShaderGraph* graph = shader->graph;
  mConvertedOutputs.RemoveAll();
  mTexCoordMode = "UV";
  mPassID = -1;
  zav::ShaderOutput* result = ProcessShaderOutputRecursive(graph, root->Output(0), nullptr);
  if (result) {
    if (std::string(root->ComponentName()) == "volume") {
      Connect(graph, result, graph->output()->input("Volume"));
      return true;
    }
    if (!IsClosure(result)) {
      auto* emission = Add<zav::EmissionNode>(graph);
      SetValue(emission, "Strength", Gray(1.0f));
      Connect(graph, result, emission->input("Color"));
      result = emission->output("Emission");
    }
    if (lastLayer) Connect(graph, result, graph->output()->input("Surface"));
    mPrevLayerSurface = result;
  }
  if (lastLayer) {
    DEKesmireInput* displacement = root->InputByInternalName("Displacement");
    if (Upstream(displacement)) {
      zav::MathNode* math = Math(graph, "Multiply");
      SetValue(math, "Value1", Gray(0.254f));
      ProcessInput(graph, math->input("Value2"), displacement, nullptr);
      Connect(graph, math->output("Value"), graph->output()->input("Displacement"));
    }
    DEKesmireInput* volume = root->InputByInternalName("Volume");
    if (DEKesmireOutput* up = Upstream(volume)) {
      mTexCoordMode = "Generated";
      mConvertedOutputs.RemoveAll();
      // Only a volume node of constant inputs tells that this medium is the
      // same everywhere; any other (path-tracer volume nodes among them)
      // leaves the decision to the path tracer, which sees what varies. The
      // flag must not carry over from the volume of an earlier material.
      mHeterogeneousVolume = true;
      Connect(graph, ProcessShaderOutputRecursive(graph, up, nullptr), graph->output()->input("Volume"));
      shader->heterogeneous_volume = mHeterogeneousVolume;
      shader->volume_sampling_method = 2;
    }
  }
  shader->pass_id = mPassID;
  mConvertedOutputs.RemoveAll();
  return true;
}

namespace {

// The classic root: the scanline lighting model as a sum of closures.
zav::ShaderOutput* ClassicRoot(DEHaloriftInterface& fe, zav::ShaderGraph* graph, DEKesmireShaderNode* node,
                               const zav::float3* scale) {
  auto in = [node](const char* name) { return node->InputByInternalName(name); };
  zav::ShaderOutput* w = nullptr;
  if (ValueOf(in("Diffuse_Value")) > 0.0f) {
    auto* diffuse = Add<zav::DravoDiffuseBsdfNode>(graph);
    fe.ProcessInput(graph, diffuse->input("Color"), in("Diffuse_Color"), scale);
    auto* mix = Add<zav::MixClosureNode>(graph);
    Connect(graph, diffuse->output("BSDF"), mix->input("Closure2"));
    fe.ProcessInput(graph, mix->input("Fac"), in("Diffuse_Value"), nullptr);
    w = mix->output("Closure");
  }
  if (Upstream(in("AlternateDiffuse"))) {
    auto* add = Add<zav::AddClosureNode>(graph);
    fe.ProcessInput(graph, add->input("Closure2"), in("AlternateDiffuse"), scale);
    Connect(graph, w, add->input("Closure1"));
    w = add->output("Closure");
  }
  if (ValueOf(in("Ambient_Value")) > 0.0f && in("Ambient_Color")) {
    auto* emission = Add<zav::EmissionNode>(graph);
    fe.ProcessInput(graph, emission->input("Color"), in("Ambient_Color"), nullptr);
    fe.ProcessInput(graph, emission->input("Strength"), in("Ambient_Value"), nullptr);
    w = w ? Combine(graph, emission->output("Emission"), true, w) : emission->output("Emission");
  }
  if (Upstream(in("Refraction_Color"))) {
    auto* mix = Add<zav::MixClosureNode>(graph);
    fe.ProcessInput(graph, mix->input("Closure2"), in("Refraction_Color"), scale);
    fe.ProcessInput(graph, mix->input("Fac"), in("Refraction_Value"), nullptr);
    w = Combine(graph, mix->output("Closure"), false, w);
  }
  if (ValueOf(in("Translucence_Value")) > 0.0f) {
    auto* translucent = Add<zav::TranslucentBsdfNode>(graph);
    fe.ProcessInput(graph, translucent->input("Color"), in("Translucence_Color"), scale);
    auto* mix = Add<zav::MixClosureNode>(graph);
    Connect(graph, translucent->output("BSDF"), mix->input("Closure2"));
    fe.ProcessInput(graph, mix->input("Fac"), in("Translucence_Value"), nullptr);
    w = Combine(graph, mix->output("Closure"), true, w);
  }
  if (!w) w = Add<zav::AddClosureNode>(graph)->output("Closure");

  DEKesmireInput* tMax = in("Transparency_Max");
  DEKesmireInput* tMin = in("Transparency_Min");
  DEKesmireInput* tFalloff = in("Transparency_Falloff");
  if (tMax && tMin && tFalloff) {
    const float max = ValueOf(tMax), min = ValueOf(tMin), falloff = ValueOf(tFalloff);
    if (max > 0.0f || (falloff > 0.0f && min > 0.0f)) {
      auto* t = Add<zav::MixClosureNode>(graph);
      Connect(graph, w, t->input("Closure2"));
      if (zav::ShaderOutput* below = LayerBelow(fe, graph)) {
        Connect(graph, below, t->input("Closure1"));
      } else {
        auto* clear = Add<zav::TransparentBsdfNode>(graph);
        SetValue(clear, "Color", Gray(1.0f));
        Connect(graph, clear->output("BSDF"), t->input("Closure1"));
      }
      // Opacity of a side: 1 - s, or (1 - s) + s * map with a map.
      auto opacity = [&](DEKesmireInput* side, float s, zav::ShaderInput* target) {
        if (DEKesmireOutput* up = Upstream(side)) {
          zav::ShaderOutput* map = fe.ProcessShaderOutputRecursive(graph, up, nullptr);
          if (!map) return;
          zav::MathNode* times = Math(graph, "Multiply");
          times->use_clamp = true;
          Connect(graph, map, times->input("Value1"));
          SetValue(times, "Value2", Gray(s));
          zav::MathNode* plus = Math(graph, "Add");
          plus->use_clamp = true;
          SetValue(plus, "Value1", Gray(1.0f - s));
          Connect(graph, times->output("Value"), plus->input("Value2"));
          Connect(graph, plus->output("Value"), target);
        } else {
          target->value = Gray(1.0f - s);
        }
      };
      if (falloff > 0.0f) {
        auto* edge = Add<zav::DravoEdgeBlendNode>(graph);
        fe.ProcessInput(graph, edge->input("Attenuation"), tFalloff, nullptr);
        auto* x = Add<zav::MixNode>(graph);
        x->type = zav::ustring("Mix");
        opacity(tMax, max, x->input("Color1"));
        opacity(tMin, min, x->input("Color2"));
        Connect(graph, edge->output("Value"), x->input("Fac"));
        Connect(graph, x->output("Color"), t->input("Fac"));
      } else {
        opacity(tMax, max, t->input("Fac"));
      }
      w = t->output("Closure");
    }
  }
  if (DEKesmireInput* value = in("Highlight_Value")) {
    auto* specular = Add<zav::DravoSpecularBsdfNode>(graph);
    if (DEKesmireInput* color = in("Highlight_Color")) {
      auto* mix = Add<zav::MixNode>(graph);
      mix->type = zav::ustring("Multiply");
      SetValue(mix, "Fac", Gray(1.0f));
      fe.ProcessInput(graph, mix->input("Color1"), value, nullptr);
      fe.ProcessInput(graph, mix->input("Color2"), color, nullptr);
      Connect(graph, mix->output("Color"), specular->input("Specular"));
    }
    if (in("Roughness")) fe.ProcessInput(graph, specular->input("Highlight_Size"), in("Roughness"), nullptr);
    w = Combine(graph, specular->output("BSDF"), true, w);
  }
  if (DEKesmireOutput* up = Upstream(in("Reflection_Color"))) {
    auto* sum = Add<zav::AddClosureNode>(graph);
    auto* m = Add<zav::MixClosureNode>(graph);
    zav::ShaderInput* target = m->input("Closure2");
    zav::float3 c = LinearColorOf(in("Reflection_Color"));
    if (scale) c = Times(c, *scale);
    zav::ShaderOutput* reflected = fe.ProcessShaderOutputRecursive(graph, up, &c);
    if (IsClosure(reflected)) {
      Connect(graph, reflected, target);
      fe.ProcessInput(graph, m->input("Fac"), in("Reflection_Value"), nullptr);
    } else {
      if (ValueOf(in("ReflectionLiteMult")) > 0.0f) {
        auto* lit = Add<zav::DiffuseBsdfNode>(graph);
        Connect(graph, lit->output("BSDF"), target);
        target = lit->input("Color");
      }
      if (ValueOf(in("ReflectionKdMult")) > 0.0f) {
        auto* k = Add<zav::MixNode>(graph);
        k->type = zav::ustring("Multiply");
        fe.ProcessInput(graph, k->input("Color1"), in("Diffuse_Color"), nullptr);
        fe.ProcessInput(graph, k->input("Color2"), in("Reflection_Color"), nullptr);
        Connect(graph, IsClosure(target) ? PromoteColorToClosure(graph, k->output("Color"), Gray(1.0f))
                                         : k->output("Color"),
                target);
        zav::MathNode* f = Math(graph, "Multiply");
        fe.ProcessInput(graph, f->input("Value1"), in("Diffuse_Value"), nullptr);
        fe.ProcessInput(graph, f->input("Value2"), in("Reflection_Value"), nullptr);
        Connect(graph, f->output("Value"), m->input("Fac"));
      } else {
        fe.ProcessInput(graph, target, in("Reflection_Color"), nullptr);
        fe.ProcessInput(graph, m->input("Fac"), in("Reflection_Value"), nullptr);
      }
    }
    Connect(graph, m->output("Closure"), sum->input("Closure2"));
    Connect(graph, w, sum->input("Closure1"));
    w = sum->output("Closure");
  }
  if (Upstream(in("AlternateSpecular"))) {
    auto* add = Add<zav::AddClosureNode>(graph);
    fe.ProcessInput(graph, add->input("Closure2"), in("AlternateSpecular"), scale);
    Connect(graph, w, add->input("Closure1"));
    w = add->output("Closure");
  }
  // Normal perturbation of every node of the graph without its own normal.
  zav::ShaderNode* normalNode = nullptr;
  zav::NormalMapNode* normalMap = nullptr;
  if (DEKesmireOutput* up = Upstream(in("Gradient_Bump"))) {
    DEKesmireInput* modeInput = in("Gradient_Mode");
    const int mode = modeInput ? WholeOf(ValueOf(modeInput)) : 1;
    normalMap = Add<zav::NormalMapNode>(graph);
    SetValue(normalMap, "Strength", Gray(ValueOf(in("Gradient_Bump"))));
    zav::ShaderOutput* map = fe.ProcessShaderOutputRecursive(graph, up, nullptr);
    if (mode == 1) normalMap->space = zav::ustring("Gradient Bump");
    if (mode == 2) normalMap->space = zav::ustring("Tangent");
    if (mode == 3) {
      normalMap->space = zav::ustring("World");
      auto* invert = Add<zav::InvertNode>(graph);
      Connect(graph, map, invert->input("Color"));
      map = invert->output("Color");
    }
    Connect(graph, map, normalMap->input("Color"));
    normalNode = normalMap;
  }
  if (Upstream(in("Bump"))) {
    auto* bump = Add<zav::BumpNode>(graph);
    fe.ProcessInput(graph, bump->input("Height"), in("Bump"), nullptr);
    SetValue(bump, "Distance", Gray(0.0254f));
    if (normalMap) Connect(graph, normalMap->output("Normal"), bump->input("Normal"));
    normalNode = bump;
  }
  if (normalNode) {
    zav::ShaderOutput* normal = normalNode->output("Normal");
    // The nodes the perturbed normal is made from (a map that reads the
    // shading normal, such as a fresnel or edge blend) keep their own: fed
    // back into them it would make a loop, and cutting the loop would take
    // the map off the bump.
    std::set<zav::ShaderNode*> makers{normalNode};
    std::vector<zav::ShaderNode*> open{normalNode};
    while (!open.empty()) {
      zav::ShaderNode* n = open.back();
      open.pop_back();
      for (zav::ShaderInput* in : n->inputs)
        if (in->link && makers.insert(in->link->parent).second) open.push_back(in->link->parent);
    }
    for (zav::ShaderNode* other : graph->nodes) {
      if (makers.count(other)) continue;
      zav::ShaderInput* n = other->input("Normal");
      if (n && !n->link) Connect(graph, normal, n);
    }
  }
  return w;
}

// The physically based root: a Burley diffuse (or Burley subsurface) and
// specular pair blended by metalness, see-through by its transparency.
zav::ShaderOutput* PhysicalSurface(DEHaloriftInterface& fe, zav::ShaderGraph* graph, DEKesmireShaderNode* node) {
  auto in = [node](const char* name) { return node->InputByInternalName(name); };
  auto feed = [&](zav::ShaderNode* target, const char* socket, const char* source) {
    fe.ProcessInput(graph, target->input(socket), in(source), nullptr);
  };
  zav::ShaderOutput* seeThrough = LayerBelow(fe, graph);
  if (!seeThrough) {
    auto* clear = Add<zav::Burley2012TransparentBsdfNode>(graph);
    DEKesmireInput* colored = in("ColoredTransparency");
    if (colored && ValueOf(colored) != 1.0f)
      SetValue(clear, "Color", Gray(1.0f));
    else
      feed(clear, "Color", "Color");
    seeThrough = clear->output("BSDF");
  }
  DEKesmireInput* modeInput = in("TransparencyMode");
  const int mode = modeInput ? WholeOf(ValueOf(modeInput)) : 2;

  zav::BsdfNode* diffuse = nullptr;
  zav::ShaderOutput* diffuseClosure = nullptr;
  if (ValueOf(in("ScatterDistR")) > 0.0f || ValueOf(in("ScatterDistG")) > 0.0f ||
      ValueOf(in("ScatterDistB")) > 0.0f) {
    auto* sss = Add<zav::SubsurfaceScatteringNode>(graph);
    sss->closure = 38;
    SetValue(sss, "Scale", Gray(0.01f));
    auto* radius = Add<zav::CombineXYZNode>(graph);
    feed(radius, "X", "ScatterDistR");
    feed(radius, "Y", "ScatterDistG");
    feed(radius, "Z", "ScatterDistB");
    Connect(graph, radius->output("Vector"), sss->input("Radius"));
    if (DEKesmireInput* group = in("Scatter_Group")) fe.mPassID = WholeOf(ValueOf(group));
    diffuse = sss;
    diffuseClosure = sss->output("BSSRDF");
  } else {
    auto* burley = Add<zav::Burley2012DiffuseBsdfNode>(graph);
    feed(burley, "Roughness", "Roughness");
    diffuse = burley;
    diffuseClosure = burley->output("BSDF");
  }
  auto* specular = Add<zav::Burley2012SpecularBsdfNode>(graph);
  feed(specular, "Roughness", "Roughness");
  SetValue(specular, "Color", Gray(1.0f));

  zav::MixNode* base = ColorMix(graph, "Mix");
  feed(base, "Fac", "Metallic");
  feed(base, "Color1", "Color");
  SetValue(base, "Color2", Gray(0.0f));
  Connect(graph, base->output("Color"), diffuse->input("Color"));

  zav::MixNode* tint = ColorMix(graph, "Mix");
  feed(tint, "Fac", "Metallic");
  feed(tint, "Color1", "Specular");
  zav::MixNode* metal = ColorMix(graph, "Multiply");
  SetValue(metal, "Fac", Gray(1.0f));
  SetValue(metal, "Color1", Gray(12.5f));
  feed(metal, "Color2", "Color");
  Connect(graph, metal->output("Color"), tint->input("Color2"));
  Connect(graph, tint->output("Color"), specular->input("Specular"));
  Connect(graph, tint->output("Color"), diffuse->input("Specular"));

  // The transparency term, made for each of its two uses.
  auto transparency = [&](zav::ShaderInput* target) {
    DEKesmireInput* t = in("Transparency");
    DEKesmireOutput* up = Upstream(t);
    if (mode == 1 && up) {
      zav::MathNode* inverse = Math(graph, "Subtract");
      SetValue(inverse, "Value1", Gray(1.0f));
      Connect(graph, fe.ProcessShaderOutputRecursive(graph, up, nullptr), inverse->input("Value2"));
      zav::MathNode* times = Math(graph, "Multiply");
      SetValue(times, "Value1", Gray(ValueOf(t)));
      Connect(graph, inverse->output("Value"), times->input("Value2"));
      Connect(graph, times->output("Value"), target);
    } else {
      fe.ProcessInput(graph, target, t, nullptr);
    }
  };
  auto* ms = Add<zav::MixClosureNode>(graph);
  Connect(graph, specular->output("BSDF"), ms->input("Closure1"));
  zav::MathNode* weight = Math(graph, "Multiply");
  transparency(weight->input("Value1"));
  feed(weight, "Value2", "Metallic");
  Connect(graph, weight->output("Value"), ms->input("Fac"));
  auto* md = Add<zav::MixClosureNode>(graph);
  Connect(graph, diffuseClosure, md->input("Closure1"));
  Connect(graph, seeThrough, md->input("Closure2"));
  transparency(md->input("Fac"));
  auto* pass = Add<zav::MixClosureNode>(graph);
  SetValue(pass, "Fac", Gray(0.0f));
  Connect(graph, md->output("Closure"), pass->input("Closure1"));
  auto* r = Add<zav::AddClosureNode>(graph);
  Connect(graph, ms->output("Closure"), r->input("Closure1"));
  Connect(graph, pass->output("Closure"), r->input("Closure2"));
  zav::ShaderOutput* result = r->output("Closure");

  zav::ShaderOutput* normal = nullptr;
  zav::NormalMapNode* normalMap = nullptr;
  if (DEKesmireOutput* up = Upstream(in("NormalMap"))) {
    normalMap = Add<zav::NormalMapNode>(graph);
    normalMap->space = zav::ustring("Tangent");
    Connect(graph, fe.ProcessShaderOutputRecursive(graph, up, nullptr), normalMap->input("Color"));
    SetValue(normalMap, "Strength", Gray(ValueOf(in("NormalMap"))));
    normal = normalMap->output("Normal");
  }
  if (Upstream(in("Bump"))) {
    auto* bump = Add<zav::BumpNode>(graph);
    feed(bump, "Height", "Bump");
    SetValue(bump, "Distance", Gray(0.0254f));
    if (normalMap) Connect(graph, normalMap->output("Normal"), bump->input("Normal"));
    normal = bump->output("Normal");
  }
  if (normal) {
    Connect(graph, normal, diffuse->input("Normal"));
    Connect(graph, normal, specular->input("Normal"));
  }
  if (ValueOf(in("EmissionStrength")) > 0.0f && in("Emission")) {
    auto* emission = Add<zav::EmissionNode>(graph);
    feed(emission, "Color", "Emission");
    feed(emission, "Strength", "EmissionStrength");
    result = Combine(graph, emission->output("Emission"), true, result);
  }
  return result;
}

}  // namespace

namespace {

// Far deeper than a hand-made tree goes, and shallow enough for the 1 MB
// stack of a render node's server thread (about 0.7 KB a level).
constexpr size_t kMaxConversionDepth = 256;

// Far more conversions than the nodes of any hand-made material give (each
// memoised output converts once), and few enough to make quickly.
constexpr size_t kMaxConversions = 100000;

// Tells once per material that links past a limit are cut.
void TellCut(BMapStringToPtr& memo, const char* flag, MEMaterial* material, const char* what, size_t limit,
             const char* unit, void* self) {
  void* told = nullptr;
  if (memo.Lookup(flag, told) && told) return;
  memo[flag] = self;
  char line[1200];
  snprintf(line, sizeof line, "Material \"%.1000s\": %s %zu%s; links past that are cut.\n",
           material ? material->InternalName().c_str() : "", what, limit, unit);
  HaloriftLog("Halorift", line);
}

}  // namespace

zav::ShaderOutput* DEHaloriftInterface::ProcessShaderOutputRecursive(zav::ShaderGraph* graph,
                                                                     DEKesmireOutput* output,
                                                                     const zav::float3* scale) {
  if (!graph || !output || !output->fNode) return nullptr;
  DEKesmireShaderNode* node = output->fNode;
  const std::string key = MemoKey(node->InternalName(), output->fInternalName.c_str(), scale, mTexCoordMode);
  void* known = nullptr;
  if (mConvertedOutputs.Lookup(key.c_str(), known) && known) return static_cast<zav::ShaderOutput*>(known);
  // A node met again while its own conversion is under way feeds itself:
  // that link gives nothing, as a link to a node of no known kind does.
  // Each node of a chain takes a level of the stack, and a scene file can
  // link nodes far deeper than a thread's stack holds (compounds of
  // thousands of nodes each): past this depth the link is cut as a link to
  // a node of no known kind is, and the log says why, once per material.
  if (mNodesInConversion.size() >= kMaxConversionDepth) {
    TellCut(mConvertedOutputs, "DEHaloriftInterface::DepthCut", mCurMaterial, "nodes are linked more than",
            kMaxConversionDepth, " deep", this);
    return nullptr;
  }
  if (!mNodesInConversion.insert(node).second) return nullptr;
  struct Leave {
    std::set<DEKesmireShaderNode*>& nodes;
    DEKesmireShaderNode* node;
    ~Leave() { nodes.erase(node); }
  } leave{mNodesInConversion, node};
  // Component picks and neutral adjustments stay out of the memo, so each
  // link that reaches one makes it again; a scene file can stack such nodes
  // so that every layer links each input to the next, and the copies then
  // triple with each layer. Past a count no hand-made material reaches the
  // links are cut as the links past the deepest are. The count starts again
  // with the memo, so it is per material and per pass as the memo is.
  void* counting = nullptr;
  if (!mConvertedOutputs.Lookup("DEHaloriftInterface::Counting", counting) || !counting) {
    mConvertedOutputs["DEHaloriftInterface::Counting"] = this;
    mConversionsMade = 0;
  }
  if (++mConversionsMade > kMaxConversions) {
    TellCut(mConvertedOutputs, "DEHaloriftInterface::CountCut", mCurMaterial, "nodes are converted more than",
            kMaxConversions, " times", this);
    return nullptr;
  }

  zav::ShaderOutput* result = nullptr;
  bool memoise = true;
  if (auto* didovi = dynamic_cast<DEDidoviShaderNode*>(node)) {
    if (std::string(didovi->InternalName()) == "zav_TransparentBsdf")
      if (zav::ShaderOutput* below = LayerBelow(*this, graph)) return below;
    zav::ShaderNode* made = graph->add(didovi->CreateDidoviNode());
    for (zav::ShaderInput* socket : made->inputs) {
      DEKesmireInput* source = node->InputByInternalName(socket->name);
      if (!source) continue;
      if (DEKesmireOutput* up = Upstream(source))
        Connect(graph, ProcessShaderOutputRecursive(graph, up, nullptr), socket);
      else
        ProcessInput(graph, socket, source, nullptr);
    }
    result = made->output(output->fInternalName.c_str());
  } else {
    const std::string kind = node->ComponentName();
    auto in = [node](const char* name) { return node->InputByInternalName(name); };
    if (kind == "dravo") {
      result = ClassicRoot(*this, graph, node, scale);
    } else if (kind == "PhysicalSurface") {
      result = PhysicalSurface(*this, graph, node);
    } else if (kind == "DidoviSurface") {
      if (DEKesmireOutput* up = Upstream(in("Surface"))) result = ProcessShaderOutputRecursive(graph, up, nullptr);
    } else if (kind == "light") {
      auto* emission = Add<zav::EmissionNode>(graph);
      ProcessInput(graph, emission->input("Color"), in("Color"), nullptr);
      ProcessInput(graph, emission->input("Strength"), in("Intensity"), nullptr);
      result = emission->output("Emission");
    } else if (kind == "background") {
      auto* emission = Add<zav::EmissionNode>(graph);
      ProcessInput(graph, emission->input("Color"), in("Color"), nullptr);
      SetValue(emission, "Strength", Gray(1.0f));
      result = emission->output("Emission");
    } else if (kind == "volume") {
      auto* absorption = Add<zav::AbsorptionVolumeNode>(graph);
      ProcessInput(graph, absorption->input("Density"), in("Absorption Density"), nullptr);
      ProcessInput(graph, absorption->input("Color"), in("Absorption Color"), nullptr);
      auto* scatter = Add<zav::ScatterVolumeNode>(graph);
      ProcessInput(graph, scatter->input("Density"), in("Scatter Density"), nullptr);
      ProcessInput(graph, scatter->input("Color"), in("Scatter Color"), nullptr);
      auto* first = Add<zav::AddClosureNode>(graph);
      Connect(graph, absorption->output("Volume"), first->input("Closure1"));
      Connect(graph, scatter->output("Volume"), first->input("Closure2"));
      auto* emission = Add<zav::EmissionNode>(graph);
      ProcessInput(graph, emission->input("Color"), in("Emission Color"), nullptr);
      ProcessInput(graph, emission->input("Strength"), in("Emission Strength"), nullptr);
      auto* second = Add<zav::AddClosureNode>(graph);
      Connect(graph, first->output("Closure"), second->input("Closure1"));
      Connect(graph, emission->output("Emission"), second->input("Closure2"));
      result = second->output("Closure");
      mHeterogeneousVolume = false;
      for (const char* name : {"Absorption Density", "Absorption Color", "Scatter Density", "Scatter Color",
                               "Emission Color", "Emission Strength"})
        if (Upstream(in(name))) mHeterogeneousVolume = true;
    } else if (!TranslateLightingNode(*this, graph, node, kind, scale, &result) &&
               !TranslateTextureNode(*this, graph, node, kind, &result)) {
      TranslateMathNode(*this, graph, node, kind, scale, &result, &memoise);
    }
  }
  if (result && memoise) mConvertedOutputs[key.c_str()] = result;
  return result;
}

bool DEHaloriftInterface::ProcessInput(zav::ShaderGraph* graph, zav::ShaderInput* target, DEKesmireInput* source,
                                       const zav::float3* scale) {
  if (!graph || !target || !source) return false;
  const int kind = source->BaseInputType();
  if (kind == 0) {
    float v = ValueOf(source);
    if (scale) v *= scale->x;
    DEKesmireOutput* up = Upstream(source);
    if (up && v != 0.0f) {
      zav::ShaderOutput* result = ProcessShaderOutputRecursive(graph, up, nullptr);
      if (!result) {
        target->value = Gray(v);
        return false;
      }
      if (IsClosure(result) && !IsClosure(target)) {
        LogConversionError(source);
        return false;
      }
      if (v != 1.0f) result = MultiplyValue(graph, v, result);
      Connect(graph, result, target);
      target->value = Gray(v);
      return true;
    }
    target->value = Gray(v);
    return true;
  }
  if (kind == 1 || kind == 2) {
    float r = 1, g = 1, b = 1;
    zav::float3 c = Gray(1.0f);
    if (source->GetColor(&r, &g, &b))
      c = kind == 1 ? zav::make_float3(Linear(r), Linear(g), Linear(b)) : zav::make_float3(r, g, b);
    if (scale) c = Times(c, *scale);
    DEKesmireOutput* up = Upstream(source);
    if (up && !IsBlack(c)) {
      zav::ShaderOutput* result = ProcessShaderOutputRecursive(graph, up, IsClosure(target) ? &c : nullptr);
      if (!result) {
        target->value = c;
        return false;
      }
      if (IsClosure(result) && !IsClosure(target)) {
        LogConversionError(source);
        return false;
      }
      if (!IsClosure(result) && IsClosure(target)) {
        // A colour into a closure input shows as light of that colour.
        auto* emission = Add<zav::EmissionNode>(graph);
        SetValue(emission, "Strength", Gray(1.0f));
        Connect(graph, IsWhite(c) ? result : MultiplyColor(graph, c, result), emission->input("Color"));
        result = emission->output("Emission");
      }
      if (!IsWhite(c)) {
        if (IsClosure(result)) {
          Connect(graph, result, target);
          return true;
        }
        result = MultiplyColor(graph, c, result);
      }
      Connect(graph, result, target);
      target->value = c;
      return true;
    }
    target->value = c;
    return true;
  }
  return false;
}

namespace {

// Blend (with a factor input) or sum of two operands: closure arithmetic
// when either turns out a closure, colour arithmetic otherwise.
zav::ShaderOutput* SmartCombine(DEHaloriftInterface& fe, zav::ShaderGraph* graph, DEKesmireInput* a,
                                DEKesmireInput* b, DEKesmireInput* factor, bool sum, const zav::float3* scale) {
  if (!graph) return nullptr;
  zav::float3 cA = LinearColorOf(a), cB = LinearColorOf(b);
  if (scale) {
    cA = Times(cA, *scale);
    cB = Times(cB, *scale);
  }
  DEKesmireOutput* upA = Upstream(a);
  DEKesmireOutput* upB = Upstream(b);
  zav::ShaderOutput* oA = upA ? fe.ProcessShaderOutputRecursive(graph, upA, &cA) : nullptr;
  zav::ShaderOutput* oB = upB ? fe.ProcessShaderOutputRecursive(graph, upB, &cB) : nullptr;
  zav::ShaderNode* combiner = nullptr;
  zav::ShaderOutput* result = nullptr;
  if (IsClosure(oA) || IsClosure(oB)) {
    if (!IsClosure(oA)) oA = PromoteColorToClosure(graph, oA, cA);
    if (!IsClosure(oB)) oB = PromoteColorToClosure(graph, oB, cB);
    combiner = sum ? static_cast<zav::ShaderNode*>(Add<zav::AddClosureNode>(graph))
                   : static_cast<zav::ShaderNode*>(Add<zav::MixClosureNode>(graph));
    Connect(graph, oA, combiner->input("Closure1"));
    Connect(graph, oB, combiner->input("Closure2"));
    result = combiner->output("Closure");
  } else {
    auto* mix = Add<zav::MixNode>(graph);
    mix->type = zav::ustring(sum ? "Add" : "Mix");
    if (sum) SetValue(mix, "Fac", Gray(1.0f));
    // A colour result carries no scale: the operands' own colours apply.
    const zav::float3 plain[2] = {LinearColorOf(a), LinearColorOf(b)};
    zav::ShaderOutput* linked[2] = {oA, oB};
    for (int k = 0; k < 2; ++k) {
      zav::ShaderInput* slot = mix->input(k == 0 ? "Color1" : "Color2");
      if (linked[k] && !IsBlack(plain[k]))
        Connect(graph, IsWhite(plain[k]) ? linked[k] : MultiplyColor(graph, plain[k], linked[k]), slot);
      else
        slot->value = plain[k];
    }
    combiner = mix;
    result = mix->output("Color");
  }
  if (!sum) fe.ProcessInput(graph, combiner->input("Fac"), factor, nullptr);
  return result;
}

}  // namespace

zav::ShaderOutput* DEHaloriftInterface::CreateSmartMixNode(zav::ShaderGraph* graph, DEKesmireInput* a,
                                                           DEKesmireInput* b, DEKesmireInput* factor,
                                                           const zav::float3* scale) {
  return SmartCombine(*this, graph, a, b, factor, false, scale);
}

zav::ShaderOutput* DEHaloriftInterface::CreateSmartAddNode(zav::ShaderGraph* graph, DEKesmireInput* a,
                                                           DEKesmireInput* b, const zav::float3* scale) {
  return SmartCombine(*this, graph, a, b, nullptr, true, scale);
}

zav::ShaderOutput* DEHaloriftInterface::GetUVNode(zav::ShaderGraph* graph) {
  if (!graph) return nullptr;
  const std::string key = std::string("DEHaloriftInterface::TextureCoords") + mTexCoordMode.c_str();
  void* known = nullptr;
  if (mConvertedOutputs.Lookup(key.c_str(), known) && known) return static_cast<zav::ShaderOutput*>(known);
  zav::ShaderOutput* out = nullptr;
  if (std::string(mTexCoordMode.c_str()) == "Object Parameters")
    out = Add<zav::GeometryNode>(graph)->output("Parametric");
  else
    out = Add<zav::TextureCoordinateNode>(graph)->output(mTexCoordMode.c_str());
  if (out) mConvertedOutputs[key.c_str()] = out;
  return out;
}

zav::ShaderOutput* DEHaloriftInterface::GetPNode(zav::ShaderGraph* graph) {
  if (!graph) return nullptr;
  if (std::string(mTexCoordMode.c_str()) == "Generated") return GetUVNode(graph);
  void* known = nullptr;
  if (mConvertedOutputs.Lookup("DEHaloriftInterface::P", known) && known)
    return static_cast<zav::ShaderOutput*>(known);
  zav::ShaderOutput* out = Add<zav::GeometryNode>(graph)->output("Position");
  mConvertedOutputs["DEHaloriftInterface::P"] = out;
  return out;
}

zav::ShaderOutput* DEHaloriftInterface::GetPRefNode(zav::ShaderGraph* graph) {
  if (!graph) return nullptr;
  if (std::string(mTexCoordMode.c_str()) == "Generated") return GetUVNode(graph);
  void* known = nullptr;
  if (mConvertedOutputs.Lookup("DEHaloriftInterface::PRef", known) && known)
    return static_cast<zav::ShaderOutput*>(known);
  auto* attribute = Add<zav::AttributeNode>(graph);
  attribute->attribute = zav::ustring(zav::Attribute::standard_name(zav::STD_UNDEFORMED));
  zav::ShaderOutput* out = attribute->output("Vector");
  mConvertedOutputs["DEHaloriftInterface::PRef"] = out;
  return out;
}

void DEHaloriftInterface::LogConversionError(DEKesmireInput* source) {
  static MEMaterial* sLastMaterial = nullptr;
  if (!DEUniverse::TheUniverse() || !source) return;
  char line[2048];
  if (mCurMaterial && mCurActor && mCurMaterial != sLastMaterial) {
    DEFigure* figure = mCurActor->IsA(7) ? mCurActor->Figure() : nullptr;
    if (figure) {
      const BString format = XMLStringResGetLocStr(5080, 214,
                                                   "Errors occurred interpreting material \"%s\" of figure \"%s\":\n");
      snprintf(line, sizeof(line), format.c_str(), mCurMaterial->InternalName().c_str(), figure->Name().c_str());
    } else {
      const BString format = XMLStringResGetLocStr(5080, 215,
                                                   "Errors occurred interpreting material \"%s\" of actor \"%s\":\n");
      snprintf(line, sizeof(line), format.c_str(), mCurMaterial->InternalName().c_str(), mCurActor->Name().c_str());
    }
    HaloriftLog("Warnings", line);
    sLastMaterial = mCurMaterial;
  }
  DEKesmireShaderNode* from = source->IncomingNode(true);
  DEKesmireShaderNode* owner = source->Owner();
  const BString format =
      XMLStringResGetLocStr(5080, 216, "Can't connect output from node \"%s\" to input \"%s\" on node \"%s\".\n");
  snprintf(line, sizeof(line), format.c_str(), from ? from->fDisplayName.c_str() : "Lighting Node", source->GetName(),
           owner ? owner->fDisplayName.c_str() : "");
  HaloriftLog("Halorift", line);
}

void DEHaloriftInterface::AddLights(BDynamicArray<DELight*>* lights) {
  if (!mRenderState || !mRenderState->scene || !lights) return;
  zav::Scene* scene = mRenderState->scene;
  decltype(scene->lights) kept;
  for (auto& entry : mLightMap) entry.second.second = true;
  for (long i = 0; i < lights->GetCount(); ++i) {
    DELight* L = lights->GetAt(static_cast<int>(i));
    if (!L) continue;
    float r = 1, g = 1, b = 1, intensity = 1;
    L->GetLightColor(&r, &g, &b, &intensity);
    const zav::float3 color = zav::make_float3(Linear(r), Linear(g), Linear(b));
    const bool imageBased = L->LightType() == DELight::kImageBased;
    // A light hidden in the scene (its actor switched off) lights nothing,
    // as in the scanline engine's frame; it keeps its path-tracer light, so
    // that showing it again finds it.
    const bool lit = L->IsLightOn() && L->GetOnOff();
    auto known = mLightMap.find(L);
    const bool found = known != mLightMap.end() && known->second.first >= 0 &&
                       known->second.first < static_cast<int>(scene->lights.size());
    if (imageBased) {
      if (lit) AddImageBasedLight(L);
      continue;
    }
    zav::Light* light = nullptr;
    if (found) {
      light = scene->lights[known->second.first];
      scene->lights[known->second.first] = nullptr;
    }
    if (!light) light = new zav::Light();
    mLightMap[L] = std::make_pair(static_cast<int>(kept.size()), false);
    kept.push_back(light);

    float W[4][4];
    L->GetWorldMatrix(W);
    float scale = 1.0f;
    if (L->GetParmValue("scale", &scale) != 0) scale = 1.0f;
    light->size = 0.01f;
    // A type no light has is drawn as a spot, as the scanline engine draws it.
    const int drawnType = L->LightType() < DELight::kInfinite || L->LightType() > DELight::kArea ? int(DELight::kSpot)
                                                                                               : L->LightType();
    switch (drawnType) {
      case DELight::kInfinite:
        light->type = zav::LIGHT_DISTANT;
        light->size = std::max(L->ShadowSettings().softness, 0.0f) * 0.01f;
        break;
      case DELight::kSpot: {
        light->type = zav::LIGHT_SPOT;
        const float cosOuter = std::max(-1.0f, std::min(1.0f, L->ConeOuterCos()));
        const float cosInner = std::max(cosOuter, std::min(1.0f, L->ConeInnerCos()));
        light->spot_angle = 2.0f * std::acos(cosOuter);
        // The kernel ramps the light up over (1 - cos(angle / 2)) * smooth
        // in the cosine from the cone's edge: the band from the outer to the
        // inner (full-strength) cone, as a fraction, not an angle.
        light->spot_smooth = cosOuter < 1.0f ? (cosInner - cosOuter) / (1.0f - cosOuter) : 0.0f;
        light->size = scale * 0.04f * kSceneUnitScale;
        break;
      }
      case DELight::kPoint:
        light->type = zav::LIGHT_POINT;
        light->size = scale * 0.0125f * kSceneUnitScale;
        break;
      case DELight::kArea: {
        light->type = zav::LIGHT_AREA;
        float S[4][4], V[4][4];
        L->GetScaleMatrix(S);
        MAT_Concat4x4(S, W, V);
        const float sx = std::sqrt(V[0][0] * V[0][0] + V[0][1] * V[0][1] + V[0][2] * V[0][2]);
        const float sy = std::sqrt(V[1][0] * V[1][0] + V[1][1] * V[1][1] + V[1][2] * V[1][2]);
        light->sizeu = sx * 10.0f * kSceneUnitScale;
        light->sizev = sy * 10.0f * kSceneUnitScale;
        light->axisu = Unit(Row(W, 0));
        light->axisv = Unit(Row(W, 1));
        break;
      }
      default:
        break;
    }
    VERTEX origin = {0, 0, 0}, ahead = {0, 0, -1};
    MAT_VertTransform(&origin, &origin, 1, W);
    MAT_VertTransform(&ahead, &ahead, 1, W);
    light->co = zav::make_float3(origin.x * kSceneUnitScale, origin.y * kSceneUnitScale, origin.z * kSceneUnitScale);
    light->dir = Unit(zav::make_float3(ahead.x - origin.x, ahead.y - origin.y, ahead.z - origin.z));
    light->cast_shadow = L->DoShadow();
    light->use_mis = light->use_diffuse = light->use_glossy = light->use_transmission = light->use_scatter = true;

    if (!light->shader) {
      light->shader = new zav::Shader();
      scene->shaders.push_back(light->shader);
    }
    zav::Shader* shader = light->shader;
    auto* graph = new zav::ShaderGraph();
    shader->set_graph(graph);
    if (lit) {
      auto* emission = Add<zav::EmissionNode>(graph);
      SetValue(emission, "Color", color);
      if (MEMaterial* material = L->GetMaterialPtr()) {
        shader->name = zav::ustring(material->ExternalName().c_str());
        // The light's node takes the light's colour and intensity channels
        // at this frame (keyed ones among them) only when its tree is
        // brought up to date for rendering, as the scanline engine's frame
        // does before it lights the scene.
        DEScene* owner = L->Scene();
        if (owner && owner->fKesmire) owner->fKesmire->UpdateMaterial(material, false, L);
        mConvertedOutputs.RemoveAll();
        mTexCoordMode = "Object Parameters";
        mPassID = 0;
        auto* tree = material->NumLayers() > 0 ? dynamic_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(0))
                                               : nullptr;
        auto* root = tree ? dynamic_cast<DEKesmireShaderNode*>(tree->RootNode(BRenderEngines::kPathTracer, true))
                          : nullptr;
        if (root && std::string(root->ComponentName()) == "light")
          ProcessInput(graph, emission->input("Color"), root->InputByInternalName("Color"), nullptr);
        mConvertedOutputs.RemoveAll();
      }
      const int type = drawnType;
      if (type == DELight::kSpot || type == DELight::kPoint) {
        auto* falloff = Add<zav::LightFalloffNode>(graph);
        static const struct {
          const char* output;
          float factor;
        } kFalloffs[3] = {{"Constant", 39.0f}, {"Linear", 100.0f}, {"Quadratic", 265.0f}};
        const int atten = L->AttenType();
        if (atten >= 0 && atten <= 2) {
          SetValue(falloff, "Strength", Gray(intensity * kFalloffs[atten].factor));
          zav::ShaderOutput* strength = falloff->output(kFalloffs[atten].output);
          // Without a falloff by distance the light fades linearly from its
          // attenuation start to its end distance, as the scanline engine
          // fades it: (end - d) / (end - start), between 0 and 1. A start
          // past the end leaves no band: the light keeps its full strength
          // out to the start and ends there, as in the scanline engine
          // (ending it at the end instead lit nothing beyond that).
          if (atten == 0 && L->AttenEnd() != 0.0f) {
            const float start = L->AttenStart() * kSceneUnitScale;
            const float end = std::max(L->AttenEnd(), L->AttenStart()) * kSceneUnitScale;
            auto* path = Add<zav::LightPathNode>(graph);
            zav::MathNode* left = Math(graph, "Subtract");
            SetValue(left, "Value1", Gray(end));
            Connect(graph, path->output("Ray Length"), left->input("Value2"));
            zav::MathNode* window = Math(graph, "Multiply");
            window->use_clamp = true;
            Connect(graph, left->output("Value"), window->input("Value1"));
            SetValue(window, "Value2", Gray(1.0f / std::max(end - start, 1e-6f)));
            zav::MathNode* faded = Math(graph, "Multiply");
            Connect(graph, strength, faded->input("Value1"));
            Connect(graph, window->output("Value"), faded->input("Value2"));
            strength = faded->output("Value");
          }
          Connect(graph, strength, emission->input("Strength"));
        }
      } else if (type == DELight::kArea) {
        SetValue(emission, "Strength", Gray(intensity * 107.0f));
      } else {
        SetValue(emission, "Strength", Gray(intensity * kPi));
      }
      Connect(graph, emission->output("Emission"), graph->output()->input("Surface"));
    }
    shader->tag_update(scene);
    light->tag_update(scene);
  }
  // Lights whose scene light is gone; their shaders stay with the scene.
  for (auto it = mLightMap.begin(); it != mLightMap.end();) {
    if (!it->second.second) {
      ++it;
      continue;
    }
    const int index = it->second.first;
    if (index >= 0 && index < static_cast<int>(scene->lights.size())) {
      delete scene->lights[index];
      scene->lights[index] = nullptr;
    }
    it = mLightMap.erase(it);
  }
  // Path-tracer lights of this scene that no entry named any longer.
  for (zav::Light* rest : scene->lights) delete rest;
  scene->lights = kept;
}

void DEHaloriftInterface::NameShadersApart() {
  if (!mRenderState || !mRenderState->scene) return;
  zav::Scene* scene = mRenderState->scene;
  // A written description refers to a shader by its name (a light's, the
  // background's), so two shaders of one name would both be found as the
  // same one: every light's material is "Preview", and props of their own
  // often share a material name. The built-in shaders keep theirs, which
  // readers know; the others get a number after the name they were given
  // when an earlier shader holds it.
  const zav::Shader* builtIn[] = {scene->default_surface, scene->default_light, scene->default_background,
                                  scene->default_empty};
  std::set<std::string> taken;
  for (const zav::Shader* shader : builtIn)
    if (shader) taken.insert(shader->name.string());
  // The background's settings are written after the shaders under the
  // background's own name, and a reader takes a name for the node read
  // last: a shader of that name would no longer be found by the lights
  // that name it.
  if (scene->background && !scene->background->name.empty()) taken.insert(scene->background->name.string());
  for (zav::Shader* shader : scene->shaders) {
    if (!shader || std::find(std::begin(builtIn), std::end(builtIn), shader) != std::end(builtIn)) continue;
    const std::string name = shader->name.empty() ? std::string("shader") : shader->name.string();
    std::string unique = name;
    for (int n = 2; taken.count(unique) != 0; ++n) unique = name + " " + std::to_string(n);
    if (unique != shader->name.string()) shader->name = zav::ustring(unique);
    taken.insert(unique);
  }
}

void DEHaloriftInterface::AddImageBasedLight(DELight* L) {
  zav::Scene* scene = mRenderState->scene;
  zav::Shader* background = scene->default_background;
  if (!background || !background->graph) return;
  ComputeIBLCoefficients(L, false);
  zav::ShaderGraph* graph = background->graph;
  auto* term = Add<zav::BackgroundNode>(graph);
  auto* probe = Add<zav::DravoProbeLightNode>(graph);
  const float(*c)[3] = L->ImageCoefficients();
  for (int k = 0; k < 9; ++k) probe->coefficients[k] = zav::make_float3(c[k][0], c[k][1], c[k][2]);
  Connect(graph, probe->output("Color"), term->input("Color"));
  // The coefficients come from the light's own image, which its light node
  // already scales by the light's intensity (as the scanline engine reads
  // them): scaling the term by it again would light the scene by the
  // square of the intensity.
  SetValue(term, "Strength", Gray(2.0f * kPi));
  zav::ShaderInput* surface = graph->output()->input("Surface");
  if (!surface->link) {
    Connect(graph, term->output("Background"), surface);
  } else {
    auto* sum = Add<zav::AddClosureNode>(graph);
    Connect(graph, surface->link, sum->input("Closure1"));
    graph->disconnect(surface);
    Connect(graph, term->output("Background"), sum->input("Closure2"));
    Connect(graph, sum->output("Closure"), surface);
  }
  background->tag_update(scene);
}

namespace {

// The path-tracer root of a holder's first material tree, with fallback.
DEKesmireShaderNode* HolderRoot(DEActor3D* holder, MEMaterial** material) {
  *material = holder ? holder->OwnMaterial(0) : nullptr;
  if (!*material || (*material)->NumLayers() < 1) return nullptr;
  auto* tree = dynamic_cast<DEKesmireShaderTree*>((*material)->KesmireShaderTree(0));
  return tree ? dynamic_cast<DEKesmireShaderNode*>(tree->RootNode(BRenderEngines::kPathTracer, true)) : nullptr;
}

}  // namespace

void DEHaloriftInterface::SetupBackground(DEScene* scene) {
  if (!scene || !mRenderState || !mRenderState->scene || !mRenderState->scene->background) return;
  zav::Scene* pt = mRenderState->scene;
  pt->background->visibility = 0x1b;
  zav::Shader* shader = pt->default_background;
  if (!shader) return;
  if (!shader->graph) shader->set_graph(new zav::ShaderGraph());
  zav::ShaderGraph* graph = shader->graph;
  DEKesmireInterface* scanline = scene->fKesmire;

  zav::ShaderOutput* term = nullptr;
  MEMaterial* material = nullptr;
  DEActor3D* holder = scanline ? scanline->BackgroundHolder() : nullptr;
  DEKesmireShaderNode* root = HolderRoot(holder, &material);
  if (material && material->NumLayers() > 0 && material->KesmireShaderTree(0)) {
    mCurActor = holder;
    mCurMaterial = material;
    if (root) {
      auto* b = Add<zav::BackgroundNode>(graph);
      SetValue(b, "Strength", Gray(1.0f));
      mTexCoordMode = "DravoWindow";
      mConvertedOutputs.RemoveAll();
      ProcessInput(graph, b->input("Color"), root->InputByInternalName("Color"), nullptr);
      mConvertedOutputs.RemoveAll();
      term = b->output("Background");
      if (DEKesmireInput* cast = root->InputByInternalName("Cast_Light")) {
        const float v = ValueOf(cast);
        if (!(v < 1.0f)) {
          auto* light = new zav::Light();
          light->type = zav::LIGHT_BACKGROUND;
          light->use_mis = true;
          light->shader = shader;
          pt->lights.push_back(light);
          pt->background->visibility = 0x7ff;
        } else {
          auto* x = Add<zav::MixClosureNode>(graph);
          auto* y = Add<zav::LightPathNode>(graph);
          Connect(graph, y->output("Is Camera Ray"), x->input("Fac"));
          Connect(graph, term, x->input("Closure2"));
          term = x->output("Closure");
        }
      }
    }
  } else {
    term = Add<zav::HoldoutNode>(graph)->output("Holdout");
  }
  auto* a = Add<zav::AddClosureNode>(graph);
  Connect(graph, term, a->input("Closure1"));
  zav::ShaderInput* surface = graph->output()->input("Surface");
  if (zav::ShaderOutput* present = surface->link) {
    auto* x2 = Add<zav::MixClosureNode>(graph);
    auto* y2 = Add<zav::LightPathNode>(graph);
    Connect(graph, y2->output("Is Diffuse Ray"), x2->input("Fac"));
    Connect(graph, present, x2->input("Closure2"));
    graph->disconnect(surface);
    Connect(graph, x2->output("Closure"), a->input("Closure2"));
  }
  Connect(graph, a->output("Closure"), surface);

  DEActor3D* atmosphere = scanline ? scanline->AtmosphereHolder() : nullptr;
  if (atmosphere) {
    mCurActor = atmosphere;
    DEKesmireShaderNode* air = HolderRoot(atmosphere, &material);
    mCurMaterial = material;
    if (air && std::string(air->ComponentName()) == "atmosphere") {
      if (ValueOf(air->InputByInternalName("Volume_On")) == 1.0f) {
        mConvertedOutputs.RemoveAll();
        mTexCoordMode = "Generated";
        mPassID = 0;
        auto* v = Add<zav::ScatterVolumeNode>(graph);
        DEKesmireInput* density = air->InputByInternalName("Volume_Density");
        DEKesmireInput* colour = air->InputByInternalName("Volume_Color");
        ProcessInput(graph, v->input("Density"), density, nullptr);
        ProcessInput(graph, v->input("Color"), colour, nullptr);
        Connect(graph, v->output("Volume"), graph->output()->input("Volume"));
        shader->heterogeneous_volume = Upstream(density) != nullptr || Upstream(colour) != nullptr;
        shader->volume_sampling_method = 2;
        mConvertedOutputs.RemoveAll();
      }
      if (pt->integrator) {
        DEKesmireInput* step = air->InputByInternalName("Volume_StepSize");
        pt->integrator->volume_step_size = (step ? ValueOf(step, 0.1f) : 0.1f) * kSceneUnitScale;
        pt->integrator->tag_update(pt);
      }
    }
  }
  shader->use_mis = true;
  shader->tag_update(pt);
  if (scene->fRenderOptions)
    pt->background->transparent =
        (scene->fRenderOptions->fHalorift.Integer(DEHaloriftOptions::kTransparentBackground) & 0xff) != 0;
  pt->background->tag_update(pt);
  mCurActor = nullptr;
  mCurMaterial = nullptr;
}

namespace {

std::string Canonical(const std::string& path) {
  if (path.empty()) return std::string();
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string out(resolved);
  free(resolved);
  return out;
}

bool Inside(const std::string& file, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 && file[folder.size()] == '/';
}

}  // namespace

bool DEHaloriftTextureAllowed(const std::string& name) {
  const std::string file = Canonical(name);
  if (file.empty()) return false;
  std::vector<std::string> roots;
  for (int64_t i = 0; i < BFileSearch::smRootPathStrList.GetCount(); ++i)
    roots.push_back(BFileSearch::smRootPathStrList[i].c_str());
  if (const char* content = DravoContentRootPath()) roots.push_back(content);
  const BPath temp = BPath::TempPath("x");
  std::string tempFolder = temp.GetFullPath();
  const size_t slash = tempFolder.rfind('/');
  roots.push_back(slash == std::string::npos ? std::string() : tempFolder.substr(0, slash));
  roots.push_back(DETextureCache::CacheFolder().GetFullPath());
  for (const std::string& root : roots)
    if (Inside(file, Canonical(root))) return true;
  return false;
}

namespace {

// The pixel type of floating-point pictures (EFImage::PixelType).
const uint32_t kFloatPixels = 4;

// Opens an image the scene may read; a refused path is reported and read
// as a missing image.
EFImageSource* OpenTexture(const std::string& name) {
  if (!DEHaloriftTextureAllowed(name)) {
    // A file that is not there is not a refused one.
    const std::string line = Canonical(name).empty() ? "Texture " + name + " not found.\n"
                                                     : "Texture outside the content folders refused: " + name + "\n";
    HaloriftLog("Warnings", line.c_str());
    return nullptr;
  }
  EFImageWorld* world = EFImageWorld::World();
  return world ? world->SourceFromFile(name.c_str()) : nullptr;
}

}  // namespace

void DEHaloriftTextureLoader_Info(const std::string& name, void* /*data*/, bool& isFloat, int& width, int& height,
                                  int& depth, int& channels) {
  width = 0;
  height = 0;
  depth = 1;
  std::unique_ptr<EFImageSource> source(OpenTexture(name));
  if (!source) return;
  unsigned w = 0, h = 0, bits = 0;
  if (source->ImageSize(0, w, h, bits) != 0) {
    width = height = 1;
    depth = 0;
    channels = 0;
    isFloat = false;
    return;
  }
  isFloat = bits > 32;
  // A floating-point picture of one or two channels fits in 32 bits a
  // pixel, yet its values are linear and may pass 1: handed over as bytes,
  // they would come gamma-encoded and clipped.
  if (!isFloat) {
    std::unique_ptr<EFImage> image(source->Image(0));
    isFloat = image && image->PixelType() == kFloatPixels;
  }
  channels = isFloat ? 3 : 4;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  depth = 1;
}

namespace {

// Blits image 0 of the file into the caller's buffer of the image's size.
template <class Bitmap>
bool LoadInto(const std::string& name, char* pixels, unsigned bytesPerPixel, EFImage::eChannelOrder order,
              uint32_t* pixelType = nullptr, size_t* count = nullptr) {
  std::unique_ptr<EFImageSource> source(OpenTexture(name));
  if (!source || !pixels) return false;
  unsigned w = 0, h = 0, bits = 0;
  if (source->ImageSize(0, w, h, bits) != 0 || w == 0 || h == 0) return false;
  std::unique_ptr<EFImage> image(source->Image(0));
  if (!image) return false;
  // The buffer was sized from the first size report: the image must match it.
  if (image->Width() != w || image->Height() != h) return false;
  Bitmap target(w, h, pixels, bytesPerPixel * w, true, order);
  image->BlitTo(&target);
  if (pixelType) *pixelType = image->PixelType();
  if (count) *count = size_t(w) * size_t(h);
  return true;
}

// A display value (sRGB) in linear light.
float SrgbToLinear(float c) {
  if (!(c > 0.04045f)) return c > 0.0f ? c / 12.92f : 0.0f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

bool DEHaloriftTextureLoader_LoadPixels(const std::string& name, void* /*data*/, unsigned char* pixels) {
  return LoadInto<EFIMemoryBitmap32>(name, reinterpret_cast<char*>(pixels), 4, EFImage::eOrderRGBA);
}

bool DEHaloriftTextureLoader_LoadFloatPixels(const std::string& name, void* /*data*/, float* pixels) {
  uint32_t type = kFloatPixels;
  size_t count = 0;
  if (!LoadInto<EFIMemoryBitmap96>(name, reinterpret_cast<char*>(pixels), 12, EFImage::eOrderBGRA, &type, &count))
    return false;
  // The path tracer takes float pixels for linear light. Floating-point
  // files hold it; integer files of more than 8 bits a channel (16-bit PNG
  // or TIFF) hold display values like 8-bit ones, which are brought to
  // linear light here so that they show as the same picture in 8 bits does.
  if (type != kFloatPixels)
    for (size_t i = 0; i < 3 * count; ++i) pixels[i] = SrgbToLinear(pixels[i]);
  return true;
}

void DEHaloriftInterface::InstallImageCallbacks(zav::Scene* scene) {
  if (!scene || !scene->image_manager) return;
  zav::ImageManager* images = scene->image_manager;
  images->builtin_info_callback = DEHaloriftTextureLoader_Info;
  images->builtin_byte_pixels_callback = DEHaloriftTextureLoader_LoadPixels;
  images->builtin_float_pixels_callback = DEHaloriftTextureLoader_LoadFloatPixels;
}
