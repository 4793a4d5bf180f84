#pragma once

#include <cstring>
#include <string>

class BFile;

// One zone of a deformer channel: the region its weights are shaped by.
// This holds what the scene files carry; the weighting is the deformer's.
class DEDeformerZone {
 public:
  explicit DEDeformerZone(const char* kind) : kindName(kind ? kind : "") {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) inner[r][c] = outer[r][c] = (r == c) ? 1.0f : 0.0f;
  }

  void SetMatrices(const float in[4][4], const float out[4][4]) {
    memcpy(inner, in, sizeof inner);
    memcpy(outer, out, sizeof outer);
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
  float shape[12] = {0};
  std::string mapName;
};
