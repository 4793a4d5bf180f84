/*
 * Tests the 2D drawing objects and the engine that holds a scene. Two counting callbacks stand in
 * for the host and share one record through their data pointer, so prepares can be matched with
 * ends. Ownership is followed through reference counts and through the number of live handles,
 * which is read before a test makes its objects and compared once they have let go. The engine
 * test changes the global current scene and sets the former one again afterwards.
 */
#include "MEObject2D.h"

#include <gtest/gtest.h>

#include <cmath>

#include "CPB_Offscreen.h"
#include "MEEngine.h"
#include "MEScene.h"

namespace {

// Both callbacks get this as their data pointer. The answer is nonzero so that a prepare which
// reached the host differs from a nested one, which gives 0.
struct Calls {
  int prepares = 0;
  int ends = 0;
  int answer = 7;
};

// Gives the answer only if the size arrives as 10 by 20. Swapped or lost arguments give -1 and
// fail the expectation of 7.
int Prepare(MEObject2D*, const int& w, const int& h, void* data) {
  auto* c = static_cast<Calls*>(data);
  ++c->prepares;
  return w == 10 && h == 20 ? c->answer : -1;
}

int End(MEObject2D*, const int&, const int&, void* data) {
  ++static_cast<Calls*>(data)->ends;
  return 0;
}

TEST(MEObject2DTest, NestedDrawingReachesTheHostOnce) {
  MEObject2D o;
  EXPECT_EQ(0, o.PrepareForDrawing(10, 20)) << "no procedure";
  // Closes the prepare made without a procedure. If that one stayed open, the next prepare would
  // count as nested and would not reach the host.
  o.EndDrawing(10, 20);
  Calls calls;
  o.fPrepareProc = Prepare;
  o.fPrepareData = &calls;
  o.fEndProc = End;
  o.fEndData = &calls;
  EXPECT_EQ(7, o.PrepareForDrawing(10, 20));
  EXPECT_EQ(0, o.PrepareForDrawing(10, 20));
  o.EndDrawing(10, 20);
  // Two prepares are open, so the first end closes just the inner one.
  EXPECT_EQ(0, calls.ends);
  o.EndDrawing(10, 20);
  EXPECT_EQ(1, calls.prepares);
  EXPECT_EQ(1, calls.ends);
  o.EndDrawing(10, 20);  // unmatched: nothing
  EXPECT_EQ(1, calls.ends);
  EXPECT_EQ(0, o.fPrepareCount);
  EXPECT_FALSE(o.WantsAnimatedDrawing());
}

TEST(MEObject2DTest, OffscreenIsReplacedAndDeleted) {
  MEObject2D* o = new MEObject2D;
  o->CreateOffscreen(8, 4);
  ASSERT_NE(nullptr, o->fOffscreen);
  o->CreateOffscreen(16, 2);
  ASSERT_NE(nullptr, o->fOffscreen);
  EXPECT_EQ(16, o->fOffscreen->mBucket.mWidth);
  o->CreateOffscreen(0, 5);
  EXPECT_EQ(nullptr, o->fOffscreen) << "no empty offscreen";
  o->CreateOffscreen(3, 3);
  delete o;  // deletes the last one (the sanitizer checks)
  MEObject2D p;
  p.CreateOffscreen(2, 2);
  p.DeleteOffscreen();
  EXPECT_EQ(nullptr, p.fOffscreen);
}

TEST(MESkiaObject2DTest, SizeChangesRebuildTheSurface) {
  // Read outside the inner scope, so the comparison at the end also covers what the destructor of
  // o releases.
  const int before = MERefCounted2D::sLive;
  {
    MESkiaObject2D o;
    EXPECT_EQ(&o, o.fPrepareData);
    EXPECT_EQ(1, o.PrepareForDrawing(64, 32));
    ASSERT_NE(nullptr, o.CurContext());
    ASSERT_NE(nullptr, o.fSurface);
    EXPECT_NE(nullptr, o.fCanvas);
    EXPECT_EQ(64, o.RenderTarget()->fWidth);
    EXPECT_EQ(2, o.RenderTarget()->Refs()) << "the object's and the surface's";
    EXPECT_EQ(1, o.CurContext()->fInterface->Refs()) << "the context keeps the interface";
    o.EndDrawing(64, 32);
    EXPECT_EQ((std::vector<std::string>{"PushClientAttrib", "WrapFramebuffer 0 64x32", "BindFramebuffer 0",
                                        "PopClientAttrib"}),
              o.fCalls);
    // Same size: the context is reset and reused.
    MEGpuContext2D* context = o.CurContext();
    // Emptied so that the list compared below holds the second frame alone.
    o.fCalls.clear();
    o.PrepareForDrawing(64, 32);
    o.EndDrawing(64, 32);
    EXPECT_EQ(context, o.CurContext());
    EXPECT_EQ(1, context->fResets);
    EXPECT_EQ((std::vector<std::string>{"PushClientAttrib", "ResetContext", "BindFramebuffer 0", "PopClientAttrib"}),
              o.fCalls);
    // A new size: everything is made again.
    o.fCalls.clear();
    // A made-up texture name that gives the rebuild something to delete; the field has to be back
    // at 0 afterwards.
    o.fTexture = 3;
    o.PrepareForDrawing(32, 32);
    o.EndDrawing(32, 32);
    EXPECT_EQ(32, o.RenderTarget()->fWidth);
    EXPECT_EQ("DeleteTexture 3", o.fCalls[0]);
    EXPECT_EQ(0u, o.fTexture);
    o.Draw();
    EXPECT_EQ("UseProgram 0", o.fCalls.back());
  }
  EXPECT_EQ(before, MERefCounted2D::sLive) << "every handle released";
}

TEST(MESkiaObject2DTest, TargetReferencesAreTakenOverAndReleasedOnce) {
  const int before = MERefCounted2D::sLive;
  MESkiaObject2D o;
  o.PrepareForDrawing(16, 16);
  o.EndDrawing(16, 16);
  MERenderTarget2D* first = o.RenderTarget();
  // Makes three references: the object's, the surface's and this one. Without it ClearSkia would
  // destroy the target and its count could not be read.
  first->Ref();  // keep it observable
  o.ClearRenderTarget();
  EXPECT_EQ(nullptr, o.RenderTarget());
  EXPECT_EQ(2, first->Refs()) << "ours and the surface's";
  o.ClearSkia();
  EXPECT_EQ(1, first->Refs()) << "released once, by the surface";
  EXPECT_EQ(nullptr, o.fSurface);
  EXPECT_EQ(nullptr, o.CurContext());
  // SetRenderTarget takes the reference over and releases a different old one.
  o.SetRenderTarget(first);
  MERenderTarget2D* second = new MERenderTarget2D(1, 1, 0);
  second->Ref();  // ours, to watch it
  // The object holds the last reference to first, so this call destroys it and first must not be
  // used from here on.
  o.SetRenderTarget(second);
  EXPECT_EQ(2, second->Refs());
  o.SetRenderTarget(second);  // the same: kept, not released
  EXPECT_EQ(2, second->Refs());
  o.ClearSkia();
  EXPECT_EQ(1, second->Refs());
  second->Unref();
  // The object o is still in scope, so the counts match only because ClearSkia has already let go
  // of its handles.
  EXPECT_EQ(before, MERefCounted2D::sLive);
  MEObject2D plain;
  EXPECT_EQ(0, meSkiaObjectPrepareProc(&plain, 1, 1, nullptr)) << "not a 2D GPU object";
  EXPECT_EQ(0, meSkiaObjectPrepareProc(nullptr, 1, 1, nullptr));
}

TEST(MEObject2DTest, AnimationHelpersAtTimeZero) {
  EXPECT_EQ(0.0f, sGetAnimScalar(2.0f, 0.0f));
  EXPECT_EQ(0.0f, sGetAnimScalar(2.0f, 5.0f));
  EXPECT_EQ(0.0f, sGetAnimSinScalar(4.0f, 0.0f, 1.0f));
  EXPECT_FLOAT_EQ(2.0f, sGetAnimSinScalar(4.0f, 2.0f, 0.0f));
  EXPECT_NEAR(4.0f, sGetAnimSinScalar(4.0f, 4.0f, 1.0f), 1e-5f);
}

TEST(MEEngineTest, OwnsItsSceneAndRunsNoCommands) {
  // The current scene is global state; it is kept here because the engine replaces it and leaves
  // null behind when it goes.
  MEScene* outer = MEScene::CurrentScene();
  {
    MEEngine engine;
    EXPECT_EQ(nullptr, engine.Scene());
    EXPECT_EQ(0, engine.InitScene());
    MEScene* first = engine.Scene();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, MEScene::CurrentScene());
    EXPECT_EQ(0, engine.InitScene());
    EXPECT_EQ(engine.Scene(), MEScene::CurrentScene());
    MEScene* handed = new MEScene;
    // Fetched before the swap, because afterwards the engine hands out the new scene and the old
    // one could no longer be deleted.
    MEScene* kept = engine.Scene();
    engine.SetScene(handed);
    delete kept;  // not deleted by SetScene
    for (long id : {0L, 1L, 99L, -5L}) EXPECT_EQ(-1, engine.FindAndRunPythonCmd(id));
    EXPECT_EQ(0, engine.InitPython(true));
    engine.AddModellingCommands();
    EXPECT_EQ(0, engine.fCommands.fCount);
  }
  EXPECT_EQ(nullptr, MEScene::CurrentScene());
  MEScene::SetCurrentScene(outer);
  MEPythonCommand command(12, "bevel");
  EXPECT_STREQ("bevel", command.fName.c_str());
  EXPECT_EQ(12, command.fCommandId);
}

TEST(MEEngineTest, FrameBitsOwnOneBitmap) {
  MEFrameBits bits;
  CPB_Offscreen* a = bits.AllocateBitMap(4, 4, 32, 0, 0);
  ASSERT_NE(nullptr, a);
  CPB_Offscreen* b = bits.AllocateBitMap(8, 2, 32, 0, 0);  // the first is freed
  EXPECT_EQ(b, bits.fBitmap);
  bits.FreeBitMap();
  EXPECT_EQ(nullptr, bits.fBitmap);
  bits.AllocateBitMap(2, 2, 32, 0, 0);  // freed with the record
}

}  // namespace
