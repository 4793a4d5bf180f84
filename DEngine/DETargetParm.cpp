// Morph targets: per-level vertex offsets scaled by the channel's value.
#include "DETargetParm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "BArray.h"
#include "BFile.h"
#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEUniverse.h"
#include "GEOM.h"
#include "MEGeom.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

// Keeps a morph as sparse vertex offsets per subdivision level and adds level 0, scaled by the
// channel's value, to the actor's vertices when posing. Offsets come from comparing a target mesh
// with the base, from loaded arrays, from single edits, or from the morph reader the first time
// they are needed. Within a level the index list, the packed xyz floats and the vertex-to-entry
// map describe the same entries, so a change to one has to reach the others. Changes to offsets
// also reset the cached inverse magnitude to -1.
bool DETargetParm::msForceAllMorphsText = true;
// One lock for all morph channels. DoVertMunge and ChangeGeom hold it while they may read offsets
// through the morph reader; LoadOnDemand does not take it itself.
BCriticalSection DETargetParm::sMorphReadCritSection;
bool DETargetParm::sAlreadyAssertedHere = false;

namespace {

const char kSource[] = "DETargetParm.cpp";

double Length(const VERTEX& v) {
  return std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z);
}

}  // namespace

// ---------------------------------------------------------------------------
// one level's offsets

int64_t DETargetParm::SubdivLevelMorphInfo::UsableDeltas() const {
  // The stated count and the two arrays may disagree, so loops run to the smallest. With numDeltas
  // 5, 4 indexes and 9 floats the result is 3; it is never negative.
  int64_t n = std::min<int64_t>(numDeltas, static_cast<int64_t>(indexes.size()));
  return std::max<int64_t>(0, std::min<int64_t>(n, static_cast<int64_t>(deltas.size() / 3)));
}

bool DETargetParm::SubdivLevelMorphInfo::BuildMapFromTargetIndexToVertexIndex() {
  if (numDeltas <= 0) {
    map.clear();
    return false;
  }
  // Leaves the map as it was; only a level without offsets has its map emptied.
  if (indexes.empty() || numDeltas > numVerts) return false;
  // Entries naming a vertex outside the mesh would move some other vertex:
  // they are dropped, and the run is told once.
  int64_t kept = 0;
  const int64_t n = UsableDeltas();
  bool dropped = false;
  for (int64_t k = 0; k < n; ++k) {
    // The low 32 bits are read as a signed number, so an index of 0xffffffff becomes -1 and is
    // dropped.
    const int32_t v = static_cast<int32_t>(indexes[static_cast<size_t>(k)] & 0xffffffff);
    if (v < 0 || v >= numVerts) {
      dropped = true;
      continue;
    }
    // Closes the gaps in place. In a mesh of 10 vertices, entries for 4, 99 and 7 become 4 and 7,
    // with the offset of 7 moved along to slot 1.
    if (kept != k) {
      indexes[static_cast<size_t>(kept)] = indexes[static_cast<size_t>(k)];
      *Delta(kept) = *Delta(k);
    }
    ++kept;
  }
  if (dropped) {
    if (!DETargetParm::sAlreadyAssertedHere) {
      PB_CallAssert_(kSource, __LINE__);
      DravoLogMessage("Warnings", "Some morph targets in this file have illegal indices. Dropping them");
      DETargetParm::sAlreadyAssertedHere = true;
    }
    numDeltas = kept;
    indexes.resize(static_cast<size_t>(kept));
    deltas.resize(static_cast<size_t>(3 * kept));
  }
  // -1 means the vertex has no offset. When a vertex is listed twice, the later entry ends up in
  // the map, while the linear search in GetDelta finds the earlier one.
  map.assign(static_cast<size_t>(numVerts), -1);
  for (int64_t k = 0; k < kept; ++k) map[static_cast<size_t>(indexes[static_cast<size_t>(k)] & 0xffffffff)] = k;
  return true;
}

// Appends without looking for an entry the vertex already has; two entries for one vertex add up
// in posing. Without rebuildMap an existing map does not know the new entry, so a lookup through
// it misses the vertex. Callers adding many offsets can rebuild once at the end.
bool DETargetParm::SubdivLevelMorphInfo::AddDelta(int vertex, const VERTEX* delta, bool rebuildMap) {
  const int64_t old = numDeltas;
  ++numDeltas;
  if (old >= numVerts) PB_CallAssert_(kSource, __LINE__);
  if (deltas.size() < static_cast<size_t>(3 * numDeltas)) deltas.resize(static_cast<size_t>(3 * numDeltas), 0.0f);
  indexes.resize(static_cast<size_t>(numDeltas), 0);
  indexes[static_cast<size_t>(numDeltas - 1)] = vertex;
  if (delta) *Delta(numDeltas - 1) = *delta;
  if (rebuildMap) BuildMapFromTargetIndexToVertexIndex();
  return true;
}

// Removes the first entry for the vertex. Later entries move down one place, so an existing map is
// off by one for them until it is rebuilt.
bool DETargetParm::SubdivLevelMorphInfo::RemoveDelta(int vertex, bool rebuildMap) {
  const int64_t n = UsableDeltas();
  for (int64_t k = 0; k < n; ++k) {
    if (indexes[static_cast<size_t>(k)] != vertex) continue;
    indexes.erase(indexes.begin() + k);
    deltas.erase(deltas.begin() + 3 * k, deltas.begin() + 3 * k + 3);
    --numDeltas;
    indexes.resize(static_cast<size_t>(numDeltas));
    deltas.resize(static_cast<size_t>(3 * numDeltas));
    if (rebuildMap) BuildMapFromTargetIndexToVertexIndex();
    return true;
  }
  PB_CallAssert_(kSource, __LINE__);
  return false;
}

bool DETargetParm::SubdivLevelMorphInfo::ChangeDelta(int vertex, const VERTEX* delta, bool useMap) {
  VERTEX* d = GetDelta(vertex, useMap);
  if (!d) return false;
  if (delta) *d = *delta;
  return true;
}

// The pointer leads into the level's own float array: writing through it changes the morph, and
// adding or removing entries can invalidate it. Null means the vertex has no offset.
VERTEX* DETargetParm::SubdivLevelMorphInfo::GetDelta(int vertex, bool useMap) {
  if (deltas.empty() && indexes.empty()) return nullptr;
  if (useMap && !map.empty()) {
    if (vertex < 0 || static_cast<size_t>(vertex) >= map.size()) {
      PB_CallAssert_(kSource, __LINE__);
      return nullptr;
    }
    const int64_t k = map[static_cast<size_t>(vertex)];
    // Guards against a map older than the arrays, whose entry may lie past their end.
    if (k < 0 || k >= UsableDeltas()) return nullptr;
    return Delta(k);
  }
  const int64_t n = UsableDeltas();
  // Without a map the lookup costs a pass over all entries.
  for (int64_t k = 0; k < n; ++k)
    if (indexes[static_cast<size_t>(k)] == vertex) return Delta(k);
  return nullptr;
}

void DETargetParm::SubdivLevelMorphInfo::ZeroIndexAndDeltasForNumVerts(int count) {
  ClearDeltas();
  ClearIndexes();
  numVerts = count;
  numDeltas = 0;
}

void DETargetParm::SubdivLevelMorphInfo::Copy(SubdivLevelMorphInfo& to, bool) const {
  // Clearing the destination arrays would otherwise wipe the source too.
  if (&to == this) return;
  to.kind = kind;
  to.numDeltas = numDeltas;
  to.numVerts = numVerts;
  to.deltas.clear();
  to.indexes.clear();
  if (numDeltas > 0) {
    to.deltas = deltas;
    to.indexes = indexes;
  }
  to.map = map;
}

// Adds one level's offsets to verts. Kind 1 entries are plain xyz offsets; kind 2 entries are
// coefficients along three vectors given per vertex, and only these use the sx, sy and sz scales.
// The kind is this level's own even when the entries are taken from other.
void DETargetParm::SubdivLevelMorphInfo::ApplySubdivWorldVertMunge(const VERTEX* b1, const VERTEX* b2,
                                                                   const VERTEX* b3, float value, float sx, float sy,
                                                                   float sz, VERTEX* verts, int count,
                                                                   const SubdivLevelMorphInfo* other) const {
  const SubdivLevelMorphInfo& src = other ? *other : *this;
  const int64_t n = src.UsableDeltas();
  if (kind == 1) {
    for (int64_t k = 0; k < n; ++k) {
      const int64_t v = src.indexes[static_cast<size_t>(k)];
      // The entry is skipped rather than written outside verts, whose length is count.
      if (v < 0 || v >= count) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      const VERTEX* d = src.Delta(k);
      verts[v].x += d->x * value;
      verts[v].y += d->y * value;
      verts[v].z += d->z * value;
    }
  } else if (kind == 2) {
    if (!b1 || !b2 || !b3) {
      PB_CallAssert_(kSource, __LINE__);
      return;
    }
    const float kx = sx * value, ky = sy * value, kz = sz * value;
    for (int64_t k = 0; k < n; ++k) {
      const int64_t v = src.indexes[static_cast<size_t>(k)];
      if (v < 0 || v >= count) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      const VERTEX* c = src.Delta(k);
      // A weighted sum of the vertex's three vectors. With b1 = (0, 1, 0), coefficients (2, 0, 0),
      // sy = 1 and value 0.5, y rises by 1 * 2 * 0.5 = 1 and x and z stay.
      verts[v].x += (b1[v].x * c->x + b2[v].x * c->y + b3[v].x * c->z) * kx;
      verts[v].y += (b1[v].y * c->x + b2[v].y * c->y + b3[v].y * c->z) * ky;
      verts[v].z += (b1[v].z * c->x + b2[v].z * c->y + b3[v].z * c->z) * kz;
    }
  } else {
    PB_CallAssert_(kSource, __LINE__);
  }
}

// ---------------------------------------------------------------------------
// the channel

DETargetParm::DETargetParm()
    : DEParm(kTargetParm),
      fTargetActor(nullptr),
      fBinaryMorph(0),
      fBound{0, 0, 0, 0, 0, 0},
      fMagnitudeInv(-1.0f),
      fMorphReader(nullptr),
      fBlendType(0),
      fShared(0),
      fOwnsReadData(0),
      fForceOne(0),
      fAfterBend(0) {
  // Level 0 exists from the start and holds plain xyz offsets.
  fLevels.resize(1);
  fLevels[0].kind = 1;
  masterSynched = 1;
}

DETargetParm::~DETargetParm() {
  ClearLevelsForBaking();
  fLevels.clear();
  // Gives back the reference that SetMorphReader took.
  if (fMorphReader) fMorphReader->Release();
  fMorphReader = nullptr;
}

void DETargetParm::ITargetParm(const char* name, int tagIn, int code, DEActor3D* owner, int flagsIn, GEOM* target) {
  IParm(name, tagIn, code, owner, flagsIn);
  // Must be set before SetTargetGeom below, which finds the base mesh through this actor.
  fTargetActor = owner;
  if (fLevels.empty()) fLevels.resize(1);
  SubdivLevelMorphInfo& l0 = fLevels[0];
  l0.ClearDeltas();
  l0.ClearIndexes();
  l0.numDeltas = 0;
  SetTrackingScale(0.02f);
  SetInitTrackingScale(0.02f);
  fMagnitudeInv = -1.0f;
  fBinaryMorph = 0;
  // Lets go of the earlier reader, so that LoadOnDemand cannot refill the emptied level from it.
  SetMorphReader(nullptr);
  fBlendType = 0;
  fShared = 0;
  fOwnsReadData = 0;
  if (target) SetTargetGeom(target, 0, false);
}

DETargetParm::SubdivLevelMorphInfo* DETargetParm::Level(int level, bool create) {
  if (level < 0) return nullptr;
  if (static_cast<size_t>(level) >= fLevels.size()) {
    // Only level 0 can be created here; higher levels need GrowSubdivLevelsAsNeeded first. The
    // pointer returned leads into fLevels and does not survive a resize.
    if (!create || level != 0) return nullptr;
    fLevels.resize(1);
    fLevels[0].kind = 1;
  }
  return &fLevels[static_cast<size_t>(level)];
}

GEOM* DETargetParm::LevelMesh(int level) const {
  if (!fTargetActor) return nullptr;
  // For level 0 the mesh-engine mesh counts only if it has as many vertices as the actor's own
  // mesh; the -1 used when the actor has no mesh matches nothing.
  if (MEGeom* g = fTargetActor->SubdivGeom(level, false))
    if (g->mGeom && (level > 0 || g->mGeom->numbVerts == (fTargetActor->Geom() ? fTargetActor->Geom()->numbVerts : -1)))
      return g->mGeom;
  // Without a mesh-engine object level 0 is the actor's own mesh.
  return level == 0 ? fTargetActor->Geom() : nullptr;
}

// Stores target minus base for the vertices that differ by at least 1e-6 on some axis, and returns
// 0 on success, 1 on failure. A base vertex at x = 1 with its target at 1.5 is kept as 0.5. Both
// meshes must have the same vertex count, since vertices are paired by index.
int DETargetParm::SetTargetGeom(GEOM* target, int level, bool basisTransform) {
  if (level < 0) return 1;
  GrowSubdivLevelsAsNeeded(level + 1);
  SubdivLevelMorphInfo* info = Level(level);
  if (!info) {
    PB_CallAssert_(kSource, __LINE__);
    return 1;
  }
  // Reported as success although nothing is stored: the actor has no use for offsets above level
  // 0.
  if (level > 0 && actor && !actor->NeedsHiResTargetGeoms()) return 0;
  if (!target) {
    info->numVerts = 0;
    info->ClearDeltas();
    info->ClearIndexes();
    info->numDeltas = 0;
    return 1;
  }
  GEOM* base = LevelMesh(level);
  if (!base || !base->verts || !target->verts) return 1;
  if (target->numbVerts != base->numbVerts) {
    PB_CallAssert_(kSource, __LINE__);
    return 1;
  }
  SetHidden(false);
  info->numVerts = static_cast<int32_t>(base->numbVerts);
  // Both the counting and the filling pass ask this one test, so the arrays sized by the first fit
  // the second exactly.
  auto morphs = [&](long i) {
    // A target position that is no finite number would throw the vertex to
    // infinity and spread through the posed mesh: the vertex keeps no offset.
    const VERTEX& to = target->verts[i];
    if (!std::isfinite(to.x) || !std::isfinite(to.y) || !std::isfinite(to.z)) return false;
    return std::fabs(static_cast<double>(target->verts[i].x) - base->verts[i].x) >= 1e-6 ||
           std::fabs(static_cast<double>(target->verts[i].y) - base->verts[i].y) >= 1e-6 ||
           std::fabs(static_cast<double>(target->verts[i].z) - base->verts[i].z) >= 1e-6;
  };
  long count = 0;
  for (long i = 0; i < base->numbVerts; ++i)
    if (morphs(i)) ++count;
  if (fShared) Unshare();
  info->deltas.assign(static_cast<size_t>(3 * count), 0.0f);
  info->indexes.assign(static_cast<size_t>(count), 0);
  // The map is emptied, not rebuilt: until it is, GetDelta searches the list and
  // FindVertexMorphingIndex returns -1.
  info->map.clear();
  long k = 0;
  for (long i = 0; i < base->numbVerts && k < count; ++i) {
    if (!morphs(i)) continue;
    info->indexes[static_cast<size_t>(k)] = i;
    *info->Delta(k) = VERTEX{target->verts[i].x - base->verts[i].x, target->verts[i].y - base->verts[i].y,
                             target->verts[i].z - base->verts[i].z};
    ++k;
  }
  if (k != count) PB_CallAssert_(kSource, __LINE__);
  info->numDeltas = k;
  fMagnitudeInv = -1.0f;
  if (level > 0 && basisTransform) {
    // The offsets just stored are plain xyz differences, so the level is marked as such before the
    // transform runs.
    info->kind = 1;
    BasisTransformLevels(true);
  }
  fBinaryMorph = 2;
  return 0;
}

long DETargetParm::TargetVertCount() const {
  return fLevels.empty() ? 0 : static_cast<long>(std::max(0, fLevels[0].numVerts));
}

void DETargetParm::SetMorphReader(DEMorphReader* reader) {
  if (reader == fMorphReader) return;
  // The new reader is retained before the old one is released, and setting the same reader again
  // changes no count.
  if (reader) reader->Retain();
  if (fMorphReader) fMorphReader->Release();
  fMorphReader = reader;
}

// Unlike SetMorphReader(nullptr), this forgets the reader without calling Release. It leaves no
// levels at all, which is why other methods test fLevels for being empty.
void DETargetParm::NullifyMorphReader() {
  fMorphReader = nullptr;
  if (fShared)
    for (SubdivLevelMorphInfo& info : fLevels) {
      info.deltas.clear();
      info.indexes.clear();
    }
  fLevels.clear();
}

bool DETargetParm::SetLoadedDeltas(int level, const std::vector<float>& deltas, const std::vector<int64_t>& indexes,
                                   int numVerts) {
  // Three floats belong to each index: 2 indexes need exactly 6 floats, otherwise the channel
  // stays as it was.
  if (level < 0 || deltas.size() != 3 * indexes.size()) return false;
  GrowSubdivLevelsAsNeeded(level + 1);
  SubdivLevelMorphInfo& info = fLevels[static_cast<size_t>(level)];
  info.deltas = deltas;
  info.indexes = indexes;
  info.numDeltas = static_cast<int64_t>(indexes.size());
  info.numVerts = numVerts;
  // Runs after numVerts is set, because entries are checked against it and dropped when outside
  // the mesh.
  info.BuildMapFromTargetIndexToVertexIndex();
  fMagnitudeInv = -1.0f;
  return true;
}

void DETargetParm::LoadOnDemand() {
  // The indexes of level 0 decide whether the morph counts as loaded. The caller holds
  // sMorphReadCritSection, as ChangeGeom does.
  if (fLevels.empty() || fLevels[0].HasIndexes()) return;
  if (fBinaryMorph != 0 && fMorphReader) fMorphReader->ReadMorphParmData(this);
}

void DETargetParm::Unshare() {
  if (!fShared) return;
  // The arrays are this channel's own copies already; only the bookkeeping
  // of who may change them is left.
  fShared = 0;
  fBinaryMorph = 2;
}

// ---------------------------------------------------------------------------
// posing

void DETargetParm::DoVertMunge(VERTEX* verts, int count, VERTEX*) {
  if (flags & kParmDisabled) return;
  if (!verts || count <= 0 || fLevels.empty()) return;
  flags |= kParmForceLimits;
  // Offsets are addressed by vertex number, so they only fit a mesh with the vertex count they
  // were made for.
  if (fLevels[0].numVerts != count) return;
  float value = 0.0f;
  GetValue(&value);
  // Leaves before the lock and the read, so a morph standing at zero does not cause its offsets to
  // be loaded.
  if (value == 0.0f) return;
  BCriticalSectionLocker lock(sMorphReadCritSection);
  if (!fLevels[0].HasIndexes()) {
    if (fBinaryMorph == 0 || !fMorphReader) return;
    // Reading may change the levels, so they are tested again, and the reference to level 0 is
    // taken only afterwards.
    if (fMorphReader->ReadMorphParmData(this) != 0 || fLevels.empty() || !fLevels[0].HasIndexes()) return;
  }
  const SubdivLevelMorphInfo& info = fLevels[0];
  if (!info.HasDeltas() || info.numVerts != count) return;
  const int64_t n = info.UsableDeltas();
  GEOM* base = fTargetActor ? fTargetActor->Geom() : nullptr;
  // Blending compares against the unmorphed mesh, so it needs a base with the same vertex count;
  // otherwise offsets are simply added.
  const bool blend = fBlendType == 1 && base && base->verts && base->numbVerts == count;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t v = blend ? (info.indexes[static_cast<size_t>(k)] & 0xffffffff) : info.indexes[static_cast<size_t>(k)];
    const VERTEX& d = *info.Delta(k);
    if (v < 0 || v >= count) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    VERTEX& p = verts[v];
    if (blend) {
      const VERTEX& g = base->verts[v];
      // How far the vertex has already been moved away from the base mesh.
      const VERTEX c{p.x - g.x, p.y - g.y, p.z - g.z};
      const double dd = Length(d), cc = Length(c);
      const double kdot = static_cast<double>(d.x) * c.x + static_cast<double>(d.y) * c.y +
                          static_cast<double>(d.z) * c.z;
      // Blending only matters where the earlier movement points partly the same way as this
      // offset. Otherwise, or when either is almost zero, the plain addition below applies.
      if (dd > 1e-7 && cc >= 1e-7 && kdot > 0.0) {
        // Splits the offset d into a, the part along the earlier movement c, and the remainder r.
        // Only a is reduced, so movement in a new direction is kept in full.
        const double along = kdot / (cc * cc);
        const VERTEX a{static_cast<float>(along * c.x), static_cast<float>(along * c.y),
                       static_cast<float>(along * c.z)};
        const VERTEX r{d.x - a.x, d.y - a.y, d.z - a.z};
        const double t = kdot / (dd * dd);
        // Fades from 1 to 0 as the earlier movement covers this offset. With d = (2, 0, 0) and c =
        // (1, 0, 0), t is 2 / 4 = 0.5 and w is 0.5, so at value 1 the vertex gains 1 in place of
        // 2. With c equal to d, w is 0 and nothing is added.
        const float w = t <= 0.0 ? 1.0f : (t > 1.0 ? 0.0f : static_cast<float>(1.0 - (3.0 - 2.0 * t) * t * t));
        p.x += (r.x + a.x * w) * value;
        p.y += (r.y + a.y * w) * value;
        p.z += (r.z + a.z * w) * value;
        continue;
      }
    }
    p.x += d.x * value;
    p.y += d.y * value;
    p.z += d.z * value;
  }
  if (actor) actor->SetFlag(DEActor3D::kFlagVertsMoved, true);
}

void DETargetParm::SetValue(float v) {
  flags |= kParmForceLimits;
  DEParm::SetValue(v);
}

void DETargetParm::GetValue(float* out) {
  if (!out) return;
  if (fForceOne) {
    *out = 1.0f;
    return;
  }
  DEFigure* figure = actor ? actor->Figure() : nullptr;
  DEActor3D* target = actor ? actor->ConformingTargetActor() : nullptr;
  // For a non-root actor of a conforming figure with both flags set, the result is its own value
  // plus that of the matching morph on the actor it conforms to: 0.2 here and 0.5 there give 0.7.
  if (figure && target && figure->RootActor() != actor && !SkipParmValueOps() &&
      (figure->FigureFlags() & DEFigure::kConforming) && (figure->FigureFlags() & DEFigure::kConformMorphs)) {
    DEParm* tp = target->FindConformingTargetParm(GetInternalName());
    if (!tp) tp = target->FindParmByName(GetInternalName());
    // A lookup that finds this very channel would call GetValue on itself without end.
    if (tp && tp != this) {
      const bool saved = SkipParmValueOps();
      SetUseCache(false);
      // While set, a nested GetValue on this channel skips the conforming branch, so the other
      // morph is not added twice. The earlier setting is restored before the other channel is
      // asked.
      SetSkipParmValueOps(true);
      float own = 0.0f;
      GetValueInternal(&own);
      SetSkipParmValueOps(saved);
      float theirs = 0.0f;
      tp->GetValue(&theirs);
      *out = own + theirs;
      return;
    }
  }
  DEParm::GetValue(out);
}

float DETargetParm::IdentityValue() {
  // With offsets, the mesh is unmorphed at 0. A channel without them, unless it is a visible one
  // on the root actor, reports its own static value and so counts as being at identity.
  if (!fLevels.empty() && fLevels[0].numDeltas > 0) return 0.0f;
  if (!IsHidden() && actor && actor->Figure() && actor->Figure()->RootActor() == actor) return 0.0f;
  return staticValue;
}

void DETargetParm::DoFunction(float) {
  if (!actor) return;
  if (actor->Figure() && actor->Figure()->RootActor() == actor) actor->SetUsesTangents(true);
  // Starts at 1 because offsets on level 0 alone do not call for tangents.
  for (size_t level = 1; level < fLevels.size(); ++level)
    if (fLevels[level].numDeltas > 0) actor->SetUsesTangents(true);
}

BString DETargetParm::DefaultGroupName() {
  BString text;
  if (gXMLStringRes && !gXMLStringRes->GetStringRes(85, 51, text, false, false)) text = "";
  return text;
}

// Moves level 0's offsets onto a new mesh. vertexMap gives the new vertex number for each old one,
// negative when the vertex is gone; offsets of such vertices are dropped. Without a map the
// offsets stay as they are and the channel is only shown again.
void DETargetParm::ChangeGeom(GEOM* newGeom, BArray<long>* vertexMap) {
  if (!newGeom) return;
  if (!vertexMap) {
    SetHidden(false);
    return;
  }
  if (fLevels.empty()) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  {
    BCriticalSectionLocker lock(sMorphReadCritSection);
    // Unread offsets must be in memory now, since they can only be renumbered with this map.
    LoadOnDemand();
  }
  Unshare();
  SubdivLevelMorphInfo& info = fLevels[0];
  if (!info.HasIndexes() || !info.HasDeltas() || info.numDeltas <= 0) return;
  const long n = newGeom->numbVerts;
  std::vector<int64_t> indexes;
  std::vector<float> deltas;
  std::vector<bool> taken(static_cast<size_t>(std::max(0L, n)), false);
  const int64_t count = info.UsableDeltas();
  for (int64_t k = 0; k < count; ++k) {
    const int64_t old = info.indexes[static_cast<size_t>(k)];
    if (old < 0 || old >= vertexMap->GetCount()) continue;
    const int32_t m = static_cast<int32_t>((*vertexMap)[old]);
    if (m < 0) continue;
    if (m >= n) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    // When several old vertices merge into one, the first entry wins: if 3 and 5 both become 2,
    // only the offset listed first is kept, so the new vertex is not moved twice.
    if (taken[static_cast<size_t>(m)]) continue;
    taken[static_cast<size_t>(m)] = true;
    indexes.push_back(m);
    const VERTEX* d = info.Delta(k);
    deltas.insert(deltas.end(), {d->x, d->y, d->z});
  }
  // Replaced only after the loop, which still reads the old arrays through info.
  info.indexes = indexes;
  info.deltas = deltas;
  info.numVerts = static_cast<int32_t>(n);
  info.numDeltas = static_cast<int64_t>(indexes.size());
  info.BuildMapFromTargetIndexToVertexIndex();
  fMagnitudeInv = -1.0f;
}

// ---------------------------------------------------------------------------
// offsets by level

bool DETargetParm::AddDelta(int vertex, const VERTEX* delta, int level, bool rebuildMap) {
  SubdivLevelMorphInfo* info = Level(level);
  if (!info) return false;
  if (fShared) Unshare();
  // The edit may change the largest component, so the cached inverse is marked as not computed.
  fMagnitudeInv = -1.0f;
  return info->AddDelta(vertex, delta, rebuildMap);
}

bool DETargetParm::RemoveDelta(int vertex, int level, bool rebuildMap) {
  SubdivLevelMorphInfo* info = Level(level);
  if (!info) return false;
  if (fShared) Unshare();
  fMagnitudeInv = -1.0f;
  return info->RemoveDelta(vertex, rebuildMap);
}

bool DETargetParm::ChangeDelta(int vertex, const VERTEX* delta, int level, bool useMap) {
  SubdivLevelMorphInfo* info = Level(level);
  if (!info) return false;
  if (fShared) Unshare();
  fMagnitudeInv = -1.0f;
  return info->ChangeDelta(vertex, delta, useMap);
}

VERTEX* DETargetParm::GetDelta(int vertex, int level, bool useMap) {
  // For reading: a write through the returned pointer bypasses the unsharing and the magnitude
  // reset that ChangeDelta does.
  SubdivLevelMorphInfo* info = Level(level);
  return info ? info->GetDelta(vertex, useMap) : nullptr;
}

bool DETargetParm::BuildMapFromTargetIndexToVertexIndex(int level) {
  if (level < 0 || level >= NumLevels()) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  return fLevels[static_cast<size_t>(level)].BuildMapFromTargetIndexToVertexIndex();
}

long DETargetParm::FindVertexMorphingIndex(long vertex, int level) {
  if (level < 0 || level >= NumLevels()) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  const SubdivLevelMorphInfo& info = fLevels[static_cast<size_t>(level)];
  // Answers from the map alone, without searching the list, so -1 can also mean that the map has
  // not been built.
  if (info.map.empty() || vertex < 0 || vertex >= info.numVerts || static_cast<size_t>(vertex) >= info.map.size())
    return -1;
  return static_cast<long>(info.map[static_cast<size_t>(vertex)]);
}

void DETargetParm::ClearDeltas() {
  for (SubdivLevelMorphInfo& info : fLevels) info.ClearDeltas();
  fMagnitudeInv = -1.0f;
}

void DETargetParm::ClearIndexes() {
  for (SubdivLevelMorphInfo& info : fLevels) info.ClearIndexes();
}

// Computes the box around the base positions of the vertices that have offsets, not around their
// morphed positions. fBound holds the three minimums followed by the three maximums.
void DETargetParm::CalcBound() {
  GEOM* base = LevelMesh(0);
  if (!fTargetActor || !base || !base->verts) {
    std::fill(fBound, fBound + 6, 0.0f);
    return;
  }
  // Starts inside out so that the first vertex sets both ends. If no level has a usable offset,
  // the box stays that way, with minimums above maximums.
  float b[6] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  // Levels finer than the actor's current subdivision do not count.
  const int top = fTargetActor->EffectiveSubdivLevel();
  for (int level = 0; level <= top && level < NumLevels(); ++level) {
    const SubdivLevelMorphInfo& info = fLevels[static_cast<size_t>(level)];
    if (info.HasDeltas() && !info.HasIndexes()) {
      PB_CallAssert_(kSource, __LINE__);
      return;
    }
    GEOM* mesh = LevelMesh(level);
    if (!mesh || !mesh->verts) continue;
    const int64_t n = info.UsableDeltas();
    for (int64_t k = 0; k < n; ++k) {
      const int64_t v = info.indexes[static_cast<size_t>(k)];
      if (v < 0 || v >= mesh->numbVerts) {
        PB_CallAssert_(kSource, __LINE__);
        break;
      }
      const float p[3] = {mesh->verts[v].x, mesh->verts[v].y, mesh->verts[v].z};
      for (int a = 0; a < 3; ++a) {
        b[a] = std::min(b[a], p[a]);
        b[a + 3] = std::max(b[a + 3], p[a]);
      }
    }
  }
  std::copy(b, b + 6, fBound);
}

float DETargetParm::FindMagnitudeInv(int level) {
  if (level < 0 || level >= NumLevels()) return 0.0f;
  // -1 marks a value not yet computed; a real result is positive, so the two cannot be confused.
  if (std::fabs(fMagnitudeInv - -1.0f) > 1e-6f) return fMagnitudeInv;
  const SubdivLevelMorphInfo& info = fLevels[static_cast<size_t>(level)];
  float m = 0.0f;
  const int64_t n = info.UsableDeltas();
  for (int64_t k = 0; k < n; ++k) {
    const VERTEX* d = info.Delta(k);
    m = std::max({m, std::fabs(d->x), std::fabs(d->y), std::fabs(d->z)});
  }
  if (n == 0 || m == 0.0f) PB_CallAssert_(kSource, __LINE__);
  // The inverse of the largest single component, not of the longest offset: 0.04 gives 25. A level
  // whose offsets are all zero gives infinity.
  fMagnitudeInv = m == 0.0f ? HUGE_VALF : 1.0f / m;
  return fMagnitudeInv;
}

// ---------------------------------------------------------------------------
// writing

namespace {

// Values this small are written as a plain 0, so -3e-7 does not reach the file as noise or as a
// negative zero.
float Zeroed(float v) { return std::fabs(static_cast<double>(v)) < 1e-6 ? 0.0f : v; }

}  // namespace

void DETargetParm::DoSave(BFile* file) {
  if (!file) return;
  if (!DEChannelEntryWanted(this) || DEMorphsOfAttachedPropsOnly(this)) return;
  // Pose and face-set writes leave the offsets out, except for the morphs of
  // an attached prop that such a write keeps whole.
  const bool offsets = !(gIOFlags & (kIOPoseWrite | kIOFaceSetWrite)) || (gIOFlags & kIOValueChannelsDriving);
  int64_t vertexCount = fLevels.empty() ? 0 : fLevels[0].numVerts;
  // An empty morph has no vertex count of its own and takes the one of the actor's mesh.
  if (vertexCount == 0 && actor && actor->Geom()) vertexCount = actor->Geom()->numbVerts;
  file->printf("\t\ttargetGeom %s\n\t\t\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  DEWriteParmBlock(file, this);
  if (offsets) {
    SubdivLevelMorphInfo* l0 = Level(0);
    const int64_t count = l0 ? l0->UsableDeltas() : 0;
    if (!fUuid.IsEmpty()) file->printf("\t\t\tuuid %s\n", fUuid.c_str());
    file->printf("\t\t\tindexes %ld\n", static_cast<long>(count));
    // Despite its keyword this line carries the vertex count, while the indexes line carries the
    // number of offsets: 3 offsets on a mesh of 500 give 3 and 500.
    file->printf("\t\t\tnumbDeltas %ld\n", static_cast<long>(vertexCount));
    if (l0 && l0->HasIndexes() && l0->HasDeltas()) {
      file->printf("\t\t\tdeltas \n\t\t\t\t{ \n");
      for (int64_t k = 0; k < count; ++k) {
        VERTEX* d = l0->Delta(k);
        // Rounds the stored offset itself, not just the text. Entries that become zero are still
        // written, so the lines match the count given above.
        d->x = Zeroed(d->x), d->y = Zeroed(d->y), d->z = Zeroed(d->z);
        file->printf("\t\t\t\td %ld %.7g %.7g %.7g \n", static_cast<long>(l0->indexes[static_cast<size_t>(k)]),
                     static_cast<double>(d->x), static_cast<double>(d->y), static_cast<double>(d->z));
      }
      file->printf("\t\t\t\t} \n");
    }
  }
  if (offsets && fLevels.size() > 1) {
    file->printf("\t\t\ttargetExtendedInfo\n\t\t\t\t{\n\t\t\t\tsubdivDeltas %ld\n\t\t\t\t\t{\n",
                 static_cast<long>(fLevels.size() - 1));
    for (size_t level = 1; level < fLevels.size(); ++level) {
      const SubdivLevelMorphInfo& info = fLevels[level];
      const int64_t count = info.UsableDeltas();
      long kept = 0;
      // Higher levels leave out zero offsets, so those that remain are counted first; the loop
      // that writes them has to use the same test, or the count would not match.
      for (int64_t k = 0; k < count; ++k) {
        const VERTEX* d = info.Delta(k);
        if (!(Zeroed(d->x) == 0 && Zeroed(d->y) == 0 && Zeroed(d->z) == 0)) ++kept;
      }
      // Empty levels get a block as well, keeping the number of blocks equal to the subdivDeltas
      // count.
      file->printf("\t\t\t\t\tlevel %ld\n\t\t\t\t\t{\n", static_cast<long>(level));
      if (info.numVerts != 0 && info.numDeltas != 0) {
        file->printf("\t\t\t\t\t\tindexes %ld\n\t\t\t\t\t\tnumbDeltas %ld\n", kept, static_cast<long>(info.numVerts));
        for (int64_t k = 0; k < count; ++k) {
          const VERTEX* d = info.Delta(k);
          if (Zeroed(d->x) == 0 && Zeroed(d->y) == 0 && Zeroed(d->z) == 0) continue;
          file->printf("\t\t\t\t\t\td %ld %.7g %.7g %.7g \n", static_cast<long>(info.indexes[static_cast<size_t>(k)]),
                       static_cast<double>(d->x), static_cast<double>(d->y), static_cast<double>(d->z));
        }
      } else {
        file->printf("\t\t\t\t\t\tindexes 0\n\t\t\t\t\t\tnumbDeltas %ld\n", static_cast<long>(info.numVerts));
      }
      file->printf("\t\t\t\t\t}\n");
    }
    file->printf("\t\t\t\t\t}\n\t\t\t\t}\n");
  }
  file->printf("\t\t\tblendType %d\n", fBlendType ? 1 : 0);
  // Where the morph stands now, whatever the file it came from said.
  if (IsPostTransform()) file->printf("\t\t\tafterBend 1\n");
  file->printf("\t\t\t}\n");
}
