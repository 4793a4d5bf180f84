// An actor's on/off state, its visibility once its figure and grouping
// objects are taken into account, and the edge marks of its display list.
#include "DEActor3D.h"
#include "DEFigure.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"

// Holds the actor's on/off state, combines it with the figure and the grouping objects above to
// answer visibility, and sets bit 1 of edge records by display style. The flag is stored inverted,
// as "off", and a call that changes nothing returns before the figure is told. The edge markers
// share MarkEdges and differ in their rule; MarkEdgeListNotDone clears the bit again.
void DEActor3D::SetOnOff(bool on, bool markChanged, bool tellFigure) {
  if (GetOnOff() == on) return;
  SetFlag(kFlagOff, !on);
  if (tellFigure && fFigure) fFigure->ActorOnOffChanged(this);
  if (markChanged) SetChanged(true);
}

void DEActor3D::IncludeInSelection(bool on) {
  fInSelection = on;
  SetFlag(kFlagInSelection, on);
  if (fGeom) fGeom->flags = on ? (fGeom->flags | GEOM_SELECTABLE) : (fGeom->flags & ~GEOM_SELECTABLE);
}

// The walk starts at the actor itself, so a grouping object that is off counts for itself. Other
// parents that are off do not.
bool ActorHasInvisibleGroupingObjectAncestor(DEActor3D* actor) {
  for (DEActor3D* a = actor; a; a = a->Parent())
    if (a->IsA(DESceneObject::kGroupingObject) && !a->GetOnOff()) return true;
  return false;
}

bool ActorHasInvisibleInRTGroupingObjectAncestor(DEActor3D* actor) {
  for (DEActor3D* a = actor; a; a = a->Parent())
    if (a->IsA(DESceneObject::kGroupingObject) && !(a->RenderAttributes().visibility & 0x2)) return true;
  return false;
}

bool DEActor3D::IsActuallyVisible() {
  if (!GetOnOff()) return false;
  if (fFigure && !fFigure->DisplayOn()) return false;
  return !ActorHasInvisibleGroupingObjectAncestor(this);
}

// Looks at neither the on/off state nor the figure's display, only at visibility bit 0x2 here and
// on the grouping objects above.
bool DEActor3D::IsActuallyVisibleInReflections() {
  if (!(fRenderAttributes.visibility & 0x2)) return false;
  return !ActorHasInvisibleInRTGroupingObjectAncestor(this);
}

namespace {

const ELEMENT* ElemOf(GEOM* geom, const EDGE* e) {
  return e && e->elem >= 0 && e->elem < geom->numbElems ? geom->ElemAt(e->elem) : nullptr;
}

bool BackFacing(const ELEMENT* el) { return el && (el->flags & GEOM_ELEM_BACKFACING); }

bool FacesViewer(EDGELIST* list, const EDGE* e) {
  return e && list->elemFlags && e->elem >= 0 && list->elemFlags[e->elem] != 0;
}

void Mark(EDGE& e, bool on) { e.flags = on ? (e.flags | 1u) : (e.flags & ~1u); }

// Runs rule over every record whose element is not a point set.
template <class Rule>
void MarkEdges(GEOM* geom, EDGELIST* list, Rule rule) {
  // The rules need edge records, so nothing is marked if they can't be made. Point-set edges keep
  // the mark they had.
  if (!geom || !EDGE_MakeRecords(list, geom)) return;
  for (int32_t i = 0; i < list->numbEdges; ++i) {
    EDGE& e = list->edges[i];
    const ELEMENT* el = ElemOf(geom, &e);
    if (el && el->type == GEOM_ELEM_POINTS) continue;
    Mark(e, rule(e, el));
  }
}

}  // namespace

// Where a front-facing and a back-facing element meet, only the front one's record stays unmarked.
// Two front-facing neighbours are both marked, and an edge without a twin is marked unless it
// belongs to a front-facing line element.
void DEActor3D::MarkEdgeListSilhouette(GEOM* geom, EDGELIST* list) {
  MarkEdges(geom, list, [geom](const EDGE& e, const ELEMENT* el) {
    if (BackFacing(el)) return true;
    if (e.twin) return !BackFacing(ElemOf(geom, e.twin));
    return !(el && el->type == GEOM_ELEM_LINE);
  });
}

// A record stays unmarked only when its own elemFlags entry is zero and its twin is absent or has
// a non-zero entry.
void DEActor3D::MarkEdgeListEdgesOnly(GEOM* geom, EDGELIST* list) {
  MarkEdges(geom, list, [list](const EDGE& e, const ELEMENT*) {
    if (FacesViewer(list, &e)) return true;
    return e.twin != nullptr && !FacesViewer(list, e.twin);
  });
}

void DEActor3D::MarkEdgeListBackFaceCull(GEOM* geom, EDGELIST* list) {
  MarkEdges(geom, list, [list](const EDGE& e, const ELEMENT*) { return FacesViewer(list, &e); });
}

// Clears existing records only; it builds none, and point sets are included.
void DEActor3D::MarkEdgeListNotDone(GEOM*, EDGELIST* list) {
  if (!list || !list->edges) return;
  for (int32_t i = 0; i < list->numbEdges; ++i) Mark(list->edges[i], false);
}
