// Attribute and transform calls of the render API.

#include <cmath>
#include <cstring>

#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"
#include "TR_Stores.h"

namespace {

// Applies the attribute and transform calls to the world's current attribute record. A setter that
// edits the record first settles a pending copy through TR_honourPendingAttribute, then looks the
// record up, so that the change lands in the copy. Translate, scale, rotate and perspective build
// a row-vector matrix and pass it to TR_RiConcatTransform, which transposes it, multiplies it into
// objectToWorld and rebuilds the five derived matrices. The world's motionSampleIndex picks the
// sample being written, and TR_RiTransform and TR_RiConcatTransform advance it once they are done.
TR_Attribute* current(TR_World* world) { return TR_objects_attribute(world, world->currentAttribute); }

float* mat(TR_Transform& t, int sample) { return &t.mat[sample][0][0]; }

// worldToObject, objectToCamera, cameraToObject, objectToScreen and
// screenToObject at sample k from objectToWorld.
void recomputeDerived(TR_World* world, TR_Attribute* record, int k) {
  // The camera is used unchecked, so callers test world->camera first. The order matters as well:
  // objectToCamera and objectToScreen must be filled before they are inverted.
  TR_Camera* camera = world->camera;
  float const* O = mat(record->objectToWorld, k);
  TR_matrix_invert4x4(O, mat(record->worldToObject, k));
  TR_matrix_mult4x4(mat(camera->worldToCamera, k), O, mat(record->objectToCamera, k));
  TR_matrix_invert4x4(mat(record->objectToCamera, k), mat(record->cameraToObject, k));
  TR_matrix_mult4x4(mat(camera->worldToScreen, k), O, mat(record->objectToScreen, k));
  TR_matrix_invert4x4(mat(record->objectToScreen, k), mat(record->screenToObject, k));
}

void advanceSampleIndex(TR_World* world) {
  // Wraps round at motionSamples: with 2 samples the index runs 0, 1, 0, and with 1 it stays at 0.
  // Successive transform calls in a motion block therefore fill successive samples.
  const int next = world->motionSampleIndex + 1;
  world->motionSampleIndex = next >= world->motionSamples ? 0 : next;
}

TR_Transform* transforms(TR_Attribute* record, int i) {
  // Index 0 is the source matrix and 1 to 5 are those derived from it. The index is not checked,
  // so callers must stay within 0 to 5.
  TR_Transform* all[6] = {&record->objectToWorld,  &record->worldToObject,  &record->objectToCamera,
                          &record->cameraToObject, &record->objectToScreen, &record->screenToObject};
  return all[i];
}

int sampleIndex(TR_World* world) {
  const int s = world->motionSampleIndex;
  // Only samples 0 and 1 are ever addressed; an index outside that range falls back to sample 0
  // instead of reaching past the matrices.
  return (s < 0 || s > 1) ? 0 : s;
}

// Concatenates a row-vector matrix.
void concatRowMatrix(TR_World* world, float const rowMatrix[16]) {
  // The copy only gives the 16 floats the 4 by 4 shape that TR_RiConcatTransform takes; the layout
  // stays row-vector and the transpose happens there.
  float m[4][4];
  memcpy(m, rowMatrix, sizeof(m));
  TR_RiConcatTransform(world, m);
}

}  // namespace

void TR_honourPendingAttribute(TR_World* world) {
  // Copying is put off until something changes the record, so a block that alters nothing makes no
  // new one. Clearing the flag at the end limits this to one copy for each time it is raised.
  if (!world->newAttributePending) return;
  const int replaced = world->currentAttribute;
  const int index = TR_objects_newAttribute(world, replaced, nullptr);
  if (index >= 0) {
    // The copy stands in for the record it was made from, so the end of
    // the attribute block still returns to where the block began.
    TR_Attribute* copy = TR_objects_attribute(world, index);
    TR_Attribute const* original = TR_objects_attribute(world, replaced);
    if (copy && original) copy->parent = original->parent;
    world->currentAttribute = index;
  }
  world->newAttributePending = 0;
}

void TR_RiShadingRate(TR_World* world, float rate) {
  if (!world) return;
  TR_honourPendingAttribute(world);
  TR_Attribute* record = current(world);
  if (!record) return;
  // The negated test also catches a NaN, which a plain "rate < 0.01f" would let through to the
  // square root.
  if (!(rate >= 0.01f)) rate = 0.01f;
  // The rate is an area and what is kept is the side of that square: a rate of 4 is stored as 2,
  // and a rate of 0 is raised to 0.01 and stored as 0.1.
  record->shadingRate = record->originalShadingRate = std::sqrt(rate);
}

void TR_RiShadingInterpolation(TR_World* world, char const* type) {
  if (!world) return;
  TR_honourPendingAttribute(world);
  // Only the exact word "smooth" gives 2; null and every other word give 1.
  if (TR_Attribute* record = current(world)) record->shadingInterpolation = (type && strcmp(type, "smooth") == 0) ? 2 : 1;
}

void TR_RiMatte(TR_World* world, short onOff) {
  if (!world) return;
  TR_honourPendingAttribute(world);
  TR_Attribute* record = current(world);
  if (!record) return;
  if (onOff)
    record->flags |= TR_ATTR_MATTE;
  else
    record->flags &= ~uint32_t(TR_ATTR_MATTE);
}

void TR_RiOrientation(TR_World* world, char const* orientation) {
  if (!world) return;
  TR_honourPendingAttribute(world);
  TR_Attribute* record = current(world);
  if (!record) {
    TR_RiErrorPrint(world, 1, 1, "Improper nesting of RiOrientation call");
    return;
  }
  // Null and any word other than "lh" count as right-handed and store 1.
  record->orientation = (orientation && strcmp(orientation, "lh") == 0) ? 0 : 1;
}

void TR_RiSides(TR_World* world, int sides) {
  if (!world) return;
  // The side count lives in the world, not in the attribute record, so no pending copy is settled
  // here. Display mode 2 overrides the caller's value with 2.
  if (world->displayMode == 2) {
    world->sides = 2;
    return;
  }
  world->sides = sides;
}

void TR_RiAttribute(TR_World* world, char const* name, ...) {
  // The macro gathers the variable arguments and has to supply n, TR_tokens and TR_parms, none of
  // which is declared here.
  TR_COLLECT_AND_CALL(world, name, TR_tokens, TR_parms, TR_RiAttributeV(world, name, n, TR_tokens, TR_parms));
}

void TR_RiAttributeV(TR_World* world, char const* name, int n, char const** tokens, void** values) {
  if (!world || !name) return;
  // A name only points at the record; every other attribute changes it,
  // and the primitives already made in the block keep what they were given.
  if (strcmp(name, "identifier") != 0) TR_honourPendingAttribute(world);
  TR_Attribute* record = current(world);
  if (!record) return;
  auto value = [&](char const* key) { return TR_parse_getParmFromToken(key, n, tokens, values); };
  auto flag = [&](char const* key, uint32_t& field, uint32_t bits) {
    void* v = value(key);
    // Returns whether the token was given, not what it was set to, and an absent token leaves the
    // bits alone. The value is read as a 16-bit integer, so callers must pass a pointer to one.
    if (!v) return false;
    if (*static_cast<int16_t*>(v))
      field |= bits;
    else
      field &= ~bits;
    return true;
  };
  if (strcmp(name, "bound") == 0) {
    if (void* v = value("displacement")) record->displacementBounds = *static_cast<float*>(v);
  } else if (strcmp(name, "raytracer") == 0) {
    // Unless the hider is 1, reflection visibility and membership of the ray scene are switched
    // together by the one token.
    const uint32_t reflections =
        world->hider == 1 ? TR_ATTR_VISIBLE_IN_REFLECTIONS : (TR_ATTR_VISIBLE_IN_REFLECTIONS | TR_ATTR_IN_RAY_SCENE);
    flag("visibleinreflections", record->flags, reflections);
    flag("visibleinshadows", record->flags, TR_ATTR_VISIBLE_IN_SHADOWS);
    flag("visibleinindirectlight", record->flags, TR_ATTR_VISIBLE_IN_INDIRECT);
  } else if (strcmp(name, "shadows") == 0) {
    flag("canbetransparent", record->flags, TR_ATTR_CAN_BE_TRANSPARENT);
    flag("evalcolorbeforeopacity", record->flags, TR_ATTR_EVAL_COLOR_BEFORE_OPACITY);
  } else if (strcmp(name, "visibility") == 0) {
    // "camera" is looked at only when "subsurface" was not given; a call that passes both changes
    // just the subsurface bit.
    if (!flag("subsurface", record->flags, TR_ATTR_SUBSURFACE)) flag("camera", record->flags, TR_ATTR_CAMERA);
  } else if (strcmp(name, "dice") == 0) {
    flag("rasterorient", record->gridFlags, 0x1);
    flag("binary", record->gridFlags, 0x2);
  } else if (strcmp(name, "identifier") == 0) {
    // The name is mapped to the record's index, not to a pointer. Giving the same name again
    // redirects it to the record current at that time.
    if (void* v = value("name"))
      if (world->attributes) world->attributes->names[static_cast<char const*>(v)] = world->currentAttribute;
  }
}

void TR_RiIdentity(TR_World* world) {
  if (!world) return;
  TR_honourPendingAttribute(world);
  TR_Attribute* record = current(world);
  if (!record) return;
  // All six matrices are set directly, without the camera, so this also works before there is one.
  // Only the current sample is reset, and the sample index does not move on.
  const int s = sampleIndex(world);
  for (int i = 0; i < 6; ++i) {
    transforms(record, i)->samples = world->motionSamples;
    TR_matrix_build4x4IdentityMatrix(mat(*transforms(record, i), s));
  }
}

void TR_RiTransform(TR_World* world, float const matrix[4][4]) {
  if (!world || !matrix) return;
  TR_honourPendingAttribute(world);
  TR_Attribute* record = current(world);
  if (!record || !world->camera) return;
  const int s = sampleIndex(world);
  for (int i = 0; i < 6; ++i) transforms(record, i)->samples = world->motionSamples;
  // Callers pass row-vector matrices while the records hold column-vector ones, hence the
  // transpose. The old objectToWorld is replaced, not multiplied.
  TR_matrix_transpose4x4(&matrix[0][0], mat(record->objectToWorld, s));
  recomputeDerived(world, record, s);
  advanceSampleIndex(world);
}

void TR_RiConcatTransform(TR_World* world, float const matrix[4][4]) {
  if (!world || !matrix) return;
  TR_honourPendingAttribute(world);
  TR_Attribute* record = current(world);
  if (!record || !world->camera) return;
  float T[16];
  TR_matrix_transpose4x4(&matrix[0][0], T);
  const int s = sampleIndex(world);
  // T goes on the right, so with column vectors a point meets the newest transform first and the
  // earlier ones after it. The result overwrites the first operand, so the multiply has to cope
  // with that.
  TR_matrix_mult4x4(mat(record->objectToWorld, s), T, mat(record->objectToWorld, s));
  recomputeDerived(world, record, s);
  // Outside a motion block a concatenation reaches every sample of a
  // record made inside one.
  const int samples = record->objectToWorld.samples > 2 ? 2 : record->objectToWorld.samples;
  // For example, a record made with 2 samples and changed when motionSamples is 1 gets T in sample
  // 1 here as well. Inside a motion block of 2 the test fails, because the block's second call
  // fills sample 1 itself.
  if (world->motionSamples < samples && samples >= 2)
    for (int k = 1; k < samples; ++k) {
      TR_matrix_mult4x4(mat(record->objectToWorld, k), T, mat(record->objectToWorld, k));
      recomputeDerived(world, record, k);
    }
  advanceSampleIndex(world);
}

void TR_RiPerspective(TR_World* world, float fov) {
  if (!world || !world->camera) return;
  const float t = std::tan(fov * 0.5f * float(M_PI) / 180.0f);
  const float f = world->camera->farClipping;
  float m[16] = {0};
  // A field of view of 90 degrees gives t = 1 and a scale of 1; the test keeps an angle of 0 from
  // dividing by zero.
  m[0] = t != 0 ? 1.0f / t : 1.0f;
  m[5] = m[0];
  m[10] = f / (f - 1.0f);
  m[14] = -f / (f - 1.0f);
  concatRowMatrix(world, m);
}

void TR_RiTranslate(TR_World* world, float dx, float dy, float dz) {
  if (!world) return;
  float m[16];
  TR_matrix_build4x4IdentityMatrix(m);
  m[12] = dx;
  m[13] = dy;
  m[14] = dz;
  // The view target moves only with sample 0, so a motion block of two translations shifts it
  // once. This has to come before the concatenation, which advances the index.
  if (world->motionSampleIndex == 0) {
    world->viewTarget[0] -= dx;
    world->viewTarget[1] -= dy;
    world->viewTarget[2] -= dz;
  }
  concatRowMatrix(world, m);
}

void TR_RiScale(TR_World* world, float sx, float sy, float sz) {
  if (!world) return;
  float m[16];
  TR_matrix_build4x4IdentityMatrix(m);
  m[0] = sx;
  m[5] = sy;
  m[10] = sz;
  concatRowMatrix(world, m);
}

void TR_RiRotate(TR_World* world, float angle, float dx, float dy, float dz) {
  if (!world) return;
  const double k = 0.017453292;
  // Each axis component scales the angle into a turn of its own, in radians: 90 about (0, 0, 1)
  // gives a = b = 0 and c of about 1.5708. The matrix below combines the three turns.
  const double a = angle * dx * k, b = angle * dy * k, c = angle * dz * k;
  const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
               cc = std::cos(c);
  const float m[16] = {float(sa * sb * sc + cb * cc), float(sa * sb * cc - cb * sc), float(ca * sb), 0,
                       float(ca * sc),                float(ca * cc),                float(-sa),     0,
                       float(sa * cb * sc - sb * cc), float(sa * cb * cc + sb * sc), float(ca * cb), 0,
                       0,                             0,                             0,              1};
  concatRowMatrix(world, m);
}

void TR_RiIncrementMSI(TR_World* world) {
  // Steps to the next motion sample without touching a transform.
  if (world) advanceSampleIndex(world);
}

void TR_RiBound(TR_World*, float const[6]) {}
void TR_RiDetail(TR_World*, float const[6]) {}
void TR_RiDetailRange(TR_World*, float, float, float, float) {}
void TR_RiGeometricApproximation(TR_World*, char const*, float) {}
void TR_RiReverseOrientation(TR_World*) {}
