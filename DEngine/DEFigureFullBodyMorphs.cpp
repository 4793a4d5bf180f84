// Full-body morphs: one dial on the root body part driving the same-named
// morph targets of every body part, and morph target files that make them.
#include <cstring>

#include "BError.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "XMLStringRes.h"

namespace {

bool IsDial(DEParm* parm) {
  return parm && (parm->IsA(static_cast<DESceneObject::ID>(60)) || parm->IsA(static_cast<DESceneObject::ID>(111)));
}

// True when one of the channel's value operations already adds the dial.
bool LinkedToDial(DEParm* parm, const char* dialName) {
  BDynamicArray<DEValueOperation*>* ops = parm->ValueOperations();
  for (long i = 0; ops && i < ops->GetCount(); ++i) {
    DEValueOperation* op = ops->GetAt(static_cast<int>(i));
    if (op && op->IsA(static_cast<DESceneObject::ID>(174)) && strcmp(op->ParmName().c_str(), dialName) == 0)
      return true;
  }
  return false;
}

}  // namespace

int DEFigure::CreateFullBodyMorph(const char* internalName, const char* displayName,
                                  BArray<DEValueOpDeltaAdd*>* created) {
  DEActor3D* root = RootActor();
  if (!root || !internalName) return -1;
  DEParm* master = root->FindParmByInternalName(internalName);
  if (!master) {
    auto* dial = static_cast<DETargetParm*>(DEScene::CreateObject(kTargetParm, nullptr, nullptr));
    if (!dial) return -1;
    dial->ITargetParm(internalName, 1, 42, root, 0, nullptr);
    dial->SetActor(root);
    dial->SetValueAllKeys(0.0f);
    dial->SetInitValue(0.0f, false);
    dial->SetTrackingScale(0.004f);
    dial->SetInitTrackingScale(0.004f);
    dial->SetInternalName(internalName);
    dial->SetName(displayName ? displayName : internalName);
    root->PrependParm(dial);
    master = dial;
  }
  if (created) created->Resize(0, false);
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* part = ActorAt(i);
    if (!part || !part->IsA(kBodyPart)) continue;
    for (long k = 0; k < part->NumParms(); ++k) {
      DEParm* parm = part->Parms().GetAt(static_cast<int>(k));
      if (!parm || parm == master || !parm->IsA(kTargetParm)) continue;
      if (!strInternalNameMatch(parm->GetInternalName(), internalName) || LinkedToDial(parm, internalName)) continue;
      auto* link = static_cast<DEValueOpDeltaAdd*>(DEScene::CreateObject(174, nullptr, nullptr));
      if (!link) continue;
      link->SetOtherParmByName(GetInternalName(), root->GetInternalName(), internalName);
      link->SetOtherParm(master);
      link->SetStrength(1.0f);
      // A morph that already reads the dial through an operation of another
      // kind refuses the repeat, which is then nobody's: it goes, and is not
      // handed back as made.
      if (!parm->AddValueOperation(link, false)) {
        delete link;
        continue;
      }
      if (created) created->Append(link);
    }
  }
  return 0;
}

BArray<DEParm*> DEFigure::LoadMorphTargetFile(const BPath& path, const char* name, bool reorder) {
  BArray<DEParm*> result;
  DEScene* scene = Scene();
  if (scene) scene->NotifyHandler(1117, nullptr);
  // The scene is busy for the read only: it is told so on every way out.
  struct BusyMark {
    DEScene* scene;
    ~BusyMark() {
      if (scene) scene->NotifyHandler(1119, nullptr);
    }
  } busy{scene};
  GEOM* mesh = Dravo_FindAndReadWavefront(path.GetFullPath(), nullptr, nullptr);
  if (!mesh) {
    BString text;
    if (!gXMLStringRes || !gXMLStringRes->GetStringResNoAssert(1031, 60, text, false, false) || text.empty())
      text = "The morph target file could not be read.";
    bWarning(text.c_str());
    return result;
  }
  DEActor3D* root = RootActor();
  BString morph(name ? name : "");
  if (root && root->FindParmByInternalName(morph.c_str())) forceUniqueActorParmName(root, morph.c_str(), morph, true);
  // The dial drives every body part's morph of its name: a name another
  // part already uses for a morph of its own is made unique as well, or
  // that part's new target would take another name while the dial drove
  // the old morph.
  if (root)
    for (bool clash = true; clash;) {
      clash = false;
      for (long i = 0; i < NumActors() && !clash; ++i)
        if (DEActor3D* part = ActorAt(i))
          if (part->FindParmByInternalName(morph.c_str())) {
            const BString taken = morph;
            forceUniqueActorParmName(part, taken.c_str(), morph, true);
            clash = true;
          }
    }
  for (long g = 0; g < mesh->NumGroupNames(); ++g) {
    const char* group = mesh->GroupName(g);
    if (!group || !*group) continue;
    DEActor3D* part = nullptr;
    for (long i = 0; i < NumActors() && !part; ++i)
      if (ActorAt(i) && strInternalNameMatch(ActorAt(i)->GetInternalName(), group)) part = ActorAt(i);
    if (!part) continue;
    GEOM* piece = GEOM_GetGroup(mesh, group, 1);
    if (!piece) continue;
    DEParm* target = part->AddMorphTargetGeom(piece, morph.c_str(), reorder, false, 0, false);
    auto* t = dynamic_cast<DETargetParm*>(target);
    bool deltas = false;
    if (t)
      for (auto& level : t->Levels()) deltas = deltas || level.HasDeltas();
    if (target && deltas) result.Append(target);
    else if (target) part->DeleteParm(target, true);
    GEOM_Free(piece);
  }
  GEOM_Free(mesh);
  if (root) {
    if (IsDial(root->FindParmByInternalName(morph.c_str()))) return result;
    BArray<DEValueOpDeltaAdd*> links;
    if (CreateFullBodyMorph(morph.c_str(), morph.c_str(), &links) == 0) {
      DEParm* dial = root->FindParmByInternalName(morph.c_str());
      if (IsDial(dial)) result.Append(dial);
    }
  }
  return result;
}
