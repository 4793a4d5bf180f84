#include "TDInterfaceImpl.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "BPath.h"
#include "BPixMap.h"
#include "DEKesmireIBL.h"
#include "DEKesmireInterface.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DvrMaterial.h"
#include "DvrScene.h"
#include "DvrUniverse.h"
#include "TR_Builtins.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_Threads.h"
#include "TR_World.h"
#include "TR_Xml.h"

namespace {

// A file the world writes, moved into the temporary folder under its own
// file name. False, the field left as it was, when the new path does not
// fit the field: cut short it would name another file, even one outside
// the folder.
bool KeepInFolder(char* path, size_t size, const std::string& folder) {
  if (!path[0]) return true;
  std::string name(path);
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const std::string kept = folder + "/" + name;
  if (kept.size() >= size) return false;
  memcpy(path, kept.c_str(), kept.size() + 1);
  return true;
}

std::string FolderOf(const char* path) {
  std::string text(path);
  const size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

// The reason the engine gave for failing the last frame in its threads.
std::mutex gFailureMutex;
std::string gRenderFailure;

void RecordRenderFailure(const char* text) {
  std::string reason(text ? text : "");
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  std::lock_guard<std::mutex> lock(gFailureMutex);
  gRenderFailure = reason;
}

// A frame the engine stopped because its object or attribute store could
// not grow says so: the engine's own message names the call that failed,
// not the cause. Only a store failure both stops the world and marks the
// allocation failure; a render thread's failure carries its own reason.
void RecordOutOfMemory(const TR_World* world) {
  if (world->errorStatus != 257 || !world->cannotContinue) return;
  std::lock_guard<std::mutex> lock(gFailureMutex);
  if (gRenderFailure.empty()) gRenderFailure = "out of memory";
}

}  // namespace

TDInterfaceImpl::~TDInterfaceImpl() { delete fPrivate; }

DEScene* TDInterfaceImpl::EngineScene() const { return fScene ? fScene->Scene() : nullptr; }

DEKesmireInterface* TDInterfaceImpl::KesmireInterface() {
  if (DEScene* scene = EngineScene()) return scene->fKesmire;
  if (!fPrivate) {
    fPrivate = new DEKesmireInterface(nullptr);
    DEKesmireInterface::AddStdShaderNodes();
  }
  return fPrivate;
}

int TDInterfaceImpl::UseDravoScene(DvrScene* scene, eDravoSceneUse use) {
  fUse = use;
  fScene = use == kNoScene ? nullptr : scene;
  DEScene* engine = EngineScene();
  if (engine) engine->InitKesmireInterface();
  DEKesmireInterface* front = engine ? engine->fKesmire : nullptr;
  if (!front) return 0;
  front->SetErrorMessageCallback(fErrorMessage);
  front->SetMessageCallback(fMessage);
  return 0;
}

void TDInterfaceImpl::SetTextureCallbacks(TextureLookupProc lookup, TextureLoadProc load, TextureUnloadProc unload) {
  fTextureLookup = lookup;
  fTextureLoad = load;
  fTextureUnload = unload;
}

int TDInterfaceImpl::BeginScene(int width, int height, int frame) {
  fWidth = width;
  fHeight = height;
  DEScene* engine = EngineScene();
  if (engine) {
    if (!engine->fKesmire) return -1;
    if (engine->fMovie) engine->fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, true);
    engine->fCurrentEnumerator = &fEnumerator;
  }
  DEKesmireInterface* front = KesmireInterface();
  if (!front) return -1;
  // The frame's descriptions, its depth maps' first, are written from
  // here on: a failure to write any of them is this frame's.
  if (fUse == kWholeScene) {
    TR_XmlClearWriteFailure();
    RecordRenderFailure("");
  }
  PrepareDravoScene();
  // A whole scene's lights with depth-map shadows get their maps first.
  if (fUse == kWholeScene && engine) engine->RenderDepthMaps();
  front->SetBucketDrawCallback(KesmireBucketDrawProc, this);
  // Shading requests run against a minimal scene.
  switch (fUse) {
    case kMinimalScene:
      if (front->InitMinimalScene(width, height, engine, true) == 0)
        front->BeginMinimalScene(width, height, engine, false, false);
      break;
    case kRenderDescription:
      front->InitMinimalScene(width, height, nullptr, true);
      break;
    case kNoScene:
      if (front->InitMinimalScene(width, height, nullptr, true) == 0)
        front->BeginMinimalScene(width, height, nullptr, true, false);
      break;
    default:
      break;
  }
  if (fTextureLookup && fTextureLoad && fTextureUnload)
    front->SetSDKTextureCallbacks(fTextureLoad, fTextureLookup, fTextureUnload);
  return 0;
}

// An image-based light lights the scene through coefficients taken from
// the image its shader tree makes; they are made anew for every frame (the
// image may be keyed), with the scanline engine itself, so a front end that
// only writes descriptions renders for the time being.
void TDInterfaceImpl::ComputeImageLightCoefficients(DEScene* engine) {
  DEScene* current = DEScene::msCurrentScene;
  DEKesmireInterface* currentFront = current ? current->fKesmire : nullptr;
  std::unique_ptr<BPath> xmlFolder;
  if (currentFront && currentFront->XMLOutputFolder()) {
    xmlFolder.reset(new BPath(*currentFront->XMLOutputFolder()));
    currentFront->SetWantXMLFilesOnly(nullptr);
  }
  if (BDynamicArray<DEActor3D*>* actors = engine->CreateAllActorList()) {
    for (long i = 0; i < actors->GetCount(); ++i) {
      DEActor3D* actor = actors->GetAt(static_cast<int>(i));
      if (!actor || !actor->IsA(DESceneObject::kLight)) continue;
      auto* light = static_cast<DELight*>(actor);
      light->fCoefficientsOutOfDate = 1;
      ComputeIBLCoefficients(light, false);
    }
    delete actors;
  }
  if (xmlFolder) currentFront->SetWantXMLFilesOnly(xmlFolder.get());
}

void TDInterfaceImpl::PrepareDravoScene() {
  DEScene* engine = EngineScene();
  if (!engine || !engine->fMovie || !engine->fKesmire) return;
  DEKesmireInterface* front = engine->fKesmire;
  // The scene engine poses for a render from here on.
  gCustomRendered = 1;
  front->SetSDKTextureCallbacks(nullptr, nullptr, nullptr);
  ComputeImageLightCoefficients(engine);
  engine->InitKesmireInterface();
  if (fTextureLookup && fTextureLoad && fTextureUnload)
    front->SetSDKTextureCallbacks(fTextureLoad, fTextureLookup, fTextureUnload);
  front->SetRayTraceCallback(fRayTrace ? KesmireRayTraceProc : nullptr, fRayTrace ? this : nullptr);
  if (fUse != kWholeScene) {
    if (fUse == kNoScene)
      front->SetIlluminanceCallback(KesmireIlluminanceProc, this);
    else
      front->SetIlluminanceCallback(nullptr, nullptr);
  }
  DEKesmirePoseScene(engine);
}

int TDInterfaceImpl::KesmireBucketDrawProc(void* data) {
  auto* world = static_cast<TR_World*>(data);
  if (!world) return -1;
  auto* self = static_cast<TDInterfaceImpl*>(world->hostFuncs.drawBucketData);
  if (!self || !self->fBucketDraw) {
    printf("bucket\n");
    return 0;
  }
  TDBucketInfo info{};
  info.bucketSize = static_cast<int64_t>(world->bucketSize[0]);
  info.x = world->bucketX;
  info.y = world->bucketY;
  info.imageWidth = static_cast<int64_t>(world->frameBuffer.bounds.right - world->frameBuffer.bounds.left);
  info.imageHeight = static_cast<int64_t>(world->frameBuffer.bounds.bottom - world->frameBuffer.bounds.top);
  info.rowBytes = world->frameBuffer.rowBytes;
  info.pixels = world->frameBuffer.data;
  // The buckets finished so far, counted from 1, as the engine counts the
  // frame's progress: the world's own index is that of the bucket its thread
  // took last, counted from 0, and the threads finish theirs in any order.
  const TR_ThreadControl* control = TR_platform_threadControl(world);
  info.bucketIndex = control ? __atomic_load_n(&control->bucketsDelivered, __ATOMIC_RELAXED) : world->bucketIndex + 1;
  info.bucketCount = world->bucketsTotal;
  info.percentDone = world->percentDone;
  info.shadowRender = world->displayMode == 2 ? 1 : 0;
  return self->fBucketDraw(&info);
}

int TDInterfaceImpl::RenderFrame() {
  DEKesmireInterface* front = KesmireInterface();
  if (!front) return -1;
  front->SetBucketDrawCallback(KesmireBucketDrawProc, this);
  front->SetIlluminanceCallback(nullptr, nullptr);
  front->SetRefreshCallback(fRefresh);
  front->SetRefreshCallbackData(fRefreshData);
  front->SetErrorMessageCallback(fErrorMessage);
  front->SetMessageCallback(fMessage);
  front->SetCheckCancelCallback(fCheckCancel);
  front->SetShadowStatusCallback(fShadowStatus);
  front->SetRayTraceCallback(fRayTrace ? KesmireRayTraceProc : nullptr, fRayTrace ? this : nullptr);
  TR_World* world = front->World();
  if (fUse == kRenderDescription) {
    if (!world) return -3;
    // The bucket callback goes to the loaded world as well.
    world->hostFuncs.frontEnd = front;
    world->hostFuncs.drawBucket = DEKesmireInterface::EngineBucketDraw;
    world->hostFuncs.drawBucketData = this;
    // A frame the engine fails (a tile file it cannot write, a severe error
    // in a render thread) leaves its reason for the caller.
    world->hostFuncs.threadError = RecordRenderFailure;
    RecordRenderFailure("");
    const int ended = TR_RiFrameEnd(world);
    TR_RiWorldEnd(world);
    if (world->abortRender) {
      RecordOutOfMemory(world);
      return -2;
    }
    return ended == 0 ? 0 : -1;
  }
  DEScene* engine = EngineScene();
  DEKesmireOptions* options = front->KesmireOptionsPtr();
  const DEKesmireAutoData* preset = options->autoMode != 1 ? DEKesmireOptions::AutoData(options->autoValue) : nullptr;
  const bool rayTracing = preset ? preset->allowRayTracing : options->allowRayTracing;
  int result = 0;
  // A pre-pass's switch is put back however the pass ends: one that runs
  // out of memory throws, and the next frame would be described as that
  // pass.
  struct PrepassSwitch {
    DEKesmireInterface* front;
    void (DEKesmireInterface::*set)(bool);
    PrepassSwitch(DEKesmireInterface* f, void (DEKesmireInterface::*s)(bool)) : front(f), set(s) { (front->*set)(true); }
    ~PrepassSwitch() { (front->*set)(false); }
    PrepassSwitch(const PrepassSwitch&) = delete;
    PrepassSwitch& operator=(const PrepassSwitch&) = delete;
  };
  if (rayTracing && options->useGI && options->giMaxError > 0.0f) {
    PrepassSwitch pass(front, &DEKesmireInterface::SetIndirectLightPrepass);
    if (front->BeginRenderScene(engine, fWidth, fHeight) == 0) result |= front->RenderScene(engine, fWidth, fHeight, false);
  }
  if (options->subsurface) {
    PrepassSwitch pass(front, &DEKesmireInterface::SetSubsurfacePrepass);
    if (front->BeginRenderScene(engine, fWidth, fHeight) == 0) result |= front->RenderScene(engine, fWidth, fHeight, false);
  }
  // A description that could not be written (a depth map's too, which the
  // frame needs) fails the frame with the system's reason and the file.
  auto unwritten = [] {
    const std::string& failure = TR_XmlWriteFailure();
    if (!failure.empty()) RecordRenderFailure(failure.c_str());
    return !failure.empty();
  };
  if (front->BeginRenderScene(engine, fWidth, fHeight) != 0) {
    unwritten();
    return -1;
  }
  result |= front->RenderScene(engine, fWidth, fHeight, false);
  if (unwritten()) result = -1;
  world = front->World();
  if (world && world->abortRender) {
    RecordOutOfMemory(world);
    return -2;
  }
  return result == 0 ? 0 : -1;
}

std::string TDInterfaceImpl::RenderFailure() {
  std::lock_guard<std::mutex> lock(gFailureMutex);
  return gRenderFailure;
}

int TDInterfaceImpl::EndScene() {
  if (DEScene* engine = EngineScene()) {
    if (engine->fCurrentEnumerator == &fEnumerator) engine->fCurrentEnumerator = nullptr;
    if (!engine->fKesmire) return 0;
  }
  if (fUse == kWholeScene || fUse == kRenderDescription) return 0;
  if (DEKesmireInterface* front = KesmireInterface()) front->EndMinimalScene();
  return 0;
}

long TDInterfaceImpl::HandleEvent(DEScene* scene, long event) {
  DEScene* engine = EngineScene();
  (void)scene;
  if (!engine || !engine->fCurrentCamera) return 0;
  if (event == 1094 || event == 1117 || event == 1119) return 1;
  // The camera's view is drawn only where a display exists; the render
  // node has none.
  return 1;
}

void TDInterfaceImpl::CancelRendering() {
  if (DEKesmireInterface* front = KesmireInterface()) front->CancelRendering();
}

int TDInterfaceImpl::LoadFromXML(char* path, const char* tileFile) {
  if (!path) return 0;
  DEKesmireInterface* front = KesmireInterface();
  if (!front) return -1;
  TR_World* world = front->World() ? front->World() : front->InitWorld();
  if (!world) return -1;
  // A description may come from another machine: it reads only beside
  // itself, in the node's temporary folder and in the texture cache (the
  // "DravoTextureCache" of that folder, where the job's converted textures
  // are), and writes only in the temporary folder.
  const std::string temp = DvrUniverse::DravoTempPath();
  const std::string folder = FolderOf(path);
  const std::string cache = DETextureCache::CacheFolder().GetFullPath();
  std::string error;
  if (TR_XmlLoadRenderState(world, path, temp.c_str(), {folder, temp, cache}, &error) != 0) {
    fprintf(stderr, "TDRender: the render description %s is refused: %s\n", path, error.c_str());
    return -1;
  }
  const bool shadow = world->displayMode == 2;
  if (!KeepInFolder(world->irradianceCacheFile, sizeof world->irradianceCacheFile, temp) ||
      !KeepInFolder(world->pointCloudFile, sizeof world->pointCloudFile, temp) ||
      !KeepInFolder(world->displayName, sizeof world->displayName, temp)) {
    fprintf(stderr, "TDRender: the render description %s is refused: the temporary folder %s is too long for the "
            "paths of the files the render writes\n", path, temp.c_str());
    return -1;
  }
  // The files go into the temporary folder under their own names, whatever
  // folder inside it the description gave: what already holds such a name
  // there must not be a link, which would lead the write out of it.
  const std::pair<const char*, const char*> written[] = {{world->irradianceCacheFile, "irradianceCacheFile"},
                                                         {world->pointCloudFile, "pointCloudFile"},
                                                         {world->displayName, "displayName"}};
  for (const auto& file : written) {
    struct stat info;
    if (!file.first[0] || lstat(file.first, &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    fprintf(stderr, "TDRender: the render description %s is refused: \"%s\" names a file outside the folder a render "
            "may write in\n", path, file.second);
    return -1;
  }
  if (tileFile && !shadow) TR_RiDisplay(world, tileFile, "OpenEXR", "rgba", nullptr);
  return 0;
}

int TDInterfaceImpl::GetWidth() {
  DEKesmireInterface* front = KesmireInterface();
  TR_World* world = front ? front->World() : nullptr;
  if (!world || !world->camera) return 0;
  return static_cast<int>(world->camera->rasterResolution[0]);
}

int TDInterfaceImpl::GetHeight() {
  DEKesmireInterface* front = KesmireInterface();
  TR_World* world = front ? front->World() : nullptr;
  if (!world || !world->camera) return 0;
  return static_cast<int>(world->camera->rasterResolution[1]);
}

float TDInterfaceImpl::GetGamma() {
  DEKesmireInterface* front = KesmireInterface();
  TR_World* world = front ? front->World() : nullptr;
  return world ? world->gamma : 1.0f;
}

bool TDInterfaceImpl::IsShadowRender() {
  DEKesmireInterface* front = KesmireInterface();
  TR_World* world = front ? front->World() : nullptr;
  return world && world->displayMode == 2;
}

int TDInterfaceImpl::WriteXMLToFolder(const char* folder) {
  DEKesmireInterface* front = KesmireInterface();
  if (!front) return -1;
  if (!folder) {
    front->SetWantXMLFilesOnly(nullptr);
    return 0;
  }
  BPath path(folder, BPath::kPosixPath, nullptr);
  front->SetWantXMLFilesOnly(&path);
  return 0;
}

// ---- shading-point access ----------------------------------------------------------

TR_Globals& TDInterfaceImpl::Target() {
  DEKesmireInterface* front = KesmireInterface();
  TR_World* world = front ? front->World() : nullptr;
  return world ? world->globals : fFallback;
}

void TDInterfaceImpl::GetP(TDPoint3& p) {
  const TR_Globals& g = Target();
  p = TDPoint3{g.P[0], g.P[1], g.P[2]};
}

void TDInterfaceImpl::GetN(TDPoint3& n) {
  const TR_Globals& g = Target();
  n = TDPoint3{g.N[0], g.N[1], g.N[2]};
}

void TDInterfaceImpl::SetToonID(int id) {
  // The engine keeps the toon id in the scalar extra output as the bits of
  // a 32-bit integer, as the surface node writes it and the outline pass
  // reads it back; a float of the same value would read as another id.
  const int32_t toon = static_cast<int32_t>(id);
  memcpy(&Target().extraScalar, &toon, sizeof(toon));
}

void TDInterfaceImpl::SetMaterial(const DvrMaterial* material, bool update) {
  DEKesmireInterface* front = KesmireInterface();
  if (!front) return;
  fMaterial = material;
  if (update && material) front->UpdateMaterial(material->Material(), true, nullptr);
}

void TDInterfaceImpl::UpdateMaterial(const DvrMaterial* material) {
  DEKesmireInterface* front = KesmireInterface();
  if (!front || !material || !material->Material()) return;
  front->UpdateMaterial(material->Material(), true, nullptr);
}

namespace {

// The node a material's render shader tree is shaded from: the root slot
// its first layer chose when that layer made the tree, else the first node,
// as the engine starts a surface whose root slot it cannot use. Null for a
// material without a render tree.
SMP_node* OutputNode(const DvrMaterial* material) {
  TR_shaderTree_* tree = material->OutputShaderTree();
  if (!tree || !tree->nodes || tree->numNodes <= 0) return nullptr;
  int slot = 0;
  MEMaterial* engine = material->Material();
  auto* layer = engine ? static_cast<DEKesmireShaderTree*>(engine->KesmireShaderTree(0)) : nullptr;
  if (layer && layer->RenderTree() == tree && layer->RootSlot() > 0 && layer->RootSlot() < tree->numNodes)
    slot = layer->RootSlot();
  return &tree->nodes[slot];
}

}  // namespace

int TDInterfaceImpl::BeginComputing(TR_World*& world, SMP_node*& root) {
  DEKesmireInterface* front = KesmireInterface();
  if (!front || !fMaterial) return -1;
  front->SetRayTraceCallback(fRayTrace ? KesmireRayTraceProc : nullptr, fRayTrace ? this : nullptr);
  if (fUse == kNoScene)
    front->SetIlluminanceCallback(KesmireIlluminanceProc, this);
  else
    front->SetIlluminanceCallback(nullptr, nullptr);
  world = front->World();
  if (!world) return -3;
  // A material whose tree was never built has nothing to shade with: that
  // is no current material to shade, not a point to read through null.
  root = OutputNode(fMaterial);
  return root ? 0 : -1;
}

int TDInterfaceImpl::ComputeMovedP(TDPoint3& p, int kind) {
  GetP(p);
  TR_World* world = nullptr;
  SMP_node* root = nullptr;
  if (const int begun = BeginComputing(world, root)) return begun;
  TR_Globals& g = world->globals;
  float saved[3];
  memcpy(saved, g.P, sizeof(saved));
  world->shadingMode = kind;
  world->nodeCacheOn = 1;
  SMP_clearNodeCache(world, root, 0);
  SMP_shadernode_object(world, root, &g, 0);
  world->nodeCacheOn = 0;
  p = TDPoint3{g.P[0], g.P[1], g.P[2]};
  memcpy(g.P, saved, sizeof(saved));
  return 0;
}

int TDInterfaceImpl::ComputeShading(TDColor3& colour, TDColor3& opacity) {
  colour = TDColor3{0, 0, 0};
  opacity = TDColor3{1, 1, 1};
  TR_World* world = nullptr;
  SMP_node* root = nullptr;
  if (const int begun = BeginComputing(world, root)) return begun;
  TR_Globals& g = world->globals;
  const double d[3] = {double(g.P[0]) - g.E[0], double(g.P[1]) - g.E[1], double(g.P[2]) - g.E[2]};
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // An eye at the point itself gives no direction: I stays zero.
  for (int k = 0; k < 3; ++k) g.I[k] = length > 0 ? float(d[k] / length) : 0.0f;
  for (int k = 0; k < 3; ++k) {
    g.Cs[k] = 0.0f;
    g.Os[k] = 1.0f;
    g.Oi[k] = 1.0f;
  }
  world->shadingMode = 0;
  world->fullShading = 1;
  world->nodeCacheOn = 1;
  SMP_clearNodeCache(world, root, 0);
  if (root->evaluator) root->evaluator(world, root, &g, 0);
  world->nodeCacheOn = 0;
  colour = TDColor3{g.Ci[0], g.Ci[1], g.Ci[2]};
  opacity = TDColor3{g.Oi[0], g.Oi[1], g.Oi[2]};
  return 0;
}

int TDInterfaceImpl::ComputeBumpedNormal(TDPoint3& n) {
  TR_World* world = nullptr;
  SMP_node* root = nullptr;
  if (const int begun = BeginComputing(world, root)) return begun;
  TR_Globals& g = world->globals;
  float saved[3];
  memcpy(saved, g.N, sizeof(saved));
  TR_point3f bumped = calculatenormal(world, root, &g, TR_point3f{g.P[0], g.P[1], g.P[2]});
  // A result facing away from N by more than the limit is the same surface
  // seen from its other side.
  if (g.N[0] * bumped.x + g.N[1] * bumped.y + g.N[2] * bumped.z < -0.5f)
    bumped = TR_point3f{-bumped.x, -bumped.y, -bumped.z};
  n = TDPoint3{bumped.x, bumped.y, bumped.z};
  memcpy(g.N, saved, sizeof(saved));
  return 0;
}

void TDInterfaceImpl::AddIlluminanceCallback(IlluminanceProc callback, void* data) {
  fBlocks.emplace_back(new TDIllumCallbackBlock{callback, data});
}

unsigned long long TDInterfaceImpl::NewSerial() {
  static std::atomic<unsigned long long> next{0};
  return ++next;
}

int& TDInterfaceImpl::BlockIndex() {
  // Render threads shade at the same time: each walks the blocks with an
  // index of its own, one for every interface it shades for, so that a
  // thread shading for two interfaces in turn keeps its place in both.
  thread_local std::unordered_map<unsigned long long, int> indices;
  return indices[fSerial];
}

void TDInterfaceImpl::CallCurrentIllumBlock() {
  const int index = BlockIndex();
  if (index >= 0 && index < NumIllumBlocks() && fBlocks[static_cast<size_t>(index)]->callback)
    fBlocks[static_cast<size_t>(index)]->callback(this, fBlocks[static_cast<size_t>(index)]->data);
}

bool TDInterfaceImpl::NextIllumBlock() {
  int& index = BlockIndex();
  ++index;
  if (index <= NumIllumBlocks()) return true;
  index = 0;
  return false;
}

bool TDInterfaceImpl::KesmireIlluminanceProc(void* data, TR_Globals*, const TR_point3f*, TR_point3f, float) {
  auto* self = static_cast<TDInterfaceImpl*>(data);
  if (!self) return false;
  self->CallCurrentIllumBlock();
  int& index = self->BlockIndex();
  ++index;
  if (index > self->NumIllumBlocks()) {
    index = 0;
    return false;
  }
  return true;
}

bool TDInterfaceImpl::KesmireRayTraceProc(void*, int kind, TR_point3* p1, TR_point3* p2, TR_point3* p3,
                                          TR_rgbColor* c1, TR_rgbColor* c2, void* data) {
  auto* self = static_cast<TDInterfaceImpl*>(data);
  if (!self || !self->fRayTrace || !p1 || !p2 || !p3 || !c1 || !c2) return false;
  // Points and colours are three floats in both forms.
  return self->fRayTrace(self, kind, *reinterpret_cast<TDPoint3*>(p1), *reinterpret_cast<TDPoint3*>(p2),
                         *reinterpret_cast<TDPoint3*>(p3), *reinterpret_cast<TDColor3*>(c1),
                         *reinterpret_cast<TDColor3*>(c2), self->fRayTraceData);
}

TDRayTraceHelper::TDRayTraceHelper(TDInterface* iface, bool opacityOnly, bool saveGlobals) {
  auto* impl = dynamic_cast<TDInterfaceImpl*>(iface);
  DEKesmireInterface* front = impl ? impl->KesmireInterface() : nullptr;
  TR_World* world = front ? front->World() : nullptr;
  if (!world) return;
  fSaved = new Saved{nullptr, world->currentAttribute, world->nodeCacheOn, world->shadingMode, world};
  if (saveGlobals) {
    fSaved->globals = static_cast<TR_Globals*>(TR_platform_malloc(world, sizeof(TR_Globals)));
    if (fSaved->globals) *fSaved->globals = world->globals;
  }
  world->nodeCacheOn = 0;
  // Opacity-only evaluations shade as the opacity of a ray hit.
  world->shadingMode = opacityOnly ? 3 : 0;
  world->fullShading = 1;
}

TDRayTraceHelper::~TDRayTraceHelper() {
  if (!fSaved) return;
  TR_World* world = fSaved->world;
  if (fSaved->globals) {
    world->globals = *fSaved->globals;
    world->currentAttribute = fSaved->attribute;
    TR_platform_free(world, fSaved->globals);
  }
  world->nodeCacheOn = fSaved->nodeCache;
  world->shadingMode = fSaved->shadingMode;
  delete fSaved;
  fSaved = nullptr;
}
