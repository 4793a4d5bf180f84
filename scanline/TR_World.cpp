/*
 * Builds, resets and tears down the render context, and holds the token, error and attribute-block
 * calls that act on it. Beginning a render makes or reuses a main world, then resets its host
 * slots, lights, options, objects, textures and tokens in that order; ending it flushes textures
 * and deletes the world. A clone copies the parent's plain data, shares its scene pointers and
 * builds its own bucket buffers, so ownership at destruction hangs on the thread index. Error
 * reports go into a ring of recent codes, and a severe one sets the abort flag that callers poll.
 * Attribute blocks form a chain of records linked by parent index.
 */
#include "TR_World.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BMutex.h"
#include "EFITextureCache.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ray.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"
#include "TR_Shading.h"
#include "TR_Stores.h"
#include "TR_Xml.h"

// One pair of tables serves the whole process rather than each world, so a parameter list
// collected into them lasts only until the next one is collected, and two threads must not fill
// them at once.
char const* TR_tokens[TR_MAX_TOKENS];
void* TR_parms[TR_MAX_TOKENS];

namespace {

// Bytes per pixel of each extra output slot's bucket buffer.
int extraOutputPixelBytes(int slot) {
  // For a bucket of 32 by 32 pixels (1024 in all), slots 0 and 2 take 4096 bytes, slot 4 takes
  // 8192 and the other slots 12288.
  if (slot == 0 || slot == 2) return 4;
  if (slot == 4) return 8;
  return 12;
}

// Both sample matrices are filled although samples says 1, so the second holds a valid matrix if a
// motion sample is added later.
void setIdentityTransform(TR_Transform& transform) {
  transform.samples = 1;
  TR_matrix_build4x4IdentityMatrix(&transform.mat[0][0][0]);
  TR_matrix_build4x4IdentityMatrix(&transform.mat[1][0][0]);
}

// Frees the light array and what each light owns, but keeps the TR_Lights record itself so that
// the list can be filled again. It reaches shadow maps through the texture table, so it has to run
// before that table is zeroed; TR_RiBegin resets lights before textures for this reason.
void freeLightList(TR_World* world) {
  if (!world->lights) return;
  for (int i = 0; i < world->lights->count; ++i) {
    TR_Light& light = world->lights->lights[i];
    if (light.shadowmap >= 0) {
      // An index at or past textureCount, or one whose slot is already empty, has nothing to
      // release and is just reset to -1.
      if (light.shadowmap < world->textureCount && world->textures[light.shadowmap]) {
        TR_pixMap_destroyPixMap(world->textures[light.shadowmap]);
        free(world->textures[light.shadowmap]);
        // Emptying the slot keeps a later flush of the texture table from releasing the same map a
        // second time.
        world->textures[light.shadowmap] = nullptr;
      }
      light.shadowmap = -1;
    }
    if (light.shader.nodes) SMP_disposeShader2(&light.shader);
  }
  TR_platform_free(world, world->lights->lights);
  world->lights->lights = nullptr;
  world->lights->count = 0;
}

}  // namespace

// ---- Construction ----

TR_World::TR_World() {
  // Only the plain-data base is zeroed, which leaves the virtual table pointer of TR_World intact.
  // It must come first, since it would wipe the pointers assigned below.
  memset(static_cast<TR_WorldData*>(this), 0, sizeof(TR_WorldData));
  camera = static_cast<TR_Camera*>(calloc(1, sizeof(TR_Camera)));
  lights = static_cast<TR_Lights*>(calloc(1, sizeof(TR_Lights)));
  // These allocations do not throw: one that fails leaves its field null, which is why the code
  // here tests objects, attributes and camera before use.
  objects = new (std::nothrow) TR_ObjectStore;
  if (objects) {
    objects->array.SetWorld(this);
    objects->lock = new (std::nothrow) BMutex;
    // The array borrows the store's lock; the store's field is the one the destructor frees it
    // through.
    objects->array.lock = objects->lock;
  }
  attributes = new (std::nothrow) TR_AttributeStore;
  if (attributes) {
    attributes->array.world = this;
    attributes->world = this;
  }
  rayCache = new (std::nothrow) TRAX_Cache(1000);
  frameLock = new (std::nothrow) BMutex;
  randomTable = new (std::nothrow) TR_RandomLUT;
}

// Builds the clone and its thread state in one step, on the calling thread. With a null parent the
// result is a zero-filled world that carries only its index.
TR_World::TR_World(TR_World* parent, int const& index) : TR_World(parent, index, DeferThreadState{}) {
  if (parent) MakeThreadState(parent);
}

TR_World::TR_World(TR_World* parent, int const& index, DeferThreadState) {
  memset(static_cast<TR_WorldData*>(this), 0, sizeof(TR_WorldData));
  if (!parent) {
    threadIndex = index;
    return;
  }
  // Options, camera pointer, settings, globals, frame buffer record, texture
  // table, host slots and ray-tracing fields come from the parent; the
  // shared scene records keep the parent's pointers.
  static_cast<TR_WorldData&>(*this) = static_cast<TR_WorldData const&>(*parent);
  // The copy brought the parent's counters along; clearing them leaves the clone counting only its
  // own work.
  memset(&renderStatistics, 0, sizeof(renderStatistics));
  xmlTree = nullptr;
  // A clone needs an index above 0. The destructor takes 0 or less to mean the main world and
  // would free the scene records the clone merely shares.
  threadIndex = index;

  // What each render thread owns is built fresh.
  aBuf = nullptr;
  // After the copy these pointers still name the parent's buffers. Left so, the clone's
  // ReleaseThreadState or destructor would free memory the parent is using, so any new per-thread
  // pointer in TR_WorldData must be nulled here too.
  hzb = nullptr;
  textureCache = nullptr;
  floatBucketBuffer = nullptr;
  rayCache = nullptr;
  lightCache = nullptr;
  filterTable = nullptr;
  perFrameLock = nullptr;
  scratchGrid = nullptr;
  for (auto& output : extraOutputs) output.buffer = nullptr;
}

// The parent serves as a template: apart from the A-buffer, which is tried in any case, a buffer
// is made only if the parent has one of that kind. Sizes come from this world's own copied
// settings, so those must be final before the call.
bool TR_World::MakeThreadState(TR_World const* parent) {
  if (!parent) return true;
  // A sampling rate that is unset or negative counts as one sample per pixel, which keeps the
  // buffer sizes from collapsing to zero.
  const float sx = samplingRate[0] > 0 ? samplingRate[0] : 1.0f;
  const float sy = samplingRate[1] > 0 ? samplingRate[1] : 1.0f;
  // The buffer covers the bucket plus a filter margin on both sides, in samples. With the default
  // bucket of 32, filter width 2 and rate 3 that is (32 + 4) * 3 = 108 samples; for bucketX 0 the
  // left edge is (0 - 2) * 3 = -6 and the right edge 102.
  const int width = int((bucketSize[0] + 2.0f * filterWidth[0]) * sx);
  const int height = int((bucketSize[1] + 2.0f * filterWidth[1]) * sy);
  const int left = int((float(bucketX) - filterWidth[0]) * sx);
  const int top = int((float(bucketY) - filterWidth[1]) * sy);
  aBuf = static_cast<aBuffer*>(calloc(1, sizeof(aBuffer)));
  // Success is judged below by the cells pointer: missing cells count as a failure only when the
  // area is not empty.
  if (aBuf) aB_initABuffer(aBuf, left, top, left + width, top + height, 0, this);
  // The buffers a bucket is drawn through and handed over in: without one,
  // each bucket this thread took would come out empty (the background, or
  // no float picture or side outputs) with nothing failed. The Z-buffer and
  // the ray and light caches only speed the render up.
  bool whole = !parent->aBuf || (aBuf && (aBuf->cells || width <= 0 || height <= 0));

  // A negative bucket size is taken as 0 before the conversion to size_t, where it could not be
  // represented. With no pixels, the side output and float buffers are skipped without counting as
  // a failure.
  const size_t bucketPixels = size_t(bucketSize[0] > 0 ? bucketSize[0] : 0) * size_t(bucketSize[1] > 0 ? bucketSize[1] : 0);
  for (int slot = 0; slot < TR_EXTRA_OUTPUTS; ++slot) {
    if (parent->extraOutputs[slot].buffer && bucketPixels) {
      extraOutputs[slot].buffer = calloc(bucketPixels, size_t(extraOutputPixelBytes(slot)));
      if (!extraOutputs[slot].buffer) whole = false;
    }
  }
  if (parent->hzb) {
    hzb = new (std::nothrow) TR_HierarchicalZBuffer;
    // A nonzero result means the Z-buffer could not be set up; it is dropped and the thread
    // renders without it, leaving the return value untouched.
    if (hzb && hzb->Init(width, height) != 0) {
      delete hzb;
      hzb = nullptr;
    }
  }
  if (parent->textureCache) {
    try {
      textureCache = new EFITextureCache(parent->textureCache->Budget());
    } catch (...) {
      // Its textures would not be looked up at all.
      textureCache = nullptr;
      whole = false;
    }
  }
  if (parent->floatBucketBuffer && bucketPixels) {
    // Sixteen bytes are four floats a pixel, so a 32 by 32 bucket takes 16384 bytes.
    floatBucketBuffer = static_cast<float*>(calloc(bucketPixels, 16));
    if (!floatBucketBuffer) whole = false;
  }
  if (parent->rayCache) rayCache = new (std::nothrow) TRAX_Cache(1000);
  if (parent->lightCache) lightCache = new (std::nothrow) TR_LCache(lights ? lights->count : 0);
  return whole;
}

// Each pointer is nulled once freed, so the call can be repeated: a render thread may release its
// state early and the destructor then finds nothing left to do.
void TR_World::ReleaseThreadState() {
  if (textureCache) {
    // The count lives in the cache, so it has to be read before the cache is deleted.
    renderStatistics.textureLookups += textureCache->Lookups();
    delete textureCache;
    textureCache = nullptr;
  }
  if (aBuf) {
    aB_disposeABuffer(aBuf);
    free(aBuf);
    aBuf = nullptr;
  }
  delete hzb;
  hzb = nullptr;
  free(scratchGrid);
  scratchGrid = nullptr;
  free(filterTable);
  filterTable = nullptr;
  free(floatBucketBuffer);
  floatBucketBuffer = nullptr;
  for (auto& output : extraOutputs) {
    free(output.buffer);
    output.buffer = nullptr;
  }
}

TR_World::~TR_World() {
  delete rayCache;
  rayCache = nullptr;
  // Reports made after this point must not reach a dead world; with the pointer cleared, printText
  // falls back to standard output.
  if (TR_platform_getWorldPtr() == this) TR_platform_setWorldPtr(nullptr);
  if (threadIndex <= 0) {
    // The main world owns the scene records its clones share.
    if (lights) {
      freeLightList(this);
      free(lights);
    }
    free(camera);
    TR_TRAX_clearAccelerator(this);
    TR_TRAX_clearTriangles(this);
    if (objects) {
      TR_objects_freeAll(this);
      // The lock pointer is saved first because it is stored in the object being deleted, and the
      // lock goes last because the store's array still refers to it.
      BMutex* lock = objects->lock;
      delete objects;
      delete lock;
    }
    if (attributes) {
      // Only records that own their trees free them; copies point at them.
      for (int i = 0; i < attributes->count; ++i) {
        TR_Attribute* record = attributes->array[i];
        if (record->surface.ownsNodes) SMP_disposeShader2(&record->surface);
      }
      delete attributes;
    }
    SMP_disposeShader2(&imager);
    SMP_disposeShader2(&backGround);
    SMP_disposeShader2(&atmosphere);
    SMP_freeShaderComponents(this);
    // The picture buffer a world beginning makes is given back by the
    // frame's end; a world ended without one (a render state loaded and
    // then abandoned) still holds it.
    TR_pixMap_destroyPixMap(&rayTracePixMap);
    if (aBuf) {
      aB_disposeABuffer(aBuf);
      free(aBuf);
      // Nulling the pointer matters here, since ReleaseThreadState below runs for the main world
      // as well and would free the A-buffer again.
      aBuf = nullptr;
    }
    delete frameLock;
    delete perFrameLock;
    delete randomTable;
    TR_noise_destroyLensPoints(this);
    TR_noise_destroyMotionNumbers(this);
  }
  // What each world makes for its own buckets (a clone also makes its own
  // filter table when it first resolves a bucket).
  ReleaseThreadState();
  delete lightCache;
}

// ---- Begin and end ----

void TR_RiBegin(TR_World** worldOut, TR_HostFuncs* host) {
  TR_platform_init();
  // A world passed in is reused and reset; a new one is made only when worldOut or the pointer it
  // holds is null, and is handed back through worldOut if there is one.
  TR_World* world = worldOut ? *worldOut : nullptr;
  if (!world) {
    world = new (std::nothrow) TR_World;
    if (worldOut) *worldOut = world;
  }
  if (!world) {
    TR_RiErrorPrint(nullptr, 1, 3, "RiBegin failed!");
    return;
  }
  TR_platform_setWorldPtr(world);

  SMP_freeShaderComponents(world);
  // Cleared before TR_RiInitOptions runs, because in preview mode that function leaves the
  // display, sampling and bucket settings as they were.
  world->previewMode = 0;
  world->keepTextures = 0;
  world->sides = 1;
  world->beginTime = time(nullptr);

  TR_RiInitHostFunctions(world);
  // The slots were zeroed just above, so a function the host leaves null stays null here. The data
  // pointers are taken over even when their function is missing.
  if (host) {
    TR_HostFuncs& slots = world->hostFuncs;
    if (host->drawBucket) slots.drawBucket = host->drawBucket;
    slots.drawBucketData = host->drawBucketData;
    if (host->loadTexture) slots.loadTexture = host->loadTexture;
    if (host->print) slots.print = host->print;
    if (host->threadError) slots.threadError = host->threadError;
    if (host->parseProgress) slots.parseProgress = host->parseProgress;
    if (host->loadShaderComponents) slots.loadShaderComponents = host->loadShaderComponents;
    if (host->frontEnd) slots.frontEnd = host->frontEnd;
    if (host->checkCancel) slots.checkCancel = host->checkCancel;
    if (host->illuminance) slots.illuminance = host->illuminance;
    slots.illuminanceData = host->illuminanceData;
    if (host->rayTrace) slots.rayTrace = host->rayTrace;
    slots.rayTraceData = host->rayTraceData;
  }

  if (world->hostFuncs.loadShaderComponents)
    world->hostFuncs.loadShaderComponents(world);
  else
    SMP_loadShaderComponents(world);

  world->frameBuffer.data = nullptr;
  world->frameBuffer.extra = nullptr;
  // The order counts: releasing the lights looks up their shadow maps in the texture table, which
  // TR_RiInitTextures then wipes.
  TR_RiInitLights(world);
  TR_RiInitOptions(world, 0);
  TR_RiInitObjects(world);
  TR_RiInitTextures(world);
  TR_RiInitTokens(world);
}

// The world is deleted here, so the caller's pointer is dead afterwards. Textures are flushed
// first, while the table that names them still exists, unless keepTextures asks for them to stay.
void TR_RiEnd(TR_World* world) {
  if (!world) return;
  TR_XmlAbandonObjectsStream(world);
  if (!world->keepTextures) TR_pixMap_flushTextures(world);
  world->endTime = time(nullptr);
  SMP_freeShaderComponents(world);
  delete world;
  TR_platform_setWorldPtr(nullptr);
}

// A missing world counts as one that cannot go on, so callers need no null test of their own.
int TR_RiCantContinue(TR_World* world) {
  if (!world) return 1;
  return (world->cannotContinue || world->abortRender) ? 1 : 0;
}

// ---- Initialisation ----

void TR_RiInitOptions(TR_World* world, int frameNumber) {
  if (!world) return;
  TR_World& w = *world;
  w.apiVersion = 3.03f;
  w.eyeSplit = 10.0f;
  w.gridSize = 256;
  w.editMode = 0;
  w.rayAccelerator = 2;
  w.frameNumber = frameNumber;
  w.abortRender = w.cannotContinue = 0;
  w.worldFailure[0] = 0;
  w.maxRayDepth = 4;
  w.superSampleRays = 1;
  w.fullShading = 1;  // cleared only while sample rays of gathered light are shaded
  w.allowDisplacement = 1;
  w.addOutlines = 0;
  w.shadowOnlyRender = w.giOnlyRender = 0;
  // A cancel from another thread may clear the flag at any moment.
  TR_setRenderingActive(world, false);
  w.bucketIndex = w.bucketPassCount = w.bucketX = w.bucketY = 0;
  // The frame driver switches view culling on once rendering starts; the
  // next frame's objects are given with it off again, so those outside the
  // view stay in its ray-traced scene (shadows, reflections, indirect
  // light and occlusion) as the first frame's did.
  w.frustumCulling = 0;
  w.currentAttribute = 0;
  w.viewTarget[0] = w.viewTarget[1] = w.viewTarget[2] = 0.0f;
  w.motionSamples = 1;
  w.motionSampleIndex = 0;
  w.objectGrowthStep = 32768;
  w.frameDriven = 1;
  free(w.filterTable);
  // Left null so that a table computed for the earlier filter is not applied with the filter and
  // widths reset below.
  w.filterTable = nullptr;
  w.previewShadingRate = 1.0f;
  w.maxAOError = 0.0f;
  w.giSamples = w.giMaxDepth = 0;
  w.giStrength = 0.0f;
  w.maxError = 0.8f;
  w.minIrradianceSampleSize = 1.5f;
  w.maxIrradianceSampleSize = 15.0f;
  w.isPrepass = 0;
  w.irradianceCacheFile[0] = 0;
  w.occlusionCulling = 1;
  w.numThreads = 1;
  w.floatOutput = 0;
  w.gain = w.gamma = 1.0f;
  w.colorQuantizer = TR_Quantizer{255, 0, 255, 0.0f};
  w.depthQuantizer = TR_Quantizer{0, 0, 0, 0.0f};
  w.toneMapper = 0;
  w.toneGain = w.toneExposure = 0.0f;
  if (!w.previewMode) w.previewSurface = nullptr;
  // Trees of an earlier description are released, not just forgotten.
  SMP_disposeShader2(&w.imager);
  SMP_disposeShader2(&w.backGround);
  SMP_disposeShader2(&w.atmosphere);
  w.bucketSize[0] = w.bucketSize[1] = 32.0f;
  w.filter = 5;
  w.filterWidth[0] = w.filterWidth[1] = 2.0f;
  snprintf(w.displayName, sizeof(w.displayName), "%s", "Untitled");
  w.hider = 0;
  w.progressive = 0;
  w.errorIndex = 0;

  // A preview keeps the display, sampling rate, bucket counts and resolution it was given; the
  // settings outside this block are reset in either case.
  if (!w.previewMode) {
    w.displayType = 1;
    w.displayMode = 1;
    w.samplingRate[0] = w.samplingRate[1] = 3.0f;
    // Both values follow from the rate of 3: samples lie a third of a pixel apart, and the first
    // sits half a step in, giving offsets of about 0.166, 0.499 and 0.832.
    w.samplingRateStep[0] = w.samplingRateStep[1] = 0.333f;
    w.samplingRateInset[0] = w.samplingRateInset[1] = 0.166f;
    // With 32-pixel buckets this grid covers the 320 by 240 raster bounds set below: 320 / 32 = 10
    // across, and 240 / 32 = 7.5, rounded up to 8 down.
    w.bucketsAcross = 10;
    w.bucketsDown = 8;
    w.bucketsTotal = 80;
    if (w.camera) {
      w.camera->rasterResolution[0] = 640.0f;
      w.camera->rasterResolution[1] = 480.0f;
    }
  }
  TR_Camera* camera = w.camera;
  if (!camera) return;
  camera->pixelAspectRatio = 1.0f;
  // The whole image unless a crop window is given.
  camera->cropWindow = TR_Rect{0.0f, 0.0f, 1.0f, 1.0f};
  camera->frameAspectRatio = 1.3333f;
  camera->screenWindow = TR_ScreenWindow{-1.0f, -0.666f, 1.0f, 0.666f};
  camera->projection = 1;
  for (TR_Transform* t : {&camera->worldToCamera, &camera->cameraToWorld, &camera->cameraToScreen,
                          &camera->screenToCamera, &camera->worldToScreen, &camera->screenToWorld}) {
    t->samples = 1;
    TR_matrix_build4x4IdentityMatrix(&t->mat[0][0][0]);
  }
  camera->nearClipping = 1.0f;
  camera->farClipping = 100000.0f;
  camera->fStop = 100000.0f;
  camera->focalLength = 1.0f;
  camera->focalDistance = 1.0f;
  camera->shutterOpen = 0.0f;
  camera->shutterClose = 1.0f;
  camera->fov = 60.0f;
  camera->rasterBounds = TR_Rect{0.0f, 0.0f, 320.0f, 240.0f};
  // The scale is half the raster height of 240, and the two offsets are the middle of the 320 by
  // 240 bounds.
  camera->rasterScale = 120.0f;
  camera->xOffset = 160.0f;
  camera->yOffset = 120.0f;
}

void TR_RiInitAttributes(TR_World* world) {
  if (!world || !world->attributes) return;
  if (!world->previewMode) {
    // Maps still in the table are released rather than forgotten.
    TR_pixMap_flushTextures(world);
    world->textureCache = nullptr;
  }
  world->newAttributePending = 0;
  // Record 0 is the root that all blocks descend from. It is created only when the store is empty,
  // and if that fails there is nothing to initialise.
  if (world->attributes->count == 0 && TR_objects_newAttribute(world, -1, nullptr) < 0) return;
  TR_Attribute& root = *world->attributes->array[0];
  if (root.surface.ownsNodes) SMP_disposeShader2(&root.surface);
  root.surface.nodes = nullptr;
  root.surface.numNodes = 0;
  // The root owns whatever shader tree is attached to it next, so the destructor will free that
  // tree through this record.
  root.surface.ownsNodes = 1;
  root.shadingRate = root.originalShadingRate = world->previewMode ? world->previewShadingRate : 1.0f;
  root.motionFactor = 1.0f;
  root.flags = TR_ATTR_INITIAL_FLAGS;
  root.shadingInterpolation = 2;
  for (TR_Transform* t : {&root.objectToWorld, &root.worldToObject, &root.objectToCamera, &root.cameraToObject,
                          &root.objectToScreen, &root.screenToObject})
    setIdentityTransform(*t);
  root.gridFlags = 1;
  root.uBasis = root.vBasis = 4;
  memcpy(root.cbMat_u, TR_BasisMatrix_BSpline, sizeof(root.cbMat_u));
  memcpy(root.cbMat_v, TR_BasisMatrix_BSpline, sizeof(root.cbMat_v));
  // A B-spline curve advances one control point per segment, so the step has to change together
  // with the basis matrices above.
  root.uStep = root.vStep = 1;
  root.displacementBounds = world->previewMode ? world->previewDisplacementBound : 0.0f;
  root.orientation = 0;
  // The root is its own parent, so an attribute end without a matching begin leaves the current
  // record at 0 instead of running off the chain.
  root.parent = 0;
}

void TR_RiInitLights(TR_World* world) {
  if (!world) return;
  freeLightList(world);
  // The cache is sized by the number of lights when a clone makes it, so it cannot outlive the
  // list it was made for.
  delete world->lightCache;
  world->lightCache = nullptr;
}

void TR_RiInitObjects(TR_World* world) {
  if (!world) return;
  // Objects of an earlier description are released with their data.
  TR_objects_freeAll(world);
}

void TR_RiInitTextures(TR_World* world) {
  if (!world) return;
  // The flush must come before the memsets, which would otherwise lose the only pointers to the
  // loaded maps and their paths.
  TR_pixMap_flushTextures(world);
  memset(world->textures, 0, sizeof(world->textures));
  memset(world->texturePaths, 0, sizeof(world->texturePaths));
  world->textureCache = nullptr;
}

void TR_RiInitHostFunctions(TR_World* world) {
  if (!world) return;
  // The frame-rate callback is the one slot that survives the reset; it is saved here and put back
  // after the fill.
  const TR_framesPerSecondFunc framesPerSecond = world->hostFuncs.movieFramesPerSecond;
  memset(&world->hostFuncs, 0, sizeof(world->hostFuncs));
  world->hostFuncs.movieFramesPerSecond = framesPerSecond;
  world->mipCacheFile = nullptr;
  world->mipCacheData = nullptr;
}

void TR_RiInitTokens(TR_World* world) {
  if (!world) return;
  // Restarting the count discards declarations made by the caller too, so custom tokens have to be
  // declared again after every begin.
  world->tokenCount = 0;
  struct Group {
    char const* type;
    std::initializer_list<char const*> names;
  };
  const Group groups[] = {
      {"uniform string",
       {"framebuffer", "file", "rgb", "rgba", "rgbz", "rgbaz", "a", "z", "az", "perspective", "orthographic", "hidden",
        "paint", "raytrace", "constant", "smooth", "origin"}},
      {"uniform float", {"flatness", "motionfactor", "trimdeviation", "fov"}},
      {"uniform string", {"ambientlight", "pointlight", "distantlight", "spotlight"}},
      {"uniform float", {"intensity"}},
      {"uniform color", {"lightcolor"}},
      {"uniform point", {"from", "to"}},
      {"uniform float", {"coneangle", "conedeltaangle", "beamdistribution"}},
      {"uniform string", {"matte", "metal", "shinymetal", "plastic", "paintedplastic"}},
      {"varying float", {"ka", "kd", "ks", "roughness"}},
      {"varying color", {"specularcolor"}},
      {"varying float", {"kr"}},
      {"uniform string", {"texturename", "depthcue", "fog", "bumpy"}},
      {"uniform float", {"mindistance", "maxdistance"}},
      {"uniform color", {"background"}},
      {"uniform float", {"distance", "amplitude"}},
      {"uniform string", {"raster", "screen", "camera", "world", "object", "inside", "outside"}},
      {"uniform float", {"lh", "rh"}},
      {"varying point", {"P"}},
      {"varying float", {"Pz", "Pw"}},
      {"varying point", {"N"}},
      {"uniform point", {"Np"}},
      {"varying color", {"Cs", "Os"}},
      {"varying float", {"s", "t", "st"}},
      {"varying point", {"PRef"}},
      {"uniform string",
       {"bilinear", "cubic", "primitive", "intersection", "union", "difference", "periodic", "nonperiodic", "clamp",
        "black", "ignore", "print", "abort", "handler", "handleid", "comment", "structure", "identifier", "name",
        "shadinggroup", "limits"}},
      {"uniform float", {"bucketsize", "gridsize"}},
      {"uniform string", {"rayaccelerator", "none", "voxel", "hbvo", "kdtree", "embree"}},
      {"uniform float", {"atmosphere"}},
      {"uniform string", {"irradiance"}},
      {"uniform float", {"maxError", "maxAOError", "minSize", "maxSize", "strength", "nSamples", "depth", "maxraydepth"}},
      {"uniform string",
       {"settings", "allowDisplacement", "addOutlines", "shadowOnlyRender", "giOnlyRender", "allowAutoSizeBucket"}},
      {"uniform float", {"memAvailMinimum", "bucketSizePct", "superSampleRays"}},
      {"uniform string", {"occlusionCulling"}},
      {"uniform float", {"numThreads"}},
  };
  for (Group const& group : groups)
    for (char const* name : group.names) TR_RiDeclare(world, name, group.type);
}

// ---- Tokens ----

char const* TR_RiDeclare(TR_World* world, char const* name, char const* type) {
  if (!world || !name) return nullptr;
  // The 32-byte name field has to hold the terminator, so 31 characters is the longest name
  // accepted.
  if (strlen(name) >= sizeof(world->tokenTable[0].name)) {
    TR_reportError(world, 3, 2, "Token name too long: %.64s", name);
    return nullptr;
  }
  if (world->tokenCount >= TR_MAX_TOKENS) {
    TR_reportError(world, 3, 2, "Too many token declarations: %s", name);
    return nullptr;
  }
  // Entries are appended without looking for an earlier one, so declaring a name twice uses two
  // slots. The pointer returned lies inside the world's table and lives no longer than the world;
  // a token reset lets later declarations overwrite it.
  TR_TokenEntry& entry = world->tokenTable[world->tokenCount++];
  snprintf(entry.name, sizeof(entry.name), "%s", name);
  entry.typeClass = 0;
  if (!type) type = "";
  // The class is found by substring, so "uniform point" and "varying point" both give 1. A string
  // type must contain "uniform string" in full; anything else, a null type included, keeps class 0
  // and raises a severity 3 report, which sets abortRender although the entry is still added.
  if (strstr(type, "float"))
    entry.typeClass = 0;
  else if (strstr(type, "point"))
    entry.typeClass = 1;
  else if (strstr(type, "color"))
    entry.typeClass = 2;
  else if (strstr(type, "uniform string"))
    entry.typeClass = 3;
  else
    TR_RiErrorPrint(world, 3, 3, "Unknown declaration type");
  return entry.name;
}

// Returns 0 when the list ends at a null token, otherwise the position, counted from 1, of the
// token whose value was null. For one good pair followed by a token with a null value, count
// becomes 1 and the result is 2. Both arrays need room for TR_MAX_TOKENS entries.
int TR_RiGetTokensAndParms(TR_World* world, int* count, char const** tokens, void** values, va_list args) {
  int n = 0;
  for (;;) {
    char const* token = va_arg(args, char const*);
    if (!token) {
      if (count) *count = n;
      return 0;
    }
    if (n >= TR_MAX_TOKENS) {
      TR_RiErrorPrint(world, 3, 2, "Too many parameters");
      if (count) *count = n;
      return 0;
    }
    void* value = va_arg(args, void*);
    tokens[n] = token;
    values[n] = value;
    if (!value) {
      if (count) *count = n;
      return n + 1;
    }
    ++n;
  }
}

// Unlike TR_RiGetTokensAndParms, this takes a null value as a normal end of the list and returns
// the pairs read so far. Overflow gives -1, so callers must test the result before using it as a
// count.
int TR_collectTokens(TR_World* world, va_list args, char const** tokens, void** values) {
  int n = 0;
  for (;;) {
    char const* token = va_arg(args, char const*);
    if (!token) return n;
    void* value = va_arg(args, void*);
    if (!value) return n;
    if (n >= TR_MAX_TOKENS) {
      TR_RiErrorPrint(world, 3, 2, "Too many parameters");
      return -1;
    }
    tokens[n] = token;
    values[n] = value;
    ++n;
  }
}

// The first match wins when a name occurs twice. Null means the name was not found, so a caller
// can use it to choose a default.
void* TR_parse_getParmFromToken(char const* name, int n, char const** tokens, void** values) {
  if (!name || !tokens || !values) return nullptr;
  // Every polygon looks up its four values by name: the first letters
  // (and a name given as the same text) settle most comparisons without a
  // call.
  for (int i = 0; i < n; ++i) {
    char const* token = tokens[i];
    if (token && (token == name || (token[0] == name[0] && strcmp(token, name) == 0))) return values[i];
  }
  return nullptr;
}

// ---- Errors ----

namespace {

// Needs a non-null world, and makes it the current one so that the text printed next goes through
// it.
void recordError(TR_World* world, int code, int severity) {
  TR_platform_setWorldPtr(world);
  int index = world->errorIndex;
  if (index < 0 || index >= TR_ERROR_HISTORY) index = 0;
  world->errorCodes[index] = code;
  world->errorSeverities[index] = severity;
  // The history is a ring: after slot 1023 the next report goes to slot 0 and overwrites the
  // oldest.
  world->errorIndex = (index + 1) % TR_ERROR_HISTORY;
}

// Printing without any world still reaches standard output.
void printText(char const* text) {
  if (TR_platform_getWorldPtr())
    TR_platform_print(text);
  else {
    fputs(text, stdout);
    fflush(stdout);
  }
}

}  // namespace

void TR_RiErrorIgnore(TR_World*, int, int, char const*) {}

void TR_RiErrorPrint(TR_World* world, int code, int severity, char const* message) {
  if (!message) message = "";
  if (world) recordError(world, code, severity);
  char text[1024];
  switch (severity) {
    case 1:
      snprintf(text, sizeof(text), "Warning: %s\n", message);
      break;
    case 2:
      snprintf(text, sizeof(text), "ERROR: %s\n", message);
      break;
    case 3:
      snprintf(text, sizeof(text), "SEVERE ERROR: %s\nThe process will now terminate.\n", message);
      break;
    default:
      snprintf(text, sizeof(text), "%s\n", message);
      break;
  }
  // A severe report does not end the process here. It records the reason, tells the host or
  // prints, and sets abortRender, which the render code sees through TR_RiCantContinue.
  if (severity == 3) {
    if (!world) {
      printText(text);
      return;
    }
    // Only the first reason is kept, since later severe reports are often consequences of it.
    if (!world->worldFailure[0]) snprintf(world->worldFailure, sizeof(world->worldFailure), "%s", message);
    if (world->hostFuncs.threadError)
      TR_threadErrorCallback(world, text);
    else
      printText(text);
    world->abortRender = 1;
    return;
  }
  // Once a render is being aborted, lesser reports are no longer printed, though recordError has
  // still logged them.
  if (world && world->abortRender != 1) printText(text);
}

void TR_RiErrorAbort(TR_World* world, int code, int severity, char const* message) {
  if (!message) message = "";
  if (world) recordError(world, code, severity);
  char text[1024];
  switch (severity) {
    case 1:
      snprintf(text, sizeof(text), "Warning: %s (#%d)\nThe process will now terminate.\n", message, code);
      break;
    case 2:
      snprintf(text, sizeof(text), "ERROR: %s (#%d)\nThe process will now terminate.\n", message, code);
      break;
    case 3:
      snprintf(text, sizeof(text), "SEVERE ERROR: %s (#%d)\nThe process will now terminate.\n", message, code);
      break;
    default:
      snprintf(text, sizeof(text), "%s\nThe process will now terminate.\n", message);
      break;
  }
  printText(text);
}

void TR_reportError(TR_World* world, int code, int severity, char const* format, ...) {
  // A message longer than 1023 characters is cut here. TR_RiErrorPrint then adds its prefix within
  // a buffer of the same size, so a message near the limit loses a little more at its end.
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  TR_RiErrorPrint(world, code, severity, message);
}

// ---- Attribute blocks ----

void TR_RiAttributeBegin(TR_World* world) {
  if (!world) return;
  const int index = TR_objects_newAttribute(world, world->currentAttribute, nullptr);
  if (index < 0) {
    // Both flags are set, so TR_RiCantContinue reports 1 and the current record stays where it
    // was.
    world->abortRender = 1;
    world->cannotContinue = 1;
  } else {
    if (TR_Attribute* record = TR_objects_attribute(world, index)) record->parentInUse = world->newAttributePending;
    world->currentAttribute = index;
  }
  world->newAttributePending = 0;
}

void TR_RiAttributeEnd(TR_World* world) {
  if (!world) return;
  // Must run before the current record changes, while the block's own attributes are still in
  // force for the geometry being finished.
  TR_endGeometrySamples(world);
  if (TR_Attribute* record = TR_objects_attribute(world, world->currentAttribute)) {
    world->currentAttribute = record->parent;
    // The request for a fresh record concerned the block's own record: the
    // one returned to needs a copy only if primitives were made under it
    // before the block began. Otherwise the next actor's calls between two
    // blocks each made a needless copy, and two exports of one scene whose
    // blocks differ inside (a frame and its pre-pass) no longer numbered
    // their objects' records alike.
    world->newAttributePending = record->parentInUse;
  }
}

// A transform block is a full attribute block, so its end restores every attribute changed inside
// it and not just the transform.
void TR_RiTransformBegin(TR_World* world) { TR_RiAttributeBegin(world); }
void TR_RiTransformEnd(TR_World* world) { TR_RiAttributeEnd(world); }

// Gives code outside this source the same sizes that MakeThreadState allocates with, so readers
// and writers of a slot agree on its layout.
int TR_extraOutputPixelBytes(int slot) { return extraOutputPixelBytes(slot); }
