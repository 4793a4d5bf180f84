// The SDK's channel wrapper and its read-only shader-tree views.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DvrActor.h"
#include "DvrMaterial.h"
#include "DvrParm.h"
#include "DvrShaderTree.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "SdkTestSupport.h"

namespace {

// Channel() reads the first figure of the open scene, so a test must open a scene before calling
// it. The tests that build their own objects leave it alone.
class DvrParmTest : public sdktest::UniverseTest {
 protected:
  // The caller owns the wrapper it gets and hands it to DvrParm::Dispose. The answer is nullptr if
  // the actor was not found, because the channel lookup is then skipped. The actor's wrapper is
  // disposed before the return, so the channel is used after that wrapper has gone.
  DvrParm* Channel(const char* actorName, const char* channel) {
    DvrActor* actor = nullptr;
    // The lookups are given writable character pointers, so each name is first copied into a
    // string that lives until the call is over.
    std::string figure = fScene->Scene()->FigureAt(0)->GetInternalName();
    std::string a = actorName;
    EXPECT_EQ(fScene->GetActorByInternalName(&figure[0], &a[0], &actor), 0);
    DvrParm* parm = nullptr;
    std::string c = channel;
    if (actor) {
      EXPECT_EQ(fScene->GetParmByInternalName(actor, &c[0], &parm), 0);
    }
    DvrActor::Dispose(actor);
    return parm;
  }
};

// A node of no particular kind: the views read any node.
struct PlainNode : DEKesmireShaderNode {
  PlainNode() : DEKesmireShaderNode(true) {}
  DEKesmireShaderNode* Clone() override { return nullptr; }
};

// Serves to test registration: the test compares the pointer the engine holds and reads no channel
// value while this object is installed.
struct Doubler : DvrParmOverrider {
  float OverrideValue(DEParm*, float, float value) override { return 2 * value; }
};

TEST_F(DvrParmTest, WithoutAChannelEveryAnswerIsItsDefault) {
  DvrParm none(nullptr);
  EXPECT_EQ(none.MinValue(), -1000000.0f);
  EXPECT_EQ(none.MaxValue(), 1000000.0f);
  // The missing sensitivity is the same large negative number as the missing minimum, not zero.
  EXPECT_EQ(none.Sensitivity(), -1000000.0f);
  EXPECT_EQ(none.InitValue(), 0.0f);
  EXPECT_FALSE(none.IsAnimated());
  EXPECT_FALSE(none.IsHidden());
  EXPECT_EQ(none.GetNumberKeys(), 0);
  EXPECT_FALSE(none.IsKeyFrame(0));
  // Starting from 7 shows that the call leaves its output alone; a variable starting at 0 could
  // not tell that from a written 0.
  float v = 7.0f;
  none.GetFrameValue(3, v);
  EXPECT_EQ(v, 7.0f);
  // The list starts with one key, so an empty list afterwards shows that GetKeys clears it even
  // when there is no channel to read.
  std::vector<_Dvrkey> keys{{1, 0, 2.0f}};
  none.GetKeys(keys);
  EXPECT_TRUE(keys.empty());
  // These calls have no result to compare; the test passes if they return without touching a
  // channel.
  none.SetKeys(keys);
  none.SetDirty();
  none.RegisterOverrideCallback(nullptr);
}

TEST_F(DvrParmTest, KeysValuesAndOverrides) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  DvrParm* parm = Channel("hip", "yRotate");
  ASSERT_NE(parm, nullptr);
  DEParm* engine = parm->Parm();
  EXPECT_EQ(parm->MinValue(), engine->MinValue());
  EXPECT_EQ(parm->Sensitivity(), engine->GetTrackingScale(nullptr));

  // The first member of a key is its frame and the last its value, so this is 0 at frame 0 and 30
  // at frame 10.
  std::vector<_Dvrkey> keys{{0, 0, 0.0f}, {10, 0, 30.0f}};
  parm->SetKeys(keys);
  EXPECT_EQ(parm->GetNumberKeys(), 2);
  EXPECT_TRUE(parm->IsKeyFrame(10));
  EXPECT_FALSE(parm->IsKeyFrame(5));
  float v = 0.0f;
  parm->GetFrameValue(10.0f, v);
  EXPECT_FLOAT_EQ(v, 30.0f);
  std::vector<_Dvrkey> back;
  parm->GetKeys(back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].frame, 10);
  EXPECT_FLOAT_EQ(back[1].value, 30.0f);
  // Setting keys through the wrapper also flags the engine's actor, which is how the change shows
  // outside the curve.
  EXPECT_TRUE(engine->Actor()->Flags() & DEActor3D::kFlagKeysChanged);

  // A static curve reports no keys, whatever it holds.
  engine->Interp()->SetStatic(1);
  EXPECT_EQ(parm->GetNumberKeys(), 0);
  EXPECT_FALSE(parm->IsKeyFrame(10));
  // The keys are still stored while the curve is static. Clearing the mark brings them back for
  // the steps below.
  engine->Interp()->SetStatic(0);

  // Frame 2.9 is stored at frame 2. Rounding would store it at 3, and the read at frame 2 would
  // not give 12.
  parm->SetFrameValue(2.9f, 12.0f);
  parm->GetFrameValue(2.0f, v);
  EXPECT_FLOAT_EQ(v, 12.0f) << "the frame is truncated";

  // An empty list clears the keys (the curve keeps only its default key).
  std::vector<_Dvrkey> none;
  parm->SetKeys(none);
  parm->GetKeys(back);
  EXPECT_LE(back.size(), 1u);
  EXPECT_FALSE(parm->IsKeyFrame(10));

  Doubler doubler;
  // The engine holds the address of a local object, so it has to be unregistered before the test
  // ends.
  parm->RegisterOverrideCallback(&doubler);
  EXPECT_EQ(engine->Overrider(), &doubler);
  parm->RegisterOverrideCallback(nullptr);
  EXPECT_EQ(engine->Overrider(), nullptr);

  // Marking dirty asks the channel's actor (or its parent) to apply again.
  DEActor3D* actor = engine->Actor();
  // The parent is the one marked, unless there is none or it is the actor named UNIVERSE; then the
  // channel's own actor is.
  DEActor3D* marked = actor->Parent() && strcmp(actor->Parent()->GetInternalName(), "UNIVERSE") != 0
                          ? actor->Parent()
                          : actor;
  // Cleared first, so that a flag found set afterwards can only come from SetDirty.
  marked->SetFlag(DEActor3D::kFlagNeedsApply, false);
  // The current scene is a global. It points at this test's scene during SetDirty and is put back
  // straight after.
  DEScene* was = DEScene::msCurrentScene;
  DEScene::msCurrentScene = fScene->Scene();
  parm->SetDirty();
  DEScene::msCurrentScene = was;
  EXPECT_TRUE(marked->Flags() & DEActor3D::kFlagNeedsApply);
  DvrParm::Dispose(parm);
}

// A frame the timeline does not have sets nothing: before, a frame before
// the first (or no number at all) was taken as frame 0, and frame 0's value
// was overwritten. Frames past the last were refused already.
TEST_F(DvrParmTest, ValuesSetAtFramesOutsideTheTimelineChangeNoFrame) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  DvrParm* hip = Channel("hip", "yRotate");
  ASSERT_NE(hip, nullptr);
  std::vector<_Dvrkey> hipKeys{{0, 0, 5.0f}, {10, 0, 7.0f}};
  hip->SetKeys(hipKeys);
  const float inf = std::numeric_limits<float>::infinity();
  // Truncation leaves -1 outside the timeline, and 1e30 is beyond the range of an int, where C++
  // leaves the conversion undefined. Infinities and NaN have no frame number either.
  const float frames[] = {-3.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), -inf, inf, 1e30f, -1e30f};
  for (float frame : frames) {
    hip->SetFrameValue(frame, 99.0f);
    std::vector<_Dvrkey> back;
    hip->GetKeys(back);
    // The count catches a key added at some other frame, and the checks below catch 99 written
    // over either existing key.
    ASSERT_EQ(back.size(), 2u) << frame;
    EXPECT_EQ(back[0].frame, 0) << frame;
    EXPECT_FLOAT_EQ(back[0].value, 5.0f) << frame;
    EXPECT_EQ(back[1].frame, 10) << frame;
    EXPECT_FLOAT_EQ(back[1].value, 7.0f) << frame;
  }
  // A frame just before the first still truncates to frame 0; frame 10
  // keeps its value.
  hip->SetFrameValue(-0.5f, 8.0f);
  float v = 0.0f;
  hip->GetFrameValue(0.0f, v);
  EXPECT_FLOAT_EQ(v, 8.0f);
  hip->GetFrameValue(10.0f, v);
  EXPECT_FLOAT_EQ(v, 7.0f);
  DvrParm::Dispose(hip);
}

TEST_F(DvrParmTest, ShaderTreeViews) {
  MEMaterial material(0, nullptr);
  auto* tree = new DEKesmireShaderTree(material.Layer(0));
  material.SetKesmireShaderTree(0, tree);
  auto* map = new PlainNode();
  map->SetInternalName("Map");
  map->SetComponentName("image_map");
  // The text has seven characters, more than the four-byte buffer it is read into below.
  map->CreateInput("Image_Source", SMP_InputString, 0, 0, 0, "Image Source")->SetTheString("oak.jpg");
  map->SetLoc(-40, 12);
  tree->AddNode(map);
  auto* root = new PlainNode();
  root->SetInternalName("Root");
  DEKesmireInput* colour = root->CreateInput("Diffuse_Color", SMP_InputColor, 0.5f, 0.25f, 1.0f, "Diffuse Color");
  DEKesmireInput* gain = root->CreateInput("Gain", SMP_InputFloat, 0.75f, 0, 0, "Gain");
  DEKesmireInput* mode = root->CreateInput("Mode", SMP_InputMenu, 2.9f, 0, 0, "Mode");
  root->CreateInput("Tint", SMP_InputVector, 1, 1, 1, "Tint");
  tree->AddNode(root);
  // Links the colour to the map node; IsConnected and the connected node's name are read from this
  // link.
  colour->SetNodeOutputViaIncomingNode(map);

  DvrMaterial record(&material, false);
  DvrShaderTree view(&record);
  ASSERT_EQ(view.NumNodes(), 2);
  EXPECT_EQ(DvrShaderTree(nullptr).NumNodes(), -1);
  // The tree has nodes 0 and 1, so these are the nearest indices on either side of the valid ones.
  for (int bad : {-1, 2}) {
    DvrShaderTreeNode missing(&view, bad);
    EXPECT_EQ(missing.NumAttributes(), -1);
    EXPECT_EQ(missing.InternalName(), nullptr);
    EXPECT_EQ(missing.UiLocX(), -1);
    // An attribute of a missing node can still be made and asked; it answers -1 as the node does.
    DvrShaderTreeNodeAttribute none(&missing, 0);
    float f;
    EXPECT_EQ(none.GetValue(f), -1);
    EXPECT_EQ(none.Type(), -1);
  }
  DvrShaderTreeNode mapView(&view, "Map");
  EXPECT_STREQ(mapView.ComponentName(), "image_map");
  EXPECT_EQ(mapView.UiLocX(), -40);
  EXPECT_EQ(mapView.UiLocY(), 12);
  char text[4];
  DvrShaderTreeNodeAttribute source(&mapView, "Image_Source");
  EXPECT_EQ(source.GetValue(text, sizeof text), 0);
  // The length is given because the four bytes hold no terminator; reading them as a C string
  // would run past the buffer.
  EXPECT_EQ(std::string(text, 4), "oak.") << "a text as long as the buffer is not terminated";

  DvrShaderTreeNode rootView(&view, 1);
  EXPECT_EQ(rootView.NumAttributes(), 4);
  DvrShaderTreeNodeAttribute c(&rootView, "Diffuse_Color");
  float f = 0;
  // Reading a colour as a number gives -2, which is distinct from the -1 of an attribute that does
  // not exist.
  EXPECT_EQ(c.GetValue(f), -2);
  DvrColor got;
  EXPECT_EQ(c.GetValue(got), 0);
  EXPECT_FLOAT_EQ(got.Blue(), 1.0f);
  EXPECT_EQ(got.Brightness(), 1.0f);
  EXPECT_TRUE(c.IsConnected());
  EXPECT_STREQ(c.ConnectedNodeInternalName(), "Map");
  DvrShaderTreeNodeAttribute tint(&rootView, 3);
  EXPECT_EQ(tint.Type(), DvrShaderTreeNodeAttribute::kUnscaledColor);
  EXPECT_EQ(tint.GetValue(got), 0) << "an unscaled colour is a colour";
  long n = 0;
  DvrShaderTreeNodeAttribute m(&rootView, "Mode");
  EXPECT_EQ(m.GetValue(n), 0);
  // The menu's stored 2.9 is truncated to choice 2.
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(m.IsConnected());
  EXPECT_EQ(m.ConnectedNodeInternalName(), nullptr);

  // Channels drive their inputs; a colour only with all three.
  DEKesmireShaderNodeParm r, g, b, single;
  r.SetInitValue(0.1f, false);
  g.SetInitValue(0.2f, false);
  single.SetInitValue(0.5f, false);
  colour->SetParmR(&r);
  colour->SetParmG(&g);
  EXPECT_EQ(c.GetValue(got), 0);
  EXPECT_FLOAT_EQ(got.Red(), 0.5f) << "two of three channels: the stored colour";
  b.SetInitValue(0.3f, false);
  colour->SetParmB(&b);
  EXPECT_EQ(c.GetValue(got), 0);
  // With the third channel set, green comes from its channel (0.2) and no longer from the stored
  // 0.25.
  EXPECT_FLOAT_EQ(got.Green(), 0.2f);
  gain->SetParmR(&single);
  DvrShaderTreeNodeAttribute gainView(&rootView, "Gain");
  EXPECT_EQ(gainView.GetValue(f), 0);
  // One channel is enough for a number: 0.5 replaces the stored 0.75.
  EXPECT_FLOAT_EQ(f, 0.5f);
  // The channels are locals of this test, so the inputs let go of them before the tree is deleted.
  colour->SetParmR(nullptr);
  colour->SetParmG(nullptr);
  colour->SetParmB(nullptr);
  gain->SetParmR(nullptr);
  (void)mode;
  // The material of a scene object has its trees deleted by the scene; this
  // one is the test's.
  material.SetKesmireShaderTree(0, nullptr);
  delete tree;
}

}  // namespace
