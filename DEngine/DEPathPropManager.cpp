/*
 * Keeps a list of entries for the tracked actors of a scene, each tying an actor's paths to the
 * display props that show them, and carries selection and edits from one to the other. An entry's
 * prop slots run parallel to its paths, so inserting or deleting a path also renumbers the props
 * behind it. An edit finds its path by entry and path number, changes it, rebuilds it and then has
 * one or all props of the entry redrawn, with updatingAllProps raised meanwhile. Entry numbers
 * shift when an entry is removed, so selectedEntry is moved along with them. Forgetting the
 * entries leaves their props in the scene; they have to be destroyed first if they are to go.
 */
#include "DEPathPropManager.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "BVoidPtrArray.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEPathProps.h"
#include "DEScene.h"

DEPathPropManager dePathPropManager;
// Held outside the manager, so SetMouseMode and GetMouseMode work on one mode for the whole
// program.
DEPathPropManagerMouseModes dePathPropManagerMouseMode = kPathMouseNone;

namespace {

// Raises a byte flag for the life of a scope; it is lowered on every way out.
struct Raised {
  explicit Raised(unsigned char& f) : flag(f) { flag = 1; }
  // Writes 0, not the value found at the start, so a second Raised on the same flag inside this
  // scope would lower it for the outer one too.
  ~Raised() { flag = 0; }
  // A reference, so the flag has to outlive the scope that raises it.
  unsigned char& flag;
};

}  // namespace

// Takes unsigned char because tolower is defined only for EOF and values in the unsigned char
// range; a negative char would fall outside it.
bool icompare_pred_caseless(unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }

// The sizes are compared first, which also keeps std::equal from running past the end of a shorter
// b.
bool icompare_caseless(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return icompare_pred_caseless(static_cast<unsigned char>(x), static_cast<unsigned char>(y));
         });
}

// ---------------------------------------------------------------------------
// Entries and their prop lists

DEActorPaths& DEActorPaths::operator=(const DEActorPaths& other) {
  if (this == &other) return *this;
  actor = other.actor;
  figure = other.figure;
  paths = other.paths;
  props = other.props;
  return *this;
}

// The path number serves as the slot number. Null for a number out of range, and also for a slot
// whose prop could not be made or has been deleted.
DEPathProp* DEActorPaths::PropOf(int path) {
  return path >= 0 && path < props.Slots() ? static_cast<DEPathProp*>(props[path]) : nullptr;
}

// Adds a path at the end (index -1) or before an existing one, gives it a prop and returns its
// number, or -1 when the path could not be added. The number is returned even if no prop was made,
// for instance without a scene.
int DEActorPaths::CreatePath(DEScene* scene, int index) {
  if (!actor || !paths) return -1;
  int at;
  if (index == -1) {
    const int n = paths->PathCount();
    paths->Size(static_cast<uint64_t>(n + 1), true);
    // The count is read back because growing the list may not have succeeded.
    if (paths->PathCount() != n + 1) return -1;
    at = n;
    // Only an appended path becomes the selected path here.
    paths->selectedPath = at;
  } else {
    if (!paths->Valid(index)) return -1;
    if (!paths->Insert(index)) return -1;
    at = index;
  }
  DEPath& p = (*paths)[at];
  // The number in the name is the path count after the addition, not the position: a path inserted
  // at 0 before two others on an actor named Box becomes Box_3.
  p.SetName((std::string(actor->GetName()) + "_" + std::to_string(paths->PathCount())).c_str());
  // The prop made below starts out selected, so the one selected until now has to give way first.
  for (int i = 0; i < props.Slots(); ++i)
    if (DEPathProp* prop = props[i])
      if (prop->selectionMode == kPathSelected) prop->UpdateUI(kPathDeselected);
  // An inserted path needs its prop in the same slot, which pushes the later props up by one; an
  // appended one takes a new last slot.
  const bool made = index == -1 ? props.Create(scene, actor, at, -1) : props.Create(scene, actor, index, index);
  if (made)
    if (DEPathProp* prop = PropOf(at)) prop->Select();
  p.Rebuild();
  return at;
}

// Every prop not yet in the mode (-1), or the prop of one path whatever its
// mode.
void DEActorPaths::PutInMode(int index, int mode) {
  // The mode test applies only to the whole list; a single prop is updated even if it is already
  // in the mode.
  if (index == -1) {
    for (int i = 0; i < props.Slots(); ++i)
      if (DEPathProp* p = props[i])
        if (p->selectionMode != mode) p->UpdateUI(mode);
  } else if (DEPathProp* p = PropOf(index)) {
    p->UpdateUI(mode);
  }
}

void DEActorPaths::Defocus(int index) { PutInMode(index, kPathDefocused); }

void DEActorPaths::Deselect(int index) { PutInMode(index, kPathDeselected); }

// Opens a slot and returns its number, or -1 when slot is out of range or the list did not grow.
// With -1 the new slot is the last one; otherwise the props from slot on move up and each is told
// its new path number.
int DEActorPathProps::Insert(int slot) {
  const int count = Slots();
  if (slot == -1) {
    Size(static_cast<uint64_t>(count + 1), true);
    return Slots() == count + 1 ? count : -1;
  }
  if (slot < 0 || slot >= count) return -1;
  Size(static_cast<uint64_t>(count + 1), true);
  if (Slots() != count + 1) return -1;
  // Runs from the end down so that no pointer is overwritten before it is moved. Inserting at 1
  // among 3 props moves 2 to 3, then 1 to 2. Slot 1 still holds its old pointer afterwards, so the
  // caller must fill it.
  for (int j = count - 1; j >= slot; --j) {
    DEPathProp* p = (*this)[j];
    (*this)[j + 1] = p;
    if (p) p->Set(int(p->pathIndex) + 1);
  }
  return slot;
}

// Makes a prop for one path, puts it in the scene under the actor and stores it in the slot that
// Insert opens. False without a scene, a slot or a prop.
bool DEActorPathProps::Create(DEScene* scene, DEActor3D* actor, int pathIndex, int slot) {
  if (!scene) return false;
  const int s = Insert(slot);
  if (s < 0) return false;
  // The cast gives null both when nothing was made and when the object is no path prop.
  DEPathProp* prop = dynamic_cast<DEPathProp*>(
      static_cast<DESceneObject*>(DEScene::CreateObject(DESceneObject::kPathProp, scene, scene->Handler())));
  // The slot is cleared rather than left, since after an insertion it still holds the prop that
  // moved one up, and two slots would name the same prop.
  if (!prop) {
    (*this)[s] = nullptr;
    return false;
  }
  scene->AddActorToEnd(prop, true, false);
  // The prop learns its actor and path before it is asked to take a mode and build its mesh.
  prop->Set(actor, pathIndex);
  prop->UpdateUI(kPathSelected);
  prop->RebuildGeometry(false);
  prop->SetStatic(true, true);
  prop->SetParentByActor(actor, false, false, false, nullptr, true, false, false, -1);
  scene->NotifyHandler(1072, nullptr);
  (*this)[s] = prop;
  return true;
}

// Removes the prop's node handles and then the prop itself, through the scene's selection.
void DEActorPathProps::DeleteFromScene(DEScene* scene, DEPathProp* prop) {
  if (!scene || !prop) return;
  scene->SelectActor(prop, false, false);
  prop->nodeProps.DeleteAll();
  // Selected again after the handles are gone, because DeleteProp is passed no prop and this one
  // must be the selected actor when it runs.
  scene->SelectActor(prop, false, false);
  scene->DeleteProp(false, false);
}

// Takes the prop out of the list and closes the gap. With keep the prop stays in the scene and is
// returned; otherwise it is deleted from the scene and the result is null, as it is for a slot out
// of range.
DEPathProp* DEActorPathProps::Delete(DEScene* scene, int slot, bool keep) {
  const int count = Slots();
  if (slot < 0 || slot >= count) return nullptr;
  DEPathProp* p = (*this)[slot];
  if (count == 1) {
    Size(0);
  } else {
    // Each later prop moves down one slot and its path number follows. Deleting slot 1 of 4 brings
    // props 2 and 3 to slots 1 and 2, with path numbers 1 and 2.
    for (int j = slot; j + 1 < count; ++j) {
      DEPathProp* next = (*this)[j + 1];
      (*this)[j] = next;
      if (next && int(next->pathIndex) > slot) next->Set(int(next->pathIndex) - 1);
    }
    Size(static_cast<uint64_t>(count - 1), true);
  }
  if (keep) return p;
  // By now the list no longer names the prop, so nothing that runs during the deletion can find it
  // there.
  if (scene && p && scene->ActorIsInScene(p)) DeleteFromScene(scene, p);
  return nullptr;
}

// Deletes each prop from its scene and empties the list. A null scene stands for the current one.
void DEActorPathProps::DestroyAll(DEScene* scene) {
  if (Slots() == 0) return;
  for (int i = 0; i < Slots(); ++i) {
    DEScene* s = scene ? scene : DEScene::msCurrentScene;
    // The slot is emptied before the prop is deleted, so the list does not point at a prop on its
    // way out.
    DEPathProp* p = (*this)[i];
    (*this)[i] = nullptr;
    // Without a scene given, a prop that is not in the current one (there
    // may be none) is deleted from its own: left there, it would show a
    // path of an actor about to go.
    if (!scene && p && !(s && s->ActorIsInScene(p))) s = p->Scene();
    if (s && p && s->ActorIsInScene(p)) DeleteFromScene(s, p);
  }
  Size(0);
}

// ---------------------------------------------------------------------------
// The manager

DEPathPropManager::~DEPathPropManager() {
  delete actorList;
  actorList = nullptr;
}

// Works on the program's one manager, whichever manager it is called through.
void DEPathPropManager::SetScene(DEScene* scene, bool force, bool noRepopulate) {
  dePathPropManager.SetSceneOf(scene, force, noRepopulate);
}

void DEPathPropManager::SetSceneOf(DEScene* s, bool force, bool noRepopulate) {
  // Stays raised through the whole change, including the creation of props while repopulating.
  Raised raised(settingScene);
  if (s) {
    // Compared before scene is overwritten. With the same scene and no force, the entries are kept
    // and only actors not yet tracked are added.
    const bool changed = s != scene;
    scene = s;
    if (!noRepopulate) Repopulate(force || changed);
  } else {
    // Without a scene the entries are dropped, but their props are not deleted.
    Forget();
    scene = nullptr;
  }
}

// Empties each prop list and then the entry list without deleting a prop from any scene; callers
// that want the props gone run DestroyAll first.
void DEPathPropManager::Forget() {
  for (int i = 0; i < EntryCount(); ++i) (*this)[i].props.Size(0);
  Size(0);
}

// The manager owns the list, so the old one is freed here. An empty list stands in when there is
// no scene or it gives none, so callers can use actorList without a null test.
void DEPathPropManager::ReplaceActorList() {
  delete actorList;
  actorList = scene ? scene->CreateAllActorList() : nullptr;
  if (!actorList) actorList = new BDynamicArray<DEActor3D*>(8);
}

// Rereads the actors of the scene. AddActor returns the existing entry of an actor already
// tracked, so without forgetFirst nothing is added twice.
void DEPathPropManager::Repopulate(bool forgetFirst) {
  if (!scene) return;
  if (forgetFirst) Forget();
  ReplaceActorList();
  const long n = actorList->GetCount();
  for (long i = 0; i < n; ++i)
    if (DEActor3D* a = actorList->GetAt(static_cast<int>(i))) AddActor(a);
}

// Switches to another scene and builds its entries afresh; nothing happens for the scene already
// set. Without destroyProps the old props stay behind in their scene.
void DEPathPropManager::Repopulate(DEScene* s, bool destroyProps) {
  if (s == scene) return;
  if (destroyProps)
    for (int i = 0; i < EntryCount(); ++i) (*this)[i].props.DestroyAll(nullptr);
  Raised raised(repopulating);
  Forget();
  scene = s;
  if (!s) return;
  ReplaceActorList();
  const long n = actorList->GetCount();
  // The trackable actors are counted first so that the entry list is sized once, and the second
  // pass fills it.
  int tracked = 0;
  for (long i = 0; i < n; ++i)
    if (ActorIsTrackable(actorList->GetAt(static_cast<int>(i)))) ++tracked;
  Size(static_cast<uint64_t>(tracked));
  int e = 0;
  // The bound on e stops the filling should the list have come out shorter than the count.
  for (long i = 0; i < n && e < EntryCount(); ++i) {
    DEActor3D* a = actorList->GetAt(static_cast<int>(i));
    if (!ActorIsTrackable(a)) continue;
    DEActorPaths& entry = (*this)[e++];
    entry.actor = a;
    entry.figure = a->Figure();
    entry.paths = &a->Paths();
    // Paths are taken in rising order and each prop goes to the end, which makes slot p the prop
    // of path p.
    for (int p = 0; p < entry.paths->PathCount(); ++p) entry.props.Create(scene, a, p, -1);
  }
}

// Empties the list, with the props deleted first only on request. Compare DestroyProps, which
// deletes the props but keeps the entries.
void DEPathPropManager::Clear(bool destroyProps) {
  if (destroyProps)
    for (int i = 0; i < EntryCount(); ++i) (*this)[i].props.DestroyAll(scene);
  Forget();
}

void DEPathPropManager::DestroyProps() {
  for (int i = 0; i < EntryCount(); ++i) (*this)[i].props.DestroyAll(nullptr);
}

// Returns the actor's entry, made with a prop for each path when new, or -1 if it cannot be
// tracked.
int DEPathPropManager::AddActor(DEActor3D* actor) {
  if (!actor) return -1;
  // Asked before the trackable test, so an actor that belongs to a tracked figure gets that
  // figure's entry even if it could not have one itself.
  const int found = Get(actor);
  if (found >= 0) return found;
  if (!ActorIsTrackable(actor)) return -1;
  const int n = EntryCount();
  Size(static_cast<uint64_t>(n + 1), true);
  if (EntryCount() != n + 1) return -1;
  DEActorPaths& entry = (*this)[n];
  entry.actor = actor;
  entry.figure = actor->Figure();
  entry.paths = &actor->Paths();
  for (int p = 0; p < entry.paths->PathCount(); ++p) entry.props.Create(scene, actor, p, -1);
  return n;
}

// Deletes the entry's props and closes the gap. True only when other entries remain: removing the
// last one empties the list and gives false, as does a number out of range.
bool DEPathPropManager::RemoveActor(int entry) {
  const int count = EntryCount();
  if (entry < 0 || entry >= count) return false;
  // The selection moves on while the entry still exists. Removing selected entry 1 of 4 selects 2,
  // which the shift below turns into 1; removing selected entry 3 wraps to 0, which stays 0.
  if (int(selectedEntry) == entry) {
    if (count == 1) {
      (*this)[entry].Defocus(-1);
      selectedEntry = -1;
    } else {
      SelectNext();
    }
  }
  (*this)[entry].props.DestroyAll(nullptr);
  if (count == 1) {
    Forget();
    return false;
  }
  for (int k = entry; k + 1 < count; ++k) (*this)[k] = (*this)[k + 1];
  Size(static_cast<uint64_t>(count - 1), true);
  // The selection follows its entry to its new place.
  if (int(selectedEntry) > entry) selectedEntry = int(selectedEntry) - 1;
  else if (int(selectedEntry) >= EntryCount()) selectedEntry = EntryCount() - 1;
  return true;
}

DEActorPaths* DEPathPropManager::Get(int entry) {
  return entry >= 0 && entry < EntryCount() ? &(*this)[entry] : nullptr;
}

// Matches the actor itself or, if it belongs to a figure, any entry of that figure. The first
// match counts.
int DEPathPropManager::Get(DEActor3D* actor) {
  if (!actor) return -1;
  DEFigure* figure = actor->Figure();
  for (int i = 0; i < EntryCount(); ++i) {
    const DEActorPaths& e = (*this)[i];
    if (e.actor == actor || (figure && e.figure == figure)) return i;
  }
  return -1;
}

int DEPathPropManager::Get(DEFigure* figure) {
  if (!figure) return -1;
  for (int i = 0; i < EntryCount(); ++i)
    if ((*this)[i].figure == figure) return i;
  return -1;
}

// Finds the first entry whose props are being redrawn. The entry number is set to 0 when there is
// none, so only the return value tells that from entry 0.
bool DEPathPropManager::IsUpdatingAllProps(int& entry) {
  entry = 0;
  for (int i = 0; i < EntryCount(); ++i)
    if ((*this)[i].paths && (*this)[i].updatingAllProps) {
      entry = i;
      return true;
    }
  return false;
}

// Decides which actors get an entry: one of three accepted kinds or the root of a figure, unless
// an excluded kind or the name GROUND rules it out.
bool DEPathPropManager::ActorIsTrackable(DEActor3D* a) {
  if (!a) return false;
  typedef DESceneObject::ID ID;
  const bool figureRoot = a->Figure() && a->Figure()->RootActor() == a;
  if (!(a->IsA(static_cast<ID>(8)) || a->IsA(static_cast<ID>(9)) || a->IsA(static_cast<ID>(11)) || figureRoot))
    return false;
  // An actor can be of several kinds at once, so one that passed the test above may still be
  // turned away here, a figure's root included.
  for (int kind : {13, 17, 20, 24, 25, 26, 30, 33, 185, 186, 187, 188})
    if (a->IsA(static_cast<ID>(kind))) return false;
  // The one exclusion that a figure's root escapes.
  if (a->IsA(static_cast<ID>(7)) && !figureRoot) return false;
  if (a->IsA(static_cast<ID>(10))) return false;
  return strcmp(a->GetInternalName(), "GROUND") != 0;
}

// Serves both cases of a deleted actor: if it is a display prop, its slot is cleared; if it is a
// tracked actor, its entry and props go.
void DEPathPropManager::ActorDeleted(DEActor3D* actor) {
  if (!actor) return;
  for (int i = 0; i < EntryCount(); ++i) {
    DEActorPaths& e = (*this)[i];
    // Only the addresses are compared; the object being deleted is not read.
    for (int s = 0; s < e.props.Slots(); ++s)
      if (static_cast<const void*>(static_cast<DEPathProp*>(e.props[s])) == static_cast<const void*>(actor))
        e.props[s] = nullptr;
  }
  // The scene hands the children of an actor it deletes to the actor's
  // parent, so the display props of the actor's paths would stay behind,
  // showing a path of an actor that is gone and pointing at it: they go
  // with its entry, once the entry is no longer there for them to reach.
  std::vector<DEPathProp*> left;
  // Runs backwards because closing the gap shifts later entries down. Unlike Get, it matches the
  // actor alone, so losing another actor of the figure leaves the entry in place.
  for (int i = EntryCount() - 1; i >= 0; --i) {
    if ((*this)[i].actor != actor) continue;
    DEActorPathProps& props = (*this)[i].props;
    for (int s = 0; s < props.Slots(); ++s)
      if (DEPathProp* p = props[s]) left.push_back(p);
    props.Size(0);
    const int count = EntryCount();
    for (int k = i; k + 1 < count; ++k) (*this)[k] = (*this)[k + 1];
    if (count == 1) Size(0);
    else Size(static_cast<uint64_t>(count - 1), true);
    // A selection behind the removed entry moves down with its entry; one left past the end goes
    // to the new last entry, or to -1 when the list is empty.
    if (int(selectedEntry) > i) selectedEntry = int(selectedEntry) - 1;
    else if (int(selectedEntry) >= EntryCount()) selectedEntry = EntryCount() - 1;
  }
  for (DEPathProp* p : left) {
    // The prop and its node handles let go of the actor before the deletion, so they cannot reach
    // it while it goes.
    p->actor = nullptr;
    p->nodeProps.actor = nullptr;
    DEScene* s = p->Scene();
    if (s && s->ActorIsInScene(p)) DEActorPathProps::DeleteFromScene(s, p);
  }
}

// ---------------------------------------------------------------------------
// Selection

int DEPathPropManager::SelectChange(int from, int to) {
  // Puts all props of the old entry out of focus and brings the new entry's into it, with its
  // selected path highlighted as such. The old one goes first, so with a single entry, where from
  // and to are equal, it still ends in focus.
  if (DEActorPaths* f = Get(from)) f->Defocus(-1);
  if (DEActorPaths* t = Get(to)) {
    // All props go to deselected before one is selected, so no other keeps an earlier selected
    // look.
    t->Deselect(-1);
    if (t->paths && t->paths->selectedPath != -1)
      if (DEPathProp* p = t->PropOf(t->paths->selectedPath)) p->UpdateUI(kPathSelected);
    selectedEntry = to;
  } else {
    // A target that does not exist leaves nothing selected.
    selectedEntry = -1;
  }
  return selectedEntry;
}

// Wraps round: with 3 entries, 2 is followed by 0. Without a valid selection it starts at 0, and
// an empty list gives -1.
int DEPathPropManager::SelectNext() {
  const int s = selectedEntry;
  if (Get(s)) return SelectChange(s, s == EntryCount() - 1 ? 0 : s + 1);
  return SelectChange(s, 0);
}

// Wraps from 0 to the last entry, but without a valid selection it starts at 0 as SelectNext does.
int DEPathPropManager::SelectPrev() {
  const int s = selectedEntry;
  if (Get(s)) return SelectChange(s, s == 0 ? EntryCount() - 1 : s - 1);
  return SelectChange(s, 0);
}

// Stricter than Get: the entry must also have its paths, so callers may use them untested.
DEActorPaths* DEPathPropManager::Entry(int entry) {
  DEActorPaths* e = Get(entry);
  return e && e->paths ? e : nullptr;
}

// The number checks for the edits below; null for a wrong entry or path.
DEPath* DEPathPropManager::CheckedPath(int entry, int path) {
  DEActorPaths* e = Entry(entry);
  return e && e->paths->Valid(path) ? &(*e->paths)[path] : nullptr;
}

DEPathNode* DEPathPropManager::CheckedNode(int entry, int path, int node) {
  DEPath* p = CheckedPath(entry, path);
  return p && node >= 0 && node < p->NodeCount() ? &p->nodes[node] : nullptr;
}

// A stored selection that no longer names a path is reported as -1 but not reset.
int DEPathPropManager::GetSelectedPath(int entry) {
  DEActorPaths* e = Entry(entry);
  return e && e->paths->Valid(e->paths->selectedPath) ? e->paths->selectedPath : -1;
}

// Stores the selected path and shows it on the props. A wrong path number clears the stored
// selection and leaves the props as they look.
int DEPathPropManager::SetSelectedPath(int entry, int path) {
  DEActorPaths* e = Entry(entry);
  if (!e) return -1;
  if (!e->paths->Valid(path)) {
    e->paths->selectedPath = -1;
    return -1;
  }
  e->paths->selectedPath = path;
  for (int i = 0; i < e->props.Slots(); ++i)
    if (DEPathProp* p = e->props[i])
      if (p->selectionMode == kPathSelected) p->UpdateUI(kPathDeselected);
  if (DEPathProp* p = e->PropOf(path)) p->UpdateUI(kPathSelected);
  return path;
}

int DEPathPropManager::GetSelectedPathNode(int entry, int path) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return -1;
  const int n = p->nodes.selectedNode;
  return n >= 0 && n < p->NodeCount() ? n : -1;
}

// Returns 1 when the selection was set, 0 when the node is out of range and the selection was
// cleared, and -1 when there is no such path. Node -1 is a valid request for no node.
int DEPathPropManager::SetSelectedPathNode(int entry, int path, int node) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return -1;
  if (node != -1 && (node < 0 || node >= p->NodeCount())) {
    p->nodes.selectedNode = -1;
    return 0;
  }
  p->nodes.selectedNode = node;
  DEActorPaths* e = Entry(entry);
  for (int i = 0; i < e->props.Slots(); ++i)
    if (DEPathProp* prop = e->props[i])
      if (int(prop->pathIndex) == path) {
        prop->nodeProps.Select(node);
        break;
      }
  return 1;
}

// Changes only how the prop looks; the entry's selectedPath stays as it is. SetSelectedPath does
// both.
void DEPathPropManager::SelectPath(int entry, int path) {
  if (DEActorPaths* e = Get(entry))
    if (DEPathProp* p = e->PropOf(path)) p->UpdateUI(kPathSelected);
}

void DEPathPropManager::HighlightPath(int entry, int path) {
  if (DEActorPaths* e = Get(entry))
    if (DEPathProp* p = e->PropOf(path)) p->UpdateUI(kPathHighlighted);
}

// A path of -1 reaches all props of the entry, as in DefocusPath.
void DEPathPropManager::DeselectPath(int entry, int path) {
  if (DEActorPaths* e = Get(entry)) e->Deselect(path);
}

// Being in focus without being selected is the deselected mode, so the two calls are the same.
void DEPathPropManager::FocusPath(int entry, int path) { DeselectPath(entry, path); }

void DEPathPropManager::DefocusPath(int entry, int path) {
  if (DEActorPaths* e = Get(entry)) e->Defocus(path);
}

void DEPathPropManager::FocusPaths(int entry) {
  if (DEActorPaths* e = Get(entry)) e->Deselect(-1);
}

void DEPathPropManager::DefocusPaths(int entry) {
  if (DEActorPaths* e = Get(entry)) e->Defocus(-1);
}

// ---------------------------------------------------------------------------
// Lookup

DEPath* DEPathPropManager::GetPath(int entry, int path) {
  // Path -1 asks for the first path, null if there is none. Other numbers are not tested here, so
  // the caller must pass a valid one.
  DEActorPaths* e = Entry(entry);
  if (!e) return nullptr;
  if (path == -1) return e->paths->PathCount() > 0 ? &(*e->paths)[0] : nullptr;
  return &(*e->paths)[path];
}

// Ignores case, while the overload with the arguments the other way round compares exactly, so
// swapping the arguments changes the search. The first of several equal names is found.
int DEPathPropManager::Get(int entry, const char* name) {
  DEActorPaths* e = Entry(entry);
  if (!e || !name) return -1;
  for (int i = 0; i < e->paths->PathCount(); ++i)
    if (icompare_caseless((*e->paths)[i].name.c_str(), name)) return i;
  return -1;
}

// The exact, case-sensitive search.
int DEPathPropManager::Get(const char* name, int entry) {
  DEActorPaths* e = Entry(entry);
  if (!e || !name) return -1;
  for (int i = 0; i < e->paths->PathCount(); ++i)
    if (strcmp((*e->paths)[i].name.c_str(), name) == 0) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Edits

void DEPathPropManager::Notify(long notice) {
  // Without a scene the notice is dropped.
  if (scene) scene->NotifyHandler(notice, nullptr);
}

void DEPathPropManager::RefreshProp(int entry, int path) {
  DEActorPaths* e = Get(entry);
  if (!e) return;
  // While the mesh is rebuilt, IsUpdatingAllProps reports this entry, even though a single prop is
  // concerned.
  Raised raised(e->updatingAllProps);
  if (DEPathProp* p = e->PropOf(path)) p->RebuildGeometry(false);
}

void DEPathPropManager::RefreshAll(int entry) {
  DEActorPaths* e = Get(entry);
  if (!e) return;
  for (int i = 0; i < e->props.Slots(); ++i) {
    // Raised for each prop anew, so the flag is down between two props.
    Raised raised(e->updatingAllProps);
    if (DEPathProp* p = e->props[i]) p->RebuildGeometry(false);
  }
}

void DEPathPropManager::RefreshHandle(int entry, int path, int node) {
  DEActorPaths* e = Get(entry);
  if (!e) return;
  Raised raised(e->updatingAllProps);
  if (DEPathProp* p = e->PropOf(path)) p->nodeProps.UpdateGeometry(node);
}

bool DEPathPropManager::CreatePath(int entry, int index) {
  if (entry == -1) return false;
  (*this)[entry].CreatePath(scene, index);
  return true;
}

// Deletes a path and its prop, then rebuilds and redraws what is left of the entry.
bool DEPathPropManager::DeletePath(int entry, int path) {
  DEActorPaths* e = Entry(entry);
  if (!e || !e->paths->Valid(path) || !scene || (!e->actor && !e->figure)) return false;
  if (!e->paths->Delete(path)) return false;
  // Follows the deletion of the path, so the renumbered props match the shortened path list.
  e->props.Delete(scene, path, false);
  e->paths->RebuildAll();
  RefreshAll(entry);
  Notify(1094);
  return true;
}

bool DEPathPropManager::CopyToPathClipboard(int entry, int path) {
  if (entry == -1) return false;
  DEActorPaths& e = (*this)[entry];
  return e.paths && e.paths->CopyToPathClipboard(path);
}

bool DEPathPropManager::PasteAddFromPathClipboard(int entry, int path) {
  if (entry == -1) return false;
  DEActorPaths& e = (*this)[entry];
  if (!e.paths) return false;
  // Gives the number of the added path, negative on failure; its prop goes into a new last slot.
  const int i = e.paths->PasteAddFromPathClipboard(path);
  if (i < 0) return false;
  const bool made = e.props.Create(scene, e.actor, i, -1);
  e.paths->RebuildAll();
  return made;
}

bool DEPathPropManager::PasteOverFromPathClipboard(int entry, int path) {
  if (entry == -1) return false;
  DEActorPaths& e = (*this)[entry];
  if (!e.paths || !e.paths->PasteOverFromPathClipboard(path)) return false;
  // The number of paths is unchanged, so the existing prop only has to be redrawn.
  RefreshProp(entry, path);
  return true;
}

bool DEPathPropManager::ReversePath(int entry, int path) {
  DEActorPaths* e = Entry(entry);
  if (!e || !e->paths->ReversePath(path)) return false;
  RefreshProp(entry, path);
  return true;
}

// Splits at a fraction, while the overload below splits at a node. The type of the last argument
// decides: 1.0 is a fraction, 1 a node.
bool DEPathPropManager::SplitPath(int entry, int path, double fraction) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return false;
  const bool r = (*this)[entry].paths->SplitPath(path, fraction);
  // Rebuilt and redrawn whether or not the split succeeded; the result reports the split.
  p->Rebuild();
  RefreshProp(entry, path);
  return r;
}

bool DEPathPropManager::SplitPath(int entry, int path, int node) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return false;
  const bool r = (*this)[entry].paths->SplitPath(path, node);
  p->Rebuild();
  RefreshProp(entry, path);
  return r;
}

// Places the path by its total displacement, not by a world position: the move made so far is
// taken back and the new one applied. With moveBy at (2, 0, 0), a target of (5, 0, 0) shifts the
// path by 3.
bool DEPathPropManager::PathMoveTo(int entry, int path, int, double x, double y, double z) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return false;
  const double back[3] = {-double(p->moveBy[0]), -double(p->moveBy[1]), -double(p->moveBy[2])};
  const double to[3] = {x, y, z};
  // Both steps are tested before the first is made, so a refused move leaves the path untouched.
  if (!p->MoveKeepsNumbers(back, to)) return false;
  p->MoveBy(-double(p->moveBy[0]), -double(p->moveBy[1]), -double(p->moveBy[2]));
  p->MoveBy(x, y, z);
  p->Rebuild();
  RefreshAll(entry);
  return true;
}

bool DEPathPropManager::PathMoveBy(int entry, int path, int, double dx, double dy, double dz) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return false;
  // A single step goes through the same two-step test with a zero first step.
  const double none[3] = {0.0, 0.0, 0.0}, by[3] = {dx, dy, dz};
  if (!p->MoveKeepsNumbers(none, by)) return false;
  p->MoveBy(dx, dy, dz);
  p->Rebuild();
  RefreshAll(entry);
  return true;
}

bool DEPathPropManager::UpdatePathName(int entry, int path, const char* name) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return false;
  // A null name counts as the empty one.
  const char* text = name ? name : "";
  if (strcmp(p->name.c_str(), text) == 0) return true;
  p->SetName(text);
  Notify(1094);
  return true;
}

bool DEPathPropManager::UpdatePathColor(int entry, int path, int red, int green, int blue, int alpha) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return false;
  // An unchanged colour is a success without a redraw or a notice.
  if (p->color[0] == red && p->color[1] == green && p->color[2] == blue && p->color[3] == alpha) return true;
  p->color[0] = red, p->color[1] = green, p->color[2] = blue, p->color[3] = alpha;
  RefreshProp(entry, path);
  Notify(1094);
  return true;
}

bool DEPathPropManager::SetAllPathsFrameRange(int entry, int start, int end) {
  DEActorPaths* e = Entry(entry);
  if (!e) return false;
  // Sent before the checks, so the handler hears of it even when no range changes.
  Notify(1094);
  if (e->paths->PathCount() == 0) return true;
  // A range without length is refused, but only when there are paths to set.
  if (start == end) return false;
  for (int i = 0; i < e->paths->PathCount(); ++i) {
    DEPath& p = (*e->paths)[i];
    if (int(p.startframe) == start && int(p.endframe) == end) continue;
    p.SetRange(start, end);
  }
  return true;
}

bool DEPathPropManager::SetActive(int entry, int path) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return false;
  // The path's flag is set before the prop is looked up, so false can also mean that the path is
  // active but has no prop to show.
  p->active = uint8_t(1);
  DEPathProp* prop = (*this)[entry].PropOf(path);
  if (!prop) return false;
  prop->MakeVisible();
  RefreshProp(entry, path);
  return true;
}

bool DEPathPropManager::SetInactive(int entry, int path) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return false;
  p->active = uint8_t(0);
  DEPathProp* prop = (*this)[entry].PropOf(path);
  if (!prop) return false;
  // A hidden prop needs no redraw; SetActive redraws it after showing it.
  prop->MakeInvisible();
  return true;
}

// Appends a node and rebuilds the path. The prop is not redrawn here.
bool DEPathPropManager::CreatePathNode(int entry, int path) {
  DEPath* p = CheckedPath(entry, path);
  if (!p) return false;
  const int n = p->NodeCount();
  p->nodes.Size(static_cast<uint64_t>(n + 1), true);
  if (p->NodeCount() != n + 1) return false;
  p->nodes[n] = DEPathNode();
  // The first node keeps the default values. Later ones copy the node before and stand one unit
  // higher: after (1, 2, 3) comes (1, 2, 4).
  if (n > 0) {
    p->nodes[n].CopyWhole(p->nodes[n - 1]);
    p->nodes[n].position[2] = double(p->nodes[n].position[2]) + 1.0;
  }
  p->Rebuild();
  return true;
}

// group: 0 position, 1 offset, 2 rotation, 3 scale.
bool DEPathPropManager::NodeValue(int entry, int path, int node, int group, int axis, double value) {
  DEPathNode* n = CheckedNode(entry, path, node);
  if (!n || !std::isfinite(value)) return false;
  // Group and axis index this table without a test: group 2 with axis 1 is rotation[1], as
  // UpdatePathNodeRotationY passes them.
  Zdouble* fields[4] = {n->position, n->offset, n->rotation, n->scale};
  Zdouble& field = fields[group][axis];
  // Only the notice depends on a change; an equal value still rebuilds the path.
  if (field != value) Notify(1094);
  field = value;
  (*this)[entry].paths->operator[](path).Rebuild();
  // A position redraws the path's prop and a rotation just the node's handle; offset and scale
  // redraw nothing.
  if (group == 0) RefreshProp(entry, path);
  if (group == 2) RefreshHandle(entry, path, node);
  return true;
}

bool DEPathPropManager::UpdatePathNodeX(int e, int p, int n, double v) { return NodeValue(e, p, n, 0, 0, v); }
bool DEPathPropManager::UpdatePathNodeY(int e, int p, int n, double v) { return NodeValue(e, p, n, 0, 1, v); }
bool DEPathPropManager::UpdatePathNodeZ(int e, int p, int n, double v) { return NodeValue(e, p, n, 0, 2, v); }
bool DEPathPropManager::UpdatePathNodeTranslationX(int e, int p, int n, double v) { return NodeValue(e, p, n, 1, 0, v); }
bool DEPathPropManager::UpdatePathNodeTranslationY(int e, int p, int n, double v) { return NodeValue(e, p, n, 1, 1, v); }
bool DEPathPropManager::UpdatePathNodeTranslationZ(int e, int p, int n, double v) { return NodeValue(e, p, n, 1, 2, v); }
bool DEPathPropManager::UpdatePathNodeRotationX(int e, int p, int n, double v) { return NodeValue(e, p, n, 2, 0, v); }
bool DEPathPropManager::UpdatePathNodeRotationY(int e, int p, int n, double v) { return NodeValue(e, p, n, 2, 1, v); }
bool DEPathPropManager::UpdatePathNodeRotationZ(int e, int p, int n, double v) { return NodeValue(e, p, n, 2, 2, v); }
bool DEPathPropManager::UpdatePathNodeScaleX(int e, int p, int n, double v) { return NodeValue(e, p, n, 3, 0, v); }
bool DEPathPropManager::UpdatePathNodeScaleY(int e, int p, int n, double v) { return NodeValue(e, p, n, 3, 1, v); }
bool DEPathPropManager::UpdatePathNodeScaleZ(int e, int p, int n, double v) { return NodeValue(e, p, n, 3, 2, v); }

namespace {
// Returns whether anything changed, which lets the two callers skip the rebuild, redraw and notice
// for equal values.
bool SetHandle(DEPathCurveHandleVector& h, double spare, double yaw, double pitch, double length) {
  if (h.spare == spare && h.yaw == yaw && h.pitch == pitch && h.length == length) return false;
  h.spare = spare, h.yaw = yaw, h.pitch = pitch, h.length = length;
  return true;
}
}  // namespace

bool DEPathPropManager::UpdatePathNodeTanIn(int entry, int path, int node, double spare, double yaw, double pitch,
                                            double length) {
  DEPathNode* n = CheckedNode(entry, path, node);
  if (!n || !DEPathValuesFinite({spare, yaw, pitch, length})) return false;
  if (!SetHandle(n->inHandle, spare, yaw, pitch, length)) return true;
  (*(*this)[entry].paths)[path].Rebuild();
  RefreshProp(entry, path);
  Notify(1094);
  return true;
}

bool DEPathPropManager::UpdatePathNodeTanOut(int entry, int path, int node, double spare, double yaw, double pitch,
                                             double length) {
  DEPathNode* n = CheckedNode(entry, path, node);
  if (!n || !DEPathValuesFinite({spare, yaw, pitch, length})) return false;
  if (!SetHandle(n->outHandle, spare, yaw, pitch, length)) return true;
  (*(*this)[entry].paths)[path].Rebuild();
  RefreshProp(entry, path);
  Notify(1094);
  return true;
}

bool DEPathPropManager::PathNodeMoveTo(int entry, int path, int node, double x, double y, double z) {
  DEPathNode* n = CheckedNode(entry, path, node);
  if (!n || !DEPathValuesFinite({x, y, z})) return false;
  // Only a target that is where the node already stands is no move, so a
  // node can be brought to the origin.
  if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return true;
  n->position[0] = x, n->position[1] = y, n->position[2] = z;
  (*(*this)[entry].paths)[path].Rebuild();
  // Redraws all props of the entry, where NodeValue redraws only the one of the path.
  RefreshAll(entry);
  Notify(1094);
  return true;
}

bool DEPathPropManager::PathNodeMoveBy(int entry, int path, int node, double dx, double dy, double dz) {
  // A move by nothing succeeds before the node is looked up, so it is true for a node that does
  // not exist as well.
  if (dx == 0.0 && dy == 0.0 && dz == 0.0) return true;
  DEPathNode* n = CheckedNode(entry, path, node);
  if (!n) return false;
  // The sums are tested, not the steps, because two finite numbers can overflow: 1e308 plus 1e308
  // is infinite. All three are tested before the first is stored.
  if (!DEPathValuesFinite({double(n->position[0]) + dx, double(n->position[1]) + dy, double(n->position[2]) + dz}))
    return false;
  n->position[0] = double(n->position[0]) + dx;
  n->position[1] = double(n->position[1]) + dy;
  n->position[2] = double(n->position[2]) + dz;
  (*(*this)[entry].paths)[path].Rebuild();
  RefreshAll(entry);
  Notify(1094);
  return true;
}

// Returns true even when there was no prop to redraw.
bool DEPathPropManager::UpdateProp(int entry, int path) {
  RefreshProp(entry, path);
  return true;
}

bool DEPathPropManager::UpdateProp(int entry, int path, int node) {
  RefreshHandle(entry, path, node);
  return true;
}

// Sends the same notice as the edits above, for changes made elsewhere.
void DEPathPropManager::SetDocDirty() { Notify(1094); }

void DEPathPropManager::UpdatePathPalette() {
  Notify(1908);
  Notify(1072);
}

void DEPathPropManager::SetMouseMode(DEPathPropManagerMouseModes mode) { dePathPropManagerMouseMode = mode; }

DEPathPropManagerMouseModes DEPathPropManager::GetMouseMode() const { return dePathPropManagerMouseMode; }
