// Props subdivided for rendering, rendered by the real programs in both
// engines with a render node held to a few gigabytes of address space.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;

// A prop of the sample's ball (radius 0.25, material "Ball") moved to x,
// coloured rgb and subdivided for rendering to `levels`.
std::string Ball(const std::string& name, double x, const char* rgb, int levels) {
  return "prop " + name + "\n\t{\n\tobjFileGeom 0 0 ball.obj\n\tname " + name + "\n\ton\n\tsubdivRenderLevels " +
         std::to_string(levels) + "\n\tchannels\n\t\t{\n" + Channel("translateX", "xTran", x) + "\t\t}\n" +
         rendered::Material("Ball", std::string("\t\tKdColor ") + rgb + " 1\n\t\tKsColor 0 0 0 1\n") + "\t}\n";
}

// The props, a sun and a camera with a 50.8 mm lens whose eye is at
// (0, 0, 4): at z = 0 one unit spans 160 pixels of a 320 x 240 picture,
// whose middle is the origin.
std::string Scene(const std::string& props) {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + props +
         rendered::SunAndMainCamera(Channel("focal", "focal", 50.8) + Channel("translateZ", "zTran", 2.9)) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 320\n\tnewWinHeight 240\n\tauto 1\n"
         "\tpixelSamples 3\n\t}\n}\n";
}

class SubdividedPropPictures : public ::testing::TestWithParam<rendered::Engine> {};

// A ball subdivided eight times over (ten million faces, more than the
// render node's memory holds) beside one subdivided once: the frame is
// rendered all the same, the deep one from the levels that could be made,
// and both balls show, each in its own colour, about as large as each
// other. Under the smaller cap the memory runs out already while the copy
// that the last level is refined into is made.
TEST_P(SubdividedPropPictures, ALevelBeyondTheMemoryThereIsLeavesThePropAtTheLevelsBelowIt) {
  if (!rendered::AddressSpaceCapUsable()) GTEST_SKIP() << "a sanitizer build cannot run under an address-space cap";
  testsupport::TempFolder folder("subdivided_props");
  folder.WriteFile("ball.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/ball.obj"));
  std::string scene = Scene(Ball("deepBall", -0.5, "0.9 0.1 0.1", 8) + Ball("shallowBall", 0.5, "0.1 0.1 0.9", 1));
  if (GetParam().pathTracer) scene = rendered::AskForPathTracer(scene);
  ASSERT_FALSE(scene.empty());
  folder.WriteFile("balls.dv3", scene);
  for (long kilobytes : {3000000L, 2500000L}) {
    SCOPED_TRACE("held to " + std::to_string(kilobytes) + " kB");
    rendered::Picture picture(rendered::Render(folder.File("balls.dv3"), folder.File("balls.png"), 320, 240, nullptr,
                                               1, rendered::HeldRenderNode(folder.File("held.sh"), kilobytes)));
    ASSERT_TRUE(picture.Ok());
    ASSERT_EQ(picture.Width(), 320);
    // The squares inside each ball's outline (radius 40 pixels about
    // columns 80 and 240, row 120).
    const std::vector<double> deep = picture.Colour(60, 100, 100, 140), shallow = picture.Colour(220, 100, 260, 140);
    EXPECT_GT(deep[0], 60);
    EXPECT_GT(deep[0], 4 * deep[2]);
    EXPECT_GT(shallow[2], 60);
    EXPECT_GT(shallow[2], 4 * shallow[0]);
    // Nothing between them.
    const std::vector<double> gap = picture.Colour(150, 100, 170, 140);
    EXPECT_LT(gap[0] + gap[1] + gap[2], 6);
  }
}

// The scanline engine held tighter still: there the levels below the one
// that could not be made leave too little for the frame's own records.
// The frame then either comes whole, both balls in their colours, or fails
// with its reason; an export stopped for memory says the memory ran out.
TEST(SubdividedPropScanlinePictures, TooLittleMemoryForTheFrameFailsItSayingSo) {
  if (!rendered::AddressSpaceCapUsable()) GTEST_SKIP() << "a sanitizer build cannot run under an address-space cap";
  testsupport::TempFolder folder("subdivided_props_tight");
  folder.WriteFile("ball.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/ball.obj"));
  folder.WriteFile("balls.dv3",
                   Scene(Ball("deepBall", -0.5, "0.9 0.1 0.1", 8) + Ball("shallowBall", 0.5, "0.1 0.1 0.9", 1)));
  for (long kilobytes : {2200000L, 1900000L, 1600000L}) {
    SCOPED_TRACE("held to " + std::to_string(kilobytes) + " kB");
    const TDRenderDriver::Settings settings =
        rendered::DriverSettings(folder.File("balls.dv3"), folder.File("balls.png"), 320, 240, 1,
                                 rendered::HeldRenderNode(folder.File("held.sh"), kilobytes));
    FILE* log = tmpfile();
    TDRenderDriver driver(settings, log);
    const int status = driver.Run();
    if (log) fclose(log);
    if (status != 0) {
      // The render of an exported frame may run out as well (a tile it
      // cannot compress, say), and says so in its own words.
      const std::string& why = driver.Error();
      if (why.find("not exported") != std::string::npos) {
        // The frame's own world ran out, or the world of a pre-pass written
        // before it (which the frame would render its scattering from).
        const bool frame = why.find("not exported (result -2): out of memory") != std::string::npos ||
                           why.find("not exported (result -2): describing ") != std::string::npos;
        const bool pass = why.find("not exported (result -1): describing ") != std::string::npos &&
                          why.find("Prepass.xml: ") != std::string::npos;
        EXPECT_TRUE(frame || pass) << why;
        EXPECT_NE(why.find("out of memory"), std::string::npos) << why;
      }
      continue;
    }
    rendered::Picture picture(TDRenderDriver::FrameFileName(folder.File("balls.png"), 1));
    ASSERT_TRUE(picture.Ok());
    const std::vector<double> deep = picture.Colour(60, 100, 100, 140), shallow = picture.Colour(220, 100, 260, 140);
    EXPECT_GT(deep[0], 60);
    EXPECT_GT(deep[0], 4 * deep[2]);
    EXPECT_GT(shallow[2], 60);
    EXPECT_GT(shallow[2], 4 * shallow[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, SubdividedPropPictures, ::testing::ValuesIn(rendered::kEngines),
                         [](const ::testing::TestParamInfo<rendered::Engine>& info) { return info.param.name; });

}  // namespace
