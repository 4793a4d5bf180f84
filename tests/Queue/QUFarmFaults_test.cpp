// Queues as separate processes meeting the faults of real use: jobs that can
// never render, a job whose frames keep failing, a frame handed to another
// queue whose files never go, and calls the queue refuses.

#include <dirent.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FullFolder.h"
#include "QUServerCommands.h"
#include "QueueProcesses.h"
#include "TempFolder.h"

// After the queue's headers: it defines names the toolkit's headers test.
#include <FreeImage.h>

namespace {

using qunet::BigEndian;
using qunet::QueueProcess;

using qunet::RawCall;

std::string Str(const std::string& v) { return "<param><value><string>" + v + "</string></value></param>"; }
std::string I4(const std::string& v) { return "<param><value><i4>" + v + "</i4></value></param>"; }
std::string MethodCall(const std::string& method, const std::string& params) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" + params +
         "</params></methodCall>";
}

class FarmFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
    ASSERT_TRUE(fRoot.Ok());
    fSettings = qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_FAKE_QUEUE_NODE_EXE);
    fSettings.renderSeconds = 0.3;
    fRoot.WriteFile("scene.dv3", "scene\n");
    fRoot.WriteFile("broken.dv3", "scene\n");
    mkdir(fRoot.File("out").c_str(), 0700);
  }

  QueueProcess* Add(int k, int n, const std::vector<std::string>& behaviour = {}) {
    return qunet::AddPeerQueue(fQueues, fRoot.File("q" + std::to_string(k)), k, n, fSettings, behaviour);
  }
  std::string Logs() const { return qunet::QueueLogs(fQueues, true); }
  // Waits until q shows n jobs done, and expects them.
  void ExpectDone(QueueProcess* q, unsigned n) {
    const double start = qunet::Seconds();
    while (qunet::CountOf(q->Info(), "<status>Done</status>") < n && qunet::Seconds() - start < 30.0) usleep(100000);
    EXPECT_EQ(n, qunet::CountOf(q->Info(), "<status>Done</status>")) << q->Info() << Logs();
  }
  // The queue renders no frame itself: it hands its frames to other queues.
  static bool RendersNothingItself(QueueProcess* q) {
    XmlRpc::XmlRpcValue off, result;
    off[0] = 0;
    return q->Call("SetLocalLaunching", off, &result);
  }
  // A small disk of the first queue's own for its data folder, its filler
  // replaced by ballast that leaves room for the state of a few jobs.
  std::unique_ptr<testsupport::FullFolder> SmallDataDisk(const std::string& data) {
    mkdir(fRoot.File("q0/home").c_str(), 0700);
    auto disk = std::make_unique<testsupport::FullFolder>(data);
    if (disk->Ok()) {
      EXPECT_EQ(unlink((data + "/" + testsupport::FullFolder::kFiller).c_str()), 0);
      std::ofstream(data + "/ballast") << std::string(32 * 1024, 'x');
    }
    return disk;
  }
  // Suspends q and hands it jobs while their state fits on its disk; true
  // once one is refused, as a job is answered as taken only once it is
  // saved.
  bool SubmitUntilRefused(QueueProcess* q) {
    XmlRpc::XmlRpcValue suspend, result;
    suspend[0] = 0;
    if (!q->Call("SuspendResumeQueue", suspend, &result)) return false;
    for (int jobs = 0; jobs < 400; ++jobs)
      if (!q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/job" + std::to_string(jobs) + ".png"))) return true;
    return false;
  }

  // The two queues of the held-image tests: A renders nothing itself and
  // holds each image it receives while the file hold exists; B renders for
  // it. A's job of frames 1 to last goes out; this returns once A holds the
  // first image B sent.
  void StartHeldPair(const std::string& hold, int last, const std::string& output, QueueProcess** a,
                     QueueProcess** b) {
    fRoot.WriteFile("hold", "");
    fSettings.holdConversions = hold;
    *a = Add(0, 2);
    fSettings.holdConversions.clear();
    *b = Add(1, 2);
    ASSERT_TRUE((*a)->Start()) << (*a)->Log();
    ASSERT_TRUE((*b)->Start()) << (*b)->Log();
    ASSERT_TRUE(RendersNothingItself(*a)) << (*a)->Log();
    ASSERT_TRUE((*a)->Submit(fRoot.File("scene.dv3"), 1, last, fRoot.File(output)));
    const double start = qunet::Seconds();
    while (access((hold + ".waiting").c_str(), F_OK) != 0 && qunet::Seconds() - start < 60.0) usleep(20000);
    ASSERT_EQ(access((hold + ".waiting").c_str(), F_OK), 0) << Logs();
  }

  testsupport::TempFolder fRoot{"dravo_farm_faults"};
  qunet::QueueSettings fSettings;
  qunet::QueueList fQueues;
};

// Jobs that could never render are refused at once with a fault that names
// the field, and nothing is queued.
TEST_F(FarmFaultsTest, ImpossibleJobsAreRefusedWithAFaultNamingTheField) {
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  const std::string scene = fRoot.File("scene.dv3");
  const std::string output = Str(fRoot.File("out/job.png"));
  auto job = [&](const std::string& file, const std::string& start, const std::string& width,
                 const std::string& height) {
    return Str(file) + Str(file) + I4(start) + I4("3") + I4("1") + I4(width) + I4(height) + output;
  };
  const struct {
    const char* name;
    std::string params;
    const char* says;
  } cases[] = {
      {"no arguments", "", "needs at least 7 parameters"},
      {"width 0", job(scene, "1", "0", "48"), "width (parameter 6) is 0"},
      {"height -5", job(scene, "1", "64", "-5"), "height (parameter 7) is -5"},
      {"missing scene", job(fRoot.File("gone.dv3"), "1", "64", "48"), "does not exist"},
      {"frame 0", job(scene, "0", "64", "48"), "start frame (parameter 3) is 0"},
      {"a start frame past 32 bits", job(scene, "99999999999", "64", "48"), "outside the 32-bit range"},
      // The render node's own limit: it would fail every try of every frame.
      {"20000 x 20000", job(scene, "1", "20000", "20000"),
       "width (parameter 6) 20000 and height (parameter 7) 20000 make a picture larger than the render node renders"},
      {"a side of 40000", job(scene, "1", "40000", "2"), "width (parameter 6) 40000 and height (parameter 7) 2"},
      // The queue's working folder is no folder of the caller's.
      // (The answer's XML escapes the quotes.)
      {"a relative scene", job("scene.dv3", "1", "64", "48"),
       "scene file (parameter 1) &quot;scene.dv3&quot; is not a whole path"},
      {"a relative output", Str(scene) + Str(scene) + I4("1") + I4("3") + I4("1") + I4("64") + I4("48") +
                                Str("shots/job.png"),
       "output file (parameter 8) &quot;shots/job.png&quot; is not a whole path"},
  };
  for (const auto& c : cases) {
    const std::string answer = RawCall(a->Address(), MethodCall("NewQueueEntry", c.params));
    EXPECT_NE(std::string::npos, answer.find("faultCode")) << c.name << ":\n" << answer;
    EXPECT_NE(std::string::npos, answer.find(c.says)) << c.name << ":\n" << answer;
  }
  // A possible job is still taken. Jobs are queued in the order they were
  // answered: once it shows, any refused one that had been queued would.
  EXPECT_NE(std::string::npos, RawCall(a->Address(), MethodCall("NewQueueEntry", job(scene, "1", "64", "48")))
                                   .find("<i4>1</i4>"));
  EXPECT_TRUE(a->WaitForInfo("<queueEntry>", 10.0)) << a->Log();
  EXPECT_EQ(1u, qunet::CountOf(a->Info(), "<queueEntry>")) << a->Info();
}

// Calls refused for a missing or wrong farm key answer a fault saying why.
TEST_F(FarmFaultsTest, RefusedCallsAnswerAFaultSayingWhy) {
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  const struct {
    const char* method;
    std::string params;
    const char* says;
  } cases[] = {
      {"ServerAvailable", Str("B") + Str("11.3.818"), "no farm key tag"},
      {"ServerAvailable", Str("B") + Str("11.3.818") + Str("00:00"), "farm key tag"},
      {"RequestRemoteQueueEntry", Str("s") + Str("d") + I4("1") + I4("2") + I4("64") + I4("48") + I4("2"),
       "no farm key tag"},
      {"ReserveTransferThread", I4("1") + I4("1"), "no farm key tag"},
      {"RemotedEntryComplete", I4("1") + I4("1") + I4("0"), "no farm key tag"},
      {"RemotedEntryProgress", I4("1") + I4("1") + I4("50"), "no farm key tag"},
  };
  for (const auto& c : cases) {
    const std::string answer = RawCall(a->Address(), MethodCall(c.method, c.params));
    EXPECT_NE(std::string::npos, answer.find("faultCode")) << c.method << ":\n" << answer;
    EXPECT_NE(std::string::npos, answer.find(c.says)) << c.method << ":\n" << answer;
    EXPECT_NE(std::string::npos, answer.find("Refused")) << c.method << ":\n" << answer;
  }
}

// A frame another queue hands over whose scene file or document name is not
// UTF-8 text without control characters was taken, and the queue's
// description ("GetInfo", which names the job's scene) was then no XML text
// for as long as the job stayed: every program that watches the queue
// through it lost sight of it. Such a frame is declined, as a job of such
// names is refused here; a frame of a name that is text is taken.
TEST_F(FarmFaultsTest, AFrameFromAnotherQueueWhoseNamesAreNoTextIsDeclined) {
  fSettings.key.clear();
  QueueProcess* q = Add(0, 1);
  ASSERT_TRUE(q->Start()) << q->Log();
  const std::string empty = "<queueInfo><launchLocal>1</launchLocal><launchRemote>1</launchRemote></queueInfo>";
  auto hand = [q](const std::string& scene, const std::string& document) {
    XmlRpc::XmlRpcValue params, result;
    params[0] = scene;
    params[1] = document;
    params[2] = 1;
    params[3] = 7;
    params[4] = 64;
    params[5] = 48;
    params[6] = 2;
    if (!QUCallPeer("", q->Address(), kQUCommandPort, "RequestRemoteQueueEntry", params, 10.0, &result, "127.0.0.1"))
      return -2;
    return QUFirstInt(result, -2);
  };
  const struct {
    const char* what;
    std::string scene, document;
  } cases[] = {
      {"a control character in the scene file", "/elsewhere/sh\x01ot.dv3", "/elsewhere/shot.dv3"},
      {"bytes of no UTF-8 in the scene file", "/elsewhere/\xff\xfeshot.dv3", "/elsewhere/shot.dv3"},
      {"a control character in the document", "/elsewhere/shot.dv3", "/elsewhere/sh\x1bot.dv3"},
      {"bytes of no UTF-8 in the document", "/elsewhere/shot.dv3", "/elsewhere/\xc3shot.dv3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(-1, hand(c.scene, c.document)) << q->Log();
    EXPECT_EQ(empty, q->Info()) << q->Log();
  }
  EXPECT_GE(hand("/elsewhere/shöt\tone.dv3", "/elsewhere/shöt\tone.dv3"), 1) << q->Log();
  EXPECT_NE(std::string::npos, q->Info().find("<cmdString>/elsewhere/shöt\tone.dv3</cmdString>")) << q->Info();
}

// A job whose frames keep failing is tried a few times, then marked failed;
// the next job renders meanwhile, and failure and suspension outlive a
// restart of the queue. The queue runs with the program's string table, so
// the statuses are the table's.
TEST_F(FarmFaultsTest, AFailingJobDoesNotBlockTheNextAndStaysFailedAfterARestart) {
  fSettings.strings = std::string(DRAVO_TEST_DATA_DIR) + "/../../resources/Runtime/ui/queue_languages.xml";
  QueueProcess* a = Add(0, 1, {"fail_broken"});
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("broken.dv3"), 1, 2, fRoot.File("out/broken.png")));
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 2, fRoot.File("out/good.png")));
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/good"), 1, 2, ".png", 90.0)) << Logs();
  ASSERT_TRUE(a->WaitForInfo("<status>Failed</status>", 60.0)) << Logs();
  const size_t attempts = qunet::CountOf(a->NodeLog(), "render failed broken");
  EXPECT_EQ(3u, attempts) << Logs();
  EXPECT_NE(std::string::npos, a->Log().find("failed 3 times")) << a->Log();

  // A third job, suspended before its frames start.
  XmlRpc::XmlRpcValue suspend, result;
  suspend[0] = 0;
  ASSERT_TRUE(a->Call("SetLocalLaunching", suspend, &result));
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/later.png")));
  ASSERT_TRUE(a->WaitForInfo("<entryID>3</entryID>", 10.0)) << a->Info();
  XmlRpc::XmlRpcValue entry;
  entry[0] = 3;
  entry[1] = 0;
  ASSERT_TRUE(a->Call("SuspendResumeQueueEntry", entry, &result));
  ASSERT_TRUE(a->WaitForInfo("<status>Suspended</status>", 10.0)) << a->Info();

  a->Kill();
  ASSERT_TRUE(a->Start()) << a->Log();
  const std::string info = a->Info();
  EXPECT_NE(std::string::npos, info.find("<status>Failed</status>")) << info;
  EXPECT_NE(std::string::npos, info.find("<status>Suspended</status>")) << info;
  // Neither is rendered again by the restarted queue. The pulse walks the
  // jobs in order and starts the first that wants a frame: a job queued now
  // renders only once the pulse has passed over the two before it.
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/after.png")));
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/after"), 1, 1, ".png", 90.0)) << Logs();
  EXPECT_EQ(attempts, qunet::CountOf(a->NodeLog(), "render failed broken")) << Logs();
  EXPECT_NE(0, access(qunet::FrameOutput(fRoot.File("out/later"), 1, ".png").c_str(), F_OK));

  // Resumed, the failed job gets its tries again.
  XmlRpc::XmlRpcValue resume;
  resume[0] = 1;
  resume[1] = 1;
  ASSERT_TRUE(a->Call("SuspendResumeQueueEntry", resume, &result));
  const double start = qunet::Seconds();
  while (qunet::CountOf(a->NodeLog(), "render failed broken") < 2 * attempts && qunet::Seconds() - start < 60.0)
    usleep(200000);
  EXPECT_EQ(2 * attempts, qunet::CountOf(a->NodeLog(), "render failed broken")) << Logs();
  EXPECT_TRUE(a->WaitForInfo("<status>Failed</status>", 20.0)) << a->Info();
}

// A parse run that dies each time it is asked for a frame of a job (here
// the stand-in node exits on any frame of a scene named "broken..."): each
// death is a failed try, so the job fails after three and the next job
// renders, instead of parse runs started for the same frame again and again.
TEST_F(FarmFaultsTest, AParseRunThatKeepsDyingFailsItsJobAndTheNextRenders) {
  QueueProcess* a = Add(0, 1, {"parse_crash_broken"});
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("broken.dv3"), 1, 1, fRoot.File("out/broken.png")));
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/good.png")));
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/good"), 1, 1, ".png", 90.0)) << Logs();
  ASSERT_TRUE(a->WaitForInfo("<status>Failed</status>", 60.0)) << Logs();
  // No parse run comes for the failed job afterwards: a job queued now
  // renders only once the pulse, which walks the jobs in order, has passed
  // over it.
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/after.png")));
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/after"), 1, 1, ".png", 90.0)) << Logs();
  EXPECT_EQ(3u, qunet::CountOf(a->NodeLog(), "parse crash broken")) << Logs();
  EXPECT_EQ(3u, qunet::CountOf(a->Log(), "Parser process ended (status 3) while preparing frame 1")) << a->Log();
  EXPECT_NE(std::string::npos, a->Log().find("failed 3 times")) << a->Log();
}

// A render or parse node that fails before its server is up (a library it
// cannot load, bad arguments) says why only on its own output: the queue's
// log line for each failed try ends with the node's last lines, from both
// its outputs and no more than twenty of them.
struct StartFailCase {
  const char* behaviour;
  const char* failedTry;  // the start of the queue's line for the failed try
  const char* mode;       // what the stand-in node calls itself
};

void PrintTo(const StartFailCase& kase, std::ostream* out) { *out << kase.behaviour; }

class NodeStartFailTest : public FarmFaultsTest, public ::testing::WithParamInterface<StartFailCase> {};

TEST_P(NodeStartFailTest, TheFailedTryIsLoggedWithTheNodesLastOutput) {
  const StartFailCase& kase = GetParam();
  QueueProcess* a = Add(0, 1, {kase.behaviour});
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/never.png")));
  ASSERT_TRUE(a->WaitForLog("failed 3 times", 90.0)) << Logs();
  const std::string log = a->Log();
  const std::string header = std::string(kase.failedTry) + "; its last output:\n";
  EXPECT_EQ(3u, qunet::CountOf(log, header)) << log;
  const size_t at = log.find(header);
  ASSERT_NE(std::string::npos, at) << log;
  // The lines that follow the header, indented.
  std::vector<std::string> lines;
  for (size_t from = at + header.size(); log.compare(from, 4, "    ") == 0;) {
    const size_t end = log.find('\n', from);
    lines.push_back(log.substr(from + 4, end - from - 4));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  const std::string mode = kase.mode;
  ASSERT_EQ(20u, lines.size()) << log.substr(at, 4000);
  EXPECT_EQ(mode + " starting, step 181", lines.front());
  EXPECT_EQ(mode + " starting, step 199", lines[18]);
  EXPECT_EQ(mode + ": error while loading shared libraries: libexample.so.3: cannot open shared object file",
            lines.back());
}

const StartFailCase kStartFailCases[] = {
    {"start_fail", "Render pass 1 of 1 failed for frame 1 with return code 3", "render"},
    {"parse_start_fail", "Parser process ended (status 3) while preparing frame 1; the frame failed", "parse"},
};

INSTANTIATE_TEST_SUITE_P(FarmFaults, NodeStartFailTest, ::testing::ValuesIn(kStartFailCases),
                         [](const ::testing::TestParamInfo<StartFailCase>& info) {
                           return std::string(info.param.behaviour);
                         });

// A frame handed to another queue whose files never go (the parse run here
// stalls) goes back to waiting within the peer time and renders after all.
TEST_F(FarmFaultsTest, AHandedFrameWhoseFilesNeverArriveWaitsAgain) {
  QueueProcess* a = Add(0, 2, {"parse_stall_once"});
  QueueProcess* b = Add(1, 2);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/handed.png")));
  ASSERT_TRUE(a->WaitForLog("parse stall", 60.0, true)) << Logs();
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/handed"), 1, 1, ".png", 60.0)) << Logs();
  EXPECT_NE(std::string::npos, a->Log().find("waits again")) << Logs();
  EXPECT_TRUE(a->WaitForInfo("<status>Done</status>", 20.0)) << Logs();
}

// Network faults cost a frame none of its three tries: the queue it is
// handed to dies (kill -9) four times, at the hand-off or while the files
// go, and comes back each time. Every time the frame waits again, logged for
// what happened; once the peer lives, the job is done.
TEST_F(FarmFaultsTest, NetworkFaultsDoNotUseUpTheFramesTries) {
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/faults.png")));
  // A hand-off that B took: the frame is out with B.
  const std::string accepted = "...new Queue Entry ID";
  auto reclaimed = [&] {
    const std::string log = a->Log();
    size_t n = 0;
    for (const char* part : {"failed; frame 1 waits again", "which is free again: it waits again",
                             "has not answered for two minutes; frame 1 waits again",
                             "did not render frame 1; it waits again", "were not sent to"})
      n += qunet::CountOf(log, part);
    return n;
  };
  std::string history;
  for (size_t fault = 1; fault <= 4; ++fault) {
    const double start = qunet::Seconds();
    while (qunet::CountOf(a->Log(), accepted) < fault && qunet::Seconds() - start < 60.0) usleep(5000);
    ASSERT_GE(qunet::CountOf(a->Log(), accepted), fault) << history << Logs();
    // At the hand-off, or (B stopped first) while the files go: A's first
    // bytes wait at B's transfer port.
    if (fault == 3) {
      b->Pause();
      const double paused = qunet::Seconds();
      while (qunet::BytesWaitingAt(b->Address(), kQUFileTransferPort) == 0 && qunet::Seconds() - paused < 40.0)
        usleep(20000);
      ASSERT_GT(qunet::BytesWaitingAt(b->Address(), kQUFileTransferPort), 0u) << Logs();
    }
    b->Kill();
    history += "---- B killed (" + std::to_string(fault) + ")\n" + b->Log();
    ASSERT_TRUE(b->Start()) << b->Log();
    const double killed = qunet::Seconds();
    while (reclaimed() < fault && qunet::Seconds() - killed < 60.0) usleep(20000);
    ASSERT_GE(reclaimed(), fault) << history << Logs();
  }
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/faults"), 1, 1, ".png", 60.0)) << history << Logs();
  EXPECT_TRUE(a->WaitForInfo("<status>Done</status>", 20.0)) << history << Logs();
  const std::string log = a->Log();
  EXPECT_EQ(std::string::npos, log.find("Render failed for frame 1")) << log;
  EXPECT_EQ(std::string::npos, log.find("failed 3 times")) << log;
  // A transfer that lost its connection is never logged as done.
  for (size_t lost = log.find("connection lost"); lost != std::string::npos;
       lost = log.find("connection lost", lost + 1)) {
    const size_t done = log.find("Done with file transfer", lost);
    EXPECT_TRUE(done == std::string::npos || done > log.find("waits again", lost)) << log;
  }
}

// A frame rendered by another queue whose image comes back to a full output
// disk fails like one rendered here: each of its three tries, with no
// output standing for it and its image kept.
TEST_F(FarmFaultsTest, AFrameRenderedElsewhereFailsOnAFullOutputDisk) {
  const std::string full = fRoot.File("out/full");
  testsupport::FullFolder disk(full);
  if (!disk.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk.Why();
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, full + "/frame.png"));
  ASSERT_TRUE(a->WaitForLog("frame 1 failed 3 times", 120.0)) << Logs();
  const std::string log = a->Log();
  EXPECT_EQ(3u, qunet::CountOf(log, "could not be written for frame 1; the render is kept in ")) << log;
  EXPECT_EQ(std::string::npos, log.find("Remoted frame completed successfully")) << log;
  DIR* dir = opendir(full.c_str());
  ASSERT_NE(nullptr, dir);
  for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
    const std::string name = e->d_name;
    EXPECT_TRUE(name == "." || name == ".." || name == testsupport::FullFolder::kFiller) << name;
  }
  closedir(dir);
}

// A frame rendered by another queue whose image this queue has no room for
// in its temporary folder (room enough for the frame's own files, not for
// its big image) went round for ever: the image was refused, the helper's
// send failed, and a failed send counted as a network fault, no try, so
// the frame was handed out and rendered again and again. It fails like a
// frame whose image cannot be written, each of its three tries.
TEST_F(FarmFaultsTest, AFrameWhoseImageHasNoRoomHereFailsItsTries) {
  const std::string temp = fRoot.File("q0/home/data/K3T8WQ1ZP5.dravo");
  for (const std::string& folder : {fRoot.File("q0"), fRoot.File("q0/home"), fRoot.File("q0/home/data"), temp})
    mkdir(folder.c_str(), 0700);
  testsupport::FullFolder disk(temp, "2m", false);
  if (!disk.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk.Why();
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2, {"big_image"});
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/roomless.png")));
  ASSERT_TRUE(a->WaitForLog("frame 1 failed 3 times", 120.0)) << Logs();
  const std::string log = a->Log();
  EXPECT_EQ(3u, qunet::CountOf(log, "could not be kept here; the frame failed")) << log;
  EXPECT_NE(std::string::npos, log.find("has room for")) << log;
  EXPECT_EQ(3u, qunet::CountOf(b->NodeLog(), "render done")) << Logs();
}

// A helper that cannot keep one of a frame's files (its temporary folder is a
// full disk, or the file has a name it refuses) gives the frame back on
// every hand-out. Told each time that nothing rendered, the queue handed it
// there again for ever and the job never ended; now each such hand-out is a
// failed try, and the frame fails after its three.
struct FileNotKeptCase {
  const char* name;
  bool fullDisk;
  std::vector<std::string> behaviour;  // of the queue that hands the frame out
  const char* refusal;                 // what the helper logs about the file
};

const FileNotKeptCase kFileNotKeptCases[] = {
    {"TheHelpersDiskIsFull", true, {}, "has room for"},
    {"TheHelperRefusesAFileName", false, {"job_file_name"}, "the queue keeps that name for its job file"},
};

class FileNotKeptTest : public FarmFaultsTest, public ::testing::WithParamInterface<FileNotKeptCase> {};

TEST_P(FileNotKeptTest, TheFrameFailsItsTriesInsteadOfGoingBackForEver) {
  const FileNotKeptCase& c = GetParam();
  std::unique_ptr<testsupport::FullFolder> disk;
  if (c.fullDisk) {
    const std::string temp = fRoot.File("q1/home/data/K3T8WQ1ZP5.dravo");
    for (const std::string& folder : {fRoot.File("q1"), fRoot.File("q1/home"), fRoot.File("q1/home/data"), temp})
      mkdir(folder.c_str(), 0700);
    disk = std::make_unique<testsupport::FullFolder>(temp);
    if (!disk->Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk->Why();
  }
  QueueProcess* a = Add(0, 2, c.behaviour);
  QueueProcess* b = Add(1, 2);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/notkept.png")));
  ASSERT_TRUE(a->WaitForLog("frame 1 failed 3 times", 90.0)) << Logs();
  const std::string log = b->Log();
  EXPECT_EQ(3u, qunet::CountOf(log, "could not be kept here; the frame failed")) << Logs();
  EXPECT_NE(std::string::npos, log.find(c.refusal)) << Logs();
  EXPECT_EQ(std::string::npos, b->NodeLog().find("render done")) << Logs();
  EXPECT_EQ(3u, qunet::CountOf(a->Log(), "Remoted frame failed: frame 1")) << Logs();
}

INSTANTIATE_TEST_SUITE_P(FarmFaults, FileNotKeptTest, ::testing::ValuesIn(kFileNotKeptCases),
                         [](const ::testing::TestParamInfo<FileNotKeptCase>& info) {
                           return std::string(info.param.name);
                         });

// A frame whose output folder does not exist, or is a file, fails with the
// folder named as the cause, not only "could not be written".
TEST_F(FarmFaultsTest, AnOutputFolderThatIsNotThereIsNamedInTheFailure) {
  fRoot.WriteFile("out/plain", "a file\n");
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/none/job.png")));
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/plain/job.png")));
  ASSERT_TRUE(a->WaitForLog("Queue entry id 2 failed: frame 1 failed 3 times", 120.0)) << a->Log();
  const std::string log = a->Log();
  EXPECT_EQ(qunet::CountOf(log, "the render is kept in "), 6u) << log;
  EXPECT_EQ(qunet::CountOf(log, ". Its folder " + fRoot.File("out/none") + " does not exist\n"), 3u) << log;
  EXPECT_EQ(qunet::CountOf(log, ". " + fRoot.File("out/plain") + " is no folder\n"), 3u) << log;
}

// A state file that cannot be saved (its disk is full) keeps the old file
// whole, and the user is told that the jobs since then are not kept; once a
// save succeeds again, that is told too.
TEST_F(FarmFaultsTest, AStateFileThatCannotBeSavedIsTold) {
  QueueProcess* a = Add(0, 1);
  const std::string data = fRoot.File("q0/home/data");
  const auto disk = SmallDataDisk(data);
  if (!disk->Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk->Why();
  ASSERT_TRUE(a->Start()) << a->Log();
  const std::string where = data + "/Quorvel/11/QueueState.xml";
  const std::string told = "Queue state could not be saved in " + where + ": No space left on device; ";
  ASSERT_TRUE(SubmitUntilRefused(a)) << a->Log();
  ASSERT_TRUE(a->WaitForLog(told, 10.0)) << a->Log();
  // The refusal gives the system's reason too.
  EXPECT_TRUE(a->WaitForLog("NewQueueEntry refused: the queue state could not be saved in " + where +
                                ": No space left on device; queue entry id ",
                            10.0))
      << a->Log();
  EXPECT_EQ(qunet::CountOf(a->Log(), "Queue state could not be saved in "), 1u) << a->Log();
  EXPECT_EQ(qunet::CountOf(a->Log(), "disk full"), 0u) << a->Log();
  // So does the fault its caller gets, not the log alone.
  XmlRpc::XmlRpcValue job = QueueProcess::JobParams(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/told.png"));
  const std::string fault = a->FaultOf("NewQueueEntry", job);
  EXPECT_EQ(fault.rfind("NewQueueEntry refused: the queue state could not be saved in " + where +
                            ": No space left on device; queue entry id ",
                        0),
            0u)
      << fault << "\n" << a->Log();
  // What was saved before is whole.
  const std::string state = qunet::ReadAll(data + "/Quorvel/11/QueueState.xml");
  EXPECT_NE(state.find("</DravoQueueServer>"), std::string::npos) << state.size();
  // Room again: the next save succeeds and says so.
  ASSERT_EQ(unlink((data + "/ballast").c_str()), 0);
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/after.png")));
  EXPECT_TRUE(a->WaitForLog("Queue state saved again in ", 10.0)) << a->Log();
}

// A queue whose data folder cannot be made (its name is taken by a file)
// has no state folder and refuses the jobs it is sent, as it could not keep
// them: its caller is told why, and no empty folder name stands in the
// message where the folder would be.
TEST_F(FarmFaultsTest, AQueueWithoutADataFolderRefusesItsJobsAndSaysWhy) {
  for (const char* folder : {"q0", "q0/home"}) mkdir(fRoot.File(folder).c_str(), 0700);
  fRoot.WriteFile("q0/home/data", "a file\n");
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  XmlRpc::XmlRpcValue job = QueueProcess::JobParams(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/kept.png"));
  const std::string fault = a->FaultOf("NewQueueEntry", job);
  EXPECT_EQ(fault.rfind("NewQueueEntry refused: the queue state could not be saved: the state folder has no path; "
                        "queue entry id ",
                        0),
            0u)
      << fault << "\n" << a->Log();
  EXPECT_EQ(qunet::CountOf(a->Log(), "saved in :"), 0u) << a->Log();
  // The job is not kept on the list either.
  std::string info;
  const double start = qunet::Seconds();
  do {
    info = a->Info();
    if (info.find("<queueInfo>") != std::string::npos && info.find("kept.png") == std::string::npos) break;
    usleep(50000);
  } while (qunet::Seconds() - start < 10.0);
  EXPECT_EQ(info.find("kept.png"), std::string::npos) << info;
}

// One request that queues several jobs (a multicall of "NewQueueEntry") on
// a full disk is answered by one fault: none of its jobs stays on the list,
// or the caller, told that nothing was taken, would hand them in again and
// each would render twice.
TEST_F(FarmFaultsTest, NoJobOfARequestWhoseStateCannotBeSavedStays) {
  QueueProcess* a = Add(0, 1);
  const auto disk = SmallDataDisk(fRoot.File("q0/home/data"));
  if (!disk->Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk->Why();
  ASSERT_TRUE(a->Start()) << a->Log();
  // Jobs until the disk holds no more.
  ASSERT_TRUE(SubmitUntilRefused(a)) << a->Log();
  // Two jobs of scenes of their own in one request.
  XmlRpc::XmlRpcValue calls;
  for (int i = 0; i < 2; ++i) {
    const std::string name = "batch" + std::to_string(i);
    fRoot.WriteFile(name + ".dv3", "scene\n");
    XmlRpc::XmlRpcValue job;
    job[0] = fRoot.File(name + ".dv3");
    job[1] = fRoot.File(name + ".dv3");
    job[2] = 1;
    job[3] = 1;
    job[4] = 1;
    job[5] = 64;
    job[6] = 48;
    job[7] = fRoot.File("out/" + name + ".png");
    calls[i]["methodName"] = std::string("NewQueueEntry");
    calls[i]["params"] = job;
  }
  XmlRpc::XmlRpcValue multicall, result;
  multicall[0] = calls;
  EXPECT_FALSE(a->Call("system.multicall", multicall, &result)) << result.toXml() << "\n" << a->Log();
  EXPECT_TRUE(a->WaitForLog("are taken off the list again", 10.0)) << a->Log();
  // The saver hands the jobs' removal to the queue's main thread as it
  // answers, so the list is watched until it has been made.
  std::string info;
  const double start = qunet::Seconds();
  do {
    info = a->Info();
    if (info.find("<queueInfo>") != std::string::npos && info.find("batch0.dv3") == std::string::npos &&
        info.find("batch1.dv3") == std::string::npos)
      break;
    usleep(50000);
  } while (qunet::Seconds() - start < 10.0);
  ASSERT_NE(info.find("<queueInfo>"), std::string::npos) << a->Log();
  EXPECT_EQ(info.find("batch0.dv3"), std::string::npos) << info;
  EXPECT_EQ(info.find("batch1.dv3"), std::string::npos) << info;
}

// A big frame is converted while the queue goes on answering: its entries
// are not locked for the seconds the conversion takes. Calls that begin and
// end while the conversion writes the output (its part file is there) are
// answered.
TEST_F(FarmFaultsTest, TheQueueAnswersWhileABigFrameIsConverted) {
  QueueProcess* a = Add(0, 1, {"big_image"});
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/big.png")));
  auto converting = [&] {
    DIR* dir = opendir(fRoot.File("out").c_str());
    bool part = false;
    for (struct dirent* e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr && !part; e = readdir(dir))
      part = std::strstr(e->d_name, ".part-") != nullptr;
    if (dir != nullptr) closedir(dir);
    return part;
  };
  const double start = qunet::Seconds();
  while (!converting() && qunet::Seconds() - start < 90.0) usleep(2000);
  ASSERT_TRUE(converting()) << Logs();
  int answered = 0, calls = 0;
  while (converting() && qunet::Seconds() - start < 150.0) {
    const bool answer = !a->Info().empty();
    if (converting()) {
      ++calls;
      answered += answer ? 1 : 0;
    }
    usleep(20000);
  }
  EXPECT_GE(answered, 2) << calls << " calls\n" << Logs();
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/big"), 1, 1, ".png", 60.0)) << Logs();
}

// A queue that rendered a frame for another queue sends the image back
// while it goes on answering: the queue it goes to is stopped (SIGSTOP)
// while the image is on its way, and every call to the helper's command
// port is answered within a second. Once the other queue goes on, the image
// arrives and the frame is done there.
TEST_F(FarmFaultsTest, TheQueueAnswersWhileAFinalImageIsStuckOnItsWayBack) {
  fSettings.renderSeconds = 2.0;
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/back.png")));
  ASSERT_TRUE(b->WaitForLog("render ", 60.0, true)) << Logs();
  a->Pause();
  const bool sending = b->WaitForLog("Starting final image transfer to " + a->Address(), 30.0);
  double slowest = 0.0;
  int calls = 0, answered = 0;
  if (sending) {
    const double start = qunet::Seconds();
    while (qunet::Seconds() - start < 4.0) {
      const double before = qunet::Seconds();
      XmlRpc::XmlRpcValue none, hello;
      const bool hi = b->Call("Hello", none, &hello);
      const bool info = !b->Info().empty();
      slowest = std::max(slowest, qunet::Seconds() - before);
      ++calls;
      answered += hi && info ? 1 : 0;
      usleep(200000);
    }
  }
  a->Resume();
  ASSERT_TRUE(sending) << Logs();
  EXPECT_LT(slowest, 1.0) << "Hello and GetInfo together took that long at the slowest\n" << Logs();
  EXPECT_EQ(calls, answered) << Logs();
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/back"), 1, 1, ".png", 60.0)) << Logs();
  EXPECT_TRUE(a->WaitForLog("Remoted frame completed successfully: frame 1", 20.0)) << Logs();
}

// A frame another queue rendered and reported while its image is still
// being converted here (held on purpose, as a huge frame's conversion takes
// long) is held: the probe that asks that queue whether it still has the
// frame, which it dropped once it had reported, does not take it back. It
// is rendered once, and nothing says the other queue was restarted.
TEST_F(FarmFaultsTest, AFrameWhoseImageIsStillBeingConvertedIsNotTakenBack) {
  const std::string hold = fRoot.File("hold");
  QueueProcess *a = nullptr, *b = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartHeldPair(hold, 1, "out/held.png", &a, &b));
  // B reports the frame and drops its copy.
  ASSERT_TRUE(b->WaitForLog("Returning Remoted result", 30.0)) << Logs();
  const double reported = qunet::Seconds();
  while (b->Info().find("<queueEntry>") != std::string::npos && qunet::Seconds() - reported < 30.0) usleep(50000);
  ASSERT_EQ(b->Info().find("<queueEntry>"), std::string::npos) << b->Info();
  // A probes B every pulse and takes back a frame B says twice, two seconds
  // apart, it does not have: within a few seconds, had it asked about this
  // one.
  EXPECT_FALSE(a->WaitForLog("no longer has frame 1", 12.0)) << Logs();
  ASSERT_EQ(unlink(hold.c_str()), 0);
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/held"), 1, 1, ".png", 60.0)) << Logs();
  EXPECT_TRUE(a->WaitForLog("Remoted frame completed successfully: frame 1", 20.0)) << Logs();
  EXPECT_TRUE(a->WaitForInfo("<status>Done</status>", 20.0)) << Logs();
  EXPECT_EQ(1u, qunet::CountOf(b->NodeLog(), "render done")) << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("waits again")) << Logs();
}

// The queue that rendered a frame reports it and, free again, offers itself
// for the job's next frame while the frame's image is still being converted
// here: the offer does not take the reported frame back (which handed it to
// that queue a second time, where its files never came, and left the job
// stalled). Each frame is rendered once and the job ends.
TEST_F(FarmFaultsTest, AnOfferWhileTheLastFramesImageIsConvertedLeavesThatFrameOut) {
  const std::string hold = fRoot.File("hold");
  QueueProcess *a = nullptr, *b = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartHeldPair(hold, 2, "out/offered.png", &a, &b));
  // B, free again once it has reported frame 1, answers A's search for a
  // queue for frame 2: an offer A logs after it handed frame 1 to B (which
  // may have come before this test looks, on a loaded machine).
  const std::string offer = "Available message from " + b->Address();
  const auto offersAfterTheFirstFrame = [&] {
    const std::string log = a->Log();
    const size_t handed = log.find("...new Queue Entry ID ");
    return handed == std::string::npos ? size_t(0) : qunet::CountOf(log.substr(handed), offer);
  };
  ASSERT_TRUE(b->WaitForLog("Returning Remoted result", 30.0)) << Logs();
  const double reported = qunet::Seconds();
  while (offersAfterTheFirstFrame() == 0 && qunet::Seconds() - reported < 60.0) usleep(20000);
  ASSERT_GT(offersAfterTheFirstFrame(), 0u) << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("which is free again")) << Logs();
  ASSERT_EQ(unlink(hold.c_str()), 0);
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/offered"), 1, 2, ".png", 90.0)) << Logs();
  EXPECT_TRUE(a->WaitForInfo("<status>Done</status>", 30.0)) << Logs();
  EXPECT_EQ(2u, qunet::CountOf(b->NodeLog(), "render done")) << Logs();
}

// A queue that offers itself and then does not answer for the frame it is
// offered (stopped, or cut off, in the middle of the call) holds up nothing:
// while the call waits, the queue answers its callers at once and turns
// down other offers, and the frame on offer is rendered nowhere else. Once
// the call fails the frame waits again and is rendered, once. The silent
// queue is this test: it takes the call and never answers.
TEST_F(FarmFaultsTest, AQueueThatOffersItselfAndFallsSilentHoldsUpNothing) {
  fSettings.key.clear();
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  const std::string silent = "127.0.0.20";
  const int listener = BListenTcp(silent.c_str(), kQUCommandPort, false, nullptr);
  ASSERT_GE(listener, 0) << "cannot listen on " << silent;
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/silent.png")));
  auto offer = [&](const std::string& from) { return qunet::OfferItself(a->Address(), from); };
  // A takes the offer once it looks for help with the job.
  const double start = qunet::Seconds();
  bool taken = false;
  while (!(taken = offer(silent)) && qunet::Seconds() - start < 60.0) usleep(100000);
  ASSERT_TRUE(taken) << Logs();
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(1, poll(&waiting, 1, 30000)) << "A never called for the frame\n" << Logs();
  const int call = accept(listener, nullptr, nullptr);
  ASSERT_GE(call, 0);

  const double before = qunet::Seconds();
  XmlRpc::XmlRpcValue none, hello;
  EXPECT_TRUE(a->Call("Hello", none, &hello)) << Logs();
  EXPECT_LT(qunet::Seconds() - before, 2.0) << "Hello waited on the silent queue\n" << Logs();
  EXPECT_FALSE(offer("127.0.0.21")) << "a second queue was offered the frame on offer\n" << Logs();
  // Rendering here again: the frame on offer is not taken meanwhile. The
  // queue starts a local render at a pulse (one a second): three pulses
  // pass without one.
  XmlRpc::XmlRpcValue on, result;
  on[0] = 1;
  ASSERT_TRUE(a->Call("SetLocalLaunching", on, &result)) << Logs();
  EXPECT_FALSE(a->WaitForLog("render ", 3.0, true)) << Logs();

  close(call);
  close(listener);
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/silent"), 1, 1, ".png", 60.0)) << Logs();
  EXPECT_TRUE(a->WaitForInfo("<status>Done</status>", 20.0)) << Logs();
  EXPECT_EQ(1u, qunet::CountOf(a->NodeLog(), "render done")) << Logs();
}

// Answers the XML-RPC calls that come to listener with an array of one
// integer, value for the call of method, until that one was answered or
// seconds passed; connections that bring no call (a queue's checks that
// the port answers) are closed. Whether method was answered.
bool AnswerCallOf(int listener, const std::string& method, int value, double seconds) {
  const double start = qunet::Seconds();
  while (qunet::Seconds() - start < seconds) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 200) != 1) continue;
    const int call = accept(listener, nullptr, nullptr);
    if (call < 0) continue;
    std::string request;
    char buffer[4096];
    pollfd more{call, POLLIN, 0};
    while (request.find("</methodCall>") == std::string::npos && poll(&more, 1, 5000) == 1) {
      const ssize_t n = recv(call, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const bool wanted = request.find("<methodName>" + method + "</methodName>") != std::string::npos;
    if (wanted) {
      const std::string body = "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data><value><i4>" +
                               std::to_string(value) + "</i4></value></data></array></value></param></params></methodResponse>";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
      send(call, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    close(call);
    if (wanted) return true;
  }
  return false;
}

// The texture cache folder holds the textures of the frames prepared here,
// also of a frame whose files are being sent to another queue. A frame of
// another job that starts here meanwhile cleared from it every texture its
// own asset list does not name (a job of this queue), or all of them (a
// frame handed over by a third queue): the textures of the frame on its way
// were gone before their turn ("could not send file"), and the other queue
// rendered it without them, as if that were the frame. Here this test is the
// other queue: it takes the frame of scene x and holds its files back while
// the other frame starts on A, then takes them; the texture of x comes with
// them.
class TexturesOnTheirWayTest : public FarmFaultsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TexturesOnTheirWayTest, TexturesOfAFrameBeingSentStayWhileAnotherFrameStartsHere) {
  const bool handedOver = GetParam();
  fSettings.key.clear();
  fRoot.WriteFile("x.dv3", "scene\n");
  fRoot.WriteFile("y.dv3", "scene\n");
  QueueProcess* a = Add(0, 2, {"cached_texture"});
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  const std::string helper = qunet::Address(1);
  const int commands = BListenTcp(helper.c_str(), kQUCommandPort, false, nullptr);
  const int transfers = BListenTcp(helper.c_str(), kQUFileTransferPort, false, nullptr);
  ASSERT_GE(commands, 0) << "cannot listen on " << helper;
  ASSERT_GE(transfers, 0) << "cannot listen on " << helper;
  ASSERT_TRUE(a->Submit(fRoot.File("x.dv3"), 1, 1, fRoot.File("out/x.png")));
  const double start = qunet::Seconds();
  bool taken = false;
  while (!(taken = qunet::OfferItself(a->Address(), helper)) && qunet::Seconds() - start < 60.0) usleep(100000);
  ASSERT_TRUE(taken) << Logs();
  ASSERT_TRUE(AnswerCallOf(commands, "RequestRemoteQueueEntry", 5, 30.0)) << Logs();
  ASSERT_TRUE(AnswerCallOf(commands, "ReserveTransferThread", 1, 30.0)) << Logs();
  pollfd waiting{transfers, POLLIN, 0};
  ASSERT_EQ(1, poll(&waiting, 1, 30000)) << "A never sent the frame's files\n" << Logs();
  const int fd = accept(transfers, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  QUSocketStream stream(fd, 30.0);
  qunet::Conversation peer(stream);
  ASSERT_EQ(kQUKindJobFiles, peer.Next()) << Logs();
  ASSERT_EQ(kQUJobFileRequest, peer.Next()) << Logs();

  // Another frame starts here while the files wait.
  if (handedOver) {
    XmlRpc::XmlRpcValue params, result;
    params[0] = std::string("/elsewhere/z.dv3");
    params[1] = std::string("/elsewhere/z.dv3");
    params[2] = 1;
    params[3] = 3;
    params[4] = 64;
    params[5] = 48;
    params[6] = 2;
    ASSERT_TRUE(
        QUCallPeer("", a->Address(), kQUCommandPort, "RequestRemoteQueueEntry", params, 10.0, &result, "127.0.0.1"));
    ASSERT_GE(QUFirstInt(result, -1), 1) << Logs();
  } else {
    XmlRpc::XmlRpcValue on, result;
    on[0] = 1;
    ASSERT_TRUE(a->Call("SetLocalLaunching", on, &result)) << Logs();
    ASSERT_TRUE(a->Submit(fRoot.File("y.dv3"), 1, 1, fRoot.File("out/y.png")));
    ASSERT_TRUE(a->WaitForLog("render done y 0", 60.0, true)) << Logs();
  }

  std::map<std::string, std::string> files;
  for (;;) {
    ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUReady)))) << Logs();
    const int control = peer.Next();
    if (control == kQUNoMoreFiles) break;
    ASSERT_EQ(kQUFileFollows, control) << Logs();
    std::string header(4, '\0');
    ASSERT_EQ(4u, stream.Read(&header[0], 4));
    const uint32_t length = (uint32_t(uint8_t(header[0])) << 24) | (uint32_t(uint8_t(header[1])) << 16) |
                            (uint32_t(uint8_t(header[2])) << 8) | uint32_t(uint8_t(header[3]));
    ASSERT_LT(length, 1024u);
    std::string name(length, '\0');
    ASSERT_EQ(length, stream.Read(&name[0], length));
    std::string size(8, '\0');
    ASSERT_EQ(8u, stream.Read(&size[0], 8));
    ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUSendData))));
    std::string& data = files[name];
    for (;;) {
      ASSERT_EQ(4u, stream.Read(&header[0], 4));
      const uint32_t chunk = (uint32_t(uint8_t(header[0])) << 24) | (uint32_t(uint8_t(header[1])) << 16) |
                             (uint32_t(uint8_t(header[2])) << 8) | uint32_t(uint8_t(header[3]));
      if (chunk == 0) break;
      ASSERT_LE(chunk, kQUMaxChunk);
      std::string bytes(chunk, '\0');
      ASSERT_EQ(chunk, stream.Read(&bytes[0], chunk));
      data += bytes;
      ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUChunkReceived))));
    }
  }
  close(commands);
  close(transfers);
  EXPECT_EQ(1u, files.count("x 0.xml")) << Logs();
  EXPECT_EQ("texture of x\n", files["x wood.png.exr"]) << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("could not send file")) << Logs();
  if (!handedOver) {
    EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/y"), 1, 1, ".png", 30.0)) << Logs();
  }
}

INSTANTIATE_TEST_SUITE_P(FarmFaults, TexturesOnTheirWayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AFrameHandedOverByAThirdQueue" : "AJobOfItsOwn");
                         });

// A peer that sends a file whose name the file system cannot hold: the file
// is refused (logged) before a byte of it is taken, not acknowledged chunk
// by chunk and lost.
TEST_F(FarmFaultsTest, AReceivedFileWithANameTooLongForTheFileSystemIsRefused) {
  fSettings.key.clear();
  QueueProcess* b = Add(0, 1);
  ASSERT_TRUE(b->Start()) << b->Log();
  // This test is the queue that hands B a frame, from 127.0.0.1.
  std::string why;
  const int fd = qunet::OpenFrameTransfer(b->Address(), fRoot.File("scene.dv3"), &why);
  ASSERT_GE(fd, 0) << why << "\n" << b->Log();
  QUSocketStream stream(fd, 10.0);
  qunet::Conversation peer(stream);
  const std::string name = std::string(300, 'n') + ".png";
  ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUKindJobFiles)) + static_cast<char>(kQUJobFileRequest)));
  ASSERT_EQ(kQUReadySameFile, peer.Next());
  ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUFileFollows)) + BigEndian(name.size(), 4) + name +
                        BigEndian(3, 8)));
  EXPECT_EQ(kQUSkipFile, peer.Next()) << "B asked for the bytes of a file it cannot keep";
  peer.Send(std::string(1, static_cast<char>(kQUNoMoreFiles)));
  EXPECT_TRUE(b->WaitForLog("refused: its name has 304 bytes", 10.0)) << b->Log();
}

// A helper whose requester vanished says what happened to the final image.
TEST_F(FarmFaultsTest, AFinalImageThatCannotBeSentIsNotLoggedAsSent) {
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/lost.png")));
  ASSERT_TRUE(b->WaitForLog("render ", 60.0, true)) << Logs();
  a->Kill();
  ASSERT_TRUE(b->WaitForLog("could not connect", 30.0)) << Logs();
  ASSERT_TRUE(b->WaitForLog("could not be sent", 10.0)) << Logs();
  const std::string log = b->Log();
  EXPECT_EQ(std::string::npos, log.find("Final image sent", log.find("could not connect"))) << log;
}

// The top-left pixel of an 8-bit picture as red, green, blue (all -1 when it
// cannot be read).
std::vector<int> TopLeftColour(const std::string& path) {
  std::vector<int> rgb = {-1, -1, -1};
  FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
  if (loaded == nullptr) return rgb;
  FIBITMAP* bitmap = FreeImage_ConvertTo32Bits(loaded);
  FreeImage_Unload(loaded);
  if (bitmap == nullptr) return rgb;
  const BYTE* p = FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap)) - 1);
  rgb = {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]};
  FreeImage_Unload(bitmap);
  return rgb;
}

// Frame 1 of the job writing into folder came out pure red (channel 0) or
// pure blue (channel 2).
void ExpectFrameIn(const std::string& folder, int channel, const std::string& logs) {
  const std::vector<int> c = TopLeftColour(qunet::FrameOutput(folder, 1, ".png"));
  const std::string seen = folder + ": " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
  EXPECT_GT(c[channel], 200) << seen << "\n" << logs;
  EXPECT_LT(c[2 - channel], 50) << seen;
}

// Two helpers each render a frame of another of A's jobs as their first job,
// so both images come back under the same name. They arrive while A still
// converts the first (held on purpose): each job's output is its own
// picture (the red scene's red, the blue scene's blue), no frame fails for
// want of its image, and each is rendered once.
TEST_F(FarmFaultsTest, ImagesOfTheSameNameFromTwoHelpersEachReachTheirOwnJob) {
  fRoot.WriteFile("red.dv3", "red\n");
  fRoot.WriteFile("blue.dv3", "blue\n");
  const std::string hold = fRoot.File("hold");
  fRoot.WriteFile("hold", "");
  fSettings.holdConversions = hold;
  QueueProcess* a = Add(0, 3);
  fSettings.holdConversions.clear();
  QueueProcess* b = Add(1, 3, {"wait_release", "colour_by_scene"});
  QueueProcess* c = Add(2, 3, {"wait_release", "colour_by_scene"});
  for (QueueProcess* q : {a, b, c}) ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("red.dv3"), 1, 1, fRoot.File("out/red.png")));
  ASSERT_TRUE(a->Submit(fRoot.File("blue.dv3"), 1, 1, fRoot.File("out/blue.png")));
  // Each helper holds one of the frames (a helper that renders takes no
  // second one).
  ASSERT_TRUE(b->WaitForLog("render waiting", 60.0, true)) << Logs();
  ASSERT_TRUE(c->WaitForLog("render waiting", 60.0, true)) << Logs();
  for (QueueProcess* q : {b, c}) {
    std::ofstream release(q->NodeFolder() + "/release");
  }
  const double start = qunet::Seconds();
  while (qunet::CountOf(a->Log(), "received successfully") < 2 && qunet::Seconds() - start < 60.0) usleep(20000);
  ASSERT_EQ(2u, qunet::CountOf(a->Log(), "received successfully")) << Logs();
  ASSERT_EQ(unlink(hold.c_str()), 0);
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/red"), 1, 1, ".png", 60.0)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/blue"), 1, 1, ".png", 60.0)) << Logs();
  EXPECT_TRUE(a->WaitForLog("Remoted frame completed successfully: frame 1", 20.0)) << Logs();
  ExpectDone(a, 2);

  ExpectFrameIn(fRoot.File("out/red"), 0, Logs());
  ExpectFrameIn(fRoot.File("out/blue"), 2, Logs());
  EXPECT_EQ(std::string::npos, a->Log().find("could not be written")) << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("Remoted frame failed")) << Logs();
  EXPECT_EQ(2u, qunet::CountOf(b->NodeLog() + c->NodeLog(), "render done")) << Logs();
}

// A is stopped (SIGTERM) while B renders the first of its two jobs' frames
// and started again at once; it renders both jobs itself. The image B then
// sends for the frame of the earlier run lands nowhere: each job's output
// is its own picture (red, blue), and the frame counts as rendered here.
TEST_F(FarmFaultsTest, AnImageForAFrameOfTheRunBeforeARestartLandsInNoJob) {
  fRoot.WriteFile("red.dv3", "red\n");
  fRoot.WriteFile("blue.dv3", "blue\n");
  QueueProcess* a = Add(0, 2, {"colour_by_scene"});
  QueueProcess* b = Add(1, 2, {"wait_release", "colour_by_scene"});
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("red.dv3"), 1, 1, fRoot.File("out/red.png")));
  ASSERT_TRUE(a->Submit(fRoot.File("blue.dv3"), 1, 1, fRoot.File("out/blue.png")));
  ASSERT_TRUE(b->WaitForLog("render waiting red 0", 60.0, true)) << Logs();
  ASSERT_TRUE(a->Terminate(20.0)) << Logs();
  ASSERT_TRUE(a->Start()) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/red"), 1, 1, ".png", 60.0)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/blue"), 1, 1, ".png", 60.0)) << Logs();
  ExpectDone(a, 2);
  { std::ofstream release(b->NodeFolder() + "/release"); }
  ASSERT_TRUE(b->WaitForLog("Final image transfer of frame 1 to", 30.0)) << Logs();
  const std::string empty = "<queueInfo><launchLocal>1</launchLocal><launchRemote>1</launchRemote></queueInfo>";
  EXPECT_TRUE(b->WaitForInfo(empty, 20.0)) << b->Info();
  ExpectFrameIn(fRoot.File("out/red"), 0, Logs());
  ExpectFrameIn(fRoot.File("out/blue"), 2, Logs());
  EXPECT_EQ(std::string::npos, a->Log().find("Remoted frame completed successfully")) << Logs();
  ExpectDone(a, 2);
}

// Two jobs whose scenes have the same file name in two folders name their
// frames' files alike in the temporary folder. While the first job's frame
// renders here (its node holds until released), the second job's frame 1 is
// not prepared for another queue over the first's files: the first frame
// renders its own scene (red), the second job its own (blue), neither fails,
// and each is rendered once.
TEST_F(FarmFaultsTest, JobsWhoseScenesShareAFileNameKeepTheirFramesFilesApart) {
  mkdir(fRoot.File("a").c_str(), 0700);
  mkdir(fRoot.File("b").c_str(), 0700);
  fRoot.WriteFile("a/shot.dv3", "red\n");
  fRoot.WriteFile("b/shot.dv3", "blue\n");
  QueueProcess* a = Add(0, 2, {"wait_release", "colour_by_scene"});
  QueueProcess* b = Add(1, 2, {"colour_by_scene"});
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("a/shot.dv3"), 1, 1, fRoot.File("out/a.png")));
  ASSERT_TRUE(a->WaitForLog("render waiting", 60.0, true)) << Logs();
  ASSERT_TRUE(a->Submit(fRoot.File("b/shot.dv3"), 1, 1, fRoot.File("out/b.png")));
  // The second job's frame is either held back here or rendered by B.
  const double start = qunet::Seconds();
  while (a->Log().find("whose scene has the same file name") == std::string::npos &&
         b->NodeLog().find("render done") == std::string::npos && qunet::Seconds() - start < 60.0)
    usleep(20000);
  {
    std::ofstream release(a->NodeFolder() + "/release");
  }
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/a"), 1, 1, ".png", 60.0)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/b"), 1, 1, ".png", 60.0)) << Logs();
  ExpectDone(a, 2);

  ExpectFrameIn(fRoot.File("out/a"), 0, Logs());
  ExpectFrameIn(fRoot.File("out/b"), 2, Logs());
  EXPECT_EQ(std::string::npos, (a->Log() + b->Log()).find("Render failed")) << Logs();
  EXPECT_EQ(2u, qunet::CountOf(a->NodeLog() + b->NodeLog(), "render done")) << Logs();
  EXPECT_EQ(1u, qunet::CountOf(a->Log(), "Frame 1 of queue entry id 2 waits before it is handed out: frame 1 of "
                                          "queue entry id 1, whose scene has the same file name"))
      << Logs();
}

// Two queues each hand out a job of a scene named shot.dv3 (one red, one
// blue) at the same moment, to the helpers they share; every queue renders
// by the scene it is sent. The frames' files have the same names on every
// helper, and none lands in the other job's frame: each job's output is its
// own scene's colour, and no frame fails.
TEST_F(FarmFaultsTest, SameNamedScenesFromTwoQueuesEachRenderTheirOwn) {
  mkdir(fRoot.File("a").c_str(), 0700);
  mkdir(fRoot.File("b").c_str(), 0700);
  fRoot.WriteFile("a/shot.dv3", "red\n");
  fRoot.WriteFile("b/shot.dv3", "blue\n");
  QueueProcess* a1 = Add(0, 3, {"colour_by_scene"});
  QueueProcess* a2 = Add(1, 3, {"colour_by_scene"});
  QueueProcess* b = Add(2, 3, {"colour_by_scene"});
  for (QueueProcess* q : {a1, a2, b}) ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(RendersNothingItself(a1)) << a1->Log();
  ASSERT_TRUE(RendersNothingItself(a2)) << a2->Log();
  ASSERT_TRUE(a1->Submit(fRoot.File("a/shot.dv3"), 1, 1, fRoot.File("out/a.png")));
  ASSERT_TRUE(a2->Submit(fRoot.File("b/shot.dv3"), 1, 1, fRoot.File("out/b.png")));
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/a"), 1, 1, ".png", 90.0)) << Logs();
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/b"), 1, 1, ".png", 90.0)) << Logs();
  ExpectDone(a1, 1);
  ExpectDone(a2, 1);
  ExpectFrameIn(fRoot.File("out/a"), 0, Logs());
  ExpectFrameIn(fRoot.File("out/b"), 2, Logs());
  const std::string all = a1->Log() + a2->Log() + b->Log();
  // Both frames' files travelled to the queue that rendered them.
  EXPECT_LE(2u, qunet::CountOf(all, "XML file will be ")) << Logs();
  EXPECT_EQ(std::string::npos, all.find("Render failed")) << Logs();
  EXPECT_EQ(std::string::npos, all.find("Remoted frame failed")) << Logs();
}

// A job rendered again into the outputs of an earlier run (the scene
// changed from red to blue meanwhile) replaces each frame's output, in every
// format the queue writes, and no frame fails for the file that is there.
TEST_F(FarmFaultsTest, AJobRenderedAgainReplacesItsEarlierOutputsInEveryFormat) {
  QueueProcess* a = Add(0, 1, {"colour_by_scene"});
  ASSERT_TRUE(a->Start()) << a->Log();
  const char* const kExtensions[] = {".exr", ".png", ".psd", ".hdr"};
  auto submitAll = [&] {
    for (const char* extension : kExtensions)
      ASSERT_TRUE(a->Submit(fRoot.File("shot.dv3"), 1, 1, fRoot.File("out/again") + extension)) << extension;
  };
  auto waitDone = [&](size_t jobs) {
    const double start = qunet::Seconds();
    while (qunet::CountOf(a->Info(), "<status>") != jobs && qunet::Seconds() - start < 90.0) usleep(100000);
    while (qunet::CountOf(a->Info(), "<status>Done</status>") + qunet::CountOf(a->Info(), "<status>Failed</status>") <
               jobs &&
           qunet::Seconds() - start < 90.0)
      usleep(100000);
  };
  fRoot.WriteFile("shot.dv3", "red\n");
  submitAll();
  waitDone(4);
  ASSERT_EQ(4u, qunet::CountOf(a->Info(), "<status>Done</status>")) << a->Info() << Logs();
  std::vector<std::string> first;
  for (const char* extension : kExtensions)
    first.push_back(qunet::ReadAll(qunet::FrameOutput(fRoot.File("out/again"), 1, extension)));

  fRoot.WriteFile("shot.dv3", "blue\n");
  submitAll();
  waitDone(8);
  EXPECT_EQ(8u, qunet::CountOf(a->Info(), "<status>Done</status>")) << a->Info() << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("could not be written")) << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("Render failed")) << Logs();
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(kExtensions[i]);
    const std::string again = qunet::ReadAll(qunet::FrameOutput(fRoot.File("out/again"), 1, kExtensions[i]));
    EXPECT_FALSE(first[i].empty());
    EXPECT_FALSE(again.empty());
    EXPECT_NE(first[i], again) << "the first run's output is still there";
  }
  const std::vector<int> blue = TopLeftColour(qunet::FrameOutput(fRoot.File("out/again"), 1, ".png"));
  EXPECT_GT(blue[2], 200) << blue[0] << " " << blue[1] << " " << blue[2];
}

// The description the stand-in parse node writes for a frame of a scene
// whose first line is text (as its ScanlineState does).
std::string StandInDescription(const std::string& text) {
  return "<?xml version=\"1.0\"?>\n<TindrelRender>\n  <displayName val=\"/display/out.tif\"/>\n"
         "  <numThreads val=\"1\"/>\n  <sceneText val=\"" +
         text +
         "\"/>\n  <shaderNode>\n    <inputName val=\"Image_Source\"/>\n"
         "    <theString val=\"/textures/wood.png\"/>\n  </shaderNode>\n</TindrelRender>\n";
}

// A frame's files whose transfer broke off leave nothing behind that a
// later frame of the same names could be taken for: here a peer (this test)
// hands B frame 1 of a scene named shot and sends its whole description,
// of the very size the blue scene's will have, then breaks the conversation
// off. A's job of another shot.dv3 (blue) then sends B its frame 1: B takes
// the description A sends, and renders blue.
TEST_F(FarmFaultsTest, FilesOfAFrameWhoseTransferBrokeOffAreNotTakenForAnotherJobs) {
  fSettings.key.clear();
  mkdir(fRoot.File("b").c_str(), 0700);
  fRoot.WriteFile("b/shot.dv3", "blue\n");
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2, {"colour_by_scene"});
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  {
    std::string why;
    const int fd = qunet::OpenFrameTransfer(b->Address(), "/elsewhere/shot.dv3", &why);
    ASSERT_GE(fd, 0) << why << "\n" << b->Log();
    QUSocketStream stream(fd, 10.0);
    qunet::Conversation peer(stream);
    // The stand-in names frame 1's files after the frame the node is asked
    // for, 0.
    const std::string name = "shot 0.xml";
    const std::string stale = StandInDescription("redd");
    ASSERT_EQ(StandInDescription("blue").size(), stale.size());
    ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUKindJobFiles)) + static_cast<char>(kQUJobFileRequest)));
    ASSERT_EQ(kQUReadySameFile, peer.Next());
    ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUFileFollows)) + BigEndian(name.size(), 4) + name +
                          BigEndian(stale.size(), 8)));
    ASSERT_EQ(kQUSendData, peer.Next());
    ASSERT_TRUE(peer.Send(BigEndian(stale.size(), 4) + stale));
    ASSERT_EQ(kQUChunkReceived, peer.Next());
    ASSERT_TRUE(peer.Send(BigEndian(0, 4)));
    ASSERT_EQ(kQUReadySameFile, peer.Next());
    // Then the conversation breaks off in the middle of the next file.
    ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUFileFollows)) + BigEndian(10, 4) + "shot 0.obj"));
  }
  ASSERT_TRUE(b->WaitForLog("Could not receive the files of frame 1", 20.0)) << b->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("b/shot.dv3"), 1, 1, fRoot.File("out/b.png")));
  ASSERT_TRUE(qunet::WaitForOutputs(fRoot.File("out/b"), 1, 1, ".png", 60.0)) << Logs();
  ExpectFrameIn(fRoot.File("out/b"), 2, Logs());
  EXPECT_EQ(std::string::npos, b->Log().find("shot 0.xml already here")) << Logs();
}

// Two jobs that write the same output file: the second is taken as asked,
// with a warning in the log.
TEST_F(FarmFaultsTest, TwoJobsWithTheSameOutputFileGetAWarning) {
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(RendersNothingItself(a)) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 2, fRoot.File("out/same.png")));
  ASSERT_TRUE(a->Submit(fRoot.File("broken.dv3"), 1, 2, fRoot.File("out/other.png")));
  EXPECT_FALSE(a->WaitForLog("writes the same output file", 1.0)) << a->Log();
  const std::string answer = RawCall(
      a->Address(), MethodCall("NewQueueEntry", Str(fRoot.File("scene.dv3")) + Str(fRoot.File("scene.dv3")) + I4("5") +
                                                    I4("6") + I4("1") + I4("64") + I4("48") +
                                                    Str(fRoot.File("out/same.png"))));
  EXPECT_NE(std::string::npos, answer.find("<i4>1</i4>")) << "the answer is the usual one:\n" << answer;
  EXPECT_EQ(std::string::npos, answer.find("faultCode")) << answer;
  EXPECT_TRUE(a->WaitForLog("Queue entry id 3 writes the same output file " + fRoot.File("out/same.png") +
                                " as queue entry id 1",
                            10.0))
      << a->Log();
  EXPECT_TRUE(a->WaitForInfo("<entryID>3</entryID>", 10.0)) << a->Info();
}

// The render port held by another program when a frame starts: the render
// node's own bind finds it taken (no check before the start that another
// program could slip past), the holder is waited out, and the frame renders
// once the port is free.
TEST_F(FarmFaultsTest, ARenderPortHeldByAnotherProgramIsWaitedOut) {
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  const int holder = BListenTcp(a->Address().c_str(), kQURenderNodePort, true, nullptr);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/port.png")));
  EXPECT_TRUE(a->WaitForLog("render cannot listen", 60.0, true)) << Logs();
  EXPECT_TRUE(a->WaitForLog("Render port 4415 is in use", 10.0)) << Logs();
  // Held until the queue has started its node again and found the port
  // still taken: the frame is waited out through more than one try.
  const double held = qunet::Seconds();
  while (qunet::CountOf(a->NodeLog(), "render cannot listen") < 2 && qunet::Seconds() - held < 60.0) usleep(20000);
  EXPECT_LE(2u, qunet::CountOf(a->NodeLog(), "render cannot listen")) << Logs();
  close(holder);
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/port"), 1, 1, ".png", 60.0)) << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("failed for frame 1")) << "not a failed try:\n" << Logs();
}

// Another program's parse node (a stand-in started by the test on the
// queue's address) holds the parse port. The queue's own parse run keeps
// trying to listen for seconds before it gives up; all that time the other
// node gets none of the queue's calls: no frame request, and no "job done"
// when the queue shuts down while its own run still tries. The queue waits
// without a failed try and renders once the port is free.
TEST_F(FarmFaultsTest, AParseNodeOfAnotherProgramGetsNoneOfTheQueuesCalls) {
  QueueProcess* a = Add(0, 1);
  const std::string other = fRoot.File("other");
  mkdir(other.c_str(), 0700);
  const pid_t node = fork();
  ASSERT_GE(node, 0);
  if (node == 0) {
    setenv("DRAVO_FAKE_NODE_DIR", other.c_str(), 1);
    setenv("DRAVO_FAKE_NODE_ADDRESS", a->Address().c_str(), 1);
    const std::string scene = fRoot.File("scene.dv3");
    execl(DRAVO_FAKE_QUEUE_NODE_EXE, DRAVO_FAKE_QUEUE_NODE_EXE, other.c_str(), scene.c_str(), other.c_str(), "64",
          "48", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{node};
  const double start = qunet::Seconds();
  int probe = -1;
  while ((probe = QUConnectTcp(a->Address(), kQUParseNodePort, "", 1.0)) < 0 && qunet::Seconds() - start < 20.0)
    usleep(20000);
  ASSERT_GE(probe, 0) << qunet::ReadAll(other + "/log");
  close(probe);
  const auto otherLog = [&] { return qunet::ReadAll(other + "/log"); };

  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/other.png")));
  ASSERT_TRUE(a->WaitForLog("Parse port 11525 is in use by another program; waiting for it", 60.0)) << Logs();
  EXPECT_EQ(std::string::npos, otherLog().find("request")) << otherLog() << Logs();
  // Shut down while its next parse run still tries to listen.
  const double waiting = qunet::Seconds();
  while (qunet::CountOf(a->NodeLog(), "parse scene\n") < 2 && qunet::Seconds() - waiting < 30.0) usleep(20000);
  ASSERT_EQ(2u, qunet::CountOf(a->NodeLog(), "parse scene\n")) << Logs();
  EXPECT_TRUE(a->Terminate(30.0)) << Logs();
  EXPECT_EQ(waitpid(node, nullptr, WNOHANG), 0) << "the other node ended\n" << otherLog();
  EXPECT_EQ(std::string::npos, otherLog().find("request")) << otherLog() << Logs();
  EXPECT_EQ(std::string::npos, otherLog().find("entry done")) << otherLog() << Logs();

  // Started again, the queue waits for the port again; freed, its frame renders.
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(a->WaitForLog("Parse port 11525 is in use by another program; waiting for it", 60.0)) << Logs();
  kill(node, SIGKILL);
  waitpid(node, nullptr, 0);
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/other"), 1, 1, ".png", 60.0)) << Logs();
  for (const char* failure : {"the frame failed", "Render failed for frame", "stayed in use"})
    EXPECT_EQ(std::string::npos, a->Log().find(failure)) << "no failed try:\n" << Logs();
  EXPECT_EQ(std::string::npos, otherLog().find("request")) << otherLog();
}

}  // namespace
