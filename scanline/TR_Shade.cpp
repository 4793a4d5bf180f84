// Shader-tree evaluation with the per-thread node cache, the "object" root
// node, the shading globals of a grid vertex, displacement and bump, vertex
// shading with its no-shader fallback and the specular term.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "SMP_Nodes.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "TR_Shading.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {
TR_point3f pt(float const* p) { return TR_point3f{p[0], p[1], p[2]}; }
void store(float* out, TR_point3f p) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}
float dot3(float const* a, float const* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Squares are summed in double so that large components do not overflow. A zero vector, or one
// whose length is not a number, is left as it came.
void unit3(float* v) {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (l > 0)
    for (int k = 0; k < 3; ++k) v[k] = float(v[k] / l);
}

// Tells whether an input has a node to read from. An index outside the node array means a constant
// input, whose value is in theColor.
bool linked(SMP_node const* node, int input) {
  if (!node || input < 0 || input >= node->inputSize || !node->inputs) return false;
  const int k = node->inputs[input].nodeIndex;
  return k >= 0 && k < node->numNodes;
}

// Every link followed is a nested call on the render thread's stack (1 MiB),
// and the trees come from scene files: a chain of a few thousand nodes
// would overflow it and kill the render. Links nested deeper than any real
// material goes (the ray-traced shading inside a node counting on from its
// node) are taken as unlinked, as a cut link is.
constexpr int kMaxLinkDepth = 128;
// Counted per thread, so that render threads working on different vertices do not use up each
// other's depth.
thread_local int tLinkDepth = 0;

// The test for evaluating an input. Code that just asks whether a tree has a bump or displacement
// link uses linked, which does not depend on the current depth.
bool followed(SMP_node const* node, int input) { return linked(node, input) && tLinkDepth < kMaxLinkDepth; }

TR_rgbColor evaluateLinked(TR_World* world, SMP_node* m, TR_Globals* globals, int output) {
  if (!m->evaluator) return TR_rgbColor{0, 0, 0};
  ++tLinkDepth;
  const TR_rgbColor r = m->evaluator(world, m, globals, output);
  --tLinkDepth;
  return r;
}

// The raw result of the node an input links to, through the node cache.
TR_rgbColor linkedResult(TR_World* world, SMP_node* node, TR_Globals* globals, SMP_input const& in) {
  SMP_node* m = &node->nodes[in.nodeIndex];
  // The slots are one per thread and need no lock; a thread without a slot of its own has to
  // evaluate the node afresh.
  if (!world->nodeCacheOn || world->threadIndex < 0 || world->threadIndex >= TR_MAX_THREADS)
    return evaluateLinked(world, m, globals, in.nodeOutputIndex);
  SMP_nodeCacheSlot& slot = m->cache[world->threadIndex];
  if (slot.valid) {
    // An evaluator may change Oi besides returning a colour, so a hit has to replay both, or the
    // opacity would depend on whether the node had run before.
    memcpy(globals->Oi, slot.Oi, sizeof(slot.Oi));
    return slot.color;
  }
  const TR_rgbColor r = evaluateLinked(world, m, globals, in.nodeOutputIndex);
  slot.color = r;
  memcpy(slot.Oi, globals->Oi, sizeof(slot.Oi));
  // Marked valid after the evaluation has returned. A node that reaches itself through its inputs
  // therefore finds no half-filled slot; it is evaluated again until the depth limit cuts the
  // loop.
  slot.valid = 1;
  return r;
}

TR_Attribute* attributeOf(TR_World* world, TR_Object* object) {
  return TR_objects_attribute(world, int(object->attributeIndex));
}

// Gives the node where evaluation of the object's surface starts, or null when it has no nodes,
// which sends TR_render_shade to its fallback. A start index out of range falls back to node 0.
SMP_node* rootOf(TR_World* world, TR_Object* object) {
  TR_Attribute* a = attributeOf(world, object);
  if (!a || !a->surface.nodes || a->surface.numNodes <= 0) return nullptr;
  const int start = a->surfaceStartNode >= 0 && a->surfaceStartNode < a->surface.numNodes ? a->surfaceStartNode : 0;
  return &a->surface.nodes[start];
}
}  // namespace

// ---- Node inputs ----

TR_rgbColor SMP_dispatchColorNode(TR_World* world, SMP_node* node, TR_Globals* globals, int input) {
  if (!node || !node->inputs || input < 0 || input >= node->inputSize) return TR_rgbColor{0, 0, 0};
  SMP_input const& in = node->inputs[input];
  // Without a link theColor is the value itself; with one it becomes a factor on the linked
  // result.
  if (!followed(node, input)) return TR_rgbColor{in.theColor[0], in.theColor[1], in.theColor[2]};
  TR_rgbColor r = linkedResult(world, node, globals, in);
  // Vector inputs skip the factor. The component is picked after scaling: a result of (0.2, 0.5,
  // 0.8) with theColor (1, 0.5, 1) and component 1 gives 0.25 in all three channels.
  if (in.inputType != SMP_InputVector) {
    r.r *= in.theColor[0];
    r.g *= in.theColor[1];
    r.b *= in.theColor[2];
  }
  switch (in.nodeOutputComponentIndex) {
    case 0: return TR_rgbColor{r.r, r.r, r.r};
    case 1: return TR_rgbColor{r.g, r.g, r.g};
    case 2: return TR_rgbColor{r.b, r.b, r.b};
    default: return r;
  }
}

// Neither reads nor fills the linked node's cache slot, so a caller that has changed the globals
// gets a new evaluation of that node. The result is raw, without factor or component choice; on
// false, out is untouched.
bool SMP_evaluateLinkDirect(TR_World* world, SMP_node* node, TR_Globals* globals, int input, TR_rgbColor* out) {
  if (!out || !followed(node, input)) return false;
  SMP_input const& in = node->inputs[input];
  *out = evaluateLinked(world, &node->nodes[in.nodeIndex], globals, in.nodeOutputIndex);
  return true;
}

float SMP_dispatchFloatNode(TR_World* world, SMP_node* node, TR_Globals* globals, int input) {
  if (!node || !node->inputs || input < 0 || input >= node->inputSize) return 0.0f;
  SMP_input const& in = node->inputs[input];
  if (!followed(node, input)) return in.theColor[0];
  const TR_rgbColor r = linkedResult(world, node, globals, in);
  const float c = in.theColor[0];
  // Component -1 averages the channels: (0.2, 0.5, 0.8) with a factor of 2 gives 1. Other values
  // outside 0 to 2 give 0, unlike the colour form, which returns the whole colour for them.
  switch (in.nodeOutputComponentIndex) {
    case -1: {
      const float sum = (r.g + r.r) + r.b;
      return float(double(sum) / 3.0 * double(c));
    }
    case 0: return r.r * c;
    case 1: return r.g * c;
    case 2: return r.b * c;
    default: return 0.0f;
  }
}

// Returns the index of the first component of that name, or -1 when the name or the table is
// missing or nothing matches. Empty entries are skipped.
int SMP_getShaderComponentID(TR_World* world, char const* name) {
  if (!world || !name || !world->components) return -1;
  for (int i = 0; i < world->numComponents; ++i)
    if (world->components[i] && strcmp(world->components[i]->componentName, name) == 0) return i;
  return -1;
}

void SMP_registerStdComponents(TR_World* world) {
  if (!world) return;
  if (!world->components) SMP_loadShaderComponents(world);
  // A table that already has entries is left alone, so a repeated call adds no duplicates.
  if (world->numComponents > 0) return;
  SMP_addComponent(world, "object", SMP_shadernode_object);
  SMP_addComponent(world, "dravo", SMP_shadernode_dravo);
  SMP_addComponent(world, "reflect", SMP_shadernode_raytrace_reflect);
  SMP_addComponent(world, "refract", SMP_shadernode_raytrace_refract);
  SMP_addComponent(world, "fresnel", SMP_shadernode_raytrace_fresnel);
  SMP_registerNodeLibrary(world);
}

// ---- The "object" root node ----

SMP_node* TR_atmosphereRoot(TR_World* world) {
  if (!world || !world->atmosphere.nodes || world->atmosphere.numNodes <= 0) return nullptr;
  SMP_node* first = &world->atmosphere.nodes[0];
  // A first node without an evaluator counts as no atmosphere, which lets TR_render_shade call the
  // evaluator without a test of its own.
  return first->evaluator ? first : nullptr;
}

// The root hands its results back through the globals and returns black in every case. Modes 0, 3
// and 4 evaluate inputs 0 and 1 into Ci and Oi; mode 1 moves P by input 2 and mode 2 by input 3,
// the bump and displacement heights.
TR_rgbColor SMP_shadernode_object(TR_World* world, SMP_node* node, TR_Globals* globals, int) {
  if (!node || !globals || !world) return TR_rgbColor{0, 0, 0};
  const int mode = world->shadingMode;
  if (mode < 0 || mode > 4) return TR_rgbColor{0, 0, 0};
  float incoming[3];
  // The tree below sees a unit N, but the move uses the normal as it came in, and the caller gets
  // that one back at the end.
  memcpy(incoming, globals->N, sizeof(incoming));
  unit3(globals->N);
  if (mode == 0 || mode == 3 || mode == 4) {
    world->lightLoopRestart = 1;
    // Oi starts from Os before the colour tree runs, because nodes in it may change Oi. The
    // opacity input is then multiplied onto whatever Oi the evaluations left.
    memcpy(globals->Oi, globals->Os, sizeof(globals->Oi));
    const TR_rgbColor c = SMP_dispatchColorNode(world, node, globals, 0);
    globals->Ci[0] = c.r, globals->Ci[1] = c.g, globals->Ci[2] = c.b;
    const TR_rgbColor o = SMP_dispatchColorNode(world, node, globals, 1);
    globals->Oi[0] *= o.r, globals->Oi[1] *= o.g, globals->Oi[2] *= o.b;
    // Opacity is a share of the light a surface stops: one past 1 would let
    // it cover more than the transparent surfaces before it leave over, and
    // an infinite one gives no number where it is weighed across a
    // micropolygon.
    for (float& v : globals->Oi) {
      if (v > 1.0f) v = 1.0f;
      if (v < 0.0f) v = 0.0f;
    }
    // Only mode 0 cleans the colour: a value that is not a number becomes 0 and large ones stop at
    // 100000, while negative ones pass. Modes 3 and 4 keep it as evaluated.
    if (mode == 0)
      for (float& v : globals->Ci) {
        if (std::isnan(v)) v = 0.0f;
        if (v > 100000.0f) v = 100000.0f;
      }
    world->lightLoopRestart = 1;
  } else {
    const int input = mode == 1 ? 2 : 3;
    const bool run = mode == 1 || (world->allowDisplacement && node->inputSize >= 4);
    // An unlinked height input moves nothing, whatever constant it holds.
    if (run && linked(node, input)) {
      const float h = SMP_dispatchFloatNode(world, node, globals, input);
      // A height of no number or an infinite one (a division by zero in the
      // tree below gives them) would leave the point nowhere: the normals of
      // its grid, worked out from the moved points, turn away from the eye
      // and the whole prop is lost. Such a point stays where it is.
      float moved[3];
      bool finite = true;
      for (int k = 0; k < 3; ++k) {
        // A height of 0.1 along a unit normal moves the point by 1 world unit. The length of the
        // incoming normal scales the move as well.
        moved[k] = globals->P[k] + 10.0f * h * incoming[k];
        finite = finite && std::isfinite(moved[k]);
      }
      if (finite) memcpy(globals->P, moved, sizeof(moved));
    }
  }
  memcpy(globals->N, incoming, sizeof(incoming));
  return TR_rgbColor{0, 0, 0};
}

// ---- Shading globals of a grid vertex ----

void TR_render_setupGlobals(TR_World* world, TR_Globals* g, TR_Object* object, int index) {
  // Fields not set below stay zero, among them the derivatives of a grid one vertex wide and the
  // extra outputs that TR_render_shade copies back. The object needs a first grid and index has to
  // lie inside it.
  memset(g, 0, sizeof(*g));
  g->ior = 1.0f;
  g->frameNumber = world->frameNumber;
  if (world->camera) memcpy(g->E, world->camera->eyePosition, sizeof(g->E));
  // White and opaque are the starting values: the object node begins Oi with Os, and the fallback
  // shading multiplies by Cs.
  for (int k = 0; k < 3; ++k) g->Cs[k] = g->Os[k] = 1.0f;
  TR_Grid const& grid = object->grids[0];
  const int nu = grid.nu, nv = grid.nv;
  TR_CV const* cvs = grid.cvs;
  TR_CV const& cv = cvs[index];
  const TR_point3f P = TR_objectToWorld(world, object, 0, pt(cv.P));
  store(g->P, P);
  // The straight distance between the first and last motion samples; samples in between are not
  // looked at. The last grid must use the same vertex numbering as the first.
  if (object->motionSamples >= 2) {
    const int last = object->motionSamples - 1;
    const TR_point3f Q = TR_objectToWorld(world, object, last, pt(object->grids[last].cvs[index].P));
    g->motionLength = std::sqrt((Q.x - P.x) * (Q.x - P.x) + (Q.y - P.y) * (Q.y - P.y) + (Q.z - P.z) * (Q.z - P.z));
  }
  memcpy(g->Pdelta, cv.Pdelta, sizeof(g->Pdelta));
  memcpy(g->PRef, cv.PRef, sizeof(g->PRef));
  memcpy(g->screenP, cv.screenP, sizeof(g->screenP));
  memcpy(g->N, cv.N, sizeof(g->N));
  // Grid winding can put the geometric normals on the other side of the surface from N. Both are
  // flipped to N's side, which the facing test in TR_render_shade relies on.
  const float ngSign = dot3(cv.Ng, cv.N) < 0 ? -1.0f : 1.0f;
  const float origSign = dot3(cv.NgOrig, cv.N) < 0 ? -1.0f : 1.0f;
  for (int k = 0; k < 3; ++k) {
    g->Ng[k] = cv.Ng[k] * ngSign;
    g->NgOrig[k] = cv.NgOrig[k] * origSign;
  }

  // Vertices are stored row by row: index 7 in a grid with nu = 5 is column 2 of row 1.
  const int col = index % nu, row = index / nu;
  g->u = cv.s;
  g->v = cv.t;
  if (object->hasUniformST) {
    g->s = object->uniformST[0];
    g->t = object->uniformST[1];
    // With a single s, t for the whole object there is no difference between vertices to measure,
    // so a fixed small width stands in.
    g->du = g->dv = 0.001;
  } else {
    g->s = cv.s;
    g->t = cv.t;
    // The texture width is measured to the diagonal neighbour, stepping back at the last column or
    // row. With a single column dc is -1 and the vertex's own column is used; the lower bound then
    // keeps the width above zero.
    const int dc = col + 1 < nu ? col + 1 : col - 1;
    const int dr = row + 1 < nv ? row + 1 : row - 1;
    const int diagonal = (dr >= 0 ? dr : row) * nu + (dc >= 0 ? dc : col);
    g->du = std::fmax(std::fabs(cv.s - cvs[diagonal].s), 1.1920928955078125e-07);
    g->dv = std::fmax(std::fabs(cv.t - cvs[diagonal].t), 1.1920928955078125e-07);
  }
  g->gridDu = 1.0 / nu;
  g->gridDv = 1.0 / nv;

  // One-sided difference to a neighbour. At the last column or row the neighbour lies before the
  // vertex, and sign -1 keeps the derivative pointing the same way. The scale is the inverse of
  // gridDu or gridDv: with nu = 8, a neighbour 0.5 away gives a dPdu of length 4.
  auto derivative = [&](int neighbour, float sign, float scale, float* dP, float* dS, float* dN) {
    TR_CV const& other = cvs[neighbour];
    const TR_point3f Q = TR_objectToWorld(world, object, 0, pt(other.P));
    const float q[3] = {Q.x, Q.y, Q.z};
    for (int k = 0; k < 3; ++k) {
      dP[k] = sign * (q[k] - g->P[k]) * scale;
      dS[k] = sign * (other.screenP[k] - cv.screenP[k]) * scale;
      dN[k] = sign * (other.N[k] - cv.N[k]) * scale;
    }
  };
  if (nu > 1)
    derivative(col + 1 < nu ? index + 1 : index - 1, col + 1 < nu ? 1.0f : -1.0f, float(nu), g->dPdu, g->dScreenPdu,
               g->dNdu);
  if (nv > 1)
    derivative(row + 1 < nv ? index + nu : index - nu, row + 1 < nv ? 1.0f : -1.0f, float(nv), g->dPdv, g->dScreenPdv,
               g->dNdv);

  double I[3] = {double(g->P[0]) - g->E[0], double(g->P[1]) - g->E[1], double(g->P[2]) - g->E[2]};
  const double l = std::sqrt(I[0] * I[0] + I[1] * I[1] + I[2] * I[2]);
  for (int k = 0; k < 3; ++k) g->I[k] = l > 0 ? float(I[k] / l) : 0.0f;

  TR_Attribute* attribute = attributeOf(world, object);
  if (attribute && (attribute->flags & TR_ATTR_EVAL_COLOR_BEFORE_OPACITY)) {
    memcpy(g->tangentS, g->dPdu, sizeof(g->tangentS));
    unit3(g->tangentS);
  } else if (nu > 1 && nv > 1) {
    // Neighbours beyond the last column or row are mirrored through the vertex.
    auto neighbour = [&](int di, int dj, float p[3], float st[2]) {
      const int c = col + di, r = row + dj;
      if (c < nu && r < nv) {
        TR_CV const& o = cvs[r * nu + c];
        store(p, TR_objectToWorld(world, object, 0, pt(o.P)));
        st[0] = o.s, st[1] = o.t;
        return;
      }
      // Mirroring continues the grid in a straight line: s = 1.0 after 0.9 gives 1.1 for the
      // absent neighbour. It needs a vertex before this one, hence the test for nu > 1 and nv > 1.
      TR_CV const& o = cvs[(row - dj) * nu + (col - di)];
      const TR_point3f m = TR_objectToWorld(world, object, 0, pt(o.P));
      p[0] = 2 * g->P[0] - m.x, p[1] = 2 * g->P[1] - m.y, p[2] = 2 * g->P[2] - m.z;
      st[0] = 2 * cv.s - o.s, st[1] = 2 * cv.t - o.t;
    };
    float p1[3], p2[3], st1[2], st2[2];
    neighbour(1, 0, p1, st1);
    neighbour(0, 1, p2, st2);
    const float s0 = cv.s, t0 = cv.t;
    for (int k = 0; k < 3; ++k) {
      // The three weights add up to zero, so P cancels and a direction remains: tangentT is the
      // one along which s does not change, tangentS the one along which t does not. If s grows by
      // 0.1 per column and t by 0.1 per row, tangentS points to the next column and tangentT away
      // from the next row.
      g->tangentT[k] = (st1[0] - st2[0]) * g->P[k] + (st2[0] - s0) * p1[k] + (s0 - st1[0]) * p2[k];
      g->tangentS[k] = (st1[1] - st2[1]) * g->P[k] + (st2[1] - t0) * p1[k] + (t0 - st1[1]) * p2[k];
    }
    unit3(g->tangentT);
    unit3(g->tangentS);
  }

  // This state lives in the world and outlasts a vertex; it is put back here so that what one
  // vertex's shading left behind does not reach the next.
  world->lightLoopRestart = 1;
  world->reducedShadowSamples = 0;
  world->noLightSpecular = 0;
  world->currentPrimitive = nullptr;
  world->rayWeight = 1.0f;
  world->shadowSampleScale = 1.0f;
  g->inLightLoop = 0;
}

// Writes Ng of cvs from its own points, taking just the size and transform from the object. The
// callers can thus pass a scratch copy and leave the object's grid untouched.
void TR_render_calculateGeometricNormals(TR_World* world, TR_Object* object, TR_CV* cvs) {
  if (!object || !object->grids || !cvs) return;
  const int nu = object->grids[0].nu, nv = object->grids[0].nv;
  // Each vertex serves up to four quads: it goes to world space once.
  TR_Attribute const* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  std::vector<TR_point3f> inWorld(nu > 0 && nv > 0 ? size_t(nu) * size_t(nv) : 0);
  for (size_t k = 0; k < inWorld.size(); ++k) inWorld[k] = TR_objectToWorld_ASI(attribute, 0, pt(cvs[k].P));
  // A quad without area has no normal, so the vertex takes the last one found, or +z before there
  // is any. A grid with a single row or column gets +z throughout.
  float previous[3] = {0, 0, 1};
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      // Vertices of the last column and row have no quad of their own and use the one before.
      const int qi = i + 1 < nu ? i : i - 1, qj = j + 1 < nv ? j : j - 1;
      TR_CV& cv = cvs[j * nu + i];
      if (qi < 0 || qj < 0) {
        memcpy(cv.Ng, previous, sizeof(previous));
        continue;
      }
      const int a = qj * nu + qi;
      const TR_point3f A = inWorld[size_t(a)], B = inWorld[size_t(a + 1)];
      const TR_point3f C = inWorld[size_t(a + nu + 1)], D = inWorld[size_t(a + nu)];
      // The normal is the cross product of the quad's diagonals, which also serves quads that are
      // not flat. With columns along +x and rows along +y, a unit square gives (1, -1, 0) x (-1,
      // -1, 0) = (0, 0, -2), so its normal is -z.
      const double e1[3] = {double(B.x) - D.x, double(B.y) - D.y, double(B.z) - D.z};
      const double e2[3] = {double(A.x) - C.x, double(A.y) - C.y, double(A.z) - C.z};
      const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (l > 0)
        for (int k = 0; k < 3; ++k) previous[k] = float(n[k] / l);
      memcpy(cv.Ng, previous, sizeof(previous));
    }
}

namespace {
// Runs the root node in a moving mode for every vertex; out receives the
// moved points in object space.
void movePoints(TR_World* world, TR_Object* object, SMP_node* root, int mode, TR_CV* out) {
  TR_Grid const& grid = object->grids[0];
  const int count = grid.nu * grid.nv;
  for (int i = 0; i < count; ++i) {
    TR_Globals g;
    world->rayIor = 1.0f;
    TR_render_setupGlobals(world, &g, object, i);
    world->shadingMode = mode;
    // A slot does not record which vertex it was filled for; without clearing, a cached result of
    // the previous vertex could be returned for this one.
    SMP_clearNodeCache(world, root, 0);
    SMP_shadernode_object(world, root, &g, 0);
    // Moved points go to out while setup keeps reading the object's grid, so the neighbours used
    // for derivatives stay unmoved.
    store(out[i].P, TR_worldToObject(world, object, 0, pt(g.P)));
  }
}

// The smooth normal n bent by the change of the geometric normal from
// before to after. The grid's winding may give geometric normals on the
// other side of the surface from n (a polygon wound counter-clockwise about
// its normal does): the change is then taken from that side, or a raised
// bump would shade as a dent.
void bend(float n[3], float const* before, float const* after) {
  // For n = (0, 0, 1), before = (0, 0, -1) and after = (0.6, 0, -0.8), the change is (0.6, 0,
  // 0.2); taken from the other side it gives n = (-0.6, 0, 0.8).
  const float side = dot3(n, before) < 0.0f ? -1.0f : 1.0f;
  for (int k = 0; k < 3; ++k) n[k] += side * (after[k] - before[k]);
  unit3(n);
}

// Bump changes N and leaves P alone. Without the smooth-normal flag, N becomes the geometric
// normal of the bumped points.
void bendNormals(TR_Object* object, TR_CV* cvs, TR_CV const* bumped) {
  TR_Grid const& grid = object->grids[0];
  for (int i = 0; i < grid.nu * grid.nv; ++i) {
    TR_CV& cv = cvs[i];
    float const* ng = bumped[i].Ng;
    if (object->flags & TR_OBJ_KEEP_SMOOTH_NORMAL) {
      bend(cv.N, cv.Ng, ng);
    } else {
      memcpy(cv.N, ng, 3 * sizeof(float));
    }
  }
}
}  // namespace

// Looks at the link alone, so it can be true while allowDisplacement is off.
bool TR_render_mayDisplace(TR_World* world, TR_Object* object) {
  if (!world || !object) return false;
  return linked(rootOf(world, object), 3);
}

// Prepares grid 0 for shading: projection, geometric normals, displacement, then the shading
// normal. Each path returns 0; whether the object dropped out shows in its flags.
int TR_render_displace(TR_World* world, TR_Object* object) {
  if (!world || !object || !object->grids || (object->flags & (TR_OBJ_CULLED | TR_OBJ_RELEASED))) return 0;
  TR_objects_projectToScreen(world, object);
  // Projection can cull or release the object, so the flags are tested again before the grid is
  // used, here and after the second projection.
  if (object->flags & (TR_OBJ_CULLED | TR_OBJ_RELEASED)) return 0;
  TR_Grid& grid = object->grids[0];
  const int count = grid.nu * grid.nv;
  for (int i = 0; i < count; ++i) {
    grid.cvs[i].shaded = 0;
    memset(grid.cvs[i].Pdelta, 0, sizeof(grid.cvs[i].Pdelta));
  }
  TR_render_calculateGeometricNormals(world, object, grid.cvs);
  // Taken before any point moves: NgOrig is the reference from which the smooth normal is bent
  // below.
  for (int i = 0; i < count; ++i) memcpy(grid.cvs[i].NgOrig, grid.cvs[i].Ng, sizeof(grid.cvs[i].Ng));
  SMP_node* root = rootOf(world, object);
  if (root && world->allowDisplacement && linked(root, 3)) {
    // The scratch grid is allocated once, kept in the world and shared by displacement and bump.
    // It holds 16384 vertices, such as 128 x 128; a larger grid returns here with its points
    // unmoved.
    if (!world->scratchGrid) world->scratchGrid = static_cast<TR_CV*>(calloc(16384, sizeof(TR_CV)));
    if (!world->scratchGrid || count > 16384) return 0;
    float before[3];
    for (int i = 0; i < count; ++i) {
      TR_Globals g;
      world->rayIor = 1.0f;
      TR_render_setupGlobals(world, &g, object, i);
      memcpy(before, g.P, sizeof(before));
      world->shadingMode = 2;
      SMP_clearNodeCache(world, root, 0);
      SMP_shadernode_object(world, root, &g, 0);
      store(grid.cvs[i].P, TR_worldToObject(world, object, 0, pt(g.P)));
      // The offset leads back from the displaced point to the original in world space: a point
      // raised from z = 2 to z = 3 stores -1.
      for (int k = 0; k < 3; ++k) grid.cvs[i].Pdelta[k] = before[k] - g.P[k];
    }
    // Ng of the displaced grid goes to a copy, so N can be bent by the change.
    memcpy(world->scratchGrid, grid.cvs, size_t(count) * sizeof(TR_CV));
    // Normals need neighbouring points, so they are computed after the whole grid has moved.
    TR_render_calculateGeometricNormals(world, object, world->scratchGrid);
    for (int i = 0; i < count; ++i) {
      TR_CV& cv = grid.cvs[i];
      if (object->flags & TR_OBJ_KEEP_SMOOTH_NORMAL) {
        bend(cv.N, cv.NgOrig, world->scratchGrid[i].Ng);
      } else {
        memcpy(cv.N, world->scratchGrid[i].Ng, sizeof(cv.N));
      }
      memcpy(cv.Ng, world->scratchGrid[i].Ng, sizeof(cv.Ng));
    }
    // The screen positions of the first projection belong to the undisplaced points.
    TR_objects_projectToScreen(world, object);
    if (object->flags & (TR_OBJ_CULLED | TR_OBJ_RELEASED)) return 0;
  }
  // Prepasses other than 3, and display mode 2, stop here with displaced geometry and no bump.
  if (!root || world->displayMode == 2 || (world->isPrepass != 0 && world->isPrepass != 3)) return 0;
  if (!linked(root, 2)) {
    if (!(object->flags & TR_OBJ_KEEP_SMOOTH_NORMAL))
      for (int i = 0; i < count; ++i) memcpy(grid.cvs[i].N, grid.cvs[i].Ng, sizeof(grid.cvs[i].N));
    return 0;
  }
  if (!world->scratchGrid) world->scratchGrid = static_cast<TR_CV*>(calloc(16384, sizeof(TR_CV)));
  if (!world->scratchGrid || count > 16384) return 0;
  // Bump starts from the displaced points: they are copied, moved in the copy, and the copy's
  // normals bend N of the real grid.
  memcpy(world->scratchGrid, grid.cvs, size_t(count) * sizeof(TR_CV));
  movePoints(world, object, root, 1, world->scratchGrid);
  TR_render_calculateGeometricNormals(world, object, world->scratchGrid);
  bendNormals(object, grid.cvs, world->scratchGrid);
  return 0;
}

// ---- Vertex shading ----

TR_rgbColor TR_render_shade(TR_World* world, TR_Object* object, int index) {
  TR_CV& cv = object->grids[0].cvs[index];
  if (world->randomTable) {
    TR_CV const& first = object->grids[0].cvs[0];
    // A screen place past a long's range (or no number) starts the table at 0.
    const float at = 4325.0f * first.screenP[0] + float(index) + 163.0f * first.screenP[1];
    // The start depends on the grid's screen place and the vertex, not on the thread. A first
    // vertex at (10, 20) with index 5 gives 43250 + 5 + 3260 = 46515; a negative remainder is
    // wrapped into the table below.
    long e = at > -9.0e18f && at < 9.0e18f ? long(at) % 49152 : 0;
    if (e < 0) e += 49152;
    world->randomIndex = int(world->randomTable->values[e] * 49152.0f);
  }
  world->shadingObject = object;
  // A dropped object still gets a result, black and fully transparent, and is marked shaded so
  // that the vertex does not stay pending.
  if (object->flags & (TR_OBJ_CULLED | TR_OBJ_RELEASED)) {
    memset(cv.Ci, 0, sizeof(cv.Ci));
    memset(cv.Oi, 0, sizeof(cv.Oi));
    __atomic_store_n(&cv.shaded, uint8_t(1), __ATOMIC_RELEASE);
    world->shadingObject = nullptr;
    return TR_rgbColor{0, 0, 0};
  }
  world->currentObjectId = object->objectId;
  world->rayIor = 1.0f;
  TR_Globals g;
  TR_render_setupGlobals(world, &g, object, index);
  world->shadingMode = 0;
  // The node cache serves this one vertex: cleared before the tree runs and switched off again
  // afterwards, before the atmosphere is evaluated.
  world->nodeCacheOn = 1;
  SMP_node* root = rootOf(world, object);
  if (root) SMP_clearNodeCache(world, root, 0);
  auto facing = [&](float* n) {
    // NgOrig pointing along the view direction means that the surface is seen from behind, so the
    // normal is flipped towards the eye; translucency turns it to the far side instead.
    float sign = dot3(g.NgOrig, g.I) > 0 ? -1.0f : 1.0f;
    if (world->translucencyOn) sign = -sign;
    for (int k = 0; k < 3; ++k) n[k] *= sign;
  };
  if (root) {
    if (world->isPrepass == 1) {
      unit3(g.Ng);
      facing(g.Ng);
      memcpy(g.N, g.Ng, sizeof(g.N));
    } else if (world->displayMode == 2) {
      // Mode 3 evaluates the same colour and opacity inputs as mode 0 but without the limits on
      // Ci.
      world->shadingMode = 3;
    }
    SMP_shadernode_object(world, root, &g, 0);
  } else {
    // Without a surface tree the object shades as an opaque white diffuse surface with a
    // highlight, using an eye-facing copy of N.
    float Nf[3];
    memcpy(Nf, g.N, sizeof(Nf));
    facing(Nf);
    const TR_point3f V{-g.I[0], -g.I[1], -g.I[2]};
    for (int k = 0; k < 3; ++k) g.Oi[k] = 1.0f;
    float diffuse[3] = {0, 0, 0};
    while (illuminance(world, &g, pt(g.P), nullptr, 3.1415927f)) {
      const float d = dot3(g.L, Nf);
      // The cone angle of pi excludes no direction, so lights behind the surface are dropped by
      // this test.
      if (d > 0)
        for (int k = 0; k < 3; ++k) diffuse[k] += g.Cl[k] * g.lightVisibility[k] * d;
    }
    const TR_rgbColor spec = specular(world, &g, pt(g.P), pt(Nf), V, 0.05f);
    g.Ci[0] = g.Cs[0] * diffuse[0] + spec.r;
    g.Ci[1] = g.Cs[1] * diffuse[1] + spec.g;
    g.Ci[2] = g.Cs[2] * diffuse[2] + spec.b;
  }
  world->nodeCacheOn = 0;
  memcpy(cv.Oi, g.Oi, sizeof(cv.Oi));
  memcpy(cv.Ci, g.Ci, sizeof(cv.Ci));
  cv.shadeScalar = g.extraScalar;
  // From here these three fields hold shader outputs, zero where no node wrote one.
  // TR_render_setupGlobals reads the same fields as inputs, so their geometric values are gone
  // after shading.
  memcpy(cv.PRef, g.extraOut2, sizeof(cv.PRef));
  memcpy(cv.Pdelta, g.extraOut3, sizeof(cv.Pdelta));
  memcpy(cv.NgOrig, g.extraOut4, sizeof(cv.NgOrig));
  if (world->isPrepass == 0) {
    // The atmosphere's first node sees the surface's colour in Ci and gives
    // the colour the eye receives through the air.
    if (SMP_node* atmosphere = TR_atmosphereRoot(world)) {
      SMP_clearNodeCache(world, atmosphere, 0);
      const TR_rgbColor seen = atmosphere->evaluator(world, atmosphere, &g, -1);
      // Only the colour is replaced: cv.Oi was stored earlier, so the atmosphere cannot change the
      // surface's opacity.
      g.Ci[0] = seen.r, g.Ci[1] = seen.g, g.Ci[2] = seen.b;
      memcpy(cv.Ci, g.Ci, sizeof(cv.Ci));
    }
  }
  // The flag is written last, with release order: a thread that reads it as 1 with acquire order
  // also sees the finished colour and opacity.
  __atomic_store_n(&cv.shaded, uint8_t(1), __ATOMIC_RELEASE);
  world->shadingObject = nullptr;
  return TR_rgbColor{cv.Ci[0], cv.Ci[1], cv.Ci[2]};
}

TR_rgbColor specular(TR_World* world, TR_Globals* g, TR_point3f P, TR_point3f N, TR_point3f V, float roughness) {
  // The fallback's roughness of 0.05 gives exponent 80. Values below 0.002, zero included, take
  // the fixed exponent near 2000, which avoids dividing by zero.
  const float e = roughness < 0.002f ? 1999.9998779296875f : 4.0f / roughness;
  TR_rgbColor sum{0, 0, 0};
  const float n[3] = {N.x, N.y, N.z};
  while (illuminance(world, g, P, nullptr, 3.1415927f)) {
    // L + V gives the half vector, so V has to point from the surface to the eye.
    float H[3] = {g->L[0] + V.x, g->L[1] + V.y, g->L[2] + V.z};
    unit3(H);
    const float b = dot3(n, H);
    if (b > 0.001f) {
      float w = std::pow(b, e);
      // The lower bound leaves a faint highlight wherever b passes the test: 0.9 to the power 80
      // is about 0.0002 and is raised to 0.001. The upper bound catches a b rounded slightly above
      // 1.
      w = w < 0.001f ? 0.001f : (w > 1.0f ? 1.0f : w);
      sum.r += g->ClSpecular[0] * g->lightVisibility[0] * w;
      sum.g += g->ClSpecular[1] * g->lightVisibility[1] * w;
      sum.b += g->ClSpecular[2] * g->lightVisibility[2] * w;
    }
  }
  return sum;
}

