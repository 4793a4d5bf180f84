#pragma once

#include <cstdio>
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
struct GEOM;

// A prop that limits where a deformer prop acts (object kind 20): it turns
// an actor's rest positions into one weight per vertex. It can carry a
// painted weight map instead, shared by name on every actor it reaches.
class DEZoneProp : public DEProp {
 public:
  DEZoneProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEProp(id, scene, handler) {}

  // The weight map's name; a new short unique name is given first when it
  // has none.
  const BString& WeightMapName();
  void SetWeightMapName(const BString& name) { fWeightMapName = name; }
  bool UsesWeightMap() const { return fUsesWeightMap; }
  void SetUsesWeightMap(bool on) { fUsesWeightMap = on; }
  // The actors of the first deformer prop that uses this zone; a new list
  // the caller deletes, or null without users.
  std::vector<DEActor3D*>* MakeTargetActorList() const;
  void AddUsedBy(DEDeformerProp* prop);
  void RemoveUsedBy(DEDeformerProp* prop);
  const std::vector<DEDeformerProp*>& UsedBy() const { return fUsedBy; }
  void IncrementUse() { ++fUseCount; }
  void DecrementUse() {
    if (fUseCount > 0) --fUseCount;
  }
  int UseCount() const { return fUseCount; }
  // Fills n weights for the actor's rest positions; the base zone covers
  // everything (1), or gives the map's values when it uses one.
  virtual void CalcVertFactors(const VERTEX* verts, long n, float* weights, DEActor3D* actor, DEWeightMap* map);

 protected:
  // The map's value of vertex i when the zone uses a map that reaches it.
  bool MapValue(DEWeightMap* map, long i, float* out) const;

 private:
  BString fWeightMapName;
  bool fUsesWeightMap = false;
  std::vector<DEDeformerProp*> fUsedBy;
  int fUseCount = 0;
};

// The sphere zone prop (object kind 21): 1 inside its inner ellipsoid, 0
// outside the outer one and a falloff between, both placed in world space.
class DESphereZoneProp : public DEZoneProp {
 public:
  DESphereZoneProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr);
  // Each matrix is stored with its inverse.
  void SetInnerMatrix(const float m[4][4]);
  void SetOuterMatrix(const float m[4][4]);
  const DEDeformerZone& Zone() const { return fZone; }
  void CalcVertFactors(const VERTEX* verts, long n, float* weights, DEActor3D* actor, DEWeightMap* map) override;

 private:
  DEDeformerZone fZone;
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
  virtual bool CanBeCloned() { return false; }

  virtual void IDeformerProp();
  virtual void BuildGeom() {}
  // Moves n vertices by the prop's effect scaled by value and each weight.
  virtual void MungeVerts(VERTEX* verts, long n, float value, const VERTEX* base, const float* weights,
                          DEActor3D* actor, const VERTEX* normals, bool worldSpace);
  virtual bool CanDoWorldSpace() { return false; }

  // The prop's scale, rotation and translation channels.
  void AddDeformerParms();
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

// Pulls the vertices along with the magnet's move away from its base
// (object kind 18).
class DEMagnetDeformerProp : public DEDeformerProp {
 public:
  DEMagnetDeformerProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr)
      : DEDeformerProp(id, scene, handler) {}
  void MungeVerts(VERTEX* verts, long n, float value, const VERTEX* base, const float* weights, DEActor3D* actor,
                  const VERTEX* normals, bool worldSpace) override;
  bool CanDoWorldSpace() override { return true; }
};

// Ripples the vertices: each moves along its normal (or the prop's y axis)
// by a sine of its distance from the prop's origin (object kind 19).
class DEWaveDeformerProp : public DEDeformerProp {
 public:
  DEWaveDeformerProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr)
      : DEDeformerProp(id, scene, handler) {}
  void MungeVerts(VERTEX* verts, long n, float value, const VERTEX* base, const float* weights, DEActor3D* actor,
                  const VERTEX* normals, bool worldSpace) override;
  bool CanDoWorldSpace() override { return true; }
  void SetWave(float amplitude, float wavelength, float phase) {
    fAmplitude = amplitude;
    fWavelength = wavelength;
    fPhase = phase;
  }

 private:
  float fAmplitude = 0.1f;
  float fWavelength = 1.0f;
  float fPhase = 0.0f;
};

// Diagnostics of broken deformer-prop links, written as text.
void ValidateParmMagnets(DEDeformerPropParm* c, FILE* f);
void ValidateActorMagnets(DEActor3D* a, FILE* f);
// Writes "checkFigureMagnets.log" in the application's temporary folder.
void ValidateFigureMagnets(DEFigure* figure);

// The deformer-prop channel (91), magnet (18), wave (19) or sphere zone
// prop (21) of an object id; null otherwise.
DESceneObject* DENewDeformerPropObject(int id, DEScene* scene, DESceneObjectHandler* handler);
