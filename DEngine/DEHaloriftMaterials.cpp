// Materials, lights, background and image callbacks of the path tracer's
// front end in their plainest form: a diffuse surface of the material's
// diffuse colour, a lamp of each light's kind and colour, a background that
// holds out, and images that report no pixels.
#include <cmath>

#include "BVoidPtrArray.h"
#include "DEHaloriftInterface.h"
#include "DELight.h"
#include "DEScene.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "scene/background.h"
#include "scene/graph.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/nodes.h"
#include "scene/shader.h"

namespace {

// Colours handed to the path tracer as constants are linear.
float Linear(float c) { return c < 0.0f ? 0.0f : std::pow(c, 2.2f); }

const float kPi = 3.14159265358979f;

zav::float3 Row(const float m[4][4], int r) { return zav::make_float3(m[r][0], m[r][1], m[r][2]); }

zav::float3 Unit(zav::float3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0f ? zav::make_float3(v.x / l, v.y / l, v.z / l) : v;
}

}  // namespace

zav::Shader* DEHaloriftInterface::ShaderFromMaterial(MEMaterial* material, bool /*preview*/) {
  if (!material || !mRenderState || !mRenderState->scene) return nullptr;
  auto known = mMaterialShaders.find(material);
  if (known != mMaterialShaders.end()) return known->second;
  zav::Scene* scene = mRenderState->scene;
  auto* shader = new zav::Shader();
  shader->name = OIIO::ustring(material->ExternalName().c_str());
  auto* graph = new zav::ShaderGraph();
  auto* diffuse = static_cast<zav::DiffuseBsdfNode*>(graph->add(new zav::DiffuseBsdfNode()));
  const MEMaterialColor4& kd = material->fKdColor;
  if (zav::ShaderInput* color = diffuse->input("Color"))
    color->value = zav::make_float3(Linear(kd.r), Linear(kd.g), Linear(kd.b));
  graph->connect(diffuse->output("BSDF"), graph->output()->input("Surface"));
  shader->set_graph(graph);
  scene->shaders.push_back(shader);
  shader->tag_update(scene);
  mMaterialShaders[material] = shader;
  return shader;
}

void DEHaloriftInterface::AddLights(BDynamicArray<DELight*>* lights) {
  if (!mRenderState || !mRenderState->scene || !lights) return;
  zav::Scene* scene = mRenderState->scene;
  for (long i = 0; i < lights->GetCount(); ++i) {
    DELight* L = lights->GetAt(static_cast<int>(i));
    if (!L || L->LightType() == DELight::kImageBased) continue;
    float r = 1, g = 1, b = 1, intensity = 1;
    L->GetLightColor(&r, &g, &b, &intensity);
    auto* light = new zav::Light();
    float W[4][4];
    L->GetWorldMatrix(W);
    light->size = 0.01f;
    switch (L->LightType()) {
      case DELight::kInfinite:
        light->type = zav::LIGHT_DISTANT;
        break;
      case DELight::kSpot:
        light->type = zav::LIGHT_SPOT;
        light->size = 0.04f * kSceneUnitScale;
        break;
      case DELight::kPoint:
        light->type = zav::LIGHT_POINT;
        light->size = 0.0125f * kSceneUnitScale;
        break;
      case DELight::kArea:
        light->type = zav::LIGHT_AREA;
        light->axisu = Unit(Row(W, 0));
        light->axisv = Unit(Row(W, 1));
        light->sizeu = light->sizev = 10.0f * kSceneUnitScale;
        break;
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

    auto* shader = new zav::Shader();
    auto* graph = new zav::ShaderGraph();
    if (L->IsLightOn()) {
      auto* emission = static_cast<zav::EmissionNode*>(graph->add(new zav::EmissionNode()));
      emission->input("Color")->value = zav::make_float3(Linear(r), Linear(g), Linear(b));
      const float strength = L->LightType() == DELight::kArea ? intensity * 107.0f : intensity * kPi;
      emission->input("Strength")->value = zav::make_float3(strength, 0, 0);
      graph->connect(emission->output("Emission"), graph->output()->input("Surface"));
    }
    shader->set_graph(graph);
    scene->shaders.push_back(shader);
    light->shader = shader;
    scene->lights.push_back(light);
    shader->tag_update(scene);
    light->tag_update(scene);
  }
}

void DEHaloriftInterface::SetupBackground(DEScene* /*scene*/) {
  if (!mRenderState || !mRenderState->scene) return;
  zav::Scene* scene = mRenderState->scene;
  zav::Shader* shader = scene->default_background;
  if (!shader) return;
  // The background holds out: it leaves the film transparent.
  auto* graph = new zav::ShaderGraph();
  auto* holdout = graph->add(new zav::HoldoutNode());
  graph->connect(holdout->output("Holdout"), graph->output()->input("Surface"));
  shader->set_graph(graph);
  shader->tag_update(scene);
  scene->background->transparent = true;
  scene->background->tag_update(scene);
}

void DEHaloriftInterface::InstallImageCallbacks(zav::Scene* scene) {
  if (!scene || !scene->image_manager) return;
  zav::ImageManager* images = scene->image_manager;
  images->builtin_info_callback = [](const std::string&, void*, bool& is_float, int& width, int& height, int& depth,
                                     int& channels) {
    is_float = false;
    width = height = depth = channels = 0;
  };
  images->builtin_byte_pixels_callback = [](const std::string&, void*, zav::uchar*) { return false; };
  images->builtin_float_pixels_callback = [](const std::string&, void*, float*) { return false; };
}
