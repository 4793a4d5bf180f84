// The brush of the vertex-painting modes: brush actor or figure, magic
// point, per-action radius and falloff, the restriction to a polygon group
// or a material, and the affected vertices with their strengths.
#include "DEVertexPaintModeData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DEVertexPaintModeData.cpp";

// Null counts as no prop. Props are set apart because they are painted and restricted on their
// own, even when they report a figure.
bool IsProp(const DEActor3D* a) { return a && a->IsA(DESceneObject::kPropKind); }

// Box of count positions, starting from the ±1e15 box.
void Box(const VERTEX* p, long count, float mn[3], float mx[3]) {
  for (int k = 0; k < 3; ++k) {
    // The box starts inside out, so the first position sets both ends; with no positions the
    // minimum stays above the maximum.
    mn[k] = 1e15f;
    mx[k] = -1e15f;
  }
  for (long i = 0; i < count; ++i) {
    const float c[3] = {p[i].x, p[i].y, p[i].z};
    for (int k = 0; k < 3; ++k) {
      // The order of the arguments matters: with the running bound first, a NaN coordinate fails
      // the comparison and the bound is kept.
      mn[k] = std::min(mn[k], c[k]);
      mx[k] = std::max(mx[k], c[k]);
    }
  }
}

// The positions (world space) and count of an actor at a subdivision level:
// its own vertices at level 0, its subdivided mesh above.
bool ActorVerts(DEActor3D* a, int level, const VERTEX*& positions, long& count) {
  // Both outputs are cleared before the first return, so a failed call never leaves the values of
  // an earlier one behind.
  positions = nullptr;
  count = 0;
  if (!a) return false;
  if (level == 0) {
    if (!a->Geom()) return false;
    count = a->Geom()->numbVerts;
    positions = a->WorldSpaceVerts();
  } else {
    MEGeom* g = a->SubdivGeom(level, false);
    if (!g) return false;
    count = g->NumVerts(false);
    positions = a->SubdivWorldSpaceVerts(level);
  }
  return positions != nullptr && count > 0;
}

}  // namespace

// Adds up the squared distance from the centre to the box, axis by axis; an axis on which the
// centre lies within the box adds 0. A centre 2 beyond the box in x alone gives 4, which a radius
// of 3 (squared 9) reaches. Touching counts as reaching.
bool SphereInAxisAlignedBBox(const VERTEX& c, const float& r, const float& minX, const float& maxX, const float& minY,
                             const float& maxY, const float& minZ, const float& maxZ) {
  // A centre at no place (NaN) lies at no distance from the box: it reaches
  // nothing rather than counting as inside every box.
  auto outside = [](float v, float lo, float hi) { return !(v >= lo) ? lo - v : (v > hi ? v - hi : 0.0f); };
  const float dx = outside(c.x, minX, maxX), dy = outside(c.y, minY, maxY), dz = outside(c.z, minZ, maxZ);
  return dx * dx + dy * dy + dz * dz <= r * r;
}

// ---- life ---------------------------------------------------------------------------

DEVertexPaintModeData::DEVertexPaintModeData() { ResetMembers(); }

DEVertexPaintModeData::DEVertexPaintModeData(DEScene* scene) {
  ResetMembers();
  SetScene(scene);
}

DEVertexPaintModeData::~DEVertexPaintModeData() { fRestrictMap.clear(); }

void DEVertexPaintModeData::ResetMembers() {
  fEdgeList = nullptr;
  fGeom = nullptr;
  fModeOn = false;
  fClosestVert = -1;
  fMagicPoint = VERTEX{0, 0, 0};
  fAction = 1;
  for (int i = 0; i < kNumActions; ++i) {
    // Falloff 1 is the squared cosine in VertActionStrength.
    fFalloff[i] = 1;
    fRadius[i] = 0.015f;
    fStrength[i] = 0.5f;
  }
  fSpare = 0;
  // Must equal the square of the current action's radius, as VertActionStrength compares squared
  // distances with it. SetAction and SetRadius keep it so.
  fRadiusSq = 0.015f * 0.015f;
  fToolCount = 50;
  const unsigned char options[4] = {1, 0, 1, 1};
  std::memcpy(fOptions, options, sizeof fOptions);
  fRestrict = false;
  fRestrictGroupWord = fRestrictGroupMask = 0;
  fShortValue = 1;
  fFollow = true;
  fDerivedActor = nullptr;
}

void DEVertexPaintModeData::Init() {
  ResetMembers();
  fScene = nullptr;
  fActor = nullptr;
}

void DEVertexPaintModeData::SetScene(DEScene* scene) { Hold(fScene, scene); }

void DEVertexPaintModeData::SetActor(DEActor3D* actor) {
  // The actor left may still key or be named by a restriction entry.
  Hold(fActor, actor);
}

// One object can be held in several roles, such as a brush actor that is also named by a
// restriction. Ending the registration with the first role would lose the deletion notice for the
// others and leave a dangling pointer.
bool DEVertexPaintModeData::StillHeld(const BDependentProvider* p) const {
  if (!p) return false;
  if ((fScene && static_cast<const BDependentProvider*>(fScene) == p) ||
      (fActor && static_cast<const BDependentProvider*>(fActor) == p) ||
      (fFigure && static_cast<const BDependentProvider*>(fFigure) == p) ||
      (fBendable && static_cast<const BDependentProvider*>(fBendable) == p))
    return true;
  for (const auto& kv : fRestrictMap) {
    // The key is turned back into the scene object it was entered as before it is compared as a
    // provider.
    if (static_cast<const BDependentProvider*>(static_cast<DESceneObject*>(kv.first)) == p) return true;
    const RestrictToData* e = kv.second.get();
    if (e->actor && static_cast<const BDependentProvider*>(e->actor) == p) return true;
    if (e->material && static_cast<const BDependentProvider*>(e->material) == p) return true;
  }
  return false;
}

// Call this only after the member or entry that named p has been changed; before that StillHeld
// still finds it and the registration stays.
void DEVertexPaintModeData::LetGo(BDependentProvider* p) {
  if (p && !StillHeld(p)) p->RemoveDependent(this);
}

void DEVertexPaintModeData::SetFigure(DEFigure* figure) {
  // The brush actor belonged to the figure being left, so it goes too; SetFigure(nullptr) thus
  // ends with neither figure nor actor.
  if (fFigure && figure != fFigure) SetActor(nullptr);
  DEFigure* old = fFigure;
  fFigure = figure;
  // The figure is heard of as the actor is: its deletion ends figure mode.
  if (figure) figure->AddDependent(this);
  if (old != figure) LetGo(old);
  // In figure mode the root actor is the brush actor, which gives the restriction entry its key
  // through CurrentRestrictKey.
  if (figure) SetActor(figure->RootActor());
}

void DEVertexPaintModeData::SetBendable(DEBendable* b) { Hold(fBendable, b); }

// Leaves the brush actor in place; the callers that end figure mode clear it themselves.
void DEVertexPaintModeData::DropFigure() {
  DEFigure* old = fFigure;
  fFigure = nullptr;
  LetGo(old);
}

// The root actor stands in while a figure is set without a brush actor, for instance after that
// actor was deleted.
DEActor3D* DEVertexPaintModeData::Actor() const {
  if (fActor) return fActor;
  return fFigure ? fFigure->RootActor() : nullptr;
}

DEActor3D* DEVertexPaintModeData::FindActor(const char* internalName) const {
  if (!fScene || !internalName || !*internalName) return nullptr;
  return fScene->GetActorByExtactInternalName(internalName);
}

void DEVertexPaintModeData::SetModeOn(bool on) {
  fModeOn = on;
  // Switching off writes 1 whatever the interaction mode was before switching on.
  if (fScene) fScene->fInteractionMode = on ? 4 : 1;
}

// Each action has its own radius, so the cached square has to follow the change.
void DEVertexPaintModeData::SetAction(E_Action a) {
  fAction = a;
  CalcRadiusSq();
}

void DEVertexPaintModeData::CalcRadiusSq() {
  const float r = Radius(fAction);
  fRadiusSq = r * r;
}

// An action out of range is ignored. Setting another action's radius leaves the cached square
// alone; SetAction picks the new radius up later.
void DEVertexPaintModeData::SetRadius(const E_Action& a, float r) {
  if (a < 0 || a >= kNumActions) return;
  fRadius[a] = r;
  if (a == fAction) fRadiusSq = r * r;
}

// ---- the brush actor ----------------------------------------------------------------

bool DEVertexPaintModeData::ActorIsAcceptable(DEActor3D* a) { return a && a->Geom() && a->Geom()->numbVerts > 0; }

void DEVertexPaintModeData::SetMagicAndClosestVert(DEActor3D* a, const VERTEX& p, long v) {
  // When following, the brush moves to whichever actor is given and figure mode ends. Otherwise a
  // point on another actor is ignored, so the magic point and closest vertex always change
  // together and for the brush actor.
  if (fFollow) {
    if (fFigure) {
      DropFigure();
      SetActor(nullptr);
    }
    SetActor(a);
  } else if (a != Actor()) {
    return;
  }
  fMagicPoint = p;
  fClosestVert = v;
}

void DEVertexPaintModeData::SetMagicAndClosestVert(const char* name, const VERTEX& p, long v) {
  const char* n = name ? name : "";
  if (fFollow) {
    if (fFigure) {
      DropFigure();
      SetActor(nullptr);
    }
    // The brush actor is kept when it already bears the name, which saves the scene lookup.
    if (*n && !(fActor && strcmp(fActor->GetInternalName(), n) == 0)) {
      DEActor3D* found = FindActor(n);
      if (found) {
        SetActor(found);
      } else {
        SetActor(nullptr);
        // A name no actor bears may be a figure's: the brush then enters figure mode, and
        // SetFigure supplies the root actor.
        if (DEFigure* f = fScene ? fScene->GetFigureByInternalName(n) : nullptr) SetFigure(f);
      }
    } else if (!*n) {
      SetActor(nullptr);
    }
  }
  // The point is stored only when the name is that of the present brush actor or figure. A failed
  // lookup, or another actor's name while not following, leaves the old point and vertex.
  const bool actorNamed = fActor && strcmp(fActor->GetInternalName(), n) == 0;
  const bool figureNamed = fFigure && strcmp(fFigure->GetInternalName(), n) == 0;
  if (!actorNamed && !figureNamed) return;
  fMagicPoint = p;
  fClosestVert = v;
}

// Null means figure mode, where the skin is painted as a whole; an empty list means there is
// nothing to paint. A prop is listed alone, while a body part brings in all body parts of its
// figure, so the brush can reach across joints. The caller owns the list.
BDynamicArray<DEActor3D*>* DEVertexPaintModeData::MakeAcceptableActorList() {
  if (fFigure) return nullptr;
  auto* list = new BDynamicArray<DEActor3D*>();
  DEActor3D* a = fActor;
  if (!a) return list;
  if (IsProp(a)) {
    list->Append(a);
    return list;
  }
  if (DEFigure* f = a->Figure())
    for (long i = 0; i < f->NumActors(); ++i)
      if (DEActor3D* part = f->ActorAt(i))
        if (part->IsA(DESceneObject::kBodyPart)) list->Append(part);
  return list;
}

// The caller owns the iterator and any list made here. When the iterator runs over the figure's
// own actor array, list keeps the value passed in, so it should come in as null to tell the two
// cases apart. A null actor leaves both untouched.
void DEVertexPaintModeData::CreateActorListAndIterActors(DEActor3D* a, BDynamicArray<DEActor3D*>*& list,
                                                         BVoidPtrArrayIterator*& it, bool all, bool anyLevel) {
  if (!a) return;
  DEFigure* f = a->Figure();
  if (!f || !f->Actors() || IsProp(a)) {
    list = new BDynamicArray<DEActor3D*>();
    list->Append(a);
    it = new BVoidPtrArrayIterator(list, 0);
  } else if (all || f->SkinType() != kSkinSubdivUnimesh || (!anyLevel && f->CurSubdivLevel() < 1)) {
    it = new BVoidPtrArrayIterator(f->Actors(), 0);
  } else {
    // On a subdivided unimesh figure the list is the root actor, followed by the parts that do not
    // subdivide with the figure.
    list = new BDynamicArray<DEActor3D*>();
    list->Append(f->RootActor());
    for (long i = 0; i < f->NumActors(); ++i)
      if (DEActor3D* part = f->ActorAt(i))
        if (!part->SubdivideWithFigure()) list->Append(part);
    it = new BVoidPtrArrayIterator(list, 0);
  }
}

// Reads the bits that BuildRestrictToVertArray made last, so these must belong to the mesh v
// counts in. With a bendable, v is a skin index and is turned into the actor's own: at an offset
// of 100, vertex 130 is tested as 30, while 90 falls before the actor and is refused.
bool DEVertexPaintModeData::VertIsAcceptable(DEActor3D* a, DEBendable* b, int v) {
  if (!fRestrict) return true;
  if (b) {
    const long offset = b->ActorOffset(a);
    if (offset < 0) return true;  // not one of the bendable's parts
    v -= static_cast<int>(offset);
    if (v < 0 || !a->Geom() || v >= a->Geom()->numbVerts) return false;
  } else if (!a) {
    return true;
  }
  return fRestrictVerts.GetBit(v);
}

// ---- strengths ----------------------------------------------------------------------

DEBendable* DEVertexPaintModeData::BrushBendable() const {
  if (!fBendable) return nullptr;
  // The skin counts only while the brush is on its own figure, either as a whole or on one of its
  // body parts. A prop is measured by its own vertices even when it reports that figure.
  DEFigure* owner = fBendable->OwnerFigure();
  DEActor3D* a = Actor();
  if (owner && (owner == fFigure || (a && !IsProp(a) && a->Figure() == owner))) return fBendable;
  return nullptr;
}

// Chooses the mesh the vertex indexes count in: first the brush's bendable skin, then the simple
// skin of a linear-blend figure, then the brush actor at its effective subdivision level.
// Strengths are only meaningful for indexes of that same mesh.
bool DEVertexPaintModeData::BrushVerts(const VERTEX*& positions, long& count) {
  positions = nullptr;
  count = 0;
  DEBendable* skin = BrushBendable();
  if (skin) {
    EDGELIST* e = skin->BendEdges();
    if (!skin->BendGeom() || !e) return false;
    positions = e->verts;
    // The geometry and the edge list may differ in size; the smaller count keeps an index valid in
    // both.
    count = std::min<long>(skin->BendGeom()->numbVerts, e->numbVerts);
  } else if (fFigure && fFigure->SkinType() == kSkinLinearBlend) {
    EDGELIST* e = fFigure->SimpleSkinEdgeList();
    if (!e) return false;
    positions = e->verts;
    count = e->numbVerts;
  } else if (DEActor3D* a = Actor()) {
    return ActorVerts(a, a->EffectiveSubdivLevel(), positions, count);
  }
  return positions != nullptr && count > 0;
}

float DEVertexPaintModeData::VertActionStrength(const long& v) {
  const VERTEX* positions = nullptr;
  long count = 0;
  if (!BrushVerts(positions, count) || v < 0 || v >= count) return 0.0f;
  // Sampling picks out the closest vertex alone and takes no notice of the restriction.
  if (DEScene::smVertexWeightSampleModeOn) return v == fClosestVert ? 1.0f : 0.0f;
  const int64_t falloff = Falloff(fAction);
  DEActor3D* actor = Actor();
  DEBendable* skin = BrushBendable();
  // Falloff 0 paints a single vertex: distance and radius play no part, but the restriction does.
  if (falloff == 0) return v == fClosestVert && VertIsAcceptable(actor, skin, static_cast<int>(v)) ? 1.0f : 0.0f;
  const VERTEX& q = positions[v];
  const float dx = q.x - fMagicPoint.x, dy = q.y - fMagicPoint.y, dz = q.z - fMagicPoint.z;
  const float d2 = dx * dx + dy * dy + dz * dz;
  // Only a vertex known to lie within the radius is reached: a brush centre
  // or a radius at no place (NaN) reaches none, where every strength would
  // otherwise come out of the full-strength falloff.
  if (!(d2 <= fRadiusSq)) return 0.0f;
  bool acceptable = false;
  if (skin) {
    DEFigure* f = skin->OwnerFigure();
    // A skin vertex passes as soon as one body part accepts it, each part testing it by its own
    // offset.
    for (long i = 0; f && i < f->NumActors() && !acceptable; ++i)
      if (DEActor3D* part = f->ActorAt(i))
        if (part->IsA(DESceneObject::kBodyPart)) acceptable = VertIsAcceptable(part, skin, static_cast<int>(v));
  } else {
    acceptable = VertIsAcceptable(actor, nullptr, static_cast<int>(v));
  }
  if (!acceptable) return 0.0f;
  const float R = Radius(fAction);
  // With a radius of 0 a vertex right at the magic point still passes the distance test; returning
  // here avoids dividing by zero.
  if (R <= 0.0f) return 0.0f;
  // At the rim the angle passes π/2 by a hair: the cosine is held at 0 so
  // that no strength comes out negative (or, through the root, NaN).
  const float c = std::max(0.0f, std::cos(std::sqrt(d2) * 1.5708f / R));
  // Halfway to the rim the cosine is about 0.707, so falloff 1 gives 0.5, falloff 2 gives 0.707,
  // falloff 3 gives 0.841 and falloff 4 stays at 1.
  switch (falloff) {
    case 1: return c * c;
    case 2: return c;
    case 3: return std::sqrt(c);
    case 4: return 1.0f;
    default: return 0.0f;
  }
}

void DEVertexPaintModeData::GetAffectedVerts(BArray<DEVertexPaintModeVertData>& out, bool baseLevel) {
  out.fCount = 0;
  if (!fScene || (!fActor && !fFigure)) return;
  // Kept because the walk below makes each actor in range the brush actor in turn; the last line
  // puts this one back.
  DEActor3D* P = Actor();
  // Writes the next entry, stopping at the end of the array. Only the entry of vertex 0 carries
  // the name. A vertex out of reach still takes up an entry, with vertex -1 and value 0.
  auto put = [&](long& next, const char* name, long j) {
    if (next >= out.GetCount()) return;
    const float s = VertActionStrength(j);
    DEVertexPaintModeVertData& d = out[next++];
    d.actorName = j == 0 ? name : "";
    d.vertex = s != 0.0f ? j : -1;  // NaN counts as affected
    d.value = s != 0.0f ? s : 0.0f;
  };
  if (fFigure) {
    DEBendable* skin = BrushBendable();
    fEdgeList = skin ? skin->BendEdges() : fFigure->SimpleSkinEdgeList();
    fGeom = skin ? skin->BendGeom() : fFigure->SimpleSkinGeom();
    if (!fGeom) PB_CallAssert_(kSource, __LINE__);
    if (fEdgeList && fGeom) {
      // One entry per skin vertex, so an entry's place is also its vertex index. Vertices beyond
      // the count BrushVerts allows get strength 0.
      const long n = fEdgeList->numbVerts;
      if (out.Resize(n, false)) {
        out.fCount = n;
        long next = 0;
        for (long i = 0; i < n; ++i) put(next, fFigure->GetInternalName(), i);
      }
    }
    fEdgeList = nullptr;
    fGeom = nullptr;
    fRestrictGroupWord = fRestrictGroupMask = 0;
    return;
  }
  std::unique_ptr<BDynamicArray<DEActor3D*>> candidates(MakeAcceptableActorList());
  if (!candidates) return;
  std::vector<DEActor3D*> inRange;
  long total = 0;
  for (long i = 0; i < candidates->GetCount(); ++i) {
    DEActor3D* a = candidates->GetAt(static_cast<int>(i));
    if (!a || !ActorIsAcceptable(a)) continue;
    const VERTEX* p = nullptr;
    long n = 0;
    // Stays true when an actor's positions cannot be had: the actor is then kept and counted by
    // its base vertices instead of being dropped unmeasured.
    bool reach = true;
    if (ActorVerts(a, baseLevel ? 0 : a->EffectiveSubdivLevel(), p, n)) {
      float mn[3], mx[3];
      Box(p, n, mn, mx);
      // The box test discards whole actors cheaply, before a strength is worked out for each
      // vertex.
      reach = SphereInAxisAlignedBBox(fMagicPoint, Radius(fAction), mn[0], mx[0], mn[1], mx[1], mn[2], mx[2]);
    } else {
      PB_CallAssert_(kSource, __LINE__);
      n = a->Geom() ? a->Geom()->numbVerts : 0;
    }
    if (!reach) continue;
    inRange.push_back(a);
    // Counts unused vertices as well, so it can exceed the number of entries written.
    total += n;
  }
  if (!out.Resize(total, false)) return;
  out.fCount = total;
  // Entries past the last one written (unused vertices are skipped) read as
  // not affected.
  for (long i = 0; i < total; ++i) out[i] = DEVertexPaintModeVertData();
  long next = 0;
  // Each actor's entries are numbered by its own vertices: a figure skin set
  // for painting the figure whole is numbered by the skin's and is not
  // measured here (no deletion can come during the walk).
  DEBendable* const skin = fBendable;
  fBendable = nullptr;
  for (DEActor3D* A : inRange) {
    const int64_t closest = fClosestVert;
    if (A != P) fClosestVert = -1;  // the closest vertex belongs to the brush actor
    // VertActionStrength measures on the brush actor, so each actor has to take that role while
    // its vertices are measured.
    SetActor(A);
    // Both settings are read before the base-level branch changes them and written back at the end
    // of the turn; otherwise asking for base-level strengths would change how the actor is
    // subdivided.
    const bool withFigure = A->SubdivideWithFigureFlag();
    const int level = A->CurSubdivLevel();
    GEOM* vertexGeom = nullptr;
    if (baseLevel) {
      A->SetSubdivideWithFigure(false);
      A->SetCurSubdivLevel(0);
      fEdgeList = A->DList();
      fGeom = A->Geom();
      // The restriction bits are rebuilt for every actor, since they are indexed by the vertices
      // of one mesh.
      BuildRestrictToVertArray(fGeom, fGeom, nullptr);
      vertexGeom = fGeom;
    } else {
      fEdgeList = A->DList();
      fGeom = A->Geom();
      if (!fGeom) PB_CallAssert_(kSource, __LINE__);
      const int effective = A->EffectiveSubdivLevel();
      MEGeom* sub = effective > 0 ? A->SubdivGeom(effective, false) : nullptr;
      // Falls back on the base mesh when there is no subdivided one.
      vertexGeom = sub && sub->mGeom ? sub->mGeom : fGeom;
      DEFigure* figure = A->Figure();
      const bool skinLevel0 = figure && figure->SkinType() == kSkinSubdivUnimesh && figure->CurSubdivLevel() == 0;
      if (vertexGeom == fGeom || !fGeom || skinLevel0) {
        BuildRestrictToVertArray(vertexGeom, vertexGeom, nullptr);
      } else {
        // A subdivided polygon is restricted as the base polygon it came
        // from: groups and materials are the base mesh's.
        BuildRestrictToVertArray(fGeom, vertexGeom, &sub->mFaceOriginMap);
      }
    }
    if (vertexGeom) {
      // The unused-vertex bits are those of the mesh the indexes belong to.
      BBitArray* unused = vertexGeom->UnusedVertIndexes();
      for (long j = 0; j < vertexGeom->numbVerts; ++j) {
        if (unused && unused->GetBit(static_cast<int>(j))) continue;
        put(next, A->GetInternalName(), j);
      }
    }
    fClosestVert = closest;
    A->SetSubdivideWithFigure(withFigure);
    A->SetCurSubdivLevel(level);
    fEdgeList = nullptr;
    fGeom = nullptr;
    fRestrictGroupWord = fRestrictGroupMask = 0;
  }
  fBendable = skin;
  SetActor(P);
}

float DEVertexPaintModeData::ClosestAdjacentDist(MEGeom* g, int v, BArray<unsigned>& adj) {
  // Having no neighbours gives 0, the same answer as a missing mesh or an index out of range.
  if (!g || adj.GetCount() == 0) return 0.0f;
  const VERTEX* verts = g->Verts();
  const long n = g->NumVerts(true);
  if (!verts || v < 0 || v >= n) return 0.0f;
  const VERTEX& p = verts[v];
  // Marks that no neighbour has been measured yet. A squared distance is not negative, so the mark
  // survives only when every neighbour index was out of range, and the result is then 0.
  float best = -1.0f;
  for (long i = 0; i < adj.GetCount(); ++i) {
    const int c = g->OrigVertIndex(static_cast<int>(adj[i]));
    if (c < 0 || c >= n) continue;
    const float dx = verts[c].x - p.x, dy = verts[c].y - p.y, dz = verts[c].z - p.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    // A coincident neighbour gives way to the next one.
    if (best < 0.0f || d2 < best || std::fabs(best) <= 1e-6f) best = d2;
  }
  return best < 0.0f ? 0.0f : std::sqrt(best);
}

// ---- restriction --------------------------------------------------------------------

DESceneObject* DEVertexPaintModeData::ObjRestrictToMap_SceneObjectForActor(DEActor3D* a) {
  // All body parts of a figure share the figure's entry, so moving the brush from part to part
  // keeps the restriction. A prop, or an actor without a figure, has an entry of its own.
  if (!a) return nullptr;
  if (a->Figure() && !IsProp(a)) return a->Figure();
  return a;
}

// Null without a brush; the setters ignore a null key and the getters report no restriction for
// it.
DESceneObject* DEVertexPaintModeData::CurrentRestrictKey() const {
  if (fActor) return ObjRestrictToMap_SceneObjectForActor(fActor);
  return fFigure ? ObjRestrictToMap_SceneObjectForActor(fFigure->RootActor()) : nullptr;
}

void DEVertexPaintModeData::SetObjRestrictToMapEntry(DESceneObject* key, DEActor3D* a, const char* group) {
  if (!key) return;
  // The lookup creates an empty slot for a new key. It has to be filled before LetGo is called,
  // because StillHeld reads through every entry in the map.
  std::unique_ptr<RestrictToData>& entry = fRestrictMap[key];
  DEActor3D* old = entry ? entry->actor : nullptr;
  if (entry) {
    entry->actor = a;
    // An existing entry keeps its material, which takes precedence over the group in
    // BuildRestrictToVertArray.
    entry->groupName = group ? group : "";
  } else {
    entry.reset(new RestrictToData(a, group));
  }
  key->AddDependent(this);
  if (a) a->AddDependent(this);
  // Comes last, once the entry names the new actor; if old and new are the same, StillHeld finds
  // it and the registration remains.
  LetGo(old);
}

// The counterpart for materials: the group and its actor in an existing entry stay as they are.
void DEVertexPaintModeData::SetObjRestrictToMapEntry(DESceneObject* key, MEMaterial* m) {
  if (!key) return;
  std::unique_ptr<RestrictToData>& entry = fRestrictMap[key];
  MEMaterial* old = entry ? entry->material : nullptr;
  if (entry)
    entry->material = m;
  else
    entry.reset(new RestrictToData(m));
  key->AddDependent(this);
  if (m) m->AddDependent(this);
  LetGo(old);
}

// *out is set on failure too, to null, so a caller need not preset it.
bool DEVertexPaintModeData::GetObjRestrictToMapEntry(DESceneObject* key, RestrictToData** out) const {
  auto it = fRestrictMap.find(key);
  const bool found = key && it != fRestrictMap.end();
  if (out) *out = found ? it->second.get() : nullptr;
  return found;
}

void DEVertexPaintModeData::DeleteObjRestrictToMapEntry(void* key) { fRestrictMap.erase(key); }

void DEVertexPaintModeData::SetRestrictToGroup(DEActor3D* a, const char* group) {
  SetObjRestrictToMapEntry(CurrentRestrictKey(), a, group);
}

void DEVertexPaintModeData::SetRestrictToMaterial(MEMaterial* m) { SetObjRestrictToMapEntry(CurrentRestrictKey(), m); }

void DEVertexPaintModeData::SetRestrictToGroupOrMaterial(DEActor3D* a, const char* group, MEMaterial* m) {
  // The entry is that of the actor passed in, not of the current brush as in SetRestrictToGroup
  // and SetRestrictToMaterial. The other half is cleared first, so a group and a material are not
  // in force together.
  DESceneObject* key = ObjRestrictToMap_SceneObjectForActor(a);
  if (m) {
    SetObjRestrictToMapEntry(key, nullptr, "");
    SetObjRestrictToMapEntry(key, m);
  } else {
    SetObjRestrictToMapEntry(key, static_cast<MEMaterial*>(nullptr));
    SetObjRestrictToMapEntry(key, a, group);
  }
}

// Empty text stands for no group, and equally for no brush or no entry.
BString DEVertexPaintModeData::RestrictToGroupName() const {
  RestrictToData* e = nullptr;
  return GetObjRestrictToMapEntry(CurrentRestrictKey(), &e) && e ? e->groupName : BString();
}

DEActor3D* DEVertexPaintModeData::RestrictToGroupActor() const {
  RestrictToData* e = nullptr;
  return GetObjRestrictToMapEntry(CurrentRestrictKey(), &e) && e ? e->actor : nullptr;
}

MEMaterial* DEVertexPaintModeData::RestrictToMaterial() const {
  RestrictToData* e = nullptr;
  return GetObjRestrictToMapEntry(CurrentRestrictKey(), &e) && e ? e->material : nullptr;
}

void DEVertexPaintModeData::UpdateRestrictToGroupBitAndWord(GEOM* g) {
  // A mask of 0 means no group was resolved, and the group test in BuildRestrictToVertArray then
  // refuses every polygon. With the restriction switched off that does no harm, as
  // VertIsAcceptable does not look at the bits.
  fRestrictGroupMask = 0;
  if (!g || !fRestrict) return;
  const BString group = RestrictToGroupName();
  if (group.IsEmpty()) return;
  long word = 0;
  fRestrictGroupMask = static_cast<int64_t>(GEOM_GetGroupBit(g, group.c_str(), &word));
  fRestrictGroupWord = word;
}

// Compares the mesh's material names with the internal name of the chosen material. If several
// bear the name the last one wins, and index is left alone when none does.
bool DEVertexPaintModeData::FindRestrictToMtlIndex(GEOM* g, unsigned short& index) {
  if (!g) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  MEMaterial* m = RestrictToMaterial();
  if (g->NumMaterials() <= 0 || !m) return false;
  bool found = false;
  for (long i = 0; i < g->NumMaterials(); ++i)
    if (BGeomMaterial* gm = g->Material(i))
      if (strcmp(gm->Name(), m->InternalName().c_str()) == 0) {
        index = static_cast<unsigned short>(i);
        found = true;
      }
  return found;
}

// Marks the vertices of target that may be painted. Polygons are judged by the material and groups
// of base, and each one that passes marks all its corners, so a vertex on the border between a
// permitted and a refused polygon can be painted. A vertex that no polygon uses is never marked.
void DEVertexPaintModeData::BuildRestrictToVertArray(GEOM* base, GEOM* target, BArray<int>* remap) {
  if (!base || !target) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  // Sized and cleared before anything can return, so no bits of the previous actor's mesh remain.
  fRestrictVerts.SetSize(static_cast<int>(target->numbVerts));
  fRestrictVerts.ClearAllBits();
  MEMaterial* m = RestrictToMaterial();
  unsigned short mtl = 0;
  bool byGroup = false;
  if (m) {
    // A material this mesh does not have leaves every bit clear: nothing on the actor may be
    // painted.
    if (!FindRestrictToMtlIndex(base, mtl)) return;
  } else if (!RestrictToGroupName().IsEmpty()) {
    UpdateRestrictToGroupBitAndWord(base);
    byGroup = true;
  }
  auto passes = [&](long polygon) {
    if (polygon < 0 || polygon >= base->numbElems) {
      PB_CallAssert_(kSource, __LINE__);
      return false;
    }
    const ELEMENT* e = base->ElemAt(polygon);
    if (m) return e->material == mtl;
    if (byGroup) {
      const long w = fRestrictGroupWord;
      if (w < 0 || w >= base->GroupWords() || fRestrictGroupMask == 0) return false;
      const unsigned long mask = static_cast<unsigned long>(fRestrictGroupMask) & 0xffffffffUL;
      // All bits of the mask must be set in the polygon's group word; membership in further groups
      // does not matter.
      return (e->groups[w] & mask) == mask;
    }
    // With neither a material nor a group chosen every polygon passes.
    return true;
  };
  const bool remapped = remap && remap->GetCount() > 0;
  for (long i = 0; i < target->numbElems; ++i) {
    // With a remap of {0, 0, 0, 0, 1, 1, 1, 1}, target polygon 5 is judged as base polygon 1. Past
    // the end of the remap the index becomes -1, which passes() refuses.
    const long from = remapped ? (i < remap->GetCount() ? (*remap)[i] : -1) : i;
    // Without a remap the polygons correspond one to one, so those beyond the base mesh have
    // nothing to be judged by.
    if (!remapped && i >= base->numbElems) break;
    if (!passes(from)) continue;
    const ELEMENT* e = target->ElemAt(i);
    for (long c = 0; c < e->numbSets; ++c) {
      const long v = target->sets[e->start + c];
      if (v >= 0 && v < target->numbVerts) fRestrictVerts.SetBit(static_cast<int>(v));
    }
  }
}

// Clears every role the dying object had, since it may have had several at once. Nothing here may
// call into the object except through the base class at the end.
void DEVertexPaintModeData::DeletingProvider(BDependentProvider* p) {
  if (p == fScene) fScene = nullptr;
  if (p == fActor) fActor = nullptr;
  if (fFigure && p == static_cast<BDependentProvider*>(fFigure)) fFigure = nullptr;
  if (fBendable && p == static_cast<BDependentProvider*>(fBendable)) fBendable = nullptr;
  for (auto it = fRestrictMap.begin(); it != fRestrictMap.end();) {
    RestrictToData* e = it->second.get();
    // With its key gone the entry can no longer be looked up, so it goes whole. The iterator comes
    // from erase, and the loop steps forward only when nothing was erased.
    if (static_cast<BDependentProvider*>(static_cast<DESceneObject*>(it->first)) == p) {
      it = fRestrictMap.erase(it);
      continue;
    }
    if (e->actor && static_cast<BDependentProvider*>(e->actor) == p) {
      // The group name goes with its actor, so the entry no longer restricts by group.
      e->actor = nullptr;
      e->groupName = "";
    }
    if (e->material && static_cast<BDependentProvider*>(e->material) == p) e->material = nullptr;
    // Entries left with neither actor nor material are removed, including those emptied earlier by
    // the setters; the getters answer the same for a missing entry as for an empty one.
    if (!e->actor && !e->material) {
      it = fRestrictMap.erase(it);
      continue;
    }
    ++it;
  }
  BDependentProvider::DeletingProvider(p);
}
