// Origin and orientation channels and their undo records.
#include "DEOffsetParm.h"

#include "BFile.h"
#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEScene.h"

namespace {

// Marks a channel that has not been read yet, so that its first value is recorded without being
// reported as a change.
constexpr float kNothingReported = 3.4028235e38f;

// m = m · T(t along axis), for row vectors.
void PostTranslateAxis(float m[4][4], int axis, float t) {
  // With a last column of 0, 0, 0, 1 only the bottom row changes: t = 2 on axis 1 adds 2 to
  // m[3][1].
  for (int r = 0; r < 4; ++r) m[r][axis] += m[r][3] * t;
}

// Sets the actor's conforming-suppressed flag for a scope.
class SuppressConform {
 public:
  // Keeps the old flag before setting it, so nested scopes restore correctly. The actor must not
  // be null and must outlive the scope.
  explicit SuppressConform(DEActor3D* a) : fActor(a), fWas(a->ConformSuppressed()) { a->SetConformSuppressed(true); }
  ~SuppressConform() { fActor->SetConformSuppressed(fWas); }

 private:
  DEActor3D* fActor;
  bool fWas;
};

}  // namespace

DEOffsetParm::DEOffsetParm(ID id, int axis) : DEParm(id), fAxis(axis), fLastReported(kNothingReported) {}

void DEOffsetParm::DoFunction(float) {
  if (!actor) return;
  float t;
  // Example on x with value 3: the A channel sets the origin to 3 and shifts both matrices by -3;
  // the B channel later shifts them by +3, read from the origin. The A channel must therefore run
  // first.
  if (IsAKind()) {
    float v = 0.0f;
    GetValue(&v);
    actor->MoveOriginAxis(fAxis, v);
    t = -v;
    actor->RecalcOrientation();
  } else {
    t = actor->Origin()[fAxis];
  }
  if (t != 0.0f) {
    PostTranslateAxis(actor->fLocalMat, fAxis, t);
    PostTranslateAxis(actor->fScaleMat, fAxis, t);
  }
  // The weight passed in is ignored; the base class gets 1.
  DEParm::DoFunction(1.0f);
}

void DEOffsetParm::GetValue(float* out) {
  if (!out) return;
  float d = 0.0f;
  DEFigure* figure = actor ? actor->Figure() : nullptr;
  DEActor3D* target = actor ? actor->ConformingTargetActor() : nullptr;
  // The two figures must differ, so a figure never follows its own origin change.
  if (figure && target && !actor->ConformSuppressed() && (figure->FigureFlags() & DEFigure::kConforming) &&
      (figure->FigureFlags() & DEFigure::kConformFollowOrigin) && figure != target->Figure()) {
    DEParm* tp = target->FindParmByCode(typeCode);
    if (tp && tp != this) {
      float theirs = 0.0f;
      tp->GetValue(&theirs);
      // Only the target's change from its initial value is added: a target at 5 with initial value
      // 2 gives 3, so an own value of 1 reads as 4.
      d = theirs - tp->InitialValue();
    }
  }
  // A static origin reads its static value; a file that keyed the channel
  // without marking its curve static keeps the keyed value.
  float own;
  if ((actor && actor->AnimatableOrigin()) || (interp && !interp->GetStaticStatus()))
    DEParm::GetValue(&own);
  else
    own = staticValue;
  *out = d + own;
  if (*out == fLastReported) return;
  // Leaves fLastReported as it was, so the change is still noticed by a later read.
  if (SkipParmValueOps()) return;
  if (fLastReported != kNothingReported && actor && actor->Scene()) actor->Scene()->AddOriginChangedActor(actor);
  fLastReported = *out;
}

void DEOffsetParm::SetValue(float x) {
  if (actor && actor->AnimatableOrigin()) {
    DEParm::SetValue(x);
    return;
  }
  float b = x;
  // Limits do not apply to a hidden channel.
  const bool limited = !(flags & kParmHidden) && UsingLimits();
  if (limited && useMin && x < minValue) b = minValue;
  if (limited && useMax && x > maxValue) b = maxValue;
  staticValue = b;
  // GetValue prefers a curve that is not static, so without this mark it would go on returning the
  // keyed value and not the one just set.
  if (interp) interp->SetStatic(1);
  UpdateLinkedParm();
}

void DEOffsetParm::InitValue() {
  if (actor && actor->AnimatableOrigin())
    DEParm::InitValue();
  else
    staticValue = initValue;
}

void DEOffsetParm::SaveInit() { initValue = staticValue; }

int DEOffsetParm::DoRead(BFile* file) {
  if (!file) return -1;
  const int n = gMovie ? static_cast<int>(gMovie->GetNumbFrames()) : 0;
  float v = 0.0f;
  bool ok = file->getfloat(&v) != 0;
  // The block holds one number per frame plus two, and one more in later versions: 30 frames make
  // 32 or 33. Each is read only to move the file position past it.
  for (int i = 0; i < n; ++i) {
    if (!ok) return -1;
    ok = file->getfloat(&v) != 0;
  }
  if (!ok || !file->getfloat(&v)) return -1;
  // A float holding 1.1 widens to slightly more than the double 1.1, so it passes this test too.
  if (static_cast<double>(gFileVersion) > 1.1 && !file->getfloat(&v)) return -1;
  return 0;
}

void DEOffsetParm::DoSave(BFile* file) { DEWriteChannelEntry(file, this); }

DEParmUndoData* DEOffsetParm::CreateUndoData(bool redo) { return new DEOriginParmUndoData(this, redo); }

// ---------------------------------------------------------------------------
// orientation

void DEOrientationParm::DoFunction(float) {
  if (actor) {
    float v = 0.0f;
    GetValue(&v);
    // The three angles are set together, so the other two are carried over unchanged.
    float angles[3] = {actor->OrientationAngles()[0], actor->OrientationAngles()[1], actor->OrientationAngles()[2]};
    angles[fAxis] = v;
    actor->SetOrientationAngles(angles);
    // X and Y only store their angles; they have to run before Z for this rebuild to include them.
    if (fAxis == 2) actor->RecalcOrientation();
  }
  DEParm::DoFunction(1.0f);
}

void DEOrientationParm::DoSave(BFile* file) { DEWriteChannelEntry(file, this); }

DEParmUndoData* DEOrientationParm::CreateUndoData(bool redo) { return new DEOrientationParmUndoData(this, redo); }

// ---------------------------------------------------------------------------
// pushing values back into the actor

void DEParmUpdateOriginFromValue(DEParm* parm) {
  if (!parm) return;
  const int code = parm->TypeCode();
  if (code == 18 || code == 20 || code == 22) return;
  DEActor3D* a = parm->Actor();
  if (!a || a->AnimatableOrigin()) return;
  // Starts from the current origin, so the axes this channel does not drive keep their values.
  VERTEX o{a->Origin()[0], a->Origin()[1], a->Origin()[2]};
  {
    // Without this, GetValue would include the conforming target's change; it would be stored in
    // the origin and then added again on the next read.
    SuppressConform suppress(a);
    float v = 0.0f;
    if (parm->IsA(static_cast<DESceneObject::ID>(61))) {
      parm->GetValue(&v);
      o.x = v;
    } else if (parm->IsA(static_cast<DESceneObject::ID>(62))) {
      parm->GetValue(&v);
      o.y = v;
    } else if (parm->IsA(static_cast<DESceneObject::ID>(63))) {
      parm->GetValue(&v);
      o.z = v;
    }
  }
  a->SetOrigin(o.x, o.y, o.z);
  a->SetOriginalOrigin(&o);
  a->SetResetOrigin(&o);
}

void DEParmUpdateOrientationFromValue(DEParm* parm) {
  if (!parm) return;
  DEActor3D* a = parm->Actor();
  if (!a || a->AnimatableOrientation()) return;
  float angles[3] = {a->OrientationAngles()[0], a->OrientationAngles()[1], a->OrientationAngles()[2]};
  {
    SuppressConform suppress(a);
    for (int k = 0; k < 3; ++k)
      if (parm->IsA(static_cast<DESceneObject::ID>(162 + k))) {
        // Ids 162, 163 and 164 map to angles 0, 1 and 2, so id 164 writes angles[2].
        parm->GetValue(&angles[k]);
        break;
      }
  }
  a->SetOrientationAngles(angles);
}

void DEOriginParmUndoData::UpdateOrigin() { DEParmUpdateOriginFromValue(FindParm()); }

void DEOriginParmUndoData::SwapValues() {
  DEParmUndoData::SwapValues();
  // Must follow the base call, which swaps the values; earlier, the actor would receive the value
  // being replaced. FindParm may give null, which the callee accepts.
  DEParmUpdateOriginFromValue(FindParm());
}

void DEOrientationParmUndoData::UpdateOrientation() { DEParmUpdateOrientationFromValue(FindParm()); }

void DEOrientationParmUndoData::SwapValues() {
  DEParmUndoData::SwapValues();
  DEParmUpdateOrientationFromValue(FindParm());
}

DEParm* DENewOffsetParm(int id) {
  // These are object ids, not type codes. One class serves both the A and the B channel of an
  // axis, and typeCode decides how it acts. The caller receives a new object.
  switch (id) {
    case 61:
      return new DEXOffsetParm();
    case 62:
      return new DEYOffsetParm();
    case 63:
      return new DEZOffsetParm();
    case 162:
      return new DEOrientationXParm();
    case 163:
      return new DEOrientationYParm();
    case 164:
      return new DEOrientationZParm();
    default:
      return nullptr;
  }
}
