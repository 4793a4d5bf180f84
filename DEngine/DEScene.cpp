/*
 * Builds, tears down and looks after a scene: its movie, figures, loose actors, lights, managers
 * and the MEScene paired with it. The constructor creates these parts and makes the scene the
 * current one; Clear, which the destructor runs, frees them in an order that lets go of shared
 * pointers before their objects die. Between the two, small methods keep change flags, animation
 * sets, key categories, the view frame and the light list. Figures and loose actors sit in two
 * separate lists, so walks over all actors visit the loose ones and then each figure's body parts.
 */
#include "DEScene.h"
#include "DEPathPropManager.h"

#include <algorithm>

#include <cstring>
#include <unordered_set>
#include <vector>

#include "BPixMap.h"
#include "DEActor3D.h"
#include "DEAnimSet.h"
#include "DEAnimationLayerManager.h"
#include "DEBulletSimulationManager.h"
#include "DECamera.h"
#include "DEClothSimulatorManager.h"
#include "DEMorphCreationModeData.h"
#include "DERepose.h"
#include "DEWeightPaintModeData.h"
#include "DECollide.h"
#include "DEDynamicParentsManager.h"
#include "DEFigure.h"
#include "DEFittingSimulationManager.h"
#include "DEGlobals.h"
#include "DEHairGrowthGroup.h"
#include "DEForceField.h"
#include "DEIOFlags.h"
#include "DEIllustrationSettings.h"
#include "DEKesmireInterface.h"
#include "DELight.h"
#include "DEMeasuringModeData.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DERenderOptions.h"
#include "DESceneDelegateForMEngine.h"
#include "DEUniverse.h"
#include "MAT.h"
#include "MEScene.h"
#include "BFile.h"

// Shared by all scenes: each constructor points it at the newest scene, and Clear nulls it only if
// it still names the scene being cleared.
DEScene* DEScene::msCurrentScene = nullptr;
DEWeightPaintModeData DEScene::smWeightPaintModeData;
DEMorphCreationModeData DEScene::smMorphCreationModeData;
bool DEScene::smVertexWeightSampleModeOn = false;
DEScene::ObjectFactoryFunc DEScene::msObjectFactoryFunc = nullptr;

DEActor3D* gSelectedActor = nullptr;
long gDatabaseType = 0;
long gRootType = 0;
bool gBGPicOn = false;
bool gGroundOn = false;
bool gReDrawOff = false;

namespace {

// Display switches the scene copies at construction.
bool gLightDisplay = false;

// The ids AddCategory may hand out by itself, both ends included, which makes twenty.
constexpr int kFirstAutoCategoryId = 9811;
constexpr int kLastAutoCategoryId = 9830;

void Identity(float m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

}  // namespace

DEScene::DEScene(BPixMap* target, MovieFactory movieFactory, DESceneObjectHandler* handler)
    : DESceneObject(kScene, nullptr, handler),
      fClothSimManager(nullptr),
      fBulletSimManager(nullptr),
      fFittingSimManager(nullptr),
      fForceFieldManager(nullptr),
      fDynamicParents(nullptr),
      fTarget(nullptr),
      fBackgroundImage(nullptr),
      fCurrentFigure(nullptr),
      fNewFigureCounter(0),
      fCurrentActor(nullptr),
      fUniverseActor(nullptr),
      fSpecialActor(nullptr),
      fStandardCams{},
      fMovie(nullptr),
      fParser(nullptr),
      fAspect(1.0f),
      fFastTracking(gFastTracking),
      fCustomRendered(gCustomRendered != 0),
      fGroundDisplay(false),
      fBGPicture(false),
      fUseLimits(gUseLimits),
      fLightDisplay(gLightDisplay),
      fLoopInterpolation(false),
      fHandLock(false),
      fDrawBackfacing(false),
      fViewTop(0),
      fViewLeft(0),
      fViewBottom(350),
      fViewRight(350),
      fScreenX(6),
      fScreenY(44),
      fBackgroundColor{0, 0, 0},
      fPaperTexture(-1),
      fHairGrowthGroups(8, 4),
      fFocusDistanceControl(nullptr),
      fCategories(8, 4),
      fFigureListSlot(&fAuxList1),
      fActorListSlot(&fAuxList2),
      fLights(nullptr),
      fActiveCollide(nullptr),
      fCollide{nullptr, nullptr},
      fKesmire(nullptr),
      fSelectedMaterialLayer(nullptr),
      fSelectedMaterialOwner(nullptr),
      fRenderOptions(nullptr),
      fParsedParmRenames(17, 10),
      fMEScene(nullptr),
      fMEDelegate(nullptr),
      fFailedSubdivObjects(8, 4),
      fSelectedActorStack(8, 4),
      fSelectedStackPosition(-1),
      fParsedUnsupportedItems(10),
      fMeasuringMode(0),
      fMeasuringMode2(-1),
      fCurrentCamera(nullptr),
      fAniRangeFirst(0),
      fAniRangeLast(0),
      fChangeFlags(kWantsFPS),
      fDisplayStyle(1),
      fDeformerDisplayMode(2),
      fEditGroupActor(nullptr),
      fGroupPick(nullptr),
      fGroupEditing(0),
      fCurVertexGroup(nullptr),
      fMeasuringModeData(nullptr),
      fDeformBytes{0, 0},
      fIllustration(nullptr),
      fAnimSets(8, 4),
      fCurAnimSet(-1),
      fAnimLayerManager(nullptr),
      fForcedPB{-1, -1},
      fForcedPBOn(false),
      fDocumentPath(nullptr) {
  // The base class was given a null scene, as a scene cannot be passed to its own base before it
  // exists; it becomes its own scene here.
  fScene = this;
  fForceFieldManager = new DEForceFieldManager();
  msCurrentScene = this;

  fMEScene = new MEScene();
  fMEScene->InitDefaultCameras();
  fMEScene->fCurrentCameraIndex = 0;
  fMEScene->SetSmoothMode();
  fMEScene->fPrepareProc = meScenePrepareProc;
  fMEScene->fUserData = this;
  GEOM_InitBBox(&fBBox);
  CreateMESceneDelegate();

  fIllustration = new DEIllustrationSettings();
  fAniRangeFirst = fAniRangeLast = 0;
  fDisplayStyle = 1;
  fMEScene->SetWireMode();

  gGroundOn = false;

  // The list slots already point at these two members, so filling the members is what gives the
  // slots their lists. Clear frees the lists through the slots.
  fAuxList1 = new BDynamicArray<DEFigure*>(8);
  fAuxList2 = new BDynamicArray<DEActor3D*>(8);
  fLights = new BDynamicArray<DELight*>(8);

  gBGPicOn = false;
  gRootType = 1136;
  gIOFlags = 33;
  fTarget = target;
  fScreenX = 6;
  fScreenY = 44;
  SetViewFrame(0, 0, 350, 350);

  // A caller's factory takes the place of NewMovie. Either may give null, so the set-up call is
  // guarded.
  fMovie = movieFactory ? movieFactory(this) : NewMovie(this);
  if (fMovie) fMovie->IMovie(1, 1072);
  SetChangeFlag(kWantsFPS);

  Identity(fViewMatrix);
  Identity(fProjectionMatrix);
  fAnimLayerManager = new DEAnimationLayerManager(this);
  InitKesmireInterface();
  InitRenderOptions();
  fDynamicParents = new DEDynamicParentsManager(this);
  fMeasuringModeData = new DEMeasuringModeData(this);
  // The one weight-paint brush paints in the newest scene.
  smWeightPaintModeData.SetScene(this);
  smMorphCreationModeData.SetScene(this);
  fSelectedStackPosition = -1;
  fFastTracking = true;
}

DEScene::~DEScene() {
  DravoCheckHeapStatus("DEScene destructor 1");
  // The path-prop manager lets go of this scene's actors first.
  if (dePathPropManager.scene == this) {
    dePathPropManager.Clear(false);
    DEPathPropManager::SetScene(nullptr, false, false);
  }
  Clear();
  DravoCheckHeapStatus("DEScene destructor 2");
}

DEMovie* DEScene::NewMovie(DEScene* scene) { return new DEMovie(scene); }

// The scene owns the actors kept here, and Clear deletes each entry. An actor listed twice would
// be deleted twice, so a repeat is ignored, as is null.
void DEScene::KeepUnplacedActor(DEActor3D* actor) {
  if (actor && std::find(fUnplacedActors.begin(), fUnplacedActors.end(), actor) == fUnplacedActors.end())
    fUnplacedActors.push_back(actor);
}

// Frees what the scene owns and nulls each freed pointer, so when the destructor calls it after an
// earlier Clear there is nothing left to delete twice.
void DEScene::Clear() {
  // Each actor deleted below takes itself out of the list of changed
  // origins, and each removal moved the rest of the list: the list is set
  // aside while they go, and what they leave of it comes back after.
  std::vector<DEActor3D*> setAside;
  // Names the actors that died during the teardown, reached through fChangedOriginsGone. Its
  // pointers are only compared, never followed, since the objects are already freed.
  std::unordered_set<const DEActor3D*> gone;
  fChangedOriginLock.Enter();
  for (long i = 0; i < fChangedOriginActors.GetCount(); ++i)
    setAside.push_back(fChangedOriginActors.GetAt(static_cast<int>(i)));
  fChangedOriginActors.RemoveAt(0, static_cast<int>(fChangedOriginActors.GetCount()));
  fChangedOriginSet.clear();
  fChangedOriginsGone = &gone;
  fChangedOriginLock.Leave();

  delete fMeasuringModeData;
  fMeasuringModeData = nullptr;
  delete fClothSimManager;
  fClothSimManager = nullptr;
  delete fBulletSimManager;
  fBulletSimManager = nullptr;
  delete fFittingSimManager;
  fFittingSimManager = nullptr;

  for (long i = 0; i < fAnimSets.GetCount(); ++i) delete fAnimSets[i];
  fAnimSets.Resize(0, false);
  fCurAnimSet = -1;
  for (long i = 0; i < fHairGrowthGroups.GetCount(); ++i) delete fHairGrowthGroups[i];
  fHairGrowthGroups.Resize(0, false);
  fDeformBytes[1] = 0;

  FreeCollide();
  delete fKesmire;
  fKesmire = nullptr;
  fPaperTexture = -1;
  delete fIllustration;
  fIllustration = nullptr;

  if (fMovie) {
    // The global and the member are both cleared before the delete, so code running during the
    // movie's destruction does not find it through either of them.
    if (gMovie == fMovie) gMovie = nullptr;
    DEMovie* movie = fMovie;
    fMovie = nullptr;
    delete movie;
  }

  if (*fFigureListSlot) {
    BVoidPtrArray* figures = *fFigureListSlot;
    // The repose tool lives as long as the process and holds a plain pointer to its default
    // figure. It must compare that pointer with the list while the list and its figures still
    // exist.
    DERepose::Inst()->NullDefaultFig(figures);
    for (long i = 0; i < figures->GetCount(); ++i) {
      DEFigure* figure = static_cast<DEFigure*>(figures->GetAt(static_cast<int>(i)));
      // The selection must not outlive a body part deleted with its figure.
      if (gSelectedActor && gSelectedActor->Figure() == figure) gSelectedActor = nullptr;
      delete figure;
    }
    delete figures;
    *fFigureListSlot = nullptr;
  }
  // These are plain references to figures and actors, so they are dropped without a delete.
  fCurrentFigure = nullptr;
  fNewFigureCounter = 0;
  fCurrentActor = nullptr;
  fUniverseActor = nullptr;
  for (DECamera*& cam : fStandardCams) cam = nullptr;
  fCurrentCamera = nullptr;
  fFocusDistanceControl = nullptr;
  fEditGroupActor = nullptr;
  fSelectedActorStack.Resize(0, false);
  fSelectedStackPosition = -1;

  if (*fActorListSlot) {
    BVoidPtrArray* actors = *fActorListSlot;
    for (long i = 0; i < actors->GetCount(); ++i) {
      DEActor3D* actor = static_cast<DEActor3D*>(actors->GetAt(static_cast<int>(i)));
      if (gSelectedActor == actor) gSelectedActor = nullptr;
      delete actor;
    }
    delete actors;
    *fActorListSlot = nullptr;
  }
  // These actors are deleted from their own list, apart from the loose actors above; an actor must
  // therefore not be in both.
  for (DEActor3D* actor : fUnplacedActors) delete actor;
  fUnplacedActors.clear();
  // Only the list is freed here; the DELight objects it names are not deleted by this line.
  delete fLights;
  fLights = nullptr;

  delete fBackgroundImage;
  fBackgroundImage = nullptr;
  // The MEScene holds a pointer to fMEDelegate, so it goes before the delegate does. It is also
  // withdrawn as the current MEScene first, so that no freed scene stays current.
  if (fMEScene) {
    if (MEScene::CurrentScene() == fMEScene) MEScene::SetCurrentScene(nullptr);
    delete fMEScene;
    fMEScene = nullptr;
  }
  delete fMEDelegate;
  fMEDelegate = nullptr;
  delete fRenderOptions;
  fRenderOptions = nullptr;
  delete fDynamicParents;
  fDynamicParents = nullptr;
  delete fAnimLayerManager;
  fAnimLayerManager = nullptr;
  delete fForceFieldManager;
  fForceFieldManager = nullptr;
  delete fDocumentPath;
  fDocumentPath = nullptr;

  // What was listed before and is left comes first, then what was added
  // while the actors went, as the list would hold them.
  fChangedOriginLock.Enter();
  // The set is a local of this function, so the member must stop pointing at it before the
  // function returns.
  fChangedOriginsGone = nullptr;
  std::vector<DEActor3D*> added;
  for (long i = 0; i < fChangedOriginActors.GetCount(); ++i)
    added.push_back(fChangedOriginActors.GetAt(static_cast<int>(i)));
  fChangedOriginActors.RemoveAt(0, static_cast<int>(fChangedOriginActors.GetCount()));
  fChangedOriginSet.clear();
  // Inserting into the set first keeps each actor in the list once. If A, B and C were set aside,
  // B was deleted and D was added meanwhile, the list ends as A, C, D.
  for (DEActor3D* actor : setAside)
    if (!gone.count(actor) && fChangedOriginSet.insert(actor).second) fChangedOriginActors.Append(actor);
  for (DEActor3D* actor : added)
    if (fChangedOriginSet.insert(actor).second) fChangedOriginActors.Append(actor);
  fChangedOriginLock.Leave();

  if (msCurrentScene == this) msCurrentScene = nullptr;
}

// The matrix argument is ignored here, and without a handler the answer is 0.
long DEScene::NotifyHandler(long event, float (*)[4]) { return fHandler ? fHandler->HandleEvent(this, event) : 0; }

DEActor3D* DEScene::ActorAt(long index) const {
  BDynamicArray<DEActor3D*>* list = ActorList();
  return list && index >= 0 && index < list->GetCount() ? list->GetAt(static_cast<int>(index)) : nullptr;
}

DEFigure* DEScene::FigureAt(long index) const {
  BDynamicArray<DEFigure*>* list = FigureList();
  return list && index >= 0 && index < list->GetCount() ? list->GetAt(static_cast<int>(index)) : nullptr;
}

// Replaces any earlier delegate and hands the new one to the MEScene, whose old pointer would
// otherwise dangle. The scene keeps ownership; the returned pointer must not be deleted by the
// caller.
DESceneDelegateForMEngine* DEScene::CreateMESceneDelegate() {
  delete fMEDelegate;
  fMEDelegate = new DESceneDelegateForMEngine(this);
  if (fMEScene) fMEScene->fDelegate = fMEDelegate;
  return fMEDelegate;
}

void DEScene::InitRenderOptions() {
  delete fRenderOptions;
  fRenderOptions = new DERenderOptions();
}

// --- change flags ----------------------------------------------------------

bool DEScene::CheckKeysChanged() {
  // The actors' own return values are not used: the answer is the scene's kKeysChanged bit, read
  // after every loose actor and body part has been checked.
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* actor = ActorAt(i)) actor->CheckKeysChanged();
  for (long f = 0; f < NumFigures(); ++f) {
    DEFigure* figure = FigureAt(f);
    if (!figure) continue;
    for (long i = 0; i < figure->NumActors(); ++i)
      if (DEActor3D* actor = figure->ActorAt(i)) actor->CheckKeysChanged();
    // This comes after the figure's body parts have been checked, so the merge works on actors
    // whose key state is up to date.
    if (figure->CheckKeysChanged()) figure->MergeActorKeys();
  }
  return (fChangeFlags & kKeysChanged) != 0;
}

bool DEScene::SuppressesHelperDisplay() const {
  return fDrawState.customRenderPass[0] != 0 || fDrawState.customRenderPass[1] != 0 ||
         (fChangeFlags & kScreenSpaceDisplay) != 0;
}

// Accepts a null scene, for which only the global gCustomRendered counts. When that global is set,
// the scene's own state no longer matters.
bool DEScene::HelperDisplayOff(const DEScene* scene) {
  return gCustomRendered != 0 || (scene && scene->SuppressesHelperDisplay());
}

// The cast comes before the complement so that the mask has ones in its upper 32 bits. A 32-bit
// unsigned complement would widen with zeros and clear any flags kept there.
void DEScene::SetClean() { fChangeFlags &= ~static_cast<uint64_t>(kContentBits); }

void DEScene::MarkActorsClean() {
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* actor = ActorAt(i)) actor->SetClean();
  for (long f = 0; f < NumFigures(); ++f)
    if (DEFigure* figure = FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i)
        if (DEActor3D* actor = figure->ActorAt(i)) actor->SetClean();
}

// The call does not say which actor went, so group editing ends in any case. The figure types are
// restored while fEditGroupActor is still set.
void DEScene::ActorDeleted() {
  SetChangeFlag(kActorDeleted);
  if (fEditGroupActor) RestoreFigureTypes();
  fEditGroupActor = nullptr;
  if (fMEScene) fMEScene->SetEditGroupObject(nullptr);
  fGroupPick = nullptr;
}

// Figure types are restored only when the actor really changes, and before the old one is
// replaced. The MEScene is told the internal name rather than the pointer, with null meaning no
// object.
void DEScene::SetEditGroupActor(DEActor3D* actor) {
  if (actor != fEditGroupActor) RestoreFigureTypes();
  fEditGroupActor = actor;
  if (fMEScene) fMEScene->SetEditGroupObject(actor ? actor->GetInternalName() : nullptr);
}

// --- animation sets --------------------------------------------------------

int DEScene::GetAnimSetIndexByName(const char* name) {
  // A null name is looked up as an empty one. The comparison is case-sensitive, and the first
  // match wins.
  const char* wanted = name ? name : "";
  for (long i = 0; i < fAnimSets.GetCount(); ++i)
    if (fAnimSets[i] && strcmp(fAnimSets[i]->Name(), wanted) == 0) return static_cast<int>(i);
  return -1;
}

// Asking for a name that exists gives the index of that set, so names stay unique among sets made
// here. Returns -1 when the list cannot grow.
int DEScene::CreateAnimSet(const char* name) {
  // The stored name is cut at 128 characters; compare in the same form.
  DEAnimSet* set = new DEAnimSet(name, this);
  int found = GetAnimSetIndexByName(set->Name());
  if (found >= 0) {
    delete set;
    return found;
  }
  // The list takes ownership only if the append succeeds; otherwise the new set is still ours to
  // delete.
  if (!fAnimSets.Append(set)) {
    delete set;
    return -1;
  }
  AnimSetsChanged();
  return static_cast<int>(fAnimSets.GetCount() - 1);
}

DEAnimSet* DEScene::CurAnimSet() {
  return fCurAnimSet >= 0 && fCurAnimSet < fAnimSets.GetCount() ? fAnimSets[fCurAnimSet] : nullptr;
}

// An index out of range leaves the choice as it was, yet AnimSetsChanged still runs. With no sets
// the choice becomes -1.
void DEScene::SetCurAnimSetByIndex(int index) {
  if (fAnimSets.GetCount() == 0)
    fCurAnimSet = -1;
  else if (index >= 0 && index < fAnimSets.GetCount())
    fCurAnimSet = index;
  AnimSetsChanged();
}

// Unlike the call by index, an unknown name returns false without announcing a change.
bool DEScene::SetCurAnimSetByName(const char* name) {
  int index = GetAnimSetIndexByName(name);
  if (index < 0) return false;
  fCurAnimSet = index;
  AnimSetsChanged();
  return true;
}

int DEScene::DeleteAnimSet(int index) {
  if (index < 0 || index >= fAnimSets.GetCount() || !fAnimSets[index]) return -1;
  delete fAnimSets[index];
  fAnimSets.Remove(index);  // also shrinks once the capacity is twice the count
  // Keeps the current index inside the shortened list. With three sets and the last one current,
  // deleting index 2 leaves a count of 2 and makes 1 current; deleting the only set gives -1.
  if (fCurAnimSet >= fAnimSets.GetCount()) fCurAnimSet = static_cast<int32_t>(fAnimSets.GetCount() - 1);
  AnimSetsChanged();
  return 0;
}

// Without sets no block is written, and that counts as success. A failed printf gives -1, while
// the first nonzero result of a set stops the writing and is passed on unchanged.
int DEScene::WriteAnimSets(BFile* file) {
  if (fAnimSets.GetCount() == 0) return 0;
  if (!file->printf("\n\tanimSets\n\t\t{\n")) return -1;
  for (long i = 0; i < fAnimSets.GetCount(); ++i) {
    int result = fAnimSets[i]->WriteAnimSet(file);
    if (result != 0) return result;
  }
  return file->printf("\t\t}\n") ? 0 : -1;
}

// --- key categories -----------------------------------------------------------

bool DEScene::AddCategory(BString name, int red, int green, int blue, int id) {
  // Zero asks for an automatic id, a positive id is taken as given, and a negative one is refused.
  if (id < 0) return false;
  if (id == 0) {
    // Takes the lowest free id; setting id ends the loop. With 9811 and 9812 in use the result is
    // 9813, and with all twenty in use the category is refused.
    for (int candidate = kFirstAutoCategoryId; candidate <= kLastAutoCategoryId && id == 0; ++candidate) {
      bool used = false;
      for (long i = 0; i < fCategories.GetCount() && !used; ++i) used = fCategories[i].id == candidate;
      if (!used) id = candidate;
    }
    if (id == 0) return false;
  }
  keyCategory category;
  category.id = id;
  category.name = name;
  category.red = red;
  category.green = green;
  category.blue = blue;
  return fCategories.Append(category);
}

// The index is a position in the list, not a category id. Later categories move down by one, so
// positions held elsewhere change while ids do not.
void DEScene::DeleteCategory(int index) {
  if (index < 0 || index >= fCategories.GetCount()) return;
  fCategories.Remove(index);
}

void DEScene::RenameCategory(int index, BString name) {
  if (index < 0 || index >= fCategories.GetCount()) return;
  fCategories[index].name = name;
}

void DEScene::RecolorCategory(int index, int red, int green, int blue) {
  if (index < 0 || index >= fCategories.GetCount()) return;
  fCategories[index].red = red;
  fCategories[index].green = green;
  fCategories[index].blue = blue;
}

// Looks up by id, not by position; an unknown id gives an empty string.
BString DEScene::GetCategoryName(int id) {
  for (long i = 0; i < fCategories.GetCount(); ++i)
    if (fCategories[i].id == id) return fCategories[i].name;
  return BString();
}

bool DEScene::GetCategoryColorByCategId(int* red, int* green, int* blue, int id) {
  for (long i = 0; i < fCategories.GetCount(); ++i)
    if (fCategories[i].id == id) return GetCategoryColor(red, green, blue, static_cast<int>(i));
  return false;
}

// On failure the three outputs are left untouched. On success they are written without a test, so
// none of them may be null.
bool DEScene::GetCategoryColor(int* red, int* green, int* blue, int index) {
  if (index < 0 || index >= fCategories.GetCount()) return false;
  *red = fCategories[index].red;
  *green = fCategories[index].green;
  *blue = fCategories[index].blue;
  return true;
}

// --- view and document state ----------------------------------------------------

void DEScene::SetViewFrame(long left, long top, long right, long bottom) {
  fViewLeft = static_cast<int32_t>(left);
  fViewTop = static_cast<int32_t>(top);
  fViewRight = static_cast<int32_t>(right);
  fViewBottom = static_cast<int32_t>(bottom);
  // A frame of zero width would divide by zero below, so it counts as square.
  if (left == right) {
    fAspect = 1.0f;
    return;
  }
  // The aspect is height over width: 400 wide and 300 high gives 0.75. A flat or upside-down frame
  // falls below 0.001 and is treated as square.
  fAspect = static_cast<float>(bottom - top) / static_cast<float>(right - left);
  if (fAspect < 0.001f) fAspect = 1.0f;
}

void DEScene::SetForcedPBResolution(bool on, int first, int second) {
  fForcedPBOn = on;
  fForcedPB[0] = first;
  fForcedPB[1] = second;
}

// A forced size takes over only when it is on and both numbers are positive, so the initial -1
// values never do. The first number is the height and the second the width; the stored frame and
// fAspect stay as they are.
void DEScene::GetViewFrame(BRect* rect) {
  if (fForcedPBOn && fForcedPB[0] > 0 && fForcedPB[1] > 0) {
    rect->top = 0;
    rect->left = 0;
    rect->bottom = fForcedPB[0];
    rect->right = fForcedPB[1];
    return;
  }
  rect->top = fViewTop;
  rect->left = fViewLeft;
  rect->bottom = fViewBottom;
  rect->right = fViewRight;
}

// The order here is left, top, bottom, right, whereas SetViewFrame takes right before bottom. A
// null pointer skips that side.
void DEScene::GetViewFrame(long* left, long* top, long* bottom, long* right) {
  BRect rect;
  GetViewFrame(&rect);
  if (left) *left = rect.left;
  if (top) *top = rect.top;
  if (bottom) *bottom = rect.bottom;
  if (right) *right = rect.right;
}

int DEScene::GetAniRangeToSave(long* first, long* last) {
  // A range of 0 to 0 stands for no range set, and the whole movie is used: 30 frames give 0 to
  // 29. Both pointers must be valid.
  if (fAniRangeFirst != 0 || fAniRangeLast != 0) {
    *first = fAniRangeFirst;
    *last = fAniRangeLast;
  } else {
    *first = 0;
    *last = fMovie ? fMovie->GetNumbFrames() - 1 : 0;
  }
  return 0;
}

long DEScene::GetTotalActors() {
  long total = NumActors();
  for (long f = 0; f < NumFigures(); ++f)
    if (DEFigure* figure = FigureAt(f)) total += figure->NumActors();
  return total;
}

long DEScene::CountNumbParms() {
  long total = 0;
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* actor = ActorAt(i)) total += actor->NumParms();
  for (long f = 0; f < NumFigures(); ++f)
    if (DEFigure* figure = FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i) total += figure->ActorAt(i)->NumParms();
  return total;
}

void DEScene::AllCamsOff() {
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* actor = ActorAt(i);
    if (actor && actor->IsA(kCamera)) actor->SetOnOff(false, true, true);
  }
}

// The channel is sought by code, then by internal name, then by name, and the first hit is used. A
// value of 30 becomes -30; a missing actor or channel changes nothing.
void DEScene::NegateActorParm(const char* actorInternalName, const char* parmName, int code) {
  DEActor3D* actor = GetActorByInternalName(actorInternalName);
  if (!actor) return;
  DEParm* parm = actor->FindParmByCode(code);
  if (!parm) parm = actor->FindParmByInternalName(parmName);
  if (!parm) parm = actor->FindParmByName(parmName);
  if (!parm) return;
  float value = 0.0f;
  parm->GetValue(&value);
  parm->SetValue(-value);
}

void DEScene::ForceGroundPlanePosition(DEActor3D* actor) {
  if (!actor) return;
  DEParm* parm = actor->FindParmByCode(5);
  if (!parm) return;
  // The current and the initial value both go to 0 before the actor applies its channels, so that
  // the apply and the two propagations work from the new value.
  parm->SetValue(0.0f);
  parm->SetInitValue(0.0f, false);
  actor->ApplyParms();
  actor->PropagateParmsAllFrames();
  actor->PropagateParmsBack();
}

// Props and a figure's root actor do not count as parts, nor does an actor without a figure.
bool DEScene::IsFigurePart(DEActor3D* actor) {
  if (!actor || actor->IsA(kPropKind)) return false;
  DEFigure* figure = actor->Figure();
  return figure && figure->RootActor() != actor;
}

bool DEScene::notBodyPart(const char* name) {
  char copy[kStrArrayEntrySize];
  // strncpy leaves a long name without a terminator, hence the one written by hand. The text from
  // the first colon on is then cut, so "name:3" is compared as "name".
  strncpy(copy, name ? name : "", sizeof copy - 1);
  copy[sizeof copy - 1] = '\0';
  if (char* colon = strchr(copy, ':')) *colon = '\0';
  // Entry 0 of gStrArray is not compared; the seventeen after it are the names that make the
  // answer false.
  for (int i = 1; i <= 17; ++i)
    if (strcmp(copy, gStrArray[i]) == 0) return false;
  return true;
}

// The two array entries own their objects. fActiveCollide is only reset, not deleted, so it must
// not be the sole owner of anything.
void DEScene::FreeCollide() {
  delete fCollide[0];
  delete fCollide[1];
  fCollide[0] = fCollide[1] = nullptr;
  fActiveCollide = nullptr;
}

// --- lights ---------------------------------------------------------------------

void DEScene::AddLight(DELight* light) {
  // Null and repeated lights are ignored, and after Clear there is no list to add to.
  if (light && fLights && !fLights->Includes(light)) fLights->Append(light);
}

long DEScene::NumLights() const { return fLights ? fLights->GetCount() : 0; }

// Gives null for an index out of range, and for every index once Clear has freed the list.
DELight* DEScene::GetLight(long index) const {
  return fLights && index >= 0 && index < fLights->GetCount() ? fLights->GetAt(static_cast<int>(index)) : nullptr;
}
