// The scanline engine's buckets and ray structures through the real driver
// and render node: pictures whose size is no multiple of the bucket size,
// whose buckets at the right and bottom reach past the picture (nothing of
// what lies, or does not lie, beyond it may show in the picture's last
// column and last row); bucket sizes too large for a render; ray-traced
// shadows through each accelerator; and render descriptions whose bucket,
// sample or filter sizes are no whole numbers.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "RenderNodeTestSupport.h"
#include "RenderedScene.h"
#include "TDRenderDriver.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;

// A grey backdrop far wider than the view and a red card in its middle
// (from -0.5, -0.3 to 0.5, 0.3). The camera's eye is at (0, 0, 2.9) with a
// 25.4 mm lens: at z = 0 the picture's width spans 4 units. The scanline
// engine renders with the production record's switches (`production`
// lines) and the bucket size given.
std::string Scene(int bucketSize, const std::string& production) {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + rendered::ColourCard("backdrop", -30, -30, 30, 30, -0.5, "0.8 0.8 0.8") +
         rendered::ColourCard("middleCard", -0.5, -0.3, 0.5, 0.3, 0, "0.9 0.1 0.1") +
         rendered::SunAndMainCamera(Channel("focal", "focal", 25.4) + Channel("translateZ", "zTran", 2.9)) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tdraftSettings\n\t\t{\n\t\t}\n\tproductionSettings\n\t\t{\n" +
         production + "\t\t}\n\trenderQuality 1\n\tauto 1\n\tpixelSamples 3\n\tbucketSize " +
         std::to_string(bucketSize) + "\n\t}\n}\n";
}

struct EdgeCase {
  int width, height, bucketSize;
};

class BucketPictures : public ::testing::Test {
 protected:
  testsupport::TempFolder folder{"bucket_pictures"};
};

// Ink outlines in pictures that fill no whole bucket: the card's outline is
// drawn, and the flat backdrop in the last column and the last row, away
// from the card, is as grey as inside the picture, with no ink line along
// the picture's edge where the edge buckets hold no objects past it.
TEST_F(BucketPictures, ToonOutlinesDrawNoLineAlongThePicturesLastColumnOrRow) {
  const EdgeCase cases[] = {{97, 61, 16}, {100, 70, 16}, {61, 97, 32}, {130, 45, 64}};
  for (const EdgeCase& c : cases) {
    const int w = c.width, h = c.height;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " in buckets of " + std::to_string(c.bucketSize));
    folder.WriteFile("toon.dv3", Scene(c.bucketSize, "\t\tdrawToonOutline 1\n\t\ttoonOutlineStyle 8\n"));
    const rendered::Picture p(rendered::Render(folder.File("toon.dv3"), folder.File("toon.png"), w, h));
    ASSERT_TRUE(p.Ok());
    ASSERT_EQ(p.Width(), w);
    ASSERT_EQ(p.Height(), h);
    // The card in pixels, and a margin about it that its outline may ink.
    const double unit = w / 4.0;
    const int cx0 = int(std::floor(w / 2.0 - 0.5 * unit)), cx1 = int(std::ceil(w / 2.0 + 0.5 * unit));
    const int cy0 = int(std::floor(h / 2.0 - 0.3 * unit)), cy1 = int(std::ceil(h / 2.0 + 0.3 * unit));
    const int margin = 10;
    // The outline is on: the card's rim is inked, its middle is not.
    const double rim = std::min(p.Block(cx0 - 1, cy0, cx0 + 2, cy1), p.Block(cx1 - 2, cy0, cx1 + 1, cy1));
    const double middle = p.Block((cx0 + cx1) / 2 - 1, (cy0 + cy1) / 2 - 1, (cx0 + cx1) / 2 + 1, (cy0 + cy1) / 2 + 1);
    EXPECT_LT(rim, 60) << "the card's left and right rims";
    EXPECT_GT(middle, 60) << "the card's middle";
    // The backdrop: a block well away from the card and the edges.
    const double grey = p.Block(w / 8, h / 8, w / 8 + 4, h / 8 + 4);
    EXPECT_GT(grey, 150);
    auto nearCard = [&](int x, int y) {
      return x >= cx0 - margin && x < cx1 + margin && y >= cy0 - margin && y < cy1 + margin;
    };
    int inked = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (x != w - 1 && y != h - 1) continue;
        if (nearCard(x, y)) continue;
        if (std::abs(p.Grey(x, y) - grey) > 8 && ++inked <= 5)
          ADD_FAILURE() << "pixel " << x << ", " << y << " of the last " << (x == w - 1 ? "column" : "row")
                        << " is " << p.Grey(x, y) << " against the backdrop's " << grey;
      }
    EXPECT_EQ(inked, 0) << "inked pixels along the picture's last column and row";
  }
}

// A bucket size so large that its product with the pixel samples passes
// an int's range is brought down as any large one is (512 samples across
// at most): the scene renders, and as it renders in buckets of that size,
// where the product wrapped round to a small number and kept a bucket for
// which no buffer could be made.
TEST_F(BucketPictures, ABucketSizeWhoseProductWithTheSamplesPassesAnIntRendersInBucketsThatFit) {
  folder.WriteFile("fitted.dv3", Scene(512 / 3, "\t\tdrawToonOutline 1\n"));
  const rendered::Picture fitted(rendered::Render(folder.File("fitted.dv3"), folder.File("fitted.png"), 97, 61));
  ASSERT_TRUE(fitted.Ok());
  folder.WriteFile("huge.dv3", Scene(1431655766, "\t\tdrawToonOutline 1\n"));
  const rendered::Picture huge(rendered::Render(folder.File("huge.dv3"), folder.File("huge.png"), 97, 61));
  ASSERT_TRUE(huge.Ok());
  ASSERT_EQ(huge.Width(), 97);
  ASSERT_EQ(huge.Height(), 61);
  rendered::ExpectSameBlocks(huge, fitted, 0, 97, 1, "buckets of 1431655766 against buckets of 170");
}

// The ray-traced hider takes the bucket size as it is given, and a bucket
// is one tile of the tile file, which holds tiles of at most 4096 x 4096
// pixels: a bucket of 5000 renders as one bucket over the whole picture,
// block by block the picture that buckets of 32 give, where the tile file
// refused it and the frame failed.
TEST_F(BucketPictures, TheRayTracedHiderWithABucketPastTheLargestTileRendersThePicture) {
  std::vector<std::string> pictures;
  for (int bucket : {32, 5000}) {
    SCOPED_TRACE("buckets of " + std::to_string(bucket));
    std::string scene = Scene(bucket, "\t\tallowRayTracing 1\n\t\thider 1\n");
    scene.replace(scene.find("\tpixelSamples 3\n"), 15, "\tpixelSamples 4\n");
    const std::string name = "traced" + std::to_string(bucket);
    folder.WriteFile(name + ".dv3", scene);
    pictures.push_back(rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), 97, 61));
  }
  if (HasFatalFailure()) return;
  const rendered::Picture many(pictures[0]), one(pictures[1]);
  ASSERT_TRUE(many.Ok() && one.Ok());
  ASSERT_EQ(one.Width(), 97);
  const std::vector<double> card = one.Colour(42, 26, 54, 34);
  EXPECT_GT(card[0], 3 * card[1]) << "the card is not red";
  EXPECT_GT(one.Block(2, 2, 8, 8), 60) << "the backdrop is dark";
  rendered::ExpectSameBlocks(one, many, 0, 97, 4, "one bucket of 5000 against buckets of 32");
}

// A wavy sheet of 24 x 24 quads before the grey backdrop, with corners
// on the lines x = -1 + k / 12 (x = 0 among them, where the middle column
// of a 61-pixel picture samples), under a sun turned about the x axis
// alone, whose rays to the sheet thus run in the planes of those lines,
// with ray-traced shadows through the accelerator chosen. The hierarchy
// and the kd-tree draw the picture the voxel grid draws, pixel for pixel:
// the shadow of the sheet on the backdrop and on itself has no lit seam
// down the middle column, where its rays ran in the plane of the faces at
// which two node boxes met and entered neither, or in a split plane, from
// which the kd-tree went to the side without the primitives that start
// there.
TEST_F(BucketPictures, RayTracedShadowsAlongTheSheetsCornerLinesAreTheSameThroughEachAccelerator) {
  std::string obj;
  const int n = 24;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = -1 + 2.0 * i / n, y = -1 + 2.0 * j / n;
      char line[96];
      snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x, y, 0.15 * std::sin(6 * x) * std::cos(5 * y));
      obj += line;
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i + 1;
      obj += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 2) + " " +
             std::to_string(a + n + 1) + "\n";
    }
  folder.WriteFile("wavy.obj", obj);
  const std::string sheet =
      "prop wavySheet\n\t{\n\tobjFileGeom 0 0 wavy.obj\n\tname wavySheet\n\ton\n\tmaterial Preview\n\t\t{\n"
      "\t\tKdColor 0.2 0.6 0.9 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
  const std::string sun = "light SUN\n\t{\n\tlightType 0\n\tname Sun\n\ton\n\tlightOn 1\n\tdoShadow 1\n\trayTraceShadows 1\n"
                          "\tchannels\n\t\t{\n" +
                          Channel("rotateX", "xRotate", -30) + Channel("kdIntensity", "intensity", 1) + "\t\t}\n\t}\n";
  auto scene = [&](int accelerator) {
    return "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + rendered::ColourCard("backdrop", -30, -30, 30, 30, -0.8, "0.8 0.8 0.8") + sheet +
           sun + "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" +
           Channel("focal", "focal", 25.4) + Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n" +
           "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight SUN\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n"
           "renderDefaults\n\t{\n\tuseRenderer d5\n\tdraftSettings\n\t\t{\n\t\t}\n\tproductionSettings\n\t\t{\n"
           "\t\tallowRayTracing 1\n\t\tdoShadows 1\n\t\trayAccelerator " +
           std::to_string(accelerator) + "\n\t\t}\n\trenderQuality 1\n\tauto 1\n\tpixelSamples 2\n\t}\n}\n";
  };
  // The settings' numbers: 2 the voxel grid, 1 the hierarchy, 4 the kd-tree.
  folder.WriteFile("grid.dv3", scene(2));
  const rendered::Picture grid(rendered::Render(folder.File("grid.dv3"), folder.File("grid.png"), 61, 41));
  ASSERT_TRUE(grid.Ok());
  // The sheet's shadow lies on the backdrop below it, dark.
  EXPECT_LT(grid.Block(20, 36, 40, 38), 40) << "the sheet's shadow on the backdrop";
  const struct {
    int setting;
    const char* name;
  } accelerators[] = {{1, "hierarchy"}, {4, "kd-tree"}};
  for (const auto& a : accelerators) {
    SCOPED_TRACE(a.name);
    folder.WriteFile("other.dv3", scene(a.setting));
    const rendered::Picture other(rendered::Render(folder.File("other.dv3"), folder.File("other.png"), 61, 41));
    ASSERT_TRUE(other.Ok());
    ASSERT_EQ(other.Width(), 61);
    int differing = 0;
    for (int y = 0; y < 41; ++y)
      for (int x = 0; x < 61; ++x)
        if (std::abs(other.Grey(x, y) - grid.Grey(x, y)) > 3 && ++differing <= 5)
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << other.Grey(x, y) << " against " << grid.Grey(x, y)
                        << " through the voxel grid";
    EXPECT_EQ(differing, 0);
  }
}

// A render description handed to the render node with its "Display"
// sizes made fractions (as a damaged or forged job could hand it over): the
// render node refuses it, the driver reports the frame failed, and no
// picture is written, where the fraction rendered a picture
// with whole buckets left empty and reported it rendered.
TEST_F(BucketPictures, ADescriptionWhoseBucketSampleOrFilterSizeIsAFractionIsRefused) {
  folder.WriteFile("plain.dv3", Scene(16, ""));
  const struct {
    const char* what;
    const char* from;
    const char* to;
  } cases[] = {
      {"samplingRate", "<samplingRate x=\"3\" y=\"3\"", "<samplingRate x=\"0.5\" y=\"1.5\""},
      {"filterWidth", "<filterWidth x=\"1\" y=\"1\"", "<filterWidth x=\"0.5\" y=\"2.5\""},
      {"bucketSize", "<bucketSize x=\"16\" y=\"16\"", "<bucketSize x=\"7.5\" y=\"16\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The render node run by the driver, with the description it is given
    // changed first; the changed description is kept to show it was.
    const std::string node = folder.File("changing-node.sh");
    folder.WriteFile("changing-node.sh", std::string("#!/bin/sh\ncase \"$2\" in *.xml)\n  sed -i 's/") + c.from + "/" +
                                              c.to + "/' \"$2\"\n  cp \"$2\" \"" + folder.File("changed.xml") +
                                              "\"\nesac\nexec \"" + DRAVO_TDRENDER_EXE + "\" \"$@\"\n");
    ASSERT_EQ(chmod(node.c_str(), 0755), 0);
    const TDRenderDriver::Settings settings =
        rendered::DriverSettings(folder.File("plain.dv3"), folder.File("plain.png"), 97, 61, 1, node);
    ASSERT_GT(settings.renderPort, 0);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    TDRenderDriver driver(settings, file);
    EXPECT_NE(driver.Run(), 0) << "the frame is reported rendered";
    fclose(file);
    EXPECT_NE(driver.Error().find("failed"), std::string::npos) << driver.Error();
    EXPECT_NE(folder.ReadFile("changed.xml").find(c.to), std::string::npos) << "the description was not changed";
    EXPECT_FALSE(testsupport::PathExists(TDRenderDriver::FrameFileName(settings.outputFile, 1)));
  }
}

// The progressive ray-traced hider finds what the camera sees by tracing
// rays: with ray tracing switched off it has nothing to trace, and the frame
// fails with that reason, where it was written as an empty, transparent
// picture and reported rendered. With ray tracing on, the same scene shows
// its card.
TEST_F(BucketPictures, TheRayTracedHiderWithRayTracingOffFailsWithItsReason) {
  const struct {
    const char* what;
    const char* production;
    bool renders;
  } cases[] = {{"ray tracing on", "\t\tallowRayTracing 1\n\t\thider 1\n", true},
               {"ray tracing off", "\t\tallowRayTracing 0\n\t\thider 1\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The hider samples a pixel a power of two times.
    std::string scene = Scene(16, c.production);
    scene.replace(scene.find("\tpixelSamples 3\n"), 15, "\tpixelSamples 4\n");
    folder.WriteFile("hider.dv3", scene);
    const TDRenderDriver::Settings settings =
        rendered::DriverSettings(folder.File("hider.dv3"), folder.File("hider.png"), 61, 41);
    ASSERT_GT(settings.renderPort, 0);
    const std::string picture = TDRenderDriver::FrameFileName(settings.outputFile, 1);
    unlink(picture.c_str());
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    TDRenderDriver driver(settings, file);
    const int status = driver.Run();
    std::string log;
    fflush(file);
    rewind(file);
    char piece[4096];
    for (size_t n; (n = fread(piece, 1, sizeof piece, file)) > 0;) log.append(piece, n);
    fclose(file);
    if (c.renders) {
      ASSERT_EQ(status, 0) << driver.Error();
      const rendered::Picture shown(picture);
      ASSERT_TRUE(shown.Ok());
      // The red card in the middle, the grey backdrop at the sides.
      const std::vector<double> card = shown.Colour(26, 17, 35, 24);
      EXPECT_GT(card[0], 3 * card[1]) << "the card is not red";
      EXPECT_GT(shown.Block(2, 2, 8, 8), 60) << "the backdrop is dark";
    } else {
      EXPECT_NE(status, 0) << "the frame is reported rendered";
      EXPECT_NE(log.find("ray tracing is off for this frame"), std::string::npos) << driver.Error() << "\n" << log;
      EXPECT_FALSE(testsupport::PathExists(picture));
    }
  }
}

}  // namespace
