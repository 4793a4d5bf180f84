#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class DEActor3D;
class DEFigure;
class BMapStringToPtr;
class GEOM;

namespace Ostrand {

// Per-vertex bone weights as an exchange interface: joint names and one list
// of (joint index, weight) per vertex.
class ISkinWeights {
 public:
  typedef std::pair<int32_t, float> BoneWeight;
  typedef std::vector<BoneWeight> VertexWeights;

  virtual ~ISkinWeights() {}
  virtual std::vector<std::string> JointNames() const = 0;
  virtual int64_t TotalNumWeights() const = 0;
  virtual std::vector<VertexWeights>& Weights() = 0;
};

// An external skin: its weights and its joints' bind matrices (16 floats in
// the column-vector convention, row by row).
class ISkin {
 public:
  enum MatrixBinding { kBindingNone = 0, kBindingJoint = 1, kBindingInverse = 2 };
  typedef std::map<std::pair<MatrixBinding, std::string>, std::vector<float>> BindMatrixMap;

  virtual ~ISkin() {}
  virtual ISkinWeights* VertexWeights() = 0;
  virtual const BindMatrixMap& BindMatrices() = 0;
};

// Converts 16 column-vector floats into a row-vector matrix.
void ColumnMatrixToRowMatrix(const std::vector<float>& in, float out[4][4]);

// Distance from a point to the segment from s to e.
float distToSeg(const float p[3], const float s[3], const float e[3]);

// Linear-blend skin weights of a figure's single skin ("unimesh"): one list of
// (bone index, weight) pairs per unimesh vertex. A bone index is a position in
// the bone list (actors not owned).
class SkinWeights : public ISkinWeights {
 public:
  explicit SkinWeights(DEFigure* figure) : fFigure(figure) {}
  SkinWeights(const SkinWeights& other);
  SkinWeights& operator=(const SkinWeights& other);
  ~SkinWeights() override;

  // ---- table and bones ------------------------------------------------------
  std::vector<std::string> JointNames() const override;
  int64_t TotalNumWeights() const override;
  std::vector<VertexWeights>& Weights() override { return fWeights; }
  const std::vector<VertexWeights>& Weights() const { return fWeights; }
  DEFigure* Figure() const { return fFigure; }
  std::vector<DEActor3D*>& Bones() { return fBones; }
  SkinWeights* Clone() const { return new SkinWeights(*this); }
  // The bone at that position; null (and a report) out of range.
  DEActor3D* GetBoneActor(long index) const;
  // First position of the actor in the bone list, or -1.
  long FindBoneIndex(const DEActor3D* actor) const;
  // Bone index of the actor's weighting parent, or -1.
  long GetBoneActorParentIndex(DEActor3D* actor) const;
  // Every actor of the figure except control, base, deformer and zone props.
  void GenerateFigureBones();
  void AddBoneActor(DEActor3D* actor) { fBones.push_back(actor); }
  // Drops a bone: its entries go, later bone indices move down and the
  // vertices that lost weight are renormalised.
  void RemoveActor(DEActor3D* actor);
  void RemoveSeparateSubdivParts();
  void PruneZeroWeights();

  // ---- vertex ownership -----------------------------------------------------
  void BuildVertOffsetsIfNeeded();
  DEActor3D* QueryActorFromVertId(long vertex);
  void FreeUnimeshVertOffsets();
  static int SkinVertIndexFromActorVert(DEActor3D* actor, int localIndex);

  // ---- weights from the rig -------------------------------------------------
  void ComputeVertexWeights() { WeightsFromDravoTozz(); }
  void WeightsFromDravo() { WeightsFromDravoTozz(); }
  void WeightsFromDravoTozz();
  void WeightsFromDravoQuib();
  void VertsAttachBones();
  void WeightsFromDistance();

  // ---- corrections ----------------------------------------------------------
  void DravoSpecialRedistribution();
  void DravoCompensateParent(DEActor3D* actor);
  void DravoCompensateElbow();
  void DravoCompensateSmoothScale(DEActor3D* actor);
  void ChangeVertWeightByBone(int vertex, int bone, float weight, int targetBone);

  // ---- transfer, rigid bodies, import ---------------------------------------
  void TransferFrom(SkinWeights* source, GEOM* from, GEOM* to);
  void WeightsForRigidBody();
  void ImportVertexWeights(ISkinWeights* source, bool rootMayBeBone, BMapStringToPtr* actorsByJointName);
  void ImportJointBindMatrixs(ISkin* skin, BMapStringToPtr* actorsByJointName);
  void UpdateEndpoints(ISkin* skin, BMapStringToPtr* actorsByJointName);

  // ---- debug dumps (into the user's private temporary folder) ---------------
  void DumpActor(DEActor3D* actor);
  void DumpWeights();

  // Where the debug dumps go; empty: the user's private temporary folder.
  static std::string& DumpFolder();

 private:
  struct VertOffset {
    DEActor3D* actor;
    int64_t offset;
  };
  GEOM* UnimeshGeom() const;
  // The actor's first vertex in the figure's current single skin, or -1 when
  // the actor is not one of its parts: a part left out when the skin was made
  // again keeps the offset of the skin it was last in.
  long SkinOffsetOf(DEActor3D* actor) const;
  bool IsBendingActor(DEActor3D* actor) const;
  void SelectFigureBones();
  // Empties the bone and weight tables and the vertex ownership before the
  // weights are made again; the figure's combined mesh, reported under
  // noMeshLine when there is none.
  GEOM* ClearForRebuild(unsigned noMeshLine);
  // Sizes the weight table to the mesh and calls visit(vertex, owner) for
  // every vertex with an owning actor; one without is reported under
  // unownedLine and passed over.
  template <typename Visit>
  void ForEachOwnedVertex(GEOM* uni, unsigned unownedLine, Visit visit);

  DEFigure* fFigure;
  std::vector<DEActor3D*> fBones;
  std::vector<VertexWeights> fWeights;
  std::vector<VertOffset>* fVertOffsets = nullptr;
};

void DumpActorDravoWeights(DEActor3D* actor);

}  // namespace Ostrand
