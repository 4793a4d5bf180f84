#pragma once

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <vector>

#include <XmlRpc.h>

class TDRenderRpcConnection;

// The render node's XML-RPC server. It listens on the IPv4 loopback address
// only and serves only loopback peers, unless told to accept any. Requests
// are read with firm limits: a header of at most kMaxHeaderBytes, a body of
// at most kMaxBodyBytes announced by a valid Content-Length, elements nested
// at most kMaxNesting deep. Anything else closes the connection or gets a
// fault. At most kMaxConnections clients are served at once; a client that
// sends or reads nothing for the idle time is dropped, and so is one whose
// request has not arrived whole within the request time however it trickles
// in. When every place is taken, the client that has waited longest for its
// request makes room for the next, so slow clients never keep the node
// unreachable.
class TDRenderRpcServer : public XmlRpc::XmlRpcServer {
 public:
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  static constexpr size_t kMaxBodyBytes = 1024 * 1024;
  static constexpr int kMaxNesting = 100;
  static constexpr size_t kMaxConnections = 32;

  TDRenderRpcServer();
  ~TDRenderRpcServer() override;

  // Binds the port (0 picks a free one) on the loopback address, or on every
  // interface with anyInterface, and listens with a backlog of 5. Peers that
  // are not on the loopback network are refused unless anyPeer is set.
  // False when the port cannot be bound.
  bool Listen(int port, bool anyInterface, bool anyPeer);
  // Closes every connection that has been idle longer than the idle time or
  // whose request is late, and makes room for one more client.
  void DropIdleConnections();
  // May be changed while the server thread runs.
  void SetIdleSeconds(double seconds) { fIdleSeconds.store(seconds, std::memory_order_relaxed); }
  double IdleSeconds() const { return fIdleSeconds.load(std::memory_order_relaxed); }
  void SetRequestSeconds(double seconds) { fRequestSeconds.store(seconds, std::memory_order_relaxed); }
  double RequestSeconds() const { return fRequestSeconds.load(std::memory_order_relaxed); }
  size_t ConnectionCount() const { return fConnections.size(); }

  // A complete fault response (header and body).
  std::string FaultResponse(const std::string& message, int code);

  void removeConnection(XmlRpc::XmlRpcServerConnection* connection) override;

 protected:
  XmlRpc::XmlRpcServerConnection* createConnection(XmlRpc::XmlRpcSocket::Socket socket) override;

 private:
  std::vector<TDRenderRpcConnection*> fConnections;
  bool fAcceptAnyPeer = false;
  std::atomic<double> fIdleSeconds{10.0};
  std::atomic<double> fRequestSeconds{10.0};
};

// Whether the library may read an XML-RPC text: every integer (<i4> and
// <int>) fits 32 bits (the library would wrap one that does not), and it
// holds no base64 value (the library crashes on a damaged one); why says
// what is not taken.
bool TDXmlRpcValuesUsable(const std::string& xml, std::string* why);

// Reads one buffered request as the server does (header, Content-Length,
// body within the limits) and answers it through server: the bytes of the
// answer, empty when the connection would be closed. For the fuzz target.
std::string TDServeBufferedRequest(TDRenderRpcServer& server, const std::string& bytes);

// True for a peer address on the IPv4 loopback network (127.0.0.0/8), the
// IPv6 loopback address, or an IPv4-mapped loopback address.
bool TDIsLoopbackAddress(const struct sockaddr* address, socklen_t length);

// Deepest element nesting of an XML text (declarations, comments and
// self-closing elements do not nest); stops counting above limit.
int TDXmlNestingDepth(const std::string& text, int limit);
