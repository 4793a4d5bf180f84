// The render queue with the real render node, as separate processes, when
// a job's files change under it: an output folder that goes, or turns
// read-only, while the job renders fails its frames and keeps their
// renders through the queue's end, where the log says; a scene that goes
// or turns unreadable before its frame starts fails its job at once or
// after its tries, never leaving it waiting; a frame of a range
// that keeps failing fails its job and leaves the other frames' pictures;
// and two jobs whose outputs are one file, however the folder is named,
// are told to write over each other.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenEXR/ImfRgbaFile.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "QueueProcesses.h"
#include "TempFolder.h"

// After the queue's headers: it defines names the toolkit's headers test.
#include <FreeImage.h>
#include "QueuePictures.h"

namespace {

using qunet::QueueProcess;
using qutest::Picture;
using qutest::ReadPicture;
using qutest::SavePicture;

const std::string kFixtures = std::string(DRAVO_TEST_DATA_DIR) + "/queue_changed/";

class ChangedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fRoot.Ok());
    mkdir(fRoot.File("scenes").c_str(), 0700);
    mkdir(fRoot.File("out").c_str(), 0700);
    for (const char* name : {"orchard.dv3", "orchard_gate.obj", "quarry.dv3", "quarry_wall.obj"})
      fRoot.WriteFile(std::string("scenes/") + name, qunet::ReadAll(kFixtures + name));
    ASSERT_TRUE(SavePicture(fRoot.File("scenes/orchard_gate.png"), 20, 200, 30));
    ASSERT_TRUE(SavePicture(fRoot.File("scenes/quarry_wall.png"), 210, 40, 20));
    q = qunet::AddQueue(fQueues, fRoot.File("q"), "127.0.0.1", {},
                        qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_TDRENDER_EXE));
  }
  bool Submit(const std::string& scene, int first, int last, const std::string& output) const {
    XmlRpc::XmlRpcValue params, result;
    params.setSize(8);
    params[0] = params[1] = fRoot.File("scenes/" + scene);
    params[2] = first;
    params[3] = last;
    params[4] = 1;
    params[5] = 80;
    params[6] = 60;
    params[7] = fRoot.File("out/" + output);
    return q->Call("NewQueueEntry", params, &result);
  }
  // Holds the queue (no frame starts) or lets it go on.
  bool Hold(bool held) const {
    XmlRpc::XmlRpcValue params, result;
    params[0] = held ? 0 : 1;
    return q->Call("SuspendResumeQueue", params, &result);
  }
  std::string Out(const std::string& name) const { return fRoot.File("out/" + name); }
  std::string Logs() const { return qunet::QueueLogs(fQueues, false); }
  testsupport::TempFolder fRoot{"dravo_changed_files"};
  qunet::QueueList fQueues;
  QueueProcess* q = nullptr;
};

// An OpenEXR file's colours, rows from the top; none when it cannot be read.
struct ExrPicture {
  int width = 0, height = 0;
  std::vector<Imf::Rgba> pixels;
  bool Ok() const { return width > 0 && height > 0; }
  // The mean of channel c (0 red, 1 green, 2 blue) over columns x0..x1 and
  // rows y0..y1.
  double Mean(int x0, int y0, int x1, int y1, int c) const {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n) {
        const Imf::Rgba& p = pixels[size_t(y) * width + x];
        sum += c == 0 ? float(p.r) : c == 1 ? float(p.g) : float(p.b);
      }
    return n ? sum / n : -1;
  }
};

ExrPicture ReadExr(const std::string& path) {
  ExrPicture out;
  try {
    Imf::RgbaInputFile file(path.c_str());
    const Imath::Box2i window = file.dataWindow();
    out.width = window.max.x - window.min.x + 1;
    out.height = window.max.y - window.min.y + 1;
    out.pixels.resize(size_t(out.width) * out.height);
    file.setFrameBuffer(out.pixels.data() - window.min.x - size_t(window.min.y) * out.width, 1, out.width);
    file.readPixels(window.min.y, window.max.y);
  } catch (const std::exception&) {
    return ExrPicture();
  }
  return out;
}

// The path the log gives for the render of frame of an output that could
// not be written ("" when it gives none).
std::string KeptRenderOf(const std::string& log, const std::string& output, int frame) {
  const std::string line = "Output file " + output + " could not be written for frame " + std::to_string(frame) +
                           "; the render is kept in ";
  const size_t at = log.rfind(line);
  if (at == std::string::npos) return std::string();
  const size_t from = at + line.size();
  // The path ends with its extension; what is wrong with the folder follows.
  const size_t end = log.find(".exr", from);
  return end == std::string::npos ? std::string() : log.substr(from, end + 4 - from);
}

// The orchard's gate on the left of the 80 x 60 picture shows its green
// paint; the right of it, where the quarry's wall would stand, is empty.
void ExpectOrchardsFrame(const ExrPicture& p, const std::string& context) {
  ASSERT_TRUE(p.Ok()) << context;
  ASSERT_EQ(p.width, 80) << context;
  ASSERT_EQ(p.height, 60) << context;
  const double green = p.Mean(10, 20, 30, 40, 1), red = p.Mean(10, 20, 30, 40, 0), blue = p.Mean(10, 20, 30, 40, 2);
  EXPECT_GT(green, 0.3) << context;
  EXPECT_GT(green, 3 * red) << context;
  EXPECT_GT(green, 3 * blue) << context;
  for (int c = 0; c < 3; ++c) EXPECT_LT(p.Mean(50, 20, 70, 40, c), 0.02) << "channel " << c << "\n" << context;
}

// How the job's output folder breaks once its first frame is written.
struct BrokenFolderCase {
  const char* name;
  bool readOnly;  // made read-only (a read-only mount over it), else removed
};

void PrintTo(const BrokenFolderCase& kase, std::ostream* out) { *out << kase.name; }

class BrokenOutputFolderTest : public ChangedFilesTest, public ::testing::WithParamInterface<BrokenFolderCase> {
 protected:
  ~BrokenOutputFolderTest() override {
    if (fMounted) umount2(Out("broken").c_str(), MNT_DETACH);
  }
  // The folder is a mount of its own over itself, in a mount namespace of
  // the test's (the queue started after this shares it): once frame 1 is
  // written, it is made read-only under the queue.
  bool MountOverItself(std::string* why) {
    const std::string folder = Out("broken");
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    fMounted = true;
    return true;
  }
  bool MakeReadOnly() const {
    const std::string folder = Out("broken");
    return mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  bool fMounted = false;
};

// The frames rendered while the folder is broken fail, the job does not
// read as done, and each such frame's render is kept, whole, where the log
// says, also after the queue has ended and started again (it empties its
// temporary folder then). The other job, into a folder of its own, renders
// as ever.
TEST_P(BrokenOutputFolderTest, TheFramesFailAndTheirRendersOutliveTheQueue) {
  const BrokenFolderCase& c = GetParam();
  ASSERT_EQ(mkdir(Out("broken").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Out("whole").c_str(), 0700), 0);
  std::string why;
  if (c.readOnly && !MountOverItself(&why)) GTEST_SKIP() << "no mount namespace of its own (needs root): " << why;
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(Submit("orchard.dv3", 1, 2, "broken/orchard.png"));
  ASSERT_TRUE(qunet::WaitForOutputs(Out("broken/orchard"), 1, 1, ".png", 180)) << Logs();
  if (c.readOnly)
    ASSERT_TRUE(MakeReadOnly()) << std::strerror(errno);
  else
    ASSERT_EQ(std::system(("rm -rf '" + Out("broken") + "'").c_str()), 0);
  ASSERT_TRUE(Submit("quarry.dv3", 1, 1, "whole/quarry.png"));
  ASSERT_TRUE(q->WaitForLog("Queue entry id 1 failed: frame 2 failed 3 times", 240)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(Out("whole/quarry"), 1, 1, ".png", 180)) << Logs();
  const std::string output = Out("broken/orchard_0002.png");
  EXPECT_EQ(access(output.c_str(), F_OK), -1) << Logs();
  const std::string log = q->Log();
  EXPECT_EQ(qunet::CountOf(log, "Output file " + output + " could not be written for frame 2"), 3u) << log;
  // What is wrong with the folder is told.
  const std::string told =
      c.readOnly ? ": Read-only file system\n" : ". Its folder " + Out("broken") + " does not exist\n";
  EXPECT_EQ(qunet::CountOf(log, told), 3u) << log;
  EXPECT_EQ(log.find("Render completed successfully for frame 2"), std::string::npos) << log;
  const std::string kept = KeptRenderOf(log, output, 2);
  ASSERT_FALSE(kept.empty()) << log;
  ExpectOrchardsFrame(ReadExr(kept), "kept in " + kept + "\n" + log);
  const std::string info = q->Info();
  EXPECT_NE(info.find("<entryID>1</entryID><cmdString>" + fRoot.File("scenes/orchard.dv3") +
                      "</cmdString><status>Failed</status>"),
            std::string::npos)
      << info;

  // The queue ends as it does when its user quits it, and starts again.
  ASSERT_TRUE(q->Terminate(60)) << q->Log();
  ASSERT_TRUE(q->Start()) << q->Log();
  ExpectOrchardsFrame(ReadExr(kept), "kept in " + kept + " before the queue ended\n" + q->Log());
  // The first frame, written before the folder broke, is as it was where
  // the folder is still there.
  if (c.readOnly) {
    const Picture first = ReadPicture(Out("broken/orchard_0001.png"));
    ASSERT_TRUE(first.Ok());
    EXPECT_GT(first.Mean(10, 20, 30, 40, 1), 3 * first.Mean(10, 20, 30, 40, 0));
  }
  const Picture other = ReadPicture(Out("whole/quarry_0001.png"));
  ASSERT_TRUE(other.Ok());
  EXPECT_GT(other.Mean(50, 20, 70, 40, 0), 3 * other.Mean(50, 20, 70, 40, 1));
  EXPECT_LT(other.Mean(10, 20, 30, 40, 1), 5);
}

const BrokenFolderCase kBrokenFolderCases[] = {
    {"Removed", false},
    {"MadeReadOnly", true},
};
INSTANTIATE_TEST_SUITE_P(ChangedFiles, BrokenOutputFolderTest, ::testing::ValuesIn(kBrokenFolderCases),
                         [](const ::testing::TestParamInfo<BrokenFolderCase>& info) {
                           return std::string(info.param.name);
                         });

// How the second job names the folder of the first job's output.
struct SameFolderCase {
  const char* name;
  const char* folder;  // under out/: "shared" itself, or another road to it
};

// Each second job writes the file of the first (the orchard's frame, then
// the quarry's over it): the log says so when the second is queued, also
// when it names the folder by another road, and the picture is the later
// job's. A job of the same output name in another folder is told nothing.
TEST_F(ChangedFilesTest, TwoJobsOfOneOutputFileAreToldHoweverItsFolderIsNamed) {
  const SameFolderCase cases[] = {
      {"named_alike", "shared"}, {"through_a_link", "link"}, {"with_a_dot", "shared/."}, {"doubled_slash", "shared/"}};
  ASSERT_EQ(mkdir(Out("shared").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Out("apart").c_str(), 0700), 0);
  ASSERT_EQ(symlink("shared", Out("link").c_str()), 0);
  ASSERT_TRUE(q->Start()) << q->Log();
  int id = 0;
  for (const SameFolderCase& c : cases) {
    ASSERT_TRUE(Submit("orchard.dv3", 1, 1, std::string("shared/") + c.name + ".png"));
    ASSERT_TRUE(Submit("quarry.dv3", 1, 1, std::string(c.folder) + "/" + c.name + ".png"));
    id += 2;
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(q->WaitForLog("Queue entry id " + std::to_string(id) + " writes the same output file " +
                                  Out(std::string(c.folder) + "/" + c.name + ".png") + " as queue entry id " +
                                  std::to_string(id - 1) + ";",
                              10))
        << q->Log();
  }
  ASSERT_TRUE(Submit("orchard.dv3", 1, 1, std::string("apart/") + cases[1].name + ".png"));
  ASSERT_TRUE(qunet::WaitForOutputs(Out(std::string("apart/") + cases[1].name), 1, 1, ".png", 300)) << q->Log();
  EXPECT_EQ(q->Log().find("Queue entry id " + std::to_string(id + 1) + " writes the same output file"),
            std::string::npos)
      << q->Log();
  // The jobs render in their order: the quarry's picture is the last one
  // written under each name.
  for (const SameFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = ReadPicture(Out(std::string("shared/") + c.name + "_0001.png"));
    ASSERT_TRUE(p.Ok()) << q->Log();
    EXPECT_GT(p.Mean(50, 20, 70, 40, 0), 3 * p.Mean(50, 20, 70, 40, 1));
    EXPECT_LT(p.Mean(10, 20, 30, 40, 1), 5);
  }
}

// The middle frame of a job of three cannot render (its tile file is a
// folder): the job fails after its three tries and reads as failed, not
// done, with the first frame's picture whole and none for the second; the
// next job renders meanwhile. Resumed once the obstacle is gone, the job
// renders the rest and is done.
TEST_F(ChangedFilesTest, AFrameThatKeepsFailingFailsItsJobAndLeavesTheOtherFrames) {
  ASSERT_TRUE(q->Start()) << q->Log();
  const std::string tile = fRoot.File("q/home/data/K3T8WQ1ZP5.dravo/Quorvel/11/quRender 1 2.exr");
  ASSERT_EQ(mkdir(tile.c_str(), 0700), 0);
  ASSERT_TRUE(Submit("quarry.dv3", 1, 3, "range.png"));
  ASSERT_TRUE(Submit("orchard.dv3", 1, 1, "next.png"));
  ASSERT_TRUE(q->WaitForLog("Queue entry id 1 failed: frame 2 failed 3 times", 240)) << q->Log();
  ASSERT_TRUE(qunet::WaitForOutputs(Out("next"), 1, 1, ".png", 180)) << q->Log();
  EXPECT_TRUE(q->WaitForInfo("<entryID>1</entryID><cmdString>" + fRoot.File("scenes/quarry.dv3") +
                                 "</cmdString><status>Failed</status>",
                             10))
      << q->Info();
  EXPECT_EQ(q->Log().find("Render completed successfully for frame 2"), std::string::npos) << q->Log();
  EXPECT_NE(access(Out("range_0002.png").c_str(), F_OK), 0);
  const Picture first = ReadPicture(Out("range_0001.png"));
  ASSERT_TRUE(first.Ok()) << q->Log();
  EXPECT_GT(first.Mean(50, 20, 70, 40, 0), 3 * first.Mean(50, 20, 70, 40, 1));
  const Picture next = ReadPicture(Out("next_0001.png"));
  ASSERT_TRUE(next.Ok()) << q->Log();
  EXPECT_GT(next.Mean(10, 20, 30, 40, 1), 3 * next.Mean(10, 20, 30, 40, 0));

  ASSERT_EQ(rmdir(tile.c_str()), 0);
  XmlRpc::XmlRpcValue resume, answer;
  resume.setSize(2);
  resume[0] = 1;
  resume[1] = 1;
  ASSERT_TRUE(q->Call("SuspendResumeQueueEntry", resume, &answer)) << q->Log();
  ASSERT_TRUE(qunet::WaitForOutputs(Out("range"), 2, 3, ".png", 240)) << q->Log();
  EXPECT_TRUE(q->WaitForInfo("<entryID>1</entryID><cmdString>" + fRoot.File("scenes/quarry.dv3") +
                                 "</cmdString><status>Done</status>",
                             30))
      << q->Info();
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Picture p = ReadPicture(qunet::FrameOutput(Out("range"), frame, ".png"));
    ASSERT_TRUE(p.Ok());
    EXPECT_GT(p.Mean(50, 20, 70, 40, 0), 3 * p.Mean(50, 20, 70, 40, 1));
    EXPECT_LT(p.Mean(10, 20, 30, 40, 1), 5);
  }
}

// What becomes of the orchard's scene after its job is queued, before its
// frame starts.
struct SceneChangeCase {
  const char* name;
  enum Change { kDeleted, kFolder, kEmptied } change;
  const char* failure;  // why the job failed, as the log says ("@": the scene's path)
};

void PrintTo(const SceneChangeCase& kase, std::ostream* out) { *out << kase.name; }

class ChangedSceneTest : public ChangedFilesTest, public ::testing::WithParamInterface<SceneChangeCase> {};

// The job fails, says why, and writes no picture; the quarry's job queued
// after it renders its own scene.
TEST_P(ChangedSceneTest, TheJobFailsAndTheNextRenders) {
  const SceneChangeCase& c = GetParam();
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(Hold(true));
  ASSERT_TRUE(Submit("orchard.dv3", 1, 2, "orchard.png"));
  ASSERT_TRUE(Submit("quarry.dv3", 1, 1, "quarry.png"));
  const std::string scene = fRoot.File("scenes/orchard.dv3");
  ASSERT_EQ(unlink(scene.c_str()), 0);
  if (c.change == SceneChangeCase::kFolder) {
    ASSERT_EQ(mkdir(scene.c_str(), 0700), 0);
  }
  if (c.change == SceneChangeCase::kEmptied) fRoot.WriteFile("scenes/orchard.dv3", "");
  ASSERT_TRUE(Hold(false));
  ASSERT_TRUE(q->WaitForLog("Queue entry id 1 failed: ", 240)) << q->Log();
  ASSERT_TRUE(qunet::WaitForOutputs(Out("quarry"), 1, 1, ".png", 180)) << q->Log();
  const std::string log = q->Log();
  const size_t line = log.find("Queue entry id 1 failed: ");
  std::string failure = c.failure;
  const size_t at = failure.find('@');
  if (at != std::string::npos) failure.replace(at, 1, scene);
  EXPECT_EQ(log.substr(line, log.find('\n', line) - line),
            "Queue entry id 1 failed: " + failure + ". It waits until it is resumed.")
      << log;
  EXPECT_TRUE(q->WaitForInfo("<entryID>1</entryID><cmdString>" + scene + "</cmdString><status>Failed</status>", 10))
      << q->Info();
  for (int frame : {1, 2}) EXPECT_NE(access(qunet::FrameOutput(Out("orchard"), frame, ".png").c_str(), F_OK), 0);
  const Picture p = ReadPicture(Out("quarry_0001.png"));
  ASSERT_TRUE(p.Ok()) << log;
  EXPECT_GT(p.Mean(50, 20, 70, 40, 0), 3 * p.Mean(50, 20, 70, 40, 1));
  EXPECT_LT(p.Mean(10, 20, 30, 40, 1), 5);
}

const SceneChangeCase kSceneChangeCases[] = {
    {"Deleted", SceneChangeCase::kDeleted, "its scene file @ is gone"},
    {"ReplacedByAFolder", SceneChangeCase::kFolder, "its scene file @ is gone"},
    {"Emptied", SceneChangeCase::kEmptied, "frame 1 failed 3 times"},
};
INSTANTIATE_TEST_SUITE_P(ChangedFiles, ChangedSceneTest, ::testing::ValuesIn(kSceneChangeCases),
                         [](const ::testing::TestParamInfo<SceneChangeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
