/*
 * Ties scene actors to the bodies of a physics simulation, writes that setup as text blocks and
 * copies it for undo. Ownership runs downwards: a manager deletes its simulations, a simulation
 * its world and participants, a participant its bodies, a body its constraints; a world merely
 * borrows the bodies in its list, so they must leave it before they are deleted. Participants and
 * constraints watch scene objects as providers and go when one of these is destroyed. A run goes
 * from InitSimulation, which fills the world from the active participants, to StopSimulation,
 * which empties it. Undo has two halves: assignment replaces links to scene objects by name tags,
 * then AbsorbUndoData, from the simulation down, finds those objects again in the current scene.
 */
#include "DEBulletSimulation.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "BArrayString.h"
#include "BError.h"
#include "BFile.h"
#include "BStringUtils.h"
#include "GEOM.h"
#include "XMLStringRes.h"
#include "DEActor3D.h"
#include "DEActorUndoData.h"
#include "DEBulletConstraintParm.h"
#include "DEBendable.h"
#include "DEBulletSimulationManager.h"
#include "DEControlProp.h"
#include "DEFigure.h"
#include "DEHairProp.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DESimulationText.h"
#include "DESoftDynamicsParm.h"
#include "DEWeightMap.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "MAT.h"
#include "PB_Assert.h"

// The two factors are reciprocals (2.6212802 * 0.38149297 is about 1). Margins and distances are
// held in the larger numbers and multiplied by the second factor on writing, so a margin held as
// 2.62 is written as about 1.0.
const float DEBulletWorld::mDravoToBulletScale = 2.6212802f;
const float DEBulletWorld::mBulletToDravoScale = 0.38149297f;
// While set, copying a constraint takes no new weight map values and no new state of a live
// transform object, and absorbing one stops once its actors and channel are found. Being static,
// it acts on the constraints of all worlds at once.
bool DEBulletWorld::sUndoSettingsOnly = false;
const char* const kConstraintGeometryPath = ":Runtime:geometries:props:constraint.obj";

namespace {
// One switch for the whole program, off at the start, reached from outside through the two
// functions below.
bool sUseConvexHull = false;
}  // namespace

bool BulletWantsConvexHull() { return sUseConvexHull; }
void SetBulletWantsConvexHull(bool on) { sUseConvexHull = on; }

namespace {

const char* const kSource = "DEngine/DEBulletSimulation";

// Takes the first occurrence of item out of list, closing the gap; the
// storage shrinks to the new count when it is at least twice the old count.
template <class T>
bool RemoveFirst(BArray<T*>& list, T* item) {
  for (long i = 0; i < list.GetCount(); ++i)
    if (list[i] == item) {
      // The count is taken before the removal because the test below compares against it. With 4
      // items in a capacity of 8, one removal leaves 3, and 8 >= 2 * 4 cuts the storage to 3; with
      // a capacity of 7 it would stay.
      const long oldCount = list.GetCount();
      list.Remove(i);
      if (list.GetCapacity() >= 2 * oldCount) list.Resize(list.GetCount(), true);
      return true;
    }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and world

bool DEBulletSimulationSettings::WriteBlock(BFile* file) const {
  // Here and in the other writers, chaining on ok stops the output at the first failed printf, and
  // the result tells the caller that the block is cut short. The damping is not part of this
  // block: the simulation's own WriteBlock adds it.
  if (!file) return false;
  const float scale = DEBulletWorld::mBulletToDravoScale;
  bool ok = file->printf("\titerations  %d\n", iterations);
  ok = ok && file->printf("\tstepsPerSec  %d\n", stepsPerSec);
  ok = ok && file->printf("\tgravity  %f %f %f\n", gravity[0], gravity[1], gravity[2]);
  ok = ok && file->printf("\tairDensity  %f\n", airDensity);
  ok = ok && file->printf("\tsoftCollisionMargin  %f\n", softCollisionMargin * scale);
  ok = ok && file->printf("\trigidCollisionMargin  %f\n", rigidCollisionMargin * scale);
  ok = ok && file->printf("\tuseClusters  %d\n", useClusters ? 1 : 0);
  return ok;
}

// Copies the settings and the flag but not the list of bodies or the owner. A world filled this
// way still lists its own bodies, and whoever copies it has to set fOwner, as the assignment of a
// simulation does.
DEBulletWorld& DEBulletWorld::operator=(const DEBulletWorld& other) {
  if (this != &other) {
    fSettings = other.fSettings;
    fFlag = other.fFlag;
  }
  return *this;
}

void DEBulletWorld::UpdateBulletWorldSettings(const DEBulletSimulationSettings& s) {
  if (&s != &fSettings) fSettings = s;
}

// Stores the pointer without taking ownership and without looking for duplicates: a body added
// twice is listed twice, and one removal takes out one entry.
void DEBulletWorld::AddBulletActorToWorld(DEBulletActor* a) {
  if (a) fBodies.Append(a);
}

void DEBulletWorld::RemoveBulletActorFromWorld(DEBulletActor* a) { RemoveFirst(fBodies, a); }

// Makes a body for one actor and hands it to the caller, who must delete it; it is not put in the
// world's list here. Choreographed, rigid and soft bodies take their margin from the owning
// simulation's settings, overriding the one their constructor read from the world's copy, which
// can lag until UpdateAllSettings runs.
DEBulletActor* DEBulletWorld::CreateBulletActorFromDravoActor(DEActor3D* a, int32_t kind, float) {
  if (!a) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  DEBulletSimulation* owner = fOwner;
  DEBulletActor* body = nullptr;
  switch (kind) {
    case DEBulletActor::kChoreographed: {
      DEFigure* figure = a->Figure();
      // A figure's root stands for the whole figure (see IsFigure), and that has no choreographed
      // body. This is an expected answer, so null comes back without an assert; SetType makes the
      // same exception.
      if (figure && figure->RootActor() == a) return nullptr;
      body = new DEBulletChoreographedActor(a, this);
      if (owner) body->collisionDist = owner->fSettings.rigidCollisionMargin;
      return body;
    }
    case DEBulletActor::kRigid:
      body = new DEBulletRigidActor(a, this);
      if (owner) body->collisionDist = owner->fSettings.rigidCollisionMargin;
      return body;
    case DEBulletActor::kHair: {
      auto* hair = new DEBulletHairActor(a, this);
      // The shapes are generated before the body is handed out. A participant's BulletActor()
      // returns no hair body, so the caller has to hold on to this one.
      hair->GenerateBulletShapes();
      return hair;
    }
    case DEBulletActor::kSoft: {
      auto* soft = new DEBulletSoftActor(a, this);
      if (owner) soft->collisionDist = owner->fSettings.softCollisionMargin;
      soft->GenerateShape(false);
      return soft;
    }
    case DEBulletActor::kNone:
      return nullptr;
    default:
      PB_CallAssert_(kSource, __LINE__);
      return nullptr;
  }
}

DEBulletActor* DEBulletWorld::CreateHairDynamicActor(DEHairProp* p) {
  return p ? CreateBulletActorFromDravoActor(p, DEBulletActor::kHair) : nullptr;
}

// Searches the owner's participants, not the world's list, so a body is found even while it is
// outside the world. The result is the body of the participant's present type, and null when that
// type has none.
DEBulletActor* DEBulletWorld::GetBulletActorByActor(DEActor3D* a) const {
  if (!fOwner) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  DEBulletParticipant* p = fOwner->FindParticipantByActor(a);
  return p ? p->BulletActor() : nullptr;
}

// ---------------------------------------------------------------------------
// Constraints

DEBulletConstraint::DEBulletConstraint(int32_t type)
    : fStrength(1.0f),
      fBreakingImpulse(FLT_MAX),
      fType(type),
      fParm(nullptr),
      fOwner(nullptr),
      fTransformActor(nullptr),
      fOtherActor(nullptr),
      fAngularLimits{-90.0f, -90.0f, -90.0f, 90.0f, 90.0f, 90.0f},
      fLinearLimits{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      fTransformMadeByReader(false) {
  // Identity in all three keeps the base matrix and its inverse consistent from the start. The
  // limits set above hold three lower bounds, then three upper ones: -90 to 90 for the angles, and
  // no freedom at all for the linear ones.
  MAT_Identity(fBaseTransform);
  MAT_Identity(fInvBaseTransform);
  MAT_Identity(fOtherTransform);
}

DEBulletConstraint::~DEBulletConstraint() {
  // ProcessConstraint may have published this constraint on its body; the pointer must not outlive
  // it.
  if (fOwner && fOwner->fSelfConstraint == this) fOwner->fSelfConstraint = nullptr;
  DERefCountedActorUndoData::Release(fTransformState);
  delete fSavedWeightMap;
  fSavedWeightMap = nullptr;
  // The channel is remembered before the link is cut and deleted at the very end. If it were
  // deleted while still linked, its destructor would reach back into this constraint.
  DEBulletConstraintParm* parm = fParm;
  SetParm(nullptr);
  SetTransformActor(nullptr);
  SetOtherActor(nullptr);
  // The use of the weight map is given back through the actor, which drops
  // the map from its list when that was the last; an actor that is already
  // gone has given back its own use.
  if (DEWeightMap* map = fWeightMap) {
    fWeightMap = nullptr;
    DEActor3D* actor = DravoActor();
    if (fOwner && fOwner->fSelfWeightMap == map) fOwner->fSelfWeightMap = nullptr;
    // Compared by address, not just by name: another map may carry the name by now, and giving
    // back a use of that one would upset its count. In that case this map is released directly.
    if (actor && actor->GetWeightMapByName(map->Name().c_str()) == map)
      actor->WeightMapRelease(map->Name().c_str());
    else
      map->Release();
  }
  // The strength channel goes with the constraint; the transform object
  // stays in the scene.
  if (parm) {
    RemoveProvider(parm);
    if (DEActor3D* actor = DravoActor()) actor->DeleteParm(parm, true);
  }
}

// Keeps both directions of the link in step: the constraint points at its channel and watches it,
// and the channel points back. The old channel's back pointer is cleared only if it still leads
// here, since another constraint may have taken that channel over.
void DEBulletConstraint::SetParm(DEBulletConstraintParm* parm) {
  if (fParm == parm) return;
  if (fParm) {
    if (fParm->Constraint() == this) fParm->SetConstraint(nullptr);
    RemoveProvider(fParm);
  }
  fParm = parm;
  if (parm) {
    parm->SetConstraint(this);
    AddProvider(parm);
  }
}

// One actor may be both the transform object and the other actor: it is
// watched while it holds either role.
void DEBulletConstraint::SetTransformActor(DEActor3D* a) {
  if (a == fTransformActor) return;
  // With one actor in both roles, clearing the transform role finds it still in fOtherActor and
  // goes on watching; clearing the other role afterwards finds fTransformActor empty and ends the
  // watch. Dropping it at the first step would leave fOtherActor dangling once the actor is
  // destroyed.
  if (fTransformActor && fTransformActor != fOtherActor) RemoveProvider(fTransformActor);
  if (a) AddProvider(a);
  fTransformActor = a;
}

void DEBulletConstraint::SetOtherActor(DEActor3D* a) {
  if (a == fOtherActor) return;
  if (fOtherActor && fOtherActor != fTransformActor) RemoveProvider(fOtherActor);
  if (a) AddProvider(a);
  fOtherActor = a;
}

// This setter and the next one each store the given matrix and derive its partner, so the base
// transform and its inverse agree whichever one a caller has. Writing one of the two fields
// directly would break that.
void DEBulletConstraint::SetInitialTransform(const float m[4][4]) {
  memcpy(fBaseTransform, m, sizeof fBaseTransform);
  MAT_Inverse(4, fBaseTransform, fInvBaseTransform);
}

void DEBulletConstraint::SetInitialTransformInv(const float m[4][4]) {
  memcpy(fInvBaseTransform, m, sizeof fInvBaseTransform);
  MAT_Inverse(4, fInvBaseTransform, fBaseTransform);
}

void DEBulletConstraint::SetInitialOtherTransform(const float m[4][4]) {
  memcpy(fOtherTransform, m, sizeof fOtherTransform);
}

// Derives the matrices from where the objects stand now; without a transform object or a body
// actor nothing changes. With plain shifts, a body at height 2 and an object at height 3 give an
// inverse base of -1 and a base of +1.
void DEBulletConstraint::SetInitialTransformFromPosition() {
  DEActor3D* body = DravoActor();
  if (!fTransformActor || !body) return;
  float bodyWorld[4][4], transformWorld[4][4], inverse[4][4];
  body->GetWorldMatrix(bodyWorld);
  fTransformActor->GetWorldMatrix(transformWorld);
  MAT_Inverse(4, transformWorld, inverse);
  MAT_Concat4x4(bodyWorld, inverse, fInvBaseTransform);
  MAT_Inverse(4, fInvBaseTransform, fBaseTransform);
  if (fOtherActor) {
    float otherWorld[4][4];
    fOtherActor->GetWorldMatrix(otherWorld);
    MAT_Inverse(4, otherWorld, inverse);
    // The transform object's pose relative to the other actor: heights of 3 and 1 give a shift of
    // 2. Without an other actor the matrix keeps its former value.
    MAT_Concat4x4(transformWorld, inverse, fOtherTransform);
  }
  fTransformActor->SaveInitPosition();
}

// A self constraint puts its weight map and itself on the body, and the other types do nothing
// here. ProcessSoftConstraints walks the list in order, so with several self constraints the last
// one counts.
void DEBulletConstraint::ProcessConstraint(float, bool) {
  if (fType != kSelf || !fOwner) return;
  fOwner->fSelfWeightMap = fWeightMap;
  fOwner->fSelfConstraint = this;
}

DEActor3D* DEBulletConstraint::DravoActor() const { return fOwner ? fOwner->Actor() : nullptr; }

void DEBulletConstraint::DeletingProvider(BDependentProvider* p) {
  // The pointers are cleared before anything else runs: deleting the constraint below goes through
  // the setters, which would otherwise call RemoveProvider on an object that is already being
  // destroyed. One provider can hold several roles, hence three separate tests.
  if (p && p == fTransformActor) fTransformActor = nullptr;
  if (p && p == fOtherActor) fOtherActor = nullptr;
  if (p && static_cast<BDependentProvider*>(fParm) == p) fParm = nullptr;
  // The base class is told while this object still exists. The DeleteConstraint call that follows
  // deletes this constraint when it succeeds, so no member may be used after it.
  BDependentProvider::DeletingProvider(p);
  // A constraint does not outlive its transform object, its other actor or
  // its channel: it leaves its body's list, then goes.
  if (fOwner && fOwner->DeleteConstraint(this)) return;
}

// Writes one constraint inside its body's item. Leaving a constraint out because its objects are
// not selected returns true, as that is no write failure and the caller should go on with the next
// one.
bool DEBulletConstraint::WriteBlock(BFile* file, bool selectedOnly) const {
  if (!file) return false;
  // A set file leaves out a constraint whose objects it does not carry.
  if (selectedOnly && ((fTransformActor && !fTransformActor->InSelection()) ||
                       (fOtherActor && !fOtherActor->InSelection())))
    return true;
  // Actor names as the actors' own blocks write them (a line break as a
  // blank), so that the reader finds the actors again by those names.
  const std::string transformName =
      DEWriteSafeText(fTransformActor ? fTransformActor->GetInternalName() : fTransformActorName.c_str());
  // A live actor's current internal name wins. While the actor is not resolved, the stored name is
  // written instead, so that saving does not lose the reference.
  const std::string otherName = DEWriteSafeText(fOtherActor ? fOtherActor->GetInternalName() : fOtherActorName.c_str());
  // The header names the constraint as its strength channel's lines do, the
  // map as the actor's own block does: a line break as a blank.
  bool ok = file->printf("\t\tconstraint %s\n\t\t\t{\n", DEWriteSafeText(fInternalName.c_str()).c_str());
  ok = ok && file->printf("\t\t\ttype    %d\n", fType);
  ok = ok && file->printf("\t\t\tname    %s\n", DEWriteSafeText(fName.c_str()).c_str());
  if (!fWeightMapName.IsEmpty())
    ok = ok && file->printf("\t\t\tweightMap %s\n", DEWriteSafeText(fWeightMapName.c_str()).c_str());
  if (!transformName.empty()) ok = ok && file->printf("\t\t\ttransformActor %s\n", transformName.c_str());
  if (!otherName.empty()) ok = ok && file->printf("\t\t\totherActor %s\n", otherName.c_str());
  // A constraint that keeps the default limit of FLT_MAX is written out in full by %f, with 39
  // digits before the point. The strength is not in the block: the channel sets it whenever
  // DoFunction runs.
  ok = ok && file->printf("\t\t\tbreakingImpulse    %f\n", fBreakingImpulse);
  const float* a = fAngularLimits;
  ok = ok && file->printf("\t\t\tangularLimits %f %f %f %f %f %f\n", a[0], a[1], a[2], a[3], a[4], a[5]);
  const float* l = fLinearLimits;
  ok = ok && file->printf("\t\t\tlinearLimits %f %f %f %f %f %f\n", l[0], l[1], l[2], l[3], l[4], l[5]);
  // The pairs hold pointers to the 4x4 arrays, since arrays cannot be copied into a pair. The
  // inverse base is not written because it follows from the base. %g keeps six significant digits,
  // so 0.38149297 would appear as 0.381493.
  for (const auto& named : {std::make_pair("baseTransform", &fBaseTransform),
                            std::make_pair("otherTransform", &fOtherTransform)}) {
    ok = ok && file->printf("\t\t\t%s\n", named.first);
    for (int r = 0; r < 4; ++r) {
      const float* row = (*named.second)[r];
      ok = ok && file->printf("\t\t\t\t%g %g %g %g\n", row[0], row[1], row[2], row[3]);
    }
  }
  ok = ok && file->printf("\t\t\t}\n");
  return ok;
}

// ---------------------------------------------------------------------------
// Bodies

DEBulletActor::DEBulletActor(DEActor3D* actor, DEBulletWorld* world, Type kind)
    : fActor(actor),
      fWorld(world),
      fKind(kind),
      fUnitFactors{1.0f, 1.0f, 1.0f},
      mass(1.0f),
      friction(0.5f),
      collisionDist(0.005f),
      linearDamping(0.015f),
      angularDamping(0.92f),
      restitution(0.5f),
      fFurtherCoefficients{1.0f, 1.0f},
      linearStiffness(0.8f),
      pressure(0.0f),
      applyVel(false),
      fConstraints(8, 4),
      fInWorld(false),
      animatingMesh(false) {}

// Deleting the constraints still uses fActor, through DravoActor(), to give back weight maps and
// channels. The actor must therefore be alive or already cleared to null, which DeletingProvider
// of the participant sees to.
DEBulletActor::~DEBulletActor() { ClearInternals(); }

DEFigure* DEBulletActor::ItsFigure() const { return fActor ? fActor->Figure() : nullptr; }

// True when the body's actor is the root of its figure, so that the body stands for the whole
// figure. A limb has the same figure but fails the comparison.
bool DEBulletActor::IsFigure() const {
  DEFigure* figure = ItsFigure();
  return figure && figure->RootActor() == fActor;
}

// A root can be its own figure ancestor (see IsFigureRoot) and then passes as well. Code that must
// tell a figure from its parts tests IsFigure first, as WriteBlock of the participant does.
bool DEBulletActor::IsDescendentOfFigure() const { return fActor && fActor->GetFigureAncestor() != nullptr; }

DEBendable* DEBulletActor::ItsBendable() const { return IsFigure() ? ItsFigure()->GetSubdivBendable() : nullptr; }

// Picks the skin of a whole figure first, then, if asked, the flattened ground part, then the
// actor's own geometry. Only the ground part belongs to the caller, who has to free it; the others
// are borrowed. The flag is set to true for that part but not reset otherwise, so it must be false
// on entry.
GEOM* DEBulletActor::ItsGeom(bool* isGround) const {
  if (!fActor) return nullptr;
  if (DEBendable* unimesh = ItsBendable())
    if (unimesh->BendGeom()) return unimesh->BendGeom();
  if (isGround && fActor->IsGround() && fActor->Geom()) {
    GEOM* part = GEOM_GetMaterial(fActor->Geom(), "Ground", 1);
    if (part && part->numbVerts > 0) {
      *isGround = true;
      for (long i = 0; part->verts && i < part->numbVerts; ++i) part->verts[i].y = 0.0f;
      return part;
    }
    if (part) GEOM_Free(part);
  }
  return fActor->Geom();
}

// World positions to go with the geometry ItsGeom() returns without its argument: callers pass
// them on with that geometry's vertex count. For a figure they come from the skin's edge list. A
// ground actor asserts but still gets its own vertices.
VERTEX* DEBulletActor::ItsWorldSpaceVerts() const {
  if (!fActor) return nullptr;
  if (DEBendable* unimesh = ItsBendable())
    if (EDGELIST* list = unimesh->BendEdges()) return list->verts;
  if (fActor->IsGround()) PB_CallAssert_(kSource, __LINE__);
  return fActor->WorldSpaceVerts();
}

// Adds the helper object that marks a constraint's transform and returns null if there is no scene
// or the scene makes none. The object stays in the scene; deleting the constraint does not remove
// it. Without a display name it shows its internal name.
DEActor3D* AddConstraintObject(DEActor3D* actor, const char* name, const char* displayName) {
  DEScene* scene = actor ? actor->Scene() : nullptr;
  if (!scene) return nullptr;
  BString path(kConstraintGeometryPath);
  DEActor3D* group = scene->AddGroupingObject(name, &path);
  if (!group) return nullptr;
  if (!group->ParmHierarchy()) group->BuildBasicParmHierarchy();
  group->SetName(displayName ? displayName : group->GetInternalName(), false, true);
  group->SetDisplayStyleValue(15);
  return group;
}

// Gives a constraint without a channel a new one, with the same setup as in NewConstraint, and
// replaces a missing transform object. AbsorbUndoData calls it for constraints whose channel could
// not be found again. One that has its channel is left alone, even if its object is missing.
void DEBulletActor::EnsureParms(DEBulletConstraint& c) {
  if (c.Parm()) return;
  if (!fActor) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  auto* parm = dynamic_cast<DEBulletConstraintParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(161),
                                                                           fActor->Scene(), fActor->Handler()));
  if (!parm) return;
  SetUpStrengthChannel(parm, c);
  c.fOwner = this;
  c.SetParm(parm);
  fActor->AddParm(parm, true);
  // The test relies on the order of the type values: those from kAnimated to kLimited use a
  // transform object, kSelf does not.
  if (c.fType >= DEBulletConstraint::kAnimated && c.fType <= DEBulletConstraint::kLimited && !c.fTransformActor) {
    DEActor3D* object = AddConstraintObject(fActor, c.fInternalName.c_str(), c.fName.c_str());
    // The matrices are not derived anew here, unlike in NewConstraint: the constraint keeps those
    // it already holds.
    c.SetTransformActor(object);
    if (object && c.NeedsOther()) object->SetParentByActor(fActor, true, false, false, nullptr, true, false, false, -1);
  }
}

// Strength starts at 1 for all keys and as the initial value. The channel takes the constraint's
// internal name, under which it can be matched to the constraint again.
void DEBulletActor::SetUpStrengthChannel(DEBulletConstraintParm* parm, const DEBulletConstraint& c) {
  parm->IParm(c.fName.c_str(), 1, 117, fActor, 0);
  parm->SetValueAllKeys(1.0f);
  parm->SetInitValue(1.0f, false);
  // An object constraint gets no upper bound and no forced limits, so its strength may go above 1;
  // the other types are held between 0 and 1.
  if (c.fType != DEBulletConstraint::kObject) {
    parm->SetMaxValue(1.0f);
    parm->SetFlags(parm->Flags() | kParmForceLimits);
  }
  parm->SetMinValue(0.0f);
  parm->SetInternalName(c.fInternalName.c_str());
  parm->SetTrackingScale(0.004f);
  parm->SetInitTrackingScale(0.004f);
}

// Builds a display name from the type's localised name and, except for a self constraint, a number
// one above the highest in use for that type. With "Animated Constraint 1" and "Animated
// Constraint 3" present the next is number 4: gaps are not filled. A type outside 0 to 3 gives an
// empty name.
BString DEBulletActor::NextConstraintName(int32_t t) const {
  static const char* const kNames[] = {"Self Constraint", "Animated Constraint", "Object Constraint",
                                       "Limited Constraint"};
  // String numbers for the entries of kNames in the same order; the last two are 9 and 8, not
  // ascending. Both tables are indexed by the type and must change together.
  static const int kStrings[] = {6, 7, 9, 8};
  if (t < 0 || t > 3) return BString();
  const BString base = XMLStringResGetLocStr(84, kStrings[t], kNames[t]);
  if (t == DEBulletConstraint::kSelf) return base;
  long counter = 1;
  for (long i = 0; i < fConstraints.GetCount(); ++i) {
    const DEBulletConstraint* c = fConstraints[i];
    const char* space = strrchr(c->fName.c_str(), ' ');
    if (c->fType != t || !space) continue;
    // The number is whatever follows the last space. For a name that ends in a word strtol yields
    // 0, and 0 + 1 does not exceed the starting counter of 1, so such a name has no effect.
    const long e = strtol(space + 1, nullptr, 10);
    // A number with no successor (a name a file gave) moves no counter.
    if (e < LONG_MAX && e + 1 > counter) counter = e + 1;
  }
  return BString::Format("%s %ld", base.c_str(), counter);
}

// Makes a constraint complete with channel, weight map and transform object, as far as its type
// needs them, and appends it to the list, which owns it. The returned pointer is for use, not for
// deletion.
DEBulletConstraint* DEBulletActor::NewConstraint(int32_t t) {
  if (!fActor) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  // Both reasons for giving up, no vertices and no channel, are settled before the actor is
  // changed, so a null result leaves no half-made constraint on it.
  GEOM* geom = ItsGeom();
  if (!geom || geom->numbVerts < 1) return nullptr;
  auto* parm = dynamic_cast<DEBulletConstraintParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(161),
                                                                           fActor->Scene(), fActor->Handler()));
  if (!parm) return nullptr;
  auto* c = new DEBulletConstraint(t);
  c->fName = NextConstraintName(t);
  // One fresh internal name is shared by the constraint, its channel, its weight map and its
  // transform object, while the display name is just for the user.
  c->fInternalName = BMakeShortUUID();
  SetUpStrengthChannel(parm, *c);
  c->fOwner = this;
  c->SetParm(parm);
  fActor->AddParm(parm, true);
  // A self constraint gets a map on whatever body it sits, an animated one only on a soft body.
  // There is one value per vertex, and they start at 0.
  if (t == DEBulletConstraint::kSelf || (t == DEBulletConstraint::kAnimated && fKind == kSoft)) {
    if (DEWeightMap* map = fActor->AddWeightMap(c->fInternalName.c_str())) {
      // This use belongs to the constraint; its destructor gives it back. Without it the map could
      // go while fWeightMap still points at it.
      map->AddRef();
      map->Allocate(geom->numbVerts, 0.0f);
      c->fWeightMap = map;
      c->fWeightMapName = map->Name();
    }
  }
  if (t >= DEBulletConstraint::kAnimated && t <= DEBulletConstraint::kLimited) {
    if (DEActor3D* object = AddConstraintObject(fActor, c->fInternalName.c_str(), c->fName.c_str())) {
      c->SetTransformActor(object);
      // Above the middle of the body's box, a twentieth of its height over
      // its top.
      float world[4][4];
      fActor->GetWorldMatrix(world);
      // The box is measured in the actor's own space first, and then its eight corners are taken
      // to world space. That costs eight transforms instead of one per vertex, and the result
      // encloses a turned body, though not always tightly.
      VERTEX lo{0, 0, 0}, hi{0, 0, 0};
      bool any = false;
      for (long i = 0; geom->verts && i < geom->numbVerts; ++i) {
        const VERTEX& v = geom->verts[i];
        // The first vertex seeds both corners; starting from zero would stretch the box to the
        // origin. Without vertex data the box stays a point at the actor's local origin.
        if (!any) lo = hi = v;
        any = true;
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
      }
      VERTEX box[2] = {lo, hi}, wlo{0, 0, 0}, whi{0, 0, 0};
      for (int k = 0; k < 8; ++k) {
        // The three bits of k choose the low or high side of x, y and z: k = 5, binary 101, gives
        // high x, low y and high z.
        const VERTEX corner{box[k & 1].x, box[(k >> 1) & 1].y, box[(k >> 2) & 1].z};
        VERTEX w{0, 0, 0};
        MAT_VertTransform(&corner, &w, 1, world);
        if (k == 0) wlo = whi = w;
        wlo = {std::min(wlo.x, w.x), std::min(wlo.y, w.y), std::min(wlo.z, w.z)};
        whi = {std::max(whi.x, w.x), std::max(whi.y, w.y), std::max(whi.z, w.z)};
      }
      // For a world box from 0 to 2 in height and from -1 to 3 in x, the object goes to height 2 +
      // 2 * 0.05 = 2.1 and x = 1.
      const VERTEX at{(wlo.x + whi.x) / 2, whi.y + (whi.y - wlo.y) * 0.05f, (wlo.z + whi.z) / 2};
      object->MoveToWorldPos(&at);
      // The move has to be applied first, because the next step reads the object's world matrix to
      // derive the constraint's transforms.
      object->ApplyParms();
      c->fOwner = this;
      c->SetInitialTransformFromPosition();
      // Parenting comes after the matrices are taken. No other actor is set yet at this point, so
      // the other transform is still the identity.
      if (c->NeedsOther()) object->SetParentByActor(fActor, true, false, false, nullptr, true, false, false, -1);
    }
  }
  fConstraints.Append(c);
  return c;
}

// Takes over a constraint built elsewhere; from here on the body deletes it. It makes no channel,
// map or object, which is what sets it apart from NewConstraint.
bool DEBulletActor::AddConstraint(DEBulletConstraint* c) {
  if (!c) return false;
  c->fOwner = this;
  return fConstraints.Append(c);
}

// True means that the constraint no longer exists. One that is not in this body's list is left
// undeleted and gives false; DeletingProvider of the constraint depends on this difference.
bool DEBulletActor::DeleteConstraint(DEBulletConstraint* c) {
  if (!c || !RemoveFirst(fConstraints, c)) return false;
  delete c;
  return true;
}

void DEBulletActor::ClearInternals() {
  // The body should have left the world by now; callers that destroy or refill a body lower
  // fInWorld first.
  if (fInWorld) PB_CallAssert_(kSource, __LINE__);
  // Each constraint leaves the list before it is deleted, so it is never
  // reached twice.
  while (fConstraints.GetCount() > 0) {
    // Taking the last entry means that no remaining pointer has to be moved.
    DEBulletConstraint* c = fConstraints[fConstraints.GetCount() - 1];
    fConstraints.Remove(fConstraints.GetCount() - 1);
    delete c;
  }
  fConstraints.Resize(0, false);
}

DEBulletChoreographedActor::DEBulletChoreographedActor(DEActor3D* actor, DEBulletWorld* world)
    : DEBulletActor(actor, world, kChoreographed) {
  // Without a world the base class default of 0.005 stays. The rigid and soft constructors below
  // follow the same pattern, the soft one with the soft margin.
  if (world) collisionDist = world->fSettings.rigidCollisionMargin;
}

DEBulletRigidActor::DEBulletRigidActor(DEActor3D* actor, DEBulletWorld* world) : DEBulletActor(actor, world, kRigid) {
  if (world) collisionDist = world->fSettings.rigidCollisionMargin;
}

DEBulletSoftActor::DEBulletSoftActor(DEActor3D* actor, DEBulletWorld* world) : DEBulletActor(actor, world, kSoft) {
  if (world) collisionDist = world->fSettings.softCollisionMargin;
}

// Deletes the channel along with the body. A caller that wants the channel to stay on the actor
// has to call ForgetChannel first, as ClearParticipant does.
DEBulletSoftActor::~DEBulletSoftActor() {
  DESoftDynamicsParm* channel = fChannel;
  // Cleared before the deletion, because the channel's destructor calls back into the body if the
  // body still names it.
  fChannel = nullptr;
  if (!channel) return;
  if (fActor)
    fActor->DeleteParm(channel, true);
  else if (channel->SoftActor() == this)
    channel->SetSoftActor(nullptr);  // it stays with an actor the body no longer knows
}

// Ties the body to the actor's soft-body channel, reusing the one the actor has or adding a new
// one. A reused channel keeps its values but loses its choreographed shapes and, unless keepCache
// is set, its recorded frames.
void DEBulletSoftActor::GenerateShape(bool keepCache) {
  if (!fActor) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  if (!fWorld) PB_CallAssert_(kSource, __LINE__);
  if (auto* found = dynamic_cast<DESoftDynamicsParm*>(fActor->FindParmByCode(116))) {
    TakeChannel(found);
    found->ClearChoreographedVerts();
    if (!keepCache) found->ClearCachedVerts();
    return;
  }
  auto* made = dynamic_cast<DESoftDynamicsParm*>(
      DEScene::CreateObject(static_cast<DESceneObject::ID>(138), fActor->Scene(), fActor->Handler()));
  if (!made) return;
  const BString name = XMLStringResGetLocStr(84, 10, "BulletSoftBody");
  made->IParm(name.c_str(), 1, 116, fActor, 0);
  made->SetValueAllKeys(1.0f);
  made->SetTrackingScale(0.001f);
  TakeChannel(made);
  fActor->AddParm(made, true);
}

// Cuts the link in both directions and leaves the channel alive on its actor. The channel's own
// pointer is cleared only if it still names this body.
void DEBulletSoftActor::ForgetChannel() {
  DESoftDynamicsParm* channel = fChannel;
  fChannel = nullptr;
  if (channel && channel->SoftActor() == this) channel->SetSoftActor(nullptr);
}

// A channel serves one body at a time. The former holder loses its pointer here; otherwise its
// destructor would delete a channel that this body now uses. The argument must not be null.
void DEBulletSoftActor::TakeChannel(DESoftDynamicsParm* channel) {
  if (DEBulletSoftActor* holder = channel->SoftActor())
    if (holder != this && holder->fChannel == channel) holder->fChannel = nullptr;
  fChannel = channel;
  channel->SetSimulation(fWorld ? fWorld->fOwner : nullptr);
  channel->SetSoftActor(this);
}

// Opens the channel for recording. In a live simulation the frames recorded so far stay and
// nothing is saved yet; otherwise they are cleared and the present shape is stored for the current
// frame, or for frame 0 without a movie.
void DEBulletSoftActor::ActivateParmCaching() {
  if (!fChannel) return;
  if (!fActor) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  fActor->SetMarkFlag(DEActor3D::kMarkPhysicsCaching, true);
  DEBulletSimulation* sim = fWorld ? fWorld->fOwner : nullptr;
  const bool live = sim && sim->fLive;
  fChannel->BeginCache(!live);
  fChannel->SetValueAllKeys(1.0f);
  fChannel->SetInitValue(1.0f, false);
  if (live) return;
  GEOM* geom = ItsGeom();
  if (!geom) return;
  DEScene* scene = fActor->Scene();
  const int frame = scene && scene->fMovie ? static_cast<int>(scene->fMovie->GetCurrentFrame()) : 0;
  // The geometry stays locked while its vertices are fetched and copied, so a thread that takes
  // the same lock cannot change them halfway.
  geom->mutex.Lock();
  if (VERTEX* verts = ItsWorldSpaceVerts()) fChannel->SaveCachedVerts(verts, static_cast<int>(geom->numbVerts), frame, true);
  geom->mutex.Unlock();
}

// Undoes ActivateParmCaching. The engine pointers of the constraints are dropped in either case;
// the channel is touched only if its cache was begun. EndCache leaves the recorded frames in
// place, so they can still be read afterwards.
void DEBulletSoftActor::RemoveFromDynamicsWorld() {
  fInWorld = false;
  for (long i = fConstraints.GetCount() - 1; i >= 0; --i) fConstraints[i]->fEngineConstraint = nullptr;
  if (!fChannel || !fChannel->CacheBegun()) return;
  if (fActor) fActor->SetMarkFlag(DEActor3D::kMarkPhysicsCaching, false);
  fChannel->EndCache();
  fChannel->ClearChoreographedVerts();
  fChannel->SetValueAllKeys(1.0f);
  fChannel->SetRecording(false);
}

void DEBulletSoftActor::ProcessSoftConstraints(float time) {
  for (long i = 0; i < fConstraints.GetCount(); ++i) fConstraints[i]->ProcessConstraint(time, i == 0);
}

// ---------------------------------------------------------------------------
// Participants

DEBulletParticipant::DEBulletParticipant(DEActor3D* actor, DEBulletSimulation* sim)
    : fActor(nullptr),
      fWorld(nullptr),
      fType(kNone),
      fActive(false),
      fRigid(nullptr),
      fSoft(nullptr),
      fChoreo(nullptr),
      fSimulation(nullptr) {
  if (!sim) PB_CallAssert_(kSource, __LINE__);
  SetDravoActor(actor);
  if (sim) {
    // The simulation may have no world before InitBulletWorld. SetType then records the type
    // without making a body.
    fWorld = sim->fWorld;
    // Joining the list hands the participant to the simulation, whose destructor deletes what is
    // still listed.
    sim->AddParticipant(this);
  }
}

// The order matters: the bodies give channels and weight maps back to the actor, so they go before
// the actor is let go.
DEBulletParticipant::~DEBulletParticipant() {
  if (fSimulation) fSimulation->RemoveParticipant(this);
  ClearBulletActors();
  SetDravoActor(nullptr);
}

// Changing the actor also moves the watch. It is this watch that brings DeletingProvider when the
// actor is destroyed. Bodies already made are not redirected.
void DEBulletParticipant::SetDravoActor(DEActor3D* actor) {
  if (actor == fActor) return;
  if (fActor) RemoveProvider(fActor);
  if (actor) AddProvider(actor);
  fActor = actor;
}

namespace {

// The owning simulation's margin for a new body, when the world has an owner.
void TakeMargin(DEBulletActor* body, DEBulletWorld* world, bool soft) {
  if (body && world && world->fOwner)
    body->collisionDist = soft ? world->fOwner->fSettings.softCollisionMargin
                               : world->fOwner->fSettings.rigidCollisionMargin;
}

bool IsFigureRoot(DEActor3D* actor);

}  // namespace

// Changes the role and makes its body on first use. Bodies of earlier roles are kept, so going
// from rigid to soft and back returns to the same rigid body with its settings. If no body can be
// made, for instance a choreographed one for a figure's root, the type is still stored and
// BulletActor() gives null.
void DEBulletParticipant::SetType(int32_t t) {
  if (t == fType) return;
  fType = static_cast<Type>(t);
  if (t == kChoreographed && !fChoreo && fWorld) {
    if (fActor && !IsFigureRoot(fActor)) {
      fChoreo = new DEBulletChoreographedActor(fActor, fWorld);
      TakeMargin(fChoreo, fWorld, false);
    }
  } else if (t == kRigid && !fRigid && fWorld) {
    if (fActor) {
      fRigid = new DEBulletRigidActor(fActor, fWorld);
      TakeMargin(fRigid, fWorld, false);
    }
  } else if (t == kSoft && !fSoft && fWorld && fActor) {
    fSoft = new DEBulletSoftActor(fActor, fWorld);
    TakeMargin(fSoft, fWorld, true);
    // Happens only when the soft body is first made; coming back to an existing one keeps its
    // recorded frames.
    fSoft->GenerateShape(false);
  }
  // The soft-body channel moves the actor only while it is a soft body.
  if (fSoft && fSoft->Channel()) {
    DESoftDynamicsParm* channel = fSoft->Channel();
    channel->SetFlags(t == kSoft ? channel->Flags() & ~kParmDisabled : channel->Flags() | kParmDisabled);
  }
}

// The body of the present role. It is null for a role without a body, so callers have to test it;
// bodies kept from earlier roles do not show up here.
DEBulletActor* DEBulletParticipant::BulletActor() const {
  switch (fType) {
    case kChoreographed:
      return fChoreo;
    case kRigid:
      return fRigid;
    case kSoft:
      return fSoft;
    default:
      return nullptr;
  }
}

// Deletes the bodies of all three roles, not just the present one, each after it has left the
// world's list. The casts give the list one common element type.
void DEBulletParticipant::ClearBulletActors() {
  for (DEBulletActor* body : {static_cast<DEBulletActor*>(fRigid), static_cast<DEBulletActor*>(fSoft),
                              static_cast<DEBulletActor*>(fChoreo)})
    if (body) {
      if (fWorld) fWorld->RemoveBulletActorFromWorld(body);
      // Lowered by hand because ClearInternals, run by the body's destructor, asserts on a body
      // still marked as in the world.
      body->fInWorld = false;
      delete body;
    }
  fRigid = nullptr;
  fSoft = nullptr;
  fChoreo = nullptr;
}

void DEBulletParticipant::ClearParticipant() {
  // The soft-body channel stays on the actor.
  if (DEBulletActor* body = BulletActor())
    if (body->Kind() == DEBulletActor::kSoft) static_cast<DEBulletSoftActor*>(body)->ForgetChannel();
  // The soft body has let go of its channel by now; deleting it while still linked would take the
  // channel off the actor.
  RemoveFromWorld();
  ClearBulletActors();
  // Leaves the simulation's list but does not delete this object, so a caller may go on using it.
  if (fSimulation) fSimulation->RemoveParticipant(this);
}

void DEBulletParticipant::DeletingProvider(BDependentProvider* p) {
  // Other providers are the base class's affair; only the loss of the actor ends the participant.
  if (!p || p != fActor) {
    BDependentProvider::DeletingProvider(p);
    return;
  }
  // A participant lives only as long as its actor: it leaves its
  // simulation's list first, so the list never holds a deleted participant.
  // Its bodies forget the actor first: it is being destroyed, and its
  // channels and weight maps go with it.
  for (DEBulletActor* body : {static_cast<DEBulletActor*>(fRigid), static_cast<DEBulletActor*>(fSoft),
                              static_cast<DEBulletActor*>(fChoreo)})
    if (body) body->fActor = nullptr;
  if (fSoft) fSoft->ForgetChannel();
  ClearParticipant();
  // Set to null so that the destructor does not try to end the watch on an actor that is being
  // destroyed.
  fActor = nullptr;
  BDependentProvider::DeletingProvider(p);
  // Nothing may follow this. ClearParticipant has already taken the participant off the list, so
  // the destructor does not search for it again.
  delete this;
}

// A body that stands for a whole figure shows the figure's name instead of that of its root actor.
BString DEBulletParticipant::DisplayName() const {
  if (!fActor) return BString("None");
  const DEBulletActor* body = BulletActor();
  if (body && body->IsFigure()) return BString(body->ItsFigure()->GetName());
  return BString(fActor->GetName());
}

bool DEBulletParticipant::IsFigure() const {
  const DEBulletActor* body = BulletActor();
  return body && body->IsFigure();
}

bool DEBulletParticipant::IsDescendentOfFigure() const {
  const DEBulletActor* body = BulletActor();
  return body && body->IsDescendentOfFigure();
}

namespace {
// translateX, Y, Z, then rotateX, Y, Z.
const int kTransformCodes[6] = {4, 5, 6, 1, 2, 3};
}  // namespace

// Saves the six transform values before a run, for ResetRotsAndTrans to put back. For k = 4 the
// code is 2 and the value goes to fRememberedRots[1]. A channel the actor lacks leaves its slot as
// it was.
void DEBulletParticipant::RememberRotsAndTrans() {
  if (!fActor) return;
  for (int k = 0; k < 6; ++k) {
    DEParm* parm = fActor->FindParmByCode(kTransformCodes[k]);
    if (!parm) continue;
    // Set just around the read, so that the other calls on the actor run with the flag down.
    fActor->SetSkipParmValueOps(true);
    float v = 0.0f;
    parm->GetValue(&v);
    fActor->SetSkipParmValueOps(false);
    (k < 3 ? fRememberedTrans[k] : fRememberedRots[k - 3]) = v;
  }
}

// Puts back what RememberRotsAndTrans stored, in the same order of codes, so that has to have run
// first; InitSimulation does it for the active participants.
void DEBulletParticipant::ResetRotsAndTrans() {
  if (!fActor) return;
  for (int k = 0; k < 6; ++k)
    if (DEParm* parm = fActor->FindParmByCode(kTransformCodes[k]))
      parm->SetValue(k < 3 ? fRememberedTrans[k] : fRememberedRots[k - 3]);
}

// Keeps the last two world positions of the actor's origin: the present one moves to fPrevTracked,
// then a new one is taken. Without an actor no new one comes, so both agree and the movement
// between them reads as zero.
void DEBulletParticipant::KeepTracking() {
  memcpy(fPrevTracked, fTracked, sizeof fTracked);
  if (!fActor) return;
  float world[4][4];
  fActor->GetWorldMatrix(world);
  const float* o = fActor->Origin();
  const VERTEX origin{o[0], o[1], o[2]};
  VERTEX at{0, 0, 0};
  MAT_VertTransform(&origin, &at, 1, world);
  fTracked[0] = at.x;
  fTracked[1] = at.y;
  fTracked[2] = at.z;
}

void DEBulletParticipant::AddToWorld() {
  if (!fWorld) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  if (DEBulletActor* body = BulletActor()) fWorld->AddBulletActorToWorld(body);
}

// Takes out the body of the present role. One entered under an earlier role is removed by
// ClearBulletActors, which goes through all three.
void DEBulletParticipant::RemoveFromWorld() {
  if (!fWorld) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  if (DEBulletActor* body = BulletActor()) fWorld->RemoveBulletActorFromWorld(body);
}

void DEBulletParticipant::ProcessProviderMessage(BDependentProvider* provider, Message& m) {
  // On this message the participant drops its bodies and leaves its simulation but is not deleted,
  // so the base class can still be called afterwards. Compare DeletingProvider, which ends the
  // object.
  if (provider && provider == fActor && m.fCode == 20001) ClearParticipant();
  BDependentProvider::ProcessProviderMessage(provider, m);
}

// Writes one item. An item that is left out counts as success, so that the loop over the
// participants goes on.
bool DEBulletParticipant::WriteBlock(BFile* file, bool selectedOnly) const {
  if (!file || !fActor) return true;  // an item without an actor is not written
  if (selectedOnly) {
    // A set file carries the items of what it writes: a figure's body when
    // the figure is written, any other body part, else an actor written
    // with the set.
    const DEBulletActor* body = BulletActor();
    if (body && body->IsFigure()) {
      if (!body->ItsFigure()->InSelection()) return true;
    } else if (!(body && body->IsDescendentOfFigure()) && !fActor->InSelection()) {
      return true;
    }
  }
  bool ok = file->printf("\titem\n\t\t{\n");
  // The name as the actor's own block writes it (a line break as a blank).
  ok = ok && file->printf("\t\tactor   %s\n", DEWriteSafeText(fActor->GetInternalName()).c_str());
  ok = ok && file->printf("\t\ttype    %d\n", static_cast<int>(fType));
  ok = ok && file->printf("\t\tactive  %d\n", fActive ? 1 : 0);
  // Only the body of the present role is written; settings held by bodies of earlier roles are not
  // saved.
  if (const DEBulletActor* b = BulletActor()) {
    ok = ok && file->printf("\t\tmass %f\n", b->mass);
    ok = ok && file->printf("\t\tfriction %f\n", b->friction);
    ok = ok && file->printf("\t\tlinearDamping %f\n", b->linearDamping);
    ok = ok && file->printf("\t\tangularDamping %f\n", b->angularDamping);
    ok = ok && file->printf("\t\trestitution %f\n", b->restitution);
    ok = ok && file->printf("\t\tlinearStiffness %f\n", b->linearStiffness);
    // Scaled back like the margins: the default of 0.005 is written as 0.001907.
    ok = ok && file->printf("\t\tcollisionDist %f\n", b->collisionDist * DEBulletWorld::mBulletToDravoScale);
    ok = ok && file->printf("\t\tpressure %f\n", b->pressure);
    ok = ok && file->printf("\t\tapplyVel %d\n", b->applyVel ? 1 : 0);
    ok = ok && file->printf("\t\tanimatingMesh %d\n", b->animatingMesh ? 1 : 0);
    for (long i = 0; i < b->fConstraints.GetCount(); ++i) ok = ok && b->fConstraints[i]->WriteBlock(file, false);
  }
  ok = ok && file->printf("\t\t}\n");
  return ok;
}

namespace {

// A null actor or a mere part of a figure gives false, because its figure ancestor is missing or
// is another actor.
bool IsFigureRoot(DEActor3D* actor) {
  DEActor3D* ancestor = actor ? actor->GetFigureAncestor() : nullptr;
  return ancestor && ancestor == actor;
}

}  // namespace

// ---------------------------------------------------------------------------
// Simulations

DEBulletSimulation::DEBulletSimulation(DEScene* scene)
    : fScene(scene),
      fWorld(nullptr),
      fParticipants(8, 4),
      fStartFrame(0),
      fEndFrame(scene && scene->fMovie ? scene->fMovie->GetEndFrame() : 0),
      fResumeFrame(0.0f),
      fRunning(false),
      fLive(false),
      fInitialised(false) {}

DEBulletSimulation::~DEBulletSimulation() {
  // Each participant leaves the list and forgets the simulation before it is deleted, so its
  // destructor does not call RemoveParticipant on a list that is being emptied.
  while (fParticipants.GetCount() > 0) {
    DEBulletParticipant* p = fParticipants[fParticipants.GetCount() - 1];
    fParticipants.Remove(fParticipants.GetCount() - 1);
    p->fSimulation = nullptr;
    delete p;
  }
  // The world goes last: the participants' bodies take themselves off its list while they are
  // being deleted.
  delete fWorld;
}

// Switches live mode and brings the recorded shapes of the soft bodies in line. Going live clears
// them and stores the present shape for the current frame; leaving it stores the present shape for
// the whole range, so frames 0 to 29 get 30 equal copies. Asking for the present mode records
// nothing.
void DEBulletSimulation::SetLiveModeOn(bool on) {
  DEMovie* movie = fScene ? fScene->fMovie : nullptr;
  const float now = movie ? movie->GetCurrentFrame() : 0.0f;
  if (on == fLive) {
    fLive = on;
    return;
  }
  for (long i = 0; i < fParticipants.GetCount(); ++i) {
    DEBulletParticipant* p = fParticipants[i];
    DEBulletActor* body = p->BulletActor();
    if (!body || body->Kind() != DEBulletActor::kSoft || !p->fActor) continue;
    // The body's own shape, as a run records it: a figure's is its skin.
    GEOM* geom = body->ItsGeom();
    if (!geom) continue;
    DESoftDynamicsParm* channel = static_cast<DEBulletSoftActor*>(body)->Channel();
    // Held while the vertices are fetched and copied. Running out of memory in the long fill is
    // caught inside the locked stretch, so the unlock below is still reached.
    geom->mutex.Lock();
    VERTEX* verts = body->ItsWorldSpaceVerts();
    const int count = static_cast<int>(geom->numbVerts);
    if (channel && verts) {
      if (on) {
        channel->BeginCache(true);
        channel->SaveCachedVerts(verts, count, static_cast<int>(now), true);
      } else {
        // The cache is not begun on this side: SaveCachedVerts accepts the copies only while the
        // one opened earlier is still open.
        channel->ClearCachedFile();
        // Counted wide: a range that ends at the largest frame ends too.
        // A copy per frame of a range read from a file may not fit in
        // memory: the body then keeps no recorded shape, and the user is
        // told, instead of the program ending.
        try {
          for (int64_t f = fStartFrame; f <= fEndFrame; ++f)
            channel->SaveCachedVerts(verts, count, static_cast<int>(f), true);
        } catch (const std::bad_alloc&) {
          channel->ClearCachedVerts();
          // At most 1000 bytes of the name are printed, so the fixed text and both frame numbers
          // fit as well.
          char text[1400];
          snprintf(text, sizeof text,
                   "Not enough memory to keep the shape of \"%.1000s\" over frames %d to %d; it keeps no recorded "
                   "shape.",
                   p->fActor->GetName(), fStartFrame, fEndFrame);
          bWarning(text);
        }
      }
    }
    geom->mutex.Unlock();
  }
  // The mode flag changes after the frame is set, so whatever that call sets off still sees the
  // old mode.
  if (movie) movie->SetCurrentFrame(now, false, false, false);
  fLive = on;
}

void DEBulletSimulation::TryTurnOnCaches() {
  // Raised around the loop so that a channel can ask through SimIsTurningCachesOn whether its
  // simulation is in the middle of this.
  fTurningCachesOn = true;
  for (long i = 0; i < fParticipants.GetCount(); ++i) {
    DEBulletActor* body = fParticipants[i]->BulletActor();
    if (!body || body->Kind() != DEBulletActor::kSoft) continue;
    if (DESoftDynamicsParm* channel = static_cast<DEBulletSoftActor*>(body)->Channel())
      channel->TryTurnOnCache();
    else
      PB_CallAssert_(kSource, __LINE__);
  }
  fTurningCachesOn = false;
}

// The actor and the role must both match, and the first such participant decides. With active set
// the answer is whether that one is active; without it an inactive one counts too.
bool DEBulletSimulation::HasActor(DEActor3D* a, int type, bool active) const {
  for (long i = 0; i < fParticipants.GetCount(); ++i) {
    const DEBulletParticipant* p = fParticipants[i];
    if (p->fActor == a && p->fType == type) return active ? p->fActive : true;
  }
  return false;
}

DEBulletParticipant* DEBulletSimulation::GetParticipantByFigure(DEFigure*) const {
  PB_CallAssert_(kSource, __LINE__);
  return nullptr;
}

// An unknown participant leaves the index at -1, which CurConstraint and SetCurConstraint turn
// into 0, the first participant.
void DEBulletSimulation::SetCurParticipant(DEBulletParticipant* p) {
  fCurParticipant = -1;
  for (long i = 0; i < fParticipants.GetCount(); ++i)
    if (fParticipants[i] == p) {
      fCurParticipant = i;
      return;
    }
}

// Repairs the stored indices before using them, and so is not const: an index of 5 with 3
// participants, or a -1 from a failed search, becomes 0. Null means no participants, no body or no
// constraints.
DEBulletConstraint* DEBulletSimulation::CurConstraint() {
  if (fCurParticipant < 0 || fCurParticipant >= fParticipants.GetCount()) fCurParticipant = 0;
  if (fParticipants.GetCount() == 0) return nullptr;
  DEBulletActor* body = fParticipants[static_cast<long>(fCurParticipant)]->BulletActor();
  if (!body) return nullptr;
  if (fCurConstraint < 0 || fCurConstraint >= body->fConstraints.GetCount()) fCurConstraint = 0;
  return body->fConstraints.GetCount() > 0 ? body->fConstraints[static_cast<long>(fCurConstraint)] : nullptr;
}

// Searches only the body of the current participant, so that one has to be chosen first. A
// constraint that is not found leaves -1, which CurConstraint reads as the first.
void DEBulletSimulation::SetCurConstraint(DEBulletConstraint* c) {
  if (fCurParticipant < 0 || fCurParticipant >= fParticipants.GetCount()) fCurParticipant = 0;
  DEBulletActor* body =
      fParticipants.GetCount() > 0 ? fParticipants[static_cast<long>(fCurParticipant)]->BulletActor() : nullptr;
  if (!body) {
    fCurConstraint = 0;
    return;
  }
  fCurConstraint = -1;
  for (long i = 0; i < body->fConstraints.GetCount(); ++i)
    if (body->fConstraints[i] == c) {
      fCurConstraint = i;
      return;
    }
}

// Prepares a run. The world is made or emptied first, so that running this twice does not list a
// body twice; then it gets the settings, and only then the bodies. Inactive participants are
// neither remembered nor added.
void DEBulletSimulation::InitSimulation() {
  InitBulletWorld();
  UpdateAllSettings();
  fInitialised = true;
  for (long i = 0; i < fParticipants.GetCount(); ++i) {
    DEBulletParticipant* p = fParticipants[i];
    if (!p->fActive) continue;
    p->RememberRotsAndTrans();
    p->AddToWorld();
  }
  // Attaching constraints is the engine's part: nothing to do here.
}

// Ends a run by emptying the world; the bodies themselves stay with their participants. Without a
// world or a scene nothing happens.
void DEBulletSimulation::StopSimulation() {
  if (!fWorld || !fScene) return;
  fRunning = false;
  fWorld->RemoveAllFromBulletWorld();
  fScene->NotifyHandler(1072, nullptr);
}

void DEBulletSimulation::StopSimulationThreaded() {
  if (!fWorld || !fScene) return;
  fRunning = false;
  fWorld->RemoveAllFromBulletWorld();
  // The variant for another thread uses the calls meant for that instead of notifying the handler,
  // and it also returns to the resume frame, cut to a whole number: 12.7 becomes 12.
  if (fScene->fMovie) fScene->fMovie->GoToFrameFromThread(static_cast<int>(fResumeFrame));
  fScene->ForceRedrawAllFromThread();
}

// Only the flag is lowered; the world, the participants and their recorded shapes stay as they
// are.
void DEBulletSimulation::ClearSimulation(bool) {
  if (!fWorld) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  fInitialised = false;
}

// Deletes the actor's transform keys after the start frame, up to and including the end. For a
// range of 10 to 30 that is 11 to 30, so the starting pose stays. A negative start counts as 0,
// which makes the first frame 1.
void DEBulletSimulation::ClearActorParms(DEActor3D* actor) {
  if (!actor) return;
  // Counted wide: a start at the largest frame leaves nothing after it,
  // rather than every frame below it.
  const int64_t first = fStartFrame < 0 ? 1 : int64_t{fStartFrame} + 1;
  if (first > fEndFrame) return;
  for (int code : kTransformCodes)
    if (DEParm* parm = actor->FindParmByCode(code)) parm->DeleteKeyRange(static_cast<int>(first), fEndFrame);
}

// May be called repeatedly: the world is made once, then just claimed and emptied.
void DEBulletSimulation::InitBulletWorld() {
  if (!fWorld) fWorld = new DEBulletWorld;
  fWorld->fOwner = this;
  fWorld->RemoveAllFromBulletWorld();
}

// The world works on its own copy of the settings, so a change to fSettings reaches it only
// through a call like this.
void DEBulletSimulation::UpdateAllSettings() {
  if (fWorld) fWorld->UpdateBulletWorldSettings(fSettings);
}

// From here on the destructor of this simulation deletes the participant. It is not taken out of
// another simulation's list.
void DEBulletSimulation::AddParticipant(DEBulletParticipant* p) {
  if (!p) return;
  fParticipants.Append(p);
  p->fSimulation = this;
}

// Does not delete the participant: responsibility for it passes to the caller. The back pointer is
// cleared only if it was listed here and points here.
void DEBulletSimulation::RemoveParticipant(DEBulletParticipant* p) {
  if (p && RemoveFirst(fParticipants, p) && p->fSimulation == this) p->fSimulation = nullptr;
}

// Shifts the entries in between by one place instead of swapping. Moving A to index 2 in A B C D
// gives B C A D. An index past the end means the last place; a negative one, or an unlisted
// participant, changes nothing.
void DEBulletSimulation::MoveParticipant(DEBulletParticipant* p, long index) {
  long from = -1;
  for (long i = 0; i < fParticipants.GetCount() && from < 0; ++i)
    if (fParticipants[i] == p) from = i;
  if (from < 0 || index < 0) return;
  if (index >= fParticipants.GetCount()) index = fParticipants.GetCount() - 1;
  for (; from > index; --from) fParticipants[from] = fParticipants[from - 1];
  for (; from < index; ++from) fParticipants[from] = fParticipants[from + 1];
  fParticipants[index] = p;
}

DEBulletParticipant* DEBulletSimulation::FindParticipantByActor(DEActor3D* a) const {
  for (long i = 0; i < fParticipants.GetCount(); ++i)
    if (fParticipants[i]->fActor == a) return fParticipants[i];
  return nullptr;
}

bool DEBulletSimulation::WriteBlock(BFile* file, bool selectedOnly) const {
  if (!file) return false;
  // The header's name is read with surrounding quotes removed, the name
  // line as it stands; a line break in either would end the line early.
  bool ok = file->printf("\nphysics %s\n\t{\n", DEWriteSafeLineName(fInternalName.c_str()).c_str());
  ok = ok && file->printf("\tname %s\n", DEWriteSafeText(fName.c_str()).c_str());
  ok = ok && file->printf("\tframeRange    %d    %d\n", fStartFrame, fEndFrame);
  ok = ok && fSettings.WriteBlock(file);
  // Written although older files leave it out: without it a save loses it.
  ok = ok && file->printf("\tdamping  %f\n", fSettings.damping);
  // Participants left out by the selection return true, so they do not end the writing.
  for (long i = 0; i < fParticipants.GetCount(); ++i) ok = ok && fParticipants[i]->WriteBlock(file, selectedOnly);
  ok = ok && file->printf("\t}\n");
  return ok;
}

// ---------------------------------------------------------------------------
// Manager

DEBulletSimulationManager::DEBulletSimulationManager(DEScene* scene)
    : fScene(scene), fSimulations(8, 4), fCurrent(nullptr), fLive(nullptr) {}

DEBulletSimulationManager::~DEBulletSimulationManager() {
  for (long i = 0; i < fSimulations.GetCount(); ++i) delete fSimulations[i];
  fSimulations.Resize(0, false);
}

namespace {

// The display or internal names of the listed simulations, for looking up
// the candidates of a unique name: one pass over the list instead of one
// per candidate, so that a file of many simulations of one name is not read
// in cubic time.
std::unordered_set<std::string> NamesOf(const BArray<DEBulletSimulation*>& sims, bool internal) {
  std::unordered_set<std::string> names;
  for (long i = 0; i < sims.GetCount(); ++i) names.insert((internal ? sims[i]->fInternalName : sims[i]->fName).c_str());
  return names;
}

}  // namespace

// The simulation being named should not be in the list yet, or its own name would count as taken.
void DEBulletSimulationManager::GetUniqueSimulationName(BString& name) const {
  const std::unordered_set<std::string> taken = NamesOf(fSimulations, false);
  desim::MakeUniqueName(name, "Sim_1", true, [&taken](const char* n) { return taken.count(n) != 0; });
}

void DEBulletSimulationManager::GetUniqueSimulationInternalName(BString& name) const {
  // The internal name is the one a file names the simulation by, and the
  // undo of a deletion finds the simulation again by the name its file
  // gives: a line break, which the file writes as a blank, would find
  // another simulation of that name instead.
  name = DEWriteSafeText(name.c_str()).c_str();
  const std::unordered_set<std::string> taken = NamesOf(fSimulations, true);
  desim::MakeUniqueName(name, "Sim_1", false, [&taken](const char* n) { return taken.count(n) != 0; });
}

// Both names are made unique before the simulation is appended, so the names it came with may
// change. Once listed, it is deleted by the manager.
bool DEBulletSimulationManager::AddSimulation(DEBulletSimulation* sim) {
  if (!sim) return false;
  GetUniqueSimulationName(sim->fName);
  GetUniqueSimulationInternalName(sim->fInternalName);
  return fSimulations.Append(sim);
}

// Takes the simulation off the list without deleting it, which is then up to the caller. False
// means that it was not listed, though its live mode has been ended all the same.
bool DEBulletSimulationManager::RemoveSimulation(DEBulletSimulation* sim) {
  // A removed simulation is never left live.
  if (sim) {
    if (sim == fLive) {
      sim->SetLiveModeOn(false);
      sim->StopSimulation();
      fLive = nullptr;
    }
    // Also covers a simulation that was made live without going through SetLiveSimulation. If the
    // branch above has already done it, this call finds the mode unchanged and returns.
    sim->SetLiveModeOn(false);
  }
  long index = -1;
  for (long i = 0; i < fSimulations.GetCount() && index < 0; ++i)
    if (fSimulations[i] == sim) index = i;
  if (index < 0) return false;
  RemoveFirst(fSimulations, sim);
  const long count = fSimulations.GetCount();
  // The one that moved into the gap becomes current, whichever was current before. Removing B from
  // A B C gives C; removing C leaves no entry at its index, so A is chosen.
  fCurrent = count == 0 ? nullptr : fSimulations[index < count ? index : 0];
  return true;
}

// Only a listed simulation can become current; for null or an unlisted one the present choice
// stays.
bool DEBulletSimulationManager::SetCurSimulation(DEBulletSimulation* sim) {
  for (long i = 0; sim && i < fSimulations.GetCount(); ++i)
    if (fSimulations[i] == sim) {
      fCurrent = sim;
      return true;
    }
  return false;
}

bool DEBulletSimulationManager::SetCurSimulationByName(const char* name) {
  DEBulletSimulation* sim = FindSimulationByName(name);
  if (!sim) return false;
  fCurrent = sim;
  return true;
}

// One simulation is live at a time: the old one leaves live mode and is stopped before the new one
// enters it. Null just ends live mode, and passing the present one restarts it.
void DEBulletSimulationManager::SetLiveSimulation(DEBulletSimulation* sim) {
  if (fLive) {
    fLive->SetLiveModeOn(false);
    fLive->StopSimulation();
  }
  fLive = sim;
  if (sim) sim->SetLiveModeOn(true);
}

void DEBulletSimulationManager::SimulationNames(BArrayString& names) const {
  names.Empty();
  for (long i = 0; i < fSimulations.GetCount(); ++i) names.Add(fSimulations[i]->fName);
}

DEBulletSimulation* DEBulletSimulationManager::FindSimulationByName(const char* name) const {
  for (long i = 0; name && i < fSimulations.GetCount(); ++i)
    if (strcmp(fSimulations[i]->fName.c_str(), name) == 0) return fSimulations[i];
  return nullptr;
}

DEBulletSimulation* DEBulletSimulationManager::FindSimulationByInternalName(const char* name) const {
  for (long i = 0; name && i < fSimulations.GetCount(); ++i)
    if (strcmp(fSimulations[i]->fInternalName.c_str(), name) == 0) return fSimulations[i];
  return nullptr;
}

// The world and its settings are ready before the simulation is listed. AddSimulation may alter
// the requested name, so a caller should read the names from the result. The manager keeps
// ownership.
DEBulletSimulation* DEBulletSimulationManager::CreateNewSimulation(const char* name) {
  auto* sim = new DEBulletSimulation(fScene);
  sim->fName = name ? name : "";
  sim->fInternalName = name ? name : "";
  sim->InitBulletWorld();
  sim->UpdateAllSettings();
  AddSimulation(sim);
  SetCurSimulation(sim);
  return sim;
}

// Gives 0 on success, also for an empty list, and -1 at the first simulation that fails; those
// after it are not written.
int DEBulletSimulationManager::WriteSimulations(BFile* file) {
  for (long i = 0; i < fSimulations.GetCount(); ++i)
    if (!fSimulations[i]->WriteBlock(file, false)) return -1;
  return 0;
}

// ---------------------------------------------------------------------------
// Strength channel

DEBulletConstraintParm::~DEBulletConstraintParm() {
  // The pointer is cleared directly because SetParm would call back into this channel while it is
  // being destroyed.
  if (fConstraint && fConstraint->Parm() == this) fConstraint->fParm = nullptr;
}

void DEBulletConstraintParm::DoFunction(float weight) {
  if (fConstraint) {
    float value = 0.0f;
    GetValue(&value);
    // Hands the channel's value to the constraint as its strength, with a floor of 0: -0.25
    // becomes 0, while 1.5 stays, as an object constraint's channel has no forced limits.
    fConstraint->fStrength = value > 0.0f ? value : 0.0f;
  }
  DEParm::DoFunction(weight);  // may delete this channel: nothing follows
}

// ---------------------------------------------------------------------------
// Soft-body channel

DESoftDynamicsParm::~DESoftDynamicsParm() {
  // A channel can go while its body stays (deleted from the actor by a
  // command or a file): the body must not record into it afterwards.
  if (fSoftActor && fSoftActor->Channel() == this) fSoftActor->ForgetChannel();
  fSoftActor = nullptr;
}

BString DESoftDynamicsParm::SimulationName() const { return fSimulation ? fSimulation->fInternalName : BString(); }

bool DESoftDynamicsParm::SimIsTurningCachesOn() const { return fSimulation && fSimulation->TurningCachesOn(); }

// Opens the cache for SaveCachedVerts. Without reset the earlier frames stay, and saving to one of
// them replaces it.
void DESoftDynamicsParm::BeginCache(bool reset) {
  if (reset) fFrames.clear();
  fBegun = true;
  fRecording = true;
}

// Closes the cache to new shapes but keeps the recorded ones, which CachedFrame still finds.
void DESoftDynamicsParm::EndCache() {
  fRecording = false;
  fBegun = false;
}

// Copies the vertices, so the caller's array may change afterwards. With a range of 10 to 50, a
// shape for frame 5 is stored under 10 and one for frame 51 is refused. Without a simulation any
// frame number is taken. False means that nothing was stored.
bool DESoftDynamicsParm::SaveCachedVerts(const VERTEX* verts, int count, int frame, bool) {
  if (!fBegun || !verts || count < 0) return false;
  if (fSimulation) {
    if (frame > fSimulation->fEndFrame) return false;
    if (frame < fSimulation->fStartFrame) frame = fSimulation->fStartFrame;
  }
  fFrames[frame].assign(verts, verts + count);
  return true;
}

void DESoftDynamicsParm::ClearCachedVerts() { fFrames.clear(); }

void DESoftDynamicsParm::TryTurnOnCache() {
  // Static, so the user is told once per program run and not once per channel.
  static bool sTold = false;
  if (!sTold) bWarning("Point cache files of soft bodies are not supported; soft bodies are not played back from them.");
  sTold = true;
}

// Finds exactly the given frame and does not fall back to a neighbour. The pointer leads into the
// cache, so it is good only until the frames are cleared, and saving to that frame changes what it
// shows.
const std::vector<VERTEX>* DESoftDynamicsParm::CachedFrame(int frame) const {
  auto it = fFrames.find(frame);
  return it == fFrames.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Undo copies: scene objects are named by tags and found again in the
// current scene when a copy is absorbed; an object that no longer resolves
// is left out.

namespace {

DEScene* CurrentScene() { return DEScene::msCurrentScene; }

// The fallback serves the copying of a copy: that has a tag but no live actor, and the tag is
// passed on unchanged. The overload for channels is given the scene separately, taken from the
// owning actor.
void FillTag(DEActorNameTag& tag, DEActor3D* actor, const DEActorNameTag& fallback) {
  if (actor && actor->Scene())
    actor->Scene()->FillOutSceneObjectNameTag(&tag, actor);
  else
    tag = fallback;
}

void FillTag(DEParmNameTag& tag, DEParm* parm, DEScene* scene, const DEParmNameTag& fallback) {
  if (parm && scene)
    scene->FillOutSceneObjectNameTag(&tag, parm);
  else
    tag = fallback;
}

// An empty tag stands for a link that was not set, so it is not looked up and the link stays
// empty. FindParm follows the same rule.
DEActor3D* FindActor(DEActorNameTag& tag) {
  DEScene* scene = CurrentScene();
  return scene && !tag.fName.IsEmpty() ? scene->FindSceneObjectFromNameTag(&tag) : nullptr;
}

DEParm* FindParm(DEParmNameTag& tag) {
  DEScene* scene = CurrentScene();
  return scene && !tag.fName.IsEmpty() ? scene->FindSceneObjectFromNameTag(&tag) : nullptr;
}

// A copy of map's name and values.
DEWeightMap* CopyOfMap(const DEWeightMap* map) {
  auto* copy = new DEWeightMap(map->Name().c_str());
  // The const is cast away to reach the accessors; the source map is only read.
  auto* source = const_cast<DEWeightMap*>(map);
  copy->SetValues(source->Values(), source->NumValues());
  return copy;
}

}  // namespace

// The delegated constructor puts the members in a defined state first, since the assignment
// releases and compares what the object already holds.
DEBulletConstraint::DEBulletConstraint(const DEBulletConstraint& other) : DEBulletConstraint(other.fType) {
  *this = other;
}

// Copies settings and names and turns the links to scene objects into tags. The target's own
// actors, channel, weight map and owner are left untouched until AbsorbUndoData. It therefore
// works both for taking a copy and for putting one back into a live constraint.
DEBulletConstraint& DEBulletConstraint::operator=(const DEBulletConstraint& other) {
  if (this == &other) return *this;
  memcpy(fBaseTransform, other.fBaseTransform, sizeof fBaseTransform);
  memcpy(fInvBaseTransform, other.fInvBaseTransform, sizeof fInvBaseTransform);
  memcpy(fOtherTransform, other.fOtherTransform, sizeof fOtherTransform);
  fStrength = other.fStrength;
  fBreakingImpulse = other.fBreakingImpulse;
  fName = other.fName;
  fInternalName = other.fInternalName;
  fType = other.fType;
  fWeightMapName = other.fWeightMapName;
  memcpy(fAngularLimits, other.fAngularLimits, sizeof fAngularLimits);
  memcpy(fLinearLimits, other.fLinearLimits, sizeof fLinearLimits);
  fTransformActorName = other.fTransformActorName;
  fOtherActorName = other.fOtherActorName;
  FillTag(fOtherActorTag, other.fOtherActor, other.fOtherActorTag);
  FillTag(fTransformActorTag, other.fTransformActor, other.fTransformActorTag);
  // A source with a live transform object gets a fresh snapshot of that object. A source that is
  // itself a copy shares its snapshot by reference count instead, as there is no object to read.
  if (other.fTransformActor && other.fTransformActor->Scene()) {
    if (!DEBulletWorld::sUndoSettingsOnly) {
      DERefCountedActorUndoData::Release(fTransformState);
      fTransformState = new DERefCountedActorUndoData();
      fTransformState->SetFromActor(other.fTransformActor, false);
    }
  } else if (other.fTransformState != fTransformState) {
    DERefCountedActorUndoData::Release(fTransformState);
    fTransformState = other.fTransformState;
    if (fTransformState) fTransformState->AddRef();
  }
  DEActor3D* owner = other.DravoActor();
  FillTag(fParmTag, other.fParm, owner ? owner->Scene() : nullptr, other.fParmTag);
  // A live map has the current values, so it goes before the saved ones.
  const DEWeightMap* values = other.fWeightMap ? other.fWeightMap : other.fSavedWeightMap;
  if (values) {
    fWeightMapName = values->Name();
    // The second test keeps the map from being deleted just before it would be copied.
    if (!DEBulletWorld::sUndoSettingsOnly && values != fSavedWeightMap) {
      delete fSavedWeightMap;
      fSavedWeightMap = CopyOfMap(values);
    }
  } else if (!DEBulletWorld::sUndoSettingsOnly) {
    // A map the constraint names but its actor lacks keeps its name.
    fWeightMapName = other.fWeightMapName;
    delete fSavedWeightMap;
    fSavedWeightMap = nullptr;
  }
  return *this;
}

// Turns the tags back into links, using the scene that is current now. The owner must be set and
// must have found its actor before this, because the weight map and a new channel go through that
// actor; AbsorbUndoData of the body sees to both.
void DEBulletConstraint::AbsorbUndoData() {
  SetOtherActor(FindActor(fOtherActorTag));
  SetParm(dynamic_cast<DEBulletConstraintParm*>(FindParm(fParmTag)));
  SetTransformActor(FindActor(fTransformActorTag));
  if (DEBulletWorld::sUndoSettingsOnly) return;
  DEActor3D* actor = DravoActor();
  GEOM* geom = fOwner ? fOwner->ItsGeom() : nullptr;
  // A map the constraint names but its actor lacked when copied (no values
  // were kept) is not made here: the actor comes back as it was.
  DEWeightMap* present =
      actor && !fWeightMapName.IsEmpty() ? actor->GetWeightMapByName(fWeightMapName.c_str()) : nullptr;
  if (!fWeightMapName.IsEmpty() && actor && geom && (present || fSavedWeightMap)) {
    DEWeightMap* map = present;
    if (!map) {
      map = actor->AddWeightMap(fWeightMapName.c_str());
      // Sized for the body's present number of vertices and filled with 0 before the saved values
      // go in.
      map->Allocate(geom->numbVerts, 0.0f);
    }
    // The constraint holds one use of its map.
    if (map != fWeightMap) {
      // The use of the new map is taken before that of the old one is given back, and the old one
      // only if the actor still has that very map under its name.
      actor->WeightMapAddRef(fWeightMapName.c_str());
      if (fWeightMap && actor->GetWeightMapByName(fWeightMap->Name().c_str()) == fWeightMap)
        actor->WeightMapRelease(fWeightMap->Name().c_str());
      fWeightMap = map;
    }
    fWeightMapName = map->Name();
    if (fSavedWeightMap) {
      map->SetValues(fSavedWeightMap->Values(), fSavedWeightMap->NumValues());
      // The saved values are used up here; a further undo step needs a new assignment first.
      delete fSavedWeightMap;
      fSavedWeightMap = nullptr;
    }
  }
  // Makes a new channel if the tag no longer led to one, and with it a missing transform object.
  // That is why the object's saved state follows last.
  if (fOwner) fOwner->EnsureParms(*this);
  if (fTransformActor && fTransformState) fTransformState->SwapValues();
}

DEBulletActor::DEBulletActor(const DEBulletActor& other) : DEBulletActor(nullptr, nullptr, other.fKind) {
  *this = other;
}

// Copies the settings and leaves the target without an actor, with just its tag. A live body that
// is assigned to needs AbsorbUndoData before it can be used again.
DEBulletActor& DEBulletActor::operator=(const DEBulletActor& other) {
  if (this == &other) return *this;
  fActor = nullptr;
  FillTag(fActorTag, other.fActor, other.fActorTag);
  fKind = other.fKind;
  memcpy(fUnitFactors, other.fUnitFactors, sizeof fUnitFactors);
  mass = other.mass;
  friction = other.friction;
  collisionDist = other.collisionDist;
  linearDamping = other.linearDamping;
  angularDamping = other.angularDamping;
  restitution = other.restitution;
  memcpy(fFurtherCoefficients, other.fFurtherCoefficients, sizeof fFurtherCoefficients);
  linearStiffness = other.linearStiffness;
  pressure = other.pressure;
  applyVel = other.applyVel;
  animatingMesh = other.animatingMesh;
  // With equal counts the constraints are paired by position and assigned in place, which keeps
  // the target's own channels and objects. With different counts they are deleted and copied anew
  // below.
  if (fConstraints.GetCount() == other.fConstraints.GetCount()) {
    for (long i = 0; i < fConstraints.GetCount(); ++i) *fConstraints[i] = *other.fConstraints[i];
    return *this;
  }
  // The constraints go through the actor (their channels and maps), which a
  // copy finds by its tag for the while.
  const bool lookedUp = !fActor;
  if (lookedUp) fActor = FindActor(fActorTag);
  const bool inWorld = fInWorld;
  // Lowered for the while because ClearInternals asserts on a body in the world; the true value is
  // put back right after.
  fInWorld = false;
  ClearInternals();
  fInWorld = inWorld;
  for (long i = 0; i < other.fConstraints.GetCount(); ++i) {
    auto* c = new DEBulletConstraint(*other.fConstraints[i]);
    c->fOwner = this;
    fConstraints.Append(c);
  }
  if (lookedUp) fActor = nullptr;
  return *this;
}

void DEBulletActor::AbsorbUndoData() {
  fActor = FindActor(fActorTag);
  for (long i = 0; i < fConstraints.GetCount(); ++i) {
    // Set before the constraint absorbs, since it finds the actor through its owner.
    fConstraints[i]->fOwner = this;
    fConstraints[i]->AbsorbUndoData();
  }
}

void DEBulletSoftActor::CopyChannelTag(const DEBulletSoftActor& other) {
  DEActor3D* owner = other.fActor;
  FillTag(fChannelTag, other.fChannel, owner ? owner->Scene() : nullptr, other.fChannelTag);
}

DEBulletSoftActor& DEBulletSoftActor::operator=(const DEBulletSoftActor& other) {
  if (this == &other) return *this;
  // The base class drops this body's actor, not that of the source, so the source's scene can
  // still be read for the channel tag. The link to this body's own channel is not changed here.
  DEBulletActor::operator=(other);
  CopyChannelTag(other);
  return *this;
}

void DEBulletSoftActor::AbsorbUndoData() {
  // The base class finds the actor and the constraints first. After that the channel is taken from
  // whatever body holds it, and its recorded shapes are dropped, so none from before the undo is
  // left to play.
  DEBulletActor::AbsorbUndoData();
  auto* channel = dynamic_cast<DESoftDynamicsParm*>(FindParm(fChannelTag));
  if (!channel) return;
  TakeChannel(channel);
  channel->ClearChoreographedVerts();
  channel->ClearCachedVerts();
}

// The copy starts with no simulation, world or watched actor; SetBulletWorld, AddParticipant and
// AbsorbUndoData supply them later.
DEBulletParticipant::DEBulletParticipant(const DEBulletParticipant& other)
    : fActor(nullptr),
      fWorld(nullptr),
      fType(kNone),
      fActive(false),
      fRigid(nullptr),
      fSoft(nullptr),
      fChoreo(nullptr),
      fSimulation(nullptr) {
  *this = other;
}

namespace {

// Assigns source's body into slot, or clones it there.
template <class T>
void CopyBody(T*& slot, const T* source) {
  // A role the source lacks leaves the target's body of that role in place.
  if (!source) return;
  if (slot)
    *slot = *source;
  else
    slot = static_cast<T*>(source->Clone());
}

}  // namespace

DEBulletParticipant& DEBulletParticipant::operator=(const DEBulletParticipant& other) {
  if (this == &other) return *this;
  FillTag(fActorTag, other.fActor, other.fActorTag);
  // The target stops watching its actor until AbsorbUndoData finds one by the tag.
  SetDravoActor(nullptr);
  // Written directly, not through SetType, so that copying makes no bodies and changes no channel
  // flags; AbsorbUndoData does that part.
  fType = other.fType;
  fActive = other.fActive;
  CopyBody(fRigid, other.fRigid);
  CopyBody(fSoft, other.fSoft);
  CopyBody(fChoreo, other.fChoreo);
  memcpy(fTracked, other.fTracked, sizeof fTracked);
  memcpy(fPrevTracked, other.fPrevTracked, sizeof fPrevTracked);
  memcpy(fRememberedTrans, other.fRememberedTrans, sizeof fRememberedTrans);
  memcpy(fRememberedRots, other.fRememberedRots, sizeof fRememberedRots);
  return *this;
}

// Reaches the bodies of all three roles, so that one kept from an earlier role does not hold on to
// another world.
void DEBulletParticipant::SetBulletWorld(DEBulletWorld* w) {
  fWorld = w;
  for (DEBulletActor* body : {static_cast<DEBulletActor*>(fRigid), static_cast<DEBulletActor*>(fSoft),
                              static_cast<DEBulletActor*>(fChoreo)})
    if (body) body->fWorld = w;
}

// Without a current scene the participant stays as it was copied, with tags only.
void DEBulletParticipant::AbsorbUndoData() {
  if (!CurrentScene()) return;
  SetDravoActor(FindActor(fActorTag));
  // The role again: a body of it that is missing is made.
  const Type type = fType;
  // Reset first because SetType returns at once when the type is unchanged, and then neither a
  // missing body nor the channel's disabled flag would be seen to.
  fType = kNone;
  SetType(type);
  for (DEBulletActor* body : {static_cast<DEBulletActor*>(fRigid), static_cast<DEBulletActor*>(fSoft),
                              static_cast<DEBulletActor*>(fChoreo)})
    if (body) body->AbsorbUndoData();
}

DEBulletSimulation::DEBulletSimulation(const DEBulletSimulation& other) : DEBulletSimulation(other.fScene) {
  *this = other;
}

// Copies names, range, settings and participants; the target keeps its own scene. For an undo this
// is the first half, and AbsorbUndoData has to follow.
DEBulletSimulation& DEBulletSimulation::operator=(const DEBulletSimulation& other) {
  if (this == &other) return *this;
  fName = other.fName;
  fInternalName = other.fInternalName;
  fStartFrame = other.fStartFrame;
  fEndFrame = other.fEndFrame;
  fResumeFrame = other.fResumeFrame;
  fFurtherWord = other.fFurtherWord;
  fCurParticipant = other.fCurParticipant;
  fCurConstraint = other.fCurConstraint;
  fTurningCachesOn = other.fTurningCachesOn;
  fSettings = other.fSettings;
  // A copy starts out idle even if the source is running or live.
  fRunning = false;
  fLive = false;
  fInitialised = false;
  if (fWorld) {
    if (other.fWorld && other.fWorld != fWorld) *fWorld = *other.fWorld;
  } else {
    fWorld = other.fWorld ? new DEBulletWorld(*other.fWorld) : new DEBulletWorld;
  }
  // Set explicitly, since the assignment of a world leaves its owner alone.
  fWorld->fOwner = this;
  // An empty target, such as a new copy, gets copies of the participants and owns them. Otherwise
  // they are paired by position and assigned in place, so the list must still be in the order in
  // which it was copied.
  if (fParticipants.GetCount() == 0) {
    for (long i = 0; i < other.fParticipants.GetCount(); ++i) {
      auto* copy = new DEBulletParticipant(*other.fParticipants[i]);
      copy->SetBulletWorld(fWorld);
      AddParticipant(copy);
    }
  } else {
    // Participants of two different counts cannot be matched: the copy
    // keeps its own.
    if (fParticipants.GetCount() != other.fParticipants.GetCount()) {
      PB_CallAssert_(kSource, __LINE__);
      return *this;
    }
    for (long i = 0; i < fParticipants.GetCount(); ++i) *fParticipants[i] = *other.fParticipants[i];
  }
  return *this;
}

// Run this after the assignment, once the right scene is current: each participant finds its
// actor, then its bodies, their constraints and channels.
void DEBulletSimulation::AbsorbUndoData() {
  for (long i = 0; i < fParticipants.GetCount(); ++i) fParticipants[i]->AbsorbUndoData();
}
