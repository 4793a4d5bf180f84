// A queued job on its way to image files, with a stand-in render node: the
// parse run writes each frame's render files, render runs render them, and
// the rendered image becomes the job's output. Also how the queue survives
// nodes that crash or stop answering, job removal and shutdown mid-render.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AddressSpaceCap.h"
#include "QULocStr.h"
#include "QURenderFrameThread.h"
#include "QUServerLauncherThread.h"
#include "QueueTestSupport.h"
#include "SanitizedBuild.h"

// After the toolkit's headers, whose platform tests its definitions upset.
#include <FreeImage.h>

namespace {

using qutest::RecordingServer;

class QUPipelineTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    std::remove(fHome.File("app/TDRender").c_str());
    ASSERT_EQ(0, symlink(DRAVO_FAKE_QUEUE_NODE_EXE, fHome.File("app/TDRender").c_str()));
    fControl = fHome.File("control");
    mkdir(fControl.c_str(), 0700);
    mkdir(fHome.File("out").c_str(), 0700);
    setenv("DRAVO_FAKE_NODE_DIR", fControl.c_str(), 1);
  }
  void TearDown() override {
    s.Shutdown();
    QURenderFrameThread::smNoAnswerSeconds = 60.0;
    QUServerLauncherThread::smNoAnswerSeconds = 60.0;
    QUServerLauncherThread::smFrameFilesSeconds = 30.0 * 60.0;
    unsetenv("DRAVO_FAKE_NODE_DIR");
  }

  void Behaviour(const std::string& keywords) { std::ofstream(fControl + "/behaviour") << keywords; }

  std::vector<std::string> NodeLog() const {
    std::vector<std::string> lines;
    std::ifstream in(fControl + "/log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int NodeLogCount(const std::string& line) const {
    const std::vector<std::string> lines = NodeLog();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  // Pulses the queue and delivers its events until done() holds (checked
  // under the entries lock); false when a minute passes first.
  bool RunUntil(const std::function<bool()>& done, double seconds = 60.0) {
    for (int i = 0; i < static_cast<int>(seconds * 20); ++i) {
      s.DoPulse();
      qutest::Drain();
      s.EnterEntriesCriticalSection();
      const bool ok = done();
      s.LeaveEntriesCriticalSection();
      if (ok) return true;
      usleep(50000);
    }
    return false;
  }
  bool Finished(int id) {
    return RunUntil([&] {
      QUEntry* e = s.GetEntryByID(id);
      return e != nullptr && e->mState == kQUEntryFinished;
    });
  }

  int Add(const std::string& output, int start, int end) {
    QUEntry* e = Job(Scene("a.dv3"), start, end);
    e->mOutputFile = BPath(fHome.File("out/" + output).c_str(), BPath::kPosixPath);
    return s.AddNewEntry(e, false);
  }

  bool Exists(const std::string& name) const { return access(fHome.File(name).c_str(), F_OK) == 0; }

  std::string fControl;
  RecordingServer s;
};

// Blue, green, red, alpha of the top-left pixel of an image file.
std::vector<int> TopLeft(const std::string& path) {
  FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
  if (loaded == nullptr) return {};
  FIBITMAP* bitmap = FreeImage_ConvertTo32Bits(loaded);
  FreeImage_Unload(loaded);
  const BYTE* p = FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap) - 1));
  std::vector<int> out = {p[FI_RGBA_BLUE], p[FI_RGBA_GREEN], p[FI_RGBA_RED], p[FI_RGBA_ALPHA]};
  FreeImage_Unload(bitmap);
  return out;
}

TEST_F(QUPipelineTest, ALocalJobEndsAsImagesWithTheirPasses) {
  Behaviour("prepass\nshadow\n");
  ASSERT_EQ(0, s.InitServer());
  const int id = Add("shot.png", 1, 3);
  ASSERT_EQ(1, id);
  ASSERT_TRUE(Finished(id));
  for (int f = 1; f <= 3; ++f) {
    const std::string stem = "out/shot_000" + std::to_string(f);
    EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), TopLeft(fHome.File(stem + ".png"))) << f;
    for (const char* pass : {" N", " P", " objectID", " Z", " UV"}) EXPECT_TRUE(Exists(stem + pass + ".png")) << stem << pass;
    EXPECT_TRUE(s.Logged("Render completed successfully for frame " + std::to_string(f) + "\n"));
  }
  // Normals of (-1, 0, 1) and texture coordinates of (0.5, 1.0).
  EXPECT_EQ((std::vector<int>{255, 128, 0, 255}), TopLeft(fHome.File("out/shot_0001 N.png")));
  EXPECT_EQ((std::vector<int>{128, 255, 0, 255}), TopLeft(fHome.File("out/shot_0001 UV.png")));

  // One parse run served the job and asked for frames 0, 1 and 2 (the
  // queue's 1, 2 and 3); shadow maps render first, the main description
  // last. The parse run is ended once the last frame's files are there.
  EXPECT_TRUE(RunUntil([&] { return NodeLogCount("entry done") == 1; }));
  std::vector<std::string> log = NodeLog();
  if (HasFailure())
    for (const std::string& line : log) ADD_FAILURE() << "node: " << line;
  const auto done = std::find(log.begin(), log.end(), "entry done");
  EXPECT_GT(done - log.begin(), std::find(log.begin(), log.end(), "request 2") - log.begin());
  log.erase(done);
  const std::vector<std::string> expected = {
      "parse a",
      "request 0", "render Light 1", "render done Light 1", "render a 0 subsurfacePrepass",
      "render done a 0 subsurfacePrepass", "render a 0", "render done a 0",
      "request 1", "render Light 1", "render done Light 1", "render a 1 subsurfacePrepass",
      "render done a 1 subsurfacePrepass", "render a 1", "render done a 1",
      "request 2", "render Light 1", "render done Light 1", "render a 2 subsurfacePrepass",
      "render done a 2 subsurfacePrepass", "render a 2", "render done a 2"};
  log.erase(std::remove(log.begin(), log.end(), "wrote " + TempFolderPath() + "/Light 1.SHM"), log.end());
  EXPECT_EQ(expected, log);
  // The shadow map was rendered into the queue temporary folder (its name
  // in capitals), read by the frame, and deleted after the frame.
  const std::string shadowMap = TempFolderPath() + "/Light 1.SHM";
  EXPECT_EQ(3, NodeLogCount("wrote " + shadowMap));
  EXPECT_FALSE(access(shadowMap.c_str(), F_OK) == 0);
  // Descriptions and rendered images do not outlive their render.
  for (const char* left : {"a 2.xml", "a 2.objs", "Light 1.xml", "a 2 subsurfacePrepass.xml", "quRender 1 3.exr",
                           "a 2.bom"})
    EXPECT_FALSE(access((TempFolderPath() + "/" + left).c_str(), F_OK) == 0) << left;
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
}

TEST_F(QUPipelineTest, LayeredPsdHdrAndExrOutputs) {
  ASSERT_EQ(0, s.InitServer());
  const int psd = Add("layers.psd", 1, 1);
  const int hdr = Add("light.hdr", 1, 1);
  const int exr = Add("raw.EXR", 2, 2);
  for (int id : {psd, hdr, exr}) ASSERT_TRUE(Finished(id)) << id;
  FIBITMAP* layered = FreeImage_Load(FIF_PSD, fHome.File("out/layers_0001.psd").c_str(), 0);
  ASSERT_NE(nullptr, layered);
  EXPECT_EQ(4u, FreeImage_GetWidth(layered));
  FreeImage_Unload(layered);
  FIBITMAP* radiance = FreeImage_Load(FIF_HDR, fHome.File("out/light_0001.hdr").c_str(), 0);
  ASSERT_NE(nullptr, radiance);
  EXPECT_EQ(3u, FreeImage_GetHeight(radiance));
  FreeImage_Unload(radiance);
  EXPECT_TRUE(Exists("out/raw_0002.EXR"));
  // Each job had its own parse run, the previous one ended first.
  ASSERT_TRUE(RunUntil([&] { return NodeLogCount("entry done") == 3; }));
  int open = 0;
  for (const std::string& line : NodeLog()) {
    if (line == "parse a") ++open;
    if (line == "entry done") --open;
    EXPECT_GE(1, open);
    EXPECT_LE(0, open);
  }
}

TEST_F(QUPipelineTest, ShadowMapsRenderFirstAndProgressClimbsInThirds) {
  Behaviour("prepass\nshadow\nslow\n");
  ASSERT_EQ(0, s.InitServer());
  const int id = Add("shot.png", 1, 1);
  std::vector<float> seen;
  ASSERT_TRUE(RunUntil([&] {
    QUEntry* e = s.GetEntryByID(id);
    if (e == nullptr) return true;
    const float p = e->mFrameRange.Task(1)->mProgress;
    if (seen.empty() || seen.back() != p) seen.push_back(p);
    return e->mState == kQUEntryFinished;
  }));
  // Half-way through each of the three renders: 50 / 3, then a third more.
  for (float third : {50.0f / 3.0f, 50.0f, 250.0f / 3.0f})
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](float p) { return std::fabs(p - third) < 0.01f; }))
        << third;
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_FLOAT_EQ(100.0f, seen.back());
}

TEST_F(QUPipelineTest, ARemovedJobsFrameEndsCancelledAndFreesTheSlotWhenItsRenderEnds) {
  Behaviour("prepass\nslow\n");
  ASSERT_EQ(0, s.InitServer());
  const int id = Add("gone.png", 1, 1);
  ASSERT_TRUE(RunUntil([&] { return NodeLogCount("render a 0 subsurfacePrepass") == 1; }));
  s.RemoveEntry(id, true);
  // The render still runs: the slot stays taken until it ends.
  EXPECT_EQ(0u, s.NumAvailableLocalProcs());
  ASSERT_TRUE(RunUntil([&] { return s.NumAvailableLocalProcs() == 1; }));
  EXPECT_EQ(1, NodeLogCount("render done a 0 subsurfacePrepass"));
  EXPECT_EQ(0, NodeLogCount("render a 0"));
  EXPECT_FALSE(Exists("out/gone_0001.png"));
  EXPECT_FALSE(s.Logged("for frame 1\n"));
  // The freed slot renders the next job.
  Behaviour("");
  const int next = Add("next.png", 1, 1);
  ASSERT_TRUE(Finished(next));
  EXPECT_TRUE(Exists("out/next_0001.png"));
}

// A job removed while one of its frame's earlier passes renders leaves none
// of the frame's render files: left in the temporary folder, they would be
// taken for the files of a later frame of the same scene name and number
// (one handed here by another queue is not sent again when a file of its
// name and size is here) and rendered in its place.
TEST_F(QUPipelineTest, ARemovedJobsFrameLeavesNoneOfItsRenderFiles) {
  Behaviour("prepass\nshadow\nslow\n");
  ASSERT_EQ(0, s.InitServer());
  const int id = Add("gone.png", 1, 1);
  ASSERT_TRUE(RunUntil([&] { return NodeLogCount("render Light 1") == 1; }));
  s.RemoveEntry(id, true);
  ASSERT_TRUE(RunUntil([&] { return s.NumAvailableLocalProcs() == 1; }));
  EXPECT_EQ(0, NodeLogCount("render a 0"));
  for (const char* left : {"a 0.xml", "a 0.objs", "a 0 subsurfacePrepass.xml", "a 0 subsurfacePrepass.objs",
                           "Light 1.xml", "Light 1.objs"})
    EXPECT_FALSE(access((TempFolderPath() + "/" + left).c_str(), F_OK) == 0) << left;
}

// The user moves the second job ahead while the parse run still prepares
// the first job's frame (a big scene loads for minutes; here the parse run
// never has the files). The frame being prepared is not left running for
// ever with the render slot: it waits again, the job now first renders,
// and then every frame of both jobs, each once.
TEST_F(QUPipelineTest, JobsReorderedWhileAFrameIsPreparedRenderEveryFrameOnce) {
  Behaviour("parse_stall_once\n");
  ASSERT_EQ(0, s.InitServer());
  auto add = [&](const std::string& name) {
    QUEntry* e = Job(Scene(name + ".dv3"), 1, 2);
    e->mOutputFile = BPath(fHome.File("out/" + name + ".png").c_str(), BPath::kPosixPath);
    return s.AddNewEntry(e, false);
  };
  const int first = add("first");
  const int second = add("second");
  ASSERT_TRUE(RunUntil([&] { return NodeLogCount("parse stall") == 1; }));
  // As the window's order buttons do.
  s.EnterEntriesCriticalSection();
  s.SetEntryPriority(second, 0);
  s.SetEntryPriority(first, 1);
  s.CleanupEntriesOrder();
  s.LeaveEntriesCriticalSection();
  ASSERT_TRUE(Finished(second));
  ASSERT_TRUE(Finished(first));
  for (const char* out : {"out/first_0001.png", "out/first_0002.png", "out/second_0001.png", "out/second_0002.png"})
    EXPECT_TRUE(Exists(out)) << out;
  for (const char* render : {"render done first 0", "render done first 1", "render done second 0",
                             "render done second 1"})
    EXPECT_EQ(1, NodeLogCount(render)) << render;
  // The second job was rendered first, as asked.
  const std::vector<std::string> log = NodeLog();
  EXPECT_LT(std::find(log.begin(), log.end(), "render done second 1") - log.begin(),
            std::find(log.begin(), log.end(), "render done first 0") - log.begin());
  EXPECT_FALSE(s.Logged("Render failed"));
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
}

TEST_F(QUPipelineTest, ShutdownEndsTheRunningRenderAndReportsNothing) {
  // The render holds half-way far longer than the test takes, so the
  // shutdown comes while it runs however slowly this machine goes.
  setenv("DRAVO_FAKE_NODE_RENDER_SECONDS", "60", 1);
  ASSERT_EQ(0, s.InitServer());
  const int id = Add("shot.png", 1, 1);
  // Under way: the node had its go-ahead and the queue saw its progress.
  const bool running = RunUntil([&] {
    QUEntry* e = s.GetEntryByID(id);
    QUFrameTask* t = e != nullptr ? e->mFrameRange.Task(1) : nullptr;
    return t != nullptr && t->mProgress > 0.0f;
  });
  s.Shutdown();
  unsetenv("DRAVO_FAKE_NODE_RENDER_SECONDS");
  ASSERT_TRUE(running);
  EXPECT_EQ(1, NodeLogCount("render a 0"));
  EXPECT_EQ(0, NodeLogCount("render done a 0"));
  EXPECT_FALSE(s.Logged("Render completed"));
  EXPECT_FALSE(s.Logged("Render failed"));
  EXPECT_FALSE(Exists("out/shot_0001.png"));
}

// A node that dies, hangs or talks a lot: the frame fails, is handed out
// again and renders. (The parse run of a job whose frames are all handed
// out has ended, so a frame handed out again gets a new parse run.)
TEST_F(QUPipelineTest, NodesThatCrashHangOrTalkStillGetTheFrameRendered) {
  const struct {
    const char* behaviour;
    const char* nodeLine;  // what the node did first
    int renders;           // render runs of the main description
    int parseRuns;
    int requests;
    const char* queueLine;
  } cases[] = {
      {"crash_once\n", "render crash", 2, 2, 2, "Render failed for frame 1\n"},
      {"hang_once\n", "render hang", 2, 2, 2, "stopped answering on frame 1"},
      {"talkative\n", "render done a 0", 1, 1, 1, "Render completed successfully for frame 1\n"},
      {"parse_crash_once\n", "parse crash", 1, 2, 2, "Render completed successfully for frame 1\n"},
      // It hangs in the frame's request, whose call then fails.
      {"parse_hang_once\n", "parse hang", 1, 2, 2, "Parser process did not take the request for frame 1 (the call failed)"},
      {"parse_stall_once\n", "parse stall", 1, 2, 2, "Parser process gave no files for frame 1 in time"},
      // A request the parse run did not take fails the frame at once; the
      // frame was waited for as long as a stalled one before.
      {"parse_refuse_once\n", "parse refuse", 1, 2, 2, "Parser process did not take the request for frame 1 (the call failed)"},
      {"parse_empty_once\n", "parse empty", 1, 2, 2, "Parser process did not take the request for frame 1 (an empty answer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    QURenderFrameThread::smNoAnswerSeconds = 3.0;
    QUServerLauncherThread::smNoAnswerSeconds = 3.0;
    QUServerLauncherThread::smFrameFilesSeconds = 3.0;
    // A stalled parse run answers on: only the wait for its files may end
    // it. With both waits alike, answers slowed by a loaded machine could
    // end it first as one that stopped answering.
    if (std::string(c.behaviour) == "parse_stall_once\n") QUServerLauncherThread::smNoAnswerSeconds = 600.0;
    std::remove((fControl + "/log").c_str());
    std::remove(StateFile().c_str());
    for (const char* marker :
         {"render_crashed", "render_hung", "parse_crashed", "parse_hung", "parse_stalled", "parse_refused", "parse_emptied"})
      std::remove((fControl + "/" + marker).c_str());
    Behaviour(c.behaviour);
    RecordingServer server;
    ASSERT_EQ(0, server.InitServer());
    QUEntry* e = Job(Scene("a.dv3"), 1, 1);
    e->mOutputFile = BPath(fHome.File("out/survivor.png").c_str(), BPath::kPosixPath);
    const int id = server.AddNewEntry(e, false);
    bool finished = false;
    for (int i = 0; i < 1200 && !finished; ++i) {
      server.DoPulse();
      qutest::Drain();
      server.EnterEntriesCriticalSection();
      QUEntry* entry = server.GetEntryByID(id);
      finished = entry != nullptr && entry->mState == kQUEntryFinished;
      server.LeaveEntriesCriticalSection();
      usleep(50000);
    }
    EXPECT_TRUE(finished);
    server.Shutdown();
    EXPECT_EQ(1, NodeLogCount(c.nodeLine));
    EXPECT_EQ(c.renders, NodeLogCount("render a 0"));
    EXPECT_EQ(c.parseRuns, NodeLogCount("parse a"));
    EXPECT_EQ(c.requests, NodeLogCount("request 0"));
    EXPECT_TRUE(server.Logged(c.queueLine));
    EXPECT_TRUE(Exists("out/survivor_0001.png"));
    if (HasFailure()) {
      for (const std::string& line : NodeLog()) ADD_FAILURE() << "node: " << line;
      for (const std::string& line : server.messages) ADD_FAILURE() << "queue: " << line;
    }
    std::remove(fHome.File("out/survivor_0001.png").c_str());
  }
}

// A render node that cannot be started (missing, or a file that cannot be
// run) fails each start again: each failed start is a failed try of the
// frame, so after a few the job fails, gives back the launcher and the
// render slot, and starts nothing more; the job behind it goes on and
// renders once the node is back. So it is with a parse program that ends
// before it answers, or runs without ever answering.
TEST_F(QUPipelineTest, ARenderNodeThatCannotStartFailsTheJobAfterAFewTries) {
  const std::string node = fHome.File("app/TDRender");
  const std::string cannotStart = "could not be started for frame 1; the frame failed\n";
  const struct {
    const char* name;
    const char* script;  // the node's file; null: none
    mode_t mode;
    std::vector<std::string> tryLines;  // one of these for each try
    int failedStarts;                   // -1: either way
  } cases[] = {
      {"missing", nullptr, 0, {cannotStart}, kQUMaxFrameAttempts},
      {"not executable", "#!/bin/sh\nexit 0\n", 0644, {cannotStart}, kQUMaxFrameAttempts},
      // Gone before its start is looked at, or just after.
      {"ends at once", "#!/bin/sh\nexit 0\n", 0755,
       {cannotStart, "Parser process ended (status 0) while preparing frame 1; the frame failed\n"}, -1},
      {"never answers", "#!/bin/sh\nexec sleep 600\n", 0755, {"Parser process stopped answering; ending it\n"}, 0},
  };
  QUServerLauncherThread::smNoAnswerSeconds = 2.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((fControl + "/log").c_str());
    std::remove(StateFile().c_str());
    std::remove(node.c_str());
    if (c.script != nullptr) {
      std::ofstream(node) << c.script;
      chmod(node.c_str(), c.mode);
    }
    RecordingServer server;
    ASSERT_EQ(0, server.InitServer());
    QUEntry* broken = Job(Scene("broken.dv3"), 1, 1);
    broken->mOutputFile = BPath(fHome.File("out/broken.png").c_str(), BPath::kPosixPath);
    const int first = server.AddNewEntry(broken, false);
    QUEntry* sound = Job(Scene("sound.dv3"), 1, 2);
    sound->mOutputFile = BPath(fHome.File("out/sound.png").c_str(), BPath::kPosixPath);
    const int second = server.AddNewEntry(sound, false);
    const std::string failure = "Queue entry id " + std::to_string(first) + " failed: ";
    // Pulsed as the queue pulses; the node is put back as soon as the
    // first job has failed, before the second job is handed a frame.
    bool firstFailed = false, secondFinished = false;
    int launchesWhenFailed = -1;
    for (int i = 0; i < 2400 && !secondFinished; ++i) {
      server.DoPulse();
      qutest::Drain();
      server.EnterEntriesCriticalSection();
      QUEntry* a = server.GetEntryByID(first);
      QUEntry* b = server.GetEntryByID(second);
      if (!firstFailed && a != nullptr && a->mState == kQUEntryFailed) {
        firstFailed = true;
        launchesWhenFailed = server.CountLogged("Launching TDRender for parsing...\n");
        EXPECT_EQ(kQUTaskFailed, a->mFrameRange.Task(1)->mState);
        EXPECT_STREQ(QUFailedStatusText().c_str(), a->GetStatusAsBString().c_str());
        EXPECT_EQ(nullptr, a->LauncherTask());
        EXPECT_NE(a, server.LauncherEntry());
        EXPECT_EQ(1u, server.NumAvailableLocalProcs());
        // Nothing of the second job was tried meanwhile.
        EXPECT_EQ(kQUTaskWaiting, b->mFrameRange.Task(1)->mState);
        std::remove(node.c_str());
        EXPECT_EQ(0, symlink(DRAVO_FAKE_QUEUE_NODE_EXE, node.c_str()));
      }
      secondFinished = b != nullptr && b->mState == kQUEntryFinished;
      server.LeaveEntriesCriticalSection();
      usleep(50000);
    }
    ASSERT_TRUE(firstFailed);
    EXPECT_TRUE(secondFinished);
    // A few tries, each logged once, and none after the job failed.
    EXPECT_EQ(kQUMaxFrameAttempts, launchesWhenFailed);
    if (c.failedStarts >= 0) {
      EXPECT_EQ(c.failedStarts, server.CountLogged("... TDRender failed to launch\n"));
    }
    int tries = 0;
    for (const std::string& line : c.tryLines) tries += server.CountLogged(line);
    EXPECT_EQ(kQUMaxFrameAttempts, tries);
    EXPECT_EQ(1, server.CountLogged(failure));
    EXPECT_EQ(1, NodeLogCount("parse sound"));
    EXPECT_EQ(0, NodeLogCount("parse broken"));
    server.EnterEntriesCriticalSection();
    QUEntry* a = server.GetEntryByID(first);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(kQUEntryFailed, a->mState);
    server.LeaveEntriesCriticalSection();
    server.Shutdown();
    EXPECT_TRUE(Exists("out/sound_0001.png"));
    EXPECT_TRUE(Exists("out/sound_0002.png"));
    EXPECT_FALSE(Exists("out/broken_0001.png"));
    if (HasFailure()) {
      for (const std::string& line : NodeLog()) ADD_FAILURE() << "node: " << line;
      for (const std::string& line : server.messages) ADD_FAILURE() << "queue: " << line;
    }
  }
}

// A picture already under a frame's image name (an earlier try's render, kept
// when its output could not be written) is no render of this try: a render
// node that ends well but writes no picture fails the frame instead of passing
// the old picture off as its output.
TEST_F(QUPipelineTest, AnOldPictureUnderTheFramesImageNameIsNoRender) {
  ASSERT_EQ(0, s.InitServer());
  // The first try renders, but its output folder is not there: the frame
  // fails and its render is kept.
  const int id = Add("later/shot.png", 1, 1);
  ASSERT_TRUE(RunUntil([&] { return s.Logged("Render failed for frame 1\n"); }));
  ASSERT_TRUE(s.Logged("the render is kept in"));
  // The folder is made and the job resumed; this time the node ends well
  // without writing a picture.
  ASSERT_EQ(0, mkdir(fHome.File("out/later").c_str(), 0700));
  Behaviour("no_image\n");
  s.SuspendResumeEntry(id, false, false);
  s.SuspendResumeEntry(id, true, false);
  ASSERT_TRUE(RunUntil([&] {
    return s.CountLogged("Render failed for frame 1\n") >= 2 || s.Logged("Render completed successfully for frame 1\n");
  }));
  EXPECT_EQ(2, s.CountLogged("Render failed for frame 1\n"));
  EXPECT_FALSE(s.Logged("Render completed successfully"));
  EXPECT_FALSE(Exists("out/later/shot_0001.png"));
  s.EnterEntriesCriticalSection();
  EXPECT_EQ(kQUTaskFailed, s.GetEntryByID(id)->mFrameRange.Task(1)->mState);
  s.LeaveEntriesCriticalSection();
  s.RemoveEntry(id, true);
}

// No frame is done without its output: one whose output cannot be written
// fails (and is handed out again).
TEST_F(QUPipelineTest, AFrameWhoseOutputCannotBeWrittenFails) {
  ASSERT_EQ(0, s.InitServer());
  const int id = Add("no such folder/shot.png", 1, 1);
  ASSERT_TRUE(RunUntil([&] { return s.Logged("Render failed for frame 1\n"); }));
  EXPECT_TRUE(s.Logged("could not be written for frame 1"));
  EXPECT_FALSE(s.Logged("Render completed successfully"));
  s.RemoveEntry(id, true);
}

// A frame whose render thread cannot be started (here the address space has
// no room for its stack) fails with the reason and gives its slot back. It
// used to stay the running frame for ever, and shutdown waited without end
// for the thread that never was.
TEST_F(QUPipelineTest, AFrameWhoseRenderThreadCannotStartFails) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address space cap under a sanitizer";
  // A fresh process: a stack that an earlier test's thread left in the
  // thread library's cache would let the thread start in spite of the cap.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int id = Add("shot.png", 1, 1);
  ASSERT_EQ(1, id);
  auto runWithoutRoomForAThread = [&] {
    s.EnterEntriesCriticalSection();
    // The frame handed to this queue's own render, as the queue does.
    QUEntry* entry = s.GetEntryByID(id);
    QUFrameTask* task = entry->mFrameRange.Task(1);
    task->mEntryID = id;
    task->mEntry = entry;
    task->SetRunning();
    if (!testsupport::CapAddressSpaceAbove(768 << 10)) _exit(2);
    const int started = task->DoRunCmd();
    const bool released = s.GetCurrentRunningFrameTask() == nullptr;
    s.LeaveEntriesCriticalSection();
    if (started == 0) _exit(3);  // the thread started after all, or was thought to
    if (!s.Logged("The render thread for frame 1 could not be started\n")) _exit(4);
    if (!released) _exit(5);
    qutest::Drain();
    if (!s.Logged("Render failed for frame 1\n")) _exit(6);
    alarm(60);  // a wait that never ends fails the test instead of hanging it
    QURenderFrameThread::WaitForAllThreads();
    _exit(0);
  };
  EXPECT_EXIT(runWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

// Every pixel of a rendered frame's picture: the top-left one in the colour
// of its job's scene (blue, green, red, alpha), the rest grey.
void ExpectPicture(const std::string& path, const std::vector<int>& topLeft) {
  FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
  ASSERT_NE(nullptr, loaded) << path;
  FIBITMAP* bitmap = FreeImage_ConvertTo32Bits(loaded);
  FreeImage_Unload(loaded);
  const unsigned w = FreeImage_GetWidth(bitmap), h = FreeImage_GetHeight(bitmap);
  EXPECT_EQ(4u, w) << path;
  EXPECT_EQ(3u, h) << path;
  for (unsigned y = 0; y < h; ++y) {
    const BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(h - 1 - y));
    for (unsigned x = 0; x < w; ++x) {
      const BYTE* p = row + 4 * x;
      const std::vector<int> got = {p[FI_RGBA_BLUE], p[FI_RGBA_GREEN], p[FI_RGBA_RED], p[FI_RGBA_ALPHA]};
      if (x == 0 && y == 0)
        EXPECT_EQ(topLeft, got) << path;
      else
        EXPECT_TRUE(got[0] == got[1] && got[1] == got[2] && got[0] > 0 && got[0] < 255) << path << " " << x << "," << y;
    }
  }
  FreeImage_Unload(bitmap);
}

// Two jobs of scenes of their own, with ranges off the usual road (an end
// off the step, a start past the end with a step of 0, a negative step):
// every frame of each range renders once, from its own job's scene, into
// its own job's output, and no frame off a range renders at all.
TEST_F(QUPipelineTest, TwoJobsRenderEachFrameOnceFromTheirOwnScenes) {
  Behaviour("colour_by_scene\nprepass\n");
  ASSERT_EQ(0, s.InitServer());
  fHome.WriteFile("scenes/crimson.dv3", "red\n");
  fHome.WriteFile("scenes/azure.dv3", "blue\n");
  auto add = [&](const char* scene, const char* output, int start, int end, int step) {
    QUEntry* e = Job(fHome.File(std::string("scenes/") + scene), start, end, step);
    e->mOutputFile = BPath(fHome.File(std::string("out/") + output).c_str(), BPath::kPosixPath);
    return s.AddNewEntry(e, false);
  };
  const int red = add("crimson.dv3", "warm.png", 2, 7, 2);   // 2, 4, 6
  const int blue = add("azure.dv3", "cool.png", 5, 1, 0);    // 5
  const int more = add("azure.dv3", "cooler.png", 1, 2, -3); // 1, 2
  ASSERT_TRUE(Finished(red));
  ASSERT_TRUE(Finished(blue));
  ASSERT_TRUE(Finished(more));
  const std::vector<int> kRed = {0, 0, 255, 255}, kBlue = {255, 0, 0, 255};
  for (const char* out : {"out/warm_0002.png", "out/warm_0004.png", "out/warm_0006.png"}) ExpectPicture(fHome.File(out), kRed);
  for (const char* out : {"out/cool_0005.png", "out/cooler_0001.png", "out/cooler_0002.png"})
    ExpectPicture(fHome.File(out), kBlue);
  for (const char* out : {"out/warm_0003.png", "out/warm_0007.png", "out/warm_0001.png", "out/cool_0001.png",
                          "out/cool_0004.png", "out/cooler_0003.png"})
    EXPECT_FALSE(Exists(out)) << out;
  // The node counts frames from 0: each frame of each job rendered once.
  for (const char* render : {"render done crimson 1", "render done crimson 3", "render done crimson 5",
                             "render done azure 4", "render done azure 0", "render done azure 1"})
    EXPECT_EQ(1, NodeLogCount(render)) << render;
  for (const char* render : {"render crimson 2", "render crimson 6", "render azure 2", "render azure 3"})
    EXPECT_EQ(0, NodeLogCount(render)) << render;
  EXPECT_FALSE(s.Logged("Render failed"));
  s.EnterEntriesCriticalSection();
  for (int id : {red, blue, more}) {
    QUEntry* e = s.GetEntryByID(id);
    ASSERT_NE(nullptr, e);
    EXPECT_FLOAT_EQ(100.0f, e->Progress()) << id;
    EXPECT_EQ("Done", std::string(e->GetStatusAsBString().c_str())) << id;
  }
  s.LeaveEntriesCriticalSection();
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
  if (HasFailure())
    for (const std::string& line : NodeLog()) ADD_FAILURE() << "node: " << line;
}

// A job removed while the parse run still prepares its frame (here it never
// has the files): its parse run is ended before the next job's starts, none
// of its frames renders, and the next job gets the render slot and every
// frame of its own, each once.
TEST_F(QUPipelineTest, AJobRemovedWhileItsFrameIsPreparedLetsTheNextJobRender) {
  Behaviour("parse_stall_once\ncolour_by_scene\n");
  ASSERT_EQ(0, s.InitServer());
  fHome.WriteFile("scenes/stuck.dv3", "red\n");
  fHome.WriteFile("scenes/after.dv3", "blue\n");
  auto add = [&](const char* scene, const char* output, int start, int end) {
    QUEntry* e = Job(fHome.File(std::string("scenes/") + scene), start, end);
    e->mOutputFile = BPath(fHome.File(std::string("out/") + output).c_str(), BPath::kPosixPath);
    return s.AddNewEntry(e, false);
  };
  const int stuck = add("stuck.dv3", "stuck.png", 1, 2);
  const int after = add("after.dv3", "after.png", 3, 4);
  ASSERT_TRUE(RunUntil([&] { return NodeLogCount("parse stall") == 1; }));
  s.RemoveEntry(stuck, true);
  ASSERT_TRUE(Finished(after));
  const std::vector<std::string> log = NodeLog();
  const auto firstEnd = std::find(log.begin(), log.end(), "entry done");
  EXPECT_LT(firstEnd - log.begin(), std::find(log.begin(), log.end(), "parse after") - log.begin());
  EXPECT_EQ(1, NodeLogCount("parse stuck"));
  EXPECT_EQ(0, NodeLogCount("render stuck 0"));
  EXPECT_EQ(0, NodeLogCount("render stuck 1"));
  for (const char* render : {"render done after 2", "render done after 3"}) EXPECT_EQ(1, NodeLogCount(render)) << render;
  for (const char* out : {"out/after_0003.png", "out/after_0004.png"}) ExpectPicture(fHome.File(out), {255, 0, 0, 255});
  for (const char* out : {"out/stuck_0001.png", "out/stuck_0002.png"}) EXPECT_FALSE(Exists(out)) << out;
  EXPECT_FALSE(s.Logged("Render failed"));
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
  if (HasFailure())
    for (const std::string& line : log) ADD_FAILURE() << "node: " << line;
}

TEST_F(QUPipelineTest, AJobWhoseOutputNoSaverWritesIsRefused) {
  EXPECT_EQ(-1, Add("film.xyz", 1, 2));
  EXPECT_TRUE(s.Logged("no image saver writes"));
  EXPECT_EQ(nullptr, s.FirstEntry());
}

}  // namespace
