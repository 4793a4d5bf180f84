// The answers the queue reads back as a client: another queue's answers to
// "RequestRemoteQueueEntry", "ReserveTransferThread", "ServerAvailable" and
// "NewQueueEntry" (QUCallPeer, QUFirstInt) and a parse node's "AssetsReady"
// shape, as the library parses a response body after the queue's own check
// that every integer fits 32 bits.

#include <cstdint>
#include <string>

#include <XmlRpc.h>

#include "QUServerCommands.h"

// The XML-RPC library itself loses a few bytes on some malformed values
// (its own parser, not ours); those are not findings here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libflxmlrpc.so\n"; }

namespace {

class AnswerReader : public QUBoundRpcClient {
 public:
  AnswerReader() : QUBoundRpcClient("127.0.0.1", 1, "", 1.0) {}
  bool Read(const std::string& body, XmlRpc::XmlRpcValue& result) {
    // As execute does before it reads an answer.
    _isFault = false;
    _response = body;
    return parseResponse(result);
  }
};

// What the callers do with an answer.
int Use(XmlRpc::XmlRpcValue& result) {
  int seen = QUFirstInt(result, -1);
  if (result.getType() == XmlRpc::XmlRpcValue::TypeArray && result.size() >= 3 &&
      result[1].getType() == XmlRpc::XmlRpcValue::TypeString && result[2].getType() == XmlRpc::XmlRpcValue::TypeString)
    seen += static_cast<int>(static_cast<std::string&>(result[1]).size() + static_cast<std::string&>(result[2]).size());
  if (result.getType() == XmlRpc::XmlRpcValue::TypeArray && result.size() >= 1 &&
      result[0].getType() == XmlRpc::XmlRpcValue::TypeDouble)
    seen += static_cast<double>(result[0]) > 50.0 ? 1 : 0;
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AnswerReader reader;
  XmlRpc::XmlRpcValue result;
  if (reader.Read(std::string(reinterpret_cast<const char*>(data), size), result) && !reader.isFault()) {
    volatile int used = Use(result);
    (void)used;
  }
  return 0;
}
