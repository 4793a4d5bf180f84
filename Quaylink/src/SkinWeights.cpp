/*
 * Builds, corrects and exchanges the table that says which bones move each vertex of a figure's
 * skin mesh, and by how much. fBones holds the bone actors and fWeights holds one list of (bone
 * index, weight) pairs per skin vertex, so a change to the order or length of fBones has to be
 * matched in fWeights. The builders clear both and refill them from the rig's joints, from
 * distance or from plain ownership, finding a vertex's owner through an offset table built on
 * first use. The correction passes, the transfer and the single-vertex edit then work on lists
 * that exist already, while the import appends to them. Conditions the code does not expect go to
 * Report with a number, after which the code skips the item, falls back or goes on.
 */
#include "SkinWeights.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BMap.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEParm.h"
#include "GEOM.h"
#include "GEOM_Proximity.h"
#include "HostKnownFolders.h"
#include "MAT.h"
#include "MATGimbal.h"
#include "MATH.h"
#include "PB_Assert.h"

namespace Ostrand {

namespace {

const char kSource[] = "Quaylink/src/SkinWeights";

void Report(unsigned line) { PB_CallAssert_(kSource, line); }

// The kind test is what makes the callers' static_cast to DEDeformerParm valid; the code range
// alone would not. Null counts as no joint, so callers may pass a list entry unchecked.
bool IsBendJoint(DEParm* p) { return p && p->Code() >= 30 && p->Code() <= 32 && p->IsA(DESceneObject::kDeformerParmKind); }

bool IsFlipped(DEParm* p) { return (p->Flags() & kParmFlipped) != 0; }

DEDeformerParm* AsDeformer(DEParm* p) {
  return p && p->IsA(DESceneObject::kDeformerParmKind) ? static_cast<DEDeformerParm*>(p) : nullptr;
}

// Actors that never carry skin: control, base, deformer and zone props.
bool IsSkinlessProp(DEActor3D* a) {
  return a->IsA(DESceneObject::kControlProp) || a->IsA(DESceneObject::kBaseProp) ||
         a->IsA(DESceneObject::kDeformerPropKind) || a->IsA(DESceneObject::kZonePropKind);
}

// The joint's weight at an actor-local vertex. Without per-vertex weights the
// joint is asked to build them for the actor's geometry first (when rebuild),
// and counts 1 when it still has none. Weights are read only inside the
// array: a vertex beyond it counts 0.
float JointWeightAt(DEDeformerParm* joint, long k, bool rebuild, DEActor3D* owner) {
  // The build can fail to run (no owner, no geometry, or a joint that is not of kind 80), so the
  // count is read again below instead of being assumed.
  if (joint->NumWeights() == 0 && rebuild) {
    Report(748);
    if (owner && owner->Geom() && joint->IsA(80)) static_cast<DEJointParm*>(joint)->ChangeGeom(owner->Geom());
  }
  // A count of 1 means different things to the callers: in WeightsFromDravoTozz it takes nothing
  // from the owning bone for an unflipped joint, but the whole weight for a flipped one.
  if (joint->NumWeights() == 0) return 1.0f;
  if (k < 0 || k >= joint->NumWeights()) return 0.0f;
  return joint->Weights()[k];
}

// The last entry of a bone in a list, or null.
ISkinWeights::BoneWeight* LastEntry(ISkinWeights::VertexWeights& list, long bone) {
  // The index is tested before it is lowered, so an empty list ends the loop at once. The pointer
  // returned reaches into the list itself: a caller must not append to the list while it still
  // uses the pointer.
  for (size_t i = list.size(); i-- > 0;)
    if (list[i].first == bone) return &list[i];
  return nullptr;
}

// Opens a fresh dump file in the dump folder: an earlier file of the name is
// removed and the new one is created exclusively (never through a link).
FILE* OpenDump(const char* name) {
  std::string folder = SkinWeights::DumpFolder();
  if (folder.empty()) folder = HostUserTemporaryFolder();
  if (folder.empty() || !HostMakePrivateFolder(folder)) return nullptr;
  const std::string path = folder + "/" + name;
  // The result is not looked at. No earlier file is the normal case, and if an existing one could
  // not be removed, O_EXCL makes the open below fail and the dump is skipped.
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  // Once fdopen succeeds the stream owns the descriptor and the caller's fclose closes both; only
  // on failure does it have to be closed here.
  if (!f) close(fd);
  return f;
}

long OtherActorCount(DEDeformerParm* d) { return static_cast<long>(d->OtherActors().size()); }

// A bind matrix as the system's matrix, when it is one: 16 numbers, all
// finite. A list cut short, or one holding a value of no number, would move
// the joint to the origin or turn it by no angle at all.
bool UsableBindMatrix(const std::vector<float>& in, float out[4][4]) {
  if (in.size() < 16) return false;
  for (size_t i = 0; i < 16; ++i)
    if (!std::isfinite(in[i])) return false;
  // The output is written only on this path. After a false result the caller's matrix is still
  // uninitialised and must not be read.
  ColumnMatrixToRowMatrix(in, out);
  return true;
}

// The figure's body part of a standard name. Parts read from a scene carry
// their figure's number (lButtock:1, or lButtock:2 in a second figure), which
// the name is matched without; only this figure's own parts are looked at.
DEActor3D* StandardPart(DEFigure* figure, const char* name) {
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEFigure::figureActorInternalNameMatch(figure->ActorAt(i), name)) return figure->ActorAt(i);
  return nullptr;
}

}  // namespace

std::string& SkinWeights::DumpFolder() {
  // One string shared by all SkinWeights objects, made on the first call. It is handed out by
  // reference, so assigning to the result sets the folder for later dumps; while it is empty,
  // OpenDump uses the temporary folder.
  static std::string folder;
  return folder;
}

void ColumnMatrixToRowMatrix(const std::vector<float>& in, float out[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Entry 4*c + r lands in row r, column c. Entries 3, 7 and 11 therefore become out[3][0],
      // out[3][1] and out[3][2], the row that ImportJointBindMatrixs reads as the translation.
      const size_t i = static_cast<size_t>(4 * c + r);
      out[r][c] = i < in.size() ? in[i] : 0.0f;
    }
}

float distToSeg(const float p[3], const float s[3], const float e[3]) {
  // The signs of two dot products choose the case: past the end, the distance to e; before the
  // start, the distance to s; otherwise the distance to the line. With s = (0,0,0) and e =
  // (2,0,0), the point (5,0,0) gives d·ep = -6 and so its distance to e, 3.
  const float d[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]};
  const float ep[3] = {e[0] - p[0], e[1] - p[1], e[2] - p[2]};
  const float ps[3] = {p[0] - s[0], p[1] - s[1], p[2] - s[2]};
  const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // A bone of no length is measured to its origin.
  if (dd == 0.0f) return MATH_FastSqrtI(ps[0] * ps[0] + ps[1] * ps[1] + ps[2] * ps[2]);
  if (d[0] * ep[0] + d[1] * ep[1] + d[2] * ep[2] < 0.0f)
    return MATH_FastSqrtI(ep[0] * ep[0] + ep[1] * ep[1] + ep[2] * ep[2]);
  if (d[0] * ps[0] + d[1] * ps[1] + d[2] * ps[2] < 0.0f)
    return MATH_FastSqrtI(ps[0] * ps[0] + ps[1] * ps[1] + ps[2] * ps[2]);
  // The length of the cross product divided by the length of d is the distance to the line. For s
  // = (0,0,0), e = (2,0,0) and p = (1,3,0) the cross product is (0,0,6), so the result is sqrt(36
  // / 4) = 3. The division is sound because dd = 0 has returned above.
  const float c[3] = {ep[1] * d[2] - ep[2] * d[1], ep[2] * d[0] - ep[0] * d[2], ep[0] * d[1] - ep[1] * d[0]};
  return std::sqrt((c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / dd);
}

// ---------------------------------------------------------------------------
// table and bones

SkinWeights::SkinWeights(const SkinWeights& other)
    : ISkinWeights(), fFigure(other.fFigure), fBones(other.fBones), fWeights(other.fWeights) {}

SkinWeights& SkinWeights::operator=(const SkinWeights& other) {
  // The offset table belongs to one object, whose destructor deletes it, so neither assignment nor
  // the copy constructor takes over the other's pointer. The old table has to go as well:
  // BuildVertOffsetsIfNeeded keeps a table it finds, and this one would still describe the former
  // figure. Assigning an object to itself merely costs a rebuild at the next query.
  FreeUnimeshVertOffsets();
  if (this != &other) {
    fFigure = other.fFigure;
    fBones = other.fBones;
    fWeights = other.fWeights;
  }
  return *this;
}

SkinWeights::~SkinWeights() { FreeUnimeshVertOffsets(); }

// Gives one name per bone at the bone's own index, which is how ImportVertexWeights matches names
// to the indices in the weight lists. A null bone must therefore still yield an entry, an empty
// string. The figure's name is put straight before the part's, with no separator.
std::vector<std::string> SkinWeights::JointNames() const {
  std::vector<std::string> names;
  for (DEActor3D* b : fBones) {
    std::string n;
    if (b && b->Figure()) n = b->Figure()->GetInternalName();
    if (b) n += b->GetInternalName();
    names.push_back(n);
  }
  return names;
}

int64_t SkinWeights::TotalNumWeights() const {
  int64_t n = 0;
  for (const VertexWeights& v : fWeights) n += static_cast<int64_t>(v.size());
  return n;
}

DEActor3D* SkinWeights::GetBoneActor(long index) const {
  if (index < 0 || index >= static_cast<long>(fBones.size())) {
    Report(1242);
    return nullptr;
  }
  return fBones[static_cast<size_t>(index)];
}

// Compares pointers only, so a null actor can be asked for without harm. An actor listed twice is
// found at its first position.
long SkinWeights::FindBoneIndex(const DEActor3D* actor) const {
  for (size_t i = 0; i < fBones.size(); ++i)
    if (fBones[i] == actor) return static_cast<long>(i);
  return -1;
}

long SkinWeights::GetBoneActorParentIndex(DEActor3D* actor) const {
  if (!actor) return -1;
  DEInkyChain* chain = actor->IKChain();
  // With the chain switched on, the parent outside the chain is the final answer, even when it is
  // no bone and the result is -1; the walk up the ancestors is not tried then.
  if (chain && chain->GetOnOff() && actor->IKGoal() && actor->NonInkyParent())
    return FindBoneIndex(actor->NonInkyParent());
  // Ancestors that are no bones are stepped over. For hand, forearm, shoulder with only the hand
  // and the shoulder in fBones, the hand's weighting parent is the shoulder.
  for (DEActor3D* p = actor->Parent(); p; p = p->Parent()) {
    const long i = FindBoneIndex(p);
    if (i >= 0) return i;
  }
  return -1;
}

void SkinWeights::SelectFigureBones() {
  // Bone indices follow the figure's actor order with the skinless props left out. The weight
  // lists are not touched, so a caller that keeps old lists would have them read against the new
  // indices. The caller also has to make sure that fFigure is set.
  fBones.clear();
  for (long i = 0; i < fFigure->NumActors(); ++i) {
    DEActor3D* a = fFigure->ActorAt(i);
    if (a && !IsSkinlessProp(a)) fBones.push_back(a);
  }
}

void SkinWeights::GenerateFigureBones() {
  if (!fFigure) {
    Report(489);
    return;
  }
  SelectFigureBones();
}

void SkinWeights::RemoveActor(DEActor3D* actor) {
  const long bone = FindBoneIndex(actor);
  if (bone < 0) return;
  // A list that held the bone is scaled back to a sum of 1; other lists keep their sum and are
  // only renumbered. Removing bone 2 from (0: 0.5), (2: 0.25), (3: 0.25) keeps 0.5 and 0.25, sum
  // 0.75, and gives (0: 0.667), (2: 0.333). A vertex that had no other bone ends with an empty
  // list.
  for (VertexWeights& list : fWeights) {
    VertexWeights kept;
    double x = 0.0;
    bool had = false;
    for (const BoneWeight& w : list) {
      if (w.first == bone) {
        had = true;
        continue;
      }
      // Indices above the removed bone drop by one because the erase at the end closes the gap in
      // fBones. One without the other would tie the weights to the wrong actors.
      kept.push_back(BoneWeight(w.first > bone ? w.first - 1 : w.first, w.second));
      x += w.second;
    }
    if (had && x > 0.0 && !kept.empty()) {
      const float scale = static_cast<float>(1.0 / x);
      for (BoneWeight& w : kept) w.second *= scale;
    }
    list.swap(kept);
  }
  fBones.erase(fBones.begin() + bone);
}

void SkinWeights::RemoveSeparateSubdivParts() {
  // Goes from the back because RemoveActor erases from fBones during the loop; going forwards, the
  // bone that moves into the freed place would be skipped.
  for (size_t i = fBones.size(); i-- > 0;)
    if (fBones[i] && !fBones[i]->SubdivideWithFigure()) RemoveActor(fBones[i]);
}

// Drops entries of exactly 0. Tiny and negative weights stay, nothing is rescaled, and a list
// holding nothing but zeros becomes empty.
void SkinWeights::PruneZeroWeights() {
  for (VertexWeights& list : fWeights)
    list.erase(std::remove_if(list.begin(), list.end(), [](const BoneWeight& w) { return w.second == 0.0f; }),
               list.end());
}

// ---------------------------------------------------------------------------
// vertex ownership

GEOM* SkinWeights::UnimeshGeom() const { return fFigure ? fFigure->UnimeshGeom() : nullptr; }

long SkinWeights::SkinOffsetOf(DEActor3D* actor) const {
  // Unlike reading the actor's offset directly, this also asks whether the actor is among the
  // parts of this figure's skin. The correction passes depend on that, since an offset that
  // belongs to no part of this skin would lead them to another actor's vertices.
  if (!actor || actor->UnimeshVertOffset() < 0) return -1;
  // Without a list of the skin's parts the offset is taken as it stands.
  if (!fFigure || fFigure->UnimeshActorCount() < 1) return actor->UnimeshVertOffset();
  for (long i = 0; i < fFigure->UnimeshActorCount(); ++i)
    if (fFigure->UnimeshActor(i) == actor) return actor->UnimeshVertOffset();
  return -1;
}

bool SkinWeights::IsBendingActor(DEActor3D* actor) const {
  return actor && (actor->Flags() & DEActor3D::kFlagBends) && actor->Figure() && actor->Figure()->AllowsBending();
}

void SkinWeights::BuildVertOffsetsIfNeeded() {
  // A table that exists is kept as it is, so whatever changes the figure or its skin parts has to
  // call FreeUnimeshVertOffsets before the next query.
  if (fVertOffsets || !fFigure || fFigure->UnimeshActorCount() < 1) return;
  fVertOffsets = new std::vector<VertOffset>(static_cast<size_t>(fFigure->UnimeshActorCount()), VertOffset{nullptr, -1});
  for (long i = 0; i < fFigure->UnimeshActorCount(); ++i) {
    DEActor3D* a = fFigure->UnimeshActor(i);
    if (a && a->UnimeshVertOffset() >= 0) (*fVertOffsets)[static_cast<size_t>(i)] = VertOffset{a, a->UnimeshVertOffset()};
  }
  // Slots without a usable actor keep the offset -1 and sort to the front, before the real parts.
  // The sort is stable, so parts with the same offset stay in the order the figure lists them,
  // which decides the owner in QueryActorFromVertId.
  std::stable_sort(fVertOffsets->begin(), fVertOffsets->end(),
                   [](const VertOffset& a, const VertOffset& b) { return a.offset < b.offset; });
}

DEActor3D* SkinWeights::QueryActorFromVertId(long vertex) {
  if (!fFigure || fFigure->UnimeshActorCount() == 0) return nullptr;
  BuildVertOffsetsIfNeeded();
  if (!fVertOffsets || fVertOffsets->empty()) return nullptr;
  const std::vector<VertOffset>& t = *fVertOffsets;
  // The owner is the last part that starts at or before the vertex. With offsets 0, 100 and 250,
  // vertex 120 stops the scan at the third entry and belongs to the second part. Where two parts
  // share an offset, as when the first of them has no vertices, the later one wins.
  size_t b = 0;
  while (b < t.size() && t[b].offset <= vertex) ++b;
  // The table knows no end of the last part, so any vertex from its offset on counts as its own.
  // Callers bound the vertex by the mesh themselves.
  if (b == t.size()) return t.back().actor;
  if (b == 0) return t.front().actor;
  return t[b - 1].actor;
}

void SkinWeights::FreeUnimeshVertOffsets() {
  delete fVertOffsets;
  // The null lets the next query build a fresh table and makes a second call harmless.
  fVertOffsets = nullptr;
}

int SkinWeights::SkinVertIndexFromActorVert(DEActor3D* actor, int localIndex) {
  if (!actor) return 0;
  // Adding as unsigned makes an overflow wrap, where signed addition would be undefined. The
  // offset is added as it stands, without the checks of SkinOffsetOf.
  return static_cast<int>(static_cast<uint32_t>(localIndex) + static_cast<uint32_t>(actor->UnimeshVertOffset()));
}

GEOM* SkinWeights::ClearForRebuild(unsigned noMeshLine) {
  GEOM* uni = UnimeshGeom();
  // A missing mesh does not stop the clearing. The builders still fill fBones afterwards and
  // return before the weights, so a figure without a mesh ends up with bones and no lists.
  if (!uni) Report(noMeshLine);
  fBones.clear();
  fWeights.clear();
  FreeUnimeshVertOffsets();
  return uni;
}

template <typename Visit>
void SkinWeights::ForEachOwnedVertex(GEOM* uni, unsigned unownedLine, Visit visit) {
  // Sizing comes first so that the visitor can index fWeights by vertex. The builders have cleared
  // the table by then, so a vertex without an owner, which is only reported, keeps an empty list.
  fWeights.resize(static_cast<size_t>(uni->numbVerts));
  for (long v = 0; v < uni->numbVerts; ++v) {
    if (DEActor3D* a = QueryActorFromVertId(v))
      visit(v, a);
    else
      Report(unownedLine);
  }
}

// ---------------------------------------------------------------------------
// weights from the rig

void SkinWeights::WeightsFromDravoTozz() {
  // Works in two passes. The first collects, for each bone, the joints that shape its vertices;
  // the second starts each vertex with 1 on its owning bone, takes away what the joints claim,
  // gives those shares to the joints' other bones and leaves the remainder to the weighting
  // parent.
  GEOM* uni = ClearForRebuild(560);
  if (!fFigure) return;
  SelectFigureBones();

  // Per bone: the bones its weight is shared with and the joint behind each.
  std::vector<std::vector<long>> sources(fBones.size());
  // Each joint list lines up with the source list of the same bone, a null standing for the
  // parent's place. The second pass reads the joints; the sources serve to keep a bone from being
  // entered twice.
  std::vector<std::vector<DEDeformerParm*>> joints(fBones.size());
  for (size_t b = 0; b < fBones.size(); ++b) {
    DEActor3D* a = fBones[b];
    std::vector<long>& src = sources[b];
    std::vector<DEDeformerParm*>& jl = joints[b];
    const bool bending = IsBendingActor(a);
    if (bending) {
      // Goes backwards, and a bone already listed is skipped below, so of several flipped joints
      // naming the same other actor the last one in the parameter list is used.
      for (long i = a->NumParms(); i-- > 0;) {
        DEParm* p = a->Parms().GetAt(static_cast<int>(i));
        if (!IsBendJoint(p) || !IsFlipped(p)) continue;
        DEDeformerParm* d = static_cast<DEDeformerParm*>(p);
        DEActor3D* other = d->FirstOtherActor();
        // Ancestors are left out here. The weighting parent is added after the loop and receives
        // the remainder, not a joint's weights.
        if (!other || other->IsAncestorOf(a)) continue;
        const long s = FindBoneIndex(other);
        if (s < 0) {
          Report(630);
          continue;
        }
        if (std::find(src.begin(), src.end(), s) != src.end()) continue;
        src.push_back(s);
        jl.push_back(d);
      }
    }
    const long parent = GetBoneActorParentIndex(a);
    if (parent >= 0 && std::find(src.begin(), src.end(), parent) == src.end()) {
      src.push_back(parent);
      jl.push_back(nullptr);
    }
    DEDeformerParm* own = nullptr;
    if (bending)
      for (long i = 0; i < a->NumParms(); ++i) {
        DEParm* p = a->Parms().GetAt(static_cast<int>(i));
        if (!IsBendJoint(p)) continue;
        DEDeformerParm* d = static_cast<DEDeformerParm*>(p);
        // The bone's own joint is the first bend joint that neither shares with another actor nor
        // depends on a primary deformer. It may be missing; the null pushed below is then skipped
        // and costs the bone nothing.
        if ((IsFlipped(p) && OtherActorCount(d) > 0) || d->PrimaryDeformer()) continue;
        own = d;
        break;
      }
    jl.push_back(own);
    src.push_back(static_cast<long>(b));
  }
  if (!uni) return;

  ForEachOwnedVertex(uni, 713, [&](long v, DEActor3D* a) {
    const long j = FindBoneIndex(a);
    if (j < 0) return;
    const long k = v - a->UnimeshVertOffset();
    const bool bending = IsBendingActor(a);
    const std::vector<DEDeformerParm*>& jl = joints[static_cast<size_t>(j)];
    VertexWeights& list = fWeights[static_cast<size_t>(v)];
    float own = 1.0f;
    float divisor = 1.0f;
    if (bending) {
      for (DEDeformerParm* d : jl) {
        if (!d) continue;
        // Only this loop asks for a rebuild. The sharing loop further down runs over the same
        // joints, whose arrays exist by then or could not be made, and so reads the same values.
        const float m = JointWeightAt(d, k, true, a);
        // An unflipped joint takes away what it lacks to 1, a flipped one takes its full weight.
        // With an own joint of 0.9 and a flipped joint of 0.3, own = 1 - 0.1 - 0.3 = 0.6; the
        // other bone then gets 0.3 and the parent the remaining 0.1.
        if (!IsFlipped(d))
          own = static_cast<float>(static_cast<double>(own) - (1.0 - static_cast<double>(m)));
        else if (OtherActorCount(d) > 0)
          own -= m;
      }
      // When the joints claim more than there is, the side weights are scaled down and the owner
      // gets 0. With an own joint of 1 and flipped joints of 0.8 and 0.7, own = -0.5 and the
      // divisor is 1.5, so the shares become 0.533 and 0.467.
      if (own < 0.0f) {
        divisor = 1.0f - own;
        own = 0.0f;
      }
    }
    list.push_back(BoneWeight(static_cast<int32_t>(j), own));
    float total = own;
    if (bending)
      for (DEDeformerParm* d : jl) {
        if (!d || !IsFlipped(d) || OtherActorCount(d) < 1) continue;
        const long s = FindBoneIndex(d->FirstOtherActor());
        if (s < 0) continue;
        const float w = JointWeightAt(d, k, false, a) / divisor;
        list.push_back(BoneWeight(static_cast<int32_t>(s), w));
        total += w;
      }
    // What the rounding of the divided side weights leaves is no remainder.
    if (total < 1.0f && 1.0f - total > 1e-6f) {
      // A bone with no weighting parent has nowhere to send the remainder, and its list then sums
      // to less than 1.
      const long p = GetBoneActorParentIndex(a);
      if (p >= 0) list.push_back(BoneWeight(static_cast<int32_t>(p), 1.0f - total));
    }
  });
  // Removes the zeros the loop above enters, such as the owner's entry after it was clamped to 0.
  PruneZeroWeights();
}

void SkinWeights::WeightsFromDravoQuib() {
  // Here the weights of all joints of a bone are added up and the total t picks the rule: close to
  // 0 the vertex goes to the second bone, below 1 it is split between two bones, and from 1 on it
  // is divided by what each joint gave. In contrast to WeightsFromDravoTozz nothing is pruned, so
  // entries of 0 can remain.
  GEOM* uni = ClearForRebuild(959);
  if (!fFigure) return;
  SelectFigureBones();

  std::vector<std::vector<long>> sources(fBones.size());
  std::vector<std::vector<DEDeformerParm*>> joints(fBones.size());
  for (size_t b = 0; b < fBones.size(); ++b) {
    DEActor3D* k = fBones[b];
    std::vector<long>& src = sources[b];
    src.push_back(static_cast<long>(b));
    DEActor3D* root = k->Figure() ? k->Figure()->RootActor() : nullptr;
    // The second place goes to the parent, even as -1 when the parent is no bone; the append in
    // the second pass drops such an index. Under the root actor the place is left open, and the
    // first other bone named by a flipped joint takes it.
    if (k->Parent() != root) src.push_back(FindBoneIndex(k->Parent()));
    for (long i = 0; i < k->NumParms(); ++i) {
      DEParm* p = k->Parms().GetAt(static_cast<int>(i));
      if (!IsBendJoint(p)) continue;
      DEDeformerParm* d = static_cast<DEDeformerParm*>(p);
      joints[b].push_back(d);
      if (!IsFlipped(d)) continue;
      if (OtherActorCount(d) != 1) Report(1009);
      DEActor3D* other = d->FirstOtherActor();
      if (!other) continue;
      const long s = FindBoneIndex(other);
      if (std::find(src.begin(), src.end(), s) != src.end()) continue;
      if (s < 0)
        Report(1018);
      else
        src.push_back(s);
    }
  }
  if (!uni) return;

  ForEachOwnedVertex(uni, 1055, [&](long v, DEActor3D* a) {
    const long i = FindBoneIndex(a);
    if (i < 0) return;
    const long k = v - a->UnimeshVertOffset();
    const std::vector<long>& src = sources[static_cast<size_t>(i)];
    const std::vector<DEDeformerParm*>& jl = joints[static_cast<size_t>(i)];
    VertexWeights& list = fWeights[static_cast<size_t>(v)];
    // Every weight is entered through this, so an index of -1 from the source list never reaches
    // fWeights.
    auto append = [&list](long bone, float w) {
      if (bone >= 0) list.push_back(BoneWeight(static_cast<int32_t>(bone), w));
    };

    float t = 0.0f;
    size_t distributed = jl.size();
    for (size_t n = 0; n < jl.size(); ++n) {
      DEDeformerParm* d = jl[n];
      if (IsFlipped(d)) {
        if (OtherActorCount(d) != 1) Report(1085);
        if (OtherActorCount(d) < 1 || !d->FirstOtherActor()) continue;
      }
      t += JointWeightAt(d, k, false, a);
      // Adding stops once the total passes 2, and the joint that crossed the line is not shared
      // out. With 0.9, 0.8 and 0.7 the total reaches 2.4 at the third joint, so only the first two
      // count and the shares are divided by 1.7. The total itself stays above 2 and still selects
      // the last branch.
      if (t > 2.0f) {
        distributed = n;
        break;
      }
    }
    // Runs parallel to the source list: an unflipped joint credits the owning bone in place 0, a
    // flipped one the place of its other actor.
    std::vector<float> acc(src.size(), 0.0f);
    for (size_t n = 0; n < distributed; ++n) {
      DEDeformerParm* d = jl[n];
      const float m = JointWeightAt(d, k, false, a);
      if (!IsFlipped(d)) {
        acc[0] += m;
        continue;
      }
      if (OtherActorCount(d) != 1) Report(1109);
      const long s = d->FirstOtherActor() ? FindBoneIndex(d->FirstOtherActor()) : -1;
      if (s < 0) continue;
      for (size_t q = 0; q < src.size(); ++q)
        if (src[q] == s) acc[q] += m;
    }
    const long second = src.size() > 1 ? src[1] : -1;
    // No joint holds the vertex, which includes a bone without any bend joints, as its total stays
    // 0.
    if (static_cast<double>(t) < 1e-6) {
      DEActor3D* root = a->Figure() ? a->Figure()->RootActor() : nullptr;
      // The root has no parent bone to hand its vertices to: they stay on
      // their own bone rather than on none (posed at the world origin).
      append(a->Parent() == root || second < 0 ? src[0] : second, 1.0f);
    } else if (t < 1.0f) {
      if (src.size() < 2) Report(1148);
      // Without a second bone to share with, the vertex follows its own bone
      // fully rather than keeping no weight or a part of one.
      if (second < 0) {
        append(src[0], 1.0f);
        return;
      }
      // The owner takes the larger part whichever way the total falls: 0.3 gives 0.7 and 0.3,
      // while 0.8 gives 0.8 and 0.2. Both pairs sum to 1.
      append(src[0], t < 0.5f ? 1.0f - t : t);
      append(src[1], t < 0.5f ? t : 1.0f - t);
    } else {
      // Divides by what was really credited, not by t, because a joint can count towards t and
      // still credit no bone. An unflipped 0.9 with a flipped 0.6 gives 0.6 and 0.4.
      float w = 0.0f;
      for (float x : acc) w += x;
      // With nothing to share out (the joints that made the total name no
      // bone) the vertex follows its own bone rather than losing all weight.
      for (size_t q = 0; q < src.size(); ++q) append(src[q], w != 0.0f ? acc[q] / w : (q == 0 ? 1.0f : 0.0f));
    }
  });
}

void SkinWeights::VertsAttachBones() {
  GEOM* uni = UnimeshGeom();
  if (!uni) Report(204);
  fBones.clear();
  fWeights.clear();
  if (!fFigure) return;
  for (long i = 0; i < fFigure->NumActors(); ++i) {
    DEActor3D* a = fFigure->ActorAt(i);
    if (a && a->IsA(DESceneObject::kBodyPart) && a->Geom()) fBones.push_back(a);
  }
  if (!uni) return;
  fWeights.resize(static_cast<size_t>(uni->numbVerts));
  for (long v = 0; v < uni->numbVerts; ++v) {
    DEActor3D* a = QueryActorFromVertId(v);
    if (!a) continue;
    VertexWeights& list = fWeights[static_cast<size_t>(v)];
    // Enters a candidate with weight 0, to be filled by WeightsFromDistance. The order of the
    // calls below matters: the owner goes first because the fallback there gives everything to the
    // first entry.
    auto attach = [&](DEActor3D* x) {
      const long b = FindBoneIndex(x);
      if (x && b >= 0) list.push_back(BoneWeight(static_cast<int32_t>(b), 0.0f));
    };
    attach(a);
    attach(a->Parent());
    for (long c = 0; c < a->Children().GetCount(); ++c) attach(a->Children().GetAt(static_cast<int>(c)));
  }
}

void SkinWeights::WeightsFromDistance() {
  VertsAttachBones();
  GEOM* uni = UnimeshGeom();
  if (!uni) return;
  for (size_t v = 0; v < fWeights.size() && static_cast<long>(v) < uni->numbVerts; ++v) {
    VertexWeights& list = fWeights[v];
    // Each candidate weighs the inverse of its distance to the vertex, divided by the sum.
    // Distances of 1 and 3 give 1 and 0.333, hence 0.75 and 0.25.
    const float p[3] = {uni->verts[v].x, uni->verts[v].y, uni->verts[v].z};
    double sum = 0.0;
    for (BoneWeight& w : list) {
      float raw = 0.0f;
      if (w.first < 0 || w.first >= static_cast<long>(fBones.size())) {
        Report(372);
      } else {
        DEActor3D* b = fBones[static_cast<size_t>(w.first)];
        const float d = distToSeg(p, b->Origin(), b->EndPoint());
        raw = static_cast<double>(d) < 1e-7 ? 0.0f : 1.0f / d;
      }
      w.second = raw;
      sum += raw;
    }
    if (sum > 0.0) {
      for (BoneWeight& w : list) w.second = static_cast<float>(w.second / sum);
    } else if (!list.empty()) {
      // Nothing to divide by: the vertex follows the actor that owns it
      // (the first candidate).
      for (BoneWeight& w : list) w.second = 0.0f;
      list.front().second = 1.0f;
    }
  }
}

// ---------------------------------------------------------------------------
// corrections

void SkinWeights::DravoSpecialRedistribution() {
  // Needs a finished weight table. The hip and shoulder steps only shift weight between entries a
  // vertex already has and add none; the parent compensation at the end can add entries.
  if (!fFigure) return;
  GEOM* uni = UnimeshGeom();
  auto inSel = [](DEActor3D* a) { return a && a->InSelection(); };
  auto posY = [uni](long v) { return uni && v >= 0 && v < uni->numbVerts ? uni->verts[v].y : 0.0f; };

  // Hips: buttock weight below the buttock's joint moves into the thigh.
  DEActor3D* lb = StandardPart(fFigure, "lButtock");
  DEActor3D* rb = StandardPart(fFigure, "rButtock");
  DEActor3D* lt = StandardPart(fFigure, "lThigh");
  DEActor3D* rt = StandardPart(fFigure, "rThigh");
  if (lb && rb && lt && rt && uni) {
    const std::pair<DEActor3D*, DEActor3D*> sides[2] = {{lb, lt}, {rb, rt}};
    for (const auto& side : sides) {
      DEActor3D* butt = side.first;
      DEActor3D* thigh = side.second;
      const long first = SkinOffsetOf(butt);
      // A side is skipped unless both of its parts are selected and the buttock's vertices are
      // part of the skin.
      if (!inSel(butt) || !inSel(thigh) || !butt->Geom() || first < 0) continue;
      const long bb = FindBoneIndex(butt), tb = FindBoneIndex(thigh);
      const float by = butt->Origin()[1], ty = thigh->Origin()[1];
      for (long j = 0; j < butt->Geom()->numbVerts; ++j) {
        const long v = first + j;
        if (v < 0 || v >= static_cast<long>(fWeights.size())) continue;
        BoneWeight* b = LastEntry(fWeights[static_cast<size_t>(v)], bb);
        BoneWeight* t = LastEntry(fWeights[static_cast<size_t>(v)], tb);
        if (!b || !t) continue;
        const float y = posY(v);
        if (ty >= y) {
          t->second += b->second;
          b->second = 0.0f;
        } else if (by >= y) {
          // Between the two origins the share grows linearly downwards. With the buttock at 1.0,
          // the thigh at 0.8 and the vertex at 0.9, half the buttock's weight moves. This branch
          // is reached only for ty < y <= by, so the divisor is above 0.
          const float moved = (by - y) / (by - ty) * b->second;
          b->second -= moved;
          t->second += moved;
        }
      }
    }
  }

  // Shoulders: collar weight moves into the shoulder by the collar's
  // smooth-scale channel, and collar and chest are scaled together.
  for (int side = 0; side < 2; ++side) {
    DEActor3D* collar = StandardPart(fFigure, side == 0 ? "lCollar" : "rCollar");
    DEActor3D* shldr = StandardPart(fFigure, side == 0 ? "lShldr" : "rShldr");
    if (!collar || !shldr || !inSel(collar) || !inSel(shldr)) continue;
    DEActor3D* chest = StandardPart(fFigure, "chest");
    const long cb = FindBoneIndex(collar), sb = FindBoneIndex(shldr), hb = FindBoneIndex(chest);
    DEDeformerParm* toShoulder = nullptr;
    DEDeformerParm* toChest = nullptr;
    for (long i = 0; i < collar->NumParms(); ++i) {
      DEParm* p = collar->Parms().GetAt(static_cast<int>(i));
      if (!p->IsA(77)) continue;
      DEDeformerParm* d = static_cast<DEDeformerParm*>(p);
      // The left side takes the last matching channel, the right the first.
      if (d->NeedsOtherActor(shldr) && (side == 0 || !toShoulder)) toShoulder = d;
      if (chest && d->NeedsOtherActor(chest) && !toChest) toChest = d;
    }
    const long first = SkinOffsetOf(collar);
    // A collar without geometry or outside the skin gives a count of 0, which turns both loops
    // below into no-ops.
    const long n = collar->Geom() && first >= 0 ? collar->Geom()->numbVerts : 0;
    auto channelWeight = [](DEDeformerParm* d, long j) {
      // Outside the array a vertex counts 0, also when the channel has no weights at all, whereas
      // JointWeightAt counts a missing array as 1. For the shoulder channel 0 means that all of
      // the collar's weight moves over.
      return j >= 0 && j < d->NumWeights() ? d->Weights()[j] : 0.0f;
    };
    if (toShoulder)
      for (long j = 0; j < n; ++j) {
        const long v = first + j;
        if (v < 0 || v >= static_cast<long>(fWeights.size())) continue;
        BoneWeight* c = LastEntry(fWeights[static_cast<size_t>(v)], cb);
        BoneWeight* s = LastEntry(fWeights[static_cast<size_t>(v)], sb);
        if (!c || !s) continue;
        const float y = channelWeight(toShoulder, j);
        const float cv = c->second;
        // The collar keeps the part y and the shoulder gains the rest, so the vertex's sum does
        // not change: y = 0.25 on a collar weight of 0.8 leaves 0.2 and adds 0.6.
        c->second = y * cv;
        s->second = s->second + (cv - y * cv);
      }
    if (toChest)
      for (long j = 0; j < n; ++j) {
        const long v = first + j;
        if (v < 0 || v >= static_cast<long>(fWeights.size())) continue;
        VertexWeights& list = fWeights[static_cast<size_t>(v)];
        const float o = channelWeight(toChest, j);
        if (o == 1.0f || static_cast<double>(o) < 1e-6 || list.empty()) continue;
        BoneWeight* c = LastEntry(list, cb);
        BoneWeight* h = LastEntry(list, hb);
        if (!c || !h) continue;
        // Shrinking collar and chest and then dividing by the new sum raises the other bones'
        // shares. With collar 0.4, chest 0.4, shoulder 0.2 and o = 0.5, all three become 0.2 and
        // then one third each. The floor of 0.002 lets an entry of 0 take a small part too.
        c->second = std::max(0.002f, c->second) * o;
        h->second = std::max(0.002f, h->second) * o;
        float sum = 0.0f;
        for (const BoneWeight& w : list) sum += w.second;
        if (sum != 0.0f)
          for (BoneWeight& w : list) w.second /= sum;
      }
  }

  for (long i = 0; i < fFigure->NumActors(); ++i) {
    DEActor3D* a = fFigure->ActorAt(i);
    if (!a || a->IsA(DESceneObject::kControlProp) || !a->Geom()) continue;
    // Parts hanging directly from the root are passed over, so the root is not given weight by
    // this step.
    if (a->Figure() && a->Parent() == a->Figure()->RootActor()) continue;
    DravoCompensateParent(a);
  }
}

void SkinWeights::DravoCompensateParent(DEActor3D* a) {
  if (!a || !a->Geom() || !a->Parent()) return;
  DEActor3D* parent = a->Parent();
  const long i = FindBoneIndex(parent);
  if (i < 0) return;
  for (long c = 0; c < a->NumParms(); ++c) {
    DEParm* p = a->Parms().GetAt(static_cast<int>(c));
    // A flipped joint that already names the parent as its other actor shares weight with it, so
    // the whole actor is left alone. The code range is wider than that of IsBendJoint, hence the
    // cast through AsDeformer, which checks the kind.
    if (p->Code() < 30 || p->Code() > 35 || !IsFlipped(p)) continue;
    DEDeformerParm* d = AsDeformer(p);
    if (!d) continue;
    if (OtherActorCount(d) != 1) Report(2119);
    if (d->FirstOtherActor() == parent) return;
  }
  GEOM* uni = UnimeshGeom();
  const long first = SkinOffsetOf(a);
  if (!uni || first < 0) return;
  const float* s = a->Origin();
  const float d[3] = {a->EndPoint()[0] - s[0], a->EndPoint()[1] - s[1], a->EndPoint()[2] - s[2]};
  const float len = MATH_FastSqrtI(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (long j = 0; j < a->Geom()->numbVerts; ++j) {
    const long v = first + j;
    if (v < 0 || v >= uni->numbVerts || v >= static_cast<long>(fWeights.size())) continue;
    const VERTEX& pos = uni->verts[v];
    // This is the distance along the bone from its origin, times the bone's length; dividing by
    // the length below gives q. Vertices behind the origin have p < 0 and keep the full factor h =
    // 1.
    const float p = d[0] * (pos.x - s[0]) + d[1] * (pos.y - s[1]) + d[2] * (pos.z - s[2]);
    float h = 1.0f;
    if (p >= 0.0f) {
      // A bone of no length gives p = 0 for its vertices, so they all leave here unchanged and the
      // divisions below do not meet a zero length.
      if (len == 0.0f) continue;
      const float q = p / len;
      if (!(0.3f * len > q)) continue;
      // The factor falls from 1 at the origin to 0 at 30 % of the length; vertices further out are
      // not changed. For a length of 1 and q = 0.15 it is 0.5.
      h = 1.0f - q / (0.3f * len);
      if (h < 0.0f) continue;
    }
    VertexWeights& list = fWeights[static_cast<size_t>(v)];
    BoneWeight* e = LastEntry(list, i);
    const float dw = e ? e->second : 0.0f;
    float sum = 0.0f;
    for (const BoneWeight& w : list) sum += w.second;
    const float l = 0.7f * h;
    // The parent's old weight dw is replaced by l, and m is the sum the list then has, so dividing
    // by it brings the list to 1. With one entry of 1, no parent entry and h = 0.5, l = 0.35 and m
    // = 1.35: the entry becomes 0.741 and the parent gets 0.259. A list summing to nearly nothing
    // is counted as 1 to keep the divisor from vanishing.
    const float m = (static_cast<double>(sum) < 1e-6 ? 1.0f : sum) + l - dw;
    for (BoneWeight& w : list) w.second /= m;
    e = LastEntry(list, i);
    if (e)
      e->second = l / m;
    else
      list.push_back(BoneWeight(static_cast<int32_t>(i), l / m));
  }
}

void SkinWeights::DravoCompensateElbow() {
  if (!fFigure) return;
  DEActor3D* shldr = StandardPart(fFigure, "rShldr");
  DEActor3D* fore = StandardPart(fFigure, "rForeArm");
  GEOM* uni = UnimeshGeom();
  if (!shldr || !fore || !shldr->Geom() || shldr->Geom()->numbVerts < 1 || !uni) return;
  const long sb = FindBoneIndex(shldr), fb = FindBoneIndex(fore);
  const long first = SkinOffsetOf(shldr);
  if (first < 0) return;
  const long n = shldr->Geom()->numbVerts;
  float xMin = 0.0f;
  bool any = false;
  for (long j = 0; j < n; ++j) {
    const long v = first + j;
    if (v < 0 || v >= uni->numbVerts) continue;
    // The first vertex sets the minimum whatever its value; comparing with the starting 0 alone
    // would give 0 for a mesh that lies wholly at positive x.
    if (!any || uni->verts[v].x < xMin) xMin = uni->verts[v].x;
    any = true;
  }
  const float e = fore->Origin()[0];
  // With no extent between the smallest x and the elbow nothing is moved.
  if (!any || !(e - xMin > 0.0f)) return;
  for (long j = 0; j < n; ++j) {
    const long v = first + j;
    if (v < 0 || v >= uni->numbVerts || v >= static_cast<long>(fWeights.size())) continue;
    const float x = uni->verts[v].x;
    if (x > e) continue;
    BoneWeight* m = LastEntry(fWeights[static_cast<size_t>(v)], sb);
    BoneWeight* o = LastEntry(fWeights[static_cast<size_t>(v)], fb);
    if (!m || !o) continue;
    // Half of the shoulder's weight moves at the smallest x and none at the forearm's origin,
    // linearly in between. With e = -0.2, xMin = -0.4 and x = -0.3 a quarter moves. Both entries
    // must exist, and their sum stays the same.
    const float moved = m->second * 0.5f * (e - x) / (e - xMin);
    m->second -= moved;
    o->second += moved;
  }
}

void SkinWeights::DravoCompensateSmoothScale(DEActor3D*) { Report(2248); }

void SkinWeights::ChangeVertWeightByBone(int vertex, int bone, float weight, int target) {
  if (vertex < 0 || static_cast<size_t>(vertex) >= fWeights.size()) return;
  VertexWeights& list = fWeights[static_cast<size_t>(vertex)];
  // An edit works in one of two ways. Lowering hands the difference to a single bone, the target
  // or the weighting parent; raising, or lowering when neither exists, rescales all the other
  // entries. A vertex without weights is left alone.
  if (list.empty()) return;
  // An edit naming no bone of the list is refused, and so is lowering into a
  // target that is none (-1 asks for the weighting parent): either would add
  // an entry nothing bends or hand weight to nothing, and pull the vertex
  // towards the origin.
  const long bones = static_cast<long>(fBones.size());
  if (bone < 0 || bone >= bones) return;
  DEActor3D* actor = fBones[static_cast<size_t>(bone)];
  long parent = actor ? GetBoneActorParentIndex(actor) : -1;
  if (parent < 0) {
    Report(2367);
    parent = -1;
  }
  // Capping comes before the test for a finite number, so plus infinity is taken as 1, while a
  // value of no number passes the comparison unchanged and is refused below.
  const float w = weight > 1.0f ? 1.0f : weight;
  // A weight of no number (or minus infinity) would spread into every other
  // entry of the vertex and leave it nothing a bend can use: the vertex
  // would fall to the origin. Such an edit is refused.
  if (!std::isfinite(w)) return;
  BoneWeight* e = LastEntry(list, bone);
  const float cur = e ? e->second : 0.0f;
  // An entry that already has the asked weight ends the edit, so that setting a value again does
  // not rescale the others.
  for (const BoneWeight& x : list)
    if (x.first == bone && x.second == w) return;
  if (w < cur) {
    if (target != -1 && (target < 0 || target >= bones)) return;
    const long t = target != -1 ? target : parent;
    if (t != -1) {
      bool had = false;
      for (BoneWeight& x : list) {
        if (x.first == bone)
          x.second = w;
        else if (x.first == t) {
          // Lowering A from 0.6 to 0.2 with B as the target raises B from 0.4 to 0.8. A target
          // without an entry gets one below, holding the difference.
          x.second += cur - w;
          had = true;
        }
      }
      if (!had && t >= 0) list.push_back(BoneWeight(static_cast<int32_t>(t), cur - w));
      return;
    }
  }
  bool had = false;
  float s = 0.0f;
  int n = 0;
  for (BoneWeight& x : list) {
    if (x.first == bone) {
      x.second = w;
      had = true;
    } else {
      s += x.second;
      ++n;
    }
  }
  // The others keep their proportions and fill what w leaves. Raising A to 0.6 beside B 0.6 and C
  // 0.2 gives s = 0.8, hence B = 0.6 / 0.8 * 0.4 = 0.3 and C = 0.1. When the others sum to
  // nothing, they share 1 - w equally.
  for (BoneWeight& x : list) {
    if (x.first == bone) continue;
    if (s > 0.0f)
      x.second = x.second / s * (1.0f - w);
    else if (n > 0)
      x.second = (1.0f - w) / static_cast<float>(n);
  }
  // A bone that had no entry gets one, so the vertex still sums to 1.
  if (!had) list.push_back(BoneWeight(static_cast<int32_t>(bone), w));
}

// ---------------------------------------------------------------------------
// transfer, rigid bodies, import

void SkinWeights::TransferFrom(SkinWeights* source, GEOM* from, GEOM* to) {
  if (!source) return;
  // The bones this object lacks are removed from a copy, with RemoveActor rescaling the lists, so
  // the source keeps its table. The copy also lets source and target be the same object. This
  // object's fBones has to be filled beforehand: with an empty list, every bone would be removed.
  SkinWeights copy(*source);
  for (size_t i = copy.fBones.size(); i-- > 0;)
    if (FindBoneIndex(copy.fBones[i]) < 0) copy.RemoveActor(copy.fBones[i]);
  if (from == to || !from || !to) {
    Report(873);
    return;
  }
  // The copy's bone indices are carried over by actor.
  std::vector<long> toOwn(copy.fBones.size());
  for (size_t i = 0; i < copy.fBones.size(); ++i) toOwn[i] = FindBoneIndex(copy.fBones[i]);
  auto mapped = [&](const VertexWeights& in) {
    VertexWeights out;
    for (const BoneWeight& w : in)
      if (w.first >= 0 && static_cast<size_t>(w.first) < toOwn.size() && toOwn[static_cast<size_t>(w.first)] >= 0)
        out.push_back(BoneWeight(static_cast<int32_t>(toOwn[static_cast<size_t>(w.first)]), w.second));
    return out;
  };
  BMapIntToInt map;
  // The map is looked up by the target's vertex index and gives the source's, so the target mesh
  // goes first.
  GEOM_BuildVertProximityMap(to, from, map);
  // Cleared only now, after the mesh checks, so a refused transfer leaves the weights as they
  // were.
  fWeights.clear();
  for (long i = 0; i < to->numbVerts; ++i) {
    int s = -1;
    if (!map.Lookup(static_cast<int>(i), s) || s < 0 || static_cast<size_t>(s) >= copy.fWeights.size()) {
      Report(898);
      // Without a coincident partner the nearest source vertex lends its list.
      s = -1;
      double best = 0.0;
      // Only source vertices with both a position and a weight list are candidates. At equal
      // distance the lowest index stays, as the test below is strict.
      const long n = std::min<long>(from->numbVerts, static_cast<long>(copy.fWeights.size()));
      for (long j = 0; j < n; ++j) {
        const double dx = from->verts[j].x - to->verts[i].x, dy = from->verts[j].y - to->verts[i].y,
                     dz = from->verts[j].z - to->verts[i].z;
        const double dd = dx * dx + dy * dy + dz * dz;
        if (s < 0 || dd < best) {
          best = dd;
          s = static_cast<int>(j);
        }
      }
    }
    fWeights.push_back(s >= 0 ? mapped(copy.fWeights[static_cast<size_t>(s)]) : VertexWeights());
  }
}

void SkinWeights::WeightsForRigidBody() {
  GEOM* uni = ClearForRebuild(1248);
  if (!fFigure) return;
  for (long i = 0; i < fFigure->NumActors(); ++i) {
    DEActor3D* a = fFigure->ActorAt(i);
    // Control props alone are left out, so base, deformer and zone props, which SelectFigureBones
    // drops, can be bones here.
    if (a && !a->IsA(DESceneObject::kControlProp)) fBones.push_back(a);
  }
  if (!uni) return;
  ForEachOwnedVertex(uni, 1277, [&](long v, DEActor3D* a) {
    if (!a->Geom()) Report(1278);
    const long b = FindBoneIndex(a);
    if (b < 0) {
      Report(1286);
      return;
    }
    fWeights[static_cast<size_t>(v)].push_back(BoneWeight(static_cast<int32_t>(b), 1.0f));
  });
}

void SkinWeights::ImportVertexWeights(ISkinWeights* source, bool rootMayBeBone, BMapStringToPtr* byName) {
  // The vertex count comes from the simple skin geometry, not from the unified mesh the other
  // builders use. Nothing is cleared: bones and weights are added to what the table holds, so a
  // caller wanting just the imported ones has to start with an empty table.
  GEOM* skin = fFigure ? fFigure->SimpleSkinGeom() : nullptr;
  if (!skin || !source) return;
  // Joint indices of the source become bone indices here by joint name.
  const std::vector<std::string> names = source->JointNames();
  // An index of -1 marks a joint that is not taken over. Its weights are dropped in the last loop
  // without rescaling the rest, so a vertex can end up with a sum below 1.
  std::vector<long> toBone(names.size(), -1);
  for (size_t j = 0; j < names.size(); ++j) {
    void* p = nullptr;
    if (!byName || !byName->Lookup(names[j].c_str(), p) || !p) continue;
    DEActor3D* a = static_cast<DEActor3D*>(p);
    // A name the map resolves to a part of another figure (figures share
    // part names) is no joint of this figure: the skin must not follow it.
    if (a->Figure() != fFigure) continue;
    if (!rootMayBeBone && a == fFigure->RootActor()) continue;
    fBones.push_back(a);
    // Taken after the append, so the index is right also when fBones already held bones.
    toBone[j] = static_cast<long>(fBones.size()) - 1;
  }
  fWeights.resize(static_cast<size_t>(skin->numbVerts));
  // This object's own weights are read from a copy: appending to a list
  // while walking it would read the list's storage after it had moved.
  std::vector<VertexWeights> own;
  if (source == this) own = fWeights;
  std::vector<VertexWeights>& in = source == this ? own : source->Weights();
  if (in.size() < fWeights.size()) Report(__LINE__);
  // A source with fewer lists than the skin has vertices fills only the first ones; the others
  // keep what they had.
  const size_t n = std::min(in.size(), fWeights.size());
  for (size_t b = 0; b < n; ++b)
    for (const BoneWeight& w : in[b])
      if (w.first >= 0 && static_cast<size_t>(w.first) < toBone.size() && toBone[static_cast<size_t>(w.first)] >= 0)
        fWeights[b].push_back(BoneWeight(static_cast<int32_t>(toBone[static_cast<size_t>(w.first)]), w.second));
}

void SkinWeights::ImportJointBindMatrixs(ISkin* skin, BMapStringToPtr* byName) {
  if (!skin) return;
  ISkinWeights* weights = skin->VertexWeights();
  // Counts the joints that have a matrix, whether or not they could be placed, for the comparison
  // with the number of bones at the end.
  long processed = 0;
  // Only this figure's own parts are placed: a name resolved to a part of
  // another figure counts as a joint without an actor, so that figure's
  // pose is left alone.
  DEFigure* figure = fFigure;
  auto actorOf = [byName, figure](const std::string& n) -> DEActor3D* {
    void* p = nullptr;
    if (!byName || !byName->Lookup(n.c_str(), p) || !p) return nullptr;
    DEActor3D* a = static_cast<DEActor3D*>(p);
    return figure && a->Figure() != figure ? nullptr : a;
  };
  auto orient = [](DEActor3D* a, const float m[4][4], float r[4][4]) {
    const long xyz[3] = {0, 1, 2};
    float angles[3] = {0, 0, 0};
    MAT_FindGimbalRots(m, angles, xyz);
    const float* o = a->OrientationAngles();
    // Angles the actor already has are kept; those of the matrix are set only when all three are
    // 0. The matrix r is then built from the angles the actor holds, so it matches the actor and
    // not necessarily the bind matrix.
    if (o[0] == 0.0f && o[1] == 0.0f && o[2] == 0.0f) a->SetOrientation(angles[0], angles[1], angles[2], false, true, false);
    float rx[4][4], ry[4][4], rz[4][4];
    MAT_Identity(rx);
    MAT_Identity(ry);
    MAT_Identity(rz);
    MAT_Rotate('x', rx, a->OrientationAngles()[0] * 0.017453292f);
    MAT_Rotate('y', ry, a->OrientationAngles()[1] * 0.017453292f);
    MAT_Rotate('z', rz, a->OrientationAngles()[2] * 0.017453292f);
    MAT_Concat4x4(rx, ry, r);
    MAT_Concat4x4(r, rz, r);
  };
  if (weights) {
    const ISkin::BindMatrixMap& matrices = skin->BindMatrices();
    for (const std::string& n : weights->JointNames()) {
      auto joint = matrices.find(std::make_pair(ISkin::kBindingJoint, n));
      auto inverse = matrices.find(std::make_pair(ISkin::kBindingInverse, n));
      // When both kinds of matrix exist for a name, the joint matrix is used and the inverse is
      // not looked at.
      if (joint != matrices.end()) {
        DEActor3D* a = actorOf(n);
        float m[4][4], r[4][4];
        if (a && !UsableBindMatrix(joint->second, m)) {
          // The joint is left where it is.
          Report(__LINE__);
        } else if (a) {
          VERTEX t = {-m[3][0], -m[3][1], -m[3][2]};
          a->AddOffset(&t);
          orient(a, m, r);
          if (a->Parent()) {
            VERTEX end = t;
            if (a->Figure() && a->Parent() == a->Figure()->RootActor()) {
              end.y += 0.07f;
            } else {
              // Without knowing a child, the end point is put 0.025 from the joint along its own
              // turned x axis. UpdateEndpoints replaces it when the actor turns out to have a
              // single child.
              const VERTEX step = {0.025f, 0.0f, 0.0f};
              VERTEX turned;
              MAT_VertTransform(&step, &turned, 1, r);
              end.x += turned.x, end.y += turned.y, end.z += turned.z;
            }
            a->SetEndPoint(end.x, end.y, end.z);
          }
        } else {
          Report(1403);
        }
        ++processed;
      } else if (inverse != matrices.end()) {
        DEActor3D* a = actorOf(n);
        float m[4][4], inv[4][4], r[4][4];
        // An inverse bind that has no inverse itself places nothing either.
        if (a && (!UsableBindMatrix(inverse->second, m) || MAT_Inverse(4, m, inv) != 0)) {
          Report(__LINE__);
        } else if (a) {
          // The whole matrix has been inverted here, so its translation row is taken as it stands,
          // whereas the joint branch negates the row of the matrix it is given.
          VERTEX t = {inv[3][0], inv[3][1], inv[3][2]};
          a->AddOffset(&t);
          orient(a, inv, r);
          if (DEActor3D* p = a->Parent()) {
            const float* o = p->Origin();
            VERTEX end = t;
            if (a->Figure() && p == a->Figure()->RootActor())
              end.y += 0.07f;
            else
              end = VERTEX{t.x + (t.x - o[0]), t.y + (t.y - o[1]), t.z + (t.z - o[2])};
            a->SetEndPoint(end.x, end.y, end.z);
            // A parent in another figure (one carrying this figure) keeps
            // the end point its own figure gave it.
            if (p->Children().GetCount() <= 1 && p->Figure() == a->Figure()) p->SetEndPoint(t.x, t.y, t.z);
          }
        } else {
          Report(1496);
        }
        ++processed;
      }
    }
  }
  if (static_cast<long>(fBones.size()) < processed) Report(1563);
  // Comes after the loop because an end point is taken from the child's origin, and a child may be
  // placed later than its parent.
  UpdateEndpoints(skin, byName);
}

void SkinWeights::UpdateEndpoints(ISkin*, BMapStringToPtr*) {
  if (!fFigure) return;
  for (long i = 0; i < fFigure->NumActors(); ++i) {
    DEActor3D* a = fFigure->ActorAt(i);
    DEActor3D* p = a ? a->Parent() : nullptr;
    // Only this figure's own parts: the root may hang from a part of
    // another figure, whose end point is that figure's concern.
    if (!p || p->Children().GetCount() > 1 || p->Figure() != fFigure) continue;
    p->SetEndPoint(a->Origin()[0], a->Origin()[1], a->Origin()[2]);
  }
}

// ---------------------------------------------------------------------------
// debug dumps

namespace {

// The line ending is the caller's because DumpActorDravoWeights prints the joint's value on the
// same line, while DumpActor ends the line here. The last argument is the number to report under.
void WriteJointLine(FILE* f, DEDeformerParm* d, const char* eol, unsigned line) {
  if (IsFlipped(d)) {
    if (OtherActorCount(d) != 1) Report(line);
    DEActor3D* o = d->FirstOtherActor();
    fprintf(f, "parm %s flipped %s%s", d->GetName(), o ? o->GetName() : "", eol);
  } else {
    fprintf(f, "parm %s%s", d->GetName(), eol);
  }
}

}  // namespace

void SkinWeights::DumpActor(DEActor3D* a) {
  if (!a) return;
  // DumpWeights writes to the same name, and OpenDump removes an earlier file, so the later of the
  // two dumps replaces the other.
  FILE* f = OpenDump("skinweights.txt");
  if (!f) return;
  const long n = a->Geom() ? a->Geom()->numbVerts : 0;
  const long offset = a->UnimeshVertOffset();
  fprintf(f, "\r\n=== actor %s #verts %ld offset %ld\r\n", a->GetName(), n, offset);
  for (long i = 0; i < a->NumParms(); ++i)
    if (IsBendJoint(a->Parms().GetAt(static_cast<int>(i)))) WriteJointLine(f, static_cast<DEDeformerParm*>(a->Parms().GetAt(static_cast<int>(i))), "\r\n", 1609);
  GEOM* uni = UnimeshGeom();
  for (long j = 0; j < n; ++j) {
    const long v = offset + j;
    if (v < 0 || v >= static_cast<long>(fWeights.size())) continue;
    // Checks that the owner found through the offset table agrees with the actor's own offset; the
    // weights are printed either way.
    if (QueryActorFromVertId(v) != a) Report(1629);
    double sum = 0.0;
    for (const BoneWeight& w : fWeights[static_cast<size_t>(v)]) {
      const VERTEX p = uni && v < uni->numbVerts ? uni->verts[v] : VERTEX{0, 0, 0};
      DEActor3D* b = w.first >= 0 && w.first < static_cast<long>(fBones.size()) ? fBones[static_cast<size_t>(w.first)] : nullptr;
      fprintf(f, "\t v %d %f %f %f", static_cast<int>(j), static_cast<double>(p.x), static_cast<double>(p.y),
              static_cast<double>(p.z));
      fprintf(f, "\tBone %s   w %f\r\n", b ? b->GetName() : "", static_cast<double>(w.second));
      if (w.second > 1.0f) Report(1639);
      if (w.second < 0.0f) Report(1640);
      sum += w.second;
    }
    if (std::fabs(sum - 1.0) > 1e-6) Report(1645);
  }
  fclose(f);
}

void SkinWeights::DumpWeights() {
  GEOM* uni = UnimeshGeom();
  if (!uni) return;
  FILE* f = OpenDump("skinweights.txt");
  if (!f) return;
  // fFigure needs no test of its own: UnimeshGeom returns null without a figure, and that has
  // returned above.
  fprintf(f, "\r\n=== figure %s #verts %ld\r\n", fFigure->GetName(), uni->numbVerts);
  for (long v = 0; v < uni->numbVerts && v < static_cast<long>(fWeights.size()); ++v) {
    if (!QueryActorFromVertId(v)) {
      Report(1670);
      continue;
    }
    double sum = 0.0;
    for (const BoneWeight& w : fWeights[static_cast<size_t>(v)]) {
      DEActor3D* b = w.first >= 0 && w.first < static_cast<long>(fBones.size()) ? fBones[static_cast<size_t>(w.first)] : nullptr;
      fprintf(f, "\t v %ld %f %f %f", v, static_cast<double>(uni->verts[v].x), static_cast<double>(uni->verts[v].y),
              static_cast<double>(uni->verts[v].z));
      fprintf(f, "\tBone %s   w %f\r\n", b ? b->GetName() : "", static_cast<double>(w.second));
      if (w.second < 0.0f) Report(1680);
      sum += w.second;
    }
    // Less strict than DumpActor, which reports any sum more than 1e-6 away from 1: here only an
    // empty list or a sum not above 0 is reported.
    if (fWeights[static_cast<size_t>(v)].empty() || !(sum > 0.0)) Report(1688);
  }
  fclose(f);
}

void DumpActorDravoWeights(DEActor3D* a) {
  if (!a || !a->Geom()) return;
  FILE* f = OpenDump("dravoweights.txt");
  if (!f) return;
  GEOM* g = a->Geom();
  fprintf(f, "\r\n=== actor %s #verts %ld offset %ld\r\n", a->GetName(), g->numbVerts, a->UnimeshVertOffset());
  std::vector<DEDeformerParm*> joints;
  // Prints the joints' own arrays by the actor's local vertex index, without going through the
  // skin's table. The kind test selects the joints and also covers the cast.
  for (long i = 0; i < a->NumParms(); ++i)
    if (a->Parms().GetAt(static_cast<int>(i))->IsA(80)) joints.push_back(static_cast<DEDeformerParm*>(a->Parms().GetAt(static_cast<int>(i))));
  for (long k = 0; k < g->numbVerts; ++k) {
    fprintf(f, "\t v %d %f %f %f\n", static_cast<int>(k), static_cast<double>(g->verts[k].x),
            static_cast<double>(g->verts[k].y), static_cast<double>(g->verts[k].z));
    for (DEDeformerParm* d : joints) {
      WriteJointLine(f, d, "", 2501);
      if (d->NumWeights() == 0) Report(2508);
      if (d->NumWeights() != g->numbVerts) Report(2509);
      // An array shorter than the mesh is reported above, and the value is left out for the
      // vertices beyond its end.
      if (k < d->NumWeights()) fprintf(f, "\t%f\n", static_cast<double>(d->Weights()[k]));
    }
  }
  fclose(f);
}

}  // namespace Ostrand
