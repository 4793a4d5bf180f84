/*
 * Evaluates and stores one animated channel of an actor. A read passes from the main curve through
 * the layer curves, value operations, limits and override object, and GetValue then adds the value
 * of the channel it conforms to. A write goes through SetValue, which clamps, sets a key on the
 * current layer's curve or the main curve, and then informs the linked channel and the actor. Both
 * work at the movie's current frame, so code that needs another frame moves the timeline and has
 * to move it back. Value operations share a per-thread memo that is dropped when a value, the
 * frame or the set of operations changes here.
 */
#include "DEParm.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "PB_Assert.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DEValueOperation.h"
#include "MAT.h"
#include "XMLStringRes.h"

// When zero, only channels with kParmForceLimits are clamped, and kIONoClamp in gIOFlags turns off
// even those.
unsigned char gUseLimits = 1;
// Nonzero between BeginParmTracking and EndParmTracking.
unsigned char gAllowMetaParmFunctions = 0;

bool DEParm::msUseCurrentLayer = false;

namespace {

const char kSource[] = "DEngine/DEParm";

// gIOFlags bit: setting a value does not move bones.
const int64_t kIONoBoneMoves = 0x10000000;

// While nonzero, IsHidden answers false whatever a channel's own flag says.
unsigned char sShowHiddenParms = 0;
// One recorder serves the whole program. SetValue on other channels feeds it, and it is deleted
// together with the channel it records for.
DEDependencyRecorder* sDependencyRecorder = nullptr;

// Re-entrancy guards of the operations forwarded to a linked channel: two
// channels linked to each other forward once.
bool sInSetMin = false;
bool sInSetMax = false;
bool sInUseMin = false;
bool sInUseMax = false;
bool sInSetInit = false;
bool sInApplyLimits = false;
bool sInUpdateLinked = false;

// Runs fn on the linked channel once, with the guard set.
template <class Fn>
void Forward(DEParm* linked, bool& guard, Fn fn) {
  // With A and B linked to each other, A.SetMinValue(2) stores 2 and calls B, which stores 2 and
  // finds the guard set, so it does not call A again. The guard belongs to the operation, not to a
  // channel, so a forwarded call goes one link far.
  if (!linked || guard) return;
  guard = true;
  fn(linked);
  guard = false;
}

bool Same(const BString& a, const BString& b) { return std::strcmp(a.c_str(), b.c_str()) == 0; }

float CurrentFrame() { return gMovie ? gMovie->GetCurrentFrame() : 0.0f; }
// Zero without a movie, which makes loops over the frames run no turns.
int NumFrames() { return gMovie ? gMovie->GetNumbFrames() : 0; }

// What one evaluation of value operations has found so far: the value of
// each source channel read (with the frame it was read at) and the channels
// from which no cycle of operations can be reached. Both hold only while the
// outermost ProcessValueOperations runs; the generation counts the changes
// that drop them. Each thread has its own.
struct ValueOpPass {
  // A kept value answers only for the exact frame it was read at.
  struct Read {
    float value;
    float frame;
  };
  // Number of ValueOpPassScope objects alive on this thread. The memo is filled only while it is
  // above zero, because the last scope to end is what clears it.
  int depth = 0;
  unsigned long generation = 0;
  std::unordered_map<const DEParm*, Read> values;
  std::unordered_set<const DEParm*> acyclic;
};
thread_local ValueOpPass sPass;

// Evaluating a source runs its own operations inside those of the reader, so scopes nest. Only the
// outermost one drops the memo, which lets the inner evaluations share what has been found.
class ValueOpPassScope {
 public:
  ValueOpPassScope() { ++sPass.depth; }
  ~ValueOpPassScope() {
    if (--sPass.depth == 0) DEParm::DropValueOpPassMemo();
  }
  // A copy would lower the depth twice for one increment, and the memo would be dropped in the
  // middle of an evaluation.
  ValueOpPassScope(const ValueOpPassScope&) = delete;
  ValueOpPassScope& operator=(const ValueOpPassScope&) = delete;
};

// Moves the timeline without marking the frame changed.
void MoveTo(float frame) {
  // Dropping also raises the generation, so a source read that moves the timeline on its way is
  // not kept by ReadSourceValue even though the frame is back in place at the end.
  DEParm::DropValueOpPassMemo();
  if (gMovie) gMovie->SetCurrentFrame(frame, false, false, false);
}

// Tested ahead of the other limit switches, so it wins over both gUseLimits and kParmForceLimits.
bool LimitsOff() { return (gIOFlags & kIONoClamp) != 0; }

// Sets the actor's skip-value-operations switch for a scope.
class SkipValueOps {
 public:
  // The switch sits on the actor and so covers all its channels. While it is on, GetValue gives a
  // channel's own value, without operations and without the conforming target's share. The former
  // state is put back at the end, so scopes may nest, and a null actor makes the scope do nothing.
  SkipValueOps(DEActor3D* actor, bool on) : fActor(actor), fWas(actor && actor->SkipParmValueOps()) {
    if (fActor) fActor->SetSkipParmValueOps(on);
  }
  ~SkipValueOps() {
    if (fActor) fActor->SetSkipParmValueOps(fWas);
  }

 private:
  DEActor3D* fActor;
  bool fWas;
};

}  // namespace

uint32_t ParmGetUIColorFunc_Default() { return 0xFFCCCCC8u; }

bool DEHiddenParmsShowing() { return sShowHiddenParms != 0; }

// Leaves the hidden flag of each channel alone; only the answer of IsHidden changes, so the scene
// is told that its channel list looks different.
void DEToggleShowHiddenParms() {
  sShowHiddenParms = !sShowHiddenParms;
  if (DEScene::msCurrentScene) DEScene::msCurrentScene->SetChangeFlag(DEScene::kParmListChanged);
}

// ---------------------------------------------------------------------------
// Construction and lifetime

DEParm::DEParm(ID id, DESceneObjectHandler* handler)
    : DESceneObject(id, nullptr, handler),
      masterSynched(0),
      quatCacheSize(0),
      quatCacheFirst(0),
      quatCacheLast(0),
      quatCache(nullptr),
      overrider(nullptr),
      tag(0),
      typeCode(0),
      undoFrameCount(0),
      undoStaticValue(0.0f),
      undoInitValue(0.0f),
      useMin(1),
      useMax(1),
      initValue(0.0f),
      minValue(-100000.0f),
      maxValue(100000.0f),
      staticValue(0.0f),
      appliedValue(0.0f),
      trackingScale(1.0f),
      initTrackingScale(1.0f),
      flags(0),
      actor(nullptr),
      interp(nullptr),
      linkedParm(nullptr),
      uiColorFunc(ParmGetUIColorFunc_Default),
      mouseTask(nullptr),
      valueOps(nullptr),
      layerInterps(nullptr),
      cacheArray(nullptr),
      cacheCount(0),
      useCache(0),
      cachedValue(0.0f) {}

// Lets go of everything that refers to this channel or that it refers to. The recorder and the
// actor's selection hold its address and must be cleared before the object is gone.
DEParm::~DEParm() {
  // The memo is keyed by channel address. A later channel created at the same address could
  // otherwise be answered with this one's value.
  DropValueOpPassMemo();
  DropQuatCache();
  FreeCacheArray();
  if (sDependencyRecorder && sDependencyRecorder->Parm() == this) {
    delete sDependencyRecorder;
    sDependencyRecorder = nullptr;
  }
  delete mouseTask;
  mouseTask = nullptr;
  if (actor && actor->SelectedParm() == this) actor->SelectParm(nullptr);
  // The curve is counted by use, not owned outright, so this gives up one use. The member is
  // cleared first so that nothing reached from the call finds the old pointer.
  if (interp) {
    DEInterp* c = interp;
    interp = nullptr;
    c->DecrementUse();
  }
  if (valueOps) {
    // Detached first: each deletion tells this channel, which must not edit
    // the list being walked.
    BDynamicArray<DEValueOperation*>* ops = valueOps;
    valueOps = nullptr;
    for (long i = ops->GetCount(); i > 0; --i) DESceneObjectDeleter(ops->NthItem(i));
    delete ops;
  }
  // Frees the list alone; the layer curves named in it are not deleted here.
  delete layerInterps;
  layerInterps = nullptr;
}

// Called when an object this channel depends on goes away. The same object is looked for as
// operation, linked channel and layer curve, and each reference is removed without touching the
// object. List positions start at 1, so 0 means not found.
void DEParm::DeletingProvider(BDependentProvider* p) {
  if (valueOps) {
    long i = valueOps->FindIndex(p);
    if (i > 0) valueOps->DeleteItem(i);
  }
  if (p && p == linkedParm) SetLinkedParm(nullptr);
  if (layerInterps) {
    long i = layerInterps->FindIndex(p);
    if (i > 0) layerInterps->DeleteItem(i);
  }
  BDependentProvider::DeletingProvider(p);
}

// Brings a new or reused channel to its starting state: wide limits, an empty link, a fresh curve
// and no caches. The scene is taken from the owner before SetName runs, because SetName marks the
// scene's names as changed. With a null owner the scene stays as it was.
void DEParm::IParm(const char* name, int tagIn, int typeCodeIn, DEActor3D* owner, int flagsIn) {
  actor = owner;
  if (owner) fScene = owner->Scene();
  // A channel is expected to have no operations yet at this point. If it has, the list is detached
  // before the deletions for the same reason as in the destructor.
  if (valueOps) {
    PB_CallAssert_(kSource, __LINE__);
    BDynamicArray<DEValueOperation*>* ops = valueOps;
    valueOps = nullptr;
    for (long i = ops->GetCount(); i > 0; --i) DESceneObjectDeleter(ops->NthItem(i));
    delete ops;
  }
  SetName(name);
  SetInternalName(name);
  tag = tagIn;
  typeCode = typeCodeIn;
  flags = static_cast<uint32_t>(flagsIn);
  initValue = 0.0f;
  useMin = useMax = 1;
  minValue = -100000.0f;
  maxValue = 100000.0f;
  trackingScale = initTrackingScale = 1.0f;
  SetLinkedParm(nullptr);
  delete mouseTask;
  mouseTask = nullptr;
  DropQuatCache();
  quatCacheSize = 100;
  ExpandParm();
  // SetInterp gives up the use of the former curve and takes one of the new curve.
  SetInterp(new DEInterp(false));
  FreeCacheArray();
  useCache = 0;
}

void DEParm::SetName(const char* name) {
  DESceneObject::SetName(name);
  if (fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
}

// The conforming code finds the matching channel of another actor by this name, so changing it
// changes which channel is matched. The displayed name is separate.
void DEParm::SetInternalName(const char* name) { fInternalName = name ? name : ""; }

// Builds the copy through the scene from the same object ID and checks its kind before the cast.
// An object of another kind is deleted and null is returned. IParm has to run before CopyDataFrom,
// since it would reset the copied limits and scales.
DEParm* DEParm::Clone(DEActor3D* owner) {
  DESceneObject* obj = DEScene::CreateObject(ObjectID(), fScene, fHandler);
  if (!obj) return nullptr;
  if (!obj->IsA(kParmKind)) {
    DESceneObjectDeleter(obj);
    return nullptr;
  }
  DEParm* copy = static_cast<DEParm*>(obj);
  copy->IParm(GetName(), tag, typeCode, owner, static_cast<int>(flags));
  copy->CopyDataFrom(this);
  return copy;
}

// Copies plain settings and values only. Keys, layer curves, operations and the linked channel
// stay behind; CopyParmValuesFrom is the way to bring over keys.
void DEParm::CopyDataFrom(DEParm* s) {
  if (!s) return;
  appliedValue = s->appliedValue;
  trackingScale = s->trackingScale;
  initTrackingScale = s->initTrackingScale;
  flags = s->flags;
  undoStaticValue = s->undoStaticValue;
  undoInitValue = s->undoInitValue;
  initValue = s->initValue;
  minValue = s->minValue;
  maxValue = s->maxValue;
  staticValue = s->staticValue;
  tag = s->tag;
  typeCode = s->typeCode;
  useMin = s->useMin;
  useMax = s->useMax;
}

// First and last of -1 mean that no frame is held. The configured size is kept.
void DEParm::DropQuatCache() {
  delete[] quatCache;
  quatCache = nullptr;
  quatCacheFirst = quatCacheLast = -1;
}

// ---------------------------------------------------------------------------
// Limits

void DEParm::SetMinValue(float v) {
  // Storing a limit does not change existing keys. Reads clamp from now on, and ApplyLimits writes
  // the clamp into the keys.
  minValue = v;
  Forward(linkedParm, sInSetMin, [v](DEParm* p) { p->SetMinValue(v); });
}

void DEParm::SetMaxValue(float v) {
  maxValue = v;
  Forward(linkedParm, sInSetMax, [v](DEParm* p) { p->SetMaxValue(v); });
}

void DEParm::UseMinValue(unsigned char on) {
  useMin = on;
  Forward(linkedParm, sInUseMin, [on](DEParm* p) { p->UseMinValue(on); });
}

void DEParm::UseMaxValue(unsigned char on) {
  useMax = on;
  Forward(linkedParm, sInUseMax, [on](DEParm* p) { p->UseMaxValue(on); });
}

bool DEParm::UsingLimits() const {
  if (LimitsOff()) return false;
  if (gUseLimits) return true;
  return (flags & kParmForceLimits) != 0;
}

// With the adjustment, the share that operations and the conforming target add now is taken out of
// v. If the full value is 7 and the channel's own value is 5, a requested 10 is stored as 8, which
// reads as 10 again with the same share of 2.
void DEParm::SetInitValue(float v, bool adjustForValueOps) {
  if (adjustForValueOps) {
    float full = 0.0f, own = 0.0f;
    GetValue(&full);
    bool recording = sDependencyRecorder != nullptr;
    bool was = actor && actor->SkipParmValueOps();
    if (actor) actor->SetSkipParmValueOps(true);
    GetValue(&own);
    if (actor && !recording) actor->SetSkipParmValueOps(was);
    v = v - (full - own);
  }
  initValue = v;
  // The linked channel gets the value already adjusted, with the adjustment off, so that the share
  // is not taken out twice.
  Forward(linkedParm, sInSetInit, [v](DEParm* p) { p->SetInitValue(v, false); });
}

// Rewrites the keys themselves: with limits 0 to 10, keys of -5, 3 and 12 become 0, 3 and 10. When
// limits are not in use the keys stay, but the actor is still informed and the call still goes to
// the linked channel.
void DEParm::ApplyLimits() {
  if (!interp) return;
  if (UsingLimits()) {
    for (int i = 0; i < interp->GetNumbKeys(); ++i) {
      DEInterpKey& k = interp->GetKey(i);
      if (useMin && k.value < minValue)
        k.value = minValue;
      else if (useMax && k.value > maxValue)
        k.value = maxValue;
    }
    // The loop writes key values directly, so the curve has to be told that its computed splines
    // no longer fit.
    interp->MarkSplinesDirty();
  }
  if (actor) actor->ValuesChanged();
  Forward(linkedParm, sInApplyLimits, [](DEParm* p) { p->ApplyLimits(); });
}

// ---------------------------------------------------------------------------
// Rest value, hidden state, selection

void DEParm::InitValue() {
  float v = initValue;
  // While the scene is being set up, a body part rests at its neutral pose instead of the stored
  // initial value: 0 for type codes 1 to 6, which SetValue treats as turns and moves, and 1 for
  // codes 7 to 10, which it treats as scales.
  if (fScene && (fScene->ChangeFlags() & DEScene::kSetupMode) && actor && actor->IsA(kBodyPart) && typeCode >= 1 &&
      typeCode <= 10)
    v = typeCode <= 6 ? 0.0f : 1.0f;
  SetValue(v);
  appliedValue = v;
}

// Takes the value of the main curve at the current frame. Layers, operations and limits are left
// out, so their effect does not become part of the initial value.
void DEParm::SaveInit() {
  if (!interp) return;
  initValue = interp->GetStaticStatus() ? staticValue : interp->FrameValue(CurrentFrame());
}

bool DEParm::IsHidden() {
  if (sShowHiddenParms) return false;
  return (flags & kParmHidden) != 0;
}

void DEParm::SetHidden(bool on) {
  flags = on ? (flags | kParmHidden) : (flags & ~kParmHidden);
  if (DEScene::msCurrentScene) DEScene::msCurrentScene->SetChangeFlag(DEScene::kParmHiddenChanged);
}

// Returns the whole flag word after the change, not the former state of the bit.
uint32_t DEParm::SetWantsConform(bool on) {
  flags = on ? (flags | kParmConform) : (flags & ~kParmConform);
  return flags;
}

void DEParm::Selected() {
  delete mouseTask;
  mouseTask = new DEMouseTask();
}

void DEParm::UnSelected() {
  delete mouseTask;
  mouseTask = nullptr;
}

// For a meta channel the value at the start of the drag is kept in appliedValue. EndParmTracking
// sets such a channel back to 0, so each drag starts from rest.
void DEParm::BeginParmTracking() {
  gAllowMetaParmFunctions = 1;
  if (IsMetaParm()) GetValue(&appliedValue);
}

void DEParm::EndParmTracking() {
  gAllowMetaParmFunctions = 0;
  if (IsMetaParm()) SetValue(0.0f);
}

// ---------------------------------------------------------------------------
// Hooks called by the actor

void DEParm::DoFunction(float) {
  // The actor is asked to delete this very channel, so no member may be touched after the call.
  if (actor && (flags & kParmDeleteWhenEvaluated)) actor->DeleteParm(this, true);
}

void DEParm::ApplySubdivMungeAllOthers(int level, VERTEX* verts, int count) {
  if (!actor) return;
  BDynamicArray<DEParm*>& list = actor->Parms();
  for (long i = 1; i <= list.GetCount(); ++i) {
    DEParm* p = list.NthItem(i);
    if (p && p != this) p->DoSubdivWorldVertMunge(level, verts, count);
  }
}

// Tells whether a deformer channel stands earlier in the actor's list. In the order A, deformer D,
// B, the answer is false for A, false for D itself and true for B. Reaching the end means the
// channel is missing from its own actor's list, which is asserted.
bool DEParm::IsPostDeformers() {
  if (!actor) return false;
  BDynamicArray<DEParm*>& list = actor->Parms();
  bool deformerSeen = false;
  for (long i = 1; i <= list.GetCount(); ++i) {
    DEParm* p = list.NthItem(i);
    if (p == this) return deformerSeen;
    if (p && p->IsA(kDeformerParmKind)) deformerSeen = true;
  }
  PB_CallAssert_(kSource, __LINE__);
  return false;
}

// Test function for FirstSuccess1, which passes plain pointers; the type code travels inside the
// second one as an integer. Channels marked as flipped do not match.
unsigned char DEParm::FindUnflippedJoint(void* parm, void* code) {
  DEParm* p = static_cast<DEParm*>(parm);
  return p && p->typeCode == static_cast<int>(reinterpret_cast<intptr_t>(code)) && !(p->flags & kParmFlipped);
}

// The same test serves twists and scales, since the type code passed in makes the difference.
unsigned char DEParm::FindUnflippedTwist(void* parm, void* code) { return FindUnflippedJoint(parm, code); }
unsigned char DEParm::FindUnflippedScale(void* parm, void* code) { return FindUnflippedJoint(parm, code); }

DEParm* DEParm::FindAssociatedDeformer() {
  if (!actor || !actor->IsA(kActor)) return nullptr;
  BDynamicArray<DEParm*>& list = actor->Parms();
  auto find = [&list](BVoidPtrArray::TestProc1 test, intptr_t code) {
    return static_cast<DEParm*>(list.FirstSuccess1(test, reinterpret_cast<void*>(code)));
  };
  int id = ObjectID();
  // The three IDs map to an axis of 0 to 2, and an unflipped joint channel is preferred to a
  // twist. ID 68 gives axis 1, so type code 31 is looked for first and 34 after it.
  if (id >= 67 && id <= 69) {
    int axis = id - 67;
    DEParm* joint = find(FindUnflippedJoint, 30 + axis);
    return joint ? joint : find(FindUnflippedTwist, 33 + axis);
  }
  if (id == 56 || (id >= 70 && id <= 72)) return find(FindUnflippedScale, 36);
  return nullptr;
}

BString DEParm::DefaultGroupName() {
  BString out;
  if (!gXMLStringRes) return out;
  GetIndStringAsBString(&out, 85, 52);
  if (BResError() != 0) PB_CallAssert_(kSource, __LINE__);
  return out;
}

// ---------------------------------------------------------------------------
// Linked channel

void DEParm::SetLinkedParm(DEParm* p) {
  // Being a dependent of the linked channel is what brings the DeletingProvider call when that
  // channel goes away. Without it linkedParm would be left pointing at a deleted object.
  if (linkedParm && linkedParm != p) RemoveProvider(linkedParm);
  if (p) p->AddDependent(this);
  linkedParm = p;
}

// Passes the value on only where this channel has a key at the current frame and the linked
// channel reads differently there. SetValueFrame leads to the other channel's SetValue and so back
// to this function, where the guard stops two channels linked to each other.
void DEParm::UpdateLinkedParm() {
  if (!linkedParm || sInUpdateLinked) return;
  sInUpdateLinked = true;
  float s = staticValue;
  float t = CurrentFrame();
  if (linkedParm->GetValueFrame(t) != s && HasKeyAtFrame(t, false))
    linkedParm->SetValueFrame(s, static_cast<int>(t));
  sInUpdateLinked = false;
}

// ---------------------------------------------------------------------------
// Curves

void DEParm::SetInterp(DEInterp* curve) {
  // Setting the curve already held must do nothing, since giving up its use first could be the
  // last one.
  if (curve == interp) return;
  if (interp) interp->DecrementUse();
  interp = curve;
  if (interp) interp->IncrementUse();
}

void DEParm::InterpolateAllFrames() {
  if (interp) interp->MarkSplinesDirty();
}


DELayerInterp* DEParm::FindLayerInterp(DEAnimationLayer* layer) {
  if (!layer || !layerInterps) return nullptr;
  for (long i = 1; i <= layerInterps->GetCount(); ++i) {
    DELayerInterp* curve = layerInterps->NthItem(i);
    if (curve && curve->Layer() == layer) return curve;
  }
  return nullptr;
}

long DEParm::NumLayerInterps() const { return layerInterps ? layerInterps->GetCount() : 0; }

void DEParm::CompositeLayers(float* value) {
  // Each layer curve, lowest layer first, composites over what lies below.
  if (!layerInterps || !value) return;
  for (long i = 1; i <= layerInterps->GetCount(); ++i)
    if (DELayerInterp* curve = layerInterps->NthItem(i)) curve->CompositeValue(CurrentFrame(), value);
}

DELayerInterp* DEParm::LayerInterpAt(long i) const {
  // The argument counts from 0 while the list counts from 1, so index 0 is item 1. An index
  // outside the list gives null.
  return layerInterps && i >= 0 && i < layerInterps->GetCount() ? layerInterps->NthItem(i + 1) : nullptr;
}

// Ignores a curve that is already listed. The manager picks the position, because CompositeLayers
// composites in list order and GetValueBelowLayer stops at the first layer that is not below the
// one asked about.
void DEParm::AddLayeredInterpolator(DELayerInterp* curve) {
  if (!curve) return;
  if (!layerInterps) layerInterps = new BDynamicArray<DELayerInterp*>();
  if (layerInterps->Includes(curve)) return;
  DEAnimationLayerManager* m = fScene ? fScene->AnimationLayerManager() : nullptr;
  if (m)
    m->InsertLayerInterp(layerInterps, curve);
  else
    layerInterps->Append(curve);
  if (interp) interp->MarkSplinesDirty();
}

// Has to follow a change in the order of the layers, as the walks over the list rely on it being
// sorted.
void DEParm::ReorderLayerInterps() {
  DEAnimationLayerManager* m = fScene ? fScene->AnimationLayerManager() : nullptr;
  if (m && layerInterps) m->ReorderLayerInterps(layerInterps);
}




// ---------------------------------------------------------------------------
// Per-frame cache

bool DEParm::AllocCacheArray() {
  // The old array goes first, so a failed call leaves no array at all. The new one starts zeroed
  // and is sized for the frame count of this moment; for frames beyond it, reads fall back to
  // cachedValue.
  FreeCacheArray();
  int n = NumFrames();
  if (n <= 0) return false;
  cacheArray = new (std::nothrow) float[static_cast<size_t>(n)]();
  if (!cacheArray) return false;
  cacheCount = n;
  return true;
}

void DEParm::FreeCacheArray() {
  delete[] cacheArray;
  cacheArray = nullptr;
  cacheCount = 0;
}

void DEParm::SaveCacheVaue() {
  float v = 0.0f;
  GetValue(&v);
  int f = static_cast<int>(CurrentFrame());
  if (cacheArray) {
    if (f >= 0 && f < cacheCount) cacheArray[f] = v;
  } else {
    cachedValue = v;
  }
}

// ---------------------------------------------------------------------------
// Value operations

bool DEParm::SkipParmValueOps() const { return actor && actor->SkipParmValueOps(); }

void DEParm::SetSkipParmValueOps(bool on) {
  if (actor) actor->SetSkipParmValueOps(on);
}

// Attaches an operation that drives this channel. After a true result the channel deletes the
// operation in its destructor; after false it is not attached and remains with the caller. Unless
// forced, an operation with the same source as a listed one is refused, where the source is
// compared by pointer or by its stored names.
bool DEParm::AddValueOperation(DEValueOperation* op, bool force) {
  if (!op) return false;
  if (!valueOps) valueOps = new BDynamicArray<DEValueOperation*>(8);
  if (valueOps->Includes(op)) return false;
  DEFigure* currentFigure = fScene ? fScene->CurrentFigure() : nullptr;
  auto namesFigure = [this](const BString& name) {
    return fScene && !name.IsEmpty() && fScene->GetFigureByInternalName(name.c_str()) != nullptr;
  };
  for (long i = 1; i <= valueOps->GetCount(); ++i) {
    DEValueOperation* e = valueOps->NthItem(i);
    if (!e) continue;
    // Names are refreshed before the comparison, so that renamed objects are compared by their
    // present names. This happens for forced additions too.
    if (e->Parm()) e->RefreshNames();
    if (force) continue;
    if (e->OtherParm() && op->OtherParm() && e->OtherParm() == op->OtherParm()) return false;
    if (!Same(e->ActorName(), op->ActorName()) || !Same(e->ParmName(), op->ParmName())) continue;
    if (Same(e->FigureName(), op->FigureName())) return false;
    // Actor and channel names agree here but the figure names differ. If the new operation names a
    // figure present in the scene, it counts as a different source. If it does not, it is a
    // duplicate when the listed one names no present figure either, or names the current figure.
    if (!namesFigure(op->FigureName())) {
      bool elementNoFigure = !namesFigure(e->FigureName());
      bool elementCurrent = currentFigure && Same(e->FigureName(), currentFigure->InternalName());
      if (elementNoFigure || elementCurrent) return false;
    }
  }
  DropValueOpPassMemo();
  valueOps->Append(op);
  // The operation learns its channel and the channel becomes its dependent, so that
  // DeletingProvider takes it off the list when the operation is deleted.
  op->SetParm(this);
  op->AddDependent(this);
  DEActor3D* sourceActor = op->OtherParm() ? op->OtherParm()->Actor() : nullptr;
  // An operation may read a channel of another actor. That makes this actor a dependent of the
  // source's actor; within one actor no such tie is made.
  if (actor && sourceActor && sourceActor != actor) sourceActor->AddDependent(actor);
  return true;
}

void DEParm::EnableAllValueOps(bool on) {
  if (!valueOps) return;
  for (long i = 1; i <= valueOps->GetCount(); ++i)
    if (DEValueOperation* op = valueOps->NthItem(i)) op->SetEnabled(on);
}

// Adds the direct sources only, not the sources of those. Operations not bound to a channel yet
// are passed over, and the set is not cleared first.
void DEParm::FindMasterParms(std::set<DEParm*>& masters) {
  if (!valueOps) return;
  for (long i = 1; i <= valueOps->GetCount(); ++i) {
    DEValueOperation* op = valueOps->NthItem(i);
    if (op && op->OtherParm()) masters.insert(op->OtherParm());
  }
}

// The opposite direction of FindMasterParms: operations on other channels that read this one,
// found among its dependents. An operation already in the list is not added again.
void DEParm::GetDependentValueOpList(BDynamicArray<DEValueOperation*>& ops) {
  const List* deps = Dependents();
  if (!deps) return;
  for (long i = 1; i <= deps->GetCount(); ++i) {
    BDependentProvider* d = deps->NthItem(i);
    if (!BDependentIsValueOp(d)) continue;
    DEValueOperation* op = static_cast<DEValueOperation*>(static_cast<DESceneObject*>(d));
    if (op->Parm() != this && !ops.Includes(op)) ops.Append(op);
  }
}

// Follows sources depth first, with the stack holding the channels on the present path. If A reads
// B and B reads A, the walk goes from A to B with A and B on the stack, finds A as B's source and
// answers true. The stack is left as it was found, because each push has its pop.
bool DEParm::CheckValueOpRecursive(DEValueOperation* op, std::vector<DEParm*>& stack) {
  // An operation not yet bound to the source it names would bind the moment
  // it is evaluated; binding it first lets a cycle through it be seen now,
  // so that the channels of a cycle read the same on the first evaluation
  // as on every later one.
  if (!op || !op->BindByStoredNames()) return false;
  stack.push_back(this);
  DEParm* source = op->OtherParm();
  bool cycle = std::find(stack.begin(), stack.end(), source) != stack.end();
  // A source whose operations were all followed without finding a cycle
  // reaches none: a channel on the stack reached from it would close one
  // through it. So it is not followed again, whatever the stack; channels
  // linked in diamonds are walked once, not once per path.
  if (!cycle && source->valueOps && !sPass.acyclic.count(source)) {
    const unsigned long generation = sPass.generation;
    for (long i = 1; i <= source->valueOps->GetCount() && !cycle; ++i) {
      DEValueOperation* op2 = source->valueOps->NthItem(i);
      // An operation that reads its own channel is passed over here just as ProcessValueOperations
      // passes it over, so it does not count as a cycle for the readers of that channel.
      if (op2 && op2->Parm() != op2->OtherParm()) cycle = source->CheckValueOpRecursive(op2, stack);
    }
    // The finding is kept only if no change happened during the walk and an outer scope exists to
    // clear it later.
    if (!cycle && sPass.depth > 0 && generation == sPass.generation) sPass.acyclic.insert(source);
  }
  stack.pop_back();
  return cycle;
}

// The generation goes up even when both tables are empty, since a source read still in progress
// compares it to learn that something changed.
void DEParm::DropValueOpPassMemo() {
  ++sPass.generation;
  // Clearing costs the size of the table, which stays at the largest it
  // grew to; a large one is given back instead, so that the short reads of
  // ordinary channels do not pay for one long evaluation.
  constexpr size_t kKeptBuckets = 256;
  if (sPass.values.bucket_count() > kKeptBuckets)
    sPass.values = decltype(sPass.values)();
  else if (!sPass.values.empty())
    sPass.values.clear();
  if (sPass.acyclic.bucket_count() > kKeptBuckets)
    sPass.acyclic = decltype(sPass.acyclic)();
  else if (!sPass.acyclic.empty())
    sPass.acyclic.clear();
}

// Reads a source for an operation and reuses the result within one evaluation. If A reads B and C,
// and both read D, which has operations of its own, D is evaluated once instead of twice.
void DEParm::ReadSourceValue(DEParm* source, float* out) {
  if (!source || !out) return;
  // A source without operations of its own costs one read; only the reads
  // that go on into further sources are worth keeping.
  if (sPass.depth == 0 || !source->valueOps) {
    source->GetValue(out);
    return;
  }
  const float frame = CurrentFrame();
  auto it = sPass.values.find(source);
  if (it != sPass.values.end() && it->second.frame == frame) {
    *out = it->second.value;
    return;
  }
  // Kept only when nothing it was read from changed meanwhile (a switch,
  // a value, the frame, an operation, an override object).
  const unsigned long generation = sPass.generation;
  source->GetValue(out);
  if (generation == sPass.generation && CurrentFrame() == frame) sPass.values[source] = {*out, frame};
}

// Runs the operations in list order, each changing the running value left by the one before. An
// operation that leads into a cycle is left out, while the others still apply.
void DEParm::ProcessValueOperations(float* running) {
  if (!valueOps || SkipParmValueOps()) return;
  ValueOpPassScope pass;
  std::vector<DEParm*> stack;
  // The list is looked up again on each turn, so the loop ends properly if evaluating an operation
  // leaves the channel without one.
  for (long i = 1; valueOps && i <= valueOps->GetCount(); ++i) {
    DEValueOperation* op = valueOps->NthItem(i);
    if (!op || op->OtherParm() == this) continue;
    stack.clear();
    if (!CheckValueOpRecursive(op, stack)) op->ProcessParmOp(running);
  }
}

// Does nothing when the recorder works for another channel.
void DEParm::StopDependencyRecording(DEParm* parm) {
  if (sDependencyRecorder && sDependencyRecorder->Parm() == parm) {
    delete sDependencyRecorder;
    sDependencyRecorder = nullptr;
  }
}

DEDependencyRecorder* DEParm::DependencyRecorder() { return sDependencyRecorder; }

// An existing recorder is not expected. It is asserted, then taken over for this channel rather
// than replaced.
bool DEParm::StartDependencyRecording(DEDependencyRecorder::DependencyTypeID type) {
  if (sDependencyRecorder) {
    PB_CallAssert_(kSource, __LINE__);
    sDependencyRecorder->SetParm(this);
  } else {
    sDependencyRecorder = new DEDependencyRecorder(this);
  }
  sDependencyRecorder->SetType(type);
  return true;
}

// ---------------------------------------------------------------------------
// Evaluation

void DEParm::GetValueInternal(float* out) {
  if (!out) return;
  *out = initValue;
  // A cached value is already finished, so layers, operations and limits are not applied to it
  // again. The override object below still has its say.
  if (useCache) {
    int f = static_cast<int>(CurrentFrame());
    if (cacheArray)
      *out = (f >= 0 && f < cacheCount) ? cacheArray[f] : cachedValue;
    else
      *out = cachedValue;
  } else {
    // The animation layers join here once a layer includes the channel;
    // without a current layer the main curve answers.
    if (!interp) {
      *out = initValue;
    } else if (interp->GetStaticStatus()) {
      *out = staticValue;
      // A static curve answers with the stored value as it is and skips all the later steps, the
      // override object included.
      return;
    } else {
      *out = interp->FrameValue(CurrentFrame());
    }
    // The order matters, since each step works on the result of the one before. If the main curve
    // gives 4, the layers make it 7 and an operation makes it 14, a maximum of 10 yields 10.
    CompositeLayers(out);
    if (valueOps) ProcessValueOperations(out);
    if (!LimitsOff() && (gUseLimits || (flags & kParmForceLimits))) {
      if (useMin && minValue > *out) *out = minValue;
      if (useMax && *out > maxValue) *out = maxValue;
    }
  }
  if (overrider) {
    // An override object may answer differently each time it is asked: what
    // was read through it is not reused.
    DropValueOpPassMemo();
    *out = overrider->OverrideValue(this, static_cast<float>(static_cast<int>(CurrentFrame())), *out);
  }
}

// A channel conforms only if its figure is marked as conforming and the target actor belongs to
// another figure. After that its own flag is enough, while morph and translation channels can also
// qualify through flags of the figure.
bool DEParm::WantsConform() {
  if (!actor) return false;
  DEFigure* fig = actor->Figure();
  DEActor3D* target = actor->ConformingTargetActor();
  if (!fig || !target) return false;
  uint32_t ff = fig->FigureFlags();
  if (!(ff & DEFigure::kConforming)) return false;
  if (target->Figure() == fig) return false;
  if (flags & kParmConform) return true;
  if (IsA(kTargetParm) && (ff & DEFigure::kConformMorphs)) return true;
  // For translations the chains decide. They conform if the target has no chain, if this actor's
  // own chain is on, or if the target's chain is off. With the target's chain on and the own chain
  // off or absent, they do not.
  if ((ff & DEFigure::kConformTranslations) && (ObjectID() >= 73 && ObjectID() <= 75)) {
    DEInkyChain* targetChain = target->IKChain();
    DEInkyChain* ownChain = actor->IKChain();
    if (!targetChain) return true;
    if (ownChain && ownChain->GetOnOff()) return true;
    return !targetChain->GetOnOff();
  }
  return false;
}

DEParm* DEParm::FindConformingParm() {
  if (!WantsConform()) return nullptr;
  DEActor3D* target = actor->ConformingTargetActor();
  if (!target) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  DEParm* p = target->FindParmByInternalName(GetInternalName());
  return p == this ? nullptr : p;
}

// The result is the channel's own value without operations plus the target channel's full value: 5
// here and 30 on the target give 35. The target's GetValue may itself conform further. With the
// skip switch on, or without a matching channel, the channel answers alone.
void DEParm::GetValue(float* out) {
  if (!out) return;
  if (SkipParmValueOps() || !WantsConform()) {
    GetValueInternal(out);
    return;
  }
  DEActor3D* target = actor->ConformingTargetActor();
  DEParm* tp = target ? target->FindParmByInternalName(GetInternalName()) : nullptr;
  if (!tp || tp == this) {
    GetValueInternal(out);
    return;
  }
  {
    SkipValueOps skip(actor, true);
    // The cache holds totals that already contain the target's share, and adding the target to one
    // would count it twice. The cache is therefore switched off, and it stays off after the call.
    useCache = 0;
    GetValueInternal(out);
  }
  // The target is read after the scope has ended, so its operations see this actor's switch as it
  // was before.
  float tv = 0.0f;
  tp->GetValue(&tv);
  *out = tv + *out;
}

// Gives the value that the given layer would change, which SetLayerKey needs to work out what its
// key must hold. Value operations and the conforming target are left out. Without a manager or a
// layer, the main curve alone counts.
float DEParm::GetValueBelowLayer(DEAnimationLayer* layer) {
  if (!interp) return initValue;
  float v = interp->GetStaticStatus() ? staticValue : interp->FrameValue(CurrentFrame());
  // The layers under the given one composite as they do for the value.
  DEAnimationLayerManager* m = fScene ? fScene->AnimationLayerManager() : nullptr;
  const long below = m && layer ? m->GetLayerIndex(layer) : -1;
  if (layerInterps && !interp->GetStaticStatus() && below > 0)
    for (long i = 1; i <= layerInterps->GetCount(); ++i) {
      DELayerInterp* curve = layerInterps->NthItem(i);
      if (!curve) continue;
      const long index = m->GetLayerIndex(curve->Layer());
      // Relies on the list being sorted by layer. Asked for the layer of index 3 with curves of
      // layers 1, 3 and 4, it composites the one of layer 1 and stops at the next.
      if (index < 0 || index >= below) break;
      curve->CompositeValue(CurrentFrame(), &v);
    }
  if (!LimitsOff() && (gUseLimits || (flags & kParmForceLimits))) {
    if (useMin && minValue > v) v = minValue;
    if (useMax && v > maxValue) v = maxValue;
  }
  return v;
}

float DEParm::GetValueFrame(float frame) {
  // The frame count is one past the last frame: in a movie of 30 frames, 29 can be read and 30
  // gives 0.
  if (!gMovie || frame >= static_cast<float>(NumFrames())) return 0.0f;
  float was = CurrentFrame();
  bool changed = gMovie->CheckFrameChanged();
  MoveTo(frame);
  float v = 0.0f;
  GetValue(&v);
  MoveTo(was);
  // The changed mark is cleared only if it was not set before, so a change still waiting to be
  // handled is not lost.
  if (!changed) gMovie->ClearFrameChanged();
  return v;
}

namespace {

// The channels whose animation is being asked about, outermost first, and
// those found still while asking: value operations may read each other in a
// cycle, and many channels may read one source. A channel met again while
// its own answer is being sought adds no motion of its own; a still answer
// found without meeting such a channel holds for the rest of the question.
struct AnimatedQuestion {
  // Nesting depth of the question. Both sets live until it is back at zero.
  int depth = 0;
  bool metAsked = false;
  std::unordered_set<const DEParm*> asked;
  std::unordered_set<const DEParm*> still;
};
thread_local AnimatedQuestion sAnimated;

}  // namespace

// If A reads B and B reads A, asking A leads to B and back to A, which answers false and sets
// metAsked. B's still answer then depends on the unfinished one of A, so it is not recorded.
bool DEParm::IsAnimated() {
  // A channel that reads no other (no operations, no conforming target) is
  // in no cycle, and its own keys answer without the bookkeeping.
  if ((!valueOps || valueOps->GetCount() == 0) && !WantsConform()) return IsAnimatedOnce();
  if (sAnimated.asked.count(this)) {
    sAnimated.metAsked = true;
    return false;
  }
  if (sAnimated.still.count(this)) return false;
  // Each channel judges its own walk by metAsked, so the mark starts fresh here. Afterwards it is
  // joined with the earlier one, because the channel that asked depends on both.
  const bool metBefore = sAnimated.metAsked;
  sAnimated.metAsked = false;
  ++sAnimated.depth;
  sAnimated.asked.insert(this);
  const bool animated = IsAnimatedOnce();
  sAnimated.asked.erase(this);
  if (!animated && !sAnimated.metAsked) sAnimated.still.insert(this);
  sAnimated.metAsked = sAnimated.metAsked || metBefore;
  // The still answers are dropped once the outermost question ends, since keys may change before
  // the next one.
  if (--sAnimated.depth == 0) {
    sAnimated.still.clear();
    sAnimated.metAsked = false;
  }
  return animated;
}

bool DEParm::IsAnimatedOnce() {
  if (!interp || interp->GetStaticStatus()) return false;
  int n = interp->GetNumbKeys();
  // One key or several equal ones hold no motion: keys of 2, 2 and 2 go on to the sources below,
  // while 2, 2 and 5 answer at once.
  if (n > 1) {
    float first = interp->GetKey(0).value;
    for (int i = 1; i < n; ++i)
      if (!(interp->GetKey(i).value == first)) return true;
  }
  if (valueOps) {
    for (long i = 1; i <= valueOps->GetCount(); ++i) {
      DEValueOperation* op = valueOps->NthItem(i);
      if (!op || !op->OtherParm()) continue;
      // A channel reading itself would only ask the same question again, so it is asserted and
      // passed over.
      if (op->OtherParm() == this) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      if (op->OtherParm()->IsAnimated()) return true;
    }
  }
  if (WantsConform()) {
    DEActor3D* target = actor->ConformingTargetActor();
    if (!target) {
      PB_CallAssert_(kSource, __LINE__);
      return false;
    }
    DEParm* tp = target->FindParmByInternalName(GetInternalName());
    if (tp && tp != this && tp->IsAnimated()) return true;
  }
  return false;
}

// Compares the full value, operations included, at the frame of each key. A missing curve or one
// without keys gives true.
bool DEParm::IsValueAllKeys(float v) {
  if (!interp) return true;
  std::vector<int> frames;
  for (int i = 0; i < interp->GetNumbKeys(); ++i) frames.push_back(interp->GetKey(i).frame);
  float was = CurrentFrame();
  bool all = true;
  for (int f : frames) {
    MoveTo(static_cast<float>(f));
    float got = 0.0f;
    GetValue(&got);
    if (!(got == v)) {
      all = false;
      break;
    }
  }
  // Also reached after an early end of the loop, so the timeline is put back in both cases.
  MoveTo(was);
  return all;
}

bool DEParm::IsIdentityValue() {
  // Operations and the conforming share are left out, so the question is about what the channel
  // itself holds.
  SkipValueOps skip(actor, true);
  float v = 0.0f;
  GetValue(&v);
  return v == IdentityValue();
}

// Collects the channel's own value at frame 0, whether or not a key is there, and at each key
// after it. Keys at 0, 10 and 20 give entries for those three frames. Entries already in the map
// stay unless the same frame is written.
void DEParm::GetValueAllKeys(std::map<int, float>& values) {
  if (!gMovie) return;
  SkipValueOps skip(actor, true);
  float was = CurrentFrame();
  const int n = NumFrames();
  gMovie->SetCurrentFrame(0.0f, false, false, true);
  float v = 0.0f;
  GetValue(&v);
  values[0] = v;
  if (interp) {
    for (;;) {
      int bound = n;
      interp->FindNextKey(&bound);
      // The limit passed in comes back unchanged when no further key exists. The second test ends
      // the loop when the search does not get ahead of the current frame, which would otherwise go
      // on forever.
      if (bound >= n || bound <= static_cast<int>(CurrentFrame())) break;
      MoveTo(static_cast<float>(bound));
      GetValue(&v);
      values[bound] = v;
    }
  }
  gMovie->SetCurrentFrame(was, false, true, false);
}

// ---------------------------------------------------------------------------
// Writing values

void DEParm::SetValue(float v) {
  // A locked actor refuses the write before anything is changed.
  if (actor && actor->Locked()) return;
  // Kept for the bone movement at the end, which needs the change and not just the new value.
  const float old = staticValue;
  if (!LimitsOff() && (gUseLimits || (flags & kParmForceLimits))) {
    if (useMin && minValue > v) v = minValue;
    if (useMax && v > maxValue) v = maxValue;
  }
  staticValue = v;
  DropQuatCache();
  DropValueOpPassMemo();

  // While another channel is being recorded, a new value here is taken as its effect. With a
  // recorded channel at 30, an initial value of 2 and v of 7, the recorder gets the offset 5 at
  // 30, and the value keyed below becomes 2 again. Keeping 7 there would count the offset twice.
  if (sDependencyRecorder && sDependencyRecorder->Parm() != this && !DEInterp::mDisAllowCreateLayerKeys &&
      !(actor && std::strcmp(actor->GetInternalName(), "FocusDistanceControl") == 0) && CanDependencyRecord() &&
      !(actor && actor->IsA(kCamera))) {
    float d = 0.0f;
    sDependencyRecorder->Parm()->GetValue(&d);
    sDependencyRecorder->AddKey(this, d, v - initValue);
    v = initValue;
  }

  // Values set while an animation layer is current become keys of that
  // layer's curve; without one they go to the main curve.
  const LayerKey inLayer = SetLayerKey(v);
  if (inLayer == LayerKey::kRefused) return;
  // A value that went to a layer must not reach the main curve as well, or the layer would
  // composite over a base that had already moved.
  if (inLayer == LayerKey::kOwnCurve && interp) interp->SetKeyFrame(static_cast<int>(CurrentFrame()), v, nullptr);

  // Comes after the key is set, because the linked channel is updated only if this one has a key
  // at the current frame.
  UpdateLinkedParm();
  if (actor) {
    actor->KeysChanged();
    actor->ValuesChanged();
  }

  if (!fScene || !(fScene->ChangeFlags() & DEScene::kSetupMode) || (gIOFlags & kIONoBoneMoves) || !actor ||
      !(actor->Flags() & DEActor3D::kFlagShowAsBone) || typeCode < 1 || typeCode > 10)
    return;
  // The bones already stand where the old value put them, so only the difference is applied.
  const float d = v - old;
  float m[4][4];
  if (typeCode <= 3) {
    if (d == 0.0f) return;
    static const char axes[] = {'x', 'y', 'z'};
    MAT_Identity(m);
    // The factor turns degrees into radians: a change of 90 becomes about 1.5708.
    MAT_Rotate(axes[typeCode - 1], m, d * 0.017453292f);
  } else if (typeCode <= 6) {
    if (d == 0.0f) return;
    MAT_Identity(m);
    // A move does not depend on a fixed point, so it is applied directly and skips the shift to
    // the origin below. The fourth row of the matrix holds the translation.
    m[3][typeCode - 4] = d;
    actor->TransformBone(m, true, true);
    return;
  } else {
    // A scale is applied as the ratio of new to old, so going from 2 to 3 scales by 1.5. An old
    // value of 0 has no ratio, and the bones stay.
    if (old == 0.0f) return;
    float s = v / old;
    MAT_Identity(m);
    // Type code 10 scales all three axes; codes 7, 8 and 9 scale x, y and z through index 0, 1 and
    // 2.
    if (typeCode == 10)
      m[0][0] = m[1][1] = m[2][2] = s;
    else
      m[typeCode - 7][typeCode - 7] = s;
  }
  const float* o = actor->Origin();
  float toOrigin[4][4], back[4][4], tmp[4][4], about[4][4];
  MAT_Identity(toOrigin);
  MAT_Identity(back);
  for (int i = 0; i < 3; ++i) {
    toOrigin[3][i] = -o[i];
    back[3][i] = o[i];
  }
  // The actor's origin is moved to zero, the turn or scale applied, and the origin moved back, so
  // the origin itself stays put. Scaling by 2 about (1, 0, 0) leaves that point alone and takes
  // (2, 0, 0) to (3, 0, 0).
  MAT_Concat4x4(toOrigin, m, tmp);
  MAT_Concat4x4(tmp, back, about);
  actor->TransformBone(about, true, true);
}

// Tries to put the value into the current animation layer. The result tells SetValue whether a
// layer key was made, whether the main curve has to take the value, or whether it must write no
// key at all.
DEParm::LayerKey DEParm::SetLayerKey(float v) {
  DEAnimationLayer* layer = CurrentAnimationLayer();
  // Channels of these kinds keep their values on their own curves.
  if (!layer || typeCode == 37 || typeCode == 38 || typeCode == 39 || typeCode == 58) return LayerKey::kOwnCurve;
  if (DEInterp::mDisAllowCreateLayerKeys) return LayerKey::kRefused;
  DEKeyFrameLayer* kf = layer->IsKeyFrameLayer() ? dynamic_cast<DEKeyFrameLayer*>(layer) : nullptr;
  if (!kf) return LayerKey::kOwnCurve;
  const int type = kf->GetEditType();
  // What the layer's curve holds where it leaves the value below as it is,
  // and where it makes that value v.
  const auto making = [type, kf](float v, float below) {
    // With 4 below the layer and a wanted 10, adding needs 6, weighted adding at weight 0.5 needs
    // 12, and multiplying needs 2.5. A zero weight or a zero below would divide by zero, so each
    // has its own answer.
    switch (type) {
      case DEAnimationLayer::kAdd: return v - below;
      case DEAnimationLayer::kWeightedAdd: return kf->Weight() != 0.0f ? (v - below) / kf->Weight() : v - below;
      case DEAnimationLayer::kMultiply: return below != 0.0f ? v / below : v;
      default: return v;
    }
  };
  DELayerInterp* curve = nullptr;
  if (kf->IsObjectIncluded(this)) {
    curve = kf->FindInterp(this);
  } else {
    if (actor && std::strcmp(actor->GetInternalName(), "FocusDistanceControl") == 0) return LayerKey::kOwnCurve;
    curve = kf->AddObject(this);
    if (curve && !gReDrawOff) {
      // A channel new to the layer keeps the value below the layer at the
      // layer's ends, so that the layer changes it only in between.
      if (kf->Length() != 0 && kf->StartFrame() + kf->Length() != kf->EndFrame() + 1) PB_CallAssert_(kSource, __LINE__);
      const float was = CurrentFrame();
      // An empty layer has only its start.
      const int64_t ends[2] = {kf->StartFrame(), kf->Length() > 0 ? kf->EndFrame() : kf->StartFrame()};
      for (int64_t end : ends) {
        // Frames on a layer curve count from the layer's start. A layer from frame 10 to 29 gets
        // its end keys at 0 and 19.
        const int relative = static_cast<int>(end - kf->StartFrame());
        curve->AddKey(relative);
        // GetValueBelowLayer reads at the current frame, so the timeline has to stand at the end
        // being keyed.
        MoveTo(static_cast<float>(end));
        const float below = GetValueBelowLayer(kf);
        const int index = curve->SetKeyFrame(relative, kf->KeepingKeyValue(below), nullptr);
        if (index >= 0) {
          curve->SetKeyFullValue(index, below);
          curve->SetKeyDeltaValue(index, 0.0f);
          curve->SetKeySlack(index, 1.0f);
        }
      }
      // The key for v belongs to the original frame, so the timeline has to be back before that
      // frame is read below.
      MoveTo(was);
    }
  }
  if (!curve) return LayerKey::kOwnCurve;
  const float t = CurrentFrame();
  // Outside the layer's frames the value goes to the main curve.
  if (!kf->IncludeFrame(t)) return LayerKey::kOwnCurve;
  const float below = GetValueBelowLayer(kf);
  const int relative = static_cast<int>(static_cast<int64_t>(t) - kf->StartFrame());
  const int index = curve->SetKeyFrame(relative, making(v, below), nullptr);
  if (index >= 0) {
    // The key remembers the wanted value and its distance from the value below beside the number
    // the curve holds. For 10 over 4 these are 10 and 6, whatever the layer's edit type.
    curve->SetKeyFullValue(index, v);
    curve->SetKeyDeltaValue(index, v - below);
    curve->SetKeySlack(index, 1.0f);
  }
  return LayerKey::kKeyed;
}

void DEParm::SetValueFrame(float v, int frame) {
  // A frame at or past the end of the movie is ignored. Otherwise the write takes the full path of
  // SetValue, with limits, layers and the linked channel.
  if (!gMovie || frame >= NumFrames()) return;
  float was = CurrentFrame();
  MoveTo(static_cast<float>(frame));
  SetValue(v);
  MoveTo(was);
}

void DEParm::SetValueAllKeys(float v) {
  if (!interp) return;
  float was = CurrentFrame();
  const bool solo = fScene && (fScene->ChangeFlags() & DEScene::kWritingThroughLayers);
  DEAnimationLayerManager* layers = fScene ? fScene->AnimationLayerManager() : nullptr;
  DEAnimationLayer* layer = layers ? layers->CurrentLayer() : nullptr;
  // Without a current layer, SetValue writes to the main curve, whose keys are the ones being
  // walked. The layer is made current again at the end.
  if (layers) layers->SetCurrentLayer(static_cast<DEAnimationLayer*>(nullptr));
  if (fScene) fScene->SetChangeFlag(DEScene::kWritingThroughLayers);
  // The frames are copied first, because SetValue sets keys on the same curve during the loop.
  std::vector<int> frames;
  for (int i = 0; i < interp->GetNumbKeys(); ++i) frames.push_back(interp->GetKey(i).frame);
  for (int f : frames) {
    MoveTo(static_cast<float>(f));
    SetValue(v);
  }
  MoveTo(was);
  if (layers) layers->SetCurrentLayer(layer);
  // The flag is cleared only by the call that set it, so an outer user of it keeps it.
  if (fScene && !solo) fScene->ClearChangeFlag(DEScene::kWritingThroughLayers);
}

// Writes each value at its frame, the counterpart of GetValueAllKeys. A frame without a key gets
// one, as SetValue sets a key wherever it writes.
void DEParm::SetValueAllKeys(std::map<int, float>& values) {
  if (!gMovie) return;
  float was = CurrentFrame();
  {
    SkipValueOps skip(actor, true);
    for (auto& kv : values) {
      MoveTo(static_cast<float>(kv.first));
      SetValue(kv.second);
    }
  }
  gMovie->SetCurrentFrame(was, false, true, false);
}

// Negates the keys from one frame to the other, both included: with a range of 5 to 10, keys at 0,
// 5, 8 and 12 change at 5 and 8.
void DEParm::NegateValueRange(float from, float to) {
  if (!interp) return;
  float was = CurrentFrame();
  std::vector<int> frames;
  for (int i = 0; i < interp->GetNumbKeys(); ++i) {
    int f = interp->GetKey(i).frame;
    if (static_cast<float>(f) >= from && static_cast<float>(f) <= to) frames.push_back(f);
  }
  {
    // Negating the full value would write the operations' share into the keys. With an own value
    // of 3 and 2 from operations, the key must become -3 and not -5.
    SkipValueOps skip(actor, true);
    for (int f : frames) {
      MoveTo(static_cast<float>(f));
      float v = 0.0f;
      GetValue(&v);
      SetValue(-v);
    }
  }
  MoveTo(static_cast<float>(static_cast<int>(was)));
}

void DEParm::CopyParmValuesFrom(DEParm* source, bool withKeys) {
  if (!source) return;
  if (withKeys) {
    if (source->interp && interp) source->interp->CopyTo(interp);
  } else {
    float v = 0.0f;
    {
      // The switch is set on the source's actor, so the source's own value is copied and not what
      // its operations add.
      SkipValueOps skip(source->actor, true);
      source->GetValue(&v);
    }
    SetValue(v);
  }
  staticValue = source->staticValue;
}

void DEParm::SetToIdentity() {
  if (CanBeSetToIdentity()) SetValue(IdentityValue());
}

// ---------------------------------------------------------------------------
// Old per-frame form

int DEParm::DoRead(BFile* file) {
  // Reads one number per frame of the movie, then the minimum, the maximum and, in later file
  // versions, the initial value. A failed read returns -1.
  if (!file) return -1;
  const int n = NumFrames();
  // Read everything first: a block with a missing number changes nothing.
  std::vector<float> perFrame;
  // Only the room set aside in advance is capped; the list still grows to the full number of
  // frames.
  perFrame.reserve(static_cast<size_t>(std::max(0, std::min(n, 100000))));
  for (int f = 0; f < n; ++f) {
    float v = 0.0f;
    if (!file->getfloat(&v)) return -1;
    perFrame.push_back(v);
  }
  // Starts from the channel's present initial value, which stays in force when the file carries
  // none.
  float mn = 0.0f, mx = 0.0f, init = initValue;
  if (!file->getfloat(&mn) || !file->getfloat(&mx)) return -1;
  if (static_cast<double>(gFileVersion) > 1.1 && !file->getfloat(&init)) return -1;
  if (interp) {
    for (int i = 0; i < interp->GetNumbKeys(); ++i) {
      DEInterpKey& k = interp->GetKey(i);
      // Only frames that already have a key take their number. With keys at 0 and 10 in a movie of
      // 30 frames, two of the thirty numbers are used and no key is added.
      if (k.frame >= 0 && k.frame < n) k.value = perFrame[static_cast<size_t>(k.frame)];
    }
    interp->MarkSplinesDirty();
  }
  minValue = mn;
  maxValue = mx;
  initValue = init;
  if (actor) actor->ValuesChanged();
  return 0;
}
