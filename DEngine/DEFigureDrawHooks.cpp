// What the draw engine asks of a figure around each draw of one of its
// combined meshes: visibility, materials, display style, the bent positions
// and normals, and back-face culling; afterwards the mesh's own vertices
// come back.
#include "DEFigureDrawHooks.h"

#include <algorithm>
#include <cstring>

#include "BPixMap.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MAT.h"
#include "MECamera.h"
#include "MEM.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "MEScene.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEFigureDrawHooks";
constexpr uint64_t kUseSceneStyle = 0x100000;
constexpr uint64_t kCullBackFaces = 0x10;

// Materials are looked up by name on each draw. A mesh material without a counterpart in the
// figure's list gets whatever the lookup returns, and an empty slot gets null, so no pointer from
// an earlier binding stays behind.
void BindMaterials(MEGeom* g, DEFigure* figure) {
  if (!g || !g->mGeom) return;
  for (long i = 0; i < g->mGeom->NumMaterials(); ++i) {
    BGeomMaterial* m = g->mGeom->Material(i);
    g->SetMaterialPointer(static_cast<int>(i), m ? figure->FindMaterialByInternalName(m->Name()) : nullptr);
  }
}

// Style 9 only raises the flag and leaves the material's mode as it was. The other codes clear the
// flag first; those without a case, such as 11 or 13, then keep the mode set by an earlier call.
void ApplyStyle(MEObject* object, int style) {
  MEMaterial& m = object->fDisplayMaterial;
  if (style == 9) {
    object->fFlags |= kUseSceneStyle;
    return;
  }
  object->fFlags &= ~kUseSceneStyle;
  switch (style) {
    case 1: m.SetWireMode(); break;
    case 2: m.SetOutlineMode(); break;
    case 3: m.SetSilhouetteMode(); break;
    case 4: m.SetHidLineMode(); break;
    case 5: m.SetSmoothMode(); break;
    case 6: m.SetLitWireMode(); break;
    case 7: m.SetToonShadedOutlinedMode(); break;
    case 8: m.SetFlatMode(); break;
    case 10: m.SetSmoothTexturedMode(); break;
    case 14: m.SetSmoothLinedMode(); break;
    case 15: m.SetFlatLinedMode(); break;
    case 16: m.SetToonShadedMode(); break;
    case 17: m.SetTexturedLinedMode(); break;
    default: break;
  }
}

// Normal display: each vertex shows its normal as seen from the camera,
// each component 0.5 - 0.5 times the turned normal's. The colours live in
// the edge list, which frees them with itself.
void NormalColours(MEGeom* g, EDGELIST* edges, MEScene* me) {
  if (!g || !edges || !edges->vnormals) return;
  const long n = g->NumVerts(true);
  if (n <= 0) return;
  float* colours = static_cast<float*>(edges->reserved[0] ? MEM_TotalSize(edges->reserved[0], n * 3)
                                                          : MEM_Alloc(n * 3, sizeof(float), 0));
  if (!colours) return;
  edges->reserved[0] = colours;
  // Vertices past the edge list's own count get no normal below, so their colours must already
  // hold a defined value, here zero.
  memset(colours, 0, static_cast<size_t>(n) * 3 * sizeof(float));
  float view[4][4];
  MAT_Identity(view);
  // Without a scene or camera the matrix stays identity, and the colours follow the unturned
  // normals.
  if (MECamera* camera = me ? me->Camera(me->fCurrentCameraIndex) : nullptr) MAT_Copy(camera->fCameraMatrix, view);
  const long normals = std::min<long>(n, static_cast<long>(edges->numbVerts));
  for (long i = 0; i < normals; ++i) {
    const VERTEX& v = edges->vnormals[i];
    // Only the upper three rows are used, since a normal is a direction and must not be shifted by
    // the camera's position. A turned normal of (0, 0, 1) gives (0.5, 0.5, 0), and (0, 0, -1)
    // gives (0.5, 0.5, 1).
    for (int k = 0; k < 3; ++k) colours[i * 3 + k] = 0.5f - 0.5f * (v.x * view[0][k] + v.y * view[1][k] + v.z * view[2][k]);
  }
  g->mVertColors = colours;
}

// The part both prepare procedures share.
void ShowMesh(MEObject* object, DEFigure* figure, EDGELIST* edges) {
  MAT_Identity(object->fTransform);
  MEGeom* g = object->Geom();
  BindMaterials(g, figure);
  // A subdivided object has a second geometry for its current level, with material pointers of its
  // own that need the same binding.
  if (object->CurSubDivLevel() >= 1) BindMaterials(object->CurSubdivGeom(false), figure);
  object->SetCastsShadow(true);
  if (gCustomRendered)
    object->fFlags &= ~static_cast<uint64_t>(0x10);
  else
    ApplyStyle(object, figure->DisplayStyleCode());
  if (g && edges) {
    // The geometry borrows the edge list's arrays, so the list must outlive the draw.
    // RestoreOrigVertArray in the end procedures undoes the vertex swap.
    g->SetTemporaryVertArray(edges->verts);
    g->SetUseExternalNormals(true);
    if (!edges->vnormals || !edges->pnormals) PB_CallAssert_(kSource, __LINE__);
    g->mVertNormals = edges->vnormals;
    g->mPolyNormals = edges->pnormals;
  }
  DEScene* scene = figure->Scene();
  MEScene* me = scene ? scene->fMEScene : nullptr;
  if (!gCustomRendered && scene && scene->fDisplayStyle == 11) NormalColours(g, edges, me);
  if (!me || !scene->fRenderOptions || gCustomRendered) return;
  // Style 1 on either the figure or the scene leaves the culling flag untouched.
  if (figure->DisplayStyle() == 1 || scene->fDisplayStyle == 1) return;
  // The figure's own choice, or the scene's setting; never what the figure
  // drawn before left in the culling flag.
  const bool show = figure->RealtimeShowBackfaces();
  if (show)
    me->fFlags &= ~kCullBackFaces;
  else
    me->fFlags |= kCullBackFaces;
}

// While this holds, both prepare procedures hide their meshes. The first flag is enough alone; the
// other two must both be set.
bool Tracking() { return gBoxesAlways || (gTrackingOn && gFastTracking); }

}  // namespace

// Handles the skin types drawn as one mesh. Per-actor skins are hidden here, and so are subdivided
// ones, which meEngineBendablePrepareProc shows instead. A hidden mesh still returns 0.
int meEngineFigurePrepareProc(MEObject* object, DEFigure* figure) {
  if (!object) return -1;
  if (!object->Geom()) return 0;
  if (!figure) return -2;
  const int skin = figure->SkinType();
  if (skin == kSkinPerActor || skin == kSkinSubdivUnimesh || Tracking()) {
    object->SetVisible(false);
    return 0;
  }
  // A figure without skin geometry is reported before visibility is touched, so the object keeps
  // the visibility it had.
  if (!figure->SimpleSkinGeom()) return -2;
  if (!figure->DisplayOn() || figure->IsClonedSetupFigure()) {
    object->SetVisible(false);
    return 0;
  }
  object->SetVisible(true);
  ShowMesh(object, figure, figure->SimpleSkinEdgeList());
  return 0;
}

int meEngineFigureEndProc(MEObject* object) {
  if (!object) return -1;
  if (object->Geom()) {
    object->Geom()->RestoreOrigVertArray();
    // The colours belong to the edge list, which may go before the object.
    object->Geom()->mVertColors = nullptr;
  }
  return 0;
}

// The counterpart of meEngineFigurePrepareProc for kSkinSubdivUnimesh, with each bendable bringing
// its own bent edge list. The conditions are tested together, and if one fails the object is
// hidden and the result is -1, not 0.
int meEngineBendablePrepareProc(MEObject* object, DEBendable* bendable) {
  if (!object) return -1;
  if (!object->Geom()) return 0;
  if (!bendable) return -2;
  DEFigure* figure = bendable->OwnerFigure();
  if (!figure) return -3;
  if (!figure->Scene()) return -4;
  if (figure->DisplayOn() && !figure->IsClonedSetupFigure() && figure->SkinType() == kSkinSubdivUnimesh &&
      !Tracking()) {
    object->SetVisible(true);
    ShowMesh(object, figure, bendable->BendEdges());
    return 0;
  }
  object->SetVisible(false);
  return -1;
}

int meEngineBendableEndProc(MEObject* object, DEBendable* bendable) {
  if (!object) return -1;
  if (!object->Geom()) return 0;
  if (!bendable) return -2;
  DEFigure* figure = bendable->OwnerFigure();
  if (!figure) return -3;
  if (!figure->Scene()) return -4;
  // Only this skin type had its vertices swapped by the prepare procedure, so only it needs them
  // restored. The colour pointer is cleared for every type.
  if (figure->SkinType() == kSkinSubdivUnimesh) object->Geom()->RestoreOrigVertArray();
  object->Geom()->mVertColors = nullptr;
  return 0;
}
