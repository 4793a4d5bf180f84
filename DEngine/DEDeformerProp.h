#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BArray.h"
#include "BString.h"
#include "BVertex.h"
#include "DEDeformerZone.h"
#include "DEParm.h"
#include "DEProp.h"

class DEDeformerProp;
class DEDeformerPropParm;
class DEFigure;
class DEWeightMap;
class GEOM;

// A prop that limits where a deformer prop acts (object kind 20): it turns
// an actor's rest positions into one factor per vertex through its falloff
// curve (normalised distance 0 at its centre, 1 at its boundary). It may be
// restricted to named polygon groups of the deformed actors and scaled by a
// painted weight map, looked up by name on each actor it reaches. The zone
// shape is a subclass.
class DEZoneProp : public DEProp {
 public:
  DEZoneProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr);
  ~DEZoneProp() override;
  bool RequiresUniverseRecalc() override { return true; }
  bool CanBeCloned() override { return false; }

  // Initialisation: display and depth settings, the default falloff curve,
  // empty groups, use count 0.
  virtual void IZoneProp();
  virtual void BuildGeom() {}
  // The ten placing channels: four scales, rotations Y X Z, translations.
  virtual void AddZoneParms();
  // Fills n factors for the actor's rest positions; the base zone covers
  // everything (1), or gives the map's values when it uses one.
  virtual void CalcVertFactors(const VERTEX* verts, long n, float* weights, DEActor3D* actor, DEWeightMap* map);

  // ---- falloff ----
  void DefaultCurve();
  // The curve's value at x (negative x counts as 0, above 1 gives 0); not
  // clamped.
  float GetFalloffValue(float x);
  class BAcmSpline* FalloffCurve() const { return fCurve.get(); }

  // ---- zone groups ----
  void AddZoneGroup(const char* name);
  // AddZoneGroup for each name in turn, in time linear in the names: a
  // line of a file may give a great many.
  void AddZoneGroups(const std::vector<std::string>& names);
  void RemoveZoneGroup(const char* name);
  bool IncludesZoneGroup(const char* name, int* position) const;
  const std::vector<std::string>& ZoneGroups() const { return fZoneGroups; }
  bool UsingGroups() const { return fUsingGroups; }
  void SetUsingGroups(bool on) { fUsingGroups = on; }
  // 1 for every vertex of a polygon of a zone group, 0 for the others.
  void CalcGroupWeight(DEActor3D* actor, float* weights, long count);

  // ---- weight map ----
  // The weight map's name; a new short unique name is given first when it
  // has none.
  const BString& WeightMapName();
  void SetWeightMapName(const BString& name) { fWeightMapName = name; }
  bool UsesWeightMap() const { return fUsesWeightMap; }
  void SetUsesWeightMap(bool on) { fUsesWeightMap = on; }
  // Every actor a user deforms gets a map of the zone's name (all 1).
  void MakeAllWeightMaps();
  void ReleaseAllWeightMaps();

  // ---- users ----
  // The actors of the first deformer prop that uses this zone; a new list
  // the caller deletes, or null without users.
  std::vector<DEActor3D*>* MakeTargetActorList() const;
  void AddUsedBy(DEDeformerProp* prop);
  void RemoveUsedBy(DEDeformerProp* prop);
  const std::vector<DEDeformerProp*>& UsedBy() const { return fUsedBy; }
  void IncrementUse() { ++fUseCount; }
  void DecrementUse() { --fUseCount; }
  int UseCount() const { return fUseCount; }

  // Sizes and places the zone over its parent's bounding box: scale 0.8 of
  // the largest extent, translation at the box centre.
  void PositionToParent();
  // The zone lines of a zone shape's block: curve, groups, flags, map name.
  void SaveZoneStuff(BFile* file);

 protected:
  // The map's value of vertex i when the zone uses a map that reaches it.
  bool MapValue(DEWeightMap* map, long i, float* out) const;

 private:
  std::vector<std::string> fZoneGroups;
  int fUseCount = 0;
  std::unique_ptr<class BAcmSpline> fCurve;
  BString fWeightMapName;
  bool fUsesWeightMap = false;
  bool fUsingGroups = false;
  std::vector<DEDeformerProp*> fUsedBy;
};

// Set by every zone-prop construction.
extern bool gZonePropCreated;

// The sphere zone prop (object kind 21): a ball whose own transform makes
// the unit sphere an ellipsoid in the scene; a vertex gets the falloff
// curve's value at its distance from the ball's centre in the ball's space.
class DESphereZoneProp : public DEZoneProp {
 public:
  DESphereZoneProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr)
      : DEZoneProp(id, scene, handler) {}
  virtual void ISphereZoneProp();
  // The unit ball from the content folder (a radius-0.05 ball at
  // (0, 0.05, 0) made unit), with its green preview material.
  void BuildGeom() override;
  void CalcVertFactors(const VERTEX* verts, long n, float* weights, DEActor3D* actor, DEWeightMap* map) override;
  bool DoSave(BFile* file) override;
};

// The weights one zone prop gives a deformer-prop channel's actor.
struct DEZoneWeights {
  DEZoneProp* zone;
  std::vector<float> weights;
  int32_t combineStyle;  // 0 product, 1 sum clamped to 1, 2 replace
};

// The channel a deformer prop puts on each actor it deforms (object id 91,
// code 49). Its value scales the effect (1 by default); it turns the zone
// props into per-vertex weights and has the prop move the vertices, in the
// actor's own space or, for body parts of figures that allow it, in world
// space.
class DEDeformerPropParm : public DEParm {
 public:
  DEDeformerPropParm() : DEParm(static_cast<ID>(91)) {}
  ~DEDeformerPropParm() override;
  void DeletingProvider(BDependentProvider* p) override;
  void IParm(const char* name, int tag, int code, DEActor3D* actor, int flags) override;
  void DoVertMunge(VERTEX* verts, int n, VERTEX* base) override;
  int DoWorldVertMunge(VERTEX* verts, int n) override;
  void DoSave(BFile* file) override;
  bool IsUserDeletable() override { return true; }
  virtual void ChangeGeom(GEOM* geom);
  virtual void SetWeights(GEOM* geom);

  DEDeformerProp* Deformer() const { return fDeformer; }
  void SetDeformer(DEDeformerProp* prop);
  // A record of z's weights, unless z (or a zone prop of the same internal
  // name, figure suffixes aside) has one already; with useWeightMap the
  // actor's map of the zone is made and filled from the zone's other actors.
  void AddZone(DEZoneProp* z, int style, bool useWeightMap);
  void RemoveZone(DEZoneProp* z);
  int NumZoneRecords() const { return static_cast<int>(fZones.size()); }
  const DEZoneWeights* ZoneRecord(int i) const { return fZones[static_cast<size_t>(i)].get(); }
  void CombineWeights();
  long Count() const { return fCount; }
  const float* CombinedWeights() const { return fCombined.empty() ? nullptr : fCombined.data(); }
  void SetUsesNormals(unsigned char on);
  const VERTEX* Normals() const { return fNormals.empty() ? nullptr : fNormals.data(); }
  bool DoInWorldSpace() const;
  bool WorldSpace() const { return fWorldSpace != 0; }
  // Set from the scene file: the next local pass re-derives it where a
  // figure decides.
  void SetWorldSpace(bool on) {
    fWorldSpace = on ? 1 : 0;
    fWorldSpaceFixed = 0;
  }
  // While a morph is made from the actor's current shape, the pass runs in
  // the actor's own space whatever the figure's magnets do, and leaves no
  // world-space pass pending.
  void SetMakingMorph(bool on) { fMakingMorph = on ? 1 : 0; }
  bool MakingMorph() const { return fMakingMorph != 0; }
  DEWeightMap* WeightMap() const { return fWeightMap; }
  void ReleaseWeightMap();
  // other's map cut to n values, then this channel's values appended.
  void CopyMergedWeightMapToParm(DEDeformerPropParm* other, int n);

 private:
  void SizeZone(DEZoneWeights* r, GEOM* g);
  void HoldWeightMap(DEWeightMap* map);
  // The actor is a body part of a figure whose magnets work in world space.
  bool FigureAllowsWorldSpace() const;

  std::vector<std::unique_ptr<DEZoneWeights>> fZones;
  DEDeformerProp* fDeformer = nullptr;
  long fCount = 0;
  std::vector<float> fCombined;
  std::vector<VERTEX> fNormals;
  unsigned char fUsesNormals = 0;
  DEWeightMap* fWeightMap = nullptr;
  unsigned char fWorldSpace = 0;
  unsigned char fMungePending = 0;
  unsigned char fWorldSpaceFixed = 0;
  unsigned char fMakingMorph = 0;
};

// A helper prop (magnets and waves) that moves the vertices of the actors it
// is attached to, limited by zone props. Each deformed actor carries one
// DEDeformerPropParm of it.
class DEDeformerProp : public DEProp {
 public:
  DEDeformerProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEProp(id, scene, handler) {}
  ~DEDeformerProp() override;
  void DeletingProvider(BDependentProvider* p) override;
  bool RequiresUniverseRecalc() override { return true; }
  bool CanBeCloned() override { return false; }

  virtual void IDeformerProp();
  virtual void BuildGeom() {}
  // Moves n vertices by the prop's effect scaled by value and each weight.
  virtual void MungeVerts(VERTEX* verts, long n, float value, const VERTEX* base, const float* weights,
                          DEActor3D* actor, const VERTEX* normals, bool worldSpace);
  virtual bool CanDoWorldSpace() { return false; }

  // The prop's scale, rotation and translation channels.
  virtual void AddDeformerParms();
  DEDeformerPropParm* AttachToActor(DEActor3D* a, bool useWeightMap);
  DEDeformerPropParm* ParmForAttachedToActor(DEActor3D* a) const;
  void AddDeformerParm(DEDeformerPropParm* c);
  void RemoveParm(DEDeformerPropParm* c);
  void AddZone(DEZoneProp* z);
  void RemoveZone(DEZoneProp* z);
  void LinkZoneToAllParms(DEZoneProp* z);
  void LinkZonesToParm(DEDeformerPropParm* c, bool useWeightMap);
  void LinkZonesToAllParms();
  // The first zone prop's map name and switch; null and false without zones.
  const BString* WeightMapName();
  void SetWeightMapName(const BString& name);
  bool UsesWeightMap() const;
  void SetUsesWeightMap(bool on);
  void ReleaseWeightMaps();
  // The actor of every channel, in channel order; the caller deletes it.
  std::vector<DEActor3D*>* MakeTargetActorList() const;
  bool OnCurrentActor() const;

  // The deformer lines of the prop's block (targets, base, zones) when the
  // write wants them; true when written, so the kind adds its own lines.
  bool SaveDeformerLines(BFile* file);

  DEActor3D* Base() const { return fBase; }
  void SetBase(DEActor3D* base);
  DEActor3D* LastAttachedActor() const { return fLastAttached; }
  const std::vector<DEZoneProp*>& Zones() const { return fZones; }
  const std::vector<DEDeformerPropParm*>& Channels() const { return fChannels; }

 protected:
  // The matrix that takes a world position to where the prop's move puts it:
  // the inverse of the base's world matrix (or identity without a base)
  // times the prop's world matrix.
  void DeltaMatrix(float out[4][4]) const;

 private:
  void DropChannel(DEDeformerPropParm* c);

  DEActor3D* fBase = nullptr;
  std::vector<DEZoneProp*> fZones;
  std::vector<DEDeformerPropParm*> fChannels;
  DEActor3D* fLastAttached = nullptr;
};

// Drags the vertices of the actors it deforms along with its offset from
// its base prop (object kind 18), blended by each vertex's weight and the
// channel's strength, locally or in world space.
class DEMagnetDeformerProp : public DEDeformerProp {
 public:
  DEMagnetDeformerProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr)
      : DEDeformerProp(id, scene, handler) {}
  void IMagnetDeformerProp();
  // The magnet preview from the content folder, with its two materials.
  void BuildGeom() override;
  void MungeVerts(VERTEX* verts, long n, float value, const VERTEX* base, const float* weights, DEActor3D* actor,
                  const VERTEX* normals, bool worldSpace) override;
  bool CanDoWorldSpace() override { return true; }
  bool DoSave(BFile* file) override;
  // Local and scale matrices rebuilt from the channels at a fraction of
  // their values.
  void CalcPartialLocal(float fraction);
  // 1: the transform is blended per vertex; 0: positions are blended.
  unsigned char TransformPerVertex() const { return fTransformPerVertex; }
  void SetTransformPerVertex(unsigned char v) { fTransformPerVertex = v; }

 private:
  unsigned char fTransformPerVertex = 1;
};

// in blended toward the identity: (in - I) * fraction + I, per element.
void CalcPartialMat(const float in[4][4], float out[4][4], float fraction);

// Ripples the vertices (object kind 19): each moves along the prop's Y axis
// (or its normal) by a periodic profile of a wave coordinate measured from
// the prop, shaped by the eleven wave channels.
class DEWaveDeformerProp : public DEDeformerProp {
 public:
  DEWaveDeformerProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr)
      : DEDeformerProp(id, scene, handler) {}
  void IWaveDeformerProp();
  // The eleven wave channels, then the placing channels.
  void AddDeformerParms() override;
  void BuildGeom() override;
  void MungeVerts(VERTEX* verts, long n, float value, const VERTEX* base, const float* weights, DEActor3D* actor,
                  const VERTEX* normals, bool worldSpace) override;
  bool DoSave(BFile* file) override;
  // Sizes and places the prop beside its parent's bounding box.
  void PositionToParent();
  void SetAlongNormals(unsigned char on);
  unsigned char AlongNormals() const { return fAlongNormals; }
  // The per-actor channels use normals exactly when the wave moves along them.
  void EnsureParmNormals();
  int32_t WaveType() const { return fWaveType; }
  void SetWaveType(int32_t type) {
    fWaveType = type;
    SetChanged(true);
  }

  // Fields the wave channels feed (DEWaveParm::DoFunction).
  float phase = 0.0f;
  float frequencyNoise = 0.0f;
  float amplitudeNoise = 0.0f;
  float amplitude = 0.1f;
  float stretch = 0.0f;
  float waveLength = 0.1f;
  float turbulence = 0.0f;
  float offset = 0.5f;
  float rectangularWeight = 0.0f;
  float sinusoidalWeight = 1.0f;
  float triangularWeight = 0.0f;

 private:
  int32_t fWaveType = 0;
  unsigned char fAlongNormals = 0;
};

// One of the eleven wave channels (object ids 95-103, 109, 110): applying
// it copies its value into its field of the wave prop that owns it.
class DEWaveParm : public DEParm {
 public:
  explicit DEWaveParm(ID id) : DEParm(id) {}
  void DoFunction(float weight) override;
  float DisplayScale() override;
};
// Whether the object id is one of the wave channels.
bool DEIsWaveParmId(int id);
// The wave's pseudo-random value of j, in [0, 1).
double DEWaveNoise(int32_t j);

// Diagnostics of broken deformer-prop links, written as text.
void ValidateParmMagnets(DEDeformerPropParm* c, FILE* f);
void ValidateActorMagnets(DEActor3D* a, FILE* f);
// Writes "checkFigureMagnets.log" in the application's temporary folder.
void ValidateFigureMagnets(DEFigure* figure);

// The deformer-prop channel (91), magnet (18), wave (19) or sphere zone
// prop (21) of an object id; null otherwise.
DESceneObject* DENewDeformerPropObject(int id, DEScene* scene, DESceneObjectHandler* handler);
