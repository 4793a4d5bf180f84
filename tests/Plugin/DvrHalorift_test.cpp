// The render node's way into the path tracer.
#include <gtest/gtest.h>

#include <string>

#include "DvrHalorift.h"
#include "TempFolder.h"

namespace {

// A render its cancel check stops holds only the tiles done so far: it is no
// finished picture, whatever the session says of its own end. A check that
// never says so, or none, leaves the render as it was.
TEST(DvrHaloriftRender, ARenderStoppedByItsCancelIsNoFinishedPicture) {
  testsupport::TempFolder folder("dvr_halorift_cancel");
  const std::string scene = std::string(DRAVO_TEST_DATA_DIR) + "/pathtracer/quad.xml";
  const struct {
    const char* what;
    bool (*cancelled)();
    int result;
    const char* failure;
  } cases[] = {{"never cancelled", [] { return false; }, 0, ""},
               {"no cancel check", nullptr, 0, ""},
               {"cancelled", [] { return true; }, -1, "the render was cancelled"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tiles = folder.File(std::string(c.what) + ".exr");
    EXPECT_EQ(DvrHalorift::RenderSceneFromXML(scene.c_str(), tiles.c_str(), nullptr, c.cancelled), c.result);
    EXPECT_STREQ(DvrHalorift::LastRenderFailure(), c.failure);
  }
}

}  // namespace
