/*
 * Carries the identity of scene objects: kind tests over a constant parent table, names whose
 * changes reach a handler, and a process-wide count of actor names. SetName and SetInternalName
 * store the text, bring the counts up to date and then tell the handler if the text differs. An
 * object is counted only after deactornames::Enter; from then on renames follow it and the
 * destructor takes it out. The counts sit behind one mutex and let callers rule out duplicate or
 * absent names without walking a scene.
 */
#include "DESceneObject.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "DEActorNameIndex.h"
#include "DECamera.h"
#include "PB_Assert.h"

// The hooks are static and so shared by all objects. Null means no hook, and the custom data
// pointer is handed back to the function as it was given.
DESceneObject::ObjectHookFunc DESceneObject::msObjectCreatedFunc = nullptr;
void* DESceneObject::msObjectCreatedFuncCustomData = nullptr;
DESceneObject::ObjectHookFunc DESceneObject::msObjectDeletedFunc = nullptr;
void* DESceneObject::msObjectDeletedFuncCustomData = nullptr;

namespace {

// Kind parent of every object id. Constant, so IsA needs no first-use fill
// and is safe from any thread. The path props (185-188) hang at the root:
// IsA answers true for them only for their own id and 0.
struct KindTable {
  int parent[DESceneObject::kNumIDs];
  // parent() zeroes the array first, so an id without a line below hangs at the root. As kKinds is
  // constexpr, a write past kNumIDs fails to compile.
  constexpr KindTable() : parent() {
    // Both ends are included: range(7, 11, 6) gives the five ids 7 to 11 the parent 6.
    auto range = [this](int first, int last, int p) {
      for (int i = first; i <= last; ++i) parent[i] = p;
    };
    // The root, 0, is its own parent, so a walk upwards must stop there by a test of its own, as
    // IsA does.
    range(0, 2, 0);
    parent[3] = 2;
    parent[4] = 0;
    parent[5] = 4;
    parent[6] = 0;
    range(7, 11, 6);
    parent[12] = 11;
    parent[13] = 11;
    range(14, 15, 13);
    range(16, 17, 11);
    range(18, 19, 17);
    parent[20] = 11;
    range(21, 22, 20);
    range(23, 26, 11);
    range(27, 28, 26);
    range(29, 30, 11);
    range(31, 32, 30);
    parent[33] = 11;
    range(34, 37, 33);
    parent[38] = 0;
    range(39, 76, 38);
    parent[77] = 76;
    range(78, 79, 77);
    parent[80] = 76;
    range(81, 82, 80);
    parent[83] = 76;
    range(84, 85, 83);
    parent[86] = 76;
    parent[87] = 86;
    parent[88] = 76;
    range(89, 90, 88);
    range(91, 114, 38);
    range(115, 135, 114);
    range(136, 167, 38);
    parent[168] = 0;
    range(169, 175, 168);
    parent[176] = 0;
    range(177, 183, 176);
    range(184, 188, 0);
  }
};

constexpr KindTable kKinds;

}  // namespace

long DESceneObjectHandler::HandleEvent(DECamera* camera, long event, float (*)[4]) {
  // The camera form drops its matrix and passes null to the general form.
  return HandleEvent(static_cast<DESceneObject*>(camera), event, nullptr);
}

DESceneObject::DESceneObject(ID id, DEScene* scene, DESceneObjectHandler* handler)
    : fID(id), fScene(scene), fHandler(handler), fAuxList1(nullptr), fAuxList2(nullptr) {}

// The copy shares scene and handler with the original but starts with null auxiliary lists and a
// fresh provider base. It is not counted among the actor names until Enter is called for it.
DESceneObject::DESceneObject(const DESceneObject& other)
    : BDependentProvider(),
      fID(other.fID),
      fInternalName(other.fInternalName),
      fScene(other.fScene),
      fHandler(other.fHandler),
      fAuxList1(nullptr),
      fAuxList2(nullptr),
      fName(other.fName) {}

DESceneObject::~DESceneObject() {
  // Parts of derived classes are already destroyed here, so the hook and the handler may use the
  // object only as a DESceneObject.
  if (msObjectDeletedFunc) msObjectDeletedFunc(this, msObjectDeletedFuncCustomData);
  if (fHandler && !IsA(kSceneObjectRefKind)) fHandler->ObjectDeleted(this);
  // Last, so that the actor counts until nothing can see it any more.
  deactornames::Leave(this);
}

long DESceneObject::NotifyHandler(long event, float (*matrix)[4]) {
  return fHandler ? fHandler->HandleEvent(this, event, matrix) : 0;
}

// Gives -1 for an id outside the table, and 0 for the root as well as for its direct children.
int DESceneObject::ParentOfID(int id) { return id >= 0 && id < kNumIDs ? kKinds.parent[id] : -1; }

bool DESceneObject::IsA(ID wanted) const {
  if (fID == wanted || wanted == kRootKind) return true;
  if (fID == kRootKind) return false;
  int id = fID;
  // Climbs one parent at a time. For id 14 the path is 13, 11, 6, 0, so asking for 11 succeeds at
  // the second step and asking for 38 ends with false at the root.
  for (;;) {
    if (id < 0 || id >= kNumIDs) {
      PB_CallAssert_(__FILE__, __LINE__);
      return false;
    }
    id = kKinds.parent[id];
    // A table that led back to the starting id would otherwise keep this loop running for ever.
    if (id == fID) {
      PB_CallAssert_(__FILE__, __LINE__);
      return false;
    }
    if (id == wanted) return true;
    if (id == kRootKind) return false;
  }
}

void DESceneObject::SetName(const char* name) {
  // Copied before the assignment, because the handler is given the old name as well.
  BString old(fName);
  fName = name ? name : "";
  // Done before the handler is told, so that a handler asking the name counts already finds the
  // new name.
  deactornames::Renamed(this);
  if (fHandler && strcmp(old.c_str(), fName.c_str()) != 0) fHandler->ObjectNameChanged(this, old);
}

void DESceneObject::SetInternalName(const char* name) {
  BString old(fInternalName);
  fInternalName = name ? name : "";
  deactornames::Renamed(this);
  if (fHandler && strcmp(old.c_str(), fInternalName.c_str()) != 0)
    fHandler->ObjectInternalNameChanged(this, old);
}

bool BDependentIsValueOp(BDependentProvider* provider) {
  // A null provider, or one that is not a scene object, gives a null cast and so false.
  DESceneObject* object = dynamic_cast<DESceneObject*>(provider);
  return object && object->IsA(DESceneObject::kValueOperationKind);
}

void DESceneObjectDeleter(void* object) { delete static_cast<DESceneObject*>(object); }

// ---------------------------------------------------------------------------
// the counts of actor names

namespace {

struct ActorNameCounts {
  // Guards all the maps below. It is not recursive, and NamesOf runs while it is held, so the name
  // getters must not call back into deactornames.
  std::mutex lock;
  // Each counted actor with the two names it is counted under.
  std::unordered_map<const DESceneObject*, std::pair<std::string, std::string>> counted;
  // How many counted actors bear each name. Entries that reach zero are erased, so a missing name
  // means none.
  std::unordered_map<std::string, size_t> names;
  std::unordered_map<std::string, size_t> internalNames;
  // The internal names cut as the look-ups by internal name cut them.
  std::unordered_map<std::string, size_t> cutInternalNames;

  // The first 255 characters of the name, cut at their last colon.
  static std::string Cut(const char* name) {
    std::string cut(name, strnlen(name, 255));
    // "hip:1" becomes "hip" and "a:b:c" becomes "a:b"; a name without a colon is kept whole.
    const size_t colon = cut.rfind(':');
    if (colon != std::string::npos) cut.resize(colon);
    return cut;
  }
  void Add(const std::pair<std::string, std::string>& both) {
    ++names[both.first];
    ++internalNames[both.second];
    ++cutInternalNames[Cut(both.second.c_str())];
  }
  static void Drop(std::unordered_map<std::string, size_t>& counts, const std::string& name) {
    auto it = counts.find(name);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
  }
  // Must be given the pair that was added, not the object's present names, or the wrong counts
  // would drop. That is why the pair is stored in counted.
  void Remove(const std::pair<std::string, std::string>& both) {
    Drop(names, both.first);
    Drop(internalNames, both.second);
    Drop(cutInternalNames, Cut(both.second.c_str()));
  }
  static size_t CountOf(const std::unordered_map<std::string, size_t>& counts, const std::string& name) {
    auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
  }
};

// Never destroyed: scene objects that outlive the statics still leave it.
ActorNameCounts& Counts() {
  static ActorNameCounts* counts = new ActorNameCounts();
  return *counts;
}

std::pair<std::string, std::string> NamesOf(const DESceneObject* object) {
  return {object->GetName(), object->GetInternalName()};
}

}  // namespace

namespace deactornames {

void Enter(const DESceneObject* actor) {
  if (!actor) return;
  ActorNameCounts& c = Counts();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.counted.find(actor);
  // Entering an actor again first withdraws its old names, so it is never counted twice.
  if (it != c.counted.end()) c.Remove(it->second);
  auto& entry = c.counted[actor];
  entry = NamesOf(actor);
  c.Add(entry);
}

void Renamed(const DESceneObject* object) {
  ActorNameCounts& c = Counts();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.counted.find(object);
  // Objects that were never entered are ignored, which lets the name setters call this for any
  // kind of object.
  if (it == c.counted.end()) return;
  c.Remove(it->second);
  it->second = NamesOf(object);
  c.Add(it->second);
}

void Leave(const DESceneObject* object) {
  ActorNameCounts& c = Counts();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.counted.find(object);
  if (it == c.counted.end()) return;
  c.Remove(it->second);
  // The key is the object's address. A leftover entry could be taken for a later object made at
  // the same address.
  c.counted.erase(it);
}

// True is the cautious answer, given also for null, for an uncounted actor and for one whose
// stored names are out of date. False means that no other counted actor has the same name or
// internal name, or that this one has no internal name.
bool MayShareAName(const DESceneObject* actor) {
  if (!actor) return true;
  ActorNameCounts& c = Counts();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.counted.find(actor);
  if (it == c.counted.end() || it->second != NamesOf(actor)) return true;
  const std::string& name = it->second.first;
  const std::string& internalName = it->second.second;
  // Without an internal name an actor is never compared.
  if (internalName.empty()) return false;
  // The actor itself accounts for one, so only a count above 1 means another bears the name.
  if (ActorNameCounts::CountOf(c.internalNames, internalName) > 1) return true;
  return !name.empty() && ActorNameCounts::CountOf(c.names, name) > 1;
}

bool SomeActorIsNamed(const char* internalName) {
  ActorNameCounts& c = Counts();
  // Null is looked up as the empty name here, whereas SomeActorMatches answers true for null.
  const std::string wanted(internalName ? internalName : "");
  std::lock_guard<std::mutex> hold(c.lock);
  return ActorNameCounts::CountOf(c.internalNames, wanted) > 0;
}

bool SomeActorMatches(const char* internalName) {
  if (!internalName) return true;
  ActorNameCounts& c = Counts();
  // Both sides are cut alike, so asking for "hip:3" finds an actor counted as "hip:1".
  const std::string wanted = ActorNameCounts::Cut(internalName);
  std::lock_guard<std::mutex> hold(c.lock);
  return ActorNameCounts::CountOf(c.cutInternalNames, wanted) > 0;
}

}  // namespace deactornames
