// Node previews: one node of a material evaluated by the scanline engine's
// own evaluators over every pixel of an offscreen, each pixel a shading point
// on a small synthetic surface (a sphere for lighting kinds, a plane
// otherwise, a far plane for backgrounds) seen from a fixed eye.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "CPB_Offscreen.h"
#include "DEActor3D.h"
#include "DEKesmireIBL.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEScene.h"
#include "EFITextureCache.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "PB_Assert.h"
#include "TR_Builtins.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Shading.h"
#include "TR_World.h"

namespace {

const char kSourceFile[] = "DEngine/DEKesmireShaderNode";
void Assert(unsigned line) { PB_CallAssert_(kSourceFile, line); }

struct V3 {
  float x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
bool Same(V3 a, V3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
// A zero vector stays zero.
V3 Unit(V3 a) {
  const float length = std::sqrt(Dot(a, a));
  return length > 0.0f ? a * (1.0f / length) : a;
}
V3 From(const float* p) { return {p[0], p[1], p[2]}; }
void To(float* p, V3 v) {
  p[0] = v.x;
  p[1] = v.y;
  p[2] = v.z;
}

enum class Surface { kSphere, kPlane, kBackground };

// The sphere's normal at parameters (a, b); corners outside the disc fold
// back onto it when wrap is set.
V3 SphereNormal(float a, float b, bool wrap, bool* folded) {
  float x = 2.0f * (a - 0.5001f), y = 2.0f * (b - 0.5003f);
  const float r = std::sqrt(x * x + y * y);
  if (r > 1.0f && wrap) {
    x = 2.0f * x / r - x;
    y = 2.0f * y / r - y;
    if (folded) *folded = true;
  }
  // Corners left outside the disc (wrap off) have no depth: they stand on
  // the sphere's rim.
  const float zz = 1.0f - x * x - y * y;
  return Unit({x, y, zz > 0.0f ? std::sqrt(zz) : 0.0f});
}

V3 SurfacePoint(Surface kind, float a, float b, bool wrap, bool* folded, V3* normal) {
  switch (kind) {
    case Surface::kSphere: {
      const V3 n = SphereNormal(a, b, wrap, folded);
      if (normal) *normal = n;
      return n * 50.0f;
    }
    case Surface::kPlane:
      if (normal) *normal = {0, 0, 1};
      return {100.0f * a - 50.0f, 100.0f * b - 50.0f, 100.0f * a - 100.0f};
    case Surface::kBackground:
      if (normal) *normal = {0, 0, 1};
      return {100.0f * a - 50.0f, 100.0f * b - 50.0f, -300.0f};
  }
  return {0, 0, 0};
}

DEKesmireOptions* SelectedSettings(DEScene* scene) {
  return scene && scene->fKesmire ? scene->fKesmire->KesmireOptionsPtr() : nullptr;
}

bool Carries(const SMP_node& record, const char* name) {
  const SMP_data* data = record.customData;
  return data && std::strncmp(data->name, name, sizeof(data->name) - 1) == 0;
}

// The render record of the node: the first whose custom data carries name.
// Records hold only the start of a long name, so nodes whose names differ
// past it look alike there: the record at the node's own slot, when it
// carries the name, is the node's.
SMP_node* FindRecord(TR_shaderTree_* tree, const char* name, const DEKesmireShaderNode* node) {
  if (!tree || !name) return nullptr;
  const int slot = node ? node->Index() : -1;
  if (slot >= 0 && slot < tree->numNodes && Carries(tree->nodes[slot], name)) return &tree->nodes[slot];
  for (int i = 0; i < tree->numNodes; ++i)
    if (Carries(tree->nodes[i], name)) return &tree->nodes[i];
  return nullptr;
}

}  // namespace


TR_point3f CalcNewNormal(TR_point3* p, TR_point3* a, TR_point3* b, TR_point3 fallback) {
  const V3 P = From(*p), A = From(*a), B = From(*b), F = From(fallback);
  if (Same(A, P) || Same(B, P)) return {F.x, F.y, F.z};
  const V3 e1 = Unit(A - P), e2 = Unit(B - P);
  const float d = Dot(e1, e2);
  if (d >= 1.0f || d <= -1.0f) return {F.x, F.y, F.z};
  const V3 n = Unit(Cross(e1, e2));
  return Dot(n, F) >= 0.0f ? TR_point3f{n.x, n.y, n.z} : TR_point3f{F.x, F.y, F.z};
}

int DEKesmireShaderNode::RenderPreviewOffscreen(CPB_Offscreen* offscreen, long frame, bool wrap, bool flat,
                                                float* floatsOut) {
  DEScene* scene = DEScene::msCurrentScene;
  const bool lighting = IsLightingNode();
  if (lighting && scene) {
    // A lit preview needs the scene's image-based lights up to date. Their
    // own light images are previews too; one level is enough.
    static thread_local bool sInside = false;
    if (!sInside) {
      sInside = true;
      BDynamicArray<DEActor3D*>* all = scene->CreateAllActorList();
      for (long i = 0; all && i < all->GetCount(); ++i) {
        DEActor3D* actor = all->GetAt(static_cast<int>(i));
        if (actor && actor->IsA(DESceneObject::kLight)) {
          static_cast<DELight*>(actor)->fCoefficientsOutOfDate = 1;
          ComputeIBLCoefficients(static_cast<DELight*>(actor), false);
        }
      }
      delete all;
      sInside = false;
    }
  }
  DEKesmireShaderTree* tree = Tree();
  if (!tree) return -1;
  if (!offscreen || !offscreen->mValid || offscreen->mWidth <= 0 || offscreen->mHeight <= 0) {
    Assert(__LINE__);
    return -6;
  }
  const int width = offscreen->mWidth, height = offscreen->mHeight;

  // A front end of its own, so the scene's render world is left alone; it
  // takes the gamma of the scene's front end.
  DEKesmireInterface preview(nullptr);
  DEKesmireOptions* sceneSettings = SelectedSettings(scene);
  DEKesmireOptions* mine = preview.KesmireOptionsPtr();
  if (sceneSettings && mine) {
    mine->gamma = sceneSettings->gamma;
    mine->useGamma = sceneSettings->useGamma;
  }
  if (preview.InitMinimalScene(width, height, scene, true) != 0) return -6;
  preview.BeginMinimalScene(width, height, scene, true, flat);
  TR_World* world = preview.World();
  if (!world) return -6;
  const float exponent = sceneSettings && sceneSettings->useGamma && sceneSettings->gamma > 0.0f
                             ? 1.0f / sceneSettings->gamma
                             : 1.0f;

  DEKesmireShaderTree* root = tree->RootTree();
  MEMaterialLayer* layer = root ? root->fLayer : nullptr;
  MEMaterial* material = layer ? layer->fMaterial : nullptr;
  if (!layer || !material) {
    Assert(__LINE__);
    preview.EndMinimalScene();
    return -2;
  }
  if (!world->textureCache) {
    // Image maps read their textures' mip-mapped cache files.
    try {
      world->textureCache = new EFITextureCache(0);
    } catch (...) {
      world->textureCache = nullptr;
    }
  }
  preview.UpdateMaterial(material, true, root->fActor);
  // After the conversion, as for a scene's own material: a movie node picks
  // its frame's picture during it, and that picture must be ready too.
  DEResolveTreeTextures(scene, root, exponent > 0.0f ? 1.0f / exponent : 1.0f);
  auto* layerTree = static_cast<DEKesmireShaderTree*>(layer->fShaderTree);
  if (!layerTree) {
    Assert(__LINE__);
    preview.EndMinimalScene();
    return -3;
  }
  TR_shaderTree_* flatTree = layerTree->RenderTree();
  if (!flatTree) {
    Assert(__LINE__);
    preview.EndMinimalScene();
    return -4;
  }
  const char* target = InternalName();
  const DEKesmireShaderNode* targetNode = this;
  if (std::strcmp(ComponentName(), "compoundOutput") == 0 && fSelectedOutput >= 0 && fSelectedOutput < NumOutputs()) {
    DEKesmireOutput* selected = Output(fSelectedOutput);
    if (selected && selected->fNode) {
      target = selected->fNode->InternalName();
      targetNode = selected->fNode;
    }
  }
  SMP_node* record = FindRecord(flatTree, target, targetNode);
  if (!record) {
    Assert(__LINE__);
    preview.EndMinimalScene();
    return -5;
  }

  const Surface kind = std::strcmp(ComponentName(), "background") == 0 ? Surface::kBackground
                       : (lighting && !flat)                          ? Surface::kSphere
                                                                      : Surface::kPlane;
  const bool recomputed = std::strcmp(ComponentName(), "dravo") == 0 || kind == Surface::kBackground;
  const V3 eye = {0.0f, 0.0f, 250.0f};
  int result = 0;
  try {
    TR_Globals g;
    std::memset(&g, 0, sizeof g);
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        const float u = static_cast<float>(i) / width, v = 1.0f - static_cast<float>(j) / height;
        const float un = static_cast<float>(i + 1) / width, vn = 1.0f - static_cast<float>(j + 1) / height;
        const float du = un - u, dv = vn - v;
        bool folded = false;
        V3 N0{0, 0, 1}, Nu{0, 0, 1}, Nv{0, 0, 1};
        const V3 P = SurfacePoint(kind, u, v, wrap, &folded, &N0);
        const V3 Pu = SurfacePoint(kind, un, v, wrap, nullptr, &Nu);
        V3 Pv = SurfacePoint(kind, u, vn, wrap, nullptr, &Nv);
        const bool negate = wrap && !folded;
        V3 stepV = Pv - P;
        if (negate) stepV = stepV * -1.0f;
        const V3 dPdu = du != 0.0f ? (Pu - P) * (1.0f / du) : V3{0, 0, 0};
        const V3 dPdv = dv != 0.0f ? stepV * (1.0f / dv) : V3{0, 0, 0};
        To(g.P, P);
        To(g.PRef, P);
        To(g.N, N0);
        To(g.Ng, N0);
        To(g.NgOrig, N0);
        To(g.dNdu, kind == Surface::kSphere ? Nu - N0 : V3{0, 0, 0});
        To(g.dNdv, kind == Surface::kSphere ? Nv - N0 : V3{0, 0, 0});
        To(g.dPdu, dPdu);
        To(g.dPdv, dPdv);
        To(g.tangentS, Unit(dPdu));
        g.u = g.s = u;
        g.v = g.t = v;
        g.du = g.gridDu = du;
        g.dv = g.gridDv = dv;
        To(g.Ci, {0, 0, 0});
        To(g.Cs, {1, 1, 1});
        To(g.Os, {1, 1, 1});
        To(g.Oi, {1, 1, 1});
        To(g.E, eye);
        g.frameNumber = static_cast<int32_t>(frame) + 1;
        world->frameNumber = g.frameNumber;

        V3 normal;
        if (recomputed) {
          const float keepS = g.s, keepT = g.t, keepU = g.u, keepV = g.v;
          const TR_point3f n = calculatenormal(world, record, &g, TR_point3f{P.x, P.y, P.z});
          normal = {n.x, n.y, n.z};
          if (Dot(normal, N0) < -0.5f) normal = normal * -1.0f;
          To(g.P, P);
          g.s = keepS, g.t = keepT, g.u = keepU, g.v = keepV;
        } else {
          TR_point3 p = {P.x, P.y, P.z}, a = {Pu.x, Pu.y, Pu.z}, b = {Pv.x, Pv.y, Pv.z};
          TR_point3 fallback = {N0.x, N0.y, N0.z};
          const TR_point3f n = negate ? CalcNewNormal(&p, &b, &a, fallback) : CalcNewNormal(&p, &a, &b, fallback);
          normal = {n.x, n.y, n.z};
        }
        To(g.N, normal);
        To(g.Ng, normal);
        To(g.NgOrig, normal);
        To(g.I, Unit(P - eye));

        world->shadingMode = 0;
        world->fullShading = 1;
        world->nodeCacheOn = 1;
        SMP_clearNodeCache(world, record, 0);
        TR_rgbColor c{0, 0, 0};
        if (record->evaluator) c = record->evaluator(world, record, &g, 0);
        world->nodeCacheOn = 0;
        To(g.Ci, {c.r, c.g, c.b});

        const float colour[3] = {c.r, c.g, c.b};
        uint8_t bytes[3];
        for (int k = 0; k < 3; ++k) {
          const float clamped = std::min(std::max(std::isnan(colour[k]) ? 0.0f : colour[k], 0.0f), 1.0f);
          // A surface more than fully transparent leaves a negative opacity,
          // a forged one none that is a number: such a pixel shows black,
          // as a colour of no number does, never a wrapped or white byte.
          const float covered = clamped * g.Oi[k];
          const float value = covered > 0.0f ? std::pow(covered, exponent) : 0.0f;
          bytes[k] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, value * 255.0f)));
          if (floatsOut) floatsOut[(static_cast<size_t>(j) * width + i) * 3 + k] = colour[k] * g.Oi[k];
        }
        PB_Pixel32 pixel = {bytes[2], bytes[1], bytes[0], 255};
        offscreen->SetPixel(i, j, pixel);
      }
    }
    preview.EndMinimalScene();
  } catch (...) {
    Assert(__LINE__);
    result = -6;
  }
  // The flattened copy belongs to the preview's world: it is not kept.
  for (long i = 0; i < layerTree->NumNodes(); ++i)
    if (DEKesmireShaderNode* node = layerTree->Node(i)) node->fWorld = nullptr;
  return result;
}
