#include "MESoftwareDrawEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "CPB_ScannerPick.h"
#include "MEDrawTestScene.h"
#include "MELight.h"

using metest::AddObject;
using metest::MakeGeom;
using metest::Quad;

namespace {

struct Rgb {
  int r, g, b;
};

// A 64 x 64 bucket cleared to blue, a red quad over the middle (pixels 16 to
// 48), a green vertical line at x 3 and one light, seen through a matrix
// that maps scene units to 16 pixels around the centre (y up).
struct SoftwareScene : ::testing::Test {
  SoftwareScene() : engine(&ctx) {
    ctx.AttachBucket(img.mBucket);
    ctx.AllocInternalZBuffer();
    ctx.SetClearColor(CPB_Point3d{0, 0, 1});
    engine.fRecord = true;
    scene.fDrawEngine = &engine;
    red.SetInternalName("red");
    red.fKdColor = MEMaterialColor4(1, 0, 0, 1);
    green.SetInternalName("green");
    green.fKdColor = MEMaterialColor4(0, 1, 0, 1);
    quad = AddObject(scene, "quad", MakeGeom([](GEOM* g) { Quad(g, -1, -1, 1, 1); }, &red));
    AddObject(scene, "line", MakeGeom(
                                 [](GEOM* g) {
                                   const VERTEX v[2] = {{-1.8f, -1.8f, 0}, {-1.8f, 1.8f, 0}};
                                   geomtest::AddVerts(g, v, 2);
                                   geomtest::AddElem(g, {0, 1}, GEOM_ELEM_LINE);
                                 },
                                 &green));
    MELight* light = new MELight;
    light->SetOn(true);
    light->fColor = MEMaterialColor4(1, 1, 1, 1);
    scene.AddLight(light);
    scene.SetFlatMode();
  }
  ~SoftwareScene() override { scene.fDrawEngine = nullptr; }

  Rgb At(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return Rgb{static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
  }
  bool Background(int x, int y) const {
    const Rgb c = At(x, y);
    return c.r == 0 && c.g == 0 && c.b == 255;
  }

  // The viewer looks down the scene's -z: depth grows with -z.
  float view[4][4] = {{16, 0, 0, 0}, {0, -16, 0, 0}, {0, 0, -0.01f, 0}, {32, 32, 0.5f, 1}};
  CPB_Offscreen img{64, 64, 32, 0, 0};
  CPB_Context3d ctx;
  MEMaterial red, green;
  MEScene scene;
  MESoftwareDrawEngine engine;
  MEObject* quad = nullptr;
};

TEST_F(SoftwareScene, DrawsTheQuadTheLineAndTheBackground) {
  scene.Draw(view);
  EXPECT_EQ(1, engine.Count("PrepareView"));
  // The quad in its material's colour.
  for (int y : {18, 32, 46})
    for (int x : {18, 32, 46}) {
      const Rgb c = At(x, y);
      EXPECT_EQ(255, c.r) << x << "," << y;
      EXPECT_EQ(0, c.g);
      EXPECT_EQ(0, c.b);
    }
  // The line's pixels.
  int lit = 0;
  for (int y = 6; y < 58; ++y) lit += At(3, y).g > 128 || At(2, y).g > 128 ? 1 : 0;
  EXPECT_GT(lit, 40);
  // Everywhere else the background.
  for (const auto& p : {std::pair<int, int>{60, 60}, {10, 32}, {32, 8}, {55, 30}, {32, 56}})
    EXPECT_TRUE(Background(p.first, p.second)) << p.first << "," << p.second;
  EXPECT_EQ(0, engine.Count("EnableShader")) << "shaders are not available";
}

TEST_F(SoftwareScene, SmoothStyleIsLit) {
  scene.SetSmoothMode();
  engine.DrawScene(&scene, view);
  const Rgb c = At(32, 32);
  EXPECT_GT(c.r, 100);
  EXPECT_GT(c.r, c.g + 50) << "red, with some highlight";
  EXPECT_GT(c.r, c.b + 50);
  EXPECT_TRUE(Background(60, 60));
}

TEST_F(SoftwareScene, PickFrameNamesTheObjectIndex) {
  engine.DrawScene(&scene, view);
  scene.SetPickMode(true);
  const int records = engine.DrawScene(&scene, view);
  scene.SetPickMode(false);
  ASSERT_GT(records, 0);
  ASSERT_EQ(static_cast<unsigned>(records), ctx.GetPickCount());
  auto* hits = static_cast<CPB_ScannerPick::sZIDXY*>(ctx.GetPickArray(0));
  ASSERT_NE(nullptr, hits);
  bool centre = false;
  for (int i = 0; i < records; ++i) {
    if (hits[i].x == 32 && hits[i].y == 32) {
      EXPECT_EQ(0u, hits[i].id) << "the quad is object 0";
      centre = true;
    }
    if (hits[i].x == 60 && hits[i].y == 60) ADD_FAILURE() << "nothing there to pick";
  }
  EXPECT_TRUE(centre);
  EXPECT_EQ(1, engine.Count("BeginPickObject 0"));
  EXPECT_EQ(1, engine.Count("BeginPickObject 1"));
  // The colour image is left alone by picking.
  EXPECT_EQ(255, At(32, 32).r);
}

TEST_F(SoftwareScene, OutlineEdgesDraw) {
  scene.SetOutlineMode();
  scene.fDefaultMaterial.fLineColor = MEMaterialColor4(1, 1, 0, 1);
  MEGeom* g = quad->Geom();
  ASSERT_EQ(0, g->BuildEdgeList());
  for (long e = 0; e < g->mEdgeList.NumEdges(); ++e) g->mEdgeList.Edge(e)->mFlags |= MEEdge::kOpen;
  engine.DrawScene(&scene, view);
  // The quad's four open edges and the line's one.
  EXPECT_EQ(5, engine.Count("DrawOutlineEdge"));
  // The bottom edge (y = -1, pixel row 48) in the line colour.
  int lit = 0;
  for (int x = 20; x < 44; ++x) {
    const Rgb c = At(x, 48);
    const Rgb d = At(x, 47);
    lit += (c.r > 128 && c.g > 128) || (d.r > 128 && d.g > 128) ? 1 : 0;
  }
  EXPECT_GT(lit, 18);
}

}  // namespace

namespace {

TEST_F(SoftwareScene, BackFacesAreCulledUnlessShownAndDepthDecides) {
  EXPECT_FALSE(engine.fShadersEnabled) << "no preview shaders in software";
  EXPECT_FALSE(MESoftwareDrawEngine(&ctx).fRecord) << "a real preview keeps no call list";
  // A quad wound the other way faces away.
  MEObject* back = AddObject(scene, "back", MakeGeom(
                                                [](GEOM* g) {
                                                  const VERTEX v[4] = {{1.5f, 1.5f, 0}, {1.9f, 1.5f, 0},
                                                                       {1.9f, 1.9f, 0}, {1.5f, 1.9f, 0}};
                                                  geomtest::AddVerts(g, v, 4);
                                                  geomtest::AddElem(g, {3, 2, 1, 0});
                                                },
                                                &green));
  ASSERT_NE(nullptr, back);
  scene.SetFlatMode();
  engine.DrawScene(&scene, view);
  EXPECT_TRUE(Background(59, 3)) << "culled";
  engine.fOptions.fShowBackfaces = true;
  scene.SetFlatMode();
  engine.DrawScene(&scene, view);
  EXPECT_EQ(255, At(59, 3).g) << "shown";

  // A second quad over the first: the one nearer the viewer (larger z) wins
  // whichever is drawn first.
  for (float z : {1.0f, -1.0f}) {
    MEScene local;
    local.fDrawEngine = &engine;
    AddObject(local, "a", MakeGeom([](GEOM* g) { Quad(g, -1, -1, 1, 1, 0); }, &red));
    AddObject(local, "b", MakeGeom([z](GEOM* g) { Quad(g, -0.5f, -0.5f, 0.5f, 0.5f, z); }, &green));
    local.SetFlatMode();
    engine.DrawScene(&local, view);
    const Rgb c = At(32, 32);
    EXPECT_EQ(z > 0 ? 255 : 0, c.g) << z;
    EXPECT_EQ(z > 0 ? 0 : 255, c.r) << z;
    local.fDrawEngine = nullptr;
  }
}

}  // namespace

namespace {

// Two smooth meshes drawn one after the other, as the scene engine hands
// them over: the second has no vertex colours of its own (the scene engine
// says so with a null array) and must be drawn in its material's colour,
// not in the first one's vertex colours.
TEST_F(SoftwareScene, AMeshWithoutVertexColoursDoesNotTakeTheLastMeshs) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) engine.fMatrix[4 * r + c] = view[r][c];
  engine.PrepareView(&scene);
  MEMaterial smooth;
  smooth.fFlags |= MEMaterial::kSmooth;
  smooth.fKdColor = MEMaterialColor4(1, 0, 0, 1);
  engine.ApplyPolygonStyle(&smooth);
  engine.BindPolygonMaterial(&smooth);
  const unsigned tris[6] = {0, 1, 2, 0, 2, 3};
  // Left: green vertex colours.
  const VERTEX left[4] = {{-1.8f, -1, 0}, {-0.2f, -1, 0}, {-0.2f, 1, 0}, {-1.8f, 1, 0}};
  const VERTEX green[4] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  engine.SetVertexArray(left, 4);
  engine.SetColorArray(green, 4);
  engine.PrepareGeometryDraw(&scene);
  engine.DrawTriangleElements(2, tris, nullptr);
  // Right: none.
  const VERTEX right[4] = {{0.2f, -1, 0}, {1.8f, -1, 0}, {1.8f, 1, 0}, {0.2f, 1, 0}};
  engine.SetVertexArray(right, 4);
  engine.SetColorArray(nullptr, 0);
  engine.PrepareGeometryDraw(&scene);
  engine.DrawTriangleElements(2, tris, nullptr);
  const Rgb first = At(16, 32), second = At(48, 32);
  EXPECT_EQ(0, first.r) << "the first mesh in its vertex colours";
  EXPECT_EQ(255, first.g);
  EXPECT_EQ(255, second.r) << "the second mesh in its material's colour";
  EXPECT_EQ(0, second.g);
}

}  // namespace

namespace {

// The mean colour of the pixels x0..x1-1, y0..y1-1.
Rgb Mean(const SoftwareScene& s, int x0, int y0, int x1, int y1) {
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) {
      const Rgb c = s.At(x, y);
      r += c.r;
      g += c.g;
      b += c.b;
    }
  return Rgb{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

// A white quad facing the viewer, lit in the smooth style by two lights of
// their own colours: a red one straight ahead and a blue one from 60
// degrees to the side. Each channel is the context's ambient tenth plus
// each light's intensity times the cosine of its angle.
TEST_F(SoftwareScene, SmoothStyleIsLitByEachLightInItsColour) {
  MEScene local;
  local.fDrawEngine = &engine;
  MEMaterial white;
  white.fKdColor = MEMaterialColor4(1, 1, 1, 1);
  AddObject(local, "panel", MakeGeom([](GEOM* g) { Quad(g, -1, -1, 1, 1); }, &white));
  MELight* ahead = new MELight;
  ahead->SetOn(true);
  ahead->fColor = MEMaterialColor4(1, 0, 0, 0.6f);
  local.AddLight(ahead);
  MELight* side = new MELight;
  side->SetOn(true);
  side->fColor = MEMaterialColor4(0, 0, 1, 0.8f);
  // Turned about y so that it points along (sin 60, 0, cos 60).
  const float s = std::sqrt(3.0f) / 2, c = 0.5f;
  float turn[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}};
  side->SetTransform(turn);
  ASSERT_NEAR(s, side->GetDirection().x, 1e-4f);
  local.AddLight(side);
  local.SetSmoothMode();
  engine.DrawScene(&local, view);
  local.fDrawEngine = nullptr;

  // Red 0.1 + 0.6, green the ambient 0.1 alone, blue 0.1 + 0.8 x 0.5;
  // the same in every quarter of the quad.
  for (const auto& q : {std::pair<int, int>{18, 18}, {34, 18}, {18, 34}, {34, 34}}) {
    const Rgb m = Mean(*this, q.first, q.second, q.first + 12, q.second + 12);
    EXPECT_NEAR(179, m.r, 3) << q.first << "," << q.second;
    EXPECT_NEAR(26, m.g, 3) << q.first << "," << q.second;
    EXPECT_NEAR(128, m.b, 3) << q.first << "," << q.second;
  }
  EXPECT_TRUE(Background(60, 60));
  EXPECT_TRUE(Background(4, 60));
}

}  // namespace

namespace {

// A mesh drawn with the engine's no-normals switch gets no normal array
// from the scene engine (a null one) and is drawn unlit in its material's
// colour; it must not be lit through the normals of the mesh drawn before
// it, which is gone by then.
TEST_F(SoftwareScene, AMeshHandedNoNormalsIsNotLitByTheLastMeshs) {
  MEScene local;
  local.fDrawEngine = &engine;
  MELight* light = new MELight;
  light->SetOn(true);
  light->fColor = MEMaterialColor4(1, 1, 1, 0.5f);
  local.AddLight(light);
  MEObject* before = AddObject(local, "before", MakeGeom([](GEOM* g) { Quad(g, -1, -1, 1, 1); }, &red));
  local.SetSmoothMode();
  engine.DrawScene(&local, view);
  EXPECT_NEAR(153, Mean(*this, 20, 20, 44, 44).r, 3) << "lit: a tenth plus half";

  local.RemoveObject(before);
  delete before;
  AddObject(local, "after", MakeGeom([](GEOM* g) { Quad(g, -1, -1, 1, 1); }, &green));
  engine.fNoNormals = true;
  local.SetSmoothMode();
  engine.DrawScene(&local, view);
  local.fDrawEngine = nullptr;
  for (const auto& q : {std::pair<int, int>{18, 18}, {34, 34}}) {
    const Rgb m = Mean(*this, q.first, q.second, q.first + 12, q.second + 12);
    EXPECT_EQ(0, m.r) << q.first;
    EXPECT_EQ(255, m.g) << q.first;
    EXPECT_EQ(0, m.b) << q.first;
  }
}

}  // namespace

namespace {

// In the smooth style, under a dim light of its own colour, line and point
// elements of two materials and the outline edges keep their plain colours:
// a line-only mesh has no face normals to be lit by.
TEST_F(SoftwareScene, LinesPointsAndOutlinesAreNotLitInTheSmoothStyle) {
  MEScene local;
  local.fDrawEngine = &engine;
  MELight* light = new MELight;
  light->SetOn(true);
  light->fColor = MEMaterialColor4(1, 0.5f, 0.5f, 0.4f);
  local.AddLight(light);
  GEOM* g = GEOM_Alloc();
  GEOM_AddMaterialName(g, "m0");
  GEOM_AddMaterialName(g, "m1");
  const VERTEX v[5] = {{-1.8f, -1.8f, 0}, {-1.8f, 1.8f, 0}, {1.6f, -1.6f, 0}, {1.6f, 1.6f, 0}, {1.8f, 0, 0}};
  geomtest::AddVerts(g, v, 5);
  geomtest::AddElem(g, {0, 1}, GEOM_ELEM_LINE);
  geomtest::AddElem(g, {2, 3, 4}, GEOM_ELEM_POINTS);
  g->ElemAt(1)->material = 1;
  MEGeom* marks = new MEGeom;
  marks->SetGeom(g, true);
  GEOM_Free(g);
  marks->SetMaterialPointer(0, &green);
  marks->SetMaterialPointer(1, &red);
  // An own style without outlines: the line's open edge is not outlined over it.
  MEObject* marksObject = AddObject(local, "marks", marks);
  marksObject->fDisplayMaterial.fFlags = MEMaterial::kSmooth | MEMaterial::kFilled;
  MEObject* panel = AddObject(local, "panel", MakeGeom([](GEOM* q) { Quad(q, -1, -1, 1, 1); }, &red));
  local.SetSmoothMode();
  local.fDefaultMaterial.fFlags |= MEMaterial::kOutline;
  local.fDefaultMaterial.fLineColor = MEMaterialColor4(1, 1, 0, 1);
  MEGeom* pg = panel->Geom();
  ASSERT_EQ(0, pg->BuildEdgeList());
  for (long e = 0; e < pg->mEdgeList.NumEdges(); ++e) pg->mEdgeList.Edge(e)->mFlags |= MEEdge::kOpen;
  engine.DrawScene(&local, view);
  local.fDrawEngine = nullptr;

  const auto exactly = [](const Rgb& c, int r, int gr, int b) { return c.r == r && c.g == gr && c.b == b; };
  // The green line at x 3.2: its pixels in plain green (blended with the
  // background at most), never greyed.
  int green = 0;
  for (int y = 8; y < 56; ++y) {
    const Rgb c = At(3, y);
    EXPECT_EQ(0, c.r) << y;
    green += c.g > 150 ? 1 : 0;
  }
  EXPECT_GT(green, 40);
  // The red points, each a pixel or so in plain red.
  for (const auto& p : {std::pair<int, int>{57, 58}, {57, 6}, {61, 32}}) {
    bool plain = false;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) plain = plain || exactly(At(p.first + dx, p.second + dy), 255, 0, 0);
    EXPECT_TRUE(plain) << "the point near " << p.first << "," << p.second;
  }
  // The panel is lit; its bottom outline edge (y -1, between pixel rows 47
  // and 48, drawn smoothed over both) in the yellow line colour at full
  // strength: half of it on each row, never the dimmed light's share.
  EXPECT_NEAR(128, Mean(*this, 24, 24, 40, 40).r, 3) << "a tenth plus 0.4 x 1";
  EXPECT_EQ(4, engine.Count("DrawOutlineEdge"));
  for (int x = 20; x < 44; x += 4) {
    const Rgb above = At(x, 47), below = At(x, 48);
    // Half the panel's lit red (128, 25) shows on the upper row, half the
    // blue background on the lower.
    EXPECT_NEAR(255, above.r + below.r - 64, 4) << x;
    EXPECT_NEAR(255, above.g + below.g - 12, 4) << x;
  }
}

}  // namespace

namespace {

// One geometry of two materials whose second set (material keys descend:
// slot 1 is drawn first) faces away: it is culled like the first would be,
// drawn when back faces are shown, and picked either way.
TEST_F(SoftwareScene, EverySetOfAGeometryIsCulledByTheStyle) {
  MEScene local;
  local.fDrawEngine = &engine;
  GEOM* g = GEOM_Alloc();
  GEOM_AddMaterialName(g, "m0");
  GEOM_AddMaterialName(g, "m1");
  Quad(g, -1.8f, -1, -0.2f, 1);
  g->ElemAt(0)->material = 1;
  const VERTEX away[4] = {{0.2f, -1, 0}, {1.8f, -1, 0}, {1.8f, 1, 0}, {0.2f, 1, 0}};
  geomtest::AddVerts(g, away, 4);
  geomtest::AddElem(g, {7, 6, 5, 4});
  MEGeom* geom = new MEGeom;
  geom->SetGeom(g, true);
  GEOM_Free(g);
  geom->SetMaterialPointer(0, &red);
  geom->SetMaterialPointer(1, &green);
  AddObject(local, "pair", geom);

  for (bool show : {false, true}) {
    engine.fOptions.fShowBackfaces = show;
    local.SetFlatMode();
    engine.DrawScene(&local, view);
    const Rgb front = Mean(*this, 8, 20, 24, 44), back = Mean(*this, 40, 20, 56, 44);
    EXPECT_EQ(255, front.g) << show;
    EXPECT_EQ(0, front.r) << show;
    EXPECT_EQ(show ? 255 : 0, back.r) << "the set facing away, back faces shown: " << show;
    EXPECT_EQ(show ? 0 : 255, back.b) << show;
  }

  engine.fOptions.fShowBackfaces = false;
  local.SetFlatMode();
  engine.DrawScene(&local, view);
  local.SetPickMode(true);
  const int records = engine.DrawScene(&local, view);
  local.SetPickMode(false);
  local.fDrawEngine = nullptr;
  auto* hits = static_cast<CPB_ScannerPick::sZIDXY*>(ctx.GetPickArray(0));
  ASSERT_NE(nullptr, hits);
  int left = 0, right = 0;
  for (int i = 0; i < records; ++i) {
    if (hits[i].y < 20 || hits[i].y >= 44) continue;
    if (hits[i].x >= 8 && hits[i].x < 24) ++left;
    if (hits[i].x >= 40 && hits[i].x < 56) ++right;
  }
  EXPECT_EQ(16 * 24, left);
  EXPECT_EQ(16 * 24, right) << "picking culls nothing";
}

}  // namespace
