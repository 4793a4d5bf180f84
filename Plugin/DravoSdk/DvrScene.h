#pragma once

#include <vector>

#include <cstdint>
#include <cstdio>

#include "BString.h"
#include "DvrActorKinds.h"
#include "DvrPath.h"

class DEActor3D;
class DEMapInfo;
class DEScene;
class DvrGeometryEnumerator;
class DvrMaterial;
class DvrFigure;
class DvrSceneEnumerator;
class DvrUniverse;
class DEDynamicsMouseTask;
class DEMouseTaskHelper;
class MEScene;

// The scene SDK's handle on one scene of the scene engine. A scene made for
// a universe has no engine scene until OpenFile or OpenDefaultScene makes
// one (each call makes a new one) and deletes it when it goes; a scene made
// around an existing engine scene never deletes it. Before each operation
// (unless marked otherwise) the scene makes its universe the active one and
// its engine scene the current scene.
class DvrScene {
 public:
  // Map kinds of ImageMapFile: 0, 2 and 3 texture maps, 1 bump maps.
  enum E_MAPTYPE { kTextureMap = 0, kBumpMap = 1, kReflectionMap = 2, kTransparencyMap = 3 };

  // Asked for a file the scene names but the search cannot find: 0 with
  // found set means "use this file"; clearing keepAsking stops the asking.
  typedef long (*LocateMissingFileProc)(const char* name, DvrPath& found, bool& keepAsking);

  static DvrScene* Create(DvrUniverse* universe);
  // A wrapper of an existing engine scene; it takes its inventory at once.
  static DvrScene* Create(DEScene* scene);
  static void Dispose(DvrScene* scene);

  virtual ~DvrScene();

  long Activate();
  long Deactivate();

  // --- files ----------------------------------------------------------------------
  // A new engine scene with the default figure: 0, -1 without a universe,
  // else the scene engine's result.
  virtual long OpenDefaultScene();
  // Reads a scene file into a new engine scene: 0, -1 without a universe,
  // else the scene engine's non-zero read result (the new scene stays). The
  // stream is not used. With resetLights the basic environment's lights are
  // removed before the file is read.
  virtual long OpenFile(const char* path, FILE* stream, bool resetLights);
  // Why the last OpenFile of any scene failed ("it is empty", "it is not a
  // scene text file ..."); empty after one that succeeded.
  static BString LastOpenProblem();
  // Reads a figure library file into the scene (without activation) at
  // frame 0, then returns to the scene's frame: 0, 1 when the file does not
  // read, -1 without a scene.
  long ReadFigureFile(const char* path);
  // Saves the scene (without activation) with the extension dvz when
  // compressed, else dv3, the dynamics caches and morph data beside it: 0,
  // -1 without a scene, -2 when the file cannot be written (an existing
  // file then stays as it was).
  long SaveSceneFile(const char* path, bool compressed);
  static void SetLocateMissingFileProc(LocateMissingFileProc proc);
  // -1 without a callback, else the callback's result.
  static long CallLocateMissingFileProc(const char* name, DvrPath& found);

  // --- frames and modes -----------------------------------------------------------
  virtual long FramesPerSecond();
  virtual long NumFrames();
  virtual long SetNumFrames(long frames);
  // Moves the scene to a frame (clamped to the timeline) under the frame
  // lock and poses it there. Always 0.
  virtual long SetFrame(float frame);
  virtual float CurrentFrame();
  virtual long SetBoxMode(bool on);
  virtual bool BoxMode();
  virtual long SetFastTracking(bool on);
  virtual bool FastTracking();
  virtual long SetTrackingOn(bool on);
  virtual bool TrackingOn();
  // Switches quaternion interpolation of rotations (without activation).
  long SetQuaternionInterpolation(bool on);
  // Recomputes the transforms of what changed: 0, -1 without a scene.
  virtual long ReapplyParmsAsNecessary();
  // The timeline's sound file (without activation); null without one.
  const char* SoundFileName();
  // The renderer of the scene's render options when it lies in 0 to 4,
  // else 5 (also without a scene or render options). Without activation.
  int RenderEngine() const;
  // The scene's current camera (empty names and no camera without one).
  DvrCamera CurrentCamera();
  MEScene* MEScenePtr() const;
  long RenderFrame(char*) { return 0; }

  // --- enumeration ------------------------------------------------------------------
  // Walks the scene's figures, actors and channels: the first non-zero
  // callback result, 0 after a complete walk, -1 when the walk cannot
  // start. The objects handed to the enumerator live for one call only.
  virtual long EnumerateScene(DvrSceneEnumerator* enumerator);
  // Hands the posed geometry of every visible object to the enumerator,
  // whose flags become the given ones: the result of the geometry
  // computation, 0 when it was skipped (flag 0x100) or there is no scene.
  virtual long EnumerateGeometries(DvrGeometryEnumerator* enumerator, long flags, long option);

  // --- inventory ----------------------------------------------------------------------
  long DoInventory();
  void InventoryItem(DEActor3D* actor);
  long UpdateD4MaterialsFromD5Trees();
  long NumFigures() const { return mNumFigures; }
  long NumBodyParts() const { return mNumBodyParts; }
  long NumProps() const { return mNumProps; }
  long NumHairProps() const { return mNumHairProps; }
  long NumCameras() const { return mNumCameras; }
  long NumLights() const { return mNumLights; }
  long NumTextures() const { return mNumTextures; }
  long NumBumps() const { return mNumBumps; }
  long NumPolygons() const { return mNumPolygons; }

  // --- textures -----------------------------------------------------------------------
  // The file of map index: 1 gives "NO_MAP" and 1; -1 for an index outside
  // 2 to count + 2; -3 when the index has no record; 0.
  virtual long TextureMapFile(int index, DvrPath& path);
  virtual long BumpMapFile(int index, DvrPath& path);
  virtual long ImageMapFile(E_MAPTYPE type, long index, DvrPath& path);
  virtual long SetTextureResolution(int resolution);
  virtual long ClearTextures();
  // Asks for the textures of a material: 0, -1 without a texture handler.
  virtual long LoadTextures(DvrMaterial* material);
  // Chooses the texture GetTextureRGBData reads and gives its size.
  virtual long SetCurrentTextureFile(int index, int& width, int& height);
  virtual long GetCurrentTextureName(char* name);
  // Copies a rectangle of the current texture as packed red, green, blue
  // bytes, row after row: 0, -1 without a texture or for a rectangle that
  // does not lie inside it.
  virtual long GetTextureRGBData(int x, int y, int width, int height, unsigned char* rgb);

  // --- lookups and channels -------------------------------------------------------
  virtual long GetActorByInternalName(char* figureName, char* actorName, DvrActor** actor);
  DEActor3D* FindActorByInternalName(char* figureName, char* actorName);
  // The same search, answered by the hierarchy cache's object of the actor
  // (owned by the scene); null when nothing matches or the cache holds no
  // object for it. Names count up to 127 characters.
  DvrActor* QueryActorByInternalName(char const* figureName, char const* actorName);
  virtual long GetParmByInternalName(DvrActor* actor, char* name, DvrParm** parm);
  // Marks a channel's actor for re-evaluation at the next frame change; the
  // argument is the engine channel as a handle.
  virtual long SetParmDirty(long parm);

  // --- hierarchy cache ---------------------------------------------------------------
  // Rebuilds the cache of wrapper objects: one figure object per figure with
  // the objects of its actors, one object per actor outside figures, their
  // channel and material wrappers, and the parent and child links. Turns on
  // query mode (every actor wrapper built later wraps its channels too).
  void QuerySceneHierarchy();
  const std::vector<DvrFigure*>& CachedFigures() const { return mFigures; }
  const std::vector<DvrActor*>& CachedActors() const { return mActors; }
  // The scene selects the wrapper's actor (none for null).
  void SetCurrentActor(DvrActor* actor);

  // --- mouse tracking: dragging an actor with dynamics ----------------------------
  // Replaces the mouse task with a new dynamics task converting screen points
  // through taskHelper (not owned).
  void SetTrackingTaskDynamics(DEMouseTaskHelper* taskHelper);
  // Without a task these do nothing. The points are the current mouse point,
  // the previous one and the one where tracking began.
  void BeginTracking(int const& x, int const& y);
  void KeepTracking(int const& x1, int const& y1, int const& x2, int const& y2, int const& x3, int const& y3);
  void EndTracking(int const& x1, int const& y1, int const& x2, int const& y2, int const& x3, int const& y3);
  bool MouseTaskActive() const { return mMouseTask != nullptr; }
  void ClearMouseTask();

  // --- other ------------------------------------------------------------------------
  // A cone force field in the scene (without activation).
  void CreateForceField(const char* internalName, const char* name);

  DEScene* Scene() const { return mScene; }
  DvrUniverse* Universe() const { return mUniverse; }
  static LocateMissingFileProc LocateProc() { return mLocateMissingFileProc; }

 protected:
  explicit DvrScene(DvrUniverse* universe);
  explicit DvrScene(DEScene* scene);

 private:
  DvrScene(const DvrScene&) = delete;
  DvrScene& operator=(const DvrScene&) = delete;

  // Makes the universe active (when started) and the engine scene current.
  void ActivateScene();
  // Makes a new engine scene and points the universe's globals at it.
  void MakeEngineScene();
  void DeleteEngineScene();
  // The file of a texture or bump map entry (see TextureMapFile).
  long MapFile(int index, DvrPath& path, int64_t count, bool bump);
  DEActor3D* LookupActor(const char* figureName, const char* actorName, long* result);

  // Releases the hierarchy cache, each object once.
  void ReleaseHierarchy();
  // The universe goes before this scene: the engine scene and everything
  // built on it go now, and the scene is left without a universe.
  void ForgetUniverse();
  friend class DvrUniverse;

  DvrUniverse* mUniverse;
  std::vector<DvrFigure*> mFigures;
  std::vector<DvrActor*> mActors;
  DEDynamicsMouseTask* mMouseTask;
  int64_t mNumFigures;
  int64_t mNumBodyParts;
  int64_t mNumProps;
  int64_t mNumHairProps;
  int64_t mNumCameras;
  int64_t mNumLights;
  int64_t mNumTextures;
  int64_t mNumBumps;
  int64_t mNumPolygons;
  DEScene* mScene;
  int32_t mOwnsScene;
  DEMapInfo* mCurrentTexture;

  static LocateMissingFileProc mLocateMissingFileProc;
};

// Scene files are read with the "C" number format. While one of these lives,
// the calling thread (and only it) uses the "C" locale; the thread's own
// locale comes back when it goes.
class DvrSceneLocale {
 public:
  DvrSceneLocale();
  ~DvrSceneLocale();
  DvrSceneLocale(const DvrSceneLocale&) = delete;
  DvrSceneLocale& operator=(const DvrSceneLocale&) = delete;

 private:
  void* fSaved;
  void* fLocale;
};
