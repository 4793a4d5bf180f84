/*
 * Draws one frame of a scene as a series of passes over its objects. DrawScene sets the members
 * fState and fPass, DrawScenePolys walks the objects for that state, DrawObjectGeom applies the
 * preview switches, and DrawSortedElements and DrawSortedLines hand the sorted sets of a geometry
 * to the primitive drawing calls. The lower routines read fState, fPass and fCurrentScene rather
 * than take them as arguments, so these must be right before each call. ForEachDrawnObject
 * brackets an object's drawing with PrepareForDrawing and EndDrawing. Toon shading coordinates and
 * the fitting of one rectangle into another are worked out here too.
 */
#include "MESceneDrawEngine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CPB_Offscreen.h"
#include "MEGeom.h"
#include "MELight.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "MESetIterator.h"
#include "MEShaderCompiler.h"
#include "MEShaderEngine.h"

void MESceneDrawOptions::SetDefaults() {
  fDrawGeometry = true;
  fSwitch1 = true;
  fSwitch2 = false;
  fSwitch3 = true;
  fValue1 = 0.01f;
  fValue2 = 0.5f;
  // Applied by DrawScene to lines-only geometry when the scene flags ask for both base and level
  // geometries.
  fCageLineWidth = 0.5f;
  fValue4 = 1.5f;
  fValue5 = 0.5f;
  fSwitch4 = false;
  fSwitch5 = true;
  fPreviewShaders = false;
  fNeededShadersOnly = true;
  // 1 collects the transparent polygons of all objects, then sorts and draws them together; other
  // values handle each geometry by itself.
  fTransparencyMode = 0;
  fShadersForUntextured = false;
  fFullShaders = false;
  // When false, UpdateBoundingBoxes leaves the scene's previous fSceneBounds in place and finds no
  // ground object.
  fSceneBounds = true;
  fSwitch6 = true;
  fValue6 = 1.0f;
  fCount1 = 5;
  fValue7 = 0.4f;
  fSwitch7 = false;
  fValues8[0] = 1.0f;
  fValues8[1] = 0.0f;
  fValues8[2] = 1.0f;
  fValues8[3] = 1.6f;
  fSwitch8 = false;
  fShaderValueSwitch = true;
  fShowBackfaces = false;
  fSwitch9 = true;
  fShaderPassName = BString();
  fValue9 = 0.9f;
  fCount2 = 1;
  fTarnlines = false;
  fTarnlinesWelded = true;
  fShaderValue = 0.1f;
}

namespace {

// Either bit in the default material turns the normals display on: geometry hands over its vertex
// colours, and DrawScene leaves out the line, line element and outline passes.
constexpr uint64_t kNormalsDisplayBits = 0x2000000 | 0x4000000;

// A null material counts as not following, so callers that give null a meaning of its own must
// test for it separately.
bool FollowsScene(const MEMaterial* m) { return m && (m->fFlags & MEMaterial::kFollowsScene); }

// The material whose display flags govern an object's drawing.
MEMaterial* StyleMaterial(MEObject* o, MEScene* scene) {
  return FollowsScene(&o->fDisplayMaterial) ? &scene->fDefaultMaterial : &o->fDisplayMaterial;
}

// Level 0 is the base mesh and does not count. The level is checked against fCount before it is
// used as an index: level 2 with fCount 3 reads item 2, while level 2 with fCount 2 gives false.
// Callers use the answer to leave out the base mesh when a level stands in for it.
bool HasLevelGeom(const MEObject* o) {
  return o->fSubdivLevel > 0 && o->fSubdivLevel < o->fLevelGeoms.fCount &&
         o->fLevelGeoms.fItems[o->fSubdivLevel] != nullptr;
}

// The geometry keeps no per-vertex texture coordinate array: texture
// coordinates always come per polygon corner.
bool HasPerVertexTexCoords(MEGeom*) { return false; }

// The corner vertex indices of polygon p (the cursor is left on it).
int PolygonCorners(MEGeom* geom, int p, std::vector<unsigned>& corners) {
  // BeginPolyVertexLoop both moves the geometry's cursor to p and gives the corner count; mCurSets
  // refers to polygon p only after this call.
  const int n = geom->BeginPolyVertexLoop(p);
  // A negative count would turn into a huge size_t, so it is taken as 0 here.
  corners.resize(static_cast<size_t>(n > 0 ? n : 0));
  for (int k = 0; k < n; ++k) corners[static_cast<size_t>(k)] = static_cast<unsigned>(geom->mCurSets[k]);
  return n;
}

// First element of each set of a kind.
std::vector<int> SetStarts(const BArray<MEGeom::SetState>& sets) {
  // Running sum of the counts, because the sets of one kind lie one after another in a shared
  // index array. Counts 3, 5 and 2 give the starts 0, 3 and 8, in polygons rather than in vertex
  // indices.
  std::vector<int> starts(static_cast<size_t>(sets.fCount), 0);
  int at = 0;
  for (long i = 0; i < sets.fCount; ++i) {
    starts[static_cast<size_t>(i)] = at;
    at += sets.fItems[i].count;
  }
  return starts;
}

// Temporarily replaces an object material's colours.
struct ColourOverride {
  // Saves three colours but replaces only fKdColor; the destructor writes all three back. The
  // guard has to live until the draw call has returned, and the material must outlive the guard.
  ColourOverride(MEMaterial* m, const MEMaterialColor4& kd) : fMaterial(m) {
    fKd = m->fKdColor;
    fKs = m->fKsColor;
    fKa = m->fKaColor;
    m->fKdColor = kd;
  }
  ~ColourOverride() {
    fMaterial->fKdColor = fKd;
    fMaterial->fKsColor = fKs;
    fMaterial->fKaColor = fKa;
  }
  MEMaterial* fMaterial;
  MEMaterialColor4 fKd, fKs, fKa;
};

}  // namespace

// fShaderEngine starts out null, so code here tests it or goes through ShadersActive() before
// using it. fShaderEngineNeedsInit starts true, which makes the first ordinary frame with an
// engine run InitShaderEngine.
MESceneDrawEngine::MESceneDrawEngine()
    : fReserved{0, 0},
      fShadersEnabled(false),
      fReservedByte(false),
      fReservedWord(0),
      fTextureFlushRequest(false),
      fCurrentPolygonMaterial(nullptr),
      fCurrentScene(nullptr),
      fPreviewSwitches(nullptr),
      fPass(0),
      fCurrentGeom(nullptr),
      fTwoPassMarker(false),
      fReservedByte2(false),
      fTransparentDepthWrite(false),
      fImmediateMode(false),
      fNoNormals(false),
      fEditGroupPassAllowed(false),
      fEditGroupPassSwitch(true),
      fShadersDespiteSceneFlag(true),
      fShaderRecompiled(false),
      fImage(nullptr),
      fPastedImage(nullptr),
      fOverlayImage(nullptr),
      fToonUVs(nullptr),
      fToonUVCount(0),
      fTransparentPolys(8, 1024),
      fObservedProvider(nullptr),
      fReservedWord2(0),
      fShaderEngine(nullptr),
      fShaderEngineNeedsInit(true),
      fLastRenderType(5),
      fState(0) {}

MESceneDrawEngine::~MESceneDrawEngine() {
  // The block comes from realloc in GenerateToonUVS, so it has to go back through free and not
  // delete.
  std::free(fToonUVs);
  delete fPreviewSwitches;
  delete fImage;
  // Owned like the first image; left to their delete operations alone they
  // would be lost with the engine.
  delete fPastedImage;
  delete fOverlayImage;
}

void MESceneDrawEngine::DeletingProvider(BDependentProvider* p) {
  // Forgets the provider before the base class handles the notice, so no pointer to a deleted
  // provider stays behind.
  if (p == fObservedProvider) fObservedProvider = nullptr;
  BDependentProvider::DeletingProvider(p);
}

void MESceneDrawEngine::DeletePastedImage() {
  delete fPastedImage;
  // Null after the delete makes a second call harmless and keeps the destructor from deleting the
  // image again.
  fPastedImage = nullptr;
}

void MESceneDrawEngine::DeleteOverlayImage() {
  delete fOverlayImage;
  // Reset for the same reason as fPastedImage: the destructor deletes whatever this still points
  // to.
  fOverlayImage = nullptr;
}

// A true answer also proves that fShaderEngine is not null, and callers dereference it on that
// strength. fActive is worked out anew in DrawScene for each frame that is not a pick pass.
bool MESceneDrawEngine::ShadersActive() const { return fShaderEngine && fShaderEngine->fActive; }

// Walks the objects in scene order and passes step the object with its scene index. Hidden objects
// and those admit refuses are skipped before any preparation, so their changed flag stays as it
// was. step runs only when PrepareForDrawing gave 0, but EndDrawing follows in either case; a
// return inside step therefore cannot unbalance the pair.
template <class Admit, class Step>
void MESceneDrawEngine::ForEachDrawnObject(MEScene* scene, ChangedClear clear, Admit admit, Step step) {
  for (long i = 0; i < scene->NumObjects(); ++i) {
    MEObject* o = scene->Object(i);
    if (!o || !o->Visible() || !admit(o)) continue;
    const bool prepared = o->PrepareForDrawing() == 0;
    if (prepared) step(o, i);
    o->EndDrawing();
    // kAlways clears the flag even when preparation failed, kAfterDraw only after step has run,
    // and kNever leaves it alone.
    if (clear == ChangedClear::kAlways || (prepared && clear == ChangedClear::kAfterDraw)) o->SetChanged(false);
  }
}

namespace {
bool AdmitAll(MEObject*) { return true; }
}  // namespace

// ---------------------------------------------------------------------------
// Frame

int MESceneDrawEngine::DrawScene(MEScene* scene, float (*matrix)[4]) {
  // Stored before the checks below, so a refused call changes it as well. UpdateBoundingBoxes,
  // WantsShaderForMaterial and GenerateToonUVS work from this member.
  fCurrentScene = scene;
  fCurrentPolygonMaterial = nullptr;
  // Leaves before EnableClientArrays, so there is nothing to undo on this path.
  if (!scene || scene->ThreadLockedOut()) return -1;
  MEMaterial* def = &scene->fDefaultMaterial;
  MESceneDrawOptions* options = DrawOptions();

  gNumShadersLoaded = 0;
  EnableClientArrays();
  if (fShaderEngine) fShaderEngine->PrepareForDrawScene();
  SetMultisampleOnOff(true);

  // The pick pass branches off before any shader or texture work. It has to switch the client
  // arrays off itself because it does not reach the end of the function.
  if (def->fFlags & MEMaterial::kPickPass) {
    const int r = DrawForPicking(scene);
    DisableClientArrays();
    return r;
  }

  if (fShaderEngine && fShaderEngineNeedsInit) {
    InitShaderEngine();
    fShaderEngineNeedsInit = false;
  }
  if (fShaderEngine) {
    if (options->fPreviewShaders && fShadersEnabled) {
      // The scene's kShadersOff flag wins only while fShadersDespiteSceneFlag is false. With the
      // constructor's value of true, a scene with kShadersOff set gives !(true && false), so the
      // shaders stay active.
      fShaderEngine->fActive = !((scene->fFlags & MEScene::kShadersOff) && !fShadersDespiteSceneFlag);
    } else {
      fShaderEngine->fActive = false;
    }
  }
  // A flush is only requested elsewhere and carried out here. Textures and shaders are dropped
  // together, ahead of the UpdateShaders call below.
  if (fTextureFlushRequest) {
    FreeTextures();
    if (fShaderEngine) fShaderEngine->DeleteShaders();
    fTextureFlushRequest = false;
  }
  if (fShadersEnabled && ShadersActive() && scene->WantShader()) {
    if (options->fFullShaders) {
      // DrawSortedElements enables shaders only while fInUse is set. It is raised just for the
      // frame preparation and lowered again, so that DrawScenePolys can decide for each state.
      fShaderEngine->fInUse = true;
      PrepareShaderFrame(scene);
      fShaderEngine->fInUse = false;
    } else {
      PrepareSimpleShaderFrame();
    }
    SetShaderRecompiled(false);
    fShaderEngine->UpdateShaders(scene->fMaterials);
  }

  // Runs before PrepareView so that the scene bounds and the ground object belong to this frame by
  // the time the view is set up.
  UpdateBoundingBoxes();
  PrepareView(scene);

  if (fCurrentScene->fDelegate) {
    const int type = static_cast<int>(fCurrentScene->fDelegate->CurrentPreviewRootRenderType());
    // When the host switches renderers, every material's shader is marked dirty. This comes after
    // the frame's UpdateShaders call, and remembering the type keeps the marking to once per
    // switch.
    if (type != fLastRenderType) {
      for (long i = 0; i < fCurrentScene->fMaterials.fCount; ++i) {
        if (MEMaterial* m = fCurrentScene->fMaterials.fItems[i]) m->fShaderDirty = 1;
      }
      fLastRenderType = type;
    }
  }

  // Taken now because the passes below overwrite fState and leave it at kStateOpaque. The
  // backdrops drawn first and the overlays drawn last both depend on the state the frame started
  // with.
  const bool normalFrame = fState == kStateOpaque;
  const bool shadersAvailable = fShadersEnabled && ShadersActive();
  BString passName = options->fShaderPassName;
  if (normalFrame) {
    if (!passName.IsEmpty() && shadersAvailable) BeginNamedPass(&passName);
    DrawBackgroundPicture(scene);
    DrawBackgroundMovie(scene);
    DrawPickedverts(scene);
    if (fPreviewSwitches && fPreviewSwitches->Isolation() && fPreviewSwitches->IsolationMode() == 1)
      DrawEditGroupBackdrop(scene);
  }

  // Pass 0: polygons.
  fPass = kPassPolygons;
  ApplyPolygonStyle(def);
  // DrawScenePolys runs once per state. With drop shadows the order is before shadow, opaque,
  // transparent, after shadow; without them only the middle two run. Transparent polygons have to
  // follow the opaque ones, since they are blended over them and by default write no depth of
  // their own.
  if (options->fDrawGeometry && fState != kStatePicking) {
    const bool shadows = scene->DrawDropShadows();
    if (shadows) {
      fState = kStateBeforeShadow;
      BeginDropShadowPass();
      fTwoPassMarker = false;
      SetPolygonOffsetFill(true);
      DrawScenePolys(scene);
      EndDropShadowPass();
    } else {
      BeginPlainPass();
    }
    fState = kStateOpaque;
    ApplyPolygonStyle(def);
    // Filled polygons are offset in depth so that lines drawn later along the same vertices do not
    // fight with them for the same depth values.
    SetPolygonOffsetFill(true);
    fTwoPassMarker = true;
    DrawScenePolys(scene);
    fState = kStateTransparent;
    ApplyPolygonStyle(def);
    SetPolygonOffsetFill(true);
    fTwoPassMarker = false;
    DrawScenePolys(scene);
    if (shadows) {
      fState = kStateAfterShadow;
      BeginDropShadowPass();
      fTwoPassMarker = true;
      SetPolygonOffsetFill(true);
      DrawScenePolys(scene);
      EndDropShadowPass();
    }
    // The later passes and the next frame rely on this: with another state left behind, the next
    // DrawScene would not count as a normal frame and would drop its backgrounds and overlays.
    fState = kStateOpaque;
  }
  SetMultisampleOnOff(false);

  if (!(def->fFlags & kNormalsDisplayBits)) {
    // Pass 1: lines.
    fPass = kPassLines;
    ApplyLinePassStyle(def);
    ForEachDrawnObject(scene, ChangedClear::kAlways, AdmitAll, [&](MEObject* o, long) {
      for (MEObject::E_DrawGeom kind : {MEObject::kDrawBase, MEObject::kDrawSubdivided}) {
        // Once a subdivision level is in use, the base mesh adds no lines in this pass.
        if (kind == MEObject::kDrawBase && HasLevelGeom(o)) continue;
        const bool linesOnly = o->WantsLinesOnly(kind);
        if (linesOnly) {
          ApplyLinePassStyle(&scene->fWireMaterial);
          // Both bits are needed. A scene holding kInitialFlags, 0x190, has 0x80 and 0x100 set and
          // so gets the cage width.
          if ((scene->fFlags & MEScene::kDrawBaseGeoms) && (scene->fFlags & MEScene::kDrawLevelGeoms))
            SetLineWidth(options->fCageLineWidth);
        }
        MEGeom* g = o->DrawGeom(kind);
        fCurrentGeom = g;
        if (!g) continue;
        // Passing false sends the geometry down the polygon path; what turns the result into lines
        // is the style applied for kPassLines. Real line elements are left to the next pass.
        if (((StyleMaterial(o, scene)->fFlags & MEMaterial::kLines) || linesOnly) && options->fDrawGeometry)
          DrawObjectGeom(o, g, def, scene, false);
      }
    });

    // Pass 2: line and point elements.
    fPass = kPassLineElements;
    ApplyLineElementStyle(def);
    ForEachDrawnObject(scene, ChangedClear::kAlways, AdmitAll, [&](MEObject* o, long) {
      for (MEObject::E_DrawGeom kind : {MEObject::kDrawBase, MEObject::kDrawSubdivided}) {
        MEGeom* g = o->DrawGeom(kind);
        // Only geometry with line or point elements is of interest here, and the base mesh is not
        // skipped when a level exists.
        if (g && (g->mFlags & (MEGeom::kHasLines | MEGeom::kHasPoints)) && options->fDrawGeometry) {
          fCurrentGeom = g;
          DrawSortedLines(g, &o->fDisplayMaterial, def, scene);
        }
      }
    });

    // Pass 3: outlines.
    DrawOutlines(scene);
  }

  if (!passName.IsEmpty() && shadersAvailable) EndNamedPass(&passName);

  if (normalFrame) {
    if (fEditGroupPassAllowed && fEditGroupPassSwitch && scene->fEditGroupPass &&
        scene->fEditGroupObject != scene->fCurrentObject)
      DrawEditGroupPass(scene, matrix);
    DrawPickedverts(scene);
    DrawCustomVerts(scene);
    DrawCustomLines(scene);
    DrawBitMaps(scene);
    DrawWaterMark(scene);
    DrawOverlayPicture(scene);
  }
  DisableClientArrays();
  return 0;
}

// Draws the silhouette and open edges of geometries whose governing material has kOutline set. An
// object that follows the scene is judged by the default material, any other by its own.
void MESceneDrawEngine::DrawOutlines(MEScene* scene) {
  MEMaterial* def = &scene->fDefaultMaterial;
  fPass = kPassOutlines;
  ApplyOutlineStyle(def, 0);
  bool ownApplied = false;
  // Objects without any geometry are refused up front, so they are not prepared and keep their
  // changed flag.
  const auto hasGeom = [this](MEObject* o) { return o->Geom() || HasLevelGeom(o); };
  ForEachDrawnObject(scene, ChangedClear::kAfterDraw, hasGeom, [&](MEObject* o, long) {
    for (MEObject::E_DrawGeom kind : {MEObject::kDrawBase, MEObject::kDrawSubdivided}) {
      if (o->WantsLinesOnly(kind)) continue;
      MEGeom* g = o->DrawGeom(kind);
      if (!g) continue;
      // Makes the first edge of each geometry bind its material again, even if the geometry before
      // it ended on the same one.
      fCurrentPolygonMaterial = nullptr;
      if (FollowsScene(&o->fDisplayMaterial)) {
        if (!(def->fFlags & MEMaterial::kOutline)) continue;
        // ownApplied means that an object's own outline style is currently in force. The scene
        // style is put back only then, which saves applying it for every object that follows the
        // scene.
        if (ownApplied) {
          ApplyOutlineStyle(def, 0);
          ownApplied = false;
        }
      } else {
        if (!(o->fDisplayMaterial.fFlags & MEMaterial::kOutline)) continue;
        ApplyOutlineStyle(&o->fDisplayMaterial, 0);
        ownApplied = true;
      }
      fCurrentGeom = g;
      const int n = static_cast<int>(g->NumVerts(true));
      SetVertexArray(g->Verts(), n);
      SetNormalArray(g->VertNormals(), n);
      // Tangents, colours and texture coordinates are cleared because arrays left over from
      // another geometry would not match this one's vertices.
      UseTangentArrays(nullptr, nullptr, 0);
      SetColorArray(nullptr, 0);
      SetTexCoordArray(nullptr, 0);
      PrepareGeometryDraw(scene);
      const bool offset = (o->fFlags & MEObject::kOutlineOffset) != 0;
      if (offset) SetPolygonOffsetFill(false);
      MEEdgeList& edges = g->mEdgeList;
      for (long e = 0; e < edges.NumEdges(); ++e) {
        MEEdge* edge = edges.Edge(e);
        const bool qualifies = (edge->mFlags & MEEdge::kSilhouette) || edge->IsOpenEdge();
        // Of the bits 0x8 and 0x2, an edge with only 0x8 set is left out. Flags 0x8 are skipped,
        // while 0xA and 0x2 go on to be drawn.
        if (!qualifies || (edge->mFlags & 0xA) == 0x8) continue;
        // The edge's first polygon alone decides whether the edge is hidden and which material it
        // gets.
        g->SetCurrentPoly(edge->mPoly1);
        if (g->CurPolyIsHidden()) continue;
        MEMaterial* m = static_cast<MEMaterial*>(g->CurrentPolyMaterial());
        if (m != fCurrentPolygonMaterial) {
          BindPolygonMaterial(m);
          fCurrentPolygonMaterial = m;
        }
        DrawOutlineEdge(g, edge);
      }
      if (offset) SetPolygonOffsetFill(true);
    }
  });
}

// Applies the preview switches in a fixed order: isolation first, then dark lines, then the
// collision highlight; the first that matches draws the geometry and returns. lines chooses
// between line elements and polygons for normal drawing, but the darkened objects of isolation are
// always drawn as polygons.
void MESceneDrawEngine::DrawObjectGeom(MEObject* o, MEGeom* g, MEMaterial* def, MEScene* scene, bool lines) {
  MEMaterial* objectMaterial = &o->fDisplayMaterial;
  auto normal = [&]() {
    if (lines) {
      DrawSortedLines(g, objectMaterial, def, scene);
    } else {
      DrawSortedElements(g, objectMaterial, def, scene);
    }
  };
  if (!fPreviewSwitches) {
    normal();
    return;
  }
  const bool linesPass = fPass == kPassLines;
  if (fPreviewSwitches->Isolation()) {
    // True in the line pass when 0x200000 and 0x8 are set and 0x20 is clear: 0x200008 matches,
    // 0x200028 does not. The edit group object then loses its special treatment and is darkened
    // like the others.
    const bool black = linesPass && (def->fFlags & 0x200028) == 0x200008;
    if (o == scene->fEditGroupObject && !black) {
      DrawEditGroupObject(g, objectMaterial, def, scene);
      return;
    }
    const MEMaterialColor4 grey = linesPass ? MEMaterialColor4(0, 0, 0, 1) : MEMaterialColor4(0.2f, 0.2f, 0.2f, 1);
    // The colour reaches the screen because DrawSortedElements binds the object's material, not
    // the polygons' own, while isolation is on. keep restores it at the end of this block, after
    // the draw.
    ColourOverride keep(objectMaterial, grey);
    DrawSortedElements(g, objectMaterial, def, scene);
    return;
  }
  if (linesPass && fPreviewSwitches->DarkLines()) {
    ColourOverride keep(objectMaterial, MEMaterialColor4(0, 0, 0, 1));
    normal();
    return;
  }
  if (o->fCollisionHighlight && fPreviewSwitches->Collision()) {
    DrawCollisionObject(g, objectMaterial, def, o);
    return;
  }
  normal();
}

// Does one pass over the objects in one of three ways, chosen by fState: transparent polygons,
// picking, or ordinary and shadow drawing. States beyond kStateLast draw nothing.
void MESceneDrawEngine::DrawScenePolys(MEScene* scene) {
  if (!scene) return;
  EnableClientArrays();
  MEMaterial* def = &scene->fDefaultMaterial;
  MESceneDrawOptions* options = DrawOptions();
  if (fState > kStateLast) return;

  if (fState == kStateTransparent) {
    // Drops the polygons of the previous frame, which would otherwise be sorted and drawn again.
    fTransparentPolys.fCount = 0;
    bool setInUse = false;
    // The mask and the comparison demand both bits; smooth without textured does not bring the
    // shaders in. setInUse records that the flag was raised here, so that only this branch lowers
    // it again.
    if ((def->fFlags & (MEMaterial::kSmooth | MEMaterial::kTextured)) ==
            (MEMaterial::kSmooth | MEMaterial::kTextured) &&
        ShadersActive()) {
      fShaderEngine->fInUse = true;
      setInUse = true;
    }
    // Off by default, so that one transparent polygon does not hide another behind it that is
    // drawn later. It is switched back on below, before the function returns.
    SetDepthWrite(fTransparentDepthWrite);
    ForEachDrawnObject(scene, ChangedClear::kNever, AdmitAll, [&](MEObject* o, long i) {
      for (MEObject::E_DrawGeom kind : {MEObject::kDrawBase, MEObject::kDrawSubdivided}) {
        if (o->WantsLinesOnly(kind)) continue;
        MEGeom* g = o->DrawGeom(kind);
        if (!g || !(g->mFlags & MEGeom::kHasTranslucent)) continue;
        // A follower has to pass both tests: the default material must be filled, and its own
        // material must have kFilled or 0x100000 as well.
        if (FollowsScene(&o->fDisplayMaterial) && !(def->fFlags & MEMaterial::kFilled)) continue;
        if (!(o->fDisplayMaterial.fFlags & (MEMaterial::kFilled | 0x100000))) continue;
        fCurrentGeom = g;
        if (options->fTransparencyMode == 1) {
          CollectObjectTransparentPolygons(g, &o->fDisplayMaterial, def, scene, static_cast<int>(i));
        } else {
          CollectTransparentPolygons(g, &o->fDisplayMaterial, def, scene);
        }
      }
    });
    if (options->fTransparencyMode == 1) {
      SortTransparentPolygons();
      DrawTransparentPolygons(def, scene);
    }
    SetDepthWrite(true);
    if (setInUse) fShaderEngine->fInUse = false;
    return;
  }

  if (fState == kStatePicking) {
    // Decides whether hidden objects are prepared. If the host asks for preparation first, a
    // hidden object is prepared, not drawn, and still gets EndPicking; otherwise it is skipped
    // before anything is begun, so nothing needs ending.
    const bool prepareFirst = scene->fDelegate && scene->fDelegate->PickDrawCheckPrepareBeforeVisible();
    for (long i = 0; i < scene->NumObjects(); ++i) {
      MEObject* o = scene->Object(i);
      if (!o) continue;
      bool draw;
      if (prepareFirst) {
        draw = o->PrepareForPicking() == 0 && o->Visible();
      } else {
        if (!o->Visible()) continue;
        draw = o->PrepareForPicking() == 0;
      }
      if (draw) {
        MEGeom* g = o->CurSubdivGeom(true);
        if (g && (fPass != kPassPolygons || !FollowsScene(&o->fDisplayMaterial) ||
                  (def->fFlags & MEMaterial::kFilled))) {
          // Any object with "_SETUP" somewhere in its name is drawn without writing depth, so it
          // cannot cover objects that are picked after it.
          const bool setup = std::strstr(o->fInternalName.c_str(), "_SETUP") != nullptr;
          if (setup) SetDepthWrite(false);
          fCurrentGeom = g;
          BeginPickObject(static_cast<int>(i));
          // The null object material keeps the object's own display style out of the pick drawing.
          DrawSortedElements(g, nullptr, def, scene);
          DrawSortedLines(g, nullptr, def, scene);
          EndPickObject();
          if (setup) SetDepthWrite(true);
        }
      }
      o->EndPicking();
      o->SetChanged(false);
    }
    return;
  }

  const bool shadowStates = InShadowStates();
  if (shadowStates) BeginPlainPass();
  const bool shaderState =
      fState == kStateOpaque || fState == kStateDPSM || fState == kStateAOPrep || fState == kStateLast;
  const bool wantShaders = scene->WantShader();
  if (shaderState && wantShaders && fShaderEngine) fShaderEngine->fInUse = true;
  // The shadow passes draw only the objects that cast a shadow.
  const auto castsHere = [shadowStates](MEObject* o) {
    // kNoSceneBoundsNoShadow overrules kCastsShadow when an object carries both.
    return !shadowStates ||
           ((o->fFlags & MEObject::kCastsShadow) && !(o->fFlags & MEObject::kNoSceneBoundsNoShadow));
  };
  ForEachDrawnObject(scene, ChangedClear::kAlways, castsHere, [&](MEObject* o, long) {
    MEMaterial* style = StyleMaterial(o, scene);
    for (MEObject::E_DrawGeom kind : {MEObject::kDrawBase, MEObject::kDrawSubdivided}) {
      MEGeom* g = o->DrawGeom(kind);
      if (!g) continue;
      if (kind == MEObject::kDrawBase && HasLevelGeom(o)) continue;
      bool draw;
      // Before the shadow everything admitted is drawn. After it only geometry with line elements
      // is, and the last argument below then selects the line path. In the other states the
      // polygon pass takes filled geometry only and leaves lines-only objects to the line pass.
      if (fState == kStateBeforeShadow) {
        draw = true;
      } else if (fState == kStateAfterShadow) {
        draw = (g->mFlags & MEGeom::kHasLines) != 0;
      } else {
        draw = fPass != kPassPolygons || (!o->WantsLinesOnly(kind) && (style->fFlags & MEMaterial::kFilled));
      }
      if (!draw) continue;
      fCurrentGeom = g;
      DrawObjectGeom(o, g, def, scene, fState == kStateAfterShadow);
    }
  });
  if (fState == kStateOpaque && wantShaders && fShaderEngine) fShaderEngine->fInUse = false;
}

// Gathers the world bounds of the visible objects that cast shadows and picks out the ground
// object. The line width and fGroundObject are reset before the option is tested, so both happen
// even when bounds are switched off.
void MESceneDrawEngine::UpdateBoundingBoxes() {
  MEScene* scene = fCurrentScene;
  if (!scene) return;
  SetLineWidth(1.0f);
  scene->fGroundObject = nullptr;
  if (!DrawOptions()->fSceneBounds) return;
  MEBBox box;
  for (long i = 0; i < scene->NumObjects(); ++i) {
    MEObject* o = scene->Object(i);
    if (!o || !o->Visible() || (o->fFlags & (MEObject::kNoSceneBounds | MEObject::kNoSceneBoundsNoShadow)))
      continue;
    // The ground is remembered but kept out of the box, so it does not inflate the bounds. The
    // name must match exactly, and if several objects have it the last visible one counts.
    if (std::strcmp(o->fInternalName.c_str(), "GROUND") == 0) {
      scene->fGroundObject = o;
      continue;
    }
    if (!(o->fFlags & MEObject::kCastsShadow)) continue;
    // The local bounds and the world matrix are read only after a successful preparation;
    // EndDrawing is due in both cases.
    if (o->PrepareForDrawing() == 0) {
      MEBBox local = o->fLocalBounds;
      local.Transform(o->fWorldMatrix);
      box.Extend(local);
    }
    o->EndDrawing();
  }
  // With no contributing object the scene gets a cube of side 200 around the origin, so users of
  // fSceneBounds do not meet an unset box.
  if (!box.IsSet()) box.Set(-100.0f, -100.0f, -100.0f, 100.0f, 100.0f, 100.0f);
  scene->fSceneBounds = box;
}

// ---------------------------------------------------------------------------
// Geometry

void MESceneDrawEngine::HandOverNormals(MEGeom* geom, int count, bool tangents) {
  if (fNoNormals) {
    SetNormalArray(nullptr, 0);
    return;
  }
  SetNormalArray(geom->VertNormals(), count);
  // Tangents computed before the geometry took on a larger mesh would be
  // read past their end.
  const auto covers = [count](const VERTEX* block) { return block && MEM_NumbBlocks(block) >= count; };
  // Both blocks must cover all vertices, otherwise neither is used. For 500 vertices, a tangent
  // block of 300 entries switches tangents off, whatever the size of the other block.
  if (tangents && covers(geom->mVertTangents) && covers(geom->mVertBinormals)) {
    UseTangentArrays(geom->mVertTangents, geom->mVertBinormals, count);
  } else {
    UseTangentArrays(nullptr, nullptr, 0);
  }
}

bool MESceneDrawEngine::WantsShaderForMaterial(MEMaterial* object, MEMaterial* polygonMaterial, long layer) {
  MEMaterial* style = object;
  // No object material, or one that follows the scene, means that the scene's default material
  // decides. Without a current scene the answer is false.
  if (!object || FollowsScene(object)) style = fCurrentScene ? &fCurrentScene->fDefaultMaterial : nullptr;
  if (!style || !fShaderEngine || !fShaderEngine->HasShader(polygonMaterial, layer)) return false;
  // Bits 0x1 and 0x4 must be set, 0x80 and 0x100 clear; other bits do not matter. 0x7 passes, 0x85
  // does not.
  return (style->fFlags & 0x185) == 0x5;
}

// Limits these lines to the opaque polygon pass, so the transparent, shadow and line passes do not
// repeat them.
bool MESceneDrawEngine::DoTarnlines() {
  if (fState != kStateOpaque || fPass != kPassPolygons) return false;
  return DrawOptions()->fTarnlines;
}

// Draws quads, triangles and larger polygons set by set, each set sharing one material, so that
// styles, textures and shaders change between sets and not between polygons. object may be null,
// as in picking, which means that the scene's style applies.
void MESceneDrawEngine::DrawSortedElements(MEGeom* geom, MEMaterial* object, MEMaterial* sceneMaterial,
                                           MEScene* scene) {
  if (!geom) return;
  const bool ownStyle = object && !FollowsScene(object);
  // Has to come before the set starts and the iterator below, which both read the arrays that the
  // sorting fills.
  if (!(geom->mFlags & MEGeom::kSortedDataValid)) geom->SortGeomData();
  const int n = static_cast<int>(geom->NumVerts(true));
  SetVertexArray(geom->Verts(), n);
  HandOverNormals(geom, n, true);
  BindGeometryBuffers(geom);

  const bool shadow = InShadowStates();
  const bool picking = fState == kStatePicking;
  const bool normalsDisplay = sceneMaterial && (sceneMaterial->fFlags & kNormalsDisplayBits);
  const bool isolation = fPreviewSwitches && fPreviewSwitches->Isolation();
  auto applyScenePassStyle = [&]() {
    if (fPass == kPassPolygons) ApplyPolygonStyle(sceneMaterial);
    if (fPass == kPassLines) ApplyLinePassStyle(sceneMaterial);
  };
  if (!shadow) {
    if (fPass == kPassPolygons || normalsDisplay) ApplyPolygonStyle(sceneMaterial);
    if (fPass == kPassLines) ApplyLinePassStyle(isolation ? object : sceneMaterial);
  }
  if (normalsDisplay) {
    SetColorArray(reinterpret_cast<const VERTEX*>(geom->mVertColors), geom->mVertColors ? n : 0);
  } else {
    SetColorArray(nullptr, 0);
  }
  PrepareGeometryDraw(scene);
  // Remembered because layers above the first change the culling; it is put back after each set.
  bool cullOn = false, cullBack = false;
  GetCullFace(cullOn, cullBack);

  // Looked up by mKind, so the order has to agree with the iterator's kinds: an unused slot 0,
  // then quads, triangles and polygons.
  const std::vector<int> starts[4] = {{}, SetStarts(geom->mQuadSets), SetStarts(geom->mTriSets),
                                      SetStarts(geom->mPolySets)};
  MESetIterator it(geom);

  // Shadow states need the shape alone, so no material, texture or layer is looked at and each set
  // is sent once.
  if (shadow) {
    if (fState == kStateDPSM && ShadersActive() && fShaderEngine->fInUse) EnableDPSMShader();
    SetTexCoordArray(nullptr, 0);
    std::vector<unsigned> corners;
    for (MESetIterator* s = it.Next(); s; s = it.Next()) {
      const int first = starts[s->mKind][static_cast<size_t>(s->mCurrentSet)];
      const int count = s->CurrentSets()->fItems[s->mCurrentSet].count;
      if (s->mKind == MESetIterator::kQuads) {
        DrawQuadElements(count, reinterpret_cast<const unsigned*>(geom->mQuadVertIndices + 4 * first),
                         reinterpret_cast<const unsigned*>(geom->mQuadPolyIndices + first));
      } else if (s->mKind == MESetIterator::kTriangles) {
        DrawTriangleElements(count, reinterpret_cast<const unsigned*>(geom->mTriVertIndices + 3 * first),
                             reinterpret_cast<const unsigned*>(geom->mTriPolyIndices + first));
      } else {
        for (int e = 0; e < count; ++e) {
          const unsigned p = static_cast<unsigned>(geom->mPolyIndices[first + e]);
          const int nv = PolygonCorners(geom, static_cast<int>(p), corners);
          // Splits the polygon into a fan around its first corner. Five corners give (0,1,2),
          // (0,2,3) and (0,3,4); fewer than three give nothing.
          for (int k = 2; k < nv; ++k) {
            const unsigned tri[3] = {corners[0], corners[static_cast<size_t>(k - 1)], corners[static_cast<size_t>(k)]};
            DrawTriangleElements(1, tri, &p);
          }
        }
      }
    }
    return;
  }

  bool ownApplied = false;
  for (MESetIterator* s = it.Next(); s; s = it.Next()) {
    const MEGeom::SetState& set = s->CurrentSets()->fItems[s->mCurrentSet];
    const int first = starts[s->mKind][static_cast<size_t>(s->mCurrentSet)];
    // The low 16 bits of the key are the material's index: 0x20003 selects material 3. A set
    // without a material is not drawn.
    MEMaterial* mat = geom->MaterialPointer(set.materialKey & 0xFFFF);
    if (!mat) continue;
    for (long l = 0; l < mat->NumLayers(); ++l) {
      if (l > 0) {
        // Each further layer draws the same polygons again, so it needs an offset that grows with
        // the layer to win the depth test over the one beneath. Layer 2 gets -2000.
        SetPolygonOffset(true, 1, static_cast<int>(-1000 * l));
        SetCullFace(true, false);
      }
      // Transparent materials wait for the transparency pass.
      if (fPass == kPassPolygons && !picking && mat->fTMax > 0.01f) break;
      bool textured = false;
      if (!normalsDisplay && !picking) {
        if (ownStyle) {
          if (fPass == kPassPolygons) ApplyPolygonStyle(object);
          if (fPass == kPassLines) ApplyLinePassStyle(object);
          ownApplied = true;
        } else if (ownApplied) {
          applyScenePassStyle();
          ownApplied = false;
        }
        // In isolation the object's material replaces that of the polygons, which is what makes
        // the colour set in DrawObjectGeom visible.
        BindPolygonMaterial(isolation ? object : mat);
        // The line pass still binds the textures but draws its edges without texture coordinates.
        textured = BindMaterialTextures(mat) && fPass != kPassLines;
        if (ShadersActive() && fShaderEngine->fInUse && fState != kStatePicking) {
          if (fState == kStateAOPrep) {
            EnableAOPrepShader();
          } else if (WantsShaderForMaterial(object, mat, l)) {
            fShaderEngine->EnableShader(mat, l);
            // A shader needs texture coordinates and tangents even when the material has bound no
            // texture of its own.
            textured = true;
          }
        }
      }
      HandOverNormals(geom, n, textured);
      DrawSetElements(geom, s->mKind, first, set.count, mat, textured, n);
      if (fShaderEngine && fShaderEngine->HasShader(mat, l)) fShaderEngine->DisableShader(mat, l);
    }
    SetCullFace(cullOn, cullBack);
  }
  // The next object may rely on the scene's style, so an object's own style must not outlast its
  // drawing.
  if (ownApplied) applyScenePassStyle();
}

// Draws count elements of one kind, starting at element first. Vertices are shared between
// polygons but texture coordinates belong to corners, so textured elements are sent one by one
// with their own u and v, while plain quads and triangles go out in a single call.
void MESceneDrawEngine::DrawSetElements(MEGeom* geom, int kind, int first, int count, MEMaterial* material,
                                        bool textured, int vertexCount) {
  const bool perVertex = HasPerVertexTexCoords(geom);
  const bool normalsDisplay =
      fCurrentScene && (fCurrentScene->fDefaultMaterial.fFlags & kNormalsDisplayBits) && geom->mVertColors;
  std::vector<unsigned> corners;
  if (kind == MESetIterator::kPolygons) {
    if (textured || fImmediateMode) {
      if (fImmediateMode || (textured && perVertex)) {
        BindGeometryBuffers(geom);
      } else {
        SetTexCoordArray(nullptr, 0);
      }
      for (int e = 0; e < count; ++e) {
        const unsigned p = static_cast<unsigned>(geom->mPolyIndices[first + e]);
        const int nv = PolygonCorners(geom, static_cast<int>(p), corners);
        if (textured && !perVertex) {
          std::vector<float> us(static_cast<size_t>(nv)), vs(static_cast<size_t>(nv));
          // If the coordinates cannot be read, null is passed on below, which tells the triangle
          // call that there are none.
          const bool uv = nv > 0 && geom->CurPolyTexCoords(us.data(), vs.data(), nv);
          BeginTexturedTriangles();
          for (int k = 2; k < nv; ++k) {
            // The coordinates follow the same fan as the vertices: for k = 3 the triangle takes
            // corners 0, 2 and 3 from both.
            const size_t a = 0, b = static_cast<size_t>(k - 1), c = static_cast<size_t>(k);
            const unsigned tri[3] = {corners[a], corners[b], corners[c]};
            const float u[3] = {uv ? us[a] : 0, uv ? us[b] : 0, uv ? us[c] : 0};
            const float v[3] = {uv ? vs[a] : 0, uv ? vs[b] : 0, uv ? vs[c] : 0};
            DrawTexturedTriangle(tri, static_cast<int>(p), uv ? u : nullptr, uv ? v : nullptr);
          }
          EndTexturedTriangles();
        } else {
          for (int k = 2; k < nv; ++k) {
            const unsigned tri[3] = {corners[0], corners[static_cast<size_t>(k - 1)], corners[static_cast<size_t>(k)]};
            DrawTriangleElements(1, tri, &p);
          }
        }
      }
      return;
    }
    SetTexCoordArray(nullptr, 0);
    for (int e = 0; e < count; ++e) {
      const int p = geom->mPolyIndices[first + e];
      const int nv = geom->BeginPolyVertexLoop(p);
      // Longer polygons are beyond the immediate path's corner limit.
      if (nv > 254) continue;
      // A missing polygon or vertex normal is replaced by (0, 0, 1), so each polygon and vertex is
      // given some direction.
      const VERTEX* pn = geom->CurPolyNormal();
      PolygonNormal(pn ? pn->x : 0.0f, pn ? pn->y : 0.0f, pn ? pn->z : 1.0f);
      BeginPolygon();
      // NextPolyVert moves the cursor, and the normal, colour and index read inside the loop
      // belong to the vertex it has just returned. None of them may be read before it.
      while (const VERTEX* v = geom->NextPolyVert()) {
        const VERTEX* vn = geom->CurPolyVertNormalPerVert();
        VertexNormal(vn ? vn->x : 0.0f, vn ? vn->y : 0.0f, vn ? vn->z : 1.0f);
        if (normalsDisplay) {
          const float* c = geom->CurPolyVertexColorPerVert();
          if (c) VertexColor(c[0], c[1], c[2]);
        }
        Vertex(static_cast<int>(geom->mCurSets[geom->mCurVertIndex]), v->x, v->y, v->z);
      }
      EndPolygon();
    }
    return;
  }

  const bool quads = kind == MESetIterator::kQuads;
  const int corner = quads ? 4 : 3;
  // first counts elements, while the index array holds corner entries for each: triangle 10 starts
  // at index 30, quad 10 at index 40.
  const unsigned* indices =
      reinterpret_cast<const unsigned*>((quads ? geom->mQuadVertIndices : geom->mTriVertIndices) + corner * first);
  const int32_t* polyMap = quads ? geom->mQuadPolyIndices : geom->mTriPolyIndices;
  // Without a polygon map the elements can still be drawn, but textured ones then get polygon -1
  // and no coordinates.
  const unsigned* polys = polyMap ? reinterpret_cast<const unsigned*>(polyMap + first) : nullptr;
  auto drawElements = [&]() {
    if (quads) {
      DrawQuadElements(count, indices, polys);
    } else {
      DrawTriangleElements(count, indices, polys);
    }
  };
  if (fImmediateMode || (textured && perVertex && polys)) {
    BindGeometryBuffers(geom);
    drawElements();
  } else if (textured) {
    SetTexCoordArray(nullptr, 0);
    if (quads) {
      BeginTexturedQuads();
    } else {
      BeginTexturedTriangles();
    }
    for (int e = 0; e < count; ++e) {
      const int p = polys ? static_cast<int>(polys[e]) : -1;
      geom->SetCurrentPoly(p);
      float u[4], v[4];
      const bool uv = p >= 0 && geom->CurPolyTexCoords(u, v, corner);
      if (quads) {
        DrawTexturedQuad(indices + 4 * e, p, uv ? u : nullptr, uv ? v : nullptr);
      } else {
        DrawTexturedTriangle(indices + 3 * e, p, uv ? u : nullptr, uv ? v : nullptr);
      }
    }
    if (quads) {
      EndTexturedQuads();
    } else {
      EndTexturedTriangles();
    }
  } else {
    SetTexCoordArray(nullptr, 0);
    drawElements();
  }
  if (fState == kStateOpaque && fPass == kPassPolygons && DrawOptions()->fTarnlines) {
    // The lines are drawn with welded normals. The geometry's own normals are handed over again
    // afterwards because the arrays stay in force for what is drawn next.
    SetNormalArray(geom->WeldedNormals(), vertexCount);
    DrawTarnlineSets(material, count, indices, polys, corner);
    HandOverNormals(geom, vertexCount, true);
  }
}

// Draws the line polygons, then the point polygons, set by set. The attribute push and pop keep
// the state changes made here from reaching the caller.
void MESceneDrawEngine::DrawSortedLines(MEGeom* geom, MEMaterial* object, MEMaterial* sceneMaterial,
                                        MEScene* scene) {
  if (!geom) return;
  if (!(geom->mFlags & MEGeom::kSortedDataValid)) geom->SortGeomData();
  PushAllAttrib();
  const int n = static_cast<int>(geom->NumVerts(true));
  SetVertexArray(geom->Verts(), n);
  SetNormalArray(fNoNormals ? nullptr : geom->VertNormals(), fNoNormals ? 0 : n);
  UseTangentArrays(nullptr, nullptr, 0);
  SetColorArray(nullptr, 0);
  SetTexCoordArray(nullptr, 0);
  const bool shadow = InShadowStates();
  const bool picking = fState == kStatePicking;
  if (!shadow) ApplyLineElementStyle(sceneMaterial);
  PrepareGeometryDraw(scene);
  const bool ownStyle = object && !FollowsScene(object);
  std::vector<unsigned> corners;
  for (int which = 0; which < 2; ++which) {
    const BArray<MEGeom::SetState>& sets = which == 0 ? geom->mLineSets : geom->mPointSets;
    const int32_t* polys = which == 0 ? geom->mLineIndices : geom->mPointIndices;
    // Counts on across the sets, since they share one array of polygon indices; it restarts for
    // the points, which have their own.
    int first = 0;
    for (long si = 0; si < sets.fCount; ++si) {
      const MEGeom::SetState& set = sets.fItems[si];
      MEMaterial* mat = geom->MaterialPointer(set.materialKey & 0xFFFF);
      // Shadow and picking draw without materials. A set whose material is missing is still drawn,
      // with whatever was bound before, unlike in DrawSortedElements.
      if (!shadow && !picking && mat) {
        fCurrentPolygonMaterial = mat;
        if (ownStyle) ApplyLineElementStyle(object);
        BindPolygonMaterial(mat);
      }
      SetTexCoordArray(nullptr, 0);
      for (int e = 0; e < set.count && polys; ++e) {
        const int p = polys[first + e];
        const int nv = PolygonCorners(geom, p, corners);
        if (which == 0) {
          DrawLinePolygon(nv, corners.data(), p);
        } else {
          DrawPointPolygon(nv, corners.data(), p);
        }
      }
      first += set.count;
    }
  }
  if (!shadow) {
    // Puts back the style of the running pass, because the line element style applied above would
    // otherwise carry over to the next object.
    if (fPass == kPassLines) ApplyLinePassStyle(sceneMaterial);
    if (fPass == kPassPolygons) ApplyPolygonStyle(sceneMaterial);
  }
  PopAttrib();
}

// Gives one (u, v) pair per normal for looking up a toon shade, with v following how far the
// normal faces the combined light. The block belongs to the engine and is valid until the next
// call, so callers must not free it. A negative count, missing normals or failed allocation give
// null; a count of 0 gives a valid block.
float* MESceneDrawEngine::GenerateToonUVS(VERTEX* normals, int count) {
  if (count < 0 || (count > 0 && !normals)) return nullptr;
  // At least one pair is asked for, because realloc with size 0 may free the block or return null.
  const size_t floats = 2 * static_cast<size_t>(count > 0 ? count : 1);
  float* block = static_cast<float*>(std::realloc(fToonUVs, floats * sizeof(float)));
  // On failure realloc leaves the old block alone, so fToonUVs keeps pointing to it and the
  // destructor can still free it.
  if (!block) return nullptr;
  fToonUVs = block;
  fToonUVCount = count;
  double L[3] = {0, 0, 0};
  if (MEScene* scene = fCurrentScene) {
    for (long i = 0; i < scene->NumLights(); ++i) {
      MELight* light = scene->Light(i);
      if (!light || !(light->fFlags & MELight::kOn)) continue;
      // Light types 0 and 3 contribute their direction; the others contribute their position,
      // taken as a direction from the origin.
      const VERTEX d = (light->fLightType == 0 || light->fLightType == 3) ? light->GetDirection()
                                                                         : light->GetPosition();
      const double len = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
      // Written this way round so that a length that is not a number is skipped along with a
      // length of zero.
      if (!(len > 0.0)) continue;
      const MEMaterialColor4& c = light->fColor;
      // Brighter lights pull the sum further. Colour (0.2, 0.8, 0.5) with a = 0.5 weighs 0.5 * 0.8
      // = 0.4.
      const double w = c.a * std::fmax(c.r, std::fmax(c.g, c.b));
      L[0] += w * d.x / len;
      L[1] += w * d.y / len;
      L[2] += w * d.z / len;
    }
  }
  // With no usable light, or lights that cancel out, a fixed direction steps in. Its length is
  // about 0.99, so the division below cannot be by zero.
  if (std::fabs(L[0]) < 0.001 && std::fabs(L[1]) < 0.001 && std::fabs(L[2]) < 0.001) {
    L[0] = 0.5;
    L[1] = 0.8;
    L[2] = 0.3;
  }
  const double len = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
  for (double& c : L) c /= len;
  for (int i = 0; i < count; ++i) {
    const VERTEX& nv = normals[i];
    double d = nv.x * L[0] + nv.y * L[1] + nv.z * L[2];
    // A normal without a direction (not a number) counts as facing away.
    d = !(d >= 0.02) ? 0.02 : (d > 0.98 ? 0.98 : d);
    // u is constant, only v varies. The clamp above keeps v between 0.02 and 0.98: a cosine of 0.5
    // stays 0.5, while one of -1 becomes 0.02.
    fToonUVs[2 * i] = 0.5f;
    fToonUVs[2 * i + 1] = static_cast<float>(d);
  }
  return fToonUVs;
}

// Finds the largest rectangle with frame's proportions that fits in area, and centres it. An area
// of 400 by 200 at the origin and a square frame give aspect 1; as 2 > 1 the height is kept, the
// width becomes 200 and left and right become 100 and 300.
void ComputeInset(const CPB_Rect& area, const CPB_Rect& frame, CPB_Rect& out) {
  const int w = area.right - area.left;
  int h = area.bottom - area.top;
  // Heights below 1 count as 1, so that neither ratio divides by zero.
  if (h < 1) h = 1;
  int fh = frame.bottom - frame.top;
  if (fh < 1) fh = 1;
  const double aspect = static_cast<double>(frame.right - frame.left) / fh;
  if (static_cast<double>(w) / h > aspect) {
    out.top = area.top;
    out.bottom = area.bottom;
    // Adding 0.49 rounds to the nearest whole number, with exact halves going down: 10.5 becomes
    // 10 and 10.6 becomes 11.
    const int width = static_cast<int>(aspect * h + 0.49);
    out.left = static_cast<int>(area.left + (w - width) * 0.5);
    out.right = out.left + width;
  } else {
    out.left = area.left;
    out.right = area.right;
    // A frame of no width has aspect 0, which cannot be divided by, so the full height is used
    // instead.
    const int height = aspect > 0.0 ? static_cast<int>(w / aspect + 0.49) : h;
    out.top = static_cast<int>(area.top + (h - height) * 0.5);
    out.bottom = out.top + height;
  }
}
