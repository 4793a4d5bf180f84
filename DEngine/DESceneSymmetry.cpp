// Making one side of the current figure a mirror of the other: partner
// lookup by left/right prefixes, pose-channel copies and swaps with their
// mirror signs, the upper- and lower-body variants, straightening the spine.
#include "DESceneSymmetry.h"

#include <cstring>
#include <string>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEParm.h"
#include "DEScene.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

// Mirrors pose channels, joint channels and limits between paired parts of a figure, or swaps
// them. A part's partner is found by exchanging the side prefix of its internal name, and the row
// table gives each channel's code and mirror sign. The public commands first check that there is a
// current figure and, for paired limbs, that both sides have the same IK state. They then walk the
// actor tree or a list of part names, and each pair ends in a copy or swap helper. The figure
// commands close with FinishSymmetryCommand, which applies the result and flags the figures as
// changed.
struct PrefixPair {
  const char* from;
  const char* to;
};
// The order matters for long prefixes. "leftArm" first matches "l" and gives "reftArm", which
// finds no part, and only the third pair gives "rightArm".
const PrefixPair kLeftPrefixes[] = {{"l", "r"}, {"L", "R"}, {"left", "right"}, {"Left", "Right"}};
const PrefixPair kRightPrefixes[] = {{"r", "l"}, {"R", "L"}, {"right", "left"}, {"Right", "Left"}};

// One pose channel a symmetry copies or swaps.
struct SymmetryRow {
  // The code is the channel's type code and the factor its sign when mirrored. The two entries
  // index the string table for the channel name and differ between copy and swap in some rows:
  // code 3 copies under entry 10 but swaps under entry 4.
  int code;
  float factor;
  short copyEntry;
  short swapEntry;
};
// Table order is processing order; entry 1 is copied under three codes.
const SymmetryRow kRows[] = {
    {10, 1.0f, 5, 5},   {7, 1.0f, 6, 6},    {8, 1.0f, 7, 7},    {9, 1.0f, 8, 8},
    {1, 1.0f, 9, 2},    {3, -1.0f, 10, 4},  {2, -1.0f, 11, 3},  {26, 1.0f, 1, 1},
    {4, -1.0f, 12, 12}, {5, 1.0f, 13, 13},  {6, 1.0f, 14, 14},
};

// The table's text is taken whole: it is copied without a bound.
std::string StandardChannelName(short entry) {
  // The returned std::string is a copy of its own, so it outlives the local buffer.
  BString text;
  GetIndStringAsBString(&text, 1028, entry);
  return text.c_str();
}

// A body part of the figure by internal name, a figure-index suffix aside.
DEActor3D* FigurePart(DEFigure* figure, const char* name) {
  // Null arguments give null, so callers may pass a missing current figure straight in. The first
  // match in the figure's actor order wins.
  if (!figure || !name) return nullptr;
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* actor = figure->ActorAt(i);
    if (actor && actorInternalNameMatch(actor, name)) return actor;
  }
  return nullptr;
}

// Tests the first letter only, so a centre part such as "lowerBody" passes too. The partner lookup
// is what sorts such names out.
bool IsLeftName(const char* name) { return name && (name[0] == 'l' || name[0] == 'L'); }
bool IsRightName(const char* name) { return name && (name[0] == 'r' || name[0] == 'R'); }

// Both present with equally switched chains, or both absent.
bool SameIK(DEActor3D* a, DEActor3D* b) {
  // One present and one missing counts as different, while two missing parts count as the same. A
  // figure with no hands at all can therefore still be mirrored.
  if (!a || !b) return !a && !b;
  DEInkyChain* ca = a->IKChain();
  DEInkyChain* cb = b->IKChain();
  if (!ca || !cb) return !ca && !cb;
  return ca->GetOnOff() == cb->GetOnOff();
}

// Reads the channel with the actor told to skip value operations, so that the number swapped is
// the channel's own and not one with other channels' influence mixed in. The skip setting is off
// afterwards, whatever it was before.
float PlainValue(DEParm* parm) {
  DEActor3D* actor = parm->Actor();
  if (actor) actor->SetSkipParmValueOps(true);
  float v = 0.0f;
  parm->GetValue(&v);
  if (actor) actor->SetSkipParmValueOps(false);
  return v;
}

// The internal name takes precedence; the display name is tried only when no internal name
// matches.
DEParm* ChannelByName(DEActor3D* actor, const char* name) {
  DEParm* p = actor->FindParmByInternalName(name);
  return p ? p : actor->FindParmByName(name);
}

}  // namespace

// Tries the prefix pairs of the name's side in table order and returns the first mirrored name
// that exists in the figure. For "lHand" the first pair already gives "rHand".
DEActor3D* FigureActorSymmetricActor(DEFigure* figure, DEActor3D* actor) {
  if (!figure || !actor) return nullptr;
  const char* name = actor->GetInternalName();
  const PrefixPair* pairs = nullptr;
  if (IsLeftName(name))
    pairs = kLeftPrefixes;
  else if (IsRightName(name))
    pairs = kRightPrefixes;
  else
    return nullptr;
  for (int k = 0; k < 4; ++k) {
    const size_t n = strlen(pairs[k].from);
    // A pair whose prefix doesn't fit is passed over: "lHand" is never tried with "L" or "left".
    if (strncmp(name, pairs[k].from, n) != 0) continue;
    const std::string mirror = std::string(pairs[k].to) + (name + n);
    if (DEActor3D* partner = FigurePart(figure, mirror.c_str())) return partner;
  }
  return nullptr;
}

// A side letter alone isn't enough. A part called "lowerBody" would need a "rowerBody" to count,
// so without one it is treated as a centre part.
bool DEIsSymmetricalActor(DEActor3D* actor) {
  if (!actor) return false;
  const char* name = actor->GetInternalName();
  return (IsLeftName(name) || IsRightName(name)) && FigureActorSymmetricActor(actor->Figure(), actor) != nullptr;
}

// Doesn't check that the actor is a centre part; the callers do that with DEIsSymmetricalActor.
// The actor is redeformed once, after all its deformer channels have been changed.
void DESymmetrifyNonSymmetricalPrimaryDeformers(DEActor3D* actor, int direction) {
  if (!actor) return;
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    if (p && p->IsA(DESceneObject::kDeformerParmKind)) static_cast<DEDeformerParm*>(p)->Symmetrify(direction);
  }
  actor->RecalcDeforms(false);
}

// Exchanges two channels' values, multiplying both by the factor. With values 30 and 10 and a
// factor of -1, the first becomes -10 and the second -30. Nothing is written unless both channels
// are found.
void DEScene::SwapActorsParm(DEActor3D* a, const char* parmA, DEActor3D* b, const char* parmB, float factor,
                             long code) {
  if (!a || !b) return;
  DEParm* pa = ChannelByName(a, parmA);
  DEParm* pb = ChannelByName(b, parmB);
  // A code of -1 means the names alone decide and the type isn't checked.
  if (code == -1) {
    if (!pa || !pb) return;
  } else {
    if (pa && pa->TypeCode() != code) pa = nullptr;
    if (pb && pb->TypeCode() != code) pb = nullptr;
    // If either name fails or leads to a channel of another type, both channels are looked up
    // again by code. That keeps the two ends of the swap of one type.
    if (!pa || !pb) {
      pa = a->FindParmByCode(static_cast<int>(code));
      pb = b->FindParmByCode(static_cast<int>(code));
    }
    if (!pa || !pb) return;
  }
  // Both values are read before either is written, otherwise the second channel would get its own
  // value back.
  const float va = PlainValue(pa);
  const float vb = PlainValue(pb);
  pa->SetValue(vb * factor);
  pb->SetValue(va * factor);
}

// Resolves the part names in the current figure. A missing part becomes null, and the actor form
// then does nothing.
void DEScene::SwapActorsParm(const char* partA, const char* parmA, const char* partB, const char* parmB, float factor,
                             long code) {
  if (!fCurrentFigure) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  SwapActorsParm(FigurePart(fCurrentFigure, partA), parmA, FigurePart(fCurrentFigure, partB), parmB, factor, code);
}

// The answer is given twice, in the reference argument and as the return value.
bool DEScene::CheckSameIKStatusActors(DEActor3D* a, DEActor3D* b, bool& same) {
  same = SameIK(a, b);
  return same;
}

bool DEScene::CheckSameIKStatus(const char* a, const char* b) {
  bool same = false;
  // The parts are the current figure's, whose sides the commands mirror: a
  // part it lacks is absent, not another figure's part of that name.
  return CheckSameIKStatusActors(FigurePart(fCurrentFigure, a), FigurePart(fCurrentFigure, b), same);
}

// Copies from a to b, or from b to a when reverse is set. Neither actor may be null here; the form
// taking names checks that before calling.
int DEScene::CopyActorParmsForSymmetry(DEActor3D* a, DEActor3D* b, bool morphs, bool joints, bool limits,
                                       bool reverse) {
  DEActor3D* source = reverse ? b : a;
  DEActor3D* target = reverse ? a : b;
  // The rows also run when only limits are wanted, since the row copy receives both flags and is
  // told separately about each.
  if (morphs || limits) {
    for (const SymmetryRow& row : kRows) {
      const std::string name = StandardChannelName(row.copyEntry);
      // The row with code 26 runs three times under the same name, for codes 26, 27 and 28. Every
      // other row runs once.
      const int codes = row.code == 26 ? 3 : 1;
      for (int k = 0; k < codes; ++k)
        CopyActorParmToActorParmEx(source, name.c_str(), target, name.c_str(), row.code + k, row.factor, morphs,
                                   limits);
    }
  }
  if (morphs) CopyAllTargetParms(source, target, false);
  if (joints) CopyAllJointParms(source, target, true, false);
  if (limits) CopyAllTargetParmLimits(source, target);
  return 0;
}

// Returns -1 when the figure or either part is missing, which lets callers go through a fixed list
// of names that a figure may have only in part.
int DEScene::CopyActorParmsForSymmetry(DEFigure* figure, const char* aName, const char* bName, bool morphs,
                                       bool joints, bool limits, bool reverse) {
  if (!figure) return -1;
  DEActor3D* a = FigurePart(figure, aName);
  DEActor3D* b = FigurePart(figure, bName);
  if (!a || !b) return -1;
  return CopyActorParmsForSymmetry(a, b, morphs, joints, limits, reverse);
}

// Running this twice on a pair undoes it, because each sign is applied twice: 30 and 10 under -1
// become -10 and -30, then 30 and 10 again. Callers must therefore reach each pair only once.
int DEScene::SwapActorParmsForSymmetry(DEActor3D* a, DEActor3D* b) {
  if (!a || !b) return -1;
  for (const SymmetryRow& row : kRows) {
    const std::string name = StandardChannelName(row.swapEntry);
    SwapActorsParm(a, name.c_str(), b, name.c_str(), row.factor, row.code);
  }
  SwapAllTargetParms(a, b);
  return 0;
}

int DEScene::SwapActorParmsForSymmetry(DEFigure* figure, const char* aName, const char* bName) {
  if (!figure) return -1;
  DEActor3D* a = FigurePart(figure, aName);
  DEActor3D* b = FigurePart(figure, bName);
  if (!a || !b) return -1;
  return SwapActorParmsForSymmetry(a, b);
}

// Handles the actor before its children. Only parts on the leading side act, so a pair is treated
// once although the walk may pass both partners, and in a copy the leading side is the source.
// Centre parts do nothing themselves but are still descended through. The codes -1 and -2 stand
// for no actor and an actor without a figure.
int DEScene::SymmetryRecurse(DEActor3D* actor, bool morphs, bool joints, bool limits, bool swap, bool leftSide) {
  if (!actor) return -1;
  if (!actor->Figure()) return -2;
  const char* name = actor->GetInternalName();
  if (leftSide ? IsLeftName(name) : IsRightName(name)) {
    if (DEActor3D* partner = FigureActorSymmetricActor(actor->Figure(), actor)) {
      if (swap)
        SwapActorParmsForSymmetry(actor, partner);
      else
        CopyActorParmsForSymmetry(actor, partner, morphs, joints, limits, false);
    }
  }
  // Only the actor's own figure is mirrored: a figure or prop carried by one
  // of its parts (a figure held in a hand) keeps its pose.
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = children.GetCount() - 1; i >= 0; --i) {
    DEActor3D* child = children.GetAt(static_cast<int>(i));
    if (child && child->Figure() == actor->Figure())
      SymmetryRecurse(child, morphs, joints, limits, swap, leftSide);
  }
  return 0;
}

int DEScene::SymmetryLeftToRightRecurse(DEActor3D* actor, bool morphs, bool joints, bool limits, bool swap) {
  return SymmetryRecurse(actor, morphs, joints, limits, swap, true);
}

int DEScene::SymmetryRightToLeftRecurse(DEActor3D* actor, bool morphs, bool joints, bool limits, bool swap) {
  return SymmetryRecurse(actor, morphs, joints, limits, swap, false);
}

// Applies once from the BODY part after all channels are set. Without a current figure or such a
// part only the change flag is set.
void DEScene::FinishSymmetryCommand() {
  if (DEActor3D* body = FigurePart(fCurrentFigure, "BODY")) body->ApplyParms();
  SetChangeFlag(kFiguresChanged);
}

// Goes through the figure's flat actor list instead of the tree, so parts are reached however they
// are parented. Returns 2 without a current figure, 1 when feet or hands differ in IK state, and 0
// when done.
int DEScene::SymmetrySides(bool morphs, bool joints, bool limits, bool leftSide) {
  if (!fCurrentFigure) return 2;
  if (!CheckSameIKStatus("lFoot", "rFoot") || !CheckSameIKStatus("lHand", "rHand")) return 1;
  DEFigure* figure = fCurrentFigure;
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* actor = figure->ActorAt(i);
    if (!actor || !(leftSide ? IsLeftName(actor->GetInternalName()) : IsRightName(actor->GetInternalName())))
      continue;
    if (DEActor3D* partner = FigureActorSymmetricActor(figure, actor))
      CopyActorParmsForSymmetry(actor, partner, morphs, joints, limits, false);
  }
  // Parts without a partner have nothing to copy from, so their deformers are mirrored within
  // themselves: 1 for left onto right, -1 for right onto left.
  if (joints)
    for (long i = 0; i < figure->NumActors(); ++i) {
      DEActor3D* actor = figure->ActorAt(i);
      if (actor && !DEIsSymmetricalActor(actor)) DESymmetrifyNonSymmetricalPrimaryDeformers(actor, leftSide ? 1 : -1);
    }
  FinishSymmetryCommand();
  return 0;
}

int DEScene::SymmetryLeftToRight(bool morphs, bool joints, bool limits) {
  return SymmetrySides(morphs, joints, limits, true);
}

int DEScene::SymmetryRightToLeft(bool morphs, bool joints, bool limits) {
  return SymmetrySides(morphs, joints, limits, false);
}

namespace {
const char* const kEarPairs[][2] = {{"rEar", "lEar"}, {"rEar1", "lEar1"}, {"rEar2", "lEar2"}, {"rEar3", "lEar3"}};
// Names without their side letter. They serve the swap when a figure has neither waist nor abdomen
// to start the walk from; names the figure lacks are passed over.
const char* const kArmParts[] = {"Collar", "Shldr",  "UpArm",   "ForeArm", "Wrist",   "Hand",    "Thumb1",
                                 "Thumb2", "Thumb3", "Index1",  "Index2",  "Index3",  "Mid1",    "Mid2",
                                 "Mid3",   "Ring1",  "Ring2",   "Ring3",   "Pinky1",  "Pinky2",  "Pinky3",
                                 "Claw1",  "Claw2",  "Claw3",   "Finger1", "Finger2", "Finger3"};
const char* const kLegParts[] = {"Buttock", "Thigh", "Shin", "Leg", "Ankle", "Foot", "Toe", "Toe1", "Toe2"};
}  // namespace

// Serves both directions and the swap, as the last two arguments decide. The walk starts at the
// waist, or at the abdomen if there is none, and covers everything above in the same figure. Only
// the hands' IK state matters here, since the legs aren't touched.
int DEScene::SymmetryTopRightToLeft(bool morphs, bool joints, bool limits, bool leftToRight, bool swap) {
  DEFigure* figure = fCurrentFigure;
  if (!figure) return 2;
  if (!CheckSameIKStatus("lHand", "rHand")) return 1;
  DEActor3D* start = FigurePart(figure, "waist");
  if (!start) start = FigurePart(figure, "abdomen");
  if (start) {
    SymmetryRecurse(start, morphs, joints, limits, swap, leftToRight);
  } else if (!swap) {
    if (DEActor3D* shoulder = FigurePart(figure, leftToRight ? "lShldr" : "rShldr"))
      SymmetryRecurse(shoulder, morphs, joints, limits, false, leftToRight);
    for (const auto& ear : kEarPairs)
      if (morphs) CopyAllTargetParms(FigurePart(figure, ear[0]), FigurePart(figure, ear[1]), false);
    for (const auto& ear : kEarPairs)
      if (joints) CopyAllJointParms(FigurePart(figure, ear[0]), FigurePart(figure, ear[1]), true, false);
    for (const auto& ear : kEarPairs)
      if (limits) CopyAllTargetParmLimits(FigurePart(figure, ear[0]), FigurePart(figure, ear[1]));
  } else {
    // Each pair is swapped by name without descending, so no part is swapped a second time through
    // its parent.
    for (const char* part : kArmParts) {
      const std::string right = std::string("r") + part, left = std::string("l") + part;
      SwapActorParmsForSymmetry(FigurePart(figure, right.c_str()), FigurePart(figure, left.c_str()));
    }
    for (const auto& ear : kEarPairs) SwapAllTargetParms(FigurePart(figure, ear[0]), FigurePart(figure, ear[1]));
  }
  FinishSymmetryCommand();
  return 0;
}

int DEScene::SymmetryTopLeftToRight(bool morphs, bool joints, bool limits) {
  return SymmetryTopRightToLeft(morphs, joints, limits, true, false);
}

// The three channel flags have no effect on a swap; it exchanges the standard and target channels
// in any case.
int DEScene::SymmetrySwapTop() { return SymmetryTopRightToLeft(true, false, false, false, true); }

// The walk needs hip, foot and a waist or abdomen; otherwise the legs are handled by part names.
// Returns 2 without a current figure and 1 when the feet differ in IK state.
int DEScene::SymmetryBotRightToLeft(bool morphs, bool joints, bool limits, bool leftToRight, bool swap) {
  DEFigure* figure = fCurrentFigure;
  if (!figure) return 2;
  if (!CheckSameIKStatus("lFoot", "rFoot")) return 1;
  DEActor3D* hip = FigurePart(figure, "hip");
  DEActor3D* abdomen = FigurePart(figure, "abdomen");
  DEActor3D* waist = FigurePart(figure, "waist");
  DEActor3D* foot = FigurePart(figure, leftToRight ? "lFoot" : "rFoot");
  if (hip && foot && (abdomen || waist)) {
    BDynamicArray<DEActor3D*>& children = hip->Children();
    bool footReached = false;
    for (long i = 0; i < children.GetCount(); ++i) {
      DEActor3D* child = children.GetAt(static_cast<int>(i));
      // The waist and abdomen branches are left out because they lead to the upper body. The foot
      // is left for its own call below.
      if (child == foot || child == abdomen || child == waist || !child || child->Figure() != figure) continue;
      SymmetryRecurse(child, morphs, joints, limits, swap, leftToRight);
      // Climbs from the foot to see whether this branch contains it. With hip, lThigh, lShin and
      // lFoot in a chain, the climb meets lThigh and the foot counts as reached.
      for (DEActor3D* a = foot; a; a = a->Parent())
        if (a == child) footReached = true;
    }
    // A second swap of a foot the leg already swapped would undo it.
    if (!(swap && footReached)) SymmetryRecurse(foot, morphs, joints, limits, swap, leftToRight);
  } else if (swap) {
    for (const char* part : kLegParts) {
      const std::string right = std::string("r") + part, left = std::string("l") + part;
      SwapActorParmsForSymmetry(FigurePart(figure, right.c_str()), FigurePart(figure, left.c_str()));
    }
  } else {
    // The right part is passed first, so leftToRight doubles as the reverse flag that makes the
    // left part the source.
    auto copy = [&](const char* part) {
      const std::string right = std::string("r") + part, left = std::string("l") + part;
      CopyActorParmsForSymmetry(figure, right.c_str(), left.c_str(), morphs, joints, limits, leftToRight);
    };
    // Tells whether the part exists, so that the caller can start lower down when it doesn't.
    auto recurse = [&](const char* part) {
      const std::string name = std::string(leftToRight ? "l" : "r") + part;
      DEActor3D* actor = FigurePart(figure, name.c_str());
      if (actor) SymmetryRecurse(actor, morphs, joints, limits, false, leftToRight);
      return actor != nullptr;
    };
    copy("Buttock");
    copy("Thigh");
    // The walk goes only downwards, so the buttock needs its own copy above, and the shin becomes
    // the start when the figure has no thigh.
    if (!recurse("Thigh")) recurse("Shin");
    copy("Shin");
    copy("Leg");
    copy("Ankle");
    recurse("Foot");
    for (const char* part : {"Foot", "Toe", "Toe1", "Toe2"}) copy(part);
  }
  FinishSymmetryCommand();
  return 0;
}

int DEScene::SymmetryBotLeftToRight(bool morphs, bool joints, bool limits) {
  return SymmetryBotRightToLeft(morphs, joints, limits, true, false);
}

int DEScene::SymmetrySwapBottom() { return SymmetryBotRightToLeft(true, false, false, false, true); }

// The selected part is the source whichever side it is on, so selecting "rHand" copies right onto
// left. Returns 1 when no body part is selected and 2 when it belongs to no figure.
int DEScene::SymmetryCurrentPart(bool morphs, bool joints, bool limits) {
  DEActor3D* actor = gSelectedActor;
  if (!actor || !actor->IsA(DESceneObject::kBodyPart)) return 1;
  if (!actor->Figure()) return 2;
  if (DEActor3D* partner = FigureActorSymmetricActor(actor->Figure(), actor))
    CopyActorParmsForSymmetry(actor, partner, morphs, joints, limits, false);
  // A part without a partner is mirrored within itself instead, in the left onto right direction.
  if (joints && !DEIsSymmetricalActor(actor)) DESymmetrifyNonSymmetricalPrimaryDeformers(actor, 1);
  FinishSymmetryCommand();
  return 0;
}

// Sets the channels of codes 1 to 3 to zero on the four named parts, skipping parts or channels
// the figure lacks. Each part is applied on its own, then the whole figure once more at the end.
int DEScene::SymmetryStraightBody() {
  if (!fCurrentFigure) return 2;
  for (const char* name : {"abdomen", "chest", "neck", "head"}) {
    DEActor3D* actor = FigurePart(fCurrentFigure, name);
    if (!actor) continue;
    for (int code = 1; code <= 3; ++code)
      if (DEParm* p = actor->FindParmByCode(code)) p->SetValue(0.0f);
    actor->ApplyParms();
  }
  FinishSymmetryCommand();
  return 0;
}
