// The scene document's mesh-engine delegate: colours, display styles, the
// failed-subdivision list, shader-tree hashes and the prepare procedure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BSha1.h"
#include "DEActor3D.h"
#include "DEDocBlock.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEMovie.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DESceneDelegateForMEngine.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "MEScene.h"

// Plain globals without a scene of their own: the prepare test sets them as the depth range and
// restores them afterwards.
extern float gZMin;
extern float gZMax;

namespace {

// Records the tree changes the hash computation reports.
class RecordingDelegate : public DESceneDelegateForMEngine {
 public:
  explicit RecordingDelegate(DEScene* scene) : DESceneDelegateForMEngine(scene) {}
  // Records the call instead of passing it on to the base class, so the length of the list is the
  // number of reported changes.
  void MaterialTreeChanged(MEMaterial* material, BShaderTree* tree) override { changes.push_back({material, tree}); }
  std::vector<std::pair<MEMaterial*, BShaderTree*>> changes;
};

// A one-layer material whose tree is a surface root fed by a diffuse node.
struct HashedMaterial {
  HashedMaterial() : tree(nullptr) {
    // The nodes are created with new and handed to the tree by AddNode; nothing here deletes them.
    root = new DEKesmireShaderNode_DravoSurface(nullptr);
    diffuse = new DEKesmireShaderNode_Diffuse(nullptr);
    root->SetInternalName("Root");
    diffuse->SetInternalName("Diffuse");
    tree.AddNode(root);
    tree.AddNode(diffuse);
    // This link is what makes the diffuse node a feeder of the root. The tree text follows such
    // links, so without it a change to the node's value would not show in the hash.
    root->Input(0)->SetNodeOutputViaIncomingNode(diffuse);
    material.SetKesmireShaderTree(0, &tree);
  }
  // Members are destroyed in reverse order, the tree before the material, so the layer has to let
  // go of the tree first.
  ~HashedMaterial() { material.SetKesmireShaderTree(0, nullptr); }
  MEMaterial material;
  DEKesmireShaderTree tree;
  DEKesmireShaderNode* root;
  DEKesmireShaderNode* diffuse;
};

class DelegateTest : public ::testing::Test {
 protected:
  // The delegate answers from the current scene, so both the document and the mesh engine are told
  // which one that is, and the recording delegate takes the place of the scene's own.
  DelegateTest() : scene(nullptr, DEScene::NewMovie, nullptr), delegate(&scene) {
    DEScene::msCurrentScene = &scene;
    MEScene::SetCurrentScene(scene.fMEScene);
    scene.fMEScene->fDelegate = &delegate;
  }
  // The recording delegate is declared last and so destroyed first. Without this step the mesh
  // scene would be torn down holding a pointer to it.
  ~DelegateTest() override { scene.fMEScene->fDelegate = scene.fMEDelegate; }
  DEScene scene;
  RecordingDelegate delegate;
};

TEST(DESceneColours, BackgroundColourFractionsAndPackedValue) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.fBackgroundColor[0] = 65535;
  scene.fBackgroundColor[1] = 0;
  scene.fBackgroundColor[2] = 32768;
  float r = -1, g = -1, b = -1;
  const long packed = DE_GetBackgroundColor(&scene, &r, &g, &b);
  EXPECT_FLOAT_EQ(r, 1.0f);
  EXPECT_FLOAT_EQ(g, 0.0f);
  // 32768 / 65535 is a little over one half; the divisor is 65535, so a full channel gives exactly
  // 1.
  EXPECT_FLOAT_EQ(b, 0.50000763f);
  // The packed value keeps the high byte of each channel, red uppermost: 65535 gives 255 and 32768
  // gives 128, together 0xFF0080.
  EXPECT_EQ((packed >> 16) & 0xFF, 255);
  EXPECT_EQ((packed >> 8) & 0xFF, 0);
  EXPECT_EQ(packed & 0xFF, 128);
  // Each of the output pointers may be null; the packed value is returned all the same.
  EXPECT_EQ(DE_GetBackgroundColor(&scene, nullptr, nullptr, nullptr), packed);
  EXPECT_EQ(DE_GetBackgroundColor(nullptr, &r, &g, &b), 0);
}

TEST(DESceneColours, ForegroundColourDividesBy65536) {
  const uint16_t saved[3] = {gForegroundColor[0], gForegroundColor[1], gForegroundColor[2]};
  gForegroundColor[0] = 65535;
  gForegroundColor[1] = 32768;
  gForegroundColor[2] = 0;
  float r, g, b;
  DE_GetForegroundColor(nullptr, &r, &g, &b);
  // Unlike the background colour, a full channel stays just below 1, while 32768 gives exactly one
  // half.
  EXPECT_FLOAT_EQ(r, 65535.0f / 65536.0f);
  EXPECT_FLOAT_EQ(g, 0.5f);
  EXPECT_FLOAT_EQ(b, 0.0f);
  memcpy(gForegroundColor, saved, sizeof saved);
}

TEST_F(DelegateTest, DisplayStylesWithoutAModeSwitchNothing) {
  scene.SetDisplayStyle(3);
  // The flags left by style 3 are the reference: a style without a mode of its own must leave them
  // standing, though its number is stored.
  const uint64_t silhouette = scene.fMEScene->fDefaultMaterial.fFlags;
  for (int style : {0, 9, 11, 12, 13, 18}) {
    scene.SetDisplayStyle(style);
    EXPECT_EQ(scene.fDisplayStyle, style);
    EXPECT_EQ(scene.fMEScene->fDefaultMaterial.fFlags, silhouette) << style;
  }
  // The counter-check: style 1 does change the flags, so the comparisons in the loop mean
  // something.
  scene.SetDisplayStyle(1);
  EXPECT_NE(scene.fMEScene->fDefaultMaterial.fFlags, silhouette);
}

TEST_F(DelegateTest, HardwareShadingOnlyForTexturedStyles) {
  ASSERT_NE(scene.fRenderOptions, nullptr);
  scene.fRenderOptions->fHardwareShading = true;
  // The option is on here, so it is the style alone that refuses. Further down, style 17 is
  // refused only once the option is off.
  for (int style : {1, 5, 9, 16}) {
    scene.fDisplayStyle = style;
    EXPECT_FALSE(scene.WantsHardwareShading()) << style;
  }
  scene.fDisplayStyle = 17;
  EXPECT_TRUE(scene.WantsHardwareShading());
  scene.fRenderOptions->fHardwareShading = false;
  EXPECT_FALSE(scene.WantsHardwareShading());
}

TEST_F(DelegateTest, FailedSubdivisionListsEachObjectOnce) {
  // Just a distinct address to put in the list; it doesn't point to a real MEObject and must not
  // be used as one.
  MEObject* object = reinterpret_cast<MEObject*>(&scene);
  delegate.NotifyForFailedSubdivision(object);
  // Lowered between the two reports, so the check below shows that a repeated report raises the
  // flag again even though the object is already listed.
  scene.ClearChangeFlag(DEScene::kFailedSubdiv);
  scene.FailedSubdiv(object);
  EXPECT_EQ(scene.fFailedSubdivObjects.GetCount(), 1);
  EXPECT_TRUE(scene.ChangeFlags() & DEScene::kFailedSubdiv);
  scene.ClearFailedSubdiv();
  EXPECT_EQ(scene.fFailedSubdivObjects.GetCount(), 0);
  EXPECT_FALSE(scene.ChangeFlags() & DEScene::kFailedSubdiv);
}

TEST_F(DelegateTest, AnswersFromTheCurrentScene) {
  scene.fRenderOptions->fGeometricEdgeDistance = 2.5f;
  EXPECT_FLOAT_EQ(delegate.SceneGeometricEdgeDistance(), 2.5f);
  // The movie needs enough frames before it can be moved to frame 7.
  scene.fMovie->SetNumbFrames(30);
  scene.fMovie->SetCurrentFrame(7, false, false, false);
  EXPECT_EQ(delegate.FrameNumber(), 7);
  EXPECT_STREQ((delegate.RuntimeShaderFolder()).c_str(), (BString("Runtime/Cg/")).c_str());
  // A recognizable value: a failed lookup must return -1 and leave the caller's pointer as it was.
  CPB_PixelBucket* bucket = reinterpret_cast<CPB_PixelBucket*>(&scene);
  EXPECT_EQ(delegate.GetTextureBucketByID(3, &bucket), -1);
  EXPECT_EQ(bucket, reinterpret_cast<CPB_PixelBucket*>(&scene));
  EXPECT_FLOAT_EQ(delegate.GammaForTexture(BString("/maps/skin.png")), 1.0f);

  // SetRedrawOff returns the previous state, so the second call both gives it back and confirms
  // that it had been on.
  const bool before = delegate.SetRedrawOff(true);
  EXPECT_TRUE(delegate.RedrawOff());
  EXPECT_TRUE(delegate.SetRedrawOff(before));

  // Without a current scene the delegate falls back on fixed answers: distance 1, frame 1, false
  // and no light.
  DEScene::msCurrentScene = nullptr;
  EXPECT_FLOAT_EQ(delegate.SceneGeometricEdgeDistance(), 1.0f);
  EXPECT_EQ(delegate.FrameNumber(), 1);
  EXPECT_FALSE(delegate.PickDrawCheckPrepareBeforeVisible());
  EXPECT_EQ(delegate.GetCurrentLight(), nullptr);
}

TEST_F(DelegateTest, PreviewRootTypeFollowsTheRenderer) {
  scene.fRenderOptions->fRenderer = 1;
  EXPECT_EQ(delegate.CurrentPreviewRootRenderType(), 1);
  scene.fRenderOptions->fRenderer = 4;
  EXPECT_EQ(delegate.CurrentPreviewRootRenderType(), 4);
  // Another renderer keeps the remembered type.
  scene.fRenderOptions->fRenderer = 2;
  EXPECT_EQ(delegate.CurrentPreviewRootRenderType(), 4);
  // With no scene to ask, the remembered type is the answer, and it can be set directly.
  DEScene::msCurrentScene = nullptr;
  delegate.SetCurrentPreviewRootRenderType(BRenderEngines::kScanline);
  EXPECT_EQ(delegate.CurrentPreviewRootRenderType(), 1);
}

TEST(DEShaderHash, DecimalDigestBytesWithoutTheZeroOnes) {
  // Each digest byte is written in decimal without padding: a9 99 3e becomes 169, 153, 62, so the
  // first key starts with 16915362. In the second, 98 ba 82 becomes 152, 186, 130.
  const struct {
    std::string text;
    const char* key;
  } cases[] = {
      // SHA-1 of "abc" is a9 99 3e 36 47 06 81 6a ...: no zero byte.
      {"abc", "1691536254716129106186623711312080194108156208216157"},
      // SHA-1 of 64 'a' is 00 98 ba 82 ...: the leading zero byte is left
      // out and the other nineteen still make the key.
      {std::string(64, 'a'), "1521861307592226612321516118429068423723610077"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(DEShaderHashString(BString(c.text.c_str())).c_str(), c.key) << c.text.size() << " bytes";
}

TEST_F(DelegateTest, TreesWhoseDigestStartsWithAZeroByteGetKeysOfTheirOwn) {
  // Two materials of one shape whose diffuse value differs, each at a value
  // whose tree text has a digest starting with a zero byte.
  HashedMaterial first, second;
  std::vector<float> values;
  // About one digest in 256 starts with a zero byte, so two are expected after some 500 tries;
  // 20,000 leave ample room. Steps of 1/1024 are exact in a float, so each try is a different
  // value.
  for (int k = 0; k < 20000 && values.size() < 2; ++k) {
    const float v = static_cast<float>(k) / 1024.0f;
    first.diffuse->Input(1)->SetValue(v);
    const BString text = ComputeShaderHash_Tree(&first.tree);
    uint8_t digest[BSha1::kDigestSize];
    BSha1::Digest(text.c_str(), strlen(text.c_str()), digest);
    if (digest[0] == 0) values.push_back(v);
  }
  ASSERT_EQ(values.size(), 2u);
  // The search left the first tree at the last value found, so it has to be set back.
  first.diffuse->Input(1)->SetValue(values[0]);
  second.diffuse->Input(1)->SetValue(values[1]);
  for (HashedMaterial* m : {&first, &second}) {
    // Cleared so that the 1 checked below can only come from this call.
    m->material.fShaderDirty = 0;
    delegate.ComputeShaderHash(&m->material, false);
    // A layer that was never hashed holds the empty key: the new tree is
    // noticed only when its key is not empty.
    EXPECT_FALSE(m->material.TreeHash(0).IsEmpty());
    EXPECT_EQ(m->material.fShaderDirty, 1);
  }
  EXPECT_EQ(delegate.changes.size(), 2u);
  EXPECT_STRNE(first.material.TreeHash(0).c_str(), second.material.TreeHash(0).c_str());

  // The first material changed to the second one's tree gets its key.
  first.diffuse->Input(1)->SetValue(values[1]);
  delegate.ComputeShaderHash(&first.material, false);
  // The first material reports a second change. Equal trees give equal keys, whichever material
  // they belong to.
  EXPECT_EQ(delegate.changes.size(), 3u);
  EXPECT_STREQ(first.material.TreeHash(0).c_str(), second.material.TreeHash(0).c_str());
}

TEST_F(DelegateTest, TreeTextFollowsTheRootAndItsFeeders) {
  HashedMaterial m;
  const BString text = ComputeShaderHash_Tree(&m.tree);
  EXPECT_NE(strstr(text.c_str(), "Diffuse"), nullptr);
  // A node the root does not depend on leaves the text alone.
  auto* loose = new DEKesmireShaderNode_Clay(nullptr);
  // The node is in the tree but feeds nothing. The text is built from the root along its inputs,
  // so unused nodes don't cause a new hash.
  m.tree.AddNode(loose);
  EXPECT_STREQ((ComputeShaderHash_Tree(&m.tree)).c_str(), (text).c_str());
  // A value of a feeding node changes it.
  m.diffuse->Input(1)->SetValue(0.25f);
  EXPECT_STRNE(ComputeShaderHash_Tree(&m.tree).c_str(), text.c_str());
  // The text can't be built without a current mesh scene; the result is then empty.
  MEScene::SetCurrentScene(nullptr);
  EXPECT_STREQ((ComputeShaderHash_Tree(&m.tree)).c_str(), (BString("")).c_str());
}

TEST_F(DelegateTest, HashMarksDirtyAndReportsRealChangesOnly) {
  HashedMaterial m;
  m.material.fShaderDirty = 0;
  delegate.ComputeShaderHash(&m.material, false);
  const BString first = m.material.TreeHash(0);
  EXPECT_FALSE(first.IsEmpty());
  EXPECT_EQ(m.material.fShaderDirty, 1);
  // The first hash of a layer counts as a change, because its stored key was empty.
  EXPECT_EQ(delegate.changes.size(), 1u);

  // Unchanged and not forced: nothing happens.
  m.material.fShaderDirty = 0;
  delegate.ComputeShaderHash(&m.material, false);
  EXPECT_EQ(m.material.fShaderDirty, 0);
  EXPECT_EQ(delegate.changes.size(), 1u);

  // Forced but unchanged: dirty again, no change report.
  delegate.ComputeShaderHash(&m.material, true);
  EXPECT_EQ(m.material.fShaderDirty, 1);
  EXPECT_EQ(delegate.changes.size(), 1u);
  EXPECT_STREQ((m.material.TreeHash(0)).c_str(), (first).c_str());

  m.diffuse->Input(1)->SetValue(0.5f);
  delegate.ComputeShaderHash(&m.material, false);
  EXPECT_EQ(delegate.changes.size(), 2u);
  EXPECT_STRNE((m.material.TreeHash(0)).c_str(), (first).c_str());

  // A layer without a tree keeps its hash.
  MEMaterial bare;
  // A recognizable value: even a forced call must pass over a layer that has no tree.
  bare.Layer(0)->fTreeHash = "kept";
  delegate.ComputeShaderHash(&bare, true);
  EXPECT_STREQ((bare.TreeHash(0)).c_str(), (BString("kept")).c_str());
  // A null material must be tolerated; there is nothing to check afterwards.
  delegate.ComputeShaderHash(nullptr, true);
}

TEST_F(DelegateTest, PrepareSetsDepthCueColoursAndRestoresTheCurrentScene) {
  // A second scene is made current, so the procedure has to work for the scene it is given and put
  // this one back when it is done.
  DEScene other(nullptr, DEScene::NewMovie, nullptr);
  DEScene::msCurrentScene = &other;
  // These are globals shared with other tests, so they are saved here and restored at the end.
  const bool savedCue = gDepthCue;
  const float savedMin = gZMin, savedMax = gZMax;
  gDepthCue = true;
  gZMax = 2.0f;
  gZMin = -2.0f;
  scene.fCurrentCamera = nullptr;
  scene.fBackgroundColor[0] = 65535;
  scene.fBackgroundColor[1] = 0;
  scene.fBackgroundColor[2] = 0;
  scene.fDisplayStyle = 5;
  EXPECT_EQ(meScenePrepareProc(scene.fMEScene, &scene), 0);
  EXPECT_NEAR(scene.fMEScene->fDepthCueNear, -2.075f, 1e-5);
  EXPECT_NEAR(scene.fMEScene->fDepthCueFar, 2.925f, 1e-5);
  EXPECT_TRUE(scene.fMEScene->fFlags & 0x400);
  EXPECT_FLOAT_EQ(scene.fMEScene->fForegroundColor.r, 1.0f);
  EXPECT_FLOAT_EQ(scene.fMEScene->fDefaultMaterial.fDisplayColor.r, 1.0f);
  EXPECT_EQ(DEScene::msCurrentScene, &other);
  // The second run starts with the bit still set by the first, so it must actively clear it and
  // not just leave it unset.
  gDepthCue = false;
  EXPECT_EQ(meScenePrepareProc(scene.fMEScene, &scene), 0);
  EXPECT_FALSE(scene.fMEScene->fFlags & 0x400);
  gDepthCue = savedCue;
  gZMin = savedMin;
  gZMax = savedMax;
}

TEST_F(DelegateTest, CollectsMaterialsOfVisibleActors) {
  DEActor3D* prop = static_cast<DEActor3D*>(DEScene::CreateObject(11, &scene, nullptr));
  prop->SetName("Box", false, false);
  prop->SetInternalName("Box", false, false);
  scene.AddActorToEnd(prop, false, false);
  MEMaterial* red = prop->AddMaterial("Red");
  MEMaterial* blue = prop->AddMaterial("Blue");
  BArray<MEMaterial*> list;
  // A leftover entry: the count of 2 below shows that the list is cleared before it is filled, not
  // appended to.
  list.Append(nullptr);
  collectAllMaterials(&scene, list);
  ASSERT_EQ(list.GetCount(), 2);
  // The materials come in the order in which they were added to the prop.
  EXPECT_EQ(list[0], red);
  EXPECT_EQ(list[1], blue);
  EXPECT_EQ(meScenePrepareProc(scene.fMEScene, &scene), 0);
  // Preparing the scene passes the same two materials on to the mesh engine.
  EXPECT_EQ(scene.fMEScene->NumMaterials(), 2);
}

}  // namespace
