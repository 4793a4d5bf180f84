#include "QURpc.h"

#include <sys/select.h>

bool QURpcClient::doConnect() { return XmlRpc::XmlRpcClient::doConnect() && KeepConnection(); }

bool QURpcClient::KeepConnection() {
  // The library waits with select, which ends the program on a descriptor
  // past FD_SETSIZE.
  if (getfd() >= 0 && getfd() < FD_SETSIZE) return true;
  close();
  return false;
}

bool QURpcClient::parseResponse(XmlRpc::XmlRpcValue& result) {
  if (!BXmlRpcTextUsable(_response, nullptr)) {
    _response.clear();
    return false;
  }
  return XmlRpc::XmlRpcClient::parseResponse(result);
}

QURpcServer::QURpcServer(const BRequestServer::Limits& limits, int faultCode)
    : fRequests(limits), fFaultCode(faultCode) {
  fRequests.SetHandler([this](const BRequestServer::Request& request, std::string* response) {
    *response = Respond(request.peer, request.body);
    return true;
  });
}

QURpcServer::~QURpcServer() {
  fRequests.Close();
  shutdown();
}

std::string QURpcServer::Respond(const std::string& caller, const std::string& body) {
  std::string why;
  if (!BXmlRpcTextUsable(body, &why)) return Fault(why, fFaultCode);
  try {
    return Execute(caller, body);
  } catch (...) {
    return Fault("request failed", -1);
  }
}

std::string QURpcServer::Execute(const std::string&, const std::string& body) { return executeRequest(body); }
