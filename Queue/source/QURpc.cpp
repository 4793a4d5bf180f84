/*
 * Joins the shared request server to the XML-RPC library: each request body goes through Respond,
 * which checks it, has Execute run it and turns exceptions into faults.
 */
#include "QURpc.h"

QURpcServer::QURpcServer(const BRequestServer::Limits& limits, int faultCode)
    : fRequests(limits), fFaultCode(faultCode) {
  fRequests.SetHandler([this](const BRequestServer::Request& request, std::string* response) {
    *response = Respond(request.peer, request.body);
    return true;
  });
}

QURpcServer::~QURpcServer() {
  // The handler holds a bare this, so the request server is closed before the object it calls into
  // goes.
  fRequests.Close();
  shutdown();
}

std::string QURpcServer::Respond(const std::string& caller, const std::string& body) {
  std::string why;
  if (!BXmlRpcTextUsable(body, &why)) return Fault(why, fFaultCode);
  try {
    return Execute(caller, body);
  } catch (...) {
    // The fixed -1 tells a request that threw while running from unusable text, which gets
    // fFaultCode.
    return Fault("request failed", -1);
  }
}

std::string QURpcServer::Execute(const std::string&, const std::string& body) { return executeRequest(body); }

bool QUAskRunningQueueToFront(const std::string& host, int port, double seconds) {
  try {
    QURpcClient client(host, port);
    XmlRpc::XmlRpcValue none;
    XmlRpc::XmlRpcValue result;
    // A failed call, a fault and an exception all give the caller the same false.
    const bool ok = client.execute("BringToFront", none, result, seconds) && !client.isFault();
    client.close();
    return ok;
  } catch (...) {
    return false;
  }
}
