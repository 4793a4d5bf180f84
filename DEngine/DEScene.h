#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "BArray.h"
#include "DESceneDrawState.h"
#include "BArrayString.h"
#include "BCStringHelpers.h"
#include "BCriticalSection.h"
#include "BMap.h"
#include "BPath.h"
#include "BVertex.h"
#include "DECameraPort.h"
#include "DENameTags.h"
#include "DESceneObject.h"
#include "GEOM_Measure.h"

class BFile;
class BPixMap;
class DEAnimationLayer;
class DEFittingModeData;
class DEAnimationLayerManager;
class DEAnimSet;
class DEBulletSimulationManager;
class DEClothSimulatorManager;
class DECurveProp;
class DEWeightPaintModeData;
class DEMorphCreationModeData;
class DECollide;
class DEDynamicParentsManager;
class DEFittingSimulationManager;
class DEHairGrowthGroup;
class DEBVHData;
class DEIForceField;
class DEForceFieldManager;
class CustomDialPaletteData;
class GraphPaletteData;
struct GraphPaletteIdAndData;
class DEIllustrationSettings;
class DEKesmireInterface;
class DEMeasuringModeData;
class DEMovie;
class DEValueOperation;
class DEParser;
class DERenderOptions;
class DESceneDelegateForMEngine;
class DEVertexGroup;
class MEObject;
class MEScene;
class DvrGeometryEnumerator;
struct RGBColor;
class DESceneRef;
class DEIkChainsRootRef;
class DEKesmireInput;
class DEKesmireShaderNode;
class DEKesmireShaderTree;
class DEWeightMap;
class MEMaterial;
class MEMaterialLayer;

// One entry of the scene's key categories.
struct keyCategory {
  keyCategory() : id(0), name("Category"), red(0), green(180), blue(255) {}
  int id;
  BString name;
  int red;
  int green;
  int blue;
};

// The scene document: one loaded scene with its figures, actors, lights,
// movie, animation sets, categories, managers and the mesh-engine scene that
// mirrors it. The process has one current scene, msCurrentScene.
// Identifiers of a host's views and of its ways to invalidate them.
using VIEWID = int32_t;
using INVAL_ACTION = int32_t;

class DEScene : public DESceneObject {
 public:
  typedef DEMovie* (*MovieFactory)(DEScene*);
  typedef DESceneObject* (*ObjectFactoryFunc)(ID id, DEScene* scene, DESceneObjectHandler* handler);

  // Change flags (one 64-bit word).
  enum : uint64_t {
    kKeysChanged = 0x1,
    kParmChanged = 0x2,
    kActorDeleted = 0x4,
    kFiguresChanged = 0x8,
    kWantsFPS = 0x10,
    kParmDeleted = 0x20,
    kActorAdded = 0x40,
    kParmListChanged = 0x80,
    kNameChanged = 0x100,
    kComputingScreenVerts = 0x200,
    kMotionBlurCapture = 0x400,
    // Drawing shows screen-space positions as colours: helper geometry
    // (measurements, curve props, zone and handle props) stays out.
    kScreenSpaceDisplay = 0x800,
    kAnimSetsChanged = 0x1000,
    kSetupMode = 0x2000,
    kWritingThroughLayers = 0x8000,
    kWorldNormalsDirty = 0x10000,
    kLightDirectionChanged = 0x20000,
    kParmHiddenChanged = 0x40000,
    kFigureDisplayChanged = 0x80000,
    kFailedSubdiv = 0x200000,
    kBBoxOutOfDate = 0x400000,
    kHierarchyChanged = 0x1000000,
    // What SetClean clears.
    kContentBits = 0x1 | 0x2 | 0x4 | 0x8 | 0x20 | 0x40 | 0x80 | 0x100 | 0x1000 | 0x40000 | 0x1000000
  };

  // Display styles of actors, figures and the scene ("USEPARENT" resolves
  // to the figure's or the scene's before drawing; 11 to 13 are the
  // scene's own false-colour styles).
  enum DE_DISPLAY_STYLE {
    kStyleWireframe = 1,
    kStyleEdgesOnly = 2,
    kStyleSilhouette = 3,
    kStyleHiddenLine = 4,
    kStyleShaded = 5,
    kStyleShadedOutline = 6,
    kStyleSketchShaded = 7,
    kStyleFlatShaded = 8,
    kStyleUseParent = 9,
    kStyleTextureShaded = 10,
    kStyleNormalColors = 11,
    kStyleScene12 = 12,
    kStyleTextureCoordColors = 13,
    kStyleSmoothLined = 14,
    kStyleFlatLined = 15,
    kStyleCartoonNoLine = 16,
    kStyleTextureLined = 17
  };

  // Standard camera slots.
  enum { kCamFront, kCamTop, kCamMain, kCamAux, kCamRight, kCamLeft, kCamDolly, kCamPosing, kCamFace,
         kCamRightHand, kCamLeftHand, kNumStandardCams };

  DEScene(BPixMap* target, MovieFactory movieFactory, DESceneObjectHandler* handler);
  ~DEScene() override;

  // A new movie for the scene.
  static DEMovie* NewMovie(DEScene* scene);
  // Deletes everything the scene owns that describes content; the scene is
  // then only fit for destruction.
  void Clear();

  long NotifyHandler(long event, float (*matrix)[4]) override;

  // --- object factory --------------------------------------------------------
  static DESceneObject* CreateObject(ID id, DEScene* scene, DESceneObjectHandler* handler);
  static DESceneObject* CreateObject(int id, DEScene* scene, DESceneObjectHandler* handler) {
    return CreateObject(static_cast<ID>(id), scene, handler);
  }
  virtual int SetupBasic3DEnviron(char* path);
  virtual int SetupDefaultFigure(short index, const BPath* path);
  // Reads a scene or library file into this scene; 0 on success.
  int ReadScript(const char* path, unsigned char, const BPath* sourcePath, unsigned char warn, unsigned char,
                 unsigned char);
  // Reads a material collection for actor: path gets ".mk6" unless it ends
  // in ".mk6" or ".mkz" (either case), on a copy; the caller's text stays.
  // 0 when read; -1 for a path too long, the reader's result otherwise.
  int ReadMaterialCollection(char* path, const char* name, class DEActor3D* actor);
  // Writing collections is not offered: nothing happens; 0.
  int WriteMaterialCollection(char* path, const char* name, const char* name2, unsigned int flags,
                              class DEActor3D* actor);
  virtual void DoPythonStartupScript() {}
  // Registers the top-level keywords of a scene document with parser.
  virtual void InitParser(DEParser* parser);
  // Channel renames of the read in progress; a later rename of the same old
  // name replaces the new name.
  void AddParsedParmRename(DEActor3D* actor, const char* oldName, const char* newName);
  void ClearParsedParmRenames();
  bool LookupParsedParmRename(DEActor3D* actor, const char* oldName, BString& newName) const;

  // --- change flags -------------------------------------------------------------
  uint64_t ChangeFlags() const { return fChangeFlags; }
  void SetChangeFlag(uint64_t bits) { fChangeFlags |= bits; }
  void ClearChangeFlag(uint64_t bits) { fChangeFlags &= ~bits; }
  void KeysChanged() { SetChangeFlag(kKeysChanged); }
  void ParmChanged() { SetChangeFlag(kParmChanged); }
  void AnimSetsChanged() { SetChangeFlag(kAnimSetsChanged); }
  void HierarchyChanged() { SetChangeFlag(kHierarchyChanged); }
  // While either pass of a custom render draws the scene, or while the
  // screen-space display is on, helper props leave their display lists
  // alone.
  bool SuppressesHelperDisplay() const;
  // Helper props skip their display update while a custom render runs or
  // while the scene (when given) suppresses them.
  static bool HelperDisplayOff(const DEScene* scene);
  bool CheckParmChanged() const { return (fChangeFlags & kParmChanged) != 0; }
  bool CheckAnimSetsChanged() const { return (fChangeFlags & kAnimSetsChanged) != 0; }
  bool CheckActorDeleted() const { return (fChangeFlags & kActorDeleted) != 0; }
  bool CheckHierarchyChanged() const { return (fChangeFlags & kHierarchyChanged) != 0; }
  // Lets every actor check its keys first.
  bool CheckKeysChanged();
  void SetClean();
  void MarkActorsClean();
  void ActorDeleted();
  void ActorAdded() { SetChangeFlag(kActorAdded); }
  void SetEditGroupActor(DEActor3D* actor);
  DEActor3D* EditGroupActor() const { return fEditGroupActor; }
  // Gives the figures that group editing switched to per-actor bending
  // their skinning back.
  void RestoreFigureTypes();
  // Switches the actor's figure from linear-blend (1) or subdivided (3)
  // skinning to per-actor bending until RestoreFigureTypes.
  void TempSetDravoFigureType(DEActor3D* actor);
  // Edits the polygon or vertex groups of actor: 0 with a current group, 1
  // without one (or already editing it), -1 for an actor without geometry,
  // a camera or a light.
  int StartGroupPickMode(DEActor3D* actor, bool polygonGroups);
  uint64_t fGroupBitMask = 0;
  uint64_t fGroupBitIndex = 0;

  // --- creating props and deformers ---------------------------------------------
  // A prop of the mesh parented to the universe, added at the front; nothing
  // selected.
  DEActor3D* CreatePropFromGeom(GEOM* geom, const char* name);
  // A prop of a copy of an imported mesh (deleted elements dropped) with
  // copies of the importer's materials and their maps registered; selected.
  // Null for a null mesh. The caller keeps the mesh it passed.
  DEActor3D* CreatePropFromImportedGeom(GEOM* geom, const char* name);
  // A prop of an OBJ file named after the file, selected; null when the
  // file cannot be read.
  DEActor3D* CreatePropFromObjFile(const char* path, int (*progress)(float));
  // A prop of the current polygon group of the group-editing actor, as
  // deformed and placed in the world; null without one.
  DEActor3D* CreatePropFromCurrentGroup(const char* name);
  // A 3D text prop; null for empty text or when no glyphs can be made.
  DEActor3D* AddTextProp(const BString& text, void* face);
  // A grouping object named "<name> 1" at the end of the actors, built from
  // the geometry file given (else the standard one); selected. Null when
  // it cannot be made.
  DEActor3D* AddGroupingObject(const char* name, BString* geometryPath);
  // A magnet (with its base prop) or wave deformer on target, with a sphere
  // zone when zoneKind asks for one; selected.
  void AddDeformer(DEActor3D* target, char* name, ID deformerKind, ID zoneKind);
  // A walk path ("Path_1"): a curve prop with the default curve and its
  // channels under the universe, selected; null when none can be made.
  DECurveProp* CreateWalkPath();
  // The material preview's helper zones (inner, outer and null spheres,
  // inner and outer capsules), each made once, hidden and never written.
  void AddSphereZoneActors();
  // A value channel on the figure's root that, set to 1, reproduces the
  // current mix of every non-zero morph.
  void CreateFullBodyMorphTarget(DEFigure* figure, char* name);
  // Deformer props, their bases and zones: 0 shown, 1 hidden, 2 shown only
  // for the current actor (true when that changed something).
  bool ChangeDeformerDisplays(int style);
  static bool smSkipObjectsForAddedDeleted;

 private:
  void EndGroupEditing();

 public:
  virtual bool WantsDrawFPS() {
    SetChangeFlag(kWantsFPS);
    return true;
  }

  // --- transforms -------------------------------------------------------------------
  // Marks every actor changed (figures whose display is on, scene actors,
  // lights).
  void MarkChanged();
  void ApplySceneParmsFromActor(DEActor3D* actor);
  void ApplySceneParmsFromFigure(DEFigure* figure);
  void RecomputeSceneTransforms();
  // The transform pass: marked actors recompute their matrices from the
  // universe actor down, then point-at, constraints, IK chains (twice when
  // value operations read IK-driven rotations) and dynamic parents.
  void ComputeSceneTransforms();
  void MarkAllDependenciesDirty(unsigned char dirty);
  void MarkAllInterpsDirty();
  void AddOriginChangedActor(DEActor3D* actor);
  void RemoveFromChangedOriginList(DEActor3D* actor);
  void ProcessChangedOrigins();
  void MarkAllActorsIncludedInSelection(unsigned char include);
  void MarkAllFiguresIncludedInSelection(unsigned char include);
  void MarkAllParmsIncludedInSelection(unsigned char include);
  void SetUseLimits(int on);
  bool UseLimits() const { return fUseLimits; }
  virtual void GetCurScreenPos(long* x, long* y) {
    if (x) *x = fScreenX;
    if (y) *y = fScreenY;
  }
  void ResampleKeys(int scope, int method, int interval, int startFrame, int endFrame);
  void SetFigureParentActorByName(const char* parentName, const char* actorName);
  void DoForEachActor(void (*fn)(DEActor3D*, void*), void* data);
  // Value operations whose source is an IK-driven or conformed rotation and
  // that ran while fIKReResolve was clear; emptied by every transform pass.
  BArray<DEValueOperation*> fPendingValueOps;
  bool fIKReResolve = false;
  // Rotation channels store their applied angles in their actor while set.
  bool fRecordRotations = true;

  // --- animation sets -------------------------------------------------------------
  int CreateAnimSet(const char* name);
  int GetAnimSetIndexByName(const char* name);
  DEAnimSet* CurAnimSet();
  int CurAnimSetIndex() const { return fCurAnimSet; }
  long NumAnimSets() const { return fAnimSets.GetCount(); }
  DEAnimSet* AnimSetAt(long index) const {
    return index >= 0 && index < fAnimSets.GetCount() ? fAnimSets[index] : nullptr;
  }
  void SetCurAnimSetByIndex(int index);
  bool SetCurAnimSetByName(const char* name);
  int DeleteAnimSet(int index);
  int WriteAnimSets(BFile* file);

  // --- writing ------------------------------------------------------------------
  // The whole document; the file is closed here. False when a write or the
  // close failed.
  virtual bool DoSaveV2(BFile* file, bool leaveOutLayers);
  // The shortened document: geometry, actors, figures and the doc block.
  virtual bool DoSaveFiguresAndActors(BFile* file, bool leaveOutLayers);
  // The "doc" block; 0, or -1 when the startup-script line failed.
  virtual int WriteDocBlock(BFile* file);
  // Optional blocks a host application's scene writes; none here (0).
  virtual int WriteAddonBlock(BFile* file);
  virtual int WriteCustomDialPaletteBlock(BFile* file, void* actors);
  virtual int WriteGraphPaletteBlock(BFile* file, void* actors);
  virtual int WriteFaceRoomBlock(BFile* file);

  // --- key categories ---------------------------------------------------------
  bool AddCategory(BString name, int red, int green, int blue, int id);
  void DeleteCategory(int index);
  void RenameCategory(int index, BString name);
  void RecolorCategory(int index, int red, int green, int blue);
  BString GetCategoryName(int id);
  bool GetCategoryColorByCategId(int* red, int* green, int* blue, int id);
  bool GetCategoryColor(int* red, int* green, int* blue, int index);
  long NumCategories() const { return fCategories.GetCount(); }
  const keyCategory& CategoryAt(long index) const { return fCategories[index]; }

  // --- view and document state --------------------------------------------------
  virtual void SetViewFrame(long left, long top, long right, long bottom);
  void SetForcedPBResolution(bool on, int first, int second);
  virtual void GetViewFrame(BRect* rect);
  virtual void GetViewFrame(long* left, long* top, long* bottom, long* right);
  float Aspect() const { return fAspect; }
  virtual int GetAniRangeToSave(long* first, long* last);
  void SetAniRangeToSave(long first, long last) {
    fAniRangeFirst = first;
    fAniRangeLast = last;
  }
  virtual void PrepareView(int) {}
  long GetTotalActors();
  long CountNumbParms();
  void AllCamsOff();
  void NegateActorParm(const char* actorInternalName, const char* parmName, int code);
  void ForceGroundPlanePosition(DEActor3D* actor);
  bool IsFigurePart(DEActor3D* actor);
  static bool notBodyPart(const char* name);
  void FreeCollide();
  // Builds the fast (tracking meshes) or the normal collision database once:
  // the scene's props that are on, shown and switched to collide, and every
  // figure; it becomes the current database.
  void CreateCollisionDatabase(bool fast);
  // One collision step of a drag of the current actor (not the camera),
  // when the collision switch is on: on the fast database while tracking
  // fast, else on the normal one. 0.
  long RunCollisionDetection();
  virtual void SetScreenPos(long x, long y) {
    fScreenX = x;
    fScreenY = y;
  }

  // --- lookups, naming, selection ---------------------------------------------
  DEActor3D* GetActorByName(const char* name);
  DEActor3D* GetActorByInternalName(const char* name);
  DEActor3D* GetActorByExtactInternalName(const char* name);
  // The actor of exactly that internal name, else one whose name differs
  // only in its figure number (GetActorByInternalName): two figures of one
  // kind have parts named alike but for that number, and the looser lookup
  // alone may take the other figure's part (the current figure's first).
  DEActor3D* GetActorByInternalNameExactFirst(const char* name);
  DEActor3D* GetNonFigureActorByInternalName(const char* name);
  DEFigure* GetFigureByName(const char* name);
  DEFigure* GetFigureByInternalName(const char* name);
  bool ActorIsInScene(DEActor3D* actor);
  // Whether the figure is one of the scene's figures (false for null).
  bool FigureIsInScene(DEFigure* figure);
  static void ForceUniqueActorName(DEActor3D* actor, bool warn);
  // How many times, so far in this process, the unique-name pass has held an
  // actor up against another: the work renaming costs.
  static unsigned long long UniqueNameComparisons();
  static void ForceUniqueFigureName(DEFigure* figure, bool warn);
  static void FixDuplicateNames();
  static void MakeUniqueActorName(BString& name, BString& internalName);
  static void BuildFigureName(char* buffer, int n);
  virtual int NewFigure();
  void SelectFigure(DEFigure* figure, bool selectActor);
  static void SetCurrentFigure(DEFigure* figure);
  static void SetCurrentActor(DEActor3D* actor);
  static DEActor3D* CurrentActor();
  DEActor3D* ItsCurrentActor() const { return fCurrentActor; }
  DEFigure* CurrentFigure() const { return fCurrentFigure; }
  virtual void SelectActor(DEActor3D* actor, bool, bool pushOnStack);
  virtual void SelectNextActor(int delta) { SelectActorAtStackPosition(fSelectedStackPosition + delta); }
  virtual void SelectActorAtStackPosition(long position);
  virtual long SelectedActorStackCount() { return fSelectedActorStack.GetCount(); }
  virtual long SelectedActorStackPosition() { return fSelectedStackPosition; }
  virtual DEActor3D* SelectedActorStackGetActorAtPosition(long position);
  virtual void RemoveFromSelectedActorStack(DEActor3D* actor);
  void ResetCamsForCurFigure();
  virtual void ResetActorMenu() {}
  virtual void ResetFigureMenu() {}
  virtual void AddActorToMenu(const char*, DEActor3D*) {}
  BDynamicArray<DEActor3D*>* CreateActorList();
  BDynamicArray<DEActor3D*>* CreateAllActorList();
  virtual void AddActorToFront(DEActor3D* actor, bool, bool toFigure);
  virtual void AddActorToEnd(DEActor3D* actor, bool, bool toFigure);
  virtual void AddLightActor(DEActor3D* actor, bool);

  // --- lights ---------------------------------------------------------------------
  void AddLight(DELight* light);
  // Removes the first occurrence from the light list (the light is not
  // deleted).
  void RemoveLight(DELight* light);
  long NumLights() const;
  DELight* GetLight(long index) const;
  // The default spot light with its hidden shadow camera.
  DELight* CreateSpotLight();
  // Renders (or, in the front end's XML-only mode, describes) the shadow
  // depth map of every light that takes its shadow from one, seen through
  // the light's depth camera: the number of maps.
  int RenderDepthMaps();

  // --- cameras and ports ----------------------------------------------------------
  DECamera* AddUserCamera(char* name, int kind);
  void SetCurrentCamera(DECamera* camera, bool showInPort);
  long GetCurrentCameraCmd();
  void UpdateDefaultPorts();
  void SetCurrentPort(DECameraPort* port);
  DECameraPort* CurrentPort() const { return fCurrentPort; }
  void AllPortsOff();
  // Nestable switch to the full-window port alone and back.
  void TempFullPort();
  void TempRestorePorts();
  void ValidateFaceCam();
  void ValidateLHandCam();
  void ValidateRHandCam();
  void ValidatePosingCam();
  // Port 0 is the full-window port, 1 to 20 those of the multi-view layouts.
  enum { kNumPorts = 21 };
  DECameraPort* MainPort() { return &fPorts[0]; }
  DECameraPort* LayoutPort(int i) { return i >= 0 && i < kNumPorts - 1 ? &fPorts[i + 1] : nullptr; }

  // --- geometry pass ----------------------------------------------------------------
  // Poses every changed actor into world space and brings the figures, the
  // lights, the scene-wide deformers, subdivisions and the scene box up to
  // date: 0, -666 when memory ran out, or an actor's error.
  int ComputeSceneGeometries(bool wasTracking);
  int ComputeActors(BDynamicArray<DEActor3D*>* actors, bool wasTracking);
  int ComputeActorsLinear(BDynamicArray<DEActor3D*>* actors, bool wasTracking);
  int ComputeFigures(bool wasTracking);
  int ComputeWorldSpaceDeforms(bool wasTracking);
  int ComputeActorsWorldSpaceDeforms(BDynamicArray<DEActor3D*>* actors, bool wasTracking);
  int ComputeDirtyWorldNormals(BDynamicArray<DEActor3D*>* actors, bool wasTracking);
  int BendUnimeshes();
  void SubdivideAll();
  // Only while the box is marked out of date; an empty scene gets
  // (-100, -100, -100)-(100, 100, 100).
  void CalculateGlobalBBox();
  // Every measurement's geometry brought up to its points.
  void ComputeMeasurements();
  // Screen positions of every shown actor and figure skin as the current
  // camera projects them (for motion vectors): the scene is posed, the
  // camera's projection computed, and the display lists rebuilt with it
  // while the screen-space bit is set. FreeScreenSpaceVerts drops them and
  // the figures' motion points again.
  void ComputeScreenSpaceVerts();
  void FreeScreenSpaceVerts();
  int ProcessPythonWorldspaceCallback() { return 0; }
  int UpdateDlist(float (*matrix)[4], int withLights);
  int UpdateActorsDlist(BDynamicArray<DEActor3D*>* actors, float (*matrix)[4]);
  int UpdateFiguresDlist(float (*matrix)[4]);
  void DrawDList(int withLights);
  // Sets gZMin and gZMax from every actor but the current camera.
  void CalculateDepthCue(float (*matrix)[4]);
  void CaptureDynamicParentDynamics(DEActor3D* actor);
  void RecalculateDynamicParentDynamics(DEActor3D* actor);

  // --- managers and accessors -------------------------------------------------
  DEClothSimulatorManager* ClothSimulatorManager();
  DEBulletSimulationManager* BulletSimulationManager();
  DEFittingSimulationManager* FittingSimulationManager();
  DEAnimationLayer* CurrentLayer();
  DEAnimationLayerManager* AnimationLayerManager() const { return fAnimLayerManager; }
  void SetCurGroupName(const char* name);
  const BString& CurGroupName() const { return fCurGroupName; }
  DEVertexGroup* CurVertexGroup() const { return fCurVertexGroup; }
  void SetGroupEditing(long state) { fGroupEditing = state; }
  DEActor3D* ParsingDollarCurrentActor();
  // Material files: writes the material to root/folder/fileName with the
  // extension of the type code (".ma5" plain, ".maz" compressed); false,
  // with the old file left as it was, when anything fails.
  // A node selection (or null) writes only those nodes, to be added to the
  // edited layer when read.
  bool WriteMaterial(const char* fileName, const char* folder, const char* root, uint32_t fileType,
                     class MEMaterial* material, BArray<class DEKesmireShaderNode*>* selection = nullptr,
                     std::string* error = nullptr);
  // Reads a material file into the material of the current material layer;
  // keepLayers keeps its other layers and appends to its tree. 0, or -1 for
  // no path or a file that cannot be read.
  int ReadMaterial(const char* path, const char* folder, class MEMaterial* unused, bool fullPath, bool keepLayers);
  virtual void ClearBG(bool alsoRenderer);
  virtual void SetAspect(long width, long height);
  void LoadPaperIndex(int) {}
  bool AddCollisionActor(DEActor3D* actor, bool withChildren);
  bool RemoveCollisionActor(DEActor3D* actor, bool withChildren);
  // Collision checks of drags: the option, a switch that keeps drag steps
  // from asking the detector, one that suspends collision tracking, and the
  // detector itself (null: none; not owned).
  bool CollisionDetection() const { return fCollisionDetectionOn; }
  bool fCollisionDetectionOn = false;
  bool fSkipTrackingCollision = false;
  bool fSuspendCollisionTracking = false;
  class DETrackingCD* fTrackingCD = nullptr;
  // Dynamics chains: every actor of the scene and of the current figure
  // leaves its chain, then gDynamicsActor builds its own again.
  void ResetDynamicsChain();
  // Ends a dynamics drag: every actor takes its world origin again.
  void DoneDynamics();
  int ReadPropFile(int group, int index);
  // Library files: 0, or 1 when the read fails. Props arrive named
  // "<name>_1" and selected; a file that cannot be read whole (cut short,
  // its compressed data damaged) leaves none of its props or figure; a
  // figure read that runs out of memory deletes the figure it made.
  int ReadPropLibraryFile(char* path, unsigned char option);
  virtual int ReadFigureLibraryFile(char* path, bool setup, unsigned char option, unsigned char setOptions, bool,
                                    struct DESetupReadFigureOptions*);
  // Not supported: -1.
  virtual int ChangeCurrentFigureViaLibraryFile(const char*, bool, bool, bool, bool, bool);
  // Reads a hair file and attaches a new hair prop to the current figure's
  // head. 1; 0 for a file that cannot be read whole (cut short, its
  // compressed data damaged, missing), which replaces no hair and leaves
  // none of its props.
  int ReadHairSet(char* name, char* folder, unsigned char fullPath);
  // Reads a pose file into the current figure: 0, 254 without a current
  // figure, 255 when the file cannot be opened, 1 when it cannot be read
  // whole (cut short, its compressed data damaged), which leaves the scene's
  // channels as they were. A pose made for another
  // figure type goes through the repose tool; one made for legs of about
  // the same length is read a second time for the IK channels.
  virtual int ReadPoseLibraryFile(const char* name);

  // --- hooks ------------------------------------------------------------------------
  virtual DESceneDelegateForMEngine* CreateMESceneDelegate();
  // Stores the style and switches the mesh-engine scene's display mode when
  // the style has one.
  void SetDisplayStyle(int32_t style);
  virtual bool WantsHardwareShading();
  // Objects whose subdivision failed, each once; sets kFailedSubdiv.
  void FailedSubdiv(MEObject* object);
  void ClearFailedSubdiv();
  // Background picture: sets the output resolution from its size and keeps
  // an opaque copy fitted into the view frame. 0; -1 when it cannot be read
  // or is under 6 pixels either way; -2 without memory for the copy.
  virtual long LoadBackgroundImage(const char* path, int, bool tellRenderer, bool rendererFlag);
  // The diffuse colour of the "GROUND" actor's first material (default a
  // dark green); returns it packed 0xRRGGBB.
  long GetGroundColor(RGBColor* colour);
  void SetGroundColor(RGBColor* colour);

  // --- deleting ---------------------------------------------------------------------
  // Deletes the selected actor (a prop, path, light or camera; a body part
  // only in setup mode) with the helper props that belong to it, after
  // detaching everything that points at it.
  virtual void DeleteProp(unsigned char, bool);
  // Deletes the current figure and chooses a new one.
  virtual void DeleteFigure(unsigned char, unsigned char, unsigned char);
  // The body part being set up and its figure (setup mode).
  DEActor3D* fSetupActor = nullptr;
  DEFigure* fSetupFigure = nullptr;
  // The actor the next bone is created under; a temporary copy of a figure
  // used while setting up ("SETUP_ROOM_TEMP").
  DEActor3D* fNewBoneParent = nullptr;
  DEFigure* fClonedSetupFigure = nullptr;

  // --- setup mode -----------------------------------------------------------------------
  void SetSetupModeFlag(bool on);
  void SetSetupActor(DEActor3D* actor) { fSetupActor = actor; }
  void SetNewBoneParent(DEActor3D* actor) { fNewBoneParent = actor; }
  // With a figure: its animated channels are frozen, rotations and
  // translations set to 0, scales to 1.
  void SetSetupFigure(DEFigure* figure);
  // Hides every other body part and prop, freezes animated channels and,
  // with a figureless prop selected, makes a new figure with one BODY part
  // for it. 0.
  virtual int BeginSetupMode(int, bool);
  // Restores each actor's on state and animation: 0, or 2 when the figure
  // refuses to end the mode.
  virtual int EndSetupMode(int option);
  virtual void BeginSetupClick();
  void SetClonedSetupFigure(DEFigure* figure);
  // Deletes the cloned setup figure, keeping the current figure and the
  // selection.
  void FreeClonedSetupFigure();

  // --- modes, settings and empty hooks -------------------------------------------------
  void DisableGenitalCmd(unsigned char disable);
  // Geometry switches of every figure's hip and (with a "no_nipples"
  // alternate) chest, and the "genital" actor's on/off; the current figure
  // stays current.
  void SetGenitalia(unsigned char show);
  // Each returns the value it replaces.
  bool SetLibPreviewsEnabled(bool on);
  bool SetClearFigKeysAsk(bool on);
  bool SetAddNewMtlsAsk(bool on);
  bool SetSaveAsSmartPropAsk(bool on);
  int SetClearFigKeysResponse(int response);
  int SetAddNewMtlsResponse(int response);
  // Whether a material block may add a material its figure or actor lacks
  // while a material collection is read: asked once per read (or answered
  // from the stored response), the answer holds for the rest of the read.
  bool MayAddNewMaterial();
  // Forgets the answer; every outermost read starts asking afresh.
  void ResetAddNewMtlsQuestion() {
    fAddNewMtlsAsked = false;
    fAddNewMtlsYes = true;
  }
  int SetSaveAsSmartPropResponse(int response);
  virtual void SelectMaterial(MEMaterial* material);
  virtual void SelectMaterialLayer(MEMaterialLayer* layer);
  // Keeps a startup script file and its argument; script text is refused.
  void SetPythonStartupScript(int kind, char* text, const BPath* path, const char* argument);
  // Whether path names an auto-save file of this document: its path plus
  // the suffix as folder, a date-stamped name inside.
  bool DMDPathMatchesAutoSave(const char* path);
  // Whether saving under name would collide with an open morph-data file
  // of the same file name in another folder (auto-save folders of this
  // document aside).
  bool SaveNameHasDmdConflicts(const char* name);
  static bool FittingModeOn() { return smFittingModeOn; }
  virtual void SetFittingModeOn(bool on);
  int32_t MeasuringMode() const { return fMeasuringMode; }
  // The scene's measurements (made again after a Clear).
  DEMeasuringModeData* MeasuringModeData();
  void SetMeasuringMode(int32_t mode) { fMeasuringMode = mode; }
  virtual void ExportFlash() {}
  virtual void CloseCurrentFigureWindows() {}
  virtual void ClearMtlRoomShader() {}
  virtual void UpdateMtlRoom() {}
  // Asked before each light's depth map; non-zero stops the pass.
  virtual int ShowDepthMapStatus() { return 0; }
  bool IterateOverFrames() { return true; }
  static bool smFittingModeOn;
  // The process-wide fitting-mode state: which actors each viewport shows.
  static DEFittingModeData smFittingModeData;
  static BString smAutoSaveFolderSuffix;
  static BString smAutoSaveDatePattern;
  static BString smAutoSaveDateFormat;
  unsigned char fDisableGenitals = 0;
  bool fLibPreviewsEnabled = true;
  bool fClearFigKeysAsk = true;
  bool fAddNewMtlsAsk = true;
  bool fSaveAsSmartPropAsk = true;
  int fClearFigKeysResponse = 0;
  int fAddNewMtlsResponse = 0;
  bool fAddNewMtlsAsked = false;
  bool fAddNewMtlsYes = true;
  int fSaveAsSmartPropResponse = 0;
  int fStartupScriptKind = 0;
  bool fStartupScriptIsText = false;

  // --- BVH motion -------------------------------------------------------------------
  // Writes the current figure (mode 1) or every figure under a world root
  // (mode 2) with one line of values per movie frame; the caller owns the
  // stream.
  void ExportBVHFile(FILE* file, int mode);
  // Reads the BVH file into data (axis type 1: the system's axes, 2: the
  // exchanged ones), keys it into the current figure and deletes data.
  void ImportBVHFile(BFile* file, DEBVHData* data, int axisType, int scaleMode, bool quiet);

  // --- name tags -------------------------------------------------------------------
  // A filled figure, actor, channel or IK-chains-root tag (the caller owns
  // it); null for any other object.
  virtual DESceneObjectNameTag* CreateSceneObjectNameTag(DESceneObject* object);
  virtual void FillOutSceneObjectNameTag(DEFigureNameTag* tag, DEFigure* figure);
  virtual void FillOutSceneObjectNameTag(DEActorNameTag* tag, DEActor3D* actor);
  virtual void FillOutSceneObjectNameTag(DEParmNameTag* tag, DEParm* parm);
  virtual void FillOutSceneObjectNameTag(DEIkChainsRootNameTag* tag, DEIkChainsRootRef* ref);
  virtual void FillOutSceneObjectNameTag(DEValueOpNameTag* tag, DEValueOperation* op);
  virtual void FillOutSceneObjectNameTag(DEMaterialNameTag* tag, DESceneObject* object, MEMaterial* material);
  virtual void FillOutSceneObjectNameTag(DEMaterialLayerNameTag* tag, DESceneObject* object, MEMaterialLayer* layer);
  virtual void FillOutSceneObjectNameTag(DEKesmireShaderNodeNameTag* tag, DESceneObject* object,
                                         MEMaterialLayer* layer, DEKesmireShaderNode* node);
  virtual void FillOutSceneObjectNameTag(DEKesmireInputNameTag* tag, DESceneObject* object, MEMaterialLayer* layer,
                                         DEKesmireInput* input);
  virtual void FillOutSceneObjectNameTag(DEWeightMapNameTag* tag, DEActor3D* actor, DEWeightMap* map);
  virtual DESceneObject* FindSceneObjectFromNameTag(DESceneObjectNameTag* tag);
  virtual DESceneObject* FindSceneObjectFromNameTag(DESceneRef* ref, DESceneObjectNameTag* tag);
  virtual DEFigure* FindSceneObjectFromNameTag(DEFigureNameTag* tag);
  virtual DEActor3D* FindSceneObjectFromNameTag(DEActorNameTag* tag);
  virtual DEParm* FindSceneObjectFromNameTag(DEParmNameTag* tag);
  virtual DEIkChainsRootRef* FindSceneObjectFromNameTag(DESceneRef* ref, DEIkChainsRootNameTag* tag);
  virtual DEValueOperation* FindSceneObjectFromNameTag(DEValueOpNameTag* tag);
  virtual MEMaterial* FindSceneObjectFromNameTag(DEMaterialNameTag* tag);
  virtual MEMaterialLayer* FindSceneObjectFromNameTag(DEMaterialLayerNameTag* tag);
  virtual DEKesmireShaderNode* FindSceneObjectFromNameTag(DEKesmireShaderNodeNameTag* tag);
  virtual DEKesmireInput* FindSceneObjectFromNameTag(DEKesmireInputNameTag* tag);
  virtual DEWeightMap* FindSceneObjectFromNameTag(DEWeightMapNameTag* tag);
  // The advanced material editor's saved place: the node whose inner tree
  // was shown.
  void SetAdvMtlRoomSavedNavigation(DEKesmireShaderTree* tree);
  void ClearAdvMtlRoomSavedNavigation() { fAdvMtlRoomSavedNavigation.Empty(); }
  DEKesmireShaderTree* FindAdvMtlRoomSavedNavigationTree();
  DEKesmireShaderNodeNameTag fAdvMtlRoomSavedNavigation;

  // --- copying channels between actors and sides --------------------------------
  // Value (read without value operations) times factor and/or limits; a
  // negative factor swaps and scales the limits, a positive one keeps them.
  void CopyActorParmToActorParmEx(DEActor3D* source, const char* sourceName, DEActor3D* target,
                                  const char* targetName, long typeCode, float factor, bool copyValue,
                                  bool copyLimits);
  // Not in setup mode; both body parts by internal name in one figure.
  void CopyActorParmToActorParm(DEFigure* figure, const char* sourcePart, const char* sourceName,
                                const char* targetPart, const char* targetName, float factor, long typeCode,
                                bool copyLimits);
  void CopyParmToParm(DEParm* source, DEParm* target, float factor, bool copyLimits, bool);
  void CopyParmLimits(DEParm* source, DEParm* target, float factor);
  // Morph targets of the source onto the target's channels of the same
  // internal name.
  void CopyAllTargetParms(DEActor3D* source, DEActor3D* target, bool withLimits);
  void CopyAllTargetParmLimits(DEActor3D* source, DEActor3D* target);
  void SwapAllTargetParms(DEActor3D* a, DEActor3D* b);
  void CopyAllTargetParms(DEFigure* figure, const char* sourceName, const char* targetName, bool withLimits);
  void CopyAllTargetParmLimits(DEFigure* figure, const char* sourceName, const char* targetName);
  void SwapAllTargetParms(DEFigure* figure, const char* aName, const char* bName);
  // Joint set-up of a body part onto another: end point, orientation,
  // origins, rotation order, joint channels, smoothing deformers and
  // rotation limits; mirrored across x = 0 with mirror.
  void CopyAllJointParms(DEActor3D* source, DEActor3D* target, bool mirror, bool copyNewJoints);
  void CopyAllJointParms(DEFigure* figure, const char* sourceName, const char* targetName, bool mirror,
                         DEFigure* targetFigure, bool copyNewJoints);

  // --- symmetry ------------------------------------------------------------------------
  // Exchanges two channels' values (read without value operations) times
  // factor; code -1 takes the channels by name only, another code falls
  // back to the channels of that type code.
  void SwapActorsParm(DEActor3D* a, const char* parmA, DEActor3D* b, const char* parmB, float factor, long code);
  void SwapActorsParm(const char* partA, const char* parmA, const char* partB, const char* parmB, float factor,
                      long code);
  bool CheckSameIKStatus(const char* a, const char* b);
  bool CheckSameIKStatusActors(DEActor3D* a, DEActor3D* b, bool& same);
  int CopyActorParmsForSymmetry(DEActor3D* a, DEActor3D* b, bool morphs, bool joints, bool limits, bool reverse);
  int CopyActorParmsForSymmetry(DEFigure* figure, const char* aName, const char* bName, bool morphs, bool joints,
                                bool limits, bool reverse);
  int SwapActorParmsForSymmetry(DEActor3D* a, DEActor3D* b);
  int SwapActorParmsForSymmetry(DEFigure* figure, const char* aName, const char* bName);
  int SymmetryLeftToRightRecurse(DEActor3D* actor, bool morphs, bool joints, bool limits, bool swap);
  int SymmetryRightToLeftRecurse(DEActor3D* actor, bool morphs, bool joints, bool limits, bool swap);
  // Commands on the current figure: 0 done, 1 the checked hands or feet
  // differ in IK state, 2 no current figure or selected part.
  int SymmetryLeftToRight(bool morphs, bool joints, bool limits);
  int SymmetryRightToLeft(bool morphs, bool joints, bool limits);
  int SymmetryTopRightToLeft(bool morphs, bool joints, bool limits, bool leftToRight, bool swap);
  int SymmetryTopLeftToRight(bool morphs, bool joints, bool limits);
  int SymmetryBotRightToLeft(bool morphs, bool joints, bool limits, bool leftToRight, bool swap);
  int SymmetryBotLeftToRight(bool morphs, bool joints, bool limits);
  int SymmetrySwapTop();
  int SymmetrySwapBottom();
  int SymmetryCurrentPart(bool morphs, bool joints, bool limits);
  int SymmetryStraightBody();

 private:
  int SymmetryRecurse(DEActor3D* actor, bool morphs, bool joints, bool limits, bool swap, bool leftSide);
  int SymmetrySides(bool morphs, bool joints, bool limits, bool leftSide);
  void FinishSymmetryCommand();

 public:
  // Gives the scene its scanline front end with default production and
  // draft settings when it has none, and a render world: 0, or -1 when the
  // scene still has no front end.
  virtual long InitKesmireInterface();
  virtual void InitRenderOptions();

  // --- host hooks (neutral defaults) and miscellany ------------------------------------
  // A host's views: turning one's updates on or off, and invalidating one.
  // The view and the action are numbers only the host interprets.
  virtual int AllowViewUpdates(VIEWID view, int on);
  virtual int InvalidateView(INVAL_ACTION action, int view);
  virtual bool UseHardwareForDisplay();
  virtual void SetUseHardwareForDisplay(bool);
  virtual void ReadParmFile(const BPath&);
  virtual void ForceRedrawAllFromThread();
  virtual void ShowWarningFromThread(BString&);
  virtual int UpdateProgressDlg(float, const char*);
  virtual int NumGraphPalettes();
  virtual int DeleteGraphPalette(int);
  // The palettes of a host's scene, as copies (undo records keep them for
  // deleted objects and hand them back). This scene keeps none: every
  // operation answers 0 and fills nothing.
  virtual int NumCustomDialPalettes();
  virtual int GetCustomDialPaletteData(long index, CustomDialPaletteData& data);
  virtual int GetGraphPaletteData(long index, int& id, GraphPaletteData& data);
  // Appends the palettes that refer to the actors.
  virtual int GetDialPaletteDataArray(BArray<CustomDialPaletteData>& out, BDynamicArray<DEActor3D*>* actors);
  virtual int GetGraphPaletteDataArray(BArray<GraphPaletteIdAndData>& out, BDynamicArray<DEActor3D*>* actors);
  virtual int DeleteCustomDialPalette(const CustomDialPaletteData& data);
  virtual int NewCustomDialPalette(CustomDialPaletteData& data);
  virtual int UpdateCustomDialPalette(const CustomDialPaletteData& data);
  virtual int RenameCustomDialPalette(const CustomDialPaletteData& data, const BString& name);
  virtual int NewGraphPalette(GraphPaletteData& data, int id);
  virtual int UpdateGraphPalette(int id, GraphPaletteData& data);
  // -1 for every index.
  virtual int GraphPaletteIndex(int);
  // True, the bits untouched.
  virtual bool FindUnseenPolygons(DEActor3D*, class BBitArray&);
  virtual bool FindUnseenPolygons(DEFigure*, class BBitArray&);
  virtual void SetWantDawdleRedraw(bool);
  virtual void SetWantDawdleFullRedraw(bool);
  virtual void ApplyJointChanges();
  virtual const char* LibraryStringFile();
  virtual const char* CurrentRenderPixFile();
  virtual void ClearKesmireInterface();
  // Empties the outline chains gathered while drawing (none: nothing).
  void ClearConnectedEdgeList();
  // Not available here: an assertion and -1.
  virtual long RenderMaterialPreviewOffscreen(void* offscreen);
  virtual void DoRender();
  virtual BString AuthorizeFacebook();
  virtual void CombineCurrentFigures();
  int SetPythonWorldspaceCallback(void*, void*);
  int SetPythonEventCallback(void*, void*);
  int ProcessPythonEventCallback(long);
  // The undo snapshot: every actor's channels (not those of a figure being
  // reposed), the current figure's canon and the background colour.
  virtual void RememberForUndo();
  // Puts back what RememberForUndo kept.
  virtual void UndoParms();
  // The document's file name, or the standard name of an unsaved scene.
  void GetName(BString& name);
  void ClearDocumentPath();
  void NullifyAllMorphReaders();
  // Frees the textures and marks the lights changed; full also forgets the
  // missing files and rebuilds the render world.
  virtual void ReloadTextures(bool full);
  int64_t fUndoCanon = 0;
  // The figure whose canon the snapshot kept; undo gives the kept canon
  // back to it, never to another figure made current since.
  DEFigure* fUndoCanonFigure = nullptr;
  uint16_t fUndoBackgroundColor[3] = {0, 0, 0};

  // --- lists ------------------------------------------------------------------------
  // The scene's own actors (props, cameras, lights) and its figures; both
  // own their items.
  BDynamicArray<DEActor3D*>* ActorList() const { return static_cast<BDynamicArray<DEActor3D*>*>(*fActorListSlot); }
  BDynamicArray<DEFigure*>* FigureList() const { return static_cast<BDynamicArray<DEFigure*>*>(*fFigureListSlot); }
  long NumActors() const { return ActorList() ? ActorList()->GetCount() : 0; }
  // Actors a read made but placed nowhere (a light read without being added
  // to the scene): the scene keeps them until it is cleared, after every
  // other actor, so nothing that refers to them outlives them.
  void KeepUnplacedActor(DEActor3D* actor);
  long NumUnplacedActors() const { return static_cast<long>(fUnplacedActors.size()); }
  DEActor3D* UnplacedActorAt(long index) const {
    return index >= 0 && index < NumUnplacedActors() ? fUnplacedActors[static_cast<size_t>(index)] : nullptr;
  }
  long NumFigures() const { return FigureList() ? FigureList()->GetCount() : 0; }
  DEActor3D* ActorAt(long index) const;
  DEFigure* FigureAt(long index) const;

  static DEScene* msCurrentScene;
  static ObjectFactoryFunc msObjectFactoryFunc;

  // Owned records.
  DEClothSimulatorManager* fClothSimManager;
  DEBulletSimulationManager* fBulletSimManager;
  DEFittingSimulationManager* fFittingSimManager;
  // The force fields of the scene's force-field props.
  DEForceFieldManager* fForceFieldManager;
  DEForceFieldManager* ForceFieldManager() const { return fForceFieldManager; }
  // A palette read from a scene file. This scene keeps none (a host's scene
  // class does); the data belongs to the caller.
  virtual void NewCustomDialPalette(CustomDialPaletteData* data);
  // One limb-dragging step over every actor, from the dragged actor
  // (gDynamicsActor) up its chain: the chain is built afresh, then each
  // stage runs over the scene's actors and the current figure's parts;
  // the selected part of the current figure (else the universe) applies
  // the result.
  void DoDynamics();
  virtual void NewGraphPalette(DEParm* channel, bool selectionSync, const char* perspective, long identifier);
  DEDynamicParentsManager* fDynamicParents;
  BPixMap* fTarget;
  BPixMap* fBackgroundImage;
  DEFigure* fCurrentFigure;
  long fNewFigureCounter;
  DEActor3D* fCurrentActor;
  DEActor3D* fUniverseActor;
  // An actor the scene keeps for its own work (not owned); none of its
  // mesh-engine objects is ever shown.
  DEActor3D* fSpecialActor;
  DECamera* fStandardCams[kNumStandardCams];
  DEMovie* fMovie;
  DEParser* fParser;
  BString fBackgroundFileName;
  float fAspect;
  bool fFastTracking;
  bool fCustomRendered;
  bool fGroundDisplay;
  bool fBGPicture;
  bool fUseLimits;
  bool fLightDisplay;
  bool fLoopInterpolation;
  bool fHandLock;
  bool fDrawBackfacing;
  int32_t fViewTop, fViewLeft, fViewBottom, fViewRight;
  int32_t fScreenX, fScreenY;
  uint16_t fBackgroundColor[3];
  int32_t fPaperTexture;
  BArray<DEHairGrowthGroup*> fHairGrowthGroups;
  // The growth groups grown on an actor, in list order: the first (null
  // when none), their count, and the n-th from 0 (null outside the count).
  DEHairGrowthGroup* FindAnyHairGrowthGroupOfActor(DEActor3D* actor);
  int NumHairGrowthGroupOfActor(DEActor3D* actor);
  DEHairGrowthGroup* GetHairGrowthGroupOfActor(DEActor3D* actor, int n);
  DEActor3D* fFocusDistanceControl;
  BArray<keyCategory> fCategories;
  BVoidPtrArray** fFigureListSlot;
  BVoidPtrArray** fActorListSlot;
  BDynamicArray<DELight*>* fLights;
  std::vector<DEActor3D*> fUnplacedActors;
  // View and projection (world to pixels) of the last camera projected.
  float fViewMatrix[4][4];
  float fProjectionMatrix[4][4];
  // Ambient-occlusion settings shared by all lights.
  float fAoDist = 0.35f;
  float fAoBias = 0.0035f;
  int32_t fAoSamples = 3;
  bool fAoAndIDL = false;
  DECameraPort fPorts[kNumPorts];
  DECameraPort* fCurrentPort = nullptr;
  int32_t fFullPortNesting = 0;
  DECameraPort* fSavedPort = nullptr;
  bool fSavedPortOn[kNumPorts] = {};
  DECollide* fActiveCollide;  // not owned
  DECollide* fCollide[2];
  DEKesmireInterface* fKesmire;
  void* fSelectedMaterialLayer;
  // Owner of the material of the selected layer, while a material is read.
  DESceneObject* fSelectedMaterialOwner;
  DERenderOptions* fRenderOptions;
  BMapPtrToString fParsedParmRenames;
  // Channel renames made while reading: per actor, old name to new name.
  std::map<DEActor3D*, std::map<std::string, std::string>> fParsedParmRenameMaps;
  MEScene* fMEScene;
  // The enumerator the actors hand their posed geometry to while the scene
  // SDK walks the scene (not owned); null otherwise.
  DvrGeometryEnumerator* fCurrentEnumerator = nullptr;
  // 1 is the ordinary posing mode; morph creation and weight painting show
  // actors in their own styles too.
  int fInteractionMode = 1;
  bool fMorphCreationMode = false;
  bool fWeightPaintMode = false;
  // The weight-paint brush of the program, made at start-up; each new scene
  // becomes its scene.
  static DEWeightPaintModeData smWeightPaintModeData;
  // While set the brush gives 1 to the closest vertex only.
  static bool smVertexWeightSampleModeOn;
  // Switching on takes the selected actor (not a camera or a light) as the
  // brush actor; switching off drops it.
  virtual void SetWeightPaintModeOn(bool on);
  bool WeightPaintModeOn() const;
  // The mode records are shared by all scenes: a new mode actor also
  // becomes the current object of the current scene's mesh-engine scene.
  static void SetWeightPaintModeActor(DEActor3D* actor);
  static DEActor3D* WeightPaintModeActor();
  // Morph creation: the brush of the program, made at start-up; each new
  // scene becomes its scene.
  static DEMorphCreationModeData smMorphCreationModeData;
  static bool MorphCreationModeOn();
  virtual void SetMorphCreationModeOn(bool on);
  static void SetMorphCreationModeActor(DEActor3D* actor);
  static DEActor3D* MorphCreationModeActor();
  void SetMorphCreationMagicAndClosestVert(const char* name, const VERTEX& point, long vertex);
  void SetWeightPaintMagicAndClosestVert(const char* name, const VERTEX& point, long vertex);
  DESceneDelegateForMEngine* fMEDelegate;
  BDynamicArray<DEActor3D*> fChangedOriginActors;
  BCriticalSection fChangedOriginLock;
  // The actors of fChangedOriginActors, to tell at once whether one is
  // listed: every actor read is added, and looking each up in the list grew
  // with the square of their number.
  std::unordered_set<const DEActor3D*> fChangedOriginSet;
  // While Clear deletes the actors: each that took itself out of the list.
  std::unordered_set<const DEActor3D*>* fChangedOriginsGone = nullptr;
  BArray<MEObject*> fFailedSubdivObjects;
  BOUNDING_BOX fBBox;
  BArrayString fFigureTypes[2];
  BArray<DEActor3D*> fSelectedActorStack;
  long fSelectedStackPosition;
  BMapPtrToPtr fParsedUnsupportedItems;
  // Projects world points of the current view to screen x, y and depth
  // (row vectors); identity until a view sets it.
  float fWorldToScreen[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // What the interactive display is drawing (mode, outline chains, group
  // and collision display).
  DESceneDrawState fDrawState;
  int32_t fMeasuringMode;
  int32_t fMeasuringMode2;
  DECamera* fCurrentCamera;
  long fAniRangeFirst;
  long fAniRangeLast;
  uint64_t fChangeFlags;
  int32_t fDisplayStyle;
  int32_t fDeformerDisplayMode;
  BString fCurGroupName;
  DEActor3D* fEditGroupActor;
  void* fGroupPick;
  long fGroupEditing;
  DEVertexGroup* fCurVertexGroup;
  DEMeasuringModeData* fMeasuringModeData;
  unsigned char fDeformBytes[2];
  DEIllustrationSettings* fIllustration;
  BArray<DEAnimSet*> fAnimSets;
  int32_t fCurAnimSet;
  DEAnimationLayerManager* fAnimLayerManager;
  int32_t fForcedPB[2];
  bool fForcedPBOn;
  BPath* fDocumentPath;
  // Ambient-occlusion preview settings of the document.
  int32_t fAOSamples = 3;
  float fAODistance = 0.058135f;
  float fAOBias = 0.0009f;
  bool fAOAndIDL = false;
  // Production frame setting (1 to 3; 0 none).
  int32_t fProductionFrame = 0;
  // The startup script: stored and written back, never run here.
  BString fStartupScriptPath;
  BString fStartupScriptArgs;
  bool fHasStartupScript = false;
  long fCategoryCount = 0;
};

// Process-wide state the scene document shares with the rest of the engine.
extern DEActor3D* gSelectedActor;
extern long gDatabaseType;
extern long gRootType;
extern bool gBGPicOn;
extern bool gGroundOn;
extern bool gReDrawOff;
// The canon the last undo took from the current figure.
extern int64_t gLastCanon;
// Display and tracking switches the transform pass reads.
extern bool gBoxesAlways;
extern bool gTrackingOn;
extern bool gFastTracking;

// Switches of the geometry pass: only the current camera moved; figure
// balancing.
extern bool gCameraOnlyUpdate;
extern bool gDoBalance;
// Keeps (or frees) every actor's world-space points of the neighbouring
// frame for motion blur.
void SavePreviousWorldSpacePts(DEScene* scene);
void ClearPreviousWorldSpacePts(DEScene* scene);

// Marks an actor (with recurse 1 also its children) and the actors that
// depend on it or provide for it as needing their channels applied. Usable as
// a list procedure; anything but an actor is ignored.
void MarkNeedsApply(void* object, void* recurse);

// Name comparison that ignores a figure index suffix: each name is cut at
// its last ':' and the rest compared exactly (hip:2 matches hip and hip:1).
bool strInternalNameMatch(const char* a, const char* b);
bool actorInternalNameMatch(DEActor3D* actor, const char* name);
// The next name of a numbered sequence (Box -> Box 1, Box_9 -> Box_10,
// hip 3:2 -> hip 4:2); maxLength -1 means no limit.
void FixSameName(const char* name, BString& out, int maxLength);
// Appends every descendant of actor to list, depth first.
void CreateChildrenList(DEActor3D* actor, BDynamicArray<DEActor3D*>& list);
