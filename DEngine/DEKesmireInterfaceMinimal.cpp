// Minimal scenes: a world with a fixed camera looking at the origin and
// default or the scene's lights, in which clients shade points without the
// scene's objects; and the engine's movie frame-rate procedure.
#include <cmath>
#include <cstdio>

#include "BPath.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEKesmireInterface.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "MAT.h"
#include "PB_Assert.h"
#include "TR_Ri.h"
#include "TR_World.h"

namespace {

// The option call takes values by address, so the by-value parameter gives constants and computed
// expressions something to point at. The closing nullptr ends the variable token list.
void OptionFloat(TR_World* w, const char* name, const char* token, float value) {
  TR_RiOption(w, name, token, &value, nullptr);
}

// The three lights of a minimal scene without the scene's own.
void AddDefaultLights(TR_World* w) {
  static const struct {
    float intensity;
    float colour[3];
    float from[3];
    float penumbra;
  } kLights[] = {{0.7f, {1, 1, 1}, {200, 150, 150}, 1.0f},
                 {0.4f, {148 / 255.0f, 108 / 255.0f, 59 / 255.0f}, {-150, -150, 80}, 0.8185111f},
                 {0.3f, {227 / 255.0f, 240 / 255.0f, 250 / 255.0f}, {-150, 500, 80}, 0.6699605f}};
  for (const auto& l : kLights) {
    // The light call takes addresses, so the values of the const table are copied into locals that
    // it can point at.
    float cone = 1.2217305f, beam = 3.0f, intensity = l.intensity, penumbra = l.penumbra;
    float colour[3] = {l.colour[0], l.colour[1], l.colour[2]};
    float from[3] = {l.from[0], l.from[1], l.from[2]};
    // The target lies one unit from the light towards the origin, so only its direction counts.
    // For {200, 150, 150} the length is about 291.5 and the target about {199.3, 149.5, 149.5}. A
    // light placed at the origin would divide by zero, so no table row may use it.
    const float length = std::sqrt(from[0] * from[0] + from[1] * from[1] + from[2] * from[2]);
    float to[3] = {from[0] - from[0] / length, from[1] - from[1] / length, from[2] - from[2] / length};
    TR_RiLightSource(w, "uberlight", "coneangle", &cone, "penumbrablur", &penumbra, "beamdistribution", &beam,
                     "lightcolor", colour, "intensity", &intensity, "from", from, "to", to, nullptr);
  }
}

}  // namespace

// Reads the current scene at each call, not the scene given to BeginMinimalScene, and answers 0
// when there is no scene or no movie.
float DravoKesmireGetCurrentMovieFPSProc() {
  DEScene* scene = DEScene::msCurrentScene;
  return scene && scene->fMovie ? static_cast<float>(scene->fMovie->FramesPerSecond()) : 0.0f;
}

// Does the setup that precedes the frames: tokens, format and host functions. The scene and the
// flag are ignored. Returns -1 when no world can be made, otherwise 0.
int DEKesmireInterface::InitMinimalScene(int width, int height, DEScene*, bool) {
  sKesmireInterface = this;
  // This is written into the interface's options, not the world, and stays off after the call.
  KesmireOptionsPtr()->allowRayTracing = false;
  TR_World* w = InitWorld();
  if (!w) return -1;
  DeclareFrontEndTokens(w, true);
  TR_RiFormat(w, width, height, 1.0f);
  // The casts come before the division, because 1920 / 1080 in integers would give 1 and not 1.78.
  // A height of zero or less gives a square frame instead of a division by zero.
  TR_RiFrameAspectRatio(w, height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f);
  w->hostFuncs.frontEnd = this;
  w->hostFuncs.drawBucket = EngineBucketDraw;
  w->hostFuncs.movieFramesPerSecond = DravoKesmireGetCurrentMovieFPSProc;
  w->mipCacheFile = reinterpret_cast<void*>(&DEKesmireInterface::sMipCacheFileProc);
  w->mipCacheData = nullptr;
  return 0;
}

// Opens a frame and a world block that EndMinimalScene must close. Options, display, camera and
// lights are all sent before the world block begins. It returns 0 without a world too, so the
// result does not tell whether a frame was opened. noLights overrides useDefaultLights.
int DEKesmireInterface::BeginMinimalScene(int width, int height, DEScene* scene, bool useDefaultLights,
                                          bool noLights) {
  TR_World* w = mWorld;
  if (!w) return 0;
  sKesmireInterface = this;
  DEKesmireOptions* options = KesmireOptionsPtr();
  options->allowRayTracing = false;
  // With autoMode 1 the preset stays null, and the sample count, error bound and ray depth below
  // come from the options instead.
  const DEKesmireAutoData* preset = options->autoMode != 1 ? DEKesmireOptions::AutoData(options->autoValue) : nullptr;
  w->hostFuncs.drawBucket = EngineBucketDraw;
  w->hostFuncs.drawBucketData = mBucketDrawData;
  // Passes on a callback that was set while there was no world; SetIlluminanceCallback could then
  // only store it.
  w->hostFuncs.illuminance = reinterpret_cast<void*>(mIlluminanceCallback);
  w->hostFuncs.illuminanceData = mIlluminanceData;
  // Frame numbers start at 1 here: movie frame 0 becomes 1, which leaves 0 for a scene without a
  // movie.
  const int frame = scene && scene->fMovie ? static_cast<int>(scene->fMovie->GetCurrentFrame() + 1.0f) : 0;
  TR_RiFrameBegin(w, frame);
  int superSample = 0;
  TR_RiOption(w, "settings", "superSampleRays", &superSample, nullptr);
  TR_RiFormat(w, width, height, 1.0f);
  TR_RiFrameAspectRatio(w, height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f);
  float fov = 45.0f;
  TR_RiProjection(w, "perspective", "fov", &fov, nullptr);
  // Only a preset is raised for depth of field or motion blur, by 3 once even if both are on: 4
  // becomes 7. A count from the options is used as it stands.
  const int samples = preset ? preset->pixelSamples + ((options->useDOF || options->motionBlur) ? 3 : 0)
                             : options->pixelSamples;
  // The progressive hider keeps its bucket size here, without the frame's
  // minimum of 32.
  const int bucket =
      options->hider != 0 ? options->bucketSize : BucketSizeRule(options->bucketSize, samples, 0, false, false);
  int bucketSize[2] = {bucket, bucket};
  TR_RiOption(w, "limits", "bucketsize", bucketSize, nullptr);
  TR_RiCropWindow(w, options->cropXMin, options->cropXMax, options->cropYMin, options->cropYMax);
  // Indexed by rayAccelerator, so the order and the repeated names matter: 0 and 3 give embree, 1
  // and 2 hbvo, 4 kdtree. Other values give "none". A new entry also needs the range check below
  // changed.
  static const char* const kAccelerators[] = {"embree", "hbvo", "hbvo", "embree", "kdtree"};
  const char* accelerator =
      options->rayAccelerator >= 0 && options->rayAccelerator <= 4 ? kAccelerators[options->rayAccelerator] : "none";
  // The name is the token; a token without a value would not be passed.
  int chosen = 1;
  TR_RiOption(w, "rayaccelerator", accelerator, &chosen, nullptr);
  const float maxError = preset ? preset->maxError : options->maxError;
  // Without the irradiance cache, or with a hider other than 0, an explicit 0 is sent rather than
  // leaving the option out.
  OptionFloat(w, "irradiance", "maxAOError", options->useIrradianceCache && options->hider == 0 ? maxError : 0.0f);
  OptionFloat(w, "irradiance", "maxSize", options->maxICSampleSize);
  if (options->useGI) {
    OptionFloat(w, "irradiance", "maxError",
                options->useIrradianceCache && options->hider == 0 ? options->giMaxError : 0.0f);
    OptionFloat(w, "irradiance", "strength", options->giIntensity);
    OptionFloat(w, "irradiance", "nSamples", static_cast<float>(options->giNumSamples));
    OptionFloat(w, "irradiance", "depth", static_cast<float>(options->giBounces));
  }
  TR_RiSides(w, 2);
  // The count goes to both axes, so 4 asks for 16 samples in a pixel.
  TR_RiPixelSamples(w, static_cast<float>(samples), static_cast<float>(samples));
  TR_RiShadingInterpolation(w, "smooth");
  TR_RiShadingRate(w, 1.0f);
  int depth = preset ? preset->maxRayDepth : options->maxRayDepth;
  TR_RiOption(w, "limits", "maxraydepth", &depth, nullptr);
  TR_RiPixelFilter(w, 1, static_cast<float>(options->filterSize), static_cast<float>(options->filterSize));
  TR_RiExposure(w, 1.0f, options->useGamma ? options->gamma : 1.0f);
  if (mOutputFile) {
    TR_RiDisplay(w, mOutputFile->GetFullPath(), "OpenEXR", "rgba", nullptr);
  } else {
    char name[64];
    snprintf(name, sizeof name, "frame.%d", frame);
    TR_RiDisplay(w, name, "framebuffer", "rgba", nullptr);
  }
  // Zeros throughout switch quantizing off and keep floating-point values; the other call maps 1.0
  // to 255 and clamps to 0 through 255.
  if (options->hdriOutput)
    TR_RiQuantize(w, "rgba", 0, 0, 0, 0);
  else
    TR_RiQuantize(w, "rgba", 255, 0, 255, 0);

  float placed[4][4], inverse[4][4], flip[4][4], camera[4][4];
  MAT_Identity(placed);
  // The translation sits in the fourth row, so matrices here follow the row-vector layout.
  placed[3][2] = -1032.0f;
  MAT_Inverse(4, placed, inverse);
  MAT_Identity(flip);
  flip[2][2] = -1.0f;
  // The order of the arguments matters: a shift and a mirror along z do not commute, and swapping
  // them would change the sign of the 1032 offset.
  MAT_Concat4x4(inverse, flip, camera);

  if (!noLights) {
    // Without a scene the default lights are used whatever the flag says. A scene without lights,
    // or without an actor list, does not fall back to them.
    if (useDefaultLights || !scene) {
      AddDefaultLights(w);
    } else if (BDynamicArray<DEActor3D*>* all = scene->CreateAllActorList()) {
      for (long i = 0; i < all->GetCount(); ++i) {
        DEActor3D* actor = all->GetAt(static_cast<int>(i));
        // The kind test is what makes the cast to DELight valid; empty list entries are skipped.
        if (actor && actor->IsA(DESceneObject::kLight)) AddDravoLight(static_cast<DELight*>(actor), false, false);
      }
      delete all;
    }
  }
  // The transform in force when the world block begins becomes the camera's, so this call must
  // come before it.
  TR_RiTransform(w, camera);
  TR_RiWorldBegin(w);
  TR_RiOrientation(w, "rh");
  // No scene objects join a minimal scene.
  w->cannotContinue = 1;
  return 0;
}

// Closes the blocks in the reverse order of their opening, the world inside the frame. Call it
// only after BeginMinimalScene has opened both.
int DEKesmireInterface::EndMinimalScene() {
  if (!mWorld) return 0;
  TR_RiWorldEnd(mWorld);
  TR_RiFrameEnd(mWorld);
  return 0;
}

// ---- callbacks and camera --------------------------------------------------------------

void DEKesmireInterface::SetIlluminanceCallback(IlluminanceProc proc, void* data) {
  // The members keep the callback for later frames, while a world that already exists gets it at
  // once, so it may be set before or after the world is made.
  mIlluminanceCallback = proc;
  mIlluminanceData = data;
  if (mWorld) {
    mWorld->hostFuncs.illuminance = reinterpret_cast<void*>(proc);
    mWorld->hostFuncs.illuminanceData = data;
  }
}

void DEKesmireInterface::SetRayTraceCallback(RayTraceProc proc, void* data) {
  mRayTraceCallback = proc;
  mRayTraceData = data;
  if (mWorld) {
    mWorld->hostFuncs.rayTrace = reinterpret_cast<void*>(proc);
    mWorld->hostFuncs.rayTraceData = data;
  }
}

// These are only stored in the interface; unlike the two setters above, nothing is passed to the
// world here.
void DEKesmireInterface::SetTextureCallbacks(int (*load)(void*, char*), TextureLookupProc lookup, TextureDoneProc done) {
  mTextureLoadCallback = load;
  mTextureLookupCallback = lookup;
  mTextureDoneCallback = done;
}

void DEKesmireInterface::UpdateCamera() {
  DECamera* camera = mScene ? mScene->fCurrentCamera : nullptr;
  if (!camera || !mWorld) return;
  float focal = 1.0f;
  camera->GetFocalLength(&focal);
  // A focal length of exactly 0 marks an orthographic camera. It gets a fixed square window 1032
  // units wide, centred on the axis, and no clipping call.
  if (focal == 0.0f) {
    TR_RiProjection(mWorld, "orthographic", nullptr);
    TR_RiScreenWindow(mWorld, -516.0f, 516.0f, -516.0f, 516.0f);
  } else {
    TR_RiClipping(mWorld, 5.16f, 1032000.0f);
    float fov = camera->GetFieldOfView();
    TR_RiProjection(mWorld, "perspective", "fov", &fov, nullptr);
  }
  // Shadow and prepass renders still need the projection set above, but leave before any lens blur
  // is set.
  if (mShadowRenderMode || mIndirectLightPrepass) return;
  const float focusDistance = camera->FocusDistance();
  // The f-stop is divided by ten, so 28 means f/2.8, and the focus distance is multiplied by 1032.
  // When depth of field is off or the distance is 0, an f-stop of 100000 makes the aperture, focal
  // length over f-stop, so small that blur vanishes.
  if (focusDistance != 0.0f && KesmireOptionsPtr()->useDOF)
    TR_RiDepthOfField(mWorld, camera->FStop() / 10.0f, focal, focusDistance * 1032.0f);
  else
    TR_RiDepthOfField(mWorld, 100000.0f, focal, focusDistance * 1032.0f);
}

int DEKesmireInterface::RenderLightShadowMap(DEScene*, DELight*, int) {
  // Shadow maps render through the frame's shadow-render mode.
  PB_CallAssert_("DEngine/DEKesmireInterfaceMinimal", __LINE__);
  return 0;
}
