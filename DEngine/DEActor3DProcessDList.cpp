// Drawing one geometry of an actor from its refreshed display list: the
// entry common to both passes and the line pass (single-pixel edges, or the
// arrays handed to the hidden-line renderer).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "BPixMap.h"
#include "CPB_Context3d.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEContextMaterial.h"
#include "DEDisplayGlobals.h"
#include "DELight.h"
#include "DEScene.h"
#include "DESceneBackground.h"
#include "MEM.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "PB_Window.h"

namespace {

void SetDone(EDGE& e) { e.flags |= 1u; }

uint32_t ColorWord(int r, int g, int b) {
  return (static_cast<uint32_t>(r & 0xFF) << 16) | (static_cast<uint32_t>(g & 0xFF) << 8) |
         static_cast<uint32_t>(b & 0xFF);
}

// Keeps the geometry's vertex array swapped for the list's screen array
// while it lives (locked), whatever way the pass ends.
class VertexSwap {
 public:
  VertexSwap(GEOM* geom, VERTEX* screen) : fGeom(geom), fKept(geom->verts) {
    fGeom->mutex.Lock();
    fGeom->verts = screen;
  }
  ~VertexSwap() {
    fGeom->verts = fKept;
    fGeom->mutex.Unlock();
  }
  VertexSwap(const VertexSwap&) = delete;
  VertexSwap& operator=(const VertexSwap&) = delete;
  VERTEX*& Kept() { return fKept; }

 private:
  GEOM* fGeom;
  VERTEX* fKept;
};

// A line end on the whole pixel toward zero. Ends far off the picture (or
// not numbers at all) stay as they are for the line scanner to clip or
// refuse: through an int they would wrap to the far side of the picture.
float Whole(float v) { return std::trunc(v); }

// The depth-cued 16-bit component between the actor's (a) and the
// background's (b) at depth fraction f. An end whose depth is not a number
// is not faded: it keeps the actor's colour as one in front of the range.
int DepthCued(int a, int b, float f) {
  if (f > 1.0f) return b + static_cast<int>(0.1f * static_cast<float>(a - b));
  if (!(f >= 0.0f)) return a;
  return a - static_cast<int>(f * static_cast<float>(a - b));
}

}  // namespace

void DEActor3D::ProcessDList(GEOM* geom, EDGELIST* list, unsigned char shaded) {
  if (!geom || !list) return;
  if (gDoingDepthRender && !(fFlags & kFlagCastsShadows)) return;
  if (!fScene || !fScene->fCurrentCamera || !WantsDisplayListCreation(this)) return;
  DEScene* scene = fScene;
  float focal = 0.0f;
  scene->fCurrentCamera->GetFocalLength(&focal);
  const float hither = scene->fCurrentCamera->Hither();
  RGBColor background = {0, 0, 0};
  DE_GetBackgroundColor(scene, &background);
  BindDrawMaterials();
  const bool setupBodyPart = (scene->ChangeFlags() & DEScene::kSetupMode) && IsA(kBodyPart);
  CPB_Context3d* context = gSreeDContext;
  if (context && !gHiliteActor && !gCustomRendered) {
    ProcessDListContext(geom, list, focal, hither, setupBodyPart);
    return;
  }

  const int style = DisplayStyle(true);
  const bool screenSpaceDisplay = (scene->ChangeFlags() & DEScene::kScreenSpaceDisplay) != 0;
  CPB_LineScanner* lines = context ? context->GetScannerLines() : nullptr;
  if (gHiliteActor && IsSelected() && !gDoingDepthRender && context && !gCustomRendered && style != 11 &&
      !screenSpaceDisplay) {
    context->SetZBufferActive(0);
    if (fFlags & kFlagIKWorld)
      lines->SetColor(ColorWord(230, 230, 230));
    else if (scene->fDrawState.groupDisplay)
      lines->SetColor(ColorWord(0, 255, 0));
    else
      lines->SetColor(ColorWord(255, 0, 0));
    context->SetZBufferActive(1);
    context->SetOpacity(0.5f);
  }
  if (scene->fDrawState.customRenderPass[0] || scene->fDrawState.customRenderPass[1]) return;
  if (!EDGE_MakeRecords(list, geom) || list->numbEdges <= 0) return;

  VertexSwap swap(geom, list->screenVerts);
  bool hiddenLine = false;
  if (shaded && !gHiliteActor) {
    static const bool kHiddenLineStyle[18] = {false, true, false, true, true, true, true, true, true,
                                              false, true, true,  true,  true, true, true, true, true};
    hiddenLine = gCustomRendered || (style >= 0 && style < 18 && kHiddenLineStyle[style]);
  }
  if (hiddenLine) {
    // The hidden-line renderer reads these arrays; nothing is drawn here.
    if (!gCustomRendered || gTrackingOn) {
      MEM_Free(fVertexNormalArray);
      fVertexNormalArray = nullptr;
    }
    GetMaterialPtr();
    UpdateArraysForD4Renderer(&swap.Kept());
    geom->verts = list->screenVerts;
    MakeTmpCreasedGeom();
    return;
  }
  if (gHiliteActor || (!gCustomRendered && style == 2))
    MarkEdgeListEdgesOnly(geom, list);
  else
    MarkEdgeListNotDone(geom, list);

  float zRange = gZMax - gZMin;
  if (zRange < 0.000001f) zRange = 1.0f;
  bool pen = false;
  if (context) {
    pen = !PB_ControlKeyDown();
    if (pen && list == fOriginDList) {
      lines->SetColor(ColorWord(0, 230, 0));
      context->SetZBufferActive(0);
    } else if (pen && list == fEndPointDList) {
      lines->SetColor(ColorWord(230, 0, 0));
      context->SetZBufferActive(0);
    }
  }
  const VERTEX* p = list->screenVerts;
  const float* w = list->vertW;
  const long nv = static_cast<long>(list->numbVerts);
  for (int32_t i = 0; i < list->numbEdges; ++i) {
    EDGE& e = list->edges[i];
    const ELEMENT* el = e.elem >= 0 && e.elem < geom->numbElems ? geom->ElemAt(e.elem) : nullptr;
    if ((el && el->type == GEOM_ELEM_POINTS) || (e.flags & 1u)) continue;
    SetDone(e);
    if (e.twin) SetDone(*e.twin);
    if (e.a < 0 || e.b < 0 || e.a >= nv || e.b >= nv || !p || !w) continue;
    if (gDepthCue) {
      const float f = (gZMax - std::max(p[e.a].z, p[e.b].z)) / zRange;
      const int r = DepthCued(fColor[0], background.red, f);
      const int g = DepthCued(fColor[1], background.green, f);
      const int b = DepthCued(fColor[2], background.blue, f);
      if (pen) lines->SetColor(ColorWord(r >> 8, g >> 8, b >> 8));
    }
    if (!pen) continue;
    const float wa = w[e.a], wb = w[e.b];
    if (wa < -0.00001f && wb < -0.00001f) {
      lines->RealLineTo(Whole(p[e.a].x / wa), Whole(p[e.a].y / wa), Whole(p[e.b].x / wb), Whole(p[e.b].y / wb));
    } else if (wa == 1.0f && wb == 1.0f) {
      lines->RealLineTo(Whole(p[e.a].x), Whole(p[e.a].y), Whole(p[e.b].x), Whole(p[e.b].y));
    }
  }
  if (context && pen && list == fEndPointDList) context->SetZBufferActive(1);
}
