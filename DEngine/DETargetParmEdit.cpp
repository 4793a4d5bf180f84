// Morph targets edited as a whole: transfer onto another mesh of the same
// actor and the left/right split.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "BArray.h"
#include "BKdTree.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "GEOM.h"
#include "MEGeom.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

const char kSource[] = "DETargetParmEdit.cpp";

BString Suffixed(DETargetParm* p, int minor, const char* fallback) {
  BString text(p->GetName());
  BString suffix;
  if (!gXMLStringRes || !gXMLStringRes->GetStringResNoAssert(85, minor, suffix, false, false) || suffix.IsEmpty())
    suffix = fallback;
  text += suffix.c_str();
  return text;
}

}  // namespace

void DETargetParm::TransferFromReferenceGeom(GEOM* reference, GEOM* target) {
  if (!reference || !target || !reference->verts || !target->verts) return;
  if (fLevels.empty()) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  SubdivLevelMorphInfo& l0 = fLevels[0];
  if (l0.numDeltas < 1 || reference->numbVerts != l0.numVerts) return;
  if (fShared) Unshare();
  SetHidden(false);
  const long nRef = reference->numbVerts;
  std::vector<VERTEX> dense(static_cast<size_t>(nRef), VERTEX{0, 0, 0});
  const int64_t n = l0.UsableDeltas();
  for (int64_t k = 0; k < n; ++k) {
    const int64_t v = l0.indexes[static_cast<size_t>(k)];
    // An offset that is not a number counts as none: averaged in, it would
    // take the offsets of every target vertex it is a neighbour of with it.
    const VERTEX& d = *l0.Delta(k);
    if (v >= 0 && v < nRef && std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z))
      dense[static_cast<size_t>(v)] = d;
  }
  BKdTree<VERTEX> tree;
  tree.items = static_cast<Item<VERTEX>*>(malloc(static_cast<size_t>(nRef + 1) * sizeof(Item<VERTEX>)));
  if (!tree.items) return;
  tree.maxCount = static_cast<unsigned long>(nRef);
  for (long i = 0; i < nRef; ++i) tree.Store(reference->verts[i], dense[static_cast<size_t>(i)]);
  tree.Balance();

  const long nTarget = target->numbVerts;
  std::vector<int64_t> indexes;
  std::vector<float> deltas;
  indexes.reserve(static_cast<size_t>(nTarget));
  deltas.reserve(static_cast<size_t>(3 * nTarget));
  for (long i = 0; i < nTarget; ++i) {
    BArray<VERTEX> found;
    BArray<float> dist2;
    if (!tree.Lookup(target->verts[i], 4, 1e11f, found, &dist2, nullptr) || found.GetCount() == 0) continue;
    VERTEX d{0, 0, 0};
    long exact = -1;
    for (long k = 0; k < found.GetCount() && exact < 0; ++k)
      if (static_cast<double>(dist2[k]) < 1e-8) exact = k;
    if (exact >= 0) {
      d = found[exact];
    } else {
      double m = 0.0;
      for (long k = 0; k < found.GetCount(); ++k) m = std::max(m, static_cast<double>(dist2[k]));
      double sum = 0.0, x = 0.0, y = 0.0, z = 0.0;
      for (long k = 0; k < found.GetCount(); ++k) {
        const double w = 1.00001 - static_cast<double>(dist2[k]) / m;
        sum += w;
        x += w * found[k].x;
        y += w * found[k].y;
        z += w * found[k].z;
      }
      if (sum > 0.0) d = VERTEX{static_cast<float>(x / sum), static_cast<float>(y / sum), static_cast<float>(z / sum)};
    }
    if (std::fabs(static_cast<double>(d.x)) >= 1e-6 || std::fabs(static_cast<double>(d.y)) >= 1e-6 ||
        std::fabs(static_cast<double>(d.z)) >= 1e-6) {
      indexes.push_back(i);
      deltas.insert(deltas.end(), {d.x, d.y, d.z});
    }
  }
  free(tree.items);
  l0.numVerts = static_cast<int32_t>(nTarget);
  l0.indexes = indexes;
  l0.deltas = deltas;
  l0.numDeltas = static_cast<int64_t>(indexes.size());
  l0.BuildMapFromTargetIndexToVertexIndex();
  fMagnitudeInv = -1.0f;
  fBinaryMorph = 2;
}

BString DETargetParm::SplitMorphLeftName() { return Suffixed(this, 95, "_l"); }
BString DETargetParm::SplitMorphRightName() { return Suffixed(this, 96, "_r"); }

int DETargetParm::SplitMorphLeftRightActor(DETargetParm* left, DETargetParm* right) {
  if (!fTargetActor) return -1;
  if (!fTargetActor->Scene()) {
    PB_CallAssert_(kSource, __LINE__);
    return -2;
  }
  if (!left || !right) return -1;
  fForceOne = 1;
  RecomputePose();
  // Split across x = 0 with a narrow band where both sides share a vertex,
  // so that the two halves add up to the source.
  const float band = 0.004f, width = 0.008f;
  DETargetParm* sides[2] = {left, right};
  MEGeom* levelZero = fTargetActor->SubdivGeom(0, true);
  for (int pass = 0; pass < 2; ++pass) {
    DETargetParm* dest = sides[pass];
    if (dest->fShared) dest->Unshare();
    // The shape each level is measured on: the level's mesh with the source
    // morph applied below it.
    MEGeom* work = levelZero ? WorkingCopy(levelZero) : nullptr;
    for (size_t i = 0; i < fLevels.size(); ++i) {
      if (i > 0) {
        if (!work) break;
        MEGeom* next = WorkingCopy(work);
        if (!next) break;
        work->SubdivideOpenSubDiv(next, 1, MEGeom::kSubdivCatmullClark, true, true);
        delete work;
        work = next;
        work->ComputeAndSavePreMunge();
      }
      const VERTEX* positions = work ? work->Verts() : (LevelMesh(0) ? LevelMesh(0)->verts : nullptr);
      const long count = work ? work->NumVerts(false) : (LevelMesh(0) ? LevelMesh(0)->numbVerts : 0);
      const SubdivLevelMorphInfo& info = fLevels[i];
      if (!positions || info.numVerts != count) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      if (dest->NumLevels() < static_cast<int>(i) + 1) dest->GrowOrShrinkSubdivLevelsAsNeeded(static_cast<int>(i) + 1);
      SubdivLevelMorphInfo& out = dest->fLevels[i];
      out.ZeroIndexAndDeltasForNumVerts(info.numVerts);
      out.kind = info.kind;
      const int64_t n = info.UsableDeltas();
      for (int64_t k = 0; k < n; ++k) {
        const int64_t v = info.indexes[static_cast<size_t>(k)];
        if (v < 0 || v >= count) continue;
        const float x = positions[v].x;
        float w;
        if (pass == 0) {
          if (!(x >= -band)) continue;
          w = x >= band ? 1.0f : (x + band) / width;
        } else {
          if (!(x < band)) continue;
          w = x <= -band ? 1.0f : 1.0f - (x + band) / width;
        }
        const VERTEX* d = info.Delta(k);
        const VERTEX part{d->x * w, d->y * w, d->z * w};
        out.AddDelta(static_cast<int>(v), &part, false);
      }
      out.BuildMapFromTargetIndexToVertexIndex();
      if (i == 0 && work) {
        VERTEX offset;
        fTargetActor->GetOffset(&offset);
        DoVertMunge(work->Verts(), static_cast<int>(count), &offset);
      }
    }
    delete work;
    dest->fBinaryMorph = 2;
    dest->fMagnitudeInv = -1.0f;
  }
  fTargetActor->AddParmAfterParm(left, this);
  fTargetActor->AddParmAfterParm(right, this);
  fForceOne = 0;
  fTargetActor->SetChanged(true);
  RecomputePose();
  return 0;
}

static DETargetParm* DETargetParmNewSplitHalf(DETargetParm* source, const BString& name) {
  DEActor3D* a = source->TargetActor();
  DETargetParm* p = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, a->Scene(), nullptr));
  if (!p) return nullptr;
  // A half whose name another channel of the actor has already (the morph
  // was split before) gets a name of its own: channels are found by their
  // names when files and dials refer to them.
  BString chosen = name;
  if (a->FindParmByInternalName(chosen.c_str())) forceUniqueActorParmName(a, name.c_str(), chosen, true);
  p->ITargetParm(chosen.c_str(), 1, 42, a, 0, nullptr);
  p->SetTrackingScale(source->GetTrackingScale(nullptr));
  p->SetInitTrackingScale(source->GetInitTrackingScale(nullptr));
  return p;
}

int DETargetParm::SplitMorphLeftRight(const BString&, const BString&) {
  if (!fTargetActor) return -1;
  if (!fTargetActor->Scene()) {
    PB_CallAssert_(kSource, __LINE__);
    return -2;
  }
  const bool fullBody = fTargetActor->Figure() && fTargetActor->Figure()->RootActor() == fTargetActor;
  DETargetParm* left = DETargetParmNewSplitHalf(this, SplitMorphLeftName());
  DETargetParm* right = DETargetParmNewSplitHalf(this, SplitMorphRightName());
  if (!left || !right) {
    delete left;
    delete right;
    return -1;
  }
  if (fullBody) {
    // Every morph this full-body dial drives is split too, each half driven
    // by the matching half of the dial.
    BDynamicArray<DEValueOperation*> ops(8);
    GetDependentValueOpList(ops);
    for (long i = 0; i < ops.GetCount(); ++i) {
      DEValueOperation* op = ops.GetAt(static_cast<int>(i));
      DEParm* owner = op ? op->Parm() : nullptr;
      if (!owner || !owner->IsA(kTargetParm) || owner == this) continue;
      DETargetParm* driven = static_cast<DETargetParm*>(owner);
      if (!driven->TargetActor()) continue;
      // The halves are made on the driven morph's actor and take its dial's
      // sensitivity; they are named after this dial.
      DETargetParm* halves[2] = {DETargetParmNewSplitHalf(driven, SplitMorphLeftName()),
                                 DETargetParmNewSplitHalf(driven, SplitMorphRightName())};
      if (!halves[0] || !halves[1]) {
        delete halves[0];
        delete halves[1];
        continue;
      }
      driven->SplitMorphLeftRightActor(halves[0], halves[1]);
      DETargetParm* dials[2] = {left, right};
      for (int s = 0; s < 2; ++s) {
        DEValueOpDeltaAdd* add = new DEValueOpDeltaAdd(fTargetActor->Scene(), nullptr);
        add->SetParm(halves[s]);
        add->SetOtherParm(dials[s]);
        add->SetStrength(1.0f);
        halves[s]->AddValueOperation(add, true);
      }
    }
  }
  return SplitMorphLeftRightActor(left, right);
}

// ---------------------------------------------------------------------------
// before or after the deformers

namespace {

bool IsDeformer(DEParm* p) { return p && p->IsA(DESceneObject::kDeformerParmKind); }

DEParm* ParmAtPosition(DEActor3D* a, long i) { return a->Parms().GetAt(static_cast<int>(i)); }

// The 3x3 inverse of m; false when m is singular. The determinant is taken
// in double precision whatever the matrix holds.
template <class T>
bool Invert3(const T m[3][3], T out[3][3]) {
  const double det = static_cast<double>(m[0][0]) * (static_cast<double>(m[1][1]) * m[2][2] - static_cast<double>(m[1][2]) * m[2][1]) -
                     static_cast<double>(m[0][1]) * (static_cast<double>(m[1][0]) * m[2][2] - static_cast<double>(m[1][2]) * m[2][0]) +
                     static_cast<double>(m[0][2]) * (static_cast<double>(m[1][0]) * m[2][1] - static_cast<double>(m[1][1]) * m[2][0]);
  if (det == 0.0) return false;
  const double k = 1.0 / det;
  out[0][0] = static_cast<T>((m[1][1] * m[2][2] - m[1][2] * m[2][1]) * k);
  out[0][1] = static_cast<T>((m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k);
  out[0][2] = static_cast<T>((m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k);
  out[1][0] = static_cast<T>((m[1][2] * m[2][0] - m[1][0] * m[2][2]) * k);
  out[1][1] = static_cast<T>((m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k);
  out[1][2] = static_cast<T>((m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k);
  out[2][0] = static_cast<T>((m[1][0] * m[2][1] - m[1][1] * m[2][0]) * k);
  out[2][1] = static_cast<T>((m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k);
  out[2][2] = static_cast<T>((m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k);
  return true;
}

// The frame the actor's vertex offsets are in, as seen in world space: the
// linear part of the matrix that carries its posed vertices into the world,
// inverted (the identity when it cannot be).
void WorldToVertexFrame(DEActor3D* a, float out[3][3]) {
  const bool bent = a->HasSmoothScaleChannels() && a->DoBends();
  const float(*m)[4] = bent ? a->fWorldMat : a->fVertexWorldMat;
  // Row vectors: world offset = offset · L, so the column-vector form of L
  // is its transpose.
  float t[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[r][c] = m[c][r];
  if (!Invert3(t, out))
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out[r][c] = r == c ? 1.0f : 0.0f;
}

// Whether entry k of a level names a vertex of the actor's posed mesh. An
// entry past the end moves nothing when the morph is posed, so there is
// nothing to measure for it and it is left as it is.
bool OnMesh(DEActor3D* a, const DETargetParm::SubdivLevelMorphInfo& l0, int64_t k) {
  const int64_t v = l0.indexes[static_cast<size_t>(k)];
  return a && a->Geom() && v >= 0 && v < a->Geom()->numbVerts;
}

// The least-squares inverse of a response m that has no inverse: it undoes
// m across the directions m answers in and gives nothing along those it
// does not (the zero matrix for a response of nothing at all). Taken as the
// inverse of (mT m + e I) times mT, e a millionth of a millionth of mT m's
// size.
void LeastSquaresInverse(const float m[3][3], float out[3][3]) {
  double mtm[3][3];
  double trace = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      mtm[r][c] = 0.0;
      for (int k = 0; k < 3; ++k) mtm[r][c] += static_cast<double>(m[k][r]) * m[k][c];
    }
  for (int r = 0; r < 3; ++r) trace += mtm[r][r];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = 0.0f;
  if (!(trace > 0.0) || !std::isfinite(trace)) return;
  const double e = 1e-12 * trace;
  for (int r = 0; r < 3; ++r) mtm[r][r] += e;
  double inv[3][3];
  if (!Invert3(mtm, inv)) return;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += inv[r][k] * m[c][k];
      out[r][c] = static_cast<float>(sum);
    }
}

VERTEX Times(const float m[3][3], const VERTEX& d) {
  return VERTEX{m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z, m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
                m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
}

}  // namespace

bool DETargetParm::RecomputePose() {
  DEActor3D* a = fTargetActor;
  if (!a || !a->Scene()) return false;
  DEFigure* figure = a->Figure();
  if (figure && figure->RootActor())
    a->Scene()->ApplySceneParmsFromFigure(figure);
  else
    a->ApplyParms();
  a->Scene()->ComputeSceneGeometries(false);
  // The posed positions the conversions measure, whether or not the scene
  // pass found the actors changed.
  if (figure) {
    for (long i = 0; i < figure->NumActors(); ++i)
      if (DEActor3D* x = figure->ActorAt(i)) {
        x->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
        x->WorldSpaceVerts();
      }
  } else {
    a->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
    a->WorldSpaceVerts();
  }
  return true;
}

bool DETargetParm::IsPostTransform() {
  if (!actor) return false;
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = ParmAtPosition(actor, i);
    if (p == this) return false;
    if (IsDeformer(p)) return true;
  }
  PB_CallAssert_(kSource, __LINE__);
  return false;
}

int DETargetParm::ConvertPostToPreTransform_Prepare(std::map<DEParm*, bool>& parmStates,
                                                    std::map<DETargetParm*, bool>& morphStates, void*,
                                                    char* savedSkipWelds, bool forceOne) {
  if (!fTargetActor || !fTargetActor->Figure() || !fTargetActor->Scene()) return -1;
  parmStates[this] = (flags & kParmDisabled) == 0;
  morphStates[this] = fForceOne != 0;
  std::set<DEParm*> masters;
  FindMasterParms(masters);
  for (DEParm* m : masters) {
    parmStates[m] = (m->Flags() & kParmDisabled) == 0;
    if (m->IsA(kTargetParm)) morphStates[static_cast<DETargetParm*>(m)] = static_cast<DETargetParm*>(m)->ForceOne();
  }
  flags &= ~kParmDisabled;
  if (forceOne) fForceOne = 1;
  for (DEParm* m : masters) {
    m->SetFlags(m->Flags() & ~kParmDisabled);
    if (forceOne && m->IsA(kTargetParm)) static_cast<DETargetParm*>(m)->SetForceOne(true);
  }
  if (savedSkipWelds) *savedSkipWelds = SetDravoSkipWelds(true) ? 1 : 0;
  RecomputePose();
  return 0;
}

int DETargetParm::ConvertPostToPreTransform_Restore(std::map<DEParm*, bool>& parmStates,
                                                    std::map<DETargetParm*, bool>& morphStates, void*,
                                                    const char* savedSkipWelds) {
  if (!fTargetActor || !fTargetActor->Figure() || !fTargetActor->Scene()) return -1;
  for (auto& s : parmStates)
    s.first->SetFlags(s.second ? (s.first->Flags() & ~kParmDisabled) : (s.first->Flags() | kParmDisabled));
  for (auto& m : morphStates) m.first->SetForceOne(m.second);
  if (savedSkipWelds) SetDravoSkipWelds(*savedSkipWelds != 0);
  RecomputePose();
  return 0;
}

int DETargetParm::ConvertPostToPreTransform_SetAndApplyTempDeltas(EConvertPostToPreTransformPass pass,
                                                                  bool ownDeltas, VERTEX* scratch) {
  if (!fTargetActor || !fTargetActor->Figure() || !fTargetActor->Scene() || fLevels.empty()) return -1;
  SubdivLevelMorphInfo& l0 = fLevels[0];
  const int64_t n = l0.UsableDeltas();
  static const VERTEX kUnit[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int64_t k = 0; k < n; ++k) scratch[k] = (pass == kPassOff && ownDeltas) ? *l0.Delta(k) : kUnit[pass];
  for (int64_t k = 0; k < n; ++k) *l0.Delta(k) = scratch[k];
  RecomputePose();
  return 0;
}

int DETargetParm::ConvertPostToPreTransform_SetNoDeltaVertsOrBendMatrices(EConvertPostToPreTransformPass pass,
                                                                          VERTEX* world, VERTEX* base,
                                                                          float (*matrices)[3][3]) {
  if (!fTargetActor || !fTargetActor->Figure() || !fTargetActor->Scene() || fLevels.empty() || !world) return -1;
  SubdivLevelMorphInfo& l0 = fLevels[0];
  const int64_t n = l0.UsableDeltas();
  for (int64_t k = 0; k < n; ++k) {
    if (!OnMesh(fTargetActor, l0, k)) continue;
    const VERTEX& p = world[l0.indexes[static_cast<size_t>(k)]];
    if (pass == kPassOff) {
      base[k] = p;
    } else {
      const int column = pass - 1;
      matrices[k][0][column] = p.x - base[k].x;
      matrices[k][1][column] = p.y - base[k].y;
      matrices[k][2][column] = p.z - base[k].z;
    }
  }
  return 0;
}

int DETargetParm::ConvertPreToPostTransform(VERTEX* target, bool unitValue, float value) {
  if (!fTargetActor || !fTargetActor->Figure() || !fTargetActor->Scene() || !target || fLevels.empty()) return -1;
  if (fShared) Unshare();
  // Measured as the target was taken: the morph and the channels it depends
  // on switched on, welds off. A morph that is switched off would otherwise
  // be measured without its offsets and get them a second time.
  std::map<DEParm*, bool> parmStates;
  std::map<DETargetParm*, bool> morphStates;
  char savedSkipWelds = 0;
  ConvertPostToPreTransform_Prepare(parmStates, morphStates, nullptr, &savedSkipWelds, unitValue);
  std::vector<VERTEX> posed;
  if (const VERTEX* w = fTargetActor->WorldSpaceVerts())
    if (fTargetActor->Geom()) posed.assign(w, w + fTargetActor->Geom()->numbVerts);
  // The miss is measured in world space; the offsets live in the actor's
  // vertex frame.
  float frame[3][3];
  WorldToVertexFrame(fTargetActor, frame);
  ConvertPostToPreTransform_Restore(parmStates, morphStates, nullptr, &savedSkipWelds);
  if (posed.empty()) return 0;
  const VERTEX* world = posed.data();
  SubdivLevelMorphInfo& l0 = fLevels[0];
  const int64_t n = l0.UsableDeltas();
  const float div = (unitValue || value == 0.0f) ? 1.0f : value;
  for (int64_t k = 0; k < n; ++k) {
    if (!OnMesh(fTargetActor, l0, k)) continue;
    const int64_t v = l0.indexes[static_cast<size_t>(k)];
    VERTEX* d = l0.Delta(k);
    const VERTEX miss = Times(frame, VERTEX{target[v].x - world[v].x, target[v].y - world[v].y,
                                            target[v].z - world[v].z});
    d->x += miss.x / div;
    d->y += miss.y / div;
    d->z += miss.z / div;
  }
  fMagnitudeInv = -1.0f;
  fBinaryMorph = 2;
  return 0;
}

int DETargetParm::ConvertPostToPreTransform(VERTEX* target) {
  if (!fTargetActor || !fTargetActor->Figure() || !fTargetActor->Scene() || !target || fLevels.empty()) return -1;
  if (fShared) Unshare();
  std::map<DEParm*, bool> parmStates;
  std::map<DETargetParm*, bool> morphStates;
  char savedSkipWelds = 0;
  ConvertPostToPreTransform_Prepare(parmStates, morphStates, nullptr, &savedSkipWelds, true);
  SubdivLevelMorphInfo& l0 = fLevels[0];
  const int64_t n = l0.UsableDeltas();
  std::vector<VERTEX> base(static_cast<size_t>(n)), scratch(static_cast<size_t>(n));
  std::vector<float> matrixStore(static_cast<size_t>(9 * n), 0.0f);
  float(*matrices)[3][3] = reinterpret_cast<float(*)[3][3]>(matrixStore.data());
  const std::vector<float> own(l0.deltas);
  for (int pass = kPassOff; pass <= kPassZ; ++pass) {
    ConvertPostToPreTransform_SetAndApplyTempDeltas(static_cast<EConvertPostToPreTransformPass>(pass), false,
                                                    scratch.data());
    ConvertPostToPreTransform_SetNoDeltaVertsOrBendMatrices(static_cast<EConvertPostToPreTransformPass>(pass),
                                                            fTargetActor->WorldSpaceVerts(), base.data(), matrices);
  }
  l0.deltas = own;
  for (int64_t k = 0; k < n; ++k) {
    if (!OnMesh(fTargetActor, l0, k)) continue;
    float inverse[3][3];
    if (!Invert3(matrices[k], inverse)) {
      // A vertex the deformers flatten: its offset stays as it was, and the
      // refinement below corrects it only across the directions the vertex
      // answers in. Corrected by the response itself instead, a vertex that
      // answers more than twice over would be thrown further off with each
      // pass.
      PB_CallAssert_(kSource, __LINE__);
      LeastSquaresInverse(matrices[k], inverse);
      std::memcpy(matrices[k], inverse, sizeof inverse);
      continue;
    }
    std::memcpy(matrices[k], inverse, sizeof inverse);
    *l0.Delta(k) = Times(matrices[k], *l0.Delta(k));
  }
  for (int iteration = 0; iteration < 5; ++iteration) {
    RecomputePose();
    const VERTEX* world = fTargetActor->WorldSpaceVerts();
    if (!world) break;
    for (int64_t k = 0; k < n; ++k) {
      if (!OnMesh(fTargetActor, l0, k)) continue;
      const int64_t v = l0.indexes[static_cast<size_t>(k)];
      const VERTEX miss{target[v].x - world[v].x, target[v].y - world[v].y, target[v].z - world[v].z};
      const VERTEX fix = Times(matrices[k], miss);
      VERTEX* d = l0.Delta(k);
      d->x += fix.x;
      d->y += fix.y;
      d->z += fix.z;
    }
  }
  ConvertPostToPreTransform_Restore(parmStates, morphStates, nullptr, &savedSkipWelds);
  fMagnitudeInv = -1.0f;
  fBinaryMorph = 2;
  return 0;
}

int DETargetParm::SetPostTransform(bool convert) {
  if (!actor || IsPostTransform()) return 0;
  float value = 0.0f;
  GetValue(&value);
  const float a = std::fabs(value);
  std::vector<VERTEX> target;
  if (convert && fTargetActor && fTargetActor->Geom()) {
    std::map<DEParm*, bool> parmStates;
    std::map<DETargetParm*, bool> morphStates;
    char saved = 0;
    if (ConvertPostToPreTransform_Prepare(parmStates, morphStates, nullptr, &saved, a < 0.01f) == 0) {
      if (const VERTEX* world = fTargetActor->WorldSpaceVerts())
        target.assign(world, world + fTargetActor->Geom()->numbVerts);
      ConvertPostToPreTransform_Restore(parmStates, morphStates, nullptr, &saved);
    }
  }
  long last = 0;
  for (long i = actor->NumParms() - 1; i >= 0; --i) {
    DEParm* p = ParmAtPosition(actor, i);
    if (p == this) break;
    if (IsDeformer(p)) {
      last = i + 1;
      break;
    }
  }
  if (last == 0) return 0;  // no deformer channel at all
  if (last < actor->ParmPosition(this)) PB_CallAssert_(kSource, __LINE__);
  actor->MoveParmTo(this, last);
  if (convert && !target.empty()) {
    if (a < 0.01f)
      ConvertPreToPostTransform(target.data(), true, 1.0f);
    else
      ConvertPreToPostTransform(target.data(), false, value);
  }
  return 0;
}

int DETargetParm::SetPreTransform(bool convert) {
  if (!actor || !IsPostTransform()) return 0;
  std::vector<VERTEX> target;
  if (convert && fTargetActor && fTargetActor->Geom()) {
    std::map<DEParm*, bool> parmStates;
    std::map<DETargetParm*, bool> morphStates;
    char saved = 0;
    if (ConvertPostToPreTransform_Prepare(parmStates, morphStates, nullptr, &saved, true) == 0) {
      if (const VERTEX* world = fTargetActor->WorldSpaceVerts())
        target.assign(world, world + fTargetActor->Geom()->numbVerts);
      ConvertPostToPreTransform_Restore(parmStates, morphStates, nullptr, &saved);
    }
  }
  long first = 1;
  for (long i = 0; i < actor->NumParms(); ++i)
    if (IsDeformer(ParmAtPosition(actor, i))) {
      first = i + 1;
      break;
    }
  if (first > actor->ParmPosition(this)) PB_CallAssert_(kSource, __LINE__);
  actor->MoveParmTo(this, first);
  if (convert && !target.empty()) ConvertPostToPreTransform(target.data());
  return 0;
}
