// What the queue says to another queue: handing a frame over and reporting a
// frame rendered on its behalf. A stand-in queue answers on the loopback
// command port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <XmlRpc.h>

#include "ExrFixture.h"
#include "QueueProcesses.h"
#include "QueueTestSupport.h"

namespace {

using qutest::RecordingServer;

// Another queue's command server: records the calls it gets and answers
// "RequestRemoteQueueEntry" as told.
class StandInQueue {
 public:
  enum Answer { kId, kFault, kNotAnArray };

  StandInQueue() : fRequest("RequestRemoteQueueEntry", this), fComplete("RemotedEntryComplete", this) {}
  ~StandInQueue() { Stop(); }

  bool Start() {
    if (!fServer.bindAndListen(kQUCommandPort)) return false;
    fThread = std::thread([this] {
      while (!fStop) fServer.work(0.02);
    });
    return true;
  }
  void Stop() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
    fServer.shutdown();
  }

  std::vector<XmlRpc::XmlRpcValue> Calls(const std::string& method) {
    std::lock_guard<std::mutex> lock(fMutex);
    return method == "RequestRemoteQueueEntry" ? fRequests : fCompletions;
  }

  Answer answer = kId;
  int answerId = 17;

 private:
  struct Method : XmlRpc::XmlRpcServerMethod {
    Method(const char* name, StandInQueue* owner) : XmlRpcServerMethod(name, &owner->fServer), fOwner(owner) {}
    void execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result) override {
      std::lock_guard<std::mutex> lock(fOwner->fMutex);
      if (name() == "RemotedEntryComplete") {
        fOwner->fCompletions.push_back(params);
        result[0] = 1;
        return;
      }
      fOwner->fRequests.push_back(params);
      if (fOwner->answer == kFault) throw XmlRpc::XmlRpcException("refused");
      if (fOwner->answer == kNotAnArray) {
        result = std::string("seventeen");
        return;
      }
      result[0] = fOwner->answerId;
    }
    StandInQueue* fOwner;
  };

  XmlRpc::XmlRpcServer fServer;
  Method fRequest;
  Method fComplete;
  std::thread fThread;
  std::atomic<bool> fStop{false};
  std::mutex fMutex;
  std::vector<XmlRpc::XmlRpcValue> fRequests;
  std::vector<XmlRpc::XmlRpcValue> fCompletions;
};

class QURemoteTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    qutest::QueueTest::SetUp();
    ASSERT_EQ(0, s.InitServer());
    scene = Scene("a.dv3");
    QUEntry* e = Job(scene, 1, 2);
    e->mDocumentFile = "the doc.dvz";
    e->mWidth = 320;
    e->mHeight = 200;
    s.AddNewEntry(e, false);
    // Nothing may render here: the pulse offers the job to other queues.
    s.SetLocalLaunching(false);
    s.DoPulse();
    ASSERT_EQ(e, s.HandOffEntry());
  }
  void TearDown() override { s.Shutdown(); }

  // Another queue at the loopback address has answered the query: the
  // frame goes on offer to it, its answer not waited for.
  void Offer() {
    wxThreadEvent* available = new wxThreadEvent(wxEVT_QUEUE_SERVER_EVENT, kQUEventAvailable);
    available->SetString("127.0.0.1");
    s.QueueEvent(available);
    qutest::Drain();
  }
  // The same, and its answer taken.
  void HandOff() {
    Offer();
    qutest::DrainOffer(s);
  }
  // A queue at the loopback address that takes calls and never answers:
  // its listening socket, or -1 when the command port is taken.
  static int SilentQueue() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(kQUCommandPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  QUFrameTask* Frame1() { return s.GetEntryByID(1)->mFrameRange.Task(1); }

  RecordingServer s;
  std::string scene;
};

TEST_F(QURemoteTest, RequestCarriesSevenParametersAndAcceptsTheId) {
  StandInQueue other;
  ASSERT_TRUE(other.Start()) << "the command port 4418 is taken";
  HandOff();
  other.Stop();
  const std::vector<XmlRpc::XmlRpcValue> calls = other.Calls("RequestRemoteQueueEntry");
  ASSERT_EQ(1u, calls.size());
  XmlRpc::XmlRpcValue p = calls[0];
  ASSERT_EQ(7, p.size());
  EXPECT_EQ(scene, std::string(p[0]));
  EXPECT_EQ("the doc.dvz", std::string(p[1]));
  EXPECT_EQ(1, int(p[2]));
  EXPECT_EQ(1, int(p[3]));
  EXPECT_EQ(320, int(p[4]));
  EXPECT_EQ(200, int(p[5]));
  EXPECT_EQ(2, int(p[6]));

  QUFrameTask* t = Frame1();
  EXPECT_EQ(kQUTaskRunning, t->mState);
  EXPECT_EQ("127.0.0.1", std::string(t->mHost.c_str()));
  EXPECT_EQ(17, t->mHostEntryID);
  EXPECT_EQ(1, t->mEntryID);
  EXPECT_EQ(4418, t->mPort);
  EXPECT_EQ(1, s.GetEntryByID(1)->mRemoteTasks.GetCount());
  EXPECT_EQ(nullptr, s.HandOffEntry());
  EXPECT_TRUE(s.Logged("...new Queue Entry ID 17.\n"));
  // A remote frame holds no local render slot.
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
}

TEST_F(QURemoteTest, AnIdOfZeroIsLoggedAndAccepted) {
  StandInQueue other;
  other.answerId = 0;
  ASSERT_TRUE(other.Start()) << "the command port 4418 is taken";
  HandOff();
  EXPECT_TRUE(s.Logged("Remote Queue at 127.0.0.1 returned 0 as entry ID.\n"));
  EXPECT_EQ(kQUTaskRunning, Frame1()->mState);
  EXPECT_EQ(0, Frame1()->mHostEntryID);
}

TEST_F(QURemoteTest, RefusalsAndFailuresLeaveTheFrameWaiting) {
  struct Case {
    const char* what;
    StandInQueue::Answer answer;
    int id;
  };
  const std::vector<Case> cases = {
      {"declined", StandInQueue::kId, -1},
      {"fault", StandInQueue::kFault, 0},
      {"no array", StandInQueue::kNotAnArray, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.DoPulse();  // the job is offered again
    ASSERT_NE(nullptr, s.HandOffEntry());
    StandInQueue other;
    other.answer = c.answer;
    other.answerId = c.id;
    ASSERT_TRUE(other.Start()) << "the command port 4418 is taken";
    HandOff();
    other.Stop();
    EXPECT_EQ(1u, other.Calls("RequestRemoteQueueEntry").size());
    EXPECT_EQ(kQUTaskWaiting, Frame1()->mState);
    EXPECT_EQ(0, s.GetEntryByID(1)->mRemoteTasks.GetCount());
    EXPECT_TRUE(s.Logged("  ...but failed creating Queue Entry.\n"));
    EXPECT_EQ(1, s.AvailabilityWanted());
    // The launcher, held for the frame while it was on offer, is free again.
    EXPECT_EQ(nullptr, s.LauncherEntry());
    EXPECT_EQ(nullptr, s.GetEntryByID(1)->LauncherTask());
  }
  // Nobody listening at all.
  s.DoPulse();
  HandOff();
  EXPECT_EQ(kQUTaskWaiting, Frame1()->mState);
}

// A queue that takes the call and never answers: the call gives up after its
// time-out (15 seconds), and the frame is not counted as handed over.
TEST_F(QURemoteTest, ATimeOutLeavesTheFrameWaiting) {
  const int fd = SilentQueue();
  ASSERT_GE(fd, 0) << "the command port 4418 is taken";
  HandOff();
  close(fd);
  EXPECT_EQ(kQUTaskWaiting, Frame1()->mState);
  EXPECT_EQ(0, s.GetEntryByID(1)->mRemoteTasks.GetCount());
}

// The job goes while its frame is on offer to a queue that takes the call
// and has not answered yet: its answer, when it comes, ends the hand-off
// and finds nothing of the job.
TEST_F(QURemoteTest, AJobThatGoesWhileItsFrameIsOnOfferEndsTheHandOff) {
  const int fd = SilentQueue();
  ASSERT_GE(fd, 0) << "the command port 4418 is taken";
  Offer();
  ASSERT_TRUE(s.OfferInFlight());
  EXPECT_EQ(s.GetEntryByID(1), s.LauncherEntry());
  const int call = accept(fd, nullptr, nullptr);
  ASSERT_GE(call, 0);
  s.RemoveEntry(1, true);
  close(call);
  close(fd);
  qutest::DrainOffer(s);
  EXPECT_FALSE(s.HandOffInProgress());
  EXPECT_EQ(nullptr, s.HandOffEntry());
  EXPECT_EQ(nullptr, s.LauncherEntry());
  EXPECT_TRUE(s.Logged("  ...but failed creating Queue Entry.\n"));
}

// The job was chosen for hand-off while it waited, and was suspended or
// failed before another queue answered: no frame of it is offered, and the
// next pulse offers the next job instead.
TEST_F(QURemoteTest, AJobHeldAfterItWasChosenForHandOffOffersNoFrame) {
  struct Case {
    const char* what;
    void (*hold)(QUServer&, QUEntry*);
  };
  const std::vector<Case> cases = {
      {"suspended", [](QUServer& server, QUEntry* e) { server.SuspendResumeEntry(e->mID, false, true); }},
      {"failed", [](QUServer&, QUEntry* e) { e->MarkFailed("a test holds it"); }},
  };
  s.AddNewEntry(Job(scene, 1, 1), false);
  StandInQueue other;
  ASSERT_TRUE(other.Start()) << "the command port 4418 is taken";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QUEntry* e = s.GetEntryByID(1);
    ASSERT_EQ(e, s.HandOffEntry());
    s.EnterEntriesCriticalSection();
    c.hold(s, e);
    s.LeaveEntriesCriticalSection();
    HandOff();
    EXPECT_EQ(0u, other.Calls("RequestRemoteQueueEntry").size());
    EXPECT_EQ(kQUTaskWaiting, Frame1()->mState);
    EXPECT_EQ(0, e->mRemoteTasks.GetCount());
    EXPECT_EQ(nullptr, s.LauncherEntry());
    s.DoPulse();
    EXPECT_EQ(s.GetEntryByID(2), s.HandOffEntry());
    // Back as it was for the next case.
    s.SuspendResumeEntry(1, true, false);
    s.ClearHandOffEntry(s.GetEntryByID(2));
    s.DoPulse();
  }
  other.Stop();
}

// "Send Jobs to Network" switched off after the queue chose a job for
// another queue: no more queries go out, an answer to an earlier one (taken
// before the switch or after it) gets no frame, and the frame waits here.
TEST_F(QURemoteTest, RemoteLaunchingSwitchedOffAfterTheChoiceHandsNoFrameOut) {
  struct Case {
    const char* what;
    bool answeredFirst;  // the answer was taken before the switch
  };
  const std::vector<Case> cases = {{"answer after the switch", false}, {"answer taken before it", true}};
  StandInQueue other;
  ASSERT_TRUE(other.Start()) << "the command port 4418 is taken";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.SetRemoteLaunching(true);
    s.DoPulse();
    ASSERT_EQ(s.GetEntryByID(1), s.HandOffEntry());
    ASSERT_EQ(1, s.AvailabilityWanted());
    if (c.answeredFirst) {
      ASSERT_TRUE(s.OnAvailable(BString("127.0.0.1")));
      s.SetRemoteLaunching(false);
    } else {
      s.SetRemoteLaunching(false);
      const int queries = s.queries;
      s.DoPulse();
      EXPECT_EQ(queries, s.queries);
      EXPECT_EQ(nullptr, s.HandOffEntry());
      EXPECT_FALSE(s.OnAvailable(BString("127.0.0.1")));
    }
    qutest::DrainOffer(s);
    EXPECT_EQ(0u, other.Calls("RequestRemoteQueueEntry").size());
    EXPECT_EQ(kQUTaskWaiting, Frame1()->mState);
    EXPECT_EQ(0, s.GetEntryByID(1)->mRemoteTasks.GetCount());
    EXPECT_EQ(nullptr, s.HandOffEntry());
    EXPECT_FALSE(s.HandOffInProgress());
    EXPECT_EQ(nullptr, s.LauncherEntry());
    // Nor does a later pulse choose it again.
    s.DoPulse();
    EXPECT_EQ(nullptr, s.HandOffEntry());
  }
  other.Stop();
}

// The jobs are reordered while a frame is on offer to a queue that has not
// answered yet, and the local render slot is free: the frame on offer is
// not started here meanwhile, and the queue's yes hands it out once.
TEST_F(QURemoteTest, AReorderWhileAFrameIsOnOfferStartsThatFrameNowhereElse) {
  const int fd = SilentQueue();
  ASSERT_GE(fd, 0) << "the command port 4418 is taken";
  const int beta = s.AddNewEntry(Job(Scene("b.dv3"), 1, 1), false);
  Offer();
  ASSERT_TRUE(s.OfferInFlight());
  // Beta is moved ahead of alpha and then held; alpha renders here again.
  s.SetEntryPriority(beta, 0);
  s.SetEntryPriority(1, 1);
  s.CleanupEntriesOrder();
  ASSERT_EQ(s.GetEntryByID(beta), s.FirstEntry());
  s.SuspendResumeEntry(beta, false, false);
  s.SetLocalLaunching(true);
  s.DoPulse();
  EXPECT_EQ(kQUTaskWaiting, Frame1()->mState) << "the frame on offer was started here";
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
  // The queue says yes.
  ASSERT_TRUE(qunet::AnswerOneCall(fd, 17, 10.0));
  close(fd);
  qutest::DrainOffer(s);
  QUEntry* alpha = s.GetEntryByID(1);
  EXPECT_EQ(kQUTaskRunning, Frame1()->mState);
  EXPECT_EQ("127.0.0.1", std::string(Frame1()->mHost.c_str()));
  EXPECT_EQ(1, alpha->mRemoteTasks.GetCount());
  EXPECT_EQ(0, alpha->mRunningTasks.GetCount()) << "the frame is out and renders here as well";
  // Its files are prepared for that queue.
  EXPECT_EQ(alpha, s.LauncherEntry());
  EXPECT_EQ(Frame1(), alpha->LauncherTask());
}

TEST_F(QURemoteTest, AFrameRenderedForAnotherQueueIsReportedBack) {
  StandInQueue other;
  ASSERT_TRUE(other.Start()) << "the command port 4418 is taken";
  // This queue's own one-frame job for the other queue's job 41, frame 6.
  QUEntry* received = Received(scene, 6, 41, "127.0.0.1");
  received->mState = kQUEntryHandedOut;
  const int id = s.AddNewEntry(received, false);
  QUFrameTask* t = received->mFrameRange.Task(6);
  t->SetRunning();
  t->mEntry = received;
  t->mEntryID = id;
  ASSERT_TRUE(s.TakeLocalRenderSlot(t));
  received->AddRunningTask(t);
  t->SetResultsSent();  // the final image went back

  QUFrameTaskCommandEvent* done = new QUFrameTaskCommandEvent(kQUEventTaskCompleted, t->Id());
  done->SetInt(0);
  s.QueueEvent(done);
  qutest::Drain();
  other.Stop();

  const std::vector<XmlRpc::XmlRpcValue> calls = other.Calls("RemotedEntryComplete");
  ASSERT_EQ(1u, calls.size());
  XmlRpc::XmlRpcValue p = calls[0];
  ASSERT_EQ(3, p.size());
  EXPECT_EQ(41, int(p[0]));
  EXPECT_EQ(6, int(p[1]));
  EXPECT_EQ(0, int(p[2]));
  EXPECT_TRUE(s.Logged("Final image sent successfully for frame 6\n"));
  EXPECT_TRUE(s.Logged("Returning Remoted result...\n"));
  // The finished job for the other queue is gone, and the slot is free.
  EXPECT_EQ(nullptr, s.GetEntryByID(id));
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
}

// The end of a render for another queue: a failed render sends back none of
// what it left (a partial tile file) and reports its own code; a finished
// one whose image cannot be sent (nobody takes it) reports the frame as not
// rendered, which costs it no try there.
TEST_F(QURemoteTest, ARenderForAnotherQueueReportsWhatBecameOfIt) {
  const struct {
    int render;
    int reported;
    bool sent;
  } cases[] = {{3, 3, false}, {0, kQUFrameNotRendered, true}};
  int job = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.render);
    StandInQueue other;
    ASSERT_TRUE(other.Start()) << "the command port 4418 is taken";
    QUEntry* received = Received(scene, 6, ++job, "127.0.0.1");
    received->mState = kQUEntryHandedOut;
    const int id = s.AddNewEntry(received, false);
    QUFrameTask* t = received->mFrameRange.Task(6);
    t->SetRunning();
    t->mEntry = received;
    t->mEntryID = id;
    ASSERT_TRUE(s.TakeLocalRenderSlot(t));
    received->AddRunningTask(t);
    const BPath image = t->RenderImageFileName();
    qutest::ExrFixture exr;
    exr.Write(image.GetFullPath());
    const int before = s.CountLogged("Starting final image transfer");
    const int unsent = s.CountLogged("The final image of frame 6 could not be sent to 127.0.0.1");
    const int failed = s.CountLogged("Render failed for frame 6\n");
    t->DoRenderDone(false, c.render);
    qutest::Drain();
    other.Stop();
    EXPECT_EQ(c.sent ? before + 1 : before, s.CountLogged("Starting final image transfer"));
    // The log says what became of the frame: a failed render is no image
    // that could not be sent.
    EXPECT_EQ(c.sent ? unsent + 1 : unsent,
              s.CountLogged("The final image of frame 6 could not be sent to 127.0.0.1"));
    EXPECT_EQ(c.sent ? failed : failed + 1, s.CountLogged("Render failed for frame 6\n"));
    EXPECT_FALSE(image.FileExists());
    const std::vector<XmlRpc::XmlRpcValue> calls = other.Calls("RemotedEntryComplete");
    ASSERT_EQ(1u, calls.size());
    XmlRpc::XmlRpcValue p = calls[0];
    ASSERT_EQ(3, p.size());
    EXPECT_EQ(job, int(p[0]));
    EXPECT_EQ(c.reported, int(p[2]));
    EXPECT_EQ(nullptr, s.GetEntryByID(id));
  }
  EXPECT_TRUE(s.Logged("Final image transfer of frame 6 to 127.0.0.1 failed"));
  EXPECT_FALSE(s.Logged("sent successfully"));
}

// The program's server sends its log lines and the pulse's status line to
// the main window.
class Window : public wxEvtHandler {
 public:
  Window() {
    Bind(wxEVT_QU_LOG_EVENT, [this](wxThreadEvent& e) { log.push_back(e.GetString().utf8_string()); });
    Bind(wxEVT_QU_PULSE_EVENT, [this](wxThreadEvent& e) {
      EXPECT_EQ(kQUMainWindowId, e.GetId());
      status.push_back(e.GetString().utf8_string());
    });
  }
  std::vector<std::string> log;
  std::vector<std::string> status;
};

class QUWindowTest : public qutest::QueueTest {};

TEST_F(QUWindowTest, StatusLineCountsOneToNineDots) {
  MyQUServer server;
  Window window;
  server.SetMainWindow(&window);
  server.DoHello();
  for (int i = 0; i < 10; ++i) server.DoServerPulse();
  qutest::Drain();
  ASSERT_EQ(10u, window.status.size());
  EXPECT_EQ("Cmd port 4418, discovery port 11523.\n", window.status[0]);
  EXPECT_EQ("Cmd port 4418, discovery port 11523.........\n", window.status[8]);
  EXPECT_EQ("Cmd port 4418, discovery port 11523.\n", window.status[9]);
  ASSERT_EQ(1u, window.log.size());
  EXPECT_EQ("Talking to Dravo.\n", window.log[0]);
  // Without a window the server stays quiet.
  MyQUServer alone;
  EXPECT_TRUE(alone.DoServerMsg(BString("x")));
}

}  // namespace
