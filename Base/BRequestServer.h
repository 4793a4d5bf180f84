#pragma once

// A server of HTTP POST requests, as XML-RPC clients send them, on one
// listening TCP socket. It waits with poll, so any descriptor number works,
// and it keeps its clients within firm limits so that no peer can end the
// program or keep others out:
//
// - a request has a header of at most maxHeaderBytes and a body of at most
//   maxBodyBytes announced by a valid Content-Length; anything else closes
//   the connection;
// - at most maxConnections clients are kept, at most maxPerPeer from one
//   address outside the loopback network, and loopbackReserve places are
//   kept for loopback peers (programs on this machine), whatever other hosts
//   do;
// - a newcomer always finds a place: the connection that has been idle
//   longest (connected, no request started) is dropped first, then the one
//   whose request has been coming longest; a peer outside the loopback
//   network only ever makes room among such peers;
// - a client that sends or reads nothing for idleSeconds is dropped, and so
//   is one whose request has not arrived whole within requestSeconds however
//   it trickles in.
//
// Serve runs on one thread; Answer, Wake and the time limits may be used
// from any thread.

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class BRequestServer {
 public:
  struct Limits {
    size_t maxConnections = 32;
    size_t maxPerPeer = 0;  // 0: only the total applies
    size_t loopbackReserve = 0;
    size_t maxHeaderBytes = 16 * 1024;
    size_t maxBodyBytes = 1024 * 1024;
  };

  struct Request {
    uint64_t id = 0;     // the connection's, for Answer
    std::string peer;    // the peer's address as text (IPv4 dotted)
    std::string local;   // the address it connected to, as text ("" unknown)
    bool loopback = false;
    std::string body;
  };

  // Answers one request: true with the whole response (header and body) in
  // *response to send it at once (an empty one closes the connection);
  // false to answer later through Answer.
  using Handler = std::function<bool(const Request& request, std::string* response)>;
  // Whether a newly connected peer is served at all.
  using PeerFilter = std::function<bool(const std::string& peer, bool loopback)>;

  BRequestServer();
  explicit BRequestServer(const Limits& limits);
  ~BRequestServer();
  BRequestServer(const BRequestServer&) = delete;
  BRequestServer& operator=(const BRequestServer&) = delete;

  // Listens on the IPv4 address (null or empty: every interface) and port
  // (0: a free one). False when it cannot be bound.
  bool Listen(const char* address, int port);
  bool Listening() const { return fListenFd >= 0; }
  int Port() const { return fPort; }

  void SetHandler(Handler handler) { fHandler = std::move(handler); }
  void SetPeerFilter(PeerFilter filter) { fPeerFilter = std::move(filter); }
  void SetLimits(const Limits& limits) { fLimits = limits; }
  const Limits& GetLimits() const { return fLimits; }
  void SetIdleSeconds(double seconds) { fIdleSeconds.store(seconds, std::memory_order_relaxed); }
  double IdleSeconds() const { return fIdleSeconds.load(std::memory_order_relaxed); }
  void SetRequestSeconds(double seconds) { fRequestSeconds.store(seconds, std::memory_order_relaxed); }
  double RequestSeconds() const { return fRequestSeconds.load(std::memory_order_relaxed); }

  // Serves whatever happens for up to seconds (0: one pass that does not
  // wait); returns early after Wake.
  void Serve(double seconds);
  // The answer to a request the handler kept (an empty response closes the
  // connection); from any thread. An answer for a connection that is gone
  // is dropped.
  void Answer(uint64_t id, std::string response);
  // Makes a waiting Serve return; from any thread.
  void Wake();
  // Closes the listening socket and every connection.
  void Close();
  size_t ConnectionCount() const { return fConnections.size(); }

  // Takes the requests held in bytes one after the other, as a connection
  // does, and answers each through the handler (answers that come later are
  // not waited for): the bytes of the answers, up to the first that would
  // close the connection. For tests and fuzz targets.
  std::string ServeBuffered(const std::string& bytes, const std::string& peer, bool loopback);

  // The outcome of taking one request from the bytes received so far.
  enum TakeResult { kNeedMore, kTaken, kBroken };
  // Takes the first whole request from in (removing it): its body and
  // whether the client keeps the connection for more.
  static TakeResult TakeRequest(std::string& in, const Limits& limits, std::string* body, bool* keepAlive);

 private:
  struct Connection;

  void AcceptAll();
  void Admit(int fd, const sockaddr_storage& address, socklen_t length);
  // Drops connections until a newcomer of this kind fits.
  bool MakeRoom(const std::string& peer, bool loopback);
  Connection* Evictable(bool remoteOnly, const std::string* peer) const;
  // Reads what is there and serves it; false when the connection ends.
  bool OnReadable(Connection& c);
  bool OnWritable(Connection& c);
  // Serves the buffered requests until one waits for an answer or more bytes.
  bool Continue(Connection& c);
  bool Flush(Connection& c);
  void ApplyAnswers();
  void DropLate(double now);
  void Drop(Connection* c);
  void DrainWake();

  Limits fLimits;
  std::atomic<double> fIdleSeconds{10.0};
  std::atomic<double> fRequestSeconds{10.0};
  Handler fHandler;
  PeerFilter fPeerFilter;
  int fListenFd = -1;
  int fPort = -1;
  int fWakeRead = -1;
  int fWakeWrite = -1;
  double fListenPausedUntil = 0.0;
  uint64_t fNextId = 1;
  std::vector<std::unique_ptr<Connection>> fConnections;
  std::mutex fAnswersMutex;
  std::vector<std::pair<uint64_t, std::string>> fAnswers;
};

// The peer address of a socket address as text (IPv4 dotted, an IPv4-mapped
// IPv6 address as its IPv4 part, else IPv6); empty when unknown.
std::string BSocketAddressText(const struct sockaddr* address, socklen_t length);
// True for an address on the IPv4 loopback network (127.0.0.0/8), the IPv6
// loopback address, or an IPv4-mapped loopback address.
bool BIsLoopbackAddress(const struct sockaddr* address, socklen_t length);

// Whether the XML-RPC library may read an XML-RPC text (a request or an
// answer): the library reads its markup as written (BXmlNestingDepth) and
// its elements nest at most maxNesting deep (it reads them recursively),
// every integer (<i4> and <int>) fits 32 bits (the library would wrap one
// that does not), and it holds no base64 value (the library
// crashes on a damaged one; no call or answer of the programs carries any).
// why says what is not taken.
bool BXmlRpcTextUsable(const std::string& xml, std::string* why, int maxNesting = 100);
// Deepest element nesting of an XML-RPC text as the XML-RPC library reads
// it; stops counting above limit. -1 when the library could read the text
// otherwise than an XML reader would (a tag not spelled plainly, unbalanced
// tags, comments, CDATA or declarations, an element inside a text-only one
// such as a struct member's name or a string, a member not starting with
// its name): such text is not measured, so it is not taken.
int BXmlNestingDepth(const std::string& text, int limit);
