// Full-body dials that are plain value channels become morph target
// channels, every link kept; and a full-body morph made from the figure's
// current deformed state.
#include <cstring>
#include <utility>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "GEOM.h"
#include "MEGeom.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEFigure";

DEValueOperation* AsValueOp(BDependentProvider* d) {
  return BDependentIsValueOp(d) ? static_cast<DEValueOperation*>(static_cast<DESceneObject*>(d)) : nullptr;
}

}  // namespace

void DEFindAllParmValueOps(DEParm* parm, BArray<DEValueOperation*>* ops) {
  if (!ops) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  ops->Resize(0, false);
  if (!parm) return;
  for (long i = 1; i <= parm->NumValueOperations(); ++i)
    if (DEValueOperation* op = parm->ValueOperations()->NthItem(i)) ops->Append(op);
  const BDependentProvider::List* deps = parm->Dependents();
  for (long i = 1; deps && i <= deps->GetCount(); ++i) {
    DEValueOperation* op = AsValueOp(deps->NthItem(i));
    if (op && op->OtherParm() == parm) ops->Append(op);
  }
}

DEParm* DEConvertValueParmToTargetParm(DEParm* value) {
  DEActor3D* actor = value ? value->Actor() : nullptr;
  if (!actor) return nullptr;
  const int level = actor->EffectiveSubdivLevel();
  // Only a value channel is turned into a morph: converting any other kind
  // would delete a channel (its deltas, its curve) the user still has.
  if (!value->IsA(static_cast<DESceneObject::ID>(111))) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  const long position = actor->ParmPosition(value);
  MEGeom* levelGeom = actor->SubdivGeom(level, false);
  auto* target = dynamic_cast<DETargetParm*>(
      actor->AddMorphTargetGeom(levelGeom ? levelGeom->mGeom : nullptr, value->GetInternalName(), false, true, level,
                                false));
  if (!target) return nullptr;
  BArray<DEValueOperation*> ops;
  DEFindAllParmValueOps(value, &ops);

  target->SetInternalName(value->GetInternalName());
  target->SetName(value->GetName());
  target->SetHidden(value->IsHidden());
  target->CopyParmValuesFrom(value, true);
  target->SetMinValue(value->MinValue());
  target->SetMaxValue(value->MaxValue());
  target->SetTrackingScale(value->GetTrackingScale(nullptr));
  target->SetFlags(value->Flags());
  target->SetInitialValueOnly(value->InitialValue());
  target->masterSynched = value->masterSynched;
  DEParm* linked = value->LinkedParm();

  // Everything the old channel drove now reads the new one.
  for (long i = 0; i < ops.GetCount(); ++i)
    if (ops[i]->OtherParm() == value) ops[i]->SetOtherParm(target);
  const BDependentProvider::List* deps = value->Dependents();
  for (long i = deps ? deps->GetCount() : 0; i >= 1; --i) {
    DEValueOperation* op = AsValueOp(deps->NthItem(i));
    if (op && op->OtherParm() == value) op->SetOtherParm(target);
    deps = value->Dependents();
  }
  // The operations applied to the old channel move over in their order.
  std::vector<DEValueOperation*> own;
  for (long i = value->NumValueOperations(); i >= 1; --i) {
    DEValueOperation* op = value->ValueOperations()->NthItem(i);
    value->ValueOperations()->DeleteItem(i);
    if (!op) continue;
    op->RemoveDependent(value);
    own.insert(own.begin(), op);
  }
  for (DEValueOperation* op : own) target->AddValueOperation(op, false);

  // The old channel is freed, not only taken out of the list.
  actor->DeleteParm(value, true);
  actor->MoveParmTo(target, position);
  if (linked) {
    target->SetLinkedParm(linked);
    linked->SetLinkedParm(target);
  }
  if (DEActor3D* conformTo = actor->ConformingTargetActor()) {
    // Re-binding looks each operation's source part up in the figure that
    // is followed; a part of this figure's own (a dial on the root of a
    // conforming figure) is not there, and the operation would lose the
    // channel it reads. Those keep their channel: converting keeps links.
    std::vector<std::pair<DEValueOperation*, DEParm*>> bound;
    for (long i = 1; i <= actor->NumParms(); ++i) {
      DEParm* p = actor->GetParmList().NthItem(i);
      for (long k = 1; p && k <= p->NumValueOperations(); ++k)
        if (DEValueOperation* op = p->ValueOperations()->NthItem(k))
          if (op->OtherParm()) bound.emplace_back(op, op->OtherParm());
    }
    actor->SetConformingTarget(conformTo, false, true);
    for (auto& [op, source] : bound)
      if (!op->OtherParm()) op->SetOtherParm(source);
  }
  return target;
}

void DEFigure::ConvertFullBodyMorphValueParmsToTargetParms() {
  DEActor3D* root = RootActor();
  if (!root) return;
  std::vector<DEParm*> selected;
  for (long i = 1; i <= root->NumParms(); ++i) {
    DEParm* v = root->GetParmList().NthItem(i);
    if (!v || !v->IsA(static_cast<ID>(111))) continue;
    const BDependentProvider::List* deps = v->Dependents();
    for (long d = 1; deps && d <= deps->GetCount(); ++d) {
      DEValueOperation* op = AsValueOp(deps->NthItem(d));
      if (!op || op->OtherParm() != v) continue;
      if (!op->Parm()) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      if (op->Parm()->IsA(kTargetParm)) {
        selected.push_back(v);
        break;
      }
    }
  }
  for (DEParm* v : selected) DEConvertValueParmToTargetParm(v);
}

int DEFigure::SpawnFullBodyMorphTarget(const char*, const char* name, BArray<DEValueOpDeltaAdd*>*) {
  if (!name) return -1;
  char buffer[32];
  strncpy(buffer, name, sizeof(buffer) - 1);
  buffer[sizeof(buffer) - 1] = '\0';
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a || a == RootActor() || !(a->IsA(kBodyPart) || a->IsA(kProp))) continue;
    a->CreateMorphTargetFromCurrentState(buffer);
  }
  CreateFullBodyMorph(buffer, buffer, nullptr);
  return 0;
}
