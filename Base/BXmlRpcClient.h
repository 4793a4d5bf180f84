#pragma once

// An XML-RPC client for a peer that may send anything: whatever holds the
// port it calls answers what it likes, so an answer is read only when the
// library can read it safely (BXmlRpcTextUsable: elements nested too deeply,
// an integer outside 32 bits, a base64 value are not taken), and a
// connection whose descriptor the library's select could not watch is not
// used. Header only: the XML-RPC library is its includer's.

#include <sys/select.h>

#include <string>

#include <XmlRpc.h>

#include "BRequestServer.h"

class BXmlRpcClient : public XmlRpc::XmlRpcClient {
 public:
  BXmlRpcClient(const std::string& host, int port) : XmlRpc::XmlRpcClient(host.c_str(), port) {}
  // Why the last answer was not read ("" when it was, or none came).
  const std::string& Refused() const { return fRefused; }

 protected:
  bool doConnect() override { return XmlRpc::XmlRpcClient::doConnect() && KeepConnection(); }
  bool parseResponse(XmlRpc::XmlRpcValue& result) override {
    fRefused.clear();
    std::string why;
    if (!BXmlRpcTextUsable(_response, &why)) {
      fRefused = why.empty() ? std::string("the answer cannot be read") : why;
      _response.clear();
      return false;
    }
    return XmlRpc::XmlRpcClient::parseResponse(result);
  }
  // After a connection was made: false (and closed) when the library cannot
  // wait on its descriptor (its select ends the program on a descriptor
  // past FD_SETSIZE).
  bool KeepConnection() {
    if (getfd() >= 0 && getfd() < FD_SETSIZE) return true;
    close();
    return false;
  }

 private:
  std::string fRefused;
};
