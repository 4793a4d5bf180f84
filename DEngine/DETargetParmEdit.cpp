// Morph targets edited as a whole: transfer onto another mesh of the same
// actor and the left/right split.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BArray.h"
#include "BKdTree.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "GEOM.h"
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
    if (v >= 0 && v < nRef) dense[static_cast<size_t>(v)] = *l0.Delta(k);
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
  GEOM* mesh = LevelMesh(0);
  // Split across x = 0 with a narrow band where both sides share a vertex,
  // so that the two halves add up to the source.
  const float band = 0.004f, width = 0.008f;
  DETargetParm* sides[2] = {left, right};
  for (int pass = 0; pass < 2; ++pass) {
    DETargetParm* dest = sides[pass];
    if (fLevels.empty()) break;
    const SubdivLevelMorphInfo& info = fLevels[0];
    if (!mesh || !mesh->verts || info.numVerts != mesh->numbVerts) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    if (dest->fShared) dest->Unshare();
    dest->GrowOrShrinkSubdivLevelsAsNeeded(1);
    SubdivLevelMorphInfo& out = dest->fLevels[0];
    out.ZeroIndexAndDeltasForNumVerts(info.numVerts);
    const int64_t n = info.UsableDeltas();
    for (int64_t k = 0; k < n; ++k) {
      const int64_t v = info.indexes[static_cast<size_t>(k)];
      if (v < 0 || v >= mesh->numbVerts) continue;
      const float x = mesh->verts[v].x;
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
    dest->fBinaryMorph = 2;
    dest->fMagnitudeInv = -1.0f;
  }
  fTargetActor->AddParmAfterParm(left, this);
  fTargetActor->AddParmAfterParm(right, this);
  fTargetActor->SetChanged(true);
  return 0;
}

static DETargetParm* DETargetParmNewSplitHalf(DETargetParm* source, const BString& name) {
  DEActor3D* a = source->TargetActor();
  DETargetParm* p = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, a->Scene(), nullptr));
  if (!p) return nullptr;
  p->ITargetParm(name.c_str(), 1, 42, a, 0, nullptr);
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
      DETargetParm* halves[2] = {DETargetParmNewSplitHalf(driven, SplitMorphLeftName()),
                                 DETargetParmNewSplitHalf(driven, SplitMorphRightName())};
      if (!halves[0] || !halves[1]) {
        delete halves[0];
        delete halves[1];
        continue;
      }
      // The halves belong to the driven morph's actor.
      for (DETargetParm* h : halves) h->ITargetParm(h->GetInternalName(), 1, 42, driven->TargetActor(), 0, nullptr);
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
