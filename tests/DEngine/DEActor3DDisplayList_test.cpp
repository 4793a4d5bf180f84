// Display lists of the preview drawing: box proxies, the screen rectangle,
// depth bounds, marker lists, the refreshed world and screen arrays, and the
// two ways ProcessDList draws (line pass and software-context pass), and the
// scene's screen-space pass built on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "BConnectedEdgesList.h"
#include "BPixMap.h"
#include "CPB_Context3d.h"
#include "CPB_EdgeList.h"
#include "CPB_Offscreen.h"
#include "ChannelScene.h"
#include "DECamera.h"
#include "DEContextMaterial.h"
#include "DEDisplayGlobals.h"
#include "DEFigure.h"
#include "DELight.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEObject.h"

namespace {

// One quad in the z = 0 plane over (x0, y0) .. (x1, y1).
GEOM* Quad(float x0, float y0, float x1, float y1) {
  GEOM* g = new GEOM(32);
  g->numbVerts = 4;
  EXPECT_EQ(g->AllocMembers(true), 0);
  const VERTEX v[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
  for (int i = 0; i < 4; ++i) g->verts[i] = v[i];
  long quad[4] = {0, 1, 2, 3};
  GEOM_AddElemAsSets(g, quad, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_MakeDefaultMaterial(g);
  return g;
}

// An actor of the scene named name with one quad (see Quad) for geometry.
DEActor3D* QuadActor(ChannelScene& s, const char* name, float x0, float y0, float x1, float y1) {
  DEActor3D* a = s.AddActor(name);
  a->SetGeom(Quad(x0, y0, x1, y1));
  return a;
}

// Puts the display list's four screen vertices on the square (4, 4)-(20, 20)
// at depth z, each with w 1.
void PlaceScreenSquare(EDGELIST* list, float z) {
  const VERTEX screen[4] = {{4, 4, z}, {20, 4, z}, {20, 20, z}, {4, 20, z}};
  for (int i = 0; i < 4; ++i) {
    list->screenVerts[i] = screen[i];
    list->vertW[i] = 1.0f;
  }
}

struct Globals {
  CPB_Context3d* context = gSreeDContext;
  unsigned char hilite = gHiliteActor;
  bool depthCue = gDepthCue, ground = gGroundShadows;
  float zMin = gZMin, zMax = gZMax;
  ~Globals() {
    gSreeDContext = context;
    gHiliteActor = hilite;
    gDepthCue = depthCue;
    gGroundShadows = ground;
    gZMin = zMin;
    gZMax = zMax;
    gTrackingOn = false;
    gBoxesAlways = false;
    gFastTracking = false;
  }
};

// A 32 x 32 pixel bucket with a z buffer, cleared to black.
struct Canvas {
  CPB_Offscreen img{32, 32, 32, 0, 0};
  CPB_Context3d ctx;
  Canvas() {
    ctx.AttachBucket(img.mBucket);
    ctx.AllocInternalZBuffer();
    ctx.SetClearColor(CPB_Point3d{0, 0, 0});
    ctx.ClearColorAndZ(nullptr);
  }
  uint32_t At(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return v & 0xFFFFFFu;
  }
  int Lit() const {
    int n = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) n += At(x, y) != 0;
    return n;
  }
};

DECamera* AddCamera(ChannelScene& s, float focalMm) {
  auto* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  s.Adopt(cam, "CAM");
  s.AddParm(cam, 73, "focal", 4)->SetValueAllKeys(focalMm);
  s.scene.fCurrentCamera = cam;
  return cam;
}

// A quad as Quad makes it whose one polygon takes the material name.
GEOM* NamedQuad(const char* name, float x0, float y0, float x1, float y1) {
  GEOM* g = Quad(x0, y0, x1, y1);
  g->ElemAt(0)->material = g->AddMaterialName(name);
  return g;
}

// A camera of focal 0 and view and projection matrices of identity, so that
// screen vertices set by hand are drawn where they stand; highlight, depth
// cueing and ground shadows off.
void ScreenView(ChannelScene& s) {
  AddCamera(s, 0.0f);
  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  std::memcpy(s.scene.fViewMatrix, identity, sizeof identity);
  std::memcpy(s.scene.fProjectionMatrix, identity, sizeof identity);
  gHiliteActor = 0;
  gDepthCue = false;
  gGroundShadows = false;
}

// Two quads folded at a right angle along x = 1, so that the fold is a
// crease at any crease angle below 90 degrees.
GEOM* FoldedQuads() {
  GEOM* fold = new GEOM(32);
  fold->numbVerts = 6;
  EXPECT_EQ(fold->AllocMembers(true), 0);
  const VERTEX v[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, -1}, {1, 1, -1}};
  for (int i = 0; i < 6; ++i) fold->verts[i] = v[i];
  long flat[4] = {0, 1, 2, 3}, side[4] = {1, 4, 5, 2};
  GEOM_AddElemAsSets(fold, flat, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(fold, side, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_MakeDefaultMaterial(fold);
  return fold;
}

}  // namespace

TEST(DEActorDisplayList, BoxProxiesBySortOfActor) {
  ChannelScene s;
  DEActor3D* prop = s.AddActor("box");
  DEActor3D* ground = s.AddActor("GROUND");
  DEActor3D* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &s.scene, nullptr));
  s.Adopt(part, "part");
  const struct {
    DEActor3D* actor;
    long faces;
    float halfWidth;
    bool removable;
  } cases[] = {{prop, 6, 1.0f, true}, {ground, 2, 1.0f, false}, {part, 6, 0.75f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actor->GetName());
    c.actor->SetGeom(Quad(0, 0, 1, 1));
    ASSERT_TRUE(c.actor->MakeTrackingGeom(2.0f, 4.0f, 6.0f, VERTEX{1, 0, 0}));
    GEOM* box = c.actor->TrackingGeom();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box, c.actor->Geom());
    EXPECT_EQ(box->numbElems, c.faces);
    EXPECT_EQ(box->numbVerts, 8);
    EXPECT_FLOAT_EQ(box->verts[1].x, 1.0f + c.halfWidth) << "(0.5, -0.5, 0.5) scaled and moved";
    EXPECT_FLOAT_EQ(box->verts[1].y, -2.0f * c.halfWidth);
    EXPECT_FLOAT_EQ(box->verts[1].z, 3.0f * c.halfWidth);
    EXPECT_NE(c.actor->TrackingDList(), nullptr);
    EXPECT_EQ(c.actor->Removable(), c.removable);
  }
}

TEST(DEActorDisplayList, ScreenRectangleAndDepthBounds) {
  Globals g;
  ChannelScene s;
  DEActor3D* a = QuadActor(s, "a", -1, -1, 1, 1);
  a->InitDList();
  a->ApplyParms();
  DEActor3D* bare = s.AddActor("bare");
  EXPECT_TRUE(bare->MakeScreenBBox(nullptr, nullptr));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(bare->ScreenRect()[k], 0.0f) << "no proxy: a zero rectangle";

  ASSERT_TRUE(a->MakeTrackingGeom(1, 1, 1, VERTEX{0, 0, 0}));
  VERTEX corners[8] = {{3, 4, 0}, {-2, 9, 0}, {1, 1, 0}, {0, 0, 0}, {5, -1, 0}, {2, 2, 0}, {1, 7, 0}, {0, 3, 0}};
  a->MakeScreenBBox(nullptr, corners);
  const float want[4] = {-2, -1, 5, 9};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(a->ScreenRect()[k], want[k]);
  EXPECT_FLOAT_EQ(a->ScreenCentre()[0], 1.5f);
  EXPECT_FLOAT_EQ(a->ScreenCentre()[1], 4.0f);

  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}};
  std::memcpy(s.scene.fViewMatrix, view, sizeof view);
  float lo = 0, hi = 0;
  a->IncludeInDepthCalc(false);
  EXPECT_TRUE(a->CalcZBounds(view, &lo, &hi));
  EXPECT_EQ(lo, 100000.0f) << "not in the depth cue: nothing taken";
  EXPECT_EQ(hi, -100000.0f);
  a->IncludeInDepthCalc(true);
  EXPECT_TRUE(a->CalcZBounds(view, &lo, &hi));
  EXPECT_FLOAT_EQ(lo, -5.0f);
  EXPECT_FLOAT_EQ(hi, -5.0f);
  a->SetOnOff(false, false, false);
  EXPECT_FALSE(a->CalcZBounds(view, &lo, &hi));
  EXPECT_EQ(lo, 100000.0f);
  EXPECT_EQ(hi, -100000.0f);
}

TEST(DEActorDisplayList, MarkersAndScreenArrays) {
  Globals g;
  gSreeDContext = nullptr;
  ChannelScene s;
  DEActor3D* a = QuadActor(s, "a", 0, 0, 2, 2);
  a->MakeOriginGeom();
  ASSERT_TRUE(a->InitDList());
  ASSERT_NE(a->OriginDList(), nullptr);
  ASSERT_NE(a->EndPointDList(), nullptr);
  a->SetEndPoint(0.0f, 1.0f, 0.0f);
  a->DisplayOrigin(true, false, true);
  a->DisplayEndPoint(true);
  s.AddParm(a, 73, "xTran", 4)->SetValueAllKeys(1.0f);
  a->ApplyParms();
  a->SetChanged(true);

  // A projection that keeps x, y and puts 4 - z into w.
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, -1}, {0, 0, -4, 4}};
  std::memcpy(s.scene.fViewMatrix, view, sizeof view);
  EXPECT_EQ(a->UpdateDlist(view), 0);
  EDGELIST* list = a->DList();
  EXPECT_FLOAT_EQ(list->worldVerts[1].x, 3.0f) << "world positions";
  EXPECT_FLOAT_EQ(list->screenVerts[1].x, 3.0f) << "no projection wanted: the world again";
  // The origin marker is written in world space, the end-point marker
  // through the view (no software context) into its screen array.
  EXPECT_FLOAT_EQ(a->OriginDList()->worldVerts[0].x, a->OriginGeom()->verts[0].x + 1.0f);
  EXPECT_FLOAT_EQ(a->OriginDList()->screenVerts[0].x, 0.0f);
  EXPECT_FLOAT_EQ(a->EndPointDList()->vertW[0], 4.0f);
  EXPECT_FLOAT_EQ(a->EndPointDList()->worldVerts[0].x, 0.0f);

  s.scene.SetChangeFlag(DEScene::kComputingScreenVerts);
  a->SetChanged(true);
  EXPECT_EQ(a->UpdateDlist(view), 0);
  ASSERT_EQ(a->ScreenVertCount(), 4);
  EXPECT_FLOAT_EQ(list->vertW[2], 4.0f);
  EXPECT_FLOAT_EQ(a->ScreenVerts()[2].x, 0.75f) << "divided by w";
  EXPECT_FLOAT_EQ(a->ScreenVerts()[2].z, -1.0f);
  EXPECT_TRUE(a->AltScreenVerts().empty());
  s.scene.SetChangeFlag(DEScene::kMotionBlurCapture);
  a->SetChanged(true);
  a->UpdateDlist(view);
  EXPECT_EQ(a->AltScreenVerts().size(), 4u) << "the second pass fills the second array";
}

TEST(DEActorDisplayList, WhichActorsGetDisplayLists) {
  ChannelScene s;
  DEActor3D* prop = s.AddActor("p");
  DEActor3D* light = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kLight, &s.scene, nullptr));
  DEActor3D* curve = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kCurveProp, &s.scene, nullptr));
  s.Adopt(light, "L");
  s.Adopt(curve, "C");
  const int32_t savedCustom = gCustomRendered;
  const struct {
    DEActor3D* actor;
    bool custom, outline;
    bool want;
  } cases[] = {
      {prop, false, false, true},  {light, false, false, true},  {curve, false, false, true},
      {prop, false, true, true},   {light, false, true, false},  {curve, false, true, false},
      {prop, true, false, true},   {curve, true, false, false},  {light, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.actor->GetName()) + (c.custom ? " custom" : "") + (c.outline ? " outline" : ""));
    gCustomRendered = c.custom;
    s.scene.fDrawState.outlineChainsOn = c.outline;
    EXPECT_EQ(WantsDisplayListCreation(c.actor), c.want);
  }
  gCustomRendered = savedCustom;
  EXPECT_FALSE(WantsDisplayListCreation(nullptr));
}

TEST(DEActorDisplayList, LinePassDrawsUndoneEdgesInTheHighlightColour) {
  Globals g;
  ChannelScene s;
  AddCamera(s, 50.0f);
  DEActor3D* a = QuadActor(s, "a", 0, 0, 1, 1);
  ASSERT_TRUE(a->InitDList());
  EDGELIST* list = a->DList();
  PlaceScreenSquare(list, 0.0f);
  // Without a context nothing is drawn, but the edges are marked done.
  gSreeDContext = nullptr;
  a->ProcessDList(a->Geom(), list, 0);
  for (int i = 0; i < list->numbEdges; ++i) EXPECT_TRUE(list->edges[i].flags & 1u) << i;

  Canvas canvas;
  gSreeDContext = &canvas.ctx;
  gHiliteActor = 1;
  a->SetSelected(true);
  a->ProcessDList(a->Geom(), list, 0);
  // Half opacity over black: a dark pure red.
  const auto red = [](uint32_t v) { return (v >> 16) > 0x20 && (v & 0xFFFFu) == 0; };
  EXPECT_TRUE(red(canvas.At(12, 4))) << std::hex << canvas.At(12, 4) << " selected: red";
  EXPECT_TRUE(red(canvas.At(20, 12))) << std::hex << canvas.At(20, 12);
  EXPECT_EQ(canvas.At(12, 12), 0u);
  EXPECT_EQ(list->vertW[0], 1.0f);
  EXPECT_EQ(a->Geom()->verts[1].x, 1.0f) << "the geometry's own vertices are back";

  // Straddling the projection: nothing drawn.
  canvas.ctx.ClearColorAndZ(nullptr);
  list->vertW[1] = -1.0f;
  list->vertW[2] = -1.0f;
  a->ProcessDList(a->Geom(), list, 0);
  EXPECT_EQ(canvas.At(12, 4), 0u);
  EXPECT_TRUE(red(canvas.At(4, 12))) << "the edge with both ends at w 1";
}

// End points far off the picture (beyond what an int holds) keep their
// side: the edge runs from the visible corner out across the picture's
// right border, never back to its left.
TEST(DEActorDisplayList, LinePassEdgesToPointsFarOffThePicture) {
  Globals g;
  ChannelScene s;
  AddCamera(s, 50.0f);
  DEActor3D* a = QuadActor(s, "a", 0, 0, 1, 1);
  ASSERT_TRUE(a->InitDList());
  EDGELIST* list = a->DList();
  const struct {
    const char* what;
    float w;  // of every corner; the screen points are (x, y) times w
  } cases[] = {{"screen points as they are", 1.0f}, {"projected, divided by a small w", -0.00002f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const VERTEX screen[4] = {{4, 4, 0}, {3e9f, 4, 0}, {3e9f, 20, 0}, {4, 20, 0}};
    for (int i = 0; i < 4; ++i) {
      list->screenVerts[i] = VERTEX{screen[i].x * c.w, screen[i].y * c.w, 0.0f};
      list->vertW[i] = c.w;
    }
    Canvas canvas;
    gSreeDContext = &canvas.ctx;
    gHiliteActor = 1;
    a->SetSelected(true);
    a->ProcessDList(a->Geom(), list, 0);
    const auto red = [](uint32_t v) { return (v >> 16) > 0x20 && (v & 0xFFFFu) == 0; };
    for (int y : {4, 20}) {
      for (int x = 6; x < 32; ++x) EXPECT_TRUE(red(canvas.At(x, y))) << x << "," << y << " " << std::hex << canvas.At(x, y);
      for (int x = 0; x < 3; ++x) EXPECT_EQ(canvas.At(x, y), 0u) << x << "," << y;
    }
    for (int y = 6; y < 19; ++y) EXPECT_TRUE(red(canvas.At(4, y))) << "4," << y;
    for (int y = 6; y < 19; ++y)
      for (int x = 6; x < 32; ++x) EXPECT_EQ(canvas.At(x, y), 0u) << x << "," << y;
  }
}

// Depth cueing of the line pass: the colour runs from the actor's at the
// near end of the scene's depth range to one tenth of the way from the
// background beyond its far end.
TEST(DEActorDisplayList, LinePassDepthCuesTheLineColour) {
  Globals g;
  ChannelScene s;
  AddCamera(s, 50.0f);
  DEActor3D* a = QuadActor(s, "a", 0, 0, 1, 1);
  ASSERT_TRUE(a->InitDList());
  a->SetColor(0xC800, 0x6400, 0x0000);  // (200, 100, 0) in the high bytes
  s.scene.fBackgroundColor[0] = 0x1400;  // (20, 40, 60)
  s.scene.fBackgroundColor[1] = 0x2800;
  s.scene.fBackgroundColor[2] = 0x3C00;
  EDGELIST* list = a->DList();
  Canvas canvas;
  gSreeDContext = &canvas.ctx;
  // With a context, lines are drawn in the highlight pass; an actor that is
  // not selected keeps its own colour there.
  gHiliteActor = 1;
  gDepthCue = true;
  gZMin = 0.0f;
  gZMax = 10.0f;
  const struct {
    const char* what;
    float z;
    uint32_t colour;
  } cases[] = {
      {"in front of the near end: the actor colour", 15.0f, 0xC86400u},
      {"at the near end", 10.0f, 0xC86400u},
      {"half way", 5.0f, 0x6E461Eu},
      {"beyond the far end: a tenth of the way from the background", -5.0f, 0x262E36u},
      {"a depth that is not a number: the actor colour", std::numeric_limits<float>::quiet_NaN(), 0xC86400u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlaceScreenSquare(list, c.z);
    canvas.ctx.GetScannerLines()->SetColor(0u);
    a->ProcessDList(a->Geom(), list, 0);
    EXPECT_EQ(canvas.ctx.GetScannerLines()->color, c.colour) << std::hex << canvas.ctx.GetScannerLines()->color;
  }
}

TEST(DEActorDisplayList, ContextPassSetsFogAndMarksMarkers) {
  Globals g;
  ChannelScene s;
  DECamera* cam = AddCamera(s, 25.4f);  // focal length 1
  DEActor3D* a = QuadActor(s, "a", -1, -1, 1, 1);
  a->MakeOriginGeom();
  ASSERT_TRUE(a->InitDList());
  a->ApplyParms();
  Canvas canvas;
  gSreeDContext = &canvas.ctx;
  gHiliteActor = 0;
  gGroundShadows = false;
  gDepthCue = true;
  gZMin = 0.0f;
  gZMax = 10.0f;
  a->SetDisplayStyleValue(5);
  a->IncludeInDepthCalc(true);
  a->ProcessDList(a->Geom(), a->DList(), 1);
  EXPECT_TRUE(canvas.ctx.GetFogEnabled());
  EXPECT_NEAR(canvas.ctx.mFogStart, -10.075f, 1e-4f);
  EXPECT_NEAR(1.0f / canvas.ctx.mFogRangeInv, 2.425f + 10.075f, 1e-3f);

  // Orthographic: near -10, far 2.5, and the projection's z translation -10.
  cam->FindParmByInternalName("focal")->SetValueAllKeys(0.0f);
  a->ProcessDList(a->Geom(), a->DList(), 1);
  EXPECT_NEAR(canvas.ctx.mFogStart, -10.0f, 1e-4f);
  EXPECT_NEAR(1.0f / canvas.ctx.mFogRangeInv, 12.5f, 1e-3f);
  EXPECT_EQ(s.scene.fProjectionMatrix[3][2], -10.0f);

  // Marker lists draw in their own colours whatever the style.
  gDepthCue = false;
  a->ProcessDList(a->OriginGeom(), a->OriginDList(), 1);
  const CPB_Point3d o = a->OriginDList()->pairTable->color;
  EXPECT_FLOAT_EQ(o.y, 0.9f);
  EXPECT_FLOAT_EQ(o.x, 0.0f);
  a->ProcessDList(a->OriginGeom(), a->EndPointDList(), 1);
  EXPECT_FLOAT_EQ(a->EndPointDList()->pairTable->color.x, 0.9f);

  // Group display greys the edges of actors other than the group actor.
  s.scene.fDrawState.groupDisplay = 1;
  s.scene.fDrawState.groupActor = nullptr;
  a->SetDisplayStyleValue(1);
  a->ProcessDList(a->Geom(), a->DList(), 1);
  EXPECT_FLOAT_EQ(a->DList()->pairTable->color.x, 0.2f);
  EXPECT_FLOAT_EQ(a->DList()->pairTable->color.z, 0.2f);
}

// Two triangles over (x0, y0) .. (x1, y1) sharing the diagonal.
GEOM* TriangleStrip(float x0, float y0, float x1, float y1) {
  GEOM* g = new GEOM(32);
  g->numbVerts = 4;
  EXPECT_EQ(g->AllocMembers(true), 0);
  const VERTEX v[4] = {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}};
  for (int i = 0; i < 4; ++i) g->verts[i] = v[i];
  long first[3] = {0, 1, 2}, second[3] = {2, 1, 3};
  GEOM_AddElemAsSets(g, first, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, second, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_MakeDefaultMaterial(g);
  return g;
}

// Loading a prop makes no edge records: the first draw that reads them
// makes them, whichever pass it is, for each prop on its own, and a prop
// moved afterwards draws with the same records.
TEST(DEActorDisplayList, EdgeRecordsAreMadeByTheFirstDrawThatReadsThem) {
  Globals g;
  ChannelScene s;
  AddCamera(s, 25.4f);
  DEActor3D* crate = QuadActor(s, "crate", -1, -1, 1, 1);
  DEParm* slide = s.AddParm(crate, 73, "xTran", 4);
  DEActor3D* shelf = s.AddActor("shelf");
  shelf->SetGeom(TriangleStrip(-2, -1, 0, 1));
  const struct {
    DEActor3D* actor;
    int32_t records;
    int32_t vertexPairs;
    int32_t twinned;
  } props[] = {{crate, 4, 4, 0}, {shelf, 6, 5, 2}};
  for (const auto& p : props) {
    SCOPED_TRACE(p.actor->GetName());
    ASSERT_TRUE(p.actor->InitDList());
    p.actor->ApplyParms();
    EXPECT_EQ(p.actor->DList()->edges, nullptr);
    EXPECT_EQ(p.actor->DList()->pairTable, nullptr);
    EXPECT_EQ(EDGE_RecordCount(p.actor->DList(), p.actor->Geom()), p.records);
  }
  gHiliteActor = 0;
  gGroundShadows = false;
  gDepthCue = false;

  // The crate's first draw is the line pass (no context), the shelf's the
  // context's edge pass: each makes its own list's records.
  gSreeDContext = nullptr;
  crate->ProcessDList(crate->Geom(), crate->DList(), 0);
  EXPECT_NE(crate->DList()->edges, nullptr);
  EXPECT_EQ(shelf->DList()->edges, nullptr) << "the other prop's list waits for its own draw";
  Canvas canvas;
  gSreeDContext = &canvas.ctx;
  shelf->SetDisplayStyleValue(1);
  shelf->ProcessDList(shelf->Geom(), shelf->DList(), 1);
  for (const auto& p : props) {
    SCOPED_TRACE(p.actor->GetName());
    EDGELIST* list = p.actor->DList();
    ASSERT_NE(list->edges, nullptr);
    ASSERT_NE(list->pairTable, nullptr);
    EXPECT_EQ(list->numbEdges, p.records);
    EXPECT_EQ(list->pairTable->mNumEdges, p.vertexPairs);
    int32_t twinned = 0;
    for (int32_t i = 0; i < list->numbEdges; ++i) twinned += list->edges[i].twin != nullptr;
    EXPECT_EQ(twinned, p.twinned);
  }
  for (int32_t i = 0; i < crate->DList()->numbEdges; ++i)
    EXPECT_TRUE(crate->DList()->edges[i].flags & 1u) << "the line pass marked edge " << i << " done";

  // Moved after it was drawn, the crate draws again from the records made.
  EDGE* made = crate->DList()->edges;
  slide->SetValueAllKeys(0.5f);
  crate->ApplyParms();
  crate->SetChanged(true);
  crate->UpdateDlist(s.scene.fViewMatrix);
  EXPECT_FLOAT_EQ(crate->DList()->worldVerts[0].x, -0.5f);
  crate->SetDisplayStyleValue(1);
  crate->ProcessDList(crate->Geom(), crate->DList(), 1);
  EXPECT_EQ(crate->DList()->edges, made);
  EXPECT_EQ(crate->DList()->numbEdges, 4);
  EXPECT_EQ(crate->DList()->pairTable->mNumEdges, 4);
}

// The outline chains of a refreshed display list read its vertex-pair
// table: a prop refreshed before it was ever drawn makes it then.
TEST(DEActorDisplayList, OutlineChainsOfPropsNeverDrawnMakeTheirPairTables) {
  Globals g;
  ChannelScene s;
  AddCamera(s, 25.4f);
  // The props five units in front of the eye.
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}};
  std::memcpy(s.scene.fViewMatrix, view, sizeof view);
  BConnectedEdgesList chains;
  s.scene.fDrawState.outlineChainsOn = true;
  s.scene.fDrawState.outlineChains = &chains;
  DEActor3D* lamp = QuadActor(s, "lamp", -1, -1, 1, 1);
  DEActor3D* stool = s.AddActor("stool");
  stool->SetGeom(TriangleStrip(-2, -1, 0, 1));
  const struct {
    DEActor3D* actor;
    int32_t vertexPairs;
  } props[] = {{lamp, 4}, {stool, 5}};
  for (const auto& p : props) {
    SCOPED_TRACE(p.actor->GetName());
    ASSERT_TRUE(p.actor->InitDList());
    p.actor->ApplyParms();
    ASSERT_EQ(p.actor->DList()->pairTable, nullptr);
    const long before = chains.NumChains();
    p.actor->SetChanged(true);
    EXPECT_EQ(p.actor->UpdateDlist(s.scene.fViewMatrix), 0);
    ASSERT_NE(p.actor->DList()->pairTable, nullptr);
    EXPECT_EQ(p.actor->DList()->pairTable->mNumEdges, p.vertexPairs);
    EXPECT_GT(chains.NumChains(), before) << "the prop's outline joined the chains";
  }
  s.scene.fDrawState.outlineChains = nullptr;
}

TEST(DEActorDisplayList, ContextPassFillsPolygonsAndDrawsOutlineEdges) {
  Globals g;
  ChannelScene s;
  AddCamera(s, 0.0f);  // orthographic
  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  std::memcpy(s.scene.fViewMatrix, identity, sizeof identity);
  std::memcpy(s.scene.fProjectionMatrix, identity, sizeof identity);
  DEActor3D* a = QuadActor(s, "a", 8, 8, 24, 24);
  ASSERT_TRUE(a->InitDList());
  a->SetColor(65535, 0, 0);
  EDGELIST* list = a->DList();
  for (int i = 0; i < 4; ++i) list->screenVerts[i] = a->Geom()->verts[i];
  gHiliteActor = 0;
  gDepthCue = false;
  gGroundShadows = false;
  const struct {
    const char* what;
    int style;
    unsigned char backFacing;
    bool centre, border;
  } cases[] = {
      {"silhouette fills in the actor colour", 3, 0, true, true},
      {"edges only: the border of a face seen from the front", 2, 0, false, true},
      {"edges only: a face turned away shows no edge", 2, 1, false, false},
      {"wireframe: every edge", 1, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Canvas canvas;
    gSreeDContext = &canvas.ctx;
    a->SetDisplayStyleValue(c.style);
    list->elemFlags[0] = c.backFacing;
    a->ProcessDList(a->Geom(), list, 1);
    // Lit colours stay within 5/256 .. 247/256.
    const auto red = [](uint32_t v) { return (v >> 16) > 0x20 && ((v >> 8) & 0xFF) < 8 && (v & 0xFF) < 8; };
    EXPECT_EQ(red(canvas.At(16, 16)), c.centre) << std::hex << canvas.At(16, 16);
    bool border = false;
    for (int x = 10; x < 22; ++x)
      for (int y : {7, 8, 9, 23, 24, 25}) border = border || red(canvas.At(x, y));
    EXPECT_EQ(border, c.border);
    EXPECT_EQ(c.centre || c.border, canvas.Lit() > 0);
  }
}

TEST(DEActorDisplayList, PickModesTagPolygonsWithTheActorAndElementOrMaterial) {
  Globals g;
  ChannelScene s;
  AddCamera(s, 0.0f);
  DEActor3D* a = QuadActor(s, "a", 8, 8, 24, 24);
  ASSERT_TRUE(a->InitDList());
  gHiliteActor = 0;
  gGroundShadows = false;
  const uint64_t actorId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a) & 0xFFFFFFFFu) << 32;
  const struct {
    int mode, style;
    uint64_t low;
  } cases[] = {{2, 3, 0x654321u}, {3, 3, 0u}, {3, 8, 0u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.style);
    Canvas canvas;
    gSreeDContext = &canvas.ctx;
    s.scene.fDrawState.modeValue = c.mode;
    a->SetDisplayStyleValue(c.style);
    a->ProcessDList(a->Geom(), a->DList(), 1);
    EXPECT_EQ(canvas.ctx.GetRenderMode(), 9);
    EXPECT_EQ(canvas.ctx.GetPickID(), actorId | c.low);
  }
  s.scene.fDrawState.modeValue = 1;
}

TEST(DEActorDisplayList, ScreenSpacePassProjectsThroughTheCurrentCamera) {
  Globals g;
  gSreeDContext = nullptr;
  figtest::FigureScene f;
  DEScene& scene = f.scene;
  DEActor3D* universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
  universe->SetInternalName("UNIVERSE", false, false);
  scene.AddActorToEnd(universe, false, false);
  scene.fUniverseActor = universe;
  f.hip->SetParentByActor(universe);
  f.figure->SetSkinTypeValue(kSkinLinearBlend);
  ASSERT_TRUE(f.figure->CreateUnimeshStructuresIfNeeded(true));

  auto prop = [&](const char* name, GEOM* geom) {
    DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
    a->SetInternalName(name, false, false);
    scene.AddActorToEnd(a, false, false);
    a->SetParentByActor(universe);
    a->SetGeom(geom);
    EXPECT_TRUE(a->InitDList());
    return a;
  };
  DEActor3D* quad = prop("quad", Quad(0.0f, 0.0f, 0.55f, 0.275f));
  DEActor3D* off = prop("off", Quad(0.0f, 0.0f, 1.0f, 1.0f));
  off->SetOnOff(false, false, false);
  f.chest->SetOnOff(false, false, false);

  // The standard camera: eye at (0, 0, 1.1) looking down -z, a field of
  // view whose half-width is 0.5 at distance 1, over a 640 x 480 view.
  DECamera* camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
  camera->ICamera(2, 2);
  camera->SetInternalName("cam", false, false);
  scene.AddActorToEnd(camera, true, false);
  camera->SetParentByActor(universe);
  scene.SetCurrentCamera(camera, false);
  scene.SetViewFrame(0, 0, 640, 480);

  scene.ComputeScreenSpaceVerts();
  EXPECT_FALSE(scene.ChangeFlags() & DEScene::kComputingScreenVerts) << "held only during the pass";
  // At distance 1.1 one unit spans 640 / 1.1 pixels; y grows downwards.
  ASSERT_EQ(quad->ScreenVertCount(), 4);
  const struct {
    float x, y;
  } want[4] = {{320.0f, 240.0f}, {640.0f, 240.0f}, {640.0f, 80.0f}, {320.0f, 80.0f}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(quad->ScreenVerts()[i].x, want[i].x, 1e-3);
    EXPECT_NEAR(quad->ScreenVerts()[i].y, want[i].y, 1e-3);
  }
  EXPECT_EQ(off->ScreenVertCount(), 0) << "a switched-off prop is left out";
  EXPECT_EQ(f.chest->ScreenVertCount(), f.chest->Geom()->numbVerts) << "figure parts count even when off";
  EXPECT_NE(f.figure->MotionPts(), nullptr) << "the skin is bent while the pass runs";

  scene.FreeScreenSpaceVerts();
  for (DEActor3D* a : {quad, f.hip, f.chest, f.head}) {
    EXPECT_EQ(a->ScreenVertCount(), 0);
    EXPECT_TRUE(a->ScreenVerts().empty());
  }
  EXPECT_EQ(f.figure->MotionPts(), nullptr);
  EXPECT_EQ(f.figure->MotionPtCount(), 0);
}

namespace {

// The hidden-line render switches, put back when a test ends.
struct RenderSwitches {
  int32_t custom = gCustomRendered;
  unsigned char depth = gDoingDepthRender;
  void* resolver = gHidLineResolver;
  DEHidLineResolver settings;
  RenderSwitches() { gHidLineResolver = &settings; }
  ~RenderSwitches() {
    gCustomRendered = custom;
    gDoingDepthRender = depth;
    gHidLineResolver = resolver;
  }
};

}  // namespace

TEST(DEActorDisplayList, BumpSpacesOnlyForHiddenLineRendersThatUseThem) {
  RenderSwitches r;
  ChannelScene s;
  DEActor3D* textured = s.AddActor("textured");
  textured->SetGeom(GEOM_ReadWavefront(figtest::Fixture("material_quad.obj").c_str(), nullptr));
  ASSERT_NE(textured->Geom(), nullptr);
  ASSERT_NE(textured->Geom()->texture, nullptr);
  textured->SetFlag(DEActor3D::kFlagOwnMaterials, true);
  MEMaterial* skin = textured->AddMaterial("Skin");
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(textured->GetMaterialPtr(), skin);
  DEActor3D* plain = QuadActor(s, "plain", 0, 0, 1, 1);
  const struct {
    const char* what;
    DEActor3D* actor;
    bool custom, depth, bumps, scanline, worldSpace;
    int bumpMap;
    bool want;
  } cases[] = {
      {"no hidden-line render", textured, false, false, true, false, true, 1, false},
      {"a depth render", textured, true, true, true, false, true, 1, false},
      {"bumps not used", textured, true, false, false, false, true, 1, false},
      {"no texture coordinates", plain, true, false, true, false, true, 1, false},
      {"world-space points, no bump map", textured, true, false, true, false, true, 0, true},
      {"the scanline engine needs a bump map", textured, true, false, true, true, true, 0, false},
      {"the scanline engine with a bump map", textured, true, false, true, true, true, 2, true},
      {"camera space, no bump map", textured, true, false, true, false, false, 0, false},
      {"camera space with a bump map", textured, true, false, true, false, false, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gCustomRendered = c.custom;
    gDoingDepthRender = c.depth;
    r.settings.fUseBumps = c.bumps;
    r.settings.fScanlineRenderer = c.scanline;
    r.settings.fWorldSpace = c.worldSpace;
    skin->fBumpMapIndex = c.bumpMap;
    EXPECT_EQ(c.actor->NeedsBump(), c.want);
  }
  gHidLineResolver = nullptr;
  gCustomRendered = 1;
  EXPECT_FALSE(textured->NeedsBump()) << "no render settings";
}

// A hidden-line renderer working in world space gets normals and
// back-facing bytes of the world positions; any other gets them in camera
// space.
TEST(DEActorDisplayList, HiddenLineNormalsInWorldOrCameraSpace) {
  RenderSwitches r;
  ChannelScene s;
  DEActor3D* a = QuadActor(s, "a", -1, -1, 1, 1);
  ASSERT_TRUE(a->InitDList());
  a->ApplyParms();
  // A quarter turn about y: the quad's +z normal becomes +x.
  float view[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
  std::memcpy(s.scene.fViewMatrix, view, sizeof view);
  gCustomRendered = 1;
  gDoingDepthRender = 0;
  for (bool worldSpace : {false, true}) {
    SCOPED_TRACE(worldSpace ? "world space" : "camera space");
    r.settings.fWorldSpace = worldSpace;
    a->SetChanged(true);
    ASSERT_TRUE(a->ReMakeDisplayList(view));
    const VERTEX n = a->DList()->displayNormals[0];
    EXPECT_NEAR(std::fabs(n.z), worldSpace ? 1.0f : 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(n.x), worldSpace ? 0.0f : 1.0f, 1e-5f);
  }

  // A mesh-engine mesh sharing the list's normals makes the vertex normals,
  // and the list keeps the array the mesh gives back.
  EDGELIST* list = a->DList();
  ASSERT_NE(list->vnormals, nullptr);
  MEGeom* me = a->MeObject() ? a->MeObject()->Geom() : nullptr;
  ASSERT_NE(me, nullptr);
  me->SetUseExternalNormals(true);
  me->mVertNormals = list->vnormals;
  me->mPolyNormals = list->pnormals;
  r.settings.fWorldSpace = 0;
  a->SetChanged(true);
  ASSERT_TRUE(a->ReMakeDisplayList(view));
  EXPECT_EQ(me->mVertNormals, list->vnormals);
  for (int i = 0; i < 4; ++i) {
    const VERTEX& v = list->vnormals[i];
    EXPECT_NEAR(v.x * v.x + v.y * v.y + v.z * v.z, 1.0f, 1e-4f) << i;
  }
  me->SetUseExternalNormals(false);
  me->mVertNormals = nullptr;
  me->mPolyNormals = nullptr;
}

// Style 4 outlines in the actor's colour; lit or not, no component of an
// edge colour passes 0.99609375.
TEST(DEActorDisplayList, EdgeColoursAreCappedBelowFull) {
  Globals g;
  ChannelScene s;
  AddCamera(s, 25.4f);
  DEActor3D* a = QuadActor(s, "a", -1, -1, 1, 1);
  ASSERT_TRUE(a->InitDList());
  a->ApplyParms();
  a->SetColor(65535, 65535, 65535);
  a->SetDisplayStyleValue(4);
  a->IncludeInDepthCalc(true);
  gHiliteActor = 0;
  gGroundShadows = false;
  gZMin = 0.0f;
  gZMax = 10.0f;
  for (bool depthCue : {false, true}) {
    SCOPED_TRACE(depthCue ? "lit edges" : "plain edges");
    Canvas canvas;
    gSreeDContext = &canvas.ctx;
    gDepthCue = depthCue;
    a->SetChanged(true);
    a->UpdateDlist(s.scene.fViewMatrix);
    a->ProcessDList(a->Geom(), a->DList(), 1);
    const CPB_Point3d c = a->DList()->pairTable->color;
    for (float v : {c.x, c.y, c.z}) {
      EXPECT_LE(v, 0.99609375f);
      if (!depthCue) {
        EXPECT_EQ(v, 0.99609375f) << "white, capped";
      }
    }
  }
}

// A hidden-line render draws nothing itself: the pass hands over a creased
// copy of the geometry and arrays grown by the crease-split vertices, each
// split vertex a copy of the one it came from.
TEST(DEActorDisplayList, HiddenLineBranchHandsOverCreaseSplitArrays) {
  Globals g;
  RenderSwitches r;
  ChannelScene s;
  AddCamera(s, 50.0f);
  GEOM* fold = FoldedQuads();
  DEActor3D* a = s.AddActor("a");
  a->SetCreaseAngle(30.0f);
  a->SetGeom(fold);
  ASSERT_TRUE(a->InitDList());
  a->ApplyParms();
  MEGeom* me = a->MeObject() ? a->MeObject()->Geom() : nullptr;
  ASSERT_NE(me, nullptr);
  const long own = me->NumVerts(false), split = me->NumVerts(true);
  ASSERT_GT(split, own) << "the fold splits its vertices";

  gSreeDContext = nullptr;
  gHiliteActor = 0;
  gCustomRendered = 1;
  a->SetChanged(true);
  ASSERT_EQ(a->UpdateDlist(s.scene.fViewMatrix), 0);
  EDGELIST* list = a->DList();
  a->ProcessDList(a->Geom(), list, 1);
  GEOM* creased = a->CreasedGeom();
  ASSERT_NE(creased, nullptr);
  EXPECT_EQ(creased->numbVerts, split);
  EXPECT_EQ(creased->elems, a->Geom()->elems) << "the arrays are shared";
  // Room for the split vertices behind the mesh's own.
  ASSERT_GE(MEM_GetTotalNumbBlocks(list->worldVerts), split);
  ASSERT_GE(MEM_GetTotalNumbBlocks(list->vertW), split);
  for (long j = 0; own + j < split; ++j) {
    const long from = me->mCreaseVertOrigins[j];
    SCOPED_TRACE(j);
    EXPECT_EQ(list->worldVerts[own + j].x, list->worldVerts[from].x);
    EXPECT_EQ(list->worldVerts[own + j].z, list->worldVerts[from].z);
    EXPECT_EQ(a->Geom()->verts[own + j].x, a->Geom()->verts[from].x) << "the geometry's own points grow too";
  }
  EXPECT_NE(a->Geom()->verts, list->screenVerts) << "the geometry's own points are back";
  EXPECT_EQ(a->Geom()->verts[4].z, -1.0f);
  // The per-vertex normals stay beside the creased copy, one for each
  // vertex split ones included, as the list's creased normals have them.
  const VERTEX* normals = a->VertexNormalArray();
  ASSERT_NE(normals, nullptr) << "the renderer reads them with the creased copy";
  ASSERT_GE(MEM_GetTotalNumbBlocks(normals), split);
  const long listed = std::min<long>(split, MEM_NumbBlocks(list->vnormals));
  ASSERT_GT(listed, 0);
  for (long i = 0; i < listed; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&normals[i], &list->vnormals[i], sizeof(VERTEX)), 0);
    EXPECT_NEAR(normals[i].x * normals[i].x + normals[i].y * normals[i].y + normals[i].z * normals[i].z, 1.0f, 1e-4f);
  }

  // Outside a hidden-line render the creased copy goes with the next update.
  gCustomRendered = 0;
  a->UpdateDlist(s.scene.fViewMatrix);
  EXPECT_EQ(a->CreasedGeom(), nullptr);
}

// Allocator that counts the blocks it has handed out and not yet taken back.
struct LiveBlocks {
  static long live;
  static void Free(void* p) {
    if (p) --live;
    std::free(p);
  }
  static void* Malloc(size_t n) {
    void* p = std::malloc(n);
    if (p) ++live;
    return p;
  }
  static void* Calloc(size_t n, size_t size) {
    void* p = std::calloc(n, size);
    if (p) ++live;
    return p;
  }
  static void* Realloc(void* p, size_t n) {
    void* q = std::realloc(p, n);
    if (!p && q) ++live;
    return q;
  }
};
long LiveBlocks::live = 0;

// A display list refreshed and handed to the hidden-line renderer over and
// over (crease-split arrays, creased copy, vertex normals) holds on to the
// same number of blocks after the hundredth round as after the tenth.
TEST(DEActorDisplayList, ListsRefreshedManyTimesHoldNoMoreMemory) {
  Globals g;
  RenderSwitches r;
  ChannelScene s;
  AddCamera(s, 50.0f);
  GEOM* fold = FoldedQuads();
  DEActor3D* a = s.AddActor("a");
  a->SetCreaseAngle(30.0f);
  a->SetGeom(fold);
  ASSERT_TRUE(a->InitDList());
  a->ApplyParms();
  gSreeDContext = nullptr;
  gHiliteActor = 0;
  for (int custom : {0, 1}) {
    SCOPED_TRACE(custom ? "hidden-line render" : "preview");
    gCustomRendered = custom;
    MEM_MallocFuncs saved{};
    const MEM_MallocFuncs counting = {LiveBlocks::Free, LiveBlocks::Malloc, LiveBlocks::Calloc, LiveBlocks::Realloc};
    MEM_SetMallocFuncs(&counting, &saved);
    LiveBlocks::live = 0;
    long afterTen = 0;
    for (int round = 1; round <= 100; ++round) {
      a->SetChanged(true);
      a->UpdateDlist(s.scene.fViewMatrix);
      a->ProcessDList(a->Geom(), a->DList(), 1);
      if (round == 10) afterTen = LiveBlocks::live;
    }
    const long afterHundred = LiveBlocks::live;
    MEM_SetMallocFuncs(&saved, nullptr);
    EXPECT_EQ(afterHundred, afterTen);
  }
}

// With proxies on, an update refreshes the box list, not the full one, and
// the screen centre follows the geometry's centre through the view.
TEST(DEActorDisplayList, ProxyUpdateRefreshesTheBoxAndTheScreenCentre) {
  Globals g;
  gSreeDContext = nullptr;
  ChannelScene s;
  DEActor3D* a = QuadActor(s, "a", 0, 0, 2, 2);
  ASSERT_TRUE(a->MakeTrackingGeom(2, 2, 2, VERTEX{1, 1, 0}));
  s.AddParm(a, 73, "xTran", 4)->SetValueAllKeys(1.0f);
  a->ApplyParms();
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}};
  std::memcpy(s.scene.fViewMatrix, view, sizeof view);
  ASSERT_NE(a->TrackingDList(), a->DList());
  const VERTEX fullBefore = a->DList()->worldVerts[2];
  gBoxesAlways = true;
  a->SetChanged(true);
  EXPECT_EQ(a->UpdateDlist(view), 0);
  // Corner 1 of the box is (0.5, -0.5, 0.5) scaled by 2 about (1, 1, 0),
  // moved by the actor's x translation.
  EXPECT_FLOAT_EQ(a->TrackingDList()->worldVerts[1].x, 3.0f);
  EXPECT_FLOAT_EQ(a->TrackingDList()->worldVerts[1].y, 0.0f);
  EXPECT_FLOAT_EQ(a->TrackingDList()->worldVerts[1].z, 1.0f);
  EXPECT_EQ(a->DList()->worldVerts[2].x, fullBefore.x) << "the full list is left alone";
  EXPECT_FLOAT_EQ(a->ScreenCentre()[0], 2.0f);
  EXPECT_FLOAT_EQ(a->ScreenCentre()[1], 1.0f);
  EXPECT_FLOAT_EQ(a->ScreenCentre()[2], -5.0f);
}

// An actor dragged as an IK goal draws from its world-space list, made on
// first need with a mesh-engine object of its own.
TEST(DEActorDisplayList, WorldSpaceListIsMadeOnFirstNeed) {
  Globals g;
  gSreeDContext = nullptr;
  ChannelScene s;
  DEActor3D* a = QuadActor(s, "a", 0, 0, 2, 2);
  ASSERT_TRUE(a->InitDList());
  s.AddParm(a, 73, "xTran", 4)->SetValueAllKeys(3.0f);
  a->ApplyParms();
  ASSERT_EQ(a->IkDList(), nullptr);
  a->SetFlag(DEActor3D::kFlagIKWorld, true);
  a->SetChanged(true);
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  EXPECT_TRUE(a->ReMakeDisplayList(view));
  EDGELIST* ik = a->IkDList();
  ASSERT_NE(ik, nullptr);
  EXPECT_NE(ik, a->DList());
  ASSERT_NE(a->MeIkObject(), nullptr);
  EXPECT_STREQ(a->MeIkObject()->fInternalName.c_str(), "a_IK");
  EXPECT_FLOAT_EQ(ik->worldVerts[2].x, 5.0f) << "world positions in the world-space list";
  EXPECT_TRUE(a->ReMakeDisplayList(view));
  EXPECT_EQ(a->IkDList(), ik) << "made once";
  // Lists freed on their own: the next refresh makes the world-space list
  // and its object again, the old object going first.
  a->FreeDList();
  EXPECT_TRUE(a->ReMakeDisplayList(view));
  ASSERT_NE(a->IkDList(), nullptr);
  ASSERT_NE(a->MeIkObject(), nullptr);
  EXPECT_STREQ(a->MeIkObject()->fInternalName.c_str(), "a_IK");
  a->SetFlag(DEActor3D::kFlagIKWorld, false);
}

// Allocator that refuses every request from the n-th on, as a machine that
// runs out of memory part-way through building something would.
struct RefuseFrom {
  static long calls;
  static long refuseAt;
  static bool Refuse() { return ++calls >= refuseAt; }
  static void Free(void* p) { std::free(p); }
  static void* Malloc(size_t n) { return Refuse() ? nullptr : std::malloc(n); }
  static void* Calloc(size_t n, size_t size) { return Refuse() ? nullptr : std::calloc(n, size); }
  static void* Realloc(void* p, size_t n) { return Refuse() ? nullptr : std::realloc(p, n); }
  static int Alert(char) { return 0; }
};
long RefuseFrom::calls = 0;
long RefuseFrom::refuseAt = 0;

// Installs RefuseFrom for one scope.
struct RefusingAllocator {
  MEM_MallocFuncs saved{};
  MEM_AlertProc savedAlert;
  explicit RefusingAllocator(long n) {
    RefuseFrom::calls = 0;
    RefuseFrom::refuseAt = n;
    const MEM_MallocFuncs spy = {RefuseFrom::Free, RefuseFrom::Malloc, RefuseFrom::Calloc, RefuseFrom::Realloc};
    MEM_SetMallocFuncs(&spy, &saved);
    savedAlert = MEM_SetAlertHandler(RefuseFrom::Alert);
  }
  ~RefusingAllocator() {
    MEM_SetMallocFuncs(&saved, nullptr);
    MEM_SetAlertHandler(savedAlert);
  }
};

// Memory running out at every point of making the world-space list in turn:
// when the list was made but its object's creases could not be prepared, the
// refresh answers false (and the update above it -1); running out while the
// list itself is built leaves no list to refresh, which is no failure.
TEST(DEActorDisplayList, WorldSpaceListReportsCreasesItCouldNotPrepare) {
  Globals g;
  gSreeDContext = nullptr;
  const struct {
    const char* what;
    bool tracking;
  } cases[] = {{"full list", false}, {"tracking list", true}};
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int creaseFailures = 0;
    bool clean = false;
    for (long n = 1; n < 500 && !clean; ++n) {
      SCOPED_TRACE(n);
      ChannelScene s;
      DEActor3D* a = QuadActor(s, "a", 0, 0, 2, 2);
      if (c.tracking) {
        ASSERT_TRUE(a->MakeTrackingGeom(2, 2, 2, VERTEX{1, 1, 0}));
      } else {
        ASSERT_TRUE(a->InitDList());
      }
      s.AddParm(a, 73, "xTran", 4)->SetValueAllKeys(3.0f);
      a->ApplyParms();
      a->SetFlag(DEActor3D::kFlagIKWorld, true);
      a->SetChanged(true);
      bool made = true;
      {
        RefusingAllocator refusing(n);
        if (c.tracking)
          a->ReMakeTrackingDisplayList(view);
        else
          made = a->ReMakeDisplayList(view);
        clean = RefuseFrom::calls < n;
      }
      EDGELIST* ik = c.tracking ? a->IkTrackingDList() : a->IkDList();
      MEObject* object = c.tracking ? a->MeIkTrackingObject() : a->MeIkObject();
      if (clean) {
        EXPECT_EQ(gMemAllocFailed, 0);
        EXPECT_TRUE(made);
        ASSERT_NE(ik, nullptr);
        EXPECT_FLOAT_EQ(ik->worldVerts[c.tracking ? 1 : 2].x, 5.0f);
      } else if (ik && object && object->Geom() && !(object->Geom()->mFlags & MEGeom::kCreaseDataValid)) {
        // The object exists but its crease data could not be made.
        ++creaseFailures;
        EXPECT_EQ(gMemAllocFailed, 1);
        EXPECT_FALSE(made && !c.tracking) << "the tracking refresh has no answer";
        EXPECT_EQ(ik->worldVerts[1].x, 0.0f) << "the refresh ends there";
        EXPECT_EQ(a->UpdateDlist(view), -1);
      } else {
        EXPECT_TRUE(made);
      }
      gMemAllocFailed = 0;
      a->SetFlag(DEActor3D::kFlagIKWorld, false);
    }
    EXPECT_TRUE(clean);
    EXPECT_GT(creaseFailures, 0);
  }
}

// Building the display lists fails as a whole when the crease edges of the
// main object cannot be made, so callers do not draw from half-made data.
TEST(DEActorDisplayList, InitDListReportsCreasesItCouldNotPrepare) {
  Globals g;
  gSreeDContext = nullptr;
  int creaseFailures = 0;
  bool clean = false;
  for (long n = 1; n < 500 && !clean; ++n) {
    SCOPED_TRACE(n);
    ChannelScene s;
    DEActor3D* a = QuadActor(s, "a", 0, 0, 2, 2);
    bool made = false;
    {
      RefusingAllocator refusing(n);
      made = a->InitDList();
      clean = RefuseFrom::calls < n;
    }
    MEObject* object = a->MeObject();
    if (clean) {
      EXPECT_TRUE(made);
      ASSERT_NE(object, nullptr);
      EXPECT_TRUE(object->Geom()->mFlags & MEGeom::kCreaseDataValid);
    } else if (a->DList() && object && object->Geom() && !(object->Geom()->mFlags & MEGeom::kCreaseDataValid)) {
      ++creaseFailures;
      EXPECT_FALSE(made);
    }
    gMemAllocFailed = 0;
  }
  EXPECT_TRUE(clean);
  EXPECT_GT(creaseFailures, 0);
}

// The ground shadow is drawn (in the shadow colour of the edge dictionary)
// only in a perspective view, for an actor other than the ground that
// casts shadows, and not while picking by element.
TEST(DEActorDisplayList, GroundShadowOnlyWhereItBelongs) {
  Globals g;
  const struct {
    const char* what;
    const char* name;
    float focalMm;
    bool casts;
    int mode;
    bool shadow;
  } cases[] = {
      {"a shadow", "box", 50.0f, true, 1, true},
      {"orthographic view", "box", 0.0f, true, 1, false},
      {"the ground itself", "GROUND", 50.0f, true, 1, false},
      {"casts no shadow", "box", 50.0f, false, 1, false},
      {"picking by element", "box", 50.0f, true, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelScene s;
    AddCamera(s, c.focalMm);
    DEActor3D* a = QuadActor(s, c.name, -1, -1, 1, 1);
    ASSERT_TRUE(a->InitDList());
    a->SetFlag(DEActor3D::kFlagCastsShadows, c.casts);
    a->SetDisplayStyleValue(3);  // filled, no edge pass after
    Canvas canvas;
    gSreeDContext = &canvas.ctx;
    gHiliteActor = 0;
    gDepthCue = false;
    gGroundShadows = true;
    s.scene.fDrawState.modeValue = c.mode;
    ASSERT_TRUE(EDGE_MakeRecords(a->DList(), a->Geom()));
    a->DList()->pairTable->color = CPB_Point3d{0.5f, 0.5f, 0.5f};
    a->ProcessDList(a->Geom(), a->DList(), 1);
    const float want = c.shadow ? 1.0f / 256.0f : 0.5f;
    EXPECT_FLOAT_EQ(a->DList()->pairTable->color.x, want);
    s.scene.fDrawState.modeValue = 1;
  }
}

namespace {

// A mesh of the given positions and elements (corner lists, each with its
// element type), with a default material.
GEOM* MeshOf(const std::vector<VERTEX>& positions, const std::vector<std::pair<std::vector<long>, char>>& elements) {
  GEOM* g = new GEOM(32);
  g->numbVerts = static_cast<long>(positions.size());
  EXPECT_EQ(g->AllocMembers(true), 0);
  for (size_t i = 0; i < positions.size(); ++i) g->verts[i] = positions[i];
  for (const auto& e : elements) {
    std::vector<long> corners = e.first;
    GEOM_AddElemAsSets(g, corners.data(), static_cast<long>(corners.size()), nullptr, 0, e.second, nullptr, 0,
                       nullptr, 0);
  }
  GEOM_MakeDefaultMaterial(g);
  return g;
}

// Three quads in a row: the first two meet almost flat (a smooth edge), the
// third is folded up square (a sharp edge).
GEOM* FoldedStrip() {
  return MeshOf({{0, 0, 0}, {0, 1, 0}, {1, 0, 0.05f}, {1, 1, 0.05f}, {2, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, 1, 1}},
                {{{0, 2, 3, 1}, GEOM_ELEM_POLY}, {{2, 4, 5, 3}, GEOM_ELEM_POLY}, {{4, 6, 7, 5}, GEOM_ELEM_POLY}});
}

// Two quads folded square, a line over them and two points.
GEOM* FoldWithLineAndPoints() {
  return MeshOf({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {3, 0, 0}, {3, 1, 0}},
                {{{0, 2, 3, 1}, GEOM_ELEM_POLY},
                 {{2, 4, 5, 3}, GEOM_ELEM_POLY},
                 {{6, 7}, GEOM_ELEM_LINE},
                 {{6, 7}, GEOM_ELEM_POINTS}});
}

GEOM* SharedCornerCube() { return GEOM_ReadWavefront(figtest::Fixture("crease_cube_shared.obj").c_str(), nullptr); }

template <class T>
void ExpectSameBlock(const T* a, const T* b, long n, const char* what) {
  ASSERT_EQ(a == nullptr, b == nullptr) << what;
  if (!a) return;
  EXPECT_EQ(0, std::memcmp(a, b, sizeof(T) * static_cast<size_t>(n))) << what;
}

}  // namespace

// The mesh engine's object made for an actor carries the crease data and
// normals that taking the mesh with crease data of its own, then making it
// again from the actor's edge record, gave.
TEST(DEActorDisplayList, MeshEngineObjectHasTheCreaseDataOfTheListAlone) {
  struct Case {
    const char* name;
    GEOM* (*make)();
  };
  const Case cases[] = {
      {"cube with shared corners", SharedCornerCube},
      {"strip with a smooth and a sharp edge", FoldedStrip},
      {"fold with a line and points", FoldWithLineAndPoints},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelScene s;
    DEActor3D* a = s.AddActor("a");
    GEOM* mesh = c.make();
    ASSERT_NE(mesh, nullptr);
    a->SetGeom(mesh);
    ASSERT_TRUE(a->InitDList());
    MEGeom* made = a->MeObject() ? a->MeObject()->Geom() : nullptr;
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->mFlags & MEGeom::kCreaseDataValid);

    // The same steps the old way, on a copy of the mesh and a list of its own.
    GEOM* copy = GEOM_Copy(a->Geom(), GEOM_COPY_KEEP_MTLS);
    ASSERT_NE(copy, nullptr);
    EDGELIST* list = EDGE_BuildEdgeList(copy);
    ASSERT_NE(list, nullptr);
    MEGeom old;
    old.mCreaseAngle = made->mCreaseAngle;
    ASSERT_EQ(old.SetGeom(copy, false), 0);
    old.ClearEdgeSmoothing();
    ASSERT_EQ(old.GenerateCreaseData(list), 0);

    ASSERT_EQ(made->mNumCreaseVerts, old.mNumCreaseVerts);
    EXPECT_GT(made->mNumCreaseVerts, 0);
    EXPECT_EQ(made->mFlags, old.mFlags);
    const long numSets = copy->numbSets;
    const long n = copy->numbVerts + old.mNumCreaseVerts;
    ExpectSameBlock(made->mCreaseSets, old.mCreaseSets, numSets, "corner indices");
    ExpectSameBlock(made->mCreaseVertOrigins, old.mCreaseVertOrigins, old.mNumCreaseVerts, "origins");
    ExpectSameBlock(made->mVertNormals, old.mVertNormals, n, "vertex normals");
    ExpectSameBlock(made->mPolyNormals, old.mPolyNormals, copy->numbElems, "polygon normals");
    ExpectSameBlock(a->DList()->baseVerts, list->baseVerts, n, "positions with the crease vertices");
    if (old.mCreaseTVerts) ExpectSameBlock(made->mCreaseTVerts, old.mCreaseTVerts, n, "texture coordinates");
    ASSERT_EQ(made->mEdgeList.NumEdges(), old.mEdgeList.NumEdges());
    for (long i = 0; i < old.mEdgeList.NumEdges(); ++i) {
      const MEEdge& x = *made->mEdgeList.Edge(i);
      const MEEdge& y = *old.mEdgeList.Edge(i);
      EXPECT_EQ(x.mFlags, y.mFlags) << "edge " << i;
      ASSERT_EQ(x.mCreaseData == nullptr, y.mCreaseData == nullptr) << "edge " << i;
      if (x.mCreaseData) {
        EXPECT_EQ(x.mCreaseData->mP1V1, y.mCreaseData->mP1V1) << "edge " << i;
        EXPECT_EQ(x.mCreaseData->mP1V2, y.mCreaseData->mP1V2) << "edge " << i;
        EXPECT_EQ(x.mCreaseData->mP2V1, y.mCreaseData->mP2V1) << "edge " << i;
        EXPECT_EQ(x.mCreaseData->mP2V2, y.mCreaseData->mP2V2) << "edge " << i;
      }
    }
    old.SetGeom(nullptr, false);
    EDGE_FreeEdgeList(list);
    GEOM_Free(copy);
  }
}

// Actors drawn one after another into one software context: each polygon is
// drawn in the material of its own actor, and malformed polygons (too few
// corners, points that are not numbers or lie at infinity) fill nothing and
// leave the mesh as it was.
TEST(DEActorDisplayList, TwoPropsOfTwoMaterialsInOneContext) {
  Globals kept;
  ChannelScene s;
  ScreenView(s);
  struct Prop {
    const char* actor;
    const char* material;
    float x0, x1;
    MEMaterialColor4 ka;
    DEActor3D* a = nullptr;
  } props[] = {{"brass_prop", "Brass", 2, 14, {1, 0, 0, 1}}, {"glass_prop", "Glass", 18, 30, {0, 0, 1, 1}}};
  for (Prop& p : props) {
    p.a = s.AddActor(p.actor);
    p.a->SetGeom(NamedQuad(p.material, p.x0, 4, p.x1, 28));
    p.a->SetFlag(DEActor3D::kFlagOwnMaterials, true);
    MEMaterial* m = p.a->AddMaterial(p.material);
    ASSERT_NE(m, nullptr);
    m->fKaColor = p.ka;
    m->fKdColor = MEMaterialColor4(0, 0, 0, 1);
    m->fKsColor = MEMaterialColor4(0, 0, 0, 1);
    ASSERT_TRUE(p.a->InitDList());
    EDGELIST* list = p.a->DList();
    for (int i = 0; i < 4; ++i) list->screenVerts[i] = p.a->Geom()->verts[i];
  }
  const int styles[] = {8, 5, 15};
  for (int style : styles) {
    SCOPED_TRACE(style);
    Canvas canvas;
    gSreeDContext = &canvas.ctx;
    for (Prop& p : props) {
      p.a->SetDisplayStyleValue(style);
      p.a->ProcessDList(p.a->Geom(), p.a->DList(), 1);
    }
    // Brass is red, glass blue, each over its own region only.
    for (int y = 8; y < 24; y += 3) {
      for (int x = 5; x < 12; ++x) {
        const uint32_t v = canvas.At(x, y);
        EXPECT_GT(v >> 16, 0x80u) << std::hex << x << "," << y << " " << v;
        EXPECT_LT(v & 0xFFu, 0x20u) << std::hex << x << "," << y << " " << v;
      }
      for (int x = 21; x < 28; ++x) {
        const uint32_t v = canvas.At(x, y);
        EXPECT_GT(v & 0xFFu, 0x80u) << std::hex << x << "," << y << " " << v;
        EXPECT_LT(v >> 16, 0x20u) << std::hex << x << "," << y << " " << v;
      }
      EXPECT_EQ(canvas.At(16, y), 0u);
    }
  }
}

// Two figures whose hips each carry two materials of the same two names
// ("Skin" opaque, "Cloth" see-through) in colours of their own: each polygon
// is drawn with its own figure's material of its own name, at that
// material's opacity.
TEST(DEActorDisplayList, TwoFiguresOfTwoMaterialsEachDrawTheirOwn) {
  Globals kept;
  figtest::FigureScene fs;
  DEFigure* figures[2] = {fs.figure, fs.AddSecondFigure()};
  auto* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &fs.scene, nullptr));
  fs.scene.AddActorToEnd(cam, false, false);
  auto* focal = static_cast<DEParm*>(DEScene::CreateObject(73, &fs.scene, nullptr));
  cam->AddParm(focal, false);
  focal->IParm("focal", 1, 4, cam, 0);
  focal->SetValueAllKeys(0.0f);  // orthographic: the screen points are drawn where they stand
  fs.scene.fCurrentCamera = cam;
  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  std::memcpy(fs.scene.fViewMatrix, identity, sizeof identity);
  std::memcpy(fs.scene.fProjectionMatrix, identity, sizeof identity);
  gHiliteActor = 0;
  gDepthCue = false;
  gGroundShadows = false;
  const struct {
    float y0, y1;
    MEMaterialColor4 skin, cloth;
    float clothTMax;
  } looks[2] = {{2, 14, {1, 0, 0, 1}, {0, 1, 0, 1}, 0.5f}, {18, 30, {0, 0, 1, 1}, {1, 1, 1, 1}, 1.0f}};
  DEActor3D* hips[2];
  for (int f = 0; f < 2; ++f) {
    // Skin on the left quad, cloth on the right.
    GEOM* g = MeshOf({{2, looks[f].y0, 0}, {14, looks[f].y0, 0}, {14, looks[f].y1, 0}, {2, looks[f].y1, 0},
                      {18, looks[f].y0, 0}, {30, looks[f].y0, 0}, {30, looks[f].y1, 0}, {18, looks[f].y1, 0}},
                     {{{0, 1, 2, 3}, GEOM_ELEM_POLY}, {{4, 5, 6, 7}, GEOM_ELEM_POLY}});
    g->ElemAt(0)->material = static_cast<short>(g->AddMaterialName("Skin"));
    g->ElemAt(1)->material = static_cast<short>(g->AddMaterialName("Cloth"));
    hips[f] = figures[f]->RootActor();
    hips[f]->SetGeom(g);
    ASSERT_TRUE(hips[f]->InitDList());
    for (long i = 0; i < g->NumMaterials(); ++i) {
      MEMaterial* m = figures[f]->AddMaterial(g->Material(i));
      ASSERT_NE(m, nullptr);
      const bool skin = std::strcmp(g->Material(i)->Name(), "Skin") == 0;
      m->fKaColor = skin ? looks[f].skin : looks[f].cloth;
      m->fKdColor = MEMaterialColor4(0, 0, 0, 1);
      m->fKsColor = MEMaterialColor4(0, 0, 0, 1);
      m->fTMax = skin ? 0.0f : looks[f].clothTMax;
    }
    EDGELIST* list = hips[f]->DList();
    for (int i = 0; i < 8; ++i) {
      list->screenVerts[i] = g->verts[i];
      list->vertW[i] = 1.0f;
    }
  }
  // Mean of each channel over a block inside a polygon (see-through
  // materials are drawn as a screen pattern).
  const auto mean = [](const Canvas& c, int x0, int y0, int channelShift) {
    long sum = 0;
    for (int y = y0; y < y0 + 6; ++y)
      for (int x = x0; x < x0 + 6; ++x) sum += (c.At(x, y) >> channelShift) & 0xFF;
    return sum / 36;
  };
  for (int style : {5, 8}) {
    SCOPED_TRACE(style);
    Canvas canvas;
    gSreeDContext = &canvas.ctx;
    for (DEActor3D* hip : hips) {
      hip->SetDisplayStyleValue(style);
      hip->ProcessDList(hip->Geom(), hip->DList(), 1);
    }
    const struct {
      const char* what;
      int x, y;
      long lo[3], hi[3];  // red, green, blue
    } regions[] = {
        {"first figure's skin: red", 5, 5, {0xE0, 0, 0}, {0xFF, 0x20, 0x20}},
        {"first figure's cloth: green at half", 21, 5, {0, 0x60, 0}, {0x20, 0x90, 0x20}},
        {"second figure's skin: blue", 5, 21, {0, 0, 0xE0}, {0x20, 0x20, 0xFF}},
        {"second figure's cloth: white at a tenth", 21, 21, {0x0C, 0x0C, 0x0C}, {0x28, 0x28, 0x28}},
    };
    for (const auto& r : regions) {
      SCOPED_TRACE(r.what);
      const long got[3] = {mean(canvas, r.x, r.y, 16), mean(canvas, r.x, r.y, 8), mean(canvas, r.x, r.y, 0)};
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(got[k], r.lo[k]) << k;
        EXPECT_LE(got[k], r.hi[k]) << k;
      }
    }
    EXPECT_EQ(canvas.At(16, 16), 0u) << "nothing between the polygons";
  }
  gSreeDContext = nullptr;
}

TEST(DEActorDisplayList, MalformedPolygonsFillNothing) {
  Globals kept;
  ChannelScene s;
  ScreenView(s);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  GEOM* g = new GEOM(32);
  g->numbVerts = 6;
  ASSERT_EQ(g->AllocMembers(true), 0);
  const VERTEX v[6] = {{4, 4, 0}, {20, 4, 0}, {nan, 20, 0}, {inf, -inf, 0}, {8, 8, 0}, {1e30f, 1e30f, 0}};
  for (int i = 0; i < 6; ++i) g->verts[i] = v[i];
  long one[1] = {0}, two[2] = {0, 1}, tri[3] = {0, 1, 2}, quad[4] = {3, 4, 5, 0};
  GEOM_AddElemAsSets(g, one, 1, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, two, 2, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, tri, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, quad, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  DEActor3D* a = s.AddActor("broken");
  a->SetGeom(g);
  ASSERT_TRUE(a->InitDList());
  EDGELIST* list = a->DList();
  for (int i = 0; i < 6; ++i) {
    list->screenVerts[i] = a->Geom()->verts[i];
    list->vertW[i] = 1.0f;
  }
  for (int style : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14, 15}) {
    SCOPED_TRACE(style);
    Canvas canvas;
    gSreeDContext = &canvas.ctx;
    a->SetDisplayStyleValue(style);
    a->ProcessDList(a->Geom(), list, 1);
    // Only the sound edge along y = 4 and the lines from (4, 4) and (8, 8)
    // out along the diagonal to the far corner may show.
    for (int y = 7; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        if (std::abs(x - y) > 3) {
          EXPECT_EQ(canvas.At(x, y), 0u) << x << "," << y;
        }
      }
    a->ProcessDList(a->Geom(), list, 0);
  }
  // The line pass too.
  gSreeDContext = nullptr;
  a->ProcessDList(a->Geom(), list, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(std::memcmp(&a->Geom()->verts[i], &v[i], sizeof(VERTEX)), 0) << i;
}
