// Scene content into the render world: actors as posed polygons with their
// materials' shader trees, and lights.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEScene.h"
#include "DEMapInfo.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "EFIMipMap.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TR_Ri.h"
#include "TR_Platform.h"
#include "TR_World.h"

namespace {

const float kUnits = 1032.0f;

bool Drawn(const ELEMENT* e) {
  return (e->type == GEOM_ELEM_POLY || e->type == GEOM_ELEM_POLY_O) && e->numbSets >= 3 &&
         !(e->flags & (GEOM_ELEM_DELETED | GEOM_ELEM_HIDDEN));
}

void Normalize(float v[3]) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0.0f)
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

// Smooth normals of the posed mesh: the face normals around each vertex.
std::vector<float> VertexNormals(GEOM* geom, const VERTEX* verts) {
  std::vector<float> normals(static_cast<size_t>(geom->numbVerts) * 3, 0.0f);
  for (long e = 0; e < geom->numbElems; ++e) {
    const ELEMENT* el = geom->ElemAt(e);
    if (!Drawn(el)) continue;
    float n[3] = {0, 0, 0};
    for (long c = 0; c < el->numbSets; ++c) {
      const VERTEX& a = verts[geom->sets[el->start + c]];
      const VERTEX& b = verts[geom->sets[el->start + (c + 1) % el->numbSets]];
      n[0] += (a.y - b.y) * (a.z + b.z);
      n[1] += (a.z - b.z) * (a.x + b.x);
      n[2] += (a.x - b.x) * (a.y + b.y);
    }
    for (long c = 0; c < el->numbSets; ++c) {
      float* out = &normals[static_cast<size_t>(geom->sets[el->start + c]) * 3];
      for (int k = 0; k < 3; ++k) out[k] += n[k];
    }
  }
  for (long v = 0; v < geom->numbVerts; ++v) {
    float* n = &normals[static_cast<size_t>(v) * 3];
    Normalize(n);
    if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) n[1] = 1.0f;
  }
  return normals;
}

// The scene file's folder.
BString SceneFolder(DEScene* scene) {
  BString folder;
  if (scene && scene->fDocumentPath) scene->fDocumentPath->GetFolderFullPath(&folder);
  return folder;
}

// The image file a texture name refers to, found like the scene's other
// content files (beside the scene, in the content roots or the application
// folder, an absolute name only inside those), else by its file name there;
// empty when there is none.
BString ResolveTexture(DEScene* scene, const char* name) {
  if (!name || !*name || strcmp(name, "NO_MAP") == 0) return BString();
  const BString folder = SceneFolder(scene);
  if (!folder.empty()) DESetSceneFolderForGeometry(folder.c_str());
  BString found;
  if (DEFindAllowedContentFile(name, found)) return found;
  BString fileName;
  BPath(name, BPath::kDetectPath).GetFileName(&fileName, true);
  if (!fileName.empty() && DEFindAllowedContentFile(fileName.c_str(), found)) return found;
  return BString();
}

// The world slot holding the mip-mapped cache file of a texture record, made
// when the record has none in this world; -1 when the file cannot be made.
// The world gets its own copy of the record's stand-in pixel map (the engine
// frees its slots after a frame), named by the cache file's path so that the
// description and its asset list carry the converted file.
int BindCacheFile(TR_World* world, DEMapInfo* map, const char* source, float exponent) {
  const BString cachePath(DETextureCache::GetCachePathForTexture(BPath(source, BPath::kPosixPath)).GetFullPath());
  const int known = map ? map->KesmireIndex() : -1;
  if (world && known >= 0 && known < world->textureCount && world->textures[known] && world->texturePaths[known] &&
      strcmp(world->texturePaths[known], cachePath.c_str()) == 0)
    return known;
  std::unique_ptr<EFIMipMap> mip(DETextureCache::TheCache().FilterTextureSync(source, exponent));
  if (!mip) return -1;
  if (map) {
    auto* own = static_cast<TR_pixMap*>(TR_platform_calloc(nullptr, 1, sizeof(TR_pixMap)));
    if (!own) return -1;
    for (int i = 0; i < 16; i += 5) own->worldToLocal[i] = own->localToParam[i] = 1.0f;
    own->flags = DEMapInfo::kEngineMipMapFile;
    own->bounds.right = static_cast<float>(mip->Width());
    own->bounds.bottom = static_cast<float>(mip->Height());
    own->gammaExponent = exponent;
    map->SetKesmirePixMap(own);
    map->SetRes(mip->Width(), mip->Height());
  }
  // Without a world the converted file is only made ready.
  if (!world) return -1;
  for (int i = 0; i < world->textureCount; ++i)
    if (world->textures[i] && world->texturePaths[i] && strcmp(world->texturePaths[i], cachePath.c_str()) == 0) {
      if (map) map->SetKesmireIndex(i);
      return i;
    }
  if (world->textureCount >= TR_MAX_TEXTURES) return -1;
  auto* slot = static_cast<TR_pixMap*>(TR_platform_calloc(world, 1, sizeof(TR_pixMap)));
  auto* path = static_cast<char*>(TR_platform_malloc(world, cachePath.length() + 1));
  if (!slot || !path) {
    TR_platform_free(world, slot);
    TR_platform_free(world, path);
    return -1;
  }
  for (int i = 0; i < 16; i += 5) slot->worldToLocal[i] = slot->localToParam[i] = 1.0f;
  slot->flags = DEMapInfo::kEngineMipMapFile;
  slot->bounds.right = static_cast<float>(mip->Width());
  slot->bounds.bottom = static_cast<float>(mip->Height());
  slot->gammaExponent = exponent;
  memcpy(path, cachePath.c_str(), cachePath.length() + 1);
  const int index = world->textureCount++;
  world->textures[index] = slot;
  world->texturePaths[index] = path;
  if (map) map->SetKesmireIndex(index);
  return index;
}

// Registers every image a tree reads with the texture handler and binds its
// mip-mapped cache file (converted, or reused when still good) into a world
// slot.
void ResolveTreeTextures(TR_World* world, DEScene* scene, DEKesmireShaderTree* tree, const DEKesmireOptions* options,
                         float gamma) {
  if (options) gamma = options->useGamma ? options->gamma : 1.0f;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node) continue;
    for (int k = 0; k < node->NumInputs(); ++k) {
      DEKesmireInput* input = node->Input(k);
      if (!input || input->BaseInputType() != SMP_InputString) continue;
      const char* text = input->GetTheString();
      const BString source = ResolveTexture(scene, text);
      if (source.empty()) continue;
      const long index = AddDravoMapFile(source.c_str(), false);
      DEMapInfo* map = gTextureHandler ? gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index)) : nullptr;
      if (map) map->ResolvePath(false, nullptr, false);
      const float exponent = map ? map->RenderGammaWith(options) : (gamma > 0.0f ? 1.0f / gamma : 1.0f);
      BindCacheFile(world, map, source.c_str(), exponent);
    }
  }
}

}  // namespace

void DEResolveTreeTextures(DEScene* scene, DEKesmireShaderTree* tree, float gamma) {
  if (!tree) return;
  DEKesmireInterface* frontEnd = scene ? scene->fKesmire : nullptr;
  ResolveTreeTextures(frontEnd ? frontEnd->World() : nullptr, scene, tree,
                      frontEnd ? frontEnd->KesmireOptionsPtr() : nullptr, gamma);
}

bool DEKesmireInterface::ApplyMaterial(MEMaterial* material, DEActor3D* owner) {
  if (!mWorld || !material) return false;
  UpdateMaterial(material, true, owner);
  MEMaterialLayer* layer = material->Layer(0);
  auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
  if (!tree) return false;
  ResolveTreeTextures(mWorld, mScene, tree, KesmireOptionsPtr(), 1.0f);
  if (!tree->RenderTree()) return false;
  TR_RiSurfaceShader(mWorld, tree->RenderTree(), tree->RootSlot());
  return true;
}

int DEKesmireInterface::AddDravoActor(DEActor3D* actor) {
  if (!mWorld || !actor || !actor->GetOnOff()) return -1;
  GEOM* geom = actor->Geom();
  VERTEX* verts = geom ? actor->WorldSpaceVerts() : nullptr;
  if (!geom || !verts || geom->numbElems <= 0) return -1;
  const std::vector<float> normals = VertexNormals(geom, verts);
  const GEOM_TEXTURE* texture = geom->texture;
  const long materials = geom->NumMaterials() > 0 ? geom->NumMaterials() : 1;
  std::vector<float> P, N, st;
  for (long m = 0; m < materials; ++m) {
    bool begun = false;
    for (long e = 0; e < geom->numbElems; ++e) {
      const ELEMENT* el = geom->ElemAt(e);
      if (!Drawn(el) || (geom->NumMaterials() > 0 && el->material != m)) continue;
      if (!begun) {
        TR_RiAttributeBegin(mWorld);
        BGeomMaterial* slot = geom->NumMaterials() > 0 ? geom->Material(m) : nullptr;
        ApplyMaterial(slot ? static_cast<MEMaterial*>(slot->fMtl) : nullptr, actor);
        begun = true;
      }
      const long n = el->numbSets;
      P.assign(static_cast<size_t>(n) * 3, 0.0f);
      N.assign(static_cast<size_t>(n) * 3, 0.0f);
      const bool hasSt = texture && e < texture->numbTRanges && texture->tranges[e].count == n;
      st.assign(static_cast<size_t>(n) * 2, 0.0f);
      for (long c = 0; c < n; ++c) {
        const long v = geom->sets[el->start + c];
        P[c * 3 + 0] = verts[v].x * kUnits;
        P[c * 3 + 1] = verts[v].y * kUnits;
        P[c * 3 + 2] = verts[v].z * kUnits;
        for (int k = 0; k < 3; ++k) N[c * 3 + k] = normals[static_cast<size_t>(v) * 3 + k];
        if (hasSt) {
          const long t = texture->tsets[texture->tranges[e].start + c];
          if (t >= 0 && t < texture->numbTVerts) {
            st[c * 2] = texture->tverts[t].u;
            st[c * 2 + 1] = texture->tverts[t].v;
          }
        }
      }
      if (hasSt)
        TR_RiPolygon(mWorld, static_cast<int>(n), "P", P.data(), "N", N.data(), "st", st.data(), nullptr);
      else
        TR_RiPolygon(mWorld, static_cast<int>(n), "P", P.data(), "N", N.data(), nullptr);
    }
    if (begun) TR_RiAttributeEnd(mWorld);
  }
  return 0;
}

int DEKesmireInterface::AddDravoFigure(DEFigure* figure) {
  // Figures of combined skins arrive with the skinning front end; their body
  // parts are not added one by one either.
  (void)figure;
  return -1;
}

int DEKesmireInterface::AddDravoLight(DELight* light, bool, bool cameraSpace) {
  if (!mWorld || !light || !light->IsLightOn()) return -1;
  // Token and value lists of one light source call.
  std::vector<const char*> tokens;
  std::vector<void*> values;
  auto add = [&](const char* token, const void* value) {
    tokens.push_back(token);
    values.push_back(const_cast<void*>(value));
  };
  float red = 1, green = 1, blue = 1, intensity = 1;
  light->GetLightColor(&red, &green, &blue, &intensity);
  float colour[3] = {std::min(std::max(red, 0.0f), 1.0f), std::min(std::max(green, 0.0f), 1.0f),
                     std::min(std::max(blue, 0.0f), 1.0f)};
  float world[4][4];
  light->GetWorldMatrix(world);
  float origin[3] = {world[3][0] * kUnits, world[3][1] * kUnits, world[3][2] * kUnits};
  int type = light->LightType();
  if (type > DELight::kArea || type < 0) type = DELight::kSpot;
  if (cameraSpace && type != DELight::kImageBased) type = DELight::kInfinite;
  // The engine reads these two as floats.
  float parallel = 0.0f;
  float attenuation = static_cast<float>(light->AttenType());
  int atmosphere = static_cast<int>(light->AtmosphereStrength());
  float falloffStart = light->AttenStart() * kUnits, falloffEnd = light->AttenEnd() * kUnits;
  float from[3], to[3];
  float cone = 1.5707964f, penumbra = 0.0555556f, beam = 3.0f;
  const char* shader = "uberlight";
  const char* kind = "spot";
  // The occlusion of lights comes with their shadows.
  const char* ao = "off";

  if (type == DELight::kInfinite || type == DELight::kImageBased) {
    float x = 0, y = 0, z = 1;
    light->GetLightDirection(&x, &y, &z, cameraSpace ? 1 : 0);
    float d[3] = {x, y, z};
    Normalize(d);
    for (int k = 0; k < 3; ++k) {
      from[k] = d[k] * 1032000.0f;
      to[k] = from[k] - d[k];
    }
  } else {
    memcpy(from, origin, sizeof from);
    VERTEX local{0, 0, -1}, placed;
    MAT_VertTransform(&local, &placed, 1, world);
    float d[3] = {placed.x * kUnits - from[0], placed.y * kUnits - from[1], placed.z * kUnits - from[2]};
    Normalize(d);
    for (int k = 0; k < 3; ++k) to[k] = from[k] + d[k];
  }

  switch (type) {
    case DELight::kInfinite:
      add("from", from), add("to", to), add("coneangle", &cone), add("penumbrablur", &penumbra);
      add("lighttype", kind), add("parallelrays", &parallel);
      break;
    case DELight::kSpot: {
      cone = std::acos(std::min(std::max(light->ConeOuterCos(), -1.0f), 1.0f));
      const float inner = std::acos(std::min(std::max(light->ConeInnerCos(), -1.0f), 1.0f));
      penumbra = cone != 0.0f ? (cone - inner) / cone : cone - inner;
      add("from", from), add("to", to), add("coneangle", &cone), add("penumbrablur", &penumbra);
      add("beamdistribution", &beam), add("lighttype", kind), add("parallelrays", &parallel);
      add("attentype", &attenuation);
      if (light->AttenEnd() != 0.0f) add("falloffstart", &falloffStart), add("falloffend", &falloffEnd);
      break;
    }
    case DELight::kPoint:
      kind = "point";
      add("from", from), add("lighttype", kind), add("parallelrays", &parallel), add("attentype", &attenuation);
      if (light->AttenEnd() != 0.0f) add("falloffend", &falloffEnd), add("falloffstart", &falloffStart);
      break;
    case DELight::kImageBased: {
      shader = "imagelight";
      static const char* const kCoefficients[9] = {"co0", "co1", "co2", "co3", "co4", "co5", "co6", "co7", "co8"};
      add("from", from), add("to", to);
      for (int i = 0; i < 9; ++i) add(kCoefficients[i], light->ImageCoefficients()[i]);
      break;
    }
    default: {
      shader = "arealight";
      float u[3] = {world[0][0], world[0][1], world[0][2]}, v[3] = {world[1][0], world[1][1], world[1][2]};
      Normalize(u);
      Normalize(v);
      static float size = 1032.0f * 0.1f;
      static int noSamples = 0;
      add("from", origin), add("udir", u), add("vdir", v), add("usize", &size), add("vsize", &size);
      add("shadowsamples", &noSamples);
      add("intensity", &intensity), add("lightcolor", colour);
      return TR_RiLightSourceV(mWorld, shader, static_cast<int>(tokens.size()), tokens.data(), values.data()) < 0
                 ? -1
                 : 0;
    }
  }
  add("intensity", &intensity), add("lightcolor", colour), add("atmosphere", &atmosphere), add("ao", ao);
  return TR_RiLightSourceV(mWorld, shader, static_cast<int>(tokens.size()), tokens.data(), values.data()) < 0 ? -1
                                                                                                           : 0;
}
