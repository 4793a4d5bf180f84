// What only an interactive host does (views, progress, palettes, warnings
// from worker threads, script callbacks) has neutral defaults here, on which
// the render node runs; with them the undo snapshot of the whole scene, the
// scene's name and document path, morph readers and texture reloading.
#include <cstring>

#include "BConnectedEdgesList.h"
#include "BFileSearch.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEKesmireInterface.h"
#include "DEKesmireMaterials.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEPaletteBlocks.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneDelegateForMEngine.h"
#include "DESceneListProcs.h"
#include "DETargetParm.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "MEMaterial.h"
#include "MEScene.h"
#include "MESceneDrawEngine.h"
#include "PB_Assert.h"

int64_t gLastCanon = 0;

int DEScene::AllowViewUpdates(VIEWID, int) { return 0; }
int DEScene::InvalidateView(INVAL_ACTION, int) { return 0; }
bool DEScene::UseHardwareForDisplay() { return false; }
void DEScene::SetUseHardwareForDisplay(bool) {}
void DEScene::ReadParmFile(const BPath&) {}
void DEScene::ForceRedrawAllFromThread() {}
void DEScene::ShowWarningFromThread(BString&) {}
int DEScene::UpdateProgressDlg(float, const char*) { return 0; }
int DEScene::NumGraphPalettes() { return 0; }
int DEScene::DeleteGraphPalette(int) { return 0; }
int DEScene::GraphPaletteIndex(int) { return -1; }
int DEScene::NumCustomDialPalettes() { return 0; }
int DEScene::GetCustomDialPaletteData(long, CustomDialPaletteData&) { return 0; }
int DEScene::GetGraphPaletteData(long, int&, GraphPaletteData&) { return 0; }
int DEScene::GetDialPaletteDataArray(BArray<CustomDialPaletteData>&, BDynamicArray<DEActor3D*>*) { return 0; }
int DEScene::GetGraphPaletteDataArray(BArray<GraphPaletteIdAndData>&, BDynamicArray<DEActor3D*>*) { return 0; }
int DEScene::DeleteCustomDialPalette(const CustomDialPaletteData&) { return 0; }
int DEScene::NewCustomDialPalette(CustomDialPaletteData&) { return 0; }
int DEScene::UpdateCustomDialPalette(const CustomDialPaletteData&) { return 0; }
int DEScene::RenameCustomDialPalette(const CustomDialPaletteData&, const BString&) { return 0; }
int DEScene::NewGraphPalette(GraphPaletteData&, int) { return 0; }
int DEScene::UpdateGraphPalette(int, GraphPaletteData&) { return 0; }
bool DEScene::FindUnseenPolygons(DEActor3D*, BBitArray&) { return true; }
bool DEScene::FindUnseenPolygons(DEFigure*, BBitArray&) { return true; }
void DEScene::SetWantDawdleRedraw(bool) {}
void DEScene::SetWantDawdleFullRedraw(bool) {}
void DEScene::ApplyJointChanges() {}
const char* DEScene::LibraryStringFile() { return nullptr; }
const char* DEScene::CurrentRenderPixFile() { return nullptr; }
void DEScene::ClearKesmireInterface() {}

void DEScene::ClearConnectedEdgeList() {
  if (fDrawState.outlineChains) fDrawState.outlineChains->Clear();
}

long DEScene::RenderMaterialPreviewOffscreen(void*) {
  PB_CallAssert_(__FILE__, __LINE__);
  return -1;
}

void DEScene::DoRender() { PB_CallAssert_(__FILE__, __LINE__); }
BString DEScene::AuthorizeFacebook() { return BString(""); }
void DEScene::CombineCurrentFigures() { PB_CallAssert_(__FILE__, __LINE__); }

int DEScene::SetPythonWorldspaceCallback(void*, void*) { return 0; }
int DEScene::SetPythonEventCallback(void*, void*) { return 0; }
int DEScene::ProcessPythonEventCallback(long) { return 0; }

void DEScene::RememberForUndo() {
  for (long i = 0; i < NumFigures(); ++i)
    if (DEFigure* figure = FigureAt(i)) figureActorRememberForUndo(figure);
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* actor = ActorAt(i)) actorRememberForUndo(actor);
  // The canon that undo swaps with the figure's is the one of this snapshot;
  // without it the first undo would give the figure whatever canon an older
  // snapshot (or none) left behind and reshape it.
  if (fCurrentFigure) {
    gLastCanon = fUndoCanon = fCurrentFigure->GetCanon();
    fUndoCanonFigure = fCurrentFigure;
  }
  memcpy(fUndoBackgroundColor, fBackgroundColor, sizeof fUndoBackgroundColor);
}

void DEScene::UndoParms() {
  for (long i = 0; i < NumFigures(); ++i)
    if (DEFigure* figure = FigureAt(i)) figureActorUndo(figure);
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* actor = ActorAt(i)) actorUndo(actor);
  // The kept canon is the one of the figure that was current at the
  // snapshot: handed to a figure made current since, it would reshape that
  // figure to the other one's proportions. A figure no longer in the scene
  // (or no snapshot) takes nothing.
  DEFigure* canonFigure = nullptr;
  for (long i = 0; fUndoCanonFigure && i < NumFigures(); ++i)
    if (FigureAt(i) == fUndoCanonFigure) canonFigure = fUndoCanonFigure;
  if (canonFigure && canonFigure->GetCanon() != gLastCanon) {
    const int64_t canon = canonFigure->GetCanon();
    canonFigure->SetCanon(gLastCanon);
    gLastCanon = canon;
  }
  if (ChangeFlags() & kSetupMode)
    for (long f = 0; f < NumFigures(); ++f) {
      DEFigure* figure = FigureAt(f);
      for (long i = 0; figure && i < figure->NumActors(); ++i)
        if (DEActor3D* actor = figure->ActorAt(i))
          if (actor->Flags() & 0x40000) actor->CreateSkeletonGeom();
    }
  memcpy(fBackgroundColor, fUndoBackgroundColor, sizeof fBackgroundColor);
  memcpy(gDravoPrefs.backgroundColor, fUndoBackgroundColor, sizeof gDravoPrefs.backgroundColor);
}

void DEScene::GetName(BString& name) {
  if (fDocumentPath) {
    fDocumentPath->GetFileName(&name, false);
    return;
  }
  name = gStrArray[62];
}

void DEScene::ClearDocumentPath() {
  delete fDocumentPath;
  fDocumentPath = nullptr;
}

void DEScene::NullifyAllMorphReaders() {
  BDynamicArray<DEActor3D*>* all = CreateAllActorList();
  for (long i = 0; all && i < all->GetCount(); ++i) {
    DEActor3D* actor = all->GetAt(static_cast<int>(i));
    for (long j = 0; actor && j < actor->NumParms(); ++j) {
      DEParm* parm = actor->Parms().GetAt(static_cast<int>(j));
      if (parm && parm->ObjectID() == kTargetParm) static_cast<DETargetParm*>(parm)->NullifyMorphReader();
    }
  }
  delete all;
}

namespace {

// Every image input of the material's trees is searched for again at its
// next load. From the first layer that has one, each layer with a tree is
// brought to the front end and to the textures, and the actor's materials
// count as changed.
void resetFindMeFlagMtl(MEMaterial* material, DEActor3D* actor) {
  if (!material) return;
  bool found = false;
  for (long i = 0; i < material->NumLayers(); ++i) {
    auto* tree = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(i));
    if (!tree) continue;
    for (long n = 0; n < tree->NumNodes(); ++n)
      if (DEKesmireShaderNode* node = tree->Node(n))
        if (auto* input = dynamic_cast<DEKesmireInput*>(node->ImageSourceInput())) {
          input->SetFindMe(true);
          found = true;
        }
    if (!found) continue;
    DEScene* scene = actor ? actor->Scene() : nullptr;
    if (scene && scene->fKesmire) scene->fKesmire->UpdateMaterial(material, true, actor);
    UpdateDravoTextures(tree->RootNodeForCurrentRenderEngine(true));
    if (actor) actor->SetMtlModified(true, true);
  }
}

void resetFindMeFlagActor(DEActor3D* actor) {
  if (!actor || (!actor->IsA(DESceneObject::kPropKind) && !(actor->Flags() & DEActor3D::kFlagOwnMaterials))) return;
  for (long m = 0; m < actor->NumOwnMaterials(); ++m) resetFindMeFlagMtl(actor->OwnMaterial(m), actor);
}

void resetFindMeFlagFigure(DEFigure* figure) {
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) resetFindMeFlagActor(figure->ActorAt(i));
  for (MEMaterial* m = figure->Materials(); m; m = m->fNext) resetFindMeFlagMtl(m, figure->RootActor());
}

}  // namespace

void DEScene::ReloadTextures(bool full) {
  if (gTextureHandler) gTextureHandler->FreeTextures();
  for (long i = 0; i < NumLights(); ++i)
    if (DELight* light = GetLight(i)) light->SetLightChanged(true);
  // The preview's textures are made again from the files, and so are the
  // converted copies the renderers read.
  if (MEScene* meScene = MEScene::CurrentScene())
    if (MESceneDrawEngine* engine = meScene->fDrawEngine) {
      engine->PrepareSimpleShaderFrame();
      engine->ReloadTextures();
    }
  DETextureCache::TheCache().Clear(0);
  if (full) {
    BFileSearch::smPromptForMissingFiles = true;
    BFileSearch::ResetMissingFileList();
    if (fKesmire) fKesmire->InitWorld();
    for (long i = 0; i < NumActors(); ++i) resetFindMeFlagActor(ActorAt(i));
    for (long i = 0; i < NumFigures(); ++i) resetFindMeFlagFigure(FigureAt(i));
  }
}
