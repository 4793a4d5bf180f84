#pragma once

#include <cstdint>

#include "BArray.h"
#include "DEProp.h"

class DEHairGrowthGroup;

// The dynamics values of a hair prop as scene files carry them (the
// simulation that would use them is not part of this system).
struct DEHairDynamicsData {
  float gravityK = 0.0f;
  float maxRotLenDelta = 0.0f;
  float springK = 0.0f;
  float overallDamping = 0.0f;
  float springDamping = 0.0f;
  float selfForce = 0.0f;
  float stiffExpo = 0.0f;
  float weightVertPct = 0.0f;
  bool keepLengths = false;
  bool doCollisions = false;
  float bulletGravity = 0.0f;
  float bulletStiffness = 0.0f;
  float bulletDamping = 0.0f;
  float bulletBendResistance = 0.0f;
  float bulletMass = 0.0f;
  float bulletCollisionMargin = 0.0f;
  float bulletFriction = 0.0f;
  float bulletRestitution = 0.0f;
  float bulletStiffnessFalloff = 0.0f;
  float bulletRootStiffness = 0.0f;
  float bulletTipStiffness = 0.0f;
};

// What a hair prop keeps of one strand: eight 32-bit fields, the last
// three of which are a point (the strand's root on the skin it grew from,
// in scene units).
struct DEPerHairData {
  int32_t face = 0;
  int32_t flags = 0;
  float u = 0.0f;
  float v = 0.0f;
  float length = 0.0f;
  float point[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(DEPerHairData) == 32, "eight 32-bit fields a strand");

// A hair prop (object kind 23): the curves of one hair growth group. Its
// mesh holds one line element per strand, the strands' points one after
// the other in element order. The group belongs to the scene.
class DEHairProp : public DEProp {
 public:
  DEHairProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEProp(id, scene, handler) {}
  ~DEHairProp() override;
  // Undo records that also keep the hair vertex positions.
  class DEActorUndoData* CreateUndoData(bool fromUndoCopies, bool applyChannels) override;
  void DestroyUndoData(class DEActorUndoData* record) override;

  DEHairGrowthGroup* GrowthGroup() const { return fGrowthGroup; }
  void SetGrowthGroup(DEHairGrowthGroup* group) { fGrowthGroup = group; }
  // One record per strand, in element order (may hold fewer than the mesh
  // has strands).
  BArray<DEPerHairData>& PerHairData() { return fPerHairData; }

  // Null when the prop carries no dynamics values.
  DEHairDynamicsData* DynamicsData() const { return fDynamics; }
  // Gives the prop dynamics values (with) or drops them.
  void SetHasDynamicsData(bool with);
  // Drops the grown hairs (their per-strand records).
  void ClearPopulated(bool shrink, bool realloc);
  // Guide hairs in use and their vertices; the per-vertex array has one
  // entry per active vertex.
  long ActiveGuides() const { return fActiveGuides; }
  long ActiveVerts() const { return fActiveVerts; }
  void SetActiveGuides(long n) { fActiveGuides = n; }
  void SetActiveVerts(long n);
  // Every guide of the geometry active again.
  void ResetGuidesFromGeom();

 private:
  DEHairGrowthGroup* fGrowthGroup = nullptr;
  BArray<DEPerHairData> fPerHairData;
  DEHairDynamicsData* fDynamics = new DEHairDynamicsData();
  long fActiveGuides = 0;
  long fActiveVerts = 0;
  BArray<float> fPerVertex;
};
