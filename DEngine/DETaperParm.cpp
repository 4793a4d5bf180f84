// Taper channels: a cross-section that narrows or widens along one axis.
#include "DETaperParm.h"

#include <cmath>

#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "MAT.h"
#include "XMLStringRes.h"

// Scales each vertex's two cross-section axes about the actor's original origin by a factor that
// grows with distance along the taper axis. DoFunction runs the actor's origin through the same
// code and shifts the local matrix by the difference, so the origin stays put.
void DETaperParm::DoVertMunge(VERTEX* verts, int count, VERTEX*) {
  if (!actor || !verts || count <= 0) return;
  const float* c = actor->OriginalOrigin();
  float t = 0.0f;
  GetValue(&t);
  if (t == 0.0f) return;
  const double k = t > 0.0f ? 1.0 + t : 1.0 - t;
  // The two axes the taper scales.
  const int a = (fAxis + 1) % 3, b = (fAxis + 2) % 3;
  for (int i = 0; i < count; ++i) {
    float* p = &verts[i].x;
    const double d = static_cast<double>(p[fAxis]) - c[fAxis];
    // The factor is at least 1 on both sides of the origin, so the division is never by zero. With
    // t = 1, k is 2, and a distance of 3 or -3 gives 7: the cross-section is divided by 7, or
    // multiplied by 7 for t = -1.
    const float f = static_cast<float>(d > 0.0 ? d * k + 1.0 : 1.0 - d * k);
    if (t > 0.0f) {
      p[a] = (p[a] - c[a]) / f + c[a];
      p[b] = (p[b] - c[b]) / f + c[b];
    } else {
      p[a] = (p[a] - c[a]) * f + c[a];
      p[b] = (p[b] - c[b]) * f + c[b];
    }
  }
}

void DETaperParm::DoFunction(float) {
  if (actor) {
    const float* o = actor->Origin();
    const float* c = actor->OriginalOrigin();
    const int a = (fAxis + 1) % 3, b = (fAxis + 2) % 3;
    // An origin on the taper axis line is not moved by the taper.
    if (o[a] != c[a] || o[b] != c[b]) {
      VERTEX p{o[0], o[1], o[2]};
      DoVertMunge(&p, 1, nullptr);
      const float* q = &p.x;
      if (q[a] != o[a] || q[b] != o[b]) {
        // The tapered origin goes back onto the untapered one.
        float T[4][4];
        MAT_Translate(T, o[0] - p.x, o[1] - p.y, o[2] - p.z);
        MAT_Concat4x4(T, actor->fLocalMat, actor->fLocalMat);
      }
    }
  }
  float unused = 0.0f;
  GetValue(&unused);
  DEParm::DoFunction(1.0f);
}

void DETaperParm::DoSave(BFile* file) { DEWriteChannelEntry(file, this); }

BString DETaperParm::DefaultGroupName() {
  BString text;
  if (gXMLStringRes && !gXMLStringRes->GetStringResNoAssert(85, 50, text, false, false)) text = "";
  return text;
}
