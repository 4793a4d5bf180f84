#pragma once

#include <cstdint>

#include "BArray.h"
#include "BMutex.h"
#include "MEBBox.h"
#include "MEMaterial.h"

class BThread;
class MECamera;
class MELight;
class MEObject;
class MEObject2D;
class MESceneDelegate;
class MESceneDrawEngine;

// The mesh engine's scene: drawable objects, cameras, lights and 2D objects
// (all owned), the materials known to the scene (not owned), two display
// materials that carry the scene-wide display mode, the host's callbacks and
// a thread lock-out. One scene is current for the whole process; materials,
// objects and geometry reach it through CurrentScene().
//
// Lists are not locked: the host must not change them while another thread
// draws.
class MEScene {
 public:
  // Scene flag bits.
  enum : uint64_t {
    kChanged = 0x1,
    kPickCullsBackfaces = 0x10,     // with kPickKeepsBackfaces clear
    kDrawBaseGeoms = 0x80,
    kDrawLevelGeoms = 0x100,
    kDropShadows = 0x200,
    kShadersOff = 0x800,
    kNeedsShadowRedraw = 0x1000,
    kPickKeepsBackfaces = 0x2000,
    kInitialFlags = 0x190
  };

  typedef long (*PrepareProc)(MEScene* scene, void* userData);
  typedef void (*EndProc)(MEScene* scene, void* userData);

  // Makes the new scene current.
  MEScene();
  // Deletes the scene's objects, lights, 2D objects and cameras; no longer
  // current when it was.
  virtual ~MEScene();
  MEScene(const MEScene&) = delete;
  MEScene& operator=(const MEScene&) = delete;

  static MEScene* CurrentScene();
  static void SetCurrentScene(MEScene* scene);

  // Lists. The adders give -1 for null, else append and give 0; the
  // removers give -1 for null or an absent entry, else remove its first
  // occurrence (deleting nothing) and give 0.
  int AddObject(const MEObject* object);
  int RemoveObject(const MEObject* object);
  int AddLight(const MELight* light);
  int RemoveLight(const MELight* light);
  int AddObject2D(const MEObject2D* object);
  int RemoveObject2D(const MEObject2D* object);
  int AddCamera(const MECamera* camera);
  int AddMaterial(MEMaterial* material);
  void RemoveMaterial(MEMaterial* material);
  // First material with exactly this internal name; with create, a new one
  // of that name when none exists. Null for a null or empty name.
  MEMaterial* FindMaterial(const char* name, bool create);

  void ClearObjects();
  void ClearLights();
  void ClearObject2Ds();
  // Empties the material list; the materials stay.
  void ClearMaterials();
  // Objects, lights, 2D objects and materials; cameras stay.
  void ClearScene();

  long NumObjects() const { return fObjects.fCount; }
  MEObject* Object(long i) const { return i >= 0 && i < fObjects.fCount ? fObjects.fItems[i] : nullptr; }
  long NumCameras() const { return fCameras.fCount; }
  MECamera* Camera(long i) const { return i >= 0 && i < fCameras.fCount ? fCameras.fItems[i] : nullptr; }
  long NumMaterials() const { return fMaterials.fCount; }
  MEMaterial* Material(long i) const {
    return i >= 0 && i < fMaterials.fCount ? fMaterials.fItems[i] : nullptr;
  }
  long NumLights() const { return fLights.fCount; }
  MELight* Light(long i) const { return i >= 0 && i < fLights.fCount ? fLights.fItems[i] : nullptr; }
  long NumObject2Ds() const { return fObjects2D.fCount; }

  // Reads an OBJ file into a new geometry (creasing enabled as asked) and
  // adds it to the scene as a new object that owns it. 0.
  int AddWavefront(const char* path, bool creasing);
  // Appends the "Perspective Camera".
  void InitDefaultCameras();

  // Selection and lookup.
  void SetCurrentObject(MEObject* object) { fCurrentObject = object; }
  MEObject* CurrentObject() const { return fCurrentObject; }
  void SetMouseoverObject(MEObject* object) { fMouseoverObject = object; }
  MEObject* ObjectByInternalName(const char* name) const;
  // Null, or no object of that name, leaves no current object.
  void SetCurrentObjectByInternalName(const char* name);
  void SetEditGroupObject(const char* name);

  // Drawing.
  // Whether the prepare procedure (when set) answered non-zero.
  bool PrepareForDrawing();
  void Draw(float (*matrix)[4]);
  void ComputeBackfacing(float (*matrix)[4]);
  void PickPolygonsAndMore(float (*matrix)[4]);
  void SetPickMode(bool on);
  bool WantShader() const;
  bool DrawDropShadows() const { return (fFlags & kDropShadows) != 0; }
  // true sets kNeedsShadowRedraw and marks every light's shadow dirty;
  // false clears kNeedsShadowRedraw.
  void SetNeedsShadowRedraw(bool on);
  void ResetDisplayLists();

  // Display modes of the default material; every object is marked changed.
  void SetSilhouetteMode();
  void SetOutlineMode();
  void SetWireMode();
  void SetHidLineMode();
  void SetLitWireMode();
  void SetFlatMode();
  void SetFlatLinedMode();
  void SetSmoothMode();
  void SetSmoothLinedMode();
  void SetSmoothOutlinedMode();
  void SetSmoothTexturedMode();
  void SetTexturedLinedMode();
  void SetToonShadedMode();
  void SetDepthMode();
  void SetNormalsMode();
  void SetToonShadedOutlinedMode();

  void WeldAll();
  // Binds every named material slot of the objects' geometries to the
  // scene material of that name, creating missing ones.
  void AttachAllMaterials();
  // Places the camera at index in front of the visible objects.
  void AutoScaleCamera(int index);
  void Idle() {}

  // null lifts the restriction.
  void SetOnlyThread(BThread* thread);
  // True when another thread than the only thread calls.
  bool ThreadLockedOut() const;

  BArray<MEObject*> fObjects;      // owned
  BArray<MECamera*> fCameras;      // owned
  BArray<MEMaterial*> fMaterials;  // not owned
  BArray<MELight*> fLights;        // owned
  BArray<MEObject2D*> fObjects2D;  // owned
  MESceneDrawEngine* fDrawEngine;  // not owned, may be null
  MEMaterial fDefaultMaterial;
  MEMaterial fWireMaterial;
  MEMaterialColor4 fForegroundColor;
  MEMaterialColor4 fLineColor;
  MEMaterialColor4 fShadowColor;
  MEBBox fSceneBounds;
  MEObject* fGroundObject;
  uint64_t fFlags;
  int64_t fReserved[4];
  int64_t fCurrentCameraIndex;
  int64_t fReserved2;
  void* fUserData;
  void* fReservedPtr;
  PrepareProc fPrepareProc;
  EndProc fEndProc;
  MEObject* fEditGroupObject;
  MEObject* fCurrentObject;
  MEObject* fMouseoverObject;
  // When set, every other object answers false to Visible().
  MEObject* fSoloObject;
  float fDepthCueNear;
  float fDepthCueFar;
  int32_t fToonTones;
  bool fEditGroupPass;
  bool fShowFrameAspect;
  float fFrameAspect;
  bool fDisplaySwitches[2];
  MESceneDelegate* fDelegate;  // not owned, may be null
  float fPreviewParameter;
  BMutex fLock;  // recursive; guards fOnlyThread
  BThread* fOnlyThread;

 private:
  // Sets kChanged and kNeedsShadowRedraw; with lights also marks every
  // light's hardware shadow dirty.
  void MarkChanged(bool lights);
  void MarkLightShadowsDirty();
  void ObjectsChanged();
  MEObject* FindObject(const char* name) const;

  static MEScene* mCurrentScene;
};
