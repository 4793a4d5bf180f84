// Deformer channels: initialisation, cloning, pairing with their primaries
// and counterparts, zone copying between channels, and undo records.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BStringUtils.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEJointZoneActor.h"
#include "DEScene.h"
#include "DESceneSymmetry.h"
#include "DEUniverse.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DEngine/DEDeformerParm";

bool Holds(const std::vector<DEActor3D*>& list, DEActor3D* a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

// True only when both actors belong to figures and the figures differ. An actor without a figure,
// such as a loose prop, therefore counts as not different.
bool DifferentFigures(DEActor3D* a, DEActor3D* b) {
  return a && b && a->Figure() && b->Figure() && a->Figure() != b->Figure();
}

// The weight-map part of a zone copy from channel `from` to channel `to`:
// names the copy and gives it a map on to's actor.
void CopyWeightMapZone(const DEDeformerZone& src, DEDeformerZone* dst, DEDeformerParm* from, DEDeformerParm* to,
                       bool shareMaps, bool mirror, bool ownValues) {
  DEActor3D* a = from->Actor();
  DEActor3D* b = to->Actor();
  if (!a || !b) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  DEWeightMap* srcMap = a->GetWeightMapByName(src.mapName.c_str());
  // A plain copy takes the source's map name here; a mirrored or own-values copy keeps the name
  // that CopyZonesTo set or cleared.
  if (!mirror && !ownValues) dst->mapName = src.mapName;
  dst->EnsureUniqueName();
  const float* W = to->Weights();
  const long c = srcMap ? srcMap->NumValues() : 0;
  // The destination's weights are read no further than they go.
  const long cW = std::min<long>(c, to->NumWeights());
  // Across figures or sides, equal vertex indexes do not mean equal places, so weights are carried
  // over by vertex position and not by index.
  if (mirror || DifferentFigures(a, b)) {
    GEOM* ga = a->Geom();
    GEOM* gb = b->Geom();
    if (ga && gb && srcMap && c > 0) {
      // The interpolation is told the mesh's vertex count, so the map must be that long: a map of
      // 90 values on a mesh of 100 vertices is reallocated to 100 first.
      if (c != ga->numbVerts) srcMap->Allocate(ga->numbVerts, 0.0f);
      float* T = DEInterpolateWeightMapToWeights(ga->verts, static_cast<unsigned long>(ga->numbVerts), srcMap,
                                                 gb->verts, static_cast<unsigned long>(gb->numbVerts), mirror,
                                                 mirror ? nullptr : a->Figure(), nullptr);
      if (!T) return;
      dst->SetFromWeights(b, gb->numbVerts, T);
      std::free(T);
    } else if (!b->GetWeightMapByName(dst->mapName.c_str())) {
      dst->SetFromWeights(b, W ? cW : 0, W);
    }
    return;
  }
  if (shareMaps) {
    // An existing map of that name is pointed at and not rewritten, so its present values stand
    // for this channel too.
    if (DEWeightMap* shared = b->GetWeightMapByName(dst->mapName.c_str())) {
      dst->map = shared;
      return;
    }
    if (!W) return;
    dst->SetFromWeights(b, to->NumWeights(), W);
    if ((to->IsA(77) || to->IsA(88)) && to->WantsInvertedZoneWeights()) dst->InvertWeights();
    return;
  }
  // Without sharing, a map already on the destination is refilled from the destination's current
  // weights. Otherwise own-values copies take the source's values index by index, and the rest
  // fall back to the destination's weights.
  if (b->GetWeightMapByName(dst->mapName.c_str())) {
    if (W) dst->SetFromWeights(b, cW, W);
  } else if (ownValues && srcMap && c > 0) {
    dst->SetFromWeights(b, c, srcMap->Values());
  } else if (W) {
    dst->SetFromWeights(b, cW, W);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// initialisation, primary, copies

void DEDeformerParm::IDeformerParm(DEActor3D* otherActor, const char* name, int tagIn, int code, DEActor3D* a,
                                   int flagsIn) {
  // Any earlier primary is let go here, so the channel starts without one. With no other actor
  // given, the list is expected to be empty already; leftovers raise an assertion but stay.
  IParm(name, tagIn, code, a, flagsIn);
  SetPrimaryDeformer(nullptr);
  if (otherActor)
    AddOtherActor(otherActor);
  else if (!fOtherActors.empty())
    PB_CallAssert_(kSource, __LINE__);
  fMatrixActor = nullptr;
}

// Keeps both ends in step: the channel is registered as a dependent of the primary it points to
// and is taken off the old one first. A primary with another code raises an assertion but is still
// linked. Clearing the primary leaves fPrimaryName as it was.
void DEDeformerParm::SetPrimaryDeformer(DEParm* primary) {
  if (primary && primary->Code() != Code()) PB_CallAssert_(kSource, __LINE__);
  if (fPrimary && fPrimary != primary) fPrimary->RemoveDependent(this);
  fPrimary = primary;
  if (!primary) return;
  fPrimaryName = primary->GetInternalName();
  primary->AddDependent(this);
}

void DEDeformerParm::DeletingProvider(BDependentProvider* p) {
  // Only addresses are compared, because the provider is going away. Without this the pointer
  // would dangle and the next SetPrimaryDeformer would call into a deleted channel.
  if (p && p == static_cast<BDependentProvider*>(fPrimary)) fPrimary = nullptr;
  DEParm::DeletingProvider(p);
}

void DEDeformerParm::CopyDataFrom(DEParm* src) {
  DEParm::CopyDataFrom(src);
  DEDeformerParm* d = dynamic_cast<DEDeformerParm*>(src);
  if (!d || d == this) return;
  // The source's other actors are added to those already here, while the zones further down are
  // replaced outright.
  for (DEActor3D* a : d->fOtherActors) AddOtherActor(a);
  fMatrixActor = d->fMatrixActor;
  memcpy(fCentre, d->fCentre, sizeof fCentre);
  d->CopyZonesTo(this, false, false, false, false);
}

DEParm* DEDeformerParm::Clone(DEActor3D* target) {
  DEParm* made = DEParm::Clone(target);
  DEDeformerParm* c = dynamic_cast<DEDeformerParm*>(made);
  if (!c) return made;
  // Initialisation has to come before the copy: it clears the primary, which CopyZonesTo consults,
  // and sets up the channel on its target. The clone is left without a primary for the caller to
  // set.
  c->IDeformerParm(FirstOtherActor(), GetName(), tag, typeCode, target, static_cast<int>(flags));
  c->CopyDataFrom(this);
  return c;
}

void DEDeformerParm::CopyZonesTo(DEDeformerParm* to, bool shareMaps, bool mirror, bool ownValues, bool lastOnly) {
  // Copying onto itself must stop here, since the destination's zones are cleared before the
  // source's are read.
  if (!to || to == this) return;
  const bool figuresDiffer = DifferentFigures(Actor(), to->Actor());
  to->fZones.clear();
  DEDeformerParm* myPrimary = dynamic_cast<DEDeformerParm*>(fPrimary);
  DEDeformerParm* theirPrimary = dynamic_cast<DEDeformerParm*>(to->fPrimary);
  // Mirrored counterparts keep the zone names of their primaries: bring
  // both primaries in line first.
  if (shareMaps && mirror && myPrimary && theirPrimary) {
    // Equal zone counts are taken to mean the primaries are in line. Neither nested call passes
    // both shareMaps and mirror, so this step is not entered again from within them.
    if (myPrimary->NumZoneRecords() != NumZoneRecords()) myPrimary->CopyZonesTo(this, true, false, false, false);
    if (theirPrimary->NumZoneRecords() != myPrimary->NumZoneRecords())
      myPrimary->CopyZonesTo(theirPrimary, false, true, false, false);
  }
  const int n = NumZoneRecords();
  // With lastOnly just the final zone is copied, and the destination ends up with that one alone.
  // For an empty list the start is -1, which the loop condition rejects.
  for (int i = lastOnly ? n - 1 : 0; i >= 0 && i < n; ++i) {
    const DEDeformerZone* z = ZoneAt(i);
    if (!z) continue;
    std::unique_ptr<DEDeformerZone> copy(new DEDeformerZone(*z));
    // The pointer refers to a map on the source's actor; CopyWeightMapZone finds or makes the
    // right one for the destination.
    copy->map = nullptr;
    if (mirror) copy->InvertSide();
    if (z->IsKind("weightmapzone")) {
      const DEDeformerZone* match = nullptr;
      if (shareMaps && (figuresDiffer || mirror) && myPrimary && theirPrimary) {
        if (theirPrimary->NumZoneRecords() != NumZoneRecords()) PB_CallAssert_(kSource, __LINE__);
        // Zones correspond by index: zone 2 of a counterpart takes its map name from zone 2 of its
        // primary, so both name one map.
        match = theirPrimary->GetZoneByIndex(i);
        if (match && !match->IsKind("weightmapzone")) {
          PB_CallAssert_(kSource, __LINE__);
          match = nullptr;
        }
      }
      if (match) {
        DEDeformerZone* m = const_cast<DEDeformerZone*>(match);
        // The primary's name is settled before it is copied; naming it afterwards could leave the
        // two zones with different names.
        m->EnsureUniqueName();
        copy->mapName = m->mapName;
      } else if (mirror || ownValues) {
        // An empty name makes the copy get a name of its own, instead of reusing the source's.
        copy->mapName.clear();
      }
      CopyWeightMapZone(*z, copy.get(), this, to, shareMaps, mirror, ownValues);
    }
    to->fZones.push_back(std::move(copy));
  }
  to->fCurrentZone = to->fZones.empty() ? -1 : 0;
}

void DEDeformerParm::CopyOtherActorsDataFromOtherSide(DEDeformerParm* src) {
  if (!src) return;
  // Each other actor of src is mapped to its partner across the body, or to itself when it has
  // none. The partner must already be linked here; this method copies zones and adds no links,
  // which is the work of SynchronizeOtherActorsBy.
  for (DEActor3D* a : std::vector<DEActor3D*>(src->fOtherActors)) {
    if (!a) continue;
    DEActor3D* b = DEFigureActorSymmetricActor(a);
    if (!b) b = a;
    if (!NeedsOtherActor(b)) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    DEDeformerParm* e = GetOtherDeformerParm(b);
    DEActor3D* warnActor = nullptr;
    DEDeformerParm* warnParm = nullptr;
    DEActor3D* warnOn = nullptr;
    if (e) {
      if (DEDeformerParm* d = src->GetOtherDeformerParm(a)) {
        // Sharing and mirroring together make CopyZonesTo align both primaries first and take the
        // map names from them.
        d->CopyZonesTo(e, true, true, false, false);
        continue;
      }
      // The warning names the side that lacks the counterpart: src when this channel has one, this
      // channel when it has none. A missing counterpart on an actor that is its own partner passes
      // without a warning.
      warnActor = src->Actor(), warnParm = src, warnOn = a;
    } else if (a != b) {
      warnActor = Actor(), warnParm = this, warnOn = b;
    }
    if (!warnParm) continue;
    PB_CallAssert_(kSource, __LINE__);
    char text[512];
    snprintf(text, sizeof text, "Could not find matching deformer parm %s %s on %s",
             warnActor ? warnActor->GetInternalName() : "", warnParm->GetInternalName(), warnOn->GetInternalName());
    DravoLogMessage("Warnings", text);
  }
}

void DEDeformerParm::CopyOtherActorsDataFromOtherFigure(DEDeformerParm* src) {
  DEFigure* mine = Actor() ? Actor()->Figure() : nullptr;
  if (!src || !mine) return;
  for (DEActor3D* a : std::vector<DEActor3D*>(src->fOtherActors)) {
    DEActor3D* b = a ? DEFigureActorNamedLike(mine, a) : nullptr;
    // A part with no namesake in this figure is skipped quietly, so figures with different sets of
    // parts can still be synchronized.
    if (!b) continue;
    if (!NeedsOtherActor(b)) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    DEDeformerParm* e = GetOtherDeformerParm(b);
    DEDeformerParm* d = src->GetOtherDeformerParm(a);
    if (e && d)
      d->CopyZonesTo(e, true, false, false, false);
    else if (!d || a != b)
      PB_CallAssert_(kSource, __LINE__);
  }
}

void DEDeformerParm::CopyMergedWeightZoneToParm(DEDeformerParm* other, int n) {
  if (!other || !Actor() || !other->Actor()) return;
  // Searches from the end, so that both channels use their last weight-map zone, the one that
  // DEFindAndFixBadPrimaryParm pairs first.
  auto lastMapZone = [](DEDeformerParm* d) -> DEDeformerZone* {
    for (int i = d->NumZoneRecords() - 1; i >= 0; --i)
      if (d->ZoneAt(i) && d->ZoneAt(i)->IsKind("weightmapzone")) return d->ZoneAt(i);
    return nullptr;
  };
  DEDeformerZone* mine = lastMapZone(this);
  DEDeformerZone* theirs = lastMapZone(other);
  DEWeightMap* from = mine ? Actor()->GetWeightMapByName(mine->mapName.c_str()) : nullptr;
  DEWeightMap* to = theirs ? other->Actor()->GetWeightMapByName(theirs->mapName.c_str()) : nullptr;
  if (!from || !to) return;
  // Values past the first n are dropped before the append: with n 100, a target of 120 values is
  // cut to 100, and 30 more then bring it to 130.
  if (to->NumValues() > n) to->Allocate(n, 0.0f);
  to->AppendValues(from->Values(), from->NumValues());
}

// ---------------------------------------------------------------------------
// counterparts across sides and figures

DEActor3D* DEFigureActorSymmetricActor(DEActor3D* x) {
  // The figure's own partner rule: "L"/"R", "left"/"right" and "Left"/"Right"
  // pair as "l"/"r" do, so that a figure named so mirrors its channels too.
  return x ? FigureActorSymmetricActor(x->Figure(), x) : nullptr;
}

DEActor3D* DEFigureActorNamedLike(DEFigure* figure, DEActor3D* x) {
  if (!figure || !x) return nullptr;
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i))
      if (strInternalNameMatch(a->GetInternalName(), x->GetInternalName())) return a;
  return nullptr;
}

namespace {

DEActor3D* ExactNameIn(DEFigure* f, DEActor3D* x) {
  // The null tests sit in the loop condition, so a missing figure or actor simply yields null.
  for (long i = 0; f && x && i < f->NumActors(); ++i)
    if (DEActor3D* a = f->ActorAt(i))
      if (strcmp(a->GetInternalName(), x->GetInternalName()) == 0) return a;
  return nullptr;
}

// x's partner on the other channel's side (figure f there).
DEActor3D* MatchFor(DEActor3D* x, DEFigure* f, DEDeformerParm::SyncMatch match, bool orSelf) {
  if (!x) return nullptr;
  // The orSelf flag matters only for mirroring, where an actor without a partner stands for itself
  // or gives null. The two name matches search f and ignore it.
  switch (match) {
    case DEDeformerParm::kSyncMirror: {
      DEActor3D* y = DEFigureActorSymmetricActor(x);
      return y || !orSelf ? y : x;
    }
    case DEDeformerParm::kSyncSameName:
      return DEFigureActorNamedLike(f, x);
    default:
      return ExactNameIn(f, x);
  }
}

}  // namespace

void DEDeformerParm::SynchronizeOtherActorsBy(DEDeformerParm* src, bool addOnly, SyncMatch match) {
  // Two channels with one other actor each are taken as already matched, even if those actors are
  // not partners.
  if (!src || (src->fOtherActors.size() == 1 && fOtherActors.size() == 1)) return;
  DEFigure* mine = Actor() ? Actor()->Figure() : nullptr;
  DEFigure* theirs = src->Actor() ? src->Actor()->Figure() : nullptr;
  for (DEActor3D* x : std::vector<DEActor3D*>(src->fOtherActors)) {
    DEActor3D* y = MatchFor(x, mine, match, true);
    if (!y) continue;
    if (!Holds(fOtherActors, y)) {
      // With addOnly the actor is merely listed; otherwise a counterpart channel is cloned onto it
      // as well.
      if (addOnly)
        AddOtherActor(y);
      else
        DECloneDeformToOtherActor(this, y, false);
    } else if (!GetOtherDeformerParm(y)) {
      PB_CallAssert_(kSource, __LINE__);
    }
  }
  if (addOnly) return;
  // An actor without a partner on src's side stays.
  const std::vector<DEActor3D*> list(fOtherActors);
  // Removal changes fOtherActors, so the loop walks a copy. An actor goes only when its partner
  // exists and src does not need that partner.
  for (size_t i = list.size(); i > 0; --i) {
    DEActor3D* m = MatchFor(list[i - 1], theirs, match, false);
    if (m && !src->NeedsOtherActor(m)) DERemoveDeformerFromOtherActor(this, list[i - 1]);
  }
}

// Looks on the other actor for a deformer with the same code and no primary of its own, then makes
// it the primary of c. The first match wins, and null means there was none.
DEDeformerParm* DEFindAndFixBadPrimaryParm(DEDeformerParm* c, DEDeformerParm* other) {
  if (!c || !other || !other->Actor()) return nullptr;
  DEDeformerParm* q = nullptr;
  BDynamicArray<DEParm*>& parms = other->Actor()->Parms();
  for (long k = 0; k < parms.GetCount() && !q; ++k) {
    DEDeformerParm* d = dynamic_cast<DEDeformerParm*>(parms.GetAt(static_cast<int>(k)));
    // A flipped 80 channel is passed over even without a primary, since the flag marks a
    // counterpart and not a primary.
    if (d && d->IsA(76) && !d->PrimaryDeformer() && d->Code() == c->Code() &&
        !(d->IsA(80) && (d->Flags() & kParmFlipped)))
      q = d;
  }
  if (!q || !c->Actor()) return q;
  // Weight-map zones are paired from the last, so that the last zones of
  // both channels keep one map.
  int cursor = q->NumZoneRecords() - 1;
  // If c has map zones at 0 and 2 and q at 0 and 1, zone 2 takes the name of q's zone 1 and zone 0
  // that of q's zone 0. Zones left over when q runs out keep their names.
  for (int i = c->NumZoneRecords() - 1; i >= 0 && cursor >= 0; --i) {
    DEDeformerZone* z = c->ZoneAt(i);
    if (!z || !z->IsKind("weightmapzone")) continue;
    while (cursor >= 0 && !(q->ZoneAt(cursor) && q->ZoneAt(cursor)->IsKind("weightmapzone"))) --cursor;
    if (cursor < 0) break;
    DEDeformerZone* match = q->ZoneAt(cursor);
    match->EnsureUniqueName();
    z->SetName(match->mapName.c_str());
    --cursor;
  }
  // The link is made in both directions, and only if absent, so that running the repair again does
  // not list the actor twice.
  if (!q->NeedsOtherActor(c->Actor())) {
    q->AddOtherActor(c->Actor());
    c->Actor()->AddDependent(q);
  }
  c->SetPrimaryDeformer(q);
  return q;
}

// ---------------------------------------------------------------------------
// undo records

DEParmUndoData* DEDeformerParm::CreateUndoData(bool fromRemembered) {
  return new DEDeformerParmUndoData(this, fromRemembered);
}

void DEDeformerParm::DestroyUndoData(DEParmUndoData* d) { delete d; }

DEDeformerParmUndoData::DEDeformerParmUndoData(DEDeformerParm* c, bool fromRemembered)
    : DEParmUndoData(c, fromRemembered) {
  if (!c) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  memcpy(fCentre, fromRemembered ? c->fSavedCentre : c->fCentre, sizeof fCentre);
  // Zones are held by value, so the record does not depend on the channel's own zone objects. A
  // remembered record takes the saved centre and zones, any other the live ones.
  if (fromRemembered) {
    fZones = c->fSavedZones;
    return;
  }
  for (const auto& z : c->fZones)
    if (z) fZones.push_back(*z);
}

// Exchanging the record with the live state lets one method serve undo and redo: after each call
// the record holds what the channel had before. The channel is looked up anew, and if it is not
// found only the base class swap runs.
void DEDeformerParmUndoData::SwapValues() {
  DEDeformerParm* c = dynamic_cast<DEDeformerParm*>(FindParm());
  if (c && c->IsA(76)) {
    for (int k = 0; k < 3; ++k) std::swap(fCentre[k], c->fCentre[k]);
    std::vector<DEDeformerZone*> live;
    // Null entries are left out just as the constructor leaves them out, so that index i means the
    // same zone in both lists.
    for (const auto& z : c->fZones)
      if (z) live.push_back(z.get());
    // If zones were added or removed since the record was made, they are left alone; the centre
    // has been swapped by then and the base class values still follow.
    if (live.size() == fZones.size()) {
      for (size_t i = 0; i < live.size(); ++i) {
        std::swap(*live[i], fZones[i]);
        live[i]->UpdateInverses();
      }
    } else {
      PB_CallAssert_(kSource, __LINE__);
    }
  }
  DEParmUndoData::SwapValues();
}

void DEForgetDeletedActorInDeformers(DEScene* scene, DEActor3D* gone) {
  if (!scene || !gone) return;
  // The gone actor's channels go with it: no zone display actor shows them.
  DEForgetChannelInZoneActors(scene, nullptr, gone);
  // The list is created for this call and freed by the pointer; the actors in it are not owned.
  std::unique_ptr<BDynamicArray<DEActor3D*>> all(scene->CreateAllActorList());
  for (long i = 0; all && i < all->GetCount(); ++i) {
    DEActor3D* a = all->GetAt(static_cast<int>(i));
    if (!a || a == gone) continue;
    for (long k = 0; k < a->NumParms(); ++k) {
      DEDeformerParm* d = dynamic_cast<DEDeformerParm*>(a->Parms().GetAt(static_cast<int>(k)));
      if (!d) continue;
      // The matrix actor is held apart from the other actors, so it has to be cleared by itself.
      if (d->MatrixActor() == gone) d->SetMatrixActor(nullptr);
      // Nor may it go on deforming against the gone actor: a counterpart on
      // a part of another figure, or on a prop, would read it when posed.
      while (d->NeedsOtherActor(gone)) d->RemoveOtherActor(gone);
      DECurveParm* curve = dynamic_cast<DECurveParm*>(d);
      if (!curve || !curve->LinksActor(gone)) continue;
      // Without geometry the weights are not recomputed, but the links must
      // go all the same.
      curve->FindNeighbors();
      curve->RecalcZones();
    }
  }
}
