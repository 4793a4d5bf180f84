// Whole-figure pose tools: ground placement, the initial position, pose and
// character records, and small maintenance operations (forgotten partners,
// custom data, morph switching, bone lookup, back faces, material renames).
#include <cstring>

#include <vector>
#include <utility>

#include "BBitArray.h"
#include "BMap.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "PB_Assert.h"

namespace {

// Keeps a figure's parameters in fixed slots of plain float arrays, and places the figure by
// measuring the lowest point of its parts and shifting the children of BODY by the difference.
// Parts are looked up by name, and a standard part the figure lacks is passed over. Both record
// appliers set values first, run ApplyParms on the parts they visit and then on BODY, and end with
// a notification; the character one also measures before and after, so that rescaling keeps the
// standing height. Later functions walk the actor list, and some borrow the globals gSelectedActor
// and gReDrawOff for the length of the call.
const char kSource[] = "DEFigurePose.cpp";

// Standard parts in the order of their place in the records.
const char* const kRecordParts[17] = {"head",   "neck",   "chest",  "abdomen",  "hip",      "lThigh",
                                      "rThigh", "lShin",  "rShin",  "lFoot",    "rFoot",    "lShldr",
                                      "rShldr", "lForeArm", "rForeArm", "lHand", "rHand"};
// The order in which the parts are visited.
const char* const kVisitOrder[17] = {"head",  "neck",     "chest",  "abdomen", "hip",    "lThigh",
                                     "lShin", "lShldr",   "lForeArm", "lHand", "lFoot",  "rThigh",
                                     "rShin", "rShldr",   "rForeArm", "rHand", "rFoot"};

// The place found here fixes which slots a part owns, whatever the visiting order: lForeArm is
// visited ninth but has p = 13, so its pose values sit at 66 + 3 * 13 = 105 to 107. Callers use
// the result unchecked, which holds because both tables carry the same 17 names; a name added to
// the visit order alone would give -1 and reach slots 63 to 65. Reordering kRecordParts would
// change the meaning of records already filled.
int RecordIndex(const char* name) {
  for (int p = 0; p < 17; ++p)
    if (strcmp(kRecordParts[p], name) == 0) return p;
  return -1;
}

// Measuring and moving share this test, so the parts that can set the lowest point are of the same
// kinds as those that can be shifted. Null gives false, which lets callers pass list entries
// unchecked.
bool Measured(DEActor3D* a) {
  return a && (a->IsA(DESceneObject::kBodyPart) || a->IsA(DESceneObject::kProp) || a->IsA(DESceneObject::kHairProp));
}

float ValueOf(DEParm* p) {
  float v = 0.0f;
  if (p) p->GetValue(&v);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// ground placement

void doActorGetPositionedBounds(DEActor3D* part, float* minimum) {
  if (!Measured(part) || !minimum) return;
  // A mesh without a single vertex (a figure file's empty group) has no
  // lowest point: its bounds would read as zero and pin the figure's
  // lowest point to the ground wherever it stands.
  if (part->Geom() && part->Geom()->numbVerts <= 0) return;
  float b[6], c[3];
  part->GetPositionedBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &c[0], &c[1], &c[2]);
  // The minimum is only ever lowered, so the caller must start it above anything a part can reach.
  if (b[1] < *minimum) *minimum = b[1];
}

// Takes a shift in world space and adds it to the part's own translation parameters, which work in
// the parent's space. If the parent is scaled by 2, a world shift of 0.5 becomes 0.25 here.
void dropBodyActor(DEActor3D* part, const VERTEX* delta) {
  if (!Measured(part) || !delta || !part->Parent()) return;
  DEActor3D* parent = part->Parent();
  float placement[4][4], inv[4][4];
  parent->GetVertexWorldMat(placement);
  // A shift is a direction and not a point, so the parent's own position must not enter the
  // conversion; left in, it would be subtracted from the delta.
  placement[3][0] = placement[3][1] = placement[3][2] = 0.0f;
  // A parent matrix that cannot be inverted, such as one scaled to zero on an axis, leaves the
  // shift in world units.
  if (MAT_Inverse(4, placement, inv) != 0) MAT_Identity(inv);
  VERTEX local;
  MAT_VertTransform(delta, &local, 1, inv);
  static const char* kNames[3] = {"xtran", "ytran", "ztran"};
  for (int k = 0; k < 3; ++k) {
    // The internal name is tried first, then the display name, then codes 4 to 6 for x, y and z.
    // An axis with none of these is left unmoved.
    DEParm* p = part->FindParmByInternalName(kNames[k]);
    if (!p) p = part->FindParmByName(kNames[k]);
    if (!p) p = part->FindParmByCode(4 + k);
    // Indexing from local.x relies on VERTEX holding x, y and z as consecutive floats.
    if (p) p->SetValue(ValueOf(p) + (&local.x)[k]);
  }
  for (long i = 0; i < part->NumParms(); ++i) {
    DEParm* p = part->Parms().GetAt(static_cast<int>(i));
    if (p && p->Code() >= 1 && p->Code() <= 3) p->AddKey(-1);
  }
  parent->ApplyParms();
}

void doActorSaveInit(DEActor3D* part) {
  if (part) part->SaveInitPosition();
}

// Gives the lowest y of the measured parts both through the reference and as the result. When no
// part is measured, both are the starting value of 100000.
float DEFigure::GetHeightAboveGround(float& height) {
  // The running minimum belongs to this measurement alone.
  float minimum = 100000.0f;
  ResolveInkyChains(nullptr);
  for (long i = 0; i < NumActors(); ++i) doActorGetPositionedBounds(ActorAt(i), &minimum);
  height = minimum;
  return minimum;
}

// Shifts by the difference between the wanted and the measured height: with the lowest point at
// 0.2 and a height of 0, the children of BODY move by -0.2. BODY itself keeps its parameters.
// Returns 0 without moving anything when there is no BODY.
int DEFigure::SetHeightAboveGround(float height) {
  float lowest = 0.0f;
  GetHeightAboveGround(lowest);
  DEActor3D* body = FindBodyPartByExternalName("BODY");
  if (!body) return 0;
  const VERTEX delta{0.0f, height - lowest, 0.0f};
  for (long i = 0; i < body->Children().GetCount(); ++i) dropBodyActor(body->Children().GetAt(static_cast<int>(i)), &delta);
  return 1;
}

void DEFigure::SaveInitPosition() {
  for (long i = 0; i < NumActors(); ++i) doActorSaveInit(ActorAt(i));
  fSavedFigureCodes[0] = fFigureCodes[1];
  fSavedFigureCodes[1] = fFigureCodes[0];
  fSavedFigureType = fFigureType;
}

// ---------------------------------------------------------------------------
// pose and character records

void DEFigure::GetPoseSet(float* record) {
  // Slots of a missing part or parameter are not written, so the caller should fill the record
  // beforehand if it will read them all. The highest slot used is 126, which calls for at least
  // 127 floats.
  if (!record) return;
  for (const char* name : kVisitOrder) {
    DEActor3D* part = FindBodyPartByExternalName(name);
    if (!part) continue;
    const int p = RecordIndex(name);
    for (int k = 0; k < 3; ++k)
      if (DEParm* r = part->FindParmByCode(k + 1)) record[66 + 3 * p + k] = ValueOf(r);
  }
  if (DEActor3D* body = FindBodyPartByExternalName("BODY")) {
    for (int k = 0; k < 3; ++k)
      if (DEParm* r = body->FindParmByCode(k + 1)) record[117 + k] = ValueOf(r);
    static const char* kNames[3] = {"xtran", "ytran", "ztran"};
    for (int k = 0; k < 3; ++k) body->GetParmValue(kNames[k], &record[124 + k]);
  }
  // The codes go into the gap between BODY's values at 117 to 119 and its translation at 124 to
  // 126. They must fit in those four floats, or this copy would overwrite the translation stored
  // just above.
  memcpy(&record[120], fFigureCodes, sizeof fFigureCodes);
}

// Reads the slots GetPoseSet fills, except the figure codes from 120 on, which are not applied.
// Without a record, a BODY or a movie it returns 0 before anything has changed.
int DEFigure::ApplyPoseSet(const float* record) {
  DEActor3D* body = FindBodyPartByExternalName("BODY");
  if (!record || !body || !gMovie) return 0;
  if (fScene) fScene->ApplySceneParmsFromFigure(this);
  ResolveInkyChains(nullptr);
  static const char* kNames[3] = {"xtran", "ytran", "ztran"};
  for (int k = 0; k < 3; ++k) body->SetParmValue(kNames[k], record[124 + k]);
  for (const char* name : kVisitOrder) {
    DEActor3D* part = FindBodyPartByExternalName(name);
    if (!part) continue;
    const int p = RecordIndex(name);
    for (int k = 0; k < 3; ++k)
      if (DEParm* r = part->FindParmByCode(k + 1)) r->SetValue(record[66 + 3 * p + k]);
    part->ApplyParms();
  }
  for (int k = 0; k < 3; ++k)
    if (DEParm* r = body->FindParmByCode(k + 1)) r->SetValue(record[117 + k]);
  body->ApplyParms();
  if (fScene) fScene->ApplySceneParmsFromFigure(this);
  NotifyHandler(1072, nullptr);
  return 1;
}

// Uses a layout of its own that overlaps the pose slots, so the two records need separate buffers.
// Each part has four scale slots from 67 + 4 * p, ending at 134 for rHand, then one taper slot
// from 135 to 151; BODY's scales fill 152 to 155, so the record needs 156 floats.
void DEFigure::GetCharacterSet(float* record) {
  if (!record) return;
  if (DEActor3D* body = FindBodyPartByExternalName("BODY")) {
    body->GetParmValue("ytran", &record[66]);
    body->GetParmValue("scale", &record[155]);
    body->GetParmValue("xScale", &record[152]);
    body->GetParmValue("yScale", &record[153]);
    body->GetParmValue("zScale", &record[154]);
  }
  for (const char* name : kVisitOrder) {
    DEActor3D* part = FindBodyPartByExternalName(name);
    if (!part) continue;
    const int p = RecordIndex(name);
    part->GetParmValue("xScale", &record[67 + 4 * p]);
    part->GetParmValue("yScale", &record[68 + 4 * p]);
    part->GetParmValue("zScale", &record[69 + 4 * p]);
    part->GetParmValue("scale", &record[70 + 4 * p]);
    part->GetParmValue("taper", &record[135 + p]);
  }
}

int DEFigure::ApplyCharacterSet(const float* record) {
  DEActor3D* body = FindBodyPartByExternalName("BODY");
  if (!record || !body || !gMovie) return 0;
  if (fScene) fScene->ApplySceneParmsFromFigure(this);
  float before = 0.0f;
  // Must be measured before any scale changes, since this is the height the figure is brought back
  // to. The stored ytran in slot 66 is not read here.
  GetHeightAboveGround(before);
  body->SetParmValue("scale", record[155]);
  body->SetParmValue("xScale", record[152]);
  body->SetParmValue("yScale", record[153]);
  body->SetParmValue("zScale", record[154]);
  for (const char* name : kVisitOrder) {
    DEActor3D* part = FindBodyPartByExternalName(name);
    if (!part) continue;
    const int p = RecordIndex(name);
    part->SetParmValue("xScale", record[67 + 4 * p]);
    part->SetParmValue("yScale", record[68 + 4 * p]);
    part->SetParmValue("zScale", record[69 + 4 * p]);
    part->SetParmValue("scale", record[70 + 4 * p]);
    part->SetParmValue("taper", record[135 + p]);
    part->ApplyParms();
  }
  body->ApplyParms();
  if (fScene) fScene->ApplySceneParmsFromFigure(this);
  float after = 0.0f;
  GetHeightAboveGround(after);
  // If the lowest point was at 0 and longer legs push it to -0.3, the children of BODY are raised
  // by 0.3. The second measurement is meaningful only after ApplyParms has run on the parts and
  // BODY.
  const VERTEX delta{0.0f, before - after, 0.0f};
  for (long i = 0; i < body->Children().GetCount(); ++i) dropBodyActor(body->Children().GetAt(static_cast<int>(i)), &delta);
  if (fScene) fScene->ApplySceneParmsFromFigure(this);
  NotifyHandler(1072, nullptr);
  return 1;
}

// ---------------------------------------------------------------------------
// maintenance

void DEFigure::DeletingProvider(BDependentProvider* p) {
  // One provider may fill several of these roles at once, so each pointer is tested on its own and
  // cleared before the provider is removed.
  if (fConformingTarget && static_cast<BDependentProvider*>(fConformingTarget) == p) fConformingTarget = nullptr;
  if (fGoalCenterOfMassProp && static_cast<BDependentProvider*>(fGoalCenterOfMassProp) == p)
    fGoalCenterOfMassProp = nullptr;
  if (fCenterOfMassProp && static_cast<BDependentProvider*>(fCenterOfMassProp) == p) fCenterOfMassProp = nullptr;
  RemoveProvider(p);
}

// A key already present has its value and both flags overwritten; a new key is added.
void DEFigure::SetCustomData(const BString& key, const BString& value, bool first, bool second) {
  FigureCustomData& entry = fCustomData[key];
  entry.value = value;
  entry.first = first;
  entry.second = second;
}

// A missing key gets a default text that a stored value could equal, so use HasCustomData to tell
// whether the key exists.
BString DEFigure::CustomData(const BString& key) const {
  auto it = fCustomData.find(key);
  return it == fCustomData.end() ? BString("") : it->second.value;
}

bool DEFigure::HasCustomData(const BString& key) const { return fCustomData.find(key) != fCustomData.end(); }

// Works in two ways. With a list, it sets or clears the disabled flag on every entry and leaves
// changedOut alone. Without one, it switches the figure's parameters of code 42 and reports those
// it really changed. Passing that report back as the list with the opposite setting restores the
// earlier state: of three morphs with one already disabled, disabling reports two, and enabling
// those two leaves the third off.
void DEFigure::EnableAllMorphs(bool enable, BArray<DEParm*>* parms, BArray<DEParm*>* changedOut) {
  if (parms) {
    for (long i = 0; i < parms->GetCount(); ++i) {
      DEParm* p = (*parms)[i];
      if (p) p->SetFlags(enable ? (p->Flags() & ~kParmDisabled) : (p->Flags() | kParmDisabled));
    }
    return;
  }
  if (!changedOut) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  while (changedOut->GetCount() > 0) changedOut->Remove(changedOut->GetCount() - 1);
  for (long a = 0; a < NumActors(); ++a) {
    DEActor3D* actor = ActorAt(a);
    if (!actor) continue;
    for (long i = 0; i < actor->NumParms(); ++i) {
      DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
      if (!p || p->Code() != 42) continue;
      const bool off = (p->Flags() & kParmDisabled) != 0;
      if (enable && off) {
        p->SetFlags(p->Flags() & ~kParmDisabled);
        changedOut->Append(p);
      } else if (!enable && !off) {
        p->SetFlags(p->Flags() | kParmDisabled);
        changedOut->Append(p);
      }
    }
  }
}

bool DEFigure::HasMorphs() {
  for (long a = 0; a < NumActors(); ++a)
    if (ActorAt(a) && ActorAt(a)->HasTargetParm()) return true;
  return false;
}

void DEFigure::MergeAllZonesToWeightMap() {
  for (long a = 0; a < NumActors(); ++a) {
    DEActor3D* actor = ActorAt(a);
    if (!actor) continue;
    for (long i = 0; i < actor->NumParms(); ++i) {
      DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
      if (!p || !p->IsA(DESceneObject::kDeformerParmKind)) continue;
      // The cast is valid only because of the kind test above.
      DEDeformerParm* d = static_cast<DEDeformerParm*>(p);
      if (d->PrimaryDeformer() || d->HasWeightMapZone()) continue;
      d->MergeZonesToWeightMap(nullptr, true, nullptr);
    }
  }
}

// The figure's own setting wins over the scene's. A figure without a scene or render options, and
// without a setting of its own, answers false.
bool DEFigure::RealtimeShowBackfaces() {
  if (fBackfaceBehavior == 1) return true;
  if (fBackfaceBehavior == 2) return false;
  // Any other value follows the scene's real-time display setting (saved
  // with its render settings).
  return fScene && fScene->fRenderOptions && fScene->fRenderOptions->fRealtimeShowBackfaces;
}

DEActor3D* DEFigure::BoneAtIndex(int i) {
  if (i < 0 || i >= static_cast<int>(fBoneArray.size())) return nullptr;
  return fBoneArray[static_cast<size_t>(i)];
}

namespace {

// The renamed materials' slots of the actor and its children, with the
// material each names, found before any name changes.
void CollectRenamedSlots(DEFigure* figure, DEActor3D* actor, BMapPtrToString& newNames,
                         std::vector<std::pair<BGeomMaterial*, void*>>& found) {
  // Returning here leaves out the control prop's children as well.
  if (!actor || actor->IsA(DESceneObject::kControlProp)) return;
  if (GEOM* g = actor->Geom()) {
    for (long i = 0; i < g->NumMaterials(); ++i) {
      BGeomMaterial* m = g->Material(i);
      if (!m) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      // A part that shares its figure's materials names them by the slot's
      // name: its mesh's links may be those of another figure showing the
      // same mesh, and were not made again since.
      void* material = m->fMtl;
      if (!(actor->Flags() & DEActor3D::kFlagOwnMaterials) && m->Name()[0])
        if (MEMaterial* shared = figure->FindMaterialByInternalName(m->Name())) material = shared;
      BString name;
      if (material && newNames.Lookup(material, name)) found.emplace_back(m, material);
    }
  }
  for (long i = 0; i < actor->Children().GetCount(); ++i)
    CollectRenamedSlots(figure, actor->Children().GetAt(static_cast<int>(i)), newNames, found);
}

}  // namespace

// Works in two passes because shared materials are found by name. Suppose Skin and Cloth swap
// names: renaming while searching would make a later slot still called Cloth find the material
// that was Skin a moment ago. The keys of newNames must be MEMaterial pointers, as they are cast
// back to that type below.
void RenameFigActorMtlsRecursive(DEFigure* figure, DEActor3D* actor, BMapPtrToString& newNames) {
  if (!figure) return;
  std::vector<std::pair<BGeomMaterial*, void*>> found;
  CollectRenamedSlots(figure, actor, newNames, found);
  for (auto& [slot, material] : found) {
    BString name;
    newNames.Lookup(material, name);
    slot->SetName(name.c_str());
    // Several slots may share one material; it then receives the same name again, as the name is
    // looked up by the material.
    static_cast<MEMaterial*>(material)->SetInternalName(name.c_str());
  }
}

// ---------------------------------------------------------------------------
// weld goals

void DEFigure::RebuildWeldGoals(float tolerance) {
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a || a == fRootActor) continue;
    // Counts down because goals are removed inside the loop; counting up would skip the goal that
    // slides into the freed place.
    for (long k = a->NumWeldGoalActors() - 1; k >= 0; --k) {
      DEActor3D* g = a->WeldGoalActor(k);
      if (g && g->Figure() != this) {
        // A goal of another figure stands for this figure's part of the
        // same name.
        DEActor3D* mine = nullptr;
        for (long j = 0; j < NumActors() && !mine; ++j)
          if (ActorAt(j) && strInternalNameMatch(ActorAt(j)->GetInternalName(), g->GetInternalName())) mine = ActorAt(j);
        // The foreign goal goes even when this figure has no part of that name; g is then null and
        // no weld is made for it.
        a->RemoveWeldGoalActor(g);
        g = mine;
      }
      if (g) SetActorWeldGoalsEps(a, g, tolerance);
    }
    // A body part is also welded to its parent, except where the parent is the root actor.
    if (a->IsA(DESceneObject::kBodyPart) && a->Parent() && a->Parent() != fRootActor)
      SetActorWeldGoalsEps(a, a->Parent(), tolerance);
    UpdateActorWeldGoals(a);
  }
}

void DEFigure::UpdateFigureWeldGoals() {
  for (long i = 0; i < NumActors(); ++i) UpdateActorWeldGoals(ActorAt(i));
}

void DEFigure::SetAllowLegacyWelding(bool on) {
  // Setting the state it already has costs no rebuild and does not mark the scene as changed.
  if (on == ((fFigureFlags & kLegacyWelding) != 0)) return;
  SetFigureFlag(kLegacyWelding, on);
  RebuildWeldGoals(1e-5f);
  if (fScene) fScene->MarkChanged();
}

// ---------------------------------------------------------------------------
// rigging and unseen polygons

void DEFigure::StripExtraRigging() {
  // The magnets are gathered before any is deleted, since deletion alters the actor list being
  // walked. Walking backwards and inserting at the front keeps them in list order.
  std::vector<DEActor3D*> magnets;
  for (long i = NumActors() - 1; i >= 0; --i)
    if (DEActor3D* a = ActorAt(i))
      if (a->IsA(DESceneObject::kMagnetDeformerProp)) magnets.insert(magnets.begin(), a);
  if (!fScene) return;
  DEActor3D* selected = gSelectedActor;
  for (DEActor3D* m : magnets) {
    // DeleteProp is given no actor, so the magnet to delete is handed over through the global
    // selection.
    gSelectedActor = m;
    fScene->DeleteProp(0, false);
    // A deleted magnet must not be selected again, or the global would point at a dead actor; the
    // selection ends up null instead.
    if (selected == m) selected = nullptr;
  }
  gSelectedActor = selected;
}

void DEFigure::GroupUnseenPolygons(const char* groupName, bool deleteGroup) {
  // Leaves before gReDrawOff is touched. Any return added further down would have to restore it
  // first.
  if (!fScene || !fScene->fMEScene) return;
  const bool redraw = gReDrawOff;
  gReDrawOff = false;
  BBitArray bits(0);
  // A scene that searches answers false and leaves one bit per polygon of
  // the subdivided single skin; this program's own scenes answer true.
  if (!fScene->FindUnseenPolygons(this, bits)) {
    DEBendable* bendable = FindBendable(SubdivBendableName());
    // The group must exist before the loops below, because DeletePolygonGroup finds its polygons
    // by this name.
    if (bendable) bendable->CreateUnseenGroupFromUnimeshBitArray(groupName, bits);
    if (bendable && deleteGroup) {
      // The parts drop the polygons nobody sees (and, outside setup mode,
      // the single skin made from them).
      for (long i = 0; i < NumActors(); ++i) {
        DEActor3D* a = ActorAt(i);
        if (a && !a->IsA(DESceneObject::kControlProp) && a->Geom()) a->DeletePolygonGroup(groupName);
      }
    } else if (bendable) {
      for (long i = 0; i < NumActors(); ++i) {
        DEActor3D* a = ActorAt(i);
        if (!a || a->IsA(DESceneObject::kControlProp) || !a->Geom()) continue;
        a->SetGeom(a->Geom(), nullptr, true, nullptr);
        a->SetStorageInfo(5, 0, nullptr, nullptr);
        UpdateActorWeldGoalsAll(a);
        DeleteDravoUnimesh();  // the bendable is gone after the first part
        a->SetMtlModified(true, true);
      }
    }
  }
  // Runs even when no search was made or no bendable was found, with transforms brought up to date
  // before the geometry is computed.
  fScene->RecomputeSceneTransforms();
  fScene->ComputeSceneGeometries(false);
  gReDrawOff = redraw;
  fScene->MarkChanged();
}
