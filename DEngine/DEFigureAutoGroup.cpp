// Automatic grouping of a mesh by the nearest bone, and small questions
// about how a figure is stored.
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEFigureMorphCopy.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "MAT.h"
#include "PB_Assert.h"

namespace {

// Sorts the polygons of one actor's mesh into groups named after the figure's body parts, each
// polygon going to the part nearest its centre. AutoGroupActor moves the mesh into world space,
// gathers the candidate parts and compares polygon centres either with bone segments or, through a
// k-d tree, with the polygon centres of the parts' own meshes. It then puts the vertices back
// through the inverse matrix. HasBeenSaved stands apart and only reads stored names.
const char* const kSource = "DEngine/DEFigure";

struct BoneRecord {
  float start[3];
  float end[3];
  float xMax;
  DEActor3D* actor;
};

// The text before the last colon of the internal name. Groups are created and filled through this
// one function, so both steps agree on the name.
BString GroupNameOf(DEActor3D* a) { return a->InternalName().BeforeLast(':', true); }

// Falls back to the actor's own mesh when the alternate is missing or holds no mesh. The result
// can still be null, and both callers test for it.
GEOM* ReferenceOrOwn(DEActor3D* a) {
  ALTERNATE_ACTOR_GEOM* alt = a->FindAltGeomByInternalName("__setup_Reference__");
  return alt && alt->geom ? alt->geom : a->Geom();
}

// The centre of a polygon (plain average of its corners); false without
// corners.
bool Centre(GEOM* g, long e, VERTEX& c) {
  const ELEMENT* el = g->ElemAt(e);
  if (el->numbSets <= 0) return false;
  c = VERTEX{0, 0, 0};
  for (long k = 0; k < el->numbSets; ++k) {
    const VERTEX& v = g->verts[g->sets[el->start + k]];
    c.x += v.x;
    c.y += v.y;
    c.z += v.z;
  }
  c = VERTEX{c.x / el->numbSets, c.y / el->numbSets, c.z / el->numbSets};
  return true;
}

// Squared distance of c from the segment a-b (end points in double).
double SegmentDistance2(const VERTEX& c, const float a[3], const float b[3]) {
  // Starts from the nearer end point. With a=(0,0,0), b=(4,0,0), c=(1,2,0) the squared end
  // distances are 5 and 13, so best is 5.
  const double ca[3] = {c.x - a[0], c.y - a[1], c.z - a[2]};
  const double cb[3] = {c.x - b[0], c.y - b[1], c.z - b[2]};
  const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double da = ca[0] * ca[0] + ca[1] * ca[1] + ca[2] * ca[2];
  const double db = cb[0] * cb[0] + cb[1] * cb[1] + cb[2] * cb[2];
  double best = da < db ? da : db;
  const double along = ab[0] * ca[0] + ab[1] * ca[1] + ab[2] * ca[2];
  const double back = -(ab[0] * cb[0] + ab[1] * cb[1] + ab[2] * cb[2]);
  const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  // The distance to the infinite line counts only when c projects between the ends; a zero-length
  // bone keeps its end-point distance. In the example the cross product is (0,0,-8), and 64 / 16
  // gives 4, which beats 5.
  if (along > 0 && back > 0 && len2 > 0) {
    const double x[3] = {ca[1] * ab[2] - ca[2] * ab[1], ca[2] * ab[0] - ca[0] * ab[2], ca[0] * ab[1] - ca[1] * ab[0]};
    const double line = (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) / len2;
    if (line < best) best = line;
  }
  return best;
}

}  // namespace

int compareBonesXMax(const void* a, const void* b) {
  const float x = static_cast<const BoneRecord*>(a)->xMax;
  const float y = static_cast<const BoneRecord*>(b)->xMax;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Returns -1 without an actor or mesh, otherwise 0, even if some polygons found no part and kept
// their groups.
int DEFigure::AutoGroupActor(DEActor3D* actor, bool useReferenceMeshes) {
  if (!actor || !actor->Geom()) return -1;
  GEOM* mesh = actor->Geom();
  float world[4][4], inverse[4][4];
  actor->GetWorldMatrix(world);
  MAT_Inverse(4, world, inverse);
  MAT_VertTransform(mesh->verts, mesh->verts, mesh->numbVerts, world);

  std::vector<BoneRecord> bones;
  bones.reserve(static_cast<size_t>(NumActors()));
  std::vector<DEActor3D*> candidates;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (a && a->IsA(kBodyPart) && a != actor && !(a->Flags() & 0x2) && strcmp(a->InternalName().c_str(), "BODY") != 0)
      candidates.push_back(a);
  }
  // Counts with the same mesh choice as the loop that fills the tree, so the size given to it is
  // an upper limit; polygons without corners are counted but not added.
  unsigned long points = 0;
  if (useReferenceMeshes)
    for (DEActor3D* a : candidates)
      if (GEOM* g = ReferenceOrOwn(a)) points += static_cast<unsigned long>(g->numbElems);
  DEKdTree<DEActor3D*> tree(points);
  for (DEActor3D* a : candidates) {
    BoneRecord r;
    for (int k = 0; k < 3; ++k) {
      r.start[k] = a->OriginalOrigin()[k];
      r.end[k] = a->OriginalEndPoint()[k];
    }
    r.xMax = r.start[0] > r.end[0] ? r.start[0] : r.end[0];
    r.actor = a;
    bones.push_back(r);
    const BString name = GroupNameOf(a);
    GEOM_AddGroupName(mesh, name.c_str(), nullptr, nullptr);
    GEOM_PurgeUnusedGroups(mesh);
    GEOM_GroupExcludeFromGroup(mesh, name.c_str(), name.c_str());
    GEOM* bone = useReferenceMeshes ? ReferenceOrOwn(a) : nullptr;
    for (long e = 0; bone && e < bone->numbElems; ++e) {
      VERTEX c;
      if (Centre(bone, e, c)) tree.Add(c, a);
      else PB_CallAssert_(kSource, __LINE__);
    }
  }
  // The search below visits every bone and replaces the winner only on a strictly smaller
  // distance, so this order decides ties: the bone with the lower xMax wins.
  if (useReferenceMeshes) tree.Balance();
  else if (!bones.empty()) qsort(bones.data(), bones.size(), sizeof(BoneRecord), compareBonesXMax);
  GEOM_GroupRemoveAll(mesh, "BODY");

  for (long e = 0; e < mesh->numbElems; ++e) {
    VERTEX c;
    if (!Centre(mesh, e, c)) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    DEActor3D* winner = nullptr;
    if (useReferenceMeshes) {
      BArray<DEActor3D*> found(1, 4);
      if (tree.Lookup(c, 1, 1e18f, found, nullptr, nullptr)) winner = found[0];
    } else if (bones.empty()) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    } else {
      double best = FLT_MAX;
      for (const BoneRecord& r : bones) {
        const double d = SegmentDistance2(c, r.start, r.end);
        if (d < best) {
          best = d;
          winner = r.actor;
        }
      }
    }
    if (!winner) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    GEOM_GroupAddElem(mesh, GroupNameOf(winner).c_str(), static_cast<int>(e), nullptr);
  }
  MAT_VertTransform(mesh->verts, mesh->verts, mesh->numbVerts, inverse);
  return 0;
}

// One part stored as kind 2 with an extra name is enough when the figure has no file name itself.
bool DEFigure::HasBeenSaved() {
  if (!fResFileName.empty()) return true;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (a && a->StorageKind() == 2 && !a->StorageExtraName().empty()) return true;
  }
  return false;
}
