#include "BHttp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"

namespace {

// What the server was sent.
struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string headers;  // header lines, as sent
  std::string body;
};

// A tiny HTTP/1.1 server on 127.0.0.1 and an ephemeral port, one
// connection at a time, each answered and closed. Answers by path:
//   /hello     200 "hello body"
//   /missing   404 "no such page"
//   /moved     302 to /hello
//   /loop      302 to itself
//   /teapot    500 "broken"
//   /cut       200 promising 100 bytes, closed after "partial"
//   /chunkcut  chunked, a chunk of 0x100 bytes closed after "part"
//   /badchunk  chunked, a chunk size that is no number
//   /hugechunk chunked, a chunk size past any 64-bit count
//   /empty     200 with an empty body
//   /tofile    302 to a local file
//   /endless   200 followed by header lines that never end
//   /silent    reads the request and never answers
//   anything else 200 "ok"
class LoopbackServer {
 public:
  LoopbackServer() {
    fListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fListen < 0 || bind(fListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fListen, 16) != 0 || getsockname(fListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    fPort = ntohs(addr.sin_port);
    fThread = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
    if (fListen >= 0) close(fListen);
  }
  bool Ok() const { return fPort != 0; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(fPort) + path;
  }
  std::vector<SeenRequest> Seen() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fSeen;
  }
  // Ends every connection held by /silent.
  void LetGo() { fLetGo = true; }
  SeenRequest Last() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fSeen.empty() ? SeenRequest() : fSeen.back();
  }

 private:
  void Serve() {
    while (!fStop) {
      pollfd p{fListen, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fListen, nullptr, nullptr);
      if (c < 0) continue;
      Answer(c);
      close(c);
    }
  }

  static std::string Reply(int code, const char* reason, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }

  void Answer(int c) {
    std::string in;
    char buf[4096];
    size_t headerEnd;
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    SeenRequest r;
    const std::string head = in.substr(0, headerEnd);
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    r.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    r.headers = head.substr(head.find("\r\n") + 2) + "\r\n";
    size_t want = 0;
    const size_t cl = head.find("Content-Length: ");
    if (cl != std::string::npos) want = std::strtoul(head.c_str() + cl + 16, nullptr, 10);
    r.body = in.substr(headerEnd + 4);
    while (r.body.size() < want) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      r.body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fSeen.push_back(r);
    }
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/endless") {
      // Header lines without end, up to 100 MB.
      const std::string start = "HTTP/1.1 200 OK\r\n";
      send(c, start.data(), start.size(), MSG_NOSIGNAL);
      const std::string line = "X-More: " + std::string(1000, 'a') + "\r\n";
      for (int i = 0; i < 100000 && !fStop; ++i)
        if (send(c, line.data(), line.size(), MSG_NOSIGNAL) < 0) break;
      return;
    }
    if (path == "/silent") {
      // Holds the connection open, answering nothing, until the caller
      // gives up, the server stops or the test lets it go.
      while (!fStop && !fLetGo) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && recv(c, buf, sizeof buf, 0) <= 0) return;
      }
      return;
    }
    std::string out;
    if (path == "/hello")
      out = Reply(200, "OK", "hello body");
    else if (path == "/missing")
      out = Reply(404, "Not Found", "no such page");
    else if (path == "/moved")
      out = Reply(302, "Found", "", "Location: /hello\r\n");
    else if (path == "/loop")
      out = Reply(302, "Found", "", "Location: /loop\r\n");
    else if (path == "/teapot")
      out = Reply(500, "Internal Server Error", "broken");
    else if (path == "/tofile")
      out = Reply(302, "Found", "", "Location: file:///etc/hostname\r\n");
    else if (path == "/empty")
      out = Reply(200, "OK", "");
    else if (path == "/cut")
      out = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial";
    else if (path == "/chunkcut")
      out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n100\r\npart";
    else if (path == "/badchunk")
      out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\nzz\r\nbody\r\n0\r\n\r\n";
    else if (path == "/hugechunk")
      out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            "ffffffffffffffffffff\r\nbody\r\n0\r\n\r\n";
    else
      out = Reply(200, "OK", "ok");
    send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  int fListen = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::atomic<bool> fLetGo{false};
  std::thread fThread;
  std::mutex fMutex;
  std::vector<SeenRequest> fSeen;
};

// A loopback URL nobody listens on: the port was just given out and closed.
std::string RefusedUrl() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// key=value pairs of the map joined by "&" in its iteration order.
std::string Joined(BMapStringToString& fields) {
  std::string out;
  POSITION pos = fields.GetStartPosition();
  while (pos) {
    BString k, v;
    fields.GetNextAssoc(pos, k, v);
    if (!out.empty()) out += "&";
    out += std::string(k.c_str()) + "=" + v.c_str();
  }
  return out;
}

class BHttpTest : public ::testing::Test {
 protected:
  // A proxy named in the environment must not carry loopback requests.
  static void SetUpTestSuite() {
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("no_proxy", "127.0.0.1", 1);
  }
  void SetUp() override { ASSERT_TRUE(server_.Ok()); }
  BString Url(const char* path) { return BString(server_.Url(path).c_str()); }

  LoopbackServer server_;
  BHttp http_;
};

TEST_F(BHttpTest, ConstructionDefaults) {
  EXPECT_FALSE(http_.fEmptyURL);
  EXPECT_STREQ(http_.fUserAgent.c_str(), "BHttp (Tessadin)/1.0");
  EXPECT_FALSE(http_.fDownloadMode);
  EXPECT_TRUE(http_.fUserName.IsEmpty());
  EXPECT_TRUE(http_.fPassword.IsEmpty());
}

TEST_F(BHttpTest, GetURLReturnsTheBody) {
  BString url = Url("/hello"), response("stale");
  EXPECT_TRUE(http_.GetURL(url, response, false, false));
  EXPECT_STREQ(response.c_str(), "hello body");
  const SeenRequest r = server_.Last();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/hello");
  EXPECT_EQ(r.headers.find("User-Agent: BHttp"), std::string::npos);  // the agent is kept, not sent
}

TEST_F(BHttpTest, GetAppendsFieldsToTheQuery) {
  struct Case {
    const char* path;
    char joiner;
  } cases[] = {{"/echo", '?'}, {"/echo?x=9", '&'}};
  for (const Case& c : cases) {
    BMapStringToString fields;
    fields.SetAt("a", "1");
    fields.SetAt("b", "2");
    BString url = Url(c.path), response;
    EXPECT_TRUE(http_.Request(BHttp::kGet, url, fields, false, false, false, response)) << c.path;
    const SeenRequest r = server_.Last();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, std::string(c.path) + c.joiner + Joined(fields));
    EXPECT_TRUE(r.body.empty());
    EXPECT_STREQ(url.c_str(), server_.Url(c.path).c_str());  // the caller's URL is left alone
  }
}

TEST_F(BHttpTest, PostAndDeleteSendTheFieldsAsBody) {
  struct Case {
    BHttp::BHttpRequestType type;
    bool escape;
    const char* method;
    const char* body;
  } cases[] = {
      {BHttp::kPost, true, "POST", "k=a%20b%26c"},
      {BHttp::kPost, false, "POST", "k=a b&c"},
      {BHttp::kDelete, true, "DELETE", "k=a%20b%26c"},
  };
  for (const Case& c : cases) {
    BMapStringToString fields;
    fields.SetAt("k", "a b&c");
    BString url = Url("/form"), response;
    EXPECT_TRUE(http_.Request(c.type, url, fields, c.escape, false, false, response)) << c.method;
    const SeenRequest r = server_.Last();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, "/form");
    EXPECT_EQ(r.body, c.body);
    EXPECT_STREQ(response.c_str(), "ok");
  }
}

TEST_F(BHttpTest, FailuresAreReportedAsFalse) {
  struct Case {
    std::string url;
    const char* response;  // what arrived
  } cases[] = {
      {server_.Url("/missing"), "no such page"},
      {server_.Url("/teapot"), "broken"},
      {server_.Url("/loop"), ""},  // endless redirection gives up
      // A body cut short or with forged chunk sizes is no success.
      {server_.Url("/cut"), "partial"},
      {server_.Url("/chunkcut"), "part"},
      {server_.Url("/badchunk"), ""},
      {server_.Url("/hugechunk"), ""},
      {server_.Url("/endless"), ""},
      {server_.Url("/tofile"), ""},  // a server cannot send the request to a local file
      {RefusedUrl(), ""},
  };
  for (const Case& c : cases) {
    BString url(c.url.c_str()), response("stale");
    EXPECT_FALSE(http_.GetURL(url, response, false, false)) << c.url;
    EXPECT_STREQ(response.c_str(), c.response) << c.url;
    EXPECT_FALSE(http_.fEmptyURL);
  }
}

// A server that takes the request and never answers: the request gives up
// once the transfer has stalled for its time-out, rather than holding its
// caller for ever. The wait below is only a bound for a request that does
// not give up.
TEST_F(BHttpTest, SilentServerFailsTheRequest) {
  auto answered = std::async(std::launch::async, [this] {
    BHttp http;
    BString url = Url("/silent"), response("stale");
    const bool ok = http.GetURL(url, response, false, false);
    return !ok && response.IsEmpty();
  });
  const bool gaveUp = answered.wait_for(std::chrono::minutes(3)) == std::future_status::ready;
  server_.LetGo();  // a request still waiting ends now, so the test ends
  EXPECT_TRUE(gaveUp) << "the request never gave up";
  EXPECT_TRUE(answered.get());
}

// A URL or an unescaped field with line breaks, spaces or control bytes is
// refused before anything is sent, so such text cannot add a header line or
// a second request; an escaped NUL travels as written.
TEST_F(BHttpTest, UrlsWithControlCharactersAreRefusedUnsent) {
  const char* paths[] = {"/a\r\nX-Injected: 1", "/a\nb", "/a b", "/\x01", "/a\tb"};
  for (const char* path : paths) {
    BString url(server_.Url(path).c_str()), response("stale");
    EXPECT_FALSE(http_.GetURL(url, response, false, false)) << path;
    EXPECT_TRUE(response.IsEmpty()) << path;
  }
  BMapStringToString fields;
  fields.SetAt("k", "v\r\nX-Injected: 1");
  BString form = Url("/form"), response;
  EXPECT_FALSE(http_.Request(BHttp::kGet, form, fields, false, false, false, response));
  EXPECT_TRUE(server_.Seen().empty());

  BString nul = Url("/%00x");
  EXPECT_TRUE(http_.GetURL(nul, response, false, false));
  EXPECT_EQ(server_.Last().target, "/%00x");
}

TEST_F(BHttpTest, EmptyUrlIsRefusedAndFlagged) {
  BString empty, response("stale");
  EXPECT_FALSE(http_.GetURL(empty, response, false, false));
  EXPECT_TRUE(http_.fEmptyURL);
  EXPECT_TRUE(response.IsEmpty());
  EXPECT_TRUE(server_.Seen().empty());

  BString url = Url("/hello");
  EXPECT_TRUE(http_.GetURL(url, response, false, false));
  EXPECT_FALSE(http_.fEmptyURL);  // cleared by the next request
}

TEST_F(BHttpTest, RedirectionIsFollowed) {
  BString url = Url("/moved"), response;
  EXPECT_TRUE(http_.GetURL(url, response, false, false));
  EXPECT_STREQ(response.c_str(), "hello body");
  EXPECT_EQ(server_.Last().target, "/hello");
}

TEST_F(BHttpTest, BasicAuthenticationOnlyWithBothCredentials) {
  struct Case {
    const char* user;
    const char* password;
    const char* header;  // null: none sent
  } cases[] = {
      {"user", "secret", "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"},  // "user:secret"
      {"user", "", nullptr},
      {"", "secret", nullptr},
  };
  for (const Case& c : cases) {
    BHttp http;
    http.fUserName = c.user;
    http.fPassword = c.password;
    BString url = Url("/private"), response;
    EXPECT_TRUE(http.GetURL(url, response, false, false));
    const std::string headers = server_.Last().headers;
    if (c.header)
      EXPECT_NE(headers.find(c.header), std::string::npos) << headers;
    else
      EXPECT_EQ(headers.find("Authorization:"), std::string::npos) << headers;
  }
}

TEST_F(BHttpTest, DownloadModeSticksToTheObject) {
  testsupport::TempFolder tmp("bhttp_test");
  ASSERT_TRUE(tmp.Ok());
  const std::string file = tmp.Path() + "/got.txt";
  BPath target(file.c_str(), BPath::kPosixPath);
  BString url = Url("/hello");
  EXPECT_TRUE(http_.DownloadFile(url, target, false, false));
  EXPECT_TRUE(http_.fDownloadMode);
  EXPECT_EQ(ReadFile(file), "hello body");

  // Every later request of the object writes to the same file.
  BString other = Url("/form"), response("stale");
  EXPECT_TRUE(http_.GetURL(other, response, false, false));
  EXPECT_TRUE(response.IsEmpty());
  EXPECT_EQ(ReadFile(file), "ok");

  // An error page goes to the file as well, and the request fails.
  BString missing = Url("/missing");
  EXPECT_FALSE(http_.GetURL(missing, response, false, false));
  EXPECT_EQ(ReadFile(file), "no such page");

  // So does a body cut short, and the request fails.
  BString cut = Url("/cut");
  EXPECT_FALSE(http_.GetURL(cut, response, false, false));
  EXPECT_EQ(ReadFile(file), "partial");
}

TEST_F(BHttpTest, UnwritableDownloadTargetFallsBackToTheResponse) {
  BPath target("/nonexistent-folder-bhttp/got.txt", BPath::kPosixPath);
  BString url = Url("/hello"), response;
  // The body could not reach the file, so the download itself failed.
  EXPECT_FALSE(http_.DownloadFile(url, target, false, false));
  // Nor is an empty body a download when there is no file to hold it.
  BString empty = Url("/empty");
  EXPECT_FALSE(BHttp().DownloadFile(empty, target, false, false));
  testsupport::TempFolder tmp("bhttp_test");
  ASSERT_TRUE(tmp.Ok());
  BPath writable((tmp.Path() + "/empty.txt").c_str(), BPath::kPosixPath);
  EXPECT_TRUE(BHttp().DownloadFile(empty, writable, false, false));
  EXPECT_EQ(ReadFile(tmp.Path() + "/empty.txt"), "");
  EXPECT_TRUE(http_.GetURL(url, response, false, false));
  EXPECT_STREQ(response.c_str(), "hello body");
}

TEST_F(BHttpTest, GetURLCocoaKeepsTheResponseUnlessDataArrives) {
  struct Case {
    std::string url;
    const char* response;
  } cases[] = {
      {server_.Url("/hello"), "hello body"},
      {server_.Url("/missing"), "no such page"},  // an error page is data too
      {RefusedUrl(), "stale"},
      {"", "stale"},
  };
  for (const Case& c : cases) {
    for (bool reload : {false, true}) {
      BString url(c.url.c_str()), response("stale");
      EXPECT_TRUE(http_.GetURL_Cocoa(url, response, reload)) << c.url;
      EXPECT_STREQ(response.c_str(), c.response) << c.url;
    }
  }
}

TEST(BHttpEncodingTest, EncodeAndDecode) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"a b/c", "a%20b%2Fc"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"k=a b&c", "k%3Da%20b%26c"},
      {"+", "%2B"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(BHttp::URLEncode(c.plain).c_str(), c.encoded) << c.plain;
    EXPECT_STREQ(BHttp::URLUnencode(c.encoded).c_str(), c.plain) << c.encoded;
  }
  EXPECT_STREQ(BHttp::URLUnencode("a+b%2").c_str(), "a+b%2");  // "+" and a cut-off escape stay
}

TEST_F(BHttpTest, SeparateObjectsOnSeparateThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      BHttp http;
      BString url = Url("/hello"), response;
      if (http.GetURL(url, response, false, false) && strcmp(response.c_str(), "hello body") == 0) ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

}  // namespace
