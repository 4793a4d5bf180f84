// The frame and world brackets: a frame begins, the world block fixes the
// camera and the raster, and the frame end prepares the frame's data, runs
// the render threads and frees everything again.

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "BMutex.h"
#include "EFISaveReplacing.h"
#include "EFITextureCache.h"
#include "EFITiledWriter.h"
#include "TR_GlobalIllum.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ray.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_Stores.h"
#include "TR_Threads.h"
#include "TR_Xml.h"

namespace {

// With DRAVO_FRAME_STEPS set in the environment the frame's end prints how
// long each of its steps took (to standard error), for timing a big frame
// step by step; otherwise it costs one look at the environment per frame.
class StepStamps {
 public:
  StepStamps() : on_(getenv("DRAVO_FRAME_STEPS") != nullptr), last_(std::chrono::steady_clock::now()) {}
  void stamp(char const* step) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    fprintf(stderr, "frame step %-18s %8.3f s\n", step, std::chrono::duration<double>(now - last_).count());
    last_ = now;
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point last_;
};

float* matrixOf(TR_Transform& transform, int sample) { return &transform.mat[sample][0][0]; }

void disposeAbuffer(TR_World* world) {
  if (world->hider == 1) {
    TR_pixMap_destroyPixMap(&world->rayTracePixMap);
  } else if (world->aBuf) {
    aB_disposeABuffer(world->aBuf);
    free(world->aBuf);
    world->aBuf = nullptr;
  }
}

void freeAttributes(TR_World* world) {
  TR_AttributeStore* store = world->attributes;
  if (!store) return;
  for (int i = 0; i < store->count; ++i) {
    TR_Attribute* record = store->array[i];
    if (record->surface.ownsNodes) SMP_disposeShader2(&record->surface);
  }
  store->array.Free();
  store->count = 0;
  store->capacity = 0;
  store->names.clear();
  delete store->lock;
  store->lock = nullptr;
}

void printStatistic(TR_World* world, char const* label, unsigned long long count) {
  char line[128];
  snprintf(line, sizeof(line), "%s%llu", label, count);
  TR_reportError(world, 2, 0, "%s\n", line);
}

// Writes the depth frame to displayName; false, with the reason in errno,
// when the file cannot be made or not written whole. The map is written
// beside the file and renamed over it once whole, as a picture is: a write
// that fails (a full disk, a file-size limit) leaves the map that was there
// before as it was, instead of cut short.
bool writeDepthFile(TR_World* world) {
  memcpy(world->frameBuffer.worldToLocal, matrixOf(world->camera->worldToCamera, 0), sizeof(float) * 16);
  memcpy(world->frameBuffer.localToParam, matrixOf(world->camera->cameraToScreen, 0), sizeof(float) * 16);
  int writeError = 0;
  const bool saved = EFISaveReplacing(world->displayName, [&](FILE* file) {
    TR_pixMap_write(&world->frameBuffer, file);
    // A full disk shows only in the writes, the flush and the close. A
    // cut-off map is later refused by the reader, and the light would lose
    // its shadow with nothing said.
    if (!ferror(file)) return true;
    writeError = errno;
    return false;
  });
  if (!saved && writeError != 0) errno = writeError;
  return saved;
}

// A depth file that could not be written fails the frame; the host learns
// why through its error slot, as it does of a tile file that cannot be made
// (the render node renders a light's depth map as a frame of its own).
void failForDepthFile(TR_World* world) {
  const int error = errno;
  if (world->abortRender != 1) TR_RiErrorPrint(world, 2, 2, "Could not save file");
  if (!world->hostFuncs.threadError) return;
  char reason[1200];
  snprintf(reason, sizeof(reason), "cannot write the depth map %s: %s", world->displayName,
           error != 0 ? strerror(error) : "an error of its own");
  world->hostFuncs.threadError(reason);
}

bool frameHasSize(TR_World* world) {
  const TR_Rect& b = world->frameBuffer.bounds;
  return b.right - b.left != 0 && b.bottom - b.top != 0;
}

// The ray-traceable primitives of the frame; running out of memory turns
// ray tracing off for the frame.
void collectRayPrimitives(TR_World* world, float bounds[2][3], StepStamps* steps = nullptr) {
  try {
    TR_TRAX_createTriangles(world, bounds);
    if (steps) steps->stamp("ray triangles");
  } catch (std::bad_alloc const&) {
    TR_TRAX_clearTriangles(world);
    world->rayAccelerator = 0;
    TR_reportError(world, 2, 1, "Out of memory making the ray-tracing primitives; the frame renders without ray tracing.");
    return;
  }
  TR_objects_releasePrepassSkipped(world);
  const bool built = TR_TRAX_buildAccelerator(world);
  if (steps) steps->stamp("ray hierarchy");
  if (!built) {
    TR_TRAX_clearTriangles(world);
    world->rayAccelerator = 0;
  }
}

}  // namespace

TR_Rect TR_bucketSampledRect(TR_World const* world, int bucketX, int bucketY) {
  return TR_Rect{float(bucketX) - world->filterWidth[0], float(bucketY) - world->filterWidth[1],
                 float(bucketX) + world->bucketSize[0] + world->filterWidth[0],
                 float(bucketY) + world->bucketSize[1] + world->filterWidth[1]};
}

namespace {
// Each bounce is one more level of recursion in the path tracing and, under
// the ray-traced hider, one more set of sample patterns per pixel sample: a
// depth far past any that still adds light would exhaust the stack or the
// memory instead of rendering. Each indirect sample is likewise a ray per
// point and an entry of the hemisphere array held while the point is shaded.
void clampIndirectLight(TR_World* world) {
  if (world->giSamples > TR_kMaxIndirectSamples) {
    TR_reportError(world, 42, 1, "Indirect light samples exceed %d. Clamping value.", TR_kMaxIndirectSamples);
    world->giSamples = TR_kMaxIndirectSamples;
  }
  if (world->giMaxDepth <= TR_kMaxGiDepth) return;
  TR_reportError(world, 42, 1, "Indirect light depth exceeds %d. Clamping value.", TR_kMaxGiDepth);
  world->giMaxDepth = TR_kMaxGiDepth;
}
}  // namespace

void TR_setABufferAroundBucket(TR_World* world) {
  if (!world || !world->aBuf) return;
  const float sx = world->samplingRate[0] > 0 ? world->samplingRate[0] : 1.0f;
  const float sy = world->samplingRate[1] > 0 ? world->samplingRate[1] : 1.0f;
  const TR_Rect sampled = TR_bucketSampledRect(world, world->bucketX, world->bucketY);
  world->aBuf->left = int(sampled.left * sx);
  world->aBuf->top = int(sampled.top * sy);
  world->aBuf->right = int(sampled.right * sx);
  world->aBuf->bottom = int(sampled.bottom * sy);
}

// ---- Pixel maps ----

int TR_pixMap_createPixMap(TR_World*, TR_pixMap* map, int) {
  if (!map) return 2;
  map->unload = nullptr;
  map->extra = nullptr;
  map->gammaExponent = 1.0f;
  if (map->flags & TR_PIXMAP_COLOR8) {
    map->components = 4;
    map->pixelStride = 4;
  } else if (map->flags & TR_PIXMAP_COLOR_DEPTH) {
    map->components = 5;
    map->pixelStride = 8;
  } else if (map->flags & TR_PIXMAP_DEPTH) {
    map->components = 1;
    map->pixelStride = 4;
  } else if (map->flags & TR_PIXMAP_FLOAT_COLOR) {
    // Red, green and blue floats: the layout float pictures are copied in
    // and the one the sampler and the summed-area table read.
    map->components = 3;
    map->pixelStride = 12;
  } else if (map->flags & TR_PIXMAP_RAYTRACE) {
    // Running sums of alpha, red, green, blue and the sample count.
    map->components = 5;
    map->pixelStride = 5 * int(sizeof(float));
  }
  if (map->flags & TR_PIXMAP_MIPMAP_FILE) {
    map->data = nullptr;
    return 0;
  }
  const double width = double(map->bounds.right) - map->bounds.left;
  const double height = double(map->bounds.bottom) - map->bounds.top;
  if (!(width >= 0) || !(height >= 0) || width > 1e6 || height > 1e6) return 2;
  map->rowBytes = int(map->pixelStride * width);
  const size_t bytes = size_t(map->rowBytes) * size_t(height);
  free(map->data);
  map->data = static_cast<uint8_t*>(malloc(bytes ? bytes : 1));
  if (!map->data) return 2;
  memset(map->data, (map->flags & TR_PIXMAP_RAYTRACE) ? 0 : 128, bytes);
  return 0;
}

int TR_pixMap_write(TR_pixMap* map, FILE* file) {
  if (!map || !file) return 0;
  fprintf(file, "Kesmire Raster Image Format\n");
  fprintf(file, "Written by the scanline engine\n");
  fprintf(file, "Version 1 1 0\n");
  fprintf(file, "- - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n");
  fprintf(file, "ImageBounds [%f %f %f %f]\n", map->bounds.left, map->bounds.top, map->bounds.right, map->bounds.bottom);
  fprintf(file, "CompCount %d\n", map->components);
  fprintf(file, "CompSize %d\n", map->components ? map->pixelStride / map->components : 0);
  fprintf(file, "ChunkSize %d\n", map->pixelStride);
  fprintf(file, "RowBytes %d\n", map->rowBytes);
  fprintf(file, "SourceGamma [ %f ]\n", map->gammaExponent);
  fprintf(file, "WorldToLocal [ %f", map->worldToLocal[0]);
  for (int i = 1; i < 16; ++i) fprintf(file, " %f", map->worldToLocal[i]);
  fprintf(file, " ]\nLocalToParam [ %f", map->localToParam[0]);
  for (int i = 1; i < 16; ++i) fprintf(file, " %f", map->localToParam[i]);
  fprintf(file, " ]\nPixelDataBegin\n");
  const double height = double(map->bounds.bottom) - map->bounds.top;
  if (map->data && map->rowBytes > 0 && height > 0) fwrite(map->data, size_t(map->rowBytes), size_t(height), file);
  return 0;
}

// ---- Frame and world brackets ----

void TR_RiFrameBegin(TR_World* world, int frameNumber) {
  if (!world) return;
  if (world->frameLock) world->frameLock->Lock();
  TR_RiInitOptions(world, frameNumber);
  TR_RiInitLights(world);
  TR_RiInitObjects(world);
  TR_RiInitAttributes(world);
  // The statistics printed at the frame's end are the frame's own: the
  // counters the render adds to start again with each frame, or every
  // frame after the first reported the work of all frames before it too.
  world->renderStatistics = TR_RenderStatistics{};
  if (frameNumber >= 0) world->frameBeginTime = time(nullptr);
  if (world->frameLock) world->frameLock->Unlock();
}

namespace {
constexpr int kMaxBucketSide = 4096;
static_assert(uint64_t(kMaxBucketSide) * kMaxBucketSide <= kEFIMaxTilePixels, "a bucket is one tile of the tile file");

// A buffer of the frame that cannot be made fails it with the severe
// report. Before the render threads run, that report reaches no host slot
// on its own: the host, which learns why a frame failed through its thread
// error slot, is handed the reason here. A host sets its slot only for the
// frame it renders: the reason of a buffer made earlier (as a render
// description loads) is kept for the frame's end.
void failForBuffer(TR_World* world, char const* severe, char const* reason) {
  const bool first = !world->worldFailure[0];
  TR_RiErrorPrint(world, 1, 3, severe);
  if (first) snprintf(world->worldFailure, sizeof(world->worldFailure), "%s", reason);
  world->abortRender = 1;
  if (TR_platform_threadControl(world)) return;
  if (world->hostFuncs.threadError)
    world->hostFuncs.threadError(reason);
  else
    world->heldFailure = reason;
}
constexpr char kBufferNotMade[] = "out of memory: a buffer of the frame could not be made";

// The main world's A-buffer spans a bucket and the filter's margin in
// samples. With onlyWhenResized an existing buffer of that size is kept:
// the render calls it again so that a filter or sampling rate given after
// the world began is not drawn through a buffer sized for the old one.
// False (with the severe error) when no such buffer can be made.
bool makeMainABuffer(TR_World* world, bool onlyWhenResized) {
  const float sx = world->samplingRate[0] > 0 ? world->samplingRate[0] : 1.0f;
  const float sy = world->samplingRate[1] > 0 ? world->samplingRate[1] : 1.0f;
  const float bw = world->bucketSize[0] > 0 ? world->bucketSize[0] : 1.0f;
  const float bh = world->bucketSize[1] > 0 ? world->bucketSize[1] : 1.0f;
  // A bucket or filter so wide that this passes a million samples makes no
  // buffer that could be allocated, and its sizes would not fit an int.
  const float kMaxSpan = float(1 << 20);
  const float left = -(world->filterWidth[0] * sx), top = -(world->filterWidth[1] * sy);
  const float right = bw * sx + world->filterWidth[0] * sx, bottom = bh * sy + world->filterWidth[1] * sy;
  const bool fits = right - left <= kMaxSpan && bottom - top <= kMaxSpan && left >= -kMaxSpan && top >= -kMaxSpan;
  if (onlyWhenResized && fits && world->aBuf && world->aBuf->cells &&
      world->aBuf->width == int(right) - int(left) && world->aBuf->height == int(bottom) - int(top))
    return true;
  if (!world->aBuf && fits) world->aBuf = static_cast<aBuffer*>(calloc(1, sizeof(aBuffer)));
  if (!fits || !world->aBuf ||
      aB_initABuffer(world->aBuf, int(left), int(top), int(right), int(bottom), 4, world) != 0) {
    failForBuffer(world, "Could not allocate buffer", kBufferNotMade);
    return false;
  }
  return true;
}

// The picture's size is fixed when the world begins: the camera, the
// buckets and the buffers are laid out for it then. A size given inside the
// world block is ignored with a warning; rendering with it would write the
// frame past the buffer made for the size in effect at the world's start.
void keepThePictureSizeOfTheWorld(TR_World* world) {
  TR_Camera* camera = world->camera;
  if (!camera || (!world->aBuf && !world->rayTracePixMap.data)) return;
  const float width = camera->rasterBounds.right - camera->rasterBounds.left;
  const float height = camera->rasterBounds.bottom - camera->rasterBounds.top;
  if (camera->rasterResolution[0] == width && camera->rasterResolution[1] == height) return;
  TR_RiErrorPrint(world, 42, 1, "Format given inside the world block is ignored.");
  camera->rasterResolution[0] = width;
  camera->rasterResolution[1] = height;
}

// The buckets of a picture of width x height: a side past the largest tile
// is cut, then the counts across, down, in all and of the passes.
void layOutBuckets(TR_World* world, float width, float height) {
  // A bucket is one tile of the tile file, which holds tiles of at most
  // 4096 x 4096 pixels. A side past that is cut to the picture, which it
  // covers all the same, and to the limit where the picture is larger still.
  const float picture[2] = {width, height};
  for (int k = 0; k < 2; ++k) {
    if (!(world->bucketSize[k] > float(kMaxBucketSide))) continue;
    if (picture[k] >= 1 && picture[k] <= float(kMaxBucketSide)) {
      world->bucketSize[k] = std::ceil(picture[k]);
    } else {
      world->bucketSize[k] = float(kMaxBucketSide);
      TR_RiErrorPrint(world, 42, 1, "Maximum bucket size exceeded. Clamping value.");
    }
  }
  const float bw = world->bucketSize[0] > 0 ? world->bucketSize[0] : 1.0f;
  const float bh = world->bucketSize[1] > 0 ? world->bucketSize[1] : 1.0f;
  // Counts past an int (a size no frame buffer could hold) stay at the
  // int's largest value: the frame then fails where its buffers are made.
  auto count = [](double v) { return v >= double(INT_MAX) ? INT_MAX : v > 0 ? int(v) : 0; };
  world->bucketsAcross = count(std::ceil(double(width) / bw));
  world->bucketsDown = count(std::ceil(double(height) / bh));
  world->bucketsTotal = count(double(world->bucketsAcross) * world->bucketsDown);
  world->bucketPassCount = world->bucketsTotal;
  if (world->hider == 1 && world->progressive)
    world->bucketPassCount = count(double(world->bucketsTotal) *
                                   (std::floor(double(world->samplingRate[0]) * world->samplingRate[1]) + 3));
}

// The world's beginning laid out the buckets for the options then in
// effect; a bucket size or sampling rate given inside the world block would
// otherwise render only as many buckets as the old layout counted, leaving
// the rest of the picture unwritten.
void layOutBucketsOfTheWorld(TR_World* world) {
  TR_Camera* camera = world->camera;
  if (!camera || (!world->aBuf && !world->rayTracePixMap.data)) return;
  layOutBuckets(world, camera->rasterBounds.right - camera->rasterBounds.left,
                camera->rasterBounds.bottom - camera->rasterBounds.top);
}
}  // namespace

void TR_RiWorldBegin(TR_World* world) {
  if (!world) return;
  TR_platform_setWorldPtr(world);
  world->abortRender = 0;
  world->cannotContinue = 0;
  world->heldFailure = nullptr;
  world->worldFailure[0] = 0;
  // A store that could not grow marked the world it failed; kept, it would
  // stop every later world's render before its first bucket.
  world->errorStatus = 0;
  world->rayQueryKind = 1;  // ordinary shading: ambient occlusion may trace
  if (!world->frameDriven) TR_RiInitAttributes(world);
  if (world->displayMode == 2) world->samplingRate[0] = world->samplingRate[1] = 1.0f;
  TR_Camera* camera = world->camera;
  if (!camera) return;

  const float width = camera->rasterResolution[0];
  const float height = camera->rasterResolution[1];
  camera->rasterBounds = TR_Rect{0.0f, 0.0f, width, height};
  camera->rasterScale = width / 2.0f;
  camera->xOffset = width / 2.0f;
  camera->yOffset = height / 2.0f;

  layOutBuckets(world, width, height);

  // Geometry given before the world began is dropped with its data (only
  // resetting the count lost the objects' blocks).
  TR_objects_freeAll(world);
  world->motionSampleIndex = 0;
  world->floatBucketBuffer = nullptr;
  world->lightCache = nullptr;
  world->geometrySample = 0;
  world->lightLoopIndex = 0;

  const float sx = world->samplingRate[0] > 0 ? world->samplingRate[0] : 1.0f;
  const float sy = world->samplingRate[1] > 0 ? world->samplingRate[1] : 1.0f;
  world->samplingRateStep[0] = 1.0f / sx;
  world->samplingRateStep[1] = 1.0f / sy;
  world->samplingRateInset[0] = world->samplingRateStep[0] / 2.0f;
  world->samplingRateInset[1] = world->samplingRateStep[1] / 2.0f;

  if (world->hider == 1) {
    world->rayTracePixMap.flags = TR_PIXMAP_RAYTRACE;
    world->rayTracePixMap.bounds = camera->rasterBounds;
    if (TR_pixMap_createPixMap(world, &world->rayTracePixMap, 0) != 0) {
      failForBuffer(world, "Could not allocate buffer", kBufferNotMade);
      return;
    }
  } else if (!makeMainABuffer(world, false)) {
    return;
  }
  TR_pixMap_destroyPixMap(&world->frameBuffer);
  world->frameBuffer.bounds = camera->rasterBounds;

  if (!world->xmlTree && world->attributes && world->attributes->count > 0) {
    TR_Attribute& root = *world->attributes->array[0];
    for (int s = 0; s < 2; ++s) {
      memcpy(matrixOf(camera->worldToCamera, s), matrixOf(root.objectToWorld, s), sizeof(float) * 16);
      TR_matrix_invert4x4(matrixOf(camera->worldToCamera, s), matrixOf(camera->cameraToWorld, s));
      TR_matrix_mult4x4(matrixOf(camera->cameraToScreen, s), matrixOf(camera->worldToCamera, s),
                        matrixOf(camera->worldToScreen, s));
      TR_matrix_invert4x4(matrixOf(camera->worldToScreen, s), matrixOf(camera->screenToWorld, s));
      TR_matrix_build4x4IdentityMatrix(matrixOf(root.objectToWorld, s));
      TR_matrix_build4x4IdentityMatrix(matrixOf(root.worldToObject, s));
    }
  }
  if (world->xmlTree) {
    // The frustum planes of a written or loaded description are its own.
    TR_Plane planes[6];
    memcpy(planes, camera->frustrum, sizeof(planes));
    TR_RiFinishCamera(world);
    memcpy(camera->frustrum, planes, sizeof(planes));
  } else {
    TR_RiFinishCamera(world);
  }
}

namespace {

// Everything a frame made, freed in order; the frame buffer stays.
void freeFrameData(TR_World* world) {
  delete world->lightCache;
  world->lightCache = nullptr;
  free(world->outlineBuffer);
  world->outlineBuffer = nullptr;
  free(world->floatBucketBuffer);
  world->floatBucketBuffer = nullptr;
  delete world->textureCache;
  world->textureCache = nullptr;
  TR_noise_destroyLensPoints(world);
  TR_noise_destroyMotionNumbers(world);
  TR_buckets_dispose(world);
  for (auto& output : world->extraOutputs) {
    free(output.buffer);
    output.buffer = nullptr;
  }
  world->renderStatistics.rayTracingObjects = world->numRayPrimitives;
  TR_TRAX_clearAccelerator(world);
  TR_TRAX_clearTriangles(world);
  TR_gi_releaseFrame(world);
  delete world->hzb;
  world->hzb = nullptr;
  free(world->filterTable);
  world->filterTable = nullptr;
  world->renderStatistics.objectsAtEnd = world->objects ? uint64_t(world->objects->count) : 0;
  TR_objects_freeAll(world);
  delete world->perFrameLock;
  world->perFrameLock = nullptr;
  freeAttributes(world);
  SMP_disposeShader2(&world->backGround);
  SMP_disposeShader2(&world->atmosphere);
  TR_RiInitLights(world);
  disposeAbuffer(world);
}

}  // namespace

int TR_RiFrameEnd(TR_World* world) {
  if (!world) return 0;
  int result = 0;
  bool rendered = false;
  StepStamps steps;

  TR_objects_dropUnfinished(world);
  // A frame whose world failed before the host's slot was set gives its
  // reason now, as one that fails here does. A severe report made while
  // the world was described reached no slot either: it was only printed.
  if (world->abortRender && world->hostFuncs.threadError) {
    if (world->heldFailure)
      world->hostFuncs.threadError(world->heldFailure);
    else if (world->worldFailure[0])
      world->hostFuncs.threadError(world->worldFailure);
    world->heldFailure = nullptr;
  }
  if (world->xmlTree) {
    try {
      TR_XmlFillTree(world);
    } catch (...) {
      return 1;
    }
    // The description of a world that failed lacks what it could not make
    // and what was given after: it is no frame to render.
    if (world->worldFailure[0]) {
      TR_XmlRefuseDescription(world->worldFailure);
      result = 1;
    }
  } else if (!world->cannotContinue && !world->abortRender) {
    rendered = true;
    // The world block lays out the picture's raster, buckets and buffers:
    // a frame ended without one handed out no bucket and was reported
    // finished with nothing of its picture rendered.
    if (!world->aBuf && !world->rayTracePixMap.data) {
      TR_render_failWithReason(world, "The frame ends without a world block: nothing of it is rendered");
      result = 2;
    }
    if (world->attributes && !world->attributes->lock) world->attributes->lock = new (std::nothrow) BMutex;
    if (!world->perFrameLock) world->perFrameLock = new (std::nothrow) BMutex;

    clampIndirectLight(world);
    keepThePictureSizeOfTheWorld(world);
    layOutBucketsOfTheWorld(world);
    world->bucketIndex = 0;
    world->bucketX = world->camera ? int(world->camera->rasterBounds.left) : 0;
    world->bucketY = world->camera ? int(world->camera->rasterBounds.top) : 0;
    if (world->hider == 0 && world->aBuf && !makeMainABuffer(world, true)) result = 2;
    TR_setABufferAroundBucket(world);
    if (world->camera) {
      TR_Camera* camera = world->camera;
      camera->cropRaster = TR_Rect{camera->cropWindow.left * camera->rasterResolution[0],
                                   camera->cropWindow.top * camera->rasterResolution[1],
                                   camera->cropWindow.right * camera->rasterResolution[0],
                                   camera->cropWindow.bottom * camera->rasterResolution[1]};
    }
    if (TR_buckets_makeBuckets(world) != 0) result = 2;

    uint32_t frameFlags = 0;
    if (world->displayMode == 1) frameFlags = TR_PIXMAP_COLOR8;
    if (world->displayMode == 2) frameFlags = TR_PIXMAP_DEPTH;
    if (world->displayMode == 4) frameFlags = TR_PIXMAP_COLOR_DEPTH;
    if (result == 0 && frameFlags) {
      world->frameBuffer.flags = frameFlags;
      if (world->camera) world->frameBuffer.bounds = world->camera->rasterBounds;
      if (TR_pixMap_createPixMap(world, &world->frameBuffer, 1) != 0) {
        failForBuffer(world, "Could not allocate frame buffer", "out of memory: the frame buffer could not be made");
        result = 2;
      }
    }

    if (result == 0) {
      world->boundPhase = 1;
      // Textures the engine does not hold itself are read through the cache
      // alone: a frame without one would leave them out of its picture.
      world->textureCache = TR_frameResources.makeTextureCache(0);
      if (!world->textureCache) {
        TR_render_failWithReason(world, "out of memory: the render's texture cache could not be made");
        result = 2;
      }
      // Polygons name shared corners before the ray-tracing triangles and
      // the buckets are made beside them.
      steps.stamp("set-up");
      if (world->hider == 0) TR_objects_shareCorners(world);
      steps.stamp("shared corners");
      if (world->rayAccelerator != 0 && world->displayMode != 2) {
        float bounds[2][3] = {{1000000, 1000000, 1000000}, {-1000000, -1000000, -1000000}};
        collectRayPrimitives(world, bounds, &steps);
        if (world->isPrepass == 1) world->maxError *= 0.7f;
        TR_gi_createCaches(world, bounds);
      }
      // The ray-traced hider finds what the camera sees by tracing rays:
      // with no ray structure (ray tracing off, or given up for memory) it
      // would write an empty picture as if it had rendered.
      if (world->hider != 0 && world->rayAccelerator == 0 && world->displayMode != 2) {
        TR_render_failWithReason(world,
                                 "The ray-traced hider has nothing to trace: ray tracing is off for this frame (switch "
                                 "it on in the render settings, or render with the scanline hider)");
        result = 2;
      }
      if (world->isPrepass == 3) {
        // A file made but not written (a full disk) fails the pre-pass: the
        // frame's render would find no points in it.
        if (FILE* file = TR_platform_fopen(world->pointCloudFile, "wb")) {
          errno = 0;
          int error = fwrite("TRPTC1.1", 1, 8, file) != 8 ? (errno != 0 ? errno : EIO) : 0;
          if (fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
          if (error != 0) {
            TR_render_failShadingPoints(world, error);
            result = 2;
          }
        }
      } else {
        TR_gi_loadPointCloud(world);
      }
      // Binning: bound, split to the grid budget and enter the buckets.
      steps.stamp("caches");
      if (world->hider == 0 && TR_objects_prepareFrame(world) != 0) result = 2;
      steps.stamp("binning");
      if (world->displayMode != 2) {
        if (world->occlusionCulling && world->aBuf) {
          world->hzb = new (std::nothrow) TR_HierarchicalZBuffer;
          if (!world->hzb || world->hzb->Init(world->aBuf->right - world->aBuf->left,
                                              world->aBuf->bottom - world->aBuf->top) != 0) {
            failForBuffer(world, "Could not allocate buffer", kBufferNotMade);
            result = 2;
          }
        }
        if (result == 0 && world->addOutlines && world->isPrepass == 0 && world->camera) {
          const size_t w = size_t(3 * world->camera->rasterResolution[0]);
          const size_t h = size_t(3 * world->camera->rasterResolution[1]);
          world->outlineBuffer = static_cast<uint8_t*>(TR_frameResources.allocateBuffer((w * h) != 0 ? w * h : 1, 1));
          // Without it the picture would come out without its outlines.
          if (!world->outlineBuffer) {
            failForBuffer(world, "Could not allocate buffer", kBufferNotMade);
            result = 2;
          }
        }
      }
    }

    if (result == 0) {
      const size_t bucketPixels = size_t(world->bucketSize[0]) * size_t(world->bucketSize[1]);
      // A side output or float picture whose buffer cannot be made would be
      // written empty (or in bytes) with nothing failed.
      bool buffersMade = true;
      for (int slot = 0; slot < TR_EXTRA_OUTPUTS; ++slot)
        if (world->extraOutputs[slot].name[0]) {
          world->extraOutputs[slot].buffer =
              TR_frameResources.allocateBuffer(bucketPixels ? bucketPixels : 1, size_t(TR_extraOutputPixelBytes(slot)));
          if (!world->extraOutputs[slot].buffer) buffersMade = false;
        }
      TR_RiAllocPostFilter(world);
      if (world->floatOutput && !world->addOutlines) {
        world->floatBucketBuffer = static_cast<float*>(TR_frameResources.allocateBuffer(bucketPixels ? bucketPixels : 1, 16));
        if (!world->floatBucketBuffer) buffersMade = false;
      }
      if (!buffersMade || TR_noise_createMotionNumbers(world) != 0 || TR_noise_createLensPoints(world) != 0) {
        failForBuffer(world, "Could not allocate buffer", kBufferNotMade);
        result = 2;
      }
    }
    if (result == 0) {
      world->lightCache = new (std::nothrow) TR_LCache(world->lights ? world->lights->count : 0);
      TR_setRenderingActive(world, 1);
      steps.stamp("render set-up");
      result = TR_platform_eventLoop(world);
      steps.stamp("render");
    }
  }

  // A world that failed renders nothing whole (nothing at all when it
  // failed before the frame's end): the picture is not a finished frame. A
  // world stopped or cancelled without a failure still ends with 0.
  if (result == 0 && !world->xmlTree && world->worldFailure[0]) result = TR_FRAME_WORLD_FAILED;

  // The frame's data is freed on every path, failed allocations included.
  freeFrameData(world);
  steps.stamp("freeing");

  if (world->frameBuffer.data || world->frameBuffer.flags) {
    if (result == 0 && rendered && world->displayType == 2 && (world->displayMode == 2 || world->displayMode == 4) &&
        frameHasSize(world) && world->camera) {
      errno = 0;
      if (!writeDepthFile(world)) {
        failForDepthFile(world);
        result = TR_FRAME_SAVE_FAILED;
      }
    }
    TR_pixMap_destroyPixMap(&world->frameBuffer);
    world->frameBuffer.flags = 0;
    world->frameEndTime = time(nullptr);
    if (rendered && world->displayMode != 3) {
      const TR_RenderStatistics& stats = world->renderStatistics;
      if (world->hider == 0) {
        printStatistic(world, "Number of REYES objects:            ", stats.objectsAtEnd);
        printStatistic(world, "Number of micropolygons created:    ", stats.micropolygons);
      }
      if (world->rayAccelerator != 0) {
        printStatistic(world, "Number of raytracing objects:       ", stats.rayTracingObjects);
        printStatistic(world, "Number of rays traced:              ", stats.raysTraced);
        printStatistic(world, "Number of irradiance cache entries: ", stats.irradianceEntries);
        printStatistic(world, "Number of occlusion cache entries:  ", stats.occlusionEntries);
        printStatistic(world, "Number of primary rays:             ", stats.primaryRays);
        printStatistic(world, "Number of secondary rays:           ", stats.secondaryRays);
        printStatistic(world, "Number of shadow rays:              ", stats.shadowRays);
        printStatistic(world, "Number of ambient occlusion rays:   ", stats.aoRays);
      }
      printStatistic(world, "Number of texture lookups:          ", stats.textureLookups);
    }
  }
  if (!world->previewMode) TR_pixMap_flushTextures(world);
  return result;
}

int TR_RiWorldEnd(TR_World* world) {
  if (!world || world->frameDriven) return 0;
  clampIndirectLight(world);
  TR_setRenderingActive(world, 1);
  world->bucketIndex = 0;
  world->bucketX = world->camera ? int(world->camera->rasterBounds.left) : 0;
  world->bucketY = world->camera ? int(world->camera->rasterBounds.top) : 0;
  TR_setABufferAroundBucket(world);
  if (world->displayMode != 2) {
    float bounds[2][3] = {{1000000, 1000000, 1000000}, {-1000000, -1000000, -1000000}};
    collectRayPrimitives(world, bounds);
  }
  if (world->objects && world->objects->count > 0) world->objects->array.SortFrontToBack(world->objects->count);
  TR_RiAllocPostFilter(world);
  int result = TR_platform_eventLoop(world);
  if (result == 0 && world->worldFailure[0]) result = TR_FRAME_WORLD_FAILED;

  TR_TRAX_clearAccelerator(world);
  TR_TRAX_clearTriangles(world);
  free(world->filterTable);
  world->filterTable = nullptr;
  TR_objects_freeAll(world);
  freeAttributes(world);
  TR_RiInitLights(world);
  disposeAbuffer(world);

  if (result == 0 && world->displayType == 2) {
    if (world->displayMode == 2 || world->displayMode == 4) {
      errno = 0;
      if (world->camera && !writeDepthFile(world)) {
        failForDepthFile(world);
        result = TR_FRAME_SAVE_FAILED;
      }
    } else {
      // Colour files have no writer on this path: the frame is not saved.
      TR_platform_saveFrame(world);
      char name[1100];
      snprintf(name, sizeof(name), "%s.tif", world->displayName);
      TR_platform_openImageInHelperApp(name);
      result = TR_FRAME_SAVE_FAILED;
    }
  }
  if (world->frameBuffer.data) TR_pixMap_destroyPixMap(&world->frameBuffer);
  if (!world->previewMode) TR_pixMap_flushTextures(world);
  return result;
}
