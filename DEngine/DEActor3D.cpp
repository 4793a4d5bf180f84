// The actor object: construction and destruction, hierarchy walks, the
// channel list and its order, standard channels, rotation order, matrices,
// keys and change bits.
#include "DEActor3D.h"
#include "DEActorKeptData.h"
#include "DEActorNameIndex.h"
#include "DEMorphCreationModeData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unordered_map>

#include "PB_Assert.h"
#include "DEAnimationLayer.h"
#include "DEDeformerParm.h"
#include "DEJointZoneActor.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEMiscParms.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEPath.h"
#include "DEPathPropManager.h"
#include "DEValueOperation.h"
#include "DEScene.h"
#include "DESimpleFloatParm.h"
#include "DEWeightMap.h"
#include "BPropertyRegistery.h"
#include "BSimpleTreeNode.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "GEOM_Primitives.h"
#include "MAT.h"
#include "MATGimbal.h"
#include "XMLStringRes.h"

// Keeps an actor's ordered list of channels and turns it into matrices. ApplyStep drives the pass:
// CalcLocalMat runs the channels in list order, CalcWorldMat joins the result to the parent's
// world matrix, CalcInverse inverts it, and the children follow, so a parent must be finished
// before its children. The list order is therefore data: AddParm and CleanupParmOrder look after
// it, and GetGimbal reads the rotation order back from it. SetWorldMatrix and
// AbsorbWorldRotationMatrix go the other way, from a matrix to angles. Steps up the hierarchy are
// counted in one table shared by all actors, so that checks for rings can end early.
bool DEActor3D::sIgnoreVisibilityParm = false;

namespace {

const char* const kSource = "DEngine/DEActor3D";

// The non-inky parent wins when one is set, so ancestry can differ from fParent, which the matrix
// pass follows. Null means that the actor is a root.
inline DEActor3D* UpStep(const DEActor3D* a) { return a->NonInkyParent() ? a->NonInkyParent() : a->Parent(); }

// How many actors take each actor as their step up (UpStep), so that the
// check for a cycle when an actor is given a parent can tell at once that no
// actor lies below it, without walking from the new parent up to its root:
// a scene of props each parented to the one before read in time growing
// with the square of their number. Keyed by address and never followed: an
// actor whose step up is deleted under it still counts there, which at most
// sends the check on its walk.
struct UpStepCounts {
  // Held for each read and write of the two members below. The walks up the hierarchy run without
  // it.
  std::mutex lock;
  // An entry exists only while its count is above zero, so its mere presence answers the question.
  // Three props on one table give the table a count of 3, and the entry goes when the third prop
  // leaves.
  std::unordered_map<const DEActor3D*, size_t> below;
  // Moves on with every change of any actor's step up: what was learnt of
  // the walks up at one value holds while it stands.
  unsigned long generation = 1;
};

// Never destroyed: actors that outlive the statics still leave it.
UpStepCounts& Below() {
  static UpStepCounts* counts = new UpStepCounts();
  return *counts;
}

// An actor's step up went from `from` to `to` (either may be null).
void UpStepMoved(const DEActor3D* from, const DEActor3D* to) {
  // Without a real change the generation must stand still too, or the marks left by WalkUpEnds
  // would be thrown away for nothing.
  if (from == to) return;
  UpStepCounts& c = Below();
  std::lock_guard<std::mutex> hold(c.lock);
  // Makes the marks from earlier walks stale at one stroke, with no need to visit the marked
  // actors.
  ++c.generation;
  if (from) {
    auto it = c.below.find(from);
    // An address without an entry is passed over, so a count cannot fall below zero. The last one
    // out erases the entry, since MayHaveDescendents tests for presence and not for a number.
    if (it != c.below.end() && --it->second == 0) c.below.erase(it);
  }
  if (to) ++c.below[to];
}

// Zero-based, unlike the positions that ParmPosition returns and MoveParmTo takes, which start at
// 1.
inline DEParm* ParmAt(BDynamicArray<DEParm*>& list, long i) { return list.GetAt(static_cast<int>(i)); }

void Copy3(float* to, const float* from) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

void Set3(float* to, float x, float y, float z) {
  to[0] = x;
  to[1] = y;
  to[2] = z;
}

// The channel kinds that the ordering rules test.
bool IsFrontParm(DEParm* p) {
  // Tests the object's own id, where the tests below ask IsA. CleanupParmOrder moves the channels
  // accepted here ahead of the others.
  if (!p) return false;
  const int id = static_cast<int>(p->ObjectID());
  return id == 136 || id == 137 || (id >= 105 && id <= 108);
}
// Null gives false in this and the next tests, so they can be run over list slots without a check
// first.
bool IsSmoothScale(DEParm* p) { return p && p->IsA(static_cast<DESceneObject::ID>(77)); }
bool IsSmoothTran(DEParm* p) { return p && p->IsA(static_cast<DESceneObject::ID>(88)); }
bool IsMorph(DEParm* p) { return p && p->IsA(static_cast<DESceneObject::ID>(60)); }
bool IsDeformerProp(DEParm* p) { return p && p->IsA(static_cast<DESceneObject::ID>(91)); }
bool IsConstraint(DEParm* p) { return p && p->IsA(static_cast<DESceneObject::ID>(159)); }

// Display names of the standard channels (string table entries in the
// standard-name array); the internal name stands in for a missing text.
const char* StdName(int index, const char* fallback) {
  // An index outside the array or an empty text falls back to the internal name, so a channel
  // still has something to show.
  if (index >= 0 && index < kStrArrayEntries && gStrArray[index][0]) return gStrArray[index];
  return fallback;
}

// Null means that nothing was made or that the object made is no channel. In the second case it is
// destroyed here, so the caller has nothing to free.
DEParm* NewParm(int id, DEScene* scene) {
  DESceneObject* made = DEScene::CreateObject(static_cast<DESceneObject::ID>(id), scene, nullptr);
  DEParm* parm = dynamic_cast<DEParm*>(made);
  if (!parm && made) DESceneObjectDeleter(made);
  return parm;
}

// A standard rotation, scale or translation channel with its settings.
enum StdKind { kStdRot, kStdScale, kStdTran };
// Returns a channel that already names the actor as its owner but is not yet in its list. The
// caller has to pass it to AddParm.
DEParm* MakeStdParm(DEActor3D* actor, int id, const char* internalName, int code, const char* displayName,
                    StdKind kind) {
  DEParm* parm = NewParm(id, actor->Scene());
  if (!parm) return nullptr;
  parm->IParm(internalName, 1, code, actor, 0);
  if (displayName) parm->SetName(displayName);
  // The neutral value: 1 for a factor, 0 for an angle or a distance.
  const float value = kind == kStdScale ? 1.0f : 0.0f;
  parm->SetValueAllKeys(value);
  parm->SetInitValue(value, false);
  // The lower limit lies just above zero, because a scale of zero gives a matrix without an
  // inverse, for which CalcInverse has to fall back to identity.
  if (kind == kStdScale) parm->SetMinValue(0.001f);
  const float tracking = kind == kStdRot ? 1.0f : (kind == kStdScale ? 0.004f : 0.002f);
  parm->SetTrackingScale(tracking);
  parm->SetInitTrackingScale(tracking);
  return parm;
}

// Takes lower-case letters only. Any other letter gives null, which AddStandardParms reports and
// AddStandardParms4 passes over. The codes 1, 2 and 3 given here are the ones GetGimbal looks up.
DEParm* MakeStdRotation(DEActor3D* actor, char axis, const char* displayName) {
  switch (axis) {
    case 'x':
      return MakeStdParm(actor, 67, "xrot", 1, displayName ? displayName : StdName(41, "xrot"), kStdRot);
    case 'y':
      return MakeStdParm(actor, 68, "yrot", 2, displayName ? displayName : StdName(42, "yrot"), kStdRot);
    case 'z':
      return MakeStdParm(actor, 69, "zrot", 3, displayName ? displayName : StdName(43, "zrot"), kStdRot);
    default:
      return nullptr;
  }
}

// One standard channel: object id, internal name, code, and the row of gStrArray that holds its
// display name. The translations in kTrans use the same layout.
struct ScaleRow {
  int id;
  const char* name;
  int code;
  int strIndex;
};
const ScaleRow kScales[4] = {{56, "scale", 10, 37}, {70, "xScale", 7, 38}, {71, "yScale", 8, 39}, {72, "zScale", 9, 40}};
// Same names, codes and display texts as kScales, only with other object ids, so a search by code
// finds a scale from either set.
const ScaleRow kPropagatingScales[4] = {
    {55, "scale", 10, 37}, {64, "xScale", 7, 38}, {65, "yScale", 8, 39}, {66, "zScale", 9, 40}};
// HideTranslates, ShowTranslates and ZeroTranslations count through the codes 4 to 6, so these
// must stay consecutive and in x, y, z order.
const ScaleRow kTrans[3] = {{73, "xtran", 4, 44}, {74, "ytran", 5, 45}, {75, "ztran", 6, 46}};

}  // namespace

// strcmp gives 0 for equal texts, so any script name other than "none" counts as reading.
// CalcLocalMat then holds back its notices of changed origins.
bool DEIsReadingFile() { return strcmp(gScriptName, "none") != 0; }

// ---------------------------------------------------------------------------
// construction and destruction

DEActor3D::DEActor3D(ID id, DEScene* scene, DESceneObjectHandler* handler)
    : DESceneObject(id, scene, handler),
      fCollisionDetection(0),
      fFigure(nullptr),
      fParent(nullptr),
      fNonInkyParent(nullptr),
      fFlags(kFlagBends),
      fInDepthCalc(true),
      fUseZBuffer(true),
      fSelected(false),
      fGeomKind(0),
      fRotCodes{0, 0},
      fTranCodes{0, 0},
      fGeom(nullptr),
      fTrackingGeom(nullptr),
      fOriginGeom(nullptr),
      fDList(nullptr),
      fTrackingDList(nullptr),
      fSavedLocalVerts(nullptr),
      fHasSmoothScaleChannels(0),
      fHasSmoothTranChannels(0),
      fSmoothTranApplied(1),
      fJointsChanged(0),
      fSubdivideWithFigure(1),
      fSubdivLevel(0),
      fMaxElems(10),
      fDisplayStyle(9),
      fBackfaceBehavior(1),
      fNormalMapState(-1),
      fCreaseAngle(80.0f),
      fGeomCentre{0.0f, 0.0f, 0.0f},
      fBounds{0, 0, 0, 0, 0, 0},
      fVolume(0.0),
      fGeomOffset{0.0f, 0.0f, 0.0f},
      fStorageKind(1),
      fStorageOffset(0),
      fFirstStorageKind(1),
      fFirstStorageOffset(0),
      fSkipParmValueOps(false),
      fIKGoal(false),
      fInSelection(false),
      fTranslation{0.0f, 0.0f, 0.0f},
      fAppliedRotation{0.0f, 0.0f, 0.0f},
      fLocalOffset{0.0f, 0.0f, 0.0f},
      fOrigin{0.0f, 0.0f, 0.0f},
      fEndPoint{0.0f, 0.0f, -0.1f},
      fUpPoint{0.0f, 0.1f, -0.1f},
      fOriginalOrigin{0.0f, 0.0f, 0.0f},
      fOriginalEndPoint{0.0f, 0.0f, -0.1f},
      fResetOrigin{0.0f, 0.0f, 0.0f},
      fResetEndPoint{0.0f, 0.0f, -0.1f},
      fConformEndPoint{0.0f, 0.0f, -0.1f},
      fBaseEndPoint{0.0f, 0.0f, -0.1f},
      fBaseUpPoint{0.0f, 0.1f, -0.1f},
      fFileEndPoint{0.0f, 0.0f, -0.1f},
      fRestEndPoint{0.0f, 0.0f, -0.1f},
      fWorldOrigin{0.0f, 0.0f, 0.0f},
      fWorldEndPoint{0.0f, 0.0f, -0.1f},
      fWorldUpPoint{0.0f, 0.1f, -0.1f},
      fParentOffset{0.0f, 0.0f, 0.0f},
      fLastRotAngles{0.0f, 0.0f, 0.0f},
      fConformingTargetActor(nullptr),
      fConformingCount(0),
      fIKChain(nullptr),
      fGoalChain(nullptr),
      fSelectedParm(nullptr),
      fPointAtParm(nullptr),
      fActorCurve(nullptr),
      fMeObject(nullptr),
      fMeTrackingObject(nullptr),
      fMeOriginObject(nullptr),
      fOriginDList(nullptr),
      fAlwaysDisplayOrigin(false),
      fDrawOriginTemporarily(false) {
  // Counted before anything below can name it or check its names.
  deactornames::Enter(this);
  // Gives every matrix a usable value before the first CalcLocalMat and CalcWorldMat have run.
  MAT_Identity(fLocalMat);
  MAT_Identity(fScaleMat);
  MAT_Identity(fWorldMat);
  MAT_Identity(fInverseMat);
  MAT_Identity(fVertexWorldMat);
  MAT_Identity(fInverseVertexWorldMat);
  MAT_Identity(fJointAccumMat);
  MAT_Identity(fOrientationMat);
  MAT_Identity(fInverseOrientationMat);
  CalcBounds();
  fActorCurve = new DEInterp(false);
  // The actor's own hold on the curve, given back by DecrementUse in the destructor.
  fActorCurve->IncrementUse();
  if (fScene) {
    // A new actor hangs from UNIVERSE until it is given another parent. The lookup gives null
    // while there is no such actor, and the test against `this` keeps the universe from becoming
    // its own parent.
    DEActor3D* universe = fScene->GetActorByExtactInternalName("UNIVERSE");
    if (universe && universe != this) SetParentByActor(universe, false, false, false, nullptr, false, false, false, -1);
  }
  fFlags |= kFlagCastsShadows;
  SetSelected(false);
}

// Outside holders let go of the actor first, then parent and children are unlinked, and only then
// are its geometry, channels and curve given up. The children are not deleted: they are left
// without a parent.
DEActor3D::~DEActor3D() {
  // The path-prop manager keeps no entry for, nor prop pointer to, an actor
  // that is gone.
  dePathPropManager.ActorDeleted(this);
  DEMorphCreationModeData::ForgetObject(this);
  // The next drag's chain is built from the dynamics actor: it must not be
  // one that is gone.
  if (gDynamicsActor == this) gDynamicsActor = nullptr;
  SetParmHierarchy(nullptr);
  delete fInactiveGroupTree;
  fInactiveGroupTree = nullptr;
  // Takes the actor out of its target's conforming count and provider list. Value operations are
  // not rebound, since the channels that hold them are about to go.
  SetConformingTarget(nullptr, true, false);
  if (fScene) {
    fScene->RemoveFromChangedOriginList(this);
    fScene->ActorDeleted();
  }
  ReleaseMEObjects(true);
  FreeAltGeoms();
  FreeDList();
  if (fParent) fParent->fChildren.Remove(this);
  // The count of whatever actor served as the step up falls by one. This must run while fParent
  // and fNonInkyParent still hold their values.
  UpStepMoved(UpStep(), nullptr);
  for (long i = 0; i < fChildren.GetCount(); ++i) {
    DEActor3D* child = fChildren.GetAt(static_cast<int>(i));
    // The old step has to be read before fParent is cleared, or the wrong count would be lowered.
    // A child with a non-inky parent keeps its step, and the call below then changes nothing.
    const DEActor3D* oldStep = child->UpStep();
    child->fParent = nullptr;
    child->UpStepChanged(oldStep);
  }
  if (fSavedLocalVerts) GeomRestoreToLocal();
  // The geometry goes back to the cache; a geometry the cache does not know
  // is the actor's own.
  if (fTrackingGeom == fGeom) fTrackingGeom = nullptr;
  ReleaseGeom(fGeom);
  fGeom = nullptr;
  // Still set only when it is a geometry apart from fGeom, so the same memory is not freed twice.
  if (fTrackingGeom) GEOM_Free(fTrackingGeom);
  fTrackingGeom = nullptr;
  if (fOriginGeom) GEOM_Free(fOriginGeom);
  // The slots hold dead pointers after this loop, so the one that follows only drops entries and
  // does not look at them.
  for (long i = 0; i < fParms.GetCount(); ++i) DESceneObjectDeleter(ParmAt(fParms, i));
  while (fParms.GetCount() > 0) fParms.BPtrArray::RemoveAt(0, 1);
  if (fActorCurve) fActorCurve->DecrementUse();
  // The actor's own hold on each weight map it still lists goes with it;
  // other users keep theirs.
  for (DEWeightMap* m : fWeightMaps)
    if (m) m->Release();
  fWeightMaps.clear();
}

// A geometry whose use the handler counts down is left to the handler, and so is one it manages
// but did not count down. Only a geometry it does not know, or one met when there is no handler,
// is freed here.
void DEActor3D::ReleaseGeom(GEOM* geom) {
  if (!geom) return;
  if (gGeomHandler && gGeomHandler->DecrementUseOfGeom(geom)) return;
  if (gGeomHandler && gGeomHandler->IsManagedGeom(geom)) return;
  GEOM_Free(geom);
}

// ---------------------------------------------------------------------------
// names and hierarchy

// With makeUnique the scene renames the actor until no other actor shares
// either name: callers that name a new actor after its kind rely on it, or
// two such actors would be saved under one name and read back as one.
void DEActor3D::SetName(const char* name, bool quiet, bool makeUnique) {
  // Actors are listed, picked and saved by this name: an empty one is
  // refused and the actor keeps the name it has.
  if (!name || !*name) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  // Compared before the base class stores the new name, so setting the same name again raises no
  // change flag.
  if (strcmp(fName.c_str(), name ? name : "") != 0 && fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
  DESceneObject::SetName(name);
  if (makeUnique) DEScene::ForceUniqueActorName(this, quiet);
}

// Fixed names such as GROUND and UNIVERSE are tested against this name and not the display name,
// so changing it can change how the actor is treated.
void DEActor3D::SetInternalName(const char* name, bool quiet, bool makeUnique) {
  if (strcmp(fInternalName.c_str(), name ? name : "") != 0 && fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
  DESceneObject::SetInternalName(name);
  if (makeUnique) DEScene::ForceUniqueActorName(this, quiet);
}

// An exact match, case included. Renaming the actor for display does not alter the answer.
bool DEActor3D::IsGround() const { return strcmp(fInternalName.c_str(), "GROUND") == 0; }

namespace {
// The first ancestor, walking up by UpStep, that `found` accepts; null when
// none does. A scene file may give actors non-IK parents that lead round
// in a ring (one actor naming itself, or two naming each other): the walk
// then stops where it comes back to an actor it has met, all the ancestors
// there are having been seen. A tortoise left behind at every power of two
// steps meets the walk inside any ring.
template <class Found>
DEActor3D* FirstAncestor(const DEActor3D* from, Found found) {
  // Takes the starting actor as the first tortoise, which catches an actor that names itself after
  // one step.
  const DEActor3D* tortoise = from;
  unsigned long steps = 0, power = 1;
  for (DEActor3D* p = UpStep(from); p; p = UpStep(p)) {
    // Asked before the ring test, so every actor of a ring is offered once, the starting one
    // included. With A under B and B under A, a walk from A asks B, then A, then meets B as the
    // tortoise and ends.
    if (found(p)) return p;
    if (p == tortoise) return nullptr;
    // The tortoise moves after 1, 3, 7, 15 steps and so on. The stretch between two moves soon
    // outgrows any ring, while a plain chain costs one comparison more for each step.
    if (++steps == power) {
      tortoise = p;
      power *= 2;
      steps = 0;
    }
  }
  return nullptr;
}
}  // namespace

// An actor is not its own descendant, except on a ring that leads back to it.
bool DEActor3D::IsDescendentOf(DEActor3D* actor) const {
  if (!actor) return false;
  return FirstAncestor(this, [actor](DEActor3D* p) { return p == actor; }) != nullptr;
}

// False ends the search in LiesAbove at once. True only sends it on, since a count can outlast the
// link it stood for.
bool DEActor3D::MayHaveDescendents() const {
  UpStepCounts& c = Below();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.below.count(this) != 0;
}

// The walk up from the actor ends at an actor without a step up, meeting no
// ring on the way. Every actor of a walk that ends so is marked with the
// generation, and a later walk at the same generation stops at the first
// marked actor: a figure's parts, each re-attached to the part above it,
// are walked once in all rather than once each.
bool DEActor3D::WalkUpEnds() const {
  // Copied under the lock, which is then released, so a long walk does not hold up other users of
  // the table.
  unsigned long generation;
  {
    UpStepCounts& c = Below();
    std::lock_guard<std::mutex> hold(c.lock);
    generation = c.generation;
  }
  if (fWalkUpEndsGeneration == generation) return true;
  const DEActor3D* tortoise = this;
  unsigned long steps = 0, power = 1;
  const DEActor3D* p = UpStep();
  for (; p && p->fWalkUpEndsGeneration != generation; p = p->UpStep()) {
    // A ring: the walk has no end, and no actor is marked, so the next call walks again.
    if (p == tortoise) return false;
    if (++steps == power) {
      tortoise = p;
      power *= 2;
      steps = 0;
    }
  }
  // Here p is null or the first actor already marked, so only the newly walked stretch is marked.
  // This may run only after the end has been proved.
  for (const DEActor3D* q = this; q != p; q = q->UpStep()) q->fWalkUpEndsGeneration = generation;
  return true;
}

// Tells whether `actor` hangs somewhere below this one, in which case taking it as parent would
// close a ring. Two cheap answers are tried before the full walk. Null gives false.
bool DEActor3D::LiesAbove(const DEActor3D* actor) const {
  if (!actor || !MayHaveDescendents()) return false;
  // Already this actor's step up: the actor lies below it only on a ring
  // through both, which a walk up from the actor that ends rules out.
  if (UpStep() == actor && actor->WalkUpEnds()) return false;
  return actor->IsDescendentOf(const_cast<DEActor3D*>(this));
}

// The old step is read before the assignment, because UpStepChanged needs it to move the count.
// Passing null lets the step fall back to fParent: with parent P and non-inky parent N the count
// moves from N to P.
void DEActor3D::SetNonInkyParent(DEActor3D* actor) {
  const DEActor3D* oldStep = UpStep();
  fNonInkyParent = actor;
  UpStepChanged(oldStep);
}

// Reads the new step from the actor as it now stands, so it must be called after the link was
// changed, with the step saved from before.
void DEActor3D::UpStepChanged(const DEActor3D* oldStep) const { UpStepMoved(oldStep, UpStep()); }

bool DEActor3D::IsAncestorOf(DEActor3D* actor) const { return actor && actor->IsDescendentOf(const_cast<DEActor3D*>(this)); }

// The walk begins one step up, so on a chain that ends, the actor's own figure does not make it
// the answer.
DEActor3D* DEActor3D::GetFigureAncestor() const {
  return FirstAncestor(this, [](DEActor3D* p) { return p->Figure() != nullptr; });
}

// Attached actors are marked changed along with this one by SetChanged. Null and the actor itself
// are ignored, and UNIVERSE takes no attachments.
void DEActor3D::AddAttachment(DEActor3D* actor) {
  if (!actor || actor == this) return;
  if (strcmp(fInternalName.c_str(), "UNIVERSE") == 0) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  DeleteAttachment(actor);  // listed once, at the end
  fAttachments.push_back(actor);
}

// Removes one entry and returns at once, since erase makes the iterator unusable. One is enough,
// because AddAttachment keeps the list free of duplicates.
void DEActor3D::DeleteAttachment(DEActor3D* actor) {
  for (auto it = fAttachments.begin(); it != fAttachments.end(); ++it)
    if (*it == actor) {
      fAttachments.erase(it);
      return;
    }
}

// ---------------------------------------------------------------------------
// channel list and its order

long DEActor3D::ParmPosition(DEParm* parm) const {
  // Positions count from 1, which leaves 0 to mean "not in the list". The cast is there because
  // ParmAt takes a non-const array; nothing is changed.
  BDynamicArray<DEParm*>& list = const_cast<BDynamicArray<DEParm*>&>(fParms);
  for (long i = 0; i < list.GetCount(); ++i)
    if (ParmAt(list, i) == parm) return i + 1;
  return 0;
}

// The position counts in the finished list. Moving A to 3 in A B C D first leaves B C D and then
// gives B C A D. Values outside the list are drawn in to its ends, and a channel not in the list
// is ignored. CleanupParmOrder is not run afterwards.
void DEActor3D::MoveParmTo(DEParm* parm, long position) {
  const long at = ParmPosition(parm);
  if (at == 0) return;
  fParms.BPtrArray::RemoveAt(static_cast<int>(at - 1), 1);
  long count = fParms.GetCount();
  if (position < 1) position = 1;
  if (position > count + 1) position = count + 1;
  fParms.BPtrArray::InsertAt(static_cast<int>(position - 1), parm, 1);
}

// Moves the front channels ahead of the ordinary ones and keeps the order inside both groups. With
// F for front, the list R F1 S F2 becomes F1 R S F2 and then F1 F2 R S. Null slots are skipped.
void CleanupParmOrder(DEActor3D* actor) {
  if (!actor) return;
  BDynamicArray<DEParm*>& list = actor->Parms();
  long firstOrdinary = 0;
  for (long i = 1; i <= list.GetCount(); ++i) {
    DEParm* p = ParmAt(list, i - 1);
    if (!p) continue;
    if (!IsFrontParm(p)) {
      if (firstOrdinary == 0) firstOrdinary = i;
    } else if (firstOrdinary != 0) {
      // Taking out at i and putting back further forward leaves the slots behind i where they
      // were, so the loop can go on without adjusting i.
      list.BPtrArray::RemoveAt(static_cast<int>(i - 1), 1);
      list.BPtrArray::InsertAt(static_cast<int>(firstOrdinary - 1), p, 1);
      // The ordinary channels have moved down by one, and the next front channel goes behind the
      // one just placed.
      ++firstOrdinary;
    }
  }
}

namespace {
// The owner set here is what SelectParm and SelectFirstAvailableParm test before they accept a
// channel.
void Adopt(DEActor3D* actor, DEParm* parm) {
  parm->SetActor(actor);
  parm->SetScene(actor->Scene());
}
}  // namespace

// Places a channel by its kind, because the list order decides how channels combine. A smooth
// translation follows the last smooth scale or translation, a morph the last deformer prop, a
// constraint the last constraint. A deformer prop goes to the front and other kinds to the end.
// With appendAsIs only the smooth translation rule holds, and CleanupParmOrder is left out.
void DEActor3D::AddParm(DEParm* parm, bool appendAsIs) {
  if (!parm) return;
  Adopt(this, parm);
  bool placed = false;
  if (IsSmoothScale(parm)) {
    // CalcWorldMat reads this mark when it works out the pivot. The search for code 36 that
    // follows must run before the channel is in the list, or the channel could find itself.
    fHasSmoothScaleChannels = 1;
    // The first smooth scale of an actor is its main one.
    if (DESmoothScaleParm* s = dynamic_cast<DESmoothScaleParm*>(parm)) s->SetMain(FindParmByCode(36) == nullptr);
  }
  if (IsSmoothTran(parm)) {
    fHasSmoothTranChannels = 1;
    // Runs from the end, so the first hit is the last smooth channel. Without a hit the channel
    // stays unplaced and the general rules below apply.
    for (long i = fParms.GetCount() - 1; i >= 0; --i) {
      DEParm* p = ParmAt(fParms, i);
      if (IsSmoothScale(p) || IsSmoothTran(p)) {
        fParms.BPtrArray::InsertAt(static_cast<int>(i + 1), parm, 1);
        if (!appendAsIs) CleanupParmOrder(this);
        placed = true;
        break;
      }
    }
  }
  // Behind the last channel of a kind, or first when there is none.
  auto insertBehindLast = [this, parm](bool (*kind)(DEParm*)) {
    // With prop1, prop2, xrot in the list, a new morph finds prop2 at index 1 and is inserted at
    // index 2, before xrot.
    long last = -1;
    for (long i = 0; i < fParms.GetCount(); ++i)
      if (kind(ParmAt(fParms, i))) last = i;
    if (last >= 0)
      fParms.BPtrArray::InsertAt(static_cast<int>(last + 1), parm, 1);
    else
      PrependParm(parm);
    CleanupParmOrder(this);
  };
  if (!placed && !appendAsIs) {
    placed = true;
    if (IsMorph(parm))
      insertBehindLast(IsDeformerProp);
    else if (IsDeformerProp(parm)) {
      PrependParm(parm);
      CleanupParmOrder(this);
    } else if (IsConstraint(parm))
      insertBehindLast(IsConstraint);
    else
      placed = false;
  }
  if (!placed) {
    // Reached by kinds without a rule of their own and, when appendAsIs is set, by all but an
    // already placed smooth translation.
    fParms.Append(parm);
    if (!appendAsIs) CleanupParmOrder(this);
  }
  if (fScene) fScene->SetChangeFlag(DEScene::kParmListChanged);
}

void DEActor3D::AddParmAfterParm(DEParm* parm, DEParm* after) {
  if (!parm) return;
  // The 1-based position of `after` is also the zero-based index of the slot behind it. After the
  // second channel `at` is 2, and index 2 is the third slot. If `after` is not listed, the new
  // channel is neither adopted nor inserted.
  const long at = ParmPosition(after);
  if (at == 0) return;
  Adopt(this, parm);
  fParms.BPtrArray::InsertAt(static_cast<int>(at), parm, 1);
  if (fScene) fScene->SetChangeFlag(DEScene::kParmListChanged);
}

// Puts the channel at the head of the ordinary ones: CleanupParmOrder moves the front kinds ahead
// of it again.
void DEActor3D::PrependParm(DEParm* parm) {
  if (!parm) return;
  Adopt(this, parm);
  if (IsSmoothScale(parm)) fHasSmoothScaleChannels = 1;
  if (IsSmoothTran(parm)) fHasSmoothTranChannels = 1;
  // A channel already listed is not inserted a second time and is not moved to the head either.
  if (ParmPosition(parm) == 0) fParms.BPtrArray::InsertAt(0, parm, 1);
  CleanupParmOrder(this);
  if (fScene) fScene->SetChangeFlag(DEScene::kParmListChanged);
}

// ---------------------------------------------------------------------------
// lookups and by-name access

DEParm* DEActor3D::FindParmByCode(int code) {
  // The first match in list order wins, so when two channels share a code, moving one of them can
  // change the answer.
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i))
      if (p->Code() == code) return p;
  return nullptr;
}

// Letter case is ignored, as it is in TargetParmByName. Null finds nothing.
DEParm* DEActor3D::FindParmByInternalName(const char* name) {
  if (!name) return nullptr;
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i))
      if (strcasecmp(p->InternalName().c_str(), name) == 0) return p;
  return nullptr;
}

// An empty name is refused, or it would match the first channel that has no display name.
DEParm* DEActor3D::FindParmByName(const char* name) {
  if (!name || !*name) return nullptr;
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i))
      if (strcasecmp(p->Name().c_str(), name) == 0) return p;
  return nullptr;
}

// The name is tried first, internal before display, and the code then has the last word. If the
// channel found has code 20 but 4 was asked for, it is dropped and the first channel with code 4
// is returned, or null. A code of -1 means that the name alone decides.
DEParm* DEActor3D::FindParmByNameAndCode(const char* name, long code) {
  DEParm* found = FindParmByInternalName(name);
  if (!found) found = FindParmByName(name);
  if (code == -1) return found;
  if (found && found->Code() == code) return found;
  return FindParmByCode(static_cast<int>(code));
}

DEParm* DEActor3D::FindSimpleParmByType(int subType) {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i))
      if (DESimpleFloatParm* simple = dynamic_cast<DESimpleFloatParm*>(p))
        if (simple->SubType() == subType) return p;
  return nullptr;
}

// An unknown name is passed over without a sign, here and in the setters below. GetParmValue is
// the one that reports it.
void DEActor3D::SetParmValue(const char* internalName, float v) {
  if (DEParm* p = FindParmByInternalName(internalName)) p->SetValue(v);
}

void DEActor3D::SetParmInitValue(const char* internalName, float v) {
  if (DEParm* p = FindParmByInternalName(internalName)) p->SetInitValue(v, false);
}

void DEActor3D::SetParmMinValue(const char* internalName, float v, bool useLimit) {
  if (DEParm* p = FindParmByInternalName(internalName)) {
    // The limit is stored even when useLimit is false, which only says whether it is applied.
    p->SetMinValue(v);
    p->UseMinValue(useLimit);
  }
}

void DEActor3D::SetParmMaxValue(const char* internalName, float v, bool useLimit) {
  if (DEParm* p = FindParmByInternalName(internalName)) {
    p->SetMaxValue(v);
    p->UseMaxValue(useLimit);
  }
}

// Returns 0 on success and -1 for an unknown name, in which case `out` is left as it was.
int DEActor3D::GetParmValue(const char* internalName, float* out) {
  DEParm* p = FindParmByInternalName(internalName);
  if (!p) return -1;
  p->GetValue(out);
  return 0;
}

// ---------------------------------------------------------------------------
// standard channels

void DEActor3D::AddStandardParms(const char* rotationOrder) {
  // The order of the letters becomes the order of the rotation channels in the list, and through
  // it the rotation order that GetGimbal reports.
  const char* order = rotationOrder ? rotationOrder : "xyz";
  for (int i = 0; i < 3; ++i) {
    const char c = order[i];
    // A shorter text such as "yx" gives two rotations, and nothing is read past its end.
    if (!c) break;
    DEParm* rot = MakeStdRotation(this, c, nullptr);
    if (!rot) {
      PB_CallAssert_(kSource, __LINE__);
      // An unknown letter costs only its own channel; the letters after it are still used.
      continue;
    }
    AddParm(rot, false);
  }
  for (const ScaleRow& row : kScales)
    if (DEParm* p = MakeStdParm(this, row.id, row.name, row.code, StdName(row.strIndex, row.name), kStdScale))
      AddParm(p, false);
  // Adds the translations last, behind rotations and scales, and makes sure that they are shown.
  ValidateTranslationParms();
}

// The rotation names go by place in the order, not by axis: with "zxy", rotName0 names the z
// rotation. A null order adds no rotations, where AddStandardParms falls back to "xyz". No
// translations are added here.
void DEActor3D::AddStandardParms4(const char* rotationOrder, const char* scaleName, const char* rotName0,
                                  const char* rotName1, const char* rotName2) {
  const char* names[3] = {rotName0, rotName1, rotName2};
  for (int i = 0; rotationOrder && i < 3 && rotationOrder[i]; ++i)
    if (DEParm* rot = MakeStdRotation(this, rotationOrder[i], names[i] ? names[i] : nullptr)) AddParm(rot, false);
  // A light ends up with its rotations only.
  if (IsA(kLight)) return;
  for (int i = 0; i < 4; ++i) {
    const ScaleRow& row = kScales[i];
    // The caller's scale name goes to the overall scale in row 0. The axis scales keep their
    // standard names.
    const char* display = i == 0 && scaleName ? scaleName : StdName(row.strIndex, row.name);
    if (DEParm* p = MakeStdParm(this, row.id, row.name, row.code, display, kStdScale)) AddParm(p, false);
  }
}

// Scales go in before the rotations here but after them in AddStandardParms, and the default order
// is "yxz". Since channels act in list order, the two sets are not interchangeable.
void DEActor3D::AddStandardPropagatingParms(const char* rotationOrder) {
  for (const ScaleRow& row : kPropagatingScales)
    if (DEParm* p = MakeStdParm(this, row.id, row.name, row.code, StdName(row.strIndex, row.name), kStdScale))
      AddParm(p, false);
  const char* order = rotationOrder ? rotationOrder : "yxz";
  for (int i = 0; i < 3 && order[i]; ++i) {
    DEParm* rot = MakeStdRotation(this, order[i], nullptr);
    if (!rot) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    AddParm(rot, false);
  }
  for (const ScaleRow& row : kTrans)
    if (DEParm* p = MakeStdParm(this, row.id, row.name, row.code, StdName(row.strIndex, row.name), kStdTran))
      AddParm(p, false);
}

// Channels that exist keep their values and are only unhidden, and missing ones are made. Calling
// it again therefore adds nothing.
void DEActor3D::ValidateTranslationParms() {
  for (const ScaleRow& row : kTrans) {
    DEParm* p = FindParmByCode(row.code);
    if (!p) {
      p = MakeStdParm(this, row.id, row.name, row.code, StdName(row.strIndex, row.name), kStdTran);
      if (!p) continue;
      AddParm(p, false);
    }
    p->SetHidden(false);
  }
}

// Frames the channel list with a pair of offsets for each axis, equal in size and opposite in
// sign. An origin of (0, 2, 0) gives yOffA the value 2 and yOffB the value -2. A null origin
// counts as zero.
void DEActor3D::AddOffset(VERTEX* origin) {
  const float o[3] = {origin ? origin->x : 0.0f, origin ? origin->y : 0.0f, origin ? origin->z : 0.0f};
  struct Row {
    int id;
    int code;
    const char* name;
    int strIndex;
    int axis;
    bool first;
  };
  // Z, Y, X prepended (so they end up X, Y, Z), then X, Y, Z appended.
  const Row rows[6] = {{63, 21, "zOffA", -1, 2, true}, {62, 19, "yOffA", -1, 1, true},
                       {61, 17, "xOffA", -1, 0, true}, {61, 18, "xOffB", -1, 0, false},
                       {62, 20, "yOffB", -1, 1, false}, {63, 22, "zOffB", -1, 2, false}};
  // The display names of the A channels come from the string table, taken
  // whole: the table copies a text without a bound.
  BString text;
  for (const Row& row : rows) {
    DEParm* p = NewParm(row.id, fScene);
    if (!p) continue;
    const char* name = row.name;
    if (row.first) {
      text.clear();
      GetIndStringAsBString(&text, 1028, static_cast<short>(44 + row.axis));
      // The name now points into `text`, which must stay unchanged until IParm has run. That is
      // why `text` is declared outside the loop body's inner block.
      if (!text.empty()) name = text.c_str();
    }
    // The offsets start out hidden. SetAnimatableOrigin is what shows the three A channels.
    p->IParm(name, 1, row.code, this, kParmHidden);
    const float v = row.first ? o[row.axis] : -o[row.axis];
    p->SetValueAllKeys(v);
    p->SetInitValue(v, false);
    p->SetTrackingScale(0.004f);
    p->SetInitTrackingScale(0.004f);
    if (row.first)
      PrependParm(p);
    else
      AddParm(p, false);
  }
  // Current, reset and original origin start out equal, so MoveOriginAxis measures its shifts from
  // this point.
  Copy3(fOrigin, o);
  Copy3(fResetOrigin, o);
  Copy3(fOriginalOrigin, o);
}

void DEActor3D::InitParms() {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i)) p->InitValue();
  // The key is asked for after the values were reset, so that it falls on the reset state.
  if (gMovie) gMovie->AddKey(this, false);
  // Only in setup mode, and only for an actor marked for reset, do origin and end point go back as
  // well.
  if (fScene && (fScene->ChangeFlags() & DEScene::kSetupMode) && (fFlags & kFlagReset)) {
    Copy3(fOrigin, fResetOrigin);
    Copy3(fOriginalOrigin, fResetOrigin);
    Copy3(fOriginalEndPoint, fResetEndPoint);
    Copy3(fEndPoint, fResetEndPoint);
  }
}

// The codes come from fRotCodes. A result is null when no channel carries the code, and a null
// argument is skipped, so one of the two can be asked for alone.
void DEActor3D::GimmeTwoRots(DEParm** a, DEParm** b) {
  if (a) *a = FindParmByCode(fRotCodes[0]);
  if (b) *b = FindParmByCode(fRotCodes[1]);
}

void DEActor3D::GimmeTwoTrans(DEParm** a, DEParm** b) {
  if (a) *a = FindParmByCode(fTranCodes[0]);
  if (b) *b = FindParmByCode(fTranCodes[1]);
}

void DEActor3D::HideTranslates() {
  for (int code = 4; code <= 6; ++code)
    if (DEParm* p = FindParmByCode(code)) p->SetHidden(true);
}

void DEActor3D::ShowTranslates() {
  for (int code = 4; code <= 6; ++code)
    if (DEParm* p = FindParmByCode(code)) p->SetHidden(false);
}

namespace {
void SetStd(DEParm* p, float v, bool allKeys) {
  if (!p) return;
  if (allKeys)
    p->SetValueAllKeys(v);
  else
    p->SetValue(v);
}
}  // namespace

void DEActor3D::ZeroTranslations(bool allKeys) {
  const char* names[3] = {"xtran", "ytran", "ztran"};
  for (int i = 0; i < 3; ++i) {
    DEParm* p = FindParmByInternalName(names[i]);
    // The names stand in the same order as the codes 4, 5 and 6, so i = 1 tries "ytran" and then
    // code 5. A renamed channel is still found this way.
    if (!p) p = FindParmByCode(4 + i);
    SetStd(p, 0.0f, allKeys);
  }
}

// Factors go to 1, angles and moves to 0. Channels that the actor lacks are skipped by SetStd, so
// an actor without scales can be reset too.
void DEActor3D::ZeroStdParms(bool allKeys) {
  ZeroTranslations(allKeys);
  for (int code = 7; code <= 10; ++code) SetStd(FindParmByCode(code), 1.0f, allKeys);
  for (int code = 1; code <= 3; ++code) SetStd(FindParmByCode(code), 0.0f, allKeys);
}

// ---------------------------------------------------------------------------
// rotation order

void DEActor3D::GetGimbal(long gimbal[3]) { GetGimbal(gimbal, nullptr, nullptr, nullptr); }

// Fills order with axis numbers, 0 for x, 1 for y and 2 for z, sorted by place in the list. With y
// at position 1, x at 2 and z at 3 the result is 1, 0, 2. The optional pointers receive the
// channels by axis, not by order.
void DEActor3D::GetGimbal(long order[3], DEParm** xp, DEParm** yp, DEParm** zp) {
  DEParm* x = FindParmByCode(1);
  DEParm* y = FindParmByCode(2);
  DEParm* z = FindParmByCode(3);
  if (xp) *xp = x;
  if (yp) *yp = y;
  if (zp) *zp = z;
  // A missing rotation has position 0 and sorts to the front. The result still names each axis
  // once, so it can be used as an index without a check.
  const long a = ParmPosition(x), b = ParmPosition(y), c = ParmPosition(z);
  auto set = [order](long p, long q, long r) {
    order[0] = p;
    order[1] = q;
    order[2] = r;
  };
  if (a < b) {
    if (a >= c)
      set(2, 0, 1);
    else if (b >= c)
      set(0, 2, 1);
    else
      set(0, 1, 2);
  } else {
    if (b >= c)
      set(2, 1, 0);
    else if (a >= c)
      set(1, 2, 0);
    else
      set(1, 0, 2);
  }
}

int DEActor3D::SetGimbal(long a, long b, long c, bool rebuildJoints, bool useCurve) {
  long order[3] = {a, b, c};
  return SetGimbal(order, rebuildJoints, useCurve);
}

// ---------------------------------------------------------------------------
// matrices

void DEActor3D::MoveOriginAxis(int axis, float v) {
  // The axis must be 0, 1 or 2. The end point keeps its original distance from the origin: with an
  // original origin of 3 and end of 5, moving to 4 puts the end at 6. Reckoning from the originals
  // keeps repeated moves from piling up rounding errors.
  fOrigin[axis] = v;
  fEndPoint[axis] = fOriginalEndPoint[axis] - fOriginalOrigin[axis] + v;
}

void DEActor3D::SetEndPoint(float x, float y, float z) {
  Set3(fEndPoint, x, y, z);
  // The rest points move with the end point.
  Set3(fBaseEndPoint, x, y, z);
  // The up point sits 0.1 above the end point in y, the same distance as in the constructor's
  // starting values.
  Set3(fBaseUpPoint, x, y + 0.1f, z);
  Set3(fOriginalEndPoint, x, y, z);
  Set3(fResetEndPoint, x, y, z);
}

void DEActor3D::SetOriginalOrigin(const VERTEX* v) {
  if (v) Set3(fOriginalOrigin, v->x, v->y, v->z);
}

void DEActor3D::SetResetOrigin(const VERTEX* v) {
  if (v) Set3(fResetOrigin, v->x, v->y, v->z);
}

// Gives the current origin, which CalcWorldMat and SetWorldMatrix hand to the channels of a
// parent. Null is ignored.
void DEActor3D::GetOffset(VERTEX* out) const {
  if (!out) return;
  out->x = fOrigin[0];
  out->y = fOrigin[1];
  out->z = fOrigin[2];
}

// Starts both matrices from identity and lets the channels act in list order, so anything set by
// SetLocalMatrix or SetScaleMatrix is lost here. CalcWorldMat must follow, as it reads both
// results.
void DEActor3D::CalcLocalMat() {
  MAT_Identity(fLocalMat);
  MAT_Identity(fScaleMat);
  // Body parts and props hold still while a figure is being set up.
  if (fScene && (fScene->ChangeFlags() & DEScene::kSetupMode) && (IsA(kBodyPart) || IsA(kPropKind))) return;
  // Kept because the origin can change while the channels run, and the scene is told only of a
  // real change.
  const float was[3] = {fOrigin[0], fOrigin[1], fOrigin[2]};
  fFlags &= ~kFlagUsesTangents;
  fJointsChanged = 0;
  // A channel may delete itself while it applies, so the count is re-read.
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* parm = ParmAt(fParms, i);
    if (!parm) continue;
    parm->DoFunction(1.0f);
    // If another channel stands in the slot, the old one has left the list and the rest moved up,
    // so i steps back to stay in place. When B deletes itself in A B C, C lands at index 1 and
    // would otherwise be skipped. The old pointer is only compared, not followed.
    if (i < fParms.GetCount() && ParmAt(fParms, i) != parm) --i;
  }
  // Compared as floats: a NaN origin counts as a change too.
  bool moved = false;
  for (int k = 0; k < 3; ++k)
    if (!(fOrigin[k] == was[k])) moved = true;
  // While a file is being read, origins change as part of loading and are not reported.
  if (moved && fScene && !DEIsReadingFile()) fScene->AddOriginChangedActor(this);
  if (fFlags & kFlagOrientation) {
    float tmp[4][4];
    // Wraps the local matrix between the orientation and its inverse, so the channels work along
    // the actor's own turned axes while the result is given in the unturned ones.
    MAT_Concat4x4(fOrientationMat, fLocalMat, tmp);
    MAT_Concat4x4(tmp, fInverseOrientationMat, fLocalMat);
    // The translation is added after the wrapping, so the orientation does not turn it. With a
    // fourth column of 0, 0, 0, 1 only the bottom row changes.
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < 4; ++r) fLocalMat[r][k] += fLocalMat[r][3] * fTranslation[k];
    MAT_Concat4x4(fOrientationMat, fScaleMat, tmp);
    MAT_Concat4x4(tmp, fInverseOrientationMat, fScaleMat);
  }
}

void DEActor3D::CalcWorldMat() {
  // An actor on motion paths takes their scale next to its local matrix and
  // their turn and move after its parent's world matrix.
  float pathScale[4][4], pathAfter[4][4], scaledLocal[4][4];
  // An actor without a parent is not placed by paths. The two path matrices are used only when
  // this is true.
  const bool onPath = fParent && DEPathPlacement(this, pathScale, pathAfter);
  if (onPath) MAT_Concat4x4(pathScale, fLocalMat, scaledLocal);
  const float(*local)[4] = onPath ? scaledLocal : fLocalMat;
  if (!fParent) {
    MAT_Copy(fLocalMat, fWorldMat);
    Set3(fParentOffset, 0.0f, 0.0f, 0.0f);
  } else {
    // Where the parent's deforming channels and scale put this actor's pivot.
    VERTEX pivot = {fOrigin[0], fOrigin[1], fOrigin[2]};
    if (!fHasSmoothScaleChannels) {
      pivot.x += fTranslation[0];
      pivot.y += fTranslation[1];
      pivot.z += fTranslation[2];
    }
    // The undisturbed pivot, kept because only the difference that the parent makes is wanted.
    const VERTEX rest = pivot;
    VERTEX parentOffset;
    fParent->GetOffset(&parentOffset);
    BDynamicArray<DEParm*>& parentParms = fParent->fParms;
    // The parent's channels move the pivot in the parent's list order, about the parent's own
    // origin, before the parent's scale is applied.
    for (long i = 0; i < parentParms.GetCount(); ++i)
      if (DEParm* p = ParmAt(parentParms, i)) p->DoVertMunge(&pivot, 1, &parentOffset);
    VERTEX scaled;
    MAT_VertTransform(&pivot, &scaled, 1, fParent->fScaleMat);
    // If the channels move a pivot from y 2 to y 3 and the parent then scales by 1.5, it lands at
    // 4.5, and the offset is 2.5.
    Set3(fParentOffset, scaled.x - rest.x, scaled.y - rest.y, scaled.z - rest.z);
    if (fParentOffset[0] != 0.0f || fParentOffset[1] != 0.0f || fParentOffset[2] != 0.0f) {
      float moved[4][4];
      MAT_Copy(local, moved);
      // Points are row vectors, so row 3 holds the translation. The offset thus acts after the
      // local matrix and before the parent's world matrix.
      for (int k = 0; k < 3; ++k) moved[3][k] += fParentOffset[k];
      MAT_Concat4x4(moved, fParent->fWorldMat, fWorldMat);
    } else {
      MAT_Concat4x4(local, fParent->fWorldMat, fWorldMat);
    }
    if (onPath) MAT_Concat4x4(fWorldMat, pathAfter, fWorldMat);
  }
  // The scale goes into the vertex matrix only. Children build on fWorldMat and do not inherit the
  // scale itself; it reaches them through the shifted pivot in fParentOffset.
  MAT_Concat4x4(fScaleMat, fWorldMat, fVertexWorldMat);
  // An actor of a figure placed anew from its channels has lost what its
  // figure's conforming step and IK chains put there, so the figure must
  // run them again at the end of this pass.
  if (fFigure) fFigure->SetNeedsIKResolve(true);
}

// A result other than 0 means that no inverse exists, and identity takes its place. Children
// multiply by these matrices in SetWorldMatrix and AbsorbWorldRotationMatrix, so they must hold
// usable numbers.
void DEActor3D::CalcInverse() {
  if (MAT_Inverse(4, fVertexWorldMat, fInverseVertexWorldMat) != 0) MAT_Identity(fInverseVertexWorldMat);
  if (MAT_Inverse(4, fWorldMat, fInverseMat) != 0) MAT_Identity(fInverseMat);
}

// Depth first, parent before child: a child's CalcWorldMat reads this actor's world matrix, scale
// matrix and channels, which must all be up to date by then.
void DEActor3D::ApplyStep() {
  SetChanged(true);
  // Only identity is asked here, so the two addresses are compared without a cast between their
  // types.
  if (IsA(kCamera) && fParent && fScene && static_cast<void*>(fScene->fCurrentCamera) == static_cast<void*>(this))
    fScene->MarkChanged();
  CalcLocalMat();
  CalcWorldMat();
  CalcInverse();
  fFlags &= ~kFlagNeedsApply;
  for (long i = 0; i < fChildren.GetCount(); ++i) {
    DEActor3D* child = fChildren.GetAt(static_cast<int>(i));
    if (child && child->IsA(kActor)) child->ApplyStep();
  }
}

// Starts the pass for this actor and those below it. The check for materials covers only this
// actor's geometries, since the children are entered through ApplyStep.
void DEActor3D::ApplyParms() {
  GEOM* geoms[3] = {fGeom, fTrackingGeom, fOriginGeom};
  for (GEOM* g : geoms)
    if (g && g->NumMaterials() == 0) GEOM_MakeDefaultMaterial(g);
  ApplyStep();
}

// The same three calculations in the same order as ApplyStep, but without marking the actor
// changed or clearing kFlagNeedsApply. Null or an object that is no actor ends the branch.
void RecalcDependentOps(DEActor3D* actor) {
  if (!actor || !actor->IsA(DESceneObject::kActor)) return;
  actor->CalcLocalMat();
  actor->CalcWorldMat();
  actor->CalcInverse();
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = 0; i < children.GetCount(); ++i) RecalcDependentOps(children.GetAt(static_cast<int>(i)));
}

// Stores the matrix only. The world matrices follow with the next CalcWorldMat.
void DEActor3D::SetLocalMatrix(const float m[4][4]) { MAT_Copy(m, fLocalMat); }
void DEActor3D::GetLocalMatrix(float out[4][4]) const { MAT_Copy(fLocalMat, out); }
void DEActor3D::SetScaleMatrix(const float m[4][4]) { MAT_Copy(m, fScaleMat); }
void DEActor3D::GetScaleMatrix(float out[4][4]) const { MAT_Copy(fScaleMat, out); }
void DEActor3D::GetWorldMatrix(float out[4][4]) const { MAT_Copy(fWorldMat, out); }
void DEActor3D::GetVertexWorldMat(float out[4][4]) const { MAT_Copy(fVertexWorldMat, out); }

namespace {
// out = T(v) · m, for row vectors: translate first, then m.
void PreTranslate(float m[4][4], float x, float y, float z) {
  float t[4][4], out[4][4];
  MAT_Identity(t);
  t[3][0] = x;
  t[3][1] = y;
  t[3][2] = z;
  MAT_Concat4x4(t, m, out);
  MAT_Copy(out, m);
}
// The same as multiplying by a translation on the right, done in place. The fourth value of each
// row scales the move, so rows that hold 0 there do not change.
void PostTranslate(float m[4][4], float x, float y, float z) {
  const float t[3] = {x, y, z};
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 4; ++r) m[r][k] += m[r][3] * t[k];
}
}  // namespace

// With absorb at 0 the matrix is stored as given. Otherwise only its turn is used: it is brought
// into the parent's space, split into angles, held to the channels' limits and rebuilt, while the
// place comes from the origin, fLocalOffset and the parent. The channels' values are not changed.
void DEActor3D::SetWorldMatrix(const float m[4][4], int absorb) {
  if (absorb == 0) {
    MAT_Copy(m, fWorldMat);
  } else {
    float s[4][4], tmp[4][4];
    if (fParent)
      MAT_Concat4x4(m, fParent->fInverseVertexWorldMat, s);
    else
      MAT_Copy(m, s);
    long order[3];
    DEParm* rots[3];
    GetGimbal(order, &rots[0], &rots[1], &rots[2]);
    if (fFlags & kFlagOrientation) {
      MAT_Concat4x4(fInverseOrientationMat, s, tmp);
      MAT_Concat4x4(tmp, fOrientationMat, s);
    }
    // Shifts the frame so that the pivot lies at zero, which leaves a turn about the pivot as a
    // plain turn. The matching shifts after the rebuild put it back.
    PreTranslate(s, fOrigin[0], fOrigin[1], fOrigin[2]);
    PostTranslate(s, -fOrigin[0], -fOrigin[1], -fOrigin[2]);
    float angles[3] = {0.0f, 0.0f, 0.0f};
    MAT_FindGimbalRotsSmart(s, angles, order, fLastRotAngles[0], fLastRotAngles[1], fLastRotAngles[2]);
    MAT_Identity(s);
    static const char kAxes[3] = {'x', 'y', 'z'};
    for (int i = 0; i < 3; ++i) {
      // The angles are stored by slot but the channels by axis. With the order 1, 0, 2, angles[0]
      // is the y turn and is limited by rots[1].
      const long axis = order[i];
      float a = angles[i];  // by slot of the order
      if (DEParm* r = rots[axis]) {
        // A limit counts only when the channel says that it uses it. An axis without a channel
        // keeps its angle unlimited.
        if (r->UsesMin() && a < r->MinValue()) a = r->MinValue();
        if (r->UsesMax() && a > r->MaxValue()) a = r->MaxValue();
      }
      float rot[4][4];
      MAT_Identity(rot);
      // Angles are kept in degrees and the factor turns them into radians: 90 becomes about
      // 1.5708.
      MAT_Rotate(kAxes[axis], rot, a * 0.017453292f);
      // Each further turn is multiplied on the right, so with row vectors the first slot of the
      // order acts first.
      MAT_Concat4x4(s, rot, tmp);
      MAT_Copy(tmp, s);
    }
    PostTranslate(s, fLocalOffset[0], fLocalOffset[1], fLocalOffset[2]);
    PreTranslate(s, -fOrigin[0], -fOrigin[1], -fOrigin[2]);
    PostTranslate(s, fOrigin[0], fOrigin[1], fOrigin[2]);
    if (fFlags & kFlagOrientation) {
      MAT_Concat4x4(fOrientationMat, s, tmp);
      MAT_Concat4x4(tmp, fInverseOrientationMat, s);
    }
    if (fParent) {
      // Finds the parent's shift in the way CalcWorldMat does, but for a pivot moved by
      // fLocalOffset. The result is used here alone and fParentOffset stays as it was.
      VERTEX pt = {fOrigin[0] + fLocalOffset[0], fOrigin[1] + fLocalOffset[1], fOrigin[2] + fLocalOffset[2]};
      const VERTEX rest = pt;
      VERTEX parentOffset;
      fParent->GetOffset(&parentOffset);
      for (long i = 0; i < fParent->fParms.GetCount(); ++i)
        if (DEParm* p = ParmAt(fParent->fParms, i)) p->DoVertMunge(&pt, 1, &parentOffset);
      VERTEX scaled;
      MAT_VertTransform(&pt, &scaled, 1, fParent->fScaleMat);
      const float e[3] = {scaled.x - rest.x, scaled.y - rest.y, scaled.z - rest.z};
      if (e[0] != 0.0f || e[1] != 0.0f || e[2] != 0.0f) PostTranslate(s, e[0], e[1], e[2]);
      MAT_Concat4x4(s, fParent->fWorldMat, fWorldMat);
    }
  }
  // Both ways end here, so the vertices follow the new placement. The inverse matrices still
  // belong to the old one until CalcInverse runs.
  MAT_Concat4x4(fScaleMat, fWorldMat, fVertexWorldMat);
}

bool DEActor3D::NeedsBakedTransforms(bool withValueOps) {
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = ParmAt(fParms, i);
    if (!p) continue;
    const int id = static_cast<int>(p->ObjectID());
    if (p->IsA(static_cast<ID>(112)) || p->IsA(static_cast<ID>(159)) || p->IsA(static_cast<ID>(145)) ||
        id == 113)
      return true;
    if (withValueOps && p->NumValueOperations() > 0) return true;
  }
  return false;
}

void DEActor3D::SetSkipParmValueOps(bool on) {
  // Values remembered under one setting do not hold under the other, so the memo is dropped on a
  // real change, and only then.
  if (fSkipParmValueOps != on) DEParm::DropValueOpPassMemo();
  fSkipParmValueOps = on;
}

void DEActor3D::SetAnimatableOrigin(bool on) {
  SetFlag(kFlagAnimatableOrigin, on);
  // The step of 2 picks the codes 17, 19 and 21, the A channels of AddOffset, and passes over the
  // B codes between them.
  for (int code = 17; code <= 21; code += 2) {
    DEParm* p = FindParmByCode(code);
    if (!p || !p->Interp()) continue;
    const bool recording = DEParm::DependencyRecorder() != nullptr;
    const bool was = fSkipParmValueOps;
    // Value operations are switched off for the read, so v is the channel's own value. While
    // dependencies are being recorded the switch is left alone. The earlier state is put back
    // right after the read.
    if (!recording) SetSkipParmValueOps(true);
    float v = 0.0f;
    p->GetValue(&v);
    SetSkipParmValueOps(was);
    if (on) {
      // A channel that is already free to animate is left as it is, so turning the setting on
      // twice does not touch its keys.
      if (!p->Interp()->GetStaticStatus()) continue;
      p->SetHidden(false);
      p->SetStatic(0);
      if (!p->IsAnimated()) p->SetValueAllKeys(v);
    } else {
      p->SetHidden(true);
      p->SetStatic(1);
      // Uses the value read before the channel was made static, so the actor keeps the origin it
      // has at this moment.
      p->SetValue(v);
    }
  }
}

// Turns a world matrix into values of the rotation channels at the current frame. The matrix is
// also working space and comes back changed, so callers pass a copy. The parent's fInverseMat must
// be up to date.
void DEActor3D::AbsorbWorldRotationMatrix(float m[4][4]) {
  long order[3];
  DEParm* rots[3];
  GetGimbal(order, &rots[0], &rots[1], &rots[2]);
  DEDependencyRecorder* recorder = DEParm::DependencyRecorder();
  // The channel whose dependencies are being recorded is left out, so it is neither read nor
  // written from inside its own evaluation.
  for (DEParm*& r : rots)
    if (recorder && r == recorder->Parm()) r = nullptr;
  if (IsA(kJointZoneActorKind) && fParent && (fParent->fFlags & kFlagOrientation)) PB_CallAssert_(kSource, __LINE__);
  // Values written here go to the main curve, not through the layers.
  const bool layered = fScene && (fScene->ChangeFlags() & DEScene::kWritingThroughLayers);
  if (fScene) fScene->SetChangeFlag(DEScene::kWritingThroughLayers);
  float tmp[4][4];
  if (fParent) {
    MAT_Concat4x4(m, fParent->fInverseMat, tmp);
    MAT_Copy(tmp, m);
  }
  if (fFlags & kFlagOrientation) {
    MAT_Concat4x4(fInverseOrientationMat, m, tmp);
    MAT_Concat4x4(tmp, fOrientationMat, m);
  }
  float angles[3] = {0.0f, 0.0f, 0.0f};
  MAT_FindGimbalRotsSmart(m, angles, order, fLastRotAngles[0], fLastRotAngles[1], fLastRotAngles[2]);
  const int frame = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0;
  for (int i = 0; i < 3; ++i) {
    const long axis = order[i];
    DEParm* r = rots[axis];
    float angle = angles[i];
    // Rounding leftovers such as 0.000003 become a plain zero before they reach a key.
    if (std::fabs(angle) < 1e-5f) angle = 0.0f;
    if (!r) continue;
    float full = 0.0f, own = 0.0f;
    r->GetValue(&full);
    const bool was = fSkipParmValueOps;
    if (!recorder) SetSkipParmValueOps(true);
    r->GetValue(&own);
    SetSkipParmValueOps(was);
    r->AddKey(frame);
    // Takes off in advance what the value operations will add. With an own value of 10, a full
    // value of 15 and a wanted angle of 40, it stores 35, and the operations bring that back to
    // 40.
    r->SetValue(own - full + angle);
    // Stored by axis, so it still fits when the rotation order changes. The next split of a matrix
    // is given these as the previous angles.
    fLastRotAngles[axis] = angle;
  }
  if (fScene && !layered) fScene->ClearChangeFlag(DEScene::kWritingThroughLayers);
}

// Writes what value operations and certain channel kinds bring about into the channels' own
// values. The origin is held static meanwhile, and its earlier setting is put back at the end.
void DEActor3D::BakeTransforms(bool withValueOps) {
  const bool animatable = AnimatableOrigin();
  SetAnimatableOrigin(false);
  if (withValueOps) {
    for (long i = 0; i < fParms.GetCount(); ++i) {
      DEParm* p = ParmAt(fParms, i);
      if (!p) continue;
      if (p->IsA(kTargetParm) && !fConformingTargetActor && p->NumValueOperations() == 0) continue;
      // Reads the value with the operations on, then switches them off and stores it. A channel at
      // 10 with an operation that adds 5 ends as a plain 15.
      p->EnableAllValueOps(true);
      float v = 0.0f;
      p->GetValue(&v);
      p->EnableAllValueOps(false);
      p->SetValue(v);
    }
  }
  if (NeedsBakedTransforms(false)) {
    float m[4][4];
    // A copy, because AbsorbWorldRotationMatrix overwrites its argument.
    MAT_Copy(fWorldMat, m);
    AbsorbWorldRotationMatrix(m);
    // The move goes into the channels too wherever the actor's place is its
    // own: anything but a body part, and of body parts the free goal, the
    // root and the parts hung straight from the root. The others follow
    // their parent's end.
    const DEActor3D* root = fFigure ? fFigure->RootActor() : nullptr;
    if (!IsA(kBodyPart) || fIKGoal || (root && (root == this || root == fParent))) AbsorbWorldspaceTrans();
  }
  SetAnimatableOrigin(animatable);
}

// Built once and then kept, so later changes of the bounds do not resize it.
void DEActor3D::MakeOriginGeom() {
  if (fOriginGeom) return;
  float extent = 0.0f;
  // The first three bounds are the minima and the last three the maxima. A box of 1 by 2 by 0.5
  // gives an extent of 2 and a size of 0.8; a box without extent gets the least size of 0.05.
  for (int k = 0; k < 3; ++k) extent = std::max(extent, fBounds[k + 3] - fBounds[k]);
  float size = 0.4f * extent;
  if (size < 0.05f) size = 0.05f;
  fOriginGeom = GEOM_MakeOriginGeom(size);
}

// ---------------------------------------------------------------------------
// selection and deletion

namespace {
bool Available(DEParm* p) { return p && !p->IsHidden() && !p->IsMetaParm(); }
}  // namespace

void DEActor3D::SelectFirstAvailableParm() {
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = ParmAt(fParms, i);
    if (!Available(p)) continue;
    // The first channel that can be shown ends the search in any case. If it is already the
    // selected one, nothing is signalled.
    if (p->Actor() == this && p != fSelectedParm) {
      if (fSelectedParm) fSelectedParm->UnSelected();
      fSelectedParm = p;
      p->Selected();
      fFlags |= kFlagParmChanged;
      if (fScene) fScene->ParmChanged();
    }
    return;
  }
}

// An earlier choice of channel survives when the actor is selected again.
void DEActor3D::Select() {
  SetSelected(true);
  if (!fSelectedParm) SelectFirstAvailableParm();
}

// Null clears the selection without raising kFlagParmChanged. A channel that belongs to another
// actor is refused.
void DEActor3D::SelectParm(DEParm* parm) {
  if (!parm) {
    if (fSelectedParm) fSelectedParm->UnSelected();
    fSelectedParm = nullptr;
    return;
  }
  if (parm == fSelectedParm || parm->Actor() != this) return;
  if (fSelectedParm) fSelectedParm->UnSelected();
  fSelectedParm = parm;
  parm->Selected();
  fFlags |= kFlagParmChanged;
  if (fScene) fScene->ParmChanged();
}

// Pointers to the channel are dropped one by one before it can be destroyed, which comes last
// because the steps before still use it. With destroy false it leaves the list alive and is the
// caller's to look after.
void DEActor3D::DeleteParm(DEParm* parm, bool destroy) {
  if (!parm || ParmPosition(parm) == 0) return;
  if (fPointAtParm == parm) fPointAtParm = nullptr;
  // A zone display actor showing the channel would go on reading it.
  if (parm->IsA(kDeformerParmKind)) DEForgetChannelInZoneActors(fScene, parm, nullptr);
  RemoveHierNodeForParm(parm);
  fParms.Remove(parm);
  if (fSelectedParm == parm) {
    parm->UnSelected();
    // Cleared first, so that the search for a successor does not call UnSelected a second time.
    // The channel has already left the list and cannot be picked again.
    fSelectedParm = nullptr;
    SelectFirstAvailableParm();
  }
  if (fScene) fScene->SetChangeFlag(DEScene::kParmDeleted | DEScene::kParmListChanged);
  if (destroy) DESceneObjectDeleter(parm);
}

// ---------------------------------------------------------------------------
// change bits and keys

void DEActor3D::SetChanged(bool on) {
  if (!on) {
    // Switching off clears this one bit only. The stale mark for world vertices stays, and
    // attached actors are not touched.
    fFlags &= ~kFlagChanged;
    return;
  }
  // Attached actors are told only when the bit goes up. Two actors attached to each other
  // therefore do not call back and forth: A raises its bit, tells B, and B's call back finds it
  // raised.
  const bool was = (fFlags & kFlagChanged) != 0;
  fFlags |= kFlagChanged | kFlagWorldVertsStale;
  if (!was)
    for (DEActor3D* a : fAttachments)
      if (a) a->SetChanged(true);
}

void DEActor3D::KeysChanged() {
  fFlags |= kFlagKeysChanged;
  if (fScene) fScene->KeysChanged();
}

void DEActor3D::ValuesChanged() { fFlags |= kFlagValuesChanged; }

// Looking for a first channel can itself raise the bit, so it is done before the test. The bit is
// not cleared here.
bool DEActor3D::CheckParmChanged() {
  if (!fSelectedParm) SelectFirstAvailableParm();
  return (fFlags & kFlagParmChanged) != 0;
}

// Does nothing for an actor without kFlagQuaternion or a movie of a single frame, so callers need
// not test for either.
void DEActor3D::Interpolate() {
  if ((fFlags & kFlagQuaternion) && gMovie && gMovie->GetNumbFrames() > 1) QuaternionInterpolateAll();
}

void DEActor3D::InterpolateAllFrames() {
  Interpolate();
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i)) p->InterpolateAllFrames();
}

namespace {
int CurrentFrame() { return gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0; }
}  // namespace

void DEActor3D::AddKey(int interpolate) {
  const int frame = CurrentFrame();
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i)) p->AddKey(frame);
  // Marked once after the loop, whatever the number of channels.
  KeysChanged();
  if (interpolate) Interpolate();
}

void DEActor3D::DeleteKey(int interpolate) {
  const int frame = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0;
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = ParmAt(fParms, i)) p->DeleteKey(frame);
  KeysChanged();
  if (interpolate) Interpolate();
}

void DEActor3D::AddActorKey() {
  if (gMovie) gMovie->AddKey(this, false);
}

void DEActor3D::AddDynamicChainKey() {
  if (!gMovie) return;
  gMovie->AddKey(this, false);
  DEDependencyRecorder* recorder = DEParm::DependencyRecorder();
  DEActor3D* recorded = recorder && recorder->Parm() ? recorder->Parm()->Actor() : nullptr;
  // Climbs by fParent, not by UpStep. A parent with dynamics off gets no key but does not end the
  // climb; a chain stop or the actor being recorded does, and neither of those gets a key.
  for (DEActor3D* up = fParent; up && !up->fDynamicsChainStop && up != recorded; up = up->fParent)
    if (up->fDynamicsOn == 1) gMovie->AddKey(up, false);
}

void DEActor3D::AddKeyRotsTransOnly() {
  if (DEInterp::mInterpLimitedRange && DEInterp::mInterpStartFrame == -1 && DEInterp::mInterpEndFrame == -1) return;
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = ParmAt(fParms, i);
    if (!p) continue;
    const int id = static_cast<int>(p->ObjectID());
    // These are the ids that MakeStdRotation and kTrans hand out. The scales at 70 to 72 lie
    // between them and are left out.
    if ((id >= 67 && id <= 69) || (id >= 73 && id <= 75)) p->AddKey(CurrentFrame());
  }
  KeysChanged();
}

namespace {
enum RangeKind { kRangeLinear, kRangeSpline, kRangeConstant };
}  // namespace

// The curve a range edit of the channel works on: the one the current
// animation layer holds of it, with the frames counted from the layer's
// start, or the channel's own curve when no layer is current. Null when
// the current layer does not hold the channel: the edit passes it over.
static DEInterp* RangeCurve(DEActor3D* actor, DEParm* p, int* offset) {
  *offset = 0;
  DEAnimationLayer* layer = actor->Scene() ? actor->Scene()->CurrentLayer() : nullptr;
  if (!layer) return p->Interp();
  *offset = static_cast<int>(layer->StartFrame());
  return p->FindLayerInterp(layer);
}

static void SetRange(DEActor3D* actor, BDynamicArray<DEParm*>& parms, int first, int last, int kind) {
  for (long i = 0; i < parms.GetCount(); ++i) {
    DEParm* p = ParmAt(parms, i);
    if (!p || !p->Interp()) continue;
    int offset = 0;
    // Frames arrive in movie time and are moved to the curve's own. For a layer starting at frame
    // 30, the range 40 to 60 becomes 10 to 30; without a layer the offset is 0.
    DEInterp* curve = RangeCurve(actor, p, &offset);
    if (!curve) continue;
    if (kind == kRangeLinear)
      curve->SetRangeLinear(first - offset, last - offset);
    else if (kind == kRangeSpline)
      curve->SetRangeSpline(first - offset, last - offset);
    else
      curve->SetRangeStep(first - offset, last - offset);
  }
  actor->KeysChanged();
  actor->Interpolate();
}

void DEActor3D::SetRangeLinear(int first, int last) { SetRange(this, fParms, first, last, kRangeLinear); }
void DEActor3D::SetRangeSpline(int first, int last) { SetRange(this, fParms, first, last, kRangeSpline); }
void DEActor3D::SetRangeConstant(int first, int last) { SetRange(this, fParms, first, last, kRangeConstant); }

void DEActor3D::SetRangeBreak(int frame, bool broken) {
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = ParmAt(fParms, i);
    if (!p || !p->Interp()) continue;
    int offset = 0;
    DEInterp* curve = RangeCurve(this, p, &offset);
    if (!curve) continue;
    const int at = frame - offset;
    // A break belongs to a key, so a curve without a key at this frame is left alone.
    if (curve->FindKeyIndex(at) < 0) continue;
    // The curve can only toggle, so the present state is compared first. Asking for the same state
    // twice then leaves it in place.
    if (curve->IsBrokenFrame(at) != broken) curve->ToggleBreakKeyFrame(at);
  }
  KeysChanged();
  Interpolate();
}

// Rebuilds the actor's curve as the union of the keys of its visible channels, so the curve is
// derived data and anything set on it directly is lost.
void DEActor3D::MergeInterpWithParms() {
  if (!fActorCurve) return;
  // With a layer current the actor's curve shows that layer's keys, at
  // their frames on the timeline, and holds no key of its own at frame 0.
  DEAnimationLayer* layer = fScene ? fScene->CurrentLayer() : nullptr;
  // This setting is shared by all layers. It is switched off for the merge and must be put back at
  // the end, so no return may be added in between.
  const bool savedIncludeFrames = DEAnimationLayer::msIncludeFrames;
  DEAnimationLayer::msIncludeFrames = false;
  const uint32_t flags = fActorCurve->GetInterpFlags();
  fActorCurve->SetInterpFlags(layer ? (flags | kInterpLayered) : (flags & ~static_cast<uint32_t>(kInterpLayered)));
  fActorCurve->ClearKeys();
  if (!layer && fActorCurve->FindKeyIndex(0) < 0) fActorCurve->AddKey(0);
  const int offset = layer ? static_cast<int>(layer->StartFrame()) : 0;
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = ParmAt(fParms, i);
    if (!p || !p->Interp() || p->IsHidden() || p->IsMetaParm()) continue;
    DEInterp* source = layer ? p->FindLayerInterp(layer) : p->Interp();
    if (!source) continue;
    const bool copyFlags = (p->Interp()->GetInterpFlags() & kInterpStyleLocked) == 0;
    for (int k = 0; k < source->GetNumbKeys(); ++k) {
      const DEInterpKey key = source->GetKey(k);
      // A layer's key at frame 5 shows at 35 when the layer starts at 30.
      fActorCurve->AddKey(key.frame + offset);
      if (!copyFlags) continue;
      // Looked up anew after each insertion, because a key added earlier on the timeline shifts
      // the indices of the others.
      const int at = fActorCurve->FindKeyIndex(key.frame + offset);
      if (at < 0) continue;
      // When several channels have a key at the same frame, the last one in list order decides
      // flags and slack, apart from channels with a locked style.
      fActorCurve->SetKeyFlag(at, static_cast<int>(key.flags));
      fActorCurve->SetKeySlack(at, key.slack);
    }
  }
  DEAnimationLayer::msIncludeFrames = savedIncludeFrames;
}

// The bit is only read, so while it stands each call merges again and tells the scene and the
// figure again.
bool DEActor3D::CheckKeysChanged() {
  if (fFlags & kFlagKeysChanged) {
    MergeInterpWithParms();
    if (fScene) fScene->KeysChanged();
    if (fFigure) fFigure->KeysChanged();
  }
  return (fFlags & kFlagKeysChanged) != 0;
}

// ---------------------------------------------------------------------------
// conforming

void DEActor3D::DeletingProvider(BDependentProvider* p) {
  // The member is cast to the provider base before the comparison, since that base need not lie at
  // the same address as the whole object.
  if (p && p == static_cast<BDependentProvider*>(fConformingTargetActor)) {
    fConformingTargetActor = nullptr;
    // The map holds channels of the target and must not outlive the link to it.
    fConformingNameMap.clear();
  }
  if (p && p == static_cast<BDependentProvider*>(fSelectedParm)) fSelectedParm = nullptr;
  if (p && p == static_cast<BDependentProvider*>(fPointAtParm)) fPointAtParm = nullptr;
  for (auto it = fConstraints.begin(); p && it != fConstraints.end(); ++it)
    if (static_cast<BDependentProvider*>(*it) == p) {
      fConstraints.erase(it);
      // Gives memory back once the list has become small for its storage: with 3 entries left, a
      // capacity of 8 or more is trimmed.
      if (fConstraints.capacity() >= 2 * (fConstraints.size() + 1)) fConstraints.shrink_to_fit();
      break;
    }
  // The map is keyed by name, so finding a channel takes a walk through all of it. erase returns
  // the next entry, which keeps the loop going.
  for (auto it = fConformingNameMap.begin(); p && it != fConformingNameMap.end();)
    if (static_cast<BDependentProvider*>(it->second) == p)
      it = fConformingNameMap.erase(it);
    else
      ++it;
  // The base class comes last, after the actor's own pointers have been cleared.
  DESceneObject::DeletingProvider(p);
}

void DEActor3D::SetConformingTarget(DEActor3D* target, bool, bool rebindValueOps) {
  // An actor cannot conform to itself, so this is treated as having no target.
  if (target == this) target = nullptr;
  if (fConformingTargetActor) {
    // The old target is released before the new one is counted, so setting the same target again
    // leaves its count unchanged.
    --fConformingTargetActor->fConformingCount;
    RemoveProvider(fConformingTargetActor);
  }
  fConformingTargetActor = target;
  if (target) {
    ++target->fConformingCount;
    AddProvider(target);
  }
  if (rebindValueOps) {
    for (long i = 0; i < fParms.GetCount(); ++i) {
      DEParm* p = ParmAt(fParms, i);
      if (!p || !p->ValueOperations()) continue;
      BDynamicArray<DEValueOperation*>* ops = p->ValueOperations();
      for (long k = 0; k < ops->GetCount(); ++k) {
        DEValueOperation* op = ops->GetAt(static_cast<int>(k));
        if (!op || op->ActorName().IsEmpty()) continue;
        // The target's figure is searched when it has one, otherwise the actor's own. Clearing the
        // target thus leads the operations back to body parts of the own figure.
        DEFigure* figure = target && target->Figure() ? target->Figure() : fFigure;
        DEActor3D* same = nullptr;
        if (figure) {
          same = figure->FindBodyPartByInternalName(op->ActorName().c_str());
          if (!same) same = figure->FindBodyPartByExternalName(op->ActorName().c_str());
        }
        // The result is null when neither the internal nor the external name is found in the
        // figure.
        op->ReBindToActor(same);
      }
    }
  }
  fConformingNameMap.clear();
  if (!target) return;
  for (long i = 0; i < target->fParms.GetCount(); ++i) {
    DEParm* p = ParmAt(target->fParms, i);
    if (!p) continue;
    std::string key = p->InternalName().c_str();
    // tolower is defined only for values of unsigned char and EOF, hence the cast for bytes above
    // 127.
    for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // emplace keeps the first entry of a key. Of two channels whose names differ only in case, the
    // first in the list is used, as in FindParmByInternalName.
    fConformingNameMap.emplace(key, p);
    // Told when the target deletes the channel, so the map lets go of it.
    AddProvider(p);
  }
}

// The name is lower-cased just as the keys were. Without a target the map is empty and the answer
// is null.
DEParm* DEActor3D::TargetParmByName(const char* internalName) const {
  if (!internalName) return nullptr;
  std::string key = internalName;
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  auto it = fConformingNameMap.find(key);
  return it == fConformingNameMap.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// small services

bool DEActorIsActiveIKGoal(DEActor3D* actor) {
  return actor && actor->GoalChain() && actor->IKGoal() && actor->GoalChain()->GetOnOff();
}

void copyFlippedTranInfo(DEParm* candidate, DEParm* channel) {
  DEDeformerParm* c = dynamic_cast<DEDeformerParm*>(candidate);
  DEDeformerParm* ch = dynamic_cast<DEDeformerParm*>(channel);
  if (!c || !ch || !c->IsA(static_cast<DESceneObject::ID>(88)) || c->Code() != ch->Code()) return;
  auto holds = [](const std::vector<DEActor3D*>& list, DEActor3D* a) {
    return std::find(list.begin(), list.end(), a) != list.end();
  };
  // The two channels count as halves of one pair only when each lists the other's actor.
  if (!holds(ch->OtherActors(), c->Actor()) || !holds(c->OtherActors(), ch->Actor())) return;
  if (!(c->Flags() & kParmFlipped) && !(ch->Flags() & kParmFlipped) && c->Actor() && ch->Actor()) {
    // When neither half is flipped yet, the one on the upper actor gets the mark, and this must be
    // settled before the data is copied. If the candidate's actor is not the ancestor, the other
    // half is taken.
    DEDeformerParm* ancestorHalf = c->Actor()->IsAncestorOf(ch->Actor()) ? c : ch;
    ancestorHalf->SetFlags(ancestorHalf->Flags() | kParmFlipped);
  }
  c->CopyFlippedDataFrom(ch);
}

// Cuts one known ending off a name: "hand_IK" gives "hand" and "a_b_proxy" gives "a_b". Names
// without such an ending are copied whole, and a null or empty name gives an empty text.
void Dravo6_ActorNameFromObjectName(const char* name, BString& out) {
  if (!name || !*name) {
    out = "";
    return;
  }
  const size_t n = strlen(name);
  static const char* const kSuffixes[] = {"_IK", "_proxy", "_origin", "_IKPROXY"};
  for (const char* suffix : kSuffixes) {
    const size_t m = strlen(suffix);
    if (n >= m && strcmp(name + n - m, suffix) == 0) {
      // Each ending has a single underscore, at its start, so the last underscore of the name is
      // where the ending begins.
      const char* cut = strrchr(name, '_');
      out = BString(static_cast<const void*>(name), static_cast<const void*>(cut));
      return;
    }
  }
  out = name;
}

// ---------------------------------------------------------------------------
// vertex groups and kept settings

BVertGroupProperty* DEActor3D::GetVertsGroupByName(const char* name) const {
  // A null name is compared as an empty one. The actor keeps ownership of the group returned.
  for (const DEActorVertsGroup& g : fVertsGroups)
    if (strcmp(g.group->fName.c_str(), name ? name : "") == 0) return g.group.get();
  return nullptr;
}

long DEActor3D::NumVertsGroups() const { return static_cast<long>(fVertsGroups.size()); }

// Returns the group of this name and makes it if needed, with its bits fitted to the current
// vertex count. The group is held by pointer, so the address stays good when the list grows.
BVertGroupProperty* DEActor3D::AddVertsGroupByName(const char* name) {
  if (!name || !*name) return nullptr;
  BVertGroupProperty* group = GetVertsGroupByName(name);
  if (!group) {
    DEActorVertsGroup g;
    g.group.reset(new BVertGroupProperty);
    g.group->fName = name;
    fVertsGroups.push_back(std::move(g));
    group = fVertsGroups.back().group.get();
  }
  // One bit per vertex of the present geometry.
  if (fGeom && fGeom->numbVerts >= 0 && group->fVertBits.GetSize() != static_cast<int>(fGeom->numbVerts))
    group->fVertBits.SetSize(static_cast<int>(fGeom->numbVerts));
  return group;
}

BVertGroupProperty* DEActor3D::VertsGroupAt(long i) const {
  return i >= 0 && i < NumVertsGroups() ? fVertsGroups[static_cast<size_t>(i)].group.get() : nullptr;
}

// Stitch settings are made when first asked for and stay with the group's entry, which owns them;
// the group only points to them. A group that belongs to another actor gives null.
BStitchProperties* DEActor3D::VertsGroupStitch(BVertGroupProperty* group) {
  for (DEActorVertsGroup& g : fVertsGroups) {
    if (g.group.get() != group) continue;
    if (!g.stitch) g.stitch.reset(new BStitchProperties);
    group->fClothSettings = g.stitch.get();
    return g.stitch.get();
  }
  return nullptr;
}


// Made on the first call, so code that only wants to know whether there are paths should ask
// HasPaths, which creates nothing.
DEPaths& DEActor3D::Paths() {
  if (!fPaths) fPaths.reset(new DEPaths);
  return *fPaths;
}

bool DEActor3D::HasPaths() const { return fPaths && fPaths->PathCount() > 0; }

BPropertyRegistery& DEActor3D::MakePropertyRegistry() {
  if (!fPropertyRegistry) fPropertyRegistry.reset(new BPropertyRegistery(this));
  return *fPropertyRegistry;
}
