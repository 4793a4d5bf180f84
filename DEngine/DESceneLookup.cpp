// Finding actors and figures by name, unique naming, selection and the
// scene's actor list.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "BError.h"
#include "DEActor3D.h"
#include "DEActorNameIndex.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DELight.h"
#include "DEScene.h"
#include "XMLStringRes.h"

namespace {

// Copies at most 255 characters of name and cuts the copy at its last ':'.
void CutAtLastColon(const char* name, char (&out)[256]) {
  // strncpy writes no terminator when the name has 255 characters or more, so the last byte is set
  // by hand. Longer names are compared by their first 255 characters only.
  strncpy(out, name, 255);
  out[255] = '\0';
  // Only the last colon counts: "hip:2" becomes "hip" and "a:b:3" becomes "a:b".
  if (char* colon = strrchr(out, ':')) *colon = '\0';
}

// Actors of these kinds must have names that are unique across the whole scene, also against the
// body parts of each figure.
bool IsSceneActorKind(DEActor3D* actor) {
  return actor->IsA(DESceneObject::kPropKind) || actor->IsA(DESceneObject::kCamera) ||
         actor->IsA(DESceneObject::kLight);
}

// A running total that is not reset here, so a caller measures one operation by the difference
// between two readings.
unsigned long long gUniqueNameComparisons = 0;

// Whether other's names are ones subject may not share. Nothing clashes with
// itself or without an internal name; body parts of different figures never
// clash. Only the subject is ever renamed.
bool MayClash(DEActor3D* other, DEActor3D* subject) {
  if (!other || !subject || other == subject) return false;
  ++gUniqueNameComparisons;
  if (other->InternalName().empty() || subject->InternalName().empty()) return false;
  // Both must be body parts for the figure to matter. A prop and a body part can clash whatever
  // figures they belong to.
  if (!IsSceneActorKind(subject) && !IsSceneActorKind(other) && subject->Figure() != other->Figure()) return false;
  return true;
}

// Moves each clashing name on by one step only. The new name may clash with one checked earlier,
// which is why ForceUniqueFigureName repeats its passes. When either side has no internal name,
// the display names are not compared either.
void CheckFigureNames(DEFigure* subject, const BString& otherName, const BString& otherInternal) {
  if (subject->InternalName().empty() || otherInternal.empty()) return;
  BString next;
  if (!subject->Name().empty() && !otherName.empty() && subject->Name().Cmp(otherName.c_str()) == 0) {
    FixSameName(subject->GetName(), next, -1);
    subject->SetName(next.c_str(), false);
  }
  if (subject->InternalName().Cmp(otherInternal.c_str()) == 0) {
    FixSameName(subject->GetInternalName(), next, -1);
    subject->SetInternalName(next.c_str(), false);
  }
}

// Falls back to the current scene for an object that has none. The result can still be null, so
// callers test it.
DEScene* SceneOf(DESceneObject* object) {
  return object && object->Scene() ? object->Scene() : DEScene::msCurrentScene;
}

void ShowSameNameWarning() {
  BString text = XMLStringResGetLocStr(1031, 28, "Two Actors had the same name.  One has been automatically changed.");
  bWarning(text.c_str());
}

}  // namespace

// Compares names without the part after the last colon, so "hip:1" matches both "hip:3" and "hip".
// Null matches nothing, not even another null.
bool strInternalNameMatch(const char* a, const char* b) {
  if (!a || !b) return false;
  char left[256];
  char right[256];
  CutAtLastColon(a, left);
  CutAtLastColon(b, right);
  return strcmp(left, right) == 0;
}

bool actorInternalNameMatch(DEActor3D* actor, const char* name) {
  if (!actor || !name) {
    PB_CallAssert_(__FILE__, __LINE__);
    return false;
  }
  return strInternalNameMatch(actor->GetInternalName(), name);
}

// Gives the next name in a numbered sequence: "Box" becomes "Box 1", "Box_2" becomes "Box_3" and
// "hip:3" becomes "hip 1:3". It does not look at which names are in use, so callers repeat it
// until the name is free.
void FixSameName(const char* name, BString& out, int maxLength) {
  BString work(name ? name : "");
  bool hasSuffix = false;
  long suffix = 0;
  int colon = work.Find(':', true);
  if (colon >= 0) {
    hasSuffix = true;
    // The part after the colon is set aside and put back behind the new number. It passes through
    // atol, so text that does not start with a number comes back as 0.
    suffix = atol(work.c_str() + colon + 1);
    work = work.Left(static_cast<size_t>(colon));
  }
  const char* text = work.c_str();
  const long length = static_cast<long>(work.length());
  char separator = ' ';
  long number = 1;
  BString base(work);
  // The search starts at the last character but one, so that something always follows the
  // separator. A space or underscore at the very end does not count as one.
  if (length >= 2) {
    long p = length - 2;
    while (p >= 0 && text[p] != '_' && text[p] != ' ') --p;
    if (p >= 0) {
      // The separator found is kept even when no number follows it: "Box_a" becomes "Box_a_1".
      // Leading zeros are lost, so "Box_007" becomes "Box_8".
      separator = text[p];
      bool digits = true;
      for (long i = p + 1; i < length && digits; ++i) digits = text[i] >= '0' && text[i] <= '9';
      if (digits) {
        // A number too large to count on starts a new sequence instead.
        errno = 0;
        long long value = strtoll(text + p + 1, nullptr, 10);
        if (errno == 0 && value < LONG_MAX) {
          number = static_cast<long>(value) + 1;
          base = work.Left(static_cast<size_t>(p));
        }
      }
    }
  }
  if (hasSuffix)
    out = BString::Format("%s%c%ld:%ld", base.c_str(), separator, number, suffix);
  else
    out = BString::Format("%s%c%ld", base.c_str(), separator, number);
  // The limit includes the terminator, so a maxLength of 10 leaves at most 9 characters. -1 means
  // no limit, while zero or any other negative value gives an empty name.
  if (maxLength != -1 && maxLength > 0 && static_cast<long>(out.length()) > maxLength - 1)
    out = out.Left(static_cast<size_t>(maxLength - 1));
  else if (maxLength != -1 && maxLength <= 0)
    out = BString();
}

// Appends all descendants depth first, each parent before its children. The actor itself is not
// added, and the list is not cleared first.
void CreateChildrenList(DEActor3D* actor, BDynamicArray<DEActor3D*>& list) {
  if (!actor) return;
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = 0; i < children.GetCount(); ++i) {
    DEActor3D* child = children.GetAt(static_cast<int>(i));
    list.Append(child);
    CreateChildrenList(child, list);
  }
}

// --- lookups ---------------------------------------------------------------------

DEActor3D* DEScene::GetActorByName(const char* name) {
  // Null is treated as the empty name and so finds the first actor without a display name.
  const char* wanted = name ? name : "";
  for (long i = 0; i < NumActors(); ++i)
    if (ActorAt(i)->Name().Cmp(wanted) == 0) return ActorAt(i);
  // Of the figures only the current one is searched, so a body part of another figure is not found
  // by this call.
  if (fCurrentFigure) return fCurrentFigure->FindBodyPartByExternalName(wanted);
  return nullptr;
}

DEActor3D* DEScene::GetActorByInternalName(const char* name) {
  if (!name) return nullptr;
  // A name no actor holds is common (each new actor a file names is looked
  // up first) and would otherwise cost a comparison with every actor.
  if (!deactornames::SomeActorMatches(name)) return nullptr;
  // The first match wins, so the order decides which of several actors matching "hip" is returned:
  // the scene's own actors, the current figure, the figure it conforms to, then the others in list
  // order.
  for (long i = 0; i < NumActors(); ++i)
    if (strInternalNameMatch(ActorAt(i)->GetInternalName(), name)) return ActorAt(i);
  DEFigure* target = fCurrentFigure ? fCurrentFigure->ConformingTarget() : nullptr;
  DEFigure* first[2] = {fCurrentFigure, target};
  for (DEFigure* figure : first) {
    if (!figure) continue;
    for (long i = 0; i < figure->NumActors(); ++i)
      if (strInternalNameMatch(figure->ActorAt(i)->GetInternalName(), name)) return figure->ActorAt(i);
  }
  for (long f = 0; f < NumFigures(); ++f) {
    DEFigure* figure = FigureAt(f);
    // The current figure and its conforming target were searched above and are passed over here.
    if (!figure || figure == fCurrentFigure || figure == target) continue;
    for (long i = 0; i < figure->NumActors(); ++i)
      if (strInternalNameMatch(figure->ActorAt(i)->GetInternalName(), name)) return figure->ActorAt(i);
  }
  return nullptr;
}

// With "hip:1" and "hip:2" both present, asking for "hip:2" gives that very actor. The loose
// search alone could stop at "hip:1", because it ignores the part after the colon.
DEActor3D* DEScene::GetActorByInternalNameExactFirst(const char* name) {
  if (DEActor3D* actor = GetActorByExtactInternalName(name)) return actor;
  return GetActorByInternalName(name);
}

DEActor3D* DEScene::GetActorByExtactInternalName(const char* name) {
  const char* wanted = name ? name : "";
  if (!deactornames::SomeActorIsNamed(wanted)) return nullptr;
  // The scene's own actors come first, then the current figure, then the figures in list order. A
  // full name held by several figures therefore resolves to the current one.
  if (DEActor3D* actor = GetNonFigureActorByInternalName(wanted)) return actor;
  if (fCurrentFigure)
    if (DEActor3D* actor = fCurrentFigure->FindBodyPartByInternalName(wanted)) return actor;
  for (long f = 0; f < NumFigures(); ++f)
    if (DEFigure* figure = FigureAt(f))
      if (DEActor3D* actor = figure->FindBodyPartByInternalName(wanted)) return actor;
  return nullptr;
}

DEActor3D* DEScene::GetNonFigureActorByInternalName(const char* name) {
  const char* wanted = name ? name : "";
  if (!deactornames::SomeActorIsNamed(wanted)) return nullptr;
  for (long i = 0; i < NumActors(); ++i)
    if (ActorAt(i)->InternalName().Cmp(wanted) == 0) return ActorAt(i);
  return nullptr;
}

// The whole display name must match; nothing is cut at a colon. The first figure in list order
// wins.
DEFigure* DEScene::GetFigureByName(const char* name) {
  for (long f = 0; f < NumFigures(); ++f)
    if (FigureAt(f) && FigureAt(f)->Name().Cmp(name) == 0) return FigureAt(f);
  return nullptr;
}

DEFigure* DEScene::GetFigureByInternalName(const char* name) {
  for (long f = 0; f < NumFigures(); ++f)
    if (FigureAt(f) && FigureAt(f)->InternalName().Cmp(name) == 0) return FigureAt(f);
  return nullptr;
}

// Looks through each figure of the scene, not just the current one.
bool DEScene::ActorIsInScene(DEActor3D* actor) {
  if (ActorList() && ActorList()->Includes(actor)) return true;
  for (long f = 0; f < NumFigures(); ++f)
    if (FigureAt(f) && FigureAt(f)->Actors()->Includes(actor)) return true;
  return false;
}

// Only addresses are compared and nothing is read through the pointer.
bool DEScene::FigureIsInScene(DEFigure* figure) {
  if (!figure) return false;
  for (long f = 0; f < NumFigures(); ++f)
    if (FigureAt(f) == figure) return true;
  return false;
}

// --- unique naming -----------------------------------------------------------------

void DEScene::ForceUniqueActorName(DEActor3D* actor, bool warn) {
  DEScene* scene = SceneOf(actor);
  if (!actor || !scene) return;
  // An actor whose names no other actor holds has nothing to clash with;
  // only a possible clash is worth comparing with every actor of the scene.
  if (!deactornames::MayShareAName(actor)) return;
  // The other actors keep their names while this one is renamed, so the names
  // it may not take are gathered once. Each of its names then moves on along
  // its sequence, one step at a time, to the first that no other actor holds:
  // the name a rescan of every actor after each step would settle on. Many
  // actors asking for one name would otherwise cost a rescan per suffix each.
  std::unordered_set<std::string> takenNames;
  // Display names and internal names are kept apart: one actor's display name may equal another's
  // internal name.
  std::unordered_set<std::string> takenInternalNames;
  auto gather = [&](DEActor3D* other) {
    if (!MayClash(other, actor)) return;
    if (!other->Name().empty()) takenNames.insert(other->GetName());
    takenInternalNames.insert(other->GetInternalName());
  };
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i) gather(figure->ActorAt(i));
  for (long i = 0; i < scene->NumActors(); ++i) gather(scene->ActorAt(i));
  bool nameChanged = false;
  bool internalChanged = false;
  BString next;
  // With "Box" and "Box 1" taken, "Box" steps to "Box 1" and then to "Box 2", where the loop ends.
  // An empty display name is left as it is.
  while (!actor->Name().empty() && takenNames.count(actor->GetName()) != 0) {
    FixSameName(actor->GetName(), next, -1);
    actor->SetName(next.c_str(), false, false);
    nameChanged = true;
  }
  // Internal names move on independently, so the display name and the internal name may end up
  // with different numbers.
  while (takenInternalNames.count(actor->GetInternalName()) != 0) {
    FixSameName(actor->GetInternalName(), next, -1);
    actor->SetInternalName(next.c_str(), false, false);
    internalChanged = true;
  }
  // The warn flag affects only the messages, not the renaming. However many steps were taken, each
  // kind of name is reported at most once.
  if (!warn) return;
  if (nameChanged) ShowSameNameWarning();
  if (internalChanged) bWarning("Two Actors had the same internal name.  One has been automatically changed.");
}

unsigned long long DEScene::UniqueNameComparisons() { return gUniqueNameComparisons; }

void DEScene::ForceUniqueFigureName(DEFigure* figure, bool warn) {
  DEScene* scene = SceneOf(figure);
  if (!figure || !scene) return;
  BString rememberedName(figure->Name());
  BString rememberedInternal(figure->InternalName());
  bool nameChanged = false;
  // A new name may equal one already passed in the same round. With other figures "Figure 2" and
  // "Figure 1" in that order, "Figure 1" becomes "Figure 2" in the first pass and "Figure 3" in
  // the second. The loop ends with a pass that changes nothing.
  for (;;) {
    for (long f = 0; f < scene->NumFigures(); ++f) {
      DEFigure* other = scene->FigureAt(f);
      if (other && other != figure) CheckFigureNames(figure, other->Name(), other->InternalName());
    }
    for (long i = 0; i < scene->NumActors(); ++i)
      CheckFigureNames(figure, scene->ActorAt(i)->Name(), scene->ActorAt(i)->InternalName());
    // Figure names are also kept apart from body part names, including those of the figure itself.
    for (long f = 0; f < scene->NumFigures(); ++f)
      if (DEFigure* other = scene->FigureAt(f))
        for (long i = 0; i < other->NumActors(); ++i)
          CheckFigureNames(figure, other->ActorAt(i)->Name(), other->ActorAt(i)->InternalName());
    bool again = false;
    if (rememberedName.Cmp(figure->GetName()) != 0) {
      nameChanged = again = true;
      rememberedName = figure->Name();
    }
    // A changed internal name calls for another pass but does not lead to a warning.
    if (rememberedInternal.Cmp(figure->GetInternalName()) != 0) {
      again = true;
      rememberedInternal = figure->InternalName();
    }
    if (!again) break;
  }
  if (warn && nameChanged) ShowSameNameWarning();
}

// The actor visited is the one renamed. Of two actors named "Box", the first becomes "Box 1" and
// the second, visited later, keeps its name. The scene's own actors are visited before the body
// parts.
void DEScene::FixDuplicateNames() {
  DEScene* scene = msCurrentScene;
  if (!scene) return;
  for (long i = 0; i < scene->NumActors(); ++i) ForceUniqueActorName(scene->ActorAt(i), false);
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i) ForceUniqueActorName(figure->ActorAt(i), false);
}

// Lends both names to a temporary prop, lets ForceUniqueActorName settle them and copies them back
// into the arguments. If no prop can be created, the arguments stay as they were. With an empty
// internal name nothing clashes, and both names come back unchanged.
void DEScene::MakeUniqueActorName(BString& name, BString& internalName) {
  DEActor3D* prop = static_cast<DEActor3D*>(CreateObject(kPropKind, nullptr, nullptr));
  if (!prop) return;
  prop->SetName(name.c_str(), false, false);
  prop->SetInternalName(internalName.c_str(), false, false);
  ForceUniqueActorName(prop, false);
  name = prop->Name();
  internalName = prop->InternalName();
  // The prop is detached from any parent before it is deleted, so that no parent keeps a pointer
  // to it.
  prop->SetParentByActor(nullptr);
  delete prop;
}

// The buffer must hold kStrArrayEntrySize + 16 bytes: a full table entry, a space, the number and
// the terminator.
void DEScene::BuildFigureName(char* buffer, int n) {
  if (!buffer) return;
  snprintf(buffer, kStrArrayEntrySize + 16, "%s %d", gStrArray[61], n);
}

// --- figures, current objects and selection ---------------------------------------

int DEScene::NewFigure() {
  // The counter goes up before the figure is created, so a failed attempt uses up its number and
  // later figures do not repeat it.
  ++fNewFigureCounter;
  const int n = static_cast<int>(fNewFigureCounter);
  DEFigure* figure = static_cast<DEFigure*>(CreateObject(kFigure, this, fHandler));
  if (!figure) return 0;
  char name[kStrArrayEntrySize + 16];
  BuildFigureName(name, n);
  figure->IFigure(name);
  figure->SetInternalName(BString::Format("Figure %d", n).c_str(), false);
  figure->SetFigureNumber(n);
  figure->SetDatabaseType(gDatabaseType);
  figure->SetRootType(1136);
  FigureList()->Append(figure);
  if (figure == fCurrentFigure) return 1;
  fCurrentFigure = figure;
  // These globals mirror the current figure, so they are updated together with fCurrentFigure, as
  // in SelectFigure.
  gRootType = figure->RootType();
  gDatabaseType = figure->DatabaseType();
  ResetCamsForCurFigure();
  return 1;
}

// A null figure leaves no figure current; the two type globals then keep their last values. With
// selectActor set, the actor selection is cleared as well.
void DEScene::SelectFigure(DEFigure* figure, bool selectActor) {
  if (figure != fCurrentFigure) {
    fCurrentFigure = figure;
    if (fCurrentFigure) {
      gRootType = fCurrentFigure->RootType();
      gDatabaseType = fCurrentFigure->DatabaseType();
    }
    ResetCamsForCurFigure();
  }
  if (!selectActor) return;
  if (!figure) {
    SelectActor(nullptr, false, false);
    return;
  }
  // A selected actor that already belongs to this figure stays selected. Otherwise the figure's
  // own SelectActor result is used, then its root, then its first actor.
  if (gSelectedActor && gSelectedActor->Figure() == figure) return;
  DEActor3D* actor = figure->SelectActor();
  if (!actor) actor = figure->RootActor();
  if (!actor) actor = figure->ActorAt(0);
  SelectActor(actor, false, false);
}

// Sets the pointer only. The type globals and the cameras are not updated, which is the difference
// from SelectFigure.
void DEScene::SetCurrentFigure(DEFigure* figure) {
  if (msCurrentScene) msCurrentScene->fCurrentFigure = figure;
}

void DEScene::SetCurrentActor(DEActor3D* actor) {
  if (msCurrentScene) msCurrentScene->fCurrentActor = actor;
}

DEActor3D* DEScene::CurrentActor() { return msCurrentScene ? msCurrentScene->fCurrentActor : nullptr; }

void DEScene::SelectActor(DEActor3D* actor, bool, bool pushOnStack) {
  // Both pointers are tested because SetCurrentActor can change fCurrentActor without touching
  // gSelectedActor. Null is not caught here, so clearing the selection always runs through to the
  // end.
  if (actor && actor == gSelectedActor && actor == fCurrentActor) return;
  gSelectedActor = actor;
  fCurrentActor = actor;
  if (actor && pushOnStack) {
    long index = -1;
    // An actor stands in the stack at most once. Selecting it again moves the position, not the
    // entry: in a stack A, B, C at position 2, selecting A gives position 0.
    for (long i = 0; i < fSelectedActorStack.GetCount() && index < 0; ++i)
      if (fSelectedActorStack[i] == actor) index = i;
    if (index < 0 && fSelectedActorStack.Append(actor)) index = fSelectedActorStack.GetCount() - 1;
    if (index >= 0) fSelectedStackPosition = index;
  }
  if (actor && actor->IsA(kBodyPart) && actor->Figure()) fCurrentFigure = actor->Figure();
  SetChangeFlag(kFiguresChanged);
}

// Moves through the selection history without changing it. The position is set here because
// SelectActor is told not to push. A position outside the stack does nothing.
void DEScene::SelectActorAtStackPosition(long position) {
  DEActor3D* actor = SelectedActorStackGetActorAtPosition(position);
  if (!actor) return;
  fSelectedStackPosition = position;
  SelectActor(actor, false, false);
}

DEActor3D* DEScene::SelectedActorStackGetActorAtPosition(long position) {
  return position >= 0 && position < fSelectedActorStack.GetCount() ? fSelectedActorStack[position] : nullptr;
}

void DEScene::RemoveFromSelectedActorStack(DEActor3D* actor) {
  // The walk runs backward, so a removal does not shift entries still to be visited.
  for (long i = fSelectedActorStack.GetCount() - 1; i >= 0; --i) {
    if (fSelectedActorStack[i] != actor) continue;
    fSelectedActorStack.Remove(i);
    // Keeps the position on the same actor: with A, B, C at position 2, removing A gives position
    // 1, still C. If the entry at the position itself goes, the one before it takes over.
    if (fSelectedStackPosition >= i) --fSelectedStackPosition;
  }
  // Removing the first entry while the position is 0 leaves -1, which is set back to 0 if entries
  // remain.
  if (fSelectedStackPosition < 0 && fSelectedActorStack.GetCount() > 0) fSelectedStackPosition = 0;
}

// Only the current camera is affected, and only if it is one of the four standard cameras listed
// here. It is attached to the matching body part of the current figure.
void DEScene::ResetCamsForCurFigure() {
  static const struct {
    int slot;
    const char* part;
  } kFollowers[] = {{kCamPosing, "hip"}, {kCamFace, "head"}, {kCamRightHand, "rHand"}, {kCamLeftHand, "lHand"}};
  DECamera* camera = fCurrentCamera;
  const char* part = nullptr;
  for (const auto& follower : kFollowers)
    if (camera && camera == fStandardCams[follower.slot]) part = follower.part;
  if (!part) return;
  DEFigure* figure = fCurrentFigure;
  // A figure that conforms to another uses the other's body part as the camera target.
  if (figure && figure->ConformingTarget()) figure = figure->ConformingTarget();
  DEActor3D* target = figure ? figure->FindBodyPartByInternalName(part) : nullptr;
  // Only the posing camera has this fallback, for figures without a "hip": it takes the first
  // child of the root, or the root itself when that has no children.
  if (!target && camera == fStandardCams[kCamPosing] && fCurrentFigure && fCurrentFigure->RootActor()) {
    DEActor3D* root = fCurrentFigure->RootActor();
    target = root->Children().GetCount() == 0 ? root : root->Children().GetAt(0);
  }
  // The last attempt searches the whole scene and may find the part in another figure.
  if (!target) target = GetActorByInternalName(part);
  if (target && fCurrentFigure) {
    camera->SetParentByActor(target, false, false, false, nullptr, true, false, false, -1);
    camera->SetFollowTarget(target);
    camera->ApplyParms();
  } else {
    // Without a target or a current figure the camera is detached, so it does not stay tied to the
    // figure it followed before.
    camera->SetParentByActor(nullptr, false, false, false, nullptr, true, false, false, -1);
    camera->SetFollowTarget(nullptr);
  }
}

// --- actor lists ---------------------------------------------------------------------

BDynamicArray<DEActor3D*>* DEScene::CreateActorList() {
  // The caller owns the list and deletes it; the actors in it still belong to the scene. Of the
  // figures only the current one contributes.
  BDynamicArray<DEActor3D*>* list = new BDynamicArray<DEActor3D*>(8);
  for (long i = 0; i < NumActors(); ++i) list->Append(ActorAt(i));
  if (fCurrentFigure)
    for (long i = 0; i < fCurrentFigure->NumActors(); ++i) list->Append(fCurrentFigure->ActorAt(i));
  return list;
}

BDynamicArray<DEActor3D*>* DEScene::CreateAllActorList() {
  // As in CreateActorList the caller deletes the list, but here the actors of each figure are
  // included.
  BDynamicArray<DEActor3D*>* list = new BDynamicArray<DEActor3D*>(8);
  for (long i = 0; i < NumActors(); ++i) list->Append(ActorAt(i));
  for (long f = 0; f < NumFigures(); ++f)
    if (DEFigure* figure = FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i) list->Append(figure->ActorAt(i));
  return list;
}

// --- adding actors ---------------------------------------------------------------------

void DEScene::AddActorToFront(DEActor3D* actor, bool, bool toFigure) {
  if (!actor) return;
  // Without a current figure, toFigure has no effect and the actor goes to the scene's list.
  if (toFigure && fCurrentFigure) {
    fCurrentFigure->PrependActor(actor);
  } else if (ActorList() && !ActorList()->Includes(actor)) {
    // Front means behind the last actor that is neither a light nor a camera: prop, light, camera
    // becomes prop, new actor, light, camera. Without such an actor the new one goes to the very
    // start.
    DEActor3D* after = nullptr;
    for (long i = 0; i < NumActors(); ++i)
      if (!ActorAt(i)->IsA(kLight) && !ActorAt(i)->IsA(kCamera)) after = ActorAt(i);
    if (after)
      ActorList()->InsertAfter(actor, after);
    else
      ActorList()->Prepend(actor);
  }
  if (actor->IsA(kLight)) AddLight(static_cast<DELight*>(actor));
  ActorAdded();
}

void DEScene::AddActorToEnd(DEActor3D* actor, bool, bool toFigure) {
  if (!actor) return;
  if (toFigure && fCurrentFigure) {
    fCurrentFigure->AppendActor(actor);
    // A prop given to the figure leaves the scene's own list, so that walks over the scene's
    // actors and then the figure's do not meet it twice.
    if (actor->IsA(kPropKind) && ActorList()) ActorList()->Remove(actor);
  } else if (ActorList() && !ActorList()->Includes(actor)) {
    ActorList()->Append(actor);
  }
  if (actor->IsA(kLight)) AddLight(static_cast<DELight*>(actor));
  ActorAdded();
}

// Inserts behind the last actor that is not a camera, so lights stay ahead of the cameras at the
// end of the list. There is no test for an actor already listed, so call this once for a new
// light. ActorAdded is left to the caller.
void DEScene::AddLightActor(DEActor3D* actor, bool) {
  if (!actor || !ActorList()) return;
  DEActor3D* after = nullptr;
  for (long i = 0; i < NumActors(); ++i)
    if (!ActorAt(i)->IsA(kCamera)) after = ActorAt(i);
  if (after)
    ActorList()->InsertAfter(actor, after);
  else
    ActorList()->Prepend(actor);
  if (actor->IsA(kLight)) AddLight(static_cast<DELight*>(actor));
}
