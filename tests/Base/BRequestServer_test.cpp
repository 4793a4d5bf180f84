// The request server both XML-RPC servers use: which connection makes room
// when the places are full, answers given later from another thread, and
// descriptors past the range select can watch.

#include "BRequestServer.h"
#include "BConnectionPlaces.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Post(const std::string& body) {
  return "POST /RPC2 HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// What comes back until the server closes or nothing comes for timeoutMs;
// closed tells whether it closed.
std::string Receive(int fd, int timeoutMs, bool* closed) {
  std::string out;
  *closed = false;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return out;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      *closed = true;
      return out;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

// A server that answers every body with "echo:" and the body, served on a
// thread of its own.
class ServedServer {
 public:
  explicit ServedServer(const BRequestServer::Limits& limits) : fServer(limits) {
    fServer.SetHandler([](const BRequestServer::Request& request, std::string* response) {
      *response = "HTTP/1.0 200 OK\r\n\r\necho:" + request.body;
      return true;
    });
    fServer.SetPeerFilter([this](const std::string&, bool) {
      ++fTaken;
      return true;
    });
  }
  ~ServedServer() { Stop(); }
  bool Start() {
    if (!fServer.Listen("127.0.0.1", 0)) return false;
    fThread = std::thread([this] {
      while (!fStop) fServer.Serve(0.05);
    });
    return true;
  }
  void Stop() {
    if (!fThread.joinable()) return;
    fStop = true;
    fServer.Wake();
    fThread.join();
  }
  BRequestServer& Server() { return fServer; }
  // Waits until the server has taken n connections in all (true), or for
  // at most ten seconds.
  bool WaitTaken(int n) const {
    for (int i = 0; i < 10000 && fTaken < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fTaken >= n;
  }

 private:
  BRequestServer fServer;
  std::atomic<int> fTaken{0};
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// Waits until the server closed fd (true) or a second passed.
bool ClosedByServer(int fd) {
  bool closed = false;
  Receive(fd, 1000, &closed);
  return closed;
}

TEST(BRequestServer, ANewcomerAlwaysGetsAPlaceTheIdlestConnectionMakesRoom) {
  BRequestServer::Limits limits;
  limits.maxConnections = 3;
  ServedServer served(limits);
  ASSERT_TRUE(served.Start());
  const int port = served.Server().Port();
  // A client in the middle of its request, then two idle ones, each taken
  // by the server before the next comes (the server reads the clients it
  // has before it takes newcomers, so the first one's bytes are read by
  // then).
  const int sending = ConnectTo(port);
  SendAll(sending, "POST /RPC2 HTTP/1.0\r\nContent-length: 5\r\n\r\nab");
  ASSERT_TRUE(served.WaitTaken(1));
  const int idle1 = ConnectTo(port);
  ASSERT_TRUE(served.WaitTaken(2));
  const int idle2 = ConnectTo(port);
  ASSERT_TRUE(served.WaitTaken(3));
  // Full: the newcomer is served, the oldest idle connection is dropped,
  // the client that is sending keeps its place.
  const int caller = ConnectTo(port);
  SendAll(caller, Post("hello"));
  bool closed = false;
  EXPECT_NE(std::string::npos, Receive(caller, 2000, &closed).find("echo:hello"));
  EXPECT_TRUE(ClosedByServer(idle1));
  SendAll(sending, "cde");
  EXPECT_NE(std::string::npos, Receive(sending, 2000, &closed).find("echo:abcde"));
  for (int fd : {sending, idle1, idle2, caller}) close(fd);
}

TEST(BRequestServer, IdleAndLateClientsAreDropped) {
  ServedServer served(BRequestServer::Limits{});
  served.Server().SetIdleSeconds(0.3);
  served.Server().SetRequestSeconds(0.6);
  ASSERT_TRUE(served.Start());
  const int port = served.Server().Port();
  const int idle = ConnectTo(port);
  EXPECT_TRUE(ClosedByServer(idle));
  // A request trickling in faster than the idle time still ends at the
  // request time.
  const int trickle = ConnectTo(port);
  SendAll(trickle, "POST /RPC2 HTTP/1.0\r\n");
  bool closed = false;
  for (int i = 0; i < 10 && !closed; ++i) {
    SendAll(trickle, "X: y\r\n");
    Receive(trickle, 150, &closed);
  }
  EXPECT_TRUE(closed);
  close(idle);
  close(trickle);
}

TEST(BRequestServer, AnAnswerCanComeLaterFromAnotherThread) {
  BRequestServer server;
  std::atomic<uint64_t> kept{0};
  server.SetHandler([&](const BRequestServer::Request& request, std::string*) {
    kept = request.id;
    return false;
  });
  ASSERT_TRUE(server.Listen("127.0.0.1", 0));
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop) server.Serve(0.05);
  });
  const int fd = ConnectTo(server.Port());
  SendAll(fd, Post("later"));
  for (int i = 0; i < 100 && kept == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(0u, kept.load());
  std::thread answering([&] { server.Answer(kept, "HTTP/1.0 200 OK\r\n\r\nlate answer"); });
  bool closed = false;
  EXPECT_NE(std::string::npos, Receive(fd, 2000, &closed).find("late answer"));
  // The request asked for no kept connection.
  EXPECT_TRUE(closed);
  answering.join();
  stop = true;
  server.Wake();
  serving.join();
  close(fd);
}

// The library's select ends the program on a descriptor past FD_SETSIZE;
// the request server waits with poll.
TEST(BRequestServer, DescriptorsPastTheSelectRangeAreServed) {
  rlimit files;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &files));
  const rlim_t wanted = FD_SETSIZE + 64;
  if (files.rlim_max < wanted) GTEST_SKIP() << "the file limit is below " << wanted;
  const rlimit saved = files;
  if (files.rlim_cur < wanted) {
    files.rlim_cur = wanted;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &files));
  }
  // Every descriptor below FD_SETSIZE taken.
  std::vector<int> fillers;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    if (fd >= FD_SETSIZE) {
      close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  {
    ServedServer served(BRequestServer::Limits{});
    ASSERT_TRUE(served.Start());
    const int fd = ConnectTo(served.Server().Port());
    ASSERT_GE(fd, FD_SETSIZE);
    SendAll(fd, Post("high"));
    bool closed = false;
    EXPECT_NE(std::string::npos, Receive(fd, 2000, &closed).find("echo:high"));
    close(fd);
  }
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(BXmlRpcText, UnsafeTextsAreRefusedWithTheReason) {
  std::string deep;
  for (int i = 0; i < 101; ++i) deep += "<v>";
  const struct {
    std::string text;
    bool usable;
    const char* why;
  } cases[] = {
      {"<value><i4>2147483647</i4></value><value><int>-2147483648</int></value>", true, ""},
      {"<value><int>-2147483649</int></value>", false, "integer -2147483649 is outside the 32-bit range"},
      {"<value><i4>99999999999999999999999</i4></value>", false, "is outside the 32-bit range"},
      {"<string>&lt;i4&gt;9e99</string>", true, ""},
      {"<value><base64>aGVsbG8=</base64></value>", false, "base64 values are not taken"},
      {deep, false, "elements nested too deeply"},
      {"<?xml version=\"1.0\"?><a><b/></a>", true, ""},
      {"<?xml version=\"1.0\"?><!-- <a><b> --><a><b/></a>", false, "read otherwise than written"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(c.usable, BXmlRpcTextUsable(c.text, &why)) << c.text.substr(0, 80);
    EXPECT_NE(std::string::npos, why.find(c.why)) << why;
  }
}

// Texts the library reads as written, and those it reads otherwise: closing
// tags inside a member's name (which the library takes as text up to
// "</name>") once lowered the count while the library went on nesting.
std::string Repeat(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(BXmlRpcText, NestingIsCountedAsTheLibraryReadsTheText) {
  const std::string call = "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>Hello</methodName><params><param>";
  const std::string end = "</param></params></methodCall>";
  const std::string member = "<value><struct><member><name>a</name><value><i4>1</i4></value></member></struct></value>";
  // 29 arrays, then a member whose name holds 93 "</>", over and over.
  const std::string hidden = Repeat("<value><array><data>", 29) + "<value><struct><member><name>" +
                             Repeat("</>", 93) + "</name>";
  const struct {
    const char* what;
    std::string text;
    int depth;  // -1: not read as written
  } cases[] = {
      {"a call with a struct", call + member + end, 8},
      {"two members, white space", "<struct>\n <member> <name>x</name><value>1</value></member>\n"
                                   " <member><name>y</name><value><string>a&lt;b</string></value></member></struct>", 4},
      {"closing tags hidden in a name", call + Repeat(hidden, 3) + end, -1},
      {"5,000 levels through a member's name",
       call + Repeat("<value><struct><member><name></></></></name>", 5000) + end, -1},
      {"an element in a name", "<member><name><value></value></name></member>", -1},
      {"an element in a string", "<value><string><value></value></string></value>", -1},
      {"text before a member's name", "<member>x<name>n</name></member>", -1},
      {"a member closed before its name", "<struct><member></member></struct><name>n</name>", -1},
      {"an empty name", "<member><name/><value/></member>", -1},
      {"a tag with an attribute", "<value a=\"1\"></value>", -1},
      {"a tag with a space", "<value ></value>", -1},
      {"a tag without a name", "<value></></value>", -1},
      {"a closing tag of another element", "<value><array></value></array>", -1},
      {"an element left open", "<value><array>", -1},
      {"CDATA", "<value><![CDATA[<value>]]></value>", -1},
      {"markup in a processing instruction", "<?x <methodName>a</methodName> ?><a/>", -1},
      {"a cut tag", "<value><arr", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.depth, BXmlNestingDepth(c.text, 100)) << c.what;
    std::string why;
    EXPECT_EQ(c.depth >= 0, BXmlRpcTextUsable(c.text, &why)) << c.what << ": " << why;
  }
}

// The fuzz targets' seeds that nest 5,000 levels through members' names
// (a request body to the queue, a request to the render node, an answer to
// the queue's client) are refused by the check they reach.
TEST(BXmlRpcText, TheDeepSeedsOfTheFuzzTargetsAreRefused) {
  for (const char* target : {"queue_rpc", "node_rpc", "queue_client_answers", "queue_bring_to_front"}) {
    std::ifstream in(std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/" + target + "/member_name_5000", std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(in)), {});
    const size_t body = seed.find("<?xml");
    ASSERT_NE(std::string::npos, body) << target;
    std::string why;
    EXPECT_FALSE(BXmlRpcTextUsable(seed.substr(body), &why)) << target;
    EXPECT_EQ("markup the XML-RPC library would read otherwise than written", why) << target;
  }
}

}  // namespace

// The places alone, as a server with threads of its own keeps them: a place
// marked kept (a conversation under way) never makes room, so a host that
// fills its share with such places is refused, while its idle places make
// room for its own newcomers and loopback callers keep their reserve.
TEST(BConnectionPlaces, KeptPlacesNeverMakeRoom) {
  BPlaceLimits limits;
  limits.total = 4;
  limits.perPeer = 2;
  limits.loopbackReserve = 1;
  auto place = [](uint64_t id, const char* peer, bool loopback, bool kept, double since) {
    BPlace p;
    p.id = id;
    p.peer = peer;
    p.loopback = loopback;
    p.kept = kept;
    p.since = since;
    return p;
  };
  const char* host = "192.0.2.1";
  const char* other = "192.0.2.7";
  const struct {
    const char* what;
    std::vector<BPlace> places;
    std::string peer;
    bool loopback;
    bool room;
    std::vector<uint64_t> drop;
  } cases[] = {
      {"own idle place, oldest first", {place(1, host, false, false, 2), place(2, host, false, false, 1)}, host, false,
       true, {2}},
      {"own share busy", {place(1, host, false, true, 1), place(2, host, false, true, 2)}, host, false, false, {}},
      {"another host has its share", {place(1, host, false, true, 1), place(2, host, false, true, 2)}, other, false,
       true, {}},
      {"outside places full, only busy ones",
       {place(1, host, false, true, 1), place(2, host, false, true, 2), place(3, other, false, true, 3)}, "192.0.2.9",
       false, false, {}},
      {"loopback keeps its reserve",
       {place(1, host, false, true, 1), place(2, host, false, true, 2), place(3, other, false, true, 3)}, "127.0.0.1",
       true, true, {}},
      {"loopback takes an idle outside place first",
       {place(1, host, false, false, 1), place(2, "127.0.0.1", true, false, 0), place(3, other, false, true, 3),
        place(4, "127.0.0.1", true, true, 4)},
       "127.0.0.1", true, true, {1}},
      {"full of kept places", {place(1, host, false, true, 1), place(2, "127.0.0.1", true, true, 2),
                               place(3, other, false, true, 3), place(4, "127.0.0.1", true, true, 4)},
       "127.0.0.1", true, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> drop;
    EXPECT_EQ(c.room, BMakeRoom(limits, c.places, c.peer, c.loopback, &drop)) << c.what;
    if (c.room) {
      EXPECT_EQ(c.drop, drop) << c.what;
    }
  }
}
