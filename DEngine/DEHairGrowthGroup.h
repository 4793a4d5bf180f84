#pragma once

#include "BDependentProvider.h"
#include "BString.h"

class BFile;
class DEActor3D;
class DEHairProp;
class DEParser;
class DEScene;
class GEOM;

// Owned by the scene: the hairs of one hair prop grown on a polygon group
// (named like the growth group) of a base actor, with the shaping settings
// of those hairs. A dependent of its hair prop and of its base actor: when
// either goes, the group forgets it.
class DEHairGrowthGroup : public BDependentProvider {
 public:
  DEHairGrowthGroup() {}
  ~DEHairGrowthGroup() override;

  const BString& Name() const { return fName; }
  void SetName(const char* name) { fName = name ? name : ""; }

  DEHairProp* HairProp() const { return fHairProp; }
  // Sets the prop, which records this group as its growth group; the group
  // becomes a dependent of the prop.
  void SetHairProp(DEHairProp* prop);
  // The internal name of the prop last set, kept when the prop is deleted:
  // the prop an undo reads back under that name takes this group again.
  const BString& HairPropName() const { return fHairPropName; }
  void RememberHairPropName(const char* name) { fHairPropName = name ? name : ""; }
  DEActor3D* BaseActor() const { return fBaseActor; }
  // The group becomes a dependent of its base actor too: when the actor
  // goes, the group forgets it and its geometry.
  void SetBaseActor(DEActor3D* actor);
  GEOM* BaseGeom() const { return fBaseGeom; }
  void SetBaseGeom(GEOM* geom) { fBaseGeom = geom; }
  // Attaches the prop's guide hairs to the base actor (they follow it).
  void AttachGuides();

  // The width range: index 0 the smaller (tip), 1 the greater (root).
  float HairWidth(int index) const { return index == 0 ? fHairWidth[0] : fHairWidth[1]; }
  void SetHairWidth(float smaller, float greater) {
    fHairWidth[0] = smaller;
    fHairWidth[1] = greater;
  }
  float HairWidthMinScale() const { return fWidthMinScale; }
  float HairWidthMaxScale() const { return fWidthMaxScale; }
  void SetHairWidthMinScale(float scale) { fWidthMinScale = scale; }
  void SetHairWidthMaxScale(float scale) { fWidthMaxScale = scale; }

  float HairLength(int index) const { return fHairLength[index == 0 ? 0 : 1]; }
  void SetHairLength(float minimum, float maximum) {
    fHairLength[0] = minimum;
    fHairLength[1] = maximum;
  }
  float Clumpiness(int index) const { return fClumpiness[index == 0 ? 0 : 1]; }
  void SetClumpiness(float minimum, float maximum) {
    fClumpiness[0] = minimum;
    fClumpiness[1] = maximum;
  }
  // Pull down, back and left; each is kept twice (the second copy is the
  // value the hairs were last grown with).
  float PullDown() const { return fPullDown[0]; }
  float PullBack() const { return fPullBack[0]; }
  float PullLeft() const { return fPullLeft[0]; }
  void SetPullDown(float v) { fPullDown[0] = fPullDown[1] = v; }
  void SetPullBack(float v) { fPullBack[0] = fPullBack[1] = v; }
  void SetPullLeft(float v) { fPullLeft[0] = fPullLeft[1] = v; }
  float TurbStrength() const { return fTurbStrength; }
  float TurbScale() const { return fTurbScale; }
  float TurbDelay() const { return fTurbDelay; }
  void SetTurbStrength(float v) { fTurbStrength = v; }
  void SetTurbScale(float v) { fTurbScale = v; }
  void SetTurbDelay(float v) { fTurbDelay = v; }

  // Hairs per unit of growth area.
  float PopulationDensity() const { return fPopulationDensity; }
  void SetPopulationDensity(float density) { fPopulationDensity = density; }
  double TotalArea() const { return fTotalArea; }
  void SetTotalArea(double area) { fTotalArea = area; }
  // The number of hairs grown: density times the growth area (recomputed
  // from the base geometry first with recompute). Without an area, the
  // count last set.
  long NumbPopHairs(bool recompute = false);
  // Sets the count: the density becomes count / area (0 without area).
  void SetNumbPopHairs(long count);
  long NumbVertsPerHair() const { return fVertsPerHair; }
  void SetNumbVertsPerHair(long n, bool rebuild);
  // Also true while populated hairs are forced on for every group.
  bool ShowPopulated() const;
  void SetShowPopulated(bool on) { fShowPopulated = on ? 1 : 0; }
  static bool msForcePopulated;

  // Dynamics values, kept in the hair prop's dynamics data (0 and no
  // effect without a prop or without data).
  bool CollisionsOn() const;
  void SetCollisionsOn(bool on);
  bool KeepLengths() const;
  void SetKeepLengths(bool on);
  float GravityK() const;
  float MaxRotLengthDelta() const;
  float SpringK() const;
  float OverallDamping() const;
  float SpringDamping() const;
  float SelfForce() const;
  float StiffExpo() const;
  float WeightVertPct() const;
  void SetGravityK(float v);
  void SetMaxRotLengthDelta(float v);
  void SetSpringK(float v);
  void SetOverallDamping(float v);
  void SetSpringDamping(float v);
  void SetSelfForce(float v);
  void SetStiffExpo(float v);
  void SetWeightVertPct(float v);

  void DeletingProvider(BDependentProvider* p) override;

 private:
  BString fName;
  DEHairProp* fHairProp = nullptr;
  BString fHairPropName;
  DEActor3D* fBaseActor = nullptr;
  GEOM* fBaseGeom = nullptr;
  float fHairLength[2] = {0.04f, 0.04f};
  float fClumpiness[2] = {0.2f, 0.2f};
  float fPullDown[2] = {0.0001f, 0.0001f};
  float fPullBack[2] = {0.00015f, 0.00015f};
  float fPullLeft[2] = {0.0f, 0.0f};
  float fHairWidth[2] = {0.4f, 1.0f};
  float fTurbStrength = 3.0f;
  float fTurbScale = 100.0f;
  float fTurbDelay = 0.3f;
  float fPopulationDensity = 32000.0f;
  long fVertsPerHair = 20;
  unsigned char fShowPopulated = 0;
  double fTotalArea = 0.0;
  float fWidthMinScale = 0.0007f;
  float fWidthMaxScale = 0.0007f;
  long fNumbPopHairs = 0;
};

// Writes the "hairGrowthGroup" blocks of the scene's growth groups in list
// order; with an actor only those growing on it. Returns 0.
int WriteHairGrowthGroups(BFile* file, DEScene* scene, DEActor3D* actor);
// Writes the "hairGrowthGroup" blocks of the scene's growth groups whose
// hair prop or base actor is in the selection being written, in list
// order. Returns 0.
int WriteSelectedHairGrowthGroups(BFile* file, DEScene* scene);
// Handler of the document keyword "hairGrowthGroup".
void* varnikDocCmd_hairGrowthGroup(BFile* file, DEParser* parser, char* keyword, char* name, void* existing);
