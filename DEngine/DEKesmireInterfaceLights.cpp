// Lights into the render world: the engine light shader by the light's
// type, its placement, colour, cone and attenuation, its shadows (host,
// depth map or ray-traced) and ambient occlusion, in one light-source
// call; then the light's own shader tree.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "BPixMap.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEGeomHandler.h"
#include "DEKesmireInterface.h"
#include "DEKesmireRi.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

// Scales the light's position, attenuation range and occlusion distances, so a falloff start of
// 0.5 becomes 516. Shadow bias and ray-traced softness use a factor of 10 instead.
const float kUnits = 1032.0f;

void Inconsistent(unsigned line) { PB_CallAssert_("DEngine/DEKesmireInterfaceLights", line); }

// Scales a vector to length 1 in place: (3, 0, 4) becomes (0.6, 0, 0.8). A zero vector is left as
// it is, which avoids a division by zero.
void Normalize(float v[3]) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0.0f)
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// A size channel of the area light found by its display name (entries of
// the channel-name list), else by its internal name; 1 without one.
float SizeChannel(DELight* light, short entry, const char* internalName) {
  // Stays 1 when neither lookup finds the channel, so a missing channel leaves the product of
  // sizes unchanged.
  float value = 1.0f;
  const BString display = XMLStringResGetLocStr(1028, entry, internalName);
  DEParm* parm = light->FindParmByName(display.c_str());
  if (!parm) parm = light->FindParmByInternalName(internalName);
  if (parm) parm->GetValue(&value);
  return value;
}

// The light's material for rendering: one named "Preview" when the light
// has one.
MEMaterial* LightMaterial(DELight* light) {
  // The light's current material is tried first, then its own materials in order. Without a
  // "Preview" the current material is returned, which may be null; the caller tests for that.
  MEMaterial* material = light->GetMaterialPtr();
  if (material && strcmp(material->InternalName().c_str(), "Preview") == 0) return material;
  for (long m = 0; m < light->NumOwnMaterials(); ++m) {
    MEMaterial* own = light->OwnMaterial(m);
    if (own && strcmp(own->InternalName().c_str(), "Preview") == 0) return own;
  }
  return material;
}

// Told once a run: every pass and frame sets the lights up again.
void WarnNoShadowCamera(DELight* light) {
  DEWarnUserOnce(BString::Format("The light \"%s\" casts no depth-map shadow: it has no shadow camera "
                                 "(\"depthCamera\").",
                                 light->GetName() ? light->GetName() : "")
                     .c_str());
}

}  // namespace

// Mirrors the choice of shadows in AddDravoLight, which names the map file in the light's
// parameters, so the two must be changed together. Point and area lights never use a map, and
// ray-traced shadows, host shadows or a nonzero hider rule one out. Unlike there,
// gDoingDepthRender is not consulted here, so being inside a depth pass does not change the
// answer.
bool DEKesmireInterface::WantsDepthMap(DELight* light) {
  if (!light || !light->IsLightOn() || !light->DoShadow()) return false;
  const int type = light->LightType();
  if (type == DELight::kPoint || type == DELight::kArea) return false;
  DEKesmireOptions* options = KesmireOptionsPtr();
  const DEKesmireAutoData* preset = options->autoMode != 1 ? DEKesmireOptions::AutoData(options->autoValue) : nullptr;
  const bool shadowSwitch = preset ? preset->doShadows : options->doShadows;
  const auto* resolver = static_cast<const DEHidLineResolver*>(gHidLineResolver);
  const bool hostShadows = resolver && !resolver->fScanlineRenderer && resolver->fHostShadows;
  return shadowSwitch && !hostShadows && !light->ShadowSettings().rayTraced && options->hider == 0;
}

// Works out all of the light's values first, then lists them by address in one parameter set and
// sends that in a single call. The light type, settled early on, steers the shader tree, the
// placement, the softness and the final switch. A light that is off sends nothing.
void DEKesmireInterface::AddDravoLight(DELight* light, bool, bool cameraSpace) {
  if (!light || !light->IsLightOn()) return;
  DEKesmireRiCalls& ri = *mRi;
  DEScene* scene = mScene ? mScene : light->Scene();
  // Frames are counted from 1 here, so current frame 11 gives 12, and 0 stands for no movie. The
  // number goes into the shadow map's file name.
  const int frame = scene && scene->fMovie ? static_cast<int>(scene->fMovie->GetCurrentFrame() + 1.0f) : 0;
  char shadowFile[1024] = {0};
  DECreateShadowMapFileName(scene ? scene->fDocumentPath : nullptr, light, frame, shadowFile);

  int type = light->LightType();
  // A type outside the known range is treated as a spot. Camera-space lights then become infinite
  // unless image-based, and everything below must use this local type rather than ask the light
  // again.
  if (type < 0 || type > DELight::kArea) type = DELight::kSpot;
  if (cameraSpace && type != DELight::kImageBased) type = DELight::kInfinite;

  // The light's own shader tree does the colouring when it has one. An area
  // light is coloured by its tree alone, so one that the scene gave none
  // gets its material's tree made here, from the light's colour and
  // intensity.
  TR_shaderTree_* lightTree = nullptr;
  if (MEMaterial* material = LightMaterial(light)) {
    auto layerTree = [material]() {
      MEMaterialLayer* layer = material->Layer(0);
      return layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
    };
    DEKesmireShaderTree* tree = layerTree();
    const bool wanted = (tree && tree->NumNodes() > 0) || type == DELight::kArea;
    // The tree is fetched again after preparation, because preparing the material can give the
    // layer a tree it did not have before.
    if (wanted && PrepareMaterialTree(material, light)) tree = layerTree();
    if (wanted && tree && tree->NumNodes() > 0 && tree->RenderTree())
      lightTree = tree->RenderTree();
    else
      Inconsistent(__LINE__);
  }
  float red = 1, green = 1, blue = 1, intensity = 1;
  light->GetLightColor(&red, &green, &blue, &intensity);
  // Only the colour is limited to 0..1, so (1.4, 0.5, -0.2) becomes (1, 0.5, 0); the intensity may
  // go above 1.
  float colour[3] = {Clamp01(red), Clamp01(green), Clamp01(blue)};
  // The tree already carries colour and intensity, so neutral values are sent to keep them from
  // being applied twice.
  if (lightTree) {
    intensity = 1.0f;
    colour[0] = colour[1] = colour[2] = 1.0f;
  }

  DEKesmireOptions* options = KesmireOptionsPtr();
  const DEKesmireAutoData* preset = options->autoMode != 1 ? DEKesmireOptions::AutoData(options->autoValue) : nullptr;
  const bool shadowSwitch = preset ? preset->doShadows : options->doShadows;
  const DELightShadowSettings& shadow = light->ShadowSettings();
  // For a depth map the softness is the blur radius itself, with negatives raised to 0. The
  // ray-traced cases below replace it: a softness of 0.5 becomes 5, and under a nonzero hider a
  // light not set to ray tracing uses its blur radius times 10, so 4 becomes 40.
  float softness = static_cast<float>(std::max(shadow.blurRadius, 0));
  float bias = shadow.biasMin * 10.0f;
  int32_t samples = shadow.samples;
  float strength = light->ShadowStrength();
  const bool rayTraced = shadow.rayTraced || options->hider != 0;
  if (shadow.rayTraced)
    softness = std::max(shadow.softness, 0.0f) * 10.0f;
  else if (options->hider != 0)
    softness = static_cast<float>(shadow.blurRadius) * 10.0f;
  const auto* resolver = static_cast<const DEHidLineResolver*>(gHidLineResolver);
  // Host shadows need a resolver that is not the scanline renderer, and they are left out while a
  // depth pass is running.
  const bool hostShadows = !gDoingDepthRender && resolver && !resolver->fScanlineRenderer && resolver->fHostShadows;
  const bool casts = light->DoShadow();

  // Occlusion is off in the indirect-light prepass, and with global illumination on it stays off
  // unless the light asks for both.
  const char* ao = light->DoAmbientOc() && !mIndirectLightPrepass && (!options->useGI || light->AoAndIDL()) ? "on"
                                                                                                          : "off";
  float aoStrength = light->AmbientOcStrength();
  float aoBias = light->AoBias() * kUnits;
  float aoDistance = light->AoDist() * kUnits;
  float aoSamples = static_cast<float>(light->AoSamples());
  // The engine reads these as floats.
  float parallel = 0.0f;
  float atmosphere = light->AtmosphereStrength();
  float attenuation = static_cast<float>(light->AttenType());
  float falloffStart = light->AttenStart() * kUnits, falloffEnd = light->AttenEnd() * kUnits;

  const bool distant = type == DELight::kInfinite || type == DELight::kImageBased;
  // The infinite forms stand 1032000 units away: a ray-traced softness
  // grows with them.
  if (distant && rayTraced) softness *= 1000.0f;

  float world[4][4];
  light->GetWorldMatrix(world);
  // The translation sits in row 3 of the matrix; rows 0 and 1 serve as the area light's axes
  // further down.
  float origin[3] = {world[3][0] * kUnits, world[3][1] * kUnits, world[3][2] * kUnits};
  float from[3], to[3];
  if (distant) {
    // The direction points from the scene towards the light. The light is put far out along it and
    // aims back by one unit: (0, 1, 0) gives from (0, 1032000, 0) and to (0, 1031999, 0).
    float d[3] = {0, 0, 1};
    light->GetLightDirection(&d[0], &d[1], &d[2], cameraSpace ? 1 : 0);
    Normalize(d);
    for (int k = 0; k < 3; ++k) {
      from[k] = d[k] * 1032000.0f;
      to[k] = from[k] - d[k];
    }
  } else {
    memcpy(from, origin, sizeof from);
    // A placed light looks down its local -z axis. The point one step along it is transformed and
    // the origin subtracted, and normalising removes any scale in the matrix. An unrotated light
    // at (1, 2, 3) gets from (1032, 2064, 3096) and a z of 3095 in to.
    VERTEX local{0, 0, -1}, placed;
    MAT_VertTransform(&local, &placed, 1, world);
    float d[3] = {placed.x * kUnits - from[0], placed.y * kUnits - from[1], placed.z * kUnits - from[2]};
    Normalize(d);
    for (int k = 0; k < 3; ++k) to[k] = from[k] + d[k];
  }

  DEKesmireRiParams p;
  void* hostData = light;
  // Shared by every type but the area light, which sends its own intensity and colour and so has
  // no occlusion or host data.
  auto common = [&]() {
    p.Float("intensity", &intensity);
    p.Floats("lightcolor", colour, 3);
    p.Pointer("hostdata", &hostData);
    p.Float("atmosphere", &atmosphere);
    p.String("ao", ao);
    p.Float("ao_strength", &aoStrength);
    p.Float("ao_bias", &aoBias);
    p.Float("ao_max_dist", &aoDistance);
    p.Float("ao_samples", &aoSamples);
  };
  // The shadow group of the light; point lights know only ray tracing.
  auto shadows = [&](bool pointLight) {
    // Camera-space lights send no shadow parameters at all.
    if (cameraSpace) return;
    if (pointLight) {
      if (hostShadows || (casts && shadowSwitch)) {
        p.String("shadowmap", "raytraced");
        p.Float("shadowstrength", &strength);
        p.Float("shadowsoftness", &softness);
        p.Int("shadowsamples", &samples);
        p.Float("shadowbias", &bias);
      }
      return;
    }
    // Host shadows come before the other two kinds and do not depend on the shadow switch. No
    // sample count is sent with them.
    if (hostShadows && casts) {
      p.String("shadowmap", "hostshadow");
      p.Float("shadowstrength", &strength);
      p.Float("shadowsoftness", &softness);
      p.Float("shadowbias", &bias);
    } else if (casts && shadowSwitch && !rayTraced) {
      // Without a camera no map is rendered for the file named here: the
      // user hears why, in the light's terms, not only of a missing file.
      if (!light->DepthCamera()) WarnNoShadowCamera(light);
      p.String("shadowmap", shadowFile);
      p.Float("shadowsoftness", &softness);
      p.Float("shadowbias", &bias);
      p.Float("shadowstrength", &strength);
    } else if (casts && shadowSwitch) {
      // Only ray-traced lights get here, because the branch above has taken the rest.
      p.String("shadowmap", "raytraced");
      p.Float("shadowstrength", &strength);
      p.Float("shadowsoftness", &softness);
      p.Int("shadowsamples", &samples);
      p.Float("shadowbias", &bias);
    }
  };

  const char* shader = "uberlight";
  float cone = 1.5707964f, penumbra = 0.0555556f, beam = 3.0f;
  // Declared outside the switch, like the other values listed by address, so that they are still
  // alive at the LightSource call after it.
  float coefficients[9][3];
  float usize = 0, vsize = 0, udir[3], vdir[3];
  int32_t areaSamples = 0;
  switch (type) {
    case DELight::kInfinite:
      p.Floats("from", from, 3), p.Floats("to", to, 3), p.Float("coneangle", &cone), p.Float("penumbrablur", &penumbra);
      p.String("lighttype", "spot"), p.Float("parallelrays", &parallel);
      shadows(false);
      common();
      break;
    case DELight::kSpot: {
      // The cosines are held to -1..1 because acos gives NaN outside that range.
      cone = std::acos(std::min(std::max(light->ConeOuterCos(), -1.0f), 1.0f));
      const float inner = std::acos(std::min(std::max(light->ConeInnerCos(), -1.0f), 1.0f));
      // The soft edge as a fraction of the outer angle: cosines of 0.5 outside and 0.866 inside
      // give about 1.047 and 0.524, so 0.5. A zero cone uses the plain difference to avoid
      // dividing by zero.
      penumbra = cone != 0.0f ? (cone - inner) / cone : cone - inner;
      p.Floats("from", from, 3), p.Floats("to", to, 3), p.Float("coneangle", &cone), p.Float("penumbrablur", &penumbra);
      p.Float("beamdistribution", &beam), p.String("lighttype", "spot"), p.Float("parallelrays", &parallel);
      p.Float("attentype", &attenuation);
      // An end of 0 means no falloff range, so neither limit is sent and only the attenuation type
      // remains.
      if (light->AttenEnd() != 0.0f) p.Float("falloffstart", &falloffStart), p.Float("falloffend", &falloffEnd);
      shadows(false);
      common();
      break;
    }
    case DELight::kPoint:
      p.Floats("from", from, 3), p.String("lighttype", "point"), p.Float("attentype", &attenuation);
      if (light->AttenEnd() != 0.0f) p.Float("falloffend", &falloffEnd), p.Float("falloffstart", &falloffStart);
      shadows(true);
      common();
      break;
    case DELight::kImageBased: {
      shader = "imagelight";
      p.Floats("from", from, 3), p.Floats("to", to, 3);
      static const char* const kNames[9] = {"co0", "co1", "co2", "co3", "co4", "co5", "co6", "co7", "co8"};
      for (int i = 0; i < 9; ++i) {
        for (int c = 0; c < 3; ++c) coefficients[i][c] = light->ImageCoefficients()[i][c];
        p.Floats(kNames[i], coefficients[i], 3);
      }
      shadows(false);
      common();
      break;
    }
    // Area lights have no case of their own and are handled here.
    default: {
      shader = "arealight";
      const float k1 = SizeChannel(light, 5, "scale"), k2 = SizeChannel(light, 6, "xScale"),
                  k3 = SizeChannel(light, 7, "yScale");
      // The overall scale multiplies each side: scale 2 and xScale 1.5 give 3 * 1032 * 0.1 =
      // 309.6. With no channels found, a side is 103.2.
      usize = k2 * k1 * kUnits * 0.1f;
      vsize = k3 * k1 * kUnits * 0.1f;
      // Only the directions of the light's x and y axes are taken; normalising drops the matrix's
      // scale, as the lengths travel in usize and vsize.
      for (int k = 0; k < 3; ++k) udir[k] = world[0][k], vdir[k] = world[1][k];
      Normalize(udir);
      Normalize(vdir);
      // A light that casts no shadow, or a render with shadows switched off, sends 0 samples.
      areaSamples = casts && shadowSwitch ? shadow.samples : 0;
      p.Floats("from", origin, 3), p.Floats("udir", udir, 3), p.Floats("vdir", vdir, 3);
      p.Float("usize", &usize), p.Float("vsize", &vsize), p.Int("shadowsamples", &areaSamples);
      p.Float("intensity", &intensity), p.Floats("lightcolor", colour, 3);
      break;
    }
  }
  // The tree is attached only after the light source has been accepted; a negative result leaves
  // it unsent.
  if (ri.LightSource(mWorld, shader, p) >= 0 && lightTree) ri.LightShader(mWorld, lightTree);
}
