/*
 * Holds a private copy of a figure's combined mesh for a given list of body parts and moves its
 * vertices along with the pose. CreateUniMeshData clones a mesh that the figure builds for the
 * call and copies the actor list, offsets and slice lengths next to it; UpdateUniMeshData then
 * uses those tables to overwrite positions only, so it needs a successful build first. With
 * subdivision skin the mesh is a clone of the bendable's, listed parts stay in it with their
 * elements flagged, and positions come from the bendable's edge list in one block.
 */
#include "DEFigureSubUnimesh.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "PB_Assert.h"

namespace {

GEOM* SubdivMesh(DEFigure* f) {
  DEBendable* b = f ? f->GetSubdivBendable() : nullptr;
  return b ? b->BendGeom() : nullptr;
}

}  // namespace

DEFigureSubUnimesh::~DEFigureSubUnimesh() { FreeUniMeshData(); }

void DEFigureSubUnimesh::FreeUniMeshData() {
  delete[] fOffsets;
  fOffsets = nullptr;
  fSliceCounts.clear();
  if (fMesh) GEOM_Free(fMesh);
  fMesh = nullptr;
  delete[] fWeldMap;
  fWeldMap = nullptr;
  delete[] fActors;
  fActors = nullptr;
  fActorCount = 0;
}

int DEFigureSubUnimesh::CreateUniMeshData(const BArrayString& names, bool flag) {
  if (!fFigure) {
    PB_CallAssert_(__FILE__, __LINE__);
    return -1;
  }
  // The names are stored before anything can fail, so after a failed build Match still answers for
  // the list that was asked for last.
  fNames = BArrayString(true);
  fNames.Copy(names);
  if (fFigure->SkinType() == kSkinSubdivUnimesh) {
    if (!fMesh)
      if (GEOM* source = SubdivMesh(fFigure)) fMesh = GEOM_Clone(source);
    if (!fMesh) return 0;
    for (size_t k = 0; k < fNames.GetSize(); ++k) {
      long word = 0;
      const unsigned long bit = GEOM_GetGroupBit(fMesh, fNames[k].c_str(), &word);
      if (!bit) continue;
      for (long e = 0; e < fMesh->numbElems; ++e) {
        ELEMENT* el = fMesh->ElemAt(e);
        if ((el->groups[word] & bit) && !(el->flags & 0x21)) el->flags |= 0x20;
      }
    }
    return 0;
  }
  FreeUniMeshData();
  // The figure builds in its own unimesh fields and is emptied again below, so a unimesh it held
  // before this call is gone afterwards.
  if (fFigure->CreateUniMeshData(fNames, flag, false) < 0 || !fFigure->UnimeshGeom()) {
    fFigure->FreeUniMeshData();
    return 0;
  }
  // Taken over as copies; the figure's own data is then released, so it
  // no longer holds this mesh.
  GEOM* mesh = fFigure->UnimeshGeom();
  const long count = fFigure->UnimeshActorCount();
  fMesh = GEOM_Clone(mesh);
  if (!fMesh) {
    fFigure->FreeUniMeshData();
    return 0;
  }
  const long verts = fMesh->numbVerts > 0 ? fMesh->numbVerts : 0;
  fWeldMap = new long[static_cast<size_t>(verts > 0 ? verts : 1)]();
  if (fFigure->UnimeshWeldMap()) std::copy(fFigure->UnimeshWeldMap(), fFigure->UnimeshWeldMap() + verts, fWeldMap);
  fActorCount = static_cast<int32_t>(count > 0 ? count : 0);
  fActors = new DEActor3D*[static_cast<size_t>(fActorCount > 0 ? fActorCount : 1)]();
  fOffsets = new int64_t[static_cast<size_t>(fActorCount > 0 ? fActorCount : 1)]();
  fSliceCounts.assign(static_cast<size_t>(fActorCount), 0);
  // The offsets live on the actors and the figure's next build overwrites them, hence the copies.
  // A part with offset 300 and 120 vertices owns entries 300 to 419.
  for (int32_t i = 0; i < fActorCount; ++i) {
    fActors[i] = fFigure->UnimeshActor(i);
    fOffsets[i] = fActors[i] ? fActors[i]->UnimeshVertOffset() : 0;
    if (fActors[i] && fActors[i]->Geom()) fSliceCounts[static_cast<size_t>(i)] = fActors[i]->Geom()->numbVerts;
  }
  fFigure->FreeUniMeshData();
  return 0;
}

GEOM* DEFigureSubUnimesh::GetSubUnibodyGeom() {
  if (fMesh) return fMesh;
  if (fFigure && fFigure->SkinType() == kSkinSubdivUnimesh)
    if (GEOM* source = SubdivMesh(fFigure)) fMesh = GEOM_Clone(source);
  return fMesh;
}

int DEFigureSubUnimesh::UpdateUniMeshData() {
  if (fFigure && fFigure->SkinType() == kSkinSubdivUnimesh) {
    if (!fMesh) return -1;
    DEBendable* b = fFigure->GetSubdivBendable();
    EDGELIST* edges = b ? b->BendEdges() : nullptr;
    if (edges && edges->verts && fMesh->verts) {
      long n = static_cast<long>(edges->numbVerts);
      // The clone and the bendable can differ in size; then just the shorter length is copied.
      if (n != fMesh->numbVerts) {
        PB_CallAssert_(__FILE__, __LINE__);
        n = std::min(n, fMesh->numbVerts);
      }
      if (n > 0) std::memcpy(fMesh->verts, edges->verts, sizeof(VERTEX) * static_cast<size_t>(n));
    }
    return 0;
  }
  if (!fMesh || !fWeldMap) return -1;
  if (!fActors) return -2;
  for (int32_t i = 0; i < fActorCount; ++i) {
    DEActor3D* a = fActors[i];
    EDGELIST* edges = a ? a->DList() : nullptr;
    GEOM* geom = a ? a->Geom() : nullptr;
    if (!edges || !edges->verts || !geom) continue;
    // Never past the mesh, whatever the stored offset says.
    const int64_t at = fOffsets[i];
    if (at < 0 || at >= fMesh->numbVerts) continue;
    // The smallest of four lengths wins. Take a slice of 100 at offset 250 in a mesh of 400, whose
    // part has grown to 180: the part and its list allow 180, the mesh 150, the slice 100, so 100
    // are copied.
    long n = std::min<long>(geom->numbVerts, static_cast<long>(edges->numbVerts));
    n = std::min<long>(n, fMesh->numbVerts - static_cast<long>(at));
    if (static_cast<size_t>(i) < fSliceCounts.size()) n = std::min<long>(n, fSliceCounts[static_cast<size_t>(i)]);
    if (n > 0) std::memcpy(fMesh->verts + at, edges->verts, sizeof(VERTEX) * static_cast<size_t>(n));
  }
  return 0;
}

// The entry is cleared and not removed, because the index also selects the part's offset and slice
// count; UpdateUniMeshData passes over null entries.
void DEFigureSubUnimesh::ForgetActor(const DEActor3D* actor) {
  for (int32_t i = 0; actor && fActors && i < fActorCount; ++i)
    if (fActors[i] == actor) fActors[i] = nullptr;
}

bool DEFigureSubUnimesh::Match(DEFigure* figure, const BArrayString& names) const {
  if (figure != fFigure) return false;
  BArrayString sorted(true);
  sorted.Copy(names);
  return sorted == fNames;
}
