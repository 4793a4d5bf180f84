/*
 * Answers the mesh engine's questions about the document and pushes document state into the
 * mesh-engine scene before it is drawn. The delegate answers mostly read DEScene::msCurrentScene
 * and process-wide settings, with fallback values when there is no scene. Shader edits are
 * detected by turning the node tree into text, hashing it and comparing the result with the key
 * kept on the material layer; the renderer remembered by the delegate picks the root node that
 * this text starts from. meScenePrepareProc makes the given scene current for its own duration,
 * copies colours, selection, bounds, depth cue, frame and materials, and then restores the
 * previous scene.
 */
#include "DESceneDelegateForMEngine.h"

#include <cstdio>
#include <cstring>

#include "BSha1.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DECamera.h"
#include "DEDeformerProp.h"
#include "DEDocBlock.h"
#include "DEFigure.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEMorphCreationModeData.h"
#include "DEMovie.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DETrackingCD.h"
#include "DEWeightPaintModeData.h"
#include "DravoMEObjectDelegate.h"
#include "DEUniverse.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "MEScene.h"

// Depth range of the view, read by meScenePrepareProc to place the depth cue planes.
extern float gZMin;
extern float gZMax;

BString gCurrentLightInternalName;

// --- delegate answers --------------------------------------------------------

MELight* DESceneDelegateForMEngine::GetCurrentLight() {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene) return nullptr;
  DEActor3D* current = scene->ItsCurrentActor();
  if (current && current->IsA(DESceneObject::kLight)) {
    // The name is kept rather than a pointer, so the lookup below starts afresh on each call. If
    // the name finds no actor, or finds one that is not a light, the answer is null instead of a
    // stale light.
    gCurrentLightInternalName = current->InternalName();
    return static_cast<DELight*>(current)->MeLight();
  }
  DEActor3D* remembered = scene->GetActorByExtactInternalName(gCurrentLightInternalName.c_str());
  if (remembered && remembered->IsA(DESceneObject::kLight)) return static_cast<DELight*>(remembered)->MeLight();
  return nullptr;
}

// Returns the earlier setting so that a caller can put it back afterwards and nested uses do not
// switch redrawing on too early.
bool DESceneDelegateForMEngine::SetRedrawOff(bool off) {
  const bool previous = gReDrawOff;
  gReDrawOff = off;
  return previous;
}

bool DESceneDelegateForMEngine::RedrawOff() { return gReDrawOff; }

bool DESceneDelegateForMEngine::WantsShaderLog() { return gDravoPrefs.shaderDebugging != 0; }

bool DESceneDelegateForMEngine::WantsShaderDebugging() { return gDravoPrefs.shaderDebugging != 0; }

bool DESceneDelegateForMEngine::AllowCreaseVertsForSubdiv() { return gDravoPrefs.creaseVertsForSubdiv != 0; }

void DESceneDelegateForMEngine::GetClientNameFromObjectName(const char* name, BString& out) {
  Dravo6_ActorNameFromObjectName(name, out);
}

// No texture handler is present in this program: no id is known to it, so
// the queries give the answers for an unknown texture.
int DESceneDelegateForMEngine::GetTextureBucketByID(int, CPB_PixelBucket**) { return -1; }

bool DESceneDelegateForMEngine::CheckValidTexturePath(int) { return true; }

// Map files are registered with the texture handler, which this program
// does not have.
int DESceneDelegateForMEngine::AddHostMapFile(BString&) { return 0; }

float DESceneDelegateForMEngine::GammaForTexture(const BString&) { return 1.0f; }

void DESceneDelegateForMEngine::SetBusyCursor(bool busy) {
  // No cursor notice goes out during tracking, neither for busy nor for its end.
  if (gTrackingOn) return;
  if (DEScene* scene = DEScene::msCurrentScene) scene->NotifyHandler(busy ? 1117 : 1119, nullptr);
}

void DESceneDelegateForMEngine::NotifyForFailedSubdivision(MEObject* object) {
  if (DEScene::msCurrentScene) DEScene::msCurrentScene->FailedSubdiv(object);
}

bool DESceneDelegateForMEngine::PickDrawCheckPrepareBeforeVisible() {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene) return false;
  if (scene->fMorphCreationMode) return true;
  return scene->fMeasuringMode != 0;
}

int DESceneDelegateForMEngine::FrameNumber() {
  DEScene* scene = DEScene::msCurrentScene;
  // Without a movie the scene counts as standing on frame 1, not 0.
  if (!scene || !scene->fMovie) return 1;
  return static_cast<int>(scene->fMovie->GetCurrentFrame());
}

float DESceneDelegateForMEngine::SceneGeometricEdgeDistance() {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene || !scene->fRenderOptions) return 1.0f;
  return scene->fRenderOptions->fGeometricEdgeDistance;
}

// Only renderers 1 and 4 replace the remembered type; another value in the render options leaves
// the last one standing. For example, with fRenderer going from 4 to 2 the answer stays 4. The
// constructor starts it at 1, which is also the answer without a scene until a type is set.
BRenderEngines::E_Renderer DESceneDelegateForMEngine::CurrentPreviewRootRenderType() {
  DEScene* scene = DEScene::msCurrentScene;
  if (scene && scene->fRenderOptions) {
    const int renderer = scene->fRenderOptions->fRenderer;
    if (renderer == 1 || renderer == 4) fRememberedType = renderer;
  }
  return static_cast<BRenderEngines::E_Renderer>(fRememberedType);
}

// The value set here lasts only until the next query that finds renderer 1 or 4 in the current
// scene's render options, which overwrites it.
void DESceneDelegateForMEngine::SetCurrentPreviewRootRenderType(BRenderEngines::E_Renderer type) {
  fRememberedType = type;
}

void DESceneDelegateForMEngine::MaterialTreeChanged(MEMaterial*, BShaderTree* tree) {
  DEKesmireShaderTree* t = static_cast<DEKesmireShaderTree*>(tree);
  if (!t) return;
  // An inner tree reports through its root tree, whose actor and layer identify the material. A
  // tree without a root falls back to its own actor and then sends an empty material name, because
  // the name is taken from the root's layer and not from the material argument.
  DEKesmireShaderTree* root = t->RootTree();
  DEActor3D* owner = root ? root->fActor : t->fActor;
  if (!owner || !owner->Handler()) return;
  MEMaterial* material = root && root->fLayer ? root->fLayer->fMaterial : nullptr;
  owner->Handler()->MaterialChanged(owner, material ? material->InternalName() : BString());
}

// --- shader hash ---------------------------------------------------------------

BString DEShaderHashString(const BString& text) {
  uint8_t digest[20];
  BSha1::Digest(text.c_str(), strlen(text.c_str()), digest);
  BString out;
  char number[8];
  // A zero byte is left out rather than ending the key: ended there, every
  // tree whose digest starts with a zero byte got the empty key, which is
  // also what a layer holds before its first hash, so such trees shared one
  // key and a change to one of them went unnoticed.
  for (int i = 0; i < 20; ++i) {
    if (digest[i] == 0) continue;
    // A byte gives at most three digits, so eight characters hold the number and its terminator.
    // Bytes 10, 0 and 255 in a row add "10255" to the key.
    snprintf(number, sizeof number, "%u", static_cast<unsigned>(digest[i]));
    out += number;
  }
  return out;
}

namespace {

void AppendF(BString& out, float v) {
  char buf[64];
  // The largest finite float prints as 39 digits, a point and six decimals, which with a sign
  // still fits the buffer.
  snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
  out += buf;
}

// Adds one node's contribution to the hash text. For a compound it calls back into
// ComputeShaderHash_Tree, so an edit inside the inner tree also changes the key of the outer one.
void AppendNodeText(DEKesmireShaderNode* node, BString& out) {
  if (node->IsCompoundNode()) {
    auto* compound = static_cast<DEKesmireShaderNode_Compound*>(node);
    if (compound->CompoundTree()) out += ComputeShaderHash_Tree(compound->CompoundTree());
  }
  for (int i = 0; i < node->NumInputs(); ++i) {
    DEKesmireInput* input = node->Input(i);
    if (!input) continue;
    out += input->GetName();
    // The type decides how many values count: one number for 0, 4 and 6, three for 1 and 2, a
    // string for 3. Other types add just their name and link, so a new input type that carries a
    // value needs a case here, or changes to it will not reach the hash.
    switch (input->fType) {
      case 0:
      case 4:
      case 6:
        AppendF(out, input->fValues[0]);
        break;
      case 1:
      case 2:
        for (int c = 0; c < 3; ++c) AppendF(out, input->fValues[c]);
        break;
      case 3:
        // An image map's text would also carry the render gamma of its
        // texture; no texture handler knows any texture here.
        out += input->GetTheString();
        break;
      default:
        break;
    }
    // The name of the connected node is part of the text, so rewiring an input changes the hash
    // even when no value does.
    if (DEKesmireShaderNode* from = input->IncomingNode(false)) out += from->InternalName();
  }
}

}  // namespace

BString ComputeShaderHash_Tree(DEKesmireShaderTree* tree) {
  BString out;
  MEScene* meScene = MEScene::CurrentScene();
  if (!meScene || !tree) return out;
  // Type 1 is used when the mesh-engine scene has no delegate. Type 5 yields an empty text, as
  // does a tree without a root-type node.
  int type = 1;
  if (meScene->fDelegate) type = meScene->fDelegate->CurrentPreviewRootRenderType();
  if (type == 5) return out;
  DEKesmireShaderNode* root = tree->Root(static_cast<BRenderEngines::E_Renderer>(type), true);
  if (!root) root = tree->FindFirstRootTypeNode();
  if (!root || !root->IsRootTypeNode()) return out;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node) continue;
    // Nodes the root does not depend on are left out, so editing an unconnected node does not mark
    // the material dirty. The text follows the tree's node order, not the order of the links.
    if (node == root || tree->NodeDependsOnNode(root, node, 0)) AppendNodeText(node, out);
  }
  return out;
}

// Refreshes the stored key of each layer that has a tree, and marks the material dirty where the
// key changed. With force, the dirty mark is set even for an unchanged key.
void DESceneDelegateForMEngine::ComputeShaderHash(MEMaterial* material, bool force) {
  if (!material || material->NumLayers() == 0) return;
  for (long i = 0; i < material->NumLayers(); ++i) {
    auto* tree = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(i));
    if (!tree) continue;
    const BString hash = DEShaderHashString(ComputeShaderHash_Tree(tree));
    const BString stored = material->TreeHash(i);
    const bool differs = strcmp(stored.c_str(), hash.c_str()) != 0;
    if (!force && !differs) continue;
    material->fShaderDirty = 1;
    MEScene* meScene = MEScene::CurrentScene();
    // The notice depends on a real difference, so a forced pass over unchanged trees stays quiet.
    // It is sent before the new key is stored, so during the call the layer still holds the old
    // one.
    if (differs && meScene && meScene->fDelegate) meScene->fDelegate->MaterialTreeChanged(material, tree);
    if (MEMaterialLayer* layer = material->Layer(i)) layer->fTreeHash = hash;
  }
}

// --- colours and materials -----------------------------------------------------

long DE_GetBackgroundColor(DEScene* scene, float* r, float* g, float* b) {
  if (!scene) return 0;
  const uint16_t* c = scene->fBackgroundColor;
  if (r) *r = c[0] / 65535.0f;
  if (g) *g = c[1] / 65535.0f;
  if (b) *b = c[2] / 65535.0f;
  // Components 0xFFFF, 0x8000 and 0 give 0xFF8000; the low byte of each is dropped here, though
  // the float outputs use all 16 bits.
  return (static_cast<long>(c[0] >> 8) << 16) | (static_cast<long>(c[1] >> 8) << 8) | (c[2] >> 8);
}

void DE_GetForegroundColor(DEScene*, float* r, float* g, float* b) {
  // Dividing by 65536 keeps a full component of 65535 just below 1, at about 0.99998, whereas the
  // background colour reaches exactly 1.
  const float k = 1.0f / 65536.0f;
  if (r) *r = gForegroundColor[0] * k;
  if (g) *g = gForegroundColor[1] * k;
  if (b) *b = gForegroundColor[2] * k;
}

void collectAllMaterials(DEScene* scene, BArray<MEMaterial*>& list) {
  // The list is emptied before the scene is tested, so a null scene gives an empty list and not
  // the caller's old contents.
  list.Resize(0, false);
  if (!scene) return;
  for (long f = 0; f < scene->NumFigures(); ++f) {
    DEFigure* figure = scene->FigureAt(f);
    if (!figure || figure->IsReposingFigure()) continue;
    for (MEMaterial* m = figure->Materials(); m; m = m->fNext) list.Append(m);
    for (long a = 0; a < figure->NumActors(); ++a) {
      DEActor3D* actor = figure->ActorAt(a);
      // A figure's actor needs the own-materials flag as well as being visible; the scene's actors
      // further down need only be visible.
      if (!actor || !actor->IsActuallyVisible() || !(actor->Flags() & DEActor3D::kFlagOwnMaterials)) continue;
      for (long m = 0; m < actor->NumOwnMaterials(); ++m) list.Append(actor->OwnMaterial(m));
    }
  }
  for (long a = 0; a < scene->NumActors(); ++a) {
    DEActor3D* actor = scene->ActorAt(a);
    if (!actor || !actor->IsActuallyVisible()) continue;
    for (long m = 0; m < actor->NumOwnMaterials(); ++m) list.Append(actor->OwnMaterial(m));
  }
}

// --- scene operations ------------------------------------------------------------

void DEScene::SetDisplayStyle(int32_t style) {
  // The style is stored even without a mesh-engine scene. A number without a case, such as 9 or
  // 12, is also stored but leaves the drawing mode as it was.
  fDisplayStyle = style;
  if (!fMEScene) return;
  switch (style) {
    case 1: fMEScene->SetWireMode(); break;
    case 2: fMEScene->SetOutlineMode(); break;
    case 3: fMEScene->SetSilhouetteMode(); break;
    case 4: fMEScene->SetHidLineMode(); break;
    case 5: fMEScene->SetSmoothMode(); break;
    case 6: fMEScene->SetLitWireMode(); break;
    case 7: fMEScene->SetToonShadedOutlinedMode(); break;
    case 8: fMEScene->SetFlatMode(); break;
    case 10: fMEScene->SetSmoothTexturedMode(); break;
    case 14: fMEScene->SetSmoothLinedMode(); break;
    case 15: fMEScene->SetFlatLinedMode(); break;
    case 16: fMEScene->SetToonShadedMode(); break;
    case 17: fMEScene->SetTexturedLinedMode(); break;
    default: break;
  }
}

bool DEScene::WantsHardwareShading() {
  // Hardware shading applies to just the two textured styles, 10 and 17, and then only if the
  // render options ask for it.
  if (fDisplayStyle != 10 && fDisplayStyle != 17) return false;
  return fRenderOptions && fRenderOptions->fHardwareShading;
}

void DEScene::FailedSubdiv(MEObject* object) {
  bool known = false;
  for (long i = 0; i < fFailedSubdivObjects.GetCount(); ++i) known = known || fFailedSubdivObjects[i] == object;
  // An object is listed once however often it fails, but the change flag is raised on each report.
  if (!known) fFailedSubdivObjects.Append(object);
  SetChangeFlag(kFailedSubdiv);
}

void DEScene::ClearFailedSubdiv() {
  ClearChangeFlag(kFailedSubdiv);
  fFailedSubdivObjects.Resize(0, false);
}

// --- prepare procedure -------------------------------------------------------------

namespace {

MEMaterialColor4 Color16(const uint16_t* c, float scale) {
  MEMaterialColor4 out;
  out.r = c[0] * scale;
  out.g = c[1] * scale;
  out.b = c[2] * scale;
  out.a = 1.0f;
  return out;
}

// Puts the caller's current scene back on every way out.
class CurrentSceneSwap {
 public:
  explicit CurrentSceneSwap(DEScene* scene) : fPrevious(DEScene::msCurrentScene) { DEScene::msCurrentScene = scene; }
  ~CurrentSceneSwap() { DEScene::msCurrentScene = fPrevious; }
  CurrentSceneSwap(const CurrentSceneSwap&) = delete;
  CurrentSceneSwap& operator=(const CurrentSceneSwap&) = delete;

 private:
  DEScene* fPrevious;
};

}  // namespace

long meScenePrepareProc(MEScene* meScene, void* data) {
  // Both arguments are tested before anything is changed, so a failed call leaves no trace. The
  // mesh-engine scene made current next stays current after the return, unlike the document scene,
  // which the swap object restores.
  if (!meScene || !data) return -1;
  DEScene* scene = static_cast<DEScene*>(data);
  MEScene::SetCurrentScene(meScene);
  meScene->fDisplaySwitches[0] = true;
  meScene->fDisplaySwitches[1] = true;
  CurrentSceneSwap swap(scene);

  // Colours: the background colour divides by 65535, the foreground colour
  // by 65536.
  const MEMaterialColor4 background = Color16(scene->fBackgroundColor, 1.0f / 65535.0f);
  const MEMaterialColor4 foreground = Color16(gForegroundColor, 1.0f / 65536.0f);
  meScene->fForegroundColor = background;
  meScene->fLineColor = foreground;
  meScene->fDefaultMaterial.fLineColor = foreground;
  // Style 3, the silhouette mode, fills with the foreground colour; the other styles use the
  // background colour.
  meScene->fDefaultMaterial.fDisplayColor = scene->fDisplayStyle == 3 ? foreground : background;
  meScene->fShadowColor = Color16(gShadowColor, 1.0f / 65535.0f);

  if (gGroundShadows)
    meScene->fFlags |= MEScene::kDropShadows;
  else
    meScene->fFlags &= ~static_cast<uint64_t>(MEScene::kDropShadows);

  DEActor3D* selected = gSelectedActor;
  MEObject* current = nullptr;
  if (selected) {
    const bool tracking = gBoxesAlways || (gTrackingOn && gFastTracking);
    // The tracking object stands in when boxes are always on or during a fast-tracking drag. An
    // actor without one is represented by its normal object, and no selection clears the current
    // object.
    current = tracking && selected->MeTrackingObject() ? selected->MeTrackingObject() : selected->MeObject();
  }
  meScene->SetCurrentObject(current);

  const BOUNDING_BOX& box = scene->fBBox;
  meScene->fSceneBounds.Set(box.xmin, box.ymin, box.zmin, box.xmax, box.ymax, box.zmax);

  if (!gDepthCue) {
    meScene->fFlags &= ~static_cast<uint64_t>(0x400);
  } else {
    meScene->fFlags |= 0x400;
    float focal = 1.0f;
    if (scene->fCurrentCamera) scene->fCurrentCamera->GetFocalLength(&focal);
    const float z = gZMax;
    // The far plane lies 1.25 times the depth range beyond the near one, before the division by
    // the focal length. With gZMin -10, gZMax -2 and focal length 1, range is 10, near is 1.925
    // and far is 11.925. A focal length of zero takes the branch without division or the 0.075
    // offset, giving 2 and 12.
    const float range = (gZMax - gZMin) * 1.25f;
    if (focal == 0.0f) {
      meScene->fDepthCueNear = -z;
      meScene->fDepthCueFar = range - z;
    } else {
      meScene->fDepthCueNear = (-z - 0.075f) / focal;
      meScene->fDepthCueFar = (range - z - 0.075f) / focal;
    }
  }

  if (scene->fProductionFrame == 3) {
    meScene->fShowFrameAspect = false;
  } else {
    meScene->fShowFrameAspect = true;
    float aspect = 1.0f;
    if (scene->fMovie) {
      const int w = scene->fMovie->OutputWidth(), h = scene->fMovie->OutputHeight();
      // An output of 1920 by 1080 gives about 1.78. Without a movie, or with a width or height of
      // zero, the aspect stays 1, which also avoids a division by zero.
      if (w > 0 && h > 0) aspect = static_cast<float>(w) / static_cast<float>(h);
    }
    meScene->fFrameAspect = aspect;
  }

  BArray<MEMaterial*> materials;
  collectAllMaterials(scene, materials);
  // The list is replaced as a whole on each prepare, so materials that have gone or become hidden
  // drop out at the next one.
  meScene->fMaterials = materials;
  return 0;
}

namespace {

// The actor a mesh-engine object stands for: its own actor, else the root
// part of the figure it draws (a single skin or a figure's mesh).
DEActor3D* ActorForMEObject(MEObject* object) {
  if (!object) return nullptr;
  // Skins are looked up first, then figures, then actors. A skin without an owner figure ends the
  // search with null instead of going on to the other lookups.
  if (DEBendable* skin = TheDEMeObjectDelegateForBendable()->FindDravoObjectForMEObject(object))
    return skin->OwnerFigure() ? skin->OwnerFigure()->RootActor() : nullptr;
  if (DEFigure* figure = TheDEMeObjectDelegateForFigure()->FindDravoObjectForMEObject(object))
    return figure->RootActor();
  return TheDEMeObjectDelegateForActor()->FindDravoObjectForMEObject(object);
}

}  // namespace

bool DravoCheckElemCollide(MEObject* object, long element) {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene || !scene->fActiveCollide) return false;
  // Only the actor lookup is used, so a skin or figure mesh is not mapped to its root part as
  // ActorForMEObject would do.
  DEActor3D* actor = TheDEMeObjectDelegateForActor()->FindDravoObjectForMEObject(object);
  return actor && IsElemCollide(actor, element);
}

bool DravoMCMDHasActor() { return DEScene::smMorphCreationModeData.Actor() != nullptr; }

bool DravoIsSameMorphEditingObj(MEObject* object) {
  DEActor3D* editing = DEScene::smMorphCreationModeData.Actor();
  // Comparing null with null counts as the same: a null object matches while morph creation has no
  // actor.
  if (!object) return editing == nullptr;
  DEActor3D* actor = ActorForMEObject(object);
  return actor && DEScene::smMorphCreationModeData.IsSameMorphEditingObj(actor, editing);
}

bool DoingZoneWeightPaint() {
  if (!DEScene::smWeightPaintModeData.ModeOn() || !gSelectedActor || !gSelectedActor->IsA(DESceneObject::kSphereZoneProp))
    return false;
  // The kind test above filters the selection, and the checked cast then confirms the class before
  // its weight-map setting is read; a failed cast answers false.
  const auto* zone = dynamic_cast<const DEZoneProp*>(gSelectedActor);
  return zone && zone->UsesWeightMap();
}
