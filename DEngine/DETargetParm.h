#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "BCriticalSection.h"
#include "BString.h"
#include "DEParm.h"

class GEOM;
class BFile;
class MEGeom;
class DETargetParm;

// The source of a morph's offsets that are kept outside the scene text (a
// binary morph file). Shared by the morphs it serves and counted: the last
// Release deletes it.
class DEMorphReader {
 public:
  DEMorphReader() : fRefCount(1) {}
  virtual ~DEMorphReader() {}
  // Fills level 0 of parm (through DETargetParm::SetLoadedDeltas). 0 when
  // the offsets were loaded.
  virtual int ReadMorphParmData(DETargetParm* parm) = 0;
  void Retain() { ++fRefCount; }
  void Release() {
    if (--fRefCount <= 0) delete this;
  }
  int RefCount() const { return fRefCount; }

 private:
  int fRefCount;
};

// A morph target: moves vertices of its actor by stored offsets, scaled by
// the channel's value. Offsets are kept per subdivision level; level 0 is
// the actor's own mesh, finer levels hold offsets in the tangent frame of
// the subdivided mesh.
class DETargetParm : public DEParm {
 public:
  // The offsets of one subdivision level: entry k moves vertex indexes[k]
  // by deltas[3k .. 3k+2].
  class SubdivLevelMorphInfo {
   public:
    virtual ~SubdivLevelMorphInfo() {}
    int32_t kind = 1;  // 1 object-space offsets (level 0), 2 coefficients in a vertex's tangent frame
    std::vector<float> deltas;     // three floats per entry
    std::vector<int64_t> indexes;  // one vertex index per entry
    int32_t numVerts = 0;          // vertices of the level's mesh; 0 unknown
    int64_t numDeltas = 0;         // entries in use
    std::vector<int64_t> map;      // per vertex: position of its entry, -1 for none

    void ClearDeltas() { deltas.clear(); }
    void ClearIndexes() {
      indexes.clear();
      map.clear();
    }
    void ClearTargetIdxToVertIdxMap() { map.clear(); }
    bool HasDeltas() const { return !deltas.empty(); }
    bool HasIndexes() const { return !indexes.empty(); }
    // Entries that are backed by both arrays.
    int64_t UsableDeltas() const;
    VERTEX* Delta(int64_t k) { return reinterpret_cast<VERTEX*>(&deltas[static_cast<size_t>(3 * k)]); }
    const VERTEX* Delta(int64_t k) const {
      return reinterpret_cast<const VERTEX*>(&deltas[static_cast<size_t>(3 * k)]);
    }
    // Rebuilds the vertex-to-entry map. Entries whose vertex lies outside
    // the mesh are dropped (a one-time warning is logged). false when there
    // is nothing to map or the counts do not allow it.
    bool BuildMapFromTargetIndexToVertexIndex();
    bool AddDelta(int vertex, const VERTEX* delta, bool rebuildMap);
    bool RemoveDelta(int vertex, bool rebuildMap);
    bool ChangeDelta(int vertex, const VERTEX* delta, bool useMap);
    VERTEX* GetDelta(int vertex, bool useMap);
    void ZeroIndexAndDeltasForNumVerts(int count);
    void Copy(SubdivLevelMorphInfo& to, bool share) const;
    // Adds the level's offsets times value to verts (count vertices); kind 2
    // entries are expanded in the frames b1, b2, b3 with the axis scales.
    // Indexes, count and offsets come from other when given.
    void ApplySubdivWorldVertMunge(const VERTEX* b1, const VERTEX* b2, const VERTEX* b3, float value, float sx,
                                   float sy, float sz, VERTEX* verts, int count,
                                   const SubdivLevelMorphInfo* other) const;
  };

  enum EConvertPostToPreTransformPass { kPassOff = 0, kPassX = 1, kPassY = 2, kPassZ = 3 };

  DETargetParm();
  ~DETargetParm() override;

  void ITargetParm(const char* name, int tag, int code, DEActor3D* owner, int flags, GEOM* geom);
  // Offsets of target from the actor's level geometry. 0 done (or quietly
  // refused for a level the actor keeps no targets for), 1 failure.
  int SetTargetGeom(GEOM* target, int level, bool basisTransform);

  // ---- channel behaviour ----
  void DoFunction(float weight) override;
  void DoVertMunge(VERTEX* verts, int count, VERTEX* offset) override;
  void DoSubdivWorldVertMunge(int level, VERTEX* verts, int count) override;
  void SetValue(float v) override;
  void GetValue(float* out) override;
  float IdentityValue() override;
  bool CanBeSetToIdentity() override { return true; }
  void DoSave(BFile* file) override;
  BString DefaultGroupName() override;
  // Remaps level 0 onto a changed mesh: map[old] = new index (< 0 removed).
  void ChangeGeom(GEOM* newGeom, BArray<long>* vertexMap);

  // ---- sharing with a morph reader ----
  void SetShareData(bool on) { fShared = on ? 1 : 0; }
  bool SharedData() const { return fShared != 0; }
  void Unshare();
  DEMorphReader* MorphReader() const { return fMorphReader; }
  // Takes a reference to reader (null clears), releasing the previous one.
  void SetMorphReader(DEMorphReader* reader);
  void NullifyMorphReader();
  void SetOwnsReadData(bool on) { fOwnsReadData = on ? 1 : 0; }
  // Installs offsets read from a morph file into a level. Refused (false,
  // nothing written) when the arrays do not hold the same number of entries.
  bool SetLoadedDeltas(int level, const std::vector<float>& deltas, const std::vector<int64_t>& indexes,
                       int numVerts);

  // ---- offsets ----
  bool AddDelta(int vertex, const VERTEX* delta, int level, bool rebuildMap);
  bool RemoveDelta(int vertex, int level, bool rebuildMap);
  bool ChangeDelta(int vertex, const VERTEX* delta, int level, bool useMap);
  VERTEX* GetDelta(int vertex, int level, bool useMap);
  bool BuildMapFromTargetIndexToVertexIndex(int level);
  long FindVertexMorphingIndex(long vertex, int level);
  void ClearDeltas();
  void ClearIndexes();
  void CalcBound();
  const float* Bound() const { return fBound; }
  float FindMagnitudeInv(int level);
  // Vertex count the morph was made for; 0 without offsets.
  long TargetVertCount() const;
  // The offsets were changed in place.
  void DeltasChanged() { fMagnitudeInv = -1.0f; }

  DEActor3D* TargetActor() const { return fTargetActor; }
  // The record of a level; with create, level 0 is made when missing.
  SubdivLevelMorphInfo* Level(int level, bool create = false);
  int NumLevels() const { return static_cast<int>(fLevels.size()); }
  std::vector<SubdivLevelMorphInfo>& Levels() { return fLevels; }

  // ---- subdivision levels ----
  static void GrowSubdivLevelsAsNeeded(std::vector<SubdivLevelMorphInfo>& levels, int n);
  void GrowSubdivLevelsAsNeeded(int n) { GrowSubdivLevelsAsNeeded(fLevels, n); }
  static void ShrinkSubdivLevelsAsNeeded(std::vector<SubdivLevelMorphInfo>& levels, int n);
  void ShrinkSubdivLevelsAsNeeded(int n) { ShrinkSubdivLevelsAsNeeded(fLevels, n); }
  static void GrowOrShrinkSubdivLevelsAsNeeded(std::vector<SubdivLevelMorphInfo>& levels, int n);
  void GrowOrShrinkSubdivLevelsAsNeeded(int n) { GrowOrShrinkSubdivLevelsAsNeeded(fLevels, n); }
  void GetAllSubdivLevels(std::vector<SubdivLevelMorphInfo>& out, bool share) const;
  void SetAllSubdivLevels(const std::vector<SubdivLevelMorphInfo>& in, bool share);
  int EffectiveSubdivLevel() const;
  void CalcSubdivMungeXYZScale(float& sx, float& sy, float& sz) const;
  void BasisTransformLevels(bool applyLevel0);
  void UpdateSubdivLevelsForUndefinedBasis() {}
  // Baking a sculpted finer level into offsets of every level.
  void ClearLevelsForBaking();
  void BuildLevelsForBaking(int level);
  void BakeSubdivLevelUpTo(int level);
  void BakeSubdivLevelDown(int level);
  std::vector<MEGeom*>& BakingGeoms() { return fBakingGeoms; }
  std::vector<std::vector<VERTEX>>& BakingPositions() { return fBakingPositions; }
  std::vector<std::vector<bool>>& BakingChangeBits() { return fBakingChangeBits; }

  // ---- transfer and split ----
  void TransferFromReferenceGeom(GEOM* reference, GEOM* target);
  BString SplitMorphLeftName();
  BString SplitMorphRightName();
  int SplitMorphLeftRight(const BString& left, const BString& right);
  // Whether a deformer channel comes before this one in its actor's list.
  bool IsPostTransform();
  // Move the channel behind the last deformer channel, respectively before
  // the first one; with convert its offsets are rewritten so that the
  // posed shape stays as it was. Always 0.
  int SetPostTransform(bool convert);
  int SetPreTransform(bool convert);
  int ConvertPreToPostTransform(VERTEX* target, bool unitValue, float value);
  int ConvertPostToPreTransform(VERTEX* target);
  int ConvertPostToPreTransform_Prepare(std::map<DEParm*, bool>& parmStates, std::map<DETargetParm*, bool>& morphStates,
                                        void* list, char* savedSkipWelds, bool forceOne);
  int ConvertPostToPreTransform_Restore(std::map<DEParm*, bool>& parmStates, std::map<DETargetParm*, bool>& morphStates,
                                        void* list, const char* savedSkipWelds);
  int ConvertPostToPreTransform_SetAndApplyTempDeltas(EConvertPostToPreTransformPass pass, bool ownDeltas,
                                                      VERTEX* scratch);
  int ConvertPostToPreTransform_SetNoDeltaVertsOrBendMatrices(EConvertPostToPreTransformPass pass, VERTEX* world,
                                                              VERTEX* base, float (*matrices)[3][3]);
  int SplitMorphLeftRightActor(DETargetParm* left, DETargetParm* right);

  // A copy of a level geometry prepared as a working copy: computed normals
  // only. The caller owns it.
  static MEGeom* WorkingCopy(MEGeom* g);

  // ---- small state ----
  int32_t BinaryMorphKind() const { return fBinaryMorph; }
  void SetBinaryMorphKind(int32_t kind) { fBinaryMorph = kind; }
  bool BlendType() const { return fBlendType != 0; }
  void SetBlendType(bool on) { fBlendType = on ? 1 : 0; }
  bool ForceOne() const { return fForceOne != 0; }
  void SetForceOne(bool on) { fForceOne = on ? 1 : 0; }
  const BString& Uuid() const { return fUuid; }
  void SetUuid(const char* text) { fUuid = text ? text : ""; }
  const BString& CustomUuid() const { return fCustomUuid; }
  void SetCustomUuid(const char* text) { fCustomUuid = text ? text : ""; }
  bool AfterBend() const { return fAfterBend != 0; }
  void SetAfterBend(bool on) { fAfterBend = on ? 1 : 0; }

  // Writes every morph in text form, offsets inline.
  static bool msForceAllMorphsText;
  // Serialises loading offsets on demand and applying them.
  static BCriticalSection sMorphReadCritSection;
  // The illegal-index warning was given in this run.
  static bool sAlreadyAssertedHere;

 private:
  // Loads level 0 through the reader when it has no offsets yet (lock held).
  void LoadOnDemand();
  // Re-applies the figure's channels (the actor's alone outside a figure),
  // runs the scene's geometry pass and brings the world-space vertices up
  // to date. false without scene.
  bool RecomputePose();
  // The level geometry's mesh the offsets are measured against.
  GEOM* LevelMesh(int level) const;

  DEActor3D* fTargetActor;
  std::vector<SubdivLevelMorphInfo> fLevels;
  std::vector<MEGeom*> fBakingGeoms;
  std::vector<std::vector<VERTEX>> fBakingPositions;
  int32_t fBinaryMorph;
  float fBound[6];
  float fMagnitudeInv;
  DEMorphReader* fMorphReader;
  unsigned char fBlendType;
  unsigned char fShared;
  unsigned char fOwnsReadData;
  unsigned char fForceOne;
  unsigned char fAfterBend;
  BString fUuid;
  BString fCustomUuid;
  std::vector<std::vector<bool>> fBakingChangeBits;
};
