// The output pictures of queued jobs, rendered by the real render node in
// both engines and converted by the queue: each format read back at a size
// that fills no whole tile, the right way up, with its colours and alpha;
// and output names off the usual road.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "OutputNames.h"
#include "QueueProcesses.h"
#include "TempFolder.h"

// After the queue's headers: it defines names the toolkit's headers test.
#include <FreeImage.h>

namespace {

using qunet::QueueProcess;

// The scene: a grey backdrop over the left of the picture up to x = 1 (its
// right is empty), a red card in the top left corner and a blue card that
// runs out over the right and bottom edges. At z = 0 the picture's width
// spans 4 units and its middle is the origin.
const std::string kScenes = std::string(DRAVO_TEST_DATA_DIR) + "/queue_outputs/";
const int kWidth = 97, kHeight = 61;

struct Region {
  int x0, y0, x1, y1;
};
Region Around(double x, double y, double half) {
  const double unit = kWidth / 4.0;
  return Region{int(std::lround(kWidth / 2.0 + unit * (x - half))), int(std::lround(kHeight / 2.0 - unit * (y + half))),
                int(std::lround(kWidth / 2.0 + unit * (x + half))), int(std::lround(kHeight / 2.0 - unit * (y - half)))};
}
const Region kRed = Around(-1.55, 1.1, 0.12), kBlue = Around(1.8, -1.1, 0.1), kGrey = Around(-0.5, 0.3, 0.2),
             kEmpty = Around(1.6, 0.9, 0.15);
// The last row under the backdrop and the last column over the blue card:
// the picture's edges fill no whole tile.
const Region kLastRow{Around(-0.5, 0, 0.2).x0, kHeight - 1, Around(-0.5, 0, 0.2).x1, kHeight},
    kLastColumn{kWidth - 1, Around(0, -1.1, 0.1).y0, kWidth, Around(0, -1.1, 0.1).y1};

// Red, green, blue and alpha, each 0..1.
using Colour = std::vector<double>;

// A picture as float colours, rows from the top.
struct Picture {
  int width = 0, height = 0;
  std::vector<Colour> pixels;
  bool Ok() const { return width > 0 && height > 0; }
  Colour Mean(const Region& r) const {
    Colour sum(4, 0.0);
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        for (int c = 0; c < 4; ++c) sum[c] += pixels[size_t(y) * width + x][c];
    for (double& v : sum) v /= (r.x1 - r.x0) * (r.y1 - r.y0);
    return sum;
  }
};

std::string Describe(const Colour& c) {
  char text[96];
  snprintf(text, sizeof text, "(%.3f, %.3f, %.3f, %.3f)", c[0], c[1], c[2], c[3]);
  return text;
}

// An 8-bit picture file, or a Radiance HDR file (alpha 1).
Picture ReadPicture(const std::string& path) {
  Picture out;
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  FIBITMAP* loaded = FreeImage_Load(format, path.c_str(), 0);
  if (loaded == nullptr) return out;
  out.width = int(FreeImage_GetWidth(loaded));
  out.height = int(FreeImage_GetHeight(loaded));
  FIBITMAP* bitmap = format == FIF_HDR ? nullptr : FreeImage_ConvertTo32Bits(loaded);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      if (format == FIF_HDR) {
        const FIRGBF& f = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(loaded, out.height - 1 - y))[x];
        out.pixels.push_back({f.red, f.green, f.blue, 1.0});
      } else {
        const BYTE* p = FreeImage_GetScanLine(bitmap, out.height - 1 - y) + 4 * x;
        out.pixels.push_back(
            {p[FI_RGBA_RED] / 255.0, p[FI_RGBA_GREEN] / 255.0, p[FI_RGBA_BLUE] / 255.0, p[FI_RGBA_ALPHA] / 255.0});
      }
    }
  if (bitmap) FreeImage_Unload(bitmap);
  FreeImage_Unload(loaded);
  return out;
}

// An OpenEXR file's linear colours.
Picture ReadExr(const std::string& path) {
  Picture out;
  try {
    Imf::RgbaInputFile file(path.c_str());
    const Imath::Box2i window = file.dataWindow();
    out.width = window.max.x - window.min.x + 1;
    out.height = window.max.y - window.min.y + 1;
    std::vector<Imf::Rgba> rgba(size_t(out.width) * out.height);
    file.setFrameBuffer(rgba.data() - window.min.x - size_t(window.min.y) * out.width, 1, out.width);
    file.readPixels(window.min.y, window.max.y);
    for (const Imf::Rgba& p : rgba) out.pixels.push_back({p.r, p.g, p.b, p.a});
  } catch (const std::exception& error) {
    ADD_FAILURE() << path << ": " << error.what();
    return Picture();
  }
  return out;
}

// Four float channels of an OpenEXR file by name, in the given order; a
// channel missing from the file reads as -9.
Picture ReadExrChannels(const std::string& path, const std::vector<std::string>& names) {
  Picture out;
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    out.width = window.max.x - window.min.x + 1;
    out.height = window.max.y - window.min.y + 1;
    const size_t count = size_t(out.width) * out.height;
    std::vector<std::vector<float>> planes(names.size(), std::vector<float>(count));
    Imf::FrameBuffer buffer;
    for (size_t c = 0; c < names.size(); ++c) {
      EXPECT_NE(file.header().channels().findChannel(names[c]), nullptr) << path << " has no " << names[c];
      buffer.insert(names[c], Imf::Slice(Imf::FLOAT,
                                         reinterpret_cast<char*>(planes[c].data() - window.min.x -
                                                                 size_t(window.min.y) * out.width),
                                         sizeof(float), sizeof(float) * out.width, 1, 1, -9.0));
    }
    file.setFrameBuffer(buffer);
    file.readPixels(window.min.y, window.max.y);
    for (size_t i = 0; i < count; ++i) {
      Colour c;
      for (const auto& plane : planes) c.push_back(plane[i]);
      out.pixels.push_back(c);
    }
  } catch (const std::exception& error) {
    ADD_FAILURE() << path << ": " << error.what();
    return Picture();
  }
  return out;
}

class QUOutputPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fRoot.Ok());
    mkdir(fRoot.File("out").c_str(), 0700);
    q = qunet::AddQueue(fQueues, fRoot.File("q"), "127.0.0.1", {},
                        qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_TDRENDER_EXE));
    ASSERT_TRUE(q->Start()) << q->Log();
  }
  // A job of one frame of the scene into output (under out/).
  bool Submit(bool pathTracer, const std::string& output, int frame = 1, const std::string& scene = "") const {
    XmlRpc::XmlRpcValue params, result;
    params.setSize(8);
    params[0] = params[1] = !scene.empty() ? scene : kScenes + (pathTracer ? "edges_traced.dv3" : "edges.dv3");
    params[2] = params[3] = frame;
    params[4] = 1;
    params[5] = kWidth;
    params[6] = kHeight;
    params[7] = fRoot.File("out/" + output);
    return q->Call("NewQueueEntry", params, &result);
  }
  // Waits for an output file (under out/) to be there whole.
  bool Written(const std::string& name, double seconds = 240) const {
    const std::string path = fRoot.File("out/" + name);
    const double start = qunet::Seconds();
    while (access(path.c_str(), F_OK) != 0)
      if (qunet::Seconds() - start > seconds) return false;
      else usleep(100000);
    // The converters write beside the file and rename it over: once there,
    // it is whole.
    return true;
  }
  testsupport::TempFolder fRoot{"dravo_queue_pictures"};
  qunet::QueueList fQueues;
  QueueProcess* q = nullptr;
};

// Each format the queue writes, for each engine: the size asked, the red
// card top left and the blue card bottom right, the colours of the EXR the
// node rendered (raised to 1 / its gamma in the 8-bit formats), and alpha
// where the format keeps it: none where nothing was rendered. JPEG, lossy,
// is kept at a quality whose small regions stay near the render's colours
// when the job names none.
TEST_F(QUOutputPicturesTest, EveryFormatReadsBackTheRightWayUpWithTheRendersColours) {
  const struct {
    const char* extension;
    bool eightBit, alpha;
    double tolerance;
  } formats[] = {{".exr", false, true, 0.0}, {".png", true, true, 0.02}, {".tif", true, true, 0.02},
                 {".TGA", true, true, 0.02}, {".bmp", true, false, 0.02}, {".jpg", true, false, 0.05},
                 {".hdr", false, false, 0.02}, {".psd", false, false, 0.0}};
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    const std::string stem = pathTracer ? "traced" : "scanline";
    for (const auto& f : formats) ASSERT_TRUE(Submit(pathTracer, stem + f.extension));
    std::vector<Colour> linear;
    const double gamma = pathTracer ? 2.2 : 1.0;
    for (const auto& f : formats) {
      const std::string name = stem + "_0001" + f.extension;
      SCOPED_TRACE(name);
      ASSERT_TRUE(Written(name)) << q->Log();
      const std::string path = fRoot.File("out/" + name);
      if (std::string(f.extension) == ".psd") {
        // Layers: the picture's size in the header.
        FIBITMAP* psd = FreeImage_Load(FIF_PSD, path.c_str(), 0);
        ASSERT_NE(psd, nullptr);
        EXPECT_EQ(int(FreeImage_GetWidth(psd)), kWidth);
        EXPECT_EQ(int(FreeImage_GetHeight(psd)), kHeight);
        FreeImage_Unload(psd);
        continue;
      }
      const Picture p = std::string(f.extension) == ".exr" ? ReadExr(path) : ReadPicture(path);
      ASSERT_TRUE(p.Ok());
      ASSERT_EQ(p.width, kWidth);
      ASSERT_EQ(p.height, kHeight);
      std::vector<Colour> got;
      for (const Region& r : {kRed, kBlue, kGrey, kEmpty, kLastRow, kLastColumn}) {
        Colour c = p.Mean(r);
        // Back to the render's light, to compare with the EXR's.
        if (f.eightBit)
          for (int k = 0; k < 3; ++k) c[k] = std::pow(c[k], gamma);
        got.push_back(c);
      }
      if (linear.empty()) linear = got;
      EXPECT_GT(got[0][0], 0.5) << "top left " << Describe(got[0]);
      EXPECT_GT(got[0][0], 3 * got[0][2]) << "top left " << Describe(got[0]);
      EXPECT_GT(got[1][2], 0.5) << "bottom right " << Describe(got[1]);
      EXPECT_GT(got[1][2], 3 * got[1][0]) << "bottom right " << Describe(got[1]);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[4][k], got[2][k], 0.02 + f.tolerance) << "last row " << Describe(got[4]);
        EXPECT_NEAR(got[5][k], got[1][k], 0.02 + f.tolerance * 2) << "last column " << Describe(got[5]);
      }
      for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(got[i][k], linear[i][k], f.tolerance * std::max(1.0, 2 * linear[i][k]))
              << "region " << i << " " << Describe(got[i]) << " against the render's " << Describe(linear[i]);
      if (f.alpha) {
        for (int i : {0, 1, 2, 4, 5}) EXPECT_GT(got[i][3], 0.98) << "region " << i;
        EXPECT_LT(got[3][3], 0.01) << "where nothing was rendered " << Describe(got[3]);
      }
      for (int k = 0; k < 3; ++k) EXPECT_LT(got[3][k], 0.01) << "where nothing was rendered " << Describe(got[3]);
    }
  }
}

// A frame with every pass: each pass's channels name what they hold. The
// custom colour pass shows each card in its own colour (its ".R" red, as in
// the beauty image, in the EXR and in the "Custom 1" picture alike), while
// the normals and positions keep x in ".R" and depth in ".B".
TEST_F(QUOutputPicturesTest, EveryPassNamesTheChannelsItHolds) {
  const std::string scene = kScenes + "edges_passes.dv3";
  ASSERT_TRUE(Submit(false, "passes.exr", 1, scene));
  ASSERT_TRUE(Submit(false, "passes.png", 1, scene));
  ASSERT_TRUE(Written("passes_0001.exr")) << q->Log();
  ASSERT_TRUE(Written("passes_0001.png")) << q->Log();
  const std::string exr = fRoot.File("out/passes_0001.exr");
  const Picture beauty = ReadExr(exr);
  const Picture custom = ReadExrChannels(exr, {"custom1.R", "custom1.G", "custom1.B", "A"});
  const Picture normals = ReadExrChannels(exr, {"N.R", "N.G", "N.B", "A"});
  const Picture positions = ReadExrChannels(exr, {"P.R", "P.G", "P.B", "A"});
  for (const Picture* p : {&beauty, &custom, &normals, &positions}) {
    ASSERT_TRUE(p->Ok());
    ASSERT_EQ(p->width, kWidth);
    ASSERT_EQ(p->height, kHeight);
  }
  // The cards are lit head on and have no highlight: the diffuse part the
  // custom pass shows without a link of its own is their whole colour.
  const struct {
    const char* card;
    Region region;
    int own, other;
  } cards[] = {{"red card", kRed, 0, 2}, {"blue card", kBlue, 2, 0}};
  for (const auto& card : cards) {
    SCOPED_TRACE(card.card);
    const Colour b = beauty.Mean(card.region), c = custom.Mean(card.region);
    EXPECT_GT(b[card.own], 3 * b[card.other]) << Describe(b);
    EXPECT_GT(c[card.own], 3 * c[card.other]) << "custom1 " << Describe(c) << " beauty " << Describe(b);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], b[k], 0.05) << "custom1 " << Describe(c) << " beauty " << Describe(b);
    // Facing the camera: no x or y in the normal, all of it along depth.
    const Colour n = normals.Mean(card.region);
    EXPECT_LT(std::fabs(n[0]), 0.1) << "normal " << Describe(n);
    EXPECT_LT(std::fabs(n[1]), 0.1) << "normal " << Describe(n);
    EXPECT_GT(std::fabs(n[2]), 0.9) << "normal " << Describe(n);
  }
  // Both cards stand at one depth, the red one up and to the left.
  const Colour left = positions.Mean(kRed), right = positions.Mean(kBlue);
  EXPECT_GT(std::fabs(right[0] - left[0]), 2.0) << Describe(left) << " " << Describe(right);
  EXPECT_GT(std::fabs(right[1] - left[1]), 1.5) << Describe(left) << " " << Describe(right);
  EXPECT_LT(std::fabs(right[2] - left[2]), 0.1) << Describe(left) << " " << Describe(right);

  // The pictures of the passes beside the 8-bit output.
  ASSERT_TRUE(Written("passes_0001 Custom 1.png")) << q->Log();
  ASSERT_TRUE(Written("passes_0001 N.png")) << q->Log();
  const Picture custom8 = ReadPicture(fRoot.File("out/passes_0001 Custom 1.png"));
  const Picture normals8 = ReadPicture(fRoot.File("out/passes_0001 N.png"));
  ASSERT_TRUE(custom8.Ok());
  ASSERT_TRUE(normals8.Ok());
  for (const auto& card : cards) {
    SCOPED_TRACE(card.card);
    const Colour b = beauty.Mean(card.region), c = custom8.Mean(card.region), n = normals8.Mean(card.region);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(c[k], b[k], 0.05) << "Custom 1 " << Describe(c) << " beauty " << Describe(b);
    EXPECT_NEAR(n[0], 0.5, 0.05) << "N " << Describe(n);
    EXPECT_NEAR(n[1], 0.5, 0.05) << "N " << Describe(n);
    EXPECT_GT(std::fabs(n[2] - 0.5), 0.45) << "N " << Describe(n);
  }
}

// Output names off the usual road keep their blanks, letters beyond ASCII,
// dots and a frame number of five digits, and so does a scene whose name
// holds them; an output folder that does not exist fails the frame and says
// which file.
TEST_F(QUOutputPicturesTest, OutputNamesKeepTheirBlanksDotsAndLetters) {
  for (const char* dir : testsupport::kUnusualOutputFolders)
    ASSERT_EQ(mkdir(fRoot.File("out/" + std::string(dir)).c_str(), 0700), 0);
  const auto& names = testsupport::kUnusualOutputNames;
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    for (const auto& name : names) {
      SCOPED_TRACE(name.output);
      ASSERT_TRUE(Submit(pathTracer, name.output, name.frame));
      ASSERT_TRUE(Written(name.written)) << q->Log();
      const Picture p = ReadPicture(fRoot.File(std::string("out/") + name.written));
      ASSERT_TRUE(p.Ok());
      EXPECT_EQ(p.width, kWidth);
      EXPECT_GT(p.Mean(kRed)[0], 0.5);
      unlink(fRoot.File(std::string("out/") + name.written).c_str());
    }
  }
  // A scene whose folder and name hold blanks, dots and letters beyond
  // ASCII renders as any other.
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    const std::string folder = fRoot.File("sc\xC3\xA8nes v2.d");
    mkdir(folder.c_str(), 0700);
    const std::string scene = folder + "/plan \xC3\xA9t\xC3\xA9.take.2.dv3";
    fRoot.WriteFile("sc\xC3\xA8nes v2.d/plan \xC3\xA9t\xC3\xA9.take.2.dv3",
                    qunet::ReadAll(kScenes + (pathTracer ? "edges_traced.dv3" : "edges.dv3")));
    ASSERT_TRUE(Submit(pathTracer, "from a named scene.png", 1, scene));
    ASSERT_TRUE(Written("from a named scene_0001.png")) << q->Log();
    const Picture p = ReadPicture(fRoot.File("out/from a named scene_0001.png"));
    ASSERT_TRUE(p.Ok());
    EXPECT_GT(p.Mean(kRed)[0], 0.5);
    EXPECT_GT(p.Mean(kBlue)[2], 0.5);
    unlink(fRoot.File("out/from a named scene_0001.png").c_str());
  }
  ASSERT_TRUE(Submit(false, "no such folder/x.png"));
  EXPECT_TRUE(q->WaitForLog("Output file " + fRoot.File("out/no such folder/x_0001.png") +
                                " could not be written for frame 1",
                            240))
      << q->Log();
}

}  // namespace
