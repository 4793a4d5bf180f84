/*
 * Keeps a channel's value in step with an entry of an external table. Writes pass through
 * PushValue, which updates the mirror, the table and the owner's mark, while reads come from the
 * table alone. The undo record restores the channel first and then pushes the restored value out
 * again.
 */
#include "DEFaceRoomParm.h"

#include <cmath>

void DEFaceRoomParm::PushValue(float v) {
  // The mirror is written even for an unbound channel or a locked entry; the lock holds back only
  // the table value.
  if (fMirror) *fMirror = v;
  if (!Bound()) return;
  if (!fModule->flags || !(fModule->flags[fIndex] & kLocked))
    if (fModule->values) fModule->values[fIndex] = v;
  if (fOwner) fOwner->changed = 1;
}

void DEFaceRoomParm::SetValue(float v) {
  PushValue(v);
  DEParm::SetValue(v);
}

void DEFaceRoomParm::GetValue(float* out) {
  if (!out) return;
  *out = Bound() && fModule->values ? fModule->values[fIndex] : 0.0f;
}

void DEFaceRoomParm::SetActive(bool on) {
  if (!Bound() || !fModule->flags) return;
  if (on) fModule->flags[fIndex] |= kActive;
  else fModule->flags[fIndex] &= ~kActive;
}

bool DEFaceRoomParm::GetActive(int) const {
  if (fModule && fIndex >= 0 && fModule->flags) return (fModule->flags[fIndex] & kActive) != 0;
  return true;
}

void DEFaceRoomParm::CalcBound(const EGI_MorphCoord*, const EGI_MorphCoord* deltas, long n) {
  fUsed.clear();
  if (n < 1 || !deltas) return;
  fUsed.assign(static_cast<size_t>(n), 0);
  fDeltaEnergy = 0.0;
  for (long i = 0; i < n; ++i) {
    const EGI_MorphCoord& d = deltas[i];
    // The test is per component, so (0.000009, 0.000009, 0.000009) is skipped, while (0, 0.003,
    // 0.004) is marked and adds 0.000025.
    if (std::fabs(double(d.x)) < 1e-5 && std::fabs(double(d.y)) < 1e-5 && std::fabs(double(d.z)) < 1e-5) continue;
    fUsed[static_cast<size_t>(i)] = 1;
    fDeltaEnergy += double(d.x * d.x + d.y * d.y + d.z * d.z);
  }
}

DEParmUndoData* DEFaceRoomParm::CreateUndoData(bool redo) {
  DEFaceRoomParmUndoData* d = new DEFaceRoomParmUndoData(this, redo);
  if (d->FindParm() != this) d->SetFromParm(this, redo, nullptr, -1);
  return d;
}

void DEFaceRoomParmUndoData::SwapValues() {
  DEParmUndoData::SwapValues();
  DEParm* p = FindParm();
  if (!p || !p->IsA(DEFaceRoomParm::kObjectId)) return;
  DEFaceRoomParm* f = static_cast<DEFaceRoomParm*>(p);
  // The module entry follows the channel's swapped value.
  f->PushValue(f->StaticValue());
}
