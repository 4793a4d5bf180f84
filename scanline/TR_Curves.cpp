// Curves (hair): conversion of a curve to Bezier form, one object per Bezier
// segment, bounds that allow for the curve's width, halving, and dicing a
// segment into a flat ribbon that faces the camera.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TR_Objects.h"
#include "TR_PatchInternal.h"
#include "TR_Pipeline.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {

TR_point3f pt(float const* p) { return TR_point3f{p[0], p[1], p[2]}; }

TR_CurveSegment* segments(TR_Object* object) { return static_cast<TR_CurveSegment*>(object->primData); }

void setCurveFunctions(TR_Object* object) {
  object->boundFunc = TR_curves_bound;
  object->areaFunc = TR_curves_area;
  object->splitFunc = TR_curves_split;
  object->diceFunc = TR_curves_dice;
  object->freeFunc = TR_curves_free;
}

void setPatchFunctions(TR_Object* object) {
  object->boundFunc = TR_patchMesh_bound;
  object->areaFunc = TR_patchMesh_area;
  object->splitFunc = TR_patchMesh_split;
  object->diceFunc = TR_patchMesh_dice;
  object->freeFunc = TR_patchMesh_free;
}

// A new segment object carrying source's identity and motion factors, with
// one zeroed segment record per motion sample.
TR_Object* newSegment(TR_World* world, TR_Object const* source) {
  TR_Object* made = nullptr;
  if (TR_objects_add(world, &made) != 0 || !made) return nullptr;
  made->objectId = source->objectId;
  made->hasUniformST = source->hasUniformST;
  memcpy(made->uniformST, source->uniformST, sizeof(made->uniformST));
  made->attributeIndex = source->attributeIndex;
  made->motionSamples = source->motionSamples;
  made->screenMoveFactor = source->screenMoveFactor;
  made->dofFactor = source->dofFactor;
  setCurveFunctions(made);
  made->primData = calloc(size_t(std::max(source->motionSamples, 1)), sizeof(TR_CurveSegment));
  if (!made->primData) {
    TR_objects_remove(world, made);
    return nullptr;
  }
  return made;
}

// The reference axis of the ribbon's across direction.
TR_point3f ribbonAxis(TR_World* world, TR_Object* object) {
  TR_Attribute const* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  return TR_point3f{0.0f, attribute && attribute->orientation ? -1.0f : 1.0f, 0.0f};
}

// The ribbon's far vertex at control point j of motion sample s (object
// space): the width e away from the point, across the curve's direction on
// the screen. R holds the raster positions of the four control points.
TR_point3f ribbonFar(TR_World* world, TR_Object* object, int s, TR_point3f const R[4], int j, TR_point3f axis,
                     float e, TR_point3f const& A) {
  const TR_point3f& to = R[j == 3 ? 3 : j + 1];
  const TR_point3f& from = R[j == 0 ? 0 : j - 1];
  float tx = to.x - from.x, ty = to.y - from.y;
  const float length = std::hypot(tx, ty);
  if (length > 0) tx /= length, ty /= length;
  else tx = ty = 0.0f;
  // The turn is about the view axis. A direction opposite the reference
  // axis (within the turn's own 1e-5) leaves the turn's axis to be chosen,
  // and the one chosen lies in the screen: a half turn about it would keep
  // the ribbon on the reference side instead of turning it over, so that
  // half turn is taken about the view axis.
  const bool opposite = tx * axis.x + ty * axis.y < 0.0f && std::fabs(tx * axis.y - ty * axis.x) < 1e-5f;
  const TR_point4f turn = opposite ? TR_quaternion_setAxisAngle(TR_point3f{0.0f, 0.0f, 1.0f}, 3.14159265f)
                                   : TR_quaternion_newQuaternion(axis, TR_point3f{tx, ty, 0.0f});
  float rotation[16];
  TR_quaternion_quaternionToMatrix(turn, rotation);
  // The rotated across direction (e, 0, 0) in raster x and y.
  const float ox = rotation[0] * e, oy = rotation[4] * e;
  const TR_point3f B = TR_screenToObject(world, object, s, TR_point3f{R[j].x + ox, R[j].y + oy, R[j].z});
  double d[3] = {double(A.x) - B.x, double(A.y) - B.y, double(A.z) - B.z};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (double& c : d) c = l > 0 ? c / l : 0.0;
  return TR_point3f{float(A.x + e * d[0]), float(A.y + e * d[1]), float(A.z + e * d[2])};
}

// De Casteljau halves at 0.5 of one coordinate of four control values.
void halve(float const a[4], float first[4], float second[4]) {
  const float l = (a[0] + 2 * a[1] + a[2]) / 4, r = (a[1] + 2 * a[2] + a[3]) / 4, m = (l + r) / 2;
  first[0] = a[0], first[1] = (a[0] + a[1]) / 2, first[2] = l, first[3] = m;
  second[0] = m, second[1] = r, second[2] = (a[2] + a[3]) / 2, second[3] = a[3];
}
}  // namespace

int TR_curves_convertBicubicToBezier(TR_World* world, TR_Object* curve) {
  if (!world || !curve || !curve->grids || curve->motionSamples <= 0) return 0;
  TR_Attribute const* attribute = TR_objects_attribute(world, int(curve->attributeIndex));
  if (!attribute) return 0;
  const int step = attribute->uBasis == 3 ? 3 : std::max(1, attribute->uStep);
  TR_Object* made = TR_primitive_newFrom(world, curve);
  if (!made) return 2;
  made->flags = 0;
  for (int m = 0; m < curve->motionSamples; ++m) {
    TR_Grid const& g = curve->grids[m];
    const int n = TR_primitive_bezierCount(g.nu, step);
    if (n < 4) continue;  // too few points for a segment
    TR_CV* out = static_cast<TR_CV*>(calloc(size_t(n), sizeof(TR_CV)));
    if (!out) return 2;
    TR_primitive_convertLine(g.cvs, g.nu, 1, out, 1, n, attribute->uBasis, step, attribute->cbMat_u);
    for (int i = 0; i < n; ++i) {
      TR_CV& cv = out[i];
      cv.N[0] = cv.N[1] = cv.Ng[0] = cv.Ng[1] = cv.NgOrig[0] = cv.NgOrig[1] = 0.0f;
      cv.N[2] = cv.Ng[2] = cv.NgOrig[2] = 1.0f;
      cv.s = float(i) / float(n - 1);
      cv.t = 0.0f;
    }
    made->grids[m] = TR_Grid{n, 1, out};
  }
  const int result = TR_curves_splitBezier(world, made);
  if (result != 0) return result;
  TR_objects_remove(world, curve);
  return 0;
}

int TR_curves_splitBezier(TR_World* world, TR_Object* curve) {
  if (!world || !curve || !curve->grids || curve->motionSamples <= 0) return 0;
  TR_primitive_setMotionAndFocus(world, curve);
  const int nu = curve->grids[0].nu;
  for (int start = 0; start < nu - 3; start += 3) {
    TR_Object* segment = newSegment(world, curve);
    if (!segment) return 2;
    segment->flags = TR_OBJ_ALREADY_BEZIER;
    for (int m = 0; m < curve->motionSamples; ++m) {
      TR_Grid const& g = curve->grids[m];
      if (start + 3 >= g.nu) continue;
      TR_CurveSegment& r = segments(segment)[m];
      TR_CV const* cv = g.cvs + start;
      for (int k = 0; k < 4; ++k) {
        memcpy(r.cp[k], cv[k].P, sizeof(r.cp[k]));
        r.st[k][0] = cv[k].s;
        r.st[k][1] = cv[k].t;
      }
      memcpy(r.PRef, cv[0].PRef, sizeof(r.PRef));
      memcpy(r.Nseg, cv[0].NgOrig, sizeof(r.Nseg));
      r.width0 = cv[0].shadeScalar;
      r.width1 = cv[3].shadeScalar;
    }
    const uint8_t culling = world->frustumCulling;
    world->frustumCulling = 0;
    TR_curves_bound(world, segment);
    world->frustumCulling = culling;
  }
  TR_objects_remove(world, curve);
  return 0;
}

void TR_curves_bound(TR_World* world, TR_Object* object) {
  if (!world || !object || !world->camera) return;
  TR_Camera const* camera = world->camera;
  TR_Rect rect{1e7f, 1e7f, -1e7f, -1e7f};
  float minDepth = camera->farClipping;
  if (object->motionSamples <= 0 || !object->primData) {
    object->screenRect = rect;
    object->minZ = minDepth;
    if (world->frustumCulling) TR_objects_remove(world, object);
    return;
  }
  const bool blur = camera->fStop < 100000.0f && world->displayMode != 2;
  const TR_Rect& b = camera->rasterBounds;
  bool behind = false, invisible = true;
  const TR_point3f axis = ribbonAxis(world, object);
  auto widen = [&rect](TR_point3f const& p, float k) {
    rect.left = std::min(rect.left, p.x - k);
    rect.top = std::min(rect.top, p.y - k);
    rect.right = std::max(rect.right, p.x + k);
    rect.bottom = std::max(rect.bottom, p.y + k);
  };
  for (int s = 0; s < object->motionSamples; ++s) {
    TR_CurveSegment const& r = segments(object)[s];
    const float e = std::max(r.width0, r.width1);
    bool allNear = true;
    TR_point3f R[4];
    for (int j = 0; j < 4; ++j) R[j] = TR_objectToScreen(world, object, s, pt(r.cp[j]));
    for (int j = 0; j < 4; ++j) {
      const TR_point3f p = R[j];
      if (p.z > 0.0f) {
        widen(p, (blur ? TR_render_calculateCoC(world, p.z) : 0.0f) + e);
        // The ribbon reaches the width away from the curve in object
        // space, which on the screen may be far more than the width in
        // pixels: its far edge must lie in the bound too, or the buckets
        // it reaches beyond the bound cut it off.
        const float w = r.width0 + (r.width1 - r.width0) * float(j) / 3.0f;
        const TR_point3f far =
            TR_objectToScreen(world, object, s, ribbonFar(world, object, s, R, j, axis, w,
                                                          TR_screenToObject(world, object, s, p)));
        if (far.z > 0.0f && std::isfinite(far.x) && std::isfinite(far.y))
          widen(far, blur ? TR_render_calculateCoC(world, far.z) : 0.0f);
      } else if (float(object->splitCount) >= world->eyeSplit) {
        object->screenRect = b;
        TR_objects_handleMaxSplitCount(world, object);
        return;
      } else {
        behind = true;
      }
      minDepth = std::min(minDepth, p.z);
      if (p.z >= camera->nearClipping) allNear = false;
    }
    const bool outside = rect.right < b.left || rect.left > b.right || rect.bottom < b.top || rect.top > b.bottom;
    if (!outside && !allNear) invisible = false;
  }
  object->screenRect = rect;
  object->minZ = minDepth;
  if (behind && !invisible)
    object->screenRect = TR_Rect{-1e6f, -1e6f, 1e6f, 1e6f};
  else if (invisible && world->frustumCulling)
    TR_objects_remove(world, object);
}

namespace {
// The length of the segment's control polygon on the screen, in pixels.
float screenLength(TR_World* world, TR_Object* object) {
  TR_CurveSegment const& r = segments(object)[0];
  TR_point3f p[4];
  for (int j = 0; j < 4; ++j) p[j] = TR_objectToScreen(world, object, 0, pt(r.cp[j]));
  float length = 0.0f;
  for (int j = 1; j < 4; ++j) length += std::hypot(p[j].x - p[j - 1].x, p[j].y - p[j - 1].y);
  return length;
}
}  // namespace

float TR_curves_area(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->primData || object->motionSamples <= 0) return 0.0f;
  TR_CurveSegment const& r = segments(object)[0];
  return screenLength(world, object) * std::max(r.width0, r.width1);
}

int TR_curves_split(TR_World* world, TR_Object* object, TR_Object** first, TR_Object** second) {
  if (first) *first = nullptr;
  if (second) *second = nullptr;
  if (!world || !object || !object->primData) return 4;
  if (first) *first = object;
  if (object->flags & TR_OBJ_RELEASED) {
    if (second) *second = object;
    return 0;
  }
  // Halving shortens a segment but never narrows it: once a piece is no
  // longer than a micropolygon, further halves only multiply the pieces
  // (without end for a very wide strand), so the piece is diced as it is.
  TR_Attribute const* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  const float side = attribute && attribute->shadingRate > 1.0f ? attribute->shadingRate : 1.0f;
  if (!(screenLength(world, object) > side)) {
    if (first) *first = nullptr;
    return 4;
  }
  TR_Object* other = newSegment(world, object);
  if (!other) return 2;
  other->flags = object->flags;
  other->splitCount = object->splitCount;
  other->boundFunc = object->boundFunc;
  other->areaFunc = object->areaFunc;
  other->splitFunc = object->splitFunc;
  other->diceFunc = object->diceFunc;
  other->freeFunc = object->freeFunc;
  for (int m = 0; m < object->motionSamples; ++m) {
    TR_CurveSegment& a = segments(object)[m];
    TR_CurveSegment& b = segments(other)[m];
    b = a;
    for (int c = 0; c < 3; ++c) {
      const float line[4] = {a.cp[0][c], a.cp[1][c], a.cp[2][c], a.cp[3][c]};
      float h1[4], h2[4];
      halve(line, h1, h2);
      for (int k = 0; k < 4; ++k) a.cp[k][c] = h1[k], b.cp[k][c] = h2[k];
    }
    const float h = (a.width0 + a.width1) / 2;
    b.width0 = h;
    b.width1 = a.width1;
    a.width1 = h;
    for (int c = 0; c < 2; ++c) {
      const float s0 = a.st[0][c], s3 = a.st[3][c], mid = (s0 + s3) / 2;
      a.st[1][c] = s0 + (mid - s0) * 0.333f, a.st[2][c] = s0 + (mid - s0) * 0.667f, a.st[3][c] = mid;
      b.st[0][c] = mid, b.st[1][c] = mid + (s3 - mid) * 0.333f, b.st[2][c] = mid + (s3 - mid) * 0.667f;
      b.st[3][c] = s3;
    }
  }
  if (second) *second = other;
  return 0;
}

int TR_curves_dice(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->primData || object->motionSamples <= 0) return 0;
  setPatchFunctions(object);
  const int samples = object->motionSamples;
  TR_Grid* grids = static_cast<TR_Grid*>(calloc(size_t(samples), sizeof(TR_Grid)));
  if (!grids) return TR_objects_diceOutOfMemory(world);
  for (int s = 0; s < samples; ++s) {
    grids[s] = TR_Grid{2, 4, static_cast<TR_CV*>(calloc(8, sizeof(TR_CV)))};
    if (!grids[s].cvs) {
      for (int k = 0; k < s; ++k) free(grids[k].cvs);
      free(grids);
      return TR_objects_diceOutOfMemory(world);
    }
  }
  const TR_point3f axis = ribbonAxis(world, object);
  for (int s = 0; s < samples; ++s) {
    TR_CurveSegment const& r = segments(object)[s];
    TR_point3f R[4];
    for (int j = 0; j < 4; ++j) R[j] = TR_objectToScreen(world, object, s, pt(r.cp[j]));
    for (int j = 0; j < 4; ++j) {
      const float e = r.width0 + (r.width1 - r.width0) * float(j) / 3.0f;
      const TR_point3f A = TR_screenToObject(world, object, s, R[j]);
      const TR_point3f F = ribbonFar(world, object, s, R, j, axis, e, A);
      TR_CV& near = grids[s].cvs[j * 2];
      TR_CV& far = grids[s].cvs[j * 2 + 1];
      near.P[0] = A.x, near.P[1] = A.y, near.P[2] = A.z;
      far.P[0] = F.x, far.P[1] = F.y, far.P[2] = F.z;
      for (TR_CV* cv : {&near, &far}) {
        memcpy(cv->PRef, r.PRef, sizeof(cv->PRef));
        memcpy(cv->N, r.Nseg, sizeof(cv->N));
        memcpy(cv->NgOrig, r.Nseg, sizeof(cv->NgOrig));
        cv->t = r.st[j][0];
      }
      near.s = 0.0f;
      far.s = 1.0f;
    }
  }
  free(object->primData);
  object->primData = nullptr;
  object->grids = grids;
  TR_objects_projectToScreen(world, object);
  return 0;
}

void TR_curves_free(TR_World*, TR_Object* object) {
  if (!object) return;
  free(object->primData);
  object->primData = nullptr;
}
