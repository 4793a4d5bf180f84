// Zone props: the falloff curve, zone groups, weight maps and placing of the
// props that limit where a deformer prop acts, and the sphere zone prop.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "BAcmSpline.h"
#include "BFile.h"
#include "BStringUtils.h"
#include "DEActor3D.h"
#include "DEDeformerProp.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MAT.h"
#include "MEMaterial.h"

// Weighs an actor's vertices for the deformers that a zone limits. The sphere zone takes the
// falloff at a vertex's distance times its painted weight, after an optional group mask, while the
// base class uses the painted weight alone. IZoneProp has to run before any weighing, since
// without its curve the falloff is 0. The weight map name ties a zone to the maps on its users'
// target actors; it is made on first need and written out when the zone is saved.
bool gZonePropCreated = false;

namespace {

// The default falloff: 1 at the centre, 0 at the boundary, an S between.
const float kDefaultCurve[4][2] = {{0.0f, 1.0f}, {0.2f, 0.93f}, {0.8f, 0.07f}, {1.0f, 0.0f}};

void SetChannel(DEActor3D* actor, int code, double value) {
  DEParm* p = actor->FindParmByCode(code);
  // An actor without this channel is left as it is.
  if (!p) return;
  p->SetValueAllKeys(static_cast<float>(value));
  p->SetInitValue(static_cast<float>(value), false);
}

}  // namespace

DEZoneProp::DEZoneProp(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEProp(id, scene, handler) {
  // The destructor leaves this set, so it tells that a zone was once made, not that one still
  // exists.
  gZonePropCreated = true;
}

DEZoneProp::~DEZoneProp() {
  // Users keep their channels; only the weight maps this zone named go.
  const std::vector<DEDeformerProp*> users = fUsedBy;
  // Walks a copy of the list, so a user that unregisters itself during the call cannot upset the
  // loop.
  for (DEDeformerProp* user : users)
    if (user) user->ReleaseWeightMaps();
}

void DEZoneProp::IZoneProp() {
  IProp();
  SetDisplayStyleValue(2);
  IncludeInDepthCalc(false);
  SetDynamicsLock(true);
  SetFlag(kFlagOwnMaterials, true);
  // The curve must exist before DefaultCurve, which returns at once without one.
  fCurve.reset(new BAcmSpline(0.0f, 1.0f, 1.0f, 0.0f, 0.0f));
  DefaultCurve();
  fUseCount = 0;
  fUsingGroups = false;
  fZoneGroups.clear();
  SetFlag(kFlagCastsShadows, false);
  fUsesWeightMap = false;
}

void DEZoneProp::DefaultCurve() {
  if (!fCurve) return;
  // Points count from 1. Deleting from the last down keeps the numbers of the remaining points
  // valid.
  for (short n = fCurve->GetNumberOfSplinePoints(); n >= 1; --n) fCurve->DeleteSplinePoint(n);
  for (const auto& point : kDefaultCurve) fCurve->AddSplinePoint(point[0], point[1], 0);
  fCurve->CreateCoefficients();
}

// Negative distances count as the centre; anything beyond 1, or a zone without a curve, gives 0.
float DEZoneProp::GetFalloffValue(float x) {
  const float d = x < 0.0f ? 0.0f : x;
  if (d > 1.0f || !fCurve) return 0.0f;
  return fCurve->GetYVal(d);
}

void DEZoneProp::AddZoneGroup(const char* name) {
  if (!name || IncludesZoneGroup(name, nullptr)) return;
  fZoneGroups.emplace_back(name);
}

void DEZoneProp::AddZoneGroups(const std::vector<std::string>& names) {
  // Seeded with the names already held, so duplicates of those and repeats within the argument are
  // both dropped while the order of first appearance stays.
  std::unordered_set<std::string> held(fZoneGroups.begin(), fZoneGroups.end());
  for (const std::string& name : names)
    if (held.insert(name).second) fZoneGroups.push_back(name);
}

void DEZoneProp::RemoveZoneGroup(const char* name) {
  if (!name) return;
  auto at = std::find(fZoneGroups.begin(), fZoneGroups.end(), std::string(name));
  if (at != fZoneGroups.end()) fZoneGroups.erase(at);
}

// The position is written only when the name is found.
bool DEZoneProp::IncludesZoneGroup(const char* name, int* position) const {
  if (!name) return false;
  for (size_t i = 0; i < fZoneGroups.size(); ++i)
    if (fZoneGroups[i] == name) {
      if (position) *position = static_cast<int>(i);
      return true;
    }
  return false;
}

// Sets weights to 1 for the vertices of each polygon in at least one of the zone's groups, and to
// 0 for the others. A vertex shared by an inside and an outside polygon gets 1. Without geometry
// the buffer is left untouched.
void DEZoneProp::CalcGroupWeight(DEActor3D* actor, float* weights, long count) {
  GEOM* geom = actor ? actor->Geom() : nullptr;
  if (!geom || !weights) return;
  for (long i = 0; i < count; ++i) weights[i] = 0.0f;
  struct Bit {
    unsigned long mask;
    long word;
  };
  // Group names are looked up once here, not per polygon; a name this mesh does not have yields
  // mask 0 and is skipped.
  std::vector<Bit> bits;
  for (const std::string& name : fZoneGroups) {
    long word = 0;
    const unsigned long mask = GEOM_GetGroupBit(geom, name.c_str(), &word);
    if (mask != 0) bits.push_back(Bit{mask, word});
  }
  if (bits.empty()) return;
  for (long e = 0; e < geom->numbElems; ++e) {
    const ELEMENT* el = geom->ElemAt(e);
    bool inside = false;
    for (const Bit& b : bits)
      if (b.word >= 0 && b.word < geom->GroupWords() && (el->groups[b.word] & b.mask)) inside = true;
    if (!inside) continue;
    for (long k = 0; k < el->numbSets; ++k) {
      const long v = geom->sets[el->start + k];
      if (v >= 0 && v < count) weights[v] = 1.0f;
    }
  }
}

const BString& DEZoneProp::WeightMapName() {
  // The name is kept once made, so maps created now and the name saved later agree.
  if (fWeightMapName.IsEmpty()) fWeightMapName = BMakeShortUUID();
  return fWeightMapName;
}

// Gives each target actor of each user a map under the zone's name. An actor that already has one
// keeps its painted values, which also covers an actor targeted by two users.
void DEZoneProp::MakeAllWeightMaps() {
  const std::vector<DEDeformerProp*> users = fUsedBy;
  for (DEDeformerProp* user : users) {
    if (!user) continue;
    // The list belongs to the caller and is freed at the end of each pass; it may be null.
    std::unique_ptr<std::vector<DEActor3D*>> actors(user->MakeTargetActorList());
    for (size_t i = 0; actors && i < actors->size(); ++i) {
      DEActor3D* actor = (*actors)[i];
      if (!actor) continue;
      const BString& name = WeightMapName();
      if (actor->GetWeightMapByName(name.c_str())) continue;
      DEWeightMap* map = actor->AddWeightMap(name.c_str());
      if (!map) continue;
      map->AddRef();
      // A weight of 1 leaves the falloff unchanged until someone paints the map.
      if (GEOM* g = actor->Geom()) map->Allocate(g->numbVerts, 1.0f);
    }
  }
}

void DEZoneProp::ReleaseAllWeightMaps() {
  const std::vector<DEDeformerProp*> users = fUsedBy;
  for (DEDeformerProp* user : users)
    if (user) user->ReleaseWeightMaps();
}

std::vector<DEActor3D*>* DEZoneProp::MakeTargetActorList() const {
  // Only the first user is asked. Null means that there is no user, or that it returned no list.
  return fUsedBy.empty() || !fUsedBy.front() ? nullptr : fUsedBy.front()->MakeTargetActorList();
}

void DEZoneProp::AddUsedBy(DEDeformerProp* prop) {
  if (prop && std::find(fUsedBy.begin(), fUsedBy.end(), prop) == fUsedBy.end()) fUsedBy.push_back(prop);
}

void DEZoneProp::RemoveUsedBy(DEDeformerProp* prop) {
  fUsedBy.erase(std::remove(fUsedBy.begin(), fUsedBy.end(), prop), fUsedBy.end());
}

// On false, out is not written, so the caller supplies its own default.
bool DEZoneProp::MapValue(DEWeightMap* map, long i, float* out) const {
  if (!fUsesWeightMap || !map || i < 0 || i >= map->NumValues()) return false;
  *out = map->Values()[i];
  return true;
}

// The base zone has no shape: a vertex without a painted value gets full weight 1.
void DEZoneProp::CalcVertFactors(const VERTEX*, long n, float* weights, DEActor3D*, DEWeightMap* map) {
  if (!weights) return;
  for (long i = 0; i < n; ++i)
    if (!MapValue(map, i, &weights[i])) weights[i] = 1.0f;
}

void DEZoneProp::AddZoneParms() { DEAddStandardPlacingParms(this); }

void DEZoneProp::PositionToParent() {
  DEActor3D* parent = Parent();
  if (!parent) return;
  // Measured in the parent's own frame, where the zone's channels place it.
  float box[6];
  DEOwnMeshBox(parent, box);
  // The box holds its minimum in 0 to 2 and its maximum in 3 to 5. For a box from (-1, 0, -1) to
  // (1, 5, 1) the extent is 5, so channel 10 gets 4 and channels 4 to 6 get the centre (0, 2.5,
  // 0).
  const float extent = std::max(box[3] - box[0], std::max(box[4] - box[1], box[5] - box[2]));
  SetChannel(this, 10, static_cast<float>(0.8 * static_cast<double>(extent)));
  for (int k = 0; k < 3; ++k) SetChannel(this, 4 + k, (box[k] + box[k + 3]) * 0.5);
  Interpolate();
}

void DEZoneProp::SaveZoneStuff(BFile* file) {
  if (!file) return;
  file->printf("\tnewFalloffCurve\n");
  // Without a curve the block is still opened and closed, only empty.
  for (short n = 1; fCurve && n <= fCurve->GetNumberOfSplinePoints(); ++n) {
    float x = 0.0f, y = 0.0f;
    fCurve->GetSplinePoint(n, x, y);
    file->printf("\tfalloffCpt %g %g\n", static_cast<double>(x), static_cast<double>(y));
  }
  file->printf("\tendFalloffCurve\n");
  if (!fZoneGroups.empty()) {
    file->printf("\tzoneGroups");
    for (const std::string& name : fZoneGroups) file->printf("\t %s", DEWriteSafeText(name.c_str()).c_str());
    file->printf("\n");
  }
  file->printf("\tusingGroups %d\n", fUsingGroups ? 1 : 0);
  file->printf("\tusesWeightMap %d\n", fUsesWeightMap ? 1 : 0);
  // The map as the actor's weightMap block names it.
  file->printf("\tzoneMap %s\n", DEWriteSafeLineName(WeightMapName().c_str()).c_str());
}

// ---------------------------------------------------------------------------
// the sphere zone prop

void DESphereZoneProp::ISphereZoneProp() {
  // Runs first because it builds the curve that CalcVertFactors reads through GetFalloffValue.
  IZoneProp();
  SetDisplayStyleValue(2);
  IncludeInDepthCalc(false);
  SetDynamicsLock(true);
  SetFlag(kFlagOwnMaterials, true);
}

void DESphereZoneProp::BuildGeom() {
  if (!DELoadHelperGeometry(this, ":Runtime:geometries:props:ball.obj", false)) return;
  // The ball of radius 0.05 standing on the origin becomes the unit sphere
  // about it.
  float move[4][4], scale[4][4], both[4][4];
  // The move has to come before the scale: y from 0 to 0.1 becomes -0.05 to 0.05, then -1 to 1.
  // Scaled first, the ball would span 0 to 2 and the move would shift it by only 0.05.
  MAT_Translate(move, 0.0f, -0.05f, 0.0f);
  MAT_Scale(scale, 20.0f, 20.0f, 20.0f);
  MAT_Concat4x4(move, scale, both);
  GEOM* g = Geom();
  MAT_VertTransform(g->verts, g->verts, g->numbVerts, both);
  // Bounds are taken after the vertices have moved, so they describe the unit sphere.
  CalcBounds();
  InitDList();
  SetEndPoint(0.0f, 0.6f, 0.0f);
  SetConformEndPoint(0.0f, 0.6f, 0.0f);
  MEMaterial* preview = FindMaterial("Preview");
  if (!preview) preview = AddMaterial("Preview");
  if (preview) {
    preview->fKdColor = MEMaterialColor4(0.13f, 0.764965f, 0.166598f, 1.0f);
    preview->fKsColor = MEMaterialColor4(0.1f, 0.1f, 0.1f, 1.0f);
  }
}

void DESphereZoneProp::CalcVertFactors(const VERTEX* verts, long n, float* factors, DEActor3D* actor,
                                       DEWeightMap* map) {
  if (n < 2 || !verts || !factors) return;
  // Vertices into the zone's own space, where its surface lies at 1. They
  // are taken where the actor shows them, its own scale included, as the
  // deformers move them: an actor stretched by a scale its children do not
  // take would otherwise be weighed as if it were not stretched.
  float actorWorld[4][4], toZone[4][4];
  if (actor)
    memcpy(actorWorld, actor->fVertexWorldMat, sizeof actorWorld);
  else
    MAT_Identity(actorWorld);
  // The first matrix applies first: actor to world, then world to zone.
  MAT_Concat4x4(actorWorld, fInverseMat, toZone);
  std::vector<VERTEX> points(static_cast<size_t>(n));
  MAT_VertTransform(verts, points.data(), n, toZone);
  const float* painted = nullptr;
  if (map && UsesWeightMap()) {
    // A map shorter than the mesh is enlarged before its values are fetched, so that painted[i]
    // stays in range for each vertex.
    if (map->NumValues() < n) map->Allocate(n, 0.0f);
    painted = map->Values();
  }
  // The factors buffer first serves as a mask of exact 0 and 1, which is why the loop can compare
  // with 0.0f.
  if (UsingGroups()) CalcGroupWeight(actor, factors, n);
  for (long i = 0; i < n; ++i) {
    if (UsingGroups() && factors[i] == 0.0f) continue;
    const VERTEX& p = points[static_cast<size_t>(i)];
    const float d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    float f = GetFalloffValue(d);
    if (painted) f *= painted[i];
    // Replaces the mask value. A falloff of 0.8 with a painted weight of 0.5 gives 0.4.
    factors[i] = f;
  }
}

bool DESphereZoneProp::DoSave(BFile* file) {
  if (!file) return false;
  // Skipping an unselected zone is a success, not a failed save.
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  bool ok = file->printf("\nsphereZoneProp %s\n\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  WriteActorBlock(file);
  // The write stands left of the &&, so it runs even after an earlier one failed.
  ok = file->printf("\tbuildSphere\n") && ok;
  SaveZoneStuff(file);
  return file->printf("\t}\n") && ok;
}
