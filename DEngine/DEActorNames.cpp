// Hand-side names, actor lookups among parsed items and in subtrees, and
// the centre channel.
#include <cstring>

#include "DEActor3D.h"
#include "DECenterParm.h"
#include "DEParser.h"
#include "DEScene.h"

namespace {

// The name cut at the first (left) or last (right) colon, with its first
// letter turned from one side to the other.
bool SwapSide(const char* name, char* out, char from, char to, bool cutAtFirst) {
  // The out buffer needs room for the cut name and its terminator. On false it is left unwritten,
  // as for a name that starts with a colon or with another letter; the test is case-sensitive.
  if (!name || !out) return false;
  const char* colon = cutAtFirst ? strchr(name, ':') : strrchr(name, ':');
  const size_t n = colon ? static_cast<size_t>(colon - name) : strlen(name);
  if (n == 0 || name[0] != from) return false;
  memcpy(out, name, n);
  out[n] = '\0';
  out[0] = to;
  return true;
}

}  // namespace

// Cutting at the first colon turns "rHand:2:1" into "lHand".
bool MakeLeftHandName(const char* name, char* out) { return SwapSide(name, out, 'r', 'l', true); }

// Cutting at the last colon keeps the earlier part, so "lHand:2:1" becomes "rHand:2".
bool MakeRightHandName(const char* name, char* out) { return SwapSide(name, out, 'l', 'r', false); }

DEActor3D* DE_FindAnyNamedActorItem(DEScene* scene, const char* name) {
  if (!scene || !scene->fParser || !name) return nullptr;
  // The order matters: when items of two kinds share a name, the kind listed first wins.
  static const char* const kKinds[] = {
      "actor",           "light",           "prop",
      "curveProp",       "baseProp",        "groupingObject",
      "magnetDeformerProp", "waveDeformerProp", "sphereZoneProp",
      "camera",          "hairProp",        "uniformForceFieldProp",
      "coneForceFieldProp", "controlProp",  "controlHandleProp",
      "measurementLine", "measurementAngle", "measurementCircle",
      "measurementPolyline"};
  // The parser hands back an untyped pointer, so a kind may be listed only if its items are stored
  // as DEActor3D pointers.
  for (const char* kind : kKinds)
    if (void* item = scene->fParser->GetNamedItem(kind, name)) return static_cast<DEActor3D*>(item);
  return nullptr;
}

// Searches depth first, testing an actor before its children, so a match higher on a branch hides
// those below it.
DEActor3D* FindActorInChildrenRecursive(DEActor3D* actor, const char* name) {
  if (!actor) return nullptr;
  if (actorInternalNameMatch(actor, name)) return actor;
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = 0; i < children.GetCount(); ++i)
    if (DEActor3D* found = FindActorInChildrenRecursive(children.GetAt(static_cast<int>(i)), name)) return found;
  return nullptr;
}

bool peGetNonProp(DESceneObject* item) {
  if (!item || !item->IsA(DESceneObject::kActor)) return false;
  return !item->IsA(DESceneObject::kPropKind) && !item->IsA(DESceneObject::kCamera) &&
         !item->IsA(DESceneObject::kLight);
}

// Only direct children count, and props, cameras and lights do not: a hand that merely holds a
// prop is still final. A null actor counts as final too.
bool peIsFinalFigureChild(DEActor3D* actor) {
  if (!actor) return true;
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = 0; i < children.GetCount(); ++i)
    if (peGetNonProp(children.GetAt(static_cast<int>(i)))) return false;
  return true;
}

// ---------------------------------------------------------------------------
// the centre channel

DECenterParm::DECenterParm() : DEDeformerParm(static_cast<ID>(84)), fCenterPoint{0, 0, 0}, fEndPoint{0, 0, 0} {}

void DECenterParm::ICenterParm(DEActor3D* other, const char* name, int a, int code, DEActor3D* owner, int flags) {
  IParm(name, a, code, owner, flags);
  SetOtherActor(other);
  // The origin and end point are copied once, here; without an owner both points keep the
  // constructor's zeros.
  if (owner) {
    const float* o = owner->OriginalOrigin();
    SetCenter(o[0], o[1], o[2]);
    const float* e = owner->EndPoint();
    SetEndPoint(e[0], e[1], e[2]);
  }
}

// The caller owns the new channel, which has only been constructed and still needs its names and
// owner set. Other ids give null, including the 84 that DECenterParm passes to its base.
DEParm* DENewDeformerParm(int id) {
  switch (id) {
    case 78:
      return new DESmoothScaleParm();
    case 81:
      return new DEJointParm();
    case 87:
      return new DECurveParm();
    case 89:
      return new DESmoothTranParm();
    default:
      return nullptr;
  }
}
