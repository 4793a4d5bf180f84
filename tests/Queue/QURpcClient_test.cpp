// The queue's XML-RPC client against peers that answer too much or too
// slowly: an answer is refused by its announced length before its body is
// read, and a call ends at its deadline however the bytes trickle in.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "QURpc.h"

namespace {

double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const std::string kAnswerBody =
    "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>\r\n\t<value><i4>7</i4></value>"
    "</param>\r\n</params>\r\n</methodResponse>\r\n";

// A peer on a loopback port of its own that takes one call and answers it
// with head, then (when fill is set) with filler bytes sent as fast as the
// client takes them, up to fillBytes, each send at most chunk bytes, one
// chunk every pause seconds (0: no pause).
class AnsweringPeer {
 public:
  AnsweringPeer(std::string head, size_t fillBytes, size_t chunk, double pause)
      : fHead(std::move(head)), fFillBytes(fillBytes), fChunk(chunk), fPause(pause) {
    fListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fListen, 4) != 0 ||
        getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    fPort = ntohs(a.sin_port);
    fThread = std::thread([this] { Serve(); });
  }
  ~AnsweringPeer() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
    close(fListen);
  }
  int Port() const { return fPort; }
  // Bytes of the answer the client took before it closed its end.
  size_t Sent() const { return fSent.load(); }
  // Whether the client closed its end while the answer was still coming.
  bool SawClose() const { return fSawClose.load(); }

 private:
  void Serve() {
    pollfd p{fListen, POLLIN, 0};
    // Bounded: a client that never comes ends the peer after 20 s.
    if (poll(&p, 1, 20000) <= 0) return;
    const int fd = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string in;
    char buffer[4096];
    while (in.find("</methodCall>") == std::string::npos && !fStop) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.append(buffer, static_cast<size_t>(n));
    }
    bool open = SendAll(fd, fHead.data(), fHead.size());
    const std::string filler(fChunk, ' ');
    size_t filled = 0;
    while (open && filled < fFillBytes && !fStop) {
      const size_t n = std::min(fChunk, fFillBytes - filled);
      open = SendAll(fd, filler.data(), n);
      filled += n;
      if (fPause > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(fPause));
    }
    if (!open) fSawClose = true;
    // The client's end closing (or the test ending) is the peer's end.
    while (open && !fStop) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 100) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) {
        fSawClose = true;
        break;
      }
    }
    close(fd);
  }
  bool SendAll(int fd, const char* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
      fSent += static_cast<size_t>(n);
    }
    return true;
  }

  std::string fHead;
  size_t fFillBytes;
  size_t fChunk;
  double fPause;
  int fListen = -1;
  int fPort = -1;
  std::atomic<bool> fStop{false};
  std::atomic<size_t> fSent{0};
  std::atomic<bool> fSawClose{false};
  std::thread fThread;
};

std::string Header(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-length: " + std::to_string(length) + "\r\n\r\n";
}

struct PeerCase {
  const char* what;
  std::string head;
  size_t fillBytes;
  size_t chunk;
  double pause;
  bool answered;
  const char* refused;  // part of the client's reason, "" when answered
};

TEST(QURpcClientAnswers, AnswersAreTakenWithinTheirSizeAndTheCallsDeadline) {
  // An answer padded to exactly the largest size taken.
  const size_t largest = BXmlRpcClient::kMaxAnswerBodyBytes;
  const std::string padded = kAnswerBody + std::string(largest - kAnswerBody.size(), ' ');
  const PeerCase cases[] = {
      {"a kind answer", Header(kAnswerBody.size()) + kAnswerBody, 0, 1, 0.0, true, ""},
      {"an answer of the largest size", Header(padded.size()) + padded, 0, 1, 0.0, true, ""},
      {"a byte more than that", Header(largest + 1) + kAnswerBody, largest, 65536, 0.0, false, "too long"},
      {"600 MB announced and sent", Header(600u << 20) + kAnswerBody, 600u << 20, 1 << 20, 0.0, false, "too long"},
      {"no length", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + kAnswerBody, 0, 1, 0.0, false,
       "no Content-Length"},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-length: 12x\r\n\r\n", 0, 1, 0.0, false,
       "cannot be read"},
      {"a header without end", "HTTP/1.1 200 OK\r\nX: ", 64 << 10, 4096, 0.0, false, "header is too long"},
      {"a header a byte every 50 ms", "HTTP/1.1 200 OK\r\nX: ", 200, 1, 0.05, false, "in time"},
      {"a body a byte every 50 ms", Header(kAnswerBody.size() + 200) + kAnswerBody, 200, 1, 0.05, false, "in time"},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.what);
    AnsweringPeer peer(c.head, c.fillBytes, c.chunk, c.pause);
    ASSERT_GT(peer.Port(), 0);
    QURpcClient client("127.0.0.1", peer.Port());
    XmlRpc::XmlRpcValue none, result;
    const double start = Seconds();
    const bool ok = client.execute("GoForIt", none, result, 2.0);
    const double took = Seconds() - start;
    client.close();
    EXPECT_EQ(c.answered, ok) << client.Refused();
    EXPECT_NE(std::string::npos, client.Refused().find(c.refused)) << client.Refused();
    if (ok) {
      EXPECT_EQ(7, static_cast<int>(result));
    }
    // The whole call within its 2 s, however the answer comes.
    EXPECT_LT(took, 3.0);
    // What was not taken was not read: at most what the sockets hold.
    if (!c.answered) {
      EXPECT_LT(peer.Sent(), c.head.size() + (16u << 20)) << peer.Sent();
    }
  }
}

}  // namespace
