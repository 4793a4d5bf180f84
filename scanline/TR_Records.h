#pragma once

// Plain records shared by the scanline engine's render API, bucket pipeline,
// shading and ray tracing. Field order matters: the render-state files and
// the pipeline address these records by their fields.

#include <cstdint>
#include <cstring>

class TR_World;
struct TR_Object;
struct SMP_node;
struct TR_Globals;

typedef float TR_point3[3];

struct TR_rgbColor {
  float r, g, b;
};

struct TR_argbColor {
  float a, r, g, b;
};

// A rectangle as fractions or pixels: x min, y min, x max, y max.
struct TR_Rect {
  float left, top, right, bottom;
};

// The camera's screen window keeps its values in call order.
struct TR_ScreenWindow {
  float left, bottom, right, top;
};

// One object or camera transform with up to two motion samples. Matrices are
// row-major in column-vector layout (translation in the last column).
struct TR_Transform {
  int32_t samples;
  float mat[2][4][4];
};

// ---- Render shader trees ----

enum SMP_InputType_ : int32_t {
  SMP_InputFloat = 0,
  SMP_InputColor = 1,
  SMP_InputVector = 2,
  SMP_InputString = 3,
  SMP_InputBoolean = 4,
  SMP_InputLong = 5,
  SMP_InputMenu = 6,
};

struct SMP_input {
  char* inputName;
  SMP_InputType_ inputType;
  int32_t nodeIndex;
  int32_t nodeOutputIndex;
  int32_t nodeOutputComponentIndex;
  float theColor[3];
  char* theString;
};

struct SMP_data;

typedef TR_rgbColor (*SMP_evaluator)(TR_World*, SMP_node*, TR_Globals*, int);
typedef void (*SMP_releaseFunc)(TR_World*, void*);

// Render threads are clamped to this many, so per-thread node caches fit.
enum { TR_MAX_THREADS = 32 };

// One render thread's cached result of a node. Each slot is padded to two
// cache lines so that threads writing their own slots never share a line.
struct SMP_nodeCacheSlot {
  TR_rgbColor color;
  float Oi[3];
  uint8_t valid;
  uint8_t padding[128 - 7 * sizeof(float)];
};

struct SMP_node {
  int32_t numNodes;
  SMP_node* nodes;
  int32_t inputSize;
  SMP_input* inputs;
  SMP_evaluator evaluator;
  char componentName[32];
  SMP_data* customData;
  int32_t customDataSize;
  SMP_nodeCacheSlot cache[TR_MAX_THREADS];
  SMP_releaseFunc releaseFunc;
};

struct TR_shaderTree_ {
  SMP_node* nodes;
  int32_t numNodes;
  uint8_t ownsNodes;
};

struct SMP_component {
  char componentName[1056];
  int32_t componentIndex;
  SMP_evaluator evaluator;
  int8_t* inputTypes;
  int32_t numInputs;
};

// The shading globals: the point being shaded, its normals, derivatives and
// texture coordinates, the current light of the light loop and the results.
struct TR_Globals {
  float Cs[3];
  float Os[3];
  float P[3];
  float Pdelta[3];
  float screenP[3];
  float PRef[3];
  float dPdu[3];
  float dPdv[3];
  float dScreenPdu[3];
  float dScreenPdv[3];
  float N[3];
  float NgOrig[3];
  float dNdu[3];
  float dNdv[3];
  float Ng[3];
  float tangentS[3];
  float tangentT[3];
  float u, v;
  double gridDu, gridDv;
  float s, t;
  double du, dv;
  float L[3];
  float ClShadowed[3];
  float Cl[3];
  float ClSpecular[3];
  float ClAmbient[3];
  float lightVisibility[3];
  float I[3];
  float Ci[3];
  float Oi[3];
  float E[3];
  int32_t frameNumber;
  float motionLength;
  float ior;
  uint8_t inLightLoop;
  float extraScalar;
  float extraOut2[3];
  float extraOut3[3];
  float extraOut4[3];
  // Unit vector from the eye to the world's view target.
  float viewDirection[3];
};

// ---- Camera ----

struct TR_Plane {
  float P[3];
  float N[3];
};

struct TR_Camera {
  float rasterResolution[2];
  float pixelAspectRatio;
  TR_Rect cropWindow;
  TR_Rect cropRaster;
  float frameAspectRatio;
  TR_ScreenWindow screenWindow;
  int32_t projection;  // 1 perspective, 2 orthographic
  TR_Transform worldToCamera;
  TR_Transform cameraToWorld;
  TR_Transform cameraToScreen;
  TR_Transform screenToCamera;
  TR_Transform worldToScreen;
  TR_Transform screenToWorld;
  float nearClipping, farClipping;
  float fStop, focalLength, focalDistance;
  float shutterOpen, shutterClose;
  float fov;
  TR_Rect rasterBounds;
  float rasterScale, xOffset, yOffset;
  TR_Plane frustrum[6];
  float eyePosition[3];
};

// ---- Attributes ----

// Shading and visibility bits of TR_Attribute::flags.
enum : uint32_t {
  TR_ATTR_VISIBLE_IN_REFLECTIONS = 0x001,
  TR_ATTR_VISIBLE_IN_SHADOWS = 0x002,
  TR_ATTR_CAN_BE_TRANSPARENT = 0x004,
  TR_ATTR_MATTE = 0x008,
  TR_ATTR_EVAL_COLOR_BEFORE_OPACITY = 0x010,
  TR_ATTR_SUBSURFACE = 0x020,
  TR_ATTR_CAMERA = 0x040,
  TR_ATTR_VISIBLE_IN_INDIRECT = 0x080,
  TR_ATTR_IN_RAY_SCENE = 0x100,
  TR_ATTR_INITIAL_FLAGS = 0x1C7,
};

struct TR_Attribute {
  TR_shaderTree_ surface;
  int32_t surfaceStartNode;
  float shadingRate;
  float originalShadingRate;
  float motionFactor;
  uint32_t flags;
  uint8_t shadingInterpolation;  // 1 constant, 2 smooth
  TR_Transform objectToWorld;
  TR_Transform worldToObject;
  TR_Transform objectToCamera;
  TR_Transform cameraToObject;
  TR_Transform objectToScreen;
  TR_Transform screenToObject;
  uint32_t gridFlags;  // 0x1 raster-oriented dicing, 0x2 binary dicing
  int32_t uBasis, vBasis;  // 2 Catmull-Rom, 4 B-spline
  float cbMat_u[16];
  float cbMat_v[16];
  int32_t uStep, vStep;
  float displacementBounds;
  uint8_t orientation;  // 0 "lh", 1 otherwise
  // Whether the record this one was begun in (its parent) had primitives
  // made under it when this block began: at the block's end a change there
  // must then go to a copy, and otherwise to the record itself.
  uint8_t parentInUse;
  int32_t parent;
};

// ---- Control vertices and render objects ----

struct TR_CV {
  float P[3];
  float Pdelta[3];
  float PRef[3];
  float N[3];
  float Ng[3];
  float NgOrig[3];
  float screenP[3];
  float s, t;
  float shadeScalar;  // curve control points: the width
  float Ci[3];
  float Oi[3];
  uint8_t shaded;
};

struct TR_polyCV {
  float P[3];
  float screenP[3];  // flat polygons: the position again; smooth: zero
  float PRef[3];
  float N[3];
  float s, t;
};

// One corner of a flat polygon as dicing and its ray-tracing triangles read
// it (a screen position is made again from P wherever one is needed).
struct TR_SharedCorner {
  float P[3];
  float PRef[3];
  float N[3];
  float s, t;
};

// A hash of a shared corner's bits, for the tables that find equal corners
// again (equal to the bit hash alike).
inline uint32_t TR_hashSharedCorner(TR_SharedCorner const& c) {
  uint32_t words[sizeof(TR_SharedCorner) / sizeof(uint32_t)];
  memcpy(words, &c, sizeof(words));
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint32_t w : words) h = (h ^ w) * 0xC2B2AE3D27D4EB4Full;
  return uint32_t(h ^ (h >> 29) ^ (h >> 41));
}

// One grid of control vertices per motion sample, rows of nu.
struct TR_Grid {
  int32_t nu;
  int32_t nv;
  TR_CV* cvs;
};

// Per-sample record of a points-polygons object.
struct TR_PointsPolygonsSample {
  int32_t numPolygons;
  int32_t numIndices;
  int32_t numPoints;
  int32_t* vertexCounts;
  int32_t* vertexIndices;
  float* P;
  float* N;
  float* st;
  float* PRef;
};

typedef void (*TR_boundFunc)(TR_World*, TR_Object*);
typedef float (*TR_areaFunc)(TR_World*, TR_Object*);
typedef int (*TR_splitFunc)(TR_World*, TR_Object*, TR_Object**, TR_Object**);
typedef int (*TR_diceFunc)(TR_World*, TR_Object*);
typedef void (*TR_freeFunc)(TR_World*, TR_Object*);

// Object flag bits set by the geometry calls and the pipeline.
enum : int32_t {
  TR_OBJ_CULLED = 0x0001,
  TR_OBJ_DISPLACED = 0x0002,
  TR_OBJ_ALREADY_BEZIER = 0x0004,
  TR_OBJ_DICED = 0x0008,
  TR_OBJ_KEEP_SMOOTH_NORMAL = 0x0010,
  TR_OBJ_FROM_TRIANGLE = 0x0020,
  TR_OBJ_POLY_DATA = 0x0040,
  TR_OBJ_POINTS_POLYGONS = 0x0080,
  TR_OBJ_RELEASED = 0x2000,
  TR_OBJ_POINTS_WRITTEN = 0x4000,
};

// The fields are laid out without padding (a frame can hold millions).
struct TR_Object {
  uint32_t lockOwner;  // render thread owning the object; all bits set = free
  int32_t refCount;
  int32_t flags;
  uint32_t attributeIndex;
  // Primitive data: polygons keep four TR_polyCV per motion sample,
  // points-polygons one TR_PointsPolygonsSample per motion sample.
  void* primData;
  TR_Grid* grids;  // patch meshes and curves: one grid per motion sample
  float uniformST[2];
  TR_Rect screenRect;
  float minZ;
  float sortDepth;
  int32_t objectId;
  int32_t splitCount;
  int32_t motionSamples;
  float screenMoveFactor;
  float dofFactor;
  // Optional pair of floats set only by the render-state reader.
  float optionalPair[2];
  uint8_t hasUniformST;
  uint8_t hasOptionalPair;
  TR_boundFunc boundFunc;
  TR_splitFunc splitFunc;
  TR_diceFunc diceFunc;
  TR_freeFunc freeFunc;
  TR_areaFunc areaFunc;
};
static_assert(sizeof(TR_Object) == 96 + 5 * sizeof(void*), "no padding between the fields");

// ---- Pixel maps ----

enum : uint32_t {
  TR_PIXMAP_COLOR8 = 1,
  TR_PIXMAP_COLOR_DEPTH = 2,
  TR_PIXMAP_DEPTH = 4,
  TR_PIXMAP_SUMMED_AREA = 8,  // three 64-bit running sums per pixel
  TR_PIXMAP_FLOAT_COLOR = 16,
  TR_PIXMAP_MIPMAP_FILE = 32,
  TR_PIXMAP_HOST_LOADED = 64,
  TR_PIXMAP_RAYTRACE = 128,
};

struct TR_pixMap;
typedef void (*TR_pixMapUnload)(TR_pixMap*);

struct TR_pixMap {
  TR_Rect bounds;
  uint32_t flags;
  int32_t pixelStride;
  int32_t rowBytes;
  uint8_t* data;
  float gammaExponent;
  float worldToLocal[16];
  float localToParam[16];
  TR_pixMapUnload unload;
  int32_t components;
  void* extra;
};

// ---- Lights ----

struct TR_Light {
  int32_t type;
  float intensity;
  float originalIntensity;
  int32_t shadowmap;  // -1 none, -2 ray traced, -3 host, >= 0 texture index
  int32_t fallofftype;
  int32_t numShadowRays;
  TR_shaderTree_ shader;
  float theColor[3];
  float from[3];
  float to[3];
  float params_f[18];
  float params_p[2][3];
  float ibl_coefficients[9][3];
  TR_Transform worldToLight;
  TR_Transform lightToParam;
  TR_Transform worldToShadow;
  TR_Transform shadowToParam;
  void* hostdata;
  float ao_bias;
  float ao_max_dist;
  float ao_samples;
  float ao_strength;
  uint8_t AO;
  uint8_t parallelrays;
  uint8_t omnidirectional;
};

struct TR_Lights {
  int32_t count;
  TR_Light* lights;
};

// Per-light results of the light loop: six arrays of one point per light.
class TR_LCache {
 public:
  explicit TR_LCache(int lightCount);
  ~TR_LCache();
  TR_LCache(const TR_LCache&) = delete;
  TR_LCache& operator=(const TR_LCache&) = delete;

  int count;
  TR_point3* arrays[6];
};

// ---- Host callbacks ----

typedef void (*TR_drawBucketFunc)(TR_World*);
typedef int (*TR_loadTextureFunc)(TR_World*, char*);
typedef int (*TR_loadImageFunc)(TR_World*, void**, char*);
typedef void (*TR_printFunc)(char const*);
typedef void (*TR_threadErrorFunc)(char const*);
typedef void (*TR_parseProgressFunc)(int);
typedef void (*TR_loadComponentsFunc)(TR_World*);
typedef int (*TR_checkCancelFunc)(TR_World*, float);
typedef float (*TR_framesPerSecondFunc)();

struct TR_HostFuncs {
  TR_drawBucketFunc drawBucket;
  void* drawBucketData;
  TR_loadTextureFunc loadTexture;
  TR_loadImageFunc loadImage;
  TR_printFunc print;
  TR_threadErrorFunc threadError;
  TR_parseProgressFunc parseProgress;
  TR_loadComponentsFunc loadShaderComponents;
  void* frontEnd;
  void* hostOwn;  // the world keeps its light-loop callback in this slot
  TR_checkCancelFunc checkCancel;
  TR_framesPerSecondFunc movieFramesPerSecond;
  void* illuminance;
  void* illuminanceData;
  void* rayTrace;
  void* rayTraceData;
};

static_assert(sizeof(TR_HostFuncs) == 16 * sizeof(void*), "sixteen host slots");
