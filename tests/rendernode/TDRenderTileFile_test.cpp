// Render mode with a tile file it cannot write: the TDRender program ends
// within seconds with a non-zero status and a message naming the file and
// the reason, and a caller following "PercentDone" is told of the failure,
// through either engine.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RenderNodeTestSupport.h"
#include "TempFolder.h"

namespace {

using namespace rnsupport;
using testsupport::TempFolder;
using XmlRpc::XmlRpcValue;

class TileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A small scanline description (64 x 48, twelve buckets) and its
    // objects, and a path-tracer description of the same size (twelve tiles).
    const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/";
    for (const char* name : {"quad.xml", "quad.objs"}) fFolder.WriteFile(name, ReadAll(data + "scanline/" + name));
    fFolder.WriteFile("quad_pt.xml", ReadAll(data + "pathtracer/quad.xml"));
    mkdir(F("data").c_str(), 0700);
    mkdir(F("tmp").c_str(), 0700);
    // A write past the file-size limit fails (instead of ending the node).
    signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override { signal(SIGXFSZ, SIG_DFL); }
  std::string F(const std::string& name) const { return fFolder.File(name); }
  std::unique_ptr<Child> Run(const std::vector<std::string>& args, long fileSizeLimit = 0) {
    std::vector<std::string> all;
    std::string exe = DRAVO_TDRENDER_EXE;
    if (fileSizeLimit > 0) {
      all = {"--fsize=" + std::to_string(fileSizeLimit), "--", exe};
      exe = "/usr/bin/prlimit";
    }
    all.insert(all.end(), args.begin(), args.end());
    std::unique_ptr<Child> child(new Child(exe, all, {"XDG_DATA_HOME=" + F("data"), "XDG_CONFIG_HOME=" + F("data")},
                                           F("stdout.txt"), F("stderr.txt")));
    EXPECT_TRUE(child->Started());
    return child;
  }
  std::string Output() const { return fFolder.ReadFile("stdout.txt") + fFolder.ReadFile("stderr.txt"); }
  void PercentDoneReportsTheFailedWriteOf(const char* description);

  TempFolder fFolder{"tilefile"};
};

struct TileCase {
  const char* what;
  std::string tile;      // relative to the test folder unless absolute; "" the description rendered
  long fileSizeLimit;    // bytes a file of the node may grow to; 0 no limit
  int exitCode;
  std::string message;   // a piece of the node's output
};

std::vector<TileCase> TileCases() {
  return {
      {"a device that takes nothing", "/dev/full", 0, 3, "cannot write /dev/full: No space left on device"},
      {"a file that outgrows the disk mid-render", "tile.exr", 1000, 3, "tile.exr: File too large"},
      {"a missing folder", "missing/tile.exr", 0, 6, "missing does not exist"},
      {"a folder", "tmp", 0, 6, "tmp: it is a folder"},
      {"the description itself", "", 0, 6, "it is the render description"},
      {"a link to the description", "link.xml", 0, 6, "it is the render description"},
  };
}

const char* const kDescriptions[] = {"quad.xml", "quad_pt.xml"};  // scanline, path tracer

// Without a server (port 0) the node renders at once: each unwritable tile
// file ends it with its own status and message, and nothing passes for a
// finished picture.
TEST_F(TileFileTest, RenderModeFailsWithTheFileAndTheReason) {
  for (const char* description : kDescriptions) {
    const std::string text = fFolder.ReadFile(description);
    unlink(F("link.xml").c_str());
    ASSERT_EQ(symlink(F(description).c_str(), F("link.xml").c_str()), 0);
    for (const TileCase& c : TileCases()) {
      const std::string tile = c.tile.empty() ? F(description) : c.tile[0] == '/' ? c.tile : F(c.tile);
      unlink(F("tile.exr").c_str());
      std::unique_ptr<Child> node = Run({"0", F(description), tile, F("tmp")}, c.fileSizeLimit);
      ASSERT_TRUE(node->Wait(20000)) << description << ": " << c.what;
      EXPECT_EQ(node->ExitCode(), c.exitCode) << description << ": " << c.what << "\n" << Output();
      EXPECT_NE(Output().find(c.message), std::string::npos) << description << ": " << c.what << "\n" << Output();
      EXPECT_EQ(fFolder.ReadFile(description), text) << description << ": " << c.what;
    }
    // The same description renders where the tile file can be written.
    const std::string good = F(std::string("good_") + description + ".exr");
    std::unique_ptr<Child> node = Run({"0", F(description), good, F("tmp")});
    ASSERT_TRUE(node->Wait(20000));
    EXPECT_EQ(node->ExitCode(), 0) << description << "\n" << Output();
    struct stat st;
    ASSERT_EQ(stat(good.c_str(), &st), 0) << description;
    EXPECT_GT(st.st_size, 1000) << description;
  }
}

// With a server, as the render queue drives it: "GoForIt", then
// "PercentDone" until the node ends. The failed render is reported as over
// (-1) with the reason as its status text, and the node does not linger.
TEST_F(TileFileTest, PercentDoneReportsTheFailedWrite) {
  for (const char* description : kDescriptions) {
    SCOPED_TRACE(description);
    PercentDoneReportsTheFailedWriteOf(description);
  }
}

void TileFileTest::PercentDoneReportsTheFailedWriteOf(const char* description) {
  const int port = FreePort();
  std::unique_ptr<Child> node = Run({std::to_string(port), F(description), "/dev/full", F("tmp")});
  bool released = false;
  int finished = 0;
  std::string status;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] {
    bool ok = false;
    if (!released) {
      Call(port, "GoForIt", XmlRpcValue(), &ok, 2.0);
      released = ok;
    } else {
      XmlRpcValue answer = Call(port, "PercentDone", XmlRpcValue(), &ok, 2.0);
      if (ok && answer.size() == 6 && int(answer[4]) != 0) {
        finished = int(answer[4]);
        status = std::string(answer[5]);
      }
    }
    return !node->Running();
  }, 20000, 100)) << Output();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 15.0);
  EXPECT_EQ(node->ExitCode(), 3) << Output();
  EXPECT_EQ(finished, -1);
  EXPECT_NE(status.find("cannot write /dev/full: No space left on device"), std::string::npos) << status;
}

}  // namespace
