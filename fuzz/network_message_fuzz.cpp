// Raw datagrams decoded into message headers and payloads by a receiving
// endpoint. Everything stays on the loopback interface: a plain socket sends
// each input to the endpoint's port on 127.0.0.1.
//
// Random bytes almost never carry a matching checksum or payload length, so
// the first byte can ask for them to be made right: bit 0 sets the payload
// length to the bytes that follow the header, bit 1 fixes the checksum.

#include <sys/socket.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BNetworkInterface.h"
#include "BNetworkMessage.h"
#include "CPB_MemBlock.h"
#include "LoopbackPort.h"

namespace {

using testsupport::kLoopbackAddress;

struct Endpoint {
  BNetworkInterface* receiver = nullptr;
  int sender = -1;
  sockaddr_in to{};

  Endpoint() {
    for (int attempt = 0; attempt < 20 && !(receiver && receiver->IsConnected()); ++attempt) {
      delete receiver;
      const unsigned short port = testsupport::EphemeralLoopbackPort();
      receiver = new BNetworkInterface(port);
      _connectionInfo info{};
      info.address = kLoopbackAddress;
      info.netmask = 0xFFFFFFFF;
      info.broadcast = ~info.netmask | info.address;
      receiver->InitializeConnection(&info);
      receiver->OpenPort(kLoopbackAddress, port);
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(kLoopbackAddress);
    }
    sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (!receiver->IsConnected() || sender < 0) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Endpoint endpoint;
  if (size == 0 || size - 1 > static_cast<size_t>(BNetworkInterface::kMaxDatagram)) return 0;
  const uint8_t mode = data[0];
  std::vector<unsigned char> datagram(data + 1, data + size);
  if (datagram.size() >= BNetworkMessage::kHeaderSize) {
    if (mode & 1) {
      const size_t payload = datagram.size() - BNetworkMessage::kHeaderSize;
      testsupport::PutBigEndian32(&datagram[280], static_cast<uint32_t>(payload));
    }
    if (mode & 2) {
      const uLong crc = crc32(crc32(0L, Z_NULL, 0), datagram.data(), BNetworkMessage::kCheckedSize);
      testsupport::PutBigEndian32(&datagram[288], static_cast<uint32_t>(crc));
    }
  }

  if (sendto(endpoint.sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&endpoint.to),
             sizeof endpoint.to) != static_cast<ssize_t>(datagram.size())) {
    return 0;
  }
  // A loopback datagram is queued by the time sendto returns; a few polls
  // take it (delivered or dropped) and leave the queue empty.
  BNetworkMessage message;
  CPB_MemBlock payload(1);
  const unsigned long long before = endpoint.receiver->ReceivedCount() + endpoint.receiver->DroppedCount();
  for (int i = 0; i < 100; ++i) {
    endpoint.receiver->DataReady(&message, &payload);
    if (endpoint.receiver->ReceivedCount() + endpoint.receiver->DroppedCount() != before) break;
    if (endpoint.receiver->MessageDelivered()) break;
  }
  if (endpoint.receiver->MessageDelivered() &&
      std::memchr(message.text, 0, BNetworkMessage::kTextSize) == nullptr) {
    std::abort();  // a delivered text always ends in NUL
  }
  return 0;
}
