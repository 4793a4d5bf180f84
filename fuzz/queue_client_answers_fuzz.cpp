// The answers the queue reads back as a client, through the one client class
// every call of the queue uses (QURpcClient): another queue's answers to
// "RequestRemoteQueueEntry", "ReserveTransferThread", "ServerAvailable" and
// "NewQueueEntry" (QUCallPeer, QUFirstInt), and a render node's answers on
// the parse port 11525 ("GoForIt", "SetRequestedFrame", "AssetsReady",
// "SetQueueEntryDone") and the render port 4415 ("GoForIt", "PercentDone",
// "CancelRendering"), as the library parses a response body after the
// queue's own check of the text (nesting, integers outside 32 bits, base64),
// then read in the shapes the callers read. The input is everything the
// peer sends back, HTTP header and Content-Length included: it reaches the
// client through a connected socket and is read by the client's own header
// and body reading (the limits on the header, the length and the body).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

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
  // What the peer sent on fd (its other end closed once all is sent), read
  // as execute reads an answer after its request went out.
  bool Read(int fd, XmlRpc::XmlRpcValue& result) {
    XmlRpc::XmlRpcValue none;
    if (!generateRequest("GoForIt", none)) return false;
    setfd(fd);
    _isFault = false;
    _eof = false;
    _header.clear();
    _response.clear();
    _connectionState = READ_HEADER;
    // Bounded: every pass reads at least one byte or ends.
    for (int pass = 0; pass < 4096; ++pass) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      bool more = true;
      if (_connectionState == READ_HEADER) more = readHeader();
      if (more && _connectionState == READ_RESPONSE) more = readResponse();
      if (!more || _connectionState == IDLE) break;
    }
    // The library closes the descriptor itself when it gives up on it.
    closed = getfd() != fd;
    setfd(-1);
    return _connectionState == IDLE && parseResponse(result);
  }
  bool closed = false;
  // The library must not try the connection again (an answer that ends
  // before its first byte).
  bool setupConnection() override { return false; }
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
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  // The peer sends all it has, then closes (or stops when the client has
  // closed its end).
  std::thread peer([&] {
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(ends[1]);
  });
  AnswerReader reader;
  XmlRpc::XmlRpcValue result;
  const bool read = reader.Read(ends[0], result);
  if (!reader.closed) shutdown(ends[0], SHUT_RDWR);
  peer.join();
  if (!reader.closed) close(ends[0]);
  if (read && !reader.isFault()) {
    volatile int used = Use(result);
    (void)used;
  }
  return 0;
}
