#pragma once

#include <cstdint>
#include <vector>

#include "BString.h"
#include "DEParm.h"

struct GEOM;
class BFile;

// A morph target: moves vertices of its actor by stored offsets, scaled by
// the channel's value. Offsets are kept per subdivision level; level 0 is
// the actor's own mesh.
class DETargetParm : public DEParm {
 public:
  // The offsets of one subdivision level: entry k moves vertex indexes[k]
  // by deltas[k].
  struct SubdivLevelMorphInfo {
    int32_t kind = 1;  // 1 plain offsets (level 0), 2 offsets in a local vertex frame
    std::vector<float> deltas;     // three floats per entry
    std::vector<int64_t> indexes;  // one vertex index per entry
    int32_t numVerts = 0;          // vertices of the level's mesh
    int64_t numDeltas = 0;         // entries in use
  };

  DETargetParm();
  ~DETargetParm() override;

  void ITargetParm(const char* name, int tag, int code, DEActor3D* owner, int flags, GEOM* geom);
  // Offsets of target from the actor's geometry, kept for level 0. 0, or
  // -1 when the target does not have the actor's vertex count (or either is
  // missing).
  int SetTargetGeom(GEOM* target, int level, bool flag);
  // Adds value times each offset of level 0 to the vertices it names.
  void DoVertMunge(VERTEX* verts, int count, VERTEX* offset) override;
  // Vertex count the morph was made for; 0 without offsets.
  long TargetVertCount() const;
  // The offset of vertex w (zero for vertices the morph leaves alone), or
  // null outside the morph's vertex count.
  const VERTEX* GetDelta(long w, int level, int kind) const;
  // The offsets were changed in place; the per-vertex view is rebuilt.
  void DeltasChanged() { fDenseValid = false; }
  void DoSave(BFile* file) override;

  DEActor3D* TargetActor() const { return fTargetActor; }
  // The record of a level, made on first use for level 0 only.
  SubdivLevelMorphInfo* Level(int level, bool create = false);
  int NumLevels() const { return static_cast<int>(fLevels.size()); }
  std::vector<SubdivLevelMorphInfo>& Levels() {
    fDenseValid = false;
    return fLevels;
  }
  void ClearDeltas();

  int32_t BinaryMorphKind() const { return fBinaryMorph; }
  void SetBinaryMorphKind(int32_t kind) { fBinaryMorph = kind; }
  bool BlendType() const { return fBlendType != 0; }
  void SetBlendType(bool on) { fBlendType = on ? 1 : 0; }
  const BString& Uuid() const { return fUuid; }
  void SetUuid(const char* text) { fUuid = text ? text : ""; }
  const BString& CustomUuid() const { return fCustomUuid; }
  void SetCustomUuid(const char* text) { fCustomUuid = text ? text : ""; }
  bool AfterBend() const { return fAfterBend != 0; }
  void SetAfterBend(bool on) { fAfterBend = on ? 1 : 0; }

  // Writes every morph in text form, offsets inline.
  static bool msForceAllMorphsText;

 private:
  DEActor3D* fTargetActor;
  std::vector<SubdivLevelMorphInfo> fLevels;
  int32_t fBinaryMorph;
  unsigned char fBlendType;
  unsigned char fAfterBend;
  BString fUuid;
  BString fCustomUuid;
  // Per-vertex view of level 0, built on demand.
  mutable std::vector<VERTEX> fDense;
  mutable bool fDenseValid = false;
};
