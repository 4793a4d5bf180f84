/*
 * Folds the value of a source channel into the running value of the channel that owns the
 * operation. ProcessParmOp binds by the stored names when there is no source, reads the source,
 * and hands both numbers to the PerformOp of the kind. Every binding ends in SetOtherParm, which
 * makes the operation a dependent of the source and records the names that later binding and
 * saving rely on. The deletion of the source or the owner arrives at DeletingProvider, where the
 * operation deletes itself. Clones carry names and settings but no links, so they bind afresh.
 */
#include "DEValueOperation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "MAT.h"
#include "MATGimbal.h"

namespace {

// Shared by all operations of the process and never reset, so no two constructed in one run start
// with the same name.
long sValueOpNameIncr = 1;

// A null text compares as the empty string and so matches an empty name.
bool NameIs(const BString& a, const char* b) { return std::strcmp(a.c_str(), b ? b : "") == 0; }

// The figure's actor whose internal name matches (figure-index suffixes
// ignored), else the one whose display name does.
DEActor3D* FigureActorNamed(DEFigure* figure, const char* name) {
  // A null figure is an ordinary case: SetOtherParmByName passes on the result of a figure lookup
  // that may have failed.
  if (!figure || !name) return nullptr;
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* a = figure->ActorAt(i);
    if (a && actorInternalNameMatch(a, name)) return a;
  }
  // The second pass starts only when no actor matched internally, so an internal match late in the
  // list beats a display name early in it.
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* a = figure->ActorAt(i);
    if (a && NameIs(a->Name(), name)) return a;
  }
  return nullptr;
}

// The actor's true rotation about the channel's axis, decomposed from its
// matrices: relative to its parent, in the actor's rotation order.
bool ActualRotation(DEActor3D* actor, int axis, float* angle) {
  float m[4][4];
  MAT_Copy(actor->fWorldMat, m);
  // Multiplying by the inverse of the parent's matrix leaves the rotation the actor adds itself.
  // When the inversion does not return 0, the world matrix is decomposed as it is.
  if (DEActor3D* parent = actor->Parent()) {
    float full[4][4], inverse[4][4];
    parent->GetVertexWorldMat(full);
    if (MAT_Inverse(4, full, inverse) == 0) MAT_Concat4x4(m, inverse, m);
  }
  // An oriented actor turns its channels' rotation inside its orientation
  // frame; undo that frame so the angles are about the actor's own axes.
  if (actor->OrientationInUse()) {
    float tmp[4][4];
    MAT_Concat4x4(actor->fInverseOrientationMat, m, tmp);
    MAT_Concat4x4(tmp, actor->fOrientationMat, m);
  }
  long gimbal[3];
  actor->GetGimbal(gimbal);
  float angles[3] = {0.0f, 0.0f, 0.0f};
  float hint[3] = {0.0f, 0.0f, 0.0f};
  // Channel ids 67, 68 and 69 stand for axes 0, 1 and 2; ProcessParmOp relies on the same mapping
  // when it passes id - 67.
  static const int kRotIds[3] = {67, 68, 69};
  // One rotation matrix fits more than one set of angles, so the channels' present values go along
  // as hints. A channel the actor lacks leaves its hint at 0.
  for (int a = 0; a < 3; ++a) {
    for (long i = 0; i < actor->NumParms(); ++i) {
      DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
      if (p && p->ObjectID() == kRotIds[a]) {
        p->GetValue(&hint[a]);
        break;
      }
    }
  }
  MAT_FindGimbalRotsSmart(m, angles, gimbal, hint[0], hint[1], hint[2]);
  // Angles come back in rotation order, not axis order. With a gimbal of {1, 2, 0}, axis 0 sits in
  // slot 2 and its angle is angles[2].
  for (int slot = 0; slot < 3; ++slot) {
    if (gimbal[slot] == axis) {
      *angle = angles[slot];
      return true;
    }
  }
  // *angle is untouched here, and the caller goes on with the channel's own value.
  return false;
}

}  // namespace

// A new operation is enabled with strength 1, so the source counts unscaled; it does nothing until
// it has a source or names to find one by.
DEValueOperation::DEValueOperation(ID id, DEScene* scene, DESceneObjectHandler* handler)
    : DESceneObject(id, scene, handler),
      fSource(nullptr),
      fProbableActor(nullptr),
      fOwner(nullptr),
      fNoFigure(false),
      fEnabled(true),
      fStrength(1.0f) {
  char name[32];
  std::snprintf(name, sizeof name, "%ld", sValueOpNameIncr);
  DESceneObject::SetInternalName(name);
  DESceneObject::SetName(name);
  ++sValueOpNameIncr;
}

// The pass memo of DEParm is dropped whenever an operation takes or loses a source, and here when
// it goes away itself.
DEValueOperation::~DEValueOperation() { DEParm::DropValueOpPassMemo(); }

// Leaves *out alone. ProcessParmOp presets it to the running value, so a kind without its own
// arithmetic changes nothing.
void DEValueOperation::PerformOp(float, float, float*) {}

// Only the link goes; the stored names stay, so BindByStoredNames can find the source again.
void DEValueOperation::DropSource() {
  if (fSource) DEParm::DropValueOpPassMemo();
  if (fSource) RemoveProvider(fSource);
  fSource = nullptr;
}

void DEValueOperation::SetOtherParm(DEParm* source) {
  DropSource();
  // Needed although DropSource does it too: DropSource skips the memo when there was no source
  // before.
  DEParm::DropValueOpPassMemo();
  fSource = source;
  if (!source) return;
  source->AddDependent(this);
  fParmName = source->InternalName();
  DEActor3D* actor = source->Actor();
  if (actor) {
    fActorName = actor->InternalName();
    fFigureName = actor->Figure() ? actor->Figure()->InternalName() : BString();
  } else {
    fFigureName = BString();
  }
  // The probable actor only stands in until a source is found. Were it kept, SetOtherParmByName
  // would look on it alone and never reach the figures or the scene.
  if (fProbableActor) {
    RemoveProvider(fProbableActor);
    fProbableActor = nullptr;
  }
}

// Being a dependent of the owner is what brings the owner's deletion to DeletingProvider. The old
// link is removed first, so setting the same owner again ends with one registration made anew.
void DEValueOperation::SetParm(DEParm* owner) {
  if (fOwner) RemoveProvider(fOwner);
  fOwner = owner;
  if (owner) owner->AddDependent(this);
}

void DEValueOperation::SetProbableActor(DEActor3D* actor) {
  if (actor == fProbableActor) return;
  if (fProbableActor) RemoveProvider(fProbableActor);
  fProbableActor = actor;
  if (actor) actor->AddDependent(this);
}

// The internal name is tried before the display name. A null actor finds nothing, so the result of
// a failed actor search can be passed straight in.
DEParm* DEValueOperation::LookUpOn(DEActor3D* actor, const char* parm) {
  if (!actor || !parm) return nullptr;
  DEParm* p = actor->FindParmByInternalName(parm);
  return p ? p : actor->FindParmByName(parm);
}

// When the actor lacks the channel, the present source and the stored names stay as they are.
void DEValueOperation::BindOn(DEActor3D* actor, const char* parm) {
  DEParm* p = LookUpOn(actor, parm);
  if (p) SetOtherParm(p);
}

void DEValueOperation::ReBindToActor(DEActor3D* actor) {
  // No actor means unbind but remember the names; an actor without the channel, in contrast,
  // leaves the old source bound.
  if (!actor) {
    DropSource();
    return;
  }
  BString parm = fParmName;
  BindOn(actor, parm.c_str());
}

void DEValueOperation::RefreshNames() {
  if (fSource && fSource->Actor() && !fSource->Actor()->InternalName().IsEmpty())
    fActorName = fSource->Actor()->InternalName();
  // An unbound operation takes its figure name from its owner's actor. Empty names are passed over
  // throughout, so a usable stored name is not wiped.
  DEActor3D* actor = fSource ? fSource->Actor() : (fOwner ? fOwner->Actor() : nullptr);
  if (actor && actor->Figure() && !actor->Figure()->InternalName().IsEmpty())
    fFigureName = actor->Figure()->InternalName();
}

void DEValueOperation::SetOtherParmByName(const char* figure, const char* actor, const char* parm) {
  if (!parm || !actor || !fScene) return;
  // The old source goes before the search, so a failed search leaves the operation unbound but
  // holding the new names for a later attempt.
  DropSource();
  // Copies first: the names may be this operation's own.
  BString parmName(parm), actorName(actor), figureName(figure ? figure : "");
  fParmName = parmName;
  fActorName = actorName;
  DEFigure* fig = nullptr;
  if (figure) {
    fFigureName = figureName;
    fig = fScene->GetFigureByInternalName(figureName.c_str());
    if (!fig) fig = fScene->GetFigureByName(figureName.c_str());
  } else {
    fFigureName = BString();
  }
  // A probable actor decides alone: if it lacks the channel, nothing else is searched and the
  // operation stays unbound.
  if (fProbableActor) {
    BindOn(fProbableActor, parmName.c_str());
    return;
  }
  DEActor3D* candidate = FigureActorNamed(fig, actorName.c_str());
  DEActor3D* ownerActor = fOwner ? fOwner->Actor() : nullptr;
  DEFigure* ownerFigure = ownerActor ? ownerActor->Figure() : nullptr;
  bool fallBack = false;
  // For an owner on a conforming figure, the part of the figure it conforms to comes first, even
  // when the named figure has such a part. An owner on a garment naming "hip" thus reads the
  // wearer's hip; the garment's own hip serves only when the wearer's lacks the channel.
  if (ownerFigure && ownerFigure->ConformingTarget()) {
    DEActor3D* onTarget = FigureActorNamed(ownerFigure->ConformingTarget(), actorName.c_str());
    if (onTarget) {
      if (DEParm* p = LookUpOn(onTarget, parmName.c_str())) {
        SetOtherParm(p);
      } else if (DEActor3D* own = FigureActorNamed(ownerFigure, actorName.c_str())) {
        BindOn(own, parmName.c_str());
      } else {
        fallBack = true;
      }
    } else {
      fallBack = true;
    }
  } else if (candidate) {
    BindOn(candidate, parmName.c_str());
  } else {
    fallBack = true;
  }
  // The scene-wide search runs only when no part of that name turned up. A part that was found but
  // lacks the channel does not lead here in the branches above, so a like-named part elsewhere is
  // not taken for it.
  if (!fallBack || !fOwner) return;
  // A part named with its figure's number (hip:1) is the part of that very
  // figure when there is one.
  DEActor3D* sceneActor = fScene->GetActorByInternalNameExactFirst(actorName.c_str());
  if (!sceneActor) sceneActor = fScene->GetActorByName(actorName.c_str());
  if (!sceneActor) return;
  if (DEParm* p = LookUpOn(sceneActor, parmName.c_str())) {
    SetOtherParm(p);
  } else if (ownerFigure) {
    BindOn(FigureActorNamed(ownerFigure, actorName.c_str()), parmName.c_str());
  }
}

bool DEValueOperation::BindByStoredNames() {
  if (fSource) return true;
  // Without a channel name there is nothing to search for, and the operation stays without effect.
  if (fParmName.IsEmpty()) return false;
  BString figure = fFigureName, actor = fActorName, parm = fParmName;
  SetOtherParmByName(figure.IsEmpty() ? nullptr : figure.c_str(), actor.c_str(), parm.c_str());
  return fSource != nullptr;
}

void DEValueOperation::ProcessParmOp(float* value) {
  if (!value || !fEnabled) return;
  if (!BindByStoredNames()) return;
  float source = 0.0f;
  DEParm::ReadSourceValue(fSource, &source);
  int id = fSource->ObjectID();
  DEActor3D* sourceActor = fSource->Actor();
  // Only rotation channels of a conforming actor, or of one on a switched-on IK chain, can differ
  // from the true rotation; other sources are used as read.
  if (id >= 67 && id <= 69 && sourceActor &&
      (sourceActor->ConformingTargetActor() || (sourceActor->IKChain() && sourceActor->IKChain()->GetOnOff()))) {
    // The channel does not show the actor's true rotation: the transform
    // pass applies this operation's actor again once the chains are solved.
    DEScene* scene = fScene ? fScene : sourceActor->Scene();
    if (scene && !scene->fIKReResolve) {
      // A channel may be evaluated several times before the pass runs; the search keeps the
      // operation listed once, so it is not applied twice from the list.
      bool listed = false;
      for (long i = 0; i < scene->fPendingValueOps.GetCount() && !listed; ++i)
        listed = scene->fPendingValueOps[i] == this;
      if (!listed) scene->fPendingValueOps.Append(this);
    } else if (scene) {
      float angle = 0.0f;
      if (ActualRotation(sourceActor, id - 67, &angle)) source = angle;
    }
  }
  // A result beyond the float range (a source times a strength that
  // overflows, a quotient of a divisor close to 0) would put no number into
  // the pose: the value stays as it was, as it does for a divisor of 0.
  float result = *value;
  PerformOp(*value, source, &result);
  // With Plus, a source of 1e20 at strength 1e20 overflows to infinity, and a running value of 5
  // stays 5. A running value that is itself not finite is replaced whatever the result.
  if (std::isfinite(result) || !std::isfinite(*value)) *value = result;
}

// Neither source, owner, probable actor nor scene is copied. The copy needs SetParm for its owner
// and a scene before its names can be bound.
void DEValueOperation::CloneInfoTo(DEValueOperation* other) {
  if (!other) return;
  other->fNoFigure = fNoFigure;
  other->fFigureName = fFigureName;
  other->fActorName = fActorName;
  other->fParmName = fParmName;
  other->fEnabled = fEnabled;
  other->fStrength = fStrength;
}

void DEValueOperation::WriteValueOp(BFile* file) {
  if (!file) return;
  // A last attempt to bind, so that the names written are those of the real source where one can
  // be found.
  if (!fSource && fProbableActor) BindOn(fProbableActor, fParmName.c_str());
  BString figure, actor, parm;
  if (fSource && fSource->Actor()) {
    DEActor3D* a = fSource->Actor();
    figure = a->Figure() ? a->Figure()->InternalName() : BString("_NO_FIG_");
    actor = a->InternalName();
    parm = fSource->InternalName();
  } else if (!fSource && !fParmName.IsEmpty() && !fActorName.IsEmpty()) {
    // Still unbound: written from the stored names so that saving keeps it.
    figure = fFigureName.IsEmpty() ? BString("_NO_FIG_") : fFigureName;
    actor = fActorName;
    parm = fParmName;
  } else {
    // A source without an actor, or an unbound operation lacking its actor or channel name, cannot
    // be named in the file and is left out whole.
    return;
  }
  // Cuts the figure number off the actor name: "hip:1" becomes "hip". A colon in first place is
  // kept, as cutting there would leave an empty name.
  if (fNoFigure) {
    const char* s = actor.c_str();
    const char* colon = std::strrchr(s, ':');
    if (colon && colon != s) actor = BString(s).Left(static_cast<int>(colon - s));
  }
  file->printf("\t\t\t%s\n", Keyword());
  // One name a line: a break inside a name would shift the lines that follow.
  file->printf("\t\t\t\t%s\n", DEWriteSafeText(figure.c_str()).c_str());
  file->printf("\t\t\t\t%s\n", DEWriteSafeText(actor.c_str()).c_str());
  file->printf("\t\t\t\t%s\n", DEWriteSafeText(parm.c_str()).c_str());
  file->printf("\t\t\t\tstrength %s\n", DEWriteFloatText(fStrength, "%f").c_str());
  WriteExtraLines(file);
}

// May delete this operation, so a caller must not touch it afterwards. Each pointer is cleared
// before the deletion, and losing the probable actor alone leaves the operation alive.
void DEValueOperation::DeletingProvider(BDependentProvider* gone) {
  bool sourceWent = false;
  if (gone && gone == fSource) {
    fSource = nullptr;
    sourceWent = true;
  }
  if (gone && gone == fProbableActor) {
    RemoveProvider(fProbableActor);
    fProbableActor = nullptr;
    return;
  }
  if (gone && gone == fOwner) {
    fOwner = nullptr;
    RemoveProvider(gone);
    delete this;
    return;
  }
  RemoveProvider(gone);
  if (sourceWent) delete this;
}

// ---------------------------------------------------------------------------
// The kinds

void DEValueOpPlus::PerformOp(float r, float s, float* out) { *out = s * fStrength + r; }
// In the arithmetic kinds the strength scales the source, not the result. For a running value of
// 10, a source of 4 and strength 0.5: Plus gives 12, Minus 8, Times 20, DivideBy 5 and DivideInto
// 0.2.
void DEValueOpMinus::PerformOp(float r, float s, float* out) { *out = r - s * fStrength; }
void DEValueOpTimes::PerformOp(float r, float s, float* out) { *out = s * fStrength * r; }

void DEValueOpDivideBy::PerformOp(float r, float s, float* out) {
  // The strength is part of the divisor, so a strength of 0 also leaves the running value as it
  // was.
  float d = s * fStrength;
  *out = (d == 0.0f) ? r : r / d;
}

void DEValueOpDivideInto::PerformOp(float r, float s, float* out) { *out = (r == 0.0f) ? 0.0f : s * fStrength / r; }

void DEValueOpDeltaAdd::PerformOp(float r, float s, float* out) { *out = s * fStrength + r; }

// The delta is the strength itself, written a second time after the common strength line.
void DEValueOpDeltaAdd::WriteExtraLines(BFile* file) {
  file->printf("\t\t\t\tdeltaAddDelta %s\n", DEWriteFloatText(fStrength, "%f").c_str());
}

// The id is compared before the cast because the cast itself checks nothing; an object of another
// kind is deleted and null returned. The copy belongs to the caller.
#define DE_VALUE_OP_CLONE(Name)                                                           \
  DEValueOperation* Name::Clone() {                                                       \
    DESceneObject* obj = DEScene::CreateObject(ObjectID(), nullptr, nullptr);             \
    if (!obj || obj->ObjectID() != ObjectID()) {                                          \
      DESceneObjectDeleter(obj);                                                          \
      return nullptr;                                                                     \
    }                                                                                     \
    DEValueOperation* copy = static_cast<DEValueOperation*>(obj);                         \
    CloneInfoTo(copy);                                                                    \
    return copy;                                                                          \
  }
DE_VALUE_OP_CLONE(DEValueOpPlus)
DE_VALUE_OP_CLONE(DEValueOpMinus)
DE_VALUE_OP_CLONE(DEValueOpTimes)
DE_VALUE_OP_CLONE(DEValueOpDivideBy)
DE_VALUE_OP_CLONE(DEValueOpDivideInto)
DE_VALUE_OP_CLONE(DEValueOpDeltaAdd)
#undef DE_VALUE_OP_CLONE

DEValueOpKey::DEValueOpKey(DEScene* scene, DESceneObjectHandler* handler)
    : DEValueOperation(static_cast<ID>(175), scene, handler), fCurve(nullptr), fCurveDirty(false), fUnordered(false) {}

DEValueOpKey::~DEValueOpKey() { delete fCurve; }

// With the keys gone no NaN is left among them, so AddKey may search by halves again.
void DEValueOpKey::ClearKeys() {
  while (!fKeyPoints.empty()) fKeyPoints.pop_back();
  delete fCurve;
  fCurve = nullptr;
  fCurveDirty = false;
  fUnordered = false;
}

// With keys at 1 and 3, adding 2 finds the key at 3 and goes in before it, while adding 3 again
// only replaces its y. A NaN x goes in at the front, since no key compares below it.
void DEValueOpKey::AddKey(float x, float y) {
  // The place is the first key not below x. The keys are in ascending x, so
  // it is searched for, and a file's keys (listed in ascending x) read in
  // linear time; once a NaN x is among them the keys are walked instead.
  if (std::isnan(x)) fUnordered = true;
  using Key = std::pair<float, float>;
  auto it = fUnordered ? std::find_if(fKeyPoints.begin(), fKeyPoints.end(), [x](const Key& k) { return !(k.first < x); })
                       : std::lower_bound(fKeyPoints.begin(), fKeyPoints.end(), x,
                                          [](const Key& k, float v) { return k.first < v; });
  if (it != fKeyPoints.end() && it->first == x)
    it->second = y;
  else
    fKeyPoints.insert(it, {x, y});
  fCurveDirty = true;
}

// The match is exact, without tolerance, and a miss leaves both arguments untouched.
bool DEValueOpKey::FindKey(float& x, float& y) const {
  for (const auto& k : fKeyPoints)
    if (k.first == x) {
      x = k.first;
      y = k.second;
      return true;
    }
  return false;
}

// Walks the keys instead of searching by halves, so it also works with a NaN among them. It must
// return right after the erase, which invalidates the iterator.
void DEValueOpKey::DeleteKey(float x) {
  for (auto it = fKeyPoints.begin(); it != fKeyPoints.end(); ++it)
    if (it->first == x) {
      fKeyPoints.erase(it);
      fCurveDirty = true;
      return;
    }
}

// A running value of 0 leaves just the curve's part of the sum; without keys the answer is 0.
float DEValueOpKey::CurveValue(float x) {
  float out = 0.0f;
  PerformOp(0.0f, x, &out);
  return out;
}

void DEValueOpKey::UpdateKeys() {
  delete fCurve;
  fCurve = nullptr;
  fCurveDirty = false;
  // Fewer than two keys need no curve: PerformOp answers those cases from the keys directly.
  if (fKeyPoints.size() < 2) return;
  fCurve = new BAcmSpline(fKeyPoints[0].first, fKeyPoints[0].second, fKeyPoints[1].first, fKeyPoints[1].second, 0.0f);
  // A curve that takes no more points stays as it is: the rest are not tried.
  for (size_t i = 2; i < fKeyPoints.size(); ++i)
    if (fCurve->AddSplinePoint(fKeyPoints[i].first, fKeyPoints[i].second, 0) == 0) break;
  fCurve->CreateCoefficients();
}

void DEValueOpKey::PerformOp(float r, float s, float* out) {
  const size_t n = fKeyPoints.size();
  if (n == 0) {
    *out = r;
    return;
  }
  const auto& first = fKeyPoints.front();
  const auto& last = fKeyPoints.back();
  float f;
  // The end values are held outside the keys, and a single key gives its y everywhere. The curve
  // is therefore asked only for places between the outer keys.
  if (first.first >= s || n <= 1) {
    f = first.second;
  } else if (s >= last.first) {
    f = last.second;
  } else if (n == 2) {
    // Two keys are joined by a straight line: with (0, 10) and (4, 20), a source of 1 gives 12.5.
    f = (last.first == first.first) ? first.second
                                    : first.second + (last.second - first.second) * ((s - first.first) / (last.first - first.first));
  } else {
    // Built at first use after a change, so adding many keys costs one rebuild.
    if (!fCurve || fCurveDirty) UpdateKeys();
    f = fCurve ? fCurve->GetYVal(s) : first.second;
  }
  *out = r + f;
}

void DEValueOpKey::WriteExtraLines(BFile* file) {
  file->printf("\t\t\t\tbeginValueKeys\n");
  for (const auto& k : fKeyPoints)
    file->printf("\t\t\t\t\tvalueKey %s %s\n", DEWriteFloatText(k.first, "%g").c_str(), DEWriteFloatText(k.second, "%g").c_str());
  file->printf("\t\t\t\tendValueKeys\n");
}

DEValueOperation* DEValueOpKey::Clone() {
  DESceneObject* obj = DEScene::CreateObject(ObjectID(), nullptr, nullptr);
  if (!obj || obj->ObjectID() != ObjectID()) {
    DESceneObjectDeleter(obj);
    return nullptr;
  }
  DEValueOpKey* copy = static_cast<DEValueOpKey*>(obj);
  CloneInfoTo(copy);
  copy->fKeyPoints = fKeyPoints;
  // The flag must travel with the keys; without it AddKey on the copy would search by halves
  // across a NaN. The curve is not shared, as each operation deletes its own.
  copy->fUnordered = fUnordered;
  copy->UpdateKeys();
  return copy;
}

// The ids are those the constructors hand to the base class, so a new kind needs its number in
// both places. The caller owns the result.
DEValueOperation* DENewValueOperation(int id, DEScene* scene, DESceneObjectHandler* handler) {
  switch (id) {
    case 169:
      return new DEValueOpPlus(scene, handler);
    case 170:
      return new DEValueOpMinus(scene, handler);
    case 171:
      return new DEValueOpTimes(scene, handler);
    case 172:
      return new DEValueOpDivideBy(scene, handler);
    case 173:
      return new DEValueOpDivideInto(scene, handler);
    case 174:
      return new DEValueOpDeltaAdd(scene, handler);
    case 175:
      return new DEValueOpKey(scene, handler);
    default:
      return nullptr;
  }
}
