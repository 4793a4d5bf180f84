// The background and atmosphere holders: their trees, the picture and its
// fit to the view, the rewiring around a render in each render-on mode, and
// the placement query.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "BPath.h"
#include "DEDisplayGlobals.h"
#include "DECamera.h"
#include "DEKesmireIBL.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DEVideoShaderNode.h"
#include "DESceneBackground.h"
#include "DEngineTestSupport.h"
#include "SampleSceneFront.h"
#include "EzImage.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TR_Pipeline.h"
#include "TR_World.h"
#include "TempFolder.h"

namespace {

// The current scene with its front end, a render resolver and a 200 x 200
// view, for the life of a test.
struct BackgroundScene {
  // Both globals are saved before being replaced, so the destructor can put back whatever the
  // previous test left there. The node kinds are registered before the interface is initialised,
  // and front is read after that call. A test that needs another view size calls SetViewFrame
  // again.
  BackgroundScene() {
    savedScene = DEScene::msCurrentScene;
    savedResolver = gHidLineResolver;
    DEScene::msCurrentScene = &reading.scene;
    gHidLineResolver = &resolver;
    DEKesmireInterface::AddStdShaderNodes();
    reading.scene.InitKesmireInterface();
    front = reading.scene.fKesmire;
    reading.scene.SetViewFrame(0, 0, 200, 200);
    // These three values come back as the expected "BG Color" and as the picture's "Background"
    // input, so changing them here breaks the literal triples in the tree tests.
    DE_SetBackgroundColor(&reading.scene, 0.2f, 0.4f, 0.6f);
  }
  // The body runs before the members are destroyed, so the globals stop pointing at reading and
  // resolver while both still exist.
  ~BackgroundScene() {
    DEScene::msCurrentScene = savedScene;
    gHidLineResolver = savedResolver;
  }
  // Walks holder, first material, first layer, shader tree, and gives null as soon as a step is
  // missing, which is the state before the first UpdateBGShaderFromDravo. The walk is repeated on
  // each call, so a tree put in place by reading a script is picked up without any caching here.
  DEKesmireShaderTree* Tree() const {
    DEActor3D* holder = front->BackgroundHolder();
    MEMaterial* m = holder ? holder->OwnMaterial(0) : nullptr;
    MEMaterialLayer* layer = m ? m->Layer(0) : nullptr;
    return layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
  }
  DEKesmireShaderNode* Node(const char* name) const { return Tree() ? Tree()->Node(name, false) : nullptr; }
  // Null means either that the node is missing or that the node has no such input. ExpectTriple
  // copes with that, while the direct fValues reads in the tests need the holders to have been
  // made first.
  DEKesmireInput* In(const char* node, const char* input) const {
    DEKesmireShaderNode* n = Node(node);
    return n ? n->InputByInternalName(input) : nullptr;
  }
  // Names the node linked into the background's colour, or gives an empty string when the input
  // has no link. The "Background" node has to exist, as the input is used without a null check;
  // call it after an update or after a script has supplied the tree.
  const char* ColorSource() const {
    DEKesmireShaderNode* feeder = In("Background", "Color")->IncomingNode(false);
    return feeder ? feeder->InternalName() : "";
  }

  detest::ReadingScene reading;
  DEHidLineResolver resolver;
  DEKesmireInterface* front = nullptr;
  DEScene* savedScene;
  void* savedResolver;
};

// A null input ends this helper but not the calling test, because a fatal assertion returns from
// the function it stands in. The text in what tells apart the many calls made from loops.
void ExpectTriple(DEKesmireInput* in, float r, float g, float b, const char* what) {
  ASSERT_NE(in, nullptr) << what;
  EXPECT_NEAR(in->fValues[0], r, 1e-4) << what;
  EXPECT_NEAR(in->fValues[1], g, 1e-4) << what;
  EXPECT_NEAR(in->fValues[2], b, 1e-4) << what;
}

// Writes a picture of one opaque colour, with rows of w * 4 bytes. The save is checked with EXPECT
// because the fatal assertions need a function returning void, and this one returns the path.
std::string WritePicture(const testsupport::TempFolder& folder, unsigned w, unsigned h) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0xFF3366CCu);
  const std::string path = folder.File("picture.png");
  EXPECT_EQ(EzImage::SaveARGBAs(path.c_str(), "png", pixels.data(), w, h, w * 4, true, false, 0, true, 72, 72, false),
            EzImage::kOk);
  return path;
}

}  // namespace

TEST(BackgroundTree, FirstUpdateMakesTheHoldersAndFiveNodes) {
  BackgroundScene s;
  // Nothing has made the holders yet, so this first update has to create them, their trees and the
  // links in one go.
  s.front->UpdateBGShaderFromDravo();
  ASSERT_NE(s.front->BackgroundHolder(), nullptr);
  ASSERT_NE(s.front->AtmosphereHolder(), nullptr);
  EXPECT_STREQ(s.front->BackgroundHolder()->GetInternalName(), "Background");
  EXPECT_STREQ(s.front->AtmosphereHolder()->GetInternalName(), "Atmosphere");
  // The checks run twice, with a second update between the passes, to show that updating an
  // existing tree neither adds nodes nor moves the colour's link.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_NE(s.Tree(), nullptr);
    std::set<std::string> names;
    for (long i = 0; i < s.Tree()->NumNodes(); ++i) names.insert(s.Tree()->Node(i)->InternalName());
    EXPECT_EQ(names, (std::set<std::string>{"Background", "BG Color", "Black", "BG Picture", "BG Movie"}));
    // The set above folds equal names together, so a duplicated node would only show up in this
    // count.
    EXPECT_EQ(s.Tree()->NumNodes(), 5);
    EXPECT_STREQ(s.ColorSource(), "BG Color");
    ExpectTriple(s.In("BG Color", "Color"), 0.2f, 0.4f, 0.6f, "BG Color");
    ExpectTriple(s.In("Black", "Color"), 0, 0, 0, "Black");
    s.front->UpdateBGShaderFromDravo();
  }
  struct Place {
    const char* name;
    const char* kind;
    int x, y;
  } places[] = {{"Background", "background", 10, 10},
                {"BG Color", "simple_color", 270, 10},
                {"Black", "simple_color", 270, 110},
                {"BG Picture", "image_map", 270, 180},
                {"BG Movie", "movie", 270, 280}};
  for (const Place& p : places) {
    DEKesmireShaderNode* node = s.Node(p.name);
    ASSERT_NE(node, nullptr) << p.name;
    EXPECT_STREQ(node->ComponentName(), p.kind) << p.name;
    EXPECT_EQ(node->LocX(), p.x) << p.name;
    EXPECT_EQ(node->LocY(), p.y) << p.name;
  }
  MEMaterial* atmosphere = s.front->AtmosphereHolder()->OwnMaterial(0);
  auto* atmosphereTree = static_cast<DEKesmireShaderTree*>(atmosphere->Layer(0)->fShaderTree);
  ASSERT_NE(atmosphereTree, nullptr);
  EXPECT_NE(atmosphereTree->Node("Atmosphere", false), nullptr);

  // A changed scene colour reaches "BG Color"; the way back copies it.
  DE_SetBackgroundColor(&s.reading.scene, 1.0f, 0.0f, 0.5f);
  s.front->UpdateBGShaderFromDravo();
  ExpectTriple(s.In("BG Color", "Color"), 1.0f, 0.0f, 0.5f, "BG Color after the scene changed");
  // The opposite direction: the node's colour is changed by hand and copied to the scene. Scene
  // channels are 16-bit integers, so 0.25 lies near 16384 of 65535 and cannot come back exactly,
  // hence the tolerance of 1e-3.
  s.In("BG Color", "Color")->SetTheColor(0.25f, 0.5f, 1.0f);
  s.front->UpdateDravoWithBGShader();
  RGBColor colour;
  DE_GetBackgroundColor(&s.reading.scene, &colour);
  EXPECT_NEAR(colour.red / 65535.0, 0.25, 1e-3);
  EXPECT_NEAR(colour.blue / 65535.0, 1.0, 1e-3);
}

TEST(BackgroundTree, PictureLinksAndGoesBackToTheColour) {
  BackgroundScene s;
  testsupport::TempFolder folder("bg_picture");
  const std::string path = WritePicture(folder, 8, 6);
  s.front->UpdateBGShaderFromDravo();
  // The size passed in is kept as given: the file is 8 x 6, yet the width reported below is 400.
  // Loading through the scene, further down, reports 8, the file's own width.
  s.front->SetBackgroundPicture(path.c_str(), 400, 200, true);
  EXPECT_STREQ(s.ColorSource(), "BG Picture");
  EXPECT_STREQ(s.In("BG Picture", "Image_Source")->GetTheString(), path.c_str());
  EXPECT_EQ(s.In("BG Picture", "Auto_Fit")->fValues[0], 1.0f);
  EXPECT_EQ(s.In("BG Picture", "Image_Mapped")->fValues[0], 1.0f);
  ExpectTriple(s.In("BG Picture", "Background"), 0.2f, 0.4f, 0.6f, "picture background");
  EXPECT_EQ(s.front->BGPictureWidth(), 400);
  EXPECT_STREQ(s.front->BGPicturePath().c_str(), path.c_str());

  // A null path is the way to remove the picture. It has to undo three things together: the link
  // into the colour, the node's file name and the stored path.
  s.front->SetBackgroundPicture(nullptr, 0, 0, false);
  EXPECT_STREQ(s.ColorSource(), "BG Color");
  EXPECT_STREQ(s.In("BG Picture", "Image_Source")->GetTheString(), "");
  EXPECT_TRUE(s.front->BGPicturePath().IsEmpty());

  // The scene's own picture reaches the tree through its loader.
  ASSERT_EQ(s.reading.scene.LoadBackgroundImage(path.c_str(), 0, true, true), 0);
  EXPECT_STREQ(s.ColorSource(), "BG Picture");
  EXPECT_EQ(s.front->BGPictureWidth(), 8);
  s.reading.scene.ClearBG(true);
  EXPECT_STREQ(s.ColorSource(), "BG Color");
}

// In each row the U scale divided by the V scale equals the picture's width over its height, and
// each offset is (1 - scale) / 2, which keeps the picture centred. For a 400 x 100 picture in a
// 200 x 100 view the scales are 2 and 0.5, so the offsets are (1 - 2) / 2 = -0.5 and (1 - 0.5) / 2
// = 0.25. A square picture keeps scales of 1 in both the wide and the tall view.
TEST(BackgroundTree, PictureFitsTheViewAspect) {
  struct Case {
    int viewW, viewH, picW, picH;
    float u, v, uo, vo;
  } cases[] = {{200, 200, 400, 200, 1.0f, 0.5f, 0.0f, 0.25f},
               {400, 200, 200, 200, 1.0f, 1.0f, 0.0f, 0.0f},
               {200, 100, 400, 100, 2.0f, 0.5f, -0.5f, 0.25f},
               {100, 200, 200, 200, 1.0f, 1.0f, 0.0f, 0.0f},
               {100, 200, 100, 400, 0.5f, 2.0f, 0.25f, -0.5f}};
  for (const Case& c : cases) {
    BackgroundScene s;
    s.reading.scene.SetViewFrame(0, 0, c.viewW, c.viewH);
    s.front->UpdateBGShaderFromDravo();
    // The file does not exist, so the fit has to come from the width and height passed in and not
    // from reading the picture.
    s.front->SetBackgroundPicture("/nowhere/picture.png", c.picW, c.picH, false);
    s.front->AdjustBGPictForAspectRatio();
    const std::string what = std::to_string(c.viewW) + "x" + std::to_string(c.viewH) + " " + std::to_string(c.picW) +
                             "x" + std::to_string(c.picH);
    EXPECT_FLOAT_EQ(s.In("BG Picture", "U_Scale")->fValues[0], c.u) << what;
    EXPECT_FLOAT_EQ(s.In("BG Picture", "V_Scale")->fValues[0], c.v) << what;
    EXPECT_FLOAT_EQ(s.In("BG Picture", "U_Offset")->fValues[0], c.uo) << what;
    EXPECT_FLOAT_EQ(s.In("BG Picture", "V_Offset")->fValues[0], c.vo) << what;
    // Auto_Fit is on after the adjustment even though the picture was set with false as its last
    // argument.
    EXPECT_EQ(s.In("BG Picture", "Auto_Fit")->fValues[0], 1.0f) << what;
  }
}

TEST(BackgroundTree, RenderOnModesRewireAndRestore) {
  testsupport::TempFolder folder("bg_modes");
  const std::string path = WritePicture(folder, 8, 6);
  struct Case {
    int mode;
    bool scenePicture;
    const char* during;
    bool cleared;
    bool solid;
  } cases[] = {{0, false, "Black", true, false},      {1, false, "BG Color", true, false},
               {2, false, "BG Picture", false, true}, {2, true, "BG Picture", true, true},
               {3, false, "BG Picture", false, true}};
  // Mode 0 swaps in "Black" and mode 1 "BG Color". Modes 2 and 3 keep the picture linked, but mode
  // 2 also resets the background's own colours when the picture was loaded through the scene. The
  // cleared column separates those two outcomes of mode 2.
  for (const Case& c : cases) {
    BackgroundScene s;
    s.resolver.fRenderOnMode = c.mode;
    s.front->UpdateBGShaderFromDravo();
    // Both branches end with "BG Picture" feeding the colour. What differs is whether the scene
    // itself holds the picture, and that is what mode 2 reacts to.
    if (c.scenePicture)
      ASSERT_EQ(s.reading.scene.LoadBackgroundImage(path.c_str(), 0, true, true), 0);
    else
      s.front->SetBackgroundPicture(path.c_str(), 8, 6, true);
    // Nine different numbers, none equal to the cleared values 0 and 1, so a channel that is not
    // restored, or is restored into the wrong input, shows up at the end of the loop.
    s.In("Background", "Color")->SetTheColor(0.9f, 0.8f, 0.7f);
    s.In("Background", "Diffuse_Color")->SetTheColor(0.1f, 0.2f, 0.3f);
    s.In("Background", "Highlight_Color")->SetTheColor(0.4f, 0.5f, 0.6f);
    const std::string what = "mode " + std::to_string(c.mode) + (c.scenePicture ? " with picture" : "");
    EXPECT_EQ(s.front->WantsSolidBackground(), c.solid) << what;

    // Prepare saves the link and the three colours before changing them, and Restore puts them
    // back. BackgroundNodesPrepared is true between the two calls, which is how a caller can tell
    // that a restore is due.
    s.front->PrepareBackgroundNodesForRender();
    EXPECT_TRUE(s.front->BackgroundNodesPrepared()) << what;
    EXPECT_STREQ(s.ColorSource(), c.during) << what;
    if (c.cleared) {
      ExpectTriple(s.In("Background", "Color"), 1, 1, 1, what.c_str());
      ExpectTriple(s.In("Background", "Diffuse_Color"), 0, 0, 0, what.c_str());
      ExpectTriple(s.In("Background", "Highlight_Color"), 0, 0, 0, what.c_str());
    } else {
      ExpectTriple(s.In("Background", "Diffuse_Color"), 0.1f, 0.2f, 0.3f, what.c_str());
    }
    s.front->RestoreBackgroundNodesFromRender();
    EXPECT_FALSE(s.front->BackgroundNodesPrepared()) << what;
    // The link is back on the picture in every mode, including 0 and 1, where another node fed the
    // colour during the render.
    EXPECT_STREQ(s.ColorSource(), "BG Picture") << what;
    ExpectTriple(s.In("Background", "Color"), 0.9f, 0.8f, 0.7f, what.c_str());
    ExpectTriple(s.In("Background", "Diffuse_Color"), 0.1f, 0.2f, 0.3f, what.c_str());
    ExpectTriple(s.In("Background", "Highlight_Color"), 0.4f, 0.5f, 0.6f, what.c_str());
  }
}

TEST(BackgroundTree, SolidBackgroundNeedsModeTwoOrThreeAndAnOwnSource) {
  BackgroundScene s;
  s.front->UpdateBGShaderFromDravo();
  for (int mode : {0, 1, 2, 3}) {
    s.resolver.fRenderOnMode = mode;
    EXPECT_FALSE(s.front->WantsSolidBackground()) << "fed by BG Color, mode " << mode;
  }
  // Linking the node is enough to count as an own source: no movie has been opened here, and mode
  // 3 still asks for a solid background below.
  s.In("Background", "Color")->SetNodeOutputViaIncomingNode(s.Node("BG Movie"));
  for (int mode : {0, 1}) {
    s.resolver.fRenderOnMode = mode;
    EXPECT_FALSE(s.front->WantsSolidBackground()) << mode;
  }
  s.resolver.fRenderOnMode = 3;
  EXPECT_TRUE(s.front->WantsSolidBackground());
  // Without a resolver there is no mode to read, so the answer is false even though the link still
  // qualifies. The fixture's destructor puts the global back.
  gHidLineResolver = nullptr;
  EXPECT_FALSE(s.front->WantsSolidBackground());
}

TEST(BackgroundTree, WithoutHoldersEverythingStops) {
  BackgroundScene s;
  // A second interface on the same scene that is never updated, so both its holders stay null. The
  // calls below must return quietly; the picture path in particular stays empty instead of
  // remembering a picture that has no node.
  DEKesmireInterface bare(&s.reading.scene);
  bare.SetBackgroundPicture("/nowhere/x.png", 10, 10, true);
  EXPECT_TRUE(bare.BGPicturePath().IsEmpty());
  bare.SetBackgroundMovie("/nowhere/x.mov", 10, 10);
  bare.AdjustBGPictForAspectRatio();
  bare.AdjustBGMovieForAspectRatio();
  bare.PrepareBackgroundNodesForRender();
  EXPECT_FALSE(bare.BackgroundNodesPrepared());
  bare.RestoreBackgroundNodesFromRender();
  EXPECT_FALSE(bare.WantsSolidBackground());
  bare.UpdateDravoWithBGShader();
  EXPECT_EQ(bare.HolderRenderTree(bare.BackgroundHolder()), nullptr);

  // The scene's front end has no holders either: the query writes nothing.
  float u = 7, v = 7, uo = 7, vo = 7;
  bool fit = true;
  // The query takes no scene argument and answers for the current scene. The sevens are markers:
  // an output still at 7 was not written.
  GetBGImageScaleAndOffset(&u, &v, &uo, &vo, &fit);
  EXPECT_EQ(u, 7);
  EXPECT_TRUE(fit);
}

TEST(BackgroundTree, ImagePlacementQuery) {
  BackgroundScene s;
  s.front->UpdateBGShaderFromDravo();
  float u = 7, v = 7, uo = 7, vo = 7;
  bool fit = true;
  GetBGImageScaleAndOffset(&u, &v, &uo, &vo, &fit);
  EXPECT_EQ(u, 7) << "fed by a colour, not an image map";

  s.front->SetBackgroundPicture("/nowhere/picture.png", 400, 200, true);
  // While Auto_Fit is on, the query reports the neutral placement, scales 1 and offsets 0, and
  // ignores the node's own values. The 0.5 stored here appears only after Auto_Fit is switched off
  // below.
  s.In("BG Picture", "U_Scale")->SetTheColor(0.5f, 0, 0);
  GetBGImageScaleAndOffset(&u, &v, &uo, &vo, &fit);
  EXPECT_TRUE(fit);
  EXPECT_EQ(u, 1.0f);
  EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(uo, 0.0f);
  EXPECT_EQ(vo, 0.0f);

  s.In("BG Picture", "Auto_Fit")->SetTheColor(0, 0, 0);
  s.In("BG Picture", "V_Offset")->SetTheColor(0.25f, 0, 0);
  // Null is accepted for the outputs a caller does not need, and the others are still filled in.
  // The fit output is the exception, as the last call shows: without it the whole query does
  // nothing.
  GetBGImageScaleAndOffset(&u, nullptr, nullptr, &vo, &fit);
  EXPECT_FALSE(fit);
  EXPECT_EQ(u, 0.5f);
  EXPECT_EQ(vo, 0.25f);
  u = 7;
  GetBGImageScaleAndOffset(&u, &v, &uo, &vo, nullptr);
  EXPECT_EQ(u, 7) << "without the fit output nothing is written";
}

// The render settings tell the display settings which renderer is chosen
// and whether the host's own depth maps cast shadows.
TEST(BackgroundTree, RenderSettingsSetTheRendererAndShadowSwitches) {
  struct Case {
    const char* lines;
    unsigned char scanlineBefore, hostBefore;
    unsigned char scanline, hostShadows;
    int renderer;  // -7: left as it was
    unsigned char windowBefore, window;
  } cases[] = {{"useRenderer d5", 0, 0, 1, 0, 1, 1, 1},
               {"useRenderer d4", 0, 0, 1, 0, 1, 0, 0},
               {"useRenderer halorift", 1, 0, 0, 0, 4, 0, 0},
               {"useRenderer preview", 1, 0, 0, 0, 0, 0, 0},
               // An unknown renderer keeps the choice but clears the switch.
               {"useRenderer tindrel", 1, 0, 0, 0, -7, 0, 0},
               {"castShadows 1", 0, 0, 0, 1, -7, 0, 0},
               // Only the number's low byte is kept.
               {"castShadows 256", 0, 7, 0, 0, -7, 0, 0},
               {"castShadows 0\nuseRenderer d5", 0, 1, 1, 0, 1, 0, 0},
               // A stored render never asks for a window of its own.
               {"toNewWindow 1", 0, 0, 0, 0, -7, 1, 0},
               {"toNewWindow 0", 0, 0, 0, 0, -7, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    BackgroundScene s;
    // The starting values are set before reading so that a row can show a switch being cleared or
    // left alone as well as set. In the "castShadows 256" row the value starts at 7 and must
    // become 0, since 256 has a low byte of 0.
    s.resolver.fScanlineRenderer = c.scanlineBefore;
    s.resolver.fHostShadows = c.hostBefore;
    s.resolver.fToNewWindow = c.windowBefore;
    ASSERT_NE(s.reading.scene.fRenderOptions, nullptr);
    // -7 marks an untouched choice. Rows that expect -7 afterwards show that their lines did not
    // store a renderer.
    s.reading.scene.fRenderOptions->fRenderer = -7;
    testsupport::TempFolder folder("render_switches");
    folder.WriteFile("s.dv3", std::string("{\nversion\n{\nnumber 8\n}\nrenderDefaults\n{\n") + c.lines +
                                   "\n}\n}\n");
    DEScene::msCurrentScene = &s.reading.scene;
    s.reading.scene.ReadScript(folder.File("s.dv3").c_str(), 0, nullptr, 0, 0, 1);
    EXPECT_EQ(s.resolver.fScanlineRenderer, c.scanline);
    EXPECT_EQ(s.resolver.fHostShadows, c.hostShadows);
    EXPECT_EQ(s.reading.scene.fRenderOptions->fRenderer, c.renderer);
    EXPECT_EQ(s.resolver.fToNewWindow, c.window);
  }
}

TEST(BackgroundTree, RenderSettingsSetTheModeAndReadTheHolderTree) {
  struct Case {
    const char* word;
    int mode;
  } cases[] = {{"black", 0}, {"bgpic", 2}, {"bgShader", 3}, {"anything", 1}};
  for (const Case& c : cases) {
    BackgroundScene s;
    // Starting at -1, which no row expects, shows that the word in the script really stored a
    // mode. Any word other than the three named ones gives mode 1, as the "anything" row checks.
    s.resolver.fRenderOnMode = -1;
    testsupport::TempFolder folder("render_over");
    folder.WriteFile("s.dv3", std::string("{\nversion\n{\nnumber 8\n}\nrenderDefaults\n{\nrenderOver ") + c.word +
                                   "\n}\n}\n");
    DEScene::msCurrentScene = &s.reading.scene;
    s.reading.scene.ReadScript(folder.File("s.dv3").c_str(), 0, nullptr, 0, 0, 1);
    EXPECT_EQ(s.resolver.fRenderOnMode, c.mode) << c.word;
  }
  BackgroundScene s;
  testsupport::TempFolder folder("bg_tree_block");
  // The background's colour names "BG Picture:out" before that node appears in the block, so the
  // link can only be made once the later node is known.
  folder.WriteFile("s.dv3",
                   "{\nversion\n{\nnumber 8\n}\nrenderDefaults\n{\nbgShaderTree\n{\n"
                   "node \"background\" \"Background\"\n{\nname \"Background\"\npos 10 10\n"
                   "nodeInput \"Color\"\n{\nvalue 1 1 1\nnode \"BG Picture:out\"\n}\n}\n"
                   "node \"image_map\" \"BG Picture\"\n{\nname \"BG Picture\"\npos 270 180\n"
                   "nodeInput \"Image_Source\"\n{\nvalue -1 0 0\nfile \"/nowhere/back.png\"\n}\n}\n"
                   "}\n}\n}\n");
  DEScene::msCurrentScene = &s.reading.scene;
  s.reading.scene.ReadScript(folder.File("s.dv3").c_str(), 0, nullptr, 0, 0, 1);
  ASSERT_NE(s.Tree(), nullptr);
  EXPECT_STREQ(s.ColorSource(), "BG Picture");
  EXPECT_STREQ(s.In("BG Picture", "Image_Source")->GetTheString(), "/nowhere/back.png");
  // The tree read from the script holds two of the five standard nodes. The update adds the other
  // three, and because "BG Color" is among the new ones it is also linked into the colour,
  // replacing the picture. An update on a tree that already had "BG Color" would leave the link
  // alone.
  s.front->UpdateBGShaderFromDravo();
  EXPECT_EQ(s.Tree()->NumNodes(), 5) << "the missing feeding nodes join the read tree";
  EXPECT_STREQ(s.ColorSource(), "BG Color") << "a \"BG Color\" made anew takes over the background";
}

// A settings block may carry the background and atmosphere trees as the
// block around it does; what follows them in the settings block is read on.
TEST(BackgroundTree, SettingsBlockReadsTheHolderTrees) {
  BackgroundScene s;
  testsupport::TempFolder folder("bg_tree_settings");
  folder.WriteFile("s.dv3",
                   "{\nversion\n{\nnumber 8\n}\nrenderDefaults\n{\nsettings\n{\nbgShaderTree\n{\n"
                   "node \"background\" \"Background\"\n{\nname \"Background\"\npos 10 10\n"
                   "nodeInput \"Color\"\n{\nvalue 1 1 1\nnode \"BG Picture:out\"\n}\n}\n"
                   "node \"image_map\" \"BG Picture\"\n{\nname \"BG Picture\"\npos 270 180\n"
                   "nodeInput \"Image_Source\"\n{\nvalue -1 0 0\nfile \"/nowhere/back.png\"\n}\n}\n"
                   "}\nuseGamma 1\ngamma 1.8\n}\n}\n}\n");
  DEScene::msCurrentScene = &s.reading.scene;
  s.reading.scene.ReadScript(folder.File("s.dv3").c_str(), 0, nullptr, 0, 0, 1);
  ASSERT_NE(s.Tree(), nullptr);
  ASSERT_NE(s.In("BG Picture", "Image_Source"), nullptr);
  EXPECT_STREQ(s.In("BG Picture", "Image_Source")->GetTheString(), "/nowhere/back.png");
  EXPECT_STREQ(s.ColorSource(), "BG Picture");
  // The gamma lines stand after the tree inside the settings block. Finding their values here
  // shows that the tree reader stopped at its own closing brace and did not swallow the rest.
  EXPECT_TRUE(s.front->KesmireOptionsPtr()->useGamma);
  EXPECT_FLOAT_EQ(s.front->KesmireOptionsPtr()->gamma, 1.8f);
}

namespace {

// The sample scene's front end, with an orange background colour.
struct SampleRender : detest::SampleSceneFront {
  SampleRender() { DE_SetBackgroundColor(&reading.scene, 1.0f, 0.5f, 0.0f); }
  // The background colour the engine computes at a pixel.
  TR_rgbColor EngineBackground() {
    // Asks the engine for the background at pixel 0, 0 and reads the result from the world, where
    // the call leaves it. The test calls it between BeginRenderScene and RenderScene, while the
    // nodes are still rewired.
    TR_World* w = front->World();
    TR_render_backGround(0, 0, w);
    return TR_rgbColor{w->backgroundColor[0], w->backgroundColor[1], w->backgroundColor[2]};
  }
  // Reads the link without any null checks, so the holders must exist; here a first render makes
  // them.
  const char* ColorSource() {
    MEMaterial* m = front->BackgroundHolder()->OwnMaterial(0);
    auto* tree = static_cast<DEKesmireShaderTree*>(m->Layer(0)->fShaderTree);
    DEKesmireShaderNode* feeder = tree->Node("Background", false)->InputByInternalName("Color")->IncomingNode(false);
    return feeder ? feeder->InternalName() : "";
  }
};

}  // namespace

TEST(BackgroundRender, EachRenderOnModeDuringAndAfterARender) {
  struct Case {
    int mode;
    const char* during;
    bool black;
  } cases[] = {{0, "Black", true}, {1, "BG Color", false}, {3, "BG Color", false}};
  // The frames are written to the working folder: a scratch one.
  testsupport::TempFolder scratch("bg_render");
  char previous[4096];
  // The working folder belongs to the whole process, so it is remembered here and set back after
  // the loop for the tests that follow.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
  for (const Case& c : cases) {
    SampleRender s;
    ASSERT_NE(s.front, nullptr);
    ASSERT_NE(s.reading.scene.fCurrentCamera, nullptr);
    s.resolver.fRenderOnMode = c.mode;
    // The first frame makes the holders; the next ones are rewired.
    ASSERT_EQ(s.front->BeginRenderScene(&s.reading.scene, 16, 12), 0);
    // RenderScene has to finish the first frame before the next one begins, since the holders are
    // made during it and the rewiring needs them in place.
    ASSERT_EQ(s.front->RenderScene(&s.reading.scene, 16, 12, false), 0);
    ASSERT_NE(s.front->BackgroundHolder(), nullptr);
    ASSERT_EQ(s.front->BeginRenderScene(&s.reading.scene, 16, 12), 0);
    EXPECT_TRUE(s.front->BackgroundNodesPrepared()) << c.mode;
    EXPECT_STREQ(s.ColorSource(), c.during) << c.mode;
    // Sampled before RenderScene, which restores the links at its end; afterwards the mode's
    // effect could no longer be seen.
    const TR_rgbColor seen = s.EngineBackground();
    if (c.black) {
      EXPECT_EQ(seen.r + seen.g + seen.b, 0.0f) << c.mode;
    } else {
      // The scene colour is 1, 0.5, 0. The two end values are checked closely, while green is only
      // required to lie strictly between them, so the test does not depend on how the engine maps
      // middle tones.
      EXPECT_NEAR(seen.r, 1.0f, 1e-4) << c.mode;
      EXPECT_GT(seen.g, 0.0f) << c.mode;
      EXPECT_LT(seen.g, 1.0f) << c.mode;
      EXPECT_EQ(seen.b, 0.0f) << c.mode;
    }
    ASSERT_EQ(s.front->RenderScene(&s.reading.scene, 16, 12, false), 0);
    EXPECT_FALSE(s.front->BackgroundNodesPrepared()) << c.mode;
    EXPECT_STREQ(s.ColorSource(), "BG Color") << "the link is back after the render, mode " << c.mode;
  }
  ASSERT_EQ(chdir(previous), 0);
}

TEST(BackgroundTree, MovieJoinsTheTimelineAndTheModeTwoRender) {
  BackgroundScene s;
  testsupport::TempFolder folder("bg_movie");
  std::vector<uint32_t> pixels(6 * 4, 0xFF102030u);
  for (const char* name : {"take_01.png", "take_02.png", "take_03.png"})
    ASSERT_EQ(EzImage::SaveARGBAs(folder.File(name).c_str(), "png", pixels.data(), 6, 4, 24, true, false, 0, true, 72, 72,
                                  false),
              EzImage::kOk);
  s.front->UpdateBGShaderFromDravo();
  const std::string path = folder.File("take_02.png");
  // Zero for width and height leaves the size to the file, which is 6 x 4. Although the path names
  // the second picture, the whole numbered run is the movie: three files at 30 units each make the
  // duration of 90.
  s.front->SetBackgroundMovie(path.c_str(), 0, 0);
  DEMovie* timeline = s.reading.scene.fMovie;
  ASSERT_NE(timeline->fBackgroundMovie, nullptr);
  auto* movie = static_cast<DEVideoShaderMovie*>(timeline->fBackgroundMovie);
  EXPECT_EQ(movie->RefCount(), 2) << "the node and the timeline hold it";
  EXPECT_EQ(timeline->fBackgroundMovieTimeScale, 30);
  EXPECT_EQ(timeline->fBackgroundMovieDuration, 90);
  EXPECT_EQ(timeline->fBackgroundMovieWidth, 6);
  EXPECT_EQ(timeline->fBackgroundMovieHeight, 4);
  EXPECT_STREQ(s.front->BGMovieName().c_str(), path.c_str());
  EXPECT_STREQ(s.ColorSource(), "BG Movie");
  // The same movie again: the timeline lets go and takes it back.
  s.front->SetBackgroundMovie(path.c_str(), 0, 0);
  ASSERT_EQ(timeline->fBackgroundMovie, movie);
  // Still two references after setting the same movie again: one more would keep the movie alive
  // for good, one fewer would free it while the timeline still points at it.
  EXPECT_EQ(movie->RefCount(), 2);

  // The colour is moved off the movie first, so that the mode 2 preparation has a link to change
  // and the restore has a different one to return to.
  s.In("Background", "Color")->SetNodeOutputViaIncomingNode(s.Node("BG Color"));
  s.resolver.fRenderOnMode = 2;
  s.front->PrepareBackgroundNodesForRender();
  EXPECT_STREQ(s.ColorSource(), "BG Movie");
  EXPECT_EQ(s.In("BG Movie", "Frame_Number")->fValues[0], 1.0f);
  s.front->RestoreBackgroundNodesFromRender();
  EXPECT_STREQ(s.ColorSource(), "BG Color");
  s.front->SetBackgroundMovie(nullptr, 0, 0);
  EXPECT_EQ(timeline->fBackgroundMovie, nullptr);
}

// The movie a background tree names reaches the timeline only when it feeds
// the background's colour, and only when something really opens there.
TEST(BackgroundTree, SyncBringsTheFeedingMovieIntoTheTimeline) {
  testsupport::TempFolder folder("bg_sync");
  std::vector<uint32_t> pixels(4 * 2, 0xFF405060u);
  for (const char* name : {"clip_1.png", "clip_2.png"})
    ASSERT_EQ(EzImage::SaveARGBAs(folder.File(name).c_str(), "png", pixels.data(), 4, 2, 16, true, false, 0, true, 72, 72,
                                  false),
              EzImage::kOk);
  const std::string clip = folder.File("clip_1.png");
  const std::string missing = folder.File("gone_1.png");
  struct Case {
    const char* what;
    const char* source;  // null: the clip
    const char* feeder;
    bool loads;
  };
  const Case cases[] = {
      {"movie feeding the colour", nullptr, "BG Movie", true},
      {"no map", "NO_MAP", "BG Movie", false},
      {"colour fed by another node", nullptr, "BG Color", false},
      {"a file that is not there", "missing", "BG Movie", false},
  };
  for (const Case& c : cases) {
    BackgroundScene s;
    s.front->UpdateBGShaderFromDravo();
    ASSERT_NE(s.Node("BG Movie"), nullptr);
    ASSERT_STREQ(s.Tree()->Node(0L)->InternalName(), "Background");
    // A null source stands for the clip that exists, the word "missing" for a path where no file
    // was written, and any other text is used as it is.
    const std::string source = !c.source ? clip : std::string(c.source) == "missing" ? missing : c.source;
    s.In("BG Movie", "Video_Source")->SetTheString(source.c_str());
    s.In("Background", "Color")->SetNodeOutputViaIncomingNode(s.Node(c.feeder));
    DEMovie* timeline = s.reading.scene.fMovie;
    ASSERT_NE(timeline, nullptr);
    // Both flags start opposite to what a successful load leaves behind, so the two checks after
    // the sync can tell a real change from no change. Turning the movie on turns the picture off;
    // when nothing loads, both stay as they were.
    timeline->fBackgroundMovieOn = 0;
    gBGPicOn = true;
    s.front->SyncBackgroundMovie();
    EXPECT_EQ(timeline->fBackgroundMovie != nullptr, c.loads) << c.what;
    EXPECT_EQ(timeline->fBackgroundMovieOn, c.loads ? 1 : 0) << c.what;
    EXPECT_EQ(gBGPicOn, !c.loads) << c.what;
    if (!c.loads) continue;
    auto* movie = static_cast<DEVideoShaderMovie*>(timeline->fBackgroundMovie);
    EXPECT_EQ(timeline->fBackgroundMovieWidth, 4);
    EXPECT_EQ(timeline->fBackgroundMovieDuration, 60) << "two frames at 30 per second";
    EXPECT_STREQ(timeline->fBackgroundMovieFile, movie->FileName().c_str());
    // A second sync keeps one reference for the timeline, not two.
    const int32_t held = movie->RefCount();
    s.front->SyncBackgroundMovie();
    EXPECT_EQ(timeline->fBackgroundMovie, movie);
    EXPECT_EQ(movie->RefCount(), held);
    // Freeing the timeline's movie empties the movie node as well.
    timeline->FreeBackgroundMovie();
    EXPECT_EQ(timeline->fBackgroundMovie, nullptr);
    EXPECT_EQ(timeline->fBackgroundMovieOn, 0);
    EXPECT_STREQ(s.In("BG Movie", "Video_Source")->GetTheString(), "");
    EXPECT_EQ(static_cast<DEVideoShaderNode*>(s.Node("BG Movie"))->Movie(), nullptr);
  }
  // The loop sets this global and the fixture does not save it, so it is cleared here for later
  // tests.
  gBGPicOn = false;
}

// The sample scene chooses the scanline engine, so its settings decide the
// depth-map pass: its spot light's shadow map is described before a frame.
TEST(SampleScene, DepthMapPassDescribesTheSpotLightsMap) {
  SampleRender s;
  ASSERT_NE(s.front, nullptr);
  EXPECT_EQ(s.resolver.fScanlineRenderer, 1) << "the sample's renderer is the scanline engine";
  testsupport::TempFolder folder("sample_depth");
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  // Map descriptions are named after the document.
  s.reading.scene.fDocumentPath = new BPath("/tmp/sample.dv3", BPath::kPosixPath, nullptr);
  // The interface is given the address of a local path, so the setting is taken back with null
  // before out goes out of scope.
  s.front->SetWantXMLFilesOnly(&out);
  EXPECT_EQ(s.reading.scene.RenderDepthMaps(), 0);
  s.front->SetWantXMLFilesOnly(nullptr);
  bool described = false;
  if (DIR* dir = opendir(folder.Path().c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // The wanted name joins the document's name "sample" and the light's name, and may have more
      // text around it, so it is searched for and the ending is checked separately. The length is
      // tested before substr because the subtraction is unsigned and would wrap for a shorter
      // name. If the folder cannot be opened, described stays false and the test fails.
      if (name.find("sample_Light2") != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".xml")
        described = true;
    }
    closedir(dir);
  }
  EXPECT_TRUE(described);
}
