#pragma once

// The scanline bucket pipeline: geometry helpers and coordinate spaces,
// control-vertex interpolation, object projection, splitting and dicing,
// buckets and the bucket event, grid shading, rasterisation into the
// A-buffer, bucket resolve and the least light loop.

#include <cstddef>
#include <cstdint>

#include "TR_Records.h"

class TR_World;
struct TR_Bucket;
struct aBuffer;
struct aB_pixel;

struct TR_point2f {
  float x, y;
};
struct TR_point3f {
  float x, y, z;
};
struct TR_point4f {
  float x, y, z, w;
};

// ---- Matrices, quaternions and small geometry ----
void TR_matrix_build4x4TranslationMatrix(float tx, float ty, float tz, float* out);
void TR_matrix_build4x4ScalarMatrix(float sx, float sy, float sz, float* out);
void TR_matrix_build4x4RotationMatrix(float rx, float ry, float rz, float* out);
void TR_matrix_build4x4RotationMatrixV(TR_point3f v, float angle, float* out);
// out = first·second·…; the list ends at a null pointer.
void TR_matrix_stackMult4x4(float* out, float const* first, ...);
void TR_matrix_copy4x4(float* dst, float const* src);
void TR_matrix_adjoint4x4(float const* src, float* dst);
float TR_matrix_det4x4(float const* m);
float TR_matrix_det3x3(float a1, float a2, float a3, float b1, float b2, float b3, float c1, float c2, float c3);
float TR_matrix_det2x2(float a, float b, float c, float d);
int TR_matrix_invert3x3(float const* m, float* out);
void TR_matrix_solidRot4x4(TR_point3f from, TR_point3f to, float* out);
void TR_matrix_multPoint3x3(TR_point3f* p, float const* m);
void TR_matrix_multVect3x4(TR_point3f* v, float const* m);
void TR_matrix_multPoint4x4(TR_point4f* p, float const* m);

TR_point4f TR_quaternion_newQuaternion(TR_point3f from, TR_point3f to);
TR_point4f TR_quaternion_setAxisAngle(TR_point3f axis, float angle);
TR_point4f TR_quaternion_matrixToQuaternion(float const* m);
void TR_quaternion_quaternionToMatrix(TR_point4f q, float* out);
TR_point4f TR_quaternion_multiplyQuaternion(TR_point4f a, TR_point4f b);
int TR_quaternion_getAxisAngle(TR_point4f q, TR_point3f* axis, float* angle);

unsigned TR_nextPowerOfTwo(unsigned n);
int TR_sectRect(TR_Rect const* a, TR_Rect const* b, TR_Rect* out);
float TR_areaRect(TR_Rect const* r);
int TR_pointInRect(TR_point2f const* p, TR_Rect const* r);
int TR_pointOnLine(int ax, int ay, int bx, int by, int px, int py);
int TR_rayPlaneIntersect(TR_point3f* p, TR_point3f dir, TR_point3f n, float d);
// Kept for callers of the sphere form: it cuts the same plane n·x + d = 0.
int TR_raySphereIntersect(TR_point3f* p, TR_point3f dir, TR_point3f n, float d);
// A bicubic Bezier patch of 16 values, rows along u, at (u, v).
float TR_bicubic(float u, float v, float const P[16]);
TR_point3f TR_projectOnPlane(TR_point3f p, TR_point3f q, TR_point3f n);
float TR_pointPlaneDistance(TR_point3f p, TR_point3f q, TR_point3f n);
int TR_pointInBox(TR_point3f p, TR_point3f min, TR_point3f max);
int TR_boxInBox(TR_point3f aMin, TR_point3f aMax, TR_point3f bMin, TR_point3f bMax);
// 1 when at least one corner of the triangle lies in the box.
int TR_triangleInBox(TR_point3f const tri[3], TR_point3f min, TR_point3f max);
float length2(TR_point3f v);
float fitToRange(float oldMin, float oldMax, float newMin, float newMax, float value);

// ---- Coordinate spaces ----
TR_point3f TR_objectToWorld(TR_World* world, TR_Object* object, int m, TR_point3f p);
TR_point3f TR_objectToWorld_ASI(TR_Attribute const* attribute, int m, TR_point3f p);
TR_point3f TR_worldToObject(TR_World* world, TR_Object* object, int m, TR_point3f p);
TR_point3f TR_worldToObject_ASI(TR_Attribute const* attribute, int m, TR_point3f p);
TR_point3f TR_objectToWorldV(TR_World* world, TR_Object* object, int m, TR_point3f p);
TR_point3f TR_worldToObjectV(TR_World* world, TR_Object* object, int m, TR_point3f p);
TR_point3f TR_worldToObjectV_ASI(TR_Attribute const* attribute, int m, TR_point3f p);
TR_point3f TR_worldToCamera(TR_World* world, int m, TR_point3f p);
TR_point3f TR_cameraToWorld(TR_World* world, int m, TR_point3f p);
TR_point3f TR_objectToCamera(TR_World* world, TR_Object* object, int m, TR_point3f p);
TR_point3f TR_cameraToObject(TR_World* world, TR_Object* object, int m, TR_point3f p);
TR_point3f TR_worldToScreen(TR_World* world, int m, TR_point3f p);
// The second half of TR_worldToScreen: a camera-space point to the frame.
TR_point3f TR_cameraToScreen(TR_World* world, int m, TR_point3f c);
TR_point3f TR_objectToScreen(TR_World* world, TR_Object* object, int m, TR_point3f p);
TR_point3f TR_objectToScreen_ASI(TR_World* world, TR_Attribute const* attribute, int m, TR_point3f p);
TR_point3f TR_screenToWorld(TR_World* world, int m, TR_point3f p);
TR_point3f TR_screenToObject(TR_World* world, TR_Object* object, int m, TR_point3f p);
TR_point3f TR_screenToObject_ASI(TR_World* world, TR_Attribute const* attribute, int m, TR_point3f p);
// Reports result codes 1 to 3 as errors of severity 2; others print nothing.
void TR_handleError(TR_World* world, int code);

// An owned copy of a string; null when empty.
class TR_SysStr {
 public:
  TR_SysStr() = default;
  explicit TR_SysStr(char const* text);
  virtual ~TR_SysStr();
  TR_SysStr(const TR_SysStr&) = delete;
  TR_SysStr& operator=(const TR_SysStr&) = delete;
  void Set(char const* text);
  void EmptyStr();
  char const* Str() const { return fText; }

 private:
  char* fText = nullptr;
};

// ---- Raster and frame ----
// Whether the camera's crop rectangle in raster pixels keeps only part of
// the picture. One of no width or no height, or given the wrong way round,
// crops nothing: the whole picture is rendered and delivered.
inline bool TR_render_cropsThePicture(TR_Rect const& crop) {
  return crop.right > crop.left && crop.bottom > crop.top;
}
TR_point3f TR_render_screenToFrame(TR_World* world, TR_point3f p);
TR_point3f TR_render_frameToScreen(TR_World* world, TR_point3f p);
float TR_render_calculateCoC(TR_World* world, float depth);
// Leaves depth of field off, with a warning, when the camera's f-stop,
// focal length and focal distance give no finite circle of confusion.
void TR_render_keepUsableDepthOfField(TR_World* world);

// ---- Control vertices and polygons ----
TR_CV TR_CV_bilerp(float u, float v, TR_CV const* cvs, int normalize);
TR_CV TR_CV_round(TR_CV cv);
TR_polyCV TR_polyCV_lerp(float t, TR_polyCV const& a, TR_polyCV const& b);
TR_point3f TR_polygon_getNormal(TR_CV const* cvs);
float TR_calcTriangle2Area(TR_point3f a, TR_point3f b, TR_point3f c);

// ---- Objects ----
void TR_objects_projectToScreen(TR_World* world, TR_Object* object);
int TR_objects_optimizeShadingRate(TR_World* world, TR_Object* object);
int TR_objects_split(TR_World* world, TR_Object* object, TR_Object** first, TR_Object** second);
int TR_objects_dice(TR_World* world, TR_Object* object);
// Memory that ran out while dicing: the object would be left out of the
// picture, so the frame fails saying so. Returns the dice failure, 2.
int TR_objects_diceOutOfMemory(TR_World* world);
int TR_objects_addToBuckets(TR_World* world, TR_Object* object);
int TR_objects_handleMaxSplitCount(TR_World* world, TR_Object* object);
float TR_objects_minmove(TR_World* world, TR_Object* object);
float TR_objects_minCoC(TR_World* world, TR_Object* object);
// The shading-point pre-pass renders only subsurface objects; every bucket
// would pass over the others. Once their ray-tracing triangles are made
// (ray-traced shadows and reflections still see them) they are released, so
// that their vertices and bucket entries are not kept through the pass.
// skippedByPrepass tells whether an object is one of them; releasePrepassSkipped
// releases all that are left.
bool TR_objects_skippedByPrepass(TR_World* world, TR_Object* object);
void TR_objects_releasePrepassSkipped(TR_World* world);
// A bucket entry raises an object's reference count whether or not the
// bucket can sample it (an object is entered up to the ceiling column and
// row), and the buckets that only pass it over may come long after the ones
// that sample it. For a polygon whose bound cannot grow after it is entered
// (no displacement), addToBuckets also notes which of its buckets can sample
// it, and bucketDone, called by the world's current bucket when it is done
// with the object (after rasterising it, or at its end when it left
// fragments), frees the object's grids and corners once the last of those is
// done. The record and its references stay: the other buckets pass it over
// by its bound as before.
void TR_objects_bucketDone(TR_World* world, TR_Object* object);
// Whether the world's current bucket is, by the object's record of sampling
// buckets, one that only passes it over: false for an object not kept track
// of. Such a bucket leaves no fragment of the object and has nothing to dice
// it for.
bool TR_objects_onlyPassesOver(TR_World* world, TR_Object const* object);
// Gives back the corner blocks that this thread's dicing has freed and not
// yet handed to the allocator (dicing hands them over in batches).
void TR_objects_releaseDicedCorners();
// When a frame begins, each flat polygon still to be diced (one time
// sample) gives up its own four corners for four numbers
// into a table of distinct corners; dicing reads them from there, to the
// bit as before. Nothing changes when the table cannot be made.
void TR_objects_shareCorners(TR_World* world);
// The polygons' own corners that gave way to shared ones are freed on a
// thread of their own; this waits until they are (binning and freeing the
// objects wait first).
void TR_objects_awaitCornerRelease(TR_World* world);
// Whether the object's corners are numbers into the shared table.
bool TR_objects_sharesCorners(TR_World const* world, TR_Object const* object);
// The four corners of such an object (screen positions: its positions).
void TR_objects_cornersOf(TR_World const* world, TR_Object const* object, TR_polyCV out[4]);
// Removes every primitive of a motion block whose later time samples never
// came (the block or its attribute block ended after the first): neither a
// render nor a written render state can use the samples it lacks.
void TR_objects_dropUnfinished(TR_World* world);
// Bounds every object of the store, splits those that exceed the grid
// budget and enters them into the buckets (the frame's object set-up; in
// the pre-pass, after releasing what it skips).
int TR_objects_prepareFrame(TR_World* world);

// ---- Buckets ----
int TR_buckets_addObject(TR_World* world, TR_Bucket* bucket, TR_Object* object);
int TR_buckets_removeObject(TR_World* world, TR_Bucket* bucket, TR_Object* object);
int TR_buckets_beginBucket(TR_World* world, TR_Bucket* bucket);
// Gives each bucket's list just the room its objects take.
void TR_buckets_fitLists(TR_World* world);
TR_Object* TR_buckets_getFirstObject(TR_World* world, TR_Bucket* bucket);
int TR_buckets_endBucket(TR_World* world, TR_Bucket* bucket);
// True when object a is processed after object b (a goes before b in the list).
bool TR_ObjectCompare(TR_World* world, TR_Object const* a, TR_Object const* b);
// Renders the bucket the world has taken (the scanline path); 0, or -1
// when rasterisation failed and the bucket is abandoned.
int TR_render_scanlineBucket(TR_World* world, TR_Bucket* bucket);
// A severe report from a render thread that also fails the frame: every
// render thread stops and the frame does not end as a success.
void TR_render_failFrame(TR_World* world, int code, char const* message);
// The frame fails with the reason given, reported; from a render thread
// the other threads stop, outside them the host is told the reason.
void TR_render_failWithReason(TR_World* world, char const* message);
// The subsurface pre-pass's shading-point file could not be written, for
// the system's error (0: none given): reported, and the frame fails with
// the reason.
void TR_render_failShadingPoints(TR_World* world, int error);
int TR_render_submitObject(TR_World* world, TR_Object* object);

// ---- Shading ----
void TR_render_setupGlobals(TR_World* world, TR_Globals* globals, TR_Object* object, int index);
void TR_render_calculateGeometricNormals(TR_World* world, TR_Object* object, TR_CV* cvs);
int TR_render_displace(TR_World* world, TR_Object* object);
// Whether the object's shader can move its points (its "Displacement" input
// is linked), which moves its bound after it is diced.
bool TR_render_mayDisplace(TR_World* world, TR_Object* object);
TR_rgbColor TR_render_shade(TR_World* world, TR_Object* object, int index);
// Shades the vertex unless it is shaded; a vertex shared with a neighbouring
// bucket is claimed atomically, so it is shaded once by one thread.
void TR_render_shadeOnce(TR_World* world, TR_Object* object, int index);
TR_rgbColor specular(TR_World* world, TR_Globals* globals, TR_point3f P, TR_point3f N, TR_point3f V, float roughness);
// The light loop: each call that returns true has placed one light's
// contribution at P into the globals (L, Cl, ClSpecular, ClAmbient,
// lightVisibility, ClShadowed); false ends the loop. A null axis is
// (0, 1, 0); an angle of pi switches the cone test off.
bool illuminance(TR_World* world, TR_Globals* globals, TR_point3f P, TR_point3f const* axis, float angle);
// Phong highlight summed over the lights; I points from the eye to P.
TR_rgbColor phong(TR_World* world, TR_Globals* globals, TR_point3f P, TR_point3f N, TR_point3f I, float exponent);
// Light-side constructs of the shading language: they do nothing.
bool illuminate(TR_World* world, TR_point3f P, ...);
bool solar(TR_World* world, ...);
void enableTranslucency(TR_World* world);
void disableTranslucency(TR_World* world);
// 0 in depth-only display; 1 with ray-tracing primitives; 2 with a host ray
// tracer; else 0.
int RayTraceSetting(TR_World* world);
// Irradiance of an image light's spherical-harmonic rows at normal N.
TR_rgbColor calculateDiffuseIBL(TR_Light const* light, TR_point3f N);

TR_rgbColor SMP_dispatchColorNode(TR_World* world, SMP_node* node, TR_Globals* globals, int input);
// The node the world runs as its atmosphere (the first of its atmosphere
// tree), or null without one.
SMP_node* TR_atmosphereRoot(TR_World* world);
float SMP_dispatchFloatNode(TR_World* world, SMP_node* node, TR_Globals* globals, int input);
// The raw result of the node an input links to, its evaluator called
// directly (no node cache, no scaling by the input's own value, no component
// selection). False, with *out left alone, when the input has no valid link
// or the link lies deeper than shading follows links.
bool SMP_evaluateLinkDirect(TR_World* world, SMP_node* node, TR_Globals* globals, int input, TR_rgbColor* out);
TR_rgbColor SMP_shadernode_object(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The main surface node "dravo" of the standard material.
TR_rgbColor SMP_shadernode_dravo(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The "image_map" and "movie" nodes: the texture colour at the point.
TR_rgbColor SMP_shadernode_image(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
int SMP_getShaderComponentID(TR_World* world, char const* name);
// Registers the node evaluators built so far (the least component callback).
void SMP_registerStdComponents(TR_World* world);

// ---- Rasterisation ----
struct TR_LensTables {
  TR_point2f* lensPoints = nullptr;
  int32_t lensMask = 0;
  float* motionTimes = nullptr;
  int32_t* motionIndex = nullptr;
  int32_t motionCount = 0;
};
TR_LensTables* TR_render_lensTables(TR_World* world);
int TR_noise_createLensPoints(TR_World* world);
void TR_noise_destroyLensPoints(TR_World* world);
int TR_noise_createMotionNumbers(TR_World* world);
void TR_noise_destroyMotionNumbers(TR_World* world);
// An index (int)(r × n) for r in [0, 1], kept within 0 … n − 1.
int TR_tableIndex(float r, int n);
float TR_noise_jitter1D(int a, int b);
void TR_noise_jitter2D(int mode, int x, int y, float out[2]);
// Inside test of point a in triangle tri; on true, uv holds the position.
bool TR_pointInTriangle(TR_point2f const tri[3], TR_point2f a, float uv[2]);
int TR_render_rasterizePatch(TR_World* world, TR_Object* object);
// How far (in pixels, along axis 0 for x and 1 for y) the sample of a
// pixel's first cell lies from the pixel's corner. The samples of the
// pixel filter's window then have their middle on the pixel's centre, so
// that pixel (i, j) shows what lies around raster (i + 0.5, j + 0.5), as a
// ray-traced camera sample of it does.
float TR_render_sampleOffset(TR_World const* world, int axis);

// ---- A-buffer and resolve ----
struct aB_pixel {
  float z;
  aB_pixel* next;
  float u, v;
  TR_Object* object;
  int32_t cvIndex;
};
// Adds a fragment to cell index in depth order: 0, or 2 when no block for it
// could be had (the fragment is not stored).
int aB_indexAddPixel(int index, aBuffer* buffer, aB_pixel const* fragment);
// The allocator of the blocks added while fragments are stored; null (the
// default) allocates with malloc.
typedef void* (*aB_blockAllocator)(size_t size);
void aB_setGrowthAllocator(aB_blockAllocator allocator);
// The allocator of the block a new A-buffer starts with; null (the default)
// allocates with malloc.
void aB_setFirstBlockAllocator(aB_blockAllocator allocator);
int aB_addPixel(int x, int y, aBuffer* buffer, aB_pixel const* fragment);
void aB_disposeABufferPixels(aBuffer* buffer);
void aB_indexSumPixels(int index, float const background[3], aBuffer* buffer, int channel);
void aB_flattenPixels(aBuffer* buffer, int channel);
void aB_getPixelColor(TR_World* world, aB_pixel const* fragment, int channel, float out[3]);
void aB_getPixelOpacity(TR_World* world, aB_pixel const* fragment, float out[3]);
float aB_indexSumZPixels(int index, aBuffer* buffer);
void TR_render_backGround(int sx, int sy, TR_World* world);
void TR_render_filterSuperSamples(int sx, int sy, TR_World* world, float colour[3], float opacity[3], float* depth,
                                  TR_CV** vertex);
void TR_render_shadeBucket(TR_World* world);
// Tone mapping of one colour by the world's tone mapper (1: each channel,
// 2: the value, keeping hue and saturation).
void TR_render_toneMap(TR_World* world, float c[3]);
// The ray-traced hider: traces the current bucket's region for its pass,
// once the region's earlier passes are done (the caller marks this pass done
// after handing the bucket over). 0, or 3 when no sample patterns could be
// made for the sample count.
int TR_render_raytraceBucket(TR_World* world, TR_Bucket* bucket);
