// Morph targets made from what an actor looks like now, from a mesh or an
// OBJ file, with the target renumbered to the base mesh when asked; and the
// naming and lookup services morph creation needs.
#include <cstring>
#include <vector>

#include "BError.h"
#include "DEActor3D.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEHairProp.h"
#include "DEGeomHandler.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MEGeom.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

// Bakes a deformed or supplied shape into a morph channel of an actor. The paths that create a
// channel meet in AddMorphTargetGeom, which makes the name unique, has the positions moved to the
// base numbering on request, and adds the channel only once its geometry was accepted. Capturing
// the current shape uses fDList->verts as scratch: it is refilled from fGeom, run through the
// channels' DoVertMunge, copied out, and then brought up to date again by ApplyParms. This switch
// decides whether CreateMorphTargetFromCurrentState asks for the renumbering.
bool gReorderMorphTargets = true;

namespace {

const char* const kSource = "DEngine/DEActorMorphs";
// One bit of an edge's mFlags, set in both edge lists as a pair is taken; the other bits must
// survive.
constexpr uint32_t kVisited = 0x20000;

// Falls back to a fixed text carrying both numbers when the string table is absent or its entry is
// missing or empty.
void Warn(int major, int minor) {
  BString text;
  if (gXMLStringRes && gXMLStringRes->GetStringResNoAssert(major, minor, text, false, false) && !text.empty())
    bWarning(text.c_str());
  else
    bWarning(BString::Format("The morph target could not be made (%d, %d).", major, minor).c_str());
}

bool Touches(const MEEdge* e, uint32_t v) { return e->mV1 == v || e->mV2 == v; }

}  // namespace

// Selects by class id the channels whose effect is baked into a new target; a channel of another
// kind leaves the captured shape alone.
bool CreateMorphTargetFromCurrentState_IncludeParm(DEParm* parm) {
  if (!parm) return false;
  return parm->IsA(91) || parm->IsA(DESceneObject::kTargetParm) || parm->IsA(113) || parm->IsA(137) ||
         parm->IsA(138);
}

// ---------------------------------------------------------------------------
// reordering

// Walks the base and target edge lists side by side from one seed pair,
// moving target positions to the base numbering. A walk runs along one edge
// pair and branches into up to three neighbouring pairs before going on with
// the fourth; the branches wait on a heap stack of their own rather than the
// call stack, as a walk reaches as deep as the mesh has edges.
static void ProcessEdgeReorderRecursive(long seedE, long seedT, std::vector<VERTEX>& out, MEGeom* base,
                                        MEGeom* target) {
  MEEdgeList& be = base->mEdgeList;
  MEEdgeList& te = target->mEdgeList;
  const VERTEX* tv = target->mGeom->verts;
  struct Walk {
    long e, t;
    long pairs[4][2];
    int branch;  // next neighbouring pair to branch into; -1: at an edge pair not yet taken
  };
  std::vector<Walk> walks;
  walks.push_back(Walk{seedE, seedT, {}, -1});
  while (!walks.empty()) {
    Walk& w = walks.back();
    if (w.branch < 0) {
      if (w.e < 0 || w.t < 0 || (be.Edge(w.e)->mFlags & kVisited)) {
        walks.pop_back();
        continue;
      }
      MEEdge* eb = be.Edge(w.e);
      MEEdge* et = te.Edge(w.t);
      // The target edge was already tested at the seed, before a push and before the fourth step,
      // so a mark found here means the two walks fell out of step.
      if (et->mFlags & kVisited) {
        PB_CallAssert_(kSource, __LINE__);
        walks.pop_back();
        continue;
      }
      eb->mFlags |= kVisited;
      et->mFlags |= kVisited;
      const uint32_t b1 = eb->mV1, b2 = eb->mV2, t1 = et->mV1, t2 = et->mV2;
      // A vertex can be placed only when the other end already has the same number in both meshes.
      // With base edge 5-9 and target edge 9-7, the shared 9 pairs base 5 with target 7, so out[5]
      // takes tv[7].
      if (b1 != t1 && b1 != t2) {
        if (t2 == b2)
          out[b1] = tv[t1];
        else if (t1 == b2)
          out[b1] = tv[t2];
      }
      if (b2 != t2 && b2 != t1) {
        if (t1 == b1)
          out[b2] = tv[t2];
        else if (t2 == b1)
          out[b2] = tv[t1];
      }
      // When the target edge runs the other way, its P1/P2 and V1/V2 roles both swap, so that each
      // base neighbour is still paired with the matching target neighbour.
      const bool flipped = b1 == t2 || b2 == t1;
      const long pairs[4][2] = {
          {be.GetAttachedEdgeP1V2(eb), flipped ? te.GetAttachedEdgeP2V1(et) : te.GetAttachedEdgeP1V2(et)},
          {be.GetAttachedEdgeP1V1(eb), flipped ? te.GetAttachedEdgeP2V2(et) : te.GetAttachedEdgeP1V1(et)},
          {be.GetAttachedEdgeP2V1(eb), flipped ? te.GetAttachedEdgeP1V2(et) : te.GetAttachedEdgeP2V1(et)},
          {be.GetAttachedEdgeP2V2(eb), flipped ? te.GetAttachedEdgeP1V1(et) : te.GetAttachedEdgeP2V2(et)}};
      memcpy(w.pairs, pairs, sizeof pairs);
      w.branch = 0;
    }
    if (w.branch < 3) {
      // The neighbours were looked up on entry, but an earlier branch may have taken them since,
      // so the marks are tested now.
      const long pb = w.pairs[w.branch][0], pt = w.pairs[w.branch][1];
      ++w.branch;
      // w is not used past the push: the stack may move.
      if (pb >= 0 && pt >= 0 && !(be.Edge(pb)->mFlags & kVisited) && !(te.Edge(pt)->mFlags & kVisited))
        walks.push_back(Walk{pb, pt, {}, -1});
      continue;
    }
    // The fourth pair replaces this walk in place, so a long run of edges does not deepen the
    // stack. A base edge already taken is caught at the top of the loop.
    w.e = w.pairs[3][0];
    w.t = w.pairs[3][1];
    if (w.e < 0 || w.t < 0 || (te.Edge(w.t)->mFlags & kVisited)) {
      walks.pop_back();
      continue;
    }
    w.branch = -1;
  }
}

void DEAutoReorderMorph(GEOM* target, MEGeom* base) {
  if (!target || !base || !base->mGeom) return;
  MEGeom view;
  view.SetGeom(target, false);
  const long n = target->numbVerts;
  // Edges are paired by index and positions by vertex number, so meshes with differing counts are
  // left as they are.
  if (n < 1 || n != base->mGeom->numbVerts || view.mEdgeList.NumEdges() != base->mEdgeList.NumEdges()) return;
  // The base list belongs to the caller and may carry marks from an earlier run, which would stop
  // the walk at once.
  for (long i = 0; i < base->mEdgeList.NumEdges(); ++i) base->mEdgeList.Edge(i)->mFlags &= ~kVisited;
  // Moves read the untouched target positions and write here, so one move cannot feed another.
  // Vertices no walk moves keep their own position.
  std::vector<VERTEX> out(target->verts, target->verts + n);
  bool seeded = false;
  for (long i = 0; i < base->mEdgeList.NumEdges(); ++i) {
    MEEdge* eb = base->mEdgeList.Edge(i);
    MEEdge* et = view.mEdgeList.Edge(i);
    if ((eb->mFlags & kVisited) || (et->mFlags & kVisited)) continue;
    // A seed is an edge that joins the same two vertices in both meshes, in either direction: 5-9
    // matches 9-5, but not 9-7.
    if (Touches(et, eb->mV1) && Touches(et, eb->mV2)) {
      seeded = true;
      ProcessEdgeReorderRecursive(i, i, out, base, &view);
    }
  }
  if (seeded) memcpy(target->verts, out.data(), static_cast<size_t>(n) * sizeof(VERTEX));
}

// ---------------------------------------------------------------------------
// names

bool forceUniqueActorParmName(DEActor3D* actor, const char* name, BString& out, bool byInternalName) {
  out = name ? name : "";
  if (!actor) return false;
  bool changed = false;
  // Each rename starts the scan again, since the new name may clash with a channel already passed.
  for (bool clash = true; clash;) {
    clash = false;
    for (long i = 0; i < actor->NumParms(); ++i) {
      DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
      const BString& compared = byInternalName ? p->InternalName() : p->Name();
      if (p && compared.Cmp(out.c_str()) == 0) {
        BString next;
        FixSameName(out.c_str(), next, -1);
        out = next;
        changed = clash = true;
        break;
      }
    }
  }
  return changed;
}

// Numbers a clashing name after its colon until a whole pass finds no clash: "Smile" becomes
// "Smile:1", then "Smile:2". Counting starts at 1 whatever number the name came with, so a
// clashing "Smile:7" also tries "Smile:1" first.
BString DEActor3D::MakeUniqueParmName(const char* name) {
  BString candidate = name ? name : "";
  int counter = 1;
  for (bool clash = true; clash;) {
    clash = false;
    for (long i = 0; i < NumParms(); ++i) {
      DEParm* p = fParms.GetAt(static_cast<int>(i));
      if (!p || p->InternalName().Cmp(candidate.c_str()) != 0) continue;
      const int colon = candidate.Find(':', true);
      BString base = colon >= 0 ? candidate.Left(static_cast<size_t>(colon + 1)) : candidate + ":";
      candidate = BString::Format("%s%d", base.c_str(), counter++);
      clash = true;
    }
  }
  return candidate;
}

// ---------------------------------------------------------------------------
// morph channels

DEParm* DEActor3D::AddMorphTargetGeom(GEOM* geom, const char* name, bool reorder, bool appendAsIs, int level,
                                      bool flag) {
  if (!name || !*name) PB_CallAssert_(kSource, __LINE__);
  BString chosen = name ? name : "";
  if (FindParmByInternalName(chosen.c_str())) forceUniqueActorParmName(this, chosen.c_str(), chosen, true);
  // The renumbering rewrites the caller's mesh in place.
  if (geom && reorder && fGeom) {
    MEGeom base;
    base.SetGeom(fGeom, false);
    DEAutoReorderMorph(geom, &base);
  }
  DETargetParm* parm = static_cast<DETargetParm*>(DEScene::CreateObject(kTargetParm, fScene, nullptr));
  if (!parm) return nullptr;
  parm->ITargetParm(chosen.c_str(), 1, 42, this, 0, nullptr);
  // The channel is added to the actor only further down, so on failure it is simply deleted here.
  // Without a geom the channel is still made.
  if (geom && parm->SetTargetGeom(geom, level, flag) != 0) {
    Warn(1031, 61);
    delete parm;
    return nullptr;
  }
  parm->SetInternalName(chosen.c_str());
  parm->SetTrackingScale(0.02f);
  parm->SetInitTrackingScale(0.02f);
  AddParm(parm, appendAsIs);
  return parm;
}

DEParm* DEActor3D::AddMorphTargetFile(const char* path, const char* name, bool reorder, bool appendAsIs) {
  const char* targetName = name && *name ? name : "Shape1";
  if (fScene) fScene->NotifyHandler(1117, nullptr);
  GEOM* mesh = path ? Dravo_FindAndReadWavefront(path, nullptr, nullptr) : nullptr;
  DEParm* parm = nullptr;
  if (mesh) {
    // The mesh stays owned here and is freed whether or not a channel came back.
    parm = AddMorphTargetGeom(mesh, targetName, reorder, appendAsIs, 0, false);
    GEOM_Free(mesh);
  } else {
    Warn(1031, 60);
  }
  // The busy notification is always closed, also when the file is bad.
  if (fScene) fScene->NotifyHandler(1119, nullptr);
  return parm;
}

// Deforms fDList->verts in channel order, each channel working on the result of the one before.
// The caller must first have filled it with the base positions; a null filter lets every channel
// through.
void DEActor3D::CreateMorphTargetFromCurrentState_DoVertMunge(ParmFilter filter) {
  if (!fDList || !fDList->verts || !fGeom) return;
  VERTEX offset;
  GetOffset(&offset);
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    if (!p || (filter && !filter(p))) continue;
    // A magnet pulls in the actor's own space here: its world-space pass
    // would come after the morph has been taken.
    auto* deformer = dynamic_cast<DEDeformerPropParm*>(p);
    // The earlier setting is put back after the call, so a deformer already making a morph stays
    // in that state.
    const bool making = deformer && deformer->MakingMorph();
    if (deformer) deformer->SetMakingMorph(true);
    p->DoVertMunge(fDList->verts, static_cast<int>(fGeom->numbVerts), &offset);
    if (deformer) deformer->SetMakingMorph(making);
  }
}

// The caller owns the returned mesh. Null means there was no working copy, no vertices or no
// clone.
GEOM* DEActor3D::CreateMorphTargetGeomFromCurrentState(ParmFilter filter) {
  if (!fDList || !fDList->verts || !fGeom || fGeom->numbVerts < 1) return nullptr;
  GEOM* clone = GEOM_Clone(fGeom);
  if (!clone) return nullptr;
  const size_t bytes = static_cast<size_t>(fGeom->numbVerts) * sizeof(VERTEX);
  memcpy(fDList->verts, fGeom->verts, bytes);
  CreateMorphTargetFromCurrentState_DoVertMunge(filter);
  memcpy(clone->verts, fDList->verts, bytes);
  // The working copy now holds only the filtered result, so the channels are applied afresh.
  SetChanged(true);
  ApplyParms();
  if (fScene) fScene->SetChangeFlag(DEScene::kFiguresChanged);
  return clone;
}

DEParm* DEActor3D::CreateMorphTargetFromCurrentState(const char* name) {
  if (!fDList || !fDList->verts || !fGeom || !fGeom->verts || fGeom->numbVerts < 1) return nullptr;
  // Hairs grown on the old shape no longer sit on the one the morph gives.
  if (IsA(kHairProp)) static_cast<DEHairProp*>(this)->ClearPopulated(true, false);
  // The lock is held until the target has been built; a return added before the Unlock would leave
  // the mesh locked.
  fGeom->mutex.Lock();
  const size_t bytes = static_cast<size_t>(fGeom->numbVerts) * sizeof(VERTEX);
  memcpy(fDList->verts, fGeom->verts, bytes);
  CreateMorphTargetFromCurrentState_DoVertMunge(CreateMorphTargetFromCurrentState_IncludeParm);
  // The target: a mesh whose vertices are the deformed working copy.
  GEOM* shape = GEOM_Clone(fGeom);
  DEParm* parm = nullptr;
  if (shape) {
    memcpy(shape->verts, fDList->verts, bytes);
    parm = AddMorphTargetGeom(shape, name, gReorderMorphTargets, false, 0, false);
    GEOM_Free(shape);
  }
  fGeom->mutex.Unlock();
  SetChanged(true);
  ApplyParms();
  if (fScene) fScene->SetChangeFlag(DEScene::kFiguresChanged);
  return parm;
}

// False only for a body part, other than the figure's root, that subdivides with its figure.
bool DEActor3D::NeedsHiResTargetGeoms() {
  if (!fFigure || fFigure->RootActor() == this) return true;
  return !(IsA(kBodyPart) && SubdivideWithFigure());
}

bool DEActor3D::HasTargetParm() {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = fParms.GetAt(static_cast<int>(i)))
      if (p->TypeCode() == 42) return true;
  return false;
}

// Adds to geom the targets that hold one nonzero value at all keys: a steady 0.5 is applied, while
// keys of 0 and 1 are left out. The channels keep their values, so applying them to this geom
// again would count them twice.
bool AbsorbConstantMorphTargets(DEActor3D* actor, GEOM* geom) {
  if (!actor || !geom || !geom->verts) return false;
  VERTEX offset;
  actor->GetOffset(&offset);
  bool applied = false;
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    if (!p || !p->IsA(DESceneObject::kTargetParm) || p->IsValueAllKeys(0.0f)) continue;
    if (!p->IsValueAllKeys(p->Value())) continue;
    p->DoVertMunge(geom->verts, static_cast<int>(geom->numbVerts), &offset);
    applied = true;
  }
  return applied;
}
