// The answers the queue reads back as a client, through the one client class
// every call of the queue uses (QURpcClient): another queue's answers to
// "RequestRemoteQueueEntry", "ReserveTransferThread", "ServerAvailable" and
// "NewQueueEntry" (QUCallPeer, QUFirstInt), and a render node's answers on
// the parse port 11525 ("GoForIt", "SetRequestedFrame", "AssetsReady",
// "SetQueueEntryDone") and the render port 4415 ("GoForIt", "PercentDone",
// "CancelRendering"), as the library parses a response body after the
// queue's own check of the text (nesting, integers outside 32 bits, base64),
// then read in the shapes the callers read.

#include <cstdint>
#include <string>

#include <XmlRpc.h>

#include "QURpc.h"
#include "QUServerCommands.h"

// The XML-RPC library itself loses a few bytes on some malformed values
// (its own parser, not ours); those are not findings here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libflxmlrpc.so\n"; }

namespace {

class AnswerReader : public QURpcClient {
 public:
  AnswerReader() : QURpcClient("127.0.0.1", 1) {}
  bool Read(const std::string& body, XmlRpc::XmlRpcValue& result) {
    // As execute does before it reads an answer.
    _isFault = false;
    _response = body;
    return parseResponse(result);
  }
};

bool NonEmptyArray(XmlRpc::XmlRpcValue& v) { return v.getType() == XmlRpc::XmlRpcValue::TypeArray && v.size() > 0; }

// What the callers do with an answer.
int Use(XmlRpc::XmlRpcValue& result) {
  int seen = QUFirstInt(result, -1);
  // "AssetsReady": 1, the asset list and the render description.
  if (NonEmptyArray(result) && result[0].getType() == XmlRpc::XmlRpcValue::TypeInt && result.size() >= 3 &&
      result[1].getType() == XmlRpc::XmlRpcValue::TypeString && result[2].getType() == XmlRpc::XmlRpcValue::TypeString)
    seen += static_cast<int>(static_cast<std::string&>(result[1]).size() + static_cast<std::string&>(result[2]).size());
  // "PercentDone": the percentage as a double or an int, then the bucket
  // numbers, the finished flag and the status text.
  if (NonEmptyArray(result)) {
    if (result[0].getType() == XmlRpc::XmlRpcValue::TypeDouble)
      seen += static_cast<double>(result[0]) > 50.0 ? 1 : 0;
    else if (result[0].getType() == XmlRpc::XmlRpcValue::TypeInt)
      seen += static_cast<int>(result[0]) > 50 ? 1 : 0;
    for (int i = 1; i < result.size() && i < 5; ++i)
      if (result[i].getType() == XmlRpc::XmlRpcValue::TypeInt) seen += static_cast<int>(result[i]) & 1;
    if (result.size() >= 6 && result[5].getType() == XmlRpc::XmlRpcValue::TypeString)
      seen += static_cast<int>(static_cast<std::string&>(result[5]).size());
  }
  // "CancelRendering", "GetInfo": a text.
  if (result.getType() == XmlRpc::XmlRpcValue::TypeString)
    seen += static_cast<int>(static_cast<std::string&>(result).size());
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
