// The picture files of a render, through the real driver and render node in
// both engines: sizes that fill no whole bucket or tile, each output format
// read back the right way up with its colours and alpha, and output names
// off the usual road.

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "OutputNames.h"
#include "RenderNodeTestSupport.h"
#include "RenderedScene.h"
#include "TDRenderDriver.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;

// A grey backdrop behind everything, reaching right to backdropRight; a red
// card in the top left corner; a blue card that runs out over the right and
// bottom edges. The camera's eye is at (0, 0, 2.9) with a 25.4 mm lens: at
// z = 0 the picture's width spans 4 units, its middle is the origin.
std::string Scene(double backdropRight, bool pathTracer) {
  const std::string scene =
      "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + rendered::ColourCard("backdrop", -30, -30, backdropRight, 30, -0.5, "0.8 0.8 0.8") +
      rendered::ColourCard("cornerCard", -1.9, 0.95, -1.2, 1.4, 0, "0.9 0.1 0.1") +
      rendered::ColourCard("edgeCard", 1.4, -4, 3, -0.8, 0, "0.1 0.1 0.9") +
      rendered::SunAndMainCamera(Channel("focal", "focal", 25.4) + Channel("translateZ", "zTran", 2.9)) +
      "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 160\n\tnewWinHeight 120\n\tauto 1\n"
      "\tpixelSamples 3\n\t}\n}\n";
  return pathTracer ? rendered::AskForPathTracer(scene) : scene;
}

// A region of a w x h picture by scene coordinates at z = 0: the square of
// side 2 * half units about (x, y), kept inside the picture.
struct Region {
  int x0, y0, x1, y1;
};
Region Around(int w, int h, double x, double y, double half) {
  const double unit = w / 4.0;
  auto px = [&](double v) { return std::clamp(int(std::lround(w / 2.0 + unit * v)), 0, w); };
  auto py = [&](double v) { return std::clamp(int(std::lround(h / 2.0 - unit * v)), 0, h); };
  Region r{px(x - half), py(y + half), px(x + half), py(y - half)};
  if (r.x1 <= r.x0) r.x1 = std::min(w, r.x0 + 1), r.x0 = r.x1 - 1;
  if (r.y1 <= r.y0) r.y1 = std::min(h, r.y0 + 1), r.y0 = r.y1 - 1;
  return r;
}

std::string Describe(const std::vector<double>& c) {
  char text[64];
  snprintf(text, sizeof text, "(%.0f, %.0f, %.0f)", c[0], c[1], c[2]);
  return text;
}

// The mean alpha of a region.
double Alpha(const rendered::Image& p, const Region& r) {
  double sum = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) sum += p.Pixel(x, y).a;
  return sum / ((r.x1 - r.x0) * (r.y1 - r.y0));
}

class OutputPictures : public ::testing::Test {
 protected:
  std::string Render(double backdropRight, bool pathTracer, const std::string& output, int width, int height,
                     std::string* log = nullptr, int frame = 1) {
    const std::string name = pathTracer ? "traced.dv3" : "scanline.dv3";
    folder.WriteFile(name, Scene(backdropRight, pathTracer));
    return rendered::Render(folder.File(name), output, width, height, log, frame);
  }
  testsupport::TempFolder folder{"output_pictures"};
};

// Sizes that fill no whole bucket or tile, in both engines: the flat backdrop
// is as bright in the last column and the last row as inside the picture,
// the blue card shows where it crosses the right and bottom edges, and the
// two engines agree region by region.
TEST_F(OutputPictures, PicturesOfOddSizesAreRenderedToTheirLastRowAndColumn) {
  const struct {
    int width, height;
  } sizes[] = {{97, 61}, {161, 121}, {1000, 7}, {33, 33}, {65, 1}, {1, 1}};
  for (const auto& size : sizes) {
    const int w = size.width, h = size.height;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    std::vector<std::vector<double>> engines[2];
    for (const bool pathTracer : {false, true}) {
      SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
      const std::string out = folder.File(std::string(pathTracer ? "traced" : "scanline") + ".png");
      const rendered::Picture p(Render(30, pathTracer, out, w, h));
      ASSERT_TRUE(p.Ok());
      ASSERT_EQ(p.Width(), w);
      ASSERT_EQ(p.Height(), h);
      if (w < 3 || h < 3) {
        // Backdrop only: every pixel as grey and as opaque as the first.
        const std::vector<double> first = p.Colour(0, 0, 1, 1);
        EXPECT_GT(first[0], 150) << Describe(first);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const std::vector<double> c = p.Colour(x, y, x + 1, y + 1);
            EXPECT_NEAR(c[2], first[2], 3) << "pixel " << x << "," << y << " " << Describe(c);
            EXPECT_EQ(p.Pixel(x, y).a, 255) << "pixel " << x << "," << y;
          }
        engines[pathTracer].push_back(p.Colour(0, 0, w, h));
        continue;
      }
      // The backdrop inside, and along the last column above the blue card
      // and the last row left of it.
      const Region inside = Around(w, h, -0.5, 0.3, 0.2);
      const std::vector<double> grey = p.Colour(inside.x0, inside.y0, inside.x1, inside.y1);
      EXPECT_GT(grey[0], 150) << Describe(grey);
      const Region lastColumn{w - 1, Around(w, h, 2, 0.3, 0.2).y0, w, Around(w, h, 2, 0.3, 0.2).y1};
      const Region lastRow{Around(w, h, -0.5, 0, 0.2).x0, h - 1, Around(w, h, -0.5, 0, 0.2).x1, h};
      const Region blueColumn{w - 1, Around(w, h, 2, -1.1, 0.1).y0, w, Around(w, h, 2, -1.1, 0.1).y1};
      const Region blueRow{Around(w, h, 1.8, 0, 0.1).x0, h - 1, Around(w, h, 1.8, 0, 0.1).x1, h};
      const struct {
        const char* where;
        Region region;
        bool blue;
      } edges[] = {{"last column", lastColumn, false},
                   {"last row", lastRow, false},
                   {"last column over the blue card", blueColumn, true},
                   {"last row over the blue card", blueRow, true}};
      for (const auto& edge : edges) {
        const Region& r = edge.region;
        if (edge.blue && h < Around(w, h, 0, -0.8, 0).y1 + 2) continue;  // the card is below the picture
        const std::vector<double> c = p.Colour(r.x0, r.y0, r.x1, r.y1);
        if (edge.blue) {
          EXPECT_GT(c[2], 150) << edge.where << " " << Describe(c);
          EXPECT_GT(c[2], 2 * c[0]) << edge.where << " " << Describe(c);
        } else {
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], grey[k], 3) << edge.where << " " << Describe(c);
        }
        EXPECT_GT(Alpha(p, r), 250) << edge.where;
        engines[pathTracer].push_back(c);
      }
      if (h > 20) {
        const Region red = Around(w, h, -1.55, 1.15, 0.12);
        const std::vector<double> c = p.Colour(red.x0, red.y0, red.x1, red.y1);
        EXPECT_GT(c[0], 150) << "the red card in the top left corner " << Describe(c);
        EXPECT_GT(c[0], 3 * c[2]) << "the red card in the top left corner " << Describe(c);
      }
    }
    ASSERT_EQ(engines[0].size(), engines[1].size());
    for (size_t i = 0; i < engines[0].size(); ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(engines[0][i][k], engines[1][i][k], 14)
            << "region " << i << ": " << Describe(engines[0][i]) << " against " << Describe(engines[1][i]);
  }
}

// Every format the driver writes, in both engines: the file reads back at
// its size, the right way up (the red card top left, the blue card bottom
// right), with the PNG's colours, and with alpha where the format keeps it
// (the right of the picture has no backdrop). JPEG, lossy, is kept at a
// quality whose small regions stay near the PNG's colours.
TEST_F(OutputPictures, EveryFormatReadsBackTheRightWayUpWithItsColoursAndAlpha) {
  const int w = 97, h = 61;
  const struct {
    const char* output;
    bool alpha;
    int tolerance;
  } formats[] = {{"a.png", true, 2},  {"b.tif", true, 2},  {"c.TIFF", true, 2}, {"d.tga", true, 2},
                 {"e.psd", true, 2},  {"f.bmp", false, 2}, {"g.jpg", false, 12}, {"h.hdr", false, 3}};
  const Region red = Around(w, h, -1.55, 1.1, 0.12), blue = Around(w, h, 1.8, -1.1, 0.1),
               grey = Around(w, h, -0.5, 0.3, 0.2), empty = Around(w, h, 1.6, 0.9, 0.15);
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    std::vector<std::vector<double>> png;
    for (const auto& format : formats) {
      SCOPED_TRACE(format.output);
      const std::string file = Render(1.0, pathTracer, folder.File(format.output), w, h);
      std::vector<std::vector<double>> got;
      std::vector<double> alpha;
      if (std::string(format.output).find(".hdr") != std::string::npos) {
        // Float colours: read as such, scaled to bytes.
        FIBITMAP* hdr = FreeImage_Load(FIF_HDR, file.c_str(), 0);
        ASSERT_NE(hdr, nullptr);
        ASSERT_EQ(int(FreeImage_GetWidth(hdr)), w);
        ASSERT_EQ(int(FreeImage_GetHeight(hdr)), h);
        for (const Region& r : {red, blue, grey, empty}) {
          std::vector<double> c(3, 0.0);
          for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
              const FIRGBF& f = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(hdr, h - 1 - y))[x];
              c[0] += f.red * 255, c[1] += f.green * 255, c[2] += f.blue * 255;
            }
          for (double& v : c) v /= (r.x1 - r.x0) * (r.y1 - r.y0);
          got.push_back(c);
        }
        FreeImage_Unload(hdr);
      } else {
        const rendered::Picture p(file);
        ASSERT_TRUE(p.Ok());
        ASSERT_EQ(p.Width(), w);
        ASSERT_EQ(p.Height(), h);
        for (const Region& r : {red, blue, grey, empty}) {
          got.push_back(p.Colour(r.x0, r.y0, r.x1, r.y1));
          alpha.push_back(Alpha(p, r));
        }
      }
      EXPECT_GT(got[0][0], 150) << "top left " << Describe(got[0]);
      EXPECT_GT(got[0][0], 3 * got[0][2]) << "top left " << Describe(got[0]);
      EXPECT_GT(got[1][2], 150) << "bottom right " << Describe(got[1]);
      EXPECT_GT(got[1][2], 3 * got[1][0]) << "bottom right " << Describe(got[1]);
      if (png.empty()) png = got;
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(got[i][k], png[i][k], format.tolerance)
              << "region " << i << " " << Describe(got[i]) << " against the PNG's " << Describe(png[i]);
      // Where nothing was rendered: clear, or black without alpha.
      if (format.alpha) {
        ASSERT_EQ(alpha.size(), 4u);
        for (int i = 0; i < 3; ++i) EXPECT_GT(alpha[i], 250) << "region " << i;
        EXPECT_LT(alpha[3], 3) << "the empty region";
      } else {
        for (int k = 0; k < 3; ++k) EXPECT_LT(got[3][k], 3) << "the empty region " << Describe(got[3]);
      }
    }
  }
}

// Output names off the usual road: blanks, letters beyond ASCII, dots in the
// name, and a frame number of five digits are written under the name asked;
// a folder that does not exist fails the frame with the reason.
TEST_F(OutputPictures, OutputNamesKeepTheirBlanksDotsAndLetters) {
  for (const char* dir : testsupport::kUnusualOutputFolders) ASSERT_EQ(mkdir(folder.File(dir).c_str(), 0700), 0);
  const auto& names = testsupport::kUnusualOutputNames;
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    for (const auto& name : names) {
      SCOPED_TRACE(name.output);
      const std::string file = Render(30, pathTracer, folder.File(name.output), 33, 21, nullptr, name.frame);
      EXPECT_EQ(file, folder.File(name.written));
      const rendered::Picture p(folder.File(name.written));
      ASSERT_TRUE(p.Ok());
      EXPECT_EQ(p.Width(), 33);
      EXPECT_GT(p.Colour(10, 8, 20, 14)[1], 150);
      std::remove(folder.File(name.written).c_str());
    }
  }
  TDRenderDriver::Settings settings;
  settings.renderNode = DRAVO_TDRENDER_EXE;
  const std::string exe = DRAVO_TDRENDER_EXE;
  settings.appFolder = exe.substr(0, exe.find_last_of('/'));
  folder.WriteFile("scanline.dv3", Scene(30, false));
  settings.sceneFile = folder.File("scanline.dv3");
  settings.outputFile = folder.File("no such folder/x.png");
  settings.width = 33;
  settings.height = 21;
  settings.renderPort = rnsupport::FreePort();
  FILE* log = tmpfile();
  TDRenderDriver driver(settings, log);
  EXPECT_NE(driver.Run(), 0);
  if (log) fclose(log);
  EXPECT_NE(driver.Error().find("its folder does not exist"), std::string::npos) << driver.Error();
}

}  // namespace
