// A scene rendered by the real programs as the README's command renders it
// (the driver through the render node's parse and render modes), in either
// engine, and the picture read back for region-by-region checks.
#pragma once

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "RenderNodeTestSupport.h"
#include "SanitizedBuild.h"
#include "TDRenderDriver.h"

namespace rendered {

// The two engines, for tests run through each.
struct Engine {
  bool pathTracer;
  const char* name;
};
inline void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

// The name of a test over a case and an engine: "Case_Engine".
struct CaseAndEngineName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Case, Engine>>& info) const {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
  }
};
inline const Engine kEngines[] = {{false, "Scanline"}, {true, "PathTracer"}};

// The whole line of the log that holds text, or "" when no line does.
inline std::string LogLineWith(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return "";
  const size_t newline = log.rfind('\n', at);
  const size_t start = newline == std::string::npos ? 0 : newline + 1;
  return log.substr(start, log.find('\n', at) - start);
}

// A channel of scene text keyed to value at the first frame, as the scene
// tests write one inside an actor's "channels" block.
inline std::string Channel(const char* kind, const char* name, const std::string& value) {
  return std::string("\t\t") + kind + " " + name + "\n\t\t\t{\n\t\t\tname " + name + "\n\t\t\tkeys\n\t\t\t\t{\n" +
         "\t\t\t\tk 0 " + value + "\n\t\t\t\t}\n\t\t\t}\n";
}
inline std::string Channel(const char* kind, const char* name, double value) {
  char text[64];
  snprintf(text, sizeof text, "%g", value);
  return Channel(kind, name, std::string(text));
}

// A flat card prop from (x0, y0) to (x1, y1) at depth z, in a material of
// its own colour (rgb: "r g b").
inline std::string ColourCard(const std::string& name, double x0, double y0, double x1, double y1, double z,
                              const char* rgb) {
  char text[1024];
  snprintf(text, sizeof text,
           "prop %s\n\t{\n\tgeomCustom\n\t\t{\n\t\tv %g %g %g\n\t\tv %g %g %g\n\t\tv %g %g %g\n\t\tv %g %g %g\n"
           "\t\tusemtl %sPaint\n\t\tf 1 2 3 4\n\t\t}\n\tname %s\n\ton\n\tchannels\n\t\t{\n%s\t\t}\n"
           "\tmaterial %sPaint\n\t\t{\n\t\tKdColor %s 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n",
           name.c_str(), x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z, name.c_str(), name.c_str(),
           Channel("translateX", "xTran", 0).c_str(), name.c_str(), rgb);
  return text;
}

// A channel keyed at the given frames (frame 0 is the first one rendered),
// with lines of its own before its keys.
struct Key {
  int frame;
  double value;
};
inline std::string Keyed(const char* kind, const char* name, const std::vector<Key>& keys,
                         const std::string& body = "") {
  std::string s = std::string("\t\t") + kind + " " + name + "\n\t\t\t{\n\t\t\tname " + name + "\n" + body +
                  "\t\t\tkeys\n\t\t\t\t{\n";
  for (const Key& k : keys) {
    char line[64];
    snprintf(line, sizeof line, "\t\t\t\tk %d %g\n", k.frame, k.value);
    s += line;
  }
  return s + "\t\t\t\t}\n\t\t\t}\n";
}

// A material block of a prop's text, with the lines of its body (each
// starting with two tabs).
inline std::string Material(const std::string& name, const std::string& body) {
  return "\tmaterial " + name + "\n\t\t{\n" + body + "\t\t}\n";
}

// A sun, lightType 0 at intensity 1, and the main camera with its channels
// cameraChannels (made with Channel) and the lines cameraLines after them,
// both added to the document, which renders through that camera: the
// blocks a scene test's text ends with before its "renderDefaults".
inline std::string SunAndMainCamera(const std::string& cameraChannels, const std::string& cameraLines = "") {
  return "light SUN\n\t{\n\tlightType 0\n\tname Sun\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" +
         Channel("kdIntensity", "intensity", 1) + "\t\t}\n\t}\n" +
         "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + cameraChannels +
         "\t\t}\n" + cameraLines + "\t}\n" +
         "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight SUN\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
}

// The path tracer's settings of `render-sample.sh --path-tracer`, in place
// of the scene's "useRenderer d5".
inline std::string AskForPathTracer(std::string scene) {
  const std::string renderer = "\tuseRenderer d5\n";
  const size_t where = scene.find(renderer);
  if (where == std::string::npos) return std::string();
  scene.replace(where, renderer.size(),
                "\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 4\n\t\tmaxBounce 4\n"
                "\t\ttransparentBackground 1\n\t\t}\n");
  return scene;
}

// Renders the scene file at the size asked into `output` (the driver adds
// the frame number: out.png becomes out_0001.png for frame 1, which is
// returned). The driver's log (the render node's warnings among it) goes to
// `log` when given. `renderNode` names the program the driver starts as the
// render node (a wrapper of the real one, say); the application folder
// stays the real render node's.
// The driver's settings for rendering the scene file into `output` through
// `renderNode` (the application folder stays the real render node's), on a
// free port.
inline TDRenderDriver::Settings DriverSettings(const std::string& sceneFile, const std::string& output, int width,
                                               int height, int frame = 1,
                                               const std::string& renderNode = DRAVO_TDRENDER_EXE) {
  TDRenderDriver::Settings settings;
  settings.renderNode = renderNode;
  const std::string exe = DRAVO_TDRENDER_EXE;
  settings.appFolder = exe.substr(0, exe.find_last_of('/'));
  settings.sceneFile = sceneFile;
  settings.outputFile = output;
  settings.width = width;
  settings.height = height;
  settings.frame = frame;
  settings.stallSeconds = 120;
  settings.renderPort = rnsupport::FreePort();
  EXPECT_GT(settings.renderPort, 0);
  return settings;
}

inline std::string Render(const std::string& sceneFile, const std::string& output, int width, int height,
                          std::string* log = nullptr, int frame = 1,
                          const std::string& renderNode = DRAVO_TDRENDER_EXE) {
  const TDRenderDriver::Settings settings = DriverSettings(sceneFile, output, width, height, frame, renderNode);
  FILE* file = tmpfile();
  TDRenderDriver driver(settings, file);
  const int status = driver.Run();
  EXPECT_EQ(status, 0) << driver.Error();
  if (file && log) {
    log->clear();
    fflush(file);
    rewind(file);
    char piece[4096];
    for (size_t n; (n = fread(piece, 1, sizeof piece, file)) > 0;) log->append(piece, n);
  }
  if (file) fclose(file);
  return TDRenderDriver::FrameFileName(output, frame);
}

// A render node program for `Render`: a shell script written as `file`
// that starts the real render node held to `kilobytes` of address space,
// so that a render which would take all of the machine's memory fails
// (or copes) within that much instead.
// Whether the render node can run under such a cap: a sanitizer build
// reserves terabytes of address space for its shadow memory at start.
inline bool AddressSpaceCapUsable() { return !testsupport::kSanitizedBuild; }

inline std::string HeldRenderNode(const std::string& file, long kilobytes) {
  if (FILE* script = fopen(file.c_str(), "w")) {
    // The cap counts address space, and the C library reserves 64 MB of it
    // for each further malloc arena, which threads open as they happen to
    // meet: two arenas keep what the node can use the same from run to run.
    fprintf(script, "#!/bin/sh\nulimit -v %ld\nMALLOC_ARENA_MAX=2 exec \"%s\" \"$@\"\n", kilobytes,
            DRAVO_TDRENDER_EXE);
    fclose(script);
  }
  EXPECT_EQ(chmod(file.c_str(), 0755), 0) << file;
  return file;
}

struct Rgba {
  int r, g, b, a;
  int Sum() const { return r + g + b; }
};

// An 8-bit picture read back; rows count from the top. A picture stored
// without alpha is read as four bytes a pixel all the same.
class Image {
 public:
  explicit Image(const std::string& path) {
    bitmap = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
    if (bitmap && FreeImage_GetBPP(bitmap) != 32) {
      FIBITMAP* wide = FreeImage_ConvertTo32Bits(bitmap);
      FreeImage_Unload(bitmap);
      bitmap = wide;
    }
  }
  ~Image() {
    if (bitmap) FreeImage_Unload(bitmap);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  bool Ok() const { return bitmap != nullptr; }
  int Width() const { return static_cast<int>(FreeImage_GetWidth(bitmap)); }
  int Height() const { return static_cast<int>(FreeImage_GetHeight(bitmap)); }
  // A pixel, clamped into the picture.
  Rgba Pixel(int x, int y) const {
    x = std::clamp(x, 0, Width() - 1);
    y = std::clamp(y, 0, Height() - 1);
    const BYTE* p = FreeImage_GetScanLine(bitmap, Height() - 1 - y) + x * 4;
    return Rgba{p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]};
  }

 private:
  FIBITMAP* bitmap;
};

// A picture read as grey values.
class Picture : public Image {
 public:
  using Image::Image;
  // The mean of red, green and blue at a pixel (clamped into the picture).
  double Grey(int x, int y) const { return Pixel(x, y).Sum() / 3.0; }
  // The mean grey of the block [x0, x1) x [y0, y1).
  double Block(int x0, int y0, int x1, int y1) const {
    double sum = 0;
    int count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++count) sum += Grey(x, y);
    return count ? sum / count : 0.0;
  }
  // The mean red, green and blue of the block [x0, x1) x [y0, y1).
  std::vector<double> Colour(int x0, int y0, int x1, int y1) const {
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++count) {
        const Rgba p = Pixel(x, y);
        sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
      }
    if (!count) return {0.0, 0.0, 0.0};
    return {sum[0] / count, sum[1] / count, sum[2] / count};
  }
};

// The block [x0, x1) x [y0, y1) shows a card of the colour of channel `lit`
// (that channel bright, the others under half of it), or, for -1, stays
// dark.
inline void ExpectCardColour(const Picture& picture, int x0, int y0, int x1, int y1, int lit) {
  const std::vector<double> got = picture.Colour(x0, y0, x1, y1);
  if (lit < 0) {
    EXPECT_LT(got[0] + got[1] + got[2], 15.0);
    return;
  }
  EXPECT_GT(got[lit], 120.0);
  for (int k = 0; k < 3; ++k)
    if (k != lit) {
      EXPECT_LT(got[k], got[lit] / 2) << "channel " << k;
    }
}

// The mean colours of the 8 x 8 blocks of two pictures over the columns
// [x0, x1) agree within `tolerance`.
inline void ExpectSameBlocks(const Picture& a, const Picture& b, int x0, int x1, double tolerance,
                             const std::string& what) {
  int differing = 0;
  for (int y = 0; y < a.Height(); y += 8)
    for (int x = x0; x < x1; x += 8) {
      const std::vector<double> ca = a.Colour(x, y, x + 8, y + 8), cb = b.Colour(x, y, x + 8, y + 8);
      for (int k = 0; k < 3; ++k)
        if (std::abs(ca[k] - cb[k]) > tolerance) {
          if (++differing <= 5)
            ADD_FAILURE() << what << ": the block at " << x << ", " << y << " differs: " << ca[0] << " " << ca[1] << " "
                          << ca[2] << " against " << cb[0] << " " << cb[1] << " " << cb[2];
          break;
        }
    }
  EXPECT_EQ(differing, 0) << what;
}

}  // namespace rendered
