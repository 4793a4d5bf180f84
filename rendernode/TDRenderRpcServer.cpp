/*
 * Puts the XML-RPC library's method dispatch behind the shared request server, which does the
 * socket work. A request passes the peer filter, reaches Respond as a body, is checked and then
 * executed by the library, and the response text goes back through the handler. Listen must come
 * before Serve, and Shutdown ends both layers.
 */
#include "TDRenderRpcServer.h"

#include <cstdio>

namespace {

BRequestServer::Limits NodeLimits() {
  BRequestServer::Limits limits;
  limits.maxConnections = TDRenderRpcServer::kMaxConnections;
  limits.maxHeaderBytes = TDRenderRpcServer::kMaxHeaderBytes;
  limits.maxBodyBytes = TDRenderRpcServer::kMaxBodyBytes;
  return limits;
}

}  // namespace

TDRenderRpcServer::TDRenderRpcServer() : fRequests(NodeLimits()) {
  fRequests.SetHandler([this](const BRequestServer::Request& request, std::string* response) {
    *response = Respond(request.body);
    return true;
  });
  fRequests.SetPeerFilter([this](const std::string&, bool loopback) {
    if (loopback || fAcceptAnyPeer) return true;
    fprintf(stderr, "Refused an XML-RPC connection from outside this machine.\n");
    return false;
  });
}

TDRenderRpcServer::~TDRenderRpcServer() { Shutdown(); }

bool TDRenderRpcServer::Listen(int port, bool anyInterface, bool anyPeer) {
  // Set before the port opens, so that the filter judges the first connection by the new setting.
  fAcceptAnyPeer = anyPeer;
  return fRequests.Listen(anyInterface ? nullptr : "127.0.0.1", port);
}

void TDRenderRpcServer::Shutdown() {
  fRequests.Close();
  // The lower-case name is the library base class's own shutdown, which closes what that layer
  // holds.
  shutdown();
}

std::string TDRenderRpcServer::FaultResponse(const std::string& message, int code) {
  return generateFaultResponse(message, code);
}

std::string TDRenderRpcServer::Respond(const std::string& body) {
  std::string why;
  // Checked before executeRequest, because the library parses the body without these limits; a
  // refused body gets a fault with code -1.
  if (!BXmlRpcTextUsable(body, &why, kMaxNesting)) return FaultResponse(why, -1);
  try {
    return executeRequest(body);
  } catch (const XmlRpc::XmlRpcException& fault) {
    return FaultResponse(fault.getMessage(), fault.getCode());
  } catch (...) {
    // An exception of another kind becomes an empty response instead of leaving the handler and
    // unwinding the server thread.
    return std::string();
  }
}

std::string TDServeBufferedRequest(TDRenderRpcServer& server, const std::string& bytes) {
  return server.Requests().ServeBuffered(bytes, "127.0.0.1", true);
}
