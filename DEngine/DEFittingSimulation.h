#pragma once

// Fitting simulations: a garment (the source prop) is fitted over a body (the
// target prop) in phases of five weighted components. This file holds the
// records as scene data; they are read from and written to "fitSession"
// blocks.

#include <cstdint>
#include <memory>
#include <vector>

#include "BArray.h"
#include "BDependentProvider.h"
#include "BKdTree.h"
#include "BString.h"
#include "BVertex.h"
#include "DENameTags.h"

class BFile;
class DEActor3D;
class DEFittingProp;
class DEFittingSimulation;
class DEParser;
class DEScene;

// A region of the garment pushed along a direction in the prefit phase.
class DEFittingChoreoSet {
 public:
  enum Type : int32_t { kSourceNormals = 0, kTargetNormals = 1, kDirection = 2 };

  // Makes the set's handle prop (joining the scene with addPropToScene).
  DEFittingChoreoSet(DEFittingSimulation* simulation, const char* name, bool addPropToScene = false);
  // Gives back the weight map's use and deletes the handle prop.
  virtual ~DEFittingChoreoSet();

  bool WriteBlock(BFile* file) const;
  // The set's weight map on the source prop, made (all 0) when missing and
  // sized to the source's vertex count; null without a source prop.
  class DEWeightMap* AllocateWeightMap();
  // Where the handle prop stands: the centre of the source prop's
  // world-space vertices weighted by the set's map; (0,0,0) without a map,
  // without vertices or when the weights sum to 0.
  VERTEX InitPosForFittingProp();

  BString fInternalName;
  BString fName;
  DEFittingSimulation* fSimulation;
  BString fWeightMapName;
  bool fMapReferenced = false;  // the set holds one use of its map
  class DEWeightMap* fReferencedMap = nullptr;  // that map while it does
  DEFittingProp* fHandleProp = nullptr;
  int32_t fType;
  float fDirVector[3];
  float fDirMagnitude;
  bool fReverse;
};

// A local frame kept over a shape of the garment: the frame is built from
// the neighbour vertices, the shape's vertices are stored as coordinates in
// it. Per-vertex feature records use the vertex's one-ring.
class DEFittingDetailSet {
 public:
  DEFittingDetailSet(DEFittingSimulation* simulation, const char* name) : fSimulation(simulation), fName(name) {}
  // A moved-from set no longer gives back the map's use.
  DEFittingDetailSet(DEFittingDetailSet&& o) noexcept
      : fSimulation(o.fSimulation), fName(o.fName), fNeighbors(std::move(o.fNeighbors)), fFurthest(o.fFurthest),
        fCentroid(o.fCentroid), fCoordVerts(std::move(o.fCoordVerts)), fCoords(std::move(o.fCoords)),
        fWeightMapName(o.fWeightMapName), fWeightScale(o.fWeightScale) {
    o.fWeightMapName = "";
  }
  DEFittingDetailSet& operator=(DEFittingDetailSet&&) = delete;
  ~DEFittingDetailSet();

  // The region's weight map on the source prop (referenced once by the set),
  // made when missing and sized to the source's vertex count with 0.
  class DEWeightMap* AllocateWeightMap();

  void InitBasisData();
  void SetCoords(int v, const VERTEX& c);
  VERTEX Coords(int v) const;
  bool HasCoords(int v) const;

  DEFittingSimulation* fSimulation;
  BString fName;
  std::vector<int> fNeighbors;
  int fFurthest = -1;
  VERTEX fCentroid{0, 0, 0};
  std::vector<int> fCoordVerts;   // vertex of each coordinate entry
  std::vector<VERTEX> fCoords;
  BString fWeightMapName;         // detail sets only; empty until allocated
  float fWeightScale = 1.0f;
};

// Takes the first remaining vertex and every marked vertex connected to it
// through the actor's polygon edges out of remaining and into region; true
// when region is not empty.
bool SubDivideDecorated(DEActor3D* actor, const std::vector<bool>& marked, std::vector<bool>& remaining,
                        std::vector<long>& region);

// The centre of the listed vertices' bounding box; (0,0,0) for none.
VERTEX VertCentroid(const VERTEX* verts, int count, const std::vector<int>& list);
// The first listed vertex farthest (above 0) from the bounding-box centre,
// which is written to centroid; -1 when none. Indices outside 0..count-1
// are skipped.
int VertIndexFurthestFromCentroid(const VERTEX* verts, int count, const std::vector<int>& list, VERTEX& centroid);
// A frame from the plane fitted through the listed positions: origin the
// box centre on the plane, normal facing the listed normals, axis1 towards
// the furthest vertex. false (outputs untouched) when no plane fits.
bool BuildBasisFromVerts(const VERTEX* verts, const VERTEX* normals, int count, const std::vector<int>& list,
                         int furthest, VERTEX& origin, VERTEX& axis1, VERTEX& axis2, VERTEX& normal);

// An editing host may attach one to a simulation to say whether the handle
// props of new choreo sets join the scene and which stage is current
// ("Choreo" is the prefit stage). This program attaches none.
class DEFittingStageHost {
 public:
  virtual ~DEFittingStageHost() {}
  virtual bool AddChoreoPropToScene() = 0;
  virtual BString CurrentStageName() = 0;
};

enum E_CreateFigUnibodyOption : int32_t;

class DEFittingSimulation : public BDependentProvider {
 public:
  enum E_WhichFigure : int32_t { kSource = 0, kTarget = 1 };

  DEFittingSimulation();
  ~DEFittingSimulation() override;

  void SetSourceFigure(DEActor3D* prop) { SetFigure(kSource, prop); }
  void SetTargetFigure(DEActor3D* prop) { SetFigure(kTarget, prop); }
  void SetFigure(int32_t which, DEActor3D* prop);
  DEActor3D* Figure(int32_t which) const;
  void FillOutSourceActorNameTag(DEScene* scene, DEActor3D* actor);
  void FillOutTargetActorNameTag(DEScene* scene, DEActor3D* actor);

  // A new set named after the simulation ("<name>_Prefit_<n>"), appended.
  DEFittingChoreoSet* CreateNewChoreoSet();
  bool RemoveChoreoSet(DEFittingChoreoSet* set);
  DEFittingChoreoSet* FindChoreoSetByName(const char* name) const;
  DEFittingChoreoSet* FindChoreoSetByInternalName(const char* name) const;
  void GetUniqueChoreoSetName(BString& name) const;
  void GetUniqueChoreoSetInternalName(BString& name) const;
  long NumChoreoSets() const { return fChoreoSets.GetCount(); }
  DEFittingChoreoSet* ChoreoSetAt(long i) const { return fChoreoSets[i]; }

  // Index of the first set whose handle prop is prop; -1 for none.
  long FindFittingPropIndex(const DEFittingProp* prop) const;

  // Detail sets, named "<simulation>_Detail <k>".
  DEFittingDetailSet* CreateNewDetailSet();
  long FindDetailSetByName(const char* name) const;
  // Takes set out of the list; the caller then owns it. false when not
  // listed.
  bool RemoveDetailSet(DEFittingDetailSet* set);
  void DeleteDetailSets();
  long NumDetailSets() const { return static_cast<long>(fDetailSets.size()); }

  // Gives back one use of map on actor; nothing when either is null.
  void DestroyWeightMap(DEActor3D* actor, class DEWeightMap* map);

  // Scene lists: the prop joins or leaves the scene's actor list and the
  // universe's children; DestroyProp deletes it through the scene.
  static void AddPropToScene(DEActor3D* prop, DEScene* scene);
  static void RemovePropFromScene(DEActor3D* prop, DEScene* scene);
  static void DestroyProp(DEActor3D* prop);

  // The source (0) or target (1) working prop made from actor: a figure's
  // root body part gives the whole figure as one mesh, a prop a copy of its
  // deformed geometry.
  DEActor3D* CreateWorkingProp(int32_t which, DEActor3D* actor, const E_CreateFigUnibodyOption& option);

  // The current stage's name; empty without a host.
  BString StageName() const { return fStageHost ? fStageHost->CurrentStageName() : BString(); }

  void DeletingProvider(BDependentProvider* p) override;

  // The run: a host calls StartSimulation once, then StepSimulation until
  // fRunning drops. Each step writes world-space results, converted back into
  // the prop's own space, into the source prop's vertex array.
  void StartSimulation(bool redrawFromThread);
  void StopSimulation(bool) { fRunning = false; }
  void StepSimulation(bool redrawFromThread);
  // Puts the source geometry back to its starting vertices.
  void ClearSimulation(bool redrawFromThread);
  void InitSimulation();

  VERTEX* SourceWSVerts();
  void CalcSourceWSVerts();
  void CalcTargetWSVerts();
  void CalcSourceWSNormals();
  void BuildSourceKdTree();
  void BuildTargetKdTree(bool excludeGroup);
  void CalcTargetWSNormalsPerSourceVert();
  void CalcChoreoGoalVectors();
  void CalcSmoothingGoalVectors();
  void CalcTightenGoalVectors();

  // Feature and detail bases; without their records the goals stay zero.
  void SubdivideDetailWeightMap();
  void BuildDetailBasisVectorsAndFindCoords();
  void BuildFeatureBasisVectorsAndFindCoords();
  void CalcFeatureGoalVectors();
  // Feature weights from how much the surface bends around each vertex.
  void AutoGenFeatureWeightMap();

  // The component weight maps live on the source prop and are found there by
  // name (so a prop's own map list stays their only owner). Allocating names
  // a missing map, creates it and sizes it to the source's vertex count:
  // tighten and smoothing maps fill with 1, feature and detail maps with 0.
  class DEWeightMap* AllocateTightenWeightMap();
  class DEWeightMap* AllocateSmoothingWeightMap();
  class DEWeightMap* AllocateFeatureWeightMap();
  class DEWeightMap* AllocateDetailWeightMap();
  void SetupWeightMaps();
  class DEWeightMap* MapByName(const BString& name) const;
  void CalcDetailGoalVectors();

  // Rigid step size, 1 / iterations of the last InitSimulation.
  static float sDetailConvergeScale;

  bool WriteBlock(BFile* file) const;
  int WriteActorGeomBlocks(BFile* file, DEScene* scene);
  int WriteActors(BFile* file, DEScene* scene);

  BString fName;
  BString fInternalName;
  DEFittingStageHost* fStageHost = nullptr;  // not owned
  int32_t fIterations;
  int32_t fIterationCounter;
  int32_t fPhase;
  bool fRunning;
  DEActorNameTag fSourceActorTag;
  DEActorNameTag fTargetActorTag;
  bool fSourceFromFigure;
  bool fTargetFromFigure;
  DEActor3D* fSourceProp;
  DEActor3D* fTargetProp;
  bool fExcludeGoalGroup;
  BString fGoalGroupName;
  bool fPrefitOn, fTightenOn, fSmoothOn, fSoftFeatureOn, fRigidFeatureOn;
  float fPrefitWeight;
  float fTightenWeight;
  BString fTightenMapName;
  float fSmoothWeight;
  BString fSmoothMapName;
  float fSoftFeatureWeight;
  BString fFeatureMapName;
  float fFeatureSensitivity;
  float fRigidFeatureWeight;
  BString fDetailMapName;
  BArray<DEFittingChoreoSet*> fChoreoSets;  // owned
  DEFittingChoreoSet* fCurChoreoSet;
  float fPokethroughMargin;

  // Run state (not written to files).
  std::vector<VERTEX> fStartSourceVerts;  // source vertices when the source was set
  std::vector<VERTEX> fSourceWSVerts, fTargetWSVerts, fSourceWSNormals;
  bool fHaveSourceWSVerts = false, fHaveTargetWSVerts = false;
  std::vector<VERTEX> fChoreoGoals, fSmoothGoals, fTightenGoals, fTargetNormalPerSource;
  std::vector<VERTEX> fFeatureGoals, fDetailGoals;
  std::vector<DEFittingDetailSet> fFeatureRecords;  // record v belongs to vertex v
  std::vector<std::unique_ptr<DEFittingDetailSet>> fDetailSets;  // regions of the detail map
  DEFittingDetailSet* fCurDetailSet = nullptr;
  // Names of the component maps this simulation holds one use of, and
  // those maps.
  std::vector<BString> fReferencedMaps;
  std::vector<class DEWeightMap*> fReferencedMapObjects;
  BKdTree<int>* fSourceKdTree = nullptr;     // owns its item array
  BKdTree<VERTEX>* fTargetKdTree = nullptr;  // owns its item array
  long fTightenCount = 0, fSmoothCount = 0, fFeatureCount = 0;

 private:
  // Takes one use of the source prop's map of that name, once per name.
  void HoldMap(const BString& name);
  // Gives back every use this simulation and its sets hold on the source.
  void ReleaseHeldMaps();
  void SendSceneNotice(bool redrawFromThread);
  // Writes world-space positions into the source geometry (lock held).
  void WriteBackSourceVerts(const std::vector<VERTEX>& world);
  void FreeKdTrees();
};

// Solves m · x = b (m[row][column]) by Cramer's rule; false, leaving x
// untouched, when the determinant is zero or not finite.
bool Linear3x3Solver(float (&m)[3][3], float b1, float b2, float b3, float& x1, float& x2, float& x3);

// The document keyword "fitSession": one fitting simulation.
void* varnikDocCmd_fitSession(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
