// The render node program's XML-RPC server under hostile or broken clients:
// numbers the library would wrap, and clients that send their requests a
// line at a time.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RenderNodeTestSupport.h"
#include "TempFolder.h"

namespace {

using namespace rnsupport;
using testsupport::TempFolder;
using XmlRpc::XmlRpcValue;

const int kParsePort = 11525;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServerFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/sdk/";
    for (const char* name : {"figure.obj", "box.obj"}) fFolder.WriteFile(name, ReadFile(data + name));
    fFolder.WriteFile("Walk.dv3", ReadFile(data + "sample.dv3"));
    mkdir(fFolder.File("out").c_str(), 0700);
    mkdir(fFolder.File("data").c_str(), 0700);
  }
  // The render node in parse mode on its port 11525, ready to talk.
  void StartParseNode() {
    fNode.reset(new Child(DRAVO_TDRENDER_EXE, {fFolder.Path(), fFolder.File("Walk.dv3"), fFolder.File("out")},
                          {"XDG_DATA_HOME=" + fFolder.File("data"), "XDG_CONFIG_HOME=" + fFolder.File("data")},
                          fFolder.File("stdout.txt"), fFolder.File("stderr.txt")));
    ASSERT_TRUE(fNode->Started());
    ASSERT_TRUE(WaitUntil(
        [&] {
          bool ok = false;
          Call(kParsePort, "Hello", &ok, 2.0);
          return ok;
        },
        20000, 200))
        << fFolder.ReadFile("stderr.txt");
  }
  void TearDown() override {
    if (fNode && fNode->Running()) {
      bool ok = false;
      Call(kParsePort, "SetQueueEntryDone", &ok, 2.0);
      fNode->Wait(10000);
    }
  }

  TempFolder fFolder{"tdrender_faults"};
  std::unique_ptr<Child> fNode;
};

std::string RequestBody(const std::string& method, const std::string& params) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" + params +
         "</params></methodCall>";
}

TEST_F(ServerFaultsTest, AFrameNumberPastThirtyTwoBitsIsAFaultNotAnotherFrame) {
  StartParseNode();
  const struct {
    const char* number;
    bool refused;
  } cases[] = {{"99999999999", true}, {"-4294967297", true}, {"2147483648", true}, {"41", false}};
  for (const auto& c : cases) {
    bool closed = false;
    const std::string answer = RawExchange(
        kParsePort,
        HttpPost(RequestBody("SetRequestedFrame",
                             std::string("<param><value><i4>") + c.number + "</i4></value></param>")),
        false, &closed);
    EXPECT_EQ(c.refused, answer.find("faultCode") != std::string::npos) << c.number << ": " << answer;
    if (c.refused) {
      EXPECT_NE(answer.find("outside the 32-bit range"), std::string::npos) << answer;
    }
  }
  // Only the frame that fits was asked for (the render node counts from 0).
  XmlRpcValue assets;
  EXPECT_TRUE(WaitUntil(
      [&] {
        bool ok = false;
        assets = Call(kParsePort, "AssetsReady", XmlRpcValue(), &ok, 2.0);
        return ok && assets.size() == 3 && int(assets[0]) == 1;
      },
      60000, 200))
      << fFolder.ReadFile("stderr.txt");
  if (assets.size() == 3) {
    EXPECT_EQ(fFolder.File("out/Walk 42.xml"), std::string(assets[2]));
  }
}

// A damaged base64 value made the XML-RPC library read through a null
// pointer: one request ended the render node.
TEST_F(ServerFaultsTest, ABase64ValueIsAFaultAndTheNodeAnswersOn) {
  StartParseNode();
  for (const char* value : {"<base64/>aGZs", "<base64>aGZs"}) {
    bool closed = false;
    const std::string answer = RawExchange(
        kParsePort, HttpPost(RequestBody("SetRequestedFrame", std::string("<param><value>") + value + "</value></param>")),
        false, &closed);
    EXPECT_NE(answer.find("base64 values are not taken"), std::string::npos) << value << ": " << answer;
  }
  bool ok = false;
  EXPECT_EQ("Hi Dravo.", std::string(Call(kParsePort, "Hello", &ok, 3.0)));
  EXPECT_TRUE(fNode->Running());
}

// A multicall naming system.multicall made the XML-RPC library run the
// outer call again and again until the stack was gone: one request ended
// the render node. However the inner name is spelt, it is a fault, and the
// node answers on; a plain multicall is still served.
TEST_F(ServerFaultsTest, AMulticallThatCallsMulticallIsAFaultAndTheNodeAnswersOn) {
  StartParseNode();
  auto call = [](const std::string& name, const std::string& params) {
    return "<value><struct><member><name>methodName</name><value>" + name +
           "</value></member><member><name>params</name><value><array><data>" + params +
           "</data></array></value></member></struct></value>";
  };
  auto multicall = [](const std::string& calls) {
    return RequestBody("system.multicall", "<param><value><array><data>" + calls + "</data></array></value></param>");
  };
  const std::string hello = call("Hello", "");
  const struct {
    const char* what;
    std::string body;
  } nested[] = {
      {"plain", multicall(call("system.multicall", "<value><array><data>" + hello + "</data></array></value>"))},
      {"as a string", multicall(call("<string>system.multicall</string>", ""))},
      {"with a reference", multicall(hello + call("system&#46;multicall", ""))},
      {"two deep", multicall(call("system.multicall", "<value><array><data>" +
                                                          call("system.multicall", "<value><array><data>" + hello +
                                                                                       "</data></array></value>") +
                                                          "</data></array></value>"))},
  };
  for (const auto& c : nested) {
    bool closed = false;
    const std::string answer = RawExchange(kParsePort, HttpPost(c.body), false, &closed);
    EXPECT_NE(answer.find("a multicall may not call system.multicall"), std::string::npos) << c.what << ": " << answer;
    bool ok = false;
    EXPECT_EQ("Hi Dravo.", std::string(Call(kParsePort, "Hello", &ok, 3.0))) << c.what;
    ASSERT_TRUE(fNode->Running()) << c.what;
  }
  bool closed = false;
  const std::string answer = RawExchange(kParsePort, HttpPost(multicall(hello + hello)), false, &closed);
  EXPECT_EQ(answer.find("faultCode"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Hi Dravo."), std::string::npos) << answer;
}

// Clients that trickle a header line every two seconds, as many as the
// server takes at once, never keep the node unreachable.
TEST_F(ServerFaultsTest, ClientsTricklingTheirHeadersDoNotKeepTheNodeUnreachable) {
  StartParseNode();
  const int kTricklers = 32;
  std::vector<int> fds;
  for (int i = 0; i < kTricklers; ++i) {
    const int fd = Connect(kParsePort);
    ASSERT_GE(fd, 0);
    const std::string first = "POST /RPC2 HTTP/1.1\r\n";
    send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  const auto firstLines = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    int line = 0;
    while (!stop) {
      for (int fd : fds) {
        const std::string header = "X-Line-" + std::to_string(line) + ": still coming\r\n";
        send(fd, header.data(), header.size(), MSG_NOSIGNAL);
      }
      ++line;
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Every call of a well-behaved client is answered at once, again and
  // again. (The tricklers connected first: the node takes them before any
  // of these calls.)
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    bool ok = false;
    XmlRpcValue hello = Call(kParsePort, "Hello", &ok, 3.0);
    if (ok && std::string(hello) == "Hi Dravo.") ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  EXPECT_EQ(5, answered);
  // And no trickling request is kept past the request time (10 s): the node
  // closes every one of them, well before twice that time has passed since
  // their first lines.
  const auto latest = firstLines + std::chrono::seconds(20);
  int closedCount = 0;
  for (int fd : fds) {
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < latest) ReadAll(fd, 100, &closed);
    if (closed) ++closedCount;
  }
  stop = true;
  trickle.join();
  for (int fd : fds) close(fd);
  EXPECT_EQ(kTricklers, closedCount);
}

// Clients that connect and send nothing, more than the node has places for,
// each connecting again at once when the node drops it: a well-behaved
// client still gets its answer every time (the node once refused every
// newcomer while its places were full, so no call got through).
TEST_F(ServerFaultsTest, IdleClientsThatReconnectWhenDroppedDoNotKeepTheNodeUnreachable) {
  StartParseNode();
  const int kIdlers = 48;
  std::vector<int> fds;
  for (int i = 0; i < kIdlers; ++i) fds.push_back(Connect(kParsePort));
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::thread idlers([&] {
    while (!stop) {
      std::vector<pollfd> watch;
      for (int fd : fds) watch.push_back({fd, POLLIN, 0});
      if (poll(watch.data(), watch.size(), 50) <= 0) continue;
      for (size_t i = 0; i < watch.size(); ++i) {
        if (watch[i].revents == 0) continue;
        char byte;
        if (fds[i] >= 0 && recv(fds[i], &byte, 1, MSG_DONTWAIT) > 0) continue;
        if (fds[i] >= 0) close(fds[i]);
        fds[i] = Connect(kParsePort);
        ++reconnects;
      }
    }
  });
  // The node is full once it drops an idle client to make room.
  EXPECT_TRUE(WaitUntil([&] { return reconnects.load() > 0; }, 30000));
  int answered = 0;
  for (int i = 0; i < 21; ++i) {
    bool ok = false;
    XmlRpcValue hello = Call(kParsePort, "Hello", &ok, 3.0);
    if (ok && std::string(hello) == "Hi Dravo.") ++answered;
  }
  stop = true;
  idlers.join();
  for (int fd : fds)
    if (fd >= 0) close(fd);
  EXPECT_EQ(21, answered);
  // The idle clients were dropped to make room, and came back.
  EXPECT_GT(reconnects.load(), 0);
  EXPECT_TRUE(fNode->Running());
}

// Closing tags inside a struct member's name, which the XML-RPC library
// reads as text up to "</name>", once hid any nesting from the check before
// the parse: 5,000 levels ended the node on its server thread's 1 MB stack.
TEST_F(ServerFaultsTest, NestingHiddenInAMembersNameIsAFaultAndTheNodeAnswersOn) {
  StartParseNode();
  std::string unit;
  for (int i = 0; i < 29; ++i) unit += "<value><array><data>";
  unit += "<value><struct><member><name>";
  for (int i = 0; i < 93; ++i) unit += "</>";
  unit += "</name>";
  std::string nested;
  // 30 levels of the library's per unit: 5,010 levels, about 150 KB.
  for (int i = 0; i < 167; ++i) nested += unit;
  std::string names;
  for (int i = 0; i < 5000; ++i) names += "<value><struct><member><name></></></></name>";
  for (const std::string* params : {&nested, &names}) {
    bool closed = false;
    const std::string answer =
        RawExchange(kParsePort, HttpPost(RequestBody("SetRequestedFrame", "<param>" + *params + "</param>")), false,
                    &closed, 10000);
    EXPECT_NE(answer.find("faultCode"), std::string::npos) << answer.substr(0, 400);
    EXPECT_NE(answer.find("read otherwise than written"), std::string::npos) << answer.substr(0, 400);
    ASSERT_TRUE(fNode->Running()) << fFolder.ReadFile("stderr.txt");
  }
  bool ok = false;
  EXPECT_EQ("Hi Dravo.", std::string(Call(kParsePort, "Hello", &ok, 3.0)));
  EXPECT_TRUE(fNode->Running());
}

}  // namespace
