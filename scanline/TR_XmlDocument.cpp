// The sections of the render-state document: options with display and
// camera, lights, the attribute stack, the texture list and the names of
// the extra outputs.

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BRasterLimits.h"
#include "CXML_Tree.h"
#include "EFIImageFormats.h"
#include "EFIMemoryBitmap.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_Stores.h"
#include "TR_Threads.h"
#include "TR_World.h"
#include "TR_Xml.h"

namespace {

// Both kFlag and kByte name one-byte members and are written as integers. They differ on reading:
// a flag goes through the uint8_t overload, which the header keeps for flags, while a kByte is
// read as an int and then narrowed.
enum : char { kInt = 'i', kFlag = 'b', kByte = 'B', kFloat = 'f' };

// One row ties an element name to a member's kind and byte offset, so a single table serves both
// writing and reading and the two directions can't drift apart. The kind has to match the member's
// real type, because the offset is turned straight into a pointer of that type and the compiler
// can't check it.
struct Field {
  char const* name;
  char kind;
  size_t offset;
};

// The record pointer has to address the same struct the table's offsets were taken from. The void
// pointer hides a mismatch, which would read unrelated memory.
void writeFields(IXML_TreeNode* parent, void const* record, Field const* fields, size_t count) {
  auto base = static_cast<char const*>(record);
  for (size_t i = 0; i < count; ++i) {
    const Field& f = fields[i];
    switch (f.kind) {
      case kInt: TR_XmlAddInt(parent, f.name, *reinterpret_cast<int32_t const*>(base + f.offset)); break;
      case kFlag:
      case kByte: TR_XmlAddInt(parent, f.name, *reinterpret_cast<uint8_t const*>(base + f.offset)); break;
      // Any kind that is not an integer, flag or byte lands here and is taken as a float, so a new
      // kind needs its own case in this switch and in the one of readFields.
      default: TR_XmlAddFloat(parent, f.name, *reinterpret_cast<float const*>(base + f.offset)); break;
    }
  }
}

// A field that is missing from the document keeps the value already in the record, since the
// readers change their output only when they find something. Callers rely on this for defaults:
// the world's own settings, a zeroed light or a zeroed attribute.
void readFields(TR_World* world, IXML_TreeNode* parent, void* record, Field const* fields, size_t count) {
  auto base = static_cast<char*>(record);
  for (size_t i = 0; i < count; ++i) {
    const Field& f = fields[i];
    switch (f.kind) {
      case kInt: TR_XmlGetAttValue(world, parent, f.name, *reinterpret_cast<int32_t*>(base + f.offset)); break;
      case kFlag: TR_XmlGetAttValue(world, parent, f.name, *reinterpret_cast<uint8_t*>(base + f.offset)); break;
      case kByte: {
        int value = 0;
        // The narrowing keeps the low eight bits, so 2 stays 2 and 300 becomes 300 - 256 = 44. The
        // int in between also means the byte is left alone when the element is absent.
        if (TR_XmlGetAttValue(world, parent, f.name, value)) *reinterpret_cast<uint8_t*>(base + f.offset) = uint8_t(value);
        break;
      }
      default: TR_XmlGetAttValue(world, parent, f.name, *reinterpret_cast<float*>(base + f.offset)); break;
    }
  }
}

// A 4 x 4 matrix as 16 float elements named prefix0 to prefix15.
void writeMatrixElements(IXML_TreeNode* parent, char const* prefix, float const* values) {
  // Room for a prefix of 21 characters, two digits and the ending zero. The longest name used
  // here, "cbMat_u15", takes 9 characters.
  char name[24];
  for (int k = 0; k < 16; ++k) {
    snprintf(name, sizeof(name), "%s%d", prefix, k);
    TR_XmlAddFloat(parent, name, values[k]);
  }
}

// Reads the names writeMatrixElements makes. The elements are looked up one by one, so a document
// with some of the 16 missing changes just the ones it has.
void readMatrixElements(TR_World* world, IXML_TreeNode* parent, char const* prefix, float* values) {
  char name[24];
  for (int k = 0; k < 16; ++k) {
    snprintf(name, sizeof(name), "%s%d", prefix, k);
    TR_XmlGetAttValue(world, parent, name, values[k]);
  }
}

// The member's name is also the element's name, so renaming a member of TR_WorldData changes the
// document format and older documents silently lose that value. The offsets count from
// TR_WorldData, not from TR_World.
#define W(name, kind) {#name, kind, offsetof(TR_WorldData, name)}
const Field kOptionFields[] = {
    W(hider, kInt), W(progressive, kFlag), W(gridSize, kInt), W(sides, kInt), W(shadowOnlyRender, kFlag),
    W(maxRayDepth, kInt), W(allowDisplacement, kFlag), W(addOutlines, kFlag), W(relativeDetail, kFloat),
    W(eyeSplit, kFloat), W(minBrushSize, kFloat), W(maxBrushSize, kFloat), W(brushVarianceScale, kFloat),
    W(brushJitter, kFloat),
};
// The options are split into three tables because brushColor and the two file names, which the
// tables can't express, are written between them. The split sets the order in the document; the
// readers look values up by name.
const Field kOptionFields2[] = {
    W(zOutlines, kFlag), W(rayAccelerator, kInt), W(maxAOError, kFloat), W(minIrradianceSampleSize, kFloat),
    W(maxIrradianceSampleSize, kFloat), W(giMaxDepth, kInt), W(giSamples, kInt), W(giStrength, kFloat),
    W(maxError, kFloat), W(occlusionCulling, kFlag), W(numThreads, kInt), W(floatOutput, kFlag), W(isPrepass, kInt),
};
const Field kOptionFields3[] = {W(toneMapper, kInt), W(toneGain, kFloat), W(toneExposure, kFloat), W(frameNumber, kInt)};
#undef W

#define C(name, kind) {#name, kind, offsetof(TR_Camera, name)}
const Field kCameraFields[] = {
    C(projection, kInt),     C(pixelAspectRatio, kFloat), C(frameAspectRatio, kFloat), C(nearClipping, kFloat),
    C(farClipping, kFloat),  C(fStop, kFloat),            C(focalLength, kFloat),      C(focalDistance, kFloat),
    C(shutterOpen, kFloat),  C(shutterClose, kFloat),     C(fov, kFloat),              C(rasterScale, kFloat),
    C(xOffset, kFloat),      C(yOffset, kFloat),
};
#undef C

#define L(name, kind) {#name, kind, offsetof(TR_Light, name)}
// Kept apart from the other light fields because AO decides whether the kLightAO block is written
// or read, so it has to be known first.
const Field kLightHead[] = {L(type, kInt), L(AO, kFlag)};
const Field kLightAO[] = {L(ao_bias, kFloat), L(ao_max_dist, kFloat), L(ao_samples, kFloat), L(ao_strength, kFloat)};
const Field kLightIntensity[] = {L(intensity, kFloat), L(originalIntensity, kFloat)};
const Field kLightTail[] = {L(shadowmap, kInt), L(parallelrays, kFlag), L(omnidirectional, kFlag),
                            L(fallofftype, kInt), L(numShadowRays, kInt)};
#undef L

#define A(name, kind) {#name, kind, offsetof(TR_Attribute, name)}
const Field kShadingFields[] = {A(shadingRate, kFloat), A(originalShadingRate, kFloat), A(motionFactor, kFloat),
                                A(shadingInterpolation, kByte), A(flags, kInt), A(surfaceStartNode, kInt)};
// The element called "flags" here holds the member gridFlags, while "flags" in kShadingFields
// holds the member flags. They don't clash because one sits under "geometry" and the other under
// "shading"; putting both tables into one element would mix them up.
const Field kGeometryFields[] = {{"flags", kInt, offsetof(TR_Attribute, gridFlags)}, A(displacementBounds, kFloat),
                                 A(uBasis, kInt), A(vBasis, kInt), A(uStep, kInt), A(vStep, kInt),
                                 A(orientation, kByte)};
#undef A

// Takes the array by reference, so the count comes from the table's type and follows when a row is
// added. A plain pointer would not compile here.
template <size_t N>
constexpr size_t countOf(Field const (&)[N]) {
  return N;
}

// Pairs by index with the list in cameraTransform: name 2, "cameraToScreen", belongs to pointer 2.
// Reordering one list without the other would store matrices under the wrong names without any
// error.
char const* const kCameraTransforms[] = {"worldToCamera", "cameraToWorld", "cameraToScreen",
                                         "screenToCamera", "worldToScreen", "screenToWorld"};
// The index is not checked and must be 0 to 5. It returns a pointer into the camera itself, so the
// writer and the reader share it and a read lands in place.
TR_Transform* cameraTransform(TR_Camera* camera, int i) {
  TR_Transform* all[] = {&camera->worldToCamera, &camera->cameraToWorld, &camera->cameraToScreen,
                         &camera->screenToCamera, &camera->worldToScreen, &camera->screenToWorld};
  return all[i];
}
// Same index pairing as the camera's transforms, here with attributeTransform; the loops over
// these names run to 6.
char const* const kObjectTransforms[] = {"objectToWorld", "worldToObject", "objectToCamera",
                                         "cameraToObject", "objectToScreen", "screenToObject"};
TR_Transform* attributeTransform(TR_Attribute* a, int i) {
  TR_Transform* all[] = {&a->objectToWorld, &a->worldToObject, &a->objectToCamera,
                         &a->cameraToObject, &a->objectToScreen, &a->screenToObject};
  return all[i];
}
// Pairs by index with lightTransform, which has four entries, so its loops run to 4 and not to 6.
char const* const kLightTransforms[] = {"worldToLight", "lightToParam", "worldToShadow", "shadowToParam"};
TR_Transform* lightTransform(TR_Light* light, int i) {
  TR_Transform* all[] = {&light->worldToLight, &light->lightToParam, &light->worldToShadow, &light->shadowToParam};
  return all[i];
}

// Parameter names of the light's 18 floats in writing order, with the
// position each fills.
struct ParamName {
  char const* name;
  int position;
};
// The names do not follow the positions from "f10" on: params_f[13] is written as "f10",
// params_f[10] as "f12", and there is no "f11". Reader and writer both go through this table, so a
// value returns to its own position; computing the name from the index would swap values in
// existing documents.
const ParamName kLightParams[18] = {{"f0", 0},   {"f1", 1},   {"f2", 2},   {"f3", 3},   {"f4", 4},   {"f5", 5},
                                    {"f6", 6},   {"f7", 7},   {"f8", 8},   {"f9", 9},   {"f10", 13}, {"f12", 10},
                                    {"f13", 11}, {"f14", 12}, {"f15", 14}, {"f16", 15}, {"f17", 16}, {"f18", 17}};

// The writer and the reader of rectangles take a TR_Rect, so the screen window is carried over
// edge by edge rather than by copying memory between the two types.
TR_Rect rectOf(TR_ScreenWindow const& w) { return TR_Rect{w.left, w.top, w.right, w.bottom}; }

// Looks at what follows the last dot and accepts two spellings: "key.shm" and "key.SHM" match,
// "key.Shm" and a path without a dot do not. The answer decides whether TR_XmlParseTextures first
// tries the shadow map reader.
bool isShadowMapPath(char const* path) {
  char const* dot = strrchr(path, '.');
  return dot && (strcmp(dot + 1, "shm") == 0 || strcmp(dot + 1, "SHM") == 0);
}

// Counts past these are damaged documents.
enum { kMaxLights = 65536, kMaxAttributes = 1 << 24 };

// The least shading rate an attribute holds: the render API raises rates
// below 0.01 to 0.01 and keeps their square root.
const float kLeastShadingRate = std::sqrt(0.01f);

// Counts direct children only, not deeper ones. The parsers use it to hold a count claimed by the
// document against the elements really there before they allocate.
int countChildren(IXML_TreeNode* parent, char const* name) {
  int count = 0;
  for (IXML_TreeNode* c = parent->GetFirstChildNode(); c; c = c->GetNextSiblingNode())
    if (c->GetHandlerType() == kXMLElementNode && c->GetText().GetText() && strcmp(c->GetText().GetText(), name) == 0)
      ++count;
  return count;
}

// Screens out text, comments and other elements when a section's children are walked, so they
// neither take a slot nor count as a record. An element without a name is no match.
bool isElement(IXML_TreeNode* node, char const* name) {
  return node->GetHandlerType() == kXMLElementNode && node->GetText().GetText() &&
         strcmp(node->GetText().GetText(), name) == 0;
}

}  // namespace

// ---- Options ----

void TR_XmlFillOptions(TR_World* world, IXML_TreeNode* root) {
  if (!world || !root) return;
  IXML_TreeNode* options = TR_XmlAddChildNode(root, "Options", false);
  if (!options) return;
  // The cast matters: writeFields takes a void pointer, so the compiler would not adjust a
  // TR_World pointer to its TR_WorldData part, and the offsets count from that part.
  writeFields(options, static_cast<TR_WorldData*>(world), kOptionFields, countOf(kOptionFields));
  TR_XmlAddColor(options, "brushColor", world->brushColor);
  writeFields(options, static_cast<TR_WorldData*>(world), kOptionFields2, countOf(kOptionFields2));
  TR_XmlAddString(options, "irradianceCacheFile", world->irradianceCacheFile);
  TR_XmlAddString(options, "pointCloudFile", world->pointCloudFile);
  writeFields(options, static_cast<TR_WorldData*>(world), kOptionFields3, countOf(kOptionFields3));

  IXML_TreeNode* display = TR_XmlAddChildNode(options, "Display", false);
  // The bucket counts are attributes of "Display" itself, unlike the values after them, which
  // become child elements. The scalar readers accept either form, so the parser needs no special
  // case. If one can't be set, the function gives up and no camera is written either.
  if (!display || !display->SetAtt("bucketsAcross", int(world->bucketsAcross)) ||
      !display->SetAtt("bucketsDown", int(world->bucketsDown)) ||
      !display->SetAtt("bucketsTotal", int(world->bucketsTotal)))
    return;
  TR_XmlAddFloat(display, "pixelVariance", world->pixelVariance);
  TR_XmlAddPoint2(display, "samplingRate", world->samplingRate);
  TR_XmlAddPoint2(display, "samplingRateStep", world->samplingRateStep);
  TR_XmlAddPoint2(display, "samplingRateInset", world->samplingRateInset);
  TR_XmlAddInt(display, "filter", world->filter);
  TR_XmlAddPoint2(display, "filterWidth", world->filterWidth);
  TR_XmlAddPoint2(display, "bucketSize", world->bucketSize);
  TR_XmlAddShaderTree(display, "imager", world->imager);
  TR_XmlAddShaderTree(display, "backGround", world->backGround);
  TR_XmlAddShaderTree(display, "atmosphere", world->atmosphere);
  TR_XmlAddInt(display, "displayType", world->displayType);
  TR_XmlAddInt(display, "displayFormat", world->displayFormat);
  TR_XmlAddInt(display, "displayMode", world->displayMode);
  IXML_TreeNode* exposure = TR_XmlAddChildNode(display, "exposure", false);
  if (!exposure || !exposure->SetAtt("gain", world->gain) || !exposure->SetAtt("gamma", world->gamma)) return;
  static char const* const kQuant[] = {"one", "minimum", "maximum", "ditherAmplitude"};
  for (int q = 0; q < 2; ++q) {
    const TR_Quantizer& quant = q == 0 ? world->colorQuantizer : world->depthQuantizer;
    IXML_TreeNode* node = TR_XmlAddChildNode(display, q == 0 ? "colorQuantizer" : "depthQuantizer", false);
    // The chained conditions stop at the first attribute that can't be set. The quantizer is then
    // incomplete, and the values it lacks keep the world's setting when the document is read.
    if (node && node->SetAtt(kQuant[0], int(quant.one)) && node->SetAtt(kQuant[1], int(quant.minimum)) &&
        node->SetAtt(kQuant[2], int(quant.maximum)))
      node->SetAtt(kQuant[3], quant.ditherAmplitude);
  }
  TR_XmlAddString(display, "displayName", world->displayName);

  TR_Camera* camera = world->camera;
  // A world without a camera gets no "Camera" element, and the parser leaves the camera alone when
  // there is none.
  IXML_TreeNode* cam = camera ? TR_XmlAddChildNode(options, "Camera", false) : nullptr;
  if (!cam) return;
  TR_XmlAddPoint2(cam, "rasterResolution", camera->rasterResolution);
  for (int i = 0; i < 6; ++i) TR_XmlAddTransform(cam, kCameraTransforms[i], *cameraTransform(camera, i));
  writeFields(cam, camera, kCameraFields, countOf(kCameraFields));
  TR_XmlAddRect(cam, "screenWindow", rectOf(camera->screenWindow));
  TR_XmlAddRect(cam, "cropWindow", camera->cropWindow);
  TR_XmlAddRect(cam, "rasterBounds", camera->rasterBounds);
  for (int i = 0; i < 6; ++i) {
    char name[16];
    // The spelling "frustrum" is part of the document format, and the parser builds the same
    // names. Correcting it on one side alone would leave the planes unread.
    snprintf(name, sizeof(name), "frustrum%d", i);
    TR_XmlAddPlane(cam, name, camera->frustrum[i]);
  }
}

// Problems come out as TR_XmlLoadError in the middle of the work, with the values read so far
// already in the world, so a caller must not render a world whose parse threw. Without an
// "Options" element it returns before any of the checks. Otherwise the checks look at the world's
// resulting values, whether they came from the document or were there before.
void TR_XmlParseOptions(TR_World* world, IXML_TreeNode* root) {
  if (!world || !root) return;
  IXML_TreeNode* options = TR_XmlFindChildNode(root, "Options");
  if (!options) return;
  readFields(world, options, static_cast<TR_WorldData*>(world), kOptionFields, countOf(kOptionFields));
  TR_XmlGetColorBytes(options, "brushColor", world->brushColor);
  readFields(world, options, static_cast<TR_WorldData*>(world), kOptionFields2, countOf(kOptionFields2));
  readFields(world, options, static_cast<TR_WorldData*>(world), kOptionFields3, countOf(kOptionFields3));
  // Objects are split while their raster size exceeds the shading rate
  // squared times the grid size: with no grid size above zero the splitting
  // never ends and takes all memory. The render's own settings never give
  // one below 1.
  if (world->gridSize < 1) throw TR_XmlLoadError("\"gridSize\" is out of range");
  // A description from elsewhere gets no more threads than a render may use.
  if (world->numThreads < 1) world->numThreads = 1;
  if (world->numThreads > TR_MAX_THREADS) world->numThreads = TR_MAX_THREADS;
  // The path is checked only when the document supplies one; otherwise the name the world already
  // has stays and is not tested. The render writes to this file, hence the check against the write
  // folder and not the read folders.
  if (TR_XmlGetText(options, "irradianceCacheFile", world->irradianceCacheFile, sizeof(world->irradianceCacheFile)))
    TR_XmlCheckWritePath(world->irradianceCacheFile, "irradianceCacheFile");
  if (TR_XmlGetText(options, "pointCloudFile", world->pointCloudFile, sizeof(world->pointCloudFile)))
    TR_XmlCheckWritePath(world->pointCloudFile, "pointCloudFile");

  if (IXML_TreeNode* display = TR_XmlFindChildNode(options, "Display")) {
    TR_XmlGetAttValue(world, display, "bucketsAcross", world->bucketsAcross);
    TR_XmlGetAttValue(world, display, "bucketsDown", world->bucketsDown);
    TR_XmlGetAttValue(world, display, "bucketsTotal", world->bucketsTotal);
    TR_XmlGetAttValue(world, display, "pixelVariance", world->pixelVariance);
    TR_XmlGetPoint(display, "samplingRate", world->samplingRate, 2);
    TR_XmlGetPoint(display, "samplingRateStep", world->samplingRateStep, 2);
    TR_XmlGetPoint(display, "samplingRateInset", world->samplingRateInset, 2);
    // Filters are numbered from 1 and the table from 0, so filter 3 picks TR_filterTable[2].
    // Another number is stored in filter but leaves filterFunction as it was, which keeps the
    // index inside the table's five entries.
    if (TR_XmlGetAttValue(world, display, "filter", world->filter) && world->filter >= 1 && world->filter <= 5)
      world->filterFunction = TR_filterTable[world->filter - 1];
    TR_XmlGetPoint(display, "filterWidth", world->filterWidth, 2);
    TR_XmlGetPoint(display, "bucketSize", world->bucketSize, 2);
    // What sizes a render's buffers is kept to what a render can hold.
    // They are counts of pixels and samples: the buffers, the rasteriser
    // and the resolve each take their whole part, so a fraction would have
    // them disagree on where a pixel's samples lie and leave the picture
    // empty or shifted (the render's own settings only ever give whole
    // numbers; filter widths are rounded up).
    auto whole = [](float v, float least, float most) { return v >= least && v <= most && v == std::floor(v); };
    // Index 0 is across and 1 is down, and both must pass. The test is written so that a NaN
    // fails, as its comparisons are false. A bucketSize of 16 passes, while 16.5 is refused
    // because its floor is 16. A filterWidth of 0 is allowed; the other two start at 1.
    for (int i = 0; i < 2; ++i) {
      if (!whole(world->bucketSize[i], 1, 4096)) throw TR_XmlLoadError("\"bucketSize\" is out of range");
      if (!whole(world->samplingRate[i], 1, kTR_MostPixelSamples))
        throw TR_XmlLoadError("\"samplingRate\" is out of range");
      if (!whole(world->filterWidth[i], 0, kTR_WidestFilter)) throw TR_XmlLoadError("\"filterWidth\" is out of range");
    }
    // Values that pass one by one can still be too much together: a bucket of 4096 by 4096 is
    // 16,777,216 pixels before the samples per pixel multiply it. It has to come after the loop,
    // so that it works on whole numbers within their ranges.
    if (!TR_BucketSamplesFit(world->bucketSize[0], world->bucketSize[1], world->samplingRate, world->filterWidth))
      throw TR_XmlLoadError("\"Display\" asks for more samples per bucket than a render can hold");
    TR_XmlGetAttValue(world, display, "imager", world->imager);
    TR_XmlGetAttValue(world, display, "backGround", world->backGround);
    TR_XmlGetAttValue(world, display, "atmosphere", world->atmosphere);
    TR_XmlGetAttValue(world, display, "displayType", world->displayType);
    TR_XmlGetAttValue(world, display, "displayFormat", world->displayFormat);
    TR_XmlGetAttValue(world, display, "displayMode", world->displayMode);
    if (IXML_TreeNode* exposure = TR_XmlFindChildNode(display, "exposure")) {
      TR_XmlGetAttValue(world, exposure, "gain", world->gain);
      TR_XmlGetAttValue(world, exposure, "gamma", world->gamma);
    }
    // An exact zero becomes 1, whether the document gave it or the world held it. This stands
    // outside the "exposure" block so that it also applies when that element is missing.
    if (world->gamma == 0.0f) world->gamma = 1.0f;
    for (int q = 0; q < 2; ++q) {
      TR_Quantizer& quant = q == 0 ? world->colorQuantizer : world->depthQuantizer;
      if (IXML_TreeNode* node = TR_XmlFindChildNode(display, q == 0 ? "colorQuantizer" : "depthQuantizer")) {
        TR_XmlGetAttValue(world, node, "one", quant.one);
        TR_XmlGetAttValue(world, node, "minimum", quant.minimum);
        TR_XmlGetAttValue(world, node, "maximum", quant.maximum);
        TR_XmlGetAttValue(world, node, "ditherAmplitude", quant.ditherAmplitude);
      }
    }
    // The same rule as for the cache files above: a name taken from the document must resolve
    // inside the write folder, or the load is refused.
    if (TR_XmlGetText(display, "displayName", world->displayName, sizeof(world->displayName)))
      TR_XmlCheckWritePath(world->displayName, "displayName");
  }

  IXML_TreeNode* cam = TR_XmlFindChildNode(options, "Camera");
  TR_Camera* camera = world->camera;
  if (!cam || !camera) return;
  TR_XmlGetPoint(cam, "rasterResolution", camera->rasterResolution, 2);
  // Checked as soon as the resolution is read, before the transforms and the other camera fields,
  // so a size that can't be rendered ends the load early with the reason worded by
  // BRasterSizeProblem.
  if (!BRasterSizeRenderable(camera->rasterResolution[0], camera->rasterResolution[1]))
    throw TR_XmlLoadError(BRasterSizeProblem(camera->rasterResolution[0], camera->rasterResolution[1]));
  for (int i = 0; i < 6; ++i) TR_XmlGetAttValue(world, cam, kCameraTransforms[i], *cameraTransform(camera, i));
  readFields(world, cam, camera, kCameraFields, countOf(kCameraFields));
  // Must follow readFields, which has just brought in fStop, focalLength and focalDistance; called
  // earlier, it would judge the values from before the load.
  TR_render_keepUsableDepthOfField(world);
  // Starts from the camera's present window, so that any edge the reader leaves alone keeps its
  // value. The camera is then written only if the element was found.
  TR_Rect screen = rectOf(camera->screenWindow);
  if (TR_XmlGetAttValue(world, cam, "screenWindow", screen))
    camera->screenWindow = TR_ScreenWindow{screen.left, screen.bottom, screen.right, screen.top};
  TR_XmlGetAttValue(world, cam, "cropWindow", camera->cropWindow);
  TR_XmlGetAttValue(world, cam, "rasterBounds", camera->rasterBounds);
  for (int i = 0; i < 6; ++i) {
    char name[16];
    snprintf(name, sizeof(name), "frustrum%d", i);
    TR_XmlGetAttValue(world, cam, name, camera->frustrum[i]);
  }
}

// ---- Lights ----

void TR_XmlAddLights(IXML_TreeNode* root, char const* name, TR_Lights const* lights) {
  // An empty list writes no section at all, not even a zero count. On loading, a missing section
  // makes TR_XmlParseLights return early, so the lights the world already has stay.
  if (!root || !lights || lights->count <= 0 || !lights->lights) return;
  IXML_TreeNode* section = TR_XmlAddChildNode(root, name, false);
  if (!section) return;
  TR_XmlAddInt(section, "numLights", lights->count);
  for (int i = 0; i < lights->count; ++i) {
    TR_Light& light = lights->lights[i];
    IXML_TreeNode* node = TR_XmlAddChildNode(section, "Light", false);
    if (!node) return;
    writeFields(node, &light, kLightHead, countOf(kLightHead));
    // The occlusion values appear only for a light with AO set; the parser applies the same test
    // after reading the head, so both sides agree on when the block is expected.
    if (light.AO) writeFields(node, &light, kLightAO, countOf(kLightAO));
    writeFields(node, &light, kLightIntensity, countOf(kLightIntensity));
    TR_XmlAddColor(node, "theColor", TR_rgbColor{light.theColor[0], light.theColor[1], light.theColor[2]});
    TR_XmlAddPoint3(node, "from", light.from);
    TR_XmlAddPoint3(node, "to", light.to);
    for (int t = 0; t < 4; ++t) TR_XmlAddTransform(node, kLightTransforms[t], *lightTransform(&light, t));
    writeFields(node, &light, kLightTail, countOf(kLightTail));
    if (IXML_TreeNode* params = TR_XmlAddChildNode(node, "params_f", false))
      for (const ParamName& p : kLightParams) TR_XmlAddFloat(params, p.name, light.params_f[p.position]);
    if (IXML_TreeNode* points = TR_XmlAddChildNode(node, "params_p", false)) {
      TR_XmlAddPoint3(points, "p0", light.params_p[0]);
      TR_XmlAddPoint3(points, "p1", light.params_p[1]);
    }
    if (IXML_TreeNode* ibl = TR_XmlAddChildNode(node, "ibl_coefficients", false))
      for (int c = 0; c < 9; ++c) {
        char cname[8];
        snprintf(cname, sizeof(cname), "c%d", c);
        const float* k = light.ibl_coefficients[c];
        // The three floats are wrapped in a TR_rgbColor to select that overload of TR_XmlAddColor;
        // the other one takes bytes, as brushColor does.
        TR_XmlAddColor(ibl, cname, TR_rgbColor{k[0], k[1], k[2]});
      }
    TR_XmlAddShaderTree(node, "shader", light.shader);
  }
}

void TR_XmlFillLights(TR_World* world, IXML_TreeNode* root) {
  if (world && root) TR_XmlAddLights(root, "Lights", world->lights);
}

// Replaces the whole list. The count is settled first, then the old lights are released, then the
// new records are filled in document order. A "Lights" section with a count of zero or less
// therefore empties the list, while a missing section leaves it alone.
void TR_XmlParseLights(TR_Lights* lights, TR_World* world, IXML_TreeNode* root) {
  if (!lights || !world || !root) return;
  IXML_TreeNode* section = TR_XmlFindChildNode(root, "Lights");
  if (!section) return;
  // Stands in when "numLights" is missing: the old count is then the most that is read.
  int count = lights->count;
  TR_XmlGetAttValue(world, section, "numLights", count);
  // Refused before the old lights are released, so on this path the list is still whole.
  if (count > kMaxLights) throw TR_XmlLoadError("\"numLights\" is out of range");
  // Only the "Light" elements present can be read.
  const int present = countChildren(section, "Light");
  // The smaller number wins: with "numLights" 10 and three "Light" elements, three records are
  // allocated; with "numLights" 2 the third element is ignored.
  if (count > present) count = present;
  // The shaders have to go before the array that holds them, since their nodes can't be reached
  // afterwards. Pointer and count are then cleared, so that a failed allocation below leaves an
  // empty list and not a dangling one.
  for (int i = 0; lights->lights && i < lights->count; ++i) SMP_disposeShader2(&lights->lights[i].shader);
  TR_platform_free(world, lights->lights);
  lights->lights = nullptr;
  lights->count = 0;
  if (count <= 0) return;
  lights->lights = static_cast<TR_Light*>(TR_platform_calloc(world, static_cast<unsigned long>(count), sizeof(TR_Light)));
  if (!lights->lights) throw TR_XmlLoadError("no memory for \"Lights\"");
  int read = 0;
  for (IXML_TreeNode* node = section->GetFirstChildNode(); node && read < count; node = node->GetNextSiblingNode()) {
    if (!isElement(node, "Light")) continue;
    TR_Light& light = lights->lights[read++];
    // Raised light by light, so that if a reader throws partway, the count covers the records
    // begun and whoever clears the list later reaches their shaders.
    lights->count = read;
    // The zeroed record would mean texture slot 0, a real slot. With -1 a light whose document has
    // no "shadowmap" names none.
    light.shadowmap = -1;
    // AO comes in with this call, so it must stand before the test on the next line; the record is
    // zeroed, and a light without the element skips the block.
    readFields(world, node, &light, kLightHead, countOf(kLightHead));
    if (light.AO) readFields(world, node, &light, kLightAO, countOf(kLightAO));
    readFields(world, node, &light, kLightIntensity, countOf(kLightIntensity));
    TR_rgbColor colour{0, 0, 0};
    if (TR_XmlGetAttValue(world, node, "theColor", colour)) {
      light.theColor[0] = colour.r;
      light.theColor[1] = colour.g;
      light.theColor[2] = colour.b;
    }
    TR_XmlGetPoint(node, "from", light.from, 3);
    TR_XmlGetPoint(node, "to", light.to, 3);
    for (int t = 0; t < 4; ++t) TR_XmlGetAttValue(world, node, kLightTransforms[t], *lightTransform(&light, t));
    readFields(world, node, &light, kLightTail, countOf(kLightTail));
    if (IXML_TreeNode* params = TR_XmlFindChildNode(node, "params_f"))
      for (const ParamName& p : kLightParams) TR_XmlGetAttValue(world, params, p.name, light.params_f[p.position]);
    if (IXML_TreeNode* points = TR_XmlFindChildNode(node, "params_p")) {
      TR_XmlGetPoint(points, "p0", light.params_p[0], 3);
      TR_XmlGetPoint(points, "p1", light.params_p[1], 3);
    }
    if (IXML_TreeNode* ibl = TR_XmlFindChildNode(node, "ibl_coefficients"))
      for (int c = 0; c < 9; ++c) {
        char cname[8];
        snprintf(cname, sizeof(cname), "c%d", c);
        // A fresh zero colour for each coefficient, so a component the reader leaves alone can't
        // carry over from the one before. A missing "c" element leaves the zeros the array was
        // allocated with.
        TR_rgbColor k{0, 0, 0};
        if (TR_XmlGetAttValue(world, ibl, cname, k)) {
          light.ibl_coefficients[c][0] = k.r;
          light.ibl_coefficients[c][1] = k.g;
          light.ibl_coefficients[c][2] = k.b;
        }
      }
    TR_XmlGetAttValue(world, node, "shader", light.shader);
  }
  lights->count = read;
}

// ---- Attribute stack ----

void TR_XmlFillAttributes(TR_World* world, IXML_TreeNode* root) {
  // The parent index is not among the values written; TR_XmlParseAttributes rebuilds the links
  // from the order, so the elements must stay in stack order.
  if (!world || !root || !world->attributes) return;
  IXML_TreeNode* section = TR_XmlAddChildNode(root, "AttributeStack", false);
  if (!section) return;
  TR_AttributeStore* store = world->attributes;
  TR_XmlAddInt(section, "stackSize", store->count);
  for (int i = 0; i < store->count; ++i) {
    // Indexing the store's array gives a pointer to the record, not the record itself.
    TR_Attribute* a = store->array[i];
    IXML_TreeNode* node = TR_XmlAddChildNode(section, "attribute", false);
    if (!node) return;
    if (IXML_TreeNode* shading = TR_XmlAddChildNode(node, "shading", false)) {
      TR_XmlAddShaderTree(shading, "surface", a->surface);
      writeFields(shading, a, kShadingFields, countOf(kShadingFields));
    }
    if (IXML_TreeNode* geometry = TR_XmlAddChildNode(node, "geometry", false)) {
      for (int t = 0; t < 6; ++t) TR_XmlAddTransform(geometry, kObjectTransforms[t], *attributeTransform(a, t));
      writeFields(geometry, a, kGeometryFields, countOf(kGeometryFields));
      writeMatrixElements(geometry, "cbMat_u", a->cbMat_u);
      writeMatrixElements(geometry, "cbMat_v", a->cbMat_v);
    }
  }
}

// Rebuilds the stack in stages: the count is validated, shaders of replaced records are released,
// the array is grown, the new records are zeroed and linked, and then the elements are read into
// them. The order matters, because the count is raised only once the records below it hold valid
// contents.
void TR_XmlParseAttributes(TR_World* world, IXML_TreeNode* root) {
  if (!world || !root || !world->attributes) return;
  IXML_TreeNode* section = TR_XmlFindChildNode(root, "AttributeStack");
  if (!section) return;
  // Runs before the store is looked at: the pointer and count used below are the ones it leaves,
  // and record 0 supplies the defaults for the document's first attribute.
  TR_RiInitAttributes(world);
  TR_AttributeStore* store = world->attributes;
  int count = 0;
  TR_XmlGetAttValue(world, section, "stackSize", count);
  // A missing "stackSize" leaves 0, which empties the stack further down. The limit is 1 << 24, or
  // 16,777,216 records. This and the next check come before any memory is asked for, so a count
  // without the elements to back it costs nothing. Surplus elements are ignored.
  if (count < 0 || count > kMaxAttributes) throw TR_XmlLoadError("\"stackSize\" is out of range");
  if (count > countChildren(section, "attribute"))
    throw TR_XmlLoadError("\"AttributeStack\" holds fewer \"attribute\" elements than \"stackSize\"");
  // Records beyond the root are replaced by the document's.
  for (int i = 1; i < store->count; ++i) {
    TR_Attribute* record = store->array[i];
    // A surface that doesn't own its nodes shares them with another holder, so disposing of it
    // would free nodes still in use. The memset below wipes the pointers, so this is the last
    // chance to release the owned ones.
    if (record->surface.ownsNodes) SMP_disposeShader2(&record->surface);
  }
  if (count == 0) {
    TR_Attribute* rootRecord = store->count > 0 ? store->array[0] : nullptr;
    // The loop above starts at 1, so the root's surface is released here, where the root goes as
    // well.
    if (rootRecord && rootRecord->surface.ownsNodes) SMP_disposeShader2(&rootRecord->surface);
    store->count = 0;
    return;
  }
  if (store->capacity < count) {
    if (store->array.Alloc(count) != 0 || !store->array.Valid()) {
      // Both numbers drop to zero before the throw, so nothing indexes an array that could not be
      // allocated.
      store->count = store->capacity = 0;
      throw TR_XmlLoadError("no memory for \"AttributeStack\"");
    }
    store->capacity = count;
  }
  // Record 0 is spared when the store already had one, so it keeps its initial values for whatever
  // the document leaves out. The others start from zeros, with ownsNodes set so that the surface
  // nodes read into them are released with them.
  for (int i = (store->count > 0 ? 1 : 0); i < count; ++i) {
    TR_Attribute* record = store->array[i];
    memset(record, 0, sizeof(*record));
    record->surface.ownsNodes = 1;
  }
  store->count = count;
  // The links form a plain chain in stack order: record 3 gets parent 2, record 1 gets parent 0,
  // and the root points to itself.
  for (int i = 0; i < count; ++i) store->array[i]->parent = i == 0 ? 0 : i - 1;

  int index = 0;
  for (IXML_TreeNode* node = section->GetFirstChildNode(); node && index < count; node = node->GetNextSiblingNode()) {
    if (!isElement(node, "attribute")) continue;
    TR_Attribute* a = store->array[index++];
    for (IXML_TreeNode* shading = node->GetFirstChildNode(); shading; shading = shading->GetNextSiblingNode()) {
      if (!isElement(shading, "shading")) continue;
      TR_XmlGetAttValue(world, shading, "surface", a->surface);
      // Set again after the read, so the record owns its nodes whatever the reader left in the
      // flag.
      a->surface.ownsNodes = 1;
      // The document holds the square root of the API's rate, so the least value accepted is
      // sqrt(0.01) = 0.1. A record past the root whose "shadingRate" is missing still has the 0
      // from the memset and is refused by the check below.
      readFields(world, shading, a, kShadingFields, countOf(kShadingFields));
    }
    // The same holds for the shading rate, which the render API never sets
    // below the square root of its least rate.
    if (!(a->shadingRate >= kLeastShadingRate))
      throw TR_XmlLoadError("\"shadingRate\" of an \"attribute\" is out of range");
    if (IXML_TreeNode* geometry = TR_XmlFindChildNode(node, "geometry")) {
      for (int t = 0; t < 6; ++t) TR_XmlGetAttValue(world, geometry, kObjectTransforms[t], *attributeTransform(a, t));
      readFields(world, geometry, a, kGeometryFields, countOf(kGeometryFields));
      readMatrixElements(world, geometry, "cbMat_u", a->cbMat_u);
      readMatrixElements(world, geometry, "cbMat_v", a->cbMat_v);
    }
  }
}

// ---- Textures ----

void TR_XmlFillTextures(TR_World* world, IXML_TreeNode* root) {
  if (!world || !root) return;
  IXML_TreeNode* section = TR_XmlAddChildNode(root, "TextureList", false);
  if (!section) return;
  // Counts the elements really added. Empty texture entries are passed over, so this can be less
  // than textureCount, and the reader takes no more "file" elements than the number stored.
  int written = 0;
  for (int i = 0; i < world->textureCount && i < TR_MAX_TEXTURES; ++i) {
    TR_pixMap* map = world->textures[i];
    if (!map) continue;
    IXML_TreeNode* file = TR_XmlAddChildNode(section, "file", false);
    // Leaves the loop instead of returning, so that "numTextures" is still written for the files
    // already added.
    if (!file) break;
    ++written;
    if (world->texturePaths[i] && world->texturePaths[i][0]) TR_XmlAddString(file, "path", world->texturePaths[i]);
    // The parser does not read "imageBounds" and "flags" back; a map decoded in loadImageTexture
    // takes both from the image itself.
    TR_XmlAddRect(file, "imageBounds", map->bounds);
    TR_XmlAddInt(file, "flags", int(map->flags));
    TR_XmlAddFloat(file, "gamma", map->gammaExponent);
    writeMatrixElements(file, "w2l_", map->worldToLocal);
    writeMatrixElements(file, "l2p_", map->localToParam);
  }
  TR_XmlAddInt(section, "numTextures", written);
}

namespace {

// The host's mip-cache file procedure takes the decode exponent by reference.
typedef TR_pixMap* (*TR_mipCacheFileFunc)(TR_World*, char const*, char*, float const&, void*);

// Loads an image file into a pixel map; null when it cannot be read.
TR_pixMap* loadImageTexture(TR_World* world, char const* path, float gamma) {
  EFImageSource* source = EFImageWorld::World() ? EFImageWorld::World()->SourceFromFile(path) : nullptr;
  if (!source) return nullptr;
  unsigned width = 0, height = 0, bits = 0;
  TR_pixMap* map = nullptr;
  // ImageSize returns 0 for success. An image with no width or height is left out here, so the
  // result stays null and no pixel map is made for it.
  if (source->ImageSize(0, width, height, bits) == 0 && width > 0 && height > 0) {
    if (world->mipCacheFile) {
      char cacheName[2048] = {0};
      // The host's procedure is stored under another type, so it must be called with exactly the
      // signature in TR_mipCacheFileFunc. The exponent goes by reference; passing it by value
      // would break the call.
      map = reinterpret_cast<TR_mipCacheFileFunc>(world->mipCacheFile)(world, path, cacheName, gamma, world->mipCacheData);
      if (map) map->flags = TR_PIXMAP_MIPMAP_FILE;
    }
    if (!map) {
      EFImage* image = source->Image(0);
      map = static_cast<TR_pixMap*>(calloc(1, sizeof(TR_pixMap)));
      if (image && map) {
        const bool floats = image->PixelType() == 4;
        map->bounds = TR_Rect{0, 0, float(width), float(height)};
        map->flags = floats ? TR_PIXMAP_FLOAT_COLOR : TR_PIXMAP_COLOR8;
        // The bounds and flags have to be set before this call, which creates the pixel storage
        // that the bitmaps below write to. On failure the bare record is freed and the result is
        // null.
        if (TR_pixMap_createPixMap(world, map, 0) != 0) {
          free(map);
          map = nullptr;
        } else if (floats) {
          // The bitmap is laid over the map's own data with its row length, so the blit fills the
          // map directly and no second copy of the pixels is needed.
          EFIMemoryBitmap96 target(width, height, reinterpret_cast<char*>(map->data), unsigned(map->rowBytes), false,
                                   EFImage::eChannelOrder(0x10203));
          image->BlitTo(&target);
        } else {
          EFIMemoryBitmap32 target(width, height, reinterpret_cast<char*>(map->data), unsigned(map->rowBytes), false,
                                   EFImage::eChannelOrder(0x10203));
          image->BlitTo(&target);
        }
      }
      delete image;
    }
  }
  delete source;
  return map;
}

}  // namespace

// The position of a "file" element among its siblings is its slot number, which lights and shaders
// may refer to. Whatever happens to a file, the slot is used up: a path that is refused or an
// image that fails leaves a null entry, and the files after it keep their numbers.
void TR_XmlParseTextures(TR_World* world, IXML_TreeNode* root) {
  if (!world || !root) return;
  IXML_TreeNode* section = TR_XmlFindChildNode(root, "TextureList");
  if (!section) return;
  int take = 0;
  // Without "numTextures" the count stays 0 and no file is read. Since take is at most
  // TR_MAX_TEXTURES, the slot stays within the world's arrays.
  TR_XmlGetAttValue(world, section, "numTextures", take);
  if (take < 0 || take > TR_MAX_TEXTURES) throw TR_XmlLoadError("\"numTextures\" is out of range");
  int s = 0;
  for (IXML_TreeNode* file = section->GetFirstChildNode(); file && s < take; file = file->GetNextSiblingNode()) {
    if (!isElement(file, "file")) continue;
    // Advanced before anything can fail, so the number depends on the element's place alone and
    // not on how many images loaded.
    const int slot = s++;
    char path[2048] = {0};
    // A path has to fit the 2048-byte buffer; TR_XmlGetText refuses the document for a longer one.
    // An empty path counts as none.
    const bool hasPath = TR_XmlGetText(file, "path", path, sizeof(path)) && path[0];
    if (hasPath && !TR_XmlReadAllowed(path)) {
      TR_XmlWarn(world, TR_XmlUnreadableText("path", path));
    } else if (hasPath && isShadowMapPath(path)) {
      // The map takes this file's slot, which the lights name: read into a
      // slot left empty by an image that did not load, it was lost to its
      // light and shown in place of that image.
      for (int i = world->textureCount; i < slot; ++i) {
        world->textures[i] = nullptr;
        world->texturePaths[i] = nullptr;
      }
      if (world->textureCount < slot) world->textureCount = slot;
      int index = -1;
      // A shadow map that was read is finished here. If the reader fails, control goes on below,
      // where the slot is secured and the same file is tried as an ordinary image.
      if (TR_pixMap_readTexture(world, path, &index, 0) == 0 && index >= 0) continue;
    }
    // Every "file" keeps its slot, also one that loads nothing.
    if (world->textureCount <= slot) {
      // The new entries must be null before they are used, since the code below frees the old path
      // and tests the old map of its slot. With textureCount 2 and slot 2, entry 2 is cleared and
      // the count becomes 3.
      for (int i = world->textureCount; i <= slot; ++i) {
        world->textures[i] = nullptr;
        world->texturePaths[i] = nullptr;
      }
      world->textureCount = slot + 1;
    }
    // Reached by files without a path or with one that may not be read, after their slot has been
    // secured above; nothing is opened for them.
    if (!hasPath || !TR_XmlReadAllowed(path)) continue;
    TR_platform_free(world, world->texturePaths[slot]);
    world->texturePaths[slot] = static_cast<char*>(TR_platform_malloc(world, strlen(path) + 1));
    // A failed allocation only loses the stored path; the image is still loaded from the local
    // buffer.
    if (world->texturePaths[slot]) memcpy(world->texturePaths[slot], path, strlen(path) + 1);
    float gamma = 1.0f;
    TR_XmlGetAttValue(world, file, "gamma", gamma);
    TR_pixMap* map = loadImageTexture(world, path, gamma);
    // The new map is loaded before the old one is released. The pixel data goes first and the
    // record after it, as the first call takes the record as its argument.
    if (world->textures[slot]) {
      TR_pixMap_destroyPixMap(world->textures[slot]);
      free(world->textures[slot]);
    }
    world->textures[slot] = map;
    if (map) {
      // The matrices come from the document and not from the image, so they are read only once
      // there is a map to hold them.
      readMatrixElements(world, file, "w2l_", map->worldToLocal);
      readMatrixElements(world, file, "l2p_", map->localToParam);
    }
  }
}

// ---- Extra outputs ----

void TR_XmlFillExtraOutputs(TR_World* world, IXML_TreeNode* root) {
  if (!world || !root) return;
  IXML_TreeNode* section = TR_XmlAddChildNode(root, "ExtraOutputs", false);
  if (!section) return;
  for (int slot = 0; slot < TR_EXTRA_OUTPUTS; ++slot) {
    if (!world->extraOutputs[slot].name[0]) continue;
    IXML_TreeNode* output = TR_XmlAddChildNode(section, "Output", false);
    if (!output) return;
    // The slot number is stored because unnamed slots are left out: if slots 0 and 3 have names,
    // the two elements carry the IDs 0 and 3, and the parser puts the names back there and not at
    // 0 and 1.
    TR_XmlAddInt(output, "ID", slot);
    TR_XmlAddString(output, "name", world->extraOutputs[slot].name);
  }
}

// Names in slots the document does not mention stay as they are. If two elements give the same ID,
// the later one with a name wins.
void TR_XmlParseExtraOutputs(TR_World* world, IXML_TreeNode* root) {
  if (!world || !root) return;
  IXML_TreeNode* section = TR_XmlFindChildNode(root, "ExtraOutputs");
  if (!section) return;
  for (IXML_TreeNode* output = section->GetFirstChildNode(); output; output = output->GetNextSiblingNode()) {
    if (!isElement(output, "Output")) continue;
    int id = -1;
    // An element without a usable ID is skipped and the load goes on, unlike the counts above,
    // which refuse the document. The range test guards the array index on the next line.
    if (!TR_XmlGetAttValue(world, output, "ID", id) || id < 0 || id >= TR_EXTRA_OUTPUTS) continue;
    // The buffer size given includes the ending zero, so a name may have up to 63 bytes; a longer
    // one makes TR_XmlGetText refuse the document.
    TR_XmlGetText(output, "name", world->extraOutputs[id].name, 64);
  }
}
