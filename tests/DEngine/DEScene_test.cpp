// The scene document: its life, change flags, animation sets, key
// categories and view frame.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEAnimSet.h"
#include "DEBodyPart.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEIllustrationSettings.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEProp.h"
#include "DEScene.h"
#include "DESceneDelegateForMEngine.h"
#include "MEScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// Keeps what a scene reports, in order of arrival. The deleted entries are pointers to objects
// that are going away, so tests may count them but must not follow them. A handler has to outlive
// its scene, because the scene's destructor still reports to it; the tests therefore declare it
// first.
class RecordingHandler : public DESceneObjectHandler {
 public:
  void ObjectCreated(DESceneObject* object) override { created.push_back(object); }
  void ObjectDeleted(DESceneObject* object) override { deleted.push_back(object); }
  // Returns 1 so that a caller can tell an answered event from the 0 that a scene without a
  // handler gives. An override hides overloads of the same name in the base class, hence the using
  // declaration that follows.
  long HandleEvent(DEScene*, long event) override {
    sceneEvents.push_back(event);
    return 1;
  }
  using DESceneObjectHandler::HandleEvent;
  std::vector<DESceneObject*> created;
  std::vector<DESceneObject*> deleted;
  std::vector<long> sceneEvents;
};

// Shared by the whole file and never reset by the factory, so a test that checks it has to set it
// to zero first.
int gMoviesMade = 0;
// Counts the call, then hands over to the standard factory, so the scene under test still gets a
// working movie.
DEMovie* CountingMovieFactory(DEScene* scene) {
  ++gMoviesMade;
  return DEScene::NewMovie(scene);
}

// Puts a prop into the scene's actor list under one name used both as shown name and as internal
// name, so tests can look it up by that string. The cast is unchecked: 11 must stay a kind that
// creates an actor. The scene frees the prop; callers must not delete it.
DEActor3D* AddProp(DEScene& scene, const char* name) {
  DEActor3D* prop = static_cast<DEActor3D*>(DEScene::CreateObject(11, &scene, nullptr));
  prop->SetName(name, false, false);
  prop->SetInternalName(name, false, false);
  scene.AddActorToEnd(prop, false, false);
  return prop;
}

TEST(DESceneLife, ConstructionSetsTheDocumentDefaults) {
  RecordingHandler handler;
  gMoviesMade = 0;
  // Cleared beforehand so that the 33 expected below can come from the constructor and not from an
  // earlier test.
  gIOFlags = 0;
  {
    // The inner block ends the scene's life while the handler still exists, which lets the checks
    // after it see the globals reset and the deletion reported.
    DEScene scene(nullptr, CountingMovieFactory, &handler);
    EXPECT_EQ(DEScene::msCurrentScene, &scene);
    EXPECT_EQ(scene.Scene(), &scene);
    EXPECT_EQ(scene.ObjectID(), DESceneObject::kScene);
    EXPECT_EQ(gMoviesMade, 1);
    ASSERT_NE(scene.fMovie, nullptr);
    EXPECT_EQ(gMovie, scene.fMovie);
    EXPECT_EQ(scene.fMovie->GetNumbFrames(), 1);
    EXPECT_EQ(scene.fMovie->FrameEvent(), 1072);
    EXPECT_EQ(scene.ChangeFlags(), 0x10u);
    EXPECT_EQ(gIOFlags, 33);
    EXPECT_EQ(gRootType, 1136);
    EXPECT_FLOAT_EQ(scene.Aspect(), 1.0f);
    EXPECT_EQ(scene.NumActors(), 0);
    EXPECT_EQ(scene.NumFigures(), 0);
    EXPECT_EQ(scene.NumLights(), 0);
    // Indices use -1 for "none", since 0 is a valid first entry.
    EXPECT_EQ(scene.CurAnimSetIndex(), -1);
    EXPECT_EQ(scene.SelectedActorStackPosition(), -1);
    EXPECT_EQ(scene.fPaperTexture, -1);
    EXPECT_EQ(scene.fScreenX, 6);
    EXPECT_EQ(scene.fScreenY, 44);
    ASSERT_NE(scene.fIllustration, nullptr);
    EXPECT_FLOAT_EQ(scene.fIllustration->bgStrokeParms.density, 0.2f);
    EXPECT_EQ(scene.fIllustration->bgStrokeParms.brushStyle, 1);
    EXPECT_EQ(scene.fIllustration->bgStyle, 8);
    ASSERT_NE(scene.fMEScene, nullptr);
    EXPECT_EQ(scene.fMEScene->fUserData, &scene);
    EXPECT_EQ(scene.fMEScene->fPrepareProc, &meScenePrepareProc);
    EXPECT_EQ(scene.fMEScene->fDelegate, scene.fMEDelegate);
    EXPECT_NE(scene.AnimationLayerManager(), nullptr);
    EXPECT_EQ(scene.CurrentLayer(), nullptr);
    EXPECT_NE(scene.fKesmire, nullptr);
    EXPECT_NE(scene.fRenderOptions, nullptr);
  }
  EXPECT_EQ(DEScene::msCurrentScene, nullptr);
  EXPECT_EQ(gMovie, nullptr);
  ASSERT_EQ(handler.deleted.size(), 1u);  // the scene itself
}

// Builds one scene with each kind of ownership: actors in the scene's list, body parts in a
// figure, a parm on a prop, and a prop parented across the two lists. Comparing the handler's
// counts then shows an object that was leaked or reported twice.
TEST(DESceneLife, DestructionFreesFiguresActorsAndLights) {
  RecordingHandler handler;
  // Held by pointer so the test can destroy the scene at a chosen moment and look at the handler
  // and globals afterwards.
  auto scene = std::make_unique<DEScene>(nullptr, DEScene::NewMovie, &handler);
  DEActor3D* prop = AddProp(*scene, "Box");
  DEActor3D* light = static_cast<DEActor3D*>(DEScene::CreateObject(9, scene.get(), &handler));
  scene->AddActorToEnd(light, false, false);
  ASSERT_EQ(scene->NewFigure(), 1);
  DEFigure* figure = scene->CurrentFigure();
  DEActor3D* hip = static_cast<DEActor3D*>(DEScene::CreateObject(7, scene.get(), &handler));
  hip->SetParentByActor(nullptr);
  figure->AppendActor(hip);
  DEActor3D* chest = static_cast<DEActor3D*>(DEScene::CreateObject(7, scene.get(), &handler));
  chest->SetParentByActor(hip);
  figure->AppendActor(chest);
  // The prop stays in the scene's actor list while its parent belongs to the figure. Teardown can
  // reach it by both ways and must free it once, whichever list goes first.
  prop->SetParentByActor(chest);  // a prop held by a body part
  prop->AddParm(static_cast<DEParm*>(DEScene::CreateObject(73, nullptr, nullptr)), false);
  // Makes the global selection point at an actor of this scene; after the reset it must be null,
  // or it would dangle.
  scene->SelectActor(prop, false, true);
  EXPECT_EQ(scene->NumLights(), 1);
  // The four are the prop, the light, the hip and the chest. The figure that holds the last two is
  // not counted as an actor.
  EXPECT_EQ(scene->GetTotalActors(), 4);
  EXPECT_EQ(scene->CountNumbParms(), 1);
  // Taken before the reset. The scene's own deletion is reported but is not among the created
  // objects, which is why one more deletion is expected.
  const size_t createdCount = handler.created.size();
  scene.reset();
  EXPECT_EQ(gSelectedActor, nullptr);
  // Every object the handler saw created went away, and the scene too.
  EXPECT_EQ(handler.deleted.size(), createdCount + 1);
}

TEST(DESceneLife, ClearOfAnotherSceneKeepsTheCurrentScene) {
  RecordingHandler handler;
  DEScene first(nullptr, DEScene::NewMovie, nullptr);
  DEScene second(nullptr, DEScene::NewMovie, nullptr);
  // Constructing a scene makes it the current one, so the latest wins.
  EXPECT_EQ(DEScene::msCurrentScene, &second);
  first.Clear();
  EXPECT_EQ(DEScene::msCurrentScene, &second);
  // After Clear the lists and the movie are null, not empty, so code that may run on a cleared
  // scene has to test the pointers. The current scene and gMovie belong to the second scene and
  // must not be touched.
  EXPECT_EQ(first.ActorList(), nullptr);
  EXPECT_EQ(first.FigureList(), nullptr);
  EXPECT_EQ(first.fMovie, nullptr);
  EXPECT_EQ(gMovie, second.fMovie);
}

TEST(DESceneLife, PrepareProcedurePutsBackTheCurrentScene) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEScene other(nullptr, DEScene::NewMovie, nullptr);
  // Both arguments are required: a null in either place gives -1, while success gives 0.
  EXPECT_EQ(meScenePrepareProc(nullptr, &scene), -1);
  EXPECT_EQ(meScenePrepareProc(scene.fMEScene, nullptr), -1);
  EXPECT_EQ(meScenePrepareProc(scene.fMEScene, &scene), 0);
  // The procedure leaves two different current scenes: DEScene goes back to the one constructed
  // last, while MEScene stays on the scene just prepared.
  EXPECT_EQ(DEScene::msCurrentScene, &other);
  EXPECT_EQ(MEScene::CurrentScene(), scene.fMEScene);
}

TEST(DESceneLife, NotifyHandlerSendsSceneEvents) {
  RecordingHandler handler;
  DEScene scene(nullptr, DEScene::NewMovie, &handler);
  // The handler's own return value is passed through to the caller.
  EXPECT_EQ(scene.NotifyHandler(1177, nullptr), 1);
  EXPECT_EQ(handler.sceneEvents, (std::vector<long>{1177}));
  DEScene quiet(nullptr, DEScene::NewMovie, nullptr);
  EXPECT_EQ(quiet.NotifyHandler(1177, nullptr), 0);
}

// --- change flags --------------------------------------------------------------------

TEST(DESceneFlags, SetCleanKeepsModeAndProgressBits) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  // Sets bits 0 to 24, so that each bit SetClean drops or keeps in this range shows up.
  scene.SetChangeFlag(0x1ffffff);
  scene.SetClean();
  // The mask leaves 0xfbee10 of 0x1ffffff, so 0x10411ef is cleared. Bits 0x10 and 0x2000 survive;
  // 0x1000000 does not. A new flag needs a decision on which side of this mask it belongs.
  EXPECT_EQ(scene.ChangeFlags(), 0x1ffffffu & 0xfefbee10u);
  EXPECT_TRUE(scene.ChangeFlags() & 0x10);
  EXPECT_TRUE(scene.ChangeFlags() & 0x2000);
  EXPECT_FALSE(scene.ChangeFlags() & 0x1000000);
}

TEST(DESceneFlags, SettersAndChecksUseTheirBits) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  // Without this, a flag set during construction could make the checks pass. The false checks in
  // between show that one setter does not raise the next one's bit.
  scene.SetClean();
  scene.ParmChanged();
  EXPECT_TRUE(scene.CheckParmChanged());
  EXPECT_FALSE(scene.CheckHierarchyChanged());
  scene.HierarchyChanged();
  EXPECT_TRUE(scene.CheckHierarchyChanged());
  scene.KeysChanged();
  EXPECT_TRUE(scene.CheckKeysChanged());
  EXPECT_FALSE(scene.CheckActorDeleted());
  scene.ActorDeleted();
  EXPECT_TRUE(scene.CheckActorDeleted());
  scene.ActorAdded();
  EXPECT_TRUE(scene.ChangeFlags() & DEScene::kActorAdded);
  EXPECT_TRUE(scene.WantsDrawFPS());
}

// --- animation sets ----------------------------------------------------------------

TEST(DESceneAnimSets, CreatingTheSameNameTwiceAddsOneSet) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.SetClean();
  // Lowered by hand before each creation, so that a raised flag can come from CreateAnimSet alone.
  scene.ClearChangeFlag(DEScene::kAnimSetsChanged);
  EXPECT_EQ(scene.CreateAnimSet("walk"), 0);
  EXPECT_TRUE(scene.CheckAnimSetsChanged());
  scene.ClearChangeFlag(DEScene::kAnimSetsChanged);
  // A known name returns the index of the existing set and does not mark the sets as changed.
  EXPECT_EQ(scene.CreateAnimSet("walk"), 0);
  EXPECT_FALSE(scene.CheckAnimSetsChanged());
  EXPECT_EQ(scene.NumAnimSets(), 1);
  // A null name counts as the empty name and still makes a set.
  EXPECT_EQ(scene.CreateAnimSet(nullptr), 1);
  EXPECT_STREQ(scene.AnimSetAt(1)->Name(), "");
  // Names are cut to 128 characters. The second call with all 300 must find the cut name again and
  // return 2; comparing the uncut text would add a duplicate at index 3.
  const std::string longName(300, 'w');
  EXPECT_EQ(scene.CreateAnimSet(longName.c_str()), 2);
  EXPECT_EQ(std::string(scene.AnimSetAt(2)->Name()), longName.substr(0, 128));
  EXPECT_EQ(scene.CreateAnimSet(longName.c_str()), 2);
}

TEST(DESceneAnimSets, CurrentIndexFollowsDeletions) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.CreateAnimSet("a");
  scene.CreateAnimSet("b");
  scene.CreateAnimSet("c");
  // Creating sets does not select one.
  EXPECT_EQ(scene.CurAnimSet(), nullptr);
  scene.SetCurAnimSetByIndex(2);
  EXPECT_EQ(scene.CurAnimSetIndex(), 2);
  // An index past the end is ignored and the earlier choice, 2, stays.
  scene.SetCurAnimSetByIndex(5);
  EXPECT_EQ(scene.CurAnimSetIndex(), 2);
  EXPECT_FALSE(scene.SetCurAnimSetByName("zzz"));
  // Deletes the current set, which is also the last: index 2 no longer exists, so the choice moves
  // down to 1, "b".
  EXPECT_EQ(scene.DeleteAnimSet(2), 0);
  EXPECT_EQ(scene.CurAnimSetIndex(), 1);
  EXPECT_STREQ(scene.CurAnimSet()->Name(), "b");
  EXPECT_EQ(scene.DeleteAnimSet(7), -1);
  EXPECT_EQ(scene.DeleteAnimSet(-1), -1);
  EXPECT_TRUE(scene.SetCurAnimSetByName("a"));
  // With "a" at 0 current, removing "b" and then "a" empties the list, and the index has to fall
  // back to -1.
  EXPECT_EQ(scene.DeleteAnimSet(1), 0);
  EXPECT_EQ(scene.DeleteAnimSet(0), 0);
  EXPECT_EQ(scene.CurAnimSetIndex(), -1);
  scene.SetCurAnimSetByIndex(3);
  EXPECT_EQ(scene.CurAnimSetIndex(), -1);
  EXPECT_EQ(scene.GetAnimSetIndexByName("a"), -1);
}

TEST(DESceneAnimSets, WritesTheSetsBlock) {
  testsupport::TempFolder folder;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  const std::string path = folder.Path() + "/sets.txt";
  {
    std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    ASSERT_TRUE(file);
    // Returns 0 here as well, so the return value does not tell whether anything was written; the
    // comparison of the whole file does.
    EXPECT_EQ(scene.WriteAnimSets(file.get()), 0);  // nothing without sets
    scene.CreateAnimSet("walk");
    EXPECT_EQ(scene.WriteAnimSets(file.get()), 0);
    // Closed before the file is read back, so that buffered text has reached the disk.
    file->Close();
  }
  // Each level of nesting adds one tab, starting from one. A new set writes a Clamp attribute of 0
  // although nobody set it.
  EXPECT_EQ(testsupport::ReadBytes(path), "\n\tanimSets\n\t\t{\n\t\tanimSet walk\n\t\t\t{\n\t\t\tattrib Clamp\n\t\t\t\t0\n\t\t\t}\n\t\t}\n");
}

// --- key categories ------------------------------------------------------------------

TEST(DESceneCategories, AutomaticIdsTakeTheLowestFreeOne) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  EXPECT_TRUE(scene.AddCategory("one", 1, 2, 3, 9811));
  EXPECT_TRUE(scene.AddCategory("three", 1, 2, 3, 9813));
  // An id of 0 asks for an automatic one. With 9811 and 9813 taken, the gap at 9812 is filled
  // before anything higher is used.
  EXPECT_TRUE(scene.AddCategory("auto", 4, 5, 6, 0));
  EXPECT_EQ(scene.CategoryAt(2).id, 9812);
  // Ids given explicitly may lie outside the automatic range and may repeat; negative ones are
  // refused.
  EXPECT_TRUE(scene.AddCategory("answer", 0, 0, 0, 42));
  EXPECT_TRUE(scene.AddCategory("answer again", 0, 0, 0, 42));
  EXPECT_FALSE(scene.AddCategory("negative", 0, 0, 0, -3));
  // These 17 calls use up 9814 to 9830, the end of the automatic range, so the next request for an
  // automatic id fails and adds nothing.
  for (int id = 9814; id <= 9830; ++id) EXPECT_TRUE(scene.AddCategory("fill", 0, 0, 0, 0));
  EXPECT_FALSE(scene.AddCategory("full", 0, 0, 0, 0));
  EXPECT_EQ(scene.NumCategories(), 5 + 17);
}

TEST(DESceneCategories, LookupsAndEditsIgnoreMissingEntries) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  keyCategory defaults;
  EXPECT_STREQ(defaults.name.c_str(), "Category");
  EXPECT_EQ(defaults.green, 180);
  EXPECT_EQ(defaults.blue, 255);
  scene.AddCategory("Face", 10, 20, 30, 77);
  // Values no colour was given, to show that a failed lookup leaves the outputs untouched.
  int r = -1, g = -1, b = -1;
  EXPECT_FALSE(scene.GetCategoryColorByCategId(&r, &g, &b, 78));
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(scene.GetCategoryColorByCategId(&r, &g, &b, 77));
  EXPECT_EQ(g, 20);
  // Recolouring, renaming and deleting go by position in the list, whereas the lookups above go by
  // id: this is entry 0, whose id is 77. Positions outside the list are ignored.
  scene.RecolorCategory(0, 7, 8, 9);
  scene.RecolorCategory(3, 1, 1, 1);
  scene.RenameCategory(0, "Head");
  scene.RenameCategory(-1, "Nope");
  EXPECT_TRUE(scene.GetCategoryColor(&r, &g, &b, 0));
  EXPECT_EQ(b, 9);
  EXPECT_FALSE(scene.GetCategoryColor(&r, &g, &b, 1));
  EXPECT_STREQ(scene.GetCategoryName(77).c_str(), "Head");
  EXPECT_STREQ(scene.GetCategoryName(5).c_str(), "");
  scene.DeleteCategory(4);
  EXPECT_EQ(scene.NumCategories(), 1);
  scene.DeleteCategory(0);
  EXPECT_EQ(scene.NumCategories(), 0);
}

// --- view frame and document state ---------------------------------------------------

struct FrameCase {
  // Corners in the order SetViewFrame takes them, followed by the aspect expected.
  long left, top, right, bottom;
  float aspect;
};

class DESceneViewFrame : public ::testing::TestWithParam<FrameCase> {};

// For example, 10, 20, 110, 70 is 100 wide and 50 high, giving 0.5. A frame of zero width gives 1
// instead of dividing by zero, and so does the extremely flat 10000 by 1 frame.
TEST_P(DESceneViewFrame, AspectIsHeightOverWidth) {
  const FrameCase& c = GetParam();
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.SetViewFrame(c.left, c.top, c.right, c.bottom);
  EXPECT_FLOAT_EQ(scene.Aspect(), c.aspect);
}

INSTANTIATE_TEST_SUITE_P(Frames, DESceneViewFrame,
                         ::testing::Values(FrameCase{0, 0, 350, 350, 1.0f}, FrameCase{10, 20, 110, 70, 0.5f},
                                           FrameCase{5, 0, 5, 100, 1.0f}, FrameCase{0, 0, 10000, 1, 1.0f},
                                           FrameCase{0, 0, 100, 300, 3.0f}));

// The getter with four outputs swaps the last two against the setter: left 10, top 20, right 110,
// bottom 70 come back as 10, 20, 70, 110. Callers that assume the setter's order would exchange
// width and height.
TEST(DESceneView, FourOutputFrameIsLeftTopBottomRight) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.SetViewFrame(10, 20, 110, 70);
  BRect rect;
  scene.GetViewFrame(&rect);
  EXPECT_EQ(rect.top, 20);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.bottom, 70);
  EXPECT_EQ(rect.right, 110);
  long a = 0, b = 0, c = 0, d = 0;
  scene.GetViewFrame(&a, &b, &c, &d);
  EXPECT_EQ(std::vector<long>({a, b, c, d}), std::vector<long>({10, 20, 70, 110}));
  // Outputs that are not wanted may be null.
  scene.GetViewFrame(nullptr, &b, nullptr, nullptr);
  // A forced resolution replaces the frame with one starting at 0, 0. Height comes first: 480
  // arrives as bottom and 640 as right.
  scene.SetForcedPBResolution(true, 480, 640);
  scene.GetViewFrame(&a, &b, &c, &d);
  EXPECT_EQ(std::vector<long>({a, b, c, d}), std::vector<long>({0, 0, 480, 640}));
  // A zero dimension makes the forced size unusable, so the real frame is returned again, with
  // left at 10.
  scene.SetForcedPBResolution(true, 0, 640);
  scene.GetViewFrame(&a, &b, &c, &d);
  EXPECT_EQ(a, 10);
}

TEST(DESceneView, AnimationRangeToSaveDefaultsToTheMovie) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  long first = -1, last = -1;
  EXPECT_EQ(scene.GetAniRangeToSave(&first, &last), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
  // Frames count from 0, so 30 frames end at 29. The default range follows the movie until a range
  // is set explicitly.
  scene.fMovie->IMovie(30, 1072);
  scene.GetAniRangeToSave(&first, &last);
  EXPECT_EQ(last, 29);
  scene.SetAniRangeToSave(0, 12);
  scene.GetAniRangeToSave(&first, &last);
  EXPECT_EQ(last, 12);
}

TEST(DESceneView, MovieClampsTheCurrentFrame) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEMovie* movie = scene.fMovie;
  movie->IMovie(10, 1072);
  // A movie of 10 frames stops at 9. The first flag decides whether the move is recorded as a
  // frame change: false here, true in the next call.
  movie->SetCurrentFrame(25.0f, false, true, false);
  EXPECT_FLOAT_EQ(movie->GetCurrentFrame(), 9.0f);
  EXPECT_FALSE(movie->CheckFrameChanged());
  movie->SetCurrentFrame(-3.0f, true, true, false);
  EXPECT_FLOAT_EQ(movie->GetCurrentFrame(), 0.0f);
  EXPECT_TRUE(movie->CheckFrameChanged());
  // Without frames the upper limit is 0 - 1 = -1, and it wins over the lower limit of 0. Code that
  // uses the current frame as an index must allow for -1.
  movie->IMovie(0, 1072);
  movie->SetCurrentFrame(4.0f, false, true, false);
  EXPECT_FLOAT_EQ(movie->GetCurrentFrame(), -1.0f);
}

TEST(DESceneView, NegateActorParmFlipsTheSign) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEActor3D* box = AddProp(scene, "box");
  DEParm* parm = static_cast<DEParm*>(DEScene::CreateObject(73, nullptr, nullptr));
  box->AddParm(parm, false);
  parm->IParm("xtran", 1, 3, box, 0);
  // The name matches, so the 99, which fits no parm here, does not matter.
  scene.NegateActorParm("box", "xtran", 99);
  float value = 1.0f;
  parm->GetValue(&value);
  // Negating 0 gives negative zero, which compares equal to 0; the sign bit is what proves that
  // the flip took place.
  EXPECT_TRUE(std::signbit(value));
  EXPECT_EQ(value, 0.0f);
  parm->SetValue(2.5f);
  // No parm has this name, so the number decides: 3 is what IParm was given above, and 2.5 becomes
  // -2.5. An unknown actor, or a miss on both name and number, changes nothing.
  scene.NegateActorParm("box", "nothing", 3);
  parm->GetValue(&value);
  EXPECT_FLOAT_EQ(value, -2.5f);
  scene.NegateActorParm("nobody", "xtran", 3);
  scene.NegateActorParm("box", "nothing", 4);
  parm->GetValue(&value);
  EXPECT_FLOAT_EQ(value, -2.5f);
}

}  // namespace

#include "DESceneListProcs.h"

namespace {

// Runs the list callbacks over one mixed scene. Each walk visits every entry of its list, so the
// callback itself has to pick out the kind it is meant for; the checks on the box show that other
// kinds are left alone.
TEST(DESceneListProcs, CountsAndKindFiltersOverTheLists) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEActor3D* box = AddProp(scene, "box");
  DEActor3D* light = static_cast<DEActor3D*>(DEScene::CreateObject(9, &scene, nullptr));
  scene.AddActorToEnd(light, false, false);
  DEActor3D* camera = static_cast<DEActor3D*>(DEScene::CreateObject(8, &scene, nullptr));
  scene.AddActorToEnd(camera, false, false);
  box->AddParm(static_cast<DEParm*>(DEScene::CreateObject(73, nullptr, nullptr)), false);
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* figure = scene.CurrentFigure();
  figure->AppendActor(static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr)));
  figure->AppendActor(static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr)));

  // The callbacks write their result through this pointer, so it has to start at zero.
  long actors = 0;
  scene.FigureList()->DoForEach1(addActorsForFigure, &actors);
  EXPECT_EQ(actors, 2);
  long parms = 0;
  scene.ActorList()->DoForEach1(countActorParms, &parms);
  EXPECT_EQ(parms, 1);
  unsigned char props = 0;
  scene.ActorList()->DoForEach1(checkForAttachedProps, &props);
  EXPECT_EQ(props, 1);
  unsigned char custom = 0;
  box->SetGeomKind(5);
  scene.ActorList()->DoForEach1(checkForCustomGeoms, &custom);
  EXPECT_EQ(custom, 1);
  char name[] = "box";
  EXPECT_EQ(scene.ActorList()->FindItem1(actorNameFind, name), box);
  scene.ActorList()->DoForEach(cameraOff);
  EXPECT_FALSE(camera->GetOnOff());
  EXPECT_TRUE(box->GetOnOff());
  // The callback takes its state from this global, which must be set before the walk.
  gLightDisplayOn = false;
  scene.ActorList()->DoForEach(setLightsOnOff);
  EXPECT_FALSE(light->GetOnOff());
  EXPECT_TRUE(box->GetOnOff());
  // Hidden first, so that the walk has something to change.
  figure->SetDisplay(false);
  scene.FigureList()->DoForEach(figureShow);
  EXPECT_TRUE(figure->DisplayOn());
  EXPECT_FALSE(tstDifferentFigure1(figure, figure));
}

}  // namespace
