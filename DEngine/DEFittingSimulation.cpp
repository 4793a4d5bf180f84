/*
 * Holds the state of fitting sessions and the scene's list of them, and writes both to the scene
 * file. A session depends on its working props and handles, so a deleted prop reaches it through
 * DeletingProvider, which clears the pointers. It also counts its uses of the source prop's weight
 * maps: they are given back by name while the prop lives and through kept map pointers once it is
 * being deleted. Choreo sets, detail sets and sessions belong to the list they are in, and the
 * Remove methods take them out undeleted, which passes ownership to the caller. Block writers stop
 * at the first failed print and report it upwards.
 */
#include "DEFittingSimulation.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFittingProp.h"
#include "DEFittingSimulationManager.h"
#include "DEWeightMap.h"
#include "DEScene.h"
#include "DESimulationText.h"
#include "DESceneWriter.h"
#include "PB_Assert.h"

namespace {

// Inside DEFittingSimulation the plain name kSource means the source side, so the asserts there
// write ::kSource to reach this string.
const char* const kSource = "DEngine/DEFittingSimulation";

// Takes item out of list, closing the gap; the storage shrinks to the new
// count when half the capacity is not below the old count. The index it had,
// or -1 when it was not listed.
template <class T>
long RemoveListed(BArray<T*>& list, T* item) {
  for (long i = 0; item && i < list.GetCount(); ++i)
    if (list[i] == item) {
      const long oldCount = list.GetCount();
      list.Remove(i);
      // With a capacity of 8, taking one of 4 items shrinks the storage to 3, since 8 / 2 >= 4.
      // Taking one of 5 leaves it alone.
      if (list.GetCapacity() / 2 >= oldCount) list.Resize(list.GetCount(), true);
      return i;
    }
  return -1;
}

// The display or internal names of the listed items, for looking up the
// candidates of a unique name: one pass over the list instead of one per
// candidate, so that a file of many sessions or sets of one name is not read
// in cubic time.
template <class T>
std::unordered_set<std::string> NamesOf(const BArray<T*>& list, bool internal) {
  std::unordered_set<std::string> names;
  // The names are copied, so the result is a snapshot and has to be taken again after the list or
  // a name changes. Entries must not be null.
  for (long i = 0; i < list.GetCount(); ++i) names.insert((internal ? list[i]->fInternalName : list[i]->fName).c_str());
  return names;
}

// The entry now at index, the first when index is past the end, or null.
template <class T>
T* AfterRemoval(BArray<T*>& list, long index) {
  if (list.GetCount() == 0) return nullptr;
  // Removing B from A, B, C leaves C at index 1, which is returned. Removing C gives index 2 with
  // a count of 2, so the choice wraps to A.
  return list[index < list.GetCount() ? index : 0];
}

bool InActorList(DEScene* scene, DEActor3D* actor) {
  BDynamicArray<DEActor3D*>* list = scene ? scene->ActorList() : nullptr;
  for (long i = 0; list && i < list->GetCount(); ++i)
    if (list->GetAt(static_cast<int>(i)) == actor) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Choreo sets

DEFittingChoreoSet::DEFittingChoreoSet(DEFittingSimulation* simulation, const char* name, bool addPropToScene)
    : fInternalName(name ? name : ""),
      fName(name ? name : ""),
      fSimulation(simulation),
      fType(kSourceNormals),
      fDirVector{0.0f, 1.0f, 0.0f},
      fDirMagnitude(1.0f),
      fReverse(false) {
  // Made in the body, after the initialiser list, because the handle receives this and reads the
  // simulation and the direction from it.
  fHandleProp =
      static_cast<DEFittingProp*>(CreateFittingProp(name, DEScene::msCurrentScene, this, addPropToScene));
}

DEFittingChoreoSet::~DEFittingChoreoSet() {
  // The map is released only while this set still counts a use of it. ReleaseHeldMaps and
  // DeletingProvider clear fMapReferenced when they give the use back, so it is not given back
  // twice.
  DEActor3D* source = fSimulation ? fSimulation->fSourceProp : nullptr;
  if (fMapReferenced && source && !fWeightMapName.IsEmpty() && source->GetWeightMapByName(fWeightMapName.c_str()))
    source->WeightMapRelease(fWeightMapName.c_str());
  fMapReferenced = false;
  fReferencedMap = nullptr;
  // The handle goes with the set; the simulation then forgets it.
  DEFittingProp* handle = fHandleProp;
  fHandleProp = nullptr;
  if (handle) {
    handle->SetItsChoreoSet(nullptr);
    // A handle that never joined its scene is deleted without it.
    if (InActorList(handle->Scene(), handle))
      DEFittingSimulation::DestroyProp(handle);
    else
      delete handle;
  }
}

// Each print runs only if the ones before it succeeded, so false means the block is cut off at
// some line.
bool DEFittingChoreoSet::WriteBlock(BFile* file) const {
  if (!file) return false;
  // The header's name is read with surrounding quotes removed, the lines'
  // texts as they stand; a line break in either would end the line early.
  bool ok = file->printf("\tprefitSet %s\n\t\t{\n", DEWriteSafeLineName(fInternalName.c_str()).c_str());
  ok = ok && file->printf("\t\tname %s\n", DEWriteSafeText(fName.c_str()).c_str());
  ok = ok && file->printf("\t\ttype %d\n", fType);
  ok = ok && file->printf("\t\tweightMap %s\n", DEWriteSafeText(fWeightMapName.c_str()).c_str());
  // %f keeps six decimals: 0.1234567 is written as 0.123457, and a component below 0.0000005
  // becomes zero.
  ok = ok && file->printf("\t\tdirVector %f %f %f\n", fDirVector[0], fDirVector[1], fDirVector[2]);
  ok = ok && file->printf("\t\tdirMagnitude %f\n", fDirMagnitude);
  ok = ok && file->printf("\t\tdirReverse %d\n", fReverse ? 1 : 0);
  ok = ok && file->printf("\t\t}\n");
  return ok;
}

// ---------------------------------------------------------------------------
// Simulations

DEFittingSimulation::DEFittingSimulation()
    : fIterations(40),
      fIterationCounter(0),
      fPhase(0),
      fRunning(false),
      fSourceFromFigure(false),
      fTargetFromFigure(false),
      fSourceProp(nullptr),
      fTargetProp(nullptr),
      fExcludeGoalGroup(false),
      fPrefitOn(true),
      fTightenOn(true),
      fSmoothOn(true),
      fSoftFeatureOn(true),
      fRigidFeatureOn(true),
      fPrefitWeight(1.0f),
      fTightenWeight(1.0f),
      fSmoothWeight(1.0f),
      fSoftFeatureWeight(1.0f),
      fFeatureSensitivity(20.0f),
      fRigidFeatureWeight(1.0f),
      fChoreoSets(8, 4),
      fCurChoreoSet(nullptr),
      fPokethroughMargin(0.005f) {}

DEFittingSimulation::~DEFittingSimulation() {
  // Cleared first, so that nothing in the teardown below can call the host.
  fStageHost = nullptr;
  // Each set leaves the list before it goes, so the handle props' notices
  // reach no deleted set.
  while (fChoreoSets.GetCount() > 0) {
    DEFittingChoreoSet* set = fChoreoSets[fChoreoSets.GetCount() - 1];
    fChoreoSets.Remove(fChoreoSets.GetCount() - 1);
    delete set;
  }
  fChoreoSets.Resize(0, false);
  fCurChoreoSet = nullptr;
  fDetailSets.clear();  // gives back their maps' use on the source prop
  fCurDetailSet = nullptr;
  fFeatureRecords.clear();
  // SetFigure releases the maps too, but returns early when there is no source to drop. After this
  // call the lists are empty, so its own release does nothing.
  ReleaseHeldMaps();
  // This only drops the links. The working props themselves are not deleted here.
  SetFigure(kSource, nullptr);
  SetFigure(kTarget, nullptr);
  FreeKdTrees();
}

void DEFittingSimulation::SetFigure(int32_t which, DEActor3D* prop) {
  if (which != kSource && which != kTarget) return;
  DEActor3D*& slot = which == kSource ? fSourceProp : fTargetProp;
  // Setting the same prop again is no refresh: the start vertices and the world-space caches stay
  // as they are, even if the prop's mesh has changed since.
  if (slot == prop) return;
  // Source and target may be the same prop: the link stays while either
  // side names it.
  DEActor3D* other = which == kSource ? fTargetProp : fSourceProp;
  // The uses held on the old source's maps belong to that prop.
  if (which == kSource) ReleaseHeldMaps();
  if (slot && slot != other) RemoveProvider(slot);
  if (prop) AddProvider(prop);
  // The slot changes only now, because ReleaseHeldMaps above looks the maps up on the old
  // fSourceProp.
  slot = prop;
  if (which == kSource) {
    // The run starts from, and a reset returns to, these vertices.
    fStartSourceVerts.clear();
    GEOM* g = prop ? prop->Geom() : nullptr;
    if (g && g->verts && g->numbVerts > 0) fStartSourceVerts.assign(g->verts, g->verts + g->numbVerts);
    // These were computed from the previous prop. The flag is reset together with the arrays so
    // that they do not pass for the new prop's.
    fSourceWSVerts.clear();
    fSourceWSNormals.clear();
    fHaveSourceWSVerts = false;
  } else {
    fTargetWSVerts.clear();
    fHaveTargetWSVerts = false;
  }
}

DEActor3D* DEFittingSimulation::Figure(int32_t which) const {
  return which == kSource ? fSourceProp : which == kTarget ? fTargetProp : nullptr;
}

void DEFittingSimulation::FillOutSourceActorNameTag(DEScene* scene, DEActor3D* actor) {
  if (scene) scene->FillOutSceneObjectNameTag(&fSourceActorTag, actor);
}

void DEFittingSimulation::FillOutTargetActorNameTag(DEScene* scene, DEActor3D* actor) {
  if (scene) scene->FillOutSceneObjectNameTag(&fTargetActorTag, actor);
}

// The name goes in as a wish and comes out as one no listed set uses for display. Internal names
// are checked separately, so a display name may equal another set's internal name.
void DEFittingSimulation::GetUniqueChoreoSetName(BString& name) const {
  const std::unordered_set<std::string> taken = NamesOf(fChoreoSets, false);
  desim::MakeUniqueName(name, "Prefit_1", false, [&taken](const char* n) { return taken.count(n) != 0; });
}

void DEFittingSimulation::GetUniqueChoreoSetInternalName(BString& name) const {
  const std::unordered_set<std::string> taken = NamesOf(fChoreoSets, true);
  desim::MakeUniqueName(name, "Prefit_1", false, [&taken](const char* n) { return taken.count(n) != 0; });
}

// The first set in list order wins, compared with case. A null name finds nothing.
DEFittingChoreoSet* DEFittingSimulation::FindChoreoSetByName(const char* name) const {
  for (long i = 0; name && i < fChoreoSets.GetCount(); ++i)
    if (strcmp(fChoreoSets[i]->fName.c_str(), name) == 0) return fChoreoSets[i];
  return nullptr;
}

DEFittingChoreoSet* DEFittingSimulation::FindChoreoSetByInternalName(const char* name) const {
  for (long i = 0; name && i < fChoreoSets.GetCount(); ++i)
    if (strcmp(fChoreoSets[i]->fInternalName.c_str(), name) == 0) return fChoreoSets[i];
  return nullptr;
}

// Builds a set owned by this session and appends it, without making it current. For a session
// called "Sim_1" the first name tried is "Sim_1_Prefit_1".
DEFittingChoreoSet* DEFittingSimulation::CreateNewChoreoSet() {
  BString internalName = BString::Format("%s_Prefit_1", fName.c_str());
  // The internal name has to be final before construction, because the constructor names the
  // handle after it.
  GetUniqueChoreoSetInternalName(internalName);
  // Without a host the handle is made but stays out of the scene.
  const bool addToScene = fStageHost && fStageHost->AddChoreoPropToScene();
  auto* set = new DEFittingChoreoSet(this, internalName.c_str(), addToScene);
  BString name = internalName;
  // The display name starts from the internal one and is checked against display names only, so
  // the two can differ. The set is not listed yet and cannot clash with itself.
  GetUniqueChoreoSetName(name);
  set->fName = name;
  // Through this link DeletingProvider learns when the scene deletes the handle, and clears the
  // set's pointer to it.
  if (set->fHandleProp) AddProvider(set->fHandleProp);
  fChoreoSets.Append(set);
  return set;
}

long DEFittingSimulation::FindFittingPropIndex(const DEFittingProp* prop) const {
  for (long i = 0; prop && i < fChoreoSets.GetCount(); ++i)
    if (fChoreoSets[i]->fHandleProp == prop) return i;
  return -1;
}

DEFittingDetailSet* DEFittingSimulation::CreateNewDetailSet() {
  BString name;
  // The search starts one past the count and climbs until a name is free. If "Detail 2" of three
  // sets was removed, the count is 2, so 3 is tried, found taken, and 4 is used.
  for (long k = NumDetailSets() + 1;; ++k) {
    name = BString::Format("%s_Detail %ld", fName.c_str(), k);
    if (FindDetailSetByName(name.c_str()) < 0) break;
  }
  fDetailSets.push_back(std::make_unique<DEFittingDetailSet>(this, name.c_str()));
  // The vector keeps ownership. The pointer stays valid when the vector grows, because the set
  // itself is on the heap and does not move.
  return fDetailSets.back().get();
}

long DEFittingSimulation::FindDetailSetByName(const char* name) const {
  for (size_t i = 0; name && i < fDetailSets.size(); ++i)
    if (strcmp(fDetailSets[i]->fName.c_str(), name) == 0) return static_cast<long>(i);
  return -1;
}

bool DEFittingSimulation::RemoveDetailSet(DEFittingDetailSet* set) {
  for (size_t i = 0; set && i < fDetailSets.size(); ++i)
    if (fDetailSets[i].get() == set) {
      // release comes before erase, since erase would otherwise delete the set. From here on the
      // caller owns it.
      fDetailSets[i].release();
      fDetailSets.erase(fDetailSets.begin() + static_cast<long>(i));
      // The set that moved up to this index becomes current, or the first one when the last was
      // removed.
      fCurDetailSet = fDetailSets.empty() ? nullptr : fDetailSets[i < fDetailSets.size() ? i : 0].get();
      return true;
    }
  return false;
}

void DEFittingSimulation::DeleteDetailSets() {
  fDetailSets.clear();
  fCurDetailSet = nullptr;
}

void DEFittingSimulation::DestroyWeightMap(DEActor3D* actor, DEWeightMap* map) {
  // Gives back one use by name. The map is not deleted directly here, as other holders may still
  // count on it.
  if (actor && map) actor->WeightMapRelease(map->Name().c_str());
}

// Claims a map of the source prop for this session. A name already held is not counted again, so
// one release in ReleaseHeldMaps balances it however often it is asked for.
void DEFittingSimulation::HoldMap(const BString& name) {
  if (!fSourceProp || name.IsEmpty() || !fSourceProp->GetWeightMapByName(name.c_str())) return;
  for (const BString& held : fReferencedMaps)
    if (strcmp(held.c_str(), name.c_str()) == 0) return;
  fSourceProp->WeightMapAddRef(name.c_str());
  fReferencedMaps.push_back(name);
  // Kept in step with the names. The name serves while the prop can look its maps up, the pointer
  // serves in DeletingProvider when it no longer can.
  fReferencedMapObjects.push_back(fSourceProp->GetWeightMapByName(name.c_str()));
}

// Gives back the session's own uses and those of its choreo sets while the source prop is still
// alive. A map no longer found under its name is skipped, but the record of it is dropped all the
// same.
void DEFittingSimulation::ReleaseHeldMaps() {
  for (const BString& held : fReferencedMaps)
    if (fSourceProp && fSourceProp->GetWeightMapByName(held.c_str())) fSourceProp->WeightMapRelease(held.c_str());
  fReferencedMaps.clear();
  fReferencedMapObjects.clear();
  for (long i = 0; i < fChoreoSets.GetCount(); ++i) {
    DEFittingChoreoSet* set = fChoreoSets[i];
    if (set->fMapReferenced && fSourceProp && fSourceProp->GetWeightMapByName(set->fWeightMapName.c_str()))
      fSourceProp->WeightMapRelease(set->fWeightMapName.c_str());
    // Cleared so that the set's destructor does not release the same use again.
    set->fMapReferenced = false;
    set->fReferencedMap = nullptr;
  }
}

// Can be called for a prop that is already in the scene: both lists are checked first, so it is
// not entered twice. ActorAdded is called in either case.
void DEFittingSimulation::AddPropToScene(DEActor3D* prop, DEScene* scene) {
  if (!prop || !scene) return;
  if (BDynamicArray<DEActor3D*>* list = scene->ActorList())
    if (!list->Includes(prop)) list->Append(prop);
  if (DEActor3D* universe = scene->fUniverseActor)
    if (universe != prop && !universe->Children().Includes(prop)) universe->Children().Append(prop);
  scene->ActorAdded();
}

// Undoes AddPropToScene without deleting the prop, which remains the caller's concern.
void DEFittingSimulation::RemovePropFromScene(DEActor3D* prop, DEScene* scene) {
  if (!prop || !scene) return;
  if (BDynamicArray<DEActor3D*>* list = scene->ActorList()) list->Remove(prop);
  if (DEActor3D* universe = scene->fUniverseActor) universe->Children().Remove(prop);
  scene->ActorDeleted();
}

void DEFittingSimulation::DestroyProp(DEActor3D* prop) {
  if (!prop) return;
  DEScene* scene = prop->Scene();
  if (!scene) {
    PB_CallAssert_(::kSource, __LINE__);
    delete prop;
    return;
  }
  // DeleteProp is given no prop and works on the selected actor. The prop is therefore entered in
  // the scene and made the selection for the length of the call.
  AddPropToScene(prop, scene);
  DEActor3D* selected = gSelectedActor;
  gSelectedActor = prop;
  scene->DeleteProp(false, false);
  // The prop is gone by now, so its address is only compared, not followed. If it was the
  // selection itself, nothing is selected afterwards.
  gSelectedActor = selected == prop ? nullptr : selected;
}

// Takes the set out without deleting it. The current set becomes the neighbour of the removed one,
// even if another set was current before. An unlisted or null set changes nothing.
bool DEFittingSimulation::RemoveChoreoSet(DEFittingChoreoSet* set) {
  const long index = RemoveListed(fChoreoSets, set);
  if (index < 0) return false;
  fCurChoreoSet = AfterRemoval(fChoreoSets, index);
  return true;
}

// Called when a prop this session depends on is about to go. It clears the pointers to that prop
// before the link itself is removed at the end.
void DEFittingSimulation::DeletingProvider(BDependentProvider* p) {
  if (p && p == fSourceProp) {
    // The prop has given back its own use of each of its maps and forgotten
    // them; the uses this session and its sets hold keep those maps alive,
    // and are given back here, so that no map outlives the prop.
    fSourceProp = nullptr;
    for (DEWeightMap* map : fReferencedMapObjects)
      if (map) map->Release();
    fReferencedMaps.clear();
    fReferencedMapObjects.clear();
    for (long i = 0; i < fChoreoSets.GetCount(); ++i) {
      DEFittingChoreoSet* set = fChoreoSets[i];
      // The sets' uses go back through the stored map pointer, for the same reason as the
      // session's own.
      if (set->fMapReferenced && set->fReferencedMap) set->fReferencedMap->Release();
      set->fMapReferenced = false;
      set->fReferencedMap = nullptr;
    }
  }
  // A separate test and not an else, because one prop may be both source and target.
  if (p && p == fTargetProp) fTargetProp = nullptr;
  for (long i = 0; p && i < fChoreoSets.GetCount(); ++i)
    if (static_cast<BDependentProvider*>(fChoreoSets[i]->fHandleProp) == p) {
      // With the pointer cleared, the set's destructor does not delete the handle a second time.
      // The set itself stays in the list.
      fChoreoSets[i]->fHandleProp = nullptr;
      break;
    }
  BDependentProvider::RemoveProvider(p);
}

// Writes the session as one braced block with its choreo sets nested inside. False means a print
// failed and the rest of the block, closing brace included, was not written.
bool DEFittingSimulation::WriteBlock(BFile* file) const {
  if (!file) return false;
  // A missing prop writes an empty name. Actor names are written as the
  // actors' own blocks write them (a line break as a blank), so that the
  // reader finds the actors again by those names.
  const std::string source = DEWriteSafeText(fSourceProp ? fSourceProp->GetInternalName() : "");
  const std::string target = DEWriteSafeText(fTargetProp ? fTargetProp->GetInternalName() : "");
  // The session's names as its sets' names are written.
  bool ok = file->printf("\nfitSession %s\n\t{\n", DEWriteSafeLineName(fInternalName.c_str()).c_str());
  ok = ok && file->printf("\tname %s\n", DEWriteSafeText(fName.c_str()).c_str());
  ok = ok && file->printf("\titerations %d\n", fIterations);
  ok = ok && file->printf("\tobjectProp %s\n", source.c_str());
  ok = ok && file->printf("\tgoalProp %s\n", target.c_str());
  // This names the actor the working prop was made from, while objectProp above names the copy.
  ok = ok && file->printf("\tobjectRefActor %s\n", DEWriteSafeText(fSourceActorTag.fName.c_str()).c_str());
  ok = ok && file->printf("\tobjectRefActorIsFigRoot %d\n", fSourceFromFigure ? 1 : 0);
  ok = ok && file->printf("\tgoalRefActor %s\n", DEWriteSafeText(fTargetActorTag.fName.c_str()).c_str());
  ok = ok && file->printf("\tgoalRefActorIsFigRoot %d\n", fTargetFromFigure ? 1 : 0);
  ok = ok && file->printf("\tprefitComponentOn %d\n", fPrefitOn ? 1 : 0);
  // Written although older files leave it out: without it a save loses it.
  ok = ok && file->printf("\tprefitComponentWeight %f\n", fPrefitWeight);
  // The sets are written between the prefit and the tighten settings. After one fails, the short
  // circuit keeps the later ones from being written.
  for (long i = 0; i < fChoreoSets.GetCount(); ++i) ok = ok && fChoreoSets[i]->WriteBlock(file);
  ok = ok && file->printf("\ttightenComponentOn %d\n", fTightenOn ? 1 : 0);
  ok = ok && file->printf("\ttightenComponentWeight %f\n", fTightenWeight);
  ok = ok && file->printf("\ttightenWeightMap %s\n", DEWriteSafeText(fTightenMapName.c_str()).c_str());
  ok = ok && file->printf("\ttightenPokethroughMargin %f\n", fPokethroughMargin);
  ok = ok && file->printf("\ttightenExclGoalGroup %d\n", fExcludeGoalGroup ? 1 : 0);
  ok = ok && file->printf("\ttightenExclGoalGroupName %s\n", DEWriteSafeText(fGoalGroupName.c_str()).c_str());
  ok = ok && file->printf("\tsmoothComponentOn %d\n", fSmoothOn ? 1 : 0);
  ok = ok && file->printf("\tsmoothComponentWeight %f\n", fSmoothWeight);
  ok = ok && file->printf("\tsmoothWeightMap %s\n", DEWriteSafeText(fSmoothMapName.c_str()).c_str());
  ok = ok && file->printf("\tsoftFeatureComponentOn %d\n", fSoftFeatureOn ? 1 : 0);
  ok = ok && file->printf("\tsoftFeatureComponentWeight %f\n", fSoftFeatureWeight);
  ok = ok && file->printf("\tsoftFeatureWeightMap %s\n", DEWriteSafeText(fFeatureMapName.c_str()).c_str());
  ok = ok && file->printf("\trigidFeatureComponentOn %d\n", fRigidFeatureOn ? 1 : 0);
  ok = ok && file->printf("\trigidFeatureComponentWeight %f\n", fRigidFeatureWeight);
  ok = ok && file->printf("\trigidFeatureWeightMap %s\n", DEWriteSafeText(fDetailMapName.c_str()).c_str());
  ok = ok && file->printf("\t}\n");
  return ok;
}

// Working props that are ordinary actors of the scene are written with the
// scene's actors already; writing them again would make two props of one
// name on the next read.
int DEFittingSimulation::WriteActorGeomBlocks(BFile* file, DEScene* scene) {
  for (DEActor3D* prop : {fSourceProp, fTargetProp})
    if (prop && !InActorList(scene, prop)) actorDoWriteGeomBlock(prop, file);
  return 0;
}

int DEFittingSimulation::WriteActors(BFile* file, DEScene* scene) {
  // The test is the same as for the geometry blocks, so both passes cover the same props as long
  // as the actor list does not change between them.
  for (DEActor3D* prop : {fSourceProp, fTargetProp})
    if (prop && !InActorList(scene, prop)) actorDoWrite(prop, file);
  return 0;
}

// ---------------------------------------------------------------------------
// Manager

DEFittingSimulationManager::DEFittingSimulationManager(DEScene* scene)
    : fScene(scene), fSimulations(8, 4), fCurrent(nullptr) {}

DEFittingSimulationManager::~DEFittingSimulationManager() {
  // The manager owns the listed sessions. One taken out with RemoveSimulation is no longer deleted
  // here.
  for (long i = 0; i < fSimulations.GetCount(); ++i) delete fSimulations[i];
  fSimulations.Resize(0, false);
  fCurrent = nullptr;
}

void DEFittingSimulationManager::GetUniqueSimulationName(BString& name) const {
  const std::unordered_set<std::string> taken = NamesOf(fSimulations, false);
  desim::MakeUniqueName(name, "Sim_1", false, [&taken](const char* n) { return taken.count(n) != 0; });
}

void DEFittingSimulationManager::GetUniqueSimulationInternalName(BString& name) const {
  const std::unordered_set<std::string> taken = NamesOf(fSimulations, true);
  desim::MakeUniqueName(name, "Sim_1", false, [&taken](const char* n) { return taken.count(n) != 0; });
}

// Takes ownership of sim and may change both its names. The names are settled before the append,
// so that the session does not clash with itself. It does not become current.
bool DEFittingSimulationManager::AddSimulation(DEFittingSimulation* sim) {
  if (!sim) {
    PB_CallAssert_(::kSource, __LINE__);
    return false;
  }
  GetUniqueSimulationName(sim->fName);
  GetUniqueSimulationInternalName(sim->fInternalName);
  return fSimulations.Append(sim);
}

// Hands the session back undeleted and makes its neighbour current, or none when the list is
// empty.
bool DEFittingSimulationManager::RemoveSimulation(DEFittingSimulation* sim) {
  const long index = RemoveListed(fSimulations, sim);
  if (index < 0) return false;
  fCurrent = AfterRemoval(fSimulations, index);
  return true;
}

// Only a listed session can become current. Null is refused quietly, an unlisted one trips the
// assert, and in both cases fCurrent stays as it was.
bool DEFittingSimulationManager::SetCurSimulation(DEFittingSimulation* sim) {
  if (!sim) return false;
  for (long i = 0; i < fSimulations.GetCount(); ++i)
    if (fSimulations[i] == sim) {
      fCurrent = sim;
      return true;
    }
  PB_CallAssert_(::kSource, __LINE__);
  return false;
}

DEFittingSimulation* DEFittingSimulationManager::FindSimulationByName(const char* name) const {
  for (long i = 0; name && i < fSimulations.GetCount(); ++i)
    if (strcmp(fSimulations[i]->fName.c_str(), name) == 0) return fSimulations[i];
  return nullptr;
}

DEFittingSimulation* DEFittingSimulationManager::FindSimulationByInternalName(const char* name) const {
  for (long i = 0; name && i < fSimulations.GetCount(); ++i)
    if (strcmp(fSimulations[i]->fInternalName.c_str(), name) == 0) return fSimulations[i];
  return nullptr;
}

// The new session is listed and made current in that order, because SetCurSimulation accepts only
// listed ones. The manager owns it, so the caller must not delete the result while it is listed.
DEFittingSimulation* DEFittingSimulationManager::CreateNewSimulation(const char* name) {
  auto* sim = new DEFittingSimulation;
  sim->fName = name ? name : "";
  // Both names start out equal but are made unique against separate lists, so they can differ
  // afterwards.
  sim->fInternalName = name ? name : "";
  AddSimulation(sim);
  SetCurSimulation(sim);
  return sim;
}

int DEFittingSimulationManager::WriteActorGeomBlocks(BFile* file) {
  for (long i = 0; i < fSimulations.GetCount(); ++i) fSimulations[i]->WriteActorGeomBlocks(file, fScene);
  return 0;
}

int DEFittingSimulationManager::WriteActors(BFile* file) {
  for (long i = 0; i < fSimulations.GetCount(); ++i) fSimulations[i]->WriteActors(file, fScene);
  return 0;
}

int DEFittingSimulationManager::WriteSimulations(BFile* file) {
  for (long i = 0; i < fSimulations.GetCount(); ++i)
    if (!fSimulations[i]->WriteBlock(file)) return -1;
  return 0;
}
