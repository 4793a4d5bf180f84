// Vertex groups of an actor: removal, renumbering, drawing as points, and the
// deletion of a polygon group that causes a renumbering.
#include <cstdint>
#include <cstring>
#include <vector>

#include "BBitArray.h"
#include "BPixMap.h"
#include "BPropertyRegistery.h"
#include "BVertGroupProperty.h"
#include "CPB_Context3d.h"
#include "DEActor3D.h"
#include "DEActorKeptData.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "MEM.h"
#include "PB_Assert.h"

namespace {

// Edits the actor's vertex groups, keeps their bits in step with the mesh, and draws one group as
// red points. Each group holds one bit per vertex, so its bits mean something only under the
// current vertex numbering. Deleting a polygon group drops vertices and yields a table from old to
// new numbers; that table renumbers the weight maps first, then the groups, and goes to SetGeom
// with the mesh. Drawing shares one index buffer between calls.
const char* const kSource = "DEngine/DEActor3D";

// Indices of the set bits of every drawn group; grown to the largest vertex
// count seen and reused.
std::vector<unsigned int> actorVertsIndexBuff;

}  // namespace

// Removes the first group of that name and answers 1, or 0 when none matches. A null name is
// compared as an empty one.
long DEActor3D::RemoveVertsGroupByName(const char* name) {
  for (auto it = fVertsGroups.begin(); it != fVertsGroups.end(); ++it)
    if (strcmp(it->group->fName.c_str(), name ? name : "") == 0) {
      // The erase destroys the entry and the stitch settings it holds, so a group pointing at them
      // must let go first. Settings from elsewhere are left alone.
      if (it->group->fClothSettings == it->stitch.get()) it->group->fClothSettings = nullptr;
      fVertsGroups.erase(it);
      return 1;
    }
  return 0;
}

// Moves each set bit from its old vertex number to table[old]; -1 means the vertex is gone. With
// table {0, -1, 1} two vertices are kept, and a group with bits 0 and 2 set ends with bits 0 and 1
// set.
void DEActor3D::ReindexVertsGroups(const BArray<long>& table) {
  const long length = table.GetCount();
  long kept = 0;
  for (long j = 0; j < length; ++j)
    if (table[j] >= 0) ++kept;
  for (DEActorVertsGroup& entry : fVertsGroups) {
    BVertGroupProperty* group = entry.group.get();
    if (!group) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    if (group->fVertBits.GetSize() != length) PB_CallAssert_(kSource, __LINE__);
    BBitArray renumbered(static_cast<int>(kept));
    bool whole = true;
    for (long j = 0; j < length; ++j) {
      if (table[j] == -1) continue;
      // New numbers must lie in 0 to kept - 1, the size of the new bit array.
      if (table[j] >= kept || table[j] < 0) {
        PB_CallAssert_(kSource, __LINE__);
        whole = false;
        break;
      }
      if (group->fVertBits.GetBit(static_cast<int>(j))) renumbered.SetBit(static_cast<int>(table[j]));
    }
    // A table that does not fit leaves the group as it was.
    if (whole) group->fVertBits = renumbered;
  }
}

void DEActor3D::DeletePolygonGroup(const char* groupName) {
  if (!groupName || !fGeom) return;
  UnshareGeom();
  // Read after UnshareGeom and held in a local, so the unlock at the end reaches the same mutex
  // that was locked, whatever SetGeom does to fGeom.
  GEOM* geom = fGeom;
  if (!geom) return;
  geom->mutex.Lock();
  GEOM_DeleteElemsByGroup(geom, groupName);
  BArray<long> table;
  GEOM_DeleteUnusedVerts(geom, true, false, &table);
  // In setup mode the mesh is only set again: no renumbering, storage change or weld rebuild
  // follows.
  if (fScene && (fScene->ChangeFlags() & DEScene::kSetupMode)) {
    SetGeom(geom, nullptr, true, nullptr);
  } else {
    // While an alternate geometry is shown, the weight maps, vertex groups
    // and morphs still number the vertices of the actor's own mesh, which
    // this deletion leaves untouched: renumbering them after the shown mesh
    // would lose them for the own mesh that comes back.
    if (fCurAltGeom != 0) table.Resize(0, false);
    if (table.GetCount() > 0) {
      for (DEWeightMap* map : fWeightMaps)
        if (map) map->ReIndex(table);
      ReindexVertsGroups(table);
    }
    SetGeom(geom, nullptr, true, table.GetCount() > 0 ? &table : nullptr);
    // Kind 5 is the one WriteGeomInfoBlock writes as a geomCustom block, with the mesh itself in
    // the text.
    SetStorageInfo(5, 0, nullptr, nullptr);
    // Weld maps pair vertex numbers, so they are rebuilt once the new mesh is in place, for this
    // actor and for those attached to it.
    UpdateActorWeldGoalsAll(this);
    if (fFigure) fFigure->DeleteDravoUnimesh();
    SetMtlModified(true, fFigure != nullptr);
  }
  geom->mutex.Unlock();
}

void DEActor3D::DrawVertsGroup(BVertGroupProperty* group) {
  CPB_Context3d* context = gSreeDContext;
  if (!group || !context || fVertsGroups.empty()) return;
  bool mine = false;
  // Compares pointers only, so the group is not read until it is known to be in this actor's list.
  for (const DEActorVertsGroup& g : fVertsGroups) mine = mine || g.group.get() == group;
  if (!mine || !fScene || !fGeom || !fDList || !fDList->verts) return;
  context->SetLightCache(2);
  context->SetSpecularColor(CPB_Point3d{0.0f, 0.0f, 0.0f});
  context->SetAmbientColor(CPB_Point3d{0.0f, 0.0f, 0.0f});
  const long count = fGeom->numbVerts;
  if (count <= 0 || count > 0x7fffffff) return;
  try {
    if (actorVertsIndexBuff.size() < static_cast<size_t>(count)) actorVertsIndexBuff.resize(static_cast<size_t>(count));
  } catch (...) {
    return;
  }
  if (gMemAllocFailed) return;
  unsigned int n = 0;
  const int bits = group->fVertBits.GetSize();
  // The buffer may be longer than this group needs; only its first n entries belong to this draw.
  for (int i = 0; i < bits && i < count; ++i)
    if (group->fVertBits.GetBit(i)) actorVertsIndexBuff[n++] = static_cast<unsigned int>(i);
  float focal = 0.0f;
  if (fScene->fCurrentCamera) fScene->fCurrentCamera->GetFocalLength(&focal);
  const float f = focal == 0.0f ? 1.0f : -1.0f;
  const uint32_t vertexCount = fDList->numbVerts < static_cast<uint32_t>(count) ? fDList->numbVerts
                                                                                : static_cast<uint32_t>(count);
  context->SetVerticesArray(reinterpret_cast<CPB_Point3d*>(fDList->verts), 3, vertexCount);
  float view[4][4];
  memcpy(view, fScene->fViewMatrix, sizeof view);
  context->TransformVertices(&view[0][0], CPB_Point3d{f, f, -1.0f}, CPB_Point3d{0.0f, 0.0f, 0.0f}, 0);
  // The context's clipping state is kept and put back after the points are drawn.
  const unsigned char clipped = context->ZClipped();
  context->SetZClipped(0);
  CPB_Point3d red = {1.0f, 0.0f, 0.0f};
  context->RenderPointCloud(actorVertsIndexBuff.data(), n, &red);
  context->SetZClipped(clipped);
}

bool DEActor3D::AttachProperty(BDynamicProperty* property, bool replace) {
  return MakePropertyRegistry().AttachProperty(property, replace);
}

// Looking up a property does not make a registry; without one the answer is null.
BDynamicProperty* DEActor3D::GetProperty(unsigned int id) {
  return fPropertyRegistry ? fPropertyRegistry->GetProperty(id) : nullptr;
}
