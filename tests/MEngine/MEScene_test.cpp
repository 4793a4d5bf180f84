#include "MEScene.h"

#include <gtest/gtest.h>

#include <string>

#include "MEEngine.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MESceneDrawEngine.h"

namespace {

const std::string kCube = std::string(DRAVO_TEST_DATA_DIR) + "/mengine/cube.obj";

TEST(MESceneTest, CurrentSceneFollowsConstructionAndDestruction) {
  EXPECT_EQ(MEScene::CurrentScene(), nullptr);
  {
    MEScene a;
    EXPECT_EQ(MEScene::CurrentScene(), &a);
    EXPECT_EQ(a.fFlags, 0x190u);
    EXPECT_EQ(a.fDrawEngine, nullptr);
    EXPECT_EQ(a.fDelegate, nullptr);
    {
      MEScene b;
      EXPECT_EQ(MEScene::CurrentScene(), &b);
      MEScene::SetCurrentScene(&a);
    }
    // Destroying a scene that is not current leaves the current one.
    EXPECT_EQ(MEScene::CurrentScene(), &a);
    a.SetNeedsShadowRedraw(true);
    EXPECT_TRUE(a.fFlags & MEScene::kNeedsShadowRedraw);
    a.SetNeedsShadowRedraw(false);
    EXPECT_FALSE(a.fFlags & MEScene::kNeedsShadowRedraw);
  }
  EXPECT_EQ(MEScene::CurrentScene(), nullptr);
}

TEST(MESceneTest, AddWavefrontWrapsTheFileInAnObject) {
  for (bool creasing : {true, false}) {
    MEScene scene;
    scene.fFlags = 0;
    EXPECT_EQ(scene.AddWavefront(kCube.c_str(), creasing), 0);
    ASSERT_EQ(scene.NumObjects(), 1);
    MEGeom* geom = scene.Object(0)->Geom();
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->NumPolys(), 6);
    EXPECT_EQ(geom->NumVerts(false), 8);
    EXPECT_EQ((geom->mFlags & MEGeom::kCreasingEnabled) != 0, creasing);
    EXPECT_TRUE(scene.fFlags & MEScene::kChanged);
  }
}

TEST(MESceneTest, ObjectOwnsOrBorrowsItsGeometry) {
  MEGeom borrowed;
  {
    MEObject o;
    EXPECT_EQ(o.fFlags, MEObject::kVisible | MEObject::kSubdivPending);
    EXPECT_EQ(o.fLevelGeoms.fCount, 1);
    EXPECT_EQ(o.SetGeom(&borrowed, false), 0);
    EXPECT_TRUE(o.fBaseGeomBorrowed);
  }
  MEObject o;
  ASSERT_EQ(o.SetGeom(&borrowed, true), 0);
  EXPECT_NE(o.Geom(), &borrowed);
  EXPECT_FALSE(o.fBaseGeomBorrowed);
}

TEST(MEMaterialTest, ConstructionValues) {
  MEMaterial m(1);
  EXPECT_EQ(m.fDisplayColor.a, 1.0f);
  EXPECT_EQ(m.fDisplayColor.r, 0.0f);
  EXPECT_EQ(m.fTextureMapIndex, 1);
  EXPECT_EQ(m.fSpecularMapIndex, 1);
  EXPECT_EQ(m.fBumpGradientMode, 2);
  EXPECT_EQ(m.fShaderDirty, 1);
  EXPECT_FALSE(m.IsTranslucent());
  MEMaterial none(0);
  EXPECT_EQ(none.fBumpMapIndex, -1);
  BDependentProvider* base = &none;
  static_cast<MEMaterial*>(base)->SetInternalName(BString("skin"));
  none.SetExternalName("Skin");
  EXPECT_STREQ(none.InternalName().c_str(), "skin");
  EXPECT_STREQ(none.ExternalName().c_str(), "Skin");
  m.fTransparency = 0.01f;
  EXPECT_FALSE(m.IsTranslucent());
  m.fTransparency = 0.02f;
  EXPECT_TRUE(m.IsTranslucent());
}

TEST(MEEngineTest, TangentSwitch) {
  EXPECT_TRUE(MEEngine::TangentCalculationsEnabled());
  MEEngine::EnableTangentCalculations(false);
  EXPECT_FALSE(MEEngine::TangentCalculationsEnabled());
  MEEngine::EnableTangentCalculations(true);
  MESceneDrawEngine engine;
  EXPECT_TRUE(engine.TarnlinesWelded());
}

}  // namespace
