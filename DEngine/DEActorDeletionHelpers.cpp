// Positions of deleted actors, helper props of deformers and skin weights by
// bone name.
#include "DEActorDeletionHelpers.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "PB_Assert.h"
#include "SkinWeights.h"
#include "DEValueOperation.h"

namespace {

const char kSource[] = "DEActorUndoData";
// As the largest unsigned value it exceeds any list count, so MoveTo turns it down without a
// separate test.
const unsigned long kNone = static_cast<unsigned long>(-1);

// These three lookups give null when the actor or its parent, scene or figure is missing. Remember
// and MoveTo both accept a null list.
BVoidPtrArray* ParentChildList(DEActor3D* actor) { return actor && actor->Parent() ? &actor->Parent()->Children() : nullptr; }
BVoidPtrArray* SceneActorList(DEActor3D* actor) { return actor && actor->Scene() ? actor->Scene()->ActorList() : nullptr; }
BVoidPtrArray* FigureActorList(DEActor3D* actor) { return actor && actor->Figure() ? actor->Figure()->Actors() : nullptr; }

void Remember(BVoidPtrArray* list, DEActor3D* actor, unsigned long* out) {
  if (!out) return;
  *out = kNone;
  if (list) *out = static_cast<unsigned long>(list->FindIndex(actor));
}

// Places count from 1. In a list of five, n = 5 moves the actor to the end and n = 6 leaves the
// list as it is.
void MoveTo(BVoidPtrArray* list, DEActor3D* actor, unsigned long n) {
  // Unsigned: -1 (not remembered) and 0 (was not listed) never move.
  if (!list || n == 0 || n > static_cast<unsigned long>(list->GetCount()) || !list->Includes(actor)) return;
  list->MoveToNth(actor, static_cast<long>(n));
}

}  // namespace

// Call this while the actor still hangs in its lists. Without an actor or a scene nothing is
// written, so the caller's variables keep their earlier values; a null output pointer is skipped.
void RememberActorNameTagAndIndices(DEActor3D* actor, DEActorNameTag* tag, unsigned long* parentChild,
                                    unsigned long* sceneActor, unsigned long* figureActor) {
  if (!actor || !actor->Scene()) return;
  if (tag) actor->Scene()->FillOutSceneObjectNameTag(tag, actor);
  Remember(ParentChildList(actor), actor, parentChild);
  Remember(SceneActorList(actor), actor, sceneActor);
  Remember(FigureActorList(actor), actor, figureActor);
}

void RestoreActorParentChildIndex(DEActor3D* actor, unsigned long n) { MoveTo(ParentChildList(actor), actor, n); }
void RestoreActorSceneActorIndex(DEActor3D* actor, unsigned long n) { MoveTo(SceneActorList(actor), actor, n); }
void RestoreActorFigureActorIndex(DEActor3D* actor, unsigned long n) { MoveTo(FigureActorList(actor), actor, n); }

// Besides nulls and a parent that is already in place, this refuses a parent that descends from
// the actor, which would close a loop in the hierarchy. True means the actor was handed to the new
// parent, even if place n was out of range and ignored.
bool HangActorBackUnder(DEActor3D* actor, DEActor3D* parent, unsigned long n) {
  if (!actor || !parent || actor == parent || actor->Parent() == parent || parent->IsDescendentOf(actor)) return false;
  actor->SetParentByActor(parent, false, false, false, nullptr, false, false, false, -1);
  // This has to follow the change of parent, because the child list is looked up through the
  // actor's current parent.
  RestoreActorParentChildIndex(actor, n);
  return true;
}

void RestoreActorIndices(DEActor3D* actor, unsigned long parentChild, unsigned long sceneActor,
                         unsigned long figureActor) {
  RestoreActorParentChildIndex(actor, parentChild);
  RestoreActorSceneActorIndex(actor, sceneActor);
  RestoreActorFigureActorIndex(actor, figureActor);
}

// ---------------------------------------------------------------------------
// Value operations reading deleted actors

void DEReadingValueOpsUndoData::Clear() {
  // The entries own their copies through plain pointers, so the copies are deleted before the
  // entries are dropped.
  for (Entry& e : fEntries) DESceneObjectDeleter(e.fCopy);
  fEntries.clear();
  fScene = nullptr;
}

// Keeps the operations of staying actors that read a channel of an actor for which gone returns
// true. It has to run before the deletion, since name tags and clones are taken from the live
// objects.
void DEReadingValueOpsUndoData::Remember(DEScene* scene, const std::function<bool(DEActor3D*)>& gone) {
  Clear();
  fScene = scene;
  if (!scene) return;
  // The scene's actors and the body parts of its figures, each once.
  std::vector<DEActor3D*> actors;
  // An actor can be listed by both the scene and a figure; without this check its operations would
  // be recorded twice.
  auto add = [&actors](DEActor3D* a) {
    if (a && std::find(actors.begin(), actors.end(), a) == actors.end()) actors.push_back(a);
  };
  for (long i = 0; i < scene->NumActors(); ++i) add(scene->ActorAt(i));
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i) add(figure->ActorAt(i));
  for (DEActor3D* actor : actors) {
    if (gone(actor)) continue;
    for (long k = 0; k < actor->NumParms(); ++k) {
      DEParm* owner = actor->Parms().GetAt(static_cast<int>(k));
      BDynamicArray<DEValueOperation*>* ops = owner ? owner->ValueOperations() : nullptr;
      for (long i = 0; ops && i < ops->GetCount(); ++i) {
        DEValueOperation* op = ops->GetAt(static_cast<int>(i));
        DEParm* source = op ? op->OtherParm() : nullptr;
        DEActor3D* sourceActor = source ? source->Actor() : nullptr;
        if (!sourceActor || !gone(sourceActor)) continue;
        DEValueOperation* copy = op->Clone();
        if (!copy) continue;
        Entry e;
        scene->FillOutSceneObjectNameTag(&e.fOwner, owner);
        scene->FillOutSceneObjectNameTag(&e.fSource, source);
        e.fName = op->InternalName();
        // Stored counting from 1, as MoveToNth takes it: the operation at i = 2 gets place 3.
        e.fPlace = i + 1;
        e.fCopy = copy;
        fEntries.push_back(e);
      }
    }
  }
}

void DEValueOpNamesUndoData::Remember(DEScene* scene, const std::vector<DEActor3D*>& actors) {
  fScene = scene;
  fEntries.clear();
  if (!scene) return;
  for (DEActor3D* actor : actors) {
    for (long k = 0; actor && k < actor->NumParms(); ++k) {
      DEParm* owner = actor->Parms().GetAt(static_cast<int>(k));
      BDynamicArray<DEValueOperation*>* ops = owner ? owner->ValueOperations() : nullptr;
      if (!ops || ops->GetCount() == 0) continue;
      Entry e;
      scene->FillOutSceneObjectNameTag(&e.fOwner, owner);
      for (long i = 0; i < ops->GetCount(); ++i) {
        DEValueOperation* op = ops->GetAt(static_cast<int>(i));
        // A null operation still adds a kind of 0 and an empty name, so both vectors stay parallel
        // to the channel's list.
        e.fKinds.push_back(op ? static_cast<int>(op->ObjectID()) : 0);
        e.fNames.push_back(op ? op->InternalName() : BString());
      }
      fEntries.push_back(std::move(e));
    }
  }
}

// A channel gets its names back only if its list has the remembered length and the same kinds in
// the same order. With three names remembered and two operations present, the whole channel is
// skipped rather than partly renamed.
void DEValueOpNamesUndoData::Restore() const {
  if (!fScene) return;
  for (const Entry& e : fEntries) {
    DEParm* owner = fScene->FindSceneObjectFromNameTag(const_cast<DEParmNameTag*>(&e.fOwner));
    BDynamicArray<DEValueOperation*>* ops = owner ? owner->ValueOperations() : nullptr;
    if (!ops || ops->GetCount() != static_cast<long>(e.fNames.size())) continue;
    bool same = true;
    for (long i = 0; i < ops->GetCount() && same; ++i) {
      DEValueOperation* op = ops->GetAt(static_cast<int>(i));
      // A null operation also ends the match, which is why the renaming loop below can use its
      // pointers unchecked.
      same = op && static_cast<int>(op->ObjectID()) == e.fKinds[static_cast<size_t>(i)];
    }
    if (!same) continue;
    for (long i = 0; i < ops->GetCount(); ++i)
      if (!e.fNames[static_cast<size_t>(i)].IsEmpty())
        ops->GetAt(static_cast<int>(i))->SetInternalName(e.fNames[static_cast<size_t>(i)].c_str());
  }
}

// Works from clones and leaves the entries untouched, so the stored copies remain owned by this
// object. Entries of one channel come in ascending place: if A and C were lost from A, S, C, then
// A goes to place 1 first and C to place 3 after it, which gives the old order.
void DEReadingValueOpsUndoData::Restore() const {
  if (!fScene) return;
  for (const Entry& e : fEntries) {
    DEParm* owner = fScene->FindSceneObjectFromNameTag(const_cast<DEParmNameTag*>(&e.fOwner));
    DEParm* source = fScene->FindSceneObjectFromNameTag(const_cast<DEParmNameTag*>(&e.fSource));
    if (!owner || !source || owner == source) continue;
    DEValueOperation* op = e.fCopy ? e.fCopy->Clone() : nullptr;
    if (!op) continue;
    op->SetInternalName(e.fName.c_str());
    // The source is set before the operation is added, because the channel decides by it whether
    // to accept.
    op->SetOtherParm(source);
    // The channel refuses an operation reading a source it reads already.
    if (!owner->AddValueOperation(op, false)) {
      // A refused clone still belongs to this function and would leak if it were not deleted here.
      DESceneObjectDeleter(op);
      continue;
    }
    BDynamicArray<DEValueOperation*>* ops = owner->ValueOperations();
    // If the list is now shorter than the remembered place, the operation stays where adding put
    // it.
    if (ops && e.fPlace >= 1 && e.fPlace <= ops->GetCount()) ops->MoveToNth(op, e.fPlace);
    if (DEActor3D* actor = owner->Actor()) actor->ValuesChanged();
  }
}

void DEActorChildPlaces::Remember(DEScene* scene) {
  fScene = scene;
  fPlaces.clear();
  BDynamicArray<DEActor3D*>* actors = scene ? scene->ActorList() : nullptr;
  for (long i = 0; actors && i < actors->GetCount(); ++i) {
    DEActor3D* actor = actors->GetAt(static_cast<int>(i));
    DEActor3D* parent = actor ? actor->Parent() : nullptr;
    if (parent) fPlaces.push_back({actor, parent, parent->Children().FindIndex(actor)});
  }
  // Lower places come first so that Restore fills each child list from the front. With children
  // now C, A, B and remembered as A, B, C, moving A to 1 gives A, C, B, and moving B to 2 gives A,
  // B, C; C then needs no move.
  std::stable_sort(fPlaces.begin(), fPlaces.end(), [](const Place& a, const Place& b) { return a.fIndex < b.fIndex; });
}

void DEActorChildPlaces::Restore() const {
  BDynamicArray<DEActor3D*>* actors = fScene ? fScene->ActorList() : nullptr;
  if (!actors) return;
  for (const Place& place : fPlaces) {
    // Only actors that lived through the read, under the same parent, are
    // moved; pointers of deleted actors are compared, never followed.
    if (!actors->Includes(place.fActor) || !actors->Includes(place.fParent) || place.fActor->Parent() != place.fParent)
      continue;
    BDynamicArray<DEActor3D*>& children = place.fParent->Children();
    // The index is checked against the present count, as siblings may have gone since, and a child
    // already in its place is not moved.
    if (place.fIndex >= 1 && place.fIndex <= children.GetCount() && children.FindIndex(place.fActor) != place.fIndex)
      children.MoveToNth(place.fActor, place.fIndex);
  }
}

// ---------------------------------------------------------------------------
// Deformer helpers

void DEActorDeletionUndoDataMagDefInfo::AppendHelperObj() {
  // If growing fails, the count stays as it was; Remember compares counts to notice this, as
  // nothing is returned.
  if (fHelpers.fCount >= fHelpers.fCapacity && !fHelpers.Resize(fHelpers.fCount + 1, true)) return;
  ++fHelpers.fCount;
}

// The first entry is for the deformer's base and the following ones are for its zones, in their
// order. A null deformer or a missing base leaves a blank first entry.
void DEActorDeletionUndoDataMagDefInfo::Remember(DEDeformerProp* deformer) {
  fHelpers.fCount = 0;
  // Entries are cleared as they come into use, so a new fill never keeps
  // names of an earlier deformer.
  auto fill = [this](DEActor3D* prop) {
    // Writes to the last entry, so each call needs a successful AppendHelperObj just before it.
    HelperInfo& h = fHelpers[fHelpers.fCount - 1];
    h = HelperInfo();
    if (prop && prop->Scene())
      RememberActorNameTagAndIndices(prop, &h.fTag, &h.fParentChild, &h.fSceneActor, &h.fFigureActor);
  };
  AppendHelperObj();
  if (fHelpers.fCount < 1) return;
  fill(deformer ? deformer->Base() : nullptr);
  if (!deformer) return;
  for (DEZoneProp* zone : deformer->Zones()) {
    const long before = fHelpers.fCount;
    AppendHelperObj();
    if (fHelpers.fCount == before) return;
    fill(zone);
  }
}

void DEActorDeletionUndoDataMagDefInfo::Restore(DEScene* scene) {
  if (!scene) return;
  for (long i = 0; i < fHelpers.GetCount(); ++i) {
    HelperInfo& h = fHelpers[i];
    if (DEActor3D* prop = scene->FindSceneObjectFromNameTag(&h.fTag))
      RestoreActorIndices(prop, h.fParentChild, h.fSceneActor, h.fFigureActor);
  }
}

// Unlike the shorter overload, this one puts the deformer and its helpers back in one sorted
// sequence, since they share the scene's actor list and each move can shift the others.
void DEActorDeletionUndoDataMagDefInfo::Restore(DEScene* scene, DEActor3D* deformer, unsigned long parentChild,
                                               unsigned long sceneActor, unsigned long figureActor) {
  if (!scene) return;
  struct Move {
    DEActor3D* actor;
    unsigned long parentChild, sceneActor, figureActor;
  };
  std::vector<Move> moves;
  // The deformer comes by pointer with its places from the caller; a helper tag that resolves to
  // the same actor is left out below, so it is not moved twice.
  if (deformer) moves.push_back({deformer, parentChild, sceneActor, figureActor});
  for (long i = 0; i < fHelpers.GetCount(); ++i) {
    HelperInfo& h = fHelpers[i];
    if (DEActor3D* prop = scene->FindSceneObjectFromNameTag(&h.fTag))
      if (prop != deformer) moves.push_back({prop, h.fParentChild, h.fSceneActor, h.fFigureActor});
  }
  // Ascending scene places keep finished moves intact. With places 5 and 7, filling 7 first and
  // then bringing an actor from the end to 5 would push the first one to 8. Places that were not
  // remembered sort last and are ignored by MoveTo.
  std::stable_sort(moves.begin(), moves.end(),
                   [](const Move& a, const Move& b) { return a.sceneActor < b.sceneActor; });
  for (const Move& m : moves) RestoreActorIndices(m.actor, m.parentChild, m.sceneActor, m.figureActor);
}

// ---------------------------------------------------------------------------
// Skin weights

void DEActorFigureSkinWeightsUndoData::Clear() {
  fWeights.clear();
  fBoneTags.clear();
  fFigureTag.Empty();
}

// Tags are appended to those already held, so call Clear before filling the object again;
// otherwise the bone numbers in the weights no longer match the tags.
void DEActorFigureSkinWeightsUndoData::Set(DEFigure* figure) {
  if (!figure) return;
  if (figure->Scene()) figure->Scene()->FillOutSceneObjectNameTag(&fFigureTag, figure);
  Ostrand::SkinWeights* skin = figure->SimpleSkinWeights();
  if (!skin) return;
  fWeights = skin->Weights();
  const long bones = static_cast<long>(skin->Bones().size());
  for (long i = 0; i < bones; ++i) {
    DEActorNameTag tag;
    DEActor3D* bone = skin->GetBoneActor(i);
    if (bone && bone->Scene()) bone->Scene()->FillOutSceneObjectNameTag(&tag, bone);
    // A tag is stored even for a missing bone, because its position has to equal the bone index
    // used in the weights.
    fBoneTags.push_back(tag);
  }
}

// Builds a new object for the figure, which the caller has to take over. Bones are looked up by
// name tag, so the result may hold fewer bones than were remembered.
Ostrand::SkinWeights* DEActorFigureSkinWeightsUndoData::Get(DEFigure* figure) const {
  if (!figure) return nullptr;
  DEScene* scene = figure->Scene();
  if (!scene || scene->FindSceneObjectFromNameTag(const_cast<DEFigureNameTag*>(&fFigureTag)) != figure)
    PB_CallAssert_(kSource, __LINE__);
  auto* skin = new Ostrand::SkinWeights(figure);
  // Old bone index -> new one, -1 for a bone that did not come back.
  std::vector<int32_t> remap(fBoneTags.size(), -1);
  // Counts the bones found, which gives them consecutive new numbers. If the second of three is
  // missing, remap becomes 0, -1, 1.
  int32_t kept = 0;
  for (size_t i = 0; i < fBoneTags.size(); ++i) {
    DEActor3D* bone = scene ? scene->FindSceneObjectFromNameTag(const_cast<DEActorNameTag*>(&fBoneTags[i])) : nullptr;
    if (!bone) continue;
    skin->AddBoneActor(bone);
    remap[i] = kept++;
  }
  std::vector<VertexWeights>& out = skin->Weights();
  out.reserve(fWeights.size());
  for (const VertexWeights& vertex : fWeights) {
    VertexWeights w;
    // Adds up the weights that remain. From 0.5, 0.3 and 0.2, losing the first leaves a sum of
    // 0.5, and the others become 0.6 and 0.4. If nothing remains, the sum is 0 and the division is
    // skipped.
    float sum = 0.0f;
    for (const auto& bw : vertex) {
      if (bw.first < 0 || static_cast<size_t>(bw.first) >= remap.size() || remap[bw.first] < 0) continue;
      w.emplace_back(remap[bw.first], bw.second);
      sum += bw.second;
    }
    // Only a vertex that lost weight is rescaled.
    if (sum > 0.0f && w.size() != vertex.size())
      for (auto& bw : w) bw.second /= sum;
    // A vertex left without weights is still added, so that positions keep matching the vertex
    // numbers.
    out.push_back(std::move(w));
  }
  return skin;
}

// Records each weld seam with at least one end going away, and must run while both ends exist. An
// end that is self is only flagged, because Restore receives that actor as a pointer instead of
// finding it by name.
void DEWeldSeamsUndoData::Remember(DEScene* scene, DEActor3D* self, const std::function<bool(DEActor3D*)>& gone) {
  fScene = scene;
  fSeams.clear();
  if (!scene) return;
  std::unique_ptr<BDynamicArray<DEActor3D*>> all(scene->CreateAllActorList());
  for (long i = 0; all && i < all->GetCount(); ++i) {
    DEActor3D* welder = all->GetAt(static_cast<int>(i));
    for (long j = 0; welder && j < welder->NumWeldGoalActors(); ++j) {
      DEActor3D* goal = welder->WeldGoalActor(j);
      if (!goal || (!gone(welder) && !gone(goal))) continue;
      Seam seam;
      seam.fWelderSelf = self && welder == self;
      seam.fGoalSelf = self && goal == self;
      if (!seam.fWelderSelf) scene->FillOutSceneObjectNameTag(&seam.fWelder, welder);
      if (!seam.fGoalSelf) scene->FillOutSceneObjectNameTag(&seam.fGoal, goal);
      seam.fPairs = welder->WeldGoalsForActor(goal);
      fSeams.push_back(std::move(seam));
    }
  }
}

// A flagged end is replaced by the self passed in, which may be a different object from the
// remembered one. If it is null, the seams that need it are skipped.
void DEWeldSeamsUndoData::Restore(DEActor3D* self) const {
  if (!fScene) return;
  for (const Seam& seam : fSeams) {
    DEActor3D* welder =
        seam.fWelderSelf ? self : fScene->FindSceneObjectFromNameTag(const_cast<DEActorNameTag*>(&seam.fWelder));
    DEActor3D* goal = seam.fGoalSelf ? self : fScene->FindSceneObjectFromNameTag(const_cast<DEActorNameTag*>(&seam.fGoal));
    // A seam that already exists is left alone, along with its present pairs.
    if (!welder || !goal || welder == goal || welder->WeldGoalActorIndex(goal) >= 0) continue;
    // The pairs are set only once the goal has been accepted; a negative result means there is no
    // seam to hold them.
    if (welder->AddWeldGoalActor(goal) >= 0) welder->SetWeldGoalPairs(goal, seam.fPairs);
  }
}
