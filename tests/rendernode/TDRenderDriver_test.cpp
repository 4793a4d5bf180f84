// The render driver: the local-job edits of render descriptions, frame file
// names, the beauty pass as an 8-bit image, and the whole road from the
// sample scene to its picture.

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BFreeImageLibrary.h"
#include "BNetworkInterface.h"
#include "RenderNodeTestSupport.h"
#include "RenderedScene.h"
#include "TDRenderDriver.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// A small scene of a posed figure, a textured panel and a backdrop over an
// empty background (an earlier form of the bundled sample), kept as it is.
const std::string kSample = std::string(DRAVO_TEST_DATA_DIR) + "/sample_scene/sample.dv3";

// The folder of a file path.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

using Rgba = rendered::Rgba;

// An 8-bit image read back, addressed from its top row.
class Picture : public rendered::Image {
 public:
  using Image::Image;
  Rgba At(int x, int y) const { return Pixel(x, y); }
};

// Settings that drive the built render node over scene into output (frames
// named after it) at width x height. Its render-mode runs take any free
// port, since the queue's own may be held by another program while tests
// run: the port is 0 when none could be had.
TDRenderDriver::Settings NodeSettings(const std::string& scene, const std::string& output, int width, int height,
                                      double stallSeconds = 120) {
  TDRenderDriver::Settings settings;
  settings.renderNode = DRAVO_TDRENDER_EXE;
  settings.appFolder = FolderOf(DRAVO_TDRENDER_EXE);
  settings.sceneFile = scene;
  settings.outputFile = output;
  settings.width = width;
  settings.height = height;
  settings.stallSeconds = stallSeconds;
  settings.renderPort = rnsupport::FreePort();
  return settings;
}

// A scene's text made to ask for the path tracer instead of the scanline
// engine, with these lines in its options block (no block when empty).
void AskForThePathTracer(std::string* text, const std::string& options = std::string()) {
  const std::string renderer = "\tuseRenderer d5\n";
  const size_t where = text->find(renderer);
  ASSERT_NE(where, std::string::npos);
  text->replace(where, renderer.size(),
                "\tuseRenderer halorift\n" +
                    (options.empty() ? std::string()
                                     : "\thaloriftOptions\n\t\t{\n\t\t" + options + "\n\t\t}\n"));
}

// Everything written to a log file so far; the file is closed.
std::string TakeLog(FILE* log) {
  std::string text;
  rewind(log);
  for (int c; (c = fgetc(log)) != EOF;) text += static_cast<char>(c);
  fclose(log);
  return text;
}

// One driver run: its result, its reason and what it logged.
struct DriverRun {
  int result = -1;
  std::string error;
  std::string told;
};
DriverRun RunDriver(const TDRenderDriver::Settings& settings) {
  DriverRun run;
  FILE* log = tmpfile();
  {
    TDRenderDriver driver(settings, log);
    run.result = driver.Run();
    run.error = driver.Error();
  }
  run.told = TakeLog(log);
  return run;
}

}  // namespace

TEST(RenderDriver, FrameFileNames) {
  EXPECT_EQ(TDRenderDriver::FrameFileName("/out/render.png", 7), "/out/render_0007.png");
  EXPECT_EQ(TDRenderDriver::FrameFileName("/out/render.png", 12345), "/out/render_12345.png");
  EXPECT_EQ(TDRenderDriver::FrameFileName("/out.d/render", 1), "/out.d/render_0001");
}

TEST(RenderDriver, LocalJobEditsOfARenderDescription) {
  testsupport::TempFolder folder("driver_edit");
  folder.WriteFile("d.xml",
                   "<?xml version=\"1.0\"?>\n<TindrelRender><Options>"
                   "<displayName val=\"/far/away/Beach_Spot1_0001.SHM\"/>"
                   "<irradianceCacheFile val=\"/elsewhere/Beach.icache\"/>"
                   "<pointCloudFile val=\"\"/><numThreads val=\"64\"/></Options>"
                   "<Lights><Light><path val=\"C:\\\\maps\\\\Beach_Key_0001.shm\"/><path val=\"/keep/me.tif\"/></Light></Lights>"
                   "<Node><input><inputName val=\"Image_Source\"/><theString val=\"/content/skin.png\"/></input>"
                   "<input><inputName val=\"Image_Source\"/><theString val=\"NO_MAP\"/></input>"
                   "<input><inputName val=\"Video_Source\"/><theString val=\"/movies/clip.mov\"/></input>"
                   "<input><inputName val=\"Video_Source\"/><theString val=\"/movies/still.exr\"/></input></Node>"
                   "</TindrelRender>\n");
  ASSERT_TRUE(TDRenderDriver::EditRenderState(folder.File("d.xml"), "/q", 6));
  const std::string edited = folder.ReadFile("d.xml");
  // Textures stay where the parse run named them (its texture cache, which
  // the render runs read): the driver rewrites no texture path.
  for (const char* expected : {"\"/q/Beach_Spot1_0001.SHM\"", "\"/q/Beach.icache\"", "<pointCloudFile val=\"\"",
                               "<numThreads val=\"6\"", "\"/q/Beach_Key_0001.shm\"", "\"/keep/me.tif\"",
                               "\"/content/skin.png\"", "\"NO_MAP\"", "\"/movies/clip.mov\"",
                               "\"/movies/still.exr\""})
    EXPECT_NE(edited.find(expected), std::string::npos) << expected << "\n" << edited;

  folder.WriteFile("bad.xml", "<TindrelRender><unclosed></TindrelRender>");
  EXPECT_FALSE(TDRenderDriver::EditRenderState(folder.File("bad.xml"), "/q", 1));
  EXPECT_FALSE(TDRenderDriver::EditRenderState(folder.File("missing.xml"), "/q", 1));

  // A path-tracer scene takes this machine's thread count; the images it
  // names stay named as they are (the parse run put them in the cache).
  mkdir(folder.File("q").c_str(), 0700);
  folder.WriteFile("p.xml",
                   "<?xml version=\"1.0\"?>\n<didovi binary=\"p.objs\"><session threads=\"64\" samples=\"9\"/>"
                   "<shader><image_texture src=\"" + folder.File("q/DravoTextureCache/skin.png") + "\"/>"
                   "<dravo_image_texture filename=\"/content/gone.png\"/></shader></didovi>\n");
  ASSERT_TRUE(TDRenderDriver::EditRenderState(folder.File("p.xml"), folder.File("q"), 6));
  const std::string scene = folder.ReadFile("p.xml");
  for (const std::string& expected : {std::string("threads=\"6\""), std::string("samples=\"9\""),
                                      std::string("binary=\"p.objs\""),
                                      "src=\"" + folder.File("q/DravoTextureCache/skin.png") + "\"",
                                      std::string("filename=\"/content/gone.png\"")})
    EXPECT_NE(scene.find(expected), std::string::npos) << expected << "\n" << scene;
  folder.WriteFile("other.xml", "<?xml version=\"1.0\"?>\n<something/>\n");
  EXPECT_FALSE(TDRenderDriver::EditRenderState(folder.File("other.xml"), "/q", 1));
}

TEST(RenderDriver, BeautyPassTakesTheFilesGamma) {
  testsupport::TempFolder folder("driver_beauty");
  const std::string exr = folder.File("in.exr");
  {
    Imf::Header header(2, 1);
    header.insert("dravoGamma", Imf::FloatAttribute(2.2f));
    Imf::RgbaOutputFile out(exr.c_str(), header, Imf::WRITE_RGBA);
    Imf::Rgba pixels[2] = {Imf::Rgba(0.5f, 0.0f, 1.0f, 1.0f), Imf::Rgba(2.0f, -1.0f, 0.25f, 0.0f)};
    out.setFrameBuffer(pixels, 1, 2);
    out.writePixels(1);
  }
  ASSERT_TRUE(TDRenderDriver::ConvertBeauty(exr, folder.File("out.png")));
  Picture picture(folder.File("out.png"));
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), 2);
  const Rgba first = picture.At(0, 0);
  EXPECT_EQ(first.r, static_cast<int>(std::floor(std::pow(0.5, 1 / 2.2) * 255 + 0.5)));
  EXPECT_EQ(first.g, 0);
  EXPECT_EQ(first.b, 255);
  EXPECT_EQ(first.a, 255);
  const Rgba second = picture.At(1, 0);
  EXPECT_EQ(second.r, 255) << "values above 1 are clamped";
  EXPECT_EQ(second.g, 0) << "negative values give 0";
  EXPECT_EQ(second.a, 0);
  EXPECT_FALSE(TDRenderDriver::ConvertBeauty(folder.File("missing.exr"), folder.File("x.png")));
}

// In a fresh process whose image library cannot be loaded, the render's
// picture is not made, and the reason names the library.
TEST(RenderDriverDeathTest, WithoutTheImageLibraryThePictureFailsWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BFreeImageLibrary::SetSharedLibraryNameForTesting("libfreeimage-absent.so.3");
        bool ok = false;
        std::string why;
        {
          testsupport::TempFolder folder("driver_nolibrary");
          const std::string exr = folder.File("in.exr");
          {
            Imf::RgbaOutputFile out(exr.c_str(), Imf::Header(1, 1), Imf::WRITE_RGBA);
            Imf::Rgba pixel(0.5f, 0.0f, 1.0f, 1.0f);
            out.setFrameBuffer(&pixel, 1, 1);
            out.writePixels(1);
          }
          for (const char* name : {"out.png", "out.jpg"}) {
            why.clear();
            ok = !TDRenderDriver::ConvertBeauty(exr, folder.File(name), &why) &&
                 why.rfind("the image library libfreeimage-absent.so.3 cannot be loaded: ", 0) == 0 &&
                 access(folder.File(name).c_str(), F_OK) != 0;
            if (!ok) break;
          }
        }
        std::fprintf(stderr, "why: %s\n", why.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "why: the image library libfreeimage-absent.so.3 cannot be loaded");
}

// The sample rendered as the queue would render it: the figure, its raised
// arm, the textured panel and the empty background where the scene's
// geometry puts them. The camera stands at (0, 0.6, 4) looking down -z with
// a 53.13 degree view, so at 160 x 120 one scene unit at z = 0 spans 40
// pixels and the image centre shows (0, 0.6).
TEST(RenderDriver, SampleSceneBecomesItsPicture) {
  testsupport::TempFolder folder("driver_sample");
  const TDRenderDriver::Settings settings = NodeSettings(kSample, folder.File("sample.png"), 160, 120, 60);
  ASSERT_GT(settings.renderPort, 0);
  FILE* logFile = tmpfile();
  TDRenderDriver driver(settings, logFile);
  ASSERT_EQ(driver.Run(), 0) << driver.Error();
  // The side light's depth map is listed with the frame and rendered before
  // the frame that looks it up.
  const std::string log = TakeLog(logFile);
  const size_t depthMap = log.find("Rendering 1 of 3: sample_Light2_0001.xml");
  EXPECT_NE(depthMap, std::string::npos) << log;
  EXPECT_LT(depthMap, log.find(": sample 1.xml")) << log;
  Picture picture(folder.File("sample_0001.png"));
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), 160);
  ASSERT_EQ(picture.Height(), 120);
  auto at = [&](double x, double y) { return picture.At(int(80 + 40 * x), int(60 - 40 * (y - 0.6))); };

  // The figure's chest and hip in its material's colour (red over green
  // over blue).
  for (Rgba p : {at(-0.6, 0.7), at(-0.6, 0.2)}) {
    EXPECT_EQ(p.a, 255);
    EXPECT_GT(p.r, p.g);
    EXPECT_GT(p.g, p.b);
  }
  // The arm turned 60 degrees about the shoulder at (-0.35, 0.92) covers
  // its middle there, and no longer covers where it lies at rest.
  const double c = std::cos(M_PI / 3), s = std::sin(M_PI / 3);
  EXPECT_EQ(at(-0.35 + 0.3 * c, 0.925 + 0.3 * s).a, 255);
  EXPECT_EQ(at(-0.05, 0.925).a, 0);
  // The panel's four quadrants show the texture's colours.
  const Rgba red = at(0.85, 0.85), green = at(1.35, 0.85), blue = at(0.85, 0.35), yellow = at(1.35, 0.35);
  EXPECT_TRUE(red.r > 150 && red.g < 90 && red.b < 90) << red.r << " " << red.g << " " << red.b;
  EXPECT_TRUE(green.g > 150 && green.r < 90 && green.b < 90) << green.r << " " << green.g << " " << green.b;
  EXPECT_TRUE(blue.b > 150 && blue.r < 90 && blue.g < 120) << blue.r << " " << blue.g << " " << blue.b;
  EXPECT_TRUE(yellow.r > 150 && yellow.g > 150 && yellow.b < 90) << yellow.r << " " << yellow.g << " " << yellow.b;
  // The rest is background.
  for (Rgba p : {picture.At(5, 5), picture.At(155, 115), at(0.2, 0.2)}) EXPECT_EQ(p.a, 0);
  // The figure's shadow falls on the backdrop behind it, left of the figure;
  // higher up the backdrop is lit.
  const Rgba shadow = at(-1.05, 0.6), lit = at(-1.6, 1.2);
  EXPECT_EQ(shadow.a, 255);
  EXPECT_EQ(lit.a, 255);
  EXPECT_LT(shadow.r + shadow.g + shadow.b + 60, lit.r + lit.g + lit.b)
      << shadow.r << " " << shadow.g << " " << shadow.b << " / " << lit.r << " " << lit.g << " " << lit.b;
}

namespace {

// The sample (or a copy of it in folder), or another scene, rendered at the
// frame and size (160 x 120 by default) into name.
void RenderSample(const std::string& scene, const std::string& output, int frame = 1, int width = 160,
                  int height = 120) {
  TDRenderDriver::Settings settings = NodeSettings(scene, output, width, height);
  settings.frame = frame;
  ASSERT_GT(settings.renderPort, 0);
  FILE* logFile = tmpfile();
  TDRenderDriver driver(settings, logFile);
  ASSERT_EQ(driver.Run(), 0) << "frame " << frame << ": " << driver.Error();
  fclose(logFile);
}

}  // namespace

// The sample through the path tracer, from a copy that asks for it as the
// README command's --path-tracer does: the same figure, posed arm, textured
// panel and shadow as the scanline picture, and the same coverage except
// along silhouettes, where the two engines filter their edges differently.
TEST(RenderDriver, SampleSceneThroughThePathTracer) {
  testsupport::TempFolder folder("driver_pathtracer");
  const std::string samples = FolderOf(kSample);
  for (const char* name : {"figure.obj", "panel.obj", "backdrop.obj", "sample_texture.png"})
    folder.WriteFile(name, testsupport::ReadBytes(samples + "/" + name));
  std::string scene = testsupport::ReadBytes(kSample);
  AskForThePathTracer(&scene, "aaSamples 4\n\t\tmaxBounce 4\n\t\ttransparentBackground 1");
  folder.WriteFile("sample.dv3", scene);
  RenderSample(folder.File("sample.dv3"), folder.File("traced.png"));
  RenderSample(kSample, folder.File("scanline.png"));
  if (HasFatalFailure()) return;
  Picture traced(folder.File("traced_0001.png")), scanline(folder.File("scanline_0001.png"));
  ASSERT_TRUE(traced.Ok());
  ASSERT_TRUE(scanline.Ok());
  ASSERT_EQ(traced.Width(), 160);
  ASSERT_EQ(traced.Height(), 120);
  auto at = [&](double x, double y) { return traced.At(int(80 + 40 * x), int(60 - 40 * (y - 0.6))); };
  auto sum = [](Rgba p) { return p.r + p.g + p.b; };

  // The figure's chest and hip in its material's colour.
  for (Rgba p : {at(-0.6, 0.7), at(-0.6, 0.2)}) {
    EXPECT_EQ(p.a, 255);
    EXPECT_GT(p.r, p.g);
    EXPECT_GT(p.g, p.b);
  }
  // The raised arm covers its middle, and not where it lies at rest.
  const double c = std::cos(M_PI / 3), s = std::sin(M_PI / 3);
  EXPECT_EQ(at(-0.35 + 0.3 * c, 0.925 + 0.3 * s).a, 255);
  EXPECT_EQ(at(-0.05, 0.925).a, 0);
  // The panel's quadrants show the texture's colours.
  const Rgba red = at(0.85, 0.85), green = at(1.35, 0.85), blue = at(0.85, 0.35), yellow = at(1.35, 0.35);
  EXPECT_TRUE(red.r > 2 * red.g + 20 && red.r > 2 * red.b + 20) << red.r << " " << red.g << " " << red.b;
  EXPECT_TRUE(green.g > 2 * green.r + 20 && green.g > 2 * green.b + 20) << green.r << " " << green.g << " " << green.b;
  EXPECT_TRUE(blue.b > 2 * blue.r + 20 && blue.b > blue.g + 20) << blue.r << " " << blue.g << " " << blue.b;
  EXPECT_TRUE(yellow.r > 2 * yellow.b + 20 && yellow.g > 2 * yellow.b + 20)
      << yellow.r << " " << yellow.g << " " << yellow.b;
  // The figure's shadow on the backdrop is darker than the lit backdrop
  // above it.
  const Rgba shadow = at(-1.05, 0.6), lit = at(-1.6, 1.2);
  EXPECT_EQ(shadow.a, 255);
  EXPECT_EQ(lit.a, 255);
  EXPECT_LT(sum(shadow) + 30, sum(lit)) << sum(shadow) << " / " << sum(lit);

  // Coverage: covered where the scanline picture is covered, away from
  // its silhouettes (pixels whose neighbours within 2 pixels all agree).
  int compared = 0, differing = 0;
  for (int y = 2; y < 118; ++y)
    for (int x = 2; x < 158; ++x) {
      const bool covered = scanline.At(x, y).a > 127;
      bool edge = false;
      for (int dy = -2; dy <= 2 && !edge; ++dy)
        for (int dx = -2; dx <= 2 && !edge; ++dx) edge = (scanline.At(x + dx, y + dy).a > 127) != covered;
      if (edge) continue;
      ++compared;
      if ((traced.At(x, y).a > 127) != covered) ++differing;
    }
  EXPECT_GT(compared, 160 * 120 / 2);
  EXPECT_EQ(differing, 0);
}

// A material whose diffuse colour is keyed red at the first frame and blue
// at the second, rendered frame by frame as the queue renders an
// animation: each exported frame shows its own keyed colour.
TEST(RenderDriver, KeyedMaterialColourAtEachFrame) {
  testsupport::TempFolder folder("driver_keyed");
  const std::string scene = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/keyed_colour.dv3";
  struct Frame {
    int number;
    bool red;
  } frames[] = {{1, true}, {2, false}};
  for (const Frame& f : frames) {
    RenderSample(scene, folder.File("keyed.png"), f.number, 80, 60);
    if (HasFatalFailure()) return;
    Picture picture(TDRenderDriver::FrameFileName(folder.File("keyed.png"), f.number));
    ASSERT_TRUE(picture.Ok()) << f.number;
    // The quad fills the view; its middle shows the frame's colour.
    for (const Rgba p : {picture.At(40, 30), picture.At(20, 15), picture.At(60, 45)}) {
      EXPECT_EQ(p.a, 255) << f.number;
      EXPECT_LT(p.g, 40) << f.number;
      if (f.red) {
        EXPECT_GT(p.r, 60) << "frame 1 is red: " << p.r << " " << p.g << " " << p.b;
        EXPECT_LT(p.b, 40) << "frame 1 is red: " << p.r << " " << p.g << " " << p.b;
      } else {
        EXPECT_GT(p.b, 60) << "frame 2 is blue: " << p.r << " " << p.g << " " << p.b;
        EXPECT_LT(p.r, 40) << "frame 2 is blue: " << p.r << " " << p.g << " " << p.b;
      }
    }
  }
}

// A scene without a camera (a figure, a prop and a point light), in either
// engine, cannot be exported: the driver ends as soon as the parse run says
// so, with its reason, instead of waiting out its stall time, and writes no
// picture (the path tracer no longer makes a transparent one of its own
// default size).
TEST(RenderDriver, ASceneWithoutACameraFailsAtOnceInEitherEngine) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/sdk/";
  std::string scene = testsupport::ReadBytes(data + "sample.dv3");
  const size_t camera = scene.find("camera MAIN_CAMERA\n");
  const size_t doc = scene.find("doc\n", camera);
  ASSERT_TRUE(camera != std::string::npos && doc != std::string::npos);
  scene.erase(camera, doc - camera);
  for (const char* line : {"\taddCamera MAIN_CAMERA\n", "\tmainCamera MAIN_CAMERA\n", "\tuseCamera MAIN_CAMERA\n"}) {
    const size_t at = scene.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    scene.erase(at, strlen(line));
  }
  ASSERT_EQ(scene.find("MAIN_CAMERA"), std::string::npos);
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(pathTracer ? "path tracer" : "scanline engine");
    testsupport::TempFolder folder("driver_nocamera");
    for (const char* name : {"figure.obj", "box.obj"}) folder.WriteFile(name, testsupport::ReadBytes(data + name));
    std::string text = scene;
    if (pathTracer) AskForThePathTracer(&text);
    folder.WriteFile("nocamera.dv3", text);
    const TDRenderDriver::Settings settings = NodeSettings(folder.File("nocamera.dv3"), folder.File("out.png"), 64, 48);
    FILE* log = tmpfile();
    const auto start = std::chrono::steady_clock::now();
    {
      TDRenderDriver driver(settings, log);
      EXPECT_EQ(driver.Run(), 1);
      EXPECT_NE(driver.Error().find("could not export frame 1"), std::string::npos) << driver.Error();
      EXPECT_NE(driver.Error().find("the scene has no camera"), std::string::npos) << driver.Error();
    }
    fclose(log);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
    EXPECT_NE(access(folder.File("out_0001.png").c_str(), F_OK), 0);
  }
}

// Path-tracer settings under which a session renders nothing (a tile under
// one pixel, which divided by zero in the tile manager or left no tile file,
// and no samples: none asked for, or a square past the largest int) end the
// frame with the render node's ordinary failure and the reason, never with
// a crash or a picture whose tiles are missing; a tile of one pixel and a
// single sample still render.
TEST(RenderDriver, APathTracerSessionThatRendersNothingFailsWithTheReason) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/";
  const std::string scene = testsupport::ReadBytes(data + "keyed_colour.dv3");
  const struct {
    const char* options;
    const char* told;  // nullptr: renders
  } cases[] = {
      {"tileSize 0", "tile size 0 x 0 is refused"},
      {"tileSize -64", "tile size -64 x -64 is refused"},
      {"aaSamples 0", "sample count 0 is refused"},
      {"aaSamples 46341", "sample count 0 is refused"},
      {"tileSize 1\n\t\taaSamples 1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    testsupport::TempFolder folder("driver_pt_session");
    folder.WriteFile("keyed_quad.obj", testsupport::ReadBytes(data + "keyed_quad.obj"));
    std::string text = scene;
    AskForThePathTracer(&text, c.options);
    folder.WriteFile("session.dv3", text);
    const TDRenderDriver::Settings settings = NodeSettings(folder.File("session.dv3"), folder.File("out.png"), 40, 30);
    ASSERT_GT(settings.renderPort, 0);
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    int result;
    std::string error;
    {
      TDRenderDriver driver(settings, log);
      result = driver.Run();
      error = driver.Error();
    }
    const std::string told = TakeLog(log);
    if (!c.told) {
      EXPECT_EQ(result, 0) << error << told;
      Picture picture(folder.File("out_0001.png"));
      ASSERT_TRUE(picture.Ok());
      // The quad fills the view in its first frame's red.
      for (const Rgba p : {picture.At(20, 15), picture.At(10, 8), picture.At(30, 22)}) {
        EXPECT_EQ(p.a, 255);
        EXPECT_GT(p.r, p.b + 20) << p.r << " " << p.g << " " << p.b;
      }
      continue;
    }
    EXPECT_EQ(result, 1);
    // The render node ended as it ends a render that failed, not killed by
    // a signal.
    EXPECT_NE(error.find("failed (status 3)"), std::string::npos) << error;
    // Its report says why, as the node told it.
    EXPECT_NE(error.find(c.told), std::string::npos) << error;
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    EXPECT_NE(access(folder.File("out_0001.png").c_str(), F_OK), 0);
  }
}

// The node's warnings reach the user through the driver's output (a
// texture the scene names is missing here), while its chatter does not, so
// the progress stays readable.
TEST(RenderDriver, ShowsTheNodesWarningsButNotItsChatter) {
  testsupport::TempFolder folder("driver_warnings");
  const std::string samples = FolderOf(kSample);
  for (const char* name : {"figure.obj", "panel.obj", "backdrop.obj"})
    folder.WriteFile(name, testsupport::ReadBytes(samples + "/" + name));
  std::string scene = testsupport::ReadBytes(kSample);
  const size_t texture = scene.find("sample_texture.png");
  ASSERT_NE(texture, std::string::npos);
  scene.replace(texture, strlen("sample_texture.png"), "nope.png");
  folder.WriteFile("nope.dv3", scene);
  const TDRenderDriver::Settings settings = NodeSettings(folder.File("nope.dv3"), folder.File("out.png"), 64, 48);
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  {
    TDRenderDriver driver(settings, log);
    EXPECT_EQ(driver.Run(), 0) << driver.Error();
  }
  const std::string text = TakeLog(log);
  // A line of the node's own, about the missing texture.
  bool named = false;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.rfind("TDRender: ", 0) == 0 && line.find("nope.png") != std::string::npos) named = true;
  }
  EXPECT_TRUE(named) << text;
  EXPECT_EQ(text.find("filtered in"), std::string::npos) << text;
  EXPECT_NE(text.find("Wrote "), std::string::npos) << text;
  // The selection itself.
  EXPECT_TRUE(TDRenderDriver::ShowsNodeLine("Warning: texture nope.png not found"));
  EXPECT_TRUE(TDRenderDriver::ShowsNodeLine("ERROR: cannot open x"));
  EXPECT_FALSE(TDRenderDriver::ShowsNodeLine("filtered in 7 milliseconds"));
}

// A scene of one's own, named relative to the current folder: the render
// command renders it with its own engine or with the one asked for (also
// for a scene without "renderDefaults"), at the asked size, and leaves no
// copy behind; the driver itself takes relative paths too.
TEST(RenderDriver, TheRenderCommandRendersAnySceneGivenRelatively) {
  testsupport::TempFolder folder("render_scene");
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/sdk/";
  for (const char* name : {"figure.obj", "box.obj"}) folder.WriteFile(name, testsupport::ReadBytes(data + name));
  std::string scene = testsupport::ReadBytes(data + "sample.dv3");
  folder.WriteFile("my2.dv3", scene);
  const size_t defaults = scene.find("renderDefaults");
  ASSERT_NE(defaults, std::string::npos);
  scene.erase(defaults, scene.find("}", defaults) + 2 - defaults);
  folder.WriteFile("plain.dv3", scene);
  const std::string script = std::string(DRAVO_TEST_DATA_DIR) + "/../../scripts/render-scene.sh";
  const std::string bin = FolderOf(DRAVO_TDRENDER_EXE);
  const struct {
    const char* args;
    const char* output;
    const char* engine;  // what the command says it renders with, "" the scene's own
  } cases[] = {
      {"my2.dv3 a.png 64 48", "a_0001.png", ""},
      {"--path-tracer my2.dv3 b.png 64 48", "b_0001.png", "with the path tracer"},
      {"--scanline plain.dv3 c.png 64 48", "c_0001.png", "with the scanline engine"},
      {"--frame 1 plain.dv3 d.png 64 48", "d_0001.png", ""},
  };
  for (const auto& c : cases) {
    const std::string command = "cd '" + folder.Path() + "' && DRAVO_RENDER_BIN='" + bin + "' DRAVO_STALL_SECONDS=60 '" +
                                script + "' " + c.args + " > log.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << c.args << "\n" << folder.ReadFile("log.txt");
    EXPECT_NE(folder.ReadFile("log.txt").find(c.engine), std::string::npos) << folder.ReadFile("log.txt");
    Picture picture(folder.File(c.output));
    ASSERT_TRUE(picture.Ok()) << c.args << "\n" << folder.ReadFile("log.txt");
    EXPECT_EQ(picture.Width(), 64) << c.args;
    EXPECT_EQ(picture.Height(), 48) << c.args;
  }
  // The copies that named another engine are gone.
  EXPECT_EQ(std::system(("ls -A '" + folder.Path() + "' | grep -q '^\\.'").c_str()) == 0, false);

  const std::string driver = bin + "/TDRenderDriver";
  const std::string command = "cd '" + folder.Path() + "' && '" + driver + "' '" + DRAVO_TDRENDER_EXE + "' '" + bin +
                              "' my2.dv3 e.png 64 48 60 > log.txt 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << folder.ReadFile("log.txt");
  EXPECT_TRUE(Picture(folder.File("e_0001.png")).Ok()) << folder.ReadFile("log.txt");
}

// The render commands stopped through their own process alone (as a
// supervisor stops a command, not its process group) pass the stop on to
// the driver, with either engine (with one asked for, the driver runs
// behind the command's message filter, or the sample command behind the
// render command): the command ends once the driver has ended its node, and
// the copy of the scene is gone, instead of the command ending at once and
// the render going on without it.
TEST(RenderDriver, TheRenderCommandStoppedAloneEndsItsRender) {
  testsupport::TempFolder folder("render_scene_stop");
  ASSERT_EQ(mkdir(folder.File("bin").c_str(), 0700), 0);
  // A node that tells its process and waits.
  folder.WriteFile("bin/TDRender", "#!/bin/sh\necho $$ > '" + folder.File("node.part") + "' && mv '" +
                                       folder.File("node.part") + "' '" + folder.File("node.pid") +
                                       "'\nexec sleep 600\n");
  ASSERT_EQ(chmod(folder.File("bin/TDRender").c_str(), 0700), 0);
  ASSERT_EQ(symlink((FolderOf(DRAVO_TDRENDER_EXE) + "/TDRenderDriver").c_str(), folder.File("bin/TDRenderDriver").c_str()),
            0);
  ASSERT_EQ(mkdir(folder.File("scene").c_str(), 0700), 0);
  folder.WriteFile("scene/my.dv3", testsupport::ReadBytes(kSample));
  const std::string scripts = std::string(DRAVO_TEST_DATA_DIR) + "/../../scripts/";
  const struct {
    const char* script;
    std::vector<std::string> args;
  } cases[] = {{"render-scene.sh", {folder.File("scene/my.dv3"), folder.File("out.png"), "64", "48"}},
               {"render-scene.sh", {"--path-tracer", folder.File("scene/my.dv3"), folder.File("out.png"), "64", "48"}},
               {"render-sample.sh", {folder.File("out.png"), "64", "48"}},
               {"render-sample.sh", {"--path-tracer", folder.File("out.png"), "64", "48"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + c.args[0]);
    unlink(folder.File("node.pid").c_str());
    rnsupport::Child command(scripts + c.script, c.args,
                             {"DRAVO_RENDER_BIN=" + folder.File("bin"), "DRAVO_STALL_SECONDS=600"},
                             folder.File("log.txt"), folder.File("log.txt"));
    ASSERT_TRUE(command.Started());
    ASSERT_TRUE(rnsupport::WaitUntil([&] { return !folder.ReadFile("node.pid").empty() || !command.Running(); }, 60000))
        << folder.ReadFile("log.txt");
    const pid_t node = static_cast<pid_t>(std::atol(folder.ReadFile("node.pid").c_str()));
    ASSERT_GT(node, 0) << folder.ReadFile("log.txt");
    ASSERT_EQ(kill(command.Pid(), SIGTERM), 0);
    const bool ended = command.Wait(60000);
    // A command that did not end has its node ended here, which ends its
    // driver too: nothing of the run is left behind.
    if (!ended) kill(node, SIGKILL);
    ASSERT_TRUE(ended) << folder.ReadFile("log.txt");
    EXPECT_NE(command.ExitCode(), 0) << folder.ReadFile("log.txt");
    const bool nodeLeft = kill(node, 0) == 0;
    EXPECT_FALSE(nodeLeft) << "the node outlived the command\n" << folder.ReadFile("log.txt");
    // A node left behind is ended here; its driver then ends too.
    if (nodeLeft) kill(node, SIGKILL);
    EXPECT_EQ(std::system(("ls -A '" + folder.File("scene") + "' | grep -q '^\\.'").c_str()) == 0, false)
        << "the copy of the scene is gone";
  }
}

// A scene cut short, rendered with the engine it names or with one asked
// for: the command fails with the reader's reason, naming the scene as it
// was given (not the copy that names the engine).
TEST(RenderDriver, TheRenderCommandTellsWhyASceneCutShortCannotBeRead) {
  testsupport::TempFolder folder("render_cut");
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/sdk/";
  for (const char* name : {"figure.obj", "box.obj"}) folder.WriteFile(name, testsupport::ReadBytes(data + name));
  const std::string scene = testsupport::ReadBytes(data + "sample.dv3");
  folder.WriteFile("halved.dv3", scene.substr(0, scene.size() / 2));
  const std::string script = std::string(DRAVO_TEST_DATA_DIR) + "/../../scripts/render-scene.sh";
  const std::string bin = FolderOf(DRAVO_TDRENDER_EXE);
  for (const char* option : {"", "--scanline", "--path-tracer"}) {
    SCOPED_TRACE(*option ? option : "the scene's own engine");
    const std::string command = "cd '" + folder.Path() + "' && DRAVO_RENDER_BIN='" + bin + "' DRAVO_STALL_SECONDS=60 '" +
                                script + "' " + option + " halved.dv3 h.png 64 48 > log.txt 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
    const std::string log = folder.ReadFile("log.txt");
    EXPECT_NE(log.find("cut short"), std::string::npos) << log;
    EXPECT_NE(log.find(folder.File("halved.dv3") + ":"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot choose"), std::string::npos) << log;
  }
  // The copies that named another engine are gone.
  EXPECT_EQ(std::system(("ls -A '" + folder.Path() + "' | grep -q '^\\.'").c_str()) == 0, false);
}

namespace {

// A wall lit by as many dim point lights as asked, each under a name of its
// own, in a grid in front of it: a scene whose reading and export take the
// parse run a long while.
std::string ManyLightsScene(int lights) {
  auto channel = [](const char* kind, const char* name, double value) {
    return std::string("\t\t") + kind + " " + name + "\n\t\t\t{\n\t\t\tname " + name + "\n\t\t\tkeys\n\t\t\t\t{\n" +
           "\t\t\t\tk 0 " + std::to_string(value) + "\n\t\t\t\t}\n\t\t\t}\n";
  };
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += "prop Wall\n\t{\n\tobjFileGeom 0 0 wall.obj\n\tname Wall\n\ton\n\tmaterial Plaster\n\t\t{\n"
       "\t\tKdColor 0.8 0.8 0.8 1\n\t\t}\n\t}\n";
  std::string adds;
  for (int i = 0; i < lights; ++i) {
    const std::string name = "LAMP_" + std::to_string(i);
    s += "light " + name + "\n\t{\n\tlightType 2\n\tname Lamp " + std::to_string(i) + "\n\ton\n\tlightOn 1\n" +
         "\tchannels\n\t\t{\n" + channel("kdIntensity", "intensity", 0.5 / lights) +
         channel("translateX", "xTran", (i % 100) / 50.0 - 1) + channel("translateY", "yTran", (i / 100) / 50.0 - 1) +
         channel("translateZ", "zTran", 1) + "\t\t}\n\t}\n";
    adds += "\taddLight " + name + "\n";
  }
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + channel("focal", "focal", 25.4) +
       channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n" + adds + "\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n\tuseRenderer d5\n\t}\n}\n";
  return s;
}

// The children of this process that run the program named, by the
// kernel's process table.
std::vector<pid_t> ChildrenRunning(const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path().string() + "/children");
    for (long pid; children >> pid;) {
      std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
      std::string first;
      std::getline(command, first, '\0');
      if (first == program) found.push_back(static_cast<pid_t>(pid));
    }
  }
  return found;
}

// The settings of a small picture of the lamps scene in the folder, rendered
// by the node given.
TDRenderDriver::Settings LampsSettings(const testsupport::TempFolder& folder, const std::string& node,
                                       double stallSeconds) {
  TDRenderDriver::Settings settings;
  settings.renderNode = node;
  settings.appFolder = FolderOf(DRAVO_TDRENDER_EXE);
  settings.sceneFile = folder.File("lamps.dv3");
  settings.outputFile = folder.File("lamps.png");
  settings.width = 32;
  settings.height = 24;
  settings.stallSeconds = stallSeconds;
  settings.renderPort = rnsupport::FreePort();
  return settings;
}

}  // namespace

// The heavy scene of the two tests below (thousands of lights) in the
// folder, and a stall time of 2 s.
TDRenderDriver::Settings HeavyLampsScene(const testsupport::TempFolder& folder) {
  folder.WriteFile("wall.obj", "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nusemtl Plaster\nf 1 2 3 4\n");
  folder.WriteFile("lamps.dv3", ManyLightsScene(3000));
  return LampsSettings(folder, DRAVO_TDRENDER_EXE, 2);
}

// A parse run that is still at work on a heavy scene when the stall time
// has long passed is waited for, and so is the render run loading the heavy
// description: the frame is rendered.
TEST(RenderDriver, AParseRunIsJudgedByTheWorkItDoesNotByTheTimeItTakes) {
  testsupport::TempFolder folder("driver_heavy");
  const TDRenderDriver::Settings settings = HeavyLampsScene(folder);
  FILE* log = tmpfile();
  TDRenderDriver driver(settings, log);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.Run(), 0) << driver.Error();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fclose(log);
  EXPECT_TRUE(Picture(folder.File("lamps_0001.png")).Ok());
  // Only a parse run that outlasts the stall time shows anything.
  if (took < 2 * settings.stallSeconds) GTEST_SKIP() << "the scene took only " << took << " s";
}

// The same run, held still (by a signal) once it has its frame request:
// a parse run that stops working is ended once the stall time has passed
// without work, with a message that says so.
TEST(RenderDriver, AParseRunThatStopsWorkingIsEndedAfterTheStallTime) {
  testsupport::TempFolder folder("driver_held");
  const TDRenderDriver::Settings settings = HeavyLampsScene(folder);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FILE* log = fdopen(ends[1], "w");
  ASSERT_NE(log, nullptr);
  std::atomic<pid_t> held{0};
  std::thread watcher([&] {
    FILE* in = fdopen(ends[0], "r");
    char line[4096];
    while (in && fgets(line, sizeof line, in)) {
      if (held != 0 || strstr(line, "SetRequestedFrame OK") == nullptr) continue;
      for (pid_t pid : ChildrenRunning(DRAVO_TDRENDER_EXE))
        if (kill(pid, SIGSTOP) == 0) held = pid;
    }
    if (in) fclose(in);
  });
  std::string error;
  {
    TDRenderDriver driver(settings, log);
    EXPECT_EQ(driver.Run(), 1);
    error = driver.Error();
  }
  fclose(log);
  watcher.join();
  ASSERT_NE(held.load(), 0) << "the parse run was not held";
  EXPECT_NE(error.find("stopped working"), std::string::npos) << error;
  EXPECT_NE(kill(held, 0), 0) << "the held parse run was ended";
}

// A driver killed outright ends the render node it started: a parse run
// left behind would wait for requests on the parse port for ever, and keep
// every later run from it.
TEST(RenderDriver, ANodeEndsWithADriverThatIsKilled) {
  testsupport::TempFolder folder("driver_killed");
  // Parse runs (five arguments) tell their process id, then are the real
  // node under it.
  folder.WriteFile("node.sh", "#!/bin/sh\n[ $# -eq 5 ] && echo $$ > '" + folder.File("parse.part") + "' && mv '" +
                                  folder.File("parse.part") + "' '" + folder.File("parse.pid") + "'\nexec '" +
                                  DRAVO_TDRENDER_EXE + "' \"$@\"\n");
  ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
  const std::string bin = FolderOf(DRAVO_TDRENDER_EXE);
  const std::string driver = bin + "/TDRenderDriver", node = folder.File("node.sh"), output = folder.File("out.png");
  // The killed driver's private folder is left behind: it is made in the
  // test's folder.
  std::vector<std::string> env = {"TMPDIR=" + folder.Path()};
  for (char** e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    execle(driver.c_str(), driver.c_str(), node.c_str(), bin.c_str(), kSample.c_str(), output.c_str(), "80", "60",
           static_cast<char*>(nullptr), envp.data());
    _exit(127);
  }
  long parser = 0;
  for (int i = 0; i < 6000 && parser <= 0; ++i) {
    std::ifstream(folder.File("parse.pid")) >> parser;
    if (parser <= 0) usleep(10000);
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_GT(parser, 0) << "the driver started no parse run";
  // Gone, or a zombie its new parent has not reaped yet.
  auto ended = [parser] {
    std::ifstream stat("/proc/" + std::to_string(parser) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  };
  bool gone = ended();
  for (int i = 0; i < 6000 && !gone; ++i) {
    usleep(10000);
    gone = ended();
  }
  EXPECT_TRUE(gone) << "the parse run lives on";
  if (!gone) kill(static_cast<pid_t>(parser), SIGKILL);

  // The next run removes the folder the killed one left, but not that of a
  // run that lives (its lock held, here by the test) nor one without a lock.
  auto runFolders = [&folder] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      if (entry.path().filename().string().compare(0, 13, "dravo-render-") == 0)
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_EQ(runFolders().size(), 1u) << "the killed run's folder is left";
  ASSERT_EQ(mkdir(folder.File("dravo-render-living").c_str(), 0700), 0);
  folder.WriteFile("dravo-render-living/driver.lock", "");
  const int held = open(folder.File("dravo-render-living/driver.lock").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_EQ(mkdir(folder.File("dravo-render-unlocked").c_str(), 0700), 0);
  const std::string again = "TMPDIR='" + folder.Path() + "' '" + driver + "' '" + DRAVO_TDRENDER_EXE + "' '" + bin +
                            "' '" + kSample + "' '" + output + "' 80 60 > '" + folder.File("log.txt") + "' 2>&1";
  EXPECT_EQ(std::system(again.c_str()), 0) << folder.ReadFile("log.txt");
  EXPECT_EQ(runFolders(), (std::vector<std::string>{"dravo-render-living", "dravo-render-unlocked"}));
  close(held);
}

// A picture larger than a render node renders, or than its output's format
// holds (a PSD of more than 30000 pixels a side), is refused before
// anything runs, told by the width and height asked for.
TEST(RenderDriver, APictureTooLargeIsToldByItsSizeBeforeAnyNodeRuns) {
  testsupport::TempFolder folder("driver_large");
  folder.WriteFile("node.sh", "#!/bin/sh\ntouch \"" + folder.File("started") + "\"\nexec sleep 30\n");
  ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
  const struct {
    int width, height;
    const char* output;
    const char* told;
  } cases[] = {{40000, 100, "out.png", "40000 x 100"},
               {20000, 20000, "out.png", "20000 x 20000"},
               {0, 240, "out.png", "0 x 240"},
               {30001, 2, "out.psd", "30001 x 2"},
               {2, 30001, "out.psd", "2 x 30001"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.told);
    TDRenderDriver::Settings settings;
    settings.renderNode = folder.File("node.sh");
    settings.appFolder = folder.Path();
    settings.sceneFile = kSample;
    settings.outputFile = folder.File(c.output);
    settings.width = c.width;
    settings.height = c.height;
    settings.stallSeconds = 1.0;
    FILE* log = tmpfile();
    TDRenderDriver driver(settings, log);
    EXPECT_EQ(driver.Run(), 1);
    fclose(log);
    EXPECT_NE(driver.Error().find(c.told), std::string::npos) << driver.Error();
    EXPECT_EQ(driver.Error().find("rasterResolution"), std::string::npos) << driver.Error();
    EXPECT_NE(access(folder.File("started").c_str(), F_OK), 0) << "no node was started";
  }
}

// The command's numbers are taken whole or not at all: a width without its
// height, an argument past the frame, a number that would wrap or that
// trails letters, a stall time that is no time, end the command with what
// is wrong (status 2) before any node runs, instead of a picture of
// another size or frame than the one asked for.
TEST(RenderDriver, TheCommandTakesItsNumbersWholeOrSaysWhatIsWrong) {
  testsupport::TempFolder folder("driver_args");
  folder.WriteFile("node.sh", "#!/bin/sh\ntouch \"" + folder.File("started") + "\"\nexec sleep 30\n");
  ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
  const struct {
    const char* args;  // after the node, the application folder, the scene and the output
    const char* told;
  } cases[] = {{"64", "usage: "},
               {"64 48 60 1 2", "usage: "},
               {"4294967360 48", "not \"4294967360\" x \"48\""},
               {"64px 48", "not \"64px\" x \"48\""},
               {"64 -48", "not \"64\" x \"-48\""},
               {"64 48 soon", "not \"soon\""},
               {"64 48 0", "not \"0\""},
               {"64 48 60 99999999999", "not \"99999999999\""},
               {"64 48 60 0", "not \"0\""},
               {"64 48 60 2nd", "not \"2nd\""}};
  const std::string driver = FolderOf(DRAVO_TDRENDER_EXE) + "/TDRenderDriver";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string command = "'" + driver + "' '" + folder.File("node.sh") + "' '" + folder.Path() + "' '" +
                                kSample + "' '" + folder.File("out.png") + "' " + c.args + " > '" +
                                folder.File("log.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << folder.ReadFile("log.txt");
    EXPECT_NE(folder.ReadFile("log.txt").find(c.told), std::string::npos) << folder.ReadFile("log.txt");
    EXPECT_NE(access(folder.File("started").c_str(), F_OK), 0) << "no node was started";
  }
}

// A frame's picture named like its scene (the scene "shot_0001.png" given
// the output "shot.png"), also through a link: the command fails before any
// node runs and the scene is left as it was, instead of a picture that
// replaces the scene it was rendered from.
TEST(RenderDriver, AnOutputThatIsTheSceneItselfIsRefused) {
  testsupport::TempFolder folder("driver_over_scene");
  folder.WriteFile("node.sh", "#!/bin/sh\ntouch \"" + folder.File("started") + "\"\nexec sleep 30\n");
  ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
  const std::string scene = testsupport::ReadBytes(kSample);
  folder.WriteFile("shot_0001.png", scene);
  folder.WriteFile("take_0002.tga", scene);
  ASSERT_EQ(symlink(folder.File("take_0002.tga").c_str(), folder.File("link_0002.tga").c_str()), 0);
  const struct {
    const char* scene;
    const char* output;
    const char* frame;
  } cases[] = {{"shot_0001.png", "shot.png", "1"}, {"take_0002.tga", "link.tga", "2"}, {"link_0002.tga", "take.tga", "2"}};
  const std::string driver = FolderOf(DRAVO_TDRENDER_EXE) + "/TDRenderDriver";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scene) + " -> " + c.output);
    const std::string command = "cd '" + folder.Path() + "' && '" + driver + "' '" + folder.File("node.sh") + "' '" +
                                folder.Path() + "' " + c.scene + " " + c.output + " 64 48 5 " + c.frame +
                                " > log.txt 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << folder.ReadFile("log.txt");
    EXPECT_NE(folder.ReadFile("log.txt").find("is the scene file"), std::string::npos) << folder.ReadFile("log.txt");
    EXPECT_NE(access(folder.File("started").c_str(), F_OK), 0) << "no node was started";
    EXPECT_EQ(folder.ReadFile("shot_0001.png"), scene);
    EXPECT_EQ(folder.ReadFile("take_0002.tga"), scene);
  }
}

// A render node that never answers: the stage ends after the stall time
// with a message, and the child does not outlive the command.
TEST(RenderDriver, StalledStageEndsItsChild) {
  testsupport::TempFolder folder("driver_stall");
  folder.WriteFile("node.sh", "#!/bin/sh\necho $$ > \"" + folder.File("pid") + "\"\nexec sleep 30\n");
  ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
  TDRenderDriver::Settings settings;
  settings.renderNode = folder.File("node.sh");
  settings.appFolder = folder.Path();
  settings.sceneFile = kSample;
  settings.outputFile = folder.File("out.png");
  settings.parsePort = 1;  // nothing answers there
  settings.stallSeconds = 1.0;
  FILE* log = tmpfile();
  {
    TDRenderDriver driver(settings, log);
    EXPECT_EQ(driver.Run(), 1);
    EXPECT_NE(driver.Error().find("did not answer"), std::string::npos) << driver.Error();
  }
  fclose(log);
  const pid_t pid = static_cast<pid_t>(std::stol(folder.ReadFile("pid")));
  EXPECT_NE(kill(pid, 0), 0) << "the child was ended";
  EXPECT_NE(access(folder.File("out_0001.png").c_str(), F_OK), 0);
}

// A parse run that works for longer than the stall time before it answers
// (a node starting on a busy machine, or one loading a heavy scene before it
// listens) is waited for: only a run that stops using the processor fails.
// The stand-in keeps the processor busy for three seconds, then becomes the
// real node.
TEST(RenderDriver, AParseRunBusyBeforeItAnswersIsWaitedFor) {
  testsupport::TempFolder folder("driver_slow_start");
  folder.WriteFile("wall.obj", "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nusemtl Plaster\nf 1 2 3 4\n");
  folder.WriteFile("lamps.dv3", ManyLightsScene(2));
  // bash's own clock: the loop forks nothing, so its time is the node's own.
  folder.WriteFile("node.sh", std::string("#!/bin/bash\nwhile [ \"$SECONDS\" -lt 3 ]; do :; done\nexec \"") +
                                  DRAVO_TDRENDER_EXE + "\" \"$@\"\n");
  ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
  const TDRenderDriver::Settings settings = LampsSettings(folder, folder.File("node.sh"), 1);
  FILE* log = tmpfile();
  {
    TDRenderDriver driver(settings, log);
    EXPECT_EQ(driver.Run(), 0) << driver.Error();
  }
  fclose(log);
  EXPECT_TRUE(Picture(folder.File("lamps_0001.png")).Ok());
}

// Whatever holds the node's port may answer anything. An answer the XML-RPC
// library cannot read safely (elements nested deeper than its recursive
// reader can go, an integer it would wrap) ends the run with a message
// saying so, instead of a crash or a wait for the stall time.
TEST(RenderDriver, AnAnswerThatCannotBeReadSafelyEndsTheRunWithAReason) {
  // Within the 1 MiB an answer may have.
  std::string deep;
  for (int i = 0; i < 40000; ++i) deep += "<value><array><data>";
  const struct {
    const char* what;
    std::string value;
    const char* reason;
  } cases[] = {{"deep nesting", deep, "nest"},
               {"an answer over 1 MiB", "<value>" + std::string(1 << 20, 'x') + "</value>", "too long"},
               {"a huge integer", "<value><array><data><value><int>99999999999999999999</int></value></data></array></value>",
                "32-bit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder("driver_hostile");
    folder.WriteFile("node.sh", "#!/bin/sh\nexec sleep 30\n");
    ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
    int port = 0;
    const int listener = BListenTcp("127.0.0.1", 0, false, &port);
    ASSERT_GE(listener, 0);
    const std::string body =
        "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>" + c.value + "</param></params></methodResponse>\r\n";
    const std::string answer = "HTTP/1.1 200 OK\r\nServer: hostile\r\nContent-Type: text/xml\r\nContent-length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<bool> stop{false};
    // Every call gets the same answer once its request has arrived.
    std::thread server([&] {
      while (!stop) {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::string request;
        char buffer[4096];
        for (;;) {
          pollfd q = {fd, POLLIN, 0};
          if (poll(&q, 1, 2000) <= 0) break;
          const ssize_t n = read(fd, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, size_t(n));
          if (request.find("</methodCall>") != std::string::npos) break;
        }
        for (size_t at = 0; at < answer.size();) {
          const ssize_t n = send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;
          at += size_t(n);
        }
        close(fd);
      }
    });
    TDRenderDriver::Settings settings;
    settings.renderNode = folder.File("node.sh");
    settings.appFolder = folder.Path();
    settings.sceneFile = kSample;
    settings.outputFile = folder.File("out.png");
    settings.parsePort = port;
    settings.stallSeconds = 60.0;
    FILE* log = tmpfile();
    const auto start = std::chrono::steady_clock::now();
    {
      TDRenderDriver driver(settings, log);
      EXPECT_EQ(driver.Run(), 1);
      EXPECT_NE(driver.Error().find("\"GoForIt\" cannot be read"), std::string::npos) << driver.Error();
      EXPECT_NE(driver.Error().find(c.reason), std::string::npos) << driver.Error();
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0)
        << "refused at once, not after the stall time";
    fclose(log);
    stop = true;
    server.join();
    close(listener);
  }
}

namespace {

// Reads one HTTP message (header and a body of its Content-Length) from fd;
// "" when the connection ends first or nothing comes for seconds.
std::string ReadHttpMessage(int fd, double seconds) {
  std::string in;
  char buffer[16384];
  size_t need = std::string::npos;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (in.size() < need && std::chrono::steady_clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::string();
    in.append(buffer, size_t(n));
    const size_t headerEnd = in.find("\r\n\r\n");
    if (need == std::string::npos && headerEnd != std::string::npos) {
      std::string header = in.substr(0, headerEnd);
      for (char& c : header) c = char(std::tolower(static_cast<unsigned char>(c)));
      const size_t length = header.find("content-length:");
      if (length == std::string::npos) return std::string();
      need = headerEnd + 4 + std::stoul(header.substr(length + 15));
    }
  }
  return in.size() >= need ? in : std::string();
}

void SendAllBytes(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += size_t(n);
  }
}

// An XML-RPC answer holding the value, as HTTP carries it.
std::string HttpAnswer(const std::string& value) {
  const std::string body =
      "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>" + value + "</param></params></methodResponse>\r\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// A stand-in of a node's port on a loopback port of its own: every call is
// answered with what reply gives for its request, until the stand-in goes.
class StandInPort {
 public:
  explicit StandInPort(std::function<std::string(const std::string&)> reply)
      : fListener(BListenTcp("127.0.0.1", 0, false, &fPort)), fReply(std::move(reply)) {
    if (fListener >= 0) fThread = std::thread([this] { Serve(); });
  }
  ~StandInPort() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
    if (fListener >= 0) close(fListener);
  }
  bool Ok() const { return fListener >= 0; }
  int Port() const { return fPort; }
  bool Stopping() const { return fStop; }

 private:
  void Serve() {
    while (!fStop) {
      pollfd p = {fListener, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept(fListener, nullptr, nullptr);
      if (fd < 0) continue;
      SendAllBytes(fd, fReply(ReadHttpMessage(fd, 10.0)));
      close(fd);
    }
  }
  int fPort = 0;
  int fListener;
  std::function<std::string(const std::string&)> fReply;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

}  // namespace

// A render node that has told its end (its "PercentDone" says it is done)
// stops its server and ends; a call that comes meanwhile meets a connection
// reset as the node goes. That is no answer of the node's: the render is
// judged by the node's exit. The real node renders the sample behind a
// stand-in of its port that resets every call after such an answer, until
// the next node's "GoForIt".
TEST(RenderDriver, ANodeThatEndsAfterTellingItsEndIsNotAnUnreadableAnswer) {
  testsupport::TempFolder folder("driver_ending");
  int front = 0;
  const int listener = BListenTcp("127.0.0.1", 0, false, &front);
  ASSERT_GE(listener, 0);
  const int back = rnsupport::FreePort();
  ASSERT_GT(back, 0);
  // Render runs (their first argument is the port) go to the real node on
  // the port behind; parse runs go to it as they are.
  folder.WriteFile("node.sh", "#!/bin/sh\nif [ \"$1\" = " + std::to_string(front) + " ]; then shift; exec \"" +
                                  std::string(DRAVO_TDRENDER_EXE) + "\" " + std::to_string(back) +
                                  " \"$@\"; fi\nexec \"" + DRAVO_TDRENDER_EXE + "\" \"$@\"\n");
  ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> ends{0}, resets{0};
  std::thread stand([&] {
    bool ended = false;
    while (!stop) {
      pollfd p = {listener, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      const std::string request = ReadHttpMessage(fd, 10.0);
      if (request.find("<methodName>GoForIt</methodName>") != std::string::npos) ended = false;
      if (ended) {
        // As the ending node's closing server does to a call it never read.
        const linger reset = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
        ++resets;
        continue;
      }
      // Passed on to the real node, once it listens.
      int node = -1;
      for (int i = 0; i < 500 && node < 0 && !stop; ++i) {
        node = rnsupport::Connect(back);
        if (node < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::string answer;
      if (node >= 0 && !request.empty()) {
        SendAllBytes(node, request);
        answer = ReadHttpMessage(node, 30.0);
        close(node);
      }
      if (request.find("<methodName>PercentDone</methodName>") != std::string::npos && !answer.empty()) {
        XmlRpc::XmlRpcValue value;
        int at = static_cast<int>(answer.find("<value>"));
        if (at >= 0 && value.fromXml(answer, &at) && value.getType() == XmlRpc::XmlRpcValue::TypeArray &&
            value.size() >= 5 && int(value[4]) != 0) {
          ended = true;
          ++ends;
        }
      }
      SendAllBytes(fd, answer);
      close(fd);
    }
  });

  TDRenderDriver::Settings settings;
  settings.renderNode = folder.File("node.sh");
  settings.appFolder = FolderOf(DRAVO_TDRENDER_EXE);
  settings.sceneFile = kSample;
  settings.outputFile = folder.File("ending.png");
  settings.width = 64;
  settings.height = 48;
  settings.stallSeconds = 60;
  settings.renderPort = front;
  const DriverRun run = RunDriver(settings);
  stop = true;
  stand.join();
  close(listener);
  EXPECT_EQ(run.result, 0) << run.error << "\n" << resets.load() << " calls reset\n" << run.told;
  // Each of the sample's three render runs told its end.
  EXPECT_EQ(ends.load(), 3) << run.told;
  EXPECT_EQ(access(folder.File("ending_0001.png").c_str(), F_OK), 0) << run.told;
}

// A frame request that goes unanswered (its connection closed before an
// answer, as when the port changes hands while one node ends and the next
// starts) is made again: the real parse run behind a stand-in of its port
// that drops the first requests exports the frame and the picture is made,
// instead of a driver that waits for ever for a frame it never asked for.
TEST(RenderDriver, AFrameRequestThatGoesUnansweredIsMadeAgain) {
  testsupport::TempFolder folder("driver_request");
  const int back = TDRenderDriver::Settings().parsePort;
  const int kDropped = 3;
  std::atomic<int> dropped{0};
  StandInPort stand([&](const std::string& request) {
    if (request.find("<methodName>SetRequestedFrame</methodName>") != std::string::npos && dropped < kDropped) {
      ++dropped;
      return std::string();
    }
    // Passed on to the real node, once it listens.
    int node = -1;
    for (int i = 0; i < 500 && node < 0; ++i) {
      node = rnsupport::Connect(back);
      if (node < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string answer;
    if (node >= 0 && !request.empty()) {
      SendAllBytes(node, request);
      answer = ReadHttpMessage(node, 30.0);
    }
    if (node >= 0) close(node);
    return answer;
  });
  ASSERT_TRUE(stand.Ok());
  TDRenderDriver::Settings settings = NodeSettings(kSample, folder.File("out.png"), 64, 48, 20);
  ASSERT_GT(settings.renderPort, 0);
  settings.parsePort = stand.Port();
  const DriverRun run = RunDriver(settings);
  EXPECT_EQ(run.result, 0) << run.error << "\n" << run.told;
  EXPECT_EQ(dropped, kDropped);
  EXPECT_TRUE(Picture(folder.File("out_0001.png")).Ok()) << run.told;
}

// A render node's "PercentDone" whose percentage is no finite number ends
// the run with the reason: not a number would pass for progress at every
// look (and be shown as a number it is not). The real node makes the parse
// run; a stand-in of the render port answers for render runs that do
// nothing.
TEST(RenderDriver, APercentageThatIsNoFiniteNumberEndsTheRun) {
  for (const char* percent : {"nan", "inf"}) {
    SCOPED_TRACE(percent);
    testsupport::TempFolder folder("driver_percent");
    const std::string going = HttpAnswer("<value><string>Go</string></value>");
    const std::string done = HttpAnswer("<value><array><data><value><double>" + std::string(percent) +
                                        "</double></value><value><i4>0</i4></value><value><i4>0</i4></value>"
                                        "<value><i4>0</i4></value><value><i4>0</i4></value><value><string></string>"
                                        "</value></data></array></value>");
    StandInPort stand([&](const std::string& request) {
      return request.find("<methodName>PercentDone</methodName>") != std::string::npos ? done : going;
    });
    ASSERT_TRUE(stand.Ok());
    const int front = stand.Port();
    folder.WriteFile("node.sh", "#!/bin/sh\nif [ \"$1\" = " + std::to_string(front) + " ]; then exec sleep 600; fi\nexec \"" +
                                    std::string(DRAVO_TDRENDER_EXE) + "\" \"$@\"\n");
    ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
    TDRenderDriver::Settings settings;
    settings.renderNode = folder.File("node.sh");
    settings.appFolder = FolderOf(DRAVO_TDRENDER_EXE);
    settings.sceneFile = kSample;
    settings.outputFile = folder.File("percent.png");
    settings.width = 64;
    settings.height = 48;
    settings.stallSeconds = 60;
    settings.renderPort = front;
    const DriverRun run = RunDriver(settings);
    EXPECT_EQ(run.result, 1) << run.told;
    EXPECT_NE(run.error.find("\"PercentDone\" cannot be read (its percentage is not a finite number)"),
              std::string::npos)
        << run.error << "\n" << run.told;
  }
}

// A parse run's "AssetsReady" that names files climbing out of the run's
// folder ("..") is refused: the driver edits, renders and deletes the files
// it is given, and a file of the user's beside them is left as it was. The
// stand-in of the parse port learns the run's folder from the node's
// arguments.
TEST(RenderDriver, AssetsOutsideTheRunsFolderAreRefused) {
  testsupport::TempFolder folder("driver_assets");
  const std::string victim = "<?xml version=\"1.0\"?>\n<didovi>\n\t<session samples=\"1\" />\n</didovi>\n";
  folder.WriteFile("mine.xml", victim);
  folder.WriteFile("mine.bom", "mine.xml\n");
  // Parse runs tell their folder and wait; render runs end at once.
  folder.WriteFile("node.sh", "#!/bin/sh\nif [ $# -eq 5 ]; then echo \"$3\" > \"" +
                                  folder.File("temp.txt") + "\"; exec sleep 600; fi\nexit 0\n");
  ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
  StandInPort* self = nullptr;
  StandInPort stand([&](const std::string& request) {
    std::string value = "<value><array><data><value><i4>1</i4></value></data></array></value>";
    if (request.find("<methodName>AssetsReady</methodName>") != std::string::npos) {
      // The node tells its folder as it starts.
      std::string temp;
      for (int i = 0; i < 3000 && !self->Stopping() && (temp.empty() || temp.back() != '\n'); ++i) {
        temp = folder.ReadFile("temp.txt");
        if (temp.empty() || temp.back() != '\n') std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      while (!temp.empty() && temp.back() == '\n') temp.pop_back();
      // Up to the root, whatever the depth of the run's folder, then down
      // to the user's files.
      std::string up = temp;
      for (int i = 0; i < 32; ++i) up += "/..";
      value = "<value><array><data><value><i4>1</i4></value><value><string>" + up + folder.File("mine.bom") +
              "</string></value><value><string>" + up + folder.File("mine.xml") +
              "</string></value></data></array></value>";
    }
    return HttpAnswer(value);
  });
  self = &stand;
  ASSERT_TRUE(stand.Ok());
  TDRenderDriver::Settings settings;
  settings.renderNode = folder.File("node.sh");
  settings.appFolder = folder.Path();
  settings.sceneFile = kSample;
  settings.outputFile = folder.File("out.png");
  settings.parsePort = stand.Port();
  settings.stallSeconds = 60.0;
  const DriverRun run = RunDriver(settings);
  EXPECT_EQ(run.result, 1) << run.told;
  EXPECT_NE(run.error.find("the parse run answered with files outside its folder"), std::string::npos)
      << run.error << "\n" << run.told;
  EXPECT_EQ(folder.ReadFile("mine.xml"), victim) << "the user's file is left as it was";
}

// Two renders at once on one machine: while another program (here a parse
// run of its own, started apart from any driver) holds the parse port, a
// driver whose node is slow to start calls nothing there. Before, it took
// the other node's answers for its own node's once that node had had half
// a second: it released the other node and asked it for its frame, which
// dropped the frame that node had ready and exported this one in its
// place. Now the driver waits for its own node: that node renders once the
// port is free, or, when the port is still held as it starts, cannot listen
// and the driver fails naming the holder. The driver and the holder are
// programs of their own; the driver's parse run starts once told to.
TEST(RenderDriver, ADriverCallsOnlyItsOwnNodeOnTheParsePort) {
  const int port = TDRenderDriver::Settings().parsePort;
  const std::string bin = FolderOf(DRAVO_TDRENDER_EXE);
  for (const bool holderLeaves : {true, false}) {
    SCOPED_TRACE(holderLeaves ? "the holder leaves first" : "the holder stays");
    testsupport::TempFolder folder("driver_own_node");
    ASSERT_EQ(mkdir(folder.File("holder").c_str(), 0700), 0);
    rnsupport::Child holder(DRAVO_TDRENDER_EXE, {bin, kSample, folder.File("holder"), "64", "48"},
                            {"XDG_DATA_HOME=" + folder.File("holder"), "XDG_CONFIG_HOME=" + folder.File("holder")},
                            folder.File("holder.out"), folder.File("holder.err"));
    ASSERT_TRUE(rnsupport::WaitUntil(
        [&] {
          bool ok = false;
          rnsupport::Call(port, "Hello", XmlRpc::XmlRpcValue(), &ok, 2.0);
          return ok;
        },
        60000))
        << folder.ReadFile("holder.err");
    // Parse runs (five arguments) wait for the word, then are the real node.
    folder.WriteFile("node.sh", "#!/bin/sh\nif [ $# -eq 5 ]; then while [ ! -e '" + folder.File("go") +
                                    "' ]; do sleep 0.05; done; fi\nexec '" + DRAVO_TDRENDER_EXE + "' \"$@\"\n");
    ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
    rnsupport::Child driver(bin + "/TDRenderDriver",
                            {folder.File("node.sh"), bin, kSample, folder.File("own.png"), "64", "48", "120"},
                            {"TMPDIR=" + folder.Path()}, folder.File("driver.out"), folder.File("driver.err"));
    const bool waited = rnsupport::WaitUntil(
        [&] { return folder.ReadFile("driver.out").find("is held by another program") != std::string::npos; }, 60000);
    EXPECT_TRUE(waited) << folder.ReadFile("driver.out") << folder.ReadFile("driver.err");
    // Nothing asked the holder for a frame.
    bool ok = false;
    const XmlRpc::XmlRpcValue assets = rnsupport::Call(port, "AssetsReady", XmlRpc::XmlRpcValue(), &ok, 2.0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(int(assets[0]), 0) << "the holder was asked for a frame\n" << folder.ReadFile("driver.out");
    if (holderLeaves) {
      kill(holder.Pid(), SIGKILL);
      ASSERT_TRUE(holder.Wait(10000));
    }
    folder.WriteFile("go", "");
    ASSERT_TRUE(driver.Wait(240000)) << folder.ReadFile("driver.out");
    if (holderLeaves) {
      EXPECT_EQ(driver.ExitCode(), 0) << folder.ReadFile("driver.err");
      EXPECT_TRUE(Picture(folder.File("own_0001.png")).Ok()) << folder.ReadFile("driver.out");
    } else {
      EXPECT_EQ(driver.ExitCode(), 1) << folder.ReadFile("driver.err");
      EXPECT_NE(folder.ReadFile("driver.err")
                    .find("could not listen on port " + std::to_string(port) + ": process " +
                          std::to_string(holder.Pid()) + " (TDRender) holds it"),
                std::string::npos)
          << folder.ReadFile("driver.err");
      EXPECT_NE(access(folder.File("own_0001.png").c_str(), F_OK), 0);
      EXPECT_TRUE(holder.Running()) << "the holder is left as it was";
    }
  }
}

// The sample with a background picture, as a saved scene keeps it: the
// background tree's picture node names a picture beside the scene, and the
// render is made over the background shader. The picture fills what the
// figure and the panel leave free; the figure still covers it.
TEST(RenderDriver, SampleSceneOverABackgroundPicture) {
  testsupport::TempFolder folder("driver_background");
  const std::string samples = FolderOf(kSample);
  for (const char* name : {"figure.obj", "panel.obj", "backdrop.obj", "sample_texture.png"})
    folder.WriteFile(name, testsupport::ReadBytes(samples + "/" + name));
  std::string scene = testsupport::ReadBytes(kSample);
  const std::string anchor = "\tmaxRayDepth 2\n";
  const size_t where = scene.find(anchor);
  ASSERT_NE(where, std::string::npos);
  scene.insert(where + anchor.size(),
               "\trenderOver bgShader\n"
               "\tbgShaderTree\n\t\t{\n"
               "\t\tnode \"background\" \"Background\"\n\t\t\t{\n\t\t\tname \"Background\"\n\t\t\tpos 10 10\n"
               "\t\t\tnodeInput \"Color\"\n\t\t\t\t{\n\t\t\t\tvalue 1 1 1\n\t\t\t\tnode \"BG Picture:out\"\n\t\t\t\t}\n"
               "\t\t\t}\n"
               "\t\tnode \"simple_color\" \"BG Color\"\n\t\t\t{\n\t\t\tname \"BG Color\"\n\t\t\tpos 270 10\n\t\t\t}\n"
               "\t\tnode \"simple_color\" \"Black\"\n\t\t\t{\n\t\t\tname \"Black\"\n\t\t\tpos 270 110\n\t\t\t}\n"
               "\t\tnode \"image_map\" \"BG Picture\"\n\t\t\t{\n\t\t\tname \"BG Picture\"\n\t\t\tpos 270 180\n"
               "\t\t\tnodeInput \"Image_Source\"\n\t\t\t\t{\n\t\t\t\tvalue -1 0 0\n\t\t\t\tfile \"background.png\"\n\t\t\t\t}\n"
               "\t\t\t}\n"
               "\t\tnode \"movie\" \"BG Movie\"\n\t\t\t{\n\t\t\tname \"BG Movie\"\n\t\t\tpos 270 280\n\t\t\t}\n"
               "\t\t}\n");
  folder.WriteFile("sample.dv3", scene);
  // A teal picture of a few pixels.
  FIBITMAP* teal = FreeImage_Allocate(8, 6, 32);
  ASSERT_NE(teal, nullptr);
  for (unsigned y = 0; y < 6; ++y) {
    BYTE* row = FreeImage_GetScanLine(teal, y);
    for (unsigned x = 0; x < 8; ++x) {
      row[x * 4 + FI_RGBA_RED] = 32;
      row[x * 4 + FI_RGBA_GREEN] = 192;
      row[x * 4 + FI_RGBA_BLUE] = 160;
      row[x * 4 + FI_RGBA_ALPHA] = 255;
    }
  }
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, teal, folder.File("background.png").c_str(), 0));
  FreeImage_Unload(teal);

  const TDRenderDriver::Settings settings =
      NodeSettings(folder.File("sample.dv3"), folder.File("out.png"), 160, 120, 60);
  ASSERT_GT(settings.renderPort, 0);
  FILE* logFile = tmpfile();
  TDRenderDriver driver(settings, logFile);
  ASSERT_EQ(driver.Run(), 0) << driver.Error();
  fclose(logFile);
  Picture picture(folder.File("out_0001.png"));
  ASSERT_TRUE(picture.Ok());
  auto at = [&](double x, double y) { return picture.At(int(80 + 40 * x), int(60 - 40 * (y - 0.6))); };
  for (Rgba p : {picture.At(5, 5), picture.At(155, 115), at(0.2, 0.2)}) {
    EXPECT_NEAR(p.r, 32, 12) << "the picture shows where nothing else is";
    EXPECT_NEAR(p.g, 192, 12);
    EXPECT_NEAR(p.b, 160, 12);
  }
  const Rgba chest = at(-0.6, 0.7);
  EXPECT_EQ(chest.a, 255);
  EXPECT_GT(chest.r, chest.g) << "the figure stands in front of the picture";
}

namespace {
// The mean of each colour channel over a block of a picture, from its top
// left; premultiplied by alpha when asked (what a format without alpha keeps).
Rgba BlockMean(const Picture& picture, int x0, int y0, int w, int h, bool premultiplied) {
  long r = 0, g = 0, b = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const Rgba p = picture.At(x, y);
      const int a = premultiplied ? p.a : 255;
      r += p.r * a / 255;
      g += p.g * a / 255;
      b += p.b * a / 255;
    }
  const long n = long(w) * h;
  Rgba mean{};
  mean.r = int(r / n);
  mean.g = int(g / n);
  mean.b = int(b / n);
  return mean;
}
// The driver and the real render node, run in folder as a command; the
// render node may be replaced by a stand-in. Its exit status.
int RunDriver(const testsupport::TempFolder& folder, const std::string& output, const std::string& node = DRAVO_TDRENDER_EXE) {
  const std::string bin = FolderOf(DRAVO_TDRENDER_EXE);
  const std::string command = "cd '" + folder.Path() + "' && '" + bin + "/TDRenderDriver' '" + node + "' '" + bin + "' '" +
                              kSample + "' '" + output + "' 80 60 60 > log.txt 2>&1";
  return std::system(command.c_str());
}

}  // namespace

// Pictures in formats without alpha, through the real driver and render
// node: each is the same picture as the PNG over black, block by block.
TEST(RenderDriver, WritesPicturesWithoutAlpha) {
  testsupport::TempFolder folder("driver_formats");
  ASSERT_EQ(RunDriver(folder, "a.png"), 0) << folder.ReadFile("log.txt");
  // JPEG is lossy: its colour is kept at half resolution, which moves a
  // block's mean at sharp colour edges.
  const struct {
    const char* output;
    int tolerance;
  } written[] = {{"b.jpg", 16}, {"c.JPEG", 16}, {"d.bmp", 3}};
  for (const auto& w : written) {
    const char* output = w.output;
    EXPECT_EQ(RunDriver(folder, output), 0) << output << "\n" << folder.ReadFile("log.txt");
    const std::string name = TDRenderDriver::FrameFileName(output, 1);
    EXPECT_NE(folder.ReadFile("log.txt").find("Wrote "), std::string::npos) << folder.ReadFile("log.txt");
    const Picture png(folder.File("a_0001.png")), other(folder.File(name));
    ASSERT_TRUE(png.Ok());
    ASSERT_TRUE(other.Ok()) << name;
    ASSERT_EQ(other.Width(), 80);
    ASSERT_EQ(other.Height(), 60);
    for (int y = 0; y < 60; y += 20)
      for (int x = 0; x < 80; x += 20) {
        const Rgba want = BlockMean(png, x, y, 20, 20, true), got = BlockMean(other, x, y, 20, 20, false);
        EXPECT_NEAR(got.r, want.r, w.tolerance) << name << " block " << x << "," << y;
        EXPECT_NEAR(got.g, want.g, w.tolerance) << name << " block " << x << "," << y;
        EXPECT_NEAR(got.b, want.b, w.tolerance) << name << " block " << x << "," << y;
      }
  }
}

// An output the driver cannot write is refused before anything is
// rendered, naming the extensions it writes, and leaves no file.
TEST(RenderDriver, RefusesOutputsItCannotWriteBeforeRendering) {
  testsupport::TempFolder folder("driver_refused");
  for (const char* output : {"out.xyz", "out", "out.exr", "sub.d/out"}) {
    EXPECT_EQ(RunDriver(folder, output) == 0, false) << output << "\n" << folder.ReadFile("log.txt");
    const std::string log = folder.ReadFile("log.txt");
    EXPECT_NE(log.find("png, tif, tiff, bmp, jpg, jpeg, tga, hdr, psd"), std::string::npos) << log;
    EXPECT_EQ(log.find("Launching"), std::string::npos) << "refused before rendering: " << log;
    EXPECT_EQ(log.find("Wrote"), std::string::npos) << log;
    struct stat info;
    EXPECT_NE(stat(folder.File(TDRenderDriver::FrameFileName(output, 1)).c_str(), &info), 0) << output;
  }
}

// A save that fails names what is in the way and leaves no file of its own
// (the saver writes beside the destination and renames once whole).
// A frame's file name longer than its folder holds is told as that before
// anything renders; one just short enough is written.
TEST(RenderDriver, AnOutputNameTooLongForItsFolderIsRefusedBeforeRendering) {
  testsupport::TempFolder folder("driver_long_name");
  const std::string tooLong = std::string(247, 'q') + ".png", longest = std::string(246, 'q') + ".png";
  EXPECT_NE(RunDriver(folder, tooLong), 0);
  const std::string log = folder.ReadFile("log.txt");
  EXPECT_NE(log.find("is 256 bytes long: its folder holds names of at most 255 bytes"), std::string::npos) << log;
  EXPECT_EQ(log.find("Launching"), std::string::npos) << "refused before rendering: " << log;
  ASSERT_EQ(RunDriver(folder, longest), 0) << folder.ReadFile("log.txt");
  const Picture picture(folder.File(TDRenderDriver::FrameFileName(longest, 1)));
  EXPECT_TRUE(picture.Ok());
}

TEST(RenderDriver, AFailedSaveSaysWhyAndLeavesNoFile) {
  testsupport::TempFolder folder("driver_save");
  ASSERT_EQ(mkdir(folder.File("taken_0001.jpg").c_str(), 0700), 0);
  const struct {
    const char* output;
    const char* why;
  } cases[] = {{"taken.jpg", "a folder of that name is in the way"}, {"nowhere/x.jpg", "its folder does not exist"}};
  for (const auto& c : cases) {
    EXPECT_EQ(RunDriver(folder, c.output) == 0, false) << c.output;
    const std::string log = folder.ReadFile("log.txt");
    EXPECT_NE(log.find("cannot write " + folder.File(TDRenderDriver::FrameFileName(c.output, 1)) + ": " + c.why),
              std::string::npos)
        << log;
  }
  // Nothing but the folder in the way and the log.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + folder.Path() + "' | sort | tr '\\n' ' ')\" = 'log.txt taken_0001.jpg '").c_str()), 0)
      << std::system(("ls -la '" + folder.Path() + "' >&2").c_str());
}

// A picture that outgrows the file-size limit the command runs under (the
// nodes' files fit: a TGA keeps its pixels uncompressed) fails like one
// that meets a full disk, with the reason and no part of it left, instead
// of a signal that ends the driver midway through the save.
TEST(RenderDriver, APictureOverTheFileSizeLimitFailsWithTheReason) {
  testsupport::TempFolder folder("driver_fsize");
  const std::string bin = FolderOf(DRAVO_TDRENDER_EXE);
  const std::string command = "TMPDIR='" + folder.Path() + "' prlimit --fsize=6000000 -- '" + bin +
                              "/TDRenderDriver' '" + DRAVO_TDRENDER_EXE + "' '" + bin + "' '" + kSample + "' '" +
                              folder.File("big.tga") + "' 1600 1200 60 > '" + folder.File("log.txt") + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << folder.ReadFile("log.txt");
  EXPECT_EQ(WEXITSTATUS(status), 1) << folder.ReadFile("log.txt");
  EXPECT_NE(folder.ReadFile("log.txt").find("cannot write " + folder.File("big_0001.tga") + ": the tga file could not be written"),
            std::string::npos)
      << folder.ReadFile("log.txt");
  // Nothing but the log.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + folder.Path() + "')\" = log.txt").c_str()), 0)
      << std::system(("ls -la '" + folder.Path() + "' >&2").c_str());
}

// A render node that leaves its image cut short (a disk that ran full, a
// node killed while writing) and still exits 0: the frame fails with the
// reason and no picture is left, instead of a picture with black rows.
TEST(RenderDriver, ARenderFileCutShortFailsTheFrame) {
  testsupport::TempFolder folder("driver_cut");
  // Parse runs are the real node; each render run is the real node, then
  // the image it wrote (shadow maps write none) is cut to two thirds.
  folder.WriteFile("node.sh", std::string("#!/bin/sh\n[ $# -eq 4 ] || exec '") + DRAVO_TDRENDER_EXE + "' \"$@\"\n'" +
                                  DRAVO_TDRENDER_EXE + "' \"$@\" || exit $?\n"
                                  "[ -f \"$3\" ] || exit 0\n"
                                  "size=$(stat -c %s \"$3\") && truncate -s $((size * 2 / 3)) \"$3\"\n");
  ASSERT_EQ(chmod(folder.File("node.sh").c_str(), 0700), 0);
  EXPECT_EQ(RunDriver(folder, "out.png", folder.File("node.sh")) == 0, false) << folder.ReadFile("log.txt");
  const std::string log = folder.ReadFile("log.txt");
  EXPECT_NE(log.find("cannot write " + folder.File("out_0001.png") + ": row "), std::string::npos) << log;
  EXPECT_EQ(log.find("Wrote"), std::string::npos) << log;
  EXPECT_NE(access(folder.File("out_0001.png").c_str(), F_OK), 0) << "no picture is left";
}

// A render file damaged after its header (cut short): the conversion fails
// with a reason and leaves no picture, instead of black rows.
TEST(RenderDriver, ADamagedRenderFileIsNoPicture) {
  testsupport::TempFolder folder("driver_damaged");
  const std::string exr = folder.File("in.exr");
  {
    Imf::Header header(64, 64);
    Imf::RgbaOutputFile out(exr.c_str(), header, Imf::WRITE_RGBA);
    std::vector<Imf::Rgba> pixels(64 * 64, Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f));
    out.setFrameBuffer(pixels.data(), 1, 64);
    out.writePixels(64);
  }
  const std::string whole = folder.ReadFile("in.exr");
  std::string why;
  ASSERT_TRUE(TDRenderDriver::ConvertBeauty(exr, folder.File("whole.png"), &why)) << why;
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"cut.exr", whole.substr(0, whole.size() * 2 / 3)}, {"zeroed.exr", whole}};
  // The second keeps its length but its last rows' data are overwritten.
  for (size_t i = whole.size() * 2 / 3; i < whole.size(); ++i) cases[1].bytes[i] = '\xff';
  for (const auto& c : cases) {
    folder.WriteFile(c.name, c.bytes);
    why.clear();
    EXPECT_FALSE(TDRenderDriver::ConvertBeauty(folder.File(c.name), folder.File("out.png"), &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    struct stat info;
    EXPECT_NE(stat(folder.File("out.png").c_str(), &info), 0) << c.name << ": no picture is left";
  }
}
// A render through a crop window lacks the tiles outside it, and the
// library reads no row whose tiles are not all there: the frame failed with
// "row 0 of the rendered image cannot be read". Now its rows keep the tiles
// that are there, the others clear, rows without any tile as well.
TEST(RenderDriver, ARenderThroughACropWindowKeepsTheTilesItRendered) {
  testsupport::TempFolder folder("driver_cropped");
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> written;  // tiles of 4 x 4 pixels
  } cases[] = {{"left", {{0, 0}, {0, 1}}}, {"top", {{0, 0}, {1, 0}}}, {"corner", {{1, 1}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string exr = folder.File(std::string(c.name) + ".exr");
    {
      Imf::Header header(8, 8);
      header.compression() = Imf::NO_COMPRESSION;
      header.lineOrder() = Imf::RANDOM_Y;
      Imf::TiledRgbaOutputFile out(exr.c_str(), header, Imf::WRITE_RGBA, 4, 4, Imf::ONE_LEVEL);
      // Each tile's colour tells its place: red by column, green by row.
      std::vector<Imf::Rgba> pixels(64);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pixels[y * 8 + x] = Imf::Rgba(0.25f * (1 + x / 4), 0.25f * (1 + y / 4), 0.5f, 1.0f);
      out.setFrameBuffer(pixels.data(), 1, 8);
      for (const auto& t : c.written) out.writeTile(t.first, t.second);
    }
    const std::string png = folder.File(std::string(c.name) + ".png");
    std::string why;
    ASSERT_TRUE(TDRenderDriver::ConvertBeauty(exr, png, &why)) << why;
    Picture picture(png);
    ASSERT_TRUE(picture.Ok());
    for (int y : {0, 3, 4, 7})
      for (int x : {0, 3, 4, 7}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const bool there =
            std::find(c.written.begin(), c.written.end(), std::make_pair(x / 4, y / 4)) != c.written.end();
        const Rgba seen = picture.At(x, y);
        EXPECT_EQ(there ? (x < 4 ? 64 : 128) : 0, seen.r);
        EXPECT_EQ(there ? (y < 4 ? 64 : 128) : 0, seen.g);
        EXPECT_EQ(there ? 128 : 0, seen.b);
        EXPECT_EQ(there ? 255 : 0, seen.a);
      }
  }
}
