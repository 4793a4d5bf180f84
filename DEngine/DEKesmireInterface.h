#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "BString.h"
#include "DEKesmireOptions.h"
#include "DEKesmireShaderNode.h"
#include "TR_Records.h"

class BPath;
class DEActor3D;
class DEKesmireRiCalls;
class MEGeom;
struct EDGELIST;
class GEOM;
struct VERTEX;
class DEFigure;
class DELight;
class DEScene;
class DEKesmireShaderNode;
class DEKesmireShaderTree;
class MEMaterial;
class TR_World;
struct TR_Globals;
struct TR_point3f;

// The scanline engine's front end for one scene: it owns the render world,
// the scene's render-settings records and the host callbacks, and turns a
// posed frame of the scene into render-API calls, rendered at once or saved
// as a render description for a render node.
class DEKesmireInterface {
 public:
  typedef int (*RefreshProc)(void*);
  typedef int (*BucketDrawProc)(void*);
  typedef int (*CheckCancelProc)(void*, float);
  typedef int (*MessageProc)(char*);
  // The engine's illuminance hook: data, the shading globals, the cone axis
  // (null for all directions), the position and the cone angle.
  typedef bool (*IlluminanceProc)(void*, TR_Globals*, const TR_point3f*, TR_point3f, float);
  typedef bool (*RayTraceProc)(void*, int, TR_point3*, TR_point3*, TR_point3*, TR_rgbColor*, TR_rgbColor*, void*);
  typedef bool (*TextureLookupProc)(void*, const double&, const double&, const double&, const double&, float&, float&,
                                    float&);
  typedef bool (*TextureDoneProc)(void*);
  typedef void* (*SDKTextureLoadProc)(const char*);

  explicit DEKesmireInterface(DEScene* scene = nullptr);
  ~DEKesmireInterface();
  DEKesmireInterface(const DEKesmireInterface&) = delete;
  DEKesmireInterface& operator=(const DEKesmireInterface&) = delete;

  // Pulls the values of the renderer's special shader nodes back into the
  // scene (the background colour from the background tree).
  void UpdateDravoFromSpecialNodes() { UpdateDravoWithBGShader(); }
  // Empties the background tree's "BG Movie" node (the timeline let go of
  // its background movie).
  void ClearBackgroundMovie();
  // Loads the "BG Movie" node's video into the timeline when that node feeds
  // the background's colour; the background picture is then switched off.
  void SyncBackgroundMovie();
  // Pastes the listed nodes into the first-layer tree of every other material
  // of the actor, then writes each tree's root back into its material.
  void ApplySelectedNodesToAllTrees(DEActor3D* actor, MEMaterial* material, class DEKesmireShaderNodeList* list,
                                    class DEKesmireShaderNodeList* unused);

  // ---- render world -------------------------------------------------------------
  // Ends the current world and starts a new one with this interface's host
  // callbacks; the new world.
  TR_World* InitWorld();
  // Declares the parameter tokens the front end's own shaders and lights
  // take, each only when the world does not hold it yet: a world lives for
  // many frames, and its token table is never emptied.
  static void DeclareFrontEndTokens(TR_World* world, bool falloffDistances);
  // Ends the world; nothing happens to a missing one.
  void ClearWorld();
  TR_World* World() const { return mWorld; }
  // Buckets done of the frame, 0 to 100; 0 without a world.
  float PercentComplete() const;
  // Asks the running frame to stop; nothing without a world. Safe from
  // another thread than the one that renders: the world it reaches is held
  // against being ended meanwhile.
  void CancelRendering();
  void SetShadowRender(bool on, DELight* light, int size);
  // Fills the world's table of node evaluators from the node creation table
  // once: the count when it holds records already, 0 when filled, -1 for an
  // empty table or no memory.
  static int SyncLoadedShaders(TR_World* world);
  // The world's component loader: -1 without a world, -2 for a world that
  // carries no interface, else SyncLoadedShaders.
  static void SyncLoadedShadersProc(TR_World* world);
  static int SyncLoadedShadersResult(TR_World* world);

  // ---- render-settings records ----------------------------------------------------
  DEKesmireOptions* AddOneKesmireOptions();
  void RemoveOneKesmireOptions(long index);
  DEKesmireOptions* FindKesmireOptionsByName(const char* name, long* index);
  void SetOptionsIndex(long index);
  long OptionsIndex() const { return fSettings.SelectedIndex(); }
  long NumKesmireOptions() const { return fSettings.NumRecords(); }
  DEKesmireOptions* KesmireOptionsPtr();
  DEKesmireOptions* KesmireOptionsPtrByIndex(long index);
  DEKesmireOptions* SetMinimalSceneOptions(const DEKesmireOptions* options);
  DEKesmireOptions* SetDefaultProductionOptions(const DEKesmireOptions* options);
  DEKesmireOptions* SetDefaultDraftOptions(const DEKesmireOptions* options);
  void RevertToDefaultProductionOptions();
  void RevertToDefaultDraftOptions();
  // Reads a render preset file into out: 0, -1 without out or scene, -2
  // when the file does not exist.
  int LoadPresetFile(DEKesmireOptions* out, const char* path);
  bool LoadingPreset() const { return mLoadingPreset; }
  // The folder "RenderPresets" of the user's preferences and the
  // installation's "Runtime/prefs/RenderPresets" (each a full path).
  static void MakeRenderPresetsSearchPath(char* userFolder, char* appFolder);
  // The records as the scene reader fills them.
  DEKesmireSettingsList& Settings() { return fSettings; }

  // ---- shader nodes ------------------------------------------------------------------
  // Appends the 75 standard node kinds while the table holds at most one
  // row; always true.
  static bool AddStdShaderNodes();
  // The standard kinds, then the path tracer's own kinds when missing.
  static void AddPathTracerShaderNodes();
  // Empties the table, deleting the rows it made; true when it ends empty.
  static bool RemoveStdShaderNodes();
  // True when the node's kind is in the lighting category; false without a
  // current scene with a scanline front end.
  static bool IsLightingNode(DEKesmireShaderNode* node);
  // Shader plug-ins ("*.dravoshader") of the installation's folder
  // "Runtime/Plugins/ShaderNodes": 0, or the code of the first that failed.
  static int LoadShaderPlugins(const char* folder);
  // Takes the plug-ins' rows out of the table, then unloads their code.
  static int UnloadShaderPlugins();
  // A new node of the named kind, or null.
  static DEKesmireShaderNode* CreateShaderNode(const char* internalName);
  static bool ProperAmbientColorHandling();
  static void SetProperAmbientColorHandling(bool on);
  // The kinds shader nodes can be created by.
  static DEKesmireNodeCreationTable msNodeCreationTable;

  // ---- materials ---------------------------------------------------------------------
  // The creation-table kind of the root a tree of the owner gets: "light",
  // "background", "atmosphere", "dravo", or empty without an owner.
  BString ActorToRootNodeType(DEActor3D* owner);
  // Builds layer 0's tree from the material's classic values, or brings an
  // existing one up to date with them.
  void UpdateShaderTreeFromDravoMtl(MEMaterial* material, bool loadTextures, DEActor3D* owner);
  // The diffuse colour into the surface nodes of layer 0's tree.
  void UpdateColorFromDravo(MEMaterial* material);
  // Brings every tree of the material up to date, binds its textures and
  // flattens it for the world.
  void UpdateMaterial(MEMaterial* material, bool loadTextures, DEActor3D* owner);
  void UpdateMaterialTreeRecursive(DEKesmireShaderTree* tree, bool loadTextures, DEActor3D* owner);
  // Binds every texture of the material again.
  void ReloadMaterialTextures(MEMaterial* material, DEActor3D* owner);
  // Discard shader trees.
  void ClearMaterial(MEMaterial* material);
  void ClearActorMaterials(DEActor3D* actor);
  void ClearFigureMaterials(DEFigure* figure);
  void ClearSceneMaterials();

  // ---- callbacks -----------------------------------------------------------------------
  void SetBucketDrawCallback(BucketDrawProc proc, void* data) {
    mBucketDrawProc = proc;
    mBucketDrawData = data;
  }
  void SetRefreshCallback(RefreshProc proc) { mRefreshCallback = proc; }
  void SetRefreshCallbackData(void* data) { mRefreshCallbackData = data; }
  void SetShadowStatusCallback(RefreshProc proc) { mShadowStatusCallback = proc; }
  void SetCheckCancelCallback(CheckCancelProc proc) { mCheckCancelCallback = proc; }
  void SetMessageCallback(MessageProc proc) { mMessageCallback = proc; }
  void SetErrorMessageCallback(MessageProc proc) { mErrorMessageCallback = proc; }
  // These installers also set the world's slot at once when there is a world.
  void SetIlluminanceCallback(IlluminanceProc proc, void* data);
  void SetRayTraceCallback(RayTraceProc proc, void* data);
  // The lookup and release callbacks are shared with SetTextureCallbacks:
  // whichever ran last is in force; the SDK load callback is kept here only.
  void SetSDKTextureCallbacks(SDKTextureLoadProc load, TextureLookupProc lookup, TextureDoneProc done) {
    mSDKTextureLoadCallback = load;
    mTextureLookupCallback = lookup;
    mTextureDoneCallback = done;
  }
  TextureLookupProc TextureLookup() const { return mTextureLookupCallback; }
  int (*TextureLoad() const)(void*, char*) { return mTextureLoadCallback; }
  BucketDrawProc BucketDraw() const { return mBucketDrawProc; }
  RefreshProc ShadowStatus() const { return mShadowStatusCallback; }
  void* RefreshData() const { return mRefreshCallbackData; }
  void* BucketDrawData() const { return mBucketDrawData; }
  CheckCancelProc CheckCancel() const { return mCheckCancelCallback; }
  MessageProc Message() const { return mMessageCallback; }
  MessageProc ErrorMessage() const { return mErrorMessageCallback; }
  IlluminanceProc Illuminance() const { return mIlluminanceCallback; }
  RayTraceProc RayTrace() const { return mRayTraceCallback; }
  SDKTextureLoadProc SDKTextureLoad() const { return mSDKTextureLoadCallback; }
  TextureDoneProc TextureDone() const { return mTextureDoneCallback; }

  // ---- frame rendering ----------------------------------------------------------------
  // Describes the scene's current frame in the world: 0, or -1 without a
  // scene, camera or world, or when the render was cancelled.
  int BeginRenderScene(DEScene* scene, int width, int height);
  // Renders the described frame, or writes it as a render description in
  // XML-only mode: 0, or -1 when the frame failed or was cancelled.
  int RenderScene(DEScene* scene, int width, int height, bool flag);
  // The description a world of the scene is written to when only XML
  // files are wanted: the shadow map's name in shadow mode, else the
  // camera's with the pre-pass named; empty without an output folder.
  BString XMLDescriptionPath(DEScene* scene) const;
  void UpdateLights();
  void AddObjects(DEScene* scene);
  void CalculateAutoDisplacement();
  bool SceneHasSubsurfaceShaders();
  void ClearShadowMaps(DEScene* scene, int frame);
  // XML-only output into the folder; null renders again.
  void SetWantXMLFilesOnly(const BPath* folder);
  const BPath* XMLOutputFolder() const { return mXMLOutputFolder; }
  void SetOutputFile(const BPath* file);
  void SetIndirectLightPrepass(bool on) { mIndirectLightPrepass = on; }
  void SetSubsurfacePrepass(bool on) { mSubsurfacePrepass = on; }
  bool IndirectLightPrepass() const { return mIndirectLightPrepass; }
  bool SubsurfacePrepass() const { return mSubsurfacePrepass; }
  bool ShadowRenderMode() const { return mShadowRenderMode; }
  DEScene* Scene() const { return mScene; }

  // ---- minimal scenes -------------------------------------------------------------------
  // A new world of the size, ready for a minimal scene: 0, or -1 without one.
  int InitMinimalScene(int width, int height, DEScene* scene, bool flag);
  // A frame and world block with the fixed camera and the default lights
  // (or the scene's, or none) and no objects: 0.
  int BeginMinimalScene(int width, int height, DEScene* scene, bool useDefaultLights, bool noLights);
  // Ends the minimal scene's world block and frame: 0.
  int EndMinimalScene();

  // ---- scene content into the world -------------------------------------------------
  // An actor's posed polygons with their materials (hair props go to
  // AddHairActor): 0, or the hair road's result.
  int AddDravoActor(DEActor3D* actor);
  // A figure drawn as one combined skin: nothing for skin type 0, whose
  // body parts come one by one. 0.
  long AddDravoFigure(DEFigure* figure);
  // Emits the polygons of a mesh, one attribute block per material, and
  // frees the three point buffers (made with the world's allocator) on
  // every path: 0, or -1 without mesh-engine geometry. The int and the two
  // point pointers are not read.
  int AddDravoActorPolygons(DEActor3D* actor, DEFigure* figure, EDGELIST* edges, GEOM* geom, int, bool motionBlur,
                            bool smooth, VERTEX*, VERTEX*, MEGeom* meGeom, VERTEX* positions, VERTEX* reference,
                            VERTEX* motion);
  // A hair prop as one curves primitive: -1 without mesh or edge list, else 0.
  int AddHairActor(DEActor3D* actor);
  // The light's shadow comes from a depth map of the scanline engine.
  bool WantsDepthMap(DELight* light);
  // A switched-on light as one light source with its shadows, occlusion
  // and shader tree; cameraSpace gives the infinite form without shadows.
  void AddDravoLight(DELight* light, bool flag, bool cameraSpace);
  // The material brought up to date for the owner (its tree made from the
  // classic values when it has none) in the world's surface-shader slot;
  // false when the world has no tree to use for it.
  bool ApplyMaterial(MEMaterial* material, DEActor3D* owner = nullptr);
  // Brings the material up to date for the owner (its tree made from the
  // classic values when it has none) with the engine form of its layer-0
  // tree for this world: false when there is none.
  bool PrepareMaterialTree(MEMaterial* material, DEActor3D* owner = nullptr);
  // The largest displacement the materials ask for (see autoDispForMtl).
  float MaxDisplacement() const { return mMaxDisplacement; }
  void SetMaxDisplacement(float value) { mMaxDisplacement = value; }
  // The render-API calls objects and lights go through; null restores the
  // engine's.
  void SetRenderCalls(DEKesmireRiCalls* calls);
  DEKesmireRiCalls* RenderCalls() const { return mRi; }

  // ---- camera ---------------------------------------------------------------------------
  // Projection and depth of field of the scene's current camera.
  void UpdateCamera();
  // Shadow maps render through the frame's shadow-render mode: 0.
  int RenderLightShadowMap(DEScene* scene, DELight* light, int);
  void SetTextureCallbacks(int (*load)(void*, char*), TextureLookupProc lookup, TextureDoneProc done);

  // Bucket sizes larger than 512 samples across are made smaller: halving
  // when halving is set, else 512 / samples; never below 1 (32 at least for
  // the progressive hider).
  static int BucketSizeRule(int bucketSize, int pixelSamples, int hider, bool halving, bool depthRender);

  // The engine's mip-cache file procedure: a pixel map backed by the
  // texture's mip-mapped file, or null.
  static void* sMipCacheFileProc(void* world, const char* path, char* outPath, const float& gamma, void* data);

  // The engine's bucket and cancel callbacks: they hand the world to the
  // front end's own callbacks.
  static void EngineBucketDraw(TR_World* world);
  static int EngineCheckCancel(TR_World* world, float fraction);

  // Matrix from world to the current camera in render-world units.
  static void ComputeKesmireCameraMat(DEScene* scene, float matrix[4][4]);

  // ---- background and atmosphere ----------------------------------------------
  // Creates the two holders when missing, completes the background tree and
  // brings both holders' materials up to date.
  void UpdateBGShaderFromDravo();
  // Shows a picture file behind the scene (null: back to the colour).
  void SetBackgroundPicture(const char* path, int width, int height, bool autoFit);
  // Shows a movie file behind the scene; the sizes are not used.
  void SetBackgroundMovie(const char* path, int width, int height);
  // Fit the picture or movie node to the view's aspect.
  void AdjustBGPictForAspectRatio();
  void AdjustBGMovieForAspectRatio();
  // The render shows the background shader's own colour (render-on mode 2
  // or 3 with "Color" fed by neither "BG Color" nor "Black").
  bool WantsSolidBackground();
  // Rewire the background tree for the render-on mode and undo it.
  void PrepareBackgroundNodesForRender();
  void RestoreBackgroundNodesFromRender();
  // Copies "BG Color" back into the scene's background colour.
  void UpdateDravoWithBGShader();
  DEActor3D* BackgroundHolder() const { return mBackgroundHolder; }
  DEActor3D* AtmosphereHolder() const { return mAtmosphereHolder; }
  // The pixel map the owning scene draws into, stored for the host; the
  // interface itself never reads it.
  void SetTargetPixMap(void* pixMap) { mTargetPixMap = pixMap; }
  void* TargetPixMap() const { return mTargetPixMap; }
  bool BackgroundNodesPrepared() const { return mBackgroundNodesPrepared; }
  const BString& BGPicturePath() const { return mBGPicturePath; }
  int64_t BGPictureWidth() const { return mBGPictureWidth; }
  int64_t BGPictureHeight() const { return mBGPictureHeight; }
  const BString& BGMovieName() const { return mBGMovieName; }
  // The engine form of a holder's layer-0 tree (textures made ready), or
  // null when it has none. With rootFirst the tree's root is moved to the
  // front first, for the engine runs the first record of such a tree.
  TR_shaderTree_* HolderRenderTree(DEActor3D* holder, bool rootFirst = false);

 private:
  void EndWorld();
  // Opens the attribute block of one material for the entry (null for a
  // figure's skin): false when the world cannot go on.
  bool BeginMaterialAttributes(MEMaterial* material, DEActor3D* entry);
  // The tree's engine form as the surface shader of what follows; without
  // one the default surface (not the shader of the object before it), and
  // false.
  bool BindSurfaceTree(DEKesmireShaderTree* tree);
  void BindMapFile(DEKesmireShaderNode* node, class DEMapInfo* record, bool loadTextures, bool bump);
  void ClassicValuesIntoSurface(MEMaterial* material, DEKesmireShaderNode* surface, DEKesmireShaderTree* tree,
                                bool existed, bool loadTextures);

  DEKesmireRiCalls* mRi;
  int (*mTextureLoadCallback)(void*, char*) = nullptr;
  TR_World* mWorld = nullptr;
  // Guards the world pointer's changes (on the rendering thread) against a
  // cancel from another thread, which writes into that world.
  std::mutex mWorldMutex;
  TR_HostFuncs mHostFuncs;
  void* mTargetPixMap = nullptr;
  RefreshProc mRefreshCallback = nullptr;
  RefreshProc mShadowStatusCallback = nullptr;
  BucketDrawProc mBucketDrawProc;
  CheckCancelProc mCheckCancelCallback = nullptr;
  MessageProc mErrorMessageCallback = nullptr;
  MessageProc mMessageCallback = nullptr;
  IlluminanceProc mIlluminanceCallback = nullptr;
  RayTraceProc mRayTraceCallback = nullptr;
  TextureLookupProc mTextureLookupCallback = nullptr;
  TextureDoneProc mTextureDoneCallback = nullptr;
  SDKTextureLoadProc mSDKTextureLoadCallback = nullptr;
  void* mRefreshCallbackData = nullptr;
  void* mBucketDrawData = nullptr;
  void* mIlluminanceData = nullptr;
  void* mRayTraceData = nullptr;
  DEKesmireOptions mBuiltInOptions;
  DEKesmireSettingsList fSettings;
  DEKesmireOptions mDefaultDraftOptions;
  DEKesmireOptions mDefaultProductionOptions;
  DEScene* mScene;
  DELight* mShadowLight = nullptr;
  int mShadowMapSize = 512;
  bool mShadowRenderMode = false;
  bool mIndirectLightPrepass = false;
  bool mSubsurfacePrepass = false;
  bool mBackgroundNodesPrepared = false;
  bool mLoadingPreset = false;
  DEActor3D* mBackgroundHolder = nullptr;
  DEActor3D* mAtmosphereHolder = nullptr;
  int64_t mBGPictureWidth = 200;
  int64_t mBGPictureHeight = 200;
  BString mBGPicturePath;
  int64_t mBGMovieWidth = 0;
  int64_t mBGMovieHeight = 0;
  BString mBGMovieName;
  float mSavedDiffuseColor[3] = {0, 0, 0};
  float mSavedHighlightColor[3] = {0, 0, 0};
  float mSavedBackgroundColor[3] = {0, 0, 0};
  DEKesmireShaderNode* mSavedColorSource = nullptr;
  bool mUpdatingBackgroundColor = false;
  BPath* mXMLOutputFolder = nullptr;
  BPath* mOutputFile = nullptr;
  float mMaxDisplacement = 0.0f;
};

// The front end that renders now; null between renders.
extern DEKesmireInterface* sKesmireInterface;
// The render was cancelled (set from the thread that cancels, read by the
// rendering one).
extern std::atomic<bool> CancledRender;
// A shadow map to be rendered exists and may be reused.
extern bool skipShadowRender;

// The frame rate of the current scene's movie; 0 without one.
float DravoKesmireGetCurrentMovieFPSProc();

// The default bucket-draw procedure: the current interface's shadow-status
// callback, or 0. It never draws.
int DravoKesmireDontDrawProc(void* data);

// "<scene>_<light>_<frame>.shm" in the temporary folder: the scene file's
// name without extension, the light's name keeping letters and digits only,
// the frame in four digits. Empty without a path or light.
void DECreateShadowMapFileName(const BPath* docPath, DELight* light, int frame, char* buffer);
// "<scene>.<suffix>" ("noname" without a path) in the temporary folder.
BString DECreateTempFileName(const BPath* docPath, const char* suffix);
void DECloseShadowMapFile(const char* path);
// A scene saved under a new name keeps its shadow maps: for every light that
// wants shadows and every frame 1 to the timeline's count, the map named for
// the old path is copied to the name for the new one (where it exists).
// 0, or -1 without a scene or timeline; a copy that fails is skipped.
int DECopyShadowMapCacheFiles(DEScene* scene, const BPath* oldScenePath, const BPath* newScenePath);
// "<base>_<n>" in the folder "DravoTDRenderCache" of the temporary folder
// (made 0700 when missing), n going 1, 2, 1, 2 ...
BString TDRenderCacheFileName(const char* base);
// The camera's internal name as a file name: ":", "/" and "\" become "_",
// and a name too long for the files made under it is cut to a start of
// it followed by a digest of the whole name.
BString DEKesmireCameraFileName(const char* internalName);
// The light's name keeping letters and digits only.
BString DEKesmireLightFileName(const char* name);
// Raises the interface's largest displacement to the value the material's
// tree feeds into its displacement input.
void autoDispForMtl(DEKesmireInterface* iface, MEMaterial* material);
// The same for every material of an actor, and of a figure's body parts
// and the figure itself (list-walk callbacks: the object, then the interface).
void autoDispBoundsActorMtls(void* actor, void* iface);
void autoDispBoundsFigureMtls(void* figure, void* iface);
// Internal inconsistencies the front end met while adding objects.
long DEKesmireInconsistencyCount();
// Makes the mip-mapped cache file of every image the tree reads.
void DEResolveTreeTextures(DEScene* scene, class DEKesmireShaderTree* tree, float gamma);
// Adds the background tree's feeding nodes ("BG Color", "Black", "BG
// Picture", "BG Movie") that are missing; a new "BG Color" feeds "Color".
void DEEnsureBGShaderTreeNodes(class DEKesmireShaderTree* tree, DEKesmireShaderNode* background,
                               DEKesmireInterface* interface);

// The current scene's background picture and movie as the background tree
// shows them (the tree's root and its material).
void DEUpdateSceneBackgroundFromTree(DEKesmireShaderNode* root, MEMaterial* material);

// Applies the scene's channels and poses every actor at the current frame.
void DEKesmirePoseScene(DEScene* scene);
