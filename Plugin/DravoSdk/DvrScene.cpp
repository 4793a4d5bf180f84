#include "DvrScene.h"

#include "DEGeometryExportEnumerator.h"

#include <locale.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "BCriticalSection.h"
#include "BFile.h"
#include "DESceneReader.h"
#include "BFileSearch.h"
#include "BPath.h"
#include "BPixMap.h"
#include "BDravoPath.h"
#include "DEActor3D.h"
#include "DEBodyPart.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEDynamicsCache.h"
#include "DEDocBlock.h"
#include "DEFigure.h"
#include "DEHairProp.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEMapInfo.h"
#include "DEMorphReaderManager.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEPathPropManager.h"
#include "DEProp.h"
#include "DEForceProp.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DESceneRef.h"
#include "DESearch.h"
#include "DESceneWriter.h"
#include "DEKesmirePixMaps.h"
#include "DETextureHandler.h"
#include "DvrExportableActor.h"
#include "DvrFigure.h"
#include "DvrGeometryEnumerator.h"
#include "DvrParm.h"
#include "DvrGlobalContext.h"
#include "DvrMaterial.h"
#include "DvrSceneEnumerator.h"
#include "DvrUniverse.h"
#include "MEMaterial.h"
#include "MEScene.h"

DvrScene::LocateMissingFileProc DvrScene::mLocateMissingFileProc = nullptr;

namespace {

// Held while a scene moves to another frame; recursive, so a frame change
// may start another one on the same thread.
BCriticalSection sSetFrameCritSec;

// The search flags of the scene walk: body parts and figure roots, props,
// lights and channels; no cameras, grouping objects or helper props.
constexpr uint64_t kEnumerateSearchFlags = 0x10100E36;
// The instancing code of a program that wants image gamma adjusted.
constexpr int kInstancedForGammaAdjust = 9;
// The geometry walk draws without computing the geometries first.
constexpr long kDrawWithoutComputing = 0x100;
// The default figure of a new scene.
constexpr short kDefaultFigure = 41;
// Marks an actor for the next transform pass together with its children.
void* const kWithChildren = reinterpret_cast<void*>(1);

bool DvrSceneBFileSearchProc(BFileSearch::eFileSearchMessage message, const BString& name, BString& found,
                             const BString&, unsigned int, void*) {
  if (message != BFileSearch::kMsgLocateFile || !DvrScene::LocateProc()) return false;
  DvrPath path;
  bool keepAsking = true;
  const long result = DvrScene::LocateProc()(name.c_str(), path, keepAsking);
  if (!keepAsking) BFileSearch::smPromptForMissingFiles = false;
  if (result != 0) return false;
  found = path.c_str();
  return true;
}

// The scene file's search procedure for the life of one read.
class SearchProcScope {
 public:
  explicit SearchProcScope(BFileSearch::SearchProc proc) : fSaved(BFileSearch::smSearchProc) {
    BFileSearch::smSearchProc = proc;
  }
  ~SearchProcScope() { BFileSearch::smSearchProc = fSaved; }
  SearchProcScope(const SearchProcScope&) = delete;
  SearchProcScope& operator=(const SearchProcScope&) = delete;

 private:
  BFileSearch::SearchProc fSaved;
};

// The engine scenes the SDK made that are alive, each with the texture
// handler of its universe. The handler's records are registered by name for
// the scenes it serves (a name answers with the record of the same file
// name, wherever that file lies), so once none of those scenes lives the
// records go with them: a scene read later from another folder must not be
// answered with an earlier scene's files of the same names.
std::map<DEScene*, DETextureHandler*>& LiveScenes() {
  static std::map<DEScene*, DETextureHandler*> live;
  return live;
}

void SceneMade(DEScene* scene, DETextureHandler* handler) {
  if (scene && handler) LiveScenes()[scene] = handler;
}

void SceneGone(DEScene* scene) {
  auto it = LiveScenes().find(scene);
  if (it == LiveScenes().end()) return;
  DETextureHandler* handler = it->second;
  LiveScenes().erase(it);
  for (const auto& other : LiveScenes())
    if (other.second == handler) return;
  // Only the handler of the active universe is known to be alive.
  if (handler == gTextureHandler) handler->InitializeTextureList();
}

void RemoveLights(DEScene* scene) {
  while (DELight* light = scene->GetLight(0)) {
    gSelectedActor = light;
    scene->RemoveLight(light);
    if (scene->ActorList()) scene->ActorList()->Remove(light);
    if (scene->fCurrentActor == light) scene->fCurrentActor = nullptr;
    if (gSelectedActor == light) gSelectedActor = nullptr;
    delete light;
  }
}

}  // namespace

// ---- locale ------------------------------------------------------------------------

DvrSceneLocale::DvrSceneLocale() : fSaved(nullptr), fLocale(nullptr) {
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!c) return;
  fLocale = c;
  fSaved = uselocale(c);
}

DvrSceneLocale::~DvrSceneLocale() {
  if (!fLocale) return;
  uselocale(static_cast<locale_t>(fSaved));
  freelocale(static_cast<locale_t>(fLocale));
}

// ---- creation and activation ------------------------------------------------------

DvrScene* DvrScene::Create(DvrUniverse* universe) { return new DvrScene(universe); }

DvrScene* DvrScene::Create(DEScene* scene) { return new DvrScene(scene); }

void DvrScene::Dispose(DvrScene* scene) { delete scene; }

DvrScene::DvrScene(DvrUniverse* universe)
    : mUniverse(universe),
      mMouseTask(nullptr),
      mNumFigures(0),
      mNumBodyParts(0),
      mNumProps(0),
      mNumHairProps(0),
      mNumCameras(0),
      mNumLights(0),
      mNumTextures(0),
      mNumBumps(0),
      mNumPolygons(0),
      mScene(nullptr),
      mOwnsScene(1),
      mCurrentTexture(nullptr) {
  if (mUniverse) mUniverse->mScenes.push_back(this);
}

DvrScene::DvrScene(DEScene* scene) : DvrScene(static_cast<DvrUniverse*>(nullptr)) {
  mScene = scene;
  mOwnsScene = 0;
  DoInventory();
}

DvrScene::~DvrScene() {
  if (mUniverse && mUniverse->IsStarted() && !mUniverse->IsActive()) mUniverse->Activate();
  ClearMouseTask();
  ReleaseHierarchy();
  DeleteEngineScene();
  if (mUniverse) {
    std::vector<DvrScene*>& scenes = mUniverse->mScenes;
    scenes.erase(std::remove(scenes.begin(), scenes.end(), this), scenes.end());
  }
}

void DvrScene::ForgetUniverse() {
  if (mUniverse && mUniverse->IsStarted() && !mUniverse->IsActive()) mUniverse->Activate();
  ClearMouseTask();
  ReleaseHierarchy();
  DeleteEngineScene();
  mUniverse = nullptr;
}

void DvrScene::DeleteEngineScene() {
  if (mCurrentTexture && mCurrentTexture->PixMap()) mCurrentTexture->PixMap()->EndReading();
  mCurrentTexture = nullptr;
  if (DEScene::msCurrentScene == mScene) DEScene::msCurrentScene = nullptr;
  if (mOwnsScene && mScene) {
    // The hierarchy cache wraps this scene's figures and actors (a figure's
    // combined mesh is the engine figure's own): it goes before they do.
    ReleaseHierarchy();
    // The mouse task stays, with its helper, but not the actor it last
    // dragged: a later step of a drag must not reach into the scene that
    // went.
    if (mMouseTask) SetTrackingTaskDynamics(mMouseTask->HostHelper());
    DEScene* scene = mScene;
    mScene = nullptr;
    if (gTextureHandler && gTextureHandler->Scene() == scene) gTextureHandler->SetScene(nullptr);
    if (mUniverse && mUniverse->Context() && mUniverse->Context()->mMovie == scene->fMovie)
      mUniverse->Context()->mMovie = nullptr;
    delete scene;
    SceneGone(scene);
  }
}

void DvrScene::ActivateScene() {
  if (mUniverse && mUniverse->IsStarted() && !mUniverse->IsActive()) mUniverse->Activate();
  DEScene::msCurrentScene = mScene;
  // Channels take their values at the frame of the timeline in gMovie: with
  // two scenes of one universe it is the one last opened (or none, once that
  // one is gone), so the current scene's own timeline must be the one read.
  if (mScene && mScene->fMovie) gMovie = mScene->fMovie;
}

long DvrScene::Activate() {
  ActivateScene();
  return 0;
}

long DvrScene::Deactivate() {
  if (mScene && DEScene::msCurrentScene == mScene) DEScene::msCurrentScene = nullptr;
  return 0;
}

void DvrScene::MakeEngineScene() {
  DeleteEngineScene();
  mScene = new DEScene(nullptr, DEScene::NewMovie, nullptr);
  DEScene::msCurrentScene = mScene;
  gMovie = mScene->fMovie;
  if (mUniverse && mUniverse->Context()) {
    mUniverse->Context()->mMovie = gMovie;
    if (mUniverse->Context()->mTextureHandler) mUniverse->Context()->mTextureHandler->SetScene(mScene);
  }
  if (gTextureHandler) gTextureHandler->SetScene(mScene);
  SceneMade(mScene, gTextureHandler);
}

// ---- files -------------------------------------------------------------------------

long DvrScene::OpenFile(const char* path, FILE*, bool resetLights) {
  DvrSceneLocale locale;
  SearchProcScope search(DvrSceneBFileSearchProc);
  if (mUniverse && mUniverse->InstancedBy() == kInstancedForGammaAdjust) gAdjustGammaForVue = true;
  if (!mUniverse) return -1;
  ActivateScene();
  MakeEngineScene();

  if (resetLights) {
    mScene->SetupBasic3DEnviron(nullptr);
    RemoveLights(mScene);
  }

  BDravoPath file(path ? path : "", BPath::kPosixPath);
  BString folder;
  file.GetFolderFullPath(&folder);
  if (!folder.empty()) {
    BFileSearch::AddSearchPath(BPath(folder.c_str(), BPath::kPosixPath, nullptr), BFileSearch::kFileTypeAll, true,
                               false);
    snprintf(gDrvFilePath, sizeof gDrvFilePath, "%s", folder.c_str());
  } else {
    gDrvFilePath[0] = '\0';
  }
  if (*file.GetFullPath()) snprintf(gDrvFileFullPathName, sizeof gDrvFileFullPathName, "%s", file.GetFullPath());

  BPath morphs(gDrvFileFullPathName, BPath::kPosixPath, nullptr);
  morphs.ForceExtension(BString("dmd"), true);
  DEMorphReaderManager::Inst()->CreateCustomReader(morphs.GetFullPath());

  BPath scenePath(file.GetFullPath(), BPath::kPosixPath, nullptr);
  // The scene knows its file: included files are found beside it.
  delete mScene->fDocumentPath;
  mScene->fDocumentPath = new BPath(scenePath);
  // The file's lights and cameras join the scene through its doc block.
  long result = mScene->SetupDefaultFigure(0, &scenePath);
  // A file that is no scene text, or one cut short, does not open: what
  // was read of it is not the scene.
  if (result == 0 && *DELastScriptReadProblem()) result = -3;
  if (result == 0) {
    // Without the basic environment's cameras a file that names no camera
    // to use is seen through the camera it names as its main one, else
    // through its first camera.
    if (!mScene->fCurrentCamera)
      if (DECamera* main = mScene->fStandardCams[DEScene::kCamMain]; main && mScene->ActorIsInScene(main))
        mScene->fCurrentCamera = main;
    if (!mScene->fCurrentCamera)
      for (long i = 0; i < mScene->NumActors(); ++i)
        if (DEActor3D* actor = mScene->ActorAt(i); actor && actor->IsA(DESceneObject::kCamera)) {
          mScene->fCurrentCamera = static_cast<DECamera*>(actor);
          break;
        }
    DEMorphReaderManager::Inst()->LoadAllCustomMorphs();
    if (gTextureHandler) gTextureHandler->ResolvePendingTextures(true, nullptr);
    DoInventory();
  }
  return result;
}

BString DvrScene::LastOpenProblem() { return BString(DELastScriptReadProblem()); }

long DvrScene::OpenDefaultScene() {
  DvrSceneLocale locale;
  if (!mUniverse) return -1;
  ActivateScene();
  MakeEngineScene();
  const long result = mScene->SetupDefaultFigure(kDefaultFigure, nullptr);
  if (result == 0) DoInventory();
  return result;
}

long DvrScene::ReadFigureFile(const char* path) {
  // A figure file holds numbers as a scene file does: read with a point
  // whatever the calling thread's locale.
  DvrSceneLocale locale;
  if (!mScene) return -1;
  // Through the scene's library read: it reads at frame 0 and brings the
  // scene back to its frame, and a file that does not read is its failed
  // read (1), never the -1 of a missing scene. The read sets its own I/O
  // flags: the resting ones read into the scene's existing figure, which
  // would take the file's materials and values instead of a figure of its
  // own being added.
  std::string text(path ? path : "");
  return mScene->ReadFigureLibraryFile(path ? &text[0] : nullptr, false, 0, 1, false, nullptr);
}

long DvrScene::SaveSceneFile(const char* path, bool compressed) {
  // The whole path is kept: a name cut short would save over another file.
  const std::string text(path ? path : "");
  if (!mScene) return -1;
  BPath file(text.c_str(), BPath::kPosixPath, nullptr);
  file.ForceExtension(BString(compressed ? "dvz" : "dv3"), true);
  BFile::SetCompressOutputFiles(compressed);
  DECopyDynamicsCacheFiles(mScene, file.GetFullPath(), true);
  // The depth maps already made for the old name serve the new one too.
  DECopyShadowMapCacheFiles(mScene, mScene->fDocumentPath, &file);
  if (!DEMorphWriter::msForceAllMorphsText) {
    BPath morphs(file);
    morphs.ForceExtension(BString("dmd"), true);
    DEMorphWriter().SaveFile(mScene, morphs.GetFullPath());
  }
  // The document goes to a temporary file that replaces the target only
  // when it is whole.
  return DESaveSceneFile(mScene, file.GetFullPath(), compressed, nullptr) ? 0 : -2;
}

namespace {

// The scanline front end asks the client for texture files no search found.
bool LocateMissingTexture(const char* name, BString* fullPath, BString* rootPath) {
  DvrPath found;
  if (DvrScene::CallLocateMissingFileProc(name, found) < 0 || !found.FileExists()) return false;
  if (fullPath) *fullPath = found.GetFullPath();
  if (rootPath) *rootPath = found.GetRootPath() ? found.GetRootPath() : "";
  return true;
}

}  // namespace

void DvrScene::SetLocateMissingFileProc(LocateMissingFileProc proc) {
  mLocateMissingFileProc = proc;
  gDELocateMissingTextureProc = proc ? LocateMissingTexture : nullptr;
}

long DvrScene::CallLocateMissingFileProc(const char* name, DvrPath& found) {
  if (!mLocateMissingFileProc) return -1;
  bool keepAsking = true;
  const long result = mLocateMissingFileProc(name, found, keepAsking);
  if (!keepAsking) BFileSearch::smPromptForMissingFiles = false;
  return result;
}

// ---- frames and modes ----------------------------------------------------------------

long DvrScene::FramesPerSecond() {
  ActivateScene();
  return mScene && mScene->fMovie ? mScene->fMovie->FramesPerSecond() : 0;
}

long DvrScene::NumFrames() {
  ActivateScene();
  return mScene && mScene->fMovie ? mScene->fMovie->GetNumbFrames() : 0;
}

long DvrScene::SetNumFrames(long frames) {
  ActivateScene();
  if (!mScene || !mScene->fMovie) return -1;
  return mScene->fMovie->SetNumbFrames(static_cast<int>(frames), false, false);
}

long DvrScene::SetFrame(float frame) {
  BCriticalSectionLocker lock(sSetFrameCritSec);
  ActivateScene();
  if (!mScene || !mScene->fMovie) return 0;
  mScene->fMovie->SetCurrentFrame(frame, false, false, true);
  if (mScene->fCurrentCamera && mScene->fUniverseActor && mScene->FigureList()) {
    // With its children: a pass applies only the actors marked, and the
    // universe marked alone would keep every other actor at the old frame.
    MarkNeedsApply(mScene->fUniverseActor, kWithChildren);
    mScene->RecomputeSceneTransforms();
    // Every figure is posed and its geometry deformed at the new frame.
    mScene->ComputeSceneGeometries(false);
  }
  return 0;
}

float DvrScene::CurrentFrame() {
  ActivateScene();
  return mScene && mScene->fMovie ? mScene->fMovie->GetCurrentFrame() : 0.0f;
}

long DvrScene::SetBoxMode(bool on) {
  ActivateScene();
  gBoxesAlways = on;
  return 0;
}

bool DvrScene::BoxMode() {
  ActivateScene();
  return gBoxesAlways;
}

long DvrScene::SetFastTracking(bool on) {
  ActivateScene();
  gFastTracking = on;
  return 0;
}

bool DvrScene::FastTracking() {
  ActivateScene();
  return gFastTracking;
}

long DvrScene::SetTrackingOn(bool on) {
  ActivateScene();
  gTrackingOn = on;
  return 0;
}

bool DvrScene::TrackingOn() {
  ActivateScene();
  return gTrackingOn;
}

long DvrScene::SetQuaternionInterpolation(bool on) {
  if ((gQuaternionOn != 0) == on) return gQuaternionOn;
  gQuaternionOn = on ? 1 : 0;
  if (!mScene) return 0;
  // Switching on marks the actors, whose curves take the mode when they are
  // interpolated below. The curves keep it until they are told otherwise:
  // switching off clears it from them too, or they would go on
  // interpolating their rotations as quaternions.
  auto apply = [on](DEActor3D* actor) {
    if (on)
      actor->SetFlag(DEActor3D::kFlagQuaternion, true);
    else
      actor->QuaternionEnable(false);
  };
  for (long f = 0; f < mScene->NumFigures(); ++f)
    if (DEFigure* figure = mScene->FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i)
        if (DEActor3D* actor = figure->ActorAt(i)) apply(actor);
  for (long i = 0; i < mScene->NumActors(); ++i)
    if (DEActor3D* actor = mScene->ActorAt(i)) apply(actor);
  if (mScene->fMovie) mScene->fMovie->InterpolateEverything();
  return 0;
}

long DvrScene::ReapplyParmsAsNecessary() {
  ActivateScene();
  if (!mScene) return -1;
  mScene->ComputeSceneTransforms();
  return 0;
}

const char* DvrScene::SoundFileName() {
  if (!mScene || !mScene->fMovie) return nullptr;
  return mScene->fMovie->SoundFileName();
}

int DvrScene::RenderEngine() const {
  if (!mScene || !mScene->fRenderOptions) return 5;
  const int renderer = mScene->fRenderOptions->fRenderer;
  return renderer >= 0 && renderer <= 4 ? renderer : 5;
}

DvrCamera DvrScene::CurrentCamera() {
  ActivateScene();
  return DvrCamera(mScene ? mScene->fCurrentCamera : nullptr);
}

MEScene* DvrScene::MEScenePtr() const { return mScene ? mScene->fMEScene : nullptr; }

// ---- enumeration -------------------------------------------------------------------

long DvrScene::EnumerateScene(DvrSceneEnumerator* enumerator) {
  ActivateScene();
  DESearch search(kEnumerateSearchFlags, 0);
  search.PerformSceneSearch(mScene, nullptr);
  std::unique_ptr<DESceneRef> tree(search.TakeResult());
  DvrSceneRefEnumerator walker(this, enumerator);
  return tree ? walker.EnumerateSceneRef(tree.get()) : -1;
}

long DvrScene::EnumerateGeometries(DvrGeometryEnumerator* enumerator, long flags, long tessellationSize) {
  ActivateScene();
  if (enumerator) enumerator->fFlags = static_cast<uint64_t>(flags);
  if (!mScene) return 0;
  const bool boxes = gBoxesAlways || (gFastTracking && gTrackingOn);
  // Any option but drawing without computing goes through the export
  // wrapper, which copies, tessellates and merges before the client sees it.
  std::unique_ptr<DEGeometryExportEnumerator> wrapper;
  if (enumerator && flags != 0 && flags != kDrawWithoutComputing)
    wrapper.reset(new DEGeometryExportEnumerator(this, mScene, enumerator, static_cast<uint64_t>(flags),
                                                 tessellationSize));
  mScene->fCurrentEnumerator = wrapper ? wrapper.get() : enumerator;
  long result = 0;
  if (!(flags & kDrawWithoutComputing)) result = mScene->ComputeSceneGeometries(boxes);
  mScene->DrawDList(0);
  mScene->fCurrentEnumerator = nullptr;
  if (wrapper) {
    // A failed merge of the last figure reaches the caller.
    const int merged = wrapper->DoUniMesh();
    wrapper->UpdateUnimeshVertsOffsets();
    if (merged != 0) result = merged;
  }
  return result;
}

long DvrSceneRefEnumerator::BeginScene(DESceneRef* ref) {
  if (!ref || !fScene || !fUser) return Keep(-1);
  return Keep(fUser->BeginScene(fScene));
}

long DvrSceneRefEnumerator::EndScene(DESceneRef*) { return Keep(fUser ? fUser->EndScene(fScene) : -1); }

long DvrSceneRefEnumerator::BeginFigure(DEFigureRef* ref) {
  DvrFigure figure(ref ? ref->FigureReferent() : nullptr);
  return Keep(fUser->BeginFigure(&figure));
}

long DvrSceneRefEnumerator::EndFigure(DEFigureRef* ref) {
  DvrFigure figure(ref ? ref->FigureReferent() : nullptr);
  return Keep(fUser->EndFigure(&figure));
}

long DvrSceneRefEnumerator::Actor(DEActorRef* ref, bool begin) {
  DEActor3D* actor = ref ? ref->ActorReferent() : nullptr;
  if (!actor) return Keep(-1);
  if (actor->IsA(DESceneObject::kBodyPart)) {
    DvrBodyPart part(static_cast<DEBodyPart*>(actor));
    return Keep(begin ? fUser->BeginBodyPart(&part) : fUser->EndBodyPart(&part));
  }
  if (actor->IsA(DESceneObject::kHairProp)) {
    DvrHairProp hair(static_cast<DEHairProp*>(actor));
    return Keep(begin ? fUser->BeginHairProp(&hair) : fUser->EndHairProp(&hair));
  }
  if (actor->IsA(DESceneObject::kControlProp)) {
    DvrProp prop(static_cast<DEProp*>(actor), DvrSceneObject::kProp);
    return Keep(begin ? fUser->BeginControlProp(&prop) : fUser->EndControlProp(&prop));
  }
  if (actor->IsA(DESceneObject::kPropKind)) {
    DvrProp prop(static_cast<DEProp*>(actor), DvrSceneObject::kProp);
    return Keep(begin ? fUser->BeginProp(&prop) : fUser->EndProp(&prop));
  }
  if (actor->IsA(DESceneObject::kCamera)) {
    DvrCamera camera(static_cast<DECamera*>(actor));
    return Keep(begin ? fUser->BeginCamera(&camera) : fUser->EndCamera(&camera));
  }
  if (actor->IsA(DESceneObject::kLight)) {
    DvrLight light(static_cast<DELight*>(actor));
    return Keep(begin ? fUser->BeginLight(&light) : fUser->EndLight(&light));
  }
  return Keep(-1);
}

long DvrSceneRefEnumerator::BeginActor(DEActorRef* ref) { return Actor(ref, true); }

long DvrSceneRefEnumerator::EndActor(DEActorRef* ref) { return Actor(ref, false); }

long DvrSceneRefEnumerator::BeginParms(DEActorRef* ref) {
  DvrActor actor(ref ? ref->ActorReferent() : nullptr, DvrSceneObject::kUnknown);
  return Keep(fUser->BeginParms(&actor));
}

long DvrSceneRefEnumerator::Parm(DEParmRef* ref) {
  DvrParm parm(ref ? ref->ParmReferent() : nullptr);
  return Keep(fUser->Parm(&parm));
}

long DvrSceneRefEnumerator::EndParms(DEActorRef* ref) {
  DvrActor actor(ref ? ref->ActorReferent() : nullptr, DvrSceneObject::kUnknown);
  return Keep(fUser->EndParms(&actor));
}

// ---- inventory ---------------------------------------------------------------------

long DvrScene::DoInventory() {
  mCurrentTexture = nullptr;
  mNumFigures = mNumBodyParts = mNumProps = mNumHairProps = mNumCameras = mNumLights = 0;
  mNumTextures = mNumBumps = mNumPolygons = 0;
  ActivateScene();
  if (mScene) {
    for (long i = 0; i < mScene->NumActors(); ++i) InventoryItem(mScene->ActorAt(i));
    for (long f = 0; f < mScene->NumFigures(); ++f) {
      DEFigure* figure = mScene->FigureAt(f);
      if (!figure) continue;
      for (long i = 0; i < figure->NumActors(); ++i) InventoryItem(figure->ActorAt(i));
      ++mNumFigures;
    }
  }
  if (gTextureHandler) {
    const long n = gTextureHandler->NumImageMaps();
    mNumTextures = n > 1 ? n - 2 : n;
    mNumBumps = n > 0 ? n - 1 : n;
  }
  DEPathPropManager::SetScene(mScene, false, false);
  return 0;
}

void DvrScene::InventoryItem(DEActor3D* actor) {
  if (!actor) return;
  if (actor->IsA(DESceneObject::kLight)) {
    ++mNumLights;
  } else if (actor->IsA(DESceneObject::kCamera)) {
    ++mNumCameras;
  } else if (DvrExportableActor(actor)) {
    if (actor->IsA(DESceneObject::kHairProp))
      ++mNumHairProps;
    else if (actor->IsA(DESceneObject::kPropKind) && !actor->Figure())
      ++mNumProps;
    else
      ++mNumBodyParts;
    mNumPolygons += actor->Geom()->numbElems;
  }
}

long DvrScene::UpdateD4MaterialsFromD5Trees() {
  ActivateScene();
  if (!mScene) return 0;
  // Scene actors only: a figure's body parts are not visited.
  for (long a = 0; a < mScene->NumActors(); ++a) {
    DEActor3D* actor = mScene->ActorAt(a);
    if (!actor) continue;
    for (long m = 0; m < actor->NumOwnMaterials(); ++m) {
      MEMaterial* material = actor->OwnMaterial(m);
      DEKesmireShaderTree* tree = dynamic_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(0));
      if (!tree || tree->NumNodes() < 1) continue;
      // The scanline root's state goes back into the classic values.
      if (DEKesmireShaderNode* root = tree->Root(BRenderEngines::kScanline, true)) root->UpdateDravoMaterial();
    }
  }
  return 0;
}

// ---- textures ----------------------------------------------------------------------

long DvrScene::MapFile(int index, DvrPath& path, int64_t count, bool bump) {
  ActivateScene();
  if (index == 1) {
    path = "NO_MAP";
    return 1;
  }
  if (index < 2 || index > count + 2) return -1;
  DEMapInfo* map = nullptr;
  if (gTextureHandler) {
    const unsigned long at = static_cast<unsigned long>(index);
    map = bump ? gTextureHandler->GetBumpByIndex(at) : gTextureHandler->GetTextureByIndex(at);
  }
  if (!map) return -3;
  path = map->FullPath();
  return 0;
}

long DvrScene::TextureMapFile(int index, DvrPath& path) { return MapFile(index, path, mNumTextures, false); }

long DvrScene::BumpMapFile(int index, DvrPath& path) { return MapFile(index, path, mNumBumps, true); }

long DvrScene::ImageMapFile(E_MAPTYPE type, long index, DvrPath& path) {
  ActivateScene();
  // Maps are numbered in int: a longer index is none of them, not the map
  // its low 32 bits happen to name.
  if (index < INT_MIN || index > INT_MAX) return -1;
  switch (type) {
    case kTextureMap:
    case kReflectionMap:
    case kTransparencyMap:
      return TextureMapFile(static_cast<int>(index), path);
    case kBumpMap:
      return BumpMapFile(static_cast<int>(index), path);
    default:
      return -1;
  }
}

long DvrScene::SetTextureResolution(int resolution) {
  ActivateScene();
  if (!gTextureHandler) return -1;
  gTextureHandler->SetForceRes(resolution);
  return 0;
}

long DvrScene::ClearTextures() {
  ActivateScene();
  if (!gTextureHandler) return -1;
  if (mCurrentTexture && mCurrentTexture->PixMap()) mCurrentTexture->PixMap()->EndReading();
  mCurrentTexture = nullptr;
  gTextureHandler->FreeTextures();
  return 0;
}

long DvrScene::LoadTextures(DvrMaterial* material) {
  ActivateScene();
  if (!gTextureHandler) return -1;
  gTextureHandler->LoadMaterialTexture(material ? material->Material() : nullptr, 1, 0, nullptr);
  return 0;
}

long DvrScene::SetCurrentTextureFile(int index, int& width, int& height) {
  ActivateScene();
  if (!gTextureHandler) return -1;
  if (mCurrentTexture && mCurrentTexture->PixMap()) mCurrentTexture->PixMap()->EndReading();
  mCurrentTexture = gTextureHandler->GetTextureByIndex(index < 0 ? 0 : static_cast<unsigned long>(index));
  if (!mCurrentTexture) return -1;
  if (!mCurrentTexture->PixMap()) {
    width = height = 1;
    return 0;
  }
  mCurrentTexture->PixMap()->BeginReading();
  width = mCurrentTexture->MaxX() + 1;
  height = mCurrentTexture->MaxY() + 1;
  return 0;
}

long DvrScene::GetCurrentTextureName(char* name) {
  if (!mCurrentTexture || !name) return -1;
  strcpy(name, mCurrentTexture->FileName());
  return 0;
}

long DvrScene::GetTextureRGBData(int x, int y, int width, int height, unsigned char* rgb) {
  if (!mCurrentTexture) return -1;
  ActivateScene();
  if (x < 0 || y < 0) return -1;
  // Wide sums: a huge width or height must not wrap round into the texture.
  if (static_cast<int64_t>(x) + width - 1 > mCurrentTexture->MaxX() ||
      static_cast<int64_t>(y) + height - 1 > mCurrentTexture->MaxY())
    return -1;
  if (width <= 0 || height <= 0) return 0;
  if (!rgb) return -1;
  BPixMap* pixels = mCurrentTexture->PixMap();
  unsigned char* out = rgb;
  for (int row = y; row < y + height; ++row) {
    for (int column = x; column < x + width; ++column) {
      PB_Pixel32 p = {255, 255, 255, 255};
      if (pixels && !pixels->GetPixel(column, row, &p)) p = {0, 0, 0, 0};
      *out++ = p.red;
      *out++ = p.green;
      *out++ = p.blue;
    }
  }
  return 0;
}

// ---- lookups and channels ----------------------------------------------------------

DEActor3D* DvrScene::LookupActor(const char* figureName, const char* actorName, long* result) {
  if (figureName) {
    DEFigure* figure = mScene->GetFigureByInternalName(figureName);
    if (!figure) {
      *result = -4;
      return nullptr;
    }
    for (long i = 0; i < figure->NumActors(); ++i) {
      DEActor3D* actor = figure->ActorAt(i);
      if (actor && DEFigure::figureActorInternalNameMatch(actor, actorName)) return actor;
    }
    *result = -5;
    return nullptr;
  }
  DEActor3D* actor = mScene->GetActorByInternalName(actorName);
  if (!actor) *result = -5;
  return actor;
}

long DvrScene::GetActorByInternalName(char* figureName, char* actorName, DvrActor** actor) {
  ActivateScene();
  if (actor) *actor = nullptr;
  if (!actorName || !actor) return -1;
  if (!mScene) return -2;
  long result = 0;
  DEActor3D* found = LookupActor(figureName, actorName, &result);
  if (!found) return result;
  *actor = DvrActor::Create(found, DvrSceneObject::kUnknown);
  return 0;
}

DEActor3D* DvrScene::FindActorByInternalName(char* figureName, char* actorName) {
  ActivateScene();
  if (!actorName || !mScene) return nullptr;
  long result = 0;
  return LookupActor(figureName, actorName, &result);
}

DvrActor* DvrScene::QueryActorByInternalName(char const* figureName, char const* actorName) {
  ActivateScene();
  if (!actorName || !mScene) return nullptr;
  // Our own copies: the caller's texts need no terminator within 127.
  const std::string actorText(actorName, strnlen(actorName, 127));
  const std::string figureText = figureName ? std::string(figureName, strnlen(figureName, 127)) : std::string();
  long result = 0;
  DEActor3D* found = LookupActor(figureName ? figureText.c_str() : nullptr, actorText.c_str(), &result);
  if (!found) return nullptr;
  if (figureName) {
    DEFigure* figure = mScene->GetFigureByInternalName(figureText.c_str());
    for (DvrFigure* cached : mFigures) {
      if (cached->Figure() != figure) continue;
      for (DvrActor* part : cached->BodyParts())
        if (part->Actor() == found) return part;
    }
    return nullptr;
  }
  for (DvrActor* cached : mActors)
    if (cached->Actor() == found) return cached;
  return nullptr;
}

long DvrScene::GetParmByInternalName(DvrActor* actor, char* name, DvrParm** parm) {
  ActivateScene();
  if (parm) *parm = nullptr;
  if (!actor || !name || !parm) return -1;
  if (!mScene) return -2;
  if (!actor->Actor()) return -3;
  if (DEParm* found = actor->Actor()->FindParmByInternalName(name)) *parm = DvrParm::Create(found);
  return 0;
}

long DvrScene::SetParmDirty(long parm) {
  ActivateScene();
  if (parm == 0) return -1;
  if (!mScene) return -2;
  DEParm* channel = reinterpret_cast<DEParm*>(parm);
  DEActor3D* actor = channel->Actor();
  if (!actor) return 0;
  DEActor3D* parent = actor->Parent();
  DEActor3D* marked = parent && strcmp(parent->GetInternalName(), "UNIVERSE") != 0 ? parent : actor;
  // An actor whose change reaches beyond its own branch (a deformer, a
  // zone) has the whole scene applied again from its universe.
  if (actor->RequiresUniverseRecalc()) marked = mScene->fUniverseActor;
  // The marked actor with its children, the channel's own actor among them.
  if (marked) MarkNeedsApply(marked, kWithChildren);
  return 0;
}

// ---- other -------------------------------------------------------------------------

void DvrScene::CreateForceField(const char* internalName, const char* name) {
  if (!mScene) return;
  DEActor3D* field = CreateConeForceFieldProp(nullptr, mScene);
  if (!field) return;
  if (internalName) field->SetInternalName(internalName, false, true);
  if (name) field->SetName(name, false, true);
}
