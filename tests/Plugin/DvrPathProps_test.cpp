// A scene with motion paths opened through the SDK: one display prop per
// path, shown to the camera only, so that no front end renders it.
#include <gtest/gtest.h>

#include "DEActor3D.h"
#include "DEPathPropManager.h"
#include "DEPathProps.h"
#include "DEScene.h"
#include "DvrScene.h"
#include "DvrUniverse.h"
#include "SdkTestSupport.h"

namespace {

class DvrPathPropsTest : public sdktest::UniverseTest {};

TEST_F(DvrPathPropsTest, OpeningASceneMakesOneHiddenFromRenderPropPerPath) {
  ASSERT_EQ(Open("path_scene.dv3"), 0);
  DEScene* scene = fScene->Scene();
  ASSERT_NE(scene, nullptr);
  DEActor3D* box = scene->GetActorByInternalName("box_1");
  ASSERT_TRUE(box && box->HasPaths());
  ASSERT_EQ(dePathPropManager.scene, scene);
  const int entry = dePathPropManager.Get(box);
  ASSERT_GE(entry, 0);
  DEActorPaths* e = dePathPropManager.Get(entry);
  ASSERT_EQ(e->props.Slots(), 2);
  int shown = 0;
  for (int i = 0; i < 2; ++i) {
    DEPathProp* prop = e->PropOf(i);
    ASSERT_NE(prop, nullptr);
    EXPECT_TRUE(scene->ActorIsInScene(prop));
    EXPECT_EQ(prop->RenderAttributes().visibility & 0x1u, 0u) << "visibleInRender is clear";
    shown += prop->GetOnOff() ? 1 : 0;
  }
  EXPECT_EQ(shown, 1) << "the inactive path's prop is switched off";
  EXPECT_STREQ(e->PropOf(0)->GetInternalName(), "PATH3D:Box>rise");
  // Taking the inventory again adds no props.
  const long actors = scene->NumActors();
  fScene->DoInventory();
  EXPECT_EQ(scene->NumActors(), actors);
}

}  // namespace
