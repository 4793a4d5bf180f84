#pragma once

// The front end of the Halorift path tracer: turns a posed scene of the
// scene engine, or a path-tracer XML description, into a path-tracer render
// state, runs a render session on it and delivers status texts, progress,
// tiles and the tiled EXR image; writes a posed scene out as a path-tracer
// XML description.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BMap.h"
#include "BString.h"
#include "BVoidPtrArray.h"
#include "DEHaloriftOptions.h"
#include "device/device.h"
#include "render/buffers.h"
#include "render/session.h"
#include "scene/scene.h"

class CPB_Offscreen;
class CPB_PixelBucket;
class DEActor3D;
class DECamera;
class DEFigure;
class DELight;
class DEScene;
class GEOM;
class MEMaterial;
class DEKesmireShaderNode;
class DEKesmireInput;
class DEKesmireOutput;

namespace zav {
class Camera;
class Film;
class Integrator;
class Mesh;
class Object;
class Shader;
class ShaderOutput;
class ShaderInput;
class ShaderGraph;
}  // namespace zav

// A new mesh object of the scene with its own mesh, at the transform.
zav::Object* add_MeshObject(zav::Scene* scene, const zav::Transform& transform);

// Factor from scene units to path-tracer units for every position, distance
// and size handed to the path tracer (never for directions, normals or
// tangents).
constexpr float kSceneUnitScale = 2.6212802f;

// The curve primitive of every render: ribbons facing the camera.
constexpr int kHaloriftCurveRibbons = 3;

// Ray-visibility bits of path-tracer objects.
enum DEHaloriftRayVisibility : unsigned {
  kRayCamera = 1,
  kRayReflect = 2,
  kRayTransmit = 4,
  kRayDiffuse = 8,
  kRayGlossy = 16,
  kRaySingular = 32,
  kRayTransparent = 64,
  kRayShadowOpaque = 128,
  kRayShadowTransparent = 256,
  kRayCurve = 512,
  kRayVolumeScatter = 1024,
};

// Area rendering: only the rectangle (left, top, right, bottom, fractions
// of the image) is rendered.
extern bool gAreaRenderOn;
extern float gAreaRenderRect[4];

// The render state of one run.
struct DEDidoviWrapper {
  DEDidoviWrapper();

  zav::Session* session = nullptr;  // owned; null until Go
  zav::Scene* scene = nullptr;      // owned until Go hands it to the session
  zav::SceneParams sceneParams;
  zav::SessionParams sessionParams;
  zav::BufferParams bufferParams;

  // The scene parameters of a final frame on the session's device, whether
  // the frame comes from a posed scene or from a description: the static
  // hierarchy, four-wide on the processor. Set on the scene too once it is
  // made.
  void UseFinalFrameSceneParams();
};

// The buffer parameters of a width x height camera, the area rectangle
// applied when area rendering is on. One process-wide record, refilled by
// every call.
zav::BufferParams& session_buffer_params(int width, int height);

// The first available CPU device (the name is not used), else the CPU
// description.
zav::DeviceInfo get_device(const char* name);
// The first available device whose id equals id byte for byte, else the
// CPU description.
zav::DeviceInfo get_device_by_ID(const std::string& id);

class DEHaloriftInterface {
 public:
  DEHaloriftInterface();
  virtual ~DEHaloriftInterface();

  DEHaloriftInterface(const DEHaloriftInterface&) = delete;
  DEHaloriftInterface& operator=(const DEHaloriftInterface&) = delete;

  // Host hooks; this class's do nothing.
  virtual void CheckCancel() {}
  // The session's progress hook (path-tracer threads): status text,
  // fraction, the display copied into a bucket in progressive runs.
  virtual void ShowStatus(DEDidoviWrapper* renderState, CPB_PixelBucket* bucket, int (*status)(float, const char*));
  // The share of a background render done: counter tile-samples of
  // numTiles x numSamples. A large frame with many samples counts past what
  // 32 bits hold, so the count and the product stay 64-bit.
  static float BackgroundFraction(long long counter, int numTiles, int numSamples);
  virtual void DoRefreshRect(int, int, int, int) {}
  virtual void RefreshPalette() {}
  virtual void UpdateUIStatus(float, const char*, int, bool) {}

  // Builds the render state from the posed scene; false only for a null
  // scene.
  bool RenderScene(DEScene* scene, int width, int height, const DEHaloriftOptions& options);
  // Renders the render state and frees it. False without a render state,
  // when the device reports an error and when the tile file cannot be
  // written whole (RenderFailure() then says why).
  bool Go(CPB_PixelBucket* bucket, const BString* tilePath, bool background, int (*status)(float, const char*),
          bool sharedMemory);
  // Builds the render state from a path-tracer XML description; false when
  // the description cannot be read.
  bool RenderXML(const char* path, const DEHaloriftOptions& options);
  // Builds the render state and writes it as an XML description with its
  // binary companion (same name, extension "objs"); frees the state. False
  // for a null scene or a failed write (RenderFailure() then says why, when
  // the writer knows).
  bool ExportSceneToXML(DEScene* scene, int width, int height, const DEHaloriftOptions& options,
                        const char* xmlPath);
  // Poses the scene at its frame; with motion blur the neighbouring frame's
  // points are kept as the actors' previous points.
  void PrepareScene(DEScene* scene, bool motionBlur);
  void Dispose();

  // Interactive control of a running session.
  void BeginLiveUpdate();
  void Reset(int width, int height);
  void EndLiveUpdate();
  void Cancel();
  void RefreshRect(int x, int y, int w, int h) { DoRefreshRect(x, y, w, h); }

  // Loads a preset file's path-tracer options into options: 0; -1 without
  // options or a current scene, -2 when the file does not exist.
  static int LoadPresetFile(DEHaloriftOptions* options, const char* path);
  // (description, id) of every available device.
  static std::vector<std::pair<std::string, std::string>> EnumerateDevices();
  static void SetupIntegrator(zav::Integrator* integrator, const DEHaloriftOptions& options, int seed);
  static void SetupFilm(DEDidoviWrapper* renderState);

  // Conversions into the render state's scene.
  void SetupCamera(DECamera* camera, int width, int height, const DEHaloriftOptions& options);
  void AddActor(DEActor3D* actor, zav::Scene* scene, const DEHaloriftOptions& options);
  void AddActorToMesh(DEActor3D* actor, zav::Mesh* mesh, zav::Scene* scene, const DEHaloriftOptions& options);
  void AddFigure(DEFigure* figure, zav::Scene* scene, const DEHaloriftOptions& options);
  void AddLights(BDynamicArray<DELight*>* lights);
  void SetupBackground(DEScene* scene);
  // Gives every shader of the render state's scene a name no other shader
  // has (the built-in shaders keep theirs).
  void NameShadersApart();
  // The path-tracer shader of a material, made once per render.
  zav::Shader* ShaderFromMaterial(MEMaterial* material, bool preview);
  // Material conversion: one layer's root into the shader's graph; one
  // scanline output into a path-tracer output (memoised per layer, by
  // node, output, colour scale and coordinate mode); one scanline input into
  // a path-tracer input (constant or link, scaled and converted between
  // colours and closures). A null scale means none.
  bool SetupShaderFromNode(DEKesmireShaderNode* root, zav::Shader* shader, bool lastLayer);
  zav::ShaderOutput* ProcessShaderOutputRecursive(zav::ShaderGraph* graph, DEKesmireOutput* output,
                                                  const zav::float3* scale);
  bool ProcessInput(zav::ShaderGraph* graph, zav::ShaderInput* target, DEKesmireInput* source,
                    const zav::float3* scale);
  // Blend (by factor) or sum of two operands that may be colours or closures.
  zav::ShaderOutput* CreateSmartMixNode(zav::ShaderGraph* graph, DEKesmireInput* a, DEKesmireInput* b,
                                        DEKesmireInput* factor, const zav::float3* scale);
  zav::ShaderOutput* CreateSmartAddNode(zav::ShaderGraph* graph, DEKesmireInput* a, DEKesmireInput* b,
                                        const zav::float3* scale);
  // The graph's shared coordinate sources for the current coordinate mode.
  zav::ShaderOutput* GetUVNode(zav::ShaderGraph* graph);
  zav::ShaderOutput* GetPNode(zav::ShaderGraph* graph);
  zav::ShaderOutput* GetPRefNode(zav::ShaderGraph* graph);
  // Reports a closure that cannot feed the source's non-closure input.
  void LogConversionError(DEKesmireInput* source);
  // Installs the image callbacks of the path-tracer scene's image manager.
  void InstallImageCallbacks(zav::Scene* scene);
  // Renders a small preview of one node into the offscreen (its size) on
  // this thread: a surface (the path-tracer root, or a node with a lighting
  // output) on the preview head with the current scene's lights and
  // background, anything else on a flat card. Replaces the render state
  // pointer for the call without releasing it.
  void RenderPreviewOffscreen(DEKesmireShaderNode* node, long frame, CPB_Offscreen* offscreen,
                              const DEHaloriftOptions& options);

  DEDidoviWrapper* RenderState() const { return mRenderState; }
  // Why the last Go failed, when it knows: the tile file and the system's
  // reason, or the device's error. Empty after a render that worked.
  const std::string& RenderFailure() const { return mRenderFailure; }

  int mFrameNumber = 0;
  BMapStringToPtr mConvertedOutputs;
  std::map<MEMaterial*, zav::Shader*> mMaterialShaders;
  std::map<DELight*, std::pair<int, bool>> mLightMap;
  BString mTexCoordMode;
  int mPassID = 0;
  MEMaterial* mCurMaterial = nullptr;
  DEActor3D* mCurActor = nullptr;
  bool mHeterogeneousVolume = false;
  zav::ShaderOutput* mPrevLayerSurface = nullptr;
  DEDidoviWrapper* mRenderState = nullptr;
  bool mFileTextureMode = true;
  // The nodes whose outputs are being converted, innermost last: a link
  // back to one of them (a loop that a scene file can name, though the
  // editor never makes one) is cut instead of followed for ever.
  std::set<DEKesmireShaderNode*> mNodesInConversion;
  // Conversions made since the memo of converted outputs was last emptied.
  size_t mConversionsMade = 0;

  static bool smInitialized;

 private:
  void Status(const char* text) { UpdateUIStatus(0.0f, text, 0, false); }
  // The material shaders of a mesh's slots appended to its used shaders;
  // a slot without a shader keeps its index with the default surface.
  void AddMaterialShaders(GEOM* geom, zav::Mesh* mesh, zav::Scene* scene, DEActor3D* actor);
  // An image-based light's term of the default background shader.
  void AddImageBasedLight(DELight* light);
  bool mLiveLocked = false;
  std::string mRenderFailure;
};

// Image callbacks of the path tracer: size and pixel kind, byte pixels
// (width x height x 4, RGBA), float pixels (width x height x 3). Only
// files under the content roots, the temporary folder and the texture
// cache are opened; others read as missing. The pixel callbacks report
// failure when the image cannot be read.
bool DEHaloriftTextureAllowed(const std::string& name);
void DEHaloriftTextureLoader_Info(const std::string& name, void* data, bool& isFloat, int& width, int& height,
                                  int& depth, int& channels);
bool DEHaloriftTextureLoader_LoadPixels(const std::string& name, void* data, unsigned char* pixels);
bool DEHaloriftTextureLoader_LoadFloatPixels(const std::string& name, void* data, float* pixels);

// A log line under the tag ("Halorift" or "Warnings"): the universe's log,
// or standard output without a universe.
void HaloriftLog(const char* tag, const char* text);
