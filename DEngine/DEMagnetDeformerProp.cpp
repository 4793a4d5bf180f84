// The magnet deformer prop: vertices dragged along with the magnet's offset
// from its base prop, per vertex or as a whole, locally or in world space.
#include <cstring>
#include <vector>

#include "BError.h"
#include "BFile.h"
#include "DEActor3D.h"
#include "DEDeformerProp.h"
#include "DEIOFlags.h"
#include "DEParm.h"
#include "DESceneWriter.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEMaterial.h"

void CalcPartialMat(const float in[4][4], float out[4][4], float fraction) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const double identity = r == c ? 1.0 : 0.0;
      out[r][c] = static_cast<float>((static_cast<double>(in[r][c]) - identity) * fraction + identity);
    }
}

void DEMagnetDeformerProp::IMagnetDeformerProp() {
  IDeformerProp();
  IncludeInDepthCalc(false);
  fTransformPerVertex = 1;
}

void DEMagnetDeformerProp::BuildGeom() {
  DELoadHelperGeometry(this, ":Runtime:geometries:deform:magnet.obj", true);
  SetEndPoint(0.0f, 0.9f, 0.0f);
  SetConformEndPoint(0.0f, 0.9f, 0.0f);
  static const DEPreviewColour kColours[] = {
      {"magnet1", {0.764965f, 0.135012f, 0.166598f, 1.0f}, {0.112627f, 0.105592f, 0.114382f, 1.0f}},
      {"magnet2", {0.695796f, 0.575662f, 0.524193f, 1.0f}, {0.0699931f, 0.0672007f, 0.0727855f, 1.0f}}};
  DEColourPreviewMaterials(this, kColours, 2);
}

void DEMagnetDeformerProp::CalcPartialLocal(float fraction) {
  MAT_Identity(fLocalMat);
  MAT_Identity(fScaleMat);
  for (long i = 0; i < NumParms(); ++i)
    if (DEParm* p = Parms().GetAt(static_cast<int>(i))) p->DoFunction(fraction);
}

namespace {

void Move(VERTEX& v, const VERTEX& to, float by) {
  v.x += (to.x - v.x) * by;
  v.y += (to.y - v.y) * by;
  v.z += (to.z - v.z) * by;
}

}  // namespace

void DEMagnetDeformerProp::MungeVerts(VERTEX* verts, long n, float s, const VERTEX*, const float* weights,
                                      DEActor3D* actor, const VERTEX*, bool worldSpace) {
  DEActor3D* base = Base();
  if (!base || (s > -0.00001f && s < 0.00001f) || !weights || !verts || n <= 0) return;
  const auto& B = base->fVertexWorldMat;
  const auto& G = fVertexWorldMat;
  if (worldSpace) {
    // The magnet's transform relative to its base; a base that cannot be
    // inverted (scaled to nothing) moves nothing.
    float inverse[4][4], relative[4][4];
    if (MAT_Inverse(4, B, inverse) != 0) return;
    MAT_Concat4x4(G, inverse, relative);
    if (fTransformPerVertex) {
      for (long i = 0; i < n; ++i) {
        float partial[4][4], tmp[4][4], t[4][4];
        CalcPartialMat(relative, partial, weights[i]);
        MAT_Concat4x3(inverse, partial, tmp);
        MAT_Concat4x3(tmp, B, t);
        VERTEX moved;
        MAT_VertTransform(&verts[i], &moved, 1, t);
        Move(verts[i], moved, s);
      }
      return;
    }
    float tmp[4][4], t[4][4];
    MAT_Concat4x3(inverse, relative, tmp);
    MAT_Concat4x3(tmp, B, t);
    std::vector<VERTEX> moved(static_cast<size_t>(n));
    MAT_VertTransform(verts, moved.data(), n, t);
    for (long i = 0; i < n; ++i) Move(verts[i], moved[static_cast<size_t>(i)], weights[i] * s);
    return;
  }
  if (!actor) return;
  const auto& baseInverse = base->fInverseVertexWorldMat;
  if (fTransformPerVertex) {
    float L[4][4], K[4][4];
    MAT_Concat4x4(actor->fVertexWorldMat, baseInverse, L);
    MAT_Concat4x4(B, actor->fInverseVertexWorldMat, K);
    CacheParmValues();
    SetCachedOn();
    const bool onBase = Parent() == base;
    for (long i = 0; i < n; ++i) {
      float P[4][4];
      if (onBase) {
        // The channels again at the vertex's fraction, so rotations blend
        // through their angles.
        CalcPartialLocal(weights[i]);
        MAT_Concat4x3(fScaleMat, fLocalMat, P);
      } else {
        float relative[4][4];
        MAT_Concat4x4(G, baseInverse, relative);
        CalcPartialMat(relative, P, weights[i]);
      }
      float tmp[4][4], t[4][4];
      MAT_Concat4x3(L, P, tmp);
      MAT_Concat4x3(tmp, K, t);
      VERTEX moved;
      MAT_VertTransform(&verts[i], &moved, 1, t);
      Move(verts[i], moved, s);
    }
    SetCachedOff();
    CalcLocalMat();
    return;
  }
  // The magnet's offset from its base, taken in the world: the vertices go
  // out of the deformed actor's mesh space and back into it, its own scale
  // both ways, as the vertex-by-vertex blend takes them. Taken through the
  // base's parent instead, a second actor the magnet bends would be moved
  // as the parent is turned, and an actor stretched by a scale of its own
  // shrunk back to its unscaled size wherever the zone weighs.
  float relative[4][4], out[4][4], t[4][4];
  MAT_Concat4x4(baseInverse, G, relative);
  MAT_Concat4x4(actor->fVertexWorldMat, relative, out);
  MAT_Concat4x4(out, actor->fInverseVertexWorldMat, t);
  std::vector<VERTEX> moved(static_cast<size_t>(n));
  MAT_VertTransform(verts, moved.data(), n, t);
  // Blended by weight and strength alike, as the world-space whole path is.
  for (long i = 0; i < n; ++i) Move(verts[i], moved[static_cast<size_t>(i)], weights[i] * s);
}

bool DEMagnetDeformerProp::DoSave(BFile* file) {
  if (!file) return false;
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  bool ok = file->printf("\nmagnetDeformerProp %s\n\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  WriteActorBlock(file);
  if (SaveDeformerLines(file)) file->printf("\ttransformPerVertex %d\n", static_cast<int>(fTransformPerVertex));
  return file->printf("\t}\n") && ok;
}
