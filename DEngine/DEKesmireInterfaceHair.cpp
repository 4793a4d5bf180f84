// Hair props into the render world: one cubic, non-periodic curves
// primitive per prop, a curve per strand with its root and tip widths, a
// texture coordinate and a reference point, and a second motion sample.
#include <algorithm>
#include <cstring>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEKesmireInterface.h"
#include "DEKesmireRi.h"
#include "DEKesmireShaderTree.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "MEObject.h"
#include "PB_Assert.h"
#include "TR_Records.h"

// Draws one visible hair prop as a single curves call inside an object block and an attribute
// block, both closed on each way out once they are open. Material names are first resolved to
// materials; the strands' corners are then checked and counted before anything is allocated.
// Positions, widths, texture coordinates and reference points go into flat arrays that share one
// strand order, so a strand's place in one array fixes its place in the others. Shading rate,
// surface and visibility flags are set before the curves, and the arrays are freed last.
extern unsigned char gDoingDepthRender;

namespace {

// Factor from world-space coordinates to render units, so 0.5 becomes 516. Current points,
// previous points and per-hair root points must all use it, or the motion sample and the
// references would drift away from the curves. Hair widths are passed on without it.
const float kUnits = 1032.0f;

void Inconsistent(unsigned line) { PB_CallAssert_("DEngine/DEKesmireInterfaceHair", line); }

// The arrays of one prop, made with the world's allocator and given back
// on every path.
struct HairArrays {
  DEKesmireRiCalls& ri;
  TR_World* world;
  // The pointers start null because the destructor hands every one of them to Free, including
  // those an early return left unmade.
  float* positions = nullptr;
  float* motion = nullptr;
  int* counts = nullptr;
  float* roots = nullptr;
  float* tips = nullptr;
  float* st = nullptr;
  float* reference = nullptr;

  HairArrays(DEKesmireRiCalls& calls, TR_World* w) : ri(calls), world(w) {}
  // Runs after the return value has been worked out, so the curves call and the closing of both
  // blocks are finished before the arrays go away.
  ~HairArrays() {
    for (void* block : {static_cast<void*>(positions), static_cast<void*>(motion), static_cast<void*>(counts),
                        static_cast<void*>(roots), static_cast<void*>(tips), static_cast<void*>(st),
                        static_cast<void*>(reference)})
      ri.Free(world, block);
  }
  // A count of zero or less gives null without asking the allocator, so a caller that reads null
  // as failure must ask for at least one element. The block is not initialised here.
  template <typename T>
  T* Make(long count) {
    return count > 0 ? static_cast<T*>(ri.Allocate(world, sizeof(T) * static_cast<unsigned long>(count))) : nullptr;
  }
};

}  // namespace

// Returns 0 both for a prop that was drawn and for one that was skipped, and -1 only when the
// actor has no geometry or edge list. That test comes before the type test, so an actor of another
// kind without geometry also gives -1.
int DEKesmireInterface::AddHairActor(DEActor3D* actor) {
  DEKesmireRiCalls& ri = *mRi;
  if (!actor || (mWorld && ri.CantContinue(mWorld))) return 0;
  GEOM* geom = actor->Geom();
  EDGELIST* edges = actor->DList();
  if (!geom || !edges) return -1;
  if (!actor->IsA(DESceneObject::kHairProp) || !actor->IsActuallyVisible()) return 0;
  const DEActorRenderAttributes& attributes = actor->RenderAttributes();
  const bool castsShadow = (actor->Flags() & DEActor3D::kFlagCastsShadows) != 0;
  // A prop that casts no shadows is dropped from a shadow pass altogether; in other passes it is
  // drawn but flagged as invisible in shadows further down.
  if (!(attributes.visibility & 0x1) || (mShadowRenderMode && !castsShadow)) return 0;
  if (geom->numbElems <= 0 || !actor->GetOnOff()) return 0;
  auto* hair = static_cast<DEHairProp*>(actor);
  DEKesmireOptions* options = KesmireOptionsPtr();
  DEScene* scene = actor->Scene();
  DECamera* camera = scene ? scene->fCurrentCamera : nullptr;
  // Only a first answer: blur is switched off again below when there are no previous points or no
  // memory for the second sample.
  bool blur = options->motionBlur && camera && camera->ShutterOpen() != camera->ShutterClose();

  ri.ObjectBegin(mWorld);
  for (long i = 0; i < geom->NumMaterials(); ++i) {
    BGeomMaterial* slot = geom->Material(i);
    if (!slot) continue;
    // Slots know their material by name only. A figure's part looks the name up in the figure, and
    // the result is stored whatever it is; otherwise the actor's own materials are searched, the
    // first match wins, and a slot without a match keeps what it had.
    if (actor->Figure() && !(actor->Flags() & DEActor3D::kFlagOwnMaterials)) {
      geom->SetMaterialMtl(i, actor->Figure()->FindMaterialByInternalName(slot->Name()));
    } else {
      for (long m = 0; m < actor->NumOwnMaterials(); ++m)
        if (MEMaterial* own = actor->OwnMaterial(m); own && strcmp(own->InternalName().c_str(), slot->Name()) == 0) {
          geom->SetMaterialMtl(i, own);
          break;
        }
    }
  }
  ri.AttributeBegin(mWorld);
  if (mWorld && ri.CantContinue(mWorld)) {
    // Both blocks are already open here, so they are closed in reverse order before leaving.
    ri.AttributeEnd(mWorld);
    ri.ObjectEnd(mWorld);
    return 0;
  }
  ri.Orientation(mWorld, "rh");
  if (!castsShadow) ri.FlagAttribute(mWorld, "raytracer", "visibleinshadows", false);
  ri.FlagAttribute(mWorld, "shadows", "canbetransparent", true);
  ri.FlagAttribute(mWorld, "shadows", "evalcolorbeforeopacity", true);

  MEObject* object = actor->MeObject();
  MEGeom* me = object ? object->Geom() : nullptr;
  // The mesh engine's count can exceed numbVerts. Corners are checked against n, while the
  // world-space array holds only worldCount entries, so a valid corner may still need mapping
  // before it can index that array.
  const long n = me ? me->NumVerts(true) : geom->numbVerts;
  const long strands = geom->numbElems;
  VERTEX* world = actor->WorldSpaceVerts();
  const long worldCount = geom->numbVerts;
  HairArrays arrays(ri, mWorld);
  auto end = [&]() {
    ri.AttributeEnd(mWorld);
    ri.ObjectEnd(mWorld);
    return 0;
  };
  // The curves take each strand's points one strand after the other, so
  // they are gathered through the strands' corners: a mesh whose lines do
  // not list their vertices in order (as a line file may) still draws every
  // strand through its own points. Corners that do not fit end the prop.
  long total = 0;
  for (long j = 0; j < strands; ++j) {
    const ELEMENT* el = geom->ElemAt(j);
    // The corner range must lie inside the set list: start 8 with 4 corners fits a list of 12 but
    // not one of 11. An empty strand passes and adds no points.
    if (el->numbSets < 0 || el->start < 0 || el->start + el->numbSets > geom->numbSets) {
      Inconsistent(__LINE__);
      return end();
    }
    for (long v = 0; v < el->numbSets; ++v)
      if (const long corner = geom->sets[el->start + v]; corner < 0 || corner >= n) {
        Inconsistent(__LINE__);
        return end();
      }
    total += el->numbSets;
  }
  if (!world || worldCount <= 0 || n <= 0) {
    Inconsistent(__LINE__);
    return end();
  }
  // Room for at least one point keeps a prop of empty strands from getting null out of Make, which
  // is read as failure below.
  const long points = std::max<long>(total, 1);
  arrays.positions = arrays.Make<float>(points * 3);
  if (!arrays.positions) return end();
  std::vector<VERTEX>& previous = actor->PreviousWorldPoints();
  if (blur && !previous.empty()) {
    arrays.motion = arrays.Make<float>(points * 3);
    // Failing to get the second block costs only the blur; the prop is still drawn from its
    // current points.
    blur = arrays.motion != nullptr;
  } else {
    blur = false;
  }
  arrays.counts = arrays.Make<int>(strands);
  arrays.roots = arrays.Make<float>(strands);
  arrays.tips = arrays.Make<float>(strands);
  arrays.st = arrays.Make<float>(strands * 2);
  // The engine reads reference points per point, as it reads "P": each
  // strand's one reference point is given to every point of the strand.
  arrays.reference = arrays.Make<float>(std::max<long>(total, 1) * 3);
  if (!arrays.counts || !arrays.roots || !arrays.tips || !arrays.st || !arrays.reference) return end();
  // The previous points are indexed by mesh corner, so they are used only when there is exactly
  // one per mesh vertex. With any other count the second sample repeats the current positions and
  // the prop stands still.
  const bool ownPrevious = static_cast<long>(previous.size()) == n;
  // The point counter runs on across strands: after a strand of 4 corners, a second one of 3 fills
  // points 4 to 6, which are floats 12 to 20.
  for (long j = 0, point = 0; j < strands; ++j) {
    const ELEMENT* el = geom->ElemAt(j);
    for (long v = 0; v < el->numbSets; ++v, ++point) {
      const long i = geom->sets[el->start + v];
      // Vertices the mesh engine added repeat the point they were split from.
      long k = i < worldCount ? i : (me ? me->OrigVertIndex(static_cast<int>(i)) : 0);
      // An index that still falls outside the world-space array is replaced by vertex 0, which
      // keeps the read below in bounds.
      if (k < 0 || k >= worldCount) k = 0;
      // Reads x, y and z as three consecutive floats, so VERTEX must keep them adjacent and in
      // that order.
      for (int c = 0; c < 3; ++c) arrays.positions[point * 3 + c] = (&world[k].x)[c] * kUnits;
      if (blur)
        for (int c = 0; c < 3; ++c)
          arrays.motion[point * 3 + c] =
              ownPrevious ? (&previous[static_cast<size_t>(i)].x)[c] * kUnits : arrays.positions[point * 3 + c];
    }
  }
  ri.SeedRandom(mWorld, 64);

  DEHairGrowthGroup* group = hair->GrowthGroup();
  BArray<DEPerHairData>& records = hair->PerHairData();
  // All or nothing: with fewer records than strands, every strand takes its first point as its
  // reference instead.
  const bool ownRoots = records.GetCount() >= strands;
  const GEOM_TEXTURE* texture = geom->texture;
  long point = 0;
  for (long j = 0; j < strands; ++j) {
    const ELEMENT* el = geom->ElemAt(j);
    if (el->type != GEOM_ELEM_LINE) Inconsistent(__LINE__);
    // The greater end of the width range at the root, the smaller at the tip.
    arrays.roots[j] = group ? group->HairWidth(1) : 1.0f;
    arrays.tips[j] = group ? group->HairWidth(0) : 0.5f;
    float ref[3];
    // The strand's first corner is its first point in the position array.
    const long first = el->numbSets > 0 && point < total ? point : 0;
    for (int c = 0; c < 3; ++c) ref[c] = arrays.positions[first * 3 + c];
    if (ownRoots)
      for (int c = 0; c < 3; ++c) ref[c] = records[j].point[c] * kUnits;
    arrays.st[j * 2] = ref[0];
    arrays.st[j * 2 + 1] = ref[1];
    // Replaces the default coordinate, the reference point's x and y, with the mesh's own where
    // each index is in range. The path is range, set, vertex: a range starting at 12 whose
    // tsets[12] is 7 takes tverts[7]. Only the range's first entry counts, as a strand has one
    // coordinate pair.
    if (texture && j < texture->numbTRanges && texture->tranges[j].count > 0) {
      const long at = texture->tranges[j].start;
      const long t = at >= 0 && at < texture->numbTSets ? texture->tsets[at] : -1;
      if (t >= 0 && t < texture->numbTVerts) {
        arrays.st[j * 2] = texture->tverts[t].u;
        arrays.st[j * 2 + 1] = texture->tverts[t].v;
      }
    }
    // These counts must add up to total, since they tell the curves call how to divide the points
    // among the strands.
    arrays.counts[j] = static_cast<int>(el->numbSets);
    for (long v = 0; v < el->numbSets && point < total; ++v, ++point)
      for (int c = 0; c < 3; ++c) arrays.reference[point * 3 + c] = ref[c];
  }

  float rate = gDoingDepthRender ? 1.0f : attributes.shadingRate;
  // The indirect-light prepass shades more coarsely, and never below 1: a rate of 0.5 becomes 2.5,
  // while 0.1 becomes 0.5 and is raised to 1.
  if (mIndirectLightPrepass) {
    rate *= 5.0f;
    if (rate < 1.0f) rate = 1.0f;
  }
  ri.ShadingRate(mWorld, rate);
  // Outside autoMode 1 the preset overrides the option's own switch; if no preset is found, the
  // option's switch still decides.
  const DEKesmireAutoData* preset = options->autoMode != 1 ? DEKesmireOptions::AutoData(options->autoValue) : nullptr;
  const bool rayTracing = preset ? preset->allowRayTracing : options->allowRayTracing;
  const bool hiddenInReflections = !rayTracing || !actor->IsActuallyVisibleInReflections();
  if (hiddenInReflections) ri.FlagAttribute(mWorld, "raytracer", "visibleinreflections", false);

  if (geom->NumMaterials() > 0) {
    // The whole prop is one primitive under one surface, so the first strand's material stands for
    // all strands.
    const ELEMENT* first = geom->ElemAt(0);
    BGeomMaterial* slot = first->material < geom->NumMaterials() ? geom->Material(first->material) : nullptr;
    auto* material = slot ? static_cast<MEMaterial*>(slot->fMtl) : nullptr;
    if (!material) Inconsistent(__LINE__);
    MEMaterialLayer* layer = material ? material->Layer(0) : nullptr;
    auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
    // A missing material, layer or tree, or a tree without nodes, ends in the plain hair shader
    // with fixed colours.
    if (tree && tree->NumNodes() > 0) {
      PrepareMaterialTree(material, actor);
      if (!BindSurfaceTree(tree)) Inconsistent(__LINE__);
    } else {
      static float root[3] = {0.16f, 0.12f, 0.12f}, tip[3] = {0.16f, 0.12f, 0.12f}, specular[3] = {0.5f, 0.5f, 0.5f};
      DEKesmireRiParams params;
      params.Floats("Root_Color", root, 3);
      params.Floats("Tip_Color", tip, 3);
      params.Floats("Specular_Color", specular, 3);
      ri.Surface(mWorld, "hair.smp", params);
    }
    float bound = attributes.displacementBounds;
    // The largest of the three bounds wins, then is scaled by 10: 0.5, 1.2 and 0.8 give 12.
    if (options->minDisplacementBounds > bound) bound = options->minDisplacementBounds;
    if (mMaxDisplacement > bound) bound = mMaxDisplacement;
    bound *= 10.0f;
    DEKesmireRiParams displacement;
    displacement.Float("displacement", &bound);
    ri.Attribute(mWorld, "bound", displacement);
    if (hiddenInReflections) ri.FlagAttribute(mWorld, "raytracer", "visibleinreflections", false);
    ri.FlagAttribute(mWorld, "raytracer", "visibleinindirectlight", (attributes.visibility & 0x4) != 0);
    if (!mShadowRenderMode) ri.FlagAttribute(mWorld, "visibility", "camera", (attributes.visibility & 0x8) != 0);
  }

  // Sends one sample. Only "P" differs between calls; counts, widths, coordinates and references
  // are shared, so both motion samples have the same layout.
  auto curves = [&](float* points) {
    DEKesmireRiParams params;
    params.Floats("P", points, static_cast<int>(total * 3));
    params.Floats("rootwidth", arrays.roots, static_cast<int>(strands));
    params.Floats("tipwidth", arrays.tips, static_cast<int>(strands));
    params.Floats("stref", arrays.st, static_cast<int>(strands * 2));
    params.Floats("PRef", arrays.reference, static_cast<int>(total * 3));
    ri.Curves(mWorld, "cubic", static_cast<int>(strands), arrays.counts, "nonperiodic", params);
  };
  if (blur) {
    // The block announces two samples, so exactly two curves calls must follow: the current points
    // first, then the previous ones.
    ri.MotionBegin(mWorld, 2);
    curves(arrays.positions);
    curves(arrays.motion);
    ri.MotionEnd(mWorld);
  } else {
    curves(arrays.positions);
  }
  return end();
}
