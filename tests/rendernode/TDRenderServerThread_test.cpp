/*
 * Drives the render node's XML-RPC server through real sockets and checks its answers, its limits
 * and the addresses it serves. The fixture tests start a server thread on a free port, call it as
 * a client would, and compare both the replies and the process-wide state that the server and the
 * tests share. That state and the one server object outlive a single test, so the fixture clears
 * the state before each start and after each join. The plain tests work on a server object of
 * their own or on the bare helpers for addresses, XML nesting and stack use.
 */
#include "TDRenderServerThread.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#include "FakeTDInterface.h"
#include "RenderNodeTestSupport.h"
#include "TDRenderNodeState.h"
#include "TDRenderRpcServer.h"

namespace {

using namespace rnsupport;
using XmlRpc::XmlRpcValue;

class ServerThreadTest : public ::testing::Test {
 protected:
  // With extended 0 the server answers the render-mode methods and faults on "AssetsReady"; with 1
  // it takes frame requests as well. A failed ASSERT in here leaves only this helper, not the test
  // that called it.
  void Start(int extended) {
    // Cleared before the thread exists, so the first call already meets the start values, such as
    // bucket number -1.
    TDResetRenderNodeState();
    fPort = FreePort();
    fThread.reset(new TDRenderServerThread(&fInterface, fPort, extended));
    fThread->Run();
    ASSERT_TRUE(fThread->WaitUntilListening());
  }
  void TearDown() override {
    // A test that skips before Start has no thread. The join comes before the reset, so the server
    // thread cannot write to the shared state after it was cleared.
    if (fThread) fThread->StopAndJoin();
    TDResetRenderNodeState();
  }

  // Declared before fThread and therefore destroyed after it: the thread holds this object's
  // address.
  fakenode::FakeTDInterface fInterface;
  std::unique_ptr<TDRenderServerThread> fThread;
  int fPort = 0;
};

TEST_F(ServerThreadTest, BasicMethodsAnswerAndSetTheSharedState) {
  Start(0);
  bool ok = false;
  XmlRpcValue hello = Call(fPort, "Hello", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(hello), "Hi Dravo.");

  // Before any bucket.
  XmlRpcValue pct = Call(fPort, "PercentDone", &ok);
  ASSERT_TRUE(ok);
  // The order is percentage, bucket size, bucket number, number of buckets, finished flag and
  // status text.
  ASSERT_EQ(pct.size(), 6);
  EXPECT_EQ(double(pct[0]), 0.0);
  EXPECT_EQ(int(pct[1]), 0);
  EXPECT_EQ(int(pct[2]), -1);
  EXPECT_EQ(int(pct[3]), 0);
  EXPECT_EQ(int(pct[4]), 0);
  EXPECT_EQ(std::string(pct[5]), "");
  // Only an answer that carries the finished state counts as the notice of completion; this one
  // reported 0.
  EXPECT_FALSE(sNotifiedCompletion);

  // The second value of the answer mirrors this flag, and the call takes the flag down again,
  // while sGoodToGo stays up.
  sAssetsReady = true;
  XmlRpcValue go = Call(fPort, "GoForIt", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(go.size(), 2);
  EXPECT_EQ(int(go[0]), 1);
  EXPECT_EQ(int(go[1]), 1);
  EXPECT_TRUE(sGoodToGo);
  EXPECT_FALSE(sAssetsReady);

  // The cancel reaches the interface once, however often it is asked for.
  for (int i = 0; i < 2; ++i) {
    XmlRpcValue cancel = Call(fPort, "CancelRendering", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(cancel), "Cancelling.");
  }
  // The answer to the client may come before the interface is told, so the count is polled and not
  // read at once.
  EXPECT_TRUE(WaitUntil([&] { return fInterface.CancelCount() > 0; }, 3000));
  // The server thread looks for a cancel to pass on between its serving
  // slices of 100 ms: two more of them pass without another.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(fInterface.CancelCount(), 1);
  EXPECT_TRUE(cancelledRender);

  // The frame-request methods are not served in render mode.
  bool fault = false;
  Call(fPort, "AssetsReady", XmlRpcValue(), &ok, 2.0, &fault);
  EXPECT_TRUE(fault);

  // Introspection lists the methods with their help texts.
  XmlRpcValue help = Call(fPort, "system.methodHelp", [] {
    XmlRpcValue p;
    p.setSize(1);
    p[0] = std::string("PercentDone");
    return p;
  }(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(help), "Get precentage done.");
}

TEST_F(ServerThreadTest, FinishedStateIsReportedOnceAndEndsTheThread) {
  Start(0);
  // The server is already running, so the finished flag is set last: whoever sees it raised finds
  // the other values in place.
  sPctDone = 100.0f;
  sBucketSize = 32;
  sBucketNum = 3;
  sNumbBuckets = 4;
  TDSetStatusString("Done");
  sIsFinished = true;
  bool ok = false;
  XmlRpcValue pct = Call(fPort, "PercentDone", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(double(pct[0]), 100.0);
  EXPECT_EQ(int(pct[1]), 32);
  EXPECT_EQ(int(pct[2]), 3);
  EXPECT_EQ(int(pct[3]), 4);
  EXPECT_EQ(int(pct[4]), 1);
  EXPECT_EQ(std::string(pct[5]), "Done");
  // Set by the answer above. The thread ends only after such an answer, so a client cannot miss
  // the final state.
  EXPECT_TRUE(sNotifiedCompletion);
  // The thread shuts its server down by itself.
  EXPECT_TRUE(WaitUntil([&] { return Connect(fPort) < 0; }, 3000));
}

// The steps build on one another: the request goes from none to 5, then 7, stays 7 through the
// refused calls, and ends at 0.
TEST_F(ServerThreadTest, FrameRequestProtocol) {
  Start(1);
  bool ok = false;
  XmlRpcValue ready = Call(fPort, "AssetsReady", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ready.size(), 1);
  // While nothing is ready the answer is a single 0; once files are published it has three
  // elements.
  EXPECT_EQ(int(ready[0]), 0);

  XmlRpcValue frame = Call(fPort, "SetRequestedFrame", IntParam(5), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(frame.size(), 1);
  EXPECT_EQ(int(frame[0]), 5);
  EXPECT_TRUE(NewFrameRequested());
  EXPECT_EQ(FrameAssetsRequested(), 5);

  unsigned long ticket = 0;
  // The test plays the part that builds the assets: taking the request yields the frame and a
  // ticket, and the files count only when published under that ticket. Taking alone makes nothing
  // ready.
  EXPECT_EQ(TDTakeFrameRequest(&ticket), 5);
  EXPECT_EQ(int(Call(fPort, "AssetsReady", &ok)[0]), 0);
  TDPublishFrameAssets(ticket, BString("/out/Walk 6.xml"), BString("/out/Walk 6.bom"), true);
  ready = Call(fPort, "AssetsReady", &ok);
  ASSERT_EQ(ready.size(), 3);
  EXPECT_EQ(int(ready[0]), 1);
  // The answer names the .bom file before the .xml file, the reverse of the order in which they
  // are published.
  EXPECT_EQ(std::string(ready[1]), "/out/Walk 6.bom");
  EXPECT_EQ(std::string(ready[2]), "/out/Walk 6.xml");

  // A new request drops the ready state at once; the files of the old
  // ticket are not reported for it.
  Call(fPort, "SetRequestedFrame", IntParam(7), &ok);
  EXPECT_EQ(int(Call(fPort, "AssetsReady", &ok)[0]), 0);
  TDPublishFrameAssets(ticket, BString("/out/Walk 6.xml"), BString("/out/Walk 6.bom"), true);
  EXPECT_EQ(int(Call(fPort, "AssetsReady", &ok)[0]), 0);

  // Frames that are refused leave the request as it was.
  XmlRpcValue text;
  text.setSize(1);
  text[0] = std::string("abc");
  XmlRpcValue real;
  real.setSize(1);
  real[0] = 2.5;
  for (const XmlRpcValue& params : {IntParam(-1), IntParam(INT_MAX), text, real}) {
    bool fault = false;
    Call(fPort, "SetRequestedFrame", params, &ok, 2.0, &fault);
    EXPECT_TRUE(fault);
  }
  EXPECT_EQ(FrameAssetsRequested(), 7);

  // Inside a multicall the parameters may come as a bare value instead of
  // a list: a frame given so is refused, not taken for a missing one.
  for (const XmlRpcValue& bare : {XmlRpcValue(4), XmlRpcValue(std::string("4")), XmlRpcValue(true)}) {
    // A multicall has one parameter, the array of calls. So calls is the parameter list, calls[0]
    // that array, and calls[0][0] the struct with one call's name and parameters.
    XmlRpcValue request;
    request["methodName"] = std::string("SetRequestedFrame");
    request["params"] = bare;
    XmlRpcValue calls;
    calls.setSize(1);
    calls[0].setSize(1);
    calls[0][0] = request;
    XmlRpcValue answers = Call(fPort, "system.multicall", calls, &ok);
    // The multicall itself succeeds even when the call inside is refused; the fault then stands as
    // a struct in that call's place among the answers.
    ASSERT_TRUE(ok);
    ASSERT_EQ(answers.getType(), XmlRpcValue::TypeArray);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers[0].getType() == XmlRpcValue::TypeStruct && answers[0].hasMember("faultCode"))
        << answers[0].toXml();
    EXPECT_EQ(FrameAssetsRequested(), 7);
  }

  // A missing frame reads as frame 0.
  frame = Call(fPort, "SetRequestedFrame", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(int(frame[0]), 0);

  XmlRpcValue done = Call(fPort, "SetQueueEntryDone", &ok);
  ASSERT_TRUE(ok);
  // An empty value: nothing, or an empty text as the client reads it.
  EXPECT_TRUE(!done.valid() || (done.getType() == XmlRpcValue::TypeString && std::string(done).empty()));
  EXPECT_TRUE(QueueEntryDone());
}

// The params text goes in unescaped, so a caller can pass broken or oddly typed XML. The HTTP
// header is not part of the result.
std::string Request(const std::string& method, const std::string& params) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" + params +
         "</params></methodCall>";
}

TEST_F(ServerThreadTest, MalformedRequestsGetAFaultOrAClosedConnection) {
  Start(1);
  // 3000 levels of 20 bytes make 60000 bytes, far below the 1 MiB limit, so this case is about
  // depth and not about size. The elements are never closed.
  std::string nested;
  for (int i = 0; i < 3000; ++i) nested += "<value><array><data>";
  // endSending is set for the two truncated cases, where only the end of the stream tells the
  // server that no more bytes will come.
  struct Case {
    const char* what;
    std::string bytes;
    bool endSending;
  } cases[] = {
      {"not HTTP", "hello there\r\n\r\n", false},
      {"truncated header", "POST /RPC2 HTTP/1.0\r\nContent-length: 10", true},
      {"no Content-Length", "POST /RPC2 HTTP/1.0\r\n\r\n" + Request("Hello", ""), false},
      {"negative length", "POST /RPC2 HTTP/1.0\r\nContent-length: -5\r\n\r\nabc", false},
      {"zero length", "POST /RPC2 HTTP/1.0\r\nContent-length: 0\r\n\r\n", false},
      {"above 1 MiB", "POST /RPC2 HTTP/1.0\r\nContent-length: 1048577\r\n\r\n<", false},
      {"huge length", "POST /RPC2 HTTP/1.0\r\nContent-length: 99999999999999\r\n\r\n<", false},
      {"length not a number", "POST /RPC2 HTTP/1.0\r\nContent-length: 12abc\r\n\r\n<", false},
      {"two lengths", "POST / HTTP/1.0\r\nContent-length: 5\r\nContent-length: 6\r\n\r\n123456", false},
      {"truncated body", "POST /RPC2 HTTP/1.0\r\nContent-length: 500\r\n\r\n" + Request("Hello", ""), true},
      {"endless header", "POST /RPC2 HTTP/1.0\r\nX: " + std::string(40000, 'a'), false},
      {"not XML-RPC", HttpPost("just some text"), false},
      {"not XML", HttpPost("<<<>>>&&&"), false},
      {"unknown method", HttpPost(Request("FormatDisk", "")), false},
      {"frame as text", HttpPost(Request("SetRequestedFrame", "<param><value><string>x</string></value></param>")),
       false},
      {"frame as struct",
       HttpPost(Request("SetRequestedFrame",
                        "<param><value><struct><member><name>a</name><value><i4>1</i4></value></member></struct>"
                        "</value></param>")),
       false},
      {"frame too large", HttpPost(Request("SetRequestedFrame", "<param><value><i4>2147483647</i4></value></param>")),
       false},
      {"deep nesting", HttpPost(Request("Hello", "<param>" + nested + "</param>")), false},
  };
  for (const Case& c : cases) {
    bool closed = false;
    std::string answer = RawExchange(fPort, c.bytes, c.endSending, &closed);
    // Silence is accepted only with a closed connection, and any text must hold a fault. A normal
    // answer fails the check, as does a connection left open without a word.
    EXPECT_TRUE(answer.empty() ? closed : answer.find("faultCode") != std::string::npos)
        << c.what << ": " << answer.substr(0, 300);
    bool ok = false;
    EXPECT_EQ(std::string(Call(fPort, "Hello", &ok)), "Hi Dravo.") << "after " << c.what;
  }
  // Still the value for no request: neither the text, the struct nor 2147483647 was taken as a
  // frame.
  EXPECT_EQ(FrameAssetsRequested(), -1);
}

TEST_F(ServerThreadTest, KeptConnectionServesSeveralRequests) {
  Start(0);
  std::string body = Request("Hello", "");
  // The length must match the body exactly, since it alone marks where the first request ends and
  // the second begins.
  std::string one = "POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  int fd = Connect(fPort);
  ASSERT_GE(fd, 0);
  // Both requests go out together, so the server may read the start of the second along with the
  // first and must keep those bytes for the next turn.
  std::string both = one + one;
  ASSERT_EQ(send(fd, both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
  bool closed = false;
  std::string answer = ReadAll(fd, 1000, &closed);
  close(fd);
  size_t first = answer.find("Hi Dravo.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(answer.find("Hi Dravo.", first + 1), std::string::npos);
}

TEST_F(ServerThreadTest, StalledClientBlocksNoOneAndIsDropped) {
  TDRenderRpcServer& server = TDRenderServerThread::Server();
  // The server object is shared by the whole process, so its idle limit is remembered here and put
  // back at the end for the tests that follow.
  double idle = server.IdleSeconds();
  server.SetIdleSeconds(0.5);
  Start(0);
  int stalled = Connect(fPort);
  ASSERT_GE(stalled, 0);
  // The header promises 100 bytes and only the 5 of "<?xml" arrive, so this request stays
  // incomplete.
  std::string partial = "POST /RPC2 HTTP/1.0\r\nContent-length: 100\r\n\r\n<?xml";
  send(stalled, partial.data(), partial.size(), MSG_NOSIGNAL);
  bool ok = false;
  EXPECT_EQ(std::string(Call(fPort, "Hello", &ok)), "Hi Dravo.");
  bool closed = false;
  // Waits up to 4 s for a limit of 0.5 s, which leaves room for a slow machine.
  ReadAll(stalled, 4000, &closed);
  EXPECT_TRUE(closed);
  close(stalled);
  server.SetIdleSeconds(idle);
}

TEST_F(ServerThreadTest, BusyPortIsReportedAtOnce) {
  int port = FreePort();
  int holder = HoldPort(port);
  ASSERT_GE(holder, 0);
  TDRenderServerThread thread(&fInterface, port, 1);
  thread.Run();
  EXPECT_FALSE(thread.WaitUntilListening());
  thread.StopAndJoin();
  // The port is let go only after the join, so it stays taken for the server thread's whole life.
  close(holder);
}

TEST(RenderNodeServer, LoopbackAddresses) {
  struct Case {
    const char* text;
    bool loopback;
  } cases[] = {{"127.0.0.1", true},  {"127.9.8.7", true},          {"10.0.0.1", false},
               {"192.168.1.2", false}, {"::1", true},              {"::ffff:127.0.0.1", true},
               {"::ffff:10.1.2.3", false}, {"fe80::1", false}};
  for (const Case& c : cases) {
    sockaddr_storage storage;
    memset(&storage, 0, sizeof storage);
    socklen_t length;
    if (strchr(c.text, ':')) {
      sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.text, &a->sin6_addr), 1);
      length = sizeof *a;
    } else {
      sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.text, &a->sin_addr), 1);
      length = sizeof *a;
    }
    EXPECT_EQ(BIsLoopbackAddress(reinterpret_cast<sockaddr*>(&storage), length), c.loopback) << c.text;
  }
  // A peer without an address must not pass for a local one.
  EXPECT_FALSE(BIsLoopbackAddress(nullptr, 0));
}

// An IPv4 address of this machine outside the loopback network; empty when
// there is none.
std::string OutsideAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // An interface may have no address at all, and then ifa_addr is null.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (BIsLoopbackAddress(i->ifa_addr, sizeof(sockaddr_in))) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(RenderNodeServer, PeersOutsideTheLoopbackNetworkAreRefused) {
  std::string outside = OutsideAddress();
  if (outside.empty()) GTEST_SKIP() << "no address outside the loopback network";
  TDRenderRpcServer server;
  // Every interface, but loopback peers only: the peer check alone decides.
  int port = FreePort();
  ASSERT_TRUE(server.Listen(port, true, false));
  std::atomic<bool> stop{false};
  // Serve returns after each slice of 0.05 s, which lets the loop notice stop. Shutdown follows
  // the join, so the two threads never use the server at once.
  std::thread worker([&] {
    while (!stop) server.Serve(0.05);
  });
  // No "Hello" is registered on this bare server, so a built-in method is asked.
  std::string request = HttpPost(Request("system.listMethods", ""));
  // A connection to the machine's own outside address also has that address as its source, so the
  // server sees a peer that is not loopback.
  int fd = Connect(port, outside.c_str());
  ASSERT_GE(fd, 0);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  bool closed = false;
  EXPECT_EQ(ReadAll(fd, 2000, &closed), "");
  EXPECT_TRUE(closed);
  close(fd);
  // The same request from the loopback address is answered.
  fd = Connect(port);
  ASSERT_GE(fd, 0);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_NE(ReadAll(fd, 2000, &closed).find("methodResponse"), std::string::npos);
  close(fd);
  stop = true;
  worker.join();
  server.Shutdown();
}

TEST(RenderNodeServer, ListensOnLoopbackOnlyUnlessToldOtherwise) {
  std::string outside = OutsideAddress();
  if (outside.empty()) GTEST_SKIP() << "no address outside the loopback network";
  TDRenderRpcServer server;
  int port = FreePort();
  ASSERT_TRUE(server.Listen(port, false, false));
  // Here the connection itself fails, whereas a server on all interfaces accepts it and then
  // closes it. No Serve loop is needed, because the system completes connections to a listening
  // socket by itself.
  EXPECT_LT(Connect(port, outside.c_str()), 0);
  int fd = Connect(port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  server.Shutdown();
}

TEST_F(ServerThreadTest, ListenAnyServesPeersOutsideTheLoopbackNetwork) {
  std::string outside = OutsideAddress();
  if (outside.empty()) GTEST_SKIP() << "no address outside the loopback network";
  // Has to be set before the server starts listening. Start returns only once it listens or has
  // failed, so the variable can be removed right after and does not reach other tests.
  setenv("DRAVO_RENDER_NODE_LISTEN", "any", 1);
  Start(0);
  unsetenv("DRAVO_RENDER_NODE_LISTEN");
  int fd = Connect(fPort, outside.c_str());
  ASSERT_GE(fd, 0);
  std::string request = HttpPost(Request("Hello", ""));
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  bool closed = false;
  EXPECT_NE(ReadAll(fd, 2000, &closed).find("Hi Dravo."), std::string::npos);
  close(fd);
}

// The stack one parse of value on a thread whose stack is stackBytes used,
// measured by what it overwrote of a filled stack (the library reads, copies
// and frees nested values recursively).
size_t StackUsedToParse(const std::string& value, size_t stackBytes, bool* parsed) {
  struct Job {
    const std::string* text;
    bool parsed = false;
  } job{&value};
  // The extra 4096 bytes leave room to move the start up to a page boundary: an address 16 past
  // one moves up by 4080, an aligned one by 0.
  std::vector<unsigned char> stack(stackBytes + 4096);
  unsigned char* base = stack.data() + (4096 - reinterpret_cast<uintptr_t>(stack.data()) % 4096) % 4096;
  // Bounded by what the vector holds past the alignment (which also tells
  // the compiler the size is no wrapped-around one).
  std::fill(base, base + std::min(stackBytes, stack.size() - 4096), 0xA5);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The thread runs on the vector's memory, so it must be joined before this function returns.
  pthread_attr_setstack(&attributes, base, stackBytes);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        Job* j = static_cast<Job*>(argument);
        XmlRpc::XmlRpcValue v;
        int offset = 0;
        j->parsed = v.fromXml(*j->text, &offset);
        // The copy and the freeing of both values happen before the thread ends, so they count
        // towards the stack used.
        XmlRpc::XmlRpcValue copy(v);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // Reports the whole stack as used, which no caller's limit can accept.
  if (made != 0) return stackBytes;
  pthread_join(thread, nullptr);
  *parsed = job.parsed;
  // The stack grows downwards, so the bytes never reached lie at the low end; the scan stops at
  // the first one changed.
  size_t untouched = 0;
  while (untouched < stackBytes && base[untouched] == 0xA5) ++untouched;
  return stackBytes - untouched;
}

// Arrays nested levels deep around one integer.
std::string NestedArrays(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<value><array><data>";
  text += "<value><i4>1</i4></value>";
  for (int i = 0; i < levels; ++i) text += "</data></array></value>";
  return text;
}

// The deepest request the node's check lets through is parsed on its server
// thread's stack with room to spare: the library's use per level, measured,
// times the levels the limit allows, stays within a quarter of that stack.
TEST(RenderNodeServer, TheDeepestRequestTakenFitsTheServerThreadsStack) {
  // Three elements per level of the library's, within the call's five
  // (methodCall, params, param, and the innermost value and its integer).
  const int levels = (TDRenderRpcServer::kMaxNesting - 5) / 3;
  // With a limit of 100, for example, levels is 95 / 3 = 31 and the depth 5 + 93 = 98. One level
  // more gives 101 and is refused.
  const std::string deepest = "<?xml version=\"1.0\"?><methodCall><methodName>Hello</methodName><params><param>" +
                              NestedArrays(levels) + "</param></params></methodCall>";
  std::string why;
  ASSERT_TRUE(BXmlRpcTextUsable(deepest, &why, TDRenderRpcServer::kMaxNesting)) << why;
  std::string deeper = deepest;
  // Adds one level just inside the param element; 7 is the length of "<param>", which does not
  // match "<params>".
  deeper.replace(deeper.find("<param>") + 7, 0, "<value><array><data>");
  deeper.replace(deeper.find("</param>"), 0, "</data></array></value>");
  EXPECT_FALSE(BXmlRpcTextUsable(deeper, &why, TDRenderRpcServer::kMaxNesting)) << "the limit is where it is said";

  const size_t stack = TDRenderServerThread::kStackSize;
  bool parsed = false;
  const size_t shallow = StackUsedToParse(NestedArrays(2), stack, &parsed);
  ASSERT_TRUE(parsed);
  const size_t deep = StackUsedToParse(NestedArrays(levels), stack, &parsed);
  ASSERT_TRUE(parsed);
  // The difference cancels what any thread uses whatever the depth: with 10000 and 40000 bytes at
  // 2 and 32 levels, a level costs 30000 / 30 = 1000.
  const size_t perLevel = (deep - shallow) / static_cast<size_t>(levels - 2);
  RecordProperty("stack_bytes_per_level", static_cast<int>(perLevel));
  EXPECT_GT(perLevel, 0u);
  EXPECT_LT(deep, stack / 4) << perLevel << " bytes per level";
}

TEST(RenderNodeServer, NestingDepth) {
  // The declaration does not count and b closes itself, so the deepest path is a, c, d.
  EXPECT_EQ(BXmlNestingDepth("<?xml version=\"1.0\"?><a><b/><c><d></d></c></a>", 100), 3);
  EXPECT_EQ(BXmlNestingDepth("<a>text</a>", 100), 1);
  // A comment is markup the XML-RPC library does not know: not measured.
  EXPECT_EQ(BXmlNestingDepth("<!-- x --><a>text</a>", 100), -1);
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += "<v>";
  // Only "more than the limit" is required, so the count may stop once it has passed 100.
  EXPECT_GT(BXmlNestingDepth(deep, 100), 100);
}

}  // namespace
