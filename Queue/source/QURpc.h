#pragma once

// The XML-RPC ends of the queue. Whatever holds a port the queue calls, or
// calls a port the queue serves, may send anything, so every text the
// library would read is checked first (BXmlRpcTextUsable: elements nested
// too deeply, an integer outside 32 bits, a base64 value are not taken).

#include <string>

#include <XmlRpc.h>

#include "BRequestServer.h"
#include "BXmlRpcClient.h"

// The client every call of the queue goes through: to a render node (ports
// 11525 and 4415), to another queue, and to a queue from a program. An answer
// that cannot be read safely is no answer, and a connection whose descriptor
// the library's select could not watch is not used (BXmlRpcClient).
class QURpcClient : public BXmlRpcClient {
 public:
  QURpcClient(const std::string& host, int port) : BXmlRpcClient(host, port) {}
};

// A copy of the queue program being started asks one that may already run
// (on host:port, "localhost" 4418 from the program) to come to the front:
// "BringToFront" with no parameters and the given time limit. Whatever
// answers there, the answer is read as every answer of the queue is (and
// then ignored); whether a queue answered without a fault.
bool QUAskRunningQueueToFront(const std::string& host, int port, double seconds);

// A server of the queue: its methods are the library's, its connections are
// served by the shared request server (BRequestServer) within limits, and
// a request that cannot be read safely gets a fault with faultCode.
class QURpcServer : public XmlRpc::XmlRpcServer {
 public:
  QURpcServer(const BRequestServer::Limits& limits, int faultCode);
  ~QURpcServer() override;
  bool Listen(const std::string& address, int port) { return fRequests.Listen(address.c_str(), port); }
  int Port() const { return fRequests.Port(); }
  BRequestServer& Requests() { return fRequests; }
  std::string Fault(const std::string& message, int code) { return generateFaultResponse(message, code); }
  // The whole response to one request body from caller.
  std::string Respond(const std::string& caller, const std::string& body);

 protected:
  // Runs one checked request; the caller is known to the methods meanwhile.
  virtual std::string Execute(const std::string& caller, const std::string& body);

 private:
  BRequestServer fRequests;
  int fFaultCode;
};
