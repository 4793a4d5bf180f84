// One posed frame of a scene into the render world: options, display,
// camera, lights and objects, then rendered or saved as a render
// description.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "BPath.h"
#include "BPixMap.h"
#include "CPB_Globals.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEDocBlock.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "MAT.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TR_Ri.h"
#include "TR_World.h"
#include "TR_Xml.h"

bool skipShadowRender = false;

namespace {

const float kUnits = 1032.0f;

// Values the frame reads from the selected record or, for the ones a
// preset covers, from the preset when the record is not "auto".
struct FrameSettings {
  explicit FrameSettings(DEKesmireOptions* o) : o(o) {
    preset = o->autoMode != 1 ? DEKesmireOptions::AutoData(o->autoValue) : nullptr;
  }
  bool allowRayTracing() const { return preset ? preset->allowRayTracing : o->allowRayTracing; }
  bool doShadows() const { return preset ? preset->doShadows : o->doShadows; }
  int pixelSamples() const {
    if (!preset) return o->pixelSamples;
    return preset->pixelSamples + ((o->useDOF || o->motionBlur) ? 3 : 0);
  }
  int maxRayDepth() const { return preset ? preset->maxRayDepth : o->maxRayDepth; }
  float maxError() const { return preset ? preset->maxError : o->maxError; }
  DEKesmireOptions* o;
  const DEKesmireAutoData* preset;
};

void OptionInt(TR_World* w, const char* name, const char* token, int value) {
  TR_RiOption(w, name, token, &value, nullptr);
}
void OptionFloat(TR_World* w, const char* name, const char* token, float value) {
  TR_RiOption(w, name, token, &value, nullptr);
}

float CameraFocalInches(DECamera* camera) {
  float focal = 1.0f;
  if (camera) camera->GetFocalLength(&focal);
  return focal;
}

float CameraFieldOfView(DECamera* camera) { return camera ? camera->GetFieldOfView() : 90.0f; }

int FrameNumber(DEScene* scene) {
  const float f = scene && scene->fMovie ? scene->fMovie->GetCurrentFrame() : 0.0f;
  return static_cast<int>(f + 1.0f);
}

// The scene file's path, or none.
const BPath* DocPath(DEScene* scene) { return scene ? scene->fDocumentPath : nullptr; }

}  // namespace

// ---- names -------------------------------------------------------------------------

BString DEKesmireCameraFileName(const char* internalName) {
  const std::string name = internalName ? internalName : "";
  std::string text = name;
  for (char& c : text)
    if (c == ':' || c == '/' || c == '\\') c = '_';
  // Every file made under the name must fit in a folder entry (255 bytes):
  // the longest is a pre-pass's objects file being shared
  // (" indirectLightPrepass.objs.share"), and the render node may put a "_"
  // before the name. A longer name keeps its start and ends in a digest of
  // the whole internal name, so that it stays the same for the same camera
  // and differs for cameras that only differ further on.
  const size_t kLongest = 255 - strlen(" indirectLightPrepass.objs.share") - 1;
  if (text.size() > kLongest) {
    uint64_t digest = 1469598103934665603ull;
    for (unsigned char c : name) digest = (digest ^ c) * 1099511628211ull;
    char tail[18];
    snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(digest));
    size_t keep = kLongest - strlen(tail);
    // A character of several bytes is kept whole or not at all.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    text = text.substr(0, keep) + tail;
  }
  return BString(text.c_str());
}

BString DEKesmireLightFileName(const char* name) {
  std::string out;
  for (const char* p = name ? name : ""; *p; ++p)
    if (isalnum(static_cast<unsigned char>(*p))) out += *p;
  return BString(out.c_str());
}

namespace {
constexpr size_t kMaxShadowMapName = 128;
}  // namespace

void DECreateShadowMapFileName(const BPath* docPath, DELight* light, int frame, char* buffer) {
  if (!buffer) return;
  buffer[0] = 0;
  if (!docPath || !light) return;
  BString scene;
  docPath->GetFileName(&scene, false);
  // Names that keep the same letters and digits ("Sun 1", "Sun-1", two
  // lights both named "Sun") would share one map, each light shadowed by
  // the other's: the second such light of the scene takes "_2", the third
  // "_3", ... A light name never leaves an underscore, so these stay apart.
  std::string own = DEKesmireLightFileName(light->GetName()).c_str();
  if (DEScene* lights = light->Scene()) {
    int alike = 0;
    bool listed = false;
    for (long i = 0; i < lights->NumLights() && !listed; ++i) {
      DELight* other = lights->GetLight(i);
      listed = other == light;
      if (other && !listed && own == DEKesmireLightFileName(other->GetName()).c_str()) ++alike;
    }
    if (listed && alike > 0) own += "_" + std::to_string(alike + 1);
  }
  // The name must fit a file name and, with the folder of a render node's
  // description files named after it, a path of at most 259 bytes; cut
  // short, the names of two long-named lights (and all the frames of one)
  // would meet in one map. A longer name keeps its start and ends in a hash
  // of the whole document and light part, which keeps them apart; names of
  // up to 128 bytes are as they always were.
  std::string stem = std::string(scene.c_str()) + "_" + own;
  char suffix[32];
  snprintf(suffix, sizeof suffix, "_%04d.shm", frame);
  if (stem.size() + strlen(suffix) > kMaxShadowMapName) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : stem) hash = (hash ^ c) * 1099511628211ull;
    char hex[24];
    snprintf(hex, sizeof hex, "_%016llx", static_cast<unsigned long long>(hash));
    stem = stem.substr(0, 96) + hex;
  }
  char name[1024];
  snprintf(name, sizeof name, "%s%s", stem.c_str(), suffix);
  BPath path = DEUniverse::DravoTempPath();
  path.AppendPath(name, BPath::kPosixPath);
  // Callers hold the name in 1,024 bytes. Cut short, it would name another
  // file (one for every light and frame alike, or one outside the temporary
  // folder) that the render writes and the cleanup deletes: a path that
  // does not fit gives no map, as a scene without a file name does.
  const size_t length = strlen(path.GetFullPath());
  if (length >= 1024) {
    DEWarnUserOnce(BString::Format("The light \"%s\" gets no depth-map shadow: the temporary folder's path is "
                                   "too long for its map file.",
                                   light->GetName() ? light->GetName() : "")
                       .c_str());
    return;
  }
  memcpy(buffer, path.GetFullPath(), length + 1);
}

BString DECreateTempFileName(const BPath* docPath, const char* suffix) {
  BString name("noname");
  if (docPath) docPath->GetFileName(&name, false);
  name += ".";
  name += suffix ? suffix : "";
  BPath path = DEUniverse::DravoTempPath();
  path.AppendPath(name.c_str(), BPath::kPosixPath);
  return BString(path.GetFullPath());
}

void DECloseShadowMapFile(const char* path) {
  if (!path) return;
  // Nothing stays open between renders here: the depth file is written and
  // closed by the engine in one go.
}

int DECopyShadowMapCacheFiles(DEScene* scene, const BPath* oldScenePath, const BPath* newScenePath) {
  if (!scene || !scene->fMovie) return -1;
  if (!oldScenePath || !newScenePath) return 0;
  const int frames = scene->fMovie->GetNumbFrames();
  for (long i = 0; i < scene->NumLights(); ++i) {
    DELight* light = scene->GetLight(i);
    if (!light || !light->WantsShadow()) continue;
    for (int frame = 1; frame <= frames; ++frame) {
      char from[1024], to[1024];
      DECreateShadowMapFileName(oldScenePath, light, frame, from);
      DECreateShadowMapFileName(newScenePath, light, frame, to);
      // The same name (a save over the same file name) has nothing to copy.
      if (!*from || !*to || strcmp(from, to) == 0 || access(from, F_OK) != 0) continue;
      DECloseShadowMapFile(from);
      copyFile(from, to);
    }
  }
  return 0;
}

BString TDRenderCacheFileName(const char* base) {
  static int counter = 0;
  counter = counter == 1 ? 2 : 1;
  BPath folder = DEUniverse::DravoTempPath();
  folder.AppendPath("DravoTDRenderCache", BPath::kPosixPath);
  // The cache holds render state of this user only.
  if (!folder.DirExists()) mkdir(folder.GetFullPath(), 0700);
  char name[1024];
  snprintf(name, sizeof name, "%s_%d", base ? base : "", counter);
  folder.AppendPath(name, BPath::kPosixPath);
  return BString(folder.GetFullPath());
}

// ---- posing ---------------------------------------------------------------------------

void DEKesmirePoseScene(DEScene* scene) {
  if (!scene) return;
  BDynamicArray<DEActor3D*>* all = scene->CreateAllActorList();
  if (!all) return;
  if (scene->fUniverseActor) {
    scene->MarkChanged();
    scene->RecomputeSceneTransforms();
  } else {
    // Without a universe actor every top actor starts its own hierarchy.
    // Each is placed first, then turned to what it points at and held to
    // what it is constrained to, as the pass from the universe does: a
    // camera aimed at a prop looks at it in such a scene too.
    const auto eachTop = [all](auto&& step) {
      for (long i = 0; i < all->GetCount(); ++i)
        if (DEActor3D* actor = all->GetAt(static_cast<int>(i)); actor && !actor->Parent()) step(actor);
    };
    eachTop([](DEActor3D* actor) { actor->ApplyParms(); });
    eachTop([](DEActor3D* actor) {
      actor->ProcessPointAt(false);
      actor->ProcessConstraint(false, false);
    });
    eachTop([](DEActor3D* actor) {
      actor->ProcessPointAt(false);
      actor->ProcessConstraint(false, true);
    });
  }
  delete all;
  scene->ComputeSceneGeometries(gBoxesAlways);
}

void DEKesmireInterface::ComputeKesmireCameraMat(DEScene* scene, float matrix[4][4]) {
  MAT_Identity(matrix);
  DECamera* camera = scene ? scene->fCurrentCamera : nullptr;
  if (!camera) return;
  // The camera's placement: its world matrix followed by its scale, as the
  // scene's own view and the path tracer place it.
  float world[4][4], inverse[4][4], flip[4][4];
  MAT_Copy(camera->CamWorldMat(), world);
  for (int k = 0; k < 3; ++k) world[3][k] *= kUnits;
  MAT_Inverse(4, world, inverse);
  MAT_Identity(flip);
  flip[2][2] = -1.0f;
  MAT_Concat4x4(inverse, flip, matrix);
}

// ---- the frame ---------------------------------------------------------------------------

int DEKesmireInterface::BucketSizeRule(int bucketSize, int pixelSamples, int hider, bool halving, bool depthRender) {
  int b = bucketSize;
  int ps = pixelSamples;
  if (depthRender) {
    b = 32;
    ps = 1;
  }
  // Both come from the scene's settings: their product is taken wide, so
  // that large ones are not wrapped round to a small product that keeps a
  // bucket no render can hold.
  auto product = [&ps](int bucket) { return static_cast<long long>(bucket) * ps; };
  if (hider != 0) {
    if (b < 32) b = 32;
  } else if (halving) {
    while (b >= 2 && product(b) > 512) b /= 2;
  } else if (ps > 0 && product(b) > 512) {
    b = 512 / ps;
  }
  return b < 1 ? 1 : b;
}

int DEKesmireInterface::BeginRenderScene(DEScene* scene, int width, int height) {
  if (!scene || !scene->fCurrentCamera) return -1;
  char shadowFile[1024] = {0};
  skipShadowRender = false;
  DEKesmireOptions* options = KesmireOptionsPtr();
  const FrameSettings settings(options);
  const int frame = FrameNumber(scene);
  if (mShadowRenderMode) {
    DECreateShadowMapFileName(DocPath(scene), mShadowLight, frame, shadowFile);
    if (scene->fRenderOptions && scene->fRenderOptions->fReuseShadowMaps && shadowFile[0] &&
        access(shadowFile, F_OK) == 0)
      skipShadowRender = true;
    // A saved scene's light whose map path was too long has no file to
    // render into; its description would be named after nothing, beside
    // the description folder.
    if (!shadowFile[0] && DocPath(scene) && mShadowLight) skipShadowRender = true;
  }
  if (CancledRender) return -1;
  mScene = scene;
  sKesmireInterface = this;
  PrepareBackgroundNodesForRender();
  CalculateAutoDisplacement();
  if (!mWorld) return -1;
  TR_World* w = mWorld;

  DeclareFrontEndTokens(w, false);
  DECamera* camera = scene->fCurrentCamera;
  const float fov = CameraFieldOfView(camera);
  const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
  if (mShadowRenderMode)
    TR_RiFormat(w, mShadowMapSize, mShadowMapSize, 1.0f);
  else
    TR_RiFormat(w, width, height, 1.0f);
  TR_RiClipping(w, 5.16f, 1032000.0f);
  TR_RiFrameAspectRatio(w, mShadowRenderMode ? 1.0f : aspect);

  w->hostFuncs.drawBucket = EngineBucketDraw;
  w->hostFuncs.drawBucketData = mBucketDrawData;
  w->hostFuncs.checkCancel = mCheckCancelCallback ? EngineCheckCancel : nullptr;
  w->hostFuncs.illuminance = reinterpret_cast<void*>(mIlluminanceCallback);
  w->hostFuncs.illuminanceData = mIlluminanceData;
  w->hostFuncs.rayTrace = reinterpret_cast<void*>(mRayTraceCallback);
  w->hostFuncs.rayTraceData = mRayTraceData;
  w->hostFuncs.movieFramesPerSecond = DravoKesmireGetCurrentMovieFPSProc;
  w->mipCacheFile = reinterpret_cast<void*>(&DEKesmireInterface::sMipCacheFileProc);
  w->mipCacheData = nullptr;
  if (skipShadowRender) return 0;

  TR_RiFrameBegin(w, frame);
  const float focal = CameraFocalInches(camera);
  UpdateBGShaderFromDravo();
  if (TR_shaderTree_* background = HolderRenderTree(mBackgroundHolder)) TR_RiBackgroundShader(w, background);
  if (!mShadowRenderMode && !mIndirectLightPrepass && !mSubsurfacePrepass) {
    // The engine runs the atmosphere tree's first record, so the tree goes
    // over with its root first.
    if (TR_shaderTree_* atmosphere = HolderRenderTree(mAtmosphereHolder, true)) TR_RiAtmosphereShader(w, atmosphere);
  }
  TR_RiFormat(w, width, height, 1.0f);
  TR_RiFrameAspectRatio(w, aspect);
  TR_RiClipping(w, 5.16f, 1032000.0f);
  if (mShadowRenderMode) TR_RiFormat(w, mShadowMapSize, mShadowMapSize, 1.0f);
  if (focal != 0.0f) {
    float fieldOfView = fov;
    TR_RiProjection(w, "perspective", "fov", &fieldOfView, nullptr);
  } else {
    TR_RiProjection(w, "orthographic", nullptr);
    TR_RiScreenWindow(w, -516.0f, 516.0f, -516.0f, 516.0f);
  }
  const int samples = settings.pixelSamples();
  const int bucket = BucketSizeRule(options->bucketSize, samples, options->hider,
                                    false, gDoingDepthRender != 0);
  int bucketSize[2] = {bucket, bucket};
  TR_RiOption(w, "limits", "bucketsize", bucketSize, nullptr);
  TR_RiCropWindow(w, options->cropXMin, options->cropXMax, options->cropYMin, options->cropYMax);

  const char* accelerator = "none";
  if (settings.allowRayTracing()) {
    OptionInt(w, "settings", "superSampleRays", mIndirectLightPrepass ? 0 : 1);
    static const char* const kAccelerators[] = {"embree", "hbvo", "voxel", "embree", "kdtree"};
    if (options->rayAccelerator >= 0 && options->rayAccelerator <= 4) accelerator = kAccelerators[options->rayAccelerator];
  }
  // The name is the token; a token without a value would not be passed.
  int chosen = 1;
  TR_RiOption(w, "rayaccelerator", accelerator, &chosen, nullptr);

  if (mShadowRenderMode) {
    TR_RiSides(w, 2);
    TR_RiPixelSamples(w, 1, 1);
    TR_RiShadingInterpolation(w, "smooth");
  } else {
    OptionFloat(w, "irradiance", "maxAOError",
                options->useIrradianceCache && options->hider == 0 ? settings.maxError() : 0.0f);
    if (options->useGI) {
      OptionFloat(w, "irradiance", "maxError",
                  options->useIrradianceCache && options->hider == 0 ? options->giMaxError : 0.0f);
      OptionFloat(w, "irradiance", "maxSize", options->maxICSampleSize);
      OptionFloat(w, "irradiance", "strength", options->giIntensity);
      OptionFloat(w, "irradiance", "nSamples", static_cast<float>(options->giNumSamples));
      OptionFloat(w, "irradiance", "depth", static_cast<float>(options->giBounces));
      const BString cache = DECreateTempFileName(DocPath(scene), "icache");
      TR_RiOption(w, "irradiance", "cachefile", cache.c_str(), nullptr);
    }
    OptionInt(w, "irradiance", "prepass", mIndirectLightPrepass ? 1 : (mSubsurfacePrepass ? 3 : 0));
    if (options->subsurface) {
      const BString cloud = DECreateTempFileName(DocPath(scene), "pcloud");
      TR_RiOption(w, "irradiance", "shadingpointsfile", cloud.c_str(), nullptr);
    }
    if (options->toneMapper != 0) {
      OptionInt(w, "tonemapper", "type", options->toneMapper);
      OptionFloat(w, "tonemapper", "gain", options->toneGain);
      OptionFloat(w, "tonemapper", "exposure", options->toneExposure);
    }
    if (mIndirectLightPrepass || mSubsurfacePrepass)
      TR_RiPixelSamples(w, 1, 1);
    else
      TR_RiPixelSamples(w, static_cast<float>(samples), static_cast<float>(samples));
    if (!mSubsurfacePrepass && options->hider != 0) {
      int progressive = 0;
      TR_RiHider(w, "raytrace", "progressive", &progressive, nullptr);
    }
    TR_RiShadingInterpolation(w, "smooth");
  }
  int depth = settings.maxRayDepth();
  TR_RiOption(w, "limits", "maxraydepth", &depth, nullptr);
  if (options->motionBlur && camera->ShutterOpen() != camera->ShutterClose() && !mShadowRenderMode &&
      !mIndirectLightPrepass)
    TR_RiShutter(w, camera->ShutterOpen(), camera->ShutterClose());

  if (!mShadowRenderMode && !mIndirectLightPrepass) {
    const float focusDistance = camera->FocusDistance();
    if (focusDistance != 0.0f && options->useDOF)
      TR_RiDepthOfField(w, camera->FStop() / 10.0f, focal, focusDistance * kUnits);
    else
      TR_RiDepthOfField(w, 100000.0f, focal, focusDistance * kUnits);
    if (mSubsurfacePrepass) {
      TR_RiPixelFilter(w, 1, 1, 1);
    } else {
      static const int kFilters[] = {1, 4, 5, 3};
      if (options->filterType >= 0 && options->filterType <= 3)
        TR_RiPixelFilter(w, kFilters[options->filterType], static_cast<float>(options->filterSize),
                         static_cast<float>(options->filterSize));
    }
  } else {
    TR_RiPixelFilter(w, 1, 1, 1);
  }

  if (mShadowRenderMode) {
    TR_RiDisplay(w, shadowFile, "file", "z", nullptr);
    TR_RiSides(w, 2);
    TR_RiQuantize(w, "z", 0, 0, 0, 0);
  } else {
    char display[64];
    snprintf(display, sizeof display, "frame.%d.exr", frame);
    TR_RiDisplay(w, display, "OpenEXR", "rgba", nullptr);
    if (!mIndirectLightPrepass) {
      static const struct {
        int type;
        const char* name;
        const char* mode;
      } kExtra[] = {{4, "+UV", "rgb"},       {2, "+Z", "z"},          {1, "+objectID", "rgb"},
                    {0, "+N", "rgb"},        {3, "+P", "rgb"},        {5, "+custom1", "rgb"},
                    {6, "+custom2", "rgb"},  {7, "+custom3", "rgb"}};
      for (const auto& extra : kExtra)
        if (options->ExtraOutput(extra.type)) TR_RiDisplay(w, extra.name, "OpenEXR", extra.mode, nullptr);
    }
    if (options->hdriOutput)
      TR_RiQuantize(w, "rgba", 0, 0, 0, 0);
    else
      TR_RiQuantize(w, "rgba", 255, 0, 255, 0);
    TR_RiExposure(w, 1.0f, options->useGamma ? options->gamma : 1.0f);
    TR_RiSides(w, options->backfaceCull && !mSubsurfacePrepass ? 1 : 2);
  }

  UpdateLights();
  TR_RiWorldBegin(w);
  // A world that is only written goes to its objects file as it is made,
  // so that it is never held whole (a million-polygon world is hundreds
  // of megabytes of records and corners). Without the file open the frame
  // end writes it whole, as before. A pre-pass's polygon calls are kept
  // with its file: the frame that follows it, seeing the scene from the
  // same camera, takes the objects of the calls it makes the same.
  if (mXMLOutputFolder)
    TR_XmlBeginObjectsStream(w, XMLDescriptionPath(scene).c_str(), mSubsurfacePrepass || mIndirectLightPrepass);
  TR_RiOrientation(w, "rh");
  const bool pass = mShadowRenderMode || mIndirectLightPrepass || mSubsurfacePrepass;
  OptionInt(w, "settings", "allowDisplacement", options->allowDisplacement && !mIndirectLightPrepass ? 1 : 0);
  OptionInt(w, "settings", "addOutlines", options->drawToonOutline && !pass ? 1 : 0);
  OptionInt(w, "settings", "shadowOnlyRender", options->shadowOnlyRender ? 1 : 0);
  OptionInt(w, "settings", "giOnlyRender", options->giOnlyRender ? 1 : 0);
  OptionInt(w, "settings", "occlusionCulling", options->occlusionCulling && !mSubsurfacePrepass ? 1 : 0);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  OptionInt(w, "settings", "numThreads", processors > 0 ? static_cast<int>(processors) : 1);
  if (options->drawZOutline) OptionInt(w, "edgedetection", "zLines", 1);
  if (options->drawToonOutline && !pass) {
    static const float kStyles[9][3] = {{1, 1, 0},  {2, 2, 1}, {1, 5, 0},  {2, 2, 0},   {5, 5, 1},
                                        {4, 8, 0.3f}, {5, 5, 0}, {7, 7, 1}, {5, 12, 0.3f}};
    const int style = options->toonOutlineStyle;
    float minSize = 3, maxSize = 6, jitter = 0.5f, variance = 8.0f;
    if (style >= 0 && style <= 8) {
      minSize = kStyles[style][0];
      maxSize = kStyles[style][1];
      jitter = kStyles[style][2];
    }
    float colour[3] = {0, 0, 0};
    TR_RiOption(w, "outlines", "minsize", &minSize, "maxsize", &maxSize, "variancescale", &variance, "jitter",
                &jitter, "color", colour, nullptr);
  }
  AddObjects(scene);
  TR_RiWorldEnd(w);
  return 0;
}

void DEKesmireInterface::UpdateLights() {
  if (!mScene || !mScene->fMovie) return;
  DEKesmireOptions* settings = KesmireOptionsPtr();
  DECamera* cam = mScene->fCurrentCamera;
  const bool blurred = settings->motionBlur && cam && cam->ShutterOpen() != cam->ShutterClose() &&
                       !mShadowRenderMode && !mIndirectLightPrepass && settings->hider == 0;
  float camera[4][4];
  if (blurred) {
    // The camera of the neighbouring frame: the next one, or the one before
    // on the last frame of the movie.
    DEMovie* movie = mScene->fMovie;
    const float frame = movie->GetCurrentFrame();
    const float other = frame >= static_cast<float>(movie->GetNumbFrames() - 1) ? frame - 1.0f : frame + 1.0f;
    float otherCamera[4][4];
    movie->SetCurrentFrame(other, false, false, false);
    mScene->SetChangeFlag(DEScene::kMotionBlurCapture);
    DEKesmirePoseScene(mScene);
    ComputeKesmireCameraMat(mScene, otherCamera);
    movie->SetCurrentFrame(frame, false, false, false);
    mScene->ClearChangeFlag(DEScene::kMotionBlurCapture);
    DEKesmirePoseScene(mScene);
    ComputeKesmireCameraMat(mScene, camera);
    if (!mWorld) return;
    TR_RiMotionBegin(mWorld, 2, 0.0, 1.0);
    TR_RiTransform(mWorld, camera);
    TR_RiTransform(mWorld, otherCamera);
    TR_RiMotionEnd(mWorld);
  } else {
    DEKesmirePoseScene(mScene);
    ComputeKesmireCameraMat(mScene, camera);
    if (!mWorld) return;
    TR_RiTransform(mWorld, camera);
  }
  if (mShadowRenderMode) return;
  TR_RiInitLights(mWorld);
  DEKesmireOptions* options = KesmireOptionsPtr();
  if (options->useGI) TR_RiLightSource(mWorld, "indirect", nullptr);
  // Owned here: adding a light can run out of memory, and the frame's
  // export is then left through an exception.
  const std::unique_ptr<BDynamicArray<DEActor3D*>> all(mScene->CreateAllActorList());
  if (!all) return;
  for (long i = 0; i < all->GetCount(); ++i) {
    DEActor3D* actor = all->GetAt(static_cast<int>(i));
    if (actor && actor->IsA(DESceneObject::kLight) && actor->GetOnOff())
      AddDravoLight(static_cast<DELight*>(actor), false, false);
  }
  DEWarnWhenSceneIsUnlit(mScene);
}

void DEKesmireInterface::AddObjects(DEScene* scene) {
  if (!scene) return;
  // Owned here: adding an object can run out of memory, and the frame's
  // export is then left through an exception.
  const std::unique_ptr<BDynamicArray<DEActor3D*>> all(scene->CreateAllActorList());
  const long n = all ? all->GetCount() : 0;
  for (long i = 0; i < n; ++i) {
    DEActor3D* actor = all->GetAt(static_cast<int>(i));
    if (!actor || !actor->IsRenderable()) continue;
    if (actor->IsA(DESceneObject::kBodyPart) && actor->Figure() && actor->Figure()->SkinType() != 0 &&
        actor->SubdivideWithFigure())
      continue;
    if (mCheckCancelCallback && !mXMLOutputFolder) {
      CancledRender = mCheckCancelCallback(nullptr, static_cast<float>(i + 1) / static_cast<float>(n)) != 0;
      if (CancledRender) break;
    } else if (CancledRender) {
      break;
    }
    AddDravoActor(actor);
    if (mWorld && TR_RiCantContinue(mWorld)) break;
  }
  // With boxes always, a figure is drawn as the boxes of its body parts
  // alone, as the path tracer draws it.
  for (long j = 0; j < scene->NumFigures() && !gBoxesAlways; ++j) {
    DEFigure* figure = scene->FigureAt(j);
    if (figure && figure->SkinType() != 0) AddDravoFigure(figure);
  }
}

void DEKesmireInterface::CalculateAutoDisplacement() {
  if (!mScene) return;
  mMaxDisplacement = 0.0f;
  if (BDynamicArray<DEActor3D*>* all = mScene->CreateAllActorList()) {
    for (long i = 0; i < all->GetCount(); ++i) autoDispBoundsActorMtls(all->GetAt(static_cast<int>(i)), this);
    delete all;
  }
  for (long j = 0; j < mScene->NumFigures(); ++j) autoDispBoundsFigureMtls(mScene->FigureAt(j), this);
}

namespace {

// A layer tree of the material holds a subsurface node.
bool MaterialScatters(MEMaterial* material) {
  if (!material) return false;
  for (long i = 0; i < material->NumLayers(); ++i) {
    MEMaterialLayer* layer = material->Layer(i);
    auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
    if (!tree) continue;
    for (const char* kind : {"scatter", "skin2", "custom_scatter"})
      if (tree->NumThisTypeOfNode(kind, true) > 0) return true;
  }
  return false;
}

}  // namespace

bool DEKesmireInterface::SceneHasSubsurfaceShaders() {
  if (!mScene) return false;
  for (long f = 0; f < mScene->NumFigures(); ++f)
    if (DEFigure* figure = mScene->FigureAt(f))
      for (MEMaterial* m = figure->Materials(); m; m = m->fNext)
        if (MaterialScatters(m)) return true;
  BDynamicArray<DEActor3D*>* all = mScene->CreateAllActorList();
  bool found = false;
  for (long i = 0; all && i < all->GetCount() && !found; ++i)
    if (DEActor3D* actor = all->GetAt(static_cast<int>(i)))
      for (long m = 0; m < actor->NumOwnMaterials() && !found; ++m) found = MaterialScatters(actor->OwnMaterial(m));
  delete all;
  return found;
}

void DEKesmireInterface::ClearShadowMaps(DEScene* scene, int frame) {
  if (!scene) return;
  BDynamicArray<DEActor3D*>* all = scene->CreateAllActorList();
  if (!all) return;
  for (long i = 0; i < all->GetCount(); ++i) {
    DEActor3D* actor = all->GetAt(static_cast<int>(i));
    if (!actor || !actor->IsA(DESceneObject::kLight)) continue;
    char name[1024];
    DECreateShadowMapFileName(DocPath(scene), static_cast<DELight*>(actor), frame + 1, name);
    if (name[0] && access(name, F_OK) == 0) unlink(name);
  }
  delete all;
}

void DEKesmireInterface::SetWantXMLFilesOnly(const BPath* folder) {
  if (folder) {
    if (!mXMLOutputFolder) mXMLOutputFolder = new BPath();
    *mXMLOutputFolder = *folder;
  } else {
    delete mXMLOutputFolder;
    mXMLOutputFolder = nullptr;
  }
}

void DEKesmireInterface::SetOutputFile(const BPath* file) {
  if (file) {
    if (!mOutputFile) mOutputFile = new BPath();
    *mOutputFile = *file;
  } else {
    delete mOutputFile;
    mOutputFile = nullptr;
  }
}

BString DEKesmireInterface::XMLDescriptionPath(DEScene* scene) const {
  if (!mXMLOutputFolder) return BString();
  BString name;
  if (mShadowRenderMode) {
    char shadow[1024];
    DECreateShadowMapFileName(DocPath(scene), mShadowLight, FrameNumber(scene), shadow);
    BPath(shadow, BPath::kPosixPath, nullptr).GetFileName(&name, false);
  } else {
    name = DEKesmireCameraFileName(scene && scene->fCurrentCamera ? scene->fCurrentCamera->GetInternalName() : "");
    if (mIndirectLightPrepass) name += " indirectLightPrepass";
    if (mSubsurfacePrepass) name += " subsurfacePrepass";
  }
  BPath path(*mXMLOutputFolder);
  path.AppendPath(name.c_str(), BPath::kPosixPath);
  BString full(path.GetFullPath());
  full += ".xml";
  return full;
}

int DEKesmireInterface::RenderScene(DEScene* scene, int, int, bool) {
  if (mShadowRenderMode && skipShadowRender) return 0;
  const int frame = scene && scene->fMovie ? static_cast<int>(scene->fMovie->GetCurrentFrame()) : 0;
  int result = 0;
  if (!mWorld) return -1;
  if (mXMLOutputFolder) {
    const BString full = XMLDescriptionPath(scene);
    try {
      TR_XmlInitTree(mWorld, full.c_str());
      // A description that could not be written is a failed frame.
      result = TR_RiFrameEnd(mWorld) == 0 ? 0 : -1;
      TR_XmlFreeTree(mWorld);
    } catch (...) {
      TR_XmlFreeTree(mWorld);
      mWorld->cannotContinue = 1;
      result = -1;
    }
  } else {
    try {
      result = TR_RiFrameEnd(mWorld);
    } catch (...) {
      // An exception at frame end fails the frame.
      mWorld->cannotContinue = 1;
      result = -1;
    }
  }
  if (scene && scene->fMovie) {
    scene->fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, true);
    // A world that is only written leaves the scene as its frame posed it
    // (the motion-blur capture poses it back), and every world and frame
    // poses it again as it begins: a million-polygon scene is not posed
    // once more for nothing after each description.
    if (!mXMLOutputFolder) DEKesmirePoseScene(scene);
  }
  // The neighbouring frame's points serve this frame alone. Kept, the next
  // passes would take them for theirs: a light's depth map, the indirect
  // light's pre-pass and a ray-traced frame capture none of their own.
  if (scene) ClearPreviousWorldSpacePts(scene);
  if (mBackgroundNodesPrepared) RestoreBackgroundNodesFromRender();
  if (!mXMLOutputFolder && scene && !mShadowRenderMode) {
    const BPath* doc = DocPath(scene);
    if (!mIndirectLightPrepass && !mSubsurfacePrepass) {
      if (!(scene->fRenderOptions && scene->fRenderOptions->fReuseShadowMaps)) ClearShadowMaps(scene, frame);
      unlink(DECreateTempFileName(doc, "icache").c_str());
      unlink(DECreateTempFileName(doc, "pcloud").c_str());
    } else if (mIndirectLightPrepass) {
      unlink(DECreateTempFileName(doc, "pcloud").c_str());
    }
  }
  TR_setRenderingActive(mWorld, false);
  return result != 0 || CancledRender ? -1 : 0;
}

namespace {

// Whether the depth-map pass casts shadows: the scanline engine's settings
// decide when it is the chosen renderer (-1 without a front end), else the
// display settings' own switch.
int DepthPassCastsShadows(const DEHidLineResolver& resolver, DEKesmireInterface* front) {
  if (!resolver.fScanlineRenderer) return resolver.fHostShadows ? 1 : 0;
  if (!front) return -1;
  const DEKesmireOptions* options = front->KesmireOptionsPtr();
  if (!options) return 0;
  const DEKesmireAutoData* preset = options->autoMode != 1 ? DEKesmireOptions::AutoData(options->autoValue) : nullptr;
  return (preset ? preset->doShadows : options->doShadows) ? 1 : 0;
}

// While a shadow map is made the scene looks through the light's depth
// camera and the front end renders a shadow pass. Both are put back however
// the map's making ends: a render that runs out of memory throws, and the
// next frame would otherwise be seen from the light as a shadow pass.
class ShadowPassScope {
 public:
  ShadowPassScope(DEScene* scene, DEKesmireInterface* front)
      : fScene(scene), fFront(front), fCamera(scene->fCurrentCamera) {}
  ~ShadowPassScope() {
    gDoingDepthRender = 0;
    fFront->SetShadowRender(false, nullptr, 512);
    fScene->fCurrentCamera = fCamera;
  }
  ShadowPassScope(const ShadowPassScope&) = delete;
  ShadowPassScope& operator=(const ShadowPassScope&) = delete;

 private:
  DEScene* fScene;
  DEKesmireInterface* fFront;
  DECamera* fCamera;
};

// One light's shadow map made by the scanline engine, seen from the light's
// depth camera; the scene's camera is put back.
void RenderFrontEndDepthMap(DEScene* scene, DEKesmireInterface* front, DELight* light) {
  ShadowPassScope restore(scene, front);
  const int size = light->DepthMapSize() > 0 ? light->DepthMapSize() : 512;
  // A distant light's camera hangs 100 units down the light's beam until it
  // is placed: seen from there the map would hold nothing of the scene.
  DECamera* depthCamera = light->DepthCamera();
  light->PlaceDepthCamera();
  light->SetChanged(true);
  light->ApplyParms();
  depthCamera->SetChanged(true);
  depthCamera->ApplyParms();
  scene->fCurrentCamera = depthCamera;
  front->SetShadowRender(true, light, size);
  gDoingDepthRender = 1;
  if (front->BeginRenderScene(scene, size, size) == 0) front->RenderScene(scene, size, size, false);
}

// The ground is hidden while the maps are made and shown again after, on
// every way out.
class GroundHiddenScope {
 public:
  explicit GroundHiddenScope(DEScene* scene) : fScene(scene), fGround(scene->GetActorByInternalName("GROUND")) {
    fWasOn = fGround && fGround->GetOnOff();
    if (!fGround) return;
    fGround->SetOnOff(false, true, true);
    gGround = 0;
    fScene->fGroundDisplay = false;
  }
  ~GroundHiddenScope() {
    if (!fWasOn) return;
    gGround = 1;
    fScene->fGroundDisplay = true;
    fGround->SetOnOff(true, true, true);
  }
  GroundHiddenScope(const GroundHiddenScope&) = delete;
  GroundHiddenScope& operator=(const GroundHiddenScope&) = delete;

 private:
  DEScene* fScene;
  DEActor3D* fGround;
  bool fWasOn = false;
};

}  // namespace

int DEScene::RenderDepthMaps() {
  const auto* resolver = static_cast<const DEHidLineResolver*>(gHidLineResolver);
  if (!resolver) return 0;
  DEKesmireInterface* front = fKesmire;
  const int cast = DepthPassCastsShadows(*resolver, front);
  if (cast <= 0) return cast;

  int status = 0;
  {
    // The ground would shadow everything below it: it is hidden while the
    // maps are made.
    GroundHiddenScope hidden(this);
    for (long i = 0; fLights && i < fLights->GetCount(); ++i) {
      DELight* light = fLights->GetAt(static_cast<int>(i));
      if (!light || !light->WantsShadow()) continue;
      if (ShowDepthMapStatus() != 0) break;
      // Maps the scanline engine reads are rendered by it; the others are
      // the host's own.
      if (front && light->DepthCamera() && front->WantsDepthMap(light))
        RenderFrontEndDepthMap(this, front, light);
      else
        light->RenderDepthMap();
      MEM_HeapCompact();
      if (gMemAllocFailed) {
        status = -1;
        break;
      }
    }
  }
  RecomputeSceneTransforms();
  return status;
}
