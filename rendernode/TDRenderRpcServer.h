#pragma once

#include <sys/socket.h>

#include <string>

#include <XmlRpc.h>

#include "BRequestServer.h"

// The render node's XML-RPC server. It listens on the IPv4 loopback address
// only and serves only loopback peers, unless told to accept any. Requests
// are read by the shared request server (BRequestServer) with its firm
// limits: a header of at most kMaxHeaderBytes, a body of at most
// kMaxBodyBytes, at most kMaxConnections clients at once, an idle and a
// whole-request time. When every place is taken, the client that has been
// idle longest makes room for the next (then the one whose request has been
// coming longest), so neither idle nor slow clients keep the node
// unreachable. A request whose values the library cannot read safely (see
// BXmlRpcTextUsable) gets a fault.
class TDRenderRpcServer : public XmlRpc::XmlRpcServer {
 public:
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  static constexpr size_t kMaxBodyBytes = 1024 * 1024;
  static constexpr int kMaxNesting = 100;
  static constexpr size_t kMaxConnections = 32;

  TDRenderRpcServer();
  ~TDRenderRpcServer() override;

  // Binds the port (0 picks a free one) on the loopback address, or on every
  // interface with anyInterface, and listens. Peers that are not on the
  // loopback network are refused unless anyPeer is set. False when the port
  // cannot be bound.
  bool Listen(int port, bool anyInterface, bool anyPeer);
  // Serves requests for up to seconds.
  void Serve(double seconds) { fRequests.Serve(seconds); }
  // Closes the listening socket and every connection.
  void Shutdown();
  // May be changed while the server thread runs.
  void SetIdleSeconds(double seconds) { fRequests.SetIdleSeconds(seconds); }
  double IdleSeconds() const { return fRequests.IdleSeconds(); }
  void SetRequestSeconds(double seconds) { fRequests.SetRequestSeconds(seconds); }
  double RequestSeconds() const { return fRequests.RequestSeconds(); }
  size_t ConnectionCount() const { return fRequests.ConnectionCount(); }

  // A complete fault response (header and body).
  std::string FaultResponse(const std::string& message, int code);
  // The whole response to one request body.
  std::string Respond(const std::string& body);
  BRequestServer& Requests() { return fRequests; }

 private:
  BRequestServer fRequests;
  bool fAcceptAnyPeer = false;
};

// Reads the buffered requests as the server does (header, Content-Length,
// body within the limits) and answers them through server: the bytes of the
// answers, empty when the connection would be closed. For the fuzz target.
std::string TDServeBufferedRequest(TDRenderRpcServer& server, const std::string& bytes);
