/*
 * Drives the scene draw engine through a subclass that records its hook calls as text, then
 * compares the order or number of those calls with what a frame should issue. Most tests fill a
 * scene with small quads, set flags and draw a whole frame; others set the state by hand and run a
 * single polygon pass. One fixture works with plain materials, the other adds a stub compiler so
 * that a preview shader takes part. Scenes, engines and materials point at each other without
 * owning, so the fixtures undo these links before their members are destroyed. The remaining tests
 * check toon coordinates, the inset rectangle and the engine's starting values.
 */
#include "MESceneDrawEngine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "BThread.h"
#include "MEDrawTestScene.h"
#include "MELight.h"
#include "MERecordingDrawEngine.h"
#include "MESceneDelegate.h"
#include "MEShaderTestSupport.h"

using metest::AddObject;
using metest::MakeGeom;
using metest::Quad;

namespace {

// Gives the tests a thread identity other than the caller's. Once a scene names it as the only
// thread, DrawScene turns the calling thread away with -1.
class NeverRunThread : public BThread {
 public:
  NeverRunThread() : BThread(false, 0, false) {}
};

// Records each polygon pass with its state.
class PassEngine : public MERecordingDrawEngine {
 public:
  void DrawScenePolys(MEScene* scene) override {
    // Recorded before the base call, so the entry stands ahead of everything the pass itself does.
    // A pass that draws nothing still leaves its entry.
    Record("Polys " + std::to_string(fState));
    MERecordingDrawEngine::DrawScenePolys(scene);
  }
  // The colour the object material carries while it is bound.
  void BindPolygonMaterial(MEMaterial* m) override {
    MERecordingDrawEngine::BindPolygonMaterial(m);
    // A null material has no colour to note and is left out.
    if (m) boundKd.push_back(m->fKdColor.r);
  }
  void DrawSortedElements(MEGeom* g, MEMaterial* o, MEMaterial* s, MEScene* sc) override {
    // to_string writes six decimals and the first three characters are kept, so 0.5 goes from
    // 0.500000 to 0.5. Without an object material the draw is one for picking.
    Record(std::string("Elements ") + (o ? std::to_string(o->fKdColor.r).substr(0, 3) : "pick"));
    MERecordingDrawEngine::DrawSortedElements(g, o, s, sc);
  }
  void CollectTransparentPolygons(MEGeom* g, MEMaterial* o, MEMaterial* s, MEScene* sc) override {
    // Read at the moment of the call, since the shaders are switched off again by the end of the
    // pass. A missing shader engine counts as 0.
    Record(std::string("Collect in use ") + (fShaderEngine && fShaderEngine->fInUse ? "1" : "0"));
    MERecordingDrawEngine::CollectTransparentPolygons(g, o, s, sc);
  }
  void DrawSortedLines(MEGeom* g, MEMaterial* o, MEMaterial* s, MEScene* sc) override {
    Record("Lines");
    MERecordingDrawEngine::DrawSortedLines(g, o, s, sc);
  }
  // Red components in the order of binding. ClearCalls does not empty this list, so it grows over
  // all the frames of a test.
  std::vector<float> boundKd;
};

// Keeps the calls that start with one of the prefixes, in recorded order.
std::vector<std::string> Only(const std::vector<std::string>& calls, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    for (const std::string& p : prefixes)
      if (c.compare(0, p.size(), p) == 0) {
        out.push_back(c);
        // One match is enough; going on would list a call twice if two prefixes fit it.
        break;
      }
  return out;
}

// The members are destroyed from the last to the first: engine, scene, surface. The surface
// therefore outlives the objects that use it, and the engine is gone before the scene, which is
// why the destructor unhooks it first.
struct DrawEngineTest : ::testing::Test {
  DrawEngineTest() {
    scene.fDrawEngine = &engine;
    surface.SetInternalName("surface");
    scene.fDefaultMaterial.SetInternalName("default");
    // No lines and no outline by default, so a test that wants those passes adds the flag itself.
    scene.fDefaultMaterial.fFlags = MEMaterial::kSmooth | MEMaterial::kFilled;
  }
  ~DrawEngineTest() override { scene.fDrawEngine = nullptr; }
  // The quads of a test share one surface material, so a change to surface reaches all of them.
  MEObject* AddQuad(const char* name = "quad") {
    return AddObject(scene, name, MakeGeom([](GEOM* g) { Quad(g, 0, 0, 1, 1); }, &surface));
  }
  int Frame() {
    // Cleared here so that the record holds one frame. A test that calls DrawScene or
    // DrawScenePolys directly has to clear it itself.
    engine.ClearCalls();
    return engine.DrawScene(&scene, identity);
  }

  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  MEMaterial surface;
  MEScene scene;
  PassEngine engine;
};

TEST_F(DrawEngineTest, NullSceneAndLockedOutThreadGiveMinusOne) {
  EXPECT_EQ(-1, engine.DrawScene(nullptr, identity));
  EXPECT_TRUE(engine.fCalls.empty());
  // The refusal comes before the scene is noted, so nothing is left to tidy up.
  EXPECT_EQ(nullptr, engine.fCurrentScene);
  NeverRunThread other;
  scene.SetOnlyThread(&other);
  EXPECT_EQ(-1, engine.DrawScene(&scene, identity));
  scene.SetOnlyThread(nullptr);
  // The same scene draws once the limit is lifted, which shows that the -1 came from the thread.
  EXPECT_EQ(0, Frame());
}

TEST_F(DrawEngineTest, PolygonPassStatesWithAndWithoutDropShadows) {
  AddQuad();
  const std::vector<std::string> keys = {"Polys", "BeginPlainPass", "BeginDropShadowPass", "EndDropShadowPass"};
  Frame();
  // The opaque polygons are drawn in state 0 and the transparent ones in state 1. The state is
  // back at 0 after the frame.
  EXPECT_EQ((std::vector<std::string>{"BeginPlainPass", "Polys 0", "Polys 1"}), Only(engine.fCalls, keys));
  EXPECT_EQ(0, engine.fState);

  scene.fFlags |= MEScene::kDropShadows;
  scene.Object(0)->SetCastsShadow(true);
  Frame();
  // Shadow passes in states 3 and 4 now stand around the two ordinary ones. BeginPlainPass comes
  // after Polys 3 and Polys 4, inside each shadow pass, and no longer ahead of Polys 0.
  EXPECT_EQ((std::vector<std::string>{"BeginDropShadowPass", "Polys 3", "BeginPlainPass", "EndDropShadowPass",
                                      "Polys 0", "Polys 1", "BeginDropShadowPass", "Polys 4", "BeginPlainPass",
                                      "EndDropShadowPass"}),
            Only(engine.fCalls, keys));
  EXPECT_EQ(0, engine.fState);

  // Without the draw-geometry switch no polygon pass runs.
  engine.fOptions.fDrawGeometry = false;
  Frame();
  EXPECT_TRUE(Only(engine.fCalls, keys).empty());
}

TEST_F(DrawEngineTest, PickFrameCallsOnlyThePickHook) {
  AddQuad();
  scene.SetPickMode(true);
  engine.fPickAnswer = 42;
  // The hook's answer comes back as the result of DrawScene, so 42 shows that no later step
  // overwrites it. The client arrays are still enabled and disabled around the hook.
  EXPECT_EQ(42, Frame());
  EXPECT_EQ((std::vector<std::string>{"EnableClientArrays", "SetMultisampleOnOff 1", "DrawForPicking",
                                      "DisableClientArrays"}),
            engine.fCalls);
}

TEST_F(DrawEngineTest, FrameOrderAroundThePasses) {
  AddQuad();
  bool isolation = true;
  int mode = 1;
  engine.fPreviewSwitches = new MEPreviewSwitches;
  // The switches are pointers to flags kept elsewhere, here locals of the test. No frame may be
  // drawn with them after the test body returns.
  engine.fPreviewSwitches->fIsolation = &isolation;
  engine.fPreviewSwitches->fIsolationMode = &mode;
  engine.fOptions.fShaderPassName = "glow";
  engine.fOptions.fPreviewShaders = true;
  engine.fShadersEnabled = true;
  MEShaderEngine* none = nullptr;
  engine.fShaderEngine = none;
  engine.fEditGroupPassAllowed = true;
  scene.fEditGroupPass = true;
  scene.fEditGroupObject = scene.Object(0);
  Frame();
  const std::vector<std::string> keys = {"EnableClientArrays", "DisableClientArrays", "BeginNamedPass",
                                         "EndNamedPass", "Draw", "PrepareView", "SetLineWidth"};
  std::vector<std::string> got;
  // The two names differ by a capital. Calls under the scene's material, named default by the
  // fixture, are dropped because they belong to the polygon passes, while the one under Default
  // stays in the list.
  for (const std::string& c : Only(engine.fCalls, keys))
    if (c != "DrawEditGroupObject default" && c != "DrawOutlineEdge") got.push_back(c);
  // No shader engine: the named pass is not run.
  EXPECT_EQ((std::vector<std::string>{"EnableClientArrays", "SetLineWidth 1", "PrepareView", "DrawBackgroundPicture",
                                      "DrawBackgroundMovie", "DrawPickedverts", "DrawEditGroupBackdrop",
                                      "EnableClientArrays", "DrawEditGroupObject Default", "EnableClientArrays",
                                      "DrawEditGroupPass", "DrawPickedverts", "DrawCustomVerts", "DrawCustomLines",
                                      "DrawBitMaps", "DrawWaterMark", "DrawOverlayPicture", "DisableClientArrays"}),
            got);
  // The edit-group object is the current object: no edit-group pass.
  scene.fCurrentObject = scene.Object(0);
  Frame();
  EXPECT_EQ(0, engine.Count("DrawEditGroupPass"));
  EXPECT_EQ(MESceneDrawEngine::kPassOutlines, engine.fPass) << "the last pass drawn";

  // Called while the platform holds a state of its own: no backgrounds or
  // overlays around the passes.
  engine.fState = 5;
  Frame();
  EXPECT_EQ(0, engine.Count("DrawBackgroundPicture"));
  EXPECT_EQ(0, engine.Count("DrawOverlayPicture"));
  // Both polygon passes still run for a frame begun in state 5, and the state ends at 0, not at
  // the 5 it started with.
  EXPECT_EQ(2, engine.Count("Polys"));
  EXPECT_EQ(0, engine.fState);
}

TEST_F(DrawEngineTest, TransparencyPassUsesShadersForSmoothTexturedScenes) {
  MEObject* o = AddQuad();
  surface.fTransparency = 0.5f;
  MEShaderEngine shaders(&engine);
  engine.fShaderEngine = &shaders;
  scene.fDefaultMaterial.fFlags |= MEMaterial::kTextured;
  o->Geom()->SortGeomData();  // finds the translucent polygons
  // DrawScenePolys is called here without DrawScene around it, so the scene and the state have to
  // be set by hand.
  engine.fCurrentScene = &scene;
  engine.fState = MESceneDrawEngine::kStateTransparent;
  engine.ClearCalls();
  engine.DrawScenePolys(&scene);
  EXPECT_EQ(1, engine.Count("CollectTransparentPolygons"));
  EXPECT_EQ(1, engine.Count("Collect in use 1")) << "smooth and textured: shaders in use while collecting";
  // The pass switches the shaders off again itself, so what is drawn next does not inherit them.
  EXPECT_FALSE(shaders.fInUse);
  // Own styles must fill (or follow the scene) to be collected.
  o->fDisplayMaterial.fFlags = MEMaterial::kLines;
  engine.ClearCalls();
  engine.DrawScenePolys(&scene);
  EXPECT_EQ(0, engine.Count("CollectTransparentPolygons"));
  engine.fState = 0;
  // The shader engine is a local and dies before the fixture's engine, which must not keep a
  // pointer to it.
  engine.fShaderEngine = nullptr;
}

TEST_F(DrawEngineTest, LevelGeometryReplacesTheBaseButNotItsLineElements) {
  MEObject* o = AddObject(scene, "cage", MakeGeom([](GEOM* g) {
                                           Quad(g, 0, 0, 1, 1);
                                           // A single two-point element, which the level
                                           // geometries below do not have. It can therefore only
                                           // be drawn from the base.
                                           geomtest::AddElem(g, {0, 2}, GEOM_ELEM_LINE);
                                         },
                                         &surface));
  scene.fDefaultMaterial.fFlags |= MEMaterial::kLines;
  // The list is indexed by level, so level 2 needs three entries.
  for (int level = 0; level < 3; ++level) o->fLevelGeoms.Append(MakeGeom([](GEOM* g) { Quad(g, 0, 0, 1, 1); }, &surface));
  o->fSubdivLevel = 2;
  Frame();
  // Opaque pass, transparency pass (nothing transparent), lines pass: the
  // level geometry only; line elements of the base in pass 2.
  EXPECT_EQ(2, engine.Count("Elements"));
  EXPECT_EQ(1, engine.Count("Lines"));
  EXPECT_EQ(1, engine.Count("DrawLinePolygon 0,2"));
  // One quad of the level geometry in the opaque pass and one in the lines pass. A higher count
  // would mean that the base's quad is drawn too.
  EXPECT_EQ(2, engine.Count("DrawQuadElements 1"));
}

TEST_F(DrawEngineTest, OutlineEdgesQualifyBySilhouetteOrOpenness) {
  MEObject* o = AddObject(scene, "sheet", MakeGeom([](GEOM* g) {
                                           Quad(g, 0, 0, 1, 1);
                                           Quad(g, 1, 0, 2, 1);
                                         },
                                         &surface));
  scene.fDefaultMaterial.fFlags |= MEMaterial::kOutline;
  MEGeom* g = o->Geom();
  ASSERT_EQ(0, g->BuildEdgeList());
  MEEdgeList& edges = g->mEdgeList;
  // Four edges are flagged by index below, so fewer than four would put the test outside the list.
  ASSERT_GT(edges.NumEdges(), 3);
  // The open bit is cleared everywhere first, so that just the edges flagged next can qualify.
  for (long e = 0; e < edges.NumEdges(); ++e) edges.Edge(e)->mFlags &= ~static_cast<uint32_t>(MEEdge::kOpen);
  edges.Edge(0)->mFlags |= MEEdge::kSilhouette;          // drawn
  edges.Edge(1)->mFlags |= MEEdge::kOpen | 0x8;          // open but marked: left out
  edges.Edge(2)->mFlags |= MEEdge::kOpen;                // drawn
  edges.Edge(3)->mFlags |= MEEdge::kSilhouette | 0x8;    // a silhouette is always drawn
  Frame();
  const auto drawn = engine.Calls("DrawOutlineEdge");
  ASSERT_EQ(3u, drawn.size());
  // Builds the recorded text from the edge's own vertex numbers, so the test does not depend on
  // how the edge list orders its edges.
  auto name = [&](long e) {
    return "DrawOutlineEdge " + std::to_string(edges.Edge(e)->mV1) + "-" + std::to_string(edges.Edge(e)->mV2);
  };
  EXPECT_EQ(name(0), drawn[0]);
  EXPECT_EQ(name(2), drawn[1]);
  EXPECT_EQ(name(3), drawn[2]);
  // One material bind for the run of edges of the same material.
  const auto outline = engine.Calls("ApplyOutlineStyle");
  // The three edges share one material, so the style is applied once and not once for each edge.
  EXPECT_EQ(1u, outline.size());

  // A hidden first polygon hides its edges.
  g->mGeom->ElemAt(edges.Edge(0)->mPoly1)->flags |= GEOM_ELEM_HIDDEN;
  Frame();
  EXPECT_EQ(0, engine.Count(name(0)));
  // Shown again, because the later count expects all three edges.
  g->mGeom->ElemAt(edges.Edge(0)->mPoly1)->flags &= ~static_cast<unsigned long>(GEOM_ELEM_HIDDEN);

  // Objects with their own style outline only with their own outline flag.
  o->fDisplayMaterial.fFlags &= ~MEMaterial::kFollowsScene;
  Frame();
  EXPECT_EQ(0, engine.Count("DrawOutlineEdge"));
  o->fDisplayMaterial.fFlags |= MEMaterial::kOutline;
  o->fFlags |= MEObject::kOutlineOffset;
  Frame();
  EXPECT_EQ(3, engine.Count("DrawOutlineEdge"));
  // The last five entries are the offset switched off, three edges and the offset switched on
  // again. Size minus five is therefore the call just ahead of the first edge.
  const auto fills = Only(engine.fCalls, {"SetPolygonOffsetFill", "DrawOutlineEdge"});
  EXPECT_EQ("SetPolygonOffsetFill 0", fills[fills.size() - 5]);
  EXPECT_EQ("SetPolygonOffsetFill 1", fills.back());
}

TEST_F(DrawEngineTest, BoundingBoxes) {
  // The name is what makes this quad the scene's ground object.
  MEObject* ground = AddQuad("GROUND");
  ground->SetCastsShadow(true);
  engine.fCurrentScene = &scene;
  engine.UpdateBoundingBoxes();
  EXPECT_EQ(ground, scene.fGroundObject);
  // The ground does not count towards the scene box, although it casts a shadow. With no other
  // object the box falls back to -100 to 100.
  EXPECT_EQ(-100.0f, scene.fSceneBounds.fMin[0]);
  EXPECT_EQ(100.0f, scene.fSceneBounds.fMax[2]);

  MEObject* box = AddQuad("box");
  box->SetCastsShadow(true);
  box->fLocalBounds.Set(0, 0, 0, 1, 2, 3);
  // Moves the box by 10 in x through its world matrix: its local 0 to 1 becomes 10 to 11, while z
  // keeps its 0 to 3.
  box->fWorldMatrix[3][0] = 10.0f;
  MEObject* quiet = AddQuad("quiet");  // casts no shadow
  quiet->fLocalBounds.Set(-50, -50, -50, 50, 50, 50);
  engine.UpdateBoundingBoxes();
  // If quiet were counted, its box would pull this down to -50.
  EXPECT_EQ(10.0f, scene.fSceneBounds.fMin[0]);
  EXPECT_EQ(11.0f, scene.fSceneBounds.fMax[0]);
  EXPECT_EQ(3.0f, scene.fSceneBounds.fMax[2]);
  EXPECT_EQ(0, box->fPrepareCount) << "every prepared object is ended";

  // With the switch off the bounds are not worked out again. The enlarged box would otherwise give
  // 10 + 5 = 15 where 11 is expected.
  engine.fOptions.fSceneBounds = false;
  box->fLocalBounds.Set(0, 0, 0, 5, 5, 5);
  engine.UpdateBoundingBoxes();
  EXPECT_EQ(11.0f, scene.fSceneBounds.fMax[0]) << "kept";
}

TEST_F(DrawEngineTest, TransparentMaterialsWaitForTheTransparencyPass) {
  AddQuad();
  surface.fTMax = 0.02f;
  surface.fTransparency = 0.5f;  // sorts the quad as translucent
  scene.fDefaultMaterial.fFlags |= MEMaterial::kLines;
  Frame();
  // Pass 0 holds it back; the lines pass draws it.
  const auto elements = Only(engine.fCalls, {"Elements", "DrawQuadElements", "ApplyLinePassStyle"});
  // The 0.5 in these entries is the red of the object material, not the transparency of the
  // surface. No quad follows the first entry, since the opaque pass visits the geometry but draws
  // nothing of it.
  EXPECT_EQ((std::vector<std::string>{"Elements 0.5", "ApplyLinePassStyle default", "Elements 0.5",
                                      "ApplyLinePassStyle default", "DrawQuadElements 1 0,1,2,3 poly 0"}),
            elements);
  // The transparency pass hands the geometry over.
  EXPECT_EQ(1, engine.Count("CollectTransparentPolygons"));
  // In this mode the polygons are collected per object, then sorted and drawn together. Depth
  // writing is off meanwhile, so that a translucent polygon does not block another, and has to be
  // on again for what follows.
  engine.fOptions.fTransparencyMode = 1;
  Frame();
  EXPECT_EQ((std::vector<std::string>{"SetDepthWrite 0", "CollectObjectTransparentPolygons Default 0",
                                      "SortTransparentPolygons", "DrawTransparentPolygons", "SetDepthWrite 1"}),
            Only(engine.fCalls, {"SetDepthWrite", "CollectObject", "SortTransparent", "DrawTransparent"}));
}

TEST_F(DrawEngineTest, LongPolygonsAreLeftOutOfTheImmediatePath) {
  // The two sizes lie on either side of the limit: 254 corners are sent one by one, 300 corners
  // produce no polygon at all.
  for (int corners : {254, 300}) {
    // A new scene for each round, so that the disc of the round before is not drawn along.
    MEScene local;
    local.fDrawEngine = &engine;
    local.fDefaultMaterial.fFlags = MEMaterial::kSmooth | MEMaterial::kFilled;
    AddObject(local, "disc", MakeGeom([corners](GEOM* g) {
                                std::vector<long> ring;
                                for (int k = 0; k < corners; ++k) {
                                  // The factor is two pi, so corner k lies k / corners of a full
                                  // turn round the unit circle. With 254 corners, corner 127 is
                                  // exactly opposite corner 0.
                                  const float a = 6.2831853f * k / corners;
                                  VERTEX v = {std::cos(a), std::sin(a), 0};
                                  geomtest::AddVerts(g, &v, 1);
                                  ring.push_back(k);
                                }
                                geomtest::AddElem(g, ring);
                              },
                              &surface));
    engine.ClearCalls();
    engine.DrawScene(&local, identity);
    EXPECT_EQ(corners == 254 ? 1 : 0, engine.Count("BeginPolygon")) << corners;
    EXPECT_EQ(corners == 254 ? 254 : 0, engine.Count("Vertex ")) << corners;
    // Unhooked before local is destroyed at the end of the round, as the fixture does for its own
    // scene.
    local.fDrawEngine = nullptr;
  }
}

// Tangents are handed over with textured sets only while they cover every
// vertex: a geometry that took on a larger mesh after its tangents were
// computed hands over none rather than arrays shorter than the count.
TEST_F(DrawEngineTest, TangentsOnlyWhileTheyCoverTheGeometry) {
  MEObject* o = AddObject(scene, "cloth", MakeGeom([](GEOM* g) { geomtest::BuildTexturedQuad(g); }, &surface));
  MEGeom* g = o->Geom();
  ASSERT_EQ(0, g->ComputeTangents());
  // Makes the sets count as textured without a shader, which is what brings the tangents into
  // play.
  engine.fTexturesBound = true;
  Frame();
  EXPECT_EQ(2, engine.Count("UseTangentArrays 4")) << "with the arrays and the textured set";

  geomtest::Mesh bigger;
  GEOM_AddMaterialName(bigger.g, "m0");
  geomtest::BuildTexturedQuad(bigger.g);
  // Adds four vertices to the four of the textured quad, which gives the eight checked below.
  Quad(bigger.g, 2, 0, 3, 1);
  g->SetGeom(bigger.g, true);
  // The material slot is pointed at the surface again after the change of mesh.
  g->SetMaterialPointer(0, &surface);
  ASSERT_EQ(8, g->NumVerts(true));
  Frame();
  EXPECT_EQ(0, engine.Count("UseTangentArrays 8")) << "four tangents for eight vertices";
  EXPECT_EQ(0, engine.Count("UseTangentArrays 4"));
  // The engine hands over null explicitly, so the arrays of the earlier frame do not stay in
  // force.
  EXPECT_EQ(2, engine.Count("UseTangentArrays null 0"));
  EXPECT_EQ(2, engine.Count("DrawTexturedQuad")) << "both quads still drawn";

  ASSERT_EQ(0, g->ComputeTangents());
  Frame();
  EXPECT_EQ(2, engine.Count("UseTangentArrays 8")) << "covering again";
}

TEST_F(DrawEngineTest, TarnlinesAndLayers) {
  AddObject(scene, "mix", MakeGeom([](GEOM* g) {
                            Quad(g, 0, 0, 1, 1);
                            geomtest::AddElem(g, {0, 1, 2});
                          },
                          &surface));
  engine.fOptions.fTarnlines = true;
  Frame();
  // The sets go by corner count, triangles ahead of quads, so polygon 1 is drawn before polygon 0
  // although it was added later. Each set is followed at once by its edge lines.
  EXPECT_EQ((std::vector<std::string>{"DrawTriangleElements 1 0,1,2 poly 1", "DrawTarnlineSets surface 1 3",
                                      "DrawQuadElements 1 0,1,2,3 poly 0", "DrawTarnlineSets surface 1 4"}),
            Only(engine.fCalls, {"DrawQuadElements", "DrawTriangleElements", "DrawTarnlineSets"}));
  // The welded normals are handed over for the edge lines only.
  for (size_t i = 1; i + 1 < engine.fCalls.size(); ++i) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The loop leaves out the first and the last call because both neighbours are read.
    if (engine.fCalls[i].rfind("DrawTarnlineSets", 0) != 0) continue;
    // The two entries read the same, so this checks when normals are handed over, not which array
    // it is.
    EXPECT_EQ("SetNormalArray 4", engine.fCalls[i - 1]);
    EXPECT_EQ("SetNormalArray 4", engine.fCalls[i + 1]);
  }
  // The option is still on, but the finished frame has left the engine at its last pass, so the
  // answer is no.
  EXPECT_FALSE(engine.DoTarnlines()) << "outside pass 0 in state 0";

  // A second layer draws again with a polygon offset and culling, restored
  // after the set.
  engine.fOptions.fTarnlines = false;
  surface.CreateNewLayer("gloss", "Gloss");
  engine.fCullOn = true;
  engine.fCullBack = true;
  Frame();
  // The object has a triangle set and a quad set, and the one extra layer is drawn for each, hence
  // two.
  EXPECT_EQ(2, engine.Count("SetPolygonOffset 1 1 -1000"));
  EXPECT_EQ(2, engine.Count("SetCullFace 1 0"));
  // Culling was on with the back side chosen, so 1 1 is the setting put back after the layer, and
  // 1 0 is the one used for it.
  EXPECT_EQ(2, engine.Count("SetCullFace 1 1"));
}

TEST_F(DrawEngineTest, PreviewSwitches) {
  MEObject* focus = AddQuad("focus");
  MEObject* other = AddQuad("other");
  // Cut off from the scene's style, so that the object's own flags and colour decide how it is
  // drawn.
  other->fDisplayMaterial.fFlags &= ~MEMaterial::kFollowsScene;
  other->fDisplayMaterial.fFlags |= MEMaterial::kFilled | MEMaterial::kLines;
  other->fDisplayMaterial.fKdColor = MEMaterialColor4(0.7f, 0.7f, 0.7f, 1);
  bool isolation = true, dark = false, hitA = true, hitB = true;
  engine.fPreviewSwitches = new MEPreviewSwitches;
  engine.fPreviewSwitches->fIsolation = &isolation;
  engine.fPreviewSwitches->fDarkLines = &dark;
  engine.fPreviewSwitches->fCollisionA = &hitA;
  engine.fPreviewSwitches->fCollisionB = &hitB;
  scene.fEditGroupObject = focus;
  Frame();
  // The edit-group object by its hook; the other grey in the polygon pass
  // and black in the lines pass, its colour restored after each.
  EXPECT_EQ(1, engine.Count("DrawEditGroupObject"));
  // The focus goes through its hook, so the list holds just the two binds of the other object: 0.2
  // in the polygon pass and 0 in the lines pass, in place of its own 0.7.
  EXPECT_EQ((std::vector<float>{0.2f, 0.0f}), engine.boundKd);
  // The colour is changed for the bind alone. If it were not put back, the object would stay grey
  // or black in later frames.
  EXPECT_FLOAT_EQ(0.7f, other->fDisplayMaterial.fKdColor.r);

  isolation = false;
  // The focus now draws normally with its red of 0.5 and has no lines entry, because it follows
  // the scene, whose material has no lines flag.
  dark = true;
  Frame();
  // Dark lines: black in the lines pass only.
  EXPECT_EQ((std::vector<std::string>{"Elements 0.5", "Elements 0.7", "Elements 0.0"}), engine.Calls("Elements"));

  dark = false;
  other->fCollisionHighlight = true;
  Frame();
  EXPECT_EQ(2, engine.Count("DrawCollisionObject"));
  // The highlight needs both collision switches. With one of them off, the object's mark has no
  // effect.
  hitB = false;
  Frame();
  EXPECT_EQ(0, engine.Count("DrawCollisionObject"));
}

TEST_F(DrawEngineTest, PickingPassDrawsEachObjectUnderItsIndex) {
  AddQuad("a");
  // The name matters: this object is picked with depth writing switched off around it.
  MEObject* setup = AddQuad("hip_SETUP");
  MEObject* hidden = AddQuad("c");
  hidden->SetVisible(false);
  engine.fCurrentScene = &scene;
  engine.fState = MESceneDrawEngine::kStatePicking;
  // Set by hand because no frame runs here to choose the pass.
  engine.fPass = 0;
  engine.ClearCalls();
  engine.DrawScenePolys(&scene);
  // The number after BeginPickObject is the object's index in the scene. The hidden object at
  // index 2 gets no entry.
  EXPECT_EQ((std::vector<std::string>{"BeginPickObject 0", "Elements pick", "Lines", "EndPickObject",
                                      "SetDepthWrite 0", "BeginPickObject 1", "Elements pick", "Lines",
                                      "EndPickObject", "SetDepthWrite 1"}),
            Only(engine.fCalls, {"BeginPickObject", "EndPickObject", "Elements", "Lines", "SetDepthWrite"}));
  EXPECT_EQ(0, engine.Count("BindPolygonMaterial")) << "picking binds no materials";
  EXPECT_EQ(0, setup->fPrepareCount);
}

TEST_F(DrawEngineTest, ShadowStatesDrawPlainly) {
  // The second element has five corners but reuses the vertices of the fan's triangle. That is
  // enough here, as the number of corners decides how it is split.
  AddObject(scene, "fan", MakeGeom([](GEOM* g) { geomtest::BuildFan(g, 1); geomtest::AddElem(g, {0, 1, 2, 0, 1}); },
                                   &surface));
  scene.Object(0)->SetCastsShadow(true);
  engine.fCurrentScene = &scene;
  engine.fState = MESceneDrawEngine::kStateBeforeShadow;
  engine.ClearCalls();
  engine.DrawScenePolys(&scene);
  EXPECT_EQ(1, engine.Count("BeginPlainPass"));
  EXPECT_EQ(0, engine.Count("BindPolygonMaterial"));
  EXPECT_EQ(0, engine.Count("ApplyPolygonStyle"));
  // The five-corner polygon as a fan of three triangles, then the triangle set.
  EXPECT_EQ(4, engine.Count("DrawTriangleElements 1"));
  // An object that casts no shadow is passed over in this state, so the same call now draws no
  // triangles.
  scene.Object(0)->SetCastsShadow(false);
  engine.ClearCalls();
  engine.DrawScenePolys(&scene);
  EXPECT_EQ(0, engine.Count("DrawTriangleElements"));
  // A state the polygon pass has no drawing for. It is entered and enables the client arrays, and
  // nothing more happens.
  engine.fState = 9;
  engine.ClearCalls();
  engine.DrawScenePolys(&scene);
  EXPECT_EQ((std::vector<std::string>{"Polys 9", "EnableClientArrays"}), engine.fCalls);
  engine.fState = 0;
}

TEST(DrawEngineToon, CoordinatesFollowTheLights) {
  MERecordingDrawEngine engine;
  // Without a scene the light comes from a default direction along (0.5, 0.8, 0.3). The normals
  // are that vector, its opposite and the z axis.
  VERTEX normals[3] = {{0.5f, 0.8f, 0.3f}, {-0.5f, -0.8f, -0.3f}, {0, 0, 1}};
  const float len = std::sqrt(0.25f + 0.64f + 0.09f);
  float* uv = engine.GenerateToonUVS(normals, 3);
  ASSERT_NE(nullptr, uv);
  // The coordinates come in pairs. The first of a pair is fixed at 0.5 and the second follows the
  // light, so normal i is judged by uv[2 * i + 1].
  EXPECT_EQ(0.5f, uv[0]);
  // The length is the root of 0.98, about 0.98995, just above the upper end of the band.
  EXPECT_NEAR(0.98f, uv[1], 1e-6f) << "n.L = |n| clamps";
  EXPECT_NEAR(0.02f, uv[3], 1e-6f) << "facing away";
  // The z axis picks out the z part of the unit direction: 0.3 / 0.98995 is about 0.303, which
  // lies inside the band and is not clamped.
  EXPECT_NEAR(0.3f / len, uv[5], 1e-5f);

  MEScene scene;
  engine.fCurrentScene = &scene;
  MELight* light = new MELight;
  light->fLightType = 0;
  light->SetOn(true);
  light->fColor = MEMaterialColor4(1, 1, 1, 1);
  scene.AddLight(light);
  const VERTEX d = light->GetDirection();
  VERTEX along = d;
  uv = engine.GenerateToonUVS(&along, 1);
  const float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // The normal is the light's own direction, so its product with the unit direction is simply its
  // length. The expected value is clamped to the same band as the result.
  EXPECT_NEAR(std::fmin(0.98f, std::fmax(0.02f, dl)), uv[1], 1e-5f);
  // The count belongs to the latest call: 1 now, not the 3 of the call before.
  EXPECT_EQ(1, engine.fToonUVCount);
}

// Normals of a broken mesh (not-a-number or infinite components) still get
// coordinates inside the toon band, lit by two lights of their own or by the
// default direction; the sound normals beside them keep theirs.
TEST(DrawEngineToon, CoordinatesStayInTheBandForBrokenNormals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Only the entries at 1 and 4 are sound. They point along z in opposite directions, so one faces
  // the light and the other is turned away.
  VERTEX normals[5] = {{nan, 0, 0}, {0, 0, 1}, {inf, -inf, 0}, {nan, nan, nan}, {0, 0, -1}};
  MEScene scene;
  // The scene lives across the rounds and gains one light in each round after the first. Round 0
  // uses the default direction, round 1 has one light and round 2 has both.
  for (int lights = 0; lights <= 2; ++lights) {
    MERecordingDrawEngine engine;
    if (lights > 0) {
      engine.fCurrentScene = &scene;
      MELight* light = new MELight;
      light->SetOn(true);
      light->fColor = lights == 1 ? MEMaterialColor4(1, 0, 0, 0.5f) : MEMaterialColor4(0, 0.2f, 1, 2);
      scene.AddLight(light);
    }
    const float* uv = engine.GenerateToonUVS(normals, 5);
    ASSERT_NE(nullptr, uv);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(0.5f, uv[2 * i]) << lights << " " << i;
      // A comparison with a value that is not a number is false, so this fails for such a result
      // as well as for one outside the band.
      EXPECT_TRUE(uv[2 * i + 1] >= 0.02f && uv[2 * i + 1] <= 0.98f) << lights << " " << i << ": " << uv[2 * i + 1];
    }
    // Index 9 belongs to normal 4 and index 3 to normal 1, as 2 * i + 1 gives.
    EXPECT_NEAR(0.02f, uv[9], 1e-6f) << "facing away";
    EXPECT_GT(uv[3], 0.02f) << "the sound normal facing the lights";
  }
}

TEST(DrawEngineInset, FitsTheFrameCentred) {
  // The frame keeps its shape and is centred. In the first case a square frame in 400 by 100
  // becomes 100 wide, which leaves (400 - 100) / 2 = 150 on each side. A 4 to 3 frame in 160 by 90
  // becomes 90 * 4 / 3 = 120 wide and starts at 20. In the last case the heights count as 1, so a
  // frame of 10 to 1 is 10 wide and runs from 45 to 55.
  const struct {
    CPB_Rect area, frame, want;
  } cases[] = {
      {{0, 0, 400, 100}, {0, 0, 10, 10}, {150, 0, 250, 100}},
      {{10, 20, 410, 120}, {0, 0, 50, 50}, {160, 20, 260, 120}},
      {{0, 0, 100, 400}, {0, 0, 10, 10}, {0, 150, 100, 250}},
      {{0, 0, 160, 90}, {0, 0, 4, 3}, {20, 0, 140, 90}},
      {{0, 0, 100, 0}, {0, 0, 10, 0}, {45, 0, 55, 0}},  // degenerate heights count as 1
  };
  for (const auto& c : cases) {
    CPB_Rect out{};
    ComputeInset(c.area, c.frame, out);
    EXPECT_EQ(c.want.left, out.left) << c.area.right << "x" << c.area.bottom;
    EXPECT_EQ(c.want.top, out.top);
    EXPECT_EQ(c.want.right, out.right);
    EXPECT_EQ(c.want.bottom, out.bottom);
  }
}

TEST(DrawEngineLifecycle, FieldsAndObservedProvider) {
  MERecordingDrawEngine engine;
  EXPECT_EQ(5, engine.fLastRenderType);
  EXPECT_EQ(0, engine.fState);
  EXPECT_TRUE(engine.fShaderEngineNeedsInit);
  EXPECT_TRUE(engine.fEditGroupPassSwitch);
  EXPECT_TRUE(engine.fShadersDespiteSceneFlag);
  const MESceneDrawOptions& o = engine.fOptions;
  EXPECT_TRUE(o.fDrawGeometry);
  EXPECT_TRUE(o.fNeededShadersOnly);
  EXPECT_TRUE(o.fSceneBounds);
  EXPECT_TRUE(o.fShaderValueSwitch);
  EXPECT_FLOAT_EQ(0.1f, o.fShaderValue);
  EXPECT_FLOAT_EQ(0.5f, o.fCageLineWidth);
  EXPECT_EQ(0, o.fTransparencyMode);
  BDependentProvider* provider = new BDependentProvider;
  // The engine has to be registered as well as given the pointer. Registration is how it hears
  // that the provider is going, and it then clears the field.
  provider->AddDependent(&engine);
  engine.fObservedProvider = provider;
  delete provider;
  EXPECT_EQ(nullptr, engine.fObservedProvider);
  engine.SetShaderRecompiled(true);
  EXPECT_TRUE(engine.ShaderRecompiled());
}

}  // namespace

namespace {

// A scene whose one quad gets a compiled preview shader.
struct GeometryShaders : ::testing::Test {
  GeometryShaders() {
    scene.fDrawEngine = &engine;
    scene.fDelegate = &delegate;
    scene.fDefaultMaterial.fFlags = MEMaterial::kSmooth | MEMaterial::kFilled;
    engine.fShaderEngine = &shaders;
    engine.fShadersEnabled = true;
    engine.fOptions.fPreviewShaders = true;
    engine.fOptions.fShadersForUntextured = true;
    engine.fOptions.fFullShaders = true;
    shaders.SetShaderCompiler(&compiler);
    metest::AddSurfaceInputs(root);
    surface.SetInternalName("surface");
    surface.SetKesmireShaderTree(0, &tree);
    // The program is cached under this hash, which Program uses to find it.
    surface.Layer(0)->fTreeHash = "q0";
    delegate.fHashPrefix = "q";  // rehashing keeps the key
    surface.fShaderDirty = 0;
    scene.AddMaterial(&surface);
    quad = AddObject(scene, "quad", MakeGeom([](GEOM* g) { geomtest::BuildTexturedQuad(g); }, &surface));
  }
  ~GeometryShaders() override {
    // The program cache belongs to the class and outlives the fixture. Left filled, it would
    // answer a later test's lookup with the program made here.
    MEShaderCompiler::ClearProgramCache();
    // The surface and its tree are members of the fixture, so the scene and the material let go of
    // them before any of these is destroyed.
    scene.RemoveMaterial(&surface);
    surface.SetKesmireShaderTree(0, nullptr);
    scene.fDrawEngine = nullptr;
    scene.fDelegate = nullptr;
  }
  metest::CountedProgram* Program() {
    // The cast is right only because StubCompiler makes the programs in these tests. Null means
    // that nothing has been compiled under the key.
    return static_cast<metest::CountedProgram*>(MEShaderCompiler::Programs()["q0"]);
  }

  // The order of the members matters: the tree refers to root, the shader engine to engine, and
  // the compiler to both engines. Each comes after what it points at and is destroyed before it.
  metest::ShaderNode root{"PhysicalSurface"};
  metest::ShaderTree tree{&root};
  MEMaterial surface;
  metest::ShaderDelegate delegate;
  PassEngine engine;
  MEShaderEngine shaders{&engine};
  metest::StubCompiler compiler{&shaders, &engine};
  MEScene scene;
  MEObject* quad = nullptr;
};

TEST_F(GeometryShaders, ASmoothFilledStyleDrawsThroughTheShader) {
  engine.DrawScene(&scene, nullptr);
  ASSERT_NE(nullptr, Program());
  // One set in one pass: the shader is enabled once, and disabled once so that it does not stay on
  // for later draws.
  EXPECT_EQ(1, Program()->fEnabled);
  EXPECT_EQ(1, Program()->fDisabled);
  EXPECT_FALSE(shaders.fInUse) << "switched off after the opaque pass";
  // The shader makes the set textured: per-polygon texture coordinates.
  EXPECT_EQ((std::vector<std::string>{"BeginTexturedQuads", "DrawTexturedQuad 0,1,2,3 poly 0 uv", "EndTexturedQuads"}),
            Only(engine.fCalls, {"BeginTextured", "DrawTextured", "EndTextured", "DrawQuadElements"}));
  EXPECT_TRUE(engine.WantsShaderForMaterial(&quad->fDisplayMaterial, &surface, 0));
  EXPECT_FALSE(engine.WantsShaderForMaterial(&quad->fDisplayMaterial, &surface, 1)) << "no layer 1 shader";

  // Toon or outlined styles take no shader.
  for (uint64_t extra : {uint64_t(MEMaterial::kToon), uint64_t(MEMaterial::kOutline)}) {
    // Set on the scene's material because the quad follows the scene. The flag is removed at the
    // end of each round, so the two are tried separately.
    scene.fDefaultMaterial.fFlags |= extra;
    EXPECT_FALSE(engine.WantsShaderForMaterial(&quad->fDisplayMaterial, &surface, 0)) << extra;
    scene.fDefaultMaterial.fFlags &= ~extra;
  }
  // An own style decides for itself.
  quad->fDisplayMaterial.fFlags = MEMaterial::kFilled;
  // The plain assignment has also dropped the bit for following the scene, so the scene's smooth
  // flag no longer helps. Filled alone takes no shader; filled and smooth together do.
  EXPECT_FALSE(engine.WantsShaderForMaterial(&quad->fDisplayMaterial, &surface, 0));
  quad->fDisplayMaterial.fFlags = MEMaterial::kFilled | MEMaterial::kSmooth;
  EXPECT_TRUE(engine.WantsShaderForMaterial(&quad->fDisplayMaterial, &surface, 0));
}

TEST_F(GeometryShaders, TexturesImmediateModeAndSpecialStates) {
  // With shaders off, the bound texture alone has to make the set textured.
  engine.fShadersEnabled = false;  // no shaders this time
  engine.fTexturesBound = true;
  engine.ClearCalls();
  engine.DrawScene(&scene, nullptr);
  EXPECT_EQ(1, engine.Count("DrawTexturedQuad 0,1,2,3 poly 0 uv"));
  EXPECT_EQ(0, engine.Count("DrawQuadElements"));

  engine.fTexturesBound = false;
  engine.fImmediateMode = true;
  engine.ClearCalls();
  engine.DrawScene(&scene, nullptr);
  const auto calls = Only(engine.fCalls, {"BindGeometryBuffers", "DrawQuadElements", "PrepareGeometryDraw"});
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"BindGeometryBuffers", "PrepareGeometryDraw", "BindGeometryBuffers",
                                      "DrawQuadElements 1 0,1,2,3 poly 0"}),
            std::vector<std::string>(calls.begin(), calls.begin() + 4));
  engine.fImmediateMode = false;

  // State 7 prepares ambient occlusion instead of the material's shader;
  // state 6 draws shadows with its own shader.
  engine.fShadersEnabled = true;
  // The first frame here with shaders on. It compiles the program and enables it once, which is
  // the count that must not grow in the special state below.
  engine.DrawScene(&scene, nullptr);
  engine.fCurrentScene = &scene;
  shaders.fActive = true;
  engine.fState = MESceneDrawEngine::kStateAOPrep;
  engine.ClearCalls();
  engine.DrawScenePolys(&scene);
  EXPECT_EQ(1, engine.Count("EnableAOPrepShader"));
  EXPECT_EQ(1, Program()->fEnabled) << "not the material's";
  // Shadow drawing passes over objects that cast none, so the quad has to cast before it can
  // appear in this state.
  quad->SetCastsShadow(true);
  engine.fState = MESceneDrawEngine::kStateDPSM;
  engine.ClearCalls();
  engine.DrawScenePolys(&scene);
  EXPECT_EQ(1, engine.Count("EnableDPSMShader"));
  EXPECT_EQ(1, engine.Count("BeginPlainPass"));
  engine.fState = 0;
  EXPECT_TRUE(shaders.fInUse) << "states 6 to 8 leave the switch to the platform";
}

TEST_F(GeometryShaders, NormalsDisplayHandsOverTheColours) {
  scene.fDefaultMaterial.fFlags |= MEMaterial::kNormalsDisplay;
  engine.fShadersEnabled = false;
  MEGeom* g = quad->Geom();
  // Three components for each of the quad's four vertices.
  std::vector<float> colours(3 * 4, 0.25f);
  g->mVertColors = colours.data();
  engine.DrawScene(&scene, nullptr);
  EXPECT_EQ(1, engine.Count("SetColorArray 4")) << "the opaque pass";
  EXPECT_EQ(0, engine.Count("ApplyLinePassStyle")) << "no line passes in the normals display";
  // The colours lie in a local vector, while the geometry lives on in the fixture's scene. The
  // pointer is cleared so that the geometry neither reads nor frees that memory later.
  g->mVertColors = nullptr;
}

}  // namespace
