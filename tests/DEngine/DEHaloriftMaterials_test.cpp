// Material conversion into path-tracer graphs: the classic and path-tracer
// roots, path-tracer nodes placed in scene-engine trees, inputs as constants
// or links, and the memo of converted outputs.

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BFileSearch.h"
#include "BPath.h"
#include "DETextureCache.h"
#include "BVoidPtrArray.h"
#include "TempFolder.h"
#include "scene/background.h"
#include "didovi_xml.h"
#include "device/device.h"
#include "DEChannelFactory.h"
#include "DEParm.h"
#include "HaloriftConversionFixture.h"
#include "DEHaloriftInterface.h"
#include "DELight.h"
#include "DEScene.h"
#include "scene/light.h"
#include "DEHaloriftNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "scene/integrator.h"
#include "MEMaterial.h"
#include "DEHaloriftOptions.h"
#include "DERenderOptions.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEKesmireShaderTree.h"
#include "scene/graph.h"
#include "scene/nodes.h"
#include "scene/shader.h"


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
    if (m->input("Closure1")->link && m->input("Closure1")->link->parent->name == zav::ustring("transparent_bsdf"))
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

// Materials converted one after the other, each into a shader of its own,
// whose roots take their medium from a volume node or from path-tracer
// volume nodes, constant or following a texture: each shader's
// heterogeneous flag says what its own medium is, whatever the material
// converted before it had.
TEST_F(MaterialConversion, EachMaterialsMediumDecidesItsOwnHeterogeneousFlag) {
  enum Medium { kConstantVolumeNode, kTexturedVolumeNode, kTexturedPathTracerVolume, kConstantPathTracerVolume };
  struct Case {
    const char* what;
    std::vector<Medium> media;  // in the order the materials are converted
    std::vector<bool> heterogeneous;
  };
  const std::vector<Case> cases = {
      {"a textured path-tracer medium alone", {kTexturedPathTracerVolume}, {true}},
      {"a textured path-tracer medium after a constant volume node",
       {kConstantVolumeNode, kTexturedPathTracerVolume},
       {false, true}},
      {"a constant path-tracer medium after a constant volume node",
       {kConstantVolumeNode, kConstantPathTracerVolume},
       {false, true}},
      {"a constant volume node after a textured one", {kTexturedVolumeNode, kConstantVolumeNode}, {true, false}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    iface.mHeterogeneousVolume = false;
    for (size_t i = 0; i < c.media.size(); ++i) {
      const std::string tag = std::to_string(++serial);
      DEKesmireShaderNode* root = Node("DidoviSurface", ("Root_" + tag).c_str());
      DEKesmireShaderNode* medium = nullptr;
      const Medium m = c.media[i];
      if (m == kConstantVolumeNode || m == kTexturedVolumeNode) {
        medium = Node("volume", ("Fog_" + tag).c_str());
        if (m == kTexturedVolumeNode)
          medium->InputByInternalName("Scatter Density")
              ->SetNodeOutputViaIncomingNode(Node("noise", ("Noise_" + tag).c_str()));
      } else {
        medium = Node("zav_ScatterVolume", ("Scatter_" + tag).c_str());
        if (m == kTexturedPathTracerVolume)
          medium->InputByInternalName("Density")
              ->SetNodeOutputViaIncomingNode(Node("zav_NoiseTexture", ("Noise_" + tag).c_str()));
      }
      ASSERT_NE(medium, nullptr);
      root->InputByInternalName("Volume")->SetNodeOutputViaIncomingNode(medium);
      zav::Shader own;
      own.set_graph(new zav::ShaderGraph());
      ASSERT_TRUE(iface.SetupShaderFromNode(root, &own, true));
      ASSERT_NE(own.graph->output()->input("Volume")->link, nullptr) << "material " << i;
      EXPECT_EQ(own.heterogeneous_volume, c.heterogeneous[i]) << "material " << i;
      EXPECT_EQ(own.volume_sampling_method, 2) << "material " << i;
    }
  }
}

namespace {

// Lights of a scene converted into the front end's path-tracer scene.
struct LightPass {
  LightPass() : scene(nullptr, DEScene::NewMovie, nullptr) {
    iface.mRenderState = new DEDidoviWrapper();
    iface.mRenderState->scene =
        new zav::Scene(iface.mRenderState->sceneParams, iface.mRenderState->sessionParams.device);
  }
  ~LightPass() {
    iface.Dispose();
    lights.clear();
  }
  DELight* Add(int type, float grey, float intensity) {
    lights.emplace_back(static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &scene, nullptr)));
    DELight* light = lights.back().get();
    light->ILight();
    static const char* const kColour[4] = {"KdRed", "KdGreen", "KdBlue", "KdIntensity"};
    static const int kIds[4] = {53, 52, 51, 54}, kCodes[4] = {23, 24, 25, 29};
    for (int c = 0; c < 4; ++c)
      light->AddParm(DEMakeChannel(kIds[c], light, kColour[c], kCodes[c], 1.0f, 0.01f, 0), true);
    light->SetLightType(type);
    light->SetLightOn(1);
    light->SetLightColor(grey, grey, grey, intensity, false, true);
    return light;
  }
  void Convert() {
    BDynamicArray<DELight*> list;
    for (auto& l : lights) list.Append(l.get());
    iface.AddLights(&list);
  }
  zav::Scene* Scene() { return iface.mRenderState->scene; }
  static zav::EmissionNode* Emission(zav::Light* light) {
    for (zav::ShaderNode* n : light->shader->graph->nodes)
      if (auto* e = dynamic_cast<zav::EmissionNode*>(n)) return e;
    return nullptr;
  }
  DEScene scene;
  DEHaloriftInterface iface;
  std::vector<std::unique_ptr<DELight>> lights;
};

}  // namespace

TEST(HaloriftLights, TypesSizesAndEmission) {
  LightPass pass;
  DELight* point = pass.Add(DELight::kPoint, 0.5f, 1.0f);
  point->SetAttenType(2);
  DELight* spot = pass.Add(DELight::kSpot, 1.0f, 1.0f);
  spot->SetConeOuterCos(0.5f);
  spot->SetConeInnerCos(0.8f);
  DELight* sun = pass.Add(DELight::kInfinite, 1.0f, 2.0f);
  sun->ShadowSettings().softness = -3.0f;
  DELight* off = pass.Add(DELight::kInfinite, 1.0f, 1.0f);
  off->SetLightOn(0);
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 4u);

  zav::Light* p = pass.Scene()->lights[0];
  EXPECT_EQ(p->type, zav::LIGHT_POINT);
  EXPECT_NEAR(p->size, 0.032766003f, 1e-6f);
  zav::EmissionNode* e = LightPass::Emission(p);
  ASSERT_NE(e, nullptr);
  EXPECT_NEAR(e->input("Color")->value.x, 0.2176376f, 1e-6f);
  ASSERT_NE(e->input("Strength")->link, nullptr);
  EXPECT_EQ(std::string(e->input("Strength")->link->name), "Quadratic");
  EXPECT_FLOAT_EQ(e->input("Strength")->link->parent->input("Strength")->value.x, 265.0f);

  zav::Light* s = pass.Scene()->lights[1];
  EXPECT_EQ(s->type, zav::LIGHT_SPOT);
  EXPECT_NEAR(s->spot_angle, 2.0943952f, 1e-6f);
  // The kernel's band (1 - cos(angle / 2)) * smooth is the light's own,
  // from the outer cosine 0.5 to the inner 0.8.
  EXPECT_NEAR(s->spot_smooth, 0.6f, 1e-6f);
  EXPECT_NEAR((1.0f - std::cos(s->spot_angle / 2.0f)) * s->spot_smooth, 0.3f, 1e-6f);
  EXPECT_NEAR(s->size, 0.10485121f, 1e-6f);

  zav::Light* d = pass.Scene()->lights[2];
  EXPECT_EQ(d->type, zav::LIGHT_DISTANT);
  EXPECT_EQ(d->size, 0.0f);
  EXPECT_NEAR(LightPass::Emission(d)->input("Strength")->value.x, 2.0f * 3.14159265f, 1e-5f);

  // A light that is off exists but emits nothing.
  EXPECT_EQ(LightPass::Emission(pass.Scene()->lights[3]), nullptr);
}

// Spot and point lights emit through a falloff node chosen by the
// attenuation; an unknown attenuation leaves the falloff unconnected and the
// emission at its default strength.
TEST(HaloriftLights, FalloffByAttenuation) {
  struct Case {
    int atten;
    const char* output;  // null: not connected
    float strength;      // the falloff's, for intensity 2
  };
  const Case cases[] = {{0, "Constant", 78.0f}, {1, "Linear", 200.0f}, {2, "Quadratic", 530.0f}, {5, nullptr, 0.0f}};
  for (int type : {int(DELight::kPoint), int(DELight::kSpot)})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", attenuation " << c.atten);
      LightPass pass;
      pass.Add(type, 1.0f, 2.0f)->SetAttenType(c.atten);
      pass.Convert();
      ASSERT_EQ(pass.Scene()->lights.size(), 1u);
      zav::Light* light = pass.Scene()->lights[0];
      zav::EmissionNode* e = LightPass::Emission(light);
      ASSERT_NE(e, nullptr);
      int falloffs = 0;
      for (zav::ShaderNode* n : light->shader->graph->nodes)
        if (dynamic_cast<zav::LightFalloffNode*>(n)) ++falloffs;
      EXPECT_EQ(falloffs, 1);
      zav::ShaderOutput* link = e->input("Strength")->link;
      if (!c.output) {
        EXPECT_EQ(link, nullptr);
        EXPECT_FLOAT_EQ(e->input("Strength")->value.x, 10.0f) << "the emission's default";
        continue;
      }
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(std::string(link->name), c.output);
      EXPECT_FLOAT_EQ(link->parent->input("Strength")->value.x, c.strength);
    }
}

// Sizes from the light's scale and its scale matrix, colours clamped below
// at 0 before the decode, and an area light's strength and axes.
TEST(HaloriftLights, ScaledPointAreaLightAndNegativeColour) {
  LightPass pass;
  DELight* point = pass.Add(DELight::kPoint, 1.0f, 1.0f);
  DEParm* scale = point->FindParmByInternalName("scale");
  if (!scale) {
    scale = DEMakeChannel(56, point, "scale", 10, 2.0f, 0.004f, 0);
    point->AddParm(scale, true);
  }
  scale->SetValue(2.0f);
  float read = 0.0f;
  ASSERT_EQ(point->GetParmValue("scale", &read), 0);
  ASSERT_FLOAT_EQ(read, 2.0f);
  point->SetLightColor(-0.5f, 0.5f, 1.0f, 1.0f, false, true);

  DELight* area = pass.Add(DELight::kArea, 1.0f, 2.0f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) area->fScaleMat[r][c] = area->fWorldMat[r][c] = r == c ? 1.0f : 0.0f;
  area->fScaleMat[0][0] = 2.0f;  // scaled 2 x 1 x 1
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 2u);

  zav::Light* p = pass.Scene()->lights[0];
  EXPECT_NEAR(p->size, 0.065532006f, 1e-6f);
  zav::EmissionNode* pe = LightPass::Emission(p);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->input("Color")->value.x, 0.0f) << "a negative channel becomes 0";
  EXPECT_NEAR(pe->input("Color")->value.y, 0.2176376f, 1e-6f);
  EXPECT_NEAR(pe->input("Color")->value.z, 1.0f, 1e-6f);

  zav::Light* a = pass.Scene()->lights[1];
  EXPECT_EQ(a->type, zav::LIGHT_AREA);
  EXPECT_NEAR(a->size, 0.01f, 1e-7f);
  EXPECT_NEAR(a->sizeu, 52.425606f, 1e-4f);
  EXPECT_NEAR(a->sizev, 26.212803f, 1e-4f);
  EXPECT_NEAR(a->axisu.x, 1.0f, 1e-6f);
  EXPECT_NEAR(a->axisv.y, 1.0f, 1e-6f);
  zav::EmissionNode* ae = LightPass::Emission(a);
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->input("Strength")->link, nullptr);
  EXPECT_FLOAT_EQ(ae->input("Strength")->value.x, 214.0f) << "intensity x 107";
}

// Image-based lights make no path-tracer light: each adds a background term
// (summed with one already there); a light that turns image-based loses
// the path-tracer light it had.
TEST(HaloriftLights, ImageBasedLightsBecomeBackgroundTerms) {
  LightPass pass;
  DELight* first = pass.Add(DELight::kPoint, 1.0f, 1.5f);
  pass.Add(DELight::kPoint, 1.0f, 1.0f);
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 2u);
  zav::Shader* background = pass.Scene()->default_background;
  ASSERT_TRUE(background && background->graph);
  EXPECT_EQ(background->graph->output()->input("Surface")->link, nullptr);

  first->SetLightType(DELight::kImageBased);
  ASSERT_EQ(first->LightType(), DELight::kImageBased);
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 1u) << "the light that turned image-based lost its own";
  EXPECT_EQ(pass.iface.mLightMap.count(first), 0u);
  zav::ShaderOutput* surface = background->graph->output()->input("Surface")->link;
  ASSERT_NE(surface, nullptr);
  auto* term = dynamic_cast<zav::BackgroundNode*>(surface->parent);
  ASSERT_NE(term, nullptr);
  // The light's image coefficients carry its intensity (1.5) already: the
  // term does not scale by it once more.
  EXPECT_NEAR(term->input("Strength")->value.x, 2.0f * 3.14159265f, 1e-5f);
  ASSERT_NE(term->input("Color")->link, nullptr);
  EXPECT_NE(dynamic_cast<zav::DravoProbeLightNode*>(term->input("Color")->link->parent), nullptr);

  // Another pass adds the term again, summed with the one present.
  pass.Convert();
  zav::ShaderOutput* again = background->graph->output()->input("Surface")->link;
  auto* sum = dynamic_cast<zav::AddClosureNode*>(again->parent);
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->input("Closure1")->link, surface);
  ASSERT_NE(sum->input("Closure2")->link, nullptr);
  EXPECT_NE(dynamic_cast<zav::BackgroundNode*>(sum->input("Closure2")->link->parent), nullptr);
  EXPECT_EQ(pass.Scene()->lights.size(), 1u);
}

// A light hidden in the scene (its actor switched off) lights nothing, like
// a light that is off, while its neighbour still does; shown again, the
// same path-tracer light emits once more. A hidden image-based light adds
// no background term.
TEST(HaloriftLights, HiddenLightsEmitNothing) {
  LightPass pass;
  DELight* key = pass.Add(DELight::kPoint, 1.0f, 1.0f);
  key->SetName("KeyLamp", false, false);
  DELight* rim = pass.Add(DELight::kSpot, 0.5f, 2.0f);
  rim->SetName("RimLamp", false, false);
  DELight* dome = pass.Add(DELight::kImageBased, 1.0f, 1.0f);
  rim->SetOnOff(false, false, false);
  dome->SetOnOff(false, false, false);
  ASSERT_TRUE(rim->IsLightOn());
  ASSERT_FALSE(rim->GetOnOff());
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 2u);
  EXPECT_NE(LightPass::Emission(pass.Scene()->lights[0]), nullptr) << "the shown lamp";
  zav::Light* hidden = pass.Scene()->lights[1];
  EXPECT_EQ(LightPass::Emission(hidden), nullptr) << "the hidden lamp";
  EXPECT_EQ(pass.Scene()->default_background->graph->output()->input("Surface")->link, nullptr)
      << "the hidden image-based light";

  rim->SetOnOff(true, false, false);
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 2u);
  EXPECT_EQ(pass.Scene()->lights[1], hidden);
  zav::EmissionNode* shown = LightPass::Emission(pass.Scene()->lights[1]);
  ASSERT_NE(shown, nullptr);
  EXPECT_NEAR(shown->input("Color")->value.x, 0.2176376f, 1e-6f);
}

TEST(HaloriftLights, SecondPassKeepsUpdatesAndDrops) {
  LightPass pass;
  pass.Add(DELight::kPoint, 1.0f, 1.0f);
  DELight* sun = pass.Add(DELight::kInfinite, 1.0f, 1.0f);
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 2u);
  zav::Light* first = pass.Scene()->lights[0];
  sun->ShadowSettings().softness = 50.0f;
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 2u);
  EXPECT_EQ(pass.Scene()->lights[0], first);
  EXPECT_NEAR(pass.Scene()->lights[1]->size, 0.5f, 1e-6f);

  // The point light leaves the scene: its path-tracer light goes; a new
  // light takes its place in the order of the list.
  pass.lights.erase(pass.lights.begin());
  pass.Add(DELight::kSpot, 1.0f, 1.0f);
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 2u);
  EXPECT_EQ(pass.Scene()->lights[0]->type, zav::LIGHT_DISTANT);
  EXPECT_EQ(pass.Scene()->lights[1]->type, zav::LIGHT_SPOT);
  EXPECT_EQ(pass.iface.mLightMap.size(), 2u);
}

// Every light's material is "Preview" and props' materials may share a
// name, but a description binds lights to their shaders by name: every
// shader gets a name no other has, the built-in shaders keeping theirs, and
// a second conversion gives the same names again.
TEST(HaloriftLights, EveryShaderGetsANameOfItsOwn) {
  LightPass pass;
  pass.Add(DELight::kSpot, 1.0f, 0.8f);
  pass.Add(DELight::kPoint, 1.0f, 0.25f);
  pass.Add(DELight::kInfinite, 1.0f, 0.15f);
  for (const char* name : {"Grey", "Grey", "default_light", "Preview 2"}) {
    auto* material = new zav::Shader();
    material->name = zav::ustring(name);
    pass.Scene()->shaders.push_back(material);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first conversion" : "second conversion");
    pass.Convert();
    pass.iface.NameShadersApart();
    std::set<std::string> names;
    for (const zav::Shader* shader : pass.Scene()->shaders)
      EXPECT_TRUE(names.insert(shader->name.string()).second) << shader->name.string();
    for (const char* builtIn : {"default_surface", "default_light", "default_background", "default_empty"})
      EXPECT_EQ(names.count(builtIn), 1u) << builtIn;
    ASSERT_EQ(pass.Scene()->lights.size(), 3u);
    EXPECT_EQ(pass.Scene()->lights[0]->shader->name.string(), "Preview");
    EXPECT_EQ(pass.Scene()->lights[1]->shader->name.string(), "Preview 3");
    EXPECT_EQ(pass.Scene()->lights[2]->shader->name.string(), "Preview 4");
  }
}

// A description names the background's own settings after its shaders,
// under the background's name: a light whose material is called
// "background" must still find its own shader when the description is read,
// not the background settings (which are no shader, so it fell back to the
// default surface and went dark).
TEST(HaloriftLights, LightMaterialNamedLikeTheBackgroundKeepsItsShader) {
  LightPass pass;
  pass.Add(DELight::kSpot, 1.0f, 0.8f);
  pass.Add(DELight::kPoint, 1.0f, 0.25f);
  pass.Convert();
  ASSERT_EQ(pass.Scene()->lights.size(), 2u);
  pass.Scene()->lights[0]->shader->name = pass.Scene()->background->name;
  pass.iface.NameShadersApart();

  testsupport::TempFolder folder;
  const std::string path = folder.File("lights.xml");
  ASSERT_TRUE(zav::xml_write_file(pass.Scene(), nullptr, nullptr, path.c_str(), nullptr));
  zav::SceneParams params;
  zav::DeviceInfo info;
  zav::Scene read(params, info);
  ASSERT_TRUE(zav::xml_read_file(&read, nullptr, nullptr, path.c_str()));
  ASSERT_EQ(read.lights.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "light " << i);
    const zav::Shader* written = pass.Scene()->lights[i]->shader;
    const zav::Shader* back = read.lights[i]->shader;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name, written->name);
    EXPECT_NE(back, read.default_surface);
    zav::EmissionNode* emission = nullptr;
    for (zav::ShaderNode* n : back->graph->nodes)
      if (auto* e = dynamic_cast<zav::EmissionNode*>(n)) emission = e;
    ASSERT_NE(emission, nullptr);
    EXPECT_FLOAT_EQ(emission->input("Color")->value.x, LightPass::Emission(pass.Scene()->lights[i])->input("Color")->value.x);
  }
}

TEST(HaloriftBackground, HoldoutWithoutHolderAndImageLightForDiffuseRays) {
  LightPass pass;
  // No scanline interface, so no Background holder.
  DEKesmireInterface* scanline = pass.scene.fKesmire;
  pass.scene.fKesmire = nullptr;
  pass.iface.SetupBackground(&pass.scene);
  zav::Shader* bg = pass.Scene()->default_background;
  ASSERT_NE(bg, nullptr);
  zav::ShaderOutput* surface = bg->graph->output()->input("Surface")->link;
  ASSERT_NE(surface, nullptr);
  auto* add = dynamic_cast<zav::AddClosureNode*>(surface->parent);
  ASSERT_NE(add, nullptr);
  ASSERT_NE(add->input("Closure1")->link, nullptr);
  EXPECT_NE(dynamic_cast<zav::HoldoutNode*>(add->input("Closure1")->link->parent), nullptr);
  EXPECT_EQ(add->input("Closure2")->link, nullptr);
  EXPECT_EQ(pass.Scene()->background->visibility, 0x1bu);
  EXPECT_TRUE(bg->use_mis);

  // A second pass keeps the first one's sum for diffuse rays only.
  pass.iface.SetupBackground(&pass.scene);
  zav::ShaderOutput* again = bg->graph->output()->input("Surface")->link;
  auto* outer = dynamic_cast<zav::AddClosureNode*>(again->parent);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(outer->input("Closure2")->link, nullptr);
  auto* diffuseOnly = dynamic_cast<zav::MixClosureNode*>(outer->input("Closure2")->link->parent);
  ASSERT_NE(diffuseOnly, nullptr);
  EXPECT_EQ(diffuseOnly->input("Closure2")->link, surface);
  EXPECT_EQ(std::string(diffuseOnly->input("Fac")->link->name), "Is Diffuse Ray");
  pass.scene.fKesmire = scanline;
}

// The scene's Background and Atmosphere holders: whether the background
// casts light or shows to camera rays only, the atmosphere's volume and step
// size, and the transparent switch from the scene's own options.
TEST(HaloriftBackground, HolderTreesDecideLightVolumeAndTransparency) {
  struct Case {
    const char* what;
    float castLight;
    float volumeOn;
    float stepSize;         // < 0: the input's default
    bool colourFedByANode;  // "Volume_Color" linked to a node
    int transparent;        // the scene's "transparentBackground"
    unsigned visibility;
    size_t backgroundLights;
    bool cameraOnly;
    bool volume;
    bool heterogeneous;  // read only with a volume
    float step;
  };
  const Case cases[] = {
      {"light-casting background, volume off", 1.0f, 0.0f, 0.5f, false, 0, 0x7ffu, 1, false, false, false, 1.3106401f},
      {"camera-only background, constant volume", 0.5f, 1.0f, -1.0f, false, 1, 0x1bu, 0, true, true, false,
       10.0f * 2.6212803f},
      {"no light cast, textured volume colour", 0.0f, 1.0f, 0.5f, true, 256, 0x1bu, 0, true, true, true, 1.3106401f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LightPass pass;
    DEScene* savedScene = DEScene::msCurrentScene;
    DEScene::msCurrentScene = &pass.scene;
    DEKesmireInterface::AddStdShaderNodes();
    ASSERT_NE(pass.scene.fKesmire, nullptr);
    pass.scene.fKesmire->UpdateBGShaderFromDravo();
    DEActor3D* holder = pass.scene.fKesmire->BackgroundHolder();
    DEActor3D* air = pass.scene.fKesmire->AtmosphereHolder();
    ASSERT_TRUE(holder && air);
    auto* bgTree = static_cast<DEKesmireShaderTree*>(holder->OwnMaterial(0)->KesmireShaderTree(0));
    auto* airTree = static_cast<DEKesmireShaderTree*>(air->OwnMaterial(0)->KesmireShaderTree(0));
    ASSERT_TRUE(bgTree && airTree);
    DEKesmireShaderNode* bgRoot = bgTree->Node("Background", false);
    DEKesmireShaderNode* airRoot = airTree->Node("Atmosphere", false);
    ASSERT_TRUE(bgRoot && airRoot);
    bgRoot->InputByInternalName("Cast_Light")->fValues[0] = c.castLight;
    airRoot->InputByInternalName("Volume_On")->fValues[0] = c.volumeOn;
    if (c.stepSize >= 0.0f) airRoot->InputByInternalName("Volume_StepSize")->fValues[0] = c.stepSize;
    if (c.colourFedByANode) {
      auto* tint = new DEKesmireShaderNode_Simple_Color(nullptr);
      tint->SetInternalName("Tint");
      airTree->AddNode(tint);
      airRoot->InputByInternalName("Volume_Color")->SetNodeOutputViaIncomingNode(tint);
    }
    pass.scene.InitRenderOptions();
    ASSERT_NE(pass.scene.fRenderOptions, nullptr);
    pass.scene.fRenderOptions->fHalorift.Find(DEHaloriftOptions::kTransparentBackground)->value = c.transparent;

    pass.iface.SetupBackground(&pass.scene);
    DEScene::msCurrentScene = savedScene;
    zav::Scene* pt = pass.Scene();
    EXPECT_EQ(pt->background->visibility, c.visibility);
    size_t lights = 0;
    for (zav::Light* l : pt->lights)
      if (l->type == zav::LIGHT_BACKGROUND) {
        ++lights;
        EXPECT_EQ(l->shader, pt->default_background);
        EXPECT_TRUE(l->use_mis);
      }
    EXPECT_EQ(lights, c.backgroundLights);

    // Surface <- Add(term, nothing); the term is the background node, or a
    // mix that shows it to camera rays only.
    zav::ShaderGraph* graph = pt->default_background->graph;
    zav::ShaderOutput* surface = graph->output()->input("Surface")->link;
    ASSERT_NE(surface, nullptr);
    auto* add = dynamic_cast<zav::AddClosureNode*>(surface->parent);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(add->input("Closure1")->link, nullptr);
    zav::ShaderNode* term = add->input("Closure1")->link->parent;
    if (c.cameraOnly) {
      auto* mix = dynamic_cast<zav::MixClosureNode*>(term);
      ASSERT_NE(mix, nullptr);
      ASSERT_NE(mix->input("Fac")->link, nullptr);
      EXPECT_EQ(std::string(mix->input("Fac")->link->name), "Is Camera Ray");
      ASSERT_NE(mix->input("Closure2")->link, nullptr);
      EXPECT_NE(dynamic_cast<zav::BackgroundNode*>(mix->input("Closure2")->link->parent), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<zav::BackgroundNode*>(term), nullptr);
    }
    EXPECT_EQ(add->input("Closure2")->link, nullptr);

    zav::ShaderOutput* volume = graph->output()->input("Volume")->link;
    EXPECT_EQ(volume != nullptr, c.volume);
    if (volume) {
      EXPECT_NE(dynamic_cast<zav::ScatterVolumeNode*>(volume->parent), nullptr);
    }
    if (c.volume) {
      EXPECT_EQ(pt->default_background->heterogeneous_volume, c.heterogeneous);
      EXPECT_EQ(pt->default_background->volume_sampling_method, 2);
    }
    EXPECT_NEAR(pt->integrator->volume_step_size, c.step, 1e-4f) << "set whether the volume is on or not";
    EXPECT_EQ(pt->background->transparent, (c.transparent & 0xff) != 0) << "the lowest byte only";
  }
}

TEST(HaloriftTextures, CallbacksReadOnlyAllowedFilesAndReportFailures) {
  testsupport::TempFolder allowed("h72_allowed");
  // Outside every allowed folder: beside the test program.
  const std::filesystem::path otherFolder =
      std::filesystem::absolute("halorift_outside_" + std::to_string(getpid()));
  std::filesystem::create_directories(otherFolder);
  const std::string wood = std::string(DRAVO_TEST_DATA_DIR) + "/textures/wood.png";
  const std::string inside = allowed.Path() + "/wood.png";
  const std::string broken = allowed.Path() + "/broken.png";
  {
    std::ifstream from(wood, std::ios::binary);
    std::ofstream to(inside, std::ios::binary);
    to << from.rdbuf();
    std::ofstream junk(broken, std::ios::binary);
    junk << "not an image";
  }
  BFileSearch::AppendRootPathStr(BString(allowed.Path().c_str()));

  bool isFloat = true;
  int w = -1, h = -1, d = -1, channels = -1;
  DEHaloriftTextureLoader_Info(inside, nullptr, isFloat, w, h, d, channels);
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  EXPECT_FALSE(isFloat);
  EXPECT_EQ(channels, 4);
  EXPECT_EQ(d, 1);
  std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 4, 0);
  EXPECT_TRUE(DEHaloriftTextureLoader_LoadPixels(inside, reinterpret_cast<void*>(255), bytes.data()));
  long lit = 0;
  for (unsigned char b : bytes) lit += b;
  EXPECT_GT(lit, 0);

  // A file that cannot be read fails instead of leaving the buffer as it was.
  std::vector<unsigned char> untouched(16, 7);
  EXPECT_FALSE(DEHaloriftTextureLoader_LoadPixels(broken, nullptr, untouched.data()));
  std::vector<float> floats(12, 0.0f);
  EXPECT_FALSE(DEHaloriftTextureLoader_LoadFloatPixels(allowed.Path() + "/missing.exr", nullptr, floats.data()));

  // Outside the allowed folders: refused and read as missing, also through
  // a path that climbs out of an allowed folder.
  const std::string outside = (otherFolder / "wood.png").string();
  {
    std::ifstream from(wood, std::ios::binary);
    std::ofstream to(outside, std::ios::binary);
    to << from.rdbuf();
  }
  std::string climb = allowed.Path();
  for (const auto& part : std::filesystem::path(allowed.Path()).relative_path()) {
    (void)part;
    climb += "/..";
  }
  climb += otherFolder.string() + "/wood.png";
  ASSERT_TRUE(std::filesystem::exists(climb));
  for (const std::string& path : {outside, climb}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(DEHaloriftTextureAllowed(path));
    DEHaloriftTextureLoader_Info(path, nullptr, isFloat, w, h, d, channels);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(DEHaloriftTextureLoader_LoadPixels(path, nullptr, bytes.data()));
  }
  BFileSearch::RemoveRootPathStr(BFileSearch::FindRootPathStrIndex(BString(allowed.Path().c_str())));
  std::error_code ignored;
  std::filesystem::remove_all(otherFolder, ignored);
}

// Files of up to 32 bits a pixel are handed over as four bytes a pixel;
// deeper or floating-point files as three floats; each then loads through
// the callback of its kind.
TEST(HaloriftTextures, FileDepthDecidesChannelsAndPixelKind) {
  testsupport::TempFolder allowed("h72_kinds");
  BFileSearch::AppendRootPathStr(BString(allowed.Path().c_str()));
  struct Case {
    const char* file;
    bool isFloat;
    int channels;
  };
  const Case cases[] = {{"wood.png", false, 4},
                        {"wood.jpg", false, 4},
                        {"bumps16.png", false, 4},  // 8-bit grey
                        {"wood.exr", true, 3},
                        {"wood.hdr", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = allowed.Path() + "/" + c.file;
    std::filesystem::copy_file(std::string(DRAVO_TEST_DATA_DIR) + "/textures/" + c.file, path);
    bool isFloat = !c.isFloat;
    int w = -1, h = -1, d = -1, channels = -1;
    DEHaloriftTextureLoader_Info(path, nullptr, isFloat, w, h, d, channels);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(isFloat, c.isFloat);
    EXPECT_EQ(channels, c.channels);
    const size_t n = static_cast<size_t>(w) * h * c.channels;
    if (c.isFloat) {
      std::vector<float> pixels(n, -1.0f);
      ASSERT_TRUE(DEHaloriftTextureLoader_LoadFloatPixels(path, nullptr, pixels.data()));
      double sum = 0.0;
      for (float v : pixels) {
        ASSERT_GE(v, 0.0f) << "every value written";
        sum += v;
      }
      EXPECT_GT(sum, 0.0);
    } else {
      std::vector<unsigned char> pixels(n, 0);
      ASSERT_TRUE(DEHaloriftTextureLoader_LoadPixels(path, nullptr, pixels.data()));
      long sum = 0;
      for (unsigned char v : pixels) sum += v;
      EXPECT_GT(sum, 0);
    }
  }
  BFileSearch::RemoveRootPathStr(BFileSearch::FindRootPathStrIndex(BString(allowed.Path().c_str())));
}

// A grey floating-point picture (one float channel, 32 bits a pixel) is
// handed over as linear floats like a colour one: its values come through
// as written, neither gamma-encoded nor clipped at 1.
TEST(HaloriftTextures, OneChannelFloatPicturesLoadAsLinearFloats) {
  testsupport::TempFolder allowed("h72_grey");
  BFileSearch::AppendRootPathStr(BString(allowed.Path().c_str()));
  struct Case {
    const char* file;
    const char* channel;
    float value;
  };
  const Case cases[] = {{"dim_grey.exr", "Y", 0.25f}, {"bright_grey.exr", "Y", 2.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = allowed.Path() + "/" + c.file;
    const int W = 3, H = 2;
    std::vector<float> plane(W * H, c.value);
    {
      Imf::Header header(W, H);
      header.channels().insert(c.channel, Imf::Channel(Imf::FLOAT));
      Imf::OutputFile out(path.c_str(), header);
      Imf::FrameBuffer fb;
      fb.insert(c.channel, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(plane.data()), sizeof(float),
                                      sizeof(float) * W));
      out.setFrameBuffer(fb);
      out.writePixels(H);
    }
    bool isFloat = false;
    int w = -1, h = -1, d = -1, channels = -1;
    DEHaloriftTextureLoader_Info(path, nullptr, isFloat, w, h, d, channels);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_TRUE(isFloat);
    EXPECT_EQ(channels, 3);
    if (!isFloat) continue;
    std::vector<float> pixels(size_t(W) * H * 3, -1.0f);
    ASSERT_TRUE(DEHaloriftTextureLoader_LoadFloatPixels(path, nullptr, pixels.data()));
    for (float v : pixels) ASSERT_NEAR(v, c.value, 2e-3f * c.value);
  }
  BFileSearch::RemoveRootPathStr(BFileSearch::FindRootPathStrIndex(BString(allowed.Path().c_str())));
}

TEST_F(MaterialConversion, SmartMixAndAddPickClosureOrColourArithmetic) {
  DEKesmireShaderNode* root = Node("dravo", "Root");
  DEKesmireInput* a = root->InputByInternalName("AlternateDiffuse");
  DEKesmireInput* b = root->InputByInternalName("AlternateSpecular");
  DEKesmireInput* f = root->InputByInternalName("Diffuse_Value");
  // Two colours: a colour blend with the factor's value.
  zav::ShaderOutput* colours = iface.CreateSmartMixNode(Graph(), a, b, f, nullptr);
  ASSERT_NE(colours, nullptr);
  auto* mix = dynamic_cast<zav::MixNode*>(colours->parent);
  ASSERT_NE(mix, nullptr);
  EXPECT_EQ(std::string(mix->type.c_str()), "Mix");
  EXPECT_FLOAT_EQ(mix->input("Fac")->value.x, 1.0f);
  zav::ShaderOutput* sum = iface.CreateSmartAddNode(Graph(), a, b, nullptr);
  ASSERT_NE(dynamic_cast<zav::MixNode*>(sum->parent), nullptr);
  EXPECT_EQ(std::string(dynamic_cast<zav::MixNode*>(sum->parent)->type.c_str()), "Add");

  // A closure on one side: closure arithmetic, the colour side as light.
  a->SetNodeOutputViaIncomingNode(Node("zav_DiffuseBsdf", "D"));
  zav::ShaderOutput* closures = iface.CreateSmartMixNode(Graph(), a, b, f, nullptr);
  auto* mixClosure = dynamic_cast<zav::MixClosureNode*>(closures->parent);
  ASSERT_NE(mixClosure, nullptr);
  ASSERT_NE(mixClosure->input("Closure2")->link, nullptr);
  EXPECT_NE(dynamic_cast<zav::EmissionNode*>(mixClosure->input("Closure2")->link->parent), nullptr);
  zav::ShaderOutput* added = iface.CreateSmartAddNode(Graph(), a, b, nullptr);
  EXPECT_NE(dynamic_cast<zav::AddClosureNode*>(added->parent), nullptr);
}

// A chain of math nodes far deeper than any hand-made tree (as compounds of
// thousands of nodes give) converts its nearer nodes and cuts the rest, which
// then keep their own values, instead of exhausting the stack: here the 1 MB
// stack a render node's server thread converts scenes on.
TEST_F(MaterialConversion, ChainsTooDeepToFollowAreCut) {
  constexpr int kChain = 4000;
  std::vector<DEKesmireShaderNode*> chain;
  for (int i = 0; i < kChain; ++i) {
    DEKesmireShaderNode* math = Node("math_functions", ("M" + std::to_string(i)).c_str());
    ASSERT_NE(math, nullptr);
    math->InputByInternalName("Value_1")->SetValue(1.0f);
    if (!chain.empty()) chain.back()->InputByInternalName("Value_1")->SetNodeOutputViaIncomingNode(math);
    chain.push_back(math);
  }
  struct Job {
    DEHaloriftInterface* iface;
    zav::ShaderGraph* graph;
    DEKesmireOutput* from;
    zav::ShaderOutput* out;
  };
  auto convertOnSmallStack = [](Job& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    auto run = [](void* data) -> void* {
      Job& j = *static_cast<Job*>(data);
      j.out = j.iface->ProcessShaderOutputRecursive(j.graph, j.from, nullptr);
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
  };
  Job job{&iface, Graph(), chain.front()->Output(0), nullptr};
  testing::internal::CaptureStdout();
  convertOnSmallStack(job);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(job.out, nullptr);
  const size_t made = Nodes<zav::MathNode>().size();
  EXPECT_GT(made, 100u);
  EXPECT_LT(made, static_cast<size_t>(kChain));
  // The cut is told once.
  const size_t told = log.find("linked more than 256 deep");
  EXPECT_NE(told, std::string::npos) << log;
  EXPECT_EQ(log.find("linked more than", told + 1), std::string::npos) << log;
  // A short chain is followed to its end.
  shader->set_graph(new zav::ShaderGraph());
  iface.mConvertedOutputs.RemoveAll();
  Job shortJob{&iface, Graph(), chain[kChain - 50]->Output(0), nullptr};
  convertOnSmallStack(shortJob);
  ASSERT_NE(shortJob.out, nullptr);
  EXPECT_EQ(Nodes<zav::MathNode>().size(), 50u);
}

// A component pick with a linked component is made again for each link that
// reaches it. Stacked so that each pick links its three inputs to the next,
// the copies triple with each layer: a short stack keeps every copy (two
// stacks, each to its own value), while a stack a scene file can name thirty
// deep is cut once its conversions pass a count no hand-made material
// reaches, instead of making 3^30 nodes.
TEST_F(MaterialConversion, StackedComponentPicksAreCopiedUpToACount) {
  auto stack = [this](const std::string& prefix, int layers) {
    DEKesmireShaderNode* next = Node("zav_Value", (prefix + "Value").c_str());
    for (int i = layers - 1; i >= 0; --i) {
      DEKesmireShaderNode* pick = Node("comp", (prefix + std::to_string(i)).c_str());
      for (const char* name : {"Component", "Color", "Point"}) {
        DEKesmireInput* in = pick->InputByInternalName(name);
        if (in->BaseInputType() != 0) in->SetColor(1.0f, 1.0f, 1.0f);
        in->SetNodeOutputViaIncomingNode(next);
      }
      next = pick;
    }
    return next;
  };
  auto picksFedBy = [this](const zav::ShaderNode* value) {
    size_t fed = 0;
    for (zav::DravoComponentNode* pick : Nodes<zav::DravoComponentNode>())
      if (pick->input("Component")->link && pick->input("Component")->link->parent == value) ++fed;
    return fed;
  };
  testing::internal::CaptureStdout();
  zav::ShaderOutput* a = iface.ProcessShaderOutputRecursive(Graph(), stack("A", 4)->Output(0), nullptr);
  zav::ShaderOutput* b = iface.ProcessShaderOutputRecursive(Graph(), stack("B", 5)->Output(0), nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Nodes<zav::DravoComponentNode>().size(), 40u + 121u);
  ASSERT_EQ(Nodes<zav::ValueNode>().size(), 2u);
  // The deepest layer of each stack, 3^3 and 3^4 copies, reads its own value.
  EXPECT_EQ(picksFedBy(Nodes<zav::ValueNode>()[0]), 27u);
  EXPECT_EQ(picksFedBy(Nodes<zav::ValueNode>()[1]), 81u);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("links past that are cut"), std::string::npos);

  shader->set_graph(new zav::ShaderGraph());
  iface.mConvertedOutputs.RemoveAll();
  testing::internal::CaptureStdout();
  ASSERT_NE(iface.ProcessShaderOutputRecursive(Graph(), stack("C", 30)->Output(0), nullptr), nullptr);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_LE(Nodes<zav::DravoComponentNode>().size(), 100000u);
  EXPECT_GT(Nodes<zav::DravoComponentNode>().size(), 90000u);
  const size_t told = log.find("converted more than 100000 times");
  EXPECT_NE(told, std::string::npos) << log;
  EXPECT_EQ(log.find("links past that are cut", told + 40), std::string::npos) << log;

  // The count starts again with the next material.
  shader->set_graph(new zav::ShaderGraph());
  iface.mConvertedOutputs.RemoveAll();
  ASSERT_NE(iface.ProcessShaderOutputRecursive(Graph(), stack("D", 5)->Output(0), nullptr), nullptr);
  EXPECT_EQ(Nodes<zav::DravoComponentNode>().size(), 121u);
}

// A map that shapes the bump (or the gradient map) may itself read the
// shading normal. The perturbed normal goes to the nodes that shade with
// it, never back into the nodes that make it: that would be a loop, and the
// graph would lose one of its links (the bump's height among them) when it
// is cut. The same map also colours the diffuse, so it is shared.
TEST_F(MaterialConversion, PerturbedNormalNeverFeedsTheMapThatMakesIt) {
  struct Case {
    const char* map;       // kind of the node that feeds the bump
    const char* bumpInput;  // "Bump" or "Gradient_Bump"
  };
  const Case cases[] = {{"fresnel_blend", "Bump"},        {"edge_blend", "Bump"},
                        {"N", "Bump"},                    {"fresnel_blend", "Gradient_Bump"},
                        {"edge_blend", "Gradient_Bump"}, {"N", "Gradient_Bump"}};
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.map) + " on " + c.bumpInput);
    ++serial;
    shader->set_graph(new zav::ShaderGraph());
    DEKesmireShaderNode* root = Node("dravo", ("Skin_" + std::to_string(serial)).c_str());
    DEKesmireShaderNode* map = Node(c.map, ("Shape_" + std::to_string(serial)).c_str());
    ASSERT_NE(root, nullptr);
    ASSERT_NE(map, nullptr);
    root->InputByInternalName("Diffuse_Color")->SetNodeOutputViaIncomingNode(map);
    root->InputByInternalName(c.bumpInput)->SetNodeOutputViaIncomingNode(map);
    ASSERT_TRUE(iface.SetupShaderFromNode(root, shader, true));

    zav::ShaderNode* maker = nullptr;
    if (std::string(c.bumpInput) == "Bump") {
      ASSERT_EQ(Nodes<zav::BumpNode>().size(), 1u);
      maker = Nodes<zav::BumpNode>()[0];
    } else {
      ASSERT_EQ(Nodes<zav::NormalMapNode>().size(), 1u);
      maker = Nodes<zav::NormalMapNode>()[0];
    }
    // Everything the normal is made from.
    std::set<zav::ShaderNode*> upstream;
    std::vector<zav::ShaderNode*> open{maker};
    while (!open.empty()) {
      zav::ShaderNode* n = open.back();
      open.pop_back();
      for (zav::ShaderInput* in : n->inputs)
        if (in->link && upstream.insert(in->link->parent).second) open.push_back(in->link->parent);
    }
    EXPECT_EQ(upstream.count(maker), 0u) << "the normal is made from itself";
    bool mapReached = false;
    for (zav::ShaderNode* n : upstream) {
      if (n->input("Normal") || dynamic_cast<zav::DravoNNode*>(n)) mapReached = true;
      for (zav::ShaderInput* in : n->inputs)
        EXPECT_FALSE(in->link && in->link->parent == maker) << n->name.c_str() << "." << in->name;
    }
    EXPECT_TRUE(mapReached) << "the map no longer shapes the normal";
    // The shading closures still take the perturbed normal.
    ASSERT_EQ(Nodes<zav::DravoDiffuseBsdfNode>().size(), 1u);
    const zav::ShaderInput* shaded = Nodes<zav::DravoDiffuseBsdfNode>()[0]->input("Normal");
    ASSERT_NE(shaded->link, nullptr);
    EXPECT_EQ(shaded->link->parent, maker);
  }
}

// After a material, the lights' and the background's shaders are built in
// graphs of their own. A see-through node there (a path-tracer transparent
// BSDF, a classic or physical root asking for transparency) has no layer
// below: it shows through, and nothing in its graph links into the last
// material's graph.
TEST_F(MaterialConversion, SeeThroughOutsideTheMaterialNeverLinksIntoItsGraph) {
  DEKesmireShaderNode* skin = Node("dravo", "Skin");
  ASSERT_TRUE(iface.SetupShaderFromNode(skin, shader, true));
  ASSERT_NE(iface.mPrevLayerSurface, nullptr);

  struct Case {
    const char* what;
    std::function<DEKesmireShaderNode*()> build;
    std::function<size_t(zav::ShaderGraph*)> clear;  // see-through closures made
  };
  auto count = [](zav::ShaderGraph* g, auto* sample) {
    size_t n = 0;
    for (zav::ShaderNode* node : g->nodes)
      if (dynamic_cast<decltype(sample)>(node)) ++n;
    return n;
  };
  const std::vector<Case> cases = {
      {"path-tracer transparent BSDF in a sum",
       [this] {
         DEKesmireShaderNode* sum = Node("zav_AddClosure", "Glow_Sum");
         DEKesmireShaderNode* clear = Node("zav_TransparentBsdf", "zav_TransparentBsdf");
         EXPECT_NE(sum, nullptr);
         EXPECT_NE(clear, nullptr);
         sum->InputByInternalName("Closure1")->SetNodeOutputViaIncomingNode(clear);
         return sum;
       },
       [count](zav::ShaderGraph* g) { return count(g, static_cast<zav::TransparentBsdfNode*>(nullptr)); }},
      {"classic root with transparency",
       [this] {
         DEKesmireShaderNode* root = Node("dravo", "Sky_Card");
         root->InputByInternalName("Transparency_Max")->SetValue(0.5f);
         return root;
       },
       [count](zav::ShaderGraph* g) { return count(g, static_cast<zav::TransparentBsdfNode*>(nullptr)); }},
      {"physical root",
       [this] { return Node("PhysicalSurface", "Glass_Card"); },
       [count](zav::ShaderGraph* g) {
         return count(g, static_cast<zav::Burley2012TransparentBsdfNode*>(nullptr));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DEKesmireShaderNode* node = c.build();
    ASSERT_NE(node, nullptr);
    zav::Shader lamp;
    lamp.set_graph(new zav::ShaderGraph());
    iface.mConvertedOutputs.RemoveAll();
    ASSERT_NE(iface.ProcessShaderOutputRecursive(lamp.graph, node->Output(0), nullptr), nullptr);
    std::set<const zav::ShaderOutput*> own;
    for (zav::ShaderNode* n : lamp.graph->nodes)
      for (zav::ShaderOutput* out : n->outputs) own.insert(out);
    for (zav::ShaderNode* n : lamp.graph->nodes)
      for (zav::ShaderInput* in : n->inputs)
        EXPECT_FALSE(in->link && !own.count(in->link)) << n->name.c_str() << "." << in->name;
    EXPECT_EQ(c.clear(lamp.graph), 1u);
  }
  // Within the material the layer below still shows through.
  zav::ShaderOutput* below = iface.mPrevLayerSurface;
  DEKesmireShaderNode* upper = Node("dravo", "Skin_Top");
  upper->InputByInternalName("Transparency_Max")->SetValue(0.5f);
  ASSERT_TRUE(iface.SetupShaderFromNode(upper, shader, true));
  bool shown = false;
  for (zav::ShaderNode* n : Graph()->nodes)
    if (n->input("Closure1") && n->input("Closure1")->link == below) shown = true;
  EXPECT_TRUE(shown);
}

// Trees name their nodes on their own: the layers of one material and two
// materials may each have a node of the same name, of another kind or
// another picture. Each layer and each material gets its own nodes, and
// every link stays within its shader's graph.
TEST_F(MaterialConversion, NodesOfOneNameInTwoLayersAndTwoMaterialsStayApart) {
  const std::string dir = std::string(DRAVO_TEST_DATA_DIR) + "/textures/";
  auto textured = [&](const char* root, const char* file) {
    DEKesmireShaderNode* r = Node("dravo", root);
    DEKesmireShaderNode* map = Node("image_map", "Image_Map");
    map->InputByInternalName("Image_Source")->SetTheString((dir + file).c_str());
    r->InputByInternalName("Diffuse_Color")->SetNodeOutputViaIncomingNode(map);
    return r;
  };
  auto filenameFeeding = [](zav::ShaderNode* diffuse) {
    const zav::ShaderOutput* up = diffuse->input("Color")->link;
    while (up && !dynamic_cast<const zav::DravoImageTextureNode*>(up->parent) && !up->parent->inputs.empty()) {
      const zav::ShaderOutput* next = nullptr;
      for (const zav::ShaderInput* in : up->parent->inputs)
        if (in->link) next = in->link;
      up = next;
    }
    auto* image = up ? dynamic_cast<const zav::DravoImageTextureNode*>(up->parent) : nullptr;
    return image ? std::string(image->filename.c_str()) : std::string("none");
  };
  auto ownLinksOnly = [](zav::ShaderGraph* g) {
    std::set<const zav::ShaderOutput*> own;
    for (zav::ShaderNode* n : g->nodes)
      for (zav::ShaderOutput* out : n->outputs) own.insert(out);
    for (zav::ShaderNode* n : g->nodes)
      for (zav::ShaderInput* in : n->inputs)
        if (in->link && !own.count(in->link)) return false;
    return true;
  };

  // One material: a checker layer under a wood layer that lets it show.
  DEKesmireShaderNode* lower = textured("Lower", "checker16.png");
  DEKesmireShaderNode* upper = textured("Upper", "wood.png");
  upper->InputByInternalName("Transparency_Max")->SetValue(0.5f);
  iface.mPrevLayerSurface = nullptr;
  ASSERT_TRUE(iface.SetupShaderFromNode(lower, shader, false));
  ASSERT_TRUE(iface.SetupShaderFromNode(upper, shader, true));
  const std::vector<zav::DravoDiffuseBsdfNode*> diffuse = Nodes<zav::DravoDiffuseBsdfNode>();
  ASSERT_EQ(diffuse.size(), 2u);
  ASSERT_EQ(Nodes<zav::DravoImageTextureNode>().size(), 2u);
  auto cached = [&](const char* file) {
    return std::string(
        DETextureCache::GetCachePathForTexture(BPath((dir + file).c_str(), BPath::kPosixPath)).GetFullPath());
  };
  ASSERT_NE(cached("checker16.png"), cached("wood.png"));
  // Nodes are made in the order of the layers.
  EXPECT_EQ(filenameFeeding(diffuse[0]), cached("checker16.png"));
  EXPECT_EQ(filenameFeeding(diffuse[1]), cached("wood.png"));
  EXPECT_TRUE(ownLinksOnly(Graph()));

  // Another material whose node of that name is a wood pattern.
  DEKesmireShaderNode* prop = Node("dravo", "Upper");
  prop->InputByInternalName("Diffuse_Color")->SetNodeOutputViaIncomingNode(Node("wood", "Image_Map"));
  zav::Shader other;
  other.set_graph(new zav::ShaderGraph());
  iface.mPrevLayerSurface = nullptr;
  ASSERT_TRUE(iface.SetupShaderFromNode(prop, &other, true));
  size_t images = 0, woods = 0;
  for (zav::ShaderNode* n : other.graph->nodes) {
    if (dynamic_cast<zav::DravoImageTextureNode*>(n)) ++images;
    if (dynamic_cast<zav::DravoWoodNode*>(n)) ++woods;
  }
  EXPECT_EQ(images, 0u);
  EXPECT_EQ(woods, 1u);
  EXPECT_TRUE(ownLinksOnly(other.graph));
}
