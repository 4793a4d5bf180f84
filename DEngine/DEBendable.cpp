/*
 * Builds and takes apart one mesh that stands for several body parts of a figure, and translates
 * between indices in that mesh and the parts' own. SetFigureGeom comes first, since AddActorVerts
 * makes no record without a mesh; offsets and counts are kept beside the records in maps keyed by
 * the part. The records decide which parts belong: PartsFitLayout checks them against the figure,
 * and every recorded part has this object as a dependent, so DeletingProvider can drop its entries
 * before the pointer goes stale.
 */
#include "DEBendable.h"

#include <cstdint>
#include <cstdlib>
#include <set>

#include "BBitArray.h"
#include "BString.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DravoMEObjectDelegate.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "MEScene.h"
#include "PB_Assert.h"

namespace {
const char* const kSource = "DEngine/DEBendable";
}

DEBendable::DEBendable(DEScene* scene, DESceneObjectHandler* handler) : DESceneObject(kBendable, scene, handler) {}

DEBendable::~DEBendable() {
  DropGeom();
  for (auto& entry : fActorVertRecords) {
    // Without this a part that outlives the mesh would still list it as a dependent and notify a
    // destroyed object.
    if (entry.first) entry.first->RemoveDependent(this);
    delete entry.second;
  }
  fActorVertRecords.clear();
  // Released with free, so whoever fills these buffers through MotionPts and PrevMotionPts must
  // allocate them with malloc or its kin.
  free(fMotionPts);
  free(fPrevMotionPts);
}

// Takes the draw object out of the scene before anything it refers to is destroyed, then frees the
// wrapper, the edge list and the geometry. The pointers end up null, so a second call does
// nothing. Records and offsets of the parts stay.
void DEBendable::DropGeom() {
  if (fBendObject) {
    DEScene* scene = fOwnerFigure ? fOwnerFigure->Scene() : nullptr;
    if (scene && scene->fMEScene) scene->fMEScene->RemoveObject(fBendObject);
    MEGeom* meGeom = fBendObject->Geom();
    fBendObject->SetGeom(nullptr, false, true);
    delete meGeom;
    delete fBendObject;
    fBendObject = nullptr;
  }
  if (fBendEdges) EDGE_FreeEdgeList(fBendEdges);
  fBendEdges = nullptr;
  if (fBendGeom) GEOM_Free(fBendGeom);
  fBendGeom = nullptr;
}

void DEBendable::SetFigureGeom(GEOM* geom, DEFigure* figure) {
  if (!figure) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  // Must run before fOwnerFigure changes, because the old draw object is removed from the old
  // owner's scene. A null geom therefore just empties the bendable.
  DropGeom();
  if (!geom) return;
  fBendGeom = geom;
  fOwnerFigure = figure;
  fBendEdges = EDGE_BuildEdgeList(geom);
  fBendObject = new MEObject();
  TheDEMeObjectDelegateForBendable()->AddPair(fBendObject, this);
  fBendObject->fDelegate = TheDEMeObjectDelegateForBendable();
  // Only a subdivision unimesh takes the figure's level; other skin types are drawn at level 0.
  fBendObject->SetCurSubDivLevel(figure->SkinType() == kSkinSubdivUnimesh ? figure->SubdivLevels() : 0);
  fBendObject->fInternalName = figure->InternalName();
  DEScene* scene = figure->Scene();
  if (scene && scene->fMEScene) scene->fMEScene->AddObject(fBendObject);
  MEGeom* meGeom = new MEGeom();
  meGeom->SetGeom(geom, false);
  fBendObject->SetGeom(meGeom, false, true);
}

void DEBendable::ProcessParmsSubdivVertMunge(int level) {
  if (!fBendObject || !fOwnerFigure) return;
  if (DEActor3D* root = fOwnerFigure->RootActor()) root->ProcessParmsSubdivVertMunge(level);
}

void DEBendable::AddActorVerts(DEActor3D* part) {
  if (!part) return;
  if (!fBendGeom) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  // A second call for the same part asserts and keeps the first record.
  if (fActorVertRecords.count(part)) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  fActorVertRecords[part] = new ActorVertRecord();
  part->AddDependent(this);
}

void DEBendable::SetActorMeshCounts(DEActor3D* part, long verts, long elems) {
  if (part) fActorMeshCounts[part] = std::make_pair(verts, elems);
}

// Compares the present meshes with the counts noted at layout, then the figure's part list with
// the records in both directions. A part laid out with 500 vertices that now holds 620 gives
// false; a record without noted counts skips that first test.
bool DEBendable::PartsFitLayout() const {
  // Only parts with a record: a deleted part has lost its record.
  for (const auto& entry : fActorVertRecords) {
    auto counts = fActorMeshCounts.find(entry.first);
    if (counts == fActorMeshCounts.end()) continue;
    const GEOM* g = entry.first->Geom();
    if (!g || g->numbVerts != counts->second.first || g->numbElems != counts->second.second) return false;
  }
  if (!fOwnerFigure) return true;
  // The figure's parts are no longer those the mesh was made of: a part
  // that went to another figure would stay in this one's mesh where it was
  // last put, and a part that came in would be missing from it.
  std::set<const DEActor3D*> listed;
  for (long i = 0; i < fOwnerFigure->NumActors(); ++i) {
    DEActor3D* a = fOwnerFigure->ActorAt(i);
    if (!a) continue;
    listed.insert(a);
    // These conditions pick the parts that belong in the combined mesh; one that meets them
    // without having a record came in after the layout.
    if (a->IsA(kBodyPart) && a->GetOnOff() && a->SubdivideWithFigure() && a->Geom() && a->Geom()->numbElems > 0 &&
        !fActorVertRecords.count(a))
      return false;
  }
  for (const auto& entry : fActorVertRecords)
    if (!listed.count(entry.first)) return false;
  return true;
}

void DEBendable::AddActorUnimeshOffset(DEActor3D* part, long vertOffset, long polyOffset) {
  fActorVertOffsets[part] = vertOffset;
  fActorPolyOffsets[part] = polyOffset;
}

long DEBendable::ActorOffset(DEActor3D* part) const {
  auto it = fActorVertOffsets.find(part);
  return it == fActorVertOffsets.end() ? -1 : it->second;
}

long DEBendable::ActorPolyOffset(DEActor3D* part) const {
  auto it = fActorPolyOffsets.find(part);
  return it == fActorPolyOffsets.end() ? -1 : it->second;
}

void DEBendable::CreateUnseenGroupFromUnimeshBitArray(const char* groupName, BBitArray& unseen) {
  if (!fOwnerFigure || !groupName) return;
  const long size = unseen.GetSize();
  for (long a = 0; a < fOwnerFigure->NumActors(); ++a) {
    DEActor3D* part = fOwnerFigure->ActorAt(a);
    if (!part || !part->Geom()) continue;
    const long offset = ActorPolyOffset(part);
    if (offset < 0) continue;
    if (offset >= size) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    // The group is written into this part's own copy of its mesh.
    part->UnshareGeom();
    GEOM* g = part->Geom();
    if (!g) continue;
    long word = -1;
    BString cleaned;
    // AddGroupName yields a bit mask and, through word, the index of the group word it applies to.
    // The cast to 32 bits keeps a set top bit from being sign-extended where unsigned long is
    // wider.
    const unsigned long mask = static_cast<uint32_t>(g->AddGroupName(groupName, &word, cleaned));
    if (mask == 0 || word < 0 || word >= g->GroupWords()) {
      // No room for another group: the mesh keeps its groups as they are.
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    for (long i = 0; i < g->numbElems; ++i) {
      if (offset + i >= size) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      // Bits are cleared as well as set, so a repeated call with another array replaces the
      // group's contents. With a polygon offset of 200, the part's polygon 3 follows bit 203.
      unsigned long& bits = g->ElemAt(i)->groups[word];
      if (unseen.GetBit(static_cast<int>(offset + i)))
        bits |= mask;
      else
        bits &= ~mask;
    }
    part->SetStorageInfo(5, 0, nullptr, nullptr);
  }
}

// Subtracts each body part's vertex offset and takes the first part whose range holds the result.
// For a part at offset 1000 with 250 vertices, index 1100 gives vertex 100, while 1250 lies just
// past it. Either output may be null; on failure they hold null and -1.
bool DEBendable::FindBodyPartAndVertIndex(long index, DEActor3D** part, long* vert) const {
  if (part) *part = nullptr;
  if (vert) *vert = -1;
  if (!fOwnerFigure) return false;
  for (long i = 0; i < fOwnerFigure->NumActors(); ++i) {
    DEActor3D* a = fOwnerFigure->ActorAt(i);
    if (!a || !a->IsA(kBodyPart) || !a->Geom()) continue;
    const long offset = ActorOffset(a);
    if (offset == -1) continue;
    const long local = index - offset;
    if (local >= 0 && local < a->Geom()->numbVerts) {
      if (part) *part = a;
      if (vert) *vert = local;
      return true;
    }
  }
  return false;
}

void DEBendable::DeletingProvider(BDependentProvider* provider) {
  // The provider is being destroyed: it is compared, never used as an actor.
  for (auto it = fActorVertRecords.begin(); it != fActorVertRecords.end(); ++it) {
    BDependentProvider* key = it->first;
    if (key != provider) continue;
    // Copied before the erase, which invalidates the iterator; the other maps still need the
    // pointer as a key. The loop must also end here for that reason.
    DEActor3D* part = it->first;
    delete it->second;
    fActorVertRecords.erase(it);
    fActorVertOffsets.erase(part);
    fActorPolyOffsets.erase(part);
    fActorMeshCounts.erase(part);
    break;
  }
  DESceneObject::DeletingProvider(provider);
}
