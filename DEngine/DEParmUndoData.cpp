// Undo records of channels.
#include "DEParmUndoData.h"

#include "DEInterp.h"
#include "DEParm.h"

DEParmUndoData::DEParmUndoData(DEParm* parm, bool redo, DEAnimationLayer* layer, int frame)
    : fParm(nullptr), fRedo(redo), fStaticValue(0.0f) {
  SetFromParm(parm, redo, layer, frame);
}

DEParmUndoData::~DEParmUndoData() {
  if (fParm) fParm->RemoveDependent(this);
}

void DEParmUndoData::DeletingProvider(BDependentProvider* p) {
  if (p && p == static_cast<BDependentProvider*>(fParm)) fParm = nullptr;
  BDependentProvider::DeletingProvider(p);
}

void DEParmUndoData::SetFromParm(DEParm* parm, bool redo, DEAnimationLayer*, int) {
  if (fParm != parm) {
    if (fParm) fParm->RemoveDependent(this);
    fParm = parm;
    if (parm) parm->AddDependent(this);
  }
  fRedo = redo;
  fKeys.clear();
  fStaticValue = parm ? parm->StaticValue() : 0.0f;
  if (parm) parm->GetValueAllKeys(fKeys);
}

void DEParmUndoData::SwapValues() {
  if (!fParm) return;
  std::map<int, float> keys;
  fParm->GetValueAllKeys(keys);
  const float value = fParm->StaticValue();
  const bool keyed = fParm->Interp() && !fParm->Interp()->GetStaticStatus();
  if (keyed && !fKeys.empty())
    fParm->SetValueAllKeys(fKeys);
  else
    fParm->SetValue(fStaticValue);
  fKeys.swap(keys);
  fStaticValue = value;
}
