// Actors drawn one after another into one software context: each polygon is
// drawn in the material of its own actor, and malformed polygons (too few
// corners, points that are not numbers or lie at infinity) fill nothing and
// leave the mesh as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "CPB_Context3d.h"
#include "BPixMap.h"
#include "CPB_Offscreen.h"
#include "DELight.h"
#include "ChannelScene.h"
#include "DECamera.h"
#include "DEContextMaterial.h"
#include "DEDisplayGlobals.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "MEMaterial.h"

namespace {

// A quad over (x0, y0)-(x1, y1) at z 0 whose one material is named name.
GEOM* NamedQuad(const char* name, float x0, float y0, float x1, float y1) {
  GEOM* g = new GEOM(32);
  g->numbVerts = 4;
  EXPECT_EQ(g->AllocMembers(true), 0);
  const VERTEX v[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
  for (int i = 0; i < 4; ++i) g->verts[i] = v[i];
  const long m = g->AddMaterialName(name);
  long quad[4] = {0, 1, 2, 3};
  GEOM_AddElemAsSets(g, quad, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  g->ElemAt(0)->material = m;
  return g;
}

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
};

struct Saved {
  CPB_Context3d* context = gSreeDContext;
  unsigned char hilite = gHiliteActor;
  bool depthCue = gDepthCue, ground = gGroundShadows;
  ~Saved() {
    gSreeDContext = context;
    gHiliteActor = hilite;
    gDepthCue = depthCue;
    gGroundShadows = ground;
  }
};

}  // namespace

TEST(ActorDrawMaterials, TwoPropsOfTwoMaterialsInOneContext) {
  Saved saved;
  ChannelScene s;
  auto* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  s.Adopt(cam, "CAM");
  s.AddParm(cam, 73, "focal", 4)->SetValueAllKeys(0.0f);
  s.scene.fCurrentCamera = cam;
  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  std::memcpy(s.scene.fViewMatrix, identity, sizeof identity);
  std::memcpy(s.scene.fProjectionMatrix, identity, sizeof identity);
  gHiliteActor = 0;
  gDepthCue = false;
  gGroundShadows = false;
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

TEST(ActorDrawMaterials, MalformedPolygonsFillNothing) {
  Saved saved;
  ChannelScene s;
  auto* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  s.Adopt(cam, "CAM");
  s.AddParm(cam, 73, "focal", 4)->SetValueAllKeys(0.0f);
  s.scene.fCurrentCamera = cam;
  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  std::memcpy(s.scene.fViewMatrix, identity, sizeof identity);
  std::memcpy(s.scene.fProjectionMatrix, identity, sizeof identity);
  gHiliteActor = 0;
  gDepthCue = false;
  gGroundShadows = false;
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
