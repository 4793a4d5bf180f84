// Discovery queries from a host that never answers: the queue (a separate
// process) answers each with a call to that host's command port, which
// accepts and then stays silent. Local programs' calls stay fast meanwhile.
// And a host that fills the discovery port with datagrams that are no
// queries keeps no real peer's query waiting.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <XmlRpc.h>

#include "BNetworkInterface.h"
#include "QUFileTransfer.h"
#include "QueueProcesses.h"
#include "TempFolder.h"

namespace {

uint32_t HostOrder(const std::string& dotted) {
  in_addr a;
  inet_pton(AF_INET, dotted.c_str(), &a);
  return ntohl(a.s_addr);
}

// A queue (the test host, with the fake render node) started at address,
// keeping its files under folder.
qunet::QueueProcess* StartQueue(qunet::QueueList& queues, const std::string& folder, const std::string& address) {
  qunet::QueueSettings settings;
  settings.hostExe = DRAVO_QUEUE_TEST_HOST_EXE;
  settings.nodeExe = DRAVO_FAKE_QUEUE_NODE_EXE;
  qunet::QueueProcess* queue = qunet::AddQueue(queues, folder, address, {}, settings);
  EXPECT_TRUE(queue->Start()) << queue->Log();
  return queue;
}

// Seconds one "Hello" from this machine takes; a negative value when it got
// no answer.
double TimedHello(const std::string& address) {
  const double start = qunet::Seconds();
  try {
    XmlRpc::XmlRpcClient client(address.c_str(), kQUCommandPort);
    XmlRpc::XmlRpcValue none, result;
    const bool ok = client.execute("Hello", none, result, 10.0) && !client.isFault();
    client.close();
    if (!ok) return -1.0;
  } catch (const XmlRpc::XmlRpcException&) {
    return -1.0;
  }
  return qunet::Seconds() - start;
}

TEST(DiscoveryFloodTest, AHostThatNeverAnswersLeavesLocalCallsFast) {
  if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
  testsupport::TempFolder root("dravo_discovery_flood");
  ASSERT_TRUE(root.Ok());
  const std::string queueAddress = qunet::Address(0);
  const std::string silent = qunet::Address(1);

  // The silent host: its command port takes connections (the system does,
  // up to the backlog) and never reads or answers them.
  const int listener = BListenTcp(silent.c_str(), kQUCommandPort, false, nullptr);
  ASSERT_GE(listener, 0);

  qunet::QueueList queues;
  qunet::QueueProcess* queue = StartQueue(queues, root.File("q"), queueAddress);
  ASSERT_TRUE(queue->WaitForLog("Queue host ready", 20)) << queue->Log();
  ASSERT_GT(TimedHello(queueAddress), 0.0);

  // One query a second from the silent host, as a queue looking for help
  // sends them.
  BNetworkInterface sender(kQUDiscoveryPort);
  ASSERT_TRUE(sender.OpenUnicast(HostOrder(silent)));
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread flood([&] {
    BNetworkMessage message;
    std::memset(&message, 0, sizeof message);
    message.type = kQUDiscoveryMessageType;
    message.senderAddress = HostOrder(silent);
    message.parameter = kQUCommandPort;
    std::snprintf(message.text, sizeof message.text, "Looking For Queue:%ld",
                  static_cast<long>(message.senderAddress));
    while (!stop) {
      sender.SendTo(&message, nullptr, HostOrder(queueAddress), kQUDiscoveryPort);
      ++sent;
      for (int i = 0; i < 10 && !stop; ++i) usleep(100000);
    }
  });

  // Hellos while the queue answers the queries: the first query shows in its
  // log, and they go on until a few more queries have come.
  const bool answering = queue->WaitForLog("Discovery query from " + silent, 20);
  std::vector<double> times;
  const int sentAtStart = sent.load();
  const double calling = qunet::Seconds();
  while ((sent.load() - sentAtStart < 5 || times.size() < 20) && times.size() < 200 &&
         qunet::Seconds() - calling < 30.0) {
    times.push_back(TimedHello(queueAddress));
    usleep(50000);
  }
  stop = true;
  flood.join();
  EXPECT_TRUE(answering) << queue->Log();

  ASSERT_FALSE(times.empty());
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double slowest = sorted.back();
  std::printf("local Hello during the queries: %zu calls, median %.1f ms, slowest %.1f ms\n", sorted.size(),
              median * 1000.0, slowest * 1000.0);
  ::testing::Test::RecordProperty("hello_median_ms", static_cast<int>(median * 1000.0));
  ::testing::Test::RecordProperty("hello_slowest_ms", static_cast<int>(slowest * 1000.0));
  for (double t : times) EXPECT_GT(t, 0.0) << "every Hello is answered";
  // The queue's own goal is 50 ms; the bound here leaves room for a loaded
  // machine while a 5 s stall still shows.
  EXPECT_LT(slowest, 0.75) << queue->Log();

  // At most one call to the silent host at a time, each waiting out its
  // time-out: the connections it made are few.
  int calls = 0;
  fcntl(listener, F_SETFL, O_NONBLOCK);
  for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) {
    ++calls;
    close(fd);
  }
  const double seconds = static_cast<double>(sent.load());
  EXPECT_LE(calls, static_cast<int>(seconds / 5.0) + 2) << sent.load() << " queries";
  close(listener);
  queue->Kill();
}

// A host sends the queue's discovery port datagrams of every kind that is
// no query to answer: damaged ones (too short for a header, a wrong
// checksum) and whole ones of another type. It has been at it for a while
// when a peer asks (a backlog of them waits, more than the test waits in
// seconds), and it goes on at a few a second. The peer still gets its answer,
// the queue's call to its command port.
TEST(DiscoveryFloodTest, DatagramsThatAreNoQueriesKeepNoPeersQueryWaiting) {
  if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
  testsupport::TempFolder root("dravo_discovery_junk");
  ASSERT_TRUE(root.Ok());
  const std::string queueAddress = qunet::Address(0);
  const std::string peer = qunet::Address(1);
  const std::string junkHost = qunet::Address(2);

  const int peerCommands = BListenTcp(peer.c_str(), kQUCommandPort, false, nullptr);
  ASSERT_GE(peerCommands, 0);

  qunet::QueueList queues;
  qunet::QueueProcess* queue = StartQueue(queues, root.File("q"), queueAddress);
  ASSERT_TRUE(queue->WaitForLog("Queue host ready", 20)) << queue->Log();

  // The junk host's raw socket (for the damaged datagrams) and its
  // discovery endpoint (for the whole ones of another type).
  const int raw = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(raw, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, junkHost.c_str(), &from.sin_addr);
  ASSERT_EQ(0, bind(raw, reinterpret_cast<sockaddr*>(&from), sizeof from));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kQUDiscoveryPort);
  inet_pton(AF_INET, queueAddress.c_str(), &to.sin_addr);
  BNetworkInterface junkEndpoint(kQUDiscoveryPort);
  ASSERT_TRUE(junkEndpoint.OpenUnicast(HostOrder(junkHost)));
  BNetworkMessage otherType;
  std::memset(&otherType, 0, sizeof otherType);
  otherType.type = kQUDiscoveryMessageType + 1;
  otherType.parameter = kQUCommandPort;
  std::snprintf(otherType.text, sizeof otherType.text, "Looking For Queue:%ld",
                static_cast<long>(HostOrder(junkHost)));
  const std::vector<std::string> damaged = {
      std::string(12, 'x'),                                    // shorter than a header
      std::string(BNetworkMessage::kHeaderSize, '\0'),         // a checksum that does not match
      std::string(BNetworkMessage::kHeaderSize + 40, '\x7f'),  // the same, with bytes after
  };
  int junkSent = 0;
  auto sendJunk = [&] {
    if (junkSent % 4 == 3) {
      junkEndpoint.SendTo(&otherType, nullptr, HostOrder(queueAddress), kQUDiscoveryPort);
    } else {
      const std::string& d = damaged[static_cast<size_t>(junkSent % 4) % damaged.size()];
      sendto(raw, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ++junkSent;
  };
  constexpr double kWaitSeconds = 30.0;
  for (int i = 0; i < 2 * static_cast<int>(kWaitSeconds); ++i) sendJunk();

  std::atomic<bool> stop{false};
  std::thread senders([&] {
    BNetworkInterface asking(kQUDiscoveryPort);
    if (!asking.OpenUnicast(HostOrder(peer))) return;
    BNetworkMessage query;
    std::memset(&query, 0, sizeof query);
    query.type = kQUDiscoveryMessageType;
    query.parameter = kQUCommandPort;
    std::snprintf(query.text, sizeof query.text, "Looking For Queue:%ld", static_cast<long>(HostOrder(peer)));
    // A query a second, as a queue looking for help sends them, and junk
    // five times as often.
    for (int tick = 0; !stop; ++tick) {
      if (tick % 5 == 0) asking.SendTo(&query, nullptr, HostOrder(queueAddress), kQUDiscoveryPort);
      sendJunk();
      for (int i = 0; i < 2 && !stop; ++i) usleep(100000);
    }
  });

  const bool answered = qunet::AnswerOneCall(peerCommands, 1, kWaitSeconds);
  stop = true;
  senders.join();
  EXPECT_TRUE(answered) << junkSent << " datagrams of junk\n" << queue->Log();
  close(raw);
  close(peerCommands);
  queue->Kill();
}

}  // namespace
