#pragma once

// Physics simulations as scene data: the world-wide settings, the bodies of
// the participants, their constraints and the simulation that lists them.
// The numerical engine that would step a run is not part of this program, so
// the records are kept, edited, read and written, and a run does nothing.

#include <cstdint>

#include "BArray.h"
#include "BDependentProvider.h"
#include "BString.h"
#include "BVertex.h"
#include "DENameTags.h"

class BArrayString;
class BFile;
class DEActor3D;
class DEBendable;
class DEFigure;
class DEHairProp;
class DEBulletActor;
class DEBulletConstraintParm;
class DEBulletParticipant;
class DEBulletSimulation;
class DEParser;
class DEScene;
class DESoftDynamicsParm;
class DEWeightMap;
class GEOM;

// Whether bodies want convex-hull collision shapes (nothing else reads it).
bool BulletWantsConvexHull();
void SetBulletWantsConvexHull(bool on);

// The geometry of the transform objects of constraints.
extern const char* const kConstraintGeometryPath;
// A grouping prop of the constraint geometry made by the scene from name
// (its internal name is name and " 1") in the scene of the body's actor,
// shown as displayName (its internal name for null) in display style 15;
// null without a scene.
DEActor3D* AddConstraintObject(DEActor3D* bodyActor, const char* name, const char* displayName);

// The settings of a run; each world holds a copy.
struct DEBulletSimulationSettings {
  int32_t iterations = 20;
  float gravity[3] = {0.0f, -10.0f, 0.0f};
  float damping = 0.14f;
  float airDensity = 0.1f;
  // In physics units.
  float softCollisionMargin = 0.04f;
  float rigidCollisionMargin = 0.005f;
  // Copied with the record only.
  float further[9] = {0.05f, 0.5f, 0.2f, 0.5f, 0.0f, 0.7f, 0.2f, 0.01f, 0.05f};
  int32_t stepsPerSec = 120;
  bool useClusters = false;
  bool furtherFlag = false;

  // The lines from "iterations" to "useClusters" of the physics block.
  bool WriteBlock(BFile* file) const;
};

class DEBulletWorld {
 public:
  // One scene length unit is this many physics units.
  static const float mDravoToBulletScale;
  static const float mBulletToDravoScale;
  static bool sUndoSettingsOnly;

  DEBulletWorld() : fBodies(8, 4), fOwner(nullptr), fFlag(false) {}
  // Settings and flag only: no bodies, no owner.
  DEBulletWorld(const DEBulletWorld& other) : fBodies(8, 4), fSettings(other.fSettings), fOwner(nullptr), fFlag(other.fFlag) {}
  DEBulletWorld& operator=(const DEBulletWorld& other);
  virtual ~DEBulletWorld() {}

  void UpdateBulletWorldSettings(const DEBulletSimulationSettings& s);
  // New bodies for an actor (not listed in the world): kind 1 choreographed
  // (none for a figure's root body), 2 rigid, 3 hair, 4 soft; null for kind
  // 0, other kinds and a null actor.
  DEBulletActor* CreateBulletActorFromDravoActor(DEActor3D* a, int32_t kind, float = 0.0f);
  DEBulletActor* CreateChoreographedActor(DEActor3D* a) { return a ? CreateBulletActorFromDravoActor(a, 1) : nullptr; }
  DEBulletActor* CreateRigidDynamicActor(DEActor3D* a) { return a ? CreateBulletActorFromDravoActor(a, 2) : nullptr; }
  DEBulletActor* CreateSoftDynamicActor(DEActor3D* a) { return a ? CreateBulletActorFromDravoActor(a, 4) : nullptr; }
  DEBulletActor* CreateHairDynamicActor(DEHairProp* p);
  DEBulletActor* CreateStaticActor(DEActor3D*) { return nullptr; }
  // The body of the owning simulation's first participant for a.
  DEBulletActor* GetBulletActorByActor(DEActor3D* a) const;
  void RemoveAllFromBulletWorld() { fBodies.Resize(0, false); }
  void AddBulletActorToWorld(DEBulletActor* a);
  void RemoveBulletActorFromWorld(DEBulletActor* a);

  BArray<DEBulletActor*> fBodies;  // not owned
  DEBulletSimulationSettings fSettings;
  DEBulletSimulation* fOwner;
  bool fFlag;
};

class DEBulletConstraint : public BDependentProvider {
 public:
  enum ConstraintType : int32_t { kSelf = 0, kAnimated = 1, kObject = 2, kLimited = 3 };

  explicit DEBulletConstraint(int32_t type = kSelf);
  // Undo copies name their scene objects by tags and keep a copy of the
  // weight map's values; no pointers to scene objects are copied.
  DEBulletConstraint(const DEBulletConstraint& other);
  DEBulletConstraint& operator=(const DEBulletConstraint& other);
  ~DEBulletConstraint() override;
  // Turns the tags of an undo copy back into the current scene's objects
  // and gives the constraint what it lacks (weight map, channel, transform
  // object).
  void AbsorbUndoData();

  void SetTransformActor(DEActor3D* a);
  void SetOtherActor(DEActor3D* a);
  void SetInitialTransform(const float m[4][4]);
  void SetInitialTransformInv(const float m[4][4]);
  void SetInitialOtherTransform(const float m[4][4]);
  // The transforms from where the transform object, the body's actor and
  // the other actor stand now; the object keeps its place as its initial
  // one.
  void SetInitialTransformFromPosition();
  bool NeedsOther() const { return fType == kObject || fType == kLimited; }
  DEActor3D* DravoActor() const;

  // Links the strength channel and this constraint to each other (null
  // unlinks).
  void SetParm(DEBulletConstraintParm* parm);
  DEBulletConstraintParm* Parm() const { return fParm; }

  void DeletingProvider(BDependentProvider* p) override;
  // A self constraint becomes its body's self constraint and lends it its
  // weight map; the other kinds are the engine's.
  virtual void ProcessConstraint(float time, bool first);
  bool WriteBlock(BFile* file, bool selectedOnly) const;

  float fBaseTransform[4][4];
  float fInvBaseTransform[4][4];
  float fOtherTransform[4][4];
  float fStrength;
  float fBreakingImpulse;
  int32_t fType;
  DEBulletConstraintParm* fParm;  // not owned
  DEBulletActor* fOwner;
  BString fName;
  BString fInternalName;
  DEActor3D* fTransformActor;
  DEActor3D* fOtherActor;
  float fAngularLimits[6];
  float fLinearLimits[6];
  BString fWeightMapName;
  // Names read from a file that name no item of it: kept so that writing the
  // scene again does not lose them.
  BString fTransformActorName;
  BString fOtherActorName;
  bool fTransformMadeByReader;
  void* fEngineConstraint = nullptr;  // the engine's handle; none here
  // A weight map of the actor the constraint holds one use of; null for none.
  DEWeightMap* fWeightMap = nullptr;
  DEActorNameTag fOtherActorTag;
  DEActorNameTag fTransformActorTag;
  DEParmNameTag fParmTag;
  // The weight map's values kept by an undo copy (owned).
  DEWeightMap* fSavedWeightMap = nullptr;
  // The transform object's state kept by an undo copy, shared between
  // copies of one copy.
  class DERefCountedActorUndoData* fTransformState = nullptr;
};

class DEBulletActor {
 public:
  enum Type : int32_t { kNone = 0, kChoreographed = 1, kRigid = 2, kHair = 3, kSoft = 4 };

  DEBulletActor(DEActor3D* actor, DEBulletWorld* world, Type kind);
  // Undo copies: the actor by its tag, the settings and copies of the
  // constraints.
  DEBulletActor(const DEBulletActor& other);
  DEBulletActor& operator=(const DEBulletActor& other);
  virtual ~DEBulletActor();
  // A copy of the same kind; none for hair bodies.
  virtual DEBulletActor* Clone() const = 0;
  virtual void AbsorbUndoData();

  Type Kind() const { return fKind; }
  DEActor3D* Actor() const { return fActor; }
  // The geometry the body stands for: a figure root's subdivision unimesh,
  // with isGround the ground's "Ground" part flattened to y = 0 (owned by
  // the caller; *isGround becomes true), else the actor's own.
  GEOM* ItsGeom(bool* isGround = nullptr) const;
  VERTEX* ItsWorldSpaceVerts() const;
  DEFigure* ItsFigure() const;
  DEBendable* ItsBendable() const;
  bool IsFigure() const;
  bool IsDescendentOfFigure() const;
  // Gives a constraint restored without them its channel and, for types 1
  // to 3, its transform object.
  void EnsureParms(DEBulletConstraint& c);
  // A new constraint of type t with its strength channel on the actor, a
  // weight map for self constraints and animated ones of soft bodies, and a
  // transform object above the body for types 1 to 3 (parented to the actor
  // for 2 and 3); null without an actor or without vertices.
  DEBulletConstraint* NewConstraint(int32_t t);
  // The display name NewConstraint gives the next constraint of type t.
  BString NextConstraintName(int32_t t) const;
  // Appends c and makes this body its owner; false for null.
  bool AddConstraint(DEBulletConstraint* c);
  // Takes c out of the list and deletes it; false when c is not listed.
  bool DeleteConstraint(DEBulletConstraint* c);
  void ClearInternals();

  DEActor3D* fActor;
  DEBulletWorld* fWorld;
  Type fKind;
  float fUnitFactors[3];
  float mass;
  float friction;
  float collisionDist;  // physics units
  float linearDamping;
  float angularDamping;
  float restitution;
  float fFurtherCoefficients[2];
  float linearStiffness;
  float pressure;
  bool applyVel;
  BArray<DEBulletConstraint*> fConstraints;  // owned
  bool fInWorld;
  bool animatingMesh;
  DEActorNameTag fActorTag;
  // What the body's self constraint chose.
  DEWeightMap* fSelfWeightMap = nullptr;
  DEBulletConstraint* fSelfConstraint = nullptr;

 private:
  void SetUpStrengthChannel(DEBulletConstraintParm* parm, const DEBulletConstraint& c);
};

class DEBulletChoreographedActor : public DEBulletActor {
 public:
  DEBulletChoreographedActor(DEActor3D* actor, DEBulletWorld* world);
  DEBulletActor* Clone() const override { return new DEBulletChoreographedActor(*this); }
};
class DEBulletRigidActor : public DEBulletActor {
 public:
  DEBulletRigidActor(DEActor3D* actor, DEBulletWorld* world);
  DEBulletActor* Clone() const override { return new DEBulletRigidActor(*this); }
};
// A hair prop's body; it keeps the handles of its strands' soft bodies.
class DEBulletHairActor : public DEBulletActor {
 public:
  DEBulletHairActor(DEActor3D* actor, DEBulletWorld* world) : DEBulletActor(actor, world, kHair) {}
  DEBulletActor* Clone() const override { return nullptr; }
  void GenerateBulletShapes() {}
  void ClearSoftBodies() {}
  BArray<void*> fSoftBodies{8, 4};
};

class DEBulletSoftActor : public DEBulletActor {
 public:
  DEBulletSoftActor(DEActor3D* actor, DEBulletWorld* world);
  DEBulletSoftActor(const DEBulletSoftActor& other) : DEBulletActor(other) { CopyChannelTag(other); }
  DEBulletSoftActor& operator=(const DEBulletSoftActor& other);
  ~DEBulletSoftActor() override;
  DEBulletActor* Clone() const override { return new DEBulletSoftActor(*this); }
  void AbsorbUndoData() override;
  // Finds the actor's soft-body channel or makes one, and links it to this
  // body and the world's simulation.
  void GenerateShape(bool keepCache);
  // Starts recording into the channel (a fresh cache outside live mode,
  // holding the present shape at the present frame).
  void ActivateParmCaching();
  // Leaving a run ends the recording its channel began.
  void RemoveFromDynamicsWorld();
  // Each constraint in list order, the first told that it is.
  void ProcessSoftConstraints(float time);
  DESoftDynamicsParm* Channel() const { return fChannel; }
  // The channel stays on the actor, no longer linked to this body.
  void ForgetChannel();
  DEParmNameTag fChannelTag;

 private:
  void CopyChannelTag(const DEBulletSoftActor& other);
  // Makes channel this body's, linked to the world's simulation; a body of
  // another simulation that held it lets it go, so that the channel is
  // never left with a body after another has deleted it.
  void TakeChannel(DESoftDynamicsParm* channel);
  DESoftDynamicsParm* fChannel = nullptr;
};

class DEBulletParticipant : public BDependentProvider {
 public:
  enum Type : int32_t { kNone = 0, kChoreographed = 1, kRigid = 2, kSoft = 3 };

  // Appends itself to sim's list (a null sim is reported).
  DEBulletParticipant(DEActor3D* actor, DEBulletSimulation* sim);
  // Undo copies: the actor by its tag, copies of the bodies; no world, no
  // simulation.
  DEBulletParticipant(const DEBulletParticipant& other);
  DEBulletParticipant& operator=(const DEBulletParticipant& other);
  ~DEBulletParticipant() override;
  void AbsorbUndoData();
  void SetBulletWorld(DEBulletWorld* w);

  DEActor3D* DravoActor() const { return fActor; }
  void SetDravoActor(DEActor3D* actor);
  Type GetType() const { return fType; }
  void SetType(int32_t t);
  // The physics actor of the current type, or null.
  DEBulletActor* BulletActor() const;
  void ClearBulletActors();
  // "None" without an actor; a figure root body's figure name; else the
  // actor's name.
  BString DisplayName() const;
  bool IsFigure() const;
  bool IsDescendentOfFigure() const;
  // The actor's translations and rotations, remembered and put back.
  void RememberRotsAndTrans();
  void ResetRotsAndTrans();
  // The world position of the actor's origin, and the one before it.
  void KeepTracking();
  void AddToWorld();
  void RemoveFromWorld();
  // Leaves the simulation's list and drops the physics actors.
  void ClearParticipant();

  void DeletingProvider(BDependentProvider* p) override;
  // An actor whose destruction begins (message 20001) clears the
  // participant.
  void ProcessProviderMessage(BDependentProvider* provider, Message& m) override;
  bool WriteBlock(BFile* file, bool selectedOnly) const;

  DEActor3D* fActor;
  DEBulletWorld* fWorld;
  Type fType;
  bool fActive;
  DEBulletRigidActor* fRigid;
  DEBulletSoftActor* fSoft;
  DEBulletChoreographedActor* fChoreo;
  DEBulletSimulation* fSimulation;
  float fTracked[3] = {0, 0, 0};
  float fPrevTracked[3] = {0, 0, 0};
  float fRememberedTrans[3] = {0, 0, 0};
  float fRememberedRots[3] = {0, 0, 0};
  DEActorNameTag fActorTag;
};

class DEBulletSimulation : public BDependentProvider {
 public:
  // The end frame is the last frame of the scene's movie (0 without one).
  explicit DEBulletSimulation(DEScene* scene = nullptr);
  // Undo copies: names, frames, settings and copies of the participants
  // (with a world of their own holding the settings only).
  DEBulletSimulation(const DEBulletSimulation& other);
  DEBulletSimulation& operator=(const DEBulletSimulation& other);
  void AbsorbUndoData();
  DEScene* Scene() const { return fScene; }
  ~DEBulletSimulation() override;

  void InitBulletWorld();
  void UpdateAllSettings();
  void AddParticipant(DEBulletParticipant* p);
  void RemoveParticipant(DEBulletParticipant* p);
  // Moves a participant of the simulation to place index (0-based, kept
  // within the list), so an undo gives back the list's order.
  void MoveParticipant(DEBulletParticipant* p, long index);
  DEBulletParticipant* FindParticipantByActor(DEActor3D* a) const;
  DEBulletParticipant* GetParticipantByActor(DEActor3D* a) const { return FindParticipantByActor(a); }
  // Not supported: reported, null.
  DEBulletParticipant* GetParticipantByFigure(DEFigure*) const;
  bool HasRigidBodyActor(DEActor3D* a) const { return HasActor(a, 2, false); }
  bool HasSoftBodyActor(DEActor3D* a) const { return HasActor(a, 3, false); }
  bool HasChoreoActor(DEActor3D* a) const { return HasActor(a, 1, false); }
  bool HasActiveRigidBodyActor(DEActor3D* a) const { return HasActor(a, 2, true); }
  bool HasActiveSoftBodyActor(DEActor3D* a) const { return HasActor(a, 3, true); }
  bool HasActiveChoreoActor(DEActor3D* a) const { return HasActor(a, 1, true); }
  void SetCurParticipant(DEBulletParticipant* p);
  // The selected constraint of the current participant's body; stale
  // indices fall back to 0.
  DEBulletConstraint* CurConstraint();
  void SetCurConstraint(DEBulletConstraint* c);

  // Prepares a run: world, settings, remembered transforms, active bodies
  // listed in the world.
  void InitSimulation();
  // Empties the world's list and tells the scene (1072).
  void StopSimulation();
  // From a worker thread: reaches the timeline and the scene only through
  // their from-thread calls.
  void StopSimulationThreaded();
  void ClearSimulation(bool);
  // Deletes the actor's translation and rotation keys after the start
  // frame.
  void ClearActorParms(DEActor3D* actor);
  long NumParticipants() const { return fParticipants.GetCount(); }
  DEBulletParticipant* ParticipantAt(long i) const { return fParticipants[i]; }
  // A run is not part of this program.
  void StartSimulation() {}
  void StepSimulation() {}
  void StartSimulationThreaded() {}
  void StepSimulationThreaded() {}
  // Live mode records the shape of every soft body into its channel: on
  // starts a fresh cache at the present frame, off fills the whole frame
  // range with the present shape.
  void SetLiveModeOn(bool on);
  // Asks every soft body's channel to take up its cache after a read.
  void TryTurnOnCaches();
  bool TurningCachesOn() const { return fTurningCachesOn; }

  bool WriteBlock(BFile* file, bool selectedOnly) const;

  DEScene* fScene;
  DEBulletWorld* fWorld;  // owned
  BString fName;
  BString fInternalName;
  BArray<DEBulletParticipant*> fParticipants;  // owned
  DEBulletSimulationSettings fSettings;
  int32_t fStartFrame;
  int32_t fEndFrame;
  float fResumeFrame;
  int32_t fFurtherWord = 0;
  int64_t fCurParticipant = 0;
  int64_t fCurConstraint = 0;
  bool fTurningCachesOn = false;
  bool fRunning;
  bool fLive;
  bool fInitialised;

 private:
  // A participant with actor a and role type (active when asked).
  bool HasActor(DEActor3D* a, int type, bool active) const;
};

// The document keywords "physics" and "simulation": one simulation.
void* varnikDocCmd_physicsBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
