// Deformer props (magnets and waves), their zone props and the channel they
// put on every actor they deform.
#include "DEDeformerProp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "BFile.h"
#include "BPath.h"
#include "BStringUtils.h"
#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEUniverse.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_Normals.h"
#include "MAT.h"
#include "MEM.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

const char* const kSource = "DEngine/DEDeformerProp";

// Serialises the weighting and the moves of every deformer-prop channel:
// passes of several actors may run at once.
std::recursive_mutex sDoVertMungeCritSec;

// A null pointer fails the test instead of being dereferenced, so callers can pass a record's zone
// unchecked.
bool IsZoneProp(const DEZoneProp* z) { return z && z->IsA(20); }

// Erases each occurrence of the actor. A null list is accepted because a zone prop without users
// returns null from MakeTargetActorList.
void RemoveFrom(std::vector<DEActor3D*>* list, DEActor3D* a) {
  if (list) list->erase(std::remove(list->begin(), list->end(), a), list->end());
}

}  // namespace

// ---------------------------------------------------------------------------
// the per-actor channel

DEDeformerPropParm::~DEDeformerPropParm() {
  while (!fZones.empty()) RemoveZone(fZones.back()->zone);
  // Going through the prop keeps both sides in step: RemoveParm takes this channel out of the
  // prop's list and, by way of SetDeformer(nullptr), clears fDeformer.
  if (fDeformer) {
    DEDeformerProp* prop = fDeformer;
    prop->RemoveParm(this);
  }
  ReleaseWeightMap();
}

// Meant for a channel that is not linked yet: records and pointers are simply dropped, without
// telling a zone, a deformer or a weight map. That is why AttachToActor calls this before
// SetDeformer and AddZone.
void DEDeformerPropParm::IParm(const char* name, int tagIn, int code, DEActor3D* a, int flagsIn) {
  DEParm::IParm(name, tagIn, code, a, flagsIn);
  fZones.clear();
  SetValueAllKeys(1.0f);
  SetInitValue(1.0f, false);
  SetTrackingScale(0.005f);
  fWeightMap = nullptr;
  fDeformer = nullptr;
  fCount = 0;
  fCombined.clear();
  fNormals.clear();
  fUsesNormals = fWorldSpace = fMungePending = fWorldSpaceFixed = 0;
}

void DEDeformerPropParm::SetDeformer(DEDeformerProp* prop) {
  // A channel is one deformer's: the one it had lets go of it first, or it
  // would go on naming this actor as its target and, when deleted, take the
  // channel of another deformer with it.
  if (fDeformer && fDeformer != prop) {
    DEDeformerProp* previous = fDeformer;
    // Cleared before the call because RemoveParm leads back here through DropChannel; the nested
    // call then finds no deformer and the recursion ends.
    fDeformer = nullptr;
    previous->RemoveParm(this);
  }
  fDeformer = prop;
  // A null prop only detaches; nothing is registered.
  if (!prop) return;
  // The prop gets the channel and its actor as dependents, and AddDeformerParm registers the prop
  // as the channel's dependent, so either side can drop its pointer in DeletingProvider when the
  // other goes.
  prop->AddDependent(this);
  if (actor) prop->AddDependent(actor);
  prop->AddDeformerParm(this);
}

void DEDeformerPropParm::DeletingProvider(BDependentProvider* p) {
  // Only the pointer is cleared. Calling RemoveParm here would work on a prop that is already
  // being destroyed.
  if (p && p == static_cast<BDependentProvider*>(fDeformer)) fDeformer = nullptr;
  for (const auto& r : fZones)
    if (p && p == static_cast<BDependentProvider*>(r->zone)) {
      // The zone prop is going away: the weights it gave go with it.
      ReleaseWeightMap();
      // The pointer is copied first because RemoveZone erases the record that r refers to. The
      // erase also invalidates the loop's iterators, hence the break straight after it.
      DEZoneProp* z = r->zone;
      RemoveZone(z);
      break;
    }
  DEParm::DeletingProvider(p);
}

// Takes one counted use of the map on the actor, by name. It does not release a map held before,
// so callers make sure that fWeightMap is empty or already let go.
void DEDeformerPropParm::HoldWeightMap(DEWeightMap* map) {
  if (!map || !actor) return;
  actor->WeightMapAddRef(map->Name().c_str());
  fWeightMap = map;
}

// Gives back the one use this channel has. Nulling the pointer makes a second call harmless, and
// the destructor relies on that when the map has already gone with its zone.
void DEDeformerPropParm::ReleaseWeightMap() {
  if (fWeightMap && actor) actor->WeightMapRelease(fWeightMap->Name().c_str());
  fWeightMap = nullptr;
}

void DEDeformerPropParm::SizeZone(DEZoneWeights* r, GEOM* g) {
  // The count is set even without a record, and a null mesh counts as 0 vertices. Growing keeps
  // the old factors and adds zeros; real factors come only with the next SetWeights.
  fCount = g ? g->numbVerts : 0;
  if (r) r->weights.resize(static_cast<size_t>(std::max(0L, fCount)), 0.0f);
}

void DEDeformerPropParm::AddZone(DEZoneProp* z, int style, bool useWeightMap) {
  if (!z) return;
  for (const auto& r : fZones) {
    if (r->zone == z) return;
    // A zone of the same name in another figure's copy counts as the same.
    if (IsZoneProp(r->zone) && strInternalNameMatch(r->zone->GetInternalName(), z->GetInternalName())) return;
  }
  std::unique_ptr<DEZoneWeights> r(new DEZoneWeights{z, {}, style});
  GEOM* g = actor ? actor->Geom() : nullptr;
  SizeZone(r.get(), g);
  fZones.push_back(std::move(r));
  z->AddDependent(this);
  // Empties the combined weights until CombineWeights runs again. Until then DoWorldVertMunge sees
  // a size that differs from the vertex count and does nothing.
  fCombined.clear();
  if (!useWeightMap || !z->UsesWeightMap() || !g || !actor) return;
  const BString name = z->WeightMapName();
  // Must be asked before AddWeightMap, since afterwards the map is there either way and a new one
  // could not be told from one already in use.
  const bool existed = actor->GetWeightMapByName(name.c_str()) != nullptr;
  DEWeightMap* map = actor->AddWeightMap(name.c_str());
  if (!map) return;
  // A new map's own use is this channel's; an existing one gains one.
  if (existed)
    HoldWeightMap(map);
  else
    fWeightMap = map;
  std::unique_ptr<std::vector<DEActor3D*>> others(z->MakeTargetActorList());
  // The actor itself may be among the zone's targets; it is taken out so that its new map is
  // filled from its neighbours and not from itself.
  RemoveFrom(others.get(), actor);
  map->SetFromActorList(others.get(), name.c_str(), g, false);
}

// Erases one record at most, which is enough because AddZone keeps a single record per zone. The
// combined weights are emptied even when no record matched.
void DEDeformerPropParm::RemoveZone(DEZoneProp* z) {
  if (z) z->RemoveDependent(this);
  for (size_t i = 0; i < fZones.size(); ++i)
    if (fZones[i]->zone == z) {
      fZones.erase(fZones.begin() + static_cast<long>(i));
      break;
    }
  fCombined.clear();
}

void DEDeformerPropParm::SetWeights(GEOM* g) {
  const long n = g ? g->numbVerts : 0;
  // Kept so that the zone loop below can tell whether the mesh size has changed since the last
  // pass.
  const long previous = fCount;
  fCount = n;
  // The map is fetched on first need and then kept: while fWeightMap is set, this block is
  // skipped. The name and the switch are those of the deformer's first zone.
  if (!fWeightMap && fDeformer && fDeformer->UsesWeightMap() && actor) {
    const BString* name = fDeformer->WeightMapName();
    if (DEWeightMap* map = name ? actor->GetWeightMapByName(name->c_str()) : nullptr) {
      HoldWeightMap(map);
    } else if (name && !name->IsEmpty() && n > 0) {
      DEWeightMap* made = actor->AddWeightMap(name->c_str());
      if (made) {
        // Starting from 1 leaves the zones' effect unscaled where nothing else fills the map. Only
        // an actor whose conforming target belongs to a figure has it refilled from the other
        // deformed actors.
        made->Allocate(fCount, 1.0f);
        DEActor3D* target = actor->ConformingTargetActor();
        if (target && target->Figure()) {
          std::unique_ptr<std::vector<DEActor3D*>> others(fDeformer->MakeTargetActorList());
          RemoveFrom(others.get(), actor);
          made->SetFromActorList(others.get(), name->c_str(), g, false);
        }
        fWeightMap = made;  // the new map's own use is this channel's
      }
    }
  }
  // Meshes of fewer than two vertices stop here, before any factor is computed or combined.
  if (n <= 0 || fCount < 2) return;
  for (const auto& r : fZones) {
    if (fCount != previous || static_cast<long>(r->weights.size()) != fCount)
      r->weights.resize(static_cast<size_t>(fCount), 0.0f);
    if (IsZoneProp(r->zone))
      r->zone->CalcVertFactors(g->verts, fCount, r->weights.data(), actor, fWeightMap);
    else
      PB_CallAssert_(kSource, __LINE__);
  }
  CombineWeights();
}

// Folds the zone records into one factor per vertex, the array that both munge passes hand to the
// deformer. With no zones the result is 1 everywhere; with one zone it is that zone's weights,
// padded with 0 to the vertex count.
void DEDeformerPropParm::CombineWeights() {
  const size_t n = static_cast<size_t>(std::max(0L, fCount));
  if (fZones.size() == 1) {
    fCombined = fZones.front()->weights;
    fCombined.resize(n, 0.0f);
    return;
  }
  // Without zones the whole actor is affected. Several zones start from the
  // first one's weights, as one zone alone gives them, and each further
  // zone combines into them by its own style: starting from 1 instead, the
  // zones that add (as every zone a deformer prop links does) would give
  // every vertex the whole effect, inside any zone or not.
  fCombined.assign(n, 1.0f);
  for (size_t z = 0; z < fZones.size(); ++z) {
    const auto& r = fZones[z];
    DEDeformerZone style("nullzone");
    style.math = r->combineStyle;
    for (size_t i = 0; i < n; ++i) {
      // A record shorter than the mesh counts as 0 for the vertices it does not reach.
      const float w = i < r->weights.size() ? r->weights[i] : 0.0f;
      // The first zone's own style is never used. For a vertex with weights 0.75 and then 0.5, the
      // first step stores 0.75; style 1 then gives 1 (the sum 1.25, clamped), style 0 gives 0.375
      // and style 2 gives 0.5.
      fCombined[i] = z == 0 ? w : style.CombineValue(fCombined[i], w);
    }
  }
}

void DEDeformerPropParm::ChangeGeom(GEOM* g) {
  for (const auto& r : fZones) SizeZone(r.get(), g);
  // Without zone records the loop above never calls SizeZone, so the count for a missing mesh is
  // zeroed here.
  if (!g) fCount = 0;
  // The old mesh's normals fit it only: a mesh whose normals cannot be made
  // (no polygons) has none, rather than the old ones read past their end.
  fNormals.clear();
  if (!g || !fUsesNormals || g->numbElems <= 0) return;
  std::vector<VERTEX> poly(static_cast<size_t>(g->numbElems));
  if (GEOM_CalcPolyNormals(g, poly.data()) != 0) return;
  VERTEX* normals = GEOM_MakeVertexNormals(g, poly.data(), nullptr);
  if (!normals) return;
  // Copied into the channel's own vector, so the buffer made by GEOM can be freed at once.
  fNormals.assign(normals, normals + g->numbVerts);
  MEM_Free(normals);
}

// Switching on builds the normals from the actor's current mesh straight away; switching off drops
// them, after which Normals() gives null.
void DEDeformerPropParm::SetUsesNormals(unsigned char on) {
  fUsesNormals = on ? 1 : 0;
  if (on)
    ChangeGeom(actor ? actor->Geom() : nullptr);
  else
    fNormals.clear();
}

bool DEDeformerPropParm::FigureAllowsWorldSpace() const {
  return actor && actor->Figure() && actor->Figure()->UsesWorldSpaceMagnets();
}

// The figure and the deformer can each veto world space; otherwise the channel's flag decides. An
// actor without a figure passes the first test here, whereas FigureAllowsWorldSpace refuses it.
bool DEDeformerPropParm::DoInWorldSpace() const {
  if (actor && actor->Figure() && !actor->Figure()->UsesWorldSpaceMagnets()) return false;
  if (fDeformer && !fDeformer->CanDoWorldSpace()) return false;
  return fWorldSpace != 0;
}

// The local pass. It refreshes the weights and either moves the vertices now or, for world space,
// leaves the move to DoWorldVertMunge, which reuses the combined weights computed here.
void DEDeformerPropParm::DoVertMunge(VERTEX* verts, int n, VERTEX* base) {
  if (!fWorldSpaceFixed && fDeformer && fDeformer->CanDoWorldSpace() && actor && actor->IsA(kBodyPart) &&
      actor->Figure())
    fWorldSpace = actor->Figure()->UsesWorldSpaceMagnets() ? 1 : 0;
  // Set before the early returns, so the world pass may find work pending even when this pass
  // moved nothing; it therefore repeats the tests itself. A morph pass leaves the flag as it was.
  if (!fMakingMorph) fMungePending = 1;
  if (!fDeformer || !actor || !verts || !(actor->Flags() & DEActor3D::kFlagBends)) return;
  // The pass must cover the actor's mesh, whose count the weights take
  // (a channel without zones has sized nothing yet).
  GEOM* g = actor->Geom();
  if (!g || n != g->numbVerts) return;
  float v = 0.0f;
  GetValue(&v);
  // Strengths within 0.00001 of zero are skipped, before the lock is taken and the weights are
  // computed. Negative strengths such as -0.5 go through and reverse the sign of the value passed
  // on.
  if (static_cast<double>(v) > -1e-5 && static_cast<double>(v) < 1e-5) return;
  std::lock_guard<std::recursive_mutex> lock(sDoVertMungeCritSec);
  SetWeights(g);
  // SetWeights may return without combining, so the array's size is checked before the deformer
  // indexes it by vertex.
  if (static_cast<long>(fCombined.size()) != n) return;
  const bool world = !fMakingMorph && FigureAllowsWorldSpace() && fDeformer->CanDoWorldSpace() && fWorldSpace;
  if (!world) fDeformer->MungeVerts(verts, n, v, base, fCombined.data(), actor, Normals(), false);
  actor->SetFlag(DEActor3D::kFlagVertsMoved, true);
}

// Returns 1 only when the deformer was called, otherwise 0.
int DEDeformerPropParm::DoWorldVertMunge(VERTEX* verts, int n) {
  if (!fMungePending) return 0;
  // Cleared before the other tests, so each local pass allows one attempt at most; a refused one
  // is not retried until DoVertMunge sets the flag again.
  fMungePending = 0;
  if (!FigureAllowsWorldSpace() || !fDeformer || !fDeformer->CanDoWorldSpace() || !fWorldSpace) return 0;
  // The weights date from the last local pass. If the mesh has changed size or the zones have
  // changed since, they no longer match and the move is dropped.
  if (!verts || n != fCount || static_cast<long>(fCombined.size()) != n) return 0;
  if (!actor) {
    PB_CallAssert_(kSource, __LINE__);
    return 0;
  }
  if (!(actor->Flags() & DEActor3D::kFlagBends)) return 0;
  float v = 0.0f;
  GetValue(&v);
  if (std::fabs(v) < 1e-5f) return 0;
  std::lock_guard<std::recursive_mutex> lock(sDoVertMungeCritSec);
  // The world pass has no base from its caller, so the deformer gets a zero base instead.
  const VERTEX origin{0.0f, 0.0f, 0.0f};
  fDeformer->MungeVerts(verts, n, v, &origin, fCombined.data(), actor, Normals(), true);
  actor->SetFlag(DEActor3D::kFlagVertsMoved, true);
  return 1;
}

void DEDeformerPropParm::CopyMergedWeightMapToParm(DEDeformerPropParm* other, int n) {
  if (!other) return;
  if (other == this) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  if (!fWeightMap || !other->fWeightMap) return;
  // Only a longer map is cut. With n = 100 and 30 values here, a map of 120 ends up with 100 + 30
  // = 130 values, while one of 80 is not padded and ends up with 110.
  if (other->fWeightMap->NumValues() > n) other->fWeightMap->Allocate(n, 0.0f);
  other->fWeightMap->AppendValues(fWeightMap->Values(), fWeightMap->NumValues());
}

void DEDeformerPropParm::DoSave(BFile* file) {
  if (!file) return;
  // With this bit set, only channels in the selection are written.
  if ((gIOFlags & 0x200000) && !InSelection()) return;
  if (gIOFlags & 0x12000) return;
  // True when bit 0x4 is set without bit 0x100000: flags of 0x4 skip the channel, flags of
  // 0x100004 write it.
  if ((gIOFlags & 0x100004) == 0x4) return;
  file->printf("\t\tdeformerPropChan %s\n\t\t\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  DEWriteParmBlock(file, this);
  // The props are named as their own blocks name them: line breaks as blanks.
  for (const auto& r : fZones)
    file->printf("\t\t\taddZone %d %s\n", r->combineStyle,
                 r->zone ? DEWriteSafeText(r->zone->GetInternalName()).c_str() : "");
  if (fDeformer) file->printf("\t\t\tdeformerProp %s\n", DEWriteSafeText(fDeformer->GetInternalName()).c_str());
  file->printf("\t\t\t}\n");
}

// ---------------------------------------------------------------------------
// the deformer prop

DEDeformerProp::~DEDeformerProp() {
  while (!fZones.empty()) RemoveZone(fZones.back());
  while (!fChannels.empty()) {
    DEDeformerPropParm* c = fChannels.back();
    // Unlinked before it is deleted, so the channel no longer points to this prop and its
    // destructor does not call back into it. This also shortens fChannels, which is what ends the
    // loop, even for a channel without an actor.
    DropChannel(c);
    if (DEActor3D* a = c->Actor())
      a->DeleteParm(c, true);
  }
  SetBase(nullptr);
}

void DEDeformerProp::IDeformerProp() {
  IProp();
  IncludeInDepthCalc(false);
  SetFlag(kFlagOwnMaterials, true);
  SetFlag(kFlagCastsShadows, false);
  fBase = nullptr;
  fZones.clear();
  fChannels.clear();
  fLastAttached = nullptr;
}

bool DEDeformerProp::SaveDeformerLines(BFile* file) {
  if (!file) return false;
  // A pose write takes these lines only when deformer inclusion is on and the prop belongs to a
  // figure. Returning false tells the caller to leave out its own lines as well.
  if ((gIOFlags & kIOPoseWrite) && !((gIOFlags & kIODeformerInclusion) && Figure())) return false;
  for (DEDeformerPropParm* c : fChannels)
    if (c && c->Actor()) file->printf("\tdeformTarget %s\n", DEWriteSafeText(c->Actor()->GetInternalName()).c_str());
  if (fBase) file->printf("\tbaseProp %s\n", DEWriteSafeText(fBase->GetInternalName()).c_str());
  for (DEZoneProp* z : fZones)
    if (z) file->printf("\taddZone %s\n", DEWriteSafeText(z->GetInternalName()).c_str());
  return true;
}

void DEDeformerProp::SetBase(DEActor3D* base) {
  // The old base must lose its dependent before the pointer is overwritten, or it would go on
  // listing this prop.
  if (fBase) fBase->RemoveDependent(this);
  fBase = base;
  if (base) base->AddDependent(this);
}

// With prop and base in the same place the result is the identity and nothing moves. With pure
// translations, a base at x = 2 and a prop at x = 5 give a shift of 3 along x.
void DEDeformerProp::DeltaMatrix(float out[4][4]) const {
  float world[4][4], inverse[4][4];
  GetWorldMatrix(world);
  if (!fBase) {
    memcpy(out, world, sizeof world);
    return;
  }
  float baseWorld[4][4];
  fBase->GetWorldMatrix(baseWorld);
  // A base matrix that cannot be inverted, such as one with a zero scale, counts as the identity,
  // so the result is the prop's world matrix.
  if (MAT_Inverse(4, baseWorld, inverse) != 0) MAT_Identity(inverse);
  MAT_Concat4x4(inverse, world, out);
}

// The plain deformer moves nothing; subclasses supply the effect.
void DEDeformerProp::MungeVerts(VERTEX*, long, float, const VERTEX*, const float*, DEActor3D*, const VERTEX*,
                                bool) {}

void DEDeformerProp::AddDeformerParms() { DEAddStandardPlacingParms(this); }

DEDeformerPropParm* DEDeformerProp::ParmForAttachedToActor(DEActor3D* a) const {
  for (DEDeformerPropParm* c : fChannels)
    if (c && c->Actor() == a) return c;
  return nullptr;
}

DEDeformerPropParm* DEDeformerProp::AttachToActor(DEActor3D* a, bool useWeightMap) {
  if (!a) return nullptr;
  // Attaching twice gives back the first channel unchanged, and useWeightMap is then ignored.
  if (DEDeformerPropParm* existing = ParmForAttachedToActor(a)) return existing;
  DEDeformerPropParm* c = dynamic_cast<DEDeformerPropParm*>(DEScene::CreateObject(91, Scene(), nullptr));
  if (!c) return nullptr;
  c->IParm(GetName(), 1, 49, a, 0);
  c->SetInternalName(GetInternalName());
  // Comes after IParm, which would reset the link, and before the test of fChannels below, which
  // expects the new channel to be in the list already.
  c->SetDeformer(this);
  c->SetValueAllKeys(1.0f);
  c->SetInitValue(1.0f, false);
  a->AddParm(c, false);
  // A further channel takes over the world-space setting of the first, so that the actors of one
  // prop start out alike.
  if (fChannels.size() > 1 && fChannels.front() != c) c->SetWorldSpace(fChannels.front()->DoInWorldSpace());
  for (DEZoneProp* z : fZones) c->AddZone(z, 1, useWeightMap);
  // Makes the actor's deletion reach DeletingProvider, where fLastAttached is cleared.
  a->AddDependent(this);
  fLastAttached = a;
  return c;
}

void DEDeformerProp::AddDeformerParm(DEDeformerPropParm* c) {
  if (!c || std::find(fChannels.begin(), fChannels.end(), c) != fChannels.end()) return;
  fChannels.push_back(c);
  c->AddDependent(this);
}

// Undoes the links of AddDeformerParm and SetDeformer. The last call comes back here once through
// RemoveParm if the channel still names this prop; by then there is nothing left to erase and the
// second round ends it.
void DEDeformerProp::DropChannel(DEDeformerPropParm* c) {
  fChannels.erase(std::remove(fChannels.begin(), fChannels.end(), c), fChannels.end());
  c->RemoveDependent(this);
  RemoveDependent(c);
  c->SetDeformer(nullptr);
}

// Only unlinks: the channel stays on its actor and is not deleted.
void DEDeformerProp::RemoveParm(DEDeformerPropParm* c) {
  if (c) DropChannel(c);
}

void DEDeformerProp::AddZone(DEZoneProp* z) {
  if (!z || std::find(fZones.begin(), fZones.end(), z) != fZones.end()) return;
  fZones.push_back(z);
  z->AddDependent(this);
  // The zone's list of users and its use count change together here, and RemoveZone undoes both.
  // The zone's MakeTargetActorList depends on that list.
  z->AddUsedBy(this);
  z->IncrementUse();
  LinkZoneToAllParms(z);
}

// Expects a zone that this prop holds, since the use count goes down whether or not an entry was
// erased.
void DEDeformerProp::RemoveZone(DEZoneProp* z) {
  if (!z) return;
  fZones.erase(std::remove(fZones.begin(), fZones.end(), z), fZones.end());
  for (DEDeformerPropParm* c : fChannels) c->RemoveZone(z);
  z->RemoveDependent(this);
  RemoveDependent(z);
  z->RemoveUsedBy(this);
  z->DecrementUse();
}

void DEDeformerProp::LinkZoneToAllParms(DEZoneProp* z) {
  for (DEDeformerPropParm* c : fChannels) c->AddZone(z, 1, false);
}

void DEDeformerProp::LinkZonesToParm(DEDeformerPropParm* c, bool useWeightMap) {
  if (!c) return;
  for (DEZoneProp* z : fZones) c->AddZone(z, 1, useWeightMap);
}

// Can be repeated freely, because AddZone on the channel skips zones it already has.
void DEDeformerProp::LinkZonesToAllParms() {
  for (DEDeformerPropParm* c : fChannels) LinkZonesToParm(c, false);
}

// Points to the zone's own string, so it must not be kept beyond the zone's life.
const BString* DEDeformerProp::WeightMapName() {
  return fZones.empty() || !fZones.front() ? nullptr : &fZones.front()->WeightMapName();
}

void DEDeformerProp::SetWeightMapName(const BString& name) {
  if (!fZones.empty() && fZones.front()) fZones.front()->SetWeightMapName(name);
}

bool DEDeformerProp::UsesWeightMap() const {
  return !fZones.empty() && fZones.front() && fZones.front()->UsesWeightMap();
}

void DEDeformerProp::SetUsesWeightMap(bool on) {
  if (!fZones.empty() && fZones.front()) fZones.front()->SetUsesWeightMap(on);
}

// The zones keep their switch, so if it is still on, the next SetWeights takes the maps up again.
void DEDeformerProp::ReleaseWeightMaps() {
  for (DEDeformerPropParm* c : fChannels) c->ReleaseWeightMap();
}

std::vector<DEActor3D*>* DEDeformerProp::MakeTargetActorList() const {
  auto* list = new std::vector<DEActor3D*>;
  for (DEDeformerPropParm* c : fChannels) list->push_back(c->Actor());
  return list;
}

bool DEDeformerProp::OnCurrentActor() const {
  DEActor3D* current = Scene() ? Scene()->ItsCurrentActor() : nullptr;
  if (!current) return false;
  // The current actor is known not to be null here, so an unset base cannot match.
  if (current == this || current == fBase) return true;
  for (DEZoneProp* z : fZones)
    if (current == z) return true;
  for (DEDeformerPropParm* c : fChannels)
    if (current == c->Actor()) return true;
  return false;
}

void DEDeformerProp::DeletingProvider(BDependentProvider* p) {
  // The provider is being destroyed: it is only compared, never asked.
  for (DEDeformerPropParm* c : fChannels)
    if (p == static_cast<BDependentProvider*>(c)) {
      // Erasing invalidates the range being looped over, so the break must follow. The zone branch
      // below has the same need.
      fChannels.erase(std::remove(fChannels.begin(), fChannels.end(), c), fChannels.end());
      break;
    }
  for (DEZoneProp* z : fZones)
    if (p == static_cast<BDependentProvider*>(z)) {
      fZones.erase(std::remove(fZones.begin(), fZones.end(), z), fZones.end());
      // The channels hold their own records of the zone, which must go too, or the next SetWeights
      // would use the destroyed prop.
      for (DEDeformerPropParm* c : fChannels) c->RemoveZone(z);
      break;
    }
  if (p == static_cast<BDependentProvider*>(fBase)) fBase = nullptr;
  if (p == static_cast<BDependentProvider*>(fLastAttached)) fLastAttached = nullptr;
  DEActor3D::DeletingProvider(p);
}

// ---------------------------------------------------------------------------
// diagnostics

void ValidateParmMagnets(DEDeformerPropParm* c, FILE* f) {
  if (!c || !f) return;
  // The base can only be looked at through the deformer, so a channel without one gets just the
  // first message.
  if (!c->Deformer())
    fprintf(f, "deformerPropChan %s is missing magnet deformer prop\r\n ", c->GetInternalName());
  else if (!c->Deformer()->Base())
    fprintf(f, "deformerPropChan %s missing base \r\n ", c->GetInternalName());
  for (int i = 0; i < c->NumZoneRecords(); ++i) {
    const DEZoneProp* z = c->ZoneRecord(i)->zone;
    if (!IsZoneProp(z))
      fprintf(f, "deformerPropChan %s missing has illegal zone prop %s\r\n", c->GetInternalName(),
              z ? z->GetInternalName() : "");
  }
}

void ValidateActorMagnets(DEActor3D* a, FILE* f) {
  if (!a) return;
  BDynamicArray<DEParm*>& parms = a->Parms();
  // An actor's list mixes all kinds of channels; the cast picks out those of deformer props.
  for (long k = 0; k < parms.GetCount(); ++k)
    if (DEDeformerPropParm* c = dynamic_cast<DEDeformerPropParm*>(parms.GetAt(static_cast<int>(k))))
      ValidateParmMagnets(c, f);
}

void ValidateFigureMagnets(DEFigure* figure) {
  if (!figure) return;
  BPath folder = DEUniverse::DravoTempPath();
  if (!folder.DirExists()) folder.CreateDir(0700);
  // The name is joined as text so that a link standing at it is not
  // resolved; whatever stood there is removed, and the file made anew.
  const std::string path = std::string(folder.GetFullPath()) + "/checkFigureMagnets.log";
  unlink(path.c_str());
  // O_EXCL makes the open fail if something has appeared at the path since the unlink; in that
  // case no log is written.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  FILE* f = fdopen(fd, "w");
  if (!f) {
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only on failure
    // must it be closed by hand.
    close(fd);
    return;
  }
  for (long i = 0; i < figure->NumActors(); ++i) ValidateActorMagnets(figure->ActorAt(i), f);
  fclose(f);
}

DESceneObject* DENewDeformerPropObject(int id, DEScene* scene, DESceneObjectHandler* handler) {
  typedef DESceneObject::ID ID;
  switch (id) {
    case 91:
      // Returned without its IParm, which needs the name and the actor; AttachToActor calls it
      // afterwards. The props below are initialised before they are returned.
      return new DEDeformerPropParm();
    case 18: {
      auto* p = new DEMagnetDeformerProp(static_cast<ID>(id), scene, handler);
      p->IMagnetDeformerProp();
      return p;
    }
    case 19: {
      auto* p = new DEWaveDeformerProp(static_cast<ID>(id), scene, handler);
      p->IWaveDeformerProp();
      return p;
    }
    case 21: {
      auto* p = new DESphereZoneProp(static_cast<ID>(id), scene, handler);
      p->ISphereZoneProp();
      return p;
    }
    default:
      return nullptr;
  }
}
