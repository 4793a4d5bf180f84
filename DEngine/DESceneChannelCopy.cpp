// Copying channel values and limits between actors and sides.
#include "DESceneChannelCopy.h"

#include <cstring>
#include <string>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"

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
  if (factor < 0.0f) {
    target->SetMinValue(source->MaxValue() * factor);
    target->SetMaxValue(factor * source->MinValue());
  } else {
    target->SetMinValue(source->MinValue());
    target->SetMaxValue(source->MaxValue());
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
  if (copyValue) to->SetValue(PlainValue(from) * factor);
  if (copyLimits) CopyLimits(from, to, factor);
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
  target->SetValue(PlainValue(source) * factor);
  if (copyLimits) CopyLimits(source, target, factor);
}

void DEScene::CopyParmLimits(DEParm* source, DEParm* target, float factor) {
  if (source && target) CopyLimits(source, target, factor);
}

void DEScene::CopyAllTargetParms(DEActor3D* source, DEActor3D* target, bool withLimits) {
  ForEachTargetPair(source, target, [withLimits](DEParm* from, DEParm* to) {
    to->SetValue(PlainValue(from));
    if (withLimits) CopyLimits(from, to, 1.0f);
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
