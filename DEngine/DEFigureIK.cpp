// A figure's IK chains: keeping chains and body parts in step, solving the
// switched-on chains against the pose, switching chains on and off.
#include <algorithm>
#include <array>
#include <cstring>

#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"
#include "MATAlign.h"

namespace {

// Parent changes in this code go through here. With keepWorld true the actor stays where it is in
// the world and its channels take up the difference; with false the channels stay and are read
// under the new parent.
void Reparent(DEActor3D* actor, DEActor3D* parent, bool keepWorld) {
  actor->SetParentByActor(parent, keepWorld, false, false, nullptr, false, false, false, -1);
}

// Points are row vectors, so the translation sits in row 3 of the matrix.
VERTEX XForm(const float* p, const float m[4][4]) {
  return VERTEX{p[0] * m[0][0] + p[1] * m[1][0] + p[2] * m[2][0] + m[3][0],
                p[0] * m[0][1] + p[1] * m[1][1] + p[2] * m[2][1] + m[3][1],
                p[0] * m[0][2] + p[1] * m[1][2] + p[2] * m[2][2] + m[3][2]};
}

DEParm* RotParm(DEActor3D* actor, int code) { return actor ? actor->FindParmByCode(code) : nullptr; }

// Makes the goal of a chain: remembers its parents and flags it.
void MakeGoal(DEInkyChain* chain, DEActor3D* actor) {
  chain->SetGoalData(actor);
  actor->SetGoalChain(chain);
  // An actor is either a link or the goal of a chain, not both, so a promoted link loses its link
  // mark.
  if (actor->IKChain() == chain) actor->SetIKChain(nullptr);
  // The ordinary parent has to be remembered before the reparenting below, or the IK parent would
  // be stored in its place and ReleaseGoal could not put the actor back.
  actor->SetNonInkyParent(actor->Parent());
  actor->SetIKParent(actor->Figure() ? actor->Figure()->RootActor() : nullptr);
  actor->SetIKGoal(true);
  // Only a switched-on chain holds its goal under the IK parent. For a chain that is off,
  // ActivateInkyChain makes the move later.
  if (chain->GetOnOff() && actor->IKParent()) Reparent(actor, actor->IKParent(), true);
}

// Back under the ordinary parent when the chain holds it under the IK one.
void ReleaseGoal(DEInkyChain* chain, DEActor3D* goal) {
  // Both parents are read here, so this must come before they are cleared below.
  if (chain->GetOnOff() && goal->Parent() == goal->IKParent() && goal->NonInkyParent())
    Reparent(goal, goal->NonInkyParent(), true);
  goal->SetGoalChain(nullptr);
  goal->SetNonInkyParent(nullptr);
  goal->SetIKParent(nullptr);
  goal->SetIKGoal(false);
  chain->SetGoalData(nullptr);
}

// Searches from the end, so links that carry no actor are passed over.
DEActor3D* LastLinkActor(DEInkyChain* chain) {
  for (long i = chain->GetNumberLinks() - 1; i >= 0; --i)
    if (DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i))) return a;
  return nullptr;
}

bool IsLinkOf(DEActor3D* actor, DEInkyChain* chain) { return chain->FindLinkByData(actor) >= 0; }

// Re-applies an actor's channels unless it is a chain link.
void doApplyParmFunc(DEActor3D* actor) {
  // Applying a link's channels would pose it from its old values and overwrite the matrix the
  // solver has just given it.
  if (!actor || actor->IKChain()) return;
  actor->ApplyParms();
}

}  // namespace

// The index handed out is the count before the chain is added, which is the new chain's place in
// the list. The figure owns the chain until DeleteInkyChain frees it.
DEInkyChain* DEFigure::NewInkyChain(long* index) {
  if (index) *index = NumInkyChains();
  DEInkyChain* chain = new DEInkyChain();
  fIKChains.push_back(chain);
  return chain;
}

DEInkyChain* DEFigure::GetInkyChain(long index) const {
  return index >= 0 && index < NumInkyChains() ? fIKChains[static_cast<size_t>(index)] : nullptr;
}

DEInkyChain* DEFigure::GetInkyChainByInternalName(const char* name) {
  if (!name) return nullptr;
  for (DEInkyChain* chain : fIKChains)
    if (chain && strcmp(chain->InternalName(), name) == 0) return chain;
  return nullptr;
}

// Stores the goal on the chain only. The actor's flags and parents are not touched, which is what
// AddActorToInkyChain does through MakeGoal.
void DEFigure::SetInkyChainGoal(long index, DEActor3D* actor) {
  if (DEInkyChain* chain = GetInkyChain(index)) chain->SetGoalData(actor);
}

long DEFigure::AddInkyLink(long index, DEActor3D* actor) {
  DEInkyChain* chain = GetInkyChain(index);
  return chain ? ChainAddInkyLink(chain, actor) : -1;
}

long DEFigure::ChainAddInkyLink(DEInkyChain* chain, DEActor3D* actor) {
  if (!chain) return -1;
  // An actor already in the chain keeps its link, so adding it again returns the same index.
  const long existing = chain->FindLinkByData(actor);
  if (existing >= 0) return existing;
  VERTEX origin{0, 0, 0}, end{0, 0, 0};
  if (actor) {
    origin = VERTEX{actor->Origin()[0], actor->Origin()[1], actor->Origin()[2]};
    end = VERTEX{actor->EndPoint()[0], actor->EndPoint()[1], actor->EndPoint()[2]};
  }
  const long i = chain->AddLink(1.0f, &origin, &end, nullptr, 0);
  chain->SetLinkData(i, actor);
  return i;
}

// Adds an actor as the next link or as the goal. A new goal pushes the old one down to become the
// last link, so the chain grows at its end either way. An actor that already belongs to the chain
// is left alone.
void DEFigure::AddActorToInkyChain(DEInkyChain* chain, DEActor3D* actor, bool asGoal) {
  if (!chain || !actor) return;
  if (IsLinkOf(actor, chain) || chain->GetGoalData() == actor) return;
  if (asGoal) {
    if (DEActor3D* old = static_cast<DEActor3D*>(chain->GetGoalData())) {
      // The old goal must give up its goal data before it becomes a link, since ReleaseGoal still
      // needs the parents and on/off state that held for it as goal.
      ReleaseGoal(chain, old);
      const long i = ChainAddInkyLink(chain, old);
      old->SetIKChain(chain);
      if (i > 0) chain->SetLinkParentStatus(i, i - 1, 1);
    }
    MakeGoal(chain, actor);
  } else {
    const long i = ChainAddInkyLink(chain, actor);
    actor->SetIKChain(chain);
    if (i > 0) chain->SetLinkParentStatus(i, i - 1, 1);
  }
  const long n = chain->GetNumberLinks();
  if (n >= 2) {
    double f = 1.0;
    // Later links are made dependent on earlier ones, and the new actor on all of them. The factor
    // shrinks with every pair, not every link, and later rounds overwrite earlier weights. Two
    // links end up with 1 and 0.2; three end up with 0.2, 0.04 and 0.008.
    for (long i = 1; i < n; ++i)
      for (long j = 0; j < i; ++j) {
        DEActor3D* li = static_cast<DEActor3D*>(chain->GetLinkData(i));
        DEActor3D* lj = static_cast<DEActor3D*>(chain->GetLinkData(j));
        if (li && lj && li != lj) li->AddDependent(lj);
        if (lj && lj != actor) actor->AddDependent(lj);
        chain->SetLinkWeight(j, static_cast<float>(f));
        f *= 0.2;
      }
    if (DEActor3D* last = static_cast<DEActor3D*>(chain->GetLinkData(n - 1))) {
      if (last != actor) actor->AddDependent(last);
      chain->SetLinkWeight(n - 1, static_cast<float>(f));
    }
  }
  if (fScene) fScene->ActorAdded();
}

// Removing a link just shortens the chain. Removing the goal promotes the last link's actor to
// goal, so the chain keeps an end to reach for as long as it has links.
void DEFigure::DeleteActorFromInkyChain(DEInkyChain* chain, DEActor3D* actor) {
  if (!chain || !actor) return;
  const long link = chain->FindLinkByData(actor);
  if (link >= 0) {
    chain->DeleteLink(link);
    actor->SetIKChain(nullptr);
  } else if (chain->GetGoalData() == actor) {
    ReleaseGoal(chain, actor);
    const long n = chain->GetNumberLinks();
    if (n > 0) {
      // The actor must be read before DeleteLink drops the link that holds it.
      DEActor3D* promoted = static_cast<DEActor3D*>(chain->GetLinkData(n - 1));
      if (promoted) {
        MakeGoal(chain, promoted);
        promoted->SetIKChain(nullptr);
      }
      chain->DeleteLink(n - 1);
    }
  }
  if (fScene) fScene->ActorDeleted();
}

// Acts only on a chain in this figure's list; a pointer that is not found there is neither touched
// nor freed.
void DEFigure::DeleteInkyChain(DEInkyChain* chain) {
  if (fIKChains.empty() || !chain) return;
  auto it = std::find(fIKChains.begin(), fIKChains.end(), chain);
  if (it == fIKChains.end()) return;
  fIKChains.erase(it);
  if (DEActor3D* goal = static_cast<DEActor3D*>(chain->GetGoalData())) {
    if (chain->GetOnOff() && goal->Parent() == goal->IKParent() && goal->NonInkyParent())
      Reparent(goal, goal->NonInkyParent(), true);
    goal->SetIKGoal(false);
  }
  // Actors keep plain pointers to their chain, so each one that refers to it must be cleared
  // before the delete below.
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (a->IKChain() == chain) a->SetIKChain(nullptr);
    if (a->GoalChain() == chain) {
      a->SetGoalChain(nullptr);
      a->SetNonInkyParent(nullptr);
      a->SetIKParent(nullptr);
    }
  }
  delete chain;
  if (fScene) fScene->ActorDeleted();
}

// A null chain means all chains. The goal's channels are not adjusted to the new parent, so they
// should already hold values meant for it, as the keys made by ActivateInkyChain do.
void DEFigure::UseInkyParents(DEInkyChain* chain) {
  for (DEInkyChain* c : fIKChains) {
    if (chain && c != chain) continue;
    DEActor3D* goal = static_cast<DEActor3D*>(c->GetGoalData());
    if (!goal || !goal->IKParent()) continue;
    Reparent(goal, goal->IKParent(), false);
    goal->ShowTranslates();
  }
}

void DEFigure::UseNonInkyParents(DEInkyChain* chain, bool keep) {
  if (keep) return;
  for (DEInkyChain* c : fIKChains) {
    if (chain && c != chain) continue;
    DEActor3D* goal = static_cast<DEActor3D*>(c->GetGoalData());
    DEActor3D* last = LastLinkActor(c);
    if (!goal || !goal->NonInkyParent()) continue;
    Reparent(goal, goal->NonInkyParent(), false);
    // Directly under the last link the goal's translation channels are hidden; under another
    // parent they stay as they were.
    if (goal->Parent() == last) goal->HideTranslates();
  }
}

void DEFigure::BuildNonInkyChildren() {
  // All lists are emptied before the next loop starts, because that loop fills the lists of other
  // actors than the one it is visiting.
  for (long i = 0; i < NumActors(); ++i) ActorAt(i)->NonInkyChildren().clear();
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    // A goal held under the IK parent is still listed with its ordinary parent, so the result does
    // not change when a chain is switched on.
    DEActor3D* up = a->NonInkyParent() ? a->NonInkyParent() : a->Parent();
    if (!up) continue;
    std::vector<DEActor3D*>& list = up->NonInkyChildren();
    if (list.capacity() < 8) list.reserve(8);
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  }
}

void DEFigure::SetRotLimitUse(DEActor3D* actor, bool on) {
  if (!actor) return;
  for (int code = 1; code <= 3; ++code)
    if (DEParm* p = RotParm(actor, code)) {
      p->UseMinValue(on ? 1 : 0);
      p->UseMaxValue(on ? 1 : 0);
    }
}

// The goal's rotation limits are in use only while its chain is off, matching what
// ActivateInkyChain and DeactivateInkyChain set.
void DEFigure::CheckIKGoalLimits() {
  for (DEInkyChain* c : fIKChains)
    if (DEActor3D* goal = c ? static_cast<DEActor3D*>(c->GetGoalData()) : nullptr)
      SetRotLimitUse(goal, !c->GetOnOff());
}

// True when both are the same actor, when a is among the providers b depends on, or when a is an
// ancestor of b. RelatedToChain uses it to decide whose keys matter to a chain.
bool DEFigure::ActorDirectlyAffectsActor(DEActor3D* a, DEActor3D* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  if (auto* providers = const_cast<BDependentProvider::List*>(b->Providers()))
    if (providers->Includes(a)) return true;
  return a->IsAncestorOf(b);
}

// ---------------------------------------------------------------------------
// solving

void DEFigure::ResolveInkyChains(DEInkyChain* only) {
  // Solves the switched-on chains in three steps: copy the current pose into the chain, run the
  // solver, then write the link matrices back and re-pose the children that are not links. Nothing
  // happens unless fNeedsIKResolve is raised.
  if (!fNeedsIKResolve) return;
  ProcessConformingTargets();
  for (DEInkyChain* chain : fIKChains) {
    if (only && chain != only) continue;
    if (!chain || !chain->GetOnOff()) continue;
    DEActor3D* goal = static_cast<DEActor3D*>(chain->GetGoalData());
    // A goal that is not under its IK parent would move along with the links that try to reach it,
    // so such a chain is skipped.
    if (!goal || goal->Parent() != goal->IKParent()) continue;
    bool changed = goal->Changed();
    for (long i = 0; !changed && i < chain->GetNumberLinks(); ++i) {
      DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i));
      changed = a && a->Changed();
    }
    if (!changed) continue;
    const long n = chain->GetNumberLinks();
    for (long i = 0; i < n; ++i) {
      DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i));
      if (!a) continue;
      chain->SetLinkRots(i, a->AppliedRotation(0), a->AppliedRotation(1), a->AppliedRotation(2));
      // The link that ordinarily carries the goal ends at the goal's origin. Other links end at
      // the origin of their first child that is not a prop, so each link reaches to the joint
      // after it.
      if (a == goal->NonInkyParent()) {
        a->SetEndPoint(goal->Origin()[0], goal->Origin()[1], goal->Origin()[2]);
      } else if (a->Children().GetCount() > 0 && strcmp(a->Name().c_str(), gStrArray[0]) != 0) {
        for (long c = 0; c < a->Children().GetCount(); ++c) {
          DEActor3D* child = a->Children().GetAt(static_cast<int>(c));
          if (child && !child->IsA(DESceneObject::kPropKind)) {
            a->SetEndPoint(child->Origin()[0], child->Origin()[1], child->Origin()[2]);
            break;
          }
        }
      }
      if (i == 0 && a->Parent()) {
        DEActor3D* p = a->Parent();
        // The parent's channels may bend the spot where the first link is attached. The origin is
        // run through them, and the shift is added to the parent matrix: an origin moved from y 1
        // to y 1.2 raises the matrix by 0.2.
        VERTEX deformed{a->Origin()[0], a->Origin()[1], a->Origin()[2]};
        VERTEX origin = deformed;
        for (long k = 0; k < p->NumParms(); ++k) {
          DEParm* parm = p->Parms().GetAt(static_cast<int>(k));
          if (parm) parm->DoVertMunge(&deformed, 1, &origin);
        }
        float m[4][4];
        MAT_Copy(p->fWorldMat, m);
        m[3][0] += deformed.x - origin.x;
        m[3][1] += deformed.y - origin.y;
        m[3][2] += deformed.z - origin.z;
        chain->SetLinkParentMat(0, m);
      }
      chain->SetLinkWorldMat(i, a->fWorldMat);
      const VERTEX origin{a->Origin()[0], a->Origin()[1], a->Origin()[2]};
      chain->SetLinkOrigin(i, &origin);
      // The solver gets the origin unscaled, so only the distance from origin to end takes the
      // scale. With origin y 1, end y 2 and a scale of 1.5, the points become 1.5 and 3, and the
      // end passed on is 1 + 1.5 = 2.5.
      const VERTEX o = XForm(a->Origin(), a->fScaleMat);
      const VERTEX e = XForm(a->EndPoint(), a->fScaleMat);
      const VERTEX end{origin.x + e.x - o.x, origin.y + e.y - o.y, origin.z + e.z - o.z};
      chain->SetLinkEndPoint(i, &end);
      chain->PlaceOriginEndpoint(i);
    }
    chain->SetGoalWorldMat(goal->fWorldMat);
    const VERTEX goalVert{goal->Origin()[0], goal->Origin()[1], goal->Origin()[2]};
    chain->SetGoalVert(&goalVert);
    chain->PrimeTree();
    chain->DoInverseKinematicsFrame(0, 0.001f, 0.0035f);
    const bool useLimits = fScene && fScene->UseLimits();
    for (long i = 0; i < n; ++i) {
      DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i));
      if (!a) continue;
      float m[4][4];
      chain->GetLinkWorldMat(i, m);
      // The inverse is derived from the matrix, so it has to be recalculated after each change,
      // and before the children are applied.
      a->SetWorldMatrix(m, useLimits ? 1 : 0);
      a->CalcInverse();
      for (long c = 0; c < a->Children().GetCount(); ++c) doApplyParmFunc(a->Children().GetAt(static_cast<int>(c)));
    }
    // With limits in use, or when the goal was out of reach, the links may stop short of it. The
    // goal is then moved to where the chain really ends.
    if (useLimits || chain->GoalMissed()) {
      float full[4][4];
      goal->GetVertexWorldMat(full);
      const VERTEX g0 = XForm(goal->Origin(), full);
      const VERTEX e0 = XForm(goal->EndPoint(), full);
      VERTEX offset = chain->Residual();
      if (DEActor3D* np = goal->NonInkyParent()) {
        const VERTEX npEnd = XForm(np->EndPoint(), np->fVertexWorldMat);
        // Measures from the parent's end to the goal's origin, so subtracting it puts the goal on
        // that end. With the goal at x 5 and the end at x 4, the offset is 1 and the goal moves to
        // 4.
        offset = VERTEX{g0.x - npEnd.x, g0.y - npEnd.y, g0.z - npEnd.z};
      }
      goal->fWorldMat[3][0] -= offset.x;
      goal->fWorldMat[3][1] -= offset.y;
      goal->fWorldMat[3][2] -= offset.z;
      goal->fVertexWorldMat[3][0] -= offset.x;
      goal->fVertexWorldMat[3][1] -= offset.y;
      goal->fVertexWorldMat[3][2] -= offset.z;
      const VERTEX g1 = XForm(goal->Origin(), goal->fVertexWorldMat);
      const VERTEX e1 = XForm(goal->EndPoint(), goal->fVertexWorldMat);
      // After the move the goal is turned so that its end points towards where it lay before,
      // which keeps its aim.
      VERTEX from{e1.x - g1.x, e1.y - g1.y, e1.z - g1.z};
      VERTEX to{e0.x - g1.x, e0.y - g1.y, e0.z - g1.z};
      float r[4][4], t[4][4], back[4][4], about[4][4];
      MAT_AlignVectors(&from, &to, r);
      // The turn must pivot on the goal's origin: shift that point to zero, rotate, then shift
      // back. Otherwise the goal would swing away from the end of the chain.
      MAT_Translate(t, -g1.x, -g1.y, -g1.z);
      MAT_Translate(back, g1.x, g1.y, g1.z);
      MAT_Concat4x4(t, r, about);
      MAT_Concat4x4(about, back, about);
      MAT_Concat4x4(goal->fWorldMat, about, goal->fWorldMat);
      MAT_Concat4x4(goal->fVertexWorldMat, about, goal->fVertexWorldMat);
      goal->CalcInverse();
    }
    for (long c = 0; c < goal->Children().GetCount(); ++c) doApplyParmFunc(goal->Children().GetAt(static_cast<int>(c)));
    if (only) break;
  }
  // Cleared even when only one chain was asked for, so DeactivateInkyChain raises the flag again
  // before each of its calls.
  fNeedsIKResolve = 0;
}

// ---------------------------------------------------------------------------
// switching chains on and off: every key frame of the chain's actors is
// visited so that the animation looks the same before and after.

namespace {

DEAnimationLayer* CurrentLayerOf(DEScene* scene) { return scene ? scene->CurrentLayer() : nullptr; }

// Frame a walk starts at: the limited range's start, else the current
// layer's start (its keys count from there), else frame 0.
int WalkStart(DEScene* scene) {
  if (DEInterp::mInterpLimitedRange) return DEInterp::mInterpStartFrame;
  DEAnimationLayer* layer = CurrentLayerOf(scene);
  return layer ? static_cast<int>(layer->StartFrame()) : 0;
}

// The frame a walk ends on when it comes back round: the current layer's
// start outside a limited range, else frame 0.
int WalkStop(DEScene* scene) {
  if (DEInterp::mInterpLimitedRange) return 0;
  DEAnimationLayer* layer = CurrentLayerOf(scene);
  return layer ? static_cast<int>(layer->StartFrame()) : 0;
}

// A walk has ended when it reaches the end of a limited range, comes back to frame 0, or returns
// to its stop frame. The start frame would pass this test too, so the walks use do-while and test
// only after moving.
bool WalkDone(DEMovie* movie, DEScene* scene) {
  const int f = static_cast<int>(movie->GetCurrentFrame());
  if (DEInterp::mInterpLimitedRange && f >= DEInterp::mInterpEndFrame) return true;
  return f == 0 || f == WalkStop(scene);
}

// An actor counts when it is a member of the chain itself or directly affects one, so the keys of
// ancestors and providers are found as well.
bool RelatedToChain(DEActor3D* x, DEInkyChain* chain) {
  std::vector<DEActor3D*> members;
  for (long i = 0; i < chain->GetNumberLinks(); ++i)
    if (DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i))) members.push_back(a);
  if (DEActor3D* g = static_cast<DEActor3D*>(chain->GetGoalData())) members.push_back(g);
  for (DEActor3D* m : members)
    if (DEFigure::ActorDirectlyAffectsActor(x, m)) return true;
  return false;
}

// The next key frame of an actor's channels after the current frame, below
// bound. With a current layer the channels' curves in that layer count,
// their frames taken from the layer's start; a channel the layer leaves out
// counts by its own curve only when ownWithoutLayerCurve is set.
void NextKeyOfActor(DEActor3D* x, int current, int& bound, bool ownWithoutLayerCurve = false) {
  DEAnimationLayer* layer = CurrentLayerOf(x->Scene());
  for (long k = 0; k < x->NumParms(); ++k) {
    DEParm* p = x->Parms().GetAt(static_cast<int>(k));
    if (!p) continue;
    DEInterp* curve = layer ? static_cast<DEInterp*>(p->FindLayerInterp(layer)) : nullptr;
    int offset = curve ? static_cast<int>(layer->StartFrame()) : 0;
    if (!curve && (!layer || ownWithoutLayerCurve)) curve = p->Interp();
    if (!curve) continue;
    // Layer curves count frames from the layer's start. With a layer starting at 10 and the movie
    // at 15, the curve is asked for the key after 5; an answer of 8 means movie frame 18.
    const int next = curve->NextKey(current - offset) + offset;
    // The bound is shared between calls, so going through several actors leaves the earliest key
    // among them.
    if (next < bound && next != current) bound = next;
  }
}

void KeyChainActors(DEInkyChain* chain) {
  for (long i = 0; i < chain->GetNumberLinks(); ++i)
    if (DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i))) a->AddKeyRotsTransOnly();
  if (DEActor3D* g = static_cast<DEActor3D*>(chain->GetGoalData())) g->AddKeyRotsTransOnly();
}

}  // namespace

void DEFigure::NextKeyForChain(DEInkyChain* chain) {
  DEMovie* movie = fScene ? fScene->fMovie : nullptr;
  if (!movie) return;
  const int frames = movie->GetNumbFrames();
  int bound = frames;
  const int current = static_cast<int>(movie->GetCurrentFrame());
  if (chain) {
    // Actors of the whole scene are examined, not just this figure's, since one from elsewhere may
    // affect the chain. The list is made for this call and must be deleted here.
    BDynamicArray<DEActor3D*>* all = fScene->CreateAllActorList();
    for (long i = 0; all && i < all->GetCount(); ++i) {
      DEActor3D* x = all->GetAt(static_cast<int>(i));
      if (x && RelatedToChain(x, chain)) NextKeyOfActor(x, current, bound);
    }
    delete all;
  }
  // With no further key the movie goes to frame 0, which WalkDone reads as the end of the walk.
  movie->GoToFrame(bound < frames ? bound : 0);
}

// Gives all links and the goal a key at every frame where an actor related to the chain has one.
// Switching the chain can then rewrite the pose key by key without missing a frame at which
// something changes.
void DEFigure::MergeInkyGoalKeys(DEInkyChain* only) {
  DEMovie* movie = fScene ? fScene->fMovie : nullptr;
  if (!movie) return;
  const float remembered = movie->GetCurrentFrame();
  for (DEInkyChain* chain : fIKChains) {
    if (only && chain != only) continue;
    if (!chain || !chain->GetGoalData()) continue;
    const bool layered = CurrentLayerOf(fScene) != nullptr;
    const int stop = WalkStop(fScene);
    movie->GoToFrame(WalkStart(fScene));
    do {
      movie->SetInterpOn(false);
      // The move comes before the keying. Outside a limited range the start frame is therefore
      // keyed last, on the pass that comes back round to it.
      NextKeyForChain(chain);
      // Keys of a layer go no earlier than its start.
      if (layered && static_cast<int>(movie->GetCurrentFrame()) == 0) movie->GoToFrame(stop);
      movie->SetInterpOn(true);
      KeyChainActors(chain);
    } while (!WalkDone(movie, fScene));
    DEActor3D* first = static_cast<DEActor3D*>(chain->GetLinkData(0));
    if (first && first->Parent()) {
      // A second walk follows the keys of the first link's parent alone, because they carry the
      // root of the chain. Here a channel without a curve in the current layer counts by its own
      // curve.
      DEActor3D* p = first->Parent();
      movie->GoToFrame(layered ? stop : 0);
      do {
        movie->SetInterpOn(false);
        int bound = movie->GetNumbFrames();
        NextKeyOfActor(p, static_cast<int>(movie->GetCurrentFrame()), bound, true);
        movie->GoToFrame(bound < movie->GetNumbFrames() ? bound : 0);
        if (layered && static_cast<int>(movie->GetCurrentFrame()) == 0) movie->GoToFrame(stop);
        movie->SetInterpOn(true);
        KeyChainActors(chain);
      } while (!WalkDone(movie, fScene));
    }
    if (only) break;
  }
  movie->GoToFrame(static_cast<int>(remembered));
}

// Rewrites the goal's keys so that it holds the same world pose under the IK parent as it had
// under its ordinary one. It does nothing if the chain is already on, or without a root actor,
// scene or movie.
void DEFigure::ActivateInkyChain(DEInkyChain* chain, bool keepGoalParent) {
  if (!chain || !fRootActor || chain->GetOnOff() || !fScene || !fScene->fMovie) return;
  DEMovie* movie = fScene->fMovie;
  NotifyHandler(1117, nullptr);
  chain->SetFlag(DEInkyChain::kSwitching, true);
  const float remembered = movie->GetCurrentFrame();
  // Redrawing is held off while the walk jumps through the frames. The earlier setting is put back
  // at the end, so a caller that had already turned it off keeps it off.
  const bool savedRedraw = gReDrawOff;
  gReDrawOff = true;
  MergeInkyGoalKeys(chain);
  DEActor3D* goal = static_cast<DEActor3D*>(chain->GetGoalData());
  SetRotLimitUse(goal, false);
  movie->GoToFrame(WalkStart(fScene));
  do {
    // Redraws are off, so the frame change marks nothing by itself.
    fScene->MarkChanged();
    fScene->RecomputeSceneTransforms();
    if (goal && goal->IKParent()) {
      // The goal's pose at this key, expressed under the IK parent.
      Reparent(goal, goal->IKParent(), true);
      goal->ShowTranslates();
      goal->AddKeyRotsTransOnly();
    }
    // The pose is already keyed, so the goal goes back without adjustment. At the next key its
    // place must again come from the ordinary parent.
    if (goal && !keepGoalParent && goal->NonInkyParent()) {
      Reparent(goal, goal->NonInkyParent(), false);
      if (goal->Parent() == LastLinkActor(chain)) goal->HideTranslates();
    }
    movie->SetInterpOn(false);
    NextKeyForChain(chain);
    movie->SetInterpOn(true);
  } while (!WalkDone(movie, fScene));
  if (goal && goal->IKParent()) {
    Reparent(goal, goal->IKParent(), false);
    goal->ShowTranslates();
  }
  fScene->ApplySceneParmsFromFigure(this);
  NotifyHandler(1288, nullptr);
  // Switched on only after the walk: ResolveInkyChains skips a chain that is off, so the poses
  // read above are the unsolved ones.
  chain->SetOnOff(true);
  chain->SetFlag(DEInkyChain::kSwitching, false);
  movie->GoToFrame(static_cast<int>(remembered));
  gReDrawOff = savedRedraw;
}

// The reverse of ActivateInkyChain: at each key the chain is solved, and the result is stored as
// rotation keys on the links and as a key of the goal under its ordinary parent.
void DEFigure::DeactivateInkyChain(DEInkyChain* chain, bool keepGoalParent, bool restoreGoalLimits, int) {
  if (!chain || !fRootActor || !chain->GetOnOff() || !fScene || !fScene->fMovie) return;
  DEMovie* movie = fScene->fMovie;
  NotifyHandler(1117, nullptr);
  chain->SetFlag(DEInkyChain::kSwitching, true);
  const float remembered = movie->GetCurrentFrame();
  const bool savedRedraw = gReDrawOff;
  gReDrawOff = true;
  MergeInkyGoalKeys(chain);
  DEActor3D* goal = static_cast<DEActor3D*>(chain->GetGoalData());
  if (restoreGoalLimits && goal) SetRotLimitUse(goal, true);
  movie->SetCurrentFrame(static_cast<float>(WalkStart(fScene)), false, false, false);
  do {
    // Redraws are off, so the frame change marks nothing by itself.
    fScene->MarkChanged();
    fScene->RecomputeSceneTransforms();
    // The solver returns early without this flag and skips a chain in which nothing has changed,
    // so both are forced at each key.
    fNeedsIKResolve = 1;
    if (goal) goal->SetChanged(true);
    ResolveInkyChains(chain);
    // The solved pose becomes the links' rotation keys at this frame. Each
    // link re-applies its channels once it has taken its pose, which poses
    // the later links anew from their old channels: their solved matrices
    // are kept aside first.
    std::vector<std::array<float, 16>> solved(static_cast<size_t>(std::max(0L, chain->GetNumberLinks())));
    for (long i = 0; i < chain->GetNumberLinks(); ++i)
      if (DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i)))
        memcpy(solved[static_cast<size_t>(i)].data(), a->fWorldMat, sizeof(a->fWorldMat));
    for (long i = 0; i < chain->GetNumberLinks(); ++i)
      if (DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i))) {
        float m[4][4];
        memcpy(m, solved[static_cast<size_t>(i)].data(), sizeof(m));
        a->AbsorbWorldRotationMatrix(m);
        a->ApplyParms();
      }
    if (goal && !keepGoalParent && goal->NonInkyParent()) {
      // Unlike the switching on, this move keeps the world pose, and the key stores it as seen
      // from the ordinary parent.
      Reparent(goal, goal->NonInkyParent(), true);
      goal->AddKeyRotsTransOnly();
      if (goal->Parent() == LastLinkActor(chain)) goal->HideTranslates();
    }
    if (goal && goal->IKParent()) {
      // The chain is still on and has to be solved at the next key, which ResolveInkyChains does
      // only with the goal under its IK parent.
      Reparent(goal, goal->IKParent(), false);
      goal->ShowTranslates();
    }
    movie->SetInterpOn(false);
    NextKeyForChain(chain);
    movie->SetInterpOn(true);
  } while (!WalkDone(movie, fScene));
  if (goal && !keepGoalParent && goal->NonInkyParent()) {
    Reparent(goal, goal->NonInkyParent(), false);
    if (goal->Parent() == LastLinkActor(chain)) goal->HideTranslates();
  }
  fScene->ApplySceneParmsFromFigure(this);
  NotifyHandler(1288, nullptr);
  // Must wait until the walk is over, since the solver passes over a chain that is off.
  chain->SetOnOff(false);
  chain->SetFlag(DEInkyChain::kSwitching, false);
  movie->SetCurrentFrame(remembered, false, false, false);
  gReDrawOff = savedRedraw;
}

void DEFigure::ToggleInkyChainStatus(long index, int firstFrame, int lastFrame) {
  DEInkyChain* chain = GetInkyChain(index);
  if (!chain) return;
  NotifyHandler(1117, nullptr);
  chain->AddKeys(firstFrame, lastFrame);
  if (chain->GetOnOff()) {
    DeactivateInkyChain(chain, false, true, 0);
  } else {
    ActivateInkyChain(chain, false);
    // ActivateInkyChain returns early without a root actor, scene or movie; the chain is marked as
    // on in that case too.
    chain->SetOnOff(true);
  }
  NotifyHandler(1094, nullptr);
  if (fScene) {
    fScene->NotifyHandler(1072, nullptr);
    fScene->HierarchyChanged();
  }
  NotifyHandler(1119, nullptr);
}

// Chains that are already off are passed over by DeactivateInkyChain. The result is the number of
// chains in the figure, not the number switched off.
long DEFigure::DeactivateAllInkyChains() {
  for (DEInkyChain* c : fIKChains)
    if (c) DeactivateInkyChain(c, false, true, 0);
  return NumInkyChains();
}
