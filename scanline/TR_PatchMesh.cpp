// Single 4 x 4 Bezier patches: bicubic evaluation, raster span lengths,
// the split direction, halving by de Casteljau, and dicing into grids that
// follow the raster size and the shading rate.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {

// Measures, halves and dices patches whose 4 x 4 vertices are Bezier control points. Sizes come
// from the raster positions in screenP: the longest row and column decide both the direction of a
// cut and the density of the diced grid. Splitting and dicing replace the vertex arrays of each
// motion sample with zeroed ones that carry no screenP, so an object must be projected again
// before it is measured, split or diced. Only the corner normals and texture coordinates shape the
// result, while P and PRef follow the full cubic. Objects can be culled or removed on the way,
// which callers must expect.
void unit3(float* n) {
  const double l = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  if (l > 0)
    for (int k = 0; k < 3; ++k) n[k] = float(n[k] / l);
}

void bernstein(float t, float w[4]) {
  // The weights sum to 1 for every t; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
  const float s = 1.0f - t;
  w[0] = s * s * s, w[1] = 3 * t * s * s, w[2] = 3 * t * t * s, w[3] = t * t * t;
}

// One vertex at or behind the eye in any motion sample is enough. A depth of exactly 0 counts as
// behind, which includes vertices that have not been projected yet.
bool behindEye(TR_Object const* object) {
  for (int m = 0; m < object->motionSamples; ++m) {
    TR_Grid const& g = object->grids[m];
    for (int i = 0; i < g.nu * g.nv; ++i)
      if (g.cvs[i].screenP[2] <= 0.0f) return true;
  }
  return false;
}

// De Casteljau halves of one line of four control values.
void halve(float const a[4], float first[4], float second[4]) {
  // l and r are the inner points next to the cut and m is the point on the curve at its middle,
  // shared by both halves. For 0, 0, 0, 8 this gives l = 0, r = 2, m = 1, hence 0, 0, 0, 1 and 1,
  // 2, 4, 8.
  const float l = (a[0] + 2 * a[1] + a[2]) / 4, r = (a[1] + 2 * a[2] + a[3]) / 4, m = (l + r) / 2;
  first[0] = a[0], first[1] = (a[0] + a[1]) / 2, first[2] = l, first[3] = m;
  second[0] = m, second[1] = r, second[2] = (a[2] + a[3]) / 2, second[3] = a[3];
}

// Ends-only halves (normals and texture coordinates): end values and the
// values at 0.333 and 0.667 between them.
void halveEnds(float e0, float e3, float first[4], float second[4]) {
  const float h = (e0 + e3) / 2;
  auto fill = [](float a, float b, float out[4]) {
    // Ends 0 and 6 give h = 3, so the first half is 0, 0.999, 2.001, 3.
    out[0] = a, out[1] = a + (b - a) * 0.333f, out[2] = a + (b - a) * 0.667f, out[3] = b;
  };
  fill(e0, h, first);
  fill(h, e3, second);
}
}  // namespace

TR_CV TR_CV_bicubic(float u, float v, TR_CV const* cvs) {
  TR_CV out;
  // The sums below need zeros to start from, and fields that are not evaluated here, such as
  // screenP and shadeScalar, are returned as zero.
  memset(&out, 0, sizeof(out));
  float wu[4], wv[4];
  bernstein(u, wu);
  bernstein(v, wv);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      TR_CV const& c = cvs[j * 4 + i];
      // u runs along a row and v over the rows, so vertex j * 4 + i takes weight i of u and weight
      // j of v.
      const float w = wu[i] * wv[j];
      for (int k = 0; k < 3; ++k) {
        out.P[k] += w * c.P[k];
        out.PRef[k] += w * c.PRef[k];
      }
    }
  TR_CV const& a = cvs[0];
  TR_CV const& b = cvs[3];
  TR_CV const& c = cvs[12];
  TR_CV const& d = cvs[15];
  // Normals are blended between the four corners alone; the inner vertices' normals have no
  // effect. The blend is shorter than its ends where they differ in direction, hence the
  // normalizing after it.
  for (int k = 0; k < 3; ++k) {
    const float top = a.N[k] + (b.N[k] - a.N[k]) * u, bottom = c.N[k] + (d.N[k] - c.N[k]) * u;
    out.N[k] = top + (bottom - top) * v;
  }
  unit3(out.N);
  const float s0 = a.s + (b.s - a.s) * u, s1 = c.s + (d.s - c.s) * u;
  const float t0 = a.t + (b.t - a.t) * u, t1 = c.t + (d.t - c.t) * u;
  out.s = s0 + (s1 - s0) * v;
  out.t = t0 + (t1 - t0) * v;
  return out;
}

// Adds up the raster distances between neighbouring vertices of one row, that is the control
// polygon rather than the curve itself. The caller must pass a valid sample and row.
float TR_patchMesh_spanlengthU(TR_World*, TR_Object* object, int sample, int row) {
  TR_Grid const& g = object->grids[sample];
  if (g.nu < 2) return 0.0f;
  float length = 0.0f;
  for (int i = 1; i < g.nu; ++i) {
    float const* a = g.cvs[row * g.nu + i - 1].screenP;
    float const* b = g.cvs[row * g.nu + i].screenP;
    length += std::hypot(b[0] - a[0], b[1] - a[1]);
  }
  return length;
}

float TR_patchMesh_spanlengthV(TR_World*, TR_Object* object, int sample, int column) {
  TR_Grid const& g = object->grids[sample];
  if (g.nv < 2) return 0.0f;
  float length = 0.0f;
  for (int j = 1; j < g.nv; ++j) {
    float const* a = g.cvs[(j - 1) * g.nu + column].screenP;
    float const* b = g.cvs[j * g.nu + column].screenP;
    length += std::hypot(b[0] - a[0], b[1] - a[1]);
  }
  return length;
}

// Takes the longest row over all motion samples, so that one density suits every sample; an object
// without grids gives 0.
float TR_patchMesh_maxSpanlengthU(TR_World* world, TR_Object* object) {
  float longest = 0.0f;
  if (!object || !object->grids) return 0.0f;
  for (int m = 0; m < object->motionSamples; ++m)
    for (int j = 0; j < object->grids[m].nv; ++j)
      longest = std::max(longest, TR_patchMesh_spanlengthU(world, object, m, j));
  return longest;
}

float TR_patchMesh_maxSpanlengthV(TR_World* world, TR_Object* object) {
  float longest = 0.0f;
  if (!object || !object->grids) return 0.0f;
  for (int m = 0; m < object->motionSamples; ++m)
    for (int i = 0; i < object->grids[m].nu; ++i)
      longest = std::max(longest, TR_patchMesh_spanlengthV(world, object, m, i));
  return longest;
}

void TR_patchMesh_bound(TR_World* world, TR_Object* object) { TR_objects_projectToScreen(world, object); }

float TR_patchMesh_area(TR_World* world, TR_Object* object) {
  // The product of the longest row and the longest column, an estimate rather than a true area: 40
  // by 10 gives 400 even if the patch narrows at one end.
  return TR_patchMesh_maxSpanlengthU(world, object) * TR_patchMesh_maxSpanlengthV(world, object);
}

// Returns 1 to cut along v, through every column, and 0 to cut along u, through every row.
int TR_patchMesh_findSplit(TR_World* world, TR_Object* object) {
  if (behindEye(object)) {
    // Cut across the direction in which the depth changes most, so that
    // the pieces come to lie in front of the eye within the eye split
    // limit; a patch whose depth changes alike both ways is cut in turns.
    TR_Grid const& g = object->grids[0];
    if (g.nu == 4 && g.nv == 4) {
      float du = 0.0f, dv = 0.0f;
      for (int k = 0; k < 4; ++k) {
        du = std::max(du, std::fabs(g.cvs[k * 4 + 3].screenP[2] - g.cvs[k * 4].screenP[2]));
        dv = std::max(dv, std::fabs(g.cvs[12 + k].screenP[2] - g.cvs[k].screenP[2]));
      }
      // Equal changes in depth fall through to the parity of splitCount, an even count choosing v.
      if (du != dv) return dv > du ? 1 : 0;
    }
    return object->splitCount % 2 == 0 ? 1 : 0;
  }
  // The longer direction is halved, which moves the pieces towards square; equal lengths choose u.
  return TR_patchMesh_maxSpanlengthV(world, object) > TR_patchMesh_maxSpanlengthU(world, object) ? 1 : 0;
}

// The object itself becomes the first half and a new object the second. Result 4 means that some
// sample is not 4 x 4, in which case nothing is changed and both outputs are null.
int TR_patchMesh_split(TR_World* world, TR_Object* object, TR_Object** first, TR_Object** second) {
  if (first) *first = nullptr;
  if (second) *second = nullptr;
  if (!world || !object || !object->grids || object->motionSamples <= 0) return 0;
  for (int m = 0; m < object->motionSamples; ++m)
    if (object->grids[m].nu != 4 || object->grids[m].nv != 4) return 4;
  if (first) *first = object;
  // Back faces: a patch none of whose control vertices faces the camera.
  if (world->sides <= 1 && world->camera) {
    TR_Grid const& g = object->grids[0];
    bool facing = false;
    for (int i = 0; i < g.nu * g.nv && !facing; ++i) {
      TR_CV const& cv = g.cvs[i];
      const TR_point3f n = TR_objectToWorldV(world, object, 0, TR_point3f{cv.N[0], cv.N[1], cv.N[2]});
      const TR_point3f p = TR_objectToWorld(world, object, 0, TR_point3f{cv.P[0], cv.P[1], cv.P[2]});
      float d[3] = {world->camera->eyePosition[0] - p.x, world->camera->eyePosition[1] - p.y,
                    world->camera->eyePosition[2] - p.z};
      unit3(d);
      // Only the sign matters, and 0 counts as facing, so a vertex with a zero normal keeps the
      // patch. The test reads motion sample 0 alone.
      if (n.x * d[0] + n.y * d[1] + n.z * d[2] >= 0) facing = true;
    }
    if (!facing) {
      TR_objects_cull(world, object);
      // A culled patch leaves both outputs null with result 0, so callers must check the pointers
      // and not just the result.
      if (first) *first = nullptr;
      return 0;
    }
  }
  if (object->flags & TR_OBJ_CULLED) {
    // An object already marked culled is not cut: both outputs name the same object, and a caller
    // must not take them for two.
    if (second) *second = object;
    return 0;
  }
  TR_Object* other = nullptr;
  if (TR_objects_add(world, &other) != 0 || !other) return 2;
  other->objectId = object->objectId;
  other->hasUniformST = object->hasUniformST;
  memcpy(other->uniformST, object->uniformST, sizeof(other->uniformST));
  other->attributeIndex = object->attributeIndex;
  other->flags = object->flags | TR_OBJ_ALREADY_BEZIER;
  other->splitCount = object->splitCount;
  other->motionSamples = object->motionSamples;
  other->screenMoveFactor = object->screenMoveFactor;
  other->dofFactor = object->dofFactor;
  // The second half takes over the handlers of the first, so both go through the same bound, split
  // and dice steps.
  other->boundFunc = object->boundFunc;
  other->splitFunc = object->splitFunc;
  other->diceFunc = object->diceFunc;
  other->freeFunc = object->freeFunc;
  other->areaFunc = object->areaFunc;
  other->grids = static_cast<TR_Grid*>(calloc(size_t(object->motionSamples), sizeof(TR_Grid)));
  if (!other->grids) return 2;
  // Chosen once and before the loop: the choice reads screenP of the old vertices, which the loop
  // replaces, and all motion samples must be cut the same way for the halves to match over time.
  const int across = TR_patchMesh_findSplit(world, object);
  for (int m = 0; m < object->motionSamples; ++m) {
    TR_CV* a = static_cast<TR_CV*>(calloc(16, sizeof(TR_CV)));
    TR_CV* b = static_cast<TR_CV*>(calloc(16, sizeof(TR_CV)));
    if (!a || !b) {
      free(a);
      free(b);
      return 2;
    }
    TR_CV const* old = object->grids[m].cvs;
    for (int line = 0; line < 4; ++line) {
      // across == 1 cuts each column (along v), else each row (along u).
      int index[4];
      for (int k = 0; k < 4; ++k) index[k] = across ? k * 4 + line : line * 4 + k;
      for (int c = 0; c < 3; ++c) {
        float P[4], PRef[4], p1[4], p2[4], r1[4], r2[4], n1[4], n2[4];
        for (int k = 0; k < 4; ++k) P[k] = old[index[k]].P[c], PRef[k] = old[index[k]].PRef[c];
        halve(P, p1, p2);
        halve(PRef, r1, r2);
        halveEnds(old[index[0]].N[c], old[index[3]].N[c], n1, n2);
        for (int k = 0; k < 4; ++k) {
          a[index[k]].P[c] = p1[k], b[index[k]].P[c] = p2[k];
          a[index[k]].PRef[c] = r1[k], b[index[k]].PRef[c] = r2[k];
          a[index[k]].N[c] = n1[k], b[index[k]].N[c] = n2[k];
        }
      }
      float s1[4], s2[4], t1[4], t2[4];
      halveEnds(old[index[0]].s, old[index[3]].s, s1, s2);
      halveEnds(old[index[0]].t, old[index[3]].t, t1, t2);
      for (int k = 0; k < 4; ++k) {
        a[index[k]].s = s1[k], b[index[k]].s = s2[k];
        a[index[k]].t = t1[k], b[index[k]].t = t2[k];
      }
    }
    // old points to this array, so it is freed only after all four lines are cut.
    free(object->grids[m].cvs);
    object->grids[m].cvs = a;
    other->grids[m] = TR_Grid{};
    other->grids[m].cvs = b;
    other->grids[m].nu = other->grids[m].nv = 4;
  }
  // Set last, so second stays null when memory fails in the middle.
  if (second) *second = other;
  return 0;
}

int TR_patchMesh_dice(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->grids || object->motionSamples <= 0) return 0;
  // Raster lengths mean nothing for vertices behind the eye, so such an object is removed instead
  // of diced. The result is still 0, although the object is gone.
  if (behindEye(object)) {
    TR_objects_remove(world, object);
    return 0;
  }
  TR_Attribute* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  const float rate = attribute && attribute->shadingRate > 0 ? attribute->shadingRate : 1.0f;
  // A span past the int range (or no number) gets the fewest pieces, two.
  auto pieces = [](float spans) {
    // Written so that a value that is not a number fails the test and gets 2. Otherwise the length
    // is rounded up: 100 raster units at rate 4 give 25, which diceTo takes as vertices, making 24
    // micropolygons in that direction.
    return spans > -2147483648.0f && spans < 2147483648.0f ? std::max(2, int(std::ceil(spans))) : 2;
  };
  int nu = pieces(TR_patchMesh_maxSpanlengthU(world, object) / rate);
  int nv = pieces(TR_patchMesh_maxSpanlengthV(world, object) / rate);
  const bool binary = attribute && (attribute->gridFlags & 0x2);
  return TR_patchMesh_diceTo(world, object, nu, nv, binary);
}

int TR_patchMesh_diceTo(TR_World* world, TR_Object* object, int nu, int nv, bool binary) {
  // A patch this small keeps its control vertices as its grid.
  if (nu <= 4 && nv <= 4) return 0;
  if (binary) {
    // Makes each count a power of two plus one: 6 vertices become 8 + 1 = 9.
    nu = int(TR_nextPowerOfTwo(unsigned(nu - 1))) + 1;
    nv = int(TR_nextPowerOfTwo(unsigned(nv - 1))) + 1;
  }
  // Calculated in double because the int product could overflow; past this check nu * nv fits an
  // int. An object whose grid would be too large is removed.
  if (double(nu) * double(nv) * double(sizeof(TR_CV)) > 2147483647.0) {
    TR_objects_remove(world, object);
    return 0;
  }
  // Takes one vertex at a time from the larger count, and from nv when they are equal: with a
  // gridSize of 256, 30 x 10 shrinks to 25 x 10. Neither count drops below 2, which the divisions
  // by nu - 1 and nv - 1 rely on. Binary grids are exempt, as shrinking would break their power of
  // two.
  if (!binary)
    while (nu * nv > world->gridSize && (nu > 2 || nv > 2)) {
      if (nu > nv) --nu;
      else --nv;
    }
  for (int m = 0; m < object->motionSamples; ++m) {
    TR_Grid& g = object->grids[m];
    TR_CV* cvs = static_cast<TR_CV*>(calloc(size_t(nu) * size_t(nv), sizeof(TR_CV)));
    if (!cvs) return TR_objects_diceOutOfMemory(world);
    world->renderStatistics.micropolygons += uint64_t(nu - 1) * uint64_t(nv - 1);
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nu; ++i) {
        const float u = float(i) / float(nu - 1), v = float(j) / float(nv - 1);
        // Any 4 x 4 grid is taken as Bezier control points, whatever the object's flags say; other
        // sizes are interpolated by TR_CV_bilerp.
        cvs[j * nu + i] = g.nu == 4 && g.nv == 4 ? TR_CV_bicubic(u, v, g.cvs) : TR_CV_bilerp(u, v, g.cvs, 1);
        cvs[j * nu + i].shaded = 0;
      }
    // Every new vertex is evaluated from the old array, so it is released only after the whole
    // grid is filled.
    free(g.cvs);
    g.cvs = cvs;
    g.nu = nu;
    g.nv = nv;
  }
  return 0;
}
