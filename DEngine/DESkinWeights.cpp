/*
 * Builds, for each vertex of a figure's skin mesh, a list of bone index and weight pairs.
 * ComputeVertexWeights rebuilds the bone list first, because the indices it stores are positions
 * in that list.
 */
#include "DESkinWeights.h"

#include <algorithm>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "GEOM.h"

namespace Ostrand {

DEActor3D* SkinWeights::GetBoneActor(long index) const {
  return index >= 0 && index < static_cast<long>(fBones.size()) ? fBones[static_cast<size_t>(index)] : nullptr;
}

long SkinWeights::FindBoneIndex(const DEActor3D* actor) const {
  for (size_t i = 0; i < fBones.size(); ++i)
    if (fBones[i] == actor) return static_cast<long>(i);
  return -1;
}

void SkinWeights::GenerateFigureBones() {
  fBones.clear();
  if (!fFigure) return;
  for (long i = 0; i < fFigure->NumActors(); ++i) fBones.push_back(fFigure->ActorAt(i));
}

int SkinWeights::ComputeVertexWeights() {
  GenerateFigureBones();
  fWeights.clear();
  // The simple skin is preferred and the unimesh is the fallback. With neither, -1 is returned and
  // the weights are left empty.
  GEOM* skin = fFigure ? fFigure->SimpleSkinGeom() : nullptr;
  if (!skin) skin = fFigure ? fFigure->UnimeshGeom() : nullptr;
  if (!skin) return -1;
  fWeights.resize(static_cast<size_t>(skin->numbVerts));
  for (long a = 0; a < fFigure->UnimeshActorCount(); ++a) {
    DEActor3D* part = fFigure->UnimeshActor(a);
    if (!part || !part->Geom() || part->UnimeshVertOffset() < 0) continue;
    const long bone = FindBoneIndex(part);
    const long first = part->UnimeshVertOffset();
    // Clamped to the skin's size: offset 100 with 50 vertices on a skin of 120 covers 100 to 119.
    const long last = std::min(first + part->Geom()->numbVerts, skin->numbVerts);
    for (long v = first; v < last; ++v)
      fWeights[static_cast<size_t>(v)].push_back(BoneWeight(static_cast<int32_t>(bone), 1.0f));
  }
  return 0;
}

void SkinWeights::PruneZeroWeights() {
  // Drops exact zeros only; the remaining pairs keep their order.
  for (VertexWeights& list : fWeights)
    list.erase(std::remove_if(list.begin(), list.end(), [](const BoneWeight& w) { return w.second == 0.0f; }),
               list.end());
}

}  // namespace Ostrand
