// Discovery datagrams as the queue receives them: the decoded header and the
// address it came from decide whether and where the queue answers. An answer
// only ever goes to the datagram's own source.
//
// Bytes 0-3: the source address (big-endian); the rest fills the message
// header.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <wx/init.h>

#include "BNetworkMessage.h"
#include "FuzzSupport.h"
#include "QUServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static wxInitializer* toolkit = new wxInitializer;
  static QUServer* server = [] {
    setenv("XDG_DATA_HOME", fuzz::ScratchFolder().c_str(), 1);
    QUServer* s = new QUServer;
    s->SetNumAvailableLocalProcs(1);
    return s;
  }();
  (void)toolkit;
  const uint32_t source = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
  BNetworkMessage message;
  std::memset(&message, 0, sizeof message);
  std::memcpy(&message, data + 4, std::min(size - 4, sizeof message));
  message.text[BNetworkMessage::kTextSize - 1] = '\0';
  BString address;
  if (server->DiscoveryAnswerAddress(message, source, &address)) {
    char expected[32];
    snprintf(expected, sizeof expected, "%u.%u.%u.%u", source >> 24, (source >> 16) & 255, (source >> 8) & 255,
             source & 255);
    if (std::strcmp(expected, address.c_str()) != 0 || message.type != kQUDiscoveryMessageType) std::abort();
  }
  return 0;
}
