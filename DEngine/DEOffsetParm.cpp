#include "DEOffsetParm.h"

#include "DEActor3D.h"

DEOffsetParm::DEOffsetParm(ID id, int axis) : DEParm(id), fAxis(axis) {}

namespace {

// m = m · T(t along axis), for row vectors.
void PostTranslateAxis(float m[4][4], int axis, float t) {
  for (int r = 0; r < 4; ++r) m[r][axis] += m[r][3] * t;
}

}  // namespace

void DEOffsetParm::DoFunction(float weight) {
  if (!actor) return;
  const bool first = typeCode == 17 || typeCode == 19 || typeCode == 21;
  if (first) {
    float v = 0.0f;
    GetValue(&v);
    actor->MoveOriginAxis(fAxis, v);
  }
  const float o = actor->Origin()[fAxis];
  const float t = first ? -o : o;
  if (t != 0.0f) {
    PostTranslateAxis(actor->fLocalMat, fAxis, t);
    PostTranslateAxis(actor->fScaleMat, fAxis, t);
  }
  (void)weight;
  DEParm::DoFunction(1.0f);
}

DEParm* DENewOffsetParm(int id) {
  switch (id) {
    case 61:
      return new DEXOffsetParm();
    case 62:
      return new DEYOffsetParm();
    case 63:
      return new DEZOffsetParm();
    default:
      return nullptr;
  }
}
