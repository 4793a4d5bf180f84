// Morph targets on subdivided meshes: the level list, offsets kept in the
// tangent frame of each finer level, and applying them.
#include <algorithm>
#include <cmath>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "MAT.h"
#include "DETargetParm.h"
#include "GEOM.h"
#include "MEGeom.h"
#include "MEM.h"
#include "PB_Assert.h"

namespace {

// Keeps a morph's offsets per subdivision level, applies the finer ones to a posed mesh, and
// spreads a sculpted fine level over itself and the coarser ones. Finer levels store offsets in
// the tangent frame of their subdivided surface (kind 2), so detail turns with the shape the
// coarser levels give it. BasisTransformLevels brings levels into that form, and
// DoSubdivWorldVertMunge applies one of them at the dial's value. Baking has a fixed order, run by
// BakeSubdivLevelDown: the fBaking members are filled from the finest level downward, turned into
// offsets from level 0 upward, then freed.
const char kSource[] = "DETargetParmLevels.cpp";

}  // namespace

void DETargetParm::GrowSubdivLevelsAsNeeded(std::vector<SubdivLevelMorphInfo>& levels, int n) {
  while (static_cast<int>(levels.size()) < n) {
    levels.emplace_back();
    // The size is read after the new entry is in, so 1 means level 0, which gets kind 1; finer
    // levels start as kind 2, and BasisTransformLevels will not convert them.
    levels.back().kind = levels.size() == 1 ? 1 : 2;
  }
}

void DETargetParm::ShrinkSubdivLevelsAsNeeded(std::vector<SubdivLevelMorphInfo>& levels, int n) {
  if (n < 0) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  while (static_cast<int>(levels.size()) > n) levels.pop_back();
  // Memory is given back only when a larger block is at most half used: with capacity 16, 8 levels
  // trigger it and 9 do not. Either way, references to removed levels are dead, and shrinking may
  // move the rest.
  if (levels.capacity() > 8 && levels.size() * 2 <= levels.capacity()) levels.shrink_to_fit();
}

// At most one of the two calls changes the list. A negative n passes through the first untouched
// and is refused with an assert by the second.
void DETargetParm::GrowOrShrinkSubdivLevelsAsNeeded(std::vector<SubdivLevelMorphInfo>& levels, int n) {
  GrowSubdivLevelsAsNeeded(levels, n);
  ShrinkSubdivLevelsAsNeeded(levels, n);
}

void DETargetParm::GetAllSubdivLevels(std::vector<SubdivLevelMorphInfo>& out, bool share) const {
  // When sharing, the entries already in out are kept and handed to Copy as they are; otherwise
  // Copy starts from newly constructed ones.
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

// A channel the actor lacks counts as 1. The channel with code 10 multiplies all three axes: axis
// values 2, 1, 1 with 0.5 there give 1, 0.5, 0.5.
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
  // Level 0 is refused here; its offsets go through DoVertMunge.
  if (level < 1 || (flags & kParmDisabled) || !verts || count <= 0) return;
  float value = 0.0f;
  GetValue(&value);
  if (value == 0.0f) return;
  // The list must grow before info is taken, since growing can move the entries.
  GrowSubdivLevelsAsNeeded(level + 1);
  flags |= kParmForceLimits;
  SubdivLevelMorphInfo& info = fLevels[static_cast<size_t>(level)];
  // A count of 0 means the size is not known yet, so it passes here; once the data is loaded the
  // count has to match exactly.
  if (info.numVerts != 0 && info.numVerts != count) return;
  {
    BCriticalSectionLocker lock(sMorphReadCritSection);
    // Offsets are read on first use. The lock covers the reading and the applying, so another
    // thread taking it cannot change the level in between.
    if (!info.HasIndexes()) {
      if (fBinaryMorph == 0 || !fMorphReader) return;
      if (fMorphReader->ReadMorphParmData(this) != 0 || !fLevels[static_cast<size_t>(level)].HasIndexes()) return;
    }
    // Looked up again instead of reusing info, because the reader is handed this morph and may
    // have rebuilt the list.
    SubdivLevelMorphInfo& loaded = fLevels[static_cast<size_t>(level)];
    if (!loaded.HasDeltas() || loaded.numVerts != count) return;
    float sx, sy, sz;
    CalcSubdivMungeXYZScale(sx, sy, sz);
    MEGeom* g = fTargetActor ? fTargetActor->SubdivGeom(level, false) : nullptr;
    // The frame in the order the mesh engine converts offsets into it:
    // normal, tangent, binormal.
    const VERTEX* b1 = g ? g->mSavedNormals : nullptr;
    const VERTEX* b2 = g ? g->mSavedTangents : nullptr;
    const VERTEX* b3 = g ? g->mSavedBinormals : nullptr;
    // Frames kept before the level's mesh last changed belong to another
    // topology: they would be read past their end or for other vertices.
    if (loaded.kind == 2 && b1 && b2 && b3 &&
        (MEM_NumbBlocks(b1) != count || MEM_NumbBlocks(b2) != count || MEM_NumbBlocks(b3) != count))
      return;
    loaded.ApplySubdivWorldVertMunge(b1, b2, b3, value, sx, sy, sz, verts, count, nullptr);
  }
  // Reached only when offsets were applied; each early return above leaves the actor unmarked.
  if (actor) actor->SetFlag(DEActor3D::kFlagVertsMoved, true);
}

// The geometries are owned by this list. BuildLevelsForBaking also calls this first, so leftovers
// of an earlier bake are not mixed in.
void DETargetParm::ClearLevelsForBaking() {
  fBakingChangeBits.clear();
  for (MEGeom* g : fBakingGeoms) delete g;
  fBakingGeoms.clear();
  fBakingPositions.clear();
}

namespace {

}  // namespace

// A working copy of a level geometry, made the way the actor's own level
// geometries are.
MEGeom* DETargetParm::WorkingCopy(MEGeom* g) {
  // The caller owns the copy and must delete it; a null input or a failed clone gives null.
  MEGeom* c = g ? g->Clone(true) : nullptr;
  if (!c) return nullptr;
  c->SetUseExternalNormals(false);
  c->mFlags &= ~static_cast<uint64_t>(0x2 | 0x40 | 0x80);
  return c;
}

namespace {

// Swaps the saved (pre-munge) arrays of two geometries.
void SwapSaved(MEGeom* a, MEGeom* b) {
  // Only pointers change hands, so a second call with the same pair undoes the first.
  std::swap(a->mSavedPositions, b->mSavedPositions);
  std::swap(a->mSavedNormals, b->mSavedNormals);
  std::swap(a->mSavedTangents, b->mSavedTangents);
  std::swap(a->mSavedBinormals, b->mSavedBinormals);
}

}  // namespace

// Walks up from a copy of level 0, subdividing one step at a time, so that each level is converted
// in the frame of the surface its coarser levels produce. With applyLevel0 the level 0 offsets are
// part of that surface.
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
    // The frames have to be saved before this level's own offsets move the vertices; the
    // conversion below and the later applying both refer to this unmoved surface.
    next->ComputeAndSavePreMunge();
    SubdivLevelMorphInfo& info = fLevels[i];
    // A level already in tangent form is left alone, so running this again does not transform its
    // offsets twice.
    if (info.kind != 2) {
      const int64_t n = info.UsableDeltas();
      for (int64_t k = 0; k < n; ++k)
        next->BasisTransformDeltaToTangentSpace(static_cast<int>(info.indexes[static_cast<size_t>(k)] & 0xffffffff),
                                                sx, sy, sz, *info.Delta(k));
    }
    info.kind = 2;
    // DoSubdivWorldVertMunge takes its frames from the actor's own level geometry. Lending it the
    // frames of the working copy makes it use the ones just computed; the swap back must follow on
    // every path, or the actor keeps the arrays that are deleted with the copy.
    SwapSaved(own, next);
    DoSubdivWorldVertMunge(static_cast<int>(i), next->Verts(), static_cast<int>(next->NumVerts(false)));
    SwapSaved(own, next);
    delete work;
    work = next;
  }
  delete work;
}

// ---------------------------------------------------------------------------
// baking a sculpted finer level into offsets of every level

void DETargetParm::BuildLevelsForBaking(int L) {
  if (L <= 0) return;
  ClearLevelsForBaking();
  MEGeom* base = fTargetActor ? fTargetActor->SubdivGeom(0, true) : nullptr;
  if (!base) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  GrowSubdivLevelsAsNeeded(L + 1);
  MEGeom* work = WorkingCopy(base);
  if (!work) return;
  fBakingGeoms.push_back(work);
  // A copy of the vertices, so later changes to the geometry do not reach the stored positions.
  fBakingPositions.emplace_back(work->Verts(), work->Verts() + work->NumVerts(false));
  // Stopping here, or at a failed copy below, leaves no change bits and no geometry for level L,
  // so BakeSubdivLevelUpTo finds no vertex to bake.
  if (!fTargetActor->NeedsHiResTargetGeoms()) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  fLevels[0].BuildMapFromTargetIndexToVertexIndex();
  for (int i = 1; i <= L; ++i) {
    MEGeom* prev = fBakingGeoms.back();
    MEGeom* next = WorkingCopy(prev);
    if (!next) return;
    prev->SubdivideOpenSubDiv(next, 1, MEGeom::kSubdivCatmullClark, false, true);
    const int n = static_cast<int>(next->NumVerts(false));
    ApplySubdivMungeAllOthers(i, next->Verts(), n);
    fBakingGeoms.push_back(next);
    fLevels[static_cast<size_t>(i)].BuildMapFromTargetIndexToVertexIndex();
    // Only the finest level takes the actor's own, sculpted positions, and only if the vertex
    // counts agree. The levels between start from plain subdivision and are overwritten in the
    // pass below.
    MEGeom* own = i == L ? fTargetActor->SubdivGeom(L, false) : nullptr;
    const VERTEX* from = own && own->NumVerts(false) == n ? own->Verts() : next->Verts();
    fBakingPositions.emplace_back(from, from + n);
    fLevels[static_cast<size_t>(i)].numVerts = n;
  }
  fBakingChangeBits.assign(static_cast<size_t>(L + 1), std::vector<bool>());
  // Finest first, because each level hands on what it got from the one above. With L = 2, an
  // offset on a level 2 vertex marks its level 1 parent, and that mark then reaches level 0
  // through the next child map.
  for (int j = L; j >= 1; --j) {
    if (j >= NumLevels() || j >= static_cast<int>(fBakingGeoms.size())) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    const int n = static_cast<int>(fBakingGeoms[static_cast<size_t>(j - 1)]->NumVerts(false));
    SubdivLevelMorphInfo& coarse = fLevels[static_cast<size_t>(j - 1)];
    SubdivLevelMorphInfo& fine = fLevels[static_cast<size_t>(j)];
    if (coarse.numVerts == 0) coarse.numVerts = n;
    if (fine.numVerts == 0) fine.numVerts = static_cast<int32_t>(fBakingGeoms[static_cast<size_t>(j)]->NumVerts(false));
    std::vector<bool>& bits = fBakingChangeBits[static_cast<size_t>(j - 1)];
    const std::vector<bool>& fineBits = fBakingChangeBits[static_cast<size_t>(j)];
    bits.assign(static_cast<size_t>(n), false);
    const BArray<int>& child = fBakingGeoms[static_cast<size_t>(j)]->mVertChildMap;
    std::vector<VERTEX>& finePos = fBakingPositions[static_cast<size_t>(j)];
    std::vector<VERTEX>& coarsePos = fBakingPositions[static_cast<size_t>(j - 1)];
    for (int i = 0; i < n && i < child.GetCount(); ++i) {
      // The child map is indexed by coarse vertex and gives the same vertex's number on the finer
      // level.
      const int f = child[i];
      if (f < 0 || static_cast<size_t>(f) >= finePos.size()) continue;
      const VERTEX* d = fine.GetDelta(f, true);
      if ((d && (d->x != 0.0f || d->y != 0.0f || d->z != 0.0f)) ||
          (static_cast<size_t>(f) < fineBits.size() && fineBits[static_cast<size_t>(f)]))
        bits[static_cast<size_t>(i)] = true;
      // The fine position is taken as it is, without undoing the smoothing of subdivision. What
      // that leaves over ends up in the finer levels' offsets.
      if (static_cast<size_t>(i) < coarsePos.size()) coarsePos[static_cast<size_t>(i)] = finePos[static_cast<size_t>(f)];
    }
  }
}

void DETargetParm::BakeSubdivLevelUpTo(int L) {
  if (L <= 0 || !fTargetActor) return;
  float value = 0.0f;
  GetValue(&value);
  // Offsets are stored per unit of the dial, so a dial at zero cannot express the shape. At 0.5, a
  // vertex that has to move 0.1 gets 0.2.
  if (std::fabs(static_cast<double>(value)) <= 1e-6) return;
  const float k = 1.0f / value;
  float sx, sy, sz;
  CalcSubdivMungeXYZScale(sx, sy, sz);
  DEFigure* figure = fTargetActor->Figure();
  if (figure && figure->SkinType() == 3 && fTargetActor->SubdivideWithFigure()) {
    // A figure baked as one skin spreads level 0 over its body parts; that
    // case is left alone here.
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  float inverseWorld[4][4];
  if (MAT_Inverse(4, fTargetActor->fVertexWorldMat, inverseWorld) != 0) MAT_Identity(inverseWorld);
  auto toLocal = [&](const VERTEX& p) {
    // Points are row vectors, so w comes from the fourth column. It is 1 for an affine matrix and
    // needs no division; 0 is skipped because it cannot be divided by.
    const float w = p.x * inverseWorld[0][3] + p.y * inverseWorld[1][3] + p.z * inverseWorld[2][3] + inverseWorld[3][3];
    VERTEX q;
    MAT_VertTransform(&p, &q, 1, inverseWorld);
    if (w != 0.0f && w != 1.0f) q = VERTEX{q.x / w, q.y / w, q.z / w};
    return q;
  };
  SubdivLevelMorphInfo* last = nullptr;
  // Coarse to fine, so each level stores only what the coarser ones do not already give. If a
  // vertex belongs at height 0.5 and subdividing the baked level below puts it at 0.3, 0.2 is left
  // for this level, before division by the dial value.
  for (int h = 0; h <= L && h < static_cast<int>(fBakingGeoms.size()) && h < NumLevels(); ++h) {
    if (h > 0 && !fTargetActor->NeedsHiResTargetGeoms()) break;
    SubdivLevelMorphInfo& record = fLevels[static_cast<size_t>(h)];
    std::vector<VERTEX>& P = fBakingPositions[static_cast<size_t>(h)];
    MEGeom* G = fBakingGeoms[static_cast<size_t>(h)];
    const VERTEX* base = nullptr;
    int n = 0;
    std::vector<VERTEX> levelBase;
    if (h > 0) {
      fBakingGeoms[static_cast<size_t>(h - 1)]->SubdivideOpenSubDiv(G, 1, MEGeom::kSubdivCatmullClark, true, true);
      G->ComputeAndSavePreMunge();
      n = static_cast<int>(G->NumVerts(false));
      ApplySubdivMungeAllOthers(h, G->Verts(), n);
      levelBase.assign(G->Verts(), G->Verts() + n);
      base = levelBase.data();
    } else {
      MEGeom* g0 = fTargetActor->SubdivGeom(0, true);
      if (!g0) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      n = static_cast<int>(g0->NumVerts(false));
      levelBase.assign(g0->Verts(), g0->Verts() + n);
      base = levelBase.data();
      record.BuildMapFromTargetIndexToVertexIndex();
    }
    if (record.numVerts == 0) record.numVerts = n;
    // The conditional yields a temporary copy, which the const reference keeps alive for the rest
    // of the loop body.
    const std::vector<bool>& bits = fBakingChangeBits.size() > static_cast<size_t>(h)
                                        ? fBakingChangeBits[static_cast<size_t>(h)]
                                        : std::vector<bool>();
    for (int i = 0; i < n && static_cast<size_t>(i) < P.size(); ++i) {
      // Below L only marked vertices are baked; at L all are visited, which picks up whatever
      // difference remains.
      if (h != L && !(static_cast<size_t>(i) < bits.size() && bits[static_cast<size_t>(i)])) continue;
      VERTEX o;
      if (h > 0) {
        o = VERTEX{P[i].x - base[i].x, P[i].y - base[i].y, P[i].z - base[i].z};
      } else {
        const VERTEX a = toLocal(P[i]), b = toLocal(base[i]);
        o = VERTEX{a.x - b.x, a.y - b.y, a.z - b.z};
      }
      o = VERTEX{o.x * k, o.y * k, o.z * k};
      const bool zero = o.x == 0.0f && o.y == 0.0f && o.z == 0.0f;
      if (h > 0) {
        G->BasisTransformDeltaToTangentSpace(i, sx, sy, sz, o);
        // The base was freshly subdivided, so the result is the whole offset and replaces the old
        // one, even with zero. A zero offset creates no new entry.
        if (VERTEX* d = record.GetDelta(i, true))
          *d = o;
        else if (!(o.x == 0.0f && o.y == 0.0f && o.z == 0.0f))
          record.AddDelta(i, &o, false);
      } else if (VERTEX* d = record.GetDelta(i, true)) {
        // At level 0 the base is the actor's mesh as it stands, so the difference is a correction
        // on top of the stored offset.
        d->x += o.x;
        d->y += o.y;
        d->z += o.z;
      } else if (!zero) {
        record.AddDelta(i, &o, false);
      }
      // The next level is subdivided from this geometry, so it must carry the baked position;
      // skipped vertices keep their subdivided place.
      if (G && i < G->NumVerts(false)) G->Verts()[i] = P[i];
      last = &record;
    }
    if (last) last->BuildMapFromTargetIndexToVertexIndex();
  }
  fMagnitudeInv = -1.0f;
  fBinaryMorph = 2;
}

void DETargetParm::BakeSubdivLevelDown(int L) {
  if (L <= 0) return;
  DEScene* scene = actor ? actor->Scene() : nullptr;
  if (actor) actor->SetChanged(true);
  if (scene) scene->RecomputeSceneTransforms();
  // The pose has to be current before the levels are built, since the sculpted positions are read
  // from the actor's geometry.
  RecomputePose();
  // Must come before building, which already grows the level list and writes vertex counts.
  Unshare();
  BuildLevelsForBaking(L);
  BakeSubdivLevelUpTo(L);
  ClearLevelsForBaking();
  if (actor) actor->SetChanged(true);
  if (scene) scene->RecomputeSceneTransforms();
  RecomputePose();
}
