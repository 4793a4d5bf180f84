// Two jobs of scenes of their own writing into one folder, with the queue
// as a separate process: ranges that start above 1, step, or hold one frame
// render those frames alone, in their order, each into files of its own
// job's name and format that show its own scene's picture; hostile jobs are
// refused or taken with a step of 1; a queue stopped mid-frame and started
// again renders each frame of both jobs once; a failed frame renders again
// in its place while a suspended job waits for its resume.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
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

// The names of the files in folder.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.insert(e->d_name);
  closedir(dir);
  return names;
}

std::string Numbered(const std::string& name, int frame, const std::string& pass, const std::string& extension) {
  char number[16];
  std::snprintf(number, sizeof number, "_%04d", frame);
  return name + number + (pass.empty() ? "" : " " + pass) + extension;
}

class JobOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
    ASSERT_TRUE(fRoot.Ok());
    fSettings = qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_FAKE_QUEUE_NODE_EXE);
    fSettings.renderSeconds = 0.2;
    mkdir(fRoot.File("scenes").c_str(), 0700);
    // The stand-in node paints the top-left pixel blue for a scene whose
    // first line says so, red otherwise.
    fRoot.WriteFile("scenes/harbour dusk.dv3", "blue harbour\n");
    fRoot.WriteFile("scenes/meadow.dv3", "red meadow\n");
    mkdir(fRoot.File("shared").c_str(), 0700);
  }

  // A job of frames first..last by step of scene into output.
  bool Submit(QueueProcess* q, const std::string& scene, int first, int last, int step, const std::string& output) {
    XmlRpc::XmlRpcValue params = QueueProcess::JobParams(fRoot.File("scenes/" + scene), first, last, output), result;
    params[4] = step;
    return q->Call("NewQueueEntry", params, &result);
  }

  // The stand-in's 4 x 3 picture: the top-left pixel in the scene's colour
  // (red 0 or blue 2), every other pixel mid grey.
  static void ExpectScenePicture(const std::string& path, int colour) {
    SCOPED_TRACE(path);
    const Picture p = ReadPicture(path);
    ASSERT_TRUE(p.Ok());
    ASSERT_EQ(4u, p.width);
    ASSERT_EQ(3u, p.height);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(c == colour ? 255 : 0, p.Mean(0, 0, 1, 1, c), 2) << "channel " << c;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(128, p.Mean(1, 0, 4, 1, c), 2) << "top row, channel " << c;
      EXPECT_NEAR(128, p.Mean(0, 1, 4, 3, c), 2) << "lower rows, channel " << c;
    }
  }

  std::string Logs() const { return qunet::QueueLogs(fQueues, true); }

  testsupport::TempFolder fRoot{"dravo_job_outputs"};
  qunet::QueueSettings fSettings;
  qunet::QueueList fQueues;
};

// "harbour dusk" renders frames 3, 7 and 11 of 3..12 by 4 as TIFF images
// with their passes; "meadow" its one frame 5 as Targa images, into
// the same folder. Each frame renders once, in the range's order, under its
// own number; no other file is written there.
TEST_F(JobOutputsTest, TwoJobsIntoOneFolderWriteTheirOwnFramesAndPictures) {
  QueueProcess* q = qunet::AddPeerQueue(fQueues, fRoot.File("q"), 0, 1, fSettings, {"colour_by_scene"});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(Submit(q, "harbour dusk.dv3", 3, 12, 4, fRoot.File("shared/harbour.tif"))) << q->Log();
  ASSERT_TRUE(Submit(q, "meadow.dv3", 5, 5, 1, fRoot.File("shared/meadow.tga"))) << q->Log();
  const std::string harbour = fRoot.File("shared/harbour");
  for (int f : {3, 7, 11}) ASSERT_TRUE(qunet::WaitForOutputs(harbour, f, f, ".tif", 120)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("shared/meadow"), 5, 5, ".tga", 120)) << Logs();
  ASSERT_TRUE(q->WaitForInfo("<status>Done</status>", 20.0)) << Logs();
  const double start = qunet::Seconds();
  while (qunet::CountOf(q->Info(), "<status>Done</status>") < 2 && qunet::Seconds() - start < 20.0) usleep(100000);
  const std::string info = q->Info();
  EXPECT_EQ(2u, qunet::CountOf(info, "<status>Done</status>")) << info;
  EXPECT_NE(std::string::npos, info.find("<startFrame>3</startFrame><currentFrame>11</currentFrame><endFrame>11"
                                         "</endFrame><inc>4</inc>"))
      << info;
  EXPECT_NE(std::string::npos, info.find("<startFrame>5</startFrame><currentFrame>5</currentFrame><endFrame>5"
                                         "</endFrame><inc>1</inc>"))
      << info;

  std::set<std::string> expected;
  for (const char* pass : {"", "N", "P", "objectID", "Z", "UV"}) expected.insert(Numbered("meadow", 5, pass, ".tga"));
  for (int f : {3, 7, 11})
    for (const char* pass : {"", "N", "P", "objectID", "Z", "UV"}) expected.insert(Numbered("harbour", f, pass, ".tif"));
  EXPECT_EQ(expected, FilesIn(fRoot.File("shared"))) << Logs();

  for (int f : {3, 7, 11}) ExpectScenePicture(qunet::FrameOutput(harbour, f, ".tif"), 2);
  ExpectScenePicture(qunet::FrameOutput(fRoot.File("shared/meadow"), 5, ".tga"), 0);

  // Each frame rendered once (the node is asked for the frame before it),
  // the harbour's in order.
  const std::string node = q->NodeLog();
  size_t last = 0;
  for (int f : {2, 6, 10}) {
    const std::string line = "render done harbour dusk " + std::to_string(f) + "\n";
    EXPECT_EQ(1u, qunet::CountOf(node, line)) << node;
    const size_t at = node.find(line);
    EXPECT_TRUE(at != std::string::npos && at >= last) << line << node;
    if (at != std::string::npos) last = at;
  }
  EXPECT_EQ(1u, qunet::CountOf(node, "render done meadow 4\n")) << node;
  EXPECT_EQ(4u, qunet::CountOf(node, "render done ")) << node;
}

// Jobs a tool gets wrong, or a hostile one sends: each is refused with a
// fault that names what is wrong, or, for a step below 1, taken with a step
// of 1; the jobs taken beside them render their own frames alone.
struct HostileJob {
  const char* name;
  int first, last, step;
  const char* output;  // under the test's folder unless it starts with "/"
  const char* fault;   // part of the refusal; null when the job is taken
};

const HostileJob kHostileJobs[] = {
    {"two billion frames", 1, 2000000000, 1, "shared/many.png", "is above"},
    {"start below 1", -4, 2, 1, "shared/negative.png", "frames start at 1"},
    {"start 0", 0, 2, 1, "shared/zero.png", "frames start at 1"},
    {"end before start", 6, 2, 1, "shared/backwards.png", "is before"},
    {"unknown format", 1, 1, 1, "shared/picture.xyz", "no image saver writes it"},
    {"no extension", 1, 1, 1, "shared/picture", "no image saver writes it"},
    {"relative output", 1, 1, 1, "/../shared/relative.png", "is not a whole path"},
    {"step 0", 2, 3, 0, "shared/still.png", nullptr},
    {"negative step", 4, 5, -3, "shared/rewind.png", nullptr},
};

TEST_F(JobOutputsTest, HostileJobsAreRefusedOrTakenWithAStepOfOne) {
  QueueProcess* q = qunet::AddPeerQueue(fQueues, fRoot.File("q"), 0, 1, fSettings, {"colour_by_scene"});
  ASSERT_TRUE(q->Start()) << q->Log();
  for (const HostileJob& job : kHostileJobs) {
    SCOPED_TRACE(job.name);
    const std::string output =
        std::string(job.output).rfind("/..", 0) == 0 ? std::string(job.output + 4) : fRoot.File(job.output);
    XmlRpc::XmlRpcValue params =
        QueueProcess::JobParams(fRoot.File(job.step < 1 ? "scenes/meadow.dv3" : "scenes/harbour dusk.dv3"),
                                job.first, job.last, output);
    params[4] = job.step;
    if (job.fault != nullptr) {
      const std::string fault = q->FaultOf("NewQueueEntry", params);
      EXPECT_NE(std::string::npos, fault.find(job.fault)) << "fault: " << fault << "\n" << q->Log();
    } else {
      XmlRpc::XmlRpcValue result;
      EXPECT_TRUE(q->Call("NewQueueEntry", params, &result)) << q->Log();
    }
  }
  for (int f : {2, 3}) ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("shared/still"), f, f, ".png", 120)) << Logs();
  for (int f : {4, 5}) ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("shared/rewind"), f, f, ".png", 120)) << Logs();
  const double start = qunet::Seconds();
  while (qunet::CountOf(q->Info(), "<status>Done</status>") < 2 && qunet::Seconds() - start < 20.0) usleep(100000);
  const std::string info = q->Info();
  EXPECT_EQ(2u, qunet::CountOf(info, "<queueEntry>")) << info;
  EXPECT_EQ(2u, qunet::CountOf(info, "<status>Done</status>")) << info;
  EXPECT_NE(std::string::npos, info.find("<startFrame>2</startFrame><currentFrame>3</currentFrame><endFrame>3"
                                         "</endFrame><inc>1</inc>"))
      << info;
  EXPECT_NE(std::string::npos, info.find("<startFrame>4</startFrame><currentFrame>5</currentFrame><endFrame>5"
                                         "</endFrame><inc>1</inc>"))
      << info;
  std::set<std::string> expected;
  for (int f : {2, 3})
    for (const char* pass : {"", "N", "P", "objectID", "Z", "UV"}) expected.insert(Numbered("still", f, pass, ".png"));
  for (int f : {4, 5})
    for (const char* pass : {"", "N", "P", "objectID", "Z", "UV"}) expected.insert(Numbered("rewind", f, pass, ".png"));
  EXPECT_EQ(expected, FilesIn(fRoot.File("shared"))) << Logs();
  for (int f : {2, 3}) ExpectScenePicture(qunet::FrameOutput(fRoot.File("shared/still"), f, ".png"), 0);
  for (int f : {4, 5}) ExpectScenePicture(qunet::FrameOutput(fRoot.File("shared/rewind"), f, ".png"), 0);
  EXPECT_EQ(4u, qunet::CountOf(q->NodeLog(), "render done ")) << q->NodeLog();
}

// The queue stopped while frame 7 of "harbour dusk" (3..12 by 4) renders,
// after frame 3, and before "meadow" (2..8 by 3) has begun, and started
// again: both jobs come back with the frames they have, frame 7 renders
// again, and every other frame renders once, in order, into its own file.
TEST_F(JobOutputsTest, AQueueRestartedWithTwoSteppedJobsRendersEachFrameOnce) {
  QueueProcess* q =
      qunet::AddPeerQueue(fQueues, fRoot.File("q"), 0, 1, fSettings, {"colour_by_scene", "wait_release"});
  const std::string release = q->NodeFolder() + "/release";
  ASSERT_TRUE(q->Start()) << q->Log();
  fRoot.WriteFile("q/node/release", "");
  ASSERT_TRUE(Submit(q, "harbour dusk.dv3", 3, 12, 4, fRoot.File("shared/harbour.png"))) << q->Log();
  ASSERT_TRUE(Submit(q, "meadow.dv3", 2, 8, 3, fRoot.File("shared/meadow.bmp"))) << q->Log();
  ASSERT_TRUE(q->WaitForLog("render done harbour dusk 2\n", 60.0, true)) << Logs();
  ASSERT_EQ(0, unlink(release.c_str()));
  ASSERT_TRUE(q->WaitForLog("render waiting harbour dusk 6\n", 60.0, true)) << Logs();
  // The queue as a whole is held, and stays so across the restart: no frame
  // starts before the jobs are looked at.
  XmlRpc::XmlRpcValue hold, result;
  hold[0] = 0;
  ASSERT_TRUE(q->Call("SuspendResumeQueue", hold, &result)) << q->Log();
  ASSERT_TRUE(q->Terminate(20.0)) << Logs();
  EXPECT_NE(0, access(qunet::FrameOutput(fRoot.File("shared/harbour"), 7, ".png").c_str(), F_OK));

  ASSERT_TRUE(q->Start()) << Logs();
  const std::string info = q->Info();
  EXPECT_NE(std::string::npos, info.find("<startFrame>3</startFrame><currentFrame>3</currentFrame><endFrame>11"
                                         "</endFrame><inc>4</inc>"))
      << info;
  EXPECT_NE(std::string::npos, info.find("<startFrame>2</startFrame><currentFrame>0</currentFrame><endFrame>8"
                                         "</endFrame><inc>3</inc>"))
      << info;
  fRoot.WriteFile("q/node/release", "");
  hold[0] = 1;
  ASSERT_TRUE(q->Call("SuspendResumeQueue", hold, &result)) << q->Log();
  for (int f : {3, 7, 11})
    ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("shared/harbour"), f, f, ".png", 120)) << Logs();
  for (int f : {2, 5, 8})
    ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("shared/meadow"), f, f, ".bmp", 120)) << Logs();
  const double start = qunet::Seconds();
  while (qunet::CountOf(q->Info(), "<status>Done</status>") < 2 && qunet::Seconds() - start < 20.0) usleep(100000);
  EXPECT_EQ(2u, qunet::CountOf(q->Info(), "<status>Done</status>")) << q->Info();

  std::set<std::string> expected;
  for (int f : {3, 7, 11})
    for (const char* pass : {"", "N", "P", "objectID", "Z", "UV"}) expected.insert(Numbered("harbour", f, pass, ".png"));
  for (int f : {2, 5, 8})
    for (const char* pass : {"", "N", "P", "objectID", "Z", "UV"}) expected.insert(Numbered("meadow", f, pass, ".bmp"));
  EXPECT_EQ(expected, FilesIn(fRoot.File("shared"))) << Logs();
  for (int f : {3, 7, 11}) ExpectScenePicture(qunet::FrameOutput(fRoot.File("shared/harbour"), f, ".png"), 2);
  for (int f : {2, 5, 8}) ExpectScenePicture(qunet::FrameOutput(fRoot.File("shared/meadow"), f, ".bmp"), 0);
  const std::string node = q->NodeLog();
  for (const char* done : {"render done harbour dusk 2\n", "render done harbour dusk 6\n",
                           "render done harbour dusk 10\n", "render done meadow 1\n", "render done meadow 4\n",
                           "render done meadow 7\n"})
    EXPECT_EQ(1u, qunet::CountOf(node, done)) << done << node;
  EXPECT_EQ(6u, qunet::CountOf(node, "render done ")) << node;
}

// The first render of "harbour dusk" (3..11 by 4) crashes while "meadow"
// (frame 2) is held suspended: the failed frame 3 renders again before
// frames 7 and 11, the held job renders nothing until it is resumed, and
// then only its own frame, into its own file.
TEST_F(JobOutputsTest, AFailedFrameRendersAgainInItsPlaceAndAHeldJobWaitsForItsResume) {
  QueueProcess* q = qunet::AddPeerQueue(fQueues, fRoot.File("q"), 0, 1, fSettings, {"colour_by_scene", "crash_once"});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(Submit(q, "harbour dusk.dv3", 3, 11, 4, fRoot.File("shared/harbour.jpg"))) << q->Log();
  ASSERT_TRUE(Submit(q, "meadow.dv3", 2, 2, 1, fRoot.File("shared/meadow.png"))) << q->Log();
  XmlRpc::XmlRpcValue suspend, result;
  suspend[0] = 2;
  suspend[1] = 0;
  ASSERT_TRUE(q->Call("SuspendResumeQueueEntry", suspend, &result)) << q->Log();
  for (int f : {3, 7, 11})
    ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("shared/harbour"), f, f, ".jpg", 120)) << Logs();
  ASSERT_TRUE(q->WaitForInfo("<status>Done</status>", 20.0)) << Logs();
  EXPECT_NE(std::string::npos, q->Info().find("<status>Suspended</status><startFrame>2</startFrame><currentFrame>0"
                                              "</currentFrame><endFrame>2</endFrame>"))
      << q->Info();
  EXPECT_NE(std::string::npos, q->Log().find("Render failed for frame 3\n")) << Logs();
  EXPECT_EQ(0u, qunet::CountOf(q->NodeLog(), "render meadow")) << "a held job rendered\n" << Logs();
  suspend[1] = 1;
  ASSERT_TRUE(q->Call("SuspendResumeQueueEntry", suspend, &result)) << q->Log();
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("shared/meadow"), 2, 2, ".png", 120)) << Logs();
  const double start = qunet::Seconds();
  while (qunet::CountOf(q->Info(), "<status>Done</status>") < 2 && qunet::Seconds() - start < 20.0) usleep(100000);
  EXPECT_EQ(2u, qunet::CountOf(q->Info(), "<status>Done</status>")) << q->Info();

  std::set<std::string> expected;
  for (int f : {3, 7, 11})
    for (const char* pass : {"", "N", "P", "objectID", "Z", "UV"}) expected.insert(Numbered("harbour", f, pass, ".jpg"));
  for (const char* pass : {"", "N", "P", "objectID", "Z", "UV"}) expected.insert(Numbered("meadow", 2, pass, ".png"));
  EXPECT_EQ(expected, FilesIn(fRoot.File("shared"))) << Logs();
  ExpectScenePicture(qunet::FrameOutput(fRoot.File("shared/meadow"), 2, ".png"), 0);
  const std::string node = q->NodeLog();
  EXPECT_EQ(1u, qunet::CountOf(node, "render crash\n")) << node;
  size_t last = node.find("render crash\n");
  for (const char* done : {"render done harbour dusk 2\n", "render done harbour dusk 6\n",
                           "render done harbour dusk 10\n", "render done meadow 1\n"}) {
    EXPECT_EQ(1u, qunet::CountOf(node, done)) << done << node;
    const size_t at = node.find(done);
    EXPECT_TRUE(at != std::string::npos && at > last) << done << node;
    if (at != std::string::npos) last = at;
  }
}

}  // namespace
