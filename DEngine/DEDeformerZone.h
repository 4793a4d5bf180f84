#pragma once

#include <cstring>
#include <string>

#include "BVertex.h"

class BFile;
class DEActor3D;

// One zone of a deformer channel: the region its weights are shaped by.
// This holds what the scene files carry; the weighting is the deformer's.
class DEDeformerZone {
 public:
  explicit DEDeformerZone(const char* kind) : kindName(kind ? kind : "") {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        inner[r][c] = outer[r][c] = innerInverse[r][c] = outerInverse[r][c] = (r == c) ? 1.0f : 0.0f;
    // A new capsule: cylinder lengths 0.3, cylinder and cap radii 0.45.
    if (kindName == "capsulezone")
      for (int i = 0; i < 12; ++i) shape[i] = (i % 6) >= 4 ? 0.3f : 0.45f;
  }
  // Mirrors the zone across the plane x = 0 of vertex space.
  void InvertSide();

  void SetMatrices(const float in[4][4], const float out[4][4]) {
    memcpy(inner, in, sizeof inner);
    memcpy(outer, out, sizeof outer);
    UpdateInverses();
  }
  // Capsule shape values by their file keyword; false for other words.
  bool SetShapeValue(const char* keyword, float v) {
    for (int i = 0; i < 12; ++i)
      if (strcmp(keyword, kShapeKeywords[i]) == 0) {
        shape[i] = v;
        return true;
      }
    return false;
  }
  bool IsKind(const char* kind) const { return kindName == kind; }
  // The incoming weight combined with the zone's own value by the combine
  // style: 0 product, 1 sum clamped to 1, 2 replace.
  float CombineValue(float weight, float value) const;
  // Recomputes the inverses of the matrices; call after editing them and
  // before a run of ApplyZone.
  void UpdateInverses();
  // The new weight of one vertex. smooth chooses the smooth falloff of the
  // sphere zone. Zones whose weighting is not kept here return weight.
  float ApplyZone(float weight, const VERTEX* position, int vertex, bool smooth) const;
  // ---- weight-map zones ----
  // The map name, a new unique one when it is empty.
  const std::string& EnsureUniqueName();
  // Renames the zone and its map.
  void SetName(const char* name);
  // The zone's display name: "WeightMap_" (localised) and i; the zone is
  // given a unique map name first.
  std::string GetIndexedName(int i);
  // actor's map of the zone's name (made when missing) takes n values of
  // src, and the zone uses it.
  void SetFromWeights(DEActor3D* actor, long n, const float* src);
  // Every value v of the map becomes 1 - v.
  void InvertWeights();

  // The zone's entry of a "zones" sub-block.
  void DoSave(BFile* file) const;

  static constexpr const char* kShapeKeywords[12] = {"inCylRadR", "inCylRadL",  "inCapRadR",  "inCapRadL",
                                                     "inLenR",    "inLenL",     "outCylRadR", "outCylRadL",
                                                     "outCapRadR", "outCapRadL", "outLenR",   "outLenL"};

  std::string kindName;  // "spherezone", "capsulezone", "weightmapzone", "nullzone"
  unsigned char active = 1;
  int32_t math = 0;  // combine style
  float inner[4][4];
  float outer[4][4];  // a null zone keeps its matrix here and in inner
  float innerInverse[4][4];
  float outerInverse[4][4];
  float shape[12] = {0};
  std::string mapName;
  // The owning actor's map of mapName, looked up before a weighting run;
  // the actor's list owns it.
  class DEWeightMap* map = nullptr;
};
