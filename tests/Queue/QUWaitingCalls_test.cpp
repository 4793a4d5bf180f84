// Calls that wait on the command port: each call read is answered to the
// connection it came on, which newcomers never take from it, and only so many
// wait at once (the others are answered at once that the queue is busy).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QUFileTransfer.h"
#include "QUServerCommands.h"
#include "QueueProcesses.h"
#include "QueueTestSupport.h"

namespace {

// Counts the "Hello" calls that ran.
class HelloCountingServer : public qutest::RecordingServer {
 public:
  void DoHello() override { ++hellos; }
  std::atomic<int> hellos{0};
};

// One client connection that has sent a whole "Hello" and reads its answer.
struct Caller {
  int fd = -1;
  std::string answer;
  bool ended = false;  // the server closed the connection
};

std::string HelloRequest() {
  const std::string body =
      "<?xml version=\"1.0\"?><methodCall><methodName>Hello</methodName><params></params></methodCall>";
  return "POST /RPC2 HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool Send(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads whatever has come on each open connection, waiting up to ms.
void ReadAnswers(std::vector<Caller>& callers, int ms) {
  std::vector<pollfd> fds;
  for (const Caller& c : callers)
    if (!c.ended && c.fd >= 0) fds.push_back({c.fd, POLLIN, 0});
  if (fds.empty()) return;
  if (poll(fds.data(), fds.size(), ms) <= 0) return;
  for (Caller& c : callers) {
    if (c.ended || c.fd < 0) continue;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        c.answer.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.ended = true;
      break;
    }
  }
}

bool Greeted(const Caller& c) { return c.answer.find("Hi, client.") != std::string::npos; }
bool Busy(const Caller& c) { return c.answer.find("The queue is busy") != std::string::npos; }

class WaitingCallsTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    qutest::QueueTest::SetUp();
    fCommands.SetBindAddress("127.0.0.1");
    ASSERT_TRUE(fCommands.DoBegin());
  }
  void TearDown() override {
    for (Caller& c : fCallers)
      if (c.fd >= 0) close(c.fd);
  }
  // A new connection that sends one "Hello".
  void Call() {
    Caller c;
    c.fd = QUConnectTcp("127.0.0.1", fCommands.BoundPort(), "", 5.0);
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(Send(c.fd, HelloRequest()));
    fCallers.push_back(c);
  }
  int Count(bool (*what)(const Caller&)) const {
    int n = 0;
    for (const Caller& c : fCallers) n += what(c) ? 1 : 0;
    return n;
  }

  HelloCountingServer fServer;
  // Not the server's own command server: its calls run only when Work runs.
  QUServerCommands fCommands{&fServer, 0};
  std::vector<Caller> fCallers;
};

// Every place of the port is taken by a local program whose call waits for
// the queue's main thread, and then more callers come. The calls beyond the
// bound are answered at once as busy, the newcomers take the places of
// those, and every call that runs is answered to its caller: none runs for a
// connection that was dropped to make room.
TEST_F(WaitingCallsTest, NewcomersNeverTakeTheConnectionOfACallThatRuns) {
  const int places = static_cast<int>(QUServerCommands::kMaxConnections);
  const int bound = static_cast<int>(QUServerCommands::kMaxWaitingCalls);
  for (int i = 0; i < places; ++i) Call();
  // The calls beyond the bound are answered while nothing runs the others.
  const double start = qunet::Seconds();
  while (Count(Busy) < places - bound && qunet::Seconds() - start < 10.0) ReadAnswers(fCallers, 100);
  EXPECT_EQ(places - bound, Count(Busy));
  EXPECT_EQ(0, Count(Greeted));
  EXPECT_EQ(static_cast<size_t>(bound), fCommands.WaitingCalls());

  // Newcomers make room among the callers that have their answer.
  for (int i = 0; i < 8; ++i) Call();

  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      fCommands.Work();
      usleep(1000);
    }
  });
  const double started = qunet::Seconds();
  auto settled = [&] {
    for (const Caller& c : fCallers)
      if (!c.ended && !Greeted(c) && !Busy(c)) return false;
    return true;
  };
  while (!settled() && qunet::Seconds() - started < 20.0) ReadAnswers(fCallers, 100);
  stop = true;
  worker.join();
  ReadAnswers(fCallers, 0);

  EXPECT_EQ(fServer.hellos.load(), Count(Greeted)) << "each call that ran was answered to its caller";
  // Newcomers read once the waiting calls began to be answered are taken
  // too.
  EXPECT_GE(Count(Greeted), bound) << "every call that waited ran and was answered";
  EXPECT_EQ(0u, fCommands.WaitingCalls());
}

}  // namespace
