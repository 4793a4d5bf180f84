#pragma once

// The render context of the scanline engine: every TR_Ri call acts on one
// TR_World. Render threads work on clones that share the scene with it.

#include <cstdarg>
#include <cstdint>
#include <ctime>

#include "TR_Records.h"

class BMutex;
class CXML_Tree;
class EFITextureCache;
class TRAX_Cache;
class TRAX_Intersectable;
class TRAX_RayAccelerator;
class TR_HierarchicalZBuffer;
class TR_RandomLUT;
class TR_PointCloud;
class TR_OcclusionCache;
class TR_IrradianceCache;
struct TR_ObjectStore;
struct TR_AttributeStore;
struct TR_Bucket;
struct aBuffer;

typedef float (*TR_filterFunc)(float, float, float, float);

struct TR_Quantizer {
  int32_t one, minimum, maximum;
  float ditherAmplitude;
};

struct TR_TokenEntry {
  char name[32];
  uint8_t typeClass;  // 0 float, 1 point, 2 color, 3 uniform string
};

struct TR_ExtraOutput {
  char name[65];
  void* buffer;
};

enum { TR_MAX_TOKENS = 1024, TR_MAX_TEXTURES = 1024, TR_ERROR_HISTORY = 1024, TR_EXTRA_OUTPUTS = 8 };

struct TR_RenderStatistics {
  uint64_t raysTraced;
  uint64_t micropolygons;
  uint64_t textureLookups;
  uint64_t irradianceEntries;
  uint64_t occlusionEntries;
  uint64_t objectsAtEnd;
  uint64_t rayTracingObjects;
  uint64_t primaryRays;
  uint64_t secondaryRays;
  uint64_t shadowRays;
  uint64_t aoRays;
  uint8_t flag;
};

// The fields of a world, plain data so that a world can be zero-filled and
// a clone can take its parent's values in one copy.
struct TR_WorldData {
  // 1. light list (shared by clones)
  TR_Lights* lights;
  // 2.
  float apiVersion;
  // 3. display samples
  float pixelVariance;
  float samplingRate[2];
  float samplingRateStep[2];
  float samplingRateInset[2];
  int32_t filter;  // 1 box, 2 triangle, 3 Catmull-Rom, 4 Gaussian, 5 sinc, -1 host
  TR_filterFunc filterFunction;
  float filterWidth[2];
  // 4. exposure
  float gain;
  float gamma;
  // 5.
  TR_shaderTree_ imager;
  TR_shaderTree_ backGround;
  TR_shaderTree_ atmosphere;
  // 6.
  TR_Quantizer colorQuantizer;
  TR_Quantizer depthQuantizer;
  // 7. display
  int32_t displayType;    // 1 frame buffer, 2 file
  int32_t displayFormat;  // 0 none given, 1 OpenEXR, 2 TIFF
  char displayName[1024];
  int32_t displayMode;  // 1 colour, 2 depth only, 4 colour and depth
  // 8. buckets
  float bucketSize[2];
  int32_t bucketsAcross, bucketsDown, bucketsTotal;
  // 9. camera (shared by clones)
  TR_Camera* camera;
  // 10. render settings
  int32_t hider;  // 0 scanline, 1 ray trace
  uint8_t progressive;
  uint8_t editMode;
  float relativeDetail;
  float eyeSplit;
  int32_t gridSize;
  int32_t sides;
  uint8_t shadowOnlyRender;
  uint8_t giOnlyRender;
  int32_t maxRayDepth;
  uint8_t allowDisplacement;
  uint8_t addOutlines;
  float minBrushSize, maxBrushSize, brushVarianceScale, brushJitter;
  uint8_t brushColor[3];
  uint8_t zOutlines;
  int32_t rayAccelerator;  // 0 none, 1 voxel, 2 BVH, 3 kd-tree, 4 external kernel
  float maxAOError;
  float minIrradianceSampleSize;
  float maxIrradianceSampleSize;
  float maxError;
  int32_t giMaxDepth;
  int32_t giSamples;  // "nSamples": indirect diffuse samples; above 0 the environment reaches diffuse
                      // rays through them, not through image lights' irradiance
  float giStrength;
  int32_t isPrepass;
  char irradianceCacheFile[1024];
  char pointCloudFile[1024];
  uint8_t occlusionCulling;
  int32_t numThreads;
  uint8_t floatOutput;
  int32_t toneMapper;
  float toneGain, toneExposure;
  // 11. bucket hand-out state
  uint8_t renderingActive;
  int32_t bucketIndex;
  int32_t bucketPassCount;
  float percentDone;
  int32_t bucketX, bucketY;
  int32_t hiderPass;  // progressive ray-trace pass of the current bucket
  int32_t frameDriven;
  int32_t frameNumber;
  // 12. the bucket pipeline's working storage
  uint16_t errorStatus;  // 257 after a severe allocation failure
  uint8_t frustumCulling;
  // 13. filter table
  float* filterTable;
  int32_t filterTableWidth, filterTableHeight;
  int32_t filterMinX, filterMinY, filterMaxX, filterMaxY;
  // 14. flags
  uint8_t previewMode;
  uint8_t keepTextures;
  uint8_t abortRender;
  uint8_t cannotContinue;
  // Why a buffer of the world could not be made while no host error slot
  // was set (a render description loading): handed to the slot once the
  // frame it failed is ended. Static text; null when there is none.
  char const* heldFailure;
  // The first severe report since the world began (a buffer's failure by
  // its reason): a world that failed so renders or writes nothing whole, and
  // its frame end fails saying why. A stop or a cancel is no failure. Empty
  // when nothing failed.
  char worldFailure[256];
  char ribScratch[1024];
  // 15.
  int32_t currentAttribute;
  float viewTarget[3];
  uint8_t newAttributePending;
  int32_t motionSamples;
  int32_t motionSampleIndex;
  // 16. tokens
  int32_t tokenCount;
  TR_TokenEntry tokenTable[TR_MAX_TOKENS];
  // 17. counters and settings
  int32_t lightLoopIndex;
  int32_t geometrySample;      // the time sample the next geometry call supplies
  int32_t objectGrowthStep;
  uint8_t superSampleRays;
  int32_t objectCounter;       // running object number
  int32_t lastPrimitiveObject; // last polygon or first curve object
  int32_t triangleSplitCase;   // 0-5, kept for later samples of a triangle
  // 18. preview values
  TR_shaderTree_* previewSurface;
  float previewShadingRate;
  float previewDisplacementBound;
  uint8_t boundPhase;
  // 19.
  TR_LCache* lightCache;
  // 20. time stamps
  time_t beginTime, endTime, frameBeginTime, frameEndTime;
  // 21.
  float* floatBucketBuffer;
  int32_t errorCodes[TR_ERROR_HISTORY];
  int32_t errorSeverities[TR_ERROR_HISTORY];
  int32_t errorIndex;
  // 22. frame data
  BMutex* perFrameLock;
  TR_AttributeStore* attributes;
  TR_ObjectStore* objects;
  TR_Globals globals;
  TR_pixMap frameBuffer;
  TR_ExtraOutput extraOutputs[TR_EXTRA_OUTPUTS];
  int32_t numComponents;
  SMP_component** components;
  // 23. textures
  int32_t textureCount;
  TR_pixMap* textures[TR_MAX_TEXTURES];
  char* texturePaths[TR_MAX_TEXTURES];
  EFITextureCache* textureCache;
  // 24. host callbacks
  TR_HostFuncs hostFuncs;
  void* mipCacheFile;
  void* mipCacheData;
  void* textureCallbackData;
  void* textureCallbackFunc;
  // 25. ray tracing
  TRAX_Cache* rayCache;
  TRAX_Intersectable** rayPrimitives;
  uint32_t numRayPrimitives;
  // One block holding the frame's ray-tracing triangles side by side (the
  // host's; clones only read the primitives): its size in triangles and how
  // many it holds.
  void* rayTriangleBlock;
  uint32_t rayTriangleBlockSize;
  uint32_t rayTriangleBlockUsed;
  // Polygons' triangles name shared corners: the block of those triangles
  // (its size and use as above) and the table of distinct corners they name
  // (TRAX_MeshCorner, room for three a triangle) where they do not name
  // the polygons' own shared corners.
  void* rayMeshTriangleBlock;
  uint32_t rayMeshTriangleBlockSize;
  uint32_t rayMeshTriangleBlockUsed;
  void* rayCornerTable;
  uint32_t rayCornerTableUsed;
  TRAX_RayAccelerator* accelerator;
  // 26. caches
  TR_PointCloud* pointCloud;
  TR_OcclusionCache* occlusionCache;
  TR_IrradianceCache* irradianceCache;
  // Gathered light (each clone its own): the samples made so far by the
  // running gather loop (0 between loops), and the bounce depth and weight
  // of the indirect path being traced.
  int32_t gatherSampleIndex;
  int32_t pathDepth;
  float pathWeight;
  CXML_Tree* xmlTree;
  // 27. buckets
  TR_Bucket** buckets;
  BMutex* bucketLock;
  int32_t threadIndex;
  BMutex* frameLock;
  TR_RandomLUT* randomTable;
  TR_pixMap rayTracePixMap;
  aBuffer* aBuf;
  TR_HierarchicalZBuffer* hzb;
  uint8_t* outlineBuffer;
  void* threadControl;
  // 28.
  TR_RenderStatistics renderStatistics;
  // 29. shading and bucket state of the bucket pipeline (each clone its own)
  int32_t shadingMode;  // 0 colour, 1 bump, 2 displacement, 3 and 4 opacity of a ray hit
  uint8_t nodeCacheOn;
  uint8_t lightLoopRestart;
  uint8_t lightLoopOcclusionDone;
  float lightLoopOcclusion;
  uint8_t translucencyOn;
  uint8_t noLightSpecular;
  uint8_t reducedShadowSamples;
  uint8_t fullShading;
  float rayIor;
  float rayWeight;
  float shadowSampleScale;
  int32_t rayLevel;
  void* currentPrimitive;
  int32_t randomIndex;
  TR_Object* shadingObject;
  int32_t currentObjectId;
  int32_t currentQuad;
  TR_Bucket* currentBucket;
  float backgroundColor[3];
  TR_CV* scratchGrid;  // bump pass grid of 16384 vertices, owned by this world
  void* lensTables;    // lens points and motion numbers of the frame (main world owns)
  // 30. light loop: the host's shadow lookup for lights with host shadows
  // (visibility 0..1; null = none) and the offset of shadow-ray origins.
  float (*hostShadowFunc)(void* hostData, TR_point3* P, float bias, float softness);
  float rayBias;
  // 31. ray queries: the footprint handed on to rays spawned from a ray hit
  // (when rayDifferentialsSet), the kind of query being answered, the step
  // past a transparent hit.
  uint8_t rayDifferentialsSet;
  float rayOriginDu[3], rayOriginDv[3], rayDirDu[3], rayDirDv[3];
  int32_t rayQueryKind;
  float rayContinueBias;
};

class TR_World : public TR_WorldData {
 public:
  // A main world: zero-filled, with its camera, light list, stores, ray
  // cache, frame lock and random table.
  TR_World();
  // The world of render thread threadIndex, sharing the scene with parent.
  TR_World(TR_World* parent, int const& threadIndex);
  // The same world without what its thread owns (A-buffer, Z-buffer,
  // caches, bucket buffers): MakeThreadState builds that later, on the
  // render thread itself, so the threads of a frame build theirs side by
  // side instead of one after the other before the first bucket.
  struct DeferThreadState {};
  TR_World(TR_World* parent, int const& threadIndex, DeferThreadState);
  // False when a buffer the thread draws its buckets through or hands them
  // over in could not be made (memory ran out).
  bool MakeThreadState(TR_World const* parent);
  // Frees most of what MakeThreadState built (texture cache, A-buffer and
  // its fragment blocks, Z-buffer, bucket buffers), on the render thread
  // once it is done, and keeps the texture lookups in renderStatistics.
  // These blocks were the last a thread took from its own heap, so freeing
  // them hands the heap's emptied top back to the system: done by the
  // host's thread after the join, one clone after the other, that came to
  // 1 to 25 ms of one thread's work at the end of every frame at 32
  // threads. The light and ray caches stay with the clone.
  void ReleaseThreadState();
  virtual ~TR_World();
  TR_World(const TR_World&) = delete;
  TR_World& operator=(const TR_World&) = delete;
};

// The stop path clears another thread's flag while that thread reads it in its
// bucket loop, so every access goes through these.
inline bool TR_renderingActive(const TR_WorldData* world) {
  return __atomic_load_n(&world->renderingActive, __ATOMIC_RELAXED) != 0;
}
// g++ 12 at -O3 mistakes the atomic one-byte store through a pointer it has
// seen compared with null for a write into nothing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
inline void TR_setRenderingActive(TR_WorldData* world, bool active) {
  __atomic_store_n(&world->renderingActive, uint8_t(active ? 1 : 0), __ATOMIC_RELAXED);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif


// The world error reports and printing go through; set by every report.
TR_World* TR_platform_getWorldPtr();

// ---- World life ----
void TR_RiBegin(TR_World** world, TR_HostFuncs* host);
void TR_RiEnd(TR_World* world);
void TR_RiInitOptions(TR_World* world, int frameNumber);
void TR_RiInitAttributes(TR_World* world);
void TR_RiInitLights(TR_World* world);
void TR_RiInitObjects(TR_World* world);
void TR_RiInitTextures(TR_World* world);
void TR_RiInitTokens(TR_World* world);
void TR_RiInitHostFunctions(TR_World* world);
int TR_RiCantContinue(TR_World* world);

// ---- Tokens and parameter lists ----
char const* TR_RiDeclare(TR_World* world, char const* name, char const* type);
// Reads alternating token and value pointers; see the implementation.
int TR_RiGetTokensAndParms(TR_World* world, int* count, char const** tokens, void** values, va_list args);
void* TR_parse_getParmFromToken(char const* name, int n, char const** tokens, void** values);
// Collects varargs pairs into the process-wide tables (at most 1024 pairs,
// ending at a null token or value); the number of complete pairs.
int TR_collectTokens(TR_World* world, va_list args, char const** tokens, void** values);
extern char const* TR_tokens[TR_MAX_TOKENS];
extern void* TR_parms[TR_MAX_TOKENS];

// ---- Errors ----
typedef void (*TR_ErrorHandler)(TR_World*, int, int, char const*);
void TR_RiErrorIgnore(TR_World* world, int code, int severity, char const* message);
void TR_RiErrorPrint(TR_World* world, int code, int severity, char const* message);
void TR_RiErrorAbort(TR_World* world, int code, int severity, char const* message);
// printf-style report through TR_RiErrorPrint (1024-byte buffer).
void TR_reportError(TR_World* world, int code, int severity, char const* format, ...)
    __attribute__((format(printf, 4, 5)));

// Bytes per pixel of an extra output slot's bucket buffer.
int TR_extraOutputPixelBytes(int slot);
