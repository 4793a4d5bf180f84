#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DEDeformerZone.h"
#include "BString.h"
#include "DEParm.h"
#include "DEParmUndoData.h"

class DEFigure;

// A channel that deforms its actor's vertices between its actor and other
// actors (joints, twists, smooth scaling and translation, curves). This is
// the part the actor needs: the other actors, the primary of a pair, the
// centre, the zone count and the first-application mark of a pass.
class DEDeformerParm : public DEParm {
 public:
  friend class DEDeformerParmUndoData;
  // How an actor of one channel's list is found for the other channel: the
  // mirror actor (src's actor itself when it has none), or the actor of the
  // other figure with the same internal name (figure suffixes aside, or
  // exactly).
  enum SyncMatch { kSyncMirror, kSyncSameName, kSyncExactName };
  explicit DEDeformerParm(ID id) : DEParm(id), fPrimary(nullptr), fCentre{0, 0, 0}, fNumZones(0), fFirstApplication(0) {}

  const std::vector<DEActor3D*>& OtherActors() const { return fOtherActors; }
  DEActor3D* FirstOtherActor() const { return fOtherActors.empty() ? nullptr : fOtherActors.front(); }
  void SetOtherActor(DEActor3D* actor) {
    fOtherActors.clear();
    if (actor) fOtherActors.push_back(actor);
  }
  // Appends an actor the channel also deforms (once).
  void AddOtherActor(DEActor3D* actor) {
    if (!actor) return;
    for (DEActor3D* a : fOtherActors)
      if (a == actor) return;
    fOtherActors.push_back(actor);
  }
  bool NeedsOtherActor(const DEActor3D* actor) const {
    for (DEActor3D* x : fOtherActors)
      if (x == actor) return true;
    return false;
  }
  void RemoveOtherActor(DEActor3D* actor) {
    for (size_t i = 0; i < fOtherActors.size(); ++i)
      if (fOtherActors[i] == actor) {
        fOtherActors.erase(fOtherActors.begin() + static_cast<long>(i));
        return;
      }
  }
  DEActor3D* MatrixActor() const { return fMatrixActor; }
  void SetMatrixActor(DEActor3D* actor) { fMatrixActor = actor; }
  // The primary deformer's internal name as read, resolved after loading.
  const std::string& PrimaryName() const { return fPrimaryName; }
  void SetPrimaryName(const char* name) { fPrimaryName = name ? name : ""; }

  // ---- zones -------------------------------------------------------------------
  int NumZoneRecords() const { return static_cast<int>(fZones.size()); }
  DEDeformerZone* ZoneAt(int i) const { return fZones[static_cast<size_t>(i)].get(); }
  // A new zone of the kind, appended; it becomes the current zone.
  DEDeformerZone* AddZone(const char* kind) {
    fZones.emplace_back(new DEDeformerZone(kind));
    fCurrentZone = static_cast<int>(fZones.size()) - 1;
    return fZones.back().get();
  }
  DEDeformerZone* GetZoneByIndex(int i) const { return (i >= 0 && i < NumZoneRecords()) ? ZoneAt(i) : nullptr; }
  // The current zone's index, clamped into the list (-1 without zones).
  int CurrentZoneIndex();
  DEDeformerZone* CurrentZone() {
    const int i = CurrentZoneIndex();
    return i >= 0 ? ZoneAt(i) : nullptr;
  }
  // Makes zone i current; outside the list the last zone becomes current
  // and null is returned.
  DEDeformerZone* SetCurrentZoneByIndex(int i);
  bool ZoneActive() {
    DEDeformerZone* z = CurrentZone();
    return z && z->active;
  }
  // Switches the current zone; without zones, switching on makes a sphere
  // zone with the default matrices.
  void SetZoneActive(unsigned char active);
  bool HasWeightMapZone() const;
  // The last active weight-map zone, or null.
  DEDeformerZone* LastWeightMapZone() const;
  // Sizes the maps of the weight-map zones to n values (new entries 0).
  void ExpandZoneArrays(int n);
  // Every zone's matrices times M.
  void TransformZones(const float M[4][4]);
  void DeleteCurrentZone();
  void DeleteLastZone() {
    if (!fZones.empty()) fZones.pop_back();
  }
  void DeleteZones() { fZones.clear(); }
  // The default zone matrices for the channel's actor: a sphere over the
  // actor's box, its centre at the top of the box, turned towards the bone.
  void ComputeDefaultSphereMats(float inner[4][4], float outer[4][4]) const;
  // A new current sphere (capsule) zone with the default matrices.
  DEDeformerZone* AddSphereZone();
  DEDeformerZone* AddCapsuleZone();
  // Takes the centre and the zones of the same channel on the mirror body
  // part (centre and zones mirrored across x = 0) or on the same-named body
  // part of another figure (copied as they are).
  virtual void CopyDataFromOtherSide(DEDeformerParm* src, int mirrorAngles);
  virtual void CopyDataFromOtherFigure(DEDeformerParm* src);
  // Bakes the weights of all zones into one weight-map zone (z, or a new one
  // at the end) that replaces them; with alsoOthers the counterparts on the
  // other actors do the same under the same map name. The zone, or null
  // without an actor.
  DEDeformerZone* MergeZonesToWeightMap(DEDeformerZone* z, bool alsoOthers, const char* name);
  // Makes the weight maps of this primary channel and of its counterparts
  // left/right symmetric: side -1 copies the negative side onto the
  // positive one, any other side the positive onto the negative.
  virtual void Symmetrify(int side);
  // Remembers the centre and the zones for undo; Undo(true) exchanges them
  // with the current ones, Undo(false) copies them back.
  void RememberDeformerForUndo();
  void UndoDeformer(bool swap);
  // The channel's value and keys with the centre and the zones.
  void RememberForUndo() override {
    DEParm::RememberForUndo();
    RememberDeformerForUndo();
  }
  void Undo(unsigned char swap) override {
    UndoDeformer(swap != 0);
    DEParm::Undo(swap);
  }
  bool DeformerSameAsRemembered() const;
  // This channel's counterpart on actor a: a channel there that follows
  // this one (or its primary), else one that lists this channel's actor and
  // has its code (a joint with the other flipped state); the primary itself
  // on the primary's actor. Null when there is none.
  virtual DEDeformerParm* GetOtherDeformerParm(DEActor3D* a);
  // Whether the channel depends on the actor (matrix actor or other actor).
  bool NeedsActor(const DEActor3D* a) const {
    if (a && a == fMatrixActor) return true;
    for (DEActor3D* x : fOtherActors)
      if (x == a) return true;
    return false;
  }
  // Deletes zone i.
  void RemoveZone(int i) {
    if (i < 0 || i >= NumZoneRecords()) return;
    fZones.erase(fZones.begin() + i);
    if (fCurrentZone >= NumZoneRecords()) fCurrentZone = NumZoneRecords() - 1;
  }
  // The current sphere (or capsule) zone takes both matrices; without
  // zones a sphere zone is made first. The current zone is the clamped one:
  // a list cut short from its end still holds the index of a zone gone.
  void SetSphereFactors(const float inner[4][4], const float outer[4][4], bool active) {
    DEDeformerZone* z = CurrentZone();
    if (!z) z = AddZone("spherezone");
    if (!z->IsKind("spherezone") && !z->IsKind("capsulezone")) return;
    z->SetMatrices(inner, outer);
    z->active = active ? 1 : 0;
  }
  void SetNullZoneSphere(const float m[4][4], bool active) {
    DEDeformerZone* z = CurrentZone();
    if (!z || !z->IsKind("nullzone")) z = AddZone("nullzone");
    z->SetMatrices(m, m);
    z->active = active ? 1 : 0;
  }
  // Initialises the channel on actor (its owner) with otherActor as the
  // first actor it also deforms; no primary, no matrix actor.
  void IDeformerParm(DEActor3D* otherActor, const char* name, int tag, int code, DEActor3D* actor, int flags);
  // The other actors, matrix actor, centre and zones of a deformer src.
  void CopyDataFrom(DEParm* src) override;
  // A channel of the same class on target, initialised as this one and
  // holding its data.
  DEParm* Clone(DEActor3D* target) override;
  // Replaces to's zones by copies of this channel's (only the last with
  // lastOnly). shareMaps lets a weight-map zone use the same-named map of
  // the target actor; mirror mirrors the zones (and carries their maps onto
  // the other side); ownValues gives a weight-map zone its own copy of the
  // values.
  void CopyZonesTo(DEDeformerParm* to, bool shareMaps, bool mirror, bool ownValues, bool lastOnly);
  // The zones of the counterparts on the other actors, taken from the
  // counterparts of src on the mirror actors or on the same-named actors of
  // src's figure.
  virtual void CopyOtherActorsDataFromOtherSide(DEDeformerParm* src);
  virtual void CopyOtherActorsDataFromOtherFigure(DEDeformerParm* src);
  // Bring the other-actor list in step with src's (mirrored, or by name in
  // another figure): missing actors are added (addOnly) or get a cloned
  // counterpart; without addOnly the surplus ones lose theirs. The base
  // keeps its list.
  virtual void SynchronizeOtherActorsFromOtherSide(DEDeformerParm*, bool) {}
  virtual void SynchronizeOtherActorsFromOtherFigure(DEDeformerParm*, bool) {}
  // other's last weight-map zone's map cut to n values, then this channel's
  // appended (two meshes joined into one).
  void CopyMergedWeightZoneToParm(DEDeformerParm* other, int n);
  // The undo record of the channel's centre and zones (with fromRemembered
  // the remembered ones); the caller deletes it with DestroyUndoData. Each
  // deformer class gives its own record.
  class DEParmUndoData* CreateUndoData(bool fromRemembered);
  static void DestroyUndoData(class DEParmUndoData* d);
  // Whether the centre and the zones equal the remembered ones.
  bool TempUndoSameAsMainData() const { return DeformerSameAsRemembered(); }
  // Whether the zones' weights are to be inverted for this channel.
  virtual bool WantsInvertedZoneWeights() const { return false; }
  // Recomputes the per-vertex weights from the zones; the weighting itself
  // belongs to the deformer implementations.
  virtual void SetWeights(class GEOM*) {}
  // The "zones" sub-block; nothing without zones.
  void WriteZonesBlock(BFile* file) const;
  DEParm* PrimaryDeformer() const { return fPrimary; }
  // Follows primary (a dependent of it); the primary's name is kept for
  // the links rebuilt after reading.
  void SetPrimaryDeformer(DEParm* primary);
  // A primary being destroyed is let go of, its name kept as
  // SetPrimaryDeformer(null) keeps it: a counterpart that outlives it keeps
  // no pointer to the freed channel.
  void DeletingProvider(BDependentProvider* p) override;
  void SetCenter(float x, float y, float z) {
    fCentre[0] = x;
    fCentre[1] = y;
    fCentre[2] = z;
  }
  const float* Center() const { return fCentre; }
  int NumZones() const { return fNumZones; }
  void SetNumZones(int n) { fNumZones = n; }
  // One weight per vertex of the deformed geometry.
  int NumWeights() const { return static_cast<int>(fWeights.size()); }
  float* Weights() { return fWeights.empty() ? nullptr : fWeights.data(); }
  // Sizes the weight array to count (never below 0); new entries are 0.
  void SetWeightCount(long count) { fWeights.resize(count < 0 ? 0 : static_cast<size_t>(count), 0.0f); }
  bool FirstApplication() const { return fFirstApplication != 0; }
  void SetFirstApplication(bool on) { fFirstApplication = on ? 1 : 0; }
  // Zones are computed by the deformer implementations.
  virtual void RecalcZones() {}
  // Recomputes every zone's inverse matrices after its matrices changed.
  void UpdateMatrices() {
    for (auto& z : fZones) z->UpdateInverses();
  }
  // A counterpart takes its primary's centre and zones.
  virtual void CopyFlippedDataFrom(DEParm* src);

 protected:
  // Recomputes the zones' inverses and finds the weight maps of the
  // weight-map zones before a weighting run.
  void PrepareZones();
  // Adds or clones counterparts so that the other actors follow src's.
  void SynchronizeOtherActorsBy(DEDeformerParm* src, bool addOnly, SyncMatch match);
  std::vector<float> fWeights;
  float fSavedCentre[3] = {0, 0, 0};
  std::vector<DEDeformerZone> fSavedZones;
  std::vector<DEActor3D*> fOtherActors;
  DEActor3D* fMatrixActor = nullptr;
  std::string fPrimaryName;
  std::vector<std::unique_ptr<DEDeformerZone>> fZones;
  int fCurrentZone = -1;
  DEParm* fPrimary;
  float fCentre[3];
  int fNumZones;
  unsigned char fFirstApplication;
};

// The deformer of a joint (codes 30-32) or twist (33-35) between two
// actors: it weights the vertices of its actor by their angle about the
// joint centre (or their place along the twist axis) and bends them by the
// bending actor's rotation.
//
// Angles are kept with the reference direction folded in: stored angle k is
// angle k + base, wrapped into 0..360, with base = 360 - reference.
class DEJointParm : public DEDeformerParm {
 public:
  friend class DEJointParmUndoData;
  DEJointParm() : DEDeformerParm(static_cast<ID>(81)), fGeom(nullptr) { SetJointAngles(270, 180, 90, 0); }
  ~DEJointParm() override;

  void IJoint(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags, class GEOM* geom,
              const VERTEX* centre, float a, float b, float c, float reference, float twistStart, float twistEnd);

  // ---- angles ---------------------------------------------------------------------
  void SetJointAngles(float a0, float a1, float a2, float reference);
  // The angles in file form: the three angles and the reference (a reference
  // of 0 reads back as 360).
  void GetJointAngles(float* a0, float* a1, float* a2, float* reference) const;
  // The stored angles 0..3 (reference folded in).
  const float* JointAngles() const { return fAngles; }
  float AngleBase() const { return fAngleBase; }
  // Orders a set of angles in file form so that the stored angles fall with
  // gaps of a degree at least; keep 1, 2 or 3 protects a0, a1 or a2.
  static void ForceLegalAngles(float* a0, float* a1, float* a2, float* reference, int keep);

  void SetTwistRange(float start, float end) {
    fTwist[0] = start;
    fTwist[1] = end;
  }
  const float* TwistRange() const { return fTwist; }
  class GEOM* Geom() const { return fGeom; }
  int32_t Algorithm() const { return fAlgorithm; }
  void SetAlgorithm(int32_t a) { fAlgorithm = a; }
  unsigned char ProcessBulges() const { return fProcessBulges; }
  // Switches bulges on or off; the bulge-side array follows the weights.
  virtual void SetProcessBulges(unsigned char on);
  // Bulge amounts: 0 left positive, 1 right positive, 2 left negative,
  // 3 right negative.
  float BulgeValue(int i) const { return (i >= 0 && i < 4) ? fBulges[i] : 0.0f; }
  void SetBulgeValue(int i, float v) {
    if (i >= 0 && i < 4) fBulges[i] = v;
  }
  float JointMult() const { return fJointMult; }
  virtual void SetJointMult(float v) { fJointMult = v; }
  // Side 0 left, 1 right.
  bool UseBulgeMap(int side) const { return fUseBulgeMap[side & 1] != 0; }
  void SetUseBulgeMap(int side, bool on) { fUseBulgeMap[side & 1] = on ? 1 : 0; }
  const float* BulgeSides() const { return fBulgeSides.empty() ? nullptr : fBulgeSides.data(); }
  // Stores value as the amount of a bulge code: 112 "posBulgeLeft", 113
  // "posBulgeRight", 114 "negBulgeLeft", 115 "negBulgeRight"; other codes
  // store nothing.
  void SetBulgeValueByCode(float value, int code) {
    if (code >= 112 && code <= 115) fBulges[kBulgeSlot[code - 112]] = value;
  }

  // ---- bulge weight maps ------------------------------------------------------------
  // Per-vertex replacements of the bulge sides, kept in the owner actor's
  // map list as "bulgeLeft_" and "bulgeRight_" + the internal name.
  BString BulgeWeightMapName(int side) const;
  class DEWeightMap* BulgeWeightMap(int side) const { return fBulgeMaps[side & 1]; }
  void SetBulgeWeightMap(int side, class DEWeightMap* map);
  void ClearBulgeWeightMap(int side);
  // Makes the side's map from the bulge sides (left: the size of negative
  // sides, right: positive sides); alsoCounterparts does the same on the
  // joints of the other actors.
  void CreateBulgeWeightMap(int side, bool alsoCounterparts);
  void VerifyBulgeMapNames();

  // ---- bulge channels ---------------------------------------------------------------
  // A hidden bulge channel of code (112-115; none for other codes) on the
  // joint's actor, named after the joint ("_BulgeLeftPos", "_BulgeRightPos",
  // "_BulgeLeftNeg", "_BulgeRightNeg"); on a counterpart it follows the
  // primary's bulge channel of the same code.
  class DEBulgeParm* SetupBulgeChannel(int code);
  // Makes this joint's bulge channel of code exist exactly when src has one.
  void CopyAnimatingBulge(DEJointParm* src, int code);
  // Replaces this joint's bulge maps by src's carried onto this geometry;
  // mirrored across the body, joints about y and z swap left and right.
  void CopyBulgeMaps(DEJointParm* src, bool mirror);
  // Each counterpart of src hands its bulge maps to this joint's
  // counterpart on the matching actor (mirrored, or in this joint's figure).
  void CopyCounterpartBulgeMaps(DEJointParm* src, bool mirror);
  // Set while the joint gathers and applies the inverse of its actor's own
  // rotation; cleared for good when the actor carries a curve deformer.
  bool AccumulatesMatrix() const { return fAccumulate != 0; }
  void SetAccumulatesMatrix(bool on) { fAccumulate = on ? 1 : 0; }

  // ---- weights ----------------------------------------------------------------------
  void SetWeights(class GEOM* geom) override;
  virtual float CalcJointWeight(float angle, const VERTEX* v, int i);
  virtual float CalcBulgeSide(float angle, const VERTEX* v);
  void SetTwistStuff(int code, class GEOM* geom, float start, float end);
  virtual float CalcTwistWeight(float t, const VERTEX* v, int i);
  // The actor's geometry changed: the weights follow it.
  void ChangeGeom(class GEOM* geom);
  void RecalcZones() override;
  // The angle of a position about the centre in the plane of the joint
  // axis, base added, in 0..360.
  float VertexAngle(const VERTEX& p) const;

  // ---- channel operations -------------------------------------------------------------
  void DoFunction(float value) override;
  void DoVertMunge(VERTEX* verts, int count, VERTEX* offset) override;
  void BulgeVertex(const VERTEX& centre, int i, const float* sides, VERTEX* verts, float theta, bool flipped,
                   bool flippedChild);
  void CopyDataFrom(DEParm* src) override;
  // The mirror joint's angles (mirrored when mirrorAngles), bulges with
  // sides exchanged for y and z joints, bulge maps, centre and zones.
  void CopyDataFromOtherSide(DEDeformerParm* src, int mirrorAngles) override;
  void CopyDataFromOtherFigure(DEDeformerParm* src) override;
  // Makes the actors this joint bends those src bends, each taken on this
  // joint's side (its left/right counterpart, or itself) or in this joint's
  // figure (the part of that name): a counterpart is cloned onto each one
  // missing, and an actor src does not bend loses this joint's counterpart.
  // The bool is not used.
  void SynchronizeOtherActorsFromOtherSide(DEDeformerParm* src, bool) override;
  void SynchronizeOtherActorsFromOtherFigure(DEDeformerParm* src, bool) override;
  // A counterpart takes its primary's angles, bulges, twist range and
  // zones, then recomputes its weights.
  void CopyFlippedDataFrom(DEParm* src) override;
  void RememberForUndo() override;
  // Takes the remembered values back; with swap the current ones become
  // the remembered ones, so that a second undo redoes.
  void Undo(unsigned char swap) override;
  bool TempUndoSameAsMainData() const;
  DEParmUndoData* CreateUndoData(bool fromRemembered);
  // A joint on a with this joint's stored angles, twist range, bulges,
  // centre and zones.
  DEParm* Clone(DEActor3D* a) override;
  bool WantsHandleBoxes() const { return Code() >= 30 && Code() <= 32; }

 private:
  // The actor whose orientation gives the joint's axes.
  DEActor3D* FrameActor() const;
  // Positions of the geometry in the frame actor's oriented space; points at
  // the geometry's own vertices when no copy is needed.
  const VERTEX* FramePositions(class GEOM* geom, std::vector<VERTEX>& copy) const;
  float ApplyZones(float w, const VERTEX* v, int i);
  void SynchronizeJointOtherActors(DEDeformerParm* src, bool mirror);

  class GEOM* fGeom;
  float fAngles[4] = {0, 0, 0, 0};
  float fAngleBase = 360.0f;
  float fTwist[2] = {0.0f, 0.1f};
  int32_t fAlgorithm = 0;
  unsigned char fProcessBulges = 0;
  float fBulges[4] = {0, 0, 0, 0};
  float fJointMult = 1.0f;
  unsigned char fUseBulgeMap[2] = {0, 0};
  unsigned char fAccumulate = 1;
  static constexpr int kBulgeSlot[4] = {0, 1, 2, 3};
  std::vector<float> fBulgeSides;
  class DEWeightMap* fBulgeMaps[2] = {nullptr, nullptr};
  VERTEX fBulgeDir[2] = {{0, 0, 0}, {0, 0, 0}};
  // Remembered for undo.
  float fSavedAngles[4] = {0, 0, 0, 0};
  float fSavedBase = 360.0f;
  float fSavedBulges[4] = {0, 0, 0, 0};
  float fSavedTwist[2] = {0.0f, 0.1f};
  unsigned char fSavedProcessBulges = 0;
};

// The bulge channel of code on j's actor that drives j, or null.
class DEBulgeParm* DEFindJointBulgeParm(DEJointParm* j, int code);

// Wraps an angle in degrees into 0..360 (360 stays 360, -360 gives 360).
float legalizeAngle0_360(float a);
// A flipped joint whose other actor is an ancestor of its owner.
bool DEJointIsFlippedChild(DEJointParm* joint);
// The line through p0 and p1 against the unit sphere at the origin.
bool JOINT_IntersectRaySphere(const VERTEX* p0, const VERTEX* p1, VERTEX* hit);

// The body lines of a joint or twist entry after the common channel lines.
void DEWriteJointLines(BFile* file, DEJointParm* joint);
// A deformer's zones: a "zones" sub-block, or "sphereMatsRaw" for a single
// active sphere zone of the product's own style (nothing for none).
void DEWriteDeformerZoneLines(BFile* file, DEDeformerParm* deformer);

// Smooth translation between two actors (code 121): blends an actor's
// translation across the seam with its neighbour through the owner's
// after-bend deltas, so the blend is not turned by the joints.
class DESmoothTranParm : public DEDeformerParm {
 public:
  DESmoothTranParm() : DEDeformerParm(static_cast<ID>(89)) {}
  void ISmoothTran(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags,
                   class GEOM* geom, const VERTEX* centre);
  // The value is not used: the move comes from the actors' translations.
  void DoFunction(float) override {}
  void SetWeights(class GEOM* geom) override;
  virtual float CalcSmoothTranWeight(float angle, VERTEX* v, int i);
  void ChangeGeom(class GEOM* geom);
  void RecalcZones() override;
  void DoVertMunge(VERTEX* verts, int count, VERTEX* offset) override;
  // Whether the weights show inverted: the owner side is not below the
  // other actor.
  bool InvertVertDisplay() const;
  bool WantsInvertedZoneWeights() const override;
  // The counterpart on a: a smooth translation there that lists this
  // channel's actor, or that carries this channel's internal name (one
  // with an underscore).
  DEDeformerParm* GetOtherDeformerParm(DEActor3D* a) override;
  void SynchronizeOtherActorsFromOtherSide(DEDeformerParm* src, bool addOnly) override;
  void SynchronizeOtherActorsFromOtherFigure(DEDeformerParm* src, bool addOnly) override;
  // src's zones (mirrored from the other side) and flipped flag; the centre
  // stays.
  void CopyDataFromOtherSide(DEDeformerParm* src, int) override;
  void CopyDataFromOtherFigure(DEDeformerParm* src) override;
  void CopyFlippedDataFrom(DEParm* src) override;
  DEParm* Clone(DEActor3D* a) override;
  DEParmUndoData* CreateUndoData(bool fromRemembered);
  // Undo takes back the centre and the zones (with swap the current ones
  // are remembered instead), as any deformer channel's; the comparison
  // looks at neither.
  bool TempUndoSameAsMainData() const { return true; }

 private:
  // src's zones replace this channel's (mirrored or not), src's flipped
  // flag is taken and the weights follow.
  void TakeZonesOf(DEDeformerParm* src, bool mirror);
  // The actor that moves with the channel: the owner, or a prop owner's
  // parent.
  DEActor3D* MovingActor() const;
};

// The curve deformer of an actor (code 45): bends the body part along a
// Catmull-Rom curve through the joints of its parent, own and child bones
// instead of rotating it rigidly. Each vertex keeps the bone it belongs to
// (1 parent, 2 own, 3 child) and its parameter along that bone (the weight).
class DECurveParm : public DEDeformerParm {
 public:
  DECurveParm() : DEDeformerParm(static_cast<ID>(87)) {}
  void ICurveParm(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags,
                  class GEOM* geom);
  void FindNeighbors();
  void CalcOrigPoints();
  void CalcCurPoints();
  static float CalcCurveFactor(const VERTEX* p, const VERTEX* a, const VERTEX* d, float len);
  void ChangeGeom(class GEOM* geom);
  void SetWeights(class GEOM* geom) override { ChangeGeom(geom); }
  void RecalcZones() override;
  void DoVertMunge(VERTEX* verts, int count, VERTEX* offset) override;
  void CopyDataFrom(DEParm* src) override;
  const VERTEX* RestPoints() const { return fRest; }
  const int* Segments() const { return fSegments.empty() ? nullptr : fSegments.data(); }
  DEActor3D* NeighborParent() const { return fParentActor; }
  DEActor3D* NeighborChild() const { return fChild; }
  // Whether a is one of the neighbours the chain is taken from.
  bool LinksActor(const DEActor3D* a) const {
    return a && (fParentActor == a || fGrandparent == a || fChild == a || fGrandchild == a);
  }

 private:
  DEActor3D* fParentActor = nullptr;
  DEActor3D* fGrandparent = nullptr;
  DEActor3D* fChild = nullptr;
  DEActor3D* fGrandchild = nullptr;
  VERTEX fRest[6] = {};
  VERTEX fPosed[6] = {};
  std::vector<int> fSegments;
};

// Before gone is deleted (and once it has left the hierarchy): every curve
// deformer of the scene that takes its chain from gone finds its neighbours
// again, and every deformer channel whose matrix actor or other actor is
// gone drops it, so that no channel keeps pointing at it.
void DEForgetDeletedActorInDeformers(class DEScene* scene, DEActor3D* gone);

// The left/right partner of an actor in its figure (FigureActorSymmetricActor
// of the actor's own figure), or null.
DEActor3D* DEFigureActorSymmetricActor(DEActor3D* x);
// The body part of figure whose internal name matches x's, figure-index
// suffixes aside, or null.
DEActor3D* DEFigureActorNamedLike(DEFigure* figure, DEActor3D* x);
// After reading: the primary c should follow on other's actor (an unflipped
// channel of c's code without primary); c is linked to it, its actor added
// to the primary's other actors and its weight-map zones take the names of
// the primary's, paired from the last. Null when there is none.
DEDeformerParm* DEFindAndFixBadPrimaryParm(DEDeformerParm* c, DEDeformerParm* other);

// The undo record of a deformer channel: the centre and copies of the zones.
class DEDeformerParmUndoData : public DEParmUndoData {
 public:
  DEDeformerParmUndoData(DEDeformerParm* c, bool fromRemembered);
  // Exchanges the centre and, while the zone count still matches, every
  // zone with the channel's, then the channel's value and keys.
  void SwapValues() override;

 private:
  float fCentre[3] = {0, 0, 0};
  std::vector<DEDeformerZone> fZones;
};

// The joint's part: stored angles, angle base, bulges, twist range and
// bulge switch.
class DEJointParmUndoData : public DEDeformerParmUndoData {
 public:
  DEJointParmUndoData(DEJointParm* c, bool fromRemembered);
  void SwapValues() override;

 private:
  float fAngles[4] = {0, 0, 0, 0};
  float fBase = 360.0f;
  float fBulges[4] = {0, 0, 0, 0};
  float fTwist[2] = {0.0f, 0.1f};
  unsigned char fProcessBulges = 0;
};

// Makes d's hidden counterpart on r (for smooth scaling, smooth translation,
// and joints and twists of codes 30 to 35; another joint code makes no
// channel) and links the two; opposite makes a smooth counterpart flipped
// the other way from d. Null when nothing was made.
DEParm* DECloneDeformToOtherActor(DEDeformerParm* d, DEActor3D* r, bool opposite);
// Deletes d's counterparts on a and drops a from d's other actors.
void DERemoveDeformerFromOtherActor(DEDeformerParm* d, DEActor3D* a);

// The deformer channel of an object id (78, 81, 87, 89); null otherwise.
DEParm* DENewDeformerParm(int id);

// Smooth scaling has its own header.
#include "DESmoothScaleParm.h"
