// Patch meshes in any basis become Bezier meshes, and Bezier meshes are cut
// into single 4 x 4 patches that the pipeline bounds, splits and dices.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_PatchInternal.h"
#include "TR_Pipeline.h"
#include "TR_Stores.h"
#include "TR_World.h"

// Turns the control grid of a patch-mesh object into separate 4 x 4 Bezier objects. The bicubic
// path converts rows, then columns, into a new object and hands it to cut. The bilinear path
// rewrites the grids in place and leaves the cutting to a later call of a splitBezier function.
// cut copies each window of 16 vertices, for every motion sample, into an object of its own and
// then removes the mesh, so pointers to the mesh must not be used after cutting. Results are 0 for
// done or nothing to do, 1 for motion samples that differ in size, and 2 for failed memory.
const float TR_BasisMatrix_Hermite[16] = {2, -2, 1, 1, -3, 3, -2, -1, 0, 0, 1, 0, 1, 0, 0, 0};
// Rows hold the coefficients of s^3, s^2, s and 1, and columns belong to the four control values:
// the last row says that the curve starts at the first value. The Hermite matrix is laid out
// alike, with columns for start, end, start tangent and end tangent.
const float TR_BasisMatrix_Bezier[16] = {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0};

namespace {

// A zero vector stays zero instead of being divided by its length.
void unit3(float* n) {
  const double l = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  if (l > 0)
    for (int k = 0; k < 3; ++k) n[k] = float(n[k] / l);
}

bool dofActive(TR_World* world) {
  return world->camera && world->camera->fStop < 100000.0f && world->displayMode != 2;
}

void setST(TR_Grid& grid) {
  for (int j = 0; j < grid.nv; ++j)
    for (int i = 0; i < grid.nu; ++i) {
      TR_CV& cv = grid.cvs[j * grid.nu + i];
      // s falls from 1 to 0 along a row while t rises from 0 to 1 over the rows: with nu = 4, s is
      // 1, 0.667, 0.333, 0. The range spans the whole mesh, so patches cut from it later keep
      // their own share.
      cv.s = grid.nu > 1 ? 1.0f - float(i) / float(grid.nu - 1) : 0.0f;
      cv.t = grid.nv > 1 ? float(j) / float(grid.nv - 1) : 0.0f;
    }
}

// Windows start at every third vertex, so a 7 x 4 mesh gives two patches, from columns 0 and 3,
// which both hold column 3 and therefore meet without a gap. A grid with fewer than four rows or
// columns gives no patch, yet the mesh is still removed.
int cut(TR_World* world, TR_Object* mesh, bool computeNormals) {
  if (!world || !mesh || !mesh->grids || mesh->motionSamples <= 0) return 0;
  TR_primitive_setMotionAndFocus(world, mesh);
  const int nu = mesh->grids[0].nu, nv = mesh->grids[0].nv;
  const uint8_t culling = world->frustumCulling;
  for (int row = 0; row < nv - 3; row += 3)
    for (int column = 0; column < nu - 3; column += 3) {
      TR_Object* patch = TR_primitive_newFrom(world, mesh);
      if (!patch) return 2;
      // An assignment, not a merge: the mesh's other flags, TR_OBJ_CULLED among them, do not pass
      // to the patches.
      patch->flags = TR_OBJ_ALREADY_BEZIER;
      patch->screenMoveFactor = mesh->screenMoveFactor;
      patch->dofFactor = mesh->dofFactor;
      for (int m = 0; m < mesh->motionSamples; ++m) {
        TR_Grid const& from = mesh->grids[m];
        TR_CV* cvs = static_cast<TR_CV*>(calloc(16, sizeof(TR_CV)));
        if (!cvs) return 2;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) cvs[j * 4 + i] = from.cvs[(row + j) * from.nu + column + i];
        patch->grids[m] = TR_Grid{4, 4, cvs};
      }
      // Frustum culling is off only while this patch gets its normals and bound; the saved value
      // returns before the next one. The memory failures above leave before the switch, so they
      // cannot leave it off.
      world->frustumCulling = 0;
      if (computeNormals) {
        TR_CV* cvs = patch->grids[0].cvs;
        TR_render_calculateGeometricNormals(world, patch, cvs);
        // The corner pointers lead into the array being changed, but smoothing writes N and reads
        // Ng, so the corners stay intact throughout.
        if (!(mesh->flags & TR_OBJ_CULLED))
          TR_patchMesh_calculateSmoothedNormals(world, cvs, patch, cvs[0].Ng, cvs[3].Ng, cvs[12].Ng, cvs[15].Ng);
      }
      TR_objects_bound(world, patch);
      world->frustumCulling = culling;
    }
  TR_objects_remove(world, mesh);
  return 0;
}
}  // namespace

TR_Object* TR_primitive_newFrom(TR_World* world, TR_Object const* source) {
  TR_Object* made = nullptr;
  if (TR_objects_add(world, &made) != 0 || !made) return nullptr;
  made->objectId = source->objectId;
  made->hasUniformST = source->hasUniformST;
  memcpy(made->uniformST, source->uniformST, sizeof(made->uniformST));
  made->attributeIndex = source->attributeIndex;
  made->motionSamples = source->motionSamples;
  // The zeroed entries have no vertices until the caller fills them; at least one is allocated
  // even for a source without motion samples. Flags are not copied, so callers set them.
  made->grids = static_cast<TR_Grid*>(calloc(size_t(std::max(source->motionSamples, 1)), sizeof(TR_Grid)));
  if (!made->grids) {
    TR_objects_remove(world, made);
    return nullptr;
  }
  return made;
}

// One window of four starts at every step below count - 3; neighbouring
// windows share a control vertex.
int TR_primitive_bezierCount(int count, int step) {
  // Seven points at step 1 make four windows and 13 Bezier points; at step 3 they make two windows
  // and 7 points. Points left over after the last full window are dropped: 8 points at step 3 also
  // give 7.
  return count < 4 || step < 1 ? 0 : ((count - 4) / step + 1) * 3 + 1;
}

void TR_primitive_convertLine(TR_CV const* in, int count, int stride, TR_CV* out, int outStride, int outCount,
                              int kind, int step, float const* basis) {
  // Copies whole vertices, whereas the conversion below fills only P, PRef and shadeScalar and
  // leaves the other fields of out as they were.
  if (kind == 3) {
    for (int i = 0; i < outCount && i < count; ++i) out[i * outStride] = in[i * stride];
    return;
  }
  float inverseBezier[16];
  TR_matrix_invert4x4(TR_BasisMatrix_Bezier, inverseBezier);
  // Bezier control values of one window of four values of the basis.
  auto toBezier = [&](float a, float b, float c, float d, float result[4]) {
    TR_point4f p{a, b, c, d};
    // The basis matrix turns the four values into the coefficients of the cubic, and the inverse
    // Bezier matrix turns those into the Bezier values of the same cubic, so the curve keeps its
    // shape.
    TR_matrix_multPoint4x4(&p, basis);
    TR_matrix_multPoint4x4(&p, inverseBezier);
    result[0] = p.x, result[1] = p.y, result[2] = p.z, result[3] = p.w;
  };
  // Window w writes points 3w to 3w + 3, so its first point overwrites the last one of the window
  // before. The second condition keeps the writes inside outCount.
  for (int start = 0, w = 0; start < count - 3 && 3 * w + 3 < outCount; start += step, ++w) {
    TR_CV const* g[4] = {&in[start * stride], &in[(start + 1) * stride], &in[(start + 2) * stride],
                         &in[(start + 3) * stride]};
    TR_CV* o[4] = {&out[3 * w * outStride], &out[(3 * w + 1) * outStride], &out[(3 * w + 2) * outStride],
                   &out[(3 * w + 3) * outStride]};
    float b[4];
    for (int c = 0; c < 3; ++c) {
      toBezier(g[0]->P[c], g[1]->P[c], g[2]->P[c], g[3]->P[c], b);
      for (int k = 0; k < 4; ++k) o[k]->P[c] = b[k];
      toBezier(g[0]->PRef[c], g[1]->PRef[c], g[2]->PRef[c], g[3]->PRef[c], b);
      for (int k = 0; k < 4; ++k) o[k]->PRef[c] = b[k];
    }
    // Widths follow the curve like a coordinate, so a segment runs from the
    // width at its start to the width at its end.
    toBezier(g[0]->shadeScalar, g[1]->shadeScalar, g[2]->shadeScalar, g[3]->shadeScalar, b);
    for (int k = 0; k < 4; ++k) o[k]->shadeScalar = b[k];
  }
}

void TR_primitive_setMotionAndFocus(TR_World* world, TR_Object* object) {
  TR_objects_setScreenMove(world, object);
  object->dofFactor = 1.0f;
  if (!dofActive(world) || !object->grids) return;
  float k = 0.0f;
  TR_Grid const& g = object->grids[0];
  for (int i = 0; i < g.nu * g.nv; ++i) {
    float const* s = g.cvs[i].screenP;
    const TR_point2f at{s[0], s[1]};
    // Vertices behind the eye or outside the raster bounds do not count, so a blur that cannot be
    // seen does not coarsen the object.
    if (s[2] > 0.0f && TR_pointInRect(&at, &world->camera->rasterBounds))
      k = std::max(k, TR_render_calculateCoC(world, s[2]));
  }
  // The factor is the inverse of the largest circle of confusion, held between 0.01 and 1: a
  // circle of 4 gives 0.25, one of 200 gives 0.01, and any up to 1 leaves 1.
  if (k > 0.1f) object->dofFactor = std::min(1.0f, std::max(0.01f, 1.0f / k));
}

void TR_patchMesh_fillBezierMatrix(float s, float* out) {
  const float s2 = s * s, s3 = s2 * s;
  // Row i holds the weight of control value i, split into its s^3, s^2, s and constant terms, so
  // each row sums to that weight: at s = 0.5 the first row gives -0.125 + 0.75 - 1.5 + 1 = 0.125.
  const float m[16] = {-s3, 3 * s2, -3 * s, 1, 3 * s3, -6 * s2, 3 * s, 0, -3 * s3, 3 * s2, 0, 0, s3, 0, 0, 0};
  memcpy(out, m, sizeof(m));
}

int TR_patchMesh_calculateSmoothedNormals(TR_World*, TR_CV* cvs, TR_Object* object, float const* n00,
                                          float const* n10, float const* n01, float const* n11) {
  if (!cvs || !object || !object->grids) return 0;
  const int nu = object->grids[0].nu, nv = object->grids[0].nv;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const float u = nu > 1 ? float(i) / float(nu - 1) : 0.0f, v = nv > 1 ? float(j) / float(nv - 1) : 0.0f;
      float* N = cvs[j * nu + i].N;
      for (int k = 0; k < 3; ++k) {
        const float top = n00[k] + (n10[k] - n00[k]) * u, bottom = n01[k] + (n11[k] - n01[k]) * u;
        N[k] = top + (bottom - top) * v;
      }
      unit3(N);
    }
  return 0;
}

int TR_patchMesh_convertBicubicToBezier(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->grids || object->motionSamples <= 0) return 0;
  TR_Attribute const* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  if (!attribute) return 0;
  const int uStep = std::max(1, attribute->uStep), vStep = std::max(1, attribute->vStep);
  // Every motion sample must have the control vertices of the first: the
  // patches are cut from all samples at the first one's positions.
  for (int m = 0; m < object->motionSamples; ++m) {
    TR_Grid const& g = object->grids[m];
    if (!g.cvs || g.nu != object->grids[0].nu || g.nv != object->grids[0].nv) {
      TR_objects_remove(world, object);
      return 1;
    }
  }
  TR_Object* made = TR_primitive_newFrom(world, object);
  if (!made) return 2;
  made->flags = 0;
  for (int m = 0; m < object->motionSamples; ++m) {
    TR_Grid const& g = object->grids[m];
    const int U = attribute->uBasis == 3 ? TR_primitive_bezierCount(g.nu, 3) : TR_primitive_bezierCount(g.nu, uStep);
    const int V = attribute->vBasis == 3 ? TR_primitive_bezierCount(g.nv, 3) : TR_primitive_bezierCount(g.nv, vStep);
    // The sizes match in all samples, so all are skipped together; cut then finds empty grids,
    // makes no patch, and the object disappears with result 0.
    if (U < 4 || V < 4) continue;  // too few control vertices for a patch
    TR_CV* out = static_cast<TR_CV*>(calloc(size_t(U) * size_t(V), sizeof(TR_CV)));
    // Holds the half-converted mesh: U columns wide already, but still with the original g.nv
    // rows, which the second pass reads with stride U.
    TR_CV* scratch = static_cast<TR_CV*>(calloc(size_t(U) * size_t(g.nv), sizeof(TR_CV)));
    if (!out || !scratch) {
      free(out);
      free(scratch);
      return 2;
    }
    for (int j = 0; j < g.nv; ++j)
      TR_primitive_convertLine(g.cvs + j * g.nu, g.nu, 1, scratch + j * U, 1, U, attribute->uBasis, uStep, attribute->cbMat_u);
    for (int i = 0; i < U; ++i)
      TR_primitive_convertLine(scratch + i, g.nv, U, out + i, U, V, attribute->vBasis, vStep, attribute->cbMat_v);
    free(scratch);
    made->grids[m] = TR_Grid{U, V, out};
    setST(made->grids[m]);
  }
  const int result = cut(world, made, true);
  if (result != 0) return result;
  TR_objects_remove(world, object);
  return 0;
}

int TR_patchMesh_convertBilinearToBezier(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->grids) return 0;
  // Thirds of a cell, where the inner Bezier points of a straight edge lie.
  static const float kAt[4] = {0.0f, 0.333f, 0.667f, 1.0f};
  for (int m = 0; m < object->motionSamples; ++m) {
    TR_Grid& g = object->grids[m];
    if (g.nu < 2 || g.nv < 2) continue;
    // Each cell becomes a 4 x 4 block that shares its border with its neighbours, so 3 grid points
    // give 7 Bezier points.
    const int U = 3 * g.nu - 2, V = 3 * g.nv - 2;
    TR_CV* out = static_cast<TR_CV*>(calloc(size_t(U) * size_t(V), sizeof(TR_CV)));
    if (!out) return 2;
    for (int cj = 0; cj + 1 < g.nv; ++cj)
      for (int ci = 0; ci + 1 < g.nu; ++ci) {
        TR_CV const* c[4] = {&g.cvs[cj * g.nu + ci], &g.cvs[cj * g.nu + ci + 1], &g.cvs[(cj + 1) * g.nu + ci],
                             &g.cvs[(cj + 1) * g.nu + ci + 1]};
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) {
            TR_CV& o = out[(3 * cj + j) * U + 3 * ci + i];
            const float u = kAt[i], v = kAt[j];
            // Blends any three-float field, given by its byte offset, between the four cell
            // corners. N is blended without being normalized.
            auto lerp = [&](size_t offset, float* to) {
              for (int k = 0; k < 3; ++k) {
                auto at = [&](int n) {
                  return reinterpret_cast<float const*>(reinterpret_cast<char const*>(c[n]) + offset)[k];
                };
                const float top = at(0) + (at(1) - at(0)) * u, bottom = at(2) + (at(3) - at(2)) * u;
                to[k] = top + (bottom - top) * v;
              }
            };
            lerp(offsetof(TR_CV, P), o.P);
            lerp(offsetof(TR_CV, PRef), o.PRef);
            lerp(offsetof(TR_CV, N), o.N);
          }
      }
    // The old vertices can go only now, since c points into them while the cells are filled.
    free(g.cvs);
    g = TR_Grid{U, V, out};
    setST(g);
  }
  TR_objects_bound(world, object);
  return 0;
}

int TR_patchMesh_splitBezier(TR_World* world, TR_Object* object) { return cut(world, object, true); }

// Suits meshes whose N is already filled, as the bilinear conversion does; splitBezier would
// replace those normals with ones from the geometry.
int TR_patchMesh_splitBezier_keepNormals(TR_World* world, TR_Object* object) { return cut(world, object, false); }
