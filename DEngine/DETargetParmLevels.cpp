// Morph targets on subdivided meshes: the level list, offsets kept in the
// tangent frame of each finer level, and applying them.
#include <algorithm>
#include <cmath>

#include "DEActor3D.h"
#include "DETargetParm.h"
#include "GEOM.h"
#include "MEGeom.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DETargetParmLevels.cpp";

}  // namespace

void DETargetParm::GrowSubdivLevelsAsNeeded(std::vector<SubdivLevelMorphInfo>& levels, int n) {
  while (static_cast<int>(levels.size()) < n) {
    levels.emplace_back();
    levels.back().kind = levels.size() == 1 ? 1 : 2;
  }
}

void DETargetParm::ShrinkSubdivLevelsAsNeeded(std::vector<SubdivLevelMorphInfo>& levels, int n) {
  if (n < 0) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  while (static_cast<int>(levels.size()) > n) levels.pop_back();
  if (levels.capacity() > 8 && levels.size() * 2 <= levels.capacity()) levels.shrink_to_fit();
}

void DETargetParm::GrowOrShrinkSubdivLevelsAsNeeded(std::vector<SubdivLevelMorphInfo>& levels, int n) {
  GrowSubdivLevelsAsNeeded(levels, n);
  ShrinkSubdivLevelsAsNeeded(levels, n);
}

void DETargetParm::GetAllSubdivLevels(std::vector<SubdivLevelMorphInfo>& out, bool share) const {
  if (!share) out.clear();
  out.resize(fLevels.size());
  for (size_t i = 0; i < fLevels.size(); ++i) fLevels[i].Copy(out[i], share);
}

void DETargetParm::SetAllSubdivLevels(const std::vector<SubdivLevelMorphInfo>& in, bool share) {
  if (!share) {
    fLevels.clear();
    if (fShared) PB_CallAssert_(kSource, __LINE__);
  }
  fLevels.resize(in.size());
  for (size_t i = 0; i < in.size(); ++i) in[i].Copy(fLevels[i], share);
  fMagnitudeInv = -1.0f;
}

int DETargetParm::EffectiveSubdivLevel() const { return fTargetActor ? fTargetActor->EffectiveSubdivLevel() : 0; }

void DETargetParm::CalcSubdivMungeXYZScale(float& sx, float& sy, float& sz) const {
  sx = sy = sz = 1.0f;
  if (!fTargetActor) return;
  float* s[3] = {&sx, &sy, &sz};
  for (int axis = 0; axis < 3; ++axis)
    if (DEParm* p = fTargetActor->FindParmByCode(7 + axis)) p->GetValue(s[axis]);
  if (DEParm* p = fTargetActor->FindParmByCode(10)) {
    float all = 1.0f;
    p->GetValue(&all);
    sx *= all;
    sy *= all;
    sz *= all;
  }
}

void DETargetParm::DoSubdivWorldVertMunge(int level, VERTEX* verts, int count) {
  if (level < 1 || (flags & kParmDisabled) || !verts || count <= 0) return;
  float value = 0.0f;
  GetValue(&value);
  if (value == 0.0f) return;
  GrowSubdivLevelsAsNeeded(level + 1);
  flags |= kParmForceLimits;
  SubdivLevelMorphInfo& info = fLevels[static_cast<size_t>(level)];
  if (info.numVerts != 0 && info.numVerts != count) return;
  {
    BCriticalSectionLocker lock(sMorphReadCritSection);
    if (!info.HasIndexes()) {
      if (fBinaryMorph == 0 || !fMorphReader) return;
      if (fMorphReader->ReadMorphParmData(this) != 0 || !fLevels[static_cast<size_t>(level)].HasIndexes()) return;
    }
    SubdivLevelMorphInfo& loaded = fLevels[static_cast<size_t>(level)];
    if (!loaded.HasDeltas() || loaded.numVerts != count) return;
    float sx, sy, sz;
    CalcSubdivMungeXYZScale(sx, sy, sz);
    MEGeom* g = fTargetActor ? fTargetActor->SubdivGeom(level, false) : nullptr;
    const VERTEX* b1 = g ? g->mSavedTangents : nullptr;
    const VERTEX* b2 = g ? g->mSavedBinormals : nullptr;
    const VERTEX* b3 = g ? g->mSavedNormals : nullptr;
    loaded.ApplySubdivWorldVertMunge(b1, b2, b3, value, sx, sy, sz, verts, count, nullptr);
  }
  if (actor) actor->SetFlag(DEActor3D::kFlagVertsMoved, true);
}

void DETargetParm::ClearLevelsForBaking() {
  fBakingChangeBits.clear();
  for (MEGeom* g : fBakingGeoms) delete g;
  fBakingGeoms.clear();
  fBakingPositions.clear();
}

namespace {

// A working copy of a level geometry, made the way the actor's own level
// geometries are.
MEGeom* WorkingCopy(MEGeom* g) {
  MEGeom* c = g ? g->Clone(true) : nullptr;
  if (!c) return nullptr;
  c->SetUseExternalNormals(false);
  c->mFlags &= ~static_cast<uint64_t>(0x2 | 0x40 | 0x80);
  return c;
}

// Swaps the saved (pre-munge) arrays of two geometries.
void SwapSaved(MEGeom* a, MEGeom* b) {
  std::swap(a->mSavedPositions, b->mSavedPositions);
  std::swap(a->mSavedNormals, b->mSavedNormals);
  std::swap(a->mSavedTangents, b->mSavedTangents);
  std::swap(a->mSavedBinormals, b->mSavedBinormals);
}

}  // namespace

void DETargetParm::BasisTransformLevels(bool applyLevel0) {
  if (!fLevels.empty() && fLevels[0].kind == 0) fLevels[0].kind = 1;
  MEGeom* base = fTargetActor ? fTargetActor->SubdivGeom(0, true) : nullptr;
  if (!base || fLevels.empty()) return;
  MEGeom* work = WorkingCopy(base);
  if (!work) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  if (applyLevel0) {
    VERTEX offset;
    fTargetActor->GetOffset(&offset);
    DoVertMunge(work->Verts(), static_cast<int>(work->NumVerts(false)), &offset);
  }
  float sx, sy, sz;
  CalcSubdivMungeXYZScale(sx, sy, sz);
  for (size_t i = 1; i < fLevels.size(); ++i) {
    MEGeom* own = fTargetActor->SubdivGeom(static_cast<int>(i), false);
    if (!own || own == base) break;
    MEGeom* next = WorkingCopy(work);
    if (!next) break;
    work->SubdivideOpenSubDiv(next, 1, MEGeom::kSubdivCatmullClark, false, true);
    next->mFlags &= ~static_cast<uint64_t>(0x100 | 0x200);
    next->ComputeAndSavePreMunge();
    SubdivLevelMorphInfo& info = fLevels[i];
    if (info.kind != 2) {
      const int64_t n = info.UsableDeltas();
      for (int64_t k = 0; k < n; ++k)
        next->BasisTransformDeltaToTangentSpace(static_cast<int>(info.indexes[static_cast<size_t>(k)] & 0xffffffff),
                                                sx, sy, sz, *info.Delta(k));
    }
    info.kind = 2;
    SwapSaved(own, next);
    DoSubdivWorldVertMunge(static_cast<int>(i), next->Verts(), static_cast<int>(next->NumVerts(false)));
    SwapSaved(own, next);
    delete work;
    work = next;
  }
  delete work;
}
