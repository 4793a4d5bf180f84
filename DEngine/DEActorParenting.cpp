// Parenting of actors: moving them in the tree, between figures and the
// scene's own actor list, the names they take there, weld goals, and a prop
// taking over its parent's bending.
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "BError.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESkinWeights.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MAT.h"
#include "PB_Assert.h"

namespace {
const char* const kSource = "DEngine/DEActorParenting";
constexpr int kClothDynamics = 91;
constexpr int kSoftBodyDynamics = 116;

bool HasParmOfCode(DEActor3D* actor, int code) {
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    if (p && p->TypeCode() == code) return true;
  }
  return false;
}

// A deformer channel that works with the other actor.
bool NeedsActor(DEParm* p, DEActor3D* other) {
  if (!p || !other || !p->IsA(DESceneObject::kDeformerParmKind)) return false;
  for (DEActor3D* a : static_cast<DEDeformerParm*>(p)->OtherActors())
    if (a == other) return true;
  return false;
}

// Another actor of the list has exactly this internal name.
template <class List>
bool NameTaken(List* list, DEActor3D* self, const char* name) {
  if (!list) return false;
  for (long i = 0; i < list->GetCount(); ++i) {
    DEActor3D* other = static_cast<DEActor3D*>(list->GetAt(static_cast<int>(i)));
    if (other && other != self && DEParser::exactInternalNameMatch(other, name)) return true;
  }
  return false;
}

// The frames at which the placement of an actor below `a` can change: every
// key of a's channels and of those of every actor above it.
void AddKeyFramesUpwards(DEActor3D* a, int frameCount, std::set<int>* frames) {
  for (; a; a = a->Parent())
    for (long i = 0; i < a->NumParms(); ++i) {
      DEParm* p = a->Parms().GetAt(static_cast<int>(i));
      DEInterp* curve = p ? p->Interp() : nullptr;
      for (int k = 0; curve && k < curve->GetNumbKeys(); ++k) {
        const int f = curve->GetKey(k).frame;
        if (f >= 0 && f < frameCount) frames->insert(f);
      }
    }
}

DEActor3D* TopOf(DEActor3D* a) {
  while (a && a->Parent()) a = a->Parent();
  return a;
}

// Evaluates the trees the actor and the other actor hang in.
void PoseTrees(DEActor3D* actor, DEActor3D* other) {
  DEActor3D* top = TopOf(actor);
  if (top) top->ApplyParms();
  DEActor3D* otherTop = TopOf(other);
  if (otherTop && otherTop != top) otherTop->ApplyParms();
}

// A matrix a placement can be solved against: finite and invertible.
bool Solvable(const float m[4][4]) {
  float copy[4][4], inverse[4][4];
  MAT_Copy(m, copy);
  if (MAT_Inverse(4, copy, inverse) != 0) return false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(copy[r][c]) || !std::isfinite(inverse[r][c])) return false;
  return true;
}

struct KeptPlacement {
  int frame;
  float world[4][4];
};
}  // namespace

DEFigure* DEActor3D::SetFigure(DEFigure* figure) {
  DEFigure* previous = fFigure;
  if (previous && previous != figure && previous->SelectActor() == this)
    previous->SetSelectActor(previous->RootActor());
  fFigure = figure;
  return previous;
}

void DEActor3D::SetParentByActor(DEActor3D* parent, bool keepWorld, bool keyAndInheritBending, bool updateFigure,
                                 void* renameFn, bool dropDeformersOfProp, bool rebuildBone, bool notifyHandler,
                                 long childIndex) {
  if (parent == this) return;
  if (parent && strcmp(fInternalName.c_str(), "UNIVERSE") == 0) return;
  // No cycles in the hierarchy.
  if (LiesAbove(parent)) return;
  const bool savedRedraw = gReDrawOff;
  gReDrawOff = true;
  if (notifyHandler) NotifyHandler(1094, nullptr);
  if (fIKGoal && parent != fNonInkyParent) fIKParent = parent;
  if (dropDeformersOfProp && IsA(kPropKind)) DeleteAllDeformerParms();
  if (keyAndInheritBending && keepWorld) {
    AddKey(0);
    SetFlag(kFlagKeysChanged, true);
    if (fScene) fScene->KeysChanged();
  }
  // Keeping the world placement over the whole animation: the placement is
  // taken at the first frame and at every frame where the actor, the
  // parent it leaves or the one it joins (or any actor above them) has a
  // key, all before anything changes, since solving one frame rewrites keys
  // that the others interpolate from. Each is solved again under the new
  // parent below. A placement or a new parent that cannot be undone (not a
  // number, or flat on an axis) would write no numbers into the channels:
  // they are left as they are.
  std::vector<KeptPlacement> kept;
  bool solvable = true;
  const float frameBefore = gMovie ? gMovie->GetCurrentFrame() : 0.0f;
  // A goal that its chain's switch moves is kept at the current frame
  // only: the switch walks the keys itself.
  const bool walkKeys = gMovie && !(fGoalChain && (fGoalChain->Flags() & DEInkyChain::kSwitching));
  if (keepWorld) {
    std::set<int> frames;
    if (walkKeys) {
      frames.insert(0);
      AddKeyFramesUpwards(this, gMovie->GetNumbFrames(), &frames);
      AddKeyFramesUpwards(parent, gMovie->GetNumbFrames(), &frames);
    } else {
      frames.insert(static_cast<int>(frameBefore));
    }
    kept.reserve(frames.size());
    for (int f : frames) {
      if (walkKeys) {
        gMovie->SetCurrentFrame(static_cast<float>(f), false, false, false);
        PoseTrees(this, parent);
      }
      KeptPlacement k;
      k.frame = f;
      MAT_Copy(fWorldMat, k.world);
      kept.push_back(k);
      if (!Solvable(fWorldMat) || (parent && (!Solvable(parent->fWorldMat) || !Solvable(parent->fScaleMat))))
        solvable = false;
    }
  }
  DEActor3D* oldParent = fParent;
  if (fParent) fParent->fChildren.Remove(this);
  const DEActor3D* oldStep = UpStep();
  fParent = parent;
  UpStepChanged(oldStep);
  if (parent) {
    if (childIndex < 0 || childIndex >= parent->fChildren.GetCount())
      parent->fChildren.Append(this);
    else
      parent->fChildren.BPtrArray::InsertAt(static_cast<int>(childIndex), this, 1);
  }
  if (keepWorld && solvable && !walkKeys) {
    if (parent)
      parent->ApplyParms();
    else
      ApplyParms();
    AdjustToNewParent(kept.front().world);
  } else if (keepWorld && solvable) {
    for (const KeptPlacement& k : kept) {
      gMovie->SetCurrentFrame(static_cast<float>(k.frame), false, false, false);
      PoseTrees(this, nullptr);
      AdjustToNewParent(k.world);
      // Every rotation and translation holds its solved value at this
      // frame, so that solving a later frame cannot move this one.
      for (int code = 1; code <= 6; ++code)
        if (DEParm* p = FindParmByCode(code)) p->AddKey(k.frame);
    }
    gMovie->SetCurrentFrame(frameBefore, false, false, false);
    PoseTrees(this, nullptr);
  } else if (keepWorld) {
    if (walkKeys) gMovie->SetCurrentFrame(frameBefore, false, false, false);
    PoseTrees(this, oldParent);
    BError::Show(BError::kWarning, 0,
                 "The world placement could not be kept: the actor's placement or its new parent's cannot be undone.");
  }
  typedef void (*RenameFn)(DEActor3D*, BString&);
  if (updateFigure) {
    DEFigure* own = fFigure;
    const bool isRoot = own && own->RootActor() == this;
    if (isRoot && parent && parent->Figure() && parent->Figure() != own) {
      SetFigOrDocRecursively(this, reinterpret_cast<RenameFn>(renameFn));
      if (fScene && fScene->FigureList()) {
        BDynamicArray<DEFigure*>* figures = fScene->FigureList();
        for (bool moved = true; moved;) {
          moved = false;
          for (long q = 0; q < figures->GetCount() && !moved; ++q) {
            DEFigure* fq = figures->GetAt(static_cast<int>(q));
            DEActor3D* root = fq ? fq->RootActor() : nullptr;
            DEFigure* fs = root && root->Parent() ? root->Parent()->Figure() : nullptr;
            if (!fs || fs == fq) continue;
            const long s = figures->FindIndex(fs);
            if (s > q + 1) {
              figures->MoveToNth(fq, static_cast<int>(s));
              moved = true;
            }
          }
        }
      }
    } else {
      SetFigOrDocRecursively(this, reinterpret_cast<RenameFn>(renameFn));
    }
    if (oldParent != parent && fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
  } else if (oldParent != parent && fScene) {
    fScene->SetChangeFlag(DEScene::kNameChanged);
  }
  gReDrawOff = savedRedraw;
  if (keyAndInheritBending) InheritBending(parent);
  if (rebuildBone && oldParent) {
    for (long i = oldParent->NumParms() - 1; i >= 0; --i) {
      DEParm* p = oldParent->Parms().GetAt(static_cast<int>(i));
      if (NeedsActor(p, this)) oldParent->DeleteParm(p, true);
    }
    for (long i = NumParms() - 1; i >= 0; --i) {
      DEParm* p = fParms.GetAt(static_cast<int>(i));
      if (NeedsActor(p, oldParent)) DeleteParm(p, true);
    }
  }
}

void DEActor3D::AdjustToNewParent(const float world[4][4]) {
  // Rotations first, then the translations take up what is left of the move.
  float m[4][4];
  MAT_Copy(world, m);
  AbsorbWorldRotationMatrix(m);
  ApplyParms();
  const VERTEX o{fOrigin[0], fOrigin[1], fOrigin[2]};
  VERTEX want, now;
  MAT_VertTransform(&o, &want, 1, world);
  MAT_VertTransform(&o, &now, 1, fWorldMat);
  VERTEX d{want.x - now.x, want.y - now.y, want.z - now.z};
  if (fParent) {
    // The move expressed in the parent's frame (its linear part only).
    auto throughLinear = [](const VERTEX& w, const float m[4][4]) {
      return VERTEX{w.x * m[0][0] + w.y * m[1][0] + w.z * m[2][0], w.x * m[0][1] + w.y * m[1][1] + w.z * m[2][1],
                    w.x * m[0][2] + w.y * m[1][2] + w.z * m[2][2]};
    };
    float inv[4][4];
    if (MAT_Inverse(4, fParent->fWorldMat, inv) == 0) d = throughLinear(d, inv);
    // The translated pivot is carried by the parent's own scale before its
    // world matrix, so a translation moves the origin by that scale too.
    if (!fHasSmoothScaleChannels && MAT_Inverse(4, fParent->fScaleMat, inv) == 0) d = throughLinear(d, inv);
  }
  const float delta[3] = {d.x, d.y, d.z};
  // The translations of a goal whose chain is off answer 0 whatever their
  // keys hold, and the placement above was solved with 0: an axis that
  // needs no move still takes the answered value, or the keys it holds
  // would move the goal once its chain is on.
  const bool answersZero = fGoalChain && !fGoalChain->GetOnOff() && fIKGoal;
  for (int axis = 0; axis < 3; ++axis) {
    DEParm* t = FindParmByCode(4 + axis);
    if (t && (delta[axis] != 0.0f || answersZero)) t->SetValue(t->Value() + delta[axis]);
  }
  ApplyParms();
}

void DEActor3D::SetParentByName(const char* internalName) {
  if (!fScene || !internalName) return;
  DEActor3D* parent = fScene->GetActorByInternalName(internalName);
  if (parent) SetParentByActor(parent, false, false, false, nullptr, false, false, false, -1);
}

void DEActor3D::SetFigOrDocRecursively(DEActor3D* actor, void (*renameFn)(DEActor3D*, BString&)) {
  if (!actor || actor->IKGoal()) return;
  DEScene* scene = actor->Scene();
  BDynamicArray<DEActor3D*>* doc = scene ? scene->ActorList() : nullptr;
  bool wasInFigure = false;
  // A part that only changes places inside its figure keeps its skin weights:
  // leaving the figure drops them, so they are put back once it is in again.
  DEFigure* stays = nullptr;
  std::unique_ptr<Ostrand::SkinWeights> keptWeights;
  if (DEFigure* figure = actor->Figure()) {
    if (figure->RootActor() == actor) return;
    if (actor->Parent() && actor->Parent()->Figure() == figure && figure->SimpleSkinWeights()) {
      stays = figure;
      keptWeights.reset(figure->SimpleSkinWeights()->Clone());
    }
    figure->RemoveActor(actor);
    wasInFigure = true;
  } else if (actor->Parent() && actor->Parent()->Figure()) {
    if (doc) doc->Remove(actor);
  }
  DEFigure* figure = nullptr;
  if (actor->Parent()) {
    figure = actor->Parent()->Figure();
    if (figure)
      figure->AppendActor(actor);
    else if (wasInFigure && scene)
      scene->AddActorToEnd(actor, true, false);
  } else if (scene) {
    scene->AddActorToEnd(actor, true, false);
  }
  if (stays && actor->Figure() == stays && stays->SimpleSkinWeights()) *stays->SimpleSkinWeights() = *keptWeights;
  BString name = actor->InternalName();
  const int colon = name.Find(':', true);
  if (colon >= 0) {
    name = name.Left(static_cast<size_t>(colon));
    actor->SetInternalName(name.c_str(), false, true);
    name = actor->InternalName();
    if (!actor->Figure()) renameFn = nullptr;
  }
  BString candidate = figure ? BString::Format("%s:%ld", name.c_str(), figure->FigureNumber()) : name;
  for (int guard = 0; guard < 1000; ++guard) {
    const bool taken = figure ? NameTaken(figure->Actors(), actor, candidate.c_str())
                              : NameTaken(doc, actor, candidate.c_str());
    if (!taken) break;
    if (renameFn) {
      renameFn(actor, candidate);
    } else {
      actor->DESceneObject::SetInternalName(candidate.c_str());
      DEScene::ForceUniqueActorName(actor, false);
      candidate = actor->InternalName();
    }
  }
  actor->SetInternalName(candidate.c_str(), false, true);
  if (doc) {
    if (figure)
      doc->Remove(actor);
    else if (!doc->Includes(actor))
      doc->Append(actor);
  }
  for (long i = 0; i < actor->Children().GetCount(); ++i)
    SetFigOrDocRecursively(actor->Children().GetAt(static_cast<int>(i)), renameFn);
}

void DEActor3D::DeleteAllDeformerParms() {
  for (long i = NumParms() - 1; i >= 0; --i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    if (p && p->IsA(kDeformerParmKind)) DeleteParm(p, true);
  }
}

int DEActor3D::InheritBending(DEActor3D* parent) {
  if (!parent || !IsA(kPropKind) || !fGeom) return -1;
  float parentInverse[4][4];
  if (MAT_Inverse(4, parent->fVertexWorldMat, parentInverse) != 0) return -1;
  GEOM* g = fGeom;
  if (HasParmOfCode(this, kClothDynamics) || HasParmOfCode(this, kSoftBodyDynamics)) {
    // The simulated shape, not the rest shape.
    if (!fDList || !WorldSpaceVerts() || (fFlags & kFlagChanged)) ComputeWorldSpaceVerts(false);
    VERTEX* world = WorldSpaceVerts();
    if (world) MAT_VertTransform(world, g->verts, g->numbVerts, parentInverse);
  } else {
    float m[4][4];
    MAT_Concat4x4(fVertexWorldMat, parentInverse, m);
    MAT_VertTransform(g->verts, g->verts, g->numbVerts, m);
  }
  MAT_Identity(fVertexWorldMat);
  SetStorageInfo(5, 0, nullptr, nullptr);
  ZeroStdParms(true);
  const float* o = parent->Origin();
  SetOrigin(o[0], o[1], o[2]);
  if (parent->AnimatableOrigin()) {
    VERTEX original{parent->OriginalOrigin()[0], parent->OriginalOrigin()[1], parent->OriginalOrigin()[2]};
    VERTEX reset{parent->ResetOrigin()[0], parent->ResetOrigin()[1], parent->ResetOrigin()[2]};
    SetOriginalOrigin(&original);
    SetResetOrigin(&reset);
  }
  SetEndPoint(parent->EndPoint()[0], parent->EndPoint()[1], parent->EndPoint()[2]);
  long gimbal[3];
  parent->GetGimbal(gimbal);
  SetGimbal(gimbal, false, false);
  ApplyParmsAsNeccessary();
  return 0;
}

// ---------------------------------------------------------------------------
// weld goals

DEActor3D* DEActor3D::WeldGoalActor(long i) const {
  return i >= 0 && i < NumWeldGoalActors() ? fWeldGoals[static_cast<size_t>(i)].first : nullptr;
}

long DEActor3D::NumWeldGoalsForActor(long i) const {
  return i >= 0 && i < NumWeldGoalActors() ? static_cast<long>(fWeldGoals[static_cast<size_t>(i)].second.size()) : 0;
}

const std::map<long, long>* DEActor3D::WeldGoalMap(long i) const {
  return i >= 0 && i < NumWeldGoalActors() ? &fWeldGoals[static_cast<size_t>(i)].second : nullptr;
}

long DEActor3D::WeldGoal(long i, long v) const {
  const std::map<long, long>* m = WeldGoalMap(i);
  if (!m) return -1;
  auto it = m->find(v);
  return it == m->end() ? -1 : it->second;
}

bool DEActor3D::SetWeldGoalPairs(DEActor3D* partner, const std::map<long, long>& pairs) {
  if (!partner) return false;
  for (auto& goal : fWeldGoals)
    if (goal.first == partner) {
      goal.second = pairs;
      return true;
    }
  if (NumWeldGoalActors() >= kMaxWeldGoals) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  fWeldGoals.emplace_back(partner, pairs);
  return true;
}
