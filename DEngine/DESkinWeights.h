#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class DEActor3D;
class DEFigure;

namespace Ostrand {

// Linear-blend skin weights of a figure's single skin: one list of
// (bone index, weight) pairs per single-skin vertex; bones are body parts.
class SkinWeights {
 public:
  typedef std::pair<int32_t, float> BoneWeight;
  typedef std::vector<BoneWeight> VertexWeights;

  explicit SkinWeights(DEFigure* figure) : fFigure(figure) {}
  virtual ~SkinWeights() {}

  std::vector<VertexWeights>& Weights() { return fWeights; }
  const std::vector<VertexWeights>& Weights() const { return fWeights; }
  // The body part of a bone, or null.
  DEActor3D* GetBoneActor(long index) const;
  // -1 when the actor is no bone.
  long FindBoneIndex(const DEActor3D* actor) const;
  // One bone per body part of the figure, in list order.
  void GenerateFigureBones();
  // Every single-skin vertex follows the body part whose range of the
  // combined mesh holds it, with weight 1. 0, or -1 without a single skin.
  int ComputeVertexWeights();
  void FreeUnimeshVertOffsets() {}
  SkinWeights* Clone() const { return new SkinWeights(*this); }
  // Removes the pairs of weight 0, keeping the order of the others.
  void PruneZeroWeights();
  std::vector<DEActor3D*>& Bones() { return fBones; }

 private:
  DEFigure* fFigure;
  std::vector<DEActor3D*> fBones;
  std::vector<VertexWeights> fWeights;
};

}  // namespace Ostrand
