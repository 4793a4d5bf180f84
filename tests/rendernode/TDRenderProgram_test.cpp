// The render node programs over loopback: the TDRender program itself, and a
// test node built from the same library around the fake render interface,
// driven by a client that makes the render queue's calls with its time-outs.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <OpenEXR/ImfRgbaFile.h>
#include "BFile.h"

#include "CardScene.h"
#include "FakeTDInterface.h"
#include "FullFolder.h"
#include "RenderNodeTestSupport.h"
#include "TempFolder.h"

namespace {

using namespace rnsupport;
using testsupport::TempFolder;
using XmlRpc::XmlRpcValue;

const int kParsePort = 11525;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A real scene: a figure of three body parts, a prop, the scanline
    // renderer.
    const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/sdk/";
    for (const char* name : {"figure.obj", "box.obj"}) fFolder.WriteFile(name, ReadAll(data + name));
    fFolder.WriteFile("Walk.dv3", ReadAll(data + "sample.dv3"));
    mkdir(F("out").c_str(), 0700);
    mkdir(F("data").c_str(), 0700);
  }
  std::string F(const std::string& name) const { return fFolder.File(name); }
  std::unique_ptr<Child> Run(const char* exe, const std::vector<std::string>& args,
                             std::vector<std::string> env = {}) {
    // The node's temporary and settings folders lie in the test's folder.
    env.push_back("XDG_DATA_HOME=" + F("data"));
    env.push_back("XDG_CONFIG_HOME=" + F("data"));
    std::unique_ptr<Child> child(new Child(exe, args, env, F("stdout.txt"), F("stderr.txt")));
    EXPECT_TRUE(child->Started());
    return child;
  }
  std::string Stdout() const { return fFolder.ReadFile("stdout.txt"); }
  std::string Stderr() const { return fFolder.ReadFile("stderr.txt"); }

  // The render queue's launcher: "GoForIt" (2 s) until the parse run is
  // ready to talk, then "SetRequestedFrame" (2 s) with the frame - 1.
  bool LaunchFrame(Child& node, int frame) {
    bool ready = WaitUntil([&] {
      bool ok = false;
      XmlRpcValue answer = Call(kParsePort, "GoForIt", XmlRpcValue(), &ok, 2.0);
      return ok && answer.size() >= 1;
    }, 10000, 200);
    if (!ready || !node.Running()) return false;
    bool ok = false;
    XmlRpcValue answer = Call(kParsePort, "SetRequestedFrame", IntParam(frame - 1), &ok, 2.0);
    return ok && answer.size() >= 1 && int(answer[0]) == frame - 1;
  }
  // "AssetsReady" (2 s) every 200 ms for at most waitMs.
  XmlRpcValue PollAssets(int waitMs) {
    XmlRpcValue answer;
    WaitUntil([&] {
      bool ok = false;
      answer = Call(kParsePort, "AssetsReady", XmlRpcValue(), &ok, 2.0);
      return ok && answer.size() >= 1 && int(answer[0]) == 1;
    }, waitMs, 200);
    return answer;
  }
  // "AssetsReady" polled until it answers other than "not yet" (0): ready
  // or failed.
  XmlRpcValue PollAssetsAnswered(int waitMs) {
    XmlRpcValue answer;
    WaitUntil([&] {
      bool ok = false;
      answer = Call(kParsePort, "AssetsReady", XmlRpcValue(), &ok, 2.0);
      return ok && answer.getType() == XmlRpcValue::TypeArray && answer.size() >= 1 && int(answer[0]) != 0;
    }, waitMs, 200);
    return answer;
  }
  // "SetQueueEntryDone" (5 s), once more when it fails.
  bool EndEntry() {
    bool ok = false;
    Call(kParsePort, "SetQueueEntryDone", XmlRpcValue(), &ok, 5.0);
    if (!ok) Call(kParsePort, "SetQueueEntryDone", XmlRpcValue(), &ok, 5.0);
    return ok;
  }
  // A parse run of the Walk scene that exports frame 1 at the size into
  // "out": the frame's description, empty (with a failure) when it is not
  // exported.
  std::string ExportWalkFrame(const std::string& width, const std::string& height) {
    std::unique_ptr<Child> parse = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Walk.dv3"), F("out"), width, height});
    if (!LaunchFrame(*parse, 1)) {
      ADD_FAILURE() << Stderr();
      return std::string();
    }
    XmlRpcValue answer = PollAssets(60000);
    const bool exported = answer.valid() && int(answer[0]) == 1;
    EXPECT_TRUE(exported) << Stderr();
    EXPECT_TRUE(EndEntry());
    EXPECT_TRUE(parse->Wait(10000));
    return exported ? std::string(answer[2]) : std::string();
  }

  // What the parse run prints while it exports frame 1 of the scene text
  // (the Walk scene's files beside it) for the renderer ("d5" or
  // "halorift").
  std::string ParseOutput(std::string text, const std::string& renderer) {
    text.replace(text.find("useRenderer d5"), std::string("useRenderer d5").size(), "useRenderer " + renderer);
    fFolder.WriteFile("Told.dv3", text);
    std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Told.dv3"), F("out"), "64", "48"});
    EXPECT_TRUE(LaunchFrame(*node, 1)) << Stderr();
    EXPECT_TRUE(PollAssets(30000).valid());
    EXPECT_TRUE(EndEntry());
    EXPECT_TRUE(node->Wait(5000));
    return Stdout();
  }
  // The Walk scene with the box's block (its geometry line included)
  // replaced.
  std::string WithBox(const std::string& block) const {
    std::string text = ReadAll(F("Walk.dv3"));
    const size_t from = text.find("prop box_1");
    const size_t to = text.find("light LIGHT_1");
    text.replace(from, to - from, block);
    return text;
  }

  TempFolder fFolder{"tdrender"};
};

// The pixels of a rendered tile, row by row, and its size.
struct Tile {
  int width = 0, height = 0;
  std::vector<Imf::Rgba> pixels;
  const Imf::Rgba& At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
Tile ReadTile(const std::string& path) {
  Imf::RgbaInputFile file(path.c_str());
  const Imath::Box2i box = file.dataWindow();
  Tile tile;
  tile.width = box.max.x - box.min.x + 1;
  tile.height = box.max.y - box.min.y + 1;
  tile.pixels.resize(size_t(tile.width) * size_t(tile.height));
  file.setFrameBuffer(tile.pixels.data() - box.min.x - std::ptrdiff_t(box.min.y) * tile.width, 1, size_t(tile.width));
  file.readPixels(box.min.y, box.max.y);
  return tile;
}

// The lines of the output that warn of the file.
size_t WarningLinesNaming(const std::string& out, const std::string& file) {
  size_t n = 0;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.find("Warning") != std::string::npos && line.find(file) != std::string::npos) ++n;
    at = end + 1;
  }
  return n;
}

// The box, its geometry line given, textured by an image map of the file.
std::string TexturedBox(const std::string& texture) {
  return "prop box_1\n\t{\n\tobjFileGeom 0 0 box.obj\n\tname Box\n\ton\n\tmaterial Preview\n\t\t{\n"
         "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n"
         "\t\t\tnode \"dravo\" \"Dravo Surface\"\n\t\t\t\t{\n\t\t\t\tname \"Dravo Surface\"\n"
         "\t\t\t\tnodeInput \"Diffuse_Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 1 1\n"
         "\t\t\t\t\tnode \"Image Map:out\"\n\t\t\t\t\t}\n\t\t\t\t}\n"
         "\t\t\tnode \"image_map\" \"Image Map\"\n\t\t\t\t{\n\t\t\t\tname \"Image Map\"\n"
         "\t\t\t\tnodeInput \"Image_Source\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue -1 0 0\n"
         "\t\t\t\t\tfile \"" + texture + "\"\n\t\t\t\t\t}\n\t\t\t\t}\n"
         "\t\t\ttindrelRoot \"Dravo Surface\"\n\t\t\t}\n\t\t}\n\t}\n";
}

// A description or tile file that is a named pipe would be waited on for
// ever (nothing opens its other end): it is refused, saying so.
TEST_F(ProgramTest, RenderModeEndsAtOnceWhenItCannotRender) {
  fFolder.WriteFile("scan.xml", fakenode::ScanlineDescription(64, 32, {}, 0));
  fFolder.WriteFile("pt.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"pt.objs\"/>\n");
  ASSERT_EQ(mkfifo(F("pipe.xml").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(F("pipe.exr").c_str(), 0600), 0);
  int busy = FreePort();
  int holder = HoldPort(busy);
  ASSERT_GE(holder, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // the start of standard output
    std::string err;  // a piece of standard error
  } cases[] = {
      {"missing description", {"0", F("missing.xml")}, 1, "Could not open file " + F("missing.xml") + "\n.", ""},
      {"empty first argument", {""}, 1, "Could not open file ", ""},
      {"signed number", {"-12"}, 4, "", "not a port"},
      {"busy port", {std::to_string(busy), F("scan.xml"), F("tile.exr"), F("")}, 4, "", "cannot listen"},
      {"scanline description", {"0", F("scan.xml"), F("tile.exr"), F("")}, 0, "", ""},
      {"path-tracer description", {"0", F("pt.xml"), F("tile.exr")}, 3, "", "failed (result -1)"},
      {"description that is a pipe", {"0", F("pipe.xml"), F("tile.exr"), F("")}, 3, "", "it is a pipe, not a file"},
      {"tile file that is a pipe", {"0", F("scan.xml"), F("pipe.exr"), F("")}, 6, "", "pipe.exr: it is a pipe"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, c.args);
    ASSERT_TRUE(node->Wait(30000)) << c.what;
    EXPECT_EQ(node->ExitCode(), c.exitCode) << c.what << "\n" << Stderr();
    EXPECT_EQ(Stdout().compare(0, c.out.size(), c.out), 0) << c.what << ": " << Stdout();
    EXPECT_NE(Stderr().find(c.err), std::string::npos) << c.what << ": " << Stderr();
  }
  close(holder);
}

// A description handed over by a farm peer is rendered the way the queue
// renders a received frame: the job's folder is the node's temporary
// folder, the only one its files may be written in. Whatever the
// description names for the render to write (a shadow map's picture, the
// irradiance cache, the shading points), by a climbing, an absolute or a
// linked name, nothing appears outside that folder: the description is
// refused and says why. A link of a bare file name in the folder leads the
// write as far as any other name.
TEST_F(ProgramTest, ADescriptionNamingFilesOutsideItsFolderWritesNothingThere) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/scanline/";
  const std::string xml = ReadAll(data + "quad.xml");
  const std::string objs = ReadAll(data + "quad.objs");
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // The description rendering its depth map into the named file, or the
  // picture with a cache file of the element's name.
  auto naming = [&](const std::string& element, const std::string& name) {
    if (element == "displayName")
      return replaced(replaced(xml, "<displayMode val=\"1\"/>", "<displayMode val=\"2\"/>"), "<displayName val=\"\"/>",
                      "<displayName val=\"" + name + "\"/>");
    return replaced(xml, "<numThreads val=\"2\"/>", "<numThreads val=\"2\"/><" + element + " val=\"" + name + "\"/>");
  };
  auto entries = [](const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (struct dirent* e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(dir);
    }
    return names;
  };
  // A job folder and, beside it, a folder of the user's that holds a file.
  struct Places {
    TempFolder root{"tdrender_job"};
    std::string job = root.File("job"), outside = root.File("outside");
    Places() {
      mkdir(job.c_str(), 0700);
      mkdir(outside.c_str(), 0700);
      root.WriteFile("outside/kept", "the user's own file");
    }
  };
  // "@" stands for the folder beside the job's, "#" for the job's.
  struct Case {
    const char* what;
    const char* element;
    std::string name;
    // A link made in the job's folder first: its name and where it leads.
    std::string link, target;
  } const cases[] = {
      {"climbing shadow map", "displayName", "../outside/x.shm", "", ""},
      {"absolute shadow map", "displayName", "@/x.shm", "", ""},
      {"shadow map through a linked folder", "displayName", "out/x.shm", "out", "@"},
      {"shadow map of a dangling link", "displayName", "x.shm", "x.shm", "@/x.shm"},
      {"shadow map of a link to a file", "displayName", "x.shm", "x.shm", "@/kept"},
      // The file goes into the folder under its own name, whichever folder
      // inside it is named.
      {"shadow map of a folder inside, over a link", "displayName", "#/sub/x.shm", "x.shm", "@/x.shm"},
      {"climbing irradiance cache", "irradianceCacheFile", "../outside/cache.irr", "", ""},
      {"irradiance cache of a dangling link", "irradianceCacheFile", "cache.irr", "cache.irr", "@/cache.irr"},
      {"irradiance cache of a link to a file", "irradianceCacheFile", "cache.irr", "cache.irr", "@/kept"},
      {"absolute shading points", "pointCloudFile", "@/points", "", ""},
      {"shading points of a dangling link", "pointCloudFile", "points", "points", "@/points"},
  };
  auto at = [](std::string text, const std::string& outside, const std::string& job) {
    if (!text.empty() && text[0] == '#') text.replace(0, 1, job);
    const size_t mark = text.find('@');
    return mark == std::string::npos ? text : text.replace(mark, 1, outside);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Places places;
    mkdir((places.job + "/sub").c_str(), 0700);
    places.root.WriteFile("job/quad.xml", naming(c.element, at(c.name, places.outside, places.job)));
    places.root.WriteFile("job/quad.objs", objs);
    if (!c.link.empty()) {
      ASSERT_EQ(symlink(at(c.target, places.outside, places.job).c_str(), (places.job + "/" + c.link).c_str()), 0);
    }
    std::unique_ptr<Child> node =
        Run(DRAVO_TDRENDER_EXE, {"0", places.job + "/quad.xml", places.job + "/tile.exr", places.job});
    ASSERT_TRUE(node->Wait(60000));
    EXPECT_EQ(node->ExitCode(), 3) << Stderr();
    EXPECT_NE(Stderr().find(std::string("is refused: \"") + c.element + "\" names a file outside the folder"),
              std::string::npos)
        << Stderr();
    EXPECT_EQ(entries(places.outside), std::vector<std::string>{"kept"});
    EXPECT_TRUE(places.root.ReadFile("outside/kept") == "the user's own file") << "the user's file was written over";
  }
  // A shadow map named by its file name alone is rendered into the folder.
  Places places;
  places.root.WriteFile("job/quad.xml", naming("displayName", "Beach_Spot1.shm"));
  places.root.WriteFile("job/quad.objs", objs);
  std::unique_ptr<Child> node =
      Run(DRAVO_TDRENDER_EXE, {"0", places.job + "/quad.xml", places.job + "/tile.exr", places.job});
  ASSERT_TRUE(node->Wait(60000));
  EXPECT_EQ(node->ExitCode(), 0) << Stderr();
  struct stat info;
  ASSERT_EQ(lstat((places.job + "/Beach_Spot1.shm").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(entries(places.outside), std::vector<std::string>{"kept"});
}

// A render node that has only started maps none of the libraries that only
// some work needs: the path tracer's image library (its utility part too)
// comes with its plug-in when an image is first read or written, libcurl
// with the first request.
TEST_F(ProgramTest, StartsWithoutTheLibrariesOfWorkItHasNotBegun) {
  // A description that loads, so the node stays to wait for "GoForIt":
  // with a missing one it ends as soon as it has looked, and a "Hello" can
  // come too late.
  fFolder.WriteFile("scan.xml", fakenode::ScanlineDescription(64, 32, {}, 0));
  const int port = FreePort();
  std::unique_ptr<Child> node =
      Run(DRAVO_TDRENDER_EXE, {std::to_string(port), F("scan.xml"), F("tile.exr"), fFolder.Path()});
  ASSERT_TRUE(WaitUntil([&] {
    bool ok = false;
    Call(port, "Hello", &ok);
    return ok;
  }, 30000)) << Stderr();
  const std::string maps = ReadAll("/proc/" + std::to_string(node->Pid()) + "/maps");
  ASSERT_NE(maps.find("libVorlSkinBase.so"), std::string::npos);
  for (const char* library : {"libOpenImageIO.so", "libOpenImageIO_Util.so", "libHaloriftImageIO.so", "libcurl"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  // Cancelled before "GoForIt", the node renders nothing and ends.
  bool ok = false;
  Call(port, "CancelRendering", &ok);
  ASSERT_TRUE(node->Wait(30000)) << Stderr();
  EXPECT_EQ(node->ExitCode(), 7) << Stderr();
}

// A render cancelled before "GoForIt", as it is released, or while it
// renders is no finished render: "PercentDone" says so (finished -2,
// "Render cancelled") while the node is still there, and the node ends with
// a status of its own (7), never the 0 of a whole picture.
TEST_F(ProgramTest, ACancelledRenderEndsWithAStatusOfItsOwn) {
  // A frame of the real scene, big enough to take a while.
  const std::string description = ExportWalkFrame("1600", "1200");
  ASSERT_FALSE(description.empty());
  enum When { kBeforeGoForIt, kAsReleased, kWhileRendering };
  const struct {
    const char* what;
    When when;
  } cases[] = {{"before GoForIt", kBeforeGoForIt}, {"as released", kAsReleased}, {"while rendering", kWhileRendering}};
  for (const auto& c : cases) {
    const int port = FreePort();
    std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {std::to_string(port), description, F("tile.exr"), F("out")});
    bool ok = false;
    ASSERT_TRUE(WaitUntil([&] {
      Call(port, "Hello", &ok);
      return ok;
    }, 30000)) << c.what << "\n" << Stderr();
    if (c.when != kBeforeGoForIt) Call(port, "GoForIt", &ok);
    if (c.when == kWhileRendering) {
      // Some buckets are done, not all.
      double percent = 0.0;
      ASSERT_TRUE(WaitUntil([&] {
        XmlRpcValue progress = Call(port, "PercentDone", &ok);
        percent = ok ? double(progress[0]) : 0.0;
        return percent > 0.0;
      }, 60000, 5)) << Stderr();
      ASSERT_LT(percent, 100.0) << "the render was over before the cancel";
    }
    Call(port, "CancelRendering", &ok);
    ASSERT_TRUE(ok) << c.what;
    XmlRpcValue seen;
    EXPECT_TRUE(WaitUntil([&] {
      seen = Call(port, "PercentDone", &ok);
      return ok && seen.getType() == XmlRpcValue::TypeArray && seen.size() == 6 && int(seen[4]) != 0;
    }, 30000, 50)) << c.what << "\n" << Stdout() << Stderr();
    if (ok && seen.getType() == XmlRpcValue::TypeArray && seen.size() == 6) {
      EXPECT_EQ(int(seen[4]), -2) << c.what;
      EXPECT_EQ(std::string(seen[5]), "Render cancelled") << c.what;
    }
    ASSERT_TRUE(node->Wait(30000)) << c.what;
    EXPECT_EQ(node->ExitCode(), 7) << c.what << "\n" << Stderr();
  }
}

// A cancel that comes while a path-tracer render runs stops it, as it stops
// a scanline render: the description asks for samples enough to render for
// hours, and the node ends soon after the cancel with the cancelled status
// and "PercentDone" telling so, not with a finished frame.
TEST_F(ProgramTest, ACancelStopsAPathTracerRender) {
  std::string text = ReadAll(std::string(DRAVO_TEST_DATA_DIR) + "/pathtracer/quad.xml");
  const std::string one = "samples=\"1\"";
  ASSERT_NE(text.find(one), std::string::npos);
  text.replace(text.find(one), one.size(), "samples=\"2000000000\"");
  fFolder.WriteFile("endless.xml", text);
  const int port = FreePort();
  std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {std::to_string(port), F("endless.xml"), F("tile.exr"), F("")});
  bool ok = false;
  ASSERT_TRUE(WaitUntil([&] {
    Call(port, "GoForIt", &ok);
    return ok;
  }, 30000)) << Stderr();
  // The session has begun to sample.
  ASSERT_TRUE(WaitUntil([&] {
    XmlRpcValue progress = Call(port, "PercentDone", &ok);
    return ok && std::string(progress[5]).compare(0, 7, "Sample ") == 0;
  }, 60000, 5)) << Stderr();
  Call(port, "CancelRendering", &ok);
  ASSERT_TRUE(ok);
  XmlRpcValue seen;
  EXPECT_TRUE(WaitUntil([&] {
    seen = Call(port, "PercentDone", &ok);
    return ok && seen.getType() == XmlRpcValue::TypeArray && seen.size() == 6 && int(seen[4]) != 0;
  }, 60000, 50)) << Stdout() << Stderr();
  if (ok && seen.getType() == XmlRpcValue::TypeArray && seen.size() == 6) {
    EXPECT_EQ(int(seen[4]), -2);
    EXPECT_EQ(std::string(seen[5]), "Render cancelled");
  }
  ASSERT_TRUE(node->Wait(30000)) << "the render went on after the cancel";
  EXPECT_EQ(node->ExitCode(), 7) << Stderr();
}

// "PercentDone" of a scanline render counts the buckets: its bucket index is
// that of the last finished bucket counted from 0 (the buckets finished so
// far, less one), so that it always goes with the percentage, and a
// finished render answers the last bucket of all.
TEST_F(ProgramTest, PercentDoneCountsTheFinishedBuckets) {
  const std::string description = ExportWalkFrame("320", "240");
  ASSERT_FALSE(description.empty());
  const int port = FreePort();
  std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {std::to_string(port), description, F("tile.exr"), F("out")});
  bool ok = false;
  ASSERT_TRUE(WaitUntil([&] {
    Call(port, "Hello", &ok);
    return ok;
  }, 30000)) << Stderr();
  Call(port, "GoForIt", &ok);
  ASSERT_TRUE(ok);
  // Every answer, during the render and at its end.
  XmlRpcValue last;
  ASSERT_TRUE(WaitUntil([&] {
    XmlRpcValue progress = Call(port, "PercentDone", &ok);
    if (!ok || progress.getType() != XmlRpcValue::TypeArray || progress.size() != 6) return false;
    const double percent = double(progress[0]);
    const int index = int(progress[2]), count = int(progress[3]);
    if (index >= 0) {
      EXPECT_LT(index, count);
      EXPECT_NEAR(percent, 100.0 * (index + 1) / count, 1e-3) << "bucket " << index << " of " << count;
    }
    last = progress;
    return int(progress[4]) != 0;
  }, 60000, 5)) << Stderr();
  EXPECT_EQ(int(last[4]), 1);
  EXPECT_EQ(double(last[0]), 100.0);
  // 320 x 240 in buckets of 64.
  EXPECT_EQ(int(last[3]), 20);
  EXPECT_EQ(int(last[2]), int(last[3]) - 1);
  ASSERT_TRUE(node->Wait(30000));
  EXPECT_EQ(node->ExitCode(), 0) << Stderr();
}

// Parse mode exports a scanline scene's frame and lists its files; a scene
// for the path tracer, whose export is not built, answers with no files.
TEST_F(ProgramTest, ParseModeExportsScanlineAndPathTracerScenes) {
  const struct {
    const char* renderer;
    int ready;
    const char* err;
  } cases[] = {{"d5", 1, nullptr}, {"halorift", 1, nullptr}};
  const std::string scene = ReadAll(F("Walk.dv3"));
  for (const auto& c : cases) {
    std::string text = scene;
    text.replace(text.find("useRenderer d5"), std::string("useRenderer d5").size(), std::string("useRenderer ") + c.renderer);
    fFolder.WriteFile("Walk.dv3", text);
    std::unique_ptr<Child> node =
        Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Walk.dv3"), F("out"), "320", "240"});
    ASSERT_TRUE(LaunchFrame(*node, 1)) << Stderr();
    // An export takes a while; an answer without files comes at once.
    XmlRpcValue answer = PollAssets(c.ready ? 30000 : 600);
    ASSERT_TRUE(answer.valid()) << c.renderer;
    EXPECT_EQ(int(answer[0]), c.ready) << c.renderer << "\n" << Stderr();
    ASSERT_TRUE(EndEntry());
    ASSERT_TRUE(node->Wait(5000));
    EXPECT_EQ(node->ExitCode(), 0) << Stderr();
    if (c.err) {
      EXPECT_NE(Stderr().find(c.err), std::string::npos) << Stderr();
    }
    EXPECT_EQ(Stderr().find("cannot open the scene"), std::string::npos) << Stderr();
  }
}

// A path-tracer scene through both modes of the real program: parse mode
// writes the frame's description, companion and asset list; render mode
// renders the pair into the tile file, which shows the scene's objects over
// a transparent background.
TEST_F(ProgramTest, PathTracerSceneThroughBothModes) {
  std::string text = ReadAll(F("Walk.dv3"));
  text.replace(text.find("useRenderer d5"), std::string("useRenderer d5").size(), "useRenderer halorift");
  fFolder.WriteFile("Walk.dv3", text);
  std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Walk.dv3"), F("out"), "64", "48"});
  ASSERT_TRUE(LaunchFrame(*node, 1)) << Stderr();
  XmlRpcValue answer = PollAssets(60000);
  ASSERT_EQ(answer.size(), 3) << Stderr();
  ASSERT_EQ(int(answer[0]), 1) << Stderr();
  const std::string description = std::string(answer[2]);
  EXPECT_EQ(description, F("out/Walk 1.xml"));
  EXPECT_NE(fFolder.ReadFile("out/Walk 1.bom").find(F("out/Walk 1.objs")), std::string::npos);
  EXPECT_NE(fFolder.ReadFile("out/Walk 1.xml").find("binary=\"Walk 1.objs\""), std::string::npos);
  ASSERT_TRUE(EndEntry());
  ASSERT_TRUE(node->Wait(5000));
  EXPECT_EQ(node->ExitCode(), 0) << Stderr();

  node = Run(DRAVO_TDRENDER_EXE, {"0", description, F("tile.exr"), fFolder.Path()});
  ASSERT_TRUE(node->Wait(120000));
  EXPECT_EQ(node->ExitCode(), 0) << Stderr();
  const Tile tile = ReadTile(F("tile.exr"));
  ASSERT_EQ(tile.width, 64);
  ASSERT_EQ(tile.height, 48);
  int opaque = 0, clear = 0;
  for (const Imf::Rgba& p : tile.pixels) {
    opaque += float(p.a) > 0.99f;
    clear += float(p.a) < 0.01f;
  }
  EXPECT_GT(opaque, 0) << "the scene's objects";
  // The scene asks for no transparent background: its background colour
  // covers the rest.
  EXPECT_EQ(clear, 0) << "the background";
}

// A path-tracer description whose lamp asks for two billion samples at
// every lit point: render mode renders it within the branched integrator's
// bound of lamp samples, and the floor it lights has the light it has with
// one sample, quarter by quarter of the tile.
TEST_F(ProgramTest, ALampAskingForBillionsOfSamplesIsRenderedWithinTheBound) {
  const std::string hostile =
      ReadAll(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/lamp_samples/lamp_samples.xml");
  const std::string many = "samples=\"2000000000\"";
  ASSERT_NE(hostile.find(many), std::string::npos);
  std::string plain = hostile;
  plain.replace(plain.find(many), many.size(), "samples=\"1\"");
  fFolder.WriteFile("hostile.xml", hostile);
  fFolder.WriteFile("plain.xml", plain);
  double quarters[2][4][3] = {};
  for (int k = 0; k < 2; ++k) {
    const std::string name = k == 0 ? "plain" : "hostile";
    SCOPED_TRACE(name);
    std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {"0", F(name + ".xml"), F(name + ".exr"), fFolder.Path()});
    ASSERT_TRUE(node->Wait(120000)) << "the render never ends";
    ASSERT_EQ(node->ExitCode(), 0) << Stderr();
    const Tile tile = ReadTile(F(name + ".exr"));
    ASSERT_EQ(tile.width, 16);
    ASSERT_EQ(tile.height, 12);
    for (int y = 0; y < tile.height; ++y)
      for (int x = 0; x < tile.width; ++x) {
        double* q = quarters[k][(y * 2 / tile.height) * 2 + x * 2 / tile.width];
        q[0] += float(tile.At(x, y).r);
        q[1] += float(tile.At(x, y).g);
        q[2] += float(tile.At(x, y).b);
      }
  }
  for (int q = 0; q < 4; ++q)
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE("quarter " + std::to_string(q) + ", channel " + std::to_string(c));
      EXPECT_GT(quarters[0][q][c], 0.0) << "the floor is lit";
      EXPECT_NEAR(quarters[1][q][c], quarters[0][q][c], 0.03 * quarters[0][q][c]);
    }
}

// A path-tracer description that gives no sample count would render for
// ever on every processor: render mode refuses it with the reason, and
// ends with the failure status.
TEST_F(ProgramTest, APathTracerDescriptionWithoutASampleCountFailsAtOnce) {
  std::string text = ReadAll(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/lamp_samples/lamp_samples.xml");
  const std::string count = "samples=\"4\" ";
  ASSERT_NE(text.find(count), std::string::npos);
  text.erase(text.find(count), count.size());
  fFolder.WriteFile("uncounted.xml", text);
  std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {"0", F("uncounted.xml"), F("uncounted.exr"), fFolder.Path()});
  ASSERT_TRUE(node->Wait(60000)) << "the render never ends";
  EXPECT_EQ(node->ExitCode(), 3) << Stderr();  // a failed render
  EXPECT_NE(Stderr().find("no sample count"), std::string::npos) << Stderr();
}

// A path-tracer description of a picture larger than a render node renders
// (more than 32768 pixels on a side, or more than 2^28 pixels in all) is
// refused by its size, as a scanline description is, and render mode ends
// with the failure status instead of rendering on for hours.
TEST_F(ProgramTest, APathTracerPictureTooLargeFailsAtOnceByItsSize) {
  const std::string text = ReadAll(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/lamp_samples/lamp_samples.xml");
  const std::string buffer = "<buffer full_width=\"16\" full_height=\"12\" width=\"16\" height=\"12\" />";
  const std::string camera = "<camera width=\"16\" height=\"12\" ";
  ASSERT_NE(text.find(buffer), std::string::npos);
  ASSERT_NE(text.find(camera), std::string::npos);
  const struct {
    int width, height;
  } cases[] = {{100000, 100000}, {32769, 4}, {20000, 20000}};
  for (const auto& c : cases) {
    const std::string w = std::to_string(c.width), h = std::to_string(c.height);
    SCOPED_TRACE(w + " x " + h);
    std::string sized = text;
    sized.replace(sized.find(buffer), buffer.size(),
                  "<buffer full_width=\"" + w + "\" full_height=\"" + h + "\" width=\"" + w + "\" height=\"" + h + "\" />");
    sized.replace(sized.find(camera), camera.size(), "<camera width=\"" + w + "\" height=\"" + h + "\" ");
    fFolder.WriteFile("huge.xml", sized);
    std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {"0", F("huge.xml"), F("huge.exr"), fFolder.Path()});
    ASSERT_TRUE(node->Wait(60000)) << "the render goes on";
    EXPECT_EQ(node->ExitCode(), 3) << Stderr();  // a failed render
    EXPECT_NE(Stderr().find("a picture of " + w + " x " + h + " pixels cannot be rendered"), std::string::npos)
        << Stderr();
    EXPECT_NE(access(F("huge.exr").c_str(), F_OK), 0) << "no tile file is made";
  }
}

// The subsurface pre-pass of a scanline frame gives only the shading
// points of its file, which the frame's render reads: a file that cannot
// take them (a full disk, a file-size limit) fails the pre-pass with the
// reason, instead of a pre-pass that ends well and a frame rendered without
// its scattering.
TEST_F(ProgramTest, APrepassWhoseShadingPointsCannotBeWrittenFails) {
  fFolder.WriteFile("wall.obj", cardscene::kWallObj);
  fFolder.WriteFile("card.obj", cardscene::kMappedCardObj);
  const std::string scatter = rendered::Material(
      "Preview", cardscene::Tree({cardscene::Input("Diffuse_Color", "0 0 0"),
                                  cardscene::Input("AlternateDiffuse", "1 1 1", "Scatter:out")},
                                 {cardscene::Node("custom_scatter", "Scatter",
                                                  {cardscene::Input("Surface_Color", "0.9 0.2 0.1"),
                                                   cardscene::Input("meanFree", "300 0 1000"),
                                                   cardscene::Input("Scatter_Group", "1 0 0")})}));
  fFolder.WriteFile("Cards.dv3", cardscene::Scene(cardscene::Backdrop() +
                                                      cardscene::Prop("emberCard", "card.obj", 0, 0, scatter),
                                                  0, "rayTraceShadows", false));
  // Exports frame 1 into the folder: its pre-pass description.
  auto exportInto = [&](const std::string& out) {
    std::unique_ptr<Child> parse = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Cards.dv3"), out, "64", "48"});
    EXPECT_TRUE(LaunchFrame(*parse, 1)) << Stderr();
    XmlRpcValue answer = PollAssets(60000);
    EXPECT_TRUE(answer.valid() && int(answer[0]) == 1) << Stderr();
    EXPECT_TRUE(EndEntry());
    EXPECT_TRUE(parse->Wait(10000));
    return out + "/Cards 1 subsurfacePrepass.xml";
  };
  std::string prepass = exportInto(F("out"));
  std::string points = F("out/Cards.pcloud");
  ASSERT_NE(ReadAll(prepass).find(points), std::string::npos) << "the pre-pass names its shading-point file";

  // As it should be: the file holds points after its "TRPTC1.1".
  std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {"0", prepass, F("pre.exr"), F("out")});
  ASSERT_TRUE(node->Wait(60000));
  ASSERT_EQ(node->ExitCode(), 0) << Stderr();
  const std::string cloud = ReadAll(points);
  ASSERT_GT(cloud.size(), 1024u);
  ASSERT_EQ(cloud.compare(0, 8, "TRPTC1.1"), 0);

  // The node under a file-size limit as a shell gives it, the signal of a
  // write past it left as it is: the node itself turns it into the failed
  // write it tells.
  fFolder.WriteFile("limited-node", std::string("#!/bin/sh\nulimit -f 2\nexec ") + DRAVO_TDRENDER_EXE + " \"$@\"\n");
  chmod(F("limited-node").c_str(), 0700);
  const struct {
    const char* what;
    bool fullDisk;  // else a file-size limit that the first points pass
    const char* error;
  } cases[] = {{"a file-size limit", false, "File too large"},
               // Last: it needs root, and is skipped without.
               {"a full disk", true, "No space left on device"}};
  std::unique_ptr<testsupport::FullFolder> disk;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = F("out");
    if (c.fullDisk) {
      // The frame's files go onto the disk first, and the disk is filled
      // after them.
      out = F("full");
      disk.reset(new testsupport::FullFolder(out, "1m"));
      if (!disk->Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk->Why();
      const std::string filler = out + "/" + testsupport::FullFolder::kFiller;
      ASSERT_EQ(truncate(filler.c_str(), 0), 0);
      prepass = exportInto(out);
      points = out + "/Cards.pcloud";
      FILE* fill = fopen(filler.c_str(), "ab");
      ASSERT_NE(fill, nullptr);
      const std::string block(512, 'x');
      while (fwrite(block.data(), 1, block.size(), fill) == block.size() && fflush(fill) == 0) {
      }
      fclose(fill);
    }
    unlink(points.c_str());
    unlink(F("pre.exr").c_str());
    node = Run(c.fullDisk ? DRAVO_TDRENDER_EXE : F("limited-node").c_str(), {"0", prepass, F("pre.exr"), out});
    ASSERT_TRUE(node->Wait(60000));
    EXPECT_EQ(node->ExitCode(), 3) << Stderr();
    EXPECT_NE(Stderr().find("The shading-point file \"" + points + "\" could not be written: " + c.error),
              std::string::npos)
        << Stderr();
  }
}

TEST_F(ProgramTest, ParseModeWithoutSceneOrPortEndsAtOnce) {
  // "abc" selects parse mode; without a scene it ends.
  std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {"abc"});
  ASSERT_TRUE(node->Wait(10000));
  EXPECT_NE(node->ExitCode(), 0);
  EXPECT_NE(Stderr().find("cannot open the scene"), std::string::npos) << Stderr();

  int holder = HoldPort(kParsePort);
  ASSERT_GE(holder, 0);
  node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Walk.dv3"), F("out")});
  ASSERT_TRUE(node->Wait(10000));
  EXPECT_NE(node->ExitCode(), 0);
  EXPECT_NE(Stderr().find("cannot listen"), std::string::npos) << Stderr();
  close(holder);
}

// A parse run given a picture size no render node renders (0, below 0, a
// size that is no number, a side past the largest) exports no frame at it:
// "AssetsReady" answers -1 and why, instead of handing out a frame every
// render node refuses. A size a node renders is exported as ever.
TEST_F(ProgramTest, ParseModeExportsNoFrameOfASizeNoNodeRenders) {
  const struct {
    const char* width;
    const char* height;
    const char* shown;  // the size as the reason gives it; null: exported
  } cases[] = {{"0", "0", "0 x 0"},
               {"-5", "48", "-5 x 48"},
               {"wide", "48", "0 x 48"},
               {"64", "40000", "64 x 40000"},
               {"64", "48", nullptr}};
  for (const auto& c : cases) {
    const std::string what = std::string(c.width) + " by " + c.height;
    std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Walk.dv3"), F("out"), c.width, c.height});
    ASSERT_TRUE(LaunchFrame(*node, 1)) << what << "\n" << Stderr();
    XmlRpcValue answer;
    bool ok = false;
    WaitUntil([&] {
      answer = Call(kParsePort, "AssetsReady", XmlRpcValue(), &ok, 2.0);
      return ok && answer.getType() == XmlRpcValue::TypeArray && answer.size() >= 1 && int(answer[0]) != 0;
    }, 60000, 100);
    ASSERT_TRUE(ok && answer.getType() == XmlRpcValue::TypeArray && answer.size() >= 1) << what << "\n" << Stderr();
    if (c.shown) {
      ASSERT_EQ(answer.size(), 2) << what;
      EXPECT_EQ(int(answer[0]), -1) << what;
      const std::string reason(answer[1]);
      EXPECT_NE(reason.find(std::string("a picture of ") + c.shown + " pixels cannot be rendered"), std::string::npos)
          << what << ": " << reason;
      EXPECT_EQ(access(F("out/Walk 1.xml").c_str(), F_OK), -1) << what;
      EXPECT_EQ(access(F("out/Walk 1.bom").c_str(), F_OK), -1) << what;
    } else {
      ASSERT_EQ(answer.size(), 3) << what;
      EXPECT_EQ(int(answer[0]), 1) << what;
      EXPECT_EQ(std::string(answer[2]), F("out/Walk 1.xml")) << what;
    }
    Call(kParsePort, "SetQueueEntryDone", XmlRpcValue(), &ok, 2.0);
    ASSERT_TRUE(node->Wait(10000)) << what;
    EXPECT_EQ(node->ExitCode(), 0) << what;
  }
}

// A scene file the reader cannot take is no scene: parse mode exports no
// frame from it, says which file and what is wrong, and answers
// "AssetsReady" with -1 and that reason (a reader that knows only 1 and 0
// never takes it for ready) before it ends. A named pipe is no scene file
// either: opening it would wait for a writer, and the node would never end.
TEST_F(ProgramTest, ParseModeExportsNoFrameFromASceneItCannotRead) {
  const std::string sample = ReadAll(F("Walk.dv3"));
  std::string noise(3000, '\0');
  unsigned seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  // The sample written compressed, its first block then marked with the
  // block type that does not exist: compressed data of which nothing reads.
  std::string damaged;
  {
    BFile* out = BFile::OpenFile(F("Compressed.dv3").c_str(), BFile::kOpenWrite, true);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->printf("%s", sample.c_str()));
    ASSERT_TRUE(out->Close());
    delete out;
    damaged = ReadAll(F("Compressed.dv3"));
    ASSERT_GT(damaged.size(), 10u);
    damaged[10] = static_cast<char>(damaged[10] | 0x06);
  }
  const struct {
    const char* what;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"random bytes", noise, "it is not a scene text file"},
      {"a PNG renamed", ReadAll(std::string(DRAVO_TEST_DATA_DIR) + "/sample_scene/sample_texture.png"),
       "it is not a scene text file"},
      {"the first half", sample.substr(0, sample.size() / 2), "it ends before its block is closed"},
      {"the first tenth", sample.substr(0, sample.size() / 10), "it ends before its block is closed"},
      {"an empty file", "", "it is empty"},
      {"only a byte-order mark", "\xEF\xBB\xBF\n", "it is empty"},
      {"damaged compressed data", damaged, "its compressed data is damaged"},
      {"a folder", "", "it is a folder, not a scene file"},
      {"a pipe", "", "it is a pipe, not a scene file"},
      {"no file", "", "it cannot be opened: No such file or directory"},
  };
  for (const auto& c : cases) {
    const bool folder = std::string(c.what) == "a folder";
    const bool pipe = std::string(c.what) == "a pipe";
    const bool none = std::string(c.what) == "no file";
    ASSERT_FALSE(c.bytes.empty() && std::string(c.what) != "an empty file" && !folder && !pipe && !none) << c.what;
    unlink(F("Bad.dv3").c_str());
    rmdir(F("Bad.dv3").c_str());
    if (folder)
      ASSERT_EQ(mkdir(F("Bad.dv3").c_str(), 0700), 0);
    else if (pipe)
      ASSERT_EQ(mkfifo(F("Bad.dv3").c_str(), 0600), 0);
    else if (!none)
      fFolder.WriteFile("Bad.dv3", c.bytes);
    std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Bad.dv3"), F("out"), "64", "64"});
    XmlRpcValue answer;
    bool ok = false;
    // The queue's calls: "GoForIt", "SetRequestedFrame", then "AssetsReady".
    WaitUntil([&] {
      Call(kParsePort, "GoForIt", XmlRpcValue(), &ok, 2.0);
      if (!ok) return !node->Running();
      Call(kParsePort, "SetRequestedFrame", IntParam(0), &ok, 2.0);
      answer = Call(kParsePort, "AssetsReady", XmlRpcValue(), &ok, 2.0);
      return ok && answer.getType() == XmlRpcValue::TypeArray && answer.size() >= 1 && int(answer[0]) != 0;
    }, 30000, 100);
    ASSERT_TRUE(ok && answer.getType() == XmlRpcValue::TypeArray && answer.size() == 2)
        << c.what << "\n" << Stderr();
    EXPECT_EQ(int(answer[0]), -1) << c.what;
    const std::string reason = std::string(answer[1]);
    EXPECT_NE(reason.find(F("Bad.dv3")), std::string::npos) << c.what << ": " << reason;
    EXPECT_NE(reason.find(c.problem), std::string::npos) << c.what << ": " << reason;
    ASSERT_TRUE(node->Wait(10000)) << c.what;
    EXPECT_NE(node->ExitCode(), 0) << c.what;
    EXPECT_NE(Stderr().find(reason), std::string::npos) << c.what << ": " << Stderr();
    EXPECT_EQ(access(F("out/Bad 1.xml").c_str(), F_OK), -1) << c.what;
    EXPECT_EQ(access(F("out/Bad 1.bom").c_str(), F_OK), -1) << c.what;
  }
}

// A frame whose descriptions cannot be written (its files outgrow the
// node's file-size limit, its depth map's objects file is a device that
// takes nothing, the output folder is a full disk) fails with the system's
// reason and the file it was writing, in "AssetsReady" and on the node's
// error output, and leaves none of its files.
TEST_F(ProgramTest, ParseModeGivesTheSystemsReasonForAFrameItCannotWrite) {
  enum Fault { kSizeLimit, kDepthMap, kFullDisk };
  const struct {
    const char* what;
    Fault fault;
    const char* file;  // the file named, a pattern
    const char* error;
  } cases[] = {{"a file-size limit", kSizeLimit, "[^/]+\\.(objs|xml)", "File too large"},
               {"a depth map's file", kDepthMap, "sample_Light2_0001\\.objs", "No space left on device"},
               // Last: it needs root, and is skipped without.
               {"a full disk", kFullDisk, "[^/]+\\.(objs|xml)", "No space left on device"}};
  // The sample scene, whose second light has a depth map.
  const std::string samples = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/";
  mkdir(F("sample").c_str(), 0700);
  for (const char* name : {"sample.dv3", "figure.obj", "panel.obj", "cube.obj", "ball.obj", "backdrop.obj",
                           "sample_texture.png"})
    fFolder.WriteFile(std::string("sample/") + name, ReadAll(samples + name));
  for (const auto& c : cases) {
    const std::string out = F(c.what);
    std::unique_ptr<testsupport::FullFolder> disk;
    std::string exe = DRAVO_TDRENDER_EXE;
    std::string scene = F("Walk.dv3");
    if (c.fault == kFullDisk) {
      disk.reset(new testsupport::FullFolder(out));
      if (!disk->Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk->Why();
    } else if (c.fault == kSizeLimit) {
      mkdir(out.c_str(), 0700);
      exe = F("limited-node");
      // The limit's signal is left as the shell gives it: the node turns
      // it into the failed write it tells.
      fFolder.WriteFile("limited-node", std::string("#!/bin/sh\nulimit -f 8\nexec ") + DRAVO_TDRENDER_EXE + " \"$@\"\n");
      chmod(exe.c_str(), 0700);
    } else {
      mkdir(out.c_str(), 0700);
      ASSERT_EQ(symlink("/dev/full", (out + "/sample_Light2_0001.objs").c_str()), 0);
      scene = F("sample/sample.dv3");
    }
    std::unique_ptr<Child> node = Run(exe.c_str(), {fFolder.Path(), scene, out, "64", "48"});
    ASSERT_TRUE(LaunchFrame(*node, 1)) << c.what << "\n" << Stderr();
    XmlRpcValue answer = PollAssetsAnswered(60000);
    ASSERT_TRUE(answer.getType() == XmlRpcValue::TypeArray && answer.size() == 2) << c.what << "\n" << Stderr();
    EXPECT_EQ(int(answer[0]), -1) << c.what;
    const std::string reason = std::string(answer[1]);
    const std::regex expected("frame 1 was not exported \\(result -1\\): writing " + out + "/" + c.file + ": " +
                              c.error);
    EXPECT_TRUE(std::regex_match(reason, expected)) << c.what << ": " << reason;
    EXPECT_NE(Stderr().find(reason), std::string::npos) << c.what << ": " << Stderr();
    ASSERT_TRUE(EndEntry()) << c.what;
    ASSERT_TRUE(node->Wait(10000)) << c.what;
    // Nothing of the frame is left: no description, objects or asset list.
    DIR* dir = opendir(out.c_str());
    ASSERT_NE(dir, nullptr) << c.what;
    for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
      const std::string name = e->d_name;
      for (const char* suffix : {".xml", ".objs", ".bom"})
        EXPECT_FALSE(e->d_type != DT_LNK &&name.size() > strlen(suffix) && name.compare(name.size() - strlen(suffix), std::string::npos, suffix) == 0)
            << c.what << ": " << name;
    }
    closedir(dir);
  }
}

// A cancel fails the frame it reaches (the one being exported, or the next
// one when it came between frames) and is spent with it: the frames after
// it are exported. Before, the scanline engine kept the cancel and failed
// every later frame of the parse run.
TEST_F(ProgramTest, ACancelInParseModeFailsOneFrameOnly) {
  std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Walk.dv3"), F("out"), "64", "48"});
  ASSERT_TRUE(LaunchFrame(*node, 1)) << Stderr();
  bool ok = false;
  EXPECT_EQ(std::string(Call(kParsePort, "CancelRendering", XmlRpcValue(), &ok, 2.0)), "Cancelling.");
  ASSERT_TRUE(ok);
  std::vector<int> answers;
  for (int frame = 1; frame <= 4; ++frame) {
    if (frame > 1) {
      ASSERT_TRUE(LaunchFrame(*node, frame)) << Stderr();
    }
    XmlRpcValue answer = PollAssetsAnswered(60000);
    ASSERT_TRUE(answer.getType() == XmlRpcValue::TypeArray && answer.size() >= 2) << frame << "\n" << Stderr();
    answers.push_back(int(answer[0]));
    if (int(answer[0]) == -1) {
      EXPECT_EQ(std::string(answer[1]), "frame " + std::to_string(frame) + " was not exported: it was cancelled");
    }
  }
  // The cancel reached the first frame, or (when that was exported before
  // it came) the second; never more than one.
  EXPECT_TRUE(answers == (std::vector<int>{-1, 1, 1, 1}) || answers == (std::vector<int>{1, -1, 1, 1}))
      << answers[0] << " " << answers[1] << " " << answers[2] << " " << answers[3] << "\n" << Stderr();
  EXPECT_TRUE(EndEntry());
  EXPECT_TRUE(node->Wait(10000));
}

// A frame whose textures cannot be converted into the job's texture cache
// (the cache folder cannot be made, or its disk is full) would render with
// no textures at all: it is not handed out as ready, the reason names the
// converted file, and no asset list is left for it.
TEST_F(ProgramTest, AFrameWhoseTexturesCannotBeConvertedIsNotExported) {
  fFolder.WriteFile("checker16.png", ReadAll(std::string(DRAVO_TEST_DATA_DIR) + "/textures/checker16.png"));
  fFolder.WriteFile("Textured.dv3", WithBox(TexturedBox("checker16.png")));
  const struct {
    const char* what;
    bool fullDisk;
  } cases[] = {{"a file where the cache folder goes", false},
               // Last: it needs root, and is skipped without.
               {"a full disk under the cache folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = F(c.what);
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    std::unique_ptr<testsupport::FullFolder> disk;
    if (c.fullDisk) {
      disk.reset(new testsupport::FullFolder(out + "/DravoTextureCache"));
      if (!disk->Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk->Why();
    } else {
      fFolder.WriteFile(std::string(c.what) + "/DravoTextureCache", "not a folder");
    }
    std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Textured.dv3"), out, "64", "48"});
    ASSERT_TRUE(LaunchFrame(*node, 1)) << Stderr();
    XmlRpcValue answer = PollAssetsAnswered(60000);
    ASSERT_TRUE(answer.getType() == XmlRpcValue::TypeArray && answer.size() == 2) << Stderr();
    EXPECT_EQ(int(answer[0]), -1);
    const std::string reason = std::string(answer[1]);
    const std::regex expected("the converted texture " + out +
                              "/DravoTextureCache/[0-9a-f]{8}-[^/]+\\.exr could not be written");
    EXPECT_TRUE(std::regex_match(reason, expected)) << reason;
    EXPECT_NE(Stderr().find(reason), std::string::npos) << Stderr();
    ASSERT_TRUE(EndEntry());
    ASSERT_TRUE(node->Wait(10000));
    for (const char* left : {"Textured 1.xml", "Textured 1.objs", "Textured 1.bom"})
      EXPECT_NE(access((out + "/" + left).c_str(), F_OK), 0) << left;
  }
}

// A frame exported again into the folder of an earlier run that fails
// before its description takes the frame's name (its files outgrow the
// node's file-size limit) leaves the earlier run's export of the frame as
// it was; one that fails after (its texture cannot be converted) leaves
// nothing of the frame, the earlier asset list included, which would name
// files no longer its own.
TEST_F(ProgramTest, AFrameThatFailsAgainKeepsAnEarlierExportUntilItReplacesIt) {
  fFolder.WriteFile("checker16.png", ReadAll(std::string(DRAVO_TEST_DATA_DIR) + "/textures/checker16.png"));
  fFolder.WriteFile("Textured.dv3", WithBox(TexturedBox("checker16.png")));
  fFolder.WriteFile("limited-node", std::string("#!/bin/sh\nulimit -f 8\nexec ") + DRAVO_TDRENDER_EXE + " \"$@\"\n");
  chmod(F("limited-node").c_str(), 0700);
  const char* const kFrameFiles[] = {"Textured 1.xml", "Textured 1.objs", "Textured 1.bom"};
  const struct {
    const char* what;
    bool sizeLimit;  // else a file where the texture cache goes
    bool kept;
  } cases[] = {{"a file-size limit", true, true}, {"a file where the texture cache goes", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = F(c.what);
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    auto exportFrame = [&](const char* exe) {
      std::unique_ptr<Child> node = Run(exe, {fFolder.Path(), F("Textured.dv3"), out, "64", "48"});
      EXPECT_TRUE(LaunchFrame(*node, 1)) << Stderr();
      XmlRpcValue answer = PollAssetsAnswered(60000);
      EXPECT_TRUE(EndEntry());
      EXPECT_TRUE(node->Wait(10000));
      return answer.getType() == XmlRpcValue::TypeArray && answer.size() >= 1 ? int(answer[0]) : 0;
    };
    ASSERT_EQ(exportFrame(DRAVO_TDRENDER_EXE), 1) << Stderr();
    std::vector<std::string> earlier;
    for (const char* name : kFrameFiles) earlier.push_back(ReadAll(out + "/" + name));
    ASSERT_GT(earlier[0].size(), 8192u) << "the description outgrows the limit";

    if (!c.sizeLimit) {
      const std::string cache = out + "/DravoTextureCache";
      DIR* dir = opendir(cache.c_str());
      ASSERT_NE(dir, nullptr);
      for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir))
        if (e->d_name[0] != '.') unlink((cache + "/" + e->d_name).c_str());
      closedir(dir);
      ASSERT_EQ(rmdir(cache.c_str()), 0);
      fFolder.WriteFile(std::string(c.what) + "/DravoTextureCache", "not a folder");
    }
    EXPECT_EQ(exportFrame(c.sizeLimit ? F("limited-node").c_str() : DRAVO_TDRENDER_EXE), -1) << Stderr();
    for (size_t i = 0; i < std::size(kFrameFiles); ++i) {
      const std::string path = out + "/" + kFrameFiles[i];
      if (c.kept)
        EXPECT_TRUE(ReadAll(path) == earlier[i]) << kFrameFiles[i] << " is not the earlier run's";
      else
        EXPECT_NE(access(path.c_str(), F_OK), 0) << kFrameFiles[i];
    }
  }
}

// Pre-passes left under a frame's names by an earlier export into the
// folder (a job of a scene of the same name, or of this scene before its
// renderer changed, that ended before its frame was rendered) are no part
// of a later export of the frame: the render queue takes any pre-pass beside
// a description for the frame's own, and would render the earlier scene's
// with it and list it in the asset list. Before, they stayed and passed for
// this export's; a pre-pass the export writes itself is the frame's.
TEST_F(ProgramTest, AFrameExportedAgainKeepsNoPrepassOfAnEarlierExport) {
  const std::string scene = ReadAll(F("Walk.dv3"));
  const char* const kPrepassFiles[] = {"Walk 1 subsurfacePrepass.xml", "Walk 1 subsurfacePrepass.objs",
                                       "Walk 1 indirectLightPrepass.xml", "Walk 1 indirectLightPrepass.objs"};
  const std::string earlier = "an earlier export's pre-pass\n";
  for (const char* renderer : {"halorift", "d5"}) {
    SCOPED_TRACE(renderer);
    std::string text = scene;
    text.replace(text.find("useRenderer d5"), std::string("useRenderer d5").size(), std::string("useRenderer ") + renderer);
    fFolder.WriteFile("Walk.dv3", text);
    const std::string out = std::string("out-") + renderer;
    ASSERT_EQ(mkdir(F(out).c_str(), 0700), 0);
    for (const char* name : kPrepassFiles) fFolder.WriteFile(out + "/" + name, earlier);
    std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("Walk.dv3"), F(out), "64", "48"});
    ASSERT_TRUE(LaunchFrame(*node, 1)) << Stderr();
    XmlRpcValue answer = PollAssets(60000);
    ASSERT_TRUE(answer.valid() && answer.size() == 3 && int(answer[0]) == 1) << Stderr();
    EXPECT_TRUE(EndEntry());
    EXPECT_TRUE(node->Wait(10000));
    const std::string list = fFolder.ReadFile(out + "/Walk 1.bom");
    ASSERT_FALSE(list.empty());
    int kept = 0;
    for (const char* name : kPrepassFiles) {
      const std::string path = F(out + "/" + name);
      if (access(path.c_str(), F_OK) != 0) {
        EXPECT_EQ(list.find(name), std::string::npos) << name << " is listed but not there";
        continue;
      }
      ++kept;
      // Only the scanline engine's own pre-pass is left, and listed.
      EXPECT_STREQ(renderer, "d5") << name << " is left";
      EXPECT_NE(fFolder.ReadFile(out + "/" + name), earlier) << name << " is the earlier export's";
      EXPECT_NE(list.find(path), std::string::npos) << name << " is not listed";
    }
    // The scanline export writes its subsurface pre-pass (description and
    // objects) over the earlier one.
    EXPECT_EQ(kept, strcmp(renderer, "d5") == 0 ? 2 : 0);
  }
}

// A scene whose file name holds a byte that is no UTF-8 gives frame names
// that its descriptions, declared UTF-8, cannot hold: the frame fails,
// naming its description as what cannot be read back, not as a texture.
TEST_F(ProgramTest, AFrameWhoseDescriptionCannotBeReadBackSaysSo) {
  const std::string name = "Walk\xff";
  fFolder.WriteFile(name + ".dv3", ReadAll(F("Walk.dv3")));
  std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F(name + ".dv3"), F("out"), "64", "48"});
  ASSERT_TRUE(LaunchFrame(*node, 1)) << Stderr();
  XmlRpcValue answer = PollAssetsAnswered(60000);
  ASSERT_TRUE(answer.getType() == XmlRpcValue::TypeArray && answer.size() == 2) << Stderr();
  EXPECT_EQ(int(answer[0]), -1);
  EXPECT_EQ(std::string(answer[1]), "the description " + F("out/" + name + " 1.xml") + " cannot be read back as XML");
  EXPECT_NE(Stderr().find("the description " + F("out/" + name + " 1.xml") + " cannot be read back"), std::string::npos)
      << Stderr();
  ASSERT_TRUE(EndEntry());
  ASSERT_TRUE(node->Wait(10000));
}

TEST_F(ProgramTest, QueueLauncherGetsTheFramesFiles) {
  std::unique_ptr<Child> node =
      Run(DRAVO_FAKE_RENDER_NODE_EXE, {fFolder.Path(), F("Walk.dv3"), F("out"), "320", "240"},
          {"FAKE_NODE_CAMERA=Cam:1/2", "FAKE_NODE_TEXTURE=" + F("skin.png")});
  ASSERT_TRUE(LaunchFrame(*node, 2)) << Stderr();
  XmlRpcValue answer = PollAssets(5000);
  ASSERT_EQ(answer.size(), 3) << Stderr();
  EXPECT_EQ(int(answer[0]), 1);
  EXPECT_EQ(std::string(answer[1]), F("out/Walk 2.bom"));
  EXPECT_EQ(std::string(answer[2]), F("out/Walk 2.xml"));
  EXPECT_EQ(fFolder.ReadFile("out/Walk 2.bom"),
            F("out/Walk 2.xml") + "\n" + F("out/Walk 2.objs") + "\n" + F("skin.png") + "\n");
  // The next frame of the same job goes to the same parse run.
  bool ok = false;
  Call(kParsePort, "SetRequestedFrame", IntParam(2), &ok, 2.0);
  ASSERT_TRUE(ok);
  answer = PollAssets(5000);
  ASSERT_EQ(answer.size(), 3);
  EXPECT_EQ(std::string(answer[2]), F("out/Walk 3.xml"));
  ASSERT_TRUE(EndEntry());
  ASSERT_TRUE(node->Wait(5000));
  EXPECT_EQ(node->ExitCode(), 0) << Stderr();
}

TEST_F(ProgramTest, QueueRenderThreadFollowsATileRender) {
  fFolder.WriteFile("Walk 1.xml", fakenode::ScanlineDescription(64, 32, {}, 0));
  int port = FreePort();
  std::unique_ptr<Child> node =
      Run(DRAVO_FAKE_RENDER_NODE_EXE, {std::to_string(port), F("Walk 1.xml"), F("image.exr"), fFolder.Path()});
  // The render queue polls: "GoForIt" (2 s) until it succeeds, then
  // "PercentDone" (2 s), while the child runs.
  bool released = false;
  double lastPercent = -1.0;
  bool sawFinished = false;
  ASSERT_TRUE(WaitUntil([&] {
    bool ok = false;
    if (!released) {
      Call(port, "GoForIt", XmlRpcValue(), &ok, 2.0);
      released = ok;
    } else {
      XmlRpcValue answer = Call(port, "PercentDone", XmlRpcValue(), &ok, 2.0);
      if (ok && answer.size() == 6) {
        lastPercent = double(answer[0]);
        sawFinished = sawFinished || int(answer[4]) == 1;
      }
    }
    return !node->Running();
  }, 10000, 100));
  EXPECT_TRUE(released);
  EXPECT_TRUE(sawFinished);
  EXPECT_EQ(lastPercent, 100.0);
  EXPECT_EQ(node->ExitCode(), 0) << Stderr();
  EXPECT_EQ(fFolder.ReadFile("image.exr"), "tile");
}

}  // namespace

namespace {

// The diffuse colour of the quad's shader in a path-tracer description.
std::string QuadDiffuse(const std::string& description) {
  std::smatch m;
  static const std::regex colour("<shader name=\"Quad\"[^>]*>\\s*<dravo_diffuse_bsdf [^>]*Color=\"([^\"]*)\"");
  return std::regex_search(description, m, colour) ? m[1].str() : std::string("(none)");
}

// One parse run serving both frames of an animation whose material colour
// is keyed red at the first frame and blue at the second, the second frame
// first, as a queue that hands out frames out of order would: each exported
// description carries its own frame's colour.
TEST_F(ProgramTest, KeyedColourFollowsEachFrameOfOneParseRun) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/";
  fFolder.WriteFile("keyed_quad.obj", ReadAll(data + "keyed_quad.obj"));
  std::string text = ReadAll(data + "keyed_colour.dv3");
  text.replace(text.find("useRenderer d5"), std::string("useRenderer d5").size(), "useRenderer halorift");
  fFolder.WriteFile("keyed.dv3", text);
  std::unique_ptr<Child> node = Run(DRAVO_TDRENDER_EXE, {fFolder.Path(), F("keyed.dv3"), F("out"), "40", "30"});
  ASSERT_TRUE(LaunchFrame(*node, 2)) << Stderr();
  XmlRpcValue answer = PollAssets(60000);
  ASSERT_EQ(answer.size(), 3) << Stderr();
  ASSERT_EQ(std::string(answer[2]), F("out/keyed 2.xml"));
  EXPECT_EQ(QuadDiffuse(fFolder.ReadFile("out/keyed 2.xml")), "0.000000 0.000000 1.000000") << "frame 2 is blue";

  bool ok = false;
  Call(kParsePort, "SetRequestedFrame", IntParam(0), &ok, 2.0);
  ASSERT_TRUE(ok);
  answer = PollAssets(60000);
  ASSERT_EQ(answer.size(), 3) << Stderr();
  ASSERT_EQ(std::string(answer[2]), F("out/keyed 1.xml"));
  EXPECT_EQ(QuadDiffuse(fFolder.ReadFile("out/keyed 1.xml")), "1.000000 0.000000 0.000000") << "frame 1 is red";
  ASSERT_TRUE(EndEntry());
  ASSERT_TRUE(node->Wait(5000));
  EXPECT_EQ(node->ExitCode(), 0) << Stderr();
}

// Textures the scene names but the system cannot use are told, in either
// engine, by the name the scene gives them and with what is wrong; the
// scanline export names no converted file of its own making that is not
// there (the black picture of a movie node without a movie is converted).
TEST_F(ProgramTest, TexturesThatCannotBeUsedAreTold) {
  const std::string png = ReadAll(std::string(DRAVO_TEST_DATA_DIR) + "/textures/checker16.png");
  fFolder.WriteFile("half.png", png.substr(0, png.size() / 2));
  fFolder.WriteFile("words.png", "these are words, not pixels\n");
  fFolder.WriteFile("checker16.png", png);
  ASSERT_EQ(mkdir(F("pictures.png").c_str(), 0755), 0);
  const struct {
    const char* texture;
    const char* told;  // null: nothing is told
  } cases[] = {{"nope.png", "Warning: Texture nope.png not found."},
               {"words.png", "Warning: words.png is not an image the system reads."},
               {"half.png", "Warning: half.png is not an image the system reads."},
               {"pictures.png", "Warning: Texture pictures.png is a folder, not an image file."},
               {"checker16.png", nullptr}};
  for (const char* renderer : {"d5", "halorift"})
    for (const auto& c : cases) {
      const std::string out = ParseOutput(WithBox(TexturedBox(c.texture)), renderer);
      SCOPED_TRACE(std::string(renderer) + " " + c.texture + "\n" + out);
      if (c.told) {
        EXPECT_NE(out.find(c.told), std::string::npos);
        EXPECT_EQ(WarningLinesNaming(out, c.texture), 1u) << "one message says what is wrong";
      } else {
        EXPECT_EQ(out.find("Warning: "), std::string::npos);
      }
      EXPECT_EQ(out.find("outside the folders"), std::string::npos);
      // A texture that cannot be used is not handed to the render.
      const std::string xml = fFolder.ReadFile("out/Told 1.xml");
      const bool d5 = strcmp(renderer, "d5") == 0;
      const bool namesTexture = xml.find(std::string(c.texture) + (d5 ? ".exr" : "")) != std::string::npos;
      EXPECT_EQ(namesTexture, c.told == nullptr) << "the description names " << c.texture;
      if (!d5) continue;
      // Every converted texture the description names (the program's own
      // black picture of the background's movie node among them) is there
      // for the render to read; one that cannot be used is named nowhere.
      const std::regex named("[^\"<> ]*DravoTextureCache/[^\"<> ]*\\.exr");
      int black = 0;
      for (auto m = std::sregex_iterator(xml.begin(), xml.end(), named); m != std::sregex_iterator(); ++m) {
        struct stat info;
        EXPECT_EQ(stat(m->str().c_str(), &info), 0) << m->str();
        if (m->str().find("BlackTexture.png.exr") != std::string::npos) ++black;
      }
      EXPECT_GT(black, 0) << "the background's movie node shows the black picture";
    }
}

// A path-tracer image node's file is exported as the scene gives it, but
// the asset list names only files a queue can read and send: not a path
// padded with slashes past the longest path the system opens, whose tail
// names a file outside the folders the node hands out (a reader taking the
// list's lines in pieces of that length would be led to that file), and not
// a pipe in the scene's folder (whoever opened it to send it would wait for
// a writer for ever).
TEST_F(ProgramTest, AnImageThatIsNoFileToSendIsNotInTheAssetList) {
  const std::string folder = F("");
  ASSERT_EQ(mkfifo(F("pipe.png").c_str(), 0600), 0);
  const std::string images[] = {folder + std::string(PATH_MAX - 1 - folder.size(), '/') + "/etc/passwd",
                                F("pipe.png")};
  for (const std::string& image : images) {
    SCOPED_TRACE(image.substr(image.size() - 20));
    const std::string material =
        "\tmaterial Preview\n\t\t{\n\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n" +
        cardscene::Node("didovi", "Out", {cardscene::Input("Surface", "1 1 1", "Glow:Emission")}) +
        cardscene::Node("zav_Emission", "Glow", {cardscene::Input("Color", "1 1 1", "Picture:Color")}) +
        "\t\t\tnode \"zav_ImageTexture\" \"Picture\"\n\t\t\t\t{\n\t\t\t\tname \"Picture\"\n"
        "\t\t\t\tnodeInput \"Image\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue -1 0 0\n\t\t\t\t\tfile \"" + image +
        "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\thaloriftRoot \"Out\"\n\t\t\t}\n\t\t}\n";
    ParseOutput(WithBox("prop box_1\n\t{\n\tobjFileGeom 0 0 box.obj\n\tname Box\n\ton\n" + material + "\t}\n"),
                "halorift");
    ASSERT_NE(fFolder.ReadFile("out/Told 1.xml").find("src=\"" + image + "\""), std::string::npos)
        << "the scene's text is exported";
    const std::string list = fFolder.ReadFile("out/Told 1.bom");
    EXPECT_EQ(list, F("out/Told 1.xml") + "\n" + F("out/Told 1.objs") + "\n") << list.substr(0, 400);
  }
}

// Geometry the scene names but the system cannot use is told with the file
// and the reason; so is a prop whose block names no geometry it can read.
TEST_F(ProgramTest, GeometryThatCannotBeUsedIsTold) {
  fFolder.WriteFile("garbage.obj", std::string("\x89\x01\x02 binary junk\n\xff\xfe\n"));
  fFolder.WriteFile("far.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf 1 2 9\nf 2 3 7\n");
  fFolder.WriteFile("words.obj", "these are words, not a mesh\nf 1 2 3\nfor all that\nv one two three\n");
  ASSERT_EQ(mkdir(F("meshes.obj").c_str(), 0755), 0);
  const auto box = [](const std::string& geometryLine) {
    return "prop box_1\n\t{\n\t" + geometryLine + "\n\tname Box\n\ton\n\t}\n";
  };
  const struct {
    std::string line;
    std::vector<std::string> told;
  } cases[] = {
      {"objFileGeom 0 0 gone.obj", {"Warning: Geometry file gone.obj not found", "Warning: Prop box_1 has no geometry"}},
      {"objFileGeom 0 0 garbage.obj", {"Warning: Geometry file garbage.obj holds no polygons"}},
      {"objFileGeom 0 0 words.obj",
       {"Warning: Geometry file words.obj holds no polygons the system reads: its one face names a vertex the "
        "file does not have."}},
      {"objFileGeom 0 0 meshes.obj",
       {"Warning: Geometry file meshes.obj is a folder, not a file; the object is left out."}},
      {"objFileGeomm 0 0 box.obj", {"Warning: Prop box_1 has no geometry and is left out (its block has the unknown "
                                    "keyword objFileGeomm)."}},
      {"objFileGeom 0 0 far.obj", {"Warning: Geometry file far.obj: left out 2 faces with a corner that names no "
                                   "vertex of the file."}},
      {"objFileGeom 0 0 box.obj", {}},
  };
  for (const auto& c : cases) {
    const std::string out = ParseOutput(WithBox(box(c.line)), "d5");
    SCOPED_TRACE(c.line + "\n" + out);
    for (const std::string& told : c.told) EXPECT_NE(out.find(told), std::string::npos) << told;
    // One message tells what is wrong with the file.
    const std::string file = c.line.substr(c.line.rfind(' ') + 1);
    if (!c.told.empty() && c.told[0].find(file) != std::string::npos) {
      EXPECT_EQ(WarningLinesNaming(out, file), 1u);
    }
    if (c.told.empty()) {
      EXPECT_EQ(out.find("Warning: "), std::string::npos);
    }
  }
}

// A figure whose geometry file is missing, or lies outside the folders a
// scene may read, renders without the figure: the user is told which file
// and why, in either engine, as for a prop.
TEST_F(ProgramTest, FigureGeometryThatCannotBeUsedIsTold) {
  TempFolder elsewhere{"tdrender_elsewhere"};
  elsewhere.WriteFile("figure.obj", fFolder.ReadFile("figure.obj"));
  ASSERT_EQ(mkdir(F("meshes.obj").c_str(), 0755), 0);
  const std::string walk = ReadAll(F("Walk.dv3"));
  const auto naming = [&](const std::string& file) {
    std::string text = walk;
    text.replace(text.find("figureResFile figure.obj"), std::string("figureResFile figure.obj").size(),
                 "figureResFile " + file);
    return text;
  };
  const struct {
    std::string file;
    std::string told;  // "": nothing is told of the figure's geometry
  } cases[] = {
      {"gone.obj", "Warning: Figure geometry file gone.obj not found; the figure is left out."},
      {"meshes.obj", "Warning: Figure geometry file meshes.obj is a folder, not a file; the figure is left out."},
      {elsewhere.File("figure.obj"), "Warning: Figure geometry file " + elsewhere.File("figure.obj") +
                                         " lies outside the folders the scene may read; the figure is left out."},
      {"figure.obj", ""},
  };
  for (const char* renderer : {"d5", "halorift"})
    for (const auto& c : cases) {
      const std::string out = ParseOutput(naming(c.file), renderer);
      SCOPED_TRACE(std::string(renderer) + " " + c.file + "\n" + out);
      if (c.told.empty()) {
        EXPECT_EQ(out.find("Figure geometry"), std::string::npos);
      } else {
        EXPECT_NE(out.find(c.told), std::string::npos);
        EXPECT_EQ(WarningLinesNaming(out, c.file), 1u);
      }
    }
}

// A scene whose lights are all off, or that has none, is told so in either
// engine; the Walk scene with its light is not.
TEST_F(ProgramTest, SceneWithoutLightsIsTold) {
  const std::string walk = ReadAll(F("Walk.dv3"));
  std::string unlit = walk;
  unlit.replace(unlit.find("\tname Key Light\n\ton\n"), std::string("\tname Key Light\n\ton\n").size(),
                "\tname Key Light\n\toff\n");
  const std::string told = "Warning: The scene has no light that is on";
  for (const char* renderer : {"d5", "halorift"}) {
    EXPECT_NE(ParseOutput(unlit, renderer).find(told), std::string::npos) << renderer;
    EXPECT_EQ(ParseOutput(walk, renderer).find(told), std::string::npos) << renderer;
  }
}

}  // namespace
