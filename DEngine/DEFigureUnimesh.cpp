// The combined meshes of a figure: building one mesh from the body parts
// with the seams closed, the single skin and the bendables kept in step with
// it, and bending them after the body parts were posed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "BBitArray.h"
#include "BPixMap.h"
#include "BRenderEngines.h"
#include "BShaderInput.h"
#include "BShaderNode.h"
#include "BShaderTree.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DravoMEObjectDelegate.h"
#include "DESkinWeights.h"
#include "DETargetParm.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_Normals.h"
#include "GEOM_Proximity.h"
#include "GEOM_UniMesh.h"
#include "MAT.h"
#include "MECamera.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEObject.h"
#include "MEScene.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEFigureUnimesh";
// While set, seams of the deformed parts are not copied across.
bool sSkipWelds = false;

bool Excluded(BDynamicArray<DEActor3D*>* excluded, DEActor3D* a) { return excluded && excluded->Includes(a); }

bool HasElems(DEActor3D* a) { return a && a->Geom() && a->Geom()->numbElems > 0; }

// Polygon normals and smooth vertex normals of the positions the mesh holds.
void ComputeNormals(GEOM* geom, EDGELIST* edges) {
  if (!geom || !edges) return;
  // Polygon normals come first because the vertex normals are made from them.
  // GEOM_MakeVertexNormals can hand back another array than the one passed in, so a caller that
  // gave the old pointer to a draw geometry has to call UseExternalNormals again afterwards. On a
  // null result the list keeps the array it had.
  if (edges->pnormals && geom->numbElems > 0) GEOM_CalcPolyNormals(geom, edges->pnormals);
  VERTEX* normals = GEOM_MakeVertexNormals(geom, edges->pnormals, edges->vnormals);
  if (normals) edges->vnormals = normals;
}

// Hands the edge list's normals to the draw geometry.
void UseExternalNormals(MEObject* object, EDGELIST* edges) {
  if (!object || !object->Geom() || !edges) return;
  object->Geom()->SetUseExternalNormals(true);
  // These are bare pointers, not copies: the arrays stay with the edge list, and this has to be
  // called again whenever one of the two pointers in the list changes.
  object->Geom()->mVertNormals = edges->vnormals;
  object->Geom()->mPolyNormals = edges->pnormals;
}

// The projected positions of the bent mesh into the figure's (or the
// bendable's) motion arrays while the scene computes screen-space positions.
void MotionData(DEScene* scene, const VERTEX* bent, long n, VERTEX*& motion, VERTEX*& prevMotion, long& count) {
  if (!scene || !(scene->ChangeFlags() & DEScene::kComputingScreenVerts) || !bent || n <= 0) return;
  float projection[4][4];
  MAT_Identity(projection);
  if (MEScene* me = scene->fMEScene)
    if (MECamera* camera = me->Camera(me->fCurrentCameraIndex)) MAT_Copy(camera->fProjection, projection);
  VERTEX*& target = (scene->ChangeFlags() & DEScene::kMotionBlurCapture) ? prevMotion : motion;
  // The old block stays valid when realloc fails, so target and count are changed only after it
  // has succeeded.
  VERTEX* grown = static_cast<VERTEX*>(realloc(target, static_cast<size_t>(n) * sizeof(VERTEX)));
  if (!grown) return;
  target = grown;
  count = n;
  std::vector<float> w(static_cast<size_t>(n));
  MAT_VertTransformHomo(bent, target, w.data(), n, projection);
  // Perspective divide. A point that comes out as (2, 1, 4) with w = 2 becomes (1, 0.5, 2). With w
  // = 0 the factor is 0, which puts the point at the origin and keeps infinities out of the
  // arrays.
  for (long i = 0; i < n; ++i) {
    if (w[static_cast<size_t>(i)] == 1.0f) continue;
    const float inv = w[static_cast<size_t>(i)] != 0.0f ? 1.0f / w[static_cast<size_t>(i)] : 0.0f;
    target[i].x *= inv;
    target[i].y *= inv;
    target[i].z *= inv;
  }
}

// Group name of a body part: its internal name, or the part before the
// figure-number suffix.
BString PartGroupName(DEActor3D* a, bool keepFullNames) {
  // For example "hip:1" gives "hip", so that the groups carry the same names whichever number the
  // figure has.
  if (keepFullNames) return a->InternalName();
  return a->InternalName().BeforeLast(':', true);
}

// Calls fn(a, b) for every weld pair of goal j of actor with a inside the
// actor's mesh and b inside the partner's; with lock, the actor's mesh is
// locked before the partner's for the walk.
template <class Fn>
void ForWeldPairs(DEActor3D* actor, long j, DEActor3D* partner, bool lock, Fn fn) {
  GEOM* g = actor->Geom();
  GEOM* pg = partner->Geom();
  const std::map<long, long>* pairs = actor->WeldGoalMap(j);
  if (!g || !pg || !pairs) return;
  if (lock) {
    g->mutex.Lock();
    pg->mutex.Lock();
  }
  for (const auto& pair : *pairs)
    if (pair.first >= 0 && pair.first < g->numbVerts && pair.second >= 0 && pair.second < pg->numbVerts)
      fn(pair.first, pair.second);
  if (lock) {
    g->mutex.Unlock();
    pg->mutex.Unlock();
  }
}

// The corners of a mesh listed by the vertex they use, so that welding
// touches only the corners of the vertices it redirects instead of every
// corner of the mesh for every weld pair (a body of a few hundred thousand
// vertices has tens of thousands of seam pairs).
class CornerIndex {
 public:
  // Builds one linked list of corners per vertex: fFirst and fLast hold its ends, fNext the
  // following corner, -1 stands for none. Walking the corners backwards leaves each list in rising
  // order. With sets {5, 7, 5}, vertex 5 gets first 0, next 2, last 2, and vertex 7 gets corner 1
  // alone. Corners with an index outside the mesh are in no list and are never redirected.
  explicit CornerIndex(GEOM* geom)
      : fGeom(geom),
        fFirst(static_cast<size_t>(std::max<long>(geom->numbVerts, 0)), -1),
        fLast(fFirst.size(), -1),
        fNext(static_cast<size_t>(std::max<long>(geom->numbSets, 0)), -1) {
    for (long s = geom->numbSets - 1; s >= 0; --s) {
      const long v = geom->sets[s];
      if (!Holds(v)) continue;
      fNext[static_cast<size_t>(s)] = fFirst[static_cast<size_t>(v)];
      fFirst[static_cast<size_t>(v)] = s;
      if (fLast[static_cast<size_t>(v)] < 0) fLast[static_cast<size_t>(v)] = s;
    }
  }

  // Redirects every corner that uses from to to; the number redirected.
  // Corners redirected to a vertex move with it when that vertex is
  // redirected in turn.
  long Redirect(long from, long to) {
    // A vertex redirected to itself changes nothing but still reports its corners, so callers can
    // read a result above 0 as "this vertex is in use". An index outside the mesh gives 0.
    if (!Holds(from) || from == to) return from == to && Holds(from) ? Count(from) : 0;
    long n = 0;
    for (long s = fFirst[static_cast<size_t>(from)]; s >= 0; s = fNext[static_cast<size_t>(s)]) {
      fGeom->sets[s] = to;
      ++n;
    }
    if (n == 0) return 0;
    // The whole list of from is hung behind that of to in one step. Continuing the example {5, 7,
    // 5}, Redirect(5, 7) gives {7, 7, 7}: corner 1 is now followed by corner 0, the last corner of
    // vertex 7 is 2, and vertex 5 is empty. A later Redirect(7, 9) therefore moves all three
    // corners.
    if (Holds(to)) {
      if (fLast[static_cast<size_t>(to)] >= 0)
        fNext[static_cast<size_t>(fLast[static_cast<size_t>(to)])] = fFirst[static_cast<size_t>(from)];
      else
        fFirst[static_cast<size_t>(to)] = fFirst[static_cast<size_t>(from)];
      fLast[static_cast<size_t>(to)] = fLast[static_cast<size_t>(from)];
    }
    fFirst[static_cast<size_t>(from)] = fLast[static_cast<size_t>(from)] = -1;
    return n;
  }

 private:
  bool Holds(long v) const { return v >= 0 && v < static_cast<long>(fFirst.size()); }
  long Count(long v) const {
    long n = 0;
    for (long s = fFirst[static_cast<size_t>(v)]; s >= 0; s = fNext[static_cast<size_t>(s)]) ++n;
    return n;
  }
  GEOM* fGeom;
  // The order of declaration matters: the constructor sizes fLast from fFirst, so fFirst has to be
  // initialised before it.
  std::vector<long> fFirst, fLast, fNext;
};

}  // namespace

// Looks up the group under the part's internal name after MakeValidGroupName, since that is the
// form asked for in the skin. The word is set to 0 before the null tests, so the caller has a
// usable index even when the bit returned is 0.
unsigned long DEFigure::SkinPartGroupBit(GEOM* skin, DEActor3D* part, long* word) {
  if (word) *word = 0;
  if (!skin || !part) return 0;
  return GEOM_GetGroupBit(skin, MakeValidGroupName(part->InternalName().c_str()).c_str(), word);
}

// Remembers the offset of each actor for the lifetime of this object. CreateUnibodyGeom without a
// bendable writes new offsets into the actors, which would no longer fit the figure's present
// unimesh. The actors are held as plain pointers and must outlive the keeper.
DEUnimeshOffsetsKeeper::DEUnimeshOffsetsKeeper(DEFigure* figure) {
  for (long i = 0; figure && i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i)) fSaved.emplace_back(a, a->UnimeshVertOffset());
}

DEUnimeshOffsetsKeeper::~DEUnimeshOffsetsKeeper() {
  for (const auto& saved : fSaved) saved.first->SetUnimeshVertOffset(saved.second);
}

bool DravoSkipWelds() { return sSkipWelds; }

// The switch is shared by all figures. The previous value is returned so that a caller can put it
// back when it is done.
bool SetDravoSkipWelds(bool skip) {
  const bool previous = sSkipWelds;
  sSkipWelds = skip;
  return previous;
}

bool actorSETUPNameMatch(void* actor) {
  if (!actor) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  // The marker may stand anywhere in the name, so a name with a figure number behind it, such as
  // "Name_SETUP:1", matches too.
  return static_cast<DEActor3D*>(actor)->InternalName().Find("_SETUP") >= 0;
}

// ---------------------------------------------------------------------------
// the combined mesh

GEOM* DEFigure::CreateUnibodyGeom(bool clearGroups, bool keepFullNames, bool onlyVisible,
                                  const E_CreateUnibodyGeomOption& option, int* outCount, DEActor3D** outActors,
                                  DEBendable* bendable, bool markHidden, BDynamicArray<DEActor3D*>* excluded) {
  // The build runs in steps that depend on each other: collect the parts and swap in the wanted
  // positions, merge, snap the seams, put the parts' own positions back, then sort the elements
  // into groups. The index into merged, mergedOffsets and the first entries of meshes is the same
  // throughout.
  if (outCount) *outCount = 0;
  struct Saved {
    DEActor3D* actor;
    VERTEX* original;
    VERTEX* copy;
  };
  std::vector<GEOM*> meshes;
  std::vector<Saved> saved;
  std::vector<DEActor3D*> merged;
  std::vector<long> mergedOffsets;
  long vertOffset = 0, elemOffset = 0;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a || a->IsA(kControlProp) || (onlyVisible && !a->GetOnOff()) || Excluded(excluded, a) ||
        !a->IsA(kBodyPart) || !HasElems(a))
      continue;
    GEOM* g = a->Geom();
    // Runs before the counts of this mesh are read, because they decide the offsets of the parts
    // that follow.
    GEOM_VerifyAndFix(g);
    meshes.push_back(g);
    merged.push_back(a);
    // The merge reads positions from g->verts, so for the other options a working copy takes that
    // place for a while and the part's own array is never written. If the copy cannot be
    // allocated, the part goes in with the positions it has.
    if (option != eCurrentVerts && g->numbVerts > 0) {
      VERTEX* copy = static_cast<VERTEX*>(malloc(static_cast<size_t>(g->numbVerts) * sizeof(VERTEX)));
      if (copy) {
        bool applied = false;
        if (option == ePosedVerts) {
          EDGELIST* e = a->DList();
          if (e && e->verts) {
            memcpy(copy, e->verts, static_cast<size_t>(g->numbVerts) * sizeof(VERTEX));
            saved.push_back(Saved{a, g->verts, copy});
            g->verts = copy;
            applied = true;
          }
        } else {
          g->mutex.Lock();
          memcpy(copy, g->verts, static_cast<size_t>(g->numbVerts) * sizeof(VERTEX));
          VERTEX* original = g->verts;
          g->verts = copy;
          if (option == eAbsorbConstantMorphs) applied = AbsorbConstantMorphTargets(a, g);
          if (option == eMorphsAndDeformers) {
            VERTEX offset;
            a->GetOffset(&offset);
            for (long k = 0; k < a->NumParms(); ++k) {
              DEParm* p = a->Parms().GetAt(static_cast<int>(k));
              if (p && (p->IsA(kTargetParm) || p->IsA(91))) {
                p->DoVertMunge(copy, static_cast<int>(g->numbVerts), &offset);
                applied = true;
              }
            }
          }
          // When the copy was changed, the part stays locked and keeps pointing at it until
          // restore() runs. When nothing was changed, pointer and lock are put back at once and
          // the copy is freed below.
          if (applied) {
            saved.push_back(Saved{a, original, copy});
          } else {
            g->verts = original;
            g->mutex.Unlock();
          }
        }
        if (!applied) free(copy);
      }
    }
    // The caller's array needs room for as many entries as the figure has actors, as there is no
    // length to check against.
    if (outCount && outActors) outActors[(*outCount)++] = a;
    // With a bendable the layout is recorded there and the actors' own offsets stay as they are,
    // so the figure's unimesh and a subdivision mesh can exist side by side. Three parts of 100,
    // 50 and 80 vertices get the offsets 0, 100 and 150.
    if (bendable) {
      bendable->AddActorUnimeshOffset(a, vertOffset, elemOffset);
      bendable->SetActorMeshCounts(a, g->numbVerts, g->numbElems);
    } else
      a->SetUnimeshVertOffset(vertOffset);
    mergedOffsets.push_back(vertOffset);
    vertOffset += g->numbVerts;
    elemOffset += g->numbElems;
  }
  // Each way out after the collecting loop has to pass through here, or parts would stay locked
  // with their vertices pointing at temporary copies. It also has to wait until the seams are
  // snapped, since that step reads the partners' swapped-in positions.
  auto restore = [&]() {
    for (const Saved& s : saved) {
      GEOM* g = s.actor->Geom();
      g->verts = s.original;
      free(s.copy);
      // ePosedVerts took no lock.
      if (option != ePosedVerts) g->mutex.Unlock();
    }
    saved.clear();
  };
  if ((outCount && *outCount == 0) || meshes.empty()) {
    restore();
    return nullptr;
  }
  // The setup actor's mesh goes last.
  DEActor3D* setup = nullptr;
  {
    // The figure's own setup name is tried first, then any name with the marker. The mesh is added
    // to meshes but not to merged, so it gets no offset, no seam snapping and no part group below.
    // Being last, it shifts no part's vertices or elements.
    const BString wanted = BString::Format("%s_SETUP", fName.c_str());
    for (long i = 0; !setup && i < NumActors(); ++i)
      if (actorInternalNameMatch(ActorAt(i), wanted.c_str())) setup = ActorAt(i);
    for (long i = 0; !setup && i < NumActors(); ++i)
      if (actorSETUPNameMatch(ActorAt(i))) setup = ActorAt(i);
    if (setup && HasElems(setup) && std::find(merged.begin(), merged.end(), setup) == merged.end())
      meshes.push_back(setup->Geom());
  }
  GEOM* result = nullptr;
  GEOM_CreateUniMesh(static_cast<long>(meshes.size()), meshes.data(), &result, nullptr, nullptr, nullptr, nullptr, 1,
                     1);
  // Snap the seams: each welded vertex takes its partner's position. This
  // writes into the combined mesh only; the body parts' meshes stay as
  // they are.
  for (size_t m = 0; result && m < merged.size(); ++m) {
    // The offset comes from the local list and not from the actor, because with a bendable the
    // actor's own offset was not updated. If a part starts at 100 and its vertex 3 is welded to
    // the partner's vertex 7, combined vertex 103 takes the position of that vertex 7.
    DEActor3D* a = merged[m];
    const long offA = mergedOffsets[m];
    for (long j = 0; j < a->NumWeldGoalActors(); ++j) {
      DEActor3D* p = a->WeldGoalActor(j);
      if (!p || a->NumWeldGoalsForActor(j) == 0 || !p->GetOnOff() || !p->Geom() || Excluded(excluded, p)) continue;
      ForWeldPairs(a, j, p, false, [&](long va, long vb) {
        if (offA + va < result->numbVerts) result->verts[offA + va] = p->Geom()->verts[vb];
      });
    }
  }
  restore();
  if (!result) return nullptr;
  if (clearGroups) {
    for (long e = 0; e < result->numbElems; ++e) {
      ELEMENT* el = result->ElemAt(e);
      for (long w = 0; w < result->GroupWords(); ++w) el->groups[w] = 0;
    }
    for (long gi = 0; gi < result->NumGroupNames(); ++gi) result->SetGroupName(gi, "");
  }
  // Every element leaves the body-part groups and joins its own part's.
  std::vector<unsigned long> mask;
  // Names of all the figure's actors with a mesh are entered, not just those of merged parts, and
  // their bits are gathered per group word. Excluded actors add neither a name nor a bit.
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a || !a->Geom() || Excluded(excluded, a)) continue;
    long word = 0;
    const long bit = GEOM_AddGroupName(result, PartGroupName(a, keepFullNames).c_str(), &word, nullptr);
    if (word >= static_cast<long>(mask.size())) mask.resize(static_cast<size_t>(word + 1), 0);
    mask[static_cast<size_t>(word)] |= static_cast<unsigned long>(bit) & 0xFFFFFFFFul;
  }
  // After the inversion each word keeps all groups except those of body parts. With part groups on
  // bits 0 and 3 the word 0x9 is inverted, so an element with 0x15 is left with 0x14 before its
  // own part's group is added. A word that holds no part group becomes all ones and changes
  // nothing.
  for (unsigned long& w : mask) w = ~w;
  long elem = 0;
  // This relies on the merged mesh holding the elements in the order in which the parts were
  // collected: elem runs on from one part to the next. Elements after the last part, those of the
  // setup mesh, are not touched.
  for (DEActor3D* a : merged) {
    const BString group = PartGroupName(a, keepFullNames);
    for (long k = 0; k < a->Geom()->numbElems && elem < result->numbElems; ++k, ++elem) {
      ELEMENT* el = result->ElemAt(elem);
      for (size_t w = 0; w < mask.size() && static_cast<long>(w) < result->GroupWords(); ++w) el->groups[w] &= mask[w];
      GEOM_GroupAddElem(result, group.c_str(), static_cast<int>(elem), nullptr);
      if (markHidden && !a->GetOnOff()) result->ElemAt(elem)->flags |= GEOM_ELEM_HIDDEN;
    }
  }
  // Welding comes last because it changes which vertices the corners use, while all steps above
  // count on each part still having its own.
  if (bendable) WeldUnibodyGeom(bendable, result);
  return result;
}

void DEFigure::WeldUnibodyGeom(GEOM* combined, long* vertMap, int count, DEActor3D** actors) {
  if (!combined) return;
  // The map starts out with each vertex standing for itself, so a vertex without a weld can be
  // looked up like any other. The map needs numbVerts entries.
  if (vertMap)
    for (long i = 0; i < combined->numbVerts; ++i) vertMap[i] = i;
  // A part outside the list has no slice in this mesh, and the offset stored on it may belong to
  // an earlier build, so it takes part neither as actor nor as partner.
  auto listed = [&](DEActor3D* a) { return actors && std::find(actors, actors + count, a) != actors + count; };
  CornerIndex corners(combined);
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!listed(a) || a->NumWeldGoalActors() == 0 || !a->Geom() || !a->SubdivideWithFigure()) continue;
    const long offA = a->UnimeshVertOffset();
    for (long j = 0; j < a->NumWeldGoalActors(); ++j) {
      DEActor3D* p = a->WeldGoalActor(j);
      if (!p || a->NumWeldGoalsForActor(j) == 0 || !p->GetOnOff() || !p->Geom() || !p->SubdivideWithFigure() ||
          !listed(p))
        continue;
      const long offP = p->UnimeshVertOffset();
      ForWeldPairs(a, j, p, true, [&](long va, long vb) {
        // Only the corners move; the vertex stays in the mesh, so the offsets of all parts remain
        // right. With the actor at 100 and the partner at 0, the pair (3, 7) makes corners on
        // vertex 103 use vertex 7 and sets vertMap[103] to 7. A vertex used by no corner keeps its
        // entry.
        if (corners.Redirect(va + offA, vb + offP) > 0 && vertMap) vertMap[va + offA] = vb + offP;
      });
    }
  }
}

void DEFigure::WeldUnibodyGeom(DEBendable* bendable, GEOM* combined) {
  if (!bendable || !combined) return;
  // This variant takes the offsets from the bendable, where a negative offset means that the part
  // is not in the mesh. Vertices that lose their corners are marked as unused instead of being
  // removed, since removing them would shift the slices behind them.
  combined->InitializeUnusedVertIndexes();
  BBitArray* unused = combined->UnusedVertIndexes();
  CornerIndex corners(combined);
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    const long offA = bendable->ActorOffset(a);
    if (offA < 0 || a->NumWeldGoalActors() == 0 || !a->Geom() || !a->SubdivideWithFigure()) continue;
    for (long j = 0; j < a->NumWeldGoalActors(); ++j) {
      DEActor3D* p = a->WeldGoalActor(j);
      const long offP = bendable->ActorOffset(p);
      if (!p || a->NumWeldGoalsForActor(j) == 0 || !p->GetOnOff() || !p->SubdivideWithFigure() || !p->Geom() ||
          offP < 0)
        continue;
      ForWeldPairs(a, j, p, true, [&](long va, long vb) {
        if (corners.Redirect(va + offA, vb + offP) > 0 && unused) unused->SetBit(static_cast<int>(va + offA));
      });
    }
  }
}

void DEFigure::UpdateAbitraryWeldedVerts(DEBendable* bendable, VERTEX* verts) {
  if (!bendable || !verts || !bendable->BendGeom()) return;
  // The array passed in needs at least as many entries as the bendable's mesh has vertices. Welded
  // vertices keep their own entries although corners were redirected away from them; this gives
  // those entries the partner's position, so that code reading the array by part sees a closed
  // seam.
  const long total = bendable->BendGeom()->numbVerts;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    const long offA = bendable->ActorOffset(a);
    if (offA < 0 || a->NumWeldGoalActors() == 0 || !a->Geom()) continue;
    for (long j = 0; j < a->NumWeldGoalActors(); ++j) {
      DEActor3D* p = a->WeldGoalActor(j);
      const long offP = bendable->ActorOffset(p);
      if (!p || a->NumWeldGoalsForActor(j) == 0 || offP < 0) continue;
      // Both ends inside the mesh: a part whose mesh grew since the layout
      // has pairs past its slice.
      for (const auto& pair : *a->WeldGoalMap(j))
        if (pair.first >= 0 && pair.second + offP >= 0 && pair.first < a->Geom()->numbVerts &&
            pair.second + offP < total && pair.first + offA < total)
          verts[pair.first + offA] = verts[pair.second + offP];
    }
  }
}

void DEFigure::UpdateOriginalWeldedVerts(DEBendable* bendable) {
  if (!bendable || !bendable->BendEdges() || !bendable->BendEdges()->verts || !bendable->BendGeom()) return;
  UpdateAbitraryWeldedVerts(bendable, bendable->BendEdges()->verts);
}

namespace {

// Entry b of one counted per-vertex block onto entry a of another, when both
// blocks exist and hold those entries.
template <class T>
void CopyVertexEntry(T* to, long a, const T* from, long b) {
  if (to && from && a >= 0 && b >= 0 && a < MEM_NumbBlocks(to) && b < MEM_NumbBlocks(from)) to[a] = from[b];
}

// A per-vertex block of an edge list grown, when short, to the entries the
// geometry reads: its crease-split copies come behind the mesh's own
// vertices, each taking the entry of the vertex it was split from. The block
// as it was when it cannot grow.
VERTEX* CoverCreaseCopies(MEGeom* g, VERTEX* block) {
  if (!block || MEM_NumbBlocks(block) >= g->NumVerts(true)) return block;
  return g->UpdateArbVertArrayForCreases(block);
}

MEGeom* DrawGeom(DEActor3D* actor) { return actor && actor->MeObject() ? actor->MeObject()->Geom() : nullptr; }

// The split copies of actor's seam vertices welded on goal j take the
// welded normal of the vertex they were split from, so that no seam shows
// where the mesh is split along a crease.
void WeldCreaseSplitNormals(DEActor3D* actor, long j, EDGELIST* edges) {
  // Works on the normals that the seam loop has just written, so it has to run after ForWeldPairs
  // for the same goal.
  MEGeom* draw = DrawGeom(actor);
  const long k = draw ? draw->mNumCreaseVerts : 0;
  if (k <= 0 || !draw->mCreaseVertOrigins || !actor->Geom()) return;
  // Growing can replace the array, so the draw geometry is given the pointer again and normals is
  // read only afterwards.
  edges->vnormals = CoverCreaseCopies(draw, edges->vnormals);
  UseExternalNormals(actor->MeObject(), edges);
  VERTEX* normals = edges->vnormals;
  const long nv = actor->Geom()->numbVerts;
  if (!normals || MEM_NumbBlocks(normals) < nv + k) return;
  // The copies lie behind the mesh's own vertices. In a mesh of 100 vertices with 3 copies, copy 1
  // is entry 101, and if it was split from vertex 40 it takes entry 40. Copies of vertices that
  // have no weld on this goal keep their normals.
  for (long i = 0; i < k; ++i) {
    const long v = draw->mCreaseVertOrigins[i];
    if (v >= 0 && v < nv && actor->WeldGoal(j, v) != -1) normals[nv + i] = normals[v];
  }
}

}  // namespace

void DEFigure::WeldActors(bool forRender) {
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    EDGELIST* ea = a->DList();
    if (a->DoBends() && a->NumWeldGoalActors() > 0 && a->Geom() && ea && ea->verts) {
      const int style = a->DisplayStyleValue();
      // Positions are carried across whatever the display style is. Normals follow only for the
      // styles named here or with gCustomRendered, and tangents and binormals only with the
      // latter.
      const bool normals = gCustomRendered || style == 4 || style == 5 || style == 6 || style == 7 || style == 8 ||
                           style == 10 || (style >= 14 && style <= 17);
      if (!sSkipWelds) {
        for (long j = 0; j < a->NumWeldGoalActors(); ++j) {
          DEActor3D* p = a->WeldGoalActor(j);
          EDGELIST* ep = p ? p->DList() : nullptr;
          if (!p || a->NumWeldGoalsForActor(j) == 0 || !ep || !ep->verts || !p->Geom() || !p->GetOnOff()) continue;
          if (fSkinType == kSkinSubdivUnimesh && !p->SubdivideWithFigure()) continue;
          MEGeom* ga = DrawGeom(a);
          MEGeom* gp = DrawGeom(p);
          ForWeldPairs(a, j, p, false, [&](long va, long vb) {
            // Each part keeps its own vertex here and just takes over the partner's values, unlike
            // in WeldUnibodyGeom, where the corners of both parts end up on one vertex.
            ea->verts[va] = ep->verts[vb];
            if (!normals) return;
            if (ea->vnormals && ep->vnormals) ea->vnormals[va] = ep->vnormals[vb];
            if (gCustomRendered && ga && gp) {
              CopyVertexEntry(ga->mVertTangents, va, gp->mVertTangents, vb);
              CopyVertexEntry(ga->mVertBinormals, va, gp->mVertBinormals, vb);
            }
            if (forRender) {
              CopyVertexEntry(a->VertexNormalArraySlot(), va, p->VertexNormalArraySlot(), vb);
              CopyVertexEntry(a->BumpSpaceArraySlot(), va, p->BumpSpaceArraySlot(), vb);
            }
          });
          WeldCreaseSplitNormals(a, j, ea);
        }
      }
      a->SetSharedEdgesMarked();
    }
    // The draw geometry shows the posed positions with the list's normals,
    // its crease-split copies following the vertices they were split from.
    const bool tracking = a->WantsTrackingDList();
    MEObject* o = tracking ? a->MeTrackingObject() : a->MeObject();
    EDGELIST* list = tracking ? a->TrackingDList() : ea;
    if (o && o->Geom() && list && list->verts) {
      MEGeom* g = o->Geom();
      // Both arrays are brought to full length before the draw geometry sees them. The posed
      // positions then stand in for its own array just while the crease copies are brought up to
      // date, and the original array is put back right after.
      list->verts = CoverCreaseCopies(g, list->verts);
      list->vnormals = CoverCreaseCopies(g, list->vnormals);
      g->SetTemporaryVertArray(list->verts);
      UseExternalNormals(o, list);
      g->UpdateCreaseVerts();
      g->RestoreOrigVertArray();
    }
  }
}

// ---------------------------------------------------------------------------
// single skin and bendables

bool DEFigure::CreateUnimeshStructuresIfNeeded(bool withWeights) {
  // Returns true when something was built or the attempt was made, even if it failed, and false
  // when there is no scene or nothing was missing. Callers therefore have to test the skin mesh,
  // weights and edge list themselves, as BendUnimeshLinear does.
  if (!fScene) return false;
  bool built = false;
  if (!fSimpleSkinGeom || (withWeights && !fSimpleSkinWeights)) {
    NotifyHandler(1117, nullptr);
    BDynamicArray<DEActor3D*> excluded;
    if ((fSkinType == kSkinLinearBlend || fSkinType == kSkinSubdivUnimesh) && fSubdivUsesActorSetting)
      for (long i = 0; i < NumActors(); ++i)
        if (!ActorAt(i)->SubdivideWithFigure()) excluded.Append(ActorAt(i));
    if (!fSimpleSkinGeom) {
      // CreateUniMeshData begins by releasing the figure's unimesh data. The old mesh is taken out
      // first, so that it lives until the new skin is in place, and it is freed on the failing way
      // out as well.
      GEOM* aside = fUnimeshGeom;
      fUnimeshGeom = nullptr;
      if (aside && aside == fSimpleSkinGeom) aside = nullptr;
      if (CreateUniMeshData(&excluded, true, nullptr, nullptr, false, false) != 0) {
        NotifyHandler(1119, nullptr);
        if (aside) GEOM_Free(aside);
        return true;
      }
      // Has to come before fSimpleSkinGeom is set: when an old draw object exists, CreateMEObject
      // calls DeleteSimpleSkin, which clears that pointer.
      CreateMEObject(fUnimeshGeom);
      if (fUnimeshGeom != fSimpleSkinGeom) {
        // From here both pointers name the same mesh. RemakeSingleSkinFromParts and
        // BendUnimeshLinear recognise a skin made from body parts by this equality. The vertex
        // maps were made against the previous skin and would give wrong indices.
        fSimpleSkinGeom = fUnimeshGeom;
        DeleteCachedVertMaps();
      }
      if (withWeights) {
        if (!fSimpleSkinWeights) fSimpleSkinWeights = new Ostrand::SkinWeights(this);
        fSimpleSkinWeights->ComputeVertexWeights();
      }
      if (aside) GEOM_Free(aside);
    } else {
      if (!fSimpleSkinWeights) fSimpleSkinWeights = new Ostrand::SkinWeights(this);
      fSimpleSkinWeights->GenerateFigureBones();
      fSimpleSkinWeights->ComputeVertexWeights();
    }
    NotifyHandler(1119, nullptr);
    if (!fSimpleSkinGeom) return true;
    built = true;
  }
  if (!fSimpleSkinObject && (fFigureFlags & kCustomSimpleSkin)) {
    NotifyHandler(1117, nullptr);
    CreateMEObject(fSimpleSkinGeom);
    NotifyHandler(1119, nullptr);
    if (fSimpleSkinEdges) EDGE_FreeEdgeList(fSimpleSkinEdges);
    fSimpleSkinEdges = nullptr;
  } else if (built) {
    // The edge list holds positions and normals for the vertices of one particular mesh, so a
    // newly built skin cannot go on using the old one.
    if (fSimpleSkinEdges) EDGE_FreeEdgeList(fSimpleSkinEdges);
    fSimpleSkinEdges = nullptr;
  } else if (fSimpleSkinEdges) {
    return false;
  }
  fSimpleSkinEdges = EDGE_BuildEdgeList(fSimpleSkinGeom);
  if (fSimpleSkinEdges)
    UseExternalNormals(fSimpleSkinObject, fSimpleSkinEdges);
  else
    NotifyHandler(1119, nullptr);
  return true;
}

int DEFigure::CreateUniMeshData(BDynamicArray<DEActor3D*>* excluded, bool visibleOnly, GEOM** out,
                                DEBendable* bendable, bool flagB, bool flagC) {
  // A custom single skin does not come from the body parts, so the unimesh is simply a clone of
  // it. No actor table and no weld map are made on this path.
  if ((fFigureFlags & kCustomSimpleSkin) && !bendable && !out && fSimpleSkinGeom) {
    if (fUnimeshGeom) PB_CallAssert_(kSource, __LINE__);
    fUnimeshGeom = GEOM_Clone(fSimpleSkinGeom);
    return 0;
  }
  if (out && !bendable) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  // With out, the mesh goes to the caller, the table is temporary and the figure's own unimesh
  // stays as it is. Without out, the table is handed to the figure at once, so that
  // FreeUniMeshData can clean up after a later failure.
  if (!out) FreeUniMeshData();
  const long n = NumActors();
  DEActor3D** table = static_cast<DEActor3D**>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(DEActor3D*)));
  if (!table) return -1;
  if (!out) fUnimeshActors = table;
  std::vector<DEActor3D*> switchedOff;
  // CreateUnibodyGeom skips the excluded parts by itself. They are also switched off because
  // welding looks at the partner's on/off state, and a seam must not lead to a part that is not in
  // the mesh. Only parts that were on are noted, so hidden ones are not shown afterwards.
  if (excluded)
    for (long i = 0; i < excluded->GetCount(); ++i) {
      DEActor3D* a = excluded->GetAt(static_cast<int>(i));
      if (a && a->IsA(kBodyPart) && HasElems(a) && a->GetOnOff()) {
        a->SetOnOff(false, false, false);
        switchedOff.push_back(a);
      }
    }
  auto switchBack = [&]() {
    for (DEActor3D* a : switchedOff) a->SetOnOff(true, false, false);
  };
  int count = 0;
  const E_CreateUnibodyGeomOption option = flagC ? eMorphsAndDeformers : eCurrentVerts;
  GEOM* geom = CreateUnibodyGeom(!bendable && !out, true, visibleOnly, option, &count, table, bendable, flagB,
                                 excluded);
  if (!out) {
    fUnimeshActorCount = count;
    NoteUnimeshActorVertCounts();
    if (fSimpleSkinWeights) fSimpleSkinWeights->FreeUnimeshVertOffsets();
  }
  // Used by each failure after the parts were switched off, so that neither the table nor the
  // changed visibility is left behind.
  auto release = [&]() {
    if (out)
      free(table);
    else
      FreeUniMeshData();
    switchBack();
  };
  if (!geom) {
    release();
    return -1;
  }
  if (out) {
    *out = geom;
  } else {
    if (fUnimeshGeom) PB_CallAssert_(kSource, __LINE__);
    fUnimeshGeom = geom;
  }
  long* weldMap = static_cast<long*>(malloc(static_cast<size_t>(geom->numbVerts > 0 ? geom->numbVerts : 1) *
                                            sizeof(long)));
  if (!weldMap) {
    PB_CallAssert_(kSource, __LINE__);
    if (out) {
      GEOM_Free(geom);
      *out = nullptr;
    }
    release();
    return -1;
  }
  // Has to run while the excluded parts are still off. With a bendable there is nothing to do
  // here, as CreateUnibodyGeom has already welded that mesh.
  if (!out && !bendable) WeldUnibodyGeom(geom, weldMap, count, table);
  switchBack();
  if (out) {
    free(table);
    free(weldMap);
  } else {
    fUnimeshWeldMap = weldMap;
  }
  return 0;
}

int DEFigure::CreateUniMeshData(const BArrayString& names, bool onlyVisible, bool) {
  FreeUniMeshData();
  const long n = NumActors();
  fUnimeshActors = static_cast<DEActor3D**>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(DEActor3D*)));
  if (!fUnimeshActors) return -1;
  std::vector<DEActor3D*> heads;
  // For these five names the parts below them in the hierarchy count as listed too: with "lHand"
  // in the list, each body part that descends from lHand is left out along with it. Other names
  // stand for just the one part.
  static const char* const kChainHeads[] = {"head", "lHand", "rHand", "lFoot", "rFoot"};
  for (const char* headName : kChainHeads)
    if (names.Index(headName) >= 0)
      for (long i = 0; i < n; ++i)
        if (actorInternalNameMatch(ActorAt(i), headName)) heads.push_back(ActorAt(i));
  std::vector<DEActor3D*> switchedOff, switchedOn;
  switchedOff.reserve(8);
  switchedOn.reserve(8);
  for (long i = 0; i < n; ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a->IsA(kBodyPart) || !HasElems(a)) continue;
    bool listed = false;
    for (size_t k = 0; !listed && k < names.GetSize(); ++k) {
      char buffer[256];
      snprintf(buffer, sizeof(buffer), "%s", names[k].c_str());
      listed = actorInternalNameMatch(a, buffer);
    }
    for (DEActor3D* head : heads)
      if (!listed && a->IsDescendentOf(head)) listed = true;
    // Visibility is used as the selection: listed parts go off, all others go on even if the user
    // had hidden them. With onlyVisible set, CreateUnibodyGeom then picks exactly the unlisted
    // ones. Each change is noted so that it can be undone.
    if (listed) {
      if (a->GetOnOff()) {
        switchedOff.push_back(a);
        a->SetOnOff(false, false, false);
      }
    } else if (!a->GetOnOff()) {
      switchedOn.push_back(a);
      a->SetOnOff(true, false, false);
    }
  }
  if (fSimpleSkinWeights) fSimpleSkinWeights->FreeUnimeshVertOffsets();
  int count = 0;
  const E_CreateUnibodyGeomOption option = eAbsorbConstantMorphs;
  fUnimeshGeom = CreateUnibodyGeom(true, true, onlyVisible, option, &count, fUnimeshActors, nullptr, false, nullptr);
  fUnimeshActorCount = count;
  NoteUnimeshActorVertCounts();
  // The visibility is put back before the result is looked at, so a failed build restores it too.
  for (DEActor3D* a : switchedOff) a->SetOnOff(true, false, false);
  for (DEActor3D* a : switchedOn) a->SetOnOff(false, false, false);
  if (fUnimeshGeom) {
    fUnimeshWeldMap =
        static_cast<long*>(malloc(static_cast<size_t>(fUnimeshGeom->numbVerts > 0 ? fUnimeshGeom->numbVerts : 1) *
                                  sizeof(long)));
    if (fUnimeshWeldMap) {
      WeldUnibodyGeom(fUnimeshGeom, fUnimeshWeldMap, fUnimeshActorCount, fUnimeshActors);
      return 0;
    }
  }
  FreeUniMeshData();
  return -1;
}

void DEFigure::NoteUnimeshActorVertCounts() {
  // Records how long each part's slice is at the time of the build. UpdateUniMeshData compares
  // against it later, when a part may hold a mesh of another size.
  fUnimeshActorVertCounts.assign(static_cast<size_t>(fUnimeshActorCount > 0 ? fUnimeshActorCount : 0), 0);
  for (long i = 0; fUnimeshActors && i < fUnimeshActorCount; ++i) {
    DEActor3D* a = fUnimeshActors[i];
    fUnimeshActorVertCounts[static_cast<size_t>(i)] = a && a->Geom() ? a->Geom()->numbVerts : 0;
  }
  fUnimeshFigureActors.clear();
  for (long i = 0; i < NumActors(); ++i) fUnimeshFigureActors.push_back(ActorAt(i));
}

void DEFigure::ForgetUnimeshActor(const DEActor3D* actor) {
  // The table entry is cleared in place because its index also selects the recorded vertex count.
  // The plain list of the figure's actors has no such partner, so there the actor is really
  // removed.
  for (long i = 0; actor && fUnimeshActors && i < fUnimeshActorCount; ++i)
    if (fUnimeshActors[i] == actor) fUnimeshActors[i] = nullptr;
  fUnimeshFigureActors.erase(std::remove(fUnimeshFigureActors.begin(), fUnimeshFigureActors.end(), actor),
                             fUnimeshFigureActors.end());
}

int DEFigure::UpdateUniMeshData() {
  if (!fUnimeshGeom || !fUnimeshWeldMap) return -1;
  if (!fUnimeshActors) return -2;
  for (long i = 0; i < fUnimeshActorCount; ++i) {
    DEActor3D* a = fUnimeshActors[i];
    VERTEX* world = a ? a->WorldSpaceVerts() : nullptr;
    if (!world || !a->Geom()) continue;
    // For example, a part built with 100 vertices that now has 120 copies only the first 100,
    // provided all 120 would still lie inside the mesh. A part that would run past the end is
    // skipped whole and keeps the positions from before.
    const long offset = a->UnimeshVertOffset();
    long count = a->Geom()->numbVerts;
    if (offset < 0 || offset + count > fUnimeshGeom->numbVerts) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    // A part whose mesh grew since the unimesh was made fills only its own
    // slice; the rest would land on the next part's vertices.
    if (static_cast<size_t>(i) < fUnimeshActorVertCounts.size())
      count = std::min(count, fUnimeshActorVertCounts[static_cast<size_t>(i)]);
    memcpy(fUnimeshGeom->verts + offset, world, static_cast<size_t>(count) * sizeof(VERTEX));
  }
  return 0;
}

namespace {

// Blanks every group of the mesh whose name no actor of the figure keeps
// (keeps(actor, name)).
template <class Keeps>
void BlankGroupsExcept(GEOM* geom, DEFigure* figure, Keeps keeps) {
  if (!geom || !figure) return;
  for (long gi = 0; gi < geom->NumGroupNames(); ++gi) {
    const char* name = geom->GroupName(gi);
    if (!name || !*name) continue;
    bool keep = false;
    for (long i = 0; !keep && i < figure->NumActors(); ++i) keep = keeps(figure->ActorAt(i), name);
    if (keep) continue;
    // Each word holds 32 groups, so group 37 is bit 5 of word 1. The bit is cleared in all
    // elements and the name is blanked, but the slot stays, because removing it would renumber the
    // groups behind it.
    const long word = gi / 32;
    const unsigned long bit = 1ul << (gi % 32);
    for (long e = 0; e < geom->numbElems; ++e) geom->ElemAt(e)->groups[word] &= ~bit;
    geom->SetGroupName(gi, "");
  }
}

bool SameNonEmpty(const BString& a, const char* b) { return !a.empty() && strcmp(a.c_str(), b) == 0; }

}  // namespace

void RemoveNonInternalNamedGroups(GEOM* geom, DEFigure* figure) {
  BlankGroupsExcept(geom, figure, [](DEActor3D* a, const char* name) { return SameNonEmpty(a->InternalName(), name); });
}

void RemoveExtraGroups(GEOM* geom, DEFigure* figure) {
  BlankGroupsExcept(geom, figure, [](DEActor3D* a, const char* name) { return SameNonEmpty(a->StorageName(), name); });
}

void DEFigure::SetSkinType(int32_t type) {
  fSkinType = type;
  // The root is switched on only when the figure itself is displayed, so a hidden figure does not
  // start to show. EndSetupMode does the same after it has set the type through SetSkinTypeValue.
  if (type == kSkinSubdivUnimesh && fRootActor && fRootActor->IsA(kBodyPart) && fDisplay && !fRootActor->GetOnOff()) {
    fRootActor->SetOnOff(true, true, true);
    if (fScene) fScene->SetChangeFlag(DEScene::kFigureDisplayChanged);
  }
}

bool DEFigure::HasCustomGeom() {
  // Kind 5 is the value that EndSetupMode passes to SetStorageInfo for the parts it cuts out of
  // the setup mesh. One such part with a mesh is enough.
  for (long i = 0; i < NumActors(); ++i)
    if (ActorAt(i)->IsA(kBodyPart) && ActorAt(i)->Geom() && ActorAt(i)->StorageKind() == 5) return true;
  return false;
}

void DEFigure::RemakeSingleSkinFromParts() {
  // Only a skin that was made from the body parts can be made again from them. A custom skin would
  // be lost, and while saved weights are held the mesh is left alone, as in BendUnimeshLinear.
  if (!fSimpleSkinGeom || fSimpleSkinGeom != fUnimeshGeom || (fFigureFlags & kCustomSimpleSkin) || fSavedSkinWeights)
    return;
  DeleteSimpleSkin();
  FreeUniMeshData();
  CreateUnimeshStructuresIfNeeded(false);
}

void DEFigure::CreateMEObject(GEOM* geom) {
  // An object that exists for a different mesh is dropped first. The second test below catches the
  // case of the same mesh, so there is never more than one draw object for the single skin.
  if (fSimpleSkinObject && geom != fSimpleSkinGeom) {
    if (fFigureFlags & kCustomSimpleSkin) PB_CallAssert_(kSource, __LINE__);
    DeleteSimpleSkin();
  }
  MEObject* object = new MEObject();
  if (fSimpleSkinObject) DeleteSimpleSkin();
  fSimpleSkinObject = object;
  TheDEMeObjectDelegateForFigure()->AddPair(object, this);
  object->fDelegate = TheDEMeObjectDelegateForFigure();
  object->SetCurSubDivLevel(0);
  object->fInternalName = fInternalName;
  if (fScene && fScene->fMEScene) fScene->fMEScene->AddObject(object);
  MEGeom* meGeom = new MEGeom();
  meGeom->SetGeom(geom, false);
  object->SetGeom(meGeom, false, true);
}

void DEFigure::ProcessParmsSubdivVertMunge(int level) {
  if (DEBendable* bendable = GetSubdivBendable()) bendable->ProcessParmsSubdivVertMunge(level);
}

void DEFigure::DeleteSimpleSkin() {
  if (fSimpleSkinObject) {
    MEGeom* meGeom = fSimpleSkinObject->Geom();
    // The draw geometry is detached before it is deleted, so the object does not hold a dead
    // pointer while it is deleted itself.
    fSimpleSkinObject->SetGeom(nullptr, false, true);
    delete meGeom;
    MEObject* object = fSimpleSkinObject;
    fSimpleSkinObject = nullptr;
    DeleteMEObject(object);
  }
  // The pointer is dropped here but the mesh is not freed, since it can be the same one as
  // fUnimeshGeom. Callers that want a fresh build from the parts call FreeUniMeshData next. The
  // cached maps index this mesh and have to go with it.
  if (fSimpleSkinGeom) {
    fSimpleSkinGeom = nullptr;
    DeleteCachedVertMaps();
  }
}

DEBendable* DEFigure::CreateSubdivBendable() {
  DEBendable* bendable = static_cast<DEBendable*>(DEScene::CreateObject(kBendable, nullptr, nullptr));
  if (!bendable) return nullptr;
  bendable->DESceneObject::SetInternalName(SubdivBendableName());
  BDynamicArray<DEActor3D*> excluded;
  for (long i = 0; i < NumActors(); ++i)
    if (!ActorAt(i)->SubdivideWithFigure()) excluded.Append(ActorAt(i));
  // Because out is given, the figure's own unimesh is not touched. On failure the bendable has not
  // been entered in fBendables yet, so it can simply be deleted.
  GEOM* geom = nullptr;
  if (CreateUniMeshData(&excluded, true, &geom, bendable, false, false) != 0) {
    NotifyHandler(1119, nullptr);
    delete bendable;
    return nullptr;
  }
  AddBendableAndGeom(geom, true, bendable);
  NotifyHandler(1119, nullptr);
  return bendable;
}

DEBendable* DEFigure::AddBendableAndGeom(GEOM* geom, bool visibleOnly, DEBendable* bendable) {
  if (!bendable) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  bendable->SetFigureGeom(geom, this);
  // These tests match those by which CreateUnibodyGeom chose the parts. BendBendable needs both,
  // the vertices entered here and the offset recorded there, before it copies a part.
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (visibleOnly && !a->GetOnOff()) continue;
    if (a->IsA(kBodyPart) && HasElems(a) && a->SubdivideWithFigure()) bendable->AddActorVerts(a);
  }
  fBendables.push_back(bendable);
  return bendable;
}

BMapIntToInt* DEFigure::SimpleSkinActorVertMapping(DEActor3D* part) {
  // The map leads from skin vertices to the part's vertices, matched by position, and is made once
  // per part. The cache owns it, so callers must not delete it, and it is valid only until
  // DeleteCachedVertMaps runs on a change of the skin mesh.
  auto it = fSimpleSkinVertMaps.find(part);
  if (it != fSimpleSkinVertMaps.end()) return it->second;
  if (!part || !part->Geom() || !fSimpleSkinGeom) return nullptr;
  BMapIntToInt* map = new BMapIntToInt(10, 17);
  GEOM_BuildVertProximityMap(fSimpleSkinGeom, part->Geom(), *map);
  fSimpleSkinVertMaps[part] = map;
  return map;
}

void DEFigure::SetSimpleSkinActorPolysHidden(DEActor3D* part, bool hide) {
  if (!fSimpleSkinGeom || !fSimpleSkinWeights) return;
  // The draw engine sorts the skin's polygons again, leaving out the hidden
  // ones; without this it goes on drawing the polygons it sorted before.
  if (fSimpleSkinObject && fSimpleSkinObject->Geom())
    fSimpleSkinObject->Geom()->mFlags &= ~static_cast<uint64_t>(MEGeom::kSortedDataValid);
  const long bone = fSimpleSkinWeights->FindBoneIndex(part);
  if (bone < 0 || fSimpleSkinGeom->numbElems == 0) return;
  const auto& weights = fSimpleSkinWeights->Weights();
  // A polygon belongs to the part as soon as one of its corners is weighted to it strongly enough.
  // Polygons near a joint can belong to two parts: with weights of 0.45 and 0.55 on a corner,
  // hiding either part hides the polygon.
  for (long e = 0; e < fSimpleSkinGeom->numbElems; ++e) {
    ELEMENT* el = fSimpleSkinGeom->ElemAt(e);
    for (long c = 0; c < el->numbSets; ++c) {
      const long v = fSimpleSkinGeom->sets[el->start + c];
      if (v < 0 || v >= static_cast<long>(weights.size())) continue;
      bool qualifies = false;
      // The comparison is made in double precision. A weight stored as the float 0.4 is about
      // 0.400000006 and so counts as above the limit.
      for (const auto& w : weights[static_cast<size_t>(v)])
        if (w.first == bone && static_cast<double>(w.second) > 0.4) qualifies = true;
      if (!qualifies) continue;
      if (hide)
        el->flags |= GEOM_ELEM_HIDDEN;
      else
        el->flags &= ~GEOM_ELEM_HIDDEN;
      break;
    }
  }
}

void DEFigure::UpdateSingleSkinPolyVisibility() {
  if (!(fFigureFlags & kCustomSimpleSkin) || !fSimpleSkinGeom) return;
  // Parts are applied in list order, so a polygon that belongs to two of them ends up with the
  // state of the later one.
  for (long i = 0; i < NumActors(); ++i) SetSimpleSkinActorPolysHidden(ActorAt(i), !ActorAt(i)->GetOnOff());
}

void DEFigure::ActorOnOffChanged(DEActor3D* part) {
  if (!part || !part->IsA(kBodyPart)) return;
  // The subdivision mesh is built from the visible parts only, so a change of visibility makes it
  // out of date; BendUnimeshDravo builds it again at the next bend. A custom single skin keeps its
  // mesh and just has its polygons flagged.
  if (!IsClonedSetupFigure()) DeleteDravoUnimesh();
  if ((fFigureFlags & kCustomSimpleSkin) && fSimpleSkinGeom) SetSimpleSkinActorPolysHidden(part, !part->GetOnOff());
}

// ---------------------------------------------------------------------------
// bending

void DEFigure::BendUnimesh() {
  switch (fSkinType) {
    case kSkinLinearBlend:
      BendUnimeshLinear();
      break;
    case kSkinReserved2:
      PB_CallAssert_(kSource, __LINE__);
      break;
    case kSkinSubdivUnimesh:
      if (fScene) BendUnimeshDravo();
      break;
    default:
      break;
  }
}

void DEFigure::BendUnimeshDravo() {
  // The lookup is repeated at each bend, because ActorOnOffChanged may have deleted the mesh in
  // between. When building it again fails, this bend is left out.
  DEBendable* b = GetSubdivBendable();
  // A body part that now holds another mesh is laid out again.
  if (b && !b->PartsFitLayout()) {
    DeleteDravoUnimesh();
    b = nullptr;
  }
  if (!b) b = CreateSubdivBendable();
  if (b) BendBendable(b);
}

void DEFigure::BendUnimeshLinear() {
  if (fSkinType != kSkinLinearBlend) return;
  CreateUnimeshStructuresIfNeeded(true);
  // A single skin made from body parts one of which now holds another mesh
  // is made again from the parts as they are, with weights for it.
  if (!(fFigureFlags & kCustomSimpleSkin) && !fSavedSkinWeights && fSimpleSkinGeom &&
      fSimpleSkinGeom == fUnimeshGeom && !UnimeshPartsFitLayout()) {
    DeleteSimpleSkin();
    FreeUniMeshData();
    CreateUnimeshStructuresIfNeeded(true);
  }
  if (!fSimpleSkinEdges || !fSimpleSkinWeights || !fSimpleSkinGeom) return;
  GEOM* geom = fSimpleSkinGeom;
  geom->mutex.Lock();
  if (fSimpleSkinObject) fSimpleSkinObject->SetCurSubDivLevel(0);
  long n = geom->numbVerts;
  long m = static_cast<long>(fSimpleSkinWeights->Weights().size());
  // Bending needs one weight entry per vertex. The lock is released first, since the mesh may be
  // about to go away, and geom, n and m are all read again after the rebuild. With saved weights
  // nothing is rebuilt and the skin keeps its last bent shape. There is one attempt only, so a
  // lasting mismatch cannot loop.
  if (n != m) {
    geom->mutex.Unlock();
    if (fSavedSkinWeights) return;
    DeleteSimpleSkin();
    FreeUniMeshData();
    CreateUnimeshStructuresIfNeeded(true);
    if (!fSimpleSkinEdges || !fSimpleSkinWeights || !fSimpleSkinGeom) return;
    geom = fSimpleSkinGeom;
    n = geom->numbVerts;
    m = static_cast<long>(fSimpleSkinWeights->Weights().size());
    if (n != m) {
      // The weights do not fit the mesh: bending them would read past it.
      PB_CallAssert_(kSource, __LINE__);
      return;
    }
    geom->mutex.Lock();
  }
  EDGELIST* edges = fSimpleSkinEdges;
  if (static_cast<long>(edges->numbVerts) != n) PB_CallAssert_(kSource, __LINE__);
  VERTEX* bent = edges->verts;
  const long count = std::min<long>(n, edges->numbVerts);
  // Morphs: a vertex shared by several parts takes the offsets of the first
  // part (in list order) that moves it; a part's channels add up.
  for (long i = 0; i < count; ++i) bent[i] = VERTEX{0, 0, 0};
  std::vector<bool> done(static_cast<size_t>(count), false);
  for (long a = 0; a < NumActors(); ++a) {
    DEActor3D* part = ActorAt(a);
    if (!part->IsA(kBodyPart) || !part->Geom() || part->Geom()->numbVerts < 3 || !part->HasTargetParm()) continue;
    BMapIntToInt* map = SimpleSkinActorVertMapping(part);
    if (!map) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    // Vertices moved by this part are gathered separately and added to done only after its last
    // channel. If done were set at once, the second channel would be skipped. With offsets of 0.1
    // and 0.2 from two channels of one part a seam vertex moves by 0.3, and the neighbouring part
    // adds nothing more.
    std::vector<bool> mine(static_cast<size_t>(count), false);
    for (long k = 0; k < part->NumParms(); ++k) {
      DEParm* p = part->Parms().GetAt(static_cast<int>(k));
      if (!p || !p->IsA(kTargetParm)) continue;
      DETargetParm* morph = static_cast<DETargetParm*>(p);
      const float v = morph->Value();
      // A morph made for another vertex count would give offsets for the wrong vertices, so it is
      // skipped.
      if (v == 0.0f || morph->TargetVertCount() != part->Geom()->numbVerts) continue;
      for (POSITION pos = map->GetStartPosition(); pos;) {
        int c = 0, w = 0;
        map->GetNextAssoc(pos, c, w);
        // The map is made by position and can be older than the part's present mesh, so both
        // indices are checked: c against the skin, w against the part.
        if (w >= part->Geom()->numbVerts || c < 0 || w < 0 || c >= count || done[static_cast<size_t>(c)]) continue;
        if (const VERTEX* d = morph->GetDelta(w, 0, 1)) {
          mine[static_cast<size_t>(c)] = true;
          bent[c].x += v * d->x;
          bent[c].y += v * d->y;
          bent[c].z += v * d->z;
        }
      }
    }
    for (long i = 0; i < count; ++i)
      if (mine[static_cast<size_t>(i)]) done[static_cast<size_t>(i)] = true;
  }
  for (long i = 0; i < count; ++i) {
    bent[i].x += geom->verts[i].x;
    bent[i].y += geom->verts[i].y;
    bent[i].z += geom->verts[i].z;
  }
  const auto& weights = fSimpleSkinWeights->Weights();
  // Linear blend: each bone moves the point as a row vector with the translation in row 3, and the
  // results are summed by weight. The point (1, 0, 0), weighted 0.5 to a bone at rest and 0.5 to
  // one moved by 2 in y, lands at (1, 1, 0). Weights are used as stored and not normalised here; a
  // vertex without any usable weight comes out at the origin.
  for (long i = 0; i < count; ++i) {
    // A copy is needed, as bent[i] is overwritten with the result.
    const VERTEX p = bent[i];
    VERTEX sum{0, 0, 0};
    for (const auto& w : weights[static_cast<size_t>(i)]) {
      if (w.first < 0) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      DEActor3D* bone = fSimpleSkinWeights->GetBoneActor(w.first);
      if (!bone) continue;
      // A weight that is no finite number (read as "nan" or "inf") would
      // make the vertex one too, and every polygon round it unrenderable:
      // it is left out like a weight of a missing bone.
      if (!std::isfinite(w.second)) continue;
      if (w.second < 0.0f) PB_CallAssert_(kSource, __LINE__);
      const float (*mat)[4] = bone->fVertexWorldMat;
      sum.x += w.second * (p.x * mat[0][0] + p.y * mat[1][0] + p.z * mat[2][0] + mat[3][0]);
      sum.y += w.second * (p.x * mat[0][1] + p.y * mat[1][1] + p.z * mat[2][1] + mat[3][1]);
      sum.z += w.second * (p.x * mat[0][2] + p.y * mat[1][2] + p.z * mat[2][2] + mat[3][2]);
    }
    bent[i] = sum;
  }
  // ComputeUnimeshNormals locks the same mesh again while it is still held here, so this depends
  // on the mutex allowing a second lock from the same thread.
  ComputeUnimeshNormals();
  MotionData(fScene, bent, count, fMotionPts, fPrevMotionPts, fMotionPtCount);
  geom->mutex.Unlock();
}

void DEFigure::ComputeUnimeshNormals() {
  if (!fSimpleSkinGeom || !fSimpleSkinEdges) return;
  GEOM* geom = fSimpleSkinGeom;
  geom->mutex.Lock();
  // The normal functions read positions from the mesh, so the bent array takes the place of its
  // own for the call. The lock keeps others from seeing the mesh in that state, and the pointer
  // has to be put back before it is released.
  VERTEX* own = geom->verts;
  geom->verts = fSimpleSkinEdges->verts;
  ComputeNormals(geom, fSimpleSkinEdges);
  geom->verts = own;
  if (fSimpleSkinObject) {
    UseExternalNormals(fSimpleSkinObject, fSimpleSkinEdges);
    fSimpleSkinObject->SetChanged(true);
  }
  geom->mutex.Unlock();
}

void DEFigure::BendBendable(DEBendable* b) {
  if (!b || !b->BendObject() || !b->BendObject()->Geom() || !b->BendGeom() || !b->BendEdges()) return;
  MEObject* object = b->BendObject();
  // 0xC00 covers the bits 0x400 and 0x800. After both steps 0x400 is set in either case, and 0x800
  // is set when the figure uses tangents; the loop below sets it as well as soon as one actor
  // does.
  if (UsesTangents())
    object->fFlags |= 0x800;
  else
    object->fFlags &= ~static_cast<uint64_t>(0xC00);
  object->fFlags |= 0x400;
  GEOM* geom = b->BendGeom();
  EDGELIST* edges = b->BendEdges();
  geom->mutex.Lock();
  UseExternalNormals(object, edges);
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (a->UsesTangents()) {
      SetUsesTangents(true);
      object->fFlags |= 0x800;
    }
    if (!b->HasActorVerts(a) || !a->Geom()) continue;
    a->Geom()->mutex.Lock();
    VERTEX* world = a->WorldSpaceVerts();
    const long offset = b->ActorOffset(a);
    // A part whose slice would run past the edge list is not copied at all. The bendable's mesh is
    // locked before the part's, and other code that takes both has to keep that order.
    if (world && offset >= 0 && offset + a->Geom()->numbVerts <= static_cast<long>(edges->numbVerts))
      memcpy(edges->verts + offset, world, static_cast<size_t>(a->Geom()->numbVerts) * sizeof(VERTEX));
    a->Geom()->mutex.Unlock();
  }
  // The root's parameters work on the whole mesh in world space, so they have to come after the
  // last part was copied and before the normals are computed.
  if (fRootActor)
    for (long k = 0; k < fRootActor->NumParms(); ++k)
      if (DEParm* p = fRootActor->Parms().GetAt(static_cast<int>(k)))
        p->DoUnimeshWorldMunge(edges->verts, static_cast<int>(geom->numbVerts));
  VERTEX* own = geom->verts;
  geom->verts = edges->verts;
  ComputeNormals(geom, edges);
  // Given again although it was done above, because ComputeNormals may have replaced the vertex
  // normal array.
  UseExternalNormals(object, edges);
  geom->verts = own;
  object->SetCurSubDivLevel(fSkinType != kSkinSubdivUnimesh ? 0 : fSubdivLevels);
  object->SetChanged(true);
  MotionData(fScene, edges->verts, static_cast<long>(edges->numbVerts), b->MotionPts(), b->PrevMotionPts(),
             b->MotionPtCount());
  geom->mutex.Unlock();
}

void DEFigure::BendBendables() {
  for (DEBendable* b : fBendables) BendBendable(b);
}

void DEFigure::CalculateScreenSpaceDeltas() {
  // Afterwards the motion array holds differences and no longer positions: 0.50 now and 0.48
  // before leave 0.02. MotionData has to fill it again before the next call, or the previous
  // positions would be subtracted twice. Missing arrays or a count that does not fit the present
  // mesh leave everything as it is.
  auto deltas = [](VERTEX* motion, VERTEX* prev, long k, long count) {
    if (!motion || !prev || k <= 0 || k != count) return;
    for (long i = 0; i < k; ++i) {
      motion[i].x -= prev[i].x;
      motion[i].y -= prev[i].y;
      motion[i].z -= prev[i].z;
    }
  };
  // The single skin keeps its motion arrays in the figure, the subdivision skin one pair per
  // bendable. For other skin types there is nothing to do.
  if (fSkinType == kSkinLinearBlend || fSkinType == kSkinReserved2) {
    if (fSimpleSkinGeom && fSimpleSkinEdges)
      deltas(fMotionPts, fPrevMotionPts, static_cast<long>(fSimpleSkinEdges->numbVerts), fMotionPtCount);
  } else if (fSkinType == kSkinSubdivUnimesh) {
    for (DEBendable* b : fBendables)
      if (b->BendGeom() && b->BendEdges())
        deltas(b->MotionPts(), b->PrevMotionPts(), static_cast<long>(b->BendEdges()->numbVerts), b->MotionPtCount());
  }
}

void DEFigure::CheckValidSkinWeights() {
  CreateUnimeshStructuresIfNeeded(true);
  if (!fSimpleSkinEdges || !fSimpleSkinWeights || !fSimpleSkinGeom) return;
  // One entry per vertex is the condition that bending relies on. If it fails, skin and unimesh
  // are thrown away and built once more, and a mismatch that remains is only reported.
  if (fSimpleSkinGeom->numbVerts == static_cast<long>(fSimpleSkinWeights->Weights().size())) return;
  DeleteSimpleSkin();
  FreeUniMeshData();
  CreateUnimeshStructuresIfNeeded(true);
  if (fSimpleSkinGeom && fSimpleSkinWeights &&
      fSimpleSkinGeom->numbVerts != static_cast<long>(fSimpleSkinWeights->Weights().size()))
    PB_CallAssert_(kSource, __LINE__);
}

int DEFigure::CalcUnimeshVertexWeights() {
  if (!fSimpleSkinWeights) SetSimpleSkinWeights(new Ostrand::SkinWeights(this));
  fSimpleSkinWeights->ComputeVertexWeights();
  // The result tells whether the figure has a unimesh, not whether the weights were computed; that
  // step has run in both cases.
  return fUnimeshGeom ? 0 : -1;
}

void DEFigure::RecomputeUnimeshSkinWeights() {
  if (!fScene) return;
  // Without its skin the figure gets a new one with new weights in the next call. The old unimesh
  // may stay in place here, because CreateUnimeshStructuresIfNeeded sets it aside and frees it. A
  // custom skin keeps its mesh, and its weights are computed only if it has none.
  if (!(fFigureFlags & kCustomSimpleSkin)) DeleteSimpleSkin();
  CreateUnimeshStructuresIfNeeded(true);
  fScene->NotifyHandler(1072, nullptr);
}

bool DEFigure::UsesNormalMaps() {
  // The cache is -1 while unknown, otherwise 0 or 1. While kMtlModified is set the cached answer
  // is ignored and the materials are searched at each call; the flag is not cleared here.
  if (!(fFigureFlags & kMtlModified) && fUsesNormalMapsCache != -1) return fUsesNormalMapsCache == 1;
  for (MEMaterial* m = fMaterials; m; m = m->fNext)
    for (long i = 0; i < m->NumLayers(); ++i) {
      BShaderTree* tree = m->KesmireShaderTree(i);
      BShaderNode* root = tree ? tree->RootNode(BRenderEngines::kScanline, true) : nullptr;
      if (!root || strcmp(root->ComponentName(), "dravo") != 0) continue;
      // The input alone is not enough: a node has to be connected to it. The first material layer
      // where this holds settles the answer.
      BShaderInput* bump = root->BaseInputByInternalName("Gradient_Bump");
      if (bump && bump->BaseInputNode()) {
        fUsesNormalMapsCache = 1;
        return true;
      }
    }
  fUsesNormalMapsCache = 0;
  return false;
}
