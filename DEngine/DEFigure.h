#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "BArray.h"
#include "BArrayString.h"
#include "BMap.h"
#include "BVertex.h"
#include "GEOM_Measure.h"
#include "DEFigureMorphCopy.h"
#include "DEInkyChain.h"
#include "DEMorphCreationModeData.h"
#include "DESceneObject.h"
#include "MEMaterial.h"

class GEOM;
struct EDGELIST;
class BFile;
class BGeomMaterial;
class DEBendable;
class DEProp;
class MEObject;
class BMapPtrToString;
namespace Ostrand {
class SkinWeights;
}


// How a figure bends its skin.
enum DESkinType : int32_t {
  kSkinPerActor = 0,       // each body part bends its own geometry
  kSkinLinearBlend = 1,    // one welded single skin, linear-blend skinning
  kSkinReserved2 = 2,      // no bending path
  kSkinSubdivUnimesh = 3   // the "SubdivBendable" takes the bent body parts
};

// Vertex source of a combined mesh.
enum E_CreateUnibodyGeomOption : int32_t {
  eCurrentVerts = 0,
  eAbsorbConstantMorphs = 1,
  eMorphsAndDeformers = 2,
  ePosedVerts = 3
};

// A jointed figure: it groups its body parts (the root first) and owns them,
// its IK chains, its materials, its combined skin and the bendables.
class DEBVHData;
class DEParm;

class DEFigure : public DESceneObject {
 public:
  // Bits of the figure flag word.
  enum : uint64_t {
    kAllowsBending = 0x1,
    kConforming = 0x2,
    kKeysChanged = 0x4,
    kLocked = 0x8,
    kMtlModified = 0x10,
    kInSelection = 0x40,
    kConformScale = 0x80,
    kConformMorphs = 0x100,
    kReposing = 0x200,
    kConformForceEndPoint = 0x400,
    kUseConformPoints = 0x800,
    kConformFollowOrigin = 0x1000,
    kCustomSimpleSkin = 0x2000,
    kConformMagnets = 0x4000,
    kCustomSkinToWrite = 0x8000,
    kLegacyWelding = 0x10000,
    kUsesTangents = 0x20000,
    kConformTranslations = 0x40000,
    kClonedSetupFigure = 0x80000
  };

  DEFigure(DEScene* scene, DESceneObjectHandler* handler);
  ~DEFigure() override;

  // Must follow construction: names, chain array, defaults, the merged key
  // prop.
  void IFigure(const char* name);
  // Renames, made unique among the scene's figures; raises the scene's
  // names-changed flag.
  void SetName(const char* name, bool warn);
  void SetInternalName(const char* name, bool warn);
  using DESceneObject::SetInternalName;
  using DESceneObject::SetName;
  // Gives the draw-engine objects of the figure its internal name.
  void ValidateObjectNames();
  static const char* FullFigureGeomName() { return "_FULL_BODY_"; }
  static const char* SubdivBendableName() { return "SubdivBendable"; }
  static const char* LinearBendableName() { return "LinearBendable"; }
  // Ends the process with a failure status after logging.
  [[noreturn]] static void FailMemError();

  // ---- body parts ------------------------------------------------------------
  BVoidPtrArray* Actors() { return &fActors; }
  long NumActors() const { return fActors.GetCount(); }
  DEActor3D* ActorAt(long index) const;
  // The first actor becomes the root when there is none.
  void AppendActor(DEActor3D* actor);
  void PrependActor(DEActor3D* actor);
  void RemoveActor(DEActor3D* actor);
  // Takes a body part out of the figure that lists it, if that is another one.
  void TakeFromOtherFigure(DEActor3D* actor);
  DEActor3D* FindBodyPartByInternalName(const char* name);
  DEActor3D* FindBodyPartByExternalName(const char* name);
  // Keys the motion of the data into the body parts, a frame a timeline
  // frame from the current one on (the timeline grows to hold it).
  void UseBVHData(DEBVHData* data, bool quiet, bool groupings);
  // Writes the data's current frame into the body parts it maps onto.
  void ApplyBVHNodes(DEBVHData* data, float scale, bool firstFrame);
  // Motion from the scene's "<node>_null" actors: data's nodes are built
  // from them (with build), frames of it are keyed from the current frame
  // on. Nothing without data.
  void ApplyMotionDataFromGroupings(DEBVHData* data, bool build, int frames);

  // ---- set files (pose, face, hand, scale and character library files) ----------
  // Each returns true on success. Names are single file names (and
  // sub-folders single folder names) below their library folder unless
  // nameIsPath; a file is replaced only once it was written whole. A set
  // that cannot be read whole (missing, cut short, its compressed data
  // damaged) is told by its name and leaves the scene's channels as they
  // were.
  virtual int WritePoseSet() { return 0; }
  virtual bool ReadPoseSet(const char* name, const char* subFolder, bool ignored, bool useNonIkParents,
                           int64_t extraIOFlags, bool nameIsPath, int readArg);
  virtual bool WriteFaceSet(const char* name, const char* subFolder, DEActor3D* head, int ioChoice, bool nameIsPath,
                            bool skipRangeQuestion);
  virtual bool ReadFaceSet(const char* name, const char* subFolder, bool nameIsPath);
  virtual bool WriteHandSet(const char* name, const char* subFolder, bool leftHand, bool nameIsPath,
                            bool skipRangeQuestion);
  virtual bool ReadHandSet(const char* name, const char* subFolder, bool leftHand, bool nameIsPath);
  // Without a name the temporary scale file of the private folder.
  virtual bool WriteScaleSet(const char* name, const char* subFolder, bool allFrames, int64_t extraIOFlags,
                             bool ignored, bool clearKeys);
  virtual bool ReadScaleSet(const char* name, const char* subFolder, bool ignored, bool ignored2);
  virtual bool WriteCharacterSet(const char* name, const char* subFolder, bool withAttached, bool nameIsPath,
                                 bool setIOFlags, bool noGeometry);
  virtual bool ReadCharacterSet(const char*, const char*) { return true; }
  // The figure's IK parenting off around a read and back on after (the
  // frames are not used).
  void TempSetNonInkyParents(int start, int end, bool a, bool b, bool useNonIk);
  void TempRestoreInkyParents(int start, int end, bool a, bool useIk);
  // A pose file that adds the listed channels (and full-body morphs) to the
  // figure it is read onto; the listed channels, their actors and the
  // channels joined to them by value operations stay in the selection.
  virtual bool WriteMorphInjection(const char* path, BArray<DEParm*>& channels);
  // A dial on the root body part (made when missing) that drives every
  // body part's morph target of that name; -1 without a root. created
  // (emptied first) receives the links made.
  int CreateFullBodyMorph(const char* internalName, const char* displayName, BArray<class DEValueOpDeltaAdd*>* created);
  // One morph target a body part from an OBJ file whose groups are named
  // after body parts, and the full-body dial; the channels made.
  BArray<DEParm*> LoadMorphTargetFile(const class BPath& path, const char* name, bool reorder);
  // ---- morph copy ----------------------------------------------------------------
  // Trees of the body parts' posed vertices (polygon centres), or of those
  // of the parts with a setup reference; null when there is nothing to hold.
  DEKdTree<DEActorVertIndexPair>* BuildWorldSpaceVertKdTree(bool useSetupReference);
  DEKdTree<DEActorElemIndexPair>* BuildWorldSpaceElemCenterKdTree(bool useSetupReference);
  // On the source of a copy: one tree per subdivision level up to the
  // highest level of the listed morphs, the listed channels by actor and
  // name (their data loaded), and the level geometries of a subdivided
  // unimesh (a private stack when levelGeoms is null).
  DEMorphCopyTrees BuildKdTreeForMorphCopy(const BArray<DEParm*>& parms, bool useSetupReference,
                                           DEActorParmNameMap& channelsOut, DELevelGeoms* levelGeoms);
  // On the receiving figure: each body part to the one at its mirror
  // position across the mirror's plane (itself without mirroring).
  void BuildCopyMorphsBodyPartMap(const DEMorphCreationModeData::E_MirrorType& mirror, BMapPtrToPtr& mapOut);
  // Gives this figure morph channels that reproduce the listed morph
  // channels of source by position (source == this mirrors them across the
  // mirror's plane), full-body dials and subdivision levels included.
  // newParmsOut and newValueOpsOut (emptied first) receive what was made.
  // Always 0.
  int64_t CopyMorphsFrom(DEFigure* source, const BArray<DEParm*>& parms, bool useSetupReference,
                         const DEMorphCreationModeData::E_MirrorType& mirror, BArray<DEParm*>* newParmsOut,
                         BArray<class DEValueOperation*>* newValueOpsOut, bool skipExisting, bool noCreate);
  // Moves actor and, recursively, its children into target: a body part
  // with a same-named counterpart there merges its mesh (posed), weights and
  // morphs into it; a prop is reparented and moved over; any other actor is
  // recreated as a body part of target. moved records every visited actor's
  // new representative, created only the new body parts.
  static void MoveActorToFigure(DEActor3D* actor, DEFigure* target, BMapPtrToPtr& moved, BMapPtrToPtr& created);
  // Merges other into this figure: its morphs, materials (renamed where a
  // name is taken here), body parts and props come over, this figure's pose
  // is kept, and other is deleted.
  void AbsorbFigure(DEFigure* other);
  // Every value channel of the root that drives a morph target channel
  // becomes a morph target channel in its place, links kept.
  void ConvertFullBodyMorphValueParmsToTargetParms();
  // Each body part's and prop's current deformation becomes a morph target
  // of that name (at most 31 characters), driven by a new full-body dial. 0,
  // or -1 without a name.
  int SpawnFullBodyMorphTarget(const char* internalName, const char* name, BArray<class DEValueOpDeltaAdd*>* ops);
  // Puts every polygon of the actor's mesh into the group of the nearest
  // bone (body part other than BODY and the actor): the nearest polygon
  // centre of the bones' meshes (their setup references first) with
  // useReferenceMeshes, else the nearest bone segment. 0, or -1 without
  // actor or mesh.
  int AutoGroupActor(DEActor3D* actor, bool useReferenceMeshes);
  // Setup mode: the body parts' meshes merged into one mesh on a setup prop
  // (each body part keeps a reference copy of its mesh); true when any body
  // part has morph targets.
  bool BeginSetupMode();
  // Cuts the setup mesh into the body parts by group; polygons no body part
  // claims stay on the setup prop. 0, or 2 when force is false and the user
  // declines to leave such polygons (the mode then goes on).
  int EndSetupMode(bool force);
  // Whether the figure was read from or written to a file: a resource file
  // name, or a body part stored in a file of its own.
  bool HasBeenSaved();
  // True when the figure belongs to a group of joined figures.
  bool IsCompoundFigure();
  // The figure heading the group this one is joined to (itself when lone).
  DEFigure* CompoundBaseFigure();
  DEActor3D* RootActor() const { return fRootActor; }
  void SetRootActor(DEActor3D* actor) { fRootActor = actor; }
  // The actor picking the figure selects (null: the root).
  DEActor3D* SelectActor() const { return fSelectActor; }
  void SetSelectActor(DEActor3D* actor) { fSelectActor = actor; }
  DEActor3D* DefaultPick() const { return fSelectActor; }
  DEProp* MergedKeyActor() const { return fMergedKeyActor; }

  // ---- plain fields ------------------------------------------------------------
  long ScaleLogic() const { return fScaleLogic; }
  void SetScaleLogic(long v) { fScaleLogic = v; }
  // Whether deformer props move the body parts in world space.
  bool UsesWorldSpaceMagnets() const { return fUsesWorldSpaceMagnets != 0; }
  void SetUsesWorldSpaceMagnets(bool on) { fUsesWorldSpaceMagnets = on ? 1 : 0; }
  // Whether a figure block gave the setting; without it the file's version
  // decides.
  bool WorldSpaceMagnetsSet() const { return fWorldSpaceMagnetsSet != 0; }
  void SetWorldSpaceMagnetsSet(bool on) { fWorldSpaceMagnetsSet = on ? 1 : 0; }
  const char* ResFileName() const { return fResFileName.c_str(); }
  void SetResFileName(const char* name) { fResFileName = name ? name : ""; }
  // The geometry file the scene named for the figure when no file could be
  // taken for it, as the scene named it; empty otherwise. It is only written
  // back (while the figure has no file of its own), never opened, so that a
  // save keeps the user's reference until the file is there again.
  const char* MissingResFileName() const { return fMissingResFileName.c_str(); }
  void SetMissingResFileName(const char* name) { fMissingResFileName = name ? name : ""; }
  int16_t ResFileID() const { return fResFileID; }
  void SetResFileID(int16_t id) { fResFileID = id; }
  DEFigure* ConformingTarget() const { return fConformingTarget; }
  void SetConformingTarget(DEFigure* target) { fConformingTarget = target; }
  long FigureNumber() const { return fFigureNumber; }
  void SetFigureNumber(long n) { fFigureNumber = n; }
  long DatabaseType() const { return fDatabaseType; }
  void SetDatabaseType(long type) { fDatabaseType = fSavedDatabaseType = type; }
  long SavedDatabaseType() const { return fSavedDatabaseType; }
  long RootType() const { return fRootType; }
  void SetRootType(long type) { fRootType = type; }
  int64_t FigureType() const { return fFigureType; }
  void SetType(int64_t code) { fFigureType = code; }
  int64_t OrigFigureType() const { return fOrigFigureType; }
  // Height in head lengths.
  float CanonType() const { return fCanonType; }
  // The canon code of the head count: 1148 (7.5 heads) to 1156; counts
  // without a code of their own give 1156.
  int64_t GetCanon() const;
  // Reshapes the standard body parts to a canon code and rebuilds the
  // guides; 1151 and unknown codes give every part its neutral proportions
  // and keep the head count.
  void SetCanon(int64_t code);
  // The head count as a figure block gives it.
  void SetCanonType(float heads) { fCanonType = heads; }

  // ---- guide geometry ------------------------------------------------------------
  // The wire box, the head-length rectangles and the hip and shoulder planes
  // that show the figure's frame, sized by its canon. False when memory runs
  // out (the planes: also when their body part is missing).
  bool MakeGeom();
  bool MakeHeadGuides();
  bool MakeHipPlane();
  bool MakeShoulderPlane();
  GEOM* GuideBoxGeom() const { return fGuideBoxGeom; }
  EDGELIST* GuideBoxEdges() const { return fGuideBoxEdges; }
  GEOM* HeadGuideGeom() const { return fHeadGuideGeom; }
  GEOM* HipPlaneGeom() const { return fHipPlaneGeom; }
  GEOM* ShoulderPlaneGeom() const { return fShoulderPlaneGeom; }
  void FreeGuides();
  int32_t DisplayStyleCode() const { return fDisplayStyle; }
  void SetDisplayStyleCode(int32_t style) { fDisplayStyle = style; }
  // The style in use: the scene's for 9.
  int32_t DisplayStyle() const;
  float BalanceWidth() const { return fBalanceWidth; }
  int32_t BackfaceBehavior() const { return fBackfaceBehavior; }
  void SetBackfaceBehavior(int32_t v) { fBackfaceBehavior = v; }
  int32_t SubdivLevels() const { return fSubdivLevels; }
  void SetSubdivLevels(int32_t v) { fSubdivLevels = v; }
  int32_t SubdivRenderLevels() const { return fSubdivRenderLevels; }
  void SetSubdivRenderLevels(int32_t v) { fSubdivRenderLevels = v; }
  // subdivLevels for skin type 3, else 0.
  int32_t CurSubdivLevel() const { return fSkinType == kSkinSubdivUnimesh ? fSubdivLevels : 0; }
  void SetCurSubdivLevel(int level) { fSubdivLevels = level; }
  bool NeedsIKResolve() const { return fNeedsIKResolve != 0; }
  void SetNeedsIKResolve(bool on) { fNeedsIKResolve = on ? 1 : 0; }
  long GeomHandlerFigureId() const { return fGeomHandlerFigureId; }
  void SetGeomHandlerFigureId(long id) { fGeomHandlerFigureId = id; }

  // ---- flags ---------------------------------------------------------------------
  uint64_t FigureFlags() const { return fFigureFlags; }
  void SetFigureFlags(uint64_t flags) { fFigureFlags = flags; }
  void SetFigureFlag(uint64_t bits, bool on) { fFigureFlags = on ? (fFigureFlags | bits) : (fFigureFlags & ~bits); }
  virtual bool AllowsBending() { return (fFigureFlags & kAllowsBending) != 0; }
  bool CheckMtlModified() const { return (fFigureFlags & kMtlModified) != 0; }
  void SetMtlModified(bool on) {
    SetFigureFlag(kMtlModified, on);
    if (on) fUsesNormalMapsCache = -1;
  }
  bool UsesTangents() const { return (fFigureFlags & kUsesTangents) != 0; }
  void SetUsesTangents(bool on) { SetFigureFlag(kUsesTangents, on); }
  void IncludeInSelection(bool on) { SetFigureFlag(kInSelection, on); }
  bool InSelection() const { return (fFigureFlags & kInSelection) != 0; }
  virtual bool IsReposingFigure() { return (fFigureFlags & kReposing) != 0; }
  // The distance between the origins of the left thigh and the left shin
  // (by internal name, else by the localized display name); 0 when a part
  // is missing.
  float CalcThighLength();
  // The figure's hair that a new hair read replaces: the first actor of
  // the list whose internal name contains "figureHair"; null when none.
  DEActor3D* FindReplaceableHairActor();
  // Whether any actor of the list has a deformer-prop channel.
  bool HasAttachedDeformers() const;
  void SetAsReposingFigure(bool on) { SetFigureFlag(kReposing, on); }
  bool DisplayOn() const { return fDisplay != 0; }
  void SetDisplay(bool on) { fDisplay = on ? 1 : 0; }
  bool IsClonedSetupFigure() const;

  // ---- skin type ---------------------------------------------------------------
  int32_t SkinType() const { return fSkinType; }
  void SetSkinTypeValue(int32_t type) { fSkinType = type; }
  // Stores the type; a subdivided unimesh switches a switched-off root on.
  void SetSkinType(int32_t type);
  int32_t SavedSkinType() const { return fSavedSkinType; }
  void SetSavedSkinType(int32_t type) { fSavedSkinType = type; }
  // A body part holds custom geometry (storage kind 5).
  bool HasCustomGeom();
  bool IsSkinTypeDravo() const { return fSkinType == kSkinPerActor; }
  bool IsSkinTypeUnimeshDravo() const { return fSkinType == kSkinSubdivUnimesh; }
  bool IsAnyDravoSkinType() const { return IsSkinTypeDravo() || IsSkinTypeUnimeshDravo(); }

  // ---- figure colours ---------------------------------------------------------
  void SetKd(float r, float g, float b);
  void SetKs(float r, float g, float b);
  void SetTextureColor(float r, float g, float b);
  void SetNs(float e) { fFigureMaterial.fNsExponent = e; }
  void SetBumpStrength(float s) { fFigureMaterial.fBumpStrength = s; }
  void GetKd(float* r, float* g, float* b) const;
  void GetKs(float* r, float* g, float* b) const;
  void GetTextureColor(float* r, float* g, float* b) const;
  float GetNs() const { return fFigureMaterial.fNsExponent; }
  float GetBumpStrength() const { return fFigureMaterial.fBumpStrength; }
  MEMaterial& FigureMaterial() { return fFigureMaterial; }
  // Not supported: raises an assertion.
  void GetMaterial(MEMaterial*);

  // ---- materials -----------------------------------------------------------------
  MEMaterial* Materials() const { return fMaterials; }
  // Prepends a material to the figure's list (the list owns it).
  void AdoptMaterial(MEMaterial* material);
  MEMaterial* FindMaterialByInternalName(const char* name) const;
  // 1 and the figure material named as the slot, else 0 and null.
  int FindMaterial(BGeomMaterial* slot, MEMaterial** out) const;
  // A new figure material, with random colours, for the slot's name,
  // appended to the list; the slot is linked to it.
  MEMaterial* AddMaterial(BGeomMaterial* slot);
  // Links every material slot of the actor's meshes to a figure material,
  // making the missing ones.
  void IncludeActorMaterials(DEActor3D* actor);
  // Unlinks the material from the list and frees it; others are left alone.
  void DeleteMaterial(MEMaterial* material);
  // The materials of every actor of another figure come into this one's
  // list, with the values of the actor's own materials; the map is not used.
  void IncludeFigureMaterials(DEFigure* other, BMapPtrToString* names);
  // Nothing to do: body parts that keep their own materials keep them.
  void PurgeActorMaterials() {}
  // Called with every material AddMaterial makes.
  typedef void (*MaterialAddedProc)(MEMaterial* material, void* data);
  void SetMaterialAddedCallback(MaterialAddedProc proc, void* data) {
    fMaterialAddedCallback = proc;
    fMaterialAddedUserData = data;
  }
  static MEMaterial* AllocMaterial();
  static void FreeMaterial(MEMaterial* material);

  // ---- bendables -----------------------------------------------------------------
  std::vector<DEBendable*>& Bendables() { return fBendables; }
  DEBendable* GetSubdivBendable() const { return FindBendable(SubdivBendableName()); }
  DEBendable* GetLinearBendable() const { return FindBendable(LinearBendableName()); }
  DEBendable* FindBendable(const char* name) const;
  // Subdivided-level channel adjustments of the "SubdivBendable", made by
  // the root actor's channels.
  void ProcessParmsSubdivVertMunge(int level);
  void DeleteBendable(DEBendable* bendable);
  void DeleteBendables();
  // Removes and deletes the "SubdivBendable"; whether there was one.
  bool DeleteDravoUnimesh();

  // ---- single skin and skin weights ------------------------------------------
  MEObject* SimpleSkinObject() const { return fSimpleSkinObject; }
  GEOM* SimpleSkinGeom() const { return fSimpleSkinGeom; }
  EDGELIST* SimpleSkinEdgeList() const { return fSimpleSkinEdges; }
  Ostrand::SkinWeights* SimpleSkinWeights() const { return fSimpleSkinWeights; }
  GEOM* UnimeshGeom() const { return fUnimeshGeom; }
  const long* UnimeshWeldMap() const { return fUnimeshWeldMap; }
  long UnimeshActorCount() const { return fUnimeshActorCount; }
  DEActor3D* UnimeshActor(long i) const {
    return i >= 0 && i < fUnimeshActorCount && fUnimeshActors ? fUnimeshActors[i] : nullptr;
  }
  void SetSimpleSkinObject(MEObject* object);
  void SetSimpleSkinEdgeList(EDGELIST* list) { fSimpleSkinEdges = list; }
  void SetSimpleSkinGeom(GEOM* geom);
  void SetSimpleSkinWeights(Ostrand::SkinWeights* weights);
  void TempSaveSkinWeights();
  void TempRestoreSkinWeights();
  bool SkinWeightsPutAside() const { return fSavedSkinWeights != nullptr; }
  void FreeUniMeshData();
  // False once a body part merged into the unimesh holds a mesh of another
  // vertex count (an alternate geometry, say) than it was merged with, has
  // left the figure, or a body part with polygons has come into it.
  bool UnimeshPartsFitLayout() const;
  void NoteUnimeshActorVertCounts();
  // A deleted actor is no longer a part of the unimesh data: its entry is
  // cleared, and refreshing the mesh passes over it.
  void ForgetUnimeshActor(const DEActor3D* actor);
  size_t NumCachedVertMaps() const { return fSimpleSkinVertMaps.size(); }
  // The bit, in word *word of an element's groups, of a body part's
  // polygons in a skin made for the render (grouped by each part's whole
  // internal name); 0 when the skin holds no such group.
  static unsigned long SkinPartGroupBit(GEOM* skin, DEActor3D* part, long* word);
  // Bone actors by bone index (not owned).
  std::vector<DEActor3D*>& BoneArray() { return fBoneArray; }
  VERTEX* MotionPts() const { return fMotionPts; }
  VERTEX* PrevMotionPts() const { return fPrevMotionPts; }
  long MotionPtCount() const { return fMotionPtCount; }

  // ---- combined meshes (construction) -----------------------------------------
  // One mesh of the merged body parts, seams snapped, one group per part.
  GEOM* CreateUnibodyGeom(bool clearGroups, bool keepFullNames, bool onlyVisible,
                          const E_CreateUnibodyGeomOption& option, int* outCount, DEActor3D** outActors,
                          DEBendable* bendable, bool markHidden, BDynamicArray<DEActor3D*>* excluded);
  // Redirects welded corners to their partner's vertex; vertMap gets the
  // target of every combined vertex (itself when not welded).
  void WeldUnibodyGeom(GEOM* combined, long* vertMap, int count, DEActor3D** actors);
  void WeldUnibodyGeom(DEBendable* bendable, GEOM* combined);
  void UpdateAbitraryWeldedVerts(DEBendable* bendable, VERTEX* verts);
  void UpdateOriginalWeldedVerts(DEBendable* bendable);
  // Closes the seams of the deformed body parts.
  void WeldActors(bool forRender);
  bool CreateUnimeshStructuresIfNeeded(bool withWeights);
  int CreateUniMeshData(BDynamicArray<DEActor3D*>* excluded, bool visibleOnly, GEOM** out, DEBendable* bendable,
                        bool flagB, bool flagC);
  // The unimesh of every body part except those named (and, for "head",
  // "lHand", "rHand", "lFoot", "rFoot", their descendants). 0, or -1.
  int CreateUniMeshData(const BArrayString& names, bool onlyVisible, bool);
  // Copies the merged parts' world-space positions into the unimesh. 0; -1
  // without unimesh or weld map; -2 without the part table.
  int UpdateUniMeshData();
  void CreateMEObject(GEOM* geom);
  DEBendable* CreateSubdivBendable();
  DEBendable* AddBendableAndGeom(GEOM* geom, bool visibleOnly, DEBendable* bendable);
  void DeleteSimpleSkin();
  // Makes the single skin made from the body parts again, keeping its
  // weights: a skin made while a scene was read, before the parts' materials
  // were bound to the figure's, would show every part in one material.
  void RemakeSingleSkinFromParts();
  BMapIntToInt* SimpleSkinActorVertMapping(DEActor3D* part);
  void SetSimpleSkinActorPolysHidden(DEActor3D* part, bool hide);
  void UpdateSingleSkinPolyVisibility();
  void ActorOnOffChanged(DEActor3D* part);

  // ---- bending -------------------------------------------------------------------
  void BendUnimesh();
  void BendUnimeshDravo();
  void BendUnimeshLinear();
  void BendBendable(DEBendable* bendable);
  void BendBendables();
  void ComputeUnimeshNormals();
  void CalculateScreenSpaceDeltas();
  void CheckValidSkinWeights();
  int CalcUnimeshVertexWeights();
  void RecomputeUnimeshSkinWeights();
  bool UsesNormalMaps();

  // ---- conforming and identity pose ------------------------------------------
  // Conforms to target (null: stops conforming); each body part follows the
  // target's body part of the same name.
  void SetFigureToConformTo(DEFigure* target, bool copyPlacement);
  // Only the pointer and the dependency.
  void SetConformingTargetFigure(DEFigure* target);
  bool ConformsTo(DEFigure* figure);
  bool IsAttachedTo(DEFigure* figure);
  // Aligns the conforming body parts onto their targets, root first.
  void ProcessConformingTargets();
  void SetIdentityPose(bool includeMorphs, const char* exceptName);
  bool IsIdentityPose(bool includeMorphs);
  void ZeroFigureRots(bool allKeys);
  void InitFigureRots(bool allKeys);

  // ---- upkeep --------------------------------------------------------------------
  // Brings pending subdivisions of the figure's objects up to date.
  void Subdivide();
  // The current world-space positions of the combined skin become the
  // previous frame's (motion blur); freed again by the clear.
  void SavePreviousWorldSpacePts();
  void ClearPreviousWorldSpacePts();

  // ---- IK chains -----------------------------------------------------------------
  long NumInkyChains() const { return static_cast<long>(fIKChains.size()); }
  // Appends a new chain; its index through index.
  DEInkyChain* NewInkyChain(long* index);
  DEInkyChain* GetInkyChain(long index) const;
  virtual DEInkyChain* GetInkyChainByInternalName(const char* name);
  void SetInkyChainGoal(long index, DEActor3D* actor);
  long AddInkyLink(long index, DEActor3D* actor);
  long ChainAddInkyLink(DEInkyChain* chain, DEActor3D* actor);
  void AddActorToInkyChain(DEInkyChain* chain, DEActor3D* actor, bool asGoal);
  void DeleteActorFromInkyChain(DEInkyChain* chain, DEActor3D* actor);
  void DeleteInkyChain(DEInkyChain* chain);
  void UseInkyParents(DEInkyChain* chain);
  void UseNonInkyParents(DEInkyChain* chain, bool keep);
  void BuildNonInkyChildren();
  virtual void CheckIKGoalLimits();
  static void SetRotLimitUse(DEActor3D* actor, bool on);
  static bool ActorDirectlyAffectsActor(DEActor3D* a, DEActor3D* b);
  // Solves the switched-on chains (all of them for null).
  virtual void ResolveInkyChains(DEInkyChain* chain);
  virtual void ActivateInkyChain(DEInkyChain* chain, bool keepGoalParent);
  virtual void DeactivateInkyChain(DEInkyChain* chain, bool keepGoalParent, bool restoreGoalLimits, int alignFlag);
  virtual long DeactivateAllInkyChains();
  // Keys the chain's actors, then switches the chain the other way.
  void ToggleInkyChainStatus(long index, int firstFrame, int lastFrame);
  // Rotation and translation keys on the link and goal actors at every key
  // frame that matters to the chain (every chain for null).
  void MergeInkyGoalKeys(DEInkyChain* chain);
  // Moves the movie to the next key frame of any actor that affects the
  // chain (frame 0 after the last).
  void NextKeyForChain(DEInkyChain* chain);

  // ---- small operations ------------------------------------------------------
  static char* MakeLegalMTSName(char* text);
  static bool figureActorNameMatch(DEActor3D* actor, const char* name);
  static bool figureActorInternalNameMatch(DEActor3D* actor, const char* name);
  void DeleteMEObject(MEObject* object);
  void ReleaseFullBodyGeom();
  void RecalcAllDeforms();
  void AddCustomLineData3D(void*) {}
  void AddCustomLineData2D(void*) {}
  void Draw(float (*)[4]) {}

  // Passes the scene calls on its figures.
  // Every listed part saves its initial state; the figure codes are kept
  // (in reverse order) with the figure type.
  virtual void SaveInitPosition();

  // ---- ground, pose and character records ------------------------------------
  // The lowest world y of the measured parts (actors, props, hair props)
  // after solving the IK chains; 100000 without geometry.
  float GetHeightAboveGround(float& height);
  // Moves BODY's children so that the lowest point lies at height; 0
  // without a part named BODY.
  int SetHeightAboveGround(float height);
  // Pose record: 127 floats, rotations of the standard parts and BODY's
  // rotations and translations; character record: 156 floats of scales and
  // tapers. Entries 0 to 65 are the caller's. The apply operations answer 0
  // without BODY or movie.
  void GetPoseSet(float* record);
  int ApplyPoseSet(const float* record);
  void GetCharacterSet(float* record);
  int ApplyCharacterSet(const float* record);

  // ---- balance --------------------------------------------------------------------
  // Masses, the leg chains switched on, centre of mass, goal and the
  // alignments remembered; EndBalancing switches the chains off again.
  void InitForBalancing();
  void EndBalancing();
  // One balancing step; true while the figure was not yet balanced.
  bool ReBalance();
  void CalcCenterOfMass();
  // The goal above the feet and the balance point (with a lifted foot's
  // side shift); the goal marker follows.
  void ComputeGoalCenterOfMass();
  const float* CenterOfMass() const { return fCenterOfMass; }
  double TotalMass() const { return fTotalMass; }
  const float* BalanceGoal() const { return fBalanceGoal; }
  const float* BalancePoint() const { return fBalancePoint; }
  void SetBalanceWidth(float w) { fBalanceWidth = w; }
  // Recomputes the bounds box, centre (in the root's frame) and radius, and
  // finds, repairs or makes the two balance markers.
  void CleanupBounds(bool recalc);
  const BOUNDING_BOX& BoundsBox() const { return fBoundsBox; }
  const float* BoundsCenter() const { return fBoundsCenter; }
  float BoundsRadius() const { return fBoundsRadius; }
  DEActor3D* GoalCenterOfMassProp() const { return fGoalCenterOfMassProp; }
  DEActor3D* CenterOfMassProp() const { return fCenterOfMassProp; }
  void SetCenterOfMassProps(DEActor3D* goal, DEActor3D* actual) {
    fGoalCenterOfMassProp = goal;
    fCenterOfMassProp = actual;
  }

  // ---- maintenance --------------------------------------------------------------
  // Forgets a conforming target or balance marker that goes away.
  void DeletingProvider(BDependentProvider* p) override;
  void SetCustomData(const BString& key, const BString& value, bool first, bool second);
  // The value, or "" for an unknown key.
  BString CustomData(const BString& key) const;
  bool HasCustomData(const BString& key) const;
  // The attribute strings of the figure block, in file order.
  const std::vector<BString>& Attributes() const { return fAttributes; }
  void AddAttribute(const BString& attribute) { fAttributes.push_back(attribute); }
  // The lip-sync viseme map file the figure names; kept and saved with it.
  const BString& VisemeMapFile() const { return fVisemeMapFile; }
  void SetVisemeMapFile(const char* name);
  // With parms: those channels on or off; else every morph channel (code 42)
  // of the figure, changedOut listing the ones that changed.
  void EnableAllMorphs(bool enable, BArray<DEParm*>* parms, BArray<DEParm*>* changedOut);
  bool HasMorphs();
  // Primary deformer channels without a weight-map zone merge their zones
  // into one.
  void MergeAllZonesToWeightMap();
  // backfaceBehavior 1 shows back faces, 2 hides them, others follow the
  // scene.
  bool RealtimeShowBackfaces();
  // The bone of that index, or null.
  DEActor3D* BoneAtIndex(int i);
  // Every part's weld goals are rebuilt with the tolerance; goals in
  // another figure become this figure's part of the same name, and a body
  // part not under the root gets its parent as a goal.
  void RebuildWeldGoals(float tolerance);
  // Every part's weld maps are searched again with the standard tolerance.
  void UpdateFigureWeldGoals();
  // Switches legacy welding (any coincident pair, not only borders) and
  // rebuilds the weld goals when it changes.
  void SetAllowLegacyWelding(bool on);
  // Deletes the figure's magnet deformer props from the scene.
  void StripExtraRigging();
  // Groups (or deletes) the polygons no camera sees, as far as the scene
  // finds them.
  void GroupUnseenPolygons(const char* groupName, bool deleteGroup);
  // Quaternion interpolation on or off for every body part.
  void QuaternionEnable(bool on);
  virtual bool CheckKeysChanged() { return false; }
  virtual void MergeActorKeys() {}
  virtual void DoPythonStartupScript() {}
  virtual void KeysChanged() { SetFigureFlag(kKeysChanged, true); }
  virtual void AutoReduceKeys(int, int) {}
  virtual void CreateIntervalKeys(int, int, int) {}

  // ---- writing ---------------------------------------------------------------------
  // The whole figure: geometry lines, body-part blocks, figure block; 0, or
  // -1 when a print of the figure block failed.
  virtual int WriteFigureBlocks(BFile* file);
  // The "figureResFile" line and the morph file line; 0.
  virtual int WriteFigureGeomBlocks(BFile* file);
  virtual int WriteMorphBinaryFile(BFile* file);
  // The skin-weights and bone-map sub-blocks of the single skin; 0.
  virtual int WriteSkinWeightsBlock(BFile* file);
  virtual int WriteBoneMapBlock(BFile* file);
  // The figure's custom data block; nothing without entries. 0, or -1 when
  // a print failed.
  int WriteCustomData(BFile* file);
  virtual int WriteAnthroBlock(BFile* file);

 protected:
  void DeleteCachedVertMaps();

  BVoidPtrArray fActors;
  int32_t fDisplayStyle = 0;
  DEActor3D* fRootActor = nullptr;
  DEActor3D* fSelectActor = nullptr;
  DEProp* fMergedKeyActor = nullptr;
  DEActor3D* fCenterOfMassProp = nullptr;
  DEActor3D* fGoalCenterOfMassProp = nullptr;
  float fBalanceGoal[3] = {0, 0, 0};
  float fBalanceWidth = 0.0f;
  int64_t fFigureType = 0;
  int64_t fOrigFigureType = 0;
  int64_t fFigureCodes[2] = {0, 0};
  int64_t fSavedFigureCodes[2] = {0, 0};
  int64_t fSavedFigureType = 0;
  float fCanonType = 0.0f;
  GEOM* fGuideBoxGeom = nullptr;
  EDGELIST* fGuideBoxEdges = nullptr;
  GEOM* fHeadGuideGeom = nullptr;
  GEOM* fHipPlaneGeom = nullptr;
  EDGELIST* fHipPlaneEdges = nullptr;
  GEOM* fShoulderPlaneGeom = nullptr;
  EDGELIST* fShoulderPlaneEdges = nullptr;
  unsigned char fDisplay = 1;
  MEMaterial fFigureMaterial;
  MEMaterial* fMaterials = nullptr;
  MaterialAddedProc fMaterialAddedCallback = nullptr;
  void* fMaterialAddedUserData = nullptr;
  uint64_t fFigureFlags = 0;
  std::vector<DEInkyChain*> fIKChains;
  DEFigure* fConformingTarget = nullptr;
  unsigned char fNeedsIKResolve = 0;
  long* fUnimeshWeldMap = nullptr;
  long fUnimeshActorCount = 0;
  DEActor3D** fUnimeshActors = nullptr;
  // Vertex count of each of fUnimeshActors' meshes when they were merged.
  std::vector<long> fUnimeshActorVertCounts;
  // Every actor of the figure's list when the unimesh was made, merged or
  // not: a body part not among them came into the figure afterwards.
  std::vector<const DEActor3D*> fUnimeshFigureActors;
  long fGeomHandlerFigureId = -1;
  VERTEX* fMotionPts = nullptr;
  VERTEX* fPrevMotionPts = nullptr;
  long fMotionPtCount = 0;
  long fFigureNumber = 0;
  long fDatabaseType = 0;
  long fSavedDatabaseType = 0;
  long fRootType = 0;
  BString fResFileName;
  BString fMissingResFileName;
  GEOM* fUnimeshGeom = nullptr;
  GEOM* fSimpleSkinGeom = nullptr;
  EDGELIST* fSimpleSkinEdges = nullptr;
  MEObject* fSimpleSkinObject = nullptr;
  std::map<DEActor3D*, BMapIntToInt*> fSimpleSkinVertMaps;
  int16_t fResFileID = -1;
  std::vector<DEBendable*> fBendables;
  int32_t fSkinType = kSkinPerActor;
  int32_t fSavedSkinType = 0;
  long fScaleLogic = 1;
  int32_t fSubdivLevels = 0;
  int32_t fSubdivRenderLevels = 0;
  unsigned char fUsesWorldSpaceMagnets = 1;
  unsigned char fWorldSpaceMagnetsSet = 0;
  unsigned char fSubdivUsesActorSetting = 1;
  Ostrand::SkinWeights* fSimpleSkinWeights = nullptr;
  Ostrand::SkinWeights* fSavedSkinWeights = nullptr;
  std::vector<DEActor3D*> fBoneArray;
  int32_t fBackfaceBehavior = 0;
  int fUsesNormalMapsCache = -1;
  struct FigureCustomData {
    BString value;
    bool first = false;
    bool second = false;
  };
  std::map<BString, FigureCustomData> fCustomData;
  std::vector<BString> fAttributes;
  BString fVisemeMapFile;
  float fCenterOfMass[3] = {0, 0, 0};
  double fTotalMass = 0.0;
  float fBalancePoint[3] = {0, 0, 0};
  BOUNDING_BOX fBoundsBox = {0, 0, 0, 0, 0, 0};
  float fBoundsCenter[3] = {0, 0, 0};
  float fBoundsRadius = 0.0f;
};

// Renames the materials of a body-part tree by their draw-engine material.
class BMapPtrToString;
// The colours of a new material: a random diffuse colour, a faint random
// highlight, no ambient light.
void RandomizeMtl(MEMaterial* material);
void RenameFigActorMtlsRecursive(DEFigure* figure, DEActor3D* actor, BMapPtrToString& newNames);
// The actor's own materials copied onto the figure's materials of the same
// names; a name the figure lacks is an assertion and is skipped.
void CopyMaterialsToFigure(DEFigure* figure, DEActor3D* actor);
// Whether a material slot of the mesh has the material's name.
bool materialUsed(GEOM* mesh, MEMaterial* material);
// Frees the actor's own materials that no slot of its mesh names.
void PurgeUnusedActorMaterials(DEActor3D* actor);
// Body parts that keep their own materials hand them to the figure's list
// and then share the figure's materials.
void TempSetCustomMaterialsUnique(DEFigure* figure);
// The rotations of the figure's body parts zeroed at the current frame on
// the base curves and on every animation layer; the current layer stays.
void ZeroFigureRotsAllLayers(DEFigure* figure);
// Every channel of the figure's actors remembers, or puts back, its values
// on all animation layers.
void figureRememberAllLayersForUndo(DEFigure* figure);
void figureAllLayersUndo(DEFigure* figure);
// List procedures of the ground placement.
void doActorGetPositionedBounds(DEActor3D* part, float* minimum);
void dropBodyActor(DEActor3D* part, const VERTEX* delta);
void doActorSaveInit(DEActor3D* part);

// Every value operation applied to the channel, then every one it drives.
void DEFindAllParmValueOps(DEParm* parm, BArray<class DEValueOperation*>* ops);
// Replaces a value channel by a morph target channel of the same names,
// values, keys, limits and links at the same place; the new channel.
DEParm* DEConvertValueParmToTargetParm(DEParm* valueParm);

// Blanks every group of the mesh that is no body part's storage group.
void RemoveExtraGroups(GEOM* geom, DEFigure* figure);
// Puts back the resource file name and geometry-handler id the figure had
// when setup mode began, then asks the geometry handler for its id.
void DERestoreFigureGeomInfo(DEFigure* figure);
// Order of bone records of automatic grouping: ascending larger x.
int compareBonesXMax(const void* a, const void* b);
// Blanks every group of the mesh not named after a body part of the figure.
void RemoveNonInternalNamedGroups(GEOM* geom, DEFigure* figure);
// Building a combined mesh writes each merged part's first vertex into the
// part, where the figure's own combined mesh (its single skin) keeps it too.
// A build of another combined mesh (a working prop, the setup prop) holds
// one of these across the build and its use of the offsets: when it goes,
// every body part of the figure has its offset back.
class DEUnimeshOffsetsKeeper {
 public:
  explicit DEUnimeshOffsetsKeeper(DEFigure* figure);
  ~DEUnimeshOffsetsKeeper();
  DEUnimeshOffsetsKeeper(const DEUnimeshOffsetsKeeper&) = delete;
  DEUnimeshOffsetsKeeper& operator=(const DEUnimeshOffsetsKeeper&) = delete;

 private:
  std::vector<std::pair<DEActor3D*, long>> fSaved;
};

// While set, the seams of deformed body parts are not copied across; the
// previous value.
bool SetDravoSkipWelds(bool skip);
// The actor's internal name holds "_SETUP".
bool actorSETUPNameMatch(void* actor);
