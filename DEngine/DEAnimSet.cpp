/*
 * Holds named sets of channels and actors, giving each entry the frames that belong to the set,
 * and writes them as "animSet" blocks. Each entry is a dependent of its object, so when the object
 * is destroyed the entry drops the pointer but keeps the names, and a later object of those names
 * can take its place. Removing ranges, asking about an object's frame and writing all bind such
 * entries again first, because they work through the pointer. Adding or removing an actor's range
 * is carried out on its visible channels, one entry per channel. A set owns its entries and
 * deletes them.
 */
#include "DEAnimSet.h"

#include <algorithm>
#include <cstring>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "PB_Assert.h"

namespace {
const char* const kSource = "DEngine/DEAnimSets";

bool IsChannel(DESceneObject* o) { return o && o->IsA(DESceneObject::kParmKind); }
bool IsActor(DESceneObject* o) { return o && o->IsA(DESceneObject::kActor); }

// Names compare after being cut to 255 characters and at their last ':'.
bool NamesMatch(const char* a, const char* b) {
  // A null name counts as an empty one.
  std::string x(a ? a : ""), y(b ? b : "");
  if (x.size() > 255) x.resize(255);
  if (y.size() > 255) y.resize(255);
  return strInternalNameMatch(x.c_str(), y.c_str());
}

// Calls fn for the actor's channels that are neither hidden nor meta parms. An object that is no
// DEActor3D, or a null, gives no calls.
template <class Fn>
void ForVisibleChannels(DESceneObject* o, Fn fn) {
  DEActor3D* a = dynamic_cast<DEActor3D*>(o);
  if (!a) return;
  for (long i = 0; i < a->NumParms(); ++i) {
    DEParm* p = a->Parms().GetAt(static_cast<int>(i));
    if (p && !p->IsHidden() && !p->IsMetaParm()) fn(p);
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Entries

void DEAnimSetEntry::CopyFrom(const DEAnimSetEntry& other) {
  // The names are copied before SetObject because a null object leaves them alone: the copy of an
  // entry whose object is gone can still be bound again by name.
  fName = other.fName;
  fOwnerName = other.fOwnerName;
  fFirst = other.fFirst;
  fLast = other.fLast;
  SetObject(other.fObject);
}

// Moves the dependency from the old object to the new one, so that just the object now pointed to
// reports its deletion here. Setting null keeps the last names, and they are what BindAgain
// searches by.
void DEAnimSetEntry::SetObject(DESceneObject* object) {
  if (object == fObject) return;
  if (fObject) fObject->RemoveDependent(this);
  fObject = object;
  if (!object) return;
  object->AddDependent(this);
  fName = object->GetInternalName();
  DEParm* p = IsChannel(object) ? dynamic_cast<DEParm*>(object) : nullptr;
  // A channel is filed under its actor's name. Anything else gets its own name twice, and
  // BindAgain recognises an actor's entry by the two names being equal.
  fOwnerName = p && p->Actor() ? p->Actor()->GetInternalName() : object->GetInternalName();
}

// Clears the pointer while the names stay, so the entry lives on unbound.
void DEAnimSetEntry::DeletingProvider(BDependentProvider* p) {
  if (p && p == static_cast<BDependentProvider*>(fObject)) fObject = nullptr;
  BDependentProvider::DeletingProvider(p);
}

void DEAnimSetEntry::IncludeRange(int a, int b) {
  fFirst = std::min(fFirst, a);
  fLast = std::max(fLast, b);
}

int DEAnimSetEntry::RemoveRange(int a, int b) {
  if (b < fFirst || a > fLast) return 0;
  if (a <= fFirst) fFirst = b + 1;
  if (fFirst <= fLast && b >= fLast) fLast = a - 1;
  if (fFirst > fLast) {
    fFirst = fLast = -1;
    return -1;
  }
  return (fFirst == -1 || fLast == -1) ? -1 : 0;
}

// An entry without an object, or a channel without an actor, writes nothing and still counts as
// success; -1 means that a print failed.
int DEAnimSetEntry::WriteAnimSetEntry(BFile* file) {
  if (!fObject) return 0;
  if (IsActor(fObject)) {
    if (!file->printf("\t\t\tactor %d %d %s\n", fFirst, fLast, DEWriteSafeText(fObject->GetInternalName()).c_str()))
      return -1;
  } else if (IsChannel(fObject)) {
    DEParm* p = dynamic_cast<DEParm*>(fObject);
    if (p && p->Actor() &&
        !file->printf("\t\t\tparm %d %d %s\n\t\t\t\t\t%s\n", fFirst, fLast,
                      DEWriteSafeText(p->Actor()->GetInternalName()).c_str(),
                      DEWriteSafeText(p->GetInternalName()).c_str()))
      return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Sets

DEAnimSet::DEAnimSet(const char* name, DEScene* scene) : fScene(scene) {
  fName[0] = '\0';
  if (name) {
    strncpy(fName, name, sizeof fName - 1);
    fName[sizeof fName - 1] = '\0';
  }
  AddAttribute("Clamp", "0");
}

DEAnimSet::~DEAnimSet() { ClearSets(); }

void DEAnimSet::CopyFrom(const DEAnimSet& source) {
  // The source must be another set, since ClearSets would empty the list about to be copied;
  // operator= checks for that. The entries are duplicated because each set deletes its own.
  fScene = source.fScene;
  strncpy(fName, source.fName, sizeof fName - 1);
  fName[sizeof fName - 1] = '\0';
  ClearSets();
  for (DEAnimSetEntry* e : source.fEntries)
    if (e) fEntries.push_back(new DEAnimSetEntry(*e));
  fAttributes.clear();
  for (const auto& a : source.fAttributes) AddAttribute(a.first.c_str(), a.second.c_str());
}

// A name occurs once: a second value replaces the first in its place. The result is the number of
// attributes, not the index of this one.
int DEAnimSet::AddAttribute(const char* name, const char* value) {
  const std::string n = name ? name : "", v = value ? value : "";
  for (auto& a : fAttributes)
    if (a.first == n) {
      a.second = v;
      return static_cast<int>(fAttributes.size());
    }
  fAttributes.push_back({n, v});
  return static_cast<int>(fAttributes.size());
}

bool DEAnimSet::GetAttribute(const char* name, char* out) const {
  if (!name || !out) return false;
  for (const auto& a : fAttributes)
    if (a.first == name) {
      strcpy(out, a.second.c_str());
      return true;
    }
  return false;
}

// The index counts from 0, whereas NthAttribute counts from 1.
bool DEAnimSet::DelAttribute(int index) {
  if (index < 0 || index >= static_cast<int>(fAttributes.size())) return false;
  fAttributes.erase(fAttributes.begin() + index);
  return true;
}

DEAnimSetEntry* DEAnimSet::NthEntry(int n) const {
  if (n < 1 || n > static_cast<int>(fEntries.size())) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  return fEntries[static_cast<size_t>(n - 1)];
}

// The index counts from 0: what NthEntry calls entry 3 is index 2 here.
void DEAnimSet::DeleteEntry(int index) {
  if (index < 0 || index >= static_cast<int>(fEntries.size())) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  DEAnimSetEntry* e = fEntries[static_cast<size_t>(index)];
  if (!e) return;
  delete e;
  fEntries.erase(fEntries.begin() + index);
}

void DEAnimSet::ClearSets() {
  for (DEAnimSetEntry* e : fEntries) delete e;
  fEntries.clear();
}

// Returns the first fitting entry, and may change it: an unbound entry whose names match is bound
// to the object on the way. An actor is also found through an entry bound to one of its channels.
int DEAnimSet::FindObjectIndex(DESceneObject* o) {
  if (!o) return -1;
  for (size_t i = 0; i < fEntries.size(); ++i) {
    DEAnimSetEntry* e = fEntries[i];
    if (!e) continue;
    if (e->Object() == o) return static_cast<int>(i);
    DEParm* bound = IsChannel(e->Object()) ? dynamic_cast<DEParm*>(e->Object()) : nullptr;
    if (bound && IsActor(o) && bound->Actor() == o) return static_cast<int>(i);
    if (!e->Object() && *o->GetInternalName()) {
      if (IsActor(o) && NamesMatch(e->OwnerName().c_str(), o->GetInternalName())) {
        e->SetObject(o);
        return static_cast<int>(i);
      }
      DEParm* p = IsChannel(o) ? dynamic_cast<DEParm*>(o) : nullptr;
      if (p && p->Actor() && NamesMatch(e->OwnerName().c_str(), p->Actor()->GetInternalName()) &&
          NamesMatch(e->Name().c_str(), o->GetInternalName())) {
        e->SetObject(o);
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}

void DEAnimSet::BindAgain() {
  if (!fScene) return;
  for (DEAnimSetEntry* e : fEntries) {
    if (!e || e->Object() || e->OwnerName().empty()) continue;
    // Exactly the names: the part of another figure of the same name but
    // for its number is another object.
    DEActor3D* a = fScene->GetActorByExtactInternalName(e->OwnerName().c_str());
    if (!a) continue;
    DESceneObject* o = a->FindParmByInternalName(e->Name().c_str());
    // The lookup's result is kept only if its name is the same to the letter.
    if (o && strcmp(o->GetInternalName(), e->Name().c_str()) != 0) o = nullptr;
    // Equal names mark the entry of an actor itself; a channel of that name has been tried first.
    if (!o && strcmp(e->Name().c_str(), e->OwnerName().c_str()) == 0) o = a;
    // An object that another entry already holds is not bound a second time, since
    // RemoveObjectRange trims a single entry for each object.
    if (!o || std::any_of(fEntries.begin(), fEntries.end(), [o](DEAnimSetEntry* x) { return x && x->Object() == o; }))
      continue;
    e->SetObject(o);
  }
}

int DEAnimSet::AddSingleObjectRange(DESceneObject* o, int a, int b) {
  const int i = FindObjectIndex(o);
  if (i >= 0) {
    fEntries[static_cast<size_t>(i)]->IncludeRange(a, b);
    return 0;
  }
  DEAnimSetEntry* e = new DEAnimSetEntry();
  e->SetObject(o);
  // A new entry's range is set, not included: it starts as 0..0, and including 10..20 would give
  // 0..20.
  e->SetRange(a, b);
  fEntries.push_back(e);
  return 0;
}

int DEAnimSet::AddObjectRange(DESceneObject* o, int a, int b) {
  if (IsChannel(o)) return AddSingleObjectRange(o, a, b);
  if (IsActor(o)) ForVisibleChannels(o, [&](DEParm* p) { AddSingleObjectRange(p, a, b); });
  return 0;
}

int DEAnimSet::RemoveObjectRange(DESceneObject* o, int a, int b) {
  // Entries are compared by pointer below, so unbound ones must find their objects first.
  BindAgain();
  std::vector<DESceneObject*> targets;
  if (IsChannel(o))
    targets.push_back(o);
  else if (IsActor(o))
    ForVisibleChannels(o, [&](DEParm* p) { targets.push_back(p); });
  for (DESceneObject* t : targets) {
    int i = -1;
    for (size_t k = 0; k < fEntries.size(); ++k)
      if (fEntries[k] && fEntries[k]->Object() == t) i = static_cast<int>(k);
    if (i < 0) continue;
    DEAnimSetEntry* e = fEntries[static_cast<size_t>(i)];
    e->RemoveRange(a, b);
    if (e->First() == -1 || e->Last() == -1) DeleteEntry(i);
  }
  return 0;
}

bool DEAnimSet::IncludesFrame(long f) const {
  for (DEAnimSetEntry* e : fEntries)
    if (e && e->First() <= f && f <= e->Last()) return true;
  return false;
}

bool DEAnimSet::IncludesObjectFrame(DESceneObject* o, long f) {
  // A frame that no entry covers is turned down before any binding is done.
  if (!IncludesFrame(f)) return false;
  BindAgain();
  auto covers = [&](DESceneObject* t) {
    for (DEAnimSetEntry* e : fEntries)
      if (e && e->Object() == t && e->First() <= f && f <= e->Last()) return true;
    return false;
  };
  if (IsChannel(o)) return covers(o);
  bool found = false;
  if (IsActor(o)) ForVisibleChannels(o, [&](DEParm* p) { found = found || covers(p); });
  return found;
}

// Gives the smallest range around all entries. Without entries it returns -1 and sets both results
// to 0.
int DEAnimSet::GetFrameRange(int* first, int* last) const {
  int lo = 0, hi = 0;
  bool any = false;
  for (DEAnimSetEntry* e : fEntries) {
    if (!e) continue;
    lo = any ? std::min(lo, e->First()) : e->First();
    hi = any ? std::max(hi, e->Last()) : e->Last();
    any = true;
  }
  if (first) *first = lo;
  if (last) *last = hi;
  return any ? 0 : -1;
}

void DEAnimSet::SetFirstFrame(int frame) {
  for (DEAnimSetEntry* e : fEntries)
    if (e) e->SetRange(frame, e->Last());
}

void DEAnimSet::SetLastFrame(int frame) {
  for (DEAnimSetEntry* e : fEntries)
    if (e) e->SetRange(e->First(), frame);
}

// Entries of 0..10 and 30..40 both become 0..40. An empty set is left as it is.
void DEAnimSet::UnifyRanges() {
  int lo = 0, hi = 0;
  if (GetFrameRange(&lo, &hi) != 0) return;
  for (DEAnimSetEntry* e : fEntries)
    if (e) e->SetRange(lo, hi);
}

int DEAnimSet::WriteAnimSet(BFile* file) {
  // The set's name and its attributes' names and values are read with
  // surrounding quotes removed: one that begins with a quote goes inside a
  // pair, or "\"Walk" would come back as, and merge into, a set "Walk".
  BindAgain();
  if (!file->printf("\t\tanimSet %s\n\t\t\t{\n", DEWriteSafeLineName(fName).c_str())) return -1;
  for (const auto& a : fAttributes)
    if (!file->printf("\t\t\tattrib %s\n\t\t\t\t%s\n", DEWriteSafeLineName(a.first.c_str()).c_str(),
                      DEWriteSafeLineName(a.second.c_str()).c_str()))
      return -1;
  for (DEAnimSetEntry* e : fEntries)
    if (e && e->WriteAnimSetEntry(file) != 0) return -1;
  return file->printf("\t\t\t}\n") ? 0 : -1;
}
