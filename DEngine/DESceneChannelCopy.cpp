// Copying channel values and limits between actors and sides.
#include "DESceneChannelCopy.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DESmoothScaleParm.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "PB_Assert.h"

void makeSymmetryName(BString& out, const char* name) {
  if (!name || !name[0]) {
    out = "";
    return;
  }
  std::string s(name);
  if (s[0] == 'r')
    s[0] = 'l';
  else if (s[0] == 'l')
    s[0] = 'r';
  if (strncmp(name, "right", 5) == 0) s = "left" + std::string(name + 5);
  if (strncmp(name, "Right", 5) == 0) s = "Left" + std::string(name + 5);
  if (strncmp(name, "left", 4) == 0) s = "right" + std::string(name + 4);
  if (strncmp(name, "Left", 4) == 0) s = "Right" + std::string(name + 4);
  out = s.c_str();
}

bool isSymmetryName(const char* name, const char* other) {
  if (!name || !name[0] || !other || !other[0]) return false;
  std::string flipped(name);
  if (flipped[0] == 'r')
    flipped[0] = 'l';
  else if (flipped[0] == 'l')
    flipped[0] = 'r';
  if (flipped == other) return true;
  if (strncmp(name, "right", 5) == 0 && ("left" + std::string(name + 5)) == other) return true;
  if (strncmp(name, "left", 4) == 0 && ("right" + std::string(name + 4)) == other) return true;
  return false;
}

namespace {

float PlainValue(DEParm* parm) {
  float v = 0.0f;
  parm->SetSkipParmValueOps(true);
  parm->GetValue(&v);
  parm->SetSkipParmValueOps(false);
  return v;
}

// Limits scaled by a negative factor swap ends; a positive factor leaves
// them as they are. The force-limits flag follows the source.
void CopyLimits(DEParm* source, DEParm* target, float factor) {
  // Both ends are read before either is written: a channel mirrored onto
  // itself would otherwise swap in its new minimum as the old one.
  const float low = source->MinValue();
  const float high = source->MaxValue();
  if (factor < 0.0f) {
    target->SetMinValue(high * factor);
    target->SetMaxValue(factor * low);
  } else {
    target->SetMinValue(low);
    target->SetMaxValue(high);
  }
  const uint32_t force = source->Flags() & kParmForceLimits;
  target->SetFlags((target->Flags() & ~static_cast<uint32_t>(kParmForceLimits)) | force);
}

// Calls fn for each morph target of a and each channel of b with its
// internal name.
template <typename Fn>
void ForEachTargetPair(DEActor3D* a, DEActor3D* b, Fn fn) {
  if (!a || !b) return;
  for (long i = 0; i < a->NumParms(); ++i) {
    DEParm* source = a->Parms().GetAt(static_cast<int>(i));
    if (!source || !source->IsA(DESceneObject::kTargetParm)) continue;
    for (long j = 0; j < b->NumParms(); ++j) {
      DEParm* target = b->Parms().GetAt(static_cast<int>(j));
      if (target && target != source && strcmp(target->GetInternalName(), source->GetInternalName()) == 0)
        fn(source, target);
    }
  }
}

}  // namespace

void DEScene::CopyActorParmToActorParmEx(DEActor3D* source, const char* sourceName, DEActor3D* target,
                                         const char* targetName, long typeCode, float factor, bool copyValue,
                                         bool copyLimits) {
  if (!source || !target) return;
  DEParm* from = source->FindParmByNameAndCode(sourceName, typeCode);
  DEParm* to = target->FindParmByNameAndCode(targetName, typeCode);
  if (!from || !to) return;
  // The value is read before anything is written, so a channel copied onto
  // itself reads it within its old limits. The limits are set before the
  // value: a target that forces its old limits would clamp the copied value
  // to them (a mirrored rotation to the unmirrored range).
  const float value = copyValue ? PlainValue(from) : 0.0f;
  if (copyLimits) CopyLimits(from, to, factor);
  if (copyValue) to->SetValue(value * factor);
}

void DEScene::CopyActorParmToActorParm(DEFigure* figure, const char* sourcePart, const char* sourceName,
                                       const char* targetPart, const char* targetName, float factor, long typeCode,
                                       bool copyLimits) {
  if (!figure || (ChangeFlags() & kSetupMode)) return;
  DEActor3D* source = figure->FindBodyPartByInternalName(sourcePart);
  DEActor3D* target = figure->FindBodyPartByInternalName(targetPart);
  if (source && target)
    CopyActorParmToActorParmEx(source, sourceName, target, targetName, typeCode, factor, true, copyLimits);
}

void DEScene::CopyParmToParm(DEParm* source, DEParm* target, float factor, bool copyLimits, bool) {
  if (!source || !target) return;
  const float value = PlainValue(source);
  if (copyLimits) CopyLimits(source, target, factor);
  target->SetValue(value * factor);
}

void DEScene::CopyParmLimits(DEParm* source, DEParm* target, float factor) {
  if (source && target) CopyLimits(source, target, factor);
}

void DEScene::CopyAllTargetParms(DEActor3D* source, DEActor3D* target, bool withLimits) {
  ForEachTargetPair(source, target, [withLimits](DEParm* from, DEParm* to) {
    if (withLimits) CopyLimits(from, to, 1.0f);
    to->SetValue(PlainValue(from));
  });
}

void DEScene::CopyAllTargetParmLimits(DEActor3D* source, DEActor3D* target) {
  ForEachTargetPair(source, target, [](DEParm* from, DEParm* to) { CopyLimits(from, to, 1.0f); });
}

void DEScene::SwapAllTargetParms(DEActor3D* a, DEActor3D* b) {
  ForEachTargetPair(a, b, [](DEParm* x, DEParm* y) {
    const float vx = PlainValue(x), vy = PlainValue(y);
    x->SetValue(vy);
    y->SetValue(vx);
  });
}

void DEScene::CopyAllTargetParms(DEFigure* figure, const char* sourceName, const char* targetName, bool withLimits) {
  if (!figure) return;
  DEActor3D* source = figure->FindBodyPartByInternalName(sourceName);
  DEActor3D* target = figure->FindBodyPartByInternalName(targetName);
  if (source && target) CopyAllTargetParms(source, target, withLimits);
}

void DEScene::CopyAllTargetParmLimits(DEFigure* figure, const char* sourceName, const char* targetName) {
  if (!figure) return;
  DEActor3D* source = figure->FindBodyPartByInternalName(sourceName);
  DEActor3D* target = figure->FindBodyPartByInternalName(targetName);
  if (source && target) CopyAllTargetParmLimits(source, target);
}

void DEScene::SwapAllTargetParms(DEFigure* figure, const char* aName, const char* bName) {
  if (!figure) return;
  DEActor3D* a = figure->FindBodyPartByInternalName(aName);
  DEActor3D* b = figure->FindBodyPartByInternalName(bName);
  if (a && b) SwapAllTargetParms(a, b);
}

void SymmetrifyDependencies(DEActor3D*, DEActor3D*) {}

namespace {

// The actor's own joint channel of a joint type code: the first channel of
// the code that belongs to the actor and is not the flipped half of a pair.
DEDeformerParm* findItsJoint(DEActor3D* actor, int code) {
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    if (p && p->TypeCode() == code && p->Actor() == actor && !(p->Flags() & kParmFlipped) &&
        p->IsA(DESceneObject::kDeformerParmKind))
      return static_cast<DEDeformerParm*>(p);
  }
  return nullptr;
}

struct Mirror {
  bool on;
  VERTEX Point(const float* p) const { return VERTEX{on ? -p[0] : p[0], p[1], p[2]}; }
};

void CopyRotationLimits(DEActor3D* source, DEActor3D* target, int code, bool mirror) {
  DEParm* from = source->FindParmByCode(code);
  DEParm* to = target->FindParmByCode(code);
  if (!from || !to) return;
  if (mirror && code != 1) {
    const float lo = from->MinValue(), hi = from->MaxValue();
    to->SetMinValue(-hi);
    to->SetMaxValue(-lo);
  } else {
    to->SetMinValue(from->MinValue());
    to->SetMaxValue(from->MaxValue());
  }
}

// Every deformer channel of every actor of the actor's figure.
template <typename Fn>
void ForEachFigureDeformer(DEActor3D* actor, Fn fn) {
  DEFigure* figure = actor->Figure();
  for (long k = 0; figure && k < figure->NumActors(); ++k) {
    DEActor3D* other = figure->ActorAt(k);
    for (long j = 0; other && j < other->NumParms(); ++j) {
      DEParm* p = other->Parms().GetAt(static_cast<int>(j));
      if (p && p->IsA(DESceneObject::kDeformerParmKind)) fn(static_cast<DEDeformerParm*>(p));
    }
  }
}

const int kJointKind = 80;
const int kSmoothTranKind = 88;
const int kSmoothScaleKind = 77;
const int kSmoothTranId = 89;
const int kSmoothScaleId = 78;

// Whether the actor has a channel of exactly that internal name and code.
bool HasChannel(DEActor3D* actor, const char* name, long code) {
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    if (p && p->TypeCode() == code && strcmp(p->GetInternalName(), name) == 0) return true;
  }
  return false;
}

// The target figure's part named as x (internal name, else display name).
DEActor3D* PartNamedAs(DEFigure* figure, DEActor3D* x) {
  DEActor3D* found = figure->FindBodyPartByInternalName(x->GetInternalName());
  return found ? found : figure->FindBodyPartByExternalName(x->GetName());
}

// Joints of the source that the target of another figure lacks are made on
// the target, last first, each deforming the target's parts named as the
// source joint's other actors, and take the source joint's data. The
// counterparts on those parts are made by the joint itself. A flipped
// counterpart of the source is left to its own primary, and a joint the
// target already has (same name and code) is not made twice.
void CopyNewJoints(DEActor3D* source, DEActor3D* target, std::vector<DEParm*>& handled) {
  DEFigure* figure = target->Figure();
  for (long i = source->NumParms() - 1; i >= 0; --i) {
    auto* joint = dynamic_cast<DEJointParm*>(source->Parms().GetAt(static_cast<int>(i)));
    if (!joint || !joint->IsA(kJointKind) || (joint->Flags() & kParmFlipped) || joint->OtherActors().empty()) continue;
    if (std::find(handled.begin(), handled.end(), joint) != handled.end()) continue;
    if (HasChannel(target, joint->GetInternalName(), joint->TypeCode())) continue;
    auto* made = dynamic_cast<DEJointParm*>(DEScene::CreateObject(DESceneObject::kJointParm, target->Scene(), nullptr));
    if (!made) continue;
    float a[4];
    joint->GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
    made->IJoint(nullptr, joint->GetInternalName(), 1, static_cast<int>(joint->TypeCode()), target,
                 static_cast<int>(joint->Flags()), target->Geom(), nullptr, a[0], a[1], a[2], a[3],
                 joint->TwistRange()[0], joint->TwistRange()[1]);
    target->PrependParm(made);
    std::vector<DEActor3D*> others;
    for (DEActor3D* other : joint->OtherActors()) {
      DEActor3D* there = other ? PartNamedAs(figure, other) : nullptr;
      if (there && there != target && std::find(others.begin(), others.end(), there) == others.end())
        others.push_back(there);
    }
    for (DEActor3D* there : others) {
      made->AddOtherActor(there);
      if (!made->GetOtherDeformerParm(there)) DECloneDeformToOtherActor(made, there, false);
    }
    // Making a counterpart points the joint at that part alone.
    made->SetOtherActor(nullptr);
    for (DEActor3D* there : others) made->AddOtherActor(there);
    made->CopyDataFromOtherFigure(joint);
    handled.push_back(joint);
  }
}

}  // namespace

void DEScene::CopyAllJointParms(DEActor3D* source, DEActor3D* target, bool mirror, bool copyNewJoints) {
  // A part copied onto itself already has its own set-up; going on would
  // delete its smoothing deformers as the target's and find none left to
  // copy back as the source's.
  if (!source || !target || source == target) return;
  const Mirror m{mirror};

  const VERTEX end = m.Point(source->EndPoint());
  target->SetEndPoint(end.x, end.y, end.z);

  const float* o = source->OrientationAngles();
  target->SetOrientation(o[0], mirror ? -o[1] : o[1], mirror ? -o[2] : o[2], false, true, false);

  const VERTEX origin = m.Point(source->Origin());
  target->SetOffset(&origin, true, true, false);
  const VERTEX reset = m.Point(source->ResetOrigin());
  target->SetResetOrigin(&reset);
  const VERTEX original = m.Point(source->OriginalOrigin());
  target->SetOriginalOrigin(&original);

  long from[3] = {0, 0, 0}, to[3] = {0, 0, 0};
  source->GetGimbal(from);
  target->GetGimbal(to);
  if (from[0] != to[0] || from[1] != to[1] || from[2] != to[2])
    target->SetGimbal(from, true, source->FindParmByCode(45) != nullptr);

  if (!source->Figure() || !target->Figure()) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }

  // Joint channels of the actor's own joint, one per joint code.
  std::vector<DEParm*> handled;
  for (int code = 30; code <= 35; ++code) {
    DEDeformerParm* a = findItsJoint(source, code);
    DEDeformerParm* b = findItsJoint(target, code);
    if (!a || !b) continue;
    if (mirror)
      b->CopyDataFromOtherSide(a, (code - 30) % 3);
    else
      b->CopyDataFromOtherFigure(a);
    ForEachFigureDeformer(target, [b](DEDeformerParm* candidate) { copyFlippedJointInfo(candidate, b); });
    handled.push_back(a);
  }

  if (copyNewJoints && source->Figure() != target->Figure() && source->NumParms() > 0 &&
      source->NumParms() != target->NumParms())
    CopyNewJoints(source, target, handled);

  // The target's smoothing deformers are replaced by copies of the source's.
  for (long i = target->NumParms() - 1; i >= 0; --i) {
    DEParm* p = target->Parms().GetAt(static_cast<int>(i));
    if (p && (p->IsA(kSmoothScaleKind) || p->IsA(kSmoothTranKind))) target->DeleteParm(p, true);
  }
  const long sourceCount = source->NumParms();
  for (long i = 0; i < sourceCount; ++i) {
    DEParm* p = source->Parms().GetAt(static_cast<int>(i));
    if (!p || !p->IsA(DESceneObject::kDeformerParmKind)) continue;
    auto* src = static_cast<DEDeformerParm*>(p);
    BString name(src->GetInternalName());
    if (mirror) makeSymmetryName(name, src->GetInternalName());
    VERTEX centre;
    target->GetOffset(&centre);
    if (src->TypeCode() == 121 && src->IsA(kSmoothTranKind)) {
      auto* made = static_cast<DESmoothTranParm*>(CreateObject(kSmoothTranId, this, nullptr));
      made->ISmoothTran(nullptr, name.c_str(), 1, 121, target, 0, target->Geom(), &centre);
      target->AddParm(made, true);
      if (src->Flags() & kParmFlipped) made->SetFlags(made->Flags() | kParmFlipped);
      if (mirror)
        made->CopyDataFromOtherSide(src, 0);
      else
        made->CopyDataFromOtherFigure(src);
      for (long k = 0; k < target->Figure()->NumActors(); ++k) {
        DEActor3D* actor = target->Figure()->ActorAt(k);
        for (long j = 0; actor && j < actor->NumParms(); ++j)
          copyFlippedTranInfo(actor->Parms().GetAt(static_cast<int>(j)), made);
      }
    } else if (src->TypeCode() == 36 && src->IsA(kSmoothScaleKind)) {
      auto* scale = static_cast<DESmoothScaleParm*>(src);
      const int axis = scale->Axis();
      auto* made = static_cast<DESmoothScaleParm*>(CreateObject(kSmoothScaleId, this, nullptr));
      made->ISmoothScale(nullptr, name.c_str(), 1, 36, target, 0, target->Geom(), &centre, axis, 0, 0, 0, 0);
      target->AddParm(made, true);
      if (src->Flags() & kParmFlipped) made->SetFlags(made->Flags() | kParmFlipped);
      if (mirror)
        made->CopyDataFromOtherSide(src, axis);
      else
        made->CopyDataFromOtherFigure(src);
      ForEachFigureDeformer(target, [made](DEDeformerParm* candidate) { copyFlippedScaleInfo(candidate, made); });
    }
  }

  for (int code = 1; code <= 3; ++code) CopyRotationLimits(source, target, code, mirror);

  MatchJointsToGimbals(target);
  target->SetEndPoint(end.x, end.y, end.z);
  target->ApplyParmsAsNeccessary();
}

void DEScene::CopyAllJointParms(DEFigure* figure, const char* sourceName, const char* targetName, bool mirror,
                                DEFigure* targetFigure, bool copyNewJoints) {
  if (!figure || (!mirror && !targetFigure)) return;
  DEActor3D* source = figure->FindBodyPartByInternalName(sourceName);
  DEActor3D* target = (targetFigure ? targetFigure : figure)->FindBodyPartByInternalName(targetName);
  if (source && target) CopyAllJointParms(source, target, mirror, copyNewJoints);
}
