#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BArray.h"
#include "BString.h"
#include "BVertex.h"
#include "DESceneObject.h"

class BVertGroupProperty;
struct BStitchProperties;
class DEPaths;
class BPropertyRegistery;
class BDynamicProperty;
class DETargetParm;
struct DEActorVertsGroup;
class BFile;
class MEMaterial;
struct MEGeomEdges;

class GEOM;
struct EDGELIST;
class DEVertexGroup;
class DEInkyChain;
class DEInterp;
class DEWeightMap;
class BSimpleTreeNode;
class MEGeom;
class MEObject;

// One alternate geometry of an actor: a mesh from an OBJ file that can
// replace the actor's own while keeping its channels.
struct ALTERNATE_ACTOR_GEOM {
  char name[128];
  char internalName[128];
  // Room for any name the system can open: cut, it would name another file.
  char objFile[PATH_MAX + 8];
  int32_t objFileNumber;
  GEOM* geom;
};

// Render attributes an actor carries for the renderers.
struct DEActorRenderAttributes {
  float displacementBounds = 0.0f;
  float shadingRate = 0.2f;
  uint32_t visibility = 0xF;  // render, reflections, indirect light, camera
  unsigned char backfaceCull = 0;
  unsigned char raytraceShadows = 0;
  int32_t value2 = 2;
  float value08a = 0.8f;
  float value08b = 0.8f;
  int32_t value0 = 0;
  int32_t value19 = 19;
  unsigned char smoothPolys = 1;
};

// One entry of an actor's custom data: a value text and two flags.
struct DEActorCustomData {
  BString value;
  bool hasValue = false;
  unsigned char flagA = 0;
  unsigned char flagB = 0;
};

// A 3D object of the scene: body part, prop, camera, light and the like.
// It owns its channels (applied in list order to build its matrices and to
// deform its vertices), its geometry (shared through the geometry cache),
// its place in the hierarchy and its space points.
class DEActor3D : public DESceneObject {
 public:
  // Flag word bits. Each meaning has its own bit.
  enum : uint32_t {
    kFlagOff = 0x1,
    kFlagHidden = 0x2,
    kFlagQuaternion = 0x4,
    kFlagWorldVertsStale = 0x8,  // world-space vertices must be recomputed
    kFlagBends = 0x10,
    kFlagOwnMaterials = 0x20,
    kFlagNotWritten = 0x40,
    kFlagValuesChanged = 0x80,
    kFlagKeysChanged = 0x100,
    kFlagParmChanged = 0x200,
    kFlagIKWorld = 0x400,
    kFlagOrientation = 0x800,
    kFlagReset = 0x1000,  // setup mode resets origin and end point from their reset copies
    kFlagNeedsApply = 0x4000,
    kFlagLocked = 0x8000,
    kFlagCastsShadows = 0x10000,
    kFlagInSelection = 0x20000,
    kFlagShowAsBone = 0x40000,
    kFlagChanged = 0x80000,
    kFlagWorldHandledElsewhere = 0x100000,
    kFlagWorldNormalsStale = 0x200000,
    kFlagWorldVertsValid = 0x400000,
    kFlagInBounds = 0x1000000,
    kFlagMaterialModified = 0x2000000,
    kFlagAnimatableOrigin = 0x4000000,
    kFlagAnimatableOrientation = 0x8000000,
    kFlagSmartParent = 0x10000000,  // a prop written with "smartparent"
    kFlagVertsMoved = 0x20000000,
    kFlagUsesTangents = 0x40000000,
    kFlagDynamicParentCapture = 0x800000
  };

  DEActor3D(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr);
  // Leaves the parent's child list, orphans the children, gives its geometry
  // back to the geometry cache and deletes the channels it owns.
  ~DEActor3D() override;

  void IActor3D() {}
  // A conforming target, selected channel or point-at channel that goes
  // away is forgotten.
  void DeletingProvider(BDependentProvider* p) override;

  // Renames; a real change raises the scene's name-changed flag.
  virtual void SetName(const char* name, bool, bool);
  virtual void SetInternalName(const char* name, bool, bool);
  using DESceneObject::SetInternalName;
  using DESceneObject::SetName;
  bool IsGround() const;

  DEFigure* Figure() const { return fFigure; }
  // While set, visibility channels leave actors and figures as they are.
  static bool sIgnoreVisibilityParm;
  // When the actor was its old figure's default pick, the root takes over.
  // The previous figure.
  virtual DEFigure* SetFigure(DEFigure* figure);

  // ---- hierarchy ---------------------------------------------------------------
  DEActor3D* Parent() const { return fParent; }
  // Children in child-list order (not owned).
  BDynamicArray<DEActor3D*>& Children() { return fChildren; }
  // Moves the actor under parent (null: no parent); childIndex -1 appends.
  virtual void SetParentByActor(DEActor3D* parent, bool keepWorld = false, bool = false, bool moveFigure = false,
                                void* procedure = nullptr, bool = true, bool = false, bool = false,
                                long childIndex = -1);
  // Walks prefer the non-IK parent to the parent at every step.
  bool IsDescendentOf(DEActor3D* actor) const;
  bool IsAncestorOf(DEActor3D* actor) const;
  // False only when no actor takes this one as its step up (its non-IK
  // parent, or its parent when it has none): then none descends from it,
  // and no parent it is given can close a cycle.
  bool MayHaveDescendents() const;
  // As actor->IsDescendentOf(this): whether giving this actor that parent
  // would close a cycle.
  bool LiesAbove(const DEActor3D* actor) const;
  DEActor3D* GetFigureAncestor() const;
  DEActor3D* NonInkyParent() const { return fNonInkyParent; }
  void SetNonInkyParent(DEActor3D* actor);
  // Actors marked changed whenever this one changes (not owned).
  void AddAttachment(DEActor3D* actor);
  void DeleteAttachment(DEActor3D* actor);
  const std::vector<DEActor3D*>& Attachments() const { return fAttachments; }

  // ---- channel list ------------------------------------------------------------
  // The channel list, owned, in application order.
  BDynamicArray<DEParm*>& Parms() { return fParms; }
  BDynamicArray<DEParm*>& GetParmList() { return fParms; }
  long NumParms() const { return fParms.GetCount(); }
  // Inserts by the channel-order rules; appendAsIs keeps the stored order of
  // a channel block being read.
  virtual void AddParm(DEParm* parm, bool appendAsIs);
  virtual void AddParmAfterParm(DEParm* parm, DEParm* after);
  virtual void PrependParm(DEParm* parm);
  virtual DEParm* FindParmByCode(int code);
  virtual DEParm* FindParmByInternalName(const char* name);
  virtual DEParm* FindParmByName(const char* name);
  virtual DEParm* FindParmByNameAndCode(const char* name, long code);
  DEParm* FindSimpleParmByType(int subType);
  virtual void SetParmValue(const char* internalName, float v);
  virtual void SetParmInitValue(const char* internalName, float v);
  virtual void SetParmMinValue(const char* internalName, float v, bool useLimit);
  virtual void SetParmMaxValue(const char* internalName, float v, bool useLimit);
  // 0 and the value, or -1 with out untouched.
  virtual int GetParmValue(const char* internalName, float* out);
  // 1-based position in the list; 0 when absent.
  long ParmPosition(DEParm* parm) const;
  // Moves a channel of the list to a 1-based position.
  void MoveParmTo(DEParm* parm, long position);

  // ---- standard channels -------------------------------------------------------
  // Rotations in the given order (null: x, y, z), the uniform and axis scales,
  // then the translations.
  virtual void AddStandardParms(const char* rotationOrder);
  // Rotations in the given order with the given display names, then (not for
  // lights) the uniform and axis scales.
  virtual void AddStandardParms4(const char* rotationOrder, const char* scaleName, const char* rotName0,
                                 const char* rotName1, const char* rotName2);
  // Propagating scales, rotations (null: y, x, z), translations.
  virtual void AddStandardPropagatingParms(const char* rotationOrder);
  // The six origin channels around a pivot; the pivot becomes origin,
  // original origin and reset origin.
  virtual void AddOffset(VERTEX* origin);
  // The three translation channels exist and are visible.
  virtual void ValidateTranslationParms();
  // Every channel takes its initial value; the actor is keyed.
  virtual void InitParms();
  void SetRotCodes(int a, int b) { fRotCodes[0] = a, fRotCodes[1] = b; }
  void SetTranCodes(int a, int b) { fTranCodes[0] = a, fTranCodes[1] = b; }
  void GimmeTwoRots(DEParm** a, DEParm** b);
  void GimmeTwoTrans(DEParm** a, DEParm** b);
  void HideTranslates();
  void ShowTranslates();
  void ZeroStdParms(bool allKeys);
  void ZeroTranslations(bool allKeys);

  // ---- paired deformer channels ------------------------------------------------
  // A joint (twist) pair between the actor and its parent; the actor's
  // primary channel, or null without a suitable parent.
  DEParm* CreateJoint(int axis);
  DEParm* CreateTwist(int axis);
  DEParm* CreateCurve();
  // A smooth-scale (smooth-translation) pair with other (null: the parent);
  // the channel on this actor, or null.
  DEParm* CreateSmoothScale(int axis, DEActor3D* other);
  DEParm* CreateSmoothTran(DEActor3D* other);
  // A body part's translation channels, and the smooth-translation pair
  // with its parent when it has one; other actors are left alone. A second
  // call makes a second pair.
  void CreateSmoothTranChannels();
  // The joint set-up of source copied onto this actor, matched by internal
  // names; nothing for null. The two flags take no part.
  void CopyJointZonesFrom(DEActor3D* source, bool flagA, bool flagB, bool copyNewJoints);
  int DisInheritBending(DEActor3D*) { return 0; }
  // Every polygon of the group gets texture coordinates of its own: its
  // posed corners as the camera sees them (v flipped). The geometry is
  // written inline from then on. 0, or -1 without camera, geometry, edge
  // list or such a group.
  int GroupPerspectiveTex(class DECamera* camera, const char* groupName);
  // The actor's own joint or twist channel of a code 30 to 35.
  DEParm* FindItsJointTwistByCode(int code);

  // ---- rotation order ----------------------------------------------------------
  // Rotation order: the axes (0 x, 1 y, 2 z) of the rotation channels
  // (codes 1, 2, 3) by their place in the list.
  void GetGimbal(long gimbal[3]);
  virtual void GetGimbal(long gimbal[3], DEParm** x, DEParm** y, DEParm** z);
  // Reorders the rotation channels. 2 unchanged, 3 a rotation channel is
  // missing, 1 the first axis changed, else 0.
  int SetGimbal(long newOrder[3], bool rebuildJoints, bool useCurve);
  int SetGimbal(long a, long b, long c, bool rebuildJoints, bool useCurve);
  // Picks the order from the bone's direction, applies it and aligns the
  // joints.
  void GuessProperGimbal();
  // Centres the joint channels at the origin and sets their zone angles and
  // twist range from the bone's direction.
  void AutoAlignJoints(bool alignOrientation);

  // ---- flags and state ---------------------------------------------------------
  uint32_t Flags() const { return fFlags; }
  void SetFlag(uint32_t bits, bool on) { fFlags = on ? (fFlags | bits) : (fFlags & ~bits); }

  // Passes the scene's list procedures call.
  // Marks what a change of this actor touches for re-evaluation (the parent
  // chain, IK links, the universe when asked) and recomputes the scene's
  // transforms.
  virtual void ApplyParmsAsNeccessary();
  // Subclasses that need the whole scene re-evaluated answer true.
  virtual bool RequiresUniverseRecalc() { return false; }
  // Every channel keeps its value as initial value; the reset origin and the
  // file end point take the original origin and the base end point.
  virtual void SaveInitPosition();
  virtual void PropagateParmsForwardFrame() {}
  virtual void PropagateParmsAllFrames() {}
  virtual void PropagateParmsPrevFrame() {}
  virtual void PropagateParmsBack() {}
  virtual void DeleteParmFrame() {}
  // Lengthens every channel's curve to the movie; false after a memory
  // failure (the channels after it are left alone).
  virtual bool ExpandParms();
  // Undo of the actor's channels (all their layers with allLayers) and of
  // its origin, end point and conform end point; a second Undo redoes.
  virtual void Undo(bool allLayers);
  virtual void PrepareForUndo(bool allLayers);
  // Per-frame value caches of every channel's curve.
  void CacheAllFrameValues();
  void ClearCachedFrameValues();
  // Static channels; with storeValues the channels first keep their current
  // values as static values (only when none is static yet).
  void SetStatic(bool isStatic, bool storeValues);
  bool GetStaticStatus();
  // The weld map of a weld-goal index (an empty map out of range).
  const std::map<long, long>& WeldGoalsForActor(const int& index) const;
  // The end point moves to the first child's origin (not for the special
  // bones, props, cameras and lights).
  virtual void CalcWorldSpaceEndPoints();
  // Rotations through the quaternion cache when the actor asks for it.
  virtual void Interpolate();
  virtual void InterpolateAllFrames();

  // ---- keys and change bits ----------------------------------------------------
  // Keys every channel at the current frame; then optionally interpolates.
  virtual void AddKey(int interpolate);
  // Deletes every channel's key at the current frame.
  virtual void DeleteKey(int interpolate);
  void AddActorKey();
  void AddKeyRotsTransOnly();
  // Keys the actor and the members of its dynamics chain above it.
  void AddDynamicChainKey();
  // Membership of the dynamics chain (1 = member) and its stop mark. The
  // member byte is the one MakeDynamicsChain sets: keying and solving
  // agree on who is in the chain.
  void SetDynamicsChainMember(unsigned char v) { fDynamicsOn = v; }
  void SetDynamicsChainStop(bool on) { fDynamicsChainStop = on; }
  void SetRangeLinear(int first, int last);
  void SetRangeSpline(int first, int last);
  void SetRangeConstant(int first, int last);
  void SetRangeBreak(int frame, bool broken);
  // Rebuilds the actor's own curve as the union of its channels' keys.
  void MergeInterpWithParms();
  DEInterp* ActorCurve() const { return fActorCurve; }
  virtual void SetClean() { fFlags &= ~(kFlagValuesChanged | kFlagKeysChanged | kFlagParmChanged); }
  virtual bool CheckKeysChanged();
  bool CheckValuesChanged() const { return (fFlags & kFlagValuesChanged) != 0; }
  bool CheckParmChanged();
  virtual void SetChanged(bool on);
  bool Changed() const { return (fFlags & (kFlagChanged | kFlagParmChanged)) != 0; }
  // Nothing when the state is already on; markChanged marks the actor
  // changed, tellFigure tells its figure.
  virtual void SetOnOff(bool on, bool markChanged, bool tellFigure);
  virtual bool GetOnOff() { return (fFlags & kFlagOff) == 0; }
  virtual DEVertexGroup* FindVertsGroupByName(const char*) { return nullptr; }
  bool UsesTangents() const { return (fFlags & kFlagUsesTangents) != 0; }
  void SetUsesTangents(bool on) { SetFlag(kFlagUsesTangents, on); }

  void IncludeInDepthCalc(bool on) { fInDepthCalc = on; }
  bool InDepthCalc() const { return fInDepthCalc; }
  // Locks or unlocks the actor and its curves; an actor of a locked figure
  // cannot be unlocked.
  void SetLocked(bool on);
  bool Locked() const { return (fFlags & kFlagLocked) != 0; }
  void SetUseZBuffer(bool on) { fUseZBuffer = on; }
  bool UseZBuffer() const { return fUseZBuffer; }
  int GeomKind() const { return fGeomKind; }
  void SetGeomKind(int kind) { fGeomKind = kind; }
  DEActorRenderAttributes& RenderAttributes() { return fRenderAttributes; }
  // The channel-group tree (owned; null until one is read or built). The
  // old tree is deleted.
  BSimpleTreeNode* ParmHierarchy() const { return fParmHierarchy; }
  void SetParmHierarchy(BSimpleTreeNode* root);
  // ---- channel-group tree ----------------------------------------------------
  // A new tree of groups from the channels' default groups.
  void BuildBasicParmHierarchy();
  // Leaves for channels that have none, none for channels that are gone.
  void CleanParmHierarchy();
  BSimpleTreeNode* FindHierNodeForParm(DEParm* parm, BSimpleTreeNode* start);
  BSimpleTreeNode* FindHierNodeFromGroupName(const BString& name, BSimpleTreeNode* start);
  // Any node named like the channel.
  BSimpleTreeNode* ParmFindNode(BSimpleTreeNode* node, DEParm* parm);
  void RemoveHierNodeForParm(DEParm* parm);
  // "MorphRoot" with copies of the top-level groups holding morph targets.
  void BuildMorphParmHierarchy();
  BSimpleTreeNode* InactiveGroupTree() const { return fInactiveGroupTree; }
  void CopySubTree(BSimpleTreeNode* from, BSimpleTreeNode* under);
  // Gives destination a leaf at the group path source has in its actor.
  static void MergeParmHierarchyFromSrc(DEParm* destination, DEParm* source);
  int DisplayStyleValue() const { return fDisplayStyle; }
  void SetDisplayStyleValue(int style) { fDisplayStyle = style; }
  float CreaseAngle() const { return fCreaseAngle; }
  int BackfaceBehavior() const { return fBackfaceBehavior; }
  void SetBackfaceBehavior(int behaviour) { fBackfaceBehavior = behaviour; }
  bool SubdivideWithFigureFlag() const { return fSubdivideWithFigure != 0; }
  int CurSubdivLevel() const { return fSubdivLevel; }
  void SetCurSubdivLevel(int level) { fSubdivLevel = level; }
  // Single skin: whether the actor is drawn as part of its figure's one
  // subdivided skin, and the subdivision level in effect.
  bool DrawsAsSingleSkin();
  bool ActsLikeSingleSkin();
  bool SubdivideWithFigure() const;
  void SetSubdivideWithFigure(bool on) { fSubdivideWithFigure = on ? 1 : 0; }
  int EffectiveSubdivLevel() const;
  int MaxElems() const { return fMaxElems; }

  unsigned char fCollisionDetection;

  // ---- geometry ----------------------------------------------------------------
  GEOM* Geom() const { return fGeom; }
  GEOM* TrackingGeom() const { return fTrackingGeom; }
  EDGELIST* DList() const { return fDList; }
  EDGELIST* TrackingDList() const { return fTrackingDList; }
  // The actor is drawn, deformed and rendered with its tracking mesh: it has
  // one and boxes are always shown, or dials are dragged with fast tracking.
  bool WantsTrackingDList() const;
  // Marks of passing work on the actor: kMarkPhysicsCaching while its soft
  // body is being cached.
  enum : uint32_t { kMarkPhysicsCaching = 0x10 };
  uint32_t MarkFlags() const { return fMarkFlags; }
  void SetMarkFlag(uint32_t mark, bool on) { fMarkFlags = on ? (fMarkFlags | mark) : (fMarkFlags & ~mark); }
  // A helper the scene shows but that is not content (the balance markers),
  // and the one of those that shows a figure's balance goal.
  bool IsAuxiliaryObject() const { return fAuxiliaryObject; }
  void SetAuxiliaryObject(bool on) { fAuxiliaryObject = on; }
  bool IsGoalMarker() const { return fGoalMarker; }
  void SetGoalMarker(bool on) { fGoalMarker = on; }
  // Takes the geometry; the old one goes back to the geometry cache (freed
  // when no one else holds it). 0, 1 geometry removed, -1 refresh failed.
  virtual int SetGeom(GEOM* geom, VERTEX* offset = nullptr, bool makeTracking = false,
                      BArray<long>* remap = nullptr);
  int UpdateChangedGeom(bool makeTracking, bool channelsFollow, BArray<long>* remap);
  // Copies a cached geometry so that it can be changed.
  void UnshareGeom();
  // Reads one of the application's resource geometries. false (geometry
  // unchanged) when the file cannot be read.
  bool GetGeomFromResource(int index);
  void CalcBounds();
  // The bone-shaped mesh of setup mode: two crossed fins from the original
  // origin to the end point at rest.
  void CreateSkeletonGeom();
  // Follows another figure's actor (this actor or null clears it); its
  // channels become findable by lower-case internal name.
  void SetConformingTarget(DEActor3D* target, bool updateFigure, bool rebindValueOps);
  long ConformingCount() const { return fConformingCount; }
  DEParm* TargetParmByName(const char* internalName) const;
  const float* Bounds() const { return fBounds; }
  const float* GeomCentre() const { return fGeomCentre; }
  double Volume() const { return fVolume; }
  const VERTEX& GeomOffset() const { return fGeomOffset; }
  void SetGeomOffset(const VERTEX& offset) { fGeomOffset = offset; }
  void SetStorageInfo(int kind, int64_t offset, const char* name, const char* name2);
  int StorageKind() const { return fStorageKind; }
  const BString& StorageName() const { return fStorageName; }
  // The file of the stored geometry (the second name given to
  // SetStorageInfo).
  const BString& StorageExtraName() const { return fStorageExtraName; }
  // The file a relative OBJ name was found as beside the scene it was read
  // from (empty otherwise): a save into another folder names that file, not
  // the name as read. SetStorageInfo clears it.
  const BString& StorageFileBesideScene() const { return fStorageFileBesideScene; }
  void SetStorageFileBesideScene(const char* path) { fStorageFileBesideScene = path ? path : ""; }
  // Builds the edge lists of the geometries. false when one cannot be built.
  virtual bool InitDList();
  virtual void FreeDList();
  // The tracking mesh becomes an independent copy of the mesh (none without
  // one); the edge lists are rebuilt. What InitDList answers.
  bool TrackWithCopyOfGeom();

  // ---- vertex deformation ------------------------------------------------------
  // Deforms the display-list vertices by the channels, in the order the
  // channel kinds need.
  void ProcessParmsVertMunge();
  virtual bool DoBends();
  // Polygon and vertex normals of the list's positions into the list
  // (back-facing flags only with backfacingOnly). For the display list of a
  // mesh that the mesh engine splits along creases, the creased normals of
  // the same positions are made too (CreasedVertexNormals). true, also when
  // there is nothing to do; false when the creased normals cannot be had.
  bool RecalcVertexNormals(GEOM* geom, EDGELIST* list, bool backfacingOnly);
  // The display list's creased normals in the numbering of me (the mesh
  // engine's geometry of meObject, or of the tracking object for the
  // tracking list): the mesh's own vertices, then the
  // copies split off along creases, each with the normal of its side. Null
  // when there are none for that geometry as it is now.
  const VERTEX* CreasedVertexNormals(const MEGeom* me) const;
  // Whether a material of the actor feeds a normal or gradient-bump map into
  // its surface; the answer is kept until the materials change.
  bool UsesNormalMaps();
  static bool CheckMaterialForNormalMaps(MEMaterial* material);
  bool HasSmoothScaleChannels() const { return fHasSmoothScaleChannels != 0; }
  bool HasSmoothTranChannels() const { return fHasSmoothTranChannels != 0; }
  VERTEX* PreBendVerts() { return fPreBendVerts.empty() ? nullptr : fPreBendVerts.data(); }
  VERTEX* SmoothTranDeltas() { return fSmoothTranDeltas.empty() ? nullptr : fSmoothTranDeltas.data(); }
  long NumSmoothTranDeltas() const { return static_cast<long>(fSmoothTranDeltas.size()); }
  // Set when a joint added the after-bend deltas itself (the pass must not
  // add them again); cleared when a channel added deltas still to apply.
  void SetSmoothTranApplied(bool on) { fSmoothTranApplied = on ? 1 : 0; }
  // Set by the actor's joints as they evaluate during a channel pass.
  bool JointsEvaluated() const { return fJointsChanged != 0; }
  void SetJointsEvaluated() { fJointsChanged = 1; }
  void GetOffset(VERTEX* out) const;

  // ---- world-space vertices ----------------------------------------------------
  // Poses the vertices into world space. 0 (also when there is nothing to do)
  // or -1 when the display list is missing.
  virtual int ComputeWorldSpaceVerts(bool forTracking);
  VERTEX* WorldSpaceVerts();
  VERTEX* WorldSpaceTrackingVerts();
  // World-space points of the neighbouring frame, kept for motion blur.
  std::vector<VERTEX>& PreviousWorldPoints() { return fPreviousWorldPts; }
  // Level 0: the world-space vertices; higher levels: those of the
  // mesh-engine object's subdivided geometry, or null.
  VERTEX* SubdivWorldSpaceVerts(int level);
  VERTEX* SubdivVertexNormals(int level);
  // The mesh-engine geometry of a subdivision level that stands for the
  // actor: for a body part of a figure drawn as one subdivided skin (at a
  // level above 0, or with force outside a picking pass) the skin's geometry
  // of that level for the figure's root and the parts that subdivide with
  // it, null above level 0 for the others; else the actor's own object's
  // geometry of that level (level 0 when it has none), null without one.
  class MEGeom* SubdivGeom(int level, bool force);
  // What a morph of the actor works on: the single skin's level-0 geometry
  // for a body part of a subdivided-skin figure (at an effective level above
  // 0, or outside a picking pass), else the actor's own.
  class MEGeom* BaseMEGeomForMorphing();
  // The edge list with it: the skin's for the figure's root, none for a part
  // that subdivides with the figure at its own level above 0, else dList.
  EDGELIST* BaseDListForMorphing();
  GEOM* BaseGeomForMorphing();
  // Each polygon of the geometry at the actor's effective level mapped to the
  // level-0 polygon it came from (kept while its length fits).
  BArray<int>& CurSubdivToBasePolyRemapTable();
  // Marks the subdivided object that stands for the actor as needing a new
  // subdivision (or clears the mark).
  void SetSubdivDirty(bool dirty);
  // Lets every channel adjust the subdivided vertices of that level.
  void ProcessParmsSubdivVertMunge(int level);
  // Deletes the geometry channels (kind 48) and the alternate geometries.
  void DeleteGeomChannels();
  void SetCreaseAngle(float degrees);
  void GeomTempraryLocalToWorld();
  void GeomRestoreToLocal();

  // Enables or disables every value operation of every channel.
  void EnableAllValueOps(bool on);

  // ---- channel-value caching ---------------------------------------------------
  bool BeginParmCaching();
  void EndParmCaching();
  void CacheParmValues();
  void SetCachedOn();
  void SetCachedOff();

  // ---- weight maps and custom data ---------------------------------------------
  int GetWeightMapIndexByName(const char* name) const;
  DEWeightMap* GetWeightMapByIndex(int index) const;
  DEWeightMap* GetWeightMapByName(const char* name) const;
  void AddWeightMap(DEWeightMap* map);
  DEWeightMap* AddWeightMap(const char* name);
  void WeightMapAddRef(int index);
  void WeightMapAddRef(const char* name);
  void WeightMapRelease(int index);
  void WeightMapRelease(const char* name);
  long NumWeightMaps() const { return static_cast<long>(fWeightMaps.size()); }
  void SetCustomData(const char* key, const char* value, unsigned char flagA, unsigned char flagB);
  // The value, or the empty text; looking a key up creates nothing.
  BString CustomData(const char* key) const;
  bool HasCustomData(const char* key) const;
  const std::map<BString, DEActorCustomData>& AllCustomData() const { return fCustomData; }

  // ---- vertex groups and kept settings -------------------------------------------
  // The group of that name, made when missing (an empty name makes none).
  BVertGroupProperty* AddVertsGroupByName(const char* name);
  BVertGroupProperty* GetVertsGroupByName(const char* name) const;
  long NumVertsGroups() const;
  BVertGroupProperty* VertsGroupAt(long i) const;
  // The group's cloth settings, made with the defaults when it has none.
  BStitchProperties* VertsGroupStitch(BVertGroupProperty* group);
  // Copies every morph target of source onto this actor, vertex for vertex
  // (sameMesh, at vertexOffset) or by position (each vertex takes the
  // weighted deltas of its 4 nearest source vertices). Targets of the same
  // internal name are reused. targets and created, when given, receive the
  // destination of every copied target and whether it was made. 1 after
  // copying; 0 without geometry on either side or from itself.
  int CopyMorphsFrom(DEActor3D* source, BArray<DETargetParm*>* targets, BArray<bool>* created, int vertexOffset,
                     bool sameMesh);
  // The same with the morph targets among channels of another figure, their
  // deltas looked up by position over all of that figure's actors.
  int CopyMorphsFrom(DEFigure* sourceFigure, const BArray<DEParm*>& channels, bool sameMesh,
                     BArray<DETargetParm*>* targets, BArray<bool>* created, int vertexOffset);
  // ---- limb dragging: the chain of bones above a dragged end follows it
  // in four weighted stages per scene step ----
  // Drags this actor's end by (dx, dy, dz) in world space and runs one step.
  virtual void StartDynamics(float dx, float dy, float dz);
  void MakeDynamicsChain();
  void SetupForDynamics();
  void FindGoal();
  void CalcForces();
  void ApplyForces();
  void UpdateCompositeVelocity();
  void UpdateCompositeVelocity_Euler();
  void ApplyCompositeVelocity();
  void AbsorbDynamicsMatrix();
  void AbsorbDynamicsTranslation() {}
  void CheckEquilibrium(float*) {}
  bool DynamicsSettled() const { return fSettled != 0; }
  // Asks the scene's handler for the next step.
  void ContinueDynamics();
  // Takes the actor out of the dynamics chain: the member byte and both
  // links. A chain of an earlier drag must not be solved again with the
  // next one.
  void ClearDynamicsChain() {
    fDynamicsOn = 0;
    fDynamicsChainNext = nullptr;
    fDynamicsChainGoal = nullptr;
  }
  bool DynamicsOn() const { return fDynamicsOn != 0; }
  DEActor3D* DynamicsChainNext() const { return fDynamicsChainNext; }
  DEActor3D* DynamicsChainGoal() const { return fDynamicsChainGoal; }
  float DynamicsAngle() const { return fDynamicsAngle; }
  const VERTEX& RotationAxis() const { return fRotationAxis; }
  const VERTEX& TargetPoint() const { return fTargetPoint; }
  void SetTargetPoint(const VERTEX& p) { fTargetPoint = p; }
  const float* SavedWorldEndPoint() const { return fSavedWorldEndPoint; }

  // Takes the first group of that name out of the list and deletes it: 1, or
  // 0 when there is none.
  long RemoveVertsGroupByName(const char* name);
  // Renumbers every group's bits through the table (new index per old
  // vertex, -1 for a removed one).
  void ReindexVertsGroups(const BArray<long>& table);
  // Draws the group's vertices as red points into the software 3D context;
  // nothing without a context or for a group of another actor.
  void DrawVertsGroup(BVertGroupProperty* group);
  // Deletes the polygons of a polygon group and the vertices only they used;
  // vertex groups, weight maps and weld goals follow the renumbering (not in
  // setup mode, where only the geometry changes).
  void DeletePolygonGroup(const char* groupName);
  // The dynamic-property registry, made on first attachment.
  bool AttachProperty(BDynamicProperty* property, bool replace);
  BDynamicProperty* GetProperty(unsigned int id);
  // The actor's motion paths, an empty list made on first use.
  DEPaths& Paths();
  DEPaths* PathsIfAny() const { return fPaths.get(); }
  // Whether the actor has at least one motion path.
  bool HasPaths() const;
  // The registry of the actor's properties (null until one is attached),
  // and the registry made on first use.
  BPropertyRegistery* PropertyRegistry() const { return fPropertyRegistry.get(); }
  BPropertyRegistery& MakePropertyRegistry();

  // ---- matrices, built from the channels ---------------------------------------
  // Resets the local and scale matrices to identity and lets every channel
  // of the list, in list order, multiply its transform on the right.
  virtual void CalcLocalMat();
  // world = local · parent world, with the pivot moved by the parent's
  // deforming channels; placement = scale · world.
  virtual void CalcWorldMat();
  virtual void CalcInverse();
  // Evaluates this actor and, depth first, every descendant.
  virtual void ApplyParms();
  void SetLocalMatrix(const float m[4][4]);
  void GetLocalMatrix(float out[4][4]) const;
  void SetScaleMatrix(const float m[4][4]);
  void GetScaleMatrix(float out[4][4]) const;
  void GetWorldMatrix(float out[4][4]) const;
  // absorb 0 takes m as the world matrix; otherwise m's rotation is turned
  // back into a local rotation within the rotation channels' limits.
  virtual void SetWorldMatrix(const float m[4][4], int absorb);
  // scale · world: where the actor's own vertices go (children do not inherit
  // the scale matrix).
  void GetVertexWorldMat(float out[4][4]) const;
  // Sets the rotation channels so that the world rotation becomes m (keyed
  // at the current frame; value operations are allowed for). m changes.
  void AbsorbWorldRotationMatrix(float m[4][4]);
  // Folds value operations (withValueOps) and point-at, constraint and
  // dynamic-parent effects into the plain channels.
  void BakeTransforms(bool withValueOps);
  // The origin and end-point marker, sized from the bounds.
  virtual void MakeOriginGeom();
  GEOM* OriginGeom() const { return fOriginGeom; }
  bool AnimatableOrigin() const { return (fFlags & kFlagAnimatableOrigin) != 0; }
  void SetAnimatableOrigin(bool on);
  bool NeedsBakedTransforms(bool withValueOps);
  float fLocalMat[4][4];
  float fScaleMat[4][4];
  float fWorldMat[4][4];
  float fInverseMat[4][4];  // inverse of the world matrix
  float fVertexWorldMat[4][4];
  float fInverseVertexWorldMat[4][4];
  float fOrientationMat[4][4];
  float fInverseOrientationMat[4][4];
  // The inverse of the actor's own rotation that its joints gather during
  // one vertex pass; the last joint applies it.
  float fJointAccumMat[4][4];

  // While on, the actor's channels evaluate without value operations and
  // without conforming.
  bool SkipParmValueOps() const { return fSkipParmValueOps; }
  // A change drops the source values read so far in the running evaluation
  // of value operations: they were read with the switch as it was.
  void SetSkipParmValueOps(bool on);
  // While set, channel reads leave out what a conforming target adds.
  bool ConformSuppressed() const { return fConformSuppressed; }
  void SetConformSuppressed(bool on) { fConformSuppressed = on; }
  // Values the transform channels store while they apply.
  void SetTranslationValue(int axis, float v) { fTranslation[axis] = v; }
  float TranslationValue(int axis) const { return fTranslation[axis]; }
  void SetAppliedRotation(int axis, float degrees) { fAppliedRotation[axis] = degrees; }
  float AppliedRotation(int axis) const { return fAppliedRotation[axis]; }
  // With an orientation in use the actor applies its translations itself.
  bool OrientationInUse() const { return (fFlags & kFlagOrientation) != 0; }
  // ---- morph targets from the current state ---------------------------------
  typedef bool (*ParmFilter)(DEParm*);
  // A morph target of what the actor looks like now; null without geometry.
  DEParm* CreateMorphTargetFromCurrentState(const char* name);
  // A copy of the geometry in the shape the accepted channels give it (the
  // caller owns it); null without geometry.
  GEOM* CreateMorphTargetGeomFromCurrentState(ParmFilter filter);
  // The accepted channels deform the edge list's working vertices.
  void CreateMorphTargetFromCurrentState_DoVertMunge(ParmFilter filter);
  // A new morph channel holding geom's offsets (geom may be null: an empty
  // target); null when the offsets cannot be taken.
  DEParm* AddMorphTargetGeom(GEOM* geom, const char* name, bool reorder, bool appendAsIs, int level, bool flag);
  DEParm* AddMorphTargetFile(const char* path, const char* name, bool reorder, bool appendAsIs);
  // A name no channel bears as internal name, in the ":n" form.
  BString MakeUniqueParmName(const char* name);
  bool NeedsHiResTargetGeoms();
  bool HasTargetParm();
  DEParm* FindConformingTargetParm(const char* name) const { return name ? TargetParmByName(name) : nullptr; }
  // ---- alternate geometries (records owned, 1-based positions) ---------------
  virtual ALTERNATE_ACTOR_GEOM* FindAltGeomByInternalName(const char* name);
  virtual void AddAltGeom(ALTERNATE_ACTOR_GEOM* record);
  virtual void DeleteAltGeomByInternalName(const char* name);
  // Shows record index, or the actor's own geometry for index < 1; switches
  // run one at a time across the process.
  virtual void UseAlternateGeom(int index);
  long NumAltGeoms() const { return static_cast<long>(fAltGeoms.size()); }
  ALTERNATE_ACTOR_GEOM* AltGeomAt(long position) const {
    return position >= 1 && position <= NumAltGeoms() ? fAltGeoms[static_cast<size_t>(position - 1)] : nullptr;
  }
  int CurrentAltGeom() const { return fCurAltGeom; }
  void FreeAltGeoms();
  // ---- orientation: a fixed turn of the local axes about the origin ----------
  const float* OrientationAngles() const { return fOrientationAngles; }
  // The angles alone; the matrices are rebuilt by RecalcOrientation.
  void SetOrientationAngles(const float angles[3]) {
    for (int k = 0; k < 3; ++k) fOrientationAngles[k] = angles[k];
  }
  // identity without orientation, else Rx · Ry · Rz.
  void GetOrientationRotationMatrix(float out[4][4]) const;
  void RecalcOrientation();
  // false when the tracking box could not be rebuilt (the angles and
  // matrices are set all the same).
  bool SetOrientation(float x, float y, float z, bool rebuildTracking, bool keepEvaluated, bool setInitial);
  bool AnimatableOrientation() const { return (fFlags & kFlagAnimatableOrientation) != 0; }
  // Moves the angles into the "OrientationX/Y/Z" channels and back.
  void SetAnimatableOrientation(bool on);
  // The first rotation axis along the bone.
  void AlignOrientationToChild();
  // Origin at the geometry's centre, end point at its top (or its far side
  // when flat).
  void AddOriginEndPoint();
  void SetOrientationInUse(bool on) { SetFlag(kFlagOrientation, on); }

  // ---- space points ------------------------------------------------------------
  const float* Origin() const { return fOrigin; }
  void SetOrigin(float x, float y, float z) {
    fOrigin[0] = x;
    fOrigin[1] = y;
    fOrigin[2] = z;
  }
  // The origin channels set one axis of the origin; the end point moves
  // with it.
  void MoveOriginAxis(int axis, float v);
  const float* EndPoint() const { return fEndPoint; }
  void SetEndPoint(float x, float y, float z);
  const float* OriginalOrigin() const { return fOriginalOrigin; }
  void SetOriginalOrigin(const VERTEX* v);
  const float* OriginalEndPoint() const { return fOriginalEndPoint; }
  const float* ResetOrigin() const { return fResetOrigin; }
  void SetResetOrigin(const VERTEX* v);
  const float* UpPoint() const { return fUpPoint; }
  const float* ParentOffset() const { return fParentOffset; }
  const float* WorldOrigin() const { return fWorldOrigin; }

  // The actor of the figure this actor's figure is fitted to.
  DEActor3D* ConformingTargetActor() const { return fConformingTargetActor; }
  void SetConformingTargetActor(DEActor3D* actor) { SetConformingTarget(actor, false, false); }
  // The IK chain the actor is a link of, the chain it is the goal of.
  DEInkyChain* IKChain() const { return fIKChain; }
  void SetIKChain(DEInkyChain* chain) { fIKChain = chain; }
  DEInkyChain* GoalChain() const { return fGoalChain; }
  void SetGoalChain(DEInkyChain* chain) { fGoalChain = chain; }
  bool IKGoal() const { return fIKGoal; }
  void SetIKGoal(bool on) { fIKGoal = on; }

  // ---- selection ---------------------------------------------------------------
  void SetSelected(bool on) { fSelected = on; }
  bool IsSelected() const { return fSelected; }
  virtual void Select();
  DEParm* SelectedParm() const { return fSelectedParm; }
  DEParm* GetSelectedParm() const { return fSelectedParm; }
  // Selects a channel of this actor (others are ignored).
  void SelectParm(DEParm* parm);
  void SelectFirstAvailableParm();
  DEParm* PointAtParm() const { return fPointAtParm; }
  void SetPointAtParm(DEParm* parm) { fPointAtParm = parm; }
  // Removes the channel from the list; with destroy it is deleted too.
  virtual void DeleteParm(DEParm* parm, bool destroy);
  virtual void KeysChanged();
  virtual void ValuesChanged();
  // Moves the actor's bone (setup mode) by the matrix, its children with it;
  // the middle flag has no effect.
  virtual void TransformBone(float (*m)[4], bool, bool updateParentEndPoint);
  // Centres every primary deformer channel of the actor at the point.
  virtual void RecenterDeforms(const float* p);
  // Zones of the deformer channels; with synchronizePairs the partner
  // channels of the figure take the settings over.
  virtual void RecalcDeforms(bool synchronizePairs);
  // Zones of every deformer channel of the figure that works on this actor.
  void RecalcDependentDeforms();
  // ---- dynamic parent and world moves ------------------------------------------
  // The translation channels (the dolly channels for the current camera
  // hanging from a figure), null where missing.
  void TranslationChannels(DEParm* out[3]);
  class DEDynamicParentParm* DynamicParentParm();
  // The dynamic-parent channel is switched off while the scene recalculates
  // where it puts the actor, and on again afterwards.
  void BeginDynamicParentRecalculation();
  void EndDynamicParentRecalculation();
  // While capturing, the translation channels are keyed on every frame and
  // take the dynamic parent's moves.
  void BeginDynamicParentCapture();
  void EndDynamicParentCapture();
  // Hands the actor a world position for its origin.
  void StuffDynamicsParentParm(float x, float y, float z);
  // The origin goes to the world position (null: nothing).
  void MoveToWorldPos(const VERTEX* p);
  // The change of the translation channels that moves the actor by a shift
  // given in world space.
  VERTEX TranslationForWorldShift(const VERTEX& shift) const;
  // The translation channels alone place the origin where the world matrix
  // puts it.
  void AbsorbWorldspaceTrans();
  // Lifts or lowers the actor so that its lowest world point lies at h.
  void SetHeightAboveGround(float h);

  // ---- balance ------------------------------------------------------------------
  // The mass divided by the figure's total (1 for a total of 0).
  float NormalizeMass(double total);
  float NormMass() const { return fNormMass; }
  bool WantsToBeBalanced();
  // The head, neck, collars and shoulders turn back after balancing (not
  // when selected or the parent of the selected actor).
  bool WantsBalanceKeepAlignment();
  void SetLocalCenterOfMass(float x, float y, float z) {
    fLocalCenterOfMass[0] = x, fLocalCenterOfMass[1] = y, fLocalCenterOfMass[2] = z;
  }
  const float* WorldCenterOfMass() const { return fWorldCenterOfMass; }
  void PlaceCenterOfMass();
  void GetWorldSpaceCenterOfMass(VERTEX* out);
  void RememberAlignment();
  const VERTEX* RememberedAlignment() const { return fRememberedAlign; }
  // Children's mass and mass-weighted centres, gathered upwards.
  void CalcChildrenCenterOfMass();
  double ChildrenMass() const { return fChildrenMass; }
  const float* ChildrenCenterOfMass() const { return fChildrenCenterOfMass; }
  // One balancing pass over the subtree.
  void DoBalanceIteration();

  // ---- point-at and constraints ---------------------------------------------
  // The point-at channel's target, or null.
  DEActor3D* PointAtTarget() const;
  // Makes the point-at channel (strength 1) when a target is given and
  // there is none; the target may be null.
  void SetPointAtTarget(DEActor3D* target);
  // The target of a constraint, null out of range.
  DEActor3D* ConstraintTarget(long index) const;
  class DEConstraintParm* ConstraintParmForTarget(DEActor3D* target) const;
  // The constraint channel of the target, made when needed; null for a
  // null target without a target-less constraint.
  class DEConstraintParm* AddConstraintTarget(DEActor3D* target);
  // Lists a channel the channel reader has made.
  void AddConstraintParm(class DEConstraintParm* channel);
  long NumConstraints() const { return static_cast<long>(fConstraints.size()); }
  // The world-space centre of the actor's bounds (the hip's origin for a
  // figure root, else the world origin); false for a null out.
  virtual bool GetBoundCenterWorldSpace(VERTEX* out);
  // Turns the world and placement matrices about the world origin towards
  // the target by the fraction f (lights and cameras aim their -Z axis).
  virtual void CalcPointAtScaleAndWorld(DEActor3D* target, float f, bool useTargetCentre);
  // Blends scale and rotation towards the constraint's target and pulls the
  // origin towards the target's, by the constraint's value.
  virtual void CalcConstraintScaleAndWorld(class DEConstraintParm* constraint);
  // Point-at and constraint passes over the hierarchy below the actor.
  virtual void ProcessConstraint(bool recompute, bool postIK);
  virtual void ProcessPointAt(bool recompute);
  // The inverses of the world and placement matrices.
  void RecomputeInverses();
  // Also the selection flag of the actor and of its geometry.
  void IncludeInSelection(bool on);
  // On, its figure displayed and no switched-off grouping object above it.
  virtual bool IsActuallyVisible();
  // Visible to rays: its own reflection bit and none of a grouping object
  // above it cleared.
  bool IsActuallyVisibleInReflections();
  // Edge marks of an edge list for the line drawing modes (bit 0 of every
  // record's flag word).
  void MarkEdgeListSilhouette(GEOM* geom, EDGELIST* list);
  void MarkEdgeListEdgesOnly(GEOM* geom, EDGELIST* list);
  void MarkEdgeListBackFaceCull(GEOM* geom, EDGELIST* list);
  void MarkEdgeListNotDone(GEOM* geom, EDGELIST* list);
  bool InSelection() const { return fInSelection; }
  virtual void AutoReduceKeys(int, int) {}
  // Fills the rotation channels' quaternion caches around the frame; false
  // when it cannot.
  virtual bool QuaternioncacheInterpolation(int startFrame, int count);
  // Quaternion interpolation of the three rotation channels on or off (on
  // only with a movie of two frames or more and a curve of other than one
  // key); the rotation caches are emptied either way.
  void QuaternionEnable(bool on);
  // Sizes every curve for the movie and renews the quaternion state.
  void QuaternionInterpolateAll();
  void QuatLinearInterp(struct DEInterpKey*, int, int);
  void QuatSplineInterp(struct DEInterpKey*, int, int);
  virtual void CreateIntervalKeys(int, int, int) {}

  // ---- mesh-engine objects -----------------------------------------------------
  MEObject* MeObject() const { return fMeObject; }
  MEObject* MeTrackingObject() const { return fMeTrackingObject; }
  MEObject* MeOriginObject() const { return fMeOriginObject; }
  // World-space copies shown while an IK goal is dragged ("_IK", "_IKPROXY"),
  // made on first use.
  MEObject* MeIkObject() const { return fMeIkObject; }
  MEObject* MeIkTrackingObject() const { return fMeIkTrackingObject; }
  EDGELIST* IkDList() const { return fIkDList; }
  EDGELIST* IkTrackingDList() const { return fIkTrackingDList; }
  EDGELIST* OriginDList() const { return fOriginDList; }
  bool DrawOrigin() const { return fAlwaysDisplayOrigin || fDrawOriginTemporarily; }
  void SetAlwaysDisplayOrigin(bool on) { fAlwaysDisplayOrigin = on; }
  int SubdivLevelSetting() const { return fSubdivLevel; }
  void SetSubdivLevel(int level) { fSubdivLevel = level; }

  // ---- figure membership, IK parents, weld goals, hand-over ----------------------
  // The parent a chain goal takes while its chain is on (its figure's root).
  DEActor3D* IKParent() const { return fIKParent; }
  void SetIKParent(DEActor3D* actor) { fIKParent = actor; }
  // A goal's ordinary parent and the actors hanging from it by that parent.
  std::vector<DEActor3D*>& NonInkyChildren() { return fNonInkyChildren; }
  // First vertex of the body part inside its figure's combined mesh.
  long UnimeshVertOffset() const { return fUnimeshVertOffset; }
  void SetUnimeshVertOffset(long v) { fUnimeshVertOffset = v; }
  // Weld goals: at most 8 partner actors, each with a map from a vertex of
  // this actor to the partner's vertex it is welded to (ascending order).
  enum { kMaxWeldGoals = 8 };
  long NumWeldGoalActors() const { return static_cast<long>(fWeldGoals.size()); }
  DEActor3D* WeldGoalActor(long i) const;
  long NumWeldGoalsForActor(long i) const;
  const std::map<long, long>* WeldGoalMap(long i) const;
  // The partner vertex v is welded to on goal i, or -1.
  long WeldGoal(long i, long v) const;
  // A new goal's index (an existing goal's old one); -1 for "UNIVERSE" or
  // with 8 goals. The goal lists this actor among its attachments.
  int AddWeldGoalActor(DEActor3D* goal);
  // The goal's former index, later goals moving down; -1 when absent.
  int RemoveWeldGoalActor(DEActor3D* goal);
  int WeldGoalActorIndex(DEActor3D* goal) const;
  long NumWeldGoalsForActor(DEActor3D* goal) const;
  int WeldGoal(DEActor3D* goal, const int& vertex) const;
  // The goal's map, or an empty map for an actor that is no goal.
  const std::map<long, long>& WeldGoalsForActor(DEActor3D* goal) const;
  // Rebuilds goal index's map: each vertex goes to a goal vertex closer than
  // the threshold on every axis, border to border (any pair under the
  // figure's legacy welding).
  void BuildWeldGoalsForActor(const int& index, const float& threshold);
  // Adds or replaces the pairs of a partner; false when 8 partners exist.
  bool SetWeldGoalPairs(DEActor3D* partner, const std::map<long, long>& pairs);
  void ClearWeldGoals() { fWeldGoals.clear(); }
  bool SharedEdgesMarked() const { return fSharedEdgesMarked; }
  void SetSharedEdgesMarked() { fSharedEdgesMarked = true; }
  // Renames moving actors take the figure's number; see the parenting code.
  static void SetFigOrDocRecursively(DEActor3D* actor, void (*renameFn)(DEActor3D*, BString&));
  // A prop takes over the bending of its parent: 0, or -1 when nothing was done.
  int InheritBending(DEActor3D* parent);
  void DeleteAllDeformerParms();
  void SetParentByName(const char* internalName);
  // Changes the rotation and translation channels so that the world matrix
  // becomes world again under the present parent.
  void AdjustToNewParent(const float world[4][4]);
  // Body parts, props, hair, force fields and measurements are rendered.
  bool IsRenderable() const;
  // Hands the posed geometry to the scene's current enumerator: 0, or -1
  // when the enumerator refused it.
  virtual int EnumerateGeometry();
  virtual int DrawDList() { return EnumerateGeometry(); }
  // Brings the actor's display up to date before a draw; 0, or an error
  // that stops the scene's update. Plain actors have nothing to do.
  virtual int UpdateDlist(float (*view)[4]);

  // ---- display lists of the preview drawing ----------------------------------
  // The world origin from the origin and the placement matrix.
  void UpdateCurOrigin();
  // Refreshes the arrays of the display list (or of the world-space list
  // while dragged as an IK goal) for the view: world and screen positions,
  // w, and the camera-space normals that hidden-line and outline passes
  // need. false only when the world-space list's crease edges cannot be
  // prepared.
  virtual bool ReMakeDisplayList(float (*view)[4]);
  // The same for the tracking proxy, then its screen centre.
  virtual void ReMakeTrackingDisplayList(float (*view)[4]);
  // A box proxy of the size around centre (props at full size, other actors
  // at 0.75; "GROUND" only top and bottom). false when it cannot be made.
  bool MakeTrackingGeom(float sx, float sy, float sz, VERTEX centre);
  // The screen rectangle from the bounds' corners (corners: 8 points already
  // in screen space, or null). Always true.
  bool MakeScreenBBox(float (*view)[4], VERTEX* corners);
  // The nearest and farthest depth of the actor in the view (100000 and
  // -100000 when nothing is taken); false when the actor is off.
  virtual bool CalcZBounds(float (*view)[4], float* zMin, float* zMax);
  virtual void RemakeOriginDList(float (*view)[4]);
  void RemakeEndPointDList(float (*view)[4]);
  // Bump spaces are made for a hidden-line render with bump maps.
  virtual bool NeedsBump();
  // The head of the material chain the actor draws with: its own with the
  // own-materials flag, else its figure's, else null.
  virtual MEMaterial* GetMaterialPtr() const;
  // A temporary geometry sharing the drawn geometry's arrays, with the
  // crease-split vertex count when the mesh engine split vertices.
  void MakeTmpCreasedGeom();
  GEOM* CreasedGeom() const { return fCreasedGeom; }
  // Grows the drawn list's arrays (and extraArray) by the crease-split
  // vertices for the hidden-line renderer.
  void UpdateArraysForD4Renderer(VERTEX** extraArray);
  EDGELIST* EndPointDList() const { return fEndPointDList; }
  // The user may delete the actor ("GROUND" with a box proxy may not).
  bool Removable() const { return fRemovable != 0; }
  const float* ScreenRect() const { return fScreenRect; }
  const float* ScreenCentre() const { return fScreenCentre; }
  // Screen positions (divided by w) of the last projection, and of the
  // second pass; screenVertCount counts the crease-split vertices too.
  const std::vector<VERTEX>& ScreenVerts() const { return fScreenVerts; }
  const std::vector<VERTEX>& AltScreenVerts() const { return fAltScreenVerts; }
  long ScreenVertCount() const { return fScreenVertCount; }
  // Drops both screen-position arrays and their count.
  void FreeScreenSpaceVerts();
  VERTEX* VertexNormalArray() const { return fVertexNormalArray; }
  // The owned per-vertex arrays of a hidden-line render, as slots to fill.
  VERTEX*& VertexNormalArraySlot() { return fVertexNormalArray; }
  struct BUMP_SPACE*& BumpSpaceArraySlot() { return fBumpSpaceArray; }
  // Draws one geometry of the actor from its refreshed display list: the
  // line pass without a software context, for the highlight or in a
  // hidden-line render, else the context pass.
  virtual void ProcessDList(GEOM* geom, EDGELIST* list, unsigned char shaded);
  void SetMaxElems(int n) { fMaxElems = n; }
  // A channel has keys of differing values (and none is static).
  bool Animates();
  bool HasJoints();
  // The style the actor is shown in: its own, its figure's or the scene's.
  int DisplayStyle(bool forDrawing);
  // Motion of the origin between the frame before and the frame (0: 0 to 1),
  // and the turn angles of the world matrix over that step.
  void GetVelocityAtFrame(int frame, VERTEX* velocity, VERTEX* angular);
  void SetFreeTranslates(bool on) { fFreeTranslates = on ? 1 : 0; }
  bool FreeTranslates() const { return fFreeTranslates != 0; }
  bool DrawOriginTemporarily() const { return fDrawOriginTemporarily; }
  void SetDrawOriginTemporarily(bool on) { fDrawOriginTemporarily = on; }
  // Re-aligns a conforming actor onto its conforming target after its own
  // matrices were computed.
  void AlignToConformingTarget();
  // Mass from the placement's scales, the mass value and the body part.
  float GetMass();
  double MassValue() const { return fMassValue; }
  void SetMassValue(double v) { fMassValue = v; }
  // Bounds of the geometry placed in the world; the empty box (100000 ..
  // -100000) without geometry.
  void GetPositionedBounds(float* minX, float* minY, float* minZ, float* maxX, float* maxY, float* maxZ, float* c1,
                           float* c2, float* c3);
  void ScaleToUnitBox();
  // Grows box by the actor's bounds: only a switched-on actor included in
  // bounds, with geometry and edge list, and no camera, light or ground.
  void AddToBBox(struct BOUNDING_BOX* box);
  void SetColor(uint16_t red, uint16_t green, uint16_t blue);
  bool HasColor() const { return fHasColor; }
  const uint16_t* Color() const { return fColor; }
  bool DisplaysEndPoint() const { return fDisplayEndPoint; }
  void DisplayEndPoint(bool show);
  // always: the always-shown byte, else the temporary one; the origin shows
  // while either is set.
  void DisplayOrigin(bool show, bool hideChannels, bool always);
  // Sets the end point from the only body-part child (or the IK goal that
  // hangs from this actor), the hip's from its first rotation axis, makes
  // the up point and places the three points by the placement matrix.
  void PlaceSpacePoints(VERTEX* o, VERTEX* e, VERTEX* u);
  // The three points placed as they stand.
  void PlaceSpacePointsAsTheyStand(VERTEX* o, VERTEX* e, VERTEX* u) const;
  // The up point: 0.15 across the middle of the bone, away from the axis
  // along which the bone extends least.
  void MakeSpacePoint();

  // ---- bones -------------------------------------------------------------------
  void GetOrigin(VERTEX* out) const;
  void SetOrigin(const VERTEX* p);
  void GetEndPoint(VERTEX* out) const;
  // Also the file end point; a bone shown in setup mode is rebuilt.
  void SetEndPoint(const VERTEX* p);
  // The dynamics actor's end point follows its first child.
  void CalcEndPoint();
  // Moves the origin; keepEffective keeps the origin channels' effective
  // values (value operations included) at the new origin.
  void SetOffset(const VERTEX* newOrigin, bool alsoResetAndOriginal, bool keepEffective, bool alsoInitValues);
  // Turns the world points (and the targets, both brought into parent space
  // here) back into rotation and, where free, translation channel values;
  // with applyToMatrices only the matrices change.
  void DoWorldEndPointAlignment(bool force, bool applyToMatrices, VERTEX* targetOrigin, VERTEX* targetEnd);
  void AlignToWorldSpaceEndPointsRecursively(bool onlyFlaggedChains, bool force);
  // Turns the limb so that its end follows a world-space displacement.
  void RotateByDisplacedEndPoint(float dx, float dy, float dz, float amount);
  bool ChangeableParent();
  // Every primary deformer channel of the actor, and every secondary one of
  // the figure that acts on it, is centred at the point.
  void RecenterJoints(const VERTEX* centre);
  // The nearest ancestor of that internal name (never the actor itself).
  DEActor3D* OfChild(const char* name);
  // A parent with one body-part child takes a moved child's origin as end
  // point.
  static bool sAutoLockEndPoints;
  // The axis of the last camera-relative limb rotation.
  static float sLimbRotationAxis[3];

  // ---- absorbing matrices into channels -----------------------------------------
  // Decomposes m in the rotation order (near the last absorbed angles),
  // snaps tiny angles when asked and writes slot i's angle, from firstSlot
  // on, to the rotation channel of axis order[i]. With current (the axes'
  // present values) the channel's own value moves by the change, so value
  // operations still give the angle; addKeys keys the current frame.
  void AbsorbRotationAngles(const float m[4][4], bool snap, int firstSlot, const float current[3], bool addKeys);
  // The translation channels (codes 4, 5, 6) that exist.
  void SetTranslationChannels(float x, float y, float z);
  void AbsorbNewWorldSpaceMat(float m[4][4]);
  void AbsorbTransAndRotOrbiting(float m[4][4], VERTEX* focusPoint);
  // A translation channel comes before any rotation channel.
  bool IsOrbiting();
  void AdjustToNewParentMatrix(float parentWorld[4][4], float parentScale[4][4], bool withScale);
  void AdjustToNewParentMatrixOrbiting();
  // The rotation becomes (current rotation) · m.
  void AbsorbAdditionalRotMat(float m[4][4], bool addKeys, bool skipFirstAxis);
  const float* ThirdPoint() const { return fUpPoint; }
  void SetThirdPoint(float x, float y, float z) {
    fUpPoint[0] = x;
    fUpPoint[1] = y;
    fUpPoint[2] = z;
  }
  void SetConformEndPoint(float x, float y, float z) {
    fConformEndPoint[0] = x;
    fConformEndPoint[1] = y;
    fConformEndPoint[2] = z;
  }
  const float* DynamicsGoal() const { return fDynamicsGoal; }
  const float* WorldEndPoint() const { return fWorldEndPoint; }
  bool DynamicsChainMember() const { return fDynamicsOn != 0; }
  bool DynamicsChainStop() const { return fDynamicsChainStop; }
  const float* ConformEndPoint() const { return fConformEndPoint; }
  // The points PrepareForUndo kept.
  const float* UndoOriginalOrigin() const { return fUndoOrigin; }
  const float* UndoOriginalEndPoint() const { return fUndoEndPoint; }
  const float* UndoConformEndPoint() const { return fUndoConformEndPoint; }
  // Single points an undo record puts back, nothing else moving with them.
  void PutEndPointOnly(const float p[3]) {
    for (int i = 0; i < 3; ++i) fEndPoint[i] = p[i];
  }
  void PutOriginalEndPointOnly(const float p[3]) {
    for (int i = 0; i < 3; ++i) fOriginalEndPoint[i] = p[i];
  }
  // An undo record of the actor's points and channels (the caller owns it);
  // actors with further state give a record of their own kind.
  virtual class DEActorUndoData* CreateUndoData(bool fromUndoCopies, bool applyChannels);
  virtual void DestroyUndoData(class DEActorUndoData* record);
  // Where the geometry is loaded from, as SetStorageInfo keeps it.
  int64_t StorageOffset() const { return fStorageOffset; }
  int FirstStorageKind() const { return fFirstStorageKind; }
  int64_t FirstStorageOffset() const { return fFirstStorageOffset; }
  const BString& FirstStorageName() const { return fFirstStorageName; }
  const BString& FirstStorageExtraName() const { return fFirstStorageName2; }
  void PutStorage(int kind, int64_t offset, const char* name, const char* extraName) {
    fStorageKind = kind;
    fStorageOffset = offset;
    fStorageName = name;
    fStorageExtraName = extraName;
  }
  void PutFirstStorage(int kind, int64_t offset, const char* name, const char* extraName) {
    fFirstStorageKind = kind;
    fFirstStorageOffset = offset;
    fFirstStorageName = name;
    fFirstStorageName2 = extraName;
  }

  // ---- materials of an actor outside a figure ---------------------------------
  // The actor's material of that internal name, or null.
  // Reads the older word-based channel stream: 0, or -1 at the first word
  // that cannot be read (channels read before stay set).
  virtual int DoRead(BFile* file);

  // ---- writing ------------------------------------------------------------------
  // The whole actor block: head, body, closing brace. False when a print
  // failed (gSaveDiskProblem is set then).
  virtual bool DoSave(BFile* file);
  // The body of the actor block.
  virtual void WriteActorBlock(BFile* file);
  // The geometry reference lines of the geometry-only block.
  virtual void WriteGeomInfoBlock(BFile* file);
  virtual void WriteAlternateGeomBlock(BFile* file);
  // The posed, deformed geometry in world space as RIB text (nothing
  // without geometry or display list; an actor that is off writes nothing).
  virtual void WriteRIB(FILE* file);
  // Adds the actor's counts to the totals: 0, or 1 no geometry, 2 no display
  // list, 3 not in the selection, 4 no vertices, 5 no elements.
  int PrepareForExport(long* triangles, long* polygons, long* vertices, long* texVertices, long* maxPolygonSize);
  // Not available in this program: -1.
  virtual long BuildMeshTables(long, long, int);
  // The inline mesh of custom geometry, welded vertices on their goals.
  void WriteCustomGeomBody(BFile* file);
  const BString& DefaultGeomName() const { return fDefaultGeomName; }
  void SetDefaultGeomName(const char* name) { fDefaultGeomName = name ? name : ""; }
  bool DynamicsLock() const { return fDynamicsLock != 0; }
  void SetDynamicsLock(bool on) { fDynamicsLock = on ? 1 : 0; }
  bool DynamicParentOn() const { return fDynamicParentOn != 0; }
  void SetDynamicParentOn(bool on) { fDynamicParentOn = on ? 1 : 0; }
  int SubdivRenderLevel() const { return fSubdivRenderLevel; }
  void SetSubdivRenderLevel(int level) { fSubdivRenderLevel = level; }
  // Free attribute strings, kept and written back in order.
  const std::vector<BString>& Attributes() const { return fAttributes; }
  void AddAttribute(const char* text) { fAttributes.push_back(text ? text : ""); }
  // Removes the first attribute that contains the text; false when none does.
  bool RemoveAttributeContaining(const char* text) {
    for (auto it = fAttributes.begin(); it != fAttributes.end(); ++it)
      if (text && strstr(it->c_str(), text)) {
        fAttributes.erase(it);
        return true;
      }
    return false;
  }

  MEMaterial* FindMaterial(const char* name) const;
  // The first own material with that (non-empty) internal name, or null.
  MEMaterial* FindMaterialByInternalName(const char* name) const;
  // The own material named like the mesh material (never for an empty
  // name); out is set to it or to null.
  bool FindMaterial(class BGeomMaterial* meshMaterial, MEMaterial** out) const;
  // A new own material for the mesh material, supervised by the actor and
  // bound to the mesh material.
  void AddMaterial(class BGeomMaterial* meshMaterial);
  // Every material slot of the geometry bound to the own material of its
  // name, made when the actor has none of that name.
  void ValidateGeomMaterials();
  bool CheckMtlModified() const;
  // Also tells the figure (passToFigure); both mesh-engine geometries are
  // re-sorted by material either way.
  void SetMtlModified(bool modified, bool passToFigure);
  // A new material of that name owned by the actor; every geometry material
  // entry of the name is linked to it.
  MEMaterial* AddMaterial(const char* name);
  // The mesh-engine geometry's material slots bound for drawing geom: the
  // actor's own materials, or a body part's figure's of the slot names.
  void AttachMaterials(GEOM* geom, MEGeom* me);
  // A new material name on the geometry and the material of that name in the
  // list that owns the actor's materials (found or made); null, with only the
  // name added, for an actor with neither own materials nor a figure.
  MEMaterial* AddNewMaterialName(const char* name);
  long NumOwnMaterials() const { return static_cast<long>(fOwnMaterials.size()); }
  MEMaterial* OwnMaterial(long i) const {
    return i >= 0 && i < NumOwnMaterials() ? fOwnMaterials[static_cast<size_t>(i)].get() : nullptr;
  }
  // Takes the material out of the actor's own list (freed with its last user).
  void RemoveOwnMaterial(MEMaterial* material);

 protected:
  std::vector<std::shared_ptr<MEMaterial>> fOwnMaterials;
  // The step up (non-IK parent, else parent) and, after the parent changed,
  // the count of actors below each step brought up to date.
  const DEActor3D* UpStep() const { return fNonInkyParent ? fNonInkyParent : fParent; }
  void UpStepChanged(const DEActor3D* oldStep) const;
  bool WalkUpEnds() const;
  // The generation of the steps up at which a walk up from here was seen to
  // end (WalkUpEnds).
  mutable unsigned long fWalkUpEndsGeneration = 0;
  // The material the RIB output uses for a mesh material index.
  MEMaterial* RIBMaterial(long index) const;
  void ApplyStep();
  bool MungeUsesFullArray(DEParm* parm) const;
  void MungeOne(DEParm* parm, bool firstApplication);
  void ReleaseGeom(GEOM* geom);
  // Removes the objects from the mesh-engine scene and deletes them (the
  // origin object too when withOrigin).
  void ReleaseMEObjects(bool withOrigin);
  // A mesh-engine object over geom, its creases prepared from list when
  // given; *creasesFailed (when asked) tells whether that preparation failed.
  // meEdges, when given, is the mesh engine's edge list of geom, made by
  // MEGeom::MakeEdgeList.
  MEObject* MakeMEObject(const char* name, GEOM* geom, EDGELIST* list, bool visible,
                         bool* creasesFailed = nullptr, MEGeomEdges* meEdges = nullptr);

  DEFigure* fFigure;
  DEActor3D* fParent;
  DEActor3D* fNonInkyParent;
  BDynamicArray<DEActor3D*> fChildren;
  BDynamicArray<DEParm*> fParms;
  std::vector<DEActor3D*> fAttachments;
  uint32_t fFlags;
  bool fInDepthCalc;
  bool fUseZBuffer;
  bool fSelected;
  int fGeomKind;
  int fRotCodes[2];
  int fTranCodes[2];
  GEOM* fGeom;
  GEOM* fTrackingGeom;
  GEOM* fOriginGeom;
  EDGELIST* fDList;
  EDGELIST* fTrackingDList;
  std::vector<VERTEX> fWorldVerts;
  BSimpleTreeNode* fParmHierarchy = nullptr;
  std::vector<VERTEX> fTrackingWorldVerts;
  std::vector<VERTEX> fPreviousWorldPts;
  VERTEX* fSavedLocalVerts;
  std::vector<VERTEX> fPreBendVerts;
  std::vector<VERTEX> fSmoothTranDeltas;
  unsigned char fHasSmoothScaleChannels;
  unsigned char fHasSmoothTranChannels;
  unsigned char fSmoothTranApplied;
  unsigned char fJointsChanged;
  unsigned char fSubdivideWithFigure;
  int fSubdivLevel;
  int fMaxElems;
  int fDisplayStyle;
  int fBackfaceBehavior;
  int fNormalMapState;
  BArray<int> fSubdivPolyRemap;
  // Counted block of the display list's creased normals, or null.
  VERTEX* fCreasedNormals = nullptr;
  VERTEX* fTrackingCreasedNormals = nullptr;
  bool ComputeCreasedNormals(MEGeom* me, EDGELIST* list, bool normalMaps, VERTEX*& block);
  float fCreaseAngle;
  float fGeomCentre[3];
  float fBounds[6];
  double fVolume;
  VERTEX fGeomOffset;
  int fStorageKind;
  int64_t fStorageOffset;
  BString fStorageName;
  int fFirstStorageKind;
  int64_t fFirstStorageOffset;
  BString fFirstStorageName;
  BString fFirstStorageName2;
  BString fStorageExtraName;
  BString fStorageFileBesideScene;
  bool fSkipParmValueOps;
  bool fConformSuppressed = false;
  bool fIKGoal;
  bool fDynamicsChainStop = false;
  bool fInSelection;
  float fTranslation[3];
  float fAppliedRotation[3];
  float fLocalOffset[3];
  float fOrigin[3];
  float fEndPoint[3];
  float fUpPoint[3];
  float fOriginalOrigin[3];
  float fOriginalEndPoint[3];
  float fResetOrigin[3];
  float fResetEndPoint[3];
  float fConformEndPoint[3];
  float fBaseEndPoint[3];
  float fBaseUpPoint[3];
  float fFileEndPoint[3];
  float fRestEndPoint[3];
  float fWorldOrigin[3];
  float fWorldEndPoint[3];
  float fWorldUpPoint[3];
  float fParentOffset[3];
  float fLastRotAngles[3];
  DEActor3D* fConformingTargetActor;
  long fConformingCount;
  std::map<std::string, DEParm*> fConformingNameMap;
  DEInkyChain* fIKChain;
  DEInkyChain* fGoalChain;
  DEParm* fSelectedParm;
  DEParm* fPointAtParm;
  // The placement before the last point-at turn and the one the turn left:
  // a later turn of an actor nothing has placed since starts again from the
  // unturned placement instead of turning the turned one further.
  float fUnturnedWorldMat[4][4] = {};
  float fUnturnedVertexWorldMat[4][4] = {};
  float fTurnedVertexWorldMat[4][4] = {};
  bool fHasTurned = false;
  DEInterp* fActorCurve;
  MEObject* fMeObject;
  MEObject* fMeTrackingObject;
  MEObject* fMeOriginObject;
  MEObject* fMeIkObject = nullptr;
  MEObject* fMeIkTrackingObject = nullptr;
  EDGELIST* fIkDList = nullptr;
  EDGELIST* fIkTrackingDList = nullptr;
  std::vector<VERTEX> fIkWorldVerts;
  std::vector<VERTEX> fIkTrackingWorldVerts;
  EDGELIST* fOriginDList;
  EDGELIST* fEndPointDList = nullptr;
  unsigned char fRemovable = 1;
  GEOM* fCreasedGeom = nullptr;  // arrays shared, record owned
  float fScreenCentre[3] = {0, 0, 0};
  float fScreenRect[4] = {0, 0, 0, 0};
  std::vector<VERTEX> fScreenVerts;
  std::vector<VERTEX> fAltScreenVerts;
  long fScreenVertCount = 0;
  VERTEX* fVertexNormalArray = nullptr;  // counted block, owned
  struct BUMP_SPACE* fBumpSpaceArray = nullptr;  // counted block, owned
  void FreeDrawArrays();
  void FreeCreasedGeom();
  // Binds the drawn geometry's materials: the actor's own, or its figure's
  // by name.
  void BindDrawMaterials();
  // The context pass of ProcessDList (set-up, ground shadow, polygons,
  // edges).
  void ProcessDListContext(GEOM* geom, EDGELIST* list, float focal, float hither, bool setupBodyPart);
  // The world-space list (and its mesh-engine object) while dragged as an
  // IK goal, made when missing; null when it cannot be. *creasesFailed (when
  // asked) tells whether the new object's creases could not be prepared.
  EDGELIST* EnsureIkList(bool forTracking, bool* creasesFailed = nullptr);
  bool fAlwaysDisplayOrigin;
  bool fDrawOriginTemporarily;
  DEActorRenderAttributes fRenderAttributes;
  std::vector<DEWeightMap*> fWeightMaps;
  std::map<BString, DEActorCustomData> fCustomData;
  std::vector<DEActorVertsGroup> fVertsGroups;
  std::unique_ptr<DEPaths> fPaths;
  std::unique_ptr<BPropertyRegistery> fPropertyRegistry;
  DEActor3D* fIKParent = nullptr;
  std::vector<DEActor3D*> fNonInkyChildren;
  long fUnimeshVertOffset = -1;
  std::vector<std::pair<DEActor3D*, std::map<long, long>>> fWeldGoals;
  bool fSharedEdgesMarked = false;
  double fMassValue = 1.0;
  float fOrientationAngles[3] = {0, 0, 0};
  uint16_t fColor[3] = {0, 0, 0};
  bool fHasColor = false;
  bool fDisplayEndPoint = false;
  std::vector<ALTERNATE_ACTOR_GEOM*> fAltGeoms;
  int fCurAltGeom = 0;
  GEOM* fSavedDefaultGeom = nullptr;
  unsigned char fFreeTranslates = 0;
  BString fDefaultGeomName;
  float fUndoOrigin[3] = {0, 0, 0};
  float fUndoEndPoint[3] = {0, 0, 0};
  float fUndoConformEndPoint[3] = {0, 0, 0};
  float fDynamicsGoal[3] = {0, 0, 0};
  unsigned char fDynamicsLock = 0;
  // Limb-dragging state.
  unsigned char fDynamicsOn = 0;
  unsigned char fSettled = 0;
  DEActor3D* fDynamicsChainNext = nullptr;
  DEActor3D* fDynamicsChainGoal = nullptr;
  VERTEX fCompositeVelocity = {0, 0, 0};
  VERTEX fDynamicsForce = {0, 0, 0};
  float fCompositeAngle = 0.0f;
  float fDynamicsAngle = 0.0f;
  VERTEX fGoalPoint = {0, 0, 0};
  VERTEX fTargetPoint = {0, 0, 0};
  VERTEX fRotationAxis = {0, 0, 1};
  float fDynamicsRotation[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float fSavedWorldOrigin[3] = {0, 0, 0};
  float fSavedWorldEndPoint[3] = {0, 0, 0};
  unsigned char fDynamicParentOn = 0;
  int fSubdivRenderLevel = 0;
  uint32_t fMarkFlags = 0;
  bool fAuxiliaryObject = false;
  bool fGoalMarker = false;
  std::vector<BString> fAttributes;
  std::vector<class DEConstraintParm*> fConstraints;
  BSimpleTreeNode* fInactiveGroupTree = nullptr;
  unsigned char fParmHierarchyDirty = 0;
  float fNormMass = 0.0f;
  float fLocalCenterOfMass[3] = {0, 0, 0};
  float fWorldCenterOfMass[3] = {0, 0, 0};
  double fChildrenMass = 0.0;
  float fChildrenCenterOfMass[3] = {0, 0, 0};
  VERTEX fRememberedAlign[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

// The channels a morph from the current state takes: deformer props,
// morph targets, kind 113, cloth and soft-body dynamics.
bool CreateMorphTargetFromCurrentState_IncludeParm(DEParm* parm);
// A channel name no channel of the actor bears (by internal or external
// name); true when it had to change.
bool forceUniqueActorParmName(DEActor3D* actor, const char* name, BString& out, bool byInternalName);
// Renumbers target's vertices to the base mesh's order by walking both
// meshes' edges in step; nothing without a common seed edge.
class MEGeom;
void DEAutoReorderMorph(GEOM* target, MEGeom* base);
// Bakes the actor's constant morphs into geom; true when one was applied.
bool AbsorbConstantMorphTargets(DEActor3D* actor, GEOM* geom);
// Whether morph targets are renumbered to the base mesh before their
// offsets are taken.
extern bool gReorderMorphTargets;

// Moves the front channels (hair and cloth dynamics, light falloff and
// attenuation) ahead of every other channel, each group keeping its order.
void CleanupParmOrder(DEActor3D* actor);
// The partner of a deformer channel among the actor's channels (same code,
// or with FindAnyOtherJoint the same axis), or null.
DEParm* FindOtherJoint(DEActor3D* actor, DEParm* channel);
DEParm* FindAnyOtherJoint(DEActor3D* actor, DEParm* channel);
// Puts an actor's joint channels, the secondaries it holds for its
// ancestors, their partners and its smooth channels back into the order of
// its rotation channels.
void MatchJointsToGimbals(DEActor3D* actor);
// Three rotation values (degrees, by axis) composed in readOrder are set on
// the axis channels as the angles of the same rotation in the order own.
void DEReexpressRotation(const long readOrder[3], const long own[3], const float values[3], DEParm* axes[3]);
// Recomputes the matrices of an actor and its descendants without touching
// changed flags.
void RecalcDependentOps(DEActor3D* actor);
// "rHand:2" -> "lHand" and back; false (out untouched) for other names.
bool MakeLeftHandName(const char* name, char* out);
bool MakeRightHandName(const char* name, char* out);
// The first actor item of that name the scene's document parser has read.
DEActor3D* DE_FindAnyNamedActorItem(DEScene* scene, const char* name);
// Depth first, pre-order, by internal name (figure suffixes ignored).
DEActor3D* FindActorInChildrenRecursive(DEActor3D* actor, const char* name);
bool peGetNonProp(DESceneObject* item);
bool peIsFinalFigureChild(DEActor3D* actor);
// The actor name behind a mesh-engine object name ("_IK", "_proxy",
// "_origin", "_IKPROXY" suffixes removed).
void Dravo6_ActorNameFromObjectName(const char* name, BString& out);
// Whether the actor gets display lists in the current drawing (lights and
// helper props only outside hidden-line renders).
bool WantsDisplayListCreation(DEActor3D* actor);
// Newell's normal of one polygon (scaled by 100 before normalising); the
// polygon's vertex count.
long ComputePolyNormal(GEOM* geom, long polygon, bool normalise, VERTEX* out);
// One normal per polygon; points and elements of fewer than 3 corners get
// (0, 0, 1). backfacing (optional) marks faces turned from the eye (null:
// the coordinate origin).
void ComputePolygonNormals(GEOM* geom, bool normalise, VERTEX* normals, unsigned char* backfacing,
                           const VERTEX* eye = nullptr);
// Raises the share mark of every edge in the vertex's chain.
void MarkSharedEdge(class CPB_EdgeList* list, long vertex);
// The mesh engine's calls around drawing one of an actor's objects: 0 draw,
// -1 not this object, -2 no actor, -3 refused now, -4 nothing to draw.
int meEngineObjectPrepareProc(MEObject* object, DEActor3D* actor);
int meEngineObjectEndProc(MEObject* object, DEActor3D* actor);
// Picking while a morph is made: whether objects other than the edited one
// are picked; and whether actors drawn as a single skin are picked alone.
extern bool gAllowDiffMorph;
extern bool gIgnoreUnimeshForPick;
// Set while the mesh engine picks objects for an export: measurements are
// left out of it.
extern bool gPickingForExport;
// Normals as colours of the normals display: each normal turned by the
// row-major matrix (its columns taken at unit length), each component mapped
// from -1..1 to 1..0; with blend mixed into out by weight. True.
struct CPB_Point3d;
bool TransformNormals(CPB_Point3d* out, const CPB_Point3d* in, unsigned count, const float* matrix, bool blend,
                      float weight);
// The actor is the goal of an IK chain that is on.
bool DEActorIsActiveIKGoal(DEActor3D* actor);
// The actor itself or an ancestor is a grouping object that is off (or, for
// rays, that is not visible in reflections).
bool ActorHasInvisibleGroupingObjectAncestor(DEActor3D* actor);
bool ActorHasInvisibleInRTGroupingObjectAncestor(DEActor3D* actor);
// Copies mirrored data between the halves of a smooth-translation pair
// that name each other, marking the ancestor's half secondary.
void copyFlippedTranInfo(DEParm* candidate, DEParm* channel);
// Deformer-pair synchronisation: a changed channel's data is copied,
// mirrored, into its partner, or only its centre when they are not partners.
class DEDeformerParm;
void copyFlippedJointInfo(DEDeformerParm* candidate, DEDeformerParm* changed);
void copyCenterIfNeeded(DEDeformerParm* candidate, DEDeformerParm* changed);
void copyFlippedScaleInfo(DEDeformerParm* candidate, DEDeformerParm* changed);
void actorCopyFlippedJointInfo(DEActor3D* actor, DEDeformerParm* changed);
void actorCopyFlippedScaleInfo(DEActor3D* actor, DEDeformerParm* changed);
void actorCopyFlippedTranInfo(DEActor3D* actor, DEDeformerParm* changed);
// The joint channels stand in the reverse of the rotation order.
void ReverseJointsFromGimbals(DEActor3D* actor);
// other is actor or one of its ancestors (by parent links).
bool CheckAncestry(DEActor3D* actor, DEActor3D* other);
// Whether a descendant's IK chain is on and over-extended.
bool hasOverextendedIKChild(DEActor3D* actor);
// Balancing passes and their list procedures.
void peDoCalcChildrenCenterOfMass(DEActor3D* item);
void peActorDoBalance(DEActor3D* item);
void DE_ComputeAlignmentMat(const VERTEX* o, const VERTEX* e, const VERTEX* s, const VERTEX* O, const VERTEX* E,
                            const VERTEX* S, float out[4][4], float fraction);
void deActorDoBalanceAlignmentRecursive(DEActor3D* actor);
void peActorAddMassRecursive(DEActor3D* actor, double* total);
void peActorNormalizeMassRecursive(DEActor3D* actor, double* total);
void peRememberAlignment(DEActor3D* actor);
// 0.7 while a control prop is selected, else 1.
extern float hipFudgeFactor;
// Sum of the normalised masses of the last centre-of-mass pass.
extern float TotalNormMass;
// The actor whose end point follows its first child while dragging a limb.
extern DEActor3D* gDynamicsActor;
// The stage of the limb-dragging step, 1 to 4.
extern int gRungeKuttaLevel;
// True while a scene file is being read.
bool DEIsReadingFile();
// Weld-goal upkeep: the tolerance every call without its own uses.
extern const float weldGoalEps;
// Adds goal to actor's weld goals (no map is built); -1 with a null actor or
// goal, or when the actor refuses the goal.
int AddWeldGoalActor(DEActor3D* actor, DEActor3D* goal);
// Adds the goal and builds its map (with weldGoalEps or the tolerance).
void SetActorWeldGoals(DEActor3D* actor, DEActor3D* goal);
void SetActorWeldGoalsEps(DEActor3D* actor, DEActor3D* goal, const float& tolerance);
// Rebuilds the maps of the actor's goals of its own figure; a goal of
// another figure keeps the map it has.
void UpdateActorWeldGoals(DEActor3D* actor);
void UpdateActorWeldGoalsEps(DEActor3D* actor, float tolerance);
// Whole-document weld upkeep is done per figure and actor: these change
// nothing, not even the tolerance.
void SetDocWeldGoals(DEScene* scene);
void SetDocWeldGoalsEps(DEScene* scene, float tolerance);
// The same for the actor and every actor attached to it.
void UpdateActorWeldGoalsAll(DEActor3D* actor);

// The box of a mesh (minimum x, y, z, then maximum x, y, z) in its own
// frame; without a mesh or vertices, the small box of 0.2 at the origin.
void DEMeshBox(GEOM* g, float box[6]);
