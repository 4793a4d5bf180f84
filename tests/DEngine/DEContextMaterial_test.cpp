// The material state the preview drawing sets per display style, group and
// collision display, and the drawing utilities around the software context.
#include <gtest/gtest.h>

#include <cstring>

#include "BPixMap.h"
#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "ChannelScene.h"
#include "DEContextMaterial.h"
#include "DELight.h"
#include "DESceneBackground.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MEMaterial.h"

namespace {

// The context under test is gSreeDContext while it lives.
struct ContextScope {
  CPB_Context3d ctx;
  CPB_Context3d* saved;
  // The initializer runs before the body, so saved holds the outer context and not ctx.
  ContextScope() : saved(gSreeDContext) { gSreeDContext = &ctx; }
  // The body of a destructor runs before the members are destroyed, so the global is restored
  // while ctx still exists.
  ~ContextScope() { gSreeDContext = saved; }
};

// The default initializer of saved reads the global before the constructor body changes it.
struct DepthCueScope {
  bool saved = gDepthCue;
  explicit DepthCueScope(bool on) { gDepthCue = on; }
  ~DepthCueScope() { gDepthCue = saved; }
};

MEMaterial* Material() {
  auto* m = new MEMaterial();
  m->fKdColor = MEMaterialColor4(0.5f, 0.25f, 1.0f, 0.5f);
  m->fKaColor = MEMaterialColor4(0.2f, 0.4f, 0.6f, 1.0f);
  m->fKsColor = MEMaterialColor4(1.0f, 1.0f, 1.0f, 0.25f);
  m->fReflectionColor = MEMaterialColor4(0.0f, 1.0f, 0.0f, 1.0f);
  m->fNsExponent = 3.0f;
  m->fTMax = 0.0f;
  m->fTextureMapIndex = 0;
  m->fReflectionMapIndex = 0;
  return m;
}

// The tolerance leaves room for scaling 16-bit colours: 32768 / 65535 is 0.5000076 and still
// passes as 0.5.
void ExpectColor(const CPB_Point3d& c, float r, float g, float b, const char* what) {
  EXPECT_NEAR(c.x, r, 1e-5f) << what;
  EXPECT_NEAR(c.y, g, 1e-5f) << what;
  EXPECT_NEAR(c.z, b, 1e-5f) << what;
}

const RGBColor kActorColour = {32768, 16384, 0};  // (0.5, 0.25, 0)

// A geometry of two triangles; element 1 carries group bit 0.
GEOM* TwoTriangles() {
  GEOM* g = new GEOM(32);
  VERTEX v[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  g->numbVerts = 4;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
  EXPECT_EQ(g->AllocMembers(true), 0);
  for (int i = 0; i < 4; ++i) g->verts[i] = v[i];
  long a[3] = {0, 1, 2}, b[3] = {0, 2, 3};
  // One group word for each element: 0 leaves element 0 unmarked, 1 sets bit 0 for element 1.
  unsigned long none = 0, first = 1;
  GEOM_AddElemAsSets(g, a, 3, nullptr, 0, GEOM_ELEM_POLY, &none, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, b, 3, nullptr, 0, GEOM_ELEM_POLY, &first, 0, nullptr, 0);
  GEOM_MakeDefaultMaterial(g);
  return g;
}

}  // namespace

TEST(DEContextMaterial, EachStyleSetsItsRenderModeColoursAndDiffuse) {
  ContextScope cs;
  ChannelScene s;
  std::unique_ptr<MEMaterial> m(Material());
  // Emissive 0.5, 0.25, 0 is the actor colour, used with no diffuse or specular; 0.2, 0.4, 0.6 is
  // the material's ambient colour. Style 3 appears twice because depth cueing changes its render
  // mode from 3 to 0.
  const struct {
    int style;
    bool depthCue;
    int mode;
    CPB_Point3d emissive, diffuse, specular;
  } cases[] = {
      {3, false, 3, {0.5f, 0.25f, 0}, {0, 0, 0}, {0, 0, 0}},
      {3, true, 0, {0.5f, 0.25f, 0}, {0, 0, 0}, {0, 0, 0}},
      {5, false, 0, {0.2f, 0.4f, 0.6f}, {0.25f, 0.125f, 0.5f}, {0.25f, 0.25f, 0.25f}},
      {14, false, 0, {0.2f, 0.4f, 0.6f}, {0.25f, 0.125f, 0.5f}, {0.25f, 0.25f, 0.25f}},
      {8, false, 3, {0.2f, 0.4f, 0.6f}, {0.25f, 0.125f, 0.5f}, {0.25f, 0.25f, 0.25f}},
      {15, false, 3, {0.2f, 0.4f, 0.6f}, {0.25f, 0.125f, 0.5f}, {0.25f, 0.25f, 0.25f}},
      {6, false, 7, {0, 0, 0}, {0.25f, 0.125f, 0.5f}, {0.25f, 0.25f, 0.25f}},
      {7, false, 2, {0, 0, 0}, {0.25f, 0.125f, 0.5f}, {0.25f, 0.25f, 0.25f}},
      {16, false, 2, {0, 0, 0}, {0.25f, 0.125f, 0.5f}, {0.25f, 0.25f, 0.25f}},
      {10, false, 0, {0.2f, 0.4f, 0.6f}, {0.25f, 0.125f, 0.5f}, {0.25f, 0.25f, 0.25f}},
      {11, false, 0, {0.5f, 0.25f, 0}, {0, 0, 0}, {0, 0, 0}},
      {13, false, 0, {0.5f, 0.25f, 0}, {0, 0, 0}, {0, 0, 0}},
      {1, false, 3, {0.5f, 0.25f, 0}, {0, 0, 0}, {0, 0, 0}},
      {2, false, 3, {0.5f, 0.25f, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  // The context is shared by all rows, so each call must also replace what the row before it left,
  // such as the light cache of 2 after style 13.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    DepthCueScope cue(c.depthCue);
    // 9 lies outside the range of the expected colours, so a diffuse that was not written fails
    // the check.
    CPB_Point3d diffuse = {9, 9, 9};
    SetContextMaterial(m.get(), kActorColour, &diffuse, static_cast<DEScene::DE_DISPLAY_STYLE>(c.style), &s.scene,
                       nullptr, nullptr, 0);
    EXPECT_EQ(cs.ctx.GetRenderMode(), c.mode);
    ExpectColor(cs.ctx.GetEmissiveColor(), c.emissive.x, c.emissive.y, c.emissive.z, "emissive");
    ExpectColor(diffuse, c.diffuse.x, c.diffuse.y, c.diffuse.z, "diffuse");
    ExpectColor(cs.ctx.GetSpecularColor(), c.specular.x, c.specular.y, c.specular.z, "specular");
    float exponent = 0, strength = 0;
    cs.ctx.GetSpecularParams(exponent, strength);
    // The material's exponent of 3 reaches the context ten times as large.
    EXPECT_FLOAT_EQ(exponent, 30.0f);
    EXPECT_EQ(cs.ctx.GetLightCache(), c.style == 11 || c.style == 13 ? 2u : 0u);
    // Opacity follows fTMax, which is 0 here; the diffuse alpha of 0.5 scales the colour and
    // leaves this at 1.
    EXPECT_FLOAT_EQ(cs.ctx.GetAlpha(), 1.0f);
  }
}

TEST(DEContextMaterial, SpecialCasesBeforeTheStyle) {
  ContextScope cs;
  ChannelScene s;
  std::unique_ptr<MEMaterial> m(Material());
  CPB_Point3d diffuse = {9, 9, 9};

  // A null material changes only the light cache.
  cs.ctx.SetLightCache(3);
  // The mode and the light cache start at values that the call would visibly change if it touched
  // them.
  cs.ctx.SetRenderMode(5);
  SetContextMaterial(nullptr, kActorColour, &diffuse, DEScene::kStyleShaded, &s.scene, nullptr, nullptr, 0);
  EXPECT_EQ(cs.ctx.GetLightCache(), 0u);
  EXPECT_EQ(cs.ctx.GetRenderMode(), 5);
  ExpectColor(diffuse, 9, 9, 9, "untouched");

  // Picking and vertex painting: render mode 9 and nothing else.
  for (int mode : {2, 3, 4})
    for (int style : {1, 3, 5, 10, 17}) {
      // Mode and style are packed into one number: mode 3 with style 17 is traced as 317.
      SCOPED_TRACE(mode * 100 + style);
      s.scene.fDrawState.modeValue = mode;
      // Set again before each call, so that a change made by any one pair of mode and style shows.
      // The diffuse still holds its 9s because no call so far has written it.
      cs.ctx.SetEmissiveColor(CPB_Point3d{0.3f, 0.3f, 0.3f});
      SetContextMaterial(m.get(), kActorColour, &diffuse, static_cast<DEScene::DE_DISPLAY_STYLE>(style), &s.scene,
                         nullptr, nullptr, 0);
      EXPECT_EQ(cs.ctx.GetRenderMode(), 9);
      ExpectColor(cs.ctx.GetEmissiveColor(), 0.3f, 0.3f, 0.3f, "emissive kept");
      ExpectColor(diffuse, 9, 9, 9, "diffuse kept");
    }
  // Without this the cases below would stop at render mode 9.
  s.scene.fDrawState.modeValue = 1;

  // The screen-space display pass: white emissive, no diffuse, no lighting.
  s.scene.SetChangeFlag(DEScene::kScreenSpaceDisplay);
  SetContextMaterial(m.get(), kActorColour, &diffuse, DEScene::kStyleShaded, &s.scene, nullptr, nullptr, 0);
  ExpectColor(cs.ctx.GetEmissiveColor(), 1, 1, 1, "emissive");
  ExpectColor(diffuse, 0, 0, 0, "diffuse");
  EXPECT_EQ(cs.ctx.GetLightCache(), 2u);
  EXPECT_EQ(cs.ctx.GetRenderMode(), 0);
  // The flag takes precedence over the style, so it must be cleared before the shaded case that
  // follows.
  s.scene.ClearChangeFlag(DEScene::kScreenSpaceDisplay);

  // A fully transparent material still shows at 0.1.
  m->fTMax = 1.0f;
  SetContextMaterial(m.get(), kActorColour, &diffuse, DEScene::kStyleShaded, &s.scene, nullptr, nullptr, 0);
  EXPECT_NEAR(cs.ctx.GetAlpha(), 0.1f, 1e-6f);
  // The line scanner has an opacity of its own, 128, which is not a tenth of the full range as the
  // alpha is.
  EXPECT_EQ(cs.ctx.GetScannerLines()->opacity, 128u);
}

TEST(DEContextMaterial, GroupDisplayMarksTheGroupActorsElements) {
  ContextScope cs;
  ChannelScene s;
  std::unique_ptr<MEMaterial> m(Material());
  DEActor3D* grouped = s.AddActor("grouped");
  DEActor3D* other = s.AddActor("other");
  grouped->SetGeom(TwoTriangles());
  other->SetGeom(TwoTriangles());
  // An element counts as marked when its actor is the group actor and its group word at
  // groupWordIndex shares a bit with groupMask: 1 & 1 for element 1, 0 & 1 for element 0.
  DESceneDrawState& d = s.scene.fDrawState;
  d.groupDisplay = 1;
  d.groupActor = grouped;
  d.groupWordIndex = 0;
  d.groupMask = 1;
  // Each row after the first breaks one condition of the mark: the bit, the actor, or the presence
  // of the word. An index of 5 lies past the single word an element has and counts as unmarked.
  const struct {
    const char* what;
    DEActor3D* actor;
    long element;
    int word;
    CPB_Point3d diffuse;
  } cases[] = {
      {"marked element of the group actor", grouped, 1, 0, {1.0f, 0.1f, 0.1f}},
      {"unmarked element", grouped, 0, 0, {0.2f, 0.2f, 0.2f}},
      {"another actor", other, 1, 0, {0.2f, 0.2f, 0.2f}},
      {"a group word the element does not have", grouped, 1, 5, {0.2f, 0.2f, 0.2f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    d.groupWordIndex = c.word;
    CPB_Point3d diffuse = {9, 9, 9};
    SetContextMaterial(m.get(), kActorColour, &diffuse, DEScene::kStyleShaded, &s.scene,
                       c.actor->Geom()->ElemAt(c.element), c.actor, c.element);
    ExpectColor(diffuse, c.diffuse.x, c.diffuse.y, c.diffuse.z, "diffuse");
    ExpectColor(cs.ctx.GetEmissiveColor(), 0, 0, 0, "emissive");
  }
  // Hidden-line style: a selected (marked) element shows red, others keep
  // the background.
  d.groupWordIndex = 0;
  DE_SetBackgroundColor(&s.scene, 0.5f, 0.5f, 0.5f);
  // This style puts its colour into the emissive, and the diffuse pointer may be null.
  SetContextMaterial(m.get(), kActorColour, nullptr, DEScene::kStyleHiddenLine, &s.scene, grouped->Geom()->ElemAt(1),
                     grouped, 1);
  ExpectColor(cs.ctx.GetEmissiveColor(), 1.0f, 0.1f, 0.1f, "selected");
  SetContextMaterial(m.get(), kActorColour, nullptr, DEScene::kStyleHiddenLine, &s.scene, grouped->Geom()->ElemAt(0),
                     grouped, 0);
  // The unmarked element takes the background's 0.5 here, not the 0.2 grey that the shaded style
  // gives it.
  EXPECT_NEAR(cs.ctx.GetEmissiveColor().x, 0.5f, 1e-3f) << "background";
}

TEST(DEContextMaterial, Utilities) {
  EXPECT_FLOAT_EQ(GetShadowColor(0).x, 1.0f / 256.0f);
  EXPECT_FLOAT_EQ(GetShadowColor(255).z, 1.0f / 256.0f) << "the argument is ignored";

  // Points are row vectors, so the translation stands in the fourth row: 1, 1, 1 moves by 1, 2, 3
  // to 2, 3, 4.
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
  VERTEX p = {1, 1, 1}, out;
  TransformVertex(&p, &out, 1, m);
  EXPECT_FLOAT_EQ(out.x, 2.0f);
  EXPECT_FLOAT_EQ(out.z, 4.0f);

  float id[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float persp[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 2}, {0, 0, 0, 0}};  // w = 2z
  // The first point has w = 2, so 4 and 6 become 2 and 3, and the depth of 1/2 comes out negative.
  // The second has z = 0 and so w = 0, where the result is all zeros instead of a division.
  VERTEX pts[2] = {{4, 6, 1}, {5, 5, 0}}, screen[2];
  TransformVertexToScreen(pts, screen, 2, id, persp);
  EXPECT_FLOAT_EQ(screen[0].x, 2.0f);
  EXPECT_FLOAT_EQ(screen[0].y, 3.0f);
  EXPECT_FLOAT_EQ(screen[0].z, -0.5f);
  EXPECT_FLOAT_EQ(screen[1].x, 0.0f) << "w = 0";
  EXPECT_FLOAT_EQ(screen[1].y, 0.0f);
  EXPECT_FLOAT_EQ(screen[1].z, 0.0f);

  ContextScope cs;
  // The lights must exist before they are switched; both calls reach them through gSreeDContext,
  // which cs has pointed at this context.
  cs.ctx.SetLightCount(3);
  DisableLights();
  for (int i = 0; i < 3; ++i) EXPECT_NE(cs.ctx.mLights.mData[i].mOff, 0u);
  EnableLights();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cs.ctx.mLights.mData[i].mOff, 0u);
}

// The line helper draws through the context's line scanner, and nothing
// without a context.
TEST(DEContextMaterial, LineHelperDrawsThroughTheLineScanner) {
  // Saved by hand because the first call needs a null global. The ContextScope below then saves
  // and restores that null, so the outer context comes back at the end of the test.
  CPB_Context3d* saved = gSreeDContext;
  gSreeDContext = nullptr;
  peRealLineTo(1, 1, 0, 5, 1, 0);  // no context: nothing, no fault
  // Declared outside the block so that the pixels outlive the context drawing into them and can be
  // read afterwards.
  CPB_Offscreen img(16, 16, 32, 0, 0);
  {
    ContextScope cs;
    cs.ctx.AttachBucket(img.mBucket);
    cs.ctx.SetClearColor(CPB_Point3d{0, 0, 0});
    // Clearing to black makes every pixel 0 in its colour bits, which the check off the line
    // relies on.
    cs.ctx.ClearColorAndZ(nullptr);
    cs.ctx.GetScannerLines()->SetColor(0xFF0000u);
    peRealLineTo(2, 8, 0, 13, 8, 0);
  }
  // Finds a pixel by bytes: y rows of mRowStep plus 4 for each x, so (7, 8) is 8 rows and 28 bytes
  // from mRow0. The signed cast keeps the product right for a negative row step too, memcpy avoids
  // an aliased read, and the mask drops the top byte.
  auto at = [&img](int x, int y) {
    uint32_t v;
    std::memcpy(&v, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return v & 0xFFFFFFu;
  };
  // The line runs along y = 8 from x = 2 to 13, so (7, 8) is well inside it and (7, 3) five rows
  // away. Just a non-zero colour is asked for, not the exact shade.
  EXPECT_NE(at(7, 8), 0u) << "on the line";
  EXPECT_EQ(at(7, 3), 0u) << "off the line";
  gSreeDContext = saved;
}
