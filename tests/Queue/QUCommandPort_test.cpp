// The queue's command port as programs on its machine and other hosts use
// it: connection floods from another machine must neither end the queue nor
// keep the programs on its own machine out.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "QueueProcesses.h"
#include "TempFolder.h"

namespace {

using qunet::QueueProcess;

// Another machine: the namespace's address outside the loopback network.
const char kOtherHost[] = "192.0.2.1";

bool OtherHostUsable() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, kOtherHost, &a.sin_addr);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A process on "another host" that opens count connections to address:port
// and keeps them open, sending nothing, until it is killed. Its file limit
// is raised for them.
class IdleFlood {
 public:
  IdleFlood(const std::string& address, int port, int count) {
    int ready[2];
    if (pipe(ready) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, kOtherHost, &from.sin_addr);
    fPid = fork();
    if (fPid == 0) {
      // Only system calls from here on.
      close(ready[0]);
      rlimit files;
      if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t wanted = static_cast<rlim_t>(count) + 64;
        if (files.rlim_cur < wanted) files.rlim_cur = files.rlim_max < wanted ? files.rlim_max : wanted;
        setrlimit(RLIMIT_NOFILE, &files);
      }
      int opened = 0;
      for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) break;
        timeval wait = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
          close(fd);
          continue;
        }
        ++opened;
      }
      if (write(ready[1], &opened, sizeof opened) != sizeof opened) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    if (fPid < 0) {
      close(ready[0]);
      return;
    }
    pollfd p = {ready[0], POLLIN, 0};
    if (poll(&p, 1, 120000) == 1 && read(ready[0], &fOpened, sizeof fOpened) != sizeof fOpened) fOpened = -1;
    close(ready[0]);
  }
  ~IdleFlood() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;
  // How many connections were made; -1 before they all were.
  int Opened() const { return fOpened; }

 private:
  pid_t fPid = -1;
  int fOpened = -1;
};

class CommandPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
    if (!OtherHostUsable()) GTEST_SKIP() << "no address " << kOtherHost << " for another host";
    ASSERT_TRUE(fRoot.Ok());
    fSettings = qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_FAKE_QUEUE_NODE_EXE);
    fRoot.WriteFile("scene.dv3", "scene\n");
    mkdir(fRoot.File("out").c_str(), 0700);
  }

  // A local call and how long it took, in seconds (-1 when it failed).
  static double TimedHello(QueueProcess* q) {
    XmlRpc::XmlRpcValue none, result;
    const double start = qunet::Seconds();
    if (!q->Call("Hello", none, &result) || result.getType() != XmlRpc::XmlRpcValue::TypeString) return -1.0;
    return qunet::Seconds() - start;
  }

  testsupport::TempFolder fRoot{"dravo_command_port"};
  qunet::QueueSettings fSettings;
  qunet::QueueList fQueues;
};

// 1100 idle connections from another host once ended the queue ("bit out
// of range" of the library's select) or, with the common limit of 1024 open
// files, left it accepting nobody while they stayed open. Both: a queue
// started with 1024, and one with the test's own file limit.
TEST_F(CommandPortTest, IdleConnectionsFromAnotherHostLeaveTheQueueServingLocalCallers) {
  rlimit own;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &own));
  const rlim_t limits[] = {1024, own.rlim_cur};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("file limit " + std::to_string(limits[k]));
    QueueProcess* q = qunet::AddPeerQueue(fQueues, fRoot.File("q" + std::to_string(k)), k, 1, fSettings);
    // The queue takes the limit from the program that starts it.
    rlimit start = own;
    start.rlim_cur = std::min(limits[k], own.rlim_max);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &start));
    const bool started = q->Start();
    setrlimit(RLIMIT_NOFILE, &own);
    ASSERT_TRUE(started) << q->Log();
    IdleFlood flood(q->Address(), kQUCommandPort, 1100);
    EXPECT_EQ(1100, flood.Opened());
    ASSERT_TRUE(q->Alive()) << q->Log();
    // While the connections stay open, programs on this machine are served
    // at once, time and again.
    for (int i = 0; i < 5; ++i) {
      const double seconds = TimedHello(q);
      EXPECT_GE(seconds, 0.0) << "call " << i;
      EXPECT_LT(seconds, 5.0) << "call " << i;
    }
    EXPECT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/f.png")));
    EXPECT_TRUE(q->Alive()) << q->Log();
    q->Kill();
  }
}

// The file-transfer port took a thread and a descriptor for every
// connection: 1100 idle ones from another host left a queue started with
// 1024 open files unable to take a frame's files (or open anything) until
// they timed out a minute later. Now a handed frame's files reach it, it
// renders the frame and the image comes back, while they stay open.
TEST_F(CommandPortTest, IdleConnectionsToTheTransferPortLeaveHandedFramesTravelling) {
  fSettings.renderSeconds = 0.3;
  QueueProcess* a = qunet::AddPeerQueue(fQueues, fRoot.File("a"), 0, 2, fSettings);
  QueueProcess* b = qunet::AddPeerQueue(fQueues, fRoot.File("b"), 1, 2, fSettings);
  rlimit own;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &own));
  rlimit start = own;
  start.rlim_cur = std::min<rlim_t>(1024, own.rlim_max);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &start));
  const bool started = b->Start();
  setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_TRUE(started) << b->Log();
  ASSERT_TRUE(a->Start()) << a->Log();
  IdleFlood flood(b->Address(), kQUFileTransferPort, 1100);
  EXPECT_EQ(1100, flood.Opened());
  ASSERT_TRUE(b->Alive()) << b->Log();
  // A renders nothing itself: the frame goes to B, its files over B's
  // transfer port, its image back over A's.
  XmlRpc::XmlRpcValue off, result;
  off[0] = 0;
  ASSERT_TRUE(a->Call("SetLocalLaunching", off, &result));
  const double begin = qunet::Seconds();
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/handed.png")));
  // Well within the minute after which the idle connections would have
  // been closed anyway.
  EXPECT_TRUE(qunet::WaitForOutputs(fRoot.File("out/handed"), 1, 1, ".png", 40.0))
      << qunet::QueueLogs(fQueues, true);
  EXPECT_LT(qunet::Seconds() - begin, 40.0);
  EXPECT_NE(std::string::npos, b->Log().find("XML file will be")) << b->Log();
  EXPECT_TRUE(b->Alive()) << b->Log();
  EXPECT_GE(TimedHello(b), 0.0);
}

// Every call once waited for the queue's 100 ms timer: fifty calls in a row
// took five seconds. They are answered as they come (the bound is loose: it
// only tells a wait per call from none).
TEST_F(CommandPortTest, CallsAreAnsweredAsTheyComeNotOnTheQueuesTimer) {
  QueueProcess* q = qunet::AddPeerQueue(fQueues, fRoot.File("q0"), 0, 1, fSettings);
  ASSERT_TRUE(q->Start()) << q->Log();
  const double start = qunet::Seconds();
  int answered = 0;
  for (int i = 0; i < 50; ++i) {
    XmlRpc::XmlRpcValue none, result;
    if (q->Call(i % 2 == 0 ? "Hello" : "QueueIsSuspended", none, &result)) ++answered;
  }
  const double seconds = qunet::Seconds() - start;
  EXPECT_EQ(50, answered);
  EXPECT_LT(seconds, 2.5);
  // A job submitted goes into the list as before.
  EXPECT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/f.png")));
  EXPECT_TRUE(q->WaitForInfo("<entryID>1</entryID>", 10.0)) << q->Info();
}

// One damaged answer from the queue's parse run once ended the queue (a
// damaged base64 value made the library read through a null pointer; values
// nested deeper than its stack reaches overflowed it). The stand-in parse
// run answers every call with one XML-RPC value the library cannot read
// safely; the queue calls it for a job again and again.
TEST_F(CommandPortTest, DamagedAnswersFromTheParseRunDoNotEndTheQueue) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<value><array><data>";
  const struct {
    const char* what;
    std::string value;
  } cases[] = {{"damaged base64", "<value><base64/>aGZs</value>"},
               {"deep nesting", deep},
               {"integer past 32 bits", "<value><array><data><value><i4>4294967297</i4></value></data></array></value>"}};
  int k = 0;
  for (const auto& c : cases) {
    QueueProcess* q =
        qunet::AddPeerQueue(fQueues, fRoot.File("q" + std::to_string(k)), k, 1, fSettings, {"damaged_answers"});
    ++k;
    ASSERT_TRUE(q->Start()) << c.what << "\n" << q->Log();
    const std::string body = "<?xml version=\"1.0\"?><methodResponse><params><param>" + c.value +
                             "</param></params></methodResponse>";
    std::ofstream(q->NodeFolder() + "/damaged_answer", std::ios::binary)
        << "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-length: " << body.size() << "\r\n\r\n"
        << body;
    const double start = qunet::Seconds();
    EXPECT_TRUE(q->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("out/f.png"))) << c.what;
    while (qunet::CountOf(q->NodeLog(), "damaged answer") < 2 && qunet::Seconds() - start < 30.0) usleep(20000);
    EXPECT_GE(qunet::CountOf(q->NodeLog(), "damaged answer"), 2u) << c.what << "\n" << q->Log();
    EXPECT_TRUE(q->Alive()) << c.what << "\n" << q->Log();
    EXPECT_GE(TimedHello(q), 0.0) << c.what;
    q->Kill();
  }
}

}  // namespace
