#pragma once

// The render API of the scanline engine: TR_Ri calls on a TR_World. Each call
// with a token-value list has a V form (count and two parallel arrays) and a
// variadic form taking token/value-pointer pairs ended by a null token.

#include "TR_World.h"

// ---- Frame and world brackets ----
void TR_RiFrameBegin(TR_World* world, int frameNumber);
void TR_RiWorldBegin(TR_World* world);
// 0 rendered (or written as a render state), 1 the render state could not
// be written (or was refused: its world had failed), 2 a frame buffer could
// not be made, 3 stopped, 4 cancelled, 5 the output file could not be saved,
// 6 the world failed with a severe report (nothing of it renders whole). A
// world stopped or cancelled before it rendered ends with 0.
int TR_RiFrameEnd(TR_World* world);
int TR_RiWorldEnd(TR_World* world);

// ---- Attribute blocks ----
void TR_RiAttributeBegin(TR_World* world);
void TR_RiAttributeEnd(TR_World* world);
void TR_RiTransformBegin(TR_World* world);
void TR_RiTransformEnd(TR_World* world);

// ---- Options, camera and display ----
void TR_RiFormat(TR_World* world, int width, int height, float pixelAspectRatio);
void TR_RiFrameAspectRatio(TR_World* world, float ratio);
void TR_RiCropWindow(TR_World* world, float xMin, float xMax, float yMin, float yMax);
void TR_RiClipping(TR_World* world, float nearClip, float farClip);
void TR_RiDepthOfField(TR_World* world, float fStop, float focalLength, float focalDistance);
void TR_RiPixelVariance(TR_World* world, float variance);
void TR_RiPixelSamples(TR_World* world, float x, float y);
void TR_RiRelativeDetail(TR_World* world, float detail);
void TR_RiEyeSplit(TR_World* world, float split);
void TR_RiShutter(TR_World* world, float open, float close);
void TR_RiExposure(TR_World* world, float gain, float gamma);
void TR_RiPixelFidelity(TR_World* world, float fidelity);
void TR_RiImager(TR_World* world, char const* name, ...);
void TR_RiImagerV(TR_World* world, char const* name, int n, char const** tokens, void** values);
void TR_RiScreenWindow(TR_World* world, float left, float right, float bottom, float top);
void TR_RiProjection(TR_World* world, char const* name, ...);
void TR_RiProjectionV(TR_World* world, char const* name, int n, char const** tokens, void** values);
void TR_RiXSetCameraMatrices(TR_World* world, float const matrix[4][4]);
// Camera finishing: eye position, view vector and frustum planes.
void TR_RiFinishCamera(TR_World* world);
void TR_RiPixelFilter(TR_World* world, int kind, float xWidth, float yWidth);
// What sizes every bucket's A-buffer (the bucket and the filter's margin on
// each side, in samples) is kept to by the readers of saved and streamed
// settings: past it a render fails for want of a buffer or spends
// gigabytes on one.
constexpr float kTR_MostPixelSamples = 64.0f;
constexpr float kTR_WidestFilter = 64.0f;
// Whether a bucket of width by height pixels at these sample rates and
// filter widths holds no more samples than a render can.
bool TR_BucketSamplesFit(double width, double height, float const samples[2], float const filter[2]);
void TR_RiQuantize(TR_World* world, char const* name, int one, int minimum, int maximum, float dither);
void TR_RiDisplay(TR_World* world, char const* name, char const* type, char const* mode, ...);
void TR_RiDisplayV(TR_World* world, char const* name, char const* type, char const* mode, int n, char const** tokens,
                   void** values);
void TR_RiHider(TR_World* world, char const* name, ...);
void TR_RiHiderV(TR_World* world, char const* name, int n, char const** tokens, void** values);
void TR_RiOption(TR_World* world, char const* name, ...);
void TR_RiOptionV(TR_World* world, char const* name, int n, char const** tokens, void** values);
float TR_RiBoxFilter(float x, float y, float xWidth, float yWidth);
float TR_RiTriangleFilter(float x, float y, float xWidth, float yWidth);
float TR_RiCatmullRomFilter(float x, float y, float xWidth, float yWidth);
float TR_RiGaussianFilter(float x, float y, float xWidth, float yWidth);
float TR_RiSincFilter(float x, float y, float xWidth, float yWidth);
float TR_RiDiscFilter(float x, float y, float xWidth, float yWidth);
float TR_RiBesselFilter(float x, float y, float xWidth, float yWidth);
extern const TR_filterFunc TR_filterTable[5];
void TR_RiAllocPostFilter(TR_World* world);

// ---- Attributes and transforms ----
void TR_RiShadingRate(TR_World* world, float rate);
void TR_RiShadingInterpolation(TR_World* world, char const* type);
void TR_RiMatte(TR_World* world, short onOff);
void TR_RiOrientation(TR_World* world, char const* orientation);
void TR_RiSides(TR_World* world, int sides);
void TR_RiAttribute(TR_World* world, char const* name, ...);
void TR_RiAttributeV(TR_World* world, char const* name, int n, char const** tokens, void** values);
void TR_RiIdentity(TR_World* world);
void TR_RiTransform(TR_World* world, float const matrix[4][4]);
void TR_RiConcatTransform(TR_World* world, float const matrix[4][4]);
void TR_RiPerspective(TR_World* world, float fov);
void TR_RiTranslate(TR_World* world, float dx, float dy, float dz);
void TR_RiRotate(TR_World* world, float angle, float dx, float dy, float dz);
void TR_RiScale(TR_World* world, float sx, float sy, float sz);
void TR_RiIncrementMSI(TR_World* world);
void TR_RiBound(TR_World* world, float const bound[6]);
void TR_RiDetail(TR_World* world, float const bound[6]);
void TR_RiDetailRange(TR_World* world, float minVisible, float lowerTransition, float upperTransition,
                      float maxVisible);
void TR_RiGeometricApproximation(TR_World* world, char const* type, float value);
void TR_RiReverseOrientation(TR_World* world);

// ---- Geometry ----
void TR_RiPolygon(TR_World* world, int vertices, ...);
void TR_RiPolygonV(TR_World* world, int vertices, int n, char const** tokens, void** values);
void TR_RiSmoothPolygon(TR_World* world, int vertices, ...);
void TR_RiSmoothPolygonV(TR_World* world, int vertices, int n, char const** tokens, void** values);
void TR_RiPointsPolygons(TR_World* world, int polygons, int const* vertexCounts, int const* vertexIndices, ...);
void TR_RiPointsPolygonsV(TR_World* world, int polygons, int const* vertexCounts, int const* vertexIndices, int n,
                          char const** tokens, void** values);
void TR_RiPatchMesh(TR_World* world, char const* type, int nu, char const* uWrap, int nv, char const* vWrap, ...);
void TR_RiPatchMeshV(TR_World* world, char const* type, int nu, char const* uWrap, int nv, char const* vWrap, int n,
                     char const** tokens, void** values);
void TR_RiBoundingBox(TR_World* world, ...);
void TR_RiBoundingBoxV(TR_World* world, int n, char const** tokens, void** values);
void TR_RiSphere(TR_World* world, float radius, float zMin, float zMax, float sweep, ...);
void TR_RiSphereV(TR_World* world, float radius, float zMin, float zMax, float sweep, int n, char const** tokens,
                  void** values);
void TR_RiPoints(TR_World* world, int points, ...);
void TR_RiPointsV(TR_World* world, int points, int n, char const** tokens, void** values);
void TR_RiCurves(TR_World* world, char const* type, int curves, int const* vertexCounts, char const* wrap, ...);
void TR_RiCurvesV(TR_World* world, char const* type, int curves, int const* vertexCounts, char const* wrap, int n,
                  char const** tokens, void** values);
void TR_RiGuideCurves(TR_World* world, char const* type, int unused, int verticesPerCurve, int groups,
                      int guidesPerGroup, int const* guideIndices, int const* curvesPerGroup, char const* wrap, ...);
void TR_RiGuideCurvesV(TR_World* world, char const* type, int unused, int verticesPerCurve, int groups,
                       int guidesPerGroup, int const* guideIndices, int const* curvesPerGroup, char const* wrap, int n,
                       char const** tokens, void** values);

// ---- Lights and shaders ----
int TR_RiLightSource(TR_World* world, char const* name, ...);
int TR_RiLightSourceV(TR_World* world, char const* name, int n, char const** tokens, void** values);
int TR_RiAreaLightSource(TR_World* world, char const* name, ...);
int TR_RiAreaLightSourceV(TR_World* world, char const* name, int n, char const** tokens, void** values);
void TR_RiShader_getParms(TR_World* world, TR_shaderTree_* tree, char const* name, int n, char const** tokens,
                          void** values);
void TR_RiSurface(TR_World* world, char const* name, ...);
void TR_RiSurfaceV(TR_World* world, char const* name, int n, char const** tokens, void** values);
void TR_RiSurfaceShader(TR_World* world, TR_shaderTree_* tree, int startNode);
void TR_RiBackground(TR_World* world, char const* name, ...);
void TR_RiBackgroundV(TR_World* world, char const* name, int n, char const** tokens, void** values);
void TR_RiBackgroundShader(TR_World* world, TR_shaderTree_* tree);
void TR_RiAtmosphere(TR_World* world, char const* name, ...);
void TR_RiAtmosphereV(TR_World* world, char const* name, int n, char const** tokens, void** values);
void TR_RiAtmosphereShader(TR_World* world, TR_shaderTree_* tree);
void TR_RiInterior(TR_World* world, char const* name, ...);
void TR_RiInteriorV(TR_World* world, char const* name, int n, char const** tokens, void** values);
void TR_RiExterior(TR_World* world, char const* name, ...);
void TR_RiExteriorV(TR_World* world, char const* name, int n, char const** tokens, void** values);

// ---- Motion blocks, ignored calls and edit calls ----
void TR_RiMotionBegin(TR_World* world, int samples, ...);
void TR_RiMotionEnd(TR_World* world);
void TR_RiMotionFactor(TR_World* world, float factor);
void TR_RiObjectBegin(TR_World* world);
void TR_RiObjectEnd(TR_World* world);
void TR_RiObjectInstance(TR_World* world, void* handle);
void TR_RiErrorHandler(TR_World* world, void (*handler)(int, int, char*));
void TR_RiErrorMode(TR_World* world, char const* mode, void (*handler)(int, int, char*));
void TR_RiArchiveRecord(TR_World* world, char const* type, char const* format, ...);
uint8_t TR_RiEditBegin(TR_World* world);
void TR_RiEditEnd(TR_World* world);
void TR_RiEditAttributeBegin(TR_World* world, char const* name);
void TR_RiEditAttributeEnd(TR_World* world);
void TR_RiEditWorldBegin(TR_World* world);
void TR_RiEditWorldEnd(TR_World* world);
